// The ordered column selection kept in the worksheet's column view state, its highlight in the grid, the
// statistics of the one selected column (mini histogram and status line) and copying to the clipboard.
#include "sheet/sheet_pane.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "grid/grid_model.h"
#include "grid/mini_hist.h"
#include "base/shared.h"
#include "base/uncaught.h"
#include "sheet/sheet_pane_jobs.h"
#include "ui_ui_collab_activity_form.h"
#include "ui_ui_collab_inbound_form.h"
#include "ui_ui_collab_outbound_form.h"

#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sql.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputDialog>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <cmath>
#include <stdexcept>

using vantoracore::ColStats;
using vantoracore::ColViewStat;
using vantoracore::DataFrame;
using vantoracore::Value;

namespace {

// Post-increment hands out 0, 1, 2 and so on, so a column's number records when it was picked and
// not where it stands in the grid. Selecting an already selected column gives it a fresh, higher
// number and moves it to the end of the order.
void select_entry(ColViewStat& entry, int& select_order_last_used) {
    entry.is_selected = true;
    entry.select_order = select_order_last_used++;
}

// The order goes back to -1, below every number select_entry hands out from 0 up, so a deselected
// entry can't keep a stale place in the sequence.
void deselect_entry(ColViewStat& entry) {
    entry.is_selected = false;
    entry.select_order = -1;
}

bool any_selected(const std::vector<ColViewStat>& list) {
    return std::any_of(list.begin(), list.end(), [](const ColViewStat& e) { return e.is_selected; });
}

// Only these column types have a histogram and a count/sum/std line.
bool has_col_stats(const QString& dtype_name) {
    // Matched by prefix so that every width counts: "int64", "uint8" and "float32" all pass. The
    // comparison is case-sensitive, so "Int64" does not.
    for (const char* prefix : {"int", "uint", "float", "bool"})
        if (dtype_name.startsWith(QLatin1String(prefix), Qt::CaseSensitive)) return true;
    return false;
}

// A statistics number; anything else (a missing key, a text) is refused so the display hides.
const Value& stat_of(const ColStats& stats, const char* key) {
    // The returned reference points into the map inside stats, so it is valid only while that
    // ColStats object is alive and unchanged.
    const auto it = stats.stats.find(QString::fromLatin1(key));
    if (it == stats.stats.end()) throw std::runtime_error(std::string("Statistics lack ") + key);
    switch (it->second.kind()) {
        case Value::Kind::Bool:
        case Value::Kind::Int:
        case Value::Kind::UInt:
        case Value::Kind::Double:
            return it->second;
        default:
            throw std::runtime_error(std::string("Statistic is not a number: ") + key);
    }
}

// Keeps the value's own kind, so a boolean or whole number reaches the histogram as such and not
// as a floating-point number. Anything not listed is read as a double; callers pass values through
// stat_of first, which lets only numeric kinds and booleans by.
DisplayValue display_of(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Bool:
            return value.as_bool();
        case Value::Kind::Int:
            return static_cast<std::int64_t>(value.as_int());
        case Value::Kind::UInt:
            return static_cast<std::int64_t>(value.as_uint());
        default:
            return value.as_double();
    }
}

qint64 whole_count(const Value& count) {
    const double n = count.as_double();
    // Converting NaN or infinity to an integer is undefined in C++, so such a count throws here.
    // display_col_stats catches it and hides the statistics.
    if (!std::isfinite(n)) throw std::runtime_error("Statistics count is not finite");
    return static_cast<qint64>(n);
}

// The selectable text label of an activity entry, null for a widget without one.
QLabel* content_label_of(QWidget* entry) {
    // Each form type has its own ui class with no shared base to ask, hence one cast per type. A
    // new kind of activity entry needs a line here, or copy() logs an error for it and skips it.
    if (auto* w = qobject_cast<WSColabActivityWidget*>(entry)) return w->ui ? w->ui->content_label : nullptr;
    if (auto* w = qobject_cast<WSColabInboundMsgWidget*>(entry)) return w->ui ? w->ui->content_label : nullptr;
    if (auto* w = qobject_cast<WSColabOutboundMsgWidget*>(entry)) return w->ui ? w->ui->content_label : nullptr;
    return nullptr;
}

}  // namespace

// =============================================================================================================
// Column view state and selection

void WSTab::_set_col_view_stat_list(std::vector<ColViewStat> list) {
    wsm->ws()->set_col_view_stat_list(std::move(list));
}

// Works on a copy of the list and stores it back whole, as the other selection methods do. The
// order counter can restart at 0 because no entry keeps an older number once all are deselected.
void WSTab::clear_selection() {
    select_order_last_used = 0;
    std::vector<ColViewStat> list = wsm->ws()->col_view_stat_list();
    for (ColViewStat& entry : list) deselect_entry(entry);
    _set_col_view_stat_list(std::move(list));
}

// Keeps names in selection order, hidden columns included. Names, unlike view positions, still
// find their column after columns have moved.
void WSTab::save_selected_columns() { arr_prev_selected_columns_ordered = get_selected_columns(false, false); }

// Counterpart of save_selected_columns: looks the saved names up in the current list and returns
// how many entries matched. Names that no longer exist are passed over without an error.
int WSTab::select_previously_selected_columns() {
    select_order_last_used = 0;
    int count = 0;
    std::vector<ColViewStat> list = wsm->ws()->col_view_stat_list();
    // The saved names drive the outer loop so that the old selection order comes back. With "C",
    // "A" saved, C gets 0 and A gets 1, even if A stands first in the worksheet.
    for (const QString& name : std::as_const(arr_prev_selected_columns_ordered)) {
        for (ColViewStat& entry : list) {
            if (entry.col_name != name) continue;
            select_entry(entry, select_order_last_used);
            ++count;
        }
    }
    // When no name matched, nothing in the copy was altered, so the worksheet's list is left
    // untouched.
    if (count > 0) _set_col_view_stat_list(std::move(list));
    // The saved names serve one restore only; a second call without a new save_selected_columns
    // returns 0.
    arr_prev_selected_columns_ordered.clear();
    return count;
}

// Returns the names in the order the user picked them, not in grid order. With orders A=2, B=-1
// and C=0, where B is unselected, the result is C, A.
QStringList WSTab::get_selected_columns(bool err_if_not_selected, bool visible_column_needed) {
    // A copy: sorting must not reorder the worksheet's own list.
    std::vector<ColViewStat> stats = wsm->ws()->col_view_stat_list();
    std::stable_sort(stats.begin(), stats.end(),
                     [](const ColViewStat& a, const ColViewStat& b) { return a.select_order < b.select_order; });
    QStringList selected;
    for (const auto& stat : stats) {
        // Unselected entries carry -1 and so sort to the front; they are dropped here, by flag and
        // not by number.
        if (!stat.is_selected) continue;
        if (visible_column_needed && stat.is_hidden) continue;
        selected << stat.col_name;
    }
    // The message doesn't stop the caller: an empty list is still returned, so a step that needs
    // columns has to check for it.
    if (err_if_not_selected && selected.isEmpty())
        message_box->error(QStringLiteral("Please select ") +
                               (visible_column_needed ? QStringLiteral("visible ") : QString()) +
                               QStringLiteral("column(s) for this step."),
                           {.user_error = true});
    return selected;
}

// Turns the mouse and key state gathered by other handlers into a new selection. Exactly one
// branch runs, in this priority: right click, Ctrl click, Shift click, drag, plain click. The
// click branches reset the index they used to -1, so the same click isn't applied twice on the
// next call.
void WSTab::_handle_column_selection() {
    // Flags can be left set when a key went up outside the main window.
    if (QGuiApplication::keyboardModifiers() == Qt::NoModifier) {
        app_status->ctl_pressed = false;
        app_status->shift_pressed = false;
    }
    std::vector<ColViewStat> list = wsm->ws()->col_view_stat_list();
    bool changed = true;
    if (column_right_clicked > -1) {
        const int r = column_right_clicked;
        const auto hit = std::find_if(list.begin(), list.end(), [r](const ColViewStat& e) { return e.view_index == r; });
        if (hit == list.end() || !hit->is_selected) {
            // A right click outside the selection makes that column the selection; inside it, the popup
            // works on the whole selection.
            for (ColViewStat& entry : list) {
                if (entry.view_index == r)
                    select_entry(entry, select_order_last_used);
                else
                    deselect_entry(entry);
            }
        } else {
            // The stored list stays as it is, which also preserves the order numbers of the
            // selected columns.
            changed = false;
        }
        column_right_clicked = -1;
    } else if (app_status->ctl_pressed && column_clicked > -1) {
        const int c = column_clicked;
        // Ctrl toggles the one clicked column and leaves the others alone. A column toggled off
        // and on again goes to the end of the selection order.
        for (ColViewStat& entry : list) {
            if (entry.view_index != c) continue;
            if (entry.is_selected)
                deselect_entry(entry);
            else
                select_entry(entry, select_order_last_used);
        }
        // Becomes the anchor from which a following Shift click extends, even if this click has
        // just deselected the column. The anchored test below then finds it unselected and adds no
        // range.
        previous_column_clicked = c;
        column_clicked = -1;
    } else if (app_status->shift_pressed && column_clicked > -1) {
        const int c = column_clicked;
        const int a = previous_column_clicked;
        // A range is added only if the previously clicked column is still selected; otherwise
        // there is no starting point to extend from.
        const bool anchored =
            std::any_of(list.begin(), list.end(), [a](const ColViewStat& e) { return e.view_index == a && e.is_selected; });
        if (anchored) {
            for (ColViewStat& entry : list) {
                const int v = entry.view_index;
                // The anchor itself is left out, since it is selected already and would lose its
                // earlier order number. From anchor 2 to a click on 5 this picks 3, 4 and 5; from
                // anchor 5 to a click on 2 it picks 2, 3 and 4.
                const bool in_range = a < c ? (a < v && v <= c) : (c <= v && v < a);
                if (in_range) select_entry(entry, select_order_last_used);
            }
        } else {
            changed = false;
        }
        // The clicked column becomes the next anchor whether or not a range was added.
        previous_column_clicked = c;
        column_clicked = -1;
    } else if (column_pressed > -1 && column_entered > -1) {
        // A drag may run either way, so the ends are sorted first: pressing on 5 and entering 2
        // selects 2 to 5, both ends included.
        const int lo = std::min(column_pressed, column_entered);
        const int hi = std::max(column_pressed, column_entered);
        for (ColViewStat& entry : list) {
            if (entry.view_index >= lo && entry.view_index <= hi) {
                select_entry(entry, select_order_last_used);
                // Remembered for the click that follows the drag: without it the plain-click
                // branch would shrink the range to a single column.
                drag_selecting = true;
            } else {
                deselect_entry(entry);
            }
        }
    } else if (column_clicked > -1) {
        const int c = column_clicked;
        if (drag_selecting) {
            // The release that ends a drag keeps the dragged range.
            drag_selecting = false;
            changed = false;
        } else {
            for (ColViewStat& entry : list) {
                if (entry.view_index == c)
                    select_entry(entry, select_order_last_used);
                else
                    deselect_entry(entry);
            }
        }
        // Set after a drag's release too, so a later Shift click extends from the column where
        // that click landed.
        previous_column_clicked = c;
        column_clicked = -1;
    } else {
        changed = false;
    }
    // Must come before the two calls below, because both read the selection back from the
    // worksheet and not from this local copy.
    if (changed) _set_col_view_stat_list(std::move(list));
    // Runs even when nothing changed; a column whose histogram is already on show returns early
    // there.
    _handle_col_stats_change();
    _highlight_selected_columns();
}

void WSTab::_highlight_selected_columns() {
    const std::vector<ColViewStat> list = wsm->ws()->col_view_stat_list();
    if (!any_selected(list)) return;
    if (!ui || !ui->table_view || !ui->table_view->model()) return;
    QTableView* view = ui->table_view;
    QAbstractItemModel* model = view->model();
    const int rows = model->rowCount();
    const int n = AppDef::ROWS_TO_DISPLAY_UP_AND_DOWN_ON_COLUMN_CLICK;
    // Frame rows, then the grid's own rows: it may show a window of the frame.
    const auto* shown = qobject_cast<const VNTTM*>(model);
    // last_displayed_row counts rows of the whole frame, while the model's indexes start at its
    // window. Subtracting the window's first row converts one to the other; a model of another
    // type is taken to start at row 0.
    const qint64 first = shown ? shown->window_start() : 0;
    const int top = static_cast<int>(std::clamp<qint64>(last_displayed_row - n - first, 0, rows));
    // The lower bound of -1 makes an empty range possible. With no rows, top is 0 and bottom is
    // -1. With a reach of 100, last row 5000, window start 4950 and 200 rows, the range is -50 to
    // 150, clamped to 0 to 150.
    const int bottom = static_cast<int>(std::clamp<qint64>(last_displayed_row + n - first, -1, rows - 1));
    view->clearSelection();
    // An empty model, or a window that lies wholly outside the rows wanted, has nothing to
    // highlight.
    if (bottom < top) return;
    // Only rows near the ones shown: a whole-column selection would cost as much as the frame is long.
    // The selection model is asked directly, so the grid's single-cell mode and zero-width hidden columns
    // do not get in the way.
    QItemSelection selection;
    for (const ColViewStat& entry : list) {
        if (!entry.is_selected) continue;
        // The column list and the grid's model are separate objects, so a position the model
        // doesn't have is skipped and no invalid index is built.
        if (entry.view_index < 0 || entry.view_index >= model->columnCount()) continue;
        selection.select(model->index(top, entry.view_index), model->index(bottom, entry.view_index));
    }
    // Select only adds to what is there, which is why the old highlight was cleared above. All
    // columns go in as one selection, so the model is updated once and not per column.
    view->selectionModel()->select(selection, QItemSelectionModel::Select);
}

// =============================================================================================================
// Column statistics

void WSTab::clear_col_stats_cache() { col_stats_cache_list = {}; }

// Statistics are shown for exactly one visible selected column. A cached result is displayed at
// once; otherwise a job is started, and _col_stats_thread_finished stores its result and displays
// it.
void WSTab::_handle_col_stats_change() {
    const QStringList selected = get_selected_columns(false, true);
    if (selected.size() != 1) {
        _hide_col_stats();
        return;
    }
    const QString& name = selected.front();
    // Avoids redrawing the same histogram on each mouse event. refresh_status_line clears
    // last_hist_col_name to get past this check.
    if (ui && ui->mini_hist_action && ui->mini_hist_action->isVisible() && last_hist_col_name == name) return;
    const QString dtype = wsm->ws()->df().dtype_name(name);
    if (has_col_stats(dtype)) {
        // False covers both a column missing from the cache and a cached entry that couldn't be
        // shown; either way a new job is started.
        if (display_col_stats(name)) return;
        _start_col_stats_thread(name);
        return;
    }
    // Has to precede the count below, because hiding also blanks the status line.
    _hide_col_stats();
    // A column without statistics still tells how many values it holds, as the statistics line starts.
    const vantoracore::DataFrame df = wsm->ws()->df();
    const int ci = df.columns().indexOf(name);
    // Nulls are not counted: 100 rows with 3 nulls give 97.
    if (ci >= 0)
        _show_status_line(QStringLiteral(" Count: ") + number_format_util->format_int(df.row_count() - df.null_count(ci)) +
                          QStringLiteral(" "));
}

bool WSTab::_is_current_tab() const {
    const QTabWidget* holder = app_status ? app_status->tab_holder.data() : nullptr;
    return holder && tab_widget && holder->currentWidget() == tab_widget;
}

void WSTab::_show_status_line(const QString& text) {
    // Statistics jobs can finish while another tab is in front, and their text must not replace
    // that tab's line.
    if (_is_current_tab()) show_status_bar2(text);
}

void WSTab::refresh_status_line() {
    if (!_is_current_tab()) return;
    try {
        // Without a valid frame there is no column to ask about, so the display is emptied before
        // any lookup.
        if (!wsm->ws()->df().is_valid()) {
            _hide_col_stats();
            return;
        }
        last_hist_col_name.clear();  // shown again, from the cache or a new job
        _handle_col_stats_change();
    } catch (...) {
        logger->error(QStringLiteral("Could not show the column statistics"), true);
        _hide_col_stats();
    }
}

// Returns true only when the statistics are really on screen. A missing or empty name stands for
// the single visible selected column; with none or several selected the result is false and the
// display isn't touched.
bool WSTab::display_col_stats(const std::optional<QString>& col_name) {
    try {
        QString name = col_name.value_or(QString());
        if (name.isEmpty()) {
            const QStringList selected = get_selected_columns(false, true);
            if (selected.size() != 1) return false;
            name = selected.front();
        }
        // Set before the cache lookup, so it names the column last asked for even when its
        // statistics are still to come.
        last_hist_col_name = name;
        const auto hit = std::find_if(col_stats_cache_list.begin(), col_stats_cache_list.end(),
                                      [&name](const ColStats& s) { return s.col_name == name; });
        if (hit == col_stats_cache_list.end()) {
            _hide_col_stats();
            return false;
        }
        const ColStats& stats = *hit;
        const qint64 count = whole_count(stat_of(stats, "count"));
        const Value& mean = stat_of(stats, "mean");
        const Value& std_val = stat_of(stats, "std");
        if (!ui || !ui->mini_hist) throw std::runtime_error("No mini histogram");
        // C++ evaluates all arguments before the call, so a missing or non-numeric statistic
        // throws before the histogram is touched and no half-updated picture appears.
        ui->mini_hist->update_stats(stats.hist_values, stats.bin_edges, count, display_of(stat_of(stats, "min")),
                                    display_of(stat_of(stats, "25%")), display_of(stat_of(stats, "50%")),
                                    display_of(stat_of(stats, "75%")), display_of(stat_of(stats, "max")),
                                    display_of(mean), display_of(std_val), stats.is_boolean_field);
        ui->display_mini_hist();
        _display_status_bar_stats(count, mean.as_double(), std_val.as_double());
        return true;
    } catch (...) {
        // Logged at debug level and turned into a false result, so unusable statistics only hide
        // the display and don't interrupt the user's selection.
        logger->debug(QStringLiteral("Cannot show histogram"), true);
        _hide_col_stats();
        return false;
    }
}

void WSTab::_col_stats_thread_finished(ColStatsThread* col_stats_thread) {
    if (!col_stats_thread) return;
    // Statistics of a frame that a step has replaced since the job started describe data no longer shown, and a
    // job whose frame was replaced while it ran gives none: the column still selected gets those of the data
    // shown now (once for each change of the data, so a column whose statistics fail is not asked again).
    const quint64 now = wsm->ws()->generation();
    // A job that started at generation 4 and ends when the worksheet is at 5 is discarded here,
    // before its result can enter the cache.
    if (!col_stats_thread->col_stats || col_stats_thread->col_stats->generation < now) {
        const QStringList selected = get_selected_columns(false, true);
        if (now != col_stats_generation && selected.size() == 1 && selected.front() == col_stats_thread->col_name &&
            wsm->ws()->df().is_valid())
            _start_col_stats_thread(col_stats_thread->col_name);
        return;
    }
    const ColStats& stats = *col_stats_thread->col_stats;
    bool replaced = false;
    const std::size_t n = col_stats_cache_list.size();
    // Replacing by name, and appending only when nothing was replaced, keeps this method from
    // adding a second entry for a column. display_col_stats takes the first match, so a duplicate
    // could hide the newer result.
    for (std::size_t i = 0; i < n; ++i) {
        if (col_stats_cache_list[i].col_name != col_stats_thread->col_name) continue;
        col_stats_cache_list[i] = stats;
        replaced = true;
    }
    if (!replaced) col_stats_cache_list.push_back(stats);
    // Shown only while it is still the one column the user looks at; otherwise it waits in the cache.
    const QStringList selected = get_selected_columns(false, true);
    if (selected.size() == 1 && selected.front() == col_stats_thread->col_name)
        display_col_stats(col_stats_thread->col_name);
}

// Blanks the status line along with the histogram, so a caller that wants text there has to write
// it afterwards.
void WSTab::_hide_col_stats() {
    if (ui) ui->hide_mini_hist();
    _show_status_line(QString());
}

void WSTab::_display_status_bar_stats(qint64 total_rows, double mean, double std_var) {
    // The sum is derived from the count and the mean and isn't a statistic of its own: 4 values
    // with mean 2.5 give 10. Rounding in the mean therefore carries over into it.
    const double sum = static_cast<double>(total_rows) * mean;
    const QString text = QStringLiteral(" Count: ") + number_format_util->format_int(total_rows) +
                         QStringLiteral("   |   Sum: ") + number_format_util->format_float(sum) +
                         QStringLiteral("   |   Std Dev: ") + number_format_util->format_float(std_var) +
                         QStringLiteral(" ");
    _show_status_line(text);
}

// =============================================================================================================
// Copying

void WSTab::copy() {
    // Text selected in a visible activity entry takes precedence over the worksheet. The first
    // entry with a selection wins; if none has one, the worksheet's data is copied.
    if (ui && ui->colab_widget && ui->colab_widget->isVisible()) {
        for (QWidget* entry : std::as_const(ui->colab_widget->widgets)) {
            QLabel* label = content_label_of(entry);
            if (!label) {
                logger->error(QStringLiteral("Collaboration widget does not have child ui.content_label"));
                continue;
            }
            const QString selected = label->selectedText();
            if (selected.isEmpty()) continue;
            QGuiApplication::clipboard()->setText(selected);
            show_status_bar(QStringLiteral("Copied selected text in the Activity section.."));
            return;
        }
    }
    _copy_df();
}

// Decides how many rows and which columns to copy, then leaves the reading to a job. The clipboard
// changes only in _clipboard_copy_done, so cancelling the question keeps its content.
void WSTab::_copy_df() {
    const DataFrame df = wsm->ws()->df();
    const qint64 row_count = df.row_count();
    qint64 rows_to_copy = row_count;
    if (row_count > AppDef::COPY_ROWS_ASK_IF_BIGGER) {
        bool ok = false;
        // The dialog works with int, so a larger row count is capped: 3,000,000,000 rows offer at
        // most 2,147,483,647.
        const int max_rows = static_cast<int>(std::min<qint64>(row_count, std::numeric_limits<int>::max()));
        const int answer = QInputDialog::getInt(
            main_frame(), QStringLiteral("Copy Worksheet content"),
            QStringLiteral("Worksheet has ") + QString::number(row_count) +
                QStringLiteral(" rows.\nHow many would you like to copy?"),
            AppDef::COPY_ROWS_ASK_IF_BIGGER, 1, max_rows, 1000, &ok);
        if (!ok) return;
        rows_to_copy = std::min<qint64>(answer, row_count);
    }
    // Hidden columns are left out, and an empty selection raises no error: the job then receives
    // an empty column list.
    const QStringList columns = get_selected_columns(false, true);
    // Read off the GUI thread: a paged frame's rows come from queries.
    auto holder = std::make_shared<QPointer<ClipboardCopyThread>>();
    // The callback needs the job's pointer, which doesn't exist until the constructor returns. It
    // captures the shared holder instead, which is filled right after construction and before the
    // job starts.
    auto* job = new ClipboardCopyThread(
        main_frame(), {.df = df,
                       .columns = columns,
                       .rows = rows_to_copy,
                       .on_finished =
                           [self = QPointer<WSTab>(this), holder] {
                               // Both pointers are QPointers that turn null when their object is
                               // destroyed, so a copy that outlasts its tab ends here without
                               // touching it.
                               if (self && *holder) run_guarded([&] { self->_clipboard_copy_done(holder->data()); });
                           },
                       .success_msg = std::nullopt,
                       .error_msg = QStringLiteral("Could not copy to the clipboard")});
    *holder = job;
    clipboard_copy_thread = job;  // an earlier copy still running finds itself replaced and drops its text
    _track_job(_next_job_slot(QStringLiteral("clipboard_copy")), job);
    job->start();
}

void WSTab::_clipboard_copy_done(ClipboardCopyThread* job) {
    if (!job) return;
    // Deletion waits for the event loop, so the job can still be read in the rest of this method.
    // Placed before the checks, it also disposes of superseded and failed jobs.
    job->deleteLater();
    // Only the latest copy may write to the clipboard; otherwise a slow earlier one could
    // overwrite the newer text.
    if (job != clipboard_copy_thread) return;
    if (!job->op_result.success || !job->text) {
        notify_thread_result(job);
        return;
    }
    QGuiApplication::clipboard()->setText(*job->text);
    const qsizetype column_count = job->columns.size();
    // Reads "500 rows and 3 columns copied to the clipboard", or "500 rows copied to the
    // clipboard" when the job was given no column list.
    show_status_bar(QString::number(job->rows) + QStringLiteral(" rows") +
                    (column_count > 0 ? QStringLiteral(" and ") + QString::number(column_count) + QStringLiteral(" columns ")
                                      : QStringLiteral(" ")) +
                    QStringLiteral("copied to the clipboard"));
}
