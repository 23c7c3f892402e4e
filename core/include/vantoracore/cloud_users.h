#pragma once
// Cloud-account key pairs and users. This build has no cloud access: outside a simulation every call answers
// NOT_CONFIGURED "AWS access is not available in this build"; a simulated region answers from its fixture.
#include "vantoracore/cloud.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/op_result.h"

#include <QString>
#include <memory>
#include <optional>

namespace vantoracore {

struct KeyPairResult {
    QString key_pair_name, key_pair_full_path;
    OPResult op_result;
};

class KeyPairManager {
public:
    explicit KeyPairManager(QString dir);  // core_conf_glbl().get_key_pairs_dir()
    // The region's newest key pair by creation time and where its private key file belongs
    // (`<dir>/<name>.pem`, the name made a safe file name). A region without one gets one made: its private key
    // is written there (0600, the folder 0700) and it is the newest from then on.
    KeyPairResult get_latest_key_pair_name_and_path(const CloudRegionPtr& aws_region, const CloudAuth& auth,
                                                    const QString& username) const;

private:
    QString m_dir;
};

// Who a set of credentials belongs to.
struct CloudUser {
    QString account_id, username, email;
    bool is_vnt_admin = false;
    QString text() const;  // for logs: account and user name only
};

struct CloudUserResult {
    std::optional<CloudUser> user;
    OPResult op_result;
};

struct CloudAuthResult {
    std::shared_ptr<AWSCloudAuth> cloud_auth;
    OPResult op_result;
};

class UserManager {
public:
    CloudUserResult who_am_i(const CloudRegionPtr& region, const CloudAuth& auth) const;
    // The account's instance profile; none when it has none. NotConfigured thrown outside a simulation.
    std::optional<QString> get_my_instance_profile(const CloudRegionPtr& region, const CloudAuth& auth) const;
    // A new user of the account; USER_INPUT for a bad or taken name.
    CloudUserResult create_vnt_user(const CloudRegionPtr& region, const CloudAuth& auth, const QString& username,
                                    const QString& email, bool is_vnt_admin = false) const;
    // A new access key for an existing user.
    CloudAuthResult create_user_auth(const CloudRegionPtr& region, const CloudAuth& auth, const QString& user_name) const;
};

}  // namespace vantoracore
