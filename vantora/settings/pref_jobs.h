#pragma once
// Jobs the settings pages start: the cluster console login (and password change and reset), and the two
// checks of the local container engine. All core calls run on the job's thread; owners read the fields in
// their finish callback.
#include "base/vn_thread.h"

#include "vantoracore/container.h"
#include "vantoracore/k8s.h"

#include <QStringList>
#include <memory>
#include <optional>

class K8sLoginThread : public VNThread {
    Q_OBJECT
public:
    static inline const QString LOGIN = QStringLiteral("LOGIN");
    static inline const QString CHANGE_PWD = QStringLiteral("CHANGE_PWD");
    static inline const QString RESET_PWD_SEND_CODE = QStringLiteral("RESET_PWD_SEND_CODE");
    static inline const QString RESET_PWD_CHANGE_WITH_CODE = QStringLiteral("RESET_PWD_CHANGE_WITH_CODE");

    static inline const QString LOGIN_FAILED =
        QStringLiteral("Login was not successful. Please check your information and try again.");
    static inline const QString CHANGE_FAILED =
        QStringLiteral("Changing password was not successful. Please check your information and try again.");
    static inline const QString RESET_FAILED = QStringLiteral("Password reset was not successful");
    static inline const QString SEND_CODE_FAILED = QStringLiteral("Password reset code was not sent successfully");

    struct Options {
        QString task;
        QString host_url;
        QString email;
        std::optional<QString> password;      // LOGIN: the password; change and reset: the new one
        std::optional<QString> old_password;  // CHANGE_PWD only
        std::optional<QString> reset_code;    // RESET_PWD_CHANGE_WITH_CODE only
        OnFinished on_finished;
        std::optional<QString> success_msg;
        std::optional<QString> error_msg;
    };

    // Throws std::invalid_argument("Unknown task") for a task that is none of the four texts.
    K8sLoginThread(QObject* parent, Options options);

    // Completes the scheme: cleartext only to this machine, https for everything else without one.
    static QString normalize_host_url(const QString& host_url);

    QString host_url;
    QString email;
    QString task;
    std::optional<QString> password;
    std::optional<QString> old_password;
    std::optional<QString> reset_code;
    std::unique_ptr<vantoracore::K8sTokenManager> k8s_token_mgr;
    std::optional<vantoracore::K8sConfig> k8s_config;

protected:
    void _run() override;

private:
    void _prepare_token_manager(const std::optional<QString>& pwd);
    void _login();
    void _change_password();
    void _reset_password();
};

// Whether the local container engine answers.
class CheckContainerStatusThread : public VNThread {
    Q_OBJECT
public:
    explicit CheckContainerStatusThread(QObject* parent, OnFinished on_finished = {},
                                        std::optional<QString> success_msg = {},
                                        std::optional<QString> error_msg = {});

    bool container_is_running = false;
    std::unique_ptr<vantoracore::ContainerHelper> container_helper;

protected:
    void _run() override;
};

// Which worker image versions the local engine holds; none when the engine did not list them.
class CheckVntContainerImagesThread : public VNThread {
    Q_OBJECT
public:
    explicit CheckVntContainerImagesThread(QObject* parent, OnFinished on_finished = {},
                                           std::optional<QString> success_msg = {},
                                           std::optional<QString> error_msg = {});

    std::unique_ptr<vantoracore::ContainerHelper> container_helper;
    std::optional<QStringList> image_versions;

protected:
    void _run() override;
};
