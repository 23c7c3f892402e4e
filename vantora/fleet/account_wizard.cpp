/*
 * Runs the dialog that turns a local AWS profile or typed keys, plus a region, into the default
 * cloud configuration, together with the two background jobs behind it. OK validates the form,
 * resolves the credentials and starts one job: the one that creates a user when the new-user box
 * is ticked, otherwise the one that saves the given account. A job works on the values handed to
 * its constructor, leaves its outcome in op_result and writes the settings only after its user
 * calls have reported success. The dialog's finish callbacks read op_result and either accept the
 * dialog or enable OK again and show the error.
 */
#include "fleet/account_wizard.h"

#include "ui_ui_account_wizard_form.h"

#include "base/icon_store.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"

#include "vantoracore/cloud_users.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

using namespace vantoracore;

namespace {

const QString kInvalidStyle = QStringLiteral("border: 1px solid red");

// Throws ValueError for a null pointer as well as for another provider's credentials, since
// dynamic_cast gives null for both. The reference points into the object auth owns, so the caller
// must keep that shared pointer alive while using it.
const AWSCloudAuth& aws_auth(const CloudAuthPtr& auth) {
    const auto* aws = dynamic_cast<const AWSCloudAuth*>(auth.get());
    if (!aws) throw CoreError(ErrorKind::ValueError, QStringLiteral("The credentials are not AWS credentials"));
    return *aws;
}

// The secret travels beside cloud_conf rather than inside it and joins only the dictionary. An
// empty secret_key adds no entry of its own, which is how a profile-based account is stored.
void store_as_default(CoreConf& conf, const CloudConf& cloud_conf, const QString& secret_key) {
    QJsonObject dict = cloud_conf.to_conf_dict();
    // The core moves the secret into the secret store and keeps only a reference in the settings file.
    if (!secret_key.isEmpty()) dict.insert(QStringLiteral("secret_key"), secret_key);
    conf.add_cloud_config_as_default(dict);
}

}  // namespace

// ---- jobs

CreateUserThread::CreateUserThread(QObject* parent, CloudRegionPtr region_, CloudAuthPtr cloud_auth_, QString username_,
                                   QString email_, bool is_vnt_admin_, OnFinished on_finished_,
                                   std::optional<QString> success_msg_, std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)) {
    cloud_auth = std::move(cloud_auth_);
    region = std::move(region_);
    username = std::move(username_);
    email = std::move(email_);
    is_vnt_admin = is_vnt_admin_;
}

// Each step overwrites op_result, so the callback sees the outcome of the last step that reported
// one. A failed step returns at once and leaves the default configuration as it was.
void CreateUserThread::_run() {
    logger->debug(QStringLiteral("Running CreateUserThread"));
    // Must stay ahead of the first call, because every call below dereferences cloud_auth.
    if (!cloud_auth || !region) throw CoreError(ErrorKind::ValueError, QStringLiteral("No credentials or region to create a user with"));
    const UserManager usr_mgr;
    const CloudUserResult user = usr_mgr.create_vnt_user(region, *cloud_auth, username, email, is_vnt_admin);
    op_result = user.op_result;
    if (!op_result.success) return;
    // The chosen credentials make this call too; the new user's own keys are its result and serve
    // only to be stored.
    const CloudAuthResult created = usr_mgr.create_user_auth(region, *cloud_auth, username);
    op_result = created.op_result;
    if (!op_result.success) return;
    const QString user_text = user.user ? user.user->text() : QString();
    logger->debug(QStringLiteral("User Created- ") + user_text);
    const std::optional<QString> instance_profile_name = usr_mgr.get_my_instance_profile(region, *cloud_auth);
    // A successful op_result does not by itself prove that keys came back, and the lines below
    // dereference them.
    if (!created.cloud_auth) throw CoreError(ErrorKind::ValueError, QStringLiteral("The new user's credentials are not AWS credentials"));
    CloudConf cloud_conf;
    cloud_conf.cloud = region->cloud;
    cloud_conf.region = region->name;
    cloud_conf.account_id = user.user ? user.user->account_id : QString();
    cloud_conf.user_name = user.user ? user.user->username : QString();
    // Only the key id goes into the stored credentials object. The secret is handed to
    // store_as_default separately, so it is not part of what to_conf_dict is given.
    auto auth = std::make_shared<AWSCloudAuth>();
    auth->aws_access_key_id = created.cloud_auth->aws_access_key_id;
    cloud_conf.cloud_auth = auth;
    cloud_conf.instance_profile_name = instance_profile_name;
    store_as_default(*core_conf, cloud_conf, created.cloud_auth->aws_secret_access_key);
    logger->debug(QStringLiteral("User saved to config : ") + user_text);
}

SaveUserInfoThread::SaveUserInfoThread(QObject* parent, CloudRegionPtr region_, CloudAuthPtr cloud_auth_,
                                       std::optional<QString> mfa_device_, OnFinished on_finished_,
                                       std::optional<QString> success_msg_, std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)) {
    cloud_auth = std::move(cloud_auth_);
    region = std::move(region_);
    mfa_device = std::move(mfa_device_);
}

// Looks the identity up first, so credentials the account refuses end the job before anything is
// stored. The account id and user name saved below come from that answer, not from the form.
void SaveUserInfoThread::_run() {
    logger->debug(QStringLiteral("Starting to set user info to config "));
    if (!cloud_auth || !region) throw CoreError(ErrorKind::ValueError, QStringLiteral("No credentials or region to save"));
    const UserManager usr_mgr;
    const CloudUserResult me = usr_mgr.who_am_i(region, *cloud_auth);
    op_result = me.op_result;
    if (!op_result.success) return;
    const std::optional<QString> instance_profile_name = usr_mgr.get_my_instance_profile(region, *cloud_auth);
    const AWSCloudAuth& aws = aws_auth(cloud_auth);
    // A profile is stored by name; only typed keys are stored as keys.
    const bool typed = aws.aws_profile.isEmpty();
    CloudConf cloud_conf;
    cloud_conf.cloud = region->cloud;
    cloud_conf.region = region->name;
    cloud_conf.account_id = me.user ? me.user->account_id : QString();
    cloud_conf.user_name = me.user ? me.user->username : QString();
    // Built anew instead of storing cloud_auth, so that a profile's resolved keys are not copied
    // into the settings. With profile "dev", typed is false: aws_profile is "dev", the key id
    // stays unset and an empty secret is passed on. With typed keys, aws_profile is empty and both
    // the key id and the secret are stored.
    auto auth = std::make_shared<AWSCloudAuth>();
    auth->aws_profile = aws.aws_profile;
    if (typed) auth->aws_access_key_id = aws.aws_access_key_id;
    cloud_conf.cloud_auth = auth;
    cloud_conf.instance_profile_name = instance_profile_name;
    cloud_conf.mfa_device = mfa_device;
    store_as_default(*core_conf, cloud_conf, typed ? aws.aws_secret_access_key : QString());
    logger->debug(QStringLiteral("User saved to config : ") + (me.user ? me.user->text() : QString()));
}

// ---- dialog

AddCloudUserDialog::AddCloudUserDialog(QWidget* parent_, CloudRegionPtr region_, const std::optional<QString>& access_key,
                                       const std::optional<QString>& secret_key)
    : VNTDialog(parent_) {
    region = std::move(region_);
    worker_fleet = &worker_fleet_glbl();
    ui = std::make_unique<Ui::AddCloudUserDialog>();
    ui->setupUi(this);
    setWindowIcon(icons->cloud_icon);
    // The form is filled before the handlers are connected, so nothing done during setup can
    // trigger them.
    _setup_ui();
    _create_event_handlers();
    save_user_info_thread = nullptr;
    create_user_thread = nullptr;
    // Prefilled keys are put in the edits even while these are hidden. When local profiles exist,
    // they take effect only once the user chooses to enter credentials by hand.
    if (access_key && !access_key->isEmpty()) ui->aws_access_key_edit->setText(*access_key);
    if (secret_key && !secret_key->isEmpty()) ui->aws_secret_key_edit->setText(*secret_key);
}

// Defined here because the header only forward-declares Ui::AddCloudUserDialog, and unique_ptr
// needs the complete type to delete it.
AddCloudUserDialog::~AddCloudUserDialog() = default;

// The order matters: everything optional is hidden first, then _initialize_local_profile may show
// the key fields again. The other way round they would stay hidden on a machine without profiles.
// The size is adjusted last, when the visible controls are settled.
void AddCloudUserDialog::_setup_ui() {
    _initialize_ui_visibility();
    _load_regions();
    _initialize_local_profile();
    adjustSize();
}

// The combobox also tells the rest of the dialog which mode applies: _get_selected_cloud_auth and
// _validate take a count of 0 to mean typed keys. Without profiles the choice between the two
// modes is pointless, so its controls go and the key fields are shown for good.
void AddCloudUserDialog::_initialize_local_profile() {
    const QStringList local_profiles = _get_aws_local_profiles();
    if (!local_profiles.isEmpty()) {
        _set_aws_local_profile_combobox_items(local_profiles);
    } else {
        ui->aws_local_profile_label->hide();
        ui->aws_local_profile_combobox->hide();
        ui->i_will_enter_my_credentials_checkbox->hide();
        _change_visibility_access_key_controls(true);
    }
}

void AddCloudUserDialog::_load_regions() {
    QComboBox* combo = ui->cloud_region_combo;
    // This entry carries no item data, and that is what marks it as no choice:
    // _selected_cloud_region_def returns null for it and _validate then rejects the form.
    combo->addItem(QStringLiteral("Please select"));
    for (const CloudRegionPtr& cloud_region : CloudRegions::get_aws_regions()) {
        if (!cloud_region) continue;
        // A region with the long name "Ireland" and the name "eu-west-1" reads "Ireland
        // [eu-west-1] ". The hash key is kept as item data, so the text can change without
        // affecting the lookup.
        combo->addItem(cloud_region->long_name + QStringLiteral("  [") + cloud_region->name + QStringLiteral("] "),
                       cloud_region->hash_key());
    }
    if (region) {
        // A region that is not among the listed AWS regions gives -1 and leaves "Please select"
        // current, so the user has to pick one.
        const int index = combo->findData(region->hash_key());
        if (index != -1) combo->setCurrentIndex(index);
    }
}

void AddCloudUserDialog::_set_aws_local_profile_combobox_items(const QStringList& profiles) {
    ui->aws_local_profile_combobox->clear();
    for (const QString& profile : profiles) ui->aws_local_profile_combobox->addItem(profile, profile);
}

QStringList AddCloudUserDialog::_get_aws_local_profiles() { return CloudConfManager::available_profiles(); }

void AddCloudUserDialog::_initialize_ui_visibility() {
    _change_visibility_access_key_controls(false);
    _change_visibility_create_new_user_controls(false);
    _disable_mfa();
    _hide_process_message();
}

void AddCloudUserDialog::_create_event_handlers() {
    // Wraps a member function in a slot without arguments; Qt drops the state or checked flag that
    // some of these signals carry. run_guarded is there because an exception must not escape from
    // a slot into Qt's event loop. The handler is captured by value, as the parameter is gone when
    // the signal fires.
    const auto guarded = [this](void (AddCloudUserDialog::*handler)()) {
        return [this, handler] { run_guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(ui->button_box, &QDialogButtonBox::accepted, this, guarded(&AddCloudUserDialog::_on_ok));
    connect(ui->button_box, &QDialogButtonBox::rejected, this, guarded(&AddCloudUserDialog::_on_cancel));
    connect(ui->create_new_user_checkbox, &QCheckBox::stateChanged, this,
            guarded(&AddCloudUserDialog::_create_new_user_checkbox_changed));
    connect(ui->i_will_enter_my_credentials_checkbox, &QCheckBox::stateChanged, this,
            guarded(&AddCloudUserDialog::_i_will_enter_my_credentials_checkbox_changed));
    connect(ui->no_cloud_account_button, &QPushButton::clicked, this,
            guarded(&AddCloudUserDialog::_on_no_cloud_account_button));
}

void AddCloudUserDialog::_create_new_user_checkbox_changed() {
    _change_visibility_create_new_user_controls(ui->create_new_user_checkbox->isChecked());
}

// No MFA device is collected here: the controls are hidden and _start_save_user_info_thread passes
// std::nullopt for it.
void AddCloudUserDialog::_disable_mfa() {
    ui->enable_mfa_check->hide();
    ui->mfa_label->hide();
    ui->mfe_edit->hide();
    ui->mfe_edit->setText(QString());
}

void AddCloudUserDialog::_on_no_cloud_account_button() {
    const std::optional<QMessageBox::StandardButton> answer = message_box->question(
        QStringLiteral("If you do not have an Amazon Web Services (AWS) account you can create one for free.\n\n"
                       "Would you like to view the setup guide?"),
        {.title = QStringLiteral("Cloud account needed"),
         .buttons = message_box->Yes | message_box->No,
         .default_button = message_box->Yes,
         .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
    // An empty answer counts as No.
    if (answer && *answer == message_box->Yes) OSHelper::open_url(VNTDocsPageUrl::CLOUD_ACTIVATION);
}

// Switching modes clears nothing: the profile selection and any typed keys survive, and the
// checkbox alone decides which of them is used.
void AddCloudUserDialog::_i_will_enter_my_credentials_checkbox_changed() {
    const bool show_access_and_secret = ui->i_will_enter_my_credentials_checkbox->isChecked();
    _change_visibility_access_key_controls(show_access_and_secret);
    _change_enabled_state_local_profile(!show_access_and_secret);
}

// Typed keys give a non-null result even when the edits are empty, so _validate has to run first.
// In profile mode null means the profile has no configuration or one that is not ready, and
// callers must check for it.
CloudAuthPtr AddCloudUserDialog::_get_selected_cloud_auth() {
    if (ui->aws_local_profile_combobox->count() == 0 || ui->i_will_enter_my_credentials_checkbox->isChecked()) {
        auto auth = std::make_shared<AWSCloudAuth>();
        auth->aws_access_key_id = ui->aws_access_key_edit->text();
        auth->aws_secret_access_key = ui->aws_secret_key_edit->text();
        return auth;
    }
    const QString profile = ui->aws_local_profile_combobox->currentText();
    const CloudConfPtr cloud_conf = worker_fleet->get_aws_conf_from_profile(profile);
    if (!cloud_conf || !cloud_conf->is_ready()) return nullptr;
    return cloud_conf->cloud_auth;
}

// Returns true only when a job was started, which _on_ok relies on before it disables OK. A
// non-null save_user_info_thread blocks a second save until _user_info_save_finished clears it.
bool AddCloudUserDialog::_start_save_user_info_thread() {
    try {
        const CloudAuthPtr cloud_auth = _get_selected_cloud_auth();
        if (cloud_auth && !save_user_info_thread) {
            auto* job = new SaveUserInfoThread(this, _selected_cloud_region_def(), cloud_auth, std::nullopt,
                                               [this] { _user_info_save_finished(); });
            // Stored before start() so that the finish callback can find the job and read its
            // op_result.
            save_user_info_thread = job;
            job->start();
            return true;
        }
        message_box->error(QStringLiteral("Could not read cloud auth info"));
        return false;
    } catch (...) {
        const QString msg = QStringLiteral("Could not save AWS user info");
        message_box->error(msg, {.exc_info = true});
        logger->error(msg, true);
        return false;
    }
}

// Nothing here tests for a running job; the disabled OK button is what holds back a second one.
// Exceptions are not caught here but reach the run_guarded wrapper around _on_ok.
bool AddCloudUserDialog::_start_create_user_thread() {
    const CloudAuthPtr cloud_auth = _get_selected_cloud_auth();
    if (!cloud_auth) {
        message_box->error(QStringLiteral("Could not read cloud auth info"));
        return false;
    }
    auto* job = new CreateUserThread(this, _selected_cloud_region_def(), cloud_auth, ui->username_edit->text(),
                                     ui->email_edit->text(), ui->is_vnt_admin_check->isChecked(),
                                     [this] { _create_user_thread_finished(); });
    create_user_thread = job;
    job->start();
    return true;
}

void AddCloudUserDialog::_user_info_save_finished() {
    logger->debug(QStringLiteral("User info thread finished."));
    // Copied rather than referenced, so the result stays usable while the message box is open even
    // if the job object goes away. The QPointer is null if the job is already gone, and the result
    // is then unknown().
    const OPResult op_result = save_user_info_thread ? save_user_info_thread->op_result : OPResult::unknown();
    // Clears the job pointer on every way out, including the early return and an exception.
    // Without it, the next attempt would be refused by the test in _start_save_user_info_thread.
    struct Empty {
        AddCloudUserDialog* d;
        ~Empty() { d->save_user_info_thread = nullptr; }
    } empty_field{this};
    _hide_process_message();
    _change_enabled_state_button_box(true);
    if (op_result.success) {
        logger->debug(QStringLiteral("User info saved successfully."));
        // accept() comes first: it hides the dialog with the Accepted result, and close() then
        // finds it hidden. In the reverse order QDialog would report a rejection first.
        accept();
        close();
        return;
    }
    const bool denied = op_result.error_code == OPResultErrorCode::ACCESS_DENIED;
    const QString title = denied ? QStringLiteral("AWS Unauthorised Operation") : QStringLiteral("AWS Error");
    const QString msg =
        denied ? QStringLiteral("Your AWS user does not have permission to access IAM user information. \n"
                                "Please click details for more information\n\n"
                                "Would you like to open a browser tab to view our setup guide page?")
               : QStringLiteral("AWS user info could not be saved.\nPlease click details for more information.\n\n"
                                "Would you like to open a browser tab to view our setup guide page?");
    const std::optional<QMessageBox::StandardButton> answer =
        message_box->question(msg, {.details = op_result.msg.value_or(QString()),
                                    .title = title,
                                    .buttons = message_box->Yes | message_box->No,
                                    .default_button = message_box->Yes});
    if (answer && *answer == message_box->Yes) OSHelper::open_url(VNTDocsPageUrl::CLOUD_ACTIVATION);
}

void AddCloudUserDialog::_create_user_thread_finished() {
    logger->debug(QStringLiteral("User create finished"));
    // OK comes back before the outcome is known, so after a failure the user can correct the form
    // and try again.
    _change_enabled_state_button_box(true);
    _hide_process_message();
    const OPResult op_result = create_user_thread ? create_user_thread->op_result : OPResult::unknown();
    if (op_result.success) {
        accept();
        close();
        return;
    }
    // The core words most failures in msg alone; its text is what "details" can show then.
    const QString details = op_result.msgs.isEmpty() ? op_result.msg.value_or(QString()) : op_result.msgs_text();
    message_box->error(QStringLiteral("We couldn't create a user for you. \n Please check details"), {.details = details});
}

// The status text and the disabled OK button are set only when a job has started, because only the
// finish callbacks undo them. After a failed start the form stays usable.
void AddCloudUserDialog::_on_ok() {
    if (!_validate()) return;
    if (ui->create_new_user_checkbox->isChecked()) {
        if (_start_create_user_thread()) {
            _show_process_message(QStringLiteral("Creating new user and saving your settings.."));
            _change_enabled_state_button_box(false);
        }
    } else if (_start_save_user_info_thread()) {
        _show_process_message(QStringLiteral("Saving your settings.."));
        _change_enabled_state_button_box(false);
    }
}

// Stops no job: one already started goes on and can still store its account as the default.
void AddCloudUserDialog::_on_cancel() { close(); }

// Runs through all checks instead of stopping at the first failure, so every wrong field is marked
// in one pass. With an empty secret key and no region chosen, both controls are marked and the
// result is false.
bool AddCloudUserDialog::_validate() {
    bool valid = true;
    const auto check = [&](bool fails, QWidget* widget) {
        if (!fails) return;
        __set_control_in_valid(widget);
        valid = false;
    };
    // Must stay the same condition as in _get_selected_cloud_auth; otherwise the fields checked
    // would not be the ones used.
    const bool typed_keys =
        ui->aws_local_profile_combobox->count() == 0 || ui->i_will_enter_my_credentials_checkbox->isChecked();
    if (typed_keys) {
        check(ui->aws_access_key_edit->text().isEmpty(), ui->aws_access_key_edit);
        check(ui->aws_secret_key_edit->text().isEmpty(), ui->aws_secret_key_edit);
    }
    if (ui->create_new_user_checkbox->isChecked()) {
        check(ui->username_edit->text().isEmpty(), ui->username_edit);
        check(ui->email_edit->text().isEmpty(), ui->email_edit);
    }
    if (ui->enable_mfa_check->isChecked()) check(ui->mfe_edit->text().isEmpty(), ui->mfe_edit);
    check(!_selected_cloud_region_def(), ui->cloud_region_combo);
    return valid;
}

void AddCloudUserDialog::__set_control_in_valid(QWidget* widget) {
    widget_animator->set_animation_to_widget(widget, kInvalidStyle);
}

void AddCloudUserDialog::_change_visibility_access_key_controls(bool visible) {
    ui->aws_access_key_edit->setVisible(visible);
    ui->aws_access_key_label->setVisible(visible);
    ui->aws_secret_key_edit->setVisible(visible);
    ui->aws_secret_key_label->setVisible(visible);
}

void AddCloudUserDialog::_change_visibility_create_new_user_controls(bool visible) {
    ui->username_edit->setVisible(visible);
    ui->username_label->setVisible(visible);
    ui->email_edit->setVisible(visible);
    ui->email_label->setVisible(visible);
    ui->is_vnt_admin_check->setVisible(visible);
}

void AddCloudUserDialog::_change_visibility_create_user_checkbox(bool visible) {
    ui->create_new_user_checkbox->setVisible(visible);
}

// Disabling leaves the items in place, so the combobox's count, and with it the choice of mode,
// does not change.
void AddCloudUserDialog::_change_enabled_state_local_profile(bool enabled) {
    ui->aws_local_profile_combobox->setEnabled(enabled);
    ui->aws_local_profile_label->setEnabled(enabled);
}

void AddCloudUserDialog::_change_enabled_state_button_box(bool enabled) {
    // Only OK is switched, so Cancel stays available while a job runs. button() returns null when
    // the box has no such button.
    if (QPushButton* ok = ui->button_box->button(QDialogButtonBox::Ok)) ok->setEnabled(enabled);
}

void AddCloudUserDialog::_show_process_message(const QString& message) {
    ui->process_status_label->setText(message);
    ui->process_status_label->show();
}

void AddCloudUserDialog::_hide_process_message() { ui->process_status_label->hide(); }

// Turns the item data back into a region through its hash key. Null means that no region is chosen
// or that the key is not found; _validate stops both before a job is built.
CloudRegionPtr AddCloudUserDialog::_selected_cloud_region_def() const {
    const QVariant data = ui->cloud_region_combo->currentData();
    if (!data.isValid()) return nullptr;
    return CloudRegions::find_with_hash_key(data.toString());
}
