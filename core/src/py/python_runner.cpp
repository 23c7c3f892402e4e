#include "vantoracore/python_runner.h"
#include "vantoracore/utils.h"

#include "py/py_exchange.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Q_INIT_RESOURCE declares the rcc functions itself and must be used outside any namespace.
static void vnt_init_core_resources() { Q_INIT_RESOURCE(core); }

namespace vantoracore {

namespace {

constexpr qint64 kOutputCap = 1 << 20;
// How long the guard may take to end the code's processes after SIGTERM before it is killed: scanning
// /proc and reaping takes milliseconds; a guard that needs seconds is stuck.
constexpr int kGuardStopWaitMs = 5000;
const QString kTruncated = QStringLiteral("\n[output truncated at 1 MiB]\n");

const char* kind_arg(PyJob::Kind kind) {
    switch (kind) {
    case PyJob::RUN_CODE: return "RUN_CODE";
    case PyJob::UDF_COLUMNS: return "UDF_COLUMNS";
    case PyJob::VALIDATE: return "VALIDATE";
    case PyJob::TEST_UDF: return "TEST_UDF";
    }
    return "VALIDATE";
}

ErrorKind kind_for_python(const QString& type) {
    static const QHash<QString, ErrorKind> map = {
        {QStringLiteral("ValueError"), ErrorKind::ValueError},
        {QStringLiteral("KeyError"), ErrorKind::KeyError},
        {QStringLiteral("TypeError"), ErrorKind::TypeError},
        {QStringLiteral("IndexError"), ErrorKind::IndexError},
        {QStringLiteral("ZeroDivisionError"), ErrorKind::ZeroDivisionError},
        {QStringLiteral("SyntaxError"), ErrorKind::SyntaxError},
        {QStringLiteral("IndentationError"), ErrorKind::SyntaxError},
        {QStringLiteral("TabError"), ErrorKind::SyntaxError},
        {QStringLiteral("TimeoutError"), ErrorKind::TimeoutError},
        {QStringLiteral("FileNotFoundError"), ErrorKind::FileNotFoundError},
        {QStringLiteral("PermissionError"), ErrorKind::PermissionError},
        {QStringLiteral("OSError"), ErrorKind::OSError},
        {QStringLiteral("ModuleNotFoundError"), ErrorKind::ModuleNotFoundError},
        {QStringLiteral("ImportError"), ErrorKind::ModuleNotFoundError},
    };
    return map.value(type, ErrorKind::ValueError);
}

QByteArray read_capped(const QString& path, qint64 cap) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(cap);
}

std::optional<QJsonObject> read_json_object(const QString& path) {
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    // The files are written by the child, which runs the user's code: read them with a cap.
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(64ll << 20));
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
}


// ---- the guard: a subreaper between the application and the user's code
//
// The forked child becomes a guard (PR_SET_CHILD_SUBREAPER, kept across exec) and forks the code's process
// into a process group of its own; that process goes on to exec the interpreter with the runner, while the
// guard execs a second, small interpreter running kGuardScript. Whatever the code starts either stays in its
// group or, once orphaned, is re-parented to the guard (setsid and double-forked daemons included). When
// the code's process exits, the runner sends SIGTERM (time-out, interruption), the thread that started the
// guard ends (SIGTERM as its parent-death signal) or the guard's own limit passes, the guard kills the group,
// then kills and reaps every process left under it until it has no child, and exits with the code's status.
// The guard is an exec'd program because QProcess starts children vfork-style on a small stack: the fork's
// child may only make a few system calls before it execs.

const char kGuardScript[] = R"PY(
import os, signal, sys, time
code = int(sys.argv[1])
limit = int(sys.argv[2])
os.closerange(3, 1 << 16)
class Stop(Exception):
    pass
def stop(*_):
    raise Stop()
signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGALRM, stop)
try:
    if limit > 0:
        signal.alarm(limit)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTERM])
    # WNOWAIT: the code stays a zombie, so its group id cannot be reused before the group is killed.
    os.waitid(os.P_PID, code, os.WEXITED | os.WNOWAIT)
except (Stop, ChildProcessError):
    pass
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGALRM])
try:
    os.killpg(code, signal.SIGKILL)
except OSError:
    pass
def children():
    me, found = os.getpid(), []
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                with open('/proc/' + name + '/stat', 'rb') as f:
                    stat = f.read()
            except OSError:
                continue
            fields = stat[stat.rfind(b')') + 2:].split()
            if len(fields) > 1 and int(fields[1]) == me:
                found.append(int(name))
    return found
status = None
while True:
    for pid in children():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    try:
        pid, st = os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        break
    if pid == code:
        status = st
    elif pid == 0:
        time.sleep(0.001)
if status is None or os.WIFSIGNALED(status):
    # The runner sees the code's own ending: killed by the same signal.
    sig = os.WTERMSIG(status) if status is not None else signal.SIGKILL
    try:
        signal.signal(sig, signal.SIG_DFL)
    except (OSError, ValueError):
        pass
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [sig])
    os.kill(os.getpid(), sig)
    os._exit(128 + sig)
os._exit(os.WEXITSTATUS(status))
)PY";

// The guard's exec, prepared before the fork: nothing may be allocated between fork and exec.
struct GuardExec {
    QByteArray python, limit;
    char pid_text[24] = {};
    char* argv[8] = {};
    char* envp[1] = {};

    GuardExec(const QString& interpreter, int limit_seconds)
        : python(QFile::encodeName(interpreter)), limit(QByteArray::number(std::max(0, limit_seconds))) {
        static char isolated[] = "-I", no_site[] = "-S", command[] = "-c";
        argv[0] = python.data();
        argv[1] = isolated;
        argv[2] = no_site;
        argv[3] = command;
        argv[4] = const_cast<char*>(kGuardScript);
        argv[5] = pid_text;
        argv[6] = limit.data();
    }
};

pid_t raw_fork() {
    // Not fork(): its atfork handlers take locks another thread of the application may have held.
#ifdef SYS_fork
    return static_cast<pid_t>(::syscall(SYS_fork));
#else
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
}

// Runs in the forked child before exec: a session of its own, killed when the waiting thread goes away,
// no core dumps; then the split into guard and code described above.
void setup_child(GuardExec& guard_exec, rlim_t address_space, const ChildDescriptors& held) {
    ::setsid();
    // SIGTERM, not SIGKILL: the guard still ends whatever the code started.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t guard = ::getpid();
    const pid_t code = raw_fork();
    if (code < 0) ::_exit(127);
    if (code == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != guard) ::_exit(127);  // the guard is already gone
        if (!held.apply()) ::_exit(127);
        if (address_space > 0) {
            struct rlimit as {address_space, address_space};
            ::setrlimit(RLIMIT_AS, &as);
        }
        return;  // QProcess execs the interpreter with the runner
    }
    // SIGTERM waits, blocked, until the guard's handler is in place.
    sigset_t term;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    char digits[24];
    int n = 0;
    for (long v = code; v > 0 && n < 23; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    for (int i = 0; i < n; ++i) guard_exec.pid_text[i] = digits[n - 1 - i];
    guard_exec.pid_text[n] = '\0';
    ::execve(guard_exec.argv[0], guard_exec.argv, guard_exec.envp);
    ::_exit(127);
}

// The child's address-space limit in bytes: python__memory_limit_mb, half the machine's memory by default.
rlim_t child_address_space() {
    const qint64 mb = core_conf_glbl().python__memory_limit_mb();
    if (mb > 0) return static_cast<rlim_t>(mb) << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(page) / 2;
}

// OpenBLAS reserves address space for every thread it starts when numpy is imported, and under the child's
// limit a failed reservation leaves the import spinning for good (16 threads need about 2.5 GB before any
// data is read): start only the threads the limit holds, unless the environment already chose.
void fit_blas_threads(QProcess& proc, rlim_t address_space) {
    if (address_space == 0) return;
    QProcessEnvironment env = proc.processEnvironment();
    if (env.isEmpty()) env = QProcessEnvironment::systemEnvironment();
    if (env.contains(QStringLiteral("OPENBLAS_NUM_THREADS"))) return;
    const qint64 mb = static_cast<qint64>(address_space >> 20);
    const qint64 cores = std::max(1u, std::thread::hardware_concurrency());
    env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QString::number(std::clamp<qint64>((mb - 512) / 128, 1, cores)));
    proc.setProcessEnvironment(env);
}

// The guard runs on `guard_interpreter`; the program is proc's own.
void start_child(QProcess& proc, const QString& guard_interpreter, rlim_t address_space, int limit_seconds = 0,
                 const ChildDescriptors& held = {}) {
    fit_blas_threads(proc, address_space);
    auto guard_exec = std::make_shared<GuardExec>(guard_interpreter, limit_seconds);
    proc.setChildProcessModifier([guard_exec, address_space, held] { setup_child(*guard_exec, address_space, held); });
    proc.start();
}

}  // namespace

void start_guarded(QProcess& proc, int limit_seconds, const ChildDescriptors& held) {
    start_child(proc, core_conf_glbl().python__interpreter(), 0, limit_seconds, held);
}

void stop_guarded(QProcess& proc, qint64 pid) {
    if (pid > 0 && proc.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (proc.state() != QProcess::NotRunning && !proc.waitForFinished(kGuardStopWaitMs)) {
        if (pid > 0) ::kill(static_cast<pid_t>(-pid), SIGKILL);
        proc.kill();
        proc.waitForFinished(5000);
    }
}

namespace {

QString interpreter_path() {
    return core_conf_glbl().python__interpreter();
}

bool interpreter_usable(const QString& path) {
    const QFileInfo fi(path);
    return fi.isAbsolute() && fi.exists() && fi.isFile() && fi.isExecutable();
}

PyResult fail_result(const QString& msg, const QString& details = {},
                     OPResultErrorCode code = OPResultErrorCode::INTERNAL) {
    PyResult r;
    r.op_result = OPResult::fail(msg, details.isEmpty() ? std::nullopt : std::optional<QString>(details), code);
    return r;
}

}  // namespace

QByteArray core_py_script(const QString& file_name) {
    static const bool registered = (vnt_init_core_resources(), true);
    (void)registered;
    QFile f(QStringLiteral(":/vantoracore/py/") + file_name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList core_py_package(const QString& package) {
    static const bool registered = (vnt_init_core_resources(), true);
    (void)registered;
    QStringList files;
    const QDir dir(QStringLiteral(":/vantoracore/py/") + package);
    for (const QString& name : dir.entryList({QStringLiteral("*.py")}, QDir::Files, QDir::Name)) files << package + QLatin1Char('/') + name;
    return files;
}

QByteArray py_runner_script() {
    static const QByteArray script = core_py_script(QStringLiteral("vnt_runner.py"));
    return script;
}

PythonError::PythonError(QString python_type, QString message, QString details)
    : CoreError(kind_for_python(python_type), message, std::move(details)), m_python_type(std::move(python_type)) {
    m_what = (message.isEmpty() ? m_python_type : m_python_type + QStringLiteral(": ") + message).toStdString();
}

void PyResult::throw_if_error() const {
    if (!op_result.error) return;
    if (timed_out) throw TimeoutError(op_result.msg.value_or(QString()));
    if (interrupted) throw InterruptedError();
    if (!error_type.isEmpty()) throw PythonError(error_type, error_message, op_result.details.value_or(QString()));
    throw CoreError(ErrorKind::OSError, op_result.msg.value_or(QStringLiteral("Custom code failed")),
                    op_result.details.value_or(QString()));
}

namespace {
struct AvailableCache {
    QMutex mutex;
    QHash<QString, bool> answers;
};
AvailableCache& available_cache() {
    static AvailableCache c;
    return c;
}
}  // namespace

bool PyRunner::available() {
    QMutex& mutex = available_cache().mutex;
    QHash<QString, bool>& cache = available_cache().answers;
    const QString path = interpreter_path();
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind(path);
        if (it != cache.constEnd()) return it.value();
    }
    bool ok = false;
    if (interpreter_usable(path)) {
        std::optional<StagingDir> dir;
        try {
            dir.emplace(QStringLiteral("pycheck"));
        } catch (const CoreError&) {
            return false;  // not cached: the folder may be made next time
        }
        QProcess proc;
        proc.setProgram(path);
        proc.setArguments({QStringLiteral("-I"), QStringLiteral("-c"), QStringLiteral("import pandas")});
        proc.setProcessEnvironment(py_exchange::minimal_env(dir->path()));
        proc.setWorkingDirectory(dir->path());
        proc.setProcessChannelMode(QProcess::MergedChannels);
        start_child(proc, proc.program(), child_address_space());
        if (proc.waitForStarted(10000)) {
            const qint64 pid = proc.processId();
            proc.closeWriteChannel();
            if (proc.waitForFinished(60000))
                ok = proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
            else
                stop_guarded(proc, pid);
        }
    }
    QMutexLocker lock(&mutex);
    cache.insert(path, ok);
    return ok;
}

void PyRunner::reset_available_cache() {
    QMutexLocker lock(&available_cache().mutex);
    available_cache().answers.clear();
}

PyResult PyRunner::run(const PyJob& job, std::function<bool()> interrupted) {
    const QString python = interpreter_path();
    if (!interpreter_usable(python))
        return fail_result(QStringLiteral("Python 3 is needed to run custom code; the interpreter %1 was not found")
                               .arg(python),
                           {}, OPResultErrorCode::NOT_CONFIGURED);
    const QByteArray script = py_runner_script();
    if (script.isEmpty()) return fail_result(QStringLiteral("The Python runner script is missing from the build"));

    const int timeout_sec = job.timeout.count() > 0 ? static_cast<int>(job.timeout.count())
                            : (job.kind == PyJob::RUN_CODE || job.kind == PyJob::UDF_COLUMNS)
                                ? core_conf_glbl().python__code_timeout_sec()
                                : core_conf_glbl().python__udf_timeout_sec();

    // Held while the step runs (its input can be hundreds of MiB): a kill leaves it to the next start's sweep.
    std::optional<StagingDir> tmp;
    try {
        tmp.emplace(QStringLiteral("py"));
    } catch (const CoreError& e) {
        return fail_result(QStringLiteral("Could not create a folder for custom code under %1").arg(CoreDef::TEMP_FOLDER()),
                           e.message(), OPResultErrorCode::INTERNAL);
    }
    const QString dir = tmp->path();

    try {
        QDir(dir).mkpath(QStringLiteral("home"));
        QDir(dir).mkpath(QStringLiteral("tmp"));
        write_file(dir + QStringLiteral("/vnt_runner.py"), script);
        write_file(dir + QStringLiteral("/code.py"), job.code.toUtf8());
        QJsonObject spec;
        spec.insert(QStringLiteral("method_name"), job.method_name);
        spec.insert(QStringLiteral("udf_codes"), QJsonArray::fromStringList(job.udf_codes));
        spec.insert(QStringLiteral("test_expression"), job.test_expression);
        spec.insert(QStringLiteral("result_column"), job.result_column);
        write_file(dir + QStringLiteral("/job.json"), QJsonDocument(spec).toJson(QJsonDocument::Compact));
        if (job.kind == PyJob::RUN_CODE || job.kind == PyJob::UDF_COLUMNS) {
            if (!job.input.is_valid())
                return fail_result(QStringLiteral("Custom code needs a data frame"), {}, OPResultErrorCode::INTERNAL);
            py_exchange::write_input(job.input, dir, interrupted);
        }
    } catch (const InterruptedError&) {
        PyResult r = fail_result(QStringLiteral("Operation interrupted"));
        r.interrupted = true;
        return r;
    } catch (const CoreError& e) {
        return fail_result(QStringLiteral("Could not prepare the data for custom code: %1").arg(e.message()),
                           e.details(), OPResultErrorCode::INTERNAL);
    }

    QProcess proc;
    proc.setProgram(python);
    proc.setArguments({QStringLiteral("-I"), dir + QStringLiteral("/vnt_runner.py"), QString::fromLatin1(kind_arg(job.kind)),
                       dir});
    proc.setWorkingDirectory(dir);
    proc.setProcessEnvironment(py_exchange::minimal_env(dir));
    proc.setProcessChannelMode(QProcess::MergedChannels);
    const rlim_t address_space = child_address_space();
    start_child(proc, proc.program(), address_space);
    if (!proc.waitForStarted(30000)) {
        const QString err = proc.errorString();
        stop_guarded(proc, proc.processId());
        return fail_result(QStringLiteral("Could not start %1").arg(python), err, OPResultErrorCode::NOT_CONFIGURED);
    }
    // Taken now: once the guard has exited, processId() reads 0.
    const qint64 guard_pid = proc.processId();
    proc.closeWriteChannel();

    QByteArray output;  // whatever reached the child's own stdout/stderr (the runner captures print())
    bool output_truncated = false;
    auto drain = [&] {
        const QByteArray chunk = proc.readAll();
        if (output.size() < kOutputCap) output += chunk.left(kOutputCap - output.size());
        if (chunk.size() && output.size() >= kOutputCap) output_truncated = true;
    };

    PyResult result;
    QDeadlineTimer deadline{std::chrono::seconds(timeout_sec)};
    while (!proc.waitForFinished(100)) {
        drain();
        if (proc.state() == QProcess::NotRunning) break;
        if (interrupted && interrupted()) {
            stop_guarded(proc, guard_pid);
            result.interrupted = true;
            result.op_result = OPResult::fail(QStringLiteral("Operation interrupted"));
            return result;
        }
        if (deadline.hasExpired()) {
            stop_guarded(proc, guard_pid);
            result.timed_out = true;
            result.op_result = OPResult::fail(QStringLiteral("Custom code did not finish in %1 s").arg(timeout_sec),
                                              std::nullopt, OPResultErrorCode::TIMEOUT);
            result.op_result.user_error = true;
            return result;
        }
    }
    drain();  // the guard has exited: the code's processes are gone with it

    QByteArray console = read_capped(dir + QStringLiteral("/console.txt"), kOutputCap + 64);
    if (!output.isEmpty()) {
        if (console.size() < kOutputCap) console += output.left(kOutputCap - console.size());
        if (output_truncated && !console.endsWith(kTruncated.toUtf8())) console += kTruncated.toUtf8();
    }
    result.console = QString::fromUtf8(console);

    if (const auto err = read_json_object(dir + QStringLiteral("/error.json"))) {
        const QString text = err->value(QStringLiteral("text")).toString();
        const QString details = err->value(QStringLiteral("details")).toString();
        const QString stage = err->value(QStringLiteral("stage")).toString();
        const int colon = text.indexOf(QStringLiteral(": "));
        result.error_type = colon < 0 ? text : text.left(colon);
        result.error_message = colon < 0 ? QString() : text.mid(colon + 2);
        result.error_in_test_expression = stage == QStringLiteral("test");
        if (text.startsWith(QLatin1String("MemoryError")) && address_space > 0) {
            // Python's own text is a bare "MemoryError": say which limit was reached and where it is set.
            result.error_type = QStringLiteral("MemoryError");
            result.op_result = OPResult::fail(
                QStringLiteral("Custom code ran out of memory: it may use at most %1 MiB (python__memory_limit_mb in core.conf)")
                    .arg(static_cast<qint64>(address_space >> 20)),
                details.isEmpty() ? text : text + u'\n' + details, OPResultErrorCode::USER_INPUT);
            result.op_result.user_error = true;
            return result;
        }
        result.op_result = OPResult::fail(text, details.isEmpty() ? std::nullopt : std::optional<QString>(details),
                                          stage == QStringLiteral("runner") ? OPResultErrorCode::INTERNAL
                                                                            : OPResultErrorCode::USER_INPUT);
        result.op_result.user_error = stage != QStringLiteral("runner");
        return result;
    }
    if (!QFile::exists(dir + QStringLiteral("/done.json"))) {
        const QString how = proc.exitStatus() == QProcess::CrashExit
                                ? QStringLiteral("was killed")
                                : QStringLiteral("exited with code %1").arg(proc.exitCode());
        result.op_result = OPResult::fail(QStringLiteral("Custom code stopped before it finished: the Python process %1").arg(how),
                                          QString::fromUtf8(output), OPResultErrorCode::INTERNAL);
        result.op_result.user_error = true;
        return result;
    }

    try {
        if (job.kind == PyJob::VALIDATE || job.kind == PyJob::TEST_UDF) {
            const auto res = read_json_object(dir + QStringLiteral("/result.json"));
            if (!res) return fail_result(QStringLiteral("The Python runner gave no result"));
            result.result_text = res->value(QStringLiteral("result")).toString();
        } else {
            result.df = py_exchange::read_output(dir, interrupted);
        }
    } catch (const InterruptedError&) {
        result.interrupted = true;
        result.op_result = OPResult::fail(QStringLiteral("Operation interrupted"));
        return result;
    } catch (const CoreError& e) {
        result.op_result = OPResult::fail(QStringLiteral("Could not read the result of the custom code: %1").arg(e.message()),
                                          e.details(), OPResultErrorCode::USER_INPUT);
        result.op_result.user_error = true;
        return result;
    }
    result.op_result = OPResult::ok();
    return result;
}

QProcessEnvironment py_exchange::minimal_env(const QString& dir) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
    env.insert(QStringLiteral("TMPDIR"), dir + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    OSHelper::keep_machine_settings(env);
    return env;
}

}  // namespace vantoracore
