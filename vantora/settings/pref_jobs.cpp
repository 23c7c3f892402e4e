#include "settings/pref_jobs.h"

#include "vantoracore/cloud.h"

#include <QHostAddress>
#include <QUrl>
#include <stdexcept>

using vantoracore::K8sConfig;
using vantoracore::K8sConsoleClient;
using vantoracore::K8sRegion;
using vantoracore::K8sTokenManager;
using vantoracore::OPResult;

namespace {

OPResult failure(const QString& msg) {
    return OPResult::from_exception(msg, std::current_exception(), {.exc_msg_in_details_only = true});
}

bool is_loopback_host(const QString& host) {
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

}  // namespace

K8sLoginThread::K8sLoginThread(QObject* parent, Options options)
    : VNThread(parent, std::move(options.on_finished), std::move(options.success_msg), std::move(options.error_msg)) {
    host_url = options.host_url;
    email = options.email;
    if (options.task != LOGIN && options.task != CHANGE_PWD && options.task != RESET_PWD_SEND_CODE &&
        options.task != RESET_PWD_CHANGE_WITH_CODE)
        throw std::invalid_argument("Unknown task");
    task = options.task;
    password = options.password;
    old_password = options.old_password;
    reset_code = options.reset_code;
    host_url = normalize_host_url(host_url);
}

QString K8sLoginThread::normalize_host_url(const QString& host_url) {
    if (host_url.startsWith(QLatin1String("local")) || host_url.startsWith(QLatin1String("127"))) {
        // Cleartext only when the address really names this machine ("localcloud.example" does not).
        const QUrl url(QStringLiteral("http://") + host_url);
        return (url.isValid() && is_loopback_host(url.host()) ? QStringLiteral("http://") : QStringLiteral("https://")) +
               host_url;
    }
    if (host_url.startsWith(QLatin1String("http"))) return host_url;
    return QStringLiteral("https://") + host_url;
}

void K8sLoginThread::_prepare_token_manager(const std::optional<QString>& pwd) {
    k8s_token_mgr = std::make_unique<K8sTokenManager>(host_url, email, pwd);
}

void K8sLoginThread::_login() {
    try {
        _prepare_token_manager(password);
        const vantoracore::K8sAuthToken token = k8s_token_mgr->login_with_credentials();
        k8s_config = K8sConfig(host_url, email, token.refresh_token);
        const auto region = std::make_shared<K8sRegion>(*k8s_config, QStringLiteral("k8s"), QStringLiteral("k8s"),
                                                        QStringLiteral("k8s"));
        K8sConsoleClient client(region);
        const vantoracore::K8sClusterDefinitionResult definition = client.get_cluster_definition();
        op_result = definition.op_result;
        if (op_result.success && definition.definition) {
            k8s_config->cluster_name = definition.definition->name;
            k8s_config->region_name = definition.definition->region_name;
        }
    } catch (...) {
        op_result = failure(LOGIN_FAILED);
    }
}

void K8sLoginThread::_change_password() {
    try {
        _prepare_token_manager(old_password);
        const vantoracore::K8sAuthToken token = k8s_token_mgr->login_with_credentials();
        k8s_config = K8sConfig(host_url, email, token.refresh_token);
        const auto region = std::make_shared<K8sRegion>(*k8s_config, QStringLiteral("k8s"), QStringLiteral("k8s"),
                                                        QStringLiteral("k8s"));
        K8sConsoleClient client(region);
        op_result = client.change_password(email, old_password.value_or(QString()), password.value_or(QString()));
    } catch (...) {
        op_result = failure(CHANGE_FAILED);
        return;
    }
    if (op_result.success) _login();
}

void K8sLoginThread::_reset_password() {
    try {
        k8s_config = K8sConfig(host_url, email);
        const auto region = std::make_shared<K8sRegion>(*k8s_config);
        K8sConsoleClient client(region);
        op_result = client.reset_password(email, reset_code, password);
    } catch (...) {
        op_result = failure(reset_code && !reset_code->isEmpty() ? RESET_FAILED : SEND_CODE_FAILED);
        return;
    }
    if (op_result.success && task == RESET_PWD_CHANGE_WITH_CODE) _login();
}

void K8sLoginThread::_run() {
    if (task == LOGIN)
        _login();
    else if (task == CHANGE_PWD)
        _change_password();
    else if (task == RESET_PWD_SEND_CODE || task == RESET_PWD_CHANGE_WITH_CODE)
        _reset_password();
}

CheckContainerStatusThread::CheckContainerStatusThread(QObject* parent, OnFinished on_finished,
                                                       std::optional<QString> success_msg,
                                                       std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)) {
    container_is_running = false;
    container_helper = vantoracore::ContainerHelper::create();
}

void CheckContainerStatusThread::_run() { container_is_running = container_helper->container_is_running(); }

CheckVntContainerImagesThread::CheckVntContainerImagesThread(QObject* parent, OnFinished on_finished,
                                                             std::optional<QString> success_msg,
                                                             std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)) {
    container_helper = vantoracore::ContainerHelper::create();
    image_versions.reset();
}

void CheckVntContainerImagesThread::_run() { image_versions = container_helper->list_vnt_container_image_versions(); }
