// The request channel to workers. The transport comes with the worker layer; until then every request
// gets a clear NOT_CONFIGURED error (never a fake success) and tests install their own manager.
#include "vantoracore/api_manager.h"

#include "vantoracore/errors.h"
#include "vantoracore/worksheet.h"

#include <QMutex>
#include <QMutexLocker>

namespace vantoracore {

namespace {

const QString& not_available() {
    static const QString text = QStringLiteral("Ruzid Ivedur requests are not available in this version");
    return text;
}

OPResult not_configured() { return OPResult::fail(not_available(), std::nullopt, OPResultErrorCode::NOT_CONFIGURED); }

struct ManagerSlot {
    QMutex mutex;
    std::shared_ptr<APIManager> builtin = std::make_shared<APIManager>();
    std::shared_ptr<APIManager> current = builtin;
};

ManagerSlot& manager_slot() {
    static ManagerSlot slot;
    return slot;
}

}  // namespace

// ---- records -------------------------------------------------------------------------------------------

GetWSStateResponse GetWSStateResponse::from_response(const Response& response) {
    GetWSStateResponse r;
    const QJsonObject& b = response.body;
    r.busy = b.value(QStringLiteral("busy")).toBool(false);
    r.step_dict_list = b.value(QStringLiteral("step_dict_list")).toArray();
    for (const QJsonValue& v : b.value(QStringLiteral("async_op_issues_json_list")).toArray())
        r.async_op_issues_json_list << v.toString();
    return r;
}

QJsonObject GetDFRequest::body() const {
    QJsonObject b;
    b.insert(QStringLiteral("sampling_method"), sampling_method ? QJsonValue(*sampling_method) : QJsonValue());
    b.insert(QStringLiteral("sample_size_app"),
             sample_size_app ? QJsonValue(static_cast<double>(*sample_size_app)) : QJsonValue());
    return b;
}

QJsonObject CreateProfileRequest::body() const {
    return QJsonObject{{QStringLiteral("profile_uuid"), profile_uuid},
                       {QStringLiteral("profile_title"), profile_title},
                       {QStringLiteral("compare_to_original"), compare_to_original}};
}

QJsonObject RegisterModelRequest::body() const { return QJsonObject{{QStringLiteral("model_dir"), model_dir}}; }

// ---- WebsClient ----------------------------------------------------------------------------------------

WebsClient::WebsClient(CloudNodePtr node, std::optional<QString> worker_id)
    : m_node(std::move(node)), m_worker_id(std::move(worker_id)) {}
WebsClient::~WebsClient() = default;
CloudNodePtr WebsClient::node() const { return m_node; }
std::optional<QString> WebsClient::worker_id() const { return m_worker_id; }
bool WebsClient::is_connected() const { return false; }

Response WebsClient::send(const Request& request, std::chrono::milliseconds) {
    Response r;
    r.type = request.type();
    r.op_result = not_configured();
    return r;
}

// ---- CloudManager --------------------------------------------------------------------------------------

CloudManager::~CloudManager() = default;

NodeResult CloudManager::refresh_node(CloudNodePtr node) {
    if (!node) return {nullptr, OPResult::fail(QStringLiteral("No Ruzid Ivedur given"))};
    return {nullptr, not_configured()};
}

// ---- APIManager ----------------------------------------------------------------------------------------

APIManager::APIManager() : m_cloud_manager(std::make_unique<CloudManager>()) {}
APIManager::~APIManager() = default;

ResponsePtr APIManager::get_response(const Request& request, WebsClientPtr webs_client) {
    auto r = std::make_shared<Response>();
    r->type = request.type();
    if (!webs_client) {
        r->op_result = OPResult::fail(QStringLiteral("This worksheet is not connected to a Ruzid Ivedur"), std::nullopt,
                                      OPResultErrorCode::WEBS_ERROR);
        return r;
    }
    *r = webs_client->send(request, std::chrono::seconds(300));
    return r;
}

OPResult APIManager::get_op_result(const Request& request, WebsClientPtr webs_client) {
    return get_response(request, std::move(webs_client))->op_result;
}

DfResult APIManager::get_df(const GetDFRequest& request, WebsClientPtr webs_client) {
    // Frames travel as blobs, which only the worker layer's transport carries.
    return {std::nullopt, get_op_result(request, std::move(webs_client))};
}

OPResult APIManager::kill_worker(CloudNodePtr, std::optional<QString>, QString) { return not_configured(); }

OPResult APIManager::kill_workers(CloudNodePtr, QStringList) { return not_configured(); }

ClientResult APIManager::get_node_client(CloudNodePtr) { return {nullptr, not_configured()}; }

WorkerResult APIManager::create_worker(CloudNodePtr) { return {nullptr, std::nullopt, not_configured()}; }

bool APIManager::is_webs_error(const OPResult& op_result) const {
    return op_result.error && op_result.error_code == OPResultErrorCode::WEBS_ERROR;
}

CloudManager& APIManager::cloud_manager() { return *m_cloud_manager; }

APIManager& api_manager_glbl() {
    ManagerSlot& slot = manager_slot();
    QMutexLocker l(&slot.mutex);
    return *slot.current;
}

// ---- the worksheet manager's worker session ------------------------------------------------------------

struct WorkerBinding {
    static void bind(WorksheetManager& wsm, WebsClientPtr client, QString worker_uuid) {
        QMutexLocker l(&wsm.m_worker_mutex);
        wsm.m_webs_client = std::move(client);
        wsm.m_worker_uuid = wsm.m_webs_client ? std::move(worker_uuid) : QString();
    }
};

std::shared_ptr<WebsClient> WorksheetManager::webs_client() const {
    QMutexLocker l(&m_worker_mutex);
    return m_webs_client;
}

QString WorksheetManager::worker_uuid() const {
    QMutexLocker l(&m_worker_mutex);
    return m_worker_uuid;
}

APIManager& WorksheetManager::api_manager() const { return api_manager_glbl(); }

OPResult WorksheetManager::create_profile(const ProfileArgs& args) {
    if (!args.webs_client)
        return OPResult::user_fail(QStringLiteral("A profile needs the worksheet on a Ruzid Ivedur"));
    CreateProfileRequest request;
    request.profile_uuid = args.profile_uuid;
    request.profile_title = args.profile_title;
    request.compare_to_original = args.compare_to_original;
    return api_manager().get_op_result(request, args.webs_client);
}

namespace testing {

void set_api_manager(std::shared_ptr<APIManager> manager) {
    ManagerSlot& slot = manager_slot();
    QMutexLocker l(&slot.mutex);
    slot.current = manager ? std::move(manager) : slot.builtin;
}

void bind_worker(WorksheetManager& wsm, WebsClientPtr webs_client, QString worker_uuid) {
    WorkerBinding::bind(wsm, std::move(webs_client), std::move(worker_uuid));
}

}  // namespace testing

}  // namespace vantoracore
