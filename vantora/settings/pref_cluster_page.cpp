// The cluster accounts page.
#include "base/font_helper.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"
#include "settings/pref_pages.h"

#include "ui_ui_cluster_page_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"

SettingsK8sWidget::SettingsK8sWidget(QWidget* parent)
    : SettingsWidget(parent), ui(std::make_unique<Ui::SettingsK8sConfWidget>()) {
    ui->setupUi(this);
    default_to_vnt_cloud = true;
    const std::vector<vantoracore::K8sConfig> stored = core_conf->k8s_config_list();
    ks8_config_list = QList<vantoracore::K8sConfig>(stored.begin(), stored.end());
    option_is_vnt_cloud = true;
    refresh_ui();
    _create_event_handlers();
    _adjust_fonts();
}

SettingsK8sWidget::~SettingsK8sWidget() = default;

void SettingsK8sWidget::_adjust_fonts() {
    FontHelper::change_font_size(ui->cloud_header_label, {.increment_size = 1});
    FontHelper::change_font_size(ui->ent_cloud_button, {.increment_size = 2});
    FontHelper::change_font_size(ui->aws_button, {.increment_size = 2});
    FontHelper::change_font_size(ui->container_button, {.increment_size = 2});
    FontHelper::change_font_size(ui->k8s_group_header, {.increment_size = 1});
    FontHelper::change_font_size(ui->k8s_cluster_list_widget, {.increment_size = 1});
    FontHelper::change_font_size(ui->k8s_add_new_button, {.increment_size = 1});
    for (QWidget* w : {static_cast<QWidget*>(ui->ent_cloud_button), static_cast<QWidget*>(ui->aws_button),
                       static_cast<QWidget*>(ui->container_button)})
        w->setStyleSheet(QStringLiteral("padding: 8px;"));
}

void SettingsK8sWidget::_create_event_handlers() {
    connect(ui->k8s_cluster_list_widget, &QListWidget::currentItemChanged, this,
            [this] { run_guarded([this] { _selected_cluster_changed(); }); });
    connect(ui->k8s_add_new_button, &QPushButton::clicked, this, [this] { run_guarded([this] { on_add_new_k8s_cluster(); }); });
    connect(ui->change_password_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_change_password(); }); });
    connect(ui->k8s_delete_button, &QPushButton::clicked, this,
            [this] { run_guarded([this] { _on_delete_k8s_cluster_config(); }); });
    connect(ui->k8s_edit_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_edit_k8s_cluster_config(); }); });
}

int SettingsK8sWidget::_selected_cluster_index() const { return ui->k8s_cluster_list_widget->currentRow(); }

void SettingsK8sWidget::_selected_cluster_changed() {
    const bool enabled = _selected_cluster_index() > -1;
    ui->change_password_button->setEnabled(enabled);
    ui->k8s_edit_button->setEnabled(enabled);
    ui->k8s_delete_button->setEnabled(enabled);
}

void SettingsK8sWidget::save() {
    worker_fleet->reset_k8s_config_list(std::vector<vantoracore::K8sConfig>(ks8_config_list.begin(), ks8_config_list.end()));
}

void SettingsK8sWidget::refresh_ui() {
    refresh_cluster_list_widget();
    _selected_cluster_changed();
}

void SettingsK8sWidget::refresh_cluster_list_widget() {
    QListWidget* list = ui->k8s_cluster_list_widget;
    list->clear();
    const bool filled = !ks8_config_list.isEmpty();
    if (filled) {
        for (const vantoracore::K8sConfig& c : ks8_config_list)
            list->addItem(c.cluster_name + QStringLiteral(" (") + c.region_name + QStringLiteral(") - ") + c.email);
        if (list->count() > 0) list->setCurrentRow(0);
        ui->k8s_group_header->setText(QStringLiteral("Vantora AI Cloud Services"));
    } else {
        ui->k8s_group_header->setText(QStringLiteral("Already have an account?"));
    }
    for (QWidget* w : {static_cast<QWidget*>(list), static_cast<QWidget*>(ui->change_password_button),
                       static_cast<QWidget*>(ui->k8s_edit_button), static_cast<QWidget*>(ui->k8s_delete_button),
                       static_cast<QWidget*>(ui->k8s_group_footer)})
        w->setVisible(filled);
}

void SettingsK8sWidget::on_add_new_k8s_cluster() {
    SettingsK8sLoginDialog::Options options;
    if (default_to_vnt_cloud) {
        options.is_saas = true;
        options.default_host_url = core_conf->cloud__preview_saas() ? vantoracore::CoreDef::SAAS_SERVICE_PREVIEW_URL
                                                                    : vantoracore::CoreDef::SAAS_SERVICE_URL;
    }
    SettingsK8sLoginDialog dialog(this, options);
    if (dialog.exec() != QDialog::Accepted || !dialog.k8s_config) return;
    ks8_config_list.append(*dialog.k8s_config);
    refresh_ui();
}

void SettingsK8sWidget::_replace_current(bool change_password) {
    const int index = _selected_cluster_index();
    if (index < 0 || index >= ks8_config_list.size()) return;
    SettingsK8sLoginDialog dialog(this, {.initial_k8s_config = ks8_config_list.at(index), .change_password = change_password});
    if (dialog.exec() != QDialog::Accepted || !dialog.k8s_config) return;
    const int now = _selected_cluster_index();
    if (now < 0 || now >= ks8_config_list.size()) return;
    ks8_config_list[now] = *dialog.k8s_config;
    refresh_ui();
}

void SettingsK8sWidget::_on_edit_k8s_cluster_config() { _replace_current(false); }

void SettingsK8sWidget::_on_change_password() { _replace_current(true); }

void SettingsK8sWidget::_on_delete_k8s_cluster_config() {
    const int index = _selected_cluster_index();
    if (index < 0 || index >= ks8_config_list.size()) return;
    ks8_config_list.removeAt(index);
    refresh_cluster_list_widget();
}
