#include "agent.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <csignal>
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

}  // namespace

struct Agent::Conn {
    QWebSocket* socket = nullptr;
    bool authed = false;
    wire::Assembler assembler;
    QTimer* hello_timer = nullptr;
    std::unique_ptr<wire::SendQueue> queue;
};

struct Agent::Session {
    QString id, uuid;
    QProcess* process = nullptr;
    wire::FrameReader reader;
    wire::Assembler assembler;
    std::unique_ptr<wire::SendQueue> queue;
};

Agent::Agent(Options options) : m_options(std::move(options)) {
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
    m_server = new QWebSocketServer(QStringLiteral("vantora-worker"),
                                    tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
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
        m_server->setSslConfiguration(conf);
    }
    // Containers publish on 127.0.0.1 only; a local agent listens there itself.
    if (!m_server->listen(QHostAddress::LocalHost, static_cast<quint16>(m_options.port))) {
        std::fprintf(stderr, "vantora-worker: cannot listen: %s\n", qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QWebSocketServer::newConnection, this, [this] { guarded("A connection", [&] { on_new_connection(); }); });
    QDir().mkpath(m_options.home + QStringLiteral("/sessions"));
    AtomicFile::write(m_options.port_file, QByteArray::number(m_server->serverPort()), 0600);
    log().info(QStringLiteral("Agent listening on 127.0.0.1:%1, idle limit %2 s")
                   .arg(m_server->serverPort())
                   .arg(m_options.idle_seconds));
    audit(QStringLiteral("AgentStart"), QStringLiteral("success"));
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, [this] { guarded("The idle check", [&] { check_idle(); }); });
    idle->start(std::min(1000, std::max(100, m_options.idle_seconds * 250)));
    return true;
}

void Agent::audit(const QString& type, const QString& outcome) {
    QMutexLocker l(&m_audit_mutex);
    QFile f(m_options.home + QStringLiteral("/audit.log"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QStringLiteral("%1\t%2\t%3\n")
                .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), type, outcome)
                .toUtf8());
}

void Agent::check_idle() {
    // A request in flight keeps the agent up, yet no longer than the longest a request may take (a script's
    // 30 minutes) past the idle limit: a stuck session must not keep an abandoned agent alive for ever.
    const qint64 limit = static_cast<qint64>(m_options.idle_seconds) * 1000 + (m_in_flight > 0 ? 31LL * 60 * 1000 : 0);
    if (m_idle.elapsed() < limit) return;
    log().info(QStringLiteral("No request for %1 s: the agent ends").arg(m_options.idle_seconds));
    audit(QStringLiteral("IdleExit"), QStringLiteral("success"));
    end_all_sessions();
    QCoreApplication::quit();
}

// ---- connections ---------------------------------------------------------------------------------------

void Agent::on_new_connection() {
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(4 * wire::MAX_JSON_BYTES);
        socket->setMaxAllowedIncomingFrameSize(4 * wire::MAX_JSON_BYTES);
        auto conn = std::make_unique<Conn>();
        Conn* c = conn.get();
        c->socket = socket;
        c->hello_timer = new QTimer(socket);
        c->hello_timer->setSingleShot(true);
        connect(c->hello_timer, &QTimer::timeout, socket, [this, socket] {
            audit(QStringLiteral("Hello"), QStringLiteral("error ACCESS_DENIED (no hello in time)"));
            socket->abort();
        });
        c->hello_timer->start(wire::HELLO_TIMEOUT_MS);
        c->queue = std::make_unique<wire::SendQueue>(
            [socket](wire::Piece&& p) {
                if (p.text)
                    socket->sendTextMessage(QString::fromUtf8(p.data));
                else
                    socket->sendBinaryMessage(p.data);
            },
            [socket] { return socket->bytesToWrite(); });
        connect(socket, &QWebSocket::bytesWritten, socket, [c] { c->queue->pump(); });
        // The socket is the context: nothing reaches a connection record after its socket went.
        connect(socket, &QWebSocket::textMessageReceived, socket,
                [this, c](const QString& text) { guarded("A message", [&] { on_text(c, text); }); });
        connect(socket, &QWebSocket::binaryMessageReceived, socket, [this, c](const QByteArray& data) {
            if (!c->authed) {
                c->socket->abort();
                return;
            }
            guarded("A message", [&] { on_piece(c, wire::Piece{false, data}); });
        });
        connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
            socket->disconnect(socket);  // no message after this one reaches the record erased below
            m_conns.erase(socket);
            socket->deleteLater();
        });
        m_conns.emplace(socket, std::move(conn));
    }
}

void Agent::on_text(Conn* conn, const QString& text) {
    if (conn->authed) {
        on_piece(conn, wire::Piece{true, text.toUtf8()});
        return;
    }
    const QJsonObject hello = QJsonDocument::fromJson(text.toUtf8()).object();
    const bool ok = hello.value(QStringLiteral("type")).toString() == QLatin1String("Hello") &&
                    hello.value(QStringLiteral("proto")).toInt() == wire::PROTO &&
                    wire::token_equal(hello.value(QStringLiteral("token")).toString().toLatin1(), m_token);
    audit(QStringLiteral("Hello"), ok ? QStringLiteral("success") : QStringLiteral("error ACCESS_DENIED"));
    if (!ok) {
        log().warning(QStringLiteral("A connection was refused: bad hello"));
        conn->socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Refused"));
        return;
    }
    conn->authed = true;
    conn->hello_timer->stop();
    conn->socket->sendTextMessage(QString::fromUtf8(wire::to_json_bytes(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("Hello")},
                    {QStringLiteral("proto"), wire::PROTO},
                    {QStringLiteral("op_result"), OPResult::ok().to_json()}})));
}

void Agent::on_piece(Conn* conn, const wire::Piece& piece) {
    QPointer<QWebSocket> socket = conn->socket;
    for (wire::Assembler::Event& e : conn->assembler.feed(piece)) {
        m_idle.restart();
        if (!e.ok) {
            log().warning(QStringLiteral("Refused a malformed message: %1").arg(e.error));
            audit(e.type.isEmpty() ? QStringLiteral("Unknown") : e.type, QStringLiteral("error PROTOCOL"));
            send_error(socket, e.id, e.type, wire::protocol_error(e.error));
            continue;
        }
        on_request(socket, std::move(e.message));
    }
}

void Agent::send(QWebSocket* socket, const wire::WireMessage& message) {
    const auto it = m_conns.find(socket);
    if (!socket || it == m_conns.end()) return;  // the caller has gone
    try {
        it->second->queue->push(message);
    } catch (...) {
        // The blob could not be read: the answer becomes an error without it.
        it->second->queue->push(wire::answer_to(message.envelope, wire::result_of_exception(QStringLiteral("Answer"))));
    }
}

void Agent::send_error(QPointer<QWebSocket> socket, const QJsonValue& id, const QString& type, const OPResult& result) {
    send(socket, wire::error_answer(id, type, result));
}

void Agent::reply(QPointer<QWebSocket> socket, const QJsonObject& request_envelope, const OPResult& result,
                  const QJsonObject& body, std::vector<Blob> blobs) {
    const QString type = request_envelope.value(QStringLiteral("type")).toString();
    audit(type, outcome_of(result));
    log().info(QStringLiteral("Answered %1 %2: %3")
                   .arg(type, request_envelope.value(QStringLiteral("id")).toString(), outcome_of(result)));
    send(socket, wire::answer_to(request_envelope, result, body, std::move(blobs)));
}

void Agent::in_pool(QPointer<QWebSocket> socket, wire::WireMessage request,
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
        QMetaObject::invokeMethod(this, [this, socket, answer = std::move(answer)] { guarded("An answer", [&] {
            --m_in_flight;
            m_idle.restart();
            const QString type = answer.envelope.value(QStringLiteral("type")).toString();
            const OPResult r = wire::answer_result(answer.envelope);
            audit(type, outcome_of(r));
            log().info(QStringLiteral("Answered %1 %2: %3")
                           .arg(type, answer.envelope.value(QStringLiteral("id")).toString(), outcome_of(r)));
            send(socket, answer);
        }); }, Qt::QueuedConnection);
    });
}

void Agent::on_request(QPointer<QWebSocket> socket, wire::WireMessage request) {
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
    } else {
        const bool hooks = m_options.test_hooks;
        in_pool(socket, std::move(request), [hooks](const wire::WireMessage& r) { return serve_node_request(r, hooks); });
    }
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
        stat.insert(QStringLiteral("disk_total"), static_cast<double>(vfs.f_blocks) * vfs.f_frsize);
        stat.insert(QStringLiteral("disk_free"), static_cast<double>(vfs.f_bavail) * vfs.f_frsize);
    }
    stat.insert(QStringLiteral("cpu_cores"), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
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

void Agent::create_worker(QPointer<QWebSocket> socket, const wire::WireMessage& request) {
    const QString uuid =
        request.envelope.value(QStringLiteral("body")).toObject().value(QStringLiteral("worker_uuid")).toString();
    const QString id = QString::number(m_next_worker++);
    auto session = std::make_unique<Session>();
    session->id = id;
    session->uuid = uuid;
    auto* p = new QProcess(this);
    session->process = p;
    QStringList args{QStringLiteral("session"), QStringLiteral("--home"), m_options.home, QStringLiteral("--worker-id"), id};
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

void Agent::forward(QPointer<QWebSocket> socket, wire::WireMessage request) {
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

void Agent::end_session(const QString& worker_id) {
    const auto it = m_sessions.find(worker_id);
    if (it == m_sessions.end()) return;
    QProcess* p = it->second->process;
    p->closeWriteChannel();  // the session stops on end of input
    if (!p->waitForFinished(1500)) {
        p->terminate();
        if (!p->waitForFinished(1000)) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
    on_session_finished(worker_id);
}

void Agent::end_all_sessions() {
    std::vector<QString> ids;
    for (const auto& [id, s] : m_sessions) ids.push_back(id);
    for (const QString& id : ids) end_session(id);
}

void Agent::kill_worker(QPointer<QWebSocket> socket, const wire::WireMessage& request) {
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

void Agent::kill_workers(QPointer<QWebSocket> socket, const wire::WireMessage& request) {
    QJsonArray ended;
    for (const QJsonValue& v : request.envelope.value(QStringLiteral("body")).toObject().value(QStringLiteral("worker_id_list")).toArray()) {
        const QString id = v.toString();
        if (m_sessions.count(id)) {
            end_session(id);
            ended.append(id);
        }
    }
    reply(socket, request.envelope, OPResult::ok(), {{QStringLiteral("ended"), ended}});
}

void Agent::restart_svc(QPointer<QWebSocket> socket, const wire::WireMessage& request) {
    QString reason = request.envelope.value(QStringLiteral("body")).toObject().value(QStringLiteral("reason")).toString();
    reason.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    audit(QStringLiteral("RestartSvc reason"), reason.left(500));
    QJsonArray ended;
    for (const auto& [id, s] : m_sessions) ended.append(id);
    end_all_sessions();
    reply(socket, request.envelope, OPResult::ok(), {{QStringLiteral("ended"), ended}});
}

}  // namespace vantoracore::agent
