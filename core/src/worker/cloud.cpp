// Worker and transfer records as the application shows them.
#include "vantoracore/cloud.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"

#include <QJsonArray>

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
        d.insert(QStringLiteral("instance_type_def"),
                 QJsonObject{{QStringLiteral("instance_type"), instance_type_def->instance_type},
                             {QStringLiteral("cpu_cores"), instance_type_def->cpu_cores},
                             {QStringLiteral("memory_gb"), instance_type_def->memory_gb},
                             {QStringLiteral("gpu_cores"), instance_type_def->gpu_cores}});
    } else {
        d.insert(QStringLiteral("instance_type_def"), QJsonValue());
    }
    QJsonObject stats;
    for (auto it = worker_stats.cbegin(); it != worker_stats.cend(); ++it)
        stats.insert(it.key(), QJsonObject{{QStringLiteral("pid"), opt(it.value().pid)}, {QStringLiteral("rss"), opt(it.value().rss)}});
    d.insert(QStringLiteral("worker_stats"), stats);
    return d;
}

QString FileTransferDef::source_text() const { return side_text(source_conn_conf, source_node, source_path_list); }

QString FileTransferDef::target_text() const { return side_text(target_conn_conf, target_node, {target_dir_path}); }

}  // namespace vantoracore
