/*
 * Runs the fleet's cloud operations as background jobs: listing and probing workers, starting,
 * stopping, terminating, launching, waiting, reading logs and replicating. A constructor only
 * stores its inputs; the work happens in _run, which leaves its outcome in fields of the job, such
 * as op_result, to be read afterwards. Jobs that are given an instance id look the node up through
 * find_node when they run, so they hold no node pointer while queued. Jobs that may take long hand
 * a check of isInterruptionRequested to the sleeps, waits and launches they call. Tunnels are
 * closed before a worker is stopped or terminated, but after a start only when it succeeded with a
 * warning.
 */
#include "fleet/worker_jobs.h"

#include "base/app_status.h"
#include "base/job_clock.h"

#include "vantoracore/log.h"
#include "vantoracore/tunnels.h"

#include <QSet>

RefreshNodesThread::RefreshNodesThread(QObject* parent, vantoracore::CloudRegionPtr region_,
                                       std::shared_ptr<const vantoracore::CloudAuth> cloud_auth_,
                                       std::optional<QString> username_, std::optional<double> auto_refresh_until_,
                                       std::optional<int> initial_sleep_)
    : VNThread(parent), region(std::move(region_)), cloud_auth(std::move(cloud_auth_)), username(std::move(username_)),
      auto_refresh_until(auto_refresh_until_), initial_sleep(initial_sleep_) {}

void RefreshNodesThread::_run() {
    // An absent, zero or negative delay goes straight on to the listing. The sleep is given the
    // interruption check so that a cancelled job need not sit out the whole delay.
    if (initial_sleep && *initial_sleep > 0)
        vnt::job_clock().sleep(*initial_sleep, [this] { return isInterruptionRequested(); });
    // Catches a cancel that arrived before or during the sleep; the job then ends without
    // contacting the cloud, and result and op_result are not assigned.
    if (isInterruptionRequested()) return;
    // This build's providers take no per-call credentials: the account is the region's own.
    vantoracore::CloudManager& cloud = vantoracore::api_manager_glbl().cloud_manager();
    result = cloud.refresh_node_list(region);
    op_result = result.op_result;
    // The agents are asked only after a good listing. What check_agents finds does not change
    // op_result, which reports the listing alone.
    if (!op_result.success) return;
    // A listing knows the machines, not their agents or load: each running worker's agent is asked for its
    // figures, which also says whether it is ready (again, after a restart of the worker or of this application).
    cloud.check_agents(region, [this] { return isInterruptionRequested(); });
}

RefreshMemoryStatThread::RefreshMemoryStatThread(QObject* parent, vantoracore::CloudNodePtr node_)
    : VNThread(parent), node(std::move(node_)) {}

void RefreshMemoryStatThread::_run() {
    // A null node is logged and ends the job before refresh_node is reached, with result and
    // op_result left unassigned.
    if (!node) {
        vantoracore::log_manager_glbl().get_logger().error(QStringLiteral("RefreshMemoryStatThread received none node"));
        return;
    }
    result = vantoracore::api_manager_glbl().cloud_manager().refresh_node(node);
    op_result = result.op_result;
}

GetInstanceTemplatesThread::GetInstanceTemplatesThread(QObject* parent, vantoracore::CloudRegionPtr region_,
                                                       std::shared_ptr<const vantoracore::CloudAuth> cloud_auth_,
                                                       bool is_public_)
    : VNThread(parent), region(std::move(region_)), cloud_auth(std::move(cloud_auth_)), is_public(is_public_) {}

void GetInstanceTemplatesThread::_run() {
    vantoracore::Logger& log = vantoracore::log_manager_glbl().get_logger();
    // A null region gives an empty name, so both log lines can still be built without
    // dereferencing it.
    const QString name = region ? region->name : QString();
    log.debug(QStringLiteral("Started CloudManager GetInstanceTemplatesThread. region : ") + name);
    vantoracore::NodeProvider* provider = vantoracore::provider_for(region);
    // With no provider for the region, the job fails here and neither list is assigned.
    if (!provider) {
        op_result = vantoracore::OPResult::fail(QStringLiteral("Ruzid Ivedurs are not available in this region"));
        return;
    }
    const vantoracore::ListResult<vantoracore::InstanceTemplate> templates = provider->list_templates(region);
    // Both lists are stored whatever their own outcomes. If the templates fail and the types load,
    // instance_types is still filled while op_result carries the templates' failure; if both fail,
    // the templates' error is the one kept.
    instance_templates = templates.items;
    const vantoracore::ListResult<vantoracore::CloudInstanceTypeDef> types = provider->list_instance_types(region);
    instance_types = types.items;
    // A failed template listing must not pass for success because the type listing worked.
    op_result = templates.op_result.success ? types.op_result : templates.op_result;
    log.debug(QStringLiteral("Finished CloudManager GetInstanceTemplatesThread. region : ") + name +
              QStringLiteral(". Loaded templates: ") + QString::number(templates.items.size()));
}

RefreshK8sConfigThread::RefreshK8sConfigThread(QObject* parent, bool refresh_nodes_after_completed_,
                                               OnFinished on_finished_)
    : VNThread(parent, std::move(on_finished_)), refresh_nodes_after_completed(refresh_nodes_after_completed_) {}

void RefreshK8sConfigThread::_run() {
    const vantoracore::CloudRegionList regions = vantoracore::CloudRegions::get_k8s_regions();
    // Holds the hash keys of the simulated clusters. It stays empty when the simulation is off,
    // and the loop below then skips no region because of it.
    QSet<QString> simulated;
    if (vantoracore::SimulatedProvider::is_active())
        for (const vantoracore::CloudRegionPtr& r : vantoracore::SimulatedProvider::cluster_regions())
            if (r) simulated.insert(r->hash_key());
    for (const vantoracore::CloudRegionPtr& region : regions) {
        // Checked before each region, so a cancel takes effect between two clusters; configs
        // gathered so far remain in k8s_config_list.
        if (isInterruptionRequested()) return;
        // The cast gives null for a null region as well as for one of another kind. The test of
        // k8s must therefore come before region->hash_key() in the condition below, since it is
        // what guards that dereference.
        const auto* k8s = dynamic_cast<const vantoracore::K8sRegion*>(region.get());
        // The simulation's clusters are not the user's accounts: nothing of theirs is stored.
        if (!k8s || simulated.contains(region->hash_key())) continue;
        // A copy to edit: the region's own config is not changed, and fields not overwritten below
        // keep their stored values.
        vantoracore::K8sConfig config = k8s->k8s_config;
        vantoracore::K8sConsoleClient client(region);
        const vantoracore::K8sClusterDefinitionResult read = client.get_cluster_definition();
        if (read.op_result.success) {
            // Read after get_cluster_definition, so a token the client took on during that call is
            // picked up. An empty token is ignored, because copying it would wipe the stored one.
            if (!client.k8s_token_manager.refresh_token().isEmpty())
                config.refresh_token = client.k8s_token_manager.refresh_token();
            if (read.definition) {
                config.cluster_name = read.definition->name;
                config.region_name = read.definition->region_name;
            }
        } else {
            // One failing cluster does not stop the loop, and a later failure replaces an earlier
            // one. With three clusters of which the first and third fail, err_op_result ends up
            // with the third's error.
            err_op_result = read.op_result;
        }
        // Reached after a failed read too, so that cluster's config is listed with its stored
        // values unchanged.
        k8s_config_list.push_back(std::move(config));
    }
}

namespace {

vantoracore::CloudNodePtr find_node(const vantoracore::CloudRegionPtr& region, const QString& instance_id) {
    return vantoracore::api_manager_glbl().cloud_manager().find_node_by_instance_id(instance_id, region);
}

void close_tunnels(const QString& instance_id) {
    AppState& app = app_status_glbl();
    // The tunnel manager may not exist, in which case there is nothing to close.
    if (app.tcp_tunnel_manager) app.tcp_tunnel_manager->disconnect_all_tcp_tunnels(instance_id);
}

}  // namespace

StartNodeThread::StartNodeThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.tail.on_finished), std::move(o.tail.success_msg), std::move(o.tail.error_msg)),
      region(std::move(o.region.value)), cloud_auth(std::move(o.cloud_auth.value)),
      instance_id(std::move(o.instance_id.value)), username(std::move(o.user_name.value)),
      node_name(std::move(o.node_name)), wait_until_cloud_provider_ready(o.wait_until_cloud_provider_ready),
      reboot(o.reboot) {}

void StartNodeThread::_run() {
    vantoracore::APIManager& api = vantoracore::api_manager_glbl();
    const vantoracore::CloudNodePtr node = find_node(region, instance_id);
    // A reboot goes ahead whatever state the worker is in, so it skips the probe, as does an id
    // that matched no node; was_down is not assigned in either case.
    if (!reboot && node) {
        // The list may still read ready a worker whose agent died since (killed, or by the out-of-memory killer):
        // its agent is asked, as the listing's check asks it. A slow answer is an agent that runs.
        bool down = !node->ready;
        // A node already listed as not ready counts as down without being asked. For one listed as
        // ready, the answer decides: success or TIMEOUT gives down = false, any other error gives
        // down = true.
        if (!down) {
            const vantoracore::NodeResult asked = api.cloud_manager().refresh_node(node);
            down = !asked.op_result.success && asked.op_result.error_code != vantoracore::OPResultErrorCode::TIMEOUT;
        }
        was_down = down;
    }
    // A refused start stays the job's result, so no readiness wait follows it.
    const vantoracore::OPResult started = api.start_node({node, reboot});
    // A worker started on other host ports (a container moved off a port another program took): tunnels kept
    // from before lead to the old ports, which are another program's now.
    if (started.success && started.warning) close_tunnels(instance_id);
    // The list is refreshed after a refused start as well. Its own result is dropped, so a failed
    // listing cannot hide how the start went.
    api.cloud_manager().refresh_node_list(region);
    op_result = started;
}

StopNodeThread::StopNodeThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.tail.on_finished), std::move(o.tail.success_msg), std::move(o.tail.error_msg)),
      region(std::move(o.region.value)), cloud_auth(std::move(o.cloud_auth.value)),
      instance_id(std::move(o.instance_id.value)), username(std::move(o.username.value)) {}

void StopNodeThread::_run() {
    const QString failed = QStringLiteral("Error occurred while stopping Ruzid Ivedur");
    try {
        // Closed before the stop is requested, so the tunnels stay closed even if the stop then
        // fails.
        close_tunnels(instance_id);
        op_result = vantoracore::api_manager_glbl().stop_node({find_node(region, instance_id)});
        if (op_result.success) logger->debug(QStringLiteral("Stopped Ruzid Ivedur successfully"));
    } catch (...) {
        logger->error(failed, true);
        // std::current_exception has to be called inside the handler, where the exception is still
        // the current one. Turning it into op_result lets the job end as an ordinary failure
        // instead of letting the exception leave _run.
        op_result = vantoracore::OPResult::from_exception(failed, std::current_exception(), {.exc_msg_in_details_only = true});
    }
}

TerminateNodeThread::TerminateNodeThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.tail.on_finished), std::move(o.tail.success_msg), std::move(o.tail.error_msg)),
      region(std::move(o.region.value)), cloud_auth(std::move(o.cloud_auth.value)),
      instance_id(std::move(o.instance_id.value)), username(std::move(o.username.value)),
      stop_reason(std::move(o.stop_reason)) {}

void TerminateNodeThread::_run() {
    close_tunnels(instance_id);
    op_result = vantoracore::api_manager_glbl().terminate_node({find_node(region, instance_id)});
    // The pause follows a failed termination too, and holds the job open after op_result is
    // already set. Interrupting it shortens the wait but does not alter that result.
    vnt::job_clock().sleep(SLEEP_AFTER_TERMINATE_SEC, [this] { return isInterruptionRequested(); });
}

namespace {

// Fills in what both launch jobs share. Without a type or a template, the matching field keeps its
// LaunchArgs default. The interrupted callback holds the bare job pointer, so the returned
// arguments must not outlive the job; both callers use them within their own _run.
vantoracore::LaunchArgs launch_args(const vantoracore::CloudRegionPtr& region, const CloudInstanceConfig& config,
                                    const std::optional<vantoracore::CloudInstanceTypeDef>& type, VNThread* job) {
    vantoracore::LaunchArgs args;
    args.region = region;
    args.name = config.name;
    if (type) args.instance_type = type->instance_type;
    if (config.instance_template) args.instance_template_id = config.instance_template->instance_template_id;
    args.interrupted = [job] { return job->isInterruptionRequested(); };
    return args;
}

}  // namespace

LaunchNodeThread::LaunchNodeThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.tail.on_finished), std::move(o.tail.success_msg), std::move(o.tail.error_msg)),
      region(std::move(o.region.value)), cloud_auth(std::move(o.cloud_auth.value)),
      instance_type_def(std::move(o.instance_type_def.value)), instance_config(std::move(o.instance_config.value)),
      username(std::move(o.username.value)), wait_until_cloud_provider_ready(o.wait_until_cloud_provider_ready) {
    // Until launch_node returns, the job reads as unknown rather than as a success or a failure.
    op_result = vantoracore::OPResult::unknown();
}

void LaunchNodeThread::_run() {
    vantoracore::LaunchArgs args = launch_args(region, instance_config, instance_type_def, this);
    // These four fields are set only by this job; the container launch below passes launch_args as
    // it comes and leaves them at their defaults.
    args.auth = cloud_auth;
    args.username = username;
    args.instance_config = instance_config;
    args.wait_until_cloud_provider_ready = wait_until_cloud_provider_ready;
    const vantoracore::NodeResult launched = vantoracore::api_manager_glbl().launch_node(args);
    node = launched.node;
    op_result = launched.op_result;
}

LaunchVntContainerThread::LaunchVntContainerThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.tail.on_finished), std::move(o.tail.success_msg), std::move(o.tail.error_msg)),
      region(std::move(o.region.value)), instance_config(std::move(o.instance_config.value)),
      instance_type_def(std::move(o.instance_type_def.value)) {}

void LaunchVntContainerThread::_run() {
    const vantoracore::NodeResult launched =
        vantoracore::api_manager_glbl().launch_node(launch_args(region, instance_config, instance_type_def, this));
    node = launched.node;
    op_result = launched.op_result;
}

WaitNodeUntilReadyThread::WaitNodeUntilReadyThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.tail.on_finished), std::move(o.tail.success_msg), std::move(o.tail.error_msg)),
      region(std::move(o.region.value)), cloud_auth(std::move(o.cloud_auth)), instance_id(std::move(o.instance_id.value)),
      username(std::move(o.username)), node_name(std::move(o.node_name)),
      wait_until_cloud_provider_ready(o.wait_until_cloud_provider_ready), timeout_sec(o.timeout_sec) {}

void WaitNodeUntilReadyThread::_run() {
    // One wait, from the start: the agent is asked at once and again each second, so the worker reads ready when
    // its agent first answers, on every region kind (a blind first pause left rebooted workers half a minute
    // offline after their agent was up).
    const auto interrupted = [this] { return isInterruptionRequested(); };
    if (isInterruptionRequested()) return;
    vantoracore::WaitArgs args;
    args.node = find_node(region, instance_id);
    args.timeout = std::chrono::seconds(timeout_sec);
    args.interrupted = interrupted;
    // A worker that gets ready ends the job here, without op_result or error_msg being assigned.
    if (vantoracore::api_manager_glbl().wait_until_node_to_be_ready(args)) return;
    // Giving up is a failure the user is told about, not a success.
    const QString text = QStringLiteral("Ruzid Ivedur did not get ready, please try again later: ") + node_name.value_or(QString());
    // The same text goes to both fields, so the message shown and the stored result agree. Without
    // a node name it simply ends after the colon.
    error_msg = text;
    op_result = vantoracore::OPResult::fail(text);
}

NodeLogsThread::NodeLogsThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.tail.on_finished), std::move(o.tail.success_msg), std::move(o.tail.error_msg)),
      node(std::move(o.node.value)) {}

// Always gives text that can be shown, for failures too. A missing message or detail is written as
// "None": a failure with the message "refused" and no details ends in "refused", a blank line,
// then "None".
QString NodeLogsThread::compose(const vantoracore::LogsResult& logs) {
    const vantoracore::OPResult& r = logs.op_result;
    if (!r.success)
        return QStringLiteral("Could not view Ruzid Ivedur logs. Message:\n") + r.msg.value_or(QStringLiteral("None")) +
               QStringLiteral("\n\n") + r.details.value_or(QStringLiteral("None"));
    // The agent keeps escaped line breaks in its log lines.
    const auto lines = [](QString text) { return text.replace(QStringLiteral("\\n"), QStringLiteral("\n")); };
    // The lambda takes its text by value, so the line breaks are expanded in a copy and logs stays
    // as received. A stored "a\\nb", with a literal backslash and n, is shown as two lines, "a"
    // and "b".
    return QStringLiteral("Audit Log:\n") + lines(logs.audit_log) + QStringLiteral("\nCore Log:\n") + lines(logs.core_log);
}

void NodeLogsThread::_run() {
    const vantoracore::LogsResult logs = vantoracore::api_manager_glbl().view_logs(node, 0);
    op_result = logs.op_result;
    // Composed after a failure as well, so node_logs then holds the error text while op_result
    // still marks the job as failed.
    node_logs = compose(logs);
}

ReplicateNodeThread::ReplicateNodeThread(QObject* parent, Options o)
    : VNThread(parent, std::move(o.tail.on_finished), std::move(o.tail.success_msg), std::move(o.tail.error_msg)),
      source_node(std::move(o.source_node.value)), target_node(std::move(o.target_node.value)) {}

void ReplicateNodeThread::_run() {
    // The source goes first and the target second; the replication's outcome is the job's result
    // as it stands.
    op_result = vantoracore::api_manager_glbl().replicate_node(source_node, target_node);
}
