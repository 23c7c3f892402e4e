#pragma once
// The options of one AutoML model build on a worksheet. The dialog only proposes and collects: after it is
// accepted the worksheet reads the form's widgets and starts the build.
#include "base/vnt_dialog.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QAbstractButton;
namespace Ui {
class build_model_dialog;
}
namespace vantoracore {
class WorksheetManager;
}

class BuildModelDialog : public VNTDialog {
    Q_OBJECT
public:
    // wsm is borrowed: the worksheet tab owns it and outlives the dialog.
    BuildModelDialog(QWidget* parent, vantoracore::WorksheetManager* wsm, const QString& tab_name);
    ~BuildModelDialog() override;

    // "<tab> <target>" with "_" as blanks, one blank between words, each word capitalised.
    static QString prediction_name(const QString& tab_name, const QString& target);
    // "Classification" or "Regression" for a column of this pandas dtype; the distinct count is asked only
    // for types that are neither text, bool nor float.
    static QString modeling_type_for(const QString& dtype_name, const std::function<qint64()>& unique_count,
                                     qint64 row_count);

    std::unique_ptr<Ui::build_model_dialog> ui;
    vantoracore::WorksheetManager* wsm = nullptr;
    QString tab_name;

    bool advanced_options_on() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The model name holds the name proposed for the target, not yet edited: a click or key that enters the
    // field takes it whole, so what the user types replaces it instead of landing inside it.
    bool name_is_proposal = false;

    void _update_limit_models_button_help();
    void _on_limit_models_select_button();
    void _on_fairness_lookup_button();
    void _on_advanced_button();
    void _on_target_combo_changed();
    void _on_modeling_type_combo_changed();
    void _on_model_name_edit_changed();
    void _on_help_button(QAbstractButton* btn_clicked);
};
