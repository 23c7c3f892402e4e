/*
 * Builds a real worksheet tab from a small CSV file and sends it synthetic mouse, key and
 * context-menu events, then reads the result from the tab's fields, the view's selection model,
 * the status bar or the clipboard. Column state has two sides that the tests compare: the
 * worksheet's list of column view stats (selected, order, hidden, width) and what the table view
 * shows. Edited stats take effect in a fixed order: set the list, refresh the model view, restore
 * the widths. After a step run on the worksheet manager, the stats are refreshed and the grid
 * model rebuilt first. Statistics, step runs and copies may end later, so those results are polled
 * with the QTRY macros, while a plain QCOMPARE or QVERIFY claims that the effect is already there.
 */
#include "test_time.h"
// The worksheet grid driven as a user drives it: column selection in the header (click, Ctrl, Shift, drag,
// right click), its highlight, column widths across rebuilds, the header and cell popups, the clicked cell,
// the statistics of the one selected column and copying to the clipboard.
#include "sheet_fixture.h"

#include "base/app_status.h"
#include "grid/mini_hist.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/errors.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

using vantoracore::ColStats;
using vantoracore::ColViewStat;
using vantoracore::Value;

namespace {

QHeaderView* header_of(WSTab* tab) { return tab->ui->table_view->horizontalHeader(); }

// Gives the centre of a section in the header's viewport coordinates, which already include
// horizontal scrolling. A section that starts at 200 and is 100 wide gives x = 250. The events
// must therefore go to the header's viewport, not to the header itself.
QPoint section_point(WSTab* tab, int section) {
    QHeaderView* header = header_of(tab);
    return {header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2};
}

// Finds a toolbar drop-down by its action's name. Null means that no action has the name, or that
// the one found has no popup, so callers check before use.
QMenu* menu_of(WSTab* tab, const QString& action_name) {
    for (const auto& action : tab->tab_action_list)
        if (action->name == action_name) return action->popup_menu;
    return nullptr;
}

// Selected columns in selection order. The first flag asks for an error box when nothing
// qualifies, the second leaves out hidden columns; with both false this stays silent and counts
// hidden ones too.
QStringList selected(WSTab* tab) { return tab->get_selected_columns(false, false); }

// Returns a copy of the list. Changes made to it reach the worksheet only when the test hands it
// back through _set_col_view_stat_list.
std::vector<ColViewStat> views(WSTab* tab) { return tab->wsm->ws()->col_view_stat_list(); }

// Rows selected in one grid column, as the highlight left them.
QPair<int, int> highlighted_rows(WSTab* tab, int column) {
    // -1 stands for no row seen yet, so a column without highlight gives {-1, -1}. Only the lowest
    // and highest rows are kept; a gap between them would not show.
    int lo = -1, hi = -1;
    for (const QModelIndex& index : tab->ui->table_view->selectionModel()->selectedIndexes()) {
        if (index.column() != column) continue;
        lo = lo < 0 ? index.row() : std::min(lo, index.row());
        hi = std::max(hi, index.row());
    }
    return {lo, hi};
}

}  // namespace

// Each test gets a new harness in init() and loses it in cleanup(), so no tab or window state
// passes from one test to the next. What does persist is the temporary directory, the clipboard
// and the global modifier flags.
class TestSheetGrid : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> harness;
    // Lives as long as the test object, so tests that use the same file name write over each
    // other's file; Truncate in write_file() keeps old rows from staying behind a shorter text.
    QTemporaryDir dir;

    // The QFile closes when the function returns, so the text is on disk before a caller passes
    // the path to a loader. A failed open ends the whole run, since there would be nothing to
    // test.
    QString write_file(const QString& name, const QString& text) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write test data");
        file.write(text.toUtf8());
        return path;
    }

    // Six columns A..F over `rows` rows: A int, B float, C text, D bool, E and F int.
    WSTab* six_column_tab(int rows = 150) {
        // Row i holds i, i/2, the text "t" plus i, True for odd i, 2i and 3i. Row 3 is
        // 3,1.5,t3,True,6,9. Tests rely on A being equal to the row number, both for filters and
        // for cell values.
        QString text = QStringLiteral("A,B,C,D,E,F\n");
        for (int i = 0; i < rows; ++i)
            text += QStringLiteral("%1,%2,t%1,%3,%4,%5\n").arg(i).arg(i * 0.5).arg(i % 2 ? "True" : "False").arg(i * 2).arg(i * 3);
        WSTab* tab = harness->loaded_tab(QStringLiteral("Grid"), write_file(QStringLiteral("six.csv"), text));
        // A loaded tab may not have its grid model yet, and gestures need the sections that the
        // model brings. On a timeout the result is null, which is why callers verify the tab
        // before anything else.
        if (tab && !QTest::qWaitFor([tab] { return tab->ui->table_view->model() != nullptr; }, vnt_test::ms(5000))) return nullptr;
        return tab;
    }

    MainWin* win() const { return harness->fixture->win; }

    // Header gestures as the mouse makes them; Ctrl and Shift go down on the main window first.
    void key_down(Qt::KeyboardModifiers mods) {
        // The modifiers are sent as key events as well as in the mouse event, because the
        // application keeps its own flags for them, which selection_gestures() checks after the
        // release.
        if (mods & Qt::ControlModifier) QTest::keyPress(win(), Qt::Key_Control, Qt::ControlModifier);
        if (mods & Qt::ShiftModifier) QTest::keyPress(win(), Qt::Key_Shift, Qt::ShiftModifier);
    }
    void key_up(Qt::KeyboardModifiers mods) {
        // The release carries NoModifier, the keyboard state once the key is up. Without this call
        // after a gesture, the pressed flags would leak into the next one.
        if (mods & Qt::ControlModifier) QTest::keyRelease(win(), Qt::Key_Control, Qt::NoModifier);
        if (mods & Qt::ShiftModifier) QTest::keyRelease(win(), Qt::Key_Shift, Qt::NoModifier);
    }
    // The keys go down before the click and up after it, so the handler sees the modifier both in
    // the event and in the application's flags.
    void click_section(WSTab* tab, int section, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        key_down(mods);
        QTest::mouseClick(header_of(tab)->viewport(), Qt::LeftButton, mods, section_point(tab, section));
        key_up(mods);
    }
    // Presses on the first section, moves over the following ones and releases on the last. The
    // path "1 2 3 4 3 2" presses on 1, moves over 2, 3, 4, 3 and 2, and releases on 2. The path
    // must hold at least one section, as front() and back() are read unconditionally.
    void drag_sections(WSTab* tab, const QList<int>& path) {
        QWidget* vp = header_of(tab)->viewport();
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, section_point(tab, path.front()));
        for (int i = 1; i < path.size(); ++i) {
            // The button stays down while the pointer moves over the sections.
            const QPoint pt = section_point(tab, path[i]);
            // Built by hand to control both button arguments: NoButton, since a move is caused by
            // no button, and LeftButton as the state held meanwhile, which is what makes it a drag
            // and not a hover.
            QMouseEvent move(QEvent::MouseMove, pt, vp->mapToGlobal(pt), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(vp, &move);
        }
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, section_point(tab, path.back()));
    }
    void right_click_section(WSTab* tab, int section) {
        QWidget* vp = header_of(tab)->viewport();
        const QPoint pt = section_point(tab, section);
        // Only the context-menu event is sent, without a press or release of the right button.
        // sendEvent() delivers it before returning, so an event on the stack is enough and the
        // selection can be read at once.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pt, vp->mapToGlobal(pt));
        QApplication::sendEvent(vp, &event);
    }

    // Runs one gesture of the selection table: "click 2", "ctrl 3", "shift 4", "drag 1 2 3", "right 2".
    void gesture(WSTab* tab, const QString& line) {
        // The first word is the kind and the rest are section numbers: "drag 1 2 3" becomes kind
        // "drag" with {1, 2, 3}. The other kinds read args[0], so a line needs at least one
        // number.
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QList<int> args;
        for (int i = 1; i < parts.size(); ++i) args << parts[i].toInt();
        const QString& kind = parts.front();
        if (kind == QLatin1String("click"))
            click_section(tab, args[0]);
        else if (kind == QLatin1String("ctrl"))
            click_section(tab, args[0], Qt::ControlModifier);
        else if (kind == QLatin1String("shift"))
            click_section(tab, args[0], Qt::ShiftModifier);
        else if (kind == QLatin1String("drag"))
            drag_sections(tab, args);
        else if (kind == QLatin1String("right")) {
            right_click_section(tab, args[0]);
            // The right click may open the Prepare popup. It is hidden here so that the next
            // gesture in the row starts without an open menu.
            if (QMenu* menu = menu_of(tab, QStringLiteral("data_prep"))) menu->hide();
        } else
            qFatal("unknown gesture");
    }

private Q_SLOTS:
    // The modifier flags are global and outlive the harness, so a test that stopped between
    // key_down() and key_up() would otherwise make the next test's plain clicks count as Ctrl or
    // Shift clicks.
    void init() {
        harness = std::make_unique<vnt_test::SheetHarness>();
        app_status_glbl().ctl_pressed = false;
        app_status_glbl().shift_pressed = false;
    }
    void cleanup() {
        // Statistics jobs still running belong to the window about to go: let them end and be released.
        for (const auto& tab : harness->tabs)
            for (const auto& [slot, job] : tab->thread_slots)
                if (slot.startsWith(QLatin1String("col_stats")) && job)
                    QVERIFY(QTest::qWaitFor([&job] { return job.isNull(); }, vnt_test::ms(10000)));
        // Popup menus are top-level widgets, so one left open by a failed test is found here
        // whichever tab owns it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w)) menu->hide();
        harness.reset();
    }

    // ---- selection -----------------------------------------------------------------------------------

    void selection_gestures_data() {
        QTest::addColumn<QStringList>("gestures");
        QTest::addColumn<QStringList>("expected");
        // Turns a brace list of literals into a QStringList, so that the rows below stay readable
        // and both columns get exactly the type QFETCH asks for.
        const auto L = [](std::initializer_list<const char*> items) {
            QStringList out;
            for (const char* item : items) out << QString::fromLatin1(item);
            return out;
        };
        QTest::newRow("plain click") << L({"click 2"}) << L({"C"});
        QTest::newRow("plain click replaces") << L({"click 1", "ctrl 3", "click 4"}) << L({"E"});
        // The expected lists are in selection order, not in grid order: sections 1, 3 and 0 give
        // B, D, A.
        QTest::newRow("ctrl adds in click order") << L({"click 1", "ctrl 3", "ctrl 0"}) << L({"B", "D", "A"});
        QTest::newRow("ctrl toggles off") << L({"click 1", "ctrl 3", "ctrl 1"}) << L({"D"});
        QTest::newRow("shift forward") << L({"click 1", "shift 3"}) << L({"B", "C", "D"});
        // E was selected first and keeps first place. The range from 2 to 4 then adds its missing
        // columns from left to right, giving E, C, D instead of E, D, C.
        QTest::newRow("shift backwards, list order") << L({"click 4", "shift 2"}) << L({"E", "C", "D"});
        // The anchor is the last column clicked, C, not the first one selected. The range 2 to 4
        // adds D and E; A stays although it lies outside, and B is not pulled in.
        QTest::newRow("shift keeps earlier") << L({"click 0", "ctrl 2", "shift 4"}) << L({"A", "C", "D", "E"});
        QTest::newRow("shift without anchor") << L({"shift 3"}) << QStringList();
        // Taking the anchor out of the selection also ends it as an anchor, so this Shift click
        // behaves like the one without any earlier click.
        QTest::newRow("shift after anchor deselected") << L({"click 1", "ctrl 1", "shift 3"}) << QStringList();
        QTest::newRow("drag forward") << L({"drag 1 2 3"}) << L({"B", "C", "D"});
        // The range follows the pointer. It reaches E at section 4 and shrinks again on the way
        // back, so the release on section 2 leaves B and C.
        QTest::newRow("drag forward then back") << L({"drag 1 2 3 4 3 2"}) << L({"B", "C"});
        // Unlike a backward Shift click, a backward drag lists its columns from left to right,
        // with the pressed column last.
        QTest::newRow("drag backwards") << L({"drag 4 3 2"}) << L({"C", "D", "E"});
        // The first click after a drag is taken as the end of that drag and leaves the selection
        // alone; the next row shows that the second click counts again.
        QTest::newRow("click ending a drag keeps it") << L({"drag 1 2 3", "click 5"}) << L({"B", "C", "D"});
        QTest::newRow("second click after a drag") << L({"drag 1 2 3", "click 5", "click 5"}) << L({"F"});
        // A right click on a selected column keeps the whole selection, so a command from the
        // popup can act on several columns. Outside the selection, as in the next row, it selects
        // just the column under the pointer.
        QTest::newRow("right click in selection") << L({"click 1", "ctrl 3", "right 3"}) << L({"B", "D"});
        QTest::newRow("right click outside selection") << L({"click 1", "ctrl 3", "right 4"}) << L({"E"});
    }
    // Runs the gestures of one row on a new tab, then checks three things: the ordered column
    // list, the cells highlighted in the view, and that no modifier is left pressed.
    void selection_gestures() {
        QFETCH(QStringList, gestures);
        QFETCH(QStringList, expected);
        WSTab* tab = six_column_tab(20);
        QVERIFY(tab);
        for (const QString& g : gestures) gesture(tab, g);
        QCOMPARE(selected(tab), expected);
        // The grid's highlight mirrors the selection, column by column.
        QSet<int> highlighted;
        for (const QModelIndex& index : tab->ui->table_view->selectionModel()->selectedIndexes())
            highlighted.insert(index.column());
        QSet<int> wanted;
        for (const ColViewStat& v : views(tab))
            if (v.is_selected) wanted.insert(v.view_index);
        // The comparison is made only when something is selected. Rows that expect an empty list
        // are therefore judged by the list alone, not by the highlight.
        if (!wanted.isEmpty()) QCOMPARE(highlighted, wanted);
        QVERIFY(!app_status_glbl().ctl_pressed);
        QVERIFY(!app_status_glbl().shift_pressed);
    }

    // Follows the tab's header fields through a click split into press and release, so that the
    // state in between can be read. -1 means no column in these fields.
    void header_fields_follow_gestures() {
        WSTab* tab = six_column_tab(20);
        QVERIFY(tab);
        QWidget* vp = header_of(tab)->viewport();
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, section_point(tab, 3));
        // The press alone records the section; column_clicked stays -1 until the release.
        QCOMPARE(tab->column_pressed, 3);
        QCOMPARE(tab->column_clicked, -1);
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, section_point(tab, 3));
        QCOMPARE(tab->column_clicked, -1);  // handled
        // The handled column is kept here after the other fields went back to -1.
        QCOMPARE(tab->previous_column_clicked, 3);
        QCOMPARE(tab->column_pressed, -1);
        QCOMPARE(tab->column_entered, -1);
        // A press right of the last column resets the fields and selects nothing new.
        const QPoint beyond(header_of(tab)->length() + 20, header_of(tab)->height() / 2);
        // Set to a real cell first, so that the -1 expected below can only come from the press.
        tab->table_cell_click_row_index = 4;
        tab->table_cell_click_column_index = 1;
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, beyond);
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, beyond);
        QCOMPARE(tab->column_pressed, -1);
        QCOMPARE(tab->table_cell_click_row_index, -1);
        QCOMPARE(tab->table_cell_click_column_index, -1);
        // D comes from the first click: a press past the columns clears the transient fields but
        // not the selection.
        QCOMPARE(selected(tab), QStringList{QStringLiteral("D")});
    }

    // Asks for the selected columns with both flags in turn, first with a hidden column among
    // them, then with nothing selected, then with only a hidden one. An empty answer is silent or
    // raises a box, depending on the first flag.
    void selected_columns_hidden_and_errors() {
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        click_section(tab, 3);
        click_section(tab, 0, Qt::ControlModifier);
        click_section(tab, 4, Qt::ControlModifier);
        auto list = views(tab);
        for (auto& v : list)
            if (v.col_name == QLatin1String("A")) v.is_hidden = true;
        tab->_set_col_view_stat_list(list);
        // The click order is D, A, E. Leaving out the hidden A closes the gap without changing the
        // order of the others.
        QCOMPARE(tab->get_selected_columns(false, true), (QStringList{"D", "E"}));
        QCOMPARE(tab->get_selected_columns(false, false), (QStringList{"D", "A", "E"}));

        // Created before the calls that raise message boxes, so that it can collect the title and
        // text of each for the checks below.
        vnt_test::ModalWatcher watcher;
        tab->clear_selection();
        // The same empty selection gives two wordings: the one that mentions visible columns
        // belongs to the visible-only question.
        QCOMPARE(tab->get_selected_columns(true, true), QStringList());
        QCOMPARE(tab->get_selected_columns(true, false), QStringList());
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 2);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Please select visible column(s) for this step."));
        QCOMPARE(watcher.boxes[1].text, QStringLiteral("Please select column(s) for this step."));
        // Only hidden columns selected: the visible-only question still errs.
        list = views(tab);
        for (auto& v : list)
            if (v.col_name == QLatin1String("A")) v.is_selected = true, v.select_order = 0;
        tab->_set_col_view_stat_list(list);
        QCOMPARE(tab->get_selected_columns(true, true), QStringList());
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 3);
    }

    // Does by hand, in order, what is needed to carry a selection over a rebuild: save the names,
    // run the step, refresh the stats, rebuild the model, restore the widths, select again.
    void selection_survives_a_step_run() {
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        click_section(tab, 2);
        click_section(tab, 0, Qt::ControlModifier);
        click_section(tab, 1, Qt::ControlModifier);
        QCOMPARE(selected(tab), (QStringList{"C", "A", "B"}));
        // What the step runner does around a run: remember, run, rebuild, restore.
        tab->save_selected_columns();
        vantoracore::Step rename(vantoracore::StepType::RENAME_COLUMN);
        rename.step_params[vantoracore::StepParam::FROM_COLUMN_NAME] = QStringLiteral("A");
        rename.step_params[vantoracore::StepParam::TO_COLUMN_NAME] = QStringLiteral("Z");
        // Run directly on the worksheet manager, so the result is there on return and the tab's
        // own runner takes no part.
        const auto results = tab->wsm->run_step_list({.step_list = {rename}});
        QVERIFY(results.at(0).success);
        tab->wsm->refresh_col_view_stat();
        tab->_update_grid_model();
        // The rebuild itself drops the selection. Without the names saved before the run there
        // would be nothing left to restore from.
        QCOMPARE(selected(tab), QStringList());
        tab->restore_column_widths();
        // Columns are matched by name and the result is the number selected again. A is now Z and
        // finds no match, so C, A, B leaves two, still in their order.
        QCOMPARE(tab->select_previously_selected_columns(), 2);
        QCOMPARE(selected(tab), (QStringList{"C", "B"}));
        // Used once.
        QVERIFY(tab->arr_prev_selected_columns_ordered.isEmpty());
        // Cleared first, so that a second restore would show; with the saved names used up it
        // selects nothing and returns 0.
        tab->clear_selection();
        QCOMPARE(tab->select_previously_selected_columns(), 0);
    }

    // The same rename as above, but through _run_step(), which saves and restores by itself. It
    // also checks that a width stored before a column was hidden outlives the run.
    void selection_and_widths_through_the_step_runner() {
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        QTableView* view = tab->ui->table_view;
        view->setColumnWidth(3, 180);
        click_section(tab, 2);
        click_section(tab, 0, Qt::ControlModifier);
        click_section(tab, 1, Qt::ControlModifier);
        // D hidden while 180 px wide.
        tab->store_column_widths();
        auto list = views(tab);
        list[3].is_hidden = true;
        tab->_set_col_view_stat_list(list);
        tab->refresh_model_view();
        tab->restore_column_widths();
        // A hidden column is not removed from the view but shown as a 1 pixel sliver, so section
        // numbers stay equal to frame columns.
        QCOMPARE(view->columnWidth(3), 1);

        vantoracore::Step rename(vantoracore::StepType::RENAME_COLUMN);
        rename.step_params[vantoracore::StepParam::FROM_COLUMN_NAME] = QStringLiteral("A");
        rename.step_params[vantoracore::StepParam::TO_COLUMN_NAME] = QStringLiteral("Z");
        tab->_run_step(rename);
        // ready() may still be true before the run has begun, so the wait also asks for Z as
        // column 0, which only the finished step can bring.
        QTRY_VERIFY(tab->ready() && tab->wsm->ws()->df().column_index(QStringLiteral("Z")) == 0);
        // The renamed column is not selected again; the others are, in their order.
        QTRY_COMPARE(selected(tab), (QStringList{"C", "B"}));
        QCOMPARE(view->columnWidth(3), 1);
        list = views(tab);
        QVERIFY(list[3].is_hidden);
        // Showing D again brings back 180, so the 1 pixel it had during the run was not stored
        // over its real width.
        list[3].is_hidden = false;
        tab->_set_col_view_stat_list(list);
        tab->refresh_model_view();
        tab->restore_column_widths();
        QCOMPARE(view->columnWidth(3), 180);
    }

    // ---- highlight and widths ----------------------------------------------------------------------

    void highlight_window_follows_scroll() {
        WSTab* tab = six_column_tab(150);
        QVERIFY(tab);
        click_section(tab, 1);
        // A selected column is highlighted over a window of rows, not over the whole frame. The
        // numbers fit a window from 100 rows above the top row to 99 below it, cut to the frame:
        // top row 0 gives 0 to 99, and top row 120 gives 20 to 149, the last of 150 rows.
        QCOMPARE(highlighted_rows(tab, 1), (QPair<int, int>(0, 99)));
        QScrollBar* bar = tab->ui->table_view->verticalScrollBar();
        // setValue() limits its argument to the bar's maximum. Without this check, a tall view
        // would scroll less than 120 rows and the next comparisons would fail for an unclear
        // reason.
        QVERIFY(bar->maximum() >= 120);
        bar->setValue(120);
        QCOMPARE(tab->last_displayed_row, 120);
        QCOMPARE(highlighted_rows(tab, 1), (QPair<int, int>(20, 149)));
        // Scrolling without a selected column changes only the scroll position and the clicked cell.
        tab->clear_selection();
        // The tab's selection and the view's highlight are cleared separately, so that the empty
        // highlight at the end shows that scrolling added nothing.
        tab->ui->table_view->clearSelection();
        tab->table_cell_click_row_index = 3;
        bar->setValue(60);
        QCOMPARE(tab->last_displayed_row, 60);
        QCOMPARE(tab->table_cell_click_row_index, -1);
        QVERIFY(tab->ui->table_view->selectionModel()->selectedIndexes().isEmpty());
    }

    // Hidden columns next to each other share one sliver: the last of the run is 1 pixel wide and
    // those before it 0, so flags 111000 give 0, 0, 1. For visible columns, a stored width up to
    // 50, including 0, becomes 100, while 51 and more is kept.
    void restored_widths_data() {
        QTest::addColumn<QString>("hidden");     // one flag per column A..F
        QTest::addColumn<QList<int>>("widths");  // stored width per column
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("hidden run then visible") << "111000" << QList<int>{80, 80, 80, 120, 120, 120}
                                                 << QList<int>{0, 0, 1, 120, 120, 120};
        QTest::newRow("hidden last column") << "000001" << QList<int>{80, 80, 80, 80, 80, 80}
                                            << QList<int>{80, 80, 80, 80, 80, 1};
        QTest::newRow("narrow widened, 51 kept") << "000000" << QList<int>{40, 51, 50, 0, 200, 100}
                                                 << QList<int>{100, 51, 100, 100, 200, 100};
    }
    // Writes flags and widths straight into the stats, without going through the view, so that
    // restore_column_widths() is tested on exactly these numbers.
    void restored_widths() {
        QFETCH(QString, hidden);
        QFETCH(QList<int>, widths);
        QFETCH(QList<int>, expected);
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        auto list = views(tab);
        // The loop below indexes the flags and widths by column, and both hold six entries, so any
        // other list size must stop the test here.
        QCOMPARE(list.size(), std::size_t(6));
        for (std::size_t i = 0; i < list.size(); ++i) {
            list[i].is_hidden = hidden[int(i)] == QLatin1Char('1');
            list[i].width = widths[int(i)];
        }
        tab->_set_col_view_stat_list(list);
        tab->refresh_model_view();
        tab->restore_column_widths();
        QList<int> got;
        for (int c = 0; c < 6; ++c) got << tab->ui->table_view->columnWidth(c);
        QCOMPARE(got, expected);
    }

    // Tests both directions: store_column_widths() takes the widths from the view into the stats,
    // restore_column_widths() puts them back and applies the minimum on the way.
    void widths_kept_by_store_and_rebuild() {
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        QTableView* view = tab->ui->table_view;
        view->setColumnWidth(0, 40);
        view->setColumnWidth(1, 51);
        view->setColumnWidth(2, 180);
        tab->store_column_widths();
        // The store keeps the raw 40. The widening to 100 happens only in the restore, as the next
        // lines show.
        QCOMPARE(views(tab)[0].width, 40);
        tab->restore_column_widths();
        QCOMPARE(view->columnWidth(0), 100);
        QCOMPARE(view->columnWidth(1), 51);

        // C hidden at 180: a store while it is hidden leaves its width alone, through a step run.
        auto list = views(tab);
        list[2].is_hidden = true;
        tab->_set_col_view_stat_list(list);
        tab->refresh_model_view();
        tab->restore_column_widths();
        QCOMPARE(view->columnWidth(2), 1);
        // At this point the view shows C 1 pixel wide. Storing that number would lose the 180 that
        // the end of the test expects.
        tab->store_column_widths();
        vantoracore::Step drop(vantoracore::StepType::DELETE_COLUMNS);
        // F lies to the right of C, so deleting it changes the column count but leaves C at index
        // 2, which the checks below keep using.
        drop.step_params[vantoracore::StepParam::COLUMN_LIST] = QStringList{QStringLiteral("F")};
        QVERIFY(tab->wsm->run_step_list({.step_list = {drop}}).at(0).success);
        // The stats must be refreshed after the step and before the model is rebuilt, so that list
        // and grid both hold the five remaining columns.
        tab->wsm->refresh_col_view_stat();
        tab->_update_grid_model();
        tab->restore_column_widths();
        QCOMPARE(view->columnWidth(2), 1);
        list = views(tab);
        QCOMPARE(list.size(), std::size_t(5));
        list[2].is_hidden = false;
        tab->_set_col_view_stat_list(list);
        tab->refresh_model_view();
        tab->restore_column_widths();
        QCOMPARE(view->columnWidth(2), 180);
    }

    // A selected column's header is drawn in bold: its section is wide enough for the bold caption beside the
    // type icon, so the name is never clipped once the column is selected.
    void header_fits_its_bold_caption_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("short") << "a";
        QTest::newRow("precipitation") << "precipitation";
        QTest::newRow("long") << "precipitation_total_per_day_mm";
        QTest::newRow("wide letters") << "WWWWWWWWWWWW";
    }
    // Measures the caption in the header's own font made bold and compares that with the real
    // section width, so the test holds for any font and style.
    void header_fits_its_bold_caption() {
        QFETCH(QString, name);
        WSTab* tab = harness->loaded_tab(QStringLiteral("Bold"),
                                         write_file(QStringLiteral("bold.csv"), QStringLiteral("id,%1,z\n1,2.5,x\n2,3.5,y\n").arg(name)));
        QVERIFY(tab);
        QTRY_VERIFY(tab->ui->table_view->model());
        // Selecting the column is what makes its header bold; the width must already be enough
        // then.
        click_section(tab, 1);
        QCOMPARE(selected(tab), QStringList{name});
        QHeaderView* header = header_of(tab);
        QFont bold = header->font();
        bold.setBold(true);
        const QString caption = header->model()->headerData(1, Qt::Horizontal).toString();
        QCOMPARE(caption, name);
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        const int icon = header->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, header);
        // Three margins: before the icon, between icon and text, and after the text. With a
        // caption of 90, an icon of 16 and a margin of 4 the section needs 90 + 16 + 12 = 118
        // pixels.
        const int needed = QFontMetrics(bold).horizontalAdvance(caption) + icon + 3 * margin;
        QVERIFY2(header->sectionSize(1) >= needed, qPrintable(QStringLiteral("%1 < %2").arg(header->sectionSize(1)).arg(needed)));
        QVERIFY(header->sectionSize(1) >= 100);  // never narrower than before
    }

    // Dates without a time of day show as dates, as pandas shows them, and every date-time column is as wide
    // as its text, so nothing is cut off.
    void date_columns_show_their_whole_text_data() {
        QTest::addColumn<QString>("values");  // the column's values, one per row
        QTest::addColumn<QString>("first");   // the text of the first row
        QTest::newRow("dates") << "2012-01-01,2012-01-02" << "2012-01-01";
        QTest::newRow("midnight times") << "2012-01-01 00:00:00,2012-01-02 00:00:00" << "2012-01-01";
        QTest::newRow("one time of day") << "2012-01-01 00:00:00,2012-01-02 10:30:00" << "2012-01-01 00:00:00";
        QTest::newRow("fractions") << "2012-01-01 00:00:00.250000,2012-01-02 10:30:00" << "2012-01-01 00:00:00.250000";
    }
    void date_columns_show_their_whole_text() {
        QFETCH(QString, values);
        QFETCH(QString, first);
        QString csv = QStringLiteral("when,n,z\n");
        int n = 0;
        // Adds a running number and a text beside the date, so the date column is not the only
        // one; the first line becomes "2012-01-01,1,x".
        for (const QString& v : values.split(u',')) csv += QStringLiteral("%1,%2,x\n").arg(v).arg(++n);
        WSTab* tab = harness->loaded_tab(QStringLiteral("Dates"), write_file(QStringLiteral("dates.csv"), csv));
        QVERIFY(tab);
        QTRY_VERIFY(tab->ui->table_view->model());
        QTableView* view = tab->ui->table_view;
        // Checked first because the texts below mean something only if the loader really made a
        // date-time column, not a text column that looks the same.
        QCOMPARE(tab->wsm->ws()->df().dtype_name(0), QStringLiteral("datetime64[ns]"));
        // Qt's styles draw item text with this margin at the left and at the right, hence twice
        // the value in the comparison below.
        const int text_margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        int widest = 0;
        // Goes through all rows, as the first one need not be the widest.
        for (int r = 0; r < view->model()->rowCount(); ++r)
            widest = std::max(widest, view->fontMetrics().horizontalAdvance(view->model()->index(r, 0).data().toString()));
        QCOMPARE(view->model()->index(0, 0).data().toString(), first);
        QVERIFY2(view->columnWidth(0) >= widest + 2 * text_margin,
                 qPrintable(QStringLiteral("%1 < %2").arg(view->columnWidth(0)).arg(widest + 2 * text_margin)));
        QVERIFY(view->columnWidth(0) >= 100);

        // Copied as the frame holds them, which is the grid's text for dates.
        click_section(tab, 0);
        tab->copy();
        // The expected copy is one header line, then one line per row, here taken from the grid's
        // text because for these dates both must agree.
        QString copied = QStringLiteral("when\n");
        for (int r = 0; r < view->model()->rowCount(); ++r) copied += view->model()->index(r, 0).data().toString() + u'\n';
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), copied);
    }

    // A rebuild puts a new model into the view, with an empty highlight and no selected columns.
    // Callers that want the selection back must save it first, as the step tests do.
    void update_grid_model_starts_empty() {
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        click_section(tab, 2);
        // A QPointer turns null when its object is deleted, so the test can watch the old model go
        // without ever touching a dead object.
        QPointer<QAbstractItemModel> old_model = tab->ui->table_view->model();
        tab->_update_grid_model();
        QVERIFY(tab->ui->table_view->model() != old_model.data());
        // The cast gives both sides the same pointer type, which QCOMPARE needs.
        QCOMPARE(tab->ui->table_view->model(), static_cast<QAbstractItemModel*>(tab->grid_model.data()));
        QVERIFY(tab->ui->table_view->selectionModel()->selectedIndexes().isEmpty());
        QCOMPARE(selected(tab), QStringList());
        // The previous model is released once the view let go of it.
        QTRY_VERIFY(old_model.isNull());
        QCOMPARE(tab->grid_model->columnCount(), 6);
    }

    // A worksheet without a frame is refused: the tab has no model then, the view keeps showing the old one,
    // and the next build that succeeds replaces and releases it.
    void refused_rebuild_leaves_no_model() {
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        QPointer<QAbstractItemModel> old_model = tab->ui->table_view->model();
        QVERIFY(old_model);
        // Keeps a copy of the frame, which set_df() needs again at the end of the test.
        const vantoracore::DataFrame df = tab->wsm->ws()->df();
        tab->wsm->ws()->set_df(vantoracore::DataFrame());
        // The error reaches the caller as a CoreError, and the tab must already be in a defined
        // state by then: its own model pointer null, the view's model untouched.
        QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, tab->_update_grid_model());
        QVERIFY(tab->grid_model.isNull());
        QCOMPARE(tab->ui->table_view->model(), old_model.data());
        // Carries out deferred deletes right now. Without this, an old model that was already
        // marked for deletion would still look alive in the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!old_model.isNull());
        QCOMPARE(tab->ui->table_view->model()->columnCount(), 6);
        // A click on the old grid still maps to its frame row.
        const QModelIndex cell = tab->ui->table_view->model()->index(2, 1);
        tab->_on_table_cell_clicked(cell);
        QCOMPARE(tab->table_cell_click_row_index, 2);

        tab->wsm->ws()->set_df(df);
        tab->_update_grid_model();
        QVERIFY(tab->grid_model);
        QCOMPARE(tab->ui->table_view->model(), static_cast<QAbstractItemModel*>(tab->grid_model.data()));
        QTRY_VERIFY(old_model.isNull());
    }

    // ---- popups and cells ---------------------------------------------------------------------------

    void header_right_click_opens_prepare() {
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        QCursor::setPos(300, 250);
        // Read back instead of assumed, as a platform may place the pointer elsewhere than asked.
        const QPoint cursor = QCursor::pos();
        tab->table_cell_click_row_index = 1;
        tab->table_cell_click_column_index = 1;
        right_click_section(tab, 4);
        QMenu* menu = menu_of(tab, QStringLiteral("data_prep"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        // The popup is placed from the global pointer position, not from the event's own point,
        // with 10 pixels added both ways.
        QCOMPARE(menu->pos(), cursor + QPoint(10, 10));
        QCOMPARE(selected(tab), QStringList{QStringLiteral("E")});
        QCOMPARE(tab->table_cell_click_row_index, -1);
        // The handler sets these fields back to -1 when it is done, so the next gesture starts
        // without a leftover column.
        QCOMPARE(tab->column_right_clicked, -1);
        QCOMPARE(tab->column_pressed, -1);
        // The popup is the toolbar's Prepare drop-down, with its commands in their order.
        QStringList names;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) names << a->text();
        QCOMPARE(names.mid(0, 3), (QStringList{"Sort", "Filter", "Show / Hide"}));
        QVERIFY(names.contains(QStringLiteral("GPT")));
        menu->hide();
    }

    // With no rows, the right click still clears the clicked cell, but it neither selects the
    // column nor opens the popup.
    void header_right_click_on_empty_grid() {
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        // A filter that keeps no row leaves a grid of headers only.
        vantoracore::Step filter(vantoracore::StepType::RUN_FILTER);
        // A runs from 0 to 4, so no row is below -1 and all are dropped, while the six columns
        // remain.
        filter.step_params[vantoracore::StepParam::FILTER_EXPRESSION] = QStringLiteral("col[A] < -1");
        QVERIFY(tab->wsm->run_step_list({.step_list = {filter}}).at(0).success);
        tab->wsm->refresh_col_view_stat();
        tab->_update_grid_model();
        QCOMPARE(tab->ui->table_view->model()->rowCount(), 0);
        QCOMPARE(tab->ui->table_view->model()->columnCount(), 6);
        tab->table_cell_click_row_index = 2;
        right_click_section(tab, 1);
        QMenu* menu = menu_of(tab, QStringLiteral("data_prep"));
        QVERIFY(menu);
        QVERIFY(!menu->isVisible());
        QCOMPARE(selected(tab), QStringList());
        QCOMPARE(tab->table_cell_click_row_index, -1);
    }

    // Goes through three clicks: one that ends a column selection, one that opens the popup on a
    // cell, and a right click below the rows that opens it on no cell.
    void cell_click_and_popup() {
        WSTab* tab = six_column_tab(10);
        QVERIFY(tab);
        QTableView* view = tab->ui->table_view;
        QMenu* menu = menu_of(tab, QStringLiteral("cell_popup"));
        QVERIFY(menu);
        QStringList entries;
        for (QAction* a : menu->actions()) entries << a->text();
        QCOMPARE(entries, (QStringList{"Change Values", "Filter to remove cell value", "Filter to keep cell value",
                                       "Filter to keep <", "Filter to keep <=", "Filter to keep >",
                                       "Filter to keep >=", "Filter menu"}));

        // Two columns selected: the click only ends the column selection.
        click_section(tab, 0);
        click_section(tab, 1, Qt::ControlModifier);
        QCursor::setPos(200, 200);
        const QPoint cursor = QCursor::pos();
        // visualRect() gives viewport coordinates, so the click goes to the view's viewport.
        const QRect cell = view->visualRect(view->model()->index(3, 2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QCOMPARE(selected(tab), QStringList());
        QVERIFY(!menu->isVisible());
        // The histogram shows the figures of a selected column, so it must be hidden once the
        // column selection has ended.
        QVERIFY(!tab->ui->mini_hist_action->isVisible());
        // The cell is recorded even though no popup opens: row 3 and column 2 come from this
        // click.
        QCOMPARE(tab->table_cell_click_row_index, 3);
        QCOMPARE(tab->table_cell_click_column_index, 2);
        // The next click opens the cell popup beside the pointer.
        const QRect other = view->visualRect(view->model()->index(4, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, other.center());
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->pos(), cursor + QPoint(10, 10));
        QCOMPARE(tab->table_cell_click_row_index, 4);
        QCOMPARE(tab->table_cell_click_column_index, 0);
        // A pair of optionals, column name and value. Row 4 of column A holds 4, as A repeats the
        // row number.
        const auto info = tab->_get_selected_cell_info();
        QCOMPARE(info.first, std::optional<QString>(QStringLiteral("A")));
        QVERIFY(info.second);
        QCOMPARE(info.second->as_int(), 4);
        menu->hide();

        // A right click below the last row still opens it, on no cell.
        view->resize(view->width(), 800);
        const QPoint below(view->visualRect(view->model()->index(9, 1)).center() + QPoint(0, 200));
        QContextMenuEvent event(QContextMenuEvent::Mouse, below, view->viewport()->mapToGlobal(below));
        QApplication::sendEvent(view->viewport(), &event);
        QTRY_VERIFY(menu->isVisible());
        // No cell under the pointer resets the position from the click before. Otherwise the
        // popup's filter entries would act on row 4 of column A.
        QCOMPARE(tab->table_cell_click_row_index, -1);
        QCOMPARE(tab->table_cell_click_column_index, -1);
        const auto none = tab->_get_selected_cell_info();
        QVERIFY(!none.first);
        QVERIFY(!none.second);
        menu->hide();
    }

    // A press on a row number ends the column selection and selects the whole row, but, unlike a
    // click on a cell, leaves the histogram visible.
    void row_header_press_selects_row() {
        WSTab* tab = six_column_tab(20);
        QVERIFY(tab);
        click_section(tab, 3);
        // The figures come from a job, so the test waits until they are shown; otherwise the last
        // check would have nothing to keep.
        QTRY_VERIFY(tab->ui->mini_hist_action->isVisible());
        QTableView* view = tab->ui->table_view;
        QHeaderView* rows = view->verticalHeader();
        const QPoint pt(rows->width() / 2, rows->sectionViewportPosition(12) + rows->sectionSize(12) / 2);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, pt);
        QCOMPARE(selected(tab), QStringList());
        QVERIFY(view->selectionModel()->isRowSelected(12, QModelIndex()));
        // The row is selected in full, yet the view must end with single selection of items. If
        // the press left row selection switched on, later cell clicks would select rows.
        QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectItems);
        // The statistics of the column stay shown.
        QVERIFY(tab->ui->mini_hist_action->isVisible());
    }

    // Uses the harness's default worksheet, which has three rows. A cell without a value still has
    // its column name, whereas a position outside the columns or rows gives neither.
    void clicked_cell_info_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("name");  // "-" for none
        QTest::addColumn<QString>("value");  // "-" for none
        QTest::newRow("int") << 0 << 0 << "id" << "1";
        QTest::newRow("NaN is no value") << 2 << 1 << "price" << "-";
        QTest::newRow("text") << 1 << 2 << "name" << "b,anana";
        QTest::newRow("missing in widened int") << 1 << 5 << "qty" << "-";
        QTest::newRow("no column") << 0 << -1 << "-" << "-";
        QTest::newRow("column past the grid") << 0 << 17 << "-" << "-";
        QTest::newRow("row past the frame") << 3 << 0 << "-" << "-";
    }
    void clicked_cell_info() {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, name);
        QFETCH(QString, value);
        WSTab* tab = harness->loaded_tab();
        QVERIFY(tab);
        // The position is set directly, because positions such as column 17 or row 3 cannot be
        // reached by a click on the grid.
        tab->table_cell_click_row_index = row;
        tab->table_cell_click_column_index = column;
        const auto info = tab->_get_selected_cell_info();
        QCOMPARE(info.first.value_or(QStringLiteral("-")), name);
        QCOMPARE(info.second ? info.second->text() : QStringLiteral("-"), value);
    }

    // The clicked position is only a pair of numbers and is not updated when the data changes, so
    // it must be checked against the frame at the time of asking.
    void clicked_cell_after_frame_shrank() {
        WSTab* tab = six_column_tab(10);
        QVERIFY(tab);
        tab->table_cell_click_row_index = 8;
        tab->table_cell_click_column_index = 2;
        QCOMPARE(tab->_get_selected_cell_info().first, std::optional<QString>(QStringLiteral("C")));
        vantoracore::Step filter(vantoracore::StepType::RUN_FILTER);
        // Keeps the rows where A is 0 to 4. Row 8 was valid among ten rows and is now past the end
        // of five, so neither name nor value comes back.
        filter.step_params[vantoracore::StepParam::FILTER_EXPRESSION] = QStringLiteral("col[A] < 5");
        QVERIFY(tab->wsm->run_step_list({.step_list = {filter}}).at(0).success);
        const auto info = tab->_get_selected_cell_info();
        QVERIFY(!info.first);
        QVERIFY(!info.second);
    }

    // ---- statistics ---------------------------------------------------------------------------------

    void stats_job_then_cache() {
        WSTab* tab = six_column_tab(20);
        QVERIFY(tab);
        QAction* hist = tab->ui->mini_hist_action;
        QVERIFY(hist && !hist->isVisible());
        click_section(tab, 1);
        // Nothing to show until the job has finished.
        QVERIFY(!hist->isVisible());
        QTRY_VERIFY(hist->isVisible());
        QCOMPARE(tab->last_hist_col_name, QStringLiteral("B"));
        QCOMPARE(tab->col_stats_cache_list.size(), std::size_t(1));
        VNTStatusBar* bar = win()->statusbar;
        QTRY_VERIFY(bar->floating_status_label->text().startsWith(QStringLiteral(" Count: 20   |   Sum: ")));

        // Two columns hide; a text column hides and starts nothing.
        click_section(tab, 4, Qt::ControlModifier);
        QVERIFY(!hist->isVisible());
        QCOMPARE(bar->floating_status_label->text(), QString());
        // Taken before the text column is clicked, as the baseline for showing that neither this
        // click nor the next one starts a job.
        const auto jobs = thread_manager_glbl().dynamic_threads().size();
        click_section(tab, 2);
        QVERIFY(!hist->isVisible());
        QCOMPARE(thread_manager_glbl().dynamic_threads().size(), jobs);
        // Back to the first column: shown at once from the cache, no new job.
        click_section(tab, 1);
        // A plain check without waiting: coming from the cache, the figures must be there when the
        // click returns.
        QVERIFY(hist->isVisible());
        QCOMPARE(thread_manager_glbl().dynamic_threads().size(), jobs);
        QCOMPARE(tab->col_stats_cache_list.size(), std::size_t(1));
        // A bool column gets statistics too.
        click_section(tab, 3);
        // The second entry belongs to D. New entries go to the end, which is why back() is looked
        // at below.
        QTRY_COMPARE(tab->col_stats_cache_list.size(), std::size_t(2));
        QTRY_VERIFY(hist->isVisible());
        QVERIFY(tab->col_stats_cache_list.back().is_boolean_field);
    }

    // Calls the finish handler directly with job objects that were never started. Filling in
    // col_stats by hand makes late, outdated and empty results reproducible without depending on
    // thread timing.
    void stale_and_deselected_jobs() {
        WSTab* tab = six_column_tab(20);
        QVERIFY(tab);
        QAction* hist = tab->ui->mini_hist_action;
        const auto jobs = thread_manager_glbl().dynamic_threads().size();
        click_section(tab, 2);  // text: nothing shown, nothing started
        QCOMPARE(thread_manager_glbl().dynamic_threads().size(), jobs);

        // A job for a column no longer selected: cached, not shown.
        ColStatsThread current(nullptr, {.wsm = tab->wsm, .col_name = QStringLiteral("E")});
        current.col_stats = tab->wsm->get_col_stats(QStringLiteral("E"));
        QVERIFY(current.col_stats);
        tab->_col_stats_thread_finished(&current);
        QCOMPARE(tab->col_stats_cache_list.size(), std::size_t(1));
        QVERIFY(!hist->isVisible());
        QVERIFY(tab->last_hist_col_name != QLatin1String("E"));

        // A job from before a step run: dropped.
        ColStatsThread stale(nullptr, {.wsm = tab->wsm, .col_name = QStringLiteral("F")});
        // These figures are computed before the filter runs, so they carry the older generation
        // number, which the check below confirms.
        stale.col_stats = tab->wsm->get_col_stats(QStringLiteral("F"));
        QVERIFY(stale.col_stats);
        vantoracore::Step filter(vantoracore::StepType::RUN_FILTER);
        filter.step_params[vantoracore::StepParam::FILTER_EXPRESSION] = QStringLiteral("col[A] < 5");
        QVERIFY(tab->wsm->run_step_list({.step_list = {filter}}).at(0).success);
        QVERIFY(stale.col_stats->generation < tab->wsm->ws()->generation());
        // F is selected now, so the outdated result matches the selected name and only its
        // generation can rule it out.
        click_section(tab, 5);
        tab->_col_stats_thread_finished(&stale);
        // The click above may have started a real job for F that is already done, so an entry for
        // F is allowed as long as its generation is the current one.
        for (const ColStats& s : tab->col_stats_cache_list)
            QVERIFY(s.col_name != QLatin1String("F") || s.generation == tab->wsm->ws()->generation());

        // A job that computed nothing changes nothing.
        const std::size_t before = tab->col_stats_cache_list.size();
        // col_stats was never filled in, as with a job that found no figures. A is not the
        // selected column, so nothing more should follow.
        ColStatsThread empty(nullptr, {.wsm = tab->wsm, .col_name = QStringLiteral("A")});
        tab->_col_stats_thread_finished(&empty);
        QCOMPARE(tab->col_stats_cache_list.size(), before);

        // The data changed again after the latest job for the selected column started (its frame went while it
        // ran, so it computed nothing): a job for the data shown now follows, and its figures are shown.
        filter.step_params[vantoracore::StepParam::FILTER_EXPRESSION] = QStringLiteral("col[A] < 3");
        // Changes the data once more, so no cached entry for F fits any longer.
        QVERIFY(tab->wsm->run_step_list({.step_list = {filter}}).at(0).success);
        const quint64 now = tab->wsm->ws()->generation();
        ColStatsThread gone(nullptr, {.wsm = tab->wsm, .col_name = QStringLiteral("F")});
        // An empty result for the column that is selected right now. With nothing current to show,
        // the handler has to start a job of its own for generation `now`, which the next lines
        // wait for.
        tab->_col_stats_thread_finished(&gone);
        QTRY_VERIFY(std::any_of(tab->col_stats_cache_list.begin(), tab->col_stats_cache_list.end(), [now](const ColStats& s) {
            return s.col_name == QLatin1String("F") && s.generation == now;
        }));
        QTRY_VERIFY(hist->isVisible());
        QCOMPARE(tab->last_hist_col_name, QStringLiteral("F"));
        QTRY_VERIFY2(win()->statusbar->floating_status_label->text().startsWith(QStringLiteral(" Count: ")),
                     qPrintable(win()->statusbar->floating_status_label->text()));
    }

    // Damages the cached entry in two ways, by a missing figure and by a text where a number
    // belongs. display_col_stats() must answer both with false, and the first check also sees the
    // histogram hidden.
    void stats_display_failures_hide() {
        WSTab* tab = six_column_tab(20);
        QVERIFY(tab);
        click_section(tab, 0);
        QAction* hist = tab->ui->mini_hist_action;
        QTRY_VERIFY(hist->isVisible());
        ColStats broken = tab->col_stats_cache_list.front();
        // The entry is edited as a copy and written back, so the display finds it in the cache
        // under the same name and does not compute new figures.
        broken.stats.erase(QStringLiteral("std"));
        tab->col_stats_cache_list.front() = broken;
        QVERIFY(!tab->display_col_stats(QStringLiteral("A")));
        QVERIFY(!hist->isVisible());
        broken.stats[QStringLiteral("std")] = Value::from_text(QStringLiteral("wide"));
        tab->col_stats_cache_list.front() = broken;
        QVERIFY(!tab->display_col_stats(QStringLiteral("A")));
        // Without a name and with two columns selected: false, the display left as it was.
        click_section(tab, 4, Qt::ControlModifier);
        // Without an argument the column is taken from the selection, which is not clear with two
        // columns selected.
        QVERIFY(!tab->display_col_stats());
    }

    void status_line_text() {
        WSTab* tab = six_column_tab(5);
        QVERIFY(tab);
        // The arguments are count, mean and standard deviation; the sum is derived as count times
        // mean: 4 * 2.5 = 10 here and 7 * 0.5 = 3.5 below. Whole results are written without
        // decimals, so 0.0 becomes "0".
        tab->_display_status_bar_stats(4, 2.5, 1.25);
        QCOMPARE(win()->statusbar->floating_status_label->text(),
                 QStringLiteral(" Count: 4   |   Sum: 10   |   Std Dev: 1.25 "));
        tab->_display_status_bar_stats(7, 0.5, 0.0);
        QCOMPARE(win()->statusbar->floating_status_label->text(),
                 QStringLiteral(" Count: 7   |   Sum: 3.5   |   Std Dev: 0 "));
    }

    // ---- copying ------------------------------------------------------------------------------------

    void copy_selected_columns_as_tsv() {
        // One row per special case: a tab, quotes, a line break with a missing date, and a missing
        // text. C mixes whole and fractional numbers, so 3.0 is expected as "3" beside "1.5".
        const QString csv = QStringLiteral(
            "A,B,C\n"
            "\"x\ty\",2023-04-05 13:45:00,3.0\n"
            "\"say \"\"hi\"\"\",2023-04-06 00:00:00,1.5\n"
            "\"l1\nl2\",,2\n"
            ",2023-04-07 08:30:15,4.25\n");
        WSTab* tab = harness->loaded_tab(QStringLiteral("Copy"), write_file(QStringLiteral("copy.csv"), csv));
        QVERIFY(tab);
        QTRY_VERIFY(tab->ui->table_view->model());
        click_section(tab, 2);
        click_section(tab, 0, Qt::ControlModifier);
        click_section(tab, 1, Qt::ControlModifier);
        tab->copy();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("C\tA\tB\n"
                                "3\t\"x\ty\"\t2023-04-05 13:45:00\n"
                                "1.5\t\"say \"\"hi\"\"\"\t2023-04-06 00:00:00\n"
                                "2\t\"l1\nl2\"\t\n"
                                "4.25\t\t2023-04-07 08:30:15\n"));
        QTRY_COMPARE(win()->statusbar->currentMessage(), QStringLiteral("4 rows and 3 columns copied to the clipboard"));

        // No visible column selected: every column, in frame order, hidden ones included.
        auto list = views(tab);
        for (auto& v : list) {
            // C becomes both the only selected and the only hidden column, so there is a selection
            // but nothing visible in it. The copy then falls back to the whole frame, and its
            // message names rows only.
            v.is_selected = v.col_name == QLatin1String("C");
            v.select_order = v.is_selected ? 0 : -1;
            v.is_hidden = v.col_name == QLatin1String("C");
        }
        tab->_set_col_view_stat_list(list);
        tab->copy();
        QTRY_VERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("A\tB\tC\n\"x\ty\"\t2023-04-05 13:45:00\t3\n")));
        QTRY_COMPARE(win()->statusbar->currentMessage(), QStringLiteral("4 rows copied to the clipboard"));
    }

    // A copy gives the frame's values, whatever the grid rounds: both columns through the tab's copy
    // command, and the first cell through Ctrl+C on the grid. `shown` is the grid's text, where it differs.
    void copy_gives_the_frame_values_data() {
        QTest::addColumn<QString>("first");   // column x, as the file has it
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<QString>("shown");   // the grid's text of the first cell; empty: not checked
        QTest::addColumn<QString>("copied");  // the copy's text of the first cell
        QTest::addColumn<QString>("copied_second");
        QTest::newRow("whole") << "3.0" << "1.5" << "float64" << "3" << "3" << "1.5";
        QTest::newRow("negative whole") << "-2.0" << "1.5" << "float64" << "-2" << "-2" << "1.5";
        QTest::newRow("zero") << "0.0" << "1.5" << "float64" << "0" << "0" << "1.5";
        QTest::newRow("quarter") << "4.25" << "1.5" << "float64" << "4.25" << "4.25" << "1.5";
        QTest::newRow("map point") << "12.34567891" << "-0.0004999" << "float64" << "12.346" << "12.34567891"
                                   << "-0.0004999";
        QTest::newRow("sum of tenths") << "0.30000000000000004" << "1.5" << "float64" << "0.3"
                                       << "0.30000000000000004" << "1.5";
        QTest::newRow("many digits") << "3.3499999999999996" << "1.5" << "float64" << "3.35" << "3.3499999999999996"
                                     << "1.5";
        QTest::newRow("tiny") << "0.00001" << "1.5" << "float64" << "" << "1e-05" << "1.5";
        QTest::newRow("integers") << "1234567" << "-8" << "int64" << "" << "1234567" << "-8";
        // The empty second value turns the integer column into float64, yet the copy must say "8"
        // and not "8.0".
        QTest::newRow("integers with a gap") << "8" << "" << "float64" << "" << "8" << "";
        // 2^53 is 9007199254740992, and a double cannot hold the next integer. The copy must still
        // end in 3, though the column's type is float64.
        QTest::newRow("past 2^53 with a gap") << "9007199254740993" << "" << "float64" << "" << "9007199254740993"
                                             << "";
        // The fraction is written only for the value that has one; the first date is copied
        // without it.
        QTest::newRow("dates") << "2023-04-05 13:45:00" << "2023-04-06 00:00:00.250000" << "datetime64[ns]" << ""
                               << "2023-04-05 13:45:00" << "2023-04-06 00:00:00.250000";
        // Texts are copied as they stand: the leading spaces stay, and "1.50" keeps its final zero
        // because the column is not a number.
        QTest::newRow("texts") << "  a b" << "1.50" << "object" << "" << "  a b" << "1.50";
    }
    void copy_gives_the_frame_values() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, dtype);
        QFETCH(QString, shown);
        QFETCH(QString, copied);
        QFETCH(QString, copied_second);
        // The second column, 7 and 8, keeps a row with an empty x from being a blank line in the
        // file, and gives its copied line the visible form of a tab and 8.
        WSTab* tab = harness->loaded_tab(
            QStringLiteral("Values"),
            write_file(QStringLiteral("values.csv"), QStringLiteral("x,n\n") + first + QStringLiteral(",7\n") + second +
                                                         QStringLiteral(",8\n")));
        QVERIFY(tab);
        QTRY_VERIFY(tab->ui->table_view->model());
        QTableView* view = tab->ui->table_view;
        QCOMPARE(tab->wsm->ws()->df().dtype_name(0), dtype);
        if (!shown.isEmpty()) QCOMPARE(view->model()->index(0, 0).data().toString(), shown);

        // The tab's copy command, which the window's Copy reaches.
        click_section(tab, 0);
        click_section(tab, 1, Qt::ControlModifier);
        tab->copy();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("x\tn\n") + copied + QStringLiteral("\t7\n") + copied_second + QStringLiteral("\t8\n"));

        // The grid's own Ctrl+C gives the current cell's value alone.
        QGuiApplication::clipboard()->clear();
        const QModelIndex cell = view->model()->index(0, 0);
        // Two columns are still selected, so this click ends that selection and makes the cell
        // current, without a popup that would take the key press.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(cell).center());
        QCOMPARE(view->currentIndex(), cell);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), copied);
    }

    // copy() looks at the Activity pane first: selected text there is copied instead of the data,
    // but only while the pane is visible.
    void copy_activity_selection_wins() {
        WSTab* tab = six_column_tab(3);
        QVERIFY(tab);
        tab->wsm->add_comment(QStringLiteral("first note"));
        tab->wsm->add_comment(QStringLiteral("second note"));
        tab->on_activity(ColabTask::VIEW_ALL, true);
        QTRY_VERIFY(tab->ui->colab_widget->isVisible());
        // The comment texts are shown in labels that share one object name. The wanted label is
        // then found by its text, so the order of the notes in the pane does not matter.
        QList<QLabel*> labels;
        for (QWidget* w : tab->ui->colab_widget->widgets)
            for (QLabel* label : w->findChildren<QLabel*>(QStringLiteral("content_label"))) labels << label;
        QVERIFY(labels.size() >= 2);
        QLabel* second = nullptr;
        for (QLabel* label : labels)
            if (label->text() == QLatin1String("second note")) second = label;
        QVERIFY(second);
        // Six characters from position 0 cover "second". It is selected from code, so no mouse is
        // needed.
        second->setSelection(0, 6);
        QCOMPARE(second->selectedText(), QStringLiteral("second"));
        tab->copy();
        // No waiting here: the selected text must be on the clipboard when copy() returns, unlike
        // the data copies, which are polled.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
        QTRY_COMPARE(win()->statusbar->currentMessage(), QStringLiteral("Copied selected text in the Activity section.."));
        // The same selection with the pane hidden: the data is copied.
        tab->on_activity(ColabTask::VIEW_ALL);
        QTRY_VERIFY(!tab->ui->colab_widget->isVisible());
        tab->copy();
        QTRY_VERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("A\tB\tC\tD\tE\tF\n0\t0\tt0\tFalse\t0\t0\n")));
    }

    // Above 100000 rows copy() first asks how many to copy. One row more is enough to bring up the
    // question; cancelling must leave the clipboard alone.
    void copy_many_rows_asks() {
        QString text = QStringLiteral("n\n");
        text.reserve(800000);
        for (int i = 0; i < 100001; ++i) text += QString::number(i) + QLatin1Char('\n');
        // Every row loaded, not the default sample.
        TabSpec spec;
        spec.tab_id = 900;
        spec.tab_name = QStringLiteral("Big");
        spec.conn_conf = std::make_shared<vantoracore::LocalFileConnConf>(write_file(QStringLiteral("big.csv"), text));
        vantoracore::SamplingSettings all_rows;
        all_rows.change_with_sampling_technique(QStringLiteral("All"));
        all_rows.sample_size_app = std::nullopt;
        spec.sampling_settings = all_rows;
        // release() gives up the ownership that create() returned, and the next line hands the
        // pointer to the harness, which then keeps the tab until cleanup().
        auto* tab = static_cast<WSTab*>(WSTab::create(spec).release());
        harness->tabs.emplace_back(tab);
        harness->fixture->win->tab_holder->addTab(tab->tab_widget, tab->tab_name());
        harness->fixture->win->tab_holder->setCurrentWidget(tab->tab_widget);
        tab->open();
        // Loading this many rows takes longer than the small files, hence the wider limit.
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab, 30000));
        QCOMPARE(tab->wsm->ws()->df().row_count(), qint64(100001));
        // A known text, so that a cancelled copy can be told from one that wrote something.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        vnt_test::ModalWatcher watcher;
        QString label;
        int value = 0, minimum = 0, maximum = 0, step = 0;
        QString title;
        bool accept = false;
        // Called for modal widgets while copy() is still waiting on its dialog, so the dialog must
        // be read and closed in here. The locals are captured by reference and live until the end
        // of the test, as the watcher does.
        watcher.other = [&](QWidget* w) {
            // Other widgets are left alone, and a null result from the cast tells them apart.
            auto* dialog = qobject_cast<QInputDialog*>(w);
            if (!dialog) return;
            label = dialog->labelText();
            value = dialog->intValue();
            minimum = dialog->intMinimum();
            maximum = dialog->intMaximum();
            step = dialog->intStep();
            title = dialog->windowTitle();
            if (accept) {
                dialog->setIntValue(5);
                dialog->accept();
            } else {
                dialog->reject();
            }
        };
        // First pass with accept false: the dialog's texts and limits are recorded, then it is
        // cancelled. By the time copy() returns the recorded values are complete.
        tab->copy();
        QCOMPARE(title, QStringLiteral("Copy Worksheet content"));
        QCOMPARE(label, QStringLiteral("Worksheet has 100001 rows.\nHow many would you like to copy?"));
        // The dialog proposes the limit of 100000, while its maximum is the full row count, so
        // copying everything stays possible.
        QCOMPARE(value, 100000);
        QCOMPARE(minimum, 1);
        QCOMPARE(maximum, 100001);
        QCOMPARE(step, 1000);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

        // Second pass: the handler enters 5 and accepts, so the header and the first five rows, 0
        // to 4, are copied.
        accept = true;
        tab->copy();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("n\n0\n1\n2\n3\n4\n"));
        QTRY_COMPARE(win()->statusbar->currentMessage(), QStringLiteral("5 rows copied to the clipboard"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so moc's output has to be included after it;
// without that include the class's meta-object would be undefined at link time and no test slot
// could be found.
VNT_TEST_MAIN(TestSheetGrid)
#include "test_sheet_grid.moc"
