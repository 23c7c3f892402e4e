#pragma once
// Where workers run: each region kind has a provider that lists, launches, starts, stops and terminates its
// workers and tells the client how to reach a worker's agent (address, token, CA). The client asks the
// region's provider only, so other kinds plug in without touching it. The local-machine region runs
// `vantora-worker agent` processes of this build (LocalProcessProvider).
#include "vantoracore/cloud.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/op_result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vantoracore {

// How to reach a worker's agent: ws://127.0.0.1:<port>/vnt/v1 (loopback only) or wss:// checked against ca_pem.
struct NodeConnectionDetails {
    QUrl url;
    QByteArray token;
    QByteArray ca_pem;  // empty: the system's certificate authorities
    // A container's published ports (inside port -> host port on 127.0.0.1); empty: the worker's ports are its own.
    std::map<int, int> published_ports;
};

struct InstanceTemplate {
    QString instance_template_id, friendly_name, version;
    bool is_gpu = false;
    QDateTime created_date;
    // Application versions this worker needs and recommends; empty when the template does not say.
    QString min_app_version, rec_app_version;
};

// A new cloud-account worker as the launch flow describes it. `launch_instance_settings` are the files the
// worker finds in its home, by name and text, in the order they were put in; the server key's entry
// ("srv.key") holds the path of the key file the core keeps under its TLS folder, never the key itself.
// `uuid` is the new instance's identity: its worker and its local folder of instance files are named by it.
struct CloudInstanceConfig {
    std::vector<std::pair<QString, QString>> launch_instance_settings;
    std::optional<int> disk_size;  // GB; none: the machine's own
    std::optional<QString> key_pair_name;
    QString name;
    std::optional<InstanceTemplate> instance_template;
    std::optional<QString> instance_profile_name;
    QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
};

struct LaunchArgs {
    CloudRegionPtr region;
    QString name;
    std::optional<QString> instance_type, instance_template_id;
    // Asked before the launch is sent: a caller that is quitting launches nothing.
    std::function<bool()> interrupted;
    // Who asks, and the whole description of a cloud-account worker (its uuid, disk size and launch files).
    std::shared_ptr<const CloudAuth> auth;
    std::optional<QString> username;
    std::optional<CloudInstanceConfig> instance_config;
    // The answer comes once the vendor runs the machine, not as soon as it has taken the order.
    bool wait_until_cloud_provider_ready = false;
};

struct NodeOpArgs {
    CloudNodePtr node;
    // For a start: stop the worker first, then start it.
    bool reboot = false;
};

struct WaitArgs {
    CloudNodePtr node;
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // Asked about every second: the wait gives up once it answers true.
    std::function<bool()> interrupted;
};

struct ProviderNodeResult {
    CloudNodePtr node;
    OPResult op_result;
};

class NodeProvider {
public:
    virtual ~NodeProvider();
    // Fresh records of the region's workers (none with an error: none is not empty).
    virtual ListResult<CloudNodePtr> list_nodes(const CloudRegionPtr& region) = 0;
    virtual ProviderNodeResult launch(const LaunchArgs& args) = 0;
    virtual OPResult start(const CloudNodePtr& node) = 0;
    virtual OPResult stop(const CloudNodePtr& node) = 0;
    virtual OPResult terminate(const CloudNodePtr& node) = 0;
    virtual bool wait_until_ready(const CloudNodePtr& node, std::chrono::milliseconds timeout) = 0;
    // How to reach the worker's agent now; none (with `why`) when it is not running.
    virtual std::optional<NodeConnectionDetails> connection_details(const CloudNode& node, OPResult* why) = 0;
    virtual ListResult<InstanceTemplate> list_templates(const CloudRegionPtr& region) = 0;
    virtual ListResult<CloudInstanceTypeDef> list_instance_types(const CloudRegionPtr& region) = 0;
    virtual ListResult<CloudNodePtr> list_instances(const CloudRegionPtr& region) { return list_nodes(region); }
    // The local folder holding the worker's home when this machine has it; empty otherwise.
    virtual QString local_home(const CloudNode&) const { return {}; }
};

// Agents of this build on this machine, each in a 0700 `<core home>/workers/<uuid>/` (home/, port, token
// (0600), pid). Started from one long-lived launcher thread, never tied to the thread that asked; stop keeps
// the folder, terminate removes it.
class LocalProcessProvider : public NodeProvider {
public:
    LocalProcessProvider();
    ~LocalProcessProvider() override;

    ListResult<CloudNodePtr> list_nodes(const CloudRegionPtr& region) override;
    ProviderNodeResult launch(const LaunchArgs& args) override;
    OPResult start(const CloudNodePtr& node) override;
    OPResult stop(const CloudNodePtr& node) override;
    OPResult terminate(const CloudNodePtr& node) override;
    bool wait_until_ready(const CloudNodePtr& node, std::chrono::milliseconds timeout) override;
    std::optional<NodeConnectionDetails> connection_details(const CloudNode& node, OPResult* why) override;
    ListResult<InstanceTemplate> list_templates(const CloudRegionPtr& region) override;
    ListResult<CloudInstanceTypeDef> list_instance_types(const CloudRegionPtr& region) override;
    QString local_home(const CloudNode& node) const override;

    // Ends every running agent under the workers folder (SIGTERM, 3 s, SIGKILL); folders stay.
    void stop_all();

    // `<core home>/workers`.
    static QString workers_dir();
    // The vantora-worker program: the one set here, else the one next to the running program.
    static void set_worker_executable(const QString& path);
    static QString worker_executable();
    // The idle limit each new agent gets, in seconds: auto_shut_down_minutes, or 60 minutes when it is off.
    static int idle_seconds();
    static void set_idle_seconds_override(std::optional<int> seconds);
};

// One agent of this build in a folder of its own (home/, token (0600), pid, port), started from the launcher
// thread: what the local region runs, and what backs each simulated worker.
struct LocalAgent {
    // In the folder: the disk size in GB the agent reports as its machine's (none: the real disk's).
    static inline const QString DISK_GB_FILE = QStringLiteral("disk_gb");
    // Makes the 0700 folder (and its parent), its home and a fresh 256-bit token.
    static OPResult prepare(const QString& folder);
    static OPResult start(const QString& folder);
    static bool is_running(const QString& folder);
    // Running and its port is known.
    static bool is_ready(const QString& folder);
    // SIGTERM, 3 s, SIGKILL; the folder stays.
    static void stop(const QString& folder);
    static std::optional<NodeConnectionDetails> connection_details(const QString& folder, OPResult* why);
    // Stops every running agent in the folders under `parent`, all signalled at once.
    static void stop_all_in(const QString& parent);
    // stop_all_in in two halves: the agents under `parent` are told to end (they end their services and
    // sessions), without waiting; finish_stopping waits for every agent told so far, as stop_all_in does.
    static void begin_stop_all_in(const QString& parent);
    static void finish_stopping();
};

// Local workers in containers: `<engine>` (container__engine, docker or podman) by absolute path, argument lists
// only, COMMAND_TIMEOUT_MS per call (GUI_COMMAND_TIMEOUT_MS on the GUI thread). Workers carry the label
// vantora.worker=1 and vantora.uuid=<uuid>; their agent and services are published on 127.0.0.1 only, and each
// mounts its token from `<core home>/containers/<uuid>/token`. Engine down or output unreadable: an error result.
class ContainerProvider : public NodeProvider {
public:
    static constexpr int COMMAND_TIMEOUT_MS = 30000;
    static constexpr int GUI_COMMAND_TIMEOUT_MS = 5000;
    static constexpr int AGENT_PORT = 7700;
    // Published beside the agent so tunnels reach the notebook, tracking and workflow services.
    static constexpr int SERVICE_PORTS[] = {8888, 5000, 8080};
    // The image's own user (not root), who must be able to read the mounted token.
    static constexpr int WORKER_UID = 10001;

    ContainerProvider();
    ~ContainerProvider() override;

    ListResult<CloudNodePtr> list_nodes(const CloudRegionPtr& region) override;
    ProviderNodeResult launch(const LaunchArgs& args) override;
    OPResult start(const CloudNodePtr& node) override;
    OPResult stop(const CloudNodePtr& node) override;
    OPResult terminate(const CloudNodePtr& node) override;
    bool wait_until_ready(const CloudNodePtr& node, std::chrono::milliseconds timeout) override;
    std::optional<NodeConnectionDetails> connection_details(const CloudNode& node, OPResult* why) override;
    ListResult<InstanceTemplate> list_templates(const CloudRegionPtr& region) override;
    ListResult<CloudInstanceTypeDef> list_instance_types(const CloudRegionPtr& region) override;

    // Container port -> host port on 127.0.0.1, from `<engine> port <id>`; none with `why` on failure.
    std::optional<std::map<int, int>> published_ports(const CloudNode& node, OPResult* why);
    // The engine's id of the worker's container: its instance id, unless a Resume made it again on free ports
    // (the worker keeps its instance id; the engine's is known from the listings).
    static QString engine_id(const CloudNode& node);

    // `<core home>/containers`.
    static QString containers_dir();
    // The `vantora.home` label of the containers this home starts: listings and Resume, Stop and Terminate
    // take only this home's (and, from before the label, those whose token folder is here).
    static QString home_label_value();
    // The region's one machine type: half of this computer's processors (1 to 4) and memory (1 to 8 GB),
    // given to each container as its --cpus and --memory limits.
    static CloudInstanceTypeDef machine_type();
    // Pure readers of the engine's answers, for docker's and podman's shapes.
    static ListResult<CloudNodePtr> parse_ps(const QByteArray& out, const CloudRegionPtr& region);
    static std::optional<std::map<int, int>> parse_port(const QByteArray& out);
    // A DNS label: [a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?
    static bool is_dns_label(const QString& name);

private:
    // Success when this home's listing holds the container; an error (the engine's, or not this home's) else.
    OPResult require_this_homes(const CloudNodePtr& node);
};

// Cloud-account regions: this build has no cloud access, so every operation is NOT_CONFIGURED.
class AWSProvider : public NodeProvider {
public:
    static OPResult not_configured();
    ListResult<CloudNodePtr> list_nodes(const CloudRegionPtr&) override { return {{}, not_configured()}; }
    ProviderNodeResult launch(const LaunchArgs&) override { return {nullptr, not_configured()}; }
    OPResult start(const CloudNodePtr&) override { return not_configured(); }
    OPResult stop(const CloudNodePtr&) override { return not_configured(); }
    OPResult terminate(const CloudNodePtr&) override { return not_configured(); }
    bool wait_until_ready(const CloudNodePtr&, std::chrono::milliseconds) override { return false; }
    std::optional<NodeConnectionDetails> connection_details(const CloudNode&, OPResult* why) override {
        if (why) *why = not_configured();
        return std::nullopt;
    }
    ListResult<InstanceTemplate> list_templates(const CloudRegionPtr&) override { return {{}, not_configured()}; }
    ListResult<CloudInstanceTypeDef> list_instance_types(const CloudRegionPtr&) override { return {{}, not_configured()}; }
};

// Cluster workers through the region's console (K8sConsoleClient, `/api/v1/workers…`). A region without a
// cluster account gets NOT_CONFIGURED "No cluster account is configured"; an unreadable console answer an error
// naming the request. Workers are reached at the address and with the token of their console record, on
// loopback only (this build has no certificate authority for cluster workers).
class K8sProvider : public NodeProvider {
public:
    K8sProvider();
    ~K8sProvider() override;

    ListResult<CloudNodePtr> list_nodes(const CloudRegionPtr& region) override;
    ProviderNodeResult launch(const LaunchArgs& args) override;
    OPResult start(const CloudNodePtr& node) override;
    OPResult stop(const CloudNodePtr& node) override;
    OPResult terminate(const CloudNodePtr& node) override;
    bool wait_until_ready(const CloudNodePtr& node, std::chrono::milliseconds timeout) override;
    std::optional<NodeConnectionDetails> connection_details(const CloudNode& node, OPResult* why) override;
    ListResult<InstanceTemplate> list_templates(const CloudRegionPtr& region) override;
    ListResult<CloudInstanceTypeDef> list_instance_types(const CloudRegionPtr& region) override;

    static OPResult not_configured();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Regions read from a fixture (development_settings__simulation_fixture, else $VNT_SIMULATION): its cloud-account
// regions are AWSRegions served here, with the fixture's machine types, templates, timings and injected
// failures. Each worker is a real local agent in `<core home>/simulation/<uuid>/`; a launched or started worker
// stays PENDING for the fixture's pending time and until its agent answers, then RUNNING. While a simulation is
// set, every "aws" region comes here: regions the fixture does not name answer NOT_CONFIGURED, and an unreadable
// fixture gives every operation an error naming the file.
class SimulatedProvider : public NodeProvider {
public:
    ListResult<CloudNodePtr> list_nodes(const CloudRegionPtr& region) override;
    ProviderNodeResult launch(const LaunchArgs& args) override;
    OPResult start(const CloudNodePtr& node) override;
    OPResult stop(const CloudNodePtr& node) override;
    OPResult terminate(const CloudNodePtr& node) override;
    bool wait_until_ready(const CloudNodePtr& node, std::chrono::milliseconds timeout) override;
    std::optional<NodeConnectionDetails> connection_details(const CloudNode& node, OPResult* why) override;
    ListResult<InstanceTemplate> list_templates(const CloudRegionPtr& region) override;
    ListResult<CloudInstanceTypeDef> list_instance_types(const CloudRegionPtr& region) override;
    QString local_home(const CloudNode& node) const override;

    // The fixture's path: the setting, else $VNT_SIMULATION; empty when no simulation is set.
    static QString fixture_path();
    static bool is_active() { return !fixture_path().isEmpty(); }
    // The fixture's cloud-account regions, in its order; an error naming the file when it cannot be read.
    static ListResult<CloudRegionPtr> aws_regions();
    // The fixture's cluster regions, in its order: each a K8sRegion whose K8sConfig (the fixture's e-mail and
    // password) points at a `vantora-stubsvc --kind console` started on loopback once per run; none when the
    // fixture cannot be read or a console does not start (logged).
    static CloudRegionList cluster_regions();
    // Whether the fixture names this region.
    static bool serves(const CloudRegion& region);
    // `<core home>/simulation`.
    static QString simulation_dir();
    // Ends every simulated worker's agent and the cluster consoles; folders stay.
    static void stop_all();
};
SimulatedProvider& simulated_provider();

// Files kept per worker in `<core home>/instances/<uuid>/`.
struct InstanceFilesManager {
    // Writes a 0700 shell script that opens a shell on the worker and returns its path. A local container gets
    // `<engine> exec -it <container_id> /bin/sh` (engine by absolute path); any other worker `ssh` to
    // ubuntu@<dns> with host-key checking on. dns must be a host name or an IP address, container_id a
    // container id, and every argument is single-quoted. ValueError for bad input, NotConfigured without the
    // engine.
    static QString save_ssh_connection_file(const QString& uuid, const QString& dns, bool is_local_container,
                                            const QString& container_id = {});
    // Keeps a worker's certificates for the application in `<uuid>/srv_rootCA.pem` and `app_user.pem` (0600, folder
    // 0700) and returns the folder. The key pair stays where KeyPairManager keeps it; its path is not copied.
    // ValueError for a uuid that is not its own safe file name.
    static QString save_certificates(const QString& uuid, const QString& srv_rootCA_pem, const QString& app_user_pem,
                                     const QString& key_pair_full_path = {});
    static QString instances_dir();
};

// Starts a program detached from the long-lived launcher thread (never tied to the asking thread).
bool start_detached_from_launcher(const QString& program, const QStringList& args, qint64* pid = nullptr);

// The process's local region and its provider.
CloudRegionPtr local_region();
LocalProcessProvider& local_process_provider();
// The provider of a region's workers: the one registered for the region's `cloud`, else the local one for
// the local region; null for a region without one in this build.
NodeProvider* provider_for(const CloudRegionPtr& region);
// Plugs a provider in for every region whose `cloud` is this name (null removes it).
void register_provider(const QString& cloud, std::shared_ptr<NodeProvider> provider);

namespace testing {
// Local agents started from now on get --test-hooks (the session's busy hold). The application never sets it.
void set_worker_test_hooks(bool on);
}  // namespace testing

}  // namespace vantoracore
