#pragma once
// Cloud accounts: the stored list, the default account, AWS profiles, and a copy of a connection that carries
// the account's credentials for one request. Such copies are never stored.
#include "vantoracore/conn_conf.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <vector>
#include <memory>
#include <optional>

namespace vantoracore {

struct CloudAuth {
    virtual ~CloudAuth() = default;
};

struct AWSCloudAuth : CloudAuth {
    QString aws_profile, aws_access_key_id, aws_secret_access_key;
};

// One cloud account. Stored as a dict in core.conf ([cloud] accounts):
// {"cloud": "aws", "user_name", "region", "aws_profile", "access_key", "secret_key": "@secret:<uuid>"}.
struct CloudConf {
    QString cloud = QStringLiteral("aws");
    QString user_name, region;
    std::shared_ptr<const CloudAuth> cloud_auth;
    QString account_id;                            // empty: not known
    std::optional<QString> instance_profile_name;  // what launched workers run as
    std::optional<QString> mfa_device;

    // The secret reference is resolved through the secret store (a value no longer held reads empty).
    // ValueError for a dict of another cloud.
    static CloudConf from_conf_dict(const QJsonObject& dict);
    QJsonObject to_conf_dict() const;  // without the secret
    // A named profile, or an access key with its secret.
    bool is_ready() const;
};
using CloudConfPtr = std::shared_ptr<const CloudConf>;

struct CloudConfManager {
    // The stored accounts, read afresh at each call, in file order; unreadable entries are skipped.
    static std::vector<CloudConfPtr> get_cloud_config_list();
    // The account at cloud__default_config_index (none when negative or out of range); the test slot wins.
    static CloudConfPtr get_default_cloud_conf();
    // Removes the account at `index` and its secret; false when there is none. The default index follows.
    // ValueError when the stored list is damaged (it is left as it is).
    static bool delete_cloud_config(int index);
    // The account of an AWS profile from the shared credentials and config files; none when neither has it.
    static CloudConfPtr from_profile(const QString& profile);
    // Profile names in file order: the credentials file first, then the config file's ("profile x" -> "x").
    // $AWS_SHARED_CREDENTIALS_FILE and $AWS_CONFIG_FILE replace ~/.aws/credentials and ~/.aws/config.
    static QStringList available_profiles();
};

// A copy of conn_conf for a request to a worker: a bucket connection without keys of its own gets the AWS
// account's keys. Never stored; the caller may change the copy freely.
ConnConfPtr copy_with_credentials(const ConnConf& conn_conf, const CloudAuth& cloud_auth);

namespace testing {
// Makes get_default_cloud_conf answer `conf` (null: none again).
void set_default_cloud_conf(CloudConfPtr conf);
}  // namespace testing

}  // namespace vantoracore
