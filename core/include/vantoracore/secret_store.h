#pragma once
// Secrets (passwords, keys, tokens) kept apart from every file: files hold "@secret:<uuid>" references and
// the store holds the values. Every value stored or handed out is masked in the log.
#include "vantoracore/op_result.h"

#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

namespace vantoracore {

// Where values live. Implementations are safe to call from any thread.
class SecretBackend {
public:
    virtual ~SecretBackend();
    // Keeps `value` under `key`; throws CoreError when it cannot.
    virtual void write(const QString& key, const QString& area, const QString& value) = 0;
    virtual std::optional<QString> read(const QString& key) const = 0;
    virtual void erase(const QString& key) = 0;
    // Shown once, with the first value stored, when values do not outlive the process; empty otherwise.
    virtual QString first_put_warning() const { return {}; }
};

// Values in this process's memory only; they are gone when the application ends.
class MemorySecretBackend : public SecretBackend {
public:
    MemorySecretBackend();
    ~MemorySecretBackend() override;
    void write(const QString& key, const QString& area, const QString& value) override;
    std::optional<QString> read(const QString& key) const override;
    void erase(const QString& key) override;
    QString first_put_warning() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class SecretStore {  // thr: S
public:
    explicit SecretStore(std::shared_ptr<SecretBackend> backend = std::make_shared<MemorySecretBackend>());

    // Stores `value` and returns its reference "@secret:<uuid>". `area` groups values by their owner
    // ("connections", "proxy"). With a backend that keeps values in memory only, the first put of this store
    // sets `*warning` to a warning result and logs the warning once; later puts leave `*warning` unchanged.
    QString put(const QString& area, const QString& value, OPResult* warning = nullptr);
    // The value of a reference; none for a text that is not a reference or a value no longer held.
    std::optional<QString> get(const QString& ref) const;
    void remove(const QString& ref);

    static bool is_ref(const QString& text);
    static inline const QString REF_PREFIX = QStringLiteral("@secret:");

private:
    static QString key_of(const QString& ref);

    std::atomic<bool> m_warned{false};
    const std::shared_ptr<SecretBackend> m_backend;  // fixed for the store's life: references stay resolvable
};

SecretStore& secret_store_glbl();

}  // namespace vantoracore
