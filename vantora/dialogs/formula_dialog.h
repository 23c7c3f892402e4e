#pragma once
// The formula builder: a searchable function catalogue, a parameter grid with type hints, row tests of one
// call and of the whole formula, and the user's own Python functions. After an accepted exec() the caller
// reads ui->newColumnNameLineEdit->text(), get_formula_text() and arr_used_udf.
//
// The constructor throws vantoracore::CoreError when the catalogue cannot be listed (for example
// "Unknown function category X"); no dialog exists then.
#include "base/shared.h"
#include "base/vnt_dialog.h"

#include "vantoracore/dataframe.h"
#include "vantoracore/function_catalogue.h"
#include "vantoracore/value.h"

#include <QList>
#include <exception>
#include <QPointer>
#include <QSizePolicy>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Ui_Formula_Form;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTreeWidgetItem;
class VNTCodeTextEdit;
class VNTHighlighter;
namespace vantoracore {
class DataPrepC;
}

class FormulaDialog : public VNTDialog {
    Q_OBJECT
public:
    static inline const QString SELECT_OR_TYPE = QStringLiteral("Select column or type a value");
    static inline const QString SELECT_OR_TYPE_OPTIONAL = QStringLiteral("Select column or type a value (optional)");

    // Test seam: when set, runs on the catalogue service after each reload of the stored functions.
    static inline std::function<void(vantoracore::DataPrepC&)> dpc_prepare_for_tests;

    // df is shared with the worksheet; the dialog never changes it.
    FormulaDialog(QWidget* parent, const vantoracore::DataFrame& df);
    ~FormulaDialog() override;

    // Results, read after an accepted exec().
    std::unique_ptr<Ui_Formula_Form> ui;
    // The formula text, blanks at both ends removed and every line feed deleted.
    QString get_formula_text() const;
    // Code of each user-defined function the formula calls, one entry per call, in call order.
    QStringList arr_used_udf;

    // State.
    vantoracore::DataFrame df;
    std::unique_ptr<vantoracore::DataPrepC> dpc;
    QList<QLabel*> arr_param_label;
    QList<QSizePolicy> arr_param_label_size_policy;
    QList<QComboBox*> arr_param_combo;
    QList<QLabel*> arr_param_test_label;
    std::optional<vantoracore::VNTFunction> current_vnt_function;
    NumberFormatUtil vnt_number_format_util;
    int fn_param_grid_last_processed_param_id = -1;
    int fn_param_grid_total_dynamic_param_shown = 0;
    QStringList arr_column;
    qint64 row_count = 0;
    bool new_column_name_edited_by_user = false;
    QSizePolicy h_pref_v_fixed_size_policy;
    VNTCodeTextEdit* udf_code_text_edit = nullptr;
    QHBoxLayout* code_box_layout = nullptr;
    bool edit_udf_mode = false;
    // Lower-case name of the UDF that Edit opened; Register asks before saving over another stored one.
    QString edit_udf_name;
    QTreeWidgetItem* cat_math_tree_item = nullptr;
    QTreeWidgetItem* cat_text_tree_item = nullptr;
    QTreeWidgetItem* cat_statistics_tree_item = nullptr;
    QTreeWidgetItem* cat_datetime_tree_item = nullptr;
    QTreeWidgetItem* cat_logic_tree_item = nullptr;
    QTreeWidgetItem* cat_udf_tree_item = nullptr;
    // The formula editor's highlighter, replaced at every catalogue load (owned by the editor's document).
    QPointer<VNTHighlighter> formula_highlighter;

    static const QString UDF_TEMPLATE;
    static const QString UDF_HELP_TEXT;

    // The dialog's operations. Handlers are connected at construction; they are public so the formula
    // suite can reach the pieces it checks by table.
    // Catalogue.
    void _populate_function_tree();
    void _handle_function_selection_change();
    static QString _get_function_details(const vantoracore::VNTFunction& vnt_function);
    // Search.
    void _on_search_text_changed();
    std::pair<int, int> _find_closest_match_in_function_tree(const QString& search_text);
    // Parameter grid.
    void _populate_add_function_grid();
    void _add_param_to_function_grid();
    void _add_function_grid_bottom_widgets();
    // Parameter entry and type checks.
    void _handle_param_combo(QComboBox* param_combo_box, const QString& text = QString());
    QString _check_df_param_type(const QString& param_name, const QString& dtype, const QString& expected_type);
    QString _check_typed_param_type(const QString& param_name, const QString& typed_text,
                                    const QString& expected_type);
    // Call text.
    std::pair<QString, QString> _build_function() const;
    void _on_add_function();
    QString _get_val_formatted(const vantoracore::Value& value) const;
    // Results.
    void _on_ok();
    void _on_cancel();
    void _add_used_udf_to_list(const QString& formula_text);
    // Row tests.
    void _on_test_function_checkbox_clicked();
    void _on_test_formula_checkbox_clicked();
    void _on_prev_row_for_test_func_clicked();
    void _on_next_row_for_test_func_clicked();
    void _on_prev_row_for_test_formula_clicked();
    void _on_next_row_for_test_formula_clicked();
    void _on_test_function_row_no_edited();
    void _on_test_formula_row_no_edited();
    void _test_function();
    void _test_formula();
    // User-defined functions.
    void _toggle_udf_editing_mode(bool udf_components_visible);
    void _on_add_udf();
    void _on_edit_udf();
    void _on_delete_udf();
    // Checks UDF code in the child process; shows why it is refused (error line highlighted) and answers false.
    bool _udf_code_is_valid(const QString& udf_code);
    void _on_run_udf();
    void _on_register_or_update_udf();
    void _on_ignore_udf();
    void _highlight_error(const QString& udf_code, const QString& err_details);
    // Small handlers.
    void _on_formula_help();
    void _on_new_column_name_edited();
    void _on_final_formula_text_changed();

    // Python int() of a row number text; CoreError(ValueError) when it is no integer.
    static qint64 parse_row_no(const QString& text);
    // "Type: message" of the exception being handled, as the labels show it.
    static std::pair<QString, QString> error_type_and_message(std::exception_ptr ex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step_row(QLineEdit* field, int delta);
};
