#pragma once
// The request channel to workers: the connection of one worksheet to its worker process (WebsClient), the
// manager that sends requests over it (APIManager, api_manager_glbl()) and the cached worker records
// (CloudManager, cloud_manager_glbl()). Each worker's agent is reached over one WebSocket per worker, shared and
// multiplexed by request id; its address, token and CA come from the region's provider (regions.h). Tests may
// replace the manager through the hook in vantoracore::testing below.
#include "vantoracore/api_def.h"
#include "vantoracore/cloud.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/op_result.h"
#include "vantoracore/regions.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vantoracore {

class WorksheetManager;

// The connection of one worksheet to its worker process on a node. Synchronised.
class WebsClient {
public:
    explicit WebsClient(CloudNodePtr node = {}, std::optional<QString> worker_id = {});
    virtual ~WebsClient();
    WebsClient(const WebsClient&) = delete;
    WebsClient& operator=(const WebsClient&) = delete;

    virtual CloudNodePtr node() const;
    virtual std::optional<QString> worker_id() const;
    virtual bool is_connected() const;
    // Blocks the calling job thread up to `timeout`. This base class has no connection: a WEBS_ERROR.
    virtual Response send(const Request& request, std::chrono::milliseconds timeout);

    // A request on its way; wait() gives its answer (once), blocking up to the time-out counted from the call
    // to wait (a request queued behind others in flight still gets its whole time-out).
    class Pending {
    public:
        virtual ~Pending() = default;
        virtual Response wait() = 0;
        // The same with the time-out counted from the start: for answers waited for only to see them done.
        virtual Response wait_from_start() { return wait(); }
    };
    // Sends without waiting for the answer, so several requests can be in flight; those started from one thread
    // reach the worker in that order. This base class answers at once through send().
    virtual std::unique_ptr<Pending> start(const Request& request, std::chrono::milliseconds timeout);

private:
    const CloudNodePtr m_node;
    const std::optional<QString> m_worker_id;
};
using WebsClientPtr = std::shared_ptr<WebsClient>;

struct DfResult {
    std::optional<DataFrame> df;  // none when no frame came back
    OPResult op_result;
};

struct DownloadArgs {
    QStringList node_path_list;
    QString client_dir_path;
    QString node_path_to_cut;
    bool recursive = false;
    bool skip_unmodified_files = true;
    WebsClientPtr webs_client;
};

struct DownloadResult {
    QStringList paths;  // the local files written or found unchanged
    OPResult op_result;
};

struct ClientResult {
    WebsClientPtr webs_client;
    OPResult op_result;
};

struct WorkerResult {
    WebsClientPtr webs_client;
    std::optional<QString> worker_id;
    OPResult op_result;
    QString worker_uuid;  // the uuid the session was created with (kill_worker by uuid when the answer was lost)
};

struct LogsResult {
    QString core_log, audit_log;
    OPResult op_result;
};

struct NodeResult {
    CloudNodePtr node;  // the re-read record; null when the worker could not be read
    OPResult op_result;
};

// WorksheetManager::create_profile's arguments.
struct ProfileArgs {
    WebsClientPtr webs_client;
    QString profile_uuid, profile_title;
    bool compare_to_original = false;
};

// Worker records: cached copies, and blocking reads that swap in fresh ones. Synchronised.
class CloudManager {
public:
    CloudManager();
    virtual ~CloudManager();
    CloudManager(const CloudManager&) = delete;
    CloudManager& operator=(const CloudManager&) = delete;
    // Reads the worker's state and statistics again (a NodeStatRequest). Blocks the calling job thread.
    virtual NodeResult refresh_node(CloudNodePtr node);
    // The cached record of the worker with this instance id in this region; null when there is none.
    virtual CloudNodePtr find_node_by_instance_id(const QString& instance_id, const CloudRegionPtr& region);
    // Copies of the cached records of a region (as last refreshed).
    virtual std::vector<CloudNodePtr> get_node_list(const CloudRegionPtr& region);
    // Asks the region's provider again; each record keeps the sessions this run created on it.
    virtual ListResult<CloudNodePtr> refresh_node_list(const CloudRegionPtr& region);

    // Asks the agent of every running worker of the region for its figures (its port, Hello and a
    // NodeStatRequest): one that answers is ready, one that cannot be reached is not. Job threads only.
    void check_agents(const CloudRegionPtr& region, const std::function<bool()>& interrupted = {});

    // The manager's bookkeeping of a worker's sessions (worker_id_list), on the cached record.
    void remember_node(const CloudNodePtr& node);
    void note_worker(const CloudNode& node, const QString& worker_id, bool running);
    // Marks the cached record of the worker not ready (and, with `clear_workers`, without sessions), so every
    // later get_node_list sees it; nothing when the record is not cached.
    void mark_not_ready(const CloudNode& node, bool clear_workers);
    // A Reboot asked for: until the worker was stopped its agent still answers, so no listing or check reads it
    // ready again before `release_reboot_hold` (the reboot's start, once its stop was tried), at most 10 minutes.
    void hold_for_reboot(const CloudNode& node);
    void release_reboot_hold(const CloudNode& node);

private:
    struct Cache;
    std::unique_ptr<Cache> m_cache;
};

// Every call may run on any job thread; none needs the GUI thread.
class APIManager {
public:
    APIManager();
    virtual ~APIManager();
    APIManager(const APIManager&) = delete;
    APIManager& operator=(const APIManager&) = delete;

    virtual ResponsePtr get_response(const Request& request, WebsClientPtr webs_client);
    // A request sent without waiting (WebsClient::start) with get_response's time-out. A manager of a derived
    // class (one that watches or answers requests in its own get_response) gets each through get_response,
    // answered before this returns.
    virtual std::unique_ptr<WebsClient::Pending> start_response(const Request& request, WebsClientPtr webs_client);
    virtual OPResult get_op_result(const Request& request, WebsClientPtr webs_client);
    virtual DfResult get_df(const GetDFRequest& request, WebsClientPtr webs_client);
    virtual OPResult kill_worker(CloudNodePtr node, std::optional<QString> worker_id, QString worker_uuid = {});
    virtual OPResult kill_workers(CloudNodePtr node, QStringList worker_id_list);
    // A connection to the node's agent for node requests (no session); shared per node.
    virtual ClientResult get_node_client(CloudNodePtr node);
    // Starts a session on the node; its client sends session requests.
    virtual WorkerResult create_worker(CloudNodePtr node);
    virtual LogsResult view_logs(CloudNodePtr node, int worker_id = 0);
    // Ends the worker's sessions, the reason in its audit log; at most 10 s (GUI thread allowed).
    virtual OPResult restart_node_svc(CloudNodePtr node, QString reason_text);
    // The local region's worker life cycle through the region's provider.
    virtual NodeResult launch_node(const LaunchArgs& args);
    virtual OPResult start_node(const NodeOpArgs& args);
    virtual OPResult stop_node(const NodeOpArgs& args);
    virtual OPResult terminate_node(const NodeOpArgs& args);
    // Marks the node ready when it is.
    virtual bool wait_until_node_to_be_ready(const WaitArgs& args);
    // Copies the worker home of `source` into that of `target` (never tokens or logs).
    virtual OPResult replicate_node(CloudNodePtr source, CloudNodePtr target);
    // Each node path P lands at RemotePath::join_under(client_dir_path, P, node_path_to_cut). Throws on any
    // failure, a refused path included.
    virtual DownloadResult download_files(const DownloadArgs& args);
    virtual bool is_webs_error(const OPResult& op_result) const;
    virtual CloudManager& cloud_manager();

    // The time-out a request of this type gets from get_response.
    static std::chrono::milliseconds timeout_for(const Request& request);

private:
    struct Connections;
    std::unique_ptr<CloudManager> m_cloud_manager;
    std::unique_ptr<Connections> m_connections;
};

// A worksheet's session on one worker: created on first use, ended for good by delete_ (a later
// get_webs_client fails instead of opening a session nobody would end). Synchronised.
class WebsClientManager {
public:
    explicit WebsClientManager(CloudNodePtr node);
    ~WebsClientManager();
    WebsClientManager(const WebsClientManager&) = delete;
    WebsClientManager& operator=(const WebsClientManager&) = delete;
    CloudNodePtr node() const;
    // Connects and creates the session once; later calls hand out the same client.
    ClientResult get_webs_client();
    // The same, except that a client whose connection is gone (its worker restarted) is dropped first and a
    // fresh session made. Only for holders whose session keeps nothing of theirs (listings, previews): a
    // worksheet's session holds its steps and must not be swapped behind its back.
    ClientResult get_live_webs_client();
    // The uuid the session was (or is being) created with; empty before the first get_webs_client or after delete_.
    QString worker_uuid() const;
    // End the session (by id, or by uuid when its creation answer was lost) and drop the client; idempotent,
    // and final even when no session was made yet.
    void delete_();
    void delete_async();

private:
    struct State;
    std::shared_ptr<State> d;
};

// The process's manager, or the one a test installed.
APIManager& api_manager_glbl();
// The same object as api_manager_glbl().cloud_manager().
CloudManager& cloud_manager_glbl();

namespace testing {
// Replaces what api_manager_glbl() and every WorksheetManager::api_manager() answer; null restores the
// built-in manager. The previous manager must not be in use by a running job.
void set_api_manager(std::shared_ptr<APIManager> manager);
// Binds a worksheet manager to a worker session as a worker-bound load does: its webs_client (which
// names the node and the worker id) and its worker uuid. A null client unbinds it.
void bind_worker(WorksheetManager& wsm, WebsClientPtr webs_client, QString worker_uuid = {});
// The most bytes one worker connection of this process has held to write at once (requests and pongs) since the
// last call; each call starts the count again.
qint64 take_worker_write_peak();
}  // namespace testing

}  // namespace vantoracore
