// The cluster login dialog: login, password change and reset.
#include "settings/pref_pages.h"

#include "base/uncaught.h"
#include "fleet/worker_fleet.h"

#include "ui_ui_cluster_login_form.h"

#include <QCloseEvent>
#include <QPixmap>

namespace {

const QString kLoginPicture = QStringLiteral(":/rc/img/other/login.png");
const QString kChangePicture = QStringLiteral(":/rc/img/other/change_password.png");
const QString kForgotPicture = QStringLiteral(":/rc/img/other/forgot_password.png");

bool has_in_range(const QString& text, char32_t low, char32_t high) {
    for (const char32_t c : text.toUcs4())
        if (c >= low && c <= high) return true;
    return false;
}

}  // namespace

SettingsK8sLoginDialog::SettingsK8sLoginDialog(QWidget* parent, Options options)
    : VNTDialog(parent), ui(std::make_unique<Ui::SettingsK8sLoginDialog>()) {
    ui->setupUi(this);
    k8s_config.reset();
    initial_k8s_config = std::move(options.initial_k8s_config);
    default_host_url = options.default_host_url;
    is_saas = options.is_saas;
    change_password = options.change_password;
    password_reset_code_sent = false;
    _initialize();
    _create_event_handlers();
    if (!default_host_url.isEmpty()) {
        ui->host_url_line_edit->setText(default_host_url);
        ui->email_line_edit->setFocus();
    } else {
        ui->header_label->setText(QStringLiteral("Login to Enterprise Cloud Service"));
    }
    if (change_password) ui->password_current_line_edit->setFocus();
    _set_visibility_and_labels();
}

SettingsK8sLoginDialog::SettingsK8sLoginDialog(QWidget* parent) : SettingsK8sLoginDialog(parent, Options{}) {}

SettingsK8sLoginDialog::~SettingsK8sLoginDialog() = default;

QString SettingsK8sLoginDialog::_get_icon_url(const std::optional<QString>& task) {
    if (task == K8sLoginThread::CHANGE_PWD) return kChangePicture;
    if (task == K8sLoginThread::RESET_PWD_SEND_CODE || task == K8sLoginThread::RESET_PWD_CHANGE_WITH_CODE)
        return kForgotPicture;
    return kLoginPicture;
}

std::optional<QString> SettingsK8sLoginDialog::_complex_password(const QString& password) {
    if (password.toUcs4().size() < MIN_PWD_LENGTH)
        return QStringLiteral("Password must be at least %1 characters long").arg(MIN_PWD_LENGTH);
    if (!has_in_range(password, U'a', U'z')) return QStringLiteral("Password must have at least one lowercase character");
    if (!has_in_range(password, U'A', U'Z')) return QStringLiteral("Password must have at least one uppercase character");
    if (!has_in_range(password, U'0', U'9')) return QStringLiteral("Password must have at least one number character");
    return std::nullopt;
}

void SettingsK8sLoginDialog::_set_visibility_and_labels() {
    if (is_saas && !change_password)
        ui->password_line_edit->setPlaceholderText(QStringLiteral("You will receive your password in email"));
    ui->password_reset_label->setVisible(false);
    ui->password_reset_line_edit->setVisible(false);
    ui->password_current_label->setVisible(change_password);
    ui->password_current_line_edit->setVisible(change_password);
    ui->password_again_label->setVisible(change_password || password_reset_code_sent);
    ui->password_again_line_edit->setVisible(change_password || password_reset_code_sent);
    ui->forgot_password_button->setVisible(!change_password && !password_reset_code_sent);
    if (change_password) {
        ui->header_icon_label->setPixmap(QPixmap(kChangePicture));
        ui->header_label->setText(QStringLiteral("Change Vantora AI Service password"));
        setWindowTitle(QStringLiteral("Change Password"));
    } else if (!password_reset_code_sent) {
        ui->password_label->setText(QStringLiteral("Password:"));
    }
    ui->password_reset_label->setVisible(password_reset_code_sent);
    ui->password_reset_line_edit->setVisible(password_reset_code_sent);
    if (password_reset_code_sent) {
        ui->header_icon_label->setPixmap(QPixmap(kForgotPicture));
        ui->header_label->setText(QStringLiteral("Reset Vantora AI Service password"));
        setWindowTitle(QStringLiteral("Reset Password"));
        ui->password_label->setText(QStringLiteral("New password:"));
        ui->password_line_edit->setPlaceholderText(QString());
    }
    adjustSize();
}

void SettingsK8sLoginDialog::_initialize() {
    if (!initial_k8s_config) return;
    ui->host_url_line_edit->setText(initial_k8s_config->host_url);
    ui->email_line_edit->setText(initial_k8s_config->email);
}

void SettingsK8sLoginDialog::_create_event_handlers() {
    connect(ui->button_box, &QDialogButtonBox::accepted, this, [this] { run_guarded([this] { _on_ok(); }); });
    connect(ui->button_box, &QDialogButtonBox::rejected, this, [this] { run_guarded([this] { _on_cancel(); }); });
    connect(ui->forgot_password_button, &QPushButton::clicked, this,
            [this] { run_guarded([this] { _on_forgot_password(); }); });
}

std::optional<QString> SettingsK8sLoginDialog::_get_email() {
    const QString email = ui->email_line_edit->text();
    if (email.toUcs4().size() < MIN_EMAIL_LENGTH || !email.contains(QLatin1Char('@')) || !email.contains(QLatin1Char('.'))) {
        message_box->error(QStringLiteral("Please enter a valid email address"),
                           {.user_error = true, .custom_pixmap_resource = _get_icon_url(K8sLoginThread::LOGIN)});
        return std::nullopt;
    }
    return email;
}

void SettingsK8sLoginDialog::_start(K8sLoginThread::Options options) {
    options.on_finished = [this] { run_guarded([this] { _k8s_login_finished(); }); };
    auto* job = new K8sLoginThread(this, std::move(options));
    k8s_login_thread = job;
    job->start();
}

void SettingsK8sLoginDialog::_login() {
    if (k8s_login_thread) return;
    const QString host_url = ui->host_url_line_edit->text();
    const std::optional<QString> email = _get_email();
    const QString password = ui->password_line_edit->text();
    if (!host_url.isEmpty() && email && !email->isEmpty() && !password.isEmpty()) {
        _start({.task = K8sLoginThread::LOGIN, .host_url = host_url, .email = *email, .password = password});
        return;
    }
    message_box->error(QStringLiteral("Please enter all of the information to login"),
                       {.title = QStringLiteral("Login error"), .user_error = true,
                        .custom_pixmap_resource = _get_icon_url(K8sLoginThread::LOGIN)});
}

bool SettingsK8sLoginDialog::_validate_new_password(const QString& task) {
    const QString password = ui->password_line_edit->text();
    const QString again = ui->password_again_line_edit->text();
    const auto refuse = [&](const QString& msg) {
        message_box->error(msg, {.title = QStringLiteral("Password Error"), .user_error = true,
                                 .custom_pixmap_resource = _get_icon_url(task)});
        return false;
    };
    if (const std::optional<QString> broken = _complex_password(password)) return refuse(*broken);
    if (password != again) return refuse(QStringLiteral("Your new passwords are not the same"));
    return true;
}

void SettingsK8sLoginDialog::_change_or_reset_password(const QString& task) {
    if (k8s_login_thread) return;
    const auto refuse = [&](const QString& title, const QString& msg) {
        message_box->error(msg, {.title = title, .user_error = true, .custom_pixmap_resource = _get_icon_url(task)});
    };
    const QString host_url = ui->host_url_line_edit->text();
    if (host_url.isEmpty()) return refuse(QStringLiteral("Login Error"), QStringLiteral("Please enter service address"));
    const std::optional<QString> email = _get_email();
    if (!email) return refuse(QStringLiteral("Login Error"), QStringLiteral("Please enter email"));
    if ((task == K8sLoginThread::CHANGE_PWD || task == K8sLoginThread::RESET_PWD_CHANGE_WITH_CODE) &&
        !_validate_new_password(task))
        return;
    K8sLoginThread::Options options{.task = task, .host_url = host_url, .email = *email};
    if (task == K8sLoginThread::CHANGE_PWD) {
        const QString current = ui->password_current_line_edit->text();
        if (current.isEmpty()) return refuse(QStringLiteral("Login Error"), QStringLiteral("Please enter your current password"));
        options.password = ui->password_line_edit->text();
        options.old_password = current;
    } else if (task == K8sLoginThread::RESET_PWD_CHANGE_WITH_CODE) {
        const QString code = ui->password_reset_line_edit->text();
        if (code.isEmpty()) return refuse(QStringLiteral("Login  Error"), QStringLiteral("Please enter reset email code"));
        options.password = ui->password_line_edit->text();
        options.reset_code = code;
    } else if (task != K8sLoginThread::RESET_PWD_SEND_CODE) {
        throw std::logic_error("Not implemented");
    }
    _start(std::move(options));
}

void SettingsK8sLoginDialog::_on_forgot_password() {
    const std::optional<QString> email = _get_email();
    if (!email) return;
    const auto answer = message_box->question(
        QStringLiteral("We will send a password reset code to your email %1\n\nWould you like to continue?").arg(*email),
        {.title = QStringLiteral("Forgot password"), .buttons = message_box->Yes | message_box->No,
         .default_button = message_box->Yes});
    if (answer != message_box->Yes) return;
    password_reset_code_sent = true;
    _set_visibility_and_labels();
    _change_or_reset_password(K8sLoginThread::RESET_PWD_SEND_CODE);
}

void SettingsK8sLoginDialog::_on_ok() {
    if (change_password)
        _change_or_reset_password(K8sLoginThread::CHANGE_PWD);
    else if (password_reset_code_sent)
        _change_or_reset_password(K8sLoginThread::RESET_PWD_CHANGE_WITH_CODE);
    else
        _login();
}

void SettingsK8sLoginDialog::_drop_running_request() {
    // The request's outcome must not reach a dialog the user closed: its callback is skipped.
    if (k8s_login_thread) {
        k8s_login_thread->requestInterruption();
        k8s_login_thread = nullptr;
    }
}

void SettingsK8sLoginDialog::_on_cancel() {
    _drop_running_request();
    reject();
}

void SettingsK8sLoginDialog::closeEvent(QCloseEvent* event) {
    _drop_running_request();
    VNTDialog::closeEvent(event);
}

void SettingsK8sLoginDialog::_k8s_login_finished() {
    if (!k8s_login_thread) return;
    QPointer<K8sLoginThread> job = k8s_login_thread;
    struct Clear {
        SettingsK8sLoginDialog* dialog;
        QPointer<K8sLoginThread> job;
        ~Clear() {
            dialog->k8s_login_thread = nullptr;
            if (job) job->deleteLater();
        }
    } clear{this, job};
    const vantoracore::OPResult& result = job->op_result;
    if (result.is_unknown()) return;
    if (result.success) {
        if (job->task == K8sLoginThread::RESET_PWD_SEND_CODE) {
            message_box->information(QStringLiteral("Your password reset code has been sent"),
                                     {.details = result.msg.value_or(QString()), .title = QStringLiteral("Password reset"),
                                      .custom_pixmap_resource = _get_icon_url(job->task)});
            return;
        }
        k8s_config = job->k8s_config;
        if (k8s_config && ui->save_password_checkbox->isChecked() && job->password) k8s_config->set_password(*job->password);
        accept();
        return;
    }
    message_box->error(result.msg, {.details = result.details.value_or(QString()), .user_error = true,
                                     .custom_pixmap_resource = _get_icon_url(job->task)});
}

std::optional<vantoracore::K8sConfig> run_k8s_login(QWidget* parent, const vantoracore::K8sConfig& initial) {
    SettingsK8sLoginDialog dialog(parent, {.initial_k8s_config = initial});
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.k8s_config;
}

void install_k8s_login() { CloudAppManager::set_k8s_login(&run_k8s_login); }
