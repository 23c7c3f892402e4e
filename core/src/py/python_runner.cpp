#include "vantoracore/python_runner.h"

#include "py/py_exchange.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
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
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

// Q_INIT_RESOURCE declares the rcc functions itself and must be used outside any namespace.
static void vnt_init_core_resources() { Q_INIT_RESOURCE(core); }

namespace vantoracore {

namespace {

constexpr qint64 kOutputCap = 1 << 20;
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

QProcessEnvironment minimal_env(const QString& dir) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
    env.insert(QStringLiteral("TMPDIR"), dir + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    return env;
}

void setup_child() {
    // Runs in the forked child before exec: its own process group (so grandchildren die with it), killed
    // when the waiting thread goes away, no core dumps.
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

void kill_group(QProcess& proc) {
    const qint64 pid = proc.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(-pid), SIGKILL);
    proc.kill();
    proc.waitForFinished(5000);
}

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

QByteArray py_runner_script() {
    static const QByteArray script = [] {
        vnt_init_core_resources();
        QFile f(QStringLiteral(":/vantoracore/py/vnt_runner.py"));
        if (!f.open(QIODevice::ReadOnly)) return QByteArray();
        return f.readAll();
    }();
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
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vnt-pycheck-XXXXXX"));
        QProcess proc;
        proc.setProgram(path);
        proc.setArguments({QStringLiteral("-I"), QStringLiteral("-c"), QStringLiteral("import pandas")});
        proc.setProcessEnvironment(minimal_env(dir.path()));
        proc.setWorkingDirectory(dir.path());
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.setChildProcessModifier(setup_child);
        proc.start();
        if (proc.waitForStarted(10000)) {
            proc.closeWriteChannel();
            if (proc.waitForFinished(60000))
                ok = proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
            else
                kill_group(proc);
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

    QDir().mkpath(CoreDef::TEMP_FOLDER());
    QTemporaryDir tmp(CoreDef::TEMP_FOLDER() + QStringLiteral("/py-XXXXXX"));
    if (!tmp.isValid())
        return fail_result(QStringLiteral("Could not create a folder for custom code under %1").arg(CoreDef::TEMP_FOLDER()),
                           tmp.errorString(), OPResultErrorCode::INTERNAL);
    const QString dir = tmp.path();
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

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
    proc.setProcessEnvironment(minimal_env(dir));
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setChildProcessModifier(setup_child);
    proc.start();
    if (!proc.waitForStarted(30000)) {
        const QString err = proc.errorString();
        kill_group(proc);
        return fail_result(QStringLiteral("Could not start %1").arg(python), err, OPResultErrorCode::NOT_CONFIGURED);
    }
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
            kill_group(proc);
            result.interrupted = true;
            result.op_result = OPResult::fail(QStringLiteral("Operation interrupted"));
            return result;
        }
        if (deadline.hasExpired()) {
            kill_group(proc);
            result.timed_out = true;
            result.op_result = OPResult::fail(QStringLiteral("Custom code did not finish in %1 s").arg(timeout_sec),
                                              std::nullopt, OPResultErrorCode::TIMEOUT);
            result.op_result.user_error = true;
            return result;
        }
    }
    drain();
    {
        // Processes the user's code left behind share the child's process group.
        const qint64 pid = proc.processId();
        if (pid > 0) ::kill(static_cast<pid_t>(-pid), SIGKILL);
    }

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

}  // namespace vantoracore
