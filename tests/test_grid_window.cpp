#include "test_time.h"
// The grid over a frame longer than the model's row window (lowered here to 1 000 rows): its scroll bar spans
// every frame row, and thumb, wheel, keys and bar steps cross the window's edges as a plain table view over
// the whole frame scrolls it (a plain view is driven beside it with the same input and must agree row for
// row); the current cell and the selection stay on their frame rows; a paged block that arrives after the
// window moved repaints the rows it now is at; the worksheet's clicks, scroll position, column highlight and
// a filter's new frame all speak frame rows. A frame that fits the window is shown as before.
#include "sheet_fixture.h"

#include "grid/grid_delegate.h"
#include "grid/grid_model.h"
#include "grid/grid_view.h"

#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTemporaryDir>
#include <QWheelEvent>

using namespace vantoracore;

namespace {

constexpr qint64 kWindow = 1000;
constexpr qint64 kRows = 20000;

DataFrame frame_of(qint64 rows) {
    ConnLease c = engine_glbl().connect();
    return engine_glbl().materialize(
        c, SqlQuery{QStringLiteral("SELECT i AS n, 'v' || i AS t FROM range(%1) r(i)").arg(rows), {}});
}

QFont grid_font() {
    QFont font;
    font.setPointSize(font.pointSize() + AppDef::TBL_VIEW_FONT_SIZE_INCREMENT);
    return font;
}

// A view over a bare frame, set up as the worksheet sets up its grid.
template <typename View>
struct Shown {
    VNTTM model;
    View view;
    explicit Shown(const DataFrame& df) : model(nullptr, df) {
        view.resize(600, 400);
        set_up_grid_view(&view, grid_font());
        view.setModel(&model);
        view.show();
    }
    qint64 top() const {
        if constexpr (std::is_same_v<View, GridView>)
            return view.top_frame_row();
        else
            return view.verticalScrollBar()->value();
    }
    // The frame row of the current cell, -1 for none.
    qint64 current() const { return model.frame_row(view.currentIndex()); }
    int current_column() const { return view.currentIndex().column(); }
};

using Grid = Shown<GridView>;
using Plain = Shown<QTableView>;

QString label(const QTableView& view, int row) { return view.model()->headerData(row, Qt::Vertical).toString(); }
QString cell(const QTableView& view, int row, int col) { return view.model()->index(row, col).data().toString(); }

// The rows in sight carry contiguous frame numbers from the top row on, and their cells (once their blocks
// are at hand) hold those rows' values.
bool rows_in_sight(const Grid& g, qint64 top, QString* why) {
    const int first = g.view.rowAt(0);
    const int last = g.view.rowAt(g.view.viewport()->height() - 1);
    if (first < 0 || last < first) {
        *why = QStringLiteral("no rows in sight");
        return false;
    }
    // At its end the view shows its last row whole, and the row at the bar's value lower than the top edge.
    const int at_top = g.view.verticalScrollBar()->value();
    for (int r = first; r <= last; ++r) {
        const QString want = QString::number(top + (r - at_top));
        if (label(g.view, r) != want || cell(g.view, r, 0) != want || cell(g.view, r, 1) != QStringLiteral("v") + want) {
            *why = QStringLiteral("row %1 shows %2 / %3, expected %4").arg(r).arg(label(g.view, r), cell(g.view, r, 0), want);
            return false;
        }
    }
    return true;
}

#define VERIFY_ROWS(g, top)                                                                                  \
    do {                                                                                                     \
        QString why_;                                                                                        \
        QVERIFY2(QTest::qWaitFor([&] { return rows_in_sight(g, top, &why_); }, vnt_test::ms(30000)), qPrintable(why_)); \
    } while (false)

// Where the view and a plain view over the whole frame stand after the same input.
#define COMPARE_PLACE(g, p)                                  \
    do {                                                     \
        QCOMPARE((g).top(), (p).top());                      \
        QCOMPARE((g).current(), (p).current());              \
        QCOMPARE((g).current_column(), (p).current_column()); \
    } while (false)

// The thumb's centre on a scroll bar.
QPoint thumb_centre(QScrollBar* bar) {
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar).center();
}

void wheel(QWidget* viewport, int notches) {
    const QPoint at(viewport->width() / 2, viewport->height() / 2);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

struct KeyRun {
    int key;
    Qt::KeyboardModifiers mods;
    int times;
};

}  // namespace

Q_DECLARE_METATYPE(QList<KeyRun>)

class TestGridWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<vnt_test::SheetHarness> harness;

    // A worksheet holding the whole frame.
    WSTab* sheet_of(const DataFrame& df) {
        harness = std::make_unique<vnt_test::SheetHarness>();
        WSTab* tab = harness->memory_tab(df, QStringLiteral("Long"));
        if (!tab) return nullptr;
        tab->wsm->update_df(df);
        tab->wsm->reset_col_view_stat_list();
        tab->_update_grid_model();
        if (!QTest::qWaitFor([tab] { return tab->ui->table_view->model() && tab->ui->table_view->isVisible(); }, vnt_test::ms(30000)))
            return nullptr;
        return tab;
    }
    // A worksheet over kRows rows, its grid showing the frame bar.
    GridView* long_grid(WSTab*& tab) {
        tab = sheet_of(frame_of(kRows));
        auto* view = tab ? qobject_cast<GridView*>(tab->ui->table_view) : nullptr;
        if (!view || !QTest::qWaitFor([view] { return view->frame_scroll_bar()->isVisible(); }, vnt_test::ms(30000))) return nullptr;
        return view;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Before the engine first opens: frames over 32 MiB are paged.
        DuckEngine::set_process_defaults(m_dir.filePath(QStringLiteral("duckdb")), 128);
        VNTTM::set_window_limit(kWindow);
    }
    void cleanup() { harness.reset(); }

    // ---- a frame that fits -------------------------------------------------------------------------

    void frame_within_the_window_data() {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<qint64>("above");  // the longest frame shown whole; -1: the window
        QTest::addColumn<bool>("windowed");
        QTest::newRow("half the window") << qint64(500) << qint64(-1) << false;
        QTest::newRow("the window exactly") << kWindow << qint64(-1) << false;
        QTest::newRow("one row more") << kWindow + 1 << qint64(-1) << true;
        // Frames somewhat longer than the window show whole; a longer one through the window.
        QTest::newRow("past the window, shown whole") << 3 * kWindow << 4 * kWindow << false;
        QTest::newRow("the longest shown whole") << 4 * kWindow << 4 * kWindow << false;
        QTest::newRow("one row more than that") << 4 * kWindow + 1 << 4 * kWindow << true;
    }
    void frame_within_the_window() {
        QFETCH(qint64, rows);
        QFETCH(qint64, above);
        QFETCH(bool, windowed);
        VNTTM::set_window_limit(kWindow, above);
        const auto restore = qScopeGuard([] { VNTTM::set_window_limit(kWindow); });
        Grid g(frame_of(rows));
        QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        QScrollBar* own = g.view.verticalScrollBar();
        QScrollBar* frame_bar = g.view.frame_scroll_bar();
        QCOMPARE(g.model.windowed(), windowed);
        QCOMPARE(g.model.rowCount(), static_cast<int>(windowed ? kWindow : rows));
        QCOMPARE(frame_bar->isVisible(), windowed);
        QCOMPARE(g.view.verticalScrollBarPolicy(), windowed ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        if (windowed) {
            QCOMPARE(qint64(frame_bar->maximum()), rows - own->pageStep());
            QCOMPARE(frame_bar->geometry(), QRect(own->mapTo(&g.view, QPoint()), own->size()));
        } else {
            // The view's own bar over every row, as before.
            QCOMPARE(qint64(own->maximum()), rows - own->pageStep());
        }
        // The far end, by whichever bar is shown.
        (windowed ? frame_bar : own)->triggerAction(QAbstractSlider::SliderToMaximum);
        VERIFY_ROWS(g, rows - own->pageStep());
        QCOMPARE(label(g.view, g.view.rowAt(g.view.viewport()->height() - 1)), QString::number(rows - 1));
        QCOMPARE(g.model.window_start(), windowed ? rows - kWindow : 0);
    }

    // The frame bar lies over the view's own bar, which then is not drawn: what shows there is the frame bar
    // alone as the application's style draws it, at the top, after a jump and at the end.
    void frame_bar_alone_in_its_place() {
        Grid g(frame_of(kRows));
        QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        QScrollBar* own = g.view.verticalScrollBar();
        QScrollBar* bar = g.view.frame_scroll_bar();
        QVERIFY(bar->isVisible());
        const QRect place(own->mapTo(&g.view, QPoint()), own->size());
        QCOMPARE(bar->geometry(), place);
        for (const int to : {0, 7777, bar->maximum()}) {
            bar->setValue(to);
            VERIFY_ROWS(g, to);
            const QImage shown = g.view.grab(place).toImage().convertToFormat(QImage::Format_RGB32);
            QStyle* grid_style = bar->style();
            bar->setStyle(nullptr);
            const QImage alone = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
            bar->setStyle(grid_style);
            QCOMPARE(shown.size(), alone.size());
            QVERIFY2(shown == alone, qPrintable(QStringLiteral("the bar's place differs at %1").arg(to)));
        }
    }

    // ---- the thumb ---------------------------------------------------------------------------------

    void thumb_anywhere_data() {
        QTest::addColumn<QList<qint64>>("path");  // frame bar values in turn; -1 for its maximum
        QTest::newRow("to the end and back") << QList<qint64>{-1, 0};
        QTest::newRow("inside, then past the first window") << QList<qint64>{300, 999, 1000, 1500};
        QTest::newRow("far jumps") << QList<qint64>{10000, 2, 19000, 7777, -1, 9999};
        QTest::newRow("small steps over an edge") << QList<qint64>{5000, 5200, 5400, 5600, 5800, 5600, 5400, 5200};
    }
    void thumb_anywhere() {
        QFETCH(QList<qint64>, path);
        Grid g(frame_of(kRows));
        QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        QScrollBar* bar = g.view.frame_scroll_bar();
        QVERIFY(bar->isVisible());
        const qint64 max_top = kRows - g.view.verticalScrollBar()->pageStep();
        QCOMPARE(qint64(bar->maximum()), max_top);
        for (qint64 to : path) {
            const qint64 top = to < 0 ? max_top : to;
            bar->setValue(static_cast<int>(top));
            QCOMPARE(g.top(), top);
            QCOMPARE(qint64(bar->value()), top);
            VERIFY_ROWS(g, top);
            // The window holds the view's rows with room on both sides where the frame goes on.
            const qint64 start = g.model.window_start();
            QVERIFY(start <= top && top + g.view.verticalScrollBar()->pageStep() <= start + kWindow);
        }
        if (path.front() < 0) {
            bar->setValue(bar->maximum());
            QCOMPARE(label(g.view, g.view.rowAt(g.view.viewport()->height() - 1)), QString::number(kRows - 1));
        }
    }

    // The thumb dragged with the mouse to the bottom, then to the top.
    void thumb_dragged() {
        Grid g(frame_of(kRows));
        QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        QScrollBar* bar = g.view.frame_scroll_bar();
        const qint64 max_top = bar->maximum();
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb_centre(bar));
        QTest::mouseMove(bar, QPoint(bar->width() / 2, bar->height() + 50));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() + 50));
        QCOMPARE(g.top(), max_top);
        VERIFY_ROWS(g, max_top);
        QCOMPARE(label(g.view, g.view.rowAt(g.view.viewport()->height() - 1)), QString::number(kRows - 1));
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb_centre(bar));
        QTest::mouseMove(bar, QPoint(bar->width() / 2, -50));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, -50));
        QCOMPARE(g.top(), 0);
        VERIFY_ROWS(g, 0);
    }

    // ---- keys, wheel and bar steps against a plain view --------------------------------------------

    void keys_as_a_plain_view_data() {
        QTest::addColumn<QList<KeyRun>>("runs");
        QTest::newRow("down over three edges") << QList<KeyRun>{{Qt::Key_Down, Qt::NoModifier, 2600}};
        QTest::newRow("page down to the end, page up back")
            << QList<KeyRun>{{Qt::Key_PageDown, Qt::NoModifier, 1200}, {Qt::Key_PageUp, Qt::NoModifier, 1200}};
        QTest::newRow("ctrl+end, then up over edges")
            << QList<KeyRun>{{Qt::Key_Right, Qt::NoModifier, 1}, {Qt::Key_End, Qt::ControlModifier, 1}, {Qt::Key_Up, Qt::NoModifier, 2100}};
        QTest::newRow("ctrl+end and ctrl+home")
            << QList<KeyRun>{{Qt::Key_Down, Qt::NoModifier, 5}, {Qt::Key_End, Qt::ControlModifier, 1}, {Qt::Key_Home, Qt::ControlModifier, 1},
                             {Qt::Key_End, Qt::ControlModifier, 1}, {Qt::Key_PageUp, Qt::NoModifier, 60}, {Qt::Key_Home, Qt::ControlModifier, 1}};
    }
    void keys_as_a_plain_view() {
        QFETCH(QList<KeyRun>, runs);
        const DataFrame df = frame_of(kRows);
        Grid g(df);
        Plain p(df);
        QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        QVERIFY(QTest::qWaitForWindowExposed(&p.view));
        QVERIFY(g.model.windowed());
        QVERIFY(!p.model.windowed());
        // Both start from the first cell, clicked.
        for (auto* view : {static_cast<QTableView*>(&g.view), static_cast<QTableView*>(&p.view)})
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(view->model()->index(0, 0)).center());
        COMPARE_PLACE(g, p);
        QCOMPARE(g.current(), 0);
        int step = 0;
        for (const KeyRun& run : runs) {
            for (int i = 0; i < run.times; ++i, ++step) {
                QTest::keyClick(&g.view, static_cast<Qt::Key>(run.key), run.mods);
                QTest::keyClick(&p.view, static_cast<Qt::Key>(run.key), run.mods);
                if (g.top() != p.top() || g.current() != p.current() || g.current_column() != p.current_column())
                    QFAIL(qPrintable(QStringLiteral("key %1: top %2 / %3, current %4 / %5")
                                         .arg(step).arg(g.top()).arg(p.top()).arg(g.current()).arg(p.current())));
                // The current cell is the one selected, at its frame row's place in the row header.
                const QModelIndexList selected = g.view.selectionModel()->selectedIndexes();
                if (selected.size() != 1 || selected.front() != g.view.currentIndex() ||
                    label(g.view, g.view.currentIndex().row()) != QString::number(g.current()))
                    QFAIL(qPrintable(QStringLiteral("key %1: the selection left the current cell").arg(step)));
            }
            VERIFY_ROWS(g, p.top());
        }
        COMPARE_PLACE(g, p);
    }

    void wheel_as_a_plain_view() {
        const DataFrame df = frame_of(kRows);
        Grid g(df);
        Plain p(df);
        QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        QVERIFY(QTest::qWaitForWindowExposed(&p.view));
        for (const int notches : {1, 1, 2, 5}) {
            for (int i = 0; i < 7000 / (3 * notches); ++i) {
                wheel(g.view.viewport(), notches);
                wheel(p.view.viewport(), notches);
                if (g.top() != p.top()) QFAIL(qPrintable(QStringLiteral("top %1 / %2").arg(g.top()).arg(p.top())));
            }
            VERIFY_ROWS(g, p.top());
        }
        // And back up to the first row.
        while (p.top() > 0) {
            wheel(g.view.viewport(), -4);
            wheel(p.view.viewport(), -4);
            QCOMPARE(g.top(), p.top());
        }
        VERIFY_ROWS(g, 0);
    }

    void bar_steps_as_a_plain_view_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("back");
        QTest::addColumn<int>("times");
        QTest::newRow("arrows") << int(QAbstractSlider::SliderSingleStepAdd) << int(QAbstractSlider::SliderSingleStepSub) << 2500;
        QTest::newRow("pages") << int(QAbstractSlider::SliderPageStepAdd) << int(QAbstractSlider::SliderPageStepSub) << 700;
    }
    void bar_steps_as_a_plain_view() {
        QFETCH(int, action);
        QFETCH(int, back);
        QFETCH(int, times);
        const DataFrame df = frame_of(kRows);
        Grid g(df);
        Plain p(df);
        QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        QVERIFY(QTest::qWaitForWindowExposed(&p.view));
        for (const int a : {action, back}) {
            for (int i = 0; i < times; ++i) {
                g.view.frame_scroll_bar()->triggerAction(static_cast<QAbstractSlider::SliderAction>(a));
                p.view.verticalScrollBar()->triggerAction(static_cast<QAbstractSlider::SliderAction>(a));
                if (g.top() != p.top()) QFAIL(qPrintable(QStringLiteral("step %1: top %2 / %3").arg(i).arg(g.top()).arg(p.top())));
            }
            VERIFY_ROWS(g, p.top());
        }
    }

    // ---- the current cell and the selection ---------------------------------------------------------

    void current_cell_follows_its_frame_row() {
        const DataFrame df = frame_of(kRows);
        Grid g(df);
        Plain p(df);
        QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        QVERIFY(QTest::qWaitForWindowExposed(&p.view));
        g.view.frame_scroll_bar()->setValue(5000);
        p.view.verticalScrollBar()->setValue(5000);
        for (auto* view : {static_cast<QTableView*>(&g.view), static_cast<QTableView*>(&p.view)}) {
            const QRect rect = view->visualRect(view->model()->index(view->rowAt(0) + 2, 1));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        }
        QCOMPARE(g.current(), 5002);
        COMPARE_PLACE(g, p);
        // The window moves and still holds the cell: it stays current and selected on its frame row.
        const qint64 before = g.model.window_start();
        g.view.frame_scroll_bar()->setValue(5300);
        QVERIFY(g.model.window_start() != before);
        QCOMPARE(g.current(), 5002);
        QCOMPARE(g.current_column(), 1);
        const QModelIndexList selected = g.view.selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(g.model.frame_row(selected.front()), 5002);
        QTRY_COMPARE(selected.front().data().toString(), QStringLiteral("v5002"));
        // Far away the window no longer holds it: nothing else is marked in its place.
        g.view.frame_scroll_bar()->setValue(15000);
        p.view.verticalScrollBar()->setValue(15000);
        QVERIFY(g.model.view_row(5002) < 0);
        for (const QModelIndex& index : g.view.selectionModel()->selectedIndexes())
            QCOMPARE(g.model.frame_row(index), 5002);
        // A key moves on from the cell as a plain view does: back there, one row down.
        QTest::keyClick(&g.view, Qt::Key_Down);
        QTest::keyClick(&p.view, Qt::Key_Down);
        QCOMPARE(g.current(), 5003);
        COMPARE_PLACE(g, p);
        VERIFY_ROWS(g, p.top());
    }

    // ---- a paged frame ------------------------------------------------------------------------------

    // A block asked for before the window moved repaints the view rows its frame rows are at now.
    void block_after_the_window_moved() {
        const DataFrame df = [] {
            ConnLease c = engine_glbl().connect();
            return engine_glbl().materialize(
                c, SqlQuery{QStringLiteral("SELECT i AS n, 'v' || i AS t, i * 0.5 AS x FROM range(2000000) r(i)"), {}});
        }();
        QVERIFY(df.is_paged());
        Grid g(df);
        QVERIFY(QTest::qWaitForWindowExposed(&g.view));
        const qint64 far = 1500000;
        QVERIFY(!df.row_ready(far));
        QSignalSpy changed(&g.model, &QAbstractItemModel::dataChanged);
        g.view.frame_scroll_bar()->setValue(static_cast<int>(far));
        g.view.viewport()->repaint();  // asks for the block
        QVERIFY(!df.row_ready(far) || changed.isEmpty());
        g.view.frame_scroll_bar()->setValue(static_cast<int>(far - 400));  // the window moves before it comes
        const int row = g.model.view_row(far);
        QVERIFY(row >= 0 && row != static_cast<int>(far - g.model.window_start() - 400));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(changed.begin(), changed.end(),
                                             [&](const QList<QVariant>& args) {
                                                 return args.at(0).toModelIndex().row() <= row &&
                                                        row <= args.at(1).toModelIndex().row();
                                             }),
                                 30000);
        QCOMPARE(cell(g.view, row, 0), QString::number(far));
        VERIFY_ROWS(g, far - 400);
    }

    // ---- the worksheet ------------------------------------------------------------------------------

    // Clicks, the cell popup's quick filter and the cell read speak frame rows.
    void sheet_click_reports_frame_row() {
        WSTab* tab = nullptr;
        GridView* view = long_grid(tab);
        QVERIFY(view);
        view->frame_scroll_bar()->setValue(15000);
        QVERIFY(tab->grid_model->window_start() > 0);
        QTRY_COMPARE(cell(*view, view->rowAt(0), 0), QStringLiteral("15000"));
        QCOMPARE(tab->last_displayed_row, 15000);

        QMenu* menu = nullptr;
        for (const auto& action : tab->tab_action_list)
            if (action->name == QLatin1String("cell_popup")) menu = action->popup_menu;
        QVERIFY(menu);
        const QRect rect = view->visualRect(view->model()->index(view->rowAt(0) + 3, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
        QCOMPARE(tab->table_cell_click_row_index, 15003);
        QCOMPARE(tab->table_cell_click_column_index, 1);
        const auto info = tab->_get_selected_cell_info();
        QCOMPARE(info.first, std::optional<QString>(QStringLiteral("t")));
        QVERIFY(info.second);
        QCOMPARE(info.second->text(), QStringLiteral("v15003"));

        // A right click on another cell, after the window moved again.
        view->frame_scroll_bar()->setValue(18000);
        const QPoint at = view->visualRect(view->model()->index(view->rowAt(0) + 1, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
        QCOMPARE(tab->table_cell_click_row_index, 18001);
        QCOMPARE(tab->table_cell_click_column_index, 0);

        // "Filter to keep cell value" filters on the value of the row clicked.
        tab->_on_filter_to_show();
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && tab->wsm->ws()->df().row_count() == 1, 60000);
        QCOMPARE(tab->wsm->ws()->df().value(0, 0).as_int(), 18001);
    }

    // The cell popup's quick filters of cells the filter language writes otherwise than a plain number: an
    // infinite float (inf) and a true/false column with a blank (pandas' object, its values still True/False).
    void sheet_quick_filter_of_special_cells_data() {
        QTest::addColumn<QString>("source");  // a query, else a file's text
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QStringList>("kept");
        const QString floats = QStringLiteral("SELECT * FROM (VALUES ('inf'::DOUBLE, 1), (1.5, 2), ('-inf'::DOUBLE, 3)) t(x, n) ORDER BY n");
        const QString bools = QStringLiteral("b,n\ntrue,1\n,2\nfalse,3\n");  // read as a file: "object", as pandas names it
        QTest::newRow("keep inf") << floats << 0 << "Filter to keep cell value" << "col[x] == inf" << QStringList{"1"};
        QTest::newRow("remove -inf") << floats << 2 << "Filter to remove cell value" << "col[x] != -inf" << QStringList{"1", "2"};
        QTest::newRow("below inf") << floats << 0 << "Filter to keep <" << "col[x] < inf" << QStringList{"2", "3"};
        QTest::newRow("keep False beside a blank") << bools << 2 << "Filter to keep cell value" << "col[b] == False" << QStringList{"3"};
        QTest::newRow("remove True beside a blank") << bools << 0 << "Filter to remove cell value" << "col[b] != True" << QStringList{"2", "3"};
    }
    void sheet_quick_filter_of_special_cells() {
        QFETCH(QString, source);
        QFETCH(int, row);
        QFETCH(QString, action);
        QFETCH(QString, expression);
        QFETCH(QStringList, kept);
        const bool query = source.startsWith(QLatin1String("SELECT"));
        ConnLease c = engine_glbl().connect();
        WSTab* tab = sheet_of(query ? engine_glbl().materialize(c, SqlQuery{source, {}}) : DataFrame::from_csv_text(source));
        QVERIFY(tab);
        QCOMPARE(tab->wsm->ws()->df().dtype_name(0), query ? QStringLiteral("float64") : QStringLiteral("object"));
        auto* view = qobject_cast<GridView*>(tab->ui->table_view);
        QVERIFY(view);
        QMenu* menu = nullptr;
        for (const auto& a : tab->tab_action_list)
            if (a->name == QLatin1String("cell_popup")) menu = a->popup_menu;
        QVERIFY(menu);
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QTRY_VERIFY(menu->isVisible());
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == action) chosen = a;
        QVERIFY(chosen);
        const size_t before = tab->wsm->ws()->step_list().size();
        menu->hide();
        chosen->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && tab->wsm->ws()->step_list().size() == before + 1, 60000);
        const Step step = tab->wsm->ws()->step_list().back();
        QCOMPARE(step.step_type, StepType::RUN_FILTER);
        QCOMPARE(step.step_params.value(StepParam::FILTER_EXPRESSION).toString(), expression);
        const DataFrame out = tab->wsm->ws()->df();
        QStringList got;
        for (qint64 r = 0; r < out.row_count(); ++r) got << out.value_text(r, 1);
        QCOMPARE(got, kept);
    }

    // The scroll position and the selected column's highlight are frame rows around the top.
    void sheet_highlight_around_frame_top() {
        WSTab* tab = nullptr;
        GridView* view = long_grid(tab);
        QVERIFY(view);
        QHeaderView* header = view->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2));
        QCOMPARE(tab->get_selected_columns(false, false), QStringList{QStringLiteral("t")});
        const auto highlighted = [&] {
            qint64 lo = -1, hi = -1;
            for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) {
                if (index.column() != 1) continue;
                const qint64 row = tab->grid_model->frame_row(index);
                lo = lo < 0 ? row : std::min(lo, row);
                hi = std::max(hi, row);
            }
            return QPair<qint64, qint64>(lo, hi);
        };
        const qint64 max_top = view->frame_scroll_bar()->maximum();
        for (const qint64 top : {qint64(12000), qint64(3000), max_top, qint64(40)}) {
            view->frame_scroll_bar()->setValue(static_cast<int>(top));
            QCOMPARE(tab->last_displayed_row, top);
            QCOMPARE(highlighted(), (QPair<qint64, qint64>(std::max<qint64>(0, top - 100), std::min(kRows - 1, top + 100))));
        }
    }

    // A filter gives a new frame: the grid shows it from the same row number (or its end), all of it, and
    // windows it no more once it fits.
    void sheet_filter_resets_window() {
        WSTab* tab = nullptr;
        GridView* view = long_grid(tab);
        QVERIFY(view);
        view->frame_scroll_bar()->setValue(15000);
        QCOMPARE(view->top_frame_row(), 15000);
        QCOMPARE(tab->last_displayed_row, 15000);

        tab->_run_step(Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[n] >= 15000")}}));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && tab->grid_model && tab->grid_model->frame_rows() == 5000, 60000);
        // The row number at the top stays as far as the new frame goes (its end here), as a plain view keeps
        // its bar's value.
        const auto max_top = [view] { return qint64(5000 - view->verticalScrollBar()->pageStep()); };
        // Where the window and both bars stand, should the view land elsewhere.
        const auto place = [&] {
            const QScrollBar* own = view->verticalScrollBar();
            return QStringLiteral("top %1, expected %2; window at %3, bar %4 of %5 (page %6), frame bar %7 of %8, "
                                  "last displayed %9")
                .arg(view->top_frame_row()).arg(max_top()).arg(tab->grid_model->window_start()).arg(own->value())
                .arg(own->maximum()).arg(own->pageStep()).arg(view->frame_scroll_bar()->value())
                .arg(view->frame_scroll_bar()->maximum()).arg(tab->last_displayed_row);
        };
        QTRY_VERIFY2(qint64(view->frame_scroll_bar()->maximum()) == max_top(), qPrintable(place()));
        QTRY_VERIFY2(view->top_frame_row() == max_top(), qPrintable(place()));
        QCOMPARE(qint64(view->frame_scroll_bar()->value()), max_top());
        const int at_top = view->verticalScrollBar()->value();
        QCOMPARE(label(*view, at_top), QString::number(max_top()));
        QTRY_COMPARE(cell(*view, at_top, 0), QString::number(15000 + max_top()));
        view->frame_scroll_bar()->setValue(0);
        QCOMPARE(label(*view, view->rowAt(0)), QStringLiteral("0"));
        view->frame_scroll_bar()->triggerAction(QAbstractSlider::SliderToMaximum);
        const int bottom = view->rowAt(view->viewport()->height() - 1);
        QCOMPARE(label(*view, bottom), QStringLiteral("4999"));
        QTRY_COMPARE(cell(*view, bottom, 0), QStringLiteral("19999"));

        tab->_run_step(Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[n] >= 19900")}}));
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && tab->grid_model && tab->grid_model->frame_rows() == 100, 60000);
        QTRY_VERIFY(!view->frame_scroll_bar()->isVisible());
        QCOMPARE(tab->grid_model->rowCount(), 100);
        QCOMPARE(tab->grid_model->window_start(), 0);
        QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QCOMPARE(label(*view, view->rowAt(view->viewport()->height() - 1)), QStringLiteral("99"));
        QTRY_COMPARE(cell(*view, view->rowAt(view->viewport()->height() - 1), 0), QStringLiteral("19999"));
        QCOMPARE(tab->last_displayed_row, view->verticalScrollBar()->value());
    }
};

VNT_TEST_MAIN(TestGridWindow)
#include "test_grid_window.moc"
