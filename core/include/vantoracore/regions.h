#pragma once
// Where workers run: each region kind has a provider that lists, launches, starts, stops and terminates its
// workers and tells the client how to reach a worker's agent (address, token, CA). The client asks the
// region's provider only, so other kinds plug in without touching it. The local-machine region runs
// `vantora-worker agent` processes of this build (LocalProcessProvider).
#include "vantoracore/cloud.h"
#include "vantoracore/op_result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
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
};

struct InstanceTemplate {
    QString instance_template_id, friendly_name, version;
    bool is_gpu = false;
    QDateTime created_date;
};

struct LaunchArgs {
    CloudRegionPtr region;
    QString name;
    std::optional<QString> instance_type, instance_template_id;
};

struct NodeOpArgs {
    CloudNodePtr node;
};

struct WaitArgs {
    CloudNodePtr node;
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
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

    // `<core home>/containers`.
    static QString containers_dir();
    // Pure readers of the engine's answers, for docker's and podman's shapes.
    static ListResult<CloudNodePtr> parse_ps(const QByteArray& out, const CloudRegionPtr& region);
    static std::optional<std::map<int, int>> parse_port(const QByteArray& out);
    // A DNS label: [a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?
    static bool is_dns_label(const QString& name);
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

// Files kept per worker in `<core home>/instances/<uuid>/`.
struct InstanceFilesManager {
    // Writes a 0700 shell script that opens a shell on the worker and returns its path. A local container gets
    // `<engine> exec -it <container_id> /bin/sh` (engine by absolute path); any other worker `ssh` to
    // ubuntu@<dns> with host-key checking on. dns must be a host name or an IP address, container_id a
    // container id, and every argument is single-quoted. ValueError for bad input, NotConfigured without the
    // engine.
    static QString save_ssh_connection_file(const QString& uuid, const QString& dns, bool is_local_container,
                                            const QString& container_id = {});
    static QString instances_dir();
};

// Starts a program detached from the long-lived launcher thread (never tied to the asking thread).
bool start_detached_from_launcher(const QString& program, const QStringList& args);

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
