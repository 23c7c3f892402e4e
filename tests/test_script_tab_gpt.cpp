// The code tab's generation mode against a real cluster console stub (code-generation service) and a real local
// worker: request checks, the sample, shaping of the answers, the question before generated code runs here,
// Test and Apply, service failures, and the language switch with its worker and column-name checks.
#include "console_fixture.h"
#include "real_worker.h"
#include "code_tab_fixture.h"
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/code_editors.h"
#include "base/signal_hub.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane.h"
#include "tabs/script_tab.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/worksheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

using vantoracore::CloudNodePtr;
using vantoracore::DataFrame;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;

namespace {

QMessageBox* shown_box() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

}  // namespace

class TestScriptTabGpt : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    std::shared_ptr<vnt_test::RecordingWorker> worker;
    std::unique_ptr<vnt_test::ScopedApiManager> scoped;
    vnt_test::WorkerFixture workers;
    CloudNodePtr agent;
    ConsoleFixture console;
    std::shared_ptr<vantoracore::K8sRegion> cluster;
    std::vector<std::unique_ptr<Tab>> code_tabs;

    WSTab* sheet(const QString& csv, bool on_worker = false, const QString& name = QStringLiteral("Sheet")) {
        vantoracore::ConnConfPtr conn =
            std::make_shared<vantoracore::InMemoryConnConf>(DataFrame::from_csv_text(csv, QLatin1Char(','), true));
        if (on_worker) {
            const QString node_path = vnt_test::put_worker_csv(agent, csv.toUtf8());
            if (node_path.isEmpty()) return nullptr;
            conn = std::make_shared<vantoracore::NodeFileConnConf>(node_path);
        }
        WSTab* tab = h->make_tab(conn, on_worker ? agent : nullptr, name);
        tab->open();
        if (!vnt_test::SheetHarness::wait_loaded(tab)) return nullptr;
        tab->is_hidden_tab = false;
        return tab;
    }

    CodeTab* gpt_tab(WSTab* sheet) {
        return vnt_test::open_code_tab(*h, code_tabs, sheet, QStringLiteral("GPT"), QStringLiteral("gpt"));
    }

    static bool generated(CodeTab* tab) {
        return QTest::qWaitFor([tab] { return tab->gpt_thread && tab->gpt_thread->isFinished(); }, vnt_test::ms(90000)) &&
               QTest::qWaitFor([tab] { return tab->test_code_button->isEnabled(); }, vnt_test::ms(10000));
    }
    static bool tested(CodeTab* tab) {
        return QTest::qWaitFor([tab] { return tab->test_code_thread && tab->test_code_thread->isFinished(); }, vnt_test::ms(90000)) &&
               QTest::qWaitFor([tab] { return tab->test_code_button->isEnabled(); }, vnt_test::ms(10000));
    }

    // The generation mode's Test and Apply commands (the buttons below the editors test and apply the editor's code).
    static void test_gpt(CodeTab* tab) { tab->_find_action(QStringLiteral("test"))->toolbar_action->trigger(); }
    static void apply_gpt(CodeTab* tab) { tab->_find_action(QStringLiteral("apply"))->toolbar_action->trigger(); }

    static void set_max_words(const std::optional<QString>& value) {
        AppConf& conf = app_options_glbl();
        if (!value) {
            if (conf.has_section(QStringLiteral("gpt"))) conf.config().remove_option(QStringLiteral("gpt"), QStringLiteral("max_words"));
            return;
        }
        conf.add_section(QStringLiteral("gpt"));
        conf.config().set(QStringLiteral("gpt"), QStringLiteral("max_words"), *value);
    }

    // Answers the run question Yes (ticking "Don't ask again" when asked to) and records every box.
    static void run_locally(ModalWatcher& watcher, bool dont_ask_again) {
        watcher.answer = [dont_ask_again](const BoxSeen& seen) {
            if (seen.title != QLatin1String("Run generated code?")) return QMessageBox::NoButton;
            if (QMessageBox* box = shown_box(); box && box->checkBox() && dont_ask_again) box->checkBox()->setChecked(true);
            return QMessageBox::Yes;
        };
    }

    // A generation tab whose first answer came and whose run question was declined (every box answered No).
    CodeTab* generated_and_declined(ModalWatcher& watcher, WSTab*& ws) {
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        ws = sheet(QStringLiteral("n\n1\n"));
        CodeTab* tab = ws ? gpt_tab(ws) : nullptr;
        if (!tab) return nullptr;
        tab->gpt_text_edit->setPlainText(QStringLiteral("show the first rows"));
        test_gpt(tab);
        if (!generated(tab) || !QTest::qWaitFor([&] { return watcher.boxes.size() == 1; }, vnt_test::ms(10000))) return nullptr;
        return tab;
    }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        QVERIFY(console.start());
        vantoracore::K8sConfig config(console.url(), QStringLiteral("ada@x.org"));
        config.set_password(kPassword);
        cluster = console.region(config);
        workers.init(false);
        agent = workers.launch(QStringLiteral("gpt"));
        QVERIFY(agent);
        app_options_glbl().set_gpt__advanced_on(true);
    }
    void cleanupTestCase() {
        app_options_glbl().set_gpt__advanced_on(false);
        workers.stop_all();
    }
    void init() {
        worker = std::make_shared<vnt_test::RecordingWorker>();
        scoped = std::make_unique<vnt_test::ScopedApiManager>(worker);
        h = std::make_unique<vnt_test::SheetHarness>();
        worker_fleet_glbl().set_region_list({cluster, vantoracore::local_region()});
        set_max_words(std::nullopt);
    }
    void cleanup() {
        for (auto& t : code_tabs) {
            auto* code = static_cast<CodeTab*>(t.get());
            QTRY_VERIFY_WITH_TIMEOUT(!code->gpt_thread || code->gpt_thread->isFinished(), 90000);
            QTRY_VERIFY_WITH_TIMEOUT(!code->test_code_thread || code->test_code_thread->isFinished(), 90000);
            t->delete_();
        }
        code_tabs.clear();
        h.reset();
        scoped.reset();
        worker.reset();
        worker_fleet_glbl().testing_reset();
        set_max_words(std::nullopt);
    }

    // ---- shaping of the service's answers

    void cleaning_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("one quote") << "\"" << "";
        QTest::newRow("two quotes") << "\"\"" << "";
        QTest::newRow("opening quote only") << "\"abc" << "abc";
        QTest::newRow("closing quote only") << "abc\"" << "abc";
        QTest::newRow("escaped line break") << "\"a=1\\nb=2\"" << "a=1\nb=2";
        QTest::newRow("other escape kept") << "a\\tb" << "a\\tb";
        QTest::newRow("double backslash n") << "a\\\\nb" << "a\\\nb";
        QTest::newRow("white space at the ends") << " \t x = 1 \n" << "x = 1";
    }
    void cleaning() {
        QFETCH(QString, answer);
        QFETCH(QString, cleaned);
        QCOMPARE(CodeTab::basic_gpt_clean(answer), cleaned);
    }

    void python_shaping_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shaped");
        QTest::newRow("worked example")
            << "keep rows where price > 10" << "\"df = df[df.price > 10]\\ndf = df.reset_index()\""
            << "def gpt_code(df):\n    # GPT request:\n    # keep rows where price > 10\n\n    df = df[df.price > 10]\n"
               "    df = df.reset_index()\n\n    return df\n    ";
        QTest::newRow("quoted one liner") << "x" << "\"a=1\""
                                          << "def gpt_code(df):\n    # GPT request:\n    # x\n\n    a=1\n\n    return df\n    ";
        QTest::newRow("empty answer") << "q" << " \n "
                                      << "def gpt_code(df):\n    # GPT request:\n    # q\n\n\n    return df\n    ";
        QTest::newRow("blank request lines") << "a\n   \n b \r" << "x=1"
                                             << "def gpt_code(df):\n    # GPT request:\n    # a\n    # b\n\n    x=1\n\n    return df\n    ";
        QTest::newRow("carriage returns") << "q" << "a=1\r\nb=2\r\n"
                                          << "def gpt_code(df):\n    # GPT request:\n    # q\n\n    a=1\n    b=2\n\n    return df\n    ";
        // A loop body stays inside its loop; the answer's common indentation goes.
        QTest::newRow("nested block") << "q" << "  for c in df.columns:\n      df[c] = df[c]\n  df = df.copy()"
                                      << "def gpt_code(df):\n    # GPT request:\n    # q\n\n    for c in df.columns:\n"
                                         "        df[c] = df[c]\n    df = df.copy()\n\n    return df\n    ";
    }
    void python_shaping() {
        QFETCH(QString, query);
        QFETCH(QString, answer);
        QFETCH(QString, shaped);
        QCOMPARE(CodeTab::prepare_gpt_python(query, answer), shaped);
    }

    void sql_shaping_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("warned");
        QTest::newRow("worked example") << "SELECT country, SUM(sales) FROM my_table GROUP BY country"
                                        << "SELECT country, SUM(sales) FROM \"sales_2023\" GROUP BY country" << false;
        QTest::newRow("inside a word") << "my_table_x" << "\"sales_2023\"_x" << false;
        QTest::newRow("no placeholder") << "SELECT * FROM sales" << "SELECT * FROM sales" << true;
        QTest::newRow("capitals") << "SELECT * FROM MY_TABLE" << "SELECT * FROM MY_TABLE" << true;
    }
    void sql_shaping() {
        QFETCH(QString, answer);
        QFETCH(QString, sql);
        QFETCH(bool, warned);
        WSTab* ws = sheet(QStringLiteral("a\n1\n"), false, QStringLiteral("Sales 2023"));
        QVERIFY(ws);
        CodeTab* tab = gpt_tab(ws);
        QVERIFY(tab);
        QCOMPARE(tab->sql_table_name, QStringLiteral("sales_2023"));
        const QString shaped = tab->prepare_gpt_sql(QStringLiteral("total sales per country\n   \nonly 2023 "), answer);
        QCOMPARE(shaped, sql + QStringLiteral("\n\n-- GPT request:\n-- total sales per country\n-- only 2023\n"));
        const QString warning = QStringLiteral("SQL might not run. Please replace table name with \"sales_2023\" and try again");
        QCOMPARE(tab->console_text_edit->toPlainText().startsWith(warning), warned);
    }

    // ---- the request

    void request_checks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("max_words");
        QTest::addColumn<QString>("error");
        const QString type = QStringLiteral("Please type a GPT request");
        const QString too_long = QStringLiteral("Your GPT request is too long. Please make your query shorter.");
        QTest::newRow("empty") << "" << "" << type;
        QTest::newRow("two characters") << "ab" << "" << type;
        QTest::newRow("two code points beyond the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80") << "" << type;
        QTest::newRow("three blanks") << "   " << "" << "";
        QTest::newRow("249 spaces") << QStringLiteral("a").repeated(3) + QString(249, QLatin1Char(' ')) << "" << "";
        QTest::newRow("250 spaces") << QStringLiteral("a").repeated(3) + QString(250, QLatin1Char(' ')) << "" << too_long;
        QTest::newRow("lines without spaces") << "first\nsecond\nthird" << "1" << "";
        QTest::newRow("no words allowed") << "count the rows" << "0" << too_long;
    }
    void request_checks() {
        QFETCH(QString, text);
        QFETCH(QString, max_words);
        QFETCH(QString, error);
        if (!max_words.isEmpty()) set_max_words(max_words);
        ModalWatcher watcher;
        WSTab* ws = sheet(QStringLiteral("a,b\n1,x\n"));
        QVERIFY(ws);
        CodeTab* tab = gpt_tab(ws);
        QVERIFY(tab);
        tab->gpt_text_edit->setPlainText(text);
        test_gpt(tab);
        if (!error.isEmpty()) {
            QTRY_COMPARE(watcher.boxes.size(), 1);
            QCOMPARE(watcher.boxes[0].title, QStringLiteral("GPT query error"));
            QCOMPARE(watcher.boxes[0].text, error);
            QVERIFY(!tab->gpt_thread);
            QVERIFY(tab->gpt_last_user_query.isEmpty());
            QVERIFY(tab->test_code_button->isEnabled());
            return;
        }
        QVERIFY(tab->gpt_thread);
        QCOMPARE(tab->gpt_last_user_query, text);
        QVERIFY(!tab->test_code_button->isEnabled());
        QVERIFY(!ws->ready());
        QVERIFY(generated(tab));
        QVERIFY(ws->ready());
        QVERIFY(!watcher.boxes.isEmpty() || tab->gpt_thread->op_result.success);
    }

    void sample_data_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("sample");
        QTest::newRow("comma and quote in a value") << "name,n\n\"Smith, \"\"Jo\"\"\",1\nb,2\n" << "name,n\n\"Smith, \"\"Jo\"\"\",1\n";
        QTest::newRow("missing value") << "a,b\n,1\n2,3\n" << "a,b\n,1\n";
        QTest::newRow("no rows") << "a,b\n" << "a,b\n";
    }
    void sample_data() {
        QFETCH(QString, csv);
        QFETCH(QString, sample);
        WSTab* ws = sheet(csv);
        QVERIFY(ws);
        CodeTab* tab = gpt_tab(ws);
        QVERIFY(tab);
        QCOMPARE(tab->_get_sample_data(), std::optional<QString>(sample));
        QCOMPARE(tab->_get_sample_data(true, false), std::optional<QString>(ws->wsm->ws()->df().columns().join(QStringLiteral(", "))));
        QCOMPARE(tab->_get_sample_data(false), std::optional<QString>());
    }

    // Shift+F10: the console's code shaped into the editor, the question before it runs here, the local test.
    void generated_python_runs_here_after_the_question() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        run_locally(watcher, true);
        WSTab* ws = sheet(QStringLiteral("n,s\n1,a\n2,b\n3,c\n"));
        QVERIFY(ws);
        CodeTab* tab = gpt_tab(ws);
        QVERIFY(tab);
        const int console_requests = console.requests(QStringLiteral("/api/v1/gpt/code"));
        tab->gpt_text_edit->setPlainText(QStringLiteral("show the first rows"));
        QTest::keyClick(tab->gpt_text_edit, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(tab->console_text_edit->toPlainText().startsWith(QStringLiteral("Starting Python GPT for query at ")));
        QVERIFY(generated(tab));
        QVERIFY(tested(tab));
        QCOMPARE(console.requests(QStringLiteral("/api/v1/gpt/code")), console_requests + 1);
        const QString shaped = QStringLiteral(
            "def gpt_code(df):\n    # GPT request:\n    # show the first rows\n\n    # show the first rows\n    df = df.head(10)\n\n"
            "    return df\n    ");
        QCOMPARE(tab->code_python_text_edit->toPlainText(), shaped);
        QCOMPARE(tab->gpt_generated_python_code, shaped);
        QVERIFY(tab->has_changes());
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Run the generated code on this computer to test it?"));
        QVERIFY2(tab->test_code_thread->op_result.success, qPrintable(tab->test_code_thread->op_result.msg.value_or(QString())));
        QCOMPARE(tab->grid_model->df().row_count(), 3);
        QVERIFY(tab->console_text_edit->toPlainText().contains(QStringLiteral("Finished Python GPT for query at ")));

        // "Don't ask again" was ticked: the next request runs without the question.
        tab->gpt_text_edit->setPlainText(QStringLiteral("count the rows"));
        test_gpt(tab);
        QVERIFY(generated(tab));
        QVERIFY(tested(tab));
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QVERIFY(tab->code_python_text_edit->toPlainText().contains(QStringLiteral("    df = df.count()")));
        QCOMPARE(tab->grid_model->df().columns(), (QStringList{"index", "count"}));
    }

    void declined_run_leaves_the_code_unrun() {
        ModalWatcher watcher;
        WSTab* ws = nullptr;
        CodeTab* tab = generated_and_declined(watcher, ws);
        QVERIFY(tab);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Run generated code?"));
        QVERIFY(!tab->test_code_thread);
        QVERIFY(tab->code_python_text_edit->toPlainText().contains(QStringLiteral("df = df.head(10)")));
        QVERIFY(ws->ready());
    }

    // Apply before any request generates, tests and applies; afterwards Apply applies the editor's code.
    void apply_generates_only_before_the_first_request() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        run_locally(watcher, false);
        WSTab* ws = sheet(QStringLiteral("n\n1\n2\n"));
        QVERIFY(ws);
        CodeTab* tab = gpt_tab(ws);
        QVERIFY(tab);
        QStringList applied;
        QObject context;
        app_status_glbl().signals->connect_to_on_apply_code(
            &context, [&](int, int, const QString& code, bool is_sql, const QString&, bool on_node) {
                QVERIFY(!is_sql && !on_node);
                applied << code;
            });
        tab->gpt_text_edit->setPlainText(QStringLiteral("show the first rows"));
        apply_gpt(tab);
        QVERIFY(generated(tab));
        QVERIFY(tested(tab));
        QTRY_COMPARE(applied.size(), 1);
        QCOMPARE(applied[0], tab->gpt_generated_python_code);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);

        const QPointer<GptThread> first = tab->gpt_thread;
        tab->code_python_text_edit->setPlainText(QStringLiteral("def mine(df):\n    return df\n"));
        apply_gpt(tab);
        QCOMPARE(applied.size(), 2);
        QCOMPARE(applied[1], QStringLiteral("def mine(df):\n    return df\n"));
        QCOMPARE(tab->gpt_thread, first);
    }

    void edited_code_is_not_overwritten_unasked() {
        ModalWatcher watcher;
        WSTab* ws = nullptr;
        CodeTab* tab = generated_and_declined(watcher, ws);
        QVERIFY(tab);
        const QPointer<GptThread> first = tab->gpt_thread;
        tab->code_python_text_edit->setPlainText(tab->code_python_text_edit->toPlainText() + QStringLiteral("# mine\n"));
        const QString edited = tab->code_python_text_edit->toPlainText();
        tab->gpt_text_edit->setPlainText(QStringLiteral("count the rows"));
        test_gpt(tab);
        QTRY_COMPARE(watcher.boxes.size(), 2);
        QCOMPARE(watcher.boxes[1].title, QStringLiteral("Overwrite code?"));
        QCOMPARE(watcher.boxes[1].text,
                 QStringLiteral("You have made some changes to the previously generated Python code. Running the GPT query again "
                                "will overwrite your changes.\n\nWould you like to continue?"));
        QCOMPARE(tab->gpt_thread, first);
        QCOMPARE(tab->code_python_text_edit->toPlainText(), edited);
        QCOMPARE(tab->gpt_last_user_query, QStringLiteral("show the first rows"));
        QVERIFY(tab->test_code_button->isEnabled());
    }

    // A service that cannot answer: the service error with the reason in the details. A fleet without a
    // cluster: the box names the cause itself. Editors unchanged either way.
    void failed_requests_data() {
        QTest::addColumn<bool>("with_cluster");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::newRow("stopped console") << true << "A GPT service error occurred. Please try again later."
                                         << "could not be reached";
        QTest::newRow("no cluster region") << false << "A Vantora AI Service based Ruzid Ivedur is required for GPT" << "";
    }
    void failed_requests() {
        QFETCH(bool, with_cluster);
        QFETCH(QString, text);
        QFETCH(QString, detail);
        ConsoleFixture stopped;
        if (with_cluster) {
            QVERIFY(stopped.start());
            vantoracore::K8sConfig config(stopped.url(), QStringLiteral("ada@x.org"));
            config.set_password(kPassword);
            const auto region = stopped.region(config);
            stopped.stop();
            worker_fleet_glbl().set_region_list({region, vantoracore::local_region()});
        } else {
            worker_fleet_glbl().set_region_list({vantoracore::local_region()});
        }
        ModalWatcher watcher;
        QString details;
        watcher.answer = [&](const BoxSeen&) {
            if (QMessageBox* box = shown_box()) details = box->detailedText();
            return QMessageBox::NoButton;
        };
        WSTab* ws = sheet(QStringLiteral("n\n1\n"));
        QVERIFY(ws);
        CodeTab* tab = gpt_tab(ws);
        QVERIFY(tab);
        const QString before = tab->code_python_text_edit->toPlainText();
        tab->gpt_text_edit->setPlainText(QStringLiteral("count the rows"));
        if (with_cluster) {
            // The fleet's own look at the new region (its instance templates and types, a moment after the
            // region came) fails on the stopped service too, in boxes of its own: waited for, so they come
            // before the request and not among its boxes on a slow machine.
            QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 2, 20000);
            for (const BoxSeen& b : watcher.boxes)
                QCOMPARE(b.text, QStringLiteral("An error occurred:\n\nThe cluster service could not be used"));
            watcher.boxes.clear();
        }
        test_gpt(tab);
        QVERIFY(generated(tab));
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("GPT error"));
        QCOMPARE(watcher.boxes[0].text, text);
        QVERIFY2(details.contains(detail), qPrintable(details));
        QCOMPARE(tab->code_python_text_edit->toPlainText(), before);
        QVERIFY(tab->gpt_generated_python_code.isEmpty());
        QVERIFY(!tab->test_code_thread);
        QVERIFY(ws->ready());
        QVERIFY(tab->test_code_button->isEnabled());
    }

    // A request that cannot start gives the tab back with the error instead of leaving it disabled.
    void request_that_cannot_start_gives_the_tab_back() {
        ModalWatcher watcher;
        WSTab* ws = sheet(QStringLiteral("n\n1\n"));
        QVERIFY(ws);
        CodeTab* tab = gpt_tab(ws);
        QVERIFY(tab);
        vnt_test::settled(ws);
        auto it = std::find_if(h->tabs.begin(), h->tabs.end(), [ws](const auto& p) { return p.get() == ws; });
        QVERIFY(it != h->tabs.end());
        (*it)->delete_();
        h->tabs.erase(it);
        QVERIFY(!tab->parent_sheet_pane);
        tab->gpt_text_edit->setPlainText(QStringLiteral("count the rows"));
        test_gpt(tab);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("An error occurred:\n\nCould not use GPT"));
        QVERIFY(!tab->gpt_thread);
        QVERIFY(tab->test_code_button->isEnabled());
        QVERIFY(tab->_find_action(QStringLiteral("test"))->toolbar_action->isEnabled());
    }

    // ---- the language

    void language_switch_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("on_worker");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("sql");
        QTest::addColumn<bool>("rename_fails");
        QTest::newRow("offline") << "a\n1\n" << false << false << QMessageBox::No << QStringList{"Online"} << false << false;
        QTest::newRow("local data, no upload") << "a\n1\n" << true << false << QMessageBox::No << QStringList{"Ruzid Ivedur required"}
                                               << false << false;
        QTest::newRow("local data, upload") << "a\n1\n" << true << false << QMessageBox::Yes
                                            << QStringList{"Ruzid Ivedur required", "Info"} << false << false;
        QTest::newRow("names to rename, declined") << "a b,c\n1,2\n" << true << true << QMessageBox::No << QStringList{"SQL friendly"}
                                                   << false << false;
        QTest::newRow("names to rename, accepted") << "a b,c\n1,2\n" << true << true << QMessageBox::Yes
                                                   << QStringList{"SQL friendly"} << true << false;
        // The worker's step error is the worksheet's own box; the code tab stays in Python with its old grid.
        QTest::newRow("names to rename, accepted, rename fails")
            << "a b,c\n1,2\n" << true << true << QMessageBox::Yes << QStringList{"SQL friendly", "Error"} << false << true;
        QTest::newRow("names fine") << "a,c\n1,2\n" << true << true << QMessageBox::No << QStringList{} << true << false;
    }
    void language_switch() {
        QFETCH(QString, csv);
        QFETCH(bool, online);
        QFETCH(bool, on_worker);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QStringList, titles);
        QFETCH(bool, sql);
        QFETCH(bool, rename_fails);
        if (!online) worker_fleet_glbl().set_region_list({});
        ModalWatcher watcher;
        watcher.answer = [answer](const BoxSeen&) { return answer; };
        // The upload opens the worksheet's worker configuration dialog: closed unconfirmed.
        int dialogs = 0;
        watcher.other = [&](QWidget* w) {
            ++dialogs;
            static_cast<QDialog*>(w)->reject();
        };
        WSTab* ws = sheet(csv, on_worker);
        QVERIFY(ws);
        CodeTab* tab = gpt_tab(ws);
        QVERIFY(tab);
        const QStringList columns_before = ws->wsm->ws()->df().columns();
        const QStringList grid_before = tab->grid_model ? tab->grid_model->df().columns() : QStringList();
        if (rename_fails) {
            // Steps run only on the worker, so the rename is the worker's; a worker cannot be made to fail it on
            // demand: this one step request is refused before it leaves.
            vantoracore::SamplingSettings settings = ws->wsm->ws()->sampling_settings();
            settings.run_steps_only_on_cloud = true;
            ws->wsm->ws()->set_sampling_settings(settings);
            worker->fail_next(QStringLiteral("RunStepsRequest"));
        }
        QSignalSpy combo_texts(tab->gpt_engine_combo, &QComboBox::currentTextChanged);
        tab->gpt_engine_combo->setCurrentText(CodeTab::GPT_SQL);
        if (sql) QTRY_VERIFY_WITH_TIMEOUT(tab->is_sql, 60000);
        if (rename_fails) {
            QVERIFY(vnt_test::settled(ws, 60000));
            QTRY_COMPARE_WITH_TIMEOUT(tab->gpt_engine_combo->currentText(), CodeTab::GPT_PYTHON, 10000);
            QCOMPARE(worker->request_count(QStringLiteral("RunStepsRequest")), 1);
            QCOMPARE(ws->wsm->ws()->df().columns(), columns_before);
            if (tab->grid_model) QCOMPARE(tab->grid_model->df().columns(), grid_before);
            QVERIFY(tab->code_python_text_edit->isVisible());
            QVERIFY(!tab->code_sql_text_edit->isVisible());
        }
        QTest::qWait(100);
        QStringList seen;
        for (const BoxSeen& b : watcher.boxes) seen << b.title;
        QCOMPARE(seen, titles);
        QCOMPARE(tab->is_sql, sql);
        QCOMPARE(tab->is_python, !sql);
        QCOMPARE(tab->gpt_engine_combo->currentText(), sql ? CodeTab::GPT_SQL : CodeTab::GPT_PYTHON);
        QCOMPARE(tab->engine_combo->currentText(), sql ? CodeTab::RUN_ON_NODE : CodeTab::RUN_LOCAL);
        // Every refusal puts the combo back to "Python", once (that change reaches the spy first when it is made
        // inside the handler of the choice).
        if (!sql) {
            QCOMPARE(combo_texts.size(), 2);
            QStringList texts{combo_texts[0][0].toString(), combo_texts[1][0].toString()};
            texts.sort();
            QCOMPARE(texts, (QStringList{CodeTab::GPT_PYTHON, CodeTab::GPT_SQL}));
        }
        if (titles.contains(QStringLiteral("Info"))) {
            QCOMPARE(dialogs, 1);
            QCOMPARE(watcher.boxes.last().text,
                     QStringLiteral("Please close the GPT tab and re-open after uploading your data to the Ruzid Ivedur is completed."));
        }
        if (sql) {
            // The grid shows the worksheet's rows under its (possibly renamed) columns.
            QCOMPARE(tab->grid_model->df().columns(), ws->wsm->ws()->df().columns());
            QVERIFY(!ws->wsm->ws()->df().columns().contains(QStringLiteral("a b")));
            QVERIFY(tab->code_sql_text_edit->isVisible());
            QVERIFY(!tab->code_python_text_edit->isVisible());
            QCOMPARE(tab->comment_text, QStringLiteral("--"));
        }
    }

    // SQL generated on a worksheet on a worker: the placeholder becomes its table, the test runs there unasked.
    void generated_sql_runs_on_the_worker() {
        ModalWatcher watcher;
        WSTab* ws = sheet(QStringLiteral("n,s\n1,a\n2,b\n3,c\n"), true, QStringLiteral("Orders"));
        QVERIFY(ws);
        CodeTab* tab = gpt_tab(ws);
        QVERIFY(tab);
        tab->gpt_engine_combo->setCurrentText(CodeTab::GPT_SQL);
        QTRY_VERIFY_WITH_TIMEOUT(tab->is_sql, 30000);
        tab->gpt_text_edit->setPlainText(QStringLiteral("count the rows"));
        test_gpt(tab);
        QVERIFY(tab->console_text_edit->toPlainText().startsWith(QStringLiteral("Starting SQL GPT for query at ")));
        QVERIFY(generated(tab));
        QVERIFY(tested(tab));
        QCOMPARE(tab->code_sql_text_edit->toPlainText(),
                 QStringLiteral("-- count the rows\nSELECT COUNT(*) AS row_count\nFROM \"orders\"\n\n-- GPT request:\n-- count the rows\n"));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        QVERIFY2(tab->test_code_thread->op_result.success, qPrintable(tab->test_code_thread->op_result.msg.value_or(QString())));
        QCOMPARE(tab->grid_model->df().columns(), QStringList{"row_count"});
        QCOMPARE(vnt_test::column_texts(tab->grid_model->df(), QStringLiteral("row_count")), QStringList{"3"});
    }
};

VNT_TEST_MAIN(TestScriptTabGpt)
#include "test_script_tab_gpt.moc"
