// Launcher: the application object, the core layer, the uncaught-error hook, the user folders, then the
// start-up object, which runs the window until it closes; then the window's shutdown clean-up.
#include "base/app_options.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/shared.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "frame/app_launcher.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"
#include "settings/pref_pages.h"

#include "vantoracore/errors.h"
#include "vantoracore/init.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    // WebEngine shares GL contexts with the widgets; it must be set before the application object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    {
        QStringList args;
        for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
        AppStarter::hand_sandbox_flag_to_web_engine(args);
    }
    VantoraApplication app(argc, argv);
    qInitResources();

    try {
        vantoracore::init({.home = {}, .app_version = QString(AppDef::APP_VERSION)});
    } catch (const vantoracore::CoreError& e) {
        std::fprintf(stderr, "Vantora AI cannot start: %s\n", e.what());
        return 1;
    }
    // The context owns the signal hub and must live on the GUI thread: touch it first here.
    app_status_glbl();
    app_options_glbl();

    // From here on an exception that nothing caught is logged and shown, and std::terminate logs it.
    UncaughtExcHook hook;

    try {
        AppStarter::verify_create_folders();
    } catch (...) {
        // The sample files are a convenience: the application runs without them.
        std::fprintf(stderr, "Could not prepare the user folders: %s\n",
                     UncaughtExcHook::error_message(std::current_exception()).toLocal8Bit().constData());
    }

    register_tab_kinds();
    install_k8s_login();

    int exit_code = 0;
    {
        AppStarter starter(&app);
        try {
            starter.start();
        } catch (...) {
            // The window could not be built (or start-up failed before the event loop): report and leave.
            hook.exception_hook(std::current_exception());
            return 1;
        }
        // A failed clean-up step is logged by the window; the process still says so in its exit code.
        if (starter.main_window && !starter.main_window->run_shutdown_cleanup_tasks()) exit_code = 1;
        vantoracore::shutdown();
        // A job that had to be terminated may still use the window, the managers or the engine: never destroyed
        // under it.
        thread_manager_glbl().leave_if_jobs_cut_short(exit_code);
        if (AppDef::TRACE_MEMORY) {
            try {
                MainWin::print_top_memory_trace();
            } catch (...) {
                std::fprintf(stderr, "%s\n", UncaughtExcHook::error_message(std::current_exception()).toLocal8Bit().constData());
            }
        }
        // The starter's destructor releases the window, before the application object goes.
    }
    return exit_code;
}
