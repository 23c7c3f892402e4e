// Regions and their providers: the region catalogue and machine types, local containers through a fake
// `docker` first on PATH (exact argument lists, both listing shapes, engine down and unreadable answers as
// errors, a launch that runs a real agent through to a worker session), the cloud-account provider's refusals,
// and the image pull through a fake terminal.
#include "readiness_cases.h"
#include "test_common.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/conf.h"
#include "vantoracore/container.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantoracore;

namespace {

// The fake engine: logs each argv as a JSON line to calls.jsonl and answers from scenario.json, keyed by the
// first argument: {"out": text, "err": text, "rc": code}. "run" with "agent": true starts a real agent (its
// token from the -v mount), "port" with "agent": true reports its port as 7700's, "stop"/"rm" end it.
const char* const FAKE_ENGINE =
    "#!/usr/bin/python3\n"
    "import json, os, subprocess, sys, time\n"
    "d = os.path.dirname(os.path.abspath(__file__))\n"
    "args = sys.argv[1:]\n"
    "with open(os.path.join(d, \"calls.jsonl\"), \"a\") as f:\n"
    "    f.write(json.dumps([os.path.basename(sys.argv[0])] + args) + \"\\n\")\n"
    "with open(os.path.join(d, \"scenario.json\")) as f:\n"
    "    sc = json.load(f)\n"
    "a = sc.get(args[0] if args else \"\", {})\n"
    "pidfile = os.path.join(d, \"agent.pid\")\n"
    "portfile = os.path.join(d, \"agent.port\")\n"
    "if a.get(\"agent\") and args[0] == \"run\":\n"
    "    token = args[args.index(\"-v\") + 1].split(\":\")[0]\n"
    "    home = os.path.join(d, \"agent-home\")\n"
    "    os.makedirs(home, exist_ok=True)\n"
    "    p = subprocess.Popen([sc[\"agent_exe\"], \"agent\", \"--home\", home, \"--port\", \"0\", \"--port-file\", portfile,\n"
    "                          \"--token-file\", token, \"--idle-seconds\", \"120\"],\n"
    "                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,\n"
    "                         start_new_session=True)\n"
    "    with open(pidfile, \"w\") as f:\n"
    "        f.write(str(p.pid))\n"
    "if a.get(\"agent\") and args[0] == \"port\":\n"
    "    for _ in range(200):\n"
    "        if os.path.exists(portfile) and open(portfile).read().strip():\n"
    "            break\n"
    "        time.sleep(0.05)\n"
    "    port = open(portfile).read().strip() if os.path.exists(portfile) else \"\"\n"
    "    if port:\n"
    "        sys.stdout.write(\"7700/tcp -> 127.0.0.1:%s\\n\" % port)\n"
    "if a.get(\"agent\") and args[0] in (\"stop\", \"rm\") and os.path.exists(pidfile):\n"
    "    try:\n"
    "        os.kill(int(open(pidfile).read()), 15)\n"
    "    except OSError:\n"
    "        pass\n"
    "    os.remove(pidfile)\n"
    "    if os.path.exists(portfile):\n"
    "        os.remove(portfile)\n"
    "time.sleep(a.get(\"sleep\", 0))\n"
    "sys.stdout.write(a.get(\"out\", \"\"))\n"
    "sys.stderr.write(a.get(\"err\", \"\"))\n"
    "sys.exit(a.get(\"rc\", 0))\n";

// CID and CID2 have the form of a full container id, 64 lower case hex digits, because the
// provider takes the answer to "run" as an id and refuses text that is none. CID is the container
// most tests act on; CID2 stands for another container beside it.
const QString CID = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString CID2 = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");
// This uuid names a folder under ContainerProvider::containers_dir(), where the token of a
// container_node() record lies. Several tests create, replace or delete that one folder, so each
// that depends on its state sets it up itself instead of trusting what an earlier test left.
const QString UUID1 = QStringLiteral("11111111-2222-3333-4444-555555555555");

// A live process that is no zombie.
bool process_alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process that has ended and been reaped has no entry in /proc, so the failed open is the
    // usual way this turns false. A pid of 0 or less, as an unreadable pid file would give, is
    // never alive.
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    // The program's name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the search is from the end. In "42 (a) b) Z 1" the last one is at index 8
    // and the state letter, one space further, at index 10.
    const qsizetype close = s.lastIndexOf(')');
    // A zombie keeps its /proc entry until its parent reaps it. The agent's parent is the fake
    // engine, which exits at once, so when the entry goes is not in this test's hands; state Z
    // therefore counts as ended.
    return !(close > 0 && close + 2 < s.size() && s.at(close + 2) == 'Z');
}

// The labels of a container this home started, in docker's text form.
QString this_home() { return QStringLiteral("vantora.home=") + ContainerProvider::home_label_value(); }

// Turns the setting on at every call, since the region list gives no container region while it is
// off. Tests can thus call this in any order, but a test of the switched-off state has to make its
// checks before its first call here.
CloudRegionPtr container_region() {
    core_conf_glbl().set_cloud__local_container_enabled(true);
    return CloudRegions::get_local_container_region();
}

}  // namespace

class TestCoreRegions : public QObject {
    Q_OBJECT

    QString m_bin;  // the fake programs' folder, first on PATH
    // PATH as it was before the fake folder was put in front; cleanupTestCase() restores it.
    QByteArray m_path;

    // Replaces the whole scenario, so no answer from an earlier one stays. A verb without an entry
    // gets the fake's defaults, empty output and exit code 0, which for "ps" reads as a listing
    // without workers. A check that fails in this helper marks the test as failed but returns from
    // the helper alone.
    void scenario(const QJsonObject& s) {
        QJsonObject full = s;
        // The fake needs the path of the agent program when "run" is marked with "agent"; adding
        // it to every scenario saves the tests from naming it.
        full.insert(QStringLiteral("agent_exe"), QStringLiteral(VNT_WORKER_EXE));
        QFile f(m_bin + QStringLiteral("/scenario.json"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(full).toJson());
    }

    // Each recorded call as its argv (program name first).
    QList<QStringList> calls() const {
        QList<QStringList> out;
        QFile f(m_bin + QStringLiteral("/calls.jsonl"));
        // The fake creates the file at its first call, so no file means that the engine was not
        // run. The refusal tests rely on this empty list.
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            // The fake ends each record with a newline, so the split leaves an empty last piece
            // that is no call.
            if (line.isEmpty()) continue;
            QStringList argv;
            // Index 0 is the name the program was called by, index 1 the verb and the rest its
            // arguments: {"docker", "stop", CID}. Tests look for a verb with value(1), which gives
            // an empty text for a shorter call instead of failing an assertion.
            for (const QJsonValue& v : QJsonDocument::fromJson(line).array()) argv << v.toString();
            out << argv;
        }
        return out;
    }

    void write_program(const QString& name, const QByteArray& text) {
        QFile f(m_bin + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        // Closed before anything can run it: the text has to be flushed, and Linux refuses to
        // execute a file that is still open for writing.
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Builds one verb's entry under the keys the fake reads. answer({}, 125, "no") makes the
    // engine print nothing on standard output, "no" on standard error, and exit with 125.
    static QJsonObject answer(const QString& out, int rc = 0, const QString& err = {}) {
        return QJsonObject{{QStringLiteral("out"), out}, {QStringLiteral("rc"), rc}, {QStringLiteral("err"), err}};
    }

    // A new record at each call, so a state that one provider call sets is not seen by the next
    // check. It has no name; tests whose expected message contains the worker's name set it
    // themselves.
    static CloudNodePtr container_node(const QString& id = CID, const QString& uuid = UUID1) {
        auto node = std::make_shared<CloudNode>();
        node->instance_id = id;
        node->uuid = uuid;
        node->region = container_region();
        return node;
    }

private Q_SLOTS:
    void initTestCase() {
        // The application's state is pointed at a folder under this run's home before any path is
        // taken from it, as containers_dir() and the home label depend on the home.
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        m_bin = QDir::homePath() + QStringLiteral("/fakebin");
        QVERIFY(QDir().mkpath(m_bin));
        write_program(QStringLiteral("docker"), FAKE_ENGINE);
        m_path = qgetenv("PATH");
        // The rest of PATH stays behind the fake folder because the fake terminal's scripts find
        // dirname and mv through it.
        qputenv("PATH", QFile::encodeName(m_bin) + ':' + m_path);
        core_conf_glbl().set_container__engine(QStringLiteral("docker"));
    }

    void init() {
        // Runs before each test and each of its data rows. The tests index calls() from the start,
        // as in calls().value(0), so one line left from the row before would shift every position.
        // The engine is set again because engine_down() switches it to podman.
        QFile::remove(m_bin + QStringLiteral("/calls.jsonl"));
        core_conf_glbl().set_container__engine(QStringLiteral("docker"));
    }

    void cleanupTestCase() {
        // An agent a failed end-to-end run left behind.
        QFile pid(m_bin + QStringLiteral("/agent.pid"));
        // The fake deletes agent.pid when a "stop" or "rm" marked with "agent" ends the agent, so
        // the file is still here just when no such call came. SIGKILL is used since nothing waits
        // for the agent to end in order.
        if (pid.open(QIODevice::ReadOnly)) ::kill(static_cast<pid_t>(pid.readAll().trimmed().toLongLong()), SIGKILL);
        qputenv("PATH", m_path);
    }

    // ---- regions and machine types ----

    void region_catalogue() {
        const CloudRegionPtr local = CloudRegions::get_local_region();
        QVERIFY(local && local->is_local);
        QCOMPARE(local->type_name(), QStringLiteral("LocalRegion"));

        // With the switch off, both the direct getter and find() give null. This part must stand
        // before container_region(), which turns the switch on and leaves it on.
        core_conf_glbl().set_cloud__local_container_enabled(false);
        QVERIFY(!CloudRegions::get_local_container_region());
        QVERIFY(!CloudRegions::find(QStringLiteral("local_container"), QStringLiteral("local_container")));
        const CloudRegionPtr container = container_region();
        QVERIFY(container && container->is_local_container);
        QCOMPARE(container->type_name(), QStringLiteral("LocalContainerRegion"));
        QCOMPARE(CloudRegions::get_local_container_region(), container);  // kept until a reset
        CloudRegions::reset_region_list();
        const CloudRegionPtr again = CloudRegions::get_local_container_region();
        // A reset makes a new region object, while its key stays the same. Code that holds a
        // region over a reset must compare hash_key(), not the pointer.
        QVERIFY(again != container);
        QCOMPARE(again->hash_key(), container->hash_key());

        const CloudRegionList aws = CloudRegions::get_aws_regions();
        // The number of regions is only bounded from below, so the list may grow; the first entry
        // and its names are fixed.
        QVERIFY(aws.size() >= 10);
        QCOMPARE(aws.front()->name, QStringLiteral("us-east-1"));
        QCOMPARE(aws.front()->long_name, QStringLiteral("US East (N. Virginia)"));
        QCOMPARE(aws.front()->type_name(), QStringLiteral("AWSRegion"));
        QVERIFY(!aws.front()->short_name.isEmpty());

        // Found by cloud or by kind name, and by hash key; unknown names give none.
        QCOMPARE(CloudRegions::find(QStringLiteral("aws"), QStringLiteral("eu-west-1"))->long_name, QStringLiteral("Europe (Ireland)"));
        // A hash key is the cloud's name, a colon and the region's name, whichever of the two
        // names the search used: "AWSRegion" and "eu-west-1" give "aws:eu-west-1".
        // find_with_hash_key() goes the other way, and for the container region both halves are
        // "local_container".
        QCOMPARE(CloudRegions::find(QStringLiteral("AWSRegion"), QStringLiteral("eu-west-1"))->hash_key(), QStringLiteral("aws:eu-west-1"));
        QVERIFY(!CloudRegions::find(QStringLiteral("aws"), QStringLiteral("mars-1")));
        QVERIFY(!CloudRegions::find(QStringLiteral("k8s"), QStringLiteral("eu-west-1")));
        QCOMPARE(CloudRegions::find_with_hash_key(QStringLiteral("local_container:local_container"))->type_name(),
                 QStringLiteral("LocalContainerRegion"));
        QVERIFY(!CloudRegions::find_with_hash_key(QStringLiteral("aws:nowhere")));

        // Cluster regions come only from the accounts' source, in its order, fresh at each call.
        QVERIFY(CloudRegions::get_k8s_regions().empty());
        // Counts how often the source is asked. Two listings must give exactly 2, which shows that
        // the result is not kept; the count is compared before find(), which may ask the source as
        // well.
        int built = 0;
        CloudRegions::set_cluster_regions_source([&built] {
            ++built;
            return CloudRegionList{std::make_shared<K8sRegion>(QStringLiteral("b")), std::make_shared<K8sRegion>(QStringLiteral("a"))};
        });
        const CloudRegionList k8s = CloudRegions::get_k8s_regions();
        QCOMPARE(k8s.size(), size_t(2));
        QCOMPARE(k8s[0]->name, QStringLiteral("b"));
        // Different pointers for the same name: records of cluster regions are built anew by each
        // listing, so they too must be compared by key.
        QVERIFY(CloudRegions::get_k8s_regions()[0] != k8s[0]);
        QCOMPARE(built, 2);
        QCOMPARE(CloudRegions::find(QStringLiteral("K8sRegion"), QStringLiteral("a"))->hash_key(), QStringLiteral("k8s:a"));
        // The source holds a reference to the local counter above, so it has to be taken out
        // before this function returns; a later listing would otherwise write to a variable that
        // no longer exists.
        CloudRegions::set_cluster_regions_source({});
        QVERIFY(CloudRegions::get_k8s_regions().empty());
    }

    // The comparison goes by position: the same two names in another order are a different list,
    // as is a list with one name more, and two empty lists are the same.
    void region_lists_same_data() {
        QTest::addColumn<QStringList>("a");
        QTest::addColumn<QStringList>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << QStringList{"us-east-1", "eu-west-1"} << QStringList{"us-east-1", "eu-west-1"} << true;
        QTest::newRow("order") << QStringList{"us-east-1", "eu-west-1"} << QStringList{"eu-west-1", "us-east-1"} << false;
        QTest::newRow("length") << QStringList{"us-east-1"} << QStringList{"us-east-1", "eu-west-1"} << false;
        QTest::newRow("empty") << QStringList{} << QStringList{} << true;
    }
    void region_lists_same() {
        QFETCH(QStringList, a);
        QFETCH(QStringList, b);
        QFETCH(bool, same);
        auto build = [](const QStringList& names) {
            CloudRegionList out;
            for (const QString& n : names) out.push_back(std::make_shared<AWSRegion>(n));  // fresh records each time
            return out;
        };
        // The two lists never share a record, so a true answer can come only from comparing the
        // regions' data and not their pointers.
        QCOMPARE(CloudRegions::are_region_lists_same(build(a), build(b)), same);
    }

    void instance_types() {
        const auto local = CloudInstances::find(QStringLiteral("local"), QStringLiteral("local.container"));
        QVERIFY(local);
        QCOMPARE(local->cloud, QStringLiteral("local"));
        // A type is known only under its own cloud: the container type is not found under "aws",
        // though the name exists.
        QVERIFY(!CloudInstances::find(QStringLiteral("aws"), QStringLiteral("local.container")));
        QVERIFY(!CloudInstances::find(QStringLiteral("aws"), QStringLiteral("z9.huge")));

        const auto aws = CloudInstances::filter(QStringLiteral("aws"));
        QVERIFY(!aws.empty());
        int defaults = 0;
        for (const CloudInstanceTypeDef& d : aws) {
            // Exactly one type of the cloud may be marked as default; none or two would leave the
            // preselected machine undefined.
            defaults += d.default_ ? 1 : 0;
            QVERIFY(!d.cloud.startsWith(QStringLiteral("local")));
            QVERIFY(d.cpu_cores > 0 && d.memory_gb > 0);
        }
        QCOMPARE(defaults, 1);
        size_t in_families = 0;
        for (const CloudInstanceFamily& f : CloudInstanceFamily::to_list(QStringLiteral("aws"))) {
            QVERIFY(!f.name.isEmpty() && !f.types.empty());
            in_families += f.types.size();
        }
        // The families must split the cloud's types without rest. A type that is in no family
        // makes the sum too small, one that is in two families makes it too large.
        QCOMPARE(in_families, aws.size());
        QVERIFY(CloudInstances::find(QStringLiteral("aws"), QStringLiteral("g4dn.xlarge"))->gpu_cores > 0);
    }

    // A worker's record carries its whole machine type; a record without one, or a type without local disk,
    // gives nulls rather than made-up values.
    void node_dict_instance_type() {
        CloudNode node;
        node.name = QStringLiteral("w1");
        // A missing key would give an undefined value, for which isNull() is false, so this also
        // checks that the key is written.
        QVERIFY(node.to_dict().value(QStringLiteral("instance_type_def")).isNull());

        node.instance_type_def = CloudInstanceTypeDef{.instance_type = QStringLiteral("m.big"), .cpu_cores = 8,
                                                      .memory_gb = 32.5, .gpu_cores = 1, .cloud = QStringLiteral("aws"),
                                                      .network = QStringLiteral("Up to 10 Gigabit"), .power = 4,
                                                      .local_ssd = 120, .default_ = true};
        const QJsonObject full = node.to_dict().value(QStringLiteral("instance_type_def")).toObject();
        // The whole object is compared, so a key added to, renamed in or dropped from the record
        // has to be changed here too. The field default_ appears as "default".
        const QJsonObject expected{{"instance_type", "m.big"}, {"cloud", "aws"},  {"network", "Up to 10 Gigabit"},
                                   {"power", 4},              {"cpu_cores", 8},  {"memory_gb", 32.5},
                                   {"gpu_cores", 1},          {"local_ssd", 120}, {"default", true}};
        QCOMPARE(full, expected);

        // local_ssd is optional: without a value its key stays in the record with null, so a
        // reader can tell "no local disk" from a size of 0.
        node.instance_type_def->local_ssd.reset();
        const QJsonObject no_disk = node.to_dict().value(QStringLiteral("instance_type_def")).toObject();
        QVERIFY(no_disk.contains(QStringLiteral("local_ssd")));
        QVERIFY(no_disk.value(QStringLiteral("local_ssd")).isNull());
        QCOMPARE(no_disk.value(QStringLiteral("instance_type")).toString(), QStringLiteral("m.big"));
    }

    // ---- the container provider ----

    void launch_runs_labelled_container() {
        QFile range_file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        QVERIFY(range_file.open(QIODevice::ReadOnly));
        // The kernel separates the two numbers with a tab and ends with a newline; simplified()
        // turns that into single spaces. "32768\t60999\n" becomes "32768" and "60999", the first
        // and the last port for outgoing connections.
        const QStringList range = QString::fromLatin1(range_file.readAll()).simplified().split(QLatin1Char(' '));
        const int outgoing_last = range.value(1).toInt();
        // The other worker's block of ports below starts at the next port and has 65531 minus this
        // number of entries, so at least one port must be left. With 60999 it starts at 61000, has
        // 4532 entries and ends at 65531, which leaves 65532 to 65535 free.
        QVERIFY(outgoing_last < 65531);
        // Another worker (stopped, podman's shape) publishes all the ports above that range but the last four:
        // they are its again at its Resume.
        const QString other = QStringLiteral("[{\"ID\":\"%1\",\"Names\":[\"other\"],\"Labels\":{\"vantora.worker\":\"1\"},"
                                             "\"State\":\"exited\",\"Ports\":[{\"host_ip\":\"127.0.0.1\",\"container_port\":7700,"
                                             "\"host_port\":%2,\"range\":%3,\"protocol\":\"tcp\"}]}]")
                                  .arg(CID2, QString::number(outgoing_last + 1), QString::number(65531 - outgoing_last));
        scenario({{QStringLiteral("run"), answer(CID + QStringLiteral("\n"))}, {QStringLiteral("ps"), answer(other)}});
        ContainerProvider provider;
        // The third argument, the machine type, is left out on purpose, so that the limits checked
        // further down are the provider's default. The image is given with its tag.
        const ProviderNodeResult r = provider.launch({container_region(), QStringLiteral("my-worker-1"), std::nullopt,
                                                      QStringLiteral("vantora/worker:1.4.2")});
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        QCOMPARE(r.node->instance_id, CID);
        QCOMPARE(r.node->name, QStringLiteral("my-worker-1"));
        // The uuid is made by the launch, so the token's path can be put together only now.
        const QString token = ContainerProvider::containers_dir() + QLatin1Char('/') + r.node->uuid + QStringLiteral("/token");
        QList<QStringList> got = calls();
        // One listing and one "run", with no further question to the engine. After takeFirst()
        // below, got[0] is the "run".
        QCOMPARE(got.size(), 2);
        // The listing first: which host ports the engine's other workers publish.
        QCOMPARE(got.takeFirst(), (QStringList{"docker", "ps", "-a", "--format", "{{json .}}", "--filter", "label=vantora.worker=1"}));
        // Each published port gets a host port of its own on 127.0.0.1, outside the kernel's range for outgoing
        // connections (where any program's connection could take it while the worker is stopped), free now and
        // none of the other worker's.
        QStringList published;
        // Collects the four host ports; a set, so a port given twice shows as a size below 4.
        QSet<int> hosts;
        for (const int inside : {7700, 8888, 5000, 8080}) {
            const int at = int(got[0].indexOf(QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:\\d+:%1").arg(inside))));
            QVERIFY2(at > 0 && got[0][at - 1] == QLatin1String("-p"), qPrintable(got[0].join(QLatin1Char(' '))));
            const int host = got[0][at].section(QLatin1Char(':'), 1, 1).toInt();
            // Two places are allowed: from 1024 up to the start of the outgoing range, and the
            // ports above 65531. With a range of 32768 to 60999 that is 1024 to 32767 and 65532 to
            // 65535, as the listed worker takes the block from 61000 to 65531.
            QVERIFY2(host >= 1024 && (host < range.value(0).toInt() || host > 65531), qPrintable(got[0][at]));
            hosts.insert(host);
            QTcpServer probe;
            // Listening on the port proves that nothing holds it. The probe gives it back at the
            // end of each round.
            QVERIFY2(probe.listen(QHostAddress::LocalHost, quint16(host)), qPrintable(got[0][at]));
            // The chosen ports differ between runs, so the expected options are copied from the
            // actual ones. The comparison of the complete call further down still fixes their
            // order: 7700, 8888, 5000, 8080.
            published << QStringLiteral("-p") << got[0][at];
        }
        QCOMPARE(hosts.size(), 4);
        const QStringList expected = QStringList{QStringLiteral("docker"), QStringLiteral("run"), QStringLiteral("-d"),
                                                 QStringLiteral("--label"), QStringLiteral("vantora.worker=1"),
                                                 QStringLiteral("--label"), QStringLiteral("vantora.uuid=") + r.node->uuid,
                                                 QStringLiteral("--label"), this_home(),
                                                 QStringLiteral("--name"), QStringLiteral("my-worker-1")} +
                                     published + QStringList{QStringLiteral("-v"), token + QStringLiteral(":/run/vnt/token:ro")};
        // Not root: this user, mapped in.
        QStringList user;
        // User and group 1000 give "--user 1000:1000". Under root the option is absent and the
        // image's own user runs, which is why the token's owner is then WORKER_UID in the check
        // below.
        if (::geteuid() != 0) user << QStringLiteral("--user") << QStringLiteral("%1:%2").arg(::geteuid()).arg(::getegid());
        // Without a type asked for, the region's one machine type gives the limits.
        const CloudInstanceTypeDef type = ContainerProvider::machine_type();
        // Memory goes to the engine in whole mebibytes, so 2.5 becomes "2560m", while the label
        // carries the figure as it is. A listing reads the limits back from these labels.
        const QStringList limits{QStringLiteral("--cpus"), QString::number(type.cpu_cores),
                                 QStringLiteral("--memory"), QStringLiteral("%1m").arg(qRound64(type.memory_gb * 1024)),
                                 QStringLiteral("--label"), QStringLiteral("vantora.cpus=") + QString::number(type.cpu_cores),
                                 QStringLiteral("--label"), QStringLiteral("vantora.memory_gb=") + QString::number(type.memory_gb)};
        // Nothing inside gains a privilege.
        const QStringList unprivileged{QStringLiteral("--cap-drop=all"), QStringLiteral("--security-opt=no-new-privileges")};
        // The complete argument list is compared, in order. The image must come last: the engine
        // takes whatever follows it as the command to run in the container, so an option placed
        // after it would have no effect.
        QCOMPARE(got[0], expected + user + unprivileged + limits + QStringList{QStringLiteral("vantora/worker:1.4.2")});
        QFile t(token);
        QVERIFY(t.open(QIODevice::ReadOnly));
        QCOMPARE(t.readAll().size(), 64);  // 256 bits, hex
        // A plain file of its own, the image's user's under root (so the container can read it), else ours.
        struct stat st {};
        // lstat does not follow a link, so a token that is a link would fail the next check even
        // when it points to a regular file.
        QCOMPARE(::lstat(QFile::encodeName(token).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_uid, ::geteuid() == 0 ? uid_t(ContainerProvider::WORKER_UID) : ::geteuid());
        // The token lets its holder into the worker, so no read or write bit may be set for the
        // group or for others.
        QCOMPARE(t.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    void launch_refusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("image");
        QTest::addColumn<int>("rc");
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("engine_called");
        // In the rows with engine_called false the fake would accept the launch: it is ready to
        // answer with exit code 0 and a good id. A refusal there can come only from the provider's
        // own check of the name or the image.
        QTest::newRow("upper case name") << "My-Worker" << "" << 0 << CID << false;
        QTest::newRow("name with space") << "a b" << "" << 0 << CID << false;
        QTest::newRow("trailing newline") << "w\n" << "" << 0 << CID << false;
        QTest::newRow("leading dash") << "-w" << "" << 0 << CID << false;
        QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << "" << 0 << CID << false;
        QTest::newRow("another image") << "w" << "evil/image:1" << 0 << CID << false;
        QTest::newRow("bad tag") << "w" << "vantora/worker:-x" << 0 << CID << false;
        // The last two rows do reach the engine. One gets a failing exit code; the other gets exit
        // code 0 with text that is no container id, which must not be taken as a launch.
        QTest::newRow("engine refuses") << "w" << "" << 125 << "" << true;
        QTest::newRow("no id in answer") << "w" << "" << 0 << "Unable to find image" << true;
    }
    void launch_refusals() {
        QFETCH(QString, name);
        QFETCH(QString, image);
        QFETCH(int, rc);
        QFETCH(QString, out);
        QFETCH(bool, engine_called);
        scenario({{QStringLiteral("run"), answer(out, rc, QStringLiteral("daemon said no"))}});
        const QDir containers(ContainerProvider::containers_dir());
        // Counted before and after instead of expecting none, because other tests leave token
        // folders here. The later count uses a new QDir, as an object may keep the listing it read
        // earlier.
        const qsizetype folders_before = containers.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        ContainerProvider provider;
        LaunchArgs args{container_region(), name, std::nullopt, std::nullopt};
        if (!image.isEmpty()) args.instance_template_id = image;
        const ProviderNodeResult r = provider.launch(args);
        QVERIFY(!r.node);
        QVERIFY(!r.op_result.success);
        QVERIFY(!r.op_result.msg.value_or(QString()).isEmpty());
        // An empty list of calls means that not even the listing was asked for when the name or
        // the image is refused.
        QCOMPARE(!calls().isEmpty(), engine_called);
        // No token folder stays behind for a container that was never made.
        QCOMPARE(QDir(ContainerProvider::containers_dir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), folders_before);
    }

    void listing_shapes_data() {
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("uuids");
        QTest::addColumn<QList<int>>("states");
        const QString docker = QStringLiteral(
            "{\"ID\":\"%1\",\"Names\":\"worker-a\",\"Labels\":\"vantora.worker=1,vantora.uuid=%3,%4\",\"State\":\"running\",\"Image\":\"vantora/worker:1.4.2\"}"
            "\n"
            "{\"ID\":\"%2\",\"Names\":\"worker-b\",\"Labels\":\"vantora.uuid=u2,%4,vantora.worker=1\",\"State\":\"exited\",\"Image\":\"vantora/worker:1.4.2\"}"
            "\n").arg(CID, CID2, UUID1, this_home());
        // The array shape differs from the line shape in more than the brackets: the key is "Id",
        // the names are a list whose first entry is the worker's name, and the labels are an
        // object. In the line shape the labels are one comma-separated text, given in a different
        // order per worker so that position cannot matter.
        const QString podman = QStringLiteral(
            "[{\"Id\":\"%1\",\"Names\":[\"worker-a\"],\"Labels\":{\"vantora.worker\":\"1\",\"vantora.uuid\":\"%3\",\"vantora.home\":\"%4\"},\"State\":\"running\"},"
            "{\"Id\":\"%2\",\"Names\":[\"worker-b\",\"alias\"],\"Labels\":{\"vantora.uuid\":\"u2\",\"vantora.home\":\"%4\"},\"State\":\"created\"}]")
                                   .arg(CID, CID2, UUID1, ContainerProvider::home_label_value());
        QTest::newRow("docker lines") << docker << true << QStringList{"worker-a", "worker-b"} << QStringList{UUID1, "u2"}
                                      << QList<int>{int(NodeState::RUNNING), int(NodeState::STOPPED)};
        // "created" means that the container exists but has not run yet, which is PENDING, while
        // "exited" in the row above is STOPPED.
        QTest::newRow("podman array") << podman << true << QStringList{"worker-a", "worker-b"} << QStringList{UUID1, "u2"}
                                      << QList<int>{int(NodeState::RUNNING), int(NodeState::PENDING)};
        QTest::newRow("no workers") << "\n" << true << QStringList{} << QStringList{} << QList<int>{};
        QTest::newRow("empty array") << "[]" << true << QStringList{} << QStringList{} << QList<int>{};
        // From here on the engine ended with exit code 0 but its text is no listing. Each such
        // answer has to be an error: taken as an empty list, it would make existing workers vanish
        // from the application. One entry without an id is enough to refuse the answer.
        QTest::newRow("bare format word") << "json\njson\n" << false << QStringList{} << QStringList{} << QList<int>{};
        QTest::newRow("table output") << "CONTAINER ID   IMAGE\n" << false << QStringList{} << QStringList{} << QList<int>{};
        QTest::newRow("cut array") << "[{\"Id\":\"" << false << QStringList{} << QStringList{} << QList<int>{};
        QTest::newRow("no id") << "{\"Names\":\"x\",\"State\":\"running\"}" << false << QStringList{} << QStringList{} << QList<int>{};
    }
    void listing_shapes() {
        QFETCH(QString, out);
        QFETCH(bool, success);
        QFETCH(QStringList, names);
        QFETCH(QStringList, uuids);
        QFETCH(QList<int>, states);
        scenario({{QStringLiteral("ps"), answer(out)}});
        ContainerProvider provider;
        const ListResult<CloudNodePtr> r = provider.list_nodes(container_region());
        QCOMPARE(calls().value(0), (QStringList{"docker", "ps", "-a", "--format", "{{json .}}", "--filter", "label=vantora.worker=1"}));
        QCOMPARE(r.op_result.success, success);
        // A failed listing carries no items, not even part of them, and its message quotes the
        // verb that failed.
        if (!success) {
            QVERIFY(r.items.empty());
            QVERIFY(r.op_result.msg.value_or(QString()).contains(QStringLiteral("\"ps\"")));
            return;
        }
        QCOMPARE(int(r.items.size()), names.size());
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(r.items[i]->name, names[i]);
            QCOMPARE(r.items[i]->uuid, uuids[i]);
            QCOMPARE(int(r.items[i]->state), states[i]);
            // Running is the engine's word about the container; whether the agent inside answers
            // is not known from a listing, so no listed record is ready.
            QVERIFY(!r.items[i]->ready);
            QCOMPARE(r.items[i]->region, container_region());
        }
    }

    // Engine down: an error result, never an empty list, and the manager's cache keeps what it had.
    void engine_down_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("rc");
        QTest::newRow("daemon not running") << "docker" << 1;
        // The exit code 0 of this row serves as its mark: the body narrows PATH when rc is 0. No
        // program named podman is then found, so the fake is not run and its answers do not count.
        QTest::newRow("engine not installed") << "podman" << 0;
    }
    void engine_down() {
        QFETCH(QString, engine);
        QFETCH(int, rc);
        const QString listed = QStringLiteral("{\"ID\":\"%1\",\"Names\":\"kept\",\"Labels\":\"%2\",\"State\":\"running\"}").arg(CID, this_home());
        scenario({{QStringLiteral("ps"), answer(listed)}});
        CloudManager& manager = cloud_manager_glbl();
        const CloudRegionPtr region = container_region();
        // This first, good listing puts one worker into the manager's cache; the checks after the
        // failure need something that could be lost.
        QVERIFY(manager.refresh_node_list(region).op_result.success);
        QCOMPARE(manager.get_node_list(region).size(), size_t(1));

        scenario({{QStringLiteral("ps"), answer(QString(), rc, QStringLiteral("Cannot connect to the Docker daemon"))},
                  {QStringLiteral("info"), answer(QString(), rc)},
                  {QStringLiteral("images"), answer(QString(), rc)},
                  {QStringLiteral("start"), answer(QString(), rc)}});
        core_conf_glbl().set_container__engine(engine);
        // Not installed: nothing on PATH answers to the name (a real podman may be installed on this machine).
        const QByteArray path = qgetenv("PATH");
        // Puts PATH back when the test function ends, also when a failed check returns early.
        // Without it the following tests would run with the narrowed PATH.
        struct RestorePath {
            QByteArray path;
            ~RestorePath() { qputenv("PATH", path); }
        } restore{path};
        // The fake folder stays on PATH with its "docker", so the row also shows that a missing
        // podman is reported as an error and not replaced by the other engine.
        if (rc == 0) qputenv("PATH", QFile::encodeName(m_bin) + ":/nonexistent/engine/dir");
        const ListResult<CloudNodePtr> r = manager.refresh_node_list(region);
        QVERIFY(!r.op_result.success);
        // The message must name the engine that is configured, as this is what the user has to
        // start or install.
        QVERIFY(r.op_result.msg->contains(engine));
        const auto cached = manager.get_node_list(region);
        QCOMPARE(cached.size(), size_t(1));
        QCOMPARE(cached[0]->name, QStringLiteral("kept"));

        ContainerProvider provider;
        QVERIFY(!provider.list_templates(region).op_result.success);
        QVERIFY(!provider.start(container_node()).success);
        auto helper = ContainerHelper::create();
        QVERIFY(!helper->container_is_running());
        // The result is an optional: no value means that the engine could not be asked, an empty
        // list would mean that it has no worker images.
        QVERIFY(!helper->list_vnt_container_image_versions());
    }

    void node_commands_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<int>("state_after");
        QTest::addColumn<QStringList>("options");
        // After a start the record stays UNKNOWN and does not become RUNNING: the engine has
        // accepted the command, which says nothing yet about the worker. Stop and remove set the
        // state they lead to.
        QTest::newRow("start") << "start" << int(NodeState::UNKNOWN) << QStringList();
        QTest::newRow("stop") << "stop" << int(NodeState::STOPPED) << QStringList();
        // A running container is removed too: both engines refuse a plain rm of it.
        QTest::newRow("rm") << "rm" << int(NodeState::TERMINATED) << QStringList{"-f"};
    }
    void node_commands() {
        QFETCH(QString, verb);
        QFETCH(int, state_after);
        QFETCH(QStringList, options);
        // The node itself is listed, stopped: it holds no other container's place.
        const QString listed = QStringLiteral("{\"ID\":\"%1\",\"Names\":\"this\",\"Labels\":\"%2\",\"State\":\"exited\"}\n").arg(CID, this_home());
        scenario({{verb, answer(CID + QStringLiteral("\n"))}, {QStringLiteral("ps"), answer(listed)}});
        ContainerProvider provider;
        CloudNodePtr node = container_node();
        // The verb in the data row is the engine's word; "rm" belongs to terminate(), the branch
        // that is left when it is neither "start" nor "stop".
        const OPResult r = verb == QLatin1String("start") ? provider.start(node)
                           : verb == QLatin1String("stop") ? provider.stop(node)
                                                           : provider.terminate(node);
        QVERIFY(r.success);
        QList<QStringList> engine_calls = calls();
        // Each first asks the listing: whose container it is, and for a start which others run (the one-container rule).
        QCOMPARE(engine_calls.value(0).value(1), QStringLiteral("ps"));
        // With the listing taken off, exactly one call may remain. The comparison covers the whole
        // list, so a repeated or additional command fails it.
        engine_calls.removeFirst();
        QCOMPARE(engine_calls, (QList<QStringList>{QStringList{QStringLiteral("docker"), verb} + options + QStringList{CID}}));
        QCOMPARE(int(node->state), state_after);
        // A record whose id is not a container id never reaches the engine.
        QFile::remove(m_bin + QStringLiteral("/calls.jsonl"));
        // An id beginning with a dash would be read by the engine as an option. The form of the id
        // is checked first, so not even the listing is run.
        QVERIFY(!provider.start(container_node(QStringLiteral("--help"))).success);
        QVERIFY(calls().isEmpty());
    }

    // A moved worker is listed by the id the application knows it by (its label), its engine id remembered for
    // the engine calls, and its version from the worker image it came from; another home's container naming
    // the same id in that label never stands in for it.
    void moved_worker_keeps_its_instance_id_data() {
        QTest::addColumn<bool>("this_homes");
        QTest::newRow("this home's") << true;
        QTest::newRow("another home's") << false;
    }
    void moved_worker_keeps_its_instance_id() {
        QFETCH(bool, this_homes);
        // Hashing the row's name gives 64 hex digits, the form of an engine id, and different ones
        // for each row. That matters because the provider remembers, beyond one ContainerProvider
        // object, which engine id belongs to a known id; a shared id would carry the first row's
        // answer into the second.
        const QString known_as = QString::fromLatin1(QCryptographicHash::hash(QTest::currentDataTag(), QCryptographicHash::Sha256).toHex());
        const QString engine_id = QString::fromLatin1(QCryptographicHash::hash(QByteArray(QTest::currentDataTag()) + " now",
                                                                               QCryptographicHash::Sha256).toHex());
        const QString home = this_homes ? this_home() : QStringLiteral("vantora.home=0123456789abcdef0123456789abcdef");
        // The entry's own image is the one a move makes, whose tag is the uuid, so the version can
        // come only from the vantora.image label. The vantora.instance label names the id the
        // application knows.
        const QString listed = QStringLiteral("{\"ID\":\"%1\",\"Names\":\"w\",\"Image\":\"localhost/vnt-worker-state:%2\",\"State\":\"exited\","
                                              "\"Labels\":\"vantora.worker=1,vantora.uuid=%2,%3,vantora.instance=%4,"
                                              "vantora.image=vantora/worker:1.4.2\"}\n")
                                   .arg(engine_id, UUID1, home, known_as);
        scenario({{QStringLiteral("ps"), answer(listed)}});
        ContainerProvider provider;
        const ListResult<CloudNodePtr> nodes = provider.list_nodes(container_region());
        QVERIFY(nodes.op_result.success);
        QCOMPARE(int(nodes.items.size()), this_homes ? 1 : 0);
        if (this_homes) {
            QCOMPARE(nodes.items[0]->instance_id, known_as);
            QCOMPARE(nodes.items[0]->version, QStringLiteral("1.4.2"));
        }
        // For an id with nothing remembered, engine_id() gives back the id itself. This is also
        // the result for the other home's container: its label did not create an entry.
        QCOMPARE(ContainerProvider::engine_id(*container_node(known_as)), this_homes ? engine_id : known_as);
    }

    // Resume of a stopped container whose host port another program holds: the engine's refusal names the port
    // (podman's and docker's words); the container is committed, set aside, made again on free ports outside
    // the range for outgoing connections with the same name, labels, token and limits plus the id the worker is
    // known by, and the old one removed; then started. An engine that refuses every start ends in the box's words
    // naming the port (or both ports, when a second one it publishes is held too) and what to do; a refused create
    // puts the old container back under its name.
    void resume_moves_off_a_held_port_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("create_refused");
        QTest::addColumn<bool>("two_held");
        // In these texts %1 is filled in with the port that is held while the test runs. The two
        // engines word the refusal differently, and the provider has to find the same port in
        // both.
        QTest::newRow("podman") << "Error: unable to start container \"x\": cannot listen on the TCP port: listen tcp4 127.0.0.1:%1: bind: address already in use" << false << false;
        QTest::newRow("docker") << "Error response from daemon: driver failed programming external connectivity on endpoint w: Bind for 127.0.0.1:%1 failed: port is already allocated" << false << false;
        QTest::newRow("create refused") << "listen tcp4 127.0.0.1:%1: bind: address already in use" << true << false;
        QTest::newRow("two ports held") << "listen tcp4 127.0.0.1:%1: bind: address already in use" << false << true;
    }
    void resume_moves_off_a_held_port() {
        QFETCH(QString, words);
        QFETCH(bool, create_refused);
        QFETCH(bool, two_held);
        // Ids of this case only: the provider remembers which container a moved worker is now.
        const auto id_of = [](const QByteArray& text) {
            return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
        };
        // Three ids in one row: the container that is stopped now, the one "create" will answer
        // with, and the image that "commit" makes.
        const QString old_id = id_of(QTest::currentDataTag()), new_id = id_of(QByteArray(QTest::currentDataTag()) + " again");
        const QString image_id = id_of(QByteArray(QTest::currentDataTag()) + " image");
        QTcpServer holder, second_holder;
        // Without a port number the system picks a free one. The listener stays open for the whole
        // test, so the port is in use in fact and not just in the engine's message.
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        const QString held = QString::number(holder.serverPort());
        // The shape of the engine's inspect answer: the container port with its protocol as key,
        // and a list of addresses with the host port as text.
        QJsonObject bindings{{"7700/tcp", QJsonArray{QJsonObject{{"HostIp", "127.0.0.1"}, {"HostPort", held}}}}};
        QString held_too;
        // The engine's refusal names only the first held port. That the final message has both
        // shows that the provider also tries the other ports the container publishes.
        if (two_held) {
            QVERIFY(second_holder.listen(QHostAddress::LocalHost));
            held_too = QString::number(second_holder.serverPort());
            bindings.insert(QStringLiteral("8888/tcp"), QJsonArray{QJsonObject{{"HostIp", "127.0.0.1"}, {"HostPort", held_too}}});
        }
        const QString folder = ContainerProvider::containers_dir() + QLatin1Char('/') + UUID1;
        // The move mounts the worker's token into the new container, so a plain token file must be
        // in place. The folder is removed first because another test may have left it in a
        // different form.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        QFile token(folder + QStringLiteral("/token"));
        QVERIFY(token.open(QIODevice::WriteOnly) && token.write("t0k3n") == 5);
        token.close();
        const QString listed = QStringLiteral("{\"ID\":\"%1\",\"Names\":\"my-worker\",\"Labels\":\"%2\",\"State\":\"exited\"}\n").arg(old_id, this_home());
        // The labels hold 2 processors and 3 GB and are the source of the new container's limits.
        // "Image" at the top is the id of the image the container runs, while the one under
        // "Config" has the name and tag that end up in the vantora.image label.
        const QJsonObject inspected{
            {"Id", old_id}, {"Name", "/my-worker"}, {"Image", "sha256:0ld"},
            {"State", QJsonObject{{"Status", "exited"}, {"Running", false}}},
            {"Config", QJsonObject{{"Image", "vantora/worker:1.4.2"},
                                   {"Labels", QJsonObject{{"vantora.worker", "1"}, {"vantora.uuid", UUID1}, {"vantora.cpus", "2"},
                                                          {"vantora.memory_gb", "3"}}}}},
            {"HostConfig", QJsonObject{{"PortBindings", bindings}}}};
        // "start" fails whichever container it is given, so the provider goes through every
        // attempt it makes and ends with its message.
        scenario({{QStringLiteral("ps"), answer(listed)},
                  {QStringLiteral("start"), answer({}, 125, words.arg(held))},
                  {QStringLiteral("inspect"), answer(QString::fromUtf8(QJsonDocument(QJsonArray{inspected}).toJson()))},
                  {QStringLiteral("commit"), answer(QStringLiteral("sha256:") + image_id + QStringLiteral("\n"))},
                  {QStringLiteral("create"), create_refused ? answer({}, 125, QStringLiteral("Error: the name is in use")) : answer(new_id + QStringLiteral("\n"))}});
        QFile::remove(m_bin + QStringLiteral("/calls.jsonl"));
        ContainerProvider provider;
        CloudNodePtr node = container_node(old_id);
        node->name = QStringLiteral("my-worker");
        const OPResult r = provider.start(node);
        QVERIFY(!r.success);
        // BUSY sets a held port apart from other refusals of the engine, and the message carries
        // the ports the user has to free.
        QCOMPARE(r.error_code, std::optional(OPResultErrorCode::BUSY));
        const QString ports = two_held ? QStringLiteral("ports %1 and %2").arg(held, held_too) : QStringLiteral("port ") + held;
        QCOMPARE(r.msg.value_or(QString()),
                 QStringLiteral("my-worker could not be resumed: %1 on this computer, which it publishes, %2 held by another "
                                "program, and it could not be moved to free ports.\n\nClose the program that holds %1 "
                                "(\"ss -ltnp\" names it) and Resume again. Terminate and Start New would lose the Ruzid Ivedur's files.")
                     .arg(ports, two_held ? QStringLiteral("are") : QStringLiteral("is")));
        QList<QStringList> got = calls();
        // The calls so far: listing, start, inspect, listing, commit, rename, create. The rename
        // has to come before the create, as two containers cannot have the same name, and the old
        // container must still exist then, so that a refused create can be undone. value() gives
        // an empty list for a call that was not made, so a short sequence fails the comparison
        // instead of crashing.
        QCOMPARE(got.value(1), (QStringList{"docker", "start", old_id}));
        QCOMPARE(got.value(2), (QStringList{"docker", "inspect", old_id}));
        QCOMPARE(got.value(3).value(1), QStringLiteral("ps"));
        QCOMPARE(got.value(4), (QStringList{"docker", "commit", old_id, "localhost/vnt-worker-state:" + UUID1}));
        QCOMPARE(got.value(5), (QStringList{"docker", "rename", old_id, "my-worker-moving"}));
        const QStringList create = got.value(6);
        QCOMPARE(create.value(1), QStringLiteral("create"));
        // The eight arguments after "docker create" are the same labels and name that a launch
        // gives.
        QCOMPARE(create.mid(2, 8), (QStringList{"--label", "vantora.worker=1", "--label", "vantora.uuid=" + UUID1, "--label", this_home(),
                                                "--name", "my-worker"}));
        QVERIFY(create.contains(folder + QStringLiteral("/token:/run/vnt/token:ro")));
        // The old labels come back unchanged, and the memory label of 3 becomes the limit 3 * 1024
        // = "3072m". The id label keeps the worker known by its old id, and the image label keeps
        // the version, which the committed image's name no longer shows.
        for (const QString& arg : {QStringLiteral("--cap-drop=all"), QStringLiteral("--security-opt=no-new-privileges"),
                                   QStringLiteral("vantora.instance=") + old_id, QStringLiteral("vantora.image=vantora/worker:1.4.2"),
                                   QStringLiteral("vantora.cpus=2"), QStringLiteral("vantora.memory_gb=3"), QStringLiteral("3072m")})
            QVERIFY2(create.contains(arg), qPrintable(arg));
        QCOMPARE(create.last(), QStringLiteral("localhost/vnt-worker-state:") + UUID1);
        QFile range_file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        QVERIFY(range_file.open(QIODevice::ReadOnly));
        const QStringList range = QString::fromLatin1(range_file.readAll()).simplified().split(QLatin1Char(' '));
        for (const int inside : {7700, 8888, 5000, 8080}) {
            const int at = int(create.indexOf(QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:\\d+:%1").arg(inside))));
            QVERIFY2(at > 0, qPrintable(create.join(QLatin1Char(' '))));
            const int host = create[at].section(QLatin1Char(':'), 1, 1).toInt();
            // A new port must differ from those held and lie outside the outgoing range. When just
            // one port is held, the second text is empty and counts as 0, which equals no
            // published port.
            QVERIFY2(host != held.toInt() && host != held_too.toInt() && (host < range.value(0).toInt() || host > range.value(1).toInt()),
                     qPrintable(create[at]));
        }
        if (create_refused) {
            // The old container back under its name, nothing of it removed, the image the move made dropped, and
            // still the one the worker is.
            QCOMPARE(got.value(7), (QStringList{"docker", "rename", old_id, "my-worker"}));
            // "commit" answers with "sha256:" before the id, and the image is removed by the id
            // alone.
            QCOMPARE(got.value(8), (QStringList{"docker", "rmi", image_id}));
            QCOMPARE(got.size(), 9);
            // After a refused create the old container is still the worker, so nothing may be
            // remembered that sends later commands to a new id.
            QCOMPARE(ContainerProvider::engine_id(*node), old_id);
            QVERIFY2(r.details.value_or(QString()).contains(QStringLiteral("the name is in use")), qPrintable(r.details.value_or(QString())));
        } else {
            // The old container is removed only when the new one exists; until then it is the one
            // place that has the worker's files in a form that can be started.
            QCOMPARE(got.value(7), (QStringList{"docker", "rm", old_id}));
            // The new container is started (and, here, refused again: moved up to twice, then the box).
            QCOMPARE(got.value(8), (QStringList{"docker", "start", new_id}));
            // From now on two ids are in use: engine commands go to the new one, while the record
            // keeps the id the application has stored.
            QCOMPARE(ContainerProvider::engine_id(*node), new_id);
            QCOMPARE(node->instance_id, old_id);
            // Three starts in all: the original container, then the new one after each of the two
            // moves. The fake gives the same new id for both moves.
            int starts = 0;
            for (const QStringList& c : got) starts += c.value(1) == QLatin1String("start");
            QCOMPARE(starts, 3);
        }
        QDir(folder).removeRecursively();
    }

    // The engine mounts the token by its path at each start: a token that a link took the place of (the file, or
    // its folder) or that has a second name is never mounted. Resume refuses it without asking the engine, and
    // the file the link names stays as it was, through Terminate too.
    void start_refuses_a_token_that_is_not_plain_data() {
        QTest::addColumn<QString>("replaced");
        QTest::newRow("the token is a link") << "file";
        QTest::newRow("its folder is a link") << "folder";
        QTest::newRow("the token has another name") << "hard link";
    }
    void start_refuses_a_token_that_is_not_plain() {
        QFETCH(QString, replaced);
        const QString folder = ContainerProvider::containers_dir() + QLatin1Char('/') + UUID1;
        const QString outside = QDir::homePath() + QStringLiteral("/outside");
        QDir(folder).removeRecursively();
        // Clears a link or plain file that stands where the folder should be; on a real folder
        // this does nothing, and the line before has dealt with that.
        QFile::remove(folder);
        QDir(outside).removeRecursively();
        QVERIFY(QDir().mkpath(outside));
        const auto tidy = qScopeGuard([&] {
            // The link goes before the recursive removal, which would otherwise work through it on
            // the folder it points to. The guard also runs when a failed check leaves the test
            // early.
            QFile::remove(folder);
            QDir(folder).removeRecursively();
            QDir(outside).removeRecursively();
        });
        QFile victim(outside + QStringLiteral("/token"));
        QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("kept") == 4);
        victim.close();
        // The file outside is readable by others on purpose: a provider that followed the link and
        // tightened the token's permissions would change this mode, and the comparison with
        // "before" would show it.
        QVERIFY(QFile::setPermissions(victim.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const QByteArray v = QFile::encodeName(victim.fileName());
        struct stat before {};
        QCOMPARE(::lstat(v.constData(), &before), 0);
        if (replaced == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(ContainerProvider::containers_dir()));
            QVERIFY(QFile::link(outside, folder));
        } else {
            QVERIFY(QDir().mkpath(folder));
            const QByteArray t = QFile::encodeName(folder + QStringLiteral("/token"));
            // A symbolic link can be seen as such, but a hard link is a regular file with the
            // right owner. Only its link count of 2 tells that another name leads to the same
            // content.
            QCOMPARE(replaced == QLatin1String("file") ? ::symlink(v.constData(), t.constData()) : ::link(v.constData(), t.constData()), 0);
        }
        // The fake would accept this start, so the refusal below can come only from the provider's
        // look at the token.
        scenario({{QStringLiteral("start"), answer(CID + QStringLiteral("\n"))}, {QStringLiteral("ps"), answer(QString())}});
        QFile::remove(m_bin + QStringLiteral("/calls.jsonl"));
        ContainerProvider provider;
        const OPResult r = provider.start(container_node());
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("The Ruzid Ivedur's token is not a plain file in its own folder; it was not mounted"));
        QVERIFY(calls().isEmpty());
        struct stat after {};
        QCOMPARE(::lstat(v.constData(), &after), 0);
        // Owner, mode and inode together show that the file was neither changed nor replaced; the
        // content is compared after that.
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("kept"));
        victim.close();
        // Terminate removes the token folder, or the link in its place, never what a link names.
        scenario({{QStringLiteral("rm"), answer(CID + QStringLiteral("\n"))}});
        // The scenario has no entry for "ps", so the listing comes back empty. Terminate succeeds
        // all the same and clears the token's place.
        QVERIFY(provider.terminate(container_node()).success);
        struct stat gone {};
        // lstat fails only if nothing has this name any more. It would still find a link whose
        // target is gone, where a plain test for existence would say that nothing is there.
        QVERIFY(::lstat(QFile::encodeName(folder).constData(), &gone) != 0);
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("kept"));
    }

    // Resume keeps the one-container rule of Start New: another container that is not stopped refuses the start,
    // which never reaches the engine; a stopped or dead one does not.
    void start_with_another_container_data() {
        QTest::addColumn<QString>("other_state");
        QTest::addColumn<bool>("other_home");  // the other container was started from another home
        QTest::addColumn<bool>("refused");
        QTest::newRow("running") << "running" << false << true;
        // A container that is being created counts like a running one, since it will take its
        // place shortly; "exited" and "dead" ones leave the place free.
        QTest::newRow("being created") << "created" << false << true;
        QTest::newRow("stopped") << "exited" << false << false;
        QTest::newRow("dead") << "dead" << false << false;
        // Not in this home's list, so not what its rule counts.
        QTest::newRow("another home's, running") << "running" << true << false;
    }
    void start_with_another_container() {
        QFETCH(QString, other_state);
        QFETCH(bool, other_home);
        QFETCH(bool, refused);
        // Replaces the first four digits, so "0123456789..." becomes "beef456789...": still 64 hex
        // digits, and no longer the id of the container being started.
        const QString other_id = QString(CID).replace(0, 4, QStringLiteral("beef"));
        const QString listed =
            QStringLiteral("{\"ID\":\"%1\",\"Names\":\"this\",\"Labels\":\"%4\",\"State\":\"exited\"}\n"
                           "{\"ID\":\"%2\",\"Names\":\"other-worker\",\"Labels\":\"%5\",\"State\":\"%3\"}\n")
                .arg(CID, other_id, other_state, this_home(),
                     other_home ? QStringLiteral("vantora.home=0123456789abcdef0123456789abcdef") : this_home());
        QFile::remove(m_bin + QStringLiteral("/calls.jsonl"));
        scenario({{QStringLiteral("start"), answer(CID + QStringLiteral("\n"))}, {QStringLiteral("ps"), answer(listed)}});
        ContainerProvider provider;
        CloudNodePtr node = container_node();
        node->name = QStringLiteral("this");
        const OPResult r = provider.start(node);
        QCOMPARE(r.success, !refused);
        bool started = false;
        // Looks for the verb in all calls because the listing is asked first in every row, also
        // when the start is refused.
        for (const QStringList& c : calls()) started = started || c.value(1) == QLatin1String("start");
        QCOMPARE(started, !refused);
        if (refused) {
            QVERIFY2(r.msg.value_or(QString()).startsWith(QStringLiteral("You can only run one local container on your laptop.")),
                     qPrintable(r.msg.value_or(QString())));
            // The message names the container that stands in the way, so the user knows which one
            // to stop.
            QVERIFY(r.msg.value_or(QString()).contains(QStringLiteral("other-worker")));
        }
    }

    // The engine is shared by every home on this computer: a home lists and acts on its own containers only,
    // known by their home label, or, from before that label, by their token folder here. Another home's is
    // neither listed nor stopped, resumed or removed from here, and the engine is never told to.
    void containers_of_other_homes_data() {
        QTest::addColumn<QString>("home_label");  // empty: none
        QTest::addColumn<bool>("token_folder_here");
        QTest::addColumn<bool>("mine");
        const QString other = QStringLiteral("vantora.home=0123456789abcdef0123456789abcdef");
        QTest::newRow("this home's") << this_home() << false << true;
        QTest::newRow("another home's") << other << false << false;
        // The label decides when there is one: a token folder with a matching uuid does not make
        // another home's container this home's. The folder counts only for a container without the
        // label, as in the next row.
        QTest::newRow("another home's, a token folder of its uuid here") << other << true << false;
        QTest::newRow("from before the label, its token folder here") << QString() << true << true;
        QTest::newRow("from before the label, no token folder here") << QString() << false << false;
    }
    void containers_of_other_homes() {
        QFETCH(QString, home_label);
        QFETCH(bool, token_folder_here);
        QFETCH(bool, mine);
        const QString folder = ContainerProvider::containers_dir() + QLatin1Char('/') + UUID1;
        QDir(folder).removeRecursively();
        const auto tidy = qScopeGuard([&] { QDir(folder).removeRecursively(); });
        if (token_folder_here) QVERIFY(QDir().mkpath(folder));
        const QString labels = QStringLiteral("vantora.worker=1,vantora.uuid=") + UUID1 +
                               (home_label.isEmpty() ? QString() : QLatin1Char(',') + home_label);
        const QString listed = QStringLiteral("{\"ID\":\"%1\",\"Names\":\"same-image\",\"Labels\":\"%2\",\"State\":\"running\","
                                              "\"Image\":\"vantora/worker:1.4.2\"}\n").arg(CID, labels);
        // The engine would accept every verb, so a command that is not sent was held back by the
        // provider. The order matters for the folder: "rm" deletes it, and "start" comes after.
        for (const QString& verb : {QStringLiteral("stop"), QStringLiteral("rm"), QStringLiteral("start")}) {
            scenario({{QStringLiteral("ps"), answer(listed)}, {verb, answer(CID + QStringLiteral("\n"))}});
            QFile::remove(m_bin + QStringLiteral("/calls.jsonl"));
            ContainerProvider provider;
            const ListResult<CloudNodePtr> r = provider.list_nodes(container_region());
            QVERIFY(r.op_result.success);
            QCOMPARE(r.items.size(), size_t(mine ? 1 : 0));
            const CloudNodePtr node = container_node();
            const OPResult done = verb == QLatin1String("stop") ? provider.stop(node)
                                  : verb == QLatin1String("rm") ? provider.terminate(node)
                                                                : provider.start(node);
            // Compares what was sent to the engine as well as the result, so a refusal that comes
            // after the command was already given would still fail.
            bool told = false;
            for (const QStringList& c : calls()) told = told || c.value(1) == verb;
            QCOMPARE(told, mine);
            QCOMPARE(done.success, mine);
            if (!mine) {
                QCOMPARE(done.msg.value_or(QString()),
                         QStringLiteral("This container was not started from this Vantora AI home: it is left as it is"));
                QCOMPARE(done.error_code, std::optional(OPResultErrorCode::ACCESS_DENIED));
                // A refused action must not leave the record in the state the action would have
                // led to.
                QCOMPARE(node->state, NodeState::UNKNOWN);
            }
            // A refused Terminate leaves this home's token folder (when there is one) in place.
            if (token_folder_here && verb == QLatin1String("rm")) QCOMPARE(QFileInfo(folder).isDir(), !mine);
            // Terminate has removed the folder, and a container without the home label is
            // recognised by it alone. Without this line the "start" of the next round would be
            // refused.
            if (token_folder_here && verb == QLatin1String("rm") && mine) QVERIFY(QDir().mkpath(folder));
        }
    }

    void published_ports_data() {
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("agent_port");
        QTest::newRow("docker 20.10") << "7700/tcp -> 127.0.0.1:49153\n8888/tcp -> 127.0.0.1:49154\n" << true << 49153;
        QTest::newRow("other address ignored") << "7700/tcp -> [::1]:40001\n7700/tcp -> 127.0.0.1:40002\n" << true << 40002;
        QTest::newRow("only elsewhere") << "7700/tcp -> 0.0.0.0:40001\n" << true << 0;
        // No output is a valid answer with nothing published, while text that is no port line
        // makes the whole answer unreadable. Port 70000 exceeds 65535 and is treated like such
        // text.
        QTest::newRow("nothing published") << "" << true << 0;
        QTest::newRow("garbage") << "no such container\n" << false << 0;
        QTest::newRow("port out of range") << "7700/tcp -> 127.0.0.1:70000\n" << false << 0;
    }
    void published_ports() {
        QFETCH(QString, out);
        QFETCH(bool, readable);
        QFETCH(int, agent_port);
        const auto ports = ContainerProvider::parse_port(out.toUtf8());
        QCOMPARE(ports.has_value(), readable);
        // The map leads from the container's port to the host's. count() is asked first because
        // at() throws for a missing key; 0 stands for "not published".
        if (ports) QCOMPARE(ports->count(7700) ? ports->at(7700) : 0, agent_port);
    }

    void connection_details_from_port_and_token() {
        ContainerProvider provider;
        const QString folder = ContainerProvider::containers_dir() + QLatin1Char('/') + UUID1;
        QVERIFY(QDir().mkpath(folder));
        QFile t(folder + QStringLiteral("/token"));
        QVERIFY(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The newline at the end belongs to the file and not to the token, and must be gone from
        // what connection_details() returns.
        t.write("abc123\n");
        t.close();

        scenario({{QStringLiteral("port"), answer(QStringLiteral("7700/tcp -> 127.0.0.1:45001\n5000/tcp -> 127.0.0.1:45002\n"))}});
        OPResult why;
        const auto d = provider.connection_details(*container_node(), &why);
        QVERIFY(d);
        // The address is built from the host port of 7700, the agent's port in the container: 7700
        // -> 45001 gives port 45001. The mapping of 5000 has no part in it and is read through
        // published_ports() below.
        QCOMPARE(d->url, QUrl(QStringLiteral("ws://127.0.0.1:45001/vnt/v1")));
        QCOMPARE(d->token, QByteArray("abc123"));
        QCOMPARE(calls().value(0), (QStringList{"docker", "port", CID}));
        QCOMPARE(provider.published_ports(*container_node(), &why)->at(5000), 45002);

        scenario({{QStringLiteral("port"), answer(QStringLiteral("what?\n"))}});
        QVERIFY(!provider.connection_details(*container_node(), &why));
        // An answer that cannot be read is PROTOCOL. The next check keeps the same unreadable
        // answer but has an id without a token, and gets NOT_FOUND, so the missing token is found
        // before the answer of "port" is judged.
        QCOMPARE(why.error_code, std::optional(OPResultErrorCode::PROTOCOL));
        QVERIFY(!provider.connection_details(*container_node(CID, QStringLiteral("not-a-uuid")), &why));
        QCOMPARE(why.error_code, std::optional(OPResultErrorCode::NOT_FOUND));
    }

    // The engine's port forwarder takes a connection before the agent behind it listens: a port that accepts
    // and closes, or accepts and says nothing, is not a ready worker; one that answers as the agent does is.
    void ready_on_the_agents_answer_data() {
        QTest::addColumn<QByteArray>("reply");  // what the listener on the published port says; "-": closes at once
        QTest::addColumn<bool>("ready");
        // The three rows are the three ways a connection can go: closed without an answer, open
        // and silent, and answered. Even a 400 counts as ready, because it shows that something
        // behind the port speaks HTTP.
        QTest::newRow("forwarder, nothing behind it") << QByteArray("-") << false;
        QTest::newRow("accepts, says nothing") << QByteArray() << false;
        QTest::newRow("the agent refuses a plain request") << QByteArray("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n") << true;
    }
    void ready_on_the_agents_answer() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, ready);
        const QString folder = ContainerProvider::containers_dir() + QLatin1Char('/') + UUID1;
        QVERIFY(QDir().mkpath(folder));
        QFile t(folder + QStringLiteral("/token"));
        QVERIFY(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
        t.write("abc123\n");
        t.close();
        // The listener runs on its own thread: the wait blocks the one it is called on.
        QThread listener;
        // Made without a parent, since an object that has one cannot be moved to another thread.
        QTcpServer* server = new QTcpServer;
        QVERIFY(server->listen(QHostAddress::LocalHost));
        // Read before the move: afterwards the server belongs to the other thread and must not be
        // used from this one.
        const quint16 port = server->serverPort();
        server->moveToThread(&listener);
        // The server is given as context object, so the function runs in the listener's thread and
        // the sockets it takes live there too.
        QObject::connect(server, &QTcpServer::newConnection, server, [server, reply] {
            while (QTcpSocket* s = server->nextPendingConnection()) {
                if (reply == "-") {
                    s->abort();
                } else if (!reply.isEmpty()) {
                    // The reply waits for a request, so a connection that sends nothing gets no
                    // answer.
                    QObject::connect(s, &QTcpSocket::readyRead, s, [s, reply] {
                        s->readAll();
                        s->write(reply);
                        s->disconnectFromHost();
                    });
                }
            }
        });
        // The server has to be deleted in its own thread; the deferred deletion is carried out as
        // that thread ends.
        QObject::connect(&listener, &QThread::finished, server, &QObject::deleteLater);
        listener.start();
        // Declared after the thread object, so it runs before that is destroyed. A QThread must
        // not be destroyed while it still runs.
        const auto stop = qScopeGuard([&] {
            listener.quit();
            listener.wait();
        });
        scenario({{QStringLiteral("port"), answer(QStringLiteral("7700/tcp -> 127.0.0.1:%1\n").arg(port))}});
        ContainerProvider provider;
        const CloudNodePtr node = container_node();
        // In the two rows that never become ready the wait uses up its whole 1.5 seconds, so this
        // limit is also what those rows cost.
        QCOMPARE(provider.wait_until_ready(node, std::chrono::milliseconds(1500)), ready);
        QCOMPARE(node->ready, ready);
    }

    void templates_from_local_images() {
        scenario({{QStringLiteral("images"), answer(QStringLiteral("1.4.2\n<none>\nlatest\nbad tag\n"))}});
        ContainerProvider provider;
        const ListResult<InstanceTemplate> r = provider.list_templates(container_region());
        QVERIFY(r.op_result.success);
        QCOMPARE(calls().value(0), (QStringList{"docker", "images", "--format", "{{.Tag}}", "vantora/worker"}));
        QCOMPARE(r.items.size(), size_t(2));
        QCOMPARE(r.items[0].instance_template_id, QStringLiteral("vantora/worker:1.4.2"));
        QCOMPARE(r.items[1].instance_template_id, QStringLiteral("vantora/worker:latest"));
        const auto types = provider.list_instance_types(container_region());
        QCOMPARE(types.items.at(0).instance_type, QStringLiteral("local.container"));

        auto helper = ContainerHelper::create();
        // The helper leaves out the same two lines but gives the tags alone, without the image's
        // name.
        QCOMPARE(*helper->list_vnt_container_image_versions(), (QStringList{"1.4.2", "latest"}));
        // For container_is_running() the exit code 0 of "info" is enough; in engine_down() the
        // same call fails with 1.
        scenario({{QStringLiteral("info"), answer(QStringLiteral("Server Version: 20.10\n"))}});
        QVERIFY(helper->container_is_running());
        QCOMPARE(calls().last(), (QStringList{"docker", "info"}));
    }

    // Launch, wait, a worker session and stop, with the fake engine running a real agent.
    void launch_to_session_end_to_end() {
        // "agent" makes the fake act instead of just answering: "run" starts the real agent with
        // the mounted token, "port" waits up to ten seconds for its port file and reports that
        // port as 7700's, and "stop" and "rm" end it.
        scenario({{QStringLiteral("run"), QJsonObject{{QStringLiteral("agent"), true}, {QStringLiteral("out"), CID + "\n"}}},
                  {QStringLiteral("port"), QJsonObject{{QStringLiteral("agent"), true}}},
                  {QStringLiteral("stop"), QJsonObject{{QStringLiteral("agent"), true}}},
                  {QStringLiteral("rm"), QJsonObject{{QStringLiteral("agent"), true}}}});
        APIManager& api = api_manager_glbl();
        const NodeResult launched = api.launch_node({container_region(), QStringLiteral("e2e"), std::nullopt, std::nullopt});
        QVERIFY2(launched.node, qPrintable(launched.op_result.msg.value_or(QString())));
        // A launch returns as soon as the engine has given an id. Readiness comes from the wait
        // after it, which asks the agent itself.
        QVERIFY(!launched.node->ready);
        CloudNodePtr mine = launched.node;
        QVERIFY(api.wait_until_node_to_be_ready({mine, std::chrono::seconds(20)}));
        // The manager holds the ready record; what it hands out is a copy.
        const CloudNodePtr cached = cloud_manager_glbl().find_node_by_instance_id(CID, container_region());
        QVERIFY(cached && cached->ready);
        QCOMPARE(cached->state, NodeState::RUNNING);
        QVERIFY(cached != cloud_manager_glbl().find_node_by_instance_id(CID, container_region()));

        // A real session over the published port: it succeeds only if the address and the token
        // both fit the agent that was started.
        const WorkerResult worker = api.create_worker(mine);
        QVERIFY2(worker.worker_id, qPrintable(worker.op_result.msg.value_or(QString())));
        QVERIFY(api.kill_workers(mine, {*worker.worker_id}).success);

        QFile pidf(m_bin + QStringLiteral("/agent.pid"));
        QVERIFY(pidf.open(QIODevice::ReadOnly));
        // Read before the Terminate, since the fake deletes the pid file when it ends the agent.
        const qint64 pid = pidf.readAll().trimmed().toLongLong();
        pidf.close();
        QVERIFY(api.terminate_node({mine}).success);
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(pid), 5000);  // the fake's rm ended the agent
        bool verbs_seen[2] = {false, false};
        for (const QStringList& c : calls()) {
            if (c.value(1) == QLatin1String("stop")) verbs_seen[0] = true;
            if (c.value(1) == QLatin1String("rm")) verbs_seen[1] = true;
        }
        // Terminate by way of the API stops the container before it removes it, unlike the
        // provider's terminate(), which sends just "rm -f".
        QVERIFY(verbs_seen[0] && verbs_seen[1]);
        QVERIFY(!QFile::exists(ContainerProvider::containers_dir() + QLatin1Char('/') + mine->uuid));
    }

    // A container's listing says it runs, not that its agent answers: the manager keeps a ready worker ready over
    // listings, asks the agent of one it knows nothing of, and takes readiness from one whose agent is silent
    // while the engine still lists the container as running.
    void readiness_holds_across_listings() {
        scenario({{QStringLiteral("run"), QJsonObject{{QStringLiteral("agent"), true}, {QStringLiteral("out"), CID + "\n"}}},
                  {QStringLiteral("port"), QJsonObject{{QStringLiteral("agent"), true}}},
                  {QStringLiteral("stop"), QJsonObject{{QStringLiteral("agent"), true}}},
                  {QStringLiteral("rm"), QJsonObject{{QStringLiteral("agent"), true}}}});
        APIManager& api = api_manager_glbl();
        const NodeResult launched = api.launch_node({container_region(), QStringLiteral("steady"), std::nullopt, std::nullopt});
        QVERIFY2(launched.node, qPrintable(launched.op_result.msg.value_or(QString())));
        CloudNodePtr mine = launched.node;
        // Ends the agent on every way out of the test, including a failed check, so it does not go
        // on running beside the later tests.
        auto end = qScopeGuard([&] { api.terminate_node({mine}); });
        QVERIFY(api.wait_until_node_to_be_ready({mine, std::chrono::seconds(20)}));
        // This entry mixes both shapes, a single object with a list of names and an object of
        // labels. It has no home label, so it counts as this home's through the token folder that
        // the launch made for its uuid.
        const QJsonObject running{{"ID", CID}, {"Names", QJsonArray{"steady"}}, {"State", "running"},
                                  {"Image", "vantora/worker:1.2.3"},
                                  {"Labels", QJsonObject{{"vantora.worker", "1"}, {"vantora.uuid", mine->uuid},
                                                         {"vantora.cpus", "2"}, {"vantora.memory_gb", "3"}}}};
        // The listing needs the uuid that the launch has just made, so the scenario is written a
        // second time. It repeats the agent verbs because a new scenario replaces the old one
        // completely.
        QJsonObject sc{{QStringLiteral("run"), QJsonObject{{QStringLiteral("agent"), true}, {QStringLiteral("out"), CID + "\n"}}},
                       {QStringLiteral("port"), QJsonObject{{QStringLiteral("agent"), true}}},
                       {QStringLiteral("stop"), QJsonObject{{QStringLiteral("agent"), true}}},
                       {QStringLiteral("rm"), QJsonObject{{QStringLiteral("agent"), true}}},
                       {QStringLiteral("ps"), answer(QString::fromUtf8(QJsonDocument(running).toJson(QJsonDocument::Compact)) + "\n")}};
        scenario(sc);
        // Returns an empty text when all went as expected, otherwise the words for what did not.
        // The function passed in kills the agent but leaves the fake's listing at "running", so
        // the two sources disagree.
        const QString held = vnt_test::readiness_across_listings(container_region(), mine, [&] {
            QVERIFY(vnt_test::kill_and_wait(vnt_test::pid_in(m_bin + QStringLiteral("/agent.pid"))));
        });
        QVERIFY2(held.isEmpty(), qPrintable(held));
        // The figures are the container's own limits, read back from its labels.
        const CloudNodePtr listed = cloud_manager_glbl().find_node_by_instance_id(CID, container_region());
        QVERIFY(listed && listed->instance_type_def);
        // The labels say 2 and 3 whatever this computer's machine type is, so these figures come
        // from the container's entry. They appear both in the type and in the record's own fields.
        QCOMPARE(listed->instance_type_def->cpu_cores, 2.0);
        QCOMPARE(listed->instance_type_def->memory_gb, 3.0);
        QCOMPARE(listed->cpu_cores, 2.0);
        QCOMPARE(listed->total_mem_gb, 3.0);
    }

    // The container gets the region's machine type as its limits, and carries them as labels.
    void launch_gives_the_machine_type_limits() {
        scenario({{QStringLiteral("run"), answer(CID + "\n")}});
        ContainerProvider provider;
        const CloudInstanceTypeDef type = ContainerProvider::machine_type();
        // The type is fitted to the computer but stays within 1 to 4 processors and 1 to 8 GB, so
        // the test checks the bounds and not fixed figures.
        QVERIFY(type.cpu_cores >= 1 && type.cpu_cores <= 4);
        QVERIFY(type.memory_gb >= 1 && type.memory_gb <= 8);
        const auto types = provider.list_instance_types(container_region());
        QCOMPARE(types.items.size(), size_t(1));
        QCOMPARE(types.items[0].instance_type, QStringLiteral("local.container"));
        LaunchArgs args;
        args.region = container_region();
        args.name = QStringLiteral("sized");
        // Here the type is asked for by name; launch_runs_labelled_container() leaves it out. Both
        // must lead to the same limits.
        args.instance_type = QStringLiteral("local.container");
        const ProviderNodeResult r = provider.launch(args);
        QVERIFY2(r.node, qPrintable(r.op_result.msg.value_or(QString())));
        const QStringList run = calls().last();
        // Gives the argument after a flag. If the flag is missing, indexOf() is -1 and the result
        // is argument 0, "docker", which fails every comparison made with it.
        const auto after = [&](const QString& flag) { return run.value(run.indexOf(flag) + 1); };
        QCOMPARE(after(QStringLiteral("--cpus")), QString::number(type.cpu_cores));
        QCOMPARE(after(QStringLiteral("--memory")), QStringLiteral("%1m").arg(qRound64(type.memory_gb * 1024)));
        QVERIFY(run.contains(QStringLiteral("vantora.cpus=") + QString::number(type.cpu_cores)));
        QVERIFY(run.contains(QStringLiteral("vantora.memory_gb=") + QString::number(type.memory_gb)));
        QCOMPARE(r.node->instance_type_def->cpu_cores, type.cpu_cores);
        QDir(ContainerProvider::containers_dir() + QLatin1Char('/') + r.node->uuid).removeRecursively();
    }

    // On the GUI thread a silent engine costs at most the GUI limit, and its child is ended.
    void slow_engine_on_gui_thread() {
        // The fake sleeps before it writes anything, so the provider sees a process that lives and
        // says nothing. Test functions run on the main thread, which is what makes the shorter
        // limit apply.
        scenario({{QStringLiteral("ps"), QJsonObject{{QStringLiteral("sleep"), 60}}}});
        ContainerProvider provider;
        QElapsedTimer t;
        t.start();
        const ListResult<CloudNodePtr> r = provider.list_nodes(container_region());
        QVERIFY(t.elapsed() < vnt_test::ms(15000));  // well under the fake's minute
        QVERIFY(!r.op_result.success);
        // TIMEOUT keeps a silent engine apart from one that answered with an error.
        QCOMPARE(r.op_result.error_code, std::optional(OPResultErrorCode::TIMEOUT));
    }

    // ---- shell scripts ----

    void shell_script_refusals_data() {
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("dns");
        QTest::addColumn<bool>("container");
        QTest::addColumn<QString>("id");
        // The host becomes part of an ssh command in a script. A leading dash would be an option
        // to ssh, and spaces, semicolons and newlines have a meaning for the shell. "root@h" is
        // refused because the script puts its own user name in front.
        QTest::newRow("option as host") << UUID1 << "-oProxyCommand=x" << false << "";
        QTest::newRow("shell in host") << UUID1 << "a;rm -rf ~" << false << "";
        QTest::newRow("space in host") << UUID1 << "a b" << false << "";
        QTest::newRow("empty host") << UUID1 << "" << false << "";
        QTest::newRow("user in host") << UUID1 << "root@h" << false << "";
        QTest::newRow("newline in host") << UUID1 << "h\n" << false << "";
        // The uuid names a place on disk, so it may not contain a path separator or start with a
        // dot.
        QTest::newRow("uuid with separator") << "../x" << "h" << false << "";
        QTest::newRow("dot uuid") << ".x" << "h" << false << "";
        QTest::newRow("container id option") << UUID1 << "127.0.0.1" << true << "--privileged";
        // The script puts the id between single quotes, so a quote inside it would end the quoted
        // part early.
        QTest::newRow("container id quote") << UUID1 << "127.0.0.1" << true << "abcdef012345'";
    }
    void shell_script_refusals() {
        QFETCH(QString, uuid);
        QFETCH(QString, dns);
        QFETCH(bool, container);
        QFETCH(QString, id);
        try {
            InstanceFilesManager::save_ssh_connection_file(uuid, dns, container, id);
            // Reached only when the call did not throw. Every row must end in a ValueError, and an
            // error of another kind fails the comparison below.
            QFAIL("accepted");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
        }
    }

    // A worker's certificates are kept for the application beside its other files, private to the user; a uuid
    // that is not a plain file name is refused before anything is written.
    void certificates_saved_for_the_worker() {
        const QString root_pem = QStringLiteral("-----BEGIN CERTIFICATE-----\nroot\n-----END CERTIFICATE-----\n");
        const QString chain_pem = QStringLiteral("-----BEGIN CERTIFICATE-----\nchain\n-----END CERTIFICATE-----\n");
        // The last argument is the path of the user's key. It does not have to exist here, and the
        // key is not copied: the check after the loop expects no k.pem in the folder.
        const QString folder = InstanceFilesManager::save_certificates(UUID1, root_pem, chain_pem, QStringLiteral("/keys/k.pem"));
        QCOMPARE(folder, InstanceFilesManager::instances_dir() + QLatin1Char('/') + UUID1);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The folder may be entered by its owner only, and the files below are 0600, so other
        // users of the computer can read neither.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        for (const auto& [name, text] : {std::pair{"srv_rootCA.pem", root_pem}, std::pair{"app_user.pem", chain_pem}}) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(name);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(f.readAll()), text);
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/k.pem")));
        const QStringList before = QDir(InstanceFilesManager::instances_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // Joined to the instances folder, the empty id would be that folder itself, ".." its
        // parent, "../x" a folder beside it and "a/b" a level too deep.
        for (const QString& bad : {QString(), QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral("a/b")}) {
            try {
                InstanceFilesManager::save_certificates(bad, root_pem, chain_pem);
                QFAIL(qPrintable(QStringLiteral("accepted the id %1").arg(bad)));
            } catch (const CoreError& e) {
                QCOMPARE(e.kind(), ErrorKind::ValueError);
            }
        }
        // The same names before and after, so none of the refused ids left a file or folder among
        // the instances.
        QCOMPARE(QDir(InstanceFilesManager::instances_dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    void shell_scripts() {
        const QString ssh = InstanceFilesManager::save_ssh_connection_file(UUID1, QStringLiteral("ec2-1-2-3-4.compute.example"), false);
        QFile f(ssh);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The text is compared exactly. "--" ends ssh's options, so what follows can only be the
        // host, the quotes keep the shell from reading it, and exec lets ssh take the shell's
        // place.
        QCOMPARE(f.readAll(), QByteArray("#!/bin/sh\nexec ssh -o StrictHostKeyChecking=yes -- 'ubuntu@ec2-1-2-3-4.compute.example'\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(ssh).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        f.close();
        // The path depends on the uuid and not on the host, so saving again replaces the script
        // when a worker's address changes. IPv4 and IPv6 addresses are accepted as well as names.
        QVERIFY(InstanceFilesManager::save_ssh_connection_file(UUID1, QStringLiteral("10.0.0.7"), false) == ssh);
        QVERIFY(InstanceFilesManager::save_ssh_connection_file(UUID1, QStringLiteral("fd00::1"), false) == ssh);

        // The container's script runs the engine it names with the exact arguments.
        const QString local = InstanceFilesManager::save_ssh_connection_file(UUID1, QStringLiteral("127.0.0.1"), true, CID);
        scenario({{QStringLiteral("exec"), answer(QString())}});
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {local});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(sh, vnt_test::ms(10000)));
        QCOMPARE(sh.exitCode(), 0);
        // "-it" is only recorded by the fake, so the script can run here without a terminal.
        QCOMPARE(calls(), (QList<QStringList>{{"docker", "exec", "-it", CID, "/bin/sh"}}));
        QFile c(local);
        QVERIFY(c.open(QIODevice::ReadOnly));
        // The engine is written with its full path, so the script runs the same program even where
        // PATH is different.
        QVERIFY(c.readAll().contains(QFile::encodeName(QStringLiteral("exec '") + m_bin + QStringLiteral("/docker' exec -it '") + CID + "' /bin/sh")));
    }

    // ---- cloud accounts ----

    void cloud_account_not_configured() {
        const CloudRegionPtr region = CloudRegions::find(QStringLiteral("aws"), QStringLiteral("us-east-1"));
        NodeProvider* provider = provider_for(region);
        QVERIFY(provider);
        auto node = std::make_shared<CloudNode>();
        node->region = region;
        OPResult why;
        // A braced list is evaluated from top to bottom. In the "details" row the comma operator
        // first runs the call, which fills "why", and then copies it into the table; the returned
        // details are not used.
        const std::vector<std::pair<const char*, OPResult>> table{
            {"list", provider->list_nodes(region).op_result},
            {"instances", provider->list_instances(region).op_result},
            {"launch", provider->launch({region, QStringLiteral("w"), std::nullopt, std::nullopt}).op_result},
            {"start", provider->start(node)},
            {"stop", provider->stop(node)},
            {"terminate", provider->terminate(node)},
            {"templates", provider->list_templates(region).op_result},
            {"types", provider->list_instance_types(region).op_result},
            {"details", (provider->connection_details(*node, &why), why)},
            {"manager refresh", cloud_manager_glbl().refresh_node_list(region).op_result},
        };
        // Every operation must refuse in the same way, with one code and one text, so the
        // application can show the same message wherever the user starts. None of them may report
        // success or an empty list.
        for (const auto& [what, r] : table) {
            QVERIFY2(!r.success, what);
            QCOMPARE(r.error_code, std::optional(OPResultErrorCode::NOT_CONFIGURED));
            QCOMPARE(r.msg, std::optional(QStringLiteral("AWS access is not available in this build")));
        }
        // The wait has to end with false for a cloud that cannot be asked.
        QVERIFY(!provider->wait_until_ready(node, std::chrono::milliseconds(10)));
    }

    // ---- image pull ----

    void pull_text_refused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        // The accepted text has one form: the engine, "pull" and the worker image with a valid
        // tag, separated by single spaces and with nothing after it. Each row departs from it in
        // one point.
        QTest::newRow("other engine") << "nerdctl pull vantora/worker:1.0";
        QTest::newRow("other verb") << "docker run vantora/worker:1.0";
        QTest::newRow("other image") << "docker pull evil/worker:1.0";
        // The name must match as a whole: "vantora/worker-x" begins with the right text but is
        // another image.
        QTest::newRow("image prefix") << "docker pull vantora/worker-x:1.0";
        QTest::newRow("no tag") << "docker pull vantora/worker";
        QTest::newRow("empty tag") << "docker pull vantora/worker:";
        QTest::newRow("bad tag") << "docker pull vantora/worker:.hidden";
        QTest::newRow("extra argument") << "docker pull vantora/worker:1.0 --quiet";
        QTest::newRow("shell") << "docker pull vantora/worker:1.0;rm";
        QTest::newRow("double space") << "docker  pull vantora/worker:1.0";
        QTest::newRow("trailing newline") << "docker pull vantora/worker:1.0\n";
    }
    void pull_text_refused() {
        QFETCH(QString, text);
        // This terminal does nothing but write down its arguments, so the file terminal.args is
        // the proof that it was started.
        write_program(QStringLiteral("x-terminal-emulator"),
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/terminal.args\"\n");
        // The test that does open a terminal writes the same file, so an old one would look like a
        // start.
        QFile::remove(m_bin + QStringLiteral("/terminal.args"));
        try {
            ContainerHelper::pull_image(text);
            QFAIL("accepted");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
        }
        // A terminal started by mistake runs as a process of its own and needs a moment to write
        // its file.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(m_bin + QStringLiteral("/terminal.args")));
    }

    // The terminal gets the engine and the image as arguments of a fixed script; a pull that fails says how to
    // build the image instead.
    void pull_opens_terminal_data() {
        QTest::addColumn<int>("rc");
        QTest::addColumn<bool>("hint");
        QTest::newRow("pull refused") << 125 << true;
        QTest::newRow("pull done") << 0 << false;
    }
    void pull_opens_terminal() {
        QFETCH(int, rc);
        QFETCH(bool, hint);
        scenario({{QStringLiteral("pull"), answer(QStringLiteral("pulling"), rc, QStringLiteral("manifest unknown"))}});
        write_program(QStringLiteral("x-terminal-emulator"),
                      "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > \"$d/terminal.args\"\n"
                      "shift\n\"$@\" > \"$d/terminal.tmp\" 2>&1 < /dev/null\nmv \"$d/terminal.tmp\" \"$d/terminal.out\"\n");
        const QString out = m_bin + QStringLiteral("/terminal.out");
        // The test waits for this file to appear, so the one from the row before has to go first.
        QFile::remove(out);
        ContainerHelper::pull_image(QStringLiteral("docker pull vantora/worker:1.4.2"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
        QFile args(m_bin + QStringLiteral("/terminal.args"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QStringList argv = QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The fourth argument, at index 3, is the script and is not compared. After it come "sh"
        // as $0, the engine as $1 and the image as $2, so both are passed as data and never become
        // part of the script's text.
        QCOMPARE(argv.mid(0, 3), (QStringList{"-e", "/bin/sh", "-c"}));
        QCOMPARE(argv.mid(4), (QStringList{"sh", "docker", "vantora/worker:1.4.2"}));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString shown = QString::fromUtf8(f.readAll());
        QVERIFY2(shown.contains(QStringLiteral("pulling")), qPrintable(shown));
        // The advice to build the image appears exactly when the pull ends with an error; after a
        // good pull it would mislead.
        QCOMPARE(shown.contains(QStringLiteral("run \"make image\" in the application's source folder")), hint);
        const QList<QStringList> recorded = calls();
        QVERIFY(!recorded.isEmpty());
        QCOMPARE(recorded.last(), (QStringList{"docker", "pull", "vantora/worker:1.4.2"}));
        // The three-part form checks the same things.
        QVERIFY_THROWS_EXCEPTION(CoreError, ContainerHelper::pull_image(QStringLiteral("docker"), QStringLiteral("evil/x"), QStringLiteral("1")));
        // The right image with a program that is no known engine is refused too, so this form
        // cannot be used to start another program.
        QVERIFY_THROWS_EXCEPTION(CoreError, ContainerHelper::pull_image(QStringLiteral("sh"), DeploymentUrls::WORKER_IMAGE_REF, QStringLiteral("1")));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it is included after it.
VNT_TEST_MAIN(TestCoreRegions)
#include "test_core_regions.moc"
