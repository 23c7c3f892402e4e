#pragma once
// A worker stand-in for what a real local worker (real_worker.h) cannot give on demand: an answer of a chosen
// shape (malformed, of the wrong type, refused), one request type failing, a kill that hangs or is refused, a
// lost connection, state answers held busy or carrying issues, and the requests no worker serves yet. It
// answers from memory, counts and logs every call and keeps its own plain step list and frame for step
// batches, state and data requests. Downloads, file transfers and worker records go to the real worker. Install it with
// ScopedApiManager; bind a worksheet manager to it with bind_test_worker.
#include "real_worker.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/errors.h"
#include "vantoracore/paths.h"
#include "vantoracore/worksheet.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vnt_test {

struct KillWorkerCall {
    vantoracore::CloudNodePtr node;
    std::optional<QString> worker_id;
    QString worker_uuid;
};

class WorkerDouble : public vantoracore::APIManager, public RequestLog {
public:
    std::atomic<int> calls{0};
    std::atomic<int> download_calls{0};
    std::atomic<int> kill_worker_calls{0};

    // What kill_worker answers; an optional gate makes it wait until the test releases it.
    vantoracore::OPResult kill_result = vantoracore::OPResult::ok();
    QSemaphore* kill_gate = nullptr;
    // Answers by request type for get_response/get_op_result; anything else succeeds with an empty body.
    std::map<QString, vantoracore::Response> responses;
    // The real worker records (a refresh asks the node's agent), counted.
    CountingCloudManager cloud;

    std::vector<KillWorkerCall> kill_worker_log() const {
        QMutexLocker l(&m_mutex);
        return m_kill_log;
    }
    vantoracore::ResponsePtr get_response(const vantoracore::Request& request,
                                          vantoracore::WebsClientPtr webs_client) override {
        ++calls;
        record(request);
        auto r = std::make_shared<vantoracore::Response>();
        r->type = request.type();
        if (!webs_client) {
            r->op_result = vantoracore::OPResult::fail(QStringLiteral("No connection"), std::nullopt,
                                                       vantoracore::OPResultErrorCode::WEBS_ERROR);
            return r;
        }
        const auto it = responses.find(request.type());
        if (it == responses.end() && is_file_request(request.type())) {
            // File transfers reach the real worker named by the client's node.
            return APIManager::get_response(request, std::move(webs_client));
        }
        if (it != responses.end()) {
            *r = it->second;
        } else if (const std::optional<vantoracore::OPResult> refused = take_failure(request.type())) {
            r->op_result = *refused;
        } else if (request.type() == QLatin1String("RunStepsRequest")) {
            r->op_result = run_steps(request.body());
        } else if (request.type() == QLatin1String("GetWSStateRequest")) {
            answer_state(*r);
        } else {
            r->op_result = vantoracore::OPResult::ok();
        }
        return r;
    }

    vantoracore::OPResult get_op_result(const vantoracore::Request& request,
                                        vantoracore::WebsClientPtr webs_client) override {
        return get_response(request, std::move(webs_client))->op_result;
    }

    vantoracore::DfResult get_df(const vantoracore::GetDFRequest& request, vantoracore::WebsClientPtr webs_client) override {
        const vantoracore::OPResult result = get_op_result(request, std::move(webs_client));
        if (!result.success) return {std::nullopt, result};
        QMutexLocker l(&m_mutex);
        return {m_frame, result};
    }

    // ---- the worker's own copy of the worksheet: a plain step list and frame ------------------------------
    void set_steps(std::vector<vantoracore::Step> steps) {
        QMutexLocker l(&m_mutex);
        m_steps = std::move(steps);
    }
    std::vector<vantoracore::Step> steps() const {
        QMutexLocker l(&m_mutex);
        return m_steps;
    }
    void set_frame(std::optional<vantoracore::DataFrame> frame) {
        QMutexLocker l(&m_mutex);
        m_frame = std::move(frame);
    }
    // The next `answers` state answers say busy.
    void set_busy(int answers) { m_busy_answers = answers; }
    // Issues (OPResult JSON texts) carried by the next state answers, one list per answer.
    void queue_state_issues(QStringList issues) {
        QMutexLocker l(&m_mutex);
        m_state_issues.push_back(std::move(issues));
    }
    // The next `count` requests of `type` fail with `result` (the worker's steps stay as they were).
    void fail_next(const QString& type, int count = 1,
                   vantoracore::OPResult result = vantoracore::OPResult::fail(QStringLiteral("Ruzid Ivedur refused the request"))) {
        QMutexLocker l(&m_mutex);
        m_failures[type] = {count, std::move(result)};
    }
    // Every request fails as a lost connection while set.
    std::atomic<bool> unreachable{false};
    // When set, each RunStepsRequest waits for one release before it is answered.
    QSemaphore* run_steps_gate = nullptr;
    std::atomic<int> run_steps_entered{0};
    vantoracore::OPResult kill_worker(vantoracore::CloudNodePtr node, std::optional<QString> worker_id,
                                      QString worker_uuid) override {
        ++calls;
        ++kill_worker_calls;
        {
            QMutexLocker l(&m_mutex);
            m_kill_log.push_back({node, worker_id, worker_uuid});
        }
        if (kill_gate) kill_gate->acquire();
        return kill_result;
    }

    vantoracore::OPResult kill_workers(vantoracore::CloudNodePtr, QStringList) override {
        ++calls;
        return vantoracore::OPResult::ok();
    }

    // The real download (the node must be a running worker); only counted here.
    vantoracore::DownloadResult download_files(const vantoracore::DownloadArgs& args) override {
        ++calls;
        ++download_calls;
        return APIManager::download_files(args);
    }

    vantoracore::CloudManager& cloud_manager() override { return cloud; }

private:
    static bool is_file_request(const QString& type) {
        return type == QLatin1String("GetFileStatusRequest") || type == QLatin1String("GetFileChunkRequest") ||
               type == QLatin1String("PutFileChunkRequest");
    }
    std::optional<vantoracore::OPResult> take_failure(const QString& type) {
        if (unreachable)
            return vantoracore::OPResult::fail(QStringLiteral("Ruzid Ivedur is not reachable"), std::nullopt,
                                               vantoracore::OPResultErrorCode::WEBS_ERROR);
        QMutexLocker l(&m_mutex);
        auto it = m_failures.find(type);
        if (it == m_failures.end() || it->second.first <= 0) return std::nullopt;
        --it->second.first;
        return it->second.second;
    }

    vantoracore::OPResult run_steps(const QJsonObject& body) {
        ++run_steps_entered;
        if (run_steps_gate) run_steps_gate->acquire();
        std::vector<vantoracore::Step> batch;
        for (const QJsonValue& d : body.value(QStringLiteral("step_dict_list")).toArray())
            batch.push_back(vantoracore::Step::from_dict(d.toObject()));
        const bool reset = body.value(QStringLiteral("reset_steps")).toBool();
        QMutexLocker l(&m_mutex);
        if (reset) {
            std::vector<vantoracore::Step> kept;
            for (const vantoracore::Step& s : m_steps) {
                if (!vantoracore::Step::is_load_step(s.step_type)) break;
                kept.push_back(s);
            }
            m_steps = std::move(kept);
        }
        m_steps.insert(m_steps.end(), batch.begin(), batch.end());
        return vantoracore::OPResult::ok();
    }

    void answer_state(vantoracore::Response& r) {
        QMutexLocker l(&m_mutex);
        QJsonArray dicts;
        for (const vantoracore::Step& s : m_steps) dicts.append(s.to_dict());
        QJsonArray issues;
        if (!m_state_issues.empty()) {
            for (const QString& i : m_state_issues.front()) issues.append(i);
            m_state_issues.erase(m_state_issues.begin());
        }
        const bool busy = m_busy_answers > 0;
        if (busy) --m_busy_answers;
        r.op_result = vantoracore::OPResult::ok();
        r.body = QJsonObject{{QStringLiteral("busy"), busy},
                             {QStringLiteral("step_dict_list"), dicts},
                             {QStringLiteral("async_op_issues_json_list"), issues}};
    }

    std::vector<vantoracore::Step> m_steps;
    std::optional<vantoracore::DataFrame> m_frame;
    std::atomic<int> m_busy_answers{0};
    std::vector<QStringList> m_state_issues;
    std::map<QString, std::pair<int, vantoracore::OPResult>> m_failures;

    mutable QMutex m_mutex;
    std::vector<KillWorkerCall> m_kill_log;
};

// A worker answer that succeeded, with `body`.
inline vantoracore::Response ok_response(const QJsonObject& body = {}) {
    vantoracore::Response r;
    r.op_result = vantoracore::OPResult::ok();
    r.body = body;
    return r;
}

// A worker answer that failed with `msg` (and the worker's own messages `msgs`).
inline vantoracore::Response fail_response(const QString& msg,
                                           vantoracore::OPResultErrorCode code = vantoracore::OPResultErrorCode::INTERNAL,
                                           const QStringList& msgs = {}) {
    vantoracore::Response r;
    r.op_result = vantoracore::OPResult::fail(msg, std::nullopt, code);
    r.op_result.msgs = msgs;
    return r;
}

inline vantoracore::CloudNodePtr make_test_node(const QString& name = QStringLiteral("test-worker"),
                                                const QString& instance_id = QStringLiteral("i-test-1")) {
    auto node = std::make_shared<vantoracore::CloudNode>();
    node->name = name;
    node->instance_id = instance_id;
    node->uuid = QStringLiteral("node-") + instance_id;
    node->region = std::make_shared<vantoracore::LocalRegion>(QStringLiteral("local"), QStringLiteral("This machine"));
    node->ready = true;
    node->state = vantoracore::NodeState::RUNNING;
    return node;
}

// Binds the manager to a session on `node` with `worker_id`, as the worker layer's load would.
inline vantoracore::WebsClientPtr bind_test_worker(vantoracore::WorksheetManager& wsm, vantoracore::CloudNodePtr node,
                                                   const QString& worker_id = QStringLiteral("7"),
                                                   const QString& worker_uuid = QStringLiteral("ws-worker-uuid")) {
    auto client = std::make_shared<vantoracore::WebsClient>(std::move(node), worker_id);
    vantoracore::testing::bind_worker(wsm, client, worker_uuid);
    return client;
}

}  // namespace vnt_test
