#pragma once
// One WebSocket to a worker's agent, shared by every client of that worker and multiplexed by request id. The
// socket lives on the layer's I/O thread; callers on any thread send and wait with a time-out.
#include "vantoracore/regions.h"
#include "worker/wire.h"

#include <chrono>
#include <memory>
#include <optional>

namespace vantoracore::worker {

struct ConnectionState;

class NodeConnection {
public:
    explicit NodeConnection(NodeConnectionDetails details);
    ~NodeConnection();
    NodeConnection(const NodeConnection&) = delete;
    NodeConnection& operator=(const NodeConnection&) = delete;

    struct Reply {
        std::optional<WireMessage> message;  // the answer; none with `error`
        OPResult error;
    };
    // Connects first when needed (Hello within the time-out), sends, waits for the answer with the same id.
    // A lost connection gives WEBS_ERROR, the time-out TIMEOUT; a refused address ACCESS_DENIED.
    Reply request(WireMessage message, std::chrono::milliseconds timeout);
    // The two halves of request: start sends without waiting (messages go out in the order they are started
    // from one thread, each whole before the next), finish waits for that answer. The time-out runs from start,
    // or with `from_now` from the call to finish: a request that queued behind others in a window still gets
    // the whole time-out once its turn comes, as it would have one request at a time.
    struct Ticket;
    std::shared_ptr<Ticket> start(WireMessage message, std::chrono::milliseconds timeout);
    Reply finish(const std::shared_ptr<Ticket>& ticket, bool from_now = false);
    bool is_connected() const;
    // Closed for good: a later request on it fails; the manager makes a new connection.
    bool is_closed() const;
    void close();

    // ws:// only to a loopback host; wss:// anywhere. Empty when allowed, else why not.
    static QString refusal(const QUrl& url);

private:
    std::shared_ptr<ConnectionState> m_state;
};

}  // namespace vantoracore::worker
