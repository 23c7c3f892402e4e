// Cluster accounts: the record, its stored form in core.conf and the cluster regions built from it.
#include "vantoracore/cloud.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/k8s.h"
#include "vantoracore/secret_store.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

namespace vantoracore {

namespace {

const QString kSection = QStringLiteral("cloud");
const QString kKey = QStringLiteral("k8s_accounts");
const QString kArea = QStringLiteral("cluster");

// 12 hex digits of SHA-256 over the account, the field and the value: enough to tell two values apart,
// salted by the account so equal passwords of two accounts do not show as equal.
QString fingerprint(const K8sConfig& c, const char* field, const QString& value) {
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(c.host_url.toUtf8());
    h.addData(QByteArrayView("\n", 1));
    h.addData(c.email.toUtf8());
    h.addData(QByteArrayView("\n", 1));
    h.addData(QByteArrayView(field));
    h.addData(QByteArrayView("\n", 1));
    h.addData(value.toUtf8());
    return QString::fromLatin1(h.result().toHex().left(12));
}

QString enc(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

}  // namespace

QString K8sConfig::hash_key() const {
    const QString token = refresh_token.isEmpty() ? QStringLiteral("-") : fingerprint(*this, "refresh_token", refresh_token);
    const QString pwd = password ? fingerprint(*this, "password", *password) : QStringLiteral("-");
    return QStringLiteral("k8s:%1|%2|%3|%4|%5|%6")
        .arg(enc(host_url), enc(email), enc(cluster_name), enc(region_name), token, pwd);
}

QJsonObject K8sConfig::to_dict(bool include_secrets) const {
    QJsonObject d{{QStringLiteral("host_url"), host_url},
                  {QStringLiteral("email"), email},
                  {QStringLiteral("cluster_name"), cluster_name},
                  {QStringLiteral("region_name"), region_name}};
    if (include_secrets) {
        if (!refresh_token.isEmpty()) d.insert(QStringLiteral("refresh_token"), refresh_token);
        if (password) d.insert(QStringLiteral("password"), *password);
    }
    return d;
}

K8sConfig K8sConfig::from_dict(const QJsonObject& d) {
    const auto text = [&d](const char* key) { return d.value(QLatin1String(key)).toString(); };
    if (text("host_url").isEmpty() || text("email").isEmpty())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("A cluster account needs a service address and an e-mail address"));
    K8sConfig c(text("host_url"), text("email"), text("refresh_token"));
    c.cluster_name = text("cluster_name");
    c.region_name = text("region_name");
    if (d.value(QStringLiteral("password")).isString()) c.password = text("password");
    return c;
}

// ---- stored list

namespace {

std::optional<QString> resolve(const QJsonObject& d, const char* key) {
    const QString ref = d.value(QLatin1String(key)).toString();
    if (!SecretStore::is_ref(ref)) return std::nullopt;  // the file holds references only
    try {
        return secret_store_glbl().get(ref);
    } catch (const CoreError&) {
        return std::nullopt;  // the store has logged why
    }
}

QStringList refs_of(const std::optional<QString>& text) {
    QStringList out;
    if (!text) return out;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isArray()) return out;
    for (const QJsonValue& v : doc.array())
        for (const char* key : {"refresh_token", "password"}) {
            const QString ref = v.toObject().value(QLatin1String(key)).toString();
            if (SecretStore::is_ref(ref)) out << ref;
        }
    return out;
}

}  // namespace

std::vector<K8sConfig> CoreConf::k8s_config_list() const {
    std::vector<K8sConfig> out;
    const std::optional<QString> text = get_text_opt(kSection, kKey);
    if (!text) return out;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isArray()) return out;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject d = v.toObject();
        QJsonObject plain = d;
        plain.remove(QStringLiteral("refresh_token"));
        plain.remove(QStringLiteral("password"));
        K8sConfig c;
        try {
            c = K8sConfig::from_dict(plain);
        } catch (const CoreError&) {
            continue;  // an entry without address or e-mail names no account
        }
        c.refresh_token = resolve(d, "refresh_token").value_or(QString());
        c.password = resolve(d, "password");
        out.push_back(std::move(c));
    }
    return out;
}

void CoreConf::set_k8s_config_list(const std::vector<K8sConfig>& list) {
    QJsonArray stored;
    QStringList added;
    try {
        for (const K8sConfig& c : list) {
            QJsonObject d = c.to_dict(false);
            if (!c.refresh_token.isEmpty()) {
                added << secret_store_glbl().put(kArea, c.refresh_token);
                d.insert(QStringLiteral("refresh_token"), added.last());
            }
            if (c.password) {
                added << secret_store_glbl().put(kArea, *c.password);
                d.insert(QStringLiteral("password"), added.last());
            }
            stored.append(d);
        }
    } catch (...) {
        for (const QString& ref : added) secret_store_glbl().remove(ref);
        throw;
    }
    QStringList old_refs;
    try {
        _update_value(kSection, kKey, [&](const std::optional<QString>& cur) {
            old_refs = refs_of(cur);
            return QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact));
        });
    } catch (...) {
        for (const QString& ref : added) secret_store_glbl().remove(ref);
        throw;
    }
    for (const QString& ref : old_refs) secret_store_glbl().remove(ref);
}

// ---- regions

CloudRegionList stored_k8s_regions() {
    CloudRegionList out;
    std::vector<K8sConfig> list;
    try {
        list = core_conf_glbl().k8s_config_list();
    } catch (const CoreError&) {
        return out;  // an unreadable settings file offers no cluster region
    }
    for (K8sConfig& c : list) {
        const QString host = QUrl(c.host_url).host();
        const QString name = !c.cluster_name.isEmpty() ? c.cluster_name : !host.isEmpty() ? host : c.host_url;
        const QString long_name = c.region_name.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, c.region_name);
        out.push_back(std::make_shared<K8sRegion>(std::move(c), name, long_name, name));
    }
    return out;
}

}  // namespace vantoracore
