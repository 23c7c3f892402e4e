#include "dialogs/group_by_dialog.h"

#include "base/icon_store.h"
#include "base/shared.h"
#include "base/uncaught.h"
#include "ui_ui_group_by_form.h"

#include <QComboBox>

GroupByDialog::GroupByDialog(QWidget* parent_, const QStringList& arr_all_columns_,
                             const QStringList& arr_numeric_columns_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_group_by_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->groupby_columns_icon());
    change_font_size(ui->groupByHeaderLabel, FontChange{.increment_size = 1});
    change_font_size(ui->summaryHeaderLabel, FontChange{.increment_size = 1});
    arr_all_columns = arr_all_columns_;
    arr_numeric_columns = arr_numeric_columns_;

    // The form's "Select" stays item 0 and current; handlers are connected after filling.
    last_group_by_id = 1;
    ui->groupBy1ComboBox->addItems(arr_all_columns);
    connect(ui->groupBy1ComboBox, &QComboBox::currentTextChanged, this,
            [this] { run_guarded([this] { __handle_group_by_combo(); }); });
    arr_group_by_combo.clear();

    last_summary_id = 1;
    ui->summary1ComboBox->addItems(arr_numeric_columns);
    connect(ui->summary1ComboBox, &QComboBox::currentTextChanged, this,
            [this] { run_guarded([this] { __handle_summary_combo(); }); });

    ui->summaryMethod1ComboBox->clear();
    ui->summaryMethod1ComboBox->addItems(VNTGenericUtil::get_aggregation_gui_options());
    arr_summary_combo.clear();
    arr_summary_method_combo.clear();
}

GroupByDialog::~GroupByDialog() = default;

bool GroupByDialog::is_no_choice(const QString& text) {
    return text.toLower().startsWith(QLatin1String("select"));
}

QComboBox* GroupByDialog::new_row_combo(QWidget* frame, const QString& object_name, const QString& tool_tip) {
    auto* combo = new QComboBox(frame);
    combo->setObjectName(object_name);
    fix_dark_mode(combo);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(QComboBox().sizePolicy().hasHeightForWidth());
    combo->setSizePolicy(policy);
    combo->setEditable(false);
    combo->setToolTip(tool_tip);
    combo->setToolTipDuration(5000);
    return combo;
}

void GroupByDialog::__add_group_by_combo() {
    ++last_group_by_id;
    const int n = last_group_by_id;
    QComboBox* combo = new_row_combo(
        ui->groupByFrame, QStringLiteral("group_by_combo_%1").arg(n),
        QStringLiteral("Group by this column, after grouping by with the previous %1 columns").arg(n - 1));
    combo->addItem(SELECT_OPTIONAL);
    combo->addItems(arr_all_columns);
    // Connected only now, so filling the combo adds no row.
    connect(combo, &QComboBox::currentTextChanged, this, [this] { run_guarded([this] { __handle_group_by_combo(); }); });
    arr_group_by_combo.append(combo);
    ui->groupByLayout->addWidget(combo);
}

void GroupByDialog::__add_summary_combos() {
    ++last_summary_id;
    const int n = last_summary_id;
    QComboBox* column_combo = new_row_combo(
        ui->summaryFrame, QStringLiteral("summary_combo_%1").arg(n),
        QStringLiteral("Column to summarize (aggregate) \nOnly showing numeric columns"));
    column_combo->addItem(SELECT_OPTIONAL);
    column_combo->addItems(arr_numeric_columns);
    connect(column_combo, &QComboBox::currentTextChanged, this,
            [this] { run_guarded([this] { __handle_summary_combo(); }); });
    arr_summary_combo.append(column_combo);

    QComboBox* method_combo = new_row_combo(ui->summaryFrame, QStringLiteral("summary_method_combo_%1").arg(n),
                                            QStringLiteral("Summary (aggregation) method"));
    method_combo->addItems(VNTGenericUtil::get_aggregation_gui_options());
    arr_summary_method_combo.append(method_combo);

    ui->summaryGridLayout->addWidget(column_combo, n - 1, 0, 1, 1);
    ui->summaryGridLayout->addWidget(method_combo, n - 1, 1, 1, 1);
}

void GroupByDialog::__handle_group_by_combo() {
    // Only the last row decides: at most one trailing empty row, and rows are never removed.
    if (arr_group_by_combo.isEmpty() || !is_no_choice(arr_group_by_combo.last()->currentText())) __add_group_by_combo();
}

void GroupByDialog::__handle_summary_combo() {
    if (arr_summary_combo.isEmpty() || !is_no_choice(arr_summary_combo.last()->currentText())) __add_summary_combos();
}

std::pair<QStringList, GroupByAggregations> GroupByDialog::get_dialog_output() const {
    QStringList arr_group_by;
    GroupByAggregations dict_aggregations;

    QList<QComboBox*> group_by_combos{ui->groupBy1ComboBox};
    group_by_combos.append(arr_group_by_combo);
    for (const QComboBox* combo : group_by_combos)
        if (!is_no_choice(combo->currentText())) arr_group_by.append(combo->currentText());

    // Same column in several rows: its codes collect in row order, repeats kept.
    auto add = [&](const QComboBox* column_combo, const QComboBox* method_combo) {
        const QString column = column_combo->currentText();
        if (is_no_choice(column)) return;
        dict_aggregations[column].append(VNTGenericUtil::aggregation_gui_to_code_text(method_combo->currentText()));
    };
    add(ui->summary1ComboBox, ui->summaryMethod1ComboBox);
    for (qsizetype i = 0; i < arr_summary_combo.size(); ++i) add(arr_summary_combo.at(i), arr_summary_method_combo.at(i));
    return {arr_group_by, dict_aggregations};
}
