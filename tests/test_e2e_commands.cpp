// Column commands as a user reaches them in the real main window: the cell popup's filters, the quick
// sort key, one-hot, missing values, view-only hide/show/move, the sort, convert, join and formula
// dialogs, and saving a new worksheet through Ctrl+S. Every check reads the grid and the step list.
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/code_editors.h"
#include "dialogs/filter_dialog.h"
#include "dialogs/formula_dialog.h"
#include "dialogs/formula_dialog_form.h"
#include "dialogs/join_dialog.h"
#include "dialogs/save_dialog.h"
#include "dialogs/sort_dialog.h"
#include "grid/grid_model.h"

#include "vantoracore/udf_store.h"

#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>

using vantoracore::StepType;
using vnt_test::child;
using vnt_test::press;
using Kinds = QList<StepType>;

// Drives the real main window with simulated clicks and keys, one fresh window per test. A test
// opens a fixture with Ctrl+O, installs its answers in on_dialog or watcher->answer, and only then
// triggers the command, because a dialog or box is answered while that command is still running.
// It then waits with settle, clears the handler, and compares the grid with expected text and
// kinds(tab) with the expected steps. dialogs_seen and watcher->boxes record what popped up, so an
// unexpected box fails a test too.
class TestE2ECommands : public QObject, public vnt_test::MainWinDriver {
    Q_OBJECT

    QTemporaryDir dir;

    // The rows of e2e_sales.csv as the grid prints them, in file order: City, Product, Price, Qty.
    // Tests reach into them by position (product at 1, quantity at 3), so this table and the
    // fixture file must change together.
    const Rows sales = {{"Oslo", "pen", "2.5", "4"},
                        {"Rome", "ink", "10", "8"},
                        {"Paris", "pad", "4", "6"},
                        {"Oslo", "cap", "7", "4"},
                        {"Rome", "pen", "3", "8"}};

    WSTab* open_fixture(const char* name) { return open_with_ctrl_o(vnt_test::fixture(QLatin1String(name))); }

    // The captions of the columns the user can see, in screen order: a hidden column keeps a line of at
    // most one pixel.
    static QStringList visible_header(WSTab* tab) {
        // Sections are numbered by the model's column order, which moving a column leaves alone;
        // visualIndex gives the place on screen.
        QHeaderView* header = tab->ui->table_view->horizontalHeader();
        QList<QPair<int, QString>> shown;
        const QStringList captions = grid_header(tab);
        for (int c = 0; c < captions.size(); ++c)
            if (!header->isSectionHidden(c) && header->sectionSize(c) > 1) shown << qMakePair(header->visualIndex(c), captions[c]);
        // Pairs compare by screen position first, and no two columns share one, so captions never
        // decide the order. With Qty moved before Price the positions are City 0, Product 1, Price
        // 3, Qty 2, which gives City, Product, Qty, Price.
        std::sort(shown.begin(), shown.end());
        QStringList out;
        for (const auto& [pos, caption] : shown) out << caption;
        return out;
    }

    // Runs `act` from the event loop of the dialog being answered, so boxes and dialogs it opens in turn
    // are answered too.
    static void later(std::function<void()> act) { QTimer::singleShot(0, std::move(act)); }

    // Answers every QInputDialog in turn with the next text.
    void answer_inputs(QStringList texts) {
        // The handler owns its copy of the texts and is mutable, so each dialog takes the next one
        // off the front. It stays installed until the caller sets on_dialog back to nullptr.
        on_dialog = [texts](QWidget* w) mutable {
            auto* input = qobject_cast<QInputDialog*>(w);
            // A dialog of another class, or one more input than there are texts, is rejected: its
            // modal loop ends and the test fails on its checks instead of hanging.
            if (!input || texts.isEmpty()) return static_cast<QDialog*>(w)->reject();
            input->setTextValue(texts.takeFirst());
            input->accept();
        };
    }

    // A right click on a cell, then a click on the cell popup's entry with this text.
    void cell_popup_entry(WSTab* tab, int row, const QString& column, const QString& entry) {
        QTableView* view = tab->ui->table_view;
        const int section = section_of(tab, column);
        QVERIFY2(section >= 0, qPrintable(column));
        // visualRect is in viewport coordinates, so the event below goes to the viewport and not
        // to the view. An invalid rectangle means that there is no such cell to click.
        const QRect cell = view->visualRect(tab->grid_model->index(row, section));
        QVERIFY(cell.isValid());
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), view->viewport()->mapToGlobal(cell.center()));
        // sendEvent delivers at once, so the event can live on the stack. The steps after it rely
        // on the popup being shown without holding this call in a loop of its own.
        QApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = nullptr;
        // The popup is found among the application's top-level widgets, as nothing here hands out
        // a pointer to it.
        QVERIFY(QTest::qWaitFor([&menu] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
            return menu != nullptr;
        }));
        QAction* wanted = nullptr;
        // The whole caption must match, so "Filter to keep <=" is never taken for an entry that
        // merely starts the same way.
        for (QAction* a : menu->actions())
            if (a->text() == entry) wanted = a;
        QVERIFY2(wanted, qPrintable(entry));
        // Clicking where the entry is drawn goes through the menu's own mouse handling, which
        // trigger() would bypass.
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(wanted).center());
    }

private Q_SLOTS:
    void initTestCase() {
        // The directory is checked first because prepare_application and the later tests build on
        // it.
        QVERIFY(dir.isValid());
        prepare_application(dir);
    }
    void init() { start_window(); }
    void cleanup() {
        close_window();
        // Registered UDFs sit in a store reached through free functions, not through the window,
        // so closing the window is not relied on to clear them. Qt Test runs cleanup after a
        // failed test as well, so the next one starts without leftovers.
        for (const auto& [name, code] : vantoracore::udf_store::all_udfs()) vantoracore::udf_store::delete_udf(name);
    }

    // ---- the cell popup's filters ------------------------------------------------------------------

    void cell_popup_filters_keep_the_rows_data() {
        // The row is counted from 0 in file order, and the value of the cell at row and column
        // becomes the filter's operand.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<Rows>("kept");
        // Row 1 has City "Rome", so rows 1 and 4 stay.
        QTest::newRow("keep text") << 1 << "City" << "Filter to keep cell value"
                                   << Rows{{"Rome", "ink", "10", "8"}, {"Rome", "pen", "3", "8"}};
        QTest::newRow("remove text") << 1 << "City" << "Filter to remove cell value"
                                     << Rows{{"Oslo", "pen", "2.5", "4"}, {"Paris", "pad", "4", "6"}, {"Oslo", "cap", "7", "4"}};
        // Row 2 has Price 4. Strictly greater keeps 10 and 7 and drops the clicked row itself; the
        // "at most" case below keeps the other three, 2.5, 4 and 3.
        QTest::newRow("greater") << 2 << "Price" << "Filter to keep >"
                                 << Rows{{"Rome", "ink", "10", "8"}, {"Oslo", "cap", "7", "4"}};
        QTest::newRow("at most") << 2 << "Price" << "Filter to keep <="
                                 << Rows{{"Oslo", "pen", "2.5", "4"}, {"Paris", "pad", "4", "6"}, {"Rome", "pen", "3", "8"}};
        // The operand is the 4 of row 0, which both Oslo rows share.
        QTest::newRow("whole number equal") << 0 << "Qty" << "Filter to keep cell value"
                                            << Rows{{"Oslo", "pen", "2.5", "4"}, {"Oslo", "cap", "7", "4"}};
    }
    void cell_popup_filters_keep_the_rows() {
        // Qt Test pairs this function with the one of the same name ending in _data. Each QFETCH
        // must use the name and type that addColumn declared there.
        QFETCH(int, row);
        QFETCH(QString, column);
        QFETCH(QString, entry);
        QFETCH(Rows, kept);
        WSTab* tab = open_fixture("e2e_sales.csv");
        QVERIFY(tab);
        cell_popup_entry(tab, row, column, entry);
        QVERIFY(settle(tab));
        QTRY_COMPARE(grid_rows(tab), kept);
        // The popup must add exactly one step after the load.
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::RUN_FILTER}));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    // ---- quick sort, one-hot, missing values -------------------------------------------------------

    void ctrl_down_and_up_sort_the_selected_column() {
        WSTab* tab = open_fixture("e2e_sales.csv");
        QVERIFY(tab);
        click_header(tab, QStringLiteral("Price"));
        grid_key(tab, Qt::Key_Down);
        QVERIFY(settle(tab));
        // The order is numeric: 2.5, 3, 4, 7, 10. Sorted as text, "10" would come first.
        QCOMPARE(grid_rows(tab), (Rows{{"Oslo", "pen", "2.5", "4"}, {"Rome", "pen", "3", "8"}, {"Paris", "pad", "4", "6"},
                                       {"Oslo", "cap", "7", "4"}, {"Rome", "ink", "10", "8"}}));
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::SORT}));
        // A second quick sort replaces the first one in the step list.
        click_header(tab, QStringLiteral("Qty"));
        grid_key(tab, Qt::Key_Up);
        QVERIFY(settle(tab));
        // Only the Qty column is compared, because 8 and 4 each occur twice and the order within
        // equal values is not fixed here.
        QStringList qty;
        for (const QStringList& r : grid_rows(tab)) qty << r[3];
        QCOMPARE(qty, (QStringList{"8", "8", "6", "4", "4"}));
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::SORT}));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    void one_hot_adds_a_column_per_value() {
        WSTab* tab = open_fixture("e2e_sales.csv");
        QVERIFY(tab);
        click_header(tab, QStringLiteral("Product"));
        // The text typed is the prefix of the new columns: "P" and the value "cap" give P_cap,
        // which the loop below looks up.
        answer_inputs({QStringLiteral("P")});
        click_prepare_button(tab, QStringLiteral("one_hot"));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(dialogs_seen, (QStringList{"QInputDialog: One Hot Encoding for Product"}));
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::ONE_HOT}));
        const QStringList header = grid_header(tab);
        const QStringList values = {"cap", "ink", "pad", "pen"};
        const Rows rows = grid_rows(tab);
        QCOMPARE(rows.size(), sales.size());
        for (const QString& value : values) {
            const int c = header.indexOf(QStringLiteral("P_") + value);
            QVERIFY2(c >= 0, qPrintable(header.join(QLatin1Char(','))));
            // Each row marks exactly its own product.
            for (int r = 0; r < rows.size(); ++r) {
                const bool mine = sales[r][1] == value;
                const QString cell = rows[r][c];
                // A flag may be printed as a number or as a truth value, so both spellings pass.
                // For "pen" rows 0 and 4 must be set and the other three clear.
                QVERIFY2(mine ? (cell == "1" || cell == "True") : (cell == "0" || cell == "False"),
                         qPrintable(value + QLatin1Char('/') + cell));
            }
        }
    }

    void missing_values_for_all_columns_delete_incomplete_rows() {
        WSTab* tab = open_fixture("e2e_stock.csv");
        QVERIFY(tab);
        QCOMPARE(grid_rows(tab).size(), 5);
        // No header was clicked, so the command works on all columns and asks two questions; this
        // one answer says Yes to both, and the titles are checked below.
        watcher->answer = [](const vnt_test::BoxSeen&) { return QMessageBox::Yes; };
        click_prepare_button(tab, QStringLiteral("missing"));
        QVERIFY(settle(tab));
        QTRY_COMPARE(grid_rows(tab).size(), 3);
        QStringList titles;
        for (const auto& b : watcher->boxes) titles << b.title;
        QCOMPARE(titles, (QStringList{"Handle missing for all columns?", "Delete missing?"}));
        // Row 1 has no Product and row 2 no Price, so both go, and the three complete rows keep
        // their order.
        QCOMPARE(grid_rows(tab), (Rows{{"Oslo", "pen", "2.5", "4"}, {"Oslo", "cap", "7", "4"}, {"Rome", "pen", "3", "8"}}));
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::HANDLE_MISSING}));
    }

    void missing_values_of_a_column_take_a_custom_value() {
        WSTab* tab = open_fixture("e2e_stock.csv");
        QVERIFY(tab);
        click_header(tab, QStringLiteral("Price"));
        // Two dialogs come one after the other: first the choice of method, then the value to fill
        // in. The texts must stand in that order.
        answer_inputs({QStringLiteral("Replace missing values with a custom value"), QStringLiteral("0")});
        click_prepare_button(tab, QStringLiteral("missing"));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QStringList price;
        for (const QStringList& r : grid_rows(tab)) price << r[2];
        QCOMPARE(price, (QStringList{"2.5", "10", "0", "7", "3"}));
        // The other column's gap stays.
        QCOMPARE(grid_rows(tab)[1][1], QString());
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::HANDLE_MISSING}));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    // ---- the view only ------------------------------------------------------------------------------

    void hide_show_and_move_change_only_the_view() {
        WSTab* tab = open_fixture("e2e_sales.csv");
        QVERIFY(tab);
        // Held by value, so the later comparisons are against the steps as they were now and not
        // against the live list.
        const auto steps_before = tab->wsm->ws()->step_list();

        click_header(tab, QStringLiteral("Product"));
        click_prepare_button(tab, QStringLiteral("toggle_visible_column"));
        QTRY_COMPARE(visible_header(tab), (QStringList{"City", "Price", "Qty"}));
        QCOMPARE(tab->wsm->ws()->step_list(), steps_before);

        // Nothing selected: the box offers to show every hidden column.
        watcher->answer = [](const vnt_test::BoxSeen&) { return QMessageBox::Yes; };
        // The same button hides a selected column, so the selection has to go for it to offer
        // showing them instead.
        tab->clear_selection();
        click_prepare_button(tab, QStringLiteral("toggle_visible_column"));
        QTRY_COMPARE(visible_header(tab), (QStringList{"City", "Product", "Price", "Qty"}));
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("Make all columns visible?"));
        watcher->answer = nullptr;

        click_header(tab, QStringLiteral("Qty"));
        // Each arrow key moves the column one place on screen: Qty steps left past Price here, and
        // City steps right past Product below.
        grid_key(tab, Qt::Key_Left);
        QTRY_COMPARE(visible_header(tab), (QStringList{"City", "Product", "Qty", "Price"}));
        click_header(tab, QStringLiteral("City"));
        grid_key(tab, Qt::Key_Right);
        QTRY_COMPARE(visible_header(tab), (QStringList{"Product", "City", "Qty", "Price"}));
        QCOMPARE(tab->wsm->ws()->step_list(), steps_before);
        // The data frame keeps its original column order although the header now shows Product,
        // City, Qty, Price.
        QCOMPARE(tab->wsm->ws()->df().columns(), (QStringList{"City", "Product", "Price", "Qty"}));
    }

    // ---- the dialogs --------------------------------------------------------------------------------

    void sort_dialog_sorts_by_two_columns() {
        WSTab* tab = open_fixture("e2e_sales.csv");
        QVERIFY(tab);
        click_header(tab, QStringLiteral("City"));
        on_dialog = [](QWidget* w) {
            if (!qobject_cast<SortDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            // Only the second level is set here. The first is left as the dialog fills it in from
            // the selected City column, so this test also covers that preset.
            child<QComboBox>(w, "columnComboBox_2")->setCurrentText(QStringLiteral("Price"));
            auto* order = child<QComboBox>(w, "sortOrderComboBox_2");
            order->setCurrentIndex(order->findText(QStringLiteral("Sort Z to A")));
            press(w, QDialogButtonBox::Ok);
        };
        click_prepare_button(tab, QStringLiteral("sort_column"));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        // City ascends and Price descends within a city: Oslo has 7 before 2.5, Rome 10 before 3,
        // again compared as numbers.
        QCOMPARE(grid_rows(tab), (Rows{{"Oslo", "cap", "7", "4"}, {"Oslo", "pen", "2.5", "4"}, {"Paris", "pad", "4", "6"},
                                       {"Rome", "ink", "10", "8"}, {"Rome", "pen", "3", "8"}}));
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::SORT}));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    void convert_a_digits_column_to_integer() {
        WSTab* tab = open_fixture("e2e_stock.csv");
        QVERIFY(tab);
        QCOMPARE(tab->wsm->ws()->df().dtype_name(QStringLiteral("Units")), QStringLiteral("float64"));
        click_header(tab, QStringLiteral("Units"));
        answer_inputs({QStringLiteral("Integer (123)")});
        click_prepare_button(tab, QStringLiteral("convert_column_type"));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(dialogs_seen, (QStringList{"QInputDialog: Convert Data Type"}));
        // The width of the integer type is left open; any name starting with "int" passes.
        QVERIFY(tab->wsm->ws()->df().dtype_name(QStringLiteral("Units")).startsWith(QLatin1String("int")));
        QStringList units;
        for (const QStringList& r : grid_rows(tab)) units << r[3];
        QCOMPARE(units, (QStringList{"4", "8", "6", "4", "8"}));
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::CHANGE_COLUMN_TYPE}));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    void join_two_open_worksheets() {
        // The customers must already be open when the dialog appears, since it is picked there by
        // its worksheet name. The orders are opened second and form the left side.
        QVERIFY(open_fixture("join_customers.csv"));
        WSTab* tab = open_fixture("join_orders.csv");
        QVERIFY(tab);
        click_header(tab, QStringLiteral("customer_id"));
        QString left_preset;
        on_dialog = [&left_preset](QWidget* w) {
            if (!qobject_cast<JoinDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            // Read before anything is changed, to catch the column that the dialog took over from
            // the selected header.
            left_preset = child<QComboBox>(w, "left_col_combo")->currentText();
            auto* right_ws = child<QComboBox>(w, "right_ws_combo");
            // The worksheet is set before its column, because findText only searches the entries
            // that a box holds at that moment.
            right_ws->setCurrentIndex(right_ws->findText(QStringLiteral("join_customers")));
            auto* right_col = child<QComboBox>(w, "right_col_combo");
            right_col->setCurrentIndex(right_col->findText(QStringLiteral("customer_id")));
            auto* technique = child<QComboBox>(w, "join_technique_combo");
            technique->setCurrentIndex(technique->findText(QStringLiteral("Inner (Intersection)")));
            press(w, QDialogButtonBox::Ok);
        };
        click_prepare_button(tab, QStringLiteral("join"));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        VNT_VERIFY_NO_BOX(watcher->boxes);
        QCOMPARE(left_preset, QStringLiteral("customer_id"));
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::JOIN}));
        const QStringList header = grid_header(tab);
        const int order = header.indexOf(QStringLiteral("order_id"));
        const int name = header.indexOf(QStringLiteral("name"));
        const int city = header.indexOf(QStringLiteral("City"));
        QVERIFY2(order >= 0 && name >= 0 && city >= 0, qPrintable(header.join(QLatin1Char(','))));
        // Order 4's customer 12 has no match: an inner join drops it.
        QMap<QString, QString> who;
        // Keyed by order id, so the order of the joined rows does not matter.
        for (const QStringList& r : grid_rows(tab)) who[r[order]] = r[name] + QLatin1Char('/') + r[city];
        QCOMPARE(who, (QMap<QString, QString>{{"1", "Ann/Oslo"}, {"2", "Bo/Rome"}, {"3", "Ann/Oslo"}}));
    }

    void a_registered_udf_is_used_in_a_formula() {
        WSTab* tab = open_fixture("e2e_sales.csv");
        QVERIFY(tab);
        watcher->answer = [](const vnt_test::BoxSeen&) { return QMessageBox::Ok; };
        QString udf_test_result;
        on_dialog = [&udf_test_result](QWidget* w) {
            auto* d = qobject_cast<FormulaDialog*>(w);
            if (!d) return static_cast<QDialog*>(w)->reject();
            later([d, &udf_test_result] {
                // The steps build on each other: the code is typed, tried out, and registered
                // before the formula uses it. Registering raises the "UDF Saved" box, which the
                // watcher answers with OK.
                QTest::mouseClick(d->ui->addUDFPushButton, Qt::LeftButton);
                d->udf_code_text_edit->setPlainText(
                    QStringLiteral("def udf_twice_plus(x: float) -> float:\n    return x * 2 + 1\n"));
                d->ui->testUDFLineEdit->setText(QStringLiteral("udf_twice_plus(3)"));
                QTest::mouseClick(d->ui->runUDFPushButton, Qt::LeftButton);
                udf_test_result = d->ui->udfTestResultLabel->text();
                QTest::mouseClick(d->ui->registerUDFPushButton, Qt::LeftButton);
                d->ui->newColumnNameLineEdit->setText(QStringLiteral("Twice"));
                // The formula calls the function in capitals, while it was defined, and is looked
                // up in the store below, in lower case.
                d->ui->formulaTextEdit->setPlainText(QStringLiteral("UDF_TWICE_PLUS(col[Qty])"));
                QTest::mouseClick(d->ui->okPushButton, Qt::LeftButton);
            });
        };
        click_prepare_button(tab, QStringLiteral("formula"));
        // The clicks are only queued when the dialog opens, so the test first waits until no modal
        // dialog is left and then for the worksheet to settle.
        QVERIFY(QTest::qWaitFor([this] { return !QApplication::activeModalWidget(); }, vnt_test::ms(30000)));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(dialogs_seen, (QStringList{"FormulaDialog: Formula Builder"}));
        QCOMPARE(udf_test_result, QStringLiteral("7"));  // the test run in the child: 3 * 2 + 1
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("UDF Saved"));
        QVERIFY(!vantoracore::udf_store::get_udf_code(QStringLiteral("udf_twice_plus")).isEmpty());
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::RUN_FORMULA}));
        const QStringList header = grid_header(tab);
        QCOMPARE(header, (QStringList{"City", "Product", "Price", "Qty", "Twice"}));
        QStringList twice;
        for (const QStringList& r : grid_rows(tab)) twice << r[4];
        // Qty 4, 8, 6, 4, 8 -> 2x + 1
        QCOMPARE(twice, (QStringList{"9", "17", "13", "9", "17"}));
    }

    // ---- saving a new worksheet ---------------------------------------------------------------------

    void ctrl_s_saves_to_the_default_path_and_reopens() {
        WSTab* tab = open_fixture("e2e_sales.csv");
        QVERIFY(tab);
        click_header(tab, QStringLiteral("Qty"));
        click_prepare_button(tab, QStringLiteral("delete_column"));
        QVERIFY(settle(tab));
        const QString expected = QDir::homePath() + QStringLiteral("/vantora/e2e_sales") + vantoracore::CoreDef::APP_FILE_TYPE;
        // An older file is removed so that finding one later proves that this save wrote it.
        QFile::remove(expected);
        QString title, preset;
        on_dialog = [&](QWidget* w) {
            if (!qobject_cast<SaveDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            title = w->windowTitle();
            preset = child<QLineEdit>(w, "output_conn_edit")->text();
            press(w, QDialogButtonBox::Ok);
        };
        window_key(Qt::Key_S);
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(title, QStringLiteral("Save Worksheet"));
        QCOMPARE(preset, expected);
        QTRY_VERIFY(QFileInfo(expected).isFile());
        QVERIFY(!tab->has_changes());
        VNT_VERIFY_NO_BOX(watcher->boxes);

        // Opening the saved file must give a second tab whose grid and steps come from that file,
        // not bring the first tab back.
        WSTab* reopened = open_with_ctrl_o(expected);
        QVERIFY(reopened);
        QVERIFY(reopened != tab);
        QCOMPARE(grid_header(reopened), (QStringList{"City", "Product", "Price"}));
        Rows without_qty;
        // The expected rows are the sales without their last field: {"Oslo", "pen", "2.5", "4"}
        // becomes {"Oslo", "pen", "2.5"}.
        for (const QStringList& r : sales) without_qty << r.mid(0, 3);
        QCOMPARE(grid_rows(reopened), without_qty);
        QCOMPARE(kinds(reopened), (Kinds{StepType::LOAD, StepType::DELETE_COLUMNS}));
    }

    void a_picked_file_name_switches_the_operation_data() {
        QTest::addColumn<QString>("file_name");
        // Tells whether the export is expected to go through; the test takes one of two sets of
        // checks by it.
        QTest::addColumn<bool>("written");
        QTest::newRow("csv exports") << "picked.csv" << true;
        QTest::newRow("parquet refused") << "picked.parquet" << false;
    }
    void a_picked_file_name_switches_the_operation() {
        QFETCH(QString, file_name);
        QFETCH(bool, written);
        WSTab* tab = open_fixture("e2e_sales.csv");
        QVERIFY(tab);
        filter_price_above_3(tab);
        const QString path = dir.filePath(file_name);
        QFile::remove(path);
        QString operation, title_after, edit_after;
        on_dialog = [&](QWidget* w) {
            if (!qobject_cast<SaveDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            // The driver answers the file picker with this path, so it has to be set before the
            // browse button is clicked. It is cleared right after, so that no later picker gets
            // it.
            open_path = path;
            // The lambda runs after the handler has returned, so the dialog pointer is captured by
            // value. The references are to locals of the test, which waits below until the clicks
            // are done.
            later([&, w] {
                QTest::mouseClick(child<QToolButton>(w, "output_conn_browse_button"), Qt::LeftButton);
                open_path.clear();
                operation = child<QComboBox>(w, "operation_combo")->currentText();
                title_after = w->windowTitle();
                edit_after = child<QLineEdit>(w, "output_conn_edit")->text();
                if (written)
                    press(w, QDialogButtonBox::Ok);
                else
                    static_cast<QDialog*>(w)->reject();
            });
        };
        window_key(Qt::Key_S);
        // A non-empty operation shows that the queued clicks got past the browse; the wait after
        // it covers the closing of the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(!operation.isEmpty(), 15000);
        QVERIFY(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, vnt_test::ms(15000)));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(operation, QStringLiteral("Export Data"));
        QCOMPARE(title_after, QStringLiteral("Export Data"));
        if (written) {
            QCOMPARE(edit_after, path);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).isFile(), 15000);
            QTRY_VERIFY_WITH_TIMEOUT(!watcher->boxes.isEmpty(), 15000);
            QVERIFY2(watcher->boxes.last().text.startsWith(QStringLiteral("Data export completed successfully..")),
                     qPrintable(watcher->boxes.last().text));
            const QStringList lines = vnt_test::file_text(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.first(), QStringLiteral("City,Product,Price,Qty"));
            // The header and the three rows that the filter left, so the export holds the filtered
            // data and not the five rows of the source.
            QCOMPARE(lines.size(), 4);
        } else {
            // The refusal shows one box, leaves the picked path out of the edit field and writes
            // no file.
            VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
            QCOMPARE(watcher->boxes[0].title, QStringLiteral("Ruzid Ivedur needed"));
            QVERIFY(edit_after != path);
            QVERIFY(!QFileInfo(path).exists());
        }
        // Neither path saved the worksheet.
        QVERIFY(tab->has_changes());
        QCOMPARE(kinds(tab), (Kinds{StepType::LOAD, StepType::RUN_FILTER}));
    }

private:
    // Filters through the real dialog and leaves the worksheet with one unsaved step. The limit is
    // 3.5, so prices 10, 4 and 7 stay and 2.5 and 3 go. It clears on_dialog at the end, so a
    // caller must install its own handler after this call.
    void filter_price_above_3(WSTab* tab) {
        click_header(tab, QStringLiteral("Price"));
        on_dialog = [](QWidget* w) {
            if (!qobject_cast<FilterDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            child<QTextEdit>(w, "filterTextEdit")->setPlainText(QStringLiteral("col[Price] > 3.5"));
            press(w, QDialogButtonBox::Ok);
        };
        grid_key(tab, Qt::Key_F);
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(grid_rows(tab).size(), 3);
    }
};

// The class with Q_OBJECT is declared in a .cpp, so the .moc include that follows is needed for
// its slots to be found and run.
VNT_TEST_MAIN(TestE2ECommands)
#include "test_e2e_commands.moc"
