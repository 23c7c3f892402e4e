// Running step lists: the local step job, the worker's step queue, and taking their results into the grid.
#include "sheet/sheet_pane.h"

#include "base/uncaught.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane_jobs.h"
#include "sheet/worker_watch.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QMutexLocker>
#include <algorithm>
#include <mutex>
#include <utility>

using vantoracore::OPResult;
using vantoracore::Step;
using vantoracore::StepType;

namespace {

// The steps a worker keeps for a worksheet: everything after its leading LOAD step(s).
std::vector<Step> steps_after_load(const std::vector<Step>& steps) {
    auto first = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return !Step::is_load_step(s.step_type); });
    return {first, steps.end()};
}

bool all_succeeded(const std::optional<std::vector<OPResult>>& results) {
    if (!results) return false;
    return std::all_of(results->begin(), results->end(), [](const OPResult& r) { return r.success; });
}

}  // namespace

// =============================================================================================================
// Running

void WSTab::clear_undo_history() { undo_step_list.clear(); }

void WSTab::_run_step(const Step& step, bool is_undo_redo, const std::optional<QString>& success_msg,
                      StepRunExtras extras) {
    _run_step_list({step}, is_undo_redo, false, success_msg, std::move(extras));
}

void WSTab::_run_step_list(const std::vector<Step>& step_list, bool is_undo_redo, bool reset_steps,
                           const std::optional<QString>& success_msg, StepRunExtras extras) {
    const std::optional<vantoracore::SamplingSettings> settings = sampling_settings();
    const bool only_on_worker = settings && settings->run_steps_only_on_cloud;
    const bool node_only = only_on_worker || wsm->has_node_only_step(step_list);
    const bool has_node = bool(wsm->node());

    if (node_only && !has_node) {
        popup_error(QStringLiteral("This advanced step can only run on a Ruzid Ivedur.\nPlease start a new Ruzid Ivedur "
                                   "or use an existing one to run this step."),
                    {.title = QStringLiteral("Ruzid Ivedur only step")});
        if (extras.on_done) extras.on_done(false);
        return;
    }

    if (!is_undo_redo) clear_undo_history();

    save_selected_columns();
    store_column_widths();
    clear_col_stats_cache();
    _hide_col_stats();

    // Read before the local job can change them: a worker out of sync gets these first.
    const std::vector<Step> steps_before_run = has_node ? wsm->ws()->step_list() : std::vector<Step>{};
    // A step that runs here too reaches the worker only once it succeeded here (a sort that replaces earlier
    // sorts as the new whole list): a step refused here would put the worker's copy out of step.
    const bool queue_after_local_run = has_node && !node_only;

    // The worker's state is what the worksheet shows until the worker has taken this batch too.
    if (queue_after_local_run && !worker_held_state)
        worker_held_state = WorkerHeldState{wsm->ws()->df(), steps_before_run, wsm->ws()->col_view_stat_list()};

    if (!node_only) {
        logger->debug(QStringLiteral("Does not have node only step. Running local only"));
        auto holder = std::make_shared<QPointer<StepThread>>();
        auto on_finished = [self = QPointer<WSTab>(this), holder, extras, steps_before_run, success_msg,
                            queue_after_local_run] {
            if (self) self->_finish_local_run(holder->data(), extras);
            if (self && queue_after_local_run && !extras.replace_earlier_sorts)
                self->_send_after_local_run(holder->data(), steps_before_run, success_msg);
        };
        auto* job = new StepThread(main_frame(), {.wsm = wsm,
                                                  .step_list = step_list,
                                                  .reset_steps = reset_steps,
                                                  .on_finished = std::move(on_finished),
                                                  .success_msg = success_msg,
                                                  .error_msg = std::nullopt,
                                                  .replace_earlier_sorts = extras.replace_earlier_sorts});
        *holder = job;
        step_thread = job;
        _track_job(QStringLiteral("step_thread"), job);
        set_ready(false);
        job->start();
    }

    if (has_node && !queue_after_local_run) {
        logger->debug(QStringLiteral("Has node, syncing step. Has node only step:") +
                      (node_only ? QStringLiteral("True") : QStringLiteral("False")));
        try {
            _queue_steps_on_node(step_list, node_only, reset_steps, success_msg, steps_before_run);
        } catch (...) {
            // Not queued: a worker-only run has ended here (a local run reports through its own job).
            if (node_only && extras.on_done) run_guarded([&] { extras.on_done(false); });
            throw;
        }
        // A worker-only run ends with the refresh chain its batch starts.
        if (node_only && extras.on_done) _node_run_done.push_back(extras.on_done);
        if (!step_node_thread->isRunning()) {
            if (node_only) set_ready(false);
            step_node_thread->start();
        }
    }
}

void WSTab::_queue_steps_on_node(const std::vector<Step>& step_list, bool node_only, bool reset_steps,
                                 const std::optional<QString>& success_msg, const std::vector<Step>& steps_before_run) {
    if (!step_node_thread) {
        auto* job = new StepOnNodeThread(main_frame(), {.wsm = wsm,
                                                        .on_finished = _callback(&WSTab::_run_step_node_finished),
                                                        .success_msg = success_msg,
                                                        .error_msg = QStringLiteral("Could not run steps on Ruzid Ivedur")});
        step_node_thread = job;
        _track_job(QStringLiteral("step_node_thread"), job);
    }
    StepOnNodeThread* job = step_node_thread;
    if (!job->step_lock.tryLock(StepOnNodeThread::STEP_LOCK_TIMEOUT_MSEC)) throw vantoracore::TimeoutError();
    std::lock_guard<QMutex> held(job->step_lock, std::adopt_lock);

    std::vector<Step> batch = step_list;
    bool reset = reset_steps;
    bool batch_node_only = node_only;
    if (job->out_of_sync) {
        // The worker missed a batch: resend the worksheet's list, then the worker-only steps still waiting
        // (they never ran here), then this run's steps.
        if (!reset) {
            std::vector<Step> resend = steps_after_load(steps_before_run);
            for (const Step& queued : job->step_list) {
                if (wsm->has_node_only_step({queued})) {
                    resend.push_back(queued);
                    batch_node_only = true;
                }
            }
            resend.insert(resend.end(), batch.begin(), batch.end());
            batch = std::move(resend);
            reset = true;
        }
        job->out_of_sync = false;
    }
    if (reset) {
        // The queue starts again from this complete list.
        job->step_list.clear();
        job->reset_steps = true;
        job->has_node_only_step = batch_node_only;
    } else {
        // A pending reset stays pending; a pending worker-only step still asks for the refresh.
        job->has_node_only_step = job->has_node_only_step || batch_node_only;
    }
    job->step_list.insert(job->step_list.end(), batch.begin(), batch.end());
}

// =============================================================================================================
// Ends of the jobs

void WSTab::_run_step_finished() { _finish_local_run(step_thread, {}); }

void WSTab::_finish_local_run(StepThread* job, const StepRunExtras& extras) {
    const std::optional<std::vector<OPResult>> results = job ? job->op_result_list : std::nullopt;
    const bool ok = all_succeeded(results);
    // on_done is promised once, whatever happens below.
    struct Done {
        const std::function<void(bool)>& fn;
        bool ok;
        ~Done() {
            if (fn) run_guarded([this] { fn(ok); });
        }
    } done{extras.on_done, ok};

    set_ready(true);
    _reset_col_view_stat_if_needed(job ? job->step_list : std::vector<Step>{});
    _update_tab();
    _display_step_op_result(results);
    ws_changed();

    if (ok && extras.replace_earlier_sorts && wsm->node()) {
        // The published list lost its earlier sorts: the worker gets the same whole list.
        const std::vector<Step> now = wsm->ws()->step_list();
        _queue_steps_on_node(steps_after_load(now), false, true, std::nullopt, now);
        if (!step_node_thread->isRunning()) step_node_thread->start();
    }
}

void WSTab::_send_after_local_run(StepThread* job, const std::vector<Step>& steps_before_run,
                                  const std::optional<QString>& success_msg) {
    if (!job || !wsm->node() || state() == TabState::DELETED) return;
    if (all_succeeded(job->op_result_list)) {
        _queue_steps_on_node(job->step_list, false, job->reset_steps, success_msg, steps_before_run);
    } else {
        const std::vector<Step> now = wsm->ws()->step_list();
        if (now == steps_before_run) return;  // nothing of the batch stands: the worker needs nothing
        _queue_steps_on_node(steps_after_load(now), false, true, std::nullopt, now);
    }
    if (!step_node_thread->isRunning()) step_node_thread->start();
}

void WSTab::_run_step_node_finished() {
    StepOnNodeThread* job = step_node_thread;
    if (!job) return;
    logger->debug(QStringLiteral("Finished running step on node"));
    if (!job->op_result.success && wsm->is_session_lost(job->op_result)) {
        // Shown here, not done there: the user learns how the worker gets it. The worksheet shows only what
        // the worker took.
        if (_back_to_worker_held_state())
            job->op_result.msg = job->op_result.msg.value_or(QString()) +
                                 QStringLiteral("\n\nThe Ruzid Ivedur did not get this step, and the worksheet shows "
                                                "its data without it. Reload (F5) reconnects the worksheet.");
        else
            job->op_result.msg = job->op_result.msg.value_or(QString()) +
                                 QStringLiteral("\n\nThe Ruzid Ivedur did not get this step. Reload (F5) reconnects the "
                                                "worksheet and sends every step again.");
    }
    notify_thread_result(job);
    if (!job->op_result.success) {
        set_ready(true);
        _end_node_runs(false);
        return;
    }
    // Taken: nothing is left to go back for, unless a local run's batch is still on its way.
    if (job->step_list.empty() && !(step_thread && step_thread->isRunning())) worker_held_state.reset();
    if (job->sent_node_only_step) {
        logger->debug(QStringLiteral("Has node only step, checking ws state to sync df"));
        auto* state_job = new GetWSStateThread(main_frame(), {.wsm = wsm,
                                                              .prev_req_had_node_only_step = true,
                                                              .refresh_df_when_ready = true,
                                                              .on_finished = _callback(&WSTab::_get_ws_state_finished),
                                                              .error_msg = QStringLiteral(
                                                                  "Could not get worksheet state from Ruzid Ivedur")});
        get_ws_state_thread = state_job;
        _track_job(QStringLiteral("get_ws_state_thread"), state_job);
        set_ready(false);
        state_job->start();
    }
    // Steps queued after the job took its last batch.
    if (!job->step_list.empty()) job->start();
}

bool WSTab::_back_to_worker_held_state() {
    if (!worker_held_state) return false;
    const WorkerHeldState held = std::move(*worker_held_state);
    worker_held_state.reset();
    if (wsm->ws()->step_list() == held.steps) return false;
    // A local run still going publishes over nothing: the worksheet's generation moves on here.
    wsm->update_df(held.df);
    wsm->update_steps(held.steps);
    wsm->ws()->set_col_view_stat_list(held.views);
    clear_undo_history();
    clear_col_stats_cache();
    _hide_col_stats();
    _update_tab();
    ws_changed();
    return true;
}

void WSTab::_end_node_runs(bool ok) {
    std::vector<std::function<void(bool)>> waiting;
    waiting.swap(_node_run_done);
    for (const auto& fn : waiting)
        if (fn) run_guarded([&] { fn(ok); });
}

void WSTab::_get_ws_state_finished() {
    GetWSStateThread* job = get_ws_state_thread;
    if (!job) return;
    QString intro = QStringLiteral("Ruzid Ivedur had the below issues.");
    const std::vector<OPResult> issues = job->async_op_issue_list;
    if (job->op_result.success) {
        logger->debug(QStringLiteral("Ruzid Ivedur ws is ready"));
        const bool prev_node_only = job->prev_req_had_node_only_step.value_or(false);
        const QString success = prev_node_only ? QStringLiteral("Completed running task on Ruzid Ivedur") : QString();
        if (job->refresh_df_when_ready) {
            logger->debug(QStringLiteral("Refreshing df as requested"));
            _start_get_df_thread(prev_node_only, success);
        } else {
            set_ready(true);
            if (issues.empty())
                notify_thread_result(job, {.force_popup = true});
            else
                intro = QStringLiteral("Ruzid Ivedur had the below issues during data export operation:");
        }
    } else {
        set_ready(true);
        notify_thread_result(job);
        _end_node_runs(false);
    }
    if (!issues.empty()) notify_op_result_list(issues, {.force_popup = true, .intro_msg = intro});
}

void WSTab::_start_get_df_thread(bool prev_req_had_node_only_step, const std::optional<QString>& success_msg,
                                 bool reconnect_when_lost) {
    std::optional<qint64> sample_size;
    std::optional<QString> method;
    if (const std::optional<vantoracore::SamplingSettings> settings = sampling_settings()) {
        if (settings->sample_size_app) sample_size = static_cast<qint64>(*settings->sample_size_app);
        method = settings->sampling_technique;
    }
    auto* job = new GetDFThread(main_frame(), {.wsm = wsm,
                                               .prev_req_had_node_only_step = prev_req_had_node_only_step,
                                               .sample_size_app = sample_size,
                                               .sampling_method = method,
                                               .on_finished = _callback(&WSTab::_get_df_finished),
                                               .success_msg = success_msg,
                                               .error_msg = QStringLiteral("Could not load data frame from Ruzid Ivedur"),
                                               .reconnect_when_lost = reconnect_when_lost});
    get_df_thread = job;
    _track_job(QStringLiteral("get_df_thread"), job);
    job->start();
}

void WSTab::_get_df_finished() {
    GetDFThread* job = get_df_thread;
    if (!job) return;
    set_ready(true);
    const bool on_its_own = std::exchange(reconnect_on_its_own, false);
    if (on_its_own && !job->op_result.success && node) {
        // The beats retry while the worksheet stays offline: its notice says why, once per reason. A worker that
        // still cannot be reached is what the notice says already.
        using vantoracore::OPResultErrorCode;
        const std::optional<OPResultErrorCode> code = job->op_result.error_code;
        const bool unreachable = code == OPResultErrorCode::WEBS_ERROR || code == OPResultErrorCode::TIMEOUT ||
                                 code == OPResultErrorCode::BUSY;
        const QString why = job->op_result.msg.value_or(job->error_msg.value_or(QString()));
        if (!unreachable)
            worker_watch_glbl().could_not_reconnect(this, tab_name() + QStringLiteral(" could not reconnect: ") + why);
        _end_node_runs(false);
        return;
    }
    // Reported either way: the state job has already replaced the step list.
    notify_thread_result(job);
    if (!job->op_result.success) {
        _end_node_runs(false);
        return;
    }
    if (job->reconnected) {
        // The fresh session holds every step the worksheet shows: nothing waits to be resent.
        worker_held_state.reset();
        if (step_node_thread && step_node_thread->step_lock.tryLock(StepOnNodeThread::STEP_LOCK_TIMEOUT_MSEC)) {
            if (!step_node_thread->isRunning()) step_node_thread->out_of_sync = false;
            step_node_thread->step_lock.unlock();
        }
        wsm->add_sys_log_success(QStringLiteral("Reconnected to Ruzid Ivedur"));
    }
    // A reconnect of its own that found the session still held is back as well.
    if (job->reconnected || on_its_own) _back_after_reconnect();
    logger->debug(QStringLiteral("Received DF from node, updating tab"));
    _update_tab();
    wsm->add_sys_log_success(QStringLiteral("Finished running step on Ruzid Ivedur"));
    ws_changed();
    if (job->prev_req_had_node_only_step.value_or(false)) wsm->reset_col_view_stat_list();
    _end_node_runs(true);
}

// =============================================================================================================
// Grid and results

void WSTab::_reset_col_view_stat_if_needed(const std::vector<Step>& step_list) {
    for (const Step& s : step_list) {
        if (s.step_type == StepType::GROUP_BY || s.step_type == StepType::RUN_CODE ||
            s.step_type == StepType::NODE_RUN_SQL) {
            wsm->reset_col_view_stat_list();
            return;
        }
    }
}

void WSTab::_update_tab() {
    try {
        wsm->refresh_col_view_stat();
        _update_grid_model();
        restore_column_widths();
        const int selected = select_previously_selected_columns();
        // The new data's figures for the column still selected: from the cache, or a job started for them.
        if (selected >= 1) {
            last_hist_col_name.clear();
            _handle_column_selection();
        } else {
            // The columns selected before are gone (code or SQL that dropped them): so are their figures.
            _hide_col_stats();
        }
    } catch (...) {
        set_state(TabState::READY);
        throw;
    }
    set_state(TabState::READY);
}

void WSTab::_display_step_op_result(const std::optional<std::vector<OPResult>>& op_result_list) {
    if (!op_result_list) return;
    if (op_result_list->size() == 1) {
        notify_op_result(op_result_list->front());
        return;
    }
    QString details;
    for (const OPResult& r : *op_result_list)
        if (!r.success) details += QStringLiteral("- ") + r.msg.value_or(QString()) + QStringLiteral("\n");
    if (!details.isEmpty())
        popup_error(QStringLiteral("Some of the steps failed. \n\nPlease see details below, or check activity log for "
                                   "additional info."),
                    {.details = details});
    else
        show_status_bar(QStringLiteral("Steps completed successfully"));
}
