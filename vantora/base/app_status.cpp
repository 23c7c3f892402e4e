#include "base/app_status.h"

#include "vantoracore/core_def.h"
#include "vantoracore/tunnels.h"

#include <QCoreApplication>
#include <QThread>

AppState::AppState() {
    last_used_folder = vantoracore::CoreDef::WORKING_DIR();
    signals = std::make_unique<SignalRegistry>();
    // Created off the GUI thread by mistake, the hub still belongs there.
    if (auto* app = QCoreApplication::instance(); app && signals->thread() != app->thread())
        signals->moveToThread(app->thread());
}

AppState::~AppState() = default;

void AppState::set_main_win(MainWindowParts* main_win) {
    main_frame = main_win->main_window();
    toolbar = main_win->main_toolbar();
    menubar = main_win->main_menubar();
    statusbar = main_win->main_statusbar();
    main_win->main_statusbar()->app_status = this;
    tab_holder = main_win->main_tab_holder();
    is_dark_mode = main_win->main_is_dark_mode();
    // Built once, with the flag of this moment; later theme changes are not passed on.
    if (!tcp_tunnel_manager)
        tcp_tunnel_manager = std::make_unique<vantoracore::TCPTunnelManager>(is_dark_mode.load());
}

WSMList AppState::get_active_wsm_list() const {
    auto* parts = dynamic_cast<MainWindowParts*>(main_frame.data());
    if (!parts) return {};
    return parts->active_wsm_list();
}

AppState& app_status_glbl() {
    static AppState instance;
    return instance;
}
