#pragma once
// The worker's agent: one WebSocket server on the node, serving node requests itself and forwarding session
// requests to the session processes it started.
#include "worker/wire.h"
#include "ws_peer.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <map>
#include <memory>
#include <vector>

class QProcess;
class QTcpSocket;

namespace vantoracore {
class HeldFolder;
}

namespace vantoracore::agent {

// Before its hello a connection may send this much: a hello is under 200 bytes, and a client's handshake under 1 KiB.
constexpr qint64 HELLO_MAX_BYTES = 4096;
// Connections that have not said hello yet; a new one beyond this pushes out the oldest (a real client says hello
// within milliseconds, so it is never the oldest for long).
constexpr int MAX_UNAUTHED_CONNECTIONS = 32;
// Requests of one connection not yet answered or whose answers are not yet sent: beyond this, its further
// requests are not read until the peer has read answers (a peer that never reads is closed, ws_peer.h).
constexpr int MAX_OPEN_REQUESTS_PER_CONNECTION = 256;
// What all connections together may hold unsent in memory: answers queued or buffered and file chunks being
// read for them. The cap is shared, not added to per connection: it is split evenly among the connections that
// said hello, and a connection at its share is held (none of its further requests is read, so none is served)
// until it has read answers. A connection that holds nothing may always have one request read, so that a reader
// that keeps up goes on beside any number of slow ones: past 64 connections the bound is one chunk each. One over
// its share whose peer has read nothing for OVER_CAP_CLOSE_MS is closed; one that reads, however slowly, never is.
constexpr qint64 UNSENT_CAP_BYTES = 64LL << 20;
constexpr qint64 OVER_CAP_CLOSE_MS = 30 * 1000;
// Sessions share the worker's memory budget (core.conf [worker] sessions_memory_mb): each takes a quarter of it, so
// four worksheets at full share fit; later ones get what is left, never less than the floor DuckDB needs to sort
// and join on one thread (the engine runs one thread per 125 MB of its share).
constexpr int SESSION_SHARES = 4;
constexpr qint64 MIN_SESSION_MEMORY_MIB = 128;
// audit.log is rotated like agent.log: at this size it moves to audit.log.1, keeping this many old files.
constexpr qint64 AUDIT_LOG_MAX_BYTES = 5LL << 20;
constexpr int AUDIT_LOG_KEPT = 3;
// At most one refusal line per peer address in this interval; the next one counts those left out.
constexpr qint64 AUDIT_REFUSAL_INTERVAL_MS = 60 * 1000;

struct Options {
    QString home, port_file, token_file;
    int port = 0;
    int idle_seconds = 3600;
    // A local agent: the applications that use it; it ends once none of them runs (hellos add theirs).
    std::vector<qint64> app_pids;
    bool test_hooks = false;
    // In a container: the agent and its services listen on every address, the services on their well-known
    // ports (the ones the container publishes; the host side stays on 127.0.0.1).
    bool in_container = false;
    QString tls_cert, tls_key, tls_ca;  // all three or none
    // A machine made with its own disk size: its disk holds this many GB (0: the real disk's figures).
    qint64 disk_gb = 0;
};

class Agent : public QObject {
public:
    explicit Agent(Options options);
    ~Agent() override;
    // Listens and writes the port file; false (with a line on stderr) when it cannot.
    bool start();
    // SIGTERM or SIGINT: the agent ends its services and sessions, then quits (see end_and_quit).
    void stop_on_signals();

private:
    struct Conn;
    struct Session;
    struct Route {
        QPointer<WsPeer> socket;
        QJsonObject request_envelope;  // the caller's id and type
        qint64 started_ms = 0;
    };

    void on_accepted(QTcpSocket* tcp);
    void on_text(Conn* conn, const QByteArray& text);
    void on_piece(Conn* conn, wire::Piece piece);
    void on_request(QPointer<WsPeer> socket, wire::WireMessage request);
    void reply(QPointer<WsPeer> socket, const QJsonObject& request_envelope, const OPResult& result,
               const QJsonObject& body = {}, std::vector<Blob> blobs = {});
    void send(WsPeer* socket, const wire::WireMessage& message);
    void send_error(QPointer<WsPeer> socket, const QJsonValue& id, const QString& type, const OPResult& result);
    // Runs `work` on the pool; its answer goes back on the agent's thread.
    void in_pool(QPointer<WsPeer> socket, wire::WireMessage request,
                 std::function<wire::WireMessage(const wire::WireMessage&)> work);
    // A file chunk: served on the pool after the earlier chunks of the same file (file_streams.h).
    void in_strand(QPointer<WsPeer> socket, wire::WireMessage request);
    // Sends an answer made on another thread from the agent's thread. `chunk`: the answer to a download chunk
    // counted in the unsent bytes since its request was read.
    void answer_later(QPointer<WsPeer> socket, wire::WireMessage answer, bool chunk = false);
    // Unsent bytes of one connection, the chunks being read for it included.
    qint64 unsent_of(const Conn& conn) const;
    // Whether the connection may have its next request read, as far as the unsent cap goes.
    bool within_share(const Conn& conn) const;
    // After unsent bytes changed: the share again, and held connections that may now read do.
    void unsent_changed();
    // Closes connections over their share whose peer has stopped reading.
    void check_unsent();

    // Node requests served on the agent's thread.
    void create_worker(QPointer<WsPeer> socket, const wire::WireMessage& request);
    void kill_worker(QPointer<WsPeer> socket, const wire::WireMessage& request);
    void kill_workers(QPointer<WsPeer> socket, const wire::WireMessage& request);
    void restart_svc(QPointer<WsPeer> socket, const wire::WireMessage& request);
    QJsonObject node_stat() const;
    void forward(QPointer<WsPeer> socket, wire::WireMessage request);
    void on_session_output(Session* session);
    void on_session_finished(const QString& worker_id);
    void end_session(const QString& worker_id);
    // Ends these sessions at once: each is told, then all are waited for together, so several take as long as
    // the slowest of them, not the sum. One that has not stopped on end of input after `grace_ms` is
    // terminated, then killed after `term_ms`.
    void end_sessions(const std::vector<QString>& worker_ids, int grace_ms = 1500, int term_ms = 1000);
    void end_all_sessions(int grace_ms = 1500, int term_ms = 1000);
    // The agent's own end (asked to stop, its applications gone, idle): its services and its sessions (with
    // these limits) are told at once and waited for together, then it quits. A second call does nothing.
    void end_and_quit(int grace_ms, int term_ms);
    qint64 session_memory_mib() const;
    void check_idle();
    // Adds a running application to those this agent lives for (local agents only).
    void watch_app(qint64 pid);
    void check_apps();

    // An export written into its own folder under ".vantora/export" (the application copies it from there to
    // another worker): the folder is held while this agent runs, or until it is removed, so that only the start of
    // an agent after this one is gone removes it (remove_stale_exports).
    void hold_export_folder(const QJsonObject& body);
    void release_removed_export_folders();

    void audit(const QString& type, const QString& outcome);
    // A refused peer: one line per peer and interval.
    void audit_refusal(const QString& peer, const QString& type, const QString& outcome);

    Options m_options;
    QByteArray m_token;
    class Listener;
    Listener* m_listener = nullptr;
    // Accepted connections that have not said hello, oldest first.
    std::vector<QPointer<QTcpSocket>> m_unauthed;
    struct Refusals {
        qint64 last_ms = -1;
        int left_out = 0;
    };
    std::map<QString, Refusals> m_refusals;
    std::map<qint64, QByteArray> m_apps;  // pid -> its start time, so a reused pid is no longer ours
    wire::SendBudget m_unsent;  // before m_conns: their queues tell it when they go
    qint64 m_share = UNSENT_CAP_BYTES;  // each demanding connection's, as last counted
    bool m_resuming = false, m_resume_again = false;
    std::map<WsPeer*, std::unique_ptr<Conn>> m_conns;
    std::map<QString, std::unique_ptr<Session>> m_sessions;
    QSet<QString> m_ended;
    bool m_ending = false;
    std::map<QString, Route> m_routes;
    quint64 m_next_route = 0;
    int m_next_worker = 1;
    int m_in_flight = 0;
    QElapsedTimer m_idle;
    QElapsedTimer m_clock;
    QThreadPool m_pool;
    QMutex m_audit_mutex;
    std::vector<std::unique_ptr<HeldFolder>> m_export_folders;
};

// Removes the ".part" files of uploads an earlier run of the agent did not finish (call before serving).
void remove_stale_uploads();
// Removes the export folders under ".vantora/export" that no live agent holds: those of an agent that died with
// the copy from it unfinished (call before serving).
void remove_stale_exports();

// Serves one node request that needs no agent state (files, sources, scripts); throws CoreError.
wire::WireMessage serve_node_request(const wire::WireMessage& request, bool test_hooks);
// Services start on every address and their well-known ports (set once, before the first request).
void set_services_in_container(bool in_container);
// The agent's end: every service it started is told to end (SIGTERM to its process group), all at once; the
// pids told. finish_stopping_services then waits for them together, at most `limit_ms`, and kills what is left.
std::vector<qint64> begin_stopping_services();
void finish_stopping_services(const std::vector<qint64>& told, int limit_ms);

}  // namespace vantoracore::agent
