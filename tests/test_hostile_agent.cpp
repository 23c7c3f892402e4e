// A real local agent under hostile local peers (tests/fixtures/hostile_peer.py and the suite itself): floods
// before the hello, many silent connections, bad-hello loops, odd files in the home, scripts outliving their
// agent. Each case asserts what the peer got and a bound on the agent's memory, descriptors, log or files.
#include "test_common.h"
#include "worker_fixture.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/core_def.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <thread>

#include <sys/stat.h>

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
    QString run(const QStringList& args, int ms = 120000) {
        start(args);
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(ms)) m_proc.kill();
        return QString::fromUtf8(m_proc.readAllStandardOutput()).trimmed();
    }
    // Waits for the first line ("held N"): the connections are open.
    QString start(const QStringList& args) {
        m_proc.setProgram(QStringLiteral("/usr/bin/python3"));
        m_proc.setArguments(QStringList{QStringLiteral(VNT_FIXTURES_DIR "/hostile_peer.py")} + args);
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start();
        m_proc.waitForStarted(10000);
        return {};
    }
    QString first_line(int ms = 60000) {
        QElapsedTimer t;
        t.start();
        while (!m_proc.canReadLine() && t.elapsed() < ms && m_proc.state() == QProcess::Running) m_proc.waitForReadyRead(200);
        return QString::fromUtf8(m_proc.readLine()).trimmed();
    }
    QString release(int ms = 60000) {
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(ms)) m_proc.kill();
        return QString::fromUtf8(m_proc.readAllStandardOutput()).trimmed();
    }
    ~Peer() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

private:
    QProcess m_proc;
};

int audit_count(const CloudNodePtr& node, const QByteArray& what) {
    QFile f(vnt_test::WorkerFixture::home_of(node) + QStringLiteral("/audit.log"));
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count(what)) : 0;
}

bool answers(const CloudNodePtr& node) {
    const auto ws = vnt_test::WorkerFixture::raw_socket(node);
    return ws != nullptr;
}

}  // namespace

class TestHostileAgent : public QObject {
    Q_OBJECT
    vnt_test::WorkerFixture workers;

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
