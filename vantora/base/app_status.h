#pragma once
// The application context: where any component finds the main window and its widgets, the theme and key
// flags, the folder file dialogs open in, the tunnel manager and the signal hub.
#include "base/main_window_parts.h"
#include "base/signal_hub.h"
#include "base/status_bar.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QString>
#include <QTabWidget>
#include <QToolBar>
#include <atomic>
#include <memory>
#include <vector>

namespace vantoracore {
class TCPTunnelManager;
class WorksheetManager;
}  // namespace vantoracore

using WSMList = std::vector<std::shared_ptr<vantoracore::WorksheetManager>>;

class AppState {
public:
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Owned by the main window; empty until it attaches (and again once it is gone).
    QPointer<QMainWindow> main_frame;
    QPointer<QToolBar> toolbar;
    QPointer<QMenuBar> menubar;
    QPointer<VNTStatusBar> statusbar;
    QPointer<QTabWidget> tab_holder;
    std::atomic<bool> is_dark_mode{false};  // also written by the theme watcher's thread
    std::unique_ptr<vantoracore::TCPTunnelManager> tcp_tunnel_manager;
    bool shift_pressed = false;
    bool ctl_pressed = false;
    QString last_used_folder;
    std::unique_ptr<SignalRegistry> signals;

    // Called once by the main window's constructor, after its widgets exist and before its tab deck.
    void set_main_win(MainWindowParts* main_win);

    // The worksheet managers of the open worksheet tabs, in tab order; empty while no window with a
    // tab deck is attached.
    WSMList get_active_wsm_list() const;
};

// Touch it first in main(), right after the application object exists: the hub it owns must live on the
// GUI thread.
AppState& app_status_glbl();
