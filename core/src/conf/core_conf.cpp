#include "vantoracore/conf.h"

#include "vantoracore/core_def.h"
#include "vantoracore/log.h"
#include "vantoracore/secret_store.h"
#include "vantoracore/utils.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QUrl>

namespace vantoracore {

namespace {
const QString kCloud = QStringLiteral("cloud");
const QString kNetwork = QStringLiteral("network");
const QString kMlflow = QStringLiteral("mlflow");
const QString kDev = QStringLiteral("development_settings");
const QString kGeneral = QStringLiteral("general");
const QString kPython = QStringLiteral("python");
const QString kSettingsArea = QStringLiteral("settings");

std::optional<QString> non_empty(const std::optional<QString>& v) {
    if (v && !v->trimmed().isEmpty()) return v->trimmed();
    return std::nullopt;
}
}  // namespace

QString CoreConf::get_default_config_dir() const { return CoreDef::home_dir(); }
QString CoreConf::get_conf_file_name() const { return QStringLiteral("core.conf"); }

void CoreConf::set_opt_text(const char* section, const char* key, const std::optional<QString>& value) {
    if (value)
        _save_value(QString::fromLatin1(section), QString::fromLatin1(key), *value);
    else
        _remove_value(QString::fromLatin1(section), QString::fromLatin1(key));
}

#define VNT_CONF_BOOL(section, key, fallback)                                                          \
    bool CoreConf::section##__##key() const { return get_bool_or(QStringLiteral(#section), QStringLiteral(#key), fallback); } \
    void CoreConf::set_##section##__##key(bool value) {                                                \
        _save_value(QStringLiteral(#section), QStringLiteral(#key), bool_text(value));                 \
    }
#define VNT_CONF_INT(section, key, fallback)                                                           \
    int CoreConf::section##__##key() const {                                                           \
        return static_cast<int>(get_int_or(QStringLiteral(#section), QStringLiteral(#key), fallback)); \
    }                                                                                                  \
    void CoreConf::set_##section##__##key(int value) {                                                 \
        _save_value(QStringLiteral(#section), QStringLiteral(#key), QString::number(value));           \
    }
#define VNT_CONF_TEXT(section, key)                                                                    \
    std::optional<QString> CoreConf::section##__##key() const {                                        \
        return get_text_opt(QStringLiteral(#section), QStringLiteral(#key));                           \
    }                                                                                                  \
    void CoreConf::set_##section##__##key(const std::optional<QString>& value) { set_opt_text(#section, #key, value); }

VNT_CONF_BOOL(cloud, local_container_enabled, false)
VNT_CONF_BOOL(cloud, always_wait_until_cloud_vendor_ready, false)
VNT_CONF_BOOL(cloud, never_wait_until_cloud_vendor_ready, false)
VNT_CONF_BOOL(cloud, preview_saas, false)
VNT_CONF_BOOL(development_settings, use_development_ami, false)
VNT_CONF_BOOL(network, disable_ssl_check, false)
VNT_CONF_BOOL(security, allow_file_secret_store, false)

VNT_CONF_INT(cloud, latest_node_number, 0)
VNT_CONF_INT(cloud, default_config_index, 0)
VNT_CONF_INT(cloud, default_cpu_node_disk_size, 100)
VNT_CONF_INT(cloud, default_gpu_node_disk_size, 200)
VNT_CONF_INT(python, code_timeout_sec, 120)
VNT_CONF_INT(python, udf_timeout_sec, 10)
VNT_CONF_INT(python, memory_limit_mb, 0)
VNT_CONF_INT(worker, request_timeout_sec, 300)
VNT_CONF_INT(worker, sessions_memory_mb, 0)
VNT_CONF_INT(worker, script_limit_sec, 1800)
VNT_CONF_INT(engine, threads, 0)

VNT_CONF_TEXT(cloud, last_region_key)
VNT_CONF_TEXT(mlflow, artifacts_uri)
VNT_CONF_TEXT(network, proxy_host)
VNT_CONF_TEXT(network, proxy_port)
VNT_CONF_TEXT(network, proxy_user)
VNT_CONF_TEXT(network, proxy_custom_ssh)
VNT_CONF_TEXT(network, aws_custom_vpc)
VNT_CONF_TEXT(network, aws_custom_subnet)

#undef VNT_CONF_BOOL
#undef VNT_CONF_INT
#undef VNT_CONF_TEXT

int CoreConf::increment_cloud_latest_node_number() {
    const QString stored = _update_value(kCloud, QStringLiteral("latest_node_number"), [](const std::optional<QString>& cur) {
        bool ok = false;
        const int n = cur ? cur->trimmed().toInt(&ok) : 0;
        return QString::number((ok ? n : 0) + 1);
    });
    return stored.toInt();
}

std::optional<QString> CoreConf::development_settings__simulation_fixture() const {
    const QString env = qEnvironmentVariable("VNT_SIMULATION");
    if (!env.isEmpty()) return env;
    return get_text_opt(kDev, QStringLiteral("simulation_fixture"));
}
void CoreConf::set_development_settings__simulation_fixture(const std::optional<QString>& value) {
    set_opt_text("development_settings", "simulation_fixture", value);
}

std::optional<QString> CoreConf::secret_text(const char* section, const char* key) const {
    const std::optional<QString> ref = get_text_opt(QString::fromLatin1(section), QString::fromLatin1(key));
    if (!ref || !SecretStore::is_ref(ref->trimmed())) return std::nullopt;
    try {
        return secret_store_glbl().get(ref->trimmed());
    } catch (const CoreError&) {
        return std::nullopt;  // getters never fail; the store has logged why
    }
}

void CoreConf::set_secret_text(const char* section, const char* key, const std::optional<QString>& value) {
    const QString sec = QString::fromLatin1(section), k = QString::fromLatin1(key);
    const std::optional<QString> old = get_text_opt(sec, k);
    if (value) {
        const QString ref = secret_store_glbl().put(kSettingsArea, *value);
        try {
            _save_value(sec, k, ref);
        } catch (...) {
            secret_store_glbl().remove(ref);
            throw;
        }
    } else {
        _remove_value(sec, k);
    }
    if (old && SecretStore::is_ref(old->trimmed())) secret_store_glbl().remove(old->trimmed());
}

std::optional<QString> CoreConf::mlflow__db_conn_str() const { return secret_text("mlflow", "db_conn_str"); }
std::optional<QString> CoreConf::network__proxy_pwd() const { return secret_text("network", "proxy_pwd"); }
void CoreConf::set_mlflow__db_conn_str(const std::optional<QString>& value) { set_secret_text("mlflow", "db_conn_str", value); }
void CoreConf::set_network__proxy_pwd(const std::optional<QString>& value) { set_secret_text("network", "proxy_pwd", value); }

void CoreConf::warm_secrets() const {
    try {
        QStringList refs;
        for (const auto& [section, key] : {std::pair{kMlflow, QStringLiteral("db_conn_str")}, std::pair{kNetwork, QStringLiteral("proxy_pwd")}})
            refs << get_text_opt(section, key).value_or(QString()).trimmed();
        for (const QJsonValue& account : cloud_config_list()) refs << account.toObject().value(QStringLiteral("secret_key")).toString();
        secret_store_glbl().warm(refs);
    } catch (const CoreError&) {
        // Only a read ahead: the secrets are read when asked for.
    }
}

// ---- proxy

namespace {

// The password is kept as its reference and read where the proxy is used: apply_proxy_settings runs on the GUI
// thread at start, where a secret not yet in the store's cache reads as unset.
struct AppliedProxy {
    QMutex lock;
    std::optional<QNetworkProxy> proxy;  // without its password
    QString pwd_ref;                     // "@secret:..." of the password, when there is a user
    bool skip_certificate_checks = false;
};

AppliedProxy& applied_proxy() {
    static AppliedProxy p;
    return p;
}

// The applied proxy with its password, if any.
std::optional<QNetworkProxy> resolved_proxy() {
    std::optional<QNetworkProxy> proxy;
    QString ref;
    {
        AppliedProxy& applied = applied_proxy();
        QMutexLocker l(&applied.lock);
        proxy = applied.proxy;
        ref = applied.pwd_ref;
    }
    if (proxy && !ref.isEmpty()) {
        try {
            proxy->setPassword(secret_store_glbl().get(ref).value_or(QString()));
        } catch (const CoreError&) {
            // No password this time; the store has logged why.
        }
    }
    return proxy;
}

bool is_loopback_host(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress a(host.startsWith(u'[') && host.endsWith(u']') ? host.mid(1, host.size() - 2) : host);
    return !a.isNull() && a.isLoopback();
}

// Loopback (tunnels, stubs, local workers) never goes through the proxy.
class LoopbackExemptProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        const QString host = query.url().isValid() && !query.url().host().isEmpty() ? query.url().host() : query.peerHostName();
        if (host.isEmpty() || is_loopback_host(host)) return {QNetworkProxy(QNetworkProxy::NoProxy)};
        const std::optional<QNetworkProxy> proxy = resolved_proxy();
        return {proxy ? *proxy : QNetworkProxy(QNetworkProxy::NoProxy)};
    }
};

const QStringList kProxyVariables = {QStringLiteral("http_proxy"), QStringLiteral("https_proxy"), QStringLiteral("HTTP_PROXY"),
                                     QStringLiteral("HTTPS_PROXY"), QStringLiteral("no_proxy"), QStringLiteral("NO_PROXY"),
                                     QStringLiteral("all_proxy"), QStringLiteral("ALL_PROXY")};

// http://[user[:pwd]@]host:port, as container CLI children read it.
QUrl proxy_url(const QNetworkProxy& proxy) {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(proxy.hostName());
    url.setPort(proxy.port());
    if (!proxy.user().isEmpty()) {
        url.setUserName(proxy.user());
        if (!proxy.password().isEmpty()) url.setPassword(proxy.password());
    }
    return url;
}

}  // namespace

void CoreConf::check_proxy_values(const QString& host_text, const QString& port_text_in) {
    const QString host = host_text.trimmed();
    const QString port_text = port_text_in.trimmed();
    // The port is checked on its own: one typed before its host would otherwise be stored unchecked.
    if (port_text.isEmpty()) return;
    bool ok = false;
    const uint port = port_text.toUInt(&ok);
    if (!ok || port < 1 || port > 65535)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The proxy port must be a number from 1 to 65535"));
    if (host.isEmpty()) return;
    if (!proxy_url(QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port))).isValid())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The proxy host is not a valid host name"));
}

void CoreConf::apply_proxy_settings(std::optional<bool> disable_ssl_check) {
    const QString host = network__proxy_host().value_or(QString()).trimmed();
    const QString port_text = network__proxy_port().value_or(QString()).trimmed();
    AppliedProxy& applied = applied_proxy();
    if (host.isEmpty() || port_text.isEmpty()) {
        QMutexLocker l(&applied.lock);
        QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        applied.proxy.reset();
        applied.pwd_ref.clear();
        applied.skip_certificate_checks = false;
        return;
    }
    check_proxy_values(host, port_text);
    const uint port = port_text.toUInt();
    const QString user = network__proxy_user().value_or(QString());
    QString pwd_ref;
    if (!user.isEmpty()) {
        const QString text = get_text_opt(kNetwork, QStringLiteral("proxy_pwd")).value_or(QString()).trimmed();
        if (SecretStore::is_ref(text)) {
            pwd_ref = text;
            secret_store_glbl().warm({pwd_ref});
        }
    }
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(port), user);
    const bool skip = disable_ssl_check.value_or(network__disable_ssl_check());
    {
        QMutexLocker l(&applied.lock);
        QNetworkProxyFactory::setApplicationProxyFactory(new LoopbackExemptProxyFactory);
        applied.proxy = proxy;
        applied.pwd_ref = pwd_ref;
        applied.skip_certificate_checks = skip;
    }
    log_manager_glbl().get_logger().info(QStringLiteral("Proxy %1:%2 applied").arg(host, QString::number(port)));
    if (skip)
        log_manager_glbl().get_logger().warning(
            QStringLiteral("Certificate checks are off for connections through the proxy (network__disable_ssl_check)"));
}

QProcessEnvironment CoreConf::container_cli_environment(const QProcessEnvironment& base) {
    QProcessEnvironment env = base;
    for (const QString& v : kProxyVariables) env.remove(v);
    const std::optional<QNetworkProxy> proxy = resolved_proxy();
    if (!proxy) return env;
    const QString url = proxy_url(*proxy).toString(QUrl::FullyEncoded);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        env.insert(QString::fromLatin1(name), url);
    const QString no_proxy = QStringLiteral("localhost,127.0.0.1,::1");
    env.insert(QStringLiteral("no_proxy"), no_proxy);
    env.insert(QStringLiteral("NO_PROXY"), no_proxy);
    return env;
}

bool CoreConf::proxy_skips_certificate_checks() {
    AppliedProxy& applied = applied_proxy();
    QMutexLocker l(&applied.lock);
    return applied.proxy && applied.skip_certificate_checks;
}

bool CoreConf::skips_certificate_checks_for(const QUrl& url) {
    return proxy_skips_certificate_checks() && !url.host().isEmpty() && !is_loopback_host(url.host());
}

// ---- cloud accounts

namespace {
// The stored list for a change; a damaged one is refused rather than overwritten.
QJsonArray accounts_for_change(const std::optional<QString>& cur, const QString& file) {
    if (!cur || cur->trimmed().isEmpty()) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(cur->toUtf8());
    if (!doc.isArray())
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("The cloud accounts in %1 ([cloud] accounts) are damaged; fix or remove them").arg(file));
    return doc.array();
}
}  // namespace

QJsonArray CoreConf::cloud_config_list() const {
    const std::optional<QString> text = get_text_opt(kCloud, QStringLiteral("accounts"));
    if (!text) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    return doc.isArray() ? doc.array() : QJsonArray();
}

std::optional<QJsonObject> CoreConf::remove_cloud_config(int index) {
    std::optional<QJsonObject> removed;
    const QString file = conf_file_path();  // not under the writer lock _update_value holds
    _update_value(kCloud, QStringLiteral("accounts"), [&](const std::optional<QString>& cur) {
        QJsonArray list = accounts_for_change(cur, file);
        if (index >= 0 && index < list.size()) {
            removed = list.at(index).toObject();
            list.removeAt(index);
        }
        return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
    });
    if (!removed) return removed;
    const int def = cloud__default_config_index();
    if (def == index) set_cloud__default_config_index(-1);
    else if (def > index) set_cloud__default_config_index(def - 1);
    return removed;
}

int CoreConf::add_cloud_config_as_default(QJsonObject conf) {
    std::optional<QString> ref;
    const QString secret = conf.value(QStringLiteral("secret_key")).toString();
    if (!secret.isEmpty() && !SecretStore::is_ref(secret)) {
        ref = secret_store_glbl().put(QStringLiteral("cloud"), secret);
        conf.insert(QStringLiteral("secret_key"), *ref);
    }
    int index = -1;
    const QString file = conf_file_path();  // not under the writer lock _update_value holds
    try {
        _update_value(kCloud, QStringLiteral("accounts"), [&](const std::optional<QString>& cur) {
            QJsonArray list = accounts_for_change(cur, file);
            list.append(conf);
            index = static_cast<int>(list.size()) - 1;
            return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
        });
    } catch (...) {
        if (ref) secret_store_glbl().remove(*ref);
        throw;
    }
    set_cloud__default_config_index(index);
    return index;
}

QString CoreConf::container__engine() const {
    const std::optional<QString> v = get_text_opt(QStringLiteral("container"), QStringLiteral("engine"));
    const QString e = v ? v->trimmed().toLower() : QString();
    if (e == QLatin1String("podman") || e == QLatin1String("docker")) return e;
    // Not chosen (or unreadable): the engine this machine can run. docker needs its daemon, whose socket says it
    // is installed (a docker command alone is only a client); podman needs none.
    const auto docker_daemon = [] {
        if (!qEnvironmentVariableIsEmpty("DOCKER_HOST")) return true;
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        for (const QString& socket : {QStringLiteral("/var/run/docker.sock"), QStringLiteral("/run/docker.sock"),
                                      runtime.isEmpty() ? QString() : runtime + QStringLiteral("/docker.sock")})
            if (!socket.isEmpty() && QFileInfo::exists(socket)) return true;
        return false;
    };
    const bool docker = !QStandardPaths::findExecutable(QStringLiteral("docker")).isEmpty() && docker_daemon();
    if (!docker && !QStandardPaths::findExecutable(QStringLiteral("podman")).isEmpty()) return QStringLiteral("podman");
    return QStringLiteral("docker");
}
void CoreConf::set_container__engine(const QString& value) {
    const QString e = value.trimmed().toLower();
    if (e != QLatin1String("docker") && e != QLatin1String("podman"))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The container engine must be docker or podman"));
    _save_value(QStringLiteral("container"), QStringLiteral("engine"), e);
}

bool CoreConf::debug_mode() const { return get_bool_or(kGeneral, QStringLiteral("debug_mode"), false); }
void CoreConf::set_debug_mode(bool value) {
    _save_value(kGeneral, QStringLiteral("debug_mode"), bool_text(value));
    CoreDef::set_debug(value);
}

QString CoreConf::log_path() const {
    if (auto v = non_empty(get_text_opt(kGeneral, QStringLiteral("log_path")))) return *v;
    return CoreDef::home_dir() + QStringLiteral("/logs/vantora.log");
}
void CoreConf::set_log_path(const QString& value) { _save_value(kGeneral, QStringLiteral("log_path"), value); }

QString CoreConf::current_username() const {
    if (auto v = non_empty(get_text_opt(kGeneral, QStringLiteral("current_username")))) return *v;
    return OSHelper::get_current_user_name();
}
void CoreConf::set_current_username(const QString& value) {
    _save_value(kGeneral, QStringLiteral("current_username"), value);
}

QString CoreConf::python__interpreter() const {
    if (auto v = non_empty(get_text_opt(kPython, QStringLiteral("interpreter")))) return *v;
    const QString env = qEnvironmentVariable("VNT_PYTHON");
    return env.isEmpty() ? QStringLiteral("/usr/bin/python3") : env;
}
void CoreConf::set_python__interpreter(const QString& value) {
    _save_value(kPython, QStringLiteral("interpreter"), value);
}

QString CoreConf::get_key_pairs_dir() const { return CoreDef::home_dir() + QStringLiteral("/key_pairs"); }

QString UserNodeConf::get_default_config_dir() const { return CoreDef::home_dir(); }
QString UserNodeConf::get_conf_file_name() const { return QStringLiteral("user_node.conf"); }
int UserNodeConf::user_settings__auto_shut_down_minutes() const {
    return static_cast<int>(get_int_or(QStringLiteral("user_settings"), QStringLiteral("auto_shut_down_minutes"), -1));
}
void UserNodeConf::set_user_settings__auto_shut_down_minutes(int minutes) {
    _save_value(QStringLiteral("user_settings"), QStringLiteral("auto_shut_down_minutes"), QString::number(minutes));
}

CoreConf& core_conf_glbl() {
    static CoreConf instance;
    static const bool loaded = (instance.init(), true);
    (void)loaded;
    return instance;
}

UserNodeConf& user_node_conf_glbl() {
    static UserNodeConf instance;
    static const bool loaded = (instance.init(), true);
    (void)loaded;
    return instance;
}

}  // namespace vantoracore
