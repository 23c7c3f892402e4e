#pragma once
// Chooses the model a worksheet predicts with: a model configuration file on this computer, or a model of the
// worker's tracking store fetched in a background job; maps each model feature to a worksheet column. OK hands
// the dialog itself to the worksheet's callback, which reads the choice back from its fields and widgets.
#include "base/vn_thread.h"
#include "base/vnt_dialog.h"

#include "vantoracore/api_def.h"
#include "vantoracore/models.h"

#include <QByteArray>
#include <QPointer>
#include <QSizePolicy>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QList>

class QComboBox;
class QLabel;
namespace Ui {
class predict_form;
}
namespace vantoracore {
class WorksheetManager;
}

// Asks the worksheet's worker for a tracked model's configuration and its data-preparation worksheet.
class GetModelMetaThread : public VNThread {
    Q_OBJECT
public:
    GetModelMetaThread(QObject* parent, std::shared_ptr<vantoracore::WorksheetManager> wsm, const QString& model_uri,
                       std::optional<QString> mlflow_tracking_uri = {}, OnFinished on_finished = {},
                       std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});

    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    QString model_uri;
    std::optional<QString> mlflow_tracking_uri;
    std::optional<vantoracore::ModelConfig> model_conf;  // set by a successful run that brought one
    std::optional<QByteArray> prepare_ws_binary;         // the worksheet file, still Base64

protected:
    void _run() override;
};

class PredictDialog : public VNTDialog {
    Q_OBJECT
public:
    using OnDialogOk = std::function<void(PredictDialog*)>;
    // A local file's parsed configuration, or a tracked model's record.
    using ModelConfRecord = std::variant<vantoracore::ModelConfParser, vantoracore::ModelConfig>;

    // The model's label as the name of the new column of predictions; when the worksheet already has a column
    // of that name (its target, say), "<label>_predicted" (then "_2", "_3"...) so nothing is overwritten.
    static QString new_label_name(const QString& label, const QStringList& columns);
    PredictDialog(QWidget* parent, std::shared_ptr<vantoracore::WorksheetManager> wsm, int parent_tab_id,
                  const QStringList& arr_all_columns, OnDialogOk on_dialog_ok,
                  std::optional<QString> mlflow_tracking_uri = {});
    ~PredictDialog() override;

    std::unique_ptr<Ui::predict_form> ui;
    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    int parent_tab_id = 0;
    QStringList arr_all_columns;
    OnDialogOk on_dialog_ok;
    std::optional<QString> mlflow_tracking_uri;
    std::optional<QString> last_used_folder;
    std::optional<QString> model_conf_data;
    std::optional<ModelConfRecord> model_conf;
    QStringList features_list;
    QStringList features_help_list;
    // One row per shown feature in params_grid_layout, in model order; a feature without help has a null help
    // label. Rows taken out stay hidden children of the details frame until the dialog goes.
    QList<QLabel*> feature_label_list;
    QList<QComboBox*> feature_combo_list;
    QList<QLabel*> feature_help_label_list;
    bool open_mlflow_ui = false;
    QPointer<GetModelMetaThread> get_model_meta_thread;
    QSizePolicy h_expanding_size_policy;
    QSizePolicy fixed_size_policy;
    // Proposals beyond this many feature-column pairs left after the exact matches are not guessed: the
    // similarity of every pair would hold the window.
    static constexpr qint64 MAX_FUZZY_PAIRS = 250000;

    bool is_mlflow_location() const;
    bool is_s3_location() const;
    // One entry per feature in model order: the chosen column, "" where none was chosen.
    QStringList get_selected_features() const;

    void _model_location_combo_changed();
    void _resize_dialog();
    void _on_ok();
    void _on_cancel();

    void _pick_model_path();
    void _load_model_details();
    void _display_model();
    void _clean_model_details_widgets();

    void _display_features();
    void _fuzzy_match_features();

    void _load_mlflow_model_meta();
    void _get_model_meta_finished();
    void _display_mlflow_model();
    void _on_open_model_ws();

private:
    // The refused configuration must not reach OK.
    void _forget_local_model();
};
