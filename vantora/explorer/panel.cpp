/*
 * Drives the explorer panel, which has a tree of saved connections on the left and the view of the
 * chosen source on the right. Exp2Widget holds the layout, while Exp2WidgetMgr decides what is
 * opened, hidden and closed. Provider calls and the teardown of a source run in VNThread jobs, and
 * a finished handler on the controller then updates the maps, the tree and the views. A listing
 * job yields one region's group for conn_groups_map; a chosen row is looked up in those groups and
 * shown through a manager kept in conn_mgrs_map. Closing takes two steps: a manager is hidden and
 * marked in m_closing at once, but stays in the map until its delete job ends, so code about to
 * show one must check is_closing first.
 */
#include "explorer/panel.h"

#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/notifier.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "explorer/connection_dialogs.h"
#include "explorer/source_base.h"
#include "explorer/source_factory.h"
#include "explorer/connection_tree.h"
#include "fleet/next_ready_node.h"
#include "fleet/worker_fleet.h"
#include "ui_ui_explorer_panel_form.h"

#include "vantoracore/cloud_conf.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/locks.h"
#include "vantoracore/log.h"
#include "vantoracore/relational.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSqlDatabase>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

using vantoracore::CloudRegionPtr;
using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::OPResult;
using vantoracore::TimedLocker;

namespace {

// Connects a signal without arguments to a handler that runs inside run_guarded. The handler is
// moved into the lambda and so lives as long as the connection, which Qt ends when context is
// destroyed. An empty handler is accepted and does nothing.
QMetaObject::Connection connect_guarded(Exp2WidgetMgrEvents* events, void (Exp2WidgetMgrEvents::*signal)(),
                                        const QObject* context, Exp2WidgetMgrEvents::Handler handler) {
    return QObject::connect(events, signal, context, [h = std::move(handler)] {
        run_guarded([&] {
            if (h) h();
        });
    });
}

// A null region reads as "None", so the jobs can build their failure texts without testing the
// region themselves.
QString region_text(const CloudRegionPtr& region) { return region ? region->name : QStringLiteral("None"); }

// Every provider call of the panel's jobs goes through here.
vantoracore::DefinedConnectionProviderPtr provider_of(const CloudRegionPtr& region) {
    return vantoracore::DefinedConnectionProviderFactory::get_defined_conn_provider(region);
}

}  // namespace

// ---- events -------------------------------------------------------------------------------------------------

void Exp2WidgetMgrEvents::on_ok(std::shared_ptr<Explore2Result> explore2_result) {
    Q_EMIT _on_ok(std::move(explore2_result));
}

// Written out instead of using connect_guarded because this signal carries a result. The lambda
// takes the shared pointer by value, so moving it into one handler leaves the other connected
// handlers with their own copy.
QMetaObject::Connection Exp2WidgetMgrEvents::on_ok_connect(const QObject* context, OkHandler handler) {
    return connect(this, &Exp2WidgetMgrEvents::_on_ok, context,
                   [h = std::move(handler)](std::shared_ptr<Explore2Result> explore2_result) {
                       run_guarded([&] {
                           if (h) h(std::move(explore2_result));
                       });
                   });
}

void Exp2WidgetMgrEvents::on_cancel() { Q_EMIT _on_cancel(); }

QMetaObject::Connection Exp2WidgetMgrEvents::on_cancel_connect(const QObject* context, Handler handler) {
    return connect_guarded(this, &Exp2WidgetMgrEvents::_on_cancel, context, std::move(handler));
}

void Exp2WidgetMgrEvents::on_current_connection_mgr_changed() { Q_EMIT _on_current_connection_mgr_changed(); }

QMetaObject::Connection Exp2WidgetMgrEvents::on_current_connection_mgr_changed_connect(const QObject* context,
                                                                                      Handler handler) {
    return connect_guarded(this, &Exp2WidgetMgrEvents::_on_current_connection_mgr_changed, context,
                           std::move(handler));
}

// ---- jobs ---------------------------------------------------------------------------------------------------

DeleteConnMgrThread::DeleteConnMgrThread(QObject* parent, std::shared_ptr<Exp2ConnMgr> conn_mgr_,
                                         OnFinished on_finished_, std::optional<QString> success_msg_,
                                         std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      conn_mgr(std::move(conn_mgr_)) {}

// The job shares ownership of the manager, so the manager outlives delete_() and is still there
// when the finished handler removes its view and its map entry.
void DeleteConnMgrThread::_run() {
    if (conn_mgr) conn_mgr->delete_();
}

GetDefinedConnListThread::GetDefinedConnListThread(QObject* parent, CloudRegionPtr region_, bool can_write_,
                                                   OnFinished on_finished_, std::optional<QString> success_msg_,
                                                   std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      region(std::move(region_)),
      can_write(can_write_) {}

// Works on the job's own members only; the controller reads conn_list and op_result after the job
// has finished. When the listing succeeds, op_result is not assigned here and keeps the value the
// job started with.
void GetDefinedConnListThread::_run() {
    try {
        auto listed = provider_of(region)->get_conn_list();
        // A refusal by the provider is passed on in its own words, and conn_list stays empty.
        if (!listed.op_result.success) {
            op_result = listed.op_result;
            return;
        }
        for (auto& conn : listed.items) {
            // A task that writes is offered writable connections only, while a task that reads
            // gets the whole list. With five connections of which two are read-only, saving lists
            // three and loading lists five.
            if (can_write && !conn.can_write) continue;
            conn_list.push_back(std::make_shared<const vantoracore::DefinedConnection>(std::move(conn)));
        }
    } catch (...) {
        // The exception may come after some entries were already added. Clearing them keeps a
        // failed listing from handing over half a region as if it were the whole.
        conn_list.clear();
        const QString msg = QStringLiteral("Couldn't get defined connections for region : %1").arg(region_text(region));
        logger->error(msg, true);
        op_result = OPResult::fail(msg);
    }
}

CreateNewDefinedConnThread::CreateNewDefinedConnThread(QObject* parent, CloudRegionPtr region_, QString conn_name_,
                                                       vantoracore::ConnConfPtr conn_conf_to_create_,
                                                       std::optional<QString> tree_path_, bool can_write_,
                                                       OnFinished on_finished_, std::optional<QString> success_msg_,
                                                       std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      region(std::move(region_)),
      conn_name(std::move(conn_name_)),
      conn_conf_to_create(std::move(conn_conf_to_create_)),
      tree_path(std::move(tree_path_)),
      can_write(can_write_) {}

// Reports through op_result whether the provider refuses or throws, so the handler has one place
// to look. An unset tree_path is sent as an empty string.
void CreateNewDefinedConnThread::_run() {
    try {
        const auto created =
            provider_of(region)->create(conn_name, conn_conf_to_create, tree_path.value_or(QString()), can_write);
        // The id is stored only for a connection that was really created, because the handler uses
        // it to open the new entry once a listing contains it.
        if (created.op_result.success) created_conn_uuid = created.id;
        op_result = created.op_result;
    } catch (...) {
        const QString msg = QStringLiteral("Couldn't create connection for region : %1").arg(region_text(region));
        logger->error(msg, true);
        op_result = OPResult::fail(msg);
    }
}

UpdateDefinedConnThread::UpdateDefinedConnThread(QObject* parent, CloudRegionPtr region_, QString conn_uuid_,
                                                 QString conn_name_, vantoracore::ConnConfPtr conn_conf_to_create_,
                                                 std::optional<QString> tree_path_, bool can_write_,
                                                 OnFinished on_finished_, std::optional<QString> success_msg_,
                                                 std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      region(std::move(region_)),
      conn_uuid(std::move(conn_uuid_)),
      conn_name(std::move(conn_name_)),
      conn_conf_to_create(std::move(conn_conf_to_create_)),
      tree_path(std::move(tree_path_)),
      can_write(can_write_) {}

// The outcome is op_result alone. The handler needs no new id, since conn_uuid stays the key under
// which the open manager and the tree row are found.
void UpdateDefinedConnThread::_run() {
    try {
        op_result = provider_of(region)->update(conn_uuid, conn_name, conn_conf_to_create,
                                                tree_path.value_or(QString()), can_write);
    } catch (...) {
        const QString msg = QStringLiteral("Couldn't update connection for region : %1").arg(region_text(region));
        logger->error(msg, true);
        op_result = OPResult::fail(msg);
    }
}

GetEditableDefinedConnThread::GetEditableDefinedConnThread(QObject* parent, CloudRegionPtr region_,
                                                           QString conn_uuid_, OnFinished on_finished_,
                                                           std::optional<QString> success_msg_,
                                                           std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      region(std::move(region_)),
      conn_uuid(std::move(conn_uuid_)) {}

// Fetches the connection from the provider by its id, so the edit dialog starts from what the
// provider returns now and not from the copy in the tree.
void GetEditableDefinedConnThread::_run() {
    try {
        auto fetched = provider_of(region)->get_conn(conn_uuid);
        // conn and op_result are filled independently. The handler decides by conn, so a reply
        // without an item counts as a failure there, whatever op_result says.
        if (fetched.item) conn = std::make_shared<const vantoracore::DefinedConnection>(std::move(*fetched.item));
        op_result = fetched.op_result;
    } catch (...) {
        // The handler tests conn before anything else, so an exception must leave it null; a
        // pointer set earlier would open the dialog despite the error.
        conn = nullptr;
        const QString msg = QStringLiteral("Couldn't get defined connection for conn_uuid : %1").arg(conn_uuid);
        logger->error(msg, true);
        op_result = OPResult::fail(msg);
    }
}

DeleteDefinedConnThread::DeleteDefinedConnThread(QObject* parent, CloudRegionPtr region_, QString conn_uuid_,
                                                 OnFinished on_finished_, std::optional<QString> success_msg_,
                                                 std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      region(std::move(region_)),
      conn_uuid(std::move(conn_uuid_)) {}

void DeleteDefinedConnThread::_run() {
    try {
        op_result = provider_of(region)->delete_conn(conn_uuid);
    } catch (...) {
        const QString msg = QStringLiteral("Couldn't delete connection with id : %1").arg(conn_uuid);
        logger->error(msg, true);
        op_result = OPResult::fail(msg);
    }
}

// ---- panel widget -------------------------------------------------------------------------------------------

Exp2Widget::Exp2Widget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_) : QWidget(parent) {
    // The order matters. _create_widgets needs the container pointers that _setup_form copies, and
    // _prepare_ui reads explore2_task and ends in update_conn_divider_style, which reads icons and
    // app_status. All of these must be set before those calls.
    logger = &vantoracore::log_manager_glbl().get_logger();
    app_status = &app_status_glbl();
    icons = &icons_glbl();
    explore2_task = std::move(explore2_task_);
    _setup_form();
    _create_widgets();
    _prepare_ui();
    _create_event_handlers();
    update_conn_divider_style();
}

Exp2Widget::~Exp2Widget() = default;

void Exp2Widget::_setup_form() {
    ui = std::make_unique<Ui::exp2_panel_form>();
    ui->setupUi(this);
    // These are plain pointers to widgets and layouts that setupUi creates under this panel. Qt's
    // parent tree owns them, so nothing here may delete them.
    exp2_panel_vl = ui->exp2_panel_vl;
    main_splitter = ui->main_splitter;
    conn_tree_container = ui->conn_tree_container;
    conn_tree_container_vl = ui->conn_tree_container_vl;
    conn_right_pane = ui->conn_right_pane;
    horizontalLayout_2 = ui->horizontalLayout_2;
    conn_left_pane_controller_button = ui->conn_left_pane_controller_button;
    conn_container = ui->conn_container;
    conn_container_vl = ui->conn_container_vl;
    please_select_label = ui->please_select_label;
}

void Exp2Widget::_create_widgets() {
    conn_tree_widget = new Exp2ConnTreeWidget(conn_tree_container);
    conn_tree_container_vl->addWidget(conn_tree_widget);
}

void Exp2Widget::_prepare_ui() {
    conn_tree_container->setMinimumSize(QSize(LEFT_PANE_MIN_WIDTH, 0));
    set_conn_tree_visibility(explore2_task->initial_connections_visibility());
}

void Exp2Widget::_create_event_handlers() {
    connect(conn_left_pane_controller_button, &QToolButton::clicked, this,
            [this] { run_guarded([this] { _conn_left_pane_controller_button_clicked(); }); });
}

void Exp2Widget::_conn_left_pane_controller_button_clicked() {
    // A user can press the button only while the panel is on screen, so isVisible tells the tree's
    // own state here and not that of a hidden parent.
    set_conn_tree_visibility(!conn_tree_container->isVisible());
}

// Shows or hides the connection tree and brings the button and divider into line with it. Showing
// it goes back to the default widths, so a width the user dragged earlier is not restored.
// QSplitter treats the sizes as relative weights, so they need not add up to the panel's real
// width.
void Exp2Widget::set_conn_tree_visibility(bool visible) {
    if (visible) {
        conn_tree_container->setVisible(true);
        main_splitter->setSizes({LEFT_PANE_DEFAULT_WIDTH, RIGHT_PANE_DEFAULT_WIDTH});
    } else {
        main_splitter->setSizes({LEFT_PANE_ZERO_WIDTH, RIGHT_PANE_DEFAULT_WIDTH});
        conn_tree_container->setVisible(false);
    }
    update_conn_divider_style();
}

void Exp2Widget::update_conn_divider_style() {
    // isVisible: a panel not on screen counts as hiding its tree.
    if (conn_tree_container->isVisible()) {
        conn_left_pane_controller_button->setToolTip(QStringLiteral("Hide Connections"));
        conn_left_pane_controller_button->setIcon(icons->exp_conn_visible_icon);
    } else {
        conn_left_pane_controller_button->setToolTip(QStringLiteral("Show Connections"));
        conn_left_pane_controller_button->setIcon(icons->exp_conn_invisible_icon);
    }
    // The theme is read on each call, so a change of theme reaches the divider only when this
    // method runs again. The style selects the splitter by its object name, so renaming
    // main_splitter in the form would silently drop the colour.
    if (app_status->is_dark_mode)
        main_splitter->setStyleSheet(
            QStringLiteral("QSplitter#main_splitter::handle {background: rgb(40, 40, 40); border: 0px;padding: 0px;}"));
    else
        main_splitter->setStyleSheet(QStringLiteral(
            "QSplitter#main_splitter::handle {background: rgb(212, 216, 221); border: 0px;padding: 0px;}"));
}

// Puts a source's view into the right pane. The prompt to select a connection is hidden even when
// conn_widget is null; _on_connection_cancel is what brings it back when no view is left.
void Exp2Widget::add_widget(Exp2ConnBaseWidget* conn_widget) {
    please_select_label->setVisible(false);
    if (conn_widget) conn_container_vl->addWidget(conn_widget);
}

// Takes a view out of the pane and schedules its deletion. The layout check makes a second call
// for the same view do nothing, and a widget that was never added is neither removed nor deleted.
void Exp2Widget::remove_widget(Exp2ConnBaseWidget* conn_widget) {
    if (!conn_widget || conn_container_vl->indexOf(conn_widget) < 0) return;
    conn_container_vl->removeWidget(conn_widget);
    // Its manager is gone: nothing shows or uses the view again.
    conn_widget->deleteLater();
}

// ---- controller ---------------------------------------------------------------------------------------------

Exp2WidgetMgr::Exp2WidgetMgr(Exp2Widget* exp2_panel_, std::shared_ptr<Explore2Task> explore2_task_)
    : core_conf(&vantoracore::core_conf_glbl()),
      logger(&vantoracore::log_manager_glbl().get_logger()),
      exp2_panel(exp2_panel_),
      explore2_task(std::move(explore2_task_)),
      message_box(std::make_unique<MsgBox>(exp2_panel_)),
      worker_fleet(&worker_fleet_ops()),
      notifier(&notifier_glbl()),
      thread_manager(&thread_manager_glbl()),
      conn_tree_widget_mgr(std::make_unique<Exp2ConnTreeWidgetMgr>(exp2_panel_->conn_tree_widget,
                                                                  explore2_task->can_write(), explore2_task->region)),
      m_context(std::make_unique<QObject>()) {
    // events is created last, so neither call before it may lead to code that emits through it,
    // such as _change_current_conn_mgr. Filling the tree with the local group is fine, because
    // that emits nothing on events. The initialiser of conn_tree_widget_mgr reads the member
    // explore2_task, so that member must stay declared ahead of it in the class.
    _register_events();
    _set_local_conn_group();
    events = std::make_unique<Exp2WidgetMgrEvents>();
}

Exp2WidgetMgr::~Exp2WidgetMgr() = default;

// Starts a job and routes its end to a member function. The callback captures a raw this, which is
// valid only while m_context lives, since the controller owns m_context and both go together; the
// pointer must therefore be tested before this is used. The cast back to Job relies on the
// callback receiving the very job that was started. The handlers touch widgets, so they have to
// run on the GUI thread.
template <class Job>
void Exp2WidgetMgr::start_job(Job* job, void (Exp2WidgetMgr::*handler)(Job*)) {
    const QPointer<QObject> alive(m_context.get());
    thread_manager->start_dynamic_thread(job, [this, alive, handler](VNThread* finished) {
        if (!alive) return;  // the controller went while the job ran
        (this->*handler)(static_cast<Job*>(finished));
    });
}

void Exp2WidgetMgr::_register_events() {
    exp2_panel->conn_tree_widget->events->on_conn_tree_item_clicked_connect(
        m_context.get(), [this](ExploreConnTreeElementPtr element) { _on_conn_tree_item_clicked(element); });
    worker_fleet->events().on_cloud_nodes_changed_connect(m_context.get(), [this](const CloudRegionPtr& region) {
        run_guarded([&] { _on_cloud_nodes_changed(region); });
    });
    worker_fleet->events().on_regions_changed_connect(m_context.get(),
                                                      [this] { run_guarded([this] { _on_regions_changed(); }); });
}

// Builds the entry for local files in memory, without a provider or a job, so the tree has a row
// before any region has answered. _on_regions_changed skips local groups, which keeps this entry
// in place when the regions change.
void Exp2WidgetMgr::_set_local_conn_group() {
    auto conn = std::make_shared<vantoracore::DefinedConnection>();
    conn->uuid = LOCAL_CONN_UUID;
    conn->conn_conf = std::make_shared<vantoracore::LocalFileConnConf>();
    conn->key = LOCAL_CONN_KEY;
    conn->name = LOCAL_CONN_KEY;
    conn->region = vantoracore::CloudRegions::get_local_region();
    std::vector<Exp2DefinedConnectionPtr> conn_list{conn};
    _add_conn_group(std::make_shared<Exp2DefinedConnectionGroup>(
        std::move(conn_list), vantoracore::CloudRegions::get_local_region(), false));
    _refresh_conn_tree();
}

// Returns a copy of the shared pointers. Callers close or refresh managers while they loop, so
// they must not walk the live map, and the copy also keeps each manager alive for the length of
// the loop.
std::vector<std::shared_ptr<Exp2ConnMgr>> Exp2WidgetMgr::conn_mgr_list() const {
    std::vector<std::shared_ptr<Exp2ConnMgr>> list;
    for (const auto& entry : conn_mgrs_map) list.push_back(entry.second);
    return list;
}

// Returns the groups in the order the tree shows them, again as a copy that callers may walk while
// groups are removed from the map.
std::vector<std::shared_ptr<Exp2DefinedConnectionGroup>> Exp2WidgetMgr::conn_group_list() const {
    std::vector<std::shared_ptr<Exp2DefinedConnectionGroup>> list;
    for (const auto& entry : conn_groups_map) list.push_back(entry.second);
    const auto key = [](const std::shared_ptr<Exp2DefinedConnectionGroup>& g) {
        const auto& r = g->region;
        // The flags are negated so that true sorts first. A local region gives (-1, ...), a local
        // container (0, -1, ...), Kubernetes (0, 0, -1) and anything else (0, 0, 0), as does a
        // null region. Groups with equal keys keep the map's order because the sort is stable.
        return std::make_tuple(-int(r && r->is_local), -int(r && r->is_local_container), -int(r && r->is_k8s));
    };
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    return list;
}

// Finds the connection to open when the user has not chosen one. A task bound to a region that is
// not local gets none, so the local files are not opened for it.
Exp2DefinedConnectionPtr Exp2WidgetMgr::_default_connection() const {
    if (explore2_task->region && !explore2_task->region->is_local) return nullptr;
    for (const auto& group : conn_group_list()) {
        if (!group->region || !group->region->is_local) continue;
        if (auto conn = group->default_conn()) return conn;
    }
    return nullptr;
}

// The refresh only starts jobs and does not wait for them, so the default connection, which comes
// from the local group, opens at once. If a manager is already current, it is left on display.
void Exp2WidgetMgr::initialize() {
    _refresh_connections();
    if (!_current_conn_mgr) _open_default_connection();
}

// Closes every open source through the usual path, so managers that are already closing are not
// deleted twice. It returns once the jobs are started, not when they have ended.
void Exp2WidgetMgr::delete_() {
    for (const auto& conn_mgr : conn_mgr_list()) _remove_conn_mgr(conn_mgr);
}

// The key depends on the region, so a fresh listing of a region takes the place of its old group
// instead of standing beside it.
void Exp2WidgetMgr::_add_conn_group(std::shared_ptr<Exp2DefinedConnectionGroup> conn_group) {
    const QString key = conn_group->hash_key();
    TimedLocker locked(conn_groups_map_lock);
    conn_groups_map.insert(key, std::move(conn_group));
}

void Exp2WidgetMgr::_remove_conn_group(const QString& conn_group_key) {
    TimedLocker locked(conn_groups_map_lock);
    conn_groups_map.remove(conn_group_key);
}

void Exp2WidgetMgr::_add_to_conn_mgr_list(std::shared_ptr<Exp2ConnMgr> conn_mgr) {
    // The id is copied out first. Reading it in the same call that moves conn_mgr could find the
    // pointer already emptied, because the order in which arguments are evaluated is not fixed.
    const QString uuid = conn_mgr->uuid;
    TimedLocker locked(conn_mgrs_map_lock);
    conn_mgrs_map.insert(uuid, std::move(conn_mgr));
}

void Exp2WidgetMgr::_remove_conn_mgr_from_list(const QString& uuid) {
    TimedLocker locked(conn_mgrs_map_lock);
    conn_mgrs_map.remove(uuid);
}

void Exp2WidgetMgr::_set_current_conn_mgr(std::shared_ptr<Exp2ConnMgr> conn_mgr) {
    TimedLocker locked(_current_conn_mgr_lock);
    // The source on display is the chosen one until another row is chosen.
    if (conn_mgr) m_selected_uuid = conn_mgr->uuid;
    _current_conn_mgr = std::move(conn_mgr);
}

bool Exp2WidgetMgr::_conn_group_exists(const Exp2DefinedConnectionGroup& conn_group) const {
    return conn_groups_map.contains(conn_group.hash_key());
}

// The map still holds managers whose delete job is running, so a result here is not yet one that
// may be shown; callers that want to display it check is_closing as well.
std::shared_ptr<Exp2ConnMgr> Exp2WidgetMgr::_get_conn_mgr(const std::optional<QString>& conn_uuid) const {
    if (!conn_uuid) return nullptr;
    return conn_mgrs_map.value(*conn_uuid);
}

Exp2DefinedConnectionPtr Exp2WidgetMgr::_get_defined_conn(const std::optional<QString>& conn_uuid) const {
    if (!conn_uuid) return nullptr;
    for (const auto& group : conn_group_list())
        if (auto conn = group->find_conn(*conn_uuid)) return conn;
    return nullptr;
}

// Starts one listing job for each configured region the task admits. The jobs run independently,
// and each answer updates the tree by itself, so a slow region does not hold up the others.
void Exp2WidgetMgr::_refresh_connections() {
    // A task without a region admits them all; a task bound to one region admits only the region
    // with the same hash key. The null test also covers a cloud configuration for which no region
    // is found.
    const auto admitted = [this](const CloudRegionPtr& region) {
        return region && (!explore2_task->region || explore2_task->region->hash_key() == region->hash_key());
    };
    const bool can_write = explore2_task->can_write();
    if (core_conf->cloud__local_container_enabled()) {
        const auto region = vantoracore::CloudRegions::get_local_container_region();
        if (admitted(region)) _start_get_defined_conn_list_thread(region, can_write);
    }
    for (const CloudRegionPtr& region : vantoracore::CloudRegions::get_k8s_regions())
        if (admitted(region)) _start_get_defined_conn_list_thread(region, can_write);
    for (const auto& cloud_conf : vantoracore::CloudConfManager::get_cloud_config_list()) {
        if (!cloud_conf) continue;
        const auto region = vantoracore::CloudRegions::find(cloud_conf->cloud, cloud_conf->region);
        if (admitted(region)) _start_get_defined_conn_list_thread(region, can_write);
    }
}

void Exp2WidgetMgr::_open_default_connection() {
    if (const auto conn = _default_connection()) _change_connection(conn->uuid);
}

// Tells which entry the tree and the tool bar refer to. The chosen id may outlive its entry, for
// example after the connection was deleted, so it counts only while some group still lists it.
// Otherwise the source held as current is used, and with neither there is no selection.
std::optional<QString> Exp2WidgetMgr::selected_conn_uuid() const {
    if (m_selected_uuid && _get_defined_conn(m_selected_uuid)) return m_selected_uuid;
    if (_current_conn_mgr) return _current_conn_mgr->uuid;
    return std::nullopt;
}

Exp2DefinedConnectionPtr Exp2WidgetMgr::selected_defined_conn() const { return _get_defined_conn(selected_conn_uuid()); }

CloudRegionPtr Exp2WidgetMgr::_region_of(const QString& conn_uuid) const {
    for (const auto& group : conn_group_list())
        if (group->find_conn(conn_uuid)) return group->region;
    return nullptr;
}

void Exp2WidgetMgr::_refresh_conn_tree() {
    const std::optional<QString> selected = selected_conn_uuid();
    std::vector<Exp2DefinedConnectionGroup> groups;
    for (const auto& group : conn_group_list()) groups.push_back(*group);
    conn_tree_widget_mgr->show(groups, selected);
}

void Exp2WidgetMgr::mark_current_conn_as_selected() {
    const std::optional<QString> selected = selected_conn_uuid();
    if (!selected || !exp2_panel) return;
    exp2_panel->conn_tree_widget->mark_as_selected(*selected);
}

void Exp2WidgetMgr::on_new_folder() {
    if (_current_conn_mgr) _current_conn_mgr->on_new_folder();
}

void Exp2WidgetMgr::on_nav_tree_item_delete_request() {
    if (_current_conn_mgr) _current_conn_mgr->on_nav_tree_item_delete_request();
}

void Exp2WidgetMgr::on_reload() {
    const std::optional<QString> selected = selected_conn_uuid();
    // Refreshes the open source only if it is also the chosen one. After a choice that did not
    // open, _current_conn_mgr still holds the previous source, hidden, and reloading that would
    // not help the user.
    if (_current_conn_mgr && (!selected || _current_conn_mgr->uuid == *selected)) {
        _current_conn_mgr->refresh();
    } else if (selected) {
        // The chosen entry shows nothing (its view closed, or it did not open, the last one hidden behind it):
        // Reload opens it as a click does. A worker the fleet lists as not ready yet is waited for: the listing
        // asked below brings its view back once it is ready.
        bool wait_for_worker = false;
        // Waiting makes sense only for a view that closed because its worker stopped, which a
        // non-empty worker_instance_id records. If that worker is listed and not ready, the flag
        // is set and _reopen_closed_view_of_ready_workers does the opening later. If it is no
        // longer listed, the flag stays false and opening is tried now.
        if (m_closed_view && m_closed_view->uuid == *selected && !m_closed_view->worker_instance_id.isEmpty()) {
            const auto defined_conn = _get_defined_conn(selected);
            const auto region = defined_conn ? defined_conn->region : nullptr;
            if (region)
                for (const auto& n : worker_fleet->get_node_list(region))
                    if (n && n->instance_id == m_closed_view->worker_instance_id) wait_for_worker = !n->ready;
        }
        if (!wait_for_worker) _change_connection(*selected);
    }
    // Done in every case, including after a plain refresh, because the state of the workers also
    // decides which views are closed, listed again or reopened.
    for (const auto& group : conn_group_list()) worker_fleet->refresh_nodes_async(group->region);
}

// ---- opening, switching, closing ----------------------------------------------------------------------------

void Exp2WidgetMgr::_on_conn_tree_item_clicked(const ExploreConnTreeElementPtr& tree_element) {
    if (!tree_element) return;
    if (tree_element->is_launch_new())
        worker_fleet->launch_with_dialog(tree_element->region);
    else if (tree_element->is_connection()) {
        m_selected_uuid = tree_element->uuid;
        m_closed_view.reset();  // the user's own choice from now on
        // m_announced goes up each time a manager is put on display, and that path emits the
        // change event itself. If it was 4 and is 5 afterwards, listeners have been told; if it is
        // still 4, the source is waiting for a worker or was refused, and the event is emitted
        // here. Either way a click on a connection gives one event.
        const int announced = m_announced;
        _change_connection(tree_element->uuid);
        // The tool bar follows the chosen row even when its source does not open (or opens later).
        if (m_announced == announced) events->on_current_connection_mgr_changed();
    }
}

// Switches to a connection, reusing its live manager if there is one. The current view is hidden
// before it is known whether the new one will open. If it does not, _current_conn_mgr still points
// at the hidden manager, which is why other methods compare ids instead of only testing it for
// null.
void Exp2WidgetMgr::_change_connection(const QString& uuid) {
    if (_current_conn_mgr) _current_conn_mgr->hide();
    const auto conn_mgr = _get_conn_mgr(uuid);
    // A manager whose delete job is running cannot be shown again. A new one is created under the
    // same id and takes over the map entry while the old one finishes closing.
    if (conn_mgr && !is_closing(conn_mgr.get()))
        _change_current_conn_mgr(conn_mgr);
    else
        _start_creating_conn_mgr(uuid);
}

// Opens a connection that has no usable manager. An unknown id or a secret that is not in the
// store ends here without a new view, and a connection that needs a worker only starts a wait; its
// manager is created when that job ends.
void Exp2WidgetMgr::_start_creating_conn_mgr(const std::optional<QString>& conn_uuid) {
    const auto defined_conn = _get_defined_conn(conn_uuid);
    if (!defined_conn) {
        logger->warning(QStringLiteral("Defined Conn uuid: %1 not found").arg(conn_uuid.value_or(QStringLiteral("None"))));
        return;
    }
    if (defined_conn->is_worker_node) {
        _start_get_next_ready_node_thread(defined_conn);
        return;
    }
    // A secret the store no longer holds (kept in memory by an earlier run) would be sent empty: say so, and
    // how to mend it, instead of a failed login.
    if (!defined_conn->missing_secret_fields.isEmpty()) {
        const OPResult resolved = vantoracore::resolve_secrets(*defined_conn).op_result;
        logger->warning(QStringLiteral("Saved connection %1 misses its stored %2")
                            .arg(defined_conn->name, defined_conn->missing_secret_fields.join(QStringLiteral(", "))));
        message_box->error(resolved.msg, {.user_error = true});
        return;
    }
    _change_current_conn_mgr(_create_conn_mgr(defined_conn));
}

// Creates a manager, records it and wires its ok and cancel events, but does not make it current:
// callers hand the result to _change_current_conn_mgr. If the factory throws, nothing has been
// recorded yet.
std::shared_ptr<Exp2ConnMgr> Exp2WidgetMgr::_create_conn_mgr(const Exp2DefinedConnectionPtr& defined_conn,
                                                             vantoracore::CloudNodePtr node) {
    auto conn_mgr = Exp2ConnMgrFactory::create(defined_conn, exp2_panel->conn_container, explore2_task, std::move(node));
    _add_to_conn_mgr_list(conn_mgr);
    conn_mgr->events->on_connection_ok_connect(m_context.get(), [this](Exp2ConnMgr& m) { _on_connection_ok(m); });
    conn_mgr->events->on_connection_cancel_connect(m_context.get(),
                                                   [this](Exp2ConnMgr& m) { _on_connection_cancel(m); });
    // Hidden explicitly before it joins the layout, because Qt would otherwise show a child added
    // to a visible parent, and the new view would appear beside another one before its manager is
    // displayed.
    if (conn_mgr->conn_widget) conn_mgr->conn_widget->setVisible(false);
    exp2_panel->add_widget(conn_mgr->conn_widget);
    return conn_mgr;
}

// Makes a manager the current one; next_conn_mgr must not be null. A view waiting to be reopened
// is forgotten, since something else is now on display. The event is emitted after display(), so
// listeners find the new source in place, and the row is marked last because _set_current_conn_mgr
// has by then updated the chosen id.
void Exp2WidgetMgr::_change_current_conn_mgr(std::shared_ptr<Exp2ConnMgr> next_conn_mgr) {
    if (_current_conn_mgr && _current_conn_mgr->uuid != next_conn_mgr->uuid) _current_conn_mgr->hide();
    m_closed_view.reset();
    _set_current_conn_mgr(next_conn_mgr);
    ++m_announced;
    next_conn_mgr->display();
    events->on_current_connection_mgr_changed();
    mark_current_conn_as_selected();
}

void Exp2WidgetMgr::_on_connection_ok(Exp2ConnMgr& conn_mgr) { events->on_ok(conn_mgr.explore2_result); }

void Exp2WidgetMgr::_on_connection_cancel(Exp2ConnMgr& conn_mgr) {
    // The map may by now hold a newer manager under the same id, so only the very object that
    // raised the cancel is removed. held also keeps that object alive while this handler, called
    // from its own event, goes on using the reference.
    const auto held = _get_conn_mgr(conn_mgr.uuid);
    if (held.get() == &conn_mgr) _remove_conn_mgr(held);
    _refresh_connections();
    if (!_current_conn_mgr && exp2_panel) {
        // No view is left: the connections and the prompt come back instead of an empty pane.
        exp2_panel->set_conn_tree_visibility(true);
        exp2_panel->please_select_label->setVisible(true);
    }
    events->on_cancel();
}

void Exp2WidgetMgr::_start_get_next_ready_node_thread(const Exp2DefinedConnectionPtr& defined_conn) {
    // One wait per connection: a second click while it runs would open a second manager for it.
    if (m_pending_waits.contains(defined_conn->uuid)) return;
    // The finished handler removes this entry before it looks at the outcome, so a wait that ended
    // in an error can be started again by the next click. _reopen_wanted reads the set too, to
    // avoid opening a connection that is already on its way.
    m_pending_waits.insert(defined_conn->uuid);
    start_job(new GetNextReadyNodeThread(exp2_panel, defined_conn),
              &Exp2WidgetMgr::_start_get_next_ready_node_thread_finished);
}

void Exp2WidgetMgr::_start_get_next_ready_node_thread_finished(GetNextReadyNodeThread* thread) {
    if (!thread || !thread->defined_conn) return;
    const auto defined_conn = thread->defined_conn;
    m_pending_waits.remove(defined_conn->uuid);
    if (!thread->node && !thread->op_result.success) {
        // The region could not be listed (an engine that does not answer): that is the reason, in its words.
        message_box->error(QStringLiteral("Could not open this connection.\n\n") +
                               thread->op_result.msg.value_or(QStringLiteral("The Ruzid Ivedurs could not be listed.")),
                           {.details = thread->op_result.details.value_or(QString()), .user_error = true});
        return;
    }
    // The listing worked but offered no worker to use, so the user is asked to start one. A
    // connection without a region leaves the region's name empty in the text.
    if (!thread->node) {
        const QString long_name = defined_conn->region ? defined_conn->region->long_name : QString();
        message_box->error(QStringLiteral("A Ruzid Ivedur is required to open this connection. \n"
                                          "Please start a new Ruzid Ivedur in %1 region.")
                               .arg(long_name));
        return;
    }
    // The connection may have been opened in another way while the job ran. Its live manager is
    // then shown, since creating a second one would take over the map entry and leave the first
    // without one.
    const auto live = _get_conn_mgr(defined_conn->uuid);
    if (live && !is_closing(live.get())) {
        _change_current_conn_mgr(live);
        return;
    }
    _change_current_conn_mgr(_create_conn_mgr(defined_conn, thread->node));
}

void Exp2WidgetMgr::_remove_conn_mgr_by_uuid(const QString& conn_uuid) {
    if (const auto conn_mgr = _get_conn_mgr(conn_uuid)) _remove_conn_mgr(conn_mgr);
}

// First half of closing, on the GUI side: the manager stops being current, is hidden and is
// marked, and a job does the teardown. The closing test keeps a second request from starting a
// second teardown. _current_conn_mgr is cleared directly and m_selected_uuid is left alone, so the
// row stays chosen and its view can be reopened later.
void Exp2WidgetMgr::_remove_conn_mgr(std::shared_ptr<Exp2ConnMgr> conn_mgr) {
    if (!conn_mgr || is_closing(conn_mgr.get())) return;
    if (_current_conn_mgr && _current_conn_mgr->uuid == conn_mgr->uuid) _current_conn_mgr = nullptr;
    conn_mgr->hide();
    // The mark has to be set before the pointer is moved into the job on the next line.
    m_closing.insert(conn_mgr.get());
    _start_delete_conn_mgr_thread(std::move(conn_mgr));
}

void Exp2WidgetMgr::_start_delete_conn_mgr_thread(std::shared_ptr<Exp2ConnMgr> conn_mgr) {
    logger->debug(QStringLiteral("Starting DeleteConnMgrThread"));
    start_job(new DeleteConnMgrThread(exp2_panel, std::move(conn_mgr)), &Exp2WidgetMgr::_delete_conn_mgr_thread_finished);
}

void Exp2WidgetMgr::_delete_conn_mgr_thread_finished(DeleteConnMgrThread* thread) {
    logger->debug(QStringLiteral("DeleteConnMgrThread finished"));
    const auto conn_mgr = thread->conn_mgr;
    if (!conn_mgr) return;
    // m_closing holds raw addresses. The local shared pointer keeps the object alive until its
    // mark is gone, so a new manager cannot be allocated at a marked address and be taken for a
    // closing one.
    m_closing.remove(conn_mgr.get());
    if (exp2_panel && conn_mgr->conn_widget) exp2_panel->remove_widget(conn_mgr->conn_widget);
    // A manager opened for the same connection meanwhile keeps its entry.
    if (_get_conn_mgr(conn_mgr->uuid) == conn_mgr) _remove_conn_mgr_from_list(conn_mgr->uuid);
}

// ---- the fleet ----------------------------------------------------------------------------------------------

void Exp2WidgetMgr::_on_cloud_nodes_changed(const CloudRegionPtr& region) {
    logger->debug(QStringLiteral("Cloud Nodes changed on region: %1").arg(region_text(region)));
    // Managers of stopping workers are closed first, so that the relisting step skips them and the
    // reopening step does not show one that is about to go. The closed view recorded here can be
    // reopened by this same event only if its worker is ready and not inactive.
    _remove_conn_mgrs_if_node_is_about_to_stop(region);
    _relist_sources_of_returned_workers(region);
    _reopen_closed_view_of_ready_workers(region);
    _refresh_connections();
}

// Tells whether a closed view may come back by itself. It may not if the user has since chosen
// another row, if the connection is already current, or if a wait for its worker is running, since
// that wait opens it.
bool Exp2WidgetMgr::_reopen_wanted(const QString& conn_uuid) const {
    // Nothing else is shown: no view, or only the hidden one of an entry chosen before.
    return m_closed_view && m_closed_view->uuid == conn_uuid && m_selected_uuid == conn_uuid &&
           (!_current_conn_mgr || _current_conn_mgr->uuid != conn_uuid) && !m_pending_waits.contains(conn_uuid);
}

// Handles views that closed because their worker stopped; those without a worker id are left to
// _reopen_closed_view_if_listed. Nothing is lost when a condition fails, because m_closed_view is
// kept and the next change of nodes tries again.
void Exp2WidgetMgr::_reopen_closed_view_of_ready_workers(const CloudRegionPtr& region) {
    if (!region || !m_closed_view || m_closed_view->worker_instance_id.isEmpty()) return;
    if (!_reopen_wanted(m_closed_view->uuid)) return;
    const auto defined_conn = _get_defined_conn(m_closed_view->uuid);
    if (!defined_conn || !defined_conn->region || defined_conn->region->hash_key() != region->hash_key()) return;
    // A worker that is no longer listed leaves this false, and so does one that is ready but
    // marked inactive, which would only have its view closed again.
    bool ready = false;
    for (const auto& n : worker_fleet->get_node_list(region))
        if (n && n->instance_id == m_closed_view->worker_instance_id) ready = n->ready && !n->is_inactive;
    if (!ready) return;
    logger->info(QStringLiteral("Showing %1 again: its Ruzid Ivedur is back").arg(defined_conn->name));
    _change_connection(defined_conn->uuid);
}

// Counterpart for views recorded without a worker id, as after an edit. It waits for a listing
// that contains the connection, so the view is opened from the newly listed settings. When several
// regions answer in turn, only the one holding the connection triggers the opening.
void Exp2WidgetMgr::_reopen_closed_view_if_listed(const Exp2DefinedConnectionGroup& conn_group) {
    if (!m_closed_view || !m_closed_view->worker_instance_id.isEmpty()) return;
    if (!_reopen_wanted(m_closed_view->uuid) || !conn_group.find_conn(m_closed_view->uuid)) return;
    _change_connection(m_closed_view->uuid);
}

// Refreshes an open source once when its worker comes back, using m_workers_down as memory between
// events. Not ready adds the id; the next ready event removes it and refreshes; a further ready
// event finds nothing to remove and does nothing. Without that memory each node event would reload
// every open source in the region.
void Exp2WidgetMgr::_relist_sources_of_returned_workers(const CloudRegionPtr& region) {
    if (!region) return;
    const auto node_list = worker_fleet->get_node_list(region);
    for (const auto& conn_mgr : conn_mgr_list()) {
        if (!conn_mgr->region || conn_mgr->region->hash_key() != region->hash_key() || !conn_mgr->node) continue;
        if (is_closing(conn_mgr.get())) continue;
        const auto found = std::find_if(node_list.begin(), node_list.end(), [&](const vantoracore::CloudNodePtr& n) {
            return n && n->uuid == conn_mgr->node->uuid;
        });
        // A worker that is not listed at all is the business of
        // _remove_conn_mgrs_if_node_is_about_to_stop, not of this method.
        if (found == node_list.end()) continue;
        if (!(*found)->ready) {
            m_workers_down.insert(conn_mgr->uuid);
            continue;
        }
        if (!m_workers_down.remove(conn_mgr->uuid)) continue;
        logger->info(QStringLiteral("Listing %1 again: its Ruzid Ivedur is back").arg(conn_mgr->conn ? conn_mgr->conn->name : QString()));
        conn_mgr->refresh();
    }
}

// Closes the sources whose worker is inactive or no longer listed. An empty node list therefore
// closes every source in the region that has a worker, while sources without a node are not
// touched.
void Exp2WidgetMgr::_remove_conn_mgrs_if_node_is_about_to_stop(const CloudRegionPtr& region) {
    if (!region) return;
    const auto node_list = worker_fleet->get_node_list(region);
    for (const auto& conn_mgr : conn_mgr_list()) {
        if (!conn_mgr->region || conn_mgr->region->hash_key() != region->hash_key() || !conn_mgr->node) continue;
        vantoracore::CloudNodePtr found;
        for (const auto& node : node_list) {
            if (node && node->uuid == conn_mgr->node->uuid) {
                found = node;
                break;
            }
        }
        if (!found || found->is_inactive) {
            logger->debug(QStringLiteral("Removing conn_mgr : %1. Node is none or about to stop.")
                              .arg(conn_mgr->conn ? conn_mgr->conn->name : QString()));
            // A stopping worker's view on display comes back once the worker is ready again; a gone one's does not.
            const bool shown = _current_conn_mgr == conn_mgr;
            // shown is read before this call because removing the manager clears
            // _current_conn_mgr; tested afterwards, the view on display would look like one in the
            // background and would not be recorded for reopening.
            _remove_conn_mgr(conn_mgr);
            if (shown && found) m_closed_view = ClosedView{conn_mgr->uuid, found->instance_id};
        }
    }
}

// Drops the groups of regions the fleet no longer lists. Only the tree entries go: an open manager
// of such a region stays in conn_mgrs_map, and selected_conn_uuid then falls back to it if it is
// current.
void Exp2WidgetMgr::_on_regions_changed() {
    const auto region_list = worker_fleet->get_region_list();
    bool removed = false;
    for (const auto& group : conn_group_list()) {
        // The local group is put there by the constructor and must stay whatever regions the fleet
        // lists.
        if (group->region && group->region->is_local) continue;
        const QString key = group->hash_key();
        const bool listed = std::any_of(region_list.begin(), region_list.end(),
                                        [&](const CloudRegionPtr& r) { return r && r->hash_key() == key; });
        if (!listed) {
            _remove_conn_group(key);
            removed = true;
        }
    }
    // Dead rows leave the tree now, not when some list job ends.
    if (removed) _refresh_conn_tree();
    _refresh_connections();
}

// ---- defined connections ------------------------------------------------------------------------------------

void Exp2WidgetMgr::_start_get_defined_conn_list_thread(const CloudRegionPtr& region, bool can_write) {
    start_job(new GetDefinedConnListThread(exp2_panel, region, can_write),
              &Exp2WidgetMgr::_get_defined_conn_list_thread_finished);
}

// Takes in one region's listing. A success replaces the region's group. A failure keeps the group
// already there, but a region seen for the first time still gets an empty group, so it appears in
// the tree.
void Exp2WidgetMgr::_get_defined_conn_list_thread_finished(GetDefinedConnListThread* thread) {
    auto conn_group = std::make_shared<Exp2DefinedConnectionGroup>(thread->conn_list, thread->region);
    const bool exists = _conn_group_exists(*conn_group);
    // A failed listing must not make the region's connections look deleted.
    if (!thread->op_result.success && exists) return;
    // The tree is opened only when a region appears for the first time; later listings respect the
    // user's choice to hide it.
    if (!exists && exp2_panel) exp2_panel->set_conn_tree_visibility(true);
    _add_conn_group(conn_group);
    _refresh_conn_tree();
    // The id of a new connection waits here until a listing contains it. If another region answers
    // first, nothing is opened and the id is kept for the next answer.
    if (_newly_created_conn_uuid && conn_group->find_conn(*_newly_created_conn_uuid)) {
        const QString uuid = *_newly_created_conn_uuid;
        // Cleared before the switch, so that later listings of the same region do not pull the
        // user back to this connection. The id is copied first because the optional no longer
        // holds it afterwards.
        _newly_created_conn_uuid.reset();
        _change_connection(uuid);
        return;
    }
    _reopen_closed_view_if_listed(*conn_group);
}

namespace {

// The dialog of the kind, or none for a kind without one.
std::unique_ptr<Exp2ConnDialogBase> conn_dialog_for(QWidget* parent, vantoracore::VNTConn conn_type,
                                                    Exp2DefinedConnectionPtr conn_to_edit = nullptr) {
    if (!Exp2WidgetMgr::has_client_for(conn_type)) return nullptr;
    if (conn_type == vantoracore::VNTConn::S3) return std::make_unique<Exp2S3ConnDialog>(parent, std::move(conn_to_edit));
    return std::make_unique<Exp2RelationalConnDialog>(parent, conn_type, std::move(conn_to_edit));
}

}  // namespace

// Tells whether connections of a kind can be created and edited in a dialog. This is not the exact
// opposite of missing_client_reason: a local file gives no reason there, yet the answer here is
// false, because it is neither S3 nor relational.
bool Exp2WidgetMgr::has_client_for(vantoracore::VNTConn conn_type) {
    if (conn_type == vantoracore::VNTConn::S3) return true;
    return vantoracore::VNTConnInfo::of(conn_type).is_relational && !missing_client_reason(conn_type);
}

// Gives the text for the user when this build cannot read a kind, or nothing when it can. Kinds
// that need no SQL driver return first. A relational kind passes if Qt has its driver and
// otherwise names the driver. A kind with no driver name, or one that is not relational, reaches
// the general text at the end.
std::optional<QString> Exp2WidgetMgr::missing_client_reason(vantoracore::VNTConn conn_type) {
    using vantoracore::VNTConn;
    if (conn_type == VNTConn::S3 || conn_type == VNTConn::LOCAL_FILE || conn_type == VNTConn::IN_MEMORY ||
        conn_type == VNTConn::NODE_FILE)
        return std::nullopt;
    const QString name = vantoracore::VNTConnNames::get_name(conn_type);
    if (vantoracore::VNTConnInfo::of(conn_type).is_relational) {
        const QString driver = vantoracore::qt_driver_of(conn_type);
        if (!driver.isEmpty()) {
            if (QSqlDatabase::isDriverAvailable(driver)) return std::nullopt;
            return QStringLiteral("This build cannot connect to %1 sources: the Qt SQL driver %2 is not installed.")
                .arg(name, driver);
        }
    }
    return QStringLiteral("This build cannot connect to %1 sources: it has no client for them.").arg(name);
}

// The fallback covers kinds without a dialog for which missing_client_reason has nothing to say.
// Asking for a new local file connection is such a case: there is no reason, so the general text
// is shown.
void Exp2WidgetMgr::_refuse_kind_without_client(vantoracore::VNTConn conn_type) {
    const QString fallback = QStringLiteral("This build cannot connect to %1 sources: it has no client for them.")
                                 .arg(vantoracore::VNTConnNames::get_name(conn_type));
    message_box->error(missing_client_reason(conn_type).value_or(fallback), {.user_error = true});
}

void Exp2WidgetMgr::on_new_connection(vantoracore::VNTConn conn_type) {
    auto dialog = conn_dialog_for(exp2_panel, conn_type);
    if (!dialog) {
        logger->warning(QStringLiteral("New Connection for conn_type: %1 not implemented")
                            .arg(vantoracore::vnt_conn_name(conn_type)));
        _refuse_kind_without_client(conn_type);
        return;
    }
    // exec() runs an event loop of its own, and the controller may be destroyed before it returns.
    // alive must be tested before any member is touched. The dialog is a local object, so its
    // fields can still be read after it has closed.
    const QPointer<QObject> alive(m_context.get());
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!alive || !accepted) return;
    const auto region = dialog->get_selected_region();
    if (!region) {
        ErrorOpts opts;
        opts.user_error = true;
        message_box->error(QStringLiteral("Please select a cloud region"), opts);
        return;
    }
    _start_create_new_defined_conn_thread(region, dialog->get_conn_name(), dialog->get_conn_conf(),
                                          dialog->get_tree_path(), !dialog->readonly_check->isChecked());
}

void Exp2WidgetMgr::_start_create_new_defined_conn_thread(const CloudRegionPtr& region, const QString& conn_name,
                                                          vantoracore::ConnConfPtr conn_conf_to_create,
                                                          std::optional<QString> tree_path, bool can_write) {
    start_job(new CreateNewDefinedConnThread(exp2_panel, region, conn_name, std::move(conn_conf_to_create),
                                             std::move(tree_path), can_write),
              &Exp2WidgetMgr::_create_new_defined_conn_thread_finished);
}

void Exp2WidgetMgr::_create_new_defined_conn_thread_finished(CreateNewDefinedConnThread* thread) {
    const OPResult& result = thread->op_result;
    if (result.success) {
        logger->debug(QStringLiteral("conn_name : %1  - CreateNewDefinedConnThread finished.").arg(thread->conn_name));
        // Stored before the listings are started, because the handler that receives them looks for
        // this id to open the new connection.
        _newly_created_conn_uuid = thread->created_conn_uuid;
        _refresh_connections();
        _tell_save_warnings(result);
        return;
    }
    logger->error(QStringLiteral("Couldn't create new connection. \nmsg: %1 \ndetails : %2")
                      .arg(result.msg.value_or(QString()), result.details.value_or(QString())));
    ErrorOpts opts;
    opts.details = result.details;
    message_box->error(result.msg, opts);
}

void Exp2WidgetMgr::_tell_save_warnings(const OPResult& result) {
    // Saved, with a word on how it was kept (a secret that lasts only until the application ends).
    if (result.warning && !result.msgs.isEmpty()) message_box->warning(result.msgs_text());
}

// Does nothing without a selection or for an entry that is not editable. The region comes from the
// group that lists the connection, since the job needs it to find the provider.
void Exp2WidgetMgr::on_edit_current_connection() {
    const auto conn = selected_defined_conn();
    if (!conn || !conn->editable) return;
    on_edit_connection(_region_of(conn->uuid), conn->uuid);
}

void Exp2WidgetMgr::on_edit_connection(const CloudRegionPtr& region, const QString& conn_uuid) {
    _start_get_editable_defined_conn_thread(region, conn_uuid);
}

void Exp2WidgetMgr::_start_get_editable_defined_conn_thread(const CloudRegionPtr& region, const QString& conn_uuid) {
    start_job(new GetEditableDefinedConnThread(exp2_panel, region, conn_uuid),
              &Exp2WidgetMgr::_get_editable_defined_conn_thread_finished);
}

void Exp2WidgetMgr::_get_editable_defined_conn_thread_finished(GetEditableDefinedConnThread* thread) {
    if (!thread) return;
    if (!thread->conn || !thread->conn->conn_conf) {
        notifier->notify_thread_result(thread);
        return;
    }
    // Copied out of the job because the dialog below runs an event loop, during which the finished
    // job may go away. The shared pointer keeps the connection valid until the update is started.
    const auto conn = thread->conn;
    const auto region = thread->region;
    auto dialog = conn_dialog_for(exp2_panel, conn->conn_conf->conn_type, conn);
    if (!dialog) {
        logger->warning(QStringLiteral("Edit Connection for conn_type: %1 not implemented")
                            .arg(vantoracore::vnt_conn_name(conn->conn_conf->conn_type)));
        // Local Files has nothing to edit: the log line is all. A kind no client reads is refused in a box.
        if (missing_client_reason(conn->conn_conf->conn_type)) _refuse_kind_without_client(conn->conn_conf->conn_type);
        return;
    }
    const QPointer<QObject> alive(m_context.get());
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // The same test as for a new connection: the controller may have gone while the dialog was
    // open, so alive comes first. On acceptance, the read-only box is inverted into can_write, so
    // a ticked box saves the connection with false.
    if (!alive || !accepted) return;
    _start_update_defined_conn_thread(region, conn->uuid, dialog->get_conn_name(), dialog->get_conn_conf(),
                                      dialog->get_tree_path(), !dialog->readonly_check->isChecked());
}

void Exp2WidgetMgr::_start_update_defined_conn_thread(const CloudRegionPtr& region, const QString& conn_uuid,
                                                      const QString& conn_name,
                                                      vantoracore::ConnConfPtr conn_conf_to_create,
                                                      std::optional<QString> tree_path, bool can_write) {
    start_job(new UpdateDefinedConnThread(exp2_panel, region, conn_uuid, conn_name, std::move(conn_conf_to_create),
                                          std::move(tree_path), can_write),
              &Exp2WidgetMgr::_update_defined_conn_thread_finished);
}

void Exp2WidgetMgr::_update_defined_conn_thread_finished(UpdateDefinedConnThread* thread) {
    const OPResult& result = thread->op_result;
    if (result.success) {
        logger->debug(QStringLiteral("conn_name : %1  - UpdateDefinedConnThread finished.").arg(thread->conn_name));
        // The open manager still works with the old settings, so it is closed first. The entry
        // stays chosen, a closed view without a worker id is recorded, and the refresh then brings
        // a listing through which _reopen_closed_view_if_listed opens a new manager. If another
        // row is chosen, the old manager is closed and nothing is reopened.
        _remove_conn_mgr_by_uuid(thread->conn_uuid);
        // The chosen entry opens again as saved now (a secret typed again) once the lists bring it back.
        if (m_selected_uuid == thread->conn_uuid) m_closed_view = ClosedView{thread->conn_uuid, {}};
        _refresh_connections();
        _tell_save_warnings(result);
        return;
    }
    logger->error(QStringLiteral("Couldn't update connection. \nmsg: %1 \ndetails : %2")
                      .arg(result.msg.value_or(QString()), result.details.value_or(QString())));
    ErrorOpts opts;
    opts.details = result.details;
    message_box->error(result.msg, opts);
}

void Exp2WidgetMgr::on_delete_current_connection() {
    const auto conn = selected_defined_conn();
    if (!conn || !conn->editable) return;
    on_delete_connection(_region_of(conn->uuid), conn->uuid);
}

// Asks the user and then starts the deletion. An id that no group lists throws a KeyError. region
// and conn_uuid are references that are used again after the question box closes, so the caller
// must keep them valid until then; on_delete_current_connection does so through its own conn
// pointer.
void Exp2WidgetMgr::on_delete_connection(const CloudRegionPtr& region, const QString& conn_uuid) {
    const auto conn = _get_defined_conn(conn_uuid);
    if (!conn) throw CoreError(ErrorKind::KeyError, QStringLiteral("No saved connection with id %1").arg(conn_uuid));
    QuestionOpts opts;
    opts.title = QStringLiteral("Deleting Connection");
    opts.buttons = QMessageBox::Yes | QMessageBox::No;
    // No is the default, so pressing Enter in the box does not delete the connection.
    opts.default_button = QMessageBox::No;
    const QPointer<QObject> alive(m_context.get());
    const auto answer = message_box->question(
        QStringLiteral("Would you like to continue deleting connection \n%1 ?").arg(conn->friendly_desc()), opts);
    if (!alive || answer != QMessageBox::Yes) return;
    _start_delete_defined_conn_thread(region, conn_uuid);
}

void Exp2WidgetMgr::_start_delete_defined_conn_thread(const CloudRegionPtr& region, const QString& conn_uuid) {
    start_job(new DeleteDefinedConnThread(exp2_panel, region, conn_uuid),
              &Exp2WidgetMgr::_delete_defined_conn_thread_finished);
}

void Exp2WidgetMgr::_delete_defined_conn_thread_finished(DeleteDefinedConnThread* thread) {
    if (!thread) return;
    if (!thread->op_result.success) {
        notifier->notify_thread_result(thread);
        return;
    }
    logger->info(QStringLiteral("Connection with id : %1 is deleted successfully").arg(thread->conn_uuid));
    // No closed view is recorded, so the source does not come back. Its row stays in the tree
    // until the listing started next replaces the region's group, and from then on
    // selected_conn_uuid no longer accepts the deleted id.
    _remove_conn_mgr_by_uuid(thread->conn_uuid);
    _refresh_connections();
}
