// The Explore tab in a shown fixture window: its command table and menus, the toolbar rule by source kind,
// the connection tree's popups, the worker commands through the fleet seam, copy and paste, upload and
// download. The panel, its local source and the connection managers are real; the fleet is a double that
// lists scripted workers and records the life-cycle calls (or leaves them to the seam's own bodies).
#include "test_common.h"
#include "file_dialog_answer.h"
#include "sheet_fixture.h"
#include "tab_fixture.h"
#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/signal_hub.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "explorer/local_files.h"
#include "explorer/panel.h"
#include "explorer/relational_db.h"
#include "explorer/s3_bucket.h"
#include "explorer/connection_tree.h"
#include "explorer/explore_tab.h"
#include "explorer/worker_files.h"
#include "fleet/worker_fleet.h"
#include "frame/tab_kinds.h"
#include "sheet/sheet_pane.h"
#include "sheet/worker_watch.h"
#include "tabs/browser_tab.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/defined_connections.h"

#include <QtWidgets>
#include <memory>

using namespace vantoracore;

namespace {

// Installed for the whole class by initTestCase() through set_worker_fleet_ops(). A test scripts
// it by filling `regions` and `node_lists`, then reads back `calls`. The same node pointers are
// handed out again on a later lookup, so a test can change a node's flags after listing it and the
// tab sees the change.
class FleetDouble : public WorkerFleetOps {
public:
    QList<CloudRegionPtr> regions;
    // Keyed by the region's hash_key(), not by the region pointer. Clearing it makes a worker
    // "gone" while a row that names it can still be held by the tab; several tests rely on that.
    QHash<QString, QList<CloudNodePtr>> node_lists;
    QStringList calls;            // "<operation> <instance id>[ reboot=<0|1>]"
    bool use_seam_bodies = false;  // the seam's own bodies: pages through the hub, life cycle refused
    QList<CloudRegionPtr> refreshed;

    QList<CloudRegionPtr> get_region_list(bool) override { return regions; }
    // value() returns an empty list for a region without an entry and inserts nothing, which is
    // also what lets this method be const. An unscripted region therefore simply has no workers.
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr& region) const override {
        return node_lists.value(region->hash_key());
    }
    // value(0) gives a null pointer when `regions` is empty instead of failing on the index. That
    // is how a test plays the offline fleet: it clears `regions`.
    CloudRegionPtr get_preferred_region() override { return regions.value(0); }
    void launch_with_dialog(const CloudRegionPtr&, std::optional<QString>, std::optional<QString>) override {}
    void refresh_nodes_async(const CloudRegionPtr& region) override { refreshed.append(region); }

// Defines an override that either forwards to the base class body or records its own name. #op
// turns the method name into text that joins the " " literal, so VNT_RECORD(stop_node) on worker
// i-1 appends "stop_node i-1" and the recorded text cannot drift from the method. The `override`
// makes a misspelt name fail to compile.
#define VNT_RECORD(op)                                        \
    void op(const CloudNodePtr& node) override {              \
        if (use_seam_bodies) return WorkerFleetOps::op(node); \
        calls << QStringLiteral(#op " ") + node->instance_id; \
    }
    VNT_RECORD(notebook_node)
    VNT_RECORD(mlflow_node)
    VNT_RECORD(airflow_node)
    VNT_RECORD(ssh_node)
    VNT_RECORD(get_node_logs)
    VNT_RECORD(stop_node)
    VNT_RECORD(reset_node)
#undef VNT_RECORD
    bool terminate_begins = false;  // what the fleet answers: the question answered Yes and the job started
    // Written by hand because it returns a value: the caller learns from it whether termination
    // has begun, and that decides whether the worker's pages close. A test that depends on the
    // answer sets terminate_begins itself; init() does not reset it.
    bool terminate_node(const CloudNodePtr& node) override {
        if (use_seam_bodies) return WorkerFleetOps::terminate_node(node);
        calls << QStringLiteral("terminate_node ") + node->instance_id;
        return terminate_begins;
    }
    // One operation serves both Resume and Reboot, so the flag has to be part of the record. int()
    // makes it 0 or 1: Resume on i-1 gives "start_or_reboot i-1 reboot=0" and Reboot gives
    // "start_or_reboot i-1 reboot=1".
    void start_or_reboot(const CloudNodePtr& node, bool reboot) override {
        if (use_seam_bodies) return WorkerFleetOps::start_or_reboot(node, reboot);
        calls << QStringLiteral("start_or_reboot %1 reboot=%2").arg(node->instance_id).arg(int(reboot));
    }
};

// A page tab of a worker's service as the deck opens one, without a tunnel or an address to load: it counts among
// the worker's pages, which Terminate closes.
class WorkerPageTab : public WebPageTab {
public:
    explicit WorkerPageTab(const TabSpec& spec)
        : WebPageTab(spec.tab_id, spec.tab_name, std::nullopt, spec.tool_tip, spec.state.value_or(TabState::UNKNOWN)) {
        // The node is stored before the tab joins the worker pages, because
        // WebPageTab::worker_pages_of() and close_worker_pages() look pages up by worker.
        node = spec.node;
        _join_worker_pages();
    }
};

// Has the shape of a tab creator, so a test can register it for TabKind::EXT_SVC_PAGE. init() is
// called after construction has finished, so virtual calls made from it reach the most derived
// class.
std::unique_ptr<Tab> create_worker_page(const TabSpec& spec) {
    auto tab = std::make_unique<WorkerPageTab>(spec);
    tab->init();
    return tab;
}

// A relational source whose kind can take a driver; counts the installs.
class DriverConnMgr : public Exp2RelationalConnMgr {
public:
    using Exp2RelationalConnMgr::Exp2RelationalConnMgr;
    // Counted on the manager itself, so a test has to keep its own pointer to the manager to read
    // it after another source has become current.
    int installs = 0;
    bool can_install_driver() const override { return true; }
    void on_install_driver() override { ++installs; }
};

// The long name is derived from the short one: "us-east-1" gives "us-east-1 long". Each call
// builds a new object, so two regions made from the same name are equal by value but not by
// pointer.
CloudRegionPtr aws(const QString& name) { return std::make_shared<const AWSRegion>(name, name + QStringLiteral(" long")); }
CloudRegionPtr local_files_region() { return std::make_shared<const LocalRegion>(QStringLiteral("local"), QStringLiteral("Local")); }

// The worker's name is "w-" plus its id, so "i-1" becomes "w-i-1"; the expected box texts and page
// titles in the tests spell that name out. The can_* flags keep their defaults, and a test that
// needs Stop, Resume, Reboot, Reset or Terminate in the popup sets them.
CloudNodePtr make_node(const QString& id, const CloudRegionPtr& region, bool ready) {
    auto node = std::make_shared<CloudNode>();
    node->name = QStringLiteral("w-") + id;
    node->instance_id = id;
    node->region = region;
    node->ready = ready;
    return node;
}

// Wraps a configuration as a saved connection. The random uuid keeps two connections of one test
// distinct although both are named "conn". `editable` is what the toolbar rule reads for Edit Conn
// and Delete Conn.
DefinedConnectionPtr defined(ConnConfPtr conf, CloudRegionPtr region, bool editable = true) {
    auto conn = std::make_shared<DefinedConnection>();
    conn->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    conn->name = QStringLiteral("conn");
    conn->region = std::move(region);
    conn->conn_conf = std::move(conf);
    conn->editable = editable;
    return conn;
}

// Separators become "|", so one list comparison checks the texts, their order and where the
// separators stand.
QStringList texts(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions) out << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

// Looks for an exact title among the menu bar's visible entries; a hidden menu of the same title
// is passed over. Returns null when nothing matches, so a test checks the result before using it.
QMenu* menubar_menu(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions())
        if (a->menu() && a->text() == title && a->isVisible()) return a->menu();
    return nullptr;
}

// The Explore tab built as the deck builds it, opened, its page current and focused.
struct ExploreHarness {
    // Declared before `owned`, so even without the explicit resets in the destructor the tab would
    // be destroyed before the window that shows its widget.
    std::unique_ptr<TabFixtureWindow> fixture = std::make_unique<TabFixtureWindow>();
    std::unique_ptr<Tab> owned;
    // Not owning: it points at the same object as `owned` and is valid until the destructor resets
    // that.
    Exp2Tab* tab = nullptr;
    QList<FileTransferDefPtr> requests;
    // Receiver for the connection to the application-wide signals, which outlive this harness.
    // Being declared after `requests`, it is destroyed first, so the lambda cannot append to a
    // list that is already gone.
    QObject context;

    // Puts the tab through the steps that make it usable, in order: build through the registered
    // creator, open, add the widget to the holder, mark it shown and focused, and then apply the
    // toolbar rule. The tests read action visibility straight away, so gained_focus() has to have
    // run by the end.
    ExploreHarness() {
        fixture->win->show();
        if (!QTest::qWaitForWindowExposed(fixture->win)) qWarning("fixture window was not exposed");
        TabSpec spec;
        spec.tab_id = 0;
        spec.tab_name = QStringLiteral("Explore");
        // Taking the creator from the registry, rather than constructing Exp2Tab directly, means
        // that register_tab_kinds() must have run; initTestCase() does that for the first harness
        // and the destructor repeats it for the next one.
        owned = tab_kinds_glbl().creator(TabKind::EXPLORE)->operator()(spec);
        tab = qobject_cast<Exp2Tab*>(owned.get());
        tab->open();
        fixture->win->tab_holder->addTab(tab->tab_widget, QStringLiteral("Explore"));
        tab->is_hidden_tab = false;
        tab->set_has_focus(true);
        tab->reset_toolbar_actions();
        tab->gained_focus();
        // Requests are collected in the order they are sent, which lets a test compare requests[0]
        // with requests[1]. The list starts empty for each harness, and so for each data row.
        app_status_glbl().signals->connect_to_on_file_transfer_request(
            &context, [this](const FileTransferDefPtr& request) { requests << request; });
        // The requests are what these cases check: the deck opens the fixture's inert tab instead of running them.
        tab_kinds_glbl().set_creator(TabKind::FILE_TRANSFER, &create_inert_tab);
    }
    // Registering the kinds again puts back the creators that the constructor or a test replaced
    // (FILE_TRANSFER, EXT_SVC_PAGE), so one test's substitutes do not reach the next.
    ~ExploreHarness() {
        register_tab_kinds();
        // Closes the tab while its object still exists, then waits up to ten seconds for the
        // background threads to end before the object is freed, since a running task may still
        // refer to it. delete_hides_every_action_and_drops_the_source() has already called
        // delete_() once, so a second call must be harmless.
        tab->delete_();
        QTRY_VERIFY_WITH_TIMEOUT(thread_manager_glbl().dynamic_threads().isEmpty(), 10000);
        owned.reset();
        fixture.reset();
    }

    // Looks the action up by its name in the tab's table. shown() uses the result without a null
    // check, so it may be given only names of actions that have a toolbar button.
    TabAction* action(const QString& name) const { return tab->_find_action(name); }
    bool shown(const QString& name) const { return action(name)->toolbar_action->isVisible(); }

    // Makes a source of `conf` current without building its view; returns its manager.
    template <class Mgr = Exp2ConnMgr>
    std::shared_ptr<Mgr> show_source(std::shared_ptr<Mgr> mgr, const std::optional<QString>& selected = {}) {
        // The selection goes in before the manager becomes current, so whatever reacts to the
        // change already sees it. Leaving out `selected` clears the selection. The template
        // returns the caller's own manager type, which keeps members such as
        // DriverConnMgr::installs reachable.
        mgr->selected_path = selected;
        tab->exp2_panel_mgr->_set_current_conn_mgr(mgr);
        return mgr;
    }
    std::shared_ptr<Exp2ConnMgr> source_of(ConnConfPtr conf, CloudRegionPtr region,
                                           const std::optional<QString>& selected = {}, bool editable = true) {
        // `conf` is copied here and not moved, because the switch below still reads its conn_type.
        const DefinedConnectionPtr conn = defined(conf, std::move(region), editable);
        QWidget* holder = tab->exp2_panel->conn_container;
        std::shared_ptr<Exp2ConnMgr> mgr;
        // The manager class follows the configuration's kind, and everything that is not local
        // files, worker files or a bucket is treated as a database. A new file-like kind therefore
        // needs its own case, or it gets the relational manager without any complaint.
        switch (conf->conn_type) {
        case VNTConn::LOCAL_FILE: mgr = std::make_shared<Exp2LocalFileConnMgr>(conn, tab->explore2_task, holder); break;
        case VNTConn::NODE_FILE: mgr = std::make_shared<Exp2WnFileConnMgr>(conn, tab->explore2_task, holder); break;
        case VNTConn::S3: mgr = std::make_shared<Exp2S3ConnMgr>(conn, tab->explore2_task, holder); break;
        default: mgr = std::make_shared<Exp2RelationalConnMgr>(conn, tab->explore2_task, holder); break;
        }
        return show_source(mgr, selected);
    }
    // Right click on a row, as the tree pane reports it.
    void right_click(ExploreConnTreeElementPtr element) {
        // Raises the tree pane's event directly, so the element need not be a row of the tree.
        // This is how the tests offer worker rows that no saved connection stands behind.
        tab->exp2_panel->conn_tree_widget->events->on_conn_tree_item_right_clicked(std::move(element));
    }
};

// A worker-file source whose tree shows `home` and records the folders it is asked to list again.
struct HomeShowingSource : Exp2WnFileConnMgr {
    using Exp2WnFileConnMgr::Exp2WnFileConnMgr;
    // The folder that shown_folder() reports, which is the upload target when nothing usable is
    // selected.
    QString home;
    QStringList relisted;
    std::optional<QString> shown_folder() const override { return home; }
    // Keeps the folder's name and lists nothing. The order and number of entries in `relisted`
    // show how often a finished upload reached this source.
    bool relist_folder(const QString& folder) override {
        relisted << folder;
        return true;
    }
};

// Builds an empty configuration for a kind taken from a data row. The database kinds share one
// class, so the kind is passed on to it, whereas the other three classes imply theirs.
ConnConfPtr conf_of_kind(VNTConn kind) {
    switch (kind) {
    case VNTConn::LOCAL_FILE: return std::make_shared<LocalFileConnConf>();
    case VNTConn::NODE_FILE: return std::make_shared<NodeFileConnConf>();
    case VNTConn::S3: return std::make_shared<S3ConnConf>();
    default: return std::make_shared<RelationalConnConf>(kind);
    }
}

}  // namespace

// One fleet double and one error hook serve the whole class, while the harness `h` is built again
// by init() for each test and each data row. Errors that escape a handler end up in `hook_boxes`,
// and ordinary message boxes are seen by the ModalWatcher that a test creates, so a check on one
// says nothing about the other.
class TestExp2Tab : public QObject {
    Q_OBJECT
    FleetDouble fleet;
    std::unique_ptr<UncaughtExcHook> hook;
    // One entry per uncaught error, as "<message> || <details>". init() clears it, so a test can
    // compare its size directly.
    QStringList hook_boxes;
    std::unique_ptr<ExploreHarness> h;

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
        register_tab_kinds();
        // The seam receives a plain pointer to a member of this object, so cleanupTestCase()
        // withdraws it again before the fleet double is destroyed.
        set_worker_fleet_ops(&fleet);
        hook = std::make_unique<UncaughtExcHook>();
        // Replaces the modal error box by a record. Without this an error escaping a handler would
        // open a box and hold up the test run.
        hook->styled_box = [this](QWidget*, const QString& msg, const QString& details) {
            hook_boxes << msg + QStringLiteral(" || ") + details;
        };
    }
    void cleanupTestCase() { set_worker_fleet_ops(nullptr); }
    void init() {
        // The fleet is scripted before the harness is built, since building it opens the tab, and
        // by then the fleet must be in its default state: one region, no workers, no recorded
        // calls.
        fleet.regions = {aws(QStringLiteral("us-east-1"))};
        fleet.node_lists.clear();
        fleet.calls.clear();
        fleet.use_seam_bodies = false;
        hook_boxes.clear();
        h = std::make_unique<ExploreHarness>();
    }
    void cleanup() { h.reset(); }

    // ---- the tab and its commands

    void opens_on_local_files() {
        QVERIFY(h->tab->current_conn_mgr());
        QCOMPARE(h->tab->current_conn_mgr()->conn_conf->conn_type, VNTConn::LOCAL_FILE);
        QCOMPARE(h->tab->primary_h_layout->count(), 1);
        QCOMPARE(h->tab->primary_h_layout->itemAt(0)->widget(), static_cast<QWidget*>(h->tab->exp2_panel));
        // The tab is expected to have finished loading when open() returns; no waiting macro is
        // used here.
        QVERIFY(h->tab->explore2_task->load());
        QCOMPARE(h->tab->get_main_frame_actions_to_hide(),
                 QStringList({"save", "save_as", "save_toolbar", "rename", "export_data", "apply_steps"}));
        // A new tab holds neither a copied item nor a clicked row. The refusal tests start from
        // this state: Paste and the worker commands have nothing to work on yet.
        QVERIFY(!h->tab->copy_source);
        QVERIFY(!h->tab->_right_clicked_element);
    }

    void action_table_and_menus() {
        const auto& list = h->tab->tab_action_list;
        // The table is checked by position. 16 leading names fill indexes 0 to 15, the last of
        // them being the first connection kind; the kinds run on to index 33, and the 16 names
        // from index 34 bring the total to 50.
        QCOMPARE(int(list.size()), 50);
        QStringList names;
        for (const auto& a : list) names << a->name;
        QCOMPARE(names.mid(0, 16),
                 QStringList({"explore2_menu", "reload", "copy", "paste", "upload_main", "upload", "upload_files",
                              "upload_directory", "download", "new_folder", "delete", "run_script", "install_driver",
                              "new_connection_main", "new_connection", "new_connection_s3"}));
        // A kind's place in the New Connection menu is its index here minus 15, as
        // new_connection_s3 stands at 15. SQLite at 20 is therefore menu entry 5, which is the
        // entry the menu checks and the dialog test use.
        QCOMPARE(names[20], QStringLiteral("new_connection_SQLite"));
        QCOMPARE(names[33], QStringLiteral("new_connection_Custom_DB"));
        QCOMPARE(names.mid(34),
                 QStringList({"edit_connection", "delete_connection", "conn_popup", "edit_connection_conn_popup",
                              "delete_connection_conn_popup", "worker_conn_popup", "ssh", "notebook", "mlflow",
                              "airflow", "worker_log", "stop", "start", "reboot", "reset", "terminate"}));
        // A set drops duplicates, so a size of 50 proves the names unique. Actions are looked up
        // by name, and a repeated name would make one of the two unreachable.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 50);
        for (const auto& a : list) {
            // Neither the table nor the popup entries may carry a shortcut. Ctrl+V still reaches
            // paste() by way of the window, as the test in the real window shows.
            QVERIFY2(!a->shortcut, qPrintable(a->name));
            if (a->popup_action) QVERIFY(a->popup_action->shortcut().isEmpty());
        }

        QMenuBar* bar = h->fixture->win->menubar;
        QMenu* explore = menubar_menu(bar, QStringLiteral("Explore"));
        QMenu* upload = menubar_menu(bar, QStringLiteral("Upload"));
        QMenu* new_conn = menubar_menu(bar, QStringLiteral("New Connection"));
        QVERIFY(explore && upload && new_conn);
        QCOMPARE(texts(explore->actions()), QStringList({"Reload", "Copy", "Paste", "Download", "New Folder", "Delete",
                                                         "Run Script", "Install Driver", "Edit Conn", "Delete Conn"}));
        QCOMPARE(texts(upload->actions()), QStringList({"Upload", "Upload files", "Upload directory"}));
        // The 19 entries are the kinds at indexes 15 to 33 of the table.
        QCOMPARE(new_conn->actions().size(), 19);
        QCOMPARE(new_conn->actions()[5]->text(), VNTConnNames::get_name(VNTConn::SQLITE));
        QCOMPARE(new_conn->actions()[5]->toolTip(),
                 QStringLiteral("New ") + VNTConnNames::get_name(VNTConn::SQLITE) + QStringLiteral(" Connection"));
        // The toolbar button's drop-down and the menu bar offer the same kinds in the same order.
        QCOMPARE(texts(h->action("new_connection")->popup_menu->actions()), texts(new_conn->actions()));
        QCOMPARE(texts(h->action("conn_popup")->popup_menu->actions()), QStringList({"Edit Conn", "Delete Conn"}));
        QCOMPARE(texts(h->action("worker_conn_popup")->popup_menu->actions()),
                 QStringList({"Terminal", "Notebook", "MLflow", "Airflow", "Worker Log", "|", "Stop", "Resume",
                              "Reboot", "Reset", "Terminate"}));
        QVERIFY(h->action("notebook")->popup_action->toolTip().contains('\n'));
        // Equal cache keys mean that both buttons share the same icon data, so Paste carries the
        // icon of Copy.
        QCOMPARE(h->action("paste")->toolbar_action->icon().cacheKey(),
                 h->action("copy")->toolbar_action->icon().cacheKey());
        // Drop-down children and the kind entries have no toolbar buttons of their own.
        QVERIFY(!h->shown("upload_files"));
        QVERIFY(!h->shown("new_connection_s3"));
    }

    void kind_entries_and_upload_entries_reach_their_handlers() {
        // With the fleet offline a kind entry asks to go online and opens no dialog.
        fleet.regions.clear();
        vnt_test::ModalWatcher watcher;
        int dialogs = 0;
        // `other` receives modal windows that are not message boxes. Rejecting the dialog ends its
        // modal loop; without it trigger() would not return.
        watcher.other = [&](QWidget* w) {
            ++dialogs;
            static_cast<QDialog*>(w)->reject();
        };
        QMenu* new_conn = menubar_menu(h->fixture->win->menubar, QStringLiteral("New Connection"));
        new_conn->actions()[5]->trigger();
        // Gives a dialog that was opened late the chance to be counted before the test claims that
        // there was none.
        QCoreApplication::processEvents();
        QCOMPARE(dialogs, 0);
        // Online: the SQLite entry opens the relational dialog (cancelled here).
        fleet.regions = {aws(QStringLiteral("us-east-1"))};
        new_conn->actions()[5]->trigger();
        // Compared without waiting: the dialog runs modally inside trigger(), so it has been
        // opened and rejected by the time the call returns.
        QCOMPARE(dialogs, 1);
        QVERIFY(hook_boxes.isEmpty());

        // Upload and Upload files upload files; Upload directory a directory (cancelled dialogs).
        h->source_of(std::make_shared<S3ConnConf>(), fleet.regions[0], QStringLiteral("in/"));
        // Made without an answer, it behaves as a cancelled dialog while still recording what was
        // asked. The kinds of dialog can thus be compared although no request may be sent.
        vnt_test::FileDialogAnswerer dialogs_asked;
        h->action("upload")->toolbar_action->trigger();
        h->action("upload_files")->popup_action->trigger();
        h->action("upload_directory")->popup_action->trigger();
        QCOMPARE(dialogs_asked.requests.size(), 3);
        QCOMPARE(dialogs_asked.requests[0].kind, FileDialogKind::OPEN_FILES);
        QCOMPARE(dialogs_asked.requests[1].kind, FileDialogKind::OPEN_FILES);
        QCOMPARE(dialogs_asked.requests[2].kind, FileDialogKind::EXISTING_DIRECTORY);
        QVERIFY(h->requests.isEmpty());
    }

    // ---- toolbar visibility by source kind

    void visibility_by_kind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QStringList>("visible");
        const QStringList file_cmds{"copy", "paste", "new_folder", "delete"};
        QTest::newRow("local files") << int(VNTConn::LOCAL_FILE) << true
                                     << QStringList({"copy", "paste", "new_folder", "delete", "edit_connection",
                                                     "delete_connection"});
        QTest::newRow("worker files") << int(VNTConn::NODE_FILE) << true
                                      << QStringList({"copy", "paste", "upload", "download", "new_folder", "delete",
                                                      "run_script", "edit_connection", "delete_connection"});
        // Two rules meet in this row. Not being editable takes away Edit Conn and Delete Conn, and
        // a bucket offers neither Delete nor Run Script.
        QTest::newRow("bucket, not editable") << int(VNTConn::S3) << false
                                              << QStringList({"copy", "paste", "upload", "download", "new_folder"});
        QTest::newRow("database") << int(VNTConn::POSTGRESQL) << true
                                  << QStringList({"edit_connection", "delete_connection"});
    }
    void visibility_by_kind() {
        QFETCH(int, kind);
        QFETCH(bool, editable);
        QFETCH(QStringList, visible);
        const VNTConn conn_kind = static_cast<VNTConn>(kind);
        // No selection is passed, so the result depends only on the source's kind and on whether
        // it is editable.
        h->source_of(conf_of_kind(conn_kind), fleet.regions[0], std::nullopt, editable);
        // The actions are reset before the rule is applied, so the outcome does not rest on what
        // the Local Files source left behind when the harness was built.
        h->tab->reset_toolbar_actions();
        h->tab->gained_focus();
        // The commands whose visibility depends on the source. The loop demands equality, so a
        // button that is shown without being listed in the row fails just as a missing one does.
        const QStringList governed{"copy", "paste", "upload", "download", "new_folder", "delete", "run_script",
                                   "install_driver", "edit_connection", "delete_connection"};
        for (const QString& name : governed) {
            QVERIFY2(h->shown(name) == visible.contains(name), qPrintable(name));
            // Not each of these commands has a popup entry. Where there is one, it must agree with
            // the toolbar button.
            if (QAction* entry = h->action(name)->popup_action)
                QVERIFY2(entry->isVisible() == visible.contains(name), qPrintable(name));
        }
        QVERIFY(h->shown("reload"));
        QVERIFY(h->shown("new_connection"));
    }

    void install_driver_follows_the_source() {
        const DefinedConnectionPtr conn =
            defined(std::make_shared<RelationalConnConf>(VNTConn::MSSQL), fleet.regions[0]);
        // `mgr` keeps this manager alive after the second source has replaced it, so its counter
        // can still be read at the end.
        auto mgr = h->show_source(
            std::make_shared<DriverConnMgr>(conn, h->tab->explore2_task, h->tab->exp2_panel->conn_container));
        h->tab->gained_focus();
        QVERIFY(h->shown("install_driver"));
        h->action("install_driver")->toolbar_action->trigger();
        QCOMPARE(mgr->installs, 1);
        // A plain database source cannot: hidden, and the command does nothing.
        h->source_of(std::make_shared<RelationalConnConf>(), fleet.regions[0]);
        h->tab->gained_focus();
        QVERIFY(!h->shown("install_driver"));
        // Calls the handler past the hidden button, which shows that the handler asks the current
        // source itself and does not rely on the button being out of sight.
        h->tab->_on_install_driver();
        QCOMPARE(mgr->installs, 1);
    }

    void tree_click_applies_the_rule() {
        // Local Files is current after open; a click on its row re-applies the local rule.
        h->source_of(std::make_shared<S3ConnConf>(), fleet.regions[0]);
        h->tab->gained_focus();
        QVERIFY(h->shown("upload"));
        QTreeView* view = h->tab->exp2_panel->conn_tree_widget->conn_tree_view;
        // Searches the whole tree from its first row for the exact text and stops at the first
        // hit. The row is found by what it displays, so the test does not depend on where it
        // stands among the regions.
        const QModelIndexList hits = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole,
                                                          QStringLiteral("Local Files"), 1,
                                                          Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY(!hits.isEmpty());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(hits[0]).center());
        // Waited for, as the change of source may go through the event loop. The two visibility
        // checks after it are valid only once Local Files is current again.
        QTRY_COMPARE(h->tab->current_conn_mgr()->conn_conf->conn_type, VNTConn::LOCAL_FILE);
        QVERIFY(!h->shown("upload"));
        QVERIFY(h->shown("delete"));
    }

    // ---- popups

    void conn_popup_on_a_real_right_click() {
        QTreeView* view = h->tab->exp2_panel->conn_tree_widget->conn_tree_view;
        const QModelIndexList hits = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole,
                                                          QStringLiteral("Local Files"), 1,
                                                          Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY(!hits.isEmpty());
        const QPoint at = view->visualRect(hits[0]).center();
        // The event is sent straight to the viewport with local and global coordinates of the same
        // point, so the view resolves it to the Local Files row just as it would a real right
        // click.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        // The popup is placed relative to the mouse pointer, so the pointer has to be on the row
        // before the event is sent. With the pointer at (200, 300) the menu must open at (210,
        // 310).
        QCursor::setPos(view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = h->action("conn_popup")->popup_menu;
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->pos(), QCursor::pos() + QPoint(10, 10));
        QVERIFY(h->tab->_right_clicked_element);
        QCOMPARE(h->tab->_right_clicked_element->name.value_or(QString()), QStringLiteral("Local Files"));
        // Preparing the menu changes neither entry, whatever the row: both shown and enabled.
        QCOMPARE(menu->actions().size(), 2);
        for (QAction* entry : menu->actions()) QVERIFY(entry->isVisible() && entry->isEnabled());
        // The selection is removed while the menu is open; otherwise the check after closing would
        // pass even if closing did nothing.
        view->clearSelection();
        menu->hide();  // closing puts the selection back on the current connection
        QTRY_VERIFY(!menu->isVisible());
        const QModelIndexList selected = view->selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected[0].data().toString(), QStringLiteral("Local Files"));
    }

    // Edit and Delete on the built-in Local Files row reach the panel as on any row: Edit has no dialog for
    // the kind, and Delete asks, then the saved connections refuse it; the row and its source stay.
    void conn_popup_commands_on_local_files_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("texts");
        // The exact question, including the empty brackets after the name and the line break
        // before it. Both delete rows expect it first, and "yes" expects the read-only refusal as
        // a second box.
        const QString ask = QStringLiteral("Would you like to continue deleting connection \nLocal Files () ?");
        QTest::newRow("edit") << "Edit Conn" << int(QMessageBox::NoButton) << QStringList();
        QTest::newRow("delete, no") << "Delete Conn" << int(QMessageBox::No) << QStringList({ask});
        QTest::newRow("delete, yes") << "Delete Conn" << int(QMessageBox::Yes)
                                     << QStringList({ask, QStringLiteral("This connection is read-only")});
    }
    void conn_popup_commands_on_local_files() {
        QFETCH(QString, entry);
        QFETCH(int, answer);
        QFETCH(QStringList, texts);
        QTreeView* view = h->tab->exp2_panel->conn_tree_widget->conn_tree_view;
        // A lambda and not a stored index, because a model index may become invalid when the tree
        // changes. The row is looked up again after the command to prove that it is still there.
        const auto local_row = [view] {
            return view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("Local Files"),
                                        1, Qt::MatchExactly | Qt::MatchRecursive);
        };
        QVERIFY(!local_row().isEmpty());
        const QPoint at = view->visualRect(local_row()[0]).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = h->action("conn_popup")->popup_menu;
        QTRY_VERIFY(menu->isVisible());
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == entry) chosen = a;
        QVERIFY(chosen && chosen->isEnabled());
        vnt_test::ModalWatcher watcher;
        // Gives the row's button to any message box that comes up. In the "edit" row NoButton is
        // not meant to be used, since no box is expected.
        watcher.answer = [answer](const vnt_test::BoxSeen&) { return QMessageBox::StandardButton(answer); };
        int dialogs = 0;
        watcher.other = [&dialogs](QWidget* w) {
            ++dialogs;
            static_cast<QDialog*>(w)->reject();
        };
        // A real click closes the menu before its action runs, so the menu is hidden first here as
        // well.
        menu->hide();
        chosen->trigger();
        // Waiting for the threads comes first. In the rows that expect no box or one box the count
        // may already be right, and only the end of the background work shows that no further box
        // will follow.
        QTRY_VERIFY_WITH_TIMEOUT(thread_manager_glbl().dynamic_threads().isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), texts.size(), 30000);
        QStringList seen;
        for (const vnt_test::BoxSeen& b : watcher.boxes) seen << b.text;
        QCOMPARE(seen, texts);
        QCOMPARE(dialogs, 0);
        QVERIFY(hook_boxes.isEmpty());
        QVERIFY(!local_row().isEmpty());
        QCOMPARE(h->tab->current_conn_mgr()->conn_conf->conn_type, VNTConn::LOCAL_FILE);
    }

    void worker_popup_entries_data() {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("can_start");
        QTest::addColumn<QStringList>("hidden");
        // can_start and the other flags exclude each other in these rows. A stopped worker offers
        // Resume alone, a running one offers the rest, and one that is no longer listed offers
        // none of the five.
        QTest::newRow("stopped") << true << false << true << QStringList({"Stop", "Reboot", "Reset", "Terminate"});
        QTest::newRow("running") << true << true << false << QStringList({"Resume"});
        QTest::newRow("gone") << false << false << false
                              << QStringList({"Stop", "Resume", "Reboot", "Reset", "Terminate"});
    }
    void worker_popup_entries() {
        QFETCH(bool, listed);
        QFETCH(bool, ready);
        QFETCH(bool, can_start);
        QFETCH(QStringList, hidden);
        const CloudRegionPtr region = fleet.regions[0];
        CloudNodePtr node = make_node(QStringLiteral("i-1"), region, ready);
        node->can_start = can_start;
        // Derives the four remaining flags from can_start, so each row describes a consistent
        // worker.
        node->can_stop = node->can_reboot = node->can_reset = node->can_be_terminated = !can_start;
        if (listed) fleet.node_lists[region->hash_key()] = {node};
        // The row names its worker by the instance id "i-1"; the tab finds the node by looking
        // that id up in the region's list. In the "gone" row the id is still there but finds
        // nothing.
        auto row = std::make_shared<ExploreConnTreeElement>(QStringLiteral("files"), region,
                                                            ExploreConnTreeElementType::WORKER_CONNECTION,
                                                            QStringLiteral("u-1"), QStringLiteral("i-1"));
        h->right_click(row);
        QMenu* menu = h->action("worker_conn_popup")->popup_menu;
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(h->tab->_right_clicked_element, row);
        for (QAction* entry : menu->actions()) {
            if (entry->isSeparator()) continue;
            QVERIFY2(entry->isVisible() == !hidden.contains(entry->text()), qPrintable(entry->text()));
        }
        const QList<QAction*> entries = menu->actions();
        for (QAction* entry : entries) {
            // These five stay visible whatever the worker's state, as the loop above has checked,
            // and are greyed out unless the worker is both listed and ready. The life-cycle
            // entries are hidden instead.
            if (QStringList({"Terminal", "Notebook", "MLflow", "Airflow", "Worker Log"}).contains(entry->text()))
                QVERIFY2(entry->isEnabled() == (listed && ready), qPrintable(entry->text()));
        }
        menu->hide();
        // A region row opens nothing but replaces the stored row.
        auto region_row = ExploreConnTreeElement::create_region_element(region);
        // Replacing the stored row matters even though no menu opens: a command run afterwards
        // must not act on the worker clicked before. The null node at the end confirms this.
        h->right_click(region_row);
        QCOMPARE(h->tab->_right_clicked_element, region_row);
        QVERIFY(!menu->isVisible());
        QVERIFY(!h->action("conn_popup")->popup_menu->isVisible());
        QVERIFY(!h->tab->_get_right_clicked_node());
    }

    // ---- worker commands

    void worker_commands_data() {
        // `needs_ready` marks the commands that refuse a listed worker that is not ready. `call`
        // is the record expected from the fleet double, and `refusal` is the exact box text, whose
        // wording and closing full stop differ from row to row.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("needs_ready");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("ssh") << "ssh" << false << "ssh_node i-1" << "Please select a Ruzid Ivedur to use ssh connection.";
        QTest::newRow("notebook") << "notebook" << true << "notebook_node i-1"
                                  << "Please select a Ruzid Ivedur which is ready to use Jupyter Notebook";
        QTest::newRow("mlflow") << "mlflow" << true << "mlflow_node i-1"
                                << "Please select a Ruzid Ivedur which is ready to use Mlflow";
        QTest::newRow("airflow") << "airflow" << true << "airflow_node i-1"
                                 << "Please select a Ruzid Ivedur which is ready to use Airflow";
        QTest::newRow("log") << "worker_log" << true << "get_node_logs i-1"
                             << "Please select a Ruzid Ivedur which is ready to see its logs";
        QTest::newRow("stop") << "stop" << false << "stop_node i-1"
                              << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to stop.";
        // The action is named "start" while its popup entry reads Resume; it shares the fleet
        // operation of Reboot and differs from it in the flag.
        QTest::newRow("resume") << "start" << false << "start_or_reboot i-1 reboot=0"
                                << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to resume.";
        QTest::newRow("reboot") << "reboot" << false << "start_or_reboot i-1 reboot=1"
                                << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to reboot.";
        QTest::newRow("reset") << "reset" << false << "reset_node i-1"
                               << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to reset";
        QTest::newRow("terminate") << "terminate" << false << "terminate_node i-1"
                                   << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to terminate.";
    }
    void worker_commands() {
        QFETCH(QString, action);
        QFETCH(bool, needs_ready);
        QFETCH(QString, call);
        QFETCH(QString, refusal);
        const CloudRegionPtr region = fleet.regions[0];
        // The handler as the entry runs it: the popup greys out entries of a worker that is not ready.
        const TabAction::Handler run = h->action(action)->on_action;
        vnt_test::ModalWatcher watcher;

        // Before any right click: the refusal, no call.
        run();
        // With no row clicked there is no worker to look up, so each command must answer with its
        // refusal.
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, refusal);

        // A listed worker that is not ready.
        const CloudNodePtr node = make_node(QStringLiteral("i-1"), region, false);
        fleet.node_lists[region->hash_key()] = {node};
        h->right_click(std::make_shared<ExploreConnTreeElement>(QStringLiteral("files"), region,
                                                                ExploreConnTreeElementType::WORKER_CONNECTION,
                                                                QStringLiteral("u-1"), QStringLiteral("i-1")));
        // The stored row outlives the popup, so the handler can still find its worker after the
        // menu has closed.
        h->action("worker_conn_popup")->popup_menu->hide();
        run();
        // Lets a late box or call arrive before either outcome is compared.
        QCoreApplication::processEvents();
        if (needs_ready) {
            QTRY_COMPARE(watcher.boxes.size(), 2);
            QCOMPARE(watcher.boxes[1].text, refusal);
            QVERIFY(fleet.calls.isEmpty());
        } else {
            QCOMPARE(fleet.calls, QStringList({call}));
        }
        // Ready, looked up afresh.
        node->ready = true;
        // Clears the call left by the commands that already went through on a worker that was not
        // ready, so the next comparison sees just one.
        fleet.calls.clear();
        run();
        QCOMPARE(fleet.calls, QStringList({call}));
        // Gone from the list since the right click.
        fleet.node_lists.clear();
        // One box so far for the commands that accept a worker that is not ready, two for the
        // others. Comparing with `before` lets the same lines serve both.
        const int before = watcher.boxes.size();
        run();
        QTRY_COMPARE(watcher.boxes.size(), before + 1);
        QCOMPARE(watcher.boxes.last().text, refusal);
        // Still the single call from the ready worker: the refused run after the list was cleared
        // has added nothing.
        QCOMPARE(fleet.calls.size(), 1);
    }

    // Terminate from the worker popup goes the workers list's road: once the worker's termination has begun every
    // page of that worker closes (the deck frees each tab) and another worker's page stays; answered No (nothing
    // begun), every page stays.
    void popup_terminate_closes_every_page_of_the_worker_data() {
        QTest::addColumn<bool>("begins");
        QTest::newRow("terminating") << true;
        QTest::newRow("answered no") << false;
    }
    void popup_terminate_closes_every_page_of_the_worker() {
        QFETCH(bool, begins);
        vnt_test::ModalWatcher watcher;
        const CloudRegionPtr region = fleet.regions[0];
        const CloudNodePtr doomed = make_node(QStringLiteral("i-1"), region, true);
        const CloudNodePtr other = make_node(QStringLiteral("i-2"), region, true);
        // Without this flag the popup hides Terminate and there would be nothing to click.
        doomed->can_be_terminated = true;
        fleet.node_lists[region->hash_key()] = {doomed, other};
        fleet.terminate_begins = begins;
        // The pages must count among the worker's pages, which an inert tab would not do, and must
        // open no tunnel. The harness destructor puts the regular creator back.
        tab_kinds_glbl().set_creator(TabKind::EXT_SVC_PAGE, &create_worker_page);
        const auto open_page = [](const QString& svc, const CloudNodePtr& node) {
            // Goes through the application's signal, so the pages are opened by the deck and added
            // to the holder, and closing them later takes the deck's own road too.
            app_status_glbl().signals->on_open_ext_svc_web_page(svc, node, node->name + u' ' + svc, QString(), svc + QStringLiteral(" on ") + node->name);
        };
        open_page(QStringLiteral("jupyter_lab"), doomed);
        open_page(QStringLiteral("mlflow"), doomed);
        open_page(QStringLiteral("jupyter_lab"), other);
        QTRY_COMPARE(WebPageTab::worker_pages_of(*doomed).size(), 2);
        QCOMPARE(WebPageTab::worker_pages_of(*other).size(), 1);
        QTabWidget* holder = h->fixture->win->tab_holder;
        // QPointer turns null when its widget is destroyed. The check after termination can
        // therefore accept either a freed page or one already taken out of the holder, without
        // touching freed memory.
        QList<QPointer<QWidget>> doomed_pages;
        for (WebPageTab* page : WebPageTab::worker_pages_of(*doomed)) {
            QVERIFY(holder->indexOf(page->tab_widget) >= 0);
            doomed_pages << page->tab_widget.data();
        }
        const QPointer<QWidget> other_page = WebPageTab::worker_pages_of(*other).value(0)->tab_widget.data();
        // Runs on every way out of the test, including a failed check that returns early, so no
        // page remains when cleanup() takes the window down. When the termination has gone
        // through, the first call finds no page left to close.
        auto close_left = qScopeGuard([&] {
            WebPageTab::close_worker_pages(*doomed);
            WebPageTab::close_worker_pages(*other);
        });

        // The worker's row right-clicked, Terminate clicked in its popup.
        h->right_click(std::make_shared<ExploreConnTreeElement>(QStringLiteral("files"), region,
                                                                ExploreConnTreeElementType::WORKER_CONNECTION,
                                                                QStringLiteral("u-1"), QStringLiteral("i-1")));
        QMenu* menu = h->action("worker_conn_popup")->popup_menu;
        QTRY_VERIFY(menu->isVisible());
        QAction* terminate = nullptr;
        for (QAction* entry : menu->actions())
            if (entry->text() == QLatin1String("Terminate")) terminate = entry;
        QVERIFY(terminate && terminate->isVisible() && terminate->isEnabled());
        // A click at the entry's place in the open menu, and not a trigger() on the action, so the
        // menu's own closing and activation take part.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(terminate).center());
        QTRY_COMPARE(fleet.calls, QStringList({"terminate_node i-1"}));

        if (begins) {
            // Waited for, since the pages close after the fleet's answer has come back and the
            // deck frees them in its own time.
            QTRY_VERIFY(WebPageTab::worker_pages_of(*doomed).isEmpty());
            for (const QPointer<QWidget>& page : doomed_pages) QVERIFY(!page || holder->indexOf(page) < 0);
        } else {
            // Nothing is supposed to happen here, so there is no change to wait for. The pause
            // gives a wrongly closed page time to disappear before the count is taken.
            QTest::qWait(100);
            QCOMPARE(WebPageTab::worker_pages_of(*doomed).size(), 2);
            for (const QPointer<QWidget>& page : doomed_pages) QVERIFY(page && holder->indexOf(page) >= 0);
        }
        QCOMPARE(WebPageTab::worker_pages_of(*other).size(), 1);
        QVERIFY(other_page && holder->indexOf(other_page) >= 0);
        QVERIFY(watcher.boxes.isEmpty());
        QVERIFY(hook_boxes.isEmpty());
    }

    // Stop, Reboot and Terminate clicked in the worker popup ask what the workers tab asks, from the one place:
    // with a worksheet bound to the worker, its question (No by default: the worker is left alone), then Yes goes
    // on; with none bound, the command goes at once.
    void popup_asks_before_a_bound_worksheets_worker_ends_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("what");
        // The question is put together from a fixed opening with the worker and the bound sheets,
        // and this part, which differs by command because each one ends the session differently.
        QTest::newRow("stop") << "Stop" << "stop_node i-1" << "Stop Ruzid Ivedur"
                              << "Stopping it ends its session on it; it reconnects by itself when it is started again.\n\n"
                                 "Would you like to stop it?";
        QTest::newRow("reboot") << "Reboot" << "start_or_reboot i-1 reboot=1" << "Reboot Ruzid Ivedur"
                                << "Rebooting it ends its session on it; it reconnects by itself when it is back.\n\n"
                                   "Would you like to reboot it?";
        QTest::newRow("terminate") << "Terminate" << "terminate_node i-1" << "Terminate Ruzid Ivedur"
                                   << "Terminating it ends its session for good and closes its notebook, tracking and "
                                      "workflow pages.\n\nWould you like to terminate it?";
    }
    void popup_asks_before_a_bound_worksheets_worker_ends() {
        QFETCH(QString, entry);
        QFETCH(QString, call);
        QFETCH(QString, title);
        QFETCH(QString, what);
        const CloudRegionPtr region = fleet.regions[0];
        const CloudNodePtr node = make_node(QStringLiteral("i-1"), region, true);
        node->can_stop = node->can_reboot = node->can_be_terminated = true;
        fleet.node_lists[region->hash_key()] = {node};
        TabSpec spec;
        spec.tab_id = 300;
        spec.tab_name = QStringLiteral("Sales");
        spec.conn_conf = std::make_shared<InMemoryConnConf>(vnt_test::small_frame());
        spec.node = node;
        std::unique_ptr<Tab> sheet = WSTab::create(spec);
        // Binding is what makes the question appear: the popup asks the worker watch which
        // worksheets use the worker. The tab is bound under its name "Sales", which the expected
        // text repeats.
        worker_watch_glbl().bind(static_cast<WSTab*>(sheet.get()));

        vnt_test::ModalWatcher watcher;
        bool default_no = false;
        // Runs while the box is still open, which is the one moment at which its default button
        // can be read. It answers No in any case, so the first click must leave the worker alone.
        watcher.answer = [&](const vnt_test::BoxSeen&) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                default_no = box->defaultButton() == box->button(QMessageBox::No);
            return QMessageBox::No;
        };
        // The worker's row right-clicked, the entry clicked in its popup.
        const auto click_entry = [&] {
            // Right-clicks again for each use, because the menu closes after a click. A failed
            // check in here returns from the lambda only, so the comparisons after each call are
            // what stop the test.
            h->right_click(std::make_shared<ExploreConnTreeElement>(QStringLiteral("files"), region,
                                                                    ExploreConnTreeElementType::WORKER_CONNECTION,
                                                                    QStringLiteral("u-1"), QStringLiteral("i-1")));
            QMenu* menu = h->action("worker_conn_popup")->popup_menu;
            QTRY_VERIFY(menu->isVisible());
            QAction* found = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == entry) found = a;
            QVERIFY(found && found->isVisible() && found->isEnabled());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(found).center());
        };
        click_entry();
        // The long limit covers a slow machine; the box normally appears soon after the click.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
        QCOMPARE(watcher.boxes[0].title, title);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("This worksheet is bound to Ruzid Ivedur w-i-1:\n\nSales\n\n") + what);
        QVERIFY(default_no);
        // Answered No, the command must not have reached the fleet.
        QVERIFY(fleet.calls.isEmpty());

        // From here on the answer is Yes. The box count of 2 after the next click shows that the
        // question is asked again and an earlier answer is not remembered.
        watcher.answer = [](const vnt_test::BoxSeen&) { return QMessageBox::Yes; };
        click_entry();
        QTRY_COMPARE(fleet.calls, QStringList{call});
        QCOMPARE(watcher.boxes.size(), 2);

        // The worksheet closed: no question.
        sheet.reset();
        // The worksheet's destruction must also end its binding, with no explicit unbind. Clearing
        // the calls lets the same expected list be compared again.
        fleet.calls.clear();
        click_entry();
        QTRY_COMPARE(fleet.calls, QStringList{call});
        QTest::qWait(100);
        // Still the two boxes from before: the unbound worker's command went through without a
        // question.
        QCOMPARE(watcher.boxes.size(), 2);
        QVERIFY(hook_boxes.isEmpty());
    }

    void worker_commands_through_the_seams_own_bodies() {
        fleet.use_seam_bodies = true;
        const CloudRegionPtr region = fleet.regions[0];
        // The worker is listed as ready because the service entries are disabled otherwise, and
        // trigger() on an entry that was disabled does nothing.
        fleet.node_lists[region->hash_key()] = {make_node(QStringLiteral("i-1"), region, true)};
        h->right_click(std::make_shared<ExploreConnTreeElement>(QStringLiteral("files"), region,
                                                                ExploreConnTreeElementType::WORKER_CONNECTION,
                                                                QStringLiteral("u-1"), QStringLiteral("i-1")));
        h->action("worker_conn_popup")->popup_menu->hide();
        QStringList pages;
        // Declared after `pages`, so it is destroyed first and the connection that captures
        // `pages` by reference ends before the list does.
        QObject context;
        // Only the requests count here: a real service tab would start a tunnel to this listed-only worker.
        tab_kinds_glbl().set_creator(TabKind::EXT_SVC_PAGE, &create_inert_tab);
        app_status_glbl().signals->connect_to_on_open_ext_svc_web_page(
            &context, [&](const QString& svc, const CloudNodePtr& node, const QString& tab_name, const QString&,
                          const QString& tip) { pages << svc + '|' + node->instance_id + '|' + tab_name + '|' + tip; });
        h->action("notebook")->popup_action->trigger();
        h->action("mlflow")->popup_action->trigger();
        h->action("airflow")->popup_action->trigger();
        // The base class bodies turn each command into a page request. The fields are service,
        // worker, tab name and tool tip; for the notebook they give "jupyter_lab", "i-1", "w-i-1
        // notebook" and "jupyter notebook on w-i-1".
        QCOMPARE(pages, QStringList({"jupyter_lab|i-1|w-i-1 notebook|jupyter notebook on w-i-1",
                                     "mlflow|i-1|w-i-1 MLflow|MLflow UI on w-i-1",
                                     "airflow|i-1|w-i-1 Airflow|Airflow UI on w-i-1"}));
        // The life cycle is refused by the seam; the refusal reaches the uncaught-error box.
        h->action("stop")->popup_action->trigger();
        // The refusal is thrown from a handler started by an action, so it arrives at the hook as
        // exactly one error and not as an ordinary message box.
        QCOMPARE(hook_boxes.size(), 1);
        QVERIFY2(hook_boxes[0].contains(QStringLiteral("stop_node is not available in this version")),
                 qPrintable(hook_boxes[0]));
    }

    // ---- copy and paste

    void copy_source_from_selection_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("cut");
        // One trailing slash is dropped from the selection, and the part before the last remaining
        // slash is what gets cut: "sales/2023/" gives the path "sales/2023" and the cut "sales".
        QTest::newRow("bucket folder") << int(VNTConn::S3) << "sales/2023/" << "sales/2023" << "sales";
        QTest::newRow("top-level key") << int(VNTConn::S3) << "report.csv" << "report.csv" << "";
        // Only one slash is removed. "/home/u/d//" becomes "/home/u/d/", whose last slash is at
        // the end, so the cut is "/home/u/d".
        QTest::newRow("two slashes") << int(VNTConn::NODE_FILE) << "/home/u/d//" << "/home/u/d/" << "/home/u/d";
        // Cutting before the slash would leave an empty text for "/x", so an item directly under
        // the root keeps "/" as its cut. A bucket key without a slash does have the empty cut.
        QTest::newRow("root item") << int(VNTConn::NODE_FILE) << "/x" << "/x" << "/";
        QTest::newRow("local file") << int(VNTConn::LOCAL_FILE) << "/data/in/x.csv" << "/data/in/x.csv" << "/data/in";
    }
    void copy_source_from_selection() {
        QFETCH(int, kind);
        QFETCH(QString, selected);
        QFETCH(QString, path);
        QFETCH(QString, cut);
        auto mgr = h->source_of(conf_of_kind(static_cast<VNTConn>(kind)), fleet.regions[0], selected);
        h->tab->copy();
        QVERIFY(h->tab->copy_source);
        QCOMPARE(h->tab->copy_source->path_list, QStringList({path}));
        QCOMPARE(h->tab->copy_source->source_path_to_cut, cut);
        // The region is shared with the source and not cloned; Paste later compares it with the
        // target's region.
        QCOMPARE(h->tab->copy_source->region, mgr->region);
        // A clone: a later change of the source's configuration does not reach the copy.
        QVERIFY(h->tab->copy_source->conn_conf != mgr->conn_conf);
        QCOMPARE(h->tab->copy_source->conn_conf->conn_type, mgr->conn_conf->conn_type);
    }

    void copy_and_paste_refusals() {
        vnt_test::ModalWatcher watcher;
        // Paste before any copy, and copy with nothing selected (the earlier copy source stays).
        h->tab->paste();
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Please copy an item first before pasting"));
        h->source_of(std::make_shared<S3ConnConf>(), fleet.regions[0], QStringLiteral("a/b.csv"));
        h->tab->copy();
        // Held for comparison by pointer: the later checks prove that a refused or ignored copy
        // left the very same object in place.
        const std::shared_ptr<CopySource> first = h->tab->copy_source;
        QVERIFY(first);
        h->source_of(std::make_shared<S3ConnConf>(), fleet.regions[0], std::nullopt);
        h->tab->copy();
        QTRY_COMPARE(watcher.boxes.size(), 2);
        QCOMPARE(watcher.boxes[1].text, QStringLiteral("Please select an item to copy"));
        QCOMPARE(h->tab->copy_source, first);
        // Paste with nothing selected.
        h->tab->paste();
        QTRY_COMPARE(watcher.boxes.size(), 3);
        QCOMPARE(watcher.boxes[2].text, QStringLiteral("Please select a directory to paste"));
        // A database source: copy does nothing, paste is an ordinary error naming the kind.
        h->source_of(std::make_shared<RelationalConnConf>(), fleet.regions[0], QStringLiteral("t"));
        h->tab->copy();
        QCOMPARE(h->tab->copy_source, first);
        h->tab->paste();
        QTRY_COMPARE(watcher.boxes.size(), 4);
        // The box count also tells that copy() on the database source stayed silent: the fourth
        // box belongs to the paste after it.
        QVERIFY2(watcher.boxes[3].text.startsWith(QStringLiteral("An error occurred:")), qPrintable(watcher.boxes[3].text));
        QVERIFY(watcher.boxes[3].text.contains(QStringLiteral("Pasting to target type : POSTGRESQL is not supported yet")));
        QVERIFY(h->requests.isEmpty());
    }

    void paste_requests_data() {
        QTest::addColumn<QString>("from");  // region of the copy: "a", "b" or "local"
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("sent");
        // The regions must match only between two remote ends. With local files on either side the
        // request is sent, whatever the other region is.
        QTest::newRow("same region") << "a" << "a" << true;
        QTest::newRow("different regions") << "a" << "b" << false;
        QTest::newRow("from local files") << "local" << "b" << true;
        QTest::newRow("into local files") << "a" << "local" << true;
    }
    void paste_requests() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, sent);
        const auto region = [](const QString& key) {
            // A new region object is made at each call, so in the "same region" row source and
            // target hold different pointers. The request is sent there only if the regions are
            // compared by value.
            return key == QLatin1String("local") ? local_files_region() : aws(QStringLiteral("region-") + key);
        };
        const auto conf = [](const QString& key) -> ConnConfPtr {
            if (key == QLatin1String("local")) return std::make_shared<LocalFileConnConf>();
            return std::make_shared<NodeFileConnConf>();
        };
        vnt_test::ModalWatcher watcher;
        auto source = h->source_of(conf(from), region(from), QStringLiteral("/src/dir/f.csv"));
        h->tab->copy();
        auto target = h->source_of(conf(to), region(to), QStringLiteral("/dst/file.csv"));
        h->tab->paste();
        if (!sent) {
            QTRY_COMPARE(watcher.boxes.size(), 1);
            QCOMPARE(watcher.boxes[0].text, QStringLiteral("Transfer file source and destination regions must be "
                                                           "same. \nSource : region-a\nDestination: region-b"));
            QVERIFY(h->requests.isEmpty());
            return;
        }
        QCOMPARE(h->requests.size(), 1);
        // Refers to the request object and not to the list's element, so it stays valid when the
        // second paste makes the list grow.
        const FileTransferDef& r = *h->requests[0];
        // The request carries the configuration held by the copy source, not the one of the source
        // that was current when copying.
        QCOMPARE(r.source_conn_conf, h->tab->copy_source->conn_conf);
        QCOMPARE(r.source_path_list, QStringList({"/src/dir/f.csv"}));
        QCOMPARE(r.source_path_to_cut, QStringLiteral("/src/dir"));
        QCOMPARE(r.target_conn_conf->conn_type, target->conn_conf->conn_type);
        QCOMPARE(r.target_dir_path, QStringLiteral("/dst/file.csv"));  // a selected file goes unchanged
        QVERIFY(!r.skip_unmodified_files);
        // The copy source stays: a second paste sends a second request.
        h->tab->_on_paste();
        QCOMPARE(h->requests.size(), 2);
        QCOMPARE(h->requests[1]->source_path_list, r.source_path_list);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // ---- upload and download

    void upload_requests() {
        // Sets the folder the dialogs start in. It is application-wide, so the test gives it a
        // value of its own instead of relying on what an earlier test left.
        app_status_glbl().last_used_folder = QStringLiteral("/home/me/start");
        const CloudNodePtr node = make_node(QStringLiteral("i-9"), fleet.regions[0], true);
        auto mgr = h->source_of(std::make_shared<NodeFileConnConf>(), fleet.regions[0], QStringLiteral("/w/in/"));
        // The upload takes its target worker from the manager, and source_of() does not set one.
        mgr->node = node;
        vnt_test::FileDialogAnswerer files(QStringList{"/home/me/a/1.csv", "/home/me/a/2.csv", "/home/me/a/3.csv"});
        h->tab->_on_upload();
        QCOMPARE(files.requests.size(), 1);
        QCOMPARE(files.requests[0].caption, QStringLiteral("Open File"));
        QCOMPARE(files.requests[0].dir, QStringLiteral("/home/me/start"));
        QCOMPARE(files.requests[0].parent, h->tab->tab_widget.data());
        QCOMPARE(h->requests.size(), 1);
        const FileTransferDef& up = *h->requests[0];
        QCOMPARE(up.source_conn_conf->conn_type, VNTConn::LOCAL_FILE);
        QVERIFY(!up.source_node);
        QCOMPARE(up.source_path_list, QStringList({"/home/me/a/1.csv", "/home/me/a/2.csv", "/home/me/a/3.csv"}));
        // The cut is the folder the chosen files have in common. For "/home/me/a/1.csv" and its
        // two neighbours that is "/home/me/a", which leaves just the file names.
        QCOMPARE(up.source_path_to_cut, QStringLiteral("/home/me/a"));
        QCOMPARE(up.target_conn_conf->conn_type, VNTConn::NODE_FILE);
        QCOMPARE(up.target_node, node);
        QCOMPARE(up.target_dir_path, QStringLiteral("/w/in/"));

        // The same answerer is kept and given another answer, so its requests add up: this dialog
        // is requests[1].
        files.answer = [](const FileDialogRequest&) { return FileDialogAnswer{{"/home/me/a/folder"}, {}}; };
        h->tab->_on_upload(true);
        QCOMPARE(files.requests[1].caption, QStringLiteral("Open Folder"));
        QCOMPARE(files.requests[1].dir, QStringLiteral("/home/me/start"));  // never written back
        QCOMPARE(h->requests[1]->source_path_list, QStringList({"/home/me/a/folder"}));
        // For a folder the cut is its parent, so the folder's own name remains part of what is
        // transferred.
        QCOMPARE(h->requests[1]->source_path_to_cut, QStringLiteral("/home/me/a"));

        // Cancelled: nothing sent, nothing said.
        files.answer = nullptr;
        // Without an answer the dialog counts as cancelled, and the number of requests must stay
        // at two.
        h->tab->_on_upload();
        QCOMPARE(h->requests.size(), 2);
        QVERIFY(hook_boxes.isEmpty());
    }

    // A selected file is not a folder: the upload goes into the folder that holds it.
    void upload_with_a_file_selected_goes_to_its_folder_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("target");
        // The target is the text before the last slash, so it has no trailing slash:
        // "/home/ubuntu/orders.json" gives "/home/ubuntu".
        QTest::newRow("a file in the home") << QStringLiteral("/home/ubuntu/orders.json") << QStringLiteral("/home/ubuntu");
        QTest::newRow("a file deeper") << QStringLiteral("/home/ubuntu/data/a.csv") << QStringLiteral("/home/ubuntu/data");
        // A path without a slash names no folder, so the target falls back to the folder the tree
        // shows. That text is used as it stands, which is why this row ends in a slash and the
        // others do not.
        QTest::newRow("a file at the top") << QStringLiteral("top.csv") << QStringLiteral("/home/ubuntu/");
    }
    void upload_with_a_file_selected_goes_to_its_folder() {
        QFETCH(QString, selected);
        QFETCH(QString, target);
        const CloudNodePtr node = make_node(QStringLiteral("i-9"), fleet.regions[0], true);
        const DefinedConnectionPtr conn = defined(std::make_shared<NodeFileConnConf>(), fleet.regions[0], true);
        auto source = std::make_shared<HomeShowingSource>(conn, h->tab->explore2_task, h->tab->exp2_panel->conn_container);
        source->home = QStringLiteral("/home/ubuntu/");
        source->node = node;
        h->show_source(source, std::nullopt);
        source->selected_path = selected;
        // This flag is what tells a file from a folder. The path alone would not do, as a selected
        // folder's path may also lack its trailing slash.
        source->selected_is_folder = false;
        vnt_test::FileDialogAnswerer files(QStringList{"/home/me/a/1.csv"});
        h->tab->_on_upload();
        QCOMPARE(h->requests.size(), 1);
        QCOMPARE(h->requests[0]->target_dir_path, target);
        QVERIFY(hook_boxes.isEmpty());
    }

    void upload_without_a_selection_goes_to_the_shown_folder() {
        const CloudNodePtr node = make_node(QStringLiteral("i-9"), fleet.regions[0], true);
        const DefinedConnectionPtr conn = defined(std::make_shared<NodeFileConnConf>(), fleet.regions[0], true);
        auto source = std::make_shared<HomeShowingSource>(conn, h->tab->explore2_task, h->tab->exp2_panel->conn_container);
        source->home = QStringLiteral("/home/ubuntu/");
        source->node = node;
        h->show_source(source, std::nullopt);
        vnt_test::FileDialogAnswerer files(QStringList{"/home/me/a/1.csv"});
        h->tab->_on_upload();
        QCOMPARE(h->requests.size(), 1);
        // With no selection a source that shows a folder uploads into it. The bucket without a
        // selection in upload_and_download_refusals() shows no folder and gets a refusal.
        QCOMPARE(h->requests[0]->target_dir_path, QStringLiteral("/home/ubuntu/"));
        QVERIFY(hook_boxes.isEmpty());
        // The transfer tab reports the finished upload: the source showing that worker lists the folder again;
        // an upload elsewhere leaves it alone.
        app_status_glbl().signals->on_file_transfer_finished(h->requests[0]);
        QCOMPARE(source->relisted, QStringList({"/home/ubuntu/"}));
        // A copy of the finished request with one thing changed, so each of the two reports fails
        // a single condition: first the worker differs, then the kind of target.
        auto elsewhere = std::make_shared<FileTransferDef>(*h->requests[0]);
        elsewhere->target_node = make_node(QStringLiteral("i-10"), fleet.regions[0], true);
        app_status_glbl().signals->on_file_transfer_finished(elsewhere);
        auto to_bucket = std::make_shared<FileTransferDef>(*h->requests[0]);
        to_bucket->target_conn_conf = std::make_shared<S3ConnConf>();
        app_status_glbl().signals->on_file_transfer_finished(to_bucket);
        QCOMPARE(source->relisted.size(), 1);
    }

    void upload_and_download_refusals() {
        vnt_test::ModalWatcher watcher;
        // An answer is ready although none should be asked for. The empty request list at the end
        // thus proves that the refusals come before a dialog opens.
        vnt_test::FileDialogAnswerer files(QStringList{"/tmp/x"});
        h->source_of(std::make_shared<LocalFileConnConf>(), local_files_region(), QStringLiteral("/data/x.csv"));
        h->tab->copy();
        // Kept because a download normally replaces the copy source; a refused one must leave it
        // as it was.
        const std::shared_ptr<CopySource> before = h->tab->copy_source;
        h->tab->_on_upload();
        h->tab->_on_download();
        QTRY_COMPARE(watcher.boxes.size(), 2);
        QVERIFY(watcher.boxes[0].text.contains(QStringLiteral("Target explore type: LOCAL_FILE to upload is not supported yet")));
        QVERIFY(watcher.boxes[1].text.contains(QStringLiteral("Download from Explore type: LOCAL_FILE is not supported yet")));
        QCOMPARE(h->tab->copy_source, before);
        h->source_of(std::make_shared<S3ConnConf>(), fleet.regions[0], std::nullopt);
        h->tab->_on_upload();
        QTRY_COMPARE(watcher.boxes.size(), 3);
        QCOMPARE(watcher.boxes[2].text, QStringLiteral("Please select a directory to upload"));
        QVERIFY(files.requests.isEmpty());
        QVERIFY(h->requests.isEmpty());
    }

    void download_replaces_the_copy_source() {
        auto mgr = h->source_of(std::make_shared<S3ConnConf>(), fleet.regions[0], QStringLiteral("sales/2023/"));
        vnt_test::FileDialogAnswerer dirs;  // cancelled
        h->tab->_on_download();
        QCOMPARE(dirs.requests.size(), 1);
        QCOMPARE(dirs.requests[0].caption, QStringLiteral("Select Folder to download"));
        QCOMPARE(dirs.requests[0].kind, FileDialogKind::EXISTING_DIRECTORY);
        QVERIFY(h->requests.isEmpty());
        // The selection is copied before the folder is asked for, so even a cancelled download has
        // replaced the copy source. The second round then completes with the same path.
        QVERIFY(h->tab->copy_source);
        QCOMPARE(h->tab->copy_source->path_list, QStringList({"sales/2023"}));
        dirs.answer = [](const FileDialogRequest&) { return FileDialogAnswer{{"/home/me/down"}, {}}; };
        h->tab->_on_download();
        QCOMPARE(h->requests.size(), 1);
        const FileTransferDef& down = *h->requests[0];
        QCOMPARE(down.source_path_list, QStringList({"sales/2023"}));
        QCOMPARE(down.source_path_to_cut, QStringLiteral("sales"));
        QCOMPARE(down.source_conn_conf->conn_type, VNTConn::S3);
        QCOMPARE(down.target_conn_conf->conn_type, VNTConn::LOCAL_FILE);
        QCOMPARE(down.target_dir_path, QStringLiteral("/home/me/down"));
        // The target is this machine, so the request names no worker for it.
        QVERIFY(!down.target_node);
    }

    void failing_dialog_is_reported_with_its_cause_data() {
        // `download` selects the command and `text` is the message that the command puts in front
        // of the dialog's own error.
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("text");
        QTest::newRow("upload") << false << "Couldn't open file";
        QTest::newRow("download") << true << "Couldn't open directory";
    }
    void failing_dialog_is_reported_with_its_cause() {
        QFETCH(bool, download);
        QFETCH(QString, text);
        h->source_of(std::make_shared<S3ConnConf>(), fleet.regions[0], QStringLiteral("k/"));
        // Throws in place of the dialog. The handler must pass the failure on with its own text
        // added, and both parts are looked for in the one recorded error.
        vnt_test::FileDialogAnswerer dialogs([](const FileDialogRequest&) -> FileDialogAnswer {
            throw std::runtime_error("no display for dialogs");
        });
        if (download)
            h->action("download")->toolbar_action->trigger();
        else
            h->action("upload_directory")->popup_action->trigger();
        QCOMPARE(hook_boxes.size(), 1);
        QVERIFY2(hook_boxes[0].contains(text), qPrintable(hook_boxes[0]));
        QVERIFY2(hook_boxes[0].contains(QStringLiteral("no display for dialogs")), qPrintable(hook_boxes[0]));
        // A dialog that failed has chosen nothing, so no transfer may be requested.
        QVERIFY(h->requests.isEmpty());
    }

    // ---- in the real window

    // The deck's own Explore tab: Ctrl+V reaches its paste(), and a source confirmed on Local Files (stored
    // on its manager, then announced, as a source does on OK) opens as a loaded worksheet.
    void a_confirmed_local_files_selection_opens_a_worksheet() {
        // The harness goes first: its window would otherwise stand beside the real one, and its
        // destructor puts back the regular tab creators the real deck needs. cleanup() then resets
        // an empty pointer, which does nothing.
        h.reset();
        // The start-up stage's tutorial offer would come in the middle on a slow machine.
        app_options_glbl().set_last_check_dates__tutorial(
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
        vnt_test::MainWinDriver driver;
        driver.start_window();
        auto* explorer = qobject_cast<Exp2Tab*>(driver.win->tab_deck->single_explore2_tab);
        QVERIFY(explorer);
        QCOMPARE(driver.win->tab_deck->get_current_tab(), static_cast<Tab*>(explorer));

        driver.window_key(Qt::Key_V);
        // The refusal shows that the key reached paste(): nothing has been copied in this window
        // yet.
        QTRY_COMPARE(driver.watcher->boxes.size(), 1);
        QCOMPARE(driver.watcher->boxes[0].text, QStringLiteral("Please copy an item first before pasting"));

        const std::shared_ptr<Exp2ConnMgr> local = explorer->current_conn_mgr();
        QVERIFY(local);
        QCOMPARE(local->conn_conf->conn_type, VNTConn::LOCAL_FILE);
        const QString csv = vnt_test::fixture(QStringLiteral("e2e_sales.csv"));
        // The result is stored before the event is raised, because the event passes only the
        // manager and the listener reads the chosen source from it.
        local->explore2_result =
            std::make_shared<Explore2Result>(std::make_shared<LocalFileConnConf>(csv), CloudRegions::get_local_region());
        const int tabs = driver.win->tab_holder->count();
        local->events->on_connection_ok(*local);
        // Waits for both the additional tab and a current worksheet, since the worksheet is opened
        // through the event loop.
        QTRY_VERIFY(driver.win->tab_holder->count() == tabs + 1 && driver.current_sheet());
        WSTab* sheet = driver.current_sheet();
        // The grid is read only after the sheet has settled and has a model; before that the
        // header and rows need not be there.
        QVERIFY(vnt_test::MainWinDriver::settle(sheet));
        QTRY_VERIFY(sheet->grid_model);
        QCOMPARE(vnt_test::MainWinDriver::grid_header(sheet), (QStringList{"City", "Product", "Price", "Qty"}));
        QCOMPARE(vnt_test::MainWinDriver::grid_rows(sheet).first(), (QStringList{"Oslo", "pen", "2.5", "4"}));
        QStringList said;
        for (const vnt_test::BoxSeen& b : driver.watcher->boxes) said << b.title + QStringLiteral(": ") + b.text;
        // The one box is the refusal from Ctrl+V. If opening the sheet raised another, the failure
        // message lists the titles and texts of them all.
        QVERIFY2(said.size() == 1, qPrintable(said.join(QStringLiteral(" | "))));
        driver.close_window();
    }

    // ---- life cycle

    void delete_hides_every_action_and_drops_the_source() {
        // Called directly, so that its effect can be seen while the tab object still exists. The
        // harness destructor calls it once more.
        h->tab->delete_();
        for (const auto& a : h->tab->tab_action_list) {
            // An action may lack a toolbar button or a popup entry, so each is tested for null
            // before its visibility is read.
            if (a->toolbar_action) QVERIFY(!a->toolbar_action->isVisible());
            if (a->popup_action) QVERIFY(!a->popup_action->isVisible());
        }
        QVERIFY(!h->tab->current_conn_mgr());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included at the
// end of it; without that include the test class would not link.
VNT_TEST_MAIN(TestExp2Tab)
#include "test_explorer_tab.moc"
