#include "dialogs/activity_log_dialog.h"

#include "base/icon_store.h"
#include "base/uncaught.h"

#include "vantoracore/conf.h"
#include "vantoracore/utils.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

ActivityLogDialog::ActivityLogDialog(QWidget* parent_, const QString& activity_log, const QString& title)
    : VNTDialog(parent_) {
    setObjectName(QStringLiteral("ActivityLogDialog"));
    setModal(true);
    setWindowTitle(title);
    setWindowIcon(icons->activity_log_icon());
    resize(900, 600);

    auto* layout = new QVBoxLayout(this);
    text_edit = new QPlainTextEdit(this);
    text_edit->setObjectName(QStringLiteral("text_edit"));
    text_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    const qreal size = text_edit->font().pointSizeF();
    font.setPointSizeF((size > 0 ? size : 10) + 1);
    text_edit->setFont(font);
    text_edit->setPlainText(activity_log);
    layout->addWidget(text_edit);

    auto* buttons = new QHBoxLayout();
    live_logs_button = new QPushButton(QStringLiteral("Live logs"), this);
    live_logs_button->setObjectName(QStringLiteral("live_logs_button"));
    live_logs_button->setVisible(vantoracore::OSHelper::is_windows() || vantoracore::OSHelper::is_mac());
    buttons->addWidget(live_logs_button);
    buttons->addStretch(1);
    save_button = new QPushButton(QStringLiteral("Save"), this);
    save_button->setObjectName(QStringLiteral("save_button"));
    buttons->addWidget(save_button);
    ok_button = new QPushButton(QStringLiteral("OK"), this);
    ok_button->setObjectName(QStringLiteral("ok_button"));
    ok_button->setDefault(true);
    buttons->addWidget(ok_button);
    layout->addLayout(buttons);

    connect(ok_button, &QPushButton::clicked, this, [this] { run_guarded([this] { accept(); }); });
    connect(save_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_save(); }); });
    connect(live_logs_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_live_logs(); }); });

    text_edit->moveCursor(QTextCursor::End);
    text_edit->verticalScrollBar()->setValue(text_edit->verticalScrollBar()->maximum());
}

void ActivityLogDialog::_on_save() {
    save_clicked = true;
    accept();
}

std::pair<QString, QStringList> ActivityLogDialog::live_logs_command(const QString& log_path) {
    if (vantoracore::OSHelper::is_mac())
        return {QStringLiteral("open"), {QStringLiteral("-a"), QStringLiteral("Console"), log_path}};
    if (vantoracore::OSHelper::is_windows()) {
        // The path travels as a single-quoted PowerShell literal: quotes inside it are doubled.
        QString literal = log_path;
        literal.replace(QLatin1Char('\''), QStringLiteral("''"));
        return {QStringLiteral("powershell.exe"),
                {QStringLiteral("-NoExit"), QStringLiteral("-Command"),
                 QStringLiteral("Get-Content -Wait -Tail 200 -LiteralPath '%1'").arg(literal)}};
    }
    return {};
}

void ActivityLogDialog::_on_live_logs() {
    const auto [program, arguments] = live_logs_command(core_conf->log_path());
    if (!program.isEmpty()) QProcess::startDetached(program, arguments);
    reject();
}
