#pragma once
// Up to five sort keys, each a column and a direction. After an accepted exec() the caller reads
// arr_selected_col_name and arr_asc, index for index.
#include "base/vnt_dialog.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace Ui {
class ui_sort_form;
}
class QComboBox;

class SortDialog : public VNTDialog {
    Q_OBJECT
public:
    static inline const QString SELECT_COLUMN = QStringLiteral("Select column");

    // arr_selected_col_name: the columns to pre-fill, pair 1 first; names past the fifth are passed over.
    SortDialog(QWidget* parent, const QStringList& arr_all_column_names, const QStringList& arr_selected_col_name);
    ~SortDialog() override;

    std::unique_ptr<Ui::ui_sort_form> ui;
    QStringList arr_all_column_names;
    // In: the names to pre-fill. After OK: the chosen columns, one per pair that names a column.
    QStringList arr_selected_col_name;
    // After OK: true = ascending, one per entry of arr_selected_col_name.
    QList<bool> arr_asc;

    static void pre_populate_combo(QComboBox* column_combo, const QString& selected_col_name, QComboBox* sort_order_combo);
    void populate_column_combo(QComboBox* column_combo);
    void handle_column_combo(QComboBox* column_combo, QComboBox* sort_order_combo);

private:
    void _on_ok();
    QComboBox* column_combo(int pair) const;
    QComboBox* sort_order_combo(int pair) const;
};
