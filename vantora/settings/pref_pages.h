#pragma once
// The settings pages and the cluster login dialog. Each page reads the settings when built (refresh_ui) and
// writes them in save(); every secret passes only through the core's setters, which keep it in the keychain.
#include "base/message_box.h"
#include "base/vnt_dialog.h"
#include "settings/pref_jobs.h"

#include "vantoracore/cloud.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/k8s.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

namespace Ui {
class SettingsK8sLoginDialog;
class SettingsNetworkWidget;
class SettingsMlflowConfWidget;
class SettingsGeneralWidget;
class SettingsNodeHomeWidget;
class SettingsK8sConfWidget;
class SettingsAWSUserWidget;
class SettingsContainerConfWidget;
}
namespace vantoracore {
class CoreConf;
class Logger;
}  // namespace vantoracore
class AppState;
class AppConf;
class CloudAppManager;
class IconManager;
class GetAvailableContainerImageVersionsThread;

// Base of every page: the shared services, bound once.
class SettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWidget(QWidget* parent);
    ~SettingsWidget() override;

    AppState* app_status = nullptr;
    vantoracore::CoreConf* core_conf = nullptr;
    AppConf* app_options = nullptr;
    CloudAppManager* worker_fleet = nullptr;
    vantoracore::Logger* logger = nullptr;
    IconManager* icons = nullptr;
    std::unique_ptr<MsgBox> message_box;
};

// Signs in to a cluster console, changes an account's password, or resets a forgotten one with an e-mailed
// code. After an accepted run k8s_config holds the account the service confirmed.
class SettingsK8sLoginDialog : public VNTDialog {
    Q_OBJECT
public:
    struct Options {
        std::optional<vantoracore::K8sConfig> initial_k8s_config;
        QString default_host_url;
        bool change_password = false;
        bool is_saas = false;
    };

    static constexpr int MIN_PWD_LENGTH = 8;
    static constexpr int MIN_EMAIL_LENGTH = 5;

    explicit SettingsK8sLoginDialog(QWidget* parent);
    SettingsK8sLoginDialog(QWidget* parent, Options options);
    ~SettingsK8sLoginDialog() override;

    std::unique_ptr<Ui::SettingsK8sLoginDialog> ui;
    std::optional<vantoracore::K8sConfig> k8s_config;
    std::optional<vantoracore::K8sConfig> initial_k8s_config;
    QString default_host_url;
    bool is_saas = false;
    bool change_password = false;
    bool password_reset_code_sent = false;
    QPointer<K8sLoginThread> k8s_login_thread;

    // The picture of a task's boxes.
    static QString _get_icon_url(const std::optional<QString>& task);
    // The first password rule the text breaks, or none.
    static std::optional<QString> _complex_password(const QString& password);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _set_visibility_and_labels();
    void _initialize();
    void _create_event_handlers();
    std::optional<QString> _get_email();
    void _login();
    bool _validate_new_password(const QString& task);
    void _change_or_reset_password(const QString& task);
    void _on_forgot_password();
    void _on_ok();
    void _on_cancel();
    void _k8s_login_finished();
    void _start(K8sLoginThread::Options options);
    void _drop_running_request();
};

// The logins to cluster services: listed, added through the login dialog, edited, re-passworded and
// deleted on the page's own copy of the list, which save() hands to the fleet.
class SettingsK8sWidget : public SettingsWidget {
    Q_OBJECT
public:
    explicit SettingsK8sWidget(QWidget* parent);
    ~SettingsK8sWidget() override;

    std::unique_ptr<Ui::SettingsK8sConfWidget> ui;
    bool default_to_vnt_cloud = true;
    bool option_is_vnt_cloud = true;
    QList<vantoracore::K8sConfig> ks8_config_list;

    int _selected_cluster_index() const;
    void save();
    void refresh_ui();
    void refresh_cluster_list_widget();
    void on_add_new_k8s_cluster();

private:
    void _adjust_fonts();
    void _create_event_handlers();
    void _selected_cluster_changed();
    void _on_change_password();
    void _on_edit_k8s_cluster_config();
    void _on_delete_k8s_cluster_config();
    void _replace_current(bool change_password);
};

// Local containers as workers: support on or off, the engine, whether it runs, the worker images pulled,
// and the pull command for this version. The engine and image checks run as jobs; the newest job of each
// kind is the one shown.
class SettingsContainerWidget : public SettingsWidget {
    Q_OBJECT
public:
    static inline const QString PULL_CONTAINER_IMG_TEMPLATE =
        QStringLiteral("ENGINE pull ") + vantoracore::DeploymentUrls::WORKER_IMAGE_REF + QStringLiteral(":VERSION");
    static inline const QString PULL_FRESH_TEXT = QStringLiteral(" Pull a fresh container image");
    // No registry publishes the worker image: it is built from the source folder.
    static inline const QString NO_IMAGE_TEXT = QStringLiteral(
        "<html><head/><body><p><span style=\" font-weight:700; text-decoration: underline;\">No Vantora AI container "
        "image found.</span> The Ruzid Ivedur image %1 is built from the application's source folder: run "
        "<b>make image</b> there, then click Refresh.</p></body></html>");

    explicit SettingsContainerWidget(QWidget* parent);
    ~SettingsContainerWidget() override;

    bool container_is_running = false;
    std::unique_ptr<Ui::SettingsContainerConfWidget> ui;
    QPointer<CheckContainerStatusThread> _check_container_status_thread;
    QPointer<CheckVntContainerImagesThread> _check_vnt_container_image_thread;
    QPointer<GetAvailableContainerImageVersionsThread> _check_vnt_available_container_image_thread;
    QString vnt_container_image_label_original_text;
    QString pull_button_original_text;

    // Stores the engine and the support tick (the dialog's Save); nothing on the page stores before.
    void save();
    void refresh_ui();
    // The offer of a newer application is made once a session, not at each opening of the page.
    static bool& newer_version_offered();

private:
    void _create_event_handlers();
    void _on_enable_containers_check();
    void _show_engine_state();
    void _run_pull_command();
    // A link of the image text: opened in the web browser, or the user is told where to go when none opens.
    void _open_help_link(const QString& link);
    void _container_eng_combo_changed();
    QString _selected_engine() const;
    void _refresh_container_status();
    void _refresh_vnt_container_image_status();
    void _start_check_container_status_thread();
    void _check_container_status_thread_finished(CheckContainerStatusThread* job);
    void _start_check_vnt_container_image_thread();
    void _check_vnt_container_image_thread_finished(CheckVntContainerImagesThread* job);
    void _update_ui_for_existing_images(const std::optional<QStringList>& image_versions = std::nullopt);
    void _start_check_vnt_available_container_image_thread();
    void _check_vnt_available_container_image_thread_finished(GetAvailableContainerImageVersionsThread* job);
    void _update_ui_for_available_versions(const QString& latest_suitable_image_v = QStringLiteral("latest"));
};

// The stored cloud accounts: one chosen as the default, added through the cloud account dialog, deleted.
class SettingsAWSUserWidget : public SettingsWidget {
    Q_OBJECT
public:
    // What the cloud account dialog gave: whether it was accepted, and the region it was opened with.
    struct AddUserOutcome {
        bool accepted = false;
        vantoracore::CloudRegionPtr region;
    };
    using AddUserDialogRunner = std::function<AddUserOutcome(QWidget* parent, vantoracore::CloudRegionPtr region,
                                                             std::optional<QString> access_key,
                                                             std::optional<QString> secret_key)>;
    // Where the account checks cannot run, tests put their own dialog in place; empty restores the real one.
    static void set_add_user_dialog_runner(AddUserDialogRunner runner);

    static inline const QString CREATE_NEW_TEXT = QStringLiteral(" (+) Create New  ");

    SettingsAWSUserWidget(QWidget* parent, std::function<void()> cloud_user_list_changed_callback);
    ~SettingsAWSUserWidget() override;

    vantoracore::CloudRegionPtr region;
    bool cloud_user_list_changed = false;
    std::unique_ptr<Ui::SettingsAWSUserWidget> ui;
    std::optional<int> _current_selected_index;  // the bound account's place in the stored list

    void save();
    void refresh_ui();
    void show_add_cloud_user_dialog(vantoracore::CloudRegionPtr region = {}, std::optional<QString> access_key = {},
                                    std::optional<QString> secret_key = {});
    void on_delete_user();

    // First 3 and last 3 characters around "..." when longer than 6; otherwise empty.
    static QString masked_key(const QString& key);

private:
    std::function<void()> _cloud_user_list_changed_callback;
    std::vector<vantoracore::CloudConfPtr> m_snapshot;

    void _prepare_ui_for_existing_user();
    void _prepare_ui_for_new_user();
    void _populate_cloud_config_combobox();
    void _selected_cloud_config_changed();
    void _set_cloud_combo_default_index();
    void _bind_selected_cloud_conf_data(const vantoracore::CloudConf& cloud_conf);
    std::optional<int> _get_selected_cloud_user_list_index() const;
};

// Proxy and AWS network options. The SSL box is only ever unticked for the user: for an empty or numeric
// host, whose certificate cannot name it anyway.
class SettingsNetworkWidget : public SettingsWidget {
    Q_OBJECT
public:
    static inline const QString PASSWORDS_DIFFER =
        QStringLiteral("Your network proxy passwords do not match. Please enter again");

    explicit SettingsNetworkWidget(QWidget* parent);
    ~SettingsNetworkWidget() override;

    std::unique_ptr<Ui::SettingsNetworkWidget> ui;

    // ValueError when the two passwords differ (PASSWORDS_DIFFER) or the proxy host or port would be refused.
    void validate() const;
    // Stores the page after validate(), so a refused page stores nothing.
    void save();
    void refresh_ui();

private:
    void _on_proxy_host_edit();
};

// The shared tracking server: database connection text and artifact store address. A stored connection
// text shows with its password masked.
class SettingsMlflowWidget : public SettingsWidget {
    Q_OBJECT
public:
    static inline const QString PASSWORD_MASK = QStringLiteral("********");

    explicit SettingsMlflowWidget(QWidget* parent);
    ~SettingsMlflowWidget() override;

    std::unique_ptr<Ui::SettingsMlflowConfWidget> ui;

    void save();
    void refresh_ui();

    // `scheme://user:password@rest` with the password replaced by the mask; any other text unchanged.
    static QString masked_connection_text(const QString& text);

private:
    std::optional<QString> m_stored_conn_str;
    QString m_shown_conn_str;
};

// Debug logging and the warning before closing unsaved work.
class SettingsGeneralWidget : public SettingsWidget {
    Q_OBJECT
public:
    explicit SettingsGeneralWidget(QWidget* parent);
    ~SettingsGeneralWidget() override;

    std::unique_ptr<Ui::SettingsGeneralWidget> ui;

    void save();
    void refresh_ui();
};

// The four ways to run workers; the hosted and cluster options open the contact page.
class SettingsNodeHomeWidget : public SettingsWidget {
    Q_OBJECT
public:
    static inline const QString& CONTACT_US_PAGE_URL = vantoracore::CoreDef::CONTACT_US_PAGE_URL;

    explicit SettingsNodeHomeWidget(QWidget* parent);
    ~SettingsNodeHomeWidget() override;

    std::unique_ptr<Ui::SettingsNodeHomeWidget> ui;

    void save() {}
    void refresh_ui() {}

private:
    void _create_event_handlers();
    void _contact_us();
};

// The fleet's cluster login request opens this dialog over `parent` for the region's account.
std::optional<vantoracore::K8sConfig> run_k8s_login(QWidget* parent, const vantoracore::K8sConfig& initial);
// Makes run_k8s_login the fleet's cluster login; called once at start-up.
void install_k8s_login();
