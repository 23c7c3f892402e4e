// The first column commands: delete and rename, SQL-friendly names, the filter dialog and the histogram
// filters, quick sorts, show/hide and move, one-hot, categorical mapping and split, change value and
// formula, missing values, and the code, SQL and GPT code tabs with the code they hand back.
// Each command turns the selection and the user's answers into one step for _run_step; show/hide and move
// only change the column view state.
#include "sheet/sheet_pane.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/signal_hub.h"
#include "base/vnt_dialog.h"
#include "dialogs/filter_dialog.h"
#include "dialogs/formula_dialog.h"
#include "dialogs/formula_dialog_form.h"
#include "fleet/worker_fleet.h"
#include "grid/grid_model.h"

#include "vantoracore/errors.h"
#include "vantoracore/value.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QTableView>
#include <QTextEdit>
#include <cmath>
#include <limits>

using vantoracore::ColViewStat;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vantoracore::Value;

namespace {

// Shared by on_one_hot and on_categorical_map, and compared with a strict greater-than: a column
// with exactly 50 unique values goes ahead without a question, one with 51 asks first.
constexpr int ASK_USER_TO_ONE_HOT_IF_UNIQUE_VALUE_MORE_THAN = 50;
constexpr int SQL_FRIENDLY_SUFFIX_LIMIT = 9999;  // suffixes _2 .. _9998

QMessageBox::StandardButtons yes_no() { return QMessageBox::Yes | QMessageBox::No; }

// An unset answer counts as a refusal, so a caller that stops on a false result changes nothing
// unless Yes was pressed.
bool answered_yes(const std::optional<QMessageBox::StandardButton>& answer) {
    return answer && *answer == QMessageBox::Yes;
}

QStringList names_of(const std::vector<ColViewStat>& list) {
    QStringList out;
    for (const auto& s : list) out << s.col_name;
    return out;
}

// The typed answer of change value as the step's new value: none for an empty answer; a whole finite
// number as an integer (a double beyond 64 bits), another finite number as a double, anything else as
// typed. A text column keeps the text, so "007" stays "007".
QVariant change_value_answer(const QString& typed, bool text_column) {
    // Tested before the text column case, so clearing the box gives a null QVariant for a text
    // column too, not an empty string.
    if (typed.isEmpty()) return QVariant();
    if (text_column) return typed;
    bool ok = false;
    const double d = typed.trimmed().toDouble(&ok);
    // "nan" and "inf" do parse as doubles; the finite check sends them back as the typed text.
    if (!ok || !std::isfinite(d)) return typed;
    if (std::trunc(d) == d) {
        // The upper bound is exclusive because 2^63 is exact as a double but one too large for
        // qint64, and casting it would be undefined. Typed 9223372036854775807 rounds up to 2^63
        // as a double, fails this test and is kept as a double; "12.0" passes and becomes the
        // integer 12.
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return QVariant(static_cast<qint64>(d));
        return QVariant(d);
    }
    return QVariant(d);
}

}  // namespace

// =============================================================================================================
// Delete and rename

void WSTab::on_delete_column() {
    if (!_ws_ready_check()) return;
    const QStringList selected = get_selected_columns();
    if (selected.isEmpty()) return;
    _run_step(Step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, selected}}));
}

// Renaming has two phases. The dialogs come first and put the accepted names into the cached
// statistics and the view state; then the step renames the frame's columns. If the step fails, its
// on_done callback calls _restore_refused_rename to take the names back.
void WSTab::on_rename_column() {
    if (!_ws_ready_check()) return;
    if (get_selected_columns().isEmpty()) return;
    const auto [old_names, new_names] = _get_old_and_new_rename_col_names();
    // Empty when each dialog was cancelled, left unchanged or refused; no cached state has been
    // touched then, so there is nothing to run or restore.
    if (old_names.isEmpty()) return;
    if (old_names.size() == 1)
        _rename_column(old_names.first(), new_names.first());
    else
        _rename_columns(old_names, new_names);
}

// Asks once per selected column and returns two parallel lists, where new_names[i] belongs to
// old_names[i]. It also has a side effect: the accepted names are already written to
// col_stats_cache_list and the view state on return, so a caller must run the matching rename step
// and undo the names if that step fails.
std::pair<QStringList, QStringList> WSTab::_get_old_and_new_rename_col_names() {
    const QStringList selected = get_selected_columns();
    QStringList old_names, new_names;
    // Taken once, before the first dialog, so it holds the original names for the whole pass. With
    // columns a and b selected, renaming a to b is refused even if b is about to get another name.
    // A new name therefore never equals an old one, which lets the restore code map each new name
    // back to exactly one old name.
    const std::vector<ColViewStat> view_state = wsm->ws()->col_view_stat_list();
    for (const QString& current : selected) {
        QInputDialog dialog(main_frame());
        dialog.setWindowTitle(QStringLiteral("Rename Column"));
        dialog.setInputMode(QInputDialog::TextInput);
        dialog.setLabelText(QStringLiteral("New Column Name:"));
        dialog.setTextValue(current);
        // Wide enough for its whole title, not cut to "Renam…".
        VNTDialog::open_with_whole_title(&dialog);
        const bool ok = dialog.exec() == QDialog::Accepted;
        const QString new_name = dialog.textValue();
        // Cancel skips this column and moves on to the next; names accepted earlier in the pass
        // are kept.
        if (!ok || new_name == current) continue;
        // The engine compares names without regard to case; a name taken earlier in this pass counts too.
        const QString wanted = new_name.toLower();
        bool taken = std::any_of(view_state.begin(), view_state.end(),
                                 [&](const ColViewStat& s) { return s.col_name.toLower() == wanted; });
        if (!taken) taken = std::any_of(new_names.begin(), new_names.end(),
                                        [&](const QString& n) { return n.toLower() == wanted; });
        // A refused name is not asked for again: the column keeps its old name and the pass
        // continues with the next one.
        if (taken) {
            message_box->error(QStringLiteral("Column name ") + new_name + QStringLiteral(" already exists."),
                               {.user_error = true});
            continue;
        }
        old_names << current;
        new_names << new_name;
    }
    if (old_names.isEmpty()) return {old_names, new_names};
    // Read again rather than reusing view_state, because exec() runs an event loop and the list
    // may have changed while the dialogs were open.
    std::vector<ColViewStat> list = wsm->ws()->col_view_stat_list();
    // The pairs can be applied one after another: since no new name is also an old name, an entry
    // renamed by one pair cannot be picked up by a later one.
    for (int i = 0; i < old_names.size(); ++i) {
        for (auto& stats : col_stats_cache_list)
            if (stats.col_name == old_names[i]) {
                stats.col_name = new_names[i];
                break;
            }
        for (auto& entry : list)
            if (entry.col_name == old_names[i]) {
                entry.col_name = new_names[i];
                break;
            }
    }
    _set_col_view_stat_list(std::move(list));
    return {old_names, new_names};
}

namespace {

// The view state as it was before the pass renamed its entries (the entries carry the new names now).
std::vector<ColViewStat> view_state_before_rename(std::vector<ColViewStat> list,
                                                  const std::vector<std::pair<QString, QString>>& renamed) {
    // Works on its own copy of the list. With the pair a to x, the entries x, b become a, b. The
    // break ends the search after the first match, so a name just put back is not compared with
    // the remaining pairs.
    for (auto& entry : list)
        for (const auto& [from, to] : renamed)
            if (entry.col_name == to) {
                entry.col_name = from;
                break;
            }
    return list;
}

}  // namespace

// Sends all pairs as one step, so they succeed or fail together as far as on_done is concerned.
// Lists of different length throw before anything is built, since the loop indexes both by the
// same i.
void WSTab::_rename_columns(const QStringList& old_col_name_list, const QStringList& new_col_name_list) {
    if (old_col_name_list.size() != new_col_name_list.size())
        throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError,
                                     QStringLiteral("Rename lists differ in length"));
    vantoracore::VariantOrderedMap columns;
    std::vector<std::pair<QString, QString>> renamed;
    for (int i = 0; i < old_col_name_list.size(); ++i) {
        columns.insert(old_col_name_list[i], new_col_name_list[i]);
        renamed.emplace_back(old_col_name_list[i], new_col_name_list[i]);
    }
    // Must be captured before _run_step: a refresh during the run may drop the renamed entries,
    // and with them the width, order and visibility that the restore needs.
    const auto before = view_state_before_rename(wsm->ws()->col_view_stat_list(), renamed);
    // The QPointer turns null when the tab is destroyed, so an on_done that arrives later does
    // nothing instead of touching a dead object.
    QPointer<WSTab> self(this);
    _run_step(Step(StepType::RENAME_COLUMNS, {{StepParam::COLUMNS_DICT, QVariant::fromValue(columns)}}), false,
              std::nullopt, StepRunExtras{.on_done = [self, renamed, before](bool ok) {
                  if (!ok && self) self->_restore_refused_rename(renamed, before);
              }});
}

// The single-column form sends its own step type with a from and a to name, but keeps the same
// one-element pair list so that both forms share the restore path.
void WSTab::_rename_column(const QString& old_col_name, const QString& new_col_name) {
    const std::vector<std::pair<QString, QString>> renamed{{old_col_name, new_col_name}};
    const auto before = view_state_before_rename(wsm->ws()->col_view_stat_list(), renamed);
    QPointer<WSTab> self(this);
    _run_step(Step(StepType::RENAME_COLUMN,
                   {{StepParam::FROM_COLUMN_NAME, old_col_name}, {StepParam::TO_COLUMN_NAME, new_col_name}}),
              false, std::nullopt, StepRunExtras{.on_done = [self, renamed, before](bool ok) {
                  if (!ok && self) self->_restore_refused_rename(renamed, before);
              }});
}

// Takes back what _get_old_and_new_rename_col_names wrote ahead of the step: the statistics cache,
// the remembered selection and the view state. The first two are mapped name by name; the view
// state depends on whether the frame still has the columns it had before the rename.
void WSTab::_restore_refused_rename(const std::vector<std::pair<QString, QString>>& renamed,
                                    const std::vector<ColViewStat>& before) {
    // Maps a new name to its old one and returns a name outside the pass unchanged, so it can be
    // applied to whole lists.
    auto old_name_of = [&renamed](const QString& name) {
        for (const auto& [from, to] : renamed)
            if (to == name) return from;
        return name;
    };
    for (auto& stats : col_stats_cache_list) stats.col_name = old_name_of(stats.col_name);
    for (QString& name : arr_prev_selected_columns_ordered) name = old_name_of(name);

    const std::vector<ColViewStat> current = wsm->ws()->col_view_stat_list();
    std::vector<ColViewStat> restored;
    const QStringList frame_columns = wsm->ws()->df().columns();
    const QStringList before_names = names_of(before);
    // Compared as sets, so a different column order still counts as the same columns. If the sets
    // differ, the earlier view state would list columns that are gone or miss new ones, and the
    // other branch keeps the current list with only the names mapped back.
    if (QSet<QString>(frame_columns.begin(), frame_columns.end()) ==
        QSet<QString>(before_names.begin(), before_names.end())) {
        // The frame kept its columns: the view state goes back as it was, with the widths stored since.
        // An entry under an old name in the current list is a fresh one (the refresh dropped the renamed
        // entry): its width is not the column's.
        auto was_renamed_from = [&renamed](const QString& name) {
            return std::any_of(renamed.begin(), renamed.end(), [&name](const auto& p) { return p.first == name; });
        };
        restored = before;
        // With a renamed to x and the step refused: a current entry x with width 140 maps back to
        // a, so a gets 140. If the current list holds an entry a instead, was_renamed_from rejects
        // it and a keeps its width from before.
        for (auto& entry : restored)
            for (const auto& now : current)
                if (!was_renamed_from(now.col_name) && old_name_of(now.col_name) == entry.col_name) {
                    entry.width = now.width;
                    break;
                }
    } else {
        restored = current;
        for (auto& entry : restored) entry.col_name = old_name_of(entry.col_name);
    }
    _set_col_view_stat_list(std::move(restored));
    // The names are restored even if the view does not exist; only the redraw needs the table and
    // its model.
    if (ui && ui->table_view && grid_model) {
        refresh_model_view();
        restore_column_widths();
        _handle_column_selection();
    }
}

// =============================================================================================================
// SQL-friendly names

bool WSTab::is_sql_friendly_col_name(const QString& name) {
    // Any upper-case letter fails here, so "Total" is not friendly while "total" goes on to the
    // character checks.
    if (name != name.toLower()) return false;
    QString probe = name;
    // Standing in a letter for each underscore makes it pass both the character test and the
    // first-character test: "_1a" is checked as "x1a" and accepted.
    probe.replace(QLatin1Char('_'), QLatin1Char('x'));
    // Code points rather than UTF-16 units, so a character stored as a surrogate pair is judged as
    // one. The test follows Unicode, so letters such as "é" pass.
    const QList<uint> code_points = probe.toUcs4();
    if (code_points.isEmpty()) return false;
    for (const uint cp : code_points)
        if (!QChar::isLetterOrNumber(static_cast<char32_t>(cp))) return false;
    // A digit may not come first: "2x" fails, "x2" passes.
    return !QChar::isDigit(static_cast<char32_t>(code_points.first()));
}

// Returns pairs of old and new name for just the columns whose name has to change. Each code point
// outside a-z, 0-9 and underscore becomes one underscore after lower-casing: "Total Sales" gives
// "total_sales", and "2021 Q1" gives "2021_q1", then "_2021_q1" because of the leading digit.
std::vector<std::pair<QString, QString>> WSTab::sql_friendly_col_names(const QStringList& col_names) {
    std::vector<std::pair<QString, QString>> out;
    QSet<QString> taken_new;
    // Holds the names of all columns, including those about to be renamed, so a new name never
    // collides with a column that is still in the frame when the step runs.
    const QSet<QString> existing(col_names.begin(), col_names.end());
    for (const QString& name : col_names) {
        QString candidate;
        for (const uint cp : name.toLower().toUcs4()) {
            const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                              cp == '_';
            candidate += keep ? QChar(static_cast<char16_t>(cp)) : QChar(u'_');
        }
        if (candidate.isEmpty()) candidate = QStringLiteral("_");
        else if (candidate.front().isDigit()) candidate.prepend(QLatin1Char('_'));
        // A name that needs no change is left out of the result; it stays reserved through the
        // existing set.
        if (candidate == name) continue;
        auto is_free = [&](const QString& n) { return !taken_new.contains(n) && !existing.contains(n); };
        QString chosen = candidate;
        // The first suffix is _2. For the columns "Total Sales" and "total_sales", the first finds
        // its candidate already in use and becomes "total_sales_2", while the second stays as it
        // is. For "Total Sales" and "Total-Sales", the first takes "total_sales" and the second
        // gets "total_sales_2".
        for (int counter = 2; !is_free(chosen); ++counter) {
            // The limit is checked before a suffix is built, so the last one tried is _9998; if
            // that is taken too, the whole conversion throws and no column is renamed.
            if (counter >= SQL_FRIENDLY_SUFFIX_LIMIT)
                throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError,
                                             QStringLiteral("Could not find a free SQL friendly name for column ") +
                                                 name + QStringLiteral("."));
            chosen = candidate + QStringLiteral("_") + QString::number(counter);
        }
        taken_new.insert(chosen);
        out.emplace_back(name, chosen);
    }
    return out;
}

QStringList WSTab::get_not_sql_friendly_cols() {
    QStringList out;
    for (const QString& name : wsm->ws()->df().columns())
        if (!is_sql_friendly_col_name(name)) out << name;
    return out;
}

// The explicit empty function selects the overload with callbacks; its result is dropped because
// this form has no caller waiting for it.
void WSTab::make_col_names_sql_friendly() { make_col_names_sql_friendly(std::function<void()>()); }

// True means that the names are fine already or that a rename step was handed over, not that the
// step succeeded: that outcome arrives through on_renamed or on_failed. Unlike the rename dialogs,
// this path writes no names to the view state beforehand, so a failed step needs no restore.
bool WSTab::make_col_names_sql_friendly(const std::function<void()>& on_renamed, const std::function<void()>& on_failed) {
    std::vector<std::pair<QString, QString>> pairs;
    try {
        pairs = sql_friendly_col_names(wsm->ws()->df().columns());
    } catch (const vantoracore::CoreError& e) {
        // Running out of free names is reported here and signalled by the false result; on_failed
        // is kept for a rename step that was started and did not succeed.
        message_box->error(e.message(), {.user_error = true});
        return false;
    }
    // With nothing to rename, on_renamed runs at once, before this method returns, so callers must
    // have their own state ready before the call.
    if (pairs.empty()) {
        if (on_renamed) on_renamed();
        return true;
    }
    vantoracore::VariantOrderedMap columns;
    for (const auto& [from, to] : pairs) columns.insert(from, to);
    _run_step(Step(StepType::RENAME_COLUMNS, {{StepParam::COLUMNS_DICT, QVariant::fromValue(columns)}}), false,
              std::nullopt, StepRunExtras{.on_done = [on_renamed, on_failed](bool ok) {
                  // Both callbacks are optional, and calling an empty std::function throws, hence
                  // the test on each.
                  if (ok && on_renamed) on_renamed();
                  if (!ok && on_failed) on_failed();
              }});
    return true;
}

bool WSTab::check_and_confirm_non_sql_friendly_columns() {
    return check_and_confirm_non_sql_friendly_columns(std::function<void()>());
}

// Continues through on_names_ready, either at once when all names are usable or after the rename
// step. If the user declines, it returns false and neither callback runs.
bool WSTab::check_and_confirm_non_sql_friendly_columns(const std::function<void()>& on_names_ready,
                                                       const std::function<void()>& on_rename_failed) {
    const QStringList unfriendly = get_not_sql_friendly_cols();
    if (unfriendly.isEmpty()) {
        if (on_names_ready) on_names_ready();
        return true;
    }
    QString names;
    for (const QString& name : unfriendly) names += name + QStringLiteral(" ");
    // Cuts the list to 100 characters so that a wide table does not fill the screen with the
    // question.
    if (names.size() > 100) names = names.left(100) + QStringLiteral(" ...");
    const auto answer = message_box->question(
        QStringLiteral("The below columns names are not SQL friendly. Would you like to auto rename them? "
                       "(You can undo this change using the steps menu)\n\n") +
            names,
        {.title = QStringLiteral("SQL friendly"), .buttons = yes_no(), .default_button = QMessageBox::Yes});
    if (!answered_yes(answer)) return false;
    return make_col_names_sql_friendly(on_names_ready, on_rename_failed);
}

// =============================================================================================================
// Filters

void WSTab::on_filter() {
    if (!_ws_ready_check()) return;
    const QStringList selected = get_selected_columns(false);
    QString column;
    std::optional<Value> cell_value;
    // A clicked cell has priority: its column and value prefill the dialog. Without one, the loop
    // below takes the first selected entry of the view state and leaves the value unset.
    if (!selected.isEmpty() && table_cell_click_column_index > -1) {
        const auto [name, value] = _get_selected_cell_info();
        column = name.value_or(QString());
        // A missing cell is passed as the text BLANK, so the dialog can tell a click on an empty
        // cell from no click at all, where cell_value stays unset.
        if (name) cell_value = (!value || value->is_missing()) ? Value::from_text(QStringLiteral("BLANK")) : *value;
    } else {
        for (const auto& entry : wsm->ws()->col_view_stat_list())
            if (entry.is_selected) {
                column = entry.col_name;
                break;
            }
    }
    const vantoracore::DataFrame df = wsm->ws()->df();
    QStringList types;
    // The dialog offers conditions by kind: a true/false column with a blank, "object" to pandas, is still one.
    for (int i = 0; i < df.column_count(); ++i)
        types << (df.dtype(i) == vantoracore::DType::Bool ? vantoracore::dtype_name_of(vantoracore::DType::Bool) : df.dtype_name(i));
    // The provider is handed to the dialog, whose event loop could outlive the tab; the QPointer
    // lets it return quietly in that case.
    QPointer<WSTab> self(this);
    UniqueValueProvider provider = [self](const QString& col_name, qint64 rows_to_return,
                                          const UniqueValueReceiver& receiver) {
        if (!self) return;
        // The receiver is captured by reference, which holds because unique_value_provider calls
        // it before returning. If that call is made asynchronous, the receiver must be captured by
        // value.
        self->unique_value_provider(col_name, static_cast<int>(rows_to_return),
                                    [&receiver](const std::vector<Value>& values) { receiver(values); });
    };
    FilterDialog dialog(main_frame(), provider, column, cell_value, df.columns(), types);
    if (!dialog.exec()) return;
    // The form's filter text box (its generated class belongs to the dialog's folder).
    const auto* text_edit = dialog.findChild<QWidget*>(QStringLiteral("filterTextEdit"));
    const QString text = text_edit ? text_edit->property("plainText").toString() : QString();
    if (text.isEmpty()) return;
    _run_step(Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, text}}));
}

void WSTab::unique_value_provider(const QString& col_name, int rows_to_return,
                                  const std::function<void(const std::vector<Value>&)>& unique_value_receiver) {
    // Calls the receiver once, in the same call; the lambda in on_filter relies on this.
    unique_value_receiver(wsm->get_unique_values(col_name, rows_to_return));
}

// The column, operator and value are read when the action fires, from last_hist_col_name and ui,
// so they must have been set for the same histogram. The high variant differs just in the operator
// and value it reads.
void WSTab::_on_filter_hist_low() {
    if (!ui) return;
    _quick_filter(ui->mini_hist_filter_action_low_op, last_hist_col_name, ui->mini_hist_filter_action_low_val);
}

void WSTab::_on_filter_hist_high() {
    if (!ui) return;
    _quick_filter(ui->mini_hist_filter_action_high_op, last_hist_col_name, ui->mini_hist_filter_action_high_val);
}

// =============================================================================================================
// Quick sort, show and hide, move

void WSTab::_on_sort_asc() { on_sort_column(true, true); }

void WSTab::_on_sort_desc() { on_sort_column(true, false); }

// One command for both directions. With no selection it offers to show all hidden columns; with at
// least one hidden column in the selection it shows; otherwise it hides the selected columns.
void WSTab::on_toggle_visible_column() {
    if (!_ws_ready_check()) return;
    {
        const std::vector<ColViewStat> list = wsm->ws()->col_view_stat_list();
        const bool has_selection = std::any_of(list.begin(), list.end(), [](const ColViewStat& s) { return s.is_selected; });
        const bool has_hidden = std::any_of(list.begin(), list.end(), [](const ColViewStat& s) { return s.is_hidden; });
        if (!has_selection) {
            if (!has_hidden) {
                message_box->error(QStringLiteral("Please select column(s) to hide."), {.user_error = true});
                return;
            }
            const auto answer = message_box->question(
                QStringLiteral("No column(s) selected.\nWould you like to make all hidden columns visible?"),
                {.title = QStringLiteral("Make all columns visible?"), .buttons = yes_no(),
                 .default_button = QMessageBox::Yes});
            if (!answered_yes(answer)) return;
            std::vector<ColViewStat> shown = list;
            for (auto& entry : shown) entry.is_hidden = false;
            _set_col_view_stat_list(std::move(shown));
            restore_column_widths();
            refresh_model_view();
            return;
        }
    }
    // Widths are saved before the view state is read, so that the copy edited below carries the
    // current widths and restore_column_widths can put them back.
    store_column_widths();
    std::vector<ColViewStat> list = wsm->ws()->col_view_stat_list();
    // One selected hidden column is enough to switch the whole command to showing, even if the
    // other selected columns are visible.
    const bool show = std::any_of(list.begin(), list.end(),
                                  [](const ColViewStat& s) { return s.is_selected && s.is_hidden; });
    if (!show) {
        for (auto& entry : list)
            if (entry.is_selected) {
                // A hidden column also leaves the selection and its order, so later commands do
                // not act on a column that the user can no longer see.
                entry.is_hidden = true;
                entry.is_selected = false;
                entry.select_order = -1;
            }
    } else {
        for (auto& entry : list) {
            // Also skips entries deselected by an earlier round: they lay in a range that has
            // already been shown.
            if (!entry.is_selected) continue;
            // Finds the nearest visible positions on both sides and shows everything between them,
            // so one selected column opens its whole hidden run. With positions 2 and 3 hidden and
            // 2 selected, left becomes 1 and right 4, and 1 to 4 end up visible and deselected.
            // The start values stay in place when there is no visible column on that side, which
            // covers hidden runs at either edge.
            int left = -1, right = 100000000;
            for (const auto& other : list) {
                if (other.is_hidden) continue;
                if (left <= other.view_index && other.view_index <= entry.view_index) left = other.view_index;
                if (entry.view_index <= other.view_index && other.view_index <= right) right = other.view_index;
            }
            for (auto& other : list)
                if (left <= other.view_index && other.view_index <= right) {
                    other.is_hidden = false;
                    other.is_selected = false;
                    other.select_order = -1;
                }
        }
    }
    _set_col_view_stat_list(std::move(list));
    restore_column_widths();
    refresh_model_view();
    // The entries are deselected in the view state, so the table's own selection is cleared to
    // match.
    if (ui && ui->table_view) ui->table_view->clearSelection();
}

namespace {

// Each selected column trades places with the unselected column next to it (step -1: left, +1: right),
// positions visited from the side it moves towards.
void move_selected(std::vector<ColViewStat>& list, int step) {
    const int n = static_cast<int>(list.size());
    for (int k = 0; k < n; ++k) {
        // For a move left the positions run upwards, for a move right downwards, which keeps a
        // block together. With A, B, C and B, C selected, moving left swaps B with A, then C with
        // A, giving B, C, A. In the opposite order C would be blocked by the selected B and only B
        // would move.
        const int p = step < 0 ? k : n - 1 - k;
        for (auto& moving : list) {
            if (moving.view_index != p || !moving.is_selected) continue;
            // At the edge no entry has position p + step, so the column stays; a selected column
            // behind it finds a selected neighbour and stays as well. A swap keeps the positions
            // unique, which the search by view_index depends on.
            for (auto& neighbour : list)
                if (neighbour.view_index == p + step && !neighbour.is_selected) {
                    std::swap(moving.view_index, neighbour.view_index);
                    break;
                }
        }
    }
}

}  // namespace

void WSTab::on_move_column_left() {
    if (!_ws_ready_check()) return;
    // Saved before the list is copied, since the copy is written back whole and would otherwise
    // overwrite newer widths with old ones.
    store_column_widths();
    std::vector<ColViewStat> list = wsm->ws()->col_view_stat_list();
    move_selected(list, -1);
    _set_col_view_stat_list(std::move(list));
    refresh_model_view();
    restore_column_widths();
    _handle_column_selection();
}

void WSTab::on_move_column_right() {
    if (!_ws_ready_check()) return;
    store_column_widths();
    std::vector<ColViewStat> list = wsm->ws()->col_view_stat_list();
    move_selected(list, +1);
    _set_col_view_stat_list(std::move(list));
    refresh_model_view();
    restore_column_widths();
    _handle_column_selection();
}

// =============================================================================================================
// One-hot, categorical mapping, split

namespace {

// The two error texts of a command, so that the shared selection check can speak in that command's
// own words.
struct OneColumnTexts {
    QString none_selected;
    QString many_selected;
};

}  // namespace

// The one selected visible column, or none after the command's error.
static std::optional<QString> single_selected_column(WSTab& tab, const OneColumnTexts& texts) {
    // After an error box the result is empty, so callers just return and must not report the
    // problem a second time.
    const QStringList selected = tab.get_selected_columns(false);
    if (selected.isEmpty()) {
        tab.message_box->error(texts.none_selected, {.user_error = true});
        return std::nullopt;
    }
    if (selected.size() > 1) {
        tab.message_box->error(texts.many_selected, {.user_error = true});
        return std::nullopt;
    }
    return selected.first();
}

void WSTab::on_one_hot() {
    if (!_ws_ready_check()) return;
    const auto column = single_selected_column(
        *this, {QStringLiteral("Please select a column to create one hot encoding."),
                QStringLiteral("Please select only one column to create one hot encoding.")});
    if (!column) return;
    const qint64 count = wsm->get_unique_values_count(*column);
    // Each unique value adds a column, so a large count asks first, with No as the default button.
    if (count > ASK_USER_TO_ONE_HOT_IF_UNIQUE_VALUE_MORE_THAN) {
        const auto answer = message_box->question(
            QStringLiteral("Selected column ") + *column + QStringLiteral(" has ") + QString::number(count) +
                QStringLiteral(" unique values.\nA new column will be created for each unique value. \n\n"
                               "Do you want to continue?"),
            {.title = QStringLiteral("Many Unique Values"), .buttons = yes_no(), .default_button = QMessageBox::No});
        if (!answered_yes(answer)) return;
    }
    bool ok = false;
    const QString prefix = QInputDialog::getText(main_frame(), QStringLiteral("One Hot Encoding for ") + *column,
                                                 QStringLiteral("Please enter a prefix for new column names:"),
                                                 QLineEdit::Normal, *column, &ok);
    // ok tells Cancel from an accepted box; an emptied prefix is accepted and goes to the step as
    // typed.
    if (!ok) return;
    _run_step(Step(StepType::ONE_HOT, {{StepParam::COLUMN_NAME, *column}, {StepParam::COLUMN_PREFIX, prefix}}));
}

void WSTab::on_categorical_map() {
    if (!_ws_ready_check()) return;
    const auto column = single_selected_column(
        *this, {QStringLiteral("Please select a column to create categorical mapping."),
                QStringLiteral("Please select only one column to create categorical mapping.")});
    if (!column) return;
    // Text columns report the dtype name "object". Any other type asks first, and the count
    // question below may follow, so the user can see two questions before the suffix box.
    if (wsm->ws()->df().dtype_name(*column) != QStringLiteral("object")) {
        const auto answer = message_box->question(
            QStringLiteral("Categorical mapping is usually done on Text columns. \n\nDo you want to continue?"),
            {.title = QStringLiteral("Categorical mapping for non-text?"), .buttons = yes_no(),
             .default_button = QMessageBox::No});
        if (!answered_yes(answer)) return;
    }
    const qint64 count = wsm->get_unique_values_count(*column);
    if (count > ASK_USER_TO_ONE_HOT_IF_UNIQUE_VALUE_MORE_THAN) {
        const auto answer = message_box->question(
            QStringLiteral("Selected column ") + *column + QStringLiteral(" has ") + QString::number(count) +
                QStringLiteral(" unique values. \n\nDo you want to continue?"),
            {.title = QStringLiteral("Many Unique Values"), .buttons = yes_no(), .default_button = QMessageBox::No});
        if (!answered_yes(answer)) return;
    }
    bool ok = false;
    const QString suffix = QInputDialog::getText(main_frame(), QStringLiteral("Categorical Map for ") + *column,
                                                 QStringLiteral("Please enter a suffix for new column name:"),
                                                 QLineEdit::Normal, QStringLiteral("category"), &ok);
    if (!ok) return;
    _run_step(Step(StepType::CATEGORICAL_MAP, {{StepParam::COLUMN_NAME, *column}, {StepParam::COLUMN_SUFFIX, suffix}}));
}

void WSTab::on_split_column() {
    if (!_ws_ready_check()) return;
    const auto column = single_selected_column(*this, {QStringLiteral("Please select a column to split."),
                                                       QStringLiteral("Please select only one column to split.")});
    if (!column) return;
    bool ok = false;
    const QString split_using = QInputDialog::getText(
        main_frame(), QStringLiteral("Split ") + *column,
        QStringLiteral("Please enter a delimiter character, \nor text to use while splitting the column:"),
        QLineEdit::Normal, QStringLiteral(","), &ok);
    if (!ok) return;
    // The delimiter is passed on untrimmed, so a single space or a longer text works as typed.
    _run_step(Step(StepType::SPLIT_COLUMN, {{StepParam::COLUMN_NAME, *column},
                                            {StepParam::SPLIT_USING, split_using},
                                            {StepParam::NUMBER_OF_SPLITS, -1}}));
}

// =============================================================================================================
// Change value

void WSTab::on_change_value() {
    if (!_ws_ready_check()) return;
    // Read before the click indexes are reset below, because they are what identifies the cell.
    const auto [name, value] = _get_selected_cell_info();
    if (!name) return;
    const bool missing = !value || value->is_missing();
    const QString prefilled = missing ? QString() : value->text();
    // The click is used up even if the dialog is cancelled: the next on_filter sees -1 and falls
    // back to the selected column.
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    bool ok = false;
    const QString typed = QInputDialog::getText(main_frame(), QStringLiteral("Change value for ") + *name,
                                                QStringLiteral("ALL rows with the current value for this column \n"
                                                               "will be replaced with the new one. \n\n"
                                                               "Please enter new value:"),
                                                QLineEdit::Normal, prefilled, &ok);
    if (!ok) return;
    const vantoracore::DataFrame df = wsm->ws()->df();
    // Looked up in the frame as it is after the dialog. A negative index means the column is not
    // there, and the check keeps dtype_name from being called with it.
    const int col = df.column_index(*name);
    const bool text_column = col >= 0 && df.dtype_name(col) == QStringLiteral("object");
    // The step addresses rows by their old value, not by the clicked row: with 5 clicked and 7
    // typed, every 5 in the column becomes 7. A missing cell is sent as a null old value.
    _run_step(Step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, *name},
                                             {StepParam::OLD_VALUE, missing ? QVariant() : value->to_qvariant()},
                                             {StepParam::NEW_VALUE, change_value_answer(typed, text_column)}}));
}

void WSTab::on_formula() {
    if (!_ws_ready_check()) return;
    FormulaDialog dialog(main_frame(), wsm->ws()->df());
    if (!dialog.exec()) return;
    const QString new_column_name = dialog.ui->newColumnNameLineEdit->text();
    const QString formula = dialog.get_formula_text();
    const QStringList used_udf = dialog.arr_used_udf;
    Step::Params params{{StepParam::NEW_COLUMN_NAME, new_column_name}, {StepParam::FORMULA_EXPRESSION, formula}};
    // The list is added only when the formula uses such functions; otherwise the step has no such
    // parameter at all.
    if (!used_udf.isEmpty()) params.insert(StepParam::UDF_DEF_CODE_LIST, used_udf);
    const Step step(StepType::RUN_FORMULA, params);
    // The functions the user picked here are theirs: never asked about again in this worksheet.
    wsm->trust_user_steps({step});
    _run_step(step);
}

// =============================================================================================================
// Missing values

void WSTab::on_handle_missing() {
    if (!_ws_ready_check()) return;
    const QStringList selected = get_selected_columns(false);
    // Used as it stands when no column is selected, since deleting rows is the one technique
    // offered for the whole table. The step then carries an empty column list.
    QString technique = QStringLiteral("delete");
    QVariant custom_value;
    if (selected.isEmpty()) {
        const auto all = message_box->question(
            QStringLiteral("No column selected. \n\nWould you like to handle missing values for all columns?"),
            {.title = QStringLiteral("Handle missing for all columns?"), .buttons = yes_no(),
             .default_button = QMessageBox::Yes});
        if (!answered_yes(all)) return;
        const auto del = message_box->question(
            QStringLiteral("Would you like to delete all rows that has missing values?"),
            {.title = QStringLiteral("Delete missing?"), .buttons = yes_no(), .default_button = QMessageBox::Yes});
        if (!answered_yes(del)) {
            message_box->information(QStringLiteral("Since no technique is selected missing values will not be "
                                                    "handled.\nPlease select individual columns and try again"),
                                     {.title = QStringLiteral("No method selected")});
            return;
        }
    } else {
        const QStringList items{QStringLiteral("Delete rows with missing values"),
                                QStringLiteral("Replace missing values with column average"),
                                QStringLiteral("Replace missing values with column minimum"),
                                QStringLiteral("Replace missing values with column maximum"),
                                QStringLiteral("Replace missing values with a custom value"),
                                QStringLiteral("Polynomial interpolation (needs to be sorted in natural order)")};
        bool ok = false;
        const QString chosen = QInputDialog::getItem(main_frame(), QStringLiteral("Handle missing values"),
                                                     QStringLiteral("Please select technique:"), items, 0, false, &ok);
        const QString lower = chosen.toLower();
        // Turns the chosen text into the technique by the keyword it contains; each item holds
        // exactly one of them. Rewording an item must keep its keyword: without a match, technique
        // keeps its starting value "delete" and rows would be removed.
        for (const char* keyword : {"delete", "average", "minimum", "maximum", "polynomial", "custom"})
            if (lower.contains(QLatin1String(keyword))) {
                technique = QLatin1String(keyword);
                break;
            }
        // Reuses ok for the second box, so the single check below covers Cancel in either one. The
        // entered value is stored as text, "0" included.
        if (ok && technique == QStringLiteral("custom")) {
            const QString typed = QInputDialog::getText(
                main_frame(), QStringLiteral("Handle missing values"),
                QStringLiteral("Please enter a custom value to replace missing values with:"), QLineEdit::Normal,
                QStringLiteral("0"), &ok);
            custom_value = typed;
        }
        if (!ok) return;
    }
    Step step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, technique},
                                         {StepParam::COLUMN_LIST, selected},
                                         {StepParam::HANDLE_MISSING_CUSTOM_VALUE, custom_value}});
    // This technique runs on the node, so it needs an active worker and a node for this worksheet.
    // Without a node the command offers the upload and ends; the step is not queued, and the user
    // has to choose the command again afterwards.
    if (technique == QStringLiteral("polynomial")) {
        if (!worker_fleet || !worker_fleet->verify_wn_is_active()) return;
        if (!node) {
            if (ask_for_uploading_file_to_cloud_node())
                start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
            return;
        }
        step.run_on_node = true;
    }
    _run_step(step);
}

// =============================================================================================================
// Code, SQL and GPT

void WSTab::on_code() {
    if (!_ws_ready_check()) return;
    signals()->on_create_script_tab(this, QStringLiteral("python"));
}

void WSTab::on_sql() {
    // The checks go from cheap to costly: worksheet, worker, node, then column names. Starting an
    // upload ends the command, so the SQL tab does not open by itself afterwards.
    if (!_ws_ready_check()) return;
    if (!worker_fleet || !worker_fleet->verify_wn_is_active()) return;
    if (!node) {
        if (ask_for_uploading_file_to_cloud_node())
            start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        return;
    }
    // The code tab opens over usable names only: at once, or when the rename step has succeeded.
    QPointer<WSTab> self(this);
    // The returned bool is ignored because the callback alone opens the tab. If the user declines
    // the renaming or the step fails, no tab opens.
    check_and_confirm_non_sql_friendly_columns([self] {
        if (self) self->signals()->on_create_script_tab(self, QStringLiteral("sql"));
    });
}

void WSTab::on_gpt() {
    // Asks for the cluster check instead of the worker node check of on_sql, and does not need the
    // worksheet to have a node.
    if (!_ws_ready_check()) return;
    if (!worker_fleet || !worker_fleet->verify_k8s_is_active()) return;
    signals()->on_create_script_tab(this, QStringLiteral("gpt"));
}

void WSTab::apply_custom_code(const QString& custom_code, bool is_sql, const QString& sql_table_name,
                              bool run_on_node) {
    // Base64 over UTF-8 turns line breaks, quotes and non-ASCII characters into plain ASCII, for
    // example "a=1" into "YT0x". Both step kinds carry the encoded text; RUN_CODE also carries a
    // flag that says so.
    const QString encoded = QString::fromLatin1(custom_code.toUtf8().toBase64());
    Step step;
    if (is_sql) {
        // Thrown before the engine configuration is changed or a step is run, so a missing table
        // name leaves the tab as it was.
        if (sql_table_name.isEmpty())
            throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No SQL able name defined"));
        step = Step(StepType::NODE_RUN_SQL, {{StepParam::CODE_BLOCK, encoded}, {StepParam::TABLE_NAME, sql_table_name}});
        // Must come before _run_step, so that the engine type is already suitable when the SQL
        // step starts.
        _update_engine_conf_to_sql_compatible_if_needed();
    } else {
        step = Step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, encoded}, {StepParam::CODE_BLOCK_IS_ENCODED, true}});
    }
    // Only ever switches the flag on; a false argument leaves the step's own setting alone. It is
    // set before the two calls below so that both receive the same step.
    if (run_on_node) step.run_on_node = true;
    // Code the user wrote in this worksheet is theirs: a resend, reload or re-sampling never asks about it.
    wsm->trust_user_steps({step});
    _run_step(step);
}

// Moves PANDAS and AUTO to DASK, and RAPIDS to RAPIDS_DASK; other types stay, and without a
// configuration nothing happens. The new EngConf is built from the type alone, so no other setting
// of the old one is carried over, and code still holding the old shared pointer keeps seeing the
// old type.
void WSTab::_update_engine_conf_to_sql_compatible_if_needed() {
    if (!node_eng_conf) return;
    const vantoracore::VNTEng kind = node_eng_conf->eng_type;
    if (kind == vantoracore::VNTEng::PANDAS || kind == vantoracore::VNTEng::AUTO)
        node_eng_conf = std::make_shared<vantoracore::EngConf>(vantoracore::VNTEng::DASK);
    else if (kind == vantoracore::VNTEng::RAPIDS)
        node_eng_conf = std::make_shared<vantoracore::EngConf>(vantoracore::VNTEng::RAPIDS_DASK);
}
