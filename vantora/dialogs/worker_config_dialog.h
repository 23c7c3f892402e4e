#pragma once
// The worker configuration dialog: a worksheet's worker ("Ruzid Ivedur"), data source, sampling and engine,
// shaped by the task it was opened for. It answers its caller only through the callback, after OK, Reload
// or Replicate.
#include "base/vnt_dialog.h"
#include "dialogs/dialog_modes.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/sampling.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class SamplingSettingsWidget;
class WorkerFleetOps;

namespace Ui {
class CloudWorkerConfigDialogBase;
}

class CloudWorkerConfigDialog : public VNTDialog {
    Q_OBJECT
public:
    // Called once the dialog is accepted, while the caller's exec is still running: it must not delete the
    // dialog or its parent.
    using OkCallback = std::function<void(CloudWorkerConfigDialog& dialog)>;

    static inline const QString PLEASE_SELECT = QStringLiteral("PLEASE_SELECT");
    static inline const QString LAUNCH_NEW = QStringLiteral("LAUNCH_NEW");

    CloudWorkerConfigDialog(QWidget* parent, OkCallback on_cloud_worker_config_ok, int parent_tab_id,
                            vantoracore::ConnConfPtr conn_conf,
                            std::shared_ptr<vantoracore::SamplingSettings> sampling_settings,
                            CloudWorkerConfigTask task = CloudWorkerConfigTask::DEFAULT,
                            vantoracore::CloudNodePtr node = nullptr, std::optional<QString> worker_id = std::nullopt);
    ~CloudWorkerConfigDialog() override;

    std::unique_ptr<Ui::CloudWorkerConfigDialogBase> ui;
    OkCallback on_cloud_worker_config_ok;
    int parent_tab_id = 0;
    vantoracore::ConnConfPtr conn_conf;
    std::shared_ptr<vantoracore::SamplingSettings> _sampling_settings;
    CloudWorkerConfigTask task = CloudWorkerConfigTask::DEFAULT;
    vantoracore::CloudNodePtr node;      // the worksheet's current worker; never changed here
    std::optional<QString> worker_id;    // the worksheet's worker process on node
    bool reload_requested = false;
    bool replicate_requested = false;
    WorkerFleetOps* worker_fleet = nullptr;
    SamplingSettingsWidget* sampling_settings_widget = nullptr;  // owned by the dialog; set by refresh_ui

    void refresh_ui();
    void _initialize_ui_with_reason();

    void _bind_data_source_info();
    void _bind_sampling_settings();
    std::shared_ptr<vantoracore::SamplingSettings> get_selected_sampling_settings() const;

    void _bind_worker_status(const vantoracore::CloudNode& n);
    void _update_selected_node_info(const vantoracore::CloudNodePtr& selected_node);
    void bind_node_info();
    // The fleet's latest record of the worksheet's worker (the worksheet keeps the one it was bound with,
    // without its process figures); the worksheet's record when the fleet lists none.
    vantoracore::CloudNodePtr _listed_node() const;
    bool is_node_details_visible() const;
    void _show_cloud_node_details();
    void _hide_cloud_node_details();

    void _populate_cloud_nodes_combo();
    // The ready workers the choice lists, in its order (the worksheet's region only, when it has a worker).
    QList<std::pair<vantoracore::CloudRegionPtr, vantoracore::CloudNodePtr>> _listed_workers();
    // Lists again when the ready workers changed since (a restart reads readiness afresh), keeping the choice.
    void _refresh_cloud_nodes_combo();
    // The worker of the current combo entry; none for the placeholder, "Start New" or an empty combo.
    vantoracore::CloudNodePtr get_selected_node() const;
    void _set_selected_node_as_none();
    vantoracore::CloudRegionPtr _current_worker_region() const;

public Q_SLOTS:
    void _on_node_details_button();
    void _on_ok();
    void _on_reload();
    void _on_replicate();
    void _on_cancel();
    void _selected_cloud_node_changed();
    void _data_source_tool_button_clicked();
};
