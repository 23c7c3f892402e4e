// The worker fleet registry: regions, cluster configurations, the node-change check and its deferred capacity
// check, refresh results and follow-ups, templates and the capacity warnings. Workers are real local agents and
// the core's own cloud manager; time goes through the manual clock.
#include "manual_clock.h"
#include "real_worker.h"
#include "sheet_fixture.h"
#include "tab_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "fleet/worker_fleet.h"
#include "fleet/worker_jobs.h"

#include "base/job_clock.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/regions.h"

#include <QMessageBox>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <thread>

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;

namespace {

// The simulated cloud that the region and template cases load. A case switches it on through the
// core settings and cleanup() switches it off again, so a case that does not set it sees no
// simulated regions.
const QString kSimulation = QStringLiteral(VNT_FIXTURES_DIR "/simulation.json");

// Each call makes a new object. The cases compare regions through their shared pointers, so a case
// has to keep the pointer it was given here: a second call with the same name gives a region that
// compares unequal to the first.
CloudRegionPtr container_region(const QString& name) {
    return std::make_shared<vantoracore::LocalContainerRegion>(name, name.toUpper());
}

// A capacity warning is showing.
bool capacity_box_open() {
    // The boxes are opened by the fleet and the cases hold no pointer to them, so they are looked
    // up among the application's top-level widgets. The visibility test is needed because a closed
    // box can stay in that list until it is deleted.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && vnt_test::is_capacity_warning(box->text()))
            return true;
    return false;
}

// Name and instance id are the same string, so a case can look for "w1" both in a warning's text
// and in a lookup by id. Disk, memory and process figures are left unset; a case that needs one
// fills it in afterwards.
CloudNodePtr make_node(const CloudRegionPtr& region, const QString& id, bool ready = true) {
    auto n = std::make_shared<vantoracore::CloudNode>();
    n->name = id;
    n->instance_id = id;
    n->region = region;
    n->ready = ready;
    return n;
}

// A region kind whose template listing fails while its machine types are listed.
class FailingTemplatesProvider : public vantoracore::LocalProcessProvider {
public:
    // The empty list comes with a failed result, so whoever calls this has to look at the result
    // and not at the list to tell a failure from a region without templates.
    vantoracore::ListResult<vantoracore::InstanceTemplate> list_templates(const CloudRegionPtr&) override {
        return {{}, vantoracore::OPResult::fail(QStringLiteral("Templates are not available"))};
    }
    // One type with a good result makes the load half successful, which is the state
    // failed_template_listing_fails() needs: an error to report and a list still worth keeping.
    vantoracore::ListResult<vantoracore::CloudInstanceTypeDef> list_instance_types(const CloudRegionPtr&) override {
        vantoracore::CloudInstanceTypeDef def;
        def.instance_type = QStringLiteral("t.small");
        return {{def}, vantoracore::OPResult::ok()};
    }
};

}  // namespace

// All cases share the one global fleet, so init() and cleanup() reset it on both sides of each
// case, and the window and the real worker are made once for the whole run. Qt Test runs the
// private slots in declaration order and calls a slot once for each row of the slot with the same
// name plus "_data". QVERIFY and QCOMPARE return from the function they stand in when they fail,
// so anything that must be undone belongs in cleanup() and not at the end of a case.
class TestWorkerFleet : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // Cases call mark() before the step they examine and read since_mark() after it, so messages
    // from earlier steps do not count.
    vnt_test::LogCapture log;
    vnt_test::WorkerFixture workers;
    // A real worker, launched once. Cases that need a refresh to find something use its region
    // instead of an invented one.
    CloudNodePtr agent;
    // Replaced for each case, so the list of pending delays starts empty and an expectation such
    // as {500} covers that case's calls alone.
    std::unique_ptr<vnt_test::ScopedManualClock> clock;
    // The main window the fleet and the notifier show their boxes on.
    std::unique_ptr<TabFixtureWindow> window;

    CloudAppManager& fleet() { return worker_fleet_glbl(); }

    // A fresh core request channel whose cloud manager holds exactly these workers.
    std::unique_ptr<vnt_test::ScopedApiManager> core_with(const QList<CloudNodePtr>& nodes) {
        // The scoped manager has to exist before the loop, because the global cloud manager the
        // nodes are put into belongs to the request channel in force at that moment. The caller
        // must keep the returned object in a variable: once it is destroyed, the fleet no longer
        // sees these workers.
        auto scoped = std::make_unique<vnt_test::ScopedApiManager>(std::make_shared<vantoracore::APIManager>());
        for (const CloudNodePtr& n : nodes) vantoracore::cloud_manager_glbl().remember_node(n);
        return scoped;
    }

private Q_SLOTS:
    void initTestCase() {
        // A failure in this slot makes Qt Test skip all the cases, so a missing directory, window
        // or worker shows up as one error here and not as many confusing ones later.
        QVERIFY(temp.isValid());
        log.start(temp.filePath(QStringLiteral("fleet.log")), true);
        window = std::make_unique<TabFixtureWindow>();
        QCOMPARE(worker_fleet_glbl().main_frame.data(), window->win);
        // Let the window's start-up refresh (200 ms after it is made) fire here, where the first case's
        // reset drops it, instead of inside a case that counts the refreshes.
        QTest::qWait(400);
        workers.init(false);
        agent = workers.launch(QStringLiteral("fleet worker"));
        QVERIFY(agent);
    }
    void cleanupTestCase() {
        // The window goes first, while the workers are still running, so no box can be shown on it
        // during the shutdown that follows.
        window.reset();
        workers.stop_all();
        vantoracore::SimulatedProvider::stop_all();
    }
    void init() {
        fleet().testing_reset();
        clock = std::make_unique<vnt_test::ScopedManualClock>();
    }
    void cleanup() {
        // The login handler is static and outlives a case. The one set in one_login_per_cluster()
        // captures that case's locals by reference, and a failing check there returns before the
        // case can remove it, so it is removed here before anything else runs.
        CloudAppManager::set_k8s_login({});
        fleet().testing_reset();
        // The fleet is reset while the manual clock is still in place; the next init() then resets
        // it once more and installs a new clock.
        clock.reset();
        // These settings live in the core configuration, which resetting the fleet does not clear.
        // Left behind, they would give the next case regions or clusters when it first reads the
        // lists.
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
        vantoracore::core_conf_glbl().set_k8s_config_list({});
    }

    // ---- construction, events, deferred calls

    void constructed_state() {
        QVERIFY(!fleet().wn_active());  // never builds the list
        QVERIFY(!fleet()._get_cached_nodes(agent->region));
        QVERIFY(!fleet().get_instance_templates(agent->region));
        // A null region is accepted and gives no value, the same answer as for a region whose
        // types were not loaded.
        QVERIFY(!fleet().get_instance_types(nullptr));
        // For an unknown id the fleet makes a blank record for each call. The second call returns
        // another pointer, so a changed record has to be handed back through
        // update_cloud_node_state() to be kept.
        const auto state = fleet().get_cloud_node_state(QStringLiteral("i-1"));
        QVERIFY(!state->last_warned_on_low_capacity);
        QVERIFY(fleet().get_cloud_node_state(QStringLiteral("i-1")) != state);  // not stored
        // These are real Qt timers owned by the fleet's context object. They do not go through the
        // manual clock, so they never appear among its pending delays.
        const QList<QTimer*> timers = fleet().context()->findChildren<QTimer*>();
        QList<int> periods;
        for (QTimer* t : timers) {
            QVERIFY(t->isActive() && !t->isSingleShot());
            periods << t->interval();
        }
        // Sorted so that the check does not depend on the order in which the timers were made: one
        // repeats every 53 seconds, the other every ten minutes.
        std::sort(periods.begin(), periods.end());
        QCOMPARE(periods, (QList<int>{53000, 600000}));
    }

    // The node event comes at once with the region; only the capacity check waits 500 ms, once per change.
    void node_change_is_announced_at_once() {
        const CloudRegionPtr region = container_region(QStringLiteral("r"));
        auto core = core_with({make_node(region, QStringLiteral("w1"))});
        // The change is observed twice: by a spy on the signal itself and by a handler attached
        // through the connect helper, so both ways of listening are covered.
        QSignalSpy announced(&fleet().events(), &CloudAppManagerEvents::_on_cloud_nodes_changed);
        QList<CloudRegionPtr> heard;
        QObject context;
        fleet().events().on_cloud_nodes_changed_connect(&context, [&](const CloudRegionPtr& r) { heard << r; });

        fleet().on_cloud_nodes_changed(region);
        // No event loop runs between the call and this check, so a queued or delayed announcement
        // would still count zero here.
        QCOMPARE(announced.size(), 1);
        QCOMPARE(heard, QList<CloudRegionPtr>{region});
        QCOMPARE(clock->clock->pending_msecs(), std::vector<int>{500});
        // The list is cached by the same call that announces it. The second call below compares
        // against this cache and therefore finds nothing new.
        QCOMPARE(fleet()._get_cached_nodes(region)->size(), 1);
        // No change: nothing announced, nothing scheduled.
        fleet().on_cloud_nodes_changed(region);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(clock->clock->pending_msecs(), std::vector<int>{500});
        // A second change before the check runs schedules a second check.
        vantoracore::cloud_manager_glbl().remember_node(make_node(region, QStringLiteral("w2")));
        fleet().on_cloud_nodes_changed(region);
        QCOMPARE(announced.size(), 2);
        // Both entries read 500 because the manual clock has not moved. The second change neither
        // replaced nor postponed the check that was already waiting.
        QCOMPARE(clock->clock->pending_msecs(), (std::vector<int>{500, 500}));
        log.mark();
        // The checks run when they are fired by hand, and the log is marked just before, so the
        // count of 2 shows that each scheduled check really did its work.
        QVERIFY(clock->clock->fire_next());
        QVERIFY(clock->clock->fire_next());
        QCOMPARE(log.since_mark().count(QStringLiteral("Checking for low capacity")), 2);
    }

    // Baseline [w1, w2]; the table's list replaces it in the core.
    void change_check_data() {
        // The first column is a keyword that change_check() turns into one edit of the new list;
        // the second tells whether that edit has to be announced.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("announced");
        QTest::newRow("same workers") << "none" << false;
        QTest::newRow("one more") << "count" << true;
        QTest::newRow("a record changed") << "record" << true;
        QTest::newRow("readiness") << "ready" << true;
        // The count stays at 2 here, so a comparison of list sizes alone would miss it.
        QTest::newRow("a worker replaced, same count") << "replaced" << true;
        QTest::newRow("new statistics") << "statistics" << true;
    }
    void change_check() {
        QFETCH(QString, change);
        QFETCH(bool, announced);
        const CloudRegionPtr region = container_region(QStringLiteral("r"));
        {
            // The inner block ends the life of this core before the next one is made. What remains
            // of the baseline is the fleet's own cached list, which is what the second call
            // compares with.
            auto core = core_with({make_node(region, QStringLiteral("w1")), make_node(region, QStringLiteral("w2"))});
            fleet().on_cloud_nodes_changed(region);
        }
        // These are new objects with the same contents as the baseline. The "none" row passes
        // because workers are compared by their contents; a comparison of pointers would announce
        // a change every time.
        QList<CloudNodePtr> next{make_node(region, QStringLiteral("w1")), make_node(region, QStringLiteral("w2"))};
        if (change == QLatin1String("count")) next << make_node(region, QStringLiteral("w3"));
        if (change == QLatin1String("record")) next[1]->state = vantoracore::NodeState::STOPPED;
        if (change == QLatin1String("ready")) next[1]->ready = false;
        if (change == QLatin1String("replaced")) next[1] = make_node(region, QStringLiteral("w9"));
        if (change == QLatin1String("statistics")) next[0]->free_mem_gb = 3.5;
        auto core = core_with(next);
        // Made after the baseline call, whose own announcement must not be counted.
        QSignalSpy spy(&fleet().events(), &CloudAppManagerEvents::_on_cloud_nodes_changed);
        fleet().on_cloud_nodes_changed(region);
        QCOMPARE(spy.size(), announced ? 1 : 0);
        // After an announced change the cache holds the new list, 3 workers in the "count" row and
        // 2 in the others. Without a change it still holds the baseline's 2.
        QCOMPARE(fleet()._get_cached_nodes(region)->size(), announced ? next.size() : 2);
    }

    // ---- regions

    void region_list_is_built_on_first_use() {
        // The spy has to be in place before the first get_region_list(), because that call builds
        // the list and would send any event from within itself.
        QSignalSpy spy(&fleet().events(), &CloudAppManagerEvents::_on_regions_changed);
        // Nothing configured: an empty list, no event, not built again.
        QVERIFY(fleet().get_region_list().isEmpty());
        QCOMPARE(spy.size(), 0);
        QVERIFY(!fleet().wn_active());
        // The simulation's regions, clusters first; a handler already reads the new list.
        fleet().testing_reset();
        // The reset above makes the list count as not yet built, so the fixture set next is picked
        // up by the first read. This spy starts from zero for that build.
        QSignalSpy again(&fleet().events(), &CloudAppManagerEvents::_on_regions_changed);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        QStringList seen;
        QObject context;
        // The handler asks for the list again while the outer get_region_list() is still running.
        // The new list must therefore be in place before the event goes out; otherwise the handler
        // would see old regions or start a second build.
        fleet().events().on_regions_changed_connect(&context, [&] {
            for (const CloudRegionPtr& r : fleet().get_region_list()) seen << r->long_name;
        });
        const QList<CloudRegionPtr> built = fleet().get_region_list();
        QCOMPARE(again.size(), 1);
        QCOMPARE(seen, (QStringList{"Simulated cluster", "Simulated North", "Simulated South"}));
        QVERIFY(fleet().wn_active());
        // Each region lacks templates: loads follow 250 ms apart, after the event.
        QCOMPARE(clock->clock->pending_msecs(), (std::vector<int>{250, 500, 750}));
        // An equal rebuild keeps the cached regions and says nothing.
        fleet().refresh_regions();
        // The count is still 1 because the rebuilt list is equal to the one held. The next check
        // compares pointers: the fleet kept its earlier region objects and dropped the newly built
        // equal ones.
        QCOMPARE(again.size(), 1);
        QCOMPARE(fleet().get_region_list().first(), built.first());
        // A rebuild that drops a region: one event.
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
        fleet().refresh_regions();
        QCOMPARE(again.size(), 2);
        QVERIFY(fleet().get_region_list().isEmpty());
        QVERIFY(!fleet().wn_active());
    }

    // Regions lacking templates or types are loaded, 250 ms apart in list order; local ones never.
    void region_change_schedules_template_loads() {
        const CloudRegionPtr aws = std::make_shared<vantoracore::AWSRegion>(QStringLiteral("a1"));
        const CloudRegionPtr local = vantoracore::local_region();
        const CloudRegionPtr k8s = std::make_shared<vantoracore::K8sRegion>(QStringLiteral("k1"));
        const CloudRegionPtr full = std::make_shared<vantoracore::AWSRegion>(QStringLiteral("a2"));
        // Gives the fleet lists for a region without a cloud: the job is never started, its result
        // is filled in by hand and passed to the finish handler. A list that is not asked for
        // stays unset, which differs from an empty one.
        const auto hold = [&](const CloudRegionPtr& r, bool templates, bool types) {
            GetInstanceTemplatesThread job(nullptr, r);
            job.op_result = vantoracore::OPResult::ok();
            if (templates) job.instance_templates = std::vector<vantoracore::InstanceTemplate>{{QStringLiteral("t")}};
            if (types) job.instance_types = std::vector<vantoracore::CloudInstanceTypeDef>(1);
            fleet()._get_instance_templates_thread_finished(&job);
        };
        // Templates without machine types are not enough: this region still counts as incomplete
        // and has to be loaded.
        hold(k8s, true, false);
        hold(full, true, true);
        // A copy of the pending delays taken inside the handler. It must be empty there, which
        // shows that the loads are scheduled after the listeners have been told.
        std::vector<int> pending_at_event;
        QObject context;
        fleet().events().on_regions_changed_connect(&context, [&] { pending_at_event = clock->clock->pending_msecs(); });
        fleet().set_region_list({aws, local, k8s, full});
        QVERIFY(pending_at_event.empty());
        // The delay counts the regions that need a load, not their places in the list: a1 gets
        // 250, the local region is passed over, k1 gets 500 and a2 is already complete.
        QCOMPARE(clock->clock->pending_msecs(), (std::vector<int>{250, 500}));
        // Every region held in full, or only local ones: the event, nothing scheduled.
        fleet().testing_reset();
        // A new clock drops the 250 and 500 entries left by the first half, so the empty list
        // expected below is not spoiled by them.
        clock = std::make_unique<vnt_test::ScopedManualClock>();
        QSignalSpy spy(&fleet().events(), &CloudAppManagerEvents::_on_regions_changed);
        fleet().set_region_list({local, container_region(QStringLiteral("c"))});
        QCOMPARE(spy.size(), 1);
        QVERIFY(clock->clock->pending_msecs().empty());
    }

    void priority_regions() {
        const CloudRegionPtr aws = std::make_shared<vantoracore::AWSRegion>(QStringLiteral("a1"));
        const CloudRegionPtr k8s = std::make_shared<vantoracore::K8sRegion>(QStringLiteral("k1"));
        const CloudRegionPtr container = container_region(QStringLiteral("c"));
        // A kind derived from a priority kind is not one.
        struct ClusterOnContainers : vantoracore::K8sRegion, vantoracore::LocalContainerRegion {
            // The common base is virtual, so this most derived class has to construct it itself;
            // the two region kinds in between do not.
            ClusterOnContainers() : vantoracore::CloudRegion(QStringLiteral("both")) {}
        };
        const CloudRegionPtr derived = std::make_shared<ClusterOnContainers>();
        fleet().set_region_list({aws});
        // Asking for priority regions filters the list, and a cloud region alone leaves nothing.
        QVERIFY(fleet().get_region_list(true).isEmpty());
        fleet().set_region_list({k8s, aws, derived, container});
        // The result keeps the order of the region list. The derived region is left out although
        // it inherits from both priority kinds, so the test is on the exact type and a cast to a
        // base would give another answer.
        QCOMPARE(fleet().get_region_list(true), (QList<CloudRegionPtr>{k8s, container}));
    }

    void preferred_region_data() {
        QTest::addColumn<QStringList>("regions");  // h: hosted cluster, o: own cluster, a: cloud, c: container
        QTest::addColumn<int>("expected");         // index into regions, -1 none
        // An own cluster wins over a hosted one wherever it stands in the list; this row and the
        // next one swap the order to show it.
        QTest::newRow("hosted, own") << QStringList{"h1", "o1"} << 1;
        QTest::newRow("own, hosted") << QStringList{"o1", "h1"} << 0;
        QTest::newRow("own, own") << QStringList{"o1", "o2"} << 0;
        // Among hosted clusters the later one is taken, whereas among own clusters it is the
        // first.
        QTest::newRow("hosted, hosted") << QStringList{"h1", "h2"} << 1;
        // A cloud region is preferred to a container region. The container at index 0 is passed
        // over and the first cloud, index 1, is taken.
        QTest::newRow("two clouds") << QStringList{"c1", "a1", "a2"} << 1;
        QTest::newRow("container only") << QStringList{"c1"} << 0;
        QTest::newRow("none") << QStringList{} << -1;
    }
    void preferred_region() {
        QFETCH(QStringList, regions);
        QFETCH(int, expected);
        QList<CloudRegionPtr> list;
        for (const QString& r : regions) {
            if (r.startsWith('h') || r.startsWith('o')) {
                // The host address is what makes a cluster hosted: it begins with the service's
                // own URL. The letter in the table does no more than choose which address is
                // built.
                const QString host = r.startsWith('h') ? vantoracore::CoreDef::SAAS_SERVICE_URL + QStringLiteral("/") + r
                                                       : QStringLiteral("https://own.example/") + r;
                list << std::make_shared<vantoracore::K8sRegion>(vantoracore::K8sConfig(host, QStringLiteral("a@b.c")), r);
            } else if (r.startsWith('a')) {
                list << std::make_shared<vantoracore::AWSRegion>(r);
            } else {
                list << container_region(r);
            }
        }
        fleet().set_region_list(list);
        const CloudRegionPtr preferred = fleet().get_preferred_region();
        // Compared by pointer, so the answer has to be the very object put into the list. With no
        // regions it is a null pointer.
        QCOMPARE(preferred, expected < 0 ? CloudRegionPtr() : list[expected]);
    }

    // ---- cluster configurations and gates

    void cluster_configurations() {
        QSignalSpy spy(&fleet().events(), &CloudAppManagerEvents::_on_k8s_config_changed);
        // The first read announces even an empty list, and the region rebuild follows 500 ms later.
        QVERIFY(!fleet().k8s_active());
        // Asking whether a cluster is active reads the stored configurations the first time, and
        // that read announces them even when there are none.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(clock->clock->pending_msecs(), std::vector<int>{500});
        const vantoracore::K8sConfig one(QStringLiteral("https://one.example"), QStringLiteral("a@example.com"));
        const vantoracore::K8sConfig two(QStringLiteral("https://two.example"), QStringLiteral("b@example.com"));
        // A changed list is stored in the core configuration as well as announced, which the size
        // check below confirms.
        fleet().reset_k8s_config_list({one, two});
        QCOMPARE(spy.size(), 2);
        QCOMPARE(vantoracore::core_conf_glbl().k8s_config_list().size(), size_t(2));
        QVERIFY(fleet().k8s_active());
        // Equal by key (another list of equal records): nothing stored or announced.
        const vantoracore::K8sConfig one_again(QStringLiteral("https://one.example"), QStringLiteral("a@example.com"));
        fleet().reset_k8s_config_list({one_again, two});
        QCOMPARE(spy.size(), 2);
        // Another order counts as a change.
        fleet().reset_k8s_config_list({two, one});
        QCOMPARE(spy.size(), 3);
        // The stored list follows the new order too, so [two, one] is what the replacement below
        // works on.
        QCOMPARE(vantoracore::core_conf_glbl().k8s_config_list().front().host_url, two.host_url);
        // Replacing one stored configuration; one that is not stored changes nothing.
        const vantoracore::K8sConfig renewed(QStringLiteral("https://one.example"), QStringLiteral("a@example.com"),
                                             QStringLiteral("fresh-token"));
        fleet()._add_to_k8s_config(one, renewed);
        QCOMPARE(spy.size(), 4);
        // The new configuration takes the place of the old one: index 1 of [two, one] changes and
        // the order stays. The extra event also shows that a different token alone counts as a
        // change.
        QCOMPARE(fleet().k8s_config_list()[1].hash_key(), renewed.hash_key());
        // The first argument is the configuration to look for. When it is not found, the second
        // one is not appended either, so the number of events stays at 4.
        fleet()._add_to_k8s_config(vantoracore::K8sConfig(QStringLiteral("https://x.example"), QStringLiteral("x@x.x")), one);
        QCOMPARE(spy.size(), 4);
        // A first empty list while none was read: stored, not announced.
        fleet().testing_reset();
        QSignalSpy fresh(&fleet().events(), &CloudAppManagerEvents::_on_k8s_config_changed);
        vantoracore::core_conf_glbl().set_k8s_config_list({});
        fleet().reset_k8s_config_list({});
        QCOMPARE(fresh.size(), 0);
        // This read would normally be the first one and announce the empty list, as at the start
        // of the case. Here the list set just before already counts as read, so the event count is
        // still zero afterwards.
        QVERIFY(!fleet().k8s_active());
        QCOMPARE(fresh.size(), 0);
    }

    void online_gates_data() {
        QTest::addColumn<bool>("with_region");
        QTest::addColumn<QString>("question");
        QTest::newRow("offline") << false << "You need to be online for this operation.\n\nA Ruzid Ivedur runs it. Without a cloud account, tick \"Enable Container Support\" in Settings > Container to start one on this machine (its image is built with `make image`).\n\nWould you like to go online?";
        QTest::newRow("online, no cluster")
            << true << "You need an online AI service for this operation.\n\nWould you like to use Vantora AI Cloud with AI services?";
    }
    void online_gates() {
        QFETCH(bool, with_region);
        QFETCH(QString, question);
        // A container region is enough to count as online but brings no cluster, so the two rows
        // reach different questions in the same call.
        if (with_region) fleet().set_region_list({container_region(QStringLiteral("c"))});
        vnt_test::ModalWatcher watcher;
        // Answering No ends the gate at once, so it has to return false and must not go on to open
        // another window.
        watcher.answer = [](const vnt_test::BoxSeen&) { return QMessageBox::No; };
        QVERIFY(!fleet().verify_k8s_is_active());
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Online"));
        QCOMPARE(watcher.boxes[0].text, question);
        // With a region this gate passes silently and the count stays at 1. Without one it asks
        // its own question, which makes 2.
        QCOMPARE(fleet().verify_wn_is_active(), with_region);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, with_region ? 1 : 2);
        // A configured cluster passes without a question.
        fleet().reset_k8s_config_list({vantoracore::K8sConfig(QStringLiteral("https://one.example"), QStringLiteral("a@b.c"))});
        // The cluster gate looks for a configuration first: it passes in the offline row too,
        // where no region was ever set.
        QVERIFY(fleet().verify_k8s_is_active());
        VNT_COMPARE_BOX_COUNT(watcher.boxes, with_region ? 1 : 2);
    }

    // The start-up refresh: configurations stored, then every region's workers 250 ms apart in list order.
    void cluster_refresh_then_worker_lists() {
        const QList<CloudRegionPtr> regions{container_region(QStringLiteral("c1")), container_region(QStringLiteral("c2")),
                                            container_region(QStringLiteral("c3"))};
        // Container regions need no template loads, so setting them leaves the clock empty and the
        // three delays awaited below can come from the refresh alone.
        fleet().set_region_list(regions);
        fleet().refresh_primary_regions_and_their_nodes();
        // The configurations are refreshed in the background, so the delays appear some time after
        // the call and are polled for. The third region gets 3 x 250 = 750 ms.
        QTRY_COMPARE_WITH_TIMEOUT(clock->clock->pending_msecs(), (std::vector<int>{250, 500, 750}), 20000);
    }

    // A cluster whose definition cannot be read: the failure is told, the stored configurations stay, no
    // worker list is refreshed.
    void cluster_refresh_failure_keeps_configurations() {
        // A local port where no server is expected, so the request fails on this machine and the
        // case does not depend on a network.
        const vantoracore::K8sConfig unreachable(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("a@example.com"));
        vantoracore::core_conf_glbl().set_k8s_config_list({unreachable});
        fleet().set_region_list({container_region(QStringLiteral("c1"))});
        vnt_test::ModalWatcher watcher;
        fleet().refresh_k8s_config_async(true);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 30000);
        // Just the ending is compared, because the start of the message carries the connection
        // error, whose wording can vary between systems.
        QVERIFY(watcher.boxes[0].text.endsWith(
            QStringLiteral("\n\nPlease make sure you are connected to the internet. If the problem persists, please go to "
                           "settings page and re-configure the service.")));
        // A successful refresh would have scheduled the worker list of c1 at 250 ms. An empty
        // clock shows that the chain stops at the failure.
        QVERIFY(clock->clock->pending_msecs().empty());
        QCOMPARE(vantoracore::core_conf_glbl().k8s_config_list().size(), size_t(1));
        QCOMPARE(vantoracore::core_conf_glbl().k8s_config_list().front().host_url, unreachable.host_url);
    }

    // ---- refresh results

    // Deadline none, past or future; a follow-up repeats every initial_sleep (10 when unset) until it passes.
    void refresh_follow_ups_data() {
        QTest::addColumn<int>("deadline");  // seconds from now; 0: none
        QTest::addColumn<int>("initial_sleep");
        QTest::addColumn<QList<double>>("sleeps");
        QTest::newRow("no deadline") << 0 << 0 << QList<double>{};
        // A deadline one second in the past is set, unlike in the row above, but leaves no time
        // for even one follow-up.
        QTest::newRow("deadline passed") << -1 << 0 << QList<double>{};
        // Follow-ups start at 0, 10 and 20 seconds, all before 25. After the third sleep the time
        // is 30, past the deadline, so there is no fourth.
        QTest::newRow("future, sleep unset") << 25 << 0 << QList<double>{10, 10, 10};
        // Sleeps start at 0, 4 and 8 seconds. The third ends at 12, past the deadline of 10, so a
        // sleep may run beyond the deadline but none starts after it.
        QTest::newRow("future, sleep 4") << 10 << 4 << QList<double>{4, 4, 4};
    }
    void refresh_follow_ups() {
        QFETCH(int, deadline);
        QFETCH(int, initial_sleep);
        QFETCH(QList<double>, sleeps);
        const CloudRegionPtr region = agent->region;
        // The job is deleted as soon as the handler returns. Whatever the follow-ups need, such as
        // the region, the deadline and the sleep, has to be taken over by then.
        auto* job = new RefreshNodesThread(nullptr, region);
        job->op_result = vantoracore::OPResult::ok();
        if (deadline) job->auto_refresh_until = vnt::job_clock().now_sec() + deadline;
        if (initial_sleep) job->initial_sleep = initial_sleep;
        QSignalSpy spy(&fleet().events(), &CloudAppManagerEvents::_on_cloud_nodes_changed);
        fleet()._on_refresh_nodes_finished(job);
        delete job;
        // The change check ran: the real local worker is announced.
        QCOMPARE(spy.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(QList<double>(clock->clock->sleeps.begin(), clock->clock->sleeps.end()), sleeps, 20000);
        // The poll above succeeds as soon as the expected sleeps are there, and at once when none
        // are expected. This pause gives a surplus follow-up time to show before the count is
        // checked again.
        QTest::qWait(200);
        QCOMPARE(clock->clock->sleeps.size(), size_t(sleeps.size()));
        QVERIFY(fleet().find_node_by_instance_id(agent->instance_id, region));
    }

    void failed_refresh_is_reported() {
        // An AWS region with a name that does not exist, so listing its workers fails.
        const CloudRegionPtr region = std::make_shared<vantoracore::AWSRegion>(QStringLiteral("nowhere"));
        vnt_test::ModalWatcher watcher;
        fleet().refresh_nodes_async(region);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
        QVERIFY(watcher.boxes[0].text.contains(QStringLiteral("Could not refresh Ruzid Ivedurs")));
        // The change check still ran: an empty list is the region's first announced list.
        QVERIFY(fleet()._get_cached_nodes(region));
        // An empty cached list and no cached list are different states: after the failure the
        // region counts as checked, with no workers.
        QVERIFY(fleet()._get_cached_nodes(region)->isEmpty());
    }

    // Three unauthorized answers for one cluster while its login is open: one login, the rest logged.
    void one_login_per_cluster() {
        const CloudRegionPtr cluster = std::make_shared<vantoracore::K8sRegion>(
            vantoracore::K8sConfig(QStringLiteral("https://own.example"), QStringLiteral("a@b.c")), QStringLiteral("k1"));
        // Makes a finished job that is never started. Besides the failed result it sets the
        // unauthorized flag, which sends the handler to the login and not to an error box. The
        // caller owns the job.
        const auto unauthorized = [&] {
            auto* job = new RefreshNodesThread(nullptr, cluster);
            job->op_result = vantoracore::OPResult::fail(QStringLiteral("Unauthorized"));
            job->op_result.is_unauthorized = true;
            return job;
        };
        int logins = 0;
        // This handler runs inside the fleet's own finish handler, as a modal login would. The two
        // further answers it feeds in arrive while that login is still open; if the fleet did not
        // remember the open cluster, each would call this handler again without end.
        CloudAppManager::set_k8s_login([&](QWidget*, const vantoracore::K8sConfig& initial) {
            ++logins;
            // QCOMPARE contains a plain return for the failing case, which would not compile in a
            // lambda that returns a value. The inner lambda returns nothing and gives it a place
            // to stand.
            [&] { QCOMPARE(initial.host_url, QStringLiteral("https://own.example")); }();
            for (int i = 0; i < 2; ++i) {
                std::unique_ptr<RefreshNodesThread> meanwhile(unauthorized());
                fleet()._on_refresh_nodes_finished(meanwhile.get());
            }
            return std::optional<vantoracore::K8sConfig>();  // cancelled
        });
        vnt_test::ModalWatcher watcher;
        log.mark();
        std::unique_ptr<RefreshNodesThread> first(unauthorized());
        fleet()._on_refresh_nodes_finished(first.get());
        QCOMPARE(logins, 1);
        QCOMPARE(log.since_mark().count(QStringLiteral("A cluster login is already open for k1")), 2);
        // A box may be shown a little later through the event loop, so the loop runs for a moment
        // before the case decides that none came.
        QTest::qWait(100);
        VNT_VERIFY_NO_BOX(watcher.boxes);
        // Without a login dialog the answer is reported like any failed refresh.
        CloudAppManager::set_k8s_login({});
        std::unique_ptr<RefreshNodesThread> last(unauthorized());
        fleet()._on_refresh_nodes_finished(last.get());
        QTRY_COMPARE(watcher.boxes.size(), 1);
    }

    // The active sweep refreshes only regions with announced workers; the full sweep every region.
    void sweeps() {
        const CloudRegionPtr idle = container_region(QStringLiteral("idle"));
        fleet().set_region_list({agent->region, idle});
        // This caches the real worker for its region. The idle region is never checked and has no
        // cached list, which is what the active sweep tells them apart by.
        fleet().on_cloud_nodes_changed(agent->region);
        log.mark();
        fleet()._start_active_regions_refreshing_nodes();
        QString seen = log.since_mark();
        QVERIFY(seen.contains(QStringLiteral("Refreshing active regions at : ")));
        QVERIFY(seen.contains(QStringLiteral("Refreshing active region: ") + agent->region->name));
        QVERIFY(seen.contains(QStringLiteral("No need to refresh region. There is no existing node. Region : idle")));
        vnt_test::ModalWatcher watcher;  // the container region has no engine here: its failure is shown
        // Marked again, because the first sweep has already logged names of the same regions.
        log.mark();
        fleet()._start_all_regions_refreshing_nodes();
        seen = log.since_mark();
        QVERIFY(seen.contains(QStringLiteral("Refreshing region: ") + agent->region->name));
        QVERIFY(seen.contains(QStringLiteral("Refreshing region: idle")));
        // The refresh of the idle region runs in the background. Its cached list appears even when
        // the refresh fails, so waiting for it also keeps that job from finishing inside the next
        // case.
        QTRY_VERIFY_WITH_TIMEOUT(fleet()._get_cached_nodes(idle).has_value(), 20000);
    }

    // ---- templates and machine types

    void templates_from_the_simulation() {
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        // The simulated regions come from the fixture, so it has to be set first; front() on an
        // empty list would be invalid.
        const CloudRegionPtr north = vantoracore::SimulatedProvider::aws_regions().items.front();
        fleet().refresh_instance_templates(north);
        // One finish handler stores both lists, so it is enough to wait for the machine types
        // before reading the templates.
        QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_types(north).has_value(), 20000);
        QCOMPARE(fleet().get_instance_templates(north)->size(), size_t(1));
        QCOMPARE(fleet().get_instance_templates(north)->front().instance_template_id, QStringLiteral("sim-worker"));
        QCOMPARE(fleet().get_instance_types(north)->size(), size_t(2));
        // A later load with empty lists keeps what is held.
        GetInstanceTemplatesThread empty(nullptr, north);
        // A successful result with lists that are present but empty: the handler must not take
        // them as news that the region has lost its templates.
        empty.op_result = vantoracore::OPResult::ok();
        empty.instance_templates = std::vector<vantoracore::InstanceTemplate>{};
        empty.instance_types = std::vector<vantoracore::CloudInstanceTypeDef>{};
        fleet()._get_instance_templates_thread_finished(&empty);
        QCOMPARE(fleet().get_instance_templates(north)->size(), size_t(1));
        QCOMPARE(fleet().get_instance_types(north)->size(), size_t(2));
    }

    // A failed template listing fails the job even when the types came back; the types are still kept.
    void failed_template_listing_fails() {
        // The provider is found through the kind name, which the region below carries as its third
        // argument.
        vantoracore::register_provider(QStringLiteral("faulty"), std::make_shared<FailingTemplatesProvider>());
        const CloudRegionPtr region = std::make_shared<vantoracore::CloudRegion>(QStringLiteral("f1"), QStringLiteral("F1"),
                                                                                 QStringLiteral("faulty"));
        GetInstanceTemplatesThread job(nullptr, region);
        // The job runs on its own thread and is waited for here, so its raw result can be examined
        // before the fleet's handler is given the job.
        job.start();
        QVERIFY(job.wait(vnt_test::ms(20000)));
        QVERIFY(!job.op_result.success);
        QCOMPARE(job.op_result.msg, std::optional<QString>(QStringLiteral("Templates are not available")));
        vnt_test::ModalWatcher watcher;
        fleet()._get_instance_templates_thread_finished(&job);
        QTRY_VERIFY(!watcher.boxes.isEmpty());
        QVERIFY(watcher.boxes[0].text.contains(QStringLiteral("Templates are not available")));
        // The two lists are kept independently: the failed one stays unset, and the one that came
        // back is stored.
        QVERIFY(!fleet().get_instance_templates(region));
        QCOMPARE(fleet().get_instance_types(region)->size(), size_t(1));
        // The provider registry outlasts the case, so the entry is taken out again by registering
        // a null provider.
        vantoracore::register_provider(QStringLiteral("faulty"), nullptr);
    }

    // ---- cloud accounts

    // Two accounts in one region give two regions; their keys never reach the settings file.
    void cloud_accounts() {
        vantoracore::CoreConf& conf = vantoracore::core_conf_glbl();
        const auto account = [](const QString& user, const QString& secret) {
            return QJsonObject{{"cloud", "aws"}, {"user_name", user}, {"region", "eu-west-1"},
                               {"access_key", "AKIA" + user.toUpper()}, {"secret_key", secret}};
        };
        conf.add_cloud_config_as_default(account(QStringLiteral("first"), QStringLiteral("first-secret-value")));
        // Each account is appended and becomes the default, so the list keeps the order of adding
        // while the default moves to the last one.
        conf.add_cloud_config_as_default(account(QStringLiteral("second"), QStringLiteral("second-secret-value")));
        const std::vector<vantoracore::CloudConfPtr> accounts = CloudAppManager::get_cloud_config_list();
        QCOMPARE(accounts.size(), size_t(2));
        QCOMPARE(accounts[0]->user_name, QStringLiteral("first"));
        QCOMPARE(fleet().get_default_cloud_conf()->user_name, QStringLiteral("second"));
        // The accounts share the region name, yet the result has two entries: regions are made per
        // account and not merged by name.
        const QList<CloudRegionPtr> regions = CloudAppManager::_get_ami_regions();
        QCOMPARE(regions.size(), 2);
        QVERIFY(regions[0]->is_aws && regions[0]->name == QLatin1String("eu-west-1"));
        // The file is read from disk, because the configuration in memory does hold the keys.
        QFile settings(conf.conf_file_path());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray stored = settings.readAll();
        // This proves that the accounts were written to this file. Without it, the two checks that
        // follow would also pass on an empty file.
        QVERIFY(stored.contains("second"));
        QVERIFY(!stored.contains("first-secret-value"));
        QVERIFY(!stored.contains("second-secret-value"));
        // Accounts are deleted by index. After the first deletion the second account moves to
        // index 0, so the same call removes it; the third call finds nothing and returns false.
        QVERIFY(fleet().delete_cloud_config(0));
        QVERIFY(fleet().delete_cloud_config(0));
        QVERIFY(!fleet().delete_cloud_config(0));
        QVERIFY(CloudAppManager::get_cloud_config_list().empty());
    }

    // ---- capacity warnings

    void capacity_texts_data() {
        QTest::addColumn<bool>("local_test");
        QTest::addColumn<double>("disk");    // negative: no figure
        QTest::addColumn<double>("memory");  // negative: no figure
        QTest::addColumn<int>("free");       // negative: no figure
        QTest::addColumn<QStringList>("expected");
        const QString disk = QStringLiteral(
            "Your Ruzid Ivedur w1 is running low on disk space. \nPlease free up some space to work with Ruzid Ivedur as expected.");
        const QString more = QStringLiteral(
            "\n\nPlease consider starting a new Ruzid Ivedur with more capacity or free up memory by closing worksheets.");
        // The percentage is passed as text because its format is part of what is checked: 10
        // appears as "10.0" and 7.25 as "7.25".
        const auto mem = [&](const QString& v) {
            return QStringLiteral("Your Ruzid Ivedur w1 is running low on memory (% ") + v + QStringLiteral(").") + more;
        };
        const auto procs = [&](int n) {
            return QStringLiteral("Your Ruzid Ivedur w1 has ") + QString::number(n) +
                   QStringLiteral(" free processes left and will not be able to perform new work soon.") + more;
        };
        // Both levels are inclusive: exactly 10 percent already warns. The 0 free processes are
        // not mentioned, because a memory warning takes the place of the processes warning.
        QTest::newRow("disk and memory at the levels") << false << 10.0 << 10.0 << 0 << QStringList{disk, mem("10.0")};
        // Disk is judged apart from the other two, so its warning comes first and can be followed
        // by one about memory or processes.
        QTest::newRow("disk and few processes") << false << 5.0 << 50.0 << 2 << QStringList{disk, procs(2)};
        QTest::newRow("memory hides processes") << false << 50.0 << 7.25 << 1 << QStringList{mem("7.25")};
        // The limit lies between the rows: 2 free processes warn, 3 do not.
        QTest::newRow("three processes are enough") << false << 50.0 << 50.0 << 3 << QStringList{};
        // With 1 percent of disk left an ordinary worker would be warned about; this kind is
        // spared that one warning but still gets the one about processes.
        QTest::newRow("local test worker: no disk warning") << true << 1.0 << 50.0 << 0 << QStringList{procs(0)};
        QTest::newRow("no figures") << false << -1.0 << -1.0 << -1 << QStringList{};
    }
    void capacity_texts() {
        QFETCH(bool, local_test);
        QFETCH(double, disk);
        QFETCH(double, memory);
        QFETCH(int, free);
        QFETCH(QStringList, expected);
        const CloudRegionPtr region = container_region(QStringLiteral("r"));
        CloudNodePtr node = local_test ? std::make_shared<vantoracore::LocalTestCloudNode>() : std::make_shared<vantoracore::CloudNode>();
        node->name = node->instance_id = QStringLiteral("w1");
        node->region = region;
        node->ready = true;
        // A negative value leaves the figure unset. Writing it into the worker would make a
        // missing figure look like an extremely low one.
        if (disk >= 0) node->disk_free_percentage = disk;
        if (memory >= 0) node->free_mem_percentage = memory;
        if (free >= 0) node->free_workers = free;
        // With 1 percent of memory this worker would be warned about if readiness were ignored,
        // and its text would appear first among the boxes.
        CloudNodePtr asleep = make_node(region, QStringLiteral("w0"), false);
        asleep->free_mem_percentage = 1;
        auto core = core_with({asleep, node});
        vnt_test::ModalWatcher watcher;
        watcher.record_capacity_warnings = true;
        fleet().warn_user_if_there_is_low_capacity(region);
        // The first box is open when the check returns; the next follows when it is closed.
        QCOMPARE(capacity_box_open(), !expected.isEmpty());
        const auto seen = [&] {
            QStringList texts;
            for (const vnt_test::BoxSeen& b : watcher.boxes) texts << b.text;
            return texts;
        };
        // The whole list is compared, so the order and the absence of further warnings are checked
        // as well. Polling is needed because each box opens after the one before it is closed.
        QTRY_COMPARE_WITH_TIMEOUT(seen(), expected, 10000);
        // Only warned workers leave a record; a worker that is not ready never gets one.
        QCOMPARE(fleet().get_cloud_node_state(QStringLiteral("w1"))->last_warned_on_low_capacity.has_value(),
                 !expected.isEmpty());
        QVERIFY(!fleet().get_cloud_node_state(QStringLiteral("w0"))->last_warned_on_low_capacity);
    }

    // 4:59 after a warning the worker is passed over; at 5:00 it is examined again, and a condition it was
    // told about is told again only once it has cleared and come back.
    void capacity_spacing() {
        const CloudRegionPtr region = container_region(QStringLiteral("r"));
        CloudNodePtr node = make_node(region, QStringLiteral("w1"));
        node->free_mem_percentage = 2;
        auto core = core_with({node});
        vnt_test::ModalWatcher watcher;
        watcher.record_capacity_warnings = true;
        // A box opens when the check returns, or none does.
        const auto check = [&](bool warns) {
            fleet().warn_user_if_there_is_low_capacity(region);
            QCOMPARE(capacity_box_open(), warns);
            QTRY_VERIFY_WITH_TIMEOUT(!capacity_box_open(), 10000);
        };
        check(true);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        // 299 seconds is 4:59, one second short of the interval, so the worker is not examined.
        clock->clock->advance(299);
        check(false);
        // Now 300 seconds have passed and the worker is examined. Its memory is still at 2
        // percent, a condition it was already told about, so no box opens.
        clock->clock->advance(1);
        check(false);
        // Few processes is a new condition: told at once.
        node->free_workers = 1;
        vantoracore::cloud_manager_glbl().remember_node(node);
        check(false);  // the memory test hides the processes test
        // Memory and processes are both above their levels now. The check that follows is silent,
        // but it has to run: it is what notes that the low memory has cleared.
        node->free_mem_percentage = 50;
        node->free_workers = 5;
        vantoracore::cloud_manager_glbl().remember_node(node);
        check(false);
        // Memory is low again after having cleared, so it is told once more. The clock has not
        // moved since 5:00, which shows that the silent checks did not start a new five-minute
        // interval; a warning does.
        node->free_mem_percentage = 3;
        vantoracore::cloud_manager_glbl().remember_node(node);
        check(true);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 2);
        QVERIFY(watcher.boxes.last().text.contains(QStringLiteral("(% 3.0)")));
        // Records are replaced in place.
        auto other = std::make_shared<CloudNodeState>(QStringLiteral("w2"));
        fleet().update_cloud_node_state(other);
        // Takes the place of the record that the warnings above left for w1. The comparison is by
        // pointer, so the fleet has to hand back this very object, and the record for w2 must stay
        // untouched.
        auto replaced = std::make_shared<CloudNodeState>(QStringLiteral("w1"));
        fleet().update_cloud_node_state(replaced);
        QCOMPARE(fleet().get_cloud_node_state(QStringLiteral("w1")), replaced);
        QCOMPARE(fleet().get_cloud_node_state(QStringLiteral("w2")), other);
    }

    // A check that runs while another modal box is open (the launch's ready box) opens nothing inside it: its
    // warnings follow once that box is closed, one box at a time, in the check's order.
    void capacity_warnings_wait_for_an_open_box() {
        const CloudRegionPtr region = container_region(QStringLiteral("r"));
        CloudNodePtr low_memory = make_node(region, QStringLiteral("w1"));
        low_memory->free_mem_percentage = 2;
        CloudNodePtr low_disk = make_node(region, QStringLiteral("w2"));
        low_disk->disk_free_percentage = 1;
        auto core = core_with({low_memory, low_disk});
        QMessageBox other(QMessageBox::Information, QStringLiteral("Ruzid Ivedur ready"),
                          QStringLiteral("Your Ruzid Ivedur is ready: w1"), QMessageBox::Ok, window->win);
        // Tells the timer below when it may close the unrelated box. Until then that box stays
        // open, so the whole check is sure to run underneath it.
        bool check_returned = false;
        qsizetype most_open = 0;
        QStringList shown, over_other;
        QTimer watcher;
        // The timer keeps firing inside the nested event loop of an open modal box, which lets it
        // look at the boxes and close them while exec() is still blocking. It is declared after
        // the variables it captures and is therefore destroyed before them.
        connect(&watcher, &QTimer::timeout, [&] {
            QList<QMessageBox*> open;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) open << b;
            // The unrelated box is counted too, so a maximum of 1 means that no warning was ever
            // visible together with it or with another warning.
            most_open = std::max(most_open, open.size());
            for (QMessageBox* b : open) {
                if (b == &other) {
                    if (check_returned) other.done(QMessageBox::Ok);
                    continue;
                }
                // Gathers the texts of warnings that opened too early, so that a failure can name
                // them.
                if (other.isVisible()) over_other << b->text();
                shown << b->text();
                b->done(QMessageBox::Ok);
            }
        });
        watcher.start(20);
        // Runs as soon as the event loop of exec() starts, which puts the check inside the open
        // box.
        QTimer::singleShot(0, &other, [&] {
            fleet().warn_user_if_there_is_low_capacity(region);
            check_returned = true;
        });
        // Blocks until the timer closes the box, which happens after the check has returned.
        other.exec();
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 10000);
        QVERIFY2(over_other.isEmpty(), qPrintable(over_other.join(QStringLiteral(" | "))));
        QCOMPARE(most_open, 1);
        QVERIFY2(shown[0].startsWith(QStringLiteral("Your Ruzid Ivedur w1 is running low on memory")), qPrintable(shown[0]));
        QVERIFY2(shown[1].startsWith(QStringLiteral("Your Ruzid Ivedur w2 is running low on disk space")), qPrintable(shown[1]));
        // Both were counted as warned when the check ran, before their boxes showed.
        QVERIFY(fleet().get_cloud_node_state(QStringLiteral("w1"))->last_warned_on_low_capacity);
        QVERIFY(fleet().get_cloud_node_state(QStringLiteral("w2"))->last_warned_on_low_capacity);
    }

    // A lock held elsewhere for more than three seconds: a time-out error, the cache unchanged.
    void lock_held_too_long() {
        const CloudRegionPtr region = container_region(QStringLiteral("r"));
        auto core = core_with({make_node(region, QStringLiteral("w1"))});
        // The very mutex the fleet takes when it updates its cached workers, so holding it from
        // another thread blocks the real path.
        QMutex& lock = fleet().testing_region_nodes_lock();
        QSemaphore held, release;
        // A mutex has to be unlocked by the thread that locked it, so this thread does both and
        // waits in between for the sign to let go.
        std::thread holder([&] {
            lock.lock();
            held.release();
            release.acquire();
            lock.unlock();
        });
        // Waits until the other thread really has the lock. Without this the fleet could take it
        // first and the call would succeed.
        held.acquire();
        bool timed_out = false;
        try {
            fleet().on_cloud_nodes_changed(region);
        } catch (const vantoracore::TimeoutError&) {
            timed_out = true;
        }
        // The lock is released and the thread joined before any check. A failing QVERIFY returns
        // at once, and destroying a std::thread that was not joined ends the program.
        release.release();
        holder.join();
        QVERIFY(timed_out);
        // The call gave up before it changed anything: the region has no cached list, not even an
        // empty one.
        QVERIFY(!fleet()._get_cached_nodes(region));
    }
};

// The class with Q_OBJECT is defined in a source file, so the generated moc code is included
// below, where the full class is known.
VNT_TEST_MAIN(TestWorkerFleet)
#include "test_worker_fleet.moc"
