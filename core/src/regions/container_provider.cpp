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
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <thread>

#include <fcntl.h>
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

std::optional<CloudNodePtr> node_of(const QJsonObject& o, const CloudRegionPtr& region) {
    const QString id = o.contains(QStringLiteral("ID")) ? o.value(QStringLiteral("ID")).toString()
                                                         : o.value(QStringLiteral("Id")).toString();
    if (!valid_container_id(id)) return std::nullopt;
    auto node = std::make_shared<CloudNode>();
    node->instance_id = id;
    node->name = first_name(o.value(QStringLiteral("Names")));
    node->uuid = label_value(o.value(QStringLiteral("Labels")), UUID_LABEL);
    node->version = o.value(QStringLiteral("Image")).toString().section(QLatin1Char(':'), -1);
    node->dns_address = QStringLiteral("127.0.0.1");
    node->short_desc = QStringLiteral("Container on this computer");
    node->region = region;
    node->state = state_of(o.value(QStringLiteral("State")).toString());
    const bool running = node->state == NodeState::RUNNING;
    node->ready = false;  // a listing says the container runs, not that its agent answers
    node->is_active = running;
    node->is_inactive = !running;
    node->can_start = node->state == NodeState::STOPPED || node->state == NodeState::PENDING;
    node->can_stop = running;
    node->can_reboot = running;
    node->can_be_terminated = true;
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

OPResult not_this_homes() {
    return OPResult::fail(QStringLiteral("This container was not started from this Vantora AI home: it is left as it is"),
                          std::nullopt, OPResultErrorCode::ACCESS_DENIED);
}

OPResult token_refused() {
    return OPResult::fail(QStringLiteral("The Ruzid Ivedur's token is not a plain file in its own folder; it was not mounted"),
                          std::nullopt, OPResultErrorCode::INTERNAL);
}

CliResult run_on_node(const CloudNodePtr& node, const QString& verb, const QStringList& options = {}) {
    if (!node || !valid_container_id(node->instance_id)) return {std::nullopt, not_found()};
    return run_cli(QStringList{verb} + options + QStringList{node->instance_id});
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
        if (belongs_here((*objects)[i])) mine.items.push_back(all.items[i]);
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
        if (listed && (*listed)->instance_id == node->instance_id) return belongs_here(o) ? OPResult::ok() : not_this_homes();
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

        QStringList argv{QStringLiteral("run"), QStringLiteral("-d"),
                         QStringLiteral("--label"), WORKER_LABEL,
                         QStringLiteral("--label"), UUID_LABEL + QLatin1Char('=') + uuid,
                         QStringLiteral("--label"), HOME_LABEL + QLatin1Char('=') + home_label_value(),
                         QStringLiteral("--name"), name,
                         QStringLiteral("-p"), QStringLiteral("127.0.0.1::%1").arg(AGENT_PORT)};
        for (int port : SERVICE_PORTS) argv << QStringLiteral("-p") << QStringLiteral("127.0.0.1::%1").arg(port);
        argv << QStringLiteral("-v") << token_path(uuid) + QStringLiteral(":/run/vnt/token:ro");
        container_user_args(&argv);
        // Whatever runs inside never gains a privilege: no capability, and no set-user-id program raises it.
        argv << QStringLiteral("--cap-drop=all") << QStringLiteral("--security-opt=no-new-privileges");
        std::optional<CloudInstanceTypeDef> type;
        if (!args.instance_type || *args.instance_type == machine_type().instance_type)
            type = machine_type();
        else
            type = CloudInstances::find(QStringLiteral("local"), *args.instance_type);
        if (type && type->cpu_cores > 0 && type->memory_gb > 0) {
            argv << QStringLiteral("--cpus") << QString::number(type->cpu_cores)
                 << QStringLiteral("--memory") << QStringLiteral("%1m").arg(qRound64(type->memory_gb * 1024))
                 << QStringLiteral("--label") << CPUS_LABEL + QLatin1Char('=') + QString::number(type->cpu_cores)
                 << QStringLiteral("--label") << MEMORY_LABEL + QLatin1Char('=') + QString::number(type->memory_gb);
        }
        argv << image;
        if (!token_is_plain(uuid)) {
            remove_token_folder(uuid);
            return {nullptr, token_refused()};
        }
        const CliResult r = run_cli(argv);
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
    return run_on_node(node, QStringLiteral("start")).op_result;
}

OPResult ContainerProvider::stop(const CloudNodePtr& node) {
    if (const OPResult mine = require_this_homes(node); !mine.success) return mine;
    const OPResult r = run_on_node(node, QStringLiteral("stop")).op_result;
    if (r.success) {
        node->state = NodeState::STOPPED;
        node->ready = false;
    }
    return r;
}

OPResult ContainerProvider::terminate(const CloudNodePtr& node) {
    if (const OPResult mine = require_this_homes(node); !mine.success) return mine;
    // A running container is removed too (rm alone refuses it on both engines).
    const OPResult r = run_on_node(node, QStringLiteral("rm"), {QStringLiteral("-f")}).op_result;
    if (r.success) {
        node->state = NodeState::TERMINATED;
        node->ready = false;
        if (valid_uuid(node->uuid)) remove_token_folder(node->uuid);
    }
    return r;
}

std::optional<std::map<int, int>> ContainerProvider::published_ports(const CloudNode& node, OPResult* why) {
    if (!valid_container_id(node.instance_id)) {
        if (why) *why = not_found();
        return std::nullopt;
    }
    const CliResult r = run_cli({QStringLiteral("port"), node.instance_id});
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
                node->state = NodeState::RUNNING;
                node->ready = true;
                node->is_active = node->can_stop = true;
                node->is_inactive = node->can_start = false;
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
