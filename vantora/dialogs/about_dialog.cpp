#include "dialogs/about_dialog.h"

#include "base/shared.h"
#include "base/uncaught.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

AboutDialog::AboutDialog(QWidget* parent_) : VNTDialog(parent_) {
    setObjectName(QStringLiteral("AboutDialog"));
    setModal(true);
    setWindowTitle(QStringLiteral("About"));

    auto* layout = new QVBoxLayout(this);
    picture_label = new QLabel(this);
    picture_label->setObjectName(QStringLiteral("picture_label"));
    picture_label->setAlignment(Qt::AlignCenter);
    const QPixmap picture(QStringLiteral(":/rc/img/vantora_app.png"));
    if (!picture.isNull())
        picture_label->setPixmap(picture.scaled(QSize(256, 256), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(picture_label);

    version_label = new QLabel(QStringLiteral("Vantora AI version ") + QString(AppDef::APP_VERSION), this);
    version_label->setObjectName(QStringLiteral("version_label"));
    version_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(version_label);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { run_guarded([this] { accept(); }); });
    layout->addWidget(buttons);
}
