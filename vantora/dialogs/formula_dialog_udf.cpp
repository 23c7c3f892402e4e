// The formula builder's row tests and its editor of user-defined functions.
#include "dialogs/formula_dialog.h"

#include "base/code_editors.h"
#include "dialogs/formula_dialog_form.h"

#include "vantoracore/data_prep.h"
#include "vantoracore/errors.h"
#include "vantoracore/op_result.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/step.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>

using vantoracore::CoreError;
using vantoracore::DataPrepC;
using vantoracore::ErrorKind;
using vantoracore::Value;

std::pair<QString, QString> FormulaDialog::error_type_and_message(std::exception_ptr ex) {
    try {
        std::rethrow_exception(ex);
    } catch (const vantoracore::PythonError& e) {
        return {e.python_type(), e.message()};
    } catch (const CoreError& e) {
        return {e.type_name(), e.message()};
    } catch (const std::exception& e) {
        return {QStringLiteral("Exception"), QString::fromUtf8(e.what())};
    }
}

// ---- row tests -----------------------------------------------------------------------------------------

void FormulaDialog::_on_test_function_checkbox_clicked() {
    const bool visible = !ui->testFunctionDetailsFrame->isHidden();
    ui->testFunctionDetailsFrame->setVisible(!visible);
    ui->testFunctionResultLabel->setVisible(!visible);
    for (QLabel* label : arr_param_test_label) label->setVisible(!visible);
    if (!visible) {
        ui->testFunctionCheckBox->setText(QStringLiteral("Test using row #"));
        _test_function();
    } else {
        ui->testFunctionCheckBox->setText(QStringLiteral("Test"));
    }
}

void FormulaDialog::_on_test_formula_checkbox_clicked() {
    const bool visible = !ui->testFormulaFrame->isHidden();
    ui->testFormulaFrame->setVisible(!visible);
    ui->testFormulaResultLabel->setText(QStringLiteral(" "));
    if (!visible) {
        ui->testFormulaCheckBox->setText(QStringLiteral("Test using row #"));
        _test_formula();
    } else {
        ui->testFormulaCheckBox->setText(QStringLiteral("Test"));
    }
}

void FormulaDialog::step_row(QLineEdit* field, int delta) {
    const qint64 current_row = parse_row_no(field->text());
    if (delta < 0) {
        if (current_row <= 0) return;
        field->setText(QString::number(current_row - 1));
    } else {
        if (current_row + 1 >= row_count) return;
        field->setText(QString::number(current_row + 1));
    }
}

void FormulaDialog::_on_prev_row_for_test_func_clicked() { step_row(ui->testFunctionUsingRowLineEdit, -1); }
void FormulaDialog::_on_next_row_for_test_func_clicked() { step_row(ui->testFunctionUsingRowLineEdit, 1); }
void FormulaDialog::_on_prev_row_for_test_formula_clicked() { step_row(ui->testFormulaUsingRowLineEdit, -1); }
void FormulaDialog::_on_next_row_for_test_formula_clicked() { step_row(ui->testFormulaUsingRowLineEdit, 1); }

void FormulaDialog::_on_test_function_row_no_edited() {
    const QList<QComboBox*> combos = arr_param_combo;
    for (QComboBox* param_combo_box : combos) _handle_param_combo(param_combo_box);
    _test_function();
}

void FormulaDialog::_on_test_formula_row_no_edited() { _test_formula(); }

// The evaluator reports numeric warnings (division by zero, invalid values) as errors during a row test,
// and user code runs in a child process with warnings turned into errors: there is no process-wide filter
// to switch here.
void FormulaDialog::_test_function() {
    if (!ui->testFunctionCheckBox->isChecked()) return;
    QString function_code = QStringLiteral("NO_FUNC");
    const qint64 row_no = parse_row_no(ui->testFunctionUsingRowLineEdit->text());
    try {
        const auto built = _build_function();
        function_code = built.first;
        if (function_code.isEmpty()) {
            ui->testFunctionResultLabel->setText(QString());
            return;
        }
        if (function_code.contains(QLatin1String("UDF_"))) _add_used_udf_to_list(function_code);
        const Value result = dpc->instant_eval(function_code, df, row_no, arr_used_udf, true);
        ui->testFunctionResultLabel->setText(function_code + QStringLiteral(" = ") + _get_val_formatted(result));
    } catch (const std::exception&) {
        const auto [type, msg] = error_type_and_message(std::current_exception());
        ui->testFunctionResultLabel->setText(function_code + QStringLiteral(" =\n ") + type + QStringLiteral(": ") + msg);
    }
}

void FormulaDialog::_test_formula() {
    if (!ui->testFormulaCheckBox->isChecked()) return;
    const QString formula_code = get_formula_text();
    if (formula_code.isEmpty()) {
        ui->testFormulaResultLabel->setText(QStringLiteral(" "));
        return;
    }
    const qint64 row_no = parse_row_no(ui->testFormulaUsingRowLineEdit->text());
    try {
        if (formula_code.contains(QLatin1String("UDF_"))) _add_used_udf_to_list(formula_code);
        const Value result = dpc->instant_eval(formula_code, df, row_no, arr_used_udf, true);
        ui->testFormulaResultLabel->setText(QStringLiteral(" = %1").arg(_get_val_formatted(result)));
    } catch (const std::exception&) {
        const auto [type, msg] = error_type_and_message(std::current_exception());
        ui->testFormulaResultLabel->setText(type + QStringLiteral(": ") + msg);
    }
}

// ---- user-defined functions ----------------------------------------------------------------------------

void FormulaDialog::_toggle_udf_editing_mode(bool v) {
    ui->udfGroupBox->setVisible(v);
    ui->searchFrame->setVisible(!v);
    ui->functionsTreeWidget->setVisible(!v);
    if (v) ui->addFunctionGroupBox->hide();
    ui->finalFormulaGroupBox->setVisible(!v);
    ui->addUDFPushButton->setVisible(!v);
    if (v) ui->editUDFPushButton->hide();
    if (v) ui->deleteUDFPushButton->hide();
    ui->okPushButton->setVisible(!v);
}

void FormulaDialog::_on_add_udf() {
    udf_code_text_edit->setPlainText(UDF_TEMPLATE);
    edit_udf_mode = false;
    edit_udf_name.clear();
    _toggle_udf_editing_mode(true);
}

void FormulaDialog::_on_edit_udf() {
    edit_udf_mode = true;
    QString udf_content;
    if (current_vnt_function) {
        for (const auto& f : dpc->arr_udf) {
            if (f.category == current_vnt_function->category && f.name == current_vnt_function->name) {
                udf_content = DataPrepC::get_udf_code(f.name);
                edit_udf_name = f.name.toLower();
                break;
            }
        }
    }
    if (!udf_content.isEmpty()) {
        udf_code_text_edit->setPlainText(udf_content);
        _toggle_udf_editing_mode(true);
    }
}

void FormulaDialog::_on_delete_udf() {
    if (!current_vnt_function) return;
    const QString name = current_vnt_function->name;
    const auto reply = message_box->question(
        QStringLiteral("Are you sure that you want to delete the below User Defined Function?\n") + name +
            QStringLiteral("."),
        QuestionOpts{.title = QStringLiteral("Confirm deleting UDF"),
                     .buttons = QMessageBox::StandardButtons(message_box->Yes | message_box->No),
                     .default_button = message_box->No});
    if (reply != message_box->Yes) return;
    if (DataPrepC::delete_udf(name))
        message_box->information(QStringLiteral("UDF ") + name + QStringLiteral("() has been deleted"));
    else
        message_box->information(QStringLiteral("Could not delete UDF ") + name +
                                 QStringLiteral("(). \n\nPlease try to close and re-open formula dialog."));
}

namespace {

// A reason that says the code does not even compile: shown with its line selected, like any failure of
// running the code.
bool is_compile_error(const QString& reason) {
    return reason.startsWith(QLatin1String("SyntaxError")) || reason.startsWith(QLatin1String("IndentationError")) ||
           reason.startsWith(QLatin1String("TabError"));
}

}  // namespace

bool FormulaDialog::_udf_code_is_valid(const QString& udf_code) {
    QString udf_err;
    try {
        udf_err = DataPrepC::validate_udf(udf_code);
    } catch (...) {
        _highlight_error(udf_code, vantoracore::Err::get_err_traceback());
        return false;
    }
    if (is_compile_error(udf_err)) {
        _highlight_error(udf_code, udf_err);
        return false;
    }
    if (!udf_err.isEmpty()) {
        ui->udfTestResultLabel->setText(QStringLiteral("Error: ") + udf_err);
        return false;
    }
    return true;
}

void FormulaDialog::_on_run_udf() {
    const QString udf_code = udf_code_text_edit->toPlainText();
    const QString test_code = ui->testUDFLineEdit->text();
    if (!_udf_code_is_valid(udf_code)) return;
    if (test_code.isEmpty()) {
        ui->udfTestResultLabel->setText(QStringLiteral(
            "Error: Please enter the name of your udf and the parameters to test with. \nSuch as: udf_abc(123)"));
        return;
    }
    // A fresh child per run: the code under test and the registered functions, nothing else.
    const vantoracore::UdfTestResult r = DataPrepC::test_udf(udf_code, test_code);
    if (r.error.isEmpty())
        ui->udfTestResultLabel->setText(r.result);
    else if (r.error_in_test_expression)
        ui->udfTestResultLabel->setText(QStringLiteral("Error in your test code: \n") + r.error);
    else
        _highlight_error(udf_code, r.error);
}

void FormulaDialog::_on_register_or_update_udf() {
    const QString udf_code = udf_code_text_edit->toPlainText();
    if (!_udf_code_is_valid(udf_code)) return;
    const QString udf_method_name = vantoracore::Step::get_method_name_in_code(udf_code).value_or(QString());
    if (udf_method_name.isEmpty()) return;
    if (udf_method_name != udf_method_name.toLower()) {
        ui->udfTestResultLabel->setText(QStringLiteral("UDF name must bu all small letters. E.g. ") +
                                        udf_method_name.toLower());
        return;
    }
    const QString existing_udf_code = DataPrepC::get_udf_code(udf_method_name);
    // An edit that now defines another stored function's name would silently replace that one: ask too.
    const bool ask = !existing_udf_code.isEmpty() && (!edit_udf_mode || udf_method_name != edit_udf_name);
    if (ask) {
        const auto reply = message_box->question(
            udf_method_name.toUpper() + QStringLiteral(" already exists.\nWould you like to overwrite?"),
            QuestionOpts{.title = QStringLiteral("Overwrite UDF?"),
                         .buttons = QMessageBox::StandardButtons(message_box->Yes | message_box->No),
                         .default_button = message_box->No});
        if (reply != message_box->Yes) return;
    }
    DataPrepC::save_udf(udf_method_name, udf_code);
    message_box->information(udf_method_name.toUpper() + QStringLiteral("() has been saved."),
                             MsgOpts{.title = QStringLiteral("UDF Saved")});
    _populate_function_tree();
    ui->editUDFPushButton->hide();
    ui->deleteUDFPushButton->hide();
    _toggle_udf_editing_mode(false);
}

void FormulaDialog::_on_ignore_udf() { _toggle_udf_editing_mode(false); }

void FormulaDialog::_highlight_error(const QString& udf_code, const QString& err_details) {
    try {
        ui->udfTestResultLabel->setText(err_details);
        const int line_txt_loc = err_details.indexOf(QLatin1String("line "));
        if (line_txt_loc < 0) return;
        const int next_bracket_loc = err_details.indexOf(QLatin1Char(')'), line_txt_loc);
        if (next_bracket_loc < 0) return;
        const QString line_no_str = err_details.mid(line_txt_loc + 5, next_bracket_loc - line_txt_loc - 5);
        qint64 line_no = 0;
        try {
            line_no = parse_row_no(line_no_str);
        } catch (const CoreError&) {
            return;
        }
        QTextDocument* doc = udf_code_text_edit->document();
        const QTextBlock begin_block = doc->findBlockByNumber(int(line_no - 1));
        QTextCursor cursor(doc);
        cursor.setPosition(begin_block.isValid() ? begin_block.position() : 0);
        const QTextBlock next_line_block = doc->findBlockByNumber(int(line_no));
        const int next_pos = next_line_block.isValid() ? next_line_block.position() : 0;
        if (next_pos > 0)
            cursor.setPosition(next_pos - 1, QTextCursor::KeepAnchor);
        else
            cursor.setPosition(int(udf_code.size()), QTextCursor::KeepAnchor);
        udf_code_text_edit->setTextCursor(cursor);
    } catch (...) {
        // Selecting the line is a convenience only.
    }
}
