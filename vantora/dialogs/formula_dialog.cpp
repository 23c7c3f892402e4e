/*
 * Builds the text of a formula column from a catalogue of functions. The constructor fills the
 * function tree. Picking a function there makes it current_vnt_function and builds one grid row
 * per parameter, _build_function turns the filled rows into call text, _on_add_function puts that
 * text into the formula box, and _on_ok checks the result. The lists arr_param_label,
 * arr_param_combo and arr_param_test_label run in step, one entry per grid row, and two counters
 * say where the next row goes. The grid has to be built before a call can be written.
 */
#include "dialogs/formula_dialog.h"

#include "base/code_editors.h"
#include "base/highlighters.h"
#include "base/icon_store.h"
#include "base/uncaught.h"
#include "dialogs/formula_dialog_dates.h"
#include "dialogs/formula_dialog_form.h"

#include "vantoracore/data_prep.h"
#include "vantoracore/errors.h"
#include "vantoracore/filter_lang.h"
#include "vantoracore/log.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/utils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

using vantoracore::CoreError;
using vantoracore::DataPrepC;
using vantoracore::ErrorKind;
using vantoracore::Value;
using vantoracore::VNTFunction;

const QString FormulaDialog::UDF_TEMPLATE = QStringLiteral(
    "def udf_my_sine(some_number: float) -> float:\n"
    "    \"\"\"\n"
    "    (Optional) Describe what the UDF does here\n"
    "    :param some_number: The number to calculate Sine of\n"
    "    :return: Sine of given number\n"
    "    \"\"\"\n"
    "    import math\n"
    "\n"
    "    return math.sin(some_number)");

const QString FormulaDialog::UDF_HELP_TEXT = QStringLiteral(
    "Although you can code old school Python functions like: \n\ndef udf_my_function(i, j, k):\n\n"
    "We recommended you to define data types of parameters and the return value\n"
    "These are then used to hint the user for compatible types.\n\nSample:\n\n"
    "udf_xyz(i: int, j: float, k: bool) -> int:\n\n"
    "Supported types are:  int  float  str  bool  datetime\n\n"
    "For the rest of the types, you can leave data type empty (old school / dynamic)");

namespace {

// Marks a required parameter that was left unset: _build_function writes it on both sides of the
// parameter's name, _on_add_function looks for such pairs to replace them, and _on_ok asks before
// it accepts a formula that still holds one.
const QString kPlaceholder = QString(AppDef::FORMULA_MISSING_PARAM_PLACEHOLDER);

// The two prompts are entries of the editable combo box just like the columns, so only their text
// tells them apart from a real choice.
bool combo_has_value(const QString& text) {
    return !text.isEmpty() && text != FormulaDialog::SELECT_OR_TYPE && text != FormulaDialog::SELECT_OR_TYPE_OPTIONAL;
}

// A slot body: anything thrown goes to the uncaught-error hook, never into Qt.
template <typename F>
auto guarded(F f) {
    // Takes and drops whatever the signal sends, so one form of handler fits clicked(bool),
    // textChanged(QString) and the rest. f is captured by copy because the connection outlives the
    // statement that makes it.
    return [f](auto&&...) { run_guarded(f); };
}

}  // namespace

FormulaDialog::FormulaDialog(QWidget* parent, const vantoracore::DataFrame& data)
    : VNTDialog(parent), ui(std::make_unique<Ui_Formula_Form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->formula_icon());
    change_font_size(ui->addFunctionGroupBox, FontChange{.weight = QFont::Medium});
    change_font_size(ui->paramErrorLabel, FontChange{.weight = QFont::Bold});
    change_font_size(ui->formulaTextEdit, FontChange{.increment_size = 3, .family = QStringLiteral("Courier New")});

    // dpc has to exist before _populate_function_tree, which reads the catalogue through it, and
    // df before arr_column and row_count are taken from it.
    df = data;
    dpc = std::make_unique<DataPrepC>();

    ui->functionsTreeWidget->clear();
    _populate_function_tree();

    // An invalid frame counts as no columns and no rows: the dialog still opens, and the combo
    // boxes then offer only their prompt and typed values.
    arr_column = df.is_valid() ? df.columns() : QStringList();
    row_count = df.is_valid() ? df.row_count() : 0;

    // clicked comes from the mouse alone. _on_search_text_changed selects a row by program and
    // therefore calls the same handler itself.
    connect(ui->functionsTreeWidget, &QTreeWidget::clicked, this, guarded([this] { _handle_function_selection_change(); }));
    connect(ui->addFunctionPushButton, &QPushButton::clicked, this, guarded([this] { _on_add_function(); }));
    connect(ui->testFunctionUsingRowLineEdit, &QLineEdit::textChanged, this,
            guarded([this] { _on_test_function_row_no_edited(); }));
    connect(ui->prevRowTestFuncToolButton, &QToolButton::clicked, this,
            guarded([this] { _on_prev_row_for_test_func_clicked(); }));
    connect(ui->nextRowTestFuncToolButton, &QToolButton::clicked, this,
            guarded([this] { _on_next_row_for_test_func_clicked(); }));
    // textEdited is emitted for typing but not for setText, so a name that _on_add_function
    // generates does not count as the user's. Once the flag is set, _on_add_function leaves the
    // name alone.
    new_column_name_edited_by_user = false;
    connect(ui->newColumnNameLineEdit, &QLineEdit::textEdited, this, guarded([this] { _on_new_column_name_edited(); }));
    connect(ui->testFormulaUsingRowLineEdit, &QLineEdit::textChanged, this,
            guarded([this] { _on_test_formula_row_no_edited(); }));
    connect(ui->prevRowTestFormulaToolButton, &QToolButton::clicked, this,
            guarded([this] { _on_prev_row_for_test_formula_clicked(); }));
    connect(ui->nextRowTestFormulaToolButton, &QToolButton::clicked, this,
            guarded([this] { _on_next_row_for_test_formula_clicked(); }));
    // textChanged also fires when the text is set by program, so adding a function retests the
    // formula without a call of its own.
    connect(ui->formulaTextEdit, &QTextEdit::textChanged, this, guarded([this] { _on_final_formula_text_changed(); }));
    connect(ui->cancelPushButton, &QPushButton::clicked, this, guarded([this] { _on_cancel(); }));
    connect(ui->okPushButton, &QPushButton::clicked, this, guarded([this] { _on_ok(); }));

    ui->addFunctionGroupBox->hide();
    // A QLabel has no double-click signal, so eventFilter watches its events instead.
    ui->functionDescriptionLabel->installEventFilter(this);
    h_pref_v_fixed_size_policy = QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // The form's template row is never used: the grid builds its own rows.
    ui->param1Label->hide();
    ui->param1Label = nullptr;
    ui->param1ComboBox->hide();
    ui->param1ComboBox = nullptr;
    ui->paramTest1LineEdit->hide();
    ui->paramTest1LineEdit = nullptr;

    ui->paramErrorLabel->hide();
    ui->testFunctionDetailsFrame->hide();
    ui->testFunctionResultLabel->hide();

    // Leaves room for the row count and one more digit: 1500 rows are measured as 15000.
    const QString widest_row = QString::number(row_count) + QStringLiteral("0");
    const int row_field_width = QFontMetrics(ui->testFunctionUsingRowLineEdit->font()).horizontalAdvance(widest_row);
    ui->testFunctionUsingRowLineEdit->setMaximumWidth(row_field_width);

    connect(ui->testFunctionCheckBox, &QCheckBox::clicked, this,
            guarded([this] { _on_test_function_checkbox_clicked(); }));
    ui->testFunctionResultLabel->setText(QString());

    ui->testFormulaFrame->hide();
    ui->testFormulaUsingRowLineEdit->setMaximumWidth(row_field_width);
    connect(ui->testFormulaCheckBox, &QCheckBox::clicked, this,
            guarded([this] { _on_test_formula_checkbox_clicked(); }));
    ui->testFormulaResultLabel->setText(QStringLiteral(" "));

    connect(ui->searchLineEdit, &QLineEdit::textChanged, this, guarded([this] { _on_search_text_changed(); }));

    // The code editor is a child of the form's placeholder frame and fills it through a layout
    // without margins.
    udf_code_text_edit = new VNTCodeTextEdit(ui->codePlaceholderFrame, true);
    udf_code_text_edit->setObjectName(QStringLiteral("udf_code_text_edit"));
    code_box_layout = new QHBoxLayout(ui->codePlaceholderFrame);
    code_box_layout->setObjectName(QStringLiteral("code_box_layout"));
    code_box_layout->setContentsMargins(0, 0, 0, 0);
    code_box_layout->addWidget(udf_code_text_edit);

    ui->udfTestResultLabel->setText(UDF_HELP_TEXT);

    ui->udfGroupBox->hide();
    connect(ui->addUDFPushButton, &QPushButton::clicked, this, guarded([this] { _on_add_udf(); }));
    connect(ui->editUDFPushButton, &QPushButton::clicked, this, guarded([this] { _on_edit_udf(); }));
    connect(ui->deleteUDFPushButton, &QPushButton::clicked, this, guarded([this] { _on_delete_udf(); }));
    connect(ui->registerUDFPushButton, &QPushButton::clicked, this,
            guarded([this] { _on_register_or_update_udf(); }));
    connect(ui->ignoreUDFPushButton, &QPushButton::clicked, this, guarded([this] { _on_ignore_udf(); }));
    connect(ui->runUDFPushButton, &QPushButton::clicked, this, guarded([this] { _on_run_udf(); }));
    ui->editUDFPushButton->hide();
    ui->deleteUDFPushButton->hide();

    edit_udf_mode = false;
    adjustSize();
}

// The slots are lambdas with this as their context object, so disconnecting by receiver reaches
// them too. A null signal and a null method take in all of a child's connections to this dialog.
FormulaDialog::~FormulaDialog() {
    // Widgets die after this object's members: none of their last signals may reach a handler.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

// Opens the current function's help on a double click and returns true, so the label does not
// handle the event as well. Other events go on to the base class.
bool FormulaDialog::eventFilter(QObject* watched, QEvent* event) {
    if (ui && watched == ui->functionDescriptionLabel && event->type() == QEvent::MouseButtonDblClick) {
        run_guarded([this] { _on_formula_help(); });
        return true;
    }
    return VNTDialog::eventFilter(watched, event);
}

// ---- small handlers ------------------------------------------------------------------------------------

void FormulaDialog::_on_formula_help() {
    if (!current_vnt_function) return;
    // Only http and https addresses reach the browser; UDF records come from the user's own store. A browser
    // that cannot be reached is not caught here: it goes to the application's handler of uncaught errors.
    vantoracore::OSHelper::open_url(current_vnt_function->help_url);
}

void FormulaDialog::_on_new_column_name_edited() { new_column_name_edited_by_user = true; }

void FormulaDialog::_on_final_formula_text_changed() { _test_formula(); }

// ---- catalogue -----------------------------------------------------------------------------------------

void FormulaDialog::_populate_function_tree() {
    // This call and the test hook after it come before the lists of dpc are read, so what they
    // change shows up in the rows. The method can run again: clear() deletes the old items, and
    // the loop over cats points the category fields at new ones.
    dpc->populate_arr_udf_related();
    if (dpc_prepare_for_tests) dpc_prepare_for_tests(*dpc);
    QTreeWidget* tree = ui->functionsTreeWidget;
    tree->clear();
    // field is the address of a member pointer, so one loop both creates a category row and stores
    // it where the loops below look for a parent.
    struct Cat {
        QTreeWidgetItem** field;
        const char* caption;
        QIcon (IconManager::*icon)();
    };
    // The captions are also keys: _handle_function_selection_change translates "USER DEFINED
    // (UDF)" and "DATE TIME" into category names and expects the others to equal theirs. A caption
    // changed here alone leaves its functions impossible to pick.
    const Cat cats[] = {
        {&cat_math_tree_item, "MATH", &IconManager::formula_math_icon},
        {&cat_text_tree_item, "TEXT", &IconManager::formula_text_icon},
        {&cat_statistics_tree_item, "STATISTICS", &IconManager::formula_statistics_icon},
        {&cat_datetime_tree_item, "DATE TIME", &IconManager::formula_datetime_icon},
        {&cat_logic_tree_item, "LOGIC", &IconManager::formula_logic_icon},
        {&cat_udf_tree_item, "USER DEFINED (UDF)", &IconManager::formula_udf_icon},
    };
    for (const Cat& c : cats) {
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, QString::fromLatin1(c.caption));
        item->setIcon(0, (icons->*c.icon)());
        *c.field = item;
    }

    QStringList arr_function_name;
    // Column 0 holds the name in capitals and column 1 the description on one line; the search
    // compares both. The names are gathered as well, as the word list for the highlighter.
    auto add_row = [&arr_function_name](QTreeWidgetItem* parent, const VNTFunction& f) {
        auto* row = new QTreeWidgetItem(parent);
        row->setText(0, f.name.toUpper());
        QString desc = f.description;
        row->setText(1, desc.replace(QLatin1Char('\n'), QStringLiteral("  ")));
        arr_function_name << f.name.toUpper();
    };
    // A category outside the known set ends the build with this error. In the first build it
    // leaves the constructor, so there is no dialog at all.
    auto unknown = [](const QString& category) {
        return CoreError(ErrorKind::ValueError, QStringLiteral("Unknown function category %1").arg(category));
    };
    for (const VNTFunction& f : dpc->arr_f) {
        QTreeWidgetItem* parent = nullptr;
        if (f.category == QLatin1String("MATH")) parent = cat_math_tree_item;
        else if (f.category == QLatin1String("TEXT")) parent = cat_text_tree_item;
        else if (f.category == QLatin1String("STATISTICS")) parent = cat_statistics_tree_item;
        else if (f.category == QLatin1String("DATETIME")) parent = cat_datetime_tree_item;
        else if (f.category == QLatin1String("LOGIC")) parent = cat_logic_tree_item;
        else throw unknown(f.category);
        add_row(parent, f);
    }
    // A record of category DELETED gets no row but stays in dpc->arr_udf.
    for (const VNTFunction& f : dpc->arr_udf) {
        if (f.category == QLatin1String("UDF")) add_row(cat_udf_tree_item, f);
        else if (f.category == QLatin1String("DELETED")) continue;
        else throw unknown(f.category);
    }

    // The highlighter is given its word list when it is created, so a changed catalogue needs a
    // new one. The old one goes first, or two would colour the same document. On the first call
    // the pointer is null and the delete does nothing.
    delete formula_highlighter.data();
    formula_highlighter = new VNTHighlighter(ui->formulaTextEdit->document(), true, arr_function_name);
    tree->resizeColumnToContents(0);
}

// The grid opens for exactly one selected function row. A category row, which has no parent item,
// hides the grid and both UDF buttons, as does an empty or multiple selection.
void FormulaDialog::_handle_function_selection_change() {
    ui->paramErrorLabel->hide();
    const QList<QTreeWidgetItem*> selected = ui->functionsTreeWidget->selectedItems();
    auto hide_all = [this] {
        ui->editUDFPushButton->hide();
        ui->deleteUDFPushButton->hide();
        ui->addFunctionGroupBox->hide();
    };
    if (selected.size() != 1) return hide_all();
    QTreeWidgetItem* current_item = selected.first();
    QTreeWidgetItem* category_item = current_item->parent();
    if (!category_item) return hide_all();

    // Built-in functions and UDFs are searched as one list. That list ends with this call, so
    // current_vnt_function takes a copy of the match and not a pointer into it.
    std::vector<VNTFunction> arr_f_and_udf = dpc->arr_f;
    arr_f_and_udf.insert(arr_f_and_udf.end(), dpc->arr_udf.begin(), dpc->arr_udf.end());
    bool udf_item_selected = false;
    for (const VNTFunction& f : arr_f_and_udf) {
        const QString caption = category_item->text(0);
        QString wanted = caption;
        if (caption == QLatin1String("USER DEFINED (UDF)")) {
            wanted = QStringLiteral("UDF");
            udf_item_selected = true;
        } else if (caption == QLatin1String("DATE TIME")) {
            wanted = QStringLiteral("DATETIME");
        }
        // The row shows the name in capitals, so a function is found only if its own name is in
        // capitals too. The category is compared as well, which keeps equal names in two
        // categories apart.
        if (f.category == wanted && f.name == current_item->text(0)) {
            ui->addFunctionGroupBox->show();
            current_vnt_function = f;
            _populate_add_function_grid();
        }
        ui->editUDFPushButton->setVisible(udf_item_selected);
        ui->deleteUDFPushButton->setVisible(udf_item_selected);
    }
}

// A parameter is a name, a type text and a description, in that order. The name carries the marks:
// a leading * for repeatable, then ! for required. "*!number" with type Decimal and description
// "Value to add" gives "number[1..n]: Value to add (Decimal)"; without the ! it would read
// "(optional) Value to add". The star has to stand first, because it is looked for and removed
// first.
QString FormulaDialog::_get_function_details(const VNTFunction& vnt_function) {
    QString params;
    for (const auto& p : vnt_function.arr_param) {
        QString name = p[0];
        if (name.startsWith(QLatin1Char('*'))) {
            name.remove(QLatin1Char('*'));
            name += QStringLiteral("[1..n]");
        }
        QString optional_mark = QStringLiteral("(optional) ");
        if (name.startsWith(QLatin1Char('!'))) {
            name.remove(QLatin1Char('!'));
            optional_mark.clear();
        }
        // This form of arg fills all four places in one pass, so a %1 inside a description is not
        // taken for a place to fill.
        params += QStringLiteral("%1: %2%3 (%4)\n").arg(name, optional_mark, p[2], p[1]);
    }
    if (params.isEmpty()) params = QStringLiteral("None");
    const QString return_type = vnt_function.return_type.isEmpty() ? QStringLiteral("None") : vnt_function.return_type;
    return vnt_function.description + QStringLiteral("  \nReturn Type: ") + return_type +
           QStringLiteral("\n\nParameters:\n") + params;
}

// ---- search --------------------------------------------------------------------------------------------

void FormulaDialog::_on_search_text_changed() {
    const QString search_text = ui->searchLineEdit->text().toLower();
    // Matching starts at three characters; with fewer, the selection stays as it was.
    if (search_text.size() <= 2) return;
    const auto [cat_id, func_id] = _find_closest_match_in_function_tree(search_text);
    QTreeWidget* tree = ui->functionsTreeWidget;
    if (cat_id > -1 && func_id > -1) {
        QTreeWidgetItem* category_item = tree->invisibleRootItem()->child(cat_id);
        QTreeWidgetItem* function_item = category_item->child(func_id);
        // Has to come before the new selection: _handle_function_selection_change accepts only a
        // single selected item and would otherwise hide the grid.
        tree->clearSelection();
        category_item->setExpanded(true);
        function_item->setSelected(true);
        tree->setCurrentItem(function_item);
        tree->scrollToItem(function_item);
        _handle_function_selection_change();
    } else {
        tree->clearSelection();
    }
}

// Scores names and descriptions separately, keeps the best of each and returns the category's
// index and the row's index within it, or {-1, -1}. On a tie the earlier row wins, because a later
// one has to score higher. Each category visited is collapsed on the way, so the caller expands
// the one it needs.
std::pair<int, int> FormulaDialog::_find_closest_match_in_function_tree(const QString& search_text) {
    double max_func_name_relevance = 0.0, max_desc_relevance = 0.0;
    int max_func_name_cat_id = -1, max_func_name_item_id = -1, max_desc_cat_id = -1, max_desc_item_id = -1;
    QTreeWidgetItem* root = ui->functionsTreeWidget->invisibleRootItem();
    const int cat_count = root->childCount();
    for (int i = 0; i < cat_count; ++i) {
        QTreeWidgetItem* category = root->child(i);
        category->setExpanded(false);
        const int n = category->childCount();
        for (int j = 0; j < n; ++j) {
            QTreeWidgetItem* function_item = category->child(j);
            const double func_name_relevance =
                TextUtil::fuzzy_search_multi_word(search_text, function_item->text(0).toLower());
            const double desc_relevance = TextUtil::fuzzy_search_multi_word(search_text, function_item->text(1).toLower());
            if (func_name_relevance > max_func_name_relevance) {
                max_func_name_relevance = func_name_relevance;
                max_func_name_cat_id = i;
                max_func_name_item_id = j;
                // A nearly exact name wins outright, whatever the descriptions score. The
                // categories after it are then not visited and keep their expanded or collapsed
                // state.
                if (func_name_relevance > 0.99) return {i, j};
            }
            if (desc_relevance > max_desc_relevance) {
                max_desc_relevance = desc_relevance;
                max_desc_cat_id = i;
                max_desc_item_id = j;
            }
        }
    }
    // It is enough that one of the scores reaches 0.6. Names then count a fifth more: a name at
    // 0.70 against a description at 0.80 becomes 0.84 and wins, while a name at 0.65 becomes 0.78
    // and loses.
    if (max_func_name_relevance < 0.6 && max_desc_relevance < 0.6) return {-1, -1};
    if (max_func_name_relevance * 1.2 > max_desc_relevance) return {max_func_name_cat_id, max_func_name_item_id};
    return {max_desc_cat_id, max_desc_item_id};
}

// ---- parameter grid ------------------------------------------------------------------------------------

void FormulaDialog::_populate_add_function_grid() {
    // Old rows are hidden and taken out of the grid; they stay hidden children of the group box. Lists out of
    // step end the loop at the first missing entry.
    const auto entry = [](const auto& list, qsizetype i) {
        if (i >= list.size()) throw CoreError(ErrorKind::IndexError, QStringLiteral("list index out of range"));
        return list.at(i);
    };
    // A failure in here is logged and the build goes on. The lists are cleared below in either
    // case, so the new rows start from empty lists.
    try {
        for (qsizetype i = 0; i < arr_param_label.size(); ++i) {
            QLabel* label = entry(arr_param_label, i);
            label->hide();
            QComboBox* combo = entry(arr_param_combo, i);
            combo->hide();
            QLabel* test_label = entry(arr_param_test_label, i);
            test_label->hide();
            // Taking a widget out of a layout cannot fail (one the layout does not hold is left alone).
            for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(combo), static_cast<QWidget*>(test_label)})
                ui->addFunctionGridLayout->removeWidget(w);
        }
    } catch (...) {
        logger->error(QStringLiteral("Could not clear dynamic combos"), true);
    }
    arr_param_label.clear();
    arr_param_label_size_policy.clear();
    arr_param_combo.clear();
    arr_param_test_label.clear();
    ui->testFunctionResultLabel->setText(QStringLiteral(" "));
    ui->testFormulaResultLabel->setText(QStringLiteral(" "));
    // Has to be 0 before the first row is added, because _add_param_to_function_grid derives both
    // the grid row and the list index from it.
    fn_param_grid_total_dynamic_param_shown = 0;
    ui->addFunctionGroupBox->setTitle(current_vnt_function->name);
    ui->functionDescriptionLabel->setText(_get_function_details(*current_vnt_function));
    // The description takes row 0 across all columns, which is what the span of -1 means;
    // parameter rows start at row 2.
    ui->addFunctionGridLayout->addWidget(ui->functionDescriptionLabel, 0, 0, 1, -1);
    for (int i = 0; i < int(current_vnt_function->arr_param.size()); ++i) {
        // The index travels in a member and not as an argument, because _handle_param_combo later
        // calls the same method with the last index still in place to add one more row for a
        // repeatable parameter.
        fn_param_grid_last_processed_param_id = i;
        _add_param_to_function_grid();
    }
    _add_function_grid_bottom_widgets();
}

// Adds label, combo box and test label for parameter p; s counts the repeatable rows made so far.
// A plain parameter at p = 0 and a repeatable one at p = 1 get keys 0 and 1. One more repeat has p
// = 1 and s = 1, so key 2 and grid row 4. The key must equal the position at which the widgets are
// appended to the lists, so a repeatable parameter has to be the function's last: one after it
// would get a key one too high.
void FormulaDialog::_add_param_to_function_grid() {
    const int p = fn_param_grid_last_processed_param_id;
    const int s = fn_param_grid_total_dynamic_param_shown;
    if (!current_vnt_function || p < 0 || p >= int(current_vnt_function->arr_param.size()))
        throw CoreError(ErrorKind::IndexError, QStringLiteral("list index out of range"));
    const auto& r = current_vnt_function->arr_param[size_t(p)];
    const int current_row = 2 + p + s;
    const int key = p + s;
    QString param_name = r[0];
    const QString param_description = r[2];
    const QString param_data_type = r[1];
    const bool repeatable = param_name.startsWith(QLatin1Char('*'));
    if (repeatable) {
        // The number gives each repeat its own Param_Name, such as "Value 1" and "Value 2", by
        // which _handle_param_combo finds the matching test label. The star is removed before the
        // ! is looked for, since a name with both begins with the star.
        param_name.remove(QLatin1Char('*'));
        param_name += QStringLiteral(" ") + QString::number(s + 1);
        fn_param_grid_total_dynamic_param_shown += 1;
    }
    bool required = false;
    if (param_name.startsWith(QLatin1Char('!'))) {
        param_name.remove(QLatin1Char('!'));
        required = true;
    }
    const QString tool_tip = param_description + QStringLiteral(" (") + param_data_type + QStringLiteral(")");
    QGroupBox* box = ui->addFunctionGroupBox;

    auto* label = new QLabel(box);
    label->setObjectName(QStringLiteral("param_label_%1").arg(key));
    QSizePolicy label_policy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    label_policy.setHorizontalStretch(0);
    label_policy.setVerticalStretch(0);
    label_policy.setHeightForWidth(label->sizePolicy().hasHeightForWidth());
    arr_param_label_size_policy.append(label_policy);
    label->setSizePolicy(label_policy);
    label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    label->setText(param_name + QStringLiteral(" :"));
    label->setToolTip(tool_tip);
    label->setToolTipDuration(5000);
    arr_param_label.append(label);

    auto* combo = new QComboBox(box);
    combo->setObjectName(QStringLiteral("param_combo_%1").arg(key));
    combo->setMaximumSize(QSize(700, 16777215));
    fix_dark_mode(combo);
    QSizePolicy combo_policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    combo_policy.setHorizontalStretch(0);
    combo_policy.setVerticalStretch(0);
    combo_policy.setHeightForWidth(combo->sizePolicy().hasHeightForWidth());
    combo->setSizePolicy(combo_policy);
    combo->setEditable(true);
    combo->setToolTip(tool_tip);
    combo->setToolTipDuration(5000);
    const QString placeholder = required ? SELECT_OR_TYPE : SELECT_OR_TYPE_OPTIONAL;
    // The prompt and the columns go in before the signal is connected, so filling the box does not
    // run _handle_param_combo on a half-built row.
    combo->addItem(placeholder);
    combo->addItems(arr_column);
    combo->setCurrentText(placeholder);
    combo->setProperty("Param_Name", param_name);
    // The pointer turns null if the combo box is deleted, and the handler then does nothing
    // instead of using a dead widget.
    QPointer<QComboBox> combo_ref(combo);
    connect(combo, &QComboBox::currentTextChanged, this, [this, combo_ref](const QString& text) {
        run_guarded([&] {
            if (combo_ref) _handle_param_combo(combo_ref.data(), text);
        });
    });
    arr_param_combo.append(combo);

    auto* test_label = new QLabel(box);
    test_label->setObjectName(QStringLiteral("param_test_label_%1").arg(key));
    h_pref_v_fixed_size_policy.setHeightForWidth(test_label->sizePolicy().hasHeightForWidth());
    test_label->setSizePolicy(h_pref_v_fixed_size_policy);
    // Follows the check box, so a row added while testing is on shows its test value like the rows
    // above it.
    test_label->setVisible(ui->testFunctionCheckBox->isChecked());
    test_label->setProperty("Param_Name", param_name);
    // The properties carry the parameter's data to _handle_param_combo, which is handed only the
    // combo box. Dynamic_Param_Name is empty for a parameter that cannot repeat, and that is how
    // the handler knows not to add another row.
    combo->setProperty("Param_Type", param_data_type);
    combo->setProperty("Dynamic_Param_Name", repeatable ? r[0] : QString());
    arr_param_test_label.append(test_label);

    ui->addFunctionGridLayout->addWidget(arr_param_label[key], current_row, 0, 1, 1);
    ui->addFunctionGridLayout->addWidget(arr_param_combo[key], current_row, 1, 1, 1);
    ui->addFunctionGridLayout->addWidget(arr_param_test_label[key], current_row, 2, 1, 1);
}

// Moves the buttons and the result label below the parameters; adding a widget that the grid
// already holds takes it out of its old cell. Two plain parameters fill rows 2 and 3, so p = 1 and
// s = 0 put the buttons in row 4 and the result in row 5. It has to run again after each added
// row, or the new row would meet the buttons.
void FormulaDialog::_add_function_grid_bottom_widgets() {
    const int current_row = 3 + fn_param_grid_last_processed_param_id + fn_param_grid_total_dynamic_param_shown;
    QGridLayout* grid = ui->addFunctionGridLayout;
    grid->addWidget(ui->addFunctionButtonFrame, current_row, 1, 1, 1);
    grid->addWidget(ui->testFunctionButtonsFrame, current_row, 2, 1, 1);
    grid->addWidget(ui->testFunctionResultLabel, current_row + 1, 2, 1, 1);
}

// ---- parameter entry and type checks -------------------------------------------------------------------

namespace {

// Only a warning: it appears in paramErrorLabel and does not keep the function from being added.
const QString kTypeWarning = QStringLiteral(
    "Potential parameter type error: \n Parameter [%1] expects [%2] data type(s) but was provided [%3] \n Function "
    "might fail");

// The form that Python's int() reads: an optional sign, then digits with single underscores
// between them. 1_000 matches; 1__000, _1 and 1_ do not.
const QRegularExpression& int_pattern() {
    static const QRegularExpression re(QStringLiteral("^[+-]?\\d(?:_?\\d)*$"));
    return re;
}

// Python float(): an optional sign, digits with single underscores, an optional point and exponent, or the
// words nan, inf and infinity.
std::optional<double> python_float(const QString& raw) {
    static const QRegularExpression re(QStringLiteral(
        "^[+-]?(?:(?:\\d(?:_?\\d)*(?:\\.(?:\\d(?:_?\\d)*)?)?|\\.\\d(?:_?\\d)*)(?:[eE][+-]?\\d(?:_?\\d)*)?|nan|inf|infinity)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString text = raw.trimmed();
    if (!re.match(text).hasMatch()) return std::nullopt;
    QString clean = text;
    clean.remove(QLatin1Char('_'));
    const QString lower = clean.toLower();
    const bool negative = lower.startsWith(QLatin1Char('-'));
    const QString unsigned_part = (lower.startsWith(QLatin1Char('-')) || lower.startsWith(QLatin1Char('+'))) ? lower.mid(1) : lower;
    if (unsigned_part == QLatin1String("nan")) return std::nan("");
    if (unsigned_part == QLatin1String("inf") || unsigned_part == QLatin1String("infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    bool ok = false;
    const double v = QLocale::c().toDouble(clean, &ok);
    if (!ok) {
        // Out of double range: Python gives inf.
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return v;
}

}  // namespace

// Reads a row number as Python's int() would and throws ValueError, quoting the text as typed,
// when it is no integer. A number beyond 64 bits becomes the smallest or largest qint64, so
// _handle_param_combo turns it away by its range test like any other row outside the frame.
qint64 FormulaDialog::parse_row_no(const QString& text) {
    const QString t = text.trimmed();
    if (!int_pattern().match(t).hasMatch())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("invalid literal for int() with base 10: '%1'").arg(text));
    QString clean = t;
    clean.remove(QLatin1Char('_'));
    bool ok = false;
    const qint64 v = clean.toLongLong(&ok);
    if (ok) return v;
    return clean.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

// Runs on each text change of a parameter's combo box. It puts the value that the call would get
// into the row's test label, checks its type, adds a row when the last repeat has been filled, and
// ends by testing the function. An empty text_in makes it read the box itself.
void FormulaDialog::_handle_param_combo(QComboBox* param_combo_box, const QString& text_in) {
    const QString param_name = param_combo_box->property("Param_Name").toString();
    const QString param_type = param_combo_box->property("Param_Type").toString();
    const QString dynamic_param_name = param_combo_box->property("Dynamic_Param_Name").toString();
    const QString text = text_in.isEmpty() ? param_combo_box->currentText() : text_in;
    QString val_to_use;
    if (combo_has_value(text)) {
        // A text equal to a column name counts as that column, here and in _build_function alike,
        // so a column named 5 wins over the number 5.
        const bool use_column_value = arr_column.contains(text);
        QString type_err;
        if (use_column_value) {
            qint64 row_no = 0;
            try {
                row_no = parse_row_no(ui->testFunctionUsingRowLineEdit->text());
            } catch (const CoreError&) {
                // An empty or unreadable row number falls back to row 0, and the field is changed
                // to show the row that is really used.
                row_no = 0;
                ui->testFunctionUsingRowLineEdit->setText(QStringLiteral("0"));
            }
            const int col = df.column_index(text);
            const QString df_dtype = df.dtype_name(col);
            // A row outside the frame reads nothing: the test label stays empty.
            if (row_no >= 0 && row_no < row_count) {
                Value cell = df.value(row_no, col);
                // A whole number from a float64 column can arrive as an Int. Turned into a double,
                // it goes through format_float like the rest of its column.
                if (df_dtype == QLatin1String("float64") && cell.kind() == Value::Kind::Int)
                    cell = Value::from_double(double(cell.as_int()));
                val_to_use = _get_val_formatted(cell);
            }
            type_err = _check_df_param_type(param_name, df_dtype, param_type);
        } else {
            val_to_use = text;
            type_err = _check_typed_param_type(param_name, text, param_type);
        }
        if (!type_err.isEmpty()) {
            ui->paramErrorLabel->setText(type_err);
            ui->paramErrorLabel->show();
        } else {
            ui->paramErrorLabel->hide();
        }
    }
    // Also runs when the box is empty or shows a prompt; val_to_use is then still empty and clears
    // the label.
    for (QLabel* label : arr_param_test_label) {
        if (label->property("Param_Name").toString() == param_name) {
            label->setText(val_to_use);
            break;
        }
    }
    if (!dynamic_param_name.isEmpty()) {
        // Gives the list index of the last row: p = 1 with one repeat shown is 1 + 1 - 1 = 1. A
        // new row is added only when that last box has a value, so changing an earlier repeat
        // while the last one is unset adds nothing.
        const int last = fn_param_grid_last_processed_param_id + fn_param_grid_total_dynamic_param_shown - 1;
        if (last >= 0 && last < arr_param_combo.size() && combo_has_value(arr_param_combo[last]->currentText())) {
            _add_param_to_function_grid();
            _add_function_grid_bottom_widgets();
        }
    }
    _test_function();
}

// Returns an empty text when the type fits or cannot be judged. expected_type is searched for type
// words, so it may name several: an int64 column fits Integer as well as Decimal, a float64 column
// needs Decimal. A dtype that no branch names leaves accepted at true and gives no warning, and an
// exception is logged and treated the same way.
QString FormulaDialog::_check_df_param_type(const QString& param_name, const QString& dtype,
                                            const QString& expected_type) {
    try {
        if (expected_type.contains(QLatin1String("Any"))) return {};
        static const QStringList ints = {"int8", "int16", "int32", "int64"};
        bool accepted = true;
        QString provided;
        if (ints.contains(dtype)) {
            accepted = expected_type.contains(QLatin1String("Integer")) || expected_type.contains(QLatin1String("Decimal"));
            provided = QStringLiteral("Integer (%1)").arg(dtype);
        } else if (dtype == QLatin1String("float32") || dtype == QLatin1String("float64") ||
                   dtype == QLatin1String("double")) {
            accepted = expected_type.contains(QLatin1String("Decimal"));
            provided = QStringLiteral("Decimal (%1)").arg(dtype);
        } else if (dtype == QLatin1String("object")) {
            accepted = expected_type.contains(QLatin1String("Text"));
            provided = QStringLiteral("Text");
        } else if (dtype == QLatin1String("bool")) {
            accepted = expected_type.contains(QLatin1String("Boolean"));
            provided = QStringLiteral("Boolean");
        } else if (dtype.startsWith(QLatin1String("datetime64"))) {
            accepted = expected_type.contains(QLatin1String("DateTime"));
            provided = QStringLiteral("Date Time (%1)").arg(dtype);
        }
        if (accepted) return {};
        return kTypeWarning.arg(param_name, expected_type, provided);
    } catch (...) {
        logger->error(QStringLiteral("Can't verify dataframe type"), true);
        return {};
    }
}

// Sorts the typed text into the first class that fits: number, boolean, date-time, then text. The
// order matters for a text such as 5, which is reported as Integer before the date-time reader
// sees it. It draws a warning where only Text is expected, in line with _build_function, which
// writes 5 without quotes. Booleans and date-times also pass as Text.
QString FormulaDialog::_check_typed_param_type(const QString& param_name, const QString& typed_text,
                                               const QString& expected_type) {
    try {
        if (typed_text.isEmpty()) return {};
        if (expected_type.contains(QLatin1String("Any"))) return {};
        bool accepted = false;
        QString provided;
        if (const std::optional<double> float_num = python_float(typed_text)) {
            bool is_integer = false;
            // The integer pattern has to hold too, so 3 is Integer but 3.0 is Decimal. Beyond 2^53
            // the double can miss the value: 9007199254740993 is held as 9007199254740992, the
            // comparison fails and the text counts as Decimal. The limit of 9.2e18 keeps the cast
            // to qint64 within its range.
            if (int_pattern().match(typed_text.trimmed()).hasMatch()) {
                QString clean = typed_text.trimmed();
                clean.remove(QLatin1Char('_'));
                bool ok = false;
                const qint64 i = clean.toLongLong(&ok);
                // Equal only when the double holds the integer exactly.
                is_integer = ok && std::isfinite(*float_num) && std::fabs(*float_num) < 9.2e18 &&
                             static_cast<qint64>(*float_num) == i && double(i) == *float_num;
            }
            if (is_integer) {
                accepted = expected_type.contains(QLatin1String("Integer")) || expected_type.contains(QLatin1String("Decimal"));
                provided = QStringLiteral("Integer");
            } else {
                accepted = expected_type.contains(QLatin1String("Decimal"));
                provided = QStringLiteral("Decimal");
            }
        } else if (typed_text.toLower() == QLatin1String("true") || typed_text.toLower() == QLatin1String("false")) {
            accepted = expected_type.contains(QLatin1String("Boolean")) || expected_type.contains(QLatin1String("Text"));
            provided = QStringLiteral("Boolean");
        } else if (vnt_formula::reads_as_date_time(typed_text)) {
            accepted = expected_type.contains(QLatin1String("DateTime")) || expected_type.contains(QLatin1String("Text"));
            provided = QStringLiteral("Date Time");
        } else {
            accepted = expected_type.contains(QLatin1String("Text"));
            provided = QStringLiteral("Text");
        }
        if (accepted) return {};
        return kTypeWarning.arg(param_name, expected_type, provided);
    } catch (...) {
        logger->error(QStringLiteral("Can't verify entered value type"), true);
        return {};
    }
}

// ---- call text -----------------------------------------------------------------------------------------

std::pair<QString, QString> FormulaDialog::_build_function() const {
    // The result is the call text and a suggested column name, both empty while no function has
    // been picked. ABS with the column Unit Price gives "ABS(col[Unit Price])" and
    // "ABS_UnitPrice".
    if (!current_vnt_function) return {QString(), QString()};
    const QString& name = current_vnt_function->name;
    QString potential_formula_name = name;
    potential_formula_name.remove(QStringLiteral("UDF_"));
    QString params;
    for (QComboBox* combo : arr_param_combo) {
        const QString combo_val = combo->currentText();
        // This prompt belongs to required parameters. One still showing it is written as its name
        // between two placeholders, so the gap can be seen in the formula and filled later,
        // whereas an optional parameter at its prompt adds nothing to the call.
        const bool param_missing = combo_val == SELECT_OR_TYPE;
        if (!param_missing && (combo_val.isEmpty() || combo_val == SELECT_OR_TYPE_OPTIONAL)) continue;
        const bool combo_val_is_column = arr_column.contains(combo_val);
        if (!params.isEmpty()) params += QStringLiteral(", ");
        if (param_missing) {
            params += kPlaceholder + combo->property("Param_Name").toString() + kPlaceholder;
            continue;
        }
        QString cleaned = combo_val;
        // These characters are dropped from the suggested name only; the call keeps the value as
        // chosen.
        for (const QChar c : {QChar(' '), QChar('.'), QChar('"'), QChar('\''), QChar(':')}) cleaned.remove(c);
        potential_formula_name += QStringLiteral("_") + cleaned;

        // A copy used just to recognise numbers: leading minus signs and the first dot are taken
        // off, and the rest must be digits. -1.5 becomes 15 and is written as -1.5, while 1.2.3
        // becomes 12.3, fails the test and ends up quoted as text.
        QString str_combo_val = combo_val;
        while (str_combo_val.startsWith(QLatin1Char('-'))) str_combo_val.remove(0, 1);
        const int dot = str_combo_val.indexOf(QLatin1Char('.'));
        if (dot >= 0) str_combo_val.remove(dot, 1);
        const bool all_digits = !str_combo_val.isEmpty() &&
                                std::all_of(str_combo_val.begin(), str_combo_val.end(), [](QChar c) { return c.isDigit(); });
        if (combo_val_is_column) {
            // Escaped so that a "]" in a name cannot end the reference.
            params += vantoracore::FilterText::col_ref(combo_val);
        } else if (all_digits) {
            params += combo_val;
        } else if (str_combo_val.toLower() == QLatin1String("true")) {
            params += QStringLiteral("True");
        } else if (str_combo_val.toLower() == QLatin1String("false")) {
            params += QStringLiteral("False");
        } else if (str_combo_val.startsWith(QLatin1Char('\'')) || str_combo_val.startsWith(QLatin1Char('"'))) {
            params += combo_val;
        } else {
            // Escaped so that a quote in the typed text cannot end the literal.
            params += vantoracore::FilterText::quote(combo_val);
        }
    }
    return {name + QStringLiteral("(") + params + QStringLiteral(")"), potential_formula_name};
}

// Puts the call where the user is working: into an empty box, over a selection, over the
// placeholder that holds the cursor, or else behind the formula with a plus sign. Adding
// ABS(col[B]) to ABS(col[A]) gives "ABS(col[A]) + " and the second call on the next line.
void FormulaDialog::_on_add_function() {
    auto [function_code, potential_formula_name] = _build_function();
    if (function_code.isEmpty()) return;
    const QString current_formula = ui->formulaTextEdit->toPlainText();
    if (current_formula.isEmpty()) {
        ui->formulaTextEdit->setPlainText(function_code);
    } else {
        // Each further function extends the name in the field, so A_x followed by B_y suggests
        // A_x_B_y.
        potential_formula_name = ui->newColumnNameLineEdit->text() + QStringLiteral("_") + potential_formula_name;
        const QTextCursor cursor = ui->formulaTextEdit->textCursor();
        const int selection_start = cursor.selectionStart();
        const int selection_end = cursor.selectionEnd();
        const QString joined = current_formula + QStringLiteral(" + \n") + function_code;
        QString new_formula;
        // With the start at the very end nothing can be selected, so the call is appended. This is
        // tested before the selection and the placeholders.
        if (selection_start == current_formula.size()) {
            new_formula = joined;
        } else if (selection_start != selection_end) {
            new_formula = current_formula.left(selection_start) + function_code + current_formula.mid(selection_end);
        } else {
            // Pair the marks from the start of the text; replace only the mark that holds the cursor.
            new_formula = joined;
            // Take "?" as the mark and F(?x?, ?y?) as the text: the pairs are at 2 and 4, and at 7
            // and 9. A cursor at 4 satisfies 3 <= 4 <= 4, so ?x? is replaced with both its marks.
            // A cursor at 6 lies in neither pair, and the joined text stands. Without pairing from
            // the start, the gap between 4 and 7 would look like a parameter.
            int from = 0;
            while (true) {
                const int open = current_formula.indexOf(kPlaceholder, from);
                if (open < 0) break;
                const int close = current_formula.indexOf(kPlaceholder, open + kPlaceholder.size());
                if (close < 0) break;
                if (open + kPlaceholder.size() <= selection_start && selection_start <= close) {
                    new_formula = current_formula.left(open) + function_code +
                                  current_formula.mid(close + kPlaceholder.size());
                    break;
                }
                from = close + kPlaceholder.size();
            }
        }
        ui->formulaTextEdit->setPlainText(new_formula);
    }
    // The generated name is cut to the limit each time, and the next function is joined to the
    // name as cut. A name the user has typed is left as it is.
    if (!new_column_name_edited_by_user) {
        if (potential_formula_name.size() > AppDef::MAX_CHAR_LEN_FOR_GENERATED_FORMULA_NAME)
            potential_formula_name = potential_formula_name.left(AppDef::MAX_CHAR_LEN_FOR_GENERATED_FORMULA_NAME);
        ui->newColumnNameLineEdit->setText(potential_formula_name);
    }
    ui->addFunctionGroupBox->setVisible(false);
    ui->searchLineEdit->setFocus();
}

// Numbers go through the shared number format, other kinds use their own text, and a missing value
// gives an empty label.
QString FormulaDialog::_get_val_formatted(const Value& value) const {
    if (value.is_missing()) return {};
    switch (value.kind()) {
    case Value::Kind::Double: return vnt_number_format_util.format_float(value.as_double());
    case Value::Kind::Int: return vnt_number_format_util.format_int(value.as_int());
    case Value::Kind::UInt: return vnt_number_format_util.format_int(static_cast<qint64>(value.as_uint()));
    default: return value.text();
    }
}

// ---- results -------------------------------------------------------------------------------------------

QString FormulaDialog::get_formula_text() const {
    // _on_add_function breaks the line after each plus sign but leaves a blank before the break,
    // so with the breaks removed "A + " and "B" on two lines read "A + B".
    QString text = ui->formulaTextEdit->toPlainText().trimmed();
    text.remove(QLatin1Char('\n'));
    return text;
}

// Collects the code of the UDFs that the formula calls, starting from an empty list each time. A
// match is brought into the form used for the lookup by dropping the bracket and the capitals:
// UDF_MY_SINE( becomes udf_my_sine. A name for which no code comes back adds nothing.
void FormulaDialog::_add_used_udf_to_list(const QString& formula_text) {
    arr_used_udf.clear();
    auto it = DataPrepC::UDF_FORMULA_REGEX.globalMatch(formula_text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString udf = m.lastCapturedIndex() >= 1 ? m.captured(1) : m.captured(0);
        const QString udf_name = udf.remove(QLatin1Char('(')).toLower();
        const QString udf_code = DataPrepC::get_udf_code(udf_name);
        if (!udf_code.isEmpty()) arr_used_udf.append(udf_code);
    }
}

// Checks in turn for a formula, a column name, unset parameters and a column that already has the
// name. The first two refuse, while the last two can be confirmed. Each early return leaves the
// dialog open, and only the last line closes it.
void FormulaDialog::_on_ok() {
    QString formula_text = ui->formulaTextEdit->toPlainText();
    // With an empty formula box, OK first adds the function now set up in the grid, as the Add
    // button would. The text has to be read again afterwards: if no function was picked, nothing
    // was added and the box is still empty.
    if (formula_text.isEmpty()) {
        _on_add_function();
        formula_text = ui->formulaTextEdit->toPlainText();
        if (formula_text.isEmpty()) {
            message_box->error(QStringLiteral("There is no formula to add.\nPlease add functions to build the formula "
                                              "ortype one inside the final formula text box."),
                               ErrorOpts{.user_error = true});
            return;
        }
    }
    if (ui->newColumnNameLineEdit->text().isEmpty()) {
        message_box->error(QStringLiteral("Please enter a new column name for the formula."), ErrorOpts{.user_error = true});
        return;
    }
    const auto yes_no = QMessageBox::StandardButtons(message_box->Yes | message_box->No);
    if (formula_text.contains(kPlaceholder)) {
        const auto reply = message_box->question(
            QStringLiteral("Looks like a required parameter is missing.Your formula will probably fail.\n\nYou can do one "
                           "of the following to replace the missing parameter(s) shown between %1\n\n1) Manually type "
                           "a fixed value\n2) Replace with a column, col[column name]\n3) Click on the missing parameter "
                           "name and then click to add another function which will automatically replace\n\nWould you "
                           "like to try running the formula as-is anyways?")
                .arg(kPlaceholder),
            QuestionOpts{.title = QStringLiteral("Required parameter is missing"),
                         .buttons = yes_no,
                         .default_button = message_box->Yes});
        if (reply != message_box->Yes) return;
    }
    const QString new_column_name = ui->newColumnNameLineEdit->text();
    const QStringList arr_all_column_names = df.is_valid() ? df.columns() : QStringList();
    if (arr_all_column_names.contains(new_column_name)) {
        const auto reply = message_box->question(
            QStringLiteral("%1 column already exists. Overwrite with formula result?").arg(new_column_name),
            QuestionOpts{.title = QStringLiteral("Overwrite column"), .buttons = yes_no, .default_button = message_box->Yes});
        if (reply != message_box->Yes) return;
    }
    // Runs before accept(), so that arr_used_udf is filled by the time exec() returns to the
    // caller. The test is case-sensitive and looks for the capitals that the function tree and
    // _build_function use.
    if (formula_text.contains(QLatin1String("UDF_"))) _add_used_udf_to_list(formula_text);
    accept();
}

void FormulaDialog::_on_cancel() { reject(); }
