/*
 * Runs the explorer tab: it hosts the source panel, builds the menu, toolbar and popup actions,
 * and passes their commands to the panel manager, the current source's manager or the worker
 * fleet. Toolbar commands start from the current source, popup commands from
 * _right_clicked_element, which a right click sets before its menu opens. A confirmed source comes
 * from the panel through _on_ok() and leaves on events. Paste, upload and download copy no data
 * here: they fill a FileTransferDef and send it on the signal hub, and a finished transfer comes
 * back to relist the folders that show its target. init() must follow construction, as create()
 * does.
 */
#include "explorer/explore_tab.h"

#include "base/app_status.h"
#include "base/file_dialogs.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"
#include "explorer/panel.h"
#include "explorer/source_base.h"
#include "explorer/connection_tree.h"
#include "explorer/worker_files.h"
#include "fleet/worker_fleet.h"

#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <set>

using vantoracore::CloudNodePtr;
using vantoracore::VNTConn;

namespace {

// suffix is appended to ACTION_NAME_NEW_CONNECTION to form the name of the action, so it must be
// unique within the table.
struct KindEntry {
    VNTConn conn;
    const char* suffix;
};

// The New Connection entries, in menu order.
const std::array<KindEntry, 19> kNewConnKinds{{
    {VNTConn::S3, "_s3"},
    {VNTConn::POSTGRESQL, "_PostgreSQL"},
    {VNTConn::MYSQL, "_MySQL"},
    {VNTConn::SNOWFLAKE, "_Snowflake"},
    {VNTConn::REDSHIFT, "_Redshift"},
    {VNTConn::SQLITE, "_SQLite"},
    {VNTConn::TRINO, "_Trino"},
    {VNTConn::ORACLE, "_Oracle"},
    {VNTConn::MSSQL, "_MSSQL"},
    {VNTConn::ELASTICSEARCH, "_ElasticSearch"},
    {VNTConn::OPENSEARCH, "_Opensearch"},
    {VNTConn::DYNAMODB, "_DynamoDB"},
    {VNTConn::COCKROACHDB, "_CockroachDB"},
    {VNTConn::HANA, "_Hana"},
    {VNTConn::TERADATA, "_Teradata"},
    {VNTConn::DB2, "_Db2"},
    {VNTConn::CLOUDERA, "_Cloudera"},
    {VNTConn::HIVE, "_Hive"},
    {VNTConn::CUSTOM_DB, "_Custom_DB"},
}};

// The kinds that Copy and Paste accept. They match the Copy and Paste rows of kind_table in
// _change_actions_visibility(); a kind added to one of the two places belongs in the other as
// well.
bool is_file_kind(VNTConn kind) {
    return kind == VNTConn::LOCAL_FILE || kind == VNTConn::NODE_FILE || kind == VNTConn::S3;
}

// Directory part of a "/"-separated key: "" without a separator, "/" directly under the root.
QString slash_dirname(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0) return QString();
    QString head = path.left(cut + 1);
    // Closing slashes are stripped unless the head consists of nothing else. "a/b/c.csv" has its
    // cut at 3 and a head of "a/b/", giving "a/b"; "/x" keeps its head "/"; "a//b" gives "a".
    if (head.size() > 1 && head != QString(head.size(), QLatin1Char('/')))
        while (head.endsWith(QLatin1Char('/'))) head.chop(1);
    return head;
}

// Rethrowing is the way to get from an exception_ptr back to the typed exception and its text. The
// pointer must not be null; the callers pass current_exception() from inside a catch block, where
// there is one.
QString cause_text(const std::exception_ptr& ex) {
    try {
        std::rethrow_exception(ex);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

// ---- construction and life cycle

std::unique_ptr<Tab> Exp2Tab::create(const TabSpec& spec) {
    // Construction has two steps, because init() needs members that the constructor leaves unset,
    // such as the panel. A tab made without this function has to be given its init() call
    // separately.
    auto tab = std::make_unique<Exp2Tab>(spec.tab_id, spec.tab_name);
    tab->init();
    return tab;
}

// The task is created in LOAD mode and then shared: the panel and its manager receive the same
// object, so they work with the same mode. It has to exist before _create_widgets(), which passes
// it on.
Exp2Tab::Exp2Tab(int tab_id_, const QString& tab_name_)
    : Tab(tab_id_, tab_name_),
      explore2_task(std::make_shared<Explore2Task>(Explore2Mode::LOAD)),
      events(std::make_unique<Exp2TabEvents>()) {}

Exp2Tab::~Exp2Tab() = default;

void Exp2Tab::init() {
    Tab::init();
    // exp2_panel is set in _create_widgets() and the action list is filled through
    // _create_actions(), so both must have run by the end of Tab::init(). The manager in turn has
    // to exist before _register_events(), which subscribes to its events.
    exp2_panel_mgr = std::make_unique<Exp2WidgetMgr>(exp2_panel, explore2_task);
    // Points at the object that worker_fleet_ops() returns by reference; the tab does not own it.
    worker_fleet = &worker_fleet_ops();
    copy_source.reset();
    _right_clicked_element.reset();
    _register_events();
}

// Null before init() has created the panel manager, and also when the panel has no current source.
// Callers therefore test the result before using it.
std::shared_ptr<Exp2ConnMgr> Exp2Tab::current_conn_mgr() const {
    return exp2_panel_mgr ? exp2_panel_mgr->current_conn_mgr() : nullptr;
}

void Exp2Tab::_create_widgets() {
    primary_h_layout = new QHBoxLayout(tab_widget);
    primary_h_layout->setObjectName(QStringLiteral("primary_h_layout"));
    primary_h_layout->setContentsMargins(0, 0, 0, 0);
    // The panel gets tab_widget as its Qt parent, which deletes it; exp2_panel is a plain pointer
    // for access and must not be deleted separately.
    exp2_panel = new Exp2Widget(tab_widget, explore2_task);
    primary_h_layout->addWidget(exp2_panel);
}

void Exp2Tab::_register_events() {
    exp2_panel_mgr->events->on_ok_connect(
        this, [this](std::shared_ptr<Explore2Result> explore2_result) { _on_ok(explore2_result); });
    // The tree belongs to the panel widget and not to its manager, so its clicks are subscribed to
    // directly here.
    Exp2ConnTreeWidgetEvents* tree_events = exp2_panel->conn_tree_widget->events.get();
    tree_events->on_conn_tree_item_right_clicked_connect(
        this, [this](ExploreConnTreeElementPtr element) { _on_conn_tree_item_right_clicked(element); });
    tree_events->on_conn_tree_item_clicked_connect(
        this, [this](ExploreConnTreeElementPtr element) { _on_conn_tree_item_clicked(element); });
    for (const auto& tab_action : tab_action_list) {
        if (!tab_action->name.contains(QLatin1String("popup")) || tab_action->location != QLatin1String("popup"))
            continue;
        // Closing a popup by a choice or by clicking elsewhere hides the menu either way, so this
        // one signal covers both. Qt does not support an exception leaving a slot it has called,
        // hence run_guarded around the handler.
        connect(tab_action->popup_menu.data(), &QMenu::aboutToHide, this,
                [this] { run_guarded([this] { _on_connection_popup_menu_hide(); }); });
    }
    // A finished upload into a folder a source shows lists that folder again.
    signals()->connect_to_on_file_transfer_finished(this, [this](const vantoracore::FileTransferDefPtr& def) {
        run_guarded([&] { _on_file_transfer_finished(def); });
    });
    // A worker-bound source becomes current only once its worker is ready, after the click: follow it.
    exp2_panel_mgr->events->on_current_connection_mgr_changed_connect(this,
                                                                      [this] { _change_actions_visibility(); });
}

// The dictionary has no influence and the answer is true whenever initialize() returns. Needs
// init() before it, since that creates the panel manager.
bool Exp2Tab::open(const std::optional<QVariantMap>& open_dict) {
    (void)open_dict;
    exp2_panel_mgr->initialize();
    return true;
}

void Exp2Tab::gained_focus() {
    Tab::gained_focus();
    // The current source may have changed while another tab was in front, so the toolbar is worked
    // out again on each return to this one.
    _change_actions_visibility();
}

// There is no null check on the panel manager, so this may be called only on a tab that has been
// through init().
void Exp2Tab::delete_() {
    Tab::delete_();
    exp2_panel_mgr->delete_();
}

QStringList Exp2Tab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("save"),   QStringLiteral("save_as"),     QStringLiteral("save_toolbar"),
            QStringLiteral("rename"), QStringLiteral("export_data"), QStringLiteral("apply_steps")};
}

void Exp2Tab::_on_ok(const std::shared_ptr<Explore2Result>& explore2_result) {
    // A missing result sends nothing, so subscribers can rely on getting a record. They get the
    // record itself, not the shared pointer to it.
    if (explore2_result) events->on_explore2_ok(*explore2_result);
}

void Exp2Tab::_on_conn_tree_item_clicked(const ExploreConnTreeElementPtr& tree_element) {
    (void)tree_element;
    // The clicked element is not needed: the method asks the panel for the selected row itself. A
    // click can change which row Edit Conn and Delete Conn refer to even when the source on
    // display stays the same.
    _change_actions_visibility();
}

// ---- the action table

void Exp2Tab::_create_actions() {
    // Entries name their parents by string, and each parent is created ahead of its children; keep
    // that order when adding one. The names serve as keys too: _change_actions_visibility() and
    // _popup_menu() find their actions by them, so renaming an action here affects both.
    IconManager& ic = *icons;
    const QString explore_menu = QStringLiteral("explore2_menu");
    // The "_main" suffix keeps the heading in the main menu apart from the toolbar action that is
    // built on the same base name.
    const QString upload_main = ACTION_NAME_UPLOAD + QStringLiteral("_main");
    const QString new_conn_main = ACTION_NAME_NEW_CONNECTION + QStringLiteral("_main");
    const QString conn_popup = QStringLiteral("conn_popup");
    const QString worker_popup = QStringLiteral("worker_conn_popup");

    create_action(explore_menu, {.text = QStringLiteral("Explore"), .location = QStringLiteral("main_menu")});
    create_action(QStringLiteral("reload"), {.text = QStringLiteral("Reload"),
                                             .icon = ic.reload_icon(),
                                             .on_action = [this] { _on_reload(); },
                                             .tooltip = QStringLiteral("Reload"),
                                             .menu_parent_name = explore_menu});
    create_action(ACTION_NAME_COPY, {.text = QStringLiteral("Copy"),
                                     .icon = ic.copy_icon(),
                                     .on_action = [this] { _on_copy(); },
                                     .tooltip = QStringLiteral("Copy selected files and folders"),
                                     .menu_parent_name = explore_menu});
    create_action(ACTION_NAME_PASTE, {.text = QStringLiteral("Paste"),
                                      .icon = ic.copy_icon(),
                                      .on_action = [this] { _on_paste(); },
                                      .tooltip = QStringLiteral("Paste selected files and folders"),
                                      .menu_parent_name = explore_menu});
    create_action(upload_main, {.text = QStringLiteral("Upload"), .location = QStringLiteral("main_menu")});
    create_action(ACTION_NAME_UPLOAD, {.text = QStringLiteral("Upload"),
                                       .icon = ic.upload_icon(),
                                       .on_action = [this] { _on_upload(); },
                                       .location = QStringLiteral("both"),
                                       .tooltip = QStringLiteral("Upload files to this target"),
                                       .menu_parent_name = upload_main,
                                       .add_drop_down_menu_to_toolbar = true});
    // Has the same effect as the Upload button itself. It exists so that the button's drop-down
    // offers files and directory side by side.
    create_action(ACTION_NAME_UPLOAD_FILES, {.text = QStringLiteral("Upload files"),
                                             .icon = ic.upload_icon(),
                                             .on_action = [this] { _on_upload(); },
                                             .location = QStringLiteral("both"),
                                             .tooltip = QStringLiteral("Upload files to this target"),
                                             .menu_parent_name = upload_main,
                                             .toolbar_parent_name = ACTION_NAME_UPLOAD});
    create_action(ACTION_NAME_UPLOAD_DIRECTORY,
                  {.text = QStringLiteral("Upload directory"),
                   .icon = ic.upload_icon(),
                   .on_action = [this] { _on_upload(true); },
                   .location = QStringLiteral("both"),
                   .tooltip = QStringLiteral("Upload a directory and its contents to this target"),
                   .menu_parent_name = upload_main,
                   .toolbar_parent_name = ACTION_NAME_UPLOAD});
    create_action(ACTION_NAME_DOWNLOAD, {.text = QStringLiteral("Download"),
                                         .icon = ic.download_icon(),
                                         .on_action = [this] { _on_download(); },
                                         .tooltip = QStringLiteral("Download this item(s)"),
                                         .menu_parent_name = explore_menu});
    create_action(ACTION_NAME_NEW_FOLDER, {.text = QStringLiteral("New Folder"),
                                           .icon = ic.new_folder_icon(),
                                           .on_action = [this] { _on_new_folder(); },
                                           .tooltip = QStringLiteral("Add new folder"),
                                           .menu_parent_name = explore_menu});
    create_action(ACTION_NAME_DELETE, {.text = QStringLiteral("Delete"),
                                       .icon = ic.delete_icon(),
                                       .on_action = [this] { _on_nav_tree_item_delete_request(); },
                                       .tooltip = QStringLiteral("Delete selected files and folders"),
                                       .menu_parent_name = explore_menu});
    create_action(ACTION_NAME_RUN_SCRIPT, {.text = QStringLiteral("Run Script"),
                                           .icon = ic.run_script_icon(),
                                           .on_action = [this] { _on_run_script(); },
                                           .tooltip = QStringLiteral("Run selected script (.sh .py ..) on Ruzid Ivedur"),
                                           .menu_parent_name = explore_menu});
    create_action(ACTION_NAME_INSTALL_DRIVER, {.text = QStringLiteral("Install Driver"),
                                               .icon = ic.install_driver_icon(),
                                               .on_action = [this] { _on_install_driver(); },
                                               .tooltip = QStringLiteral("Install Database Driver on Ruzid Ivedur"),
                                               .menu_parent_name = explore_menu});
    create_action(new_conn_main, {.text = QStringLiteral("New Connection"), .location = QStringLiteral("main_menu")});
    // The action is kept because _on_new_connection_toolbar_click() opens its popup menu, the one
    // that the entries of the loop below join through toolbar_parent_name.
    new_conn_toolbar_tab_action = create_action(ACTION_NAME_NEW_CONNECTION,
                                                {.text = QStringLiteral("New Conn"),
                                                 .icon = ic.new_connection_icon(),
                                                 .on_action = [this] { _on_new_connection_toolbar_click(); },
                                                 .location = QStringLiteral("toolbar"),
                                                 .tooltip = QStringLiteral("New Connection"),
                                                 .add_drop_down_menu_to_toolbar = true});
    for (const KindEntry& entry : kNewConnKinds) {
        const QString display_name = vantoracore::VNTConnNames::get_name(entry.conn);
        const QIcon icon = ic.get_icon_by_conn_type(entry.conn);
        // Copied so that the lambda carries its own value; the action runs long after the loop has
        // ended.
        const VNTConn kind = entry.conn;
        // For the first row the name is ACTION_NAME_NEW_CONNECTION followed by "_s3". A null icon
        // is passed as no icon at all, so a kind without a picture does not get an empty one.
        create_action(ACTION_NAME_NEW_CONNECTION + QLatin1String(entry.suffix),
                      {.text = display_name,
                       .icon = icon.isNull() ? std::optional<QIcon>() : std::optional<QIcon>(icon),
                       .on_action = [this, kind] { _on_new_connection(kind); },
                       .location = QStringLiteral("both"),
                       .tooltip = QStringLiteral("New ") + display_name + QStringLiteral(" Connection"),
                       .menu_parent_name = new_conn_main,
                       .toolbar_parent_name = ACTION_NAME_NEW_CONNECTION});
    }
    create_action(ACTION_NAME_EDIT_CONNECTION, {.text = QStringLiteral("Edit Conn"),
                                                .icon = ic.edit_connection_icon(),
                                                .on_action = [this] { _on_edit_current_connection(); },
                                                .tooltip = QStringLiteral("Edit Current Connection"),
                                                .menu_parent_name = explore_menu});
    create_action(ACTION_NAME_DELETE_CONNECTION, {.text = QStringLiteral("Delete Conn"),
                                                  .icon = ic.delete_connection_icon(),
                                                  .on_action = [this] { _on_delete_current_connection(); },
                                                  .tooltip = QStringLiteral("Delete Current Connection"),
                                                  .menu_parent_name = explore_menu});
    create_action(conn_popup, {.location = QStringLiteral("popup")});
    // The suffix makes this a separate action from the toolbar's Edit Conn. This one edits the
    // right-clicked row, the toolbar one the panel's current connection. The exact name comparison
    // in _change_actions_visibility() does not match it either.
    create_action(ACTION_NAME_EDIT_CONNECTION + QStringLiteral("_conn_popup"),
                  {.text = QStringLiteral("Edit Conn"),
                   .icon = ic.edit_connection_icon(),
                   .on_action = [this] { _on_edit_connection(); },
                   .location = QStringLiteral("popup"),
                   .tooltip = QStringLiteral("Edit Connection"),
                   .popup_parent_name = conn_popup});
    create_action(ACTION_NAME_DELETE_CONNECTION + QStringLiteral("_conn_popup"),
                  {.text = QStringLiteral("Delete Conn"),
                   .icon = ic.delete_connection_icon(),
                   .on_action = [this] { _on_delete_connection(); },
                   .location = QStringLiteral("popup"),
                   .tooltip = QStringLiteral("Delete Connection"),
                   .popup_parent_name = conn_popup});
    create_action(worker_popup, {.location = QStringLiteral("popup")});

    // One row for each worker command. The handlers are the methods that VNT_WORKER_COMMAND
    // defines below, which all take no arguments and find their worker on their own.
    // separator_after is set on Worker Log alone, so a line divides the pages and logs from the
    // commands that stop, restart or remove a worker.
    struct WorkerEntry {
        QString name, text;
        QIcon icon;
        void (Exp2Tab::*handler)();
        QString tooltip;
        bool separator_after;
    };
    const std::vector<WorkerEntry> worker_entries{
        {ACTION_NAME_SSH, QStringLiteral("Terminal"), ic.ssh_icon(), &Exp2Tab::_on_ssh,
         QStringLiteral("Open SSH terminal"), false},
        {ACTION_NAME_NOTEBOOK, QStringLiteral("Notebook"), ic.jupyter_icon(), &Exp2Tab::_on_notebook,
         QStringLiteral("Start and connect Jupyter Lab Server and connect on Ruzid Ivedur\nConsumes ~100MB RAM"), false},
        {ACTION_NAME_MLFLOW, QStringLiteral("MLflow"), ic.mlflow_icon(), &Exp2Tab::_on_mlflow,
         QStringLiteral("Start and connect MLflow Web Server on Ruzid Ivedur\nConsumes ~200MB RAM"), false},
        {ACTION_NAME_AIRFLOW, QStringLiteral("Airflow"), ic.airflow_icon(), &Exp2Tab::_on_airflow,
         QStringLiteral("Start and connect Airflow Web Server on Ruzid Ivedur\nConsumes ~400MB RAM, *for development "
                        "purposes only*"),
         false},
        {ACTION_NAME_WORKER_LOG, QStringLiteral("Worker Log"), ic.node_log_icon(), &Exp2Tab::_on_node_log,
         QStringLiteral("Display Ruzid Ivedur logs"), true},
        {ACTION_NAME_STOP, QStringLiteral("Stop"), ic.stop_icon(), &Exp2Tab::_on_stop,
         QStringLiteral("Stop the selected Ruzid Ivedur"), false},
        {ACTION_NAME_START, QStringLiteral("Resume"), ic.start_icon(), &Exp2Tab::_on_start,
         QStringLiteral("Resume selected (stopped) Ruzid Ivedur"), false},
        {ACTION_NAME_REBOOT, QStringLiteral("Reboot"), ic.restart_icon(), &Exp2Tab::_on_reboot,
         QStringLiteral("Reboot the selected Ruzid Ivedur OS"), false},
        {ACTION_NAME_RESET, QStringLiteral("Reset"), ic.reset_icon(), &Exp2Tab::_on_reset,
         QStringLiteral("Reset the Vantora AI Service on selected Ruzid Ivedur (faster than reboot)"), false},
        {ACTION_NAME_TERMINATE, QStringLiteral("Terminate"), ic.terminate_icon(), &Exp2Tab::_on_terminate,
         QStringLiteral("Terminate Ruzid Ivedur"), false},
    };
    for (const WorkerEntry& entry : worker_entries) {
        // The lambda must own a copy of the method pointer: worker_entries is a local vector and
        // is gone once this method returns, while the action lives on.
        const auto handler = entry.handler;
        create_action(entry.name, {.text = entry.text,
                                   .icon = entry.icon,
                                   .on_action = [this, handler] { (this->*handler)(); },
                                   .location = QStringLiteral("popup"),
                                   .tooltip = entry.tooltip,
                                   .popup_parent_name = worker_popup,
                                   .add_seperator_after = entry.separator_after});
    }
}

// ---- toolbar visibility by source kind

void Exp2Tab::_change_actions_visibility() {
    const std::shared_ptr<Exp2ConnMgr> conn_mgr = current_conn_mgr();
    // Without a current source the toolbar keeps the state it had. The panel's change event calls
    // this again as soon as there is one.
    if (!conn_mgr) return;
    // Commands listed here show just for the kinds named beside them. Folders can be created in a
    // bucket source, for instance, but Delete is not offered there. The table is built once, on
    // the first call. The handlers test the kind on their own, so a change here usually needs one
    // there.
    static const std::map<QString, std::set<VNTConn>> kind_table{
        {ACTION_NAME_COPY, {VNTConn::LOCAL_FILE, VNTConn::NODE_FILE, VNTConn::S3}},
        {ACTION_NAME_PASTE, {VNTConn::LOCAL_FILE, VNTConn::NODE_FILE, VNTConn::S3}},
        {ACTION_NAME_UPLOAD, {VNTConn::NODE_FILE, VNTConn::S3}},
        {ACTION_NAME_DOWNLOAD, {VNTConn::NODE_FILE, VNTConn::S3}},
        {ACTION_NAME_NEW_FOLDER, {VNTConn::LOCAL_FILE, VNTConn::NODE_FILE, VNTConn::S3}},
        {ACTION_NAME_DELETE, {VNTConn::LOCAL_FILE, VNTConn::NODE_FILE}},
        {ACTION_NAME_RUN_SCRIPT, {VNTConn::NODE_FILE}},
    };
    const VNTConn kind = conn_mgr->conn_conf->conn_type;
    // Edit Conn and Delete Conn act on the row chosen in the tree, which may not be the source on display.
    const Exp2DefinedConnectionPtr selected = exp2_panel_mgr->selected_defined_conn();
    // Goes over the whole list and acts on those with a toolbar button. An action that matches no
    // branch, such as Reload, keeps the visibility it has.
    for (const auto& tab_action : tab_action_list) {
        if (!tab_action->toolbar_action) continue;
        const QString& name = tab_action->name;
        // Table lookup comes first. For Edit Conn and Delete Conn, a selected row whose uuid
        // differs from the current source decides by its own editable flag; with no row selected,
        // or the same one, the current manager's is_editable() decides.
        if (const auto it = kind_table.find(name); it != kind_table.end())
            _change_action_visibility(tab_action.get(), it->second.count(kind) > 0);
        else if (name == ACTION_NAME_EDIT_CONNECTION || name == ACTION_NAME_DELETE_CONNECTION)
            _change_action_visibility(tab_action.get(), selected && selected->uuid != conn_mgr->uuid ? selected->editable
                                                                                                       : conn_mgr->is_editable());
        else if (name == ACTION_NAME_INSTALL_DRIVER)
            _change_action_visibility(tab_action.get(), conn_mgr->can_install_driver());
    }
}

// ---- popups

void Exp2Tab::_on_conn_tree_item_right_clicked(const ExploreConnTreeElementPtr& tree_element) {
    // Stored before the lookup below, because _get_right_clicked_node() reads it. A null element
    // is stored as well: it clears the previous choice, so that a later popup command cannot act
    // on an old row.
    _right_clicked_element = tree_element;
    const CloudNodePtr node = _get_right_clicked_node();
    if (!tree_element) return;
    // A row that is neither kind of connection opens no popup.
    if (tree_element->is_non_worker_connection())
        _popup_menu(QStringLiteral("conn_popup"), node);
    else if (tree_element->is_worker_connection())
        _popup_menu(QStringLiteral("worker_conn_popup"), node);
}

void Exp2Tab::_popup_menu(const QString& action_name, const CloudNodePtr& node) {
    for (const auto& tab_action : tab_action_list) {
        // Name and location must both match, and the first match ends the search. An unknown name
        // opens nothing.
        if (tab_action->name != action_name || tab_action->location != QLatin1String("popup")) continue;
        QMenu* menu = tab_action->popup_menu;
        if (!menu) return;
        // A worker the fleet no longer lists (node null): nothing to run its life cycle on, no page to open. The
        // entries follow the core's record as it is now (the one the workers tab's tool bar acts on); Reset, which
        // restarts the sessions' processes through the agent, is offered while the agent answers.
        for (QAction* entry : menu->actions()) {
            // Entries are recognised by a name contained in their object name, and the first hit
            // decides, so a new name that contains one of these would be caught by the earlier
            // branch. Life-cycle entries are hidden when they do not apply, while the pages and
            // the log stay visible but greyed.
            const QString object_name = entry->objectName();
            const auto has = [&object_name](const QString& name) { return object_name.contains(name); };
            if (has(ACTION_NAME_START))
                entry->setVisible(node && node->can_start);
            else if (has(ACTION_NAME_STOP))
                entry->setVisible(node && node->can_stop);
            else if (has(ACTION_NAME_REBOOT))
                entry->setVisible(node && node->can_reboot);
            else if (has(ACTION_NAME_RESET))
                entry->setVisible(node && node->ready);
            else if (has(ACTION_NAME_TERMINATE))
                entry->setVisible(node && node->can_be_terminated);
            else if (has(ACTION_NAME_SSH) || has(ACTION_NAME_NOTEBOOK) || has(ACTION_NAME_MLFLOW) ||
                     has(ACTION_NAME_AIRFLOW) || has(ACTION_NAME_WORKER_LOG))
                entry->setEnabled(node && node->ready);
        }
        // popup() returns at once and does not wait for a choice as exec() would. The chosen
        // command runs later and reads _right_clicked_element then, so that member must not be
        // cleared here.
        menu->popup(QCursor::pos() + QPoint(10, 10));
        return;
    }
}

// The right-clicked row need not be the current connection. Once the menu is gone the mark in the
// tree goes back to the current one.
void Exp2Tab::_on_connection_popup_menu_hide() { exp2_panel_mgr->mark_current_conn_as_selected(); }

CloudNodePtr Exp2Tab::_get_right_clicked_node() const {
    // Null for no element and for a row that is not tied to a worker. The fleet is asked afresh on
    // each call, so a command sees the worker as it is when the command runs and not as it was
    // when the menu opened.
    if (!_right_clicked_element || !_right_clicked_element->node_instance_id) return nullptr;
    return worker_fleet->find_node_by_instance_id(_right_clicked_element->node_instance_id,
                                                  _right_clicked_element->region);
}

// ---- connection and folder commands

void Exp2Tab::_on_reload() { exp2_panel_mgr->on_reload(); }

void Exp2Tab::_on_new_connection_toolbar_click() {
    // Opens the same menu as the button's drop-down arrow, so a click on either part of the button
    // leads to the list of kinds.
    new_conn_toolbar_tab_action->popup_menu->popup(QCursor::pos() + QPoint(10, 20));
}

void Exp2Tab::_on_new_connection(VNTConn conn_type) {
    // Going online would not help a kind this build cannot connect to: say so first.
    if (!Exp2WidgetMgr::has_client_for(conn_type)) return exp2_panel_mgr->_refuse_kind_without_client(conn_type);
    // The panel gets the request only after both checks have passed. A false answer ends the
    // command without a message from this method.
    if (!worker_fleet->verify_wn_is_active()) return;
    exp2_panel_mgr->on_new_connection(conn_type);
}

void Exp2Tab::_on_edit_current_connection() { exp2_panel_mgr->on_edit_current_connection(); }

void Exp2Tab::_on_edit_connection() {
    // Works on the region and uuid of the right-clicked row, which may differ from the source on
    // display; _on_edit_current_connection() leaves that choice to the panel. The delete pair
    // below is split in the same way.
    if (!_right_clicked_element) return;
    exp2_panel_mgr->on_edit_connection(_right_clicked_element->region, _right_clicked_element->uuid);
}

void Exp2Tab::_on_delete_connection() {
    if (!_right_clicked_element) return;
    exp2_panel_mgr->on_delete_connection(_right_clicked_element->region, _right_clicked_element->uuid);
}

void Exp2Tab::_on_delete_current_connection() { exp2_panel_mgr->on_delete_current_connection(); }

void Exp2Tab::_on_new_folder() { exp2_panel_mgr->on_new_folder(); }

void Exp2Tab::_on_nav_tree_item_delete_request() { exp2_panel_mgr->on_nav_tree_item_delete_request(); }

void Exp2Tab::_on_run_script() {
    const std::shared_ptr<Exp2ConnMgr> conn_mgr = current_conn_mgr();
    if (!conn_mgr) return;
    // Running scripts exists only in the manager for worker files, so the cast doubles as the test
    // of the kind; for other sources the command does nothing.
    auto* wn_file = dynamic_cast<Exp2WnFileConnMgr*>(conn_mgr.get());
    if (!wn_file) return;
    wn_file->on_run_script();
}

void Exp2Tab::_on_install_driver() {
    const std::shared_ptr<Exp2ConnMgr> conn_mgr = current_conn_mgr();
    // Repeats the test that decides whether the button shows, so a call that comes while the
    // toolbar is out of date does nothing.
    if (!conn_mgr || !conn_mgr->can_install_driver()) return;
    conn_mgr->on_install_driver();
}

// ---- worker commands

namespace {
// Says whether a worker command also requires the worker's ready flag, or just that a worker is
// found.
enum class NeedsReady { NO, YES };
}

// Defines a whole handler: look up the right-clicked worker, show text if there is none or it is
// not ready where that is required, otherwise run call. The call argument is pasted in after the
// declaration of node, so it can use that local variable by name; renaming it breaks the uses
// below. text has to be a string literal, as QStringLiteral demands.
#define VNT_WORKER_COMMAND(method, needs_ready, text, call)                  \
    void Exp2Tab::method() {                                                  \
        const CloudNodePtr node = _get_right_clicked_node();                  \
        if (!node || (needs_ready == NeedsReady::YES && !node->ready)) {      \
            message_box->information(QStringLiteral(text));                    \
            return;                                                           \
        }                                                                     \
        call;                                                                 \
    }

// Commands marked NO also reach a worker that is not ready, as they must: a stopped worker has to
// be resumable. For those the state is not tested here; _popup_menu() has already matched the
// life-cycle entries to the worker's flags.
VNT_WORKER_COMMAND(_on_ssh, NeedsReady::NO, "Please select a Ruzid Ivedur to use ssh connection.",
                   worker_fleet->ssh_node(node))
VNT_WORKER_COMMAND(_on_notebook, NeedsReady::YES, "Please select a Ruzid Ivedur which is ready to use Jupyter Notebook",
                   worker_fleet->notebook_node(node))
VNT_WORKER_COMMAND(_on_mlflow, NeedsReady::YES, "Please select a Ruzid Ivedur which is ready to use Mlflow",
                   worker_fleet->mlflow_node(node))
VNT_WORKER_COMMAND(_on_airflow, NeedsReady::YES, "Please select a Ruzid Ivedur which is ready to use Airflow",
                   worker_fleet->airflow_node(node))
VNT_WORKER_COMMAND(_on_node_log, NeedsReady::YES, "Please select a Ruzid Ivedur which is ready to see its logs",
                   worker_fleet->get_node_logs(node))
VNT_WORKER_COMMAND(_on_stop, NeedsReady::NO, "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to stop.",
                   worker_fleet->stop_worker(node))
VNT_WORKER_COMMAND(_on_start, NeedsReady::NO, "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to resume.",
                   worker_fleet->start_or_reboot(node, false))
VNT_WORKER_COMMAND(_on_reboot, NeedsReady::NO, "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to reboot.",
                   worker_fleet->reboot_worker(node))
VNT_WORKER_COMMAND(_on_reset, NeedsReady::NO, "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to reset",
                   worker_fleet->reset_node(node))
VNT_WORKER_COMMAND(_on_terminate, NeedsReady::NO,
                   "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to terminate.",
                   worker_fleet->terminate_worker(node))

#undef VNT_WORKER_COMMAND

// ---- copy and paste

void Exp2Tab::copy() { _on_copy(); }

// Runs the same handler as the Paste action, so both routes share its checks and messages.
void Exp2Tab::paste() { _on_paste(); }

// Needs a current source: the pointer is used without a test, and both callers have made sure of
// it. False means that nothing was selected, that the user has been told and that the previous
// copy_source is unchanged.
bool Exp2Tab::_set_copy_source_with_selection() {
    const std::shared_ptr<Exp2ConnMgr> conn_mgr = current_conn_mgr();
    // Must come before selected_path is read, so that the path reflects what is selected in the
    // view now. Paste and upload keep the same order.
    conn_mgr->sync_selection();
    QString path = conn_mgr->selected_path.value_or(QString());
    if (path.isEmpty()) {
        popup_error(QStringLiteral("Please select an item to copy"), {.user_error = true});
        return false;
    }
    // A folder key may end in "/". Without this step the directory part of "data/in/" would be
    // "data/in", the folder itself; with it the path is "data/in" and the directory part "data".
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    // Local paths follow the platform's rules, bucket and worker keys are always "/"-separated.
    QString folder = slash_dirname(path);
    // For a bare name QFileInfo would answer ".", so an empty directory part is left empty and is
    // not replaced.
    if (conn_mgr->conn_conf->conn_type == VNTConn::LOCAL_FILE && !folder.isEmpty()) folder = QFileInfo(path).path();
    // The configuration is cloned because a manager may write a later selection into its own one,
    // as the worker files manager does; the copied item must not change with it.
    copy_source = std::make_shared<CopySource>(conn_mgr->conn_conf->clone(), QStringList{path}, folder,
                                               conn_mgr->region, conn_mgr->node);
    return true;
}

void Exp2Tab::_on_copy() {
    const std::shared_ptr<Exp2ConnMgr> conn_mgr = current_conn_mgr();
    // Other kinds are ignored without a message, while _on_paste() tells the user about an
    // unsupported target.
    if (!conn_mgr || !is_file_kind(conn_mgr->conn_conf->conn_type)) return;
    _set_copy_source_with_selection();
}

void Exp2Tab::_on_paste() {
    // Pasting does not clear copy_source, so the same item can be pasted again into another place.
    if (!copy_source) {
        popup_error(QStringLiteral("Please copy an item first before pasting"), {.user_error = true});
        return;
    }
    const std::shared_ptr<Exp2ConnMgr> conn_mgr = current_conn_mgr();
    if (!conn_mgr) return;
    const VNTConn kind = conn_mgr->conn_conf->conn_type;
    if (!is_file_kind(kind)) {
        popup_error(QStringLiteral("Pasting to target type : ") + vantoracore::vnt_conn_name(kind) +
                    QStringLiteral(" is not supported yet"));
        return;
    }
    const vantoracore::CloudRegionPtr& source_region = copy_source->region;
    const vantoracore::CloudRegionPtr& target_region = conn_mgr->region;
    // Regions are compared by hash_key(), and only when both are known and neither is local. A
    // copy between a local source and a worker or bucket therefore passes, whichever end is local;
    // two different remote regions are refused.
    if (source_region && target_region && source_region->hash_key() != target_region->hash_key() &&
        !source_region->is_local && !target_region->is_local) {
        popup_error(QStringLiteral("Transfer file source and destination regions must be same. \nSource : ") +
                        source_region->name + QStringLiteral("\nDestination: ") + target_region->name,
                    {.user_error = true});
        return;
    }
    conn_mgr->sync_selection();
    const QString target_dir = conn_mgr->selected_path.value_or(QString());
    // Unlike upload, paste does not fall back on the folder the view shows: without a selection it
    // stops here.
    if (target_dir.isEmpty()) {
        popup_error(QStringLiteral("Please select a directory to paste"), {.user_error = true});
        return;
    }
    // The request takes a clone of the target's configuration, so a later selection in the view
    // does not change a request already sent. The source side was cloned at the time of the copy
    // and is shared by repeated pastes.
    auto request = std::make_shared<vantoracore::FileTransferDef>();
    request->source_conn_conf = copy_source->conn_conf;
    request->source_node = copy_source->node;
    request->source_path_list = copy_source->path_list;
    request->source_path_to_cut = copy_source->source_path_to_cut;
    request->target_conn_conf = conn_mgr->conn_conf->clone();
    request->target_node = conn_mgr->node;
    request->target_dir_path = target_dir;
    request->skip_unmodified_files = false;
    signals()->on_file_transfer_request(request);
}

// ---- upload and download

void Exp2Tab::_on_upload(bool upload_directory) {
    logger->debug(QStringLiteral("Upload beginning"));
    const std::shared_ptr<Exp2ConnMgr> conn_mgr = current_conn_mgr();
    if (!conn_mgr) return;
    const VNTConn kind = conn_mgr->conn_conf->conn_type;
    // The same two kinds as the Upload row of kind_table. They are tested again because the menu
    // entry can be reached without the toolbar button.
    if (kind != VNTConn::NODE_FILE && kind != VNTConn::S3) {
        popup_error(QStringLiteral("Target explore type: ") + vantoracore::vnt_conn_name(kind) +
                    QStringLiteral(" to upload is not supported yet"));
        return;
    }
    // Nothing selected: the folder the view shows (a worker's home, a bucket's top) is the target.
    conn_mgr->sync_selection();
    QString target_dir = conn_mgr->selected_path.value_or(QString());
    // A selected folder is the target as it stands; the step below is for files only.
    if (!target_dir.isEmpty() && !conn_mgr->selected_is_folder) {
        // A selected file: its folder ("" for a file at a bucket's top, which is the shown folder).
        const qsizetype slash = target_dir.lastIndexOf(QLatin1Char('/'));
        // Traced for three files: "in/a.csv" has its slash at 2 and gives "in"; "/a.csv" has it at
        // 0 and gives "/", where left(0) would lose the root; "a.csv" has none and gives "", which
        // the next step replaces with the shown folder.
        target_dir = slash > 0 ? target_dir.left(slash) : slash == 0 ? QStringLiteral("/") : QString();
    }
    if (target_dir.isEmpty()) target_dir = conn_mgr->shown_folder().value_or(QString());
    if (target_dir.isEmpty()) {
        popup_error(QStringLiteral("Please select a directory to upload"), {.user_error = true});
        return;
    }
    try {
        FileDialogRequest request;
        request.parent = tab_widget;
        request.dir = app_status->last_used_folder;
        if (upload_directory) {
            request.kind = FileDialogKind::EXISTING_DIRECTORY;
            request.caption = QStringLiteral("Open Folder");
        } else {
            request.kind = FileDialogKind::OPEN_FILES;
            request.caption = QStringLiteral("Open File");
        }
        const FileDialogAnswer answer = run_file_dialog(request);
        // Has to come before first() is used: a cancelled dialog has no path to offer. Leaving
        // here sends nothing and shows no message.
        if (answer.cancelled()) return;
        const QStringList paths = upload_directory ? QStringList{answer.first()} : answer.paths;
        auto transfer = std::make_shared<vantoracore::FileTransferDef>();
        // A local file configuration without a node stands for this computer as the source.
        // Download uses the same pair for its target.
        transfer->source_conn_conf = std::make_shared<vantoracore::LocalFileConnConf>();
        transfer->source_node = nullptr;
        transfer->target_conn_conf = conn_mgr->conn_conf->clone();
        transfer->target_node = conn_mgr->node;
        transfer->source_path_list = paths;
        transfer->target_dir_path = target_dir;
        // The first path alone decides which part is cut, so this relies on all chosen files lying
        // in one folder. For "/home/u/in/a.csv" it is "/home/u/in"; for a chosen directory
        // "/home/u/in" it is "/home/u".
        transfer->source_path_to_cut = QFileInfo(paths.first()).path();
        transfer->skip_unmodified_files = false;
        signals()->on_file_transfer_request(transfer);
    } catch (...) {
        // Whatever fails in the block, from the dialog to a directly called receiver of the
        // request, is reported under this one heading, with the original text as its cause.
        // cause_text() has to be called inside the catch block, as current_exception() is null
        // outside it.
        report_uncaught_exception(std::make_exception_ptr(vantoracore::CoreError(
            vantoracore::ErrorKind::OSError, QStringLiteral("Couldn't open file"), cause_text(std::current_exception()))));
    }
}

// Decides whether a source shows the place a transfer wrote to. It compares the kind first, then
// the bucket or the worker, but not the folder; relist_folder() is given the folder.
bool Exp2Tab::_shows_target_of(const Exp2ConnMgr& conn_mgr, const vantoracore::FileTransferDef& def) {
    if (!conn_mgr.conn_conf || !def.target_conn_conf) return false;
    const vantoracore::ConnConf& shown = *conn_mgr.conn_conf;
    const vantoracore::ConnConf& target = *def.target_conn_conf;
    if (shown.conn_type != target.conn_type) return false;
    if (shown.conn_type == VNTConn::S3) {
        // Both casts rest on the tests above: the two kinds are equal and the shown one is S3.
        const auto& a = static_cast<const vantoracore::S3ConnConf&>(shown);
        const auto& b = static_cast<const vantoracore::S3ConnConf&>(target);
        if (a.s3_bucket != b.s3_bucket) return false;
    }
    // Sources that are not on a worker are settled here: a bucket has already matched by name, and
    // for a local source the kind alone is enough. Worker files also need both nodes present and
    // the same.
    if (shown.conn_type != VNTConn::NODE_FILE) return true;
    return conn_mgr.node && def.target_node && conn_mgr.node->same_node(*def.target_node);
}

void Exp2Tab::_on_file_transfer_finished(const vantoracore::FileTransferDefPtr& def) {
    if (!def || !exp2_panel_mgr) return;
    std::vector<std::shared_ptr<Exp2ConnMgr>> shown = exp2_panel_mgr->conn_mgr_list();
    // The current manager is added only if the list does not hold it already, so no folder is
    // listed twice for one transfer.
    if (const std::shared_ptr<Exp2ConnMgr> current = current_conn_mgr();
        current && std::find(shown.begin(), shown.end(), current) == shown.end())
        shown.push_back(current);
    // Goes through the whole list and not just the source on display, so another open source that
    // shows the same target is brought up to date as well.
    for (const std::shared_ptr<Exp2ConnMgr>& conn_mgr : shown)
        if (conn_mgr && _shows_target_of(*conn_mgr, *def)) conn_mgr->relist_folder(def->target_dir_path);
}

void Exp2Tab::_on_download() {
    logger->debug(QStringLiteral("Download beginning"));
    const std::shared_ptr<Exp2ConnMgr> conn_mgr = current_conn_mgr();
    if (!conn_mgr) return;
    const VNTConn kind = conn_mgr->conn_conf->conn_type;
    if (kind != VNTConn::NODE_FILE && kind != VNTConn::S3) {
        popup_error(QStringLiteral("Download from Explore type: ") + vantoracore::vnt_conn_name(kind) +
                    QStringLiteral(" is not supported yet"));
        return;
    }
    // Download takes its source from the same copy_source as Copy, so it replaces what a later
    // paste would use, even if the folder dialog is then cancelled. A false answer has already
    // been explained to the user.
    if (!_set_copy_source_with_selection()) return;
    try {
        FileDialogRequest request;
        request.kind = FileDialogKind::EXISTING_DIRECTORY;
        request.parent = tab_widget;
        request.caption = QStringLiteral("Select Folder to download");
        request.dir = app_status->last_used_folder;
        const FileDialogAnswer answer = run_file_dialog(request);
        if (answer.cancelled()) return;
        auto transfer = std::make_shared<vantoracore::FileTransferDef>();
        // Needs no further clone: _set_copy_source_with_selection() has just made this one, and
        // the view does not write into it.
        transfer->source_conn_conf = copy_source->conn_conf;
        transfer->source_node = copy_source->node;
        transfer->target_conn_conf = std::make_shared<vantoracore::LocalFileConnConf>();
        transfer->target_node = nullptr;
        transfer->source_path_list = copy_source->path_list;
        transfer->target_dir_path = answer.first();
        transfer->source_path_to_cut = copy_source->source_path_to_cut;
        transfer->skip_unmodified_files = false;
        signals()->on_file_transfer_request(transfer);
    } catch (...) {
        // Same pattern as in _on_upload(): any failure in the block becomes one OSError with its
        // own heading and the original text as the cause, and it does not leave the handler as an
        // exception.
        report_uncaught_exception(std::make_exception_ptr(
            vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("Couldn't open directory"),
                                   cause_text(std::current_exception()))));
    }
}
