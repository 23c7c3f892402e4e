#include "dialogs/worker_config_dialog.h"

#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/sampling_settings_widget.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "base/tree_store_worker.h"
#include "base/uncaught.h"
#include "base/widget_animator.h"
#include "explorer/explore_task.h"
#include "fleet/worker_fleet.h"
#include "ui_ui_sampling_panel_form.h"
#include "worker_config_form_uic.h"

#include "vantoracore/log.h"

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QSignalBlocker>
#include <QVariant>

namespace {

const QString kDefaultTitle = QStringLiteral("Ruzid Ivedur Configuration");
const QString kDefaultText = QStringLiteral(
    "View and edit the Ruzid Ivedur configuration that powers your worksheet. Change sampling settings or load a "
    "different data source. Move to an entirely new Ruzid Ivedur if you need more capacity.");

QString number_text(const std::optional<double>& value) { return value ? QString::number(*value) : QString(); }

}  // namespace

CloudWorkerConfigDialog::CloudWorkerConfigDialog(QWidget* parent, OkCallback on_cloud_worker_config_ok_,
                                                 int parent_tab_id_, vantoracore::ConnConfPtr conn_conf_,
                                                 std::shared_ptr<vantoracore::SamplingSettings> sampling_settings,
                                                 CloudWorkerConfigTask task_, vantoracore::CloudNodePtr node_,
                                                 std::optional<QString> worker_id_)
    : VNTDialog(parent), ui(std::make_unique<Ui::CloudWorkerConfigDialogBase>()) {
    ui->setupUi(this);
    setWindowIcon(icons->cloud_icon);

    on_cloud_worker_config_ok = std::move(on_cloud_worker_config_ok_);
    parent_tab_id = parent_tab_id_;
    conn_conf = std::move(conn_conf_);
    _sampling_settings = std::move(sampling_settings);
    task = task_;
    node = std::move(node_);
    worker_id = std::move(worker_id_);
    reload_requested = false;
    replicate_requested = false;
    worker_fleet = &worker_fleet_ops();

    // Names, paths and descriptions come from files and workers: never read them as markup.
    for (QLabel* label : {ui->data_source_label, ui->selected_node_status_label, ui->region_name_value_label,
                          ui->cloud_node_name_value_label, ui->instance_id_value_label, ui->instance_type_value_label,
                          ui->cloud_node_state_value_label, ui->node_version_value_label, ui->cpu_value_label,
                          ui->gpu_value_label, ui->total_memory_value_label, ui->free_memory_value_label,
                          ui->free_memory_percentage_value_label, ui->workers_value_label,
                          ui->worker_id_value_label, ui->process_id_value_label, ui->worker_memory_value_label})
        label->setTextFormat(Qt::PlainText);
    // The chosen worker's free memory neither widens the dialog nor pushes OK down when it shows: it wraps
    // within the width the dialog has (a worker's generated name takes a line of its own), and keeps its room of
    // three lines while hidden.
    {
        QLabel* status = ui->selected_node_status_label;
        status->setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        policy.setRetainSizeWhenHidden(true);
        status->setSizePolicy(policy);
        status->setFixedHeight(3 * status->fontMetrics().lineSpacing() + 2);
    }

    const QPixmap header(QStringLiteral(":/rc/img/toolbar/cloud-worker-config.png"));
    if (!header.isNull())
        ui->header_img_label->setPixmap(header.scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    change_font_size(ui->node_details_button, FontChange{.increment_size = 1});
    connect(ui->node_details_button, &QToolButton::pressed, this, &CloudWorkerConfigDialog::_on_node_details_button);
    sampling_settings_widget = nullptr;

    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &CloudWorkerConfigDialog::_on_ok);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &CloudWorkerConfigDialog::_on_cancel);
    connect(ui->reload_button, &QPushButton::clicked, this, &CloudWorkerConfigDialog::_on_reload);
    connect(ui->replicate_button, &QPushButton::clicked, this, &CloudWorkerConfigDialog::_on_replicate);
    connect(ui->cloud_nodes_combo, &QComboBox::currentIndexChanged, this,
            &CloudWorkerConfigDialog::_selected_cloud_node_changed);
    connect(ui->data_source_tool_button, &QToolButton::clicked, this,
            &CloudWorkerConfigDialog::_data_source_tool_button_clicked);

    _populate_cloud_nodes_combo();
    refresh_ui();
    _initialize_ui_with_reason();
    // The worksheet asks for fresh figures as the dialog opens: they are shown when they come.
    worker_fleet->events().on_cloud_nodes_changed_connect(this, [this](const vantoracore::CloudRegionPtr& region) {
        if (node && region && node->region && region->hash_key() == node->region->hash_key()) bind_node_info();
        run_guarded([this] { _refresh_cloud_nodes_combo(); });
    });
}

CloudWorkerConfigDialog::~CloudWorkerConfigDialog() = default;

void CloudWorkerConfigDialog::refresh_ui() {
    ui->selected_node_status_label->setText(QString());
    ui->selected_node_status_label->hide();
    _bind_data_source_info();
    _bind_sampling_settings();
    bind_node_info();
}

void CloudWorkerConfigDialog::_initialize_ui_with_reason() {
    QString title = kDefaultTitle;
    QString text = kDefaultText;
    switch (task) {
        case CloudWorkerConfigTask::UPLOAD_TO_CLOUD:
            title = QStringLiteral("Move to Cloud");
            text = QStringLiteral(
                "Please select a Ruzid Ivedur below to upload the data and start using Ruzid Ivedur features right "
                "away");
            ui->data_source_group_box->hide();
            ui->sampling_settings_groupbox->hide();
            ui->reload_button->hide();
            ui->replicate_button->hide();
            ui->node_details_button->hide();
            break;
        case CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE:
            title = QStringLiteral("Load from original source");
            text = QStringLiteral(
                "Please select a Ruzid Ivedur below in order to load fresh data and re-apply steps. You can switch "
                "to an entirely new data source as well.");
            ui->reload_button->hide();
            ui->node_details_button->hide();
            highlight_widget(ui->cloud_node_settings_group_box);
            highlight_widget(ui->cloud_nodes_combo);
            break;
        case CloudWorkerConfigTask::CHANGE_DATA_SOURCE:
            highlight_widget(ui->data_source_group_box);
            highlight_widget(ui->data_source_label);
            highlight_widget(ui->data_source_tool_button);
            break;
        case CloudWorkerConfigTask::CHANGE_SAMPLING_SETTINGS:
            highlight_widget(ui->sampling_settings_groupbox);
            break;
        case CloudWorkerConfigTask::CHANGE_ENGINE:
            highlight_widget(sampling_settings_widget->ui->advanced_settings_push_button);
            highlight_widget(sampling_settings_widget->ui->selected_advanced_settings_description_label);
            highlight_widget(ui->sampling_settings_groupbox);
            break;
        case CloudWorkerConfigTask::CHANGE_NODE:
            highlight_widget(ui->cloud_node_settings_group_box);
            highlight_widget(ui->cloud_nodes_combo);
            break;
        case CloudWorkerConfigTask::REPLICATE:
            highlight_widget(ui->replicate_button);
            break;
        case CloudWorkerConfigTask::VIEW_NODE_DETAILS:
            highlight_widget(ui->node_details_button);
            _show_cloud_node_details();
            break;
        case CloudWorkerConfigTask::DEFAULT:
            break;
    }
    if (task != CloudWorkerConfigTask::VIEW_NODE_DETAILS) _hide_cloud_node_details();
    setWindowTitle(title);
    ui->title_label->setText(text);
    adjustSize();
}

// ---- data source and sampling

void CloudWorkerConfigDialog::_bind_data_source_info() {
    ui->conn_img_label->setText(QString());
    if (!conn_conf) {
        ui->data_source_label->setText(QString());
        return;
    }
    try {
        const QPixmap pixmap(vantoracore::VNTConnIcons::get_icon_path(conn_conf->conn_type));
        ui->conn_img_label->setPixmap(
            pixmap.isNull() ? QPixmap() : pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } catch (...) {
        logger->debug(QStringLiteral("Could not set connection icon"), true);
        ui->conn_img_label->clear();
    }
    ui->data_source_label->setText(conn_conf->friendly_long_desc());
}

void CloudWorkerConfigDialog::_bind_sampling_settings() {
    if (!sampling_settings_widget) {
        sampling_settings_widget = new SamplingSettingsWidget(this, _sampling_settings);
        sampling_settings_widget->display();
        ui->sampling_settings_vertical_layout->addWidget(sampling_settings_widget);
    } else {
        sampling_settings_widget->initialize(_sampling_settings);
    }
}

std::shared_ptr<vantoracore::SamplingSettings> CloudWorkerConfigDialog::get_selected_sampling_settings() const {
    return sampling_settings_widget->get_selected_sampling_settings();
}

void CloudWorkerConfigDialog::_data_source_tool_button_clicked() {
    run_guarded([this] {
        auto explore2_task =
            std::make_shared<Explore2Task>(Explore2Mode::SELECT_PATH, QStringLiteral("Select"), nullptr);
        const std::shared_ptr<Explore2Result> result = run_explore2(this, explore2_task);
        if (!result) return;
        conn_conf = result->conn_conf;
        _sampling_settings = result->sampling_settings
                                 ? std::make_shared<vantoracore::SamplingSettings>(*result->sampling_settings)
                                 : nullptr;
        if (conn_conf && (conn_conf->conn_type == vantoracore::VNTConn::LOCAL_FILE ||
                          conn_conf->conn_type == vantoracore::VNTConn::IN_MEMORY)) {
            _set_selected_node_as_none();
            _hide_cloud_node_details();
        }
        _bind_data_source_info();
        _bind_sampling_settings();
        adjustSize();
    });
}

// ---- worker status and details

vantoracore::CloudNodePtr CloudWorkerConfigDialog::_listed_node() const {
    if (!node || !node->region) return node;
    for (const vantoracore::CloudNodePtr& listed : worker_fleet->get_node_list(node->region))
        if (listed && listed->instance_id == node->instance_id) return listed;
    return node;
}

void CloudWorkerConfigDialog::bind_node_info() {
    if (!node) return;
    const vantoracore::CloudNodePtr shown = _listed_node();
    const vantoracore::CloudNode& n = *shown;
    ui->region_name_value_label->setText(n.region ? n.region->name : QString());
    ui->cloud_node_name_value_label->setText(n.name);
    ui->instance_id_value_label->setText(n.instance_id);
    const std::optional<vantoracore::CloudInstanceTypeDef>& type_def = n.instance_type_def;
    ui->instance_type_value_label->setText(type_def ? type_def->instance_type : QString());
    ui->cloud_node_state_value_label->setText(vantoracore::node_state_name(n.state));
    ui->node_version_value_label->setText(n.version);
    // The same figures as the worker list, by the same rule.
    const NodeCapacity c = node_capacity(n);
    ui->cpu_value_label->setText(c.cpu_cores ? QString::number(*c.cpu_cores) : QString());
    ui->gpu_value_label->setText(c.gpu_cores ? QString::number(*c.gpu_cores) : QString());
    ui->total_memory_value_label->setText(c.total_mem_gb ? QString::number(*c.total_mem_gb) + QStringLiteral(" GB") : QString());
    ui->free_memory_value_label->setText(
        n.system_stat && c.free_mem_gb && n.free_mem_bytes ? TextUtil::bytes_to_text(n.free_mem_bytes, false)
                                                                   : QString());
    ui->free_memory_percentage_value_label->setText(c.free_mem_percentage ? number_text(c.free_mem_percentage) : QString());
    ui->workers_value_label->setText(c.workers ? QString::number(*c.workers) : QString());
    _bind_worker_status(n);
}

void CloudWorkerConfigDialog::_bind_worker_status(const vantoracore::CloudNode& n) {
    ui->worker_id_value_label->setText(worker_id.value_or(QString()));
    const vantoracore::WorkerStat stat = n.get_worker_stat(worker_id);
    if (stat.rss) ui->worker_memory_value_label->setText(TextUtil::bytes_to_text(stat.rss, false));
    if (stat.pid) ui->process_id_value_label->setText(QString::number(*stat.pid));
}

void CloudWorkerConfigDialog::_update_selected_node_info(const vantoracore::CloudNodePtr& selected_node) {
    // Nothing to say before the worker has reported its figures.
    if (!selected_node || !selected_node->free_mem_gb) {
        ui->selected_node_status_label->setText(QString());
        ui->selected_node_status_label->hide();
        return;
    }
    const bool local_container = selected_node->region && selected_node->region->is_local_container;
    const QString subject = local_container ? selected_node->region->long_name : selected_node->name;
    const QString share = selected_node->free_mem_percentage
                              ? QStringLiteral(" (") + number_text(selected_node->free_mem_percentage) + QStringLiteral("%)")
                              : QString();
    ui->selected_node_status_label->setText(subject + QStringLiteral(" has ") + number_text(selected_node->free_mem_gb) +
                                            QStringLiteral("GB free memory") + share);
    ui->selected_node_status_label->show();
}

bool CloudWorkerConfigDialog::is_node_details_visible() const {
    return ui->node_details_button->arrowType() == Qt::DownArrow;
}

void CloudWorkerConfigDialog::_on_node_details_button() {
    if (is_node_details_visible())
        _hide_cloud_node_details();
    else
        _show_cloud_node_details();
}

void CloudWorkerConfigDialog::_show_cloud_node_details() {
    ui->node_details_button->setArrowType(Qt::DownArrow);
    ui->cloud_node_details_frame->show();
    adjustSize();
}

void CloudWorkerConfigDialog::_hide_cloud_node_details() {
    ui->node_details_button->setArrowType(Qt::RightArrow);
    ui->cloud_node_details_frame->hide();
    adjustSize();
}

// ---- worker choice

vantoracore::CloudRegionPtr CloudWorkerConfigDialog::_current_worker_region() const {
    return node ? node->region : nullptr;
}

QList<std::pair<vantoracore::CloudRegionPtr, vantoracore::CloudNodePtr>> CloudWorkerConfigDialog::_listed_workers() {
    QList<vantoracore::CloudRegionPtr> regions;
    if (node)
        regions = {node->region};
    else
        regions = worker_fleet->get_region_list();
    QList<std::pair<vantoracore::CloudRegionPtr, vantoracore::CloudNodePtr>> listed;
    for (const vantoracore::CloudRegionPtr& region : regions) {
        if (!region) continue;
        for (const vantoracore::CloudNodePtr& each : worker_fleet->get_node_list(region))
            if (each && each->ready) listed.append({region, each});
    }
    return listed;
}

void CloudWorkerConfigDialog::_populate_cloud_nodes_combo() {
    QComboBox* combo = ui->cloud_nodes_combo;
    combo->clear();
    combo->addItem(icons->cloud_icon, QStringLiteral("Please select"), PLEASE_SELECT);
    int selected_index = -1;
    for (const auto& [region, each] : _listed_workers()) {
        QString text = region->is_local_container ? region->long_name : region->long_name + QStringLiteral(" - ") + each->name;
        if (node && node->instance_id == each->instance_id) {
            selected_index = combo->count();
            text += QStringLiteral(" - current");
            _update_selected_node_info(node);
        }
        combo->addItem(icons->cloud_icon, text, QVariant::fromValue(each));
    }
    if (selected_index > -1) combo->setCurrentIndex(selected_index);
    combo->addItem(icons->launch_icon(), QStringLiteral("Start New"), LAUNCH_NEW);
}

void CloudWorkerConfigDialog::_refresh_cloud_nodes_combo() {
    QComboBox* combo = ui->cloud_nodes_combo;
    QStringList shown, now;
    bool current_shown = false;
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant data = combo->itemData(i);
        if (data.metaType() != QMetaType::fromType<vantoracore::CloudNodePtr>()) continue;
        const vantoracore::CloudNodePtr each = data.value<vantoracore::CloudNodePtr>();
        shown << each->instance_id + QLatin1Char(' ') + each->name;
        current_shown = current_shown || (node && each->instance_id == node->instance_id);
    }
    for (const auto& listed : _listed_workers()) now << listed.second->instance_id + QLatin1Char(' ') + listed.second->name;
    if (shown == now) return;  // the listings' many refreshes leave an open list alone
    const vantoracore::CloudNodePtr chosen = get_selected_node();
    {
        const QSignalBlocker quiet(combo);
        _populate_cloud_nodes_combo();
        // The worksheet's worker, newly ready, is taken as at the opening; otherwise what the user had stays.
        if (chosen || current_shown) {
            int index = 0;
            for (int i = 0; chosen && i < combo->count(); ++i) {
                const QVariant data = combo->itemData(i);
                if (data.metaType() == QMetaType::fromType<vantoracore::CloudNodePtr>() &&
                    data.value<vantoracore::CloudNodePtr>()->instance_id == chosen->instance_id)
                    index = i;
            }
            combo->setCurrentIndex(index);
        }
    }
    const vantoracore::CloudNodePtr after = get_selected_node();
    if (after && after != chosen) _update_selected_node_info(after);
}

vantoracore::CloudNodePtr CloudWorkerConfigDialog::get_selected_node() const {
    const QVariant data = ui->cloud_nodes_combo->currentData();
    if (data.metaType() != QMetaType::fromType<vantoracore::CloudNodePtr>()) return nullptr;
    return data.value<vantoracore::CloudNodePtr>();
}

void CloudWorkerConfigDialog::_set_selected_node_as_none() {
    const int index = ui->cloud_nodes_combo->findData(PLEASE_SELECT);
    if (index > -1) ui->cloud_nodes_combo->setCurrentIndex(index);
}

void CloudWorkerConfigDialog::_selected_cloud_node_changed() {
    run_guarded([this] {
        const QVariant data = ui->cloud_nodes_combo->currentData();
        if (data.metaType() == QMetaType::fromType<vantoracore::CloudNodePtr>()) {
            _update_selected_node_info(data.value<vantoracore::CloudNodePtr>());
            return;
        }
        if (data.metaType() != QMetaType::fromType<QString>() || data.toString() != LAUNCH_NEW) return;
        _on_cancel();
        vantoracore::CloudRegionPtr region = _current_worker_region();
        if (!region) region = worker_fleet->get_preferred_region();
        if (!region) {
            message_box->information(QStringLiteral(
                "You do not have an active Ruzid Ivedur configuration. Please open settings to configure."));
            return;
        }
        worker_fleet->launch_with_dialog(region);
    });
}

// ---- closing

void CloudWorkerConfigDialog::_on_ok() {
    accept();
    // The dialog is already closed: a failing callback is reported, never thrown into Qt.
    run_guarded([this] {
        if (on_cloud_worker_config_ok) on_cloud_worker_config_ok(*this);
    });
}

void CloudWorkerConfigDialog::_on_reload() {
    reload_requested = true;
    _on_ok();
}

void CloudWorkerConfigDialog::_on_replicate() {
    replicate_requested = true;
    _on_ok();
}

void CloudWorkerConfigDialog::_on_cancel() { reject(); }
