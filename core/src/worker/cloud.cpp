// Worker and transfer records as the application shows them.
#include "vantoracore/cloud.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/regions.h"
#include "vantoracore/conn_conf_kinds.h"

#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>

namespace vantoracore {

namespace {

template <class T>
QJsonValue opt(const std::optional<T>& v) {
    return v ? QJsonValue(static_cast<double>(*v)) : QJsonValue();
}

QJsonValue region_dict(const CloudRegionPtr& region) {
    if (!region) return QJsonValue();
    return QJsonObject{{QStringLiteral("name"), region->name},
                       {QStringLiteral("long_name"), region->long_name},
                       {QStringLiteral("cloud"), region->cloud},
                       {QStringLiteral("hash_key"), region->hash_key()}};
}

// One side of a transfer as the dialogs name it: this machine, the worker, or the bucket.
QString side_name(const ConnConfPtr& conn_conf, const CloudNodePtr& node) {
    if (!conn_conf) return QStringLiteral("Nothing");
    switch (conn_conf->conn_type) {
        case VNTConn::LOCAL_FILE:
        case VNTConn::IN_MEMORY: return QStringLiteral("This computer");
        case VNTConn::NODE_FILE:
            if (!node) return QStringLiteral("Ruzid Ivedur");
            return node->name.isEmpty() ? node->instance_id : node->name;
        default: return conn_conf->friendly_desc();  // a bucket: "s3://<bucket>"; never credentials
    }
}

QString side_text(const ConnConfPtr& conn_conf, const CloudNodePtr& node, const QStringList& paths) {
    const QString name = side_name(conn_conf, node);
    QStringList shown;
    for (const QString& p : paths)
        if (!p.isEmpty()) shown << p;
    return shown.isEmpty() ? name : name + QStringLiteral(": ") + shown.join(QStringLiteral(", "));
}

}  // namespace

QJsonObject CloudNode::to_dict() const {
    QJsonObject d{{QStringLiteral("name"), name},
                  {QStringLiteral("instance_id"), instance_id},
                  {QStringLiteral("uuid"), uuid},
                  {QStringLiteral("dns_address"), dns_address},
                  {QStringLiteral("version"), version},
                  {QStringLiteral("short_desc"), short_desc},
                  {QStringLiteral("region"), region_dict(region)},
                  {QStringLiteral("state"), node_state_name(state)},
                  {QStringLiteral("ready"), ready},
                  {QStringLiteral("is_k8s"), is_k8s},
                  {QStringLiteral("is_aws_ami"), is_aws_ami},
                  {QStringLiteral("is_active"), is_active},
                  {QStringLiteral("is_inactive"), is_inactive},
                  {QStringLiteral("can_start"), can_start},
                  {QStringLiteral("can_stop"), can_stop},
                  {QStringLiteral("can_reboot"), can_reboot},
                  {QStringLiteral("can_reset"), can_reset},
                  {QStringLiteral("can_be_terminated"), can_be_terminated},
                  {QStringLiteral("worker_id_list"), QJsonArray::fromStringList(worker_id_list)},
                  {QStringLiteral("system_stat"), system_stat ? QJsonValue(*system_stat) : QJsonValue()},
                  {QStringLiteral("free_mem_gb"), opt(free_mem_gb)},
                  {QStringLiteral("free_mem_percentage"), opt(free_mem_percentage)},
                  {QStringLiteral("disk_free_percentage"), opt(disk_free_percentage)},
                  {QStringLiteral("total_mem_gb"), opt(total_mem_gb)},
                  {QStringLiteral("cpu_cores"), opt(cpu_cores)},
                  {QStringLiteral("gpu_cores"), opt(gpu_cores)},
                  {QStringLiteral("free_mem_bytes"), opt(free_mem_bytes)},
                  {QStringLiteral("disk_total"), opt(disk_total)},
                  {QStringLiteral("disk_free"), opt(disk_free)},
                  {QStringLiteral("free_workers"), opt(free_workers)},
                  {QStringLiteral("workers_count"), opt(workers_count)},
                  {QStringLiteral("max_workers"), opt(max_workers)}};
    if (instance_type_def) {
        const CloudInstanceTypeDef& t = *instance_type_def;
        d.insert(QStringLiteral("instance_type_def"),
                 QJsonObject{{QStringLiteral("instance_type"), t.instance_type},
                             {QStringLiteral("cloud"), t.cloud},
                             {QStringLiteral("network"), t.network},
                             {QStringLiteral("power"), t.power},
                             {QStringLiteral("cpu_cores"), t.cpu_cores},
                             {QStringLiteral("memory_gb"), t.memory_gb},
                             {QStringLiteral("gpu_cores"), t.gpu_cores},
                             {QStringLiteral("local_ssd"), opt(t.local_ssd)},
                             {QStringLiteral("default"), t.default_}});
    } else {
        d.insert(QStringLiteral("instance_type_def"), QJsonValue());
    }
    QJsonObject stats;
    for (auto it = worker_stats.cbegin(); it != worker_stats.cend(); ++it)
        stats.insert(it.key(), QJsonObject{{QStringLiteral("pid"), opt(it.value().pid)}, {QStringLiteral("rss"), opt(it.value().rss)}});
    d.insert(QStringLiteral("worker_stats"), stats);
    return d;
}

QString CloudRegion::type_name() const {
    if (dynamic_cast<const LocalContainerRegion*>(this)) return QStringLiteral("LocalContainerRegion");
    if (dynamic_cast<const K8sRegion*>(this)) return QStringLiteral("K8sRegion");
    if (dynamic_cast<const AWSRegion*>(this)) return QStringLiteral("AWSRegion");
    if (dynamic_cast<const LocalRegion*>(this)) return QStringLiteral("LocalRegion");
    return QStringLiteral("CloudRegion");
}

// ---- regions -------------------------------------------------------------------------------------------

namespace {

struct RegionState {
    QMutex mutex;
    CloudRegionPtr local_container;
    std::function<CloudRegionList()> cluster_source;
};

RegionState& region_state() {
    static RegionState s;
    return s;
}

struct AwsRegionRow {
    const char *code, *long_name, *short_name;
};

// The regions offered for cloud accounts; codes as the cloud names them.
constexpr AwsRegionRow AWS_REGIONS[] = {
    {"us-east-1", "US East (N. Virginia)", "N. Virginia"},
    {"us-east-2", "US East (Ohio)", "Ohio"},
    {"us-west-1", "US West (N. California)", "N. California"},
    {"us-west-2", "US West (Oregon)", "Oregon"},
    {"ca-central-1", "Canada (Central)", "Canada"},
    {"eu-west-1", "Europe (Ireland)", "Ireland"},
    {"eu-west-2", "Europe (London)", "London"},
    {"eu-central-1", "Europe (Frankfurt)", "Frankfurt"},
    {"eu-north-1", "Europe (Stockholm)", "Stockholm"},
    {"ap-south-1", "Asia Pacific (Mumbai)", "Mumbai"},
    {"ap-southeast-1", "Asia Pacific (Singapore)", "Singapore"},
    {"ap-southeast-2", "Asia Pacific (Sydney)", "Sydney"},
    {"ap-northeast-1", "Asia Pacific (Tokyo)", "Tokyo"},
    {"sa-east-1", "South America (Sao Paulo)", "Sao Paulo"},
};

bool local_container_enabled() {
    try {
        return core_conf_glbl().cloud__local_container_enabled();
    } catch (...) {
        return false;  // an unreadable setting offers no container region
    }
}

}  // namespace

// The stored cluster accounts' regions (k8s_config.cpp).
CloudRegionList stored_k8s_regions();

CloudRegionPtr CloudRegions::get_local_region() { return local_region(); }

CloudRegionPtr CloudRegions::get_local_container_region() {
    if (!local_container_enabled()) return nullptr;
    QMutexLocker l(&region_state().mutex);
    if (!region_state().local_container) {
        auto region = std::make_shared<LocalContainerRegion>(QStringLiteral("local_container"),
                                                             QStringLiteral("Containers on this computer"));
        region->short_name = QStringLiteral("Containers");
        region_state().local_container = region;
    }
    return region_state().local_container;
}

CloudRegionList CloudRegions::get_k8s_regions() {
    std::function<CloudRegionList()> source;
    {
        QMutexLocker l(&region_state().mutex);
        source = region_state().cluster_source;
    }
    CloudRegionList out = source ? source() : stored_k8s_regions();
    // A simulation's cluster regions follow the stored ones.
    if (SimulatedProvider::is_active())
        for (CloudRegionPtr& r : SimulatedProvider::cluster_regions()) out.push_back(std::move(r));
    return out;
}

CloudRegionList CloudRegions::get_aws_regions() {
    CloudRegionList out;
    // A simulation stands in for the cloud account: its regions replace the table. An unreadable fixture leaves
    // the table, whose regions then answer the fixture's error.
    if (SimulatedProvider::is_active()) {
        ListResult<CloudRegionPtr> simulated = SimulatedProvider::aws_regions();
        if (simulated.op_result.success) return std::move(simulated.items);
    }
    for (const AwsRegionRow& row : AWS_REGIONS) {
        auto region = std::make_shared<AWSRegion>(QString::fromLatin1(row.code), QString::fromLatin1(row.long_name));
        region->short_name = QString::fromLatin1(row.short_name);
        out.push_back(region);
    }
    return out;
}

CloudRegionList CloudRegions::get_region_list() {
    CloudRegionList out{get_local_region()};
    if (CloudRegionPtr c = get_local_container_region()) out.push_back(c);
    for (CloudRegionPtr& r : get_k8s_regions()) out.push_back(std::move(r));
    for (CloudRegionPtr& r : get_aws_regions()) out.push_back(std::move(r));
    return out;
}

CloudRegionPtr CloudRegions::find(const QString& kind, const QString& name) {
    for (const CloudRegionPtr& r : get_region_list())
        // The kind as a cloud's name in any case ("AWS" or "aws"), or as the region's type name.
        if (r && (r->cloud.compare(kind, Qt::CaseInsensitive) == 0 || r->type_name() == kind) && r->name == name) return r;
    return nullptr;
}

CloudRegionPtr CloudRegions::find_with_hash_key(const QString& hash_key) {
    for (const CloudRegionPtr& r : get_region_list())
        if (r && r->hash_key() == hash_key) return r;
    return nullptr;
}

void CloudRegions::reset_region_list() {
    QMutexLocker l(&region_state().mutex);
    region_state().local_container.reset();
}

bool CloudRegions::are_region_lists_same(const CloudRegionList& a, const CloudRegionList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i] || !b[i]) {
            if (a[i] != b[i]) return false;
            continue;
        }
        if (a[i]->hash_key() != b[i]->hash_key()) return false;
    }
    return true;
}

void CloudRegions::set_cluster_regions_source(std::function<CloudRegionList()> source) {
    QMutexLocker l(&region_state().mutex);
    region_state().cluster_source = std::move(source);
}

// ---- machine types -------------------------------------------------------------------------------------

namespace {

struct TypeRow {
    const char *family, *cloud, *instance_type, *network;
    double power, cpu_cores, memory_gb;
    int gpu_cores, local_ssd;  // local_ssd 0: none
    bool is_default;
    bool development = false;
};

// One table for every cloud; `power` orders types within a cloud.
constexpr TypeRow TYPES[] = {
    {"Local", "local", "local.process", "Loopback", 1, 0, 0, 0, 0, false},
    {"Local", "local", "local.container", "Loopback", 1, 0, 0, 0, 0, false},
    {"General purpose", "aws", "t3.medium", "~5", 1, 2, 4, 0, 0, false, true},
    {"General purpose", "aws", "t3.large", "~5", 2, 2, 8, 0, 0, false},
    {"General purpose", "aws", "t3.xlarge", "~5", 4, 4, 16, 0, 0, false},
    {"General purpose", "aws", "m5.xlarge", "~10", 4, 4, 16, 0, 0, true},
    {"General purpose", "aws", "m5.2xlarge", "~10", 8, 8, 32, 0, 0, false},
    {"General purpose", "aws", "m5d.4xlarge", "~10", 16, 16, 64, 0, 600, false},
    {"Memory optimised", "aws", "r5.xlarge", "~10", 4, 4, 32, 0, 0, false},
    {"Memory optimised", "aws", "r5.2xlarge", "~10", 8, 8, 64, 0, 0, false},
    {"Memory optimised", "aws", "r5d.4xlarge", "~10", 16, 16, 128, 0, 600, false},
    {"Compute optimised", "aws", "c5.2xlarge", "~10", 8, 8, 16, 0, 0, false},
    {"Compute optimised", "aws", "c5.4xlarge", "~10", 16, 16, 32, 0, 0, false},
    {"GPU", "aws", "g4dn.xlarge", "~25", 4, 4, 16, 1, 125, false},
    {"GPU", "aws", "g4dn.2xlarge", "~25", 8, 8, 32, 1, 225, false},
};

CloudInstanceTypeDef type_of(const TypeRow& row) {
    CloudInstanceTypeDef d;
    d.instance_type = QString::fromLatin1(row.instance_type);
    d.cloud = QString::fromLatin1(row.cloud);
    d.network = QString::fromLatin1(row.network);
    d.power = row.power;
    d.cpu_cores = row.cpu_cores;
    d.memory_gb = row.memory_gb;
    d.gpu_cores = row.gpu_cores;
    if (row.local_ssd > 0) d.local_ssd = row.local_ssd;
    d.default_ = row.is_default;
    d.development = row.development;
    return d;
}

}  // namespace

const std::vector<CloudInstanceTypeDef>& CloudInstances::all() {
    static const std::vector<CloudInstanceTypeDef> types = [] {
        std::vector<CloudInstanceTypeDef> out;
        for (const TypeRow& row : TYPES) out.push_back(type_of(row));
        return out;
    }();
    return types;
}

std::optional<CloudInstanceTypeDef> CloudInstances::find(const QString& cloud, const QString& instance_type) {
    for (const CloudInstanceTypeDef& d : all())
        if (d.cloud == cloud && d.instance_type == instance_type) return d;
    return std::nullopt;
}

std::vector<CloudInstanceTypeDef> CloudInstances::filter(const QString& cloud) {
    std::vector<CloudInstanceTypeDef> out;
    for (const CloudInstanceTypeDef& d : all())
        if (d.cloud == cloud) out.push_back(d);
    return out;
}

std::vector<CloudInstanceTypeDef> CloudInstances::filter(const CloudInstanceFamily& family, bool include_development_instances) {
    std::vector<CloudInstanceTypeDef> out;
    for (const CloudInstanceTypeDef& d : family.types)
        if (include_development_instances || !d.development) out.push_back(d);
    return out;
}

std::vector<CloudInstanceFamily> CloudInstanceFamily::to_list(const QString& cloud) {
    std::vector<CloudInstanceFamily> out;
    for (const TypeRow& row : TYPES) {
        if (QLatin1String(row.cloud) != cloud) continue;
        const QString family = QString::fromLatin1(row.family);
        if (out.empty() || out.back().name != family) out.push_back({family, {}});
        out.back().types.push_back(type_of(row));
    }
    return out;
}

QString FileTransferDef::source_text() const { return side_text(source_conn_conf, source_node, source_path_list); }

QString FileTransferDef::target_text() const { return side_text(target_conn_conf, target_node, {target_dir_path}); }

}  // namespace vantoracore
