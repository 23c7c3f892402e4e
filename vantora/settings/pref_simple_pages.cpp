// The network, tracking-server, general and worker-options pages.
#include "base/app_options.h"
#include "base/uncaught.h"
#include "settings/pref_pages.h"

#include "ui_ui_general_page_form.h"
#include "ui_ui_network_page_form.h"
#include "ui_ui_tracking_page_form.h"
#include "ui_ui_worker_home_page_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"

#include <optional>
#include <utility>

// ---- network

SettingsNetworkWidget::SettingsNetworkWidget(QWidget* parent)
    : SettingsWidget(parent), ui(std::make_unique<Ui::SettingsNetworkWidget>()) {
    ui->setupUi(this);
    refresh_ui();
    // After the fill: the stored SSL choice stands until the user edits the host.
    connect(ui->proxy_host_edit, &QLineEdit::textChanged, this, [this] { run_guarded([this] { _on_proxy_host_edit(); }); });
}

SettingsNetworkWidget::~SettingsNetworkWidget() = default;

void SettingsNetworkWidget::refresh_ui() {
    const auto put = [](QLineEdit* edit, const std::optional<QString>& value) {
        if (value) edit->setText(*value);
    };
    put(ui->aws_vpc_edit, core_conf->network__aws_custom_vpc());
    put(ui->aws_subnet_edit, core_conf->network__aws_custom_subnet());
    put(ui->proxy_host_edit, core_conf->network__proxy_host());
    put(ui->proxy_port_edit, core_conf->network__proxy_port());
    put(ui->proxy_user_edit, core_conf->network__proxy_user());
    const std::optional<QString> password = core_conf->network__proxy_pwd();
    put(ui->proxy_password_edit, password);
    put(ui->proxy_password_repeat_edit, password);
    put(ui->proxy_custom_ssh_edit, core_conf->network__proxy_custom_ssh());
    ui->proxy_disable_ssl_check->setChecked(core_conf->network__disable_ssl_check());
}

void SettingsNetworkWidget::validate() const {
    if (ui->proxy_password_edit->text() != ui->proxy_password_repeat_edit->text())
        throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, PASSWORDS_DIFFER);
    vantoracore::CoreConf::check_proxy_values(ui->proxy_host_edit->text(), ui->proxy_port_edit->text());
}

void SettingsNetworkWidget::save() {
    // Checked first, so a refused value is never stored nor put into effect.
    validate();
    core_conf->set_network__aws_custom_vpc(ui->aws_vpc_edit->text());
    core_conf->set_network__aws_custom_subnet(ui->aws_subnet_edit->text());
    core_conf->set_network__proxy_host(ui->proxy_host_edit->text());
    core_conf->set_network__proxy_port(ui->proxy_port_edit->text());
    core_conf->set_network__proxy_user(ui->proxy_user_edit->text());
    core_conf->set_network__proxy_pwd(ui->proxy_password_edit->text());
    // The core's setter escapes "%" itself.
    core_conf->set_network__proxy_custom_ssh(ui->proxy_custom_ssh_edit->text());
    core_conf->set_network__disable_ssl_check(ui->proxy_disable_ssl_check->isChecked());
    core_conf->apply_proxy_settings(true);
}

void SettingsNetworkWidget::_on_proxy_host_edit() {
    const QString host = ui->proxy_host_edit->text();
    if (host.isEmpty()) {
        ui->proxy_disable_ssl_check->setChecked(false);
        return;
    }
    QString rest = host;
    rest.remove(QLatin1Char('.'));
    if (rest.isEmpty()) return;
    for (const QChar c : rest)
        if (!c.isNumber()) return;
    ui->proxy_disable_ssl_check->setChecked(false);
}

// ---- tracking server

SettingsMlflowWidget::SettingsMlflowWidget(QWidget* parent)
    : SettingsWidget(parent), ui(std::make_unique<Ui::SettingsMlflowConfWidget>()) {
    ui->setupUi(this);
    refresh_ui();
}

SettingsMlflowWidget::~SettingsMlflowWidget() = default;

namespace {

// Where the password of "scheme://user:password@host..." sits: its start and length, or none.
std::optional<std::pair<qsizetype, qsizetype>> password_span(const QString& text) {
    const qsizetype scheme_end = text.indexOf(QStringLiteral("://"));
    if (scheme_end < 0) return std::nullopt;
    const qsizetype start = scheme_end + 3;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < start) return std::nullopt;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon >= at || colon + 1 == at) return std::nullopt;
    return std::make_pair(colon + 1, at - colon - 1);
}

}  // namespace

QString SettingsMlflowWidget::masked_connection_text(const QString& text) {
    const auto span = password_span(text);
    if (!span) return text;
    return text.left(span->first) + PASSWORD_MASK + text.mid(span->first + span->second);
}

void SettingsMlflowWidget::refresh_ui() {
    m_stored_conn_str = core_conf->mlflow__db_conn_str();
    if (m_stored_conn_str) {
        m_shown_conn_str = masked_connection_text(*m_stored_conn_str);
        ui->db_connection_str_line_edit->setText(m_shown_conn_str);
    }
    if (const std::optional<QString> uri = core_conf->mlflow__artifacts_uri()) ui->s3_uri_line_edit->setText(*uri);
}

void SettingsMlflowWidget::save() {
    const QString typed = ui->db_connection_str_line_edit->text();
    // The edit still shows the masked stored text: keep the stored one, with its password.
    const bool untouched = m_stored_conn_str && typed == m_shown_conn_str;
    QString to_store = untouched ? *m_stored_conn_str : typed;
    // Host or database edited around the mask: the mask stands for the stored password, not a new one.
    if (!untouched && m_stored_conn_str && m_shown_conn_str != *m_stored_conn_str) {
        const auto typed_span = password_span(typed);
        const auto stored_span = password_span(*m_stored_conn_str);
        if (typed_span && stored_span && typed.mid(typed_span->first, typed_span->second) == PASSWORD_MASK)
            to_store = typed.left(typed_span->first) +
                       m_stored_conn_str->mid(stored_span->first, stored_span->second) +
                       typed.mid(typed_span->first + typed_span->second);
    }
    core_conf->set_mlflow__db_conn_str(to_store);
    core_conf->set_mlflow__artifacts_uri(ui->s3_uri_line_edit->text());
}

// ---- general

SettingsGeneralWidget::SettingsGeneralWidget(QWidget* parent)
    : SettingsWidget(parent), ui(std::make_unique<Ui::SettingsGeneralWidget>()) {
    ui->setupUi(this);
    refresh_ui();
}

SettingsGeneralWidget::~SettingsGeneralWidget() = default;

void SettingsGeneralWidget::refresh_ui() {
    ui->debug_mode_check_box->setChecked(core_conf->debug_mode());
    ui->warn_for_unsaved_checkbox->setChecked(app_options->confirmation_settings__warn_for_unsaved_while_closing());
}

void SettingsGeneralWidget::save() {
    core_conf->set_debug_mode(ui->debug_mode_check_box->isChecked());
    app_options->set_confirmation_settings__warn_for_unsaved_while_closing(ui->warn_for_unsaved_checkbox->isChecked());
}

// ---- worker options overview

SettingsNodeHomeWidget::SettingsNodeHomeWidget(QWidget* parent)
    : SettingsWidget(parent), ui(std::make_unique<Ui::SettingsNodeHomeWidget>()) {
    ui->setupUi(this);
    refresh_ui();
    _create_event_handlers();
}

SettingsNodeHomeWidget::~SettingsNodeHomeWidget() = default;

void SettingsNodeHomeWidget::_create_event_handlers() {
    connect(ui->saas_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _contact_us(); }); });
    connect(ui->k8s_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _contact_us(); }); });
}

void SettingsNodeHomeWidget::_contact_us() {
    try {
        vantoracore::OSHelper::open_url(CONTACT_US_PAGE_URL);
    } catch (const vantoracore::CoreError& e) {
        // Nothing to show: the user sees that no browser opened.
        logger->warning(QStringLiteral("Could not open the contact page: ") + QString::fromUtf8(e.what()));
    }
}
