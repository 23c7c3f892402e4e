// Simulated regions: the catalogue answering the fixture's regions, workers going pending -> running on real
// local agents, each injected failure, a cluster region with its console on loopback, malformed fixtures named
// in the error, key pairs and users from the fixture, and NOT_CONFIGURED for cloud accounts outside it.
#include "readiness_cases.h"
#include "test_common.h"
#include "core_error_of.h"
#include "worker_fixture.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/cloud_users.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/init.h"
#include "vantoracore/k8s.h"
#include "vantoracore/regions.h"
#include "vantoracore/tunnels.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>

using namespace vantoracore;

namespace {

const QString COMMITTED = QStringLiteral(VNT_FIXTURES_DIR "/simulation.json");

QJsonObject small_fixture(const QString& region, int pending_ms = 0) {
    return QJsonObject{
        {"regions", QJsonArray{QJsonObject{{"kind", "aws"}, {"name", region}, {"long_name", "Region " + region}}}},
        {"instance_types", QJsonArray{QJsonObject{{"instance_type", "sim.one"}, {"cpu_cores", 1}, {"memory_gb", 2}}}},
        {"templates", QJsonArray{QJsonObject{{"instance_template_id", "tpl"}, {"version", "9.9.9"}}}},
        {"timings", QJsonObject{{"pending_ms", pending_ms}}}};
}

// Writes a fixture file of its own (a new name each time) and makes it the simulation.
QString use_fixture(const QByteArray& text) {
    static int serial = 0;
    const QString path = QDir::homePath() + QStringLiteral("/fixture-%1.json").arg(++serial);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
    f.close();
    core_conf_glbl().set_development_settings__simulation_fixture(path);
    return path;
}
QString use_fixture(const QJsonObject& o) { return use_fixture(QJsonDocument(o).toJson()); }

CloudRegionPtr aws(const QString& name) { return std::make_shared<AWSRegion>(name, name); }

CloudNodePtr listed(const CloudRegionPtr& region, const QString& name) {
    for (const CloudNodePtr& n : simulated_provider().list_nodes(region).items)
        if (n->name == name) return n;
    return nullptr;
}


// The status of one GET over a fresh connection; 0 when nothing answered.
int http_status(int port, const QByteArray& target, const QByteArray& headers) {
    QTcpSocket s;
    const QString what = QStringLiteral("GET ") + QString::fromLatin1(target);
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!vnt_test::connected(s, vnt_test::ms(5000), what)) return 0;
    s.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
    QByteArray all;
    const int idle = vnt_test::ms(10000);
    while (!all.contains("\r\n") && s.waitForReadyRead(idle)) all += s.readAll();
    if (!all.contains("\r\n") && s.state() == QAbstractSocket::ConnectedState)
        vnt_test::warn_bound(vnt_test::bound_words(what, QStringLiteral("no status line, no byte for ") + vnt_test::seconds(idle), idle, idle));
    return all.startsWith("HTTP/1.") ? all.split(' ').value(1).toInt() : 0;
}

// The second application on the suite's home (this program run again): it lists the region's workers and the
// local ones and reaches each running one with a session, as a window using them does, launches a worker of its
// own and uses it too, then quits as the application does: its own sessions ended (the window's clean-up), then
// the core's shutdown. Prints the uuid of the worker it launched.
int second_application() {
    testing::reset(qEnvironmentVariable("VNT_SECOND_APP_HOME"));
    LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
    LocalProcessProvider::set_idle_seconds_override(600);
    core_conf_glbl().set_development_settings__simulation_fixture(qEnvironmentVariable("VNT_SECOND_APP_FIXTURE"));
    const CloudRegionPtr region = aws(qEnvironmentVariable("VNT_SECOND_APP_REGION"));
    std::vector<std::pair<CloudNodePtr, QString>> sessions;
    const auto use = [&](const CloudNodePtr& node) {
        const WorkerResult w = api_manager_glbl().create_worker(node);
        if (w.worker_id) sessions.emplace_back(node, *w.worker_id);
        return w.worker_id.has_value();
    };
    for (const CloudRegionPtr& r : {region, local_region()})
        for (const CloudNodePtr& n : cloud_manager_glbl().refresh_node_list(r).items)
            if (n->ready && !use(n)) return 2;
    if (sessions.size() != 2) return 3;
    const NodeResult own = api_manager_glbl().launch_node({region, QStringLiteral("second's own"), QStringLiteral("sim.one"), QStringLiteral("tpl")});
    if (!own.node || !api_manager_glbl().wait_until_node_to_be_ready({own.node, std::chrono::seconds(30)}) || !use(own.node)) return 4;
    for (const auto& [node, id] : sessions) api_manager_glbl().kill_workers(node, {id});
    std::printf("%s\n", qPrintable(own.node->uuid));
    std::fflush(stdout);
    vantoracore::shutdown();
    return 0;
}
}  // namespace

class TestCoreSimulated : public QObject {
    Q_OBJECT
    vnt_test::WorkerFixture workers;

private Q_SLOTS:
    void initTestCase() {
        qunsetenv("VNT_SIMULATION");
        workers.init();
    }
    void cleanup() {
        SimulatedProvider::stop_all();
        core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
    }

    // The committed fixture: its regions replace the cloud table, are served by the simulated provider and
    // give the fixture's types and templates; the setting or the environment variable sets it.
    void catalogue_answers_the_fixture() {
        QVERIFY(!SimulatedProvider::is_active());
        QVERIFY(CloudRegions::find(QStringLiteral("aws"), QStringLiteral("us-east-1")));
        QVERIFY(!CloudRegions::find(QStringLiteral("aws"), QStringLiteral("sim-north-1")));
        qputenv("VNT_SIMULATION", COMMITTED.toUtf8());
        QCOMPARE(SimulatedProvider::fixture_path(), COMMITTED);
        qunsetenv("VNT_SIMULATION");
        core_conf_glbl().set_development_settings__simulation_fixture(COMMITTED);
        QStringList names;
        for (const CloudRegionPtr& r : CloudRegions::get_aws_regions()) names << r->type_name() + ':' + r->name;
        QCOMPARE(names, (QStringList{"AWSRegion:sim-north-1", "AWSRegion:sim-south-1"}));
        const CloudRegionPtr north = CloudRegions::find(QStringLiteral("AWSRegion"), QStringLiteral("sim-north-1"));
        QVERIFY(north);
        QCOMPARE(north->long_name, QStringLiteral("Simulated North"));
        QCOMPARE(north->short_name, QStringLiteral("Sim North"));
        QCOMPARE(provider_for(north), static_cast<NodeProvider*>(&simulated_provider()));
        QVERIFY(!CloudRegions::find(QStringLiteral("aws"), QStringLiteral("us-east-1")));
        const auto types = simulated_provider().list_instance_types(north);
        QVERIFY(types.op_result.success);
        QCOMPARE(types.items.size(), size_t(2));
        QCOMPARE(types.items[1].instance_type, QStringLiteral("sim.large"));
        QCOMPARE(types.items[1].local_ssd, std::optional<int>(100));
        QVERIFY(types.items[1].default_ && !types.items[0].default_);
        const auto templates = simulated_provider().list_templates(north);
        QVERIFY(templates.op_result.success);
        QCOMPARE(templates.items.size(), size_t(1));
        QCOMPARE(templates.items[0].friendly_name, QStringLiteral("Simulated Ruzid Ivedur"));
        QCOMPARE(templates.items[0].version, app_version());
    }

    // Launch -> PENDING (no connection yet) -> RUNNING once the pending time passed and the agent answers; stop,
    // start (pending again) and terminate.
    void pending_to_running() {
        use_fixture(small_fixture(QStringLiteral("r-life"), 800));
        const CloudRegionPtr region = aws(QStringLiteral("r-life"));
        const NodeResult launched = api_manager_glbl().launch_node({region, QStringLiteral("life"), QStringLiteral("sim.one"), QStringLiteral("tpl")});
        QVERIFY2(launched.op_result.success, qPrintable(launched.op_result.msg.value_or(QString())));
        const CloudNodePtr node = launched.node;
        QCOMPARE(node->state, NodeState::PENDING);
        QVERIFY(!node->ready);
        QCOMPARE(node->version, QStringLiteral("9.9.9"));
        QCOMPARE(node->instance_type_def->instance_type, QStringLiteral("sim.one"));
        OPResult why;
        QVERIFY(!simulated_provider().connection_details(*node, &why));
        QCOMPARE(why.msg, std::optional(QStringLiteral("The Ruzid Ivedur is still starting")));
        QCOMPARE(listed(region, QStringLiteral("life"))->state, NodeState::PENDING);

        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({node, std::chrono::seconds(20)}));
        QCOMPARE(listed(region, QStringLiteral("life"))->state, NodeState::RUNNING);
        const auto details = simulated_provider().connection_details(*node, &why);
        QVERIFY(details);
        QCOMPARE(details->url.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(QFileInfo(simulated_provider().local_home(*node)).isDir());

        QVERIFY(simulated_provider().stop(node).success);
        QCOMPARE(listed(region, QStringLiteral("life"))->state, NodeState::STOPPED);
        QVERIFY(listed(region, QStringLiteral("life"))->can_start);
        QVERIFY(simulated_provider().start(node).success);
        QCOMPARE(listed(region, QStringLiteral("life"))->state, NodeState::PENDING);
        QVERIFY(simulated_provider().wait_until_ready(node, std::chrono::seconds(20)));
        QVERIFY(simulated_provider().terminate(node).success);
        QVERIFY(!listed(region, QStringLiteral("life")));
        QVERIFY(!QFileInfo::exists(SimulatedProvider::simulation_dir() + '/' + node->uuid));
    }

    // A simulated worker stays ready over listings, turns ready again by itself and is not ready once its
    // agent died.
    void readiness_holds_across_listings() {
        use_fixture(small_fixture(QStringLiteral("r-steady")));
        const CloudRegionPtr region = aws(QStringLiteral("r-steady"));
        const NodeResult launched = api_manager_glbl().launch_node({region, QStringLiteral("steady"), QStringLiteral("sim.one"), QStringLiteral("tpl")});
        QVERIFY2(launched.op_result.success, qPrintable(launched.op_result.msg.value_or(QString())));
        const CloudNodePtr node = launched.node;
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({node, std::chrono::seconds(20)}));
        const QString held = vnt_test::readiness_across_listings(region, node, [&] {
            QVERIFY(vnt_test::kill_and_wait(vnt_test::pid_in(SimulatedProvider::simulation_dir() + '/' + node->uuid + QStringLiteral("/pid"))));
        });
        QVERIFY2(held.isEmpty(), qPrintable(held));
        QVERIFY(simulated_provider().terminate(node).success);
    }

    // The fixture's own workers are made on the first listing (a running one with its agent, a stopped one
    // without); one stopped in this run stays stopped, and a terminated one is not made again.
    void fixture_workers_are_made_once() {
        QJsonObject f = small_fixture(QStringLiteral("r-seed"));
        f.insert("nodes", QJsonArray{QJsonObject{{"name", "up"}, {"region", "r-seed"}},
                                     QJsonObject{{"name", "down"}, {"region", "r-seed"}, {"state", "stopped"}}});
        use_fixture(f);
        const CloudRegionPtr region = aws(QStringLiteral("r-seed"));
        const ListResult<CloudNodePtr> first = cloud_manager_glbl().refresh_node_list(region);
        QVERIFY(first.op_result.success);
        QCOMPARE(first.items.size(), size_t(2));
        const CloudNodePtr up = listed(region, QStringLiteral("up"));
        QVERIFY(simulated_provider().wait_until_ready(up, std::chrono::seconds(20)));
        QCOMPARE(listed(region, QStringLiteral("down"))->state, NodeState::STOPPED);
        QCOMPARE(cloud_manager_glbl().get_node_list(region).size(), size_t(2));
        // Stopped in this run, it stays stopped at the next listing.
        QVERIFY(simulated_provider().stop(up).success);
        QCOMPARE(listed(region, QStringLiteral("up"))->state, NodeState::STOPPED);
        QVERIFY(simulated_provider().terminate(up).success);
        const ListResult<CloudNodePtr> again = simulated_provider().list_nodes(region);
        QCOMPARE(again.items.size(), size_t(1));
        QCOMPARE(again.items[0]->name, QStringLiteral("down"));
    }

    // The application quits (its agents end with it) and starts again on the same home: every worker reads as
    // the vendor has it, whatever the fixture began with and whoever launched it: running unless the user stopped
    // it in the last run. The fixture's running worker, the fixture's stopped one that the user resumed and one
    // the user launched go by the same rule.
    void restart_reads_what_the_vendor_runs_data() {
        QTest::addColumn<QString>("stopped");  // the worker the user stopped before quitting; empty: none
        QTest::addColumn<QStringList>("after");
        QTest::newRow("all running at the quit") << "" << QStringList{"down:running", "own:running", "up:running"};
        QTest::newRow("the fixture's running one stopped") << "up" << QStringList{"down:running", "own:running", "up:stopped"};
        QTest::newRow("the resumed one stopped again") << "down" << QStringList{"down:stopped", "own:running", "up:running"};
        QTest::newRow("the launched one stopped") << "own" << QStringList{"down:running", "own:stopped", "up:running"};
    }
    void restart_reads_what_the_vendor_runs() {
        QFETCH(QString, stopped);
        QFETCH(QStringList, after);
        static int serial = 0;
        const QString name = QStringLiteral("r-restart-%1").arg(++serial);
        QJsonObject f = small_fixture(name);
        f.insert("nodes", QJsonArray{QJsonObject{{"name", "up"}, {"region", name}},
                                     QJsonObject{{"name", "down"}, {"region", name}, {"state", "stopped"}}});
        use_fixture(f);
        const CloudRegionPtr region = aws(name);
        QVERIFY(simulated_provider().list_nodes(region).op_result.success);
        QVERIFY(simulated_provider().wait_until_ready(listed(region, QStringLiteral("up")), std::chrono::seconds(20)));
        QVERIFY(simulated_provider().start(listed(region, QStringLiteral("down"))).success);
        QVERIFY(simulated_provider().wait_until_ready(listed(region, QStringLiteral("down")), std::chrono::seconds(20)));
        const NodeResult own = api_manager_glbl().launch_node({region, QStringLiteral("own"), QStringLiteral("sim.one"), QStringLiteral("tpl")});
        QVERIFY(own.node && simulated_provider().wait_until_ready(own.node, std::chrono::seconds(20)));
        if (!stopped.isEmpty()) QVERIFY(simulated_provider().stop(listed(region, stopped)).success);
        // The quit, as the launcher ends it: the workers' agents end with it. The next listing is the new run's.
        const QString folder = SimulatedProvider::simulation_dir() + QLatin1Char('/') + own.node->uuid;
        vantoracore::shutdown();
        QVERIFY(!LocalAgent::is_running(folder));
        QStringList states;
        for (const QString& n : {"down", "own", "up"}) {
            const CloudNodePtr node = listed(region, n);
            QVERIFY(node);
            if (node->state != NodeState::STOPPED) QVERIFY(simulated_provider().wait_until_ready(node, std::chrono::seconds(20)));
            states << n + QLatin1Char(':') + node_state_value(listed(region, n)->state);
        }
        QCOMPARE(states, after);
        for (const QString& n : {"up", "down", "own"}) QVERIFY(simulated_provider().terminate(listed(region, n)).success);
    }

    // Each operation's injected failure answers with the fixture's message and code.
    void injected_failures_data() {
        QTest::addColumn<QString>("operation");
        for (const char* op : {"list", "launch", "start", "stop", "terminate", "templates", "instance_types", "ready", "key_pairs"})
            QTest::newRow(op) << QString::fromLatin1(op);
    }
    void injected_failures() {
        QFETCH(QString, operation);
        const QString name = QStringLiteral("r-fail-") + operation;
        QJsonObject f = small_fixture(name);
        QJsonArray regions = f.value("regions").toArray();
        QJsonObject r = regions[0].toObject();
        r.insert("failures", QJsonObject{{operation, QJsonObject{{"message", "Injected " + operation}, {"error_code", "ACCESS_DENIED"}}}});
        r.insert("key_pairs", QJsonArray{QJsonObject{{"name", "kp"}}});
        regions[0] = r;
        f.insert("regions", regions);
        // A stopped worker to start, stop and terminate; a running one to wait for.
        f.insert("nodes", QJsonArray{QJsonObject{{"name", "n"}, {"region", name}, {"state", operation == "ready" ? "running" : "stopped"}}});
        use_fixture(f);
        const CloudRegionPtr region = aws(name);
        SimulatedProvider& p = simulated_provider();
        CloudNodePtr node;
        if (operation != QLatin1String("list")) {
            node = listed(region, QStringLiteral("n"));
            QVERIFY(node);
        }
        OPResult r_op;
        if (operation == "list") r_op = cloud_manager_glbl().refresh_node_list(region).op_result;
        if (operation == "launch") r_op = p.launch({region, QStringLiteral("x"), std::nullopt, std::nullopt}).op_result;
        if (operation == "start") r_op = p.start(node);
        if (operation == "stop") r_op = p.stop(node);
        if (operation == "terminate") r_op = p.terminate(node);
        if (operation == "templates") r_op = p.list_templates(region).op_result;
        if (operation == "instance_types") r_op = p.list_instance_types(region).op_result;
        if (operation == "key_pairs")
            r_op = KeyPairManager(QDir::homePath()).get_latest_key_pair_name_and_path(region, AWSCloudAuth(), QStringLiteral("u")).op_result;
        if (operation == "ready") {
            // The agent runs, yet the worker never leaves PENDING: the wait gives up.
            QVERIFY(!p.wait_until_ready(node, std::chrono::milliseconds(1500)));
            QCOMPARE(listed(region, QStringLiteral("n"))->state, NodeState::PENDING);
            QVERIFY(LocalAgent::is_ready(SimulatedProvider::simulation_dir() + '/' + node->uuid));
            return;
        }
        QVERIFY(!r_op.success);
        QCOMPARE(r_op.msg, std::optional("Injected " + operation));
        QCOMPARE(r_op.error_code, std::optional(OPResultErrorCode::ACCESS_DENIED));
        if (operation == "terminate" || operation == "stop" || operation == "start")
            QCOMPARE(listed(region, QStringLiteral("n"))->state, NodeState::STOPPED);  // nothing happened
    }

    // A fixture cluster region: a K8sRegion after the stored ones whose console runs on loopback, so the
    // cluster flows (sign-in with the fixture's user, cluster definition, code generation) run against it.
    void cluster_region_runs_a_console() {
        QJsonObject f = small_fixture(QStringLiteral("r-aws"));
        QJsonArray regions = f.value("regions").toArray();
        regions.append(QJsonObject{{"kind", "k8s"}, {"name", "sim-cluster"}, {"long_name", "Simulated cluster"},
                                   {"email", "ada@example.com"}, {"password", "correct horse"}});
        f.insert("regions", regions);
        use_fixture(f);
        const CloudRegionList clusters = CloudRegions::get_k8s_regions();
        QCOMPARE(clusters.size(), size_t(1));
        const auto cluster = std::dynamic_pointer_cast<const K8sRegion>(clusters[0]);
        QVERIFY(cluster);
        QCOMPARE(cluster->name, QStringLiteral("sim-cluster"));
        QCOMPARE(cluster->k8s_config.email, QStringLiteral("ada@example.com"));
        const QUrl console(cluster->k8s_config.host_url);
        QCOMPARE(console.host(), QStringLiteral("127.0.0.1"));
        // The same console serves later reads; cloud-account lists keep only the cloud regions.
        QCOMPARE(std::dynamic_pointer_cast<const K8sRegion>(CloudRegions::get_k8s_regions()[0])->k8s_config.host_url,
                 cluster->k8s_config.host_url);
        QCOMPARE(CloudRegions::get_aws_regions().size(), size_t(1));
        QVERIFY(CloudRegions::find(QStringLiteral("K8sRegion"), QStringLiteral("sim-cluster")));

        K8sConsoleClient client(cluster);
        const K8sClusterDefinitionResult definition = client.get_cluster_definition();
        QVERIFY2(definition.op_result.success, qPrintable(definition.op_result.msg.value_or(QString())));
        QVERIFY(definition.definition);
        QVERIFY(!client.k8s_token_manager.refresh_token().isEmpty());
        const K8sCodeResult code = client.gpt_get_code(QStringLiteral("count rows per city"), QStringLiteral("sql"), std::nullopt);
        QVERIFY2(code.op_result.success, qPrintable(code.op_result.msg.value_or(QString())));
        QVERIFY(code.code && !code.code->isEmpty());

        // Its workers are real agents the console starts: launched through the cluster provider, ready, reached.
        LaunchArgs args;
        args.region = clusters[0];
        args.name = QStringLiteral("sim-one");
        const NodeResult launched = api_manager_glbl().launch_node(args);
        QVERIFY2(launched.node, qPrintable(launched.op_result.msg.value_or(QString())));
        QVERIFY(launched.node->is_k8s);
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({launched.node, std::chrono::seconds(20)}));
        const NodeResult stat = cloud_manager_glbl().refresh_node(launched.node);
        QVERIFY2(stat.node && stat.node->system_stat, qPrintable(stat.op_result.msg.value_or(QString())));

        SimulatedProvider::stop_all();
        QTcpSocket s;
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            s.abort();
            s.connectToHost(console.host(), static_cast<quint16>(console.port()));
            return !s.waitForConnected(vnt_test::ms(1000));
        }(), 10000);
    }

    // Two applications on one home: the second reaches the first's workers (a simulated one and a local one),
    // starts sessions there and a worker of its own, then quits. The first's workers keep running with its own
    // sessions and its service page; the second's sessions end, and so does the worker it started, which no
    // other application used.
    void a_second_application_quitting_leaves_the_first_ones_workers() {
        const QString fixture = use_fixture(small_fixture(QStringLiteral("r-two")));
        const CloudRegionPtr region = aws(QStringLiteral("r-two"));
        const NodeResult shared = api_manager_glbl().launch_node({region, QStringLiteral("first's"), QStringLiteral("sim.one"), QStringLiteral("tpl")});
        QVERIFY2(shared.node, qPrintable(shared.op_result.msg.value_or(QString())));
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({shared.node, std::chrono::seconds(30)}));
        const CloudNodePtr local = workers.launch(QStringLiteral("first's local"));
        QVERIFY(local);
        const auto guard = qScopeGuard([&] { workers.stop_all(); });
        QStringList mine;
        for (const CloudNodePtr& n : {shared.node, local}) {
            const WorkerResult w = api_manager_glbl().create_worker(n);
            QVERIFY(w.worker_id);
            mine << *w.worker_id;
        }
        TCPTunnelManager tunnels(false);
        ServiceArgs page;
        page.svc_name = QStringLiteral("mlflow");
        page.node = shared.node;
        const std::optional<int> page_port = tunnels.get_or_start_known_service(page).local_port;
        QVERIFY(page_port);
        const QByteArray key = "X-Vantora-Token: " + TCPTunnel::service_token(QStringLiteral("mlflow"), *shared.node) + "\r\n";
        QCOMPARE(http_status(*page_port, "/", key), 200);

        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VNT_SECOND_APP_HOME"), CoreDef::home_dir());
        env.insert(QStringLiteral("VNT_SECOND_APP_FIXTURE"), fixture);
        env.insert(QStringLiteral("VNT_SECOND_APP_REGION"), region->name);
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QCoreApplication::applicationFilePath(), {});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(second, vnt_test::ms(120000)));
        QCOMPARE(second.exitCode(), 0);
        const QString own_uuid = QString::fromUtf8(second.readAllStandardOutput()).trimmed();
        QVERIFY(!own_uuid.isEmpty());

        // The first's workers still answer, with its sessions alone; its page too.
        for (int i = 0; i < 2; ++i) {
            const CloudNodePtr n = i == 0 ? shared.node : local;
            const NodeResult stat = cloud_manager_glbl().refresh_node(n);
            QVERIFY2(stat.node, qPrintable(stat.op_result.msg.value_or(QString())));
            QCOMPARE(stat.node->state, NodeState::RUNNING);
            QCOMPARE(stat.node->worker_stats.keys(), QStringList{mine.at(i)});
        }
        QCOMPARE(http_status(*page_port, "/", key), 200);
        // What the second alone used has ended with it.
        CloudNodePtr own;
        for (const CloudNodePtr& n : simulated_provider().list_nodes(region).items)
            if (n->uuid == own_uuid) own = n;
        QVERIFY(own);
        QCOMPARE(own->state, NodeState::STOPPED);
        tunnels.disconnect_all_tcp_tunnels();
    }

    // A fixture that cannot be used: every operation of a cloud region answers an error naming the file and
    // the fault, and the catalogue still lists regions (never an empty list).
    void malformed_fixture_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("fault");
        const QByteArray types = R"("instance_types": [{"instance_type": "t"}])";
        QTest::newRow("missing file") << QByteArray() << "the file does not exist";
        QTest::newRow("not json") << QByteArray("{\"regions\": [") << "it is not JSON (at byte";
        QTest::newRow("array") << QByteArray("[]") << "it must hold one JSON object";
        QTest::newRow("no regions") << QByteArray("{" + types + "}") << "regions must list at least one region";
        QTest::newRow("region without name") << QByteArray("{\"regions\": [{\"kind\": \"aws\"}], " + types + "}")
                                             << "regions[0].name is missing";
        QTest::newRow("other kind") << QByteArray("{\"regions\": [{\"kind\": \"gcp\", \"name\": \"a\"}], " + types + "}")
                                    << "regions[0].kind must be \"aws\" or \"k8s\"";
        QTest::newRow("cluster without user")
            << QByteArray("{\"regions\": [{\"kind\": \"k8s\", \"name\": \"c\", \"email\": \"a@b.c\"}], " + types + "}")
            << "regions[0].password is missing";
        QTest::newRow("no types") << QByteArray("{\"regions\": [{\"name\": \"a\"}]}") << "instance_types must list at least one machine type";
        QTest::newRow("pending as text") << QByteArray("{\"regions\": [{\"name\": \"a\"}], " + types + ", \"timings\": {\"pending_ms\": \"2s\"}}")
                                         << "timings.pending_ms must be a number";
        QTest::newRow("pending too long") << QByteArray("{\"regions\": [{\"name\": \"a\"}], " + types + ", \"timings\": {\"pending_ms\": 99999999}}")
                                          << "timings.pending_ms must be between 0 and 600000";
        QTest::newRow("unknown operation")
            << QByteArray("{\"regions\": [{\"name\": \"a\", \"failures\": {\"reboot\": {\"message\": \"m\"}}}], " + types + "}")
            << "regions[0].failures.reboot is not an operation";
        QTest::newRow("bad error code")
            << QByteArray("{\"regions\": [{\"name\": \"a\", \"failures\": {\"launch\": {\"message\": \"m\", \"error_code\": \"OOPS\"}}}], " + types + "}")
            << "regions[0].failures.launch.error_code is not an error code";
        QTest::newRow("worker in no region")
            << QByteArray("{\"regions\": [{\"name\": \"a\"}], " + types + ", \"nodes\": [{\"name\": \"w\", \"region\": \"b\"}]}")
            << "nodes[0].region names no cloud-account region of the fixture";
        QTest::newRow("bad date")
            << QByteArray("{\"regions\": [{\"name\": \"a\", \"key_pairs\": [{\"name\": \"k\", \"created\": \"yesterday\"}]}], " + types + "}")
            << "regions[0].key_pairs[0].created must be a date and time";
        QTest::newRow("too large") << QByteArray(1100 * 1024, ' ') << "it is larger than 1024 KiB";
    }
    void malformed_fixture() {
        QFETCH(QByteArray, text);
        QFETCH(QString, fault);
        QString path = use_fixture(text);
        if (text.isEmpty()) {
            QFile::remove(path);
        }
        const CloudRegionPtr region = aws(QStringLiteral("a"));
        const std::vector<OPResult> results{cloud_manager_glbl().refresh_node_list(region).op_result,
                                            simulated_provider().launch({region, {}, {}, {}}).op_result,
                                            simulated_provider().list_instance_types(region).op_result,
                                            SimulatedProvider::aws_regions().op_result,
                                            UserManager().who_am_i(region, AWSCloudAuth()).op_result};
        for (const OPResult& r : results) {
            QVERIFY(!r.success);
            const QString msg = r.msg.value_or(QString());
            QVERIFY2(msg.startsWith(QStringLiteral("The simulation fixture %1 cannot be used: ").arg(path)), qPrintable(msg));
            QVERIFY2(msg.contains(fault), qPrintable(msg));
        }
        QVERIFY(!CloudRegions::get_aws_regions().empty());
    }

    // Outside a fixture every key pair and user call is NOT_CONFIGURED: with no simulation, and for a region the
    // simulation does not name.
    void accounts_not_configured_data() {
        QTest::addColumn<bool>("simulation");
        QTest::addColumn<QString>("region_name");
        QTest::newRow("no simulation") << false << "sim-north-1";
        QTest::newRow("real region during a simulation") << true << "us-east-1";
    }
    void accounts_not_configured() {
        QFETCH(bool, simulation);
        QFETCH(QString, region_name);
        if (simulation) core_conf_glbl().set_development_settings__simulation_fixture(COMMITTED);
        const CloudRegionPtr region = aws(region_name);
        const AWSCloudAuth auth;
        const UserManager users;
        const std::vector<std::pair<const char*, OPResult>> table{
            {"key pair", KeyPairManager(QDir::homePath()).get_latest_key_pair_name_and_path(region, auth, "u").op_result},
            {"who am i", users.who_am_i(region, auth).op_result},
            {"create user", users.create_vnt_user(region, auth, "new-user", "a@b.c").op_result},
            {"create keys", users.create_user_auth(region, auth, "sim-analyst").op_result},
            {"list", cloud_manager_glbl().refresh_node_list(region).op_result},
        };
        for (const auto& [what, r] : table) {
            QVERIFY2(!r.success, what);
            QCOMPARE(r.error_code, std::optional(OPResultErrorCode::NOT_CONFIGURED));
            QCOMPARE(r.msg, std::optional(QStringLiteral("AWS access is not available in this build")));
        }
        const auto e = vnt_test::error_of([&] { users.get_my_instance_profile(region, auth); });
        QVERIFY(e);
        QCOMPARE(e->kind(), ErrorKind::NotConfigured);
        QCOMPARE(e->message(), QStringLiteral("AWS access is not available in this build"));
    }

    // The newest key pair of the region and its file under the folder; a region without any gets one made, its
    // private key written for the owner only, and it is the one answered from then on.
    void key_pairs_from_the_fixture() {
        core_conf_glbl().set_development_settings__simulation_fixture(COMMITTED);
        const KeyPairManager manager(core_conf_glbl().get_key_pairs_dir());
        const KeyPairResult north = manager.get_latest_key_pair_name_and_path(aws("sim-north-1"), AWSCloudAuth(), "u");
        QVERIFY(north.op_result.success);
        QCOMPARE(north.key_pair_name, QStringLiteral("vantora-sim-2026-06"));
        QCOMPARE(north.key_pair_full_path, core_conf_glbl().get_key_pairs_dir() + QStringLiteral("/vantora-sim-2026-06.pem"));
        QVERIFY(!QFile::exists(north.key_pair_full_path));  // the fixture's pairs were made elsewhere
        const KeyPairResult south = manager.get_latest_key_pair_name_and_path(aws("sim-south-1"), AWSCloudAuth(), "u");
        QVERIFY2(south.op_result.success, qPrintable(south.op_result.msg.value_or(QString())));
        QVERIFY2(south.key_pair_name.startsWith(QStringLiteral("vantora-sim-south-1-")), qPrintable(south.key_pair_name));
        QCOMPARE(south.key_pair_full_path, core_conf_glbl().get_key_pairs_dir() + '/' + south.key_pair_name + QStringLiteral(".pem"));
        QFile key(south.key_pair_full_path);
        QVERIFY(key.open(QIODevice::ReadOnly));
        QVERIFY(key.readAll().startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(key.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        const KeyPairResult again = KeyPairManager(core_conf_glbl().get_key_pairs_dir())
                                        .get_latest_key_pair_name_and_path(aws("sim-south-1"), AWSCloudAuth(), "u");
        QVERIFY(again.op_result.success);
        QCOMPARE(again.key_pair_name, south.key_pair_name);
        QCOMPARE(QDir(core_conf_glbl().get_key_pairs_dir()).entryList({QStringLiteral("vantora-sim-south-1-*")}, QDir::Files).size(), 1);
    }

    // Who am I, the instance profile, a new user and its keys; a taken or bad name, keys for nobody.
    void users_from_the_fixture() {
        core_conf_glbl().set_development_settings__simulation_fixture(COMMITTED);
        const CloudRegionPtr region = aws(QStringLiteral("sim-north-1"));
        const AWSCloudAuth auth;
        const UserManager users;
        const CloudUserResult me = users.who_am_i(region, auth);
        QVERIFY(me.op_result.success);
        QCOMPARE(me.user->account_id, QStringLiteral("123456789012"));
        QCOMPARE(me.user->username, QStringLiteral("sim-admin"));
        QCOMPARE(users.get_my_instance_profile(region, auth), std::optional(QStringLiteral("vantora-sim-worker")));

        const CloudUserResult made = users.create_vnt_user(region, auth, "analyst.two", "two@example.com", true);
        QVERIFY(made.op_result.success);
        QCOMPARE(made.user->username, QStringLiteral("analyst.two"));
        QCOMPARE(made.user->account_id, QStringLiteral("123456789012"));
        QVERIFY(made.user->is_vnt_admin);
        const CloudAuthResult keys = users.create_user_auth(region, auth, "analyst.two");
        QVERIFY(keys.op_result.success);
        QVERIFY(QRegularExpression("^AKIA[A-Z2-7]{16}$").match(keys.cloud_auth->aws_access_key_id).hasMatch());
        QCOMPARE(keys.cloud_auth->aws_secret_access_key.size(), 40);
        QVERIFY(users.create_user_auth(region, auth, "sim-analyst").op_result.success);

        const std::vector<std::tuple<QString, OPResult, OPResultErrorCode>> refusals{
            {"The account already has a user named analyst.two", users.create_vnt_user(region, auth, "analyst.two", "").op_result,
             OPResultErrorCode::USER_INPUT},
            {"The account already has a user named sim-analyst", users.create_vnt_user(region, auth, "sim-analyst", "").op_result,
             OPResultErrorCode::USER_INPUT},
            {"A user name has 1 to 64 letters, digits or + = , . @ _ -", users.create_vnt_user(region, auth, "two words", "").op_result,
             OPResultErrorCode::USER_INPUT},
            {"The account has no user named nobody", users.create_user_auth(region, auth, "nobody").op_result,
             OPResultErrorCode::NOT_FOUND},
        };
        for (const auto& [msg, r, code] : refusals) {
            QVERIFY(!r.success);
            QCOMPARE(r.msg, std::optional(msg));
            QCOMPARE(r.error_code, std::optional(code));
        }
    }

    // Access denied for who am I, and key creation failing after the user was made (the user stays).
    void account_failures() {
        QJsonObject f = small_fixture(QStringLiteral("r-acct"));
        f.insert("account", QJsonObject{
            {"failures", QJsonObject{{"who_am_i", QJsonObject{{"message", "Access denied"}, {"error_code", "ACCESS_DENIED"}}},
                                     {"create_user_auth", QJsonObject{{"message", "Key limit reached"}}}}}});
        use_fixture(f);
        const CloudRegionPtr region = aws(QStringLiteral("r-acct"));
        const UserManager users;
        const CloudUserResult me = users.who_am_i(region, AWSCloudAuth());
        QVERIFY(!me.user);
        QCOMPARE(me.op_result.error_code, std::optional(OPResultErrorCode::ACCESS_DENIED));
        QCOMPARE(me.op_result.msg, std::optional(QStringLiteral("Access denied")));
        QCOMPARE(users.get_my_instance_profile(region, AWSCloudAuth()), std::nullopt);
        QVERIFY(users.create_vnt_user(region, AWSCloudAuth(), "fresh", "").op_result.success);
        const CloudAuthResult keys = users.create_user_auth(region, AWSCloudAuth(), "fresh");
        QVERIFY(!keys.cloud_auth);
        QCOMPARE(keys.op_result.msg, std::optional(QStringLiteral("Key limit reached")));
        QCOMPARE(keys.op_result.error_code, std::optional(OPResultErrorCode::INTERNAL));
        QCOMPARE(users.create_vnt_user(region, AWSCloudAuth(), "fresh", "").op_result.msg,
                 std::optional(QStringLiteral("The account already has a user named fresh")));
    }
};

// Run again with VNT_SECOND_APP_HOME set, this program is the second application of the suite's home.
int main(int argc, char** argv) {
    vnt_test::prepare_env();
    if (qEnvironmentVariableIsSet("VNT_SECOND_APP_HOME")) {
        QCoreApplication app(argc, argv);
        return second_application();
    }
    QApplication app(argc, argv);
    TestCoreSimulated tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_core_simulated.moc"
