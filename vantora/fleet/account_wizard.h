#pragma once
// The cloud account dialog: credentials from a local AWS profile or typed keys, a region, and optionally a
// new minimally privileged user. Its jobs check the account and store the default cloud configuration; the
// dialog closes as accepted only after a job has stored it.
//
// Open it on the heap: Cancel closes it while a job may still run, and a job whose dialog is destroyed
// detaches (VNThread), ends its work and skips the dialog's callback.
#include "base/vn_thread.h"
#include "base/vnt_dialog.h"

#include "vantoracore/cloud.h"
#include "vantoracore/cloud_conf.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace Ui {
class AddCloudUserDialog;
}
class CloudAppManager;

using CloudAuthPtr = std::shared_ptr<const vantoracore::CloudAuth>;

// Creates a user with the chosen credentials, makes it a key pair and stores it as the default account.
class CreateUserThread : public VNThread {
    Q_OBJECT
public:
    CreateUserThread(QObject* parent, vantoracore::CloudRegionPtr region, CloudAuthPtr cloud_auth, QString username,
                     QString email, bool is_vnt_admin = false, OnFinished on_finished = {},
                     std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});

    CloudAuthPtr cloud_auth;
    vantoracore::CloudRegionPtr region;
    QString username;
    QString email;
    bool is_vnt_admin = false;

protected:
    void _run() override;
};

// Asks the account who the credentials belong to and stores them as the default account.
class SaveUserInfoThread : public VNThread {
    Q_OBJECT
public:
    SaveUserInfoThread(QObject* parent, vantoracore::CloudRegionPtr region, CloudAuthPtr cloud_auth,
                       std::optional<QString> mfa_device = {}, OnFinished on_finished = {},
                       std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});

    CloudAuthPtr cloud_auth;
    vantoracore::CloudRegionPtr region;
    std::optional<QString> mfa_device;

protected:
    void _run() override;
};

class AddCloudUserDialog : public VNTDialog {
    Q_OBJECT
public:
    explicit AddCloudUserDialog(QWidget* parent, vantoracore::CloudRegionPtr region = {},
                                const std::optional<QString>& access_key = {},
                                const std::optional<QString>& secret_key = {});
    ~AddCloudUserDialog() override;

    vantoracore::CloudRegionPtr region;  // the constructor's, never the one chosen here
    CloudAppManager* worker_fleet = nullptr;
    std::unique_ptr<Ui::AddCloudUserDialog> ui;
    QPointer<SaveUserInfoThread> save_user_info_thread;
    QPointer<CreateUserThread> create_user_thread;

    void _setup_ui();
    void _initialize_local_profile();
    void _load_regions();
    void _set_aws_local_profile_combobox_items(const QStringList& profiles);
    static QStringList _get_aws_local_profiles();
    void _initialize_ui_visibility();
    void _create_event_handlers();
    void _create_new_user_checkbox_changed();
    void _disable_mfa();
    void _on_no_cloud_account_button();
    void _i_will_enter_my_credentials_checkbox_changed();
    CloudAuthPtr _get_selected_cloud_auth();
    bool _start_save_user_info_thread();
    bool _start_create_user_thread();
    void _user_info_save_finished();
    void _create_user_thread_finished();
    void _on_ok();
    void _on_cancel();
    bool _validate();
    void _change_visibility_access_key_controls(bool visible);
    void _change_visibility_create_new_user_controls(bool visible);
    void _change_visibility_create_user_checkbox(bool visible);
    void _change_enabled_state_local_profile(bool enabled);
    void _change_enabled_state_button_box(bool enabled);
    void _show_process_message(const QString& message);
    void _hide_process_message();
    vantoracore::CloudRegionPtr _selected_cloud_region_def() const;

private:
    void __set_control_in_valid(QWidget* widget);
};
