#include "dialogs/xl_prep_dialog.h"

#include "base/app_status.h"
#include "base/file_dialogs.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/shared.h"
#include "base/uncaught.h"
#include "dialogs/int_text.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"

#include "ui_ui_excel_prep_form.h"

#include <QDir>

#include <QFileInfo>
#include <QFontMetrics>

using vantoracore::CoreDef;
using vantoracore::CoreError;
using vantoracore::ErrorKind;

const QString XLPrepDialog::ERR_EXCEL_MAX_ROWS_ERR =
    QStringLiteral("Excel doesn't support more than %1 rows in a single sheet. \n\nPlease select a sampling technique "
                   "and number of rows to export")
        .arg(CoreDef::MAX_EXCEL_ROWS);

namespace {
const QString SAVE_ALL = QStringLiteral("Save All");
const QString DEFAULT_SAMPLE = QString::number(AppDef::EXCEL_EXPORT_DEFAULT_SAMPLE_COUNT);
}  // namespace

XLPrepDialog::XLPrepDialog(QWidget* parent_, const QString& tab_name_, qint64 row_count_, bool has_webs_client_)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_excel_prep_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->xl_prep_icon());
    for (QWidget* heading : {ui->label_10, ui->label_5, ui->label_9})
        change_font_size(heading, {.increment_size = 1, .weight = QFont::Medium});
    adjustSize();

    row_count = row_count_;
    tab_name = tab_name_;
    has_webs_client = has_webs_client_;

    const QString padding = QStringLiteral("padding-left: 10px; padding-right: 10px; padding-top: 5px; padding-bottom:5px;");
    ui->exportPushButton->setStyleSheet(padding);
    ui->importPushButton->setStyleSheet(padding);

    // Two digits more than the row count needs.
    ui->numberofRowsLineEdit->setMaximumWidth(
        QFontMetrics(ui->numberofRowsLineEdit->font()).horizontalAdvance(QString::number(row_count) + QStringLiteral("00")));

    connect(ui->exportPushButton, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_export(); }); });
    connect(ui->importPushButton, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_import(); }); });

    ui->samplingTechniqueComboBox->addItem(icons->sampling_top_icon, QStringLiteral("Top"));
    ui->samplingTechniqueComboBox->addItem(icons->sampling_random_icon, QStringLiteral("Random"));
    ui->samplingTechniqueComboBox->addItem(icons->sampling_bottom_icon, QStringLiteral("Bottom"));
    connect(ui->samplingTechniqueComboBox, &QComboBox::currentTextChanged, this,
            [this] { run_guarded([this] { _sampling_technique_text_changed(); }); });

    if (row_count <= AppDef::EXCEL_EXPORT_DEFAULT_SAMPLE_COUNT) {
        // Small enough to take whole; the row limit cannot apply here.
        ui->numberofRowsLineEdit->setText(QString::number(row_count));
        ui->numberofRowsLineEdit->setEnabled(false);
    } else {
        ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Top"));
        ui->numberofRowsLineEdit->setText(DEFAULT_SAMPLE);
    }
}

XLPrepDialog::~XLPrepDialog() = default;

void XLPrepDialog::_sampling_technique_text_changed() {
    const QString text = ui->samplingTechniqueComboBox->currentText().toUpper();
    if (text.contains(QLatin1String("AL"))) sampling_technique = QStringLiteral("ALL");
    else if (text.contains(QLatin1String("TOP"))) sampling_technique = QStringLiteral("TOP");
    else if (text.contains(QLatin1String("RANDOM"))) sampling_technique = QStringLiteral("RANDOM");
    else if (text.contains(QLatin1String("BOTTOM"))) sampling_technique = QStringLiteral("BOTTOM");
    else throw CoreError(ErrorKind::OSError, QStringLiteral("Unknown sampling technique ") + text);

    if (sampling_technique != QLatin1String("ALL")) {
        ui->numberofRowsLineEdit->setEnabled(true);
        return;
    }
    if (row_count < CoreDef::MAX_EXCEL_ROWS) {
        ui->numberofRowsLineEdit->setText(QString::number(row_count));
        ui->numberofRowsLineEdit->setEnabled(false);
        return;
    }
    message_box->error(ERR_EXCEL_MAX_ROWS_ERR);
    ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Random"));  // runs this handler again, nested
    ui->numberofRowsLineEdit->setText(DEFAULT_SAMPLE);
}

void XLPrepDialog::_on_export() {
    const std::optional<long long> parsed = parse_int_text(ui->numberofRowsLineEdit->text());
    if (!parsed) {
        message_box->error(QStringLiteral("Please enter a number for rows."), {.user_error = true});
        return;
    }
    long long rows = *parsed;
    if (rows > row_count) {
        ui->numberofRowsLineEdit->setText(QString::number(row_count));
        ui->samplingTechniqueComboBox->setCurrentText(SAVE_ALL);
        rows = row_count;
    }
    if (rows > CoreDef::MAX_EXCEL_ROWS) {
        message_box->error(ERR_EXCEL_MAX_ROWS_ERR);
        ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Random"));
        ui->numberofRowsLineEdit->setText(DEFAULT_SAMPLE);
        return;
    }

    const QString& folder = app_status->last_used_folder;
    QString path = folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator())
                       ? folder + tab_name
                       : folder + QLatin1Char('/') + tab_name;
    path += QStringLiteral(".xlsx");
    const QString chosen =
        run_file_dialog({.kind = FileDialogKind::SAVE_FILE,
                         .parent = this,
                         .caption = QStringLiteral("Excel for Data Prep"),
                         .dir = path,
                         .filter = QStringLiteral("Excel (*.xlsx)")})
            .first();
    if (chosen.isEmpty()) return;
    file_name = chosen;
    operation = QStringLiteral("export");
    accept();
}

void XLPrepDialog::_on_import() {
    if (!has_webs_client) {
        const auto answer = message_box->question(
            QStringLiteral("This operation requires a Ruzid Ivedur.\n\nWould you like to upload your data to a Ruzid Ivedur?"),
            {.title = QStringLiteral("Ruzid Ivedur required"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::Yes,
             .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
        if (answer == QMessageBox::Yes) {
            operation = QStringLiteral("move_to_cloud");
            accept();
        }
        return;
    }
    const QStringList chosen =
        run_file_dialog({.kind = FileDialogKind::OPEN_FILES,
                         .parent = this,
                         .caption = QStringLiteral("Open Excel or Vantora AI Data Prep File"),
                         .dir = app_status->last_used_folder,
                         .filter = QStringLiteral("Excel or Vantora AI Data Prep files (*.xlsx *.dp)")})
            .paths;
    if (chosen.size() != 1) return;
    file_name = chosen.front();
    app_status->last_used_folder = QFileInfo(file_name).absolutePath();
    operation = QStringLiteral("import");
    accept();
}
