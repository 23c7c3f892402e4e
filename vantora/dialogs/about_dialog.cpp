#include "dialogs/about_dialog.h"

#include "base/shared.h"

#include "ui_ui_about_form.h"

#include <QPixmap>

QString AboutDialog::logo_resource = QStringLiteral(":/rc/img/vantora_app.png");

AboutDialog::AboutDialog(QWidget* parent_) : VNTDialog(parent_), ui(std::make_unique<Ui::about_dialog>()) {
    ui->setupUi(this);
    ui->header_img_label->setPixmap(
        QPixmap(logo_resource).scaled(QSize(50, 50), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->header_label->setText(QStringLiteral("Vantora AI version ") + QString(AppDef::APP_VERSION));
    adjustSize();
}

AboutDialog::~AboutDialog() = default;
