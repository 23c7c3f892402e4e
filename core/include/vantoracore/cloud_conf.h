#pragma once
// Cloud accounts as the worksheet reconfiguration reads them: the default account, if any, and a copy of a
// connection that carries the account's credentials for one request. Such copies are never stored.
#include "vantoracore/conn_conf.h"

#include <QString>
#include <memory>
#include <optional>

namespace vantoracore {

struct CloudAuth {
    virtual ~CloudAuth() = default;
};

struct AWSCloudAuth : CloudAuth {
    QString aws_profile, aws_access_key_id, aws_secret_access_key;
};

struct CloudConf {
    QString user_name;
    std::shared_ptr<const CloudAuth> cloud_auth;
};
using CloudConfPtr = std::shared_ptr<const CloudConf>;

struct CloudConfManager {
    // The default account; none while no account is set up (no account store exists in this version).
    static CloudConfPtr get_default_cloud_conf();
};

// A copy of conn_conf for a request to a worker: a bucket connection without keys of its own gets the AWS
// account's keys. Never stored; the caller may change the copy freely.
ConnConfPtr copy_with_credentials(const ConnConf& conn_conf, const CloudAuth& cloud_auth);

namespace testing {
// Makes get_default_cloud_conf answer `conf` (null: none again).
void set_default_cloud_conf(CloudConfPtr conf);
}  // namespace testing

}  // namespace vantoracore
