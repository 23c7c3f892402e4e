#pragma once
// The worker fleet: the regions this run knows, each region's workers, and what must happen to them at
// the end of the run. The fleet lists no region of its own yet (the local region is never listed; cloud,
// cluster and container regions are not available), so it knows only what a test gives it.
#include "base/vn_thread.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/op_result.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace vantoracore {
class Logger;
}
class MainWin;
class MsgBox;

// Has the core read one worker's state and statistics again; the fleet takes in `result` when it ends.
class RefreshMemoryStatThread : public VNThread {
    Q_OBJECT
public:
    RefreshMemoryStatThread(QObject* parent, vantoracore::CloudNodePtr node);

    vantoracore::CloudNodePtr node;
    vantoracore::NodeResult result;

protected:
    void _run() override;
};

// What the dialogs ask of the fleet: the regions, each region's workers, where a new worker goes by
// default, and starting the launch flow of a region. CloudAppManager answers; tests put a double in its
// place with set_worker_fleet_ops.
class WorkerFleetOps {
public:
    virtual ~WorkerFleetOps() = default;
    virtual QList<vantoracore::CloudRegionPtr> get_region_list(bool include_priority_regions_only = false) = 0;
    virtual QList<vantoracore::CloudNodePtr> get_node_list(const vantoracore::CloudRegionPtr& region) const = 0;
    // A cluster region, else the first public-cloud region, else the first region; none without regions.
    virtual vantoracore::CloudRegionPtr get_preferred_region() = 0;
    virtual void launch_with_dialog(const vantoracore::CloudRegionPtr& region) = 0;
};

class CloudAppManager : public WorkerFleetOps {
public:
    // The core's request that ends worker processes on one worker. Replaceable: tests put a fake here.
    using KillWorkers = std::function<vantoracore::OPResult(const vantoracore::CloudNodePtr& node,
                                                            const QStringList& worker_id_list)>;

    CloudAppManager();
    ~CloudAppManager();
    CloudAppManager(const CloudAppManager&) = delete;
    CloudAppManager& operator=(const CloudAppManager&) = delete;

    vantoracore::Logger* logger = nullptr;
    // Parent of the fleet's boxes, dialogs and jobs; not owned.
    QPointer<MainWin> main_frame;
    std::unique_ptr<MsgBox> message_box;

    // The regions of this run, in order, and each region's workers keyed by the region's hash key.
    QList<vantoracore::CloudRegionPtr> region_list;
    QHash<QString, QList<vantoracore::CloudNodePtr>> region_node_lists;
    // Ends worker processes on one worker; the core's kill_workers unless a test replaced it.
    KillWorkers kill_workers;

    void set_main_win(MainWin* main_win);

    // Starts the background refresh of the cluster configurations and the primary regions' workers and
    // returns at once. There is nothing to refresh while the fleet lists no region.
    void refresh_primary_regions_and_their_nodes();

    // For every worker of every region that is ready and lists worker processes: asks it to end them. A
    // failed request is logged at info level and the next worker is handled; an error while reading the
    // lists reaches the caller.
    void clean_up_workers_for_all_regions();

    // Returns at once: a dynamic job re-reads the worker's record, and the fleet swaps the fresh record into
    // its region's list when it ends. A null node is logged and ignored.
    void refresh_node_system_stat(const vantoracore::CloudNodePtr& node);
    void _on_refresh_memory_stat_finished(RefreshMemoryStatThread* job);

    // The regions the fleet holds; none while no region kind is listed. Every region counts as a
    // priority region for now.
    QList<vantoracore::CloudRegionPtr> get_region_list(bool include_priority_regions_only = false) override;
    QList<vantoracore::CloudNodePtr> get_node_list(const vantoracore::CloudRegionPtr& region) const override;
    vantoracore::CloudRegionPtr get_preferred_region() override;
    // No launch flow exists yet: every region kind is refused with an
    // internal CoreError "Cloud region type not implemented: <type>" (ValueError for no region).
    void launch_with_dialog(const vantoracore::CloudRegionPtr& region) override;
    // The worker processes this run started on the worker and has not ended (the record's worker_id_list).
    QStringList get_worker_id_list(const vantoracore::CloudNodePtr& node) const;

    // Online gates: the fleet is online while it knows a region, and a cluster connection is active while
    // a cluster configuration is known (k8s_conf_list, by name). When the gate is closed each asks whether
    // to open the settings ("Online"), and answers false either way.
    QStringList k8s_conf_list;
    bool wn_active() const { return !region_list.isEmpty(); }
    bool k8s_active() const { return !k8s_conf_list.isEmpty(); }
    bool verify_wn_is_active();
    bool verify_k8s_is_active();

    // Worksheet reconfiguration: the core's default cloud account, none without one. Core errors reach the caller.
    vantoracore::CloudConfPtr get_default_cloud_conf();
};

// The one fleet; created on first use, on the GUI thread.
CloudAppManager& worker_fleet_glbl();

// The fleet as the dialogs reach it: the installed double, or worker_fleet_glbl(). Passing null removes
// the double. The caller keeps ownership of the double.
WorkerFleetOps& worker_fleet_ops();
void set_worker_fleet_ops(WorkerFleetOps* ops);
