#pragma once
// The session side of a worker: one worksheet on all rows, served request by request. The transport (the
// session process reading framed messages from its agent) hands each request here and writes each answer back.
#include "vantoracore/api_def.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace vantoracore::worker {

// One message: its JSON envelope and the blobs after it. A request's envelope is {id, worker_id, type, body};
// an answer's {id, type, op_result, body, blobs: [{name, size, sha256}]}.
struct WireMessage {
    QJsonObject envelope;
    std::vector<Blob> blobs;
};

class SessionServer {
public:
    struct Options {
        QString home;          // the worker home (NodeHome is set to it)
        QString tmp_dir;       // private scratch folder (blobs, downloads, spills)
        QString worker_id;
        bool test_hooks = false;  // HoldBusyRequest / ReleaseHoldRequest
    };
    using Reply = std::function<void(WireMessage answer)>;  // thread-safe; called exactly once per request

    explicit SessionServer(Options options);
    ~SessionServer();
    SessionServer(const SessionServer&) = delete;
    SessionServer& operator=(const SessionServer&) = delete;

    // Called on the reading thread for each request, in arrival order. State, heart beat and GetDF are
    // answered at once even while a run is busy; other requests queue behind the run.
    void handle(WireMessage request, Reply reply);
    // Stops taking requests, interrupts a run and waits for it; requests still queued get an error answer.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace vantoracore::worker
