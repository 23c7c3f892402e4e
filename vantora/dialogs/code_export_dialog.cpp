#include "dialogs/code_export_dialog.h"

#include "base/icon_store.h"
#include "base/uncaught.h"

#include "vantoracore/errors.h"

#include "ui_ui_code_export_form.h"

#include <QPixmap>

using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::VNTEng;

const QString CodeExportDialog::JUPYTER = QStringLiteral("JUPYTER");
const QString CodeExportDialog::PYTHON_LIB = QStringLiteral("PYTHON_LIB");
const QString CodeExportDialog::AIRFLOW = QStringLiteral("AIRFLOW");

CodeExportDialog::CodeExportDialog(QWidget* parent_, const QString& export_name, VNTEng default_engine)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_code_export_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->code_icon());
    if (default_engine == VNTEng::AUTO) default_engine = VNTEng::PANDAS;
    setWindowTitle(QStringLiteral("Export Code and Deploy to Production"));

    change_font_size(ui->title_label, {.increment_size = 1});
    change_font_size(ui->data_platform_label, {.increment_size = 1, .weight = QFont::Medium});
    change_font_size(ui->code_template_label, {.increment_size = 1, .weight = QFont::Medium});
    ui->header_img_label->setPixmap(QPixmap(QStringLiteral(":/rc/img/toolbar/deploy.png"))
                                        .scaled(50, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->export_name_edit->setText(export_name);

    // clicked's checked flag is ignored: a click on the checked box unchecks it and the handler checks it again.
    const auto engine = [this](QAbstractButton* control, VNTEng eng) {
        connect(control, &QAbstractButton::clicked, this,
                [this, eng] { run_guarded([this, eng] { _handle_data_engine_selection(eng); }); });
    };
    const auto templ = [this](QAbstractButton* control, const QString& name) {
        connect(control, &QAbstractButton::clicked, this,
                [this, name] { run_guarded([this, name] { _handle_data_template_selection(name); }); });
    };
    engine(ui->pandasPushButton, VNTEng::PANDAS);
    engine(ui->daskPushButton, VNTEng::DASK);
    engine(ui->rapidsPushButton, VNTEng::RAPIDS);
    engine(ui->sparkPushButton, VNTEng::SPARK);
    engine(ui->pandasCheckBox, VNTEng::PANDAS);
    engine(ui->daskCheckBox, VNTEng::DASK);
    engine(ui->rapidsCheckBox, VNTEng::RAPIDS);
    engine(ui->rapidsDaskCheckBox, VNTEng::RAPIDS_DASK);
    engine(ui->sparkCheckBox, VNTEng::SPARK);
    templ(ui->jupyterPushButton, JUPYTER);
    templ(ui->pythonLibPushButton, PYTHON_LIB);
    templ(ui->airflowPushButton, AIRFLOW);
    templ(ui->jupyterCheckBox, JUPYTER);
    templ(ui->pythonLibCheckBox, PYTHON_LIB);
    templ(ui->airflowCheckBox, AIRFLOW);

    _handle_data_engine_selection(default_engine);
    adjustSize();
}

CodeExportDialog::~CodeExportDialog() = default;

void CodeExportDialog::_handle_data_engine_selection(VNTEng selected_engine) {
    for (QCheckBox* box : {ui->pandasCheckBox, ui->daskCheckBox, ui->rapidsCheckBox, ui->rapidsDaskCheckBox, ui->sparkCheckBox})
        box->setChecked(false);
    switch (selected_engine) {
    case VNTEng::PANDAS:
    case VNTEng::AUTO: ui->pandasCheckBox->setChecked(true); return;
    case VNTEng::DASK: ui->daskCheckBox->setChecked(true); return;
    case VNTEng::RAPIDS: ui->rapidsCheckBox->setChecked(true); return;
    case VNTEng::RAPIDS_DASK: ui->rapidsDaskCheckBox->setChecked(true); return;
    case VNTEng::SPARK: ui->sparkCheckBox->setChecked(true); return;
    }
    // Only a value cast from outside the enumeration gets here.
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown engine %1").arg(static_cast<int>(selected_engine)));
}

void CodeExportDialog::_handle_data_template_selection(const QString& selected_template) {
    for (QCheckBox* box : {ui->jupyterCheckBox, ui->pythonLibCheckBox, ui->airflowCheckBox}) box->setChecked(false);
    if (selected_template == JUPYTER) ui->jupyterCheckBox->setChecked(true);
    else if (selected_template == PYTHON_LIB) ui->pythonLibCheckBox->setChecked(true);
    else if (selected_template == AIRFLOW) ui->airflowCheckBox->setChecked(true);
    else throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown template %1").arg(selected_template));
}
