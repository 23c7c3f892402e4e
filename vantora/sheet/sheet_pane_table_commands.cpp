// Column commands: the quick cell filter, sort, type conversion, group-by and join. Each collects the
// user's choice on the GUI thread and hands its steps to the step runner; none of them catches errors
// (the action table's guard takes what escapes).
#include "sheet/sheet_pane.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/vnt_dialog.h"
#include "dialogs/group_by_dialog.h"
#include "dialogs/join_dialog.h"
#include "dialogs/sort_dialog.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/filter_lang.h"
#include "vantoracore/step.h"
#include "vantoracore/value.h"
#include "vantoracore/worksheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QInputDialog>
#include <QLineEdit>

using vantoracore::ConnConfFactory;
using vantoracore::ConnConfPtr;
using vantoracore::DataFrame;
using vantoracore::FilterText;
using vantoracore::InMemoryConnConf;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vantoracore::Value;
using vantoracore::VariantOrderedMap;
using vantoracore::VNTConn;
using vantoracore::VNTEng;

namespace {

// Written bare in a filter in place of a missing cell's value, even in a text column, where other
// values are quoted.
const QString BLANK = QStringLiteral("BLANK");

// The pandas dtype texts that count as numbers for a summary (the nullable Int64/Float64 do not).
bool is_numeric_type_text(const QString& type_text) {
    // The prefixes cover every width, so int8 and int64 both pass. The comparison is
    // case-sensitive, which is what keeps Int64 out. bool and datetime64 texts fail too, so
    // on_group_by does not list those columns as numeric.
    return type_text.startsWith(QLatin1String("int")) || type_text.startsWith(QLatin1String("uint")) ||
           type_text.startsWith(QLatin1String("float"));
}

// on_join applies this to both sides and goes on only when they agree: two local sources or two
// that are not.
bool is_local_kind(VNTConn kind) { return kind == VNTConn::IN_MEMORY || kind == VNTConn::LOCAL_FILE; }

}  // namespace

// ---- quick cell filter

void WSTab::_quick_filter(const QString& op, const std::optional<QString>& col_name_to_use,
                          const std::optional<double>& value_to_use) {
    // Built in one of two ways: from a column and number the caller passes, or from the cell last
    // clicked in the grid. Both end in the same RUN_FILTER step.
    QString expression;
    if (col_name_to_use) {
        // A histogram bin boundary: written as it is, never quoted.
        const QString value = value_to_use ? Value::from_double(*value_to_use).text() : QString();
        expression = FilterText::col_ref(*col_name_to_use) + QLatin1Char(' ') + op + QLatin1Char(' ') + value;
    } else {
        const auto ws = wsm->ws();
        const std::vector<vantoracore::ColViewStat> stats = ws->col_view_stat_list();
        // The click is stored as a view index, which differs from the frame's column order once
        // columns are moved. The position of the matching entry is the frame column: with view
        // indexes 2, 0, 1 and a click on 0, col becomes 1.
        int col = -1;
        for (std::size_t k = 0; k < stats.size(); ++k) {
            if (stats[k].view_index == table_cell_click_column_index) {
                col = static_cast<int>(k);
                break;
            }
        }
        // No entry has the clicked view index: nothing runs, and the stored click stays as it was.
        if (col < 0) return;
        // Type, name and cell are all read from this one frame, so they belong together.
        const DataFrame df = ws->df();
        const QString type_text = df.dtype_name(col);  // IndexError when the view list is ahead of the frame
        const QString col_name = df.columns().at(col);
        const qint64 row = table_cell_click_row_index;
        const Value cell = df.value(row, col);
        // value_text applies the column's widening ("3.0" in an int column that had a missing value).
        const QString value = cell.is_missing() ? BLANK : df.value_text(row, col);
        // A category's cells are labels: written bare, every category filter would be refused. A true/false
        // column with a blank reads "object" as pandas names it; its values are True and False all the same.
        const bool quoted = ((type_text.startsWith(QLatin1String("object")) && df.dtype(col) != vantoracore::DType::Bool) || type_text.startsWith(QLatin1String("date")) ||
                             type_text.startsWith(QLatin1String("category"))) &&
                            value != BLANK;
        // For ==, a cell Paris in an object column goes through FilterText::quote, while 42 in an
        // int64 column is written as it is. The "date" prefix also covers datetime64, so dates are
        // quoted.
        expression = FilterText::col_ref(col_name) + QLatin1Char(' ') + op + QLatin1Char(' ') +
                     (quoted ? FilterText::quote(value) : value);
    }
    // Cleared for both ways in, and before the run: a filter changes which rows the grid shows, so
    // the old indexes would point at other cells.
    table_cell_click_row_index = -1;
    table_cell_click_column_index = -1;
    // The filter is added as a step instead of changing the frame here, so the runner decides
    // between a local run and the worker and keeps the two step lists matched.
    _run_step(Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QVariant(expression)}}));
}

// Removing a value is a filter that keeps the rest, hence != with the clicked cell's value.
void WSTab::_on_filter_to_remove() { _quick_filter(QStringLiteral("!=")); }
void WSTab::_on_filter_to_show() { _quick_filter(QStringLiteral("==")); }
// In the ordering filters the clicked cell is the right-hand operand: clicking 10 with < keeps the
// rows below 10, and <= keeps 10 as well.
void WSTab::_on_filter_to_show_l() { _quick_filter(QStringLiteral("<")); }
void WSTab::_on_filter_to_show_le() { _quick_filter(QStringLiteral("<=")); }
void WSTab::_on_filter_to_show_g() { _quick_filter(QStringLiteral(">")); }
void WSTab::_on_filter_to_show_ge() { _quick_filter(QStringLiteral(">=")); }

// ---- sort

void WSTab::on_sort_column(bool quick_sort, bool quick_sort_is_ascending) {
    if (!_ws_ready_check()) return;
    const QStringList selected = get_selected_columns(false);
    // The limit is on the columns selected in the grid and applies before either path, so it also
    // stops the dialog from opening: 5 pass, 6 are refused.
    if (selected.size() > 5) {
        message_box->error(QStringLiteral("Please select 5 or less columns to sort."), {.user_error = true});
        return;
    }
    const QStringList all_columns = wsm->ws()->df().columns();
    QStringList keys;
    QList<bool> ascending;
    if (quick_sort) {
        keys = selected;
        // One direction for all keys: two selected columns with quick_sort_is_ascending false give
        // [false, false]. With no selection both lists are empty and the check below ends the
        // command.
        ascending = QList<bool>(selected.size(), quick_sort_is_ascending);
    } else {
        SortDialog dialog(main_frame(), all_columns, selected);
        if (!dialog.exec()) return;
        // The two lists are matched by position: ascending[i] is the direction of keys[i].
        keys = dialog.arr_selected_col_name;
        ascending = dialog.arr_asc;
    }
    // Nothing to sort by: no step, and the earlier sorts stay.
    if (keys.isEmpty()) return;
    // Step parameters are QVariants, so the directions are rewrapped one by one in the same order,
    // which keeps them aligned with the keys.
    QVariantList ascending_list;
    for (bool asc : ascending) ascending_list << asc;
    // The key list has to carry the whole order wanted, since nothing of an earlier sort is
    // combined with it: sorting by A and later by B leaves a sort by B alone.
    Step step(StepType::SORT, {{StepParam::COLUMN_LIST, QVariant(keys)}, {StepParam::ASCENDING_LIST, QVariant(ascending_list)}});
    // The worksheet keeps one sort: earlier SORT steps leave the list, once this one has succeeded.
    _run_step(step, false, std::nullopt, StepRunExtras{.on_done = {}, .replace_earlier_sorts = true});
}

// ---- type conversion

void WSTab::on_convert_column_type() {
    if (!_ws_ready_check()) return;
    // Two things below depend on these texts: the preselection picks an entry by its position, and
    // the words before the bracket are sent as the step's column type. Reordering or rewording an
    // entry changes one or the other.
    const QStringList type_items = {
        QStringLiteral("Text (ABC)"),
        QStringLiteral("Integer (123)"),
        QStringLiteral("Decimal (123.45)"),
        QStringLiteral("Date Time (%1)").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
        QStringLiteral("Boolean (True/False)"),
    };
    const QStringList selected = get_selected_columns(false);
    if (selected.isEmpty()) {
        message_box->error(QStringLiteral("Please select column(s) to change data type."), {.user_error = true});
        return;
    }
    // The steps run only after the last dialog, so each dialog preselects from the types as they
    // were before this command.
    const DataFrame df = wsm->ws()->df();
    std::vector<Step> steps;
    for (const QString& col_name : selected) {
        const QString type_text = df.dtype_name(col_name);
        // Position in type_items to preselect. int64 gives 1, Integer. A type that no branch
        // matches, such as category or the nullable Int64, stays at 0, Text.
        int index = 0;
        if (type_text == QLatin1String("object")) index = 0;
        else if (type_text.startsWith(QLatin1String("int")) || type_text.startsWith(QLatin1String("uint"))) index = 1;
        else if (type_text.startsWith(QLatin1String("float"))) index = 2;
        else if (type_text.startsWith(QLatin1String("datetime"))) index = 3;
        else if (type_text == QLatin1String("bool")) index = 4;
        QInputDialog dialog(main_frame());
        dialog.setWindowTitle(QStringLiteral("Convert Data Type"));
        dialog.setLabelText(QStringLiteral("[") + col_name + QStringLiteral("] new data type:"));
        dialog.setComboBoxItems(type_items);
        // With free typing off, the answer is one of type_items and so has the bracket that the
        // cut below looks for.
        dialog.setComboBoxEditable(false);
        // Set after the items, because the entry is selected by its text. The date entry contains
        // the current time, but type_items was built once, so the text still matches.
        dialog.setTextValue(type_items.value(index));
        // Wide enough for its whole title, not cut to "Convert Da…".
        VNTDialog::open_with_whole_title(&dialog);
        // Cancel skips this column only: with three columns and the second cancelled, two steps
        // are run.
        if (dialog.exec() != QDialog::Accepted) continue;
        const QString item = dialog.textValue();
        // The 1 taken off drops the space before the bracket: in "Integer (123)" the bracket is at
        // 8, so left(7) gives "Integer". "Date Time" keeps its inner space.
        const QString type_word = item.left(item.indexOf(QLatin1Char('(')) - 1);
        steps.emplace_back(StepType::CHANGE_COLUMN_TYPE,
                           Step::Params{{StepParam::COLUMN_NAME, QVariant(col_name)}, {StepParam::COLUMN_TYPE, QVariant(type_word)}});
    }
    // Every dialog was cancelled. An empty list passed on would still start a job.
    if (steps.empty()) return;
    // Run as one batch, so the undo history, the grid refresh and the result message are handled
    // once and not per column.
    _run_step_list(steps);
}

// ---- group-by

void WSTab::on_group_by() {
    if (!_ws_ready_check()) return;
    const DataFrame df = wsm->ws()->df();
    const QStringList all_columns = df.columns();
    // Collected by position, so the dialog gets the numeric columns in frame order.
    QStringList numeric_columns;
    for (int i = 0; i < all_columns.size(); ++i)
        if (is_numeric_type_text(df.dtype_name(i))) numeric_columns << all_columns.at(i);

    GroupByDialog dialog(main_frame(), all_columns, numeric_columns);
    if (!dialog.exec()) return;
    const auto [group_by, aggregations] = dialog.get_dialog_output();
    // Checked after the dialog has closed, so a missing choice ends the command and the user opens
    // the dialog again.
    if (group_by.isEmpty()) {
        message_box->error(QStringLiteral("Please select one or more columns to group by."), {.user_error = true});
        return;
    }
    if (aggregations.empty()) {
        message_box->error(QStringLiteral("Please select one or more columns to summarize (aggregate)."),
                           {.user_error = true});
        return;
    }
    VariantOrderedMap agg_dict;
    // Each summarized column maps to the list of codes chosen for it, so one column can have
    // several summaries.
    for (const auto& [col, codes] : aggregations) agg_dict.insert(col, QVariant(codes));
    Step step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QVariant(group_by)},
                                   {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(agg_dict)}});
    // The worker reads a larger sample: the summary the user sees comes from there.
    const auto settings = sampling_settings();
    // Needs a worker, both sample sizes set and the worker's strictly larger: 100000 against 10000
    // goes to the worker, equal sizes do not.
    if (node && settings && settings->sample_size_node && settings->sample_size_app &&
        static_cast<double>(*settings->sample_size_node) > *settings->sample_size_app) {
        show_status_bar(QStringLiteral("Waiting for group by result from Ruzid Ivedur since it has more rows.."));
        // Has to be set before _run_step, which copies the step into its list.
        step.run_on_node = true;
    }
    _run_step(step);
}

// ---- join

void WSTab::on_join() {
    if (!_ws_ready_check()) return;
    const auto wsm_list = app_status->get_active_wsm_list();
    if (wsm_list.size() < 2) {
        popup_error(QStringLiteral("Please open another worksheet to join with."), {.user_error = true});
        return;
    }
    const QStringList selected = get_selected_columns(false);
    // Only the first selected column is offered as the key; further ones are ignored.
    const std::optional<QString> preselected = selected.isEmpty() ? std::nullopt : std::optional<QString>(selected.first());

    JoinDialog dialog(main_frame(), tab_name(), wsm_list, preselected);
    if (!dialog.exec()) return;
    // The form's widgets by their object names.
    const auto combo = [&dialog](const char* name) { return dialog.findChild<QComboBox*>(QLatin1String(name)); };
    // The strings must stay equal to the object names the dialog gives its widgets, since
    // findChild looks them up at run time and the compiler cannot check them. The widgets can
    // still be read after exec because the dialog lives until this method returns.
    QComboBox* join_technique_combo = combo("join_technique_combo");
    QComboBox* left_col_combo = combo("left_col_combo");
    QComboBox* right_col_combo = combo("right_col_combo");
    QComboBox* right_ws_combo = combo("right_ws_combo");
    auto* suffix_edit = dialog.findChild<QLineEdit*>(QStringLiteral("suffix_edit"));
    auto* add_summary_check = dialog.findChild<QCheckBox*>(QStringLiteral("add_summary_check"));

    // Reduced to a lower-case word for the comparisons below and for the step: "Cross (Cartesian)"
    // is cut at the bracket and trimmed to "cross".
    QString technique = join_technique_combo->currentText().toLower();
    if (const qsizetype paren = technique.indexOf(QLatin1Char('(')); paren >= 0) technique = technique.left(paren).trimmed();

    // Empty when no engine is configured, and then the engine-specific questions below are
    // skipped.
    const std::optional<VNTEng> eng = node_eng_conf ? std::optional<VNTEng>(node_eng_conf->eng_type) : std::nullopt;
    // True only on an explicit Yes. No is the default button, so pressing Enter declines.
    const auto ask = [this](const QString& title, const QString& msg) {
        return message_box->question(msg, {.title = title,
                                           .buttons = message_box->Yes | message_box->No,
                                           .default_button = message_box->No}) == message_box->Yes;
    };

    // A warning, not a refusal: Yes goes on with the right join, anything else ends the command
    // with no step run.
    if (technique == QLatin1String("right") && eng && (*eng == VNTEng::RAPIDS || *eng == VNTEng::RAPIDS_DASK)) {
        if (!ask(QStringLiteral("Right Join?"),
                 vantoracore::vnt_eng_name(*eng) +
                     QStringLiteral(" might not execute right join..\n\nWould you like to try it anyways?")))
            return;
    }
    const bool cross = technique == QLatin1String("cross");

    // The key is the entry's data, not its visible text, so an entry without data counts as
    // nothing selected. A cross join has no keys and may pass with none.
    const QVariant left_data = left_col_combo->currentData();
    QString left_key = left_data.isValid() ? left_data.toString() : QString();
    if (left_key.isEmpty() && !cross) {
        popup_error(QStringLiteral("Please select left worksheet column to join on"), {.user_error = true});
        return;
    }
    const QVariant right_data = right_col_combo->currentData();
    QString right_key = right_data.isValid() ? right_data.toString() : QString();
    if (right_key.isEmpty() && !cross) {
        popup_error(QStringLiteral("Please select right worksheet column to join on"), {.user_error = true});
        return;
    }
    QString suffix = suffix_edit->text();
    if (suffix.isEmpty()) suffix = QStringLiteral("_right");
    const bool add_summary = add_summary_check->isChecked();

    if (cross) {
        // On an engine other than PANDAS or AUTO the user answers two questions, this one and the
        // size warning, and both need a Yes.
        if (eng && *eng != VNTEng::PANDAS && *eng != VNTEng::AUTO) {
            if (!ask(QStringLiteral("Cross Join?"),
                     vantoracore::vnt_eng_name(*eng) +
                         QStringLiteral(" engine might not execute Cross (Cartesian) join\n\nWould you like to try it anyways?")))
                return;
        }
        // The combos may still hold columns picked before the technique was changed to cross; the
        // step must not carry them as keys.
        left_key.clear();
        right_key.clear();
        // The product grows quickly: 10,000 left rows and 5,000 right rows give 50,000,000.
        if (!ask(QStringLiteral("Cross Join?"),
                 QStringLiteral("Cross (Cartesian) join is rarely used and will result in:\n( left rows count x right row "
                                "count )\nnumber of rows, and quite often it will be too big to fit in memory.\n\nWould you "
                                "like to continue with cross join operation?")))
            return;
    }

    const QVariant right_ws_data = right_ws_combo->currentData();
    if (!right_ws_data.isValid() || right_ws_data.toString().isEmpty()) {
        popup_error(QStringLiteral("Please select the worksheet to join with."), {.user_error = true});
        return;
    }
    const QString right_ws_name = right_ws_data.toString();

    // right_conf, right_wsm and right_df are settled together by the first candidate with a usable
    // source. right_open is set earlier, on the name match alone, so the two failures below get
    // different messages.
    ConnConfPtr right_conf;
    std::shared_ptr<vantoracore::WorksheetManager> right_wsm;
    DataFrame right_df;
    bool right_open = false;
    // A candidate with the right name but no source does not end the search; a later one with the
    // same name is still tried.
    for (const auto& candidate : wsm_list) {
        if (!candidate || candidate->tab_name() != right_ws_name) continue;
        right_open = true;
        const auto ws = candidate->ws();
        const DataFrame original = ws->original_df();
        // The original frame is preferred, and the current one is used only when there is no valid
        // original.
        const DataFrame frame = original.is_valid() ? original : ws->df();
        QVariant source;
        // An export step takes precedence over the LOAD step. If it carries no connection the
        // candidate is passed over, with no fallback to LOAD.
        if (const std::optional<Step> export_step = ws->export_data_step()) {
            source = export_step->step_params.value(StepParam::CONN_CONF);
        } else {
            // Only the first LOAD step counts, even if it has no connection.
            for (const Step& s : ws->step_list()) {
                if (s.step_type != StepType::LOAD) continue;
                source = s.step_params.value(StepParam::CONN_CONF);
                break;
            }
        }
        if (!source.isValid() || source.isNull()) continue;
        right_conf = ConnConfFactory::create_or_get(source);
        if (!right_conf) continue;
        right_wsm = candidate;
        right_df = frame;
        break;
    }
    if (!right_open) {
        popup_error(QStringLiteral("Worksheet ") + right_ws_name + QStringLiteral(" is no longer open."), {.user_error = true});
        return;
    }
    if (!right_conf) {
        popup_error(QStringLiteral("Could not find where the data of ") + right_ws_name +
                        QStringLiteral(" was read from, so it cannot be joined."),
                    {.user_error = true});
        return;
    }

    // A left worksheet without a connection counts as not local, so joining it with a local right
    // one is refused below.
    const bool left_local = conn_conf && is_local_kind(conn_conf->conn_type);
    const bool right_local = is_local_kind(right_conf->conn_type);
    if (!left_local && right_local) {
        popup_error(QStringLiteral("Since Left worksheet is loaded using a Ruzid Ivedur, Right worksheet also needs to be "
                                   "read using Ruzid Ivedur.\n\nPlease consider temporarily uploading the file to a Ruzid "
                                   "Ivedur location. Such as: Node file, S3 etc."),
                    {.user_error = true});
        return;
    }
    if (left_local && !right_local) {
        popup_error(QStringLiteral("Since Right worksheet is loaded using a Ruzid Ivedur, left worksheet also needs to be "
                                   "read using Ruzid Ivedur.\n\nPlease consider temporarily uploading it to a Ruzid Ivedur "
                                   "location. Such as: Node file, S3 etc."),
                    {.user_error = true});
        return;
    }
    // A local file travels as the right worksheet's own frame (an immutable handle, not a copy).
    if (right_conf->conn_type == VNTConn::LOCAL_FILE)
        right_conf = std::make_shared<InMemoryConnConf>(right_df, right_conf->ws_uuid);

    const QString right_name = right_wsm->tab_name();
    // The step holds the connection through a shared pointer, so it stays valid after this method
    // returns.
    Step step(StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue(right_conf)},
                               {StepParam::RIGHT_WS_UUID, QVariant(right_wsm->ws()->ws_uuid())},
                               {StepParam::RIGHT_WS_NAME, QVariant(right_name)},
                               {StepParam::LEFT_KEY_COLUMN_NAME, QVariant(left_key)},
                               {StepParam::RIGHT_KEY_COLUMN_NAME, QVariant(right_key)},
                               {StepParam::JOIN_TECHNIQUE, QVariant(technique)},
                               {StepParam::JOIN_SUFFIX_FOR_OVERLAP, QVariant(suffix)},
                               {StepParam::JOIN_SUMMARY_COLUMN, QVariant(add_summary)}});
    // The key is left out entirely when no engine is configured, instead of being stored empty.
    if (node_eng_conf) step.step_params.insert(StepParam::NODE_ENG_CONF, QVariant::fromValue(*node_eng_conf));

    const QString left_name = wsm->tab_name();
    // The false marks this as a new action, not an undo or redo, so the runner clears the undo
    // history. The message is for the end of the run.
    _run_step(step, false, QStringLiteral("Join ") + left_name + QStringLiteral(" with ") + right_name + QStringLiteral(" finished."));
    // _run_step does not wait for the job it starts, so this can be shown while the join is still
    // going.
    show_status_bar(QStringLiteral("Starting join ") + left_name + QStringLiteral(" with ") + right_name);
}
