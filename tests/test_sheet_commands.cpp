// The first column commands of the worksheet tab, driven as a user would (selection, questions and input
// dialogs answered as they appear) and checked on what the step engine made of the data.
#include "manual_clock.h"
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "base/vnt_dialog.h"
#include "dialogs/filter_dialog.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <deque>

using vantoracore::DataFrame;
using vantoracore::InMemoryConnConf;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vantoracore::VNTEng;
using vnt_test::BoxSeen;
using vnt_test::column_texts;
using vnt_test::columns;
using vnt_test::df;
using vnt_test::ModalWatcher;
using vnt_test::select_columns;
using vnt_test::steps;
using vnt_test::wait_idle;

namespace {

// One answer to an input dialog: the text (or item) to give, or a cancel.
struct Answer {
    // Typed into a plain dialog, or the item to choose when the dialog offers a list.
    QString text;
    // True by default, so Answer{text} accepts, even with an empty text, while Answer{QString(),
    // false} cancels. Tests rely on that difference for empty input.
    bool accept = true;
};

// Answers input dialogs in order; records each dialog's title, label and prefilled text.
struct InputScript {
    // Taken from the front, one for each input dialog. Tests may assign a new list between two
    // commands while the recorded texts keep growing.
    std::deque<Answer> answers;
    // The first three lists gain one entry per input dialog, cancelled ones included, so equal
    // indexes describe the same dialog. cut_titles gets an entry when a dialog is narrower than
    // its title needs, and should stay empty.
    QStringList titles, labels, prefilled, cut_titles;
    // Takes over the watcher's handler for widgets that are not message boxes. The handler keeps a
    // pointer to this script, so the script must stay alive and in place while dialogs can open.
    void install(ModalWatcher& watcher) {
        watcher.other = [this](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            // Another kind of dialog is rejected and not recorded, so an unexpected one closes
            // instead of holding up the test.
            if (!dialog) {
                static_cast<QDialog*>(w)->reject();
                return;
            }
            titles << dialog->windowTitle();
            // The whole title shows, not "Renam…".
            if (dialog->width() < VNTDialog::title_width(dialog)) cut_titles << dialog->windowTitle();
            labels << dialog->labelText();
            prefilled << dialog->textValue();
            // With no answers left the dialog is cancelled. A command that asks more often than
            // planned then still ends, and the extra entry in titles gives it away.
            const Answer a = answers.empty() ? Answer{QString(), false} : answers.front();
            if (!answers.empty()) answers.pop_front();
            if (!a.accept) {
                dialog->reject();
                return;
            }
            if (dialog->comboBoxItems().isEmpty()) dialog->setTextValue(a.text);
            else dialog->setTextValue(a.text);
            dialog->accept();
        };
    }
};

// Shared handler for tests that agree to whatever is asked, passed to ModalWatcher::answer.
QMessageBox::StandardButton yes_to(const BoxSeen&) { return QMessageBox::Yes; }

}  // namespace

class TestSheetCommands : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // Created anew for each test function and data row, so tabs and steps never carry over.
    std::unique_ptr<vnt_test::SheetHarness> h;

    // Opens a tab on data parsed from the text, which lets each test state its columns and rows on
    // one line. The result may be null, so callers check it before use.
    WSTab* csv_tab(const QString& csv) { return h->memory_tab(DataFrame::from_csv_text(csv)); }

    // Returns a pointer into the list it was given, valid as long as that list lives, or nullptr
    // when no column has the name. Names are compared exactly, case included.
    static const vantoracore::ColViewStat* entry(const std::vector<vantoracore::ColViewStat>& list, const QString& n) {
        for (const auto& s : list)
            if (s.col_name == n) return &s;
        return nullptr;
    }
    // Works on a sorted copy, because the stored list need not be in grid order. Hidden columns
    // are included, so a move past one of them can be seen in the result.
    static QStringList grid_order(WSTab* tab) {
        auto list = tab->wsm->ws()->col_view_stat_list();
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.view_index < b.view_index; });
        QStringList out;
        for (const auto& s : list) out << s.col_name;
        return out;
    }
    // Titles in the order the boxes appeared, so comparing with a list checks which questions
    // came, how many and in what order.
    static QStringList box_titles(const ModalWatcher& w) {
        QStringList out;
        for (const BoxSeen& b : w.boxes) out << b.title;
        return out;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        vnt_test::use_test_log(temp);
    }
    void init() { h = std::make_unique<vnt_test::SheetHarness>(); }
    // The worker fleet is global and outlasts the harness. Regions and cluster settings added by
    // one test are removed here; otherwise a later test that expects to be offline would find
    // itself online.
    void cleanup() {
        worker_fleet_glbl().reset_k8s_config_list({});
        worker_fleet_glbl().testing_reset();
        h.reset();
    }

    // =========================================================================================
    // Delete

    void delete_columns() {
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("A,B,C,D\n1,2,3,4\n"));
        QVERIFY(tab);
        // Picks C, A, B in that order and hides D. The step must keep the order of selection and
        // not the order of the frame, and hidden D must survive.
        select_columns(tab, {"C", "A", "B", "D"}, {"D"});
        tab->on_delete_column();
        QVERIFY(wait_idle(tab));
        QCOMPARE(steps(tab).back().step_type, StepType::DELETE_COLUMNS);
        QCOMPARE(steps(tab).back().step_params.value(StepParam::COLUMN_LIST).toStringList(),
                 (QStringList{"C", "A", "B"}));
        QCOMPARE(columns(tab), QStringList{"D"});
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    void delete_while_busy_shows_busy() {
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("A,B\n1,2\n"));
        QVERIFY(tab);
        select_columns(tab, {"A"});
        // Marks the tab busy without starting any work, so the command meets a busy tab every time
        // and not by chance of timing.
        tab->set_ready(false);
        tab->on_delete_column();
        QTRY_VERIFY(!watcher.boxes.isEmpty());
        QCOMPARE(watcher.boxes.first().title, QStringLiteral("Busy"));
        QCOMPARE(watcher.boxes.first().text, QStringLiteral("Worksheet is busy.."));
        // Made ready again before the columns are read. Both must still be there: the command was
        // turned away, not put off until the tab was free.
        tab->set_ready(true);
        QCOMPARE(columns(tab), (QStringList{"A", "B"}));
    }

    // =========================================================================================
    // Rename

    void rename_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("answers");  // "!" cancels
        QTest::addColumn<QStringList>("expected_columns");
        QTest::addColumn<int>("step_kind");  // -1: no step
        QTest::addColumn<QStringList>("errors");
        // The header of the test data, used as the expected result wherever nothing may change.
        const QStringList start{"Price", "Age", "b", "X"};
        QTest::newRow("one") << QStringList{"Price"} << QStringList{"Cost"} << QStringList{"Cost", "Age", "b", "X"}
                             << int(StepType::RENAME_COLUMN) << QStringList{};
        // Answers follow the order of selection: X becomes x2, Age is cancelled, Price becomes P.
        // Two renames remain, so the plural step is expected, and the columns keep their places.
        QTest::newRow("several, one cancelled") << QStringList{"X", "Age", "Price"} << QStringList{"x2", "!", "P"}
                                                << QStringList{"P", "Age", "b", "x2"} << int(StepType::RENAME_COLUMNS)
                                                << QStringList{};
        // Giving X its own name back counts as no change. One real rename is left, so the singular
        // step type is expected although two columns were selected.
        QTest::newRow("two selected, one renamed") << QStringList{"X", "Age"} << QStringList{"X", "years"}
                                                   << QStringList{"Price", "years", "b", "X"}
                                                   << int(StepType::RENAME_COLUMN) << QStringList{};
        // The comparison ignores case and includes the column's own present name, so Age to age
        // counts as a clash.
        QTest::newRow("case change refused") << QStringList{"Age"} << QStringList{"age"} << start << -1
                                             << QStringList{"Column name age already exists."};
        QTest::newRow("existing name in another case") << QStringList{"X"} << QStringList{"B"} << start << -1
                                                       << QStringList{"Column name B already exists."};
        // The second answer clashes with a name given a moment earlier in the same pass, not with
        // a column of the data. NEW is refused while the rename of X to new still goes through.
        QTest::newRow("same name twice in one pass") << QStringList{"X", "Age"} << QStringList{"new", "NEW"}
                                                     << QStringList{"Price", "Age", "b", "new"}
                                                     << int(StepType::RENAME_COLUMN)
                                                     << QStringList{"Column name NEW already exists."};
        QTest::newRow("all unchanged or cancelled") << QStringList{"X", "Age"} << QStringList{"X", "!"} << start << -1
                                                    << QStringList{};
    }

    // Runs one rename command over the selected columns and checks three things apart: the dialogs
    // shown, the errors raised and the steps added. A refused name and a cancelled dialog differ
    // only in the error.
    void rename() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected_columns);
        QFETCH(int, step_kind);
        QFETCH(QStringList, errors);
        ModalWatcher watcher;
        InputScript script;
        // Turns "!" into a cancel, which an empty string could not stand for, since accepting an
        // empty text is a different case.
        for (const QString& a : answers) script.answers.push_back(a == "!" ? Answer{QString(), false} : Answer{a});
        script.install(watcher);
        WSTab* tab = csv_tab(QStringLiteral("Price,Age,b,X\n1,2,3,4\n"));
        QVERIFY(tab);
        select_columns(tab, selected);
        const size_t before = steps(tab).size();
        tab->on_rename_column();
        QVERIFY(wait_idle(tab));
        // One dialog per selected column, even when an earlier one was cancelled or its name
        // refused.
        QCOMPARE(script.titles.size(), selected.size());
        QCOMPARE(script.titles.first(), QStringLiteral("Rename Column"));
        QCOMPARE(script.cut_titles.join(" | "), QString());
        QCOMPARE(script.labels.first(), QStringLiteral("New Column Name:"));
        // Each dialog starts with the present name of its column, so the prefilled texts repeat
        // the selection in its own order.
        QCOMPARE(script.prefilled, selected);
        QStringList error_texts;
        for (const BoxSeen& b : watcher.boxes) error_texts << b.text;
        QCOMPARE(error_texts, errors);
        QCOMPARE(columns(tab), expected_columns);
        if (step_kind < 0) {
            QCOMPARE(steps(tab).size(), before);
        } else {
            // However many columns were renamed, the command adds one step.
            QCOMPARE(steps(tab).size(), before + 1);
            QCOMPARE(int(steps(tab).back().step_type), step_kind);
        }
    }

    void rename_keeps_view_state_and_refused_rename_restores_it() {
        ModalWatcher watcher;
        InputScript script;
        WSTab* tab = csv_tab(QStringLiteral("A,B,C\n1,2,3\n"));
        QVERIFY(tab);
        script.install(watcher);
        // A blank name passes the command and is refused by the engine: names, widths and selection come back.
        script.answers = {Answer{QStringLiteral("  ")}};
        auto list = tab->wsm->ws()->col_view_stat_list();
        // Gives B a width unlike its neighbours, so a width restored to the wrong column would
        // show. The changed list has to be written back and then applied to the grid.
        for (auto& s : list) s.width = s.col_name == "B" ? 180 : 60;
        tab->wsm->ws()->set_col_view_stat_list(list);
        tab->restore_column_widths();
        select_columns(tab, {"B"});
        tab->on_rename_column();
        QVERIFY(wait_idle(tab));
        QTRY_VERIFY(!watcher.boxes.isEmpty());  // the step runner reports the failure
        QCOMPARE(columns(tab), (QStringList{"A", "B", "C"}));
        auto after = tab->wsm->ws()->col_view_stat_list();
        // Checked before the width is read, because entry() returns nullptr for a name it does not
        // find.
        QVERIFY(entry(after, "B"));
        QCOMPARE(entry(after, "B")->width, 180);
        QCOMPARE(tab->get_selected_columns(false), QStringList{"B"});

        // A successful rename keeps the column's place, width and selection under its new name.
        script.answers = {Answer{QStringLiteral("Bee")}};
        // The selection is not set again, so this command acts on B only because the refused
        // rename brought the selection back.
        tab->on_rename_column();
        QVERIFY(wait_idle(tab));
        QCOMPARE(columns(tab), (QStringList{"A", "Bee", "C"}));
        after = tab->wsm->ws()->col_view_stat_list();
        QVERIFY(entry(after, "Bee"));
        QCOMPARE(entry(after, "Bee")->view_index, 1);
        QCOMPARE(entry(after, "Bee")->width, 180);
    }

    // =========================================================================================
    // SQL-friendly names

    void sql_friendly_names_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("unfriendly");
        QTest::addColumn<QStringList>("mapping");  // "from>to"
        // Capitals, spaces, dashes and a leading digit make a name unfriendly. The mapping lists
        // just the names that change, so total_amount and col2 are absent from it.
        QTest::newRow("common") << QStringList{"total_amount", "col2", "Price", "order id", "2021_sales", "a-b"}
                                << QStringList{"Price", "order id", "2021_sales", "a-b"}
                                << QStringList{"Price>price", "order id>order_id", "2021_sales>_2021_sales", "a-b>a_b"};
        // A-B would become a_b, but a column of that name exists, so it gets the suffix _2. Name
        // meets the existing name in the same way. Columns that are already friendly keep their
        // names.
        QTest::newRow("taken names") << QStringList{"A-B", "a_b", "Name", "name"} << QStringList{"A-B", "Name"}
                                     << QStringList{"A-B>a_b_2", "Name>name_2"};
        // Here the clash is between two new names: A B takes a_b first, so A-B has to become
        // a_b_2. The result depends on the order of the list.
        QTest::newRow("two to one name") << QStringList{"A B", "A-B"} << QStringList{"A B", "A-B"}
                                         << QStringList{"A B>a_b", "A-B>a_b_2"};
        // The check and the mapping differ for accented letters: café passes the check and is not
        // listed, yet the mapping still turns its é into an underscore.
        QTest::newRow("non-ASCII") << QStringList{"café", "Ünit"} << QStringList{"Ünit"}
                                   << QStringList{"café>caf_", "Ünit>_nit"};
        // A name of digits alone gets an underscore in front, and an empty name becomes a single
        // underscore, so neither ends up without a usable first character.
        QTest::newRow("number and empty") << QStringList{"2021", ""} << QStringList{"2021", ""}
                                          << QStringList{"2021>_2021", ">_"};
    }

    void sql_friendly_names() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, unfriendly);
        QFETCH(QStringList, mapping);
        QStringList listed;
        for (const QString& n : names)
            if (!WSTab::is_sql_friendly_col_name(n)) listed << n;
        // Compares the check alone. It is kept apart from the mapping below because the two do not
        // list the same names in every row.
        QCOMPARE(listed, unfriendly);
        QStringList got;
        for (const auto& [from, to] : WSTab::sql_friendly_col_names(names)) got << from + ">" + to;
        QCOMPARE(got, mapping);
    }

    void sql_friendly_names_exhausted() {
        QStringList names{"A"};
        names << "a";
        // Takes a_2 to a_9998 in addition to a, so A finds no suffix it may use. The search must
        // end in an error that names the column, not in a duplicate name or an endless loop.
        for (int i = 2; i < 9999; ++i) names << QStringLiteral("a_%1").arg(i);
        try {
            WSTab::sql_friendly_col_names(names);
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QVERIFY(e.message().contains(QStringLiteral("column A")));
        }
    }

    void sql_friendly_rename_runs_then_continues() {
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("Price,order id,ok\n1,2,3\n"));
        QVERIFY(tab);
        int continued = 0;
        bool renamed_when_continued = false;
        // Looks at the data at the moment it is called, so the test can tell a continuation after
        // the rename from one that came too early.
        auto go_on = [&] {
            ++continued;
            renamed_when_continued = df(tab).columns().contains(QStringLiteral("price"));
        };
        // No: nothing changes, nothing goes on.
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        // The false return tells the caller to stop. If go_on had run here all the same, the later
        // check for a count of 1 would fail.
        QVERIFY(!tab->check_and_confirm_non_sql_friendly_columns(go_on));
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes.first().title, QStringLiteral("SQL friendly"));
        // Each unfriendly name is followed by a space, the last one too. The friendly column ok
        // must not be listed.
        QVERIFY(watcher.boxes.first().text.endsWith(QStringLiteral("\n\nPrice order id ")));
        // Yes: one rename step; the continuation runs only once it succeeded.
        watcher.answer = yes_to;
        const size_t before = steps(tab).size();
        // Returns true as soon as the user agrees, while the rename may still be running. Callers
        // must therefore put their further work in the continuation and not after the call.
        QVERIFY(tab->check_and_confirm_non_sql_friendly_columns(go_on));
        QVERIFY(wait_idle(tab));
        QTRY_COMPARE(continued, 1);
        QVERIFY(renamed_when_continued);
        QCOMPARE(columns(tab), (QStringList{"price", "order_id", "ok"}));
        // Both columns are renamed by a single step.
        QCOMPARE(steps(tab).size(), before + 1);
        // All friendly now: no question, at once.
        QVERIFY(tab->check_and_confirm_non_sql_friendly_columns(go_on));
        // Read without waiting: with nothing to rename, the continuation has to run before the
        // call returns.
        QCOMPARE(continued, 2);
        // The two boxes are the earlier No and Yes. The count also proves that the third call
        // asked nothing.
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 2);
    }

    // =========================================================================================
    // Filters

    void filter_dialog_runs_its_text() {
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("City,Age\nOslo,20\nRome,40\nParis,35\n"));
        QVERIFY(tab);
        select_columns(tab, {"Age", "City"});
        QString preset_column;
        // Runs while on_filter() has its dialog open. The column offered is read before the text
        // is replaced, so it is the one the dialog was opened with.
        watcher.other = [&](QWidget* w) {
            auto* dialog = qobject_cast<FilterDialog*>(w);
            if (!dialog) return;
            preset_column = dialog->selected_column;
            // Replaces the whole text of the dialog. The widget is found by its object name, so
            // renaming it in the form breaks this test.
            dialog->findChild<QTextEdit*>(QStringLiteral("filterTextEdit"))->setPlainText("col[Age] > 30");
            dialog->accept();
        };
        tab->on_filter();
        QVERIFY(wait_idle(tab));
        QCOMPARE(preset_column, QStringLiteral("City"));  // first selected entry in frame order
        QCOMPARE(steps(tab).back().step_params.value(StepParam::FILTER_EXPRESSION).toString(),
                 QStringLiteral("col[Age] > 30"));
        // The ages are 20, 40 and 35, so Oslo drops out and the others keep their order.
        QCOMPARE(column_texts(df(tab), "City"), (QStringList{"Rome", "Paris"}));
    }

    // A true/false column with a blank (pandas' object) offers the true/false conditions, and the text they
    // write runs in the grid.
    void filter_dialog_true_false_with_a_blank_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("Is True") << "Is True" << "col[b] == True" << QStringList{"1"};
        QTest::newRow("Is False") << "Is False" << "col[b] == False" << QStringList{"3"};
        QTest::newRow("Is Blank") << "Is Blank" << "col[b] == BLANK" << QStringList{"2"};
        // Kept rows are named by column n. Blank row 2 must be missing from this one, and must not
        // slip into the Is False row either.
        QTest::newRow("Is Not Blank") << "Is Not Blank" << "col[b] != BLANK" << QStringList{"1", "3"};
    }
    void filter_dialog_true_false_with_a_blank() {
        QFETCH(QString, condition);
        QFETCH(QString, expression);
        QFETCH(QStringList, kept);
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("b,n\ntrue,1\n,2\nfalse,3\n"));
        QVERIFY(tab);
        // Guards the premise: the blank keeps the column from being a plain bool one. If it were
        // read as bool, the rows below would no longer test this case.
        QCOMPARE(tab->wsm->ws()->df().dtype_name(0), QStringLiteral("object"));
        select_columns(tab, {"b"});
        QStringList offered;
        QString written;
        watcher.other = [&](QWidget* w) {
            auto* dialog = qobject_cast<FilterDialog*>(w);
            if (!dialog) return;
            auto* conditions = dialog->findChild<QComboBox*>(QStringLiteral("filterConditionComboBox"));
            for (int i = 0; i < conditions->count(); ++i) offered << conditions->itemText(i);
            conditions->setCurrentIndex(conditions->findText(condition));
            // Add turns the chosen condition into text in the editor. The condition must be set
            // before this click, and the text read after it.
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("addPushButton")), Qt::LeftButton);
            written = dialog->findChild<QTextEdit*>(QStringLiteral("filterTextEdit"))->toPlainText();
            // Goes through the OK button instead of accept(), so whatever the dialog does on that
            // click is part of the test.
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        };
        tab->on_filter();
        QVERIFY(wait_idle(tab));
        QCOMPARE(offered, (QStringList{"Is True", "Is False", "Is Blank", "Is Not Blank"}));
        QCOMPARE(written, expression);
        // The expression must reach the step exactly as the dialog wrote it.
        QCOMPARE(steps(tab).back().step_params.value(StepParam::FILTER_EXPRESSION).toString(), expression);
        QCOMPARE(column_texts(df(tab), "n"), kept);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    void unique_value_provider_answers_once() {
        WSTab* tab = csv_tab(QStringLiteral("City,n\nOslo,1\nRome,2\nOslo,3\n,4\n"));
        QVERIFY(tab);
        int calls = 0;
        std::vector<vantoracore::Value> got;
        tab->unique_value_provider("City", 50000, [&](const std::vector<vantoracore::Value>& v) {
            ++calls;
            got = v;
        });
        // Checked right after the call without waiting, so the provider has to deliver its values
        // before it returns, and once.
        QCOMPARE(calls, 1);
        // Four rows give three values: Oslo is counted once although it occurs twice, and the
        // blank counts as a value of its own.
        QCOMPARE(int(got.size()), 3);
        bool threw = false;
        try {
            // An unknown column is reported by an exception and not by an empty list, which could
            // be taken for a column without values.
            tab->unique_value_provider("Nope", 10, [](const std::vector<vantoracore::Value>&) {});
        } catch (const vantoracore::CoreError&) {
            threw = true;
        }
        QVERIFY(threw);
    }

    void histogram_filter_uses_raw_edge() {
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("id,Price\n1,1234.4\n2,1234.5\n3,1234.6\n"));
        QVERIFY(tab);
        // Fills in the column, operators and edges that the two filter actions read, so no
        // histogram has to be drawn or clicked.
        tab->last_hist_col_name = "Price";
        tab->ui->mini_hist_filter_action_low_op = ">=";
        tab->ui->mini_hist_filter_action_low_val = 1234.5;
        tab->ui->mini_hist_filter_action_high_op = "<";
        tab->ui->mini_hist_filter_action_high_val = 1234.6;
        tab->_on_filter_hist_low();
        QVERIFY(wait_idle(tab));
        // The edge must appear in the expression with its fraction. Rounded to 1234 or 1235, it
        // would keep all three rows or none.
        QCOMPARE(steps(tab).back().step_params.value(StepParam::FILTER_EXPRESSION).toString(),
                 QStringLiteral("col[Price] >= 1234.5"));
        QCOMPARE(column_texts(df(tab), "id"), (QStringList{"2", "3"}));
        // Works on the rows left by the low filter, with the edges set above. Of 2 and 3, the
        // price 1234.6 is not below the upper edge, so 2 alone remains.
        tab->_on_filter_hist_high();
        QVERIFY(wait_idle(tab));
        QCOMPARE(column_texts(df(tab), "id"), QStringList{"2"});
    }

    // =========================================================================================
    // Quick sort, show / hide, move

    void quick_sort() {
        // Sorts by two columns, then by one, and checks that the second sort takes the place of
        // the first instead of piling up.
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("A,B,C\n1,x,5\n2,y,5\n3,z,9\n"));
        QVERIFY(tab);
        // Nothing selected: no step, no message.
        select_columns(tab, {});
        const size_t before = steps(tab).size();
        tab->_on_sort_asc();
        QVERIFY(wait_idle(tab));
        QCOMPARE(steps(tab).size(), before);
        VNT_VERIFY_NO_BOX(watcher.boxes);
        // Column C has 5 twice, so A decides between those rows. Descending order gives 9, then
        // the two fives with A as 2 and 1, which reads 3, 2, 1 in column A.
        select_columns(tab, {"C", "A"});
        tab->_on_sort_desc();
        QVERIFY(wait_idle(tab));
        QCOMPARE(column_texts(df(tab), "A"), (QStringList{"3", "2", "1"}));
        select_columns(tab, {"A"});
        tab->_on_sort_asc();
        QVERIFY(wait_idle(tab));
        QCOMPARE(column_texts(df(tab), "A"), (QStringList{"1", "2", "3"}));
        int sorts = 0;
        for (const Step& s : steps(tab)) sorts += s.step_type == StepType::SORT;
        // Two sorts ran, yet one SORT step remains. The next check shows it is the later one: it
        // has one direction, while the first sort had two columns.
        QCOMPARE(sorts, 1);
        QCOMPARE(steps(tab).back().step_params.value(StepParam::ASCENDING_LIST).toList().size(), 1);
    }

    void show_hide_data() {
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("hidden_after");
        QTest::addColumn<QStringList>("selected_after");
        QTest::newRow("hide B and D") << QStringList{} << QStringList{"B", "D"} << QStringList{"B", "D"} << QStringList{};
        // A selection that contains a hidden column shows instead of hides: B comes back, while A
        // and C stay visible. D lies outside the selection and stays hidden.
        QTest::newRow("range over hidden B") << QStringList{"B", "D"} << QStringList{"A", "B", "C"} << QStringList{"D"}
                                             << QStringList{};
        // A selected visible column is only deselected; the hidden run comes back with its visible neighbours.
        QTest::newRow("run of hidden C D") << QStringList{"C", "D"} << QStringList{"D", "A"} << QStringList{}
                                           << QStringList{};
        // The first column has no visible neighbour to its left, so it can be reached only by
        // being in the selection itself.
        QTest::newRow("hidden first column") << QStringList{"A"} << QStringList{"A"} << QStringList{}
                                             << QStringList{};
    }

    // Sets selection and hidden columns, toggles once, and reads the result from the view state.
    // No wait is needed, because the toggle runs no step.
    void show_hide() {
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, hidden_after);
        QFETCH(QStringList, selected_after);
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("A,B,C,D,E\n1,2,3,4,5\n"));
        QVERIFY(tab);
        select_columns(tab, selected, hidden);
        const size_t before = steps(tab).size();
        tab->on_toggle_visible_column();
        QStringList hidden_now;
        for (const auto& s : tab->wsm->ws()->col_view_stat_list()) {
            if (s.is_hidden) hidden_now << s.col_name;
            // An entry that is no longer selected must lose its place in the selection order as
            // well, or a stale number could affect the next command.
            if (!s.is_selected) QCOMPARE(s.select_order, -1);
        }
        QCOMPARE(hidden_now, hidden_after);
        QCOMPARE(tab->get_selected_columns(false, false), selected_after);
        // Hiding is a matter of view. The data and its step list must stay as they were.
        QCOMPARE(steps(tab).size(), before);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // With nothing selected, the command depends on what is hidden: it offers to show everything
    // if there are hidden columns, and otherwise asks for a selection.
    void show_all_question_and_nothing_to_hide() {
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("A,B,C\n1,2,3\n"));
        QVERIFY(tab);
        select_columns(tab, {}, {"A", "C"});
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        tab->on_toggle_visible_column();
        QCOMPARE(box_titles(watcher), QStringList{"Make all columns visible?"});
        QCOMPARE(watcher.boxes.last().text,
                 QStringLiteral("No column(s) selected.\nWould you like to make all hidden columns visible?"));
        // Answering No must leave the columns hidden. The temporary list lives until the end of
        // this statement, so using the returned pointer here is valid.
        QVERIFY(entry(tab->wsm->ws()->col_view_stat_list(), "A")->is_hidden);
        watcher.answer = yes_to;
        tab->on_toggle_visible_column();
        for (const auto& s : tab->wsm->ws()->col_view_stat_list()) QVERIFY(!s.is_hidden);
        // No column is hidden any more after the Yes, so this third call reaches the plain message
        // instead of the question.
        tab->on_toggle_visible_column();
        QCOMPARE(watcher.boxes.last().text, QStringLiteral("Please select column(s) to hide."));
    }

    void move_data() {
        QTest::addColumn<bool>("left");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<int>("times");
        QTest::addColumn<QStringList>("order");
        // Neighbours move as a block: B and C both go one place left, and A ends up behind them
        // with their order unchanged.
        QTest::newRow("block left") << true << QStringList{} << QStringList{"B", "C"} << 1
                                    << QStringList{"B", "C", "A", "H", "D"};
        // A is already first, so it cannot move, and B must not jump over it. The block stays as
        // it is.
        QTest::newRow("block at the start") << true << QStringList{} << QStringList{"A", "B"} << 1
                                            << QStringList{"A", "B", "C", "H", "D"};
        // A hidden column takes up a place. One move swaps D with hidden H, so the visible order
        // is still A, B, C, D; the next row needs a second move to get D past C.
        QTest::newRow("past a hidden column") << true << QStringList{"H"} << QStringList{"D"} << 1
                                              << QStringList{"A", "B", "C", "D", "H"};
        QTest::newRow("past a hidden column twice") << true << QStringList{"H"} << QStringList{"D"} << 2
                                                    << QStringList{"A", "B", "D", "C", "H"};
        QTest::newRow("last stays") << false << QStringList{} << QStringList{"D"} << 1
                                    << QStringList{"A", "B", "C", "H", "D"};
        QTest::newRow("block at the end") << false << QStringList{} << QStringList{"H", "D"} << 1
                                          << QStringList{"A", "B", "C", "H", "D"};
        // Columns that are not neighbours move each on their own: A changes places with B, and C
        // with H.
        QTest::newRow("right apart") << false << QStringList{} << QStringList{"A", "C"} << 1
                                     << QStringList{"B", "A", "H", "C", "D"};
    }

    // Repeats the move as often as the row says. The selection has to survive each move, because
    // the next one acts on it again.
    void move() {
        QFETCH(bool, left);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, selected);
        QFETCH(int, times);
        QFETCH(QStringList, order);
        WSTab* tab = csv_tab(QStringLiteral("A,B,C,H,D\n1,2,3,4,5\n"));
        QVERIFY(tab);
        select_columns(tab, selected, hidden);
        const size_t before = steps(tab).size();
        for (int i = 0; i < times; ++i) left ? tab->on_move_column_left() : tab->on_move_column_right();
        QCOMPARE(grid_order(tab), order);
        QCOMPARE(tab->get_selected_columns(false, false), selected);
        QCOMPARE(steps(tab).size(), before);
    }

    // =========================================================================================
    // One-hot, categorical, split

    void one_hot_and_categorical_data() {
        QTest::addColumn<bool>("one_hot");
        QTest::addColumn<int>("unique");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("step");
        // Fifty distinct values pass without a question, and the next row shows that 51 raise it.
        // The two rows together fix the limit.
        QTest::newRow("one-hot 50") << true << 50 << false << QStringList{} << false << true;
        QTest::newRow("one-hot 51 no") << true << 51 << false << QStringList{"Many Unique Values"} << false << false;
        QTest::newRow("one-hot 51 yes") << true << 51 << false << QStringList{"Many Unique Values"} << true << true;
        QTest::newRow("categorical text 51 yes") << false << 51 << false << QStringList{"Many Unique Values"} << true
                                                 << true;
        QTest::newRow("categorical number no") << false << 3 << true
                                               << QStringList{"Categorical mapping for non-text?"} << false << false;
        // Both questions apply to this column. Their order matters: the one about non-text comes
        // first, then the one about many values.
        QTest::newRow("categorical number 51 yes")
            << false << 51 << true << QStringList{"Categorical mapping for non-text?", "Many Unique Values"} << true
            << true;
    }

    // The box answer covers every question in a row. The input dialog has its own scripted answer,
    // which is used only if the command gets that far.
    void one_hot_and_categorical() {
        QFETCH(bool, one_hot);
        QFETCH(int, unique);
        QFETCH(bool, numeric);
        QFETCH(QStringList, boxes);
        QFETCH(bool, yes);
        QFETCH(bool, step);
        ModalWatcher watcher;
        InputScript script;
        script.install(watcher);
        script.answers = {Answer{one_hot ? QStringLiteral("k") : QStringLiteral("idx")}};
        watcher.answer = [yes](const BoxSeen&) { return yes ? QMessageBox::Yes : QMessageBox::No; };
        QString csv = QStringLiteral("K,other\n");
        // Every row gets a different K, so the number of rows equals the number of distinct
        // values. Numeric rows hold bare numbers, the others v0, v1 and so on.
        for (int i = 0; i < unique; ++i) csv += (numeric ? QString::number(i) : QStringLiteral("v%1").arg(i)) + ",1\n";
        WSTab* tab = csv_tab(csv);
        QVERIFY(tab);
        select_columns(tab, {"K"});
        const size_t before = steps(tab).size();
        one_hot ? tab->on_one_hot() : tab->on_categorical_map();
        QVERIFY(wait_idle(tab));
        QCOMPARE(box_titles(watcher), boxes);
        if (!step) {
            QCOMPARE(steps(tab).size(), before);
            // After a No the command must stop at once, so the naming dialog may not open either.
            QVERIFY(script.titles.isEmpty());
            return;
        }
        QCOMPARE(script.prefilled, QStringList{one_hot ? "K" : "category"});
        QCOMPARE(steps(tab).size(), before + 1);
        if (one_hot) {
            // K is replaced by one column per value and the column other remains: 50 values give
            // 51 columns.
            QCOMPARE(columns(tab).size(), 1 + unique);
            QVERIFY(!columns(tab).contains("K"));
            QVERIFY(columns(tab).contains("k_v0"));
        } else {
            // The typed text is added to the column's name, so K and idx give Kidx. For one-hot it
            // is used as a prefix instead, as in k_v0.
            QVERIFY(columns(tab).contains("Kidx"));
        }
    }

    // The command number is an index into the handlers array of the test below, so the two must be
    // changed together.
    void selection_errors_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("error");
        QTest::newRow("one-hot none") << 0 << QStringList{} << "Please select a column to create one hot encoding.";
        QTest::newRow("one-hot two") << 0 << QStringList{"A", "B"}
                                     << "Please select only one column to create one hot encoding.";
        QTest::newRow("categorical none") << 1 << QStringList{} << "Please select a column to create categorical mapping.";
        QTest::newRow("split two") << 2 << QStringList{"B", "A"} << "Please select only one column to split.";
    }

    void selection_errors() {
        QFETCH(int, command);
        QFETCH(QStringList, selected);
        QFETCH(QString, error);
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("A,B\n1,2\n"));
        QVERIFY(tab);
        select_columns(tab, selected);
        // Pointers to the three member functions, called through one line below. Their order gives
        // the command numbers 0, 1 and 2 used in the data rows.
        void (WSTab::*handlers[])() = {&WSTab::on_one_hot, &WSTab::on_categorical_map, &WSTab::on_split_column};
        (tab->*handlers[command])();
        // Exactly one box, already closed when the handler returns, so the first entry can be read
        // without waiting.
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes.first().text, error);
    }

    void split() {
        ModalWatcher watcher;
        InputScript script;
        script.install(watcher);
        // The quotes keep the commas inside a single column S. The rows have two and three parts,
        // so the widest row decides how many columns the split makes.
        WSTab* tab = csv_tab(QStringLiteral("S\n\"a,b\"\n\"c,d,e\"\n"));
        QVERIFY(tab);
        select_columns(tab, {"S"});
        script.answers = {Answer{QStringLiteral(",")}};
        tab->on_split_column();
        QVERIFY(wait_idle(tab));
        // The title names the column, and a comma is offered as the delimiter.
        QCOMPARE(script.titles, QStringList{"Split S"});
        QCOMPARE(script.prefilled, QStringList{","});
        QCOMPARE(steps(tab).back().step_params.value(StepParam::NUMBER_OF_SPLITS).toInt(), -1);
        // A third part exists in the second row alone, so S_3 shows that the split was not cut off
        // after the first row's two parts.
        QVERIFY(columns(tab).contains("S_3"));
        // An empty delimiter reaches the engine, which refuses it: an error, the data unchanged.
        select_columns(tab, {"S"});
        const QStringList cols = columns(tab);
        // An accepted empty text, not a cancel. The command passes it on, which is why an error
        // box is expected instead of silence.
        script.answers = {Answer{QString()}};
        tab->on_split_column();
        QVERIFY(wait_idle(tab));
        QTRY_VERIFY(!watcher.boxes.isEmpty());
        QCOMPARE(columns(tab), cols);
    }

    // =========================================================================================
    // Change value

    void change_value_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("prefilled");
        QTest::addColumn<int>("new_type");  // QMetaType id, 0 for none
        QTest::addColumn<QStringList>("after");
        // 7.0 has no fraction, so the step stores the whole number 7. The column holds fractions,
        // so the grid still shows 7.0.
        QTest::newRow("whole number") << "n" << 0 << "7.0" << "1.5" << int(QMetaType::LongLong)
                                      << QStringList{"7.0", "2.0", "1.0", ""};
        // The spaces around the number are ignored. Without that, the text would not be read as
        // 2.5.
        QTest::newRow("fraction") << "n" << 0 << " 2.5 " << "1.5" << int(QMetaType::Double)
                                  << QStringList{"2.5", "2.0", "1.0", ""};
        QTest::newRow("exponent") << "n" << 1 << "1e2" << "2.0" << int(QMetaType::LongLong)
                                  << QStringList{"1.5", "100.0", "1.0", ""};
        // An empty input becomes an invalid QVariant, not an empty text, and clears the cell.
        QTest::newRow("empty to missing") << "n" << 1 << "" << "2.0" << 0 << QStringList{"1.5", "", "1.0", ""};
        QTest::newRow("missing old value") << "n" << 3 << "9" << "" << int(QMetaType::LongLong)
                                           << QStringList{"1.5", "2.0", "1.0", "9.0"};
        // The change goes by value and not by cell: rows 0 and 2 both hold a, so both become 007.
        // In a text column the zeros are kept and nothing is turned into a number.
        QTest::newRow("text column keeps 007") << "t" << 0 << "007" << "a" << int(QMetaType::QString)
                                               << QStringList{"007", "b", "007", "b"};
        // 1e20 is whole but larger than a 64-bit integer can hold (about 9.2e18), so it stays a
        // double instead of overflowing.
        QTest::newRow("beyond 64 bits") << "n" << 2 << "1e20" << "1.0" << int(QMetaType::Double)
                                        << QStringList{"1.5", "2.0", "1e+20", ""};
    }

    void change_value() {
        QFETCH(QString, column);
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QString, prefilled);
        QFETCH(int, new_type);
        QFETCH(QStringList, after);
        ModalWatcher watcher;
        InputScript script;
        script.install(watcher);
        script.answers = {Answer{typed}};
        WSTab* tab = csv_tab(QStringLiteral("n,t\n1.5,a\n2.0,b\n1.0,a\n,b\n"));
        QVERIFY(tab);
        tab->table_cell_click_row_index = row;
        // The clicked column is a position in the grid, so it is taken from view_index and not
        // from the order of the data.
        tab->table_cell_click_column_index = entry(tab->wsm->ws()->col_view_stat_list(), column)->view_index;
        tab->on_change_value();
        // Checked before the wait: the command clears the clicked cell itself, so a later call
        // cannot act on an old click.
        QCOMPARE(tab->table_cell_click_row_index, -1);
        QCOMPARE(tab->table_cell_click_column_index, -1);
        QVERIFY(wait_idle(tab));
        QCOMPARE(script.titles, QStringList{"Change value for " + column});
        QCOMPARE(script.prefilled, QStringList{prefilled});
        const QVariant new_value = steps(tab).back().step_params.value(StepParam::NEW_VALUE);
        // An invalid value has no useful type, so it is compared as 0, the number the data rows
        // use for a missing value.
        QCOMPARE(new_value.isValid() ? new_value.metaType().id() : 0, new_type);
        QCOMPARE(column_texts(df(tab), column), after);
    }

    void change_value_without_cell_or_cancelled() {
        ModalWatcher watcher;
        InputScript script;
        script.install(watcher);
        WSTab* tab = csv_tab(QStringLiteral("n\n1\n"));
        QVERIFY(tab);
        const size_t before = steps(tab).size();
        // No cell has been clicked in this new tab, so the command has to return without opening a
        // dialog.
        tab->on_change_value();  // no clicked cell
        QVERIFY(script.titles.isEmpty());
        tab->table_cell_click_row_index = 0;
        tab->table_cell_click_column_index = 0;
        script.answers = {Answer{QString(), false}};
        tab->on_change_value();
        QCOMPARE(script.titles.size(), 1);
        // A cancel must forget the clicked cell just as a completed change does.
        QCOMPARE(tab->table_cell_click_column_index, -1);
        QCOMPARE(steps(tab).size(), before);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // =========================================================================================
    // Missing values

    void handle_missing_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("box_answers");  // Y / N per question
        QTest::addColumn<QStringList>("inputs");       // "!" cancels
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("technique");  // empty: no step
        QTest::addColumn<QStringList>("a_after");
        QTest::addColumn<QStringList>("b_after");
        const QStringList a0{"1.0", "", "3.0"}, b0{"x", "y", ""};
        // With nothing selected, the first question extends the command to all columns. Delete
        // then drops each row with a gap: row 2 lacks A, row 3 lacks B, and the row with 1.0 and x
        // remains.
        QTest::newRow("all, delete") << QStringList{} << QStringList{"Y", "Y"} << QStringList{}
                                     << QStringList{"Handle missing for all columns?", "Delete missing?"} << "delete"
                                     << QStringList{"1.0"} << QStringList{"x"};
        // Refusing to delete leaves no method for all columns at once, so a third box says so and
        // no step is added.
        QTest::newRow("all, no method") << QStringList{} << QStringList{"Y", "N"} << QStringList{}
                                        << QStringList{"Handle missing for all columns?", "Delete missing?",
                                                       "No method selected"}
                                        << "" << a0 << b0;
        QTest::newRow("all declined") << QStringList{} << QStringList{"N"} << QStringList{}
                                      << QStringList{"Handle missing for all columns?"} << "" << a0 << b0;
        // Takes two dialogs, the list of methods and then the value. Text 0 must count as a value
        // and fill the gap with 0.0, not be treated as empty.
        QTest::newRow("custom 0") << QStringList{"A"} << QStringList{}
                                  << QStringList{"Replace missing values with a custom value", "0"} << QStringList{}
                                  << "custom" << QStringList{"1.0", "0.0", "3.0"} << b0;
        // The known values are 1.0 and 3.0, so the gap becomes 2.0. Column B is not selected and
        // keeps its own gap.
        QTest::newRow("average") << QStringList{"A"} << QStringList{}
                                 << QStringList{"Replace missing values with column average"} << QStringList{}
                                 << "average" << QStringList{"1.0", "2.0", "3.0"} << b0;
        QTest::newRow("list cancelled") << QStringList{"A"} << QStringList{} << QStringList{"!"} << QStringList{} << ""
                                        << a0 << b0;
        QTest::newRow("custom cancelled") << QStringList{"A"} << QStringList{}
                                          << QStringList{"Replace missing values with a custom value", "!"}
                                          << QStringList{} << "" << a0 << b0;
    }

    void handle_missing() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, box_answers);
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, boxes);
        QFETCH(QString, technique);
        QFETCH(QStringList, a_after);
        QFETCH(QStringList, b_after);
        ModalWatcher watcher;
        InputScript script;
        script.install(watcher);
        for (const QString& i : inputs) script.answers.push_back(i == "!" ? Answer{QString(), false} : Answer{i});
        // Held by shared pointer so the handler can take answers off the list: a lambda's plain
        // copy would be const. When the list is empty, boxes get Ok, which closes a mere notice.
        auto replies = std::make_shared<QStringList>(box_answers);
        watcher.answer = [replies](const BoxSeen&) {
            if (replies->isEmpty()) return QMessageBox::Ok;
            return replies->takeFirst() == "Y" ? QMessageBox::Yes : QMessageBox::No;
        };
        WSTab* tab = csv_tab(QStringLiteral("A,B\n1.0,x\n,y\n3.0,\n"));
        QVERIFY(tab);
        select_columns(tab, selected);
        const size_t before = steps(tab).size();
        tab->on_handle_missing();
        QVERIFY(wait_idle(tab));
        QCOMPARE(box_titles(watcher), boxes);
        if (technique.isEmpty()) {
            QCOMPARE(steps(tab).size(), before);
        } else {
            const Step s = steps(tab).back();
            QCOMPARE(s.step_type, StepType::HANDLE_MISSING);
            QCOMPARE(s.step_params.value(StepParam::HANDLE_MISSING_TECHNIQUE).toString(), technique);
            // For all columns the step holds an empty list, not the names of every column.
            QCOMPARE(s.step_params.value(StepParam::COLUMN_LIST).toStringList(), selected);
            // The key must be there for every method. Unless the method is custom, its value is an
            // invalid QVariant, which means that no value was given.
            QVERIFY(s.step_params.contains(StepParam::HANDLE_MISSING_CUSTOM_VALUE));
            const QVariant custom = s.step_params.value(StepParam::HANDLE_MISSING_CUSTOM_VALUE);
            if (technique == "custom") QCOMPARE(custom.toString(), QStringLiteral("0"));
            else QVERIFY(!custom.isValid());
            QVERIFY(!s.run_on_node);
        }
        QCOMPARE(column_texts(df(tab), "A"), a_after);
        QCOMPARE(column_texts(df(tab), "B"), b_after);
    }

    // Walks through the two conditions of a method that does not run locally, first being online
    // and then having a worker. Each refusal must leave the step list alone.
    void polynomial_needs_online_and_worker() {
        ModalWatcher watcher;
        InputScript script;
        script.install(watcher);
        WSTab* tab = csv_tab(QStringLiteral("A\n1.0\n\n3.0\n"));
        QVERIFY(tab);
        select_columns(tab, {"A"});
        const size_t before = steps(tab).size();
        // Offline: the "Online" question, no step.
        script.answers = {Answer{QStringLiteral("Polynomial interpolation (needs to be sorted in natural order)")}};
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        tab->on_handle_missing();
        QCOMPARE(box_titles(watcher), QStringList{"Online"});
        QVERIFY(watcher.boxes.first().text.startsWith(QStringLiteral("You need to be online for this operation.")));
        // Online, no worker: the upload question, no step.
        worker_fleet_glbl().set_region_list({std::make_shared<vantoracore::LocalContainerRegion>()});
        script.answers = {Answer{QStringLiteral("Polynomial interpolation (needs to be sorted in natural order)")}};
        tab->on_handle_missing();
        // The watcher was not cleared, so the list holds both questions. A second "Online" here
        // would mean that the region was not noticed.
        QCOMPARE(box_titles(watcher), (QStringList{"Online", "Ruzid Ivedur required"}));
        QCOMPARE(steps(tab).size(), before);
    }

    // =========================================================================================
    // Code, SQL and GPT

    void code_tabs_requested() {
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("a,b\n1,2\n"));
        QVERIFY(tab);
        QStringList modes;
        // Context of the connection. It is declared after modes and so destroyed first, which ends
        // the connection before the list it writes to is gone.
        QObject context;
        app_status_glbl().signals->connect_to_on_create_script_tab(&context, [&](QObject* pane, const QString& mode) {
            // The signal hub is shared by the whole application, so requests from other panes are
            // ignored.
            if (pane == tab) modes << mode;
        });
        tab->on_code();
        QCOMPARE(modes, QStringList{"python"});
        // GPT waits for a cluster connection; offline it asks to go online.
        watcher.answer = [](const BoxSeen&) { return QMessageBox::No; };
        tab->on_gpt();
        QCOMPARE(box_titles(watcher), QStringList{"Online"});
        {
            // The region rebuild a new configuration asks for is left unrun.
            vnt_test::ScopedManualClock clock;
            worker_fleet_glbl().reset_k8s_config_list(
                {vantoracore::K8sConfig(QStringLiteral("https://cluster.example.invalid"), QStringLiteral("analyst@example.com"))});
        }
        // A cluster setting now exists, so the same command asks nothing and requests its tab.
        tab->on_gpt();
        QCOMPARE(modes, (QStringList{"python", "gpt"}));
        // SQL offline: the question, no tab.
        tab->on_sql();
        // The cluster setting that satisfied GPT does not satisfy SQL: the "Online" question
        // appears a second time and no tab is requested.
        QCOMPARE(box_titles(watcher), (QStringList{"Online", "Online"}));
        QCOMPARE(modes.size(), 2);
    }

    void run_code_round_trips_non_ascii() {
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("a\n1\n2\n"));
        QVERIFY(tab);
        // The accented letters and the check mark lie outside ASCII, so a wrong conversion on the
        // way into the step or to Python would change the label.
        const QString code = QStringLiteral("def add_label(df):\n    df['label'] = 'ünïcødé ✓'\n    return df\n");
        // The second argument marks the text as SQL and the third names the table. Python code
        // needs no table name, so it is left empty.
        tab->apply_custom_code(code, false, QString());
        QVERIFY(wait_idle(tab));
        const Step s = steps(tab).back();
        QCOMPARE(s.step_type, StepType::RUN_CODE);
        QVERIFY(s.step_params.value(StepParam::CODE_BLOCK_IS_ENCODED).toBool());
        // Undoes the encoding by hand, base64 and then UTF-8, to fix the stored form itself and
        // not just that the step can read it back.
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(s.step_params.value(StepParam::CODE_BLOCK).toString().toLatin1())),
                 code);
        QVERIFY(!s.run_on_node);
        QCOMPARE(column_texts(df(tab), "label"), (QStringList{"ünïcødé ✓", "ünïcødé ✓"}));
    }

    void sql_engine_switch_data() {
        QTest::addColumn<int>("engine");  // -1: none
        QTest::addColumn<int>("after");
        // SQL moves the engine to one based on Dask: pandas and auto become Dask, and RAPIDS
        // becomes RAPIDS with Dask. Spark and Dask stay, and a tab without an engine setting stays
        // without one.
        QTest::newRow("pandas") << int(VNTEng::PANDAS) << int(VNTEng::DASK);
        QTest::newRow("auto") << int(VNTEng::AUTO) << int(VNTEng::DASK);
        QTest::newRow("rapids") << int(VNTEng::RAPIDS) << int(VNTEng::RAPIDS_DASK);
        QTest::newRow("spark") << int(VNTEng::SPARK) << int(VNTEng::SPARK);
        QTest::newRow("dask") << int(VNTEng::DASK) << int(VNTEng::DASK);
        QTest::newRow("none") << -1 << -1;
    }

    void sql_engine_switch() {
        QFETCH(int, engine);
        QFETCH(int, after);
        ModalWatcher watcher;
        WSTab* tab = csv_tab(QStringLiteral("a\n1\n"));
        QVERIFY(tab);
        tab->node_eng_conf = engine < 0 ? nullptr : std::make_shared<vantoracore::EngConf>(VNTEng(engine));
        // Keeps the pointer and not a copy, so the checks below can tell a replaced settings
        // object from one changed in place.
        const auto original = tab->node_eng_conf;
        // An empty table name is refused before anything changes.
        bool refused = false;
        try {
            // The refusal is thrown to the caller instead of being shown in a box. The engine must
            // still be untouched, so the name has to be checked before the switch.
            tab->apply_custom_code(QStringLiteral("SELECT 1"), true, QString());
        } catch (const vantoracore::CoreError& e) {
            refused = e.message() == QStringLiteral("No SQL able name defined");
        }
        QVERIFY(refused);
        QCOMPARE(tab->node_eng_conf, original);
        tab->apply_custom_code(QStringLiteral("SELECT * FROM t"), true, QStringLiteral("t"));
        QVERIFY(wait_idle(tab));
        if (after < 0) {
            QVERIFY(!tab->node_eng_conf);
        } else {
            QCOMPARE(int(tab->node_eng_conf->eng_type), after);
            // A switch must put a new settings object in place, because the old one is shared and
            // a change in it would reach its other holders. Without a switch the same object
            // stays.
            if (after != engine) QVERIFY(tab->node_eng_conf != original);
            else QCOMPARE(tab->node_eng_conf, original);
        }
    }
};

// The include of the .moc file has to stay below the class: the class with Q_OBJECT is defined in
// this .cpp, and its generated code needs the full definition.
VNT_TEST_MAIN(TestSheetCommands)
#include "test_sheet_commands.moc"
