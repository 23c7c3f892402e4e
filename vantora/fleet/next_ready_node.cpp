/*
 * Refreshes the worker list of a connection's region on a job thread, has the agents checked, and
 * leaves the chosen worker in node. The constructor copies the region out of the connection, so
 * _run needs both to be set and does nothing otherwise. A failed listing is passed on through
 * op_result, while a run that finds no match leaves node null and op_result as it was.
 */
#include "fleet/next_ready_node.h"

#include "fleet/worker_fleet.h"

#include "vantoracore/api_manager.h"

#include <algorithm>

GetNextReadyNodeThread::GetNextReadyNodeThread(QObject* parent,
                                               std::shared_ptr<const vantoracore::DefinedConnection> defined_conn_,
                                               OnFinished on_finished_, std::optional<QString> success_msg_,
                                               std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      defined_conn(std::move(defined_conn_)),
      region(defined_conn ? defined_conn->region : nullptr),
      cloud_manager(&worker_fleet_ops().cloud_manager()) {}

void GetNextReadyNodeThread::_run() {
    if (!defined_conn || !region) return;
    const auto listed = cloud_manager->refresh_node_list(region);
    if (!listed.op_result.success) {
        op_result = listed.op_result;
        return;
    }
    // A listing cannot tell whose agent answers (a container's, after this application restarted): asked here.
    cloud_manager->check_agents(region, [this] { return isInterruptionRequested(); });
    // Read only after the agent check; the loop below prefers these entries to the fresh listing's
    // when the instance_id matches.
    const std::vector<vantoracore::CloudNodePtr> known = cloud_manager->get_node_list(region);
    std::vector<vantoracore::CloudNodePtr> nodes;
    for (const vantoracore::CloudNodePtr& listed_node : listed.items) {
        if (!listed_node) continue;
        const auto same = std::find_if(known.begin(), known.end(), [&](const vantoracore::CloudNodePtr& k) {
            return k && k->instance_id == listed_node->instance_id;
        });
        nodes.push_back(same != known.end() ? *same : listed_node);
    }
    // The worker the connection names, else the first ready one in the region's order.
    const QString& wanted = defined_conn->node_instance_id;
    for (const vantoracore::CloudNodePtr& candidate : nodes) {
        if (!candidate) continue;
        // A named worker is taken even when it is not ready: with "w2" wanted, a ready w1 is
        // passed over and w2 is chosen. If w2 is not listed, node stays null.
        if (!wanted.isEmpty()) {
            if (candidate->instance_id == wanted) {
                node = candidate;
                return;
            }
        } else if (candidate->ready) {
            node = candidate;
            return;
        }
    }
}
