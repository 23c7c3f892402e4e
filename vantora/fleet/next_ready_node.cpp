#include "fleet/next_ready_node.h"

#include "fleet/worker_fleet.h"

#include "vantoracore/api_manager.h"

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
    std::vector<vantoracore::CloudNodePtr> nodes;
    for (const vantoracore::CloudNodePtr& listed_node : listed.items) {
        if (!listed_node) continue;
        const vantoracore::CloudNodePtr known = cloud_manager->find_node_by_instance_id(listed_node->instance_id, region);
        nodes.push_back(known ? known : listed_node);
    }
    // The worker the connection names, else the first ready one in the region's order.
    const QString& wanted = defined_conn->node_instance_id;
    for (const vantoracore::CloudNodePtr& candidate : nodes) {
        if (!candidate) continue;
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
