// The grid's mouse and scroll handlers: which column was pressed, entered, clicked or right-clicked, which
// cell was clicked, the header's Prepare menu and the cell menu at the pointer, and the selected columns.
// The column selection rules and the statistics display come with the grid interaction work.
#include "sheet/sheet_pane.h"

#include "base/message_box.h"
#include "base/thread_registry.h"
#include "frame/main_frame.h"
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
    const int column = ui->table_view->columnAt(event.x());
    if (column < 0) return;
    column_right_clicked = column;
    column_pressed = -1;
    column_entered = -1;
    column_clicked = -1;
    _handle_column_selection();
    if (TabAction* data_prep = _find_action(QStringLiteral("data_prep")); data_prep && data_prep->popup_menu)
        data_prep->popup_menu->popup(beside_pointer());
}

void WSTab::_popup_cell_popup() {
    if (TabAction* cell_popup = _find_action(QStringLiteral("cell_popup")); cell_popup && cell_popup->popup_menu)
        cell_popup->popup_menu->popup(beside_pointer());
}

void WSTab::_on_table_vertical_scrolled(int value) {
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    last_displayed_row = value;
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
    QTableView* view = ui->table_view;
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    view->selectRow(item);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
}

void WSTab::_on_table_cell_clicked(const QModelIndex& item) {
    table_cell_click_row_index = item.row();
    table_cell_click_column_index = item.column();
    const QStringList selected_before = get_selected_columns(false, false);
    clear_selection();
    _hide_col_stats();
    if (!selected_before.isEmpty()) return;
    _popup_cell_popup();
}

void WSTab::_on_table_cell_right_clicked(const QPoint& event) {
    if (!ui || !ui->table_view) return;
    const QModelIndex index = ui->table_view->indexAt(event);
    table_cell_click_row_index = index.row();
    table_cell_click_column_index = index.column();
    _popup_cell_popup();
}

QStringList WSTab::get_selected_columns(bool err_if_not_selected, bool visible_column_needed) {
    std::vector<vantoracore::ColViewStat> stats = wsm->ws()->col_view_stat_list();
    std::stable_sort(stats.begin(), stats.end(),
                     [](const vantoracore::ColViewStat& a, const vantoracore::ColViewStat& b) {
                         return a.select_order < b.select_order;
                     });
    QStringList selected;
    for (const auto& stat : stats) {
        if (!stat.is_selected) continue;
        if (visible_column_needed && stat.is_hidden) continue;
        selected << stat.col_name;
    }
    if (err_if_not_selected && selected.isEmpty())
        message_box->error(QStringLiteral("Please select ") +
                               (visible_column_needed ? QStringLiteral("visible ") : QString()) +
                               QStringLiteral("column(s) for this step."),
                           {.user_error = true});
    return selected;
}

void WSTab::_start_col_stats_thread(const QString& selected_column_name) {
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
