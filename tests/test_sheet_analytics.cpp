// The worksheet's Analyze commands driven through its menu entries: Quick Stats and Quick Pivot open new
// worksheets whose frames equal pandas' describe() and pivot_table on the same file, the pivot dialog's
// proposals and refusals, and Profile on a real local worker (its question, its requests, its failure entry).
#include "sheet_fixture.h"
#include "sheet_worker_fixture.h"
#include "test_common.h"
#include "real_worker.h"

#include "base/signal_hub.h"
#include "dialogs/pivot_dialog.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"
#include "ui_ui_pivot_form.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <cmath>

using vantoracore::CloudNodePtr;
using vantoracore::DataFrame;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;

namespace {

// One worksheet announced by the application: the handler set up in init() appends an entry for
// each in-memory frame, and the tests read frame, tab name and log text from it.
struct Shown {
    DataFrame df;
    QString tab_name;
    QString activity_log;
};

// pandas' answer for `script` run over `csv` with `spec`, as the JSON the script prints.
QJsonObject pandas(const QString& script, const QString& csv, const QJsonObject& spec = {}) {
    // With -c Python puts "-c" in sys.argv[0], so the scripts find the CSV path in sys.argv[1] and
    // the compact JSON spec in sys.argv[2].
    const vnt_test::Run py = vnt_test::run_process(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), script, csv, QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))}, vnt_test::ms(120000));
    // QVERIFY cannot be used in a function that returns a value, so a failed run is logged and
    // gives an empty object. Callers must check for that before they compare, as an empty answer
    // has no rows to disagree with.
    if (!py.ok()) {
        qWarning("pandas failed: %s", qPrintable(py.failure()));
        return {};
    }
    return QJsonDocument::fromJson(py.out).object();
}

// JSON has no NaN, so the script writes null for it; the test v != v is true for NaN alone. Values
// that are not numbers are written as text. The row labels go into a separate list because
// itertuples leaves the index out.
const QString DESCRIBE = QStringLiteral(
    "import sys, json, pandas as pd\n"
    "d = pd.read_csv(sys.argv[1]).describe()\n"
    "sys.stdout.write(json.dumps({'columns': [str(c) for c in d.columns], 'index': [str(i) for i in d.index],\n"
    "  'data': [[None if (isinstance(v, float) and v != v) else (v if isinstance(v, (int, float)) else str(v))\n"
    "            for v in row] for row in d.itertuples(index=False)]}))\n");

// reset_index turns the group keys into ordinary leading columns, which is how the worksheet holds
// them. Without a column label pandas names the result after the value column, so the script
// renames it to the form the application uses, such as "Sum of Sales".
const QString PIVOT = QStringLiteral(
    "import sys, json, pandas as pd\n"
    "spec = json.loads(sys.argv[2])\n"
    "df = pd.read_csv(sys.argv[1])\n"
    "p = pd.pivot_table(df, values=spec['values'], index=spec['index'], columns=spec['columns'], aggfunc=spec['aggfunc'])\n"
    "p = p.reset_index()\n"
    "p.columns = [str(c) for c in p.columns]\n"
    "if spec['columns'] is None:\n"
    "    p = p.rename(columns={spec['values']: spec['method'] + ' of ' + spec['values']})\n"
    "sys.stdout.write(json.dumps({'columns': list(p.columns),\n"
    "  'data': [[None if (isinstance(v, float) and v != v) else (v if isinstance(v, (int, float)) else str(v))\n"
    "            for v in row] for row in p.itertuples(index=False)]}))\n");

// The tolerance is relative for large numbers and absolute below 1: around 1000 it is 1e-6, around
// 0.001 it is 1e-9. A NaN on either side makes the comparison false and so counts as a mismatch.
bool same_number(double a, double e) { return std::fabs(a - e) <= 1e-9 * std::max(1.0, std::fabs(e)); }

// One cell of our frame against pandas' JSON value: numbers to 1e-9, texts exactly, null for NaN.
QString cell_mismatch(const DataFrame& df, qint64 r, int c, const QJsonValue& expected) {
    // Returns an empty string for a match and a description otherwise, so that callers can add row
    // and column to the message.
    if (expected.isNull()) return df.is_null(r, c) ? QString() : QStringLiteral("expected null, got ") + df.value_text(r, c);
    if (expected.isDouble()) {
        // A frame that describes text columns may hold a number as text, which has no numeric
        // value of its own. If as_double gives NaN but the text parses as a number, the parsed
        // number is compared instead.
        const double a = df.value(r, c).as_double();
        bool ok = false;
        const double from_text = df.value_text(r, c).toDouble(&ok);
        const double got = std::isnan(a) && ok ? from_text : a;
        return same_number(got, expected.toDouble()) ? QString()
                                                     : QStringLiteral("%1 vs %2").arg(got, 0, 'g', 17).arg(expected.toDouble(), 0, 'g', 17);
    }
    const QString e = expected.toString();
    return df.value_text(r, c) == e ? QString() : QStringLiteral("'%1' vs '%2'").arg(df.value_text(r, c), e);
}

}  // namespace

// moc requires QObject to be the first base. Members used here without a declaration, such as
// watcher, temp, worker and agent, come from the second base. The tests share one pattern: install
// the answers to the dialogs, trigger a menu entry, then wait for the signal, box or frame that it
// leads to.
class TestSheetAnalytics : public QObject, vnt_test::SheetWorkerCase {
    Q_OBJECT

    QList<Shown> shown;
    // The signal handlers are registered with this object as their context. It is made anew for
    // each test, so handlers do not carry over to the next one.
    std::unique_ptr<QObject> context;


    // The file is closed when f goes out of scope, so the text is on disk before the caller hands
    // the path to the application or to pandas. If the file cannot be opened, the path is empty.
    QString write_csv(const QString& name, const QString& text) {
        const QString path = temp.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(text.toUtf8());
        return path;
    }

    // Goes through the menu entry as a user would, so a disabled entry does nothing. A failing
    // QVERIFY leaves this helper but not the calling test, which goes on to its own checks.
    static void trigger(WSTab* tab, const char* name) {
        TabAction* action = tab->_find_action(QString::fromLatin1(name));
        QVERIFY(action && action->popup_action);
        action->popup_action->trigger();
    }

    // Answers the quick pivot dialog: every combo named in `choices` set to the item with that text (index 0
    // for ""), then OK; `seen` gets each combo's text as the dialog proposed it.
    void answer_pivot(const QMap<QString, QString>& choices, QMap<QString, QString>* seen = nullptr, bool accept = true) {
        // The handler runs later, when the dialog is up, so it holds its own copies of the
        // choices. The map behind seen belongs to the test and must still exist at that moment.
        watcher->other = [choices, seen, accept](QWidget* w) {
            auto* dialog = qobject_cast<QuickPivotDialog*>(w);
            // Any other dialog is rejected, so that an unexpected one does not hold up the test.
            if (!dialog) {
                static_cast<QDialog*>(w)->reject();
                return;
            }
            // The proposals are read before the choices below overwrite them.
            if (seen)
                for (QComboBox* combo : dialog->findChildren<QComboBox*>()) seen->insert(combo->objectName(), combo->currentText());
            for (auto it = choices.begin(); it != choices.end(); ++it) {
                auto* combo = dialog->findChild<QComboBox*>(it.key());
                if (!combo) continue;
                // An empty choice selects the first entry, the "Select" placeholder. A text that
                // is not in the list makes findText return -1, which clears the combo box instead
                // of keeping the proposal.
                combo->setCurrentIndex(it.value().isEmpty() ? 0 : combo->findText(it.value()));
            }
            if (accept) {
                // Clicking the OK button takes the path of a real user, with whatever checks the
                // dialog attaches to it. Calling accept() directly is the fallback for a dialog
                // without such a button.
                QPushButton* ok = dialog->findChild<QDialogButtonBox*>() ? dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)
                                                                         : nullptr;
                if (ok)
                    ok->click();
                else
                    dialog->accept();
            } else {
                dialog->reject();
            }
        };
    }

    WSTab* worker_tab(const QString& csv, const QString& name = QStringLiteral("Sheet")) {
        return load_worker_csv(csv.toUtf8(), name);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        // The worker is launched once and shared by all tests of the class, since each test opens
        // and closes only its own case in init() and cleanup(). cleanupTestCase() stops it.
        QVERIFY(launch_agent(QStringLiteral("analytics")));
    }
    void cleanupTestCase() { workers.stop_all(); }
    void init() {
        open_case();
        shown.clear();
        context = std::make_unique<QObject>();
        // Quick Stats and Quick Pivot deliver their result through this signal, so one handler
        // serves the tests of both. It is connected before a test can trigger anything, and the
        // list is emptied first so that sizes count from zero.
        app_status_glbl().signals->connect_to_on_display_in_memory_conn(
            context.get(), [this](const DataFrame& df, const QString& name, const QString& log) { shown.append({df, name, log}); });
        // A region list that is not empty makes the application count as online. It is set before
        // each test because the offline test empties it.
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
    }
    void cleanup() {
        // The context goes first, so that the handler which appends to shown is gone while the
        // case is being closed.
        context.reset();
        close_case();
    }

    // ---- quick statistics ------------------------------------------------------------------------------

    void quick_stats_equal_pandas_describe_data() {
        QTest::addColumn<QString>("csv");
        // The first table mixes gaps, a number in exponent form, texts and bools, and describe()
        // reports just its numeric columns. The second has no numbers, so describe() changes to
        // count, unique, top and freq.
        QTest::newRow("numbers with gaps, texts, bools")
            << "id,price,qty,name,active\n1,10.5,3,ann,True\n2,,4,bob,False\n3,7.25,,cy,True\n4,1e3,9,,False\n"
               "5,-2.5,1,ed,True\n6,0.125,12,fay,True\n";
        QTest::newRow("texts only") << "city,code\nOslo,a\nRome,b\nOslo,\n,c\nOslo,a\n";
        QTest::newRow("one numeric column") << "v\n3\n1\n4\n1\n5\n9\n2\n6\n";
    }
    // The application and pandas read the same file, and the frames are then compared cell by
    // cell: labels as text, values by cell_mismatch.
    void quick_stats_equal_pandas_describe() {
        QFETCH(QString, csv);
        const QString path = write_csv(QStringLiteral("stats.csv"), csv);
        WSTab* tab = h->loaded_tab(QStringLiteral("Sales"), path);
        QVERIFY(tab);
        // The number of steps is noted here and compared later: the command must open a new
        // worksheet without adding a step to the one it was started from.
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        trigger(tab, "stats");
        // The work runs in the background, so both the result and the return of the tab to its
        // ready state are waited for.
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 20000);
        QCOMPARE(shown[0].tab_name, QStringLiteral("Sales stats"));
        QCOMPARE(shown[0].activity_log, QString());  // the statistics worksheet gets no entry
        QCOMPARE(tab->wsm->ws()->step_list().size(), steps_before);

        const QJsonObject expected = pandas(DESCRIBE, path);
        QVERIFY(!expected.isEmpty());
        const DataFrame& df = shown[0].df;
        QStringList columns = df.columns();
        // The row labels that pandas keeps in its index are an ordinary first column here. Taking
        // it off lets the remaining names be compared one to one, and it is also why the cells
        // below are read at c + 1.
        QCOMPARE(columns.takeFirst(), DataFrame::describe_label_column());
        QStringList expected_columns;
        for (const QJsonValue& c : expected.value(QStringLiteral("columns")).toArray()) expected_columns << c.toString();
        QCOMPARE(columns, expected_columns);
        const QJsonArray index = expected.value(QStringLiteral("index")).toArray();
        const QJsonArray data = expected.value(QStringLiteral("data")).toArray();
        QCOMPARE(df.row_count(), qint64(index.size()));
        for (int r = 0; r < index.size(); ++r) {
            QCOMPARE(df.value_text(r, 0), index[r].toString());
            const QJsonArray row = data[r].toArray();
            for (int c = 0; c < row.size(); ++c) {
                const QString mismatch = cell_mismatch(df, r, c + 1, row[c]);
                QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("%1/%2: %3").arg(index[r].toString(), expected_columns[c], mismatch)));
            }
        }
    }

    void quick_stats_busy_tab_is_refused() {
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        // Marks the tab as busy by hand. This must disable the menu entry, and the direct call
        // below must still be refused by the method itself.
        tab->set_ready(false);
        QVERIFY(!tab->_find_action(QStringLiteral("stats"))->popup_action->isEnabled());
        tab->on_quick_stats();  // reached only from code while busy: the menu entry is disabled
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 20000);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("Busy"));
        QVERIFY(!tab->quick_stat_thread);
        tab->set_ready(true);
        // An absence cannot be waited for, so a result started by mistake gets a short time to
        // arrive before the list is checked.
        QTest::qWait(200);
        QVERIFY(shown.isEmpty());
    }

    // ---- quick pivot -----------------------------------------------------------------------------------

    void quick_pivot_equals_pandas_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("aggfunc");
        QTest::addColumn<QString>("label");  // "" for none
        // Each pair holds the method as the dialog shows it and the name of the pandas function
        // that must give the same numbers. The loop below runs every method once without and once
        // with a column label.
        const std::pair<const char*, const char*> methods[] = {{"Average", "mean"}, {"Sum", "sum"},   {"Median", "median"},
                                                               {"Min", "min"},      {"Max", "max"},   {"Std. Dev.", "std"},
                                                               {"Variance", "var"}, {"Product", "prod"}};
        for (const auto& [method, agg] : methods) {
            QTest::addRow("%s without label", method) << method << agg << "";
            QTest::addRow("%s by Product", method) << method << agg << "Product";
        }
    }
    void quick_pivot_equals_pandas() {
        QFETCH(QString, method);
        QFETCH(QString, aggfunc);
        QFETCH(QString, label);
        const QString csv = vnt_test::fixture(QStringLiteral("pivot_sales.csv"));
        WSTab* tab = h->loaded_tab(QStringLiteral("Sales"), csv);
        QVERIFY(tab);
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        // The answers are installed before the trigger, because the dialog opens as a consequence
        // of it. Levels 1 and 3 are set while level 2 keeps its placeholder, and the result must
        // be grouped by the two chosen columns as if there were no gap.
        answer_pivot({{"groupByL1ComboBox", "Region"},
                      {"groupByL3ComboBox", "Year"},  // a gap at level 2 is allowed
                      {"columnLabelComboBox", label},
                      {"summaryColumnComboBox", "Sales"},
                      {"summaryMethodComboBox", method}});
        trigger(tab, "pivot");
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 20000);
        QCOMPARE(shown[0].tab_name, QStringLiteral("Sales pivot"));
        QCOMPARE(shown[0].activity_log, QStringLiteral("Quick pivot summary: \nColumn: %1 \nCells: %2 of Sales \nGroup by: ['Region', 'Year'] ")
                                            .arg(label.isEmpty() ? QStringLiteral("None") : label, method));
        QCOMPARE(tab->wsm->ws()->step_list().size(), steps_before);  // the source worksheet is unchanged

        // A default QJsonValue is JSON null, which Python reads as None. The script passes that on
        // to pivot_table and also uses it to decide on the rename.
        QJsonObject spec{{"values", "Sales"}, {"index", QJsonArray{"Region", "Year"}}, {"aggfunc", aggfunc}, {"method", method},
                         {"columns", label.isEmpty() ? QJsonValue() : QJsonValue(label)}};
        const QJsonObject expected = pandas(PIVOT, csv, spec);
        QVERIFY(!expected.isEmpty());
        QStringList expected_columns;
        for (const QJsonValue& c : expected.value(QStringLiteral("columns")).toArray()) expected_columns << c.toString();
        const DataFrame& df = shown[0].df;
        QCOMPARE(df.columns(), expected_columns);
        // Without a label there is a single value column, placed after the group keys and named
        // after the method, for example "Median of Sales".
        if (label.isEmpty()) QCOMPARE(df.columns().last(), method + QStringLiteral(" of Sales"));
        const QJsonArray data = expected.value(QStringLiteral("data")).toArray();
        QCOMPARE(df.row_count(), qint64(data.size()));
        for (int r = 0; r < data.size(); ++r) {
            const QJsonArray row = data[r].toArray();
            for (int c = 0; c < row.size(); ++c) {
                QJsonValue e = row[c];
                // Columns 0 and 1 are the group keys. JSON gives a year as a double, so it is
                // turned into a whole number first, for example 2020.0 into "2020", and then
                // compared as text. The value columns go through the numeric comparison with its
                // tolerance.
                if (c < 2 && e.isDouble()) e = QString::number(e.toInteger());  // group keys as the grid shows them
                const QString mismatch = c < 2 ? (df.value_text(r, c) == e.toString() ? QString() : df.value_text(r, c) + " vs " + e.toString())
                                               : cell_mismatch(df, r, c, e);
                QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("row %1 col %2: %3").arg(r).arg(c).arg(mismatch)));
            }
        }
    }

    // The last of several selected columns is proposed for the summary if it is numeric, and the
    // ones before it fill the group levels in order. Region, Year, Sales thus gives Region, Year
    // and Sales. With Sales, Region the last one is not numeric: the summary keeps its
    // placeholder, and Region is not moved to level 2 either.
    void quick_pivot_dialog_proposals_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("l1");
        QTest::addColumn<QString>("l2");
        QTest::addColumn<QString>("summary");
        QTest::newRow("none") << QStringList{} << "Select" << "Select (optional)" << "Select";
        QTest::newRow("Region alone") << QStringList{"Region"} << "Region" << "Select (optional)" << "Select";
        QTest::newRow("Region, Sales") << QStringList{"Region", "Sales"} << "Region" << "Select (optional)" << "Sales";
        QTest::newRow("Region, Year, Sales") << QStringList{"Region", "Year", "Sales"} << "Region" << "Year" << "Sales";
        QTest::newRow("last not numeric") << QStringList{"Sales", "Region"} << "Sales" << "Select (optional)" << "Select";
    }
    void quick_pivot_dialog_proposals() {
        QFETCH(QStringList, selected);
        QFETCH(QString, l1);
        QFETCH(QString, l2);
        QFETCH(QString, summary);
        WSTab* tab = h->loaded_tab(QStringLiteral("Sales"), vnt_test::fixture(QStringLiteral("pivot_sales.csv")));
        QVERIFY(tab);
        // The selection has to be in place before the trigger, since the proposals are made from
        // it when the dialog opens.
        vnt_test::select_columns(tab, selected);
        QMap<QString, QString> seen;
        // No choices and no acceptance: the handler notes the proposals and cancels the dialog.
        answer_pivot({}, &seen, false);
        trigger(tab, "pivot");
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 20000);
        QCOMPARE(seen.value("groupByL1ComboBox"), l1);
        QCOMPARE(seen.value("groupByL2ComboBox"), l2);
        QCOMPARE(seen.value("summaryColumnComboBox"), summary);
        QCOMPARE(seen.value("summaryMethodComboBox"), QStringLiteral("Average"));
        QTest::qWait(200);
        QVERIFY(!tab->quick_pivot_thread);  // cancelled: nothing started
        QVERIFY(tab->ready());
    }

    // Each row leaves one required field at its placeholder, so that exactly one of the two
    // messages is due.
    void quick_pivot_refusals_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("l1");
        QTest::addColumn<QString>("message");
        QTest::newRow("no summary column") << "" << "Region" << "Please select summary column to calculate the summary for";
        QTest::newRow("no group-by") << "Sales" << "" << "Please select at least one column to group by";
    }
    void quick_pivot_refusals() {
        QFETCH(QString, summary);
        QFETCH(QString, l1);
        QFETCH(QString, message);
        WSTab* tab = h->loaded_tab(QStringLiteral("Sales"), vnt_test::fixture(QStringLiteral("pivot_sales.csv")));
        QVERIFY(tab);
        answer_pivot({{"groupByL1ComboBox", l1}, {"summaryColumnComboBox", summary}});
        trigger(tab, "pivot");
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 20000);
        QVERIFY2(watcher->boxes[0].text.contains(message), qPrintable(watcher->boxes[0].text));
        // The refusal must come before any work: no thread exists and the tab is still usable.
        QVERIFY(!tab->quick_pivot_thread);
        QVERIFY(tab->ready());
    }

    // The column name starts with the word of the placeholder "Select". If the dialog recognised
    // the placeholder by its text, it would treat this column as not chosen. The proposals are
    // accepted as they are, and North gives (2 + 4) / 2 = 3.0, South 5.0.
    void quick_pivot_column_named_like_a_placeholder() {
        const QString path = write_csv(QStringLiteral("selected.csv"),
                                       QStringLiteral("Region,Selected count\nNorth,2\nSouth,5\nNorth,4\n"));
        WSTab* tab = h->loaded_tab(QStringLiteral("Picks"), path);
        QVERIFY(tab);
        vnt_test::select_columns(tab, {QStringLiteral("Region"), QStringLiteral("Selected count")});
        QMap<QString, QString> seen;
        answer_pivot({}, &seen);
        trigger(tab, "pivot");
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 60000);
        QCOMPARE(seen.value("summaryColumnComboBox"), QStringLiteral("Selected count"));
        QCOMPARE(shown[0].df.columns(), (QStringList{"Region", "Average of Selected count"}));
        QCOMPARE(vnt_test::column_texts(shown[0].df, QStringLiteral("Average of Selected count")), (QStringList{"3.0", "5.0"}));
    }

    // ---- profile ---------------------------------------------------------------------------------------

    void profile_question_per_step_list_data() {
        // The question depends on the steps after loading. With none there is nothing to compare,
        // so no box appears and the answer column is not used. A rename brings the plain question,
        // a filter adds the recommendation. The base text ends in a space, so two spaces stand
        // before "(recommended)".
        QTest::addColumn<QString>("extra");  // "", "rename" or "filter"
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("compare");
        const QString base = QStringLiteral(
            "Would you like to compare the current data with the original state while creating the profile? ");
        QTest::newRow("load only") << "" << "" << int(QMessageBox::Yes) << false;
        QTest::newRow("rename, Yes") << "rename" << base << int(QMessageBox::Yes) << true;
        QTest::newRow("filter, Yes") << "filter" << base + QStringLiteral(" (recommended)") << int(QMessageBox::Yes) << true;
        QTest::newRow("filter, No") << "filter" << base + QStringLiteral(" (recommended)") << int(QMessageBox::No) << false;
    }
    void profile_question_per_step_list() {
        QFETCH(QString, extra);
        QFETCH(QString, question);
        QFETCH(int, answer);
        QFETCH(bool, compare);
        // The mixed case of the name shows two rules: the title of the profile becomes "Sales data
        // Profile", while the pane and the log entry keep "sales DATA" as written.
        WSTab* tab = worker_tab(QStringLiteral("a,b\n3,x\n1,y\n2,z\n"), QStringLiteral("sales DATA"));
        QVERIFY(tab);
        if (extra == QLatin1String("rename"))
            tab->_run_step(vnt_test::rename_step(QStringLiteral("b"), QStringLiteral("c")));
        else if (extra == QLatin1String("filter"))
            tab->_run_step(Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[a] > 1")}}));
        // The extra step must have finished before the trigger, because the command looks at the
        // list of steps to choose its question.
        QVERIFY(vnt_test::settled(tab, 60000));
        watcher->answer = [answer](const BoxSeen&) { return QMessageBox::StandardButton(answer); };

        QList<std::tuple<CloudNodePtr, QString, QString>> requests;
        app_status_glbl().signals->connect_to_on_create_profile_pane(
            context.get(), [&requests](const CloudNodePtr& n, const QString& name, const QString& uuid) { requests.append({n, name, uuid}); });
        trigger(tab, "profile");
        QVERIFY(tab->create_profile_thread);
        QVERIFY(tab->ready());  // the tab stays usable while the worker takes the request
        QCOMPARE(tab->create_profile_thread->profile_title, QStringLiteral("Sales data Profile"));
        QCOMPARE(tab->create_profile_thread->compare_to_original, compare);
        VNT_COMPARE_BOX_COUNT(watcher->boxes, question.isEmpty() ? 0 : 1);
        if (!question.isEmpty()) {
            QCOMPARE(watcher->boxes[0].title, QStringLiteral("Compare to Original?"));
            QCOMPARE(watcher->boxes[0].text, question);
        }
        // The id is copied while the thread is known to exist, and it is compared with the signal
        // that arrives later.
        const QString uuid = tab->create_profile_thread->profile_uuid;
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 60000);
        // Pointers are compared: the request has to name the very node that this worker runs as,
        // not an equal copy.
        QCOMPARE(std::get<0>(requests[0]).get(), agent.get());
        QCOMPARE(std::get<1>(requests[0]), QStringLiteral("sales DATA profile"));
        QCOMPARE(std::get<2>(requests[0]), uuid);
        // The log also holds entries of other actions, so the whole list is searched instead of a
        // fixed position.
        bool logged = false;
        for (const vantoracore::ActivityLog& entry : tab->wsm->ws()->activity_log_list())
            logged = logged || entry.activity_text == QStringLiteral("Creating sales DATA profile");
        QVERIFY(logged);
        QCOMPARE(worker->request_count(QStringLiteral("CreateProfileRequest")), 1);
    }

    void profile_overlapping_requests_keep_their_own_ids() {
        WSTab* tab = worker_tab(QStringLiteral("a,b\n3,x\n1,y\n"));
        QVERIFY(tab);
        QSignalSpy spy(app_status_glbl().signals.get(), &SignalRegistry::_on_create_profile_pane);
        trigger(tab, "profile");
        // The second trigger replaces the tab's pointer to its thread, so the first thread is
        // remembered here. QPointer turns null if a thread object is deleted in the meantime.
        QPointer<CreateProfileThread> first = tab->create_profile_thread;
        trigger(tab, "profile");  // a second one while the first may still run
        QPointer<CreateProfileThread> second = tab->create_profile_thread;
        QVERIFY(first && second && first != second);
        // Both ids are read before waiting, as the threads may end during the wait. Sets are used
        // because the two requests may finish in either order.
        const QSet<QString> ids{first->profile_uuid, second->profile_uuid};
        QCOMPARE(ids.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 60000);
        const QSet<QString> requested{spy[0][2].toString(), spy[1][2].toString()};
        QCOMPARE(requested, ids);
    }

    void profile_failure_writes_the_error_entry() {
        WSTab* tab = worker_tab(QStringLiteral("a\n1\n"), QStringLiteral("Gone"));
        QVERIFY(tab);
        // The refusal is arranged before the trigger and applies to one request, so that other
        // requests to the worker are not touched.
        worker->fail_next(QStringLiteral("CreateProfileRequest"), 1, vantoracore::OPResult::fail(QStringLiteral("profile refused")));
        QSignalSpy spy(app_status_glbl().signals.get(), &SignalRegistry::_on_create_profile_pane);
        trigger(tab, "profile");
        // The thread is waited for first, so the log entry and the missing signal are checked
        // after its work is over.
        QTRY_VERIFY_WITH_TIMEOUT(tab->create_profile_thread && tab->create_profile_thread->isFinished(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 20000);
        QVERIFY2(watcher->boxes[0].text.contains(QStringLiteral("Could not generate advanced profile")) ||
                     watcher->boxes[0].text.contains(QStringLiteral("profile refused")),
                 qPrintable(watcher->boxes[0].text));
        bool logged = false;
        for (const vantoracore::ActivityLog& entry : tab->wsm->ws()->activity_log_list())
            logged = logged || entry.activity_text == QStringLiteral("Could not create Gone profile");
        QVERIFY(logged);
        // A refused profile must not open a pane.
        QCOMPARE(spy.size(), 0);
    }

    void profile_without_worker_offers_the_upload_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("config_opened");
        QTest::newRow("No") << int(QMessageBox::No) << false;
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    }
    void profile_without_worker_offers_the_upload() {
        QFETCH(int, answer);
        QFETCH(bool, config_opened);
        // This tab is loaded without the worker, which leads the command to offer an upload
        // instead of sending a request.
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        // The prepared answer goes to the box with the expected title; any other box gets no
        // button, so it cannot take the Yes by accident.
        watcher->answer = [answer](const BoxSeen& b) {
            return b.title == QLatin1String("Ruzid Ivedur required") ? QMessageBox::StandardButton(answer) : QMessageBox::NoButton;
        };
        bool dialog_seen = false;
        watcher->other = [&dialog_seen](QWidget* w) {
            dialog_seen = true;
            static_cast<QDialog*>(w)->reject();
        };
        trigger(tab, "profile");
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 20000);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("Ruzid Ivedur required"));
        // For Yes the dialog is waited for. For No the short pause below gives a wrongly opened
        // one time to show up before the flag is compared.
        if (config_opened) QTRY_VERIFY_WITH_TIMEOUT(dialog_seen, 20000);
        QTest::qWait(200);
        QCOMPARE(dialog_seen, config_opened);
        QVERIFY(!tab->create_profile_thread);
    }

    void profile_offline_asks_to_go_online() {
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        // An empty region list makes the application count as offline. It is emptied after the tab
        // has loaded, so that the profile command alone meets this state.
        worker_fleet_glbl().set_region_list({});
        trigger(tab, "profile");
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 20000);
        QVERIFY2(watcher->boxes[0].text.contains(QStringLiteral("You need to be online for this operation.")),
                 qPrintable(watcher->boxes[0].text));
        // The way to a worker without a cloud account is in the box.
        QVERIFY2(watcher->boxes[0].text.contains(QStringLiteral("\"Enable Container Support\" in Settings > Container")) &&
                     watcher->boxes[0].text.contains(QStringLiteral("`make image`")),
                 qPrintable(watcher->boxes[0].text));
        QVERIFY(!tab->create_profile_thread);
    }

    // ---- chart request ---------------------------------------------------------------------------------

    void graph_requests_one_chart_tab() {
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        QSignalSpy spy(app_status_glbl().signals.get(), &SignalRegistry::_on_create_chart_tab);
        trigger(tab, "graph");
        // Compared without waiting: the signal is emitted while trigger() is still running. The
        // exact count also rules out a second request for the same click.
        QCOMPARE(spy.size(), 1);
        // The signal carries the tab as a plain QObject, so both sides are compared as QObject
        // pointers.
        QCOMPARE(spy[0][0].value<QObject*>(), static_cast<QObject*>(tab));
    }
};

VNT_TEST_MAIN(TestSheetAnalytics)
#include "test_sheet_analytics.moc"
