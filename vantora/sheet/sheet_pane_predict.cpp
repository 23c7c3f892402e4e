// The worksheet's Predict command: the prediction dialog, then one worker step that adds the prediction column;
// or, when the dialog's model search asked for it, the tracking store's page of registered models.
#include "sheet/sheet_pane.h"

#include "base/message_box.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"
#include "dialogs/predict_dialog.h"
#include "fleet/worker_fleet.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/models.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include "ui_ui_predict_form.h"

#include <QMessageBox>

using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;

// Turns the user's choices in the prediction dialog into one NODE_PREDICT step and runs it.
// on_predict opens the dialog only when the worksheet is ready, the fleet confirms an active
// worker and the tab has a node. The dialog's OK comes back through _on_predict_dialog_ok while
// the dialog is still open, and that method either opens the models page or fills the step's
// parameters. A model comes from the tracking store or from a configuration file, and each source
// fills its own set of parameters.
void WSTab::on_predict() {
    if (!_ws_ready_check()) return;
    if (!worker_fleet || !worker_fleet->verify_wn_is_active()) return;
    if (!node) {
        // This call ends here whether or not the user agrees to the upload; the dialog is not
        // opened.
        if (ask_for_uploading_file_to_cloud_node()) start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        return;
    }
    const QStringList arr_all_columns = wsm->ws()->df().columns();
    const std::optional<QString> mlflow_tracking_uri = core_conf->mlflow__db_conn_str();
    // Becomes null when the tab is destroyed, which can happen while exec below runs its own event
    // loop.
    QPointer<WSTab> self(this);
    PredictDialog dialogue(main_frame(), wsm, tab_id, arr_all_columns,
                           [self](PredictDialog* d) {
                               // The dialog's OK runs inside its modal loop: a tab closed meanwhile gets nothing.
                               if (self) run_guarded([&] { self->_on_predict_dialog_ok(d); });
                           },
                           mlflow_tracking_uri);
    dialogue.exec();
}

void WSTab::_on_predict_dialog_ok(QDialog* dialogue_widget) {
    auto* dialogue = qobject_cast<PredictDialog*>(dialogue_widget);
    if (!dialogue) return;
    // Tested before any model field is read, since opening the page needs no chosen model.
    if (dialogue->open_mlflow_ui) {
        _open_mlflow_ui();
        return;
    }
    Step::Params params;
    if (dialogue->is_mlflow_location()) {
        // Read again at OK, so the step carries the setting as it is now rather than as it was
        // when the dialog opened.
        const std::optional<QString> tracking_uri = core_conf->mlflow__db_conn_str();
        const QStringList columns = dialogue->get_selected_features();
        QString label = dialogue->ui->predicted_label_name_line_edit->text();
        // The default name applies to this branch only; the file branch passes the field on as
        // typed.
        if (label.isEmpty()) label = QStringLiteral("prediction");
        QString model_uri = dialogue->ui->model_path_line_edit->text();
        // Quotes go first so that trimming also reaches spaces inside them: "' models:/m/1 '"
        // becomes "models:/m/1".
        model_uri.remove(u'\'').remove(u'"');
        model_uri = model_uri.trimmed();
        // Without a configured store the key is still present, holding an invalid QVariant.
        params.insert(StepParam::NODE_MODEL_MLFLOW_TRACKING_URI,
                      tracking_uri ? QVariant(*tracking_uri) : QVariant());
        params.insert(StepParam::NODE_MODEL_MLFLOW_MODEL_URI, model_uri);
        params.insert(StepParam::NEW_COLUMN_NAME, label);
        params.insert(StepParam::COLUMN_LIST, columns);
    } else {
        // Covers both a configuration that was never loaded and one that is empty; nothing is run.
        if (!dialogue->model_conf_data || dialogue->model_conf_data->isEmpty()) {
            popup_error(QStringLiteral("No model selected"), {.title = QStringLiteral("Model error")});
            return;
        }
        const QStringList columns = dialogue->get_selected_features();
        // One entry per feature: an empty one is a feature that no column feeds.
        if (columns.contains(QString())) {
            const auto answer = message_box->question(
                QStringLiteral("Some features are not provided and the prediction will most likely fail. \n\n"
                               "Continue predicting?"),
                {.title = QStringLiteral("Missing Feature"),
                 .buttons = QMessageBox::Yes | QMessageBox::No,
                 .default_button = QMessageBox::No});
            // Anything but Yes, including closing the box, cancels the step.
            if (answer != QMessageBox::Yes) return;
        }
        params.insert(StepParam::NODE_MODEL_CONF_PATH, dialogue->ui->model_path_line_edit->text());
        params.insert(StepParam::NEW_COLUMN_NAME, dialogue->ui->predicted_label_name_line_edit->text());
        params.insert(StepParam::COLUMN_LIST, columns);
        // The worker cannot read a file of this computer: the model the file names travels beside its path.
        try {
            const vantoracore::ModelConfParser conf(dialogue->ui->model_path_line_edit->text(), *dialogue->model_conf_data);
            // A model directory wins over a model URI. With neither, only the path of the
            // configuration file goes into the step.
            if (!conf.model_dir.isEmpty()) {
                vantoracore::ModelConfig reference;
                reference.model_name = conf.name;
                reference.target = conf.predicted_label_name;
                reference.model_dir = conf.model_dir;
                params.insert(StepParam::MODEL_CONF, QVariant::fromValue(reference));
            } else if (!conf.model_uri.isEmpty()) {
                params.insert(StepParam::NODE_MODEL_MLFLOW_MODEL_URI, conf.model_uri);
            }
        } catch (const vantoracore::CoreError&) {
            // The worker then reports the model as missing.
        }
    }
    const Step step(StepType::NODE_PREDICT, params);
    wsm->add_sys_log_success(step.get_friendly_name());
    _run_step(step);
}

void WSTab::_open_mlflow_ui() {
    // Checked here as well because the node's name is used to build the titles below.
    if (!node) {
        popup_error(QStringLiteral("A Ruzid Ivedur is needed for this feature."));
        return;
    }
    signals()->on_open_ext_svc_web_page(QStringLiteral("mlflow"), node, node->name + QStringLiteral(" MLflow"),
                                        QStringLiteral("/#/models"), QStringLiteral("MLflow UI on ") + node->name);
}
