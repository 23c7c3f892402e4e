#include "vantoracore/conf.h"

#include "vantoracore/core_def.h"
#include "vantoracore/utils.h"

namespace vantoracore {

namespace {
const QString kCloud = QStringLiteral("cloud");
const QString kNetwork = QStringLiteral("network");
const QString kMlflow = QStringLiteral("mlflow");
const QString kDev = QStringLiteral("development_settings");
const QString kGeneral = QStringLiteral("general");
const QString kPython = QStringLiteral("python");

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

std::optional<QString> CoreConf::mlflow__db_conn_str() const { return std::nullopt; }
std::optional<QString> CoreConf::network__proxy_pwd() const { return std::nullopt; }

void CoreConf::set_mlflow__db_conn_str(const std::optional<QString>& value) {
    if (value)
        throw CoreError(ErrorKind::NotConfigured,
                        QStringLiteral("The database connection of the model tracker cannot be stored: there is no secret store"));
    _remove_value(kMlflow, QStringLiteral("db_conn_str"));
}
void CoreConf::set_network__proxy_pwd(const std::optional<QString>& value) {
    if (value)
        throw CoreError(ErrorKind::NotConfigured,
                        QStringLiteral("The proxy password cannot be stored: there is no secret store"));
    _remove_value(kNetwork, QStringLiteral("proxy_pwd"));
}

QString CoreConf::container__engine() const {
    const std::optional<QString> v = get_text_opt(QStringLiteral("container"), QStringLiteral("engine"));
    const QString e = v ? v->trimmed().toLower() : QString();
    return e == QLatin1String("podman") ? e : QStringLiteral("docker");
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
