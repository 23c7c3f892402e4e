#include "vantoracore/cloud_conf.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/secret_store.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace vantoracore {

namespace {

struct DefaultConfSlot {
    QMutex mutex;
    CloudConfPtr conf;
};

DefaultConfSlot& default_conf_slot() {
    static DefaultConfSlot slot;
    return slot;
}

QString aws_file(const char* variable, const char* name) {
    const QString env = qEnvironmentVariable(variable);
    return env.isEmpty() ? QDir::homePath() + QStringLiteral("/.aws/") + QString::fromLatin1(name) : env;
}

// A missing or unreadable file reads as no sections.
IniData read_ini(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return IniData::parse(f.readAll());
}

// The config file names profiles "profile x", except "default".
QString config_profile_name(const QString& section) {
    const QString s = section.trimmed();
    if (s.startsWith(QLatin1String("profile ")) || s.startsWith(QLatin1String("profile\t"))) return s.mid(8).trimmed();
    return s;
}

const QString kAws = QStringLiteral("aws");

}  // namespace

CloudConf CloudConf::from_conf_dict(const QJsonObject& dict) {
    CloudConf c;
    c.cloud = dict.value(QStringLiteral("cloud")).toString(kAws);
    if (c.cloud != kAws) throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown cloud %1").arg(c.cloud));
    c.user_name = dict.value(QStringLiteral("user_name")).toString();
    c.region = dict.value(QStringLiteral("region")).toString();
    auto auth = std::make_shared<AWSCloudAuth>();
    auth->aws_profile = dict.value(QStringLiteral("aws_profile")).toString();
    auth->aws_access_key_id = dict.value(QStringLiteral("access_key")).toString();
    const QString ref = dict.value(QStringLiteral("secret_key")).toString();
    if (SecretStore::is_ref(ref)) auth->aws_secret_access_key = secret_store_glbl().get(ref).value_or(QString());
    c.cloud_auth = std::move(auth);
    c.account_id = dict.value(QStringLiteral("account_id")).toString();
    if (dict.value(QStringLiteral("instance_profile_name")).isString())
        c.instance_profile_name = dict.value(QStringLiteral("instance_profile_name")).toString();
    if (dict.value(QStringLiteral("mfa_device")).isString()) c.mfa_device = dict.value(QStringLiteral("mfa_device")).toString();
    return c;
}

QJsonObject CloudConf::to_conf_dict() const {
    QJsonObject d{{QStringLiteral("cloud"), cloud}, {QStringLiteral("user_name"), user_name}, {QStringLiteral("region"), region}};
    if (const auto* aws = dynamic_cast<const AWSCloudAuth*>(cloud_auth.get())) {
        d.insert(QStringLiteral("aws_profile"), aws->aws_profile);
        d.insert(QStringLiteral("access_key"), aws->aws_access_key_id);
    }
    if (!account_id.isEmpty()) d.insert(QStringLiteral("account_id"), account_id);
    if (instance_profile_name) d.insert(QStringLiteral("instance_profile_name"), *instance_profile_name);
    if (mfa_device) d.insert(QStringLiteral("mfa_device"), *mfa_device);
    return d;
}

bool CloudConf::is_ready() const {
    const auto* aws = dynamic_cast<const AWSCloudAuth*>(cloud_auth.get());
    if (!aws) return false;
    return !aws->aws_profile.isEmpty() || (!aws->aws_access_key_id.isEmpty() && !aws->aws_secret_access_key.isEmpty());
}

std::vector<CloudConfPtr> CloudConfManager::get_cloud_config_list() {
    std::vector<CloudConfPtr> out;
    const QJsonArray list = core_conf_glbl().cloud_config_list();
    for (const QJsonValue& v : list) {
        try {
            out.push_back(std::make_shared<const CloudConf>(CloudConf::from_conf_dict(v.toObject())));
        } catch (const CoreError& e) {
            log_manager_glbl().get_logger().warning(QStringLiteral("A stored cloud account is skipped: %1").arg(e.message()));
        }
    }
    return out;
}

CloudConfPtr CloudConfManager::get_default_cloud_conf() {
    {
        DefaultConfSlot& slot = default_conf_slot();
        QMutexLocker l(&slot.mutex);
        if (slot.conf) return slot.conf;
    }
    const int index = core_conf_glbl().cloud__default_config_index();
    const QJsonArray list = core_conf_glbl().cloud_config_list();
    if (index < 0 || index >= list.size()) return nullptr;
    try {
        return std::make_shared<const CloudConf>(CloudConf::from_conf_dict(list.at(index).toObject()));
    } catch (const CoreError&) {
        return nullptr;
    }
}

bool CloudConfManager::delete_cloud_config(int index) {
    const std::optional<QJsonObject> removed = core_conf_glbl().remove_cloud_config(index);
    if (!removed) return false;
    secret_store_glbl().remove(removed->value(QStringLiteral("secret_key")).toString());
    return true;
}

CloudConfPtr CloudConfManager::from_profile(const QString& profile) {
    const IniData credentials = read_ini(aws_file("AWS_SHARED_CREDENTIALS_FILE", "credentials"));
    const IniData config = read_ini(aws_file("AWS_CONFIG_FILE", "config"));
    QString config_section;
    for (const QString& s : config.sections())
        if (config_profile_name(s) == profile) config_section = s;
    if (!credentials.has_section(profile) && config_section.isEmpty()) return nullptr;
    auto auth = std::make_shared<AWSCloudAuth>();
    auth->aws_profile = profile;
    const auto value = [](const IniData& ini, const QString& section, const char* key) {
        if (section.isEmpty() || !ini.has_section(section)) return QString();
        return ini.get(section, QString::fromLatin1(key)).value_or(QString()).trimmed();
    };
    // Keys in the credentials file win over keys in the config file, as the AWS tools read them.
    auth->aws_access_key_id = value(credentials, profile, "aws_access_key_id");
    auth->aws_secret_access_key = value(credentials, profile, "aws_secret_access_key");
    if (auth->aws_access_key_id.isEmpty()) auth->aws_access_key_id = value(config, config_section, "aws_access_key_id");
    if (auth->aws_secret_access_key.isEmpty())
        auth->aws_secret_access_key = value(config, config_section, "aws_secret_access_key");
    if (!auth->aws_secret_access_key.isEmpty()) log_manager_glbl().add_secret(auth->aws_secret_access_key);
    auto conf = std::make_shared<CloudConf>();
    conf->region = value(config, config_section, "region");
    conf->cloud_auth = std::move(auth);
    return conf;
}

QStringList CloudConfManager::available_profiles() {
    QStringList out = read_ini(aws_file("AWS_SHARED_CREDENTIALS_FILE", "credentials")).sections();
    for (const QString& s : read_ini(aws_file("AWS_CONFIG_FILE", "config")).sections()) {
        const QString name = config_profile_name(s);
        if (!name.isEmpty() && !out.contains(name)) out << name;
    }
    return out;
}

namespace testing {
void set_default_cloud_conf(CloudConfPtr conf) {
    DefaultConfSlot& slot = default_conf_slot();
    QMutexLocker l(&slot.mutex);
    slot.conf = std::move(conf);
}
}  // namespace testing

}  // namespace vantoracore
