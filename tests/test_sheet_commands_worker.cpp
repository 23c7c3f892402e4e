// Column commands whose steps run on a worker: polynomial interpolation of missing values, the SQL step of
// the code tab, and the SQL code tab that opens only over SQL-friendly names. Worker requests go to the
// worksheet's session on a real local worker; local steps run on the real engine.
#include "sheet_fixture.h"
#include "test_common.h"
#include "real_worker.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QElapsedTimer>
#include <cmath>
#include <QInputDialog>
#include <QJsonArray>

using vantoracore::CloudNodePtr;
using vantoracore::DataFrame;
using vantoracore::InMemoryConnConf;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;
using vnt_test::RecordingWorker;
using vnt_test::ScopedApiManager;

namespace {

// The text has to equal an item of the technique list to the letter: answer_technique looks it up
// with contains() and cancels the dialog when it is absent, so a changed label shows up as a step
// that was not sent.
const QString POLYNOMIAL = QStringLiteral("Polynomial interpolation (needs to be sorted in natural order)");

// The steps of every RunStepsRequest the worker received, in order.
std::vector<std::vector<Step>> sent_batches(const vnt_test::RequestLog& worker) {
    // Types and bodies are parallel lists over all requests, so the index has to run over the
    // unfiltered lists. Filtering the types first would pair a step request with the body of some
    // other request.
    std::vector<std::vector<Step>> out;
    const QStringList types = worker.request_types();
    const QList<QJsonObject> bodies = worker.request_bodies();
    for (int i = 0; i < types.size(); ++i) {
        if (types[i] != QLatin1String("RunStepsRequest")) continue;
        std::vector<Step> batch;
        // A body without step_dict_list gives an empty array and so an empty batch, which is still
        // pushed. The outer size therefore counts requests, and a request that carries no steps
        // stays distinct from no request.
        for (const QJsonValue& d : bodies[i].value(QStringLiteral("step_dict_list")).toArray())
            batch.push_back(Step::from_dict(d.toObject()));
        out.push_back(std::move(batch));
    }
    return out;
}

// A negative column index stops the loop before its first row, so an absent column gives an empty
// list; a comparison with the expected texts then reports it as an ordinary mismatch.
QStringList column_texts(const DataFrame& frame, const QString& col) {
    QStringList out;
    const int c = frame.column_index(col);
    for (qint64 r = 0; c >= 0 && r < frame.row_count(); ++r) out << frame.value_text(r, c);
    return out;
}

}  // namespace

// Two workers are in play: `agent` is the real local one, launched once for the class, while
// `worker` is made anew for each test and keeps the requests that the tests count and decode. The
// usual course is to build a tab with csv_tab, issue a command, wait with idle(), then compare the
// requests, the step list and the data.
class TestSheetCommandsWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    // Shared with the ScopedApiManager that init() makes from it. The test keeps its own pointer
    // to read the counts and to make a chosen request fail.
    std::shared_ptr<RecordingWorker> worker;
    std::unique_ptr<ScopedApiManager> scoped;
    vnt_test::WorkerFixture workers;
    CloudNodePtr agent;

    // A loaded tab over the CSV text; when with_node, the text is a file on the local worker that the tab loads
    // there (a session holding every row).
    WSTab* csv_tab(const QString& csv, bool with_node) {
        // Without a worker this in-memory connection is the one the tab loads. With one it is
        // replaced below by a file of the same text, so both kinds of tab start from the same
        // rows.
        vantoracore::ConnConfPtr conn = std::make_shared<InMemoryConnConf>(DataFrame::from_csv_text(csv));
        if (with_node) {
            const QString node_path = vnt_test::put_worker_csv(agent, csv.toUtf8());
            // A failed upload ends in nullptr, as does a load that does not complete below, so
            // callers check the tab before they use it.
            if (node_path.isEmpty()) return nullptr;
            conn = std::make_shared<vantoracore::NodeFileConnConf>(node_path);
        }
        WSTab* tab = h->make_tab(conn, with_node ? agent : nullptr);
        tab->open();
        if (!vnt_test::SheetHarness::wait_loaded(tab)) return nullptr;
        return tab;
    }

    // Numbers the selected columns from 0 in the order of the sheet, not in the order of `cols`;
    // the others get -1. Over columns A, B, C, asking for {"C", "A"} gives A 0, B -1 and C 1. A
    // name the sheet does not have is ignored.
    static void select(WSTab* tab, const QStringList& cols) {
        auto list = tab->wsm->ws()->col_view_stat_list();
        int order = 0;
        for (auto& s : list) {
            s.is_selected = cols.contains(s.col_name);
            s.select_order = s.is_selected ? order++ : -1;
        }
        // `list` is a copy, so the selection reaches the worksheet only through this call.
        tab->wsm->ws()->set_col_view_stat_list(list);
    }

    static bool idle(WSTab* tab, int timeout_ms = 15000) { return vnt_test::settled(tab, timeout_ms); }
    static bool running(VNThread* job) { return vnt_test::running(job); }

    // Changes the one flag on a copy of the settings and stores the copy, which leaves the other
    // sampling settings as they were. It needs a tab that is already there, so the test calls it
    // after csv_tab.
    static void set_only_on_worker(WSTab* tab) {
        vantoracore::SamplingSettings s = tab->wsm->ws()->sampling_settings();
        s.run_steps_only_on_cloud = true;
        tab->wsm->ws()->set_sampling_settings(s);
    }

    // Answers the technique list with `technique`; any other input dialog is cancelled.
    static void answer_technique(ModalWatcher& watcher, const QString& technique) {
        // The handler runs later, while the command is blocked in its dialog, so it holds the
        // technique by value. It takes it that any widget handed to it is a QDialog.
        watcher.other = [technique](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            if (!dialog || !dialog->comboBoxItems().contains(technique)) {
                static_cast<QDialog*>(w)->reject();
                return;
            }
            // For a dialog with a list this selects the item of that text. It has to come before
            // accept(), which closes the dialog with whatever is selected.
            dialog->setTextValue(technique);
            dialog->accept();
        };
    }

private Q_SLOTS:
    // Launches the one real worker that the whole class shares. If that fails, Qt Test runs none
    // of the test functions, so they can use `agent` without checking it.
    void initTestCase() {
        workers.init(false);
        agent = workers.launch(QStringLiteral("commands"));
        QVERIFY(agent);
    }
    void cleanupTestCase() { workers.stop_all(); }
    // Runs before each test function and each data row, so request counts start from zero. The API
    // manager is in place before the harness that makes tabs, and the region list is what the
    // offline row of polynomial_refused takes away again.
    void init() {
        worker = std::make_shared<RecordingWorker>();
        scoped = std::make_unique<ScopedApiManager>(worker);
        h = std::make_unique<vnt_test::SheetHarness>();
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
    }
    void cleanup() {
        // Torn down in the reverse order of init(): the harness goes while the API manager is
        // still in place. The fleet is a global object, so its reset keeps the region list from
        // reaching the next test.
        h.reset();
        scoped.reset();
        worker.reset();
        worker_fleet_glbl().testing_reset();
    }

    // ---- polynomial interpolation --------------------------------------------------------------------

    void polynomial_runs_on_worker() {
        ModalWatcher watcher;
        answer_technique(watcher, POLYNOMIAL);
        // Column A is known at rows 0, 2, 3 and 5 and missing at rows 1 and 4. Those row numbers
        // are the x values of the fit.
        WSTab* tab = csv_tab(QStringLiteral("A,B\n1.0,u\n,v\n2.5,w\n7.0,x\n,y\n4.0,z\n"), true);
        QVERIFY(tab);
        select(tab, {"A"});
        tab->on_handle_missing();
        QVERIFY(!tab->step_thread);  // nothing runs locally
        QVERIFY(idle(tab, 60000));
        const auto batches = sent_batches(*worker);
        QCOMPARE(batches.size(), size_t(1));
        QCOMPARE(batches[0].size(), size_t(1));
        const Step& sent = batches[0][0];
        QCOMPARE(sent.step_type, StepType::HANDLE_MISSING);
        QVERIFY(sent.run_on_node);
        // The long label chosen in the dialog travels as this short value, so the mapping between
        // the two is checked here as well.
        QCOMPARE(sent.step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString(), QStringLiteral("polynomial"));
        QCOMPARE(sent.step_params.value(StepParam::COLUMN_LIST).toStringList(), QStringList{"A"});
        // The tab followed the worker's state until free, then took its data (the load took the first sample).
        QVERIFY(worker->request_count(QStringLiteral("GetWSStateRequest")) >= 1);
        QCOMPARE(worker->request_count(QStringLiteral("GetDFRequest")), 2);
        const Step last = tab->wsm->ws()->step_list().back();
        QCOMPARE(last.step_type, StepType::HANDLE_MISSING);
        QVERIFY(last.run_on_node);
        // numpy.polyfit(x, y, 2) over the known rows, evaluated at the missing ones (numpy 1.24 via pandas 1.5.3).
        const std::vector<double> expected{1.0, 2.874999999999998, 2.5, 7.0, 5.125, 4.0};
        // The fitted curve is 0.625 + 2.625x - 0.375x², which gives 2.875 at row 1 and 5.125 at
        // row 4. It misses the known points, for example 0.625 against 1.0 at row 0, so the
        // expected list also shows that known rows keep their own values.
        const QStringList got = column_texts(tab->wsm->ws()->df(), "A");
        QCOMPARE(got.size(), qsizetype(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            bool ok = false;
            const double v = got[static_cast<qsizetype>(i)].toDouble(&ok);
            QVERIFY2(ok && std::abs(v - expected[i]) < 1e-9, qPrintable(got.join(',')));
        }
        QCOMPARE(column_texts(tab->wsm->ws()->df(), "B"), (QStringList{"u", "v", "w", "x", "y", "z"}));
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    void polynomial_refused_data() {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("box_title");
        // Both rows use a tab without a worker; they differ in whether the fleet still has a
        // region. The title shows which of the two conditions stopped the command, and being
        // offline is reported first.
        QTest::newRow("offline") << false << "Online";
        QTest::newRow("online, no worker") << true << "Ruzid Ivedur required";
    }
    void polynomial_refused() {
        QFETCH(bool, online);
        QFETCH(QString, box_title);
        ModalWatcher watcher;
        answer_technique(watcher, POLYNOMIAL);
        // The question is declined, so the command ends at the box and the test can demand that
        // nothing changed.
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        // Undoes the region list set by init(), which is what makes this row offline. The tab can
        // still load, since its data is in memory.
        if (!online) worker_fleet_glbl().testing_reset();
        WSTab* tab = csv_tab(QStringLiteral("A,B\n1.0,x\n,y\n3.0,z\n"), false);
        QVERIFY(tab);
        select(tab, {"A"});
        const size_t before = tab->wsm->ws()->step_list().size();
        tab->on_handle_missing();
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, box_title);
        QVERIFY(!tab->step_thread);
        QCOMPARE(tab->wsm->ws()->step_list().size(), before);
        QCOMPARE(column_texts(tab->wsm->ws()->df(), "A"), (QStringList{"1.0", "", "3.0"}));
        // Covers the load too: an in-memory tab sends no request, so any call would come from the
        // refused command.
        QCOMPARE(worker->calls.load(), 0);
    }

    // ---- the SQL step --------------------------------------------------------------------------------

    void sql_step_runs_on_worker_data() {
        // Each statement ends in a comment with characters outside ASCII, so the decoding check in
        // the test also proves that the text survives its trip as UTF-8 inside base64.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("refused");         // the request itself is refused (not a real worker's answer)
        QTest::addColumn<QStringList>("cities");   // empty: the step fails
        QTest::addColumn<QStringList>("doubled");
        QTest::addColumn<QString>("box_text");
        // The load takes one frame. A batch that the worker accepted costs a second one even when
        // its step failed, while a request refused before it left costs none, hence 2, 2 and 1.
        QTest::addColumn<int>("frames");  // GetDF requests, the load's included
        // Results as pandas.read_sql over the same rows gives them.
        QTest::newRow("worker runs it") << "SELECT city, qty * 2 AS doubled FROM sales WHERE qty > 1 ORDER BY qty DESC -- naïve ✓"
                                        << false << QStringList{"Lima", "Rome"} << QStringList{"6", "4"} << "" << 2;
        // The worker takes the batch, fails it while running and reports it with its state.
        QTest::newRow("worker fails it") << "SELECT no_such_column FROM sales -- naïve ✓" << false << QStringList{} << QStringList{}
                                         << "Ruzid Ivedur had the below issues.\n\nStep 1 (Run SQL) failed: The query could not be prepared." << 2;
        // A worker cannot be made to refuse the request on demand: it is refused before it leaves.
        QTest::newRow("worker refuses it") << "SELECT city FROM sales -- naïve ✓" << true << QStringList{} << QStringList{}
                                           << "Could not run steps on Ruzid Ivedur" << 1;
    }
    // Three endings share the first half: whatever the outcome, one request with one SQL step is
    // recorded. After that an empty `cities` selects the failure checks, where the old data and
    // step count must stand, and a filled one selects the success checks.
    void sql_step_runs_on_worker() {
        QFETCH(QString, sql);
        QFETCH(bool, refused);
        QFETCH(QStringList, cities);
        QFETCH(QStringList, doubled);
        QFETCH(QString, box_text);
        QFETCH(int, frames);
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("city,qty\nOslo,1\nRome,2\nLima,3\n"), true);
        QVERIFY(tab);
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        // Armed for the next request of this type only, so the requests of the load and of the
        // state polling are left alone.
        if (refused) worker->fail_next(QStringLiteral("RunStepsRequest"));
        tab->apply_custom_code(sql, true, QStringLiteral("sales"));
        QVERIFY(!tab->step_thread);  // worker-only: nothing runs locally
        QVERIFY(idle(tab, 60000));
        const auto batches = sent_batches(*worker);
        // Holds for the refused row as well: the recorder keeps a request that it refuses, so its
        // content can still be decoded.
        QCOMPARE(batches.size(), size_t(1));
        QCOMPARE(batches[0].size(), size_t(1));
        const Step& sent = batches[0][0];
        QCOMPARE(sent.step_type, StepType::NODE_RUN_SQL);
        QCOMPARE(sent.step_params.value(StepParam::TABLE_NAME).toString(), QStringLiteral("sales"));
        // The code travels as base64 of its UTF-8 bytes. Base64 is plain ASCII, so toLatin1()
        // loses nothing here.
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(sent.step_params.value(StepParam::CODE_BLOCK).toString().toLatin1())), sql);
        if (cities.isEmpty()) {
            QTRY_COMPARE(watcher.boxes.size(), 1);
            QVERIFY2(watcher.boxes[0].text.contains(box_text), qPrintable(watcher.boxes[0].text));
            QCOMPARE(worker->request_count(QStringLiteral("GetDFRequest")), frames);
            QCOMPARE(tab->wsm->ws()->step_list().size(), steps_before);
            QCOMPARE(column_texts(tab->wsm->ws()->df(), "city"), (QStringList{"Oslo", "Rome", "Lima"}));
        } else {
            QCOMPARE(worker->request_count(QStringLiteral("GetDFRequest")), frames);
            QCOMPARE(tab->wsm->ws()->step_list().back().step_type, StepType::NODE_RUN_SQL);
            // The result takes the place of the table: qty is gone and only the selected columns
            // remain.
            QCOMPARE(tab->wsm->ws()->df().columns(), (QStringList{"city", "doubled"}));
            QCOMPARE(column_texts(tab->wsm->ws()->df(), "city"), cities);
            QCOMPARE(column_texts(tab->wsm->ws()->df(), "doubled"), doubled);
            VNT_VERIFY_NO_BOX(watcher.boxes);
        }
    }

    // SQL has no local fallback, so without a worker the command stops at a box and neither a step
    // nor a request comes of it.
    void sql_step_without_worker_is_refused() {
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("city,qty\nOslo,1\n"), false);
        QVERIFY(tab);
        const size_t before = tab->wsm->ws()->step_list().size();
        tab->apply_custom_code(QStringLiteral("SELECT * FROM t"), true, QStringLiteral("t"));
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Ruzid Ivedur only step"));
        QVERIFY(!tab->step_thread);
        QCOMPARE(tab->wsm->ws()->step_list().size(), before);
        QCOMPARE(worker->calls.load(), 0);
    }

    // ---- the SQL code tab ----------------------------------------------------------------------------

    void sql_tab_opens_after_rename_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<bool>("answer_yes");
        QTest::addColumn<bool>("only_on_worker");
        QTest::addColumn<bool>("worker_fails");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QStringList>("columns_after");
        QTest::addColumn<int>("run_requests");
        // Both names need a change: "Price" for its capital and "order id" for its space. They
        // become price and order_id.
        const QString unfriendly = QStringLiteral("Price,order id\n1,2\n");
        QTest::newRow("names already friendly") << "price,qty\n1,2\n" << true << false << false << 1 << QStringList{"price", "qty"} << 0;
        QTest::newRow("renamed, then opened") << unfriendly << true << false << false << 1 << QStringList{"price", "order_id"} << 1;
        QTest::newRow("rename declined") << unfriendly << false << false << false << 0 << QStringList{"Price", "order id"} << 0;
        // Takes one run request, the same as the row without the worker-only setting: on a tab
        // with a worker the rename is sent in both cases.
        QTest::newRow("renamed on the worker") << unfriendly << true << true << false << 1 << QStringList{"price", "order_id"} << 1;
        QTest::newRow("rename failed on the worker") << unfriendly << true << true << true << 0 << QStringList{"Price", "order id"} << 1;
    }
    void sql_tab_opens_after_rename() {
        QFETCH(QString, csv);
        QFETCH(bool, answer_yes);
        QFETCH(bool, only_on_worker);
        QFETCH(bool, worker_fails);
        QFETCH(int, tabs);
        QFETCH(QStringList, columns_after);
        QFETCH(int, run_requests);
        ModalWatcher watcher;
        // Only the rename question gets the row's answer; for any other box the handler returns
        // NoButton and makes no choice.
        watcher.answer = [answer_yes](const BoxSeen& b) {
            if (b.title == QLatin1String("SQL friendly")) return answer_yes ? QMessageBox::Yes : QMessageBox::No;
            return QMessageBox::NoButton;
        };
        WSTab* tab = csv_tab(csv, true);
        QVERIFY(tab);
        if (only_on_worker) set_only_on_worker(tab);
        // A rename the worker refuses cannot be had from a real worker on demand: this one request is refused
        // before it leaves the application.
        if (worker_fails) worker->fail_next(QStringLiteral("RunStepsRequest"));

        // What the tab showed when the code tab was asked for.
        QList<QStringList> columns_at_emission;
        QList<bool> ready_at_emission;
        // Ties the signal connection to this test. Being declared after the two lists that the
        // handler holds by reference, it is destroyed before them.
        QObject context;
        app_status_glbl().signals->connect_to_on_create_script_tab(&context, [&](QObject* pane, const QString& mode) {
            if (pane != tab) return;
            QCOMPARE(mode, QStringLiteral("sql"));
            columns_at_emission << tab->wsm->ws()->df().columns();
            ready_at_emission << tab->ready();
        });
        tab->on_sql();
        // True while the rename is still to come, since the columns then differ from the final
        // ones. The failing row needs its own term: its final names equal the old ones, so the
        // comparison alone would miss that a rename is under way.
        const bool renames = columns_after != tab->wsm->ws()->df().columns() || worker_fails;
        if (renames || !answer_yes) QVERIFY(columns_at_emission.isEmpty());  // never before the rename ended
        QVERIFY(idle(tab));
        QCOMPARE(columns_at_emission.size(), tabs);
        for (const QStringList& cols : columns_at_emission) QCOMPARE(cols, columns_after);
        // The code tab may be asked for only once the tab is ready again, not while the rename
        // still holds it busy.
        for (bool ready : ready_at_emission) QVERIFY(ready);
        QCOMPARE(tab->wsm->ws()->df().columns(), columns_after);
        QCOMPARE(worker->request_count(QStringLiteral("RunStepsRequest")), run_requests);
        if (run_requests) {
            const auto batches = sent_batches(*worker);
            QCOMPARE(batches[0].front().step_type, StepType::RENAME_COLUMNS);
        }
        if (worker_fails) QTRY_VERIFY(!watcher.boxes.isEmpty());
    }

    void sql_tab_needs_a_worker() {
        ModalWatcher watcher;
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        WSTab* tab = csv_tab(QStringLiteral("price\n1\n"), false);
        QVERIFY(tab);
        int emitted = 0;
        QObject context;
        // Counts a request from any pane, without the filter of the test above, because here none
        // may come at all. The column name is friendly already, so the only box is the one about
        // the worker.
        app_status_glbl().signals->connect_to_on_create_script_tab(&context, [&](QObject*, const QString&) { ++emitted; });
        tab->on_sql();
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Ruzid Ivedur required"));
        QCOMPARE(emitted, 0);
        QCOMPARE(worker->calls.load(), 0);
    }
};

VNT_TEST_MAIN(TestSheetCommandsWorker)
#include "test_sheet_commands_worker.moc"
