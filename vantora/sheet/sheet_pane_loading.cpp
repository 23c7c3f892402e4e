// Loading a worksheet: opening, the background load with its delayed busy notice, binding the loaded frame
// to the grid.
#include "sheet/sheet_pane.h"

#include "base/uncaught.h"
#include "frame/main_frame.h"
#include "sheet/grid_model.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableView>

using vantoracore::ConnConfPtr;
using vantoracore::CoreDef;
using vantoracore::VNTConn;

bool WSTab::open(const std::optional<QVariantMap>& open_dict) {
    if (open_dict) {
        if (open_dict->contains(QStringLiteral("initial_steps"))) {
            const QVariant steps = open_dict->value(QStringLiteral("initial_steps"));
            if (steps.canConvert<std::vector<vantoracore::Step>>())
                initial_steps = steps.value<std::vector<vantoracore::Step>>();
            else
                initial_steps.reset();
        }
        if (open_dict->contains(QStringLiteral("replacing_current_tab_id"))) {
            const QVariant id = open_dict->value(QStringLiteral("replacing_current_tab_id"));
            if (id.isValid() && !id.isNull())
                replacing_current_tab_id = id.toInt();
            else
                replacing_current_tab_id.reset();
        }
        if (open_dict->contains(QStringLiteral("replicate")))
            replicate = open_dict->value(QStringLiteral("replicate")).toBool();
    }
    load();
    return true;
}

void WSTab::load() {
    set_state(TabState::LOADING);
    // A finished job of an earlier load is no longer needed by anyone.
    if (load_thread && load_thread->isFinished()) load_thread->deleteLater();
    std::optional<vantoracore::EngConf> eng_conf;
    if (node_eng_conf) eng_conf = *node_eng_conf;
    auto* job = new LoaderThread(main_frame(), {.wsm = wsm,
                                                .conn_conf = conn_conf,
                                                .node_eng_conf = eng_conf,
                                                .instant_df = std::nullopt,
                                                .on_finished = _callback(&WSTab::_load_finished),
                                                .success_msg = QStringLiteral("Load complete"),
                                                .error_msg = QStringLiteral("Load failed")});
    load_thread = job;
    _track_job(QStringLiteral("load_thread"), job);
    set_ready(false);
    job->start();

    if (busy_notification_thread && busy_notification_thread->isFinished()) busy_notification_thread->deleteLater();
    auto* busy = new BusyNotificationThread(main_frame(), _callback(&WSTab::_busy_notification_check),
                                            QStringLiteral("Loading ") + conn_conf->friendly_desc());
    busy_notification_thread = busy;
    _track_job(QStringLiteral("busy_notification_thread"), busy);
    busy->start();
}

void WSTab::_load_finished() {
    LoaderThread* job = load_thread;
    try {
        notify_thread_result(job);
        if (job && job->op_result.success) {
            const vantoracore::DataFrame df = wsm->ws()->df();
            if (df.row_count() > 0) _update_tab();
        }
    } catch (...) {
        logger->error(QStringLiteral("Could not show the loaded data"), true);
    }
    // Always, whatever happened above: the tab must not stay disabled or hidden behind the busy notice.
    try {
        set_ready(true);
    } catch (...) {
        logger->error(QStringLiteral("Could not mark the worksheet ready"), true);
    }
    hide_tab_is_busy_msg();
    load_thread = nullptr;
    try {
        reset_toolbar_actions();
    } catch (...) {
        logger->error(QStringLiteral("Could not reset the worksheet's toolbar"), true);
    }
    if (!delete_after_load_path.isEmpty()) {
        remove_temp_file_after_load(delete_after_load_path);
        delete_after_load_path.clear();
    }
}
