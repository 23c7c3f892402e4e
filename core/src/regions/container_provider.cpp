// Local workers in containers, through the docker or podman command line; and the cloud-account provider,
// which this build does not have.
#include "vantoracore/regions.h"

#include "vantoracore/conf.h"
#include "vantoracore/container.h"
#include "vantoracore/core_def.h"
#include "vantoracore/files.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <thread>

#include <set>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore {

OPResult AWSProvider::not_configured() {
    return OPResult::fail(QStringLiteral("AWS access is not available in this build"), std::nullopt,
                          OPResultErrorCode::NOT_CONFIGURED);
}

namespace {

const QString WORKER_LABEL = QStringLiteral("vantora.worker=1");
const QString UUID_LABEL = QStringLiteral("vantora.uuid");
// The application home that started the container: every home on this computer (another settings folder, a
// second user of the same engine) sees the same engine, and its containers are not this home's to list or act
// on. A digest of the folder, since docker's text form of the labels cannot hold a comma.
const QString HOME_LABEL = QStringLiteral("vantora.home");
// The limits the container was run with, so a listing shows its own figures, not the host's.
const QString CPUS_LABEL = QStringLiteral("vantora.cpus");
const QString MEMORY_LABEL = QStringLiteral("vantora.memory_gb");
// A container made again on free ports (a Resume whose host port another program took): the id the application
// knows the worker by (its saved connections, worksheets and tunnels hold it) and the worker image it came from.
const QString INSTANCE_LABEL = QStringLiteral("vantora.instance");
const QString IMAGE_LABEL = QStringLiteral("vantora.image");
// Where such a move keeps the worker's files: the stopped container committed, one image per worker.
const QString STATE_IMAGE_REPO = QStringLiteral("localhost/vnt-worker-state");

struct CliResult {
    std::optional<QByteArray> out;  // none: failed
    OPResult op_result;
};

QString current_engine() {
    try {
        return core_conf_glbl().container__engine();
    } catch (...) {
        return {};
    }
}

int call_timeout_ms() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() ? ContainerProvider::GUI_COMMAND_TIMEOUT_MS
                                                            : ContainerProvider::COMMAND_TIMEOUT_MS;
}

OPResult engine_down(const QString& engine, const QString& details) {
    return OPResult::fail(QStringLiteral("The container engine (%1) is not running or not installed").arg(engine), details,
                          OPResultErrorCode::NOT_CONFIGURED);
}

// One engine call by absolute path; stderr goes to the result's details (the engine's own words).
CliResult run_cli(const QStringList& args) {
    const QString engine = current_engine();
    const QString program = ContainerHelper::engine_program(engine);
    if (program.isEmpty()) return {std::nullopt, engine_down(engine.isEmpty() ? QStringLiteral("none") : engine, {})};
    const int timeout = call_timeout_ms();
    ContainerHelper::EngineRun run = ContainerHelper::run_engine_command(program, args, timeout);
    switch (run.outcome) {
    case ContainerHelper::EngineRun::NOT_STARTED: return {std::nullopt, engine_down(engine, run.err)};
    case ContainerHelper::EngineRun::TIMED_OUT:
        return {std::nullopt, OPResult::fail(QStringLiteral("The container engine (%1) did not answer within %2 s")
                                                 .arg(engine, QString::number(timeout / 1000)),
                                             args.value(0), OPResultErrorCode::TIMEOUT)};
    case ContainerHelper::EngineRun::FAILED:
        return {std::nullopt, OPResult::fail(QStringLiteral("The container engine (%1) refused \"%2\"").arg(engine, args.value(0)),
                                             run.err, OPResultErrorCode::WEBS_ERROR)};
    case ContainerHelper::EngineRun::OK: break;
    }
    return {std::move(run.out), OPResult::ok()};
}

bool valid_container_id(const QString& id) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{12,64}")));
    return re.match(id).hasMatch();
}

bool valid_uuid(const QString& uuid) {
    return !uuid.isEmpty() && !QUuid::fromString(uuid).isNull() && uuid == QUuid::fromString(uuid).toString(QUuid::WithoutBraces);
}

// The engine's id of each worker made again on free ports, by the id the application knows it by. Filled from
// every listing (the label says it) and by the move itself; a worker never moved is its own engine id.
QMutex& engine_ids_lock() {
    static QMutex m;
    return m;
}
QHash<QString, QString>& engine_ids() {
    static QHash<QString, QString> ids;
    return ids;
}
void remember_engine_id(const QString& instance_id, const QString& engine_id) {
    QMutexLocker l(&engine_ids_lock());
    engine_ids().insert(instance_id, engine_id);
}
QString engine_id_of(const QString& instance_id) {
    QMutexLocker l(&engine_ids_lock());
    return engine_ids().value(instance_id, instance_id);
}

OPResult not_found() {
    return OPResult::fail(QStringLiteral("Ruzid Ivedur not found"), std::nullopt, OPResultErrorCode::NOT_FOUND);
}

OPResult unreadable(const QString& what) {
    return OPResult::fail(QStringLiteral("The container engine's answer to \"%1\" could not be read").arg(what), std::nullopt,
                          OPResultErrorCode::PROTOCOL);
}

QString token_path(const QString& uuid) {
    return ContainerProvider::containers_dir() + QLatin1Char('/') + uuid + QStringLiteral("/token");
}

// "Names": docker's text ("a,b") or podman's list; leading "/" dropped.
QString first_name(const QJsonValue& v) {
    QString name;
    if (v.isArray())
        name = v.toArray().first().toString();
    else
        name = v.toString().section(QLatin1Char(','), 0, 0);
    return name.startsWith(QLatin1Char('/')) ? name.mid(1) : name;
}

// "Labels": docker's text ("k=v,k2=v2") or podman's object.
QString label_value(const QJsonValue& v, const QString& key) {
    if (v.isObject()) return v.toObject().value(key).toString();
    for (const QString& pair : v.toString().split(QLatin1Char(',')))
        if (pair.section(QLatin1Char('='), 0, 0) == key) return pair.section(QLatin1Char('='), 1);
    return {};
}

NodeState state_of(const QString& state) {
    const QString s = state.toLower();
    if (s == QLatin1String("running")) return NodeState::RUNNING;
    if (s == QLatin1String("created") || s == QLatin1String("configured") || s == QLatin1String("initialized"))
        return NodeState::PENDING;
    if (s == QLatin1String("restarting")) return NodeState::REBOOTING;
    if (s == QLatin1String("removing") || s == QLatin1String("stopping")) return NodeState::STOPPING;
    if (s == QLatin1String("exited") || s == QLatin1String("stopped") || s == QLatin1String("paused")) return NodeState::STOPPED;
    if (s == QLatin1String("dead")) return NodeState::TERMINATED;
    return NodeState::UNKNOWN;
}

// What a container offers in its state; a listing, a stop and a readiness wait set the state through it, so a
// record never offers what its state before did (a rebooted worker read running without Reboot).
void take_state(CloudNode& node, NodeState state, bool ready) {
    node.state = state;
    node.ready = ready;
    const bool running = state == NodeState::RUNNING;
    node.is_active = running;
    node.is_inactive = !running;
    node.can_start = state == NodeState::STOPPED || state == NodeState::PENDING;
    node.can_stop = running;
    node.can_reboot = running;
    node.can_be_terminated = true;
}

std::optional<CloudNodePtr> node_of(const QJsonObject& o, const CloudRegionPtr& region) {
    const QString id = o.contains(QStringLiteral("ID")) ? o.value(QStringLiteral("ID")).toString()
                                                         : o.value(QStringLiteral("Id")).toString();
    if (!valid_container_id(id)) return std::nullopt;
    auto node = std::make_shared<CloudNode>();
    const QString known_as = label_value(o.value(QStringLiteral("Labels")), INSTANCE_LABEL);
    node->instance_id = valid_container_id(known_as) ? known_as : id;
    node->name = first_name(o.value(QStringLiteral("Names")));
    node->uuid = label_value(o.value(QStringLiteral("Labels")), UUID_LABEL);
    const QString image_label = label_value(o.value(QStringLiteral("Labels")), IMAGE_LABEL);
    node->version = (image_label.isEmpty() ? o.value(QStringLiteral("Image")).toString() : image_label).section(QLatin1Char(':'), -1);
    node->dns_address = QStringLiteral("127.0.0.1");
    node->short_desc = QStringLiteral("Container on this computer");
    node->region = region;
    // A listing says the container runs, not that its agent answers.
    take_state(*node, state_of(o.value(QStringLiteral("State")).toString()), false);
    node->instance_type_def = CloudInstances::find(QStringLiteral("local"), QStringLiteral("local.container"));
    const double cpus = label_value(o.value(QStringLiteral("Labels")), CPUS_LABEL).toDouble();
    const double memory = label_value(o.value(QStringLiteral("Labels")), MEMORY_LABEL).toDouble();
    if (node->instance_type_def && cpus > 0 && memory > 0) {
        node->instance_type_def->cpu_cores = cpus;
        node->instance_type_def->memory_gb = memory;
    }
    return node;
}

// Who the container runs as, so that it is never root: under root the image's own user, who is given the token
// (by the descriptor it was written through, never by a path); otherwise this user (rootless podman maps it in,
// docker is told it).
void container_user_args(QStringList* argv) {
    if (::geteuid() == 0) return;
    if (current_engine() == QLatin1String("podman"))
        *argv << QStringLiteral("--userns=keep-id");
    else
        *argv << QStringLiteral("--user") << QStringLiteral("%1:%2").arg(QString::number(::geteuid()), QString::number(::getegid()));
}

// The worker's token in a folder made for it here: the folder must be new, the file is created in it (never
// through a link) and, under root, given to the image's user through its own descriptor. A path that a link or
// another file took in between is refused, so nothing outside the folder is written or given to that user.
bool write_token(const QString& folder, const QByteArray& token, bool* made_folder) {
    const QByteArray dir = QFile::encodeName(folder);
    *made_folder = ::mkdir(dir.constData(), 0700) == 0;
    if (!*made_folder) return false;
    const int dir_fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return false;
    const int fd = ::openat(dir_fd, "token", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir_fd);
    if (fd < 0) return false;
    bool ok = ::write(fd, token.constData(), size_t(token.size())) == token.size() && ::fsync(fd) == 0;
    if (ok && ::geteuid() == 0) ok = ::fchown(fd, ContainerProvider::WORKER_UID, ContainerProvider::WORKER_UID) == 0;
    ::close(fd);
    return ok;
}

// Removes a worker's token folder; a link found in its place is removed itself, never what it names.
void remove_token_folder(const QString& uuid) {
    const QString folder = QFileInfo(token_path(uuid)).path();
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) return;
    if (S_ISDIR(st.st_mode))
        QDir(folder).removeRecursively();
    else
        ::unlink(QFile::encodeName(folder).constData());
}

// The token the engine mounts must still be that plain file in its folder: a link there would have the engine
// mount whatever it names (the host's /dev/null, say) into the container.
bool token_is_plain(const QString& uuid) {
    struct stat folder {}, file {};
    return ::lstat(QFile::encodeName(QFileInfo(token_path(uuid)).path()).constData(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
           ::lstat(QFile::encodeName(token_path(uuid)).constData(), &file) == 0 && S_ISREG(file.st_mode) && file.st_nlink == 1;
}

// Every worker container of the engine, whichever home started it.
QStringList ps_args() {
    return {QStringLiteral("ps"), QStringLiteral("-a"), QStringLiteral("--format"), QStringLiteral("{{json .}}"),
            QStringLiteral("--filter"), QStringLiteral("label=") + WORKER_LABEL};
}

// Containers started before the home label existed are this home's when their token folder is here.
bool belongs_here(const QJsonObject& o) {
    const QJsonValue labels = o.value(QStringLiteral("Labels"));
    const QString home = label_value(labels, HOME_LABEL);
    if (!home.isEmpty()) return home == ContainerProvider::home_label_value();
    const QString uuid = label_value(labels, UUID_LABEL);
    return valid_uuid(uuid) && QFileInfo(QFileInfo(token_path(uuid)).path()).isDir();
}

// A container of this home made again on free ports: the engine's id of the worker it is. Only this home's are
// taken, so that no other home's container can stand in for one of ours in the engine calls.
void remember_if_moved(const QJsonObject& o) {
    const QString known_as = label_value(o.value(QStringLiteral("Labels")), INSTANCE_LABEL);
    const QString id = o.contains(QStringLiteral("ID")) ? o.value(QStringLiteral("ID")).toString() : o.value(QStringLiteral("Id")).toString();
    if (valid_container_id(known_as) && valid_container_id(id) && known_as != id && belongs_here(o)) remember_engine_id(known_as, id);
}

OPResult not_this_homes() {
    return OPResult::fail(QStringLiteral("This container was not started from this Vantora AI home: it is left as it is"),
                          std::nullopt, OPResultErrorCode::ACCESS_DENIED);
}

OPResult token_refused() {
    return OPResult::fail(QStringLiteral("The Ruzid Ivedur's token is not a plain file in its own folder; it was not mounted"),
                          std::nullopt, OPResultErrorCode::INTERNAL);
}

// One engine call on the worker's container: `before <engine id> after`. The id the application holds may be
// of a container made again on free ports by another run of the application: the engine's refusal then asks
// which container carries it.
CliResult run_on_container(const QString& instance_id, const QStringList& before, const QStringList& after = {}) {
    if (!valid_container_id(instance_id)) return {std::nullopt, not_found()};
    const QString known = engine_id_of(instance_id);
    CliResult r = run_cli(before + QStringList{known} + after);
    if (r.out || known != instance_id || r.op_result.error_code != OPResultErrorCode::WEBS_ERROR ||
        !r.op_result.details.value_or(QString()).contains(QLatin1String("no such container"), Qt::CaseInsensitive))
        return r;
    const CliResult found = run_cli({QStringLiteral("ps"), QStringLiteral("-a"), QStringLiteral("-q"), QStringLiteral("--no-trunc"),
                                     QStringLiteral("--filter"), QStringLiteral("label=") + INSTANCE_LABEL + QLatin1Char('=') + instance_id,
                                     QStringLiteral("--filter"), QStringLiteral("label=") + HOME_LABEL + QLatin1Char('=') + ContainerProvider::home_label_value()});
    const QString engine_id = found.out ? QString::fromUtf8(found.out->trimmed()).section(QLatin1Char('\n'), 0, 0).trimmed() : QString();
    if (!valid_container_id(engine_id)) return r;
    remember_engine_id(instance_id, engine_id);
    return run_cli(before + QStringList{engine_id} + after);
}

CliResult run_on_node(const CloudNodePtr& node, const QString& verb, const QStringList& options = {}) {
    if (!node) return {std::nullopt, not_found()};
    return run_on_container(node->instance_id, QStringList{verb} + options);
}

std::optional<std::vector<QJsonObject>> ps_objects(const QByteArray& out);

// ---- the host ports a worker publishes

// The container ports published on the host: the agent's and its services'.
std::vector<int> inside_ports() {
    std::vector<int> ports{ContainerProvider::AGENT_PORT};
    for (int port : ContainerProvider::SERVICE_PORTS) ports.push_back(port);
    return ports;
}

// The kernel's range of ports for outgoing connections: any program's connection may take a free one there.
std::pair<int, int> outgoing_port_range() {
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (f.open(QIODevice::ReadOnly)) {
        const QStringList parts = QString::fromLatin1(f.read(64)).simplified().split(QLatin1Char(' '));
        bool lo_ok = false, hi_ok = false;
        const int lo = parts.value(0).toInt(&lo_ok), hi = parts.value(1).toInt(&hi_ok);
        if (lo_ok && hi_ok && lo >= 1 && lo <= hi && hi <= 65535) return {lo, hi};
    }
    return {32768, 60999};
}

// Whether the engine could bind this port on 127.0.0.1 now (with SO_REUSEADDR, as it does).
bool host_port_free(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// The one rule for a worker's host ports, at Start New and when a Resume moves it: outside the range for
// outgoing connections (a stopped worker's port there is any connection's to take, and the engine binds the same
// port again at the next start), above it first (below it lie the usual services' ports), free now and none that
// another worker publishes. 0 (the engine picks) where no port outside the range is left.
std::map<int, int> choose_host_ports(std::set<int> avoid) {
    const auto [lo, hi] = outgoing_port_range();
    std::vector<std::pair<int, int>> bands;
    if (hi < 65535) bands.emplace_back(std::max(hi + 1, 1024), 65535);
    if (lo > 1025) bands.emplace_back(1024, lo - 1);
    std::map<int, int> ports;
    for (int inside : inside_ports()) {
        int chosen = 0;
        for (const auto& [first, last] : bands) {
            const int size = last - first + 1;
            if (size <= 0) continue;
            const int start = int(QRandomGenerator::global()->bounded(quint32(size)));
            for (int i = 0; i < size && !chosen; ++i) {
                const int port = first + (start + i) % size;
                if (!avoid.count(port) && host_port_free(port)) chosen = port;
            }
            if (chosen) break;
        }
        if (chosen) avoid.insert(chosen);
        ports[inside] = chosen;
    }
    return ports;
}

// The host ports the listed containers publish, running or stopped: podman's "Ports" list, docker's text.
std::set<int> published_by(const std::vector<QJsonObject>& objects) {
    static const QRegularExpression text_re(QStringLiteral(":(\\d+)->"));
    std::set<int> ports;
    for (const QJsonObject& o : objects) {
        const QJsonValue v = o.value(QStringLiteral("Ports"));
        if (v.isArray()) {
            for (const QJsonValue& p : v.toArray()) {
                const int host = p.toObject().value(QStringLiteral("host_port")).toInt();
                const int range = std::clamp(p.toObject().value(QStringLiteral("range")).toInt(1), 1, 65535);
                for (int i = 0; host > 0 && i < range && host + i <= 65535; ++i) ports.insert(host + i);
            }
        } else {
            for (const QRegularExpressionMatch& m : text_re.globalMatch(v.toString())) ports.insert(m.captured(1).toInt());
        }
    }
    return ports;
}

// The port the engine could not bind, from its words ("… 127.0.0.1:43397: bind: address already in use"); 0 when
// it refused for another reason.
int held_port_in(const QString& engine_words) {
    static const QRegularExpression bind_re(QStringLiteral("127\\.0\\.0\\.1:(\\d+): bind: address already in use"));
    static const QRegularExpression docker_re(QStringLiteral("Bind for 127\\.0\\.0\\.1:(\\d+) failed: port is already allocated"));
    for (const QRegularExpression* re : {&bind_re, &docker_re})
        if (const QRegularExpressionMatch m = re->match(engine_words); m.hasMatch()) return m.captured(1).toInt();
    return 0;
}

QString ports_text(const QList<int>& ports) {
    QStringList numbers;
    for (int p : ports) numbers << QString::number(p);
    if (numbers.size() == 1) return QStringLiteral("port ") + numbers.first();
    const QString last = numbers.takeLast();
    return QStringLiteral("ports ") + numbers.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// ---- what a worker container runs with

struct ContainerSpec {
    QString uuid, name, image;
    std::map<int, int> ports;  // container port -> host port on 127.0.0.1 (0: the engine picks)
    std::optional<CloudInstanceTypeDef> type;
    QStringList labels;  // more "key=value" labels
};

// The arguments of `run -d` and `create`, the same at Start New and when a Resume makes the container again.
QStringList container_args(const ContainerSpec& c) {
    QStringList argv{QStringLiteral("--label"), WORKER_LABEL,
                     QStringLiteral("--label"), UUID_LABEL + QLatin1Char('=') + c.uuid,
                     QStringLiteral("--label"), HOME_LABEL + QLatin1Char('=') + ContainerProvider::home_label_value(),
                     QStringLiteral("--name"), c.name};
    for (const int inside : inside_ports()) {
        const auto it = c.ports.find(inside);
        const int host = it == c.ports.end() ? 0 : it->second;
        argv << QStringLiteral("-p")
             << (host > 0 ? QStringLiteral("127.0.0.1:%1:%2").arg(QString::number(host), QString::number(inside))
                          : QStringLiteral("127.0.0.1::%1").arg(inside));
    }
    argv << QStringLiteral("-v") << token_path(c.uuid) + QStringLiteral(":/run/vnt/token:ro");
    container_user_args(&argv);
    // Whatever runs inside never gains a privilege: no capability, and no set-user-id program raises it.
    argv << QStringLiteral("--cap-drop=all") << QStringLiteral("--security-opt=no-new-privileges");
    if (c.type && c.type->cpu_cores > 0 && c.type->memory_gb > 0) {
        argv << QStringLiteral("--cpus") << QString::number(c.type->cpu_cores)
             << QStringLiteral("--memory") << QStringLiteral("%1m").arg(qRound64(c.type->memory_gb * 1024))
             << QStringLiteral("--label") << CPUS_LABEL + QLatin1Char('=') + QString::number(c.type->cpu_cores)
             << QStringLiteral("--label") << MEMORY_LABEL + QLatin1Char('=') + QString::number(c.type->memory_gb);
    }
    for (const QString& label : c.labels) argv << QStringLiteral("--label") << label;
    argv << c.image;
    return argv;
}

// Removes what a refused `run` of this worker left (the engine keeps a container it could not start).
void remove_containers_of(const QString& uuid) {
    const CliResult found = run_cli({QStringLiteral("ps"), QStringLiteral("-a"), QStringLiteral("-q"), QStringLiteral("--no-trunc"),
                                     QStringLiteral("--filter"), QStringLiteral("label=") + UUID_LABEL + QLatin1Char('=') + uuid});
    if (!found.out) return;
    for (const QByteArray& raw : found.out->split('\n')) {
        const QString id = QString::fromUtf8(raw).trimmed();
        if (valid_container_id(id)) run_cli({QStringLiteral("rm"), QStringLiteral("-f"), id});
    }
}

// `<engine> inspect` of the worker's container: its one object.
std::optional<QJsonObject> inspect_container(const QString& instance_id, OPResult* why) {
    const CliResult r = run_on_container(instance_id, {QStringLiteral("inspect")});
    if (!r.out) {
        *why = r.op_result;
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(r.out->trimmed());
    if (!doc.isArray() || doc.array().size() != 1 || !doc.array().first().isObject()) {
        *why = unreadable(QStringLiteral("inspect"));
        return std::nullopt;
    }
    return doc.array().first().toObject();
}

// Container port -> the host port on 127.0.0.1 the container is made with (what the engine binds at its start).
std::map<int, int> bound_ports(const QJsonObject& c) {
    std::map<int, int> ports;
    const QJsonObject bindings = c.value(QStringLiteral("HostConfig")).toObject().value(QStringLiteral("PortBindings")).toObject();
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
        const int inside = it.key().section(QLatin1Char('/'), 0, 0).toInt();
        for (const QJsonValue& b : it.value().toArray()) {
            const int host = b.toObject().value(QStringLiteral("HostPort")).toString().toInt();
            if (inside > 0 && host > 0 && b.toObject().value(QStringLiteral("HostIp")).toString() == QLatin1String("127.0.0.1"))
                ports[inside] = host;
        }
    }
    return ports;
}

bool inspected_running(const QJsonObject& c) {
    const QJsonObject state = c.value(QStringLiteral("State")).toObject();
    return state.value(QStringLiteral("Running")).toBool() ||
           state.value(QStringLiteral("Status")).toString().compare(QLatin1String("running"), Qt::CaseInsensitive) == 0;
}

OPResult port_held_refusal(const QString& name, const QList<int>& held, const std::optional<QString>& details) {
    const QString ports = ports_text(held);
    return OPResult::fail(QStringLiteral("%1 could not be resumed: %2 on this computer, which it publishes, %3 held by "
                                         "another program, and it could not be moved to free ports.\n\nClose the program "
                                         "that holds %2 (\"ss -ltnp\" names it) and Resume again. Terminate and Start New "
                                         "would lose the Ruzid Ivedur's files.")
                              .arg(name, ports, held.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")),
                          details, OPResultErrorCode::BUSY);
}

// A stopped worker whose host port another program holds, made again on free ports with its files: the container
// is committed to its state image, set aside under another name, made anew from that image as it was made (same
// name, labels, token, limits; the id the application knows it by kept in a label) and the old one removed. Any
// refusal puts the old container back as it was. `chosen` gets the new ports.
OPResult move_to_free_ports(const CloudNode& node, const QJsonObject& c, const QList<int>& held, std::map<int, int>* chosen) {
    const QString engine_id = c.value(QStringLiteral("Id")).toString().section(QLatin1Char(':'), -1);
    const QJsonObject labels = c.value(QStringLiteral("Config")).toObject().value(QStringLiteral("Labels")).toObject();
    const QString uuid = labels.value(UUID_LABEL).toString();
    const QString name = first_name(c.value(QStringLiteral("Name")));
    if (!valid_container_id(engine_id) || !valid_uuid(uuid) || name.isEmpty())
        return port_held_refusal(node.name, held, QStringLiteral("The container's record does not say which worker it is"));
    if (!token_is_plain(uuid)) return token_refused();
    const QString from_image = labels.value(IMAGE_LABEL).toString().isEmpty()
                                   ? c.value(QStringLiteral("Config")).toObject().value(QStringLiteral("Image")).toString()
                                   : labels.value(IMAGE_LABEL).toString();
    const QString old_image = c.value(QStringLiteral("Image")).toString();
    const bool old_image_is_state = c.value(QStringLiteral("Config")).toObject().value(QStringLiteral("Image")).toString().startsWith(STATE_IMAGE_REPO);

    std::set<int> avoid(held.begin(), held.end());
    if (const CliResult listed = run_cli(ps_args()); listed.out)
        if (const std::optional<std::vector<QJsonObject>> objects = ps_objects(*listed.out)) {
            const std::set<int> taken = published_by(*objects);
            avoid.insert(taken.begin(), taken.end());
        }
    ContainerSpec spec;
    spec.uuid = uuid;
    spec.name = name;
    spec.image = STATE_IMAGE_REPO + QLatin1Char(':') + uuid;
    spec.ports = choose_host_ports(avoid);
    const double cpus = labels.value(CPUS_LABEL).toString().toDouble(), memory = labels.value(MEMORY_LABEL).toString().toDouble();
    if (cpus > 0 && memory > 0) {
        CloudInstanceTypeDef type;
        type.cpu_cores = cpus;
        type.memory_gb = memory;
        spec.type = type;
    }
    spec.labels << INSTANCE_LABEL + QLatin1Char('=') + node.instance_id << IMAGE_LABEL + QLatin1Char('=') + from_image;

    const CliResult committed = run_cli({QStringLiteral("commit"), engine_id, spec.image});
    if (!committed.out) return port_held_refusal(node.name, held, committed.op_result.details);
    // A move given up leaves no image behind (the old container keeps its own).
    const QString committed_id =
        QString::fromUtf8(committed.out->trimmed()).section(QLatin1Char('\n'), -1).trimmed().section(QLatin1Char(':'), -1);
    const auto drop_commit = [&] {
        if (valid_container_id(committed_id)) run_cli({QStringLiteral("rmi"), committed_id});
    };
    const QString parked = name + QStringLiteral("-moving");
    const CliResult set_aside = run_cli({QStringLiteral("rename"), engine_id, parked});
    if (!set_aside.out) {
        drop_commit();
        return port_held_refusal(node.name, held, set_aside.op_result.details);
    }
    const auto put_back = [&] {
        run_cli({QStringLiteral("rename"), engine_id, name});
        drop_commit();
    };
    const CliResult created = run_cli(QStringList{QStringLiteral("create")} + container_args(spec));
    const QString new_id = created.out ? QString::fromUtf8(created.out->trimmed()).section(QLatin1Char('\n'), -1).trimmed() : QString();
    if (!valid_container_id(new_id)) {
        put_back();
        return port_held_refusal(node.name, held, created.out ? QStringLiteral("unreadable answer to \"create\"") : created.op_result.details);
    }
    const CliResult removed = run_cli({QStringLiteral("rm"), engine_id});
    if (!removed.out) {
        run_cli({QStringLiteral("rm"), QStringLiteral("-f"), new_id});
        put_back();
        return port_held_refusal(node.name, held, removed.op_result.details);
    }
    remember_engine_id(node.instance_id, new_id);
    // The image the old container came from, when it was an earlier move's (never the worker image itself).
    if (old_image_is_state && !old_image.isEmpty()) run_cli({QStringLiteral("rmi"), old_image});
    *chosen = spec.ports;
    return OPResult::ok();
}

}  // namespace

ContainerProvider::ContainerProvider() = default;
ContainerProvider::~ContainerProvider() = default;

QString ContainerProvider::containers_dir() { return CoreDef::home_dir() + QStringLiteral("/containers"); }

bool ContainerProvider::is_dns_label(const QString& name) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?")));
    return re.match(name).hasMatch();
}

QString ContainerProvider::home_label_value() {
    const QString home = QFileInfo(CoreDef::home_dir()).canonicalFilePath();
    const QString folder = home.isEmpty() ? QDir::cleanPath(CoreDef::home_dir()) : home;
    return QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex().left(32));
}

namespace {

// The objects of a `ps --format {{json .}}` answer; none when it cannot be read.
std::optional<std::vector<QJsonObject>> ps_objects(const QByteArray& out) {
    const QByteArray text = out.trimmed();
    std::vector<QJsonObject> objects;
    bool readable = true;
    if (text.startsWith('[')) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
        readable = err.error == QJsonParseError::NoError && doc.isArray();
        for (const QJsonValue& v : doc.array()) {
            if (!v.isObject()) readable = false;
            objects.push_back(v.toObject());
        }
    } else {
        for (const QByteArray& line : text.split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            QJsonParseError err{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
            if (err.error != QJsonParseError::NoError || !doc.isObject()) {
                readable = false;
                break;
            }
            objects.push_back(doc.object());
        }
    }
    if (!readable) return std::nullopt;
    return objects;
}

ListResult<CloudNodePtr> nodes_of(const std::vector<QJsonObject>& objects, const CloudRegionPtr& region) {
    ListResult<CloudNodePtr> result;
    for (const QJsonObject& o : objects) {
        std::optional<CloudNodePtr> node = node_of(o, region);
        if (!node) return {{}, unreadable(QStringLiteral("ps"))};
        result.items.push_back(*node);
    }
    result.op_result = OPResult::ok();
    return result;
}

}  // namespace

ListResult<CloudNodePtr> ContainerProvider::parse_ps(const QByteArray& out, const CloudRegionPtr& region) {
    const std::optional<std::vector<QJsonObject>> objects = ps_objects(out);
    if (!objects) return {{}, unreadable(QStringLiteral("ps"))};
    return nodes_of(*objects, region);
}

std::optional<std::map<int, int>> ContainerProvider::parse_port(const QByteArray& out) {
    // "7700/tcp -> 127.0.0.1:49153"; other host addresses are never ours to use.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("(\\d+)/tcp -> ([^ ]+):(\\d+)")));
    std::map<int, int> ports;
    for (const QByteArray& raw : out.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty()) continue;
        const QRegularExpressionMatch m = re.match(line);
        if (!m.hasMatch()) return std::nullopt;
        const int inside = m.captured(1).toInt(), host = m.captured(3).toInt();
        if (inside <= 0 || inside > 65535 || host <= 0 || host > 65535) return std::nullopt;
        if (m.captured(2) == QLatin1String("127.0.0.1")) ports[inside] = host;
    }
    return ports;
}

ListResult<CloudNodePtr> ContainerProvider::list_nodes(const CloudRegionPtr& region) {
    const CliResult r = run_cli(ps_args());
    if (!r.out) return {{}, r.op_result};
    const std::optional<std::vector<QJsonObject>> objects = ps_objects(*r.out);
    if (!objects) return {{}, unreadable(QStringLiteral("ps"))};
    // One unreadable entry spoils the listing, whichever home it is of.
    ListResult<CloudNodePtr> all = nodes_of(*objects, region);
    if (!all.op_result.success) return all;
    ListResult<CloudNodePtr> mine;
    for (size_t i = 0; i < objects->size(); ++i)
        if (belongs_here((*objects)[i])) {
            remember_if_moved((*objects)[i]);
            mine.items.push_back(all.items[i]);
        }
    mine.op_result = OPResult::ok();
    return mine;
}

OPResult ContainerProvider::require_this_homes(const CloudNodePtr& node) {
    if (!node || !valid_container_id(node->instance_id)) return not_found();
    const CliResult r = run_cli(ps_args());
    if (!r.out) return r.op_result;
    const std::optional<std::vector<QJsonObject>> objects = ps_objects(*r.out);
    if (!objects) return unreadable(QStringLiteral("ps"));
    for (const QJsonObject& o : *objects) {
        const std::optional<CloudNodePtr> listed = node_of(o, node->region);
        if (listed && (*listed)->instance_id == node->instance_id) {
            if (!belongs_here(o)) return not_this_homes();
            remember_if_moved(o);
            return OPResult::ok();
        }
    }
    return OPResult::ok();  // gone already: the engine's own answer says so
}

ProviderNodeResult ContainerProvider::launch(const LaunchArgs& args) {
    try {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString name = args.name.isEmpty() ? QStringLiteral("vnt-") + uuid : args.name;
        if (!is_dns_label(name))
            return {nullptr, OPResult::fail(QStringLiteral("A container Ruzid Ivedur's name takes lower-case letters, digits "
                                                           "and \"-\" (at most 63, not starting or ending with \"-\")"),
                                            std::nullopt, OPResultErrorCode::USER_INPUT)};
        QString image = DeploymentUrls::WORKER_IMAGE_REF + QStringLiteral(":latest");
        if (args.instance_template_id && !args.instance_template_id->isEmpty()) {
            const QString prefix = DeploymentUrls::WORKER_IMAGE_REF + QLatin1Char(':');
            const QString& t = *args.instance_template_id;
            if (!t.startsWith(prefix) || !ContainerHelper::is_valid_tag(t.mid(prefix.size())))
                return {nullptr, OPResult::fail(QStringLiteral("Not a Ruzid Ivedur image: %1").arg(t), std::nullopt,
                                                OPResultErrorCode::USER_INPUT)};
            image = t;
        }
        const QString folder = containers_dir() + QLatin1Char('/') + uuid;
        QDir().mkpath(containers_dir());
        ::chmod(QFile::encodeName(containers_dir()).constData(), 0700);
        QByteArray token(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(token.data()), 8);
        bool made_folder = false;
        if (!write_token(folder, token.toHex(), &made_folder)) {
            if (made_folder) remove_token_folder(uuid);  // one that was there already is not ours to remove
            return {nullptr, OPResult::fail(QStringLiteral("The Ruzid Ivedur's token could not be made for its container"), folder,
                                            OPResultErrorCode::INTERNAL)};
        }

        std::optional<CloudInstanceTypeDef> type;
        if (!args.instance_type || *args.instance_type == machine_type().instance_type)
            type = machine_type();
        else
            type = CloudInstances::find(QStringLiteral("local"), *args.instance_type);
        // The other workers' ports are theirs at their next Resume, whether they run or not.
        std::set<int> avoid;
        if (const CliResult listed = run_cli(ps_args()); listed.out)
            if (const std::optional<std::vector<QJsonObject>> objects = ps_objects(*listed.out)) avoid = published_by(*objects);
        CliResult r{std::nullopt, OPResult::unknown()};
        // A port checked free may be taken before the engine binds it: that run is removed and made on others.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ContainerSpec spec;
            spec.uuid = uuid;
            spec.name = name;
            spec.image = image;
            spec.ports = choose_host_ports(avoid);
            spec.type = type;
            for (const auto& [inside, host] : spec.ports) avoid.insert(host);
            if (!token_is_plain(uuid)) {
                remove_token_folder(uuid);
                return {nullptr, token_refused()};
            }
            r = run_cli(QStringList{QStringLiteral("run"), QStringLiteral("-d")} + container_args(spec));
            if (r.out || held_port_in(r.op_result.details.value_or(QString())) <= 0) break;
            remove_containers_of(uuid);
        }
        const QString id = r.out ? QString::fromUtf8(r.out->trimmed()).section(QLatin1Char('\n'), -1).trimmed() : QString();
        if (!r.out || !valid_container_id(id)) {
            remove_token_folder(uuid);
            return {nullptr, r.out ? unreadable(QStringLiteral("run")) : r.op_result};
        }
        auto node = std::make_shared<CloudNode>();
        node->instance_id = id;
        node->uuid = uuid;
        node->name = name;
        node->version = image.section(QLatin1Char(':'), -1);
        node->dns_address = QStringLiteral("127.0.0.1");
        node->short_desc = QStringLiteral("Container on this computer");
        node->region = args.region;
        node->state = NodeState::PENDING;
        node->can_stop = node->can_be_terminated = true;
        node->instance_type_def = type;
        return {node, OPResult::ok()};
    } catch (...) {
        return {nullptr, OPResult::from_exception(QStringLiteral("Could not launch a Ruzid Ivedur"))};
    }
}

OPResult ContainerProvider::start(const CloudNodePtr& node) {
    // The engine mounts the token again at each start (one that is gone it refuses to mount itself).
    if (node && valid_uuid(node->uuid)) {
        const QFileInfo token(token_path(node->uuid));
        if ((token.exists() || token.isSymLink()) && !token_is_plain(node->uuid)) return token_refused();
    }
    // The one-container rule of Start New holds for Resume too: another container that is not stopped keeps the
    // machine's share, and two would each take it.
    if (node && node->region && valid_container_id(node->instance_id)) {
        const ListResult<CloudNodePtr> listed = list_nodes(node->region);
        if (!listed.op_result.success) return listed.op_result;
        if (std::none_of(listed.items.begin(), listed.items.end(),
                         [&](const CloudNodePtr& mine) { return mine && mine->instance_id == node->instance_id; }))
            return not_this_homes();
        for (const CloudNodePtr& other : listed.items) {
            if (!other || other->instance_id == node->instance_id) continue;
            if (other->state == NodeState::STOPPED || other->state == NodeState::TERMINATED) continue;
            return OPResult::fail(QStringLiteral("You can only run one local container on your laptop.\n\nTo resume ") + node->name +
                                      QStringLiteral(", please stop or terminate the running one (") + other->name +
                                      QStringLiteral(") first."),
                                  std::nullopt, OPResultErrorCode::USER_INPUT);
        }
    }
    if (!node || !valid_container_id(node->instance_id)) return not_found();
    // The engine binds the host ports the container was made with again at each start: one that another program
    // took while the worker was stopped refuses the start at every try. The worker is then made again on free
    // ports with its files, and started.
    QList<int> moved_from;
    std::map<int, int> moved_to;
    for (int attempt = 0;; ++attempt) {
        const CliResult r = run_on_node(node, QStringLiteral("start"));
        if (r.out) break;
        OPResult why;
        const std::optional<QJsonObject> c = inspect_container(node->instance_id, &why);
        if (!c) return r.op_result;
        QList<int> held;
        if (const int named = held_port_in(r.op_result.details.value_or(QString())); named > 0) held << named;
        if (!inspected_running(*c))
            for (const auto& [inside, host] : bound_ports(*c))
                if (!held.contains(host) && !host_port_free(host)) held << host;
        if (held.isEmpty()) return r.op_result;
        if (attempt >= 2) return port_held_refusal(node->name, held, r.op_result.details);
        const OPResult moved = move_to_free_ports(*node, *c, held, &moved_to);
        if (!moved.success) return moved;
        for (int port : held)
            if (!moved_from.contains(port)) moved_from << port;
    }
    if (moved_from.isEmpty()) return OPResult::ok();
    const auto agent = moved_to.find(AGENT_PORT);
    OPResult moved = OPResult::ok(
        QStringLiteral("%1's %2 on this computer %4 taken by another program while it was stopped: it was resumed on "
                       "free ports%3, with its files.")
            .arg(node->name, ports_text(moved_from),
                 agent != moved_to.end() && agent->second > 0 ? QStringLiteral(" (its agent is now on port %1)").arg(agent->second)
                                                              : QString(),
                 moved_from.size() == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    moved.warning = true;  // told in a box, not only on the status bar
    return moved;
}

QString ContainerProvider::engine_id(const CloudNode& node) { return engine_id_of(node.instance_id); }

OPResult ContainerProvider::stop(const CloudNodePtr& node) {
    if (const OPResult mine = require_this_homes(node); !mine.success) return mine;
    const OPResult r = run_on_node(node, QStringLiteral("stop")).op_result;
    if (r.success) take_state(*node, NodeState::STOPPED, false);
    return r;
}

OPResult ContainerProvider::terminate(const CloudNodePtr& node) {
    if (const OPResult mine = require_this_homes(node); !mine.success) return mine;
    // A worker moved to free ports runs from its state image, which goes with it.
    QString state_image;
    if (engine_id_of(node->instance_id) != node->instance_id) {
        OPResult why;
        if (const std::optional<QJsonObject> c = inspect_container(node->instance_id, &why);
            c && c->value(QStringLiteral("Config")).toObject().value(QStringLiteral("Image")).toString().startsWith(STATE_IMAGE_REPO))
            state_image = c->value(QStringLiteral("Image")).toString().section(QLatin1Char(':'), -1);
    }
    // A running container is removed too (rm alone refuses it on both engines).
    const OPResult r = run_on_node(node, QStringLiteral("rm"), {QStringLiteral("-f")}).op_result;
    if (r.success) {
        node->state = NodeState::TERMINATED;
        node->ready = false;
        if (valid_container_id(state_image)) run_cli({QStringLiteral("rmi"), state_image});
        if (valid_uuid(node->uuid)) remove_token_folder(node->uuid);
    }
    return r;
}

std::optional<std::map<int, int>> ContainerProvider::published_ports(const CloudNode& node, OPResult* why) {
    if (!valid_container_id(node.instance_id)) {
        if (why) *why = not_found();
        return std::nullopt;
    }
    const CliResult r = run_on_container(node.instance_id, {QStringLiteral("port")});
    if (!r.out) {
        if (why) *why = r.op_result;
        return std::nullopt;
    }
    std::optional<std::map<int, int>> ports = parse_port(*r.out);
    if (!ports && why) *why = unreadable(QStringLiteral("port"));
    return ports;
}

std::optional<NodeConnectionDetails> ContainerProvider::connection_details(const CloudNode& node, OPResult* why) {
    auto refuse = [&](const OPResult& r) -> std::optional<NodeConnectionDetails> {
        if (why) *why = r;
        return std::nullopt;
    };
    if (!valid_uuid(node.uuid)) return refuse(not_found());
    QFile f(token_path(node.uuid));
    if (!f.open(QIODevice::ReadOnly)) return refuse(not_found());
    const QByteArray token = f.read(4096).trimmed();
    if (token.isEmpty()) return refuse(not_found());
    OPResult ports_why;
    const std::optional<std::map<int, int>> ports = published_ports(node, &ports_why);
    if (!ports) return refuse(ports_why);
    const auto it = ports->find(AGENT_PORT);
    if (it == ports->end())
        return refuse(OPResult::fail(QStringLiteral("The Ruzid Ivedur is not running"), std::nullopt, OPResultErrorCode::WEBS_ERROR));
    NodeConnectionDetails d;
    d.url = QUrl(QStringLiteral("ws://127.0.0.1:%1/vnt/v1").arg(it->second));
    d.token = token;
    d.published_ports = *ports;
    return d;
}

bool ContainerProvider::wait_until_ready(const CloudNodePtr& node, std::chrono::milliseconds timeout) {
    if (!node) return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() <= timeout.count()) {
        const std::optional<NodeConnectionDetails> d = connection_details(*node, nullptr);
        if (d) {
            // The engine's port forwarder takes the connection before the agent listens behind it: only the
            // agent's own answer (a refused plain request) says it is up. A worker read ready on the forwarder
            // alone lost its readiness at the next listing and read Ready again one refresh later.
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(d->url.port()));
            bool answered = false;
            if (probe.waitForConnected(1000)) {
                probe.write("GET /vnt/v1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
                probe.waitForBytesWritten(1000);
                QByteArray reply;
                QElapsedTimer reading;
                reading.start();
                while (reply.size() < 9 && reading.elapsed() < 1000 && probe.state() == QAbstractSocket::ConnectedState)
                    if (probe.waitForReadyRead(int(std::max<qint64>(1, 1000 - reading.elapsed())))) reply += probe.readAll();
                reply += probe.readAll();
                answered = reply.startsWith("HTTP/1.");
            }
            probe.abort();
            if (answered) {
                take_state(*node, NodeState::RUNNING, true);
                return true;
            }
        }
        QThread::msleep(100);
    }
    return false;
}

ListResult<InstanceTemplate> ContainerProvider::list_templates(const CloudRegionPtr&) {
    const CliResult r = run_cli({QStringLiteral("images"), QStringLiteral("--format"), QStringLiteral("{{.Tag}}"),
                                 DeploymentUrls::WORKER_IMAGE_REF});
    if (!r.out) return {{}, r.op_result};
    ListResult<InstanceTemplate> out;
    for (const QByteArray& raw : r.out->split('\n')) {
        const QString tag = QString::fromUtf8(raw).trimmed();
        if (!ContainerHelper::is_valid_tag(tag)) continue;  // "<none>" and anything not a tag
        InstanceTemplate t;
        t.instance_template_id = DeploymentUrls::WORKER_IMAGE_REF + QLatin1Char(':') + tag;
        t.friendly_name = QStringLiteral("Ruzid Ivedur image %1").arg(tag);
        t.version = tag;
        out.items.push_back(t);
    }
    out.op_result = OPResult::ok();
    return out;
}

CloudInstanceTypeDef ContainerProvider::machine_type() {
    CloudInstanceTypeDef d = CloudInstances::find(QStringLiteral("local"), QStringLiteral("local.container")).value_or(CloudInstanceTypeDef{});
    d.instance_type = QStringLiteral("local.container");
    d.cloud = QStringLiteral("local");
    // Half of this computer, at most 4 processors and 8 GB: the rest stays with the application and the desktop.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    d.cpu_cores = std::clamp(cores / 2, 1, 4);
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    const double host_gb = pages > 0 && page > 0 ? double(pages) * double(page) / (1024.0 * 1024 * 1024) : 2.0;
    d.memory_gb = std::clamp(std::floor(host_gb / 2), 1.0, 8.0);
    d.default_ = true;
    return d;
}

ListResult<CloudInstanceTypeDef> ContainerProvider::list_instance_types(const CloudRegionPtr&) {
    ListResult<CloudInstanceTypeDef> out;
    out.items.push_back(machine_type());
    out.op_result = OPResult::ok();
    return out;
}

}  // namespace vantoracore
