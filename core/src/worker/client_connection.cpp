#include "worker/client_connection.h"

#include "vantoracore/conf.h"
#include "vantoracore/log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QWaitCondition>
#include <QWebSocket>

#include <map>

namespace vantoracore::worker {

using wire::Assembler;
using wire::Piece;

namespace {

// The layer's I/O thread: one event loop for every worker connection of the process. Never destroyed, so a
// connection closing at exit never meets a dead thread.
QObject* io_context() {
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("vnt-worker-io"));
        thread->start();
        auto* obj = new QObject;
        obj->moveToThread(thread);
        return obj;
    }();
    return context;
}

OPResult webs_error(const QString& msg, std::optional<QString> details = {}) {
    return OPResult::fail(msg, std::move(details), OPResultErrorCode::WEBS_ERROR);
}

}  // namespace

struct ConnectionState {
    NodeConnectionDetails details;
    mutable QMutex mutex;
    QWaitCondition cond;
    enum Status { Idle, Connecting, Ready, Closed } status = Idle;
    OPResult close_reason;
    QString last_socket_error;
    struct Slot {
        bool done = false;
        std::optional<WireMessage> message;
        OPResult error;
    };
    std::map<QString, std::shared_ptr<Slot>> slots;
    QPointer<QWebSocket> socket;  // io thread only
    Assembler assembler;          // io thread only
    std::unique_ptr<wire::SendQueue> queue;  // io thread only; the socket's

    // Under the lock.
    void close_locked(const OPResult& reason) {
        if (status == Closed) return;
        status = Closed;
        close_reason = reason;
        for (auto& [id, slot] : slots) {
            slot->done = true;
            slot->error = reason;
        }
        slots.clear();
        cond.wakeAll();
    }

    // io thread; never throws (a Qt slot calls it).
    void on_piece(const Piece& piece) {
        std::vector<Assembler::Event> events;
        try {
            events = assembler.feed(piece);
        } catch (...) {
            QMutexLocker l(&mutex);
            close_locked(OPResult::from_exception(QStringLiteral("Could not store a Ruzid Ivedur answer")));
            if (socket) socket->abort();
            return;
        }
        for (Assembler::Event& e : events) {
            const QString id = e.ok ? e.message.envelope.value(QStringLiteral("id")).toString() : e.id.toString();
            QMutexLocker l(&mutex);
            const auto it = slots.find(id);
            if (it == slots.end()) {
                l.unlock();
                log_manager_glbl().get_logger().warning(
                    QStringLiteral("Dropped a Ruzid Ivedur answer for no pending request (%1)")
                        .arg(e.ok ? QStringLiteral("late") : e.error));
                continue;
            }
            it->second->done = true;
            if (e.ok)
                it->second->message = std::move(e.message);
            else
                it->second->error = wire::protocol_error(
                    QStringLiteral("The Ruzid Ivedur's answer could not be read: %1").arg(e.error));
            slots.erase(it);
            cond.wakeAll();
        }
    }
};

QString NodeConnection::refusal(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wss")) return {};
    if (scheme != QLatin1String("ws"))
        return QStringLiteral("Ruzid Ivedur addresses start with ws:// or wss://");
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return {};
    QHostAddress address;
    if (address.setAddress(host) && address.isLoopback()) return {};
    return QStringLiteral("Refused to reach the Ruzid Ivedur at %1 without TLS").arg(host);
}

NodeConnection::NodeConnection(NodeConnectionDetails details) : m_state(std::make_shared<ConnectionState>()) {
    m_state->details = std::move(details);
    // A fetched file chunk is checked by the transfer that asked for it (wire::check_blob), beside its write.
    m_state->assembler.leave_blob_check([](const QJsonObject& envelope) {
        return envelope.value(QStringLiteral("type")).toString() == QLatin1String("GetFileChunkRequest");
    });
}

NodeConnection::~NodeConnection() { close(); }

bool NodeConnection::is_connected() const {
    QMutexLocker l(&m_state->mutex);
    return m_state->status == ConnectionState::Ready;
}

bool NodeConnection::is_closed() const {
    QMutexLocker l(&m_state->mutex);
    return m_state->status == ConnectionState::Closed;
}

void NodeConnection::close() {
    const std::shared_ptr<ConnectionState> st = m_state;
    {
        QMutexLocker l(&st->mutex);
        st->close_locked(webs_error(QStringLiteral("The connection to the Ruzid Ivedur was closed")));
    }
    QMetaObject::invokeMethod(io_context(), [st] {
        st->queue.reset();
        if (st->socket) {
            st->socket->abort();
            st->socket->deleteLater();
        }
    }, Qt::QueuedConnection);
}

namespace {

void open_socket(const std::shared_ptr<ConnectionState>& st) {
    auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, io_context());
    st->socket = ws;
    st->queue = std::make_unique<wire::SendQueue>(
        [ws](Piece&& p) {
            if (p.text)
                ws->sendTextMessage(QString::fromUtf8(p.data));
            else
                ws->sendBinaryMessage(p.data);
        },
        [ws] { return ws->bytesToWrite(); });
    QObject::connect(ws, &QWebSocket::bytesWritten, ws, [weak = std::weak_ptr<ConnectionState>(st)] {
        if (const auto s = weak.lock())
            if (s->queue) s->queue->pump();
    });
    // Larger than the JSON cap, so an oversized message is still read and answered with a protocol error.
    ws->setMaxAllowedIncomingMessageSize(4 * wire::MAX_JSON_BYTES);
    ws->setMaxAllowedIncomingFrameSize(4 * wire::MAX_JSON_BYTES);
    // A binary piece goes as one frame: the receiver then takes its bytes as they are instead of joining frames.
    ws->setOutgoingFrameSize(wire::PIECE_FRAME_BYTES);
    const QUrl url = st->details.url;
    if (url.scheme().toLower() == QLatin1String("wss")) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        if (!st->details.ca_pem.isEmpty()) conf.setCaCertificates(QSslCertificate::fromData(st->details.ca_pem, QSsl::Pem));
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        ws->setSslConfiguration(conf);
    }
    std::weak_ptr<ConnectionState> weak = st;
    QObject::connect(ws, &QWebSocket::connected, ws, [weak, ws] {
        const auto s = weak.lock();
        if (!s) return;
        // app_pid: a local agent lives as long as some application that uses it does.
        const QJsonObject hello{{QStringLiteral("type"), QStringLiteral("Hello")},
                                {QStringLiteral("proto"), wire::PROTO},
                                {QStringLiteral("token"), QString::fromLatin1(s->details.token)},
                                {QStringLiteral("app_pid"), static_cast<double>(QCoreApplication::applicationPid())}};
        ws->sendTextMessage(QString::fromUtf8(wire::to_json_bytes(hello)));
    });
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [weak, ws](const QString& text) {
        const auto s = weak.lock();
        if (!s) return;
        QMutexLocker l(&s->mutex);
        if (s->status == ConnectionState::Connecting) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            const OPResult r = wire::answer_result(o);
            if (o.value(QStringLiteral("type")).toString() == QLatin1String("Hello") && r.success) {
                s->status = ConnectionState::Ready;
                s->cond.wakeAll();
            } else {
                s->close_locked(OPResult::fail(QStringLiteral("The Ruzid Ivedur refused the connection"),
                                               r.msg, OPResultErrorCode::ACCESS_DENIED));
                ws->abort();
            }
            return;
        }
        l.unlock();
        s->on_piece(Piece{true, text.toUtf8()});
    });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws, [weak](const QByteArray& data) {
        if (const auto s = weak.lock()) s->on_piece(Piece{false, data});
    });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws, [weak, ws](QAbstractSocket::SocketError) {
        if (const auto s = weak.lock()) {
            QMutexLocker l(&s->mutex);
            s->last_socket_error = ws->errorString();
        }
    });
    QObject::connect(ws, &QWebSocket::sslErrors, ws, [weak, ws, url](const QList<QSslError>& errors) {
        // Ignored only on a proxy connection of a user who ticked network__disable_ssl_check (a proxy that
        // re-signs TLS); anywhere else the connection fails and says why.
        if (CoreConf::skips_certificate_checks_for(url)) {
            ws->ignoreSslErrors();
            return;
        }
        if (const auto s = weak.lock()) {
            QStringList texts;
            for (const QSslError& e : errors) texts << e.errorString();
            QMutexLocker l(&s->mutex);
            s->last_socket_error = texts.join(QStringLiteral("; "));
        }
    });
    QObject::connect(ws, &QWebSocket::disconnected, ws, [weak, ws] {
        if (const auto s = weak.lock()) {
            QMutexLocker l(&s->mutex);
            const bool was_ready = s->status == ConnectionState::Ready;
            s->close_locked(webs_error(was_ready ? QStringLiteral("Lost the connection to the Ruzid Ivedur")
                                                 : QStringLiteral("Could not connect to the Ruzid Ivedur"),
                                       s->last_socket_error.isEmpty() ? std::nullopt
                                                                      : std::optional<QString>(s->last_socket_error)));
        }
        if (const auto s = weak.lock()) s->queue.reset();
        ws->deleteLater();
    });
    QNetworkRequest request(url);
    ws->open(request);
}

}  // namespace

struct NodeConnection::Ticket {
    std::shared_ptr<ConnectionState> state;
    std::shared_ptr<ConnectionState::Slot> slot;  // none when it failed before it was sent
    QString id;
    std::chrono::milliseconds timeout{0};
    QDeadlineTimer deadline;
    std::optional<Reply> early;
};

NodeConnection::Reply NodeConnection::request(WireMessage message, std::chrono::milliseconds timeout) {
    return finish(start(std::move(message), timeout));
}

namespace {

OPResult timed_out() {
    return OPResult::fail(QStringLiteral("The Ruzid Ivedur did not answer in time"), std::nullopt, OPResultErrorCode::TIMEOUT);
}

}  // namespace

std::shared_ptr<NodeConnection::Ticket> NodeConnection::start(WireMessage message, std::chrono::milliseconds timeout) {
    auto ticket = std::make_shared<Ticket>();
    ticket->state = m_state;
    ticket->timeout = timeout;
    ticket->deadline = QDeadlineTimer(timeout);
    const QString why = refusal(m_state->details.url);
    if (!why.isEmpty()) {
        ticket->early = Reply{std::nullopt, OPResult::fail(why, std::nullopt, OPResultErrorCode::ACCESS_DENIED)};
        return ticket;
    }
    const std::shared_ptr<ConnectionState> st = m_state;
    QMutexLocker l(&st->mutex);
    if (st->status == ConnectionState::Idle) {
        st->status = ConnectionState::Connecting;
        QMetaObject::invokeMethod(io_context(), [st] { open_socket(st); }, Qt::QueuedConnection);
    }
    while (st->status == ConnectionState::Connecting)
        if (!st->cond.wait(&st->mutex, ticket->deadline)) break;
    if (st->status == ConnectionState::Closed) {
        ticket->early = Reply{std::nullopt, st->close_reason};
        return ticket;
    }
    if (st->status != ConnectionState::Ready) {
        ticket->early = Reply{std::nullopt, timed_out()};
        return ticket;
    }

    ticket->id = message.envelope.value(QStringLiteral("id")).toString();
    auto slot = std::make_shared<ConnectionState::Slot>();
    ticket->slot = slot;
    st->slots[ticket->id] = slot;
    QMetaObject::invokeMethod(io_context(), [st, slot, message = std::move(message)] {
        QWebSocket* ws = st->socket;
        try {
            if (!ws) throw std::runtime_error("no socket");
            wire::write_message(message, [ws](Piece&& p) {
                if (p.text)
                    ws->sendTextMessage(QString::fromUtf8(p.data));
                else
                    ws->sendBinaryMessage(p.data);
            });
        } catch (...) {
            QMutexLocker l2(&st->mutex);
            if (!slot->done) {
                slot->done = true;
                slot->error = OPResult::from_exception(QStringLiteral("Could not send the request"));
                st->slots.erase(message.envelope.value(QStringLiteral("id")).toString());
                st->cond.wakeAll();
            }
        }
    }, Qt::QueuedConnection);
    return ticket;
}

NodeConnection::Reply NodeConnection::finish(const std::shared_ptr<Ticket>& ticket, bool from_now) {
    if (ticket->early) return *ticket->early;
    const std::shared_ptr<ConnectionState>& st = ticket->state;
    const QDeadlineTimer deadline = from_now ? QDeadlineTimer(ticket->timeout) : ticket->deadline;
    QMutexLocker l(&st->mutex);
    ConnectionState::Slot& slot = *ticket->slot;
    while (!slot.done)
        if (!st->cond.wait(&st->mutex, deadline)) break;
    if (!slot.done) {
        st->slots.erase(ticket->id);
        return {std::nullopt, timed_out()};
    }
    if (slot.message) return {std::move(slot.message), OPResult::ok()};
    return {std::nullopt, slot.error};
}

}  // namespace vantoracore::worker
