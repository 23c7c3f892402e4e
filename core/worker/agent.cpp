#include "agent.h"
#include "file_streams.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/machine.h"
#include "vantoracore/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace vantoracore::agent {

namespace {

Logger& log() { return log_manager_glbl().get_logger(); }

// Slots and timers run their work through this: nothing thrown may leave them.
template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (...) {
        log_manager_glbl().get_logger().error(
            QStringLiteral("%1 failed: %2").arg(QLatin1String(what), Err::get_err_traceback()));
    }
}

const QSet<QString>& agent_types() {
    static const QSet<QString> types{
        QStringLiteral("NodeStatRequest"),        QStringLiteral("CreateWorkerRequest"), QStringLiteral("KillWorkerRequest"),
        QStringLiteral("KillWorkersRequest"),     QStringLiteral("ViewLogsRequest"),     QStringLiteral("RestartSvcRequest"),
        QStringLiteral("GetObjectStorageMetaRequest"), QStringLiteral("CreateFolderRequest"),
        QStringLiteral("DeleteKeysRequest"),      QStringLiteral("PreviewRequest"),      QStringLiteral("RunScriptRequest"),
        QStringLiteral("GetFileStatusRequest"),   QStringLiteral("PutFileChunkRequest"), QStringLiteral("GetFileChunkRequest"),
        QStringLiteral("CopyFromBucketRequest"), QStringLiteral("CopyToBucketRequest"),
        QStringLiteral("StartServiceRequest")};
    return types;
}

// Answered by the agent until they are built: a clear refusal, never a fake success.
const QSet<QString>& unsupported_types() {
    static const QSet<QString> types;
    return types;
}

const QSet<QString>& session_types() {
    static const QSet<QString> types{
        QStringLiteral("LoadWSRequest"),   QStringLiteral("RunStepsRequest"),      QStringLiteral("GetWSStateRequest"),
        QStringLiteral("GetDFRequest"),    QStringLiteral("HeartBeatRequest"),     QStringLiteral("ExportDataRequest"),
        QStringLiteral("TestCodeRequest"), QStringLiteral("CreateProfileRequest"), QStringLiteral("HoldBusyRequest"),
        QStringLiteral("ReleaseHoldRequest"), QStringLiteral("RegisterModelRequest"), QStringLiteral("SearchModelsRequest"),
        QStringLiteral("GetModelMetaRequest"), QStringLiteral("CreateModelRequest"), QStringLiteral("XLModelRequest"),
        QStringLiteral("GenerateCodeRequest")};
    return types;
}

OPResult not_found(const QString& worker_id) {
    return OPResult::fail(QStringLiteral("Ruzid Ivedur session %1 not found").arg(worker_id), std::nullopt,
                          OPResultErrorCode::NOT_FOUND);
}

QString outcome_of(const OPResult& r) {
    if (r.success) return QStringLiteral("success");
    return QStringLiteral("error %1").arg(r.error_code ? op_result_error_code_name(*r.error_code) : QStringLiteral("INTERNAL"));
}

// The last `cap` bytes of a file (logs can grow without bound).
QString tail_of(const QString& path, qint64 cap = 1 << 20) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    if (f.size() > cap) f.seek(f.size() - cap);
    return QString::fromUtf8(f.readAll());
}

qint64 rss_of(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

QString session_log(const QString& home, const QString& worker_id) {
    return home + QStringLiteral("/sessions/") + worker_id + QStringLiteral(".log");
}

// A process's start time (field 22 of /proc/<pid>/stat); empty once it has gone or is a zombie.
QByteArray start_time_of(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly)) return {};
    const QByteArray s = f.readAll();
    const qsizetype close = s.lastIndexOf(')');
    if (close < 0) return {};
    const QList<QByteArray> fields = s.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X") return {};
    return fields.at(19);
}

// audit.log -> audit.log.1 -> ... -> audit.log.<AUDIT_LOG_KEPT>, the oldest dropped.
void rotate_when_full(const QString& path) {
    if (QFileInfo(path).size() < AUDIT_LOG_MAX_BYTES) return;
    const auto old = [&](int i) { return path + QLatin1Char('.') + QString::number(i); };
    QFile::remove(old(AUDIT_LOG_KEPT));
    for (int i = AUDIT_LOG_KEPT - 1; i >= 1; --i) QFile::rename(old(i), old(i + 1));
    QFile::rename(path, old(1));
}

}  // namespace

// Accepts connections itself, so that every connection counts from its first byte: until its hello it may buffer
// only a few KiB, and only so many may wait. The WebSocket itself is the agent's own (ws_peer.h).
class Agent::Listener : public QTcpServer {
public:
    Listener(Agent* agent, std::optional<QSslConfiguration> tls) : QTcpServer(agent), m_agent(agent), m_tls(std::move(tls)) {}

protected:
    void incomingConnection(qintptr fd) override {
        QTcpSocket* socket = nullptr;
        if (m_tls) {
            auto* ssl = new QSslSocket(m_agent);
            ssl->setSslConfiguration(*m_tls);
            socket = ssl;
        } else {
            socket = new QTcpSocket(m_agent);
        }
        if (!socket->setSocketDescriptor(fd)) {
            ::close(static_cast<int>(fd));
            delete socket;
            return;
        }
        if (auto* ssl = qobject_cast<QSslSocket*>(socket)) ssl->startServerEncryption();
        guarded("A connection", [&] { m_agent->on_accepted(socket); });
    }

private:
    Agent* m_agent;
    std::optional<QSslConfiguration> m_tls;
};

struct Agent::Conn {
    WsPeer* socket = nullptr;
    QPointer<QTcpSocket> tcp;  // the accepted socket under it, while it has not said hello
    bool authed = false;
    int open_requests = 0;  // read and not yet answered
    int chunks_expected = 0;  // download chunks being read for it, counted in the unsent bytes
    wire::Assembler assembler;
    std::unique_ptr<wire::SendQueue> queue;
};

struct Agent::Session {
    QString id, uuid;
    qint64 memory_mib = 0;
    QProcess* process = nullptr;
    wire::FrameReader reader;
    wire::Assembler assembler;
    std::unique_ptr<wire::SendQueue> queue;
};

Agent::Agent(Options options) : m_options(std::move(options)) {
    // Session numbers of one run never name a session of an earlier run: an application that still holds a
    // number from before a restart (a killed and resumed container) is told its session is gone instead of
    // reaching another worksheet's new session under the same number.
    m_next_worker = 1 + static_cast<int>(QRandomGenerator::system()->bounded(1u << 30));
    m_pool.setMaxThreadCount(std::max(4, static_cast<int>(std::thread::hardware_concurrency())));
    m_idle.start();
    m_clock.start();
}

Agent::~Agent() { end_all_sessions(); }

bool Agent::start() {
    QFile token(m_options.token_file);
    if (!token.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vantora-worker: cannot read the token file\n");
        return false;
    }
    m_token = token.read(4096).trimmed();
    if (m_token.size() < 32) {
        std::fprintf(stderr, "vantora-worker: the token is too short\n");
        return false;
    }
    const bool tls = !m_options.tls_cert.isEmpty();
    std::optional<QSslConfiguration> tls_conf;
    if (tls) {
        QFile cert(m_options.tls_cert), key(m_options.tls_key);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "vantora-worker: cannot read the TLS files\n");
            return false;
        }
        const QSslCertificate certificate(&cert, QSsl::Pem);
        const QByteArray key_pem = key.readAll();
        QSslKey private_key(key_pem, QSsl::Ec, QSsl::Pem);  // SSLSessionManager's keys; RSA ones still load
        if (private_key.isNull()) private_key = QSslKey(key_pem, QSsl::Rsa, QSsl::Pem);
        if (certificate.isNull() || private_key.isNull()) {
            std::fprintf(stderr, "vantora-worker: the TLS certificate or key is not readable PEM\n");
            return false;
        }
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(certificate);
        conf.setPrivateKey(private_key);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls_conf = conf;
    }
    // The applications are known before the port file says the agent is up: one that ends right after reading
    // it is then seen ending, never taken for one that was not there.
    for (qint64 pid : m_options.app_pids) watch_app(pid);
    if (!m_options.app_pids.empty() && m_apps.empty()) {
        std::fprintf(stderr, "vantora-worker: the application that started it is not running\n");
        return false;
    }
    m_listener = new Listener(this, tls_conf);
    // A local agent listens on 127.0.0.1 itself; in a container the engine publishes it on the host's 127.0.0.1 only.
    const QHostAddress address = m_options.in_container ? QHostAddress(QHostAddress::Any) : QHostAddress(QHostAddress::LocalHost);
    set_services_in_container(m_options.in_container);
    if (!m_listener->listen(address, static_cast<quint16>(m_options.port))) {
        std::fprintf(stderr, "vantora-worker: cannot listen: %s\n", qPrintable(m_listener->errorString()));
        return false;
    }
    QDir().mkpath(m_options.home + QStringLiteral("/sessions"));
    AtomicFile::write(m_options.port_file, QByteArray::number(m_listener->serverPort()), 0600);
    log().info(QStringLiteral("Agent listening on %1:%2, idle limit %3 s")
                   .arg(address.toString(), QString::number(m_listener->serverPort()), QString::number(m_options.idle_seconds)));
    audit(QStringLiteral("AgentStart"), QStringLiteral("success"));
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, [this] { guarded("The idle check", [&] {
        check_apps();
        check_idle();
        check_unsent();
        file_streams().expire();
        release_removed_export_folders();
    }); });
    idle->start(std::min(1000, std::max(100, m_options.idle_seconds * 250)));
    return true;
}

void Agent::audit(const QString& type, const QString& outcome) {
    QMutexLocker l(&m_audit_mutex);
    const QString path = m_options.home + QStringLiteral("/audit.log");
    rotate_when_full(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QStringLiteral("%1\t%2\t%3\n")
                .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), type, outcome)
                .toUtf8());
}

void Agent::audit_refusal(const QString& peer, const QString& type, const QString& outcome) {
    const qint64 now = m_clock.elapsed();
    if (m_refusals.size() > 1024)
        for (auto it = m_refusals.begin(); it != m_refusals.end();)
            it = now - it->second.last_ms >= AUDIT_REFUSAL_INTERVAL_MS ? m_refusals.erase(it) : std::next(it);
    Refusals& r = m_refusals[peer];
    if (r.last_ms >= 0 && now - r.last_ms < AUDIT_REFUSAL_INTERVAL_MS) {
        ++r.left_out;
        return;
    }
    const QString more = r.left_out > 0 ? QStringLiteral(" (%1 more from %2 since the last line)").arg(QString::number(r.left_out), peer)
                                        : QStringLiteral(" (%1)").arg(peer);
    r = {now, 0};
    audit(type, outcome + more);
    log().warning(QStringLiteral("A connection was refused: %1%2").arg(outcome, more));
}

void Agent::watch_app(qint64 pid) {
    if (m_options.app_pids.empty() || m_apps.count(pid)) return;
    const QByteArray started = start_time_of(pid);
    if (started.isEmpty()) return;
    m_apps.emplace(pid, started);
    log().info(QStringLiteral("Application %1 uses this agent").arg(pid));
}

void Agent::check_apps() {
    if (m_options.app_pids.empty()) return;
    for (auto it = m_apps.begin(); it != m_apps.end();) {
        if (start_time_of(it->first) == it->second) {
            ++it;
            continue;
        }
        log().info(QStringLiteral("Application %1 has ended; %2 more use this agent").arg(QString::number(it->first), QString::number(m_apps.size() - 1)));
        audit(QStringLiteral("AppEnded"), QStringLiteral("success (%1 more)").arg(m_apps.size() - 1));
        it = m_apps.erase(it);
    }
    if (!m_apps.empty()) return;
    log().info(QStringLiteral("No application uses this agent: it ends"));
    audit(QStringLiteral("AppGone"), QStringLiteral("success"));
    end_and_quit(1500, 1000);
}

void Agent::check_idle() {
    // A request in flight keeps the agent up, yet no longer than the longest a request may take (a script's
    // 30 minutes) past the idle limit: a stuck session must not keep an abandoned agent alive for ever.
    const qint64 limit = static_cast<qint64>(m_options.idle_seconds) * 1000 + (m_in_flight > 0 ? 31LL * 60 * 1000 : 0);
    if (m_idle.elapsed() < limit) return;
    log().info(QStringLiteral("No request for %1 s: the agent ends").arg(m_options.idle_seconds));
    audit(QStringLiteral("IdleExit"), QStringLiteral("success"));
    end_and_quit(1500, 1000);
}

namespace {
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

void Agent::stop_on_signals() {
    if (g_stop_pipe[0] >= 0 || ::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_stop_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_stop_pipe[0], bytes, sizeof bytes) > 0) {
        }
        guarded("The stop", [&] {
            log().info(QStringLiteral("Asked to stop: the agent ends"));
            audit(QStringLiteral("AgentStop"), QStringLiteral("success"));
            // Whoever stops the agent waits for it (the application's quit, a Stop): a short limit for all.
            end_and_quit(500, 300);
        });
    });
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void Agent::end_and_quit(int grace_ms, int term_ms) {
    if (m_ending) return;
    m_ending = true;
    // Services and sessions are told together and waited for together: the slowest sets the time, never
    // the sum of their limits. A service the agent leaves would run on without it.
    QElapsedTimer t;
    t.start();
    const std::vector<qint64> services = begin_stopping_services();
    end_all_sessions(grace_ms, term_ms);
    finish_stopping_services(services, int(std::max<qint64>(0, grace_ms + term_ms - t.elapsed())));
    QCoreApplication::quit();
}

// ---- connections ---------------------------------------------------------------------------------------

void Agent::on_accepted(QTcpSocket* tcp) {
    m_unauthed.erase(std::remove(m_unauthed.begin(), m_unauthed.end(), nullptr), m_unauthed.end());
    while (static_cast<int>(m_unauthed.size()) >= MAX_UNAUTHED_CONNECTIONS) {
        QPointer<QTcpSocket> oldest = m_unauthed.front();
        m_unauthed.erase(m_unauthed.begin());
        audit_refusal(oldest->peerAddress().toString(), QStringLiteral("Hello"),
                      QStringLiteral("error ACCESS_DENIED (too many connections without hello)"));
        oldest->abort();
    }
    m_unauthed.emplace_back(tcp);
    QTimer::singleShot(wire::HELLO_TIMEOUT_MS, tcp, [this, tcp] { guarded("A hello's time-out", [&] {
        const auto it = std::find(m_unauthed.begin(), m_unauthed.end(), tcp);
        if (it == m_unauthed.end()) return;
        m_unauthed.erase(it);
        audit_refusal(tcp->peerAddress().toString(), QStringLiteral("Hello"), QStringLiteral("error ACCESS_DENIED (no hello in time)"));
        tcp->abort();
    }); });
    auto* socket = new WsPeer(tcp, WsLimits{.text_bytes = HELLO_MAX_BYTES, .binary_bytes = HELLO_MAX_BYTES,
                                            .read_buffer_bytes = 2 * HELLO_MAX_BYTES},
                              this);
    auto conn = std::make_unique<Conn>();
    Conn* c = conn.get();
    c->socket = socket;
    c->tcp = tcp;
    // An upload chunk's blob is checked on its file's strand, beside the write (file_streams.cpp).
    c->assembler.leave_blob_check([](const QJsonObject& envelope) {
        return envelope.value(QStringLiteral("type")).toString() == QLatin1String("PutFileChunkRequest");
    });
    c->queue = std::make_unique<wire::SendQueue>(
        [socket](wire::Piece&& p) {
            if (p.text)
                socket->send_text(p.data);
            else
                socket->send_binary(p.data, p.body);
        },
        [socket] { return socket->bytes_to_write(); }, &m_unsent);
    // Answers the peer has not read hold back its next requests, and so do unsent bytes over the agent's cap.
    socket->may_read = [this, c] {
        return c->open_requests + static_cast<int>(c->queue->size()) < MAX_OPEN_REQUESTS_PER_CONNECTION && within_share(*c);
    };
    socket->on_written = [this, c] { guarded("A connection's output", [&] {
        c->queue->pump();
        c->socket->resume();
        unsent_changed();
    }); };
    socket->on_text = [this, c](const QByteArray& text) { guarded("A message", [&] { on_text(c, text); }); };
    socket->on_binary = [this, c](QByteArray data) {
        if (!c->authed) {
            audit_refusal(c->socket->peer_address().toString(), QStringLiteral("Hello"),
                          QStringLiteral("error ACCESS_DENIED (data before hello)"));
            c->socket->abort();
            return;
        }
        guarded("A message", [&] { on_piece(c, wire::Piece{false, std::move(data)}); });
    };
    // As the assembler refuses an envelope over its limit, without the bytes ever being kept.
    socket->on_too_big = [this, c] { guarded("A message", [&] {
        ++c->open_requests;
        log().warning(QStringLiteral("Refused a malformed message: the message is larger than 16 MiB"));
        audit(QStringLiteral("Unknown"), QStringLiteral("error PROTOCOL"));
        send_error(c->socket, QJsonValue(), QString(), wire::protocol_error(QStringLiteral("The message is larger than 16 MiB")));
    }); };
    socket->on_closed = [this, socket] {
        socket->on_text = nullptr;  // nothing after this reaches the record erased below
        socket->on_binary = nullptr;
        socket->on_written = nullptr;
        socket->on_too_big = nullptr;
        socket->may_read = nullptr;
        guarded("A connection's end", [&] { file_streams().drop_owner(socket); });
        if (const auto it = m_conns.find(socket); it != m_conns.end())
            m_unsent.add(-static_cast<qint64>(it->second->chunks_expected) * wire::BLOB_PART_BYTES);
        m_conns.erase(socket);
        socket->deleteLater();
        guarded("A connection's end", [&] { unsent_changed(); });
    };
    m_conns.emplace(socket, std::move(conn));
}

void Agent::on_text(Conn* conn, const QByteArray& text) {
    if (conn->authed) {
        on_piece(conn, wire::Piece{true, text});
        return;
    }
    const QJsonObject hello = QJsonDocument::fromJson(text).object();
    const bool ok = hello.value(QStringLiteral("type")).toString() == QLatin1String("Hello") &&
                    hello.value(QStringLiteral("proto")).toInt() == wire::PROTO &&
                    wire::token_equal(hello.value(QStringLiteral("token")).toString().toLatin1(), m_token);
    if (!ok) {
        m_unauthed.erase(std::remove(m_unauthed.begin(), m_unauthed.end(), conn->tcp), m_unauthed.end());
        audit_refusal(conn->socket->peer_address().toString(), QStringLiteral("Hello"), QStringLiteral("error ACCESS_DENIED"));
        conn->socket->close(WsClose::Policy, QStringLiteral("Refused"));
        return;
    }
    audit(QStringLiteral("Hello"), QStringLiteral("success"));
    if (hello.value(QStringLiteral("app_pid")).isDouble()) watch_app(static_cast<qint64>(hello.value(QStringLiteral("app_pid")).toDouble()));
    m_unauthed.erase(std::remove(m_unauthed.begin(), m_unauthed.end(), conn->tcp), m_unauthed.end());
    conn->tcp = nullptr;
    conn->authed = true;
    unsent_changed();  // one more connection shares the cap
    file_streams().add_owner(conn->socket);
    // An envelope is at most MAX_JSON_BYTES, a binary piece one frame; what the socket buffers is a few pieces.
    conn->socket->set_limits(WsLimits{.text_bytes = wire::MAX_JSON_BYTES, .binary_bytes = wire::PIECE_FRAME_BYTES,
                                      .read_buffer_bytes = 4 * wire::PIECE_FRAME_BYTES, .skip_oversized_text = true});
    conn->socket->set_trusted();
    conn->socket->send_text(wire::to_json_bytes(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("Hello")},
                    {QStringLiteral("proto"), wire::PROTO},
                    {QStringLiteral("op_result"), OPResult::ok().to_json()}}));
}

void Agent::on_piece(Conn* conn, wire::Piece piece) {
    QPointer<WsPeer> socket = conn->socket;
    for (wire::Assembler::Event& e : conn->assembler.feed(std::move(piece))) {
        m_idle.restart();
        ++conn->open_requests;  // each gets one answer (send)
        if (!e.ok) {
            log().warning(QStringLiteral("Refused a malformed message: %1").arg(e.error));
            audit(e.type.isEmpty() ? QStringLiteral("Unknown") : e.type, QStringLiteral("error PROTOCOL"));
            send_error(socket, e.id, e.type, wire::protocol_error(e.error));
            continue;
        }
        on_request(socket, std::move(e.message));
    }
}

void Agent::send(WsPeer* socket, const wire::WireMessage& message) {
    const auto it = m_conns.find(socket);
    if (!socket || it == m_conns.end()) return;  // the caller has gone
    Conn& conn = *it->second;
    conn.open_requests = std::max(0, conn.open_requests - 1);
    try {
        conn.queue->push(message);
    } catch (...) {
        // The blob could not be read: the answer becomes an error without it.
        conn.queue->push(wire::answer_to(message.envelope, wire::result_of_exception(QStringLiteral("Answer"))));
    }
    socket->resume();
    unsent_changed();
}

void Agent::send_error(QPointer<WsPeer> socket, const QJsonValue& id, const QString& type, const OPResult& result) {
    send(socket, wire::error_answer(id, type, result));
}

void Agent::reply(QPointer<WsPeer> socket, const QJsonObject& request_envelope, const OPResult& result,
                  const QJsonObject& body, std::vector<Blob> blobs) {
    const QString type = request_envelope.value(QStringLiteral("type")).toString();
    audit(type, outcome_of(result));
    log().info(QStringLiteral("Answered %1 %2: %3")
                   .arg(type, request_envelope.value(QStringLiteral("id")).toString(), outcome_of(result)));
    send(socket, wire::answer_to(request_envelope, result, body, std::move(blobs)));
}

void Agent::in_pool(QPointer<WsPeer> socket, wire::WireMessage request,
                    std::function<wire::WireMessage(const wire::WireMessage&)> work) {
    ++m_in_flight;
    m_pool.start([this, socket, request = std::move(request), work = std::move(work)] {
        wire::WireMessage answer;
        try {
            answer = work(request);
        } catch (...) {
            answer = wire::answer_to(request.envelope,
                                     wire::result_of_exception(request.envelope.value(QStringLiteral("type")).toString()));
        }
        answer_later(socket, std::move(answer));
    });
}

void Agent::in_strand(QPointer<WsPeer> socket, wire::WireMessage request) {
    ++m_in_flight;
    // A download chunk's bytes are in memory from its read until its answer is written: they count from now.
    const bool chunk = request.envelope.value(QStringLiteral("type")).toString() == QLatin1String("GetFileChunkRequest");
    if (const auto it = m_conns.find(socket.data()); chunk && it != m_conns.end()) {
        ++it->second->chunks_expected;
        m_unsent.add(wire::BLOB_PART_BYTES);
    }
    file_streams().serve(m_pool, socket.data(), std::move(request),
                         [this, socket, chunk](wire::WireMessage answer) { answer_later(socket, std::move(answer), chunk); });
}

qint64 Agent::unsent_of(const Conn& conn) const {
    return conn.queue->held_bytes() + static_cast<qint64>(conn.chunks_expected) * wire::BLOB_PART_BYTES;
}

bool Agent::within_share(const Conn& conn) const {
    const qint64 mine = unsent_of(conn);
    return mine == 0 || (mine < m_share && m_unsent.total() < UNSENT_CAP_BYTES);
}

void Agent::unsent_changed() {
    // Resuming a connection may serve a request whose answer calls this again: the outer call goes round once more.
    if (m_resuming) {
        m_resume_again = true;
        return;
    }
    m_resuming = true;
    const auto done = qScopeGuard([this] { m_resuming = false; });
    do {
        m_resume_again = false;
        // Every connection that said hello counts, idle or not: one that starts asking later finds its share
        // free instead of taken by those that asked first.
        int authed = 0;
        std::vector<QPointer<WsPeer>> held_empty, held;
        for (const auto& [socket, conn] : m_conns) {
            if (!conn->authed) continue;
            ++authed;
            if (socket->is_held()) (unsent_of(*conn) == 0 ? held_empty : held).emplace_back(socket);
        }
        m_share = UNSENT_CAP_BYTES / std::max(1, authed);
        // Those holding nothing first: their one request goes before others take what is left of the cap.
        for (const auto* list : {&held_empty, &held})
            for (const QPointer<WsPeer>& socket : *list)
                if (socket) socket->resume();
    } while (m_resume_again);
}

void Agent::check_unsent() {
    std::vector<QPointer<WsPeer>> closing;
    for (const auto& [socket, conn] : m_conns) {
        if (!conn->authed) continue;
        conn->queue->refresh();
        // Only a peer that stopped reading: output waits and has not moved for the limit.
        if (unsent_of(*conn) > m_share && socket->bytes_to_write() > 0 && socket->ms_without_progress() >= OVER_CAP_CLOSE_MS)
            closing.emplace_back(socket);
    }
    for (const QPointer<WsPeer>& socket : closing) {
        if (!socket) continue;
        audit_refusal(socket->peer_address().toString(), QStringLiteral("Answer"),
                      QStringLiteral("error ACCESS_DENIED (answers left unread over the agent's limit)"));
        socket->abort();
    }
    unsent_changed();
}

void Agent::answer_later(QPointer<WsPeer> socket, wire::WireMessage answer, bool chunk) {
    QMetaObject::invokeMethod(this, [this, socket, chunk, answer = std::move(answer)] { guarded("An answer", [&] {
        --m_in_flight;
        if (const auto it = m_conns.find(socket.data()); chunk && it != m_conns.end() && it->second->chunks_expected > 0) {
            --it->second->chunks_expected;
            m_unsent.add(-wire::BLOB_PART_BYTES);
        }
        m_idle.restart();
        const QString type = answer.envelope.value(QStringLiteral("type")).toString();
        const OPResult r = wire::answer_result(answer.envelope);
        audit(type, outcome_of(r));
        log().info(QStringLiteral("Answered %1 %2: %3")
                       .arg(type, answer.envelope.value(QStringLiteral("id")).toString(), outcome_of(r)));
        send(socket, answer);
    }); }, Qt::QueuedConnection);
}

void Agent::on_request(QPointer<WsPeer> socket, wire::WireMessage request) {
    const QJsonObject& env = request.envelope;
    const QString type = env.value(QStringLiteral("type")).toString();
    qint64 bytes = 0;
    for (const Blob& b : request.blobs) bytes += b.size;
    log().info(QStringLiteral("Request %1 %2, %3 blob bytes").arg(type, env.value(QStringLiteral("id")).toString(), QString::number(bytes)));
    const QJsonValue body = env.value(QStringLiteral("body"));
    if (!body.isUndefined() && !body.isNull() && !body.isObject()) {
        reply(socket, env, wire::protocol_error(QStringLiteral("The request's body is malformed")));
        return;
    }
    if (unsupported_types().contains(type)) {
        reply(socket, env,
              OPResult::fail(QStringLiteral("%1 is not available on this Ruzid Ivedur yet").arg(type), std::nullopt,
                             OPResultErrorCode::UNSUPPORTED));
        return;
    }
    if (session_types().contains(type)) {
        if (type == QLatin1String("ExportDataRequest")) guarded("Holding an export's folder", [&] { hold_export_folder(body.toObject()); });
        forward(socket, std::move(request));
        return;
    }
    if (!agent_types().contains(type)) {
        reply(socket, env, wire::protocol_error(QStringLiteral("Unknown request %1").arg(type)));
        return;
    }
    if (type == QLatin1String("NodeStatRequest")) {
        reply(socket, env, OPResult::ok(), node_stat());
    } else if (type == QLatin1String("CreateWorkerRequest")) {
        create_worker(socket, request);
    } else if (type == QLatin1String("KillWorkerRequest")) {
        kill_worker(socket, request);
    } else if (type == QLatin1String("KillWorkersRequest")) {
        kill_workers(socket, request);
    } else if (type == QLatin1String("RestartSvcRequest")) {
        restart_svc(socket, request);
    } else if (type == QLatin1String("ViewLogsRequest")) {
        const int worker = env.value(QStringLiteral("body")).toObject().value(QStringLiteral("worker_id")).toInt();
        QJsonObject out;
        if (worker > 0) {
            out.insert(QStringLiteral("core_log"), tail_of(session_log(m_options.home, QString::number(worker))));
        } else {
            log_manager_glbl().flush();
            out.insert(QStringLiteral("core_log"), tail_of(m_options.home + QStringLiteral("/agent.log")));
        }
        out.insert(QStringLiteral("audit_log"), tail_of(m_options.home + QStringLiteral("/audit.log")));
        reply(socket, env, OPResult::ok(), out);
    } else if (type == QLatin1String("PutFileChunkRequest") || type == QLatin1String("GetFileChunkRequest")) {
        in_strand(socket, std::move(request));
    } else {
        const bool hooks = m_options.test_hooks;
        in_pool(socket, std::move(request), [hooks](const wire::WireMessage& r) { return serve_node_request(r, hooks); });
    }
}

// ---- exports copied to another worker ----------------------------------------------------------------

namespace {
QString export_area() { return CoreDef::NODE_HOME_PATH + QLatin1Char('/') + CoreDef::CONFIG_DIR + QStringLiteral("/export"); }
}  // namespace

void remove_stale_exports() {
    try {
        AtomicFile::sweep_unlocked_folders(NodeHome::to_local(export_area()));
    } catch (const CoreError& e) {
        log().warning(QStringLiteral("Could not look for exports left by an earlier run: ") + e.message());
    }
}

void Agent::hold_export_folder(const QJsonObject& body) {
    const QJsonValue conf = body.value(QStringLiteral("conn_conf"));
    if (!conf.isObject()) return;
    const auto target = std::dynamic_pointer_cast<const NodeFileConnConf>(ConnConfFactory::from_dict(conf.toObject()));
    const QString area = export_area() + QLatin1Char('/');
    if (!target || !target->file_path.startsWith(area)) return;
    // "<area>/<folder>/<file>": the folder is the export's own.
    const QStringList parts = target->file_path.mid(area.size()).split(QLatin1Char('/'));
    if (parts.size() != 2) return;
    const QString folder = NodeHome::to_local(area + parts.front());
    for (const auto& held : m_export_folders)
        if (held->path() == folder && held->still_there()) return;
    m_export_folders.push_back(std::make_unique<HeldFolder>(folder));
}

void Agent::release_removed_export_folders() {
    std::erase_if(m_export_folders, [](const std::unique_ptr<HeldFolder>& held) { return !held->still_there(); });
}

// ---- node state ----------------------------------------------------------------------------------------

QJsonObject Agent::node_stat() const {
    QJsonObject stat;
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : meminfo.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2) continue;
            const double bytes = parts[1].toDouble() * 1024;
            if (parts[0] == "MemTotal:") stat.insert(QStringLiteral("mem_total"), bytes);
            if (parts[0] == "MemAvailable:") stat.insert(QStringLiteral("mem_available"), bytes);
            if (parts[0] == "MemFree:") stat.insert(QStringLiteral("mem_free"), bytes);
        }
    }
    struct statvfs vfs {};
    if (::statvfs(QFile::encodeName(m_options.home).constData(), &vfs) == 0) {
        double total = static_cast<double>(vfs.f_blocks) * vfs.f_frsize;
        double free = static_cast<double>(vfs.f_bavail) * vfs.f_frsize;
        if (m_options.disk_gb > 0) {
            // The machine's own disk, never with more free than the real one has.
            const double size = static_cast<double>(m_options.disk_gb) * 1024 * 1024 * 1024;
            free = std::min(free, size);
            total = size;
        }
        stat.insert(QStringLiteral("disk_total"), total);
        stat.insert(QStringLiteral("disk_free"), free);
    }
    // A container's own limits are its machine's: the host's figures say nothing of what it may use.
    stat.insert(QStringLiteral("cpu_cores"), usable_cores());
    if (const std::optional<double> limit = cgroup_memory_limit(); limit && *limit < stat.value(QStringLiteral("mem_total")).toDouble()) {
        const double used = cgroup_memory_used().value_or(0);
        const double left = std::max(0.0, *limit - used);
        stat.insert(QStringLiteral("mem_total"), *limit);
        for (const QString key : {QStringLiteral("mem_available"), QStringLiteral("mem_free")})
            if (stat.contains(key)) stat.insert(key, std::min(stat.value(key).toDouble(), left));
    }
    QJsonArray workers;
    for (const auto& [id, s] : m_sessions) {
        const qint64 pid = s->process->processId();
        workers.append(QJsonObject{{QStringLiteral("worker_id"), id},
                                   {QStringLiteral("worker_uuid"), s->uuid},
                                   {QStringLiteral("pid"), static_cast<double>(pid)},
                                   {QStringLiteral("rss"), static_cast<double>(rss_of(pid))}});
    }
    return {{QStringLiteral("system_stat"), stat}, {QStringLiteral("workers"), workers}};
}

// ---- sessions ------------------------------------------------------------------------------------------

void Agent::create_worker(QPointer<WsPeer> socket, const wire::WireMessage& request) {
    const QString uuid =
        request.envelope.value(QStringLiteral("body")).toObject().value(QStringLiteral("worker_uuid")).toString();
    const QString id = QString::number(m_next_worker++);
    auto session = std::make_unique<Session>();
    session->id = id;
    session->uuid = uuid;
    auto* p = new QProcess(this);
    session->process = p;
    session->memory_mib = session_memory_mib();
    QStringList args{QStringLiteral("session"), QStringLiteral("--home"), m_options.home, QStringLiteral("--worker-id"), id,
                     QStringLiteral("--memory-mib"), QString::number(session->memory_mib)};
    if (m_options.test_hooks) args << QStringLiteral("--test-hooks");
    p->setProgram(QCoreApplication::applicationFilePath());
    p->setArguments(args);
    p->setWorkingDirectory(m_options.home);
    p->setStandardErrorFile(session_log(m_options.home, id) + QStringLiteral(".err"), QIODevice::Append);
    // Started here, on the agent's main thread, which lives as long as the agent: the session dies with it.
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    Session* s = session.get();
    s->queue = std::make_unique<wire::SendQueue>([p](wire::Piece&& piece) { p->write(wire::frame(piece)); },
                                                 [p] { return p->bytesToWrite(); });
    connect(p, &QProcess::bytesWritten, this, [this, s] { guarded("A request to a session", [&] { s->queue->pump(); }); });
    connect(p, &QProcess::readyReadStandardOutput, this, [this, s] { guarded("A session answer", [&] { on_session_output(s); }); });
    connect(p, &QProcess::finished, this, [this, id] { guarded("A session's end", [&] { on_session_finished(id); }); });
    p->start();
    if (!p->waitForStarted(10000)) {
        const QString why = p->errorString();
        p->deleteLater();
        reply(socket, request.envelope, OPResult::fail(QStringLiteral("Could not start a Ruzid Ivedur session"), why));
        return;
    }
    const qint64 pid = p->processId();
    m_sessions.emplace(id, std::move(session));
    reply(socket, request.envelope, OPResult::ok(),
          {{QStringLiteral("worker_id"), id}, {QStringLiteral("os_pid"), static_cast<double>(pid)}});
}

qint64 Agent::session_memory_mib() const {
    qint64 budget = core_conf_glbl().worker__sessions_memory_mb();
    if (budget <= 0) {
        // Of the container's memory, not the machine's: sessions sized by the machine's would pass the
        // container's limit together, and the kernel ends one of them.
        const double usable = usable_memory_bytes();
        budget = usable > 0 ? static_cast<qint64>(usable * 0.4 / 1048576.0) : 1024;
    }
    qint64 used = 0;
    for (const auto& [id, s] : m_sessions) used += s->memory_mib;
    return std::max(MIN_SESSION_MEMORY_MIB, std::min(budget / SESSION_SHARES, budget - used));
}

void Agent::forward(QPointer<WsPeer> socket, wire::WireMessage request) {
    const QJsonValue wid = request.envelope.value(QStringLiteral("worker_id"));
    const QString worker_id = wid.isString() ? wid.toString() : QString();
    const auto it = m_sessions.find(worker_id);
    if (it == m_sessions.end()) {
        reply(socket, request.envelope,
              worker_id.isEmpty() ? OPResult::fail(QStringLiteral("This request needs a Ruzid Ivedur session"),
                                                   std::nullopt, OPResultErrorCode::NOT_FOUND)
                                  : not_found(worker_id));
        return;
    }
    // Ids are the caller's per connection; the pipe gets the agent's own so answers find their way back.
    const QString route_id = QStringLiteral("a%1").arg(++m_next_route);
    const QJsonObject caller = request.envelope;
    m_routes[route_id] = Route{socket, caller, m_clock.elapsed()};
    ++m_in_flight;
    request.envelope.insert(QStringLiteral("id"), route_id);
    try {
        it->second->queue->push(request);
    } catch (...) {
        m_routes.erase(route_id);
        --m_in_flight;
        reply(socket, caller, wire::result_of_exception(QStringLiteral("Forwarding")));
    }
}

void Agent::on_session_output(Session* session) {
    session->reader.append(session->process->readAllStandardOutput());
    QString error;
    while (std::optional<wire::Piece> piece = session->reader.next(&error)) {
        for (wire::Assembler::Event& e : session->assembler.feed(*piece)) {
            const QString route_id = e.ok ? e.message.envelope.value(QStringLiteral("id")).toString() : e.id.toString();
            const auto it = m_routes.find(route_id);
            if (it == m_routes.end()) {
                log().warning(QStringLiteral("Session %1 answered no pending request").arg(session->id));
                continue;
            }
            const Route route = it->second;
            m_routes.erase(it);
            --m_in_flight;
            m_idle.restart();
            const QString type = route.request_envelope.value(QStringLiteral("type")).toString();
            if (!e.ok) {
                reply(route.socket, route.request_envelope,
                      wire::protocol_error(QStringLiteral("The session's answer could not be read: %1").arg(e.error)));
                continue;
            }
            e.message.envelope.insert(QStringLiteral("id"), route.request_envelope.value(QStringLiteral("id")));
            const OPResult r = wire::answer_result(e.message.envelope);
            audit(type, outcome_of(r));
            log().info(QStringLiteral("Session %1 answered %2 in %3 ms: %4")
                           .arg(session->id, type, QString::number(m_clock.elapsed() - route.started_ms), outcome_of(r)));
            send(route.socket, e.message);
        }
    }
    if (!error.isEmpty()) {
        log().error(QStringLiteral("Session %1: %2; it is ended").arg(session->id, error));
        session->process->kill();
    }
}

void Agent::on_session_finished(const QString& worker_id) {
    const auto it = m_sessions.find(worker_id);
    if (it == m_sessions.end()) return;
    log().info(QStringLiteral("Session %1 ended (exit code %2)").arg(worker_id, QString::number(it->second->process->exitCode())));
    it->second->process->disconnect(this);  // nothing reaches the record erased below
    it->second->process->deleteLater();
    m_sessions.erase(it);
    // The session's scratch and spill folder, should it have ended without removing it.
    remove_folder_tree(m_options.home + QStringLiteral("/.vantora/tmp/session-") + worker_id);
    m_ended.insert(worker_id);
    // Requests the session did not answer: it is gone, so pollers stop.
    for (auto r = m_routes.begin(); r != m_routes.end();) {
        // Routes of other sessions stay.
        if (r->second.request_envelope.value(QStringLiteral("worker_id")).toString() == worker_id) {
            const Route route = r->second;
            r = m_routes.erase(r);
            --m_in_flight;
            reply(route.socket, route.request_envelope,
                  OPResult::fail(QStringLiteral("Ruzid Ivedur session %1 has ended").arg(worker_id), std::nullopt,
                                 OPResultErrorCode::NOT_FOUND));
        } else {
            ++r;
        }
    }
}

void Agent::end_session(const QString& worker_id) { end_sessions({worker_id}); }

void Agent::end_sessions(const std::vector<QString>& worker_ids, int grace_ms, int term_ms) {
    std::vector<std::pair<QString, QProcess*>> ending;
    for (const QString& id : worker_ids) {
        const auto it = m_sessions.find(id);
        if (it == m_sessions.end()) continue;
        it->second->process->closeWriteChannel();  // the session stops on end of input
        ending.emplace_back(id, it->second->process);
    }
    // One limit for all of them, counted from when each was told.
    const auto wait_all = [&](int limit_ms) {
        QElapsedTimer t;
        t.start();
        for (const auto& [id, p] : ending)
            if (p->state() != QProcess::NotRunning) p->waitForFinished(int(std::max<qint64>(1, limit_ms - t.elapsed())));
    };
    const auto still_running = [&] {
        return std::any_of(ending.begin(), ending.end(), [](const auto& e) { return e.second->state() != QProcess::NotRunning; });
    };
    wait_all(grace_ms);
    if (still_running()) {
        for (const auto& [id, p] : ending)
            if (p->state() != QProcess::NotRunning) p->terminate();
        wait_all(term_ms);
    }
    if (still_running()) {
        for (const auto& [id, p] : ending)
            if (p->state() != QProcess::NotRunning) p->kill();
        wait_all(1000);
    }
    for (const auto& [id, p] : ending) on_session_finished(id);
}

void Agent::end_all_sessions(int grace_ms, int term_ms) {
    std::vector<QString> ids;
    for (const auto& [id, s] : m_sessions) ids.push_back(id);
    end_sessions(ids, grace_ms, term_ms);
}

void Agent::kill_worker(QPointer<WsPeer> socket, const wire::WireMessage& request) {
    const QJsonObject body = request.envelope.value(QStringLiteral("body")).toObject();
    const QJsonValue wid = body.value(QStringLiteral("worker_id"));
    const QString uuid = body.value(QStringLiteral("worker_uuid")).toString();
    QString target;
    if (wid.isString() && !wid.toString().isEmpty()) {
        target = wid.toString();
        if (!m_sessions.count(target)) {
            if (m_ended.contains(target))
                reply(socket, request.envelope, OPResult::ok(QStringLiteral("Already ended")),
                      {{QStringLiteral("ended"), QJsonArray{target}}});
            else
                reply(socket, request.envelope, not_found(target));
            return;
        }
    } else if (!uuid.isEmpty()) {
        for (const auto& [id, s] : m_sessions)
            if (s->uuid == uuid) target = id;
        if (target.isEmpty()) {
            reply(socket, request.envelope, OPResult::ok(QStringLiteral("Nothing to stop")),
                  {{QStringLiteral("ended"), QJsonArray()}});
            return;
        }
    } else {
        reply(socket, request.envelope, OPResult::ok(QStringLiteral("Nothing to stop")), {{QStringLiteral("ended"), QJsonArray()}});
        return;
    }
    end_session(target);
    reply(socket, request.envelope, OPResult::ok(), {{QStringLiteral("ended"), QJsonArray{target}}});
}

void Agent::kill_workers(QPointer<WsPeer> socket, const wire::WireMessage& request) {
    QJsonArray ended;
    std::vector<QString> ids;
    for (const QJsonValue& v : request.envelope.value(QStringLiteral("body")).toObject().value(QStringLiteral("worker_id_list")).toArray()) {
        const QString id = v.toString();
        if (m_sessions.count(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
            ended.append(id);
        }
    }
    // At quit every session of the run is in one request, answered within the client's 3 s: all are ended at
    // once, each with a short limit.
    end_sessions(ids, 1000, 500);
    reply(socket, request.envelope, OPResult::ok(), {{QStringLiteral("ended"), ended}});
}

void Agent::restart_svc(QPointer<WsPeer> socket, const wire::WireMessage& request) {
    QString reason = request.envelope.value(QStringLiteral("body")).toObject().value(QStringLiteral("reason")).toString();
    reason.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    audit(QStringLiteral("RestartSvc reason"), reason.left(500));
    QJsonArray ended;
    for (const auto& [id, s] : m_sessions) ended.append(id);
    end_all_sessions();
    reply(socket, request.envelope, OPResult::ok(), {{QStringLiteral("ended"), ended}});
}

}  // namespace vantoracore::agent
