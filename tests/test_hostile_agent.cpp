// A real local agent and a tunnel under hostile local peers (tests/fixtures/hostile_peer.py and the suite itself):
// floods before the hello, many silent connections, bad-hello loops, named pipes in the home, scripts and agents
// outliving what they belong to, sessions spilling side by side, tunnel floods, killed uploads and transfers.
// Each case asserts what the peer or the application got and a bound on memory, descriptors, log or files.
#include "test_common.h"
#include "worker_fixture.h"
#include "s3_fixture.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/files.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"
#include "vantoracore/tunnels.h"
#include "vantoracore/worksheet.h"
#include "sheet/sheet_pane_jobs.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QThread>
#include <QSignalSpy>
#include <QWebSocket>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantoracore;

namespace {

const QString kHome = CoreDef::NODE_HOME_PATH;

// A figure of /proc/<pid>/status in bytes ("VmHWM", "VmRSS"); -1 when the process is gone.
qint64 status_bytes(qint64 pid, const char* field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':')) return line.mid(qstrlen(field) + 1).trimmed().split(' ').at(0).toLongLong() * 1024;
    return -1;
}

int fd_count(qint64 pid) {
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

int agent_port(const CloudNodePtr& node) {
    OPResult why;
    const auto details = local_process_provider().connection_details(*node, &why);
    return details ? details->url.port() : 0;
}

// The hostile peer as a process of its own: run() to its end, or start() a holding mode and release() it.
class Peer {
public:
    QString run(const QStringList& args, int ms = vnt_test::ms(120000)) {
        start(args);
        m_proc.closeWriteChannel();
        ended_or_killed(ms);
        return QString::fromUtf8(m_proc.readAllStandardOutput()).trimmed();
    }
    // A setting of the peer's environment (before start).
    void set_env(const QString& name, const QString& value) { m_env.insert(name, value); }
    void start(const QStringList& args, const QByteArray& token = {}) {
        if (!token.isEmpty()) m_env.insert(QStringLiteral("VNT_PEER_TOKEN"), QString::fromLatin1(token));
        m_proc.setProcessEnvironment(m_env);
        m_proc.setProgram(QStringLiteral("/usr/bin/python3"));
        m_proc.setArguments(QStringList{QStringLiteral(VNT_FIXTURES_DIR "/hostile_peer.py")} + args);
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        if (const QString words = vnt_test::wait_started(m_proc, vnt_test::ms(10000)); !words.isEmpty()) vnt_test::warn_bound(words);
    }
    // The peer's first line ("held N", "port N"): its connections are open, its service listens. `poll`: a
    // caller's loop waits, and says nothing of a short wait.
    QString first_line(int ms = vnt_test::ms(60000), bool poll = false) {
        const QString words = vnt_test::wait_output(m_proc, ms, true);
        // A line still being written is left for the next call: the peer may write it in pieces.
        if (!m_proc.canReadLine() && m_proc.state() == QProcess::Running) {
            if (!poll) vnt_test::warn_bound(words);
            return {};
        }
        return QString::fromUtf8(m_proc.readLine()).trimmed();
    }
    QString release(int ms = vnt_test::ms(60000)) {
        m_proc.closeWriteChannel();
        ended_or_killed(ms);
        return QString::fromUtf8(m_proc.readAllStandardOutput()).trimmed();
    }
    // Ended within `ms`, or killed, saying so.
    void ended_or_killed(int ms) {
        if (const QString words = vnt_test::wait_finished(m_proc, ms); !words.isEmpty()) {
            vnt_test::warn_bound(words + QStringLiteral("\nkilled"));
            m_proc.kill();
        }
    }
    ~Peer() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(vnt_test::ms(5000));
        }
    }

private:
    QProcess m_proc;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
};

int audit_count(const CloudNodePtr& node, const QByteArray& what) {
    QFile f(vnt_test::WorkerFixture::home_of(node) + QStringLiteral("/audit.log"));
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count(what)) : 0;
}

// The worker's core.conf replaced by `text`, and the agent restarted to read it.
bool restart_with_conf(const CloudNodePtr& agent, const QByteArray& text) {
    QFile conf(vnt_test::WorkerFixture::home_of(agent) + QStringLiteral("/.vantora/core.conf"));
    if (!conf.open(QIODevice::WriteOnly) || conf.write(text) != text.size()) return false;
    conf.close();
    return local_process_provider().stop(agent).success && local_process_provider().start(agent).success &&
           local_process_provider().wait_until_ready(agent, std::chrono::seconds(20));
}

// Sends the steps to the worksheet's session and waits until it is free again (a batch is answered as it starts):
// the send's failure or the issues the session reported, empty when every step ran.
QStringList run_until_free(WorksheetManager& wsm, const std::vector<Step>& steps) {
    RunArgs args;
    args.step_list = steps;
    args.user_issued = true;
    const OPResult sent = wsm.run_step_list_on_node(args);
    if (!sent.success) return {sent.msg.value_or(QString()) + u' ' + sent.details.value_or(QString())};
    QStringList issues;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < vnt_test::ms(240000)) {
        const ResponsePtr r = wsm.api_manager().get_response(GetWSStateRequest(), wsm.webs_client());
        const GetWSStateResponse state = GetWSStateResponse::from_response(*r);
        for (const QString& v : state.async_op_issues_json_list) {
            const OPResult issue = OPResult::from_json(v);
            issues << issue.msg.value_or(QString()) + u' ' + issue.details.value_or(QString());
        }
        if (r->op_result.success && !state.busy) return issues;
        QThread::msleep(50);
    }
    return issues << QStringLiteral("still busy");
}

// The process ids a script wrote, one a line.
QList<qint64> pids_in(const QString& path) {
    QList<qint64> out;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& l : f.readAll().split('\n'))
            if (l.toLongLong() > 0) out << l.toLongLong();
    return out;
}

bool answers(const CloudNodePtr& node) {
    const auto ws = vnt_test::WorkerFixture::raw_socket(node);
    return ws != nullptr;
}

// A real request on a connection of its own gets its answer.
bool served(const CloudNodePtr& node) {
    const auto ws = vnt_test::WorkerFixture::raw_socket(node);
    if (!ws) return false;
    ws->sendTextMessage(QStringLiteral(R"({"id":"real","type":"NodeStatRequest","body":{}})"));
    const QJsonObject answer = vnt_test::WorkerFixture::next_json(*ws, 30000);
    return answer.value(QStringLiteral("id")).toString() == QLatin1String("real") &&
           answer.value(QStringLiteral("op_result")).toObject().value(QStringLiteral("status")).toString() == QLatin1String("success");
}

QByteArray token_of(const CloudNodePtr& node) {
    OPResult why;
    const auto details = local_process_provider().connection_details(*node, &why);
    return details ? details->token : QByteArray();
}


// The application's client for a node of `cloud` served by the stand-in worker on `port`; the provider stays
// registered while the guard lives.
struct FakeWorkerClient {
    WebsClientPtr client;
    QString cloud;
    // With `ca_pem`, over wss:// trusting that CA.
    FakeWorkerClient(const QString& cloud_name, int port, const QString& id, const QByteArray& ca_pem = {}) : cloud(cloud_name) {
        auto provider = std::make_shared<vnt_test::FixedProvider>();
        provider->details.url = QUrl(QStringLiteral("%1://127.0.0.1:%2/vnt/v1").arg(ca_pem.isEmpty() ? "ws" : "wss").arg(port));
        provider->details.ca_pem = ca_pem;
        provider->details.token = QByteArray(64, 'h');
        register_provider(cloud, provider);
        auto node = std::make_shared<CloudNode>();
        node->region = std::make_shared<CloudRegion>(QStringLiteral("r"), QString(), cloud);
        node->instance_id = id;
        node->uuid = id;
        client = api_manager_glbl().get_node_client(node).webs_client;
    }
    ~FakeWorkerClient() { register_provider(cloud, nullptr); }
};

// Ends the process when the scope it guards has not ended in time: a deadlock fails the suite instead of holding
// it until the runner's limit.
class Watchdog {
public:
    Watchdog(int ms, const char* what)
        : m_thread([this, ms, what] {
              std::unique_lock<std::mutex> l(m_mutex);
              if (!m_cond.wait_for(l, std::chrono::milliseconds(ms), [this] { return m_done; })) {
                  std::fprintf(stderr, "FAIL! %s did not end within %d ms (a thread is stuck)\n", what, ms);
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_done = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_done = false;
    std::thread m_thread;
};

// A node request through the application's own client (the layer's I/O thread) is answered.
bool served_by_client(const CloudNodePtr& node) {
    const auto client = vnt_test::WorkerFixture::client(node);
    return client && client->send(NodeStatRequest(), std::chrono::seconds(30)).op_result.success;
}

QString words_of(const OPResult& r) { return r.msg.value_or(QString()) + QStringLiteral(" | ") + r.details.value_or(QString()); }

constexpr char kChildHome[] = "VNT_HOSTILE_DOWNLOAD_HOME";
constexpr char kChildArgs[] = "VNT_HOSTILE_DOWNLOAD_ARGS";

CloudNodePtr local_node(const QString& uuid) {
    for (const CloudNodePtr& n : local_process_provider().list_nodes(local_region()).items)
        if (n->uuid == uuid) return n;
    return nullptr;
}

// The application as a child to be killed (this binary started with kChildHome set). "download <uuid> <worker
// path> <folder>": downloads the worker file, prints "started" after its first chunk and then waits. "export
// <csv> <target>": loads the CSV and exports it to the target again and again, printing "exported" each time.
// "export-to-worker <uuid> <other uuid> <worker csv> <worker path>": loads the worker's CSV there and runs Export
// Data to the path on the other worker again and again, printing "loaded", then "exported" each time; after a
// failure it prints "failed" and waits.
void killed_child() {
    const QByteArray home = qgetenv(kChildHome);
    if (home.isEmpty()) return;
    QStringList args = QString::fromUtf8(qgetenv(kChildArgs)).split(QLatin1Char('\n'));
    const QString mode = args.takeFirst();
    std::printf("home %s\n", vnt_test::temp_home().c_str());
    std::fflush(stdout);
    vantoracore::init(InitOptions{.home = QString::fromUtf8(home), .app_version = QStringLiteral("test")});
    if (mode == QLatin1String("export")) {
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager m(CloudNodePtr(), all);
        if (!m.load({std::make_shared<LocalFileConnConf>(args.value(0)), std::nullopt}).success) std::_Exit(2);
        for (;;) {
            const OPResult r = m.export_to_csv(args.value(1));
            std::printf("%s\n", r.success ? "exported" : "failed");
            std::fflush(stdout);
        }
    }
    if (mode == QLatin1String("export-to-worker")) {
        const CloudNodePtr from = local_node(args.value(0)), to = local_node(args.value(1));
        if (!from || !to) std::_Exit(2);
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        auto wsm = std::make_shared<WorksheetManager>(from, all);
        if (!wsm->load({std::make_shared<NodeFileConnConf>(args.value(2)), std::nullopt}).success) std::_Exit(2);
        std::printf("loaded\n");
        std::fflush(stdout);
        for (;;) {
            ExportDataThread job(nullptr, {.wsm = wsm, .output_conn_conf = std::make_shared<NodeFileConnConf>(args.value(3)), .output_node = to});
            job.start();
            job.wait();
            std::printf("%s\n", job.op_result.success ? "exported" : "failed");
            std::fflush(stdout);
            if (!job.op_result.success)
                for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    const CloudNodePtr node = local_node(args.value(0));
    if (!node) std::_Exit(2);
    FileTransferDef def;
    def.source_conn_conf = std::make_shared<NodeFileConnConf>();
    def.source_node = node;
    def.target_conn_conf = std::make_shared<LocalFileConnConf>();
    def.source_path_list = {args.value(1)};
    def.target_dir_path = args.value(2);
    FileTransferManager transfer(def, [](const QString&, qint64) {
        std::printf("started\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
    if (transfer.get_ready().success) transfer.transfer();
    std::_Exit(1);
}
Q_COREAPP_STARTUP_FUNCTION(killed_child)

// The application as a child of this suite to be killed (killed_child): started with its mode and arguments, its
// output read a line at a time; killing it removes the temporary home it reported.
class ChildApp {
public:
    explicit ChildApp(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildHome), CoreDef::home_dir());
        env.insert(QString::fromLatin1(kChildArgs), args.join(QLatin1Char('\n')));
        m_proc.setProcessEnvironment(env);
        m_proc.setProgram(QCoreApplication::applicationFilePath());
        m_proc.setArguments({QStringLiteral("-silent")});
        m_proc.start();
        if (m_proc.waitForStarted(vnt_test::ms(30000))) m_home = line().mid(5);
    }
    ~ChildApp() { kill(); }
    ChildApp(const ChildApp&) = delete;
    ChildApp& operator=(const ChildApp&) = delete;

    bool running() const { return m_proc.state() == QProcess::Running; }
    pid_t pid() const { return static_cast<pid_t>(m_proc.processId()); }
    // Its next line; empty when it ended or said nothing for two minutes.
    QString line() {
        const int bound = vnt_test::within_watchdog(vnt_test::ms(120000));
        QElapsedTimer waited;
        waited.start();
        if (!QTest::qWaitFor([this] { return m_proc.canReadLine() || !running() || (m_proc.waitForReadyRead(200) && m_proc.canReadLine()); },
                             bound)) {
            vnt_test::warn_bound(vnt_test::process_words(m_proc, QStringLiteral("no line yet"), waited.elapsed(), bound));
            return {};
        }
        return QString::fromUtf8(m_proc.readLine()).trimmed();
    }
    // SIGSTOP, and true once the kernel shows it stopped.
    bool stop() {
        if (::kill(pid(), SIGSTOP) != 0) return false;
        return QTest::qWaitFor([this] { return state() == 'T'; }, vnt_test::ms(60000));
    }
    bool resume() { return ::kill(pid(), SIGCONT) == 0; }
    // SIGKILL, waited for; its temporary home goes with it.
    bool kill() {
        if (running()) {
            ::kill(pid(), SIGKILL);
            if (const QString words = vnt_test::wait_finished(m_proc, vnt_test::ms(30000)); !words.isEmpty()) {
                vnt_test::warn_bound(words);
                return false;
            }
        }
        if (m_home.startsWith(QStringLiteral("/tmp/vnt-test-"))) QDir(m_home).removeRecursively();
        return true;
    }

private:
    char state() const {
        QFile f(QStringLiteral("/proc/%1/stat").arg(m_proc.processId()));
        if (!f.open(QIODevice::ReadOnly)) return '?';
        const QByteArray stat = f.readAll();
        const qsizetype at = stat.lastIndexOf(") ");
        return at < 0 || at + 2 >= stat.size() ? '?' : stat.at(at + 2);
    }

    QProcess m_proc;
    QString m_home;
};

}  // namespace

class TestHostileAgent : public QObject {
    Q_OBJECT
    vnt_test::WorkerFixture workers;
    CloudNodePtr node;  // shared by the cases that leave the agent as it was
    CloudNodePtr full_disk_node;  // the full-disk service starts

private Q_SLOTS:
    void initTestCase() { workers.init(); }
    void cleanupTestCase() { workers.stop_all(); }

    // Bytes sent before any hello cost the agent a few KiB each, however they come.
    void pre_hello_floods_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("bytes");
        QTest::newRow("one large frame each") << "flood" << 16 << (48 << 20);
        QTest::newRow("many small fragments each") << "fragments" << 16 << (48 << 20);
    }
    void pre_hello_floods() {
        QFETCH(QString, mode);
        QFETCH(int, connections);
        QFETCH(int, bytes);
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(node);
        QVERIFY(answers(node));
        const qint64 before = status_bytes(pid, "VmHWM");
        QVERIFY(before > 0);
        Peer peer;
        peer.run({mode, QString::number(agent_port(node)), QString::number(connections), QString::number(bytes)});
        const qint64 after = status_bytes(pid, "VmHWM");
        QVERIFY2(after > 0, "the agent died");
        qInfo("peak grew by %lld KiB", (after - before) >> 10);
        QVERIFY2(after - before < (48 << 20), qPrintable(QStringLiteral("peak grew by %1 MiB").arg((after - before) >> 20)));
        QVERIFY(answers(node));
    }

    // Control frames, fragments and unread answers count against the same bounds as data: while the peer
    // floods, a real request is served, and the agent's peak memory and descriptors stay bounded.
    void hostile_frames_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("amount");     // bytes, seconds or requests, as the mode takes it
        QTest::addColumn<QString>("expect");  // the peer's line, or its start
        QTest::addColumn<int>("peak_mib");   // how much the peak may grow
        QTest::newRow("pings before the hello") << "pings" << 32 << 6 << "closed 32" << 48;
        QTest::newRow("pings after the hello, pongs never read") << "pings-hello" << 16 << 8 << "closed" << 48;
        // Its pongs wait unsent for longer than the agent allows (30 s).
        QTest::newRow("pings after the hello, held past the limit") << "pings-hello" << 4 << 45 << "closed 4" << 48;
        // Each connection may hold one message up to the limit (16 MiB) before it is closed.
        QTest::newRow("fragments after the hello") << "fragments-hello" << 16 << (48 << 20) << "sent" << 320;
        QTest::newRow("requests whose answers are never read") << "unread" << 300000 << 20 << "sent" << 64;
        QTest::newRow("an unmasked frame before the hello") << "unmasked" << 1 << 0 << "close 1002" << 16;
        QTest::newRow("an unmasked frame after the hello") << "unmasked-hello" << 1 << 0 << "close 1002" << 16;
    }
    void hostile_frames() {
        QFETCH(QString, mode);
        QFETCH(int, connections);
        QFETCH(int, amount);
        QFETCH(QString, expect);
        QFETCH(int, peak_mib);
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(node);
        QVERIFY(served(node));
        const qint64 before = status_bytes(pid, "VmHWM");
        const int fds_before = fd_count(pid);
        QVERIFY(before > 0);
        Peer peer;
        QStringList args{mode, QString::number(agent_port(node))};
        if (mode.startsWith(QLatin1String("pings")) || mode.startsWith(QLatin1String("fragments")))
            args << QString::number(connections) << QString::number(amount);
        else if (mode == QLatin1String("unread"))
            args << QString::number(connections) << QString::number(amount);
        peer.start(args, token_of(node));
        // Meanwhile a real client is served (the unread peer prints its line only once it has sent all it could).
        int max_fds = fds_before;
        QElapsedTimer t;
        t.start();
        bool real_served = false;
        do {
            real_served = served(node) || real_served;
            max_fds = std::max(max_fds, fd_count(pid));
        } while (t.elapsed() < 2000);
        QVERIFY2(real_served, "no real request was served during the flood");
        QString line = mode == QLatin1String("unread") ? peer.first_line(vnt_test::ms(120000)) : QString();
        bool served_while_held = true;
        if (mode == QLatin1String("unread")) {
            // The connection is still held: its answers are waiting, yet the agent serves others.
            served_while_held = served(node);
            max_fds = std::max(max_fds, fd_count(pid));
            peer.release();
        } else {
            line = peer.release(vnt_test::ms(120000));
        }
        const qint64 after = status_bytes(pid, "VmHWM");
        QVERIFY2(after > 0, "the agent died");
        const qint64 rss = status_bytes(pid, "VmRSS");
        qInfo("%s: peak %lld MiB (grew by %lld MiB), now %lld MiB, descriptors %d before, at most %d during; peer: %s",
              qPrintable(mode), after >> 20, (after - before) >> 20, rss >> 20, fds_before, max_fds, qPrintable(line));
        QVERIFY2(served_while_held, "no real request was served while the peer held its unread answers");
        QVERIFY2(line.startsWith(expect), qPrintable(line));
        QVERIFY2(after - before < qint64(peak_mib) << 20, qPrintable(QStringLiteral("peak grew by %1 MiB").arg((after - before) >> 20)));
        QVERIFY2(max_fds - fds_before <= std::min(connections, 32) + 8, qPrintable(QStringLiteral("%1 descriptors more").arg(max_fds - fds_before)));
        QVERIFY(served(node));
        QTRY_VERIFY_WITH_TIMEOUT(fd_count(pid) <= fds_before + 2, 30000);
    }

    // A stand-in worker that answers the hello wrongly or closes mid-frame ends its own connection with a clear
    // error; the layer's I/O thread, which every worker connection of the process shares, goes on serving a real
    // agent. Under the watchdog: a deadlock on that thread fails here instead of hanging.
    void a_wrong_hello_ends_only_its_own_connection_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("words");
        QTest::newRow("hello answered in binary") << "binary" << int(OPResultErrorCode::PROTOCOL) << "binary data instead of its hello";
        QTest::newRow("hello answered with invalid JSON") << "not-json" << int(OPResultErrorCode::PROTOCOL) << "not readable JSON";
        QTest::newRow("hello refused in text") << "refused" << int(OPResultErrorCode::ACCESS_DENIED) << "takes no more connections";
        QTest::newRow("closed in the middle of the hello's answer") << "cut-hello" << int(OPResultErrorCode::WEBS_ERROR)
                                                                   << "in the middle of a message";
        QTest::newRow("closed in the middle of an answer") << "cut-answer" << int(OPResultErrorCode::WEBS_ERROR)
                                                           << "in the middle of a message";
    }
    void a_wrong_hello_ends_only_its_own_connection() {
        QFETCH(QString, how);
        QFETCH(int, code);
        QFETCH(QString, words);
        if (!node) node = workers.launch();
        QVERIFY(node);
        QVERIFY(served_by_client(node));
        Peer peer;
        peer.start({QStringLiteral("fake-worker"), how});
        const QString first = peer.first_line();
        QVERIFY2(first.startsWith(QStringLiteral("port ")), qPrintable(first));
        FakeWorkerClient fake(QStringLiteral("test-hello-") + how, first.mid(5).toInt(), how);
        QVERIFY(fake.client);
        Watchdog dog(vnt_test::ms(30000), "A wrong hello's case");
        // Twice: the second request makes a new connection, which ends the same way.
        for (int round = 0; round < 2; ++round) {
            const Response r = fake.client->send(NodeStatRequest(), std::chrono::seconds(10));
            QVERIFY(!r.op_result.success);
            QCOMPARE(r.op_result.error_code ? int(*r.op_result.error_code) : -1, code);
            QVERIFY2(words_of(r.op_result).contains(words), qPrintable(words_of(r.op_result)));
            QVERIFY2(served_by_client(node), "the real agent was not served after the wrong hello");
        }
        peer.release();
    }

    // A stand-in worker that pings as fast as the client reads and never reads a pong: the client answers only
    // the latest ping while its pongs wait, so what it holds to write stays a pong's room, not one pong per
    // ping; the request to that worker ends with its time-out and a real agent is served meanwhile.
    void a_ping_flood_leaves_the_client_bounded() {
        if (!node) node = workers.launch();
        QVERIFY(node);
        QVERIFY(served_by_client(node));
        constexpr qint64 flood_bytes = 256LL << 20;
        Peer peer;
        peer.start({QStringLiteral("fake-worker"), QStringLiteral("ping-flood"), QString::number(flood_bytes)});
        const QString first = peer.first_line();
        QVERIFY2(first.startsWith(QStringLiteral("port ")), qPrintable(first));
        FakeWorkerClient fake(QStringLiteral("test-ping-flood"), first.mid(5).toInt(), QStringLiteral("flood"));
        QVERIFY(fake.client);
        Watchdog dog(vnt_test::ms(240000), "The ping flood's case");
        testing::take_worker_write_peak();
        Response flooded;
        std::thread waiting([&] { flooded = fake.client->send(NodeStatRequest(), std::chrono::seconds(5)); });
        const auto join = qScopeGuard([&] {
            if (waiting.joinable()) waiting.join();
        });
        int served_during = 0;
        QString line;
        QElapsedTimer t;
        t.start();
        while ((line = peer.first_line(100, true)).isEmpty() && t.elapsed() < vnt_test::ms(180000))
            served_during += served_by_client(node) ? 1 : 0;
        QVERIFY2(line.startsWith(QStringLiteral("flooded ")), qPrintable(line));
        // The client read the whole flood: without the bound, as many pongs would wait in its write buffer.
        QVERIFY(line.mid(8).toLongLong() >= flood_bytes);
        const qint64 peak = testing::take_worker_write_peak();
        qInfo("%s; held to write at most %lld KiB; the real agent served %d times meanwhile", qPrintable(line), peak >> 10,
              served_during);
        QVERIFY2(peak < (1 << 20), qPrintable(QStringLiteral("the client held %1 KiB to write").arg(peak >> 10)));
        QVERIFY(served_during > 0);
        QVERIFY(served_by_client(node));
        waiting.join();
        QCOMPARE(flooded.op_result.error_code ? int(*flooded.op_result.error_code) : -1, int(OPResultErrorCode::TIMEOUT));
        peer.release();
    }

    // The same flood over wss://, where QWebSocket answers every ping itself: past what the client may hold to
    // write (the send queue's mark, a message and a piece) it closes that connection and says why.
    void a_ping_flood_over_tls_is_closed_past_the_bound() {
        if (!node) node = workers.launch();
        QVERIFY(node);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString d = dir.path();
        const auto openssl = [&](const QStringList& args) {
            const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/openssl"), args, vnt_test::ms(30000), {.cwd = d});
            if (!p.ok()) qWarning("%s", qPrintable(p.failure()));
            return p.ok();
        };
        QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-subj",
                         "/CN=Flood CA", "-days", "2"}));
        QVERIFY(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=127.0.0.1"}));
        {
            QFile ext(d + QStringLiteral("/ext.cnf"));
            QVERIFY(ext.open(QIODevice::WriteOnly));
            ext.write("subjectAltName=IP:127.0.0.1\n");
        }
        QVERIFY(openssl({"x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                         "srv.pem", "-days", "2", "-extfile", "ext.cnf"}));
        QFile ca(d + QStringLiteral("/ca.pem"));
        QVERIFY(ca.open(QIODevice::ReadOnly));
        constexpr qint64 flood_bytes = 256LL << 20;
        Peer peer;
        peer.set_env(QStringLiteral("VNT_PEER_TLS"), d + QStringLiteral("/srv.pem,") + d + QStringLiteral("/srv.key"));
        peer.start({QStringLiteral("fake-worker"), QStringLiteral("ping-flood"), QString::number(flood_bytes)});
        const QString first = peer.first_line();
        QVERIFY2(first.startsWith(QStringLiteral("port ")), qPrintable(first));
        FakeWorkerClient fake(QStringLiteral("test-tls-flood"), first.mid(5).toInt(), QStringLiteral("tls-flood"), ca.readAll());
        QVERIFY(fake.client);
        Watchdog dog(vnt_test::ms(120000), "The TLS ping flood's case");
        testing::take_worker_write_peak();
        const Response r = fake.client->send(NodeStatRequest(), std::chrono::seconds(30));
        const qint64 peak = testing::take_worker_write_peak();
        qInfo("%s; held to write at most %lld MiB", qPrintable(words_of(r.op_result)), peak >> 20);
        QCOMPARE(r.op_result.error_code ? int(*r.op_result.error_code) : -1, int(OPResultErrorCode::WEBS_ERROR));
        QVERIFY2(words_of(r.op_result).contains(QStringLiteral("more than it read back")), qPrintable(words_of(r.op_result)));
        // The bound (the send queue's 4 MiB, a message, a piece and a pong's room: 21 MiB) and what one read of the
        // socket brings (the kernel's buffer at most, 32 MiB here); a loaded machine once held 68 MiB when only a
        // timer looked.
        QVERIFY2(peak < (64LL << 20), qPrintable(QStringLiteral("the client held %1 MiB to write").arg(peak >> 20)));
        QVERIFY(served_by_client(node));
        peer.release();
    }

    // A peer's close frame is answered as RFC 6455 says: a code an endpoint may send with that code, one it may
    // not (or that is only for reporting: 1005, 1006, 1015) with 1002, a reason that is not UTF-8 with 1007.
    void close_frames_are_answered_by_the_rules_data() {
        QTest::addColumn<QString>("payload");  // hex
        QTest::addColumn<QString>("expect");
        QTest::newRow("normal") << "03e8" << "close 1000";
        QTest::newRow("going away, with a reason") << "03e9" + QString::fromLatin1(QByteArray("bye").toHex()) << "close 1001";
        QTest::newRow("an application's code") << "0bb8" << "close 3000";
        QTest::newRow("no code") << "" << "close none";
        QTest::newRow("0") << "0000" << "close 1002";
        QTest::newRow("999") << "03e7" << "close 1002";
        QTest::newRow("1004") << "03ec" << "close 1002";
        QTest::newRow("1005") << "03ed" << "close 1002";
        QTest::newRow("1006") << "03ee" << "close 1002";
        QTest::newRow("1015") << "03f7" << "close 1002";
        QTest::newRow("2999") << "0bb7" << "close 1002";
        QTest::newRow("5000") << "1388" << "close 1002";
        QTest::newRow("a reason that is not UTF-8") << "03e8c328" << "close 1007";
    }
    void close_frames_are_answered_by_the_rules() {
        QFETCH(QString, payload);
        QFETCH(QString, expect);
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        Peer peer;
        peer.start({QStringLiteral("close"), QString::number(agent_port(node)), payload}, token_of(node));
        QCOMPARE(peer.release(vnt_test::ms(30000)), expect);
        QVERIFY(served(node));
    }

    // Silent connections cost one descriptor each up to a small cap; a real client still gets in.
    void many_silent_connections_are_capped() {
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(node);
        const int before = fd_count(pid);
        Peer peer;
        peer.start({QStringLiteral("hold-ws"), QString::number(agent_port(node)), QStringLiteral("400")});
        QVERIFY(peer.first_line().startsWith(QStringLiteral("held")));
        const int during = fd_count(pid);
        qInfo("%d descriptors more", during - before);
        QVERIFY2(during - before <= 32 + 8, qPrintable(QStringLiteral("%1 descriptors more").arg(during - before)));
        QVERIFY(answers(node));
        peer.release();
    }

    // Authenticated readers that ask for many chunks and read their answers a trickle at a time hold the agent to
    // its cap on unsent bytes across all connections together (before, eight took it past 600 MiB, then 32 to
    // 397 MiB and 96 to 941 MiB: each kept its own floor beside the cap), while a reader that keeps up still gets
    // its file whole.
    void slow_readers_of_chunks_keep_the_agent_bounded_data() {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("peak_mib");  // how much the peak may grow: the cap, or one chunk per connection past
                                            // 64, and 32 MiB for the rest of the agent
        QTest::newRow("8 slow readers") << 8 << 64 + 32;
        QTest::newRow("32 slow readers") << 32 << 64 + 32;
        QTest::newRow("96 slow readers") << 96 << 96 + 32;
    }
    void slow_readers_of_chunks_keep_the_agent_bounded() {
        QFETCH(int, connections);
        QFETCH(int, peak_mib);
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        const QByteArray mib(1 << 20, 's');
        {
            QFile f(home + QStringLiteral("/slow.bin"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            for (int i = 0; i < 128; ++i) QVERIFY(f.write(mib) == mib.size());
        }
        QByteArray wanted;
        for (int i = 0; i < 24; ++i) wanted += QByteArray(1 << 20, static_cast<char>('a' + i));
        {
            QFile f(home + QStringLiteral("/wanted.bin"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(wanted) == wanted.size());
        }
        QVERIFY(answers(node));
        const qint64 before = status_bytes(pid, "VmHWM");
        QVERIFY(before > 0);
        Peer peer;
        peer.start({QStringLiteral("slow-chunks"), QString::number(agent_port(node)), QString::number(connections),
                    QStringLiteral("128"), kHome + QStringLiteral("/slow.bin")},
                   token_of(node));
        QCOMPARE(peer.first_line(), QStringLiteral("sent %1").arg(connections * 128));
        // The agent reads and serves what the cap lets it while a real download runs beside the readers.
        QTemporaryDir target;
        FileTransferDef def;
        def.source_conn_conf = std::make_shared<NodeFileConnConf>();
        def.source_node = node;
        def.target_conn_conf = std::make_shared<LocalFileConnConf>();
        def.source_path_list = {kHome + QStringLiteral("/wanted.bin")};
        def.target_dir_path = target.path();
        FileTransferManager transfer(def, [](const QString&, qint64) {});
        QVERIFY(transfer.get_ready().success);
        transfer.transfer();
        QFile got(target.filePath(QStringLiteral("wanted.bin")));
        QVERIFY(got.open(QIODevice::ReadOnly));
        QVERIFY(got.readAll() == wanted);
        const qint64 after = status_bytes(pid, "VmHWM");
        QVERIFY2(after > 0, "the agent died");
        qInfo("%d readers: peak %lld MiB, grew by %lld MiB", connections, after >> 20, (after - before) >> 20);
        QVERIFY2(after - before < qint64(peak_mib) << 20, qPrintable(QStringLiteral("peak grew by %1 MiB").arg((after - before) >> 20)));
        QVERIFY(served(node));
        peer.release();
    }

    // Downloads shaped as the application's (32 chunk requests in flight) over a slow network (256 KiB/s each):
    // together they want more than the cap, so each is held to its share, yet none is reset, however long they
    // take past the limit for a peer that stopped reading (30 s); and the agent stays near its cap.
    void steady_slow_downloads_are_never_reset() {
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        {
            QFile f(home + QStringLiteral("/steady.bin"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray mib(1 << 20, 'd');
            for (int i = 0; i < 64; ++i) QVERIFY(f.write(mib) == mib.size());
        }
        QVERIFY(answers(node));
        const qint64 before = status_bytes(pid, "VmHWM");
        constexpr int downloads = 3, window = 32, rate = 256 * 1024, seconds = 42;
        Peer peer;
        peer.start({QStringLiteral("steady-chunks"), QString::number(agent_port(node)), QString::number(downloads),
                    QString::number(window), QString::number(rate), QString::number(seconds),
                    kHome + QStringLiteral("/steady.bin"), QStringLiteral("64")},
                   token_of(node));
        const QString line = peer.first_line(vnt_test::ms((seconds + 60) * 1000));
        const QStringList figures = line.split(QLatin1Char(' '));
        QVERIFY2(figures.size() >= 5 && figures[0] == QLatin1String("steady"), qPrintable(line));
        const qint64 after = status_bytes(pid, "VmHWM");
        qInfo("%s; agent peak %lld MiB, grew by %lld MiB", qPrintable(line), after >> 20, (after - before) >> 20);
        QCOMPARE(figures[1].toInt(), downloads);  // still open
        QVERIFY2(figures[3].toInt() == 0, qPrintable(line));  // no failed chunk
        // Each read on: at least a few chunks each in the time, at half the rate asked.
        QVERIFY2(figures[2].toInt() >= downloads * 4, qPrintable(line));
        QVERIFY2(figures[4].toLongLong() >= qint64(downloads) * rate * seconds / 2, qPrintable(line));
        QCOMPARE(audit_count(node, "answers left unread"), 0);
        QVERIFY2(after - before < (96LL << 20), qPrintable(QStringLiteral("peak grew by %1 MiB").arg((after - before) >> 20)));
        QVERIFY(served(node));
    }

    // Named pipes in the home are never opened: each request answers at once and the pool stays free.
    void a_pipe_in_the_home_blocks_nothing_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("text");  // the refusal, or a name the answer lists
        QTest::newRow("status of its folder") << "status" << true << "";
        QTest::newRow("listing of its folder") << "listing" << true << "";
        QTest::newRow("download of the pipe") << "download" << false << "File " + kHome + "/p/pipe.csv not found on this Ruzid Ivedur";
        QTest::newRow("upload over a pipe's partial file") << "upload" << false << "The upload of " + kHome + "/p/up.csv is out of order; start it again";
        QTest::newRow("preview of the pipe") << "preview" << false << "";
        QTest::newRow("the pipe as a script") << "script" << false << "Script " + kHome + "/p/pipe.sh not found on this Ruzid Ivedur";
    }
    void a_pipe_in_the_home_blocks_nothing() {
        QFETCH(QString, request);
        QFETCH(bool, success);
        QFETCH(QString, text);
        if (!node) node = workers.launch();
        QVERIFY(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        QDir().mkpath(home + QStringLiteral("/p"));
        for (const char* name : {"pipe.csv", "pipe.sh", "up.csv.part"}) {
            const QByteArray path = QFile::encodeName(home + QStringLiteral("/p/") + QLatin1String(name));
            if (!QFileInfo::exists(QString::fromUtf8(path))) QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        }
        const auto client = vnt_test::WorkerFixture::client(node);
        QVERIFY(client);
        std::unique_ptr<Request> r;
        QTemporaryDir scratch;
        if (request == QLatin1String("status")) {
            auto q = std::make_unique<GetFileStatusRequest>();
            q->node_path_list = {kHome + QStringLiteral("/p")};
            q->recursive = true;
            r = std::move(q);
        } else if (request == QLatin1String("listing")) {
            auto q = std::make_unique<GetObjectStorageMetaRequest>();
            q->prefix = kHome + QStringLiteral("/p");
            r = std::move(q);
        } else if (request == QLatin1String("download")) {
            auto q = std::make_unique<GetFileChunkRequest>();
            q->node_path = kHome + QStringLiteral("/p/pipe.csv");
            r = std::move(q);
        } else if (request == QLatin1String("upload")) {
            const QByteArray bytes = "a,b\n1,2\n";
            QFile f(scratch.filePath(QStringLiteral("chunk")));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
            f.close();
            auto q = std::make_unique<PutFileChunkRequest>();
            q->node_path = kHome + QStringLiteral("/p/up.csv");
            q->file_size = bytes.size();
            q->is_last = true;
            q->file_sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            q->chunk = Blob{QStringLiteral("chunk"), f.fileName(), bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), {}};
            r = std::move(q);
        } else if (request == QLatin1String("preview")) {
            auto q = std::make_unique<PreviewRequest>();
            q->conn_conf = std::make_shared<NodeFileConnConf>(kHome + QStringLiteral("/p/pipe.csv"));
            r = std::move(q);
        } else {
            auto q = std::make_unique<RunScriptRequest>();
            q->script_path = kHome + QStringLiteral("/p/pipe.sh");
            r = std::move(q);
        }
        // Twenty readers of the pipe first: more than the agent has threads for its requests.
        std::vector<std::thread> readers;
        for (int i = 0; i < 20; ++i)
            readers.emplace_back([client] {
                GetFileChunkRequest chunk;
                chunk.node_path = kHome + QStringLiteral("/p/pipe.csv");
                client->send(chunk, std::chrono::seconds(20));
            });
        const Response answer = client->send(*r, std::chrono::seconds(20));
        for (std::thread& t : readers) t.join();
        QVERIFY2(answer.op_result.error_code != OPResultErrorCode::TIMEOUT, "the request hung on the pipe");
        QCOMPARE(answer.op_result.success, success);
        const QString msg = answer.op_result.msg.value_or(QString());
        if (!success && !text.isEmpty()) QCOMPARE(msg, text);
        if (!success && text.isEmpty()) QVERIFY2(msg.contains(kHome + QStringLiteral("/p/pipe.csv")), qPrintable(msg));
        if (success && !text.isEmpty())
            QVERIFY2(QJsonDocument(answer.body).toJson().contains(text.toUtf8()), QJsonDocument(answer.body).toJson().constData());
        // The pipes are still pipes, and the agent is free for the next request.
        QVERIFY(QFileInfo(home + QStringLiteral("/p/pipe.csv")).exists());
        GetFileStatusRequest status;
        status.node_path_list = {kHome + QStringLiteral("/p")};
        QVERIFY(client->send(status, std::chrono::seconds(20)).op_result.success);
    }

    // Scripts and whatever they started end with their agent, however it ends.
    void scripts_end_with_their_agent_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("wait_for_end");
        QTest::newRow("agent stopped, script not waited for") << int(SIGTERM) << false;
        QTest::newRow("agent killed, script waited for") << int(SIGKILL) << true;
    }
    void scripts_end_with_their_agent() {
        QFETCH(int, signal);
        QFETCH(bool, wait_for_end);
        const CloudNodePtr agent = workers.launch();
        QVERIFY(agent);
        const QString home = vnt_test::WorkerFixture::home_of(agent);
        QDir().mkpath(home + QStringLiteral("/k"));
        {
            QFile f(home + QStringLiteral("/k/run.sh"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The script, a child in its group and a daemon that left it by setsid.
            f.write("echo $$ > \"$HOME/k/pids\"\nsleep 300 &\necho $! >> \"$HOME/k/pids\"\n"
                    "( setsid sleep 301 & echo $! >> \"$HOME/k/pids\" )\nwait\n");
        }
        RunScriptRequest run;
        run.script_path = kHome + QStringLiteral("/k/run.sh");
        run.wait_for_end = wait_for_end;
        const auto client = vnt_test::WorkerFixture::client(agent);
        std::thread caller([client, run] { client->send(run, std::chrono::seconds(60)); });
        QList<qint64> pids;
        QTRY_VERIFY_WITH_TIMEOUT((pids = pids_in(home + QStringLiteral("/k/pids"))).size() == 3, 20000);
        std::vector<std::unique_ptr<vnt_test::WorkerFixture::Followed>> scripts;
        for (qint64 pid : pids) {
            QVERIFY(vnt_test::WorkerFixture::process_alive(pid));
            scripts.push_back(std::make_unique<vnt_test::WorkerFixture::Followed>(pid));
        }
        const vnt_test::WorkerFixture::Followed agent_process(vnt_test::WorkerFixture::agent_pid(agent));
        QVERIFY(agent_process.signal(signal));
        QVERIFY(agent_process.wait_dead(15000));
        caller.join();
        for (const auto& script : scripts) QVERIFY2(script->wait_dead(15000), qPrintable(QString::number(script->pid())));
    }

    // A script over the worker's script limit (shortened here to 2 s in the worker's core.conf) is ended with
    // everything it started and answered as a time-out that says so: by the agent, or by the script's guard on its
    // own when the agent is held up (stopped) past the limit.
    void a_script_over_its_limit_is_ended_data() {
        QTest::addColumn<bool>("agent_held_up");
        QTest::newRow("the agent ends it") << false;
        QTest::newRow("the guard ends it, the agent held up") << true;
    }
    void a_script_over_its_limit_is_ended() {
        QFETCH(bool, agent_held_up);
        const CloudNodePtr agent = workers.launch();
        QVERIFY(agent);
        const QString home = vnt_test::WorkerFixture::home_of(agent);
        QVERIFY(restart_with_conf(agent, "[worker]\nscript_limit_sec = 2\n"));
        QDir().mkpath(home + QStringLiteral("/k"));
        {
            QFile f(home + QStringLiteral("/k/long.sh"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("echo $$ > \"$HOME/k/pids\"\nsleep 300 &\necho $! >> \"$HOME/k/pids\"\nwait\n");
        }
        RunScriptRequest run;
        run.script_path = kHome + QStringLiteral("/k/long.sh");
        const auto client = vnt_test::WorkerFixture::client(agent);
        Response answer;
        std::thread caller([&answer, client, run] { answer = client->send(run, std::chrono::seconds(120)); });
        const qint64 agent_pid = vnt_test::WorkerFixture::agent_pid(agent);
        auto resume = qScopeGuard([agent_pid] { ::kill(static_cast<pid_t>(agent_pid), SIGCONT); });
        QList<qint64> pids;
        QTRY_VERIFY_WITH_TIMEOUT((pids = pids_in(home + QStringLiteral("/k/pids"))).size() == 2, 20000);
        std::vector<std::unique_ptr<vnt_test::WorkerFixture::Followed>> scripts;
        for (qint64 pid : pids) scripts.push_back(std::make_unique<vnt_test::WorkerFixture::Followed>(pid));
        if (agent_held_up) QCOMPARE(::kill(static_cast<pid_t>(agent_pid), SIGSTOP), 0);
        for (const auto& script : scripts) QVERIFY2(script->wait_dead(60000), qPrintable(QString::number(script->pid())));
        resume.dismiss();
        QCOMPARE(::kill(static_cast<pid_t>(agent_pid), SIGCONT), 0);
        caller.join();
        QVERIFY(!answer.op_result.success);
        QCOMPARE(answer.op_result.msg.value_or(QString()),
                 QStringLiteral("Script %1/k/long.sh ran longer than 2 s and was stopped").arg(kHome));
        QVERIFY(answer.op_result.error_code == OPResultErrorCode::TIMEOUT);
        QVERIFY(vnt_test::WorkerFixture::process_alive(agent_pid));
    }

    // A script's scratch folder (its TMPDIR) goes when the script ends, and what a killed agent left goes when
    // the agent starts again.
    void script_folders_do_not_stay_data() {
        QTest::addColumn<bool>("agent_killed");
        QTest::newRow("the script ends") << false;
        QTest::newRow("the agent is killed while the script runs") << true;
    }
    void script_folders_do_not_stay() {
        QFETCH(bool, agent_killed);
        const CloudNodePtr agent = workers.launch();
        QVERIFY(agent);
        const QString home = vnt_test::WorkerFixture::home_of(agent);
        const auto scratch_folders = [&] {
            return QDir(home + QStringLiteral("/.vantora/tmp")).entryList({QStringLiteral("staging-script-*")}, QDir::Dirs | QDir::Hidden);
        };
        QDir().mkpath(home + QStringLiteral("/k"));
        {
            QFile f(home + QStringLiteral("/k/tmp.sh"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mkdir -p \"$TMPDIR/deep/er\" && echo x > \"$TMPDIR/deep/er/f\" && echo $$ > \"$HOME/k/pid\"\n");
            if (agent_killed) f.write("sleep 300\n");
        }
        RunScriptRequest run;
        run.script_path = kHome + QStringLiteral("/k/tmp.sh");
        run.wait_for_end = !agent_killed;
        const Response answer = vnt_test::WorkerFixture::client(agent)->send(run, std::chrono::seconds(60));
        QVERIFY2(answer.op_result.success, qPrintable(answer.op_result.msg.value_or(QString())));
        if (agent_killed) {
            QTRY_VERIFY_WITH_TIMEOUT(!pids_in(home + QStringLiteral("/k/pid")).isEmpty(), 30000);
            QCOMPARE(scratch_folders().size(), 1);
            const vnt_test::WorkerFixture::Followed script(pids_in(home + QStringLiteral("/k/pid")).value(0));
            const vnt_test::WorkerFixture::Followed agent_process(vnt_test::WorkerFixture::agent_pid(agent));
            QVERIFY(agent_process.signal(SIGKILL));
            QVERIFY(agent_process.wait_dead(15000));
            QVERIFY(script.wait_dead(15000));
            QCOMPARE(scratch_folders().size(), 1);
            QVERIFY(local_process_provider().start(agent).success);
            QVERIFY(local_process_provider().wait_until_ready(agent, std::chrono::seconds(30)));
        }
        QCOMPARE(scratch_folders(), QStringList());
    }

    // A code step's staged input goes with a kill of the agent or of the session while the step runs: at the next
    // start (the agent's, or a new session's), and a second step runs and leaves nothing either.
    void code_step_folders_do_not_stay_data() {
        QTest::addColumn<bool>("agent_killed");
        QTest::newRow("the agent is killed during the step") << true;
        QTest::newRow("the session is killed during the step") << false;
    }
    void code_step_folders_do_not_stay() {
        QFETCH(bool, agent_killed);
        const CloudNodePtr agent = workers.launch();
        QVERIFY(agent);
        const QString home = vnt_test::WorkerFixture::home_of(agent);
        const QString tmp = home + QStringLiteral("/.vantora/tmp");
        const auto code_folders = [&] { return QDir(tmp).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden); };
        QDir().mkpath(home + QStringLiteral("/k"));
        {
            QFile f(home + QStringLiteral("/k/rows.csv"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray rows("id,v\n");
            for (int i = 0; i < 20000; ++i) rows += QByteArray::number(i) + ",value-" + QByteArray::number(i) + "\n";
            QVERIFY(f.write(rows) == rows.size());
        }
        const QString pid_file = home + QStringLiteral("/k/py.pid");
        const auto code_step = [](const QString& code) {
            return Step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code(code)}, {StepParam::CODE_BLOCK_IS_ENCODED, true}});
        };
        const auto open_sheet = [&] {
            auto wsm = std::make_shared<WorksheetManager>(agent);
            const OPResult loaded = wsm->load({std::make_shared<NodeFileConnConf>(kHome + QStringLiteral("/k/rows.csv")), std::nullopt});
            return loaded.success ? wsm : nullptr;
        };
        const QStringList before = code_folders();

        auto first = open_sheet();
        QVERIFY(first);
        RunArgs slow;
        slow.step_list = {code_step(QStringLiteral("import os, time\ndef f(df):\n    open(%1, 'w').write(str(os.getpid()))\n"
                                                   "    time.sleep(300)\n    return df\n")
                                        .arg(QLatin1Char('\'') + pid_file + QLatin1Char('\'')))};
        slow.user_issued = true;
        QVERIFY(first->run_step_list_on_node(slow).success);
        QTRY_VERIFY_WITH_TIMEOUT(!pids_in(pid_file).isEmpty(), vnt_test::ms(60000));
        const qint64 python_pid = pids_in(pid_file).value(0);
        QStringList staged = code_folders();
        for (const QString& name : before) staged.removeAll(name);
        staged.removeIf([](const QString& name) { return !name.startsWith(QLatin1String("staging-py-")); });
        QCOMPARE(staged.size(), 1);  // the step's input is staged there while it runs
        const NodeResult stat = cloud_manager_glbl().refresh_node(agent);
        QVERIFY(stat.node && stat.node->worker_stats.size() == 1);
        const qint64 session_pid = stat.node->worker_stats.begin()->pid.value_or(0);
        const qint64 agent_pid = vnt_test::WorkerFixture::agent_pid(agent);
        QVERIFY(session_pid > 0 && agent_pid > 0);

        const vnt_test::WorkerFixture::Followed session(session_pid), agent_process(agent_pid), python(python_pid);
        const vnt_test::WorkerFixture::Followed& killed = agent_killed ? agent_process : session;
        QVERIFY(killed.signal(SIGKILL));
        QVERIFY(killed.wait_dead(15000));
        QVERIFY(session.wait_dead(30000));
        QVERIFY(python.wait_dead(30000));
        QVERIFY(QFileInfo(tmp + QLatin1Char('/') + staged.front()).isDir());  // nobody removed it on the way out
        first.reset();

        // The next start: the agent's after its kill; a new worksheet's session after the session's kill.
        if (agent_killed) {
            QVERIFY(local_process_provider().start(agent).success);
            QVERIFY(local_process_provider().wait_until_ready(agent, std::chrono::seconds(30)));
            QVERIFY(!QFileInfo::exists(tmp + QLatin1Char('/') + staged.front()));
        }
        auto second = open_sheet();
        QVERIFY(second);
        QVERIFY(!QFileInfo::exists(tmp + QLatin1Char('/') + staged.front()));
        const QStringList issues = run_until_free(*second, {code_step(QStringLiteral("def f(df):\n    return df.head(7)\n"))});
        QVERIFY2(issues.isEmpty(), qPrintable(issues.join(u'\n')));
        GetDFRequest all;
        all.sampling_method = QStringLiteral("All");
        const DfResult got = second->api_manager().get_df(all, second->webs_client());
        QVERIFY(got.df);
        QCOMPARE(got.df->row_count(), qint64(7));
        QStringList after = code_folders();
        after.removeIf([](const QString& name) { return !name.startsWith(QLatin1String("staging-py-")); });
        QCOMPARE(after, QStringList());
        second->delete_();
    }

    // Two uploads of one file: the second is refused while the first runs, and the first arrives whole.
    void a_second_upload_of_a_file_is_refused_while_the_first_runs() {
        if (!node) node = workers.launch();
        QVERIFY(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        QTemporaryDir scratch;
        const QByteArray first_bytes = QByteArray(1 << 20, 'a') + QByteArray(1000, 'b');
        const QByteArray other_bytes(1 << 20, 'o');
        const auto chunk_of = [&](const QByteArray& bytes, const QString& name) {
            QFile f(scratch.filePath(name));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return Blob{};
            return Blob{QStringLiteral("chunk"), f.fileName(), bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), {}};
        };
        const QString path = kHome + QStringLiteral("/two/up.bin");
        PutFileChunkRequest first;
        first.node_path = path;
        first.file_size = first_bytes.size();
        first.file_digest_kind = QStringLiteral("sha256-of-1mib-chunk-sha256");
        first.chunk = chunk_of(first_bytes.left(1 << 20), QStringLiteral("c0"));
        const auto client = vnt_test::WorkerFixture::client(node);
        QVERIFY(client->send(first, std::chrono::seconds(20)).op_result.success);

        // Another connection, from its first chunk and from a later one.
        const auto other = vnt_test::WorkerFixture::raw_socket(node);
        QVERIFY(other);
        const QString busy = path + QStringLiteral(" is being uploaded; try again once that upload has ended");
        for (const qint64 offset : {qint64(0), qint64(1) << 20}) {
            const QByteArray id = "other" + QByteArray::number(offset);
            const QJsonObject envelope{
                {QStringLiteral("id"), QString::fromLatin1(id)},
                {QStringLiteral("type"), QStringLiteral("PutFileChunkRequest")},
                {QStringLiteral("body"), QJsonObject{{QStringLiteral("node_path"), path},
                                                     {QStringLiteral("offset"), static_cast<double>(offset)},
                                                     {QStringLiteral("file_size"), static_cast<double>(3 << 20)},
                                                     {QStringLiteral("is_last"), false},
                                                     {QStringLiteral("file_digest_kind"), QStringLiteral("sha256-of-1mib-chunk-sha256")}}},
                {QStringLiteral("blobs"), QJsonArray{QJsonObject{
                                              {QStringLiteral("name"), QStringLiteral("chunk")},
                                              {QStringLiteral("size"), static_cast<double>(other_bytes.size())},
                                              {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(other_bytes, QCryptographicHash::Sha256).toHex())}}}}};
            other->sendTextMessage(QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)));
            other->sendBinaryMessage(vnt_test::piece_for(id, 0, 0, other_bytes));
            const QJsonObject answer = vnt_test::WorkerFixture::next_json(*other, 30000);
            QCOMPARE(answer.value(QStringLiteral("id")).toString(), QString::fromLatin1(id));
            const OPResult r = OPResult::from_json(QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("op_result")).toObject()).toJson()));
            QVERIFY(!r.success);
            QCOMPARE(r.msg.value_or(QString()), busy);
        }

        PutFileChunkRequest last = first;
        last.offset = 1 << 20;
        last.is_last = true;
        last.file_digest_kind.clear();
        last.file_digest = vnt_test::file_digest_hex(first_bytes);
        last.chunk = chunk_of(first_bytes.mid(1 << 20), QStringLiteral("c1"));
        const Response done = client->send(last, std::chrono::seconds(20));
        QVERIFY2(done.op_result.success, qPrintable(done.op_result.msg.value_or(QString())));
        QFile written(home + QStringLiteral("/two/up.bin"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), first_bytes);
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/two/up.bin.part")));
    }

    // Uploads never leave the home while a process on the worker swaps what their path goes through: a folder on
    // the way swapped for a link to outside the home, and a named pipe swapped in at the target, back and forth
    // during the requests. Each upload lands in the home or is refused; nothing arrives outside; the pipe is never
    // replaced.
    void uploads_stay_in_the_home_while_their_path_is_swapped_data() {
        QTest::addColumn<bool>("swap_folder");
        QTest::newRow("a folder on the way swapped for a link") << true;
        QTest::newRow("a named pipe swapped in at the target") << false;
    }
    void uploads_stay_in_the_home_while_their_path_is_swapped() {
        QFETCH(bool, swap_folder);
        if (!node) node = workers.launch();
        QVERIFY(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        QTemporaryDir outside_dir;
        QVERIFY(outside_dir.isValid());
        const QByteArray outside = QFile::encodeName(outside_dir.path());
        const QString area = home + (swap_folder ? QStringLiteral("/swap") : QStringLiteral("/pipe"));
        QVERIFY(QDir(area).removeRecursively() && QDir().mkpath(area + QStringLiteral("/d")));
        const QByteArray d = QFile::encodeName(area + QStringLiteral("/d")), other = QFile::encodeName(area + QStringLiteral("/other"));
        // The other name: a link to outside the home, or a named pipe (held by descriptor, so its end is seen).
        int pipe_fd = -1;
        if (swap_folder) {
            QCOMPARE(::symlink(outside.constData(), other.constData()), 0);
        } else {
            QCOMPARE(::mkfifo(other.constData(), 0600), 0);
            pipe_fd = ::open(other.constData(), O_PATH | O_CLOEXEC);
            QVERIFY(pipe_fd >= 0);
            QFile old(QFile::decodeName(d + "/t.bin"));
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        }
        const QByteArray swapped = swap_folder ? d : d + "/t.bin";
        std::atomic<bool> swapping{true};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            while (swapping) {
                if (::renameat2(AT_FDCWD, swapped.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE) == 0) ++swaps;
                std::this_thread::yield();
            }
        });
        auto stop = qScopeGuard([&] {
            swapping = false;
            swapper.join();
        });
        QTemporaryDir scratch;
        const auto client = vnt_test::WorkerFixture::client(node);
        int landed = 0, refused = 0;
        for (int i = 0; i < 400; ++i) {
            const QByteArray bytes = "upload " + QByteArray::number(i);
            QFile chunk(scratch.filePath(QStringLiteral("c")));
            QVERIFY(chunk.open(QIODevice::WriteOnly | QIODevice::Truncate) && chunk.write(bytes) == bytes.size());
            chunk.close();
            PutFileChunkRequest put;
            put.node_path = kHome + (swap_folder ? QStringLiteral("/swap/d/f%1.bin").arg(i) : QStringLiteral("/pipe/d/t.bin"));
            put.file_size = bytes.size();
            put.is_last = true;
            put.file_digest = vnt_test::file_digest_hex(bytes);
            put.chunk = Blob{QStringLiteral("chunk"), chunk.fileName(), bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), {}};
            const Response r = client->send(put, std::chrono::seconds(20));
            r.op_result.success ? ++landed : ++refused;
        }
        stop.dismiss();
        swapping = false;
        swapper.join();
        QVERIFY(swaps > 0);
        QVERIFY(landed > 0);  // the swaps leave room for uploads, which then land in the home
        // Nothing outside the home: not a file, not a ".part".
        QCOMPARE(QDir(outside_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
        if (!swap_folder) {
            struct stat st {};
            QCOMPARE(::fstat(pipe_fd, &st), 0);
            ::close(pipe_fd);
            QVERIFY(S_ISFIFO(st.st_mode));
            QCOMPARE(st.st_nlink, nlink_t(1));  // still at one of its names: never replaced
            QVERIFY(refused > 0);
        }
        // What a refused upload left: no ".part" anywhere in the area.
        QDirIterator it(area, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }

    // Every other file request stays in the home too while a folder on its path is swapped back and forth for a
    // link to outside the home: deletes (of files and of folders with what they hold), new folders, listings and
    // previews. Outside the home nothing is made or removed, and nothing of it is shown.
    void file_requests_stay_in_the_home_while_their_path_is_swapped_data() {
        QTest::addColumn<QString>("request");
        QTest::newRow("delete a file") << "delete";
        QTest::newRow("delete a folder with what it holds") << "delete-folder";
        QTest::newRow("create a folder") << "create-folder";
        QTest::newRow("list a folder") << "list";
        QTest::newRow("preview a file") << "preview";
    }
    void file_requests_stay_in_the_home_while_their_path_is_swapped() {
        QFETCH(QString, request);
        if (!node) node = workers.launch();
        QVERIFY(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        QTemporaryDir outside_dir;
        QVERIFY(outside_dir.isValid());
        const QString outside = outside_dir.path();
        const QString area = home + QStringLiteral("/swapped");
        QVERIFY(QDir(area).removeRecursively() && QDir().mkpath(area + QStringLiteral("/d")));
        constexpr int rounds = 300;
        const auto write_file = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        // The same names inside and outside: what a request reaches is told by where it acted.
        const auto fill = [&](const QString& folder, const QByteArray& text) {
            for (int i = 0; i < rounds; ++i) {
                const QString name = folder + QStringLiteral("/f%1").arg(i);
                if (request == QLatin1String("delete-folder")) {
                    if (!QDir().mkpath(name + QStringLiteral("/in"))) return false;
                    if (!write_file(name + QStringLiteral("/in/x.csv"), text)) return false;
                } else if (request == QLatin1String("delete") || request == QLatin1String("preview")) {
                    if (!write_file(name + QStringLiteral(".csv"), text)) return false;
                }
            }
            return write_file(folder + QStringLiteral("/only-") + QString::fromLatin1(text.left(text.indexOf(','))) + QStringLiteral(".csv"), text);
        };
        QVERIFY(fill(area + QStringLiteral("/d"), "inside,b\n1,2\n"));
        QVERIFY(fill(outside, "outside,b\n3,4\n"));
        const QStringList outside_before = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const QByteArray d = QFile::encodeName(area + QStringLiteral("/d")), other = QFile::encodeName(area + QStringLiteral("/other"));
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(), other.constData()), 0);
        std::atomic<bool> swapping{true};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            while (swapping) {
                if (::renameat2(AT_FDCWD, d.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE) == 0) ++swaps;
                std::this_thread::yield();
            }
        });
        auto stop = qScopeGuard([&] {
            swapping = false;
            swapper.join();
        });
        const auto client = vnt_test::WorkerFixture::client(node);
        int done = 0;
        QStringList shown_outside;
        for (int i = 0; i < rounds; ++i) {
            const QString path = kHome + QStringLiteral("/swapped/d/f%1").arg(i);
            Response r;
            if (request == QLatin1String("delete") || request == QLatin1String("delete-folder")) {
                DeleteKeysRequest del;
                del.keys = {request == QLatin1String("delete") ? path + QStringLiteral(".csv") : path};
                del.delete_sub_keys = true;
                r = client->send(del, std::chrono::seconds(20));
            } else if (request == QLatin1String("create-folder")) {
                CreateFolderRequest make;
                make.full_path = path;
                r = client->send(make, std::chrono::seconds(20));
            } else if (request == QLatin1String("list")) {
                GetObjectStorageMetaRequest list;
                list.prefix = kHome + QStringLiteral("/swapped/d");
                r = client->send(list, std::chrono::seconds(20));
                for (const QJsonValue& m : r.body.value(QStringLiteral("meta_list")).toArray())
                    if (m.toObject().value(QStringLiteral("name")).toString() == QLatin1String("only-outside.csv")) shown_outside << path;
            } else {
                PreviewRequest preview;
                preview.conn_conf = std::make_shared<NodeFileConnConf>(path + QStringLiteral(".csv"));
                r = client->send(preview, std::chrono::seconds(20));
                if (r.body.value(QStringLiteral("csv_str")).toString().contains(QLatin1String("outside"))) shown_outside << path;
            }
            if (r.op_result.success) ++done;
        }
        stop.dismiss();
        swapping = false;
        swapper.join();
        QVERIFY(swaps > 0);
        QVERIFY(done > 0);  // the swaps leave room for requests, which then act in the home
        QCOMPARE(shown_outside, QStringList());
        // Outside the home, all is as it was: nothing made, nothing removed, what a deleted folder held too.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), outside_before);
        if (request == QLatin1String("delete-folder"))
            for (int i = 0; i < rounds; ++i) QVERIFY(QFile::exists(outside + QStringLiteral("/f%1/in/x.csv").arg(i)));
    }

    // The roads that hand a file of the home to a reader, an interpreter or a child process stay in the home too
    // while a folder on the way is swapped back and forth for a link to outside it: a session's load, a shell or
    // Python script's run (what it runs and where it starts), a bucket upload (what is sent) and download (what is written), and
    // an export's staged file. Outside nothing is read, made or left, not a ".part" either.
    void every_file_road_stays_in_the_home_while_its_folder_is_swapped_data() {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("rounds");
        // Between swaps: a road whose reader starts late (an interpreter, a Python child) meets the folder as it
        // was at the gate as often as not only when the swaps are slower than the gate's own checks.
        QTest::addColumn<int>("pause_us");
        QTest::newRow("a session's load") << "load" << 300 << 0;
        QTest::newRow("a script's run") << "script" << 200 << 2000;
        QTest::newRow("a Python script's run") << "python" << 200 << 2000;
        QTest::newRow("a bucket upload") << "upload" << 100 << 5000;
        QTest::newRow("a bucket download") << "download" << 100 << 5000;
        QTest::newRow("an export's staged file") << "export" << 150 << 0;
    }
    void every_file_road_stays_in_the_home_while_its_folder_is_swapped() {
        QFETCH(QString, road);
        QFETCH(int, rounds);
        QFETCH(int, pause_us);
        const bool bucket = road == QLatin1String("upload") || road == QLatin1String("download");
        std::unique_ptr<vnt_test::S3Fixture> s3;
        if (bucket) {
            s3 = std::make_unique<vnt_test::S3Fixture>();
            if (!s3->error().isEmpty()) QSKIP(qPrintable(QStringLiteral("no S3 server: ") + s3->error()));
            QCOMPARE(s3->put({{QStringLiteral("obj.csv"), QString()}}), QString());
        }
        if (!node) node = workers.launch();
        QVERIFY(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        QTemporaryDir outside_dir;
        QVERIFY(outside_dir.isValid());
        const QString outside = outside_dir.path();
        const QString area = home + QStringLiteral("/roads");
        QVERIFY(QDir(area).removeRecursively() && QDir().mkpath(area + QStringLiteral("/d")));
        const auto write_file = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        // The same names inside and outside, each telling where it lies.
        for (const auto& [folder, where] : {std::pair{area + QStringLiteral("/d"), QByteArray("inside")}, std::pair{outside, QByteArray("outside")}}) {
            QVERIFY(write_file(folder + QStringLiteral("/f.csv"), where + ",b\n1,2\n"));
            QVERIFY(write_file(folder + QStringLiteral("/s.sh"), "echo " + where + "\n: > ran.mark\n"));
            QVERIFY(write_file(folder + QStringLiteral("/s.py"), "print('" + where + "')\nopen('ran.mark', 'w').close()\n"));
        }
        QVERIFY(write_file(area + QStringLiteral("/src.csv"), "a,b\n1,2\n"));
        const QStringList outside_before = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        std::shared_ptr<WorksheetManager> wsm;
        if (road == QLatin1String("load") || road == QLatin1String("export")) {
            wsm = std::make_shared<WorksheetManager>(node, all);
            const OPResult loaded = wsm->load({std::make_shared<NodeFileConnConf>(kHome + QStringLiteral("/roads/src.csv")), std::nullopt});
            QVERIFY2(loaded.success, qPrintable(words_of(loaded)));
        }
        auto conn = s3 ? std::make_shared<S3ConnConf>(s3->conn()) : nullptr;
        const QByteArray d = QFile::encodeName(area + QStringLiteral("/d")), other = QFile::encodeName(area + QStringLiteral("/other"));
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(), other.constData()), 0);
        std::atomic<bool> swapping{true};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            while (swapping) {
                if (::renameat2(AT_FDCWD, d.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE) == 0) ++swaps;
                if (pause_us > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
                else
                    std::this_thread::yield();
            }
        });
        auto stop = qScopeGuard([&] {
            swapping = false;
            swapper.join();
        });
        const auto client = vnt_test::WorkerFixture::client(node);
        const QString in_d = kHome + QStringLiteral("/roads/d/");
        int done = 0;
        QStringList read_outside, uploaded, showed_home;
        for (int i = 0; i < rounds; ++i) {
            OPResult r;
            if (road == QLatin1String("load")) {
                r = wsm->load({std::make_shared<NodeFileConnConf>(in_d + QStringLiteral("f.csv")), std::nullopt});
                if (r.success && wsm->ws()->df().columns().contains(QStringLiteral("outside"))) read_outside << QString::number(i);
            } else if (road == QLatin1String("script") || road == QLatin1String("python")) {
                RunScriptRequest run;
                run.script_path = in_d + (road == QLatin1String("python") ? QStringLiteral("s.py") : QStringLiteral("s.sh"));
                const Response answer = client->send(run, std::chrono::seconds(60));
                r = answer.op_result;
                if (answer.body.value(QStringLiteral("std_out")).toString().contains(QLatin1String("outside"))) read_outside << QString::number(i);
            } else if (road == QLatin1String("upload")) {
                CopyToBucketRequest up;
                up.conn_conf = conn;
                up.node_path_list = {in_d + QStringLiteral("f.csv")};
                up.key_list = {QStringLiteral("up/%1.csv").arg(i)};
                r = client->send(up, std::chrono::seconds(120)).op_result;
                if (r.success) uploaded << up.key_list.front();
            } else if (road == QLatin1String("download")) {
                CopyFromBucketRequest down;
                down.conn_conf = conn;
                down.key_list = {QStringLiteral("obj.csv")};
                down.node_path_list = {in_d + QStringLiteral("got%1.csv").arg(i)};
                r = client->send(down, std::chrono::seconds(120)).op_result;
            } else {
                ExportDataThread job(nullptr, {.wsm = wsm, .output_conn_conf = std::make_shared<NodeFileConnConf>(in_d + QStringLiteral("out%1.csv").arg(i))});
                job.start();
                job.wait();
                r = job.op_result;
            }
            if (r.success)
                ++done;
            else if (words_of(r).contains(home))
                showed_home << words_of(r);
        }
        stop.dismiss();
        swapping = false;
        swapper.join();
        QVERIFY(swaps > 0);
        QVERIFY(done > 0);  // the swaps leave room for requests, which then act in the home
        QCOMPARE(read_outside, QStringList());
        QCOMPARE(showed_home, QStringList());  // a refusal names the worker path, never where the home lies
        // Outside the home all is as it was: nothing written, no script started there, no ".part" left.
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), outside_before);
        QDirIterator parts(area, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        QVERIFY2(!parts.hasNext(), qPrintable(parts.hasNext() ? parts.next() : QString()));
        if (!uploaded.isEmpty()) {
            // What reached the bucket is the file of the home, fetched back with nothing swapped.
            CopyFromBucketRequest back;
            back.conn_conf = conn;
            back.key_list = uploaded;
            for (int i = 0; i < uploaded.size(); ++i) back.node_path_list << kHome + QStringLiteral("/roads/back/%1.csv").arg(i);
            const Response r = client->send(back, std::chrono::seconds(240));
            QVERIFY2(r.op_result.success, qPrintable(words_of(r.op_result)));
            for (int i = 0; i < uploaded.size(); ++i) {
                QFile f(area + QStringLiteral("/back/%1.csv").arg(i));
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), QByteArray("inside,b\n1,2\n"));
            }
        }
        if (wsm) wsm->delete_();
    }

    // A full disk on the worker during an upload is named as such (a 2 MiB tmpfs under the worker's home), and
    // nothing of the upload stays.
    void a_full_disk_during_an_upload_says_so() {
        if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
        if (!node) node = workers.launch();
        QVERIFY(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        const QString full = home + QStringLiteral("/full");
        QVERIFY(QDir().mkpath(full));
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=2m"),
                                             QStringLiteral("tmpfs"), full});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(mount, vnt_test::ms(30000)));
        if (mount.exitCode() != 0) QSKIP(qPrintable(QStringLiteral("no tmpfs: %1").arg(QString::fromLocal8Bit(mount.readAllStandardError()))));
        const auto unmount = qScopeGuard([full] { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), full}); });
        QTemporaryDir scratch;
        const QString big = scratch.filePath(QStringLiteral("big.bin"));
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray mib(1 << 20, 'f');
            for (int i = 0; i < 4; ++i) QVERIFY(f.write(mib) == mib.size());
        }
        FileTransferDef def;
        def.source_conn_conf = std::make_shared<LocalFileConnConf>();
        def.target_conn_conf = std::make_shared<NodeFileConnConf>();
        def.target_node = node;
        def.source_path_list = {big};
        def.target_dir_path = kHome + QStringLiteral("/full");
        FileTransferManager transfer(def, [](const QString&, qint64) {});
        QVERIFY(transfer.get_ready().success);
        QString message;
        try {
            transfer.transfer();
        } catch (const CoreError& e) {
            message = e.message();
        }
        // After the transfer's own words naming the worker and the refusal.
        QVERIFY2(message.endsWith(QStringLiteral(" refused the transfer: Could not write %1/full/big.bin: the Ruzid Ivedur's disk is full; nothing was kept").arg(kHome)),
                 qPrintable(message));
        QCOMPARE(vnt_test::files_under(full), QStringList());
    }

    // A service asked to start while the worker's disk is full says so at once, whatever its kind, and leaves
    // nothing behind; the agent goes on serving.
    void a_service_start_on_a_full_disk_says_so_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("notebook") << "notebook";
        QTest::newRow("tracking") << "tracking";
        QTest::newRow("workflow") << "workflow";
    }
    void a_service_start_on_a_full_disk_says_so() {
        QFETCH(QString, kind);
        if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
        // A worker of its own: the full folder hides what services of other cases keep there.
        if (!full_disk_node) full_disk_node = workers.launch();
        QVERIFY(full_disk_node);
        const QString services = vnt_test::WorkerFixture::home_of(full_disk_node) + QStringLiteral("/.vantora/services");
        QVERIFY(QDir().mkpath(services));
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=1m,mode=0700"),
                                             QStringLiteral("tmpfs"), services});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(mount, vnt_test::ms(30000)));
        if (mount.exitCode() != 0) QSKIP(qPrintable(QStringLiteral("no tmpfs: %1").arg(QString::fromLocal8Bit(mount.readAllStandardError()))));
        const auto unmount = qScopeGuard([services] { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), services}); });
        {
            // Filled to the last block.
            QFile filler(services + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {}
        }
        StartServiceRequest request;
        request.svc_name = kind;
        request.token = QString(32, QLatin1Char('t'));
        const OPResult r = api_manager_glbl().get_op_result(request, vnt_test::WorkerFixture::client(full_disk_node));
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("The %1 service could not start: the disk is full").arg(kind));
        QCOMPARE(QDir(services).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("filler")});
        QVERIFY(served(full_disk_node));
    }

    // A local agent started for one application ends soon after the last application that said hello.
    void a_local_agent_ends_after_its_applications_data() {
        QTest::addColumn<bool>("second");
        QTest::newRow("one application") << false;
        QTest::newRow("a second application still running") << true;
    }
    void a_local_agent_ends_after_its_applications() {
        QFETCH(bool, second);
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        const QByteArray token = QByteArray(32, 'k').toHex();
        {
            QFile t(dir.filePath(QStringLiteral("token")));
            QVERIFY(t.open(QIODevice::WriteOnly) && t.write(token) == token.size());
        }
        QProcess app_a, app_b, agent;
        for (QProcess* app : {&app_a, &app_b}) {
            app->start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
            VNT_VERIFY_WAIT(vnt_test::wait_started(*app, vnt_test::ms(30000)));
        }
        agent.start(QStringLiteral(VNT_WORKER_EXE),
                    {QStringLiteral("agent"), QStringLiteral("--home"), home, QStringLiteral("--port"), QStringLiteral("0"),
                     QStringLiteral("--port-file"), dir.filePath(QStringLiteral("port")), QStringLiteral("--token-file"),
                     dir.filePath(QStringLiteral("token")), QStringLiteral("--app-pid"), QString::number(app_a.processId())});
        VNT_VERIFY_WAIT(vnt_test::wait_started(agent, vnt_test::ms(30000)));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath(QStringLiteral("port"))).size() > 0, 20000);
        QFile port_file(dir.filePath(QStringLiteral("port")));
        QVERIFY(port_file.open(QIODevice::ReadOnly));
        const int port = port_file.readAll().trimmed().toInt();
        const auto audit_has = [&](const QByteArray& what) {
            QFile f(home + QStringLiteral("/audit.log"));
            return f.open(QIODevice::ReadOnly) && f.readAll().contains(what);
        };
        QWebSocket ws;
        if (second) {
            QSignalSpy connected(&ws, &QWebSocket::connected);
            ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/vnt/v1").arg(port)));
            QVERIFY(connected.wait(vnt_test::ms(10000)));
            QSignalSpy text(&ws, &QWebSocket::textMessageReceived);
            ws.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("Hello")},
                                                                           {QStringLiteral("proto"), 1},
                                                                           {QStringLiteral("token"), QString::fromLatin1(token)},
                                                                           {QStringLiteral("app_pid"), double(app_b.processId())}})
                                                     .toJson(QJsonDocument::Compact)));
            QVERIFY(text.wait(vnt_test::ms(10000)));
            ws.close();
        }
        app_a.kill();
        app_a.waitForFinished();
        if (second) {
            QTRY_VERIFY_WITH_TIMEOUT(audit_has("\tAppEnded\tsuccess (1 more)"), 20000);
            QCOMPARE(agent.state(), QProcess::Running);
            app_b.kill();
            app_b.waitForFinished();
        }
        VNT_VERIFY_WAIT(vnt_test::wait_finished(agent, vnt_test::ms(20000)));
        QFile audit(home + QStringLiteral("/audit.log"));
        const QByteArray told = audit.open(QIODevice::ReadOnly) ? audit.readAll() : QByteArray();
        QVERIFY2(told.contains("\tAppGone\tsuccess"), qPrintable(QStringLiteral("exit %1 (%2), audit:\n%3, stderr:\n%4")
                                                                    .arg(agent.exitCode()).arg(int(agent.exitStatus()))
                                                                    .arg(QString::fromUtf8(told.right(2000)),
                                                                         QString::fromUtf8(agent.readAllStandardError().right(2000)))));
    }

    // Two worksheets that outgrow their share spill side by side, each into a folder of its own, within one budget.
    void two_sessions_spill_side_by_side() {
        const CloudNodePtr spill = workers.launch();
        QVERIFY(spill);
        const QString home = vnt_test::WorkerFixture::home_of(spill);
        QVERIFY(restart_with_conf(spill, "[worker]\nsessions_memory_mb = 256\n\n[engine]\nthreads = 2\n"));
        QDir().mkpath(home + QStringLiteral("/data"));
        {
            QFile f(home + QStringLiteral("/data/big.csv"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("id,name,v\n");
            QByteArray block;
            for (int i = 0; i < 3000000; ++i) {
                block.append(QByteArray::number((i * 7919LL) % 3000000)).append(",name-").append(QByteArray::number(i * 31LL % 100003));
                block.append("-padding,").append(QByteArray::number(i % 1000)).append('\n');
                if (block.size() > (1 << 20)) f.write(std::exchange(block, QByteArray()));
            }
            QVERIFY(f.write(block) == block.size());
        }
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        all.sample_size_app = 1000;
        std::vector<std::shared_ptr<WorksheetManager>> sheets;
        for (int i = 0; i < 2; ++i) sheets.push_back(std::make_shared<WorksheetManager>(spill, all));
        std::vector<OPResult> loads(2), sorts(2);
        std::vector<std::thread> runs;
        for (int i = 0; i < 2; ++i)
            runs.emplace_back([&, i] {
                loads[i] = sheets[i]->load({std::make_shared<NodeFileConnConf>(kHome + QStringLiteral("/data/big.csv")), std::nullopt});
                if (!loads[i].success) return;
                const QStringList issues = run_until_free(
                    *sheets[i], {Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("name"), QStringLiteral("id")}},
                                                       {StepParam::ASCENDING_LIST, QVariantList{false, true}}})});
                sorts[i] = issues.isEmpty() ? OPResult::ok() : OPResult::fail(issues.join(u'\n'));
            });
        for (std::thread& t : runs) t.join();
        const NodeResult stat = cloud_manager_glbl().refresh_node(spill);
        QVERIFY(stat.node);
        QCOMPARE(int(stat.node->worker_stats.size()), 2);
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(loads[i].success, qPrintable(loads[i].msg.value_or(QString()) + loads[i].details.value_or(QString())));
            QVERIFY2(sorts[i].success, qPrintable(sorts[i].msg.value_or(QString()) + sorts[i].details.value_or(QString())));
        }
        // Each session's engine got its share of the one budget (256 MiB here), together no more than the budget.
        qint64 shares = 0;
        for (const auto& w : stat.node->worker_stats) {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(w.pid.value_or(0)));
            QVERIFY(cmd.open(QIODevice::ReadOnly));
            const QList<QByteArray> args = cmd.readAll().split('\0');
            const qsizetype at = args.indexOf("--memory-mib");
            QVERIFY2(at >= 0 && at + 1 < args.size(), "the session has no memory share");
            shares += args.at(at + 1).toLongLong();
        }
        QCOMPARE(shares, qint64(256));
        for (auto& s : sheets) s->delete_();
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::session_count(spill), 0, 20000);
        // Nothing left of either session's scratch, and no shared spill folder.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(home + QStringLiteral("/.vantora/tmp")).entryList({QStringLiteral("session-*"), QStringLiteral("duckdb")}, QDir::Dirs).isEmpty(), 20000);
    }

    // Worksheets whose share (128 MiB each here) holds a fraction of their table sort, join and group it on the
    // engine's own thread count, side by side: the sessions' engines spill into their folders and finish.
    void small_shares_spill_through_sort_join_and_group_by() {
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        QVERIFY(restart_with_conf(node, "[worker]\nsessions_memory_mb = 512\n"));
        constexpr qint64 rows = 3000000;
        QDir().mkpath(home + QStringLiteral("/data"));
        {
            QFile f(home + QStringLiteral("/data/wide.csv"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("id,name,v\n");
            QByteArray block;
            for (qint64 i = 0; i < rows; ++i) {
                block.append(QByteArray::number((i * 7919) % rows)).append(",name-").append(QByteArray::number(i * 31 % 100003));
                block.append("-padding,").append(QByteArray::number(i % 1000)).append('\n');
                if (block.size() > (1 << 20)) f.write(std::exchange(block, QByteArray()));
            }
            QVERIFY(f.write(block) == block.size());
        }
        const QString source = kHome + QStringLiteral("/data/wide.csv");
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        all.sample_size_app = 1000;
        QVariantMap sums;
        sums.insert(QStringLiteral("id"), QStringList{QStringLiteral("sum")});
        const std::vector<Step> steps = {
            Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("name"), QStringLiteral("id")}},
                                  {StepParam::ASCENDING_LIST, QVariantList{false, true}}}),
            Step(StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<NodeFileConnConf>(source)))},
                                  {StepParam::RIGHT_WS_UUID, QStringLiteral("right")},
                                  {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("id")},
                                  {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("id")},
                                  {StepParam::JOIN_TECHNIQUE, QStringLiteral("inner")},
                                  {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_r")},
                                  {StepParam::JOIN_SUMMARY_COLUMN, false}}),
            Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("v")}}, {StepParam::GROUP_BY_AGG_DICT, sums}}),
        };
        // The bytes in the sessions' spill folders at their most while the steps run.
        std::atomic<bool> running{true};
        std::atomic<qint64> most_spilled{0};
        std::thread watch([&] {
            while (running) {
                qint64 now = 0;
                for (const QString& s : QDir(home + QStringLiteral("/.vantora/tmp")).entryList({QStringLiteral("session-*")}, QDir::Dirs)) {
                    QDirIterator it(home + QStringLiteral("/.vantora/tmp/") + s + QStringLiteral("/duckdb"), QDir::Files | QDir::Hidden,
                                    QDirIterator::Subdirectories);
                    while (it.hasNext()) now += it.nextFileInfo().size();
                }
                most_spilled = std::max(most_spilled.load(), now);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        auto stop_watch = qScopeGuard([&] {
            running = false;
            watch.join();
        });
        constexpr int sheets_n = 2;
        std::vector<std::shared_ptr<WorksheetManager>> sheets;
        for (int i = 0; i < sheets_n; ++i) sheets.push_back(std::make_shared<WorksheetManager>(node, all));
        std::vector<OPResult> loads(sheets_n);
        std::vector<QStringList> issues(sheets_n);
        std::vector<DataFrame> results(sheets_n);
        std::vector<std::thread> threads;
        for (int i = 0; i < sheets_n; ++i)
            threads.emplace_back([&, i] {
                WorksheetManager& wsm = *sheets[i];
                loads[i] = wsm.load({std::make_shared<NodeFileConnConf>(source), std::nullopt});
                if (!loads[i].success) return;
                issues[i] = run_until_free(wsm, steps);
                GetDFRequest all_groups;
                all_groups.sampling_method = QStringLiteral("All");
                all_groups.sample_size_app = 1000;
                const DfResult got = wsm.api_manager().get_df(all_groups, wsm.webs_client());
                if (got.df) results[i] = *got.df;
            });
        for (std::thread& t : threads) t.join();
        stop_watch.dismiss();
        running = false;
        watch.join();
        for (int i = 0; i < sheets_n; ++i) {
            QVERIFY2(loads[i].success, qPrintable(loads[i].msg.value_or(QString()) + loads[i].details.value_or(QString())));
            QVERIFY2(issues[i].isEmpty(), qPrintable(issues[i].join(u'\n')));
            // Every group came back: 1 000 of them, the ids of the whole table summed.
            const DataFrame& df = results[i];
            QVERIFY(df.is_valid());
            QVERIFY2(df.columns() == (QStringList{QStringLiteral("v"), QStringLiteral("id_sum")}), qPrintable(df.columns().join(u',')));
            QCOMPARE(df.row_count(), qint64(1000));
            qint64 total = 0;
            for (qint64 r = 0; r < df.row_count(); ++r) total += df.value_text(r, 1).toLongLong();
            QCOMPARE(total, rows * (rows - 1) / 2);
        }
        // The engines spilled: their tables and steps did not fit within the shares.
        QVERIFY2(most_spilled.load() > (32LL << 20), qPrintable(QString::number(most_spilled.load())));
        for (auto& s : sheets) s->delete_();
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::session_count(node), 0, 20000);
    }

    // A flood of idle connections to a tunnel takes a bounded share of the application's descriptors; the
    // application still opens files, and the tunnel serves again once the flood has gone.
    void a_tunnel_flood_leaves_the_application_its_descriptors() {
        struct rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &old), 0);
        struct rlimit desktop {1024, old.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
        const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &old); });
        Peer service;
        service.start({QStringLiteral("echo")});
        const QString line = service.first_line();
        QVERIFY2(line.startsWith(QStringLiteral("port ")), qPrintable(line));
        TCPTunnelManager tunnels(false);
        const auto local = tunnels.open_tunnel(QStringLiteral("hostile"), QStringLiteral("jupyter_lab"), QStringLiteral("127.0.0.1"),
                                               static_cast<quint16>(line.mid(5).toInt()));
        QVERIFY(local);
        const int before = fd_count(QCoreApplication::applicationPid());
        {
            Peer flood;
            flood.start({QStringLiteral("hold-tcp"), QString::number(*local), QStringLiteral("600")});
            QVERIFY(flood.first_line().startsWith(QStringLiteral("held")));
            // Silent, they wait without a slot, one descriptor each, within the tunnel's share for waiting ones
            // (384 at 1 024: what its 64 connections with a slot would take).
            QTRY_VERIFY_WITH_TIMEOUT(fd_count(QCoreApplication::applicationPid()) - before >= 64 * 6, 20000);
            QTest::qWait(200);
            const int during = fd_count(QCoreApplication::applicationPid()) - before;
            qInfo("%d descriptors more", during);
            QVERIFY2(during <= 64 * 6 + 64 + 16, qPrintable(QString::number(during)));
            std::vector<std::unique_ptr<QFile>> files;
            QTemporaryDir dir;
            for (int i = 0; i < 200; ++i) {
                files.push_back(std::make_unique<QFile>(dir.filePath(QString::number(i))));
                QVERIFY2(files.back()->open(QIODevice::WriteOnly), qPrintable(files.back()->errorString()));
            }
            flood.release();
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(*local));
        VNT_VERIFY_WAIT(vnt_test::wait_connected(probe, vnt_test::ms(10000), QStringLiteral("the probe")));
        probe.write("ping");
        QTRY_COMPARE_WITH_TIMEOUT(probe.bytesAvailable(), qint64(4), 20000);
        QCOMPARE(probe.readAll(), QByteArray("ping"));
    }

    // An upload whose agent was killed half-way leaves its ".part" only until the agent starts again.
    void a_killed_upload_leaves_no_part_after_a_restart() {
        const CloudNodePtr agent = workers.launch();
        QVERIFY(agent);
        const QString home = vnt_test::WorkerFixture::home_of(agent);
        QTemporaryDir scratch;
        const QByteArray bytes(1 << 20, 'x');
        QFile chunk(scratch.filePath(QStringLiteral("chunk")));
        QVERIFY(chunk.open(QIODevice::WriteOnly) && chunk.write(bytes) == bytes.size());
        chunk.close();
        PutFileChunkRequest first;
        first.node_path = kHome + QStringLiteral("/up/big.bin");
        first.file_size = 3 * bytes.size();
        first.file_digest_kind = QStringLiteral("sha256-of-1mib-chunk-sha256");
        first.chunk = Blob{QStringLiteral("chunk"), chunk.fileName(), bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), {}};
        QVERIFY(vnt_test::WorkerFixture::client(agent)->send(first, std::chrono::seconds(20)).op_result.success);
        const QString part = home + QStringLiteral("/up/big.bin.part");
        QCOMPARE(QFileInfo(part).size(), qint64(bytes.size()));
        // A user's own file of that name elsewhere is not the agent's to remove.
        QDir().mkpath(home + QStringLiteral("/mine"));
        QFile own(home + QStringLiteral("/mine/notes.part"));
        QVERIFY(own.open(QIODevice::WriteOnly) && own.write("mine") == 4);
        own.close();
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(agent);
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 10000));
        QVERIFY(QFileInfo::exists(part));
        QVERIFY(local_process_provider().start(agent).success);
        QVERIFY(local_process_provider().wait_until_ready(agent, std::chrono::seconds(20)));
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/mine/notes.part")));
    }

    // A worker that dies during an upload reads as a lost connection, never as a refusal.
    void a_worker_dying_mid_transfer_says_so() {
        const CloudNodePtr agent = workers.launch(QStringLiteral("Doomed"));
        QVERIFY(agent);
        QTemporaryDir scratch;
        const QString big = scratch.filePath(QStringLiteral("big.bin"));
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray mib(1 << 20, 'z');
            for (int i = 0; i < 64; ++i) QVERIFY(f.write(mib) == mib.size());
        }
        FileTransferDef def;
        def.source_conn_conf = std::make_shared<LocalFileConnConf>();
        def.target_conn_conf = std::make_shared<NodeFileConnConf>();
        def.target_node = agent;
        def.source_path_list = {big};
        def.target_dir_path = kHome + QStringLiteral("/in");
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(agent);
        bool killed = false;
        FileTransferManager transfer(def, [&](const QString&, qint64) {
            if (!killed) killed = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
        });
        QVERIFY(transfer.get_ready().success);
        QString message;
        try {
            transfer.transfer();
        } catch (const CoreError& e) {
            message = e.message();
        }
        QVERIFY(killed);
        QCOMPARE(message, QStringLiteral("The connection to Ruzid Ivedur Doomed was lost during the transfer"));
    }

    // A download whose application was killed half-way leaves its ".part" beside the target only until the
    // application starts again (its start-up sweep).
    void a_killed_download_leaves_no_part_after_a_restart() {
        if (!node) node = workers.launch();
        QVERIFY(node);
        const QString home = vnt_test::WorkerFixture::home_of(node);
        QDir().mkpath(home + QStringLiteral("/dl"));
        {
            QFile f(home + QStringLiteral("/dl/big.bin"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray mib(1 << 20, 'd');
            for (int i = 0; i < 32; ++i) QVERIFY(f.write(mib) == mib.size());
        }
        QTemporaryDir target;
        ChildApp child({QStringLiteral("download"), node->uuid, kHome + QStringLiteral("/dl/big.bin"), target.path()});
        QCOMPARE(child.line(), QStringLiteral("started"));
        QVERIFY(child.kill());
        const auto parts = [&] {
            return QDir(target.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
        };
        QCOMPARE(parts().size(), 1);
        AtomicFile::sweep_stale();  // what every start of the application runs
        QCOMPARE(parts(), QStringList());
        QVERIFY(!QFileInfo::exists(target.filePath(QStringLiteral("big.bin"))));
    }

    // An export killed half-way leaves nothing beside its target once the application starts again: no staged
    // file and no temp file of the engine's own.
    void a_killed_export_leaves_nothing_after_a_restart() {
        QTemporaryDir dir;
        {
            QFile f(dir.filePath(QStringLiteral("rows.csv")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("id,x,label\n");
            QByteArray block;
            for (int i = 0; i < 600000; ++i)
                block.append(QByteArray::number(i)).append(',').append(QByteArray::number(i * 7 % 1000)).append(",row").append(QByteArray::number(i)).append('\n');
            QVERIFY(f.write(block) == block.size());
        }
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
        const QString target = dir.filePath(QStringLiteral("out/rows.csv"));
        ChildApp child({QStringLiteral("export"), dir.filePath(QStringLiteral("rows.csv")), target});
        QCOMPARE(child.line(), QStringLiteral("exported"));
        // Beside the target: whatever an export in progress has written so far.
        const auto beside = [&] {
            QStringList out;
            for (const QFileInfo& f : QDir(dir.filePath(QStringLiteral("out"))).entryInfoList(QDir::Files | QDir::Hidden))
                if (f.fileName() != QLatin1String("rows.csv") && f.size() > 0) out << f.fileName();
            return out;
        };
        // Stopped first (and seen stopped), so the kill surely lands while an export is writing; an export that
        // ended between the look and the stop is let go on to the next one.
        QStringList seen;
        for (int attempt = 0; seen.isEmpty() && attempt < 200 && child.running(); ++attempt) {
            QVERIFY(QTest::qWaitFor([&] { return !beside().isEmpty(); }, vnt_test::ms(120000)));
            QVERIFY(child.stop());
            seen = beside();
            if (seen.isEmpty()) QVERIFY(child.resume());
        }
        QVERIFY(!seen.isEmpty());
        QVERIFY(child.kill());
        AtomicFile::sweep_stale();  // what every start of the application runs
        const QStringList left = QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left == QStringList{QStringLiteral("rows.csv")}, qPrintable(left.join(QLatin1Char(' ')) + QStringLiteral("; seen ") + seen.join(QLatin1Char(' '))));
    }

    // Export Data to another worker stages the file on the worksheet's worker and on this computer. Killed during
    // the copy, the application or the source agent leaves those copies only until the next start (this
    // computer's start-up sweep, the agent's start); copies that a live application or agent holds stay.
    void a_killed_export_to_another_worker_leaves_no_copies_data() {
        QTest::addColumn<QString>("killed");  // "application", "agent"
        QTest::newRow("the application killed") << "application";
        QTest::newRow("the source agent killed") << "agent";
    }
    void a_killed_export_to_another_worker_leaves_no_copies() {
        QFETCH(QString, killed);
        const CloudNodePtr source = workers.launch(), target = workers.launch();
        QVERIFY(source && target);
        const QString home = vnt_test::WorkerFixture::home_of(source);
        QVERIFY(QDir().mkpath(home + QStringLiteral("/data")));
        {
            QFile f(home + QStringLiteral("/data/rows.csv"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray block("id,x,label\n");
            for (int i = 0; i < 600000; ++i)
                block.append(QByteArray::number(i)).append(',').append(QByteArray::number(i * 7 % 1000)).append(",row").append(QByteArray::number(i)).append('\n');
            QVERIFY(f.write(block) == block.size());
        }
        const QString here = CoreDef::TEMP_FOLDER();
        const QString there = home + QStringLiteral("/.vantora/export");
        // The copies of exports: on this computer the exports' folders in the core's tmp folder (one exists while
        // its copy runs), on the source worker the export folders.
        const auto copies_here = [&] {
            QStringList out;
            for (const QFileInfo& d : QDir(here).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (d.fileName().contains(QLatin1String("export"))) out << d.fileName();
            return out;
        };
        const auto copies_there = [&] { return QDir(there).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden); };
        // Live exports: another application's copy here, another agent's (on the same home) there, each held
        // by its lock as their owners hold them.
        StagingDir live_here(QStringLiteral("export"));
        QFile live_file(live_here.file_path(QStringLiteral("rows.csv")));
        QVERIFY(live_file.open(QIODevice::WriteOnly) && live_file.write("id\n") == 3);
        live_file.close();
        QVERIFY(QDir().mkpath(there + QStringLiteral("/live")));
        const int live_lock = ::open(QFile::encodeName(there + QStringLiteral("/live")).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(live_lock >= 0);
        const auto unlock = qScopeGuard([&] { ::close(live_lock); });
        QCOMPARE(::flock(live_lock, LOCK_EX | LOCK_NB), 0);
        const QStringList live_there{QStringLiteral("live")};

        ChildApp child({QStringLiteral("export-to-worker"), source->uuid, target->uuid, kHome + QStringLiteral("/data/rows.csv"),
                        kHome + QStringLiteral("/copied/rows.csv")});
        QCOMPARE(child.line(), QStringLiteral("loaded"));
        const QStringList before = copies_here();
        const auto childs_copies_here = [&] {
            QStringList out = copies_here();
            for (const QString& b : before) out.removeAll(b);
            return out;
        };
        // Stopped while a copy is on this computer (seen after the stop), so the kill lands during the copy; a
        // copy that ended between the look and the stop lets the child go on to the next export.
        QStringList seen;
        for (int attempt = 0; seen.isEmpty() && attempt < 200 && child.running(); ++attempt) {
            QVERIFY(QTest::qWaitFor([&] { return !childs_copies_here().isEmpty(); }, vnt_test::ms(120000)));
            QVERIFY(child.stop());
            seen = childs_copies_here();
            if (seen.isEmpty()) QVERIFY(child.resume());
        }
        QVERIFY(!seen.isEmpty());
        QCOMPARE(copies_there().size(), 2);  // the export on the source worker is written: the copy is under way

        const qint64 agent = vnt_test::WorkerFixture::agent_pid(source);
        if (killed == QLatin1String("application")) {
            QVERIFY(child.kill());
        } else {
            QCOMPARE(::kill(static_cast<pid_t>(agent), SIGKILL), 0);
            QVERIFY(vnt_test::WorkerFixture::wait_dead(agent, 10000));
            QVERIFY(child.resume());
            // The copy could not go on (or, stopped in its upload to the other worker, the next export fails), and
            // the application, alive, removed its own copy here.
            QString said = child.line();
            if (said == QLatin1String("exported")) said = child.line();
            QCOMPARE(said, QStringLiteral("failed"));
            QVERIFY(child.kill());
        }

        AtomicFile::sweep_stale();  // what every start of the application runs
        QCOMPARE(copies_here(), QStringList{QFileInfo(live_here.path()).fileName()});
        if (killed == QLatin1String("application")) {
            // The source agent lives on and keeps its copy; it goes with the agent's next start.
            QCOMPARE(copies_there().size(), 2);
            QCOMPARE(::kill(static_cast<pid_t>(agent), SIGTERM), 0);
            QVERIFY(vnt_test::WorkerFixture::wait_dead(agent, 10000));
        }
        QVERIFY(local_process_provider().start(source).success);
        QVERIFY(local_process_provider().wait_until_ready(source, std::chrono::seconds(20)));
        QCOMPARE(copies_there(), live_there);
        QCOMPARE(QDir(live_here.path()).entryList(QDir::Files), QStringList{QStringLiteral("rows.csv")});
    }

    // A loop of bad hellos leaves one refusal line per interval, and audit.log rotates like agent.log.
    void bad_hellos_leave_a_bounded_audit_log() {
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        const int port = agent_port(node);
        Peer peer;
        QCOMPARE(peer.run({QStringLiteral("bad-hellos"), QString::number(port), QStringLiteral("300")}), QStringLiteral("done"));
        QVERIFY(answers(node));
        QVERIFY2(audit_count(node, "\tHello\terror ACCESS_DENIED") <= 2,
                 qPrintable(QString::number(audit_count(node, "\tHello\terror ACCESS_DENIED"))));

        const QString audit = vnt_test::WorkerFixture::home_of(node) + QStringLiteral("/audit.log");
        {
            QFile f(audit);
            QVERIFY(f.open(QIODevice::Append));
            f.write(QByteArray(6 << 20, 'x') + "\n");
        }
        for (int i = 0; i < 5; ++i) QVERIFY(answers(node));
        QVERIFY(QFileInfo(audit).size() < (1 << 20));
        QVERIFY(QFileInfo(audit + QStringLiteral(".1")).size() > (5 << 20));
        QVERIFY(audit_count(node, "\tHello\tsuccess") >= 5);
    }
};

VNT_TEST_MAIN(TestHostileAgent)
#include "test_hostile_agent.moc"
