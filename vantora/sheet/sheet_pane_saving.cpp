// Saving a worksheet, exporting its data, applying its steps elsewhere, and its auto-save file.
#include "sheet/sheet_pane.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"
#include "dialogs/save_dialog.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/sampling.h"
#include "vantoracore/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <algorithm>

using vantoracore::ConnConfPtr;
using vantoracore::CoreDef;
using vantoracore::LocalFileConnConf;
using vantoracore::OPResult;
using vantoracore::VNTConn;

namespace {

const QString EXPORT_BUSY_MSG = QStringLiteral(
    "Worksheet is still busy with other operations.\n\nPlease wait for the worksheet to be free before exporting data.");
const QString NO_DESTINATION_MSG = QStringLiteral("Please select destination to save");

SaveMode save_mode_from_text(const QString& text) {
    if (text == QLatin1String("save_as")) return SaveMode::SAVE_AS;
    if (text == QLatin1String("export_data")) return SaveMode::EXPORT_DATA;
    if (text == QLatin1String("apply_steps")) return SaveMode::APPLY_STEPS;
    if (text == QLatin1String("save") || text.isEmpty()) return SaveMode::SAVE;
    throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("Unknown save mode: ") + text);
}

// The file name without its folder and its last suffix; a name made of leading dots and one word keeps it all.
QString file_stem(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    int first = 0;
    while (first < name.size() && name.at(first) == QLatin1Char('.')) ++first;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= first) return name;
    return name.left(dot);
}

}  // namespace

// =============================================================================================================
// Save, save as, export data, apply steps

void WSTab::save(const QString& save_mode_text) {
    const SaveMode mode = save_mode_from_text(save_mode_text);
    const bool writes_worksheet = mode == SaveMode::SAVE || mode == SaveMode::SAVE_AS;
    // A worksheet file written while a job still changes the worksheet would miss that job's outcome.
    if (writes_worksheet && !_ws_ready_check()) return;
    if (mode == SaveMode::SAVE && save_conn_conf) {
        _save_ws(save_conn_conf);
        return;
    }
    const std::shared_ptr<vantoracore::Worksheet> ws = wsm->ws();
    const qint64 row_count = std::max(ws->df().row_count(), ws->original_df().row_count());
    SaveDialog dialog(main_frame(), /*is_local_file=*/!node, tab_name(), mode, row_count, wsm);
    if (dialog.exec() == QDialog::Accepted) _on_save_dialog_ok(&dialog);
}

void WSTab::_on_save_dialog_ok(QDialog* dialogue) {
    auto* dialog = qobject_cast<SaveDialog*>(dialogue);
    if (!dialog) return;
    const ConnConfPtr output = dialog->output_conn_conf();
    if (!output) {
        popup_error(NO_DESTINATION_MSG, {.user_error = true});
        return;
    }

    if (dialog->save_mode) {
        if (!_ws_ready_check()) return;
        // A worksheet is written only to a local file; any other destination left in the dialog is refused.
        const auto local = std::dynamic_pointer_cast<LocalFileConnConf>(output);
        if (!local) {
            popup_error(NO_DESTINATION_MSG, {.user_error = true});
            return;
        }
        set_ready(false);
        try {
            _save_ws(local, dialog->include_data);
        } catch (...) {
            set_ready(true);
            throw;
        }
        set_ready(true);
        // The tab takes the file's name only when the file was written.
        if (!_last_save_ok) return;
        const QString stem = file_stem(local->file_path);
        if (tab_name() != stem) signals()->on_rename_tab(tab_id, stem);
        return;
    }

    if (!ready()) {
        popup_error(EXPORT_BUSY_MSG, {.user_error = true});
        return;
    }
    const ConnConfPtr input = dialog->input_conn_conf();
    std::optional<std::vector<vantoracore::Step>> step_list;
    QString success_msg, error_msg;
    vantoracore::CloudNodePtr output_node;
    if (!input) {
        // The worker the destination was picked on goes with it: the file ends up there, whichever worker holds
        // the data.
        output_node = dialog->output_node;
        if (const std::optional<QString> refusal = SaveDialog::export_refusal(wsm->node(), output, output_node)) {
            popup_error(*refusal, {.user_error = true});
            return;
        }
        const bool is_local = static_cast<bool>(std::dynamic_pointer_cast<LocalFileConnConf>(output));
        // An export into a file reads the whole source again and runs the steps on it: a worksheet that holds
        // a sample is not what is written, and the user is told so before anything is.
        if (is_local && !_confirm_export_of_whole_source()) return;
        // A worker export is reported once, when the worker's worksheet is free again (with its row count).
        success_msg = is_local ? QStringLiteral("Data export completed successfully..\n")
                               : QStringLiteral("Data export started successfully..\n");
        error_msg = QStringLiteral("Error occurred during Data Export");
        vantoracore::Step export_step(vantoracore::StepType::SAVE);
        export_step.step_params.insert(vantoracore::StepParam::CONN_CONF, QVariant::fromValue(output));
        wsm->ws()->set_export_data_step(export_step);
    } else {
        step_list = wsm->ws()->step_list();
        success_msg = QStringLiteral("Completed applying steps to a new data source and saving the result.");
        error_msg = QStringLiteral("Could not apply steps to a new data source.");
        if (!wsm->node()) {
            message_box->error(QStringLiteral("Please load data using a Ruzid Ivedur to apply steps"));
            return;
        }
    }
    show_status_bar(QStringLiteral("Communicating with the Ruzid Ivedur to export data.."));
    std::optional<vantoracore::EngConf> eng_conf;
    if (node_eng_conf) eng_conf = *node_eng_conf;
    auto* job = new ExportDataThread(main_frame(), {.wsm = wsm,
                                                    .output_conn_conf = output,
                                                    .output_node = output_node,
                                                    .input_conn_conf = input,
                                                    .node_eng_conf = eng_conf,
                                                    .step_list = step_list,
                                                    .on_finished = _callback(&WSTab::_on_export_data_finished),
                                                    .success_msg = success_msg,
                                                    .error_msg = error_msg});
    if (export_data_thread && export_data_thread->isFinished()) export_data_thread->deleteLater();
    export_data_thread = job;
    _track_job(QStringLiteral("export_data_thread"), job);
    set_ready(false);
    job->start();
}

void WSTab::_save_ws(const std::shared_ptr<LocalFileConnConf>& conn_conf, bool include_data) {
    _last_save_ok = false;
    // Reckoned before anything moves: the auto-save file of the previous location (or of the unsaved tab).
    const QString autosave_path = _get_autosave_path();
    const OPResult result = wsm->save_ws(conn_conf, include_data);
    // A regular file only: a link, a device, a pipe or a socket found there is no auto-save of this tab's.
    const QFileInfo autosave(autosave_path);
    if (result.success && autosave.isFile() && !autosave.isSymLink() && !QFile::remove(autosave_path))
        logger->warning(QStringLiteral("Could not remove the auto-saved worksheet ") + autosave_path);
    notify_op_result(result);
    // A failed save keeps the old location, so the unsaved-changes mark stays beside the old auto-save file.
    if (result.success) {
        save_conn_conf = conn_conf;
        _last_save_ok = true;
        _saved_steps = wsm->ws()->step_list();
        _comment_unsaved = false;
    }
    _reset_tab_name_with_edited_info();
}

bool WSTab::_confirm_export_of_whole_source() {
    const std::shared_ptr<vantoracore::Worksheet> ws = wsm->ws();
    const vantoracore::SamplingSettings settings = ws->sampling_settings();
    const vantoracore::DataFrame loaded = ws->original_df();
    if (!loaded.is_valid() || !settings.total_rows || loaded.row_count() >= *settings.total_rows) return true;
    const QLocale english(QLocale::English);
    const QString text =
        QStringLiteral("Export Data runs the worksheet's steps on the whole source, %1 rows, and writes the result.\n\n"
                       "The worksheet holds %2.")
            .arg(english.toString(*settings.total_rows), loaded_rows_text());
    const auto answer = message_box->question(text, {.title = QStringLiteral("Export Data"),
                                                     .buttons = QMessageBox::Ok | QMessageBox::Cancel,
                                                     .default_button = QMessageBox::Ok});
    return answer && *answer == QMessageBox::Ok;
}

void WSTab::_on_export_data_finished() {
    ExportDataThread* job = export_data_thread;
    const bool to_worker = job && job->op_result.success &&
                           !std::dynamic_pointer_cast<LocalFileConnConf>(job->output_conn_conf);
    if (!to_worker) {
        notify_thread_result(job, {.force_popup = true});
        set_ready(true);
        return;
    }
    // The worker's answer (how many rows it wrote) goes into the one report given when the export has ended.
    QString done = QStringLiteral("Completed exporting data.");
    const QString worker_said = job->op_result.msg.value_or(QString()).trimmed();
    if (!worker_said.isEmpty()) done += QStringLiteral("\n") + worker_said;
    show_status_bar(QStringLiteral("Exporting data on the Ruzid Ivedur.."));
    // The worker goes on exporting: the tab stays busy until the worker's worksheet is free again.
    std::optional<bool> had_node_only;
    if (step_node_thread) had_node_only = step_node_thread->has_node_only_step;
    auto* state = new GetWSStateThread(main_frame(), {.wsm = wsm,
                                                      .prev_req_had_node_only_step = had_node_only,
                                                      .refresh_df_when_ready = false,
                                                      .on_finished = _callback(&WSTab::_get_ws_state_finished),
                                                      .success_msg = done,
                                                      .error_msg = QStringLiteral(
                                                          "Could not get worksheet state from Ruzid Ivedur.")});
    get_ws_state_thread = state;
    _track_job(QStringLiteral("get_ws_state_thread"), state);
    set_ready(false);
    state->start();
}

// =============================================================================================================
// Auto-save

QString WSTab::_get_autosave_path() const {
    if (save_conn_conf) {
        const QFileInfo ws_file(save_conn_conf->file_path);
        QString base = ws_file.fileName();
        if (base.endsWith(CoreDef::APP_FILE_TYPE)) base.chop(CoreDef::APP_FILE_TYPE.size());
        // The user name comes from outside: it must stay one plain file-name component.
        const QString user = vantoracore::FileNameUtil::safe_component(vantoracore::core_conf_glbl().current_username());
        return QDir(ws_file.absolutePath())
            .filePath(QStringLiteral(".") + base + QStringLiteral(".") + user + CoreDef::APP_FILE_TYPE);
    }
    const QString folder = CoreDef::AUTOSAVE_PATH();
    QDir dir(folder);
    if (!dir.exists()) QDir().mkdir(folder);
    // Tab names come from file, key and table names: reduced to one component so the file stays in the folder.
    return dir.filePath(vantoracore::FileNameUtil::safe_component(tab_name() + CoreDef::APP_FILE_TYPE));
}

void WSTab::_auto_save_ws() {
    try {
        const QString path = _get_autosave_path();
        // Touched below before the save: a pipe there would block it, and the save's rename would replace it.
        vantoracore::AtomicFile::check_target(path);
        QFile file(path);
        if (!QFileInfo::exists(path)) {
            if (!file.open(QIODevice::WriteOnly))
                throw vantoracore::CoreError(vantoracore::ErrorKind::OSError,
                                             QStringLiteral("Could not create ") + path);
            file.close();
        } else if (file.open(QIODevice::Append)) {
            file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
            file.close();
        }
        // Hidden before the write, and again after it: the write replaces the file with a new one, which does not
        // inherit the attribute. A file that stays visible is no reason to lose the save.
        const auto hide = [this, &path] {
            try {
                vantoracore::OSHelper::make_windows_file_hidden(path);
            } catch (const std::exception& e) {
                logger->warning(QStringLiteral("Could not hide the auto-save file: ") + QString::fromUtf8(e.what()));
            }
        };
        hide();
        _autosave_written_path = path;
        wsm->save_ws_simple(std::make_shared<LocalFileConnConf>(path), false);
        hide();
    } catch (...) {
        run_guarded([this] { logger->error(QStringLiteral("Could not auto save worksheet"), true); });
    }
}
