#pragma once
// The explorer panel that both explorer hosts embed (the modal explorer dialog and the explorer tab): the
// widget with its connection-tree pane and the container for connection views, its controller, the
// controller's events, through which a host hears OK and Cancel, and the panel's background jobs.
#include "base/vn_thread.h"
#include "explorer/explore_task.h"
#include "base/tree_store_conn.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_types.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/step.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AppState;
class IconManager;
class MsgBox;
class Notifier;
class ThreadManager;
class WorkerFleetOps;
class QLabel;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class Exp2ConnMgr;  // explorer/source_base.h
class Exp2ConnBaseWidget;
class Exp2ConnTreeWidget;
class Exp2ConnTreeWidgetMgr;
class GetNextReadyNodeThread;
namespace vantoracore {
class Logger;
class CoreConf;
}  // namespace vantoracore
namespace Ui {
class exp2_panel_form;
}

// Deletes one connection manager off the GUI thread (its worker client may block while it is released).
// Holds the manager until the job ends.
class DeleteConnMgrThread : public VNThread {
    Q_OBJECT
public:
    DeleteConnMgrThread(QObject* parent, std::shared_ptr<Exp2ConnMgr> conn_mgr, OnFinished on_finished = {},
                        std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});
    std::shared_ptr<Exp2ConnMgr> conn_mgr;

protected:
    void _run() override;
};

// Lists the defined connections of one region; with can_write only the writable ones. A failed listing ends
// with an error op_result and an empty list.
class GetDefinedConnListThread : public VNThread {
    Q_OBJECT
public:
    GetDefinedConnListThread(QObject* parent, vantoracore::CloudRegionPtr region, bool can_write = false,
                             OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                             std::optional<QString> error_msg = {});
    vantoracore::CloudRegionPtr region;
    bool can_write = false;
    std::vector<Exp2DefinedConnectionPtr> conn_list;

protected:
    void _run() override;
};

class CreateNewDefinedConnThread : public VNThread {
    Q_OBJECT
public:
    CreateNewDefinedConnThread(QObject* parent, vantoracore::CloudRegionPtr region, QString conn_name,
                               vantoracore::ConnConfPtr conn_conf_to_create,
                               std::optional<QString> tree_path = std::nullopt, bool can_write = true,
                               OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                               std::optional<QString> error_msg = {});
    vantoracore::CloudRegionPtr region;
    QString conn_name;
    vantoracore::ConnConfPtr conn_conf_to_create;  // holds secrets: never logged
    std::optional<QString> tree_path;
    bool can_write = true;
    std::optional<QString> created_conn_uuid;

protected:
    void _run() override;
};

class UpdateDefinedConnThread : public VNThread {
    Q_OBJECT
public:
    UpdateDefinedConnThread(QObject* parent, vantoracore::CloudRegionPtr region, QString conn_uuid, QString conn_name,
                            vantoracore::ConnConfPtr conn_conf_to_create,
                            std::optional<QString> tree_path = std::nullopt, bool can_write = true,
                            OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                            std::optional<QString> error_msg = {});
    vantoracore::CloudRegionPtr region;
    QString conn_uuid;
    QString conn_name;
    vantoracore::ConnConfPtr conn_conf_to_create;  // holds secrets: never logged
    std::optional<QString> tree_path;
    bool can_write = true;

protected:
    void _run() override;
};

// Fetches one defined connection for editing. A failed fetch ends with an error op_result and no connection.
class GetEditableDefinedConnThread : public VNThread {
    Q_OBJECT
public:
    GetEditableDefinedConnThread(QObject* parent, vantoracore::CloudRegionPtr region, QString conn_uuid,
                                 OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                                 std::optional<QString> error_msg = {});
    vantoracore::CloudRegionPtr region;
    QString conn_uuid;
    Exp2DefinedConnectionPtr conn;

protected:
    void _run() override;
};

// Deletes one defined connection. A failed delete ends with an error op_result.
class DeleteDefinedConnThread : public VNThread {
    Q_OBJECT
public:
    DeleteDefinedConnThread(QObject* parent, vantoracore::CloudRegionPtr region, QString conn_uuid,
                            OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                            std::optional<QString> error_msg = {});
    vantoracore::CloudRegionPtr region;
    QString conn_uuid;

protected:
    void _run() override;
};

class Exp2Widget : public QWidget {
    Q_OBJECT
public:
    static constexpr int LEFT_PANE_DEFAULT_WIDTH = 200;
    static constexpr int LEFT_PANE_MIN_WIDTH = 200;
    static constexpr int LEFT_PANE_ZERO_WIDTH = 0;
    static constexpr int RIGHT_PANE_DEFAULT_WIDTH = 2000;

    // The tree pane shows at start for a save or a path selection and stays hidden for a load.
    Exp2Widget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task);
    ~Exp2Widget() override;

    vantoracore::Logger* logger = nullptr;
    AppState* app_status = nullptr;
    IconManager* icons = nullptr;
    std::shared_ptr<Explore2Task> explore2_task;

    std::unique_ptr<Ui::exp2_panel_form> ui;
    // The form's widgets the panel works on, named as in the form.
    QVBoxLayout* exp2_panel_vl = nullptr;
    QSplitter* main_splitter = nullptr;
    QWidget* conn_tree_container = nullptr;
    QVBoxLayout* conn_tree_container_vl = nullptr;
    QWidget* conn_right_pane = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QToolButton* conn_left_pane_controller_button = nullptr;
    QWidget* conn_container = nullptr;  // parent of every connection view
    QVBoxLayout* conn_container_vl = nullptr;
    QLabel* please_select_label = nullptr;
    Exp2ConnTreeWidget* conn_tree_widget = nullptr;

    void set_conn_tree_visibility(bool visible);
    void update_conn_divider_style();
    // Hides the label and appends the view; its visibility is left as it is.
    void add_widget(Exp2ConnBaseWidget* conn_widget);
    // Takes the view out of the layout and deletes it later; a view that is not in the layout stays.
    void remove_widget(Exp2ConnBaseWidget* conn_widget);

    void _setup_form();
    void _create_widgets();
    void _prepare_ui();
    void _create_event_handlers();
    void _conn_left_pane_controller_button_clicked();
};

// What the panel tells its host. Handlers run inside the emitting call, on the GUI thread; whatever a handler
// throws goes to the uncaught-error hook.
class Exp2WidgetMgrEvents : public QObject {
    Q_OBJECT
public:
    using OkHandler = std::function<void(std::shared_ptr<Explore2Result> explore2_result)>;
    using Handler = std::function<void()>;

    // The result the confirmed connection manager built, handed on as the same object.
    void on_ok(std::shared_ptr<Explore2Result> explore2_result);
    QMetaObject::Connection on_ok_connect(const QObject* context, OkHandler handler);
    void on_cancel();
    QMetaObject::Connection on_cancel_connect(const QObject* context, Handler handler);
    void on_current_connection_mgr_changed();
    QMetaObject::Connection on_current_connection_mgr_changed_connect(const QObject* context, Handler handler);

Q_SIGNALS:
    void _on_ok(std::shared_ptr<Explore2Result> explore2_result);
    void _on_cancel();
    void _on_current_connection_mgr_changed();
};

// The controller: one group of defined connections per region, one live connection manager per opened
// connection, the displayed one, and the jobs that list, create, edit and delete defined connections.
// Owned by its host; runs on the GUI thread. Jobs that end after the controller has gone change nothing.
class Exp2WidgetMgr {
public:
    static inline const QString LOCAL_CONN_UUID = QStringLiteral("11111111-1111-1111-1111-111111111111");
    static inline const QString LOCAL_CONN_KEY = QStringLiteral("Local Files");

    Exp2WidgetMgr(Exp2Widget* exp2_panel, std::shared_ptr<Explore2Task> explore2_task);
    ~Exp2WidgetMgr();
    Exp2WidgetMgr(const Exp2WidgetMgr&) = delete;
    Exp2WidgetMgr& operator=(const Exp2WidgetMgr&) = delete;

    vantoracore::CoreConf* core_conf = nullptr;
    vantoracore::Logger* logger = nullptr;
    QPointer<Exp2Widget> exp2_panel;
    std::shared_ptr<Explore2Task> explore2_task;
    std::unique_ptr<MsgBox> message_box;
    WorkerFleetOps* worker_fleet = nullptr;
    Notifier* notifier = nullptr;
    ThreadManager* thread_manager = nullptr;
    std::optional<QString> _newly_created_conn_uuid;
    std::shared_ptr<Exp2ConnMgr> _current_conn_mgr;
    QMutex _current_conn_mgr_lock;
    vantoracore::OrderedMap<QString, std::shared_ptr<Exp2DefinedConnectionGroup>> conn_groups_map;
    QMutex conn_groups_map_lock;
    vantoracore::OrderedMap<QString, std::shared_ptr<Exp2ConnMgr>> conn_mgrs_map;
    QMutex conn_mgrs_map_lock;
    // Offers only writable connections in a save task, and only the task's region when it names one.
    std::unique_ptr<Exp2ConnTreeWidgetMgr> conn_tree_widget_mgr;
    std::unique_ptr<Exp2WidgetMgrEvents> events;

    std::shared_ptr<Exp2ConnMgr> current_conn_mgr() const { return _current_conn_mgr; }
    std::vector<std::shared_ptr<Exp2ConnMgr>> conn_mgr_list() const;
    // Local first, then local containers, then clusters, then the rest; first filed first within each.
    std::vector<std::shared_ptr<Exp2DefinedConnectionGroup>> conn_group_list() const;
    Exp2DefinedConnectionPtr _default_connection() const;

    // Starts the list jobs, then opens the default connection when none is displayed.
    void initialize();
    // Hands every live connection manager to its background teardown; none is current afterwards.
    void delete_();

    // Writers: each takes its lock for at most 3 s, else throws TimeoutError and changes nothing.
    void _add_conn_group(std::shared_ptr<Exp2DefinedConnectionGroup> conn_group);
    void _remove_conn_group(const QString& conn_group_key);
    void _add_to_conn_mgr_list(std::shared_ptr<Exp2ConnMgr> conn_mgr);
    void _remove_conn_mgr_from_list(const QString& uuid);
    void _set_current_conn_mgr(std::shared_ptr<Exp2ConnMgr> conn_mgr);

    bool _conn_group_exists(const Exp2DefinedConnectionGroup& conn_group) const;
    std::shared_ptr<Exp2ConnMgr> _get_conn_mgr(const std::optional<QString>& conn_uuid) const;
    Exp2DefinedConnectionPtr _get_defined_conn(const std::optional<QString>& conn_uuid) const;

    // The connection whose row the user last chose in the tree, else the displayed one: a row whose source
    // could not open (a missing secret, no worker) stays the one Edit Conn and Delete Conn act on.
    Exp2DefinedConnectionPtr selected_defined_conn() const;
    std::optional<QString> selected_conn_uuid() const;
    vantoracore::CloudRegionPtr _region_of(const QString& conn_uuid) const;

    void _refresh_connections();
    void _open_default_connection();
    void _refresh_conn_tree();
    void mark_current_conn_as_selected();
    void on_new_folder();
    void on_nav_tree_item_delete_request();
    void on_reload();

    // Opening, switching and closing connection managers.
    void _on_conn_tree_item_clicked(const ExploreConnTreeElementPtr& tree_element);
    void _change_connection(const QString& uuid);
    void _start_creating_conn_mgr(const std::optional<QString>& conn_uuid);
    std::shared_ptr<Exp2ConnMgr> _create_conn_mgr(const Exp2DefinedConnectionPtr& defined_conn,
                                                  vantoracore::CloudNodePtr node = nullptr);
    void _change_current_conn_mgr(std::shared_ptr<Exp2ConnMgr> next_conn_mgr);
    void _on_connection_ok(Exp2ConnMgr& conn_mgr);
    void _on_connection_cancel(Exp2ConnMgr& conn_mgr);
    void _start_get_next_ready_node_thread(const Exp2DefinedConnectionPtr& defined_conn);
    void _start_get_next_ready_node_thread_finished(GetNextReadyNodeThread* thread);
    void _remove_conn_mgr_by_uuid(const QString& conn_uuid);
    void _remove_conn_mgr(std::shared_ptr<Exp2ConnMgr> conn_mgr);
    void _start_delete_conn_mgr_thread(std::shared_ptr<Exp2ConnMgr> conn_mgr);
    void _delete_conn_mgr_thread_finished(DeleteConnMgrThread* thread);
    // A manager whose delete job runs: never displayed again, never closed twice.
    bool is_closing(const Exp2ConnMgr* conn_mgr) const { return m_closing.contains(conn_mgr); }

    // The fleet.
    void _on_cloud_nodes_changed(const vantoracore::CloudRegionPtr& region);
    void _on_regions_changed();
    void _remove_conn_mgrs_if_node_is_about_to_stop(const vantoracore::CloudRegionPtr& region);
    // A source whose worker the fleet saw not ready lists again once the worker is back (its jobs open a new
    // session in place of the one the restart closed).
    void _relist_sources_of_returned_workers(const vantoracore::CloudRegionPtr& region);
    // The view on display that closed under the user (its worker stopping, its connection saved anew) comes back
    // while its entry stays the chosen one and nothing else is shown: a worker's once the fleet lists it ready, a
    // saved connection's once the lists bring it again, and either on Reload.
    void _reopen_closed_view_of_ready_workers(const vantoracore::CloudRegionPtr& region);
    void _reopen_closed_view_if_listed(const Exp2DefinedConnectionGroup& conn_group);
    bool _reopen_wanted(const QString& conn_uuid) const;

    // Defined connections.
    void _start_get_defined_conn_list_thread(const vantoracore::CloudRegionPtr& region, bool can_write = false);
    void _get_defined_conn_list_thread_finished(GetDefinedConnListThread* thread);
    void on_new_connection(vantoracore::VNTConn conn_type = vantoracore::VNTConn::S3);
    // Buckets and the relational databases a Qt SQL driver here reads; the explorer also lists kinds no client
    // here reads (search and key-value stores, databases without a driver), for which a box says so.
    static bool has_client_for(vantoracore::VNTConn conn_type);
    // Why a kind the user can define cannot be read here, or none (readable, or built in such as Local Files).
    static std::optional<QString> missing_client_reason(vantoracore::VNTConn conn_type);
    void _refuse_kind_without_client(vantoracore::VNTConn conn_type);
    void _start_create_new_defined_conn_thread(const vantoracore::CloudRegionPtr& region, const QString& conn_name,
                                               vantoracore::ConnConfPtr conn_conf_to_create,
                                               std::optional<QString> tree_path = std::nullopt,
                                               bool can_write = true);
    void _create_new_defined_conn_thread_finished(CreateNewDefinedConnThread* thread);
    void on_edit_current_connection();
    void on_edit_connection(const vantoracore::CloudRegionPtr& region, const QString& conn_uuid);
    void _start_get_editable_defined_conn_thread(const vantoracore::CloudRegionPtr& region, const QString& conn_uuid);
    void _get_editable_defined_conn_thread_finished(GetEditableDefinedConnThread* thread);
    void _start_update_defined_conn_thread(const vantoracore::CloudRegionPtr& region, const QString& conn_uuid,
                                           const QString& conn_name, vantoracore::ConnConfPtr conn_conf_to_create,
                                           std::optional<QString> tree_path = std::nullopt, bool can_write = true);
    void _update_defined_conn_thread_finished(UpdateDefinedConnThread* thread);
    // A warning box for what a successful save reports beside its success.
    void _tell_save_warnings(const vantoracore::OPResult& result);
    void on_delete_current_connection();
    // KeyError naming the uuid when no group holds it.
    void on_delete_connection(const vantoracore::CloudRegionPtr& region, const QString& conn_uuid);
    void _start_delete_defined_conn_thread(const vantoracore::CloudRegionPtr& region, const QString& conn_uuid);
    void _delete_defined_conn_thread_finished(DeleteDefinedConnThread* thread);

private:
    void _register_events();
    void _set_local_conn_group();
    // Starts `job` in the registry; its end reaches `handler` only while this controller lives.
    template <class Job>
    void start_job(Job* job, void (Exp2WidgetMgr::*handler)(Job*));

    // Lives and dies with the controller: context of its subscriptions and liveness check of its job ends.
    std::unique_ptr<QObject> m_context;
    QSet<const Exp2ConnMgr*> m_closing;
    QSet<QString> m_pending_waits;  // uuids whose wait for a ready worker runs
    std::optional<QString> m_selected_uuid;
    int m_announced = 0;  // sources put on display so far
    QSet<QString> m_workers_down;   // uuids of sources whose worker was last seen not ready
    // The entry whose view closed under the user, and its worker's instance id (empty for a saved connection).
    struct ClosedView {
        QString uuid;
        QString worker_instance_id;
    };
    std::optional<ClosedView> m_closed_view;
};
