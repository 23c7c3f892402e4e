#include "base/app_options.h"
#include "base/app_status.h"
#include "base/icon_store.h"
#include "fleet/worker_fleet.h"
#include "settings/pref_pages.h"

#include "vantoracore/conf.h"
#include "vantoracore/log.h"

SettingsWidget::SettingsWidget(QWidget* parent) : QWidget(parent) {
    app_status = &app_status_glbl();
    core_conf = &vantoracore::core_conf_glbl();
    app_options = &app_options_glbl();
    worker_fleet = &worker_fleet_glbl();
    logger = &vantoracore::log_manager_glbl().get_logger();
    icons = &icons_glbl();
    message_box = std::make_unique<MsgBox>(this);
}

SettingsWidget::~SettingsWidget() = default;
