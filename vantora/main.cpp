// Launcher. Until the main window exists it starts the ground floor, reports where settings and logs live,
// and exits.
#include "base/app_options.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/shared.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantora AI"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantora AI"));
    qInitResources();

    try {
        vantoracore::init({.home = {}, .app_version = QString(AppDef::APP_VERSION)});
    } catch (const vantoracore::CoreError& e) {
        std::fprintf(stderr, "Vantora AI cannot start: %s\n", e.what());
        return 1;
    }
    // The context owns the signal hub and must live on the GUI thread: touch it first here.
    app_status_glbl();
    AppConf& options = app_options_glbl();

    std::printf("Vantora AI %s\n", QString(AppDef::APP_VERSION).toUtf8().constData());
    std::printf("Settings: %s\n", options.conf_file_path().toUtf8().constData());
    std::printf("Core settings: %s\n", vantoracore::core_conf_glbl().conf_file_path().toUtf8().constData());
    std::printf("Log: %s\n", vantoracore::core_conf_glbl().log_path().toUtf8().constData());
    vantoracore::log_manager_glbl().get_logger().info(QStringLiteral("Vantora AI %1 started").arg(AppDef::APP_VERSION));
    return 0;
}
