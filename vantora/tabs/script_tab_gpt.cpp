// The code tab's generation mode: a typed request goes with a one-row sample to a cluster's code-generation
// service; the answer is shaped into a `gpt_code(df)` function or an SQL query over the worksheet's table, put
// into its editor and tested (and applied when the request came from Apply).
#include "tabs/script_tab.h"

#include "base/app_options.h"
#include "base/code_editors.h"
#include "base/message_box.h"
#include "base/uncaught.h"
#include "dialogs/dialog_modes.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane.h"

#include "vantoracore/cloud.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/k8s.h"
#include "vantoracore/log.h"
#include "vantoracore/worksheet.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QSemaphore>
#include <QThread>

namespace {

// Head, comment block, body and tail are joined in this order by _get_gpt_final_func. The tail
// gives the function its result even when the answer has no return; a body that returns by itself
// does not reach it.
const QString kCodeHead = QStringLiteral("def gpt_code(df):\n");
const QString kPythonCommentHead = QStringLiteral("    # GPT request:\n");
const QString kPythonTail = QStringLiteral("\n    return df\n    ");
// The table name expected in generated SQL; prepare_gpt_sql swaps it for the worksheet's own table
// name.
const QString kSqlPlaceholder = QStringLiteral("my_table");
const QString kSqlCommentHead = QStringLiteral("\n\n-- GPT request:\n");

// The request's lines, each stripped, blank ones dropped.
QStringList request_lines(const QString& gpt_query) {
    // "sort by date\n\n  then by name " gives two entries, "sort by date" and "then by name"; a
    // request of blanks only gives an empty list.
    QStringList out;
    for (const QString& line : gpt_query.split(QLatin1Char('\n'))) {
        const QString kept = line.trimmed();
        if (!kept.isEmpty()) out << kept;
    }
    return out;
}

// Counts characters, not columns: a tab is one, just like a space.
qsizetype leading_blanks(const QString& line) {
    qsizetype n = 0;
    while (n < line.size() && (line[n] == QLatin1Char(' ') || line[n] == QLatin1Char('\t'))) ++n;
    return n;
}

}  // namespace

// ---- the job

GptThread::GptThread(QObject* parent, std::shared_ptr<vantoracore::WorksheetManager> wsm_, const QString& user_query_,
                     const QString& code_language_, std::optional<QString> sample_data_, OnFinished on_finished,
                     std::optional<QString> success_msg, bool apply_after_finish_, std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)),
      wsm(std::move(wsm_)),
      user_query(user_query_),
      code_language(code_language_),
      sample_data(std::move(sample_data_)),
      apply_after_finish(apply_after_finish_),
      worker_fleet(&worker_fleet_glbl()) {}

// Defined here because the header only forward-declares K8sConsoleClient, and the unique_ptr
// member needs the complete type to delete it.
GptThread::~GptThread() = default;

// The fleet's region list belongs to the GUI thread (it may even be read in for the first time there): the job
// asks for the fallback region there when it runs, and stops waiting once it is interrupted.
vantoracore::CloudRegionPtr GptThread::_get_preferred_k8s_region() {
    // Copied to a local so that the queued lambda captures the pointer itself and does not reach
    // through this job.
    CloudAppManager* fleet = worker_fleet;
    if (!fleet) return nullptr;
    // On the GUI thread the call has to be direct: waiting here for a queued call would block the
    // very event loop that must run it.
    if (QThread::currentThread() == qApp->thread()) return fleet->get_preferred_k8s_region();
    struct Answer {
        QSemaphore done;
        vantoracore::CloudRegionPtr region;
    };
    // Shared by the waiting job and the queued lambda. If the job stops waiting early, the lambda
    // still has a live object to write to and release.
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        qApp,
        [answer, fleet] {
            run_guarded([&] { answer->region = fleet->get_preferred_k8s_region(); });
            answer->done.release();
        },
        Qt::QueuedConnection);
    // Waits in slices of 50 ms, so an interruption is noticed soon even while the GUI thread is
    // busy.
    while (!answer->done.tryAcquire(1, 50))
        if (isInterruptionRequested()) return nullptr;
    // The semaphore orders the write before this read, so the region needs no lock of its own. It
    // may be null when the fleet offers none.
    return answer->region;
}

// Picks the region, asks its service and leaves the outcome in generated_code, op_result and
// no_service_reason, which CodeTab::_on_gpt_get_code_finished reads.
void GptThread::_run() {
    if (vantoracore::CoreDef::DEBUG())
        logger->debug(QStringLiteral("Submitting GPT Query to generate ") + code_language + QStringLiteral(":\n") + user_query);
    vantoracore::CloudRegionPtr region;
    // No worksheet manager, no worker, or a worker outside a cluster region all lead to the
    // fallback. preferred_k8s_region is filled only in that case.
    const vantoracore::CloudNodePtr node = wsm ? wsm->node() : nullptr;
    if (node && node->region && node->region->is_k8s)
        region = node->region;
    else
        region = preferred_k8s_region = _get_preferred_k8s_region();
    // Must come before the null test: an interrupted wait also returns null and would otherwise be
    // reported as a missing service.
    if (isInterruptionRequested()) return;
    if (!region) {
        // Set before the throw, so the finish handler can tell this cause from a service error.
        no_service_reason = QStringLiteral("A Vantora AI Service based Ruzid Ivedur is required for GPT");
        throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, *no_service_reason);
    }
    console_client = std::make_unique<vantoracore::K8sConsoleClient>(region);
    vantoracore::K8sCodeResult answer = console_client->gpt_get_code(user_query, code_language, sample_data);
    generated_code = answer.code;
    // Carries the service's own verdict. A failed answer does not throw here; the finish handler
    // checks success before it uses the code.
    op_result = answer.op_result;
    if (vantoracore::CoreDef::DEBUG())
        logger->debug(QStringLiteral("GPT Response:\n") + generated_code.value_or(QStringLiteral("None")));
}

// ---- starting a request

std::optional<QString> CodeTab::_get_user_query() {
    // Returns the text untrimmed, or shows the error and returns nothing, in which case
    // _on_exec_gpt stops before anything is disabled.
    const QString text = gpt_text_edit->toPlainText();
    std::optional<QString> error;
    // Counts code points rather than UTF-16 units, so a character outside the basic plane counts
    // once. Two characters are refused, three pass.
    if (text.isEmpty() || text.toUcs4().size() <= 2) error = QStringLiteral("Please type a GPT request");
    // Words are taken as spaces plus one: "sort by date" has two spaces and counts as 3.
    const qsizetype words = text.count(QLatin1Char(' ')) + 1;
    if (words > app_options->gpt__max_words())
        error = QStringLiteral("Your GPT request is too long. Please make your query shorter.");
    if (!error) return text;
    message_box->error(*error, {.title = QStringLiteral("GPT query error"),
                                .user_error = true,
                                .custom_pixmap_resource = gpt_err_icon_resource});
    return std::nullopt;
}

// With both flags on, the result is CSV of the first row; without sample rows it is just the
// column names, such as "a, b"; without columns it is nothing, whatever the second flag says.
std::optional<QString> CodeTab::_get_sample_data(bool add_columns, bool add_sample_rows) const {
    if (!add_columns) return std::nullopt;
    const vantoracore::DataFrame df = _sheet_df();
    if (!add_sample_rows) return df.columns().join(QStringLiteral(", "));
    return df.head(1).to_csv();
}

// Validates the request, asks before overwriting edits, disables the tab and its worksheet, then
// starts a GptThread. Control comes back through _on_gpt_get_code_finished, which enables them
// again.
void CodeTab::_on_exec_gpt(bool apply_after_finish) {
    const std::optional<QString> query = _get_user_query();
    if (!query) return;
    const QString language_name = is_sql ? QStringLiteral("SQL") : QStringLiteral("Python");
    const QString& generated = is_sql ? gpt_generated_sql_code : gpt_generated_python_code;
    const QString in_editor = is_sql ? code_sql_text_edit->toPlainText() : code_python_text_edit->toPlainText();
    // The stored text is what the last answer put into this language's editor, so a difference
    // means the user edited it. It is empty before the first answer, and then no question is
    // asked.
    if (!generated.isEmpty() && generated != in_editor) {
        const auto answer = message_box->question(
            QStringLiteral("You have made some changes to the previously generated ") + language_name +
                QStringLiteral(" code. Running the GPT query again will overwrite your changes.\n\nWould you like to continue?"),
            {.title = QStringLiteral("Overwrite code?"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::Yes});
        if (answer != QMessageBox::Yes) return;
    }
    _set_yourself_and_parent_enabled(false);
    try {
        // Thrown inside the try so that the handler below enables the tab again and shows the
        // reason.
        if (!parent_sheet_pane || !parent_sheet_pane->wsm)
            throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError,
                                         QStringLiteral("The worksheet of this tab is no longer open"));
        add_to_console_text(QStringLiteral("Starting ") + language_name + QStringLiteral(" GPT for query at ") +
                            local_timestamp_text() + QLatin1Char('\n') + gpt_text_edit->toPlainText());
        show_status_bar(QStringLiteral("Starting GPT request"), 0);
        gpt_last_user_query = gpt_text_edit->toPlainText();
        const QString code_language = is_sql ? QStringLiteral("sql") : QStringLiteral("python");
        const std::optional<QString> sample = _get_sample_data();
        // The job can outlive the tab: its parent is tab_widget, not this object. The guarded
        // pointer turns a late callback into a no-op.
        QPointer<CodeTab> self(this);
        auto* job = new GptThread(
            tab_widget, parent_sheet_pane->wsm, *query, code_language, sample,
            [self] {
                if (self) run_guarded([&] { self->_on_gpt_get_code_finished(); });
            },
            std::nullopt, apply_after_finish, QStringLiteral("Could not use GPT"));
        gpt_thread = job;
        // The same job is also registered by name, next to the typed pointer that the finish
        // handler uses.
        thread_slots[QStringLiteral("gpt_thread")] = job;
        job->start();
    } catch (const std::exception& e) {
        // Left disabled, only Cancel would give the tab and its worksheet back.
        _set_yourself_and_parent_enabled(true);
        message_box->error(QStringLiteral("Could not use GPT"), {.details = QString::fromUtf8(e.what()), .exc_info = true});
    }
}

// ---- the answer

void CodeTab::_on_gpt_get_code_finished() {
    // Comes first, so that each early return below leaves the tab and its worksheet usable.
    _set_yourself_and_parent_enabled(true);
    add_to_console_text(QStringLiteral("Finished ") + (is_sql ? QStringLiteral("SQL") : QStringLiteral("Python")) +
                        QStringLiteral(" GPT for query at ") + local_timestamp_text());
    show_status_bar(QStringLiteral("Completed GPT request"));
    GptThread* job = gpt_thread;
    if (!job) return;
    const vantoracore::OPResult& result = job->op_result;
    // The specific cause is tested before the general failure; in the other order the user would
    // be told to try later when no region can serve the request at all.
    if (!result.success && job->no_service_reason) {
        message_box->warning(*job->no_service_reason,
                             {.title = QStringLiteral("GPT error"), .custom_pixmap_resource = gpt_err_icon_resource});
        return;
    }
    if (!result.success) {
        message_box->warning(QStringLiteral("A GPT service error occurred. Please try again later."),
                             {.details = result.msg.value_or(QString()) + QLatin1Char('\n') + result.details.value_or(QString()),
                              .title = QStringLiteral("GPT error"),
                              .custom_pixmap_resource = gpt_err_icon_resource});
        return;
    }
    const QString query = gpt_text_edit->toPlainText();
    // A successful answer without code becomes an empty string; for Python this still yields a
    // whole gpt_code function that returns df unchanged.
    const QString answer = job->generated_code.value_or(QString());
    if (is_python) {
        // The shaped text, not the raw answer, is stored and shown, because _on_exec_gpt compares
        // the stored text with the editor to detect edits.
        gpt_generated_python_code = prepare_gpt_python(query, answer);
        code_python_text_edit->setPlainText(gpt_generated_python_code);
    } else {
        gpt_generated_sql_code = prepare_gpt_sql(query, answer);
        code_sql_text_edit->setPlainText(gpt_generated_sql_code);
    }
    // Code from a remote service is shown before it runs here; SQL and worker runs stay in the worker's sandbox.
    if (!is_sql && !run_on_node() && !_confirm_local_run_of_generated_code()) return;
    // The job remembers whether the request came from Apply. When the user declines the local run,
    // this is not reached: the code stays in the editor, neither tested nor applied.
    _on_test_code(job->apply_after_finish);
}

// Returns true when the run may go ahead. No is the default button, so running remote code here
// takes a deliberate choice.
bool CodeTab::_confirm_local_run_of_generated_code() {
    if (gpt_local_run_agreed) return true;
    const auto answer = message_box->question(QStringLiteral("Run the generated code on this computer to test it?"),
                                              {.title = QStringLiteral("Run generated code?"),
                                               .additional_question = QStringLiteral("Don't ask again for this tab"),
                                               .buttons = QMessageBox::Yes | QMessageBox::No,
                                               .default_button = QMessageBox::No});
    if (answer != QMessageBox::Yes) return false;
    // Read only after a Yes: ticking the box and answering No is not remembered, and the next
    // request asks again.
    if (message_box->additional_question_reply()) gpt_local_run_agreed = true;
    return true;
}

// Undoes an answer that arrives as one quoted string: the characters "a\nb" with a literal
// backslash and n become two lines, a and b, without the outer quotes.
QString CodeTab::basic_gpt_clean(const QString& code) {
    QString text = code;
    if (text.startsWith(QLatin1Char('"'))) text.remove(0, 1);
    if (text.endsWith(QLatin1Char('"'))) text.chop(1);
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return text.trimmed();
}

QString CodeTab::_get_gpt_final_func(const QString& gpt_query, const QString& code) {
    // Each request line gets its own # so that a request of several lines stays a comment,
    // indented to sit inside the function.
    QString comments = kPythonCommentHead;
    for (const QString& line : request_lines(gpt_query)) comments += QStringLiteral("    # ") + line + QLatin1Char('\n');
    // The answer's own nesting is kept (a loop body stays inside its loop): its common indentation goes, then
    // every line moves one level into the function.
    QStringList lines;
    for (const QString& line : code.split(QLatin1Char('\n'))) {
        QString kept = line;
        while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
        // Blank lines are dropped before the indentation is measured; an empty one would otherwise
        // force the common indentation to 0.
        if (!kept.trimmed().isEmpty()) lines << kept;
    }
    // -1 means no line seen yet. Lines indented by 2 and 6 give a common 2; each loses 2 and gains
    // 4, ending at 4 and 8, so the inner line stays nested.
    qsizetype common = -1;
    for (const QString& line : lines) common = common < 0 ? leading_blanks(line) : std::min(common, leading_blanks(line));
    QString body;
    // With no lines common is still -1, but this loop does not run and the body stays empty.
    for (const QString& line : lines) body += QStringLiteral("    ") + line.mid(std::max<qsizetype>(common, 0)) + QLatin1Char('\n');
    return kCodeHead + comments + QLatin1Char('\n') + body + kPythonTail;
}

QString CodeTab::prepare_gpt_python(const QString& gpt_query, const QString& code) {
    // basic_gpt_clean's final trim would cut the first line's indentation and so break the nesting of an
    // indented answer: only the blank lines at the ends go here; each line's ends are handled per line.
    const QString cleaned = basic_gpt_clean(code);
    // Must precede cleaned.front() below, which is not valid on an empty string.
    if (cleaned.isEmpty()) return _get_gpt_final_func(gpt_query, cleaned);
    QString text = code;
    if (text.startsWith(QLatin1Char('"'))) text.remove(0, 1);
    if (text.endsWith(QLatin1Char('"'))) text.chop(1);
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    // Only whitespace stands before the first kept character, so its first occurrence is where the
    // code begins. For "\n    x = 1" that is index 5.
    const qsizetype first = text.indexOf(cleaned.front());
    // Backs up to the start of that line to keep its indentation: the line break at 0 gives 1 in
    // the example. With no earlier line break, -1 + 1 gives 0, the whole text.
    const qsizetype line_start = text.lastIndexOf(QLatin1Char('\n'), first) + 1;
    return _get_gpt_final_func(gpt_query, text.mid(line_start));
}

QString CodeTab::prepare_gpt_sql(const QString& gpt_query, const QString& code) {
    QString sql = basic_gpt_clean(code);
    // Quoted so that a table name with spaces or capitals still reads as one SQL identifier.
    const QString quoted_table = QLatin1Char('"') + sql_table_name + QLatin1Char('"');
    if (sql.contains(kSqlPlaceholder))
        sql.replace(kSqlPlaceholder, quoted_table);
    else
        add_to_console_text(QStringLiteral("SQL might not run. Please replace table name with ") + quoted_table +
                                QStringLiteral(" and try again"),
                            true, true);
    // The request goes after the query, starting with a blank line, so the editor opens on the SQL
    // itself.
    QString comments = kSqlCommentHead;
    for (const QString& line : request_lines(gpt_query)) comments += QStringLiteral("-- ") + line + QLatin1Char('\n');
    return sql + comments;
}

// ---- the language

void CodeTab::_on_gpt_engine_changed() {
    // Switching to SQL needs an active worker that holds the data and column names SQL accepts.
    // Until both are met the flags stay as they were; a refusal puts the combo back to Python.
    if (gpt_engine_combo->currentText() == GPT_SQL) {
        if (!_check_for_node()) {
            // Re-enters this handler with "Python", which sets the Python flags.
            gpt_engine_combo->setCurrentText(GPT_PYTHON);
            return;
        }
        // A rename runs as a worksheet step: the grid and the switch follow once the new names are there, and a
        // failed rename refuses the switch as a declined one does.
        QPointer<CodeTab> self(this);
        // A true result does not switch anything here; the first callback does. It reads the combo
        // again, so it follows the choice shown at that moment.
        const bool names_ok = parent_sheet_pane->check_and_confirm_non_sql_friendly_columns(
            [self] {
                if (!self) return;
                run_guarded([&] {
                    self->refresh_grid_model(false);
                    self->_switch_gpt_engine(self->gpt_engine_combo->currentText());
                });
            },
            [self] {
                if (!self || !self->gpt_engine_combo) return;
                run_guarded([&] { self->gpt_engine_combo->setCurrentText(GPT_PYTHON); });
            });
        if (!names_ok) gpt_engine_combo->setCurrentText(GPT_PYTHON);
        return;
    }
    _switch_gpt_engine(gpt_engine_combo->currentText());
}

// True only when a worker is active and this worksheet is available on it. Starting an upload
// still returns false, because the data is not there yet and the SQL switch has to be refused for
// now.
bool CodeTab::_check_for_node() {
    if (!worker_fleet->verify_wn_is_active()) return false;
    if (node_available()) return true;
    if (!parent_sheet_pane || !parent_sheet_pane->ask_for_uploading_file_to_cloud_node()) return false;
    parent_sheet_pane->start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
    message_box->information(
        QStringLiteral("Please close the GPT tab and re-open after uploading your data to the Ruzid Ivedur is completed."));
    return false;
}

void CodeTab::_switch_gpt_engine(const QString& new_gpt_engine) {
    // The two flags stay opposite, and any text other than "SQL" selects Python. They decide which
    // editor _on_exec_gpt reads and which one the answer fills.
    is_sql = new_gpt_engine == GPT_SQL;
    is_python = !is_sql;
    _update_widget_visibility();
}
