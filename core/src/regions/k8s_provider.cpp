// Cluster workers through the cluster console's `/api/v1/workers…` calls. Each operation makes its own console
// client on the calling thread (clients are one-thread objects); they share the account's access token through
// the token cache. The address and token of each running worker come from its console record and are kept
// here by instance id, so connecting to a worker just listed asks the console nothing more.
#include "vantoracore/k8s.h"
#include "vantoracore/regions.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QMutex>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <map>

namespace vantoracore {

namespace {

const QString kWorkers = QStringLiteral("/api/v1/workers");

struct WorkerAddress {
    QString address;
    int port = 0;
    QByteArray token;
};

OPResult unreadable(const QString& request) {
    return OPResult::fail(QStringLiteral("The cluster service gave an unreadable answer to %1").arg(request), std::nullopt,
                          OPResultErrorCode::PROTOCOL);
}

QString worker_path(const QString& uuid, const QString& action = {}) {
    QString p = kWorkers + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(uuid));
    if (!action.isEmpty()) p += QLatin1Char('/') + action;
    return p;
}

NodeState state_of(const QString& text) {
    static const std::map<QString, NodeState> states{
        {QStringLiteral("pending"), NodeState::PENDING},   {QStringLiteral("running"), NodeState::RUNNING},
        {QStringLiteral("starting"), NodeState::STARTING}, {QStringLiteral("stopping"), NodeState::STOPPING},
        {QStringLiteral("stopped"), NodeState::STOPPED},   {QStringLiteral("terminated"), NodeState::TERMINATED}};
    const auto it = states.find(text);
    return it == states.end() ? NodeState::UNKNOWN : it->second;
}

// One console worker record; none when it lacks what a record must hold.
std::optional<std::pair<CloudNodePtr, std::optional<WorkerAddress>>> parse_worker(const QJsonValue& v, const CloudRegionPtr& region) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue uuid = o.value(QStringLiteral("uuid")), name = o.value(QStringLiteral("name")),
                     state = o.value(QStringLiteral("state"));
    if (!uuid.isString() || uuid.toString().isEmpty() || !state.isString() || !(name.isString() || name.isUndefined()))
        return std::nullopt;
    auto node = std::make_shared<CloudNode>();
    node->region = region;
    node->is_k8s = true;
    node->uuid = node->instance_id = uuid.toString();
    node->name = name.isString() && !name.toString().isEmpty() ? name.toString() : node->uuid;
    node->state = state_of(state.toString());
    std::optional<WorkerAddress> address;
    if (o.contains(QStringLiteral("address")) || o.contains(QStringLiteral("port")) || o.contains(QStringLiteral("token"))) {
        const QJsonValue a = o.value(QStringLiteral("address")), p = o.value(QStringLiteral("port")), t = o.value(QStringLiteral("token"));
        if (!a.isString() || !p.isDouble() || !t.isString() || p.toInt() <= 0 || p.toInt() > 65535 || t.toString().isEmpty())
            return std::nullopt;
        address = WorkerAddress{a.toString(), p.toInt(), t.toString().toUtf8()};
        node->dns_address = a.toString();
    }
    const bool running = node->state == NodeState::RUNNING;
    node->ready = running && address.has_value();
    node->is_active = running || node->state == NodeState::PENDING || node->state == NodeState::STARTING;
    node->is_inactive = node->state == NodeState::STOPPED;
    node->can_start = node->is_inactive;
    node->can_stop = node->is_active;
    node->can_be_terminated = node->state != NodeState::TERMINATED;
    return std::pair{node, address};
}

bool is_loopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress a;
    return a.setAddress(host) && a.isLoopback();
}

}  // namespace

struct K8sProvider::Impl {
    QMutex lock;  // held for map reads and writes only
    std::map<QString, WorkerAddress> addresses;  // "<region hash key>\n<instance id>"

    static QString key(const CloudNode& node) {
        return (node.region ? node.region->hash_key() : QString()) + QLatin1Char('\n') + node.instance_id;
    }
    void remember(const CloudNode& node, const std::optional<WorkerAddress>& a) {
        QMutexLocker l(&lock);
        if (a) addresses[key(node)] = *a;
        else addresses.erase(key(node));
    }
    std::optional<WorkerAddress> known(const CloudNode& node) {
        QMutexLocker l(&lock);
        const auto it = addresses.find(key(node));
        return it == addresses.end() ? std::nullopt : std::optional(it->second);
    }

    // The record of one worker from the console; none with `why`.
    CloudNodePtr fetch(const CloudNodePtr& node, OPResult* why) {
        const QString path = worker_path(node->instance_id);
        K8sConsoleClient client(node->region);
        const K8sJsonResult r = client.call(path, std::nullopt);
        if (!r.json) {
            if (why) *why = r.op_result;
            return nullptr;
        }
        const auto parsed = parse_worker(*r.json, node->region);
        if (!parsed) {
            if (why) *why = unreadable(QStringLiteral("GET ") + path);
            return nullptr;
        }
        remember(*parsed->first, parsed->second);
        return parsed->first;
    }

    // A state change through the console; the answer updates `node`.
    OPResult change(const CloudNodePtr& node, const QByteArray& verb, const QString& action) {
        if (!node) return OPResult::fail(QStringLiteral("Ruzid Ivedur not found"), std::nullopt, OPResultErrorCode::NOT_FOUND);
        const QString path = worker_path(node->instance_id, action);
        K8sConsoleClient client(node->region);
        const K8sJsonResult r = client.call_verb(verb, path, verb.isEmpty() ? std::optional(QJsonObject{}) : std::nullopt);
        if (!r.json) return r.op_result;
        const QString request = QString::fromLatin1(verb.isEmpty() ? QByteArray("POST") : verb) + QLatin1Char(' ') + path;
        if (verb == "DELETE") {
            remember(*node, std::nullopt);
            node->state = NodeState::TERMINATED;
            node->ready = node->is_active = node->can_start = node->can_stop = node->can_be_terminated = false;
            return OPResult::ok();
        }
        const auto parsed = parse_worker(*r.json, node->region);
        if (!parsed) return unreadable(request);
        remember(*node, parsed->second);
        const CloudNode& fresh = *parsed->first;
        node->state = fresh.state;
        node->ready = fresh.ready;
        node->dns_address = fresh.dns_address;
        node->is_active = fresh.is_active;
        node->is_inactive = fresh.is_inactive;
        node->can_start = fresh.can_start;
        node->can_stop = fresh.can_stop;
        node->can_be_terminated = fresh.can_be_terminated;
        return OPResult::ok();
    }
};

K8sProvider::K8sProvider() : d(std::make_unique<Impl>()) {}
K8sProvider::~K8sProvider() = default;

OPResult K8sProvider::not_configured() {
    return OPResult::fail(QStringLiteral("No cluster account is configured"), std::nullopt, OPResultErrorCode::NOT_CONFIGURED);
}

ListResult<CloudNodePtr> K8sProvider::list_nodes(const CloudRegionPtr& region) {
    K8sConsoleClient client(region);
    const K8sJsonResult r = client.call(kWorkers, std::nullopt);
    if (!r.json) return {{}, r.op_result};
    const QJsonValue workers = r.json->value(QStringLiteral("workers"));
    if (!workers.isArray()) return {{}, unreadable(QStringLiteral("GET ") + kWorkers)};
    ListResult<CloudNodePtr> out;
    std::vector<std::optional<WorkerAddress>> addresses;
    for (const QJsonValue& v : workers.toArray()) {
        auto parsed = parse_worker(v, region);
        if (!parsed) return {{}, unreadable(QStringLiteral("GET ") + kWorkers)};  // never half a list
        out.items.push_back(parsed->first);
        addresses.push_back(parsed->second);
    }
    for (size_t i = 0; i < out.items.size(); ++i) d->remember(*out.items[i], addresses[i]);
    out.op_result = OPResult::ok();
    return out;
}

ProviderNodeResult K8sProvider::launch(const LaunchArgs& args) {
    if (!args.name.isEmpty() && !ContainerProvider::is_dns_label(args.name))
        return {nullptr, OPResult::user_fail(QStringLiteral("A cluster Ruzid Ivedur's name must be a DNS label: lower-case "
                                                            "letters, digits and '-', at most 63, not starting or ending with '-'"))};
    QJsonObject body;
    if (!args.name.isEmpty()) body.insert(QStringLiteral("name"), args.name);
    if (args.instance_type) body.insert(QStringLiteral("instance_type"), *args.instance_type);
    if (args.instance_template_id) body.insert(QStringLiteral("instance_template_id"), *args.instance_template_id);
    K8sConsoleClient client(args.region);
    const K8sJsonResult r = client.call(kWorkers, body);
    if (!r.json) return {nullptr, r.op_result};
    const auto parsed = parse_worker(*r.json, args.region);
    if (!parsed) return {nullptr, unreadable(QStringLiteral("POST ") + kWorkers)};
    d->remember(*parsed->first, parsed->second);
    return {parsed->first, OPResult::ok()};
}

OPResult K8sProvider::start(const CloudNodePtr& node) { return d->change(node, {}, QStringLiteral("start")); }
OPResult K8sProvider::stop(const CloudNodePtr& node) { return d->change(node, {}, QStringLiteral("stop")); }
OPResult K8sProvider::terminate(const CloudNodePtr& node) { return d->change(node, "DELETE", {}); }

bool K8sProvider::wait_until_ready(const CloudNodePtr& node, std::chrono::milliseconds timeout) {
    if (!node) return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() <= timeout.count()) {
        const CloudNodePtr fresh = d->fetch(node, nullptr);
        if (fresh && fresh->state != NodeState::PENDING && fresh->state != NodeState::STARTING && fresh->state != NodeState::RUNNING)
            return false;  // stopped or gone: it will not become ready by waiting
        const std::optional<WorkerAddress> a = fresh && fresh->ready ? d->known(*node) : std::nullopt;
        if (a && is_loopback(a->address)) {
            QTcpSocket probe;
            probe.connectToHost(a->address, static_cast<quint16>(a->port));
            if (probe.waitForConnected(1000)) {
                probe.abort();
                node->state = NodeState::RUNNING;
                node->ready = true;
                node->dns_address = fresh->dns_address;
                node->is_active = node->can_stop = true;
                node->is_inactive = node->can_start = false;
                return true;
            }
        }
        QThread::msleep(200);
    }
    return false;
}

std::optional<NodeConnectionDetails> K8sProvider::connection_details(const CloudNode& node, OPResult* why) {
    std::optional<WorkerAddress> a = d->known(node);
    if (!a) {
        OPResult failed;
        const CloudNodePtr fresh = d->fetch(std::make_shared<CloudNode>(node), &failed);
        if (!fresh) {
            if (why) *why = failed;
            return std::nullopt;
        }
        a = d->known(node);
    }
    if (!a) {
        if (why) *why = OPResult::fail(QStringLiteral("The Ruzid Ivedur is not running"), std::nullopt, OPResultErrorCode::WEBS_ERROR);
        return std::nullopt;
    }
    if (!is_loopback(a->address)) {
        if (why)
            *why = OPResult::fail(QStringLiteral("The cluster gave an address for this Ruzid Ivedur that is not on this computer; "
                                                 "cluster Ruzid Ivedurs are reached on this computer only in this build"),
                                  std::nullopt, OPResultErrorCode::UNSUPPORTED);
        return std::nullopt;
    }
    NodeConnectionDetails c;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(a->address);
    url.setPort(a->port);
    url.setPath(QStringLiteral("/vnt/v1"));
    c.url = url;
    c.token = a->token;
    return c;
}

ListResult<InstanceTemplate> K8sProvider::list_templates(const CloudRegionPtr& region) {
    const QString path = QStringLiteral("/api/v1/templates");
    K8sConsoleClient client(region);
    const K8sJsonResult r = client.call(path, std::nullopt);
    if (!r.json) return {{}, r.op_result};
    const QJsonValue list = r.json->value(QStringLiteral("templates"));
    if (!list.isArray()) return {{}, unreadable(QStringLiteral("GET ") + path)};
    ListResult<InstanceTemplate> out;
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue id = o.value(QStringLiteral("instance_template_id"));
        if (!v.isObject() || !id.isString() || id.toString().isEmpty()) return {{}, unreadable(QStringLiteral("GET ") + path)};
        InstanceTemplate t;
        t.instance_template_id = id.toString();
        t.friendly_name = o.value(QStringLiteral("friendly_name")).toString(t.instance_template_id);
        t.version = o.value(QStringLiteral("version")).toString();
        t.is_gpu = o.value(QStringLiteral("is_gpu")).toBool();
        out.items.push_back(t);
    }
    out.op_result = OPResult::ok();
    return out;
}

ListResult<CloudInstanceTypeDef> K8sProvider::list_instance_types(const CloudRegionPtr& region) {
    const QString path = QStringLiteral("/api/v1/instance_types");
    K8sConsoleClient client(region);
    const K8sJsonResult r = client.call(path, std::nullopt);
    if (!r.json) return {{}, r.op_result};
    const QJsonValue list = r.json->value(QStringLiteral("instance_types"));
    if (!list.isArray()) return {{}, unreadable(QStringLiteral("GET ") + path)};
    ListResult<CloudInstanceTypeDef> out;
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue type = o.value(QStringLiteral("instance_type"));
        if (!v.isObject() || !type.isString() || type.toString().isEmpty()) return {{}, unreadable(QStringLiteral("GET ") + path)};
        CloudInstanceTypeDef t;
        t.instance_type = type.toString();
        t.cloud = QStringLiteral("k8s");
        t.cpu_cores = o.value(QStringLiteral("cpu_cores")).toDouble();
        t.memory_gb = o.value(QStringLiteral("memory_gb")).toDouble();
        t.gpu_cores = o.value(QStringLiteral("gpu_cores")).toInt();
        t.power = o.value(QStringLiteral("power")).toDouble(t.cpu_cores);
        t.default_ = o.value(QStringLiteral("default")).toBool();
        out.items.push_back(t);
    }
    out.op_result = OPResult::ok();
    return out;
}

}  // namespace vantoracore
