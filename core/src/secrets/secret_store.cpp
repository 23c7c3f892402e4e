/*
 * Hands out references in place of secrets: put() stores a value under a fresh UUID and returns
 * REF_PREFIX plus that UUID, and the other calls turn the reference back into the backend's key.
 * Text that is not a reference is ignored. Values are registered with the log manager when they
 * are stored and when they are read back. The in-memory backend, a hash behind a mutex, is also
 * here.
 */
#include "vantoracore/secret_store.h"

#include "vantoracore/errors.h"
#include "vantoracore/locks.h"
#include "vantoracore/log.h"

#include <QHash>
#include <QUuid>

namespace vantoracore {

SecretBackend::~SecretBackend() = default;

struct MemorySecretBackend::Impl {
    mutable QMutex lock;
    QHash<QString, QString> values;
};

MemorySecretBackend::MemorySecretBackend() : d(std::make_unique<Impl>()) {}
MemorySecretBackend::~MemorySecretBackend() = default;

void MemorySecretBackend::write(const QString& key, const QString&, const QString& value) {
    TimedLocker lk(d->lock, QStringLiteral("The secret store is busy"));
    d->values.insert(key, value);
}

std::optional<QString> MemorySecretBackend::read(const QString& key) const {
    TimedLocker lk(d->lock, QStringLiteral("The secret store is busy"));
    const auto it = d->values.constFind(key);
    if (it == d->values.constEnd()) return std::nullopt;
    return *it;
}

void MemorySecretBackend::erase(const QString& key) {
    TimedLocker lk(d->lock, QStringLiteral("The secret store is busy"));
    d->values.remove(key);
}

QString MemorySecretBackend::first_put_warning() const { return KEPT_UNTIL_EXIT; }

SecretStore::SecretStore(std::shared_ptr<SecretBackend> backend) : m_backend(std::move(backend)) {}

bool SecretStore::is_ref(const QString& text) {
    if (!text.startsWith(REF_PREFIX)) return false;
    // Malformed text after the prefix parses to a null UUID, so the prefix alone does not make a
    // reference.
    const QUuid id = QUuid::fromString(QStringView(text).mid(REF_PREFIX.size()));
    return !id.isNull();
}

QString SecretStore::key_of(const QString& ref) {
    // Parsing and printing again gives one spelling, so a reference written in capitals still
    // finds the key put() made. Callers check is_ref() first.
    return QUuid::fromString(QStringView(ref).mid(REF_PREFIX.size())).toString(QUuid::WithoutBraces);
}

QString SecretStore::put(const QString& area, const QString& value, OPResult* warning) {
    const auto& be = m_backend;
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    log_manager_glbl().add_secret(value);  // before anything can log it
    be->write(key, area, value);
    const QString text = be->first_put_warning();
    // The exchange comes last, so an empty text does not use up the single warning each store
    // gives.
    if (!text.isEmpty() && !m_warned.exchange(true)) {
        log_manager_glbl().get_logger().warning(text);
        if (warning) {
            *warning = OPResult::ok(text);
            warning->add_warning(text);
        }
    }
    return REF_PREFIX + key;
}

std::optional<QString> SecretStore::get(const QString& ref) const {
    if (!is_ref(ref)) return std::nullopt;
    std::optional<QString> value = m_backend->read(key_of(ref));
    if (value) log_manager_glbl().add_secret(*value);
    return value;
}

void SecretStore::remove(const QString& ref) {
    if (!is_ref(ref)) return;
    m_backend->erase(key_of(ref));
}

bool SecretStore::values_end_with_process() const {
    if (dynamic_cast<const MemorySecretBackend*>(m_backend.get())) return true;
    // DefaultSecretBackend may have ended up in memory as well; asking for its mode can create the
    // fallback.
    const auto* chosen = dynamic_cast<const DefaultSecretBackend*>(m_backend.get());
    return chosen && chosen->mode() == DefaultSecretBackend::Mode::Memory;
}

void SecretStore::warm(const QStringList& refs) {
    for (const QString& ref : refs)
        if (is_ref(ref)) m_backend->prefetch(key_of(ref));
}

SecretStore& secret_store_glbl() {
    static SecretStore instance(std::make_shared<DefaultSecretBackend>());
    return instance;
}

}  // namespace vantoracore
