/*
 * Runs a worksheet's slow work on job threads: loading, steps, fetching frames, statistics,
 * exports, copying, downloads and ending a worker session. The constructors hand the finish
 * callback and messages to VNThread and store the other options in fields; a run then works from
 * those fields and leaves its outcome in op_result or a result field of the job. Results carry no
 * lock, so they are read once the job has ended. The exception is the queue of the job that sends
 * steps to the worker: it is filled while the job runs and is guarded by step_lock. Waits and step
 * loops poll the interruption flag, so a stop request takes effect at the next check.
 */
#include "sheet/sheet_pane_jobs.h"

#include "base/shared.h"
#include "fleet/worker_fleet.h"
#include "grid/grid_model.h"

#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sql.h"

#include "base/job_clock.h"

#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <mutex>
#include <stdexcept>

using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::OPResult;


// ---- 1 ---------------------------------------------------------------------------------------------------

LoaderThread::LoaderThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    // A load needs something to load: refused before any job exists.
    if (!o.conn_conf && !o.instant_df)
        throw std::invalid_argument("LoaderThread needs a data source configuration or a data frame");
    wsm = std::move(o.wsm.value);
    conn_conf = std::move(o.conn_conf);
    node_eng_conf = std::move(o.node_eng_conf);
    instant_df = std::move(o.instant_df);
}

// The stop request goes in as a callback, so load can ask for it while it works instead of only
// before and after.
void LoaderThread::_run() {
    op_result = need_wsm(wsm)->load(
        {.conn_conf = conn_conf, .node_eng_conf = node_eng_conf, .interrupted = [this] { return isInterruptionRequested(); }});
}

// Leaves the clearing to the manager's own delete_; a job without a manager has nothing to purge.
void LoaderThread::purge_payload() {
    if (wsm) wsm->delete_();
}

// ---- 2 ---------------------------------------------------------------------------------------------------

void BusyNotificationThread::_run() {
    // Interruptible, so that a closing tab does not keep the job alive for the whole wait.
    vnt::job_clock().sleep(AppDef::SLEEP_TO_DISPLAY_TAB_IS_BUSY_SEC, [this] { return isInterruptionRequested(); });
}

// ---- 3 - 6 -----------------------------------------------------------------------------------------------

StepThread::StepThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    step_list = std::move(o.step_list.value);
    reset_steps = o.reset_steps;
    // Unset means no run has reported yet, which differs from a run that ended with an empty list.
    op_result_list.reset();
    replace_earlier_sorts = o.replace_earlier_sorts;
}

void StepThread::_run() {
    // Failures are reported per step through op_result_list; the job itself ends as a success.
    try {
        // If the call throws, this assignment does not happen and the list is still unset on a
        // first run; the handler below therefore creates it before adding to it.
        op_result_list = need_wsm(wsm)->run_step_list(
            {.step_list = step_list, .reset_steps = reset_steps, .replace_earlier_sorts = replace_earlier_sorts},
            [this] { return isInterruptionRequested(); });
    } catch (...) {
        if (!op_result_list || op_result_list->empty()) op_result_list.emplace();
        // from_exception gets only the text, so it has to be called inside the handler, while the
        // exception is still the current one. The failure then looks to the reader like one more
        // step result.
        op_result_list->push_back(OPResult::from_exception(QStringLiteral("Could not run step")));
    }
}

StepOnNodeThread::StepOnNodeThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    // No steps come with the options: the queue starts empty and is filled later under step_lock,
    // together with the two flags that describe it.
    step_list.clear();
    reset_steps = false;
    has_node_only_step = false;
}

// Sends all that is queued as one batch. Returns false when there was nothing to send and true
// after a call to the worker, even a failed one, so the caller must also look at op_result.
// Example: A and B are queued, the first call sends both; C arrives meanwhile and goes with the
// second call; the third finds nothing and returns false.
bool StepOnNodeThread::_run_steps() {
    // A bounded wait: if the queue stays locked too long the job fails with a timeout, and the
    // queue is left as it was.
    if (!step_lock.tryLock(STEP_LOCK_TIMEOUT_MSEC)) throw vantoracore::TimeoutError();
    std::vector<vantoracore::Step> batch;
    bool reset = false;
    {
        // adopt_lock takes over the lock tryLock already got. Locking again here would block
        // forever, as a QMutex is not recursive.
        std::lock_guard<QMutex> held(step_lock, std::adopt_lock);  // released on every path
        // A reset with no steps is still a request: it goes out with an empty batch.
        if (step_list.empty() && !reset_steps) return false;
        reset = reset_steps;
        reset_steps = false;
        // Only ever raised here, so it stays true for the rest of the run once one batch held such
        // a step. The queue's own flag is cleared because it describes what is still waiting.
        if (has_node_only_step) sent_node_only_step = true;
        has_node_only_step = false;
        // Copy and clear happen under the same lock; a step queued between them would otherwise be
        // wiped without having been sent.
        batch = step_list;
        step_list.clear();
    }
    // The worker call runs without the lock so the tab can queue meanwhile.
    bool sent_ok = false;
    // The batch has left the queue and is not put back, so a failure must be remembered in
    // out_of_sync. That covers both ways to fail: an exception, which is passed on after the mark,
    // and an answer without success.
    try {
        op_result = need_wsm(wsm)->run_step_list_on_node({.step_list = batch, .reset_steps = reset});
        sent_ok = op_result.success;
    } catch (...) {
        sent_ok = false;
        mark_out_of_sync();
        throw;
    }
    if (!sent_ok) mark_out_of_sync();
    return true;
}

// Takes step_lock itself, so it must be called without it. Called inside the locked block of
// _run_steps it would wait out the whole timeout and then set nothing.
void StepOnNodeThread::mark_out_of_sync() {
    // Without the lock the mark would be lost silently; the job's own failure is reported either way.
    if (!step_lock.tryLock(STEP_LOCK_TIMEOUT_MSEC)) return;
    out_of_sync = true;
    step_lock.unlock();
}

void StepOnNodeThread::_run() {
    // Cleared at the start so that the flag speaks of this run alone.
    sent_node_only_step = false;
    // A failed batch ends the run: later batches would build on steps the worker does not have.
    while (!isInterruptionRequested()) {
        // The order matters: op_result is read after the call that sets it. When the queue is
        // empty on the first pass, op_result is not touched. A stop request is seen between
        // batches, so a call already under way is completed.
        if (!_run_steps() || !op_result.success) return;
    }
}

GetDFThread::GetDFThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    prev_req_had_node_only_step = o.prev_req_had_node_only_step;
    sample_size_app = o.sample_size_app;
    sampling_method = std::move(o.sampling_method);
    reconnect_when_lost = o.reconnect_when_lost;
}

// Fetches the frame and puts it into the manager. With reconnect_when_lost set, a lost session
// leads to one reconnect and one more fetch; if that fetch fails too, its failure is the job's
// result and there is no third attempt.
void GetDFThread::_run() {
    const WorksheetManagerPtr& m = need_wsm(wsm);
    vantoracore::GetDFRequest request;
    request.sampling_method = sampling_method;
    request.sample_size_app = sample_size_app;
    vantoracore::DfResult result = m->api_manager().get_df(request, m->webs_client());
    if (reconnect_when_lost && m->is_session_lost(result.op_result)) {
        logger->info(QStringLiteral("The worksheet's Ruzid Ivedur session is lost; reconnecting"));
        // From here op_result tells of the reconnect; when that fails, its error is reported
        // instead of the lost session that led to it.
        op_result = m->reconnect_on_node([this] { return isInterruptionRequested(); });
        if (!op_result.success) return;
        // Set before the second fetch, so it stays true when the session was renewed but the frame
        // still could not be read.
        reconnected = true;
        // The client is asked from the manager again rather than kept from the first fetch, so
        // that the request uses whatever the reconnect set up.
        result = m->api_manager().get_df(request, m->webs_client());
    }
    op_result = result.op_result;
    // A success that brings no frame leaves the manager's present frame in place.
    if (op_result.success && result.df) m->update_df(std::move(*result.df));
}

GetWSStateThread::GetWSStateThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    node_ws_is_busy.reset();
    wait_until_free = o.wait_until_free;
    async_op_issue_list.clear();
    prev_req_had_node_only_step = o.prev_req_had_node_only_step;
    refresh_df_when_ready = o.refresh_df_when_ready;
}

// One poll of the worker. No answer at all throws; an answer that reports failure ends here with
// only op_result changed, so the busy flag and the steps keep their earlier values.
void GetWSStateThread::_refresh_node_ws_state() {
    const WorksheetManagerPtr& m = need_wsm(wsm);
    const vantoracore::GetWSStateRequest request;
    const vantoracore::ResponsePtr response = m->api_manager().get_response(request, m->webs_client());
    if (!response) throw CoreError(ErrorKind::Protocol, QStringLiteral("No answer from Ruzid Ivedur"));
    op_result = response->op_result;
    if (!op_result.success) return;
    const vantoracore::GetWSStateResponse state = vantoracore::GetWSStateResponse::from_response(*response);
    node_ws_is_busy = state.busy;
    // The worker's step list is written into the manager at each successful poll, also while the
    // worker is still busy.
    m->update_steps(m->get_steps_from_dict(state.step_dict_list));
    // Issues are appended, so a wait over several polls hands over those of all its polls
    // together.
    for (const QString& issue : state.async_op_issues_json_list) async_op_issue_list.push_back(OPResult::from_json(issue));
}

// Without wait_until_free this polls once. With it, answers of busy, busy, free make three polls
// with two sleeps between them. A stop request also ends the wait, and then op_result can be a
// success while node_ws_is_busy is still true.
void GetWSStateThread::_run() {
    while (!isInterruptionRequested()) {
        _refresh_node_ws_state();
        if (!op_result.success) return;
        // An unset busy flag counts as free, so the wait cannot go on for want of an answer to
        // that question.
        if (!node_ws_is_busy.value_or(false) || !wait_until_free) return;
        // sleep takes seconds. The division is by 1000.0 to keep the fraction: 500 would become
        // 0.5, where whole-number division gives 0 and the loop would poll without a pause.
        vnt::job_clock().sleep(AppDef::SLEEP_TO_RECHECK_NODE_WS_IS_NOT_BUSY_MSEC / 1000.0,
                               [this] { return isInterruptionRequested(); });
    }
}

// ---- 7 ---------------------------------------------------------------------------------------------------

ColStatsThread::ColStatsThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    col_name = std::move(o.col_name.value);
    col_stats.reset();
}

void ColStatsThread::_run() {
    // Statistics are an extra: a failure only means none are shown for the column.
    try {
        col_stats = need_wsm(wsm)->get_col_stats(col_name);
    } catch (...) {
        // A failed call assigns nothing, so values from an earlier run would otherwise remain and
        // pass for the result of this one.
        col_stats.reset();
        if (vantoracore::CoreDef::DEBUG()) logger->debug(QStringLiteral("Could not create col stats"), true);
    }
}

// ---- 8 - 10 ----------------------------------------------------------------------------------------------

XLExportThread::XLExportThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    export_file_path = std::move(o.export_file_path.value);
    // Both may stay unset; _run then passes "all" and 50000.
    sampling_technique = std::move(o.sampling_technique);
    sample_size = o.sample_size;
}

void XLExportThread::_run() {
    // None leaves the choice to the core's defaults.
    op_result = need_wsm(wsm)->export_to_xl(export_file_path, sampling_technique.value_or(QStringLiteral("all")),
                                            sample_size.value_or(50000), /*for_xl_prep=*/true);
}

XLImportThread::XLImportThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    import_file_path = std::move(o.import_file_path.value);
    dp_content.reset();
    dp_err_warning.reset();
}

XLModelThread::XLModelThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    model_conf_path = std::move(o.model_conf_path.value);
    xl_path = std::move(o.xl_path.value);
    num_rows = o.num_rows.value;
}

// ---- 11 - 13 ---------------------------------------------------------------------------------------------

CreateProfileThread::CreateProfileThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    // Made here and not in _run, so the id can be read before the job has started. It belongs to
    // the job: running the same job again sends the same id.
    profile_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ws_to_profile_pane_name = std::move(o.ws_to_profile_pane_name.value);
    profile_title = std::move(o.profile_title.value);
    compare_to_original = o.compare_to_original;
}

void CreateProfileThread::_run() {
    const WorksheetManagerPtr& m = need_wsm(wsm);
    op_result = m->create_profile({.webs_client = m->webs_client(),
                                   .profile_uuid = profile_uuid,
                                   .profile_title = profile_title,
                                   .compare_to_original = compare_to_original});
}

namespace {

// The first `rows` rows of `df` cut to `columns` (in that order), as a frame of its own.
vantoracore::DataFrame frame_cut(const vantoracore::DataFrame& df, const QStringList& columns, qint64 rows) {
    // Names are checked before any SQL is built, so an unknown column gives an error with its name
    // in it. Those found are quoted by ident, which lets names with spaces or reserved words
    // through.
    QStringList select;
    for (const QString& name : columns) {
        if (df.column_index(name) < 0) throw CoreError(ErrorKind::KeyError, QStringLiteral("Column not found: ") + name);
        select << vantoracore::sql::ident(name);
    }
    vantoracore::ConnLease conn = vantoracore::engine_glbl().connect();
    vantoracore::MaterializeOptions opts;
    // The new frame takes over the widening and the order key of its source, so it reads and sorts
    // as the source does.
    opts.widened = df.widening();
    opts.order_by = df.order_key();
    // The cut counts on the order key numbering rows from 0 without gaps: rows = 3 keeps keys 0, 1
    // and 2. A negative count becomes 0 and gives no rows; one above the row count gives them all.
    // The three texts go into a single arg call on purpose: chained calls would also replace a
    // "%2" that is part of a column name.
    return vantoracore::engine_glbl().materialize(
        conn,
        vantoracore::SqlQuery{QStringLiteral("SELECT %1 FROM %2 WHERE %3 < $1")
                                  .arg(select.join(QStringLiteral(", ")), df.table_ref(), df.order_key()),
                              {vantoracore::Value::from_int(std::max<qint64>(rows, 0))}},
        opts);
}

}  // namespace

ClipboardCopyThread::ClipboardCopyThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    df = std::move(o.df.value);
    // An empty list means all columns in the frame's own order.
    columns = std::move(o.columns);
    rows = o.rows.value;
}

namespace {

// One field of the tab-separated text, quoted as pandas' to_csv quotes it (a lone column's empty field too).
QString tsv_field(const QString& text, bool lone) {
    // In a frame with one column an empty field would be a blank line, which readers of such text
    // commonly skip; written as "" it still counts as a row.
    bool quote = lone && text.isEmpty();
    for (const QChar c : text)
        if (c == u'\t' || c == u'"' || c == u'\n' || c == u'\r') {
            quote = true;
            break;
        }
    if (!quote) return text;
    QString out = QStringLiteral("\"");
    // A quote inside the field is doubled: a"b is written as "a""b".
    for (const QChar c : text) {
        out += c;
        if (c == u'"') out += u'"';
    }
    return out + u'"';
}

}  // namespace

void ClipboardCopyThread::_run() {
    // Named columns need a query even when all rows are wanted. Without them, a count that covers
    // the frame uses it as it is, and a smaller one takes its head: of 1000 rows, rows = 1000
    // takes the frame itself and rows = 200 its first 200.
    const vantoracore::DataFrame cut = !columns.isEmpty()        ? frame_cut(df, columns, rows)
                                       : rows >= df.row_count() ? df
                                                                : df.head(rows);
    const int ncols = cut.column_count();
    const bool lone = ncols == 1;
    QString out;
    if (ncols > 0) {
        QStringList header;
        // Header names follow the same quoting as values, so a tab inside a name does not shift
        // the columns.
        for (const QString& c : cut.columns()) header << tsv_field(c, lone);
        out += header.join(u'\t') + u'\n';
    }
    // The frame's values: a copy pasted elsewhere holds the data, not the grid's rounding of it.
    const qint64 n = cut.row_count();
    for (qint64 r = 0; r < n; ++r) {
        for (int c = 0; c < ncols; ++c) {
            // The tab goes before each field but the first, so no line ends in a stray tab that
            // would paste as an extra column.
            if (c) out += u'\t';
            out += tsv_field(VNTTM::copy_text(cut, r, c), lone);
        }
        out += u'\n';
    }
    // Set only when the whole text is ready; a run that throws on the way leaves no half-built
    // copy here.
    text = std::move(out);
}

QuickStatThread::QuickStatThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    quick_stat_df.reset();
}

void QuickStatThread::_run() {
    // The check and the description use this one local frame, so both speak of the same data even
    // if the worksheet gets a new frame in between.
    const vantoracore::DataFrame df = need_wsm(wsm)->ws()->df();
    if (!df.is_valid() || df.column_count() == 0)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Cannot describe a data frame without columns"));
    quick_stat_df = df.describe();
}

QuickPivotThread::QuickPivotThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    value_column = std::move(o.value_column.value);
    arr_index_col_name = std::move(o.arr_index_col_name.value);
    column_name = std::move(o.column_name.value);
    summary_method = std::move(o.summary_method.value);
    quick_pivot_df.reset();
    quick_pivot_summary.reset();
}

// ---- 14 - 17 ---------------------------------------------------------------------------------------------

ExportCodeThread::ExportCodeThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm_list = std::move(o.wsm_list.value);
    engine_list = std::move(o.engine_list.value);
    template_list = std::move(o.template_list.value);
    export_name = std::move(o.export_name.value);
    dag_flow = std::move(o.dag_flow);
    view_exported_code_after_complete = o.view_exported_code_after_complete;
    save_conn_in_files = o.save_conn_in_files;
    save_cloud_credentials = o.save_cloud_credentials;
    join_export_step_dicts = std::move(o.join_export_step_dicts);
    result_file_list.clear();
    has_success = false;
    generated_code_on_multiple_nodes = false;
    errors.clear();
    // Reads the field, not the option, whose list was moved away above; this line must stay below
    // that move. The comparison is case-sensitive.
    has_airflow_export = template_list.contains(QStringLiteral("AIRFLOW"));
    // A pointer to the global fleet, which the job does not own.
    worker_fleet = &worker_fleet_glbl();
}

ExportDataThread::ExportDataThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    output_conn_conf = std::move(o.output_conn_conf.value);
    output_node = std::move(o.output_node);
    input_conn_conf = std::move(o.input_conn_conf);
    node_eng_conf = std::move(o.node_eng_conf);
    step_list = std::move(o.step_list);
}

CreateAndCheckModelThread::CreateAndCheckModelThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    model_config = std::move(o.model_config.value);
    status_check = o.status_check;
    // Taken when the job is made, so time spent before the thread starts counts as well.
    start_time = QDateTime::currentDateTime();
    notified_user_on_start = false;
    node_is_active = true;
    subsequent_webs_error_count = 0;
    last_reported_log_byte = 0;
    build_log.clear();
}

RegisterModelThread::RegisterModelThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    model_config = std::move(o.model_config.value);
}

// ---- 18 --------------------------------------------------------------------------------------------------

DownloadFilesThread::DownloadFilesThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    node_path_list = std::move(o.node_path_list.value);
    client_dir = std::move(o.client_dir.value);
    node_path_to_cut = std::move(o.node_path_to_cut.value);
    recursive = o.recursive;
    skip_unmodified_files = o.skip_unmodified_files;
    dynamic_args = std::move(o.dynamic_args);
}

// Checks the download against the disk before calling it done. On success op_result is left alone;
// in all other cases it is replaced by a failure that carries the details.
void DownloadFilesThread::_run() {
    const WorksheetManagerPtr& m = need_wsm(wsm);
    vantoracore::DownloadArgs args;
    args.node_path_list = node_path_list;
    args.client_dir_path = client_dir;
    args.node_path_to_cut = node_path_to_cut;
    args.recursive = recursive;
    args.skip_unmodified_files = skip_unmodified_files;
    args.webs_client = m->webs_client();
    const vantoracore::DownloadResult result = m->api_manager().download_files(args);

    // A download that says it failed, or names a file that is not there, is not a success.
    QStringList missing;
    // isFile is false for a folder too, so each returned path has to name an actual file.
    for (const QString& path : result.paths)
        if (!QFileInfo(path).isFile()) missing << path;
    if (result.op_result.success && missing.isEmpty()) return;
    // A failure reported by the download comes first, with its own text; the list of absent files
    // is used only when the download itself claimed success.
    QString details = result.op_result.success ? QStringLiteral("Not found after the download: ") + missing.join(QStringLiteral(", "))
                                               : result.op_result.msg.value_or(QStringLiteral("The download failed"));
    OPResult failed = OPResult::fail(error_msg.value_or(QString()), details);
    // fail needs a text, so an empty one went in; it is taken out again so that nobody is shown a
    // blank message. The details stay, and the log line below uses a general text in its place.
    if (!error_msg) failed.msg.reset();
    logger->error(error_msg.value_or(QStringLiteral("Could not download files")) + QStringLiteral(": ") + details);
    op_result = failed;
}

// ---- 19 --------------------------------------------------------------------------------------------------

CleanUpThread::CleanUpThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    wsm = std::move(o.wsm.value);
    // Taken now: the tab releases the manager as soon as it has started this job.
    if (wsm) {
        // Without a client there was no session: the fields stay empty and the run ends at once.
        if (const vantoracore::WebsClientPtr client = wsm->webs_client()) {
            node = client->node();
            worker_id = client->worker_id();
            worker_uuid = wsm->worker_uuid();
        }
    }
}

// Works from the ids taken in the constructor, so it still names the right session if the manager
// has dropped its client since then.
void CleanUpThread::_run() {
    if (!node || !worker_id || worker_id->isEmpty()) return;  // never had a worker session: nothing to send
    vantoracore::APIManager& api = wsm ? wsm->api_manager() : vantoracore::api_manager_glbl();
    op_result = api.kill_worker(node, worker_id, worker_uuid);
}

// ---- 20 - 22 ---------------------------------------------------------------------------------------------

IsAirflowDagActiveThread::IsAirflowDagActiveThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    airflow_web_address = std::move(o.airflow_web_address);
    // Gives the address exactly one closing slash if it had none, so a path can be added directly.
    // An empty address stays empty; a lone "/" would no longer test as missing.
    if (!airflow_web_address.isEmpty() && !airflow_web_address.endsWith(QLatin1Char('/'))) airflow_web_address += QLatin1Char('/');
    dag_id = std::move(o.dag_id.value);
    service_token = std::move(o.service_token);
    node = std::move(o.node);
    status_code.reset();
}

ReconfigureWorksheetThread::ReconfigureWorksheetThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    conn_conf = std::move(o.conn_conf.value);
    sampling_settings = std::move(o.sampling_settings.value);
    current_tab_id = o.current_tab_id.value;
    current_tab_name = std::move(o.current_tab_name.value);
    requires_cloud_upload = o.requires_cloud_upload.value;
    node = std::move(o.node);
    from_node = std::move(o.from_node);
    existing_steps = std::move(o.existing_steps);
    replicate = o.replicate;
    upload_node_file_path.reset();
}

NodeHeartBeatThread::NodeHeartBeatThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.on_finished), std::move(o.success_msg), std::move(o.error_msg)) {
    // The tab makes this job once and starts it again for each beat, so the constructor runs only
    // once and is no place for anything that must be fresh at every beat.
    wsm = std::move(o.wsm.value);
}
