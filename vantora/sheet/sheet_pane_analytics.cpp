// Analyze commands of the worksheet tab (chart request, quick statistics, quick pivot, data profile) and the
// spreadsheet round trip. Statistics and pivots work on the sample the application holds; the profile and
// the workbook import need the worksheet's worker.
#include "sheet/sheet_pane.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"
#include "dialogs/dialog_modes.h"
#include "dialogs/int_text.h"
#include "dialogs/pivot_dialog.h"
#include "dialogs/xl_prep_dialog.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane_jobs.h"

#include "ui_ui_excel_prep_form.h"
#include "ui_ui_pivot_form.h"

#include "vantoracore/dataframe.h"
#include "vantoracore/step.h"
#include "vantoracore/utils.h"
#include "vantoracore/worksheet.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QStringDecoder>

using vantoracore::StepType;

namespace {

// A finish callback bound to the job it belongs to: a later run replacing the tab's field does not change
// which job the handler reads.
template <typename Job>
struct JobBinding {
    // The finish callback has to exist before the job does, because it goes into the job's
    // constructor. So it holds this shared, still empty pointer, which the caller fills after
    // constructing the job and before starting it. The shared ownership keeps the holder alive
    // once the local binding has gone.
    std::shared_ptr<QPointer<Job>> job = std::make_shared<QPointer<Job>>();
    std::function<void()> callback(WSTab* tab, void (WSTab::*handler)(Job*)) const {
        // Both the tab and the job are held weakly: if either is destroyed before the callback
        // runs, or the holder was never filled, the call does nothing instead of using a dead
        // pointer.
        return [self = QPointer<WSTab>(tab), holder = job, handler] {
            if (self && *holder) run_guarded([&] { (self.data()->*handler)(holder->data()); });
        };
    }
};

// The folder part of a path by Windows rules, whatever the platform: "/" and "\" both separate, trailing
// separators go, a drive prefix and a lone root stay.
QString windows_folder_of(const QString& path) {
    QString drive, rest = path;
    // The drive is split off first so that only the rest is searched for separators. "C:book.xlsx"
    // has none and gives "C:".
    if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':') && rest.at(0).isLetter()) {
        drive = rest.left(2);
        rest = rest.mid(2);
    }
    // Without a separator both searches give -1, so the head below is empty. Otherwise it keeps
    // its separator: for "C:\data\book.xlsx" the head is "\data\", stripped to "\data", and the
    // result is "C:\data".
    const int at = std::max(rest.lastIndexOf(QLatin1Char('/')), rest.lastIndexOf(QLatin1Char('\\')));
    QString head = rest.left(at + 1);
    QString stripped = head;
    while (!stripped.isEmpty() && (stripped.endsWith(QLatin1Char('/')) || stripped.endsWith(QLatin1Char('\\'))))
        stripped.chop(1);
    // When stripping leaves nothing, the head was only separators, so it is kept: "C:\book.xlsx"
    // gives "C:\". A bare "C:" would mean the current folder of that drive, not its root.
    return drive + (stripped.isEmpty() ? head : stripped);
}

// With no separator the position is -1 and the whole path comes back, including a drive prefix; a
// path ending in a separator gives an empty name.
QString file_name_of(const QString& path) {
    const int at = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(at + 1);
}

// Command files are small texts; anything larger is not one.
constexpr qint64 MAX_DP_FILE_BYTES = 4 * 1024 * 1024;

// The whole command file as UTF-8 text with line feeds only; the reason in `error` when it cannot be.
std::optional<QString> read_dp_file(const QString& path, QString& error) {
    // An empty file is a success with empty text, so callers must test the optional and not the
    // text to detect a failure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    // The reported size is checked first, so an oversized file is refused without loading any of
    // it.
    if (file.size() > MAX_DP_FILE_BYTES) {
        error = QStringLiteral("the file is larger than 4 MiB");
        return std::nullopt;
    }
    // Asking for one byte more than the limit exposes a file that grew after the size check:
    // exactly 4 MiB passes, one more byte is refused below.
    const QByteArray bytes = file.read(MAX_DP_FILE_BYTES + 1);
    if (bytes.size() > MAX_DP_FILE_BYTES) {
        error = QStringLiteral("the file is larger than 4 MiB");
        return std::nullopt;
    }
    // A failed read can still hand back the bytes it got, so only the file's error state tells a
    // partial read from a complete one.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return std::nullopt;
    }
    // Stateless decoding counts a character cut off at the end of the data as an error, where a
    // stateful decoder would wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion is lazy and happens on assignment to the QString, so the error flag means
    // something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        error = QStringLiteral("the file is not UTF-8 text");
        return std::nullopt;
    }
    // A byte order mark left in the text would become part of the first command.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    // Pairs must be replaced before lone carriage returns. "a\r\nb\rc" becomes "a\nb\nc"; in the
    // other order the pair would turn into two line feeds and add an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Matching by prefix covers every width, such as int64, uint8 and float32. Case matters, so a type
// spelled "Int64" is not counted as numeric.
bool is_pivot_numeric(const QString& dtype) {
    return dtype.startsWith(QLatin1String("int")) || dtype.startsWith(QLatin1String("uint")) ||
           dtype.startsWith(QLatin1String("float"));
}

}  // namespace

// =============================================================================================================
// Chart request

void WSTab::on_graph() {
    if (!_ws_ready_check()) return;
    // The tab only announces the request and passes itself along; no chart is built here and the
    // tab's ready state is not touched.
    signals()->on_create_chart_tab(this);
}

// =============================================================================================================
// Quick statistics

void WSTab::on_quick_stats() {
    if (!_ws_ready_check()) return;
    JobBinding<QuickStatThread> binding;
    auto* job = new QuickStatThread(main_frame(), {.wsm = wsm,
                                                   .on_finished = binding.callback(this, &WSTab::_quick_stat_done),
                                                   .success_msg = QStringLiteral("Quick stat generated"),
                                                   .error_msg = QStringLiteral("Could not generate quick stat")});
    *binding.job = job;
    // A finished predecessor is released before the field is overwritten. One still running is
    // left alone, since destroying a running QThread aborts the program; its own binding still
    // leads to it.
    if (quick_stat_thread && quick_stat_thread->isFinished()) quick_stat_thread->deleteLater();
    quick_stat_thread = job;
    _track_job(QStringLiteral("quick_stat_thread"), job);
    // The tab goes busy before the job starts, so the finish handler's set_ready(true) cannot be
    // overtaken by this call and leave the tab locked.
    set_ready(false);
    job->start();
}

// This variant reads the field and so reports the newest run, while jobs started above report
// themselves through their binding.
void WSTab::_quick_stat_finished() { _quick_stat_done(quick_stat_thread); }

void WSTab::_quick_stat_done(QuickStatThread* job) {
    // Readiness comes back first, before the null test and whatever the outcome, so a failed run
    // does not leave the tab busy.
    set_ready(true);
    if (!job) return;
    notify_thread_result(job);
    if (job->op_result.success && job->quick_stat_df)
        signals()->on_display_in_memory_conn(*job->quick_stat_df, tab_name() + QStringLiteral(" stats"));
}

// =============================================================================================================
// Quick pivot

void WSTab::on_quick_pivot() {
    if (!_ws_ready_check()) return;
    const QStringList selected = get_selected_columns(false);
    // Column names and types both come from this one frame, and types are looked up by position,
    // so columns sharing a name are still judged separately.
    const vantoracore::DataFrame df = wsm->ws()->df();
    const QStringList all_columns = df.columns();
    QStringList numeric_columns;
    for (int i = 0; i < all_columns.size(); ++i)
        if (is_pivot_numeric(df.dtype_name(i))) numeric_columns << all_columns.at(i);

    QuickPivotDialog dialog(main_frame(), all_columns, numeric_columns, selected);
    if (!dialog.exec()) return;

    // A combo is unset on its placeholder (the first item), so a real column may be named like one.
    const auto chosen = [](QComboBox* combo) -> std::optional<QString> {
        // Index -1 (nothing current) and index 0 (the placeholder) both count as no choice.
        if (combo->currentIndex() <= 0) return std::nullopt;
        return combo->currentText();
    };
    // The dialog has already closed when the choices are checked, so a missing one ends the
    // command and the user must open it again. The summary column is tested first; if the first
    // group level is missing too, only the summary column is reported.
    const std::optional<QString> value_column = chosen(dialog.ui->summaryColumnComboBox);
    if (!value_column) {
        popup_error(QStringLiteral("Please select summary column to calculate the summary for"));
        return;
    }
    const std::optional<QString> column_label = chosen(dialog.ui->columnLabelComboBox);
    // The method is taken as displayed, without the placeholder test applied to the column combos.
    const QString method = dialog.ui->summaryMethodComboBox->currentText();
    const std::optional<QString> levels[] = {chosen(dialog.ui->groupByL1ComboBox), chosen(dialog.ui->groupByL2ComboBox),
                                             chosen(dialog.ui->groupByL3ComboBox), chosen(dialog.ui->groupByL4ComboBox),
                                             chosen(dialog.ui->groupByL5ComboBox)};
    if (!levels[0]) {
        popup_error(QStringLiteral("Please select at least one column to group by"));
        return;
    }
    // Levels two to five are optional and gaps close up in order: "region" at level one and "city"
    // at level three give the list region, city.
    QStringList group_by;
    for (const std::optional<QString>& level : levels)
        if (level) group_by << *level;

    JobBinding<QuickPivotThread> binding;
    auto* job = new QuickPivotThread(main_frame(), {.wsm = wsm,
                                                    .value_column = *value_column,
                                                    .arr_index_col_name = group_by,
                                                    .column_name = column_label,
                                                    .summary_method = method,
                                                    .on_finished = binding.callback(this, &WSTab::_quick_pivot_done),
                                                    .success_msg = QStringLiteral("Quick pivot generated"),
                                                    .error_msg = QStringLiteral("Could not generate quick pivot")});
    *binding.job = job;
    if (quick_pivot_thread && quick_pivot_thread->isFinished()) quick_pivot_thread->deleteLater();
    quick_pivot_thread = job;
    _track_job(QStringLiteral("quick_pivot_thread"), job);
    set_ready(false);
    job->start();
}

void WSTab::_quick_pivot_finished() { _quick_pivot_done(quick_pivot_thread); }

// A pivot without a summary is still displayed, with an empty text in its place; a successful run
// without a frame brings only the notice.
void WSTab::_quick_pivot_done(QuickPivotThread* job) {
    set_ready(true);
    if (!job) return;
    notify_thread_result(job);
    if (job->op_result.success && job->quick_pivot_df)
        signals()->on_display_in_memory_conn(*job->quick_pivot_df, tab_name() + QStringLiteral(" pivot"),
                                             job->quick_pivot_summary.value_or(QString()));
}

// =============================================================================================================
// Data profile

void WSTab::on_profile() {
    if (!_ws_ready_check()) return;
    if (!worker_fleet->verify_wn_is_active()) return;
    // Without a node the command ends here whatever the user answers. Accepting starts the upload,
    // but the profile is not resumed afterwards and has to be requested again.
    if (!node) {
        if (ask_for_uploading_file_to_cloud_node()) start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        return;
    }
    // Only steps other than load and save make a comparison worth asking about. A list of LOAD,
    // SAVE asks nothing; LOAD, RUN_FILTER asks and adds the recommendation.
    bool has_changing_step = false, comparison_recommended = false;
    for (const vantoracore::Step& step : wsm->ws()->step_list()) {
        if (step.step_type != StepType::LOAD && step.step_type != StepType::SAVE) has_changing_step = true;
        if (step.step_type == StepType::RUN_FILTER || step.step_type == StepType::UPDATE_VALUES)
            comparison_recommended = true;
    }
    bool compare_to_original = false;
    if (has_changing_step) {
        QString question = QStringLiteral(
            "Would you like to compare the current data with the original state while creating the profile? ");
        if (comparison_recommended) question += QStringLiteral(" (recommended)");
        const std::optional<QMessageBox::StandardButton> answer =
            message_box->question(question, {.title = QStringLiteral("Compare to Original?"),
                                             .buttons = QMessageBox::Yes | QMessageBox::No,
                                             .default_button = QMessageBox::Yes});
        // Dismissing the question without an answer counts as No; the profile is still created,
        // just without the comparison.
        compare_to_original = answer && *answer == QMessageBox::Yes;
    }
    const QString name = tab_name();
    // Only the first letter stays upper case: a tab named "salesDATA" gives "Salesdata Profile".
    const QString title = name.left(1).toUpper() + name.mid(1).toLower() + QStringLiteral(" Profile");

    // A second profile may run beside the first: each job keeps its own identifier and finish handling.
    JobBinding<CreateProfileThread> binding;
    // Unlike the statistics and pivot jobs, this one leaves the tab ready while it runs, which is
    // why its finish handler does not call set_ready either.
    auto* job = new CreateProfileThread(
        main_frame(), {.wsm = wsm,
                       .ws_to_profile_pane_name = name,
                       .profile_title = title,
                       .compare_to_original = compare_to_original,
                       .on_finished = binding.callback(this, &WSTab::_profile_done),
                       .success_msg = QStringLiteral("Started creating advanced profile generated"),
                       .error_msg = QStringLiteral("Could not generate advanced profile")});
    *binding.job = job;
    if (create_profile_thread && create_profile_thread->isFinished()) create_profile_thread->deleteLater();
    create_profile_thread = job;
    // Each run asks for its next slot name instead of using a fixed one, because an earlier
    // profile job may still be tracked.
    _track_job(_next_job_slot(QStringLiteral("create_profile")), job);
    job->start();
}

void WSTab::_start_creating_profile_thread_finished() { _profile_done(create_profile_thread); }

void WSTab::_profile_done(CreateProfileThread* job) {
    if (!job) return;
    notify_thread_result(job);
    // The name is read when the job finishes, so the log and the pane title use the tab's name at
    // that moment, not the one handed to the job.
    const QString name = tab_name();
    if (job->op_result.success) {
        wsm->add_sys_log_success(QStringLiteral("Creating ") + name + QStringLiteral(" profile"));
        // The identifier comes from the finished job itself, so two overlapping runs each open a
        // pane for their own profile.
        signals()->on_create_profile_pane(node, name + QStringLiteral(" profile"), job->profile_uuid);
    } else {
        wsm->add_sys_log_err(QStringLiteral("Could not create ") + name + QStringLiteral(" profile"));
    }
    // Both outcomes have added a log entry by now, so the activity pane is refreshed either way.
    _refresh_activity_pane();
}

// =============================================================================================================
// Spreadsheet round trip

void WSTab::on_xl_prep() {
    if (!_ws_ready_check()) return;
    if (!worker_fleet->verify_wn_is_active()) return;
    const bool has_webs_client = wsm->webs_client() != nullptr;
    XLPrepDialog dialog(main_frame(), tab_name(), wsm->ws()->row_count(), has_webs_client);
    if (!dialog.exec()) return;

    const QString file_name = dialog.file_name;
    // Choosing the upload leaves the last used folder unchanged, as no file is involved.
    if (dialog.operation == QLatin1String("move_to_cloud")) {
        start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        return;
    }
    if (dialog.operation == QLatin1String("export")) {
        // The dialog accepts only a whole number within the worksheet's rows.
        const std::optional<long long> rows = parse_int_text(dialog.ui->numberofRowsLineEdit->text());
        // The optional must hold a value before it is dereferenced for the sample size, so text
        // that does not parse stops the export here.
        if (!rows) {
            popup_error(QStringLiteral("Please enter a number for rows."), {.title = QStringLiteral("Error")});
            return;
        }
        JobBinding<XLExportThread> binding;
        auto* job = new XLExportThread(main_frame(), {.wsm = wsm,
                                                      .export_file_path = file_name,
                                                      .sampling_technique = dialog.sampling_technique,
                                                      .sample_size = static_cast<qint64>(*rows),
                                                      .on_finished = binding.callback(this, &WSTab::_xl_export_done),
                                                      .success_msg = QStringLiteral("Excel export completed"),
                                                      .error_msg = QStringLiteral("Could not export to Excel")});
        *binding.job = job;
        if (xl_export_thread && xl_export_thread->isFinished()) xl_export_thread->deleteLater();
        xl_export_thread = job;
        _track_job(QStringLiteral("xl_export_thread"), job);
        set_ready(false);
        job->start();
    } else if (dialog.operation == QLatin1String("import")) {
        // Endings in any letter case: a workbook saved as DATA.XLSX is still a workbook.
        const QString lower = file_name.toLower();
        // A workbook is handed to a background job and the tab goes busy; a command file is small
        // enough to be read right here, without a job.
        if (lower.endsWith(QLatin1String(".xlsx"))) {
            JobBinding<XLImportThread> binding;
            auto* job = new XLImportThread(main_frame(), {.wsm = wsm,
                                                          .import_file_path = file_name,
                                                          .on_finished = binding.callback(this, &WSTab::_xl_import_done),
                                                          .success_msg = QStringLiteral("Excel Prep completed"),
                                                          .error_msg = QStringLiteral("Could not import from Excel")});
            *binding.job = job;
            if (xl_import_thread && xl_import_thread->isFinished()) xl_import_thread->deleteLater();
            xl_import_thread = job;
            _track_job(QStringLiteral("xl_import_thread"), job);
            set_ready(false);
            job->start();
        } else if (lower.endsWith(QLatin1String(".dp"))) {
            QString reason;
            const std::optional<QString> text = read_dp_file(file_name, reason);
            if (!text) {
                // Both values go into a single arg call, so a file name containing "%2" is not
                // mistaken for the placeholder of the reason.
                popup_error(QStringLiteral("Could not read %1: %2").arg(file_name_of(file_name), reason),
                            {.title = QStringLiteral("Error")});
                return;
            }
            // The folder is remembered only once the file could be read. An empty command file
            // still counts as read, but has nothing to pass on.
            app_status->last_used_folder = windows_folder_of(file_name);
            if (!text->isEmpty()) _handle_dp_file(*text);
            return;
        } else {
            app_status->last_used_folder = windows_folder_of(file_name);
            message_box->error(QStringLiteral("Please choose an .xlsx or .dp file."), {.user_error = true});
            return;
        }
    } else {
        return;
    }
    // Reached once an export or a workbook import has started; the folder is remembered without
    // waiting for the result. The command file branches return earlier and handle it themselves.
    app_status->last_used_folder = windows_folder_of(file_name);
}

void WSTab::_xl_export_finished() { _xl_export_done(xl_export_thread); }

// The path comes from the job, so the question and the opening refer to the file this run wrote,
// whatever was chosen in the dialog since.
void WSTab::_xl_export_done(XLExportThread* job) {
    set_ready(true);
    if (!job) return;
    notify_thread_result(job);
    if (!job->op_result.success) return;
    const std::optional<QMessageBox::StandardButton> answer = message_box->question(
        QStringLiteral("Export to ") + file_name_of(job->export_file_path) +
            QStringLiteral(" is completed.\n\nWould you like to open the file in Excel?"),
        {.title = QStringLiteral("Export completed"),
         .buttons = QMessageBox::Yes | QMessageBox::No,
         .default_button = QMessageBox::Yes});
    if (answer && *answer == QMessageBox::Yes) vantoracore::OSHelper::open_file(job->export_file_path);
}

void WSTab::_xl_import_finished() { _xl_import_done(xl_import_thread); }

// Only a failure goes through the common notice. A success ends in exactly one of three ways: the
// commands are handed on, a box lists the edits that became no step, or the status bar reports no
// changes.
void WSTab::_xl_import_done(XLImportThread* job) {
    set_ready(true);
    if (!job) return;
    if (!job->op_result.success) {
        notify_thread_result(job);
        return;
    }
    const QString dp_content = job->dp_content.value_or(QString());
    if (dp_content.isEmpty()) {
        // The editor would have nothing to show. Edits that could not become steps are told in a box, with why.
        const QString warnings = job->dp_err_warning.value_or(QString()).trimmed();
        // Warnings are trimmed first, so a text of blanks alone counts as none and leads to the
        // "no changes" message instead of an empty box.
        if (!warnings.isEmpty()) {
            message_box->warning(QStringLiteral("No change in %1 could be turned into a step:\n\n%2")
                                     .arg(file_name_of(job->import_file_path), warnings),
                                 {.title = QStringLiteral("Excel Prep")});
            return;
        }
        show_status_bar(QStringLiteral("No changes detected in ") + file_name_of(job->import_file_path));
        return;
    }
    // When some edits did become steps, the warnings about the others travel with the commands, so
    // a partial import is not presented as complete.
    _handle_dp_file(dp_content, job->dp_err_warning.value_or(QString()));
}
