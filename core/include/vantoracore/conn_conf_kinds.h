#pragma once
// Connection kinds read beyond this machine's files: S3 buckets and relational databases, and the
// factory that describes each kind's form fields and makes a configuration from the form's values.
#include "vantoracore/conn_conf.h"

#include <QHash>
#include <QStringList>

namespace vantoracore {

// Objects in an S3 bucket, read by a worker. `endpoint_url` empty = the provider's own endpoint.
class S3ConnConf : public ConnConf {
public:
    S3ConnConf() : ConnConf(VNTConn::S3) {}
    QString aws_region, s3_bucket;
    QStringList s3_keys;
    QString aws_access_key_id;
    QString aws_secret_access_key, aws_session_token;  // secret
    QString endpoint_url;
    // With an endpoint: the bucket in the path (host/bucket/key), as S3-compatible stores answer, else in the host
    // name (bucket.host/key).
    bool path_style = true;

    QString friendly_desc() const override;       // "s3://<bucket>"
    QString friendly_long_desc() const override;  // with the keys and region, never the credentials
    std::vector<ConnField> fields() const override;
    std::pair<QString, QString> validate(bool log_error = false) const override;
    ConnConfPtr clone() const override { return std::make_shared<S3ConnConf>(*this); }
    QJsonObject to_dict(SecretPolicy policy = SecretPolicy::Omit) const override;
    static std::shared_ptr<S3ConnConf> from_dict(const QJsonObject& d);
};

// A relational database reached through a Qt SQL driver. For SQLite `database` is the file.
class RelationalConnConf : public ConnConf {
public:
    explicit RelationalConnConf(VNTConn kind = VNTConn::POSTGRESQL) : ConnConf(kind) {}
    QString host;
    int port = 0;  // 0 = the driver's default
    QString database, user;
    QString password;  // secret
    QString schema, options, sql_query, target_table_name;

    QString friendly_desc() const override;
    QString friendly_long_desc() const override;
    std::vector<ConnField> fields() const override;
    // Kind is relational, host (server kinds) and database present, port in range, table name well formed.
    std::pair<QString, QString> validate(bool log_error = false) const override;
    ConnConfPtr clone() const override { return std::make_shared<RelationalConnConf>(*this); }
    QJsonObject to_dict(SecretPolicy policy = SecretPolicy::Omit) const override;
    static std::shared_ptr<RelationalConnConf> from_dict(const QJsonObject& d);

    // A table name as the user typed it: trimmed non-empty, at most 63 characters, no control characters,
    // no dot, no leading quote or bracket. Empty text when valid, else the reason. Other quotes are allowed:
    // names reach SQL through the driver's quoting.
    static QString check_table_name(const QString& name);
    // The port a kind's server listens on by default (0 when the kind has no server port).
    static int default_port(VNTConn kind);
};

// A kind's form: its fields (with UIMaps and default values) and the maker of a configuration.
struct ConnConfClass {
    VNTConn kind = VNTConn::LOCAL_FILE;
    std::vector<ConnField> fields;
    // Values by field name; unknown names -> KeyError, malformed numbers -> ValueError. Unless
    // `bypass_validation`, a configuration that does not validate -> ValueError "<field>: <message>".
    ConnConfPtr make(const QHash<QString, QString>& values, bool bypass_validation = false) const;
};

struct ConnConfClassFactory {
    // Kinds a user can define: LOCAL_FILE, NODE_FILE, S3 and the relational kinds. KeyError otherwise.
    static ConnConfClass get_conn_conf_class(VNTConn kind);
    // Same from a member name in any case or an extension name ("mssql"); KeyError when unknown.
    static ConnConfClass get_conn_conf_class(const QString& kind);
};

namespace detail {
// The kinds above from a dict; nullptr when `kind` is none of them.
ConnConfPtr conn_conf_kind_from_dict(VNTConn kind, const QJsonObject& d);
}

}  // namespace vantoracore
