// What the fleet tells the user about its workers, on simulated workers (real local agents of the fixture):
// the figures in the workers tab, the readiness wait's end when its worker is stopped or shows Ready, and
// the launch entry's own questions.
#include "manual_clock.h"
#include "simulated_workers.h"
#include "sheet_fixture.h"
#include "tab_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/signal_hub.h"
#include "base/thread_registry.h"
#include "base/tree_store_worker.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_jobs.h"
#include "fleet/worker_launch_dialogs.h"
#include "fleet/worker_tab.h"
#include "frame/tab_kinds.h"

#include "vantoracore/conf.h"
#include "vantoracore/regions.h"

#include <cmath>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <atomic>

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;
using vnt_test::launch_simulated;
using vnt_test::record;
using vnt_test::sim_region;

namespace {

const QString kSimulation = QStringLiteral(VNT_FIXTURES_DIR "/simulation.json");

// The fixture with one machine type changed.
QString fixture_with_type(const QString& dir, const QString& type, double cpu_cores, double memory_gb) {
    return vnt_test::edited_simulation(kSimulation, dir, QStringLiteral("types-") + type + QStringLiteral(".json"),
                                       [&](QJsonObject& root) {
        QJsonArray types = root.value(QStringLiteral("instance_types")).toArray();
        for (qsizetype i = 0; i < types.size(); ++i) {
            QJsonObject t = types[i].toObject();
            if (t.value(QStringLiteral("instance_type")).toString() != type) continue;
            t.insert(QStringLiteral("cpu_cores"), cpu_cores);
            t.insert(QStringLiteral("memory_gb"), memory_gb);
            types[i] = t;
        }
        root.insert(QStringLiteral("instance_types"), types);
    });
}

bool no_jobs_running() { return thread_manager_glbl().dynamic_threads().empty(); }

int waits_running() {
    int n = 0;
    for (const QPointer<VNThread>& t : thread_manager_glbl().dynamic_threads())
        if (qobject_cast<WaitNodeUntilReadyThread*>(t.data())) ++n;
    return n;
}

// Pauses end only when their caller says so (or the case releases them): a pause that waits out its time
// never ends here.
// Its timers stay armed (the 60 s refresh after a stop).
class HeldClock : public vnt_test::ManualClock {
public:
    std::atomic<bool> released{false};
    void sleep(double sec, const std::function<bool()>& interrupted = {}) override {
        (void)sec;
        while (!released && !(interrupted && interrupted())) QThread::msleep(10);
    }
};

vantoracore::CloudInstanceTypeDef type_def(const QString& name, bool is_default) {
    vantoracore::CloudInstanceTypeDef t;
    t.instance_type = name;
    t.cloud = QStringLiteral("k8s");
    t.cpu_cores = 2;
    t.memory_gb = 4;
    t.default_ = is_default;
    return t;
}

vantoracore::InstanceTemplate template_of(const QString& id, const QString& version) {
    vantoracore::InstanceTemplate t;
    t.instance_template_id = id;
    t.version = version;
    return t;
}

// Calls `fn` with each widget as it is shown, until stop().
class OnShow : public QObject {
public:
    explicit OnShow(std::function<void(QWidget*)> fn) : m_fn(std::move(fn)) { qApp->installEventFilter(this); }
    ~OnShow() override { stop(); }
    void stop() { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) m_fn(static_cast<QWidget*>(watched));
        return false;
    }

private:
    std::function<void(QWidget*)> m_fn;
};

bool any_box_says(const QList<vnt_test::BoxSeen>& boxes, const QString& part) {
    for (const vnt_test::BoxSeen& b : boxes)
        if (b.text.contains(part)) return true;
    return false;
}

}  // namespace

class TestFleetCapacity : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    vnt_test::LogCapture log;
    vnt_test::WorkerFixture workers;
    std::unique_ptr<TabFixtureWindow> window;
    std::vector<std::unique_ptr<Tab>> tabs;
    std::vector<CloudNodePtr> launched;

    CloudAppManager& fleet() { return worker_fleet_glbl(); }

    CloudTab* open_tab() {
        TabSpec spec;
        spec.tab_id = AppDef::TAB_ID_CLOUD;
        spec.tab_name = QStringLiteral("Ruzid Ivedurs");
        spec.state = TabState::READY;
        tabs.push_back(CloudTab::create(spec));
        auto* tab = static_cast<CloudTab*>(tabs.back().get());
        tab->open();
        return tab;
    }
    static void pick(CloudTab* tab, const CloudRegionPtr& region) {
        tab->cloud_region_combo->setCurrentIndex(tab->cloud_region_combo->findData(region->hash_key()));
    }
    static void trigger(CloudTab* tab, const QString& name) {
        TabAction* action = tab->_find_action(name);
        QVERIFY2(action && action->toolbar_action, qPrintable(name));
        action->toolbar_action->trigger();
    }
    // The text of a cell of the row of `name`; empty when there is no such row.
    static QString cell(CloudTab* tab, const QString& name, int column) {
        QAbstractItemModel* model = tab->nodes_tree_view->model();
        if (!model) return {};
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString() == name)
                return model->index(row, column).data().toString();
        return {};
    }

    // A stopped simulated worker whose readiness wait runs on a held clock, its boxes answered.
    struct HeldWait {
        CloudNodePtr node;
        std::shared_ptr<HeldClock> held;
        std::unique_ptr<vnt_test::ModalWatcher> watcher;
    };
    void begin_held_wait(const QString& name, HeldWait* w) {
        const CloudRegionPtr south = sim_region(QStringLiteral("sim-south-1"));
        w->node = launch_simulated(south, name, QStringLiteral("sim.small"));
        QVERIFY(w->node && w->node->ready);
        launched.push_back(w->node);
        QVERIFY(vantoracore::api_manager_glbl().stop_node({w->node}).success);
        vantoracore::cloud_manager_glbl().refresh_node_list(south);
        QVERIFY(!record(w->node)->ready);
        w->held = std::make_shared<HeldClock>();
        vnt::testing::set_job_clock(w->held);
        w->watcher = std::make_unique<vnt_test::ModalWatcher>();
        fleet().start_wait_node_until_ready_thread(south, w->node->instance_id, nullptr, std::nullopt, w->node->name, 600);
        QCOMPARE(waits_running(), 1);
    }
    // The simulated cluster as the only region, its types and templates loaded by the fleet.
    void cluster_with_templates(CloudRegionPtr* out) {
        const vantoracore::CloudRegionList clusters = vantoracore::SimulatedProvider::cluster_regions();
        QVERIFY(!clusters.empty());
        *out = clusters.front();
        fleet().set_region_list({*out});
        fleet().refresh_instance_templates(*out);
        QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_types(*out).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
    }
    void end_held_wait(HeldWait& w) {
        if (w.held) w.held->released = true;
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        vnt::testing::set_job_clock(nullptr);
    }

    // Fills the region's caches as a finished template job does; an empty list leaves its cache unset.
    void cache(const CloudRegionPtr& region, std::vector<vantoracore::CloudInstanceTypeDef> types,
               std::vector<vantoracore::InstanceTemplate> templates) {
        GetInstanceTemplatesThread job(nullptr, region, nullptr, true);
        job.instance_types = std::move(types);
        job.instance_templates = std::move(templates);
        job.op_result = vantoracore::OPResult::ok();
        fleet()._get_instance_templates_thread_finished(&job);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        log.start(temp.filePath(QStringLiteral("capacity.log")), true);
        register_tab_kinds();
        window = std::make_unique<TabFixtureWindow>();
        QTest::qWait(400);
        workers.init(false);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        register_worker_launch_dialogs();
    }
    void cleanupTestCase() {
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        fleet().testing_reset();
        window.reset();
        vantoracore::SimulatedProvider::stop_all();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
    }
    void init() {
        fleet().testing_reset();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        app_options_glbl().set_cloud__last_region_key(QString());
    }
    void cleanup() {
        vnt_test::ModalWatcher stray;  // a case that failed early leaves its later boxes to nobody
        stray.other = [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); };
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        close_tabs(tabs);
        for (const CloudNodePtr& node : launched) vantoracore::api_manager_glbl().terminate_node({node});
        launched.clear();
        fleet().testing_reset();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
    }

    // ---- figures

    // A new worker shows its type's cores and memory until it has reported; from then on every figure is the
    // worker's own, the free share against the total shown; a stopped worker shows no live figure.
    void figures_in_the_workers_tab_data() {
        QTest::addColumn<double>("cores");
        QTest::addColumn<double>("memory");
        QTest::addColumn<QString>("cores_text");
        QTest::addColumn<QString>("memory_text");
        QTest::newRow("whole cores") << 8.0 << 32.0 << "8" << "32.0 GB";
        QTest::newRow("half a core") << 0.5 << 1.5 << "0.5" << "1.5 GB";
    }
    void figures_in_the_workers_tab() {
        QFETCH(double, cores);
        QFETCH(double, memory);
        QFETCH(QString, cores_text);
        QFETCH(QString, memory_text);
        const QString fixture = fixture_with_type(temp.path(), QStringLiteral("sim.small"), cores, memory);
        QVERIFY(!fixture.isEmpty());
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(fixture);
        const CloudRegionPtr south = sim_region(QStringLiteral("sim-south-1"));
        QVERIFY(south);
        const QString name = QStringLiteral("Figures ") + QTest::currentDataTag();
        const CloudNodePtr node = launch_simulated(south, name, QStringLiteral("sim.small"));
        QVERIFY(node && node->ready);
        launched.push_back(node);

        vnt_test::ModalWatcher watcher;  // capacity warnings follow this machine's own disk and memory
        CloudTab* tab = open_tab();
        pick(tab, south);
        // Listed before any statistics: the type's figures, never 0 vCPU. The worker's own figures come first
        // once they arrive, so the record is emptied of them only when no job can bring them any more (the
        // region's refresh as it was picked, a timed one); the view is then built at once, without the event
        // loop that could start another.
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        QVERIFY(record(node));
        auto listed = std::make_shared<vantoracore::CloudNode>(*record(node));
        listed->system_stat.reset();
        listed->cpu_cores.reset();
        listed->total_mem_gb.reset();
        vantoracore::cloud_manager_glbl().remember_node(listed);
        tab->refresh_node_views();
        QCOMPARE(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_CPU_CORES), cores_text);
        QCOMPARE(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_TOTAL_MEM), memory_text);

        trigger(tab, QStringLiteral("reload"));
        // The load shows once the worker has answered; the view is rebuilt when its process count arrives.
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_WORKERS), QStringLiteral("0"), 30000);
        const CloudNodePtr now = record(node);
        QVERIFY(now && now->system_stat);
        const double own_cores = now->system_stat->value(QStringLiteral("cpu_cores")).toDouble();
        const double own_total = now->system_stat->value(QStringLiteral("mem_total")).toDouble() / (1024.0 * 1024.0 * 1024.0);
        QVERIFY(own_cores > 0 && own_total > 0);
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_CPU_CORES).toDouble(), own_cores, 30000);
        const QString total_text = cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_TOTAL_MEM);
        const QString free_text = cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_FREE_MEM);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\d{1,2})? GB$")).match(free_text).hasMatch(), qPrintable(free_text));
        const double total_shown = total_text.section(u' ', 0, 0).toDouble();
        const double free_shown = free_text.section(u' ', 0, 0).toDouble();
        QVERIFY2(std::fabs(total_shown - own_total) < 0.06, qPrintable(total_text));
        const QString free_percent = cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_FREE_MEM_PERCENTAGE);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\d)?$")).match(free_percent).hasMatch(), qPrintable(free_percent));
        // The share is of the total the row shows.
        QVERIFY2(std::fabs(free_percent.toDouble() - 100.0 * free_shown / total_shown) < 0.6,
                 qPrintable(free_percent + QStringLiteral(" of ") + free_text + QStringLiteral(" / ") + total_text));
        QVERIFY(!cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_TOTAL).isEmpty());
        QVERIFY(!cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_FREE_PERCENTAGE).isEmpty());

        // Stopped: its load is not known any more, whatever the record still holds.
        QVERIFY(vantoracore::api_manager_glbl().stop_node({node}).success);
        vantoracore::cloud_manager_glbl().refresh_node_list(south);
        QVERIFY(record(node) && record(node)->state != vantoracore::NodeState::RUNNING);
        auto stopped = std::make_shared<vantoracore::CloudNode>(*record(node));
        stopped->free_mem_gb = 3.0;  // as a record kept from before the stop would hold them
        stopped->free_mem_percentage = 40.0;
        stopped->workers_count = 2;
        vantoracore::cloud_manager_glbl().remember_node(stopped);
        tab->refresh_node_views();
        QTRY_VERIFY_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_FREE_MEM).isEmpty(), 30000);
        QVERIFY(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_FREE_MEM_PERCENTAGE).isEmpty());
        QVERIFY(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_WORKERS).isEmpty());
        QVERIFY(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_FREE_PERCENTAGE).isEmpty());
        QCOMPARE(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_CPU_CORES), cores_text);
    }

    // ---- the readiness wait

    // While the fleet waits for a worker that its provider still lists stopped (a new one, or one starting), its
    // row reads pending, never stopped; once the wait has ended the listing's state shows again.
    void waited_worker_reads_pending() {
        HeldWait w;
        begin_held_wait(QStringLiteral("Pending row"), &w);
        const auto release = qScopeGuard([&] { end_held_wait(w); });
        if (QTest::currentTestFailed()) return;
        QCOMPARE(record(w.node)->state, vantoracore::NodeState::STOPPED);
        CloudTab* tab = open_tab();
        pick(tab, sim_region(QStringLiteral("sim-south-1")));
        tab->refresh_node_views();
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, w.node->name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("pending"), 30000);
        fleet()._end_readiness_waits(record(w.node));
        QTRY_COMPARE_WITH_TIMEOUT(waits_running(), 0, 30000);
        tab->refresh_node_views();
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, w.node->name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 30000);
    }

    // A worker the user stops while its readiness wait runs: the wait ends unheard, no "did not get ready".
    void stop_ends_the_wait() {
        HeldWait w;
        begin_held_wait(QStringLiteral("Stopped while waiting"), &w);
        const auto release = qScopeGuard([&] { end_held_wait(w); });
        if (QTest::currentTestFailed()) return;
        fleet().stop_node(record(w.node));
        QTRY_COMPARE_WITH_TIMEOUT(waits_running(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        QVERIFY(!any_box_says(w.watcher->boxes, QStringLiteral("did not get ready")));
        QVERIFY(!any_box_says(w.watcher->boxes, QStringLiteral("Could not get Ruzid Ivedur ready")));
    }

    // The wait's first look comes as soon as the worker's list shows it ready, not after its initial pause.
    void ready_box_once_the_list_shows_ready() {
        HeldWait w;
        begin_held_wait(QStringLiteral("Listed ready"), &w);
        const auto release = qScopeGuard([&] { end_held_wait(w); });
        if (QTest::currentTestFailed()) return;
        // The worker comes up and a listing shows it Ready.
        const CloudRegionPtr south = w.node->region;
        QVERIFY(vantoracore::api_manager_glbl().start_node({record(w.node)}).success);
        QTRY_VERIFY_WITH_TIMEOUT((vantoracore::cloud_manager_glbl().refresh_node_list(south), record(w.node)->ready), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(any_box_says(w.watcher->boxes, QStringLiteral("Your Ruzid Ivedur is ready: Listed ready")),
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(waits_running(), 0, 30000);
    }

    // ---- the launch without questions

    void launch_auto_refusals_data() {
        QTest::addColumn<QStringList>("types");  // "name" or "name*" for the default
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("warning");
        const QString no_type = QStringLiteral("Can not Auto launch node. Default instance type couldn't found for region : sim-cluster");
        const QString no_template =
            QStringLiteral("Can not Auto launch node. Default instance template couldn't found for region : sim-cluster");
        QTest::newRow("nothing cached") << QStringList{} << QStringList{} << no_type;
        QTest::newRow("types without templates, templates not asked") << QStringList{} << QStringList{"1.0"} << no_type;
        QTest::newRow("no type flagged default") << QStringList{"a", "b"} << QStringList{"1.0"} << no_type;
        QTest::newRow("a default type, no templates") << QStringList{"a", "b*"} << QStringList{} << no_template;
    }
    void launch_auto_refusals() {
        QFETCH(QStringList, types);
        QFETCH(QStringList, versions);
        QFETCH(QString, warning);
        const vantoracore::CloudRegionList clusters = vantoracore::SimulatedProvider::cluster_regions();
        QVERIFY(!clusters.empty());
        const CloudRegionPtr cluster = clusters.front();
        std::vector<vantoracore::CloudInstanceTypeDef> defs;
        for (QString t : types) {
            const bool is_default = t.endsWith(u'*');
            if (is_default) t.chop(1);
            defs.push_back(type_def(t, is_default));
        }
        std::vector<vantoracore::InstanceTemplate> templates;
        for (const QString& v : versions) templates.push_back(template_of(QStringLiteral("t-") + v, v));
        cache(cluster, defs, templates);
        const int counter = vantoracore::core_conf_glbl().cloud__latest_node_number();
        vnt_test::ModalWatcher watcher;
        log.mark();
        fleet().launch_auto(cluster);
        QVERIFY2(log.since_mark().contains(warning), qPrintable(log.since_mark()));
        QVERIFY(no_jobs_running());
        VNT_VERIFY_NO_BOX(watcher.boxes);
        QCOMPARE(vantoracore::core_conf_glbl().cloud__latest_node_number(), counter);
    }

    void launch_auto_on_a_cloud_account() {
        const CloudRegionPtr north = sim_region(QStringLiteral("sim-north-1"));
        cache(north, {type_def(QStringLiteral("sim.large"), true)}, {template_of(QStringLiteral("sim-worker"), QString())});
        vnt_test::ModalWatcher watcher;
        watcher.other = [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); };
        log.mark();
        fleet().launch_auto(north);
        QVERIFY(log.since_mark().contains(QStringLiteral("Auto Launch for region : sim-north-1 is not implemented")));
        QTest::qWait(100);
        VNT_VERIFY_NO_BOX(watcher.boxes);
        QVERIFY(no_jobs_running());
    }

    // A cluster with the console's own types and templates: the default type, the first template and the
    // automatic name, which the cluster gets as a DNS label.
    void launch_auto_on_a_cluster() {
        CloudRegionPtr cluster;
        cluster_with_templates(&cluster);
        if (QTest::currentTestFailed()) return;
        const auto types = *fleet().get_instance_types(cluster);
        const auto templates = *fleet().get_instance_templates(cluster);
        QVERIFY(!templates.empty());
        // Two types flagged default: the first in list order.
        std::vector<vantoracore::CloudInstanceTypeDef> doubled = types;
        for (auto& t : doubled) t.default_ = true;
        cache(cluster, doubled, templates);
        QCOMPARE(fleet()._get_default_instance_type(cluster)->instance_type, types.front().instance_type);
        cache(cluster, types, templates);
        QString expected_type;
        for (const auto& t : types)
            if (t.default_ && expected_type.isEmpty()) expected_type = t.instance_type;
        QVERIFY(!expected_type.isEmpty());

        vantoracore::core_conf_glbl().set_cloud__latest_node_number(40);
        vnt_test::ModalWatcher watcher;
        // What the launch job was given, read as the "Launching" box shows: the job started just before it, and
        // its end is handled only once the box's loop runs.
        std::optional<CloudInstanceConfig> given_config;
        std::optional<vantoracore::CloudInstanceTypeDef> given_type;
        OnShow on_show([&](QWidget* w) {
            if (!qobject_cast<QMessageBox*>(w)) return;
            for (const QPointer<VNThread>& t : thread_manager_glbl().dynamic_threads())
                if (auto* job = qobject_cast<LaunchVntContainerThread*>(t.data())) {
                    given_config = job->instance_config;
                    given_type = job->instance_type_def;
                }
        });
        fleet().launch_auto(cluster);
        on_show.stop();
        QCOMPARE(vantoracore::core_conf_glbl().cloud__latest_node_number(), 41);
        QTRY_VERIFY_WITH_TIMEOUT(any_box_says(watcher.boxes, QStringLiteral("Launching Cloud worker-41.")), 10000);
        CloudNodePtr made;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     vantoracore::cloud_manager_glbl().refresh_node_list(cluster);
                                     for (const CloudNodePtr& n : fleet().get_node_list(cluster))
                                         if (n->name == QLatin1String("worker-41")) made = n;
                                     return made != nullptr;
                                 }()),
                                 60000);
        launched.push_back(made);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QVERIFY(given_config && given_type);
        QCOMPARE(given_config->name, QStringLiteral("worker-41"));
        QVERIFY(given_config->instance_template);
        QCOMPARE(given_config->instance_template->instance_template_id, templates.front().instance_template_id);
        QCOMPARE(given_type->instance_type, expected_type);
    }

    // The ready box takes the place of the launch's "on its way" box when the user has not closed it yet.
    void ready_box_replaces_the_launch_box() {
        CloudRegionPtr cluster;
        cluster_with_templates(&cluster);
        if (QTest::currentTestFailed()) return;
        vantoracore::core_conf_glbl().set_cloud__latest_node_number(50);
        // The launch box is left open; the ready box is answered, noting whether the launch box was still up.
        QPointer<QMessageBox> launch_box;
        bool launch_box_open_under_ready = false, ready_seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                if (box->text().startsWith(QStringLiteral("Launching Cloud worker-51"))) {
                    launch_box = box;
                } else if (box->text() == QStringLiteral("Your Ruzid Ivedur is ready: worker-51")) {
                    ready_seen = true;
                    launch_box_open_under_ready = launch_box && launch_box->isVisible();
                    box->done(QMessageBox::Ok);
                    if (launch_box) launch_box->done(QMessageBox::Ok);
                } else {
                    box->done(QMessageBox::Ok);  // capacity warnings and the like
                }
            }
        });
        poll.start(20);
        fleet().launch_auto(cluster);
        QTRY_VERIFY_WITH_TIMEOUT(ready_seen, 60000);
        QVERIFY(!launch_box_open_under_ready);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        for (const CloudNodePtr& n : fleet().get_node_list(cluster))
            if (n->name == QLatin1String("worker-51")) launched.push_back(n);
    }

    void template_lookups_data() {
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<int>("found");  // index of the template found, -1 for none
        QTest::newRow("empty list") << QStringList{} << "1.0" << -1;
        QTest::newRow("two carry it: the first") << QStringList{"0.9", "1.0", "1.0"} << "1.0" << 1;
        QTest::newRow("letter case differs") << QStringList{"1.0-RC"} << "1.0-rc" << -1;
        QTest::newRow("whole text only") << QStringList{"1.0.1"} << "1.0" << -1;
    }
    void template_lookups() {
        QFETCH(QStringList, versions);
        QFETCH(QString, asked);
        QFETCH(int, found);
        std::vector<vantoracore::InstanceTemplate> templates;
        for (int i = 0; i < versions.size(); ++i) templates.push_back(template_of(QString::number(i), versions[i]));
        QCOMPARE(CloudAppManager::get_versions_from_instance_templates(templates), versions);
        const auto hit = CloudAppManager::find_instance_template_by_version(templates, asked);
        QCOMPARE(hit ? hit->instance_template_id.toInt() : -1, found);
        QVERIFY(!CloudAppManager::find_instance_template_by_version(templates, std::nullopt));
    }

    // ---- Start New without an account

    void start_new_without_an_account_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("settings_opened");
        QTest::newRow("Yes opens the settings") << int(QMessageBox::Yes) << 1;
        QTest::newRow("No does not") << int(QMessageBox::No) << 0;
    }
    void start_new_without_an_account() {
        QFETCH(int, answer);
        QFETCH(int, settings_opened);
        QVERIFY(!fleet().get_default_cloud_conf());
        const CloudRegionPtr north = sim_region(QStringLiteral("sim-north-1"));
        CloudTab* tab = open_tab();
        pick(tab, north);
        int opened = 0;
        QObject context;
        app_status_glbl().signals->connect_to_on_settings(&context, [&](const QString&, const QString&, bool) { ++opened; });
        vnt_test::ModalWatcher watcher;
        watcher.answer = [answer](const vnt_test::BoxSeen&) { return QMessageBox::StandardButton(answer); };
        watcher.other = [](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); };
        trigger(tab, QStringLiteral("launch"));
        QTRY_VERIFY_WITH_TIMEOUT(any_box_says(watcher.boxes, QStringLiteral("Would you like to open cloud settings to activate?")), 10000);
        // The launch job ends after its box is answered; on a busy machine that takes a while.
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        QCOMPARE(watcher.boxes.first().title, QStringLiteral("Cloud setup"));
        QCOMPARE(watcher.boxes.first().text,
                 QStringLiteral("You need a cloud account activated for this feature (free tier available)\n\n"
                                "Would you like to open cloud settings to activate?"));
        QCOMPARE(opened, settings_opened);
    }
};

VNT_TEST_MAIN(TestFleetCapacity)
#include "test_fleet_capacity.moc"
