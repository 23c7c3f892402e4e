// The grid's mouse and scroll handlers: which column was pressed, entered, clicked or right-clicked, which
// cell was clicked, the header's Prepare menu and the cell menu at the pointer; the clicked cell's value;
// binding the grid model and keeping column widths across rebuilds. The selection rules themselves, the
// statistics and copying are in sheet_pane_selection.cpp.
#include "sheet/sheet_pane.h"

#include "base/message_box.h"
#include "base/thread_registry.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane_jobs.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>
#include <algorithm>

namespace {

// Menus open a little off the pointer so the first entry is not chosen by a stray release.
QPoint beside_pointer() { return QCursor::pos() + QPoint(10, 10); }

// The width a column gets before anyone sized it: at least 100 pixels, room for its header in bold (a
// selected column's header is drawn bold, and QHeaderView sizes sections from contents in bold), and for a
// date-time column the width of its texts, which all have one length.
int first_width(QTableView* view, int view_col, bool date_time) {
    int width = std::max(100, view->horizontalHeader()->sectionSizeHint(view_col));
    // Public on the base class (the table view's own override is protected).
    if (date_time) width = std::max(width, static_cast<QAbstractItemView*>(view)->sizeHintForColumn(view_col));
    return width;
}

}  // namespace

void WSTab::_on_table_section_pressed(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    column_entered = -1;
    column_clicked = -1;
    if (item < 0) {
        column_pressed = -1;
        return;
    }
    column_pressed = item;
    _handle_column_selection();
}

void WSTab::_on_table_section_clicked(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (item < 0) {
        previous_column_clicked = column_clicked;
        column_clicked = -1;
        return;
    }
    column_clicked = item;
    column_entered = -1;
    column_pressed = -1;
    _handle_column_selection();
}

void WSTab::_on_table_section_entered(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (item < 0) {
        column_entered = -1;
        return;
    }
    column_entered = item;
    _handle_column_selection();
}

void WSTab::_on_table_section_right_clicked(const QPoint& event) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (!ui || !ui->table_view) return;
    // The header point is read as a grid point on purpose: its x picks the column under the pointer (header
    // and grid scroll together), and where the grid has no cell (an empty grid) there is no popup.
    const int column = ui->table_view->indexAt(event).column();
    if (column < 0) return;
    column_right_clicked = column;
    column_pressed = -1;
    column_entered = -1;
    column_clicked = -1;
    _handle_column_selection();
    for (const auto& tab_action : tab_action_list) {
        if (tab_action->name == QLatin1String("data_prep") && tab_action->popup_menu) {
            tab_action->popup_menu->popup(beside_pointer());
            break;
        }
    }
}

void WSTab::_popup_cell_popup() {
    for (const auto& tab_action : tab_action_list)
        if (tab_action->name == QLatin1String("cell_popup") && tab_action->location == QLatin1String("popup") &&
            tab_action->popup_menu)
            tab_action->popup_menu->popup(beside_pointer());
}

void WSTab::_on_table_vertical_scrolled(int value) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    // The grid's bar moves within the window the model shows.
    const VNTTM* shown = shown_grid_model();
    last_displayed_row = shown ? shown->frame_row(value) : value;
    if (!wsm) return;
    const auto stats = wsm->ws()->col_view_stat_list();
    if (std::any_of(stats.begin(), stats.end(), [](const vantoracore::ColViewStat& s) { return s.is_selected; }))
        _highlight_selected_columns();
}

void WSTab::_on_table_row_pressed(int item) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    if (item < 0 || !ui || !ui->table_view) return;
    clear_selection();
    // selectRow selects nothing in single-cell mode: switch for the one call, the row stays highlighted.
    QTableView* view = ui->table_view;
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->selectRow(item);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
}

void WSTab::_on_table_cell_clicked(const QModelIndex& item) {
    const VNTTM* shown = shown_grid_model();
    table_cell_click_row_index = shown ? shown->frame_row(item) : item.row();
    table_cell_click_column_index = item.column();
    const auto stats = wsm->ws()->col_view_stat_list();
    const bool selected_before =
        std::any_of(stats.begin(), stats.end(), [](const vantoracore::ColViewStat& s) { return s.is_selected; });
    clear_selection();
    _hide_col_stats();
    // A click while columns are selected only ends the column selection.
    if (selected_before) return;
    _popup_cell_popup();
}

void WSTab::_on_table_cell_right_clicked(const QPoint& event) {
    if (!ui || !ui->table_view) return;
    const QModelIndex index = ui->table_view->indexAt(event);
    const VNTTM* shown = shown_grid_model();
    table_cell_click_row_index = shown ? shown->frame_row(index) : index.row();
    table_cell_click_column_index = index.column();
    _popup_cell_popup();
}

void WSTab::_start_col_stats_thread(const QString& selected_column_name) {
    col_stats_generation = wsm->ws()->generation();
    // Started through the registry and not held in a field: listed here so closing the tab stops it, and
    // its end reaches the tab only while the tab exists.
    auto* job = new ColStatsThread(main_frame(), {.wsm = wsm,
                                                  .col_name = selected_column_name,
                                                  .on_finished = {},
                                                  .success_msg = std::nullopt,
                                                  .error_msg = std::nullopt});
    _track_job(_next_job_slot(QStringLiteral("col_stats")), job);
    thread_manager->start_dynamic_thread(job, [self = QPointer<WSTab>(this)](VNThread* finished) {
        if (self) self->_col_stats_thread_finished(static_cast<ColStatsThread*>(finished));
    });
}

std::pair<std::optional<QString>, std::optional<vantoracore::Value>> WSTab::_get_selected_cell_info() {
    const int column = table_cell_click_column_index;
    if (column == -1) return {std::nullopt, std::nullopt};
    const auto stats = wsm->ws()->col_view_stat_list();
    const auto hit = std::find_if(stats.begin(), stats.end(),
                                  [column](const vantoracore::ColViewStat& s) { return s.view_index == column; });
    if (hit == stats.end()) return {std::nullopt, std::nullopt};
    const int i = static_cast<int>(hit - stats.begin());
    const vantoracore::DataFrame df = wsm->ws()->df();
    // The clicked cell outlives a step run: a row or column the new frame lacks names nothing.
    const qint64 row = table_cell_click_row_index;
    if (i >= df.column_count() || row < 0 || row >= df.row_count()) return {std::nullopt, std::nullopt};
    const QString name = df.columns().at(i);
    vantoracore::Value value = df.value(row, i);
    if (value.is_missing()) return {name, std::nullopt};
    return {name, value};
}

// =============================================================================================================
// Grid model binding and column widths

void WSTab::_update_grid_model() {
    if (!ui || !ui->table_view) return;
    QTableView* view = ui->table_view;
    // The tab lets go of its model first: a worksheet without a frame is refused by the build, which leaves
    // the tab with none while the view keeps showing, and holding alive, the model it had.
    grid_model = nullptr;
    auto* model = new VNTTM(wsm->ws());
    model->setParent(this);
    grid_model = model;
    QPointer<VNTTM> previous = qobject_cast<VNTTM*>(view->model());
    QItemSelectionModel* previous_selection = view->selectionModel();
    view->setModel(model);
    // The view never owns a model: the old one and the selection model Qt made for it go once the view let go.
    if (previous_selection && previous_selection->parent() == view) previous_selection->deleteLater();
    if (previous && previous != model && previous->parent() == this) previous->deleteLater();
    if (view->selectionModel()) view->selectionModel()->clear();
    clear_selection();
    refresh_model_view();
}

VNTTM* WSTab::shown_grid_model() const {
    return ui && ui->table_view ? qobject_cast<VNTTM*>(ui->table_view->model()) : nullptr;
}

void WSTab::refresh_model_view() {
    if (!ui || !ui->table_view) return;
    auto* model = qobject_cast<VNTTM*>(ui->table_view->model());
    if (!model) return;
    model->reset_view();
}

void WSTab::store_column_widths() {
    if (!ui || !ui->table_view) return;
    std::vector<vantoracore::ColViewStat> list = wsm->ws()->col_view_stat_list();
    if (list.empty()) return;
    for (auto& entry : list)
        if (!entry.is_hidden) entry.width = ui->table_view->columnWidth(entry.view_index);
    _set_col_view_stat_list(std::move(list));
}

void WSTab::restore_column_widths() {
    if (!ui || !ui->table_view) return;
    QTableView* view = ui->table_view;
    // Hidden columns keep a 1-pixel line, below the style's usual minimum section width.
    if (view->horizontalHeader()->minimumSectionSize() > 1) view->horizontalHeader()->setMinimumSectionSize(1);
    const std::vector<vantoracore::ColViewStat> list = wsm->ws()->col_view_stat_list();
    // The frame the view shows; its columns are looked up by name.
    const VNTTM* shown = shown_grid_model();
    const vantoracore::DataFrame df = shown ? shown->df() : vantoracore::DataFrame();
    for (const auto& entry : list) {
        if (entry.is_hidden) {
            // A run of hidden columns shows as one thin line at its right end.
            const int right = entry.view_index + 1;
            const auto neighbour = std::find_if(list.begin(), list.end(), [right](const vantoracore::ColViewStat& s) {
                return s.view_index == right;
            });
            view->setColumnWidth(entry.view_index, neighbour != list.end() && neighbour->is_hidden ? 0 : 1);
            continue;
        }
        if (view->columnWidth(entry.view_index) != entry.width) view->setColumnWidth(entry.view_index, entry.width);
        if (view->columnWidth(entry.view_index) <= 50) {
            const int col = df.column_index(entry.col_name);
            const bool date_time = col >= 0 && df.dtype_name(col).startsWith(QLatin1String("datetime"));
            view->setColumnWidth(entry.view_index, first_width(view, entry.view_index, date_time));
        }
    }
}
