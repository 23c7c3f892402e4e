// The cluster console over HTTPS (cleartext only to loopback): sign-in, account calls, code generation.
// Every request runs on the calling (job) thread with a QNetworkAccessManager made there and a local event
// loop; a transfer time-out ends stalled answers and a deadline slow ones. Redirects are never followed, so an
// answer cannot send a request (and its bearer token) elsewhere.
#include "vantoracore/cloud.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/k8s.h"
#include "vantoracore/log.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace vantoracore {

namespace {

bool is_loopback_host(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

struct HttpAnswer {
    int status = 0;  // 0: no HTTP answer
    std::optional<QJsonObject> json;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool timed_out = false;
};

// One request; `verb` empty: POST with a body, GET without. Never throws.
HttpAnswer send(const QUrl& url, const std::optional<QJsonObject>& body, const QString& bearer, int timeout_ms,
                const QByteArray& verb = {}) {
    QNetworkAccessManager nam;
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest req(url);
    req.setTransferTimeout(timeout_ms);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setRawHeader("Accept", "application/json");
    if (!bearer.isEmpty()) req.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    QNetworkReply* reply;
    if (body) req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!verb.isEmpty())
        reply = nam.sendCustomRequest(req, verb, body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray());
    else if (body)
        reply = nam.post(req, QJsonDocument(*body).toJson(QJsonDocument::Compact));
    else
        reply = nam.get(req);
    HttpAnswer out;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&out, reply] {
        out.timed_out = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Certificate errors are ignored only on a proxy connection of a user who ticked network__disable_ssl_check.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, url](const QList<QSslError>&) {
        if (CoreConf::skips_certificate_checks_for(url)) reply->ignoreSslErrors();
    });
    deadline.start(timeout_ms);
    if (!reply->isFinished()) loop.exec();
    deadline.stop();
    out.error = reply->error();
    if (out.error == QNetworkReply::OperationCanceledError || out.error == QNetworkReply::TimeoutError) out.timed_out = true;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (out.status > 0) {
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        if (doc.isObject()) out.json = doc.object();
    }
    delete reply;
    return out;
}

// Why no HTTP answer came, in our own words (never the address with a query or a header).
QString network_failure(const HttpAnswer& a) {
    switch (a.error) {
        case QNetworkReply::ConnectionRefusedError: return QStringLiteral("the connection was refused");
        case QNetworkReply::HostNotFoundError: return QStringLiteral("the host was not found");
        case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("its certificate could not be verified");
        case QNetworkReply::RemoteHostClosedError: return QStringLiteral("it closed the connection");
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError: return QStringLiteral("the proxy could not be reached");
        default: return QStringLiteral("network error %1").arg(static_cast<int>(a.error));
    }
}

// The service's own short explanation ("detail"), when it gave one fit to show.
QString service_detail(const HttpAnswer& a) {
    if (!a.json) return {};
    const QString d = a.json->value(QStringLiteral("detail")).toString().simplified();
    if (d.isEmpty() || d.size() > 200) return {};
    return log_manager_glbl().redact(d);
}

const K8sRegion* k8s_region_of(const std::shared_ptr<const CloudRegion>& region) {
    const auto* k8s = dynamic_cast<const K8sRegion*>(region.get());
    return k8s && !k8s->k8s_config.host_url.isEmpty() ? k8s : nullptr;
}

OPResult not_configured() {
    return OPResult::fail(QStringLiteral("No cluster account is configured"), std::nullopt, OPResultErrorCode::NOT_CONFIGURED);
}

OPResult unauthorized(const QString& why) {
    OPResult r = OPResult::fail(QStringLiteral("Sign in to the cluster service again"), why, OPResultErrorCode::UNAUTHORIZED);
    r.is_unauthorized = true;
    return r;
}

}  // namespace

QUrl K8sConsoleClient::checked_url(const QString& host_url, const QString& path) {
    const QUrl base(host_url.trimmed(), QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    if (!base.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || base.host().isEmpty())
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("The cluster service address must be an https:// address"));
    if (scheme == QLatin1String("http") && !is_loopback_host(base.host()))
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("The cluster service at %1 must be reached over https://: http:// is used only "
                                       "for this computer").arg(base.host()));
    QUrl url = base;
    QString prefix = base.path();
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
    url.setPath(prefix + path);
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    return url;
}

// ---- sign-in

K8sTokenManager::K8sTokenManager(QString host_url, QString email, std::optional<QString> password)
    : m_host_url(std::move(host_url)), m_email(std::move(email)), m_password(std::move(password)) {}

namespace {

K8sAuthToken token_call(const QString& host_url, const QString& path, const QJsonObject& body, const char* what) {
    const QUrl url = K8sConsoleClient::checked_url(host_url, path);
    for (const QString& key : {QStringLiteral("password"), QStringLiteral("refresh_token")})
        if (!body.value(key).toString().isEmpty()) log_manager_glbl().add_secret(body.value(key).toString());
    const HttpAnswer a = send(url, body, {}, K8sTokenManager::LOGIN_TIMEOUT_MS);
    if (a.timed_out)
        throw CoreError(ErrorKind::TimeoutError,
                        QStringLiteral("The cluster service at %1 did not answer the %2 within %3 s")
                            .arg(url.host(), QLatin1String(what), QString::number(K8sTokenManager::LOGIN_TIMEOUT_MS / 1000)));
    if (a.status == 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("The cluster service at %1 could not be reached: %2")
                                                .arg(url.host(), network_failure(a)));
    if (a.status == 401 || a.status == 403)
        throw CoreError(ErrorKind::PermissionError,
                        QStringLiteral("The cluster service refused the %1").arg(QLatin1String(what)));
    if (a.status < 200 || a.status >= 300)
        throw CoreError(ErrorKind::OSError, QStringLiteral("The cluster service refused the %1 (HTTP %2)")
                                                .arg(QLatin1String(what), QString::number(a.status)));
    const QString access = a.json ? a.json->value(QStringLiteral("access_token")).toString() : QString();
    if (access.isEmpty())
        throw CoreError(ErrorKind::Protocol,
                        QStringLiteral("The cluster service gave an unreadable answer to the %1").arg(QLatin1String(what)));
    log_manager_glbl().add_secret(access);
    return {access, a.json->value(QStringLiteral("refresh_token")).toString()};
}

}  // namespace

K8sAuthToken K8sTokenManager::login_with_credentials() {
    if (!m_password || m_password->isEmpty())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Signing in to the cluster service needs a password"));
    K8sAuthToken t = token_call(m_host_url, QStringLiteral("/api/v1/auth/login"),
                                {{QStringLiteral("username"), m_email}, {QStringLiteral("password"), *m_password}},
                                "sign-in with e-mail address and password");
    if (t.refresh_token.isEmpty())
        throw CoreError(ErrorKind::Protocol, QStringLiteral("The cluster service gave an unreadable answer to the sign-in"));
    log_manager_glbl().add_secret(t.refresh_token);
    m_token = t;
    set_cached_k8s_access_token(m_host_url, m_email, t.access_token);
    return t;
}

K8sAuthToken K8sTokenManager::refresh(const QString& refresh_token) {
    K8sAuthToken t = token_call(m_host_url, QStringLiteral("/api/v1/auth/refresh"),
                                {{QStringLiteral("refresh_token"), refresh_token}}, "renewal of the sign-in");
    if (t.refresh_token.isEmpty()) t.refresh_token = refresh_token;  // the service kept the old one
    m_token = t;
    set_cached_k8s_access_token(m_host_url, m_email, t.access_token);
    return t;
}

// ---- console

K8sConsoleClient::K8sConsoleClient(std::shared_ptr<const CloudRegion> region)
    : k8s_token_manager(k8s_region_of(region) ? k8s_region_of(region)->k8s_config.host_url : QString(),
                        k8s_region_of(region) ? k8s_region_of(region)->k8s_config.email : QString(),
                        k8s_region_of(region) ? k8s_region_of(region)->k8s_config.password : std::nullopt),
      m_region(std::move(region)) {
    if (const K8sRegion* k8s = k8s_region_of(m_region)) k8s_token_manager.set_refresh_token(k8s->k8s_config.refresh_token);
}

OPResult K8sConsoleClient::sign_in() {
    const K8sRegion* k8s = k8s_region_of(m_region);
    if (!k8s) return not_configured();
    const K8sConfig& c = k8s->k8s_config;
    const QString token = k8s_token_manager.refresh_token();
    try {
        if (!token.isEmpty()) {
            try {
                m_access_token = k8s_token_manager.refresh(token).access_token;
                return OPResult::ok();
            } catch (const CoreError& e) {
                // A refresh token the service no longer takes: the saved password may still sign in.
                if (e.kind() != ErrorKind::PermissionError || !c.password) throw;
            }
        }
        if (!c.password) return unauthorized(QStringLiteral("No sign-in is held for %1").arg(c.email));
        m_access_token = k8s_token_manager.login_with_credentials().access_token;
        return OPResult::ok();
    } catch (const CoreError& e) {
        if (e.kind() == ErrorKind::PermissionError) return unauthorized(e.message());
        if (e.kind() == ErrorKind::TimeoutError)
            return OPResult::fail(QStringLiteral("The cluster service did not answer"), e.message(), OPResultErrorCode::TIMEOUT);
        if (e.kind() == ErrorKind::ValueError) return OPResult::fail(e.message(), std::nullopt, OPResultErrorCode::USER_INPUT);
        return OPResult::fail(QStringLiteral("The cluster service could not be used"), e.message(), OPResultErrorCode::WEBS_ERROR);
    }
}

namespace {

K8sJsonResult answer_of(const HttpAnswer& a, const QString& request, int timeout_ms) {
    if (a.timed_out)
        return {std::nullopt, OPResult::fail(QStringLiteral("The cluster service did not answer"),
                                             QStringLiteral("%1: no answer within %2 s").arg(request, QString::number(timeout_ms / 1000)),
                                             OPResultErrorCode::TIMEOUT)};
    if (a.status == 0)
        return {std::nullopt, OPResult::fail(QStringLiteral("The cluster service could not be reached"),
                                             QStringLiteral("%1: %2").arg(request, network_failure(a)), OPResultErrorCode::WEBS_ERROR)};
    if (a.status == 401) return {std::nullopt, unauthorized(request)};
    if (a.status < 200 || a.status >= 300) {
        const QString detail = service_detail(a);
        const QString msg = detail.isEmpty() ? QStringLiteral("The cluster service refused the request (HTTP %1)").arg(a.status) : detail;
        OPResult r = OPResult::fail(msg, QStringLiteral("%1: HTTP %2").arg(request, QString::number(a.status)),
                                    a.status == 404 ? OPResultErrorCode::NOT_FOUND
                                    : a.status == 403 ? OPResultErrorCode::ACCESS_DENIED
                                    : a.status < 500  ? OPResultErrorCode::USER_INPUT
                                                      : OPResultErrorCode::WEBS_ERROR);
        r.user_error = a.status >= 400 && a.status < 500;
        return {std::nullopt, r};
    }
    if (!a.json)
        return {std::nullopt, OPResult::fail(QStringLiteral("The cluster service gave an unreadable answer to %1").arg(request),
                                             std::nullopt, OPResultErrorCode::PROTOCOL)};
    return {a.json, OPResult::ok()};
}

// The region's console address for `path`; an error result when the region has no account or the address is refused.
std::optional<QUrl> console_url(const CloudRegionPtr& region, const QString& path, OPResult* why) {
    const K8sRegion* k8s = k8s_region_of(region);
    if (!k8s) {
        *why = not_configured();
        return std::nullopt;
    }
    try {
        return K8sConsoleClient::checked_url(k8s->k8s_config.host_url, path);
    } catch (const CoreError& e) {
        *why = OPResult::fail(e.message(), std::nullopt, OPResultErrorCode::USER_INPUT);
        return std::nullopt;
    }
}

QString request_name(const QByteArray& verb, const std::optional<QJsonObject>& body, const QString& path) {
    if (!verb.isEmpty()) return QString::fromLatin1(verb) + QLatin1Char(' ') + path;
    return (body ? QStringLiteral("POST ") : QStringLiteral("GET ")) + path;
}

}  // namespace

K8sJsonResult K8sConsoleClient::call(const QString& path, const std::optional<QJsonObject>& body, int timeout_ms) {
    return call_verb({}, path, body, timeout_ms);
}

K8sJsonResult K8sConsoleClient::call_verb(const QByteArray& verb, const QString& path, const std::optional<QJsonObject>& body,
                                          int timeout_ms) {
    OPResult refused;
    const std::optional<QUrl> checked = console_url(m_region, path, &refused);
    if (!checked) return {std::nullopt, refused};
    const QUrl& url = *checked;
    const K8sRegion* k8s = k8s_region_of(m_region);
    const QString request = request_name(verb, body, path);
    bool fresh = false;
    // Another client's token for the same account serves until the service refuses it.
    if (m_access_token.isEmpty()) m_access_token = cached_k8s_access_token(k8s->k8s_config.host_url, k8s->k8s_config.email);
    if (m_access_token.isEmpty()) {
        const OPResult signed_in = sign_in();
        if (!signed_in.success) return {std::nullopt, signed_in};
        fresh = true;
    }
    HttpAnswer a = send(url, body, m_access_token, timeout_ms, verb);
    if (a.status == 401 && !fresh) {
        // The held access token ran out: one more sign-in, one more try.
        m_access_token.clear();
        const OPResult signed_in = sign_in();
        if (!signed_in.success) return {std::nullopt, signed_in};
        a = send(url, body, m_access_token, timeout_ms, verb);
    }
    if (a.status == 401) {
        m_access_token.clear();
        set_cached_k8s_access_token(k8s->k8s_config.host_url, k8s->k8s_config.email, {});
    }
    return answer_of(a, request, timeout_ms);
}

K8sJsonResult K8sConsoleClient::call_anonymous(const QString& path, const QJsonObject& body, int timeout_ms) {
    OPResult refused;
    const std::optional<QUrl> url = console_url(m_region, path, &refused);
    if (!url) return {std::nullopt, refused};
    return answer_of(send(*url, body, {}, timeout_ms), request_name({}, body, path), timeout_ms);
}

K8sClusterDefinitionResult K8sConsoleClient::get_cluster_definition() {
    const QString path = QStringLiteral("/api/v1/cluster");
    K8sJsonResult r = call(path, std::nullopt);
    if (!r.json) return {std::nullopt, r.op_result};
    const QJsonValue name = r.json->value(QStringLiteral("name")), region = r.json->value(QStringLiteral("region_name"));
    if (!name.isString() || name.toString().isEmpty() || !(region.isString() || region.isUndefined()))
        return {std::nullopt, OPResult::fail(QStringLiteral("The cluster service gave an unreadable answer to GET %1").arg(path),
                                             std::nullopt, OPResultErrorCode::PROTOCOL)};
    return {K8sClusterDefinition{name.toString(), region.toString()}, OPResult::ok()};
}

OPResult K8sConsoleClient::change_password(const QString& email, const QString& old_password, const QString& new_password) {
    if (new_password.isEmpty()) return OPResult::user_fail(QStringLiteral("The new password is empty"));
    const K8sJsonResult r = call(QStringLiteral("/api/v1/auth/password"),
                                 QJsonObject{{QStringLiteral("username"), email},
                                             {QStringLiteral("old_password"), old_password},
                                             {QStringLiteral("new_password"), new_password}});
    return r.json ? OPResult::ok(QStringLiteral("The password was changed")) : r.op_result;
}

OPResult K8sConsoleClient::reset_password(const QString& email, const std::optional<QString>& temp_code,
                                          const std::optional<QString>& new_password) {
    if (!temp_code && !new_password) {
        const K8sJsonResult r = call_anonymous(QStringLiteral("/api/v1/auth/reset/request"), {{QStringLiteral("username"), email}});
        return r.json ? OPResult::ok(QStringLiteral("A password reset code was sent to %1").arg(email)) : r.op_result;
    }
    if (!temp_code || temp_code->isEmpty() || !new_password || new_password->isEmpty())
        return OPResult::user_fail(QStringLiteral("Enter both the reset code and the new password"));
    const K8sJsonResult r = call_anonymous(QStringLiteral("/api/v1/auth/reset/confirm"),
                                           {{QStringLiteral("username"), email},
                                            {QStringLiteral("code"), *temp_code},
                                            {QStringLiteral("new_password"), *new_password}});
    return r.json ? OPResult::ok(QStringLiteral("The password was changed")) : r.op_result;
}

K8sCodeResult K8sConsoleClient::gpt_get_code(const QString& user_query, const QString& code_language,
                                             const std::optional<QString>& sample_data) {
    QJsonObject body{{QStringLiteral("query"), user_query}, {QStringLiteral("language"), code_language}};
    if (sample_data) body.insert(QStringLiteral("sample_data"), *sample_data);
    const QString path = QStringLiteral("/api/v1/gpt/code");
    const K8sJsonResult r = call(path, body, CODE_TIMEOUT_MS);
    if (!r.json) return {std::nullopt, r.op_result};
    const QJsonValue code = r.json->value(QStringLiteral("code"));
    if (!code.isString())
        return {std::nullopt, OPResult::fail(QStringLiteral("The cluster service gave an unreadable answer to POST %1").arg(path),
                                             std::nullopt, OPResultErrorCode::PROTOCOL)};
    return {code.toString(), OPResult::ok()};
}

}  // namespace vantoracore
