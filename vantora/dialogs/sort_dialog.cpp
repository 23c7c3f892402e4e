/*
 * Maps five pairs of combo boxes to two parallel lists, column names and directions. The
 * constructor fills the column combos and presets them from the names passed in; accepting empties
 * both lists and rebuilds them from the widgets in pair order. After a cancel the names are still
 * those passed in and arr_asc is empty.
 */
#include "dialogs/sort_dialog.h"

#include "base/icon_store.h"
#include "base/uncaught.h"
#include "ui_ui_sort_form.h"

SortDialog::SortDialog(QWidget* parent_, const QStringList& arr_all_column_names_,
                       const QStringList& arr_selected_col_name_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_sort_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->sort_column_icon());
    // After the form's connection to accept: one click accepts, then the lists are rebuilt, before exec() returns.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, [this] { run_guarded([this] { _on_ok(); }); });
    arr_all_column_names = arr_all_column_names_;
    arr_selected_col_name = arr_selected_col_name_;
    // Filling comes before presetting, because setCurrentText on a combo that is not editable
    // selects existing entries only. Three names preset pairs 1 to 3 and leave 4 and 5 on the
    // placeholder.
    for (int pair = 1; pair <= 5; ++pair) populate_column_combo(column_combo(pair));
    for (int i = 0; i < arr_selected_col_name.size() && i < 5; ++i)
        pre_populate_combo(column_combo(i + 1), arr_selected_col_name.at(i), sort_order_combo(i + 1));
}

SortDialog::~SortDialog() = default;

// Pairs count from 1 to 5, so pair 1 is index 0.
QComboBox* SortDialog::column_combo(int pair) const {
    QComboBox* combos[] = {ui->columnComboBox_1, ui->columnComboBox_2, ui->columnComboBox_3, ui->columnComboBox_4,
                           ui->columnComboBox_5};
    return combos[pair - 1];
}

QComboBox* SortDialog::sort_order_combo(int pair) const {
    QComboBox* combos[] = {ui->sortOrderComboBox_1, ui->sortOrderComboBox_2, ui->sortOrderComboBox_3,
                           ui->sortOrderComboBox_4, ui->sortOrderComboBox_5};
    return combos[pair - 1];
}

void SortDialog::pre_populate_combo(QComboBox* column_combo, const QString& selected_col_name,
                                    QComboBox* sort_order_combo) {
    column_combo->setCurrentText(selected_col_name);
    sort_order_combo->setCurrentText(QStringLiteral("Sort A to Z"));
}

void SortDialog::populate_column_combo(QComboBox* combo) {
    // Added first, so it is the current entry of an untouched pair.
    combo->addItem(SELECT_COLUMN);
    combo->addItems(arr_all_column_names);
}

void SortDialog::handle_column_combo(QComboBox* combo, QComboBox* order_combo) {
    const QString name = combo->currentText();
    // A skipped pair adds to neither list, which keeps them in step: "city" Z to A in pair 1 and
    // "age" A to Z in pair 3 give [city, age] and [false, true].
    if (name == SELECT_COLUMN) return;
    arr_selected_col_name.append(name);
    arr_asc.append(order_combo->currentText() != QLatin1String("Sort Z to A"));
}

void SortDialog::_on_ok() {
    // The list still holds the preset names, and handle_column_combo appends.
    arr_selected_col_name.clear();
    arr_asc.clear();
    for (int pair = 1; pair <= 5; ++pair) handle_column_combo(column_combo(pair), sort_order_combo(pair));
}
