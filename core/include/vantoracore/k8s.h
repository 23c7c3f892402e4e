#pragma once
// Cluster accounts and the cluster console: the login to one cluster service (K8sConfig), signing in with
// e-mail and password (K8sTokenManager) and the console's calls (K8sConsoleClient). Cluster regions (K8sRegion,
// cloud.h) carry one K8sConfig each; their workers are served by K8sProvider (regions.h).
#include "vantoracore/op_result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace vantoracore {

struct CloudRegion;

// One cluster service account, as the settings keep it. Values compare by hash_key().
struct K8sConfig {
    QString host_url, email;
    QString refresh_token;  // empty: not signed in
    QString cluster_name, region_name;
    std::optional<QString> password;  // kept only when the user asked to save it

    K8sConfig() = default;
    K8sConfig(QString host_url_, QString email_, QString refresh_token_ = {})
        : host_url(std::move(host_url_)), email(std::move(email_)), refresh_token(std::move(refresh_token_)) {}

    void set_password(const QString& value) { password = value; }

    // Every persisted field; the token and the password only by a short salted fingerprint, so two records
    // differing in either differ here without the key revealing them.
    QString hash_key() const;
    bool operator==(const K8sConfig& o) const { return hash_key() == o.hash_key(); }

    // The stored shape: {"host_url", "email", "cluster_name", "region_name"[, "refresh_token"][, "password"]}.
    // `include_secrets` false leaves out the token and the password.
    QJsonObject to_dict(bool include_secrets = false) const;
    // Reads the stored shape; missing texts read as empty. ValueError when `d` lacks host_url or email.
    static K8sConfig from_dict(const QJsonObject& d);
};

// The tokens a sign-in gives.
struct K8sAuthToken {
    QString access_token, refresh_token;
};

// Signs in to a cluster service with e-mail and password. Blocking; for job threads.
class K8sTokenManager {
public:
    static constexpr int LOGIN_TIMEOUT_MS = 20000;

    K8sTokenManager(QString host_url, QString email, std::optional<QString> password = {});

    // Throws CoreError when the service refuses (PermissionError), cannot be reached or the address is refused
    // (OSError / ValueError), or does not answer within LOGIN_TIMEOUT_MS (TimeoutError). The texts never
    // quote the password or a token. Remembers the tokens (refresh_token() below).
    K8sAuthToken login_with_credentials();
    // A new access token for a refresh token; same errors (PermissionError when the token is no longer valid).
    K8sAuthToken refresh(const QString& refresh_token);

    // The refresh token held before any sign-in (the account's stored one).
    void set_refresh_token(const QString& token) { m_token.refresh_token = token; }

    QString host_url() const { return m_host_url; }
    QString email() const { return m_email; }
    QString refresh_token() const { return m_token.refresh_token; }
    QString access_token() const { return m_token.access_token; }

private:
    QString m_host_url, m_email;
    std::optional<QString> m_password;
    K8sAuthToken m_token;
};

struct K8sClusterDefinition {
    QString name, region_name;
};

struct K8sClusterDefinitionResult {
    std::optional<K8sClusterDefinition> definition;
    OPResult op_result;
};

struct K8sCodeResult {
    std::optional<QString> code;
    OPResult op_result;
};

// JSON answer of one console call: none with an error result (401 sets is_unauthorized).
struct K8sJsonResult {
    std::optional<QJsonObject> json;
    OPResult op_result;
};

// The console of one cluster region. One thread at a time (a job thread): each call makes its own
// QNetworkAccessManager on that thread and waits for the answer. Certificates are always verified; cleartext
// http:// is refused for any host but loopback before anything is sent.
class K8sConsoleClient {
public:
    static constexpr int REQUEST_TIMEOUT_MS = 20000;
    static constexpr int CODE_TIMEOUT_MS = 60000;  // code generation answers slower than account calls

    explicit K8sConsoleClient(std::shared_ptr<const CloudRegion> region);

    K8sClusterDefinitionResult get_cluster_definition();
    OPResult change_password(const QString& email, const QString& old_password, const QString& new_password);
    // Both none: the service e-mails a reset code to `email`. Both given: sets the new password with the code.
    OPResult reset_password(const QString& email, const std::optional<QString>& temp_code,
                            const std::optional<QString>& new_password);
    // code_language "python" or "sql"; sample_data a few rows of the worksheet as text, or none.
    K8sCodeResult gpt_get_code(const QString& user_query, const QString& code_language,
                               const std::optional<QString>& sample_data);

    // An authorised call: without an access token it takes the account's cached one, else signs in (refresh
    // token, else saved password); after a 401 on a token it did not just get, it signs in once more and
    // retries once. `body` none sends a GET.
    K8sJsonResult call(const QString& path, const std::optional<QJsonObject>& body, int timeout_ms = REQUEST_TIMEOUT_MS);
    // The same with another method ("DELETE"); empty `verb` as call().
    K8sJsonResult call_verb(const QByteArray& verb, const QString& path, const std::optional<QJsonObject>& body,
                            int timeout_ms = REQUEST_TIMEOUT_MS);
    // A call without signing in (password reset).
    K8sJsonResult call_anonymous(const QString& path, const QJsonObject& body, int timeout_ms = REQUEST_TIMEOUT_MS);

    // Holds the refresh token after a sign-in; read by the login job after get_cluster_definition.
    K8sTokenManager k8s_token_manager;

    // The address a request to `path` goes to, or a ValueError when the service address is unusable: no
    // http(s) scheme, no host, or http:// to a host that is not loopback.
    static QUrl checked_url(const QString& host_url, const QString& path);

private:
    OPResult sign_in();

    std::shared_ptr<const CloudRegion> m_region;
    QString m_access_token;
};

// The access token last obtained for a cluster account (host and e-mail), "" when none. Never blocks on the
// network; the console client fills it.
QString cached_k8s_access_token(const QString& host_url, const QString& email);
// Replaces it ("" forgets it).
void set_cached_k8s_access_token(const QString& host_url, const QString& email, const QString& token);

}  // namespace vantoracore
