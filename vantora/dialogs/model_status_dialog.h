#pragma once
// Shows a running model build: the summary and the build log, refreshed every second from a handler the
// worksheet passes in. Abort and "Show all logs in notebook" end the dialog with a request the worksheet
// carries out afterwards; "Save log" writes the log text to a file and leaves the dialog open.
#include "base/vnt_dialog.h"

#include <QString>
#include <functional>
#include <memory>
#include <utility>

class QTimer;
namespace Ui {
class model_status_dialog;
}

class ModelStatusDialog : public VNTDialog {
    Q_OBJECT
public:
    // (summary, build log); called on the GUI thread.
    using StatusHandler = std::function<std::pair<QString, QString>()>;

    // Refreshes once before returning; a failing handler fails the construction.
    ModelStatusDialog(QWidget* parent, StatusHandler get_current_model_build_status_handler);
    ~ModelStatusDialog() override;

    std::unique_ptr<Ui::model_status_dialog> ui;
    StatusHandler get_current_model_build_status_handler;
    QString current_summary;
    QString current_details;
    bool saving_logs = false;
    bool abort_requested = false;
    bool open_log_folder_requested = false;

    QTimer* update_timer() const { return _update_text_edits_timer; }
    void stop_timer();
    void done(int r) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _update_text_edits();
    void _on_tab_holder_changed();
    void _on_abort_button();
    void _open_log_folder_button();
    void _on_save_logs_button();

    QTimer* _update_text_edits_timer = nullptr;
};
