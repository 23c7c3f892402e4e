#pragma once
// Group-by columns and per-column summary methods, in rows that grow as they are filled: a new empty
// row appears below the last one as soon as the last one gets a column. After an accepted exec() the
// caller reads get_dialog_output().
#include "base/vnt_dialog.h"

#include "vantoracore/step.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

namespace Ui {
class ui_group_by_form;
}
class QComboBox;

// Summary column -> aggregation codes, keys in the order the user chose them: the order of the summary
// columns in the result follows it, so a sorting map must not be used here.
using GroupByAggregations = vantoracore::OrderedMap<QString, QStringList>;

class GroupByDialog : public VNTDialog {
    Q_OBJECT
public:
    // Placeholder of every added column combo; any text starting with "select" (any case) means "no choice".
    static inline const QString SELECT_OPTIONAL = QStringLiteral("Select (optional)");

    GroupByDialog(QWidget* parent, const QStringList& arr_all_columns, const QStringList& arr_numeric_columns);
    ~GroupByDialog() override;

    // (group-by columns in row order, summary column -> aggregation codes in insertion order).
    std::pair<QStringList, GroupByAggregations> get_dialog_output() const;

    std::unique_ptr<Ui::ui_group_by_form> ui;
    QStringList arr_all_columns;
    QStringList arr_numeric_columns;
    int last_group_by_id = 1;
    QList<QComboBox*> arr_group_by_combo;  // added rows only; owned by groupByFrame
    int last_summary_id = 1;
    QList<QComboBox*> arr_summary_combo;         // added rows only; owned by summaryFrame
    QList<QComboBox*> arr_summary_method_combo;  // same rows as arr_summary_combo, index for index

private:
    void __add_group_by_combo();
    void __add_summary_combos();
    void __handle_group_by_combo();
    void __handle_summary_combo();

    static bool is_no_choice(const QString& text);
    QComboBox* new_row_combo(QWidget* frame, const QString& object_name, const QString& tool_tip);
};
