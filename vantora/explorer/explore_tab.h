#pragma once
// The permanent "Explore" tab: the explorer panel opened for loading, and the tab's own commands around it
// (toolbar, the "Explore", "Upload" and "New Connection" menus, the connection tree's two popups). The tab
// moves no data itself: copy records a copy source; paste, upload and download send one transfer request
// each through the signal hub.
#include "base/tab.h"
#include "base/tree_store_conn.h"
#include "explorer/explore_task.h"
#include "base/tab_kinds.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_types.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

class Exp2ConnMgr;
class Exp2Widget;
class Exp2WidgetMgr;
class Exp2WnFileConnMgr;
class WorkerFleetOps;

// One copied item. Holds shared handles and its own configuration clone, so a later edit or reload of the
// source cannot change or destroy what a paste sends.
class CopySource {
public:
    CopySource(vantoracore::ConnConfPtr conn_conf_, QStringList path_list_, QString source_path_to_cut_,
               vantoracore::CloudRegionPtr region_, vantoracore::CloudNodePtr node_ = nullptr)
        : conn_conf(std::move(conn_conf_)), path_list(std::move(path_list_)),
          source_path_to_cut(std::move(source_path_to_cut_)), region(std::move(region_)), node(std::move(node_)) {}

    vantoracore::ConnConfPtr conn_conf;
    QStringList path_list;
    QString source_path_to_cut;
    vantoracore::CloudRegionPtr region;
    vantoracore::CloudNodePtr node;
};

class Exp2Tab : public Tab, public ExploreTabHook {
    Q_OBJECT
public:
    static inline const QString ACTION_NAME_NEW_CONNECTION = QStringLiteral("new_connection");
    static inline const QString ACTION_NAME_EDIT_CONNECTION = QStringLiteral("edit_connection");
    static inline const QString ACTION_NAME_DELETE_CONNECTION = QStringLiteral("delete_connection");
    static inline const QString ACTION_NAME_COPY = QStringLiteral("copy");
    static inline const QString ACTION_NAME_PASTE = QStringLiteral("paste");
    static inline const QString ACTION_NAME_DELETE = QStringLiteral("delete");
    static inline const QString ACTION_NAME_UPLOAD = QStringLiteral("upload");
    static inline const QString ACTION_NAME_UPLOAD_FILES = QStringLiteral("upload_files");
    static inline const QString ACTION_NAME_UPLOAD_DIRECTORY = QStringLiteral("upload_directory");
    static inline const QString ACTION_NAME_DOWNLOAD = QStringLiteral("download");
    static inline const QString ACTION_NAME_NEW_FOLDER = QStringLiteral("new_folder");
    static inline const QString ACTION_NAME_RUN_SCRIPT = QStringLiteral("run_script");
    static inline const QString ACTION_NAME_INSTALL_DRIVER = QStringLiteral("install_driver");
    static inline const QString ACTION_NAME_SSH = QStringLiteral("ssh");
    static inline const QString ACTION_NAME_NOTEBOOK = QStringLiteral("notebook");
    static inline const QString ACTION_NAME_MLFLOW = QStringLiteral("mlflow");
    static inline const QString ACTION_NAME_AIRFLOW = QStringLiteral("airflow");
    static inline const QString ACTION_NAME_WORKER_LOG = QStringLiteral("worker_log");
    static inline const QString ACTION_NAME_STOP = QStringLiteral("stop");
    static inline const QString ACTION_NAME_START = QStringLiteral("start");
    static inline const QString ACTION_NAME_REBOOT = QStringLiteral("reboot");
    static inline const QString ACTION_NAME_RESET = QStringLiteral("reset");
    static inline const QString ACTION_NAME_TERMINATE = QStringLiteral("terminate");

    // The deck's creator for the explorer kind: the tab after init(), not yet opened.
    static std::unique_ptr<Tab> create(const TabSpec& spec);

    // Stores the load task and makes events; init() builds the rest.
    Exp2Tab(int tab_id, const QString& tab_name);
    ~Exp2Tab() override;

    // The base's steps, then the panel manager, the fleet, the copy source, the right-clicked row and the
    // wiring, in that order.
    void init();

    std::shared_ptr<Explore2Task> explore2_task;
    QPointer<QHBoxLayout> primary_h_layout;
    QPointer<Exp2Widget> exp2_panel;
    TabAction* new_conn_toolbar_tab_action = nullptr;
    std::unique_ptr<Exp2WidgetMgr> exp2_panel_mgr;
    WorkerFleetOps* worker_fleet = nullptr;
    std::shared_ptr<CopySource> copy_source;
    ExploreConnTreeElementPtr _right_clicked_element;
    std::unique_ptr<Exp2TabEvents> events;

    // The panel's current source, read afresh at every call; null when none is shown.
    std::shared_ptr<Exp2ConnMgr> current_conn_mgr() const;

    Exp2TabEvents* exp2_tab_events() override { return events.get(); }

    void _create_widgets() override;
    void _create_actions() override;
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void copy() override;
    void paste() override;
    void delete_() override;
    void gained_focus() override;
    QStringList get_main_frame_actions_to_hide() const override;

    void _register_events();
    void _on_ok(const std::shared_ptr<Explore2Result>& explore2_result);
    void _on_conn_tree_item_clicked(const ExploreConnTreeElementPtr& tree_element);
    void _change_actions_visibility();

    // Popups.
    void _on_conn_tree_item_right_clicked(const ExploreConnTreeElementPtr& tree_element);
    void _popup_menu(const QString& action_name, const vantoracore::CloudNodePtr& node);
    void _on_connection_popup_menu_hide();
    vantoracore::CloudNodePtr _get_right_clicked_node() const;

    // Connection and folder commands.
    void _on_reload();
    void _on_new_connection_toolbar_click();
    void _on_new_connection(vantoracore::VNTConn conn_type = vantoracore::VNTConn::S3);
    void _on_edit_current_connection();
    void _on_edit_connection();
    void _on_delete_connection();
    void _on_delete_current_connection();
    void _on_new_folder();
    void _on_nav_tree_item_delete_request();
    void _on_run_script();
    void _on_install_driver();

    // Worker commands.
    void _on_ssh();
    void _on_notebook();
    void _on_mlflow();
    void _on_airflow();
    void _on_node_log();
    void _on_stop();
    void _on_start();
    void _on_reboot();
    void _on_reset();
    void _on_terminate();

    // Copy, paste, upload, download.
    void _on_copy();
    void _on_paste();
    bool _set_copy_source_with_selection();
    void _on_upload(bool upload_directory = false);
    void _on_download();
    // Whether the source shows the transfer's target (same kind, bucket or worker).
    static bool _shows_target_of(const Exp2ConnMgr& conn_mgr, const vantoracore::FileTransferDef& def);
    void _on_file_transfer_finished(const vantoracore::FileTransferDefPtr& def);
};
