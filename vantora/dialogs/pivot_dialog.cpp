#include "dialogs/pivot_dialog.h"

#include "base/icon_store.h"
#include "ui_ui_pivot_form.h"

QuickPivotDialog::QuickPivotDialog(QWidget* parent_, const QStringList& arr_all_columns,
                                   const QStringList& arr_numeric_columns, const QStringList& arr_selected_columns)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_pivot_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->quick_pivot_icon());
    const qsizetype n = arr_selected_columns.size();

    // Level k takes s_k once more than k columns are selected (the last one is kept for the summary),
    // except level 1, which a single selected column fills.
    QComboBox* levels[] = {ui->groupByL1ComboBox, ui->groupByL2ComboBox, ui->groupByL3ComboBox, ui->groupByL4ComboBox,
                           ui->groupByL5ComboBox};
    const qsizetype thresholds[] = {0, 2, 3, 4, 5};
    for (int level = 0; level < 5; ++level) {
        levels[level]->addItems(arr_all_columns);
        if (n > thresholds[level]) levels[level]->setCurrentText(arr_selected_columns.at(level));
    }

    ui->columnLabelComboBox->addItems(arr_all_columns);
    if (n > 6) ui->columnLabelComboBox->setCurrentText(arr_selected_columns.at(5));

    ui->summaryColumnComboBox->addItems(arr_numeric_columns);
    if (n < 2) return;
    const QString col_for_summary = arr_selected_columns.last();
    if (arr_numeric_columns.contains(col_for_summary)) ui->summaryColumnComboBox->setCurrentText(col_for_summary);
}

QuickPivotDialog::~QuickPivotDialog() = default;
