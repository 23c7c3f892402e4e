// Deploy: the dependency flow of joined worksheets (cycles, fan-out, diamonds, the depth limit), the page
// requests that show the generated code (notebook and workflow suffixes, the file walk), and the command
// through the worksheet's menu on a real local worker (dialog answers, template and engine lists, flow).
#include "sheet_fixture.h"
#include "sheet_worker_fixture.h"
#include "special_files.h"
#include "test_common.h"
#include "real_worker.h"
#include "worker_double.h"

#include "base/signal_hub.h"
#include "dialogs/code_export_dialog.h"
#include "fleet/worker_fleet.h"
#include "frame/tab_deck.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"
#include "ui_ui_code_export_form.h"

#include "vantoracore/api_def_analytics.h"
#include "vantoracore/codegen.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/step.h"
#include "vantoracore/utils.h"
#include "vantoracore/worksheet.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLineEdit>

using vantoracore::CloudNodePtr;
using vantoracore::DataFrame;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vantoracore::WorksheetManager;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;
using WSMPtr = std::shared_ptr<WorksheetManager>;

namespace {

// Compared word for word with the exception's message, and looked for in the box that the deploy
// command shows for a circle.
const QString LOOP = QStringLiteral("Infinite loop detected. Did you join worksheets recursively?");

// Carries only the uuid of the right worksheet. The tests put it straight into a step list and do
// not run the join, so no join columns are given.
Step join_of(const QString& right_uuid) {
    return Step(StepType::JOIN, {{StepParam::RIGHT_WS_UUID, right_uuid}});
}

// Worksheets named by letters; "W>A" makes W join A (in the order given); `closed` ones are not open,
// `unexported` ones never exported their data.
struct Sheets {
    // Holds every worksheet that was mentioned, closed ones included, so uuid() and letters() work
    // for those too. `open` is the subset handed to the flow functions.
    QMap<QString, WSMPtr> by_name;
    std::vector<WSMPtr> open;

    Sheets(const QString& joins, const QString& closed = {}, const QString& unexported = {}) {
        // Makes a worksheet at its first mention and returns the same one afterwards, so "W>A A>C"
        // gives three worksheets and both joins speak of the same A.
        const auto get = [this](const QString& name) {
            if (!by_name.contains(name)) {
                auto m = std::make_shared<WorksheetManager>();
                m->set_tab_name(name);
                by_name.insert(name, m);
            }
            return by_name.value(name);
        };
        get(QStringLiteral("W"));
        // An empty text has no parts, which leaves W alone without joins. The order of the parts
        // is the order of the JOIN steps, and the flow lists its branches in that order.
        for (const QString& join : joins.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QStringList ends = join.split(QLatin1Char('>'));
            const WSMPtr left = get(ends[0]);
            const WSMPtr right = get(ends[1]);
            std::vector<Step> steps = left->ws()->step_list();
            steps.push_back(join_of(right->ws()->ws_uuid()));
            left->ws()->set_step_list(steps);
        }
        // Both lists are plain texts searched for the name, so a name that is part of another one
        // would match as well: "A" would be found in a list that holds only "A1". New rows need
        // names that do not contain each other.
        for (auto it = by_name.begin(); it != by_name.end(); ++it) {
            if (!unexported.contains(it.key())) it.value()->ws()->set_export_data_step(Step(StepType::SAVE));
            if (!closed.contains(it.key())) open.push_back(it.value());
        }
    }
    QString uuid(const QString& name) const { return by_name.value(name)->ws()->ws_uuid(); }
    // The flow text with letters put back for uuids.
    QString letters(QString flow) const {
        // Only uuids are replaced, so the arrows, commas and brackets of the flow stay as they
        // were generated.
        for (auto it = by_name.begin(); it != by_name.end(); ++it) flow.replace(it.value()->ws()->ws_uuid(), it.key());
        return flow;
    }
};

// The members are filled by position from the open-page signal. Four of them are strings, so a
// changed order would still compile and mix up the values.
struct PageRequest {
    QString service, tab_name, suffix, tool_tip;
    CloudNodePtr node;
};

}  // namespace

// QObject has to stay the first base class, as moc requires. SheetWorkerCase brings the harness,
// the dialog watcher, the recording worker and the real one; this class adds the record of pages
// that the tab asks to open.
class TestSheetExportCode : public QObject, vnt_test::SheetWorkerCase {
    Q_OBJECT

    std::unique_ptr<QObject> context;
    // Filled by the handler connected in init(), in the order of the requests, which several tests
    // compare.
    QList<PageRequest> pages;


    // A tab over a few rows whose worksheet's worker is `node` (none: no worker); not loaded on a worker.
    WSTab* tab_on(const CloudNodePtr& node, const QString& name = QStringLiteral("Sheet")) {
        return h->memory_tab(vnt_test::small_frame(), name, node);
    }

    WSTab* worker_tab(const QString& name) {
        WSTab* tab = load_worker_csv(QByteArrayLiteral("id,v\n1,2\n3,4\n"), name);
        // Callers check for this nullptr; the deck below must not get an entry for a tab that
        // failed to load.
        if (!tab) return nullptr;
        // Open in the deck as the window's own tabs are, for the list of open worksheets.
        set_tab_kind(tab, TabKind::WORKSHEET);
        // The deploy command finds joined worksheets through this list, so a tab left out of it
        // would count as closed and drop out of the flow. cleanup() has to empty the list again.
        h->fixture->win->tab_deck->tab_list.append(tab);
        return tab;
    }

    static void trigger_deploy(WSTab* tab) {
        TabAction* action = tab->_find_action(QStringLiteral("export_code"));
        QVERIFY(action && action->toolbar_action);
        action->toolbar_action->trigger();
    }

    // Answers the code export dialog: template and engine by their buttons, the name typed; OK.
    void answer_export(const QString& templ, const QString& engine, const std::optional<QString>& name, bool view = true,
                       QString* proposed_name = nullptr, QString* default_engine = nullptr) {
        // The handler holds its parameters by value, since it runs only after this function has
        // returned. The two output pointers are copied as pointers, so the strings behind them
        // must live until the dialog has been answered.
        watcher->other = [=](QWidget* w) {
            auto* dialog = qobject_cast<CodeExportDialog*>(w);
            if (!dialog) {
                static_cast<QDialog*>(w)->reject();
                return;
            }
            Ui::ui_code_export_form& ui = *dialog->ui;
            // Both defaults are read before anything is clicked or typed; afterwards the dialog
            // would show the test's own choices.
            if (proposed_name) *proposed_name = ui.export_name_edit->text();
            if (default_engine)
                for (QCheckBox* box : {ui.pandasCheckBox, ui.daskCheckBox, ui.rapidsCheckBox, ui.rapidsDaskCheckBox, ui.sparkCheckBox})
                    if (box->isChecked()) *default_engine = box->objectName();
            const QMap<QString, QCheckBox*> templates{{"JUPYTER", ui.jupyterCheckBox}, {"PYTHON_LIB", ui.pythonLibCheckBox},
                                                      {"AIRFLOW", ui.airflowCheckBox}};
            const QMap<QString, QCheckBox*> engines{{"PANDAS", ui.pandasCheckBox}, {"DASK", ui.daskCheckBox},
                                                    {"RAPIDS", ui.rapidsCheckBox}, {"RAPIDS_DASK", ui.rapidsDaskCheckBox},
                                                    {"SPARK", ui.sparkCheckBox}};
            // "none" clears the boxes directly. A named template is chosen with a real click, so
            // that the dialog's own handling of a click takes part.
            if (templ == QLatin1String("none"))
                for (QCheckBox* box : templates) box->setChecked(false);
            else
                QTest::mouseClick(templates.value(templ), Qt::LeftButton);
            QTest::mouseClick(engines.value(engine), Qt::LeftButton);
            // No value keeps the proposed name, while an empty text is typed as such; the two are
            // separate cases in deploy_answers.
            if (name) ui.export_name_edit->setText(*name);
            ui.view_exported_code_check->setChecked(view);
            dialog->accept();
        };
    }

    // A finished code export job as the worker would leave it.
    ExportCodeThread* finished_job(WSTab* tab, const QStringList& files, bool view, bool airflow, bool success = true,
                                   bool multiple = false) {
        // The thread is built but not started. The result fields are filled in by hand and the tab
        // is pointed at the job, so _on_export_code_finished() can be tested on chosen outcomes
        // without generating any code.
        auto* job = new ExportCodeThread(tab->main_frame(), {.wsm_list = std::vector<WSMPtr>{tab->wsm},
                                                             .engine_list = QStringList{"PANDAS"},
                                                             .template_list = airflow ? QStringList{"AIRFLOW", "PYTHON_LIB"}
                                                                                      : QStringList{"JUPYTER"},
                                                             .export_name = QStringLiteral("sales flow"),
                                                             .view_exported_code_after_complete = view,
                                                             .success_msg = QStringLiteral("Code export completed."),
                                                             .error_msg = QStringLiteral("Could not export code.")});
        job->result_file_list = files;
        job->op_result = success ? vantoracore::OPResult::ok(QStringLiteral("Code location in Ruzid Ivedur:\n"))
                                 : vantoracore::OPResult::fail(QStringLiteral("Could not export code."), QStringLiteral("worker said no"));
        // Marks an export whose files lie on more than one worker, which earns the warning box
        // checked in failure_then_several_workers_warning.
        job->generated_code_on_multiple_nodes = multiple;
        tab->export_code_thread = job;
        return job;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        QVERIFY(launch_agent(QStringLiteral("export")));
    }
    void cleanupTestCase() { workers.stop_all(); }
    void init() {
        // Comes first: open_case() prepares the harness and the watcher that the rest of the test
        // relies on.
        open_case();
        pages.clear();
        context = std::make_unique<QObject>();
        // Stands in the place of the window that would open the page. The signal hub is global, so
        // the connection hangs on `context`, which cleanup() destroys before the case is closed.
        app_status_glbl().signals->connect_to_on_open_ext_svc_web_page(
            context.get(), [this](const QString& svc, const CloudNodePtr& node, const QString& name, const QString& suffix,
                                  const QString& tip) { pages.append({svc, name, suffix, tip, node}); });
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
    }
    void cleanup() {
        h->fixture->win->tab_deck->tab_list.clear();  // the harness owns its tabs
        context.reset();
        close_case();
    }

    // ---- dependency flow -------------------------------------------------------------------------------

    void flow_of_joined_worksheets_data() {
        QTest::addColumn<QString>("joins");
        QTest::addColumn<QString>("closed");
        QTest::addColumn<QString>("unexported");
        QTest::addColumn<QString>("flow");
        // Upstream worksheets stand on the left of an arrow and a worksheet's own joins share a
        // pair of brackets. With W>A W>B A>C, A's branch is "C >> A", which stands beside B as "[C
        // >> A, B] >> W".
        QTest::newRow("nothing joined") << "" << "" << "" << "W";
        QTest::newRow("one") << "W>A" << "" << "" << "A >> W";
        QTest::newRow("two side by side") << "W>A W>B" << "" << "" << "[A, B] >> W";
        QTest::newRow("chain") << "W>A A>C" << "" << "" << "C >> A >> W";
        QTest::newRow("mixed") << "W>A W>B A>C" << "" << "" << "[C >> A, B] >> W";
        // A single joined worksheet normally gets no brackets, as the chain shows, but here A's
        // own flow "[B, C] >> A" begins with a list and is bracketed once more.
        QTest::newRow("nested list bracketed again") << "W>A A>B A>C" << "" << "" << "[[B, C] >> A] >> W";
        QTest::newRow("joined twice") << "W>A W>A" << "" << "" << "[A, A] >> W";
        QTest::newRow("closed tab") << "W>A" << "A" << "" << "W";
        // C is exported and open, yet it vanishes with A: a worksheet that is left out is not
        // followed any further.
        QTest::newRow("never exported, with its upstream") << "W>A A>C" << "" << "A" << "W";
        // C is written once for each path that leads to it. The flow is a text of paths, not a
        // list of unique worksheets.
        QTest::newRow("diamond") << "W>A W>B A>C B>C" << "" << "" << "[C >> A, C >> B] >> W";
        // W has no export step, so A's join back to it is dropped as any join to an unexported
        // worksheet would be, and the walk does not come round to W again. With W exported the
        // same joins are an error, as the next test shows.
        QTest::newRow("cycle to an unexported top is cut") << "W>A A>W" << "" << "W" << "A >> W";
        QTest::newRow("the top needs no export") << "W>A" << "" << "W" << "A >> W";
    }
    void flow_of_joined_worksheets() {
        QFETCH(QString, joins);
        QFETCH(QString, closed);
        QFETCH(QString, unexported);
        QFETCH(QString, flow);
        // The tab only lends its method: the worksheets that matter are those passed in, and the
        // tab's own worksheet is not among them.
        WSTab* tab = tab_on(nullptr);
        QVERIFY(tab);
        const Sheets sheets(joins, closed, unexported);
        QCOMPARE(sheets.letters(tab->_generate_dag_flow(sheets.open, sheets.uuid(QStringLiteral("W")))), flow);
    }

    void join_cycles_end_in_the_loop_error_data() {
        QTest::addColumn<QString>("joins");
        // Every worksheet in these rows is open and exported, which a cycle needs in order to be
        // followed. The second row has its cycle below the top, so comparing with W alone would
        // not find it.
        QTest::newRow("back to the top") << "W>A A>W";
        QTest::newRow("two joined to each other") << "W>A A>B B>A";
        QTest::newRow("self join") << "W>A A>A";
    }
    void join_cycles_end_in_the_loop_error() {
        QFETCH(QString, joins);
        WSTab* tab = tab_on(nullptr);
        QVERIFY(tab);
        const Sheets sheets(joins);
        // Caught by hand instead of with the exception macro, because the message has to be
        // compared too.
        try {
            tab->_generate_dag_flow(sheets.open, sheets.uuid(QStringLiteral("W")));
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.message(), LOOP);
        }
    }

    void cycle_under_wide_fan_out_ends_at_once() {
        // Thirty layers of two worksheets, each joining both of the next layer, the last joining back to the
        // top: a walk of every path would never end.
        WSTab* tab = tab_on(nullptr);
        QVERIFY(tab);
        QStringList joins{QStringLiteral("W>L0a"), QStringLiteral("W>L0b")};
        // The loop joins layers 0 to 28 to the next one, so the last layer is 29. For layer 0, "a"
        // and "b" the text is "L0a>L1b".
        for (int layer = 0; layer < 29; ++layer)
            for (const char* from : {"a", "b"})
                for (const char* to : {"a", "b"})
                    joins << QStringLiteral("L%1%2>L%3%4").arg(layer).arg(QLatin1String(from)).arg(layer + 1).arg(QLatin1String(to));
        joins << QStringLiteral("L29a>W") << QStringLiteral("L29b>W");
        const Sheets sheets(joins.join(QLatin1Char(' ')));
        // With two choices in each of thirty layers there are 2^30 paths to the bottom, so this
        // returns in reasonable time only if a worksheet that was already checked is not walked
        // again on every path.
        QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, tab->_generate_dag_flow(sheets.open, sheets.uuid(QStringLiteral("W"))));

        // Without the cycle every path is written out: ten layers give each bottom worksheet 2^9 places.
        QStringList small{QStringLiteral("W>L0a"), QStringLiteral("W>L0b")};
        for (int layer = 0; layer < 9; ++layer)
            for (const char* from : {"a", "b"})
                for (const char* to : {"a", "b"})
                    small << QStringLiteral("L%1%2>L%3%4").arg(layer).arg(QLatin1String(from)).arg(layer + 1).arg(QLatin1String(to));
        Sheets acyclic(small.join(QLatin1Char(' ')));
        const QString flow = acyclic.letters(tab->_generate_dag_flow(acyclic.open, acyclic.uuid(QStringLiteral("W"))));
        QVERIFY(flow.endsWith(QStringLiteral(" >> W")));
        // A path to L9a picks one of two worksheets in each of the layers 0 to 8, and 2^9 is 512.
        // L0a sits next to the top and is reached only from W, hence a single place.
        QCOMPARE(flow.count(QStringLiteral("L9a")), 512);
        QCOMPARE(flow.count(QStringLiteral("L0a")), 1);
    }

    void depth_limit_data() {
        QTest::addColumn<int>("levels");    // worksheets below the top in one chain
        QTest::addColumn<bool>("last_joins");  // the deepest one has a join of its own (to a closed worksheet)
        QTest::addColumn<bool>("fails");
        QTest::newRow("500 levels") << 500 << false << false;
        // The limit is met when the walk has to go below level 500. Worksheet 500 may end the
        // chain, but a join of its own is enough to fail, even one that leads to a closed
        // worksheet and would add nothing to the flow.
        QTest::newRow("500 levels, the last joining on") << 500 << true << true;
        QTest::newRow("501 levels") << 501 << false << true;
    }
    void depth_limit() {
        QFETCH(int, levels);
        QFETCH(bool, last_joins);
        QFETCH(bool, fails);
        WSTab* tab = tab_on(nullptr);
        QVERIFY(tab);
        QStringList joins{QStringLiteral("W>C1")};
        // The chain runs from C1 to C followed by the number of levels: with 500 levels the last
        // join added here is "C499>C500".
        for (int i = 1; i < levels; ++i) joins << QStringLiteral("C%1>C%2").arg(i).arg(i + 1);
        if (last_joins) joins << QStringLiteral("C%1>Gone").arg(levels);
        const Sheets sheets(joins.join(QLatin1Char(' ')), QStringLiteral("Gone"));
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, tab->_generate_dag_flow(sheets.open, sheets.uuid(QStringLiteral("W"))));
            return;
        }
        const QString flow = sheets.letters(tab->_generate_dag_flow(sheets.open, sheets.uuid(QStringLiteral("W"))));
        QVERIFY(flow.startsWith(QStringLiteral("C%1 >> C%2 >> ").arg(levels).arg(levels - 1)));
        QVERIFY(flow.endsWith(QStringLiteral("C1 >> W")));
        // A chain of 500 worksheets and the top has 501 names and so 500 arrows. The flow starts
        // at the deepest one, "C500 >> C499 >> ".
        QCOMPARE(flow.count(QStringLiteral(" >> ")), levels);
    }

    void final_flow_details_data() {
        QTest::addColumn<QString>("joins");
        // The order is that of the first appearance in the flow, which puts an upstream worksheet
        // before the one that joins it. For "[C >> A, B] >> W" that is C, A, B, W.
        QTest::addColumn<QString>("names");  // the worksheets to export, by letter
        QTest::addColumn<QString>("flow");
        QTest::newRow("single") << "" << "W" << "W";
        QTest::newRow("chain, upstream first") << "W>A A>C" << "C A W" << "C >> A >> W";
        // The flow keeps both places of A, but the worksheet is listed once and so exported once.
        QTest::newRow("joined twice, listed once") << "W>A W>A" << "A W" << "[A, A] >> W";
        QTest::newRow("mixed") << "W>A W>B A>C" << "C A B W" << "[C >> A, B] >> W";
    }
    void final_flow_details() {
        QFETCH(QString, joins);
        QFETCH(QString, names);
        QFETCH(QString, flow);
        WSTab* tab = tab_on(nullptr);
        QVERIFY(tab);
        Sheets sheets(joins);
        // Code-friendly names differ from the letters.
        for (auto it = sheets.by_name.begin(); it != sheets.by_name.end(); ++it) it.value()->set_tab_name(QStringLiteral("ws ") + it.key());
        const QString with_uuids = tab->_generate_dag_flow(sheets.open, sheets.uuid(QStringLiteral("W")));
        // Works on the text that _generate_dag_flow made: it finds the worksheets behind the uuids
        // and puts their code-friendly names in place of them.
        const auto [list, final_flow] = WSTab::_get_final_dag_flow_details(sheets.open, with_uuids);
        // The result holds pointers, so each one is turned back into its letter by identity; the
        // tab names were changed above and no longer match.
        QStringList listed;
        for (const WSMPtr& m : list)
            for (auto it = sheets.by_name.begin(); it != sheets.by_name.end(); ++it)
                if (it.value() == m) listed << it.key();
        QCOMPARE(listed.join(QLatin1Char(' ')), names);
        QString expected = flow;
        // The pattern takes single capital letters that stand alone, so "C >> A" becomes "ws_C >>
        // ws_A". The space in the tab name "ws C" is expected as an underscore.
        expected.replace(QRegularExpression(QStringLiteral("\\b([A-Z])\\b")), QStringLiteral("ws_\\1"));
        QCOMPARE(final_flow, expected);

        const auto [empty_list, empty_flow] = WSTab::_get_final_dag_flow_details(sheets.open, QString());
        QVERIFY(empty_list.empty());
        QCOMPARE(empty_flow, QString());
    }

    // ---- pages of the generated code -------------------------------------------------------------------

    void notebook_suffix_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("simple");
        QTest::addColumn<bool>("local_test");
        QTest::addColumn<QString>("suffix");
        const QString home = QDir::homePath();
        // A simple page uses /doc/tree/ and a full one /lab/tree/. The worker's home folder is cut
        // off the front, since the service counts paths from there.
        QTest::newRow("worker home") << "/home/ubuntu/team/flow.ipynb" << true << false << "/doc/tree/team/flow.ipynb";
        // The home text is cut only at the start of a path. Here it stands in the middle, so the
        // whole path is appended with its leading slash, which gives the double slash.
        QTest::newRow("elsewhere keeps the home text") << "/data/home/ubuntu/x.py" << false << false << "/lab/tree//data/home/ubuntu/x.py";
        QTest::newRow("local home, separator kept") << home + "/work/flow.ipynb" << false << true << "/lab/tree//work/flow.ipynb";
        // An unescaped "#" would begin the fragment of the address and "?" its query, so the rest
        // of the file name would be lost. The slashes between folders stay as they are.
        QTest::newRow("space, hash and question mark")
            << "/home/ubuntu/my code/a#b?.py" << true << false << "/doc/tree/my%20code/a%23b%3F.py";
    }
    void notebook_suffix() {
        QFETCH(QString, path);
        QFETCH(bool, simple);
        QFETCH(bool, local_test);
        QFETCH(QString, suffix);
        // The local test node takes the home folder of this machine as its own, which the third
        // row needs; the other rows use a node with the usual worker home.
        CloudNodePtr node = local_test ? CloudNodePtr(std::make_shared<vantoracore::LocalTestCloudNode>()) : vnt_test::make_test_node();
        node->name = QStringLiteral("w1");
        WSTab* tab = tab_on(node);
        QVERIFY(tab);
        tab->_on_open_node_file_with_notebook(path, simple);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].service, QStringLiteral("jupyter_lab"));
        QCOMPARE(pages[0].tab_name, QStringLiteral("w1 notebook"));
        QCOMPARE(pages[0].tool_tip, QStringLiteral("jupyter notebook on w1"));
        QCOMPARE(pages[0].suffix, suffix);
        QCOMPARE(pages[0].node.get(), node.get());
    }

    void cloud_check_without_default_configuration() {
        WSTab* tab = tab_on(nullptr);
        QVERIFY(tab);
        // Checks the precondition first, so the result below is known to come from a missing
        // configuration and not from an inactive one.
        QVERIFY(!worker_fleet_glbl().get_default_cloud_conf());
        QVERIFY(!tab->_is_cloud_active());
    }

    void workflow_page_data() {
        QTest::addColumn<QString>("dag_id");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << "sales_flow" << "/dags/sales_flow/graph";
        // Space, "#" and "?" are escaped for the same reason as in notebook paths, while a slash
        // inside the id is left alone.
        QTest::newRow("space, hash, question mark, slash") << "a b#c?d/e" << "/dags/a%20b%23c%3Fd/e/graph";
    }
    void workflow_page() {
        QFETCH(QString, dag_id);
        QFETCH(QString, suffix);
        CloudNodePtr node = vnt_test::make_test_node(QStringLiteral("w1"));
        WSTab* tab = tab_on(node);
        QVERIFY(tab);
        tab->_open_airflow(dag_id);
        QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 1, 60000);  // at most the poll's 30 s
        QCOMPARE(pages[0].service, QStringLiteral("airflow"));
        QCOMPARE(pages[0].tab_name, QStringLiteral("w1 Airflow"));
        QCOMPARE(pages[0].tool_tip, QStringLiteral("Airflow UI on w1"));
        QCOMPARE(pages[0].suffix, suffix);
    }

    void workflow_page_without_worker_says_so() {
        WSTab* tab = tab_on(nullptr);
        QVERIFY(tab);
        // The tab has no worker on which the page could be opened, so the message appears instead
        // and no page request follows.
        tab->_open_airflow(QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 60000);
        QCOMPARE(watcher->boxes[0].text,
                 QStringLiteral("Cannot locate the worksheet related to Airflow DAG.\n\nHave you closed the worksheet?"));
        QVERIFY(pages.isEmpty());
    }

    void generated_files_walk_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("view");
        QTest::addColumn<bool>("airflow");
        QTest::addColumn<QStringList>("suffixes");
        // This local string hides the harness of the same name within the function.
        const QString h = QStringLiteral("/home/ubuntu/");
        // `view` governs the workflow page as well: with it off nothing is opened, although the
        // job has a workflow.
        QTest::newRow("not asked to view") << QStringList{h + "x/a.py"} << false << true << QStringList{};
        QTest::newRow("no files, workflow still") << QStringList{} << true << true << QStringList{"/dags/sales%20flow/graph"};
        QTest::newRow("one file alone: simple") << QStringList{h + "x/a.py"} << true << false << QStringList{"/doc/tree/x/a.py"};
        // The files are walked from the last to the first and each folder gets one page. b.py is
        // met first and a.py is then skipped; because the folder holds more than one file, the
        // page is the full one.
        QTest::newRow("two in one folder: the later, full")
            << QStringList{h + "x/a.py", h + "x/b.py"} << true << false << QStringList{"/lab/tree/x/b.py"};
        QTest::newRow("two folders, last listed first")
            << QStringList{h + "x/a.py", h + "y/b.py", h + "x/c.py"} << true << false
            << QStringList{"/lab/tree/x/c.py", "/doc/tree/y/b.py"};
        // Files are counted by the text of the folder path. "/home/ubuntu/a" also begins
        // "/home/ubuntu/ab/z.py", so a/y.py counts two files and gets the full page, while ab/z.py
        // counts only itself and gets the simple one.
        QTest::newRow("prefix folder counts its sibling")
            << QStringList{h + "ab/z.py", h + "a/y.py"} << true << false << QStringList{"/lab/tree/a/y.py", "/doc/tree/ab/z.py"};
        // Deciding whether a folder was already shown goes by the whole folder: a2 still gets its
        // page after a, although the text of one begins the other. a/y.py is skipped because
        // a/q.py stood for that folder.
        QTest::newRow("sibling sharing the prefix text")
            << QStringList{h + "a/y.py", h + "a2/z.py", h + "a/q.py"} << true << false
            << QStringList{"/lab/tree/a/q.py", "/doc/tree/a2/z.py"};
        // The DAG exists three times here, and only the copy in the home's dags folder opens. The
        // spark folder's w.py still gets the full page, since the DAG in the subfolder counts
        // among the files under that path.
        QTest::newRow("workflow's DAG once, the copy the service reads")
            << QStringList{h + "exports/e/pandas/w.py", h + "exports/e/pandas/README.md", h + "exports/e/pandas/dags/sales flow.py",
                           h + "exports/e/spark/w.py", h + "exports/e/spark/dags/sales flow.py", h + "dags/sales flow.py"}
            << true << true
            << QStringList{"/doc/tree/dags/sales%20flow.py", "/lab/tree/exports/e/spark/w.py", "/lab/tree/exports/e/pandas/README.md",
                           "/dags/sales%20flow/graph"};
        QTest::newRow("a DAG of another name is a file as any other")
            << QStringList{h + "exports/e/pandas/dags/other.py", h + "dags/sales flow.py"} << true << true
            << QStringList{"/doc/tree/dags/sales%20flow.py", "/doc/tree/exports/e/pandas/dags/other.py", "/dags/sales%20flow/graph"};
        QTest::newRow("workflow after the notebooks")
            << QStringList{h + "x/a.py"} << true << true << QStringList{"/doc/tree/x/a.py", "/dags/sales%20flow/graph"};
    }
    void generated_files_walk() {
        QFETCH(QStringList, files);
        QFETCH(bool, view);
        QFETCH(bool, airflow);
        QFETCH(QStringList, suffixes);
        WSTab* tab = tab_on(vnt_test::make_test_node(QStringLiteral("w1")));
        QVERIFY(tab);
        // Puts the tab in the busy state it has while an export runs, so the ready() check below
        // proves that the finish handler released it.
        tab->set_ready(false);
        finished_job(tab, files, view, airflow);
        tab->_on_export_code_finished();
        QVERIFY(tab->ready());
        QTRY_COMPARE_WITH_TIMEOUT(pages.size(), suffixes.size(), 60000);
        // The wait above ends as soon as the expected number is reached, at once when it is zero.
        // This pause gives a surplus page the time to arrive and be caught.
        QTest::qWait(100);
        QStringList got;
        for (const PageRequest& p : pages) got << p.suffix;
        QCOMPARE(got, suffixes);
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);  // the result always as a popup
        QVERIFY(watcher->boxes[0].text.contains(QStringLiteral("Code export completed.")));
    }

    void failure_then_several_workers_warning() {
        WSTab* tab = tab_on(vnt_test::make_test_node(QStringLiteral("w1")));
        QVERIFY(tab);
        // The job asks for both the notebooks and the workflow page, has failed, and is marked as
        // spread over several workers. Failure wins over the wish to view: two boxes appear, in
        // this order, and no page.
        finished_job(tab, {QStringLiteral("/home/ubuntu/x/a.py")}, true, true, false, true);
        tab->_on_export_code_finished();
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 2, 20000);
        QVERIFY(watcher->boxes[0].text.contains(QStringLiteral("Could not export code.")));
        QCOMPARE(watcher->boxes[1].text, QStringLiteral("Some of the generated code are not on the same node.\n\n"
                                                        "Please manually copy files to one of the selected Ruzid Ivedurs."));
        QVERIFY(pages.isEmpty());
        QVERIFY(tab->ready());
    }

    // ---- the command -----------------------------------------------------------------------------------

    void deploy_answers_data() {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("typed");  // "-" keeps the proposed name
        QTest::addColumn<QStringList>("templates");
        QTest::addColumn<QString>("export_name");
        QTest::addColumn<bool>("with_flow");
        // A notebook alone gets neither a flow nor the joined worksheet. The proposed name is the
        // tab's "Sales 2024" with its space turned into an underscore.
        QTest::newRow("notebook, pandas") << "JUPYTER" << "PANDAS" << "-" << QStringList{"JUPYTER"} << "Sales_2024" << false;
        QTest::newRow("library, dask, stars removed")
            << "PYTHON_LIB" << "DASK" << "my*flow_*x" << QStringList{"PYTHON_LIB"} << "myflow_x" << true;
        // Stars are removed first: "my*flow_*x" in the row above becomes "myflow_x", while "***"
        // leaves nothing and falls back to the proposed name, just as an empty text does.
        QTest::newRow("workflow carries the library, spark")
            << "AIRFLOW" << "SPARK" << "***" << QStringList{"AIRFLOW", "PYTHON_LIB"} << "Sales_2024" << true;
        QTest::newRow("rapids with dask, empty name")
            << "JUPYTER" << "RAPIDS_DASK" << "" << QStringList{"JUPYTER"} << "Sales_2024" << false;
    }
    void deploy_answers() {
        QFETCH(QString, templ);
        QFETCH(QString, engine);
        QFETCH(QString, typed);
        QFETCH(QStringList, templates);
        QFETCH(QString, export_name);
        QFETCH(bool, with_flow);
        WSTab* a = worker_tab(QStringLiteral("Region A"));
        QVERIFY(a);
        // Without an export step the joined worksheet would be left out of the flow, and the rows
        // that expect "Region_A >> Sales_2024" would see one worksheet only.
        a->wsm->ws()->set_export_data_step(Step(StepType::SAVE));
        WSTab* w = worker_tab(QStringLiteral("Sales 2024"));
        QVERIFY(w);
        std::vector<Step> steps = w->wsm->ws()->step_list();
        steps.push_back(join_of(a->wsm->ws()->ws_uuid()));
        w->wsm->ws()->set_step_list(steps);

        QString proposed, default_engine;
        answer_export(templ, engine, typed == QLatin1String("-") ? std::nullopt : std::optional<QString>(typed), false, &proposed,
                      &default_engine);
        trigger_deploy(w);
        // The job is created only after the dialog has been answered, so it appears some time
        // after the command was triggered. The strings that the answer fills are complete once it
        // is there.
        QTRY_VERIFY_WITH_TIMEOUT(w->export_code_thread, 20000);
        ExportCodeThread* job = w->export_code_thread;
        QCOMPARE(proposed, QStringLiteral("Sales_2024"));
        QCOMPARE(default_engine, QStringLiteral("pandasCheckBox"));  // no engine configuration: pandas
        QCOMPARE(job->engine_list, QStringList{engine});
        QCOMPARE(job->template_list, templates);
        QCOMPARE(job->export_name, export_name);
        if (with_flow) {
            QCOMPARE(job->dag_flow, std::optional<QString>(QStringLiteral("Region_A >> Sales_2024")));
            QCOMPARE(job->wsm_list.size(), size_t(2));
            QCOMPARE(job->wsm_list[0], a->wsm);
            QCOMPARE(job->wsm_list[1], w->wsm);
        } else {
            // The optional is set and holds an empty text; an optional without a value would not
            // compare equal.
            QCOMPARE(job->dag_flow, std::optional<QString>(QString()));
            QCOMPARE(job->wsm_list.size(), size_t(1));
            QCOMPARE(job->wsm_list[0], w->wsm);
        }
        // A finished thread is not yet a finished command: the tab still has to handle the result,
        // free itself and show the box, hence the two further waits.
        QTRY_VERIFY_WITH_TIMEOUT(job->isFinished(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(w->ready(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!watcher->boxes.isEmpty(), 20000);  // the result always as a popup
        // Each worksheet of the list takes one request, so a flow of two sends two.
        QCOMPARE(worker->request_count(QStringLiteral("GenerateCodeRequest")), with_flow ? 2 : 1);
        // The popup is the success: where the code went, every worksheet's module among the files, nothing failed.
        QVERIFY2(job->op_result.success, qPrintable(job->op_result.msg.value_or(QString())));
        const BoxSeen box = watcher->boxes.last();
        QVERIFY2(box.text.contains(QStringLiteral("Code export completed.")), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("Code location in Ruzid Ivedur:\n")), qPrintable(box.text));
        QVERIFY2(!box.text.contains(QStringLiteral("failed")), qPrintable(box.text));
        // The folder is made of the export name and the engine in lower case:
        // ~/exports/myflow_x/dask/ for the second row. The modules inside are named after the
        // worksheets, not after the export.
        const QString folder = QStringLiteral("~/exports/%1/%2/").arg(export_name, engine.toLower());
        QStringList modules{QStringLiteral("vnt_ws_Sales_2024.py")};
        if (with_flow) modules << QStringLiteral("vnt_ws_Region_A.py");
        for (const QString& module : modules) QVERIFY2(box.text.contains(folder + module), qPrintable(box.text));
        if (templates.contains(QStringLiteral("JUPYTER")))
            QVERIFY2(box.text.contains(folder + QStringLiteral("Sales_2024.ipynb")), qPrintable(box.text));
    }

    void deploy_refusals_data() {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QString>("joins");
        QTest::addColumn<QString>("message");
        QTest::newRow("no template") << "none" << "" << "Please select at least one data platform and one code template to generate code.";
        QTest::newRow("joined in a circle") << "PYTHON_LIB" << "circle" << LOOP;
    }
    void deploy_refusals() {
        QFETCH(QString, templ);
        QFETCH(QString, joins);
        QFETCH(QString, message);
        WSTab* a = worker_tab(QStringLiteral("A"));
        WSTab* w = worker_tab(QStringLiteral("W"));
        QVERIFY(a && w);
        if (joins == QLatin1String("circle")) {
            // Both worksheets join each other and both have an export step. The second part
            // matters: a join back to an unexported worksheet is dropped from the flow and no
            // circle would be found.
            for (auto [from, to] : {std::pair{w, a}, std::pair{a, w}}) {
                std::vector<Step> steps = from->wsm->ws()->step_list();
                steps.push_back(join_of(to->wsm->ws()->ws_uuid()));
                from->wsm->ws()->set_step_list(steps);
                from->wsm->ws()->set_export_data_step(Step(StepType::SAVE));
            }
        }
        answer_export(templ, QStringLiteral("PANDAS"), std::nullopt);
        trigger_deploy(w);
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 20000);
        QVERIFY2(watcher->boxes[0].text.contains(message), qPrintable(watcher->boxes[0].text));
        // Both refusals come before any job exists, so nothing has to be undone and the tab is
        // ready as before.
        QVERIFY(!w->export_code_thread);
        QVERIFY(w->ready());
    }

    // A worksheet whose source the exported code cannot read: the worker refuses, and the box says why in its
    // words (no generic error prefix, no list's literal).
    void deploy_refused_by_the_worker_says_why() {
        // A new uuid in the name keeps repeated runs apart. The .json ending is the point of the
        // test: the tab itself loads such a file, but the export does not read it.
        const QString path = vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/refused-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
        QVERIFY(vnt_test::put_worker_file(agent, path, QByteArrayLiteral(R"([{"id":1,"v":2},{"id":3,"v":4}])")));
        WSTab* tab = h->make_tab(std::make_shared<vantoracore::NodeFileConnConf>(path), agent, QStringLiteral("From JSON"));
        tab->open();
        tab = vnt_test::SheetHarness::wait_loaded(tab, 30000);
        QVERIFY(tab);
        set_tab_kind(tab, TabKind::WORKSHEET);
        h->fixture->win->tab_deck->tab_list.append(tab);
        answer_export(QStringLiteral("JUPYTER"), QStringLiteral("PANDAS"), std::nullopt, false);
        trigger_deploy(tab);
        QTRY_VERIFY_WITH_TIMEOUT(tab->export_code_thread, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(tab->export_code_thread->isFinished(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!watcher->boxes.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 20000);
        QCOMPARE(watcher->boxes.last().text,
                 QStringLiteral("Could not export code.\n\nCode export reads CSV and text files only"));
        // The text `['` would be the start of a list printed as it is, a sign that the worker's
        // messages were passed on without being joined into words.
        QVERIFY(!tab->export_code_thread->op_result.details.value_or(QString()).contains(QStringLiteral("['")));
    }

    // A pipe, a socket, a device or a link on the worker where an exported file goes: the worker refuses the export
    // in its words, the box says so, and the node is left as it was (a save by rename would replace it).
    void deploy_never_replaces_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void deploy_never_replaces_what_is_not_a_file() {
        QFETCH(QString, kind);
        // The kinds may contain spaces, which the worker does not accept in an export name, so
        // they become underscores.
        const QString export_name = QStringLiteral("onto_") + QString(kind).replace(u' ', u'_');
        // Has to be exactly the file that this export will write: library template, pandas engine,
        // worksheet "w". At any other path the export would simply succeed and the test would
        // prove nothing.
        const QString rel = QStringLiteral("exports/%1/pandas/%2.py").arg(export_name, vantoracore::codegen::worksheet_module_name(QStringLiteral("w")));
        // The same place as seen from this machine: the home of the local worker takes the place
        // of the path that the worker names in its message.
        const QString local = vnt_test::WorkerFixture::home_of(agent) + QLatin1Char('/') + rel;
        QVERIFY(QDir().mkpath(QFileInfo(local).path()));
        const QString why = vnt_test::make_special_file(kind, local);
        // Some kinds cannot be created on every system; the helper then returns the reason, and
        // the row is skipped instead of failing.
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        WSTab* tab = worker_tab(QStringLiteral("w"));
        QVERIFY(tab);
        answer_export(QStringLiteral("PYTHON_LIB"), QStringLiteral("PANDAS"), export_name, false);
        trigger_deploy(tab);
        QTRY_VERIFY_WITH_TIMEOUT(tab->export_code_thread && tab->export_code_thread->isFinished(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!watcher->boxes.isEmpty(), 20000);
        QCOMPARE(watcher->boxes.last().text, QStringLiteral("Could not export code.\n\nCould not write %1/%2: it is not a regular file")
                                                 .arg(vantoracore::CoreDef::NODE_HOME_PATH, rel));
        // The message alone would not show that the node survived, so the node itself is checked
        // after the refusal.
        QVERIFY(vnt_test::special_file_unchanged(kind, local));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 20000);
    }

    void deploy_without_worker_offers_the_upload_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("No") << int(QMessageBox::No);
        QTest::newRow("Yes") << int(QMessageBox::Yes);
    }
    void deploy_without_worker_offers_the_upload() {
        QFETCH(int, answer);
        WSTab* tab = tab_on(nullptr);
        QVERIFY(tab);
        watcher->answer = [answer](const BoxSeen&) { return QMessageBox::StandardButton(answer); };
        QStringList dialogs;
        watcher->other = [&dialogs](QWidget* w) {
            // The class names are kept so that the test can tell the upload's dialog, expected
            // after Yes, from the code export dialog, which must not open without a worker.
            dialogs << QString::fromLatin1(w->metaObject()->className());
            static_cast<QDialog*>(w)->reject();
        };
        trigger_deploy(tab);
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 20000);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("Ruzid Ivedur required"));
        if (answer == QMessageBox::Yes) QTRY_VERIFY_WITH_TIMEOUT(!dialogs.isEmpty(), 20000);
        // The checks below are about things that must not happen, so late dialogs get some time to
        // appear before the list is read.
        QTest::qWait(200);
        QVERIFY(!dialogs.contains(QStringLiteral("CodeExportDialog")));
        // A dialog follows exactly when the answer was Yes.
        QCOMPARE(dialogs.isEmpty(), answer == QMessageBox::No);
        QVERIFY(!tab->export_code_thread);
    }

    void deploy_cancelled_starts_nothing() {
        WSTab* tab = worker_tab(QStringLiteral("W"));
        QVERIFY(tab);
        bool seen = false;
        watcher->other = [&seen](QWidget* w) {
            // Once true it stays true, so another dialog that follows does not erase the sighting.
            seen = seen || qobject_cast<CodeExportDialog*>(w);
            static_cast<QDialog*>(w)->reject();
        };
        trigger_deploy(tab);
        QTRY_VERIFY_WITH_TIMEOUT(seen, 20000);
        // Gives a job that would wrongly start after the cancelled dialog the time to show itself.
        QTest::qWait(200);
        QVERIFY(!tab->export_code_thread);
        QVERIFY(tab->ready());
    }

    // ---- end to end on the worker --------------------------------------------------------------------------

    void deploy_on_the_worker_opens_the_code() {
        WSTab* a = worker_tab(QStringLiteral("a"));
        WSTab* w = worker_tab(QStringLiteral("w"));
        QVERIFY(a && w);
        // Makes worksheet a a part of the flow; the join below would otherwise be dropped and the
        // flow would be "w" alone.
        a->wsm->ws()->set_export_data_step(Step(StepType::SAVE));
        std::vector<Step> steps = w->wsm->ws()->step_list();
        steps.push_back(join_of(a->wsm->ws()->ws_uuid()));
        w->wsm->ws()->set_step_list(steps);
        // The worker takes export names of letters, digits, "_", "." and "-" only.
        answer_export(QStringLiteral("AIRFLOW"), QStringLiteral("PANDAS"), QStringLiteral("flow_one"));
        trigger_deploy(w);
        QTRY_VERIFY_WITH_TIMEOUT(w->export_code_thread && w->export_code_thread->isFinished(), 120000);
        ExportCodeThread* job = w->export_code_thread;
        QCOMPARE(job->dag_flow, std::optional<QString>(QStringLiteral("a >> w")));
        QVERIFY2(job->op_result.success, qPrintable(job->op_result.details.value_or(job->errors)));
        QVERIFY(!job->result_file_list.isEmpty());
        // The workflow page is requested after the notebook pages, so its arrival as the last
        // entry means that the list is complete.
        QTRY_VERIFY_WITH_TIMEOUT(!pages.isEmpty() && pages.last().service == QLatin1String("airflow"), 60000);
        QCOMPARE(pages.last().suffix, QStringLiteral("/dags/flow_one/graph"));
        for (int i = 0; i + 1 < pages.size(); ++i) QCOMPARE(pages[i].service, QStringLiteral("jupyter_lab"));
        // One page per file: the DAG, written in the export and in the workflow service's folder, opens once.
        QStringList suffixes;
        for (const PageRequest& p : pages) suffixes << p.suffix;
        QCOMPARE(suffixes.filter(QStringLiteral("flow_one.py")).size(), 1);
        // A set keeps one of each suffix, so equal sizes mean that no page was requested twice.
        QCOMPARE(QSet<QString>(suffixes.begin(), suffixes.end()).size(), suffixes.size());
    }

    // A notebook alone leaves the joined worksheet out of the flow: the request carries that worksheet's export
    // step, and the code reads the file it wrote.
    void deploy_sends_the_joined_worksheets_export_data() {
        QTest::addColumn<bool>("right_exported");
        QTest::newRow("right exported to a file") << true;
        QTest::newRow("right never exported") << false;
    }
    void deploy_sends_the_joined_worksheets_export() {
        QFETCH(bool, right_exported);
        WSTab* a = worker_tab(QStringLiteral("a"));
        WSTab* w = worker_tab(QStringLiteral("w"));
        QVERIFY(a && w);
        // Only the path matters here: the step is attached without being run, and the test checks
        // that this same path reaches the worker.
        const QString saved = vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/a_out.csv");
        Step save(StepType::SAVE);
        // The pointer is converted to ConnConfPtr first, because a QVariant keeps the exact type
        // it is given and would otherwise hold a pointer to the file connection's own type.
        save.step_params.insert(StepParam::CONN_CONF,
                                QVariant::fromValue(vantoracore::ConnConfPtr(std::make_shared<vantoracore::NodeFileConnConf>(saved))));
        if (right_exported) a->wsm->ws()->set_export_data_step(save);
        std::vector<Step> steps = w->wsm->ws()->step_list();
        steps.push_back(join_of(a->wsm->ws()->ws_uuid()));
        w->wsm->ws()->set_step_list(steps);
        // Each row exports under its own name, so the second does not write over the files of the
        // first.
        const QString export_name = right_exported ? QStringLiteral("nb_saved") : QStringLiteral("nb_plain");
        answer_export(QStringLiteral("JUPYTER"), QStringLiteral("PANDAS"), export_name, false);
        trigger_deploy(w);
        QTRY_VERIFY_WITH_TIMEOUT(w->export_code_thread && w->export_code_thread->isFinished(), 120000);
        ExportCodeThread* job = w->export_code_thread;
        QVERIFY2(job->op_result.success, qPrintable(job->op_result.details.value_or(job->errors)));

        // What went to the worker: the joined worksheet's export step, with the file it names.
        const QList<QJsonObject> bodies = worker->request_bodies(QStringLiteral("GenerateCodeRequest"));
        QVERIFY(!bodies.isEmpty());
        const QJsonObject sent = bodies.last().value(QStringLiteral("join_export_step_dicts")).toObject();
        // The steps are keyed by the uuid of the joined worksheet. One that was never exported has
        // no entry at all, and the export still succeeds without it.
        QCOMPARE(sent.contains(a->wsm->ws()->ws_uuid()), right_exported);
        if (right_exported) {
            // Rebuilt from what was sent, so the check covers the writing of the step as well as
            // its presence; the cast below gives null if the connection came back as some other
            // kind.
            const Step got = Step::from_dict(sent.value(a->wsm->ws()->ws_uuid()).toObject());
            QCOMPARE(got.step_type, StepType::SAVE);
            const auto* file = dynamic_cast<const vantoracore::NodeFileConnConf*>(got.conn_conf().get());
            QVERIFY(file);
            QCOMPARE(file->file_path, saved);
        }
    }
};

VNT_TEST_MAIN(TestSheetExportCode)
#include "test_sheet_export_code.moc"
