// Column commands of the worksheet tab: the quick cell filter, sort, type conversion, group-by and join,
// driven as a user would (selection, right-clicked cell, dialogs answered as they appear) and checked on
// what the step engine made of them.
#include "sheet_fixture.h"
#include "test_common.h"
#include "real_worker.h"

#include "base/status_bar.h"
#include "base/vnt_dialog.h"
#include "dialogs/filter_dialog.h"
#include "../vantora/base/ui_ui_pick_values_form.h"
#include "dialogs/group_by_dialog.h"
#include "dialogs/join_dialog.h"
#include "dialogs/sort_dialog.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <map>

using vantoracore::ConnConfPtr;
using vantoracore::DataFrame;
using vantoracore::InMemoryConnConf;
using vantoracore::LocalFileConnConf;
using vantoracore::NodeFileConnConf;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vantoracore::VNTEng;
using vnt_test::BoxSeen;
using vnt_test::column_texts;
using vnt_test::df;
using vnt_test::ModalWatcher;
using vnt_test::select_columns;
using vnt_test::steps;
using vnt_test::wait_idle;

namespace {

// Borrows an engine connection and turns a query into a DataFrame with the same two options for
// every test. Expected texts further down rely on this. An integer column with a missing value
// arrives as float64, so a 3 in it is written 3.0 in a filter expression.
DataFrame sql_frame(const QString& sql) {
    vantoracore::ConnLease c = vantoracore::engine_glbl().connect();
    vantoracore::MaterializeOptions o;
    o.detect_widening = true;
    o.nan_to_null = true;
    return vantoracore::engine_glbl().materialize(c, vantoracore::SqlQuery{sql, {}}, o);
}

// The cells of the quick filter table: text, missing text, a text reading BLANK, a quote in a text, bool,
// int, tiny float, an int column with a missing value (float64), dates with and without a zone, a
// category, a column name holding "]", and dates without a time of day.
const char* const FILTER_FRAME_SQL = R"(
SELECT i AS id,
  CASE i WHEN 0 THEN 'Paris' WHEN 1 THEN 'BLANK' WHEN 2 THEN 'O''Brien' END AS City,
  i <> 1 AS flag,
  CASE i WHEN 1 THEN 0.00001 WHEN 2 THEN 2.0 ELSE 1.5 END::DOUBLE AS price,
  CASE i WHEN 1 THEN NULL WHEN 3 THEN 4 ELSE 3 END::BIGINT AS qty,
  CASE i WHEN 0 THEN TIMESTAMP '2023-01-05 14:30:00' WHEN 1 THEN TIMESTAMP '2023-01-06 00:00:00'
         WHEN 3 THEN TIMESTAMP '2023-01-05 14:30:00' END AS ts,
  CASE i WHEN 0 THEN TIMESTAMPTZ '2023-01-05 14:30:00.5+00' ELSE TIMESTAMPTZ '2023-02-01 00:00:00+00' END AS tstz,
  CAST(CASE WHEN i < 2 THEN '1' ELSE '2' END AS ENUM('1', '2')) AS cat,
  (i + 7)::BIGINT AS "a]b",
  CASE i WHEN 0 THEN DATE '2023-01-05' WHEN 1 THEN DATE '2023-01-06' WHEN 3 THEN DATE '2023-01-05' END AS day
FROM range(4) t(i) ORDER BY i)";

// The expression is compared as exact text, so spacing, quoting and number format in the expected
// strings all matter.
QString filter_of(const Step& s) { return s.step_params.value(StepParam::FILTER_EXPRESSION).toString(); }

}  // namespace

// Each data row of each test gets a new main window and new tabs through h, while the worker
// behind agent is started once and shared by the whole class. Tests that need a worker put their
// own CSV on it, so they do not depend on each other's data.
class TestSheetCommands2 : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // Built in init() and dropped in cleanup(), so it is set only while a test function runs. A
    // WSTab pointer obtained from it must not be kept from one test to the next.
    std::unique_ptr<vnt_test::SheetHarness> h;
    vnt_test::WorkerFixture workers;
    vantoracore::CloudNodePtr agent;  // a real local worker

    // A tab loaded on the worker from a CSV file in its home.
    WSTab* worker_tab(const QByteArray& csv, const QString& name) {
        // An empty path means the CSV could not be put on the worker. The method then gives
        // nullptr, which the calling test catches with QVERIFY before it touches the tab.
        const QString node_path = vnt_test::put_worker_csv(agent, csv);
        if (node_path.isEmpty()) return nullptr;
        // The tab gets both the path of the file on the worker and the worker itself, so its LOAD
        // step names a worker file. open() has to come before wait_loaded(), because it starts the
        // load that is waited for.
        WSTab* tab = h->make_tab(std::make_shared<NodeFileConnConf>(node_path), agent, name);
        tab->open();
        return vnt_test::SheetHarness::wait_loaded(tab);
    }

    // ---- helpers

    WSTab* frame_tab(const DataFrame& df, const QString& name = QStringLiteral("Sheet"),
                     const vantoracore::CloudNodePtr& node = nullptr) {
        // Without a node the tab has no worker, so its steps run in the application. Most tests
        // here use that form.
        return h->memory_tab(df, name, node);
    }

    // The tab reads a local fixture file, unlike frame_tab. The join tests need this difference,
    // since they check how a right side with a local source is handed to the step.
    WSTab* csv_tab(const QString& name, const QString& fixture_name) {
        return h->loaded_tab(name, vnt_test::fixture(fixture_name));
    }

    // The deck lists these tabs as its open worksheets (the join reads them from there).
    void list_in_deck(std::initializer_list<WSTab*> tabs) {
        for (WSTab* t : tabs) {
            // The kind has to be set by hand because these tabs are made by the harness and only
            // appended to the deck's list afterwards. The list then holds them until cleanup()
            // empties it.
            set_tab_kind(t, TabKind::WORKSHEET);  // as the deck's creation marks it
            h->fixture->win->tab_deck->tab_list.append(t);
        }
    }

    // Reduces a tab's steps to their types in list order. A result of LOAD alone is how the tests
    // below show that a refused or cancelled command added nothing.
    static QList<StepType> kinds(WSTab* tab) {
        QList<StepType> out;
        for (const Step& s : steps(tab)) out << s.step_type;
        return out;
    }
    // Gives the position in the view, which is what a clicked cell remembers, and not the column's
    // index in the frame. An unknown name gives -1, the same value a cleared cell has.
    static int view_index_of(WSTab* tab, const QString& col) {
        for (const auto& s : tab->wsm->ws()->col_view_stat_list())
            if (s.col_name == col) return s.view_index;
        return -1;
    }
    // Shows only the current message. Tests that expect a "starting" or "waiting" text read it
    // straight after the command, before wait_idle() lets the run go on and replace it.
    QString status_text() const { return h->fixture->win->statusbar->currentMessage(); }

    template <class T>
    static T* child(QWidget* w, const char* name) {
        // The name must be the object name of a descendant of w, and T must fit its class, because
        // findChild gives nullptr otherwise and the callers use the result directly. Renaming a
        // widget in one of the dialogs means changing the string here too.
        return w->findChild<T*>(QLatin1String(name));
    }
    // Clicks the real button instead of calling accept() or reject(), so whatever the dialog has
    // connected to its button box runs as it does for a user.
    static void press(QWidget* dialog, QDialogButtonBox::StandardButton which) {
        child<QDialogButtonBox>(dialog, "buttonBox")->button(which)->click();
    }

private Q_SLOTS:
    // Qt Test runs no test function if a check fails here, so the tests may take agent as set. The
    // log is directed into the temporary directory before the worker is launched.
    void initTestCase() {
        QVERIFY(temp.isValid());
        vnt_test::use_test_log(temp);
        workers.init(false);
        agent = workers.launch(QStringLiteral("joins"));
        QVERIFY(agent);
    }
    void cleanupTestCase() { workers.stop_all(); }

    // Qt Test calls this before each data row, not just once for each test function, so step
    // lists, selections and remembered cells never carry over between rows.
    void init() { h = std::make_unique<vnt_test::SheetHarness>(); }

    // Called after each row, also when a check failed and the test function returned early. The
    // deck's list is emptied before the harness goes, so that the window is not torn down while
    // its deck still points to tabs that are being destroyed.
    void cleanup() {
        // The deck does not own the harness's tabs.
        if (h) h->fixture->win->tab_deck->tab_list.clear();
        h.reset();
    }

    // =========================================================================================
    // Quick cell filter

    void quick_filter_cell_data() {
        // The frame is ordered by id and holds ids 0 to 3, so the row number of the clicked cell
        // is also its id. kept_ids lists the ids that must remain, in frame order.
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QList<int>>("kept_ids");  // -1 alone: the step is refused by the engine
        QTest::newRow("text") << "City" << 0 << "==" << "col[City] == 'Paris'" << QList<int>{0};
        // The quote is escaped with a backslash inside the single-quoted literal. Id 3 has no City
        // and is still kept, so a missing text counts as different from O'Brien.
        QTest::newRow("text with a quote") << "City" << 2 << "!=" << "col[City] != 'O\\'Brien'" << QList<int>{0, 1, 3};
        // A cell that reads BLANK gives the bare word BLANK, the same as a missing cell. The row
        // kept is therefore id 3, whose City is missing, and not id 1, which was clicked.
        QTest::newRow("text reading BLANK") << "City" << 1 << "==" << "col[City] == BLANK" << QList<int>{3};
        QTest::newRow("missing text") << "City" << 3 << "!=" << "col[City] != BLANK" << QList<int>{0, 1, 2};
        // flag is i <> 1, so row 1 holds false and is the only one kept. The value is spelled
        // False with a capital and without quotes.
        QTest::newRow("bool") << "flag" << 1 << "==" << "col[flag] == False" << QList<int>{1};
        QTest::newRow("int") << "id" << 2 << ">=" << "col[id] >= 2" << QList<int>{2, 3};
        // price reads 1.5, 0.00001, 2.0, 1.5 for ids 0 to 3, so <= 1.5 drops id 2 only.
        QTest::newRow("float") << "price" << 0 << "<=" << "col[price] <= 1.5" << QList<int>{0, 1, 3};
        // The value takes exponent form with a two-digit exponent, and the text must lead back to
        // exactly the stored number, or the equality would keep no row.
        QTest::newRow("tiny float") << "price" << 1 << "==" << "col[price] == 1e-05" << QList<int>{1};
        // qty reads 3, missing, 3, 4. The missing value makes the column float64, so the clicked 3
        // is written 3.0, and ids 0 and 2 match.
        QTest::newRow("int column with a missing value") << "qty" << 0 << "==" << "col[qty] == 3.0" << QList<int>{0, 2};
        QTest::newRow("missing number") << "qty" << 1 << "==" << "col[qty] == BLANK" << QList<int>{1};
        // Ids 0 and 3 hold the very time that was clicked and fail the strict comparison, and id 2
        // has no time at all. Only id 1, on the next day, is left.
        QTest::newRow("date") << "ts" << 0 << ">" << "col[ts] > '2023-01-05 14:30:00'" << QList<int>{1};
        QTest::newRow("missing date") << "ts" << 2 << "==" << "col[ts] == BLANK" << QList<int>{2};
        // The half second is written with six decimals and the zone as an offset, so the literal
        // names the same instant as the cell.
        QTest::newRow("zone-aware date") << "tstz" << 0 << "=="
                                         << "col[tstz] == '2023-01-05 14:30:00.500000+00:00'" << QList<int>{0};
        QTest::newRow("category") << "cat" << 0 << "==" << "col[cat] == '1'" << QList<int>{0, 1};
        // A closing bracket in a column name is doubled inside col[...], so that it does not end
        // the name. The column holds 7, 8, 9, 10, and below 8 there is only id 0.
        QTest::newRow("name with a bracket") << "a]b" << 1 << "<" << "col[a]]b] < 8" << QList<int>{0};
        // The column has no time of day, so the literal is the date alone, where ts above needs
        // the full text. Ids 0 and 3 share the date.
        QTest::newRow("date-only") << "day" << 0 << "==" << "col[day] == '2023-01-05'" << QList<int>{0, 3};
        QTest::newRow("date-only, later") << "day" << 0 << ">" << "col[day] > '2023-01-05'" << QList<int>{1};
    }

    void quick_filter_cell() {
        QFETCH(QString, column);
        QFETCH(int, row);
        QFETCH(QString, op);
        QFETCH(QString, expression);
        QFETCH(QList<int>, kept_ids);
        ModalWatcher watcher;
        WSTab* tab = frame_tab(sql_frame(QString::fromUtf8(FILTER_FRAME_SQL)));
        QVERIFY(tab);
        const size_t steps_before = steps(tab).size();
        // Sets what a right-click on the cell would leave behind. The popup commands take no
        // argument and find their cell in these two members, so both must be set before the
        // handler is called.
        tab->table_cell_click_row_index = row;
        tab->table_cell_click_column_index = view_index_of(tab, column);
        // The cell popup's commands, by operator.
        const std::map<QString, void (WSTab::*)()> handlers = {
            {"==", &WSTab::_on_filter_to_show}, {"!=", &WSTab::_on_filter_to_remove}, {"<", &WSTab::_on_filter_to_show_l},
            {"<=", &WSTab::_on_filter_to_show_le}, {">", &WSTab::_on_filter_to_show_g}, {">=", &WSTab::_on_filter_to_show_ge}};
        (tab->*handlers.at(op))();
        // Checked before wait_idle(), so the command itself has to clear the cell, not the end of
        // its run. Otherwise a second command could still use a cell from the old frame.
        QCOMPARE(tab->table_cell_click_row_index, -1);
        QCOMPARE(tab->table_cell_click_column_index, -1);
        QVERIFY(wait_idle(tab));
        if (kept_ids == QList<int>{-1}) {
            // Refused by the engine: nothing published, and the user was told.
            QCOMPARE(steps(tab).size(), steps_before);
            QCOMPARE(df(tab).row_count(), qint64(4));
            QTRY_VERIFY(!watcher.boxes.isEmpty());
            return;
        }
        // One command adds exactly one step, and the checks below look at both its expression and
        // the rows it left. A wrong literal that happened to keep the right rows would still fail.
        QCOMPARE(steps(tab).size(), steps_before + 1);
        QCOMPARE(steps(tab).back().step_type, StepType::RUN_FILTER);
        QCOMPARE(filter_of(steps(tab).back()), expression);
        QStringList expected_ids;
        for (int id : kept_ids) expected_ids << QString::number(id);
        QCOMPARE(column_texts(df(tab), QStringLiteral("id")), expected_ids);
    }

    // The filter's value list, filled by the worksheet: a date-only column lists dates, one with a time of
    // day its full texts.
    void filter_value_list_texts_data() {
        // Both columns hold three filled rows with two distinct values and one missing row. A
        // repeated value is listed once, in ascending order, after the two fixed entries.
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("date-only") << "day" << QStringList{"Select All", "Blank", "2023-01-05", "2023-01-06"};
        QTest::newRow("with a time of day") << "ts" << QStringList{"Select All", "Blank", "2023-01-05 14:30:00", "2023-01-06 00:00:00"};
    }
    void filter_value_list_texts() {
        QFETCH(QString, column);
        QFETCH(QStringList, rows);
        WSTab* tab = frame_tab(sql_frame(QString::fromUtf8(FILTER_FRAME_SQL)));
        QVERIFY(tab);
        // The dialog is built but never shown, and its list is read right after construction. The
        // provider therefore has to answer before it returns, which is also what allows the inner
        // lambda to take receiver by reference.
        QPointer<WSTab> self(tab);
        PickUniqueValueDialog picker(nullptr, [self](const QString& col, qint64 n, const UniqueValueReceiver& receiver) {
            self->unique_value_provider(col, static_cast<int>(n), [&receiver](const std::vector<vantoracore::Value>& v) { receiver(v); });
        }, column);
        QStringList shown;
        for (int r = 0; r < picker.ui->listWidget->count(); ++r) shown << picker.ui->listWidget->item(r)->text();
        QCOMPARE(shown, rows);
    }

    void quick_filter_column_request_data() {
        // These rows pass the column and a double straight to _quick_filter. Since the value is
        // always a double, it is always written as one, whatever the column's type.
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("op");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QStringList>("kept_ids");
        QTest::newRow("bin edge above") << "price" << ">=" << 1.5 << "col[price] >= 1.5" << QStringList{"0", "2", "3"};
        // An integral double keeps its decimal, so 4 becomes 4.0. qty reads 3, missing, 3, 4: ids
        // 0 and 2 are below the edge, and the missing value in id 1 does not count as below it.
        QTest::newRow("integral edge") << "qty" << "<" << 4.0 << "col[qty] < 4.0" << QStringList{"0", "2"};
        // 0.0001 is written in plain decimals while the 0.00001 in the cell table takes exponent
        // form, so these two rows sit on either side of the point where the notation changes.
        QTest::newRow("tiny edge") << "price" << "<" << 0.0001 << "col[price] < 0.0001" << QStringList{"1"};
        // a]b holds 7, 8, 9, 10, so ids 2 and 3 lie above 8.5. The fraction stays in the text
        // although the column is an integer one.
        QTest::newRow("name with a bracket") << "a]b" << ">" << 8.5 << "col[a]]b] > 8.5" << QStringList{"2", "3"};
    }

    void quick_filter_column_request() {
        QFETCH(QString, column);
        QFETCH(QString, op);
        QFETCH(double, value);
        QFETCH(QString, expression);
        QFETCH(QStringList, kept_ids);
        WSTab* tab = frame_tab(sql_frame(QString::fromUtf8(FILTER_FRAME_SQL)));
        QVERIFY(tab);
        // A remembered cell plays no part in a column request, and is cleared too.
        tab->table_cell_click_row_index = 0;
        // The remembered cell is a text cell in another column. If it leaked into the request, the
        // expression would name City instead of the column that was passed.
        tab->table_cell_click_column_index = view_index_of(tab, QStringLiteral("City"));
        tab->_quick_filter(op, column, value);
        QCOMPARE(tab->table_cell_click_row_index, -1);
        QCOMPARE(tab->table_cell_click_column_index, -1);
        QVERIFY(wait_idle(tab));
        QCOMPARE(filter_of(steps(tab).back()), expression);
        QCOMPARE(column_texts(df(tab), QStringLiteral("id")), kept_ids);
    }

    void quick_filter_cell_lookup() {
        ModalWatcher watcher;
        WSTab* tab = frame_tab(sql_frame(QString::fromUtf8(FILTER_FRAME_SQL)));
        QVERIFY(tab);
        const size_t steps_before = steps(tab).size();

        // No remembered column matches: nothing at all, the remembered cell stays.
        tab->table_cell_click_row_index = 2;
        // The frame has ten columns, so no view index reaches 99. The row is valid on purpose,
        // which leaves the column as the only reason for the command to do nothing.
        tab->table_cell_click_column_index = 99;
        tab->_on_filter_to_show();
        // Asked directly after the command without waiting, so it shows that no run was started,
        // not that one has already finished.
        QVERIFY(tab->ready());
        QCOMPARE(tab->table_cell_click_row_index, 2);
        QCOMPARE(tab->table_cell_click_column_index, 99);
        QCOMPARE(steps(tab).size(), steps_before);

        // Two entries at one view position: the first in frame order wins (id, not City).
        auto list = tab->wsm->ws()->col_view_stat_list();
        // The list is a copy, so the changes count only after set_col_view_stat_list() below.
        // Entries 0 and 1 are id and City, and a click on row 2 at position 5 must give the id
        // value 2, not O'Brien.
        list[0].view_index = 5;
        list[1].view_index = 5;
        tab->wsm->ws()->set_col_view_stat_list(list);
        tab->table_cell_click_row_index = 2;
        tab->table_cell_click_column_index = 5;
        tab->_on_filter_to_show();
        QVERIFY(wait_idle(tab));
        QCOMPARE(filter_of(steps(tab).back()), QStringLiteral("col[id] == 2"));

        // The cell was cleared: a second request without a new click does nothing.
        const size_t after_first = steps(tab).size();
        tab->_on_filter_to_remove();
        QVERIFY(tab->ready());
        QCOMPARE(steps(tab).size(), after_first);
        // Covers all three requests: a click that matches no column and a request without a click
        // are both ignored silently.
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // =========================================================================================
    // Sort

    void sort_quick_limit_data() {
        // Five keys are accepted and six are refused. The first two rows select the columns in an
        // order that differs from the frame's, so that selection order and frame order cannot be
        // confused.
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<bool>("refused");
        QTest::newRow("five ascending") << QStringList{"e", "a", "b", "c", "d"} << true << false;
        QTest::newRow("three descending, selection order") << QStringList{"c", "a", "b"} << false << false;
        QTest::newRow("six") << QStringList{"a", "b", "c", "d", "e", "f"} << true << true;
    }

    void sort_quick_limit() {
        QFETCH(QStringList, selected);
        QFETCH(bool, ascending);
        QFETCH(bool, refused);
        ModalWatcher watcher;
        WSTab* tab = frame_tab(sql_frame(QStringLiteral(
            "SELECT i % 2 AS a, (i * 7) % 5 AS b, i % 3 AS c, 9 - i AS d, i AS e, 1 AS f FROM range(10) t(i) ORDER BY i")));
        QVERIFY(tab);
        select_columns(tab, selected);
        const size_t steps_before = steps(tab).size();
        // The quick commands use one direction for all selected columns, unlike the dialog, which
        // has an order for each key.
        ascending ? tab->_on_sort_asc() : tab->_on_sort_desc();
        QVERIFY(wait_idle(tab));
        if (refused) {
            VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
            QCOMPARE(watcher.boxes[0].text, QStringLiteral("Please select 5 or less columns to sort."));
            QCOMPARE(steps(tab).size(), steps_before);
            return;
        }
        VNT_VERIFY_NO_BOX(watcher.boxes);
        const Step last = steps(tab).back();
        QCOMPARE(last.step_type, StepType::SORT);
        QCOMPARE(last.step_params.value(StepParam::COLUMN_LIST).toStringList(), selected);
        // The step carries one flag for each key, so the expected list repeats the same direction
        // as often as there are columns.
        QVariantList expected_asc;
        for (qsizetype i = 0; i < selected.size(); ++i) expected_asc << ascending;
        QCOMPARE(last.step_params.value(StepParam::ASCENDING_LIST).toList(), expected_asc);
        // The frame is in the order of the keys, first key first.
        const DataFrame sorted = df(tab);
        // Compares each row with the one before it, and the first key that differs decides. With
        // keys c, a, b descending, i=5 gives (2, 1, 0) and i=8 gives (2, 0, 1): c is equal, a goes
        // from 1 to 0, cmp becomes 1, and the order is right. Rows equal in all keys leave cmp at
        // 0, which passes in both directions.
        for (qint64 r = 1; r < sorted.row_count(); ++r) {
            int cmp = 0;
            for (const QString& key : selected) {
                const qint64 x = sorted.value(r - 1, sorted.column_index(key)).as_int();
                const qint64 y = sorted.value(r, sorted.column_index(key)).as_int();
                if (x != y) {
                    cmp = x < y ? -1 : 1;
                    break;
                }
            }
            QVERIFY2(ascending ? cmp <= 0 : cmp >= 0, qPrintable(QStringLiteral("row %1").arg(r)));
        }
    }

    // Nothing to sort by (left open): no step, no message, the step list untouched.
    void sort_without_columns_data() {
        // The quick command has no selection to take keys from, and the dialog is accepted as it
        // opened, with no column chosen. Both must end the same way.
        QTest::addColumn<bool>("quick");
        QTest::newRow("quick sort, nothing selected") << true;
        QTest::newRow("dialog accepted without a column") << false;
    }

    void sort_without_columns() {
        QFETCH(bool, quick);
        ModalWatcher watcher;
        bool dialog_seen = false;
        // ModalWatcher passes message boxes to its own list and other modal windows to this
        // handler. The cast makes sure that only the expected dialog is answered.
        watcher.other = [&](QWidget* w) {
            if (!qobject_cast<SortDialog*>(w)) return;
            dialog_seen = true;
            press(w, QDialogButtonBox::Ok);
        };
        WSTab* tab = frame_tab(vnt_test::small_frame());
        QVERIFY(tab);
        // An earlier SORT is put in the list because a successful sort removes earlier ones. With
        // it in place, the comparison below would notice a command that cleaned up the old sorts
        // before finding that it had nothing to run.
        tab->wsm->ws()->set_step_list({tab->wsm->ws()->step_list().front(),
                                       Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"a"}},
                                                             {StepParam::ASCENDING_LIST, QVariantList{false}}})});
        const auto before = steps(tab);
        quick ? tab->_on_sort_asc() : tab->on_sort_column();
        QVERIFY(wait_idle(tab));
        // The quick command must never open the dialog, and the dialog command must open it even
        // when nothing is selected.
        QCOMPARE(dialog_seen, !quick);
        QCOMPARE(steps(tab), before);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    void sort_dialog_path() {
        ModalWatcher watcher;
        WSTab* tab = frame_tab(sql_frame(QStringLiteral("SELECT i % 2 AS a, i AS b, 'x' || i AS c FROM range(6) t(i)")));
        QVERIFY(tab);
        // b is selected but hidden; a selected and visible.
        select_columns(tab, {QStringLiteral("b"), QStringLiteral("a")}, {QStringLiteral("b")});
        // Filled inside the handler and checked after the command. The dialog no longer exists by
        // then, so its state has to be copied out while it is open.
        QStringList offered, preselected;
        watcher.other = [&](QWidget* w) {
            auto* d = qobject_cast<SortDialog*>(w);
            if (!d) return;
            offered = d->arr_all_column_names;
            preselected.clear();
            for (int i = 1; i <= 5; ++i)
                preselected << w->findChild<QComboBox*>(QStringLiteral("columnComboBox_%1").arg(i))->currentText();
            // Keys: a ascending (pre-filled), then b descending.
            auto* col2 = child<QComboBox>(w, "columnComboBox_2");
            // Choosing by findText makes an absent entry visible: it gives -1, the combo box is
            // left without a choice, and the step checked below would lack its second key.
            col2->setCurrentIndex(col2->findText(QStringLiteral("b")));
            auto* ord2 = child<QComboBox>(w, "sortOrderComboBox_2");
            ord2->setCurrentIndex(ord2->findText(QStringLiteral("Sort Z to A")));
            press(w, QDialogButtonBox::Ok);
        };
        tab->on_sort_column();
        QVERIFY(wait_idle(tab));
        // A hidden column can still be chosen in the dialog, so b is offered. It is only kept from
        // being pre-selected.
        QCOMPARE(offered, (QStringList{"a", "b", "c"}));
        QCOMPARE(preselected.first(), QStringLiteral("a"));
        // Only the visible selected column is pre-filled, and the other four boxes stay on the
        // placeholder. Without the rule for hidden columns b would come first, since it leads the
        // selection.
        QCOMPARE(preselected.mid(1), QStringList(4, SortDialog::SELECT_COLUMN));
        const Step last = steps(tab).back();
        QCOMPARE(last.step_type, StepType::SORT);
        QCOMPARE(last.step_params.value(StepParam::COLUMN_LIST).toStringList(), (QStringList{"a", "b"}));
        QCOMPARE(last.step_params.value(StepParam::ASCENDING_LIST).toList(), (QVariantList{true, false}));
        // a is i % 2 and b is i. The even rows come first with b falling (4, 2, 0), then the odd
        // ones (5, 3, 1), which needs both keys in their own direction.
        QCOMPARE(column_texts(df(tab), QStringLiteral("b")), (QStringList{"4", "2", "0", "5", "3", "1"}));
    }

    // Earlier SORT steps go only with a new sort that ran; a cancelled dialog or a refused run keeps them.
    void sort_replaces_earlier_sorts_data() {
        // Removing the old sorts and adding the new one belong together. The three outcomes cover
        // a run that succeeds, one that is never started and one that is turned down.
        QTest::addColumn<QString>("outcome");
        QTest::newRow("accepted") << "accepted";
        QTest::newRow("cancelled") << "cancelled";
        QTest::newRow("refused by the runner") << "refused";
    }

    void sort_replaces_earlier_sorts() {
        QFETCH(QString, outcome);
        ModalWatcher watcher;
        WSTab* tab = frame_tab(sql_frame(QStringLiteral("SELECT i AS a, 5 - i AS b FROM range(5) t(i)")));
        QVERIFY(tab);
        // Two earlier sorts around a filter.
        auto sort_by = [](const QString& col) {
            return Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{col}}, {StepParam::ASCENDING_LIST, QVariantList{true}}});
        };
        // Runs three steps on top of the LOAD. The filter between the sorts shows that only SORT
        // steps are removed later and that the others keep their place.
        tab->_run_step_list({sort_by(QStringLiteral("b")),
                             Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[a] > 0")}}),
                             sort_by(QStringLiteral("a"))});
        QVERIFY(wait_idle(tab));
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::SORT, StepType::RUN_FILTER, StepType::SORT}));
        const auto before = steps(tab);
        const QStringList rows_before = column_texts(df(tab), QStringLiteral("a"));

        if (outcome == QLatin1String("refused")) {
            // This tab has no worker, so allowing steps on the worker only makes the next run
            // fail. It is set after the three earlier steps have run, since they would be refused
            // as well.
            auto settings = tab->wsm->ws()->sampling_settings();
            settings.run_steps_only_on_cloud = true;
            tab->wsm->ws()->set_sampling_settings(settings);
        }
        // The selected column is pre-filled as the first key, so pressing Ok without touching
        // anything asks for b ascending.
        select_columns(tab, {QStringLiteral("b")});
        watcher.other = [&](QWidget* w) {
            if (!qobject_cast<SortDialog*>(w)) return;
            press(w, outcome == QLatin1String("cancelled") ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok);
        };
        tab->on_sort_column();
        QVERIFY(wait_idle(tab));
        if (outcome == QLatin1String("accepted")) {
            // Both earlier sorts are gone, the one before the filter and the one after it, and the
            // new one stands at the end.
            QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::RUN_FILTER, StepType::SORT}));
            QCOMPARE(steps(tab).back().step_params.value(StepParam::COLUMN_LIST).toStringList(), QStringList{"b"});
            QCOMPARE(steps(tab).back().step_params.value(StepParam::ASCENDING_LIST).toList(), QVariantList{true});
            // b is 5 - a, and the filter has dropped a = 0. Sorting by b ascending gives b = 1, 2,
            // 3, 4, which is a = 4, 3, 2, 1.
            QCOMPARE(column_texts(df(tab), QStringLiteral("a")), (QStringList{"4", "3", "2", "1"}));
            return;
        }
        // Steps and rows are both compared, since a step list put back correctly could still sit
        // beside a frame that had already been sorted anew.
        QCOMPARE(steps(tab), before);
        QCOMPARE(column_texts(df(tab), QStringLiteral("a")), rows_before);
        if (outcome == QLatin1String("refused")) {
            // A refusal is explained in one message, while a cancelled dialog is the user's own
            // choice and stays silent.
            VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
            QCOMPARE(watcher.boxes[0].title, QStringLiteral("Ruzid Ivedur only step"));
        } else {
            VNT_VERIFY_NO_BOX(watcher.boxes);
        }
    }

    // =========================================================================================
    // Type conversion

    void convert_preselection_data() {
        // index is the position in the dialog's list: text, integer, decimal, date time, boolean.
        // All integer widths share 1 and both float widths share 2. Category and timedelta have no
        // entry of their own and fall back to text at 0.
        QTest::addColumn<QString>("sql_type");
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<int>("index");
        QTest::newRow("object") << "VARCHAR" << "object" << 0;
        QTest::newRow("int64") << "BIGINT" << "int64" << 1;
        QTest::newRow("uint8") << "UTINYINT" << "uint8" << 1;
        QTest::newRow("float32") << "FLOAT" << "float32" << 2;
        QTest::newRow("float64") << "DOUBLE" << "float64" << 2;
        QTest::newRow("datetime") << "TIMESTAMP" << "datetime64[ns]" << 3;
        QTest::newRow("zone-aware datetime") << "TIMESTAMPTZ" << "datetime64[ns, UTC]" << 3;
        QTest::newRow("bool") << "BOOLEAN" << "bool" << 4;
        QTest::newRow("category") << "ENUM('1', '2')" << "category" << 0;
        QTest::newRow("timedelta") << "INTERVAL" << "timedelta64[ns]" << 0;
    }

    void convert_preselection() {
        QFETCH(QString, sql_type);
        QFETCH(QString, dtype);
        QFETCH(int, index);
        ModalWatcher watcher;
        // The source text has to be one that the SQL type can be cast from, or the frame would not
        // be built at all. '1' serves the number types, text and the ENUM, whose members are '1'
        // and '2'.
        const QString value = sql_type == QLatin1String("INTERVAL") ? QStringLiteral("'1 day'")
                              : sql_type == QLatin1String("BOOLEAN") ? QStringLiteral("'true'")
                              : sql_type.startsWith(QLatin1String("TIMESTAMP")) ? QStringLiteral("'2023-01-05 10:00:00'")
                                                                              : QStringLiteral("'1'");
        WSTab* tab = frame_tab(sql_frame(QStringLiteral("SELECT CAST(%1 AS %2) AS \"v x\"").arg(value, sql_type)));
        QVERIFY(tab);
        // Secures the starting point: if the engine mapped the SQL type to another dtype, the row
        // would test a different pre-selection than its name says.
        QCOMPARE(df(tab).dtype_name(0), dtype);
        select_columns(tab, {QStringLiteral("v x")});
        QStringList seen;
        int current = -1;
        QStringList items;
        watcher.other = [&](QWidget* w) {
            auto* d = qobject_cast<QInputDialog*>(w);
            if (!d) return;
            seen << d->windowTitle() << d->labelText();
            items = d->comboBoxItems();
            // Turns the shown text back into a list position. A text that is not in the list would
            // give -1, which matches no row of the table.
            current = int(items.indexOf(d->textValue()));
            QVERIFY(!d->isComboBoxEditable());
            // The whole title shows, not "Convert Da…".
            QVERIFY(d->width() >= VNTDialog::title_width(d));
            d->reject();
        };
        tab->on_convert_column_type();
        QVERIFY(wait_idle(tab));
        QCOMPARE(seen, (QStringList{"Convert Data Type", "[v x] new data type:"}));
        QCOMPARE(current, index);
        QCOMPARE(items.size(), 5);
        QCOMPARE(items.mid(0, 3), (QStringList{"Text (ABC)", "Integer (123)", "Decimal (123.45)"}));
        // The date entry shows a current date and time as its sample, so only its shape can be
        // checked.
        QVERIFY(QRegularExpression(QStringLiteral(R"(^Date Time \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\)$)")).match(items[3]).hasMatch());
        QCOMPARE(items[4], QStringLiteral("Boolean (True/False)"));
        // Cancelled: no step, no message.
        QCOMPARE(kinds(tab), QList<StepType>{StepType::LOAD});
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // Three columns, the middle dialog cancelled: one run of two steps, in selection order.
    void convert_several_columns() {
        ModalWatcher watcher;
        WSTab* tab = frame_tab(sql_frame(
            QStringLiteral("SELECT '00' || i AS digits, i * 1.5 AS num, '2023-01-0' || (i + 1) AS day, 'a' || i AS word FROM range(3) t(i)")));
        QVERIFY(tab);
        // word is selected between digits and day although it is the last column of the frame, so
        // the order of the dialogs shows whether selection order is followed.
        select_columns(tab, {QStringLiteral("digits"), QStringLiteral("word"), QStringLiteral("day")});
        QStringList labels;
        // One dialog opens for each selected column, and the number of labels seen so far tells
        // which one this is. The label is added before the test, so the first dialog sees a size
        // of 1.
        watcher.other = [&](QWidget* w) {
            auto* d = qobject_cast<QInputDialog*>(w);
            if (!d) return;
            labels << d->labelText();
            if (labels.size() == 1) {
                d->setTextValue(d->comboBoxItems().at(1));  // Integer
                d->accept();
            } else if (labels.size() == 2) {
                // Cancelling skips this column only. The dialog for the next one still opens, and
                // the choices already made are kept.
                d->reject();
            } else {
                d->setTextValue(d->comboBoxItems().at(3));  // Date Time (with today's date shown)
                d->accept();
            }
        };
        tab->on_convert_column_type();
        // Taken before waiting, while the thread of the run still exists. QPointer turns null if
        // the thread object is deleted, so the pointer cannot dangle after wait_idle().
        QPointer<StepThread> job = tab->step_thread;
        QVERIFY(job);
        // Both conversions travel in one run. Two separate runs would end with the same step list,
        // so this is the only check that tells them apart.
        QCOMPARE(job->step_list.size(), size_t(2));
        QVERIFY(wait_idle(tab));
        QCOMPARE(labels, (QStringList{"[digits] new data type:", "[word] new data type:", "[day] new data type:"}));
        const auto all = steps(tab);
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::CHANGE_COLUMN_TYPE, StepType::CHANGE_COLUMN_TYPE}));
        QCOMPARE(all[1].step_params.value(StepParam::COLUMN_NAME).toString(), QStringLiteral("digits"));
        // The step stores the bare type name. The sample in brackets, as in "Integer (123)",
        // belongs to the dialog only, and the same holds for "Date Time" with its changing date.
        QCOMPARE(all[1].step_params.value(StepParam::COLUMN_TYPE).toString(), QStringLiteral("Integer"));
        QCOMPARE(all[2].step_params.value(StepParam::COLUMN_NAME).toString(), QStringLiteral("day"));
        QCOMPARE(all[2].step_params.value(StepParam::COLUMN_TYPE).toString(), QStringLiteral("Date Time"));
        // The digits text became int64.
        QCOMPARE(df(tab).dtype_name(QStringLiteral("digits")), QStringLiteral("int64"));
        // The texts 000, 001 and 002 become the numbers 0, 1 and 2, so the leading zeros are lost
        // in the conversion.
        QCOMPARE(column_texts(df(tab), QStringLiteral("digits")), (QStringList{"0", "1", "2"}));
        QCOMPARE(df(tab).dtype_name(QStringLiteral("day")), QStringLiteral("datetime64[ns]"));
    }

    void convert_failures_data() {
        QTest::addColumn<bool>("select_column");
        QTest::addColumn<QString>("message_part");
        QTest::newRow("nothing selected") << false << "Please select column(s) to change data type.";
        // The texts a0, a1 and a2 cannot become integers. The message is searched for the column's
        // name only, because the rest of its wording comes from the failed conversion.
        QTest::newRow("not a number") << true << "word";
    }

    void convert_failures() {
        QFETCH(bool, select_column);
        QFETCH(QString, message_part);
        ModalWatcher watcher;
        WSTab* tab = frame_tab(sql_frame(QStringLiteral("SELECT 'a' || i AS word FROM range(3) t(i)")));
        QVERIFY(tab);
        if (select_column) select_columns(tab, {QStringLiteral("word")});
        watcher.other = [&](QWidget* w) {
            auto* d = qobject_cast<QInputDialog*>(w);
            if (!d) return;
            d->setTextValue(d->comboBoxItems().at(1));
            d->accept();
        };
        tab->on_convert_column_type();
        QVERIFY(wait_idle(tab));
        // Retried instead of checked once, because the message about a failed run may appear only
        // after the tab is idle again.
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QVERIFY2(watcher.boxes[0].text.contains(message_part), qPrintable(watcher.boxes[0].text));
        // A conversion that failed leaves neither a step nor a changed column behind.
        QCOMPARE(kinds(tab), QList<StepType>{StepType::LOAD});
        QCOMPARE(df(tab).dtype_name(QStringLiteral("word")), QStringLiteral("object"));
    }

    // =========================================================================================
    // Group-by

    void group_by_column_lists() {
        ModalWatcher watcher;
        WSTab* tab = frame_tab(sql_frame(QStringLiteral(
            "SELECT 1::BIGINT AS i64, 2::USMALLINT AS u16, 1.5::FLOAT AS f32, true AS b, 'x' AS t, "
            "TIMESTAMP '2023-01-01 00:00:00' AS ts, CAST('1' AS ENUM('1')) AS cat, 2.5::DOUBLE AS f64, "
            "CASE WHEN i = 0 THEN NULL ELSE i END AS widened FROM range(2) t(i)")));
        QVERIFY(tab);
        // The dialog is read and then cancelled, so the lists can be checked without running a
        // step.
        QStringList all, numeric;
        watcher.other = [&](QWidget* w) {
            auto* d = qobject_cast<GroupByDialog*>(w);
            if (!d) return;
            all = d->arr_all_columns;
            numeric = d->arr_numeric_columns;
            d->reject();
        };
        tab->on_group_by();
        QVERIFY(wait_idle(tab));
        QCOMPARE(all, (QStringList{"i64", "u16", "f32", "b", "t", "ts", "cat", "f64", "widened"}));
        // Unsigned and 32-bit types count as numeric, as does the integer column that a missing
        // value turned into float64. Bool, text, date and category can be grouped by but are not
        // offered as numbers.
        QCOMPARE(numeric, (QStringList{"i64", "u16", "f32", "f64", "widened"}));
        QCOMPARE(kinds(tab), QList<StepType>{StepType::LOAD});
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    void group_by_city_sum() {
        ModalWatcher watcher;
        const DataFrame input = DataFrame::from_csv_text(
            QStringLiteral("City,Price,Qty\nOslo,1.5,1\nRome,2.25,2\nOslo,3,3\nParis,4,4\nRome,0.5,5\n"));
        WSTab* tab = frame_tab(input);
        QVERIFY(tab);
        watcher.other = [&](QWidget* w) {
            auto* d = qobject_cast<GroupByDialog*>(w);
            if (!d) return;
            // setCurrentText picks an existing entry of a fixed list and changes nothing if there
            // is none, so a misspelled column shows up later as a wrong step, not here.
            child<QComboBox>(w, "groupBy1ComboBox")->setCurrentText(QStringLiteral("City"));
            child<QComboBox>(w, "summary1ComboBox")->setCurrentText(QStringLiteral("Price"));
            child<QComboBox>(w, "summaryMethod1ComboBox")->setCurrentText(QStringLiteral("Sum"));
            // A second row on the same column collects both codes.
            child<QComboBox>(w, "summary_combo_2")->setCurrentText(QStringLiteral("Price"));
            child<QComboBox>(w, "summary_method_combo_2")->setCurrentText(QStringLiteral("Max"));
            press(w, QDialogButtonBox::Ok);
        };
        tab->on_group_by();
        QVERIFY(wait_idle(tab));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        const Step last = steps(tab).back();
        QCOMPARE(last.step_type, StepType::GROUP_BY);
        // The tab has no worker, so the step must be marked to run in the application.
        QVERIFY(!last.run_on_node);
        QCOMPARE(last.step_params.value(StepParam::COLUMN_LIST).toStringList(), QStringList{"City"});
        // The map has one entry for each summarized column, holding a list of method codes in the
        // order of the dialog rows. The shown names Sum and Max are stored as sum and max.
        const auto agg = last.step_params.value(StepParam::GROUP_BY_AGG_DICT).value<vantoracore::VariantOrderedMap>();
        QCOMPARE(agg.keys(), std::vector<QString>{"Price"});
        QCOMPARE(agg.value(QStringLiteral("Price")).toStringList(), (QStringList{"sum", "max"}));

        // By hand from the input rows.
        std::map<QString, std::pair<double, double>> expected;  // city -> (sum, max)
        // Adds up the input independently of the engine. Oslo gives 1.5 + 3 = 4.5 with maximum 3,
        // Rome 2.25 + 0.5 = 2.75 with maximum 2.25, and Paris 4 for both.
        for (qint64 r = 0; r < input.row_count(); ++r) {
            const QString city = input.value_text(r, 0);
            const double price = input.value(r, 1).as_double();
            auto it = expected.find(city);
            // The first price of a city starts both the sum and the maximum. Starting the maximum
            // at 0 would go wrong for negative prices.
            if (it == expected.end()) expected[city] = {price, price};
            else it->second = {it->second.first + price, std::max(it->second.second, price)};
        }
        const DataFrame out = df(tab);
        QCOMPARE(out.columns(), (QStringList{"City", "Price_sum", "Price_max"}));
        QCOMPARE(out.row_count(), qint64(expected.size()));
        for (qint64 r = 0; r < out.row_count(); ++r) {
            // Rows are looked up by city, so the test does not depend on the order of the groups.
            // The row count above already makes sure that no city is missing or extra.
            const auto& [sum, max] = expected.at(out.value_text(r, 0));
            QCOMPARE(out.value(r, 1).as_double(), sum);
            QCOMPARE(out.value(r, 2).as_double(), max);
        }
    }

    void group_by_missing_choices_data() {
        QTest::addColumn<bool>("with_group_by");
        QTest::addColumn<bool>("with_summary");
        QTest::addColumn<QString>("message");
        // The group-by choice is checked first, so this message also appears when both are
        // missing. The summary message needs a group-by column to be set.
        QTest::newRow("nothing") << false << false << "Please select one or more columns to group by.";
        QTest::newRow("summary only") << false << true << "Please select one or more columns to group by.";
        QTest::newRow("group-by only") << true << false << "Please select one or more columns to summarize (aggregate).";
    }

    void group_by_missing_choices() {
        QFETCH(bool, with_group_by);
        QFETCH(bool, with_summary);
        QFETCH(QString, message);
        ModalWatcher watcher;
        WSTab* tab = frame_tab(DataFrame::from_csv_text(QStringLiteral("City,Price\nOslo,1\nRome,2\n")));
        QVERIFY(tab);
        watcher.other = [&](QWidget* w) {
            if (!qobject_cast<GroupByDialog*>(w)) return;
            if (with_group_by) child<QComboBox>(w, "groupBy1ComboBox")->setCurrentText(QStringLiteral("City"));
            if (with_summary) child<QComboBox>(w, "summary1ComboBox")->setCurrentText(QStringLiteral("Price"));
            press(w, QDialogButtonBox::Ok);
        };
        tab->on_group_by();
        QVERIFY(wait_idle(tab));
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].text, message);
        QCOMPARE(kinds(tab), QList<StepType>{StepType::LOAD});
    }

    // The step goes to the worker only when the worker reads more rows than the application.
    void group_by_sampling_rule_data() {
        // Only a worker sample strictly larger than the application's sends the step there. Equal,
        // smaller or unset on either side keeps it here, and without a worker the sizes play no
        // part.
        QTest::addColumn<bool>("worker");
        QTest::addColumn<double>("app");   // < 0: unset
        QTest::addColumn<qint64>("node");  // < 0: unset
        QTest::addColumn<bool>("on_worker");
        QTest::newRow("no worker, larger worker sample") << false << 100.0 << qint64(1000) << false;
        QTest::newRow("worker, larger") << true << 100.0 << qint64(1000) << true;
        QTest::newRow("worker, equal") << true << 100.0 << qint64(100) << false;
        QTest::newRow("worker, smaller") << true << 1000.0 << qint64(100) << false;
        QTest::newRow("worker, node size unset") << true << 100.0 << qint64(-1) << false;
        QTest::newRow("worker, app size unset") << true << -1.0 << qint64(1000) << false;
    }

    void group_by_sampling_rule() {
        QFETCH(bool, worker);
        QFETCH(double, app);
        QFETCH(qint64, node);
        QFETCH(bool, on_worker);
        ModalWatcher watcher;
        // The recorder has to be installed before the tab is made, so that it is in place for
        // everything the tab sends. The scoped object limits it to this test.
        auto recorder = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager scoped(recorder);
        const QString csv = QStringLiteral("City,Price\nOslo,1\nRome,2\nOslo,4\n");
        WSTab* tab = worker ? worker_tab(csv.toUtf8(), QStringLiteral("Sheet")) : frame_tab(DataFrame::from_csv_text(csv));
        QVERIFY(tab);
        auto settings = tab->wsm->ws()->sampling_settings();
        // The table can hold plain numbers only, so a negative one stands for "unset" and becomes
        // nullopt here. Passing it on as a number would test a comparison, not an unset size.
        settings.sample_size_app = app < 0 ? std::nullopt : std::optional<double>(app);
        settings.sample_size_node = node < 0 ? std::nullopt : std::optional<qint64>(node);
        tab->wsm->ws()->set_sampling_settings(settings);
        watcher.other = [&](QWidget* w) {
            if (!qobject_cast<GroupByDialog*>(w)) return;
            child<QComboBox>(w, "groupBy1ComboBox")->setCurrentText(QStringLiteral("City"));
            child<QComboBox>(w, "summary1ComboBox")->setCurrentText(QStringLiteral("Price"));
            press(w, QDialogButtonBox::Ok);
        };
        // Loading the tab may have left a message. With the bar empty, the comparison below
        // depends on this command alone.
        h->fixture->win->statusbar->clearMessage();
        tab->on_group_by();
        const QString waiting = QStringLiteral("Waiting for group by result from Ruzid Ivedur since it has more rows..");
        // Compared in both directions: the text must appear when the step goes to the worker and
        // must not appear when it runs here.
        QCOMPARE(status_text() == waiting, on_worker);
        QVERIFY(wait_idle(tab));

        if (worker) {
            // What reached the worker: the group-by step, marked as the rule says.
            QTRY_VERIFY(recorder->request_types().contains(QStringLiteral("RunStepsRequest")));
            const QList<QJsonObject> runs = recorder->request_bodies(QStringLiteral("RunStepsRequest"));
            // The last request is the one from this command, and the last step in it is the
            // group-by. Earlier steps may precede it in the list.
            const QJsonObject sent = runs.value(runs.size() - 1);
            const QJsonArray dicts = sent.value(QStringLiteral("step_dict_list")).toArray();
            QVERIFY(!dicts.isEmpty());
            const QJsonObject group_by = dicts.last().toObject();
            QCOMPARE(group_by.value(QStringLiteral("step_type")).toString(), QStringLiteral("GROUP_BY"));
            // A tab with a worker sends the step in both cases, and this flag tells them apart.
            // With samples of 100 and 100 the request still goes out, marked false.
            QCOMPARE(group_by.value(QStringLiteral("run_on_node")).toBool(), on_worker);
        }
        if (!on_worker) {
            // Ran here too: the summary is in the grid.
            QCOMPARE(steps(tab).back().step_type, StepType::GROUP_BY);
            QVERIFY(!steps(tab).back().run_on_node);
            // No method was chosen in the dialog, so the column name also shows that Sum is the
            // default.
            QCOMPARE(df(tab).columns(), (QStringList{"City", "Price_sum"}));
        }
    }

    // =========================================================================================
    // Join

private:
    // Describes what a test enters in the join dialog. A string left null keeps the dialog's own
    // choice, and suffix is optional because an empty suffix is an input of its own. Designated
    // initializers must name the members in this order.
    struct JoinChoice {
        QString technique = QStringLiteral("Left (Default)");
        QString left_key, right_ws, right_key;
        std::optional<QString> suffix;
        bool summary = false;
        bool accept = true;
    };

    // Fills the join dialog when it appears; returns what the dialog showed as the pre-selected left key.
    std::shared_ptr<QString> answer_join(ModalWatcher& watcher, const JoinChoice& c) {
        // The handler runs later, after this method has returned. It therefore holds its own copy
        // of the choices and shares the result string, which the caller may read only after
        // on_join().
        auto preselected = std::make_shared<QString>();
        watcher.other = [c, preselected](QWidget* w) {
            if (!qobject_cast<JoinDialog*>(w)) return;
            *preselected = child<QComboBox>(w, "left_col_combo")->currentText();
            // The pre-selected key is read before this point, as the lines below may overwrite it.
            // The right worksheet is set before the right key, since the key is one of that
            // worksheet's columns.
            child<QComboBox>(w, "join_technique_combo")->setCurrentText(c.technique);
            if (!c.left_key.isNull()) child<QComboBox>(w, "left_col_combo")->setCurrentText(c.left_key);
            if (!c.right_ws.isNull()) child<QComboBox>(w, "right_ws_combo")->setCurrentText(c.right_ws);
            if (!c.right_key.isNull()) child<QComboBox>(w, "right_col_combo")->setCurrentText(c.right_key);
            if (c.suffix) child<QLineEdit>(w, "suffix_edit")->setText(*c.suffix);
            child<QCheckBox>(w, "add_summary_check")->setChecked(c.summary);
            press(w, c.accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        };
        return preselected;
    }

    std::pair<WSTab*, WSTab*> orders_and_customers() {
        // Orders has four rows and Customers three. Two customers match three orders, which leaves
        // one order without a customer and one customer without an order, and the row counts in
        // the join tests follow from that.
        WSTab* orders = csv_tab(QStringLiteral("Orders"), QStringLiteral("join_orders.csv"));
        WSTab* customers = csv_tab(QStringLiteral("Customers"), QStringLiteral("join_customers.csv"));
        if (orders && customers) list_in_deck({orders, customers});
        return {orders, customers};
    }

private Q_SLOTS:
    void join_needs_two_worksheets() {
        ModalWatcher watcher;
        bool dialog_seen = false;
        // Message boxes do not reach this handler, so any other window at all counts as a dialog
        // that should not have opened.
        watcher.other = [&](QWidget*) { dialog_seen = true; };
        WSTab* orders = csv_tab(QStringLiteral("Orders"), QStringLiteral("join_orders.csv"));
        QVERIFY(orders);
        list_in_deck({orders});
        // The refusal has to come at once, since the box is counted without waiting. Listing just
        // the tab itself shows that a worksheet does not count as its own partner.
        orders->on_join();
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Please open another worksheet to join with."));
        QVERIFY(!dialog_seen);
        QCOMPARE(kinds(orders), QList<StepType>{StepType::LOAD});
    }

    void join_inner_merges() {
        ModalWatcher watcher;
        auto [orders, customers] = orders_and_customers();
        QVERIFY(orders && customers);
        // Two columns are selected and no left key is given to the dialog, so the join works only
        // if the first selected column is pre-selected and used.
        select_columns(orders, {QStringLiteral("customer_id"), QStringLiteral("amount")});
        auto preselected = answer_join(watcher, {.technique = QStringLiteral("Inner (Intersection)"),
                                                 .right_ws = QStringLiteral("Customers"),
                                                 .right_key = QStringLiteral("customer_id")});
        orders->on_join();
        // Read before waiting, as the end of the run brings a message of its own.
        QCOMPARE(status_text(), QStringLiteral("Starting join Orders with Customers"));
        // The run reports its success with this text.
        QVERIFY(orders->step_thread);
        QCOMPARE(orders->step_thread->success_msg, std::optional<QString>(QStringLiteral("Join Orders with Customers finished.")));
        QVERIFY(wait_idle(orders));
        QCOMPARE(*preselected, QStringLiteral("customer_id"));  // the first selected column
        VNT_VERIFY_NO_BOX(watcher.boxes);
        const DataFrame out = df(orders);
        // customer_id has the same name on both sides and appears once. note also exists on both
        // sides but is not the key, so the right one gets the suffix and the left one keeps its
        // name.
        QCOMPARE(out.columns(), (QStringList{"order_id", "customer_id", "amount", "note", "name", "City", "note_right"}));
        QCOMPARE(column_texts(out, QStringLiteral("order_id")), (QStringList{"1", "2", "3"}));
        QCOMPARE(column_texts(out, QStringLiteral("name")), (QStringList{"Ann", "Bo", "Ann"}));
        const Step last = steps(orders).back();
        QCOMPARE(last.step_type, StepType::JOIN);
        const auto& p = last.step_params;
        // Keys are compared together with their order, so adding a parameter to the join step or
        // moving one means changing this list.
        QCOMPARE(p.keys(), (std::vector<StepParam>{StepParam::CONN_CONF, StepParam::RIGHT_WS_UUID, StepParam::RIGHT_WS_NAME,
                                                   StepParam::LEFT_KEY_COLUMN_NAME, StepParam::RIGHT_KEY_COLUMN_NAME,
                                                   StepParam::JOIN_TECHNIQUE, StepParam::JOIN_SUFFIX_FOR_OVERLAP,
                                                   StepParam::JOIN_SUMMARY_COLUMN}));
        QCOMPARE(p.value(StepParam::RIGHT_WS_UUID).toString(), customers->wsm->ws()->ws_uuid());
        QCOMPARE(p.value(StepParam::RIGHT_WS_NAME).toString(), QStringLiteral("Customers"));
        QCOMPARE(p.value(StepParam::JOIN_TECHNIQUE).toString(), QStringLiteral("inner"));
        QCOMPARE(p.value(StepParam::JOIN_SUFFIX_FOR_OVERLAP).toString(), QStringLiteral("_right"));
        QCOMPARE(p.value(StepParam::JOIN_SUMMARY_COLUMN).toBool(), false);
        // The right side read from a local file travels as its frame.
        const auto conf = p.value(StepParam::CONN_CONF).value<ConnConfPtr>();
        QVERIFY(conf);
        QCOMPARE(conf->conn_type, vantoracore::VNTConn::IN_MEMORY);
    }

    void join_techniques_and_options_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("summary");
        QTest::addColumn<QString>("technique_text");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<qint64>("rows");
        const QStringList base{"order_id", "customer_id", "amount", "note", "name", "City"};
        // An empty suffix falls back to _right. All four orders stay, with the unmatched one
        // lacking the customer's values.
        QTest::newRow("left, empty suffix") << "Left (Default)" << "" << false << "left" << (base + QStringList{"note_right"})
                                            << qint64(4);
        // A single space is a valid suffix and is used as it stands, giving "note " with a
        // trailing blank. The three matches, one lone order and one lone customer make five rows,
        // and the summary option adds _merge.
        QTest::newRow("outer, blank suffix, summary") << "Outer (Union)" << " " << true << "outer"
                                                      << (base + QStringList{"note ", "_merge"}) << qint64(5);
        // The three matches and the customer without an order make four rows, so the same count as
        // the left join comes from different rows.
        QTest::newRow("right") << "Right" << "_c" << false << "right" << (base + QStringList{"note_c"}) << qint64(4);
    }

    void join_techniques_and_options() {
        QFETCH(QString, technique);
        QFETCH(QString, suffix);
        QFETCH(bool, summary);
        QFETCH(QString, technique_text);
        QFETCH(QStringList, columns);
        QFETCH(qint64, rows);
        ModalWatcher watcher;
        auto [orders, customers] = orders_and_customers();
        QVERIFY(orders && customers);
        answer_join(watcher, {.technique = technique,
                              .left_key = QStringLiteral("customer_id"),
                              .right_ws = QStringLiteral("Customers"),
                              .right_key = QStringLiteral("customer_id"),
                              .suffix = suffix,
                              .summary = summary});
        orders->on_join();
        QVERIFY(wait_idle(orders));
        VNT_VERIFY_NO_BOX(watcher.boxes);  // no engine: no question
        const Step last = steps(orders).back();
        QCOMPARE(last.step_params.value(StepParam::JOIN_TECHNIQUE).toString(), technique_text);
        QCOMPARE(last.step_params.value(StepParam::JOIN_SUFFIX_FOR_OVERLAP).toString(),
                 suffix.isEmpty() ? QStringLiteral("_right") : suffix);
        // The summary flag is stored in the step even when it is false, whereas an engine
        // configuration is left out entirely when the tab has none.
        QCOMPARE(last.step_params.value(StepParam::JOIN_SUMMARY_COLUMN).toBool(), summary);
        QVERIFY(!last.step_params.contains(StepParam::NODE_ENG_CONF));
        QCOMPARE(df(orders).columns(), columns);
        QCOMPARE(df(orders).row_count(), rows);
    }

    // Which questions come, in which order, by engine kind; any answer but Yes ends the command.
    void join_questions_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<int>("engine");  // -1: no engine configuration
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("expected_messages");
        QTest::addColumn<bool>("runs");
        // The messages are compared word for word. The general warning belongs to the cross join
        // itself, and the two helpers below build the questions that depend on the engine's name.
        const QString general = QStringLiteral(
            "Cross (Cartesian) join is rarely used and will result in:\n( left rows count x right row count )\nnumber of "
            "rows, and quite often it will be too big to fit in memory.\n\nWould you like to continue with cross join "
            "operation?");
        const auto cross_engine = [](const QString& eng) {
            return eng + QStringLiteral(" engine might not execute Cross (Cartesian) join\n\nWould you like to try it anyways?");
        };
        const auto right_engine = [](const QString& eng) {
            return eng + QStringLiteral(" might not execute right join..\n\nWould you like to try it anyways?");
        };
        QTest::newRow("cross, no engine") << "Cross (Cartesian)" << -1 << QStringList{"Yes"} << QStringList{general} << true;
        QTest::newRow("cross, AUTO") << "Cross (Cartesian)" << int(VNTEng::AUTO) << QStringList{"Yes"} << QStringList{general}
                                     << true;
        QTest::newRow("cross, PANDAS, No") << "Cross (Cartesian)" << int(VNTEng::PANDAS) << QStringList{"No"}
                                           << QStringList{general} << false;
        // The engine question comes first and the general one only after a Yes. AUTO, PANDAS and
        // no engine at all skip the engine question.
        QTest::newRow("cross, DASK") << "Cross (Cartesian)" << int(VNTEng::DASK) << QStringList{"Yes", "Yes"}
                                     << QStringList{cross_engine("DASK"), general} << true;
        QTest::newRow("cross, DASK, engine No") << "Cross (Cartesian)" << int(VNTEng::DASK) << QStringList{"No"}
                                                << QStringList{cross_engine("DASK")} << false;
        QTest::newRow("right, RAPIDS_DASK") << "Right" << int(VNTEng::RAPIDS_DASK) << QStringList{"Yes"}
                                            << QStringList{right_engine("RAPIDS_DASK")} << true;
        // Closing the box counts as a refusal, like No. "Close" is simply an answer the handler
        // does not know and so maps to no button.
        QTest::newRow("right, RAPIDS, closed") << "Right" << int(VNTEng::RAPIDS) << QStringList{"Close"}
                                               << QStringList{right_engine("RAPIDS")} << false;
        QTest::newRow("right, PANDAS") << "Right" << int(VNTEng::PANDAS) << QStringList{} << QStringList{} << true;
        QTest::newRow("inner, RAPIDS") << "Inner (Intersection)" << int(VNTEng::RAPIDS) << QStringList{} << QStringList{}
                                       << true;
    }

    void join_questions() {
        QFETCH(QString, technique);
        QFETCH(int, engine);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected_messages);
        QFETCH(bool, runs);
        ModalWatcher watcher;
        auto [orders, customers] = orders_and_customers();
        QVERIFY(orders && customers);
        // The engine is set on the left tab, where the command is started. With -1 the tab keeps
        // no configuration, and the step must then not contain one either.
        if (engine >= 0) orders->node_eng_conf = std::make_shared<vantoracore::EngConf>(static_cast<VNTEng>(engine));
        int asked = 0;
        QList<QMessageBox::StandardButton> defaults;
        // BoxSeen is not used here, so the visible message box is looked up among the top-level
        // windows to record its default button. This has to happen while the box is open.
        watcher.answer = [&](const BoxSeen&) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    defaults << box->standardButton(box->defaultButton());
            // Answers are used up in the order of the questions. One question too many gets an
            // empty answer, which closes the box, and the comparison of messages then fails.
            const QString a = answers.value(asked++);
            return a == QLatin1String("Yes") ? QMessageBox::Yes
                   : a == QLatin1String("No") ? QMessageBox::No
                                               : QMessageBox::NoButton;  // closed
        };
        // Keys chosen in the dialog: a cross join drops them.
        answer_join(watcher, {.technique = technique,
                              .left_key = QStringLiteral("customer_id"),
                              .right_ws = QStringLiteral("Customers"),
                              .right_key = QStringLiteral("customer_id")});
        orders->on_join();
        QVERIFY(wait_idle(orders));
        QStringList messages;
        QStringList titles;
        for (const BoxSeen& b : watcher.boxes) {
            messages << b.text;
            titles << b.title;
        }
        QCOMPARE(messages, expected_messages);
        for (const QString& t : titles)
            QCOMPARE(t, technique.startsWith(QLatin1String("Cross")) ? QStringLiteral("Cross Join?") : QStringLiteral("Right Join?"));
        // Each question must have No as its default, so that pressing Enter without reading never
        // starts a costly join.
        QCOMPARE(defaults, QList<QMessageBox::StandardButton>(expected_messages.size(), QMessageBox::No));
        if (!runs) {
            // A refusal at any question leaves the left worksheet with its LOAD step and its four
            // rows.
            QCOMPARE(kinds(orders), QList<StepType>{StepType::LOAD});
            QCOMPARE(df(orders).row_count(), qint64(4));
            return;
        }
        const Step last = steps(orders).back();
        QCOMPARE(last.step_type, StepType::JOIN);
        const bool cross = technique.startsWith(QLatin1String("Cross"));
        // A cross join pairs all rows and has no keys, so the ones chosen in the dialog are stored
        // as empty text.
        QCOMPARE(last.step_params.value(StepParam::LEFT_KEY_COLUMN_NAME).toString(), cross ? QString() : QStringLiteral("customer_id"));
        QCOMPARE(last.step_params.value(StepParam::RIGHT_KEY_COLUMN_NAME).toString(), cross ? QString() : QStringLiteral("customer_id"));
        QCOMPARE(last.step_params.contains(StepParam::NODE_ENG_CONF), engine >= 0);
        if (engine >= 0)
            QCOMPARE(last.step_params.value(StepParam::NODE_ENG_CONF).value<vantoracore::EngConf>().eng_type,
                     static_cast<VNTEng>(engine));
        // Four orders times three customers give twelve rows, which also proves that no key was
        // applied.
        if (cross) QCOMPARE(df(orders).row_count(), qint64(12));
    }

    void join_missing_choices_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("left_key");
        QTest::addColumn<QString>("right_ws");
        QTest::addColumn<QString>("message");
        QTest::newRow("no left key") << "Inner (Intersection)" << "Please Select" << "Customers"
                                     << "Please select left worksheet column to join on";
        // Neither a right worksheet nor a right key is chosen here, and the message asks for the
        // key. Only a cross join, which needs no key, asks for the worksheet.
        QTest::newRow("no right key") << "Left (Default)" << "customer_id" << "Please Select"
                                      << "Please select right worksheet column to join on";
        QTest::newRow("cross without a right worksheet") << "Cross (Cartesian)" << "customer_id" << "Please Select"
                                                         << "Please select the worksheet to join with.";
    }

    void join_missing_choices() {
        QFETCH(QString, technique);
        QFETCH(QString, left_key);
        QFETCH(QString, right_ws);
        QFETCH(QString, message);
        ModalWatcher watcher;
        // The cross join question has to be answered with Yes, or the command would end there and
        // never reach the check for the worksheet.
        watcher.answer = [](const BoxSeen& b) {
            return b.title == QLatin1String("Cross Join?") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        auto [orders, customers] = orders_and_customers();
        QVERIFY(orders && customers);
        answer_join(watcher, {.technique = technique, .left_key = left_key, .right_ws = right_ws});
        orders->on_join();
        QVERIFY(wait_idle(orders));
        QVERIFY(!watcher.boxes.isEmpty());
        // The cross row shows its question first and the complaint afterwards, so the last box is
        // the one that counts in all rows.
        QCOMPARE(watcher.boxes.last().text, message);
        QCOMPARE(kinds(orders), QList<StepType>{StepType::LOAD});
    }

    // Where the right side's data comes from: its original frame, or its export location.
    void join_right_source_data() {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("filtered right side joins its original frame") << "original";
        QTest::newRow("exported to a local file") << "export local";
    }

    void join_right_source() {
        QFETCH(QString, case_name);
        ModalWatcher watcher;
        auto [orders, customers] = orders_and_customers();
        QVERIFY(orders && customers);
        // The right worksheet now shows only Paris (customer 13): its current frame would match no order.
        customers->_run_step(Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[City] == 'Paris'")}}));
        QVERIFY(wait_idle(customers));
        // Makes sure the filter took effect. With all three customers still there, the join would
        // succeed whichever frame it used.
        QCOMPARE(df(customers).row_count(), qint64(1));
        if (case_name == QLatin1String("export local")) {
            // The identifier is a marker that no other configuration has, so finding it in the
            // join step proves that the export location was used.
            auto exported = std::make_shared<LocalFileConnConf>(temp.filePath(QStringLiteral("customers_out.csv")));
            exported->ws_uuid = QStringLiteral("export-location-uuid");
            customers->wsm->ws()->set_export_data_step(
                Step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(exported))}}));
        }
        answer_join(watcher, {.technique = QStringLiteral("Inner (Intersection)"),
                              .left_key = QStringLiteral("customer_id"),
                              .right_ws = QStringLiteral("Customers"),
                              .right_key = QStringLiteral("customer_id")});
        orders->on_join();
        QVERIFY(wait_idle(orders));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        // Three matching orders mean that the unfiltered customers were joined. With only customer
        // 13 left, the inner join would be empty.
        QCOMPARE(column_texts(df(orders), QStringLiteral("order_id")), (QStringList{"1", "2", "3"}));
        const auto conf = steps(orders).back().step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
        QCOMPARE(conf->conn_type, vantoracore::VNTConn::IN_MEMORY);
        // Both cases end as an in-memory source, so the connection type cannot tell them apart.
        // The identifier does: it comes from the export location if one is set, and from the load
        // step otherwise.
        const QString expected_uuid = case_name == QLatin1String("export local")
                                          ? QStringLiteral("export-location-uuid")
                                          : customers->wsm->ws()->load_step_conn_conf()->ws_uuid;
        QCOMPARE(conf->ws_uuid, expected_uuid);
    }

    void join_source_compatibility_data() {
        // Both sides must be readable in the same place. The rows cover a mismatch in each
        // direction, and on the right side both the load source and the export location can cause
        // it.
        QTest::addColumn<bool>("left_on_worker");
        QTest::addColumn<QString>("right_source");  // "load" or "export": where the worker-read source is set
        QTest::addColumn<QString>("message");
        const QString left_msg = QStringLiteral(
            "Since Left worksheet is loaded using a Ruzid Ivedur, Right worksheet also needs to be read using Ruzid "
            "Ivedur.\n\nPlease consider temporarily uploading the file to a Ruzid Ivedur location. Such as: Node file, "
            "S3 etc.");
        const QString right_msg = QStringLiteral(
            "Since Right worksheet is loaded using a Ruzid Ivedur, left worksheet also needs to be read using Ruzid "
            "Ivedur.\n\nPlease consider temporarily uploading it to a Ruzid Ivedur location. Such as: Node file, S3 "
            "etc.");
        QTest::newRow("worker left, local right") << true << "" << left_msg;
        QTest::newRow("local left, worker-read right") << false << "load" << right_msg;
        QTest::newRow("local left, right exported to a worker") << false << "export" << right_msg;
    }

    void join_source_compatibility() {
        QFETCH(bool, left_on_worker);
        QFETCH(QString, right_source);
        QFETCH(QString, message);
        ModalWatcher watcher;
        auto [orders, customers] = orders_and_customers();
        QVERIFY(orders && customers);
        const ConnConfPtr node_file = std::make_shared<NodeFileConnConf>(QStringLiteral("/home/ubuntu/customers.csv"));
        // Only the configuration is replaced, and the rows stay those of the fixture. The path is
        // just a label for "read on the worker", because the command has to stop before reading
        // anything.
        if (left_on_worker) orders->conn_conf = std::make_shared<NodeFileConnConf>(QStringLiteral("/home/ubuntu/orders.csv"));
        if (right_source == QLatin1String("load")) {
            // Replaces the right side's LOAD step without running it, so the worksheet claims a
            // worker file as its source. The export case below leaves the local load in place and
            // sets only the target.
            customers->wsm->ws()->set_step_list({Step(StepType::LOAD, {{StepParam::CONN_CONF, QVariant::fromValue(node_file)}})});
        } else if (right_source == QLatin1String("export")) {
            customers->wsm->ws()->set_export_data_step(
                Step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(node_file)}}));
        }
        answer_join(watcher, {.technique = QStringLiteral("Inner (Intersection)"),
                              .left_key = QStringLiteral("customer_id"),
                              .right_ws = QStringLiteral("Customers"),
                              .right_key = QStringLiteral("customer_id")});
        orders->on_join();
        QVERIFY(wait_idle(orders));
        // One message and no step: the mismatch is found after the dialog is accepted but before a
        // run starts.
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].text, message);
        QCOMPARE(kinds(orders), QList<StepType>{StepType::LOAD});
    }

    // Two worksheets read on the worker: the join is a worker step, run there on every row.
    void join_on_worker() {
        ModalWatcher watcher;
        auto worker = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager scoped(worker);
        // Customer 11 has no name and customer 12 has no order, so the left join must keep order 2
        // with an empty name and leave Bob out.
        WSTab* orders = worker_tab("order_id,customer_id\n1,10\n2,11\n3,10\n", QStringLiteral("Orders"));
        WSTab* customers = worker_tab("customer_id,name\n10,Ann\n12,Bob\n", QStringLiteral("Customers"));
        QVERIFY(orders && customers);
        list_in_deck({orders, customers});
        // The path was given by the worker's side when the CSV was stored, so it is read back from
        // the load step and not written out here.
        const QString right_path = customers->wsm->ws()->load_step_conn_conf()->to_dict().value(QStringLiteral("file_path")).toString();
        answer_join(watcher, {.technique = QStringLiteral("Left (Default)"),
                              .left_key = QStringLiteral("customer_id"),
                              .right_ws = QStringLiteral("Customers"),
                              .right_key = QStringLiteral("customer_id")});
        orders->on_join();
        // A real worker answers here, so the wait is limited by a generous timeout. The request
        // must have been recorded before its body can be read below.
        QTRY_VERIFY_WITH_TIMEOUT(worker->request_types().contains(QStringLiteral("RunStepsRequest")), 10000);
        QVERIFY(wait_idle(orders));
        const QJsonObject sent = worker->request_bodies(QStringLiteral("RunStepsRequest")).value(0);
        const QJsonArray dicts = sent.value(QStringLiteral("step_dict_list")).toArray();
        // The request holds the join alone. The LOAD step, which the worker has already carried
        // out, is not sent again.
        QCOMPARE(dicts.size(), 1);
        const QJsonObject join = dicts[0].toObject();
        QCOMPARE(join.value(QStringLiteral("step_type")).toString(), QStringLiteral("JOIN"));
        const QJsonObject params = join.value(QStringLiteral("step_params")).toObject();
        const QJsonObject conn = params.value(QStringLiteral("CONN_CONF")).toObject();
        // The right side travels as a file path on the worker and not as rows, in contrast to the
        // local joins above, where it becomes an in-memory frame.
        QCOMPARE(conn.value(QStringLiteral("conn_type")).toString(), QStringLiteral("NODE_FILE"));
        QCOMPARE(conn.value(QStringLiteral("file_path")).toString(), right_path);
        QCOMPARE(params.value(QStringLiteral("RIGHT_WS_NAME")).toString(), QStringLiteral("Customers"));
        QCOMPARE(params.value(QStringLiteral("LEFT_KEY_COLUMN_NAME")).toString(), QStringLiteral("customer_id"));
        // The worker read the right side itself and sent back the joined rows.
        QTRY_COMPARE_WITH_TIMEOUT(kinds(orders).size(), 2, 10000);
        QCOMPARE(kinds(orders).back(), StepType::JOIN);
        QCOMPARE(df(orders).columns(), (QStringList{"order_id", "customer_id", "name"}));
        QStringList rows;
        // Joins order_id and name of each row with a bar, so a missing name shows as nothing after
        // it, as in "2|".
        for (qint64 r = 0; r < df(orders).row_count(); ++r)
            rows << df(orders).value_text(r, 0) + '|' + df(orders).value_text(r, 2);
        // Sorted before comparing, so the test does not depend on the order in which the worker
        // returns the rows.
        rows.sort();
        QCOMPARE(rows, (QStringList{"1|Ann", "2|", "3|Ann"}));
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included below, after
// the full class definition. Without that include the program would not link.
VNT_TEST_MAIN(TestSheetCommands2)
#include "test_sheet_commands2.moc"
