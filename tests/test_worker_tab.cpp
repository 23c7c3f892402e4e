// The workers tab driven as a user drives it: the region chooser, the worker tree, the commands and the
// replication picker, against a fleet double that records what the tab hands it. Regions are the core's own
// records (cloud-account table, local container host, a cluster account), so key lookups resolve as in a run.
#include "sheet_fixture.h"
#include "tab_fixture.h"
#include "test_common.h"

#include "base/app_options.h"
#include "base/shared.h"
#include "base/thread_registry.h"
#include "base/tree_store_worker.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_jobs.h"
#include "fleet/worker_tab.h"
#include "sheet/sheet_pane.h"
#include "sheet/worker_watch.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"

#include <QAction>
#include <QBoxLayout>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QTreeView>
#include <QUrl>

using vantoracore::CloudNode;
using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;
using vantoracore::NodeState;

namespace {

// What the tab handed the fleet, in order: "<operation> <instance id or region key>".
class FleetDouble : public WorkerFleetOps {
public:
    // Served in exactly this order, which decides the combo positions the tests rely on. Assigning
    // a new list tells the tab nothing by itself; a test has to fire own_events.on_regions_changed
    // afterwards.
    QList<CloudRegionPtr> regions;
    QHash<QString, QList<CloudNodePtr>> nodes;  // by region key
    // While true, get_region_list throws instead of answering. init sets it back, so a test that
    // stops early does not pass the failure on.
    bool fail_region_list = false;
    QStringList calls;
    // The tests fire these callbacks by hand to play the fleet's announcements. A change to
    // regions or nodes reaches an open tab through such a call, or through a command that makes
    // the tab read the lists again.
    CloudAppManagerEvents own_events;

    QList<CloudRegionPtr> get_region_list(bool) override {
        if (fail_region_list)
            throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("broken cluster settings"));
        return regions;
    }
    // An unknown key gives an empty list, since QHash::value falls back to a default one. The list
    // is a copy but its pointers still share the nodes, so tests swap in a newly made node instead
    // of editing one that a shown model may hold.
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr& region) const override {
        return nodes.value(region->hash_key());
    }
    // Null when the region list is empty, because value(0) falls back to a default shared pointer
    // instead of failing on the index.
    CloudRegionPtr get_preferred_region() override { return regions.value(0); }
    // Notes the region and drops both optional arguments. The region must not be null, as its key
    // is read here.
    void launch_with_dialog(const CloudRegionPtr& region, std::optional<QString>, std::optional<QString>) override {
        calls << QStringLiteral("launch ") + region->hash_key();
    }
    CloudAppManagerEvents& events() override { return own_events; }
    // Writes the request down and does nothing else: no node list changes and no event follows. A
    // test that wants the result of a background fetch edits nodes and fires
    // on_cloud_nodes_changed itself.
    void refresh_nodes_async(const CloudRegionPtr& region) override { calls << QStringLiteral("refresh ") + region->hash_key(); }
    void notebook_node(const CloudNodePtr& n) override { calls << QStringLiteral("notebook ") + n->instance_id; }
    void mlflow_node(const CloudNodePtr& n) override { calls << QStringLiteral("mlflow ") + n->instance_id; }
    void airflow_node(const CloudNodePtr& n) override { calls << QStringLiteral("airflow ") + n->instance_id; }
    void ssh_node(const CloudNodePtr& n) override { calls << QStringLiteral("ssh ") + n->instance_id; }
    void get_node_logs(const CloudNodePtr& n) override { calls << QStringLiteral("logs ") + n->instance_id; }
    void stop_node(const CloudNodePtr& n) override { calls << QStringLiteral("stop ") + n->instance_id; }
    // The plus binds tighter than the shift, so prefix and id become one entry: worker i-1 with
    // reboot true adds the single string "reboot i-1", with false "start i-1".
    void start_or_reboot(const CloudNodePtr& n, bool reboot) override {
        calls << (reboot ? QStringLiteral("reboot ") : QStringLiteral("start ")) + n->instance_id;
    }
    void reset_node(const CloudNodePtr& n) override { calls << QStringLiteral("reset ") + n->instance_id; }
    bool terminate_node(const CloudNodePtr& n) override {
        calls << QStringLiteral("terminate ") + n->instance_id;
        return false;  // as when the question is answered No: the worker's pages stay
    }
};

// Builds a new worker object at each call, equal to an earlier one except for the arguments. The
// tree tests depend on this: two calls that differ in free_gb alone stand for the same worker at a
// later moment.
CloudNodePtr make_node(const CloudRegionPtr& region, const QString& name, const QString& id, NodeState state, bool ready,
                       double free_gb = 3.5) {
    auto n = std::make_shared<CloudNode>();
    n->region = region;
    n->name = name;
    n->instance_id = id;
    n->state = state;
    n->ready = ready;
    // Sets the type name and leaves the other fields at their defaults; tree_rebuild_rules reads
    // the name back from the type column.
    n->instance_type_def = vantoracore::CloudInstanceTypeDef{.instance_type = QStringLiteral("m5.large")};
    n->cpu_cores = 2;
    n->gpu_cores = 0;
    n->total_mem_gb = 8;
    n->free_mem_gb = free_gb;
    // Kept in step with free_gb out of the 8 GB total: the default 3.5 gives 43.75 percent, and
    // 1.0 gives 12.5.
    n->free_mem_percentage = free_gb * 100 / 8;
    // The cast comes before the shift because 20 shifted by 30 bits is about 21.5 billion, too
    // large for a 32-bit int. Free space is half of it, which matches the 50 percent set below.
    n->disk_total = qint64(20) << 30;
    n->disk_free = qint64(10) << 30;
    n->disk_free_percentage = 50;
    n->workers_count = 1;
    n->max_workers = 4;
    return n;
}

// Stands in for the browser. QDesktopServices finds the slot by its name at run time, so this has
// to be a QObject with Q_OBJECT, and renaming the slot means changing the strings in initTestCase
// as well.
struct UrlRecorder : QObject {
    Q_OBJECT
public:
    QStringList opened;
public Q_SLOTS:
    void record_open(const QUrl& url) { opened << url.toString(); }
};

// True when the thread manager lists no dynamic thread. cleanup waits on it, and the replication
// tests use it to show that no copy was started.
bool no_jobs_running() { return thread_manager_glbl().dynamic_threads().empty(); }

}  // namespace

// Window, fleet double, log and regions are shared by all the tests, while tabs are built per
// test. init puts the shared state back before each test function and each data row; cleanup
// closes the tabs and waits for their jobs, so the order in which tests run should not matter.
class TestWorkerTab : public QObject {
    Q_OBJECT

    std::unique_ptr<TabFixtureWindow> fixture;
    // The global fleet pointer refers to this member from initTestCase until cleanupTestCase
    // clears it, so it must stay alive for as long as a tab can still call it.
    FleetDouble fleet;
    vnt_test::LogCapture log;
    UrlRecorder urls;
    // Filled once in initTestCase and not reassigned later. Tests use them as the regions
    // themselves and as the source of the keys under which nodes and settings are stored.
    CloudRegionPtr aws_a, aws_b, local_container, cluster;
    // Owns what new_tab builds; the raw pointers that new_tab returns are borrowed from here and
    // must not be used after cleanup.
    std::vector<std::unique_ptr<Tab>> tabs;

    // With open set to false the page exists but is neither filled nor subscribed, which the tests
    // of the bare page and of a failing open need. Calling it twice in one test gives two tabs
    // side by side over the same fleet and settings.
    CloudTab* new_tab(bool open = true) {
        TabSpec spec;
        spec.tab_id = AppDef::TAB_ID_CLOUD;
        spec.tab_name = QStringLiteral("Ruzid Ivedurs");
        spec.state = TabState::READY;
        tabs.push_back(CloudTab::create(spec));
        // The cast holds because CloudTab::create made the object one line earlier; the vector
        // keeps it as a plain Tab.
        auto* tab = static_cast<CloudTab*>(tabs.back().get());
        if (open) tab->open();
        return tab;
    }
    // Looks the region up by the key stored with each item, not by its text. A region that is not
    // listed gives -1.
    static int index_of(CloudTab* tab, const CloudRegionPtr& region) {
        return tab->cloud_region_combo->findData(region->hash_key());
    }
    static QStringList combo_texts(CloudTab* tab) {
        QStringList out;
        for (int i = 0; i < tab->cloud_region_combo->count(); ++i) out << tab->cloud_region_combo->itemText(i);
        return out;
    }
    // Picks a region the way a user does: through the combo's own signal.
    static void pick(CloudTab* tab, const CloudRegionPtr& region) {
        // A null region means the placeholder at position 0. Qt signals a change only if the index
        // really changes, so picking what is already chosen runs no handler; a region missing from
        // the list would leave the combo without a current item.
        tab->cloud_region_combo->setCurrentIndex(region ? index_of(tab, region) : 0);
    }
    static void select_row(CloudTab* tab, int row) {
        // Asked for anew at each call because a rebuild replaces the model; an index made from an
        // older one would not belong to the view any more.
        QAbstractItemModel* model = tab->nodes_tree_view->model();
        // A row out of range yields an invalid index, and setting that as current clears the
        // selection rather than choosing something.
        const QModelIndex index = model->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME);
        tab->nodes_tree_view->setCurrentIndex(index);
    }
    static void trigger(CloudTab* tab, const QString& name) {
        TabAction* action = tab->_find_action(name);
        // On failure the macro records the error and leaves this helper only, so the calling test
        // runs on without the command having been given.
        QVERIFY2(action && action->toolbar_action, qPrintable(name));
        action->toolbar_action->trigger();
    }
    // True needs the toolbar action and its menu twin shown at once; one hidden twin is enough for
    // false. The name must belong to a command that has both, since neither the lookup nor the two
    // pointers are checked.
    static bool visible(CloudTab* tab, const QString& name) {
        TabAction* action = tab->_find_action(name);
        return action->toolbar_action->isVisible() && action->popup_action->isVisible();
    }

private Q_SLOTS:
    // Runs once before the tests. Order matters here: the fleet double is installed before a tab
    // exists, because a tab takes the fleet in place when it is built, as
    // failing_launch_is_reported shows.
    void initTestCase() {
        fixture = std::make_unique<TabFixtureWindow>();
        fixture->win->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture->win));
        log.start(QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/worker_tab.log"), true);
        register_tab_kinds();
        set_worker_fleet_ops(&fleet);
        // From here on web addresses land in urls.opened instead of a browser window, which is how
        // replication_refusals sees the guide being opened.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &urls, "record_open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "record_open");

        // Switched on before the region is asked for below, where the result is required to be
        // non-null.
        vantoracore::core_conf_glbl().set_cloud__local_container_enabled(true);
        vantoracore::K8sConfig account(QStringLiteral("https://console.example.invalid"), QStringLiteral("ada@x.org"));
        account.cluster_name = QStringLiteral("main");
        auto k8s = std::make_shared<vantoracore::K8sRegion>(account, QStringLiteral("main"), QStringLiteral("Main cluster"),
                                                             QStringLiteral("main"));
        cluster = k8s;
        // The function captures the shared pointer by value, so the cluster region stays alive and
        // the same object is returned at each call until cleanupTestCase replaces the source.
        vantoracore::CloudRegions::set_cluster_regions_source([k8s] { return vantoracore::CloudRegionList{k8s}; });
        const vantoracore::CloudRegionList aws = vantoracore::CloudRegions::get_aws_regions();
        // Two different account regions are needed, for instance to fire an event for one while
        // the other is shown. On a shorter list the macro leaves the function before the two index
        // reads below can go out of range.
        QVERIFY(aws.size() >= 2);
        aws_a = aws[0];
        aws_b = aws[1];
        local_container = vantoracore::CloudRegions::get_local_container_region();
        QVERIFY(local_container);
    }
    // Takes back what initTestCase put into process-wide places. The URL handlers and the fleet
    // pointer refer to members of this object and would dangle once it is destroyed.
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        set_worker_fleet_ops(nullptr);
        vantoracore::CloudRegions::set_cluster_regions_source({});
        fixture.reset();
    }
    void init() {
        // With the placeholder at position 0 this order puts the cluster at 1, the two account
        // regions at 2 and 3 and the container host at 4 in the combo.
        fleet.regions = {cluster, aws_a, aws_b, local_container};
        fleet.nodes.clear();
        fleet.calls.clear();
        fleet.fail_region_list = false;
        urls.opened.clear();
        // Drops the region remembered from an earlier test, so a new tab starts at "Please select"
        // and does not come back to that pick.
        app_options_glbl().set_cloud__last_region_key(QString());
        // Moves the starting point of since_mark, so that a test reads the log lines written from
        // here on and not those of the tests before it.
        log.mark();
    }
    void cleanup() {
        // Tabs go first, while the fleet double and the window they use are still there; waiting
        // for the jobs comes last, when no open tab can start another.
        close_tabs(tabs);
        // log_busy_before_selection clears this itself, but a failed check there returns early.
        // Without this line the next test to ask for a log would be told that one is already being
        // read.
        worker_fleet_glbl().node_logs_thread.clear();
        // Turns the event loop until the running jobs have ended. A leftover job would make the
        // no_jobs_running checks of a later test fail for the wrong reason.
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
    }

    // The page as built: header row, tree, fonts, and what the tab offers the main window.
    void page_and_main_window_offers() {
        // Left unopened on purpose: the checks on the empty combo and the missing model below hold
        // only until open has run.
        CloudTab* tab = new_tab(false);
        QCOMPARE(tab->tab_widget->objectName(), QStringLiteral("tabwidget_1"));
        QCOMPARE(tab->header_label->objectName(), QStringLiteral("header_label"));
        QCOMPARE(tab->header_label->text(), QStringLiteral("Vantora AI Ruzid Ivedurs"));
        QCOMPARE(tab->region_label->text(), QStringLiteral("Cloud Region"));
        QCOMPARE(tab->cloud_region_combo->objectName(), QStringLiteral("cloud_region_combobox"));
        QCOMPARE(tab->nodes_tree_view->objectName(), QStringLiteral("nodes_tree_view"));
        QCOMPARE(tab->primary_v_layout->objectName(), QStringLiteral("primary_v_layout"));
        QCOMPARE(tab->horizontal_layout->indexOf(tab->header_label), 0);
        // indexOf counts every layout item, spacers included, so position 2 leaves exactly one
        // item between the header and the region label.
        QCOMPARE(tab->horizontal_layout->indexOf(tab->region_label), 2);
        QCOMPARE(tab->horizontal_layout->indexOf(tab->cloud_region_combo), 3);
        QCOMPARE(tab->cloud_region_combo->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        // Untouched widgets give the default font sizes of the machine the test runs on. The page
        // is measured against them, as plus 2 for the header and plus 1 for the tree, so no
        // absolute size is assumed.
        QLabel plain;
        QTreeView plain_tree;
        QCOMPARE(tab->header_label->font().pointSize(), plain.font().pointSize() + 2);
        QCOMPARE(tab->nodes_tree_view->font().pointSize(), plain_tree.font().pointSize() + 1);
        // Nothing is subscribed or filled before open.
        QCOMPARE(tab->cloud_region_combo->count(), 0);
        QVERIFY(!tab->nodes_tree_view->model());
        QCOMPARE(tab->state(), TabState::READY);
        // List comparison respects order, so a reordered set of the same names fails here too.
        QCOMPARE(tab->get_main_frame_actions_to_hide(),
                 (QStringList{"copy", "save", "save_as", "save_toolbar", "rename", "export_data", "apply_steps"}));
        // Two optional results: no names of common actions, but a list of the tab's own. The
        // entries are compared by address, so they must be the very actions that the Cloud menu
        // holds and not copies with equal text.
        const auto [names, own] = tab->get_tab_name_right_click_actions();
        QVERIFY(!names);
        QVERIFY(own);
        QCOMPARE(own->size(), 2);
        QCOMPARE(own->at(0), tab->_find_action(QStringLiteral("reload"))->popup_action.data());
        QCOMPARE(own->at(1), tab->_find_action(QStringLiteral("launch"))->popup_action.data());
        // Last use of this tab, once everything that needs an unopened page has been checked; it
        // also shows that such a page can still be opened.
        QVERIFY(tab->open());

        // The constructor without a TabSpec has no state to take over and reports UNKNOWN, where
        // new_tab passes READY. This one is a local that is not opened and dies with the test.
        CloudTab bare(AppDef::TAB_ID_CLOUD, QStringLiteral("Ruzid Ivedurs"));
        QCOMPARE(bare.state(), TabState::UNKNOWN);
    }

    void commands_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tooltip");
        // Position in tab_action_list. It starts at 1 because entry 0 is the Cloud menu itself,
        // and each add raises it, so the add lines below must stay in the order of the tab's own
        // table: reload is 1, stop is 3, node_log is 13.
        int r = 1;
        const auto add = [&](const char* name, const char* text, const char* tip) {
            QTest::newRow(name) << r++ << QString::fromUtf8(name) << QString::fromUtf8(text) << QString::fromUtf8(tip);
        };
        add("reload", "Reload", "Reload Ruzid Ivedurs");
        add("launch", "Start New", "Start a new Ruzid Ivedur");
        add("stop", "Stop", "Stop the selected Ruzid Ivedur");
        // Internal names and shown texts part ways here: "start" is shown as Resume, while "Start
        // New" belongs to "launch". The other tests look commands up by the internal name.
        add("start", "Resume", "Resume selected (stopped) Ruzid Ivedur");
        add("reboot", "Reboot", "Reboot the selected Ruzid Ivedur OS");
        add("reset", "Reset", "Reset the Vantora AI Service on selected Ruzid Ivedur (faster than reboot)");
        add("terminate", "Terminate", "Terminate the selected Ruzid Ivedur");
        add("replicate", "Replicate", "Copy all user files of one Ruzid Ivedur to another");
        add("ssh", "Terminal", "Open SSH terminal");
        add("notebook", "Notebook", "Start and connect Jupyter Lab Server and connect on Ruzid Ivedur\nConsumes ~100MB RAM");
        add("mlflow", "MLflow", "Start and connect MLflow Web Server on Ruzid Ivedur\nConsumes ~200MB RAM");
        add("airflow", "Airflow",
            "Start and connect Airflow Web Server on Ruzid Ivedur\nConsumes ~400MB RAM, *for development purposes only*");
        add("node_log", "Worker Log", "Display Ruzid Ivedur logs");
    }
    // Fourteen commands in table order: the "Cloud" menu, then thirteen entries under it and on the toolbar.
    void commands() {
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, tooltip);
        // The action table is complete as soon as the tab is built, so no open is needed.
        CloudTab* tab = new_tab(false);
        QCOMPARE(int(tab->tab_action_list.size()), 14);
        QCOMPARE(tab->tab_action_list[0]->name, QStringLiteral("cloud_menu"));
        QVERIFY(tab->tab_action_list[0]->main_menu);
        QCOMPARE(tab->tab_action_list[0]->main_menu->title(), QStringLiteral("Cloud"));
        // The row number picks the entry and the name is compared next, so an inserted or moved
        // command fails at the first row whose position has shifted.
        TabAction* action = tab->tab_action_list[std::size_t(row)].get();
        QCOMPARE(action->name, name);
        QCOMPARE(action->toolbar_action->text(), text);
        QCOMPARE(action->toolbar_action->toolTip(), tooltip);
        QVERIFY(action->popup_action);
        // Compares pointers: the popup twin has to sit in the Cloud menu itself, not merely exist
        // beside it.
        QVERIFY(tab->tab_action_list[0]->main_menu->actions().contains(action->popup_action.data()));
        QVERIFY(!action->toolbar_action->icon().isNull());
    }

    // The chooser lists the fleet's regions in its order behind "Please select", the container host by its
    // fixed text, each item carrying the region's key.
    void region_fill() {
        CloudTab* tab = new_tab();
        QCOMPARE(combo_texts(tab), (QStringList{"Please select", cluster->long_name, aws_a->long_name, aws_b->long_name,
                                                "Local Container"}));
        // Position 2 is the first account region, behind the placeholder and the cluster; the
        // stored key is what index_of searches for.
        QCOMPARE(tab->cloud_region_combo->itemData(2).toString(), aws_a->hash_key());
        // The placeholder carries no data at all, which sets it apart from any region item and
        // goes with selected_region being null.
        QVERIFY(!tab->cloud_region_combo->itemData(0).isValid());
        QCOMPARE(tab->cloud_region_combo->currentIndex(), 0);
        QVERIFY(!tab->selected_region());
        QVERIFY(!tab->cloud_region_combo->itemIcon(1).isNull());
        QVERIFY(!tab->cloud_region_combo->itemIcon(4).isNull());
        // Its list opens wide enough for the longest name with its icon, however narrow the box.
        QAbstractItemView* list = tab->cloud_region_combo->view();
        QVERIFY(list->minimumWidth() > list->sizeHintForColumn(0));
        // Nothing chosen: no background fetch, and an empty tree.
        QVERIFY(fleet.calls.isEmpty());
        // Open installs a model even without a region, whereas before open there is none. An empty
        // tree is thus a model with no rows, and model() can be used here without a null check.
        QCOMPARE(tab->nodes_tree_view->model()->rowCount(), 0);
        QVERIFY(log.since_mark().contains(QStringLiteral("Current region is empty, skipping to refresh nodes tree view")));
    }

    // A user's pick is remembered; a later tab over the same settings comes back to it without running the
    // change handler during its fill.
    void pick_is_remembered() {
        CloudTab* tab = new_tab();
        pick(tab, aws_b);
        QCOMPARE(app_options_glbl().cloud__last_region_key(), std::optional<QString>(aws_b->hash_key()));
        // The list holds one entry in total: opening without a region fetched nothing, and the
        // pick asked for its region once.
        QCOMPARE(fleet.calls, QStringList{QStringLiteral("refresh ") + aws_b->hash_key()});
        QVERIFY(log.since_mark().contains(QStringLiteral("Region combo changed")));
        // Back to the placeholder: the stored key stays, the tree empties, nothing is fetched.
        fleet.nodes[aws_b->hash_key()] = {make_node(aws_b, QStringLiteral("w1"), QStringLiteral("i-1"), NodeState::RUNNING, true)};
        // The worker was added after the pick, so the tree learns of it only through this reload.
        // The reload itself adds a refresh entry, which is why calls is cleared before going back
        // to the placeholder.
        trigger(tab, QStringLiteral("reload"));
        QCOMPARE(tab->nodes_tree_view->model()->rowCount(), 1);
        fleet.calls.clear();
        pick(tab, nullptr);
        QCOMPARE(app_options_glbl().cloud__last_region_key(), std::optional<QString>(aws_b->hash_key()));
        QVERIFY(fleet.calls.isEmpty());
        QCOMPARE(tab->nodes_tree_view->model()->rowCount(), 0);

        log.mark();
        fleet.calls.clear();
        // A second tab beside the first, reading the same settings object, stands for a later
        // start of the page.
        CloudTab* again = new_tab();
        QCOMPARE(again->cloud_region_combo->currentIndex(), index_of(again, aws_b));
        QCOMPARE(again->selected_region()->hash_key(), aws_b->hash_key());
        const QString lines = log.since_mark();
        // Two similar messages with different meanings: "Changing region combo" comes from the
        // fill restoring the choice, "Region combo changed" from the handler of a user's pick. The
        // second must be absent, or restoring would count as a new pick.
        QVERIFY(lines.contains(QStringLiteral("Changing region combo")));
        QVERIFY(!lines.contains(QStringLiteral("Region combo changed")));
        // The tree is filled although the change handler did not run, so opening has to load the
        // rows of the restored region on its own.
        QCOMPARE(again->nodes_tree_view->model()->rowCount(), 1);
        // Only open's reload fetches.
        QCOMPARE(fleet.calls, QStringList{QStringLiteral("refresh ") + aws_b->hash_key()});
    }

    // A stored region that is no longer listed leaves "Please select" and the stored key alone; when it comes
    // back it is selected again.
    void removed_region_and_its_return() {
        // Written before the tab is built, as if an earlier session had chosen this region.
        app_options_glbl().set_cloud__last_region_key(aws_a->hash_key());
        fleet.regions = {cluster, aws_b};
        CloudTab* tab = new_tab();
        QCOMPARE(tab->cloud_region_combo->currentIndex(), 0);
        QVERIFY(log.since_mark().contains(QStringLiteral("Skipping to change region combo")));
        // Falling back to the placeholder must not overwrite the setting; the return tested below
        // works only because the key is still there.
        QCOMPARE(app_options_glbl().cloud__last_region_key(), std::optional<QString>(aws_a->hash_key()));

        log.mark();
        fleet.regions = {cluster, aws_a, aws_b};
        fleet.own_events.on_regions_changed();
        // Placeholder plus the three regions now listed.
        QCOMPARE(tab->cloud_region_combo->count(), 4);
        QCOMPARE(tab->selected_region()->hash_key(), aws_a->hash_key());
        QVERIFY(log.since_mark().contains(QStringLiteral("Updating region combo")));
        // The region is selected again by the refill, not by a pick, so the handler that a user's
        // choice would run stays silent.
        QVERIFY(!log.since_mark().contains(QStringLiteral("Region combo changed")));
    }

    // Only the count and the set of keys count: the same regions in another order change nothing.
    void same_keys_in_another_order() {
        CloudTab* tab = new_tab();
        pick(tab, aws_a);
        const QStringList before = combo_texts(tab);
        log.mark();
        // The list from init exactly reversed: same count, same keys.
        fleet.regions = {local_container, aws_b, aws_a, cluster};
        fleet.own_events.on_regions_changed();
        // Texts are compared with their order, so the chooser must still show the first
        // arrangement and not the new one.
        QCOMPARE(combo_texts(tab), before);
        QCOMPARE(tab->selected_region()->hash_key(), aws_a->hash_key());
        QVERIFY(!log.since_mark().contains(QStringLiteral("Updating region combo")));
        // With no regions at all only the placeholder is shown.
        fleet.regions = {};
        fleet.own_events.on_regions_changed();
        // The count went from four to zero, so the refill takes place, and it empties the chooser
        // even though a region was selected.
        QCOMPARE(combo_texts(tab), QStringList{QStringLiteral("Please select")});
    }

    // A region list that cannot be built: one logged error, one box, the tab still opens and recovers.
    void failing_region_list() {
        fleet.fail_region_list = true;
        // Created before open, so that the box raised during opening is seen and closed by the
        // watcher instead of blocking the test.
        vnt_test::ModalWatcher boxes;
        CloudTab* tab = new_tab(false);
        // Opening has to succeed although get_region_list throws inside it.
        QVERIFY(tab->open());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 20000);
        QVERIFY2(boxes.boxes[0].text.contains(QStringLiteral(
                     "An error occurred while loading cloud regions configuration. \n\nPlease open settings and "
                     "configure again. If the problem persists, please close the app, delete .vantora > core.conf file "
                     "in your home directory and restart the app.")),
                 qPrintable(boxes.boxes[0].text));
        // One failed attempt leaves exactly one such line; two would mean that open built the list
        // more than once or reported it twice.
        QCOMPARE(log.since_mark().count(QStringLiteral("Could not load regions")), 1);
        fleet.fail_region_list = false;
        fleet.own_events.on_regions_changed();
        // Placeholder plus four regions: one event after the failure is over is enough to fill the
        // chooser, without opening the tab again.
        QCOMPARE(tab->cloud_region_combo->count(), 5);
        QCOMPARE(boxes.boxes.size(), 1);
    }

    // The tree is replaced only when something that identifies a worker changes; free memory alone keeps the
    // shown model, its current row and the old figures.
    void tree_rebuild_rules() {
        fleet.nodes[aws_a->hash_key()] = {make_node(aws_a, QStringLiteral("w1"), QStringLiteral("i-1"), NodeState::RUNNING, true),
                                          make_node(aws_a, QStringLiteral("w2"), QStringLiteral("i-2"), NodeState::PENDING, false)};
        CloudTab* tab = new_tab();
        pick(tab, aws_a);
        // Kept as an identity to compare with. It may be read only while the view still shows this
        // model; after a rebuild it is good for nothing but pointer comparison.
        QAbstractItemModel* first = tab->nodes_tree_view->model();
        QCOMPARE(first->rowCount(), 2);
        QCOMPARE(first->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_READY).data().toString(), QStringLiteral("Ready!"));
        QCOMPARE(first->index(1, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString(), QStringLiteral("w2"));
        QCOMPARE(first->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_TYPE).data().toString(), QStringLiteral("m5.large"));
        // The second row is chosen, not the first, so a selection that silently fell back to row 0
        // would show up in the checks below.
        select_row(tab, 1);
        QCOMPARE(tab->_get_selected_node()->instance_id, QStringLiteral("i-2"));

        // Free memory only: same model, same row, stale figure.
        const QString free_before = first->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_FREE_MEM).data().toString();
        // Same name, id, state and readiness as before, with free memory down from 3.5 to 1.0 GB,
        // so none of the identifying values differ.
        fleet.nodes[aws_a->hash_key()][0] = make_node(aws_a, QStringLiteral("w1"), QStringLiteral("i-1"), NodeState::RUNNING, true, 1.0);
        log.mark();
        // An event for another region refreshes the shown one all the same.
        fleet.own_events.on_cloud_nodes_changed(aws_b);
        // Counted, not just searched for: one event must run the handler once, and a double
        // subscription would give 2.
        QCOMPARE(log.since_mark().count(QStringLiteral("Handling Ruzid Ivedurs changed event")), 1);
        QCOMPARE(tab->nodes_tree_view->model(), first);
        QCOMPARE(first->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_FREE_MEM).data().toString(), free_before);
        QCOMPARE(tab->_get_selected_node()->instance_id, QStringLiteral("i-2"));

        // A state change: a new model, the old one released, and the selected worker still the current row.
        QPointer<QAbstractItemModel> old(first);
        // The state goes from PENDING to RUNNING while ready stays false. That is why the new
        // model shows "Waiting.." and not "Ready!".
        fleet.nodes[aws_a->hash_key()][1] = make_node(aws_a, QStringLiteral("w2"), QStringLiteral("i-2"), NodeState::RUNNING, false);
        fleet.own_events.on_cloud_nodes_changed(aws_a);
        QVERIFY(tab->nodes_tree_view->model() != first);
        QCOMPARE(tab->nodes_tree_view->model()->index(1, VNTCloudNodeTreeModel::COLUMN_INDEX_READY).data().toString(),
                 QStringLiteral("Waiting.."));
        QVERIFY(tab->_get_selected_node());
        QCOMPARE(tab->_get_selected_node()->instance_id, QStringLiteral("i-2"));
        QCOMPARE(tab->nodes_tree_view->currentIndex().row(), 1);
        // Waited for with the event loop turning, since the release need not have happened by the
        // time the event call returns.
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 20000);

        // Listed in another order and stopped meanwhile: the selection follows the worker, not its row number.
        fleet.nodes[aws_a->hash_key()] = {make_node(aws_a, QStringLiteral("w2"), QStringLiteral("i-2"), NodeState::STOPPED, false),
                                          make_node(aws_a, QStringLiteral("w1"), QStringLiteral("i-1"), NodeState::RUNNING, true)};
        fleet.own_events.on_cloud_nodes_changed(aws_a);
        QCOMPARE(tab->nodes_tree_view->model()->index(0, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE).data().toString(),
                 QStringLiteral("stopped"));
        QCOMPARE(tab->nodes_tree_view->currentIndex().row(), 0);
        // Current index and selection are separate things in Qt; the row has to be both current
        // and selected again.
        QVERIFY(tab->nodes_tree_view->selectionModel()->isRowSelected(0, QModelIndex()));
        QCOMPARE(tab->_get_selected_node()->instance_id, QStringLiteral("i-2"));
        fleet.calls.clear();
        // The command follows the restored selection as well: it acts on i-2, although that worker
        // now stands in another row.
        trigger(tab, QStringLiteral("start"));
        QCOMPARE(fleet.calls, QStringList{QStringLiteral("start i-2")});

        // Gone from the list at the next refresh: nothing is selected in its place.
        fleet.nodes[aws_a->hash_key()].removeFirst();
        fleet.own_events.on_cloud_nodes_changed(aws_a);
        QCOMPARE(tab->nodes_tree_view->model()->rowCount(), 1);
        QVERIFY(!tab->_get_selected_node());
        // Puts i-2 back at the front and rebuilds, to prepare the next case.
        fleet.nodes[aws_a->hash_key()].prepend(make_node(aws_a, QStringLiteral("w2"), QStringLiteral("i-2"), NodeState::STOPPED, false));
        fleet.own_events.on_cloud_nodes_changed(aws_a);

        // The row's worker dropped from the fleet before the view caught up: nothing selected.
        select_row(tab, 0);
        // No event is fired this time, so the view still has the row while the fleet has lost the
        // worker. _get_selected_node must therefore check the row against the fleet and answer
        // null.
        fleet.nodes[aws_a->hash_key()].removeFirst();
        QVERIFY(!tab->_get_selected_node());
    }

    // The four rows fit a tenth of the width, rounded down and capped at 20: 57 gives 5, 250 would
    // give 25 and gets 20, 9 gives 0, and 200 reaches the cap exactly.
    void column_padding_data() {
        QTest::addColumn<int>("fitted");
        QTest::addColumn<int>("padded");
        QTest::newRow("57 gets 5") << 57 << 62;
        QTest::newRow("250 capped at 20") << 250 << 270;
        QTest::newRow("9 gets none") << 9 << 9;
        QTest::newRow("200 gets 20") << 200 << 220;
    }
    void column_padding() {
        QFETCH(int, fitted);
        QFETCH(int, padded);
        QCOMPARE(CloudTab::padded_column_width(fitted), padded);
    }

    // After a rebuild with rows each sized column is its fitted width plus the padding.
    void columns_sized_after_rebuild() {
        fleet.nodes[aws_a->hash_key()] = {make_node(aws_a, QStringLiteral("a rather long worker name"), QStringLiteral("i-1"),
                                                    NodeState::RUNNING, true)};
        CloudTab* tab = new_tab();
        pick(tab, aws_a);
        QTreeView* view = tab->nodes_tree_view;
        for (int column : {VNTCloudNodeTreeModel::COLUMN_INDEX_STATE, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME,
                           VNTCloudNodeTreeModel::COLUMN_INDEX_MAX_WORKERS}) {
            // Read before the next call overwrites it. The view is then fitted to its contents,
            // and the earlier width must equal that fitted width plus its padding, for example 62
            // for a fitted 57.
            const int shown = view->columnWidth(column);
            view->resizeColumnToContents(column);
            QCOMPARE(shown, CloudTab::padded_column_width(view->columnWidth(column)));
        }
    }

    // Shown needs both at once: workers in the list and a region that is not the cluster. The last
    // row passes a text that matches no region, so the tab stays at the placeholder.
    void disk_columns_data() {
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("with_workers");
        QTest::addColumn<bool>("shown");
        QTest::newRow("cloud account with workers") << "aws" << true << true;
        QTest::newRow("cloud account without workers") << "aws" << false << false;
        QTest::newRow("container host with workers") << "container" << true << true;
        QTest::newRow("cluster with workers") << "cluster" << true << false;
        QTest::newRow("no region") << "" << true << false;
    }
    void disk_columns() {
        QFETCH(QString, region);
        QFETCH(bool, with_workers);
        QFETCH(bool, shown);
        // A text that matches none of the three ends in a null region, which pick takes as the
        // placeholder.
        const CloudRegionPtr r = region == QLatin1String("aws") ? aws_a
                                 : region == QLatin1String("container") ? local_container
                                 : region == QLatin1String("cluster") ? cluster : nullptr;
        // The same worker is put into all three regions, so between the rows with workers the kind
        // of region is the one thing that differs.
        for (const CloudRegionPtr& each : {aws_a, local_container, cluster})
            if (with_workers)
                fleet.nodes[each->hash_key()] = {make_node(each, QStringLiteral("w"), QStringLiteral("i-9"), NodeState::RUNNING, true)};
        CloudTab* tab = new_tab();
        pick(tab, r);
        // The columns start the other way round, so the rule's own work shows.
        for (int column : {VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_TOTAL, VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_FREE,
                           VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_FREE_PERCENTAGE})
            tab->nodes_tree_view->setColumnHidden(column, shown);
        trigger(tab, QStringLiteral("reload"));
        for (int column : {VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_TOTAL, VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_FREE,
                           VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_FREE_PERCENTAGE})
            QCOMPARE(!tab->nodes_tree_view->isColumnHidden(column), shown);
        // A neighbour outside the rule: the memory column stays visible in every row of the table.
        QVERIFY(!tab->nodes_tree_view->isColumnHidden(VNTCloudNodeTreeModel::COLUMN_INDEX_FREE_MEM));
    }

    void visibility_per_kind_data() {
        // Names the commands that must disappear for the region; the test expects whatever is not
        // named to be visible.
        QTest::addColumn<QString>("region");
        QTest::addColumn<QStringList>("hidden");
        QTest::newRow("cluster") << "cluster" << QStringList{"stop", "start", "reboot", "replicate"};
        QTest::newRow("container host") << "container" << QStringList{"replicate"};
        QTest::newRow("cloud account") << "aws" << QStringList{};
    }
    // The kind's unsupported commands are hidden on the toolbar and in the menu; the placeholder keeps them.
    void visibility_per_kind() {
        QFETCH(QString, region);
        QFETCH(QStringList, hidden);
        const CloudRegionPtr r = region == QLatin1String("aws") ? aws_a
                                 : region == QLatin1String("container") ? local_container : cluster;
        CloudTab* tab = new_tab();
        pick(tab, r);
        for (const auto& action : tab->tab_action_list) {
            // The Cloud menu heads the same list; an entry without a toolbar action has to be
            // passed over, because visible() would follow a null pointer.
            if (!action->toolbar_action) continue;
            QCOMPARE(visible(tab, action->name), !hidden.contains(action->name));
        }
        // Going to the placeholder must not bring hidden commands back, so the loop below expects
        // what the region picked before had set.
        pick(tab, nullptr);
        for (const auto& action : tab->tab_action_list)
            if (action->toolbar_action) QCOMPARE(visible(tab, action->name), !hidden.contains(action->name));
        // The Back command recomputes from the selected region.
        pick(tab, r);
        // Forces replicate visible against the rule. For the cluster and the container host the
        // Back command must hide it again, while for the cloud account it stays shown.
        Tab::_change_action_visibility(tab->_find_action(QStringLiteral("replicate")), true);
        tab->back_toolbar_action->trigger();
        QCOMPARE(visible(tab, QStringLiteral("replicate")), !hidden.contains(QStringLiteral("replicate")));
    }

    void messages_without_a_worker_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        // Messages are compared whole, so their differences count: start and reboot carry the "An
        // error occurred" prefix, reset ends without a full stop and stop ends with one.
        QTest::newRow("start") << "start" << "An error occurred:\n\nPlease select a Ruzid Ivedur";
        QTest::newRow("reboot") << "reboot" << "An error occurred:\n\nPlease select a Ruzid Ivedur";
        QTest::newRow("reset") << "reset" << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to reset";
        QTest::newRow("stop") << "stop" << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to stop.";
        QTest::newRow("terminate") << "terminate" << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to terminate.";
        QTest::newRow("node_log") << "node_log" << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to view its log.";
        QTest::newRow("ssh") << "ssh" << "Please select a Ruzid Ivedur to use ssh connection.";
        QTest::newRow("notebook") << "notebook" << "Please select a Ruzid Ivedur which is ready to use Jupyter Notebook";
        QTest::newRow("mlflow") << "mlflow" << "Please select a Ruzid Ivedur which is ready to use Mlflow";
        QTest::newRow("airflow") << "airflow" << "Please select a Ruzid Ivedur which is ready to use Airflow";
        QTest::newRow("replicate") << "replicate" << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to replicate";
    }
    // Each command without a worker chosen shows its own box and hands nothing to the fleet.
    void messages_without_a_worker() {
        QFETCH(QString, command);
        QFETCH(QString, message);
        // The region does have a worker, it is just not selected, so the message must come from
        // the missing selection and not from an empty list.
        fleet.nodes[aws_a->hash_key()] = {make_node(aws_a, QStringLiteral("w1"), QStringLiteral("i-1"), NodeState::RUNNING, true)};
        CloudTab* tab = new_tab();
        pick(tab, aws_a);
        // Drops the refresh entry that pick has just caused; otherwise the check for an empty list
        // at the end would fail.
        fleet.calls.clear();
        vnt_test::ModalWatcher boxes;
        trigger(tab, command);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 20000);
        QCOMPARE(boxes.boxes[0].text, message);
        QVERIFY(fleet.calls.isEmpty());
    }

    void commands_on_a_worker_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("ready");
        // What the fleet must have recorded. Empty stands for nothing at all, and "refresh" is
        // completed in the test with the key of the region.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        // Starting works on a worker that is not ready, as do reset, terminate and the terminal;
        // notebook, mlflow, airflow and the log are the ones that refuse.
        QTest::newRow("start") << "start" << false << "start i-1" << "";
        QTest::newRow("reboot") << "reboot" << true << "reboot i-1" << "";
        QTest::newRow("reset") << "reset" << false << "reset i-1" << "";
        QTest::newRow("stop") << "stop" << true << "stop i-1" << "";
        QTest::newRow("terminate") << "terminate" << false << "terminate i-1" << "";
        QTest::newRow("ssh not ready") << "ssh" << false << "ssh i-1" << "";
        QTest::newRow("notebook ready") << "notebook" << true << "notebook i-1" << "";
        QTest::newRow("notebook not ready") << "notebook" << false << ""
                                            << "Please select a Ruzid Ivedur which is ready to use Jupyter Notebook";
        QTest::newRow("mlflow not ready") << "mlflow" << false << "" << "Please select a Ruzid Ivedur which is ready to use Mlflow";
        QTest::newRow("airflow ready") << "airflow" << true << "airflow i-1" << "";
        QTest::newRow("log ready") << "node_log" << true << "logs i-1" << "";
        QTest::newRow("log not ready") << "node_log" << false << ""
                                       << "Ruzid Ivedur is not ready.\nPlease select a Ruzid Ivedur which is in ready state "
                                          "to view its logs.";
        QTest::newRow("reload") << "reload" << false << "refresh" << "";
    }
    // A chosen worker goes to the fleet as the fleet holds it now; readiness gates only the pages and the log.
    void commands_on_a_worker() {
        QFETCH(QString, command);
        QFETCH(bool, ready);
        QFETCH(QString, call);
        QFETCH(QString, message);
        fleet.nodes[aws_a->hash_key()] = {make_node(aws_a, QStringLiteral("w1"), QStringLiteral("i-1"), NodeState::RUNNING, ready)};
        CloudTab* tab = new_tab();
        pick(tab, aws_a);
        select_row(tab, 0);
        fleet.calls.clear();
        vnt_test::ModalWatcher boxes;
        trigger(tab, command);
        // Reload concerns the whole region, so its entry carries the region key and not the id of
        // the selected worker.
        if (call == QLatin1String("refresh"))
            QCOMPARE(fleet.calls, QStringList{QStringLiteral("refresh ") + aws_a->hash_key()});
        else
            QCOMPARE(fleet.calls, call.isEmpty() ? QStringList() : QStringList{call});
        // That no box appears cannot be waited for as a condition, so the loop turns for 100 ms to
        // give a late one the chance to show up.
        if (message.isEmpty()) {
            QTest::qWait(100);
            QVERIFY(boxes.boxes.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 20000);
            QCOMPARE(boxes.boxes[0].text, message);
        }
    }

    // Reboot, Stop and Terminate of a worker that worksheets are bound to ask first and name them, from the tool
    // bar and from the tab's Cloud menu alike; No (the default) leaves the worker alone.
    void bound_worksheets_are_named_first_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("bound");
        QTest::addColumn<QString>("what");
        struct Row {
            const char* name;
            QString command, call, title;
            // Number of worksheets to bind. It also decides between the singular and the plural
            // opening of the question, and must agree with the wording in what.
            int bound;
            QString what;
        };
        const std::vector<Row> rows{
            {"reboot", "reboot", "reboot i-1", "Reboot Ruzid Ivedur", 2,
             "Rebooting it ends their sessions on it; they reconnect by themselves when it is back."},
            {"stop", "stop", "stop i-1", "Stop Ruzid Ivedur", 2,
             "Stopping it ends their sessions on it; they reconnect by themselves when it is started again."},
            {"terminate", "terminate", "terminate i-1", "Terminate Ruzid Ivedur", 2,
             "Terminating it ends their sessions for good and closes its notebook, tracking and workflow pages."},
            {"reboot, one worksheet", "reboot", "reboot i-1", "Reboot Ruzid Ivedur", 1,
             "Rebooting it ends its session on it; it reconnects by itself when it is back."},
            {"stop, one worksheet", "stop", "stop i-1", "Stop Ruzid Ivedur", 1,
             "Stopping it ends its session on it; it reconnects by itself when it is started again."},
            {"terminate, one worksheet", "terminate", "terminate i-1", "Terminate Ruzid Ivedur", 1,
             "Terminating it ends its session for good and closes its notebook, tracking and workflow pages."},
        };
        // Crosses both places with the six rows, so the test runs twelve times under names such as
        // "Cloud menu, stop".
        for (const char* place : {"tool bar", "Cloud menu"})
            for (const Row& r : rows)
                QTest::addRow("%s, %s", place, r.name) << QString::fromLatin1(place) << r.command << r.call << r.title << r.bound << r.what;
    }
    void bound_worksheets_are_named_first() {
        QFETCH(QString, place);
        QFETCH(QString, command);
        QFETCH(QString, call);
        QFETCH(QString, title);
        QFETCH(int, bound);
        QFETCH(QString, what);
        // One shared object serves as the fleet's entry and as the node of each worksheet, so both
        // sides speak of the same worker i-1.
        const CloudNodePtr node = make_node(aws_a, QStringLiteral("w1"), QStringLiteral("i-1"), NodeState::RUNNING, true);
        fleet.nodes[aws_a->hash_key()] = {node};
        // Kept apart from the tabs member so that the test can destroy the worksheets halfway
        // through while the workers tab stays open.
        std::vector<std::unique_ptr<Tab>> sheets;
        int id = 300;
        // Cut to the wanted count: 1 leaves just "Sales", 2 keeps both in the order in which the
        // question must list them.
        const QStringList names = QStringList{QStringLiteral("Sales"), QStringLiteral("Costs")}.mid(0, bound);
        for (const QString& name : names) {
            TabSpec spec;
            spec.tab_id = id++;
            spec.tab_name = name;
            spec.conn_conf = std::make_shared<vantoracore::InMemoryConnConf>(vnt_test::small_frame());
            spec.node = node;
            sheets.push_back(WSTab::create(spec));
            // Registers the worksheet with the global watch, which is how the workers tab can know
            // about it; the two are not connected here in any other way.
            worker_watch_glbl().bind(static_cast<WSTab*>(sheets.back().get()));
        }
        CloudTab* tab = new_tab();
        pick(tab, aws_a);
        select_row(tab, 0);
        fleet.calls.clear();
        vnt_test::ModalWatcher boxes;
        bool default_no = false;
        // Called while the question is on the screen, so the real box can be examined for its
        // default button. default_no stays false if no message box is active, which fails the
        // later check instead of passing by accident.
        boxes.answer = [&](const vnt_test::BoxSeen&) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                default_no = box->defaultButton() == box->button(QMessageBox::No);
            return QMessageBox::No;
        };
        // The command as the user gives it: its tool bar button, or its entry clicked in the opened Cloud menu.
        const auto give = [&] {
            if (place == QLatin1String("tool bar")) return trigger(tab, command);
            QAction* entry = tab->_find_action(command)->popup_action;
            QVERIFY(entry && entry->isVisible());
            QMenu* menu = nullptr;
            // The action lists the widgets it was added to, toolbar or menu; the loop picks out
            // the menu so that it can be opened.
            for (QObject* o : entry->associatedObjects())
                if (auto* m = qobject_cast<QMenu*>(o)) menu = m;
            QVERIFY(menu);
            menu->popup(QPoint(200, 200));
            // The entry's rectangle is asked for only after the menu is up, because the layout
            // that the click position depends on has to be done by then.
            QTRY_VERIFY(menu->isVisible());
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        };
        give();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 20000);
        QCOMPARE(boxes.boxes[0].title, title);
        // The text is put together from the row. For reboot with one worksheet it reads "This
        // worksheet is bound to Ruzid Ivedur w1:", then "Sales", then the consequence, then "Would
        // you like to reboot it?", so the command name doubles as the verb.
        QCOMPARE(boxes.boxes[0].text, (bound == 1 ? QStringLiteral("This worksheet is bound") : QStringLiteral("These worksheets are bound")) +
                                          QStringLiteral(" to Ruzid Ivedur w1:\n\n") + names.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + what +
                                          QStringLiteral("\n\nWould you like to ") + command + QStringLiteral(" it?"));
        QVERIFY(default_no);
        QVERIFY(fleet.calls.isEmpty());
        // The second round differs in the answer alone: the same question comes again, and Yes
        // lets the command through.
        boxes.answer = [](const vnt_test::BoxSeen&) { return QMessageBox::Yes; };
        give();
        QTRY_COMPARE(fleet.calls, QStringList{call});
        QCOMPARE(boxes.boxes.size(), 2);

        // No worksheet bound any more: the command goes at once, without a question.
        sheets.clear();
        fleet.calls.clear();
        give();
        QTRY_COMPARE(fleet.calls, QStringList{call});
        QTest::qWait(100);
        // Still the two boxes from the rounds before, so the third command asked nothing.
        QCOMPARE(boxes.boxes.size(), 2);
    }

    // A running log job answers before the selection is even read.
    void log_busy_before_selection() {
        CloudTab* tab = new_tab();
        // The test makes no call to start the job; a job being present in node_logs_thread is what
        // the command has to answer to.
        auto* job = new NodeLogsThread(tab->tab_widget, {.node = make_node(aws_a, QStringLiteral("w"), QStringLiteral("i-1"), NodeState::RUNNING, true)});
        worker_fleet_glbl().node_logs_thread = job;
        vnt_test::ModalWatcher boxes;
        // Neither region nor worker is chosen. If the selection were read first, the box would say
        // that none is selected.
        trigger(tab, QStringLiteral("node_log"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 20000);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("An error occurred:\n\nView log is busy.\nAlready working on reading Ruzid Ivedur logs.."));
        // The global pointer is cleared before the job is deleted, so that nothing can reach the
        // dead object through it.
        worker_fleet_glbl().node_logs_thread.clear();
        delete job;
    }

    // Start New: the online gate first, then the region, then the fleet's launch flow for that region.
    void start_new_checks() {
        CloudTab* tab = new_tab();
        vnt_test::ModalWatcher boxes;
        trigger(tab, QStringLiteral("launch"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 20000);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("Please select a Cloud Region first"));
        // Besides the box, the chooser and its label turn bold to point at what is missing.
        QVERIFY(tab->cloud_region_combo->styleSheet().contains(QStringLiteral("font-weight: bold")));
        QVERIFY(tab->region_label->styleSheet().contains(QStringLiteral("font-weight: bold")));
        QVERIFY(fleet.calls.isEmpty());

        pick(tab, cluster);
        // Removes the refresh caused by the pick, so that the launch entry stands alone in the
        // comparison.
        fleet.calls.clear();
        trigger(tab, QStringLiteral("launch"));
        QCOMPARE(fleet.calls, QStringList{QStringLiteral("launch ") + cluster->hash_key()});

        // Offline: the fleet's own question only (the double answers false without asking).
        fleet.regions = {};
        fleet.calls.clear();
        // Forgets the box from the first attempt; the check below is then about the last command
        // only.
        boxes.boxes.clear();
        trigger(tab, QStringLiteral("launch"));
        QTest::qWait(100);
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(fleet.calls.isEmpty());
    }

    // A launch the fleet cannot do reaches the handler of uncaught failures; the tab keeps working.
    void failing_launch_is_reported() {
        // Behaves like the normal double except that launching throws. It is a local of this test,
        // while the tab lives on until cleanup, which makes the last line of the test necessary.
        struct Refusing : FleetDouble {
            void launch_with_dialog(const CloudRegionPtr& region, std::optional<QString>, std::optional<QString>) override {
                throw vantoracore::CoreError(vantoracore::ErrorKind::Internal,
                                             QStringLiteral("Cloud region type not implemented: ") + region->type_name());
            }
        } refusing;
        refusing.regions = fleet.regions;
        // Installed just for the time in which the tab is built and opened. The tab keeps the
        // fleet it found then, so setting the global pointer back does not change what this tab
        // calls.
        set_worker_fleet_ops(&refusing);
        CloudTab* tab = new_tab();
        set_worker_fleet_ops(&fleet);
        QStringList hooked;
        UncaughtExcHook hook;
        // Takes the place of the error dialog: the message goes into hooked and no window opens.
        hook.styled_box = [&](QWidget*, const QString& msg, const QString&) { hooked << msg; };
        pick(tab, aws_a);
        trigger(tab, QStringLiteral("launch"));
        // Getting here shows that the exception did not leave trigger; it was turned into one
        // report.
        QCOMPARE(hooked.size(), 1);
        QVERIFY2(hooked[0].contains(QStringLiteral("Cloud region type not implemented: AWSRegion")), qPrintable(hooked[0]));
        trigger(tab, QStringLiteral("reload"));
        // A reload after the failure adds no second report, so the tab still works.
        QCOMPARE(hooked.size(), 1);
        // Refusing is destroyed at the end of this function, before cleanup closes the tab.
        // Without this line the tab would be left pointing to a dead fleet while it is being
        // closed.
        tab->worker_fleet = &fleet;
    }

    // A rebuild that cannot have the tree's lock in 3 s raises a time-out: Reload stops before its background
    // fetch, the failure reaches the handler of uncaught failures and the view keeps its model.
    void tree_lock_time_out() {
        CloudTab* tab = new_tab();
        pick(tab, aws_a);
        fleet.calls.clear();
        QAbstractItemModel* before = tab->nodes_tree_view->model();
        QStringList hooked;
        UncaughtExcHook hook;
        hook.styled_box = [&](QWidget*, const QString& msg, const QString&) { hooked << msg; };
        // Held by the test itself, so the rebuild inside trigger waits in vain until its time runs
        // out and this call takes about that long.
        tab->_refresh_nodes_tree_view_lock.lock();
        trigger(tab, QStringLiteral("reload"));
        // Released before the checks, as a failing check returns at once and would leave the lock
        // held for the closing of the tab.
        tab->_refresh_nodes_tree_view_lock.unlock();
        QCOMPARE(hooked.size(), 1);
        QVERIFY2(hooked[0].startsWith(QStringLiteral("TimeoutError")), qPrintable(hooked[0]));
        // The rebuild comes before the fetch in Reload, so a time-out in the first must keep the
        // second from being asked for.
        QVERIFY(fleet.calls.isEmpty());
        QCOMPARE(tab->nodes_tree_view->model(), before);
        // Free again: the next reload works.
        trigger(tab, QStringLiteral("reload"));
        QCOMPARE(fleet.calls, QStringList{QStringLiteral("refresh ") + aws_a->hash_key()});
        QCOMPARE(hooked.size(), 1);
    }

    // The picker offers the other ready workers in the fleet's order and maps the pick back by position, so
    // names with brackets resolve to the right worker.
    void replication_picker() {
        // The source need not be ready, only running. Items read as name, blank, id in brackets:
        // "a" with id "1) (i-x" and "a (1)" with id "i-x" both become "a (1) (i-x)", which no
        // parsing of the text could tell apart. The stopped worker is not offered.
        fleet.nodes[aws_a->hash_key()] = {
            make_node(aws_a, QStringLiteral("source"), QStringLiteral("i-s"), NodeState::RUNNING, false),
            make_node(aws_a, QStringLiteral("a"), QStringLiteral("1) (i-x"), NodeState::RUNNING, true),
            make_node(aws_a, QStringLiteral("a (1)"), QStringLiteral("i-x"), NodeState::RUNNING, true),
            make_node(aws_a, QStringLiteral("asleep"), QStringLiteral("i-z"), NodeState::STOPPED, false),
        };
        CloudTab* tab = new_tab();
        pick(tab, aws_a);
        select_row(tab, 0);
        QStringList offered;
        QString label, title;
        vnt_test::ModalWatcher watcher;
        // Called for windows that the watcher meets besides message boxes; anything that is not
        // the picker is left alone. It runs while the picker is open, that is, inside the trigger
        // call below.
        watcher.other = [&](QWidget* w) {
            auto* picker = qobject_cast<QInputDialog*>(w);
            if (!picker) return;
            offered = picker->comboBoxItems();
            label = picker->labelText();
            title = picker->windowTitle();
            QCOMPARE(picker->textValue(), offered.value(0));
            auto* combo = picker->findChild<QComboBox*>();
            // Chosen by position, since the two texts are equal and choosing by text would find
            // the first one.
            combo->setCurrentIndex(1);
            picker->accept();
        };
        trigger(tab, QStringLiteral("replicate"));
        QCOMPARE(offered, (QStringList{"a (1) (i-x)", "a (1) (i-x)"}));
        QCOMPARE(title, QStringLiteral("Select target Ruzid Ivedur for replication"));
        QCOMPARE(label, QStringLiteral("Source Ruzid Ivedur : source \nTarget Ruzid Ivedur : "));
        // Read straight after the command, before the wait below lets the copy job finish and
        // leave the list.
        const ThreadManager::ThreadList jobs = thread_manager_glbl().dynamic_threads();
        ReplicateNodeThread* job = nullptr;
        for (const QPointer<VNThread>& each : jobs)
            if (auto* r = qobject_cast<ReplicateNodeThread*>(each.data())) job = r;
        QVERIFY(job);
        QCOMPARE(job->source_node->instance_id, QStringLiteral("i-s"));
        // The second entry must resolve to the worker with id i-x. Reading the id out of the text
        // could just as well have given "1) (i-x".
        QCOMPARE(job->target_node->instance_id, QStringLiteral("i-x"));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        // The job reports its end in a box, which may come after the thread has left the list. It
        // is waited for and then cleared, so that it cannot be mistaken for a message from the
        // cancelled attempt.
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.boxes.isEmpty(), 20000);

        // Cancel: no copy, no message.
        watcher.boxes.clear();
        watcher.other = [](QWidget* w) {
            if (auto* picker = qobject_cast<QInputDialog*>(w)) picker->reject();
        };
        trigger(tab, QStringLiteral("replicate"));
        QVERIFY(no_jobs_running());
        QTest::qWait(100);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // Only the source ready: the warning, no picker. A stopped source: the question, whose Yes opens the guide.
    void replication_refusals() {
        fleet.nodes[aws_a->hash_key()] = {
            make_node(aws_a, QStringLiteral("only"), QStringLiteral("i-1"), NodeState::RUNNING, true),
            make_node(aws_a, QStringLiteral("stopped"), QStringLiteral("i-2"), NodeState::STOPPED, false),
        };
        CloudTab* tab = new_tab();
        pick(tab, aws_a);
        // The selected worker is the only ready one, and the source is not offered as its own
        // target, so no candidate is left.
        select_row(tab, 0);
        bool picker_shown = false;
        vnt_test::ModalWatcher watcher;
        watcher.other = [&](QWidget* w) {
            if (auto* picker = qobject_cast<QInputDialog*>(w)) {
                picker_shown = true;
                // Closes a picker that should not be there, so that an error ends in a failed
                // check and not in a test that hangs.
                picker->reject();
            }
        };
        // Says Yes to the question about the stopped worker only; other boxes get no particular
        // button from here.
        watcher.answer = [](const vnt_test::BoxSeen& seen) {
            return seen.title == QLatin1String("Ruzid Ivedur is not running") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        trigger(tab, QStringLiteral("replicate"));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Please launch another Ruzid Ivedur"));
        QCOMPARE(watcher.boxes[0].text,
                 QStringLiteral("To replicate a Ruzid Ivedur to another, you must have at least 2 Ruzid Ivedurs. \nPlease launch another."));
        QVERIFY(!picker_shown);

        select_row(tab, 1);
        watcher.boxes.clear();
        trigger(tab, QStringLiteral("replicate"));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
        QCOMPARE(watcher.boxes[0].text,
                 QStringLiteral("You can only replicate the files of a running Ruzid Ivedur. \n\nIf the Ruzid Ivedur does not "
                                "start after you try rebooting a few times you can still manually copy your files. \nWould "
                                "you like to open a guide explaining how this is done?"));
        // Exactly one address, opened by the Yes; the handler set in initTestCase caught it.
        QCOMPARE(urls.opened, QStringList{vantoracore::DeploymentUrls::WORKERS_GUIDE_PAGE});
        // No: nothing opens.
        watcher.answer = nullptr;
        watcher.boxes.clear();
        trigger(tab, QStringLiteral("replicate"));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
        // Still the one address from before, so this round added none.
        QCOMPARE(urls.opened.size(), 1);
        QVERIFY(no_jobs_running());
    }

    // The deck builds the tab once; closing and showing it again keeps the region and adds no second
    // subscription.
    void deck_singleton_subscribes_once() {
        fleet.nodes[aws_a->hash_key()] = {make_node(aws_a, QStringLiteral("w1"), QStringLiteral("i-1"), NodeState::RUNNING, true)};
        // Here the deck makes and keeps the tab, not new_tab, so it is not in the tabs member and
        // cleanup does not close it.
        TabManager* deck = fixture->win->tab_deck;
        deck->on_cloud();
        auto* tab = dynamic_cast<CloudTab*>(deck->single_worker_tab);
        QVERIFY(tab);
        QCOMPARE(deck->get_current_tab(), static_cast<Tab*>(tab));
        QCOMPARE(tab->tab_name(), QStringLiteral("Ruzid Ivedurs"));
        pick(tab, aws_a);
        deck->close_tab(tab);
        // Closing hides this kind of tab and does not destroy it, which is why the pointer may be
        // used further on.
        QVERIFY(tab->is_hidden_tab);
        deck->on_cloud();
        // The same object comes back, and with it the chosen region; a new tab would have had to
        // restore the region from the settings.
        QCOMPARE(dynamic_cast<CloudTab*>(deck->single_worker_tab), tab);
        QCOMPARE(tab->selected_region()->hash_key(), aws_a->hash_key());
        log.mark();
        fleet.own_events.on_cloud_nodes_changed(aws_a);
        // Counts the handler runs for one event. If showing the tab again had subscribed it a
        // second time, the line would appear twice.
        QCOMPARE(log.since_mark().count(QStringLiteral("Handling Ruzid Ivedurs changed event")), 1);
        // The main window's command opens the same tab with its shortcut.
        QCOMPARE(fixture->win->action_cloud_menu->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
        // Hidden again first, so that the current-tab check below proves that the menu command
        // brought it back.
        deck->close_tab(tab);
        fixture->win->action_cloud_menu->trigger();
        QCOMPARE(deck->get_current_tab(), static_cast<Tab*>(tab));
    }
};

VNT_TEST_MAIN(TestWorkerTab)
#include "test_worker_tab.moc"
