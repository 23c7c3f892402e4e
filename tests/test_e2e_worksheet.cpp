// The worksheet as a user meets it in the real main window: a CSV opened with Ctrl+O, column commands from
// the keys and the Prepare tool bar, undo and redo, save, save as, export, closing, the dialogs behind the
// commands, the statistics line of one column and copying. Every dialog and box is answered as it appears.
#include "main_win_suite.h"
#include "test_common.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/status_bar.h"
#include "base/tab.h"
#include "dialogs/filter_dialog.h"
#include "dialogs/group_by_dialog.h"
#include "dialogs/join_dialog.h"
#include "dialogs/save_dialog.h"
#include "dialogs/save_mode.h"
#include "dialogs/sort_dialog.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane.h"
#include "base/code_editors.h"
#include "tabs/script_tab.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/log.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <chrono>
#include <memory>

using vantoracore::StepType;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;
using vnt_test::child;
using vnt_test::file_text;
using vnt_test::press;

namespace {

using Rows = QList<QStringList>;

QByteArray file_digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

class TestE2EWorksheet : public vnt_test::MainWinSuite {
    Q_OBJECT
    WSTab* open_sales() { return open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv"))); }

    void sort_descending_with_dialog(WSTab* tab, const QString& column) {
        click_header(tab, column);
        QString preset;
        on_dialog = [&preset](QWidget* w) {
            if (!qobject_cast<SortDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            preset = child<QComboBox>(w, "columnComboBox_1")->currentText();
            auto* order = child<QComboBox>(w, "sortOrderComboBox_1");
            order->setCurrentIndex(order->findText(QStringLiteral("Sort Z to A")));
            press(w, QDialogButtonBox::Ok);
        };
        click_prepare_button(tab, QStringLiteral("sort_column"));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(preset, column);  // the selected column comes pre-filled
    }

    void delete_with_button(WSTab* tab, const QString& column) {
        click_header(tab, column);
        click_prepare_button(tab, QStringLiteral("delete_column"));
        QVERIFY(settle(tab));
    }

    const Rows sales = {{"Oslo", "pen", "2.5", "4"},
                        {"Rome", "ink", "10", "8"},
                        {"Paris", "pad", "4", "6"},
                        {"Oslo", "cap", "7", "4"},
                        {"Rome", "pen", "3", "8"}};

private Q_SLOTS:

    // Quitting with a worksheet open and no job running: the window closes, the shutdown steps run and the
    // window goes, all of it returning well within a few seconds (the target itself is a benchmark's).
    void quit_returns_promptly() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        QVERIFY(settle(tab));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(win->close());
        QVERIFY(win->run_shutdown_cleanup_tasks());
        const qint64 steps_ms = clock.elapsed();
        for (Tab* t : win->tab_deck->tab_list)
            if (auto* sheet = dynamic_cast<WSTab*>(t)) QVERIFY(settle(sheet));
        win.reset();
        const qint64 total_ms = clock.elapsed();
        qInfo("quit: shutdown steps %lld ms, window gone after %lld ms", steps_ms, total_ms);
        // A hang bound, not a speed target (the time is printed above; quit's cost is a benchmark's).
        QVERIFY2(total_ms < vnt_test::ms(15000), qPrintable(QString::number(total_ms)));
        start_window();  // the case's cleanup closes a window
    }
    // ---- opening ---------------------------------------------------------------------------------

    void ctrl_o_opens_a_csv_into_a_worksheet_tab() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        QCOMPARE(win->tab_holder->tabText(win->tab_holder->currentIndex()), QStringLiteral("e2e_sales"));
        QCOMPARE(grid_header(tab), (QStringList{"City", "Product", "Price", "Qty"}));
        QCOMPARE(grid_rows(tab), sales);
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD}));
        QVERIFY(!tab->has_changes());
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    // A column typed without col[...] is refused in one box that says how columns are written and keeps the
    // typed text under the details; the worksheet stays as it was.
    void filter_with_a_bare_column_name_says_how_columns_are_written() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        filter_with_ctrl_f(tab, QStringLiteral("Price"), QStringLiteral("Price > 3.5"));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, vnt_test::ms(10000));
        QVERIFY(settle(tab));
        const BoxSeen box = watcher->boxes.first();
        QVERIFY2(box.text.contains(QStringLiteral("Unknown name 'Price' at 0. Columns are written col[<column>], "
                                                  "for example col[Price].")),
                 qPrintable(box.text));
        QCOMPARE(box.details, QStringLiteral("The filter was: Price > 3.5"));
        QCOMPARE(kinds(tab), QList<StepType>{StepType::LOAD});
        QCOMPARE(grid_rows(tab), sales);
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
    }

    // ---- three steps, undo and redo ---------------------------------------------------------------

    void three_commands_then_undo_and_redo_walk_the_rows() {
        WSTab* tab = open_sales();
        QVERIFY(tab);

        rename_with_ctrl_r(tab, QStringLiteral("Product"), QStringLiteral("Item"));
        const QStringList renamed = {"City", "Item", "Price", "Qty"};
        QCOMPARE(grid_header(tab), renamed);
        QCOMPARE(grid_rows(tab), sales);

        filter_with_ctrl_f(tab, QStringLiteral("Price"), QStringLiteral("col[Price] > 3.5"));
        const Rows filtered = {{"Rome", "ink", "10", "8"}, {"Paris", "pad", "4", "6"}, {"Oslo", "cap", "7", "4"}};
        QCOMPARE(grid_rows(tab), filtered);

        sort_descending_with_dialog(tab, QStringLiteral("Price"));
        const Rows sorted = {{"Rome", "ink", "10", "8"}, {"Oslo", "cap", "7", "4"}, {"Paris", "pad", "4", "6"}};
        QCOMPARE(grid_rows(tab), sorted);
        // The sorted column carries its descending arrow in the header.
        const QStringList sorted_header = {"City", "Item", QString(QChar(0x2191)) + QStringLiteral("Price"), "Qty"};
        QCOMPARE(grid_header(tab), sorted_header);
        QCOMPARE(kinds(tab),
                 (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN, StepType::RUN_FILTER, StepType::SORT}));
        QVERIFY(tab->has_changes());

        grid_key(tab, Qt::Key_Z);
        QVERIFY(settle(tab));
        QCOMPARE(grid_rows(tab), filtered);
        grid_key(tab, Qt::Key_Z);
        QVERIFY(settle(tab));
        QCOMPARE(grid_rows(tab), sales);
        QCOMPARE(grid_header(tab), renamed);
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN}));

        grid_key(tab, Qt::Key_Y);
        QVERIFY(settle(tab));
        QCOMPARE(grid_rows(tab), filtered);
        grid_key(tab, Qt::Key_Y);
        QVERIFY(settle(tab));
        QCOMPARE(grid_rows(tab), sorted);
        QCOMPARE(grid_header(tab), sorted_header);
        QCOMPARE(kinds(tab),
                 (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN, StepType::RUN_FILTER, StepType::SORT}));

        QStringList classes;
        for (const QString& d : dialogs_seen) classes << d.section(QLatin1Char(':'), 0, 0);
        QCOMPARE(classes, (QStringList{"QInputDialog", "FilterDialog", "SortDialog"}));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    // ---- saving ----------------------------------------------------------------------------------

    void save_as_renames_the_tab_and_a_later_save_is_silent() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        rename_with_ctrl_r(tab, QStringLiteral("Product"), QStringLiteral("Item"));

        const QString file = dir.filePath(QStringLiteral("q1 sales") + vantoracore::CoreDef::APP_FILE_TYPE);
        QStringList titles;
        answer_save_dialog(SaveMode::SAVE_AS, file, &titles);
        win->action_save_as_menu->trigger();
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(titles.size(), 1);
        QVERIFY(QFileInfo(file).isFile());
        QTRY_COMPARE(win->tab_holder->tabText(win->tab_holder->indexOf(tab->tab_widget)), QStringLiteral("q1 sales"));
        QCOMPARE(tab->tab_name(), QStringLiteral("q1 sales"));
        QVERIFY(!tab->has_changes());

        // A change, then Ctrl+S: no dialog, the same file rewritten with the new step.
        delete_with_button(tab, QStringLiteral("Qty"));
        QCOMPARE(grid_header(tab), (QStringList{"City", "Item", "Price"}));
        QVERIFY(tab->has_changes());
        const QByteArray before = file_digest(file);
        const int dialogs_before = dialogs_seen.size();
        window_key(Qt::Key_S);
        QVERIFY(settle(tab));
        QTRY_VERIFY(file_digest(file) != before);
        QCOMPARE(dialogs_seen.size(), dialogs_before);
        QCOMPARE(tab->tab_name(), QStringLiteral("q1 sales"));
        QVERIFY(!tab->has_changes());
        VNT_VERIFY_NO_BOX(watcher->boxes);

        // The saved worksheet opens again with its data and steps.
        WSTab* reopened = open_with_ctrl_o(file);
        QVERIFY(reopened);
        QVERIFY(reopened != tab);
        QCOMPARE(grid_header(reopened), (QStringList{"City", "Item", "Price"}));
        QCOMPARE(grid_rows(reopened).size(), 5);
        QCOMPARE(kinds(reopened), (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN, StepType::DELETE_COLUMNS}));
    }

    void export_data_writes_the_file_data() {
        QTest::addColumn<QString>("file_name");
        QTest::newRow("csv") << "out.csv";
        QTest::newRow("xlsx") << "out.xlsx";
        QTest::newRow("json") << "out.json";
    }
    void export_data_writes_the_file() {
        QFETCH(QString, file_name);
        WSTab* tab = open_sales();
        QVERIFY(tab);
        filter_with_ctrl_f(tab, QStringLiteral("Price"), QStringLiteral("col[Price] > 3.5"));
        const QString path = dir.filePath(file_name);
        QFile::remove(path);
        answer_save_dialog(SaveMode::EXPORT_DATA, path);
        win->action_export_data_menu->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!watcher->boxes.isEmpty(), 15000);
        QVERIFY(settle(tab));
        QVERIFY2(watcher->boxes.last().text.startsWith(QStringLiteral("Data export completed successfully..\n")),
                 qPrintable(watcher->boxes.last().text));
        QVERIFY(QFileInfo(path).isFile());
        if (file_name.endsWith(QLatin1String(".csv"))) {
            const QStringList lines = file_text(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.first(), QStringLiteral("City,Product,Price,Qty"));
            QCOMPARE(lines.size(), 4);  // the three rows left by the filter
            QVERIFY(lines.contains(QStringLiteral("Rome,ink,10,8")) || lines.contains(QStringLiteral("Rome,ink,10.0,8")));
        } else if (file_name.endsWith(QLatin1String(".json"))) {
            const QString text = file_text(path);
            QVERIFY2(text.contains(QStringLiteral("Paris")) && !text.contains(QStringLiteral("2.5")), qPrintable(text));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.read(2), QByteArray("PK"));  // a workbook is a zip package
        }
        // Exporting is not saving: the worksheet still has unsaved changes.
        QVERIFY(tab->has_changes());
    }

    // ---- a failed load ----------------------------------------------------------------------------

    // A file that cannot be read leaves a tab that says the load failed and offers nothing that needs data; no
    // box shows a trace as its details (debug on, as a trace would carry frames then), the log keeps it.
    void a_failed_load_leaves_a_tab_without_data_tools() {
        const bool debug = vantoracore::CoreDef::DEBUG();
        vantoracore::CoreDef::set_debug(true);
        const auto restore = qScopeGuard([debug] { vantoracore::CoreDef::set_debug(debug); });
        const QString path = vnt_test::fixture(QStringLiteral("src_bad_ragged.csv"));
        const int before = win->tab_holder->count();
        // What the window offers while the failure's box is up: nothing to save already.
        std::optional<bool> save_shown_under_box;
        watcher->answer = [&](const BoxSeen&) {
            if (!save_shown_under_box)
                save_shown_under_box = win->action_save_toolbar_popup->isVisible() || win->action_save_menu->isVisible() ||
                                       win->action_export_data_menu->isVisible();
            return QMessageBox::NoButton;
        };
        const auto no_answer = qScopeGuard([this] { watcher->answer = nullptr; });
        open_path = path;
        window_key(Qt::Key_O);
        open_path.clear();
        QTRY_COMPARE_WITH_TIMEOUT(win->tab_holder->count(), before + 1, vnt_test::ms(10000));
        WSTab* tab = current_sheet();
        QVERIFY(tab);
        QVERIFY(settle(tab));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, vnt_test::ms(10000));
        QCOMPARE(save_shown_under_box, std::optional<bool>(false));
        const BoxSeen load_box = watcher->boxes.first();
        QVERIFY2(load_box.text.contains(QStringLiteral("Could not read ")), qPrintable(load_box.text));
        const auto no_trace = [](const QString& details) {
            return !details.contains(QStringLiteral("Traceback")) && !details.contains(QStringLiteral("  at ")) &&
                   !details.contains(QStringLiteral("(+0x"));
        };
        QVERIFY2(no_trace(load_box.details), qPrintable(load_box.details));
        QVERIFY(tab->load_failed);
        QVERIFY(!tab->wsm->ws()->df().is_valid());
        // The tab says so where a loaded one tells its rows: its tool tip, and its activity.
        const QString said = win->tab_holder->tabToolTip(win->tab_holder->indexOf(tab->tab_widget));
        QVERIFY2(said.startsWith(QStringLiteral("The load failed: Could not read ") + path), qPrintable(said));
        QVERIFY2(tab->wsm->ws()->get_activity_text(false).contains(QStringLiteral("The load failed: Could not read ")),
                 qPrintable(tab->wsm->ws()->get_activity_text(false)));
        // Every tool that needs data is off; the activity pane and the worker's settings stay.
        for (const char* name : {"analyze", "stats", "pivot", "data_prep", "filter_column", "sort_column", "graph", "model",
                                 "undo", "steps", "activity_log", "groupby_columns_analyze"}) {
            TabAction* action = tab->_find_action(QString::fromLatin1(name));
            QVERIFY2(action, name);
            if (action->toolbar_action) QVERIFY2(!action->toolbar_action->isEnabled(), name);
            if (action->popup_action) QVERIFY2(!action->popup_action->isEnabled(), name);
        }
        for (const QString& name : {WSTab::ACTIVITY, WSTab::CLOUD_WORKER_CONFIG}) {
            TabAction* action = tab->_find_action(name);
            QVERIFY2(action && action->toolbar_action && action->toolbar_action->isEnabled(), qPrintable(name));
        }
        // Nothing to save, export or copy in the window's own commands either.
        QCOMPARE(tab->get_main_frame_actions_to_hide(),
                 (QStringList{"copy", "save", "save_as", "save_toolbar", "export_data", "apply_steps"}));
        // The toolbar's Save goes with the menu's, after the toolbar was set up again at the load's end.
        QVERIFY(!win->action_save_toolbar_popup->isVisible());
        QVERIFY(!win->action_save_menu->isVisible());
        // A job that fails all the same (Quick Stats asked for directly) shows the error's words as its details.
        vantoracore::log_manager_glbl().flush();
        tab->on_quick_stats();
        QVERIFY(settle(tab));
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 2, vnt_test::ms(10000));
        const BoxSeen stats_box = watcher->boxes.at(1);
        QVERIFY2(stats_box.text.contains(QStringLiteral("Could not generate quick stat")), qPrintable(stats_box.text));
        QCOMPARE(stats_box.details, QStringLiteral("Cannot describe a data frame without columns"));
        // The log has the trace.
        vantoracore::log_manager_glbl().flush();
        QVERIFY(file_text(vantoracore::log_manager_glbl().log_path()).contains(
            QStringLiteral("ValueError: Cannot describe a data frame without columns")));
    }

    // ---- closing ---------------------------------------------------------------------------------

    void closing_after_a_change_asks_first() {
        // Unchanged: Ctrl+W closes at once.
        WSTab* tab = open_sales();
        QVERIFY(tab);
        const int with_sheet = win->tab_holder->count();
        window_key(Qt::Key_W);
        QTRY_COMPARE_WITH_TIMEOUT(win->tab_holder->count(), with_sheet - 1, 15000);
        VNT_VERIFY_NO_BOX(watcher->boxes);

        tab = open_sales();
        QVERIFY(tab);
        delete_with_button(tab, QStringLiteral("Qty"));
        QVERIFY(tab->has_changes());
        watcher->answer = [](const BoxSeen&) { return QMessageBox::No; };
        window_key(Qt::Key_W);
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 15000);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("Not Saved"));
        QCOMPARE(watcher->boxes[0].text, QStringLiteral("Worksheet is not saved.\n\nDo you still want to close it?"));
        QCOMPARE(win->tab_holder->count(), with_sheet);
        QCOMPARE(current_sheet(), tab);

        watcher->answer = [](const BoxSeen&) { return QMessageBox::Yes; };
        window_key(Qt::Key_W);
        QTRY_COMPARE_WITH_TIMEOUT(win->tab_holder->count(), with_sheet - 1, 15000);
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 2);
    }

    // ---- the commands' dialogs -------------------------------------------------------------------

    void commands_open_their_dialogs_data() {
        QTest::addColumn<QString>("how");  // "key:<letter>" or the Prepare button's action name
        QTest::addColumn<QString>("dialog_class");
        QTest::newRow("filter") << "key:F" << "FilterDialog";
        QTest::newRow("sort") << "sort_column" << "SortDialog";
        QTest::newRow("join") << "join" << "JoinDialog";
        QTest::newRow("group by") << "groupby_columns_data_prep" << "GroupByDialog";
    }
    void commands_open_their_dialogs() {
        QFETCH(QString, how);
        QFETCH(QString, dialog_class);
        // Two worksheets, so a join has something to join with.
        QVERIFY(open_with_ctrl_o(vnt_test::fixture(QStringLiteral("join_customers.csv"))));
        WSTab* tab = open_sales();
        QVERIFY(tab);
        click_header(tab, QStringLiteral("City"));
        const auto steps_before = tab->wsm->ws()->step_list();
        if (how.startsWith(QLatin1String("key:")))
            grid_key(tab, Qt::Key(Qt::Key_A + (how.at(4).unicode() - 'A')));
        else
            click_prepare_button(tab, how);
        QTRY_COMPARE(dialogs_seen.size(), 1);
        QCOMPARE(dialogs_seen[0].section(QLatin1Char(':'), 0, 0), dialog_class);
        QVERIFY(settle(tab));
        // Cancelled: nothing ran.
        QCOMPARE(tab->wsm->ws()->step_list(), steps_before);
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    // Group By from the window with Sum and Max of Price: one row per city, figures by hand.
    void group_by_sum_and_max_from_the_window() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        on_dialog = [](QWidget* w) {
            if (!qobject_cast<GroupByDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            child<QComboBox>(w, "groupBy1ComboBox")->setCurrentText(QStringLiteral("City"));
            child<QComboBox>(w, "summary1ComboBox")->setCurrentText(QStringLiteral("Price"));
            child<QComboBox>(w, "summaryMethod1ComboBox")->setCurrentText(QStringLiteral("Sum"));
            child<QComboBox>(w, "summary_combo_2")->setCurrentText(QStringLiteral("Price"));
            child<QComboBox>(w, "summary_method_combo_2")->setCurrentText(QStringLiteral("Max"));
            press(w, QDialogButtonBox::Ok);
        };
        click_prepare_button(tab, QStringLiteral("groupby_columns_data_prep"));
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QCOMPARE(kinds(tab).last(), StepType::GROUP_BY);
        const QStringList header = grid_header(tab);
        QCOMPARE(header.size(), 3);
        QCOMPARE(header.first(), QStringLiteral("City"));
        // City -> (sum, max) of Price: Oslo 2.5+7, Rome 10+3, Paris 4.
        QMap<QString, QStringList> by_city;
        for (const QStringList& row : grid_rows(tab)) by_city[row[0]] = row.mid(1);
        QCOMPARE(by_city.size(), 3);
        QCOMPARE(by_city.value("Oslo"), (QStringList{"9.5", "7"}));
        QCOMPARE(by_city.value("Rome"), (QStringList{"13", "10"}));
        QCOMPARE(by_city.value("Paris"), (QStringList{"4", "4"}));
    }

    // ---- statistics line and copying -------------------------------------------------------------

    void statistics_line_for_one_numeric_column() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        // Qty 4, 8, 6, 4, 8: count 5, sum 30, sample standard deviation sqrt(16 / 4) = 2.
        click_header(tab, QStringLiteral("Qty"));
        QTRY_COMPARE(win->statusbar->floating_status_label->text(),
                     QStringLiteral(" Count: 5   |   Sum: 30   |   Std Dev: 2 "));
        // A second column selected: the line goes.
        click_header(tab, QStringLiteral("Price"), true);
        QTRY_COMPARE(win->statusbar->floating_status_label->text(), QString());
        // A text column has no statistics, but its count shows all the same.
        click_header(tab, QStringLiteral("City"));
        QTRY_COMPARE(win->statusbar->floating_status_label->text(), QStringLiteral(" Count: 5 "));
    }

    // The status line is the window's: it tells the current worksheet's figures for that worksheet's own
    // selection, after a tab switch (by the tab bar, or by closing the tab in front) as after a step.
    void statistics_line_follows_the_current_worksheet() {
        const QString sales_qty = QStringLiteral(" Count: 5   |   Sum: 30   |   Std Dev: 2 ");
        // Price 2.5, 10, 7, 3 and one missing: count 4, sum 22.5.
        const QString stock_price = QStringLiteral(" Count: 4   |   Sum: 22.5   |   Std Dev: ");
        const auto line = [this] { return win->statusbar->floating_status_label->text(); };
        WSTab* sales_tab = open_sales();
        QVERIFY(sales_tab);
        click_header(sales_tab, QStringLiteral("Qty"));
        QTRY_COMPARE(line(), sales_qty);
        WSTab* stock_tab = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_stock.csv")));
        QVERIFY(stock_tab);
        // A worksheet just opened has nothing selected: the other one's figures go.
        QTRY_COMPARE(line(), QString());
        click_header(stock_tab, QStringLiteral("Price"));
        QTRY_VERIFY2(line().startsWith(stock_price), qPrintable(line()));
        QTabBar* bar = win->tab_holder->tabBar();
        const auto click_tab = [&](WSTab* tab) {
            const int index = win->tab_holder->indexOf(tab->tab_widget);
            QVERIFY(index >= 0);
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
            QTRY_COMPARE(current_sheet(), tab);
        };
        for (int round = 0; round < 3; ++round) {
            click_tab(sales_tab);
            QTRY_COMPARE(line(), sales_qty);
            click_tab(stock_tab);
            QTRY_VERIFY2(line().startsWith(stock_price), qPrintable(line()));
        }
        // Closing the tab in front shows the one behind it with its own figures.
        const int tabs = win->tab_holder->count();
        window_key(Qt::Key_W);
        QTRY_COMPARE_WITH_TIMEOUT(win->tab_holder->count(), tabs - 1, vnt_test::ms(15000));
        QTRY_COMPARE(current_sheet(), sales_tab);
        QTRY_COMPARE(line(), sales_qty);
        // A filter keeps the column selected and the line tells the filtered rows' figures: Qty 8, 6, 8.
        filter_with_ctrl_f(sales_tab, QStringLiteral("Qty"), QStringLiteral("col[Qty] > 4"));
        QCOMPARE(grid_rows(sales_tab).size(), 3);
        QTRY_VERIFY2(line().startsWith(QStringLiteral(" Count: 3   |   Sum: 22   |   Std Dev: ")), qPrintable(line()));
        // Undo brings the whole column's figures back.
        grid_key(sales_tab, Qt::Key_Z);
        QVERIFY(settle(sales_tab));
        QTRY_COMPARE(line(), sales_qty);
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    // A filter over a file of some thousands of rows (its result written behind the grid): the column stays
    // selected and the line tells the figures of the rows left, with no click on the header.
    void statistics_line_after_a_filter_on_a_larger_file() {
        const QString path = dir.filePath(QStringLiteral("days.csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray text = "day,rain,temp\n";
            for (int i = 0; i < 3000; ++i)
                text += QByteArray::number(i) + ',' + QByteArray::number(i % 7) + ',' + QByteArray::number(10 + i % 5) + '\n';
            QCOMPARE(f.write(text), text.size());
        }
        WSTab* tab = open_with_ctrl_o(path);
        QVERIFY(tab);
        const auto line = [this] { return win->statusbar->floating_status_label->text(); };
        click_header(tab, QStringLiteral("rain"));
        // rain is i % 7 for i < 3 000: 428 weeks (21 each) and 0, 1, 2, 3.
        QTRY_VERIFY2(line().startsWith(QStringLiteral(" Count: 3000   |   Sum: 8994   |")), qPrintable(line()));
        // rain > 3: 4, 5 and 6 of each of the 428 weeks.
        filter_with_ctrl_f(tab, QStringLiteral("rain"), QStringLiteral("col[rain] > 3"));
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::RUN_FILTER}));
        QCOMPARE(tab->wsm->ws()->df().row_count(), qint64(1284));
        QTRY_VERIFY2(line().startsWith(QStringLiteral(" Count: 1284   |   Sum: 6420   |")), qPrintable(line()));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    // Code applied from a code tab drops the selected column: back on the worksheet the line tells nothing of it.
    void statistics_line_after_applied_code_drops_the_column() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        const auto line = [this] { return win->statusbar->floating_status_label->text(); };
        WSTab* tab = open_sales();
        QVERIFY(tab);
        click_header(tab, QStringLiteral("Qty"));
        QTRY_COMPARE(line(), QStringLiteral(" Count: 5   |   Sum: 30   |   Std Dev: 2 "));
        win->tab_deck->create_script_tab(tab, QStringLiteral("python"));
        auto* code = dynamic_cast<CodeTab*>(win->tab_deck->get_current_tab());
        QVERIFY(code);
        code->code_python_text_edit->setPlainText(QStringLiteral("def keep(df):\n    return df[['City', 'Price']]\n"));
        QTest::mouseClick(code->apply_code_button, Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(current_sheet() == tab, qPrintable(watcher->boxes.value(0).text), 20000);
        QVERIFY(vnt_test::settled(tab, 60000));
        QCOMPARE(tab->wsm->ws()->df().columns(), (QStringList{"City", "Price"}));
        QTest::qWait(300);
        QVERIFY2(!line().contains(QStringLiteral("Sum: 30")), qPrintable(line()));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }

    void ctrl_c_copies_the_selected_columns() {
        WSTab* tab = open_sales();
        QVERIFY(tab);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        click_header(tab, QStringLiteral("Qty"));
        click_header(tab, QStringLiteral("City"), true);
        grid_key(tab, Qt::Key_C);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("Qty\tCity\n4\tOslo\n8\tRome\n6\tParis\n4\tOslo\n8\tRome\n"));
        QTRY_COMPARE(win->statusbar->currentMessage(), QStringLiteral("5 rows and 2 columns copied to the clipboard"));
    }

    // Map points the grid rounds to fewer digits: Ctrl+C copies them as the file and the frame hold them.
    void ctrl_c_copies_the_frame_values() {
        const QString path = dir.filePath(QStringLiteral("points.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("lat,lon,id\n12.34567891,-0.0004999,1\n59.91386880000001,10.7522454,2\n");
        f.close();
        WSTab* tab = open_with_ctrl_o(path);
        QVERIFY(tab);
        click_header(tab, QStringLiteral("lat"));
        click_header(tab, QStringLiteral("lon"), true);
        click_header(tab, QStringLiteral("id"), true);
        QVERIFY(tab->ui->table_view->model()->index(0, 0).data().toString() != QStringLiteral("12.34567891"));
        grid_key(tab, Qt::Key_C);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("lat\tlon\tid\n12.34567891\t-0.0004999\t1\n59.91386880000001\t10.7522454\t2\n"));
    }
};

VNT_TEST_MAIN(TestE2EWorksheet)
#include "test_e2e_worksheet.moc"
#include "moc_main_win_suite.cpp"
