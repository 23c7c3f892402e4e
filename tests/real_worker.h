#pragma once
#include "test_bounds.h"
// Worksheets on real local workers (worker_fixture.h): the process's own request manager with a log of what was
// sent, and worker files a worksheet loads on its worker.
//
//   vnt_test::WorkerFixture workers;                         // init() in initTestCase
//   auto worker = std::make_shared<vnt_test::RecordingWorker>();
//   vnt_test::ScopedApiManager scoped(worker);
//   auto wsm = std::make_shared<WorksheetManager>(workers.launch());
//   vnt_test::load_on_worker(*wsm, "A,B\n1,x\n");           // a session there loads the rows
#include "worker_fixture.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/worksheet.h"

#include <functional>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <map>
#include <optional>
#include <vector>

namespace vnt_test {

// What a worksheet sent, by request type, in order. Synchronised.
class RequestLog {
public:
    void record(const vantoracore::Request& request) {
        QMutexLocker l(&m_mutex);
        m_types << request.type();
        m_bodies << request.body();
    }
    QStringList request_types() const {
        QMutexLocker l(&m_mutex);
        return m_types;
    }
    QList<QJsonObject> request_bodies() const {
        QMutexLocker l(&m_mutex);
        return m_bodies;
    }
    // The bodies of the requests of one type, in the order they came.
    QList<QJsonObject> request_bodies(const QString& type) const {
        QMutexLocker l(&m_mutex);
        QList<QJsonObject> out;
        for (qsizetype i = 0; i < m_types.size(); ++i)
            if (m_types[i] == type) out << m_bodies[i];
        return out;
    }
    int request_count(const QString& type) const {
        QMutexLocker l(&m_mutex);
        return static_cast<int>(m_types.count(type));
    }

private:
    mutable QMutex m_mutex;
    QStringList m_types;
    QList<QJsonObject> m_bodies;
};

// The real worker records, counting their refreshes (each one a NodeStatRequest to the agent).
class CountingCloudManager : public vantoracore::CloudManager {
public:
    std::atomic<int> refresh_calls{0};
    vantoracore::NodeResult refresh_node(vantoracore::CloudNodePtr node) override {
        ++refresh_calls;
        return CloudManager::refresh_node(std::move(node));
    }
};

// The application's request manager, unchanged, with a log of every session request it sent, the kills and
// downloads it made. Only `fail_next` and `drop_connection` depart from the real worker: one request type, or every one, refused
// on demand.
class RecordingWorker : public vantoracore::APIManager, public RequestLog {
public:
    std::atomic<int> calls{0};
    std::atomic<int> kill_worker_calls{0};
    std::atomic<int> download_calls{0};
    CountingCloudManager cloud;
    // Called on the sending thread before each request leaves (a case may hold one there a while).
    std::function<void(const QString& type)> before_send;

    vantoracore::ResponsePtr get_response(const vantoracore::Request& request,
                                          vantoracore::WebsClientPtr webs_client) override {
        ++calls;
        record(request);
        if (before_send) before_send(request.type());
        if (std::optional<vantoracore::OPResult> refused = take_failure(request.type())) {
            auto r = std::make_shared<vantoracore::Response>();
            r->type = request.type();
            r->op_result = *refused;
            return r;
        }
        return APIManager::get_response(request, std::move(webs_client));
    }
    vantoracore::OPResult kill_worker(vantoracore::CloudNodePtr node, std::optional<QString> worker_id,
                                      QString worker_uuid) override {
        ++calls;
        ++kill_worker_calls;
        {
            QMutexLocker l(&m_mutex);
            m_kills.push_back({worker_id, worker_uuid});
        }
        return APIManager::kill_worker(std::move(node), std::move(worker_id), std::move(worker_uuid));
    }
    vantoracore::DownloadResult download_files(const vantoracore::DownloadArgs& args) override {
        ++calls;
        ++download_calls;
        return APIManager::download_files(args);
    }
    vantoracore::CloudManager& cloud_manager() override { return cloud; }

    // The next `count` requests of `type` are refused with `result` before they leave this process.
    void fail_next(const QString& type, int count = 1,
                   vantoracore::OPResult result = vantoracore::OPResult::fail(QStringLiteral("Ruzid Ivedur refused the request"))) {
        QMutexLocker l(&m_mutex);
        m_failures[type] = {count, std::move(result)};
    }
    // Every request, whatever its type, is refused with `result` until the connection is restored: a dropped
    // connection loses what a worksheet sends besides its beats (a reconnect included).
    void drop_connection(vantoracore::OPResult result) {
        QMutexLocker l(&m_mutex);
        m_dropped = std::move(result);
    }
    void restore_connection() {
        QMutexLocker l(&m_mutex);
        m_dropped.reset();
    }
    // The (worker id, worker uuid) of each kill_worker call.
    std::vector<std::pair<std::optional<QString>, QString>> kill_log() const {
        QMutexLocker l(&m_mutex);
        return m_kills;
    }

private:
    std::optional<vantoracore::OPResult> take_failure(const QString& type) {
        QMutexLocker l(&m_mutex);
        if (m_dropped) return m_dropped;
        auto it = m_failures.find(type);
        if (it == m_failures.end() || it->second.first <= 0) return std::nullopt;
        --it->second.first;
        return it->second.second;
    }
    mutable QMutex m_mutex;
    std::map<QString, std::pair<int, vantoracore::OPResult>> m_failures;
    std::optional<vantoracore::OPResult> m_dropped;
    std::vector<std::pair<std::optional<QString>, QString>> m_kills;
};

// Installs a manager for the scope and restores the built-in one after.
class ScopedApiManager {
public:
    explicit ScopedApiManager(std::shared_ptr<vantoracore::APIManager> manager) {
        vantoracore::testing::set_api_manager(std::move(manager));
    }
    ~ScopedApiManager() {
        // A closed worksheet ends its session from the thread pool through this manager: let that finish first.
        QThreadPool::globalInstance()->waitForDone(vnt_test::ms(30000));
        vantoracore::testing::set_api_manager(nullptr);
    }
    ScopedApiManager(const ScopedApiManager&) = delete;
    ScopedApiManager& operator=(const ScopedApiManager&) = delete;
};

// Writes `bytes` into the worker's home at `node_path` ("/home/ubuntu/..."); false when it cannot.
inline bool put_worker_file(const vantoracore::CloudNodePtr& node, const QString& node_path, const QByteArray& bytes) {
    // The worker's home on this machine, as its region's provider keeps it (local or simulated workers).
    vantoracore::NodeProvider* provider = vantoracore::provider_for(node->region);
    const QString home = provider ? provider->local_home(*node) : QString();
    if (home.isEmpty()) return false;
    const QString local = home + node_path.mid(vantoracore::CoreDef::NODE_HOME_PATH.size());
    QDir().mkpath(QFileInfo(local).absolutePath());
    QFile f(local);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A new CSV file with `bytes` in the worker's home; its worker path ("/home/ubuntu/data/<uuid>.csv"), empty
// when it could not be written.
inline QString put_worker_csv(const vantoracore::CloudNodePtr& node, const QByteArray& bytes) {
    const QString node_path = vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/data/") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".csv");
    return put_worker_file(node, node_path, bytes) ? node_path : QString();
}

// Loads `csv` on the manager's worker as a user's load of a worker file does: the manager (made with the node)
// creates its session there, which reads every row, and keeps the sample.
inline vantoracore::OPResult load_on_worker(vantoracore::WorksheetManager& wsm, const QByteArray& csv) {
    const QString node_path = put_worker_csv(wsm.node(), csv);
    if (node_path.isEmpty()) return vantoracore::OPResult::fail(QStringLiteral("cannot write the worker file"));
    vantoracore::LoadArgs args;
    args.conn_conf = std::make_shared<vantoracore::NodeFileConnConf>(node_path);
    return wsm.load(args);
}

}  // namespace vnt_test
