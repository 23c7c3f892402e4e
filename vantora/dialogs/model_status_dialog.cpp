/*
 * Polls a status handler on a timer and mirrors its two texts, the build summary and the build
 * log, into a tabbed dialog. The handler is stored before the first refresh and the timer starts
 * last, so a tick finds everything in place. Buttons that need the caller to act set a flag and
 * accept the dialog, while saving the log works on the last polled text and leaves the dialog
 * open. The timer is stopped from done(), closeEvent() and the destructor alike.
 */
#include "dialogs/model_status_dialog.h"

#include "base/app_status.h"
#include "base/file_dialogs.h"
#include "base/icon_store.h"
#include "base/shared.h"
#include "base/uncaught.h"

#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/utils.h"

#include "ui_ui_model_progress_form.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QScrollBar>
#include <QTimer>

using vantoracore::OSHelper;

ModelStatusDialog::ModelStatusDialog(QWidget* parent_, StatusHandler handler)
    : VNTDialog(parent_), ui(std::make_unique<Ui::model_status_dialog>()) {
    ui->setupUi(this);
    setWindowIcon(icons->model_icon());
    get_current_model_build_status_handler = std::move(handler);
    current_summary.clear();
    current_details.clear();
    saving_logs = false;
    // Needs the handler stored above. Unlike the ticks, this call is not wrapped in run_guarded,
    // so an exception from the handler reaches whoever creates the dialog.
    _update_text_edits();

    abort_requested = false;
    connect(ui->abort_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_abort_button(); }); });
    open_log_folder_requested = false;
    connect(ui->open_log_folder_button, &QPushButton::clicked, this,
            [this] { run_guarded([this] { _open_log_folder_button(); }); });
    connect(ui->save_logs_button, &QPushButton::clicked, this,
            [this] { run_guarded([this] { _on_save_logs_button(); }); });
    // Matches tab index 0. currentChanged fires only on a change, so the starting state is set by
    // hand.
    ui->open_log_folder_button->hide();
    ui->save_logs_button->hide();
    change_font_size(ui->summary_text_edit, {.increment_size = 1});
    connect(ui->tab_holder, &QTabWidget::currentChanged, this,
            [this] { run_guarded([this] { _on_tab_holder_changed(); }); });

    // Parented to the dialog: once the dialog is gone, no tick can reach the worksheet's handler.
    _update_text_edits_timer = new QTimer(this);
    connect(_update_text_edits_timer, &QTimer::timeout, this, [this] { run_guarded([this] { _update_text_edits(); }); });
    _update_text_edits_timer->start(AppDef::MODEL_DETAILS_DIALOG_REFRESH_INTERVAL_MSEC);
}

ModelStatusDialog::~ModelStatusDialog() { stop_timer(); }

// May run more than once while a dialog closes; stopping a stopped QTimer does nothing.
void ModelStatusDialog::stop_timer() {
    if (_update_text_edits_timer) _update_text_edits_timer->stop();
}

// Abort, OK and the worksheet's reject send no close event; the refresh must end with them too.
void ModelStatusDialog::done(int r) {
    stop_timer();
    VNTDialog::done(r);
}

void ModelStatusDialog::closeEvent(QCloseEvent* event) {
    stop_timer();
    VNTDialog::closeEvent(event);
}

// Both texts come from one handler call, so the summary and the log describe the same moment.
void ModelStatusDialog::_update_text_edits() {
    const auto [summary, details] = get_current_model_build_status_handler();
    // Rewriting unchanged text would drop the user's selection.
    if (summary != current_summary) {
        current_summary = summary;
        ui->summary_text_edit->setPlainText(summary);
    }
    // Must follow setPlainText(), which puts the view back at the top. It runs on each tick,
    // changed text or not, so the view keeps to the newest lines.
    QScrollBar* summary_bar = ui->summary_text_edit->verticalScrollBar();
    summary_bar->setSliderPosition(summary_bar->maximum());
    if (details != current_details) {
        current_details = details;
        ui->details_text_edit->setPlainText(details);
    }
    QScrollBar* details_bar = ui->details_text_edit->verticalScrollBar();
    details_bar->setSliderPosition(details_bar->maximum());
}

// The cases are positions in the form's tab order: moving or adding a tab there means changing
// them here.
void ModelStatusDialog::_on_tab_holder_changed() {
    switch (ui->tab_holder->currentIndex()) {
    case 0:
        ui->open_log_folder_button->hide();
        ui->save_logs_button->hide();
        break;
    case 1:
        ui->open_log_folder_button->show();
        ui->save_logs_button->show();
        break;
    default:
        logger->error(QStringLiteral("Unknown tab id"));
    }
}

// The flag is set before accept(), so code that reacts to the dialog's end already sees it.
void ModelStatusDialog::_on_abort_button() {
    abort_requested = true;
    accept();
}

void ModelStatusDialog::_open_log_folder_button() {
    open_log_folder_requested = true;
    accept();
}

void ModelStatusDialog::_on_save_logs_button() {
    saving_logs = true;
    // The worksheet keeps the dialog open while this is set: it must fall back on every path.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{saving_logs};

    FileDialogRequest request;
    request.kind = FileDialogKind::SAVE_FILE;
    request.parent = this;
    request.caption = QStringLiteral("Save Log File");
    request.dir = QDir(app_status->last_used_folder).filePath(QStringLiteral("model_build.log"));
    request.filter = QStringLiteral("Log (*.log)");
    const QString path = run_file_dialog(request).first();
    // An empty path means no file was chosen; the remembered folder stays as it was.
    if (path.isEmpty()) return;
    app_status->last_used_folder = QFileInfo(path).absolutePath();
    try {
        // A link, a device, a pipe or a socket there is refused: the save's rename would replace it.
        vantoracore::AtomicFile::check_target(path);
    } catch (const vantoracore::CoreError& e) {
        message_box->error(e.message(), {.user_error = true});
        return;
    }

    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves an earlier log intact.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (written) {
        // Read after the file dialog has returned: a tick in the meantime may have brought a
        // longer log, and the newest one is saved.
        const QByteArray bytes = current_details.toUtf8();
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (!written) {
        // Taken before cancelWriting(), which puts its own "cancelled" text in place of the real
        // reason on a file that is still open.
        const QString reason = file.errorString();
        file.cancelWriting();
        message_box->error(QStringLiteral("Could not save the log: %1").arg(reason), {.user_error = true});
        return;
    }
    try {
        OSHelper::open_file(path);
        message_box->information(QStringLiteral("Model build log saved to : %1\n\nOpening file.").arg(path));
    } catch (...) {
        // Opening is a convenience: the log is saved either way.
    }
}
