#pragma once
// Shown once a model build ended with a score: how long it took, how good the model is, and the optional
// next steps, which the worksheet carries out after the dialog is accepted.
#include "base/vnt_dialog.h"

#include "vantoracore/api_def.h"

#include <QString>
#include <memory>

namespace Ui {
class model_result_dialog;
}

class ModelResultDialog : public VNTDialog {
    Q_OBJECT
public:
    ModelResultDialog(QWidget* parent, const vantoracore::ModelConfig& model_config, qint64 total_seconds);
    ~ModelResultDialog() override;

    // "<name> model build is completed in 1 hours 2 minutes 5 seconds."; units always plural, zero parts left out.
    static QString build_time_sentence(const QString& model_name, qint64 total_seconds);

    std::unique_ptr<Ui::model_result_dialog> ui;
    vantoracore::ModelConfig model_config;
    qint64 total_seconds = 0;
    QString help_text;

private:
    void _on_xl_check();
    void _on_mlflow_check();
    void _on_mlflow_register_model_check();
    void _on_jupyter_check();
    void _on_delete_all_check();
    void _on_xl_path_button();
    void _on_help_button();
};
