/*
 * Shows the explorer as a modal picker for one request. The dialog builds the panel and its
 * controller, subscribes to the controller's OK and Cancel, and sets its title and size from the
 * task and the main window. OK stores the result, then tears the connection managers down and
 * accepts; other ways out go through reject(). The run function below reads the stored result once
 * exec() has returned.
 */
#include "explorer/picker_dialog.h"

#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/uncaught.h"
#include "explorer/panel.h"

#include "vantoracore/log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

namespace {

// The main window's size less 200 each way; a width outside 600..1600 falls back to 1100 and a height outside
// 400..1200 to 600 (not clamped to the bound). Without a main window: 1100 by 600.
QSize dialog_size(const QWidget* main_window) {
    if (!main_window) return {1100, 600};
    int width = main_window->width() - 200;
    int height = main_window->height() - 200;
    // A 1900 by 700 main window gives 1700 by 500 here: the width falls back to 1100, the height
    // stays 500.
    if (width < 600 || width > 1600) width = 1100;
    if (height < 400 || height > 1200) height = 600;
    return {width, height};
}

}  // namespace

Exp2Dialog::Exp2Dialog(QWidget* parent_, std::shared_ptr<Explore2Task> explore2_task_)
    : VNTDialog(parent_), explore2_task(std::move(explore2_task_)) {
    exp2_panel = new Exp2Widget(this, explore2_task);
    primary_h_layout = new QHBoxLayout(this);
    primary_h_layout->setObjectName(QStringLiteral("primary_h_layout"));
    primary_h_layout->setContentsMargins(12, 12, 12, 12);
    if (explore2_task->current_source_note.isEmpty()) {
        primary_h_layout->addWidget(exp2_panel);
    } else {
        auto* column = new QVBoxLayout();
        auto* note = new QLabel(explore2_task->current_source_note, this);
        note->setObjectName(QStringLiteral("current_source_label"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        column->addWidget(note);
        column->addWidget(exp2_panel, 1);
        primary_h_layout->addLayout(column);
    }

    exp2_panel_mgr = std::make_unique<Exp2WidgetMgr>(exp2_panel, explore2_task);
    exp2_panel_mgr->initialize();
    _register_events();

    switch (explore2_task->mode) {
        case Explore2Mode::SELECT_PATH: setWindowTitle(QStringLiteral("Data Input Connection")); break;
        case Explore2Mode::SAVE: setWindowTitle(QStringLiteral("Data Output Connection")); break;
        case Explore2Mode::LOAD: setWindowTitle(QStringLiteral("Data Load Connection")); break;
        default:
            logger->error(QStringLiteral("Unknown task %1").arg(static_cast<int>(explore2_task->mode)));
            break;
    }
    setWindowIcon(icons->explore_icon);
    resize(dialog_size(app_status->main_frame.data()));
}

// The controller is a member, so it goes before the QWidget base deletes the panel, which is a
// child of the dialog.
Exp2Dialog::~Exp2Dialog() = default;

void Exp2Dialog::_register_events() {
    exp2_panel_mgr->events->on_ok_connect(this, [this](std::shared_ptr<Explore2Result> result) {
        _on_ok(std::move(result));
    });
    exp2_panel_mgr->events->on_cancel_connect(this, [this] { reject(); });
}

void Exp2Dialog::_on_ok(std::shared_ptr<Explore2Result> explore2_result_) {
    // Stored before accept(), because the caller reads it as soon as exec() returns.
    explore2_result = std::move(explore2_result_);
    // The managers hold worker clients: release them before the panel goes with the dialog.
    exp2_panel_mgr->delete_();
    accept();
}

void Exp2Dialog::reject() {
    // The teardown can throw, for instance on a lock timeout; guarded, it does not keep the dialog
    // from closing.
    run_guarded([this] { exp2_panel_mgr->delete_(); });
    QDialog::reject();
}

std::shared_ptr<Explore2Result> run_exp2_dialog(QWidget* parent, const std::shared_ptr<Explore2Task>& task) {
    Exp2Dialog dialog(parent, task);
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    // The shared pointer keeps the result alive after the dialog on this stack frame is gone.
    return dialog.explore2_result;
}
