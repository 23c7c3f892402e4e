#pragma once
// Readiness across listings, the same for every region kind: a worker whose agent answers stays ready over
// repeated listings, one whose record lost its readiness (this application started again and knows nothing of
// it yet) turns ready by itself once its agent is asked, and one whose agent went silent is not ready.
#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"

#include <QFile>
#include <QString>
#include <QTest>
#include <csignal>
#include <functional>

namespace vnt_test {

inline bool listed_ready(const vantoracore::CloudRegionPtr& region, const QString& instance_id) {
    for (const vantoracore::CloudNodePtr& n : vantoracore::cloud_manager_glbl().get_node_list(region))
        if (n && n->instance_id == instance_id) return n->ready;
    return false;
}

// Kills the process and waits until it is gone or a zombie.
inline bool kill_and_wait(qint64 pid) {
    if (pid <= 0) return false;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    return QTest::qWaitFor([pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray s = stat.readAll();
        const qsizetype close = s.lastIndexOf(')');
        return close > 0 && close + 2 < s.size() && (s.at(close + 2) == 'Z' || s.at(close + 2) == 'X');
    }, 10000);
}

inline qint64 pid_in(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

// Empty when every step held; otherwise the step that did not. `silence` ends the worker's agent.
inline QString readiness_across_listings(const vantoracore::CloudRegionPtr& region, const vantoracore::CloudNodePtr& node,
                                         const std::function<void()>& silence) {
    vantoracore::CloudManager& cloud = vantoracore::cloud_manager_glbl();
    if (!listed_ready(region, node->instance_id)) {
        cloud.refresh_node_list(region);
        cloud.check_agents(region);
    }
    if (!listed_ready(region, node->instance_id)) return QStringLiteral("not ready before the listings");
    for (int i = 1; i <= 3; ++i) {
        if (!cloud.refresh_node_list(region).op_result.success) return QStringLiteral("listing %1 failed").arg(i);
        if (!listed_ready(region, node->instance_id)) return QStringLiteral("not ready after listing %1").arg(i);
        cloud.check_agents(region);
        if (!listed_ready(region, node->instance_id)) return QStringLiteral("not ready after its agent was asked (%1)").arg(i);
    }
    cloud.mark_not_ready(*node, false);
    cloud.refresh_node_list(region);
    cloud.check_agents(region);
    if (!listed_ready(region, node->instance_id)) return QStringLiteral("did not turn ready again by itself");
    silence();
    cloud.refresh_node_list(region);
    cloud.check_agents(region);
    if (listed_ready(region, node->instance_id)) return QStringLiteral("still ready with its agent silent");
    return {};
}

}  // namespace vnt_test
