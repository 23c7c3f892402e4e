#pragma once
// The filter dialog: a builder row (column, condition, value) that appends clauses to a free-text filter,
// and the check list of a column's distinct values that the builder's "..." button opens.
#include "base/highlighters.h"
#include "base/vnt_dialog.h"

#include "vantoracore/value.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class ui_filter_form;
class ui_pick_values_form;
}  // namespace Ui
class QListWidgetItem;

// Hands a column's distinct values to the one who asked.
using UniqueValueReceiver = std::function<void(std::vector<vantoracore::Value> unique_values)>;
// The worksheet's source of a column's distinct values: asks for at most rows_to_return values of
// col_name and calls the receiver once with them before it returns, on the calling (GUI) thread. A failure
// throws, and the receiver is not called.
using UniqueValueProvider = std::function<void(const QString& col_name, qint64 rows_to_return,
                                               const UniqueValueReceiver& unique_value_receiver)>;

// A check list of one column's distinct values under a "Select All" row. The opener runs it with exec() and
// reads the checked rows from ui->listWidget, rows 1 on.
class PickUniqueValueDialog : public VNTDialog {
    Q_OBJECT
public:
    // Item data role of a value row: true when the row stands for a missing value (its text is "Blank").
    static constexpr int MISSING_VALUE_ROLE = Qt::UserRole + 1;

    // Calls the provider before it returns; whatever the provider or the sort throws reaches the caller.
    PickUniqueValueDialog(QWidget* parent, UniqueValueProvider unique_value_provider, const QString& selected_column);
    ~PickUniqueValueDialog() override;

    std::unique_ptr<Ui::ui_pick_values_form> ui;
    UniqueValueProvider unique_value_provider;
    QString selected_column;
    std::vector<vantoracore::Value> unique_values;  // sorted once received

    // The receiver handed to the provider; builds the rows.
    void _on_unique_value_received(std::vector<vantoracore::Value> unique_values);

    // A value row's text: "Blank" for a missing value, else the frame's text of the value.
    static QString value_row_text(const vantoracore::Value& value);
    // Missing values first, then by kind (booleans, numbers, texts, date-times, durations), then by value.
    static bool value_less(const vantoracore::Value& a, const vantoracore::Value& b);

private:
    void _on_list_widget_clicked(QListWidgetItem* item);
};

class FilterDialog : public VNTDialog {
    Q_OBJECT
public:
    static inline const QString SELECT_COLUMN = QStringLiteral("Select column");

    // cell_value: the clicked cell's value (an empty cell as the text "BLANK"), or none. col_type_list holds
    // the pandas dtype name of each column of column_list, in the same order.
    FilterDialog(QWidget* parent, UniqueValueProvider unique_value_provider, const QString& selected_column,
                 const std::optional<vantoracore::Value>& cell_value, const QStringList& column_list,
                 const QStringList& col_type_list);
    ~FilterDialog() override;

    std::unique_ptr<Ui::ui_filter_form> ui;
    UniqueValueProvider unique_value_provider;
    QStringList arr_column;
    QStringList arr_type;
    QString selected_column;
    QString selected_column_type;
    std::optional<vantoracore::Value> selected_cell_value;
    // Colours ui->filterTextEdit; owned by its document.
    QPointer<VNTHighlighter> highlighter;

    // A type text begins with "object" or "date": its values are written between single quotes.
    static bool is_quoted_kind(const QString& col_type);

private:
    void _on_column_name_changed();
    void _on_filter_condition_changed();
    void _on_tip_button();
    void _on_ok();
    void _on_add();
    void _on_pick_value();
    void _pick_value();
    void _set_date_edit_value();
};
