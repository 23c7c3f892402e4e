// The request channel to workers: clients over the shared connection to each worker's agent, the manager's
// calls and the cached worker records.
#include "vantoracore/api_manager.h"

#include <typeinfo>

#include "vantoracore/api_def_node.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/locks.h"
#include "vantoracore/log.h"
#include "vantoracore/worksheet.h"
#include "worker/client_connection.h"
#include "worker/frame_wire.h"
#include "worker/home_copy.h"
#include "worker/session_journal.h"
#include "worker/wire.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>
#include <atomic>
#include <cmath>
#include <map>
#include <typeinfo>
#include <utility>

namespace vantoracore {

namespace {

struct ManagerSlot {
    QMutex mutex;
    std::shared_ptr<APIManager> builtin = std::make_shared<APIManager>();
    std::shared_ptr<APIManager> current = builtin;
};

ManagerSlot& manager_slot() {
    static ManagerSlot slot;
    return slot;
}

QString node_key(const CloudNode& node) {
    return (node.region ? node.region->hash_key() : QString()) + QLatin1Char('|') + node.instance_id;
}

// A caller's record gets its sessions noted from job and pool threads (a load, a closing tab's clean-up, the
// fleet): one lock keeps those writes, and the copies taken of records, from meeting. Never held while the
// cloud manager's own lock is taken.
QMutex& worker_list_mutex() {
    static QMutex mutex;
    return mutex;
}

void note_on_record(CloudNode& node, const QString& worker_id, bool running) {
    QMutexLocker l(&worker_list_mutex());
    if (running && !node.worker_id_list.contains(worker_id)) node.worker_id_list << worker_id;
    if (!running) node.worker_id_list.removeAll(worker_id);
}

// Empties the record's list; what it held.
QStringList take_worker_ids(CloudNode& node) {
    QMutexLocker l(&worker_list_mutex());
    return std::exchange(node.worker_id_list, QStringList());
}

double rounded(double v, int digits) {
    const double f = std::pow(10.0, digits);
    return std::round(v * f) / f;
}

// What the machine is, as its type states it: cores and total memory. Without a known type the worker's own
// statistics stand for them.
void fill_from_type(CloudNode& node) {
    if (!node.instance_type_def) return;
    const CloudInstanceTypeDef& t = *node.instance_type_def;
    if (t.cpu_cores > 0) node.cpu_cores = t.cpu_cores;
    node.gpu_cores = t.gpu_cores;
    if (t.memory_gb > 0) node.total_mem_gb = t.memory_gb;
}

// The figures of a NodeStatRequest answer. Gigabytes to two decimals and percentages to one: the views write
// them as they are, and a byte count divided down has sixteen digits.
void apply_stat(CloudNode& node, const QJsonObject& stat, const QJsonArray& workers) {
    node.system_stat = stat;
    const double gib = 1024.0 * 1024 * 1024;
    const double mem_total = stat.value(QStringLiteral("mem_total")).toDouble();
    const double mem_available = stat.value(QStringLiteral("mem_available")).toDouble();
    const double disk_total = stat.value(QStringLiteral("disk_total")).toDouble();
    const double disk_free = stat.value(QStringLiteral("disk_free")).toDouble();
    if (mem_total > 0) {
        node.total_mem_gb = rounded(mem_total / gib, 2);
        node.free_mem_gb = rounded(mem_available / gib, 2);
        node.free_mem_bytes = static_cast<qint64>(mem_available);
        node.free_mem_percentage = rounded(100.0 * mem_available / mem_total, 1);
    }
    if (disk_total > 0) {
        node.disk_total = static_cast<qint64>(disk_total);
        node.disk_free = static_cast<qint64>(disk_free);
        node.disk_free_percentage = rounded(100.0 * disk_free / disk_total, 1);
    }
    const double cores = stat.value(QStringLiteral("cpu_cores")).toDouble();
    if (cores > 0) node.cpu_cores = cores;
    node.worker_stats.clear();
    for (const QJsonValue& v : workers) {
        const QJsonObject w = v.toObject();
        WorkerStat ws;
        ws.pid = static_cast<qint64>(w.value(QStringLiteral("pid")).toDouble());
        ws.rss = static_cast<qint64>(w.value(QStringLiteral("rss")).toDouble());
        node.worker_stats.insert(w.value(QStringLiteral("worker_id")).toString(), ws);
    }
    node.workers_count = static_cast<int>(workers.size());
    fill_from_type(node);
}

// A listing knows the machine, not its load: a running worker keeps the figures it last reported.
void keep_stat(CloudNode& fresh, const CloudNode& old) {
    fresh.system_stat = old.system_stat;
    if (fresh.ready) {
        fresh.free_mem_gb = old.free_mem_gb;
        fresh.free_mem_bytes = old.free_mem_bytes;
        fresh.free_mem_percentage = old.free_mem_percentage;
        fresh.disk_total = old.disk_total;
        fresh.disk_free = old.disk_free;
        fresh.disk_free_percentage = old.disk_free_percentage;
        fresh.worker_stats = old.worker_stats;
        fresh.workers_count = old.workers_count;
        fresh.free_workers = old.free_workers;
        fresh.max_workers = old.max_workers;
        if (!fresh.cpu_cores) fresh.cpu_cores = old.cpu_cores;
        if (!fresh.total_mem_gb) fresh.total_mem_gb = old.total_mem_gb;
    }
    fill_from_type(fresh);
}

CloudNodePtr copy_node(const CloudNodePtr& node) {
    if (!node) return nullptr;
    QMutexLocker l(&worker_list_mutex());
    if (auto local = std::dynamic_pointer_cast<LocalTestCloudNode>(node)) return std::make_shared<LocalTestCloudNode>(*local);
    return std::make_shared<CloudNode>(*node);
}

OPResult no_provider() {
    return OPResult::fail(QStringLiteral("This build cannot reach Ruzid Ivedurs of this region"), std::nullopt,
                          OPResultErrorCode::NOT_CONFIGURED);
}

OPResult no_node() { return OPResult::fail(QStringLiteral("No Ruzid Ivedur given")); }

// The session requests; everything else is served by the agent itself.
bool is_session_request(const QString& type) {
    static const QSet<QString> types{
        QStringLiteral("LoadWSRequest"),        QStringLiteral("RunStepsRequest"),   QStringLiteral("GetWSStateRequest"),
        QStringLiteral("GetDFRequest"),         QStringLiteral("HeartBeatRequest"),  QStringLiteral("ExportDataRequest"),
        QStringLiteral("TestCodeRequest"),      QStringLiteral("CreateProfileRequest"), QStringLiteral("HoldBusyRequest"),
        QStringLiteral("ReleaseHoldRequest"),   QStringLiteral("CreateModelRequest"), QStringLiteral("XLModelRequest"),
        QStringLiteral("GenerateCodeRequest"),  QStringLiteral("RegisterModelRequest"), QStringLiteral("SearchModelsRequest"),
        QStringLiteral("GetModelMetaRequest")};
    return types.contains(type);
}

}  // namespace

// ---- records -------------------------------------------------------------------------------------------

GetWSStateResponse GetWSStateResponse::from_response(const Response& response) {
    GetWSStateResponse r;
    const QJsonObject& b = response.body;
    r.busy = b.value(QStringLiteral("busy")).toBool(false);
    r.step_dict_list = b.value(QStringLiteral("step_dict_list")).toArray();
    for (const QJsonValue& v : b.value(QStringLiteral("async_op_issues_json_list")).toArray())
        r.async_op_issues_json_list << v.toString();
    return r;
}

ObjectStorageMeta GetObjectStorageMetaResponse::meta_from_json(const QJsonObject& o) {
    ObjectStorageMeta m;
    m.name = o.value(QStringLiteral("name")).toString();
    m.key = o.value(QStringLiteral("key")).toString();
    m.prefix = o.value(QStringLiteral("prefix")).toString();
    m.size = static_cast<qint64>(o.value(QStringLiteral("size")).toDouble(0));
    m.is_folder = o.value(QStringLiteral("is_folder")).toBool(false);
    QDateTime t = QDateTime::fromString(o.value(QStringLiteral("last_modified")).toString(), Qt::ISODateWithMs);
    if (t.isValid()) m.last_modified = t.toUTC();
    if (o.value(QStringLiteral("children_loaded")).toBool(false)) {
        m.children_loaded = StorageMetaChildrenLoadStatus::LOADED;
        for (const QJsonValue& c : o.value(QStringLiteral("children")).toArray()) m.children.push_back(meta_from_json(c.toObject()));
    }
    return m;
}

std::optional<GetObjectStorageMetaResponse> GetObjectStorageMetaResponse::from_response(const Response& response) {
    GetObjectStorageMetaResponse r;
    r.op_result = response.op_result;
    if (!r.op_result.success) return r;
    const QJsonValue list = response.body.value(QStringLiteral("meta_list"));
    if (!list.isArray()) return std::nullopt;
    for (const QJsonValue& v : list.toArray()) r.meta_list.push_back(meta_from_json(v.toObject()));
    if (response.body.value(QStringLiteral("next_token")).isString())
        r.next_token = response.body.value(QStringLiteral("next_token")).toString();
    return r;
}

QJsonObject GetDFRequest::body() const {
    QJsonObject b;
    b.insert(QStringLiteral("sampling_method"), sampling_method ? QJsonValue(*sampling_method) : QJsonValue());
    b.insert(QStringLiteral("sample_size_app"),
             sample_size_app ? QJsonValue(static_cast<double>(*sample_size_app)) : QJsonValue());
    return b;
}

QJsonObject CreateProfileRequest::body() const {
    return QJsonObject{{QStringLiteral("profile_uuid"), profile_uuid},
                       {QStringLiteral("profile_title"), profile_title},
                       {QStringLiteral("compare_to_original"), compare_to_original}};
}

QJsonObject RegisterModelRequest::body() const {
    // The tracking address may hold a password: the body (which tests and logs may read) keeps its scheme only.
    QJsonObject b{{QStringLiteral("model_dir"), model_dir}};
    if (mlflow_tracking_uri && !mlflow_tracking_uri->isEmpty())
        b.insert(QStringLiteral("mlflow_tracking_uri"), mlflow_tracking_uri->section(u':', 0, 0) + u':');
    return b;
}

QJsonObject RegisterModelRequest::wire_body() const {
    QJsonObject b = body();
    if (mlflow_tracking_uri) b.insert(QStringLiteral("mlflow_tracking_uri"), *mlflow_tracking_uri);
    return b;
}

// ---- WebsClient ----------------------------------------------------------------------------------------

WebsClient::WebsClient(CloudNodePtr node, std::optional<QString> worker_id)
    : m_node(std::move(node)), m_worker_id(std::move(worker_id)) {}
WebsClient::~WebsClient() = default;
CloudNodePtr WebsClient::node() const { return m_node; }
std::optional<QString> WebsClient::worker_id() const { return m_worker_id; }
bool WebsClient::is_connected() const { return false; }

Response WebsClient::send(const Request& request, std::chrono::milliseconds) {
    Response r;
    r.type = request.type();
    r.op_result = OPResult::fail(QStringLiteral("This worksheet is not connected to a Ruzid Ivedur"), std::nullopt,
                                 OPResultErrorCode::WEBS_ERROR);
    return r;
}

namespace {

class ReadyResponse : public WebsClient::Pending {
public:
    explicit ReadyResponse(Response r) : m_response(std::move(r)) {}
    Response wait() override { return std::move(m_response); }

private:
    Response m_response;
};

}  // namespace

std::unique_ptr<WebsClient::Pending> WebsClient::start(const Request& request, std::chrono::milliseconds timeout) {
    return std::make_unique<ReadyResponse>(send(request, timeout));
}

// A client over the shared connection to the worker's agent: node requests without a worker id, session
// requests with it.
class NodeWebsClient : public WebsClient {
public:
    NodeWebsClient(CloudNodePtr node, std::optional<QString> worker_id, std::shared_ptr<worker::NodeConnection> connection)
        : WebsClient(std::move(node), std::move(worker_id)), m_connection(std::move(connection)) {}

    bool is_connected() const override { return m_connection->is_connected(); }

    Response send(const Request& request, std::chrono::milliseconds timeout) override {
        OnTheWire pending;
        pending.connection = m_connection;
        pending.ticket = m_connection->start(message_for(request, pending.response), timeout);
        return pending.take(false);
    }

    std::unique_ptr<Pending> start(const Request& request, std::chrono::milliseconds timeout) override {
        auto pending = std::make_unique<OnTheWire>();
        pending->connection = m_connection;
        pending->ticket = m_connection->start(message_for(request, pending->response), timeout);
        return pending;
    }

private:
    // The request as it goes on the wire; `r` gets its id and type.
    worker::WireMessage message_for(const Request& request, Response& r) const {
        static std::atomic<quint64> counter{0};
        r.id = QStringLiteral("r%1").arg(++counter);
        r.type = request.type();
        worker::WireMessage message;
        message.envelope.insert(QStringLiteral("id"), r.id);
        const std::optional<QString> wid = worker_id();
        message.envelope.insert(QStringLiteral("worker_id"),
                                wid && is_session_request(request.type()) ? QJsonValue(*wid) : QJsonValue());
        message.envelope.insert(QStringLiteral("type"), request.type());
        // Connections are loopback or TLS only (NodeConnection refuses anything else), so secrets may travel.
        message.envelope.insert(QStringLiteral("body"), request.wire_body());
        message.blobs = request.blobs();
        return message;
    }

    struct OnTheWire : Pending {
        Response response;  // id and type until the answer
        std::shared_ptr<worker::NodeConnection> connection;
        std::shared_ptr<worker::NodeConnection::Ticket> ticket;

        // A request started to be one of several in flight gets its time-out from when it is waited for.
        Response wait() override { return take(true); }
        Response wait_from_start() override { return take(false); }

        Response take(bool from_now) {
            Response r = std::move(response);
            worker::NodeConnection::Reply reply = connection->finish(ticket, from_now);
            if (!reply.message) {
                r.op_result = reply.error;
                return r;
            }
            const QJsonObject& env = reply.message->envelope;
            if (env.value(QStringLiteral("type")).toString() != r.type) {
                r.op_result = wire::protocol_error(QStringLiteral("The Ruzid Ivedur answered %1 to %2")
                                                       .arg(env.value(QStringLiteral("type")).toString(), r.type));
                return r;
            }
            r.op_result = wire::answer_result(env);
            r.body = env.value(QStringLiteral("body")).toObject();
            r.blobs = std::move(reply.message->blobs);
            return r;
        }
    };

    std::shared_ptr<worker::NodeConnection> m_connection;
};

// ---- CloudManager --------------------------------------------------------------------------------------

struct CloudManager::Cache {
    QMutex mutex;
    // region hash key -> instance id -> record
    std::map<QString, std::map<QString, CloudNodePtr>> regions;
    // region hash key -> instance id -> how often the record was marked not ready. An agent's answer asked for
    // before the latest mark (a Reboot, a lost agent) says nothing of the worker now, so it leaves readiness alone.
    std::map<QString, std::map<QString, quint64>> marks;
    // region hash key -> instance id -> until when (ms since the epoch) a Reboot holds the record not ready.
    std::map<QString, std::map<QString, qint64>> reboot_holds;
    bool held(const QString& region_key, const QString& instance_id) {
        const auto r = reboot_holds.find(region_key);
        if (r == reboot_holds.end()) return false;
        const auto it = r->second.find(instance_id);
        if (it == r->second.end()) return false;
        if (it->second > QDateTime::currentMSecsSinceEpoch()) return true;
        r->second.erase(it);
        return false;
    }
};

CloudManager::CloudManager() : m_cache(std::make_unique<Cache>()) {}
CloudManager::~CloudManager() = default;

void CloudManager::remember_node(const CloudNodePtr& node) {
    if (!node || !node->region) return;
    TimedLocker l(m_cache->mutex);
    auto& nodes = m_cache->regions[node->region->hash_key()];
    const auto it = nodes.find(node->instance_id);
    CloudNodePtr fresh = copy_node(node);
    if (it != nodes.end()) {
        // The sessions this run created stay with the record across refreshes.
        for (const QString& id : it->second->worker_id_list)
            if (!fresh->worker_id_list.contains(id)) fresh->worker_id_list << id;
    }
    nodes[node->instance_id] = fresh;
}

void CloudManager::note_worker(const CloudNode& node, const QString& worker_id, bool running) {
    if (!node.region) return;
    TimedLocker l(m_cache->mutex);
    auto& nodes = m_cache->regions[node.region->hash_key()];
    auto it = nodes.find(node.instance_id);
    if (it == nodes.end()) {
        QMutexLocker copying(&worker_list_mutex());
        CloudNodePtr copy = dynamic_cast<const LocalTestCloudNode*>(&node)
                                ? CloudNodePtr(std::make_shared<LocalTestCloudNode>(static_cast<const LocalTestCloudNode&>(node)))
                                : std::make_shared<CloudNode>(node);
        copy->worker_id_list.clear();
        it = nodes.emplace(node.instance_id, copy).first;
    }
    QStringList& list = it->second->worker_id_list;
    if (running && !list.contains(worker_id)) list << worker_id;
    if (!running) list.removeAll(worker_id);
}

void CloudManager::mark_not_ready(const CloudNode& node, bool clear_workers) {
    if (!node.region) return;
    TimedLocker l(m_cache->mutex);
    auto& nodes = m_cache->regions[node.region->hash_key()];
    const auto it = nodes.find(node.instance_id);
    if (it == nodes.end()) return;
    it->second->ready = false;
    ++m_cache->marks[node.region->hash_key()][node.instance_id];
    if (clear_workers) it->second->worker_id_list.clear();
}

void CloudManager::hold_for_reboot(const CloudNode& node) {
    if (!node.region) return;
    TimedLocker l(m_cache->mutex);
    m_cache->reboot_holds[node.region->hash_key()][node.instance_id] = QDateTime::currentMSecsSinceEpoch() + 600'000;
}

void CloudManager::release_reboot_hold(const CloudNode& node) {
    if (!node.region) return;
    TimedLocker l(m_cache->mutex);
    const auto r = m_cache->reboot_holds.find(node.region->hash_key());
    if (r != m_cache->reboot_holds.end()) r->second.erase(node.instance_id);
}

std::vector<CloudNodePtr> CloudManager::get_node_list(const CloudRegionPtr& region) {
    std::vector<CloudNodePtr> out;
    if (!region) return out;
    TimedLocker l(m_cache->mutex);
    for (const auto& [id, node] : m_cache->regions[region->hash_key()]) out.push_back(copy_node(node));
    return out;
}

ListResult<CloudNodePtr> CloudManager::refresh_node_list(const CloudRegionPtr& region) {
    NodeProvider* provider = provider_for(region);
    if (!provider) return {{}, no_provider()};
    ListResult<CloudNodePtr> listed = provider->list_nodes(region);
    if (!listed.op_result.success) return listed;
    TimedLocker l(m_cache->mutex);
    auto& nodes = m_cache->regions[region->hash_key()];
    std::map<QString, CloudNodePtr> fresh;
    for (CloudNodePtr& node : listed.items) {
        const auto old = nodes.find(node->instance_id);
        if (old != nodes.end()) {
            node->worker_id_list = old->second->worker_id_list;
            // A listing that sees the machine run cannot tell whether its agent answers: a worker that was
            // ready stays so until check_agents finds its agent silent.
            if (node->state == NodeState::RUNNING && !node->ready && old->second->ready) node->ready = true;
            keep_stat(*node, *old->second);
        } else {
            fill_from_type(*node);
        }
        if (m_cache->held(region->hash_key(), node->instance_id)) node->ready = false;
        fresh[node->instance_id] = copy_node(node);
    }
    nodes = std::move(fresh);
    return listed;
}

CloudNodePtr CloudManager::find_node_by_instance_id(const QString& instance_id, const CloudRegionPtr& region) {
    if (!region || instance_id.isEmpty()) return nullptr;
    {
        TimedLocker l(m_cache->mutex);
        const auto& nodes = m_cache->regions[region->hash_key()];
        const auto it = nodes.find(instance_id);
        if (it != nodes.end()) return copy_node(it->second);
    }
    if (!provider_for(region)) return nullptr;
    refresh_node_list(region);
    TimedLocker l(m_cache->mutex);
    const auto& nodes = m_cache->regions[region->hash_key()];
    const auto it = nodes.find(instance_id);
    return it == nodes.end() ? nullptr : copy_node(it->second);
}

void CloudManager::check_agents(const CloudRegionPtr& region, const std::function<bool()>& interrupted) {
    for (const CloudNodePtr& node : get_node_list(region)) {
        if (interrupted && interrupted()) return;
        if (!node || node->state != NodeState::RUNNING) continue;
        const NodeResult r = refresh_node(node);
        // A busy agent that is slow to answer keeps its readiness; one that cannot be reached loses it.
        if (!r.op_result.success && r.op_result.error_code != OPResultErrorCode::TIMEOUT) mark_not_ready(*node, false);
    }
}

NodeResult CloudManager::refresh_node(CloudNodePtr node) {
    if (!node) return {nullptr, no_node()};
    const QString region_key = node->region ? node->region->hash_key() : QString();
    quint64 marks_before = 0;
    {
        TimedLocker l(m_cache->mutex);
        marks_before = m_cache->marks[region_key][node->instance_id];
    }
    NodeStatRequest request;
    APIManager& api = api_manager_glbl();
    const ClientResult client = api.get_node_client(node);
    if (!client.webs_client) return {nullptr, client.op_result};
    const ResponsePtr response = api.get_response(request, client.webs_client);
    if (!response->op_result.success) return {nullptr, response->op_result};
    CloudNodePtr fresh = copy_node(node);
    {
        TimedLocker l(m_cache->mutex);
        const auto& nodes = m_cache->regions[region_key];
        const auto it = nodes.find(node->instance_id);
        if (it != nodes.end())
            for (const QString& id : it->second->worker_id_list)
                if (!fresh->worker_id_list.contains(id)) fresh->worker_id_list << id;
    }
    apply_stat(*fresh, response->body.value(QStringLiteral("system_stat")).toObject(),
               response->body.value(QStringLiteral("workers")).toArray());
    fresh->state = NodeState::RUNNING;
    {
        TimedLocker l(m_cache->mutex);
        if (m_cache->marks[region_key][node->instance_id] != marks_before || m_cache->held(region_key, node->instance_id)) {
            // Marked not ready while this answer travelled (the mark is newer), or a Reboot not yet past its
            // stop: the readiness wait that follows it (or the next check) decides.
            const auto& nodes = m_cache->regions[region_key];
            const auto it = nodes.find(node->instance_id);
            return {it == nodes.end() ? nullptr : copy_node(it->second),
                    OPResult::fail(QStringLiteral("The Ruzid Ivedur %1 was marked not ready while it answered").arg(node->name),
                                   std::nullopt, OPResultErrorCode::TIMEOUT)};
        }
    }
    fresh->ready = true;
    remember_node(fresh);
    return {fresh, OPResult::ok()};
}

// ---- APIManager ----------------------------------------------------------------------------------------

struct APIManager::Connections {
    QMutex mutex;
    std::map<QString, std::shared_ptr<worker::NodeConnection>> by_node;
};

APIManager::APIManager()
    : m_cloud_manager(std::make_unique<CloudManager>()), m_connections(std::make_unique<Connections>()) {}
APIManager::~APIManager() = default;

std::chrono::milliseconds APIManager::timeout_for(const Request& request) {
    using namespace std::chrono;
    const QString t = request.type();
    static const QSet<QString> quick{QStringLiteral("NodeStatRequest"), QStringLiteral("KillWorkerRequest"),
                                     QStringLiteral("KillWorkersRequest"), QStringLiteral("RestartSvcRequest"),
                                     QStringLiteral("HeartBeatRequest"), QStringLiteral("HoldBusyRequest"),
                                     QStringLiteral("ReleaseHoldRequest")};
    static const QSet<QString> sources{QStringLiteral("GetObjectStorageMetaRequest"), QStringLiteral("CreateFolderRequest"),
                                       QStringLiteral("DeleteKeysRequest"), QStringLiteral("PreviewRequest")};
    static const QSet<QString> files{QStringLiteral("PutFileChunkRequest"), QStringLiteral("GetFileChunkRequest"),
                                     QStringLiteral("GetFileStatusRequest"), QStringLiteral("CreateWorkerRequest"),
                                     QStringLiteral("ViewLogsRequest"), QStringLiteral("StartServiceRequest")};
    static const QSet<QString> long_runs{QStringLiteral("ExportDataRequest"), QStringLiteral("TestCodeRequest"),
                                         QStringLiteral("CreateProfileRequest"), QStringLiteral("CreateModelRequest"),
                                         QStringLiteral("XLModelRequest"), QStringLiteral("GenerateCodeRequest"),
                                         QStringLiteral("RegisterModelRequest")};
    if (quick.contains(t)) return seconds(10);
    if (sources.contains(t)) return seconds(120);
    if (files.contains(t)) return seconds(60);
    // A script is killed after 30 minutes on the worker; its answer comes just after.
    if (t == QLatin1String("RunScriptRequest")) return minutes(31);
    if (long_runs.contains(t)) return minutes(30);
    return seconds(std::max(10, core_conf_glbl().worker__request_timeout_sec()));
}

ResponsePtr APIManager::get_response(const Request& request, WebsClientPtr webs_client) {
    auto r = std::make_shared<Response>();
    r->type = request.type();
    if (!webs_client) {
        r->op_result = OPResult::fail(QStringLiteral("This worksheet is not connected to a Ruzid Ivedur"), std::nullopt,
                                      OPResultErrorCode::WEBS_ERROR);
        return r;
    }
    *r = webs_client->send(request, timeout_for(request));
    return r;
}

std::unique_ptr<WebsClient::Pending> APIManager::start_response(const Request& request, WebsClientPtr webs_client) {
    if (typeid(*this) != typeid(APIManager) || !webs_client)
        return std::make_unique<ReadyResponse>(std::move(*get_response(request, std::move(webs_client))));
    return webs_client->start(request, timeout_for(request));
}

OPResult APIManager::get_op_result(const Request& request, WebsClientPtr webs_client) {
    return get_response(request, std::move(webs_client))->op_result;
}

DfResult APIManager::get_df(const GetDFRequest& request, WebsClientPtr webs_client) {
    const ResponsePtr response = get_response(request, std::move(webs_client));
    if (!response->op_result.success || response->blobs.empty()) return {std::nullopt, response->op_result};
    try {
        // The answer's body is the frame's meta (frame_wire.h), with the session's total_rows beside it.
        return {worker::frame_from_blob(response->blobs.front(), response->body),
                response->op_result};
    } catch (...) {
        OPResult r = wire::result_of_exception(request.type());
        if (r.error_code != OPResultErrorCode::NOT_CONFIGURED) r.error_code = OPResultErrorCode::PROTOCOL;
        return {std::nullopt, r};
    }
}

namespace {

std::shared_ptr<worker::NodeConnection> connection_for(std::map<QString, std::shared_ptr<worker::NodeConnection>>& map,
                                                       QMutex& mutex, const CloudNode& node, OPResult* why) {
    const QString key = node_key(node);
    {
        TimedLocker l(mutex);
        const auto it = map.find(key);
        if (it != map.end() && !it->second->is_closed()) return it->second;
    }
    NodeProvider* provider = provider_for(node.region);
    if (!provider) {
        *why = no_provider();
        return nullptr;
    }
    const std::optional<NodeConnectionDetails> details = provider->connection_details(node, why);
    if (!details) return nullptr;
    const QString refused = worker::NodeConnection::refusal(details->url);
    if (!refused.isEmpty()) {
        *why = OPResult::fail(refused, std::nullopt, OPResultErrorCode::ACCESS_DENIED);
        return nullptr;
    }
    auto connection = std::make_shared<worker::NodeConnection>(*details);
    TimedLocker l(mutex);
    auto& slot = map[key];
    if (slot && !slot->is_closed()) return slot;
    slot = connection;
    return connection;
}

}  // namespace

namespace {

// A node request over the agent's connection. With a budget, connecting and the answer share it (the calls the
// GUI thread may make: exit must never hang on an unreachable worker); else the request's own time-out.
Response send_to_node(APIManager& api, const CloudNodePtr& node, const Request& request,
                      std::optional<qint64> budget_ms = std::nullopt) {
    QElapsedTimer clock;
    clock.start();
    const ClientResult client = api.get_node_client(node);
    if (!client.webs_client) {
        Response r;
        r.type = request.type();
        r.op_result = client.op_result;
        return r;
    }
    const auto timeout = budget_ms ? std::chrono::milliseconds(std::max<qint64>(1, *budget_ms - clock.elapsed()))
                                   : APIManager::timeout_for(request);
    return client.webs_client->send(request, timeout);
}

}  // namespace

ClientResult APIManager::get_node_client(CloudNodePtr node) {
    if (!node) return {nullptr, no_node()};
    OPResult why;
    auto connection = connection_for(m_connections->by_node, m_connections->mutex, *node, &why);
    if (!connection) return {nullptr, why};
    return {std::make_shared<NodeWebsClient>(node, std::nullopt, connection), OPResult::ok()};
}

WorkerResult APIManager::create_worker(CloudNodePtr node) {
    WorkerResult result;
    result.worker_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!node) {
        result.op_result = no_node();
        return result;
    }
    OPResult why;
    auto connection = connection_for(m_connections->by_node, m_connections->mutex, *node, &why);
    if (!connection) {
        result.op_result = why;
        return result;
    }
    CreateWorkerRequest request;
    request.worker_uuid = result.worker_uuid;
    const Response response =
        NodeWebsClient(node, std::nullopt, connection).send(request, timeout_for(request));
    result.op_result = response.op_result;
    if (!response.op_result.success) return result;
    const QJsonValue id = response.body.value(QStringLiteral("worker_id"));
    if (!id.isString() || id.toString().isEmpty()) {
        result.op_result = wire::protocol_error(QStringLiteral("The Ruzid Ivedur did not name its new session"));
        return result;
    }
    result.worker_id = id.toString();
    result.webs_client = std::make_shared<NodeWebsClient>(node, result.worker_id, connection);
    worker::SessionJournal::opened(*node, *result.worker_id, result.worker_uuid);
    note_on_record(*node, *result.worker_id, true);
    cloud_manager().note_worker(*node, *result.worker_id, true);
    return result;
}

OPResult APIManager::kill_worker(CloudNodePtr node, std::optional<QString> worker_id, QString worker_uuid) {
    if (worker_id && worker_id->isEmpty()) worker_id.reset();
    if (!worker_id && worker_uuid.isEmpty()) return OPResult::ok(QStringLiteral("Nothing to stop"));
    if (!node) return no_node();
    KillWorkerRequest request;
    request.worker_id = worker_id;
    request.worker_uuid = worker_uuid;
    const Response response = send_to_node(*this, node, request);
    if (!response.op_result.success) return response.op_result;
    QStringList ended;
    for (const QJsonValue& v : response.body.value(QStringLiteral("ended")).toArray()) ended << v.toString();
    if (worker_id && !ended.contains(*worker_id)) ended << *worker_id;
    worker::SessionJournal::ended(*node, worker_id, worker_uuid);
    for (const QString& id : ended) {
        note_on_record(*node, id, false);
        cloud_manager().note_worker(*node, id, false);
    }
    return response.op_result;
}

OPResult APIManager::kill_workers(CloudNodePtr node, QStringList worker_id_list) {
    if (worker_id_list.isEmpty()) return OPResult::ok(QStringLiteral("Nothing to stop"));
    if (!node) return no_node();
    KillWorkersRequest request;
    request.worker_id_list = worker_id_list;
    const Response response = send_to_node(*this, node, request, 3000);
    if (!response.op_result.success) return response.op_result;
    worker::SessionJournal::ended_all(*node, worker_id_list);
    for (const QString& id : worker_id_list) {
        note_on_record(*node, id, false);
        cloud_manager().note_worker(*node, id, false);
    }
    return response.op_result;
}

LogsResult APIManager::view_logs(CloudNodePtr node, int worker_id) {
    LogsResult result;
    ViewLogsRequest request;
    request.worker_id = worker_id;
    const Response response = send_to_node(*this, node, request);
    result.op_result = response.op_result;
    result.core_log = response.body.value(QStringLiteral("core_log")).toString();
    result.audit_log = response.body.value(QStringLiteral("audit_log")).toString();
    return result;
}

OPResult APIManager::restart_node_svc(CloudNodePtr node, QString reason_text) {
    RestartSvcRequest request;
    request.reason = reason_text;
    const Response response = send_to_node(*this, node, request, 10000);
    if (response.op_result.success) {
        if (node) worker::SessionJournal::ended_node(*node);
        for (const QString& id : take_worker_ids(*node)) cloud_manager().note_worker(*node, id, false);
    }
    return response.op_result;
}

NodeResult APIManager::launch_node(const LaunchArgs& args) {
    NodeProvider* provider = provider_for(args.region);
    if (!provider) return {nullptr, no_provider()};
    if (args.interrupted && args.interrupted())
        return {nullptr, OPResult::fail(QStringLiteral("The launch was cancelled"))};
    const ProviderNodeResult launched = provider->launch(args);
    if (launched.node) cloud_manager().remember_node(launched.node);
    return {launched.node, launched.op_result};
}

namespace {
NodeProvider* provider_of(const NodeOpArgs& args, OPResult* why) {
    if (!args.node) {
        *why = no_node();
        return nullptr;
    }
    NodeProvider* provider = provider_for(args.node->region);
    if (!provider) *why = no_provider();
    return provider;
}
}  // namespace

OPResult APIManager::start_node(const NodeOpArgs& args) {
    // Past the reboot's stop (or its failure) listings read the worker as it is again.
    const auto release = qScopeGuard([&] {
        if (args.reboot && args.node) cloud_manager().release_reboot_hold(*args.node);
    });
    OPResult why;
    NodeProvider* provider = provider_of(args, &why);
    if (!provider) return why;
    if (args.reboot) {
        const OPResult stopped = stop_node({args.node});
        if (!stopped.success) return stopped;
    }
    const OPResult started = provider->start(args.node);
    if (started.success && started.warning) {
        // Started somewhere else than before (a container moved to free ports): a connection kept from before
        // would go to the old address, which another program holds now.
        TimedLocker l(m_connections->mutex);
        const auto it = m_connections->by_node.find(node_key(*args.node));
        if (it != m_connections->by_node.end()) {
            it->second->close();
            m_connections->by_node.erase(it);
        }
    }
    return started;
}

OPResult APIManager::stop_node(const NodeOpArgs& args) {
    OPResult why;
    NodeProvider* provider = provider_of(args, &why);
    if (!provider) return why;
    {
        TimedLocker l(m_connections->mutex);
        const auto it = m_connections->by_node.find(node_key(*args.node));
        if (it != m_connections->by_node.end()) {
            it->second->close();
            m_connections->by_node.erase(it);
        }
    }
    const OPResult r = provider->stop(args.node);
    if (r.success) {
        take_worker_ids(*args.node);
        cloud_manager().remember_node(args.node);
        for (const CloudNodePtr& n : cloud_manager().get_node_list(args.node->region))
            if (n->instance_id == args.node->instance_id)
                for (const QString& id : n->worker_id_list) cloud_manager().note_worker(*args.node, id, false);
    }
    return r;
}

OPResult APIManager::terminate_node(const NodeOpArgs& args) {
    OPResult why;
    NodeProvider* provider = provider_of(args, &why);
    if (!provider) return why;
    const OPResult stopped = stop_node(args);
    if (!stopped.success) return stopped;
    const OPResult terminated = provider->terminate(args.node);
    // Its sessions went with it.
    if (terminated.success && args.node) worker::SessionJournal::ended_node(*args.node);
    return terminated;
}

bool APIManager::wait_until_node_to_be_ready(const WaitArgs& args) {
    if (!args.node) return false;
    NodeProvider* provider = provider_for(args.node->region);
    if (!provider) return false;
    // Waited in slices so an interrupted caller stops within a second; a slice that gives up early is final.
    constexpr std::chrono::milliseconds slice{1000};
    QElapsedTimer elapsed;
    elapsed.start();
    while (true) {
        if (args.interrupted && args.interrupted()) return false;
        const std::chrono::milliseconds left{args.timeout.count() - elapsed.elapsed()};
        if (left.count() <= 0) return false;
        const std::chrono::milliseconds step = args.interrupted ? std::min(slice, left) : left;
        QElapsedTimer one;
        one.start();
        if (provider->wait_until_ready(args.node, step)) break;
        if (one.elapsed() < step.count()) return false;
    }
    cloud_manager().remember_node(args.node);
    return true;
}

OPResult APIManager::replicate_node(CloudNodePtr source, CloudNodePtr target) {
    if (!source || !target) return no_node();
    NodeProvider* from = provider_for(source->region);
    NodeProvider* to = provider_for(target->region);
    const QString from_home = from ? from->local_home(*source) : QString();
    const QString to_home = to ? to->local_home(*target) : QString();
    if (from_home.isEmpty() || to_home.isEmpty())
        return OPResult::fail(QStringLiteral("This build copies Ruzid Ivedurs on this computer only"), std::nullopt,
                              OPResultErrorCode::NOT_CONFIGURED);
    try {
        copy_worker_home(from_home, to_home);
    } catch (...) {
        return OPResult::from_exception(QStringLiteral("Could not copy the Ruzid Ivedur's files"));
    }
    return OPResult::ok();
}

bool APIManager::is_webs_error(const OPResult& op_result) const {
    return op_result.error && op_result.error_code == OPResultErrorCode::WEBS_ERROR;
}

CloudManager& APIManager::cloud_manager() { return *m_cloud_manager; }

APIManager& api_manager_glbl() {
    ManagerSlot& slot = manager_slot();
    QMutexLocker l(&slot.mutex);
    return *slot.current;
}

CloudManager& cloud_manager_glbl() { return api_manager_glbl().cloud_manager(); }

// ---- the worksheet manager's worker session ------------------------------------------------------------

struct WorkerBinding {
    static void bind(WorksheetManager& wsm, WebsClientPtr client, QString worker_uuid) {
        QMutexLocker l(&wsm.m_worker_mutex);
        wsm.m_webs_client = std::move(client);
        wsm.m_worker_uuid = wsm.m_webs_client ? std::move(worker_uuid) : QString();
    }
};

std::shared_ptr<WebsClient> WorksheetManager::webs_client() const {
    QMutexLocker l(&m_worker_mutex);
    return m_webs_client;
}

QString WorksheetManager::worker_uuid() const {
    QMutexLocker l(&m_worker_mutex);
    return m_worker_uuid;
}

APIManager& WorksheetManager::api_manager() const { return api_manager_glbl(); }

OPResult WorksheetManager::create_profile(const ProfileArgs& args) {
    if (!args.webs_client)
        return OPResult::user_fail(QStringLiteral("A profile needs the worksheet on a Ruzid Ivedur"));
    CreateProfileRequest request;
    request.profile_uuid = args.profile_uuid;
    request.profile_title = args.profile_title;
    request.compare_to_original = args.compare_to_original;
    return api_manager().get_op_result(request, args.webs_client);
}

// ---- WebsClientManager ---------------------------------------------------------------------------------

struct WebsClientManager::State {
    QMutex mutex;
    CloudNodePtr node;
    WebsClientPtr client;
    QString worker_uuid;
    std::optional<QString> worker_id;
    bool deleted = false;
};

WebsClientManager::WebsClientManager(CloudNodePtr node) : d(std::make_shared<State>()) { d->node = std::move(node); }
WebsClientManager::~WebsClientManager() = default;

CloudNodePtr WebsClientManager::node() const { return d->node; }

ClientResult WebsClientManager::get_webs_client() {
    QMutexLocker l(&d->mutex);
    if (d->client) return {d->client, OPResult::ok()};
    // Ended for good: a job that asks after the end must not open a session that nobody would end.
    if (d->deleted) return {nullptr, OPResult::fail(QStringLiteral("The Ruzid Ivedur session has ended"))};
    // Sessions a crashed run left on this worker end before a new one takes its share of the memory.
    try {
        worker::SessionJournal::end_left_over(d->node, [](const CloudNodePtr& node, const QString& uuid) {
            return api_manager_glbl().kill_worker(node, std::nullopt, uuid);
        });
    } catch (...) {
        log_manager_glbl().get_logger().warning(QStringLiteral("Could not end the sessions a previous run left"), true);
    }
    const WorkerResult created = api_manager_glbl().create_worker(d->node);
    // Kept even on failure: a lost answer may still have made the session, which delete_ ends by uuid.
    d->worker_uuid = created.worker_uuid;
    if (!created.webs_client) return {nullptr, created.op_result};
    d->client = created.webs_client;
    d->worker_id = created.worker_id;
    return {d->client, created.op_result};
}

ClientResult WebsClientManager::get_live_webs_client() {
    {
        QMutexLocker l(&d->mutex);
        if (d->client && !d->client->is_connected()) {
            const CloudNodePtr node = d->node;
            const std::optional<QString> worker_id = d->worker_id;
            const QString uuid = d->worker_uuid;
            d->client.reset();
            d->worker_id.reset();
            d->worker_uuid.clear();
            log_manager_glbl().get_logger().info(QStringLiteral("The connection to %1 was lost: opening a new session")
                                                     .arg(node ? node->name : QString()));
            // A worker that restarted holds no session any more; one that only lost the line still may: it is
            // ended on the side, best effort.
            if (node && (worker_id || !uuid.isEmpty()))
                QThreadPool::globalInstance()->start([node, worker_id, uuid] {
                    try {
                        api_manager_glbl().kill_worker(node, worker_id, uuid);
                    } catch (...) {
                    }
                });
        }
    }
    return get_webs_client();
}

QString WebsClientManager::worker_uuid() const {
    QMutexLocker l(&d->mutex);
    return d->worker_uuid;
}

void WebsClientManager::delete_() {
    QMutexLocker l(&d->mutex);
    if (d->deleted) return;
    d->deleted = true;
    if (d->node && (d->worker_id || !d->worker_uuid.isEmpty())) {
        const OPResult r = api_manager_glbl().kill_worker(d->node, d->worker_id, d->worker_uuid);
        if (!r.success)
            log_manager_glbl().get_logger().warning(
                QStringLiteral("Could not end a Ruzid Ivedur session: %1").arg(r.msg.value_or(QString())));
    }
    d->client.reset();
    d->worker_id.reset();
    d->worker_uuid.clear();
}

void WebsClientManager::delete_async() {
    std::shared_ptr<State> state = d;
    QThreadPool::globalInstance()->start([state] {
        try {
            WebsClientManager m(nullptr);
            m.d = state;
            m.delete_();
        } catch (...) {
            log_manager_glbl().get_logger().warning(QStringLiteral("Could not end a Ruzid Ivedur session"));
        }
    });
}

namespace testing {

void set_api_manager(std::shared_ptr<APIManager> manager) {
    ManagerSlot& slot = manager_slot();
    QMutexLocker l(&slot.mutex);
    slot.current = manager ? std::move(manager) : slot.builtin;
}

void bind_worker(WorksheetManager& wsm, WebsClientPtr webs_client, QString worker_uuid) {
    WorkerBinding::bind(wsm, std::move(webs_client), std::move(worker_uuid));
}

}  // namespace testing

}  // namespace vantoracore
