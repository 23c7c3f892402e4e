/*
 * Fills the log viewer and handles its Save and live log buttons. Save only sets a flag, while the
 * live log button builds a command for the current system, starts it detached and closes the
 * dialog. Building the command is kept apart from starting it, and the starter is a replaceable
 * function, so both can be exercised without opening a terminal.
 */
#include "base/activity_log_dialog.h"

#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/uncaught.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/utils.h"

#include "ui_ui_activity_log_form.h"

#include <QProcess>
#include <QPushButton>
#include <QScrollBar>

using vantoracore::OSHelper;

// A lambda fits the two-argument signature, as QProcess::startDetached has an overload and further
// default parameters.
std::function<bool(const QString&, const QStringList&)> ActivityLogDialog::start_detached =
    [](const QString& program, const QStringList& arguments) { return QProcess::startDetached(program, arguments); };

ActivityLogDialog::ActivityLogDialog(QWidget* parent_, const QString& activity_log_, const QString& title)
    : VNTDialog(parent_), ui(std::make_unique<Ui::ui_activity_log_form>()) {
    ui->setupUi(this);
    setWindowIcon(icons->activity_log_icon());
    save_clicked = false;
    setWindowTitle(title);
    activity_log = activity_log_;
    change_font_size(ui->activityLogsTextEdit, {.increment_size = 1, .family = QStringLiteral("Courier New")});
    ui->activityLogsTextEdit->setPlainText(activity_log);
    // The scroll range depends on the text, so this follows setPlainText.
    QScrollBar* bar = ui->activityLogsTextEdit->verticalScrollBar();
    bar->setValue(bar->maximum());

    // Both click handlers run inside run_guarded, which is where an exception from __on_live_logs
    // arrives.
    connect(ui->buttonBox->button(QDialogButtonBox::Save), &QPushButton::clicked, this,
            [this] { run_guarded([this] { __on_save(); }); });
    connect(ui->live_logs_button, &QPushButton::clicked, this, [this] { run_guarded([this] { __on_live_logs(); }); });
    // Shown just where live_logs_command has a command to offer; a new system there needs adding
    // here too.
    ui->live_logs_button->setVisible(OSHelper::is_windows() || OSHelper::is_mac());
}

// Defined here because the unique_ptr needs the complete form type to delete it, and the header
// only declares that type.
ActivityLogDialog::~ActivityLogDialog() = default;

// Save is an accept-role button: the box's accepted signal closes the dialog after this.
void ActivityLogDialog::__on_save() { save_clicked = true; }

std::pair<QString, QStringList> ActivityLogDialog::live_logs_command(const QString& log_path) {
    return live_logs_command(log_path, OSHelper::is_windows() ? LiveLogsOs::Windows
                                       : OSHelper::is_mac()   ? LiveLogsOs::Mac
                                                              : LiveLogsOs::Other);
}

// Taking the system as an argument lets each variant be built on any machine.
std::pair<QString, QStringList> ActivityLogDialog::live_logs_command(const QString& log_path, LiveLogsOs os) {
    if (os == LiveLogsOs::Windows) {
        // A PowerShell single-quoted literal: quotes inside it are doubled, nothing else is special.
        QString literal = log_path;
        // For example, C:\O'Neil\app.log is passed as 'C:\O''Neil\app.log'. With -LiteralPath,
        // square brackets in the path aren't read as wildcards.
        literal.replace(QLatin1Char('\''), QStringLiteral("''"));
        return {QStringLiteral("powershell.exe"),
                {QStringLiteral("-NoProfile"), QStringLiteral("-NoExit"), QStringLiteral("-Command"),
                 QStringLiteral("Get-Content -LiteralPath '%1' -Wait").arg(literal)}};
    }
    // Each -e adds one line of the script, and log_path after them becomes item 1 of argv. Since
    // do script hands its text to a shell, the quoted form keeps a path with spaces in one piece.
    if (os == LiveLogsOs::Mac) {
        // The path reaches Terminal as a script argument, quoted by AppleScript itself.
        return {QStringLiteral("osascript"),
                {QStringLiteral("-e"), QStringLiteral("on run argv"), QStringLiteral("-e"),
                 QStringLiteral("tell app \"Terminal\" to do script \"tail -f \" & quoted form of (item 1 of argv)"),
                 QStringLiteral("-e"), QStringLiteral("end run"), log_path}};
    }
    // An empty program is the sign for "no command here" that __on_live_logs tests before starting
    // anything.
    return {};
}

void ActivityLogDialog::__on_live_logs() {
    const auto [program, arguments] = live_logs_command(core_conf->log_path());
    if (program.isEmpty())
        throw vantoracore::CoreError(vantoracore::ErrorKind::OSError,
                                     QStringLiteral("Don't know how to open live logs for your OS"));
    // A failed start leaves the dialog open, so the log text stays in view after the message.
    if (!start_detached(program, arguments)) {
        message_box->error(QStringLiteral("Could not open live logs: %1 did not start.").arg(program));
        return;
    }
    // Closes without accepting, and save_clicked keeps its value.
    reject();
}
