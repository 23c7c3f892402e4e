// The code tab over a worksheet bound to a real local worker: tests that run there (Python in its runner, SQL in
// its sandbox), the apply request of SQL and the step it makes, and the checks before anything goes to a worker.
#include "code_tab_fixture.h"
#include "sheet_fixture.h"
#include "test_common.h"
#include "real_worker.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "base/code_editors.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane.h"
#include "tabs/script_tab.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

using vantoracore::CloudNodePtr;
using vantoracore::DataFrame;
using vantoracore::StepType;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;
using vnt_test::RecordingWorker;
using vnt_test::ScopedApiManager;

// Runs the code tab over worksheets, most of them holding data on a real local worker process, and
// checks both test runs and applies. The worker process is launched once for the suite, while
// init() gives each case a new harness, recording worker and scoped API manager. csv_tab()
// supplies a loaded worksheet, code_tab() opens the editor over it, and job_done() waits out a
// test run. The cases then read the console, the grid, the message boxes and the recording
// worker's request log.
class TestScriptTabWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    // Kept beside `scoped` so that cases can read what was sent. It is new for each case, which is
    // why request counts are compared with plain numbers such as 1 and 0.
    std::shared_ptr<RecordingWorker> worker;
    std::unique_ptr<ScopedApiManager> scoped;
    vnt_test::WorkerFixture workers;
    CloudNodePtr agent;
    // Owns the code tabs of the running case; cleanup() has to empty it before the harness goes.
    std::vector<std::unique_ptr<Tab>> code_tabs;

    // Gives null when the file can't be put on the worker or the load doesn't finish, so callers
    // check the result before use. With a node the CSV is written to the worker and the tab reads
    // it from that path; without one the text is parsed into a frame in memory and the tab gets no
    // worker.
    WSTab* csv_tab(const QString& csv, bool with_node, const QString& name = QStringLiteral("Sheet")) {
        vantoracore::ConnConfPtr conn = std::make_shared<vantoracore::InMemoryConnConf>(DataFrame::from_csv_text(csv));
        if (with_node) {
            const QString node_path = vnt_test::put_worker_csv(agent, csv.toUtf8());
            if (node_path.isEmpty()) return nullptr;
            conn = std::make_shared<vantoracore::NodeFileConnConf>(node_path);
        }
        WSTab* tab = h->make_tab(conn, with_node ? agent : nullptr, name);
        tab->open();
        if (!vnt_test::SheetHarness::wait_loaded(tab)) return nullptr;
        tab->is_hidden_tab = false;  // shown in the holder, as the deck marks it
        return tab;
    }

    // A code tab built as the deck builds it, its page current.
    CodeTab* code_tab(WSTab* sheet, const QString& mode) {
        return vnt_test::open_code_tab(*h, code_tabs, sheet, QStringLiteral("Code"), mode);
    }

    // Waits in two stages: first for the job thread to finish, then for the test button to be
    // enabled again, as the tab's own handling of the result can come after the thread's end. A
    // null test_code_thread counts as not done, so a press that started nothing ends in false.
    static bool job_done(CodeTab* tab) {
        return QTest::qWaitFor([tab] { return tab->test_code_thread && tab->test_code_thread->isFinished(); }, vnt_test::ms(60000)) &&
               QTest::qWaitFor([tab] { return tab->test_code_button->isEnabled(); }, vnt_test::ms(5000));
    }

private Q_SLOTS:
    void initTestCase() {
        workers.init(false);
        agent = workers.launch(QStringLiteral("code"));
        // If this fails, Qt Test runs none of the cases, so they use `agent` without checking it.
        QVERIFY(agent);
    }
    void cleanupTestCase() { workers.stop_all(); }
    void init() {
        worker = std::make_shared<RecordingWorker>();
        scoped = std::make_unique<ScopedApiManager>(worker);
        h = std::make_unique<vnt_test::SheetHarness>();
        // The local region is what makes the fleet count as online here; the offline row of
        // worker_checks() takes it away again.
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
    }
    void cleanup() {
        // Code tabs go first, while the worksheets under them still exist. The harness, the scoped
        // manager and the worker follow, the reverse of the order in which init() made them.
        for (auto& t : code_tabs) t->delete_();
        code_tabs.clear();
        h.reset();
        scoped.reset();
        worker.reset();
        worker_fleet_glbl().testing_reset();
    }

    void tests_on_the_worker_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("console_start");
        // The printed line is part of the expected console start, which shows that print() output
        // travels back from the worker. With n = 1, 2, 3 the new column n2 holds 2, 4, 6.
        QTest::newRow("python") << "python" << "def f(df):\n    print('on worker')\n    df['n2'] = df['n'] * 2\n    return df\n"
                                << QStringList{"n", "s", "n2"}
                                << "Response from Ruzid Ivedur:\nCompleted running code, displaying new data in table..\n"
                                   "Console Output:\non worker";
        QTest::newRow("sql") << "sql" << "SELECT n, s FROM \"sheet\" WHERE n > 1" << QStringList{"n", "s"}
                             << "Response from Ruzid Ivedur:\nCompleted running code, displaying new data in table..\n";
    }
    void tests_on_the_worker() {
        QFETCH(QString, mode);
        QFETCH(QString, code);
        QFETCH(QStringList, columns);
        QFETCH(QString, console_start);
        ModalWatcher watcher;
        WSTab* sheet = csv_tab(QStringLiteral("n,s\n1,a\n2,b\n3,c\n"), true);
        QVERIFY(sheet);
        CodeTab* tab = code_tab(sheet, mode);
        QVERIFY(tab);
        // The worksheet is named "Sheet" and its SQL table name comes out in lower case, the name
        // the query in the data uses.
        QCOMPARE(tab->sql_table_name, QStringLiteral("sheet"));
        // The casts give both branches of the conditional one pointer type, so a single
        // setPlainText() call serves either editor.
        static_cast<QPlainTextEdit*>(mode == QLatin1String("sql") ? static_cast<QPlainTextEdit*>(tab->code_sql_text_edit)
                                                                 : tab->code_python_text_edit)
            ->setPlainText(code);
        tab->engine_combo->setCurrentText(CodeTab::RUN_ON_NODE);
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        // Checked straight after the press, with no wait: the tab writes this line while handling
        // the click. What follows "at " varies from run to run, so the comparison stops there.
        QVERIFY(tab->console_text_edit->toPlainText().startsWith(
            QStringLiteral("Started testing %1 in Ruzid Ivedur at ").arg(mode == QLatin1String("sql") ? "SQL" : "code")));
        QVERIFY(job_done(tab));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        // The console now begins with the response, so the result has replaced the "Started
        // testing" line and was not added below it.
        QVERIFY2(tab->console_text_edit->toPlainText().startsWith(console_start), qPrintable(tab->console_text_edit->toPlainText()));
        QCOMPARE(worker->request_count(QStringLiteral("TestCodeRequest")), 1);
        const QJsonObject body = worker->request_bodies(QStringLiteral("TestCodeRequest")).value(0);
        // The code travels as base64 inside the JSON body. Decoding it and comparing the whole
        // text shows that line breaks and quotes arrive unchanged.
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(body.value(QStringLiteral("code_block_encoded")).toString().toLatin1())), code);
        QCOMPARE(tab->grid_model->df().columns(), columns);
        // The bound fits both rows of the data: the Python code keeps all 3 rows, while n > 1
        // leaves 2 of them (2,b and 3,c).
        QVERIFY(tab->grid_model->df().row_count() >= 2);
        QVERIFY(sheet->ready());
    }

    // What the worker's runner refuses comes back in its own words: the box says the test failed, the console
    // holds the reason, and the grid keeps the worksheet's data.
    void worker_errors_reach_the_tab_data() {
        // `text` is used twice, as the whole text of the box and as the start of the console after
        // the response header. `console_reason` may stand anywhere in the console.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("console_reason");
        QTest::newRow("python raises") << "python" << "def f(df):\n    raise ValueError('no such month: Smarch')\n"
                                       << "Code error" << "ValueError: no such month: Smarch (<string>, line 2)"
                                       << "Traceback (most recent call last):";
        QTest::newRow("python returns no frame") << "python" << "def f(df):\n    return 42\n" << "Code error"
                                                 << "TypeError: f() must return a pandas DataFrame, not int"
                                                 << "not int";
        // For SQL the box holds just a general sentence; the name of the missing column is looked
        // for in the console.
        QTest::newRow("sql names a missing column") << "sql" << "SELECT nope_col FROM \"sheet\"" << "SQL error"
                                                    << "The query could not be prepared."
                                                    << "Referenced column \"nope_col\" not found";
        QTest::newRow("sql syntax") << "sql" << "SELEC n FROM \"sheet\"" << "SQL error" << "The SQL could not be read."
                                    << "syntax error at or near \"SELEC\"";
    }
    void worker_errors_reach_the_tab() {
        QFETCH(QString, mode);
        QFETCH(QString, code);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, console_reason);
        ModalWatcher watcher;
        WSTab* sheet = csv_tab(QStringLiteral("n,s\n1,a\n2,b\n3,c\n"), true);
        QVERIFY(sheet);
        CodeTab* tab = code_tab(sheet, mode);
        QVERIFY(tab);
        // Taken before the run, so that the comparison at the end shows the failed test left the
        // grid's columns alone.
        const QStringList columns_before = tab->grid_model->df().columns();
        static_cast<QPlainTextEdit*>(mode == QLatin1String("sql") ? static_cast<QPlainTextEdit*>(tab->code_sql_text_edit)
                                                                 : tab->code_python_text_edit)
            ->setPlainText(code);
        tab->engine_combo->setCurrentText(CodeTab::RUN_ON_NODE);
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        QVERIFY(job_done(tab));
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, title);
        QCOMPARE(watcher.boxes[0].text, text);
        const QString console = tab->console_text_edit->toPlainText();
        QVERIFY2(console.startsWith(QStringLiteral("Response from Ruzid Ivedur:\n") + text), qPrintable(console));
        QVERIFY2(console.contains(console_reason), qPrintable(console));
        // One request means the refusal came from a run on the worker, and that the failed run was
        // not sent again.
        QCOMPARE(worker->request_count(QStringLiteral("TestCodeRequest")), 1);
        QCOMPARE(tab->grid_model->df().columns(), columns_before);
        QVERIFY(sheet->ready());
    }

    // Pressing apply emits a signal and does not change the worksheet itself. The case catches
    // that signal, checks what it carries, then plays the deck's part by passing the values to
    // apply_custom_code().
    void apply_sql_makes_a_worker_step() {
        ModalWatcher watcher;
        WSTab* sheet = csv_tab(QStringLiteral("n,s\n1,a\n2,b\n3,c\n"), true, QStringLiteral("Orders"));
        QVERIFY(sheet);
        CodeTab* tab = code_tab(sheet, QStringLiteral("sql"));
        QVERIFY(tab);
        tab->code_sql_text_edit->setPlainText(QStringLiteral("SELECT s FROM \"orders\" WHERE n >= 2"));
        struct Sent {
            int sheet_id = -1, tab_id = -1;
            QString code, table;
            bool is_sql = false, on_node = false;
        };
        // Stays empty until the signal arrives. It is tested right after the click, so the signal
        // has to be delivered within the click itself.
        std::optional<Sent> sent;
        // Context of the connection, declared after `sent` so that it is destroyed first. The
        // signal hub outlives this case, and the lambda writes to `sent` by reference.
        QObject context;
        app_status_glbl().signals->connect_to_on_apply_code(
            &context, [&](int sheet_id, int tab_id, const QString& code, bool is_sql, const QString& table, bool on_node) {
                sent = Sent{sheet_id, tab_id, code, table, is_sql, on_node};
            });
        QTest::mouseClick(tab->apply_code_button, Qt::LeftButton);
        QVERIFY(sent);
        QCOMPARE(sent->sheet_id, sheet->tab_id);
        QCOMPARE(sent->tab_id, tab->tab_id);
        QCOMPARE(sent->table, QStringLiteral("orders"));
        // engine_combo is not touched in this case, yet the request asks for a run on the worker.
        QVERIFY(sent->is_sql && sent->on_node);
        // What the deck does with it: the worksheet runs the SQL as a step on its worker.
        sheet->apply_custom_code(sent->code, sent->is_sql, sent->table, sent->on_node);
        QVERIFY(vnt_test::settled(sheet, 60000));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        QCOMPARE(sheet->wsm->ws()->step_list().back().step_type, StepType::NODE_RUN_SQL);
        QCOMPARE(sheet->wsm->ws()->df().columns(), QStringList{"s"});
        // Of n = 1, 2, 3 the condition n >= 2 keeps the last two rows, whose s values are b and c.
        QCOMPARE(vnt_test::column_texts(sheet->wsm->ws()->df(), QStringLiteral("s")), (QStringList{"b", "c"}));
    }

    void worker_checks_data() {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("title");
        // Offline means a fleet that has been reset. In the other row the region stays, but the
        // worksheet has no node in either.
        QTest::newRow("offline") << false << "Online";
        QTest::newRow("online, no worker") << true << "Ruzid Ivedur needed";
    }
    void worker_checks() {
        QFETCH(bool, online);
        QFETCH(QString, title);
        ModalWatcher watcher;
        // Declines each box, so that no offer made in it is taken up and the case can go on to the
        // next press.
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        if (!online) worker_fleet_glbl().testing_reset();
        WSTab* sheet = csv_tab(QStringLiteral("n\n1\n"), false, QStringLiteral("sales"));
        QVERIFY(sheet);
        CodeTab* tab = code_tab(sheet, QStringLiteral("sql"));
        QVERIFY(tab);
        int emitted = 0;
        QObject context;
        app_status_glbl().signals->connect_to_on_apply_code(&context, [&](int, int, const QString&, bool, const QString&, bool) { ++emitted; });
        QTest::mouseClick(tab->apply_code_button, Qt::LeftButton);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, title);
        if (online) QVERIFY(watcher.boxes[0].text.contains(QStringLiteral(" on the sales worksheet tab AND refresh")));
        // Testing goes through the same check as applying. The watcher keeps its earlier box, so
        // the second one is at index 1.
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        QTRY_COMPARE(watcher.boxes.size(), 2);
        QCOMPARE(watcher.boxes[1].title, title);
        QCOMPARE(emitted, 0);
        // The thread pointer is still null and the worker saw no calls: the check stops the press
        // before a job exists.
        QVERIFY(!tab->test_code_thread);
        QCOMPARE(worker->calls.load(), 0);
    }
};

VNT_TEST_MAIN(TestScriptTabWorker)
#include "test_script_tab_worker.moc"
