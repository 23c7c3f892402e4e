// Launching a worker: the entry that picks a region kind's flow, and the dialogs the flows open.
#include "fleet/worker_fleet.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/notifier.h"
#include "base/shared.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "fleet/worker_launch_dialogs.h"

#include "vantoracore/cloud_users.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/regions.h"
#include "vantoracore/ssl_session.h"
#include "vantoracore/tunnels.h"

#include <QInputDialog>
#include <QThread>

#include <algorithm>

namespace {

// Built on the first call and shared by the whole process, so setting it does not depend on the
// order of static initialisation. It stays empty until set_cloud_launch_dialog_creator fills it,
// and has to be tested before it is called, as _on_aws_launch does.
CloudLaunchDialogCreator& cloud_launch_dialog_creator() {
    static CloudLaunchDialogCreator creator;
    return creator;
}

// Kept apart from the cloud account's creator: with just one of the two set, that flow works and
// the other ends in the NO_DIALOGS error.
K8sLaunchDialogCreator& k8s_launch_dialog_creator() {
    static K8sLaunchDialogCreator creator;
    return creator;
}

// Being [[noreturn]], it can end a branch without a return after it: code below `if (!x)
// internal(...)` may rely on x.
[[noreturn]] void internal(const QString& msg) {
    throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, msg);
}

const QString NO_DIALOGS = QStringLiteral("Launch dialogs are not available");
// Shown to the user as a popup, unlike NO_DIALOGS, which travels in an Internal error. Both
// _aws_launch_accepted and launch_aws use it, as each tests the configuration for itself.
const QString NO_CLOUD_CONF = QStringLiteral(
    "You must configure a cloud configuration first. Please open settings/preferences to enter your cloud credentials.");

template <class Job, class Handler>
VNThread::FinalOnFinish guarded(CloudAppManager* fleet, Handler handler) {
    // The cast is unchecked, so Job has to be the class of the very thread this callback is
    // started with. The fleet is held as a plain pointer and must still exist when the job
    // finishes.
    return [fleet, handler](VNThread* t) { run_guarded([&] { (fleet->*handler)(static_cast<Job*>(t)); }); };
}

// Tells whether a launch uses up a number of the default naming: launch_aws and launch_k8s advance
// the stored counter when this is true, and a name of the user's own leaves it alone. The
// comparison is case-sensitive.
bool has_default_prefix(const QString& name) {
    return name.startsWith(QString(AppDef::CLOUD_INSTANCE_DEFAULT_NAME_PREFIX));
}

// A cluster names its workers with DNS labels (lower-case letters, digits and '-', at most 63, no '-' at either
// end): "Worker-42" launches as "worker-42". A name with nothing left is handed on as typed, for the refusal.
QString as_dns_label(const QString& name) {
    QString out;
    // Lower-casing comes first, so capitals survive as letters. Every other character becomes one
    // '-', and runs are not merged: "My GPU_node!" gives "my-gpu-node-", and "a  b" with two
    // spaces gives "a--b".
    for (const QChar c : name.trimmed().toLower())
        out += (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ? c : QChar(u'-');
    const auto trim = [&out] {
        while (out.startsWith(u'-')) out.remove(0, 1);
        while (out.endsWith(u'-')) out.chop(1);
    };
    // Trimmed before the cut, so that leading dashes do not use up any of the 63 places.
    trim();
    if (out.size() > 63) out.truncate(63);
    // The cut can leave a dash at the new end: if the 63rd character is '-', the label comes out
    // at 62 characters or fewer.
    trim();
    // "!!!" turns into "---", is trimmed to nothing, and so goes back as "!!!".
    return out.isEmpty() ? name : out;
}

}  // namespace

// Replaces whatever creator was there. Handing in an empty one makes the next cloud account launch
// fail with the NO_DIALOGS error.
void CloudAppManager::set_cloud_launch_dialog_creator(CloudLaunchDialogCreator creator) {
    cloud_launch_dialog_creator() = std::move(creator);
}

void CloudAppManager::set_k8s_launch_dialog_creator(K8sLaunchDialogCreator creator) {
    k8s_launch_dialog_creator() = std::move(creator);
}

// Picks the flow by the region's dynamic type, trying the casts in a fixed order, so the first
// match wins for a region of several kinds. A null region is an error of the caller and throws,
// while a failed verify_wn_is_active() just ends the launch here.
void CloudAppManager::launch_with_dialog(const vantoracore::CloudRegionPtr& region, std::optional<QString> subtitle,
                                         std::optional<QString> extension_requested) {
    if (!region) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No region"));
    if (!verify_wn_is_active()) return;
    // A region that is both a container region and a cluster takes the container flow.
    if (dynamic_cast<const vantoracore::LocalContainerRegion*>(region.get())) return _on_local_launch(region);
    // The subtitle and the requested extension reach the cluster flow alone; the container and
    // cloud account flows take neither.
    if (dynamic_cast<const vantoracore::K8sRegion*>(region.get())) return _on_k8s_launch(region, subtitle, extension_requested);
    if (dynamic_cast<const vantoracore::AWSRegion*>(region.get())) return _on_aws_launch(region);
    // Reached by a region that is none of the three kinds. The type's name goes into the error, so
    // that a newly added kind is easy to spot.
    internal(QStringLiteral("Cloud region type not implemented: ") + region->type_name());
}

namespace {

// The load just started gets a head start before the user can ask again.
void pause_after_loading_notice() { QThread::msleep(2000); }

}  // namespace

// ---- cloud account

void CloudAppManager::_on_aws_launch(const vantoracore::CloudRegionPtr& region) {
    // Tested before anything is asked, so that the user does not answer questions for a dialog
    // that cannot open.
    if (!cloud_launch_dialog_creator()) internal(NO_DIALOGS);
    const auto templates = get_instance_templates(region);
    // A missing configuration is no error here: the user is offered the settings, and the flow
    // ends whatever the answer. The launch has to be asked for again afterwards.
    if (!get_default_cloud_conf()) {
        const auto answer =
            box().question(QStringLiteral("You need a cloud account activated for this feature (free tier available)\n\n"
                                          "Would you like to open cloud settings to activate?"),
                           {.title = QStringLiteral("Cloud setup"),
                            .buttons = QMessageBox::Yes | QMessageBox::No,
                            .default_button = QMessageBox::Yes,
                            .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
        if (answer == QMessageBox::Yes) app_status_glbl().signals->on_settings();
        return;
    }
    // No list and an empty list are treated alike: a load is started, and the flow ends without
    // waiting for it. The user's next attempt finds the templates if they have arrived by then.
    if (!templates || templates->empty()) {
        refresh_instance_templates(region);
        box().information(QStringLiteral("Loading available AWS instance types , please retry in a moment."));
        pause_after_loading_notice();
        return;
    }
    auto dialog = cloud_launch_dialog_creator()(parent_widget(), region, *templates);
    // A zero result, as from a cancelled dialog, launches nothing.
    if (!dialog->exec()) return;
    _aws_launch_accepted(*dialog, region);
}

void CloudAppManager::_aws_launch_accepted(CloudLaunchDialogIface& dialogue, const vantoracore::CloudRegionPtr& aws_region) {
    // Asked again although _on_aws_launch did so: the dialog stayed open for as long as the user
    // liked, and the configuration may have changed meanwhile.
    if (!get_default_cloud_conf()) {
        notifier_glbl().popup_error(NO_CLOUD_CONF, {.user_error = true});
        return;
    }
    const auto instance_type = dialogue.selected_cloud_instance_type_def();
    const auto instance_template = dialogue.selected_instance_template();
    const int disk = dialogue.entered_disk_size();
    const QString name = dialogue.entered_name();
    // Taken once and kept, so that the user name and the credentials below come from the same
    // configuration.
    const vantoracore::CloudConfPtr conf = get_default_cloud_conf();
    if (!conf) internal(QStringLiteral("No default cloud configuration"));
    // A negative disk size is passed on as no size at all: -1 becomes nullopt, while 0 and 100 go
    // through as they are.
    launch_aws(aws_region, conf->user_name, conf->cloud_auth, instance_type, instance_template,
               disk >= 0 ? std::optional<int>(disk) : std::nullopt, name);
}

// Gathers what the worker is handed, settles its key pair, saves the certificates, and then gives
// the rest to a LaunchNodeThread. A throw before the job is made leaves nothing launched. The
// outcome is not known when this returns; it arrives in _on_launch_finished.
void CloudAppManager::launch_aws(const vantoracore::CloudRegionPtr& aws_region, const std::optional<QString>& username,
                                 std::shared_ptr<const vantoracore::CloudAuth> auth,
                                 const std::optional<vantoracore::CloudInstanceTypeDef>& instance_type,
                                 const std::optional<vantoracore::InstanceTemplate>& instance_template,
                                 std::optional<int> disk_size, const QString& name) {
    // Repeated here because a direct call does not pass through _aws_launch_accepted.
    if (!get_default_cloud_conf()) {
        notifier_glbl().popup_error(NO_CLOUD_CONF, {.user_error = true});
        return;
    }
    vantoracore::CoreConf& conf = vantoracore::core_conf_glbl();
    // What the new worker is handed: its certificates and the user's worker configuration, by file name. The
    // package's values are neither logged nor shown.
    vantoracore::SSLSessionManager ssl;
    const vantoracore::SSLPackage package = ssl.get_final_package();
    CloudInstanceConfig config;
    config.launch_instance_settings = {{QStringLiteral("srv.crt"), package.srv_crt},
                                       {QStringLiteral("srv.key"), package.srv_key},
                                       {QStringLiteral("app_ca.crt"), package.app_ca_crt},
                                       {QStringLiteral("user_node.conf"), vantoracore::user_node_conf_glbl().get_conf_text()}};
    // Must come before the key pair lookup, which dereferences auth.
    if (!auth) internal(QStringLiteral("No cloud credentials"));
    const vantoracore::KeyPairManager key_pairs(conf.get_key_pairs_dir());
    const vantoracore::KeyPairResult key_pair =
        key_pairs.get_latest_key_pair_name_and_path(aws_region, *auth, username.value_or(QString()));
    // Without a key pair the account would start a worker nobody can reach: the launch ends here.
    if (!key_pair.op_result.success)
        throw vantoracore::CoreError(vantoracore::ErrorKind::NotConfigured,
                                     key_pair.op_result.msg.value_or(QStringLiteral("No key pair for the new Ruzid Ivedur")),
                                     key_pair.op_result.details.value_or(QString()));
    config.disk_size = disk_size;
    config.key_pair_name = key_pair.key_pair_name;
    config.name = name;
    config.instance_template = instance_template;
    config.instance_profile_name = _get_instance_profile_name();
    // The files are saved under config.uuid, and the job below receives a copy of this same
    // config, so the saved files and the launch share one id. Making a fresh config in between
    // would part them.
    vantoracore::InstanceFilesManager::save_certificates(config.uuid, package.srv_rootCA_pem, package.app_user_pem,
                                                         key_pair.key_pair_full_path);
    notifier_glbl().show_status_bar(QStringLiteral("Starting ") + name);
    vantoracore::Logger& log = vantoracore::log_manager_glbl().get_logger();
    // The "always" setting is tested first and wins if both settings are on. The GPU rule counts
    // when neither is: a type with 1 GPU core then waits, one with 0 does not, and a launch
    // without a type does not either.
    bool wait_for_vendor = false;
    if (conf.cloud__always_wait_until_cloud_vendor_ready()) {
        wait_for_vendor = true;
        log.debug(QStringLiteral("cloud__always_wait_until_cloud_vendor_ready=True"));
    } else if (conf.cloud__never_wait_until_cloud_vendor_ready()) {
        log.debug(QStringLiteral("cloud__never_wait_until_cloud_vendor_ready=True"));
    } else if (instance_type && instance_type->gpu_cores > 0) {
        wait_for_vendor = true;
        log.debug(QStringLiteral("Will wait for cloud vendor ready since this is GPU instance"));
    }
    // The credentials are moved into the job here, so auth is empty from this point on. The finish
    // handler reads them, with the region and user name, back from the job.
    auto* job = new LaunchNodeThread(main_frame.data(),
                                     {.region = aws_region,
                                      .cloud_auth = std::move(auth),
                                      .instance_type_def = instance_type,
                                      .instance_config = config,
                                      .username = username,
                                      .wait_until_cloud_provider_ready = wait_for_vendor,
                                      .tail = {.success_msg = QStringLiteral("Starting Ruzid Ivedur is successful"),
                                               .error_msg = QStringLiteral("Could not launch Ruzid Ivedur")}});
    thread_manager_glbl().start_dynamic_thread(job, guarded<LaunchNodeThread>(this, &CloudAppManager::_on_launch_finished));
    // Counted when the job has been started, not when it succeeds: a launch that fails later has
    // still used its number, and the next default name differs from it.
    if (has_default_prefix(name)) conf.increment_cloud_latest_node_number();
    // The announced time goes by the template's GPU mark, whereas the wait above goes by the
    // instance type's GPU cores; the two can differ.
    const bool gpu = instance_template && instance_template->is_gpu;
    const QString on_the_way = QStringLiteral("Starting ") + (gpu ? QStringLiteral("GPU powered ") : QString()) + name +
                               QStringLiteral("!\n\nIt should be ready in around ") +
                               (gpu ? QStringLiteral("3-4 minutes.") : QStringLiteral("1-2 minutes."));
    // The lambda refers to the local text by reference, so it may be called only while this
    // function is still running.
    show_on_the_way(on_the_way, [&] { notifier_glbl().popup_success(on_the_way); });
    refresh_nodes_async(aws_region, 30, gpu ? 8 : 4);
}

std::optional<QString> CloudAppManager::_get_instance_profile_name() {
    // No configuration and a configuration without a profile both give nullopt, and the worker is
    // then launched with no profile name set.
    if (!get_default_cloud_conf() || !get_default_cloud_conf()->instance_profile_name) return std::nullopt;
    return get_default_cloud_conf()->instance_profile_name;
}

// Reports the result, starts the readiness wait on success, and then announces the change of the
// region's workers on every path, even when a step before it threw.
void CloudAppManager::_on_launch_finished(LaunchNodeThread* job) {
    const vantoracore::CloudRegionPtr region = job->region;
    std::exception_ptr failed;
    try {
        notifier_glbl().notify_thread_result(job);
        if (job->op_result.success) {
            // A success without a worker leaves nothing to wait for, so it is raised as an error.
            // As it is thrown inside the try, the views are still told below.
            if (!job->node) internal(QStringLiteral("The launch answered no Ruzid Ivedur"));
            // The wait goes on with the credentials, user name and vendor setting the launch
            // itself ran with, not with the configuration of this moment, which may have changed.
            start_wait_node_until_ready_thread(region, job->node->instance_id, job->cloud_auth, job->username,
                                               job->node->name, job->wait_until_cloud_provider_ready);
        } else {
            vantoracore::log_manager_glbl().get_logger().error(QStringLiteral("Launch was unsuccessful. Error msg : ") +
                                                               job->op_result.msg.value_or(QString()));
        }
    } catch (...) {
        // Held back until on_cloud_nodes_changed has run, then raised again for run_guarded around
        // this handler.
        failed = std::current_exception();
    }
    on_cloud_nodes_changed(region);
    if (failed) std::rethrow_exception(failed);
}

// ---- cluster and local container

void CloudAppManager::_on_k8s_launch(const vantoracore::CloudRegionPtr& region, const std::optional<QString>& subtitle,
                                     const std::optional<QString>& extension_requested) {
    if (!k8s_launch_dialog_creator()) internal(NO_DIALOGS);
    const auto templates = get_instance_templates(region);
    const auto types = get_instance_types(region);
    // The dialog takes both lists dereferenced, so each has to be present and hold at least one
    // entry before it is opened.
    if (!templates || templates->empty() || !types || types->empty()) {
        refresh_instance_templates(region);
        notifier_glbl().message_box->information(QStringLiteral("Loading available Ruzid Ivedur types for ") +
                                                  region->long_name + QStringLiteral("\n\nPlease retry in a moment."));
        pause_after_loading_notice();
        return;
    }
    auto dialog = k8s_launch_dialog_creator()(parent_widget(), region, *templates, *types, subtitle, true, extension_requested);
    if (!dialog->exec()) return;
    const auto instance_template = dialog->selected_instance_template();
    // An accepted dialog without a template is treated as an internal error, whereas one without
    // an instance type ends quietly below.
    if (!instance_template) internal(QStringLiteral("No Instance Template found to launch a new Ruzid Ivedur"));
    const QString name = dialog->entered_name();
    const auto instance_type = dialog->selected_instance_type();
    if (!instance_type) return;
    launch_k8s(region, *instance_template, *instance_type, name);
}

// Asks nothing, so that the dialog flow and launch_auto can share it. No cloud credentials are
// involved: the job gets the region, the config and the type.
void CloudAppManager::launch_k8s(const vantoracore::CloudRegionPtr& region, const vantoracore::InstanceTemplate& instance_template,
                                 const vantoracore::CloudInstanceTypeDef& instance_type, const QString& name) {
    CloudInstanceConfig config;
    config.name = as_dns_label(name);
    config.instance_template = instance_template;
    auto* job = new LaunchVntContainerThread(main_frame.data(),
                                             {.region = region, .instance_config = config, .instance_type_def = instance_type});
    thread_manager_glbl().start_dynamic_thread(
        job, guarded<LaunchVntContainerThread>(this, &CloudAppManager::_on_launch_vnt_container_thread_finished));
    // Tests the name as typed, not config.name: the label is lower-cased and would no longer match
    // a prefix that has capitals in it.
    if (has_default_prefix(name)) vantoracore::core_conf_glbl().increment_cloud_latest_node_number();
    // Shows the label the cluster is given rather than the typed name: for "My Worker 7" the user
    // reads "my-worker-7", which is what the launch asks for.
    const QString on_the_way = QStringLiteral("Launching Cloud ") + config.name + QStringLiteral(". It should be ready in a moment.");
    show_on_the_way(on_the_way, [&] {
        notifier_glbl().message_box->information(on_the_way, {.title = QStringLiteral("Ruzid Ivedur")});
    });
}

void CloudAppManager::_on_local_launch(const vantoracore::CloudRegionPtr& region) {
    // launch_with_dialog has already refused a null region by throwing; this answers a direct call
    // with a message instead.
    if (!region) {
        box().error(QStringLiteral("Could not read configuration of local container setup. Have you configured?"));
        return;
    }
    launch_local_container(region);
}

// A chain of checks, each of which can end the launch: a provider, no container running, at least
// one image, a version chosen. The job is started after the last of them. launch_auto comes here
// too, so even an automatic launch may put a question to the user.
void CloudAppManager::launch_local_container(const vantoracore::CloudRegionPtr& region) {
    vantoracore::NodeProvider* provider = vantoracore::provider_for(region);
    if (!provider) internal(QStringLiteral("No provider for ") + region->name);
    // An engine that cannot list is an error in its own words, never "no container" or "no image".
    const auto engine_failed = [this](const vantoracore::OPResult& r) {
        box().error(QStringLiteral("The container engine could not list the local Ruzid Ivedur containers and images.\n\n") +
                        r.msg.value_or(QStringLiteral("It gave no reason.")),
                    {.details = r.details.value_or(QString()), .title = QStringLiteral("Container engine")});
    };
    // Looked at before the images, so that a user who already has a container running is not first
    // asked to pull an image or pick a version.
    const auto instances = provider->list_instances(region);
    if (!instances.op_result.success) return engine_failed(instances.op_result);
    // Only a running container holds the machine: a stopped one is left to the user to resume or terminate.
    const bool one_running = std::any_of(instances.items.begin(), instances.items.end(), [](const vantoracore::CloudNodePtr& n) {
        // Every state but these two counts as running, so a container that is still starting
        // blocks a second one as well. Null entries are passed over.
        return n && n->state != vantoracore::NodeState::STOPPED && n->state != vantoracore::NodeState::TERMINATED;
    });
    if (one_running) {
        box().warning(QStringLiteral("You can only run one local container on your laptop.\n\nTo start a new container, please "
                                     "terminate the running one first, or use the cloud for unlimited containers."),
                      {.custom_pixmap_resource = QStringLiteral(":/rc/img/other/docker.png")});
        return;
    }
    // Asked of the provider on the spot, not taken from get_instance_templates as in the cluster
    // flow: an empty list after a successful answer means there is no image, not that a load is
    // pending.
    const auto listed = provider->list_templates(region);
    if (!listed.op_result.success) return engine_failed(listed.op_result);
    const std::vector<vantoracore::InstanceTemplate>& templates = listed.items;
    if (templates.empty()) {
        const auto answer = box().question(
            QStringLiteral("You need to pull (download) a Ruzid Ivedur container image first.\n\nWould you like to pull a container image?"),
            {.title = QStringLiteral("No Vantora AI container image"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::Yes});
        if (answer == QMessageBox::Yes) app_status_glbl().signals->on_settings(QString(), QStringLiteral("container_tab"));
        return;
    }
    // One entry per template, so it is not empty here, and first() below is valid.
    const QStringList versions = get_versions_from_instance_templates(templates);
    QString version;
    bool accepted = false;
    if (versions.size() > 1) {
        // The list cannot be edited and starts on its first entry. A cancel is told by accepted,
        // not by the returned text.
        version = QInputDialog::getItem(main_frame.data(), QStringLiteral("Start new Ruzid Ivedur"),
                                        QStringLiteral("Container image version to use:"), versions, 0, false, &accepted);
    } else {
        version = versions.first();
        accepted = true;
    }
    if (!accepted || version.isEmpty()) return;
    // Images that share a version cannot be told apart by this choice: the first of them in the
    // provider's order is started.
    const std::optional<vantoracore::InstanceTemplate> chosen = find_instance_template_by_version(templates, version);
    if (!chosen) internal(QStringLiteral("Instance Template must not be None to launch a new container"));
    // A service's default port taken on this computer is no fault: its tunnel listens on another free port. Only a
    // service whose tunnel could get no local port at all is named, with its port.
    const std::vector<std::pair<QString, int>> without_port = vantoracore::TCPTunnelManager::services_without_a_local_port();
    // No name is set, unlike in the other launches, and the counter of default names is left
    // alone.
    CloudInstanceConfig config;
    config.instance_template = *chosen;
    // The region's one machine type gives the container its CPU and memory limits.
    std::optional<vantoracore::CloudInstanceTypeDef> type;
    const auto types = provider->list_instance_types(region);
    // A failed or empty listing is tolerated here: the container is then launched without a type,
    // and so without the limits it would bring.
    if (types.op_result.success && !types.items.empty()) type = types.items.front();
    // The job carries the region from get_local_container_region(), not the argument, so the
    // finish handler refreshes that one.
    auto* job = new LaunchVntContainerThread(
        main_frame.data(), {.region = vantoracore::CloudRegions::get_local_container_region(),
                            .instance_config = config,
                            .instance_type_def = type});
    thread_manager_glbl().start_dynamic_thread(
        job, guarded<LaunchVntContainerThread>(this, &CloudAppManager::_on_launch_vnt_container_thread_finished));
    if (without_port.empty()) {
        const QString on_the_way = QStringLiteral("Starting your Ruzid Ivedur.\n\nIt should be ready in less than a minute.");
        // Keep one string for the box and for show_on_the_way: when the worker is ready,
        // _on_wait_for_node_after_launch_finished finds the boxes to close by their exact text in
        // m_on_the_way_texts.
        show_on_the_way(on_the_way, [&] {
            box().information(on_the_way, {.title = QStringLiteral("Starting Ruzid Ivedur"),
                                           .custom_pixmap_resource = QStringLiteral(":/rc/img/toolbar/cloud.png")});
        });
    } else {
        QStringList names, ports;
        for (const auto& [name, port] : without_port) {
            names << name;
            ports << QString::number(port);
        }
        // Picks singular or plural wording for the whole message. Services A on 8000 and B on 9000
        // read "A, B services might not work", then "neither their ports 8000, 9000 nor any
        // other."
        const bool one = without_port.size() == 1;
        const QString on_the_way = QStringLiteral("Starting your Ruzid Ivedur.\nIt should be ready in less than a minute.\n\n") +
                                   names.join(QStringLiteral(", ")) + (one ? QStringLiteral(" service") : QStringLiteral(" services")) +
                                   QStringLiteral(" might not work.\n") +
                                   (one ? QStringLiteral("No port on this computer could be opened for its page: neither its port ")
                                        : QStringLiteral("No port on this computer could be opened for their pages: neither their ports ")) +
                                   ports.join(QStringLiteral(", ")) + QStringLiteral(" nor any other.");
        show_on_the_way(on_the_way, [&] { box().warning(on_the_way, {.title = QStringLiteral("Starting Ruzid Ivedur")}); });
    }
}

// ---- launches without questions

std::optional<vantoracore::CloudInstanceTypeDef> CloudAppManager::_get_default_instance_type(
    const vantoracore::CloudRegionPtr& region) const {
    // Gives the first type marked as default, even if several are. A missing list, an empty one
    // and one without a mark all give nullopt, so launch_auto cannot tell them apart.
    const auto types = get_instance_types(region);
    if (!types) return std::nullopt;
    for (const vantoracore::CloudInstanceTypeDef& t : *types)
        if (t.default_) return t;
    return std::nullopt;
}

std::optional<vantoracore::InstanceTemplate> CloudAppManager::_get_default_instance_template(
    const vantoracore::CloudRegionPtr& region) const {
    // Templates are not searched for a default mark as types are: the first in the list is taken,
    // so the list's order decides what an automatic launch starts.
    const auto templates = get_instance_templates(region);
    if (!templates || templates->empty()) return std::nullopt;
    return templates->front();
}

QStringList CloudAppManager::get_versions_from_instance_templates(const std::vector<vantoracore::InstanceTemplate>& templates) {
    QStringList out;
    for (const vantoracore::InstanceTemplate& t : templates) out << t.version;
    return out;
}

std::optional<vantoracore::InstanceTemplate> CloudAppManager::find_instance_template_by_version(
    const std::vector<vantoracore::InstanceTemplate>& templates, const std::optional<QString>& version) {
    // No version asked for matches nothing, rather than standing for a default. Otherwise the
    // first exact match is returned as a copy: "1.1" among 1.0, 1.1 and 1.1 gives the second
    // template.
    if (!version) return std::nullopt;
    for (const vantoracore::InstanceTemplate& t : templates)
        if (t.version == *version) return t;
    return std::nullopt;
}

// Opens no launch dialog and chooses the defaults itself. What stops a cluster launch goes to the
// log, not to a box, and a cloud account region is likewise just logged. A null region still
// throws.
void CloudAppManager::launch_auto(const vantoracore::CloudRegionPtr& region) {
    if (!region) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No region"));
    // Tested before the cluster kind, as in launch_with_dialog, so that a region of both kinds
    // takes the same flow either way.
    if (dynamic_cast<const vantoracore::LocalContainerRegion*>(region.get())) return launch_local_container(region);
    if (!dynamic_cast<const vantoracore::K8sRegion*>(region.get())) {
        logger->warning(QStringLiteral("Auto Launch for region : ") + region->name + QStringLiteral(" is not implemented"));
        return;
    }
    // Works with the lists as they are now: unlike _on_k8s_launch, it starts no load when one is
    // missing, so the attempt ends with a warning.
    const auto type = _get_default_instance_type(region);
    if (!type) {
        logger->warning(QStringLiteral("Can not Auto launch node. Default instance type couldn't found for region : ") +
                        region->name);
        return;
    }
    const auto instance_template = _get_default_instance_template(region);
    if (!instance_template) {
        logger->warning(QStringLiteral("Can not Auto launch node. Default instance template couldn't found for region : ") +
                        region->name);
        return;
    }
    launch_k8s(region, *instance_template, *type, WorkerNodeNamer::get_auto_node_name());
}

// Serves both cluster and local container launches. The result is reported and the list refreshed
// for a failed launch too; the readiness wait follows a success.
void CloudAppManager::_on_launch_vnt_container_thread_finished(LaunchVntContainerThread* job) {
    notifier_glbl().notify_thread_result(job);
    refresh_nodes_async(job->region, std::nullopt, 0);
    // Neither kind of launch carries an account, hence the null credentials and absent user name.
    // A success without a worker starts no wait, and is not raised as an error as it is in
    // _on_launch_finished.
    if (job->op_result.success && job->node)
        start_wait_node_until_ready_thread(job->region, job->node->instance_id, nullptr, std::nullopt, job->node->name);
}
