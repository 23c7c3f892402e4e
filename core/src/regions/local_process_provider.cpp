// The local-machine region: `vantora-worker agent` processes of this build, one folder each.
#include "vantoracore/regions.h"
#include "vantoracore/utils.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <QUuid>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantoracore {

NodeProvider::~NodeProvider() = default;

namespace {

struct Settings {
    QMutex mutex;
    QString executable;
    std::optional<int> idle_override;
    bool test_hooks = false;
};

Settings& settings() {
    static Settings s;
    return s;
}

// The long-lived thread agents are started from (never a job thread that may end while its agent runs).
QObject* launcher() {
    static QObject* obj = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("vnt-launcher"));
        thread->start();
        auto* o = new QObject;
        o->moveToThread(thread);
        return o;
    }();
    return obj;
}

QString folder_of(const QString& uuid) { return LocalProcessProvider::workers_dir() + QLatin1Char('/') + uuid; }

bool valid_uuid(const QString& uuid) {
    return !uuid.isEmpty() && !QUuid::fromString(uuid).isNull() && !uuid.contains(QLatin1Char('/'));
}

QByteArray read_small(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(4096).trimmed();
}

qint64 read_pid(const QString& folder) { return read_small(folder + QStringLiteral("/pid")).toLongLong(); }

// Until its exec a child started a moment ago still shows this process's command line, and during the exec
// it reads an empty one: a pid written in the last 30 s that reads either is that child (a reused pid that old
// is not taken for it).
bool starting_child(qint64 pid, const QByteArray& line, const QString& folder) {
    static const QByteArray own = [] {
        QFile self(QStringLiteral("/proc/self/cmdline"));
        return self.open(QIODevice::ReadOnly) ? self.readAll() : QByteArray();
    }();
    if (line.isEmpty()) {
        // Mid-exec: its name is already the agent program's (kernel threads read an empty line too).
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
        if (name.isEmpty() || name != QFile::encodeName(QFileInfo(LocalProcessProvider::worker_executable()).fileName()).left(15))
            return false;
    } else if (own.isEmpty() || line != own) {
        return false;
    }
    const QDateTime written = QFileInfo(folder + QStringLiteral("/pid")).lastModified();
    return written.isValid() && written.msecsTo(QDateTime::currentDateTime()) < 30000;
}

// Running: the process exists, is no zombie and is our agent for this folder (a reused pid is not).
bool agent_alive(qint64 pid, const QString& folder) {
    if (pid <= 0) return false;
    QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmd.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = cmd.readAll();
    if ((!line.contains("agent") || !line.contains(QFile::encodeName(folder + QStringLiteral("/home")))) &&
        !starting_child(pid, line, folder))
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        const int close = s.lastIndexOf(')');
        if (close > 0 && close + 2 < s.size() && s.at(close + 2) == 'Z') return false;
    }
    return true;
}

// Once a pid is known to be our agent: whether it has not ended yet. A process on its way out reads an empty
// cmdline before it becomes a zombie, so the identity check alone would call it ended too early.
bool still_running(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    if (close <= 0 || close + 2 >= s.size()) return false;
    const char state = s.at(close + 2);
    return state != 'Z' && state != 'X';
}

// SIGTERM, up to 3 s, then SIGKILL.
void end_agent(qint64 pid, const QString& folder) {
    if (!agent_alive(pid, folder)) return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QElapsedTimer t;
    t.start();
    while (still_running(pid) && t.elapsed() < 3000) QThread::msleep(20);
    if (still_running(pid)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        while (still_running(pid) && t.elapsed() < 5000) QThread::msleep(20);
    }
}

QJsonObject read_meta(const QString& folder) {
    QFile f(folder + QStringLiteral("/node.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.read(1 << 16)).object();
}

CloudNodePtr record_of(const QString& uuid) {
    const QString folder = folder_of(uuid);
    const QJsonObject meta = read_meta(folder);
    auto node = std::make_shared<LocalTestCloudNode>();
    node->uuid = uuid;
    node->instance_id = uuid;
    node->name = meta.value(QStringLiteral("name")).toString(QStringLiteral("Local Ruzid Ivedur"));
    node->version = meta.value(QStringLiteral("version")).toString();
    node->dns_address = QStringLiteral("127.0.0.1");
    node->short_desc = QStringLiteral("This computer");
    node->region = local_region();
    const bool running = agent_alive(read_pid(folder), folder);
    const bool ready = running && read_small(folder + QStringLiteral("/port")).toInt() > 0;
    node->state = running ? (ready ? NodeState::RUNNING : NodeState::STARTING) : NodeState::STOPPED;
    node->ready = ready;
    node->is_active = running;
    node->is_inactive = !running;
    node->can_start = !running;
    node->can_stop = running;
    node->can_reboot = running;
    node->can_be_terminated = true;
    return node;
}

// Every application on this home that uses an agent (started it, or reached it) holds a shared lock on its
// folder's `in_use` file, kept until it stops the agent or ends (a lock dies with its process). A quitting
// application stops only an agent it can lock alone: one another application still uses keeps running. The file
// is opened close-on-exec, so no child (the agent itself among them) keeps the lock.
struct Holds {
    QMutex mutex;
    std::map<QString, int> fd_by_folder;
};

Holds& holds() {
    static Holds* h = new Holds;  // kept to the end of the process: agents are stopped from exit handlers too
    return *h;
}

QByteArray in_use_path(const QString& folder) { return QFile::encodeName(folder + QStringLiteral("/in_use")); }

int open_in_use(const QString& folder) {
    return ::open(in_use_path(folder).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void hold(const QString& folder) {
    QMutexLocker l(&holds().mutex);
    if (holds().fd_by_folder.count(folder)) return;
    const int fd = open_in_use(folder);
    if (fd < 0) return;
    // Locked alone: another application is stopping it right now; a later connection asks again.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    holds().fd_by_folder[folder] = fd;
}

void release(const QString& folder) {
    QMutexLocker l(&holds().mutex);
    const auto it = holds().fd_by_folder.find(folder);
    if (it == holds().fd_by_folder.end()) return;
    ::close(it->second);
    holds().fd_by_folder.erase(it);
}

// This process's own hold given up, the folder locked alone for the stop: an fd to close once it is done, or -1
// while another application uses the agent.
int lock_alone(const QString& folder) {
    release(folder);
    const int fd = open_in_use(folder);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts the agent of a folder from the launcher thread; the pid file follows.
OPResult start_agent(const QString& folder) {
    const QString exe = LocalProcessProvider::worker_executable();
    if (!QFileInfo(exe).isExecutable())
        return OPResult::fail(QStringLiteral("The Ruzid Ivedur program is missing: %1").arg(exe), std::nullopt,
                              OPResultErrorCode::NOT_CONFIGURED);
    QFile::remove(folder + QStringLiteral("/port"));
    QStringList args{QStringLiteral("agent"),
                     QStringLiteral("--home"), folder + QStringLiteral("/home"),
                     QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--port-file"), folder + QStringLiteral("/port"),
                     QStringLiteral("--token-file"), folder + QStringLiteral("/token"),
                     QStringLiteral("--idle-seconds"), QString::number(LocalProcessProvider::idle_seconds()),
                     // It ends soon after the last application using it (this one, or another that said hello).
                     QStringLiteral("--app-pid"), QString::number(QCoreApplication::applicationPid())};
    // A machine made with its own disk size reports that size (the folder's `disk_gb`).
    if (const int disk_gb = read_small(folder + QStringLiteral("/") + LocalAgent::DISK_GB_FILE).toInt(); disk_gb > 0)
        args << QStringLiteral("--disk-gb") << QString::number(disk_gb);
    {
        QMutexLocker l(&settings().mutex);
        if (settings().test_hooks) args << QStringLiteral("--test-hooks");
    }
    qint64 pid = 0;
    bool started = false;
    QMetaObject::invokeMethod(launcher(), [&] {
        QProcess p;
        p.setProgram(exe);
        p.setArguments(args);
        p.setWorkingDirectory(folder);
        QProcessEnvironment env;
        const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), mine.value(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")));
        env.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        if (mine.contains(QStringLiteral("VNT_DEBUG"))) env.insert(QStringLiteral("VNT_DEBUG"), mine.value(QStringLiteral("VNT_DEBUG")));
        OSHelper::keep_machine_settings(env);
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(folder + QStringLiteral("/agent.err"));
        started = p.startDetached(&pid);
    }, Qt::BlockingQueuedConnection);
    if (!started || pid <= 0)
        return OPResult::fail(QStringLiteral("Could not start the Ruzid Ivedur program"), exe);
    AtomicFile::write(folder + QStringLiteral("/pid"), QByteArray::number(pid), 0600);
    hold(folder);
    return OPResult::ok();
}

}  // namespace

LocalProcessProvider::LocalProcessProvider() = default;
LocalProcessProvider::~LocalProcessProvider() = default;

QString LocalProcessProvider::workers_dir() { return CoreDef::home_dir() + QStringLiteral("/workers"); }

void LocalProcessProvider::set_worker_executable(const QString& path) {
    QMutexLocker l(&settings().mutex);
    settings().executable = path;
}

QString LocalProcessProvider::worker_executable() {
    {
        QMutexLocker l(&settings().mutex);
        if (!settings().executable.isEmpty()) return settings().executable;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vantora-worker");
}

int LocalProcessProvider::idle_seconds() {
    {
        QMutexLocker l(&settings().mutex);
        if (settings().idle_override) return *settings().idle_override;
    }
    const int minutes = user_node_conf_glbl().user_settings__auto_shut_down_minutes();
    return minutes > 0 ? minutes * 60 : 60 * 60;
}

void LocalProcessProvider::set_idle_seconds_override(std::optional<int> seconds) {
    QMutexLocker l(&settings().mutex);
    settings().idle_override = seconds;
}

ListResult<CloudNodePtr> LocalProcessProvider::list_nodes(const CloudRegionPtr&) {
    ListResult<CloudNodePtr> out;
    const QDir dir(workers_dir());
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (valid_uuid(name) && QFileInfo::exists(folder_of(name) + QStringLiteral("/token"))) out.items.push_back(record_of(name));
    out.op_result = OPResult::ok();
    return out;
}

ProviderNodeResult LocalProcessProvider::launch(const LaunchArgs& args) {
    try {
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = folder_of(uuid);
        const OPResult prepared = LocalAgent::prepare(folder);
        if (!prepared.success) return {nullptr, prepared};
        const QString name = args.name.isEmpty() ? QStringLiteral("Local Ruzid Ivedur %1").arg(uuid.left(8)) : args.name;
        AtomicFile::write(folder + QStringLiteral("/node.json"),
                          QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                                    {QStringLiteral("version"), app_version()}})
                              .toJson(QJsonDocument::Compact),
                          0600);
        const OPResult started = start_agent(folder);
        if (!started.success) {
            QDir(folder).removeRecursively();  // never listed as a worker that cannot run
            return {nullptr, started};
        }
        return {record_of(uuid), OPResult::ok()};
    } catch (...) {
        return {nullptr, OPResult::from_exception(QStringLiteral("Could not launch a Ruzid Ivedur"))};
    }
}

OPResult LocalProcessProvider::start(const CloudNodePtr& node) {
    if (!node || !valid_uuid(node->uuid) || !QFileInfo::exists(folder_of(node->uuid)))
        return OPResult::fail(QStringLiteral("Ruzid Ivedur not found"), std::nullopt, OPResultErrorCode::NOT_FOUND);
    const QString folder = folder_of(node->uuid);
    if (agent_alive(read_pid(folder), folder)) return OPResult::ok(QStringLiteral("Already running"));
    try {
        return start_agent(folder);
    } catch (...) {
        return OPResult::from_exception(QStringLiteral("Could not start the Ruzid Ivedur"));
    }
}

OPResult LocalProcessProvider::stop(const CloudNodePtr& node) {
    if (!node || !valid_uuid(node->uuid) || !QFileInfo::exists(folder_of(node->uuid)))
        return OPResult::fail(QStringLiteral("Ruzid Ivedur not found"), std::nullopt, OPResultErrorCode::NOT_FOUND);
    const QString folder = folder_of(node->uuid);
    release(folder);
    end_agent(read_pid(folder), folder);
    QFile::remove(folder + QStringLiteral("/pid"));
    QFile::remove(folder + QStringLiteral("/port"));
    node->take_life_cycle(*record_of(node->uuid));
    return OPResult::ok();
}

OPResult LocalProcessProvider::terminate(const CloudNodePtr& node) {
    const OPResult stopped = stop(node);
    if (!stopped.success) return stopped;
    if (!QDir(folder_of(node->uuid)).removeRecursively())
        return OPResult::fail(QStringLiteral("Could not remove the Ruzid Ivedur's folder"), folder_of(node->uuid));
    node->state = NodeState::TERMINATED;
    return OPResult::ok();
}

bool LocalProcessProvider::wait_until_ready(const CloudNodePtr& node, std::chrono::milliseconds timeout) {
    if (!node || !valid_uuid(node->uuid)) return false;
    const QString folder = folder_of(node->uuid);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() <= timeout.count()) {
        const qint64 pid = read_pid(folder);
        const bool alive = agent_alive(pid, folder);
        // Until its exec a new child still shows the launcher's command line (seconds on a loaded machine):
        // only a process that is gone has failed to start.
        if (!alive && !still_running(pid) && t.elapsed() > 500) return false;
        if (alive && read_small(folder + QStringLiteral("/port")).toInt() > 0) {
            node->take_life_cycle(*record_of(node->uuid));
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

std::optional<NodeConnectionDetails> LocalProcessProvider::connection_details(const CloudNode& node, OPResult* why) {
    auto refuse = [&](const QString& msg, OPResultErrorCode code) -> std::optional<NodeConnectionDetails> {
        if (why) *why = OPResult::fail(msg, std::nullopt, code);
        return std::nullopt;
    };
    if (!valid_uuid(node.uuid)) return refuse(QStringLiteral("Ruzid Ivedur not found"), OPResultErrorCode::NOT_FOUND);
    return LocalAgent::connection_details(folder_of(node.uuid), why);
}

ListResult<InstanceTemplate> LocalProcessProvider::list_templates(const CloudRegionPtr&) {
    InstanceTemplate t;
    t.instance_template_id = QStringLiteral("vantora-worker");
    t.friendly_name = QStringLiteral("Ruzid Ivedur on this computer");
    t.version = app_version();
    t.created_date = QFileInfo(worker_executable()).lastModified();
    return {{t}, OPResult::ok()};
}

ListResult<CloudInstanceTypeDef> LocalProcessProvider::list_instance_types(const CloudRegionPtr&) {
    CloudInstanceTypeDef d;
    d.instance_type = QStringLiteral("local");
    d.cpu_cores = std::max(1u, std::thread::hardware_concurrency());
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) d.memory_gb = static_cast<double>(pages) * page / (1024.0 * 1024 * 1024);
    return {{d}, OPResult::ok()};
}

QString LocalProcessProvider::local_home(const CloudNode& node) const {
    return valid_uuid(node.uuid) ? folder_of(node.uuid) + QStringLiteral("/home") : QString();
}

void LocalProcessProvider::stop_all() { LocalAgent::stop_all_in(workers_dir()); }

OPResult LocalAgent::prepare(const QString& folder) {
    const QString parent = QFileInfo(folder).absolutePath();
    QDir().mkpath(parent);
    ::chmod(QFile::encodeName(parent).constData(), 0700);
    if (!QDir().mkpath(folder + QStringLiteral("/home")))
        return OPResult::fail(QStringLiteral("Could not make the Ruzid Ivedur's folder"), folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    ::chmod(QFile::encodeName(folder + QStringLiteral("/home")).constData(), 0700);
    QByteArray token(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(token.data()), 8);
    AtomicFile::write(folder + QStringLiteral("/token"), token.toHex(), 0600);
    return OPResult::ok();
}

OPResult LocalAgent::start(const QString& folder) {
    if (is_running(folder)) return OPResult::ok(QStringLiteral("Already running"));
    return start_agent(folder);
}

bool LocalAgent::is_running(const QString& folder) { return agent_alive(read_pid(folder), folder); }

bool LocalAgent::is_ready(const QString& folder) {
    return is_running(folder) && read_small(folder + QStringLiteral("/port")).toInt() > 0;
}

void LocalAgent::stop(const QString& folder) {
    release(folder);
    end_agent(read_pid(folder), folder);
    QFile::remove(folder + QStringLiteral("/pid"));
    QFile::remove(folder + QStringLiteral("/port"));
}

std::optional<NodeConnectionDetails> LocalAgent::connection_details(const QString& folder, OPResult* why) {
    auto refuse = [&](const QString& msg, OPResultErrorCode code) -> std::optional<NodeConnectionDetails> {
        if (why) *why = OPResult::fail(msg, std::nullopt, code);
        return std::nullopt;
    };
    const int port = read_small(folder + QStringLiteral("/port")).toInt();
    const QByteArray token = read_small(folder + QStringLiteral("/token"));
    if (token.isEmpty()) return refuse(QStringLiteral("Ruzid Ivedur not found"), OPResultErrorCode::NOT_FOUND);
    if (port <= 0 || !agent_alive(read_pid(folder), folder))
        return refuse(QStringLiteral("The Ruzid Ivedur is not running"), OPResultErrorCode::WEBS_ERROR);
    hold(folder);
    NodeConnectionDetails d;
    d.url = QUrl(QStringLiteral("ws://127.0.0.1:%1/vnt/v1").arg(port));
    d.token = token;
    return d;
}

namespace {

// Agents told to end and not yet waited for, each with its folder's lock (held alone until it has ended) and
// when it was told, on one clock.
struct Stopping {
    QMutex mutex;
    struct Agent {
        qint64 pid;
        QString folder;
        int lock;
        qint64 told_ms;
    };
    std::vector<Agent> agents;
    QElapsedTimer clock;
};

Stopping& stopping() {
    static Stopping* s = [] {
        auto* made = new Stopping;  // kept to the end of the process: agents are stopped from exit handlers too
        made->clock.start();
        return made;
    }();
    return *s;
}

}  // namespace

void LocalAgent::begin_stop_all_in(const QString& parent) {
    Stopping& st = stopping();
    QMutexLocker l(&st.mutex);
    const QDir dir(parent);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = parent + QLatin1Char('/') + name;
        if (std::any_of(st.agents.begin(), st.agents.end(), [&](const Stopping::Agent& a) { return a.folder == folder; })) continue;
        const qint64 pid = read_pid(folder);
        if (!agent_alive(pid, folder)) {
            release(folder);
            continue;
        }
        const int lock = lock_alone(folder);
        if (lock < 0) {
            log_manager_glbl().get_logger().info(
                QStringLiteral("Another application uses the Ruzid Ivedur in %1: it keeps running").arg(folder));
            continue;
        }
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        st.agents.push_back({pid, folder, lock, st.clock.elapsed()});
    }
}

void LocalAgent::finish_stopping() {
    Stopping& st = stopping();
    QMutexLocker l(&st.mutex);
    // Each has up to 3 s from its SIGTERM before SIGKILL; they are waited for together.
    const auto any_alive = [&](qint64 within_ms) {
        for (const Stopping::Agent& a : st.agents)
            if (still_running(a.pid) && st.clock.elapsed() - a.told_ms < within_ms) return true;
        return false;
    };
    while (any_alive(3000)) QThread::msleep(20);
    for (const Stopping::Agent& a : st.agents) {
        if (still_running(a.pid)) ::kill(static_cast<pid_t>(a.pid), SIGKILL);
        QFile::remove(a.folder + QStringLiteral("/pid"));
        QFile::remove(a.folder + QStringLiteral("/port"));
    }
    while (any_alive(5000)) QThread::msleep(20);
    for (const Stopping::Agent& a : st.agents) ::close(a.lock);
    st.agents.clear();
}

void LocalAgent::stop_all_in(const QString& parent) {
    begin_stop_all_in(parent);
    finish_stopping();
}

bool start_detached_from_launcher(const QString& program, const QStringList& args, qint64* pid) {
    bool started = false;
    QMetaObject::invokeMethod(launcher(), [&] {
        QProcess p;
        p.setProgram(program);
        p.setArguments(args);
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        started = p.startDetached(pid);
    }, Qt::BlockingQueuedConnection);
    return started;
}

CloudRegionPtr local_region() {
    static const CloudRegionPtr region = std::make_shared<LocalRegion>(QStringLiteral("local"), QStringLiteral("This computer"));
    return region;
}

LocalProcessProvider& local_process_provider() {
    static LocalProcessProvider provider;
    return provider;
}

namespace testing {
void set_worker_test_hooks(bool on) {
    QMutexLocker l(&settings().mutex);
    settings().test_hooks = on;
}
}  // namespace testing

namespace {
struct Registry {
    QMutex mutex;
    std::map<QString, std::shared_ptr<NodeProvider>> by_cloud;
};
Registry& registry() {
    // Container and cloud-account regions have their providers from the start; register_provider replaces them.
    static Registry* r = [] {
        auto* reg = new Registry;  // kept to the end of the process: providers may be asked during shutdown
        reg->by_cloud[QStringLiteral("local_container")] = std::make_shared<ContainerProvider>();
        reg->by_cloud[QStringLiteral("aws")] = std::make_shared<AWSProvider>();
        reg->by_cloud[QStringLiteral("k8s")] = std::make_shared<K8sProvider>();
        return reg;
    }();
    return *r;
}
}  // namespace

void register_provider(const QString& cloud, std::shared_ptr<NodeProvider> provider) {
    QMutexLocker l(&registry().mutex);
    if (provider)
        registry().by_cloud[cloud] = std::move(provider);
    else
        registry().by_cloud.erase(cloud);
}

NodeProvider* provider_for(const CloudRegionPtr& region) {
    if (!region) return nullptr;
    if (region->is_aws && SimulatedProvider::is_active()) return &simulated_provider();
    {
        QMutexLocker l(&registry().mutex);
        const auto it = registry().by_cloud.find(region->cloud);
        if (it != registry().by_cloud.end()) return it->second.get();
    }
    if (region && region->is_local && !region->is_local_container && !region->is_k8s && !region->is_aws)
        return &local_process_provider();
    return nullptr;
}

}  // namespace vantoracore
