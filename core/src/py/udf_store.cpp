/*
 * Keeps the source of user-defined Python functions in one JSON file under the home folder, and
 * hands such code to PyRunner to be validated, tested or applied to a DataFrame. Each store
 * operation takes the lock, reads the whole file into a map keyed by lower-case name and, when it
 * changes something, writes the whole map back before the lock goes. Lookup, delete and listing
 * log a CoreError and return an empty or false result, while saving lets it through to the caller.
 * The functions after the store build a PyJob and turn its PyResult into text, a test result or a
 * DataFrame.
 */
#include "vantoracore/udf_store.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/python_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>

#include <map>

namespace vantoracore {

namespace udf_store {

namespace {

using Store = std::map<QString, QString>;

QString folder() { return CoreDef::home_dir() + QStringLiteral("/udf"); }

class StoreLock {  // one writer or reader at a time, across processes too
public:
    StoreLock() : m_lock(path() + QStringLiteral(".lock")) {
        // The folder must exist before tryLock, which creates the lock file inside it;
        // constructing the QLockFile above touches nothing on disk.
        if (!QDir().mkpath(folder()))
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder %1").arg(folder()));
        QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A lock file older than 30 s counts as abandoned and may be taken over, so work done
        // under the lock has to stay well below that.
        m_lock.setStaleLockTime(30000);
        if (!m_lock.tryLock(3000)) throw TimeoutError(QStringLiteral("The store of user-defined functions is busy"));
    }

private:
    QLockFile m_lock;
};

Store read_store() {  // under StoreLock
    QFile f(path());
    // No file yet means an empty store, so the first save needs no setup.
    if (!f.exists()) return {};
    if (!f.open(QIODevice::ReadOnly))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read %1: %2").arg(path(), f.errorString()));
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("The store of user-defined functions %1 cannot be read").arg(path()),
                        perr.errorString());
    Store store;
    const QJsonObject obj = doc.object();
    // Keys are folded to lower case to match the lookups; of two that differ only in case, the one
    // read later wins. Values that are not strings are skipped, so the next write drops them.
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (it.value().isString()) store[it.key().toLower()] = it.value().toString();
    return store;
}

void write_store(const Store& store) {  // under StoreLock
    QJsonObject obj;
    for (const auto& [name, code] : store) obj.insert(name, code);
    AtomicFile::write(path(), QJsonDocument(obj).toJson(QJsonDocument::Indented), 0600);
}

}  // namespace

QString path() { return folder() + QStringLiteral("/udfs.json"); }

QString get_udf_code(const QString& name) {
    try {
        StoreLock lock;
        const Store store = read_store();
        const auto it = store.find(name.trimmed().toLower());
        // A null string stands for an unknown name and, through the catch below, for a store that
        // could not be read.
        return it == store.end() ? QString() : it->second;
    } catch (const CoreError& e) {
        log_manager_glbl().get_logger().warning(QStringLiteral("get_udf_code: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

void save_udf(const QString& name, const QString& code) {
    static const QRegularExpression valid(QStringLiteral("^udf_[a-z0-9_]+$"));
    // " UDF_Add1 " becomes "udf_add1" and passes; "udf_" alone is refused, since at least one
    // character must follow the prefix.
    const QString key = name.trimmed().toLower();
    if (!valid.match(key).hasMatch())
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("Not a name for a user-defined function: '%1' (use udf_ and letters, digits or _)")
                            .arg(name));
    StoreLock lock;
    // An unreadable store throws here, before write_store could replace it with a map holding just
    // this function. The lock spans both steps, so a concurrent save is not lost.
    Store store = read_store();
    store[key] = code;
    write_store(store);
}

bool delete_udf(const QString& name) {
    try {
        StoreLock lock;
        Store store = read_store();
        // False means either that nothing had this name, in which case the file is left untouched,
        // or that the store failed.
        if (store.erase(name.trimmed().toLower()) == 0) return false;
        write_store(store);
        return true;
    } catch (const CoreError& e) {
        log_manager_glbl().get_logger().warning(QStringLiteral("delete_udf: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

std::vector<std::pair<QString, QString>> all_udfs() {
    try {
        StoreLock lock;
        const Store store = read_store();
        // Copied out in name order, so callers work on the list after the lock is released.
        return {store.begin(), store.end()};
    } catch (const CoreError& e) {
        log_manager_glbl().get_logger().warning(QStringLiteral("all_udfs: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

}  // namespace udf_store

QString validate_udf(const QString& code) {
    // Here the message is returned as ordinary text, whereas an error from the run itself is
    // thrown.
    if (!PyRunner::available()) return UDF_NEEDS_PYTHON_MSG;
    PyJob job;
    job.kind = PyJob::VALIDATE;
    job.code = code;
    const PyResult r = PyRunner().run(job);
    r.throw_if_error();
    return r.result_text;
}

UdfTestResult test_udf(const QString& code, const QString& test_expression) {
    UdfTestResult out;
    if (!PyRunner::available()) {
        out.error = UDF_NEEDS_PYTHON_MSG;
        return out;
    }
    PyJob job;
    job.kind = PyJob::TEST_UDF;
    job.code = code;
    job.test_expression = test_expression;
    // Stored sources go along with the code under test, an earlier saved copy of the same function
    // included. If the store cannot be read the list is empty and the test still runs.
    for (const auto& [name, stored] : udf_store::all_udfs()) job.udf_codes << stored;
    const PyResult r = PyRunner().run(job);
    // A failed run is reported in the returned struct instead of being thrown, with a flag telling
    // whether the test expression was at fault.
    if (r.op_result.error) {
        out.error = r.op_result.msg.value_or(QStringLiteral("The test run failed"));
        out.error_in_test_expression = r.error_in_test_expression;
        return out;
    }
    out.result = r.result_text;
    return out;
}

// Uses the sources the caller passes and never reads the store, so a save or delete during the run
// does not change the outcome.
DataFrame apply_udf_column(const DataFrame& args, const QStringList& udf_codes, const QString& udf_name,
                           const QString& result_column, std::function<bool()> interrupted,
                           std::chrono::seconds timeout) {
    PyJob job;
    job.kind = PyJob::UDF_COLUMNS;
    job.input = args;
    job.udf_codes = udf_codes;
    job.method_name = udf_name;
    job.result_column = result_column;
    job.timeout = timeout;
    const PyResult r = PyRunner().run(job, std::move(interrupted));
    r.throw_if_error();
    return r.df;
}

}  // namespace vantoracore
