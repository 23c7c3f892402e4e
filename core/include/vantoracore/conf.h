#pragma once
// Settings files in the INI dialect of Python's configparser, read and written by our own code so that
// "[general]", upper-case keys, "a, b" values and comments behave as users of that dialect expect.
#include "vantoracore/errors.h"
#include "vantoracore/k8s.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace vantoracore {

// One INI document: sections of keys and texts, with comments and line order kept for the rewrite.
// Keys are lower-cased; section names keep their case. Every method is safe to call from any thread
// (a lock not taken in 3 s throws TimeoutError).
class IniData {
public:
    struct ParseIssue {
        int line_number = 0;
        QString kind;  // what was wrong with the line; never the line itself
    };

    IniData();
    IniData(const IniData& other);
    IniData& operator=(const IniData& other);
    ~IniData();

    // Unreadable lines are skipped and reported in issues.
    static IniData parse(const QByteArray& bytes, std::vector<ParseIssue>* issues = nullptr);
    QByteArray to_bytes() const;

    QStringList sections() const;  // in file order, without DEFAULT
    bool has_section(const QString& section) const;
    void add_section(const QString& section);  // nothing happens when it exists; ValueError for an unusable name
    bool remove_section(const QString& section);
    QStringList options(const QString& section) const;  // keys in file order; KeyError when the section is missing
    bool has_option(const QString& section, const QString& key) const;
    // The stored text as written in the file (no interpolation); DEFAULT supplies missing keys.
    std::optional<QString> get(const QString& section, const QString& key) const;
    // Sets or replaces the stored text of a key of an existing section (KeyError otherwise).
    void set(const QString& section, const QString& key, const QString& raw_text);
    bool remove_option(const QString& section, const QString& key);
    void clear();

    struct Doc;

private:
    std::unique_ptr<Doc> d;
    mutable QMutex m_lock;
};

// Base of every settings file. Construct, then call init(): the file location comes from the
// subclass's virtuals, which a base constructor cannot reach. A missing file reads as no sections.
class ConfBase {
public:
    ConfBase();
    virtual ~ConfBase();
    ConfBase(const ConfBase&) = delete;
    ConfBase& operator=(const ConfBase&) = delete;

    // A value expands to at most this many characters, and expanding it writes at most as many in all
    // (ValueError beyond): settings are paths, addresses, keys and certificates, far below it.
    static constexpr qint64 kMaxExpandedChars = qint64(1) << 20;

    // Reads the file; calling it again reloads (the location is asked again).
    void init();
    virtual QString get_default_config_dir() const = 0;
    virtual QString get_conf_file_name() const = 0;
    QString conf_file_path() const;

    IniData& config() { return m_config; }
    const IniData& config() const { return m_config; }
    bool has_section(const QString& section) const { return m_config.has_section(section); }
    void add_section(const QString& section) { m_config.add_section(section); }

    // The stored value converted to T (bool, an integer type, a floating type or QString).
    // KeyError when the section or key is missing, ValueError when the text does not convert.
    // Booleans read 1/yes/true/on and 0/no/false/off in any case; "%%" reads as "%".
    template <class T>
    T _get(const QString& section, const QString& key) const;

    // Stores one text (creating the section) and writes the file at once; the text reads back unchanged
    // through _get<QString>. On a failed write the old value is kept and OSError is thrown.
    void _save_value(const QString& section, const QString& key, const QString& text);
    // Writes every section to the file at once (atomically, mode 0600). OSError on failure.
    void _save();

    // The file as it would be written now.
    QString get_conf_text() const;

protected:
    // Removes a key and writes the file; nothing is written when it was absent.
    void _remove_value(const QString& section, const QString& key);
    // Read-modify-write of one value under the writer lock: fn gets the current text (none when missing)
    // and returns the new one. Returns the stored text.
    QString _update_value(const QString& section, const QString& key,
                          const std::function<QString(const std::optional<QString>&)>& fn);

    // Typed reads that fall back to a default for a missing or unconvertible value.
    bool get_bool_or(const QString& section, const QString& key, bool fallback) const;
    qint64 get_int_or(const QString& section, const QString& key, qint64 fallback) const;
    std::optional<QString> get_text_opt(const QString& section, const QString& key) const;

    static QString bool_text(bool value);

private:
    QString _get_text(const QString& section, const QString& key) const;  // interpolated; KeyError/ValueError
    [[noreturn]] void throw_conversion(const QString& section, const QString& key, const char* type) const;
    static std::optional<bool> parse_bool(const QString& text);
    static std::optional<long long> parse_integer(const QString& text);
    static std::optional<double> parse_double(const QString& text);
    void write_locked();  // caller holds m_write_lock
    QString path_locked() const;

    IniData m_config;
    mutable QMutex m_write_lock;  // one writer at a time: serialise and write in the order of the changes
    QString m_path;
    bool m_had_unreadable_lines = false;
    bool m_backup_done = false;
    bool m_unreadable_file = false;  // existed but could not be read: never overwrite it
};

template <class T>
T ConfBase::_get(const QString& section, const QString& key) const {
    const QString text = _get_text(section, key);
    if constexpr (std::is_same_v<T, QString>) {
        return text;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (auto v = parse_bool(text)) return *v;
        throw_conversion(section, key, "boolean");
    } else if constexpr (std::is_integral_v<T>) {
        auto v = parse_integer(text);
        if (v && *v >= static_cast<long long>(std::numeric_limits<T>::min()) &&
            (std::is_signed_v<T> ? *v <= static_cast<long long>(std::numeric_limits<T>::max())
                                 : *v >= 0))
            return static_cast<T>(*v);
        throw_conversion(section, key, "integer");
    } else if constexpr (std::is_floating_point_v<T>) {
        if (auto v = parse_double(text)) return static_cast<T>(*v);
        throw_conversion(section, key, "number");
    } else {
        static_assert(std::is_same_v<T, QString>, "_get supports bool, integers, floating types and QString");
    }
}

// The core's own settings: <home>/core.conf (~/.vantora/core.conf). Getters never fail on a missing
// or unreadable value (they give the default); setters write the file at once and throw OSError.
class CoreConf : public ConfBase {
public:
    QString get_default_config_dir() const override;
    QString get_conf_file_name() const override;

    bool cloud__local_container_enabled() const;
    void set_cloud__local_container_enabled(bool value);
    bool cloud__always_wait_until_cloud_vendor_ready() const;
    void set_cloud__always_wait_until_cloud_vendor_ready(bool value);
    bool cloud__never_wait_until_cloud_vendor_ready() const;
    void set_cloud__never_wait_until_cloud_vendor_ready(bool value);
    bool cloud__preview_saas() const;
    void set_cloud__preview_saas(bool value);
    bool development_settings__use_development_ami() const;
    void set_development_settings__use_development_ami(bool value);
    bool network__disable_ssl_check() const;
    void set_network__disable_ssl_check(bool value);
    bool security__allow_file_secret_store() const;
    void set_security__allow_file_secret_store(bool value);

    int cloud__latest_node_number() const;
    void set_cloud__latest_node_number(int value);
    // Adds one and stores it in a single step; returns the new number.
    int increment_cloud_latest_node_number();
    int cloud__default_config_index() const;  // negative = none
    void set_cloud__default_config_index(int value);
    int cloud__default_cpu_node_disk_size() const;
    void set_cloud__default_cpu_node_disk_size(int value);
    int cloud__default_gpu_node_disk_size() const;
    void set_cloud__default_gpu_node_disk_size(int value);

    // Texts: none when unset, which differs from an empty text. Setting none removes the key.
    std::optional<QString> cloud__last_region_key() const;
    void set_cloud__last_region_key(const std::optional<QString>& value);
    std::optional<QString> mlflow__artifacts_uri() const;
    void set_mlflow__artifacts_uri(const std::optional<QString>& value);
    std::optional<QString> network__proxy_host() const;
    void set_network__proxy_host(const std::optional<QString>& value);
    std::optional<QString> network__proxy_port() const;  // any text
    void set_network__proxy_port(const std::optional<QString>& value);
    std::optional<QString> network__proxy_user() const;
    void set_network__proxy_user(const std::optional<QString>& value);
    std::optional<QString> network__proxy_custom_ssh() const;
    void set_network__proxy_custom_ssh(const std::optional<QString>& value);
    std::optional<QString> network__aws_custom_vpc() const;
    void set_network__aws_custom_vpc(const std::optional<QString>& value);
    std::optional<QString> network__aws_custom_subnet() const;
    void set_network__aws_custom_subnet(const std::optional<QString>& value);
    // $VNT_SIMULATION, when set, wins over the file.
    std::optional<QString> development_settings__simulation_fixture() const;
    void set_development_settings__simulation_fixture(const std::optional<QString>& value);

    // Secret settings: the file holds an "@secret:<uuid>" reference and the secret store the value. They read
    // as unset when the file holds anything else or the store no longer has the value (memory-only secrets
    // after a restart). Setting a value replaces the stored one; none removes both.
    std::optional<QString> mlflow__db_conn_str() const;
    void set_mlflow__db_conn_str(const std::optional<QString>& value);
    std::optional<QString> network__proxy_pwd() const;
    void set_network__proxy_pwd(const std::optional<QString>& value);
    // Starts reading every secret these settings refer to (secret settings, cloud account keys) into the secret
    // store's cache without waiting, so reads on the GUI thread, which only read the cache, find them.
    void warm_secrets() const;

    // Proxy settings, applied to this process's network access: an empty host or port means no proxy;
    // otherwise an HTTP proxy for every host but loopback. A non-empty port that is not 1..65535 throws
    // ValueError (and nothing changes). `disable_ssl_check` (none = network__disable_ssl_check) only marks the
    // proxy's connections as exempt from certificate checks, with a warning logged.
    void apply_proxy_settings(std::optional<bool> disable_ssl_check = {});
    // The refusals apply_proxy_settings would give these values, before any is stored: ValueError for a port
    // that is no number from 1 to 65535 or a host that is no host name. Blank host or port: no proxy, no error.
    static void check_proxy_values(const QString& host, const QString& port_text);
    // The environment for a container CLI child: `base` with the applied proxy's http(s)_proxy and no_proxy
    // variables (or without any proxy variable when none is applied). The application's own environment is
    // never changed.
    static QProcessEnvironment container_cli_environment(const QProcessEnvironment& base);
    // Whether the applied proxy's connections skip certificate checks (the user ticked it).
    static bool proxy_skips_certificate_checks();
    // Whether a connection to `url` may ignore certificate errors: only when it goes through the applied proxy
    // (a host that is not loopback) and the user ticked network__disable_ssl_check. Every other connection,
    // loopback ones included, keeps its checks.
    static bool skips_certificate_checks_for(const QUrl& url);

    // Cloud accounts as stored in [cloud] accounts (JSON): the list in file order, secret_key as a reference
    // (empty when unset or damaged). Changes to a damaged list throw ValueError and leave it as it is.
    QJsonArray cloud_config_list() const;
    // Appends `conf` (its secret_key moved to the secret store) and makes it the default. Safe on job threads:
    // the read-modify-write holds the settings lock. Returns the new default index.
    int add_cloud_config_as_default(QJsonObject conf);
    // Removes the entry at `index` in one locked step and returns it (none when out of range); the default
    // index follows the list. The caller removes the entry's secret.
    std::optional<QJsonObject> remove_cloud_config(int index);

    // Cluster accounts as stored in [cloud] k8s_accounts (JSON), a new list at every read (absent or damaged:
    // empty). Tokens and passwords are "@secret:" references in the file; one the store no longer holds reads
    // as empty (token) or none (password).
    std::vector<K8sConfig> k8s_config_list() const;
    // Stores the list in one locked step, tokens and passwords moved to the secret store; the references of
    // the list it replaces are removed after the write. OSError when the file cannot be written (the old list
    // stays).
    void set_k8s_config_list(const std::vector<K8sConfig>& list);

    QString container__engine() const;  // "docker" or "podman"
    void set_container__engine(const QString& value);  // ValueError for anything else

    bool debug_mode() const;
    void set_debug_mode(bool value);  // also switches CoreDef::DEBUG at once
    QString log_path() const;         // <home>/logs/vantora.log by default
    void set_log_path(const QString& value);
    QString current_username() const;  // the OS user by default
    void set_current_username(const QString& value);

    QString python__interpreter() const;  // $VNT_PYTHON or /usr/bin/python3 by default
    void set_python__interpreter(const QString& value);
    int python__code_timeout_sec() const;
    void set_python__code_timeout_sec(int value);
    int python__udf_timeout_sec() const;
    void set_python__udf_timeout_sec(int value);
    // Address space of each python child in MiB; 0 (the default) = half the machine's memory.
    int python__memory_limit_mb() const;
    void set_python__memory_limit_mb(int value);
    int worker__request_timeout_sec() const;
    void set_worker__request_timeout_sec(int value);
    // A worker's memory budget for all its sessions together, MiB; 0: 40 % of the machine's memory.
    int worker__sessions_memory_mb() const;
    void set_worker__sessions_memory_mb(int value);
    // How long a worker lets a RunScript script run, seconds (1 to a week): 1800.
    int worker__script_limit_sec() const;
    void set_worker__script_limit_sec(int value);
    // Threads of the data engine, read when it opens: a positive number, else the hardware thread count.
    int engine__threads() const;
    void set_engine__threads(int value);

    QString get_key_pairs_dir() const;  // <home>/key_pairs

private:
    void set_opt_text(const char* section, const char* key, const std::optional<QString>& value);
    std::optional<QString> secret_text(const char* section, const char* key) const;
    void set_secret_text(const char* section, const char* key, const std::optional<QString>& value);
};

// Settings the user keeps for workers: <home>/user_node.conf.
class UserNodeConf : public ConfBase {
public:
    QString get_default_config_dir() const override;
    QString get_conf_file_name() const override;
    int user_settings__auto_shut_down_minutes() const;  // -1 = off
    void set_user_settings__auto_shut_down_minutes(int minutes);
};

// Initialised (file read) on first use.
CoreConf& core_conf_glbl();
UserNodeConf& user_node_conf_glbl();

}  // namespace vantoracore
