// Node requests that need no agent state: files under the home, sources, scripts. Each runs on the agent's
// pool and throws CoreError in the application's words; the agent turns that into the answer.
#include "agent.h"
#include "file_streams.h"

#include "sources/s3_client.h"
#include "sources/worker_sources.h"
#include "util/disk_full.h"
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/python_runner.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantoracore::agent {

namespace {

// The script's guard ends it this much after the agent's own limit (core.conf worker__script_limit_sec), should the
// agent not be there to; a tenth of a short limit, so that the agent's own stop still comes first.
constexpr int SCRIPT_GUARD_MARGIN_S = 60;

// At most a week: the wait below counts milliseconds in an int.
int script_limit_s() { return std::clamp(core_conf_glbl().worker__script_limit_sec(), 1, 7 * 24 * 3600); }
int script_guard_margin_s(int limit_s) { return std::clamp(limit_s / 10, 1, SCRIPT_GUARD_MARGIN_S); }

QString duration_text(int seconds) {
    return seconds % 60 == 0 ? QStringLiteral("%1 minutes").arg(seconds / 60) : QStringLiteral("%1 s").arg(seconds);
}
constexpr qint64 SCRIPT_OUTPUT_CAP = 1 << 20;

QJsonObject body_of(const wire::WireMessage& m) { return m.envelope.value(QStringLiteral("body")).toObject(); }

wire::WireMessage ok(const wire::WireMessage& request, const QJsonObject& body = {}, std::vector<Blob> blobs = {},
                     const OPResult& result = OPResult::ok()) {
    return wire::answer_to(request.envelope, result, body, std::move(blobs));
}

[[noreturn]] void user_error(const QString& text) { throw CoreError(ErrorKind::ValueError, text); }

ConnConfPtr conn_of(const QJsonObject& body) {
    const QJsonValue v = body.value(QStringLiteral("conn_conf"));
    if (!v.isObject()) return nullptr;
    return ConnConfFactory::from_dict(v.toObject());
}

QJsonObject status_of(const QFileInfo& info) {
    return {{QStringLiteral("file_path"), NodeHome::to_node(info.absoluteFilePath())},
            {QStringLiteral("file_size"), static_cast<double>(info.size())},
            {QStringLiteral("file_epoch"), static_cast<double>(info.lastModified().toSecsSinceEpoch())}};
}

QJsonObject meta_to_json(const ObjectStorageMeta& m) {
    QJsonArray children;
    for (const ObjectStorageMeta& c : m.children) children.append(meta_to_json(c));
    return {{QStringLiteral("name"), m.name},
            {QStringLiteral("key"), m.key},
            {QStringLiteral("prefix"), m.prefix},
            {QStringLiteral("size"), static_cast<double>(m.size)},
            {QStringLiteral("is_folder"), m.is_folder},
            {QStringLiteral("last_modified"), m.last_modified.toUTC().toString(Qt::ISODateWithMs)},
            {QStringLiteral("children_loaded"), m.children_loaded == StorageMetaChildrenLoadStatus::LOADED},
            {QStringLiteral("children"), children}};
}

// ---- files ---------------------------------------------------------------------------------------------

// The status of a file seen on its folder's descriptor; `local` names it.
QJsonObject status_of(const QString& local, const struct stat& st) {
    return {{QStringLiteral("file_path"), NodeHome::to_node(local)},
            {QStringLiteral("file_size"), static_cast<double>(st.st_size)},
            {QStringLiteral("file_epoch"), static_cast<double>(st.st_mtim.tv_sec)}};
}

// The files of the folder open at `fd` (taken, closed here), deeper ones too when `recursive`; links are skipped,
// never followed.
void add_files_of(int fd, const QString& local, bool recursive, QJsonArray& list, int depth = 0) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const QString path = local + QLatin1Char('/') + QFile::decodeName(e->d_name);
        if (S_ISREG(st.st_mode)) {
            list.append(status_of(path, st));
        } else if (S_ISDIR(st.st_mode) && recursive && depth < 256) {
            const int child = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) add_files_of(child, path, recursive, list, depth + 1);
        }
    }
    ::closedir(d);
}

wire::WireMessage get_file_status(const wire::WireMessage& request) {
    const QJsonObject body = body_of(request);
    const bool recursive = body.value(QStringLiteral("recursive")).toBool();
    QJsonArray list, missing;
    for (const QJsonValue& v : body.value(QStringLiteral("node_path_list")).toArray()) {
        const QString local = NodeHome::to_local(v.toString());
        // Looked at from the home down, never through a link.
        struct stat st {};
        int folder = -1;
        if (local == NodeHome::local_home()) {
            folder = NodeHome::open_folder(local, v.toString());
            if (folder >= 0 && ::fstat(folder, &st) != 0) st.st_mode = 0;
        } else {
            const HomeEntry entry(local, v.toString());
            if (entry.dir() < 0 || ::fstatat(entry.dir(), entry.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) st.st_mode = 0;
            else if (S_ISDIR(st.st_mode)) folder = entry.open(O_PATH | O_DIRECTORY);
        }
        if (S_ISREG(st.st_mode)) {
            list.append(status_of(local, st));
        } else if (S_ISDIR(st.st_mode) && folder >= 0) {
            const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (readable >= 0) add_files_of(readable, local, recursive, list);
        } else if (st.st_mode == 0 || S_ISLNK(st.st_mode)) {
            missing.append(v.toString());
        }
        if (folder >= 0) ::close(folder);
    }
    return ok(request, {{QStringLiteral("file_status_list"), list}, {QStringLiteral("missing"), missing}});
}

// ---- bucket copies -------------------------------------------------------------------------------------

struct BucketCopy {
    std::shared_ptr<const S3ConnConf> bucket;
    QStringList keys, node_paths;
};

// Checks the whole request before anything moves: an S3 source, lists of equal length, every key and every
// worker path through its gate.
BucketCopy bucket_copy_of(const QJsonObject& body, const QString& key_field, const QString& path_field) {
    const ConnConfPtr conn = conn_of(body);
    auto bucket = std::dynamic_pointer_cast<const S3ConnConf>(conn);
    if (!bucket) user_error(QStringLiteral("A bucket copy needs an S3 bucket"));
    BucketCopy c{bucket, {}, {}};
    for (const QJsonValue& v : body.value(key_field).toArray()) c.keys << v.toString();
    for (const QJsonValue& v : body.value(path_field).toArray()) c.node_paths << v.toString();
    if (c.keys.size() != c.node_paths.size())
        user_error(QStringLiteral("A bucket copy needs one worker path per key (%1 keys, %2 paths)").arg(QString::number(c.keys.size()), QString::number(c.node_paths.size())));
    for (const QString& k : c.keys) s3::check_key(k, false);
    for (const QString& p : c.node_paths)
        if (NodeHome::to_local(p) == NodeHome::local_home()) user_error(QStringLiteral("%1 is a folder").arg(p));
    return c;
}

wire::WireMessage copy_from_bucket(const wire::WireMessage& request) {
    const BucketCopy c = bucket_copy_of(body_of(request), QStringLiteral("key_list"), QStringLiteral("node_path_list"));
    QJsonArray written;
    for (qsizetype i = 0; i < c.keys.size(); ++i) {
        const QString& node_path = c.node_paths.at(i);
        // Its folders made from the home down, never through a link swapped in on the way.
        if (const int made = NodeHome::open_folder(QFileInfo(NodeHome::to_local(node_path)).path(), node_path, true); made >= 0)
            ::close(made);
        // Re-gate now that the folders exist: nothing on the way may have become a link.
        const QString local = NodeHome::to_local(node_path);
        const QFileInfo target(local);
        if (target.isSymLink()) throw link_refusal(node_path);
        if (target.isDir()) throw CoreError(ErrorKind::PermissionError, QStringLiteral("%1 cannot be replaced").arg(node_path));
        s3::download_object(*c.bucket, c.keys.at(i), local);
        written.append(status_of(QFileInfo(local)));
    }
    return ok(request, {{QStringLiteral("file_status_list"), written}});
}

wire::WireMessage copy_to_bucket(const wire::WireMessage& request) {
    const BucketCopy c = bucket_copy_of(body_of(request), QStringLiteral("key_list"), QStringLiteral("node_path_list"));
    for (qsizetype i = 0; i < c.keys.size(); ++i) {
        const QString& node_path = c.node_paths.at(i);
        const QString local = NodeHome::to_local(node_path);
        const QString not_found = QStringLiteral("File %1 not found on this Ruzid Ivedur").arg(node_path);
        if (local == NodeHome::local_home()) throw CoreError(ErrorKind::FileNotFoundError, not_found);
        // Looked at from the home down, never through a link.
        struct stat st {};
        const HomeEntry entry(local, node_path);
        if (entry.dir() >= 0 && ::fstatat(entry.dir(), entry.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            throw link_refusal(node_path);
        if (entry.dir() < 0 || ::fstatat(entry.dir(), entry.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            throw CoreError(ErrorKind::FileNotFoundError, not_found);
        s3::upload_object(*c.bucket, local, c.keys.at(i), node_path);
    }
    return ok(request);
}

// ---- scripts -------------------------------------------------------------------------------------------

QMutex& scripts_mutex() {
    static QMutex m;
    return m;
}
QSet<QString>& running_scripts() {
    static QSet<QString> s;
    return s;
}

QString read_capped(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.read(SCRIPT_OUTPUT_CAP));
}

// Runs a Python script read from a descriptor under its own name (core/py/vnt_script.py).
QString python_script_runner() {
    static const QString text = QString::fromUtf8(core_py_script(QStringLiteral("vnt_script.py")));
    return text;
}

// The shell's own words about the script it sources, as `sh <local>` gives them: dash names the sourced file
// after the script's name and line ("<local>: 2: /proc/self/fd/N: ..."), bash instead of it ("/proc/self/fd/N:
// line 2: ..."). Only at the start of a line, where the shell puts them.
QString shell_words_of(QString err, const QString& file, const QString& local) {
    if (!err.contains(file)) return err;
    const QString f = QRegularExpression::escape(file), l = QRegularExpression::escape(local);
    static const auto options = QRegularExpression::MultilineOption;
    err.replace(QRegularExpression(QStringLiteral("^(%1: \\d+: )%2: ").arg(l, f), options), QStringLiteral("\\1"));
    err.replace(QRegularExpression(QStringLiteral("^%1: ").arg(f), options), local + QStringLiteral(": "));
    return err;
}

struct ScriptRun {
    OPResult result;
    QString out, err;
};

// A script opened from the home down as it was checked, held with its folder for the run: the interpreter reads
// this file by its descriptor and starts in this folder, whatever a process on the worker swaps in meanwhile.
struct HeldScript {
    HomeEntry entry;
    int fd = -1;
    // Throws `not_found` (a user error) for anything but a regular file or a link; the home's refusals as they are.
    HeldScript(const QString& local, const QString& node_path, const QString& not_found) : entry(local, node_path) {
        fd = entry.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 && errno == ELOOP) throw link_refusal(node_path);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            user_error(not_found);
        }
    }
    ~HeldScript() { ::close(fd); }
    HeldScript(const HeldScript&) = delete;
    HeldScript& operator=(const HeldScript&) = delete;
};

// Runs the script to its end or its time limit under a guard: the script and everything it started end with it,
// with the thread waiting here (and so with the agent), or at the guard's own limit.
ScriptRun run_script(const QString& node_path, const QString& local, const HeldScript& script) {
    ScriptRun run;
    // Removed with whatever the script left in it (also what it made unwritable); a kill leaves it to the next
    // start's sweep.
    std::optional<StagingDir> held;
    try {
        held.emplace(QStringLiteral("script"));
    } catch (const CoreError& e) {
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not make a folder for the script's output"), e.message());
    }
    const StagingDir& scratch = *held;
    QProcess p;
    // Read through the descriptor opened beneath the home, run under the script's own name: `$0`, `__file__` and
    // `sys.argv[0]` are `local`, as with `sh <local>` or `python3 -I <local>`, and its words name it.
    const QString file = descriptor_path(script.fd);
    const bool python = local.endsWith(QLatin1String(".py"), Qt::CaseInsensitive);
    if (python)
        p.setProgram(core_conf_glbl().python__interpreter()),
            p.setArguments({QStringLiteral("-I"), QStringLiteral("-c"), python_script_runner(), QString::number(script.fd), local});
    else
        p.setProgram(QStringLiteral("/bin/sh")), p.setArguments({QStringLiteral("-c"), QStringLiteral(". ") + file, local});
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), NodeHome::local_home());
    env.insert(QStringLiteral("TMPDIR"), scratch.path());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(scratch.file_path(QStringLiteral("out")));
    p.setStandardErrorFile(scratch.file_path(QStringLiteral("err")));
    const int limit_s = script_limit_s();
    QElapsedTimer ran;
    ran.start();
    ChildDescriptors given;
    given.cwd = script.entry.dir();
    given.keep = script.fd;
    start_guarded(p, limit_s + script_guard_margin_s(limit_s), given);
    if (!p.waitForStarted(10000)) {
        run.result = OPResult::fail(QStringLiteral("Script %1 could not start").arg(node_path), p.errorString());
        return run;
    }
    const qint64 pid = p.processId();
    const bool finished = p.waitForFinished(limit_s * 1000);
    if (!finished) stop_guarded(p, pid);
    run.out = read_capped(scratch.file_path(QStringLiteral("out")));
    run.err = read_capped(scratch.file_path(QStringLiteral("err")));
    if (!python) run.err = shell_words_of(run.err, file, local);
    // Past the limit the guard may have ended it while this thread could not (the agent held up).
    if (!finished || (p.exitStatus() != QProcess::NormalExit && ran.elapsed() >= qint64(limit_s) * 1000))
        run.result = OPResult::fail(
            QStringLiteral("Script %1 ran longer than %2 and was stopped").arg(node_path, duration_text(limit_s)), std::nullopt,
            OPResultErrorCode::TIMEOUT);
    else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        run.result = OPResult::fail(QStringLiteral("Script %1 failed with exit code %2").arg(node_path, QString::number(p.exitCode())),
                                    run.err.right(2000));
    else
        run.result = OPResult::ok();
    return run;
}

}  // namespace

namespace {

wire::WireMessage run_script_request(const wire::WireMessage& request) {
    const QJsonObject body = body_of(request);
    const QString node_path = body.value(QStringLiteral("script_path")).toString();
    if (body.value(QStringLiteral("run_as_sudo")).toBool())
        user_error(QStringLiteral("This Ruzid Ivedur does not allow superuser scripts"));
    const QString not_found = QStringLiteral("Script %1 not found on this Ruzid Ivedur").arg(node_path);
    QString local;
    try {
        local = NodeHome::to_local(node_path);
    } catch (const CoreError& e) {
        if (e.kind() == ErrorKind::PermissionError) throw;  // a link, in its own words: it may lie under the home
        user_error(not_found);
    }
    // Opened from the home down, never through a link: a regular file, run as it was opened.
    if (local == NodeHome::local_home()) user_error(not_found);
    const auto script = std::make_shared<HeldScript>(local, node_path, not_found);
    {
        QMutexLocker l(&scripts_mutex());
        if (running_scripts().contains(local)) user_error(QStringLiteral("Script %1 is already running").arg(node_path));
        running_scripts().insert(local);
    }
    auto release = [local] {
        QMutexLocker l(&scripts_mutex());
        running_scripts().remove(local);
    };
    if (!body.value(QStringLiteral("wait_for_end")).toBool(true)) {
        std::thread([node_path, local, script, release] {
            try {
                run_script(node_path, local, *script);
            } catch (...) {
            }
            release();
        }).detach();
        return ok(request, {{QStringLiteral("std_out"), QString()}, {QStringLiteral("std_err"), QString()}});
    }
    ScriptRun run;
    try {
        run = run_script(node_path, local, *script);
    } catch (...) {
        release();
        throw;
    }
    release();
    return ok(request, {{QStringLiteral("std_out"), run.out}, {QStringLiteral("std_err"), run.err}}, {}, run.result);
}


// ---- services ------------------------------------------------------------------------------------------

// A service that is alive is waited for: on a busy machine a start takes seconds, and slow is not failed.
constexpr int SERVICE_START_MS = 60000;

// The tracking service's start options: each once, with one value; any other option is refused by its name,
// never quoting a value (it may hold a database password).
QJsonObject tracking_options(const QStringList& args) {
    static const QStringList allowed{QStringLiteral("--backend-store-uri"), QStringLiteral("--default-artifact-root"),
                                     QStringLiteral("--artifacts-destination")};
    QJsonObject out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args.at(i);
        std::optional<QString> value;
        if (!name.startsWith(QStringLiteral("--")))
            user_error(QStringLiteral("A start argument without an option name is not accepted"));
        if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (!allowed.contains(name))
            user_error(QStringLiteral("The start option %1 is not accepted").arg(name.left(64)));
        if (!value) {
            if (i + 1 >= args.size() || args.at(i + 1).startsWith(QStringLiteral("--")))
                user_error(QStringLiteral("The start option %1 needs one value").arg(name));
            value = args.at(++i);
        }
        if (value->isEmpty()) user_error(QStringLiteral("The start option %1 needs one value").arg(name));
        const QString key = name.mid(2).replace(QLatin1Char('-'), QLatin1Char('_'));
        if (out.contains(key)) user_error(QStringLiteral("The start option %1 is given twice").arg(name));
        out.insert(key, *value);
    }
    return out;
}

std::atomic<bool> g_services_in_container{false};

// The ports a container publishes for its services (ContainerProvider::SERVICE_PORTS).
int well_known_port(const QString& kind) {
    if (kind == QLatin1String("notebook")) return 8888;
    if (kind == QLatin1String("tracking")) return 5000;
    return 8080;
}

struct RunningService {
    qint64 pid = 0;
    int port = 0;
    QByteArray identity;  // the settings that make it this service
    int slot = 0;         // its port file and log: <kind>.port, then <kind>-2.port, ...
};

// Services of one kind with different settings on one worker (two windows with different tracking stores).
constexpr size_t MAX_SERVICES_PER_KIND = 4;

// The interpreter that has the notebook server installed (Debian's python3-notebook), asked once per agent;
// none: the built-in file pages answer instead.
std::optional<QString> notebook_python() {
    static QMutex mutex;
    static std::optional<std::optional<QString>> found;
    QMutexLocker lock(&mutex);
    if (found) return *found;
    found.emplace();
    QStringList candidates{QStringLiteral("/usr/bin/python3")};
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!on_path.isEmpty() && !candidates.contains(on_path)) candidates << on_path;
    for (const QString& python : candidates) {
        if (!QFileInfo(python).isExecutable()) continue;
        QProcess probe;
        probe.setStandardInputFile(QProcess::nullDevice());
        probe.setStandardOutputFile(QProcess::nullDevice());
        probe.setStandardErrorFile(QProcess::nullDevice());
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import notebook.notebookapp")});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
            *found = python;
            break;
        }
        probe.kill();
        probe.waitForFinished(1000);
    }
    return *found;
}

// Starts a service in its own session with `input` on its standard input, so its tokens and options are never
// written to a file or shown in its arguments. Its standard error goes to `err_file` (0600), or nowhere.
qint64 spawn_service(const QString& exe, const QStringList& args, const QString& cwd, const QByteArray& input,
                     const QString& err_file) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray err = err_file.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(err_file);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const QByteArray dir = QFile::encodeName(cwd);
    posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<QByteArray> storage{QFile::encodeName(exe)};
    for (const QString& a : args) storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, storage.front().constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    if (failed == 0) {
        // A service that ends before it has read its settings must not end the agent with SIGPIPE.
        sigset_t pipe_signal, before;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
        bool broken = false;
        for (qsizetype at = 0; at < input.size();) {
            const ssize_t n = ::write(in[1], input.constData() + at, static_cast<size_t>(input.size() - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken = errno == EPIPE;
                break;
            }
            at += n;
        }
        if (broken) {
            const timespec now{0, 0};
            ::sigtimedwait(&pipe_signal, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ::close(in[1]);
    if (failed != 0) return 0;
    // Reaped when it ends, so an ended service is never left as a zombie of the agent.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return pid;
}

bool service_alive(qint64 pid) {
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return !(close > 0 && close + 2 < s.size() && s.at(close + 2) == 'Z');
}

// One service per kind on this node; a second start with the same settings answers the running one.
// Notebook runtime folders of servers that were killed outright (no chance to clean up): ours, older than
// two minutes, and naming no server that still runs. Each server file is nbserver-<pid>.json.
void remove_stale_notebook_runtimes() {
    const QDir tmp(QDir::tempPath());
    for (const QFileInfo& dir : tmp.entryInfoList({QStringLiteral("vantora-notebook-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (dir.isSymLink() || dir.ownerId() != ::getuid()) continue;
        if (dir.lastModified().secsTo(QDateTime::currentDateTime()) < 120) continue;
        bool live = false;
        for (const QString& name : QDir(dir.filePath()).entryList({QStringLiteral("nbserver-*.json")}, QDir::Files)) {
            bool number = false;
            const qint64 pid = name.mid(9, name.size() - 14).toLongLong(&number);
            if (number && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) live = true;
        }
        if (!live) QDir(dir.filePath()).removeRecursively();
    }
}

// The services this agent started, by kind; guarded by services_mutex().
QMutex& services_mutex() {
    static QMutex* m = new QMutex;  // kept to the end of the process: the agent's end stops the services
    return *m;
}
std::map<QString, std::vector<RunningService>>& running_services() {
    static auto* r = new std::map<QString, std::vector<RunningService>>;
    return *r;
}

wire::WireMessage start_service(const wire::WireMessage& request) {
    QMutex& mutex = services_mutex();
    std::map<QString, std::vector<RunningService>>& running = running_services();
    const QJsonObject body = body_of(request);
    const QString kind = body.value(QStringLiteral("svc_name")).toString();
    static const QStringList kinds{QStringLiteral("notebook"), QStringLiteral("tracking"), QStringLiteral("workflow")};
    if (!kinds.contains(kind)) user_error(QStringLiteral("Unknown service %1").arg(kind.left(64)));
    QStringList args;
    for (const QJsonValue& v : body.value(QStringLiteral("args")).toArray()) args << v.toString();
    if (kind != QLatin1String("tracking") && !args.isEmpty())
        user_error(QStringLiteral("The %1 service takes no start options").arg(kind));
    const QJsonObject options = tracking_options(args);
    // Every service asks its token of every request, whatever the caller's token_required says.
    const bool token_required = true;
    const QString token = body.value(QStringLiteral("token")).toString();
    if (token.isEmpty()) user_error(QStringLiteral("The service needs a token to require"));
    const bool dark = body.value(QStringLiteral("dark")).toBool();
    const QByteArray config = QJsonDocument(QJsonObject{{QStringLiteral("token_required"), token_required},
                                                        {QStringLiteral("token"), token},
                                                        {QStringLiteral("tracking_options"), options},
                                                        {QStringLiteral("dark"), dark}})
                                  .toJson(QJsonDocument::Compact);
    const QJsonObject answer_options{{QStringLiteral("token_required"), token_required},
                                     {QStringLiteral("start_options"), QJsonArray::fromStringList(options.keys())}};

    // The theme only styles the built-in pages: it never tells two services apart (a dark and a light window on
    // one worker share their pages and kernels).
    const QByteArray identity = QJsonDocument(QJsonObject{{QStringLiteral("token"), token},
                                                          {QStringLiteral("tracking_options"), options}})
                                    .toJson(QJsonDocument::Compact);

    QMutexLocker lock(&mutex);
    std::vector<RunningService>& of_kind = running[kind];
    std::erase_if(of_kind, [](const RunningService& r) { return !service_alive(r.pid); });
    for (const RunningService& r : of_kind)
        if (r.identity == identity)
            return ok(request, {{QStringLiteral("remote_port"), r.port}, {QStringLiteral("options"), answer_options}});
    // Other settings get a service of their own: the one running may be another window's, with its pages and
    // kernels. A container publishes one port per kind, and a worker keeps a few of each kind at most.
    if (!of_kind.empty() && g_services_in_container)
        user_error(QStringLiteral("The %1 service already runs on this Ruzid Ivedur with other settings; restart the Ruzid "
                                  "Ivedur to use these").arg(kind));
    if (of_kind.size() >= MAX_SERVICES_PER_KIND)
        user_error(QStringLiteral("The %1 service already runs on this Ruzid Ivedur with %2 other settings; restart the "
                                  "Ruzid Ivedur to use these").arg(kind, QString::number(of_kind.size())));
    int slot = 0;
    while (std::any_of(of_kind.begin(), of_kind.end(), [slot](const RunningService& r) { return r.slot == slot; })) ++slot;
    const QString name = slot == 0 ? kind : kind + QLatin1Char('-') + QString::number(slot + 1);

    // The services' port files and logs (no secret in either), each the owner's only.
    const QString home = NodeHome::local_home();
    const QString dir = home + QStringLiteral("/.vantora/services");
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    // A full disk is the user's to mend: said in these words, not as the agent's own failure.
    const QString disk_full = QStringLiteral("The %1 service could not start: %2").arg(kind, disk_full_words());
    if (nearly_full(dir)) throw CoreError(ErrorKind::ValueError, disk_full);
    const QString port_path = dir + QLatin1Char('/') + name + QStringLiteral(".port");
    const QString log_path = dir + QLatin1Char('/') + name + QStringLiteral(".log");
    QFile::remove(dir + QLatin1Char('/') + name + QStringLiteral(".json"));  // where settings were kept before
    QFile::remove(port_path);
    qint64 pid = 0;
    int start_ms = SERVICE_START_MS;
    const std::optional<QString> python = kind == QLatin1String("notebook") ? notebook_python() : std::nullopt;
    if (python) {
        // Jupyter's own runtime files (its server file names the token) live outside the home it serves.
        remove_stale_notebook_runtimes();
        QByteArray runtime = QFile::encodeName(QDir::tempPath() + QStringLiteral("/vantora-notebook-XXXXXX"));
        if (!::mkdtemp(runtime.data()))
            throw CoreError(ErrorKind::OSError, QStringLiteral("The notebook service's folder could not be made"));
        const QJsonObject settings{{QStringLiteral("home"), home},
                                   {QStringLiteral("runtime_dir"), QFile::decodeName(runtime)},
                                   {QStringLiteral("token"), token},
                                   {QStringLiteral("ip"), g_services_in_container ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1")},
                                   {QStringLiteral("port"), g_services_in_container ? well_known_port(kind) : 0},
                                   {QStringLiteral("port_file"), port_path},
                                   {QStringLiteral("watch_pid"), static_cast<qint64>(::getpid())}};
        QFile script(QStringLiteral(":/vantoracore/py/vnt_notebook.py"));
        if (!script.open(QIODevice::ReadOnly))
            throw CoreError(ErrorKind::Internal, QStringLiteral("The notebook service's program is missing"));
        const QByteArray input = QJsonDocument(settings).toJson(QJsonDocument::Compact) + '\n' + script.readAll();
        const QStringList argv{QStringLiteral("-c"),
                               QStringLiteral("import json, sys; s = json.loads(sys.stdin.readline()); "
                                              "exec(compile(sys.stdin.read(), 'vnt_notebook.py', 'exec'), "
                                              "{'__name__': '__main__', 'SETTINGS': s})")};
        pid = spawn_service(*python, argv, home, input, log_path);
        start_ms = 60000;  // the server and its modules load in a few seconds on a busy machine
    } else {
        const QString exe = QCoreApplication::applicationDirPath() + QStringLiteral("/vantora-stubsvc");
        QStringList argv{QStringLiteral("--kind"), kind,
                         QStringLiteral("--home"), home,
                         QStringLiteral("--port-file"), port_path,
                         QStringLiteral("--config"), QStringLiteral("-"),
                         QStringLiteral("--log"), log_path,
                         QStringLiteral("--watch-pid"), QString::number(::getpid())};
        if (dark) argv << QStringLiteral("--dark");
        if (g_services_in_container)
            argv << QStringLiteral("--listen") << QStringLiteral("any") << QStringLiteral("--port")
                 << QString::number(well_known_port(kind));
        pid = spawn_service(exe, argv, home, config, {});
    }
    if (pid <= 0) throw CoreError(ErrorKind::OSError, QStringLiteral("The %1 service could not be started").arg(kind));
    for (int waited = 0; waited < start_ms; waited += 20) {
        QFile f(port_path);
        if (f.open(QIODevice::ReadOnly)) {
            const int port = f.readAll().trimmed().toInt();
            if (port > 0) {
                of_kind.push_back({pid, port, identity, slot});
                return ok(request, {{QStringLiteral("remote_port"), port}, {QStringLiteral("options"), answer_options}});
            }
        }
        if (!service_alive(pid)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (nearly_full(dir)) throw CoreError(ErrorKind::ValueError, disk_full);
    throw CoreError(ErrorKind::OSError, QStringLiteral("The %1 service did not start").arg(kind));
}

}  // namespace

void set_services_in_container(bool in_container) { g_services_in_container = in_container; }

std::vector<qint64> begin_stopping_services() {
    // A start holds the list while its service comes up (seconds): the agent's end does not wait for it, and
    // such a service ends by its own watch of the agent.
    if (!services_mutex().tryLock(200)) return {};
    const auto unlock = qScopeGuard([] { services_mutex().unlock(); });
    std::vector<qint64> told;
    for (auto& [kind, of_kind] : running_services()) {
        for (const RunningService& r : of_kind)
            // Each runs in a session of its own: the whole group goes, whatever the service started.
            if (service_alive(r.pid) && ::kill(-static_cast<pid_t>(r.pid), SIGTERM) == 0) told.push_back(r.pid);
        of_kind.clear();
    }
    return told;
}

void finish_stopping_services(const std::vector<qint64>& told, int limit_ms) {
    const auto any_alive = [&] { return std::any_of(told.begin(), told.end(), [](qint64 pid) { return service_alive(pid); }); };
    QElapsedTimer t;
    t.start();
    while (any_alive() && t.elapsed() < limit_ms) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const qint64 pid : told)
        if (service_alive(pid)) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    t.restart();
    while (any_alive() && t.elapsed() < 500) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

wire::WireMessage serve_node_request(const wire::WireMessage& request, bool) {
    const QString type = request.envelope.value(QStringLiteral("type")).toString();
    const QJsonObject body = body_of(request);
    if (type == QLatin1String("GetFileStatusRequest")) return get_file_status(request);
    if (type == QLatin1String("PutFileChunkRequest") || type == QLatin1String("GetFileChunkRequest"))
        return file_streams().serve_now(nullptr, request);
    if (type == QLatin1String("RunScriptRequest")) return run_script_request(request);
    if (type == QLatin1String("StartServiceRequest")) return start_service(request);
    if (type == QLatin1String("CopyFromBucketRequest")) return copy_from_bucket(request);
    if (type == QLatin1String("CopyToBucketRequest")) return copy_to_bucket(request);
    if (type == QLatin1String("CreateFolderRequest")) {
        const ConnConfPtr conn = conn_of(body);
        const QString full_path = body.value(QStringLiteral("full_path")).toString();
        // A worker folder passes the home's gate first ("../x" is the user's error, never a path).
        if (!conn) NodeHome::to_local(full_path);
        worker_sources::create_folder(conn.get(), full_path);
        return ok(request);
    }
    if (type == QLatin1String("DeleteKeysRequest")) {
        QStringList keys;
        for (const QJsonValue& v : body.value(QStringLiteral("keys")).toArray()) keys << v.toString();
        const ConnConfPtr conn = conn_of(body);
        const int max_keys = body.value(QStringLiteral("max_keys")).toInt(0);
        if (const auto* s3c = dynamic_cast<const S3ConnConf*>(conn.get());
            s3c && max_keys > 0 && keys.size() == 1 && body.value(QStringLiteral("delete_sub_keys")).toBool()) {
            const worker_sources::DeleteStep step = worker_sources::delete_folder_step(*s3c, keys.front(), max_keys);
            return ok(request, {{QStringLiteral("deleted"), static_cast<double>(step.deleted)}, {QStringLiteral("more"), step.more}});
        }
        if (!conn)
            // An upload or download open on a path being removed ends with it.
            for (const QString& k : keys) file_streams().drop_under(NodeHome::to_local(k));
        worker_sources::delete_keys(conn.get(), keys, body.value(QStringLiteral("delete_sub_keys")).toBool());
        return ok(request);
    }
    if (type == QLatin1String("GetObjectStorageMetaRequest")) {
        const ConnConfPtr conn = conn_of(body);
        std::optional<QString> token;
        if (body.value(QStringLiteral("starting_token")).isString()) token = body.value(QStringLiteral("starting_token")).toString();
        const worker_sources::Listing listing = worker_sources::list(
            conn.get(), body.value(QStringLiteral("prefix")).toString(), body.value(QStringLiteral("max_size")).toInt(1000), token);
        QJsonArray metas;
        for (const ObjectStorageMeta& m : listing.meta_list) metas.append(meta_to_json(m));
        return ok(request, {{QStringLiteral("meta_list"), metas},
                            {QStringLiteral("next_token"), listing.next_token ? QJsonValue(*listing.next_token) : QJsonValue()},
                            {QStringLiteral("element_uuid"), body.value(QStringLiteral("element_uuid"))}});
    }
    if (type == QLatin1String("PreviewRequest")) {
        const ConnConfPtr conn = conn_of(body);
        if (!conn) user_error(QStringLiteral("A preview needs a source"));
        const worker_sources::Preview p = worker_sources::preview(*conn);
        OPResult result = OPResult::ok();
        for (const QString& w : p.warnings) result.add_warning(w);
        return ok(request, {{QStringLiteral("csv_str"), p.csv_str}, {QStringLiteral("selection_stats"), p.selection_stats}}, {}, result);
    }
    throw CoreError(ErrorKind::Protocol, QStringLiteral("Unknown request %1").arg(type));
}

}  // namespace vantoracore::agent
