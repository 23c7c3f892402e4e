#pragma once
// Shows a log text: read-only to the caller (edits made in the text area are not handed back), with OK,
// Save and, on Windows and macOS, "Live logs", which follows the application log in a terminal.
#include "base/vnt_dialog.h"

#include <QString>

class QPlainTextEdit;
class QPushButton;

class ActivityLogDialog : public VNTDialog {
    Q_OBJECT
public:
    ActivityLogDialog(QWidget* parent, const QString& activity_log,
                      const QString& title = QStringLiteral("Activity Log"));

    bool save_clicked = false;
    QPlainTextEdit* text_edit = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* live_logs_button = nullptr;

    // The program and arguments that follow the log file in a terminal on this system; empty where the
    // system has no such command (Linux).
    static std::pair<QString, QStringList> live_logs_command(const QString& log_path);

private:
    void _on_save();
    void _on_live_logs();
};
