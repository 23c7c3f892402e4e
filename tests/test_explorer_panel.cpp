// The explorer panel and its controller, on a shown panel with the real tree, factory, connection managers and
// saved-connection store (in the test's home). The fleet is a double: its regions, its workers and the
// worker lists the wait for a ready worker reads are scripted.
#include "test_common.h"

#include <QScopeGuard>
#include "answer_next.h"
#include "worker_fixture.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/thread_registry.h"
#include "base/tree_store.h"
#include "base/uncaught.h"
#include "explorer/connection_dialogs.h"
#include "ui_ui_explorer_bucket_source_form.h"
#include "explorer/panel.h"
#include "explorer/source_base.h"
#include "explorer/connection_tree.h"
#include "explorer/source_view.h"
#include "fleet/next_ready_node.h"
#include "fleet/worker_fleet.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/secret_store.h"

#include <QtWidgets>
#include <atomic>
#include <functional>
#include <memory>

using namespace vantoracore;
using vnt_test::answer_next;

namespace {

// The node lists the wait for a ready worker reads, each answer after an optional delay.
class ScriptedCloudManager : public CloudManager {
public:
    QMutex mutex;
    QHash<QString, std::vector<CloudNodePtr>> nodes;  // by region hash key
    bool fail = false;
    int delay_ms = 0;
    std::atomic<int> refresh_calls{0};

    ListResult<CloudNodePtr> refresh_node_list(const CloudRegionPtr& region) override {
        ++refresh_calls;
        if (delay_ms) QThread::msleep(delay_ms);
        QMutexLocker locked(&mutex);
        ListResult<CloudNodePtr> out;
        if (fail) {
            out.op_result = OPResult::fail(QStringLiteral("listing refused"));
            return out;
        }
        out.items = nodes.value(region->hash_key());
        out.op_result = OPResult::ok();
        return out;
    }
};

class FleetDouble : public WorkerFleetOps {
public:
    QList<CloudRegionPtr> regions;
    QHash<QString, QList<CloudNodePtr>> node_lists;
    QList<CloudRegionPtr> launched;
    QList<CloudRegionPtr> refreshed;
    bool refuse_launch = false;
    ScriptedCloudManager manager;

    QList<CloudRegionPtr> get_region_list(bool) override { return regions; }
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr& region) const override {
        return node_lists.value(region->hash_key());
    }
    CloudRegionPtr get_preferred_region() override { return regions.value(0); }
    void launch_with_dialog(const CloudRegionPtr& region, std::optional<QString>, std::optional<QString>) override {
        launched.append(region);
        if (refuse_launch)
            throw CoreError(ErrorKind::Internal, QStringLiteral("Cloud region type not implemented: %1").arg(region->type_name()));
    }
    void refresh_nodes_async(const CloudRegionPtr& region) override { refreshed.append(region); }
    CloudManager& cloud_manager() override { return manager; }
};

std::shared_ptr<Explore2Task> task(Explore2Mode mode, CloudRegionPtr region = nullptr) {
    return std::make_shared<Explore2Task>(mode, QStringLiteral("Load"), std::move(region));
}

CloudRegionPtr cluster(const QString& name) { return std::make_shared<const K8sRegion>(name, name + QStringLiteral(" long")); }

QModelIndex find(const QAbstractItemModel* model, const QString& name) {
    if (!model || model->rowCount() == 0) return {};
    const QModelIndexList hits =
        model->match(model->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return hits.isEmpty() ? QModelIndex() : hits.first();
}

QStringList top_rows(QTreeView* view) {
    QStringList names;
    const auto* model = view->model();
    for (int i = 0; model && i < model->rowCount(); ++i) names << model->index(i, 0).data().toString();
    return names;
}

bool no_jobs_running() {
    QCoreApplication::processEvents();
    return thread_manager_glbl().dynamic_threads().isEmpty();
}

// A shown host window with a panel and its controller, as the explorer's hosts build them.
struct Host {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Exp2Widget* panel = nullptr;
    std::unique_ptr<Exp2WidgetMgr> mgr;
    int changes = 0;
    std::vector<std::shared_ptr<Explore2Result>> oks;
    int cancels = 0;

    explicit Host(std::shared_ptr<Explore2Task> t, bool init = true) {
        auto* layout = new QVBoxLayout(window.get());
        panel = new Exp2Widget(window.get(), t);
        layout->addWidget(panel);
        window->resize(1100, 600);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
        mgr = std::make_unique<Exp2WidgetMgr>(panel, t);
        mgr->events->on_current_connection_mgr_changed_connect(window.get(), [this] { ++changes; });
        mgr->events->on_ok_connect(window.get(), [this](std::shared_ptr<Explore2Result> r) { oks.push_back(r); });
        mgr->events->on_cancel_connect(window.get(), [this] { ++cancels; });
        if (init) mgr->initialize();
    }
    ~Host() {
        if (mgr) mgr->delete_();
        QTRY_VERIFY(no_jobs_running());
    }
    QTreeView* view() const { return panel->conn_tree_widget->conn_tree_view; }
    void click(const QString& row) {
        const QModelIndex at = find(view()->model(), row);
        if (!at.isValid()) qWarning("no row %s", qPrintable(row));
        for (QModelIndex up = at.parent(); up.isValid(); up = up.parent()) view()->expand(up);
        view()->scrollTo(at);
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, view()->visualRect(at).center());
    }
    QString current() const { return mgr->current_conn_mgr() ? mgr->current_conn_mgr()->uuid : QString(); }
    QStringList group_keys() const {
        QStringList keys;
        for (const auto& g : mgr->conn_group_list()) keys << g->hash_key();
        return keys;
    }
    QStringList conn_names(const QString& group_key) const {
        QStringList names;
        for (const auto& g : mgr->conn_group_list())
            if (g->hash_key() == group_key)
                for (const auto& c : g->conn_list) names << c->name;
        return names;
    }
};

QString create_saved(const CloudRegionPtr& region, const QString& name, bool can_write = true) {
    auto conf = std::make_shared<S3ConnConf>();
    conf->s3_bucket = name + QStringLiteral("-bucket");
    const auto created = DefinedConnectionProviderFactory::get_defined_conn_provider(region)->create(name, conf, {}, can_write);
    if (!created.op_result.success) qWarning("create failed: %s", qPrintable(created.op_result.msg.value_or(QString())));
    return created.id;
}

QString read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class TestExp2Panel : public QObject {
    Q_OBJECT
    vnt_test::LogCapture log;
    vnt_test::WorkerFixture workers;
    FleetDouble fleet;
    CloudRegionList clusters;
    std::unique_ptr<UncaughtExcHook> hook;
    QStringList hook_boxes;

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
        log.start(QDir(QString::fromStdString(vnt_test::temp_home())).filePath("exp2_panel.log"), true);
        register_tab_kinds();  // for the main windows below, which open the explorer tab
        set_worker_fleet_ops(&fleet);
        CloudRegions::set_cluster_regions_source([this] { return clusters; });
        hook = std::make_unique<UncaughtExcHook>();
        hook->styled_box = [this](QWidget*, const QString& msg, const QString&) { hook_boxes << msg; };
        workers.init(false);
    }
    void cleanupTestCase() {
        CloudRegions::set_cluster_regions_source({});
        set_worker_fleet_ops(nullptr);
    }
    void init() {
        clusters.clear();
        fleet.regions.clear();
        fleet.launched.clear();
        fleet.refreshed.clear();
        fleet.refuse_launch = false;
        fleet.manager.fail = false;
        fleet.manager.delay_ms = 0;
        fleet.manager.refresh_calls = 0;
        fleet.manager.nodes.clear();
        hook_boxes.clear();
        core_conf_glbl().set_cloud__local_container_enabled(false);
        app_status_glbl().is_dark_mode = false;
    }

    // ---- the panel widget ----

    void panel_initial_state_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("tree_shown");
        QTest::newRow("load") << int(Explore2Mode::LOAD) << false;
        QTest::newRow("save") << int(Explore2Mode::SAVE) << true;
        QTest::newRow("select path") << int(Explore2Mode::SELECT_PATH) << true;
    }
    void panel_initial_state() {
        QFETCH(int, mode);
        QFETCH(bool, tree_shown);
        Exp2Widget panel(nullptr, task(static_cast<Explore2Mode>(mode)));
        QCOMPARE(panel.objectName(), QStringLiteral("exp2_panel"));
        QCOMPARE(!panel.conn_tree_container->isHidden(), tree_shown);
        QCOMPARE(panel.conn_tree_container->minimumSize(), QSize(200, 0));
        QCOMPARE(panel.conn_tree_container_vl->count(), 1);
        QCOMPARE(panel.conn_tree_container_vl->itemAt(0)->widget(), panel.conn_tree_widget);
        QCOMPARE(panel.conn_tree_widget->parentWidget(), panel.conn_tree_container);
        QVERIFY(!panel.please_select_label->isHidden());
        QCOMPARE(panel.please_select_label->text(), QStringLiteral("Please select connection"));
        QCOMPARE(panel.main_splitter->objectName(), QStringLiteral("main_splitter"));
        // Not on screen, the tree counts as hidden.
        QCOMPARE(panel.conn_left_pane_controller_button->toolTip(), QStringLiteral("Show Connections"));
        QCOMPARE(panel.main_splitter->styleSheet(),
                 QStringLiteral("QSplitter#main_splitter::handle {background: rgb(212, 216, 221); border: 0px;padding: 0px;}"));
    }

    void toggles_on_a_shown_panel() {
        Host host(task(Explore2Mode::SAVE), false);
        Exp2Widget* p = host.panel;
        QToolButton* button = p->conn_left_pane_controller_button;
        const auto pixels = [](const QIcon& icon) { return icon.pixmap(QSize(16, 147)).toImage(); };
        QVERIFY(p->conn_tree_container->isVisible());
        // Styled while off screen, before the window showed: the tree then counted as hidden.
        QCOMPARE(button->toolTip(), QStringLiteral("Show Connections"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!p->conn_tree_container->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(p->conn_tree_container->isVisible());
        QCOMPARE(button->toolTip(), QStringLiteral("Hide Connections"));
        QCOMPARE(pixels(button->icon()), pixels(icons_glbl().exp_conn_visible_icon));

        p->main_splitter->setSizes({500, 500});  // the user drags the divider
        app_status_glbl().is_dark_mode = true;
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!p->conn_tree_container->isVisible());
        QCOMPARE(p->main_splitter->sizes().value(0), 0);
        QCOMPARE(button->toolTip(), QStringLiteral("Show Connections"));
        QCOMPARE(pixels(button->icon()), pixels(icons_glbl().exp_conn_invisible_icon));
        QCOMPARE(p->main_splitter->styleSheet(),
                 QStringLiteral("QSplitter#main_splitter::handle {background: rgb(40, 40, 40); border: 0px;padding: 0px;}"));

        app_status_glbl().is_dark_mode = false;
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(p->conn_tree_container->isVisible());
        // The dragged width is not kept: the pane comes back at its minimum, 200.
        QCOMPARE(p->main_splitter->sizes().value(0), 200);
        QCOMPARE(button->toolTip(), QStringLiteral("Hide Connections"));
        QCOMPARE(pixels(button->icon()), pixels(icons_glbl().exp_conn_visible_icon));
        QCOMPARE(p->main_splitter->styleSheet(),
                 QStringLiteral("QSplitter#main_splitter::handle {background: rgb(212, 216, 221); border: 0px;padding: 0px;}"));
    }

    // ---- start-up and groups ----

    void startup_data() {
        QTest::addColumn<bool>("containers");
        QTest::addColumn<QString>("task_region");  // "", "local", "fresh local", "cluster"
        QTest::addColumn<int>("cluster_copies");
        QTest::addColumn<QStringList>("groups");  // hash keys, "C" for the container region, "K" for the cluster
        QTest::addColumn<bool>("local_opened");
        QTest::newRow("all regions, containers off") << false << "" << 1 << QStringList{"L", "K"} << true;
        QTest::newRow("all regions, containers on") << true << "" << 1 << QStringList{"L", "C", "K"} << true;
        QTest::newRow("local region") << true << "local" << 1 << QStringList{"L"} << true;
        QTest::newRow("cluster region") << true << "cluster" << 1 << QStringList{"L", "K"} << false;
        QTest::newRow("one region listed twice") << false << "" << 2 << QStringList{"L", "K"} << true;
    }
    void startup() {
        QFETCH(bool, containers);
        QFETCH(QString, task_region);
        QFETCH(int, cluster_copies);
        QFETCH(QStringList, groups);
        QFETCH(bool, local_opened);
        core_conf_glbl().set_cloud__local_container_enabled(containers);
        const CloudRegionPtr k = cluster(QStringLiteral("startup"));
        for (int i = 0; i < cluster_copies; ++i) clusters.push_back(cluster(QStringLiteral("startup")));
        CloudRegionPtr region;
        if (task_region == "local") region = CloudRegions::get_local_region();
        if (task_region == "cluster") region = k;
        Host host(task(Explore2Mode::LOAD, region));
        QTRY_VERIFY(no_jobs_running());
        QStringList expected;
        for (const QString& g : groups) {
            if (g == "L") expected << CloudRegions::get_local_region()->hash_key();
            if (g == "C") expected << CloudRegions::get_local_container_region()->hash_key();
            if (g == "K") expected << k->hash_key();
        }
        QCOMPARE(host.group_keys(), expected);
        QCOMPARE(host.current() == Exp2WidgetMgr::LOCAL_CONN_UUID, local_opened);
        QCOMPARE(host.changes, local_opened ? 1 : 0);
        // A region's first group shows the tree pane; with the local group alone it stays hidden in a load.
        QCOMPARE(host.panel->conn_tree_container->isVisible(), groups.size() > 1);
        QCOMPARE(host.panel->please_select_label->isHidden(), local_opened);
        const auto local = host.mgr->_get_defined_conn(Exp2WidgetMgr::LOCAL_CONN_UUID);
        QVERIFY(local);
        QCOMPARE(local->key, QStringLiteral("Local Files"));
        QVERIFY(dynamic_cast<const LocalFileConnConf*>(local->conn_conf.get()));
    }

    // The save dialog's local export asks for the catalogue's local region: "Local Files" stays listed.
    void local_export_keeps_local_files() {
        Host host(task(Explore2Mode::SAVE, CloudRegions::get_local_region()));
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(find(host.view()->model(), QStringLiteral("Local Files")).isValid());
        QCOMPARE(host.current(), Exp2WidgetMgr::LOCAL_CONN_UUID);
    }

    void group_order() {
        Exp2Widget panel(nullptr, task(Explore2Mode::LOAD));
        Exp2WidgetMgr mgr(&panel, task(Explore2Mode::LOAD));
        const auto group = [](CloudRegionPtr r) {
            return std::make_shared<Exp2DefinedConnectionGroup>(std::vector<Exp2DefinedConnectionPtr>{}, r);
        };
        const CloudRegionPtr a = std::make_shared<const AWSRegion>("a"), b = cluster("b"),
                             d = std::make_shared<const LocalContainerRegion>("d"),
                             e = std::make_shared<const AWSRegion>("e");
        mgr._remove_conn_group(CloudRegions::get_local_region()->hash_key());
        for (const auto& r : {a, b, CloudRegions::get_local_region(), d, e}) mgr._add_conn_group(group(r));
        const auto names = [&] {
            QStringList out;
            for (const auto& g : mgr.conn_group_list()) out << g->region->name;
            return out;
        };
        const QString local = CloudRegions::get_local_region()->name;
        QCOMPARE(names(), (QStringList{local, "d", "b", "a", "e"}));
        mgr._add_conn_group(group(a));  // filed again: keeps its place
        QCOMPARE(names(), (QStringList{local, "d", "b", "a", "e"}));
        QVERIFY(mgr._conn_group_exists(*group(a)));
        mgr._remove_conn_group(a->hash_key());
        mgr._add_conn_group(group(a));  // removed, then filed: last
        QCOMPARE(names(), (QStringList{local, "d", "b", "e", "a"}));
    }

    // A save offers writable connections only; a failed listing keeps the region's earlier group; a region
    // seen first with a failed listing still gets its (empty) group and shows the tree pane.
    void listing() {
        const CloudRegionPtr k = cluster(QStringLiteral("listing"));
        clusters = {k};
        create_saved(k, QStringLiteral("writable"));
        create_saved(k, QStringLiteral("read only"), false);
        {
            Host save(task(Explore2Mode::SAVE));
            QTRY_VERIFY(no_jobs_running());
            QCOMPARE(save.conn_names(k->hash_key()), QStringList{"writable"});
        }
        Host load(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        QCOMPARE(load.conn_names(k->hash_key()), (QStringList{"Local Files", "writable", "read only"}));

        const QString store = DefinedConnectionProviderFactory::get_defined_conn_provider(k)->store_path();
        const QString kept = read_all(store);
        {
            QSaveFile f(store);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{ damaged");
            QVERIFY(f.commit());
        }
        load.mgr->_refresh_connections();
        QTRY_VERIFY(no_jobs_running());
        QCOMPARE(load.conn_names(k->hash_key()), (QStringList{"Local Files", "writable", "read only"}));

        const CloudRegionPtr fresh = cluster(QStringLiteral("listing-damaged"));
        {
            QDir().mkpath(QFileInfo(DefinedConnectionProviderFactory::get_defined_conn_provider(fresh)->store_path()).path());
            QSaveFile f(DefinedConnectionProviderFactory::get_defined_conn_provider(fresh)->store_path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{ damaged");
            QVERIFY(f.commit());
        }
        Host first(task(Explore2Mode::LOAD, fresh));
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(!first.panel->conn_tree_container->isVisible());
        clusters = {fresh};
        first.mgr->_refresh_connections();
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(first.group_keys().contains(fresh->hash_key()));
        QVERIFY(first.conn_names(fresh->hash_key()).isEmpty());
        QVERIFY(first.panel->conn_tree_container->isVisible());
        QSaveFile restore(store);
        QVERIFY(restore.open(QIODevice::WriteOnly));
        restore.write(kept.toUtf8());
        QVERIFY(restore.commit());
    }

    // ---- switching ----

    void switching_reuses_live_managers() {
        const CloudRegionPtr k = cluster(QStringLiteral("switching"));
        clusters = {k};
        create_saved(k, QStringLiteral("sales"));
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        const auto local = host.mgr->current_conn_mgr();
        QVERIFY(local);
        QCOMPARE(host.changes, 1);
        QVERIFY(local->conn_widget->isVisible());
        QVERIFY(host.panel->please_select_label->isHidden());

        // The displayed connection again: shown again, announced again, nothing new.
        host.click(QStringLiteral("Local Files"));
        QCOMPARE(host.changes, 2);
        QCOMPARE(host.mgr->current_conn_mgr(), local);
        QVERIFY(local->conn_widget->isVisible());

        host.click(QStringLiteral("sales"));
        QCOMPARE(host.changes, 3);
        const auto sales = host.mgr->current_conn_mgr();
        QVERIFY(sales && sales != local);
        QVERIFY(sales->conn_widget->isVisible());
        QVERIFY(!local->conn_widget->isVisible());
        QCOMPARE(host.panel->conn_container_vl->indexOf(sales->conn_widget), 2);

        host.click(QStringLiteral("Local Files"));
        QCOMPARE(host.mgr->current_conn_mgr(), local);
        QCOMPARE(host.mgr->conn_mgr_list().size(), std::size_t(2));
        QVERIFY(!sales->conn_widget->isVisible());
        QVERIFY(no_jobs_running());
    }

    void region_rows() {
        const CloudRegionPtr k = cluster(QStringLiteral("rows"));
        clusters = {k};
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        host.click(k->long_name);  // a region row does nothing
        QVERIFY(fleet.launched.isEmpty());
        QCOMPARE(host.changes, 1);
        host.click(QStringLiteral("New Worker"));
        QCOMPARE(fleet.launched.size(), 1);
        QCOMPARE(fleet.launched[0]->hash_key(), k->hash_key());
        fleet.refuse_launch = true;
        host.click(QStringLiteral("New Worker"));
        QCOMPARE(hook_boxes.size(), 1);
        QVERIFY(hook_boxes[0].contains("Cloud region type not implemented"));
    }

    // A worker-bound connection waits for a ready worker; without one the user is told and nothing opens.
    void worker_wait_without_worker() {
        const CloudRegionPtr k = cluster(QStringLiteral("waiting"));
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        auto conn = std::make_shared<DefinedConnection>();
        conn->uuid = QStringLiteral("worker-conn");
        conn->name = conn->key = QStringLiteral("on a worker");
        conn->region = k;
        conn->is_worker_node = true;
        conn->node_instance_id = QStringLiteral("i-named");
        conn->ready = true;
        conn->conn_conf = std::make_shared<S3ConnConf>();
        host.mgr->_add_conn_group(std::make_shared<Exp2DefinedConnectionGroup>(
            std::vector<Exp2DefinedConnectionPtr>{conn}, k));
        host.mgr->_refresh_conn_tree();
        QTest::mouseClick(host.panel->conn_left_pane_controller_button, Qt::LeftButton);  // show the tree
        QVERIFY(host.panel->conn_tree_container->isVisible());
        const auto before = host.mgr->current_conn_mgr();

        fleet.manager.delay_ms = 300;
        QString box_text;
        answer_next<QMessageBox>([&](QMessageBox* box) {
            box_text = box->text();
            box->accept();
        });
        host.click(QStringLiteral("on a worker"));
        host.click(QStringLiteral("on a worker"));  // a repeat while the wait runs starts no second wait
        QTRY_VERIFY(!box_text.isEmpty());
        QTRY_VERIFY(no_jobs_running());
        QCOMPARE(int(fleet.manager.refresh_calls), 1);
        QVERIFY(box_text.contains("A Ruzid Ivedur is required to open this connection. \n"
                                  "Please start a new Ruzid Ivedur in waiting long region."));
        QVERIFY(box_text.contains("An error occurred"));
        QCOMPARE(host.mgr->current_conn_mgr(), before);
        QVERIFY(!before->conn_widget->isVisible());
        QCOMPARE(host.mgr->conn_mgr_list().size(), std::size_t(1));
    }

    // A region that cannot be listed (an engine that does not answer) is named as the reason, never as a missing
    // worker to start.
    void worker_wait_with_a_refused_listing() {
        const CloudRegionPtr k = cluster(QStringLiteral("refusing"));
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        auto conn = std::make_shared<DefinedConnection>();
        conn->uuid = QStringLiteral("refused-conn");
        conn->name = conn->key = QStringLiteral("on a silent engine");
        conn->region = k;
        conn->is_worker_node = true;
        conn->node_instance_id = QStringLiteral("i-named");
        conn->ready = true;
        conn->conn_conf = std::make_shared<S3ConnConf>();
        host.mgr->_add_conn_group(std::make_shared<Exp2DefinedConnectionGroup>(
            std::vector<Exp2DefinedConnectionPtr>{conn}, k));
        host.mgr->_refresh_conn_tree();
        QTest::mouseClick(host.panel->conn_left_pane_controller_button, Qt::LeftButton);
        fleet.manager.fail = true;
        auto restore = qScopeGuard([&] { fleet.manager.fail = false; });
        QString box_text;
        answer_next<QMessageBox>([&](QMessageBox* box) {
            box_text = box->text();
            box->accept();
        });
        host.click(QStringLiteral("on a silent engine"));
        QTRY_VERIFY(!box_text.isEmpty());
        QTRY_VERIFY(no_jobs_running());
        QCOMPARE(box_text, QStringLiteral("Could not open this connection.\n\nlisting refused"));
        QCOMPARE(host.mgr->conn_mgr_list().size(), std::size_t(1));
    }

    // A wait that ends finds its worker and opens the connection on it; when a manager for the connection
    // came meanwhile, that one is shown instead of a second.
    void worker_wait_finds_its_worker_data() {
        QTest::addColumn<bool>("opened_meanwhile");
        QTest::newRow("opens on the worker") << false;
        QTest::newRow("a manager came meanwhile") << true;
    }
    void worker_wait_finds_its_worker() {
        QFETCH(bool, opened_meanwhile);
        const CloudRegionPtr k = cluster(QStringLiteral("found"));
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        auto worker = std::make_shared<CloudNode>();
        worker->instance_id = worker->uuid = QStringLiteral("i-named");
        worker->ready = true;
        worker->region = k;
        fleet.manager.nodes.insert(k->hash_key(), {worker});
        fleet.manager.delay_ms = 200;
        auto conn = std::make_shared<DefinedConnection>();
        conn->uuid = conn->name = conn->key = QStringLiteral("db on a worker");
        conn->region = k;
        conn->is_worker_node = true;
        conn->node_instance_id = QStringLiteral("i-named");
        conn->conn_conf = std::make_shared<RelationalConnConf>();
        host.mgr->_add_conn_group(std::make_shared<Exp2DefinedConnectionGroup>(std::vector<Exp2DefinedConnectionPtr>{conn}, k));
        host.mgr->_change_connection(conn->uuid);
        std::shared_ptr<Exp2ConnMgr> meanwhile;
        if (opened_meanwhile) meanwhile = host.mgr->_create_conn_mgr(conn, worker);
        QTRY_VERIFY(no_jobs_running());
        const auto current = host.mgr->current_conn_mgr();
        QVERIFY(current);
        QCOMPARE(current->uuid, conn->uuid);
        QCOMPARE(current->node, worker);
        if (opened_meanwhile) QCOMPARE(current, meanwhile);
        QCOMPARE(host.mgr->conn_mgr_list().size(), std::size_t(2));  // "Local Files" and this one
        QVERIFY(current->conn_widget->isVisible());
    }

    // The wait picks the worker the connection names, else the first ready one; a failed listing picks none.
    void next_ready_node_data() {
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first ready") << "" << false << "i-2";
        QTest::newRow("named instance") << "i-3" << false << "i-3";
        QTest::newRow("named instance missing") << "i-9" << false << "";
        QTest::newRow("listing failed") << "" << true << "";
    }
    void next_ready_node() {
        QFETCH(QString, named);
        QFETCH(bool, fail);
        const CloudRegionPtr k = cluster(QStringLiteral("ready"));
        std::vector<CloudNodePtr> nodes;
        for (auto [id, ready] : {std::pair{"i-1", false}, std::pair{"i-2", true}, std::pair{"i-3", true}}) {
            auto n = std::make_shared<CloudNode>();
            n->instance_id = QString::fromLatin1(id);
            n->ready = ready;
            n->region = k;
            nodes.push_back(n);
        }
        fleet.manager.nodes.insert(k->hash_key(), nodes);
        fleet.manager.fail = fail;
        auto conn = std::make_shared<DefinedConnection>();
        conn->region = k;
        conn->node_instance_id = named;
        QObject owner;
        auto* job = new GetNextReadyNodeThread(&owner, conn);
        QCOMPARE(job->region, k);
        job->start();
        QVERIFY(job->wait(10000));
        QTEST(job->node ? job->node->instance_id : QString(), "expected");
        delete job;
    }

    // ---- OK, Cancel and teardown ----

    void ok_twice_and_cancel() {
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        const auto local = host.mgr->current_conn_mgr();
        const auto picked = std::make_shared<Explore2Result>();
        local->explore2_result = picked;
        local->events->on_connection_ok(*local);
        local->events->on_connection_ok(*local);
        QCOMPARE(host.oks.size(), std::size_t(2));
        QCOMPARE(host.oks[0], picked);
        QCOMPARE(host.oks[1], picked);
        QCOMPARE(host.mgr->current_conn_mgr(), local);

        const CloudRegionPtr k = cluster(QStringLiteral("cancel"));
        clusters = {k};
        bool closing_at_cancel = false, listing_at_cancel = false;
        host.mgr->events->on_cancel_connect(host.window.get(), [&] {
            closing_at_cancel = !host.mgr->current_conn_mgr() && host.mgr->is_closing(local.get()) &&
                                host.mgr->conn_mgr_list().size() == 1;
            listing_at_cancel = !host.group_keys().contains(k->hash_key()) &&
                                thread_manager_glbl().dynamic_threads().size() >= 2;
        });
        QPointer<QWidget> view = local->conn_widget.data();
        log.mark();
        local->events->on_connection_cancel(*local);
        QCOMPARE(host.cancels, 1);
        QVERIFY(closing_at_cancel);
        QVERIFY(listing_at_cancel);
        // Closing twice starts one teardown.
        host.mgr->delete_();
        QCOMPARE(log.since_mark().count("Starting DeleteConnMgrThread"), 1);
        QTRY_VERIFY(no_jobs_running());
        QTRY_VERIFY(view.isNull());  // out of the layout and deleted
        QVERIFY(host.mgr->conn_mgr_list().empty());
        // No view is left: the prompt and the connections come back instead of an empty pane.
        QVERIFY(!host.panel->please_select_label->isHidden());
        QVERIFY(!host.panel->conn_tree_container->isHidden());
        QVERIFY(host.group_keys().contains(k->hash_key()));
    }

    // A closing manager is never displayed again: a click opens a new one, which its predecessor's end keeps.
    void closing_manager_is_replaced() {
        Host host(task(Explore2Mode::SELECT_PATH));
        QTRY_VERIFY(no_jobs_running());
        const auto old = host.mgr->current_conn_mgr();
        host.mgr->_remove_conn_mgr(old);
        host.click(QStringLiteral("Local Files"));
        const auto fresh = host.mgr->current_conn_mgr();
        QVERIFY(fresh && fresh != old);
        QTRY_VERIFY(no_jobs_running());
        QCOMPARE(host.mgr->_get_conn_mgr(Exp2WidgetMgr::LOCAL_CONN_UUID), fresh);
        QVERIFY(fresh->conn_widget->isVisible());
        QVERIFY(!old->conn_widget);
    }

    // ---- the fleet ----

    void region_change() {
        const CloudRegionPtr stays = cluster(QStringLiteral("stays")), goes = cluster(QStringLiteral("goes"));
        clusters = {stays, goes};
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(find(host.view()->model(), goes->long_name).isValid());
        fleet.regions = {stays};
        clusters = {};  // no list job brings anything back
        fleet.events().on_regions_changed();
        QCOMPARE(host.group_keys(), (QStringList{CloudRegions::get_local_region()->hash_key(), stays->hash_key()}));
        QVERIFY(!find(host.view()->model(), goes->long_name).isValid());
        fleet.regions = {};
        fleet.events().on_regions_changed();
        QCOMPARE(host.group_keys(), QStringList{CloudRegions::get_local_region()->hash_key()});
        QCOMPARE(host.current(), Exp2WidgetMgr::LOCAL_CONN_UUID);
    }

    // A region's worker list changed: managers whose worker is gone or stopping close; the rest stay.
    void node_change() {
        const CloudRegionPtr k = cluster(QStringLiteral("nodes")), other = cluster(QStringLiteral("other nodes"));
        clusters = {k};
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        const auto node = [](const QString& uuid, bool inactive) {
            auto n = std::make_shared<CloudNode>();
            n->uuid = uuid;
            n->instance_id = uuid;
            n->is_inactive = inactive;
            return n;
        };
        fleet.node_lists.insert(k->hash_key(), {node("listed", false), node("stopping", true)});
        struct Row {
            const char* uuid;
            CloudRegionPtr region;
            const char* worker;  // "" for none
            bool closes;
        };
        const std::vector<Row> rows = {{"on listed", k, "listed", false},   {"on stopping", k, "stopping", true},
                                       {"on missing", k, "missing", true},  {"no worker", k, "", false},
                                       {"other region", other, "missing", false}};
        std::vector<std::shared_ptr<Exp2ConnMgr>> managers;
        for (const Row& row : rows) {
            auto conn = std::make_shared<DefinedConnection>();
            conn->uuid = conn->name = conn->key = QString::fromLatin1(row.uuid);
            conn->region = row.region;
            conn->conn_conf = std::make_shared<RelationalConnConf>();
            managers.push_back(host.mgr->_create_conn_mgr(
                conn, *row.worker ? node(QString::fromLatin1(row.worker), false) : nullptr));
        }
        fleet.events().on_cloud_nodes_changed(k);
        for (std::size_t i = 0; i < rows.size(); ++i)
            QVERIFY2(host.mgr->is_closing(managers[i].get()) == rows[i].closes, rows[i].uuid);
        QTRY_VERIFY(no_jobs_running());
        QCOMPARE(host.mgr->conn_mgr_list().size(), std::size_t(1 + 3));  // "Local Files" and the three that stay
        fleet.node_lists.clear();
    }

    // The view on display of a worker's files closes while the worker stops, its entry left the chosen one. The
    // view comes back, on a new manager on that worker, once the fleet lists the worker ready; Reload while the
    // worker is still down asks the fleet again and waits for it. An entry chosen meanwhile stays on display.
    void a_stopped_workers_view_comes_back_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("back");
        QTest::newRow("by itself") << "" << true;
        QTest::newRow("Reload while it is down") << "reload" << true;
        QTest::newRow("another entry chosen") << "another" << false;
    }
    void a_stopped_workers_view_comes_back() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, back);
        const CloudRegionPtr k = cluster(QStringLiteral("restarts"));
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        const auto announce = [&](bool ready, bool inactive) {
            auto n = std::make_shared<CloudNode>();
            n->instance_id = n->uuid = QStringLiteral("i-restarts");
            n->region = k;
            n->ready = ready;
            n->is_inactive = inactive;
            fleet.node_lists.insert(k->hash_key(), {n});
            QMutexLocker locked(&fleet.manager.mutex);
            fleet.manager.nodes.insert(k->hash_key(), {n});
            locked.unlock();
            fleet.events().on_cloud_nodes_changed(k);
        };
        auto conn = std::make_shared<DefinedConnection>();
        conn->uuid = conn->name = conn->key = QStringLiteral("files of restarts");
        conn->region = k;
        conn->is_worker_node = true;
        conn->node_instance_id = QStringLiteral("i-restarts");
        conn->ready = true;  // a row the tree lets the user choose
        conn->conn_conf = std::make_shared<RelationalConnConf>();
        host.mgr->_add_conn_group(std::make_shared<Exp2DefinedConnectionGroup>(std::vector<Exp2DefinedConnectionPtr>{conn}, k));
        host.mgr->_refresh_conn_tree();
        announce(true, false);
        QTest::mouseClick(host.panel->conn_left_pane_controller_button, Qt::LeftButton);  // show the tree
        host.click(conn->name);
        QTRY_VERIFY(no_jobs_running());
        const auto first = host.mgr->current_conn_mgr();
        QVERIFY(first && first->uuid == conn->uuid);

        announce(false, true);  // stopping
        QVERIFY(host.mgr->is_closing(first.get()));
        QVERIFY(host.current().isEmpty());
        QCOMPARE(host.mgr->selected_conn_uuid(), std::optional<QString>(conn->uuid));
        QTRY_VERIFY(no_jobs_running());
        if (meanwhile == QLatin1String("reload")) {
            fleet.refreshed.clear();
            host.mgr->on_reload();
            QVERIFY(no_jobs_running());  // no wait for a worker the fleet lists as down
            QVERIFY(host.current().isEmpty());
            QVERIFY(std::any_of(fleet.refreshed.begin(), fleet.refreshed.end(),
                                [&](const CloudRegionPtr& r) { return r->hash_key() == k->hash_key(); }));
        } else if (meanwhile == QLatin1String("another")) {
            host.click(QStringLiteral("Local Files"));
            QTRY_COMPARE(host.current(), Exp2WidgetMgr::LOCAL_CONN_UUID);
        }
        announce(false, false);  // started, not ready yet
        QVERIFY(no_jobs_running());
        announce(true, false);
        QTRY_VERIFY(no_jobs_running());
        if (back) {
            const auto again = host.mgr->current_conn_mgr();
            QVERIFY(again && again != first);
            QCOMPARE(again->uuid, conn->uuid);
            QVERIFY(again->node && again->node->instance_id == QStringLiteral("i-restarts"));
            QVERIFY(again->conn_widget->isVisible());
            QVERIFY(host.panel->please_select_label->isHidden());
        } else {
            QCOMPARE(host.current(), Exp2WidgetMgr::LOCAL_CONN_UUID);
            QVERIFY(!host.mgr->_get_conn_mgr(conn->uuid));
        }
        fleet.node_lists.clear();
    }

    // Reload with the chosen entry showing nothing (its view closed, the last one hidden behind it) opens that
    // entry as a click does, whatever its kind; with its view on display, Reload lists it again in place.
    void reload_opens_the_chosen_entry_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("Local Files") << "local";
        QTest::newRow("a bucket") << "bucket";
    }
    void reload_opens_the_chosen_entry() {
        QFETCH(QString, kind);
        const CloudRegionPtr k = cluster(QStringLiteral("reopen"));
        clusters = {k};
        fleet.regions = {k};
        const QString name = QStringLiteral("reopened ") + kind;
        const QString bucket = create_saved(k, name);
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        const QString uuid = kind == QLatin1String("local") ? Exp2WidgetMgr::LOCAL_CONN_UUID : bucket;
        host.click(kind == QLatin1String("local") ? QStringLiteral("Local Files") : name);
        QTRY_COMPARE(host.current(), uuid);
        const auto first = host.mgr->current_conn_mgr();
        host.mgr->on_reload();
        QCOMPARE(host.mgr->current_conn_mgr(), first);  // shown: listed again in place
        host.mgr->_remove_conn_mgr(first);
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(host.current().isEmpty());
        host.mgr->on_reload();
        QTRY_COMPARE(host.current(), uuid);
        QVERIFY(host.mgr->current_conn_mgr() != first);
        QVERIFY(host.mgr->current_conn_mgr()->conn_widget->isVisible());
        QTRY_VERIFY(no_jobs_running());
    }

    void reload() {
        const CloudRegionPtr k = cluster(QStringLiteral("reload"));
        clusters = {k};
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        host.mgr->on_reload();
        QCOMPARE(fleet.refreshed.size(), 2);
        QCOMPARE(fleet.refreshed[0]->hash_key(), CloudRegions::get_local_region()->hash_key());
        QCOMPARE(fleet.refreshed[1]->hash_key(), k->hash_key());
        QVERIFY(no_jobs_running());  // no re-listing
    }

    // ---- saved connections through the dialogs ----

    void create_through_the_dialog() {
        const CloudRegionPtr k = cluster(QStringLiteral("create"));
        clusters = {k};
        fleet.regions = {k};
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        const QString secret = QStringLiteral("s3cr3t-typed-%1").arg(QCoreApplication::applicationPid());
        log.mark();
        bool password_echo = false, readonly_ticked = false;
        QString warned;
        answer_next<Exp2S3ConnDialog>([&](Exp2S3ConnDialog* d) {
            password_echo = d->ui->aws_secret_key_edit->echoMode() == QLineEdit::Password;
            d->region_combo->setCurrentIndex(1);
            d->conn_name_line_edit->clear();  // the dialog offers a sample name
            QTest::keyClicks(d->conn_name_line_edit, QStringLiteral("orders"));
            QTest::keyClicks(d->ui->aws_access_key_edit, QStringLiteral("AKIAEXAMPLE"));
            QTest::keyClicks(d->ui->aws_secret_key_edit, secret);
            d->ui->bucket_combo->setEditText(QStringLiteral("orders-bucket"));
            QTest::keyClick(d->readonly_check, Qt::Key_Space);
            readonly_ticked = d->readonly_check->isChecked();
            d->button_box->button(QDialogButtonBox::Ok)->click();
            // Without a keyring (this suite has no session bus) the save says how long the secret lasts.
            answer_next<QMessageBox>([&](QMessageBox* box) {
                warned = box->text();
                box->accept();
            }, nullptr, 3000);
        });
        host.mgr->on_new_connection();
        QVERIFY(password_echo);
        QVERIFY(readonly_ticked);
        QTRY_VERIFY(no_jobs_running());
        QTRY_COMPARE(warned, MemorySecretBackend::KEPT_UNTIL_EXIT);
        const auto listed = DefinedConnectionProviderFactory::get_defined_conn_provider(k)->get_conn_list();
        QCOMPARE(listed.items.size(), std::size_t(2));
        const auto& made = listed.items[1];
        QCOMPARE(made.name, QStringLiteral("orders"));
        QVERIFY(!made.can_write);
        QVERIFY(made.tree_path.isEmpty());
        QCOMPARE(static_cast<const S3ConnConf&>(*made.conn_conf).s3_bucket, QStringLiteral("orders-bucket"));
        // Opened once, when its group arrived.
        QTRY_COMPARE(host.current(), made.uuid);
        QVERIFY(!host.mgr->_newly_created_conn_uuid);
        QVERIFY(!log.since_mark().contains(secret));
        QVERIFY(log.since_mark().contains("conn_name : orders  - CreateNewDefinedConnThread finished."));
        QDirIterator files(QString::fromStdString(vnt_test::temp_home()), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.endsWith(".log")) continue;
            QVERIFY2(!read_all(path).contains(secret), qPrintable(path));
        }
    }

    // A saved connection whose secret the store no longer holds, as the next start finds one kept in memory
    // by an earlier run: opening it says the stored credentials are missing and how to mend it, and opens no
    // view that would try to log in without them. Entering the secret again through Edit says, without a
    // keyring, that it lasts until the application ends; then the connection opens.
    void secret_lost_at_restart() {
        const CloudRegionPtr k = cluster(QStringLiteral("restart"));
        clusters = {k};
        fleet.regions = {k};
        auto conf = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        conf->host = QStringLiteral("db.internal");
        conf->database = QStringLiteral("shop");
        conf->user = QStringLiteral("ann");
        conf->password = QStringLiteral("pw-lost-at-exit");
        const auto provider = DefinedConnectionProviderFactory::get_defined_conn_provider(k);
        const auto created = provider->create(QStringLiteral("Warehouse"), conf, {}, true);
        QVERIFY(created.op_result.success);
        QVERIFY(created.op_result.msgs.contains(MemorySecretBackend::KEPT_UNTIL_EXIT));
        const QJsonArray stored = QJsonDocument::fromJson(read_all(provider->store_path()).toUtf8())
                                      .object()
                                      .value(QStringLiteral("connections"))
                                      .toArray();
        const QString ref = stored.last().toObject().value(QStringLiteral("conn_conf")).toObject().value(QStringLiteral("password")).toString();
        QVERIFY2(SecretStore::is_ref(ref), qPrintable(ref));
        secret_store_glbl().remove(ref);  // what the end of the earlier run did to it

        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        QString told;
        answer_next<QMessageBox>([&](QMessageBox* b) {
            told = b->text();
            b->accept();
        });
        host.click(QStringLiteral("Warehouse"));
        QTRY_VERIFY(!told.isEmpty());
        QCOMPARE(told, QStringLiteral("Credentials for Warehouse are not stored; edit the connection"));
        QVERIFY(host.current() != created.id);
        QVERIFY(!host.mgr->_get_conn_mgr(created.id));

        QString warned;
        answer_next<Exp2RelationalConnDialog>([&](Exp2RelationalConnDialog* d) {
            for (QLineEdit* row : d->dynamic_field_line_edits)
                if (row->property("field_name").toString() == QLatin1String("password")) QTest::keyClicks(row, QStringLiteral("pw-again"));
            d->button_box->button(QDialogButtonBox::Ok)->click();
            answer_next<QMessageBox>([&](QMessageBox* box) {
                warned = box->text();
                box->accept();
            }, nullptr, 3000);
        });
        host.mgr->on_edit_connection(k, created.id);
        QTRY_COMPARE(warned, MemorySecretBackend::KEPT_UNTIL_EXIT);
        QTRY_VERIFY(no_jobs_running());
        const auto again = provider->get_conn(created.id);
        QVERIFY(again.item && again.item->missing_secret_fields.isEmpty());
        QCOMPARE(static_cast<const RelationalConnConf&>(*again.item->conn_conf).password, QStringLiteral("pw-again"));
        QTRY_VERIFY(find(host.view()->model(), QStringLiteral("Warehouse")).isValid());
        // The chosen entry opens as soon as the lists bring it back with its secret, with no click.
        told.clear();
        QTRY_COMPARE(host.current(), created.id);
        QVERIFY(told.isEmpty());
        host.click(QStringLiteral("Warehouse"));
        QCOMPARE(host.current(), created.id);
        QVERIFY(told.isEmpty());
    }

    void create_refused_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("box");
        QTest::newRow("no region") << "no region" << "Please select a cloud region";
        QTest::newRow("cancelled") << "cancel" << "";
        QTest::newRow("the store refuses") << "no name" << "Please enter a name for the connection";
    }
    void create_refused() {
        QFETCH(QString, how);
        QFETCH(QString, box);
        const CloudRegionPtr k = cluster(QStringLiteral("refused"));
        fleet.regions = {k};
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        answer_next<Exp2S3ConnDialog>([&](Exp2S3ConnDialog* d) {
            d->region_combo->setCurrentIndex(how == "no region" ? 0 : 1);  // 0: "Please select"
            d->conn_name_line_edit->clear();
            if (how != "no name") QTest::keyClicks(d->conn_name_line_edit, QStringLiteral("typed"));
            if (how == "cancel")
                d->button_box->button(QDialogButtonBox::Cancel)->click();
            else
                d->button_box->button(QDialogButtonBox::Ok)->click();
        });
        QString shown;
        if (!box.isEmpty())
            answer_next<QMessageBox>([&](QMessageBox* b) {
                shown = b->text();
                b->accept();
            });
        host.mgr->on_new_connection();
        if (!box.isEmpty()) QTRY_VERIFY(!shown.isEmpty());
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(shown.contains(box));
        QCOMPARE(DefinedConnectionProviderFactory::get_defined_conn_provider(k)->get_conn_list().items.size(), std::size_t(1));
    }

    // A database kind opens the relational dialog (its kind's field rows, the folder path as typed); a
    // kind without a dialog is logged and opens nothing.
    void create_by_kind() {
        const CloudRegionPtr k = cluster(QStringLiteral("kinds"));
        clusters = {k};
        fleet.regions = {k};
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        QString title;
        answer_next<Exp2RelationalConnDialog>([&](Exp2RelationalConnDialog* d) {
            title = d->windowTitle();
            d->region_combo->setCurrentIndex(1);
            d->conn_name_line_edit->setText(QStringLiteral("warehouse"));
            QTest::keyClicks(d->conn_tree_path_line_edit, QStringLiteral("Finance/Sales"));
            for (QLineEdit* row : d->dynamic_field_line_edits) {
                const QString field = row->property("field_name").toString();
                if (field == "host") row->setText(QStringLiteral("db.internal"));
                if (field == "database") row->setText(QStringLiteral("shop"));
            }
            d->button_box->button(QDialogButtonBox::Ok)->click();
        });
        host.mgr->on_new_connection(VNTConn::POSTGRESQL);
        QTRY_VERIFY(no_jobs_running());
        QCOMPARE(title, QStringLiteral("PostgreSQL Connection"));
        const auto listed = DefinedConnectionProviderFactory::get_defined_conn_provider(k)->get_conn_list();
        QCOMPARE(listed.items.size(), std::size_t(2));
        QCOMPARE(listed.items[1].key, QStringLiteral("Finance/Sales/warehouse"));
        QVERIFY(listed.items[1].can_write);
        QCOMPARE(listed.items[1].conn_conf->conn_type, VNTConn::POSTGRESQL);

        log.mark();
        QStringList refusals;
        answer_next<QMessageBox>([&](QMessageBox* box) {
            refusals << box->text();
            box->accept();
        });
        host.mgr->on_new_connection(VNTConn::LOCAL_FILE);
        QVERIFY(log.since_mark().contains("New Connection for conn_type: LOCAL_FILE not implemented"));
        // A kind without a dialog is refused in a box, not only in the log.
        QCOMPARE(refusals.size(), 1);
        QVERIFY2(refusals[0].startsWith(QStringLiteral("This build cannot connect to ")), qPrintable(refusals[0]));
        QVERIFY(!vnt_test::visible_top<QDialog>());
        QVERIFY(no_jobs_running());
    }

    // Edit on the built-in Local Files connection: nothing to edit, so a log line and neither box nor dialog.
    void edit_local_files_only_logs() {
        const CloudRegionPtr k = cluster(QStringLiteral("edit-local"));
        clusters = {k};
        fleet.regions = {k};
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        host.click(QStringLiteral("Local Files"));
        QCOMPARE(host.current(), Exp2WidgetMgr::LOCAL_CONN_UUID);
        QStringList shown;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (auto* b = vnt_test::visible_top<QMessageBox>()) {
                shown << b->text();
                b->accept();
            }
        });
        watch.start();
        log.mark();
        host.mgr->on_edit_current_connection();
        QTRY_VERIFY_WITH_TIMEOUT(log.since_mark().contains("Edit Connection for conn_type: LOCAL_FILE not implemented"), 30000);
        QTRY_VERIFY(no_jobs_running());
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(" | ")));
        QVERIFY(!vnt_test::visible_top<QDialog>());
        QCOMPARE(host.current(), Exp2WidgetMgr::LOCAL_CONN_UUID);
    }

    void edit_through_the_dialog() {
        const CloudRegionPtr k = cluster(QStringLiteral("edit"));
        clusters = {k};
        fleet.regions = {k};
        const QString uuid = create_saved(k, QStringLiteral("before"), false);
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        host.click(QStringLiteral("before"));
        QCOMPARE(host.current(), uuid);
        const auto edited = host.mgr->current_conn_mgr();
        bool region_locked = false, readonly_kept = false;
        QString name_shown;
        answer_next<Exp2S3ConnDialog>([&](Exp2S3ConnDialog* d) {
            region_locked = !d->region_combo->isEnabled() && d->get_selected_region() &&
                            d->get_selected_region()->hash_key() == k->hash_key();
            readonly_kept = d->readonly_check->isChecked();
            name_shown = d->conn_name_line_edit->text();
            d->conn_name_line_edit->setText(QStringLiteral("after"));
            d->button_box->button(QDialogButtonBox::Ok)->click();
        });
        host.mgr->on_edit_current_connection();
        QTRY_VERIFY(no_jobs_running());
        QCOMPARE(name_shown, QStringLiteral("before"));
        QVERIFY(region_locked);
        QVERIFY(readonly_kept);
        const auto stored = DefinedConnectionProviderFactory::get_defined_conn_provider(k)->get_conn(uuid);
        QCOMPARE(stored.item->name, QStringLiteral("after"));
        QVERIFY(!stored.item->can_write);
        // The edited connection's view was closed and, the lists read again, opens as saved now.
        QCOMPARE(host.conn_names(k->hash_key()), (QStringList{"Local Files", "after"}));
        QTRY_COMPARE(host.current(), uuid);
        QVERIFY(host.mgr->current_conn_mgr() != edited);
        QCOMPARE(host.mgr->current_conn_mgr()->conn->name, QStringLiteral("after"));
        QVERIFY(host.mgr->current_conn_mgr()->conn_widget->isVisible());
        QTRY_VERIFY(no_jobs_running());

        // A connection the store no longer has: the notifier tells, no dialog opens.
        MainWin win(nullptr, false, MainWin::no_open_file_requests());  // the notifier's window
        QString told;
        answer_next<QMessageBox>([&](QMessageBox* b) {
            told = b->text() + QLatin1Char('|') + b->detailedText();
            b->accept();
        });
        host.mgr->on_edit_connection(k, QStringLiteral("gone-uuid"));
        QTRY_VERIFY(!told.isEmpty());
        QVERIFY(told.contains("This connection no longer exists"));
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(!vnt_test::visible_top<Exp2S3ConnDialog>());
    }

    void delete_through_the_question() {
        const CloudRegionPtr k = cluster(QStringLiteral("delete"));
        clusters = {k};
        const QString uuid = create_saved(k, QStringLiteral("doomed"));
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        host.click(QStringLiteral("doomed"));
        QCOMPARE(host.current(), uuid);

        QString title, text;
        answer_next<QMessageBox>([&](QMessageBox* b) {
            title = b->windowTitle();
            text = b->text();
            QTest::keyClick(b, Qt::Key_Return);  // the default button is No
        });
        host.mgr->on_delete_current_connection();
        QTRY_VERIFY(no_jobs_running());
        QCOMPARE(title, QStringLiteral("Deleting Connection"));
        QVERIFY(text.contains("Would you like to continue deleting connection \ndoomed"));
        QVERIFY(text.endsWith(" ?"));
        QVERIFY(DefinedConnectionProviderFactory::get_defined_conn_provider(k)->get_conn(uuid).item);
        QCOMPARE(host.current(), uuid);

        log.mark();
        answer_next<QMessageBox>([&](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); });
        host.mgr->on_delete_current_connection();
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(!DefinedConnectionProviderFactory::get_defined_conn_provider(k)->get_conn(uuid).item);
        QVERIFY(log.since_mark().contains(QStringLiteral("Connection with id : %1 is deleted successfully").arg(uuid)));
        QVERIFY(host.current().isEmpty());
        QVERIFY(!host.mgr->_get_conn_mgr(uuid));
        QCOMPARE(host.conn_names(k->hash_key()), QStringList{"Local Files"});

        // The store refuses (the connection is gone from it already): the notifier tells, nothing changes.
        MainWin win(nullptr, false, MainWin::no_open_file_requests());
        auto ghost = std::make_shared<DefinedConnection>();
        ghost->uuid = QStringLiteral("ghost-uuid");
        ghost->name = ghost->key = QStringLiteral("ghost");
        ghost->region = k;
        ghost->conn_conf = std::make_shared<S3ConnConf>();
        const CloudRegionPtr elsewhere = cluster(QStringLiteral("delete elsewhere"));
        host.mgr->_add_conn_group(std::make_shared<Exp2DefinedConnectionGroup>(
            std::vector<Exp2DefinedConnectionPtr>{ghost}, elsewhere));
        QString told;
        answer_next<QMessageBox>([&](QMessageBox* b) {
            b->button(QMessageBox::Yes)->click();
            answer_next<QMessageBox>([&](QMessageBox* n) {
                told = n->text();
                n->accept();
            });
        });
        log.mark();
        host.mgr->on_delete_connection(k, ghost->uuid);
        QTRY_VERIFY(!told.isEmpty());
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(!log.since_mark().contains("is deleted successfully"));
        QVERIFY(host.mgr->_get_defined_conn(ghost->uuid));
    }

    // The store raises: each job ends with its own error text, shown to the user, and nothing changes.
    void store_raises_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("text");  // <region>: the region's name, <uuid>: the connection's uuid
        QTest::newRow("create") << "create" << "Couldn't create connection for region : <region>";
        QTest::newRow("fetch for an edit") << "get" << "Couldn't get defined connection for conn_uuid : <uuid>";
        QTest::newRow("delete") << "delete" << "Couldn't delete connection with id : <uuid>";
    }
    void store_raises() {
        QFETCH(QString, op);
        QFETCH(QString, text);
        const CloudRegionPtr k = cluster(QStringLiteral("raising ") + op);
        clusters = {k};
        fleet.regions = {k};
        const QString uuid = create_saved(k, QStringLiteral("kept"));
        MainWin win(nullptr, false, MainWin::no_open_file_requests());
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        host.click(QStringLiteral("kept"));
        QCOMPARE(host.current(), uuid);
        vantoracore::testing::set_defined_conn_fault([op](const QString& at) {
            if (at == op) throw CoreError(ErrorKind::OSError, QStringLiteral("the store cannot be read"));
        });
        auto no_fault = qScopeGuard([] { vantoracore::testing::set_defined_conn_fault({}); });
        QStringList shown;
        const std::function<void(QMessageBox*)> answer = [&](QMessageBox* b) {
            shown << b->text();
            if (QAbstractButton* yes = b->button(QMessageBox::Yes)) {
                answer_next<QMessageBox>(answer);  // the error follows the question
                yes->click();
            } else {
                b->accept();
            }
        };
        if (op == "create") {
            answer_next<Exp2S3ConnDialog>([&](Exp2S3ConnDialog* d) {
                answer_next<QMessageBox>(answer);
                d->region_combo->setCurrentIndex(1);
                QTest::keyClicks(d->conn_name_line_edit, QStringLiteral("never made"));
                d->button_box->button(QDialogButtonBox::Ok)->click();
            });
            host.mgr->on_new_connection();
        } else if (op == "get") {
            host.mgr->on_edit_current_connection();
            answer_next<QMessageBox>(answer);  // the failure comes when the fetch ends
        } else {
            answer_next<QMessageBox>(answer);
            host.mgr->on_delete_current_connection();
        }
        const QString expected = QString(text).replace(QStringLiteral("<region>"), k->name).replace(QStringLiteral("<uuid>"), uuid);
        QTRY_VERIFY2(shown.join(QStringLiteral("\n")).contains(expected), qPrintable(shown.join(QStringLiteral(" | "))));
        QTRY_VERIFY(no_jobs_running());
        vantoracore::testing::set_defined_conn_fault({});
        const auto listed = DefinedConnectionProviderFactory::get_defined_conn_provider(k)->get_conn_list();
        QCOMPARE(listed.items.size(), std::size_t(2));  // "Local Files" and the one kept
        QCOMPARE(listed.items[1].name, QStringLiteral("kept"));
        QCOMPARE(host.current(), uuid);
    }

    void delete_unknown_uuid_goes_to_the_hook() {
        Host host(task(Explore2Mode::LOAD));
        QTRY_VERIFY(no_jobs_running());
        run_guarded([&] { host.mgr->on_delete_connection(cluster("x"), QStringLiteral("no-such-uuid")); });
        QCOMPARE(hook_boxes.size(), 1);
        QVERIFY(hook_boxes[0].contains("KeyError"));
        QVERIFY(hook_boxes[0].contains("no-such-uuid"));
        QVERIFY(no_jobs_running());
    }

    void nothing_displayed_commands_do_nothing() {
        Host host(task(Explore2Mode::LOAD, cluster("elsewhere")));
        QTRY_VERIFY(no_jobs_running());
        QVERIFY(host.current().isEmpty());
        host.mgr->on_edit_current_connection();
        host.mgr->on_delete_current_connection();
        host.mgr->on_new_folder();
        host.mgr->on_nav_tree_item_delete_request();
        QVERIFY(no_jobs_running());
        QVERIFY(!host.panel->please_select_label->isHidden());
    }

    // ---- lifetime ----

    // The host goes while list, wait and delete jobs run: their ends change nothing and every manager goes.
    // Closing the explorer releases the session each worker-bound view holds on its worker, counted on a real
    // agent (its NodeStatRequest answer).
    void closing_the_explorer_releases_worker_sessions() {
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        auto conn = std::make_shared<DefinedConnection>();
        conn->uuid = QStringLiteral("files-on-a-worker");
        conn->name = conn->key = QStringLiteral("files on a worker");
        conn->region = node->region;
        conn->is_worker_node = true;
        conn->node_instance_id = node->instance_id;
        conn->conn_conf = std::make_shared<NodeFileConnConf>();
        {
            Host host(task(Explore2Mode::LOAD));
            QTRY_VERIFY(no_jobs_running());
            const std::shared_ptr<Exp2ConnMgr> opened = host.mgr->_create_conn_mgr(conn, node);
            QVERIFY(opened && opened->webs_client_mgr);
            const ClientResult client = opened->webs_client_mgr->get_webs_client();
            QVERIFY2(client.op_result.success, qPrintable(client.op_result.msg.value_or(QString())));
            QCOMPARE(vnt_test::session_count(node), 1);
        }  // the host tears the panel down and waits for its jobs
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::session_count(node), 0, 10000);
    }

    void host_destroyed_while_jobs_run() {
        const CloudRegionPtr k = cluster(QStringLiteral("lifetime"));
        clusters = {k};
        std::weak_ptr<Exp2ConnMgr> watched;
        {
            auto host = std::make_unique<Host>(task(Explore2Mode::LOAD));
            watched = host->mgr->current_conn_mgr();
            auto conn = std::make_shared<DefinedConnection>();
            conn->uuid = QStringLiteral("lifetime-worker");
            conn->name = conn->key = QStringLiteral("lifetime worker");
            conn->region = k;
            conn->is_worker_node = true;
            conn->conn_conf = std::make_shared<S3ConnConf>();
            fleet.manager.delay_ms = 300;
            host->mgr->_start_get_next_ready_node_thread(conn);
            host->mgr->delete_();
            QVERIFY(!thread_manager_glbl().dynamic_threads().isEmpty());
            host->mgr.reset();
            host.reset();
        }
        QTRY_VERIFY(no_jobs_running());
        QTRY_VERIFY(watched.expired());
        QVERIFY(!vnt_test::visible_top<QMessageBox>());
        QVERIFY(hook_boxes.isEmpty());
    }
};

VNT_TEST_MAIN(TestExp2Panel)
#include "test_explorer_panel.moc"
