// Sessions a crashed run left on a real local worker: the next worksheet session started there ends them;
// those of a run that still goes stay, and a run that ended its sessions leaves no note behind.
#include "real_worker.h"
#include "test_common.h"
#include "worker_fixture.h"
#include "worker/session_journal.h"

#include "vantoracore/worksheet.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using vantoracore::CloudNodePtr;
using vantoracore::worker::SessionJournal;

namespace {

QString own_file() { return SessionJournal::dir() + QLatin1Char('/') + SessionJournal::run_file_name(QCoreApplication::applicationPid()); }

bool has_session(const CloudNodePtr& node, const QString& worker_id) {
    const vantoracore::NodeResult stat = vantoracore::api_manager_glbl().cloud_manager().refresh_node(node);
    return stat.node && stat.node->worker_stats.contains(worker_id);
}

}  // namespace

class TestCoreLeftSessions : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    CloudNodePtr node;

private Q_SLOTS:
    void initTestCase() {
        workers.init();
        node = workers.launch(QStringLiteral("left sessions"));
        QVERIFY(node);
    }
    void cleanupTestCase() { workers.stop_all(); }

    void left_over_data() {
        QTest::addColumn<bool>("run_alive");
        QTest::newRow("a crashed run's session ends") << false;
        QTest::newRow("a running run's session stays") << true;
    }
    void left_over() {
        QFETCH(bool, run_alive);
        // The other run's session, made as a worksheet makes one.
        const vantoracore::WorkerResult left = vantoracore::api_manager_glbl().create_worker(node);
        QVERIFY(left.worker_id);
        // That run's note; this run forgets the session as a crash would.
        QProcess other;
        other.setProgram(run_alive ? QStringLiteral("/bin/sleep") : QStringLiteral("/bin/true"));
        other.setArguments(run_alive ? QStringList{QStringLiteral("60")} : QStringList{});
        other.start();
        VNT_VERIFY_WAIT(vnt_test::wait_started(other, vnt_test::ms(30000)));
        const qint64 pid = other.processId();
        const QString file_name = run_alive ? SessionJournal::run_file_name(pid) : QStringLiteral("%1-1.json").arg(pid);
        if (!run_alive) VNT_VERIFY_WAIT(vnt_test::wait_finished(other, vnt_test::ms(30000)));
        QFile::remove(own_file());
        QDir().mkpath(SessionJournal::dir());
        const QString note = SessionJournal::dir() + QLatin1Char('/') + file_name;
        {
            QFile f(note);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QJsonObject entry{{QStringLiteral("region"), node->region->hash_key()},
                                    {QStringLiteral("instance_id"), node->instance_id},
                                    {QStringLiteral("worker_id"), *left.worker_id},
                                    {QStringLiteral("worker_uuid"), left.worker_uuid}};
            f.write(QJsonDocument(QJsonObject{{QStringLiteral("sessions"), QJsonArray{entry}}}).toJson());
        }
        QVERIFY(has_session(node, *left.worker_id));

        // The next worksheet on the worker.
        auto wsm = std::make_shared<vantoracore::WorksheetManager>(node);
        QVERIFY(vnt_test::load_on_worker(*wsm, "A,B\n1,x\n").success);
        QVERIFY(wsm->webs_client());
        QCOMPARE(has_session(node, *left.worker_id), run_alive);
        QCOMPARE(QFile::exists(note), run_alive);
        QVERIFY(QFile::exists(own_file()));  // this run's new session is noted

        // A run that ends its sessions leaves no note.
        wsm->delete_();
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(own_file()), 10000);
        if (run_alive) {
            vantoracore::api_manager_glbl().kill_worker(node, left.worker_id, left.worker_uuid);
            QFile::remove(note);
            other.kill();
            other.waitForFinished();
        }
    }
};

VNT_TEST_MAIN(TestCoreLeftSessions)
#include "test_core_left_sessions.moc"
