// Running step lists on a worksheet tab: the local job, the worker queue (merging, lock, resending after a
// failed batch), the refresh chain after worker-only steps and the display of step results. Worker requests
// go to the test double; local steps run on the real engine.
#include "manual_clock.h"
#include "sheet_fixture.h"
#include "test_common.h"
#include "frame_dump.h"
#include "real_worker.h"
#include "worker_double.h"

#include "base/status_bar.h"
#include "frame/main_frame.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/errors.h"
#include "vantoracore/worksheet.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QSemaphore>
#include <QTableView>

using namespace vantoracore;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;
using vnt_test::rename_step;
using vnt_test::ScopedApiManager;
using vnt_test::WorkerDouble;

namespace {

// Load steps are skipped, so a worksheet list of LOAD plus one rename to "fruit" gives just
// {"fruit"} and can be compared with a list of the commands run.
QStringList to_names(const std::vector<Step>& steps) {
    QStringList out;
    for (const Step& s : steps) {
        if (Step::is_load_step(s.step_type)) continue;
        out << s.step_params.value(StepParam::TO_COLUMN_NAME).toString();
    }
    return out;
}

// Unlike to_names(), this keeps whatever the request carried: a load step sent to the worker by
// mistake would add an entry and fail the comparison.
QStringList body_names(const QJsonObject& body) {
    QStringList out;
    for (const QJsonValue& d : body.value(QStringLiteral("step_dict_list")).toArray())
        out << Step::from_dict(d.toObject()).step_params.value(StepParam::TO_COLUMN_NAME).toString();
    return out;
}

// The generic lead-in of error boxes whose text is not worded as a user error.
const QString ERR_LEAD = QStringLiteral("An error occurred:\n\n");

// Builds the compact JSON text of a failed OPResult, the form in which refresh_chain_issues()
// queues an issue on the worker double.
QString issue_json(const QString& msg) {
    return QString::fromUtf8(QJsonDocument(OPResult::fail(msg).to_json()).toJson(QJsonDocument::Compact));
}

}  // namespace

// Most tests follow one pattern: make a loaded tab, start steps with _run_step(), wait with
// idle(), then check the grid, the step lists, the message boxes and the requests the worker got.
// The harness and the worker double are new for each test, while the real worker is launched once
// and shared, so a test on it must not leave it busy.
class TestSheetSteps : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    // Shared with the scoped API manager, so a test can script replies here and later read the
    // requests that the tab's jobs sent.
    std::shared_ptr<WorkerDouble> worker;
    std::unique_ptr<ScopedApiManager> scoped;

    // Holds the launched workers for the whole run: they start in initTestCase() and stop in
    // cleanupTestCase(), not between tests.
    vnt_test::WorkerFixture workers;
    CloudNodePtr agent;  // a real local worker

    // A tab loaded on the real worker from the fixture CSV placed in its home.
    WSTab* worker_tab() {
        // Returns null when the fixture can't be read, so callers check the tab before using it.
        QFile source(vnt_test::fixture(QStringLiteral("src_basic.csv")));
        if (!source.open(QIODevice::ReadOnly)) return nullptr;
        const QString node_path = vnt_test::put_worker_csv(agent, source.readAll());
        WSTab* tab = h->make_tab(std::make_shared<vantoracore::NodeFileConnConf>(node_path), agent);
        tab->open();
        return vnt_test::SheetHarness::wait_loaded(tab);
    }

    // A loaded tab over the fixture CSV, bound to the worker double when with_node.
    WSTab* tab_with(bool with_node) {
        // A null node gives a tab without a worker; the local tests rely on this to show that
        // nothing is queued or sent.
        CloudNodePtr node = with_node ? vnt_test::make_test_node() : nullptr;
        WSTab* tab = h->make_tab(std::make_shared<LocalFileConnConf>(vnt_test::fixture(QStringLiteral("src_basic.csv"))), node);
        tab->open();
        if (!vnt_test::SheetHarness::wait_loaded(tab)) return nullptr;
        if (with_node) {
            // Binding waits until the load has ended, because the double then receives the tab's
            // step list, load step included. Both sides start equal, and later checks on
            // worker->steps() count that load step too.
            vnt_test::bind_test_worker(*tab->wsm, node);
            worker->set_steps(tab->wsm->ws()->step_list());
        }
        return tab;
    }

    // Waits for the tab's background work. Callbacks, headers and request counts are final only
    // after this returned true, so callers wrap it in QVERIFY.
    static bool idle(WSTab* tab, int timeout_ms = 15000) { return vnt_test::settled(tab, timeout_ms); }
    static bool running(VNThread* job) { return vnt_test::running(job); }
    QStringList headers(WSTab* tab) const {
        QStringList out;
        // The model is taken from the view on each call, so a grid rebuilt by a run is read as it
        // is now. With no model the loop ends at once and the list is empty.
        QAbstractItemModel* m = tab->ui->table_view->model();
        for (int c = 0; m && c < m->columnCount(); ++c) out << m->headerData(c, Qt::Horizontal).toString();
        return out;
    }
    QString status_text() const { return h->fixture->win->statusbar->currentMessage(); }
    void set_only_on_worker(WSTab* tab) {
        // The settings are changed in a local copy, so the new flag counts only once the setter
        // has handed it back to the worksheet.
        SamplingSettings s = tab->wsm->ws()->sampling_settings();
        s.run_steps_only_on_cloud = true;
        tab->wsm->ws()->set_sampling_settings(s);
    }

private Q_SLOTS:
    // Qt Test runs this once before the first test; if the worker doesn't start, the failed check
    // keeps the tests from running at all.
    void initTestCase() {
        workers.init(false);
        agent = workers.launch(QStringLiteral("steps"));
        QVERIFY(agent);
    }
    void cleanupTestCase() { workers.stop_all(); }
    // Runs before each test and each data row. The double is installed before the harness exists,
    // so requests from the first tab on already go to it.
    void init() {
        worker = std::make_shared<WorkerDouble>();
        scoped = std::make_unique<ScopedApiManager>(worker);
        h = std::make_unique<vnt_test::SheetHarness>();
    }
    void cleanup() {
        // Teardown is the reverse of init(): the harness with its tabs and jobs goes first, while
        // the double is still installed to answer them.
        h.reset();
        scoped.reset();
        worker.reset();
    }

    // ---- local runs ------------------------------------------------------------------------------------

    void local_run_rebuilds_grid() {
        ModalWatcher watcher;
        WSTab* tab = tab_with(false);
        QVERIFY(tab);
        // A seeded undone step makes the later check on an empty list meaningful: it shows that
        // the run cleared the history.
        tab->undo_step_list = {rename_step("a", "undone")};
        int done_calls = 0;
        bool done_ok = false;
        tab->_run_step(rename_step("name", "fruit"), false, QStringLiteral("Renamed"),
                       {.on_done = [&](bool ok) { ++done_calls; done_ok = ok; }});
        // Checked before the event loop runs again, so the tab must turn not ready inside
        // _run_step() itself and not when the job gets going.
        QVERIFY(!tab->ready());
        QVERIFY(tab->step_thread);
        QVERIFY(!tab->step_node_thread);  // no worker: nothing queued
        QVERIFY(idle(tab));
        // The callback is counted as well as its value kept, so a second call with the same result
        // would also fail the test.
        QCOMPARE(done_calls, 1);
        QVERIFY(done_ok);
        QVERIFY(headers(tab).contains(QStringLiteral("fruit")));
        QVERIFY(tab->undo_step_list.empty());
        QCOMPARE(tab->state(), TabState::READY);
        QVERIFY(tab->has_changes());
        QCOMPARE(worker->calls.load(), 0);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    void local_run_failure_ends_with_false() {
        ModalWatcher watcher;
        WSTab* tab = tab_with(false);
        QVERIFY(tab);
        std::vector<bool> seen;
        // The source column doesn't exist, so the step fails in the engine. The vector records the
        // value of each callback, and one comparison then checks both their number and the result.
        tab->_run_step(rename_step("no_such_column", "x"), false, std::nullopt, {.on_done = [&](bool ok) { seen.push_back(ok); }});
        QVERIFY(idle(tab));
        QCOMPARE(seen, std::vector<bool>{false});
        QTRY_COMPARE(watcher.boxes.size(), 1);  // the one step's own result
        QVERIFY(!headers(tab).contains(QStringLiteral("x")));
    }

    // An empty status means that the row doesn't check the status bar. A single result shows its
    // own message; several results are summed up in one text.
    void display_results_data() {
        QTest::addColumn<QList<bool>>("outcomes");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("status");
        QTest::newRow("empty list") << QList<bool>{} << 0 << "Steps completed successfully";
        QTest::newRow("one success") << QList<bool>{true} << 0 << "step 1 ran";
        QTest::newRow("one failure") << QList<bool>{false} << 1 << "";
        QTest::newRow("several, none failed") << QList<bool>{true, true, true} << 0 << "Steps completed successfully";
        // Here results 2 and 4 fail, so one box appears and its details read "- step 2 ran" and "-
        // step 4 ran", a line each, in step order.
        QTest::newRow("two of five failed") << QList<bool>{true, false, true, false, true} << 1 << "";
    }
    void display_results() {
        QFETCH(QList<bool>, outcomes);
        QFETCH(int, boxes);
        QFETCH(QString, status);
        WSTab* tab = tab_with(false);
        QVERIFY(tab);
        QString details;
        ModalWatcher watcher;
        // The detailed text belongs to the box widget and isn't part of what the watcher records,
        // so it has to be read here, while the box is still the active modal widget.
        watcher.answer = [&](const BoxSeen&) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) details = box->detailedText();
            return QMessageBox::NoButton;
        };
        std::vector<OPResult> results;
        QString expected_details;
        for (int i = 0; i < outcomes.size(); ++i) {
            const QString msg = QStringLiteral("step %1 ran").arg(i + 1);
            results.push_back(outcomes[i] ? OPResult::ok(msg) : OPResult::fail(msg));
            if (!outcomes[i]) expected_details += QStringLiteral("- ") + msg + QStringLiteral("\n");
        }
        // Cleared first, so a message left by loading the tab can't pass for the one under test.
        h->fixture->win->statusbar->clearMessage();
        tab->_display_step_op_result(results);
        // A fixed wait instead of a retry: a retry would stop at the first matching count and miss
        // a box that comes late, above all in the rows that expect none.
        QTest::qWait(150);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, boxes);
        if (!status.isEmpty()) QCOMPARE(status_text(), status);
        // A single failure shows that step's own message, so the summary text and the details are
        // checked only for longer lists.
        if (boxes && outcomes.size() > 1) {
            QCOMPARE(watcher.boxes[0].text, ERR_LEAD + QStringLiteral("Some of the steps failed. \n\nPlease see details below, or check "
                                                           "activity log for additional info."));
            QCOMPARE(details, expected_details);
        }
        // None: nothing at all.
        tab->_display_step_op_result(std::nullopt);
        // No result differs from an empty list: the empty list reports success in the status bar,
        // while nullopt must leave the box count as it was.
        QTest::qWait(60);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, boxes);
    }

    // The step type travels as an int, a type that QFETCH handles without registration, and is
    // cast back in the test.
    void column_view_reset_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("resets");
        QTest::newRow("group by") << int(StepType::GROUP_BY) << true;
        QTest::newRow("code") << int(StepType::RUN_CODE) << true;
        QTest::newRow("sql") << int(StepType::NODE_RUN_SQL) << true;
        QTest::newRow("rename") << int(StepType::RENAME_COLUMN) << false;
    }
    void column_view_reset() {
        QFETCH(int, type);
        QFETCH(bool, resets);
        WSTab* tab = tab_with(false);
        QVERIFY(tab);
        std::vector<ColViewStat> views = tab->wsm->ws()->col_view_stat_list();
        QVERIFY(!views.empty());
        // The hidden flag and the width of 333 stand for a user's own column view; whether 333 is
        // still there after the call tells if the view was reset.
        views[0].is_hidden = true;
        views[0].width = 333;
        tab->wsm->ws()->set_col_view_stat_list(views);
        // The type under test comes second, after a rename that needs no reset, so the whole list
        // must be looked at and not just its first step.
        tab->_reset_col_view_stat_if_needed({rename_step("a", "b"), Step(static_cast<StepType>(type))});
        QCOMPARE(tab->wsm->ws()->col_view_stat_list()[0].width != 333, resets);
        // An empty list must be accepted too; getting past this call is the check.
        tab->_reset_col_view_stat_if_needed({});
    }

    // ---- refusals and the undo history ---------------------------------------------------------------

    void worker_only_refused_without_worker_data() {
        QTest::addColumn<bool>("only_on_worker_setting");
        QTest::newRow("worker-only step") << false;
        QTest::newRow("run only on the worker") << true;
    }
    // Two separate reasons can make a run need the worker: the step's own flag or the tab's
    // sampling setting. Either one must be refused before any job starts, with a box,
    // on_done(false) and the tab still ready.
    void worker_only_refused_without_worker() {
        QFETCH(bool, only_on_worker_setting);
        ModalWatcher watcher;
        WSTab* tab = tab_with(false);
        QVERIFY(tab);
        if (only_on_worker_setting) set_only_on_worker(tab);
        tab->undo_step_list = {rename_step("a", "kept")};
        std::vector<bool> seen;
        // The third argument flags the step as worker-only. It's the opposite of the setting, so
        // each row has exactly one of the two reasons.
        tab->_run_step(rename_step("name", "fruit", !only_on_worker_setting), false, std::nullopt,
                       {.on_done = [&](bool ok) { seen.push_back(ok); }});
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Ruzid Ivedur only step"));
        QCOMPARE(watcher.boxes[0].text, ERR_LEAD + QStringLiteral("This advanced step can only run on a Ruzid Ivedur.\nPlease start a new "
                                                       "Ruzid Ivedur or use an existing one to run this step."));
        QCOMPARE(seen, std::vector<bool>{false});
        QVERIFY(!tab->step_thread);
        // A refused run changed nothing, so the undone steps must stay available; a run that is
        // accepted as a new command clears them.
        QCOMPARE(tab->undo_step_list.size(), size_t(1));
        QVERIFY(tab->ready());
        QVERIFY(!headers(tab).contains(QStringLiteral("fruit")));
    }

    // In the four rows "kept" equals "is_undo_redo": where the step runs makes no difference to
    // the history.
    void undo_history_data() {
        QTest::addColumn<bool>("is_undo_redo");
        QTest::addColumn<bool>("worker_only");
        QTest::addColumn<bool>("kept");
        QTest::newRow("command, local") << false << false << false;
        QTest::newRow("command, worker only") << false << true << false;
        QTest::newRow("undo or redo, local") << true << false << true;
        QTest::newRow("undo or redo, worker only") << true << true << true;
    }
    void undo_history() {
        QFETCH(bool, is_undo_redo);
        QFETCH(bool, worker_only);
        QFETCH(bool, kept);
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        tab->undo_step_list = {rename_step("a", "undone")};
        tab->_run_step(rename_step("name", "fruit", worker_only), is_undo_redo);
        // Read straight after the call, before idle(), so the history must be settled when the run
        // starts and not when its jobs end.
        QCOMPARE(tab->undo_step_list.size(), size_t(kept ? 1 : 0));
        QVERIFY(idle(tab));
    }

    // ---- worker-bound runs -----------------------------------------------------------------------------

    // A worksheet loaded on the real worker: each step runs here and there, with the same result.
    void worker_bound_runs_both_jobs() {
        ModalWatcher watcher;
        // The recorder is installed before the tab is made, so the load's own GetDFRequest is
        // counted too. It takes the place of the double for this test, and its requests reach a
        // real worker.
        auto real = std::make_shared<vnt_test::RecordingWorker>();
        ScopedApiManager on_worker(real);
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        // The session is held busy: the batch waits there until released.
        QVERIFY(api_manager_glbl().get_op_result(HoldBusyRequest(), tab->wsm->webs_client()).success);
        tab->_run_step(rename_step("name", "fruit"), false, QStringLiteral("Renamed"));
        QVERIFY(tab->step_thread);
        // The worker gets the step once it succeeded here; the tab is ready once the local job ended, while the
        // worker still works.
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && !running(tab->step_thread) && tab->step_node_thread, 10000);
        // Ready tab and running worker job at the same moment: the local result is usable without
        // waiting for the worker.
        QVERIFY(running(tab->step_node_thread));
        QVERIFY(headers(tab).contains(QStringLiteral("fruit")));
        // The hold must be lifted before idle(), because the batch can't finish on the worker
        // while its session is kept busy.
        QVERIFY(api_manager_glbl().get_op_result(ReleaseHoldRequest(), tab->wsm->webs_client()).success);
        QVERIFY(idle(tab));
        QCOMPARE(real->request_count("GetWSStateRequest"), 0);  // no worker-only step: no refresh
        QCOMPARE(real->request_count("GetDFRequest"), 1);       // the load's sample only
        // The worker holds the same steps and, on all rows, the same frame.
        QTRY_VERIFY_WITH_TIMEOUT(!GetWSStateResponse::from_response(*api_manager_glbl().get_response(GetWSStateRequest(), tab->wsm->webs_client())).busy, 10000);
        // The state is asked for again after the worker stopped being busy, so the step list read
        // here includes the finished batch.
        const GetWSStateResponse state =
            GetWSStateResponse::from_response(*api_manager_glbl().get_response(GetWSStateRequest(), tab->wsm->webs_client()));
        std::vector<Step> worker_steps;
        for (const QJsonValue& d : state.step_dict_list) worker_steps.push_back(Step::from_dict(d.toObject()));
        QCOMPARE(to_names(worker_steps), QStringList{"fruit"});
        QCOMPARE(to_names(worker_steps), to_names(tab->wsm->ws()->step_list()));
        GetDFRequest all;
        // Both frames must cover the full data; a sample could hold other rows than the local
        // frame and differ for that reason alone.
        all.sampling_method = QStringLiteral("All");
        const DfResult there = api_manager_glbl().get_df(all, tab->wsm->webs_client());
        QVERIFY(there.df);
        QCOMPARE(vnt_test::dump(*there.df), vnt_test::dump(tab->wsm->ws()->df()));
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // Only on the worker: nothing runs here; the tab follows the worker's state, then takes its frame.
    void only_on_worker_runs_there_and_takes_the_result() {
        auto real = std::make_shared<vnt_test::RecordingWorker>();
        ScopedApiManager on_worker(real);
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        set_only_on_worker(tab);
        const QStringList before = headers(tab);
        bool done = false;
        tab->_run_step(rename_step("name", "fruit"), false, std::nullopt, {.on_done = [&](bool ok) { done = ok; }});
        QVERIFY(!tab->step_thread);
        // The longer limit leaves room for a real worker to run the step, be polled and send its
        // frame.
        QVERIFY(idle(tab, 30000));
        QVERIFY(done);
        QCOMPARE(real->request_count("RunStepsRequest"), 1);
        // Only a lower bound, since the number of polls depends on how long the real worker is
        // busy. The test with the double can ask for exactly one.
        QVERIFY(real->request_count("GetWSStateRequest") >= 1);
        QCOMPARE(real->request_count("GetDFRequest"), 2);  // the load's, then the result
        // The new name is put at the old one's position, so the comparison also checks that the
        // column order is kept.
        QStringList expected = before;
        expected.replace(expected.indexOf(QStringLiteral("name")), QStringLiteral("fruit"));
        QCOMPARE(headers(tab), expected);  // the worker's frame
        QCOMPARE(to_names(tab->wsm->ws()->step_list()), QStringList{"fruit"});  // the worker's steps
    }

    void only_on_worker_setting_runs_nothing_locally() {
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        set_only_on_worker(tab);
        // The columns a, b and c don't occur in the expected result of a local rename, so seeing
        // them later proves that the grid took the worker's frame.
        worker->set_frame(vnt_test::small_frame());
        bool done = false;
        tab->_run_step(rename_step("name", "fruit"), false, std::nullopt, {.on_done = [&](bool ok) { done = ok; }});
        QVERIFY(!tab->step_thread);
        QVERIFY(!tab->ready());  // the worker job was idle: not ready until the chain ends
        QVERIFY(idle(tab));
        QVERIFY(done);
        QCOMPARE(worker->request_count("RunStepsRequest"), 1);
        QCOMPARE(worker->request_count("GetWSStateRequest"), 1);
        QCOMPARE(worker->request_count("GetDFRequest"), 1);
        QCOMPARE(headers(tab), (QStringList{"a", "b", "c"}));  // the worker's frame
        QCOMPARE(to_names(tab->wsm->ws()->step_list()), QStringList{"fruit"});  // the worker's steps
    }

    // Each row varies only the second of three runs; the first and third are plain. Whatever the
    // second asks for must survive being merged with the third.
    void queue_merging_data() {
        QTest::addColumn<bool>("second_reset");
        QTest::addColumn<bool>("second_worker_only");
        QTest::addColumn<bool>("expected_reset");
        QTest::addColumn<QStringList>("expected_second_batch");
        QTest::addColumn<int>("state_requests");
        QTest::newRow("two plain batches") << false << false << false << QStringList{"b", "c"} << 0;
        // A reset starts again from the loaded columns, which is why this run renames "name" and
        // not the "a" that the first run made.
        QTest::newRow("reset then plain") << true << false << true << QStringList{"b", "c"} << 0;
        // The worker-only step asks for a refresh, and the merged batch must cause exactly one
        // state request even though the last step in it is plain.
        QTest::newRow("worker-only then plain") << false << true << false << QStringList{"b", "c"} << 1;
    }
    // The first batch is held at a gate in the double while two more runs are queued. Three runs
    // must end up as two requests, the first with step "a" and the second with "b" and "c".
    void queue_merging() {
        QFETCH(bool, second_reset);
        QFETCH(bool, second_worker_only);
        QFETCH(bool, expected_reset);
        QFETCH(QStringList, expected_second_batch);
        QFETCH(int, state_requests);
        ModalWatcher watcher;
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        // Starts with no permits, so the first batch blocks on it. The guard below is declared
        // later and so runs first on leaving, which lets the job get off the gate before the
        // semaphore is destroyed.
        QSemaphore gate;
        worker->run_steps_gate = &gate;
        // A failed check returns early: the batches still held are let go, and the next case gets no gate.
        const auto ungate = qScopeGuard([&] {
            gate.release(2);
            vnt_test::wait_for([&] { return !running(tab->step_node_thread); }, vnt_test::ms(10000), QStringLiteral("the step job ended"));
            worker->run_steps_gate = nullptr;
        });
        tab->_run_step(rename_step("name", "a"));
        // The first batch must have left the queue before more is added; otherwise "b" could still
        // join it and the expected split would be lost.
        QTRY_COMPARE_WITH_TIMEOUT(worker->run_steps_entered.load(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 10000);
        // While the first batch is on its way, two more runs queue behind it.
        if (second_reset)
            tab->_run_step_list({rename_step("name", "b")}, false, true);
        else
            tab->_run_step(rename_step(second_worker_only ? "qty" : "a", "b", second_worker_only));
        // A worker-only step keeps the tab not ready until the worker is done, which can't happen
        // while the gate is shut, so that row doesn't wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() || second_worker_only, 10000);
        QVERIFY(QTest::qWaitFor([&] { return !running(tab->step_thread); }, vnt_test::ms(10000)));
        tab->_run_step(rename_step("id", "c"));
        QVERIFY(QTest::qWaitFor([&] { return !running(tab->step_thread); }, vnt_test::ms(10000)));
        // The local run's finish, a queued call on this thread after its job ended, puts it in the queue.
        QTRY_COMPARE_WITH_TIMEOUT(tab->step_node_thread->step_list.size(), size_t(2), 10000);
        // Two permits, one for the held batch and one for the merged batch behind it.
        gate.release(2);
        QVERIFY(idle(tab));
        const QList<QJsonObject> bodies = worker->request_bodies("RunStepsRequest");
        QCOMPARE(bodies.size(), 2);
        QCOMPARE(body_names(bodies[1]), expected_second_batch);
        // The flag has to come from the second run, as the third didn't ask for a reset. If the
        // last run overwrote it, the worker would append to steps that the tab had dropped.
        QCOMPARE(bodies[1].value("reset_steps").toBool(), expected_reset);
        QCOMPARE(worker->request_count("GetWSStateRequest"), state_requests);
        // Both flags belong to one batch and must be cleared with it, or the next plain run would
        // reset the worker or start a needless refresh.
        QVERIFY(!tab->step_node_thread->reset_steps);
        QVERIFY(!tab->step_node_thread->has_node_only_step);
    }

    void step_lock_held_refuses_the_queue() {
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        // This first run creates the worker job; before it there is no job whose lock could be
        // taken.
        tab->_run_step(rename_step("name", "a"));
        QVERIFY(idle(tab));
        StepOnNodeThread* job = tab->step_node_thread;
        vnt_test::HeldLock holder(job->step_lock);
        // A worker-only step is queued at once, and refused while the queue is held.
        QVERIFY_THROWS_EXCEPTION(TimeoutError, tab->_run_step(rename_step("qty", "b", true)));
        // Released before waiting, so neither idle() nor the teardown meets a lock that is still
        // held.
        holder.release();
        QVERIFY(idle(tab));
        QCOMPARE(worker->request_bodies("RunStepsRequest").size(), 1);  // the worker never got the steps
        QVERIFY(job->step_list.empty());
    }

    void failed_batch_resends_whole_list() {
        ModalWatcher watcher;
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        // Only the next request of this type fails, so the second run below gets through.
        worker->fail_next(QStringLiteral("RunStepsRequest"));
        tab->_run_step(rename_step("name", "a"));
        QVERIFY(idle(tab));
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QVERIFY(watcher.boxes[0].text.startsWith(ERR_LEAD + QStringLiteral("Could not run steps on Ruzid Ivedur")));
        QVERIFY(to_names(worker->steps()).isEmpty());  // the worker kept its steps
        // By now the tab has step "a" and the worker doesn't. Sending "b" alone would leave the
        // two lists different for good, so the next batch must carry both steps with a reset.
        tab->_run_step(rename_step("qty", "b"));
        QVERIFY(idle(tab));
        const QList<QJsonObject> bodies = worker->request_bodies("RunStepsRequest");
        QCOMPARE(bodies.size(), 2);
        QVERIFY(bodies[1].value("reset_steps").toBool());
        QCOMPARE(to_names(worker->steps()), (QStringList{"a", "b"}));
        QCOMPARE(to_names(worker->steps()), to_names(tab->wsm->ws()->step_list()));
        // In sync again: the next run only appends.
        tab->_run_step(rename_step("id", "c"));
        QVERIFY(idle(tab));
        QVERIFY(!worker->request_bodies("RunStepsRequest").constLast().value("reset_steps").toBool());
        QCOMPARE(to_names(worker->steps()), to_names(tab->wsm->ws()->step_list()));
    }

    void worker_failure_leaves_queue_and_makes_ready() {
        ModalWatcher watcher;
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        worker->unreachable = true;
        // Starts as true, so the check further down passes only if on_done really reported false.
        bool done = true;
        tab->_run_step(rename_step("name", "a", true), false, std::nullopt, {.on_done = [&](bool ok) { done = ok; }});
        QVERIFY(!tab->ready());
        QVERIFY(idle(tab));
        QVERIFY(!done);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        // A batch that failed must not start the refresh chain, as there is no new state to fetch.
        QCOMPARE(worker->request_count("GetWSStateRequest"), 0);
    }

    // Replacing a sort shortens the tab's list, which appending can't reproduce: the worker would
    // hold LOAD, sort by id and sort by qty. The list therefore goes out whole, with a reset.
    void sort_replacing_earlier_sorts_reaches_worker_as_whole_list() {
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        const auto sort = [](const QString& col) {
            return Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{col}}, {StepParam::ASCENDING_LIST, QVariantList{true}}});
        };
        tab->_run_step(sort("id"));
        QVERIFY(idle(tab));
        tab->_run_step(sort("qty"), false, std::nullopt, {.replace_earlier_sorts = true});
        QVERIFY(idle(tab));
        QCOMPARE(tab->wsm->ws()->step_list().size(), size_t(2));  // LOAD and the new sort
        const QList<QJsonObject> bodies = worker->request_bodies("RunStepsRequest");
        QCOMPARE(bodies.size(), 2);
        QVERIFY(bodies[1].value("reset_steps").toBool());
        // Only the new sort is sent. The worker keeps its own load step through the reset, which
        // makes the two steps counted below.
        QCOMPARE(bodies[1].value("step_dict_list").toArray().size(), 1);
        QCOMPARE(worker->steps().size(), size_t(2));
    }

    // ---- refresh chain ---------------------------------------------------------------------------------

    void refresh_chain_waits_for_busy_worker() {
        ModalWatcher watcher;
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        // Sleeps on this clock are recorded, so the pauses between polls can be checked as
        // numbers. It must be in place before the run starts.
        vnt_test::ScopedManualClock clock;
        // Three busy replies and then a free one: four state requests with three pauses of 1.0
        // between them, and only then the single data request.
        worker->set_busy(3);
        worker->set_frame(vnt_test::small_frame());
        tab->_run_step(rename_step("name", "fruit", true));
        QVERIFY(!tab->ready());
        QVERIFY(idle(tab));
        QCOMPARE(worker->request_count("GetWSStateRequest"), 4);
        // The poll's own pauses; a slow run may also have let the busy notice sleep on the same clock.
        std::vector<double> polls = clock.clock->sleeps;
        // Removes each entry equal to the notice's pause, so the check works only as long as that
        // constant differs from the poll's 1.0.
        std::erase(polls, double(AppDef::SLEEP_TO_DISPLAY_TAB_IS_BUSY_SEC));
        QCOMPARE(polls, (std::vector<double>{1.0, 1.0, 1.0}));
        QCOMPARE(worker->request_count("GetDFRequest"), 1);
        QCOMPARE(headers(tab), (QStringList{"a", "b", "c"}));
        QCOMPARE(to_names(tab->wsm->ws()->step_list()), QStringList{"fruit"});
        QVERIFY(tab->wsm->ws()->get_activity_text(false).contains(QStringLiteral("Finished running step on Ruzid Ivedur")));
        QVERIFY(tab->has_changes());
        QCOMPARE(status_text(), QStringLiteral("Completed running task on Ruzid Ivedur"));
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // The same chain serves two uses. After steps it fetches the frame and stays silent when there
    // are no issues; as an export check it fetches nothing and shows the success message, but only
    // when there are no issues.
    void refresh_chain_issues_data() {
        QTest::addColumn<bool>("refresh_df");
        QTest::addColumn<bool>("with_issues");
        QTest::addColumn<QStringList>("expected_box_starts");
        QTest::addColumn<int>("df_requests");
        QTest::newRow("after steps, issues") << true << true << QStringList{ERR_LEAD + "Ruzid Ivedur had the below issues."} << 1;
        QTest::newRow("after steps, none") << true << false << QStringList{} << 1;
        QTest::newRow("export check, issues")
            << false << true << QStringList{ERR_LEAD + "Ruzid Ivedur had the below issues during data export operation:"} << 0;
        QTest::newRow("export check, none") << false << false << QStringList{"Exported"} << 0;
    }
    void refresh_chain_issues() {
        QFETCH(bool, refresh_df);
        QFETCH(bool, with_issues);
        QFETCH(QStringList, expected_box_starts);
        QFETCH(int, df_requests);
        ModalWatcher watcher;
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        if (with_issues) worker->queue_state_issues({issue_json(QStringLiteral("disk nearly full"))});
        // The job is built by hand because the export rows have no step to run. Its result still
        // goes through the tab's own handler, which is what shows the boxes.
        auto* job = new GetWSStateThread(tab->main_frame(), {.wsm = tab->wsm,
                                                             .prev_req_had_node_only_step = refresh_df,
                                                             .refresh_df_when_ready = refresh_df,
                                                             .on_finished = tab->_callback(&WSTab::_get_ws_state_finished),
                                                             .success_msg = QStringLiteral("Exported")});
        // The tab must know the job and be marked not ready before the start, so that idle() has a
        // chain to wait for.
        tab->get_ws_state_thread = job;
        tab->set_ready(false);
        job->start();
        QVERIFY(idle(tab));
        QTest::qWait(150);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, expected_box_starts.size());
        for (int i = 0; i < expected_box_starts.size(); ++i)
            QVERIFY2(watcher.boxes[i].text.startsWith(expected_box_starts[i]), qPrintable(watcher.boxes[i].text));
        QCOMPARE(worker->request_count("GetDFRequest"), df_requests);
    }

    // A failed state request ends the chain before any data is asked for, hence 0. In the other
    // row the failing data request is itself counted, hence 1.
    void refresh_chain_failures_reported_once_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("intro");
        QTest::addColumn<int>("df_requests");
        QTest::newRow("state") << "GetWSStateRequest" << ERR_LEAD + "Could not get worksheet state from Ruzid Ivedur" << 0;
        QTest::newRow("data") << "GetDFRequest" << ERR_LEAD + "Could not load data frame from Ruzid Ivedur" << 1;
    }
    void refresh_chain_failures_reported_once() {
        QFETCH(QString, failing);
        QFETCH(QString, intro);
        QFETCH(int, df_requests);
        ModalWatcher watcher;
        WSTab* tab = tab_with(true);
        QVERIFY(tab);
        const QStringList headers_before = headers(tab);
        worker->fail_next(failing);
        // The frame has other columns than the tab, so the headers would change if data reached
        // the grid in spite of the failure.
        worker->set_frame(vnt_test::small_frame());
        bool done = true;
        tab->_run_step(rename_step("name", "fruit", true), false, std::nullopt, {.on_done = [&](bool ok) { done = ok; }});
        QVERIFY(idle(tab));
        QTest::qWait(150);
        // State and data are fetched one after the other, and a failure in either must give one
        // box, not one for each stage. The wait before this leaves time for a second box to show.
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QVERIFY2(watcher.boxes[0].text.startsWith(intro), qPrintable(watcher.boxes[0].text));
        QCOMPARE(worker->request_count("GetDFRequest"), df_requests);
        QCOMPARE(headers(tab), headers_before);  // the grid keeps what it showed
        QVERIFY(!done);
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing and the program wouldn't link.
VNT_TEST_MAIN(TestSheetSteps)
#include "test_sheet_steps.moc"
