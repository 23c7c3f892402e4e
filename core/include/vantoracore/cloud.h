#pragma once
// Workers ("Ruzid Ivedurs") and their regions, as records; providers and the cloud manager: regions.h.
#include "vantoracore/k8s.h"

#include <QHash>
#include <functional>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantoracore {

enum class NodeState { UNKNOWN, PENDING, RUNNING, STARTING, STOPPING, SHUTTING_DOWN, STOPPED, TERMINATED, REBOOTING,
                       CAPACITY_NOT_AVAILABLE };

// The member name ("RUNNING"), as a worker's details show it.
inline QString node_state_name(NodeState state) {
    switch (state) {
        case NodeState::PENDING: return QStringLiteral("PENDING");
        case NodeState::RUNNING: return QStringLiteral("RUNNING");
        case NodeState::STARTING: return QStringLiteral("STARTING");
        case NodeState::SHUTTING_DOWN: return QStringLiteral("SHUTTING_DOWN");
        case NodeState::CAPACITY_NOT_AVAILABLE: return QStringLiteral("CAPACITY_NOT_AVAILABLE");
        case NodeState::STOPPING: return QStringLiteral("STOPPING");
        case NodeState::STOPPED: return QStringLiteral("STOPPED");
        case NodeState::TERMINATED: return QStringLiteral("TERMINATED");
        case NodeState::REBOOTING: return QStringLiteral("REBOOTING");
        case NodeState::UNKNOWN: break;
    }
    return QStringLiteral("UNKNOWN");
}

// The state as a worker list shows it ("running", "shutting-down").
inline QString node_state_value(NodeState state) {
    switch (state) {
        case NodeState::PENDING: return QStringLiteral("pending");
        case NodeState::RUNNING: return QStringLiteral("running");
        case NodeState::STARTING: return QStringLiteral("starting");
        case NodeState::SHUTTING_DOWN: return QStringLiteral("shutting-down");
        case NodeState::CAPACITY_NOT_AVAILABLE: return QStringLiteral("capacity-not-available");
        case NodeState::STOPPING: return QStringLiteral("stopping");
        case NodeState::STOPPED: return QStringLiteral("stopped");
        case NodeState::TERMINATED: return QStringLiteral("terminated");
        case NodeState::REBOOTING: return QStringLiteral("rebooting");
        case NodeState::UNKNOWN: break;
    }
    return QStringLiteral("unknown");
}

// The size of a worker's machine, as its provider describes it.
struct CloudInstanceTypeDef {
    QString instance_type;
    double cpu_cores = 0, memory_gb = 0;
    int gpu_cores = 0;
    QString cloud, network;             // "local", "aws"...; the network class the provider states
    double power = 0;                   // relative compute power, for ordering
    std::optional<int> local_ssd;       // GB of local disk, when the type has one
    bool default_ = false;              // the one type a launch dialog selects first
    bool development = false;           // offered only while development instances are switched on
};

// The machine types launch dialogs offer: one table, per cloud, grouped in families.
struct CloudInstanceFamily {
    QString name;
    std::vector<CloudInstanceTypeDef> types;
    // The families of a cloud, in the table's order.
    static std::vector<CloudInstanceFamily> to_list(const QString& cloud);
};
struct CloudInstances {
    // The type of this cloud and name; none if unknown.
    static std::optional<CloudInstanceTypeDef> find(const QString& cloud, const QString& instance_type);
    // Every type of a cloud, in the table's order.
    static std::vector<CloudInstanceTypeDef> filter(const QString& cloud);
    // The types of a family a launch may offer, in the family's order; development types only when asked for.
    static std::vector<CloudInstanceTypeDef> filter(const CloudInstanceFamily& family, bool include_development_instances);
    static const std::vector<CloudInstanceTypeDef>& all();
};

// One worker process on a worker: its operating-system process id and the memory it uses, in bytes.
struct WorkerStat {
    std::optional<qint64> pid, rss;
};

// A region workers run in. Callers tell its kind with dynamic_cast against the kinds below; the kinds
// derive virtually, so one region may be of two kinds (a cluster running on local containers, say).
struct CloudRegion {
    QString name, long_name, cloud, short_name;
    bool is_local = false, is_local_container = false, is_k8s = false, is_aws = false;

    CloudRegion() = default;
    explicit CloudRegion(QString name_, QString long_name_ = {}, QString cloud_ = {})
        : name(std::move(name_)), long_name(std::move(long_name_)), cloud(std::move(cloud_)) {}
    CloudRegion(const CloudRegion&) = default;
    CloudRegion& operator=(const CloudRegion&) = default;
    virtual ~CloudRegion() = default;

    // Identifies the region across refreshes; kinds whose identity holds more than the name override it.
    virtual QString hash_key() const { return cloud + QLatin1Char(':') + name; }
    bool operator==(const CloudRegion& o) const { return hash_key() == o.hash_key(); }
    // The most specific kind's name ("LocalContainerRegion", "K8sRegion", "AWSRegion", "LocalRegion").
    QString type_name() const;
};
using CloudRegionPtr = std::shared_ptr<const CloudRegion>;
using CloudRegionList = std::vector<CloudRegionPtr>;

// The kinds; the local region's provider is in regions.h, the others answer NOT_CONFIGURED.
struct AWSRegion : virtual CloudRegion {
    explicit AWSRegion(const QString& name_ = {}, const QString& long_name_ = {})
        : CloudRegion(name_, long_name_, QStringLiteral("aws")) { is_aws = true; }
};
struct K8sRegion : virtual CloudRegion {
    explicit K8sRegion(const QString& name_ = {}, const QString& long_name_ = {})
        : CloudRegion(name_, long_name_, QStringLiteral("k8s")) { is_k8s = true; }
    // A cluster account's region: its identity is the account's (hash_key follows the token and password).
    explicit K8sRegion(K8sConfig config, const QString& name_ = {}, const QString& long_name_ = {},
                       const QString& short_name_ = {})
        : CloudRegion(name_, long_name_, QStringLiteral("k8s")), k8s_config(std::move(config)) {
        is_k8s = true;
        short_name = short_name_;
    }
    K8sConfig k8s_config;
    // The account's hash key; a region made without an account keeps `k8s:<name>`.
    QString hash_key() const override {
        return k8s_config.host_url.isEmpty() ? CloudRegion::hash_key() : k8s_config.hash_key();
    }
};
struct LocalContainerRegion : virtual CloudRegion {
    explicit LocalContainerRegion(const QString& name_ = {}, const QString& long_name_ = {})
        : CloudRegion(name_, long_name_, QStringLiteral("local_container")) { is_local_container = true; }
};
struct LocalRegion : virtual CloudRegion {
    explicit LocalRegion(const QString& name_ = {}, const QString& long_name_ = {})
        : CloudRegion(name_, long_name_, QStringLiteral("local")) { is_local = true; }
};

// The regions this build knows. Each call builds its answer afresh from the settings, except the local
// container region, kept (the same record) until reset_region_list().
class CloudRegions {
public:
    static CloudRegionPtr get_local_region();
    // None unless cloud__local_container_enabled.
    static CloudRegionPtr get_local_container_region();
    // One per stored cluster account (CoreConf::k8s_config_list), in stored order, built afresh at every call;
    // a source plugged in with set_cluster_regions_source() answers instead. A simulation's cluster regions follow.
    static CloudRegionList get_k8s_regions();
    // A static table of codes and long names; while a simulation is set, its cloud regions instead (regions.h).
    static CloudRegionList get_aws_regions();
    // kind: a region's `cloud` ("local", "local_container", "k8s", "aws") or its type_name(). None if unknown.
    static CloudRegionPtr find(const QString& kind, const QString& name);
    static CloudRegionPtr find_with_hash_key(const QString& hash_key);
    // Every region above, local first.
    static CloudRegionList get_region_list();
    static void reset_region_list();
    // Same regions (by hash key) in the same order.
    static bool are_region_lists_same(const CloudRegionList& a, const CloudRegionList& b);
    // The seam for cluster accounts: a function answering their regions (empty function: the stored accounts).
    static void set_cluster_regions_source(std::function<CloudRegionList()> source);
};

struct CloudNode {
    CloudNode() = default;
    CloudNode(const CloudNode&) = default;
    CloudNode& operator=(const CloudNode&) = default;
    virtual ~CloudNode() = default;  // kinds below are told apart with dynamic_cast

    QString name, instance_id, uuid, dns_address, version, short_desc;
    CloudRegionPtr region;
    bool ready = false, is_k8s = false;
    bool is_aws_ami = false, is_active = false, is_inactive = false, can_start = false, can_stop = false,
         can_reboot = false, can_reset = false, can_be_terminated = false;
    NodeState state = NodeState::UNKNOWN;
    // The sessions this run created on the worker and has not ended; kept across refreshes.
    QStringList worker_id_list;

    // The latest statistics the worker reported; system_stat is empty until a first read.
    std::optional<CloudInstanceTypeDef> instance_type_def;
    std::optional<QJsonObject> system_stat;
    std::optional<double> free_mem_gb, free_mem_percentage, disk_free_percentage, total_mem_gb, cpu_cores, gpu_cores;
    std::optional<qint64> free_mem_bytes, disk_total, disk_free;
    std::optional<int> free_workers, workers_count, max_workers;
    QHash<QString, WorkerStat> worker_stats;  // keyed by worker process id

    // From the cached statistics only: never asks the worker, never blocks; nothing known for a missing id.
    WorkerStat get_worker_stat(const std::optional<QString>& worker_id) const {
        if (!worker_id) return {};
        return worker_stats.value(*worker_id);
    }

    // A cluster worker's region's cached console access token, "" for other workers or when none is held.
    // Answers from the cache only: called on the GUI thread for every request to a worker's pages.
    QString get_jwt_access_token() const;

    // The state, readiness and what the life cycle offers (Resume, Stop, Reboot, Terminate), taken together from
    // `fresh`, the provider's own reading of the worker now: a provider that changes a worker's state (a start, a
    // stop, a readiness wait) changes what it offers with it, so no record offers what its last listing offered.
    void take_life_cycle(const CloudNode& fresh) {
        state = fresh.state;
        ready = fresh.ready;
        is_active = fresh.is_active;
        is_inactive = fresh.is_inactive;
        can_start = fresh.can_start;
        can_stop = fresh.can_stop;
        can_reboot = fresh.can_reboot;
        can_reset = fresh.can_reset;
        can_be_terminated = fresh.can_be_terminated;
    }

    // The record as the worker details and logs show it (no token, no address secrets).
    QJsonObject to_dict() const;

    bool same_node(const CloudNode& o) const {
        const bool same_region = (!region && !o.region) || (region && o.region && *region == *o.region);
        return same_region && instance_id == o.instance_id;
    }
};
using CloudNodePtr = std::shared_ptr<CloudNode>;

// A worker process started on this machine by the local region, for trying things out.
struct LocalTestCloudNode : CloudNode {};

class ConnConf;

// One transfer of files between this machine, workers and buckets.
struct FileTransferDef {
    // The form the file transfer runner reads (file_transfer.h): the two sides as connection kinds and
    // workers, the files, the leading part of their paths left out on the target, and the target folder.
    std::shared_ptr<ConnConf> source_conn_conf, target_conn_conf;
    CloudNodePtr source_node, target_node;
    QStringList source_path_list;
    QString source_path_to_cut, target_dir_path;
    bool skip_unmodified_files = false;

    // "This computer", "<worker name>" or "<bucket>" and the paths, as the transfer dialogs show them.
    QString source_text() const;
    QString target_text() const;
};
using FileTransferDefPtr = std::shared_ptr<FileTransferDef>;

}  // namespace vantoracore
