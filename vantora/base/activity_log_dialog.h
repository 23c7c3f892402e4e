#pragma once
// Shows a log text in the 1370 x 668 viewer, scrolled to its end, with OK, Save and, on Windows and macOS,
// "Live logs", which follows the configured application log in a terminal. Save only records save_clicked;
// the caller writes its own copy of the text (edits made in the viewer are not handed back).
#include "base/vnt_dialog.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

namespace Ui {
class ui_activity_log_form;
}

class ActivityLogDialog : public VNTDialog {
    Q_OBJECT
public:
    ActivityLogDialog(QWidget* parent, const QString& activity_log,
                      const QString& title = QStringLiteral("Activity Log"));
    ~ActivityLogDialog() override;

    std::unique_ptr<Ui::ui_activity_log_form> ui;
    bool save_clicked = false;
    QString activity_log;

    enum class LiveLogsOs { Windows, Mac, Other };
    // The program and arguments that follow the log file in a terminal, without a shell; empty where the
    // system has none (Linux). The one-argument form asks OSHelper which system this is.
    static std::pair<QString, QStringList> live_logs_command(const QString& log_path, LiveLogsOs os);
    static std::pair<QString, QStringList> live_logs_command(const QString& log_path);
    // Starts a detached program; tests replace it. Default: QProcess::startDetached.
    static std::function<bool(const QString& program, const QStringList& arguments)> start_detached;

private:
    void __on_save();
    void __on_live_logs();
};
