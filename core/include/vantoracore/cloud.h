#pragma once
// Workers ("Ruzid Ivedurs") and their regions, as records. The fleet operations come with the worker layer.
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace vantoracore {

enum class NodeState { UNKNOWN, PENDING, RUNNING, STOPPING, STOPPED, TERMINATED, REBOOTING };

// A region workers run in. Callers tell its kind with dynamic_cast against the kinds below; the kinds
// derive virtually, so one region may be of two kinds (a cluster running on local containers, say).
struct CloudRegion {
    QString name, long_name, cloud;
    bool is_local = false, is_local_container = false, is_k8s = false, is_aws = false;

    CloudRegion() = default;
    explicit CloudRegion(QString name_, QString long_name_ = {}, QString cloud_ = {})
        : name(std::move(name_)), long_name(std::move(long_name_)), cloud(std::move(cloud_)) {}
    CloudRegion(const CloudRegion&) = default;
    CloudRegion& operator=(const CloudRegion&) = default;
    virtual ~CloudRegion() = default;

    QString hash_key() const { return cloud + QLatin1Char(':') + name; }
    bool operator==(const CloudRegion& o) const { return hash_key() == o.hash_key(); }
};
using CloudRegionPtr = std::shared_ptr<const CloudRegion>;

// The kinds, as records for now; their providers come with the worker layer.
struct AWSRegion : virtual CloudRegion {
    explicit AWSRegion(const QString& name_ = {}, const QString& long_name_ = {})
        : CloudRegion(name_, long_name_, QStringLiteral("aws")) { is_aws = true; }
};
struct K8sRegion : virtual CloudRegion {
    explicit K8sRegion(const QString& name_ = {}, const QString& long_name_ = {})
        : CloudRegion(name_, long_name_, QStringLiteral("k8s")) { is_k8s = true; }
};
struct LocalContainerRegion : virtual CloudRegion {
    explicit LocalContainerRegion(const QString& name_ = {}, const QString& long_name_ = {})
        : CloudRegion(name_, long_name_, QStringLiteral("local_container")) { is_local_container = true; }
};
struct LocalRegion : virtual CloudRegion {
    explicit LocalRegion(const QString& name_ = {}, const QString& long_name_ = {})
        : CloudRegion(name_, long_name_, QStringLiteral("local")) { is_local = true; }
};

struct CloudNode {
    QString name, instance_id, uuid, version;
    CloudRegionPtr region;
    bool ready = false, is_k8s = false;
    NodeState state = NodeState::UNKNOWN;
    bool same_node(const CloudNode& o) const {
        const bool same_region = (!region && !o.region) || (region && o.region && *region == *o.region);
        return same_region && instance_id == o.instance_id;
    }
};
using CloudNodePtr = std::shared_ptr<CloudNode>;

// One upload or download request between this machine and a worker.
struct FileTransferDef {
    CloudNodePtr node;
    bool is_upload = true;
    QString local_path, remote_path;
};
using FileTransferDefPtr = std::shared_ptr<FileTransferDef>;

}  // namespace vantoracore
