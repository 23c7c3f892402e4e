#pragma once
// Secrets (passwords, keys, tokens) kept apart from every file: files hold "@secret:<uuid>" references and
// the store holds the values. Every value stored or handed out is masked in the log.
#include "vantoracore/op_result.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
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
    // Starts reading `key` into a cache without waiting, where reads are slow; never throws.
    virtual void prefetch(const QString&) {}
};

// Values in this process's memory only; they are gone when the application ends.
class MemorySecretBackend : public SecretBackend {
public:
    static inline const QString KEPT_UNTIL_EXIT = QStringLiteral(
        "Secrets are kept in memory only: no keyring is available; they are lost when the application ends.");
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

// The system keyring through QtKeychain (service "Vantora AI"). One keychain thread with its own event loop
// owns every keychain job; callers post to it and wait at most `timeout`. Values read or written are cached.
// The GUI thread only reads the cache: a miss there answers none at once and starts a read that fills it.
// A time-out or a missing Secret Service makes the keyring unavailable for the rest of the backend's life:
// write, read and erase then throw NotConfigured (values already cached still read).
class KeychainSecretBackend : public SecretBackend {
public:
    static inline const QString SERVICE = QStringLiteral("Vantora AI");
    explicit KeychainSecretBackend(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~KeychainSecretBackend() override;
    void write(const QString& key, const QString& area, const QString& value) override;
    std::optional<QString> read(const QString& key) const override;
    void erase(const QString& key) override;
    bool available() const;
    std::optional<QString> cached(const QString& key) const;
    // One read at a time per key; a failed one leaves the cache as it was and is not reported.
    void prefetch(const QString& key) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A JSON file of values, mode 0600 in a 0700 folder, written atomically. Used only when the user allowed it
// (security__allow_file_secret_store) and no keyring is available.
class FileSecretBackend : public SecretBackend {
public:
    explicit FileSecretBackend(QString path);
    ~FileSecretBackend() override;
    void write(const QString& key, const QString& area, const QString& value) override;
    std::optional<QString> read(const QString& key) const override;
    void erase(const QString& key) override;
    QString first_put_warning() const override;
    QString path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The application's choice: the keyring while it answers; once it does not, the file store when
// security__allow_file_secret_store is set, else memory, for the rest of the process.
class DefaultSecretBackend : public SecretBackend {
public:
    enum class Mode { Keyring, File, Memory };
    explicit DefaultSecretBackend(std::shared_ptr<KeychainSecretBackend> keyring = {});
    ~DefaultSecretBackend() override;
    void write(const QString& key, const QString& area, const QString& value) override;
    std::optional<QString> read(const QString& key) const override;
    void erase(const QString& key) override;
    QString first_put_warning() const override;
    void prefetch(const QString& key) override;
    Mode mode() const;
    const std::shared_ptr<KeychainSecretBackend>& keyring() const { return m_keyring; }

private:
    std::shared_ptr<SecretBackend> fallback() const;  // made on first need

    const std::shared_ptr<KeychainSecretBackend> m_keyring;
    mutable QMutex m_lock;
    mutable std::shared_ptr<SecretBackend> m_fallback;
    mutable Mode m_mode = Mode::Keyring;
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
    // Starts reading these references into the backend's cache without waiting, so a later read on the GUI
    // thread finds them. Texts that are not references are skipped; never throws.
    void warm(const QStringList& refs);

    const std::shared_ptr<SecretBackend>& backend() const { return m_backend; }
    // True when a value put now lasts only as long as this process (memory, no keyring): callers that store
    // a user's secret say so every time, not only with the first put's warning.
    bool values_end_with_process() const;

    static bool is_ref(const QString& text);
    static inline const QString REF_PREFIX = QStringLiteral("@secret:");

private:
    static QString key_of(const QString& ref);

    std::atomic<bool> m_warned{false};
    const std::shared_ptr<SecretBackend> m_backend;  // fixed for the store's life: references stay resolvable
};

// The application's store over DefaultSecretBackend, made on first use.
SecretStore& secret_store_glbl();

namespace testing {
// Holds the keychain thread, as a keyring that does not answer would, until the returned function is called.
std::function<void()> hold_keychain_thread();
}  // namespace testing

}  // namespace vantoracore
