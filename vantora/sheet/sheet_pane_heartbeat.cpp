// The worker heart beat of a worksheet tab, the refresh of its worker's statistics and the low capacity
// warning.
#include "sheet/sheet_pane.h"

#include "base/job_clock.h"
#include "base/message_box.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane_jobs.h"
#include "sheet/worker_watch.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/core_def.h"
#include "vantoracore/log.h"

#include <charconv>
#include <cmath>
#include <utility>

using vantoracore::CoreDef;

namespace {

// A number as Python writes a float: "8.0", "7.5", "12.25".
QString py_float_text(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16)
        return QString::number(value, 'f', 1);
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return QString::fromLatin1(buf, static_cast<int>(res.ptr - buf));
}

}  // namespace

void WSTab::_start_refresh_node_memory_stat_thread() {
    const vantoracore::CloudNodePtr ws_node = wsm ? wsm->node() : nullptr;
    if (!ws_node) return;
    worker_fleet->refresh_node_system_stat(ws_node);
}

void WSTab::_start_node_heart_beat_thread() {
    if (!node) return;  // a worksheet without worker has no heart beat
    if (!heart_beat_on) {
        // Paused: the chain goes on without a request.
        _heart_beat_thread_finished();
        return;
    }
    if (!node_heart_beat_thread) {
        auto* job = new NodeHeartBeatThread(main_frame(), {.wsm = wsm,
                                                           .on_finished = _callback(&WSTab::_heart_beat_job_finished),
                                                           .success_msg = std::nullopt,
                                                           .error_msg = std::nullopt});
        node_heart_beat_thread = job;
        _track_job(QStringLiteral("node_heart_beat_thread"), job);
    }
    worker_watch_glbl().bind(this);
    // The finish signal comes just before the thread has fully ended; the next beat waits for that end.
    if (node_heart_beat_thread->isRunning()) node_heart_beat_thread->wait(2000);
    node_heart_beat_thread->start();
}

void WSTab::_heart_beat_job_finished() {
    heart_beat_fresh_result = true;
    _heart_beat_thread_finished();
}

void WSTab::_heart_beat_thread_finished() {
    if (state() == TabState::DELETED || !node_heart_beat_thread) return;
    // Only a request's own outcome counts: a paused tick re-reading the last one would report a state that
    // may no longer hold (a worker killed during a model build read "back online").
    const bool fresh = std::exchange(heart_beat_fresh_result, false);
    if (fresh && node_heart_beat_thread->op_result.success) {
        if (heart_beat_warned_user) {
            heart_beat_warned_user = false;
            worker_watch_glbl().came_back(this, qint64(heart_beat_concurrent_failures) * WS_NODE_HEARTBEAT_SEC * 1000);
        }
        heart_beat_concurrent_failures = 0;
    } else if (fresh) {
        ++heart_beat_concurrent_failures;
        if (heart_beat_concurrent_failures >= WS_NODE_HEARTBEAT_WARN_AFTER_FAILURE_COUNT && !heart_beat_warned_user) {
            heart_beat_warned_user = true;
            worker_watch_glbl().went_offline(this);
        }
        if (heart_beat_warned_user) _reconnect_when_worker_is_back();
    }
    void (WSTab::*next)() = heart_beat_on ? &WSTab::_start_node_heart_beat_thread : &WSTab::_heart_beat_thread_finished;
    vnt::job_clock().single_shot(this, WS_NODE_HEARTBEAT_SEC * 1000, _callback(next));
}

void WSTab::_worker_connection_lost() {
    if (!node) return;
    // Already told: the request that failed is said in the status line, not in one more box.
    show_status_bar(tab_name() + QStringLiteral(" worksheet is offline: its Ruzid Ivedur cannot be reached"));
}

bool WSTab::_take_lost_connection(const vantoracore::OPResult& op_result) {
    if (!node || !op_result.error || op_result.error_code != vantoracore::OPResultErrorCode::WEBS_ERROR) return false;
    if (!heart_beat_warned_user) {
        // The failure's own box (it says what the worker did not get, and that Reload reconnects) is the one
        // notice: the worksheet is offline from now on, and its beats add no "Working offline" over it.
        heart_beat_warned_user = true;
        worker_watch_glbl().went_offline(this, true);
        return false;
    }
    _worker_connection_lost();
    return true;
}

void WSTab::_reconnect_when_worker_is_back() {
    // The worker answers again (the fleet reads it ready after a Reboot or Stop and Start) but no longer holds
    // this worksheet's session: reconnect as Reload (F5) does, once at a time and never over other work.
    if (!node || !ready() || (get_df_thread && get_df_thread->isRunning())) return;
    const vantoracore::CloudNodePtr listed =
        vantoracore::cloud_manager_glbl().find_node_by_instance_id(node->instance_id, node->region);
    if (!listed || !listed->ready) return;
    logger->info(QStringLiteral("Ruzid Ivedur ") + node->name + QStringLiteral(" is ready again: reconnecting ") + tab_name());
    // Its failure goes into the worker's offline box: a beat's retry must not stack one box on another.
    reconnect_on_its_own = true;
    _on_cloud_reload();
}

void WSTab::_worker_read_ready() {
    if (state() == TabState::DELETED || !node) return;
    // Whatever the beats have seen so far: the agent was started again and no longer holds the session.
    if (!ready() || (get_df_thread && get_df_thread->isRunning())) {
        reconnect_when_idle = true;
        return;
    }
    reconnect_when_idle = false;
    _reconnect_when_worker_is_back();
}

bool WSTab::_reconnecting() const { return reconnect_on_its_own && get_df_thread && get_df_thread->isRunning(); }

void WSTab::_back_after_reconnect() {
    // The worksheet holds a fresh session: it is online from now, whatever the beats counted while the worker
    // was down. Told offline, or announced as reconnecting in the worker's ready box, it says it is back.
    const qint64 offline_msecs =
        heart_beat_warned_user ? qint64(heart_beat_concurrent_failures) * WS_NODE_HEARTBEAT_SEC * 1000 : 0;
    heart_beat_warned_user = false;
    heart_beat_concurrent_failures = 0;
    worker_watch_glbl().came_back(this, offline_msecs);
}

void WSTab::_starting_long_running_node_task() { heart_beat_on = false; }

void WSTab::_long_running_node_task_finished() { heart_beat_on = true; }

void WSTab::_warn_user_if_there_is_low_capacity() {
    if (!node) return;
    const bool local_test = dynamic_cast<const vantoracore::LocalTestCloudNode*>(node.get()) != nullptr;
    if (node->disk_free_percentage && *node->disk_free_percentage <= CoreDef::LOW_DISK_WARNING_LEVEL_PERCENTAGE &&
        !local_test)
        message_box->warning(QStringLiteral("Your Ruzid Ivedur : ") + node->name +
                             QStringLiteral(" is running low on disk space. \nPlease free up some space to use the Ruzid "
                                            "Ivedur as expected."));
    if (!node->free_mem_percentage) return;
    if (*node->free_mem_percentage <= CoreDef::LOW_MEMORY_WARNING_LEVEL_PERCENTAGE)
        message_box->warning(QStringLiteral("Your Ruzid Ivedur : ") + node->name +
                             QStringLiteral(" is running low on memory (% ") + py_float_text(*node->free_mem_percentage) +
                             QStringLiteral("). \nPlease consider launching a new Ruzid Ivedur with more memory capacity"));
}
