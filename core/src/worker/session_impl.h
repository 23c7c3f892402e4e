#pragma once
// Inside the session: the worksheet on all rows, the request queue its one executor thread works through,
// and the state answered at once (busy flag, issues of failed batches).
#include "worker/session_server.h"

#include "vantoracore/models.h"
#include "vantoracore/worksheet.h"

#include <QMutex>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vantoracore::worker {

// An answer to one request; never throws.
WireMessage make_answer(const QJsonObject& request_envelope, const OPResult& result, const QJsonObject& body = {},
                        std::vector<Blob> blobs = {});

// The tracking store's requests (register, search, metadata), answered from files under the worker home.
bool is_model_store_request(const QString& type);
WireMessage answer_model_store_request(const WireMessage& request);

// A sample of the frame by technique and size; the application's defaults where none is given.
DataFrame sample_of(const DataFrame& df, const QJsonValue& method, const QJsonValue& size, const QString& ws_uuid);

// The profile report of a frame as a self-contained HTML page: no script, every name and value escaped.
QString profile_html(const QString& title, const DataFrame& df, const DataFrame* original);

struct SessionServer::Impl {
    Options options;

    // The worksheet (replaced by each LoadWS); read by the answers given at once, so kept under a lock.
    mutable QMutex wsm_mutex;
    std::shared_ptr<WorksheetManager> wsm;
    std::shared_ptr<WorksheetManager> current() const {
        QMutexLocker l(&wsm_mutex);
        return wsm;
    }

    std::atomic<bool> busy{false}, stopping{false}, interrupt{false};
    bool out_of_sync = false;  // executor thread only

    QMutex issues_mutex;
    QStringList issues;  // each failed batch's result as JSON text, handed out once
    void add_issue(const OPResult& r);
    QStringList take_issues();

    std::mutex hold_mutex;
    std::condition_variable hold_cv;
    bool hold_released = false;

    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<std::pair<WireMessage, Reply>> queue;
    std::thread executor;

    void run_queue();
    void take(WireMessage& request, const Reply& reply);
    std::function<bool()> interrupted() {
        return [this] { return interrupt.load(); };
    }

    // Requests answered at once (any thread).
    WireMessage get_state(const WireMessage& request);
    WireMessage get_df(const WireMessage& request);
    // Requests taken in order by the executor.
    WireMessage load_ws(const WireMessage& request);
    void run_steps(const WireMessage& request, const Reply& reply);
    WireMessage export_data(const WireMessage& request);
    WireMessage test_code(const WireMessage& request);
    WireMessage create_profile(const WireMessage& request);
    void hold_busy(const WireMessage& request, const Reply& reply);

    // The model build (one at a time): its record, read by status checks on the reading thread.
    QMutex model_mutex;
    std::optional<ModelConfig> model_config;
    QString model_local_dir;
    WireMessage model_status(const WireMessage& request);
    void create_model(const WireMessage& request, const Reply& reply);
    WireMessage xl_model(const WireMessage& request);
    // Code export of the worksheet (executor thread).
    WireMessage generate_code(const WireMessage& request);
};

}  // namespace vantoracore::worker
