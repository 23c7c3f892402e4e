// The worker heart beat of a worksheet tab, the refresh of its worker's statistics and the low capacity
// warning.
#include "sheet/sheet_pane.h"

#include "base/job_clock.h"
#include "base/message_box.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/core_def.h"
#include "vantoracore/log.h"

#include <charconv>
#include <cmath>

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
                                                           .on_finished = _callback(&WSTab::_heart_beat_thread_finished),
                                                           .success_msg = std::nullopt,
                                                           .error_msg = std::nullopt});
        node_heart_beat_thread = job;
        _track_job(QStringLiteral("node_heart_beat_thread"), job);
    }
    // The finish signal comes just before the thread has fully ended; the next beat waits for that end.
    if (node_heart_beat_thread->isRunning()) node_heart_beat_thread->wait(2000);
    node_heart_beat_thread->start();
}

void WSTab::_heart_beat_thread_finished() {
    if (state() == TabState::DELETED || !node_heart_beat_thread) return;
    const QPointer<WSTab> self(this);
    if (node_heart_beat_thread->op_result.success) {
        if (heart_beat_warned_user) {
            const double minutes = heart_beat_concurrent_failures * WS_NODE_HEARTBEAT_SEC / 60.0;
            message_box->information(tab_name() + QStringLiteral(" worksheet is back online after ") +
                                         QString::number(minutes, 'f', 1) +
                                         QStringLiteral(" minutes of staying offline."),
                                     {.title = QStringLiteral("Working online")});
            if (!self) return;
            heart_beat_warned_user = false;
        }
        heart_beat_concurrent_failures = 0;
    } else {
        ++heart_beat_concurrent_failures;
        if (heart_beat_concurrent_failures >= WS_NODE_HEARTBEAT_WARN_AFTER_FAILURE_COUNT && !heart_beat_warned_user) {
            heart_beat_warned_user = true;
            message_box->information(
                tab_name() + QStringLiteral(" worksheet cannot connect to its Ruzid Ivedur.\n\nSome advanced functionality "
                                            "will not be available until the worksheet is back online."),
                {.title = QStringLiteral("Working offline")});
            if (!self) return;
        }
    }
    void (WSTab::*next)() = heart_beat_on ? &WSTab::_start_node_heart_beat_thread : &WSTab::_heart_beat_thread_finished;
    vnt::job_clock().single_shot(this, WS_NODE_HEARTBEAT_SEC * 1000, _callback(next));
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
