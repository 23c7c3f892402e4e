#include "fleet/worker_fleet.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/thread_registry.h"
#include "frame/main_frame.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

namespace {

vantoracore::OPResult core_kill_workers(const vantoracore::CloudNodePtr& node, const QStringList& worker_id_list) {
    return vantoracore::api_manager_glbl().kill_workers(node, worker_id_list);
}

WorkerFleetOps* installed_fleet_ops = nullptr;

}  // namespace

CloudAppManager::CloudAppManager() {
    logger = &vantoracore::log_manager_glbl().get_logger();
    kill_workers = core_kill_workers;
}

CloudAppManager::~CloudAppManager() = default;

void CloudAppManager::set_main_win(MainWin* main_win) {
    main_frame = main_win;
    message_box = std::make_unique<MsgBox>(main_win);
}

void CloudAppManager::refresh_primary_regions_and_their_nodes() {}

QList<vantoracore::CloudNodePtr> CloudAppManager::get_node_list(const vantoracore::CloudRegionPtr& region) const {
    if (!region) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No region"));
    return region_node_lists.value(region->hash_key());
}

QList<vantoracore::CloudRegionPtr> CloudAppManager::get_region_list(bool /*include_priority_regions_only*/) {
    return region_list;
}

vantoracore::CloudRegionPtr CloudAppManager::get_preferred_region() {
    const QList<vantoracore::CloudRegionPtr> regions = get_region_list();
    for (const vantoracore::CloudRegionPtr& region : regions)
        if (region && region->is_k8s) return region;
    for (const vantoracore::CloudRegionPtr& region : regions)
        if (region && region->is_aws) return region;
    return regions.isEmpty() ? nullptr : regions.first();
}

void CloudAppManager::launch_with_dialog(const vantoracore::CloudRegionPtr& region) {
    if (!region) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No region"));
    throw vantoracore::CoreError(vantoracore::ErrorKind::Internal,
                                 QStringLiteral("Cloud region type not implemented: ") + region->type_name());
}

QStringList CloudAppManager::get_worker_id_list(const vantoracore::CloudNodePtr& node) const {
    return node ? node->worker_id_list : QStringList();
}

void CloudAppManager::clean_up_workers_for_all_regions() {
    const QList<vantoracore::CloudRegionPtr> regions = region_list;
    for (const vantoracore::CloudRegionPtr& region : regions) {
        const QList<vantoracore::CloudNodePtr> nodes = get_node_list(region);
        for (const vantoracore::CloudNodePtr& node : nodes) {
            if (!node || !node->ready) continue;
            const QStringList worker_ids = get_worker_id_list(node);
            if (worker_ids.isEmpty()) continue;
            const QString failed =
                QStringLiteral("Could not kill processes of ") + node->name + QStringLiteral(" in ") + region->name + '.';
            try {
                const vantoracore::OPResult result = kill_workers(node, worker_ids);
                if (!result.success) logger->info(failed);
            } catch (...) {
                logger->info(failed, true);
            }
        }
    }
}

RefreshMemoryStatThread::RefreshMemoryStatThread(QObject* parent, vantoracore::CloudNodePtr node_)
    : VNThread(parent), node(std::move(node_)) {}

void RefreshMemoryStatThread::_run() {
    result = vantoracore::api_manager_glbl().cloud_manager().refresh_node(node);
    op_result = result.op_result;
}

void CloudAppManager::refresh_node_system_stat(const vantoracore::CloudNodePtr& node) {
    if (!node) {
        logger->warning(QStringLiteral("No Ruzid Ivedur to refresh"));
        return;
    }
    auto* job = new RefreshMemoryStatThread(main_frame.data(), node);
    try {
        thread_manager_glbl().start_dynamic_thread(
            job, [this](VNThread* t) { _on_refresh_memory_stat_finished(static_cast<RefreshMemoryStatThread*>(t)); });
    } catch (...) {
        logger->warning(QStringLiteral("Could not refresh Ruzid Ivedur ") + node->name, true);
        delete job;
    }
}

void CloudAppManager::_on_refresh_memory_stat_finished(RefreshMemoryStatThread* job) {
    if (!job) return;
    if (!job->result.op_result.success || !job->result.node) {
        logger->info(QStringLiteral("Could not refresh Ruzid Ivedur ") + (job->node ? job->node->name : QString()));
        return;
    }
    const vantoracore::CloudNodePtr fresh = job->result.node;
    for (auto it = region_node_lists.begin(); it != region_node_lists.end(); ++it) {
        for (vantoracore::CloudNodePtr& known : it.value())
            if (known && known->same_node(*fresh)) known = fresh;
    }
}

CloudAppManager& worker_fleet_glbl() {
    static CloudAppManager instance;
    return instance;
}

WorkerFleetOps& worker_fleet_ops() {
    if (installed_fleet_ops) return *installed_fleet_ops;
    return worker_fleet_glbl();
}

void set_worker_fleet_ops(WorkerFleetOps* ops) { installed_fleet_ops = ops; }

vantoracore::CloudConfPtr CloudAppManager::get_default_cloud_conf() {
    return vantoracore::CloudConfManager::get_default_cloud_conf();
}

// ---- online gates

namespace {

// The fleet's box, or a parentless one before the main window exists.
bool ask_online_question(MsgBox* fleet_box, const QString& msg, const QString& pixmap) {
    std::unique_ptr<MsgBox> own;
    MsgBox* box = fleet_box;
    if (!box) {
        own = std::make_unique<MsgBox>(nullptr);
        box = own.get();
    }
    const auto answer = box->question(msg, {.title = QStringLiteral("Online"),
                                            .buttons = QMessageBox::Yes | QMessageBox::No,
                                            .default_button = QMessageBox::Yes,
                                            .custom_pixmap_resource = pixmap});
    return answer && *answer == QMessageBox::Yes;
}

const QString GO_ONLINE_MSG = QStringLiteral("You need to be online for this operation.\n\nWould you like to go online?");

}  // namespace

bool CloudAppManager::verify_wn_is_active() {
    if (wn_active()) return true;
    if (ask_online_question(message_box.get(), GO_ONLINE_MSG, QStringLiteral(":/rc/img/toolbar/cloud.png")))
        app_status_glbl().signals->on_settings();
    return false;
}

bool CloudAppManager::verify_k8s_is_active() {
    if (k8s_active()) return true;
    const bool online = wn_active();
    const QString msg = online ? QStringLiteral("You need an online AI service for this operation.\n\n"
                                                "Would you like to use Vantora AI Cloud with AI services?")
                               : GO_ONLINE_MSG;
    const QString pixmap = online ? QStringLiteral(":/rc/img/logos/open_ai_logo.png")
                                  : QStringLiteral(":/rc/img/toolbar/cloud.png");
    if (ask_online_question(message_box.get(), msg, pixmap))
        app_status_glbl().signals->on_settings(QString(), QString(), true);
    return false;
}
