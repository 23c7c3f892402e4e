#include "dialogs/model_result_dialog.h"

#include "base/app_status.h"
#include "base/file_dialogs.h"
#include "base/shared.h"
#include "base/uncaught.h"

#include "vantoracore/core_def.h"

#include "ui_ui_model_outcome_form.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <cmath>

using vantoracore::CoreDef;

namespace {

const QString kClassificationHelp = QStringLiteral(
    "Classification Accuracy % in plain English: \n\nLet's say you make predictions today and save the results. \n"
    "After the real event happens, you compare the actual classes and the predicted ones. Your model estimates that "
    "'accuracy %' times out of 100, you prediction will be correct.\n\nHigh Accuracy % = better classification model.");
const QString kRegressionHelp = QStringLiteral(
    "Regression MAE in plain English: \n\nLet's say you make several predictions today and save the results. \n"
    "After the real event happens, you compare the actual and the predicted values to get the errors (always as a "
    "positive value) in your prediction. Then you calculate the 'average' of these errors, which will give you the "
    "MAE.\n\nLow MAE = better regression model.");

}  // namespace

ModelResultDialog::ModelResultDialog(QWidget* parent_, const vantoracore::ModelConfig& config, qint64 seconds)
    : VNTDialog(parent_), ui(std::make_unique<Ui::model_result_dialog>()) {
    ui->setupUi(this);
    ui->predict_now_check->hide();
    model_config = config;
    total_seconds = seconds;
    ui->header_img_label->setPixmap(QPixmap(QStringLiteral(":/rc/img/toolbar/crystal-ball.png"))
                                        .scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    auto guarded = [this](void (ModelResultDialog::*handler)()) {
        return [this, handler] { run_guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(ui->download_xl_check, &QCheckBox::clicked, this, guarded(&ModelResultDialog::_on_xl_check));
    connect(ui->mlflow_check, &QCheckBox::clicked, this, guarded(&ModelResultDialog::_on_mlflow_check));
    connect(ui->mlflow_register_model_check, &QCheckBox::clicked, this,
            guarded(&ModelResultDialog::_on_mlflow_register_model_check));
    connect(ui->jupyter_check, &QCheckBox::clicked, this, guarded(&ModelResultDialog::_on_jupyter_check));
    connect(ui->delete_all_check, &QCheckBox::clicked, this, guarded(&ModelResultDialog::_on_delete_all_check));
    connect(ui->help_button, &QPushButton::clicked, this, guarded(&ModelResultDialog::_on_help_button));
    connect(ui->xl_path_button, &QToolButton::clicked, this, guarded(&ModelResultDialog::_on_xl_path_button));

    // Nothing removes a model's files: offering the choice would look like success and do nothing.
    ui->line->hide();
    ui->not_good_enough_label->hide();
    ui->delete_all_check->hide();

    ui->xl_path_frame->hide();
    ui->xl_path_edit->setText(QDir::toNativeSeparators(
        QDir(CoreDef::WORKING_DIR())
            .filePath(QStringLiteral("models/excel/%1_%2_%3")
                          .arg(model_config.short_model_name, model_config.version_name, CoreDef::XL_MODEL_FILE_NAME))));
    ui->model_summary_label->setText(build_time_sentence(model_config.model_name, total_seconds));

    const QString type = model_config.problem_type.toUpper();
    const bool classification = type == QLatin1String("CLASSIFICATION");
    std::optional<double> score = model_config.score, excel_score = model_config.excel_score;
    if (classification) {
        auto percent = [](double v) { return std::round(v * 100.0 * 100.0) / 100.0; };
        if (score) score = percent(*score);
        if (excel_score) excel_score = percent(*excel_score);
    }
    const NumberFormatUtil formatter;
    const QString full = score ? formatter.format_float(*score) : QString();
    const QString excel = excel_score ? formatter.format_float(*excel_score) : QString();
    if (!excel_score) ui->download_xl_check->hide();
    ui->mlflow_check->setVisible(model_config.log_experiments);
    ui->mlflow_register_model_check->setVisible(model_config.log_experiments);

    QString sentence;
    if (classification) {
        ui->help_button->setText(QStringLiteral("What is Accuracy%?"));
        help_text = kClassificationHelp;
        if (score && excel_score)
            sentence = QStringLiteral("<b>Accuracy</b> of the full fledged model is <b>%1%</b>, and the accuracy of "
                                      "the Excel model is <b>%2%</b>.")
                           .arg(full, excel);
        else if (score)
            sentence = QStringLiteral("<b>Accuracy</b> of the model is <b>%1%</b>.").arg(full);
        else if (excel_score)
            sentence = QStringLiteral("<b>Accuracy</b> of the Excel model is <b>%1%</b>.").arg(excel);
    } else if (type == QLatin1String("REGRESSION")) {
        ui->help_button->setText(QStringLiteral("What is MAE?"));
        help_text = kRegressionHelp;
        if (score && excel_score)
            sentence = QStringLiteral("Mean Absolute Error (<b>MAE</b>) of the full fledged model is <b>%1</b>, and "
                                      "the MAE for the Excel model is <b>%2</b>.")
                           .arg(full, excel);
        else if (score)
            sentence = QStringLiteral("Mean Absolute Error (<b>MAE</b>) of the model is <b>%1</b>.").arg(full);
        else if (excel_score)
            sentence = QStringLiteral("Mean Absolute Error (<b>MAE</b>) of the Excel model is <b>%1</b>.").arg(excel);
    }
    // Built only from this dialog's words and formatted numbers.
    ui->model_summary_label_2->setTextFormat(Qt::RichText);
    ui->model_summary_label_2->setText(sentence);
    change_font_size(ui->header_label, {.increment_size = 1});
    adjustSize();
}

ModelResultDialog::~ModelResultDialog() = default;

QString ModelResultDialog::build_time_sentence(const QString& model_name, qint64 seconds_total) {
    const qint64 seconds = seconds_total % 60;
    const qint64 hours = seconds_total / 60 / 60;
    const qint64 minutes = seconds_total / 60 % 60;
    QString out = model_name + QStringLiteral(" model build is completed in");
    if (hours > 0) out += QStringLiteral(" %1 hours").arg(hours);
    if (minutes > 0) out += QStringLiteral(" %1 minutes").arg(minutes);
    if (seconds > 0) out += QStringLiteral(" %1 seconds").arg(seconds);
    return out + QLatin1Char('.');
}

void ModelResultDialog::_on_xl_check() {
    ui->xl_path_frame->setVisible(ui->download_xl_check->isChecked());
    // The layouts learn of the hidden row only from their pending requests; without them the dialog keeps its size.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    adjustSize();
    if (ui->download_xl_check->isChecked()) ui->delete_all_check->setChecked(false);
}

void ModelResultDialog::_on_mlflow_check() {
    if (ui->mlflow_check->isChecked()) ui->delete_all_check->setChecked(false);
}

void ModelResultDialog::_on_mlflow_register_model_check() {
    if (ui->mlflow_register_model_check->isChecked()) ui->delete_all_check->setChecked(false);
}

void ModelResultDialog::_on_jupyter_check() {
    if (ui->jupyter_check->isChecked()) ui->delete_all_check->setChecked(false);
}

void ModelResultDialog::_on_delete_all_check() {
    if (!ui->delete_all_check->isChecked()) return;
    ui->download_xl_check->setChecked(false);
    _on_xl_check();
    ui->mlflow_check->setChecked(false);
    ui->mlflow_register_model_check->setChecked(false);
    ui->jupyter_check->setChecked(false);
}

void ModelResultDialog::_on_xl_path_button() {
    FileDialogRequest request;
    request.kind = FileDialogKind::SAVE_FILE;
    request.parent = this;
    request.caption = QStringLiteral("Save Excel File");
    request.dir = QDir(app_status->last_used_folder).filePath(QStringLiteral("model.xlsx"));
    request.filter = QStringLiteral("Excel (*.xlsx)");
    const QString path = run_file_dialog(request).first();
    if (path.isEmpty()) return;
    app_status->last_used_folder = QFileInfo(path).absolutePath();
    ui->xl_path_edit->setText(path);
}

void ModelResultDialog::_on_help_button() {
    message_box->information(help_text, {.title = QStringLiteral("Help")});
}
