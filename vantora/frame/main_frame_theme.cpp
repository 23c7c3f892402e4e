// Following the system's light or dark theme while the application runs: a palette change starts a
// detection on a thread; the result is applied on the GUI thread.
#include "frame/main_frame.h"

#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/uncaught.h"
#include "frame/app_launcher.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <cstdio>

namespace {

QString py_bool(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace

DarkModeChangeThread::DarkModeChangeThread(MainWin* parent) : QThread(nullptr), main_frame(parent) {}

void DarkModeChangeThread::run() {
    MainWin* win = main_frame;
    try {
        if (!win->app)
            throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No start-up object"));
        const bool detected = win->app->detect_dark_mode();
        // The window waits for this thread before it goes, so it is alive here; the queued call is dropped
        // if it has gone by the time the GUI thread gets to it.
        QMetaObject::invokeMethod(
            win, [win, detected] { win->_on_dark_mode_detected(detected); }, Qt::QueuedConnection);
    } catch (...) {
        win->_dark_mode_change_pending = false;
        if (vantoracore::CoreDef::DEBUG()) {
            const QString text = UncaughtExcHook::error_message(std::current_exception());
            std::fprintf(stderr, "Could not process dark mode change. %s\n", text.toLocal8Bit().constData());
        }
    }
}

void MainWin::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::PaletteChange) return;
    try {
        if (vantoracore::CoreDef::DEBUG()) logger->debug(QStringLiteral("Palette change (dark/light mode?) detected"));
        if (!dark_mode_change_thread) dark_mode_change_thread = new DarkModeChangeThread(this);
        // A change that arrives while one is detected or not yet applied is dropped.
        if (dark_mode_change_thread->isRunning() || _dark_mode_change_pending.load()) return;
        _dark_mode_change_pending = true;
        dark_mode_change_thread->start();
    } catch (...) {
        _dark_mode_change_pending = false;
        if (vantoracore::CoreDef::DEBUG()) logger->error(QStringLiteral("Could not process main window change event"), true);
    }
}

void MainWin::_on_dark_mode_detected(bool detected_is_dark) {
    try {
        const bool previous = is_dark_mode.exchange(detected_is_dark);
        if (detected_is_dark == previous) {
            _dark_mode_change_pending = false;
            return;
        }
        if (vantoracore::CoreDef::DEBUG()) {
            std::printf("Dark mode change detected. prev is dark: %s current is dark: %s\n",
                        py_bool(previous).toLatin1().constData(), py_bool(detected_is_dark).toLatin1().constData());
            std::fflush(stdout);
        }
        if (app_status) app_status->is_dark_mode = detected_is_dark;
        if (icons) {
            icons->is_dark_mode = detected_is_dark;
            icons->reset_icons();
        }
        // Applying the palette raises a palette change on this window: still pending, so it is dropped.
        if (app) {
            if (detected_is_dark)
                app->set_dark_theme();
            else
                app->set_light_theme();
        }
    } catch (...) {
        if (vantoracore::CoreDef::DEBUG()) {
            const QString text = UncaughtExcHook::error_message(std::current_exception());
            std::fprintf(stderr, "Could not process dark mode change. %s\n", text.toLocal8Bit().constData());
        }
    }
    _finish_dark_mode_change();
}

void MainWin::_finish_dark_mode_change() {
    // Widgets pick up a new palette and style sheet partly through posted events; the palette changes they
    // raise here belong to this change, so it counts as running until they have been delivered.
    QMetaObject::invokeMethod(
        this, [this] { _dark_mode_change_pending = false; }, Qt::QueuedConnection);
}
