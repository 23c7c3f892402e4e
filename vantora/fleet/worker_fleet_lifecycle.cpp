// The fleet's life-cycle operations: start, reboot, stop, terminate, service restart, reset, replication, the
// readiness wait, and ending this run's sessions.
#include "fleet/worker_fleet.h"
#include "fleet/worker_room_hooks.h"

#include "base/app_status.h"
#include "base/job_clock.h"
#include "base/message_box.h"
#include "base/notifier.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QFile>
#include <QFileInfo>
#include <exception>
#include <future>
#include <vector>

namespace {

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;

// Runs `always` after `steps` whatever they did; a failure of `steps` is raised again afterwards.
template <class Steps, class Always>
void with_always(Steps&& steps, Always&& always) {
    std::exception_ptr failed;
    try {
        steps();
    } catch (...) {
        failed = std::current_exception();
    }
    always();
    if (failed) std::rethrow_exception(failed);
}

template <class Job, class Handler>
VNThread::FinalOnFinish guarded(CloudAppManager* fleet, Handler handler) {
    return [fleet, handler](VNThread* t) { run_guarded([&] { (fleet->*handler)(static_cast<Job*>(t)); }); };
}

struct Account {
    std::shared_ptr<const vantoracore::CloudAuth> auth;
    std::optional<QString> user_name;
};

Account default_account(CloudAppManager& fleet) {
    const vantoracore::CloudConfPtr conf = fleet.get_default_cloud_conf();
    if (!conf) return {};
    return {conf->cloud_auth, conf->user_name};
}

// An ended operation's status text ("Stopping <name>") goes with it, unless a newer text has taken its place.
void clear_status_text(const QString& text) {
    try {
        QStatusBar* bar = notifier_glbl().statusbar();
        if (bar->currentMessage() == text) bar->clearMessage();
    } catch (...) {
        // No window to show it in: nothing to clear.
    }
}

void require_node(const CloudNodePtr& node) {
    if (!node) throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, QStringLiteral("No Ruzid Ivedur given"));
}

}  // namespace

MsgBox& CloudAppManager::box() {
    if (!message_box) message_box = std::make_unique<MsgBox>(nullptr);
    return *message_box;
}

QWidget* CloudAppManager::parent_widget() const { return main_frame.data(); }

// ---- start and reboot

void CloudAppManager::start_or_reboot(const CloudNodePtr& node, bool reboot) {
    const QString verb = reboot ? QStringLiteral("reboot") : QStringLiteral("start");
    if (!node) {
        box().information(QStringLiteral("Ruzid Ivedur is not selected, please select a Ruzid Ivedur to ") + verb + '.');
        return;
    }
    if (reboot) {
        // The core's record, which every view reads, not this copy; held so until the reboot's job stopped the
        // worker, whose agent answers meanwhile.
        cloud_manager().mark_not_ready(*node, true);
        cloud_manager().hold_for_reboot(*node);
        on_cloud_nodes_changed(node->region);
    }
    notifier_glbl().show_status_bar((reboot ? QStringLiteral("Rebooting ") : QStringLiteral("Starting ")) + node->name);
    bool wait_for_vendor = false;
    vantoracore::CoreConf& conf = vantoracore::core_conf_glbl();
    if (conf.cloud__always_wait_until_cloud_vendor_ready()) {
        wait_for_vendor = true;
        logger->debug(QStringLiteral("cloud__always_wait_until_cloud_vendor_ready=True"));
    } else if (conf.cloud__never_wait_until_cloud_vendor_ready()) {
        logger->debug(QStringLiteral("cloud__never_wait_until_cloud_vendor_ready=True"));
    } else if (node->instance_type_def && node->instance_type_def->gpu_cores > 0) {
        wait_for_vendor = true;
        logger->debug(QStringLiteral("Will wait for cloud vendor ready since this is GPU instance"));
    }
    const Account account = default_account(*this);
    auto* job = new StartNodeThread(main_frame.data(),
                                    {.region = node->region,
                                     .cloud_auth = account.auth,
                                     .instance_id = node->instance_id,
                                     .user_name = account.user_name,
                                     .node_name = node->name,
                                     .wait_until_cloud_provider_ready = wait_for_vendor,
                                     .reboot = reboot,
                                     .tail = {.error_msg = QStringLiteral("Could not ") + verb + QStringLiteral(" Ruzid Ivedur")}});
    try {
        thread_manager_glbl().start_dynamic_thread(job, guarded<StartNodeThread>(this, &CloudAppManager::_on_start_node_finished));
    } catch (...) {
        if (reboot) cloud_manager().release_reboot_hold(*node);
        throw;
    }
}

void CloudAppManager::_on_start_node_finished(StartNodeThread* job) {
    const CloudRegionPtr region = job->region;
    if (job->reboot) {
        // Whatever the job met (no record found, a refused stop), the hold ends with it.
        vantoracore::CloudNode held;
        held.region = region;
        held.instance_id = job->instance_id;
        cloud_manager().release_reboot_hold(held);
    }
    // A start with something to tell (the worker moved to other ports) says it in a box, shown once the list and
    // the readiness wait have their turn: the box waits for the user, the worker does not.
    const bool tell = job->op_result.success && job->op_result.warning;
    with_always(
        [&] {
            if (!tell) notifier_glbl().notify_thread_result(job);
            if (job->op_result.success && job->was_down) {
                // Its agent came back with none of its sessions or services: the worker reads not ready until the
                // readiness wait finds the agent, as after a Reboot, so every page of it sees it go and come back,
                // and reconnects, starting its service again. Told before the wait starts, which may end at once.
                if (const CloudNodePtr node = find_node_by_instance_id(job->instance_id, region)) {
                    cloud_manager().mark_not_ready(*node, true);
                    on_cloud_nodes_changed(region);
                }
            }
            if (job->op_result.success)
                start_wait_node_until_ready_thread(region, job->instance_id, job->cloud_auth, job->username, job->node_name);
        },
        [&] { on_cloud_nodes_changed(region); });
    if (tell) notifier_glbl().notify_thread_result(job, {.force_popup = true});
}

// ---- the readiness wait

void CloudAppManager::start_wait_node_until_ready_thread(const CloudRegionPtr& region, const QString& instance_id,
                                                         std::shared_ptr<const vantoracore::CloudAuth> auth,
                                                         std::optional<QString> username, std::optional<QString> node_name,
                                                         bool wait_until_cloud_provider_ready) {
    logger->debug(QStringLiteral("Waiting instance to be ready"));
    // One wait per worker: a second Resume or Reboot takes the place of the wait still running, so the worker is
    // reported ready once, when it is.
    _end_readiness_waits(region, instance_id);
    auto* job = new WaitNodeUntilReadyThread(main_frame.data(),
                                             {.region = region,
                                              .instance_id = instance_id,
                                              .cloud_auth = std::move(auth),
                                              .username = std::move(username),
                                              .node_name = std::move(node_name),
                                              .wait_until_cloud_provider_ready = wait_until_cloud_provider_ready,
                                              .tail = {.success_msg = QStringLiteral("New Ruzid Ivedur is ready"),
                                                       .error_msg = QStringLiteral("Could not get Ruzid Ivedur ready")}});
    thread_manager_glbl().start_dynamic_thread(
        job, guarded<WaitNodeUntilReadyThread>(this, &CloudAppManager::_on_wait_for_node_after_launch_finished));
}

void CloudAppManager::_on_wait_for_node_after_launch_finished(WaitNodeUntilReadyThread* job) {
    const CloudRegionPtr region = job->region;
    QString node_name;
    bool ready = false;
    with_always(
        [&] {
            notifier_glbl().notify_thread_result(job);
            const CloudNodePtr node = find_node_by_instance_id(job->instance_id, region);
            ready = node && node->ready;
            if (ready && job->node_name && !job->node_name->isEmpty() &&
                !dynamic_cast<const vantoracore::LocalTestCloudNode*>(node.get()))
                node_name = *job->node_name;
        },
        [&] { on_cloud_nodes_changed(region); });
    if (!ready) return;
    worker_room_hooks().ready_box_of = [this](const vantoracore::CloudNode& n) -> QMessageBox* {
        const QString of = (n.region ? n.region->hash_key() : QString()) + QLatin1Char('/') + n.instance_id;
        const auto it = m_ready_box_widgets.find(of);
        if (it == m_ready_box_widgets.end()) return nullptr;
        // Known once it shows: the fleet's latest box while it is this one.
        QMessageBox* latest = message_box ? message_box->_q_message_box.data() : nullptr;
        if (!*it && latest && latest->isVisible() && latest->windowTitle() == QLatin1String("Ruzid Ivedur ready")) *it = latest;
        return *it && (*it)->isVisible() ? it->data() : nullptr;
    };
    // Before the ready box, which waits for the user: the worksheets it held reconnect now, so that none of
    // them says it is offline after the list reads Ready.
    const CloudNodePtr ready_node = find_node_by_instance_id(job->instance_id, region);
    if (ready_node) worker_room_hooks().tell_ready(*ready_node);
    // The launch's "on its way" box is out of date now; the ready box takes its place.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* open_box = qobject_cast<QMessageBox*>(w);
        if (open_box && open_box->isVisible() && m_on_the_way_texts.contains(open_box->text()))
            open_box->done(QMessageBox::Ok);
    }
    // A ready box of this worker still open says it already (a wait that ended while it shows).
    const QString key = (region ? region->hash_key() : QString()) + QLatin1Char('/') + job->instance_id;
    if (m_ready_boxes.contains(key)) return;
    m_ready_boxes.insert(key);
    struct Drop {
        QSet<QString>& set;
        QHash<QString, QPointer<QMessageBox>>& widgets;
        QString key;
        ~Drop() {
            set.remove(key);
            widgets.remove(key);
        }
    } drop{m_ready_boxes, m_ready_box_widgets, key};
    m_ready_box_widgets.insert(key, {});  // the box itself is known once it shows
    const QString ready_text =
        QStringLiteral("Your Ruzid Ivedur is ready") + (node_name.isEmpty() ? QStringLiteral(".") : ": " + node_name);
    try {
        MsgBox& ready = box();
        ready._create_message_box(MsgBoxType::INFO, ready_text, QString(), QStringLiteral("Ruzid Ivedur ready"), std::nullopt,
                                  QStringLiteral(":/rc/img/toolbar/cloud.png"));
        if (const QPointer<QMessageBox> shown = ready._q_message_box) {
            m_ready_box_widgets.insert(key, shown);
            // The worksheets reconnecting now say how they came back in it, in place.
            if (ready_node) worker_room_hooks().dress(*ready_node, *shown);
            shown->exec();
        }
    } catch (...) {
        logger->error(QStringLiteral("Could not show that the Ruzid Ivedur is ready: ") + ready_text, true);
    }
    notifier_glbl().show_status_bar(QStringLiteral(
        "Please note that fresh Ruzid Ivedurs need to warm up for a few minutes before they reach peak performance."));
}

// ---- stop and terminate

void CloudAppManager::_end_readiness_waits(const CloudNodePtr& node) { _end_readiness_waits(node->region, node->instance_id); }

void CloudAppManager::_end_readiness_waits(const CloudRegionPtr& region, const QString& instance_id) {
    // An interrupted job's finish handler is never called: no "did not get ready" for a worker the user stopped.
    for (const QPointer<VNThread>& t : thread_manager_glbl().dynamic_threads()) {
        auto* wait = qobject_cast<WaitNodeUntilReadyThread*>(t.data());
        if (wait && wait->instance_id == instance_id &&
            (!wait->region || !region || wait->region->hash_key() == region->hash_key()))
            wait->requestInterruption();
    }
}

void CloudAppManager::stop_node(const CloudNodePtr& node) {
    require_node(node);
    const int local_ssd = node->instance_type_def ? node->instance_type_def->local_ssd.value_or(0) : 0;
    if (local_ssd != 0) {
        const auto answer = box().question(
            QStringLiteral("This Ruzid Ivedur has ") + QString::number(local_ssd) +
                QStringLiteral("GB SSD temporary storage.\n\nStopping the Ruzid Ivedur will most likely remove all data in "
                               "your temp folders. Your data in default (persistent EBS) drive will not be lost.\n\nWould "
                               "you like to stop this Ruzid Ivedur?"),
            {.title = QStringLiteral("Stopping Ruzid Ivedur with local SSD"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::No});
        if (!answer || *answer != QMessageBox::Yes) return;
    }
    notifier_glbl().show_status_bar(QStringLiteral("Stopping ") + node->name);
    _end_readiness_waits(node);
    with_always(
        [&] {
            const Account account = default_account(*this);
            cloud_manager().mark_not_ready(*node, false);
            node->ready = false;
            auto* job = new StopNodeThread(main_frame.data(), {.region = node->region,
                                                               .cloud_auth = account.auth,
                                                               .instance_id = node->instance_id,
                                                               .username = account.user_name,
                                                               .tail = {.error_msg = QStringLiteral("Could not stop Ruzid Ivedur")}});
            thread_manager_glbl().start_dynamic_thread(job, guarded<StopNodeThread>(this, &CloudAppManager::_on_stop_node_finished));
            // The stop has started: a failure here is worth a warning, not an error box.
            try {
                _clean_dev_instance_info();
            } catch (...) {
                logger->warning(QStringLiteral("Could not clean the developer instance information"), true);
            }
        },
        [&] { on_cloud_nodes_changed(node->region); });
}

void CloudAppManager::_on_stop_node_finished(StopNodeThread* job) {
    // Before the result, which may put its own text there or open a box.
    if (const CloudNodePtr node = find_node_by_instance_id(job->instance_id, job->region))
        clear_status_text(QStringLiteral("Stopping ") + node->name);
    notifier_glbl().notify_thread_result(job);
    on_cloud_nodes_changed(job->region);
    const CloudRegionPtr region = job->region;
    vnt::job_clock().single_shot(m_context.get(), CHECK_AGAIN_AFTER_TERMINATE_SEC * 1000,
                                 [this, region] { run_guarded([&] { refresh_nodes_async(region); }); });
}

bool CloudAppManager::terminate_node(const CloudNodePtr& node) {
    require_node(node);
    if (!node->can_be_terminated) {
        box().information(QStringLiteral("Ruzid Ivedur is already terminated."));
        return false;
    }
    const QString details = dynamic_cast<const vantoracore::LocalTestCloudNode*>(node.get())
                                ? QString()
                                : QStringLiteral("Name: ") + node->name + QStringLiteral("\nInstance-id: ") +
                                      node->instance_id + QStringLiteral("\n\n");
    const auto answer = box().question(QStringLiteral("Would you like to continue terminating ruzid ivedur?\n\n") + details +
                                           QStringLiteral("Please note that you will lose the data on Ruzid Ivedur's local disk."),
                                       {.title = QStringLiteral("Terminating Ruzid Ivedur"),
                                        .buttons = QMessageBox::Yes | QMessageBox::No,
                                        .default_button = QMessageBox::No});
    if (!answer || *answer != QMessageBox::Yes) return false;
    _end_readiness_waits(node);
    bool begun = false;
    with_always(
        [&] {
            notifier_glbl().show_status_bar(QStringLiteral("Terminating ") + node->name);
            const Account account = default_account(*this);
            auto* job = new TerminateNodeThread(
                main_frame.data(), {.region = node->region,
                                    .cloud_auth = account.auth,
                                    .instance_id = node->instance_id,
                                    .username = account.user_name,
                                    .stop_reason = QStringLiteral("user_requested"),
                                    .tail = {.error_msg = QStringLiteral("Could not terminate Ruzid Ivedur")}});
            thread_manager_glbl().start_dynamic_thread(
                job, guarded<TerminateNodeThread>(this, &CloudAppManager::_on_terminate_node_finished));
            begun = true;
        },
        [&] { on_cloud_nodes_changed(node->region); });
    return begun;
}

void CloudAppManager::_on_terminate_node_finished(TerminateNodeThread* job) {
    const CloudRegionPtr region = job->region;
    with_always(
        [&] {
            if (const CloudNodePtr node = find_node_by_instance_id(job->instance_id, region))
                clear_status_text(QStringLiteral("Terminating ") + node->name);
            notifier_glbl().notify_thread_result(job);
            refresh_nodes_async(region);
            vnt::job_clock().single_shot(m_context.get(), CHECK_AGAIN_AFTER_TERMINATE_SEC * 1000,
                                         [this, region] { run_guarded([&] { refresh_nodes_async(region); }); });
        },
        [&] { on_cloud_nodes_changed(region); });
}

// ---- service restart, reset and sessions

void CloudAppManager::restart_ami_service(const CloudNodePtr& node) {
    require_node(node);
    with_always(
        [&] {
            notifier_glbl().show_status_bar(QStringLiteral("Resetting Ruzid Ivedur service .."));
            cloud_manager().mark_not_ready(*node, false);
            node->ready = false;
            const vantoracore::OPResult result = vantoracore::api_manager_glbl().restart_node_svc(
                node, QStringLiteral("Service restart requested by the user"));
            if (result.success) {
                const Account account = default_account(*this);
                start_wait_node_until_ready_thread(node->region, node->instance_id, account.auth, account.user_name,
                                                   node->name);
            } else {
                notifier_glbl().popup_error(QStringLiteral("Could not reset Ruzid Ivedur service"), {.details = result.details});
            }
        },
        [&] { on_cloud_nodes_changed(node->region); });
}

bool CloudAppManager::_clean_up_workers_for_a_node(const CloudNodePtr& node) {
    if (!node || !node->ready || node->worker_id_list.isEmpty()) return true;
    const QString region_name = node->region ? node->region->name : QString();
    const QString failed = QStringLiteral("Could not kill processes of ") + node->name + QStringLiteral(" in ") + region_name + '.';
    try {
        logger->debug(QStringLiteral("Quitting ") + QString::number(node->worker_id_list.size()) +
                      QStringLiteral(" processes of ") + node->name + QStringLiteral(" in region ") +
                      (node->region ? node->region->long_name : QString()));
        const vantoracore::OPResult result = vantoracore::api_manager_glbl().kill_workers(node, node->worker_id_list);
        if (result.success) return true;
        logger->info(failed);
    } catch (...) {
        logger->info(failed, true);
    }
    return false;
}

void CloudAppManager::clean_up_workers_for_all_regions() {
    const QList<CloudRegionPtr> regions = get_region_list();
    // Every worker with sessions of this run is asked at once, so the quit waits for the slowest answer (at
    // most its 3 s) instead of the sum of them; the rest return at once as before.
    std::vector<std::future<bool>> asked;
    for (const CloudRegionPtr& region : regions)
        for (const CloudNodePtr& node : get_node_list(region)) {
            if (!node || !node->ready || node->worker_id_list.isEmpty()) continue;
            try {
                asked.push_back(std::async(std::launch::async, [this, node] { return _clean_up_workers_for_a_node(node); }));
            } catch (...) {
                _clean_up_workers_for_a_node(node);  // no thread to ask it on: asked here, in turn
            }
        }
    for (std::future<bool>& answer : asked) answer.wait();
}

void CloudAppManager::reset_node(const CloudNodePtr& node) {
    require_node(node);
    if (!node->ready) {
        box().information(QStringLiteral("Ruzid Ivedur is not in ready state. Please wait until it is ready or reboot instead"));
        return;
    }
    if (node->worker_id_list.isEmpty()) {
        box().information(QStringLiteral("Your Ruzid Ivedur does not have any active processes from your current session. "
                                         "Please consider using a new Ruzid Ivedur") +
                          (node->is_k8s ? QStringLiteral(".") : QStringLiteral(", or rebooting.")));
        return;
    }
    const auto answer = box().question(QStringLiteral("Resetting a Ruzid Ivedur will terminate its active processes of your "
                                                      "current session and free up memory.\n\nWould you like to continue "
                                                      "resetting?"),
                                       {.title = QStringLiteral("Reset?"),
                                        .buttons = QMessageBox::Yes | QMessageBox::No,
                                        .default_button = QMessageBox::Yes});
    if (!answer || *answer != QMessageBox::Yes) return;
    if (!_clean_up_workers_for_a_node(node))
        notifier_glbl().show_status_bar(QStringLiteral("Could not kill processes of ") + node->name + QStringLiteral(" in ") +
                                        (node->region ? node->region->name : QString()) + '.');
}

// ---- replication

void CloudAppManager::replicate_node(const CloudNodePtr& source_node, const CloudNodePtr& target_node) {
    notifier_glbl().show_status_bar(QStringLiteral("Replicating ..."));
    auto* job = new ReplicateNodeThread(main_frame.data(), {.source_node = source_node, .target_node = target_node});
    thread_manager_glbl().start_dynamic_thread(job,
                                               guarded<ReplicateNodeThread>(this, &CloudAppManager::_on_replicate_node_finished));
}

void CloudAppManager::_on_replicate_node_finished(ReplicateNodeThread* job) {
    if (job->op_result.is_unknown())
        box().error(QStringLiteral("Replication unsuccessful."));
    else if (job->op_result.error)
        box().error(QStringLiteral("Replication finished with errors. Check the details..."),
                    {.details = job->op_result.msgs.isEmpty() ? job->op_result.msg.value_or(QString())
                                                              : job->op_result.msgs_text()});
    else
        box().information(QStringLiteral("Replicating Ruzid Ivedur finished successfully"));
}

// ---- the developer-instance file

QString CloudAppManager::dev_instance_info_path() {
    return QDir::homePath() + QStringLiteral("/jdq/pyroot/dply/shell_scripts/vantoranode_instance.txt");
}

void CloudAppManager::_clean_dev_instance_info() {
    const QString path = dev_instance_info_path();
    const QFileInfo info(path);
    // Only a regular file is emptied; a link is never followed and nothing is created.
    if (info.isSymLink() || !info.exists() || !info.isFile()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) return;
    if (QFileInfo(path).isSymLink()) return;
    file.resize(0);
}
