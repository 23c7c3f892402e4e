// The fleet's background jobs, run on their own threads against the real core: a real local agent, the
// simulation fixture, and cluster addresses nothing answers on.
#include "manual_clock.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "fleet/worker_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/regions.h"
#include "vantoracore/ssl_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <stdexcept>

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;

namespace {

// The path is joined from adjacent string literals at compile time, so VNT_FIXTURES_DIR has to
// expand to a quoted literal. Tests put this path into the core's simulation setting, and
// fixture_refusing reads the same file as its template.
const QString kSimulation = QStringLiteral(VNT_FIXTURES_DIR "/simulation.json");

// Starts the job and blocks the test's thread until the job's thread ends. False means the thread
// was still running at the limit and says nothing about the job's own outcome, which is why
// callers check op_result separately. Once it returns true the worker thread is finished, so the
// job's result fields can be read without locking.
bool run(VNThread& job) {
    job.start();
    return job.wait(vnt_test::ms(60000));
}

// The committed fixture with every region refusing `operations` ("Refused <operation>").
QString fixture_refusing(const QString& dir, const QStringList& operations) {
    QFile in(kSimulation);
    // An empty path is the sign of failure, both here and when the output cannot be opened.
    if (!in.open(QIODevice::ReadOnly)) return {};
    QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
    QJsonArray regions = root.value(QStringLiteral("regions")).toArray();
    for (qsizetype i = 0; i < regions.size(); ++i) {
        // toObject() hands out a copy, so changing r does not touch the array. The object has to
        // be written back into regions, and regions back into root, or the saved file would equal
        // the original.
        QJsonObject r = regions[i].toObject();
        // A fresh object replaces whatever failures the region had. For {"launch"} it becomes
        // {"launch": {"message": "Refused launch"}}, and refusals() expects exactly that message
        // from the job.
        QJsonObject failures;
        for (const QString& op : operations)
            failures.insert(op, QJsonObject{{QStringLiteral("message"), QStringLiteral("Refused ") + op}});
        r.insert(QStringLiteral("failures"), failures);
        regions[i] = r;
    }
    root.insert(QStringLiteral("regions"), regions);
    // The file name carries the operations, so {"ready"} gives refusing-ready.json. Rows with
    // different operations get separate files in the shared directory, while a repeated call
    // overwrites its own.
    const QString path = dir + QStringLiteral("/refusing-") + operations.join('-') + QStringLiteral(".json");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(QJsonDocument(root).toJson());
    // The local QFile is destroyed on return, which flushes and closes it. The caller therefore
    // gets the path of a complete file.
    return path;
}

// Finds a region by name among the AWS regions the simulation offers, or gives null. The callers
// set the simulation fixture first, because the names they look for come from it.
CloudRegionPtr sim_region(const QString& name) {
    for (const CloudRegionPtr& r : vantoracore::SimulatedProvider::aws_regions().items)
        if (r->name == name) return r;
    return nullptr;
}

// Launches directly through the core on the calling thread, without a job, to give a test a worker
// to act on. The operation result is dropped, so a failed launch shows only as a null node, and
// callers check for that.
CloudNodePtr launch_simulated(const CloudRegionPtr& region, const QString& name) {
    vantoracore::LaunchArgs args;
    args.region = region;
    args.name = name;
    return vantoracore::api_manager_glbl().launch_node(args).node;
}

// A request channel whose worker calls raise: faults no real worker produces.
class RaisingApi : public vantoracore::APIManager {
public:
    // Being [[noreturn]], this lets each override below have a return type yet no return
    // statement. The exception leaves the core call on the job's thread, where the job has to turn
    // it into a result.
    [[noreturn]] static void raise() { throw std::runtime_error("channel broke"); }
    vantoracore::OPResult start_node(const vantoracore::NodeOpArgs&) override { raise(); }
    vantoracore::OPResult stop_node(const vantoracore::NodeOpArgs&) override { raise(); }
    vantoracore::OPResult terminate_node(const vantoracore::NodeOpArgs&) override { raise(); }
    vantoracore::NodeResult launch_node(const vantoracore::LaunchArgs&) override { raise(); }
    bool wait_until_node_to_be_ready(const vantoracore::WaitArgs&) override { raise(); }
    vantoracore::LogsResult view_logs(vantoracore::CloudNodePtr, int) override { raise(); }
    vantoracore::OPResult replicate_node(vantoracore::CloudNodePtr, vantoracore::CloudNodePtr) override { raise(); }
};

}  // namespace

// Each test builds a job, runs it to its end on its own thread, and then reads the result fields.
// One real agent is started in initTestCase and shared by all tests, while simulated workers are
// launched by the tests that need them. The core's settings and its API manager are process-wide,
// so a test may change them freely but relies on cleanup() to put them back before the next row.
// Scope guards inside a test run before cleanup(), while that test's settings still hold.
class TestWorkerJobs : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // Members are destroyed in reverse order, so the log capture goes before the temporary
    // directory that holds its file.
    vnt_test::LogCapture log;
    vnt_test::WorkerFixture workers;
    CloudNodePtr agent;

private Q_SLOTS:
    // Qt Test calls this once before the first test, and a failed check here keeps the tests from
    // running. Later tests can therefore use agent without checking it again.
    void initTestCase() {
        QVERIFY(temp.isValid());
        log.start(temp.filePath(QStringLiteral("jobs.log")), true);
        workers.init(false);
        agent = workers.launch(QStringLiteral("jobs worker"));
        QVERIFY(agent);
    }
    // Runs once after the last test, even when tests failed. The life-cycle test has no scope
    // guard, so a simulated worker it leaves behind by failing halfway is left to the second call.
    void cleanupTestCase() {
        workers.stop_all();
        vantoracore::SimulatedProvider::stop_all();
    }
    // Qt Test calls this after every test and every data row, also after a failed one. It drops a
    // raising API manager, the simulation fixture and the stored clusters, so no row starts with
    // what the previous one set.
    void cleanup() {
        vantoracore::testing::set_api_manager(nullptr);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
        vantoracore::core_conf_glbl().set_k8s_config_list({});
    }

    // The initial sleep goes through the clock; then the core lists the region, the agent among its workers.
    void refresh_nodes_sleeps_first() {
        vnt_test::ScopedManualClock clock;
        // The last argument is the initial sleep in seconds. With the manual clock it is recorded
        // instead of spent, so the test sees the 7 without waiting for it.
        RefreshNodesThread job(nullptr, agent->region, nullptr, std::nullopt, std::nullopt, 7);
        QVERIFY(run(job));
        QCOMPARE(clock.clock->sleeps, std::vector<double>{7});
        QVERIFY(job.op_result.success);
        bool listed = false;
        // Workers are matched by instance_id, not by pointer, so the check holds even if the
        // listing builds new records.
        for (const CloudNodePtr& n : job.result.items) listed = listed || n->instance_id == agent->instance_id;
        QVERIFY(listed);
        // Without a sleep it asks at once.
        RefreshNodesThread at_once(nullptr, agent->region);
        QVERIFY(run(at_once));
        // The count is still one, left from the first job, so the second job asked for no sleep at
        // all.
        QCOMPARE(clock.clock->sleeps.size(), size_t(1));
    }

    void memory_stat() {
        RefreshMemoryStatThread job(nullptr, agent);
        QVERIFY(run(job));
        QVERIFY(job.op_result.success);
        QVERIFY(job.result.node && job.result.node->free_mem_percentage.has_value());
        // The mark limits the next log check to lines written from here on, so nothing the first
        // job logged can satisfy it.
        log.mark();
        // A null node is accepted input. The job ends normally, logs a line and leaves its result
        // without a node.
        RefreshMemoryStatThread none(nullptr, nullptr);
        QVERIFY(run(none));
        QVERIFY(log.since_mark().contains(QStringLiteral("RefreshMemoryStatThread received none node")));
        QVERIFY(!none.result.node);
    }

    void templates_data() {
        QTest::addColumn<QString>("region");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("templates");
        QTest::addColumn<int>("types");
        // The counts 1 and 2 come from what the simulation fixture lists for this region, so
        // editing the fixture means editing this row.
        QTest::newRow("simulated region") << "sim-north-1" << true << 1 << 2;
        QTest::newRow("region the simulation does not serve") << "eu-west-1" << false << 0 << 0;
    }
    void templates() {
        QFETCH(QString, region);
        QFETCH(bool, success);
        QFETCH(int, templates);
        QFETCH(int, types);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        // The region is built by name instead of being looked up, because sim_region would give
        // null for one the simulation does not serve and the failing row would have nothing to ask
        // with.
        GetInstanceTemplatesThread job(nullptr, std::make_shared<vantoracore::AWSRegion>(region), nullptr, false);
        QVERIFY(run(job));
        QCOMPARE(job.op_result.success, success);
        // The lists are optional, and value_or makes an absent one count as empty. The failing
        // row's zeros therefore accept either form.
        QCOMPARE(int(job.instance_templates.value_or(std::vector<vantoracore::InstanceTemplate>{}).size()), templates);
        QCOMPARE(int(job.instance_types.value_or(std::vector<vantoracore::CloudInstanceTypeDef>{}).size()), types);
    }

    // ---- the launch job hands the whole description on: the simulated machine gets it or refuses it
    void launch_job_hands_on_the_description_data() {
        QTest::addColumn<bool>("wait");
        QTest::addColumn<int>("disk");
        QTest::addColumn<QString>("file_name");  // a launch file beside srv.crt; empty: none
        QTest::addColumn<QString>("key_path");   // srv.key's value: "tls" the package's own, else this path
        QTest::addColumn<bool>("twice");         // the same description sent again
        QTest::addColumn<QString>("refusal");    // empty: launched
        QTest::newRow("answered while the vendor starts it") << false << 30 << "" << "tls" << false << "";
        QTest::newRow("answered once the vendor runs it") << true << 30 << "" << "tls" << false << "";
        QTest::newRow("no disk") << false << 0 << "" << "tls" << false << "The disk size must be at least 1 GB";
        // This row and the next cover two kinds of refused name: one that climbs out of the folder
        // and one that starts with a dot. Both messages repeat the name as it was given.
        QTest::newRow("a path for a file name") << false << 30 << "../escape.conf" << "tls" << false
                                               << "Not a file name for the new Ruzid Ivedur: ../escape.conf";
        QTest::newRow("a hidden file") << false << 30 << ".bashrc" << "tls" << false
                                       << "Not a file name for the new Ruzid Ivedur: .bashrc";
        QTest::newRow("a key outside the core's folder") << false << 30 << "" << "/etc/hostname" << false
                                                         << "The server key for the new Ruzid Ivedur cannot be read";
        QTest::newRow("the same description twice") << false << 30 << "" << "tls" << true
                                                    << "This Ruzid Ivedur has been launched already";
    }
    // Sends one description through the launch job to the simulated provider and then looks at
    // what arrived on disk, or checks that nothing did. There is no manual clock here, so the row
    // that waits for the vendor spends real time.
    void launch_job_hands_on_the_description() {
        QFETCH(bool, wait);
        QFETCH(int, disk);
        QFETCH(QString, file_name);
        QFETCH(QString, key_path);
        QFETCH(bool, twice);
        QFETCH(QString, refusal);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        const CloudRegionPtr region = sim_region(QStringLiteral("sim-south-1"));
        QVERIFY(region);
        vantoracore::SSLSessionManager ssl;
        const vantoracore::SSLPackage package = ssl.get_final_package();
        CloudInstanceConfig config;
        // The two package fields differ in kind: srv_crt holds the certificate's text, while
        // srv_key holds the path of a key file. The core reads the key from that path, which is
        // why the test can refuse a path and later has to open the key to compare it.
        config.launch_instance_settings = {{QStringLiteral("srv.crt"), package.srv_crt},
                                           {QStringLiteral("srv.key"), key_path == QLatin1String("tls") ? package.srv_key : key_path}};
        if (!file_name.isEmpty()) config.launch_instance_settings.push_back({file_name, QStringLiteral("x")});
        config.disk_size = disk;
        config.name = QStringLiteral("Described");
        // Each call sends the same config, uuid included, so a second call really repeats the
        // description. QVERIFY cannot be used inside, because it expands to a bare return and this
        // lambda returns the job. The checks follow at the call site.
        const auto launch = [&] {
            auto job = std::make_unique<LaunchNodeThread>(
                nullptr, LaunchNodeThread::Options{.region = region, .cloud_auth = nullptr, .instance_type_def = std::nullopt,
                                                   .instance_config = config, .username = QStringLiteral("sim-admin"),
                                                   .wait_until_cloud_provider_ready = wait});
            run(*job);
            return job;
        };
        auto first = launch();
        // Terminates the launched worker however the test ends, including an early return from a
        // failed check. In the repeated row it is the first launch that owns the worker, so the
        // guard looks at first and not at the job being examined.
        const auto end = qScopeGuard([&] {
            if (first->node) vantoracore::api_manager_glbl().terminate_node({first->node});
        });
        const auto last = twice ? launch() : nullptr;
        // The job under examination is the second one when the description was sent twice,
        // otherwise the only one.
        LaunchNodeThread& answered = last ? *last : *first;
        if (!refusal.isEmpty()) {
            QVERIFY(!answered.op_result.success);
            QCOMPARE(answered.op_result.msg.value_or(QString()), refusal);
            QVERIFY(!answered.node);
            // A refused launch must leave no folder named after the uuid. The repeated row is left
            // out because its first launch succeeded and rightly created that folder.
            if (!twice) QVERIFY(!QFileInfo::exists(vantoracore::SimulatedProvider::simulation_dir() + '/' + config.uuid));
            return;
        }
        QVERIFY2(answered.op_result.success, qPrintable(answered.op_result.msg.value_or(QString())));
        QVERIFY(answered.node);
        QCOMPARE(answered.node->uuid, config.uuid);
        // Without waiting, the job returns while the vendor is still starting the machine, so the
        // node reads PENDING. With waiting it returns once the node is RUNNING.
        QCOMPARE(answered.node->state, wait ? vantoracore::NodeState::RUNNING : vantoracore::NodeState::PENDING);
        const QString home = vantoracore::simulated_provider().local_home(*answered.node);
        QFile crt(home + QStringLiteral("/srv.crt")), key(home + QStringLiteral("/srv.key")), tls_key(package.srv_key);
        QVERIFY(crt.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly) && tls_key.open(QIODevice::ReadOnly));
        // The certificate is compared with the text in the package, but the key with the bytes of
        // the file the package points to, matching how each was handed over.
        QCOMPARE(QString::fromUtf8(crt.readAll()), package.srv_crt);
        QCOMPARE(key.readAll(), tls_key.readAll());
    }

    // ---- the life-cycle jobs on a simulated worker: launch, wait, stop, start, reboot, terminate
    void life_cycle_on_a_simulated_worker() {
        // The steps form one chain on a single worker, found again through its instance id, so
        // their order matters: stop needs a ready worker, start a stopped one, and reboot a
        // running one. The manual clock is installed first so that its list of sleeps covers the
        // launch and the wait.
        vnt_test::ScopedManualClock clock;
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        const CloudRegionPtr region = sim_region(QStringLiteral("sim-south-1"));
        QVERIFY(region);
        LaunchNodeThread launch(nullptr, {.region = region,
                                          .cloud_auth = nullptr,
                                          .instance_type_def = std::nullopt,
                                          .instance_config = CloudInstanceConfig{.name = QStringLiteral("Worker-7")},
                                          .username = std::nullopt,
                                          .tail = {.success_msg = QStringLiteral("Starting Ruzid Ivedur is successful")}});
        QVERIFY(run(launch));
        QVERIFY2(launch.op_result.success, qPrintable(launch.op_result.msg.value_or(QString())));
        QVERIFY(launch.node);
        QCOMPARE(launch.node->name, QStringLiteral("Worker-7"));
        const QString id = launch.node->instance_id;
        // Builds the job without running it, so the caller can wrap the run in QVERIFY. It is used
        // after the launch and again after the restart.
        const auto wait = [&](const QString& name) {
            auto job = std::make_unique<WaitNodeUntilReadyThread>(
                nullptr, WaitNodeUntilReadyThread::Options{.region = region, .instance_id = id, .node_name = name,
                                                           .timeout_sec = 30,
                                                           .tail = {.success_msg = QStringLiteral("New Ruzid Ivedur is ready")}});
            return job;
        };
        auto ready = wait(QStringLiteral("Worker-7"));
        QVERIFY(run(*ready));
        // On success the result's message is the creator's success_msg from the tail.
        QCOMPARE(ready->op_result.msg, std::optional<QString>(QStringLiteral("New Ruzid Ivedur is ready")));
        QVERIFY(ready->op_result.success);
        // No blind pause before the agent is asked: the wait ends when it answers.
        QVERIFY(clock.clock->sleeps.empty());
        // Looks the worker up again at each call instead of holding one record, so it shows the
        // state of the latest listing, and null once the worker is no longer listed.
        const auto record = [&] { return vantoracore::cloud_manager_glbl().find_node_by_instance_id(id, region); };
        QVERIFY(record() && record()->ready);

        StopNodeThread stop(nullptr, {.region = region, .cloud_auth = nullptr, .instance_id = id, .username = std::nullopt});
        QVERIFY(run(stop));
        QVERIFY(stop.op_result.success);
        // The list is refreshed by hand after the stop and after the terminate, because record()
        // reads the stored listing. After the start no such call is made, which is how the test
        // shows that the start job lists the region itself.
        vantoracore::cloud_manager_glbl().refresh_node_list(region);
        QCOMPARE(record()->state, vantoracore::NodeState::STOPPED);

        StartNodeThread start(nullptr, {.region = region, .cloud_auth = nullptr, .instance_id = id, .user_name = std::nullopt});
        QVERIFY(run(start));
        QVERIFY(start.op_result.success);
        QVERIFY(start.username == std::nullopt);
        // The job listed the region again: the worker is coming up.
        QVERIFY(record()->state != vantoracore::NodeState::STOPPED);
        auto again = wait(QStringLiteral("Worker-7"));
        QVERIFY(run(*again));
        QVERIFY(again->op_result.success);

        StartNodeThread reboot(nullptr, {.region = region, .cloud_auth = nullptr, .instance_id = id,
                                         .user_name = std::nullopt, .reboot = true});
        QVERIFY(run(reboot));
        QVERIFY(reboot.op_result.success);
        // The worker is already up at this point, so a plain start could be answered with "Already
        // running". Any other message shows that the reboot request went through.
        QVERIFY(reboot.op_result.msg != std::optional<QString>(QStringLiteral("Already running")));

        // Earlier steps may have recorded sleeps. Clearing the list lets the next comparison
        // demand exactly one entry, the pause after terminating.
        clock.clock->sleeps.clear();
        TerminateNodeThread terminate(nullptr, {.region = region, .cloud_auth = nullptr, .instance_id = id,
                                                .username = std::nullopt, .stop_reason = QStringLiteral("user_requested")});
        QVERIFY(run(terminate));
        QVERIFY(terminate.op_result.success);
        QCOMPARE(clock.clock->sleeps, std::vector<double>{double(TerminateNodeThread::SLEEP_AFTER_TERMINATE_SEC)});
        vantoracore::cloud_manager_glbl().refresh_node_list(region);
        QVERIFY(!record());
    }

    // The core's refusal is each job's result, its message kept; the readiness wait that gives up fails.
    void refusals_data() {
        // The job column serves twice: it selects the job type and it is the operation the fixture
        // refuses. "stop" therefore builds a StopNodeThread and makes the simulation answer
        // "Refused stop". The "ready" row differs, since its message is written by the job and
        // ends with the node's name.
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("message");
        QTest::newRow("launch") << "launch" << "Refused launch";
        QTest::newRow("start") << "start" << "Refused start";
        QTest::newRow("stop") << "stop" << "Refused stop";
        QTest::newRow("terminate") << "terminate" << "Refused terminate";
        QTest::newRow("wait gives up") << "ready" << "Ruzid Ivedur did not get ready, please try again later: Refusal target";
    }
    void refusals() {
        QFETCH(QString, job);
        QFETCH(QString, message);
        vnt_test::ScopedManualClock clock;
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        const CloudRegionPtr region = sim_region(QStringLiteral("sim-north-1"));
        // The target is launched under the ordinary fixture, before the refusing one is set.
        // Otherwise the "launch" row would refuse its own target.
        const CloudNodePtr target = launch_simulated(region, QStringLiteral("Refusal target"));
        QVERIFY(target);
        const QString id = target->instance_id;
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(fixture_refusing(temp.path(), {job}));
        // The ordinary fixture goes back before the terminate call, because in the "terminate" row
        // the refusing one would turn the clean-up down as well.
        const auto end = qScopeGuard([&] {
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
            vantoracore::api_manager_glbl().terminate_node({target});
        });
        std::unique_ptr<VNThread> t;
        // The creator's text is there to be ignored: the message the test expects is the core's
        // refusal, not "Could not do it".
        const JobTail tail{.error_msg = QStringLiteral("Could not do it")};
        // Options is filled by position here, so the values depend on the order of its fields. The
        // false before the tail is the flag for waiting on the cloud provider.
        if (job == QLatin1String("launch"))
            t = std::make_unique<LaunchNodeThread>(nullptr, LaunchNodeThread::Options{region, nullptr, std::nullopt,
                                                                                      CloudInstanceConfig{}, std::nullopt, false, tail});
        else if (job == QLatin1String("start"))
            t = std::make_unique<StartNodeThread>(nullptr, StartNodeThread::Options{.region = region, .cloud_auth = nullptr,
                                                                                    .instance_id = id, .user_name = std::nullopt,
                                                                                    .tail = tail});
        else if (job == QLatin1String("stop"))
            t = std::make_unique<StopNodeThread>(nullptr, StopNodeThread::Options{region, nullptr, id, std::nullopt, tail});
        else if (job == QLatin1String("terminate"))
            t = std::make_unique<TerminateNodeThread>(nullptr, TerminateNodeThread::Options{.region = region, .cloud_auth = nullptr,
                                                                                            .instance_id = id, .username = std::nullopt,
                                                                                            .tail = tail});
        else
            t = std::make_unique<WaitNodeUntilReadyThread>(
                nullptr, WaitNodeUntilReadyThread::Options{.region = region, .instance_id = id,
                                                           .node_name = QStringLiteral("Refusal target"), .timeout_sec = 2,
                                                           .tail = tail});
        QVERIFY(run(*t));
        QVERIFY(!t->op_result.success);
        QCOMPARE(t->op_result.msg.value_or(QString()), message);
        // A wait that gives up also replaces the job's error_msg, which began as the tail's text,
        // with the message that names the worker.
        if (job == QLatin1String("ready")) QCOMPARE(t->error_msg, std::optional<QString>(message));
    }

    // A raise in the core call: the base's error result with the creator's text; a stop makes its own.
    void raises_data() {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("message");
        QTest::newRow("launch") << "launch" << "Could not launch Ruzid Ivedur";
        QTest::newRow("container launch") << "container" << "Could not launch";
        QTest::newRow("start") << "start" << "Could not start Ruzid Ivedur";
        // The one row whose text does not come from the tail. The stop job is created with "Could
        // not stop Ruzid Ivedur", so finding this text shows that it makes its own.
        QTest::newRow("stop") << "stop" << "Error occurred while stopping Ruzid Ivedur";
        QTest::newRow("terminate") << "terminate" << "Could not terminate Ruzid Ivedur";
        QTest::newRow("wait") << "wait" << "Could not get Ruzid Ivedur ready";
        QTest::newRow("logs") << "logs" << "Could not complete loading Ruzid Ivedur logs";
        QTest::newRow("replicate") << "replicate" << "Could not replicate";
    }
    void raises() {
        QFETCH(QString, job);
        QFETCH(QString, message);
        vnt_test::ScopedManualClock clock;
        // From here on the worker calls overridden in RaisingApi throw. The shared agent supplies
        // just a region and an id and is not changed. cleanup() removes the raising manager.
        vantoracore::testing::set_api_manager(std::make_shared<RaisingApi>());
        const CloudRegionPtr region = agent->region;
        const QString id = agent->instance_id;
        const JobTail tail{.error_msg = message};
        std::unique_ptr<VNThread> t;
        if (job == QLatin1String("launch"))
            t = std::make_unique<LaunchNodeThread>(nullptr, LaunchNodeThread::Options{region, nullptr, std::nullopt,
                                                                                      CloudInstanceConfig{}, std::nullopt, false, tail});
        else if (job == QLatin1String("container"))
            t = std::make_unique<LaunchVntContainerThread>(nullptr, LaunchVntContainerThread::Options{region, CloudInstanceConfig{},
                                                                                                      std::nullopt, tail});
        else if (job == QLatin1String("start"))
            t = std::make_unique<StartNodeThread>(nullptr, StartNodeThread::Options{.region = region, .cloud_auth = nullptr,
                                                                                    .instance_id = id, .user_name = std::nullopt,
                                                                                    .tail = tail});
        else if (job == QLatin1String("stop"))
            t = std::make_unique<StopNodeThread>(nullptr, StopNodeThread::Options{region, nullptr, id, std::nullopt,
                                                                                  {.error_msg = QStringLiteral("Could not stop Ruzid Ivedur")}});
        else if (job == QLatin1String("terminate"))
            t = std::make_unique<TerminateNodeThread>(nullptr, TerminateNodeThread::Options{.region = region, .cloud_auth = nullptr,
                                                                                            .instance_id = id, .username = std::nullopt,
                                                                                            .tail = tail});
        else if (job == QLatin1String("wait"))
            t = std::make_unique<WaitNodeUntilReadyThread>(nullptr, WaitNodeUntilReadyThread::Options{.region = region, .instance_id = id,
                                                                                                      .tail = tail});
        else if (job == QLatin1String("logs"))
            t = std::make_unique<NodeLogsThread>(nullptr, NodeLogsThread::Options{agent, tail});
        else
            t = std::make_unique<ReplicateNodeThread>(nullptr, ReplicateNodeThread::Options{agent, agent, tail});
        QVERIFY(run(*t));
        // A raised exception sets the error flag, a stronger outcome than the refusals above,
        // where the test looks only at success being false.
        QVERIFY(t->op_result.error);
        // Only the beginning is compared, so the job may add details of the exception after the
        // creator's text.
        QVERIFY2(t->op_result.msg.value_or(QString()).startsWith(message), qPrintable(t->op_result.msg.value_or(QString())));
        // A terminate that raised does not pause afterwards.
        QVERIFY(clock.clock->sleeps.empty());
        // Each cast gives null for rows with another kind of job, so a check applies only where
        // its result field exists. A job that raised must leave that field empty.
        if (auto* logs = dynamic_cast<NodeLogsThread*>(t.get())) QVERIFY(!logs->node_logs);
        if (auto* launched = dynamic_cast<LaunchNodeThread*>(t.get())) QVERIFY(!launched->node);
    }

    // Quitting ends a readiness wait that would otherwise take its full time.
    void interrupted_wait_ends_soon() {
        // Refusing "ready" still lets the launch below succeed. The clock is the real one on
        // purpose: with a manual clock the pauses would not take time, and there would be no long
        // wait to interrupt.
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(fixture_refusing(temp.path(), {"ready"}));
        const CloudRegionPtr region = sim_region(QStringLiteral("sim-north-1"));
        // Its agent runs, yet the worker never reads as ready.
        const CloudNodePtr target = launch_simulated(region, QStringLiteral("Never ready"));
        QVERIFY(target);
        const auto end = qScopeGuard([&] { vantoracore::api_manager_glbl().terminate_node({target}); });
        WaitNodeUntilReadyThread job(nullptr, {.region = region, .instance_id = target->instance_id, .timeout_sec = 600});
        job.start();
        // After 300 ms the job must still be running, which shows that it is waiting and did not
        // simply fail at the start.
        QTest::qWait(300);
        QVERIFY(job.isRunning());
        QElapsedTimer t;
        // The timer starts just before the request, so it measures the reaction alone. The longer
        // limit on wait() lets a slow thread finish before the stricter comparison judges it.
        t.start();
        job.requestInterruption();
        QVERIFY(job.wait(vnt_test::ms(10000)));
        QVERIFY(t.elapsed() < vnt_test::ms(5000));
    }

    // The viewer's text of a log answer.
    void log_text_data() {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("audit");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("expected");
        // In the source "a\\nb" is a, a backslash, n and b. The viewer turns that pair into a line
        // break, and the audit text shows that real line breaks stay as they are: x, y and z end
        // up on three lines.
        QTest::newRow("escaped line breaks") << true << "a\\nb" << "x\\ny\nz" << ""
                                             << "Audit Log:\nx\ny\nz\nCore Log:\na\nb";
        QTest::newRow("empty logs") << true << "" << "" << "" << "Audit Log:\n\nCore Log:\n";
        // The final "None" takes the place of the details that a plain failure does not carry.
        QTest::newRow("failure without details") << false << "" << "" << "No answer"
                                                 << "Could not view Ruzid Ivedur logs. Message:\nNo answer\n\nNone";
    }
    void log_text() {
        QFETCH(bool, success);
        QFETCH(QString, core);
        QFETCH(QString, audit);
        QFETCH(QString, msg);
        QFETCH(QString, expected);
        vantoracore::LogsResult logs;
        logs.core_log = core;
        logs.audit_log = audit;
        logs.op_result = success ? vantoracore::OPResult::ok() : vantoracore::OPResult::fail(msg);
        // compose is static and works on a finished answer, so the text is tested without a thread
        // or an agent.
        QCOMPARE(NodeLogsThread::compose(logs), expected);
    }

    // A real agent's logs, and a copy of one worker's home into another's.
    void logs_and_replication() {
        NodeLogsThread logs(nullptr, {agent});
        QVERIFY(run(logs));
        QVERIFY(logs.op_result.success);
        // Only the two headings are compared, since what a live agent has logged varies from run
        // to run.
        QVERIFY(logs.node_logs && logs.node_logs->startsWith(QStringLiteral("Audit Log:\n")));
        QVERIFY(logs.node_logs->contains(QStringLiteral("\nCore Log:\n")));

        const CloudNodePtr target = workers.launch(QStringLiteral("replica"));
        QVERIFY(target);
        QFile marker(vnt_test::WorkerFixture::home_of(agent) + QStringLiteral("/notes.txt"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("kept");
        // Closing writes the buffered bytes to disk. Without it the copy could run while the file
        // is still empty.
        marker.close();
        ReplicateNodeThread copy(nullptr, {agent, target});
        QVERIFY(run(copy));
        QVERIFY2(copy.op_result.success, qPrintable(copy.op_result.msg.value_or(QString())));
        QFile copied(vnt_test::WorkerFixture::home_of(target) + QStringLiteral("/notes.txt"));
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray("kept"));
    }

    // No cluster: nothing collected, no failure.
    void cluster_configurations_none() {
        // The second argument comes back as refresh_nodes_after_completed, so the creator can tell
        // after the run whether to list the nodes. The next test leaves it out and reads false.
        RefreshK8sConfigThread job(nullptr, true);
        QVERIFY(run(job));
        QVERIFY(job.k8s_config_list.empty());
        QVERIFY(!job.err_op_result);
        QVERIFY(job.refresh_nodes_after_completed);
    }

    // Two clusters nothing answers for: both configurations come back unchanged, in stored order, with the
    // failure of the later one.
    void cluster_configurations_unreachable() {
        const vantoracore::K8sConfig one(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("one@example.com"));
        const vantoracore::K8sConfig two(QStringLiteral("http://127.0.0.1:2"), QStringLiteral("two@example.com"));
        // The stored order is what the result has to keep. cleanup() empties this list again after
        // the test.
        vantoracore::core_conf_glbl().set_k8s_config_list({one, two});
        RefreshK8sConfigThread job(nullptr);
        QVERIFY(run(job));
        QCOMPARE(job.k8s_config_list.size(), size_t(2));
        // hash_key stands for the whole configuration, so an equal key at the same index shows
        // both that the entry is unchanged and that the order held.
        QCOMPARE(job.k8s_config_list[0].hash_key(), one.hash_key());
        QCOMPARE(job.k8s_config_list[1].hash_key(), two.hash_key());
        QVERIFY(job.err_op_result && !job.err_op_result->success);
        QVERIFY(!job.refresh_nodes_after_completed);
    }

    // The simulation's clusters are not the user's: nothing of theirs is collected for storing.
    void simulated_clusters_are_not_collected() {
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        // Makes sure the fixture really offers clusters. If it offered none, the empty list below
        // would prove nothing.
        QVERIFY(!vantoracore::SimulatedProvider::cluster_regions().empty());
        RefreshK8sConfigThread job(nullptr);
        QVERIFY(run(job));
        QVERIFY(job.k8s_config_list.empty());
        QVERIFY(!job.err_op_result);
    }
};

VNT_TEST_MAIN(TestWorkerJobs)
#include "test_worker_jobs.moc"
