#include "grid/grid_view.h"

#include "base/uncaught.h"
#include "grid/grid_model.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kBarMax = std::numeric_limits<int>::max();

// A count of rows in frame bar units: rows themselves while the largest top fits an int, else scaled to it.
int bar_units(qint64 rows, qint64 max_top) {
    if (max_top <= kBarMax) return static_cast<int>(rows);
    return static_cast<int>(static_cast<__int128>(rows) * kBarMax / max_top);
}

qint64 bar_rows(int units, qint64 max_top) {
    if (max_top <= kBarMax) return units;
    return static_cast<qint64>(static_cast<__int128>(units) * max_top / kBarMax);
}

}  // namespace

GridView::GridView(QWidget* parent) : QTableView(parent) {
    m_frame_bar = new QScrollBar(Qt::Vertical, this);
    m_frame_bar->setObjectName(QStringLiteral("grid_frame_scroll_bar"));
    m_frame_bar->hide();
    QScrollBar* own = verticalScrollBar();
    // The frame bar lies over the view's own bar: it follows its place and size.
    own->installEventFilter(this);
    if (own->parentWidget() && own->parentWidget() != this) own->parentWidget()->installEventFilter(this);
    connect(own, &QScrollBar::rangeChanged, this, [this] { run_guarded([this] { update_frame_bar(); }); });
    connect(own, &QScrollBar::valueChanged, this, [this] { run_guarded([this] { on_own_bar_value(); }); });
    connect(m_frame_bar, &QScrollBar::valueChanged, this,
            [this](int value) { run_guarded([&] { on_frame_bar_value(value); }); });
}

void GridView::setModel(QAbstractItemModel* model) {
    const qint64 top = top_frame_row();
    const bool was_windowed = windowed_model() != nullptr;
    if (auto* grid = qobject_cast<VNTTM*>(model)) grid->set_windowed(true);
    m_current_row = -1;
    m_current_col = -1;
    QTableView::setModel(model);
    update_frame_bar();
    // A table view keeps its bar's value over a new model, so the same row number stays at the top (as far as
    // the new rows go): so does the frame row.
    if (was_windowed || windowed_model()) scroll_to_frame_row(top);
}

VNTTM* GridView::windowed_model() const {
    auto* grid = qobject_cast<VNTTM*>(model());
    return grid && grid->windowed() ? grid : nullptr;
}

qint64 GridView::top_frame_row() const {
    const int top = verticalScrollBar()->value();
    const auto* grid = qobject_cast<const VNTTM*>(model());
    return grid ? grid->frame_row(top) : top;
}

qint64 GridView::frame_max_top(const VNTTM* model) const {
    return verticalScrollBar()->maximum() + (model->frame_rows() - model->rowCount());
}

void GridView::scroll_to_frame_row(qint64 row) {
    // The view's bar has its range once the rows are laid out.
    executeDelayedItemsLayout();
    QScrollBar* own = verticalScrollBar();
    VNTTM* grid = windowed_model();
    if (!grid) {
        own->setValue(static_cast<int>(std::clamp<qint64>(row, 0, kBarMax)));
        return;
    }
    const qint64 top = std::clamp<qint64>(row, 0, frame_max_top(grid));
    const qint64 local = top - grid->window_start();
    if (local < 0 || local > own->maximum() || near_edge(grid, local)) {
        move_window(grid, top, top);
        return;
    }
    {
        QScopedValueRollback<bool> sync(m_syncing, true);
        own->setValue(static_cast<int>(local));
    }
    update_frame_bar();
}

bool GridView::near_edge(const VNTTM* model, qint64 top) const {
    const QScrollBar* own = verticalScrollBar();
    const qint64 margin = std::max<qint64>(1, (model->rowCount() - own->pageStep()) / 4);
    return (top < margin && model->window_start() > 0) ||
           (top > own->maximum() - margin && model->window_start() + model->rowCount() < model->frame_rows());
}

void GridView::move_window(VNTTM* model, qint64 hold, qint64 top) {
    QScrollBar* own = verticalScrollBar();
    const qint64 span = std::max<qint64>(model->rowCount() - own->pageStep(), 0);
    const qint64 start_before = model->window_start();
    const int value_before = own->value();
    model->set_window_start(hold - span / 2);
    const int value = static_cast<int>(std::clamp<qint64>(top - model->window_start(), 0, own->maximum()));
    {
        QScopedValueRollback<bool> sync(m_syncing, true);
        own->setValue(value);
        // The bar can end where it was over other frame rows: its listeners (the worksheet takes the top row
        // from it) hear of the move all the same.
        if (value == value_before && model->window_start() != start_before) Q_EMIT own->valueChanged(value);
    }
    update_frame_bar();
}

void GridView::keep_window_around_top() {
    VNTTM* grid = windowed_model();
    if (!grid) return;
    const int top = verticalScrollBar()->value();
    if (!near_edge(grid, top)) return;
    const qint64 row = grid->frame_row(top);
    move_window(grid, row, row);
}

void GridView::on_frame_bar_value(int value) {
    if (m_syncing) return;
    const VNTTM* grid = windowed_model();
    if (!grid) return;
    scroll_to_frame_row(bar_rows(value, frame_max_top(grid)));
}

void GridView::on_own_bar_value() {
    if (m_syncing) return;
    update_frame_bar();
    if (!windowed_model() || m_check_posted) return;
    // A scroll from anywhere else (the view keeping its current cell in sight, a caller's setValue): the window
    // follows once that has run its course.
    m_check_posted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_check_posted = false;
            run_guarded([this] { keep_window_around_top(); });
        },
        Qt::QueuedConnection);
}

void GridView::update_frame_bar() {
    if (m_updating) {
        m_update_again = true;
        return;
    }
    QScopedValueRollback<bool> updating(m_updating, true);
    do {
        m_update_again = false;
        const VNTTM* grid = windowed_model();
        // The view's bar stays on while windowed, so the frame bar always has its place.
        if (grid && verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn) {
            m_policy_before = verticalScrollBarPolicy();
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        } else if (!grid && m_policy_before) {
            const Qt::ScrollBarPolicy policy = *m_policy_before;
            m_policy_before.reset();
            setVerticalScrollBarPolicy(policy);
        }
        if (grid) {
            const QScrollBar* own = verticalScrollBar();
            const qint64 max_top = frame_max_top(grid);
            QScopedValueRollback<bool> sync(m_syncing, true);
            m_frame_bar->setRange(0, bar_units(max_top, max_top));
            m_frame_bar->setPageStep(std::max(1, bar_units(own->pageStep(), max_top)));
            m_frame_bar->setSingleStep(1);
            m_frame_bar->setValue(bar_units(top_frame_row(), max_top));
        }
        place_frame_bar();
    } while (m_update_again);
}

void GridView::place_frame_bar() {
    QScrollBar* own = verticalScrollBar();
    const bool shown = windowed_model() && own->isVisibleTo(this);
    if (shown) {
        m_frame_bar->setGeometry(QRect(own->mapTo(this, QPoint(0, 0)), own->size()));
        m_frame_bar->raise();
    }
    if (m_frame_bar->isVisibleTo(this) != shown) m_frame_bar->setVisible(shown);
}

bool GridView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
        // The frame bar covers the view's bar whole and paints every pixel of it (an opaque groove): the
        // view's own drawing there would only be painted over.
        if (watched == verticalScrollBar() && m_frame_bar->isVisible() &&
            m_frame_bar->geometry() == QRect(verticalScrollBar()->mapTo(this, QPoint(0, 0)), verticalScrollBar()->size()) &&
            m_frame_bar->palette().color(QPalette::Button).alpha() == 255)
            return true;
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        run_guarded([this] { place_frame_bar(); });
        break;
    default:
        break;
    }
    return QTableView::eventFilter(watched, event);
}

QModelIndex GridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    VNTTM* grid = windowed_model();
    if (!grid) return QTableView::moveCursor(action, modifiers);
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool to_start = action == MoveHome && ctrl, to_end = action == MoveEnd && ctrl;
    if (to_start || to_end) {
        move_window(grid, to_end ? grid->frame_rows() - 1 : 0, to_end ? frame_max_top(grid) : 0);
        if (currentIndex().isValid()) return QTableView::moveCursor(action, modifiers);
        // The current cell stayed outside: where the table view goes from one, the first (last) row's first
        // (last) shown column.
        const int columns = grid->columnCount();
        int col = to_end ? columns - 1 : 0;
        while (col >= 0 && col < columns && isColumnHidden(col)) col += to_end ? -1 : 1;
        if (col < 0 || col >= columns) return {};
        return grid->index(to_end ? grid->rowCount() - 1 : 0, col);
    }
    if (!currentIndex().isValid() && m_current_row >= 0 && m_current_row < grid->frame_rows()) {
        // The view also asks on focus for a first cell to make current: the one it had is only out of sight.
        if (!m_in_key_press) return {};
        // The current cell left the window when it moved: back to it, since keys move from there.
        move_window(grid, m_current_row, top_frame_row());
        const int row = grid->view_row(m_current_row);
        if (row >= 0 && m_current_col >= 0 && m_current_col < grid->columnCount()) {
            // Put back where it is, not scrolled to: the key's own move scrolls as from there.
            const bool auto_scroll = hasAutoScroll();
            setAutoScroll(false);
            selectionModel()->setCurrentIndex(grid->index(row, m_current_col), QItemSelectionModel::NoUpdate);
            setAutoScroll(auto_scroll);
        }
    }
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        // A step of up to a page from the current cell must stay inside the window.
        const int reach = std::max(1, verticalScrollBar()->pageStep()) + 1;
        if ((current.row() < reach && grid->window_start() > 0) ||
            (current.row() + reach >= grid->rowCount() && grid->window_start() + grid->rowCount() < grid->frame_rows()))
            move_window(grid, grid->frame_row(current), top_frame_row());
    }
    return QTableView::moveCursor(action, modifiers);
}

void GridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (current.isValid())
        if (const auto* grid = qobject_cast<const VNTTM*>(model())) {
            m_current_row = grid->frame_row(current);
            m_current_col = current.column();
        }
    QTableView::currentChanged(current, previous);
}

void GridView::keyPressEvent(QKeyEvent* event) {
    // The current cell's value as the frame holds it, not its rounded or locale-grouped drawing.
    if (event == QKeySequence::Copy) {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            if (const auto* grid = qobject_cast<const VNTTM*>(model())) {
                run_guarded([&] { QGuiApplication::clipboard()->setText(grid->copy_text(current)); });
            } else {
                const QVariant value = current.data(Qt::DisplayRole);
                if (value.isValid()) QGuiApplication::clipboard()->setText(value.toString());
            }
        }
        event->accept();
        return;
    }
    // Keys move through moveCursor, which keeps the window ahead of them.
    QScopedValueRollback<bool> in_key(m_in_key_press, true);
    QTableView::keyPressEvent(event);
}

void GridView::wheelEvent(QWheelEvent* event) {
    QTableView::wheelEvent(event);
    run_guarded([this] { keep_window_around_top(); });
}

void GridView::timerEvent(QTimerEvent* event) {
    // The view scrolls on a timer while a drag goes past its edge.
    QTableView::timerEvent(event);
    run_guarded([this] { keep_window_around_top(); });
}
