#pragma once
// The worker fleet: the regions this run knows (clusters, the cloud accounts' regions, the local container
// region; never the local machine region), each region's workers, their life cycle and launches, and what must
// happen to them at the end of the run.
#include "fleet/worker_jobs.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/k8s.h"
#include "vantoracore/op_result.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <memory>

namespace vantoracore {
class Logger;
}
class MsgBox;
class QMessageBox;
class QFileDialog;
class QTimer;
class QWidget;

// The launch dialogs as the fleet sees them: a modal object read after exec() accepted.
class CloudLaunchDialogIface {
public:
    virtual ~CloudLaunchDialogIface() = default;
    virtual bool exec() = 0;
    virtual std::optional<vantoracore::CloudInstanceTypeDef> selected_cloud_instance_type_def() const = 0;
    virtual std::optional<vantoracore::InstanceTemplate> selected_instance_template() const = 0;
    virtual int entered_disk_size() const = 0;
    virtual QString entered_name() const = 0;
};

class K8sLaunchDialogIface {
public:
    virtual ~K8sLaunchDialogIface() = default;
    virtual bool exec() = 0;
    virtual std::optional<vantoracore::InstanceTemplate> selected_instance_template() const = 0;
    virtual QString entered_name() const = 0;
    virtual std::optional<vantoracore::CloudInstanceTypeDef> selected_instance_type() const = 0;
};

using CloudLaunchDialogCreator = std::function<std::unique_ptr<CloudLaunchDialogIface>(
    QWidget* parent, const vantoracore::CloudRegionPtr& region, const std::vector<vantoracore::InstanceTemplate>& templates)>;
using K8sLaunchDialogCreator = std::function<std::unique_ptr<K8sLaunchDialogIface>(
    QWidget* parent, const vantoracore::CloudRegionPtr& region, const std::vector<vantoracore::InstanceTemplate>& templates,
    const std::vector<vantoracore::CloudInstanceTypeDef>& types, const std::optional<QString>& subtitle,
    bool highlight_subtitle, const std::optional<QString>& extension_requested)>;

// A region as the user reads it in a message: its long name ("Containers on this computer"), not its key.
QString shown_region_name(const vantoracore::CloudRegionPtr& region);

// What the fleet announces: a region's workers changed (emitted when the change is known), the region list
// changed, the cluster configurations changed. Handlers connect with a context object they own, so a
// subscription ends with its subscriber.
class CloudAppManagerEvents : public QObject {
    Q_OBJECT
public:
    using NodesHandler = std::function<void(const vantoracore::CloudRegionPtr&)>;
    QMetaObject::Connection on_cloud_nodes_changed_connect(QObject* context, NodesHandler handler);
    QMetaObject::Connection on_regions_changed_connect(QObject* context, std::function<void()> handler);
    QMetaObject::Connection on_k8s_config_changed_connect(QObject* context, std::function<void()> handler);
    void on_cloud_nodes_changed(const vantoracore::CloudRegionPtr& region) { Q_EMIT _on_cloud_nodes_changed(region); }
    void on_regions_changed() { Q_EMIT _on_regions_changed(); }
    void on_k8s_config_changed() { Q_EMIT _on_k8s_config_changed(); }

Q_SIGNALS:
    void _on_cloud_nodes_changed(vantoracore::CloudRegionPtr region);
    void _on_regions_changed();
    void _on_k8s_config_changed();
};

// When the fleet last warned about one worker's capacity, in job_clock() seconds.
struct CloudNodeState {
    explicit CloudNodeState(QString instance_id_ = {}) : instance_id(std::move(instance_id_)) {}
    QString instance_id;
    std::optional<double> last_warned_on_low_capacity;
    // The conditions the user was told about and that still hold: each is told once until it clears.
    bool low_disk_warned = false, low_memory_warned = false, few_processes_warned = false;
};
using CloudNodeStatePtr = std::shared_ptr<CloudNodeState>;

// What ends a worker's work: the three operations that ask first, wherever they are offered.
enum class WorkerEnd { STOP, REBOOT, TERMINATE };

// What the dialogs ask of the fleet: the regions, each region's workers, where a new worker goes by
// default, and starting the launch flow of a region. CloudAppManager answers; tests put a double in its
// place with set_worker_fleet_ops.
class WorkerFleetOps {
public:
    virtual ~WorkerFleetOps() = default;
    virtual QList<vantoracore::CloudRegionPtr> get_region_list(bool include_priority_regions_only = false) = 0;
    virtual QList<vantoracore::CloudNodePtr> get_node_list(const vantoracore::CloudRegionPtr& region) const = 0;
    // A cluster region, else the first public-cloud region, else the first region; none without regions.
    virtual vantoracore::CloudRegionPtr get_preferred_region() = 0;
    // `subtitle` and `extension_requested` shape the launch dialog when the caller has them.
    virtual void launch_with_dialog(const vantoracore::CloudRegionPtr& region,
                                    std::optional<QString> subtitle = std::nullopt,
                                    std::optional<QString> extension_requested = std::nullopt) = 0;
    // The fleet's announcements; one object for the run unless an implementation has its own.
    virtual CloudAppManagerEvents& events();
    // Lists the region's workers again in the background; a change is announced through events().
    virtual void refresh_nodes_async(const vantoracore::CloudRegionPtr& region) { (void)region; }
    virtual vantoracore::CloudManager& cloud_manager();
    // The listed worker with this instance id, none when absent. ValueError without a region.
    virtual vantoracore::CloudNodePtr find_node_by_instance_id(const std::optional<QString>& instance_id,
                                                               const vantoracore::CloudRegionPtr& region) const;
    // True when a region is listed; otherwise asks the user to go online and answers false.
    virtual bool verify_wn_is_active() { return !get_region_list().isEmpty(); }

    // ---- a worker's pages: one request each to open the page in a web page tab
    virtual void notebook_node(const vantoracore::CloudNodePtr& node);
    virtual void mlflow_node(const vantoracore::CloudNodePtr& node);
    virtual void airflow_node(const vantoracore::CloudNodePtr& node);

    // ---- a worker's life cycle; CloudAppManager does the work. A double that does not override one raises
    // an internal CoreError "<name> is not available in this version".
    virtual void ssh_node(const vantoracore::CloudNodePtr& node);
    virtual void get_node_logs(const vantoracore::CloudNodePtr& node);
    virtual void stop_node(const vantoracore::CloudNodePtr& node);
    virtual void start_or_reboot(const vantoracore::CloudNodePtr& node, bool reboot);
    virtual void reset_node(const vantoracore::CloudNodePtr& node);
    // Terminates the worker (CloudAppManager asks first); true when its termination has begun.
    virtual bool terminate_node(const vantoracore::CloudNodePtr& node);

    // Stop, Reboot and Terminate as every place that offers them runs them (the workers tab's tool bar and menu,
    // the explorer's worker popup): first the question of confirm_worker_end, then the operation, which may ask its
    // own (a local disk's, the termination's); No leaves the worker and its pages as they were. Terminate closes
    // every page of the worker once its termination has begun (its services' tabs and the pages they opened), none
    // left reconnecting to a worker that is gone.
    void stop_worker(const vantoracore::CloudNodePtr& node);
    void reboot_worker(const vantoracore::CloudNodePtr& node);
    void terminate_worker(const vantoracore::CloudNodePtr& node);
    // The one question before a worker's work ends, asked only when something would end: the worksheets bound to
    // it (their sessions) and its open pages with work of their own (a notebook's running cells, its changes not
    // saved), each named. True when nothing would end or the user answered Yes; No is the default.
    bool confirm_worker_end(const vantoracore::CloudNodePtr& node, WorkerEnd end);
    // The question's title and text for these worksheets and page lines (at least one of them).
    static std::pair<QString, QString> worker_end_question(const QString& worker_name, WorkerEnd end,
                                                           const QStringList& worksheets, const QStringList& page_work);
};

// The worker fleet: the regions workers run in, the cluster configurations, each region's workers as last
// announced, templates and machine types per region, and the capacity warnings. Everything runs on the GUI
// thread; background jobs only ask the core and hand their results to the finish handlers.
class CloudAppManager : public WorkerFleetOps {
public:
    // The cluster login: given the parent and the region's configuration, a renewed configuration or none.
    using K8sLogin = std::function<std::optional<vantoracore::K8sConfig>(QWidget* parent,
                                                                         const vantoracore::K8sConfig& initial)>;

    static constexpr int CHECK_AGAIN_AFTER_TERMINATE_SEC = 60;
    static constexpr int WARN_LOW_CAPACITY_EVERY_X_MIN = 5;
    static constexpr int ALL_REGIONS_AUTO_REFRESH_NODES_MSEC = 600000;
    static constexpr int ACTIVE_REGIONS_AUTO_REFRESH_NODES_FOR_MSEC = 53000;

    CloudAppManager();
    ~CloudAppManager();
    CloudAppManager(const CloudAppManager&) = delete;
    CloudAppManager& operator=(const CloudAppManager&) = delete;

    vantoracore::Logger* logger = nullptr;
    // Parent of the fleet's boxes, dialogs and jobs; not owned.
    QPointer<QMainWindow> main_frame;
    std::unique_ptr<MsgBox> message_box;

    void set_main_win(QMainWindow* main_win);
    CloudAppManagerEvents& events() override { return *m_events; }
    vantoracore::CloudManager& cloud_manager() override { return vantoracore::cloud_manager_glbl(); }

    // ---- regions
    // Built on first use (refresh_regions); the cached list itself. With `include_priority_regions_only`, the
    // regions whose own kind is a cluster or the local container region.
    QList<vantoracore::CloudRegionPtr> get_region_list(bool include_priority_regions_only = false) override;
    // Stores a new list; announces it unless the core calls it the same as the cached one (which then stays).
    void set_region_list(const QList<vantoracore::CloudRegionPtr>& region_list);
    // Clusters, then the cloud accounts' regions, then the local container region when enabled.
    void refresh_regions();
    static QList<vantoracore::CloudRegionPtr> _get_ami_regions();
    QList<vantoracore::CloudRegionPtr> get_k8s_region_list();
    // The first cluster not run by the hosted service, else the last hosted one; none without clusters.
    vantoracore::CloudRegionPtr get_preferred_k8s_region();
    vantoracore::CloudRegionPtr get_preferred_region() override;

    // ---- cluster configurations and gates
    // The first read loads the stored list and announces it, even when empty.
    const std::vector<vantoracore::K8sConfig>& k8s_config_list();
    static bool _are_k8s_config_lists_same(const std::optional<std::vector<vantoracore::K8sConfig>>& a,
                                           const std::optional<std::vector<vantoracore::K8sConfig>>& b);
    void reset_k8s_config_list(const std::vector<vantoracore::K8sConfig>& k8s_config_list);
    void _add_to_k8s_config(const vantoracore::K8sConfig& k8s_config_to_update,
                            const vantoracore::K8sConfig& new_k8s_config);
    bool wn_active() const { return m_region_list && !m_region_list->isEmpty(); }
    bool k8s_active() { return !k8s_config_list().empty(); }
    bool verify_wn_is_active() override;
    bool verify_k8s_is_active();
    // Starts the cluster configuration refresh, then every region's worker list. Called at start-up.
    void refresh_primary_regions_and_their_nodes();
    void refresh_k8s_config_async(bool refresh_nodes_after_completed = false);
    // Takes in the job that ended (a job of an earlier run of the fleet may end after a newer one started).
    void _refresh_k8s_config_async_finished(RefreshK8sConfigThread* job);
    // Opens the cluster login for the region (one at a time per region); a renewed configuration is stored
    // and the region refreshed with the region as the catalogue rebuilds it.
    void request_k8s_login(const vantoracore::CloudRegionPtr& region);
    // The login dialog; none installed means an unauthorized refresh is reported like any failed one.
    static void set_k8s_login(K8sLogin login);

    // ---- worker lists
    // The core's workers of the region, asked at each call. ValueError without a region.
    QList<vantoracore::CloudNodePtr> get_node_list(const vantoracore::CloudRegionPtr& region) const override;
    vantoracore::CloudNodePtr find_node_by_instance_id(const std::optional<QString>& instance_id,
                                                       const vantoracore::CloudRegionPtr& region) const override;
    // A registry job lists the region's workers again. `auto_refresh_seconds` sets a deadline until which the
    // refresh repeats every `initial_sleep` seconds (10 when unset); `initial_sleep` delays the first asking.
    void refresh_nodes_async(const vantoracore::CloudRegionPtr& region) override { refresh_nodes_async(region, {}, {}); }
    void refresh_nodes_async(const vantoracore::CloudRegionPtr& region, std::optional<int> auto_refresh_seconds,
                             std::optional<int> initial_sleep);
    void _on_refresh_nodes_finished(RefreshNodesThread* job);
    // Compares the region's workers with the list last announced; on a change stores a copy, announces the
    // region at once and checks its capacity 500 ms later.
    void on_cloud_nodes_changed(const vantoracore::CloudRegionPtr& region);
    // The list last announced for the region; none when no change was announced yet.
    std::optional<QList<vantoracore::CloudNodePtr>> _get_cached_nodes(const vantoracore::CloudRegionPtr& region) const;
    void refresh_node_system_stat(const vantoracore::CloudNodePtr& node);
    void _refresh_memory_stat_thread_finished(RefreshMemoryStatThread* job);
    // Sweeps of the two repeating timers.
    void _start_all_regions_refreshing_nodes();
    void _start_active_regions_refreshing_nodes();

    // ---- capacity warnings
    CloudNodeStatePtr get_cloud_node_state(const QString& instance_id);
    void update_cloud_node_state(const CloudNodeStatePtr& cloud_node_state);
    void warn_user_if_there_is_low_capacity(const vantoracore::CloudRegionPtr& region);

    // ---- templates and machine types
    std::optional<std::vector<vantoracore::InstanceTemplate>> get_instance_templates(const vantoracore::CloudRegionPtr& region) const;
    std::optional<std::vector<vantoracore::CloudInstanceTypeDef>> get_instance_types(const vantoracore::CloudRegionPtr& region) const;
    void refresh_instance_templates(const vantoracore::CloudRegionPtr& region);
    void _refresh_instance_templates_if_needed(const vantoracore::CloudRegionPtr& region);
    void _get_instance_templates_thread_finished(GetInstanceTemplatesThread* job);

    // ---- cloud accounts
    vantoracore::CloudConfPtr get_default_cloud_conf();
    static std::vector<vantoracore::CloudConfPtr> get_cloud_config_list();
    // `index` is the account's place in get_cloud_config_list().
    bool delete_cloud_config(int index);
    vantoracore::CloudConfPtr get_aws_conf_from_profile(const QString& profile);

    // ---- launches and clean-up
    // After the online gate, the region's launch flow by kind (a local container region first, then a
    // cluster, then a cloud account); any other kind raises an internal CoreError "Cloud region type not
    // implemented: <type>" (ValueError for no region). A flow without its dialog creator raises "Launch
    // dialogs are not available".
    void launch_with_dialog(const vantoracore::CloudRegionPtr& region, std::optional<QString> subtitle = std::nullopt,
                            std::optional<QString> extension_requested = std::nullopt) override;
    // The dialogs the launch flows open; the application registers the real ones at start-up.
    static void set_cloud_launch_dialog_creator(CloudLaunchDialogCreator creator);
    static void set_k8s_launch_dialog_creator(K8sLaunchDialogCreator creator);
    // The launches behind the dialogs; each starts its job and tells the user the worker is on its way.
    void launch_aws(const vantoracore::CloudRegionPtr& aws_region, const std::optional<QString>& username,
                    std::shared_ptr<const vantoracore::CloudAuth> auth,
                    const std::optional<vantoracore::CloudInstanceTypeDef>& instance_type,
                    const std::optional<vantoracore::InstanceTemplate>& instance_template, std::optional<int> disk_size,
                    const QString& name);
    void _aws_launch_accepted(CloudLaunchDialogIface& dialogue, const vantoracore::CloudRegionPtr& aws_region);
    // The default cloud configuration's instance profile; none without a configuration or a profile.
    std::optional<QString> _get_instance_profile_name();
    void _on_launch_finished(LaunchNodeThread* job);
    void launch_k8s(const vantoracore::CloudRegionPtr& region, const vantoracore::InstanceTemplate& instance_template,
                    const vantoracore::CloudInstanceTypeDef& instance_type, const QString& name);
    void launch_local_container(const vantoracore::CloudRegionPtr& region);
    // A launch without questions: a local container region hands over to launch_local_container; a cluster
    // launches with its default type, its first template and the automatic name; any other region, and a
    // cluster without cached defaults, gets a warning in the log only.
    void launch_auto(const vantoracore::CloudRegionPtr& region);
    // The first cached type flagged default, none without one.
    std::optional<vantoracore::CloudInstanceTypeDef> _get_default_instance_type(const vantoracore::CloudRegionPtr& region) const;
    // The first cached template, none without templates.
    std::optional<vantoracore::InstanceTemplate> _get_default_instance_template(const vantoracore::CloudRegionPtr& region) const;
    // Every template's version in order, duplicates kept.
    static QStringList get_versions_from_instance_templates(const std::vector<vantoracore::InstanceTemplate>& templates);
    // The first template whose version is exactly `version`.
    static std::optional<vantoracore::InstanceTemplate> find_instance_template_by_version(
        const std::vector<vantoracore::InstanceTemplate>& templates, const std::optional<QString>& version);
    void _on_launch_vnt_container_thread_finished(LaunchVntContainerThread* job);
    // For every worker of every region: _clean_up_workers_for_a_node. An error while reading the lists
    // reaches the caller.
    void clean_up_workers_for_all_regions();
    // Ends this run's sessions on a ready worker (at most 3 s); a refusal or raise is logged at info level and
    // answered false. True when nothing needed ending or all ended.
    bool _clean_up_workers_for_a_node(const vantoracore::CloudNodePtr& node);

    // ---- a worker's life cycle (each on the GUI thread; the work in a background job)
    void start_or_reboot(const vantoracore::CloudNodePtr& node, bool reboot) override;
    void _on_start_node_finished(StartNodeThread* job);
    void stop_node(const vantoracore::CloudNodePtr& node) override;
    void _on_stop_node_finished(StopNodeThread* job);
    bool terminate_node(const vantoracore::CloudNodePtr& node) override;
    void _on_terminate_node_finished(TerminateNodeThread* job);
    void reset_node(const vantoracore::CloudNodePtr& node) override;
    // Restarts the worker's service (at most 10 s on the GUI thread), then waits for it to be ready.
    void restart_ami_service(const vantoracore::CloudNodePtr& node);
    void start_wait_node_until_ready_thread(const vantoracore::CloudRegionPtr& region, const QString& instance_id,
                                            std::shared_ptr<const vantoracore::CloudAuth> auth = nullptr,
                                            std::optional<QString> username = std::nullopt,
                                            std::optional<QString> node_name = std::nullopt,
                                            bool wait_until_cloud_provider_ready = false);
    void _on_wait_for_node_after_launch_finished(WaitNodeUntilReadyThread* job);
    // Ends the readiness waits of this worker unheard (it is being stopped or terminated).
    void _end_readiness_waits(const vantoracore::CloudNodePtr& node);
    void _end_readiness_waits(const vantoracore::CloudRegionPtr& region, const QString& instance_id);
    // Shows a launch's "on its way" box; the ready box of the same worker closes it if it is still open.
    template <class Show>
    void show_on_the_way(const QString& text, Show&& show) {
        m_on_the_way_texts << text;
        struct Drop {
            QStringList& texts;
            QString text;
            ~Drop() { texts.removeOne(text); }
        } drop{m_on_the_way_texts, text};
        show();
    }
    void replicate_node(const vantoracore::CloudNodePtr& source_node, const vantoracore::CloudNodePtr& target_node);
    void _on_replicate_node_finished(ReplicateNodeThread* job);
    // Empties the developer-instance file when it is a regular file; never creates it.
    static void _clean_dev_instance_info();
    static QString dev_instance_info_path();

    // ---- looking into a worker
    void get_node_logs(const vantoracore::CloudNodePtr& node) override;
    void _on_node_log_finished();
    // The log job running or waiting for its handler; none otherwise.
    QPointer<NodeLogsThread> node_logs_thread;
    void ssh_node(const vantoracore::CloudNodePtr& node) override;
    // The terminal program and arguments that run `script` on this system; empty when none is found.
    static std::pair<QString, QStringList> terminal_command(const QString& script);

    // The object the fleet's timers and deferred calls live on.
    QObject* context() const { return m_context.get(); }
    // Tests: back to the state after construction (the fleet outlives each case).
    void testing_reset();
    // Tests: holds one of the fleet's locks, so the next write through it times out.
    QMutex& testing_region_nodes_lock() { return m_region_nodes_hashset_lock; }
    QMutex& testing_cloud_node_state_lock() { return m_cloud_node_state_list_lock; }
    QMutex& testing_instance_template_lock() { return m_instance_template_holder_lock; }

private:
    void _set_auto_refresh_nodes_timers();
    void on_k8s_config_changed();
    void on_regions_changed();
    void _set_region_nodes_hashset(const vantoracore::CloudRegionPtr& region, const QList<vantoracore::CloudNodePtr>& nodes);
    void _show_low_capacity(const CloudNodeStatePtr& state, const QString& text);
    void _show_pending_capacity_warnings();

    std::unique_ptr<QObject> m_context;
    std::unique_ptr<CloudAppManagerEvents> m_events;
    QTimer* m_all_regions_timer = nullptr;
    QTimer* m_active_regions_timer = nullptr;
    QPointer<RefreshK8sConfigThread> m_refresh_k8s_config_thread;
    // Raised by testing_reset: a job started before it ends unheard.
    quint64 m_generation = 0;
    QMutex m_instance_template_holder_lock;
    QHash<QString, std::vector<vantoracore::InstanceTemplate>> m_instance_template_holder;
    QMutex m_instance_type_holder_lock;
    QHash<QString, std::vector<vantoracore::CloudInstanceTypeDef>> m_instance_type_holder;
    std::optional<QList<vantoracore::CloudRegionPtr>> m_region_list;
    std::optional<std::vector<vantoracore::K8sConfig>> m_k8s_config_list;
    QHash<QString, QList<vantoracore::CloudNodePtr>> m_region_nodes_hashset;
    QMutex m_region_nodes_hashset_lock;
    QList<CloudNodeStatePtr> m_cloud_node_state_list;
    QMutex m_cloud_node_state_list_lock;
    // Regions whose cluster login is open: one login per region.
    QSet<QString> m_k8s_login_open;
    // The texts of the launch boxes open now (show_on_the_way).
    QStringList m_on_the_way_texts;
    // Workers (region key / instance id) whose ready box is showing: one box per worker at a time.
    QSet<QString> m_ready_boxes;
    // The ready box of each worker while it shows, by the same key: the worksheets' returns join it.
    QHash<QString, QPointer<QMessageBox>> m_ready_box_widgets;
    // Per region key, the refusal of its list last told in a box (until a refresh succeeds).
    QHash<QString, QString> m_refresh_failures_told;
    // Capacity warnings wait here while another modal box or dialog is open, and show one at a time in their
    // own box: the fleet's shared box releases its latest box when it builds the next.
    QStringList m_pending_capacity_warnings;
    std::unique_ptr<MsgBox> m_capacity_box;
    bool m_capacity_retry_armed = false;

    void _on_local_launch(const vantoracore::CloudRegionPtr& region);
    void _on_k8s_launch(const vantoracore::CloudRegionPtr& region, const std::optional<QString>& subtitle,
                        const std::optional<QString>& extension_requested);
    void _on_aws_launch(const vantoracore::CloudRegionPtr& region);
    MsgBox& box();
    QWidget* parent_widget() const;
};

Q_DECLARE_METATYPE(vantoracore::CloudRegionPtr)

// The one fleet; created on first use, on the GUI thread.
CloudAppManager& worker_fleet_glbl();

// The fleet as the dialogs reach it: the installed double, or worker_fleet_glbl(). Passing null removes
// the double. The caller keeps ownership of the double.
WorkerFleetOps& worker_fleet_ops();
void set_worker_fleet_ops(WorkerFleetOps* ops);
