// Simulated cloud-account regions: the fixture's regions, types, templates, timings and failures, each worker a
// real local agent.
#include "simulated_fixture.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/files.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/ssl_session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <sys/stat.h>

namespace vantoracore {

namespace {

using simulation::Fixture;
using simulation::FixturePtr;

QMutex& folders_mutex() {
    static QMutex* m = new QMutex;  // kept to the end of the process: exit handlers may list or stop workers
    return *m;
}

QString folder_of(const QString& uuid) { return SimulatedProvider::simulation_dir() + QLatin1Char('/') + uuid; }

bool valid_uuid(const QString& uuid) {
    return !uuid.isEmpty() && !QUuid::fromString(uuid).isNull() && !uuid.contains(QLatin1Char('/'));
}

QJsonObject read_meta(const QString& folder) {
    QFile f(folder + QStringLiteral("/node.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.read(1 << 16)).object();
}

// node.json's record of whether the vendor has the machine running (the agent's process says only whether it
// runs now).
const QString RUNNING_KEY = QStringLiteral("vendor_running");

void write_meta(const QString& folder, const QJsonObject& meta) {
    AtomicFile::write(folder + QStringLiteral("/node.json"), QJsonDocument(meta).toJson(QJsonDocument::Compact), 0600);
}

CloudRegionPtr region_record(const simulation::Region& r) {
    auto region = std::make_shared<AWSRegion>(r.name, r.long_name);
    region->short_name = r.short_name;
    return region;
}

// The fixture when it reads and names the region; else the error for this region.
struct Served {
    FixturePtr fixture;
    const simulation::Region* region = nullptr;
    OPResult op_result;
};

Served served(const CloudRegion* region) {
    simulation::FixtureResult loaded = simulation::active();
    if (!loaded.fixture) return {nullptr, nullptr, loaded.op_result};
    const simulation::Region* r = region && region->is_aws ? loaded.fixture->region(region->name) : nullptr;
    if (!r) return {nullptr, nullptr, AWSProvider::not_configured()};
    return {loaded.fixture, r, OPResult::ok()};
}

std::optional<OPResult> injected(const simulation::Region& region, const QString& operation) {
    const auto it = region.failures.constFind(operation);
    if (it == region.failures.constEnd()) return std::nullopt;
    return it->result();
}

qint64 now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

// How much longer than its pending time a launch that waits for the vendor waits at most.
constexpr qint64 VENDOR_WAIT_MS = 60000;

CloudNodePtr record_of(const QString& uuid, const Fixture& fixture, const simulation::Region& region) {
    const QString folder = folder_of(uuid);
    const QJsonObject meta = read_meta(folder);
    auto node = std::make_shared<CloudNode>();
    node->uuid = uuid;
    node->instance_id = QStringLiteral("sim-") + uuid;
    node->name = meta.value(QStringLiteral("name")).toString();
    node->version = meta.value(QStringLiteral("version")).toString();
    node->dns_address = QStringLiteral("127.0.0.1");
    node->short_desc = region.long_name;
    node->region = region_record(region);
    node->instance_type_def = fixture.instance_type(meta.value(QStringLiteral("instance_type")).toString());
    const bool running = LocalAgent::is_running(folder);
    const bool pending = running && (!LocalAgent::is_ready(folder) ||
                                     now_ms() < static_cast<qint64>(meta.value(QStringLiteral("pending_until")).toDouble()) ||
                                     region.failures.contains(QStringLiteral("ready")));
    node->state = running ? (pending ? NodeState::PENDING : NodeState::RUNNING) : NodeState::STOPPED;
    node->ready = running && !pending;
    node->is_active = running;
    node->is_inactive = !running;
    node->can_start = !running;
    node->can_stop = running;
    node->can_reboot = running && !pending;
    node->can_be_terminated = true;
    return node;
}

// The node's folder when it belongs to a served region.
struct NodeFolder {
    QString folder;
    Served served;
};

NodeFolder node_folder(const CloudNode* node) {
    if (!node) return {{}, {nullptr, nullptr, OPResult::fail(QStringLiteral("No Ruzid Ivedur"), std::nullopt, OPResultErrorCode::NOT_FOUND)}};
    Served s = served(node->region.get());
    if (!s.fixture) return {{}, s};
    const QString folder = folder_of(node->uuid);
    if (!valid_uuid(node->uuid) || read_meta(folder).value(QStringLiteral("region")).toString() != s.region->name)
        return {{}, {nullptr, nullptr, OPResult::fail(QStringLiteral("Ruzid Ivedur not found"), std::nullopt, OPResultErrorCode::NOT_FOUND)}};
    return {folder, s};
}

// The files a launch hands to the new machine, written into its home (0600). A name must be a plain file name;
// the server key's entry names the core's own key file, which must lie in the core's TLS folder.
OPResult place_launch_files(const QString& home, const std::vector<std::pair<QString, QString>>& files) {
    const QString tls_root = QFileInfo(CoreDef::home_dir() + QStringLiteral("/tls")).canonicalFilePath();
    for (const auto& [name, text] : files) {
        if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || FileNameUtil::safe_component(name) != name)
            return OPResult::fail(QStringLiteral("Not a file name for the new Ruzid Ivedur: %1").arg(name), std::nullopt,
                                  OPResultErrorCode::USER_INPUT);
        QByteArray content = text.toUtf8();
        if (name == SSLSessionManager::KEY_FILE) {
            const QString key_path = QFileInfo(text).canonicalFilePath();
            QFile key(key_path);
            if (tls_root.isEmpty() || key_path.isEmpty() || !key_path.startsWith(tls_root + QLatin1Char('/')) ||
                !key.open(QIODevice::ReadOnly))
                return OPResult::fail(QStringLiteral("The server key for the new Ruzid Ivedur cannot be read"));
            content = key.read(1 << 16);
        }
        AtomicFile::write(home + QLatin1Char('/') + name, content, 0600);
    }
    return OPResult::ok();
}

// What a launch gives the machine besides its type and template.
struct Made {
    std::optional<int> disk_gb;
    std::vector<std::pair<QString, QString>> files;
};

// Makes a worker's folder and, when it should run, starts its agent; PENDING for the fixture's pending time.
OPResult create_worker(const QString& uuid, const QString& name, const Fixture& fixture, const simulation::Region& region,
                       const QString& instance_type, const QString& template_id, bool run, const Made& made = {}) {
    const QString folder = folder_of(uuid);
    const OPResult prepared = LocalAgent::prepare(folder);
    if (!prepared.success) return prepared;
    const OPResult placed = place_launch_files(folder + QStringLiteral("/home"), made.files);
    if (!placed.success) {
        QDir(folder).removeRecursively();
        return placed;
    }
    if (made.disk_gb) AtomicFile::write(folder + QLatin1Char('/') + LocalAgent::DISK_GB_FILE, QByteArray::number(*made.disk_gb), 0600);
    QString version = app_version();
    for (const InstanceTemplate& t : fixture.templates)
        if (t.instance_template_id == template_id) version = t.version;
    write_meta(folder, QJsonObject{{QStringLiteral("name"), name},
                                   {QStringLiteral("region"), region.name},
                                   {QStringLiteral("instance_type"), instance_type},
                                   {QStringLiteral("template"), template_id},
                                   {QStringLiteral("version"), version},
                                   {QStringLiteral("pending_until"), static_cast<double>(now_ms() + fixture.pending_ms)},
                                   {RUNNING_KEY, run}});
    if (!run) return OPResult::ok();
    const OPResult started = LocalAgent::start(folder);
    if (!started.success) QDir(folder).removeRecursively();  // never listed as a worker that cannot run
    return started;
}

// The regions this run has listed. Agents end with the application while the vendor's machines would run on,
// so a region's first listing in a run starts again every worker the vendor has running (the fixture's and
// those launched, the same rule for each): the state the user left it in, not the fixture's first one.
QSet<QString>& regions_listed_this_run() {
    static QSet<QString>* s = new QSet<QString>;  // kept to the end of the process, like the agents' folders lock
    return *s;
}

// Whether the vendor has the worker running: what its launch, Resume and Stop made it. A worker made before this
// was kept reads as its fixture entry says (a launched one as stopped).
bool vendor_running(const QJsonObject& meta, const QString& uuid, const QStringList& seeded_running) {
    const QJsonValue v = meta.value(RUNNING_KEY);
    return v.isBool() ? v.toBool() : seeded_running.contains(uuid);
}

QString seed_uuid(const simulation::SeedNode& n) {
    static const QUuid ns = QUuid::fromString(QStringLiteral("{6f1c2d1e-5b7a-4c39-9a43-2f0e8d9b7c11}"));
    return QUuid::createUuidV5(ns, n.region + QLatin1Char('\n') + n.name).toString(QUuid::WithoutBraces);
}

// The region's first use in this run (a listing, a launch, a start, stop or terminate): its workers the vendor
// has running get their agents again, pending for the fixture's pending time as at any start. Later uses take
// the agents as they are, so a worker whose agent ended meanwhile (killed, or its other application quit) reads
// stopped until it is started. The caller holds folders_mutex.
void resume_vendor_state(const Fixture& fixture, const simulation::Region& region) {
    if (regions_listed_this_run().contains(region.name)) return;
    regions_listed_this_run().insert(region.name);
    QStringList seeded_running;
    for (const simulation::SeedNode& n : fixture.nodes)
        if (n.region == region.name && n.running) seeded_running << seed_uuid(n);
    const QDir dir(SimulatedProvider::simulation_dir());
    for (const QString& uuid : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = folder_of(uuid);
        if (!valid_uuid(uuid) || !QFileInfo::exists(folder + QStringLiteral("/token"))) continue;
        QJsonObject meta = read_meta(folder);
        if (meta.value(QStringLiteral("region")).toString() != region.name) continue;
        if (!vendor_running(meta, uuid, seeded_running) || LocalAgent::is_running(folder)) continue;
        meta.insert(QStringLiteral("pending_until"), static_cast<double>(now_ms() + fixture.pending_ms));
        write_meta(folder, meta);
        const OPResult started = LocalAgent::start(folder);
        if (!started.success)
            log_manager_glbl().get_logger().warning(QStringLiteral("Could not start the simulated Ruzid Ivedur %1 again: %2")
                                                        .arg(meta.value(QStringLiteral("name")).toString(), started.msg.value_or(QString())));
    }
}

// resume_vendor_state for an operation on one worker; a failure there is logged, the operation goes on.
void first_use(const Fixture& fixture, const simulation::Region& region) {
    try {
        QMutexLocker l(&folders_mutex());
        resume_vendor_state(fixture, region);
    } catch (...) {
        log_manager_glbl().get_logger().warning(QStringLiteral("Could not start the simulated Ruzid Ivedurs of %1 again: %2")
                                                    .arg(region.name, Err::get_err_traceback()));
    }
}

// The fixture's starting workers, made once per core home (a terminated one stays gone).
void seed(const Fixture& fixture, const simulation::Region& region) {
    const QString seeded_path = SimulatedProvider::simulation_dir() + QStringLiteral("/seeded");
    QFile seeded_file(seeded_path);
    QStringList seeded;
    if (seeded_file.open(QIODevice::ReadOnly))
        seeded = QString::fromUtf8(seeded_file.read(1 << 20)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    bool changed = false;
    for (const simulation::SeedNode& n : fixture.nodes) {
        if (n.region != region.name) continue;
        const QString uuid = seed_uuid(n);
        if (seeded.contains(uuid)) continue;
        const QString instance_type = n.instance_type.isEmpty() ? fixture.instance_types.front().instance_type : n.instance_type;
        const QString template_id = fixture.templates.empty() ? QString() : fixture.templates.front().instance_template_id;
        const OPResult made = create_worker(uuid, n.name, fixture, region, instance_type, template_id, n.running);
        if (!made.success) {
            log_manager_glbl().get_logger().warning(QStringLiteral("Could not start the simulated Ruzid Ivedur %1: %2")
                                                        .arg(n.name, made.msg.value_or(QString())));
            continue;
        }
        seeded << uuid;
        changed = true;
    }
    if (changed) AtomicFile::write(seeded_path, seeded.join(QLatin1Char('\n')).toUtf8(), 0600);
}

}  // namespace

QString SimulatedProvider::simulation_dir() { return CoreDef::home_dir() + QStringLiteral("/simulation"); }

QString SimulatedProvider::fixture_path() {
    try {
        return core_conf_glbl().development_settings__simulation_fixture().value_or(QString()).trimmed();
    } catch (...) {
        return {};  // an unreadable setting sets no simulation
    }
}

ListResult<CloudRegionPtr> SimulatedProvider::aws_regions() {
    const simulation::FixtureResult loaded = simulation::active();
    if (!loaded.fixture) return {{}, loaded.op_result};
    ListResult<CloudRegionPtr> out;
    for (const simulation::Region& r : loaded.fixture->regions)
        if (r.kind == QLatin1String("aws")) out.items.push_back(region_record(r));
    out.op_result = OPResult::ok();
    return out;
}

bool SimulatedProvider::serves(const CloudRegion& region) { return served(&region).fixture != nullptr; }

ListResult<CloudNodePtr> SimulatedProvider::list_nodes(const CloudRegionPtr& region) {
    const Served s = served(region.get());
    if (!s.fixture) return {{}, s.op_result};
    if (auto failed = injected(*s.region, QStringLiteral("list"))) return {{}, *failed};
    try {
        QMutexLocker l(&folders_mutex());
        // Before the seeding: a worker made now is started by its making.
        resume_vendor_state(*s.fixture, *s.region);
        seed(*s.fixture, *s.region);
        ListResult<CloudNodePtr> out;
        const QDir dir(simulation_dir());
        for (const QString& uuid : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!valid_uuid(uuid) || !QFileInfo::exists(folder_of(uuid) + QStringLiteral("/token"))) continue;
            if (read_meta(folder_of(uuid)).value(QStringLiteral("region")).toString() != s.region->name) continue;
            out.items.push_back(record_of(uuid, *s.fixture, *s.region));
        }
        out.op_result = OPResult::ok();
        return out;
    } catch (...) {
        return {{}, OPResult::from_exception(QStringLiteral("Could not list the simulated Ruzid Ivedurs"))};
    }
}

ProviderNodeResult SimulatedProvider::launch(const LaunchArgs& args) {
    const Served s = served(args.region.get());
    if (!s.fixture) return {nullptr, s.op_result};
    if (auto failed = injected(*s.region, QStringLiteral("launch"))) return {nullptr, *failed};
    QString instance_type;
    if (args.instance_type && !args.instance_type->isEmpty()) {
        if (!s.fixture->instance_type(*args.instance_type))
            return {nullptr, OPResult::fail(QStringLiteral("Unknown machine type %1").arg(*args.instance_type), std::nullopt,
                                            OPResultErrorCode::USER_INPUT)};
        instance_type = *args.instance_type;
    } else {
        instance_type = s.fixture->instance_types.front().instance_type;
        for (const CloudInstanceTypeDef& d : s.fixture->instance_types)
            if (d.default_) instance_type = d.instance_type;
    }
    QString template_id;
    if (args.instance_template_id && !args.instance_template_id->isEmpty()) {
        bool known = false;
        for (const InstanceTemplate& t : s.fixture->templates) known = known || t.instance_template_id == *args.instance_template_id;
        if (!known)
            return {nullptr, OPResult::fail(QStringLiteral("Unknown template %1").arg(*args.instance_template_id), std::nullopt,
                                            OPResultErrorCode::USER_INPUT)};
        template_id = *args.instance_template_id;
    } else if (!s.fixture->templates.empty()) {
        template_id = s.fixture->templates.front().instance_template_id;
    }
    Made given;
    QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (const std::optional<CloudInstanceConfig>& config = args.instance_config) {
        if (config->disk_size && *config->disk_size < 1)
            return {nullptr, OPResult::fail(QStringLiteral("The disk size must be at least 1 GB"), std::nullopt,
                                            OPResultErrorCode::USER_INPUT)};
        if (!valid_uuid(config->uuid))
            return {nullptr, OPResult::fail(QStringLiteral("Not a Ruzid Ivedur id"), std::nullopt, OPResultErrorCode::USER_INPUT)};
        uuid = config->uuid;
        given = {config->disk_size, config->launch_instance_settings};
    }
    try {
        const QString name = args.name.isEmpty() ? QStringLiteral("Simulated Ruzid Ivedur %1").arg(uuid.left(8)) : args.name;
        {
            QMutexLocker l(&folders_mutex());
            resume_vendor_state(*s.fixture, *s.region);
            // One description makes one machine: the same one sent again is refused, nothing is overwritten.
            if (QFileInfo::exists(folder_of(uuid)))
                return {nullptr, OPResult::fail(QStringLiteral("This Ruzid Ivedur has been launched already"), std::nullopt,
                                                OPResultErrorCode::USER_INPUT)};
            const OPResult made = create_worker(uuid, name, *s.fixture, *s.region, instance_type, template_id, true, given);
            if (!made.success) return {nullptr, made};
        }
        CloudNodePtr node = record_of(uuid, *s.fixture, *s.region);
        if (args.wait_until_cloud_provider_ready) {
            // The vendor has the machine running once it leaves PENDING; the agent's own readiness is the caller's wait.
            QElapsedTimer t;
            t.start();
            while (node->state == NodeState::PENDING && t.elapsed() < s.fixture->pending_ms + VENDOR_WAIT_MS &&
                   !(args.interrupted && args.interrupted())) {
                QThread::msleep(50);
                node = record_of(uuid, *s.fixture, *s.region);
            }
        }
        return {node, OPResult::ok()};
    } catch (...) {
        return {nullptr, OPResult::from_exception(QStringLiteral("Could not launch a simulated Ruzid Ivedur"))};
    }
}

OPResult SimulatedProvider::start(const CloudNodePtr& node) {
    const NodeFolder nf = node_folder(node.get());
    if (nf.folder.isEmpty()) return nf.served.op_result;
    if (auto failed = injected(*nf.served.region, QStringLiteral("start"))) return *failed;
    first_use(*nf.served.fixture, *nf.served.region);
    if (LocalAgent::is_running(nf.folder)) return OPResult::ok(QStringLiteral("Already running"));
    try {
        QJsonObject meta = read_meta(nf.folder);
        meta.insert(QStringLiteral("pending_until"), static_cast<double>(now_ms() + nf.served.fixture->pending_ms));
        meta.insert(RUNNING_KEY, true);
        write_meta(nf.folder, meta);
        const OPResult started = LocalAgent::start(nf.folder);
        if (started.success) node->take_life_cycle(*record_of(node->uuid, *nf.served.fixture, *nf.served.region));
        return started;
    } catch (...) {
        return OPResult::from_exception(QStringLiteral("Could not start the simulated Ruzid Ivedur"));
    }
}

OPResult SimulatedProvider::stop(const CloudNodePtr& node) {
    const NodeFolder nf = node_folder(node.get());
    if (nf.folder.isEmpty()) return nf.served.op_result;
    if (auto failed = injected(*nf.served.region, QStringLiteral("stop"))) return *failed;
    first_use(*nf.served.fixture, *nf.served.region);
    try {
        QJsonObject meta = read_meta(nf.folder);
        meta.insert(RUNNING_KEY, false);
        write_meta(nf.folder, meta);
    } catch (...) {
        return OPResult::from_exception(QStringLiteral("Could not stop the simulated Ruzid Ivedur"));
    }
    LocalAgent::stop(nf.folder);
    node->take_life_cycle(*record_of(node->uuid, *nf.served.fixture, *nf.served.region));
    return OPResult::ok();
}

OPResult SimulatedProvider::terminate(const CloudNodePtr& node) {
    const NodeFolder nf = node_folder(node.get());
    if (nf.folder.isEmpty()) return nf.served.op_result;
    if (auto failed = injected(*nf.served.region, QStringLiteral("terminate"))) return *failed;
    first_use(*nf.served.fixture, *nf.served.region);
    LocalAgent::stop(nf.folder);
    QMutexLocker l(&folders_mutex());
    if (!QDir(nf.folder).removeRecursively())
        return OPResult::fail(QStringLiteral("Could not remove the simulated Ruzid Ivedur's folder"), nf.folder);
    node->state = NodeState::TERMINATED;
    node->ready = false;
    return OPResult::ok();
}

bool SimulatedProvider::wait_until_ready(const CloudNodePtr& node, std::chrono::milliseconds timeout) {
    QElapsedTimer t;
    t.start();
    while (true) {
        const NodeFolder nf = node_folder(node.get());
        if (nf.folder.isEmpty()) return false;
        if (!LocalAgent::is_running(nf.folder) && t.elapsed() > 500) return false;
        const CloudNodePtr fresh = record_of(node->uuid, *nf.served.fixture, *nf.served.region);
        if (fresh->state == NodeState::RUNNING) {
            node->take_life_cycle(*fresh);
            return true;
        }
        if (t.elapsed() > timeout.count()) return false;
        QThread::msleep(20);
    }
}

std::optional<NodeConnectionDetails> SimulatedProvider::connection_details(const CloudNode& node, OPResult* why) {
    const NodeFolder nf = node_folder(&node);
    if (nf.folder.isEmpty()) {
        if (why) *why = nf.served.op_result;
        return std::nullopt;
    }
    if (record_of(node.uuid, *nf.served.fixture, *nf.served.region)->state == NodeState::PENDING) {
        if (why) *why = OPResult::fail(QStringLiteral("The Ruzid Ivedur is still starting"), std::nullopt, OPResultErrorCode::WEBS_ERROR);
        return std::nullopt;
    }
    return LocalAgent::connection_details(nf.folder, why);
}

ListResult<InstanceTemplate> SimulatedProvider::list_templates(const CloudRegionPtr& region) {
    const Served s = served(region.get());
    if (!s.fixture) return {{}, s.op_result};
    if (auto failed = injected(*s.region, QStringLiteral("templates"))) return {{}, *failed};
    return {s.fixture->templates, OPResult::ok()};
}

ListResult<CloudInstanceTypeDef> SimulatedProvider::list_instance_types(const CloudRegionPtr& region) {
    const Served s = served(region.get());
    if (!s.fixture) return {{}, s.op_result};
    if (auto failed = injected(*s.region, QStringLiteral("instance_types"))) return {{}, *failed};
    return {s.fixture->instance_types, OPResult::ok()};
}

QString SimulatedProvider::local_home(const CloudNode& node) const {
    return valid_uuid(node.uuid) && QFileInfo::exists(folder_of(node.uuid)) ? folder_of(node.uuid) + QStringLiteral("/home")
                                                                             : QString();
}

namespace {

struct Console {
    qint64 pid = 0;
    int port = 0;
    QString users;  // the users file's content it was started with
};

struct Consoles {
    QMutex mutex;
    QHash<QString, Console> by_region;
};

Consoles& consoles() {
    static Consoles* c = new Consoles;  // kept to the end of the process: stopped from exit handlers too
    return *c;
}

// The process exists and is no zombie, whatever it runs yet.
bool process_exists(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    return close > 0 && close + 2 < s.size() && s.at(close + 2) != 'Z' && s.at(close + 2) != 'X';
}

bool console_alive(qint64 pid) {
    QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return pid > 0 && cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains("vantora-stubsvc");
}

// A console that is alive is waited for: on a loaded machine its start takes seconds, and a slow start is not
// a failure. The limit only ends a wait for one that hangs.
constexpr int CONSOLE_START_MS = 120000;

// The region's console on loopback, started when it is not running; its port, or 0 (logged) when it fails.
int console_port(const simulation::Region& region) {
    const QString dir = SimulatedProvider::simulation_dir() + QStringLiteral("/console-") + FileNameUtil::safe_component(region.name);
    const QByteArray users = QJsonDocument(QJsonObject{{QStringLiteral("users"),
                                                        QJsonArray{QJsonObject{{QStringLiteral("username"), region.email},
                                                                               {QStringLiteral("password"), region.password}}}}})
                                 .toJson(QJsonDocument::Compact);
    QMutexLocker l(&consoles().mutex);
    Console& c = consoles().by_region[region.name];
    if (console_alive(c.pid) && c.users == QString::fromUtf8(users)) return c.port;
    if (console_alive(c.pid)) ::kill(static_cast<pid_t>(c.pid), SIGTERM);
    c = {};
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    AtomicFile::write(dir + QStringLiteral("/users.json"), users, 0600);
    const QString port_file = dir + QStringLiteral("/port");
    QFile::remove(port_file);
    const QString exe = QFileInfo(LocalProcessProvider::worker_executable()).path() + QStringLiteral("/vantora-stubsvc");
    qint64 pid = 0;
    // Ends with the application even when it is not stopped (--watch-pid).
    if (!start_detached_from_launcher(exe, {QStringLiteral("--kind"), QStringLiteral("console"),
                                            QStringLiteral("--home"), dir,
                                            QStringLiteral("--port-file"), port_file,
                                            QStringLiteral("--users"), dir + QStringLiteral("/users.json"),
                                            QStringLiteral("--state"), dir + QStringLiteral("/state.json"),
                                            QStringLiteral("--log"), dir + QStringLiteral("/console.log"),
                                            // Its workers are real agents of this build, as the cloud regions' are.
                                            QStringLiteral("--workers-dir"), dir + QStringLiteral("/workers"),
                                            QStringLiteral("--worker-exe"), LocalProcessProvider::worker_executable(),
                                            QStringLiteral("--watch-pid"), QString::number(QCoreApplication::applicationPid())},
                                      &pid)) {
        log_manager_glbl().get_logger().warning(QStringLiteral("Could not start the simulated cluster console: %1").arg(exe));
        return 0;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < CONSOLE_START_MS) {
        QFile f(port_file);
        const int port = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
        if (port > 0) {
            c = {pid, port, QString::fromUtf8(users)};
            return port;
        }
        // Until its exec the child still shows the launcher's command line: only a process that is gone failed.
        if (!process_exists(pid)) break;
        QThread::msleep(20);
    }
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    log_manager_glbl().get_logger().warning(QStringLiteral("The simulated cluster console of %1 did not start").arg(region.name));
    return 0;
}

}  // namespace

CloudRegionList SimulatedProvider::cluster_regions() {
    const simulation::FixtureResult loaded = simulation::active();
    if (!loaded.fixture) return {};
    CloudRegionList out;
    for (const simulation::Region& r : loaded.fixture->regions) {
        if (r.kind != QLatin1String("k8s")) continue;
        const int port = console_port(r);
        if (port <= 0) continue;
        K8sConfig config(QStringLiteral("http://127.0.0.1:%1").arg(port), r.email);
        config.cluster_name = r.name;
        config.region_name = r.long_name;
        config.set_password(r.password);
        out.push_back(std::make_shared<K8sRegion>(config, r.name, r.long_name, r.short_name));
    }
    return out;
}

void simulation::end_run() {
    QMutexLocker l(&folders_mutex());
    regions_listed_this_run().clear();
}

void SimulatedProvider::stop_all() {
    LocalAgent::stop_all_in(simulation_dir());
    QMutexLocker l(&consoles().mutex);
    for (Console& c : consoles().by_region) {
        if (console_alive(c.pid)) ::kill(static_cast<pid_t>(c.pid), SIGTERM);
        c = {};
    }
}

SimulatedProvider& simulated_provider() {
    static SimulatedProvider provider;
    return provider;
}

}  // namespace vantoracore
