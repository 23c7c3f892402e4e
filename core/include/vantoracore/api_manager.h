#pragma once
// The request channel to workers: the connection of one worksheet to its worker process (WebsClient) and
// the manager that sends requests over it (APIManager, api_manager_glbl()).
//
// The worker layer implements the transport. Until then the built-in manager answers every request with a
// clear NOT_CONFIGURED error (download_files throws), and tests replace the manager through the hook in
// vantoracore::testing below.
#include "vantoracore/api_def.h"
#include "vantoracore/cloud.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/op_result.h"

#include <QString>
#include <QStringList>
#include <chrono>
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
    // Blocks the calling job thread up to `timeout`. Without the worker layer: a NOT_CONFIGURED error.
    virtual Response send(const Request& request, std::chrono::milliseconds timeout);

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

// Blocking worker-record reads. The worker layer fills in the fleet's other calls.
class CloudManager {
public:
    virtual ~CloudManager();
    // Reads the worker's state and statistics again. Blocks the calling job thread.
    virtual NodeResult refresh_node(CloudNodePtr node);
    // The cached record of the worker with this instance id in this region; null when there is none.
    virtual CloudNodePtr find_node_by_instance_id(const QString& instance_id, const CloudRegionPtr& region);
};

// Every call may run on any job thread; none needs the GUI thread.
class APIManager {
public:
    APIManager();
    virtual ~APIManager();
    APIManager(const APIManager&) = delete;
    APIManager& operator=(const APIManager&) = delete;

    virtual ResponsePtr get_response(const Request& request, WebsClientPtr webs_client);
    virtual OPResult get_op_result(const Request& request, WebsClientPtr webs_client);
    virtual DfResult get_df(const GetDFRequest& request, WebsClientPtr webs_client);
    virtual OPResult kill_worker(CloudNodePtr node, std::optional<QString> worker_id, QString worker_uuid = {});
    virtual OPResult kill_workers(CloudNodePtr node, QStringList worker_id_list);
    // A connection to the node's agent for node requests (no session); shared per node.
    virtual ClientResult get_node_client(CloudNodePtr node);
    // Starts a session on the node; its client sends session requests.
    virtual WorkerResult create_worker(CloudNodePtr node);
    // Each node path P lands at RemotePath::join_under(client_dir_path, P, node_path_to_cut). Throws on any
    // failure, a refused path included.
    virtual DownloadResult download_files(const DownloadArgs& args);
    virtual bool is_webs_error(const OPResult& op_result) const;
    virtual CloudManager& cloud_manager();

private:
    std::unique_ptr<CloudManager> m_cloud_manager;
};

// The process's manager, or the one a test installed.
APIManager& api_manager_glbl();

namespace testing {
// Replaces what api_manager_glbl() and every WorksheetManager::api_manager() answer; null restores the
// built-in manager. The previous manager must not be in use by a running job.
void set_api_manager(std::shared_ptr<APIManager> manager);
// Binds a worksheet manager to a worker session as the worker layer's load would: its webs_client (which
// names the node and the worker id) and its worker uuid. A null client unbinds it.
void bind_worker(WorksheetManager& wsm, WebsClientPtr webs_client, QString worker_uuid = {});
}  // namespace testing

}  // namespace vantoracore
