#include "test_time.h"
// The worker heart beat of a worksheet tab, driven through the manual clock: offline and online boxes,
// pause and resume, the end on deletion; the statistics refresh and the low capacity warnings. Beats and
// statistics go to a session on a real local worker.
#include "frame_dump.h"
#include "manual_clock.h"
#include "real_worker.h"
#include "sheet_fixture.h"
#include "export_data.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/signal_hub.h"
#include "fleet/worker_fleet.h"
#include "frame/tab_deck.h"
#include "sheet/sheet_pane_jobs.h"
#include "sheet/worker_watch.h"
#include "tabs/script_tab.h"
#include "base/code_editors.h"
#include "base/notifier.h"
#include "base/status_bar.h"
#include "simulated_workers.h"
#include "readiness_cases.h"
#include "pg_fixture.h"
#include "code_tab_fixture.h"

#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/secret_store.h"

#include "vantoracore/api_def.h"
#include "vantoracore/core_def.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>

#include <atomic>

#include <csignal>

using namespace vantoracore;

class TestSheetHeartbeat : public QObject {
    Q_OBJECT

    std::shared_ptr<vnt_test::RecordingWorker> worker;
    std::unique_ptr<vnt_test::ScopedApiManager> scope;
    vnt_test::WorkerFixture workers;
    CloudNodePtr agent;
    std::unique_ptr<vnt_test::ScopedManualClock> clock;
    std::unique_ptr<vnt_test::SheetHarness> harness;
    std::unique_ptr<vnt_test::ModalWatcher> watcher;

    std::shared_ptr<vnt_test::ManualClock> manual() const { return clock->clock; }

    int beats_sent() const { return worker->request_types().count(QStringLiteral("HeartBeatRequest")); }

    // The next `count` beats are lost before they reach the worker, as with a dropped connection; the worker
    // itself answers again after them.
    void lose_beats(int count) {
        worker->fail_next(QStringLiteral("HeartBeatRequest"), count,
                          OPResult::fail(QStringLiteral("Ruzid Ivedur is not answering"), std::nullopt, OPResultErrorCode::WEBS_ERROR));
    }

    // The worker stops answering: every request from now on times out, the beats and any reconnect alike,
    // until the worker's restore_connection(). Its sessions live on there meanwhile.
    void drop_connection() {
        worker->drop_connection(OPResult::fail(QStringLiteral("Ruzid Ivedur is not answering"), std::nullopt, OPResultErrorCode::TIMEOUT));
    }

    // Waits until the current beat has ended and armed the next tick.
    bool armed() const {
        return QTest::qWaitFor([this] { return manual()->pending_msecs().size() == 1; }, vnt_test::ms(10000));
    }

    // Fires the pending tick and waits for the tick after it.
    bool tick() {
        if (!manual()->fire_next()) return false;
        return armed();
    }

    static QByteArray file_bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A worksheet on a session of `node` (the suite's worker by default), loaded, with its heart beat running
    // and one tick pending.
    WSTab* beating_tab(CloudNodePtr node = nullptr) {
        if (!node) node = agent;
        const QString node_path = vnt_test::put_worker_csv(node, file_bytes(vnt_test::fixture(QStringLiteral("src_basic.csv"))));
        WSTab* tab = harness->make_tab(std::make_shared<NodeFileConnConf>(node_path), node, QStringLiteral("Sales"));
        tab->open();
        if (!vnt_test::SheetHarness::wait_loaded(tab)) return nullptr;
        if (!tab->node_heart_beat_thread) {
            tab->heart_beat_on = true;
            tab->_start_node_heart_beat_thread();
        }
        if (!armed()) return nullptr;
        return tab;
    }

    // Worksheets on sessions of `node`, loaded, each with its heart beat running and one tick pending.
    QList<WSTab*> beating_tabs(const CloudNodePtr& node, const QStringList& names) {
        QList<WSTab*> tabs;
        for (const QString& name : names) {
            const QString node_path = vnt_test::put_worker_csv(node, file_bytes(vnt_test::fixture(QStringLiteral("src_basic.csv"))));
            WSTab* tab = harness->make_tab(std::make_shared<NodeFileConnConf>(node_path), node, name);
            tab->open();
            if (!vnt_test::SheetHarness::wait_loaded(tab)) return {};
            if (!tab->node_heart_beat_thread) {
                tab->heart_beat_on = true;
                tab->_start_node_heart_beat_thread();
            }
            tabs << tab;
        }
        if (!all_armed(tabs.size())) return {};
        return tabs;
    }
    bool all_armed(int count) const {
        return QTest::qWaitFor([this, count] { return int(manual()->pending_msecs().size()) == count; }, vnt_test::ms(30000));
    }
    // Fires every pending tick (one per beating tab) and waits until each tab armed its next one.
    bool tick_all(int count) {
        for (int i = 0; i < count; ++i)
            if (!manual()->fire_next()) return false;
        return all_armed(count);
    }
    // The watch's notices stay open while a case looks at them, as they would for a user who has not read
    // them yet.
    void keep_notices_open() {
        watcher->leave_open = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Working offline") || b.title == QLatin1String("Working online");
        };
    }
    static QStringList open_boxes_titled(const QString& title) {
        QStringList out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == title)
                out << box->text();
        return out;
    }
    static QMessageBox* open_box_titled(const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == title) return box;
        return nullptr;
    }
    // What the fleet's ready box showed, read from inside its own loop (it waits for the user there) once `until`
    // held or 30 s passed; then it is answered.
    struct ReadySeen {
        bool answered = false, kept_geometry = true;
        QString text;
        QStringList lines, open_titles;
    };
    std::unique_ptr<QTimer> answer_ready_box(ReadySeen& seen, std::function<bool()> until) {
        auto timer = std::make_unique<QTimer>();
        auto since = std::make_shared<QElapsedTimer>();
        auto first = std::make_shared<QRect>();
        auto held = std::make_shared<bool>(false);
        connect(timer.get(), &QTimer::timeout, timer.get(), [&seen, until, since, first, held] {
            QMessageBox* ready = open_box_titled(QStringLiteral("Ruzid Ivedur ready"));
            if (!ready || seen.answered) return;
            if (!since->isValid()) {
                since->start();
                *first = ready->geometry();
            }
            if (ready->geometry() != *first) seen.kept_geometry = false;
            // Read at the tick after it held: the box has painted what it says by then.
            if (!*held) {
                *held = until() || since->elapsed() >= vnt_test::ms(30000);
                return;
            }
            seen.text = ready->text();
            seen.lines = WorkerWatch::lines_of(ready);
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) seen.open_titles << box->windowTitle();
            if (const QByteArray png = qgetenv("VNT_SCREEN_PNG"); !png.isEmpty())
                if (QScreen* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(QString::fromLocal8Bit(png));
            seen.answered = true;
            ready->done(QMessageBox::Ok);
        });
        timer->start(10);
        return timer;
    }
    static void close_notices() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->close();
        QCoreApplication::processEvents();
    }

    // The tab that replaces `old` as a reconfiguration makes it (its steps handed over, opened as the deck
    // opens it), loaded with its heart beat running; null when any of it fails.
    WSTab* replacement_of(WSTab* old) {
        QObject context;
        std::optional<std::pair<int, std::vector<Step>>> handed;
        ConnConfPtr conn;
        app_status_glbl().signals->connect_on_replace_sheet_pane(
            &context, [&](int id, const CloudNodePtr&, const ConnConfPtr& c, const std::shared_ptr<EngConf>&,
                          const SamplingSettings&, const std::vector<Step>& steps, bool) {
                handed = std::make_pair(id, steps);
                conn = c;
            });
        old->_start_reconfigure_worksheet_thread(old->conn_conf, old->wsm->ws()->sampling_settings(), old->node,
                                                 old->_get_existing_steps());
        if (!QTest::qWaitFor([&] { return handed.has_value(); }, vnt_test::ms(15000))) return nullptr;
        WSTab* fresh = harness->make_tab(conn, old->node, QStringLiteral("Sales"));
        QVariantMap d;
        d.insert(QStringLiteral("initial_steps"), QVariant::fromValue(handed->second));
        d.insert(QStringLiteral("replacing_current_tab_id"), handed->first);
        d.insert(QStringLiteral("replicate"), false);
        if (!fresh->open(d) || !vnt_test::SheetHarness::wait_loaded(fresh, 30000)) return nullptr;
        // What the deck does once the replacement has loaded.
        old->set_state(TabState::DELETED);
        old->delete_();
        if (!vnt_test::settled(fresh, 60000)) return nullptr;
        return fresh->wsm->ws()->step_list().back().step_type == StepType::NODE_RUN_SQL ? fresh : nullptr;
    }

    // A throw-away PostgreSQL server for the suite, started at its first use, with one table.
    std::unique_ptr<vnt_test::PgFixture> pg;
    QString pg_error() {
        if (!pg) {
            pg = std::make_unique<vnt_test::PgFixture>();
            if (pg->error().isEmpty())
                if (const QString e = pg->exec({QStringLiteral("CREATE TABLE orders (id int, city text)"),
                                                QStringLiteral("INSERT INTO orders VALUES (1, 'Oslo'), (2, 'Lima'), (3, 'Pune')")});
                    !e.isEmpty())
                    return e;
        }
        return pg->error();
    }
    // The database as the explorer hands it on: a saved connection of the worker's region, its password in the
    // secret store (memory only: the suites have no keyring), read back as the connection tree reads it.
    ConnConfPtr saved_pg_connection(const CloudRegionPtr& region, const QString& password = {}, QString* saved_uuid = nullptr) {
        auto db = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        db->host = pg->host();
        db->port = pg->port();
        db->user = pg->user();
        db->password = password.isEmpty() ? pg->password() : password;
        db->database = pg->database();
        db->sql_query = QStringLiteral("SELECT * FROM orders ORDER BY id");
        DefinedConnectionProvider store(region);
        const IdResult made = store.create(QStringLiteral("Orders db %1").arg(QUuid::createUuid().toString(QUuid::Id128)), db,
                                           QString(), true);
        if (!made.op_result.success) return nullptr;
        if (saved_uuid) *saved_uuid = made.id;
        for (const DefinedConnection& c : store.get_conn_list().items)
            if (c.uuid == made.id) {
                const vantoracore::ConnConfResult opened = vantoracore::resolve_secrets(c);
                if (!opened.op_result.success) return nullptr;
                ConnConfPtr read = opened.conn_conf;
                read->sampling_method = QStringLiteral("All");
                return read;
            }
        return nullptr;
    }
    // A worksheet over the saved database on `node`, loaded, with its heart beat running and one tick pending.
    WSTab* beating_pg_tab(const CloudNodePtr& node, const QString& name = QStringLiteral("Orders"), QString* saved_uuid = nullptr) {
        const ConnConfPtr conn = saved_pg_connection(node->region, {}, saved_uuid);
        if (!conn) return nullptr;
        WSTab* tab = harness->make_tab(conn, node, name);
        tab->open();
        if (!vnt_test::SheetHarness::wait_loaded(tab, 30000) || !tab->wsm->ws()->df().is_valid()) return nullptr;
        if (!tab->node_heart_beat_thread) {
            tab->heart_beat_on = true;
            tab->_start_node_heart_beat_thread();
        }
        if (!armed()) return nullptr;
        return tab;
    }

    // Where each message box stood when it was first seen shown; the boxes that moved or changed size after.
    std::vector<std::pair<QPointer<QMessageBox>, QRect>> box_geometry;
    QStringList moved_boxes;
    std::unique_ptr<QTimer> geometry_probe;
    void probe_geometry() {
        std::erase_if(box_geometry, [](const auto& seen) { return !seen.first; });
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            const auto it = std::find_if(box_geometry.begin(), box_geometry.end(), [box](const auto& seen) { return seen.first == box; });
            if (it == box_geometry.end())
                box_geometry.emplace_back(box, box->geometry());
            else if (it->second != box->geometry() && !moved_boxes.contains(box->windowTitle()))
                moved_boxes << box->windowTitle();
        }
    }
    QRect first_geometry(QMessageBox* box) {
        probe_geometry();
        const auto it = std::find_if(box_geometry.begin(), box_geometry.end(), [box](const auto& seen) { return seen.first == box; });
        return it == box_geometry.end() ? QRect() : it->second;
    }

    QList<vnt_test::BoxSeen> boxes_titled(const QString& title) const {
        QList<vnt_test::BoxSeen> out;
        for (const auto& b : watcher->boxes)
            if (b.title == title) out << b;
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        workers.init(false);
        agent = workers.launch(QStringLiteral("beats"));
        QVERIFY(agent);
    }
    void cleanupTestCase() { workers.stop_all(); }
    void init() {
        worker = std::make_shared<vnt_test::RecordingWorker>();
        scope = std::make_unique<vnt_test::ScopedApiManager>(worker);
        clock = std::make_unique<vnt_test::ScopedManualClock>();
        // The heart beat's timers only: the fleet's checks after a statistics refresh are left out.
        manual()->ignore(worker_fleet_glbl().context());
        harness = std::make_unique<vnt_test::SheetHarness>();
        watcher = std::make_unique<vnt_test::ModalWatcher>();
        watcher->record_capacity_warnings = true;  // the heartbeat's own warnings are what these cases check
        box_geometry.clear();
        moved_boxes.clear();
        geometry_probe = std::make_unique<QTimer>();
        connect(geometry_probe.get(), &QTimer::timeout, geometry_probe.get(), [this] { probe_geometry(); });
        geometry_probe->start(5);
    }
    void cleanup() {
        geometry_probe.reset();
        const QStringList moved = moved_boxes;
        watcher.reset();
        harness.reset();
        clock.reset();
        scope.reset();
        worker.reset();
        // No notice of any case grew or moved under the pointer once it showed.
        QVERIFY2(moved.isEmpty(), qPrintable(moved.join(QStringLiteral(", "))));
    }

    void heart_beat_job_keeps_the_answer_data() {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<bool>("ok");
        QTest::newRow("answered") << true << true;
        QTest::newRow("refused") << true << false;
        QTest::newRow("no session") << false << true;
    }
    void heart_beat_job_keeps_the_answer() {
        QFETCH(bool, bound);
        QFETCH(bool, ok);
        auto wsm = std::make_shared<WorksheetManager>(agent);
        if (bound) QVERIFY(vnt_test::load_on_worker(*wsm, "a\n1\n").success);
        OPResult refusal = OPResult::fail(QStringLiteral("Ruzid Ivedur refused the beat"), QStringLiteral("from the worker"));
        if (!ok) worker->fail_next(QStringLiteral("HeartBeatRequest"), 1, refusal);
        NodeHeartBeatThread job(nullptr, {.wsm = wsm, .success_msg = QStringLiteral("not used")});
        job.start();
        QVERIFY(job.wait(vnt_test::ms(10000)));
        QCOMPARE(beats_sent(), 1);
        if (!bound) {
            QVERIFY(job.op_result.error);  // the request could not go out: a failed beat, not a crash
            return;
        }
        if (ok) {
            QVERIFY2(job.op_result.success, qPrintable(job.op_result.msg.value_or(QString())));
        } else {
            QVERIFY(!job.op_result.success);
            QCOMPARE(job.op_result.msg, refusal.msg);
            QCOMPARE(job.op_result.details, refusal.details);
        }
        wsm->delete_();
    }

    void beats_are_armed_thirty_seconds_apart() {
        WSTab* tab = beating_tab();
        QVERIFY(tab);
        QCOMPARE(manual()->pending_msecs(), std::vector<int>{WSTab::WS_NODE_HEARTBEAT_SEC * 1000});
        const int before = beats_sent();
        QVERIFY(before >= 1);
        QVERIFY(tick());
        QVERIFY(tick());
        QCOMPARE(beats_sent(), before + 2);
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    void two_failures_then_success_show_nothing() {
        WSTab* tab = beating_tab();
        QVERIFY(tab);
        lose_beats(2);
        QVERIFY(tick());
        QVERIFY(tick());
        QCOMPARE(tab->heart_beat_concurrent_failures, 2);
        QVERIFY(tick());
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);
        QVERIFY(!tab->heart_beat_warned_user);
        QTest::qWait(50);
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    void third_failure_warns_once() {
        // An agent of its own, killed: every later beat finds no worker.
        const CloudNodePtr doomed = workers.launch(QStringLiteral("doomed"));
        QVERIFY(doomed);
        WSTab* tab = beating_tab(doomed);
        QVERIFY(tab);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(doomed);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        QVERIFY(tick());
        QVERIFY(tick());
        QVERIFY(boxes_titled(QStringLiteral("Working offline")).isEmpty());
        QVERIFY(tick());
        QVERIFY(tab->heart_beat_warned_user);
        QTRY_COMPARE(boxes_titled(QStringLiteral("Working offline")).size(), 1);
        QVERIFY(tick());
        QVERIFY(tick());
        QCOMPARE(tab->heart_beat_concurrent_failures, 5);
        const auto offline = boxes_titled(QStringLiteral("Working offline"));
        QCOMPARE(offline.size(), 1);
        QCOMPARE(offline[0].text, QStringLiteral("Sales worksheet cannot connect to its Ruzid Ivedur.\n\nSome advanced functionality "
                                                 "will not be available until the worksheet is back online."));
    }

    void back_online_reports_the_minutes_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("minutes");
        QTest::newRow("3") << 3 << QStringLiteral("1.5");
        QTest::newRow("4") << 4 << QStringLiteral("2.0");
        QTest::newRow("5") << 5 << QStringLiteral("2.5");
    }
    void back_online_reports_the_minutes() {
        QFETCH(int, failures);
        QFETCH(QString, minutes);
        WSTab* tab = beating_tab();
        QVERIFY(tab);
        // The worker stops answering: the beats and the reconnects the worksheet tries meanwhile (the fleet still
        // lists its worker ready) time out alike, so nothing brings it back before the worker answers again.
        drop_connection();
        for (int i = 0; i < failures; ++i) QVERIFY(tick());
        // The notice shows (and the user reads it) before the worksheet is back.
        QTRY_COMPARE(boxes_titled(QStringLiteral("Working offline")).size(), 1);
        // The reconnect the last lost beat started has failed too: none is under way when the worker answers.
        QTRY_VERIFY(tab->ready());
        QCOMPARE(tab->heart_beat_concurrent_failures, failures);
        worker->restore_connection();
        QVERIFY(tick());
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);
        QVERIFY(!tab->heart_beat_warned_user);
        QTRY_COMPARE(boxes_titled(QStringLiteral("Working online")).size(), 1);
        const auto online = boxes_titled(QStringLiteral("Working online"));
        QCOMPARE(online.size(), 1);
        QCOMPARE(online[0].text, QStringLiteral("Sales worksheet is back online after %1 minutes of staying offline.").arg(minutes));
        QCOMPARE(boxes_titled(QStringLiteral("Working offline")).size(), 1);
    }

    // A notice that comes while a modal question is open takes the user's click (a box of the main window would
    // be blocked by the question and hide it).
    void a_notice_over_a_modal_question_takes_clicks() {
        watcher->leave_open = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Working online") || b.title == QLatin1String("Compare to Original?");
        };
        WSTab* tab = beating_tab();
        QVERIFY(tab);
        worker_watch_glbl().went_offline(tab, true);
        QMessageBox question(QMessageBox::Question, QStringLiteral("Compare to Original?"), QStringLiteral("Compare?"),
                             QMessageBox::Yes | QMessageBox::No, tab->main_frame());
        bool shown = false, closed = false, question_open = false;
        QTimer::singleShot(0, &question, [&] {
            worker_watch_glbl().came_back(tab, 90000);
            QMessageBox* box = worker_watch_glbl().online_box(*tab->node);
            shown = box != nullptr;
            if (box) {
                QVERIFY(QTest::qWaitForWindowExposed(box));
                // Through the window, as the user's click comes: a window the question blocks drops it.
                QAbstractButton* ok = box->button(QMessageBox::Ok);
                QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, ok->mapTo(box, ok->rect().center()));
                QTest::qWait(50);
                closed = !worker_watch_glbl().online_box(*tab->node);
            }
            question_open = question.isVisible();
            question.done(QMessageBox::No);
        });
        question.exec();
        QVERIFY(shown);
        QVERIFY(closed);
        QVERIFY(question_open);
    }

    void pause_and_resume() {
        WSTab* tab = beating_tab();
        QVERIFY(tab);
        const int before = beats_sent();
        tab->_starting_long_running_node_task();
        QVERIFY(!tab->heart_beat_on);
        // The tick armed before the pause still starts a beat start, which sends nothing now.
        QVERIFY(tick());
        QVERIFY(tick());
        QVERIFY(tick());
        QCOMPARE(beats_sent(), before);
        tab->_long_running_node_task_finished();
        QVERIFY(tab->heart_beat_on);
        QVERIFY(tick());  // the paused chain's tick arms a beat start
        QCOMPARE(beats_sent(), before);
        QVERIFY(tick());
        QCOMPARE(beats_sent(), before + 1);
    }

    void paused_ticks_count_nothing() {
        WSTab* tab = beating_tab();
        QVERIFY(tab);
        lose_beats(1);
        QVERIFY(tick());
        const int before = beats_sent();
        tab->_starting_long_running_node_task();
        QVERIFY(tick());
        QVERIFY(tick());
        QVERIFY(tick());
        QCOMPARE(beats_sent(), before);
        // No request went out: the one failure before the pause is all that is known.
        QCOMPARE(tab->heart_beat_concurrent_failures, 1);
        QVERIFY(boxes_titled(QStringLiteral("Working offline")).isEmpty());
    }

    void a_lost_connection_is_one_notice_and_a_pause_never_says_back_online() {
        WSTab* tab = beating_tab();
        QVERIFY(tab);
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);  // the last request succeeded
        // A step's request finds the connection lost: its own box is the one notice; the next failure goes to
        // the status line, and the beats add no "Working offline" over it.
        tab->notify_op_result(OPResult::fail(QStringLiteral("Lost the connection to the Ruzid Ivedur"), std::nullopt,
                                             OPResultErrorCode::WEBS_ERROR), {.force_popup = true});
        tab->notify_op_result_list(std::vector<OPResult>{OPResult::fail(QStringLiteral("SQL error: Lost the connection to the Ruzid Ivedur"),
                                                                        std::nullopt, OPResultErrorCode::WEBS_ERROR)},
                                   {.force_popup = true});
        QTRY_COMPARE(watcher->boxes.size(), 1);
        QTest::qWait(100);
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
        QVERIFY(watcher->boxes[0].text.contains(QStringLiteral("Lost the connection to the Ruzid Ivedur")));
        QVERIFY(tab->heart_beat_warned_user);
        VNTStatusBar* bar = notifier_glbl().statusbar();
        QVERIFY(bar);
        const QString said = QStringLiteral("Sales worksheet is offline: its Ruzid Ivedur cannot be reached");
        QVERIFY(bar->currentMessage() == said || bar->status_label->text() == said ||
                (bar->floating_status_label && bar->floating_status_label->text() == said));
        // A model build pauses the beats: the success before the loss is not news, nothing is said.
        tab->_starting_long_running_node_task();
        QVERIFY(tick());
        QVERIFY(tick());
        QVERIFY(tick());
        QTest::qWait(100);
        QVERIFY(boxes_titled(QStringLiteral("Working online")).isEmpty());
        QVERIFY(tab->heart_beat_warned_user);
        // The next request answers: now it is back.
        tab->_long_running_node_task_finished();
        QVERIFY(tick());
        QVERIFY(tick());
        QTRY_COMPARE(boxes_titled(QStringLiteral("Working online")).size(), 1);
        QCOMPARE(boxes_titled(QStringLiteral("Working online"))[0].text, QStringLiteral("Sales worksheet is back online."));
        QVERIFY(!tab->heart_beat_warned_user);
        QVERIFY(boxes_titled(QStringLiteral("Working offline")).isEmpty());
    }

    void one_offline_box_per_worker() {
        keep_notices_open();
        const CloudNodePtr doomed = workers.launch(QStringLiteral("shared doomed"));
        QVERIFY(doomed);
        const QList<WSTab*> tabs = beating_tabs(doomed, {QStringLiteral("Sales"), QStringLiteral("Costs")});
        QCOMPARE(tabs.size(), 2);
        QCOMPARE(worker_watch_glbl().worksheet_names_of(*doomed), QStringList({"Sales", "Costs"}));
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(doomed);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        for (int i = 0; i < 5; ++i) QVERIFY(tick_all(2));
        QTest::qWait(100);
        // One box for the worker: the worksheet whose third beat failed first opened it, the other joined its list
        // (the beats end in either order); the box kept its text and size.
        const QStringList open = open_boxes_titled(QStringLiteral("Working offline"));
        QCOMPARE(open.size(), 1);
        QVERIFY2(open[0] == WorkerWatch::offline_text({QStringLiteral("Sales")}) ||
                     open[0] == WorkerWatch::offline_text({QStringLiteral("Costs")}),
                 qPrintable(open[0]));
        QMessageBox* box = worker_watch_glbl().offline_box(*doomed);
        QVERIFY(box);
        QCOMPARE(box->geometry(), first_geometry(box));
        const QStringList lines = WorkerWatch::lines_of(box);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^(Sales|Costs) worksheet cannot connect to its Ruzid Ivedur "
                                                                "since \\d\\d:\\d\\d\\.$")))
                     .size(),
                 2);
        QCOMPARE(boxes_titled(QStringLiteral("Working offline")).size(), 1);
        QVERIFY(boxes_titled(QStringLiteral("Working online")).isEmpty());
        // Closing one worksheet takes it out of the box's list.
        tabs[1]->set_state(TabState::DELETED);  // what the deck does when it closes the tab
        tabs[1]->delete_();
        QTRY_COMPARE(WorkerWatch::lines_of(box).size(), 1);
        QVERIFY(WorkerWatch::lines_of(box)[0].startsWith(QStringLiteral("Sales worksheet cannot connect")));
        QCOMPARE(box->geometry(), first_geometry(box));
        close_notices();
    }

    void offline_across_a_reboot() {
        keep_notices_open();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(QStringLiteral(VNT_FIXTURES_DIR "/simulation.json"));
        const auto restore = qScopeGuard([] {
            close_notices();
            vantoracore::SimulatedProvider::stop_all();
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
        });
        const CloudNodePtr node = vnt_test::launch_simulated(vnt_test::sim_region(QStringLiteral("sim-north-1")), QStringLiteral("Rebooted"));
        QVERIFY(node && node->ready);
        const QList<WSTab*> tabs = beating_tabs(node, {QStringLiteral("Sales"), QStringLiteral("Costs")});
        QCOMPARE(tabs.size(), 2);
        worker_fleet_glbl().start_or_reboot(vnt_test::record(node), true);
        QVERIFY(!vnt_test::record(node)->ready);
        // While it reboots every beat fails: one box for the worker, listing both; never "back online".
        // (A beat already on its way when the reboot began may still be answered.)
        for (int i = 0; i < 10 && tabs[0]->heart_beat_concurrent_failures + tabs[1]->heart_beat_concurrent_failures < 6; ++i)
            QVERIFY(tick_all(2));
        QTRY_COMPARE(open_boxes_titled(QStringLiteral("Working offline")).size(), 1);
        QTRY_COMPARE(WorkerWatch::lines_of(worker_watch_glbl().offline_box(*node)).size(), 2);
        QVERIFY(boxes_titled(QStringLiteral("Working online")).isEmpty());
        // Ready again: the worksheets reconnect by themselves (as Reload does) when the fleet reads the worker
        // ready, without waiting for a beat; the ready box takes the offline box's place and lists them, each
        // line saying it is back once it is (it is answered once both are).
        const auto both_back = [&] { return !tabs[0]->heart_beat_warned_user && !tabs[1]->heart_beat_warned_user; };
        watcher->leave_open = [&](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Working offline") || b.title == QLatin1String("Working online") ||
                   b.title == QLatin1String("Ruzid Ivedur ready");
        };
        ReadySeen ready;
        const auto probe = answer_ready_box(ready, [&] { return both_back(); });
        QTRY_VERIFY_WITH_TIMEOUT(vnt_test::record(node) && vnt_test::record(node)->ready, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(ready.answered, 60000);
        QVERIFY(both_back());
        QCOMPARE(ready.text, QStringLiteral("Your Ruzid Ivedur is ready: Rebooted"));
        QCOMPARE(ready.lines.size(), 2);
        QCOMPARE(ready.lines.filter(QRegularExpression(QStringLiteral("^(Sales|Costs) worksheet is back online after \\d+\\.\\d minutes of "
                                                                      "staying offline\\.$")))
                     .size(),
                 2);
        QVERIFY(ready.kept_geometry);
        QCOMPARE(ready.open_titles, QStringList{QStringLiteral("Ruzid Ivedur ready")});
        QVERIFY(open_boxes_titled(QStringLiteral("Working offline")).isEmpty());
        QCOMPARE(boxes_titled(QStringLiteral("Working offline")).size(), 1);
        QCOMPARE(boxes_titled(QStringLiteral("Ruzid Ivedur ready")).size(), 1);
        QCOMPARE(boxes_titled(QStringLiteral("Working online")).size(), 0);
        for (WSTab* tab : tabs) {
            QVERIFY(!tab->heart_beat_warned_user);
            QCOMPARE(tab->heart_beat_concurrent_failures, 0);
        }
    }

    // A Reboot seen by one, two or three failed beats: the worksheet is online again as soon as the fleet
    // reads the worker ready, with no beat in between; it said "Working offline" only when the third beat
    // failed, before the worker was ready, and then the ready box replaces that box: answered before the
    // worksheet was back, the status line says the rest, no box.
    void a_restart_ends_when_the_list_reads_ready_data() {
        QTest::addColumn<int>("failed");
        QTest::newRow("one failed beat") << 1;
        QTest::newRow("two failed beats") << 2;
        QTest::newRow("three failed beats") << 3;
    }
    void a_restart_ends_when_the_list_reads_ready() {
        QFETCH(int, failed);
        keep_notices_open();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(QStringLiteral(VNT_FIXTURES_DIR "/simulation.json"));
        const auto restore = qScopeGuard([] {
            close_notices();
            vantoracore::SimulatedProvider::stop_all();
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
        });
        const CloudNodePtr node = vnt_test::launch_simulated(vnt_test::sim_region(QStringLiteral("sim-north-1")), QStringLiteral("Quick"));
        QVERIFY(node && node->ready);
        WSTab* tab = beating_tab(node);
        QVERIFY(tab);
        const QString old_session = tab->wsm->worker_uuid();
        worker_fleet_glbl().start_or_reboot(vnt_test::record(node), true);
        QVERIFY(!vnt_test::record(node)->ready);
        for (int i = 0; i < 10 && tab->heart_beat_concurrent_failures < failed; ++i) QVERIFY(tick());
        QCOMPARE(tab->heart_beat_concurrent_failures, failed);
        const bool warned = failed >= WSTab::WS_NODE_HEARTBEAT_WARN_AFTER_FAILURE_COUNT;
        QCOMPARE(tab->heart_beat_warned_user, warned);
        if (warned) QTRY_COMPARE(open_boxes_titled(QStringLiteral("Working offline")).size(), 1);
        const int beats = beats_sent();
        QTRY_VERIFY_WITH_TIMEOUT(vnt_test::record(node) && vnt_test::record(node)->ready, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(tab->wsm->worker_uuid() != old_session && !tab->wsm->worker_uuid().isEmpty(), 60000);
        QVERIFY(vnt_test::settled(tab, 60000));
        QCOMPARE(beats_sent(), beats);
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);
        QVERIFY(!tab->heart_beat_warned_user);
        QTest::qWait(100);
        QVERIFY(open_boxes_titled(QStringLiteral("Working online")).isEmpty());
        QVERIFY(open_boxes_titled(QStringLiteral("Working offline")).isEmpty());
        // Count and order of what the user saw: at most one offline box, before the worker read ready.
        QStringList titles;
        for (const vnt_test::BoxSeen& b : watcher->boxes) titles << b.title;
        QCOMPARE(titles.count(QStringLiteral("Working offline")), warned ? 1 : 0);
        QCOMPARE(titles.count(QStringLiteral("Working online")), 0);
        QCOMPARE(titles.count(QStringLiteral("Ruzid Ivedur ready")), 1);
        if (warned)
            QVERIFY2(titles.indexOf(QStringLiteral("Working offline")) < titles.indexOf(QStringLiteral("Ruzid Ivedur ready")) ||
                         !titles.contains(QStringLiteral("Ruzid Ivedur ready")),
                     qPrintable(titles.join(QStringLiteral(" | "))));
        // The next beat goes to the fresh session and finds it there.
        QVERIFY(tick());
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);
        QCOMPARE(open_boxes_titled(QStringLiteral("Working offline")).size(), 0);
    }

    // A Reboot with the worksheet open (no beat has failed yet) or a kill -9 then Resume (the beats said
    // "Working offline"), through the fleet: the worksheet reconnects on the readiness the fleet reads, while
    // the ready box still shows and before any beat; a request made while it reconnects is told so; the
    // ready box is the one notice of the return (the offline box gives way to it, "back online" joins it).
    void one_notice_when_the_worker_is_back_data() {
        QTest::addColumn<bool>("reboot");
        QTest::newRow("reboot with the worksheet open") << true;
        QTest::newRow("kill -9 and resume") << false;
    }
    void one_notice_when_the_worker_is_back() {
        QFETCH(bool, reboot);
        watcher->leave_open = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Working offline") || b.title == QLatin1String("Working online") ||
                   b.title == QLatin1String("Ruzid Ivedur ready");
        };
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(QStringLiteral(VNT_FIXTURES_DIR "/simulation.json"));
        QSemaphore release_df;
        std::atomic<bool> hold_df{false};
        const auto restore = qScopeGuard([&] {
            hold_df = false;
            release_df.release(10);
            worker->before_send = nullptr;
            close_notices();
            vantoracore::SimulatedProvider::stop_all();
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
        });
        const CloudNodePtr node = vnt_test::launch_simulated(vnt_test::sim_region(QStringLiteral("sim-north-1")), QStringLiteral("Back"));
        QVERIFY(node && node->ready);
        WSTab* tab = beating_tab(node);
        QVERIFY(tab);
        const QString old_session = tab->wsm->worker_uuid();
        if (!reboot) {
            const QString folder = vantoracore::SimulatedProvider::simulation_dir() + QLatin1Char('/') + node->uuid;
            QVERIFY(vnt_test::kill_and_wait(vnt_test::pid_in(folder + QStringLiteral("/pid"))));
            for (int i = 0; i < 10 && !tab->heart_beat_warned_user; ++i) QVERIFY(tick());
            QVERIFY(tab->heart_beat_warned_user);
            QTRY_COMPARE(open_boxes_titled(QStringLiteral("Working offline")).size(), 1);
        }
        // The reconnect's first frame request waits here until the case has made its own request.
        worker->before_send = [&](const QString& type) {
            if (type == QLatin1String("GetDFRequest") && hold_df) release_df.tryAcquire(1, vnt_test::ms(20000));
        };
        hold_df = true;
        const int beats = beats_sent();
        // The ready box waits for the user in its own loop: what holds while it shows is read from there.
        struct WhileOpen {
            bool offline_gone = false, told = false, reconnected = false, answered = false;
            QString told_title, told_text, ready_text;
            QStringList shown, ready_lines;
            QRect first, last;
            int beats = -1;
        } open;
        bool probing = false;
        QElapsedTimer since;
        since.start();
        qint64 ready_ms = -1;
        QTimer probe;
        connect(&probe, &QTimer::timeout, &probe, [&] {
            QMessageBox* ready = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->windowTitle() == QLatin1String("Ruzid Ivedur ready"))
                    ready = box;
            if (!ready || probing || open.answered) return;
            probing = true;
            const auto done = qScopeGuard([&] { probing = false; });
            if (ready_ms < 0) {
                ready_ms = since.elapsed();
                open.first = ready->geometry();
                // The older offline box gave way to the ready box at once.
                open.offline_gone = open_boxes_titled(QStringLiteral("Working offline")).isEmpty();
            }
            if (!open.told && tab->_reconnecting()) {
                const int before = int(watcher->boxes.size());
                open.told = !tab->_ws_ready_check();
                if (int(watcher->boxes.size()) > before) {
                    open.told_title = watcher->boxes.last().title;
                    open.told_text = watcher->boxes.last().text;
                }
                hold_df = false;
                release_df.release();
                return;
            }
            const bool back = tab->wsm->worker_uuid() != old_session && !tab->wsm->worker_uuid().isEmpty() && tab->ready() &&
                              !tab->_reconnecting();
            if ((open.told && back) || since.elapsed() > vnt_test::ms(30000)) {
                open.reconnected = back;
                open.beats = beats_sent();
                open.ready_text = ready->text();
                open.ready_lines = WorkerWatch::lines_of(ready);
                open.last = ready->geometry();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) open.shown << box->windowTitle();
                if (const QByteArray png = qgetenv("VNT_SCREEN_PNG"); !png.isEmpty())
                    if (QScreen* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(QString::fromLocal8Bit(png));
                open.answered = true;
                ready->done(QMessageBox::Ok);
            }
        });
        probe.start(20);
        worker_fleet_glbl().start_or_reboot(vnt_test::record(node), reboot);
        QTRY_VERIFY_WITH_TIMEOUT(open.answered, 60000);
        probe.stop();
        qInfo("%s: the ready box after %lld ms", reboot ? "Reboot" : "Resume", static_cast<long long>(ready_ms));
        QVERIFY(open.offline_gone);
        // A request made while it reconnected was told so.
        QVERIFY(open.told);
        QCOMPARE(open.told_title, QStringLiteral("Reconnecting"));
        QCOMPARE(open.told_text,
                 QStringLiteral("Sales worksheet is reconnecting to its Ruzid Ivedur, which is ready again. Please try again in a moment."));
        // Reconnected with the ready box still unanswered, no beat in between.
        QVERIFY(open.reconnected);
        QCOMPARE(open.beats, beats);
        QVERIFY(vnt_test::settled(tab, 60000));
        QVERIFY(!tab->heart_beat_warned_user);
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);
        // The ready box names the worksheet in its list, which said it was reconnecting and now says it is back;
        // the box kept its text and its size.
        QCOMPARE(open.ready_text, QStringLiteral("Your Ruzid Ivedur is ready: Back"));
        QCOMPARE(open.ready_lines.size(), 1);
        if (reboot)
            QCOMPARE(open.ready_lines[0], QStringLiteral("Sales worksheet is back online."));
        else
            QVERIFY2(open.ready_lines[0].startsWith(QStringLiteral("Sales worksheet is back online after ")), qPrintable(open.ready_lines[0]));
        QCOMPARE(open.last, open.first);
        // One box on the screen while it showed.
        QCOMPARE(open.shown, QStringList{QStringLiteral("Ruzid Ivedur ready")});
        // A request now reaches the fresh session.
        const ResponsePtr state = api_manager_glbl().get_response(GetWSStateRequest(), tab->wsm->webs_client());
        QVERIFY(state && state->op_result.success);
        // Answered: nothing follows for the same event (the next beat finds the session).
        close_notices();
        QVERIFY(tick());
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);
        QTest::qWait(200);
        QStringList titles;
        for (const vnt_test::BoxSeen& b : watcher->boxes) titles << b.title;
        QCOMPARE(titles.count(QStringLiteral("Ruzid Ivedur ready")), 1);
        QCOMPARE(titles.count(QStringLiteral("Working online")), 0);
        QCOMPARE(titles.count(QStringLiteral("Working offline")), reboot ? 0 : 1);
    }

    // The quit question over a worksheet that is offline: its box does not stay under the question, nor does
    // a notice open over it while the user answers; kept in the application, the worksheet's box is back.
    void nothing_stacks_under_the_quit_question() {
        keep_notices_open();
        const CloudNodePtr doomed = workers.launch(QStringLiteral("quit doomed"));
        QVERIFY(doomed);
        WSTab* tab = beating_tab(doomed);
        QVERIFY(tab);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(doomed);
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        for (int i = 0; i < 5 && !tab->heart_beat_warned_user; ++i) QVERIFY(tick());
        QTRY_COMPARE(open_boxes_titled(QStringLiteral("Working offline")).size(), 1);
        app_options_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(true);
        TabManager* deck = harness->fixture->win->tab_deck;
        deck->tab_list.append(tab);
        // Unsaved work, as the auto-save of a change leaves it.
        const QString autosave = tab->_get_autosave_path();
        QDir().mkpath(QFileInfo(autosave).absolutePath());
        QVERIFY(QFile(autosave).open(QIODevice::WriteOnly));
        tab->_comment_unsaved = true;
        const auto take_out = qScopeGuard([&] {
            deck->tab_list.removeAll(tab);
            tab->_comment_unsaved = false;
            QFile::remove(autosave);
            close_notices();
        });
        QVERIFY(tab->has_changes());
        QStringList shown_under_question;
        watcher->answer = [&](const vnt_test::BoxSeen& b) {
            if (b.title != QLatin1String("Not Saved")) return QMessageBox::NoButton;
            // News of the worksheet while the user reads the question opens nothing over it either.
            worker_watch_glbl().could_not_reconnect(tab, QStringLiteral("Sales could not reconnect: the worker is gone"));
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) shown_under_question << box->windowTitle();
            return QMessageBox::No;
        };
        QVERIFY(!deck->can_safely_close_tabs());
        QCOMPARE(shown_under_question, QStringList{QStringLiteral("Not Saved")});
        QTRY_COMPARE(open_boxes_titled(QStringLiteral("Working offline")), QStringList{WorkerWatch::offline_text({QStringLiteral("Sales")})});
        QCOMPARE(WorkerWatch::lines_of(worker_watch_glbl().offline_box(*doomed)),
                 QStringList{QStringLiteral("Sales could not reconnect: the worker is gone")});
    }

    // A worksheet whose last step is the user's own SQL, through a restart of its worker: the beats find it
    // gone, then back; the worksheet reconnects by itself and sends its steps again, asks nothing and shows
    // the same rows, with one notice open at the end.
    void own_sql_step_survives_a_restart_data() {
        QTest::addColumn<bool>("reboot");    // else the agent is killed (-9) and the worker resumed
        QTest::addColumn<bool>("replaced");  // the worksheet took the step over from the tab it replaced
        QTest::addColumn<bool>("foreign");   // the step came with a worker's list, never approved here
        QTest::newRow("reboot") << true << false << false;
        QTest::newRow("kill -9 and resume") << false << false << false;
        QTest::newRow("replacement, reboot") << true << true << false;
        QTest::newRow("replacement, kill -9 and resume") << false << true << false;
        QTest::newRow("not approved, kill -9 and resume") << false << false << true;
    }
    void own_sql_step_survives_a_restart() {
        QFETCH(bool, reboot);
        QFETCH(bool, replaced);
        QFETCH(bool, foreign);
        keep_notices_open();
        CloudNodePtr node;
        if (reboot) {
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(QStringLiteral(VNT_FIXTURES_DIR "/simulation.json"));
            node = vnt_test::launch_simulated(vnt_test::sim_region(QStringLiteral("sim-north-1")), QStringLiteral("Rebooted SQL"));
        } else {
            node = workers.launch(QStringLiteral("killed SQL"));
        }
        const auto restore = qScopeGuard([reboot] {
            close_notices();
            if (!reboot) return;
            vantoracore::SimulatedProvider::stop_all();
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
        });
        QVERIFY(node && node->ready);
        WSTab* tab = beating_tab(node);
        QVERIFY(tab);
        const QString sql = QStringLiteral("SELECT * FROM sales ORDER BY 1 DESC");
        if (foreign) {
            std::vector<Step> list = tab->wsm->ws()->step_list();
            list.push_back(Step(StepType::NODE_RUN_SQL, {{StepParam::CODE_BLOCK, Step::encode_code(sql)},
                                                         {StepParam::TABLE_NAME, QStringLiteral("sales")}}));
            tab->wsm->update_steps(list);
        } else {
            tab->apply_custom_code(sql, true, QStringLiteral("sales"));
        }
        QVERIFY(vnt_test::settled(tab, 60000));
        if (replaced) {
            tab = replacement_of(tab);
            QVERIFY(tab);
            // The closed tab's last tick (armed first) ends its chain; the new tab's stays.
            QVERIFY(all_armed(2));
            QVERIFY(manual()->fire_next());
            QVERIFY(armed());
        }
        QCOMPARE(tab->wsm->ws()->step_list().back().step_type, StepType::NODE_RUN_SQL);
        const QString rows = vnt_test::dump(tab->wsm->ws()->df());
        const QString old_session = tab->wsm->worker_uuid();
        VNT_VERIFY_NO_BOX(watcher->boxes);
        QVERIFY(armed());

        // The ready box after the Reboot waits until the worksheet is back, as a user who reads it.
        watcher->leave_open = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Working offline") || b.title == QLatin1String("Working online") ||
                   b.title == QLatin1String("Ruzid Ivedur ready");
        };
        ReadySeen ready;
        const std::unique_ptr<QTimer> probe = reboot ? answer_ready_box(ready, [tab] { return !tab->heart_beat_warned_user; }) : nullptr;
        if (reboot) {
            worker_fleet_glbl().start_or_reboot(vnt_test::record(node), true);
            QVERIFY(!vnt_test::record(node)->ready);
        } else {
            const qint64 pid = vnt_test::WorkerFixture::agent_pid(node);
            QVERIFY(pid > 0);
            QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
            QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        }
        for (int i = 0; i < 10 && tab->heart_beat_concurrent_failures < WSTab::WS_NODE_HEARTBEAT_WARN_AFTER_FAILURE_COUNT; ++i)
            QVERIFY(tick());
        QVERIFY(tab->heart_beat_warned_user);
        if (!reboot) {
            vantoracore::APIManager& api = vantoracore::api_manager_glbl();
            QVERIFY(api.start_node({node}).success);
            QVERIFY(api.wait_until_node_to_be_ready({node, std::chrono::seconds(30)}));
        }
        QTRY_VERIFY_WITH_TIMEOUT(vnt_test::record(node) && vnt_test::record(node)->ready, 60000);

        const int runs_before = worker->request_count(QStringLiteral("RunStepsRequest"));
        if (foreign) {
            // Each beat tries again and is refused before anything reaches the worker: one box says why.
            for (int i = 0; i < 4; ++i) {
                QVERIFY(tick());
                QVERIFY(vnt_test::settled(tab, 60000));
            }
            QVERIFY(tab->heart_beat_warned_user);
            QCOMPARE(worker->request_count(QStringLiteral("RunStepsRequest")), runs_before);
            QCOMPARE(tab->wsm->worker_uuid(), old_session);
            QCOMPARE(boxes_titled(QStringLiteral("Working offline")).size(), 1);
            const QStringList open = open_boxes_titled(QStringLiteral("Working offline"));
            QCOMPARE(open.size(), 1);
            QCOMPARE(open[0], WorkerWatch::offline_text({QStringLiteral("Sales")}));
            QCOMPARE(WorkerWatch::lines_of(worker_watch_glbl().offline_box(*node)),
                     QStringList{QStringLiteral("Sales could not reconnect: The code of step 1 was not written or approved in "
                                                "this worksheet; it runs only after you approve it")});
            VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
            return;
        }
        // The beats go on until the worksheet is back; each one may start the reconnect.
        for (int i = 0; i < 20 && tab->heart_beat_warned_user; ++i) {
            QVERIFY(tick());
            QVERIFY(vnt_test::settled(tab, 60000));
        }
        QVERIFY(!tab->heart_beat_warned_user);
        QVERIFY(vnt_test::settled(tab, 60000));
        QVERIFY(tab->wsm->worker_uuid() != old_session);
        QCOMPARE(vnt_test::dump(tab->wsm->ws()->df()), rows);
        QCOMPARE(tab->wsm->ws()->step_list().back().step_type, StepType::NODE_RUN_SQL);
        // The worker's session holds the SQL step again.
        const ResponsePtr state = api_manager_glbl().get_response(GetWSStateRequest(), tab->wsm->webs_client());
        QVERIFY(state && state->op_result.success);
        const std::vector<Step> held = tab->wsm->get_steps_from_dict(GetWSStateResponse::from_response(*state).step_dict_list);
        QVERIFY(!held.empty());
        QCOMPARE(held.back().step_type, StepType::NODE_RUN_SQL);
        // Nothing asked, nothing refused (the fleet says the rebooted worker is ready, once). The notice of the
        // return: the ready box's line after a Reboot, else the one box left open.
        for (const vnt_test::BoxSeen& b : watcher->boxes) {
            QVERIFY2(b.title == QLatin1String("Working offline") || (!reboot && b.title == QLatin1String("Working online")) ||
                         (reboot && b.title == QLatin1String("Ruzid Ivedur ready")),
                     qPrintable(b.title + ": " + b.text));
        }
        QCOMPARE(open_boxes_titled(QStringLiteral("Working offline")).size(), 0);
        const QStringList online = open_boxes_titled(QStringLiteral("Working online"));
        if (reboot) {
            QVERIFY(ready.answered);
            QCOMPARE(ready.lines.size(), 1);
            QVERIFY2(ready.lines[0].startsWith(QStringLiteral("Sales worksheet is back online after ")), qPrintable(ready.lines[0]));
            QVERIFY(online.isEmpty());
            return;
        }
        QCOMPARE(online.size(), 1);
        QVERIFY2(online[0].startsWith(QStringLiteral("Sales worksheet is back online after ")), qPrintable(online[0]));
    }

    // A PostgreSQL worksheet with a password, its connection saved where there is no keyring (the password is
    // held in memory only), on a worker that reboots or whose agent is killed and resumed: it reconnects with the
    // connection's password (a step run on the worker or an export brought the step list back without it), is
    // named back in the one ready box, says nothing offline, and Reload works after it. A look-alike saved first
    // with a stale password (the same server, database and user) lends it nothing, also once the worksheet's own
    // connection is deleted.
    void a_database_worksheet_comes_back_data() {
        QTest::addColumn<bool>("reboot");  // else the agent is killed (-9), the beats say so, and it is resumed
        QTest::addColumn<QString>("before");  // loaded | step (run on the worker) | export (File > Export Data)
        QTest::addColumn<QString>("look_alike");  // none | stale (saved first) | own deleted (the stale one left)
        QTest::newRow("reboot, loaded") << true << "loaded" << "none";
        QTest::newRow("reboot, after a step on the worker") << true << "step" << "none";
        QTest::newRow("kill -9 and resume, loaded") << false << "loaded" << "none";
        QTest::newRow("kill -9 and resume, after a step on the worker") << false << "step" << "none";
        QTest::newRow("reboot, exported, a stale look-alike") << true << "export" << "stale";
        QTest::newRow("kill -9 and resume, exported, a stale look-alike") << false << "export" << "stale";
        QTest::newRow("reboot, exported, its connection deleted, a stale look-alike left") << true << "export" << "own deleted";
    }
    void a_database_worksheet_comes_back() {
        QFETCH(bool, reboot);
        QFETCH(QString, before);
        QFETCH(QString, look_alike);
        QVERIFY2(pg_error().isEmpty(), qPrintable(pg_error()));
        watcher->leave_open = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Working offline") || b.title == QLatin1String("Working online") ||
                   b.title == QLatin1String("Ruzid Ivedur ready");
        };
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(QStringLiteral(VNT_FIXTURES_DIR "/simulation.json"));
        const auto restore = qScopeGuard([] {
            close_notices();
            vantoracore::SimulatedProvider::stop_all();
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
        });
        const CloudNodePtr node = vnt_test::launch_simulated(vnt_test::sim_region(QStringLiteral("sim-north-1")), QStringLiteral("Db box"));
        QVERIFY(node && node->ready);
        QStringList saved;  // the case's saved connections, deleted at its end
        const auto drop_saved = qScopeGuard([&saved, &node] {
            for (const QString& id : saved) DefinedConnectionProvider(node->region).delete_conn(id);
        });
        if (look_alike != QLatin1String("none")) {
            QString stale;
            QVERIFY(saved_pg_connection(node->region, QStringLiteral("not-the-password-7031"), &stale));
            saved << stale;
        }
        QString own;
        WSTab* tab = beating_pg_tab(node, QStringLiteral("Orders"), &own);
        saved << own;
        QVERIFY(tab);
        QVERIFY(secret_store_glbl().values_end_with_process());  // "Secrets are kept in memory only"
        if (before == QLatin1String("step")) {
            tab->apply_custom_code(QStringLiteral("SELECT * FROM orders ORDER BY id DESC"), true, QStringLiteral("orders"));
            QVERIFY(vnt_test::settled(tab, 60000));
            QCOMPARE(tab->wsm->ws()->step_list().back().step_type, StepType::NODE_RUN_SQL);
        }
        if (before == QLatin1String("export")) {
            QVERIFY(vnt_test::export_data_on_its_worker(tab, *watcher));
            QVERIFY(vnt_test::settled(tab, 60000));
            watcher->boxes.clear();
        }
        if (look_alike == QLatin1String("own deleted")) QVERIFY(DefinedConnectionProvider(node->region).delete_conn(own).success);
        const auto held = std::dynamic_pointer_cast<RelationalConnConf>(tab->wsm->ws()->load_step_conn_conf());
        QVERIFY(held);
        // What the worker sent back never holds the password: the worksheet keeps the one it held, and the saved
        // connection it was opened through.
        QCOMPARE(held->password, pg->password());
        QCOMPARE(held->defined_conn_uuid, own);
        const QString rows = vnt_test::dump(tab->wsm->ws()->df());
        const QString old_session = tab->wsm->worker_uuid();
        const int loads = worker->request_count(QStringLiteral("LoadWSRequest"));
        VNT_VERIFY_NO_BOX(watcher->boxes);

        ReadySeen ready;
        const auto back = [&] {
            return tab->wsm->worker_uuid() != old_session && !tab->wsm->worker_uuid().isEmpty() && tab->ready() && !tab->_reconnecting();
        };
        const auto probe = answer_ready_box(ready, back);
        if (reboot) {
            worker_fleet_glbl().start_or_reboot(vnt_test::record(node), true);
        } else {
            const QString folder = vantoracore::SimulatedProvider::simulation_dir() + QLatin1Char('/') + node->uuid;
            QVERIFY(vnt_test::kill_and_wait(vnt_test::pid_in(folder + QStringLiteral("/pid"))));
            for (int i = 0; i < 10 && !tab->heart_beat_warned_user; ++i) QVERIFY(tick());
            QVERIFY(tab->heart_beat_warned_user);
            QTRY_COMPARE(open_boxes_titled(QStringLiteral("Working offline")).size(), 1);
            worker_fleet_glbl().start_or_reboot(vnt_test::record(node), false);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ready.answered, 90000);
        QVERIFY(back());
        QVERIFY(vnt_test::settled(tab, 60000));
        // The source was read again, with the password.
        QVERIFY(worker->request_count(QStringLiteral("LoadWSRequest")) > loads);
        QCOMPARE(vnt_test::dump(tab->wsm->ws()->df()), rows);
        QVERIFY(!tab->heart_beat_warned_user);
        // The one ready box names it back, alone on the screen; the offline box of a kill gave way to it.
        QCOMPARE(ready.text, QStringLiteral("Your Ruzid Ivedur is ready: Db box"));
        QCOMPARE(ready.lines.size(), 1);
        if (reboot)
            QCOMPARE(ready.lines[0], QStringLiteral("Orders worksheet is back online."));
        else
            QVERIFY2(ready.lines[0].startsWith(QStringLiteral("Orders worksheet is back online after ")), qPrintable(ready.lines[0]));
        QVERIFY(ready.kept_geometry);
        QCOMPARE(ready.open_titles, QStringList{QStringLiteral("Ruzid Ivedur ready")});
        QStringList titles;
        for (const vnt_test::BoxSeen& b : watcher->boxes) titles << b.title;
        QCOMPARE(titles, reboot ? QStringList{QStringLiteral("Ruzid Ivedur ready")}
                                : QStringList({QStringLiteral("Working offline"), QStringLiteral("Ruzid Ivedur ready")}));

        // Reload (F5) reads the worker's fresh session; the next beat finds it.
        TabAction* reload = tab->_find_action(QStringLiteral("refresh_from_cloud"));
        QVERIFY(reload && reload->toolbar_action);
        reload->toolbar_action->trigger();
        QVERIFY(vnt_test::settled(tab, 60000));
        QVERIFY(tick());
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);
        QTest::qWait(100);
        for (const vnt_test::BoxSeen& b : watcher->boxes) QVERIFY2(!b.text.contains(QLatin1String("Could not")), qPrintable(b.text));
        VNT_COMPARE_BOX_COUNT(watcher->boxes, titles.size());
        QCOMPARE(vnt_test::dump(tab->wsm->ws()->df()), rows);
    }

    // One notice per event, counted over two worksheets of one worker: a lost agent gives one box (the beats'
    // "Working offline", or the failure of a request made first, which the other worksheet's beats then join
    // silently), a Resume or a Reboot one ready box that lists both; nothing follows at later beats, and no box
    // changes its size or place once it shows.
    void one_notice_per_event_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("lost agent") << "kill" << QStringList{QStringLiteral("Working offline")};
        QTest::newRow("lost agent, a request first") << "kill, reload" << QStringList{QStringLiteral("Error")};
        QTest::newRow("lost agent, then Resume") << "kill, resume"
                                                 << QStringList{QStringLiteral("Working offline"), QStringLiteral("Ruzid Ivedur ready")};
        QTest::newRow("Reboot") << "reboot" << QStringList{QStringLiteral("Ruzid Ivedur ready")};
    }
    void one_notice_per_event() {
        QFETCH(QString, event);
        QFETCH(QStringList, titles);
        watcher->leave_open = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Working offline") || b.title == QLatin1String("Working online") ||
                   b.title == QLatin1String("Ruzid Ivedur ready");
        };
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(QStringLiteral(VNT_FIXTURES_DIR "/simulation.json"));
        const auto restore = qScopeGuard([] {
            close_notices();
            vantoracore::SimulatedProvider::stop_all();
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
        });
        const CloudNodePtr node = vnt_test::launch_simulated(vnt_test::sim_region(QStringLiteral("sim-north-1")), QStringLiteral("Twin"));
        QVERIFY(node && node->ready);
        const QList<WSTab*> tabs = beating_tabs(node, {QStringLiteral("Sales"), QStringLiteral("Costs")});
        QCOMPARE(tabs.size(), 2);
        const auto both_warned = [&] { return tabs[0]->heart_beat_warned_user && tabs[1]->heart_beat_warned_user; };
        const QStringList old_sessions = {tabs[0]->wsm->worker_uuid(), tabs[1]->wsm->worker_uuid()};
        const auto both_back = [&] {
            for (int i = 0; i < 2; ++i) {
                const QString session = tabs[i]->wsm->worker_uuid();
                if (session.isEmpty() || session == old_sessions[i] || tabs[i]->heart_beat_warned_user || !tabs[i]->ready() ||
                    tabs[i]->_reconnecting())
                    return false;
            }
            return true;
        };
        ReadySeen ready;
        const auto probe = answer_ready_box(ready, both_back);
        if (event.startsWith(QLatin1String("kill"))) {
            const QString folder = vantoracore::SimulatedProvider::simulation_dir() + QLatin1Char('/') + node->uuid;
            QVERIFY(vnt_test::kill_and_wait(vnt_test::pid_in(folder + QStringLiteral("/pid"))));
            if (event.contains(QLatin1String("reload"))) {
                tabs[0]->_find_action(QStringLiteral("refresh_from_cloud"))->toolbar_action->trigger();
                QVERIFY(vnt_test::settled(tabs[0], 60000));
                QTRY_COMPARE(watcher->boxes.size(), 1);
                QVERIFY2(watcher->boxes[0].text.contains(QStringLiteral("Could not load data frame")), qPrintable(watcher->boxes[0].text));
            }
            for (int i = 0; i < 10 && !both_warned(); ++i) QVERIFY(tick_all(2));
            QVERIFY(both_warned());
            if (const QStringList open = open_boxes_titled(QStringLiteral("Working offline")); !open.isEmpty())
                QCOMPARE(WorkerWatch::lines_of(worker_watch_glbl().offline_box(*node)).size(), 2);
            if (event.contains(QLatin1String("resume"))) {
                worker_fleet_glbl().start_or_reboot(vnt_test::record(node), false);
                QTRY_VERIFY_WITH_TIMEOUT(ready.answered, 90000);
            }
        } else {
            worker_fleet_glbl().start_or_reboot(vnt_test::record(node), true);
            QTRY_VERIFY_WITH_TIMEOUT(ready.answered, 90000);
        }
        if (ready.answered) {
            QVERIFY(both_back());
            QCOMPARE(ready.lines.size(), 2);
            QCOMPARE(ready.lines.filter(QRegularExpression(QStringLiteral("^(Sales|Costs) worksheet is back online"))).size(), 2);
            QVERIFY(ready.kept_geometry);
        }
        // Later beats add nothing, whether the worker is back or still lost.
        for (int i = 0; i < 3; ++i) QVERIFY(tick_all(2));
        QTest::qWait(200);
        QStringList seen;
        for (const vnt_test::BoxSeen& b : watcher->boxes) seen << b.title;
        QCOMPARE(seen, titles);
    }

    // Test SQL of a worksheet's code tab finds the connection to the worker lost: its own box is the one notice;
    // the worksheet's beats add no "Working offline" after it, nor does a second test.
    void a_lost_connection_in_a_code_test_is_one_notice_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        QTest::newRow("Test SQL") << "sql" << "SELECT * FROM \"sales\"";
        QTest::newRow("Test Code") << "python" << "def f(df):\n    return df\n";
    }
    void a_lost_connection_in_a_code_test_is_one_notice() {
        QFETCH(QString, mode);
        QFETCH(QString, code);
        keep_notices_open();
        // The fleet is online (a region is listed), as the code tab asks before it sends anything.
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
        const auto offline_again = qScopeGuard([] { worker_fleet_glbl().testing_reset(); });
        const CloudNodePtr doomed = workers.launch(QStringLiteral("code doomed"));
        QVERIFY(doomed);
        WSTab* tab = beating_tab(doomed);
        QVERIFY(tab);
        tab->is_hidden_tab = false;  // shown in the holder, as the deck marks it
        std::vector<std::unique_ptr<Tab>> code_tabs;
        const auto close_code_tabs = qScopeGuard([&] {
            for (auto& t : code_tabs) t->delete_();
        });
        CodeTab* code_tab = vnt_test::open_code_tab(*harness, code_tabs, tab, QStringLiteral("Code"), mode);
        QVERIFY(code_tab);
        (mode == QLatin1String("sql") ? static_cast<QPlainTextEdit*>(code_tab->code_sql_text_edit) : code_tab->code_python_text_edit)
            ->setPlainText(code);
        code_tab->engine_combo->setCurrentText(CodeTab::RUN_ON_NODE);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(doomed);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        const auto test_once = [&] {
            QTest::mouseClick(code_tab->test_code_button, Qt::LeftButton);
            return QTest::qWaitFor([&] { return code_tab->test_code_thread && code_tab->test_code_thread->isFinished() &&
                                             code_tab->test_code_button->isEnabled(); },
                                   vnt_test::ms(60000));
        };
        QVERIFY(test_once());
        QTRY_COMPARE(watcher->boxes.size(), 1);
        QVERIFY2(watcher->boxes[0].text.contains(QStringLiteral("Lost the connection")) ||
                     watcher->boxes[0].text.contains(QStringLiteral("not running")),
                 qPrintable(watcher->boxes[0].title + ": " + watcher->boxes[0].text));
        for (int i = 0; i < 4; ++i) QVERIFY(tick());
        QCOMPARE(tab->heart_beat_concurrent_failures, 4);
        QTest::qWait(200);
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
        QVERIFY(tab->heart_beat_warned_user);
        QVERIFY(test_once());
        QTest::qWait(200);
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
        QVERIFY(open_boxes_titled(QStringLiteral("Working offline")).isEmpty());
    }

    void deletion_ends_the_heart_beat() {
        WSTab* tab = beating_tab();
        QVERIFY(tab);
        const int before = beats_sent();
        // What the deck does when it closes the tab.
        tab->set_state(TabState::DELETED);
        tab->delete_();
        QVERIFY(manual()->fire_next());
        QTest::qWait(100);
        QCOMPARE(beats_sent(), before);
        QVERIFY(manual()->pending_msecs().empty());
    }

    void worksheet_without_worker_has_no_heart_beat() {
        WSTab* tab = harness->loaded_tab();
        QVERIFY(tab);
        const int refreshes = worker->cloud.refresh_calls.load();
        tab->heart_beat_on = true;
        tab->_start_node_heart_beat_thread();
        tab->_start_refresh_node_memory_stat_thread();
        tab->_warn_user_if_there_is_low_capacity();
        QTest::qWait(100);
        QVERIFY(!tab->node_heart_beat_thread);
        QVERIFY(manual()->pending_msecs().empty());
        QCOMPARE(worker->cloud.refresh_calls.load(), refreshes);
        QCOMPARE(beats_sent(), 0);
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    void statistics_refresh_asks_the_worker() {
        WSTab* tab = beating_tab();
        QVERIFY(tab);
        // The fleet's record of the worker, without figures yet.
        auto listed = std::make_shared<LocalTestCloudNode>();
        static_cast<CloudNode&>(*listed) = *agent;
        listed->free_mem_percentage.reset();
        listed->disk_free_percentage.reset();
        CloudAppManager& fleet = worker_fleet_glbl();
        fleet.testing_reset();
        vantoracore::cloud_manager_glbl().remember_node(listed);
        QSignalSpy announced(&fleet.events(), &CloudAppManagerEvents::_on_cloud_nodes_changed);
        const int refreshes = worker->cloud.refresh_calls.load();
        tab->_start_refresh_node_memory_stat_thread();
        // The beating tab may ask as well meanwhile: at least this request reached the worker.
        QTRY_VERIFY(worker->cloud.refresh_calls.load() >= refreshes + 1);
        // The worker's own figures replace the core's record, and the fleet announces the region.
        // The beating tab's own refresh may announce the region too.
        QTRY_VERIFY_WITH_TIMEOUT(announced.size() >= 1, 10000);
        QCOMPARE(announced[0][0].value<vantoracore::CloudRegionPtr>()->hash_key(), agent->region->hash_key());
        // The first announcement may be the beating tab's own, before this request's figures are in.
        const auto fresh_node = [&] { return fleet.get_node_list(agent->region).value(0); };
        QTRY_VERIFY_WITH_TIMEOUT(fresh_node() && fresh_node()->free_mem_percentage.has_value(), 10000);
        const CloudNodePtr fresh = fresh_node();
        QVERIFY(fresh && fresh->same_node(*agent));
        QVERIFY(*fresh->free_mem_percentage > 0 && *fresh->free_mem_percentage <= 100);
        QVERIFY(fresh->disk_free_percentage.has_value());
        fleet.testing_reset();
    }

    void capacity_warnings_data() {
        QTest::addColumn<bool>("local_test");
        QTest::addColumn<double>("disk");  // negative: no figure
        QTest::addColumn<double>("memory");
        QTest::addColumn<QStringList>("expected");
        const QString disk_text = QStringLiteral(
            "Your Ruzid Ivedur : w1 is running low on disk space. \nPlease free up some space to use the Ruzid Ivedur as expected.");
        const auto mem_text = [](const QString& v) {
            return QStringLiteral("Your Ruzid Ivedur : w1 is running low on memory (% %1). \nPlease consider launching a new Ruzid Ivedur "
                                  "with more memory capacity").arg(v);
        };
        QTest::newRow("both low: disk first") << false << 5.0 << 7.5 << QStringList{disk_text, mem_text("7.5")};
        QTest::newRow("at the levels, whole number") << false << 10.0 << 8.0 << QStringList{disk_text, mem_text("8.0")};
        QTest::newRow("local test worker: memory only") << true << 5.0 << 3.0 << QStringList{mem_text("3.0")};
        QTest::newRow("memory figure missing") << false << 5.0 << -1.0 << QStringList{disk_text};
        QTest::newRow("plenty") << false << 50.0 << 60.0 << QStringList{};
        QTest::newRow("no disk figure") << false << -1.0 << 12.5 << QStringList{};
    }
    void capacity_warnings() {
        QFETCH(bool, local_test);
        QFETCH(double, disk);
        QFETCH(double, memory);
        QFETCH(QStringList, expected);
        WSTab* tab = harness->loaded_tab();
        QVERIFY(tab);
        CloudNodePtr node = local_test ? std::make_shared<LocalTestCloudNode>() : std::make_shared<CloudNode>();
        node->name = QStringLiteral("w1");
        if (disk >= 0) node->disk_free_percentage = disk;
        if (memory >= 0) node->free_mem_percentage = memory;
        tab->node = node;
        tab->_warn_user_if_there_is_low_capacity();
        QTest::qWait(50);
        QStringList seen;
        for (const auto& b : watcher->boxes) {
            QCOMPARE(b.title, QStringLiteral("Warning"));
            seen << b.text;
        }
        QCOMPARE(seen, expected);
    }
};

VNT_TEST_MAIN(TestSheetHeartbeat)
#include "test_sheet_heartbeat.moc"
