// The settings dialog's tabs.
#include "settings/pref_sections.h"

#include "base/uncaught.h"
#include "ui_ui_cluster_page_form.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"

#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>

namespace {

void set_expanding_policy(QWidget* tab) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(tab->sizePolicy().hasHeightForWidth());
    tab->setSizePolicy(policy);
}

// The page tabs: the page over a 1 x 1 spacer that takes the free room.
template <typename Page>
Page* lay_out_page(QWidget* tab, const QString& object_name, QVBoxLayout*& layout) {
    set_expanding_policy(tab);
    tab->setObjectName(object_name);
    layout = new QVBoxLayout();
    auto* page = new Page(tab);
    layout->addWidget(page);
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Expanding));
    tab->setLayout(layout);
    return page;
}

}  // namespace

// ---- cloud options

SettingsK8sTab::SettingsK8sTab(QWidget* parent, std::function<void()> on_ui_changed_)
    : SettingsTab(parent), on_ui_changed(std::move(on_ui_changed_)) {
    _create_widgets();
    _set_option_fonts();
    _create_event_handlers();
    _cloud_type_changed(VNT_CLOUD);
}

void SettingsK8sTab::_create_widgets() {
    set_expanding_policy(this);
    setObjectName(QStringLiteral("settings_k8s_tab"));
    main_vertical_layout = new QVBoxLayout();
    k8s_conf_widget = new SettingsK8sWidget(this);
    main_vertical_layout->addWidget(k8s_conf_widget);
    main_vertical_layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Expanding));
    setLayout(main_vertical_layout);
}

void SettingsK8sTab::_set_option_fonts() {
    _regular_option_font = k8s_conf_widget->ui->enterprise_license_radio->font();
    _large_option_font = _regular_option_font;
    _large_option_font.setPointSize(_large_option_font.pointSize() + 1);
    _large_option_font.setBold(true);
}

void SettingsK8sTab::_create_event_handlers() {
    const auto choose = [this](const QString& option) {
        // The checked flag is ignored: clicking the chosen option applies it again.
        return [this, option] { run_guarded([&] { _cloud_type_changed(option); }); };
    };
    Ui::SettingsK8sConfWidget* ui = k8s_conf_widget->ui.get();
    connect(ui->vnt_cloud_radio, &QRadioButton::clicked, this, choose(VNT_CLOUD));
    connect(ui->enterprise_license_radio, &QRadioButton::clicked, this, choose(ENT_CLOUD));
    connect(ui->aws_mp_radio, &QRadioButton::clicked, this, choose(AWS_CLOUD));
    connect(ui->local_radio, &QRadioButton::clicked, this, choose(LOCAL_CLOUD));
    connect(ui->ent_cloud_button, &QPushButton::clicked, this, [this] { run_guarded([this] { on_ent_cloud(); }); });
}

void SettingsK8sTab::_cloud_type_changed(const QString& new_selection) {
    const bool is_vnt_cloud = new_selection == VNT_CLOUD;
    const bool is_ent_cloud = new_selection == ENT_CLOUD;
    const bool is_aws_cloud = new_selection == AWS_CLOUD;
    const bool is_local_cloud = new_selection == LOCAL_CLOUD;
    Ui::SettingsK8sConfWidget* ui = k8s_conf_widget->ui.get();
    ui->vnt_cloud_radio->setFont(is_vnt_cloud ? _large_option_font : _regular_option_font);
    ui->enterprise_license_radio->setFont(is_ent_cloud ? _large_option_font : _regular_option_font);
    ui->aws_mp_radio->setFont(is_aws_cloud ? _large_option_font : _regular_option_font);
    ui->local_radio->setFont(is_local_cloud ? _large_option_font : _regular_option_font);
    ui->vnt_cloud_header_widget->setVisible(is_vnt_cloud);
    ui->enterprise_license_header_widget->setVisible(is_ent_cloud);
    ui->aws_mp_header_widget->setVisible(is_aws_cloud);
    ui->local_header_widget->setVisible(is_local_cloud);
    ui->next_steps_widget->setVisible(!is_vnt_cloud);
    ui->ent_cloud_button->setVisible(is_ent_cloud);
    ui->aws_button->setVisible(is_aws_cloud);
    ui->container_button->setVisible(is_local_cloud);
    k8s_conf_widget->default_to_vnt_cloud = !is_ent_cloud;
    k8s_conf_widget->refresh_cluster_list_widget();
    ui->k8s_groupbox->setVisible(is_vnt_cloud || is_ent_cloud);
}

void SettingsK8sTab::on_ent_cloud() { vantoracore::OSHelper::open_url(vantoracore::CoreDef::CONTACT_US_PAGE_URL); }

// ---- AWS accounts

SettingsAWSTab::SettingsAWSTab(QWidget* parent, std::function<void()> on_ui_changed_)
    : SettingsTab(parent), on_ui_changed(std::move(on_ui_changed_)) {
    _create_widgets();
    adjustSize();
}

void SettingsAWSTab::_create_widgets() {
    set_expanding_policy(this);
    setObjectName(QStringLiteral("settings_worker_tab"));
    main_vertical_layout = new QVBoxLayout();
    cloud_user_widget = new SettingsAWSUserWidget(this, [this] { _cloud_user_list_changed(); });
    main_vertical_layout->addWidget(cloud_user_widget, 0, Qt::AlignTop);
    spacer = new QSpacerItem(5, 5, QSizePolicy::Fixed, QSizePolicy::Expanding);
    main_vertical_layout->addItem(spacer);
    setLayout(main_vertical_layout);
}

void SettingsAWSTab::_cloud_user_list_changed() {
    logger->debug(QStringLiteral("Cloud user changed. refreshing..."));
    on_ui_changed();
}

// ---- page tabs

SettingsContainerTab::SettingsContainerTab(QWidget* parent, std::function<void()> on_ui_changed_)
    : SettingsTab(parent), on_ui_changed(std::move(on_ui_changed_)) {
    container_conf_widget =
        lay_out_page<SettingsContainerWidget>(this, QStringLiteral("settings_container_tab"), main_vertical_layout);
}

SettingsMlflowTab::SettingsMlflowTab(QWidget* parent, std::function<void()> on_ui_changed_)
    : SettingsTab(parent), on_ui_changed(std::move(on_ui_changed_)) {
    mlflow_conf_widget = lay_out_page<SettingsMlflowWidget>(this, QStringLiteral("settings_mlflow_tab"), main_vertical_layout);
}

SettingsNetworkTab::SettingsNetworkTab(QWidget* parent, std::function<void()> on_ui_changed_)
    : SettingsTab(parent), on_ui_changed(std::move(on_ui_changed_)) {
    network_widget = lay_out_page<SettingsNetworkWidget>(this, QStringLiteral("settings_network_tab"), main_vertical_layout);
}

SettingsGeneralTab::SettingsGeneralTab(QWidget* parent, std::function<void()> on_ui_changed_)
    : SettingsTab(parent), on_ui_changed(std::move(on_ui_changed_)) {
    settings_general_widget =
        lay_out_page<SettingsGeneralWidget>(this, QStringLiteral("settings_general_tab"), main_vertical_layout);
}

bool SettingsNetworkTab::verify() {
    try {
        network_widget->validate();
        return true;
    } catch (const vantoracore::CoreError& e) {
        message_box->error(e.message(), {.user_error = true});
        return false;
    }
}
