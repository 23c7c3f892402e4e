// The fleet's operations on workers, driven as the tabs drive them: simulated workers (real local agents of the
// fixture), real local agents for sessions and logs, boxes answered as they show, time on the manual clock.
#include "answer_next.h"
#include "manual_clock.h"
#include "simulated_workers.h"
#include "special_files.h"
#include "readiness_cases.h"
#include "real_worker.h"
#include "tab_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "fleet/worker_fleet.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/notifier.h"
#include "base/signal_hub.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "base/activity_log_dialog.h"
#include "file_dialog_answer.h"
#include "ui_ui_activity_log_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QFileInfo>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>
#include <csignal>

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;
using vnt_test::launch_simulated;
using vnt_test::record;
using vnt_test::sim_region;

namespace {

const QString kSimulation = QStringLiteral(VNT_FIXTURES_DIR "/simulation.json");

struct Shown {
    QString text, title;
    bool default_no = false;
};

// Answers the next box with `button` and keeps what it said.
void answer_box(Shown* shown, QMessageBox::StandardButton button, bool tick = false) {
    vnt_test::answer_next<QMessageBox>(
        [shown, button, tick](QMessageBox* box) {
        shown->text = box->text();
        shown->title = box->windowTitle();
        shown->default_no = box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No);
        if (tick && box->checkBox()) box->checkBox()->setChecked(true);
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->accept();
        },
        nullptr, 6000);
}

// Fires the armed timers until the one of `msec` has fired; false when there is none.
bool fire_until(vnt_test::ManualClock& clock, int msec) {
    for (int i = 0; i < 20; ++i) {
        const std::vector<int> pending = clock.pending_msecs();
        if (std::find(pending.begin(), pending.end(), msec) == pending.end()) return i > 0;
        clock.fire_next();
    }
    return false;
}

int armed(const vnt_test::ManualClock& clock, int msec) {
    const std::vector<int> pending = clock.pending_msecs();
    return int(std::count(pending.begin(), pending.end(), msec));
}

QString fixture_refusing(const QString& dir, const QString& operation) {
    return vnt_test::edited_simulation(kSimulation, dir, QStringLiteral("refusing-") + operation + QStringLiteral(".json"),
                                       [&](QJsonObject& root) {
        QJsonArray regions = root.value(QStringLiteral("regions")).toArray();
        for (qsizetype i = 0; i < regions.size(); ++i) {
            QJsonObject r = regions[i].toObject();
            r.insert(QStringLiteral("failures"),
                     QJsonObject{{operation, QJsonObject{{QStringLiteral("message"), QStringLiteral("Refused ") + operation}}}});
            regions[i] = r;
        }
        root.insert(QStringLiteral("regions"), regions);
    });
}

bool no_jobs_running() { return thread_manager_glbl().dynamic_threads().empty(); }

// A readiness wait of the worker is running.
bool armed_wait(const CloudNodePtr& node) {
    for (const QPointer<VNThread>& t : thread_manager_glbl().dynamic_threads()) {
        auto* wait = qobject_cast<WaitNodeUntilReadyThread*>(t.data());
        if (wait && wait->instance_id == node->instance_id && !wait->isInterruptionRequested()) return true;
    }
    return false;
}

QString status_text() { return notifier_glbl().statusbar()->currentMessage(); }

}  // namespace

class TestFleetOperations : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    vnt_test::LogCapture log;
    vnt_test::WorkerFixture workers;
    std::unique_ptr<TabFixtureWindow> window;
    std::unique_ptr<vnt_test::ScopedManualClock> clock;
    CloudRegionPtr north, south;
    CloudNodePtr refusing_agent;  // one worker for every case of the refused saves

    CloudAppManager& fleet() { return worker_fleet_glbl(); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        log.start(temp.filePath(QStringLiteral("ops.log")), true);
        window = std::make_unique<TabFixtureWindow>();
        QTest::qWait(400);
        workers.init(false);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        north = sim_region(QStringLiteral("sim-north-1"));
        south = sim_region(QStringLiteral("sim-south-1"));
        QVERIFY(north && south);
    }
    void cleanupTestCase() {
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        fleet().testing_reset();
        window.reset();
        workers.stop_all();
        vantoracore::SimulatedProvider::stop_all();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
    }
    void init() {
        fleet().testing_reset();
        clock = std::make_unique<vnt_test::ScopedManualClock>();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
    }
    void cleanup() {
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        fleet().testing_reset();
        clock.reset();
    }

    void start_without_a_worker_data() {
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << false << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to start.";
        QTest::newRow("reboot") << true << "Ruzid Ivedur is not selected, please select a Ruzid Ivedur to reboot.";
    }
    void start_without_a_worker() {
        QFETCH(bool, reboot);
        QFETCH(QString, text);
        Shown shown;
        answer_box(&shown, QMessageBox::Ok);
        fleet().start_or_reboot(nullptr, reboot);
        QCOMPARE(shown.text, text);
        QVERIFY(no_jobs_running());
    }

    // Stop (with the local SSD question), start with its readiness wait, reboot, and terminate, on one worker.
    void life_cycle() {
        const CloudNodePtr node = launch_simulated(north, QStringLiteral("Life cycle"));
        QVERIFY(node && node->ready);
        QCOMPARE(node->instance_type_def->local_ssd, std::optional<int>(100));
        QVERIFY(QFile::exists(vantoracore::SimulatedProvider::simulation_dir() + '/' + node->uuid));

        // No: nothing happens; the default is No.
        Shown shown;
        answer_box(&shown, QMessageBox::No);
        fleet().stop_node(node);
        QVERIFY(shown.text.contains(QStringLiteral("This Ruzid Ivedur has 100GB SSD temporary storage.")));
        QCOMPARE(shown.title, QStringLiteral("Stopping Ruzid Ivedur with local SSD"));
        QVERIFY(shown.default_no);
        QVERIFY(record(node)->ready);
        QVERIFY(no_jobs_running());

        answer_box(&shown, QMessageBox::Yes);
        fleet().stop_node(node);
        QCOMPARE(status_text(), QStringLiteral("Stopping Life cycle"));
        QVERIFY(!record(node)->ready);  // at once, where every view reads
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        QCOMPARE(armed(*clock->clock, 60000), 1);
        QVERIFY(fire_until(*clock->clock, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        QCOMPARE(record(node)->state, vantoracore::NodeState::STOPPED);

        // Start: the readiness wait follows and the ready box names the worker.
        log.mark();
        answer_box(&shown, QMessageBox::Ok);
        fleet().start_or_reboot(record(node), false);
        QCOMPARE(status_text(), QStringLiteral("Starting Life cycle"));
        QTRY_VERIFY_WITH_TIMEOUT(shown.text == QStringLiteral("Your Ruzid Ivedur is ready: Life cycle"), 60000);
        QCOMPARE(shown.title, QStringLiteral("Ruzid Ivedur ready"));
        QVERIFY(log.since_mark().contains(QStringLiteral("Waiting instance to be ready")));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        QVERIFY(record(node)->ready);

        // Reboot: not ready with no sessions at once, ready again later.
        shown = {};
        answer_box(&shown, QMessageBox::Ok);
        fleet().start_or_reboot(record(node), true);
        QVERIFY(!record(node)->ready);
        QVERIFY(record(node)->worker_id_list.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(shown.text == QStringLiteral("Your Ruzid Ivedur is ready: Life cycle"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);

        // Terminate: the question (No by default, name and id), a refresh at once and one 60 s later.
        answer_box(&shown, QMessageBox::No);
        fleet().terminate_node(record(node));
        QCOMPARE(shown.text, QStringLiteral("Would you like to continue terminating ruzid ivedur?\n\nName: Life cycle\n"
                                            "Instance-id: ") + node->instance_id +
                                 QStringLiteral("\n\nPlease note that you will lose the data on Ruzid Ivedur's local disk."));
        QVERIFY(shown.default_no);
        QVERIFY(no_jobs_running());
        answer_box(&shown, QMessageBox::Yes);
        fleet().terminate_node(record(node));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        QVERIFY(!record(node));
        QVERIFY(!QFile::exists(vantoracore::SimulatedProvider::simulation_dir() + '/' + node->uuid));
        QCOMPARE(armed(*clock->clock, 60000), 1);
    }

    // Notices of a Reboot, in order: the ready box once per worker and event, also when the user reboots again
    // while the first reboot's wait is still running (the later wait takes its place), and no error box.
    void reboot_notices_data() {
        QTest::addColumn<int>("reboots");
        QTest::newRow("one reboot") << 1;
        QTest::newRow("reboot again while waiting") << 2;
    }
    void reboot_notices() {
        QFETCH(int, reboots);
        const CloudNodePtr node = launch_simulated(north, QStringLiteral("Noticed"));
        QVERIFY(node && node->ready);
        QStringList seen;
        QTimer boxes;  // every box that shows, in order, closed as the user would
        connect(&boxes, &QTimer::timeout, &boxes, [&] {
            if (QMessageBox* box = vnt_test::visible_top<QMessageBox>(nullptr)) {
                seen << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->accept();
            }
        });
        boxes.start(10);
        for (int i = 0; i < reboots; ++i) {
            fleet().start_or_reboot(record(node), true);
            QVERIFY(!record(node)->ready);
            if (i + 1 < reboots) QTRY_VERIFY_WITH_TIMEOUT(armed_wait(node), 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QVERIFY(record(node)->ready);
        // The later notices of the same event would come with the next sweeps: run them.
        fleet().refresh_nodes_async(north);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QCoreApplication::processEvents();
        QCOMPARE(seen, QStringList{QStringLiteral("Ruzid Ivedur ready: Your Ruzid Ivedur is ready: Noticed")});
        QCOMPARE(status_text(), QStringLiteral("Please note that fresh Ruzid Ivedurs need to warm up for a few minutes before they reach peak performance."));
    }

    // The readiness wait after a Reboot and after a Resume that follows a kill -9 of the agent, on the real
    // clock: it ends when the agent answers (the fixture's boot takes 1.5 s), not after a fixed first pause of
    // half a minute; one ready box for the event.
    void readiness_ends_when_the_agent_answers_data() {
        QTest::addColumn<bool>("reboot");
        QTest::newRow("reboot") << true;
        QTest::newRow("kill -9 and resume") << false;
    }
    void readiness_ends_when_the_agent_answers() {
        QFETCH(bool, reboot);
        clock.reset();  // the real clock: a pause of the wait would show in the time to Ready
        const CloudNodePtr node = launch_simulated(north, QStringLiteral("Answers"));
        QVERIFY(node && node->ready);
        const auto end = qScopeGuard([&] { vantoracore::api_manager_glbl().terminate_node({record(node)}); });
        if (!reboot) {
            const QString folder = vantoracore::SimulatedProvider::simulation_dir() + '/' + node->uuid;
            QVERIFY(vnt_test::kill_and_wait(vnt_test::pid_in(folder + QStringLiteral("/pid"))));
            fleet().refresh_nodes_async(north);
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(record(node) && record(node)->state == vantoracore::NodeState::STOPPED, 30000);
        }
        QStringList seen;
        QElapsedTimer since;
        qint64 ready_ms = -1;
        QTimer boxes;
        connect(&boxes, &QTimer::timeout, &boxes, [&] {
            if (QMessageBox* box = vnt_test::visible_top<QMessageBox>(nullptr)) {
                if (ready_ms < 0) ready_ms = since.elapsed();
                seen << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->accept();
            }
        });
        boxes.start(10);
        since.start();
        fleet().start_or_reboot(record(node), reboot);
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 60000);
        qInfo("%s: Ready after %lld ms", reboot ? "Reboot" : "Resume", static_cast<long long>(ready_ms));
        // Only the blind half-minute is caught: a loaded machine may still take seconds.
        QVERIFY2(ready_ms < std::min(vnt_test::ms(15000), 25000), qPrintable(QString::number(ready_ms)));
        QVERIFY(record(node)->ready);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        fleet().refresh_nodes_async(north);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QCoreApplication::processEvents();
        QCOMPARE(seen, QStringList{QStringLiteral("Ruzid Ivedur ready: Your Ruzid Ivedur is ready: Answers")});
        clock = std::make_unique<vnt_test::ScopedManualClock>();
    }

    // A region whose listing is refused on every timer refresh: one box, the later refusals in the status line,
    // and after a refresh that works the next refusal is told again.
    void refused_refreshes_are_one_box() {
        QStringList seen;
        QTimer boxes;
        connect(&boxes, &QTimer::timeout, &boxes, [&] {
            if (QMessageBox* box = vnt_test::visible_top<QMessageBox>(nullptr)) {
                seen << box->text();
                box->accept();
            }
        });
        boxes.start(10);
        const auto end = qScopeGuard([&] { vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation); });
        const auto refresh = [&] {
            fleet().refresh_nodes_async(north);
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
            QCoreApplication::processEvents();
        };
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(fixture_refusing(temp.path(), "list"));
        for (int i = 0; i < 3; ++i) refresh();
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen[0].contains(QStringLiteral("Refused list")), qPrintable(seen[0]));
        QCOMPARE(status_text(), QStringLiteral("Could not refresh Ruzid Ivedurs of ") + north->long_name);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        refresh();
        QCOMPARE(seen.size(), 1);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(fixture_refusing(temp.path(), "list"));
        refresh();
        QCOMPARE(seen.size(), 2);
    }

    void already_terminated() {
        auto node = std::make_shared<vantoracore::CloudNode>();
        node->name = QStringLiteral("gone");
        node->region = north;
        node->can_be_terminated = false;
        Shown shown;
        answer_box(&shown, QMessageBox::Ok);
        fleet().terminate_node(node);
        QCOMPARE(shown.text, QStringLiteral("Ruzid Ivedur is already terminated."));
        QVERIFY(no_jobs_running());
    }

    // A refused start reaches the user and starts no readiness wait.
    void refused_start() {
        const CloudNodePtr node = launch_simulated(south, QStringLiteral("Refused start"));
        QVERIFY(node);
        const auto end = qScopeGuard([&] {
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
            vantoracore::api_manager_glbl().terminate_node({node});
        });
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(fixture_refusing(temp.path(), "start"));
        log.mark();
        Shown shown;
        answer_box(&shown, QMessageBox::Ok);
        fleet().start_or_reboot(node, false);
        QTRY_VERIFY_WITH_TIMEOUT(shown.text.contains(QStringLiteral("Refused start")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        QVERIFY(!log.since_mark().contains(QStringLiteral("Waiting instance to be ready")));
    }

    // ---- reset and exit

    void reset_refusals_data() {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("cluster");
        QTest::addColumn<QString>("text");
        QTest::newRow("not ready") << false << false
                                   << "Ruzid Ivedur is not in ready state. Please wait until it is ready or reboot instead";
        QTest::newRow("no process") << true << false
                                    << "Your Ruzid Ivedur does not have any active processes from your current session. "
                                       "Please consider using a new Ruzid Ivedur, or rebooting.";
        QTest::newRow("no process on a cluster") << true << true
                                                 << "Your Ruzid Ivedur does not have any active processes from your current "
                                                    "session. Please consider using a new Ruzid Ivedur.";
    }
    void reset_refusals() {
        QFETCH(bool, ready);
        QFETCH(bool, cluster);
        QFETCH(QString, text);
        auto node = std::make_shared<vantoracore::CloudNode>();
        node->name = QStringLiteral("w");
        node->region = north;
        node->ready = ready;
        node->is_k8s = cluster;
        node->worker_id_list = ready ? QStringList() : QStringList{QStringLiteral("1")};
        Shown shown;
        answer_box(&shown, QMessageBox::Ok);
        fleet().reset_node(node);
        QCOMPARE(shown.text, text);
    }

    // A session on a real agent ends on Yes; the kill that cannot reach its worker is shown on the status bar.
    void reset_ends_the_session() {
        const CloudNodePtr agent = workers.launch(QStringLiteral("reset worker"));
        QVERIFY(agent);
        const vantoracore::WorkerResult session = vantoracore::api_manager_glbl().create_worker(agent);
        QVERIFY(session.worker_id);
        const CloudNodePtr before = record(agent);
        QCOMPARE(before->worker_id_list, QStringList{*session.worker_id});
        const vantoracore::NodeResult running = vantoracore::cloud_manager_glbl().refresh_node(agent);
        QVERIFY(running.node);
        const qint64 session_pid = running.node->worker_stats.value(*session.worker_id).pid.value_or(0);
        QVERIFY(session_pid > 0);
        Shown shown;
        answer_box(&shown, QMessageBox::No);
        fleet().reset_node(before);
        QCOMPARE(shown.title, QStringLiteral("Reset?"));
        QVERIFY(!shown.default_no);
        QCOMPARE(record(agent)->worker_id_list.size(), 1);
        answer_box(&shown, QMessageBox::Yes);
        fleet().reset_node(before);
        QVERIFY(record(agent)->worker_id_list.isEmpty());
        const vantoracore::NodeResult stat = vantoracore::cloud_manager_glbl().refresh_node(agent);
        QVERIFY(stat.node && !stat.node->worker_stats.contains(*session.worker_id));
        QVERIFY(vnt_test::WorkerFixture::wait_dead(session_pid, 10000));

        // The agent is gone: the kill fails, and the user reads it.
        const vantoracore::WorkerResult second = vantoracore::api_manager_glbl().create_worker(agent);
        QVERIFY(second.worker_id);
        const CloudNodePtr bound = record(agent);
        vantoracore::api_manager_glbl().stop_node({agent});
        answer_box(&shown, QMessageBox::Yes);
        fleet().reset_node(bound);
        QCOMPARE(status_text(), QStringLiteral("Could not kill processes of reset worker in ") + agent->region->name + '.');
    }

    // Three simulated workers named "<prefix> 1" to 3, each with a session of this run; the first one's agent
    // pid, or 0 when one could not be made.
    pid_t launch_three_with_sessions(const QString& prefix, QList<CloudNodePtr>* nodes) {
        for (int i = 1; i <= 3; ++i) {
            const CloudNodePtr n = launch_simulated(south, prefix + QLatin1Char(' ') + QString::number(i));
            if (!n || !n->ready || !vantoracore::api_manager_glbl().create_worker(n).worker_id) return 0;
            *nodes << n;
        }
        QFile pid_file(vantoracore::SimulatedProvider::simulation_dir() + '/' + nodes->first()->uuid + QStringLiteral("/pid"));
        if (!pid_file.open(QIODevice::ReadOnly)) return 0;
        return static_cast<pid_t>(pid_file.readAll().trimmed().toLongLong());
    }

    // At exit every region's ready workers end their sessions: one that does not answer neither stops the others
    // nor holds the exit past its bound.
    void exit_clean_up_reaches_every_worker() {
        QList<CloudNodePtr> nodes;
        const auto end = qScopeGuard([&] {
            for (const CloudNodePtr& n : nodes) vantoracore::api_manager_glbl().terminate_node({n});
        });
        const pid_t pid = launch_three_with_sessions(QStringLiteral("Exit"), &nodes);
        QVERIFY(pid > 0);
        ::kill(pid, SIGSTOP);
        const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        fleet().set_region_list({south});
        log.mark();
        QElapsedTimer t;
        t.start();
        fleet().clean_up_workers_for_all_regions();
        QVERIFY(t.elapsed() < vnt_test::ms(8000));  // 3 s for the silent one, the others at once
        QVERIFY(log.since_mark().contains(QStringLiteral("Could not kill processes of Exit 1 in sim-south-1.")));
        QVERIFY(record(nodes[1])->worker_id_list.isEmpty());
        QVERIFY(record(nodes[2])->worker_id_list.isEmpty());
    }

    // At exit the workers are asked at once, not one after another: with the first worker silent, the others'
    // sessions end while its request still waits, and the silent one, woken then, still ends its own.
    void exit_clean_up_asks_every_worker_at_once() {
        QList<CloudNodePtr> nodes;
        const auto end = qScopeGuard([&] {
            for (const CloudNodePtr& n : nodes) vantoracore::api_manager_glbl().terminate_node({n});
        });
        const pid_t pid = launch_three_with_sessions(QStringLiteral("At once"), &nodes);
        QVERIFY(pid > 0);
        // This run's open sessions as the journal on disk lists them: the instance id of each.
        const QString journal_dir = vantoracore::core_conf_glbl().get_default_config_dir() + QStringLiteral("/open_sessions");
        const QString own = QString::number(QCoreApplication::applicationPid()) + u'-';
        const auto open_on = [journal_dir, own](const QString& instance_id) {
            for (const QFileInfo& f : QDir(journal_dir).entryInfoList({own + QStringLiteral("*.json")}, QDir::Files)) {
                QFile in(f.filePath());
                if (!in.open(QIODevice::ReadOnly)) continue;
                for (const QJsonValue& e : QJsonDocument::fromJson(in.readAll()).object().value(QStringLiteral("sessions")).toArray())
                    if (e.toObject().value(QStringLiteral("instance_id")).toString() == instance_id) return true;
            }
            return false;
        };
        for (const CloudNodePtr& n : nodes) QVERIFY(open_on(n->instance_id));

        ::kill(pid, SIGSTOP);
        const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        // Wakes the silent worker once the two others have ended their sessions (or after 10 s at the latest).
        std::atomic<bool> others_ended_first{false};
        std::thread waker([&] {
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 10000) {
                if (!open_on(nodes[1]->instance_id) && !open_on(nodes[2]->instance_id)) {
                    others_ended_first = open_on(nodes[0]->instance_id);
                    break;
                }
                QThread::msleep(20);
            }
            ::kill(pid, SIGCONT);
        });
        fleet().set_region_list({south});
        log.mark();
        fleet().clean_up_workers_for_all_regions();
        waker.join();
        QVERIFY(others_ended_first);
        QVERIFY2(!log.since_mark().contains(QStringLiteral("Could not kill processes")), qPrintable(log.since_mark()));
        for (const CloudNodePtr& n : nodes) {
            QVERIFY2(record(n)->worker_id_list.isEmpty(), qPrintable(n->name));
            QVERIFY2(!open_on(n->instance_id), qPrintable(n->name));
        }
    }

    // ---- service restart and replication

    void restart_service() {
        const CloudNodePtr agent = workers.launch(QStringLiteral("restart worker"));
        QVERIFY(agent);
        Shown shown;
        answer_box(&shown, QMessageBox::Ok);
        fleet().restart_ami_service(record(agent));
        QTRY_VERIFY_WITH_TIMEOUT(shown.text.startsWith(QStringLiteral("Your Ruzid Ivedur is ready")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);

        // Refused (the agent is gone): the error box, and the worker stays marked not ready.
        vantoracore::api_manager_glbl().stop_node({agent});
        shown = {};
        answer_box(&shown, QMessageBox::Ok);
        fleet().restart_ami_service(record(agent));
        QVERIFY(shown.text.contains(QStringLiteral("Could not reset Ruzid Ivedur service")));
        QVERIFY(!record(agent)->ready);
        // Neither a wait nor a refresh: the region is announced as it stands.
        QVERIFY(no_jobs_running());
    }

    void replication_outcomes() {
        const CloudNodePtr source = workers.launch(QStringLiteral("source"));
        const CloudNodePtr target = workers.launch(QStringLiteral("target"));
        QVERIFY(source && target);
        QFile marker(vnt_test::WorkerFixture::home_of(source) + QStringLiteral("/copied.txt"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("x");
        marker.close();
        Shown shown;
        answer_box(&shown, QMessageBox::Ok);
        fleet().replicate_node(source, target);
        QCOMPARE(status_text(), QStringLiteral("Replicating ..."));
        QTRY_VERIFY_WITH_TIMEOUT(!shown.text.isEmpty(), 30000);
        QCOMPARE(shown.text, QStringLiteral("Replicating Ruzid Ivedur finished successfully"));
        QVERIFY(QFile::exists(vnt_test::WorkerFixture::home_of(target) + QStringLiteral("/copied.txt")));

        // A worker whose home is not on this computer: finished with errors.
        auto remote = std::make_shared<vantoracore::CloudNode>(*target);
        remote->region = std::make_shared<vantoracore::K8sRegion>(QStringLiteral("elsewhere"));
        shown = {};
        answer_box(&shown, QMessageBox::Ok);
        fleet().replicate_node(source, remote);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.text.isEmpty(), 30000);
        QVERIFY(shown.text.contains(QStringLiteral("Replication finished with errors. Check the details...")));
    }

    // ---- logs

    void logs_viewer_and_save() {
        const CloudNodePtr agent = workers.launch(QStringLiteral("log worker"));
        QVERIFY(agent);
        const QString path = temp.filePath(QStringLiteral("worker.log"));
        vnt_test::FileDialogAnswerer chooser([&](const FileDialogRequest& r) {
            if (r.kind != FileDialogKind::SAVE_FILE || r.filter != QStringLiteral("Log File (*.log)")) return FileDialogAnswer{};
            return FileDialogAnswer{{path}, r.filter};
        });
        QString viewer_text, viewer_title;
        vnt_test::answer_next<ActivityLogDialog>([&](ActivityLogDialog* d) {
            viewer_text = d->ui->activityLogsTextEdit->toPlainText();
            viewer_title = d->windowTitle();
            d->ui->activityLogsTextEdit->setPlainText(QStringLiteral("typed over"));  // never saved
            d->ui->buttonBox->button(QDialogButtonBox::Save)->click();
        });
        Shown saved;
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            saved.text = box->text();
            box->accept();
        });
        fleet().get_node_logs(agent);
        QCOMPARE(status_text(), QStringLiteral("Loading logs of log worker"));
        QVERIFY(fleet().node_logs_thread);
        QTRY_VERIFY_WITH_TIMEOUT(!saved.text.isEmpty(), 60000);
        QCOMPARE(viewer_title, QStringLiteral("Ruzid Ivedur Log"));
        QVERIFY(viewer_text.startsWith(QStringLiteral("Audit Log:\n")));
        QCOMPARE(saved.text, QStringLiteral("Ruzid Ivedur log saved to ") + path + QStringLiteral("\n\nOpening file."));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), viewer_text);
        QVERIFY(!fleet().node_logs_thread);
    }

    // Saved onto a pipe, a socket, a device or a link: the save refuses it in words and leaves it as it was, and
    // says nothing of a saved log (run as root, a save onto /dev/null replaced the machine's null device).
    void logs_save_refuses_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void logs_save_refuses_what_is_not_a_file() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("worker.log"));
        const QString why = vnt_test::make_special_file(kind, path);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        if (!refusing_agent) refusing_agent = workers.launch(QStringLiteral("refusing log worker"));
        QVERIFY(refusing_agent);
        vnt_test::FileDialogAnswerer chooser(QStringList{path});
        vnt_test::answer_next<ActivityLogDialog>(
            [](ActivityLogDialog* d) { d->ui->buttonBox->button(QDialogButtonBox::Save)->click(); }, nullptr, 6000);
        Shown refused;
        answer_box(&refused, QMessageBox::Ok);
        fleet().get_node_logs(refusing_agent);
        QTRY_VERIFY_WITH_TIMEOUT(!refused.text.isEmpty(), 60000);
        QCOMPARE(refused.text, vnt_test::refusal_of_special(kind, path));
        QCOMPARE(chooser.requests.size(), 1);
        QVERIFY(vnt_test::special_file_unchanged(kind, path));
        QTRY_VERIFY(!fleet().node_logs_thread);
        QTest::qWait(100);
        QVERIFY(!vnt_test::visible_top<QMessageBox>());  // no "log saved" after it
    }

    // ---- terminal

    void terminal_arguments_stay_whole() {
        const QString bin = temp.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString record_file = temp.filePath(QStringLiteral("argv.txt"));
        QFile fake(bin + QStringLiteral("/gnome-terminal"));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        // Written aside, then moved in place: the test reads it whole.
        fake.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '%1.part'\n"
                                  "mv '%1.part' '%1'\n").arg(record_file).toUtf8());
        fake.close();
        fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray old_path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ':' + old_path);
        const auto restore = qScopeGuard([&] { qputenv("PATH", old_path); });

        const QString script = QStringLiteral("/tmp/a dir/it's.sh");
        const auto [program, args] = CloudAppManager::terminal_command(script);
        QCOMPARE(program, bin + QStringLiteral("/gnome-terminal"));
        QCOMPARE(args, (QStringList{"--", "/bin/bash", "-c", "\"$1\"; exec bash", "bash", script}));

        // A simulated cloud worker: its script goes to the terminal as one argument.
        const CloudNodePtr node = launch_simulated(south, QStringLiteral("Terminal"));
        QVERIFY(node);
        const auto end = qScopeGuard([&] { vantoracore::api_manager_glbl().terminate_node({node}); });
        fleet().ssh_node(node);
        QCOMPARE(status_text(), QStringLiteral("Opening terminal for Ruzid Ivedur Terminal"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record_file), 10000);
        QFile got(record_file);
        QVERIFY(got.open(QIODevice::ReadOnly));
        const QStringList argv = QString::fromUtf8(got.readAll()).split(QStringLiteral("\n--\n"), Qt::SkipEmptyParts);
        QCOMPARE(argv.size(), 6);
        QVERIFY(argv[5].endsWith(QStringLiteral("/connect.sh")));
        QVERIFY(QFileInfo(argv[5]).permissions().testFlag(QFileDevice::ExeOwner));

        // No terminal program: an error box naming it, and no status text.
        qputenv("PATH", temp.filePath(QStringLiteral("empty")).toUtf8());
        notifier_glbl().statusbar()->clearMessage();
        Shown shown;
        answer_box(&shown, QMessageBox::Ok);
        fleet().ssh_node(node);
        QVERIFY(shown.text.contains(QStringLiteral("gnome-terminal")));
        QVERIFY(status_text().isEmpty());
    }

    // A cluster worker: its notebook page and the reminder, which the tick turns off for good.
    void cluster_terminal_reminder() {
        auto node = std::make_shared<vantoracore::CloudNode>();
        node->name = QStringLiteral("k1");
        node->region = std::make_shared<vantoracore::K8sRegion>(QStringLiteral("cluster"));
        node->is_k8s = true;
        Shown shown;
        answer_box(&shown, QMessageBox::Ok);
        fleet().ssh_node(node);
        QCOMPARE(shown.text, QStringLiteral("Please select a running Ruzid Ivedur to use ssh connection"));

        node->ready = true;
        app_options_glbl().set_confirmation_settings__remind_how_k8s_terminal_works(true);
        QStringList pages;
        QObject context;
        app_status_glbl().signals->connect_to_on_open_ext_svc_web_page(
            &context, [&](const QString& svc, const CloudNodePtr&, const QString& tab, const QString&, const QString&) {
                pages << svc + ':' + tab;
            });
        answer_box(&shown, QMessageBox::Ok, true);
        fleet().ssh_node(node);
        QCOMPARE(pages, QStringList{QStringLiteral("jupyter_lab:k1 notebook")});
        QVERIFY(shown.text.startsWith(QStringLiteral("Please open the terminal using the Jupyter Launcher.")));
        QVERIFY(!app_options_glbl().confirmation_settings__remind_how_k8s_terminal_works());
        // No reminder any more: the page alone.
        fleet().ssh_node(node);
        QCOMPARE(pages.size(), 2);
    }

    // ---- launching

    void launch_refusals() {
        fleet().set_region_list({north});
        const CloudRegionPtr local = std::make_shared<vantoracore::LocalRegion>(QStringLiteral("local"));
        try {
            fleet().launch_with_dialog(local);
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("Cloud region type not implemented: LocalRegion")));
        }
        try {
            fleet().launch_with_dialog(std::make_shared<vantoracore::K8sRegion>(QStringLiteral("cluster")));
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("Launch dialogs are not available")));
        }
    }

    // Quit with live workers holding sessions of this run, the last cases (the last one ends every agent): the
    // window's shutdown steps (their one-second pause included) and the core's end of the agents. A worker whose
    // sessions do not stop by themselves (paused) still answers within the fleet's limit: its sessions are ended
    // together, each with a short limit, not one after another. The time is printed; the bound only catches a
    // hang.
    void quit_with_live_workers_data() {
        QTest::addColumn<bool>("stuck");
        QTest::newRow("sessions stuck") << true;
        QTest::newRow("sessions answering") << false;
    }
    void quit_with_live_workers() {
        QFETCH(bool, stuck);
        QList<CloudNodePtr> nodes;
        QVERIFY(launch_three_with_sessions(stuck ? QStringLiteral("Stuck") : QStringLiteral("Quit"), &nodes) > 0);
        QList<qint64> paused;
        if (stuck) {
            // Two more sessions on the first worker; none of its three stops on end of input.
            for (int i = 0; i < 2; ++i) QVERIFY(vantoracore::api_manager_glbl().create_worker(nodes[0]).worker_id);
            const vantoracore::NodeResult fresh = vantoracore::cloud_manager_glbl().refresh_node(nodes[0]);
            QVERIFY(fresh.node);
            // The record is held while its list is walked: a loop over a member of the temporary would read freed memory.
            const CloudNodePtr held = record(nodes[0]);
            for (const QString& id : held->worker_id_list)
                if (const std::optional<qint64> pid = fresh.node->get_worker_stat(id).pid) paused << *pid;
            QCOMPARE(paused.size(), 3);
            for (qint64 pid : paused) QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
        }
        fleet().set_region_list({south});
        clock.reset();
        const auto manual_again = qScopeGuard([&] { clock = std::make_unique<vnt_test::ScopedManualClock>(); });
        log.mark();
        QElapsedTimer t;
        t.start();
        if (stuck) {
            fleet().clean_up_workers_for_all_regions();
            qInfo("ending the sessions of 3 workers, 3 sessions of one stuck: %lld ms", static_cast<long long>(t.elapsed()));
            QVERIFY2(!log.since_mark().contains(QStringLiteral("Could not kill processes")), qPrintable(log.since_mark()));
            for (const CloudNodePtr& n : nodes) QVERIFY2(record(n)->worker_id_list.isEmpty(), qPrintable(n->name));
            for (qint64 pid : paused) QVERIFY(vnt_test::kill_and_wait(pid));  // gone already; waits for none
            for (const CloudNodePtr& n : nodes) vantoracore::api_manager_glbl().terminate_node({n});
            return;
        }
        QVERIFY(window->win->run_shutdown_cleanup_tasks());
        const qint64 steps = t.elapsed();
        vantoracore::shutdown();
        qInfo("quit with %lld live workers: shutdown steps %lld ms, agents ended after %lld ms in all",
              static_cast<long long>(nodes.size()), static_cast<long long>(steps), static_cast<long long>(t.elapsed()));
        QVERIFY(t.elapsed() < vnt_test::ms(10000));
        for (const CloudNodePtr& n : nodes) {
            QVERIFY2(record(n)->worker_id_list.isEmpty(), qPrintable(n->name));
            QVERIFY(!vantoracore::LocalAgent::is_running(vantoracore::SimulatedProvider::simulation_dir() + '/' + n->uuid));
        }
    }
};

VNT_TEST_MAIN(TestFleetOperations)
#include "test_fleet_operations.moc"
