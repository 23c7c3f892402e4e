/*
 * Stores secrets in the system keyring, in a JSON file or in memory, and picks between them.
 * Keyring work is posted to one shared thread, and a blocking caller sleeps on a JobWait until the
 * job's handler wakes it or the time-out passes. The first blocking call that fails marks the
 * keyring backend unavailable for the rest of its life. DefaultSecretBackend watches that flag and
 * sends later calls to a fallback that it creates once and keeps.
 */
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/locks.h"
#include "vantoracore/log.h"
#include "vantoracore/secret_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QWaitCondition>
#include <qt6keychain/keychain.h>

namespace vantoracore {

namespace {

const QString kBusy = QStringLiteral("The secret store is busy");
const QString kNoKeyring = QStringLiteral("No keyring is available");

// One keychain job's outcome, shared by the waiting caller and the job's finished handler.
struct JobWait {
    // Guards the fields below. The handler writes them once, so after run() has seen done, its
    // callers may read error and text without the lock.
    QMutex lock;
    QWaitCondition cv;
    // The wait loop tests this flag, so an answer that arrives before the wait begins is not
    // missed and a spurious wake-up is not taken for an answer.
    bool done = false;
    QKeychain::Error error = QKeychain::NoError;
    QString text;
};

// The one keychain thread of the process: QtKeychain's jobs share one executor, which must live on one
// thread. It is never stopped (a keyring call may hang in it); the process ending ends it.
QObject* keychain_context() {
    // A local static is initialised once even when several threads get here together, so a second
    // keychain thread cannot appear.
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("keychain"));
        auto* ctx = new QObject;
        // Calls queued to ctx run in the event loop of the thread it lives on; those posted before
        // the loop is up wait in its queue.
        ctx->moveToThread(thread);
        thread->start();
        return ctx;
    }();
    return context;
}

}  // namespace

// ---- keyring ------------------------------------------------------------------------------------------------

struct KeychainSecretBackend::Impl {
    // What a prefetch finishing after the backend is gone may still write to.
    struct Cache {
        mutable QMutex lock;
        // Filled only after the keyring confirmed a write or returned a value, so a missing key
        // leaves no entry here.
        QHash<QString, QString> values;
        QSet<QString> pending;  // keys with a prefetch in flight
    };

    std::chrono::milliseconds timeout;
    QObject* context = keychain_context();  // jobs are made and started on its thread
    // Set by give_up() and never cleared. Without it every later call to a hung keyring would wait
    // out the whole time-out again.
    std::atomic<bool> unavailable{false};
    std::atomic<bool> reported{false};
    const std::shared_ptr<Cache> cache = std::make_shared<Cache>();

    enum class Op { Write, Read, Erase };
    using Done = std::function<void(QKeychain::Error, const QString& text)>;

    // Makes and starts one job on the keychain thread; `done` runs there when it finishes.
    bool post(Op op, const QString& key, const QString& value, Done done) {
        // The result says only that the call was queued; the job's own outcome arrives through
        // done. Everything is captured by value because the lambda runs after post() may have
        // returned.
        return QMetaObject::invokeMethod(
            context,
            [op, key, value, done = std::move(done)] {
                QKeychain::Job* job = nullptr;
                if (op == Op::Write) {
                    auto* j = new QKeychain::WritePasswordJob(SERVICE);
                    j->setTextData(value);
                    job = j;
                } else if (op == Op::Read) {
                    job = new QKeychain::ReadPasswordJob(SERVICE);
                } else {
                    job = new QKeychain::DeletePasswordJob(SERVICE);
                }
                // The job deletes itself after finishing, so no pointer to it is kept.
                job->setAutoDelete(true);
                // Without a secure store the job must end in an error, not write plain text; that
                // error is what leads the caller to the fallback.
                job->setInsecureFallback(false);
                job->setKey(key);
                QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* j) {
                    QString text;
                    // Only a read job carries text. For a write or an erase the cast gives null
                    // and text stays empty.
                    if (j->error() == QKeychain::NoError)
                        if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j)) text = r->textData();
                    done(j->error(), text);
                });
                job->start();
            },
            Qt::QueuedConnection);
    }

    // Runs one job on the keychain thread and waits for it; throws NotConfigured when the keyring does not answer.
    std::shared_ptr<JobWait> run(Op op, const QString& key, const QString& value = {}) {
        if (unavailable) throw CoreError(ErrorKind::NotConfigured, kNoKeyring);
        // Shared with the handler: a job that finishes after its caller timed out still writes to
        // live memory.
        auto w = std::make_shared<JobWait>();
        const bool posted = post(op, key, value, [w](QKeychain::Error error, const QString& text) {
            QMutexLocker l(&w->lock);
            w->error = error;
            w->text = text;
            w->done = true;
            w->cv.wakeAll();
        });
        if (!posted) give_up(QStringLiteral("the keychain thread is not running"));
        QMutexLocker l(&w->lock);
        // One deadline covers the whole loop, so a spurious wake-up continues with the time that
        // is left and not with a fresh time-out.
        const QDeadlineTimer deadline(timeout);
        while (!w->done)
            if (!w->cv.wait(&w->lock, deadline)) {
                // give_up() logs and throws, so the lock is dropped first and a late handler is
                // not held up by the logging.
                l.unlock();
                // The time-out is in milliseconds: 2500 is reported as 2.5 s.
                give_up(QStringLiteral("it did not answer within %1 s").arg(timeout.count() / 1000.0));
            }
        // For Read and Erase, EntryNotFound is a normal answer from a working keyring and goes
        // back to the caller in w->error. Any other error, or EntryNotFound on a Write, gives the
        // keyring up.
        if (w->error != QKeychain::NoError && !(op != Op::Write && w->error == QKeychain::EntryNotFound)) {
            const QString why = w->error == QKeychain::NoBackendAvailable ? QStringLiteral("no Secret Service")
                                                                          : QStringLiteral("error %1").arg(int(w->error));
            l.unlock();
            give_up(why);
        }
        return w;
    }

    [[noreturn]] void give_up(const QString& why) {
        // Set before the throw, so whoever catches NotConfigured already sees available() return
        // false.
        unavailable = true;
        // Several callers can fail at the same time; exchange() lets just one of them log the
        // warning.
        if (!reported.exchange(true))
            log_manager_glbl().get_logger().warning(QStringLiteral("The system keyring is not used: %1").arg(why));
        throw CoreError(ErrorKind::NotConfigured, kNoKeyring);
    }
};

namespace {
// The GUI thread never waits for the keyring (a locked or hung one would freeze the window for the time-out).
bool on_gui_thread() {
    // Without an application object there is no GUI thread to protect, so the caller is allowed to
    // block.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
}  // namespace

KeychainSecretBackend::KeychainSecretBackend(std::chrono::milliseconds timeout) : d(std::make_unique<Impl>()) {
    d->timeout = timeout;
}

KeychainSecretBackend::~KeychainSecretBackend() = default;

void KeychainSecretBackend::write(const QString& key, const QString&, const QString& value) {
    // run() throws on failure, so the cache takes the value only once the keyring has it.
    d->run(Impl::Op::Write, key, value);
    TimedLocker lk(d->cache->lock, kBusy);
    d->cache->values.insert(key, value);
}

std::optional<QString> KeychainSecretBackend::read(const QString& key) const {
    // A cached value is returned without asking the keyring. On the GUI thread a miss only starts
    // a prefetch, so nullopt there can mean "not loaded yet" as well as "no such key"; a later
    // call finds the value once the prefetch has succeeded.
    if (auto v = cached(key)) return v;
    if (on_gui_thread()) {
        const_cast<KeychainSecretBackend*>(this)->prefetch(key);
        return std::nullopt;
    }
    const auto w = d->run(Impl::Op::Read, key);
    if (w->error == QKeychain::EntryNotFound) return std::nullopt;
    TimedLocker lk(d->cache->lock, kBusy);
    d->cache->values.insert(key, w->text);
    return w->text;
}

void KeychainSecretBackend::erase(const QString& key) {
    {
        // Dropped first, so readers stop getting the value from the cache while the erase runs.
        // The lock must be released before run(): a prefetch handler on the keychain thread takes
        // it too, and holding it here would block that thread and the erase job queued behind it.
        TimedLocker lk(d->cache->lock, kBusy);
        d->cache->values.remove(key);
    }
    d->run(Impl::Op::Erase, key);
    // A prefetch posted before the erase finished before it (jobs run in order) and may have cached the value.
    TimedLocker lk(d->cache->lock, kBusy);
    d->cache->values.remove(key);
}

// True means that no blocking call has failed so far, not that the keyring has been tried.
bool KeychainSecretBackend::available() const { return !d->unavailable; }

std::optional<QString> KeychainSecretBackend::cached(const QString& key) const {
    TimedLocker lk(d->cache->lock, kBusy);
    const auto it = d->cache->values.constFind(key);
    if (it == d->cache->values.constEnd()) return std::nullopt;
    return *it;
}

void KeychainSecretBackend::prefetch(const QString& key) {
    if (d->unavailable) return;
    const std::shared_ptr<Impl::Cache> cache = d->cache;
    {
        QMutexLocker l(&cache->lock);
        // The test and the insert happen under one lock, so two callers asking for the same key
        // post one job between them.
        if (cache->values.contains(key) || cache->pending.contains(key)) return;
        cache->pending.insert(key);
    }
    const bool posted = d->post(Impl::Op::Read, key, {}, [cache, key](QKeychain::Error error, const QString& text) {
        QMutexLocker l(&cache->lock);
        // Removed whatever the outcome, so a failed prefetch can be tried again. The failure is
        // not reported and does not mark the keyring unavailable.
        cache->pending.remove(key);
        // A write() may have cached a newer value while this read was under way, and the text read
        // must not replace it.
        if (error == QKeychain::NoError && !cache->values.contains(key)) cache->values.insert(key, text);
    });
    if (!posted) {
        QMutexLocker l(&cache->lock);
        // The handler will not run for a call that was not queued; a key left pending would make
        // every later prefetch of it return early.
        cache->pending.remove(key);
    }
}

// ---- file ---------------------------------------------------------------------------------------------------

struct FileSecretBackend::Impl {
    QString path;
    mutable QMutex lock;
    mutable std::optional<QJsonObject> values;  // loaded on first use

    // The caller must hold lock. A file that does not exist counts as an empty store, but one that
    // cannot be read or parsed throws and leaves values unset, so the next save cannot replace it
    // with a nearly empty one.
    QJsonObject& load() const {
        if (!values) {
            QFile f(path);
            if (!f.exists()) {
                values = QJsonObject();
            } else {
                if (!f.open(QIODevice::ReadOnly))
                    throw CoreError(ErrorKind::OSError, QStringLiteral("The secret file %1 cannot be read").arg(path));
                const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
                if (!doc.isObject())
                    throw CoreError(ErrorKind::ValueError, QStringLiteral("The secret file %1 is damaged").arg(path));
                values = doc.object();
            }
        }
        return *values;
    }

    void save(const QJsonObject& next) {
        const QString dir = QFileInfo(path).absolutePath();
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // QSaveFile would follow a link and write to its target, so a link is refused.
        if (QFileInfo(path).isSymLink())
            throw CoreError(ErrorKind::PermissionError, QStringLiteral("The secret file %1 is a link").arg(path));
        QSaveFile f(path);
        // The order matters: the rights are narrowed before any secret is written, and commit()
        // then renames the temporary file over the old one, so a failure on the way leaves the old
        // contents in place.
        if (!f.open(QIODevice::WriteOnly) ||
            !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            f.write(QJsonDocument(next).toJson(QJsonDocument::Compact)) < 0 || !f.commit())
            throw CoreError(ErrorKind::OSError, QStringLiteral("The secret file %1 cannot be written").arg(path));
        // Updated only after the commit. Callers pass a changed copy, so when saving throws,
        // memory still matches the file.
        values = next;
    }
};

FileSecretBackend::FileSecretBackend(QString path) : d(std::make_unique<Impl>()) { d->path = std::move(path); }
FileSecretBackend::~FileSecretBackend() = default;

void FileSecretBackend::write(const QString& key, const QString&, const QString& value) {
    TimedLocker lk(d->lock, kBusy);
    QJsonObject next = d->load();
    next.insert(key, value);
    d->save(next);
}

std::optional<QString> FileSecretBackend::read(const QString& key) const {
    TimedLocker lk(d->lock, kBusy);
    const QJsonValue v = d->load().value(key);
    // A missing key gives an undefined value, which is treated like any other value that is not a
    // string.
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

void FileSecretBackend::erase(const QString& key) {
    TimedLocker lk(d->lock, kBusy);
    QJsonObject next = d->load();
    // Nothing to remove, so the file is neither rewritten nor created.
    if (!next.contains(key)) return;
    next.remove(key);
    d->save(next);
}

QString FileSecretBackend::first_put_warning() const {
    return QStringLiteral("No keyring is available: secrets are kept in the file %1, readable by you only.").arg(d->path);
}

QString FileSecretBackend::path() const { return d->path; }

// ---- the application's choice -------------------------------------------------------------------------------

DefaultSecretBackend::DefaultSecretBackend(std::shared_ptr<KeychainSecretBackend> keyring)
    : m_keyring(keyring ? std::move(keyring) : std::make_shared<KeychainSecretBackend>()) {}
DefaultSecretBackend::~DefaultSecretBackend() = default;

std::shared_ptr<SecretBackend> DefaultSecretBackend::fallback() const {
    TimedLocker lk(m_lock, kBusy);
    // The setting is read on first need only; changing it later does not move this object to
    // another fallback.
    if (!m_fallback) {
        if (core_conf_glbl().security__allow_file_secret_store()) {
            m_fallback = std::make_shared<FileSecretBackend>(CoreDef::home_dir() + QStringLiteral("/secrets/secrets.json"));
            m_mode = Mode::File;
        } else {
            m_fallback = std::make_shared<MemorySecretBackend>();
            m_mode = Mode::Memory;
        }
    }
    return m_fallback;
}

void DefaultSecretBackend::write(const QString& key, const QString& area, const QString& value) {
    if (m_keyring->available()) {
        try {
            m_keyring->write(key, area, value);
            return;
        } catch (const CoreError& e) {
            // NotConfigured means the keyring has been given up, so the call goes on to the
            // fallback. Other kinds are passed to the caller.
            if (e.kind() != ErrorKind::NotConfigured) throw;
        }
    }
    fallback()->write(key, area, value);
}

std::optional<QString> DefaultSecretBackend::read(const QString& key) const {
    // Values cached while the keyring worked stay readable after it is given up, when the fallback
    // may not have them.
    if (auto v = m_keyring->cached(key)) return v;
    if (m_keyring->available()) {
        try {
            // A key the keyring does not know is reported as missing; the fallback is not searched
            // while the keyring answers.
            return m_keyring->read(key);
        } catch (const CoreError& e) {
            if (e.kind() != ErrorKind::NotConfigured) throw;
        }
    }
    return fallback()->read(key);
}

void DefaultSecretBackend::erase(const QString& key) {
    if (m_keyring->available()) {
        try {
            m_keyring->erase(key);
        } catch (const CoreError& e) {
            if (e.kind() != ErrorKind::NotConfigured) throw;
        }
    }
    // Asked again because the erase above may just have given the keyring up.
    if (!m_keyring->available()) fallback()->erase(key);
}

void DefaultSecretBackend::prefetch(const QString& key) {
    if (m_keyring->available()) m_keyring->prefetch(key);
}

QString DefaultSecretBackend::first_put_warning() const {
    // SecretStore::put() asks after writing, so a keyring that failed during that very write
    // already shows here.
    if (m_keyring->available()) return {};
    return fallback()->first_put_warning();
}

DefaultSecretBackend::Mode DefaultSecretBackend::mode() const {
    if (m_keyring->available()) return Mode::Keyring;
    // Called because it sets m_mode. It takes m_lock itself, so it has to return before the lock
    // below is taken.
    fallback();
    TimedLocker lk(m_lock, kBusy);
    return m_mode;
}

namespace testing {
// Blocks the keychain thread until the returned function is called, so keyring jobs posted
// meanwhile stay queued. The semaphore starts at zero and remembers a release that comes before
// the acquire.
std::function<void()> hold_keychain_thread() {
    auto gate = std::make_shared<QSemaphore>(0);
    QMetaObject::invokeMethod(keychain_context(), [gate] { gate->acquire(); }, Qt::QueuedConnection);
    return [gate] { gate->release(); };
}
}  // namespace testing

}  // namespace vantoracore
