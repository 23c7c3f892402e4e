#include "worker/client_connection.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conf.h"
#include "vantoracore/log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QWebSocket>
#include <QtEndian>

#include <atomic>
#include <cstring>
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

// The socket under a connection, on the io thread: QWebSocket for wss://, and for ws:// (loopback only) a plain
// WebSocket client of our own. QWebSocket copies every message it sends and masks it a byte at a time, which
// made that thread the slowest stage of an upload; this one masks while it builds the frame, 8 bytes at a time.
class WorkerChannel : public QObject {
public:
    using QObject::QObject;
    // on_error and on_disconnected come from the channel's own event handlers, never from inside a call to it:
    // a caller may send or abort while it holds a lock those callbacks take.
    std::function<void()> on_connected, on_written, on_disconnected;
    std::function<void(QByteArray data, bool text)> on_message;
    std::function<void(const QString& why)> on_error;
    // Connects; called once the callbacks are set.
    virtual void start() = 0;
    virtual void send(const Piece& piece) = 0;
    virtual qint64 bytes_to_write() const = 0;
    virtual void abort() = 0;

protected:
    // Both after the current call has returned, in the order asked; nothing once the channel is deleted.
    void tell_error(const QString& why) {
        QMetaObject::invokeMethod(this, [this, why] { if (on_error) on_error(why); }, Qt::QueuedConnection);
    }
    void tell_gone() {
        QMetaObject::invokeMethod(this, [this] { if (on_disconnected) on_disconnected(); }, Qt::QueuedConnection);
    }
};

namespace {

constexpr qint64 MAX_INCOMING_BYTES = 4 * wire::MAX_JSON_BYTES;
// A pong is written only while the socket holds less than this unsent; otherwise only the latest ping waits for
// its answer (RFC 6455 5.5.3), so a peer that pings without reading costs a pong's bytes, not one per ping.
constexpr qint64 PONG_ROOM_BYTES = 64 * 1024;
// What a channel may hold to write: the send queue's mark, then one envelope or piece over it, and a pong.
// QWebSocket answers every ping itself, so past this its connection is closed instead.
constexpr qint64 MAX_UNSENT_BYTES = wire::SendQueue::HIGH_WATER_BYTES + wire::MAX_JSON_BYTES + wire::PIECE_FRAME_BYTES + PONG_ROOM_BYTES;
// Output waiting this long without the peer reading any of it ends the connection.
constexpr qint64 STALLED_MS = 60 * 1000;

// Tests: the most one channel of this process held to write at once.
std::atomic<qint64> g_write_peak{0};
void note_unsent(qint64 bytes) {
    qint64 seen = g_write_peak.load(std::memory_order_relaxed);
    while (bytes > seen && !g_write_peak.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {}
}

// QWebSocket, for TLS (and whatever proxy the application is set to use).
class QtChannel : public WorkerChannel {
public:
    QtChannel(const NodeConnectionDetails& details, QObject* parent)
        : WorkerChannel(parent), m_ws(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this)) {
        QWebSocket* ws = m_ws;
        // Larger than the JSON cap, so an oversized message is still read and answered with a protocol error.
        ws->setMaxAllowedIncomingMessageSize(MAX_INCOMING_BYTES);
        ws->setMaxAllowedIncomingFrameSize(MAX_INCOMING_BYTES);
        // A binary piece goes as one frame: the receiver then takes its bytes as they are instead of joining frames.
        ws->setOutgoingFrameSize(wire::PIECE_FRAME_BYTES);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        if (!details.ca_pem.isEmpty()) conf.setCaCertificates(QSslCertificate::fromData(details.ca_pem, QSsl::Pem));
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        ws->setSslConfiguration(conf);
        const QUrl url = details.url;
        QObject::connect(ws, &QWebSocket::connected, this, [this] { if (on_connected) on_connected(); });
        QObject::connect(ws, &QWebSocket::bytesWritten, this, [this] {
            m_progress.restart();
            if (on_written) on_written();
        });
        QObject::connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            if (on_message) on_message(text.toUtf8(), true);
        });
        QObject::connect(ws, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) {
            if (on_message) on_message(data, false);
        });
        QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) {
            tell_error(m_ws->errorString());
        });
        QObject::connect(ws, &QWebSocket::sslErrors, this, [this, url](const QList<QSslError>& errors) {
            // Ignored only on a proxy connection of a user who ticked network__disable_ssl_check (a proxy that
            // re-signs TLS); anywhere else the connection fails and says why.
            if (CoreConf::skips_certificate_checks_for(url)) {
                m_ws->ignoreSslErrors();
                return;
            }
            QStringList texts;
            for (const QSslError& e : errors) texts << e.errorString();
            if (on_error) on_error(texts.join(QStringLiteral("; ")));
        });
        QObject::connect(ws, &QWebSocket::disconnected, this, [this] {
            m_open = false;
            tell_gone();
        });
        m_url = url;
        // QWebSocket queues a pong for every ping, unbounded: what it holds is checked here instead.
        auto* check = new QTimer(this);
        QObject::connect(check, &QTimer::timeout, this, [this] {
            const qint64 unsent = unsent_bytes();
            if (unsent == 0) m_progress.restart();
            if (over_bound(unsent)) return;
            if (unsent > 0 && m_progress.elapsed() > STALLED_MS)
                drop(QStringLiteral("The Ruzid Ivedur stopped reading this connection"));
            else if (m_open && unsent < wire::SendQueue::HIGH_WATER_BYTES && on_written)
                on_written();  // the queue goes on even if no socket signal told of the room
        });
        check->start(100);
        m_progress.start();
        QObject::connect(ws, &QWebSocket::connected, this, [this] { m_open = true; });
    }
    void start() override {
        m_ws->open(QNetworkRequest(m_url));
        // QWebSocket tells of bytes when they are encrypted; the network taking them is its socket's signal.
        if (auto* tls = m_ws->findChild<QSslSocket*>()) {
            QObject::connect(tls, &QSslSocket::encryptedBytesWritten, this, [this] {
                m_progress.restart();
                if (on_written) on_written();
            });
            // Every batch read may be pings, each queuing a pong: the bound is checked as they come as well, since
            // a loaded machine can hold the timer back while the reads go on (68 MiB held once, the bound 21).
            QObject::connect(tls, &QSslSocket::readyRead, this, [this] { over_bound(unsent_bytes()); });
        }
    }
    void send(const Piece& piece) override {
        if (piece.text)
            m_ws->sendTextMessage(QString::fromUtf8(piece.data));
        else
            m_ws->sendBinaryMessage(piece.whole());
    }
    // The encrypted bytes too, so the send queue's mark holds over TLS as well.
    qint64 bytes_to_write() const override { return unsent_bytes(); }
    void abort() override { m_ws->abort(); }

private:
    // Under TLS, QWebSocket's bytesToWrite() is only what waits to be encrypted; what is encrypted and unsent
    // (every pong among it) is its socket's, a child of it.
    qint64 unsent_bytes() const {
        qint64 n = m_ws->bytesToWrite();
        if (const auto* tls = m_ws->findChild<QSslSocket*>()) n = std::max(n, tls->bytesToWrite() + tls->encryptedBytesToWrite());
        return n;
    }
    void drop(const QString& why) {
        tell_error(why);
        m_ws->abort();
    }
    // Past what the client may hold to write: the connection is dropped. Notes the peak either way.
    bool over_bound(qint64 unsent) {
        note_unsent(unsent);
        if (unsent <= MAX_UNSENT_BYTES) return false;
        drop(QStringLiteral("The Ruzid Ivedur sent more than it read back (%1 MiB left to write to it)").arg(unsent >> 20));
        return true;
    }

    QWebSocket* m_ws;
    QUrl m_url;
    bool m_open = false;
    QElapsedTimer m_progress;  // since the socket last wrote, or held nothing
};

// RFC 6455's client side over a plain TCP socket: the upgrade, masked frames out, whole messages in (fragments
// joined, at most MAX_INCOMING_BYTES), pings answered, the close handshake.
class LoopbackChannel : public WorkerChannel {
public:
    LoopbackChannel(const QUrl& url, QObject* parent) : WorkerChannel(parent), m_tcp(new QTcpSocket(this)) {
        // Loopback never goes through a proxy.
        m_tcp->setProxy(QNetworkProxy::NoProxy);
        QByteArray nonce(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
        m_key = nonce.toBase64();
        const QByteArray host = url.host().toUtf8();
        const int port = url.port(80);
        QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
        if (path.isEmpty()) path = "/";
        m_request = "GET " + path + " HTTP/1.1\r\nHost: " + (host.contains(':') ? "[" + host + "]" : host) + ":" +
                    QByteArray::number(port) + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + m_key +
                    "\r\nSec-WebSocket-Version: 13\r\n\r\n";
        QObject::connect(m_tcp, &QTcpSocket::connected, this, [this] { m_tcp->write(m_request); });
        QObject::connect(m_tcp, &QTcpSocket::readyRead, this, [this] { read_more(); });
        QObject::connect(m_tcp, &QTcpSocket::bytesWritten, this, [this] {
            m_progress.restart();
            flush_pong();
            if (m_open && on_written) on_written();
        });
        QObject::connect(m_tcp, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            tell_error(m_tcp->errorString());
        });
        QObject::connect(m_tcp, &QTcpSocket::disconnected, this, [this] { gone(); });
        m_host = url.host();
        m_port = static_cast<quint16>(port);
        // A peer that reads nothing of what waits for it (pongs included) for the limit ends the connection.
        auto* check = new QTimer(this);
        QObject::connect(check, &QTimer::timeout, this, [this] {
            if (m_open && (m_tcp->bytesToWrite() > 0 || m_pong_due) && m_progress.elapsed() > STALLED_MS)
                fail(QStringLiteral("The Ruzid Ivedur stopped reading this connection"));
        });
        check->start(1000);
        m_progress.start();
    }
    void start() override {
        m_tcp->connectToHost(m_host, m_port);
        // A refused connection ends in the error alone, with no disconnected signal of a socket never connected.
        QObject::connect(m_tcp, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_tcp->state() == QAbstractSocket::UnconnectedState) gone();
        }, Qt::QueuedConnection);
    }
    void send(const Piece& piece) override {
        write_frame(piece.text ? 0x1 : 0x2, piece.data.constData(), piece.data.size(), piece.body.constData(), piece.body.size());
    }
    qint64 bytes_to_write() const override { return m_tcp->bytesToWrite(); }
    void abort() override {
        // Ended here, not cut by the peer: a frame being read is no message left unfinished.
        m_head.clear();
        m_in_payload = false;
        m_message.clear();
        m_tcp->abort();
        gone();
    }

private:
    void fail(const QString& why) {
        tell_error(why);
        abort();
    }
    // Reading stops at once; the owner hears of it after the current call (it may hold its lock now).
    void gone() {
        if (m_gone) return;
        m_gone = true;
        m_open = false;
        m_pong_due = false;
        if (m_in_payload || !m_head.isEmpty() || !m_message.isEmpty())
            tell_error(QStringLiteral("The Ruzid Ivedur closed the connection in the middle of a message"));
        tell_gone();
    }
    void flush_pong() {
        if (!m_pong_due || !m_open || m_tcp->bytesToWrite() >= PONG_ROOM_BYTES) return;
        m_pong_due = false;
        write_frame(0xA, m_pong.constData(), m_pong.size());
    }

    // One frame of `n` bytes of `data` then `m` of `more`, masked as they are copied into it.
    void write_frame(quint8 opcode, const char* data, qint64 n, const char* more = nullptr, qint64 m = 0) {
        if (!m_open) return;
        const qint64 first = n;
        n += m;
        const int len_bytes = n < 126 ? 0 : n < 65536 ? 2 : 8;
        QByteArray frame(2 + len_bytes + 4 + n, Qt::Uninitialized);
        auto* out = reinterpret_cast<uchar*>(frame.data());
        out[0] = static_cast<uchar>(0x80 | opcode);
        if (len_bytes == 0) {
            out[1] = static_cast<uchar>(0x80 | n);
        } else if (len_bytes == 2) {
            out[1] = 0x80 | 126;
            qToBigEndian<quint16>(static_cast<quint16>(n), out + 2);
        } else {
            out[1] = 0x80 | 127;
            qToBigEndian<quint64>(static_cast<quint64>(n), out + 2);
        }
        uchar* mask = out + 2 + len_bytes;
        const quint32 key = QRandomGenerator::global()->generate();
        std::memcpy(mask, &key, 4);
        uchar* payload = mask + 4;
        mask_into(payload, data, first, mask, 0);
        if (m > 0) mask_into(payload + first, more, m, mask, first);
        // Output that starts now has not stalled yet.
        if (m_tcp->bytesToWrite() == 0) m_progress.restart();
        m_tcp->write(frame);
        note_unsent(m_tcp->bytesToWrite());
    }

    // Copies `n` bytes masked with the key's bytes from `phase` on, 8 at a time.
    static void mask_into(uchar* out, const char* in, qint64 n, const uchar mask[4], qint64 phase) {
        quint64 wide;
        for (int i = 0; i < 8; ++i) reinterpret_cast<uchar*>(&wide)[i] = mask[(phase + i) & 3];
        qint64 i = 0;
        for (; i + 8 <= n; i += 8) {
            quint64 v;
            std::memcpy(&v, in + i, 8);
            v ^= wide;
            std::memcpy(out + i, &v, 8);
        }
        for (; i < n; ++i) out[i] = static_cast<uchar>(in[i]) ^ mask[(phase + i) & 3];
    }

    // Bytes left over from the upgrade's answer come first, then the socket's.
    qint64 available() const { return m_in.size() - m_in_at + m_tcp->bytesAvailable(); }
    void take(char* into, qint64 n) {
        const qint64 buffered = std::min<qint64>(n, m_in.size() - m_in_at);
        if (buffered > 0) {
            std::memcpy(into, m_in.constData() + m_in_at, static_cast<size_t>(buffered));
            m_in_at += buffered;
            if (m_in_at == m_in.size()) {
                m_in.clear();
                m_in_at = 0;
            }
        }
        if (n > buffered) m_tcp->read(into + buffered, n - buffered);
    }

    void read_more() {
        if (!m_open) {
            m_in.append(m_tcp->readAll());
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_in.size() > 8192) fail(QStringLiteral("The Ruzid Ivedur's answer to the connection is not a WebSocket upgrade"));
                return;
            }
            if (!upgraded(m_in.left(end))) return fail(QStringLiteral("The Ruzid Ivedur's answer to the connection is not a WebSocket upgrade"));
            m_in_at = end + 4;
            if (m_in_at == m_in.size()) {
                m_in.clear();
                m_in_at = 0;
            }
            m_open = true;
            if (on_connected) on_connected();
        }
        const QPointer<LoopbackChannel> self(this);
        while (self && m_open) {
            if (!m_in_payload) {
                // The header: 2 bytes, then the length's own (server frames carry no mask).
                const qsizetype want = m_head.size() < 2 ? 2 : 2 + ((m_head[1] & 0x7f) == 126 ? 2 : (m_head[1] & 0x7f) == 127 ? 8 : 0);
                if (m_head.size() < want) {
                    const qint64 n = std::min<qint64>(want - m_head.size(), available());
                    if (n <= 0) break;
                    const qsizetype at = m_head.size();
                    m_head.resize(at + n);
                    take(m_head.data() + at, n);
                    continue;
                }
                const auto* p = reinterpret_cast<const uchar*>(m_head.constData());
                m_fin = p[0] & 0x80;
                m_opcode = p[0] & 0x0f;
                if ((p[0] & 0x70) || (p[1] & 0x80)) return fail(QStringLiteral("The Ruzid Ivedur sent a malformed frame"));
                const quint8 len7 = p[1] & 0x7f;
                if (want == 2 && (len7 == 126 || len7 == 127)) continue;  // the length's own bytes are next
                quint64 len = len7;
                if (len7 == 126) len = qFromBigEndian<quint16>(p + 2);
                if (len7 == 127) len = qFromBigEndian<quint64>(p + 2);
                const bool control = m_opcode & 0x08;
                if (control && (!m_fin || len > 125)) return fail(QStringLiteral("The Ruzid Ivedur sent a malformed frame"));
                if (!control && (m_opcode > 0x2 || (m_opcode == 0x0) != (m_message_opcode != 0)))
                    return fail(QStringLiteral("The Ruzid Ivedur sent a malformed frame"));
                if (len > static_cast<quint64>(MAX_INCOMING_BYTES) || static_cast<qint64>(len) + m_message.size() > MAX_INCOMING_BYTES)
                    return fail(QStringLiteral("The Ruzid Ivedur sent a message larger than %1 MiB").arg(MAX_INCOMING_BYTES >> 20));
                m_head.clear();
                m_payload = QByteArray(static_cast<qsizetype>(len), Qt::Uninitialized);
                m_got = 0;
                m_in_payload = true;
            }
            // The payload goes from the socket's buffer straight into its message.
            const qint64 n = std::min<qint64>(m_payload.size() - m_got, available());
            if (n > 0) {
                take(m_payload.data() + m_got, n);
                m_got += n;
            }
            if (m_got < m_payload.size()) break;
            m_in_payload = false;
            QByteArray payload = std::exchange(m_payload, {});
            if (m_opcode & 0x08) {
                if (m_opcode == 0x9) {
                    // Only the latest ping is answered while earlier pongs are still unsent.
                    m_pong = std::move(payload);
                    m_pong_due = true;
                    flush_pong();
                } else if (m_opcode == 0x8) {
                    write_frame(0x8, payload.constData(), std::min<qint64>(2, payload.size()));
                    m_open = false;
                    m_pong_due = false;
                    m_tcp->disconnectFromHost();
                }
                continue;
            }
            if (m_opcode != 0x0) m_message_opcode = m_opcode;
            if (!m_fin) {
                m_message.append(payload);
                continue;
            }
            const bool text = m_message_opcode == 0x1;
            m_message_opcode = 0;
            // A message of one frame, the usual case, goes on as it was read.
            QByteArray whole = m_message.isEmpty() ? std::move(payload) : std::exchange(m_message, {}) + payload;
            if (on_message) on_message(std::move(whole), text);
        }
    }

    bool upgraded(const QByteArray& head) const {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        if (status.size() < 2 || !status[0].startsWith("HTTP/1.1") || status[1] != "101") return false;
        const QByteArray expected =
            QCryptographicHash::hash(m_key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "sec-websocket-accept") return line.mid(colon + 1).trimmed() == expected;
        }
        return false;
    }

    QTcpSocket* m_tcp;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_key, m_request;
    QByteArray m_in;  // the rest of the upgrade's answer, read from m_in_at
    qsizetype m_in_at = 0;
    QByteArray m_head, m_payload, m_message;
    qint64 m_got = 0;
    bool m_in_payload = false;
    bool m_fin = false;
    quint8 m_opcode = 0;
    quint8 m_message_opcode = 0;
    bool m_open = false;
    bool m_gone = false;
    bool m_pong_due = false;
    QByteArray m_pong;
    QElapsedTimer m_progress;  // since the socket last wrote, or output last started
};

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
    QPointer<WorkerChannel> socket;  // io thread only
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
    void on_piece(Piece piece) {
        std::vector<Assembler::Event> events;
        try {
            events = assembler.feed(std::move(piece));
        } catch (...) {
            {
                QMutexLocker l(&mutex);
                close_locked(OPResult::from_exception(QStringLiteral("Could not store a Ruzid Ivedur answer")));
            }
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
    const QUrl url = st->details.url;
    WorkerChannel* ws = url.scheme().toLower() == QLatin1String("wss")
                            ? static_cast<WorkerChannel*>(new QtChannel(st->details, io_context()))
                            : new LoopbackChannel(url, io_context());
    st->socket = ws;
    // Requests go out whole and in the order they were started, while the socket holds less than the queue's mark:
    // a worker that reads slowly keeps the rest where it already was (the callers' blobs), not copied into the socket.
    st->queue = std::make_unique<wire::SendQueue>([ws](Piece&& p) { ws->send(p); }, [ws] { return ws->bytes_to_write(); },
                                                  nullptr, wire::SendQueue::Order::Whole);
    std::weak_ptr<ConnectionState> weak = st;
    ws->on_written = [weak] {
        if (const auto s = weak.lock())
            if (s->queue) s->queue->pump();
    };
    ws->on_connected = [weak, ws] {
        const auto s = weak.lock();
        if (!s) return;
        // app_pid: a local agent lives as long as some application that uses it does.
        const QJsonObject hello{{QStringLiteral("type"), QStringLiteral("Hello")},
                                {QStringLiteral("proto"), wire::PROTO},
                                {QStringLiteral("token"), QString::fromLatin1(s->details.token)},
                                {QStringLiteral("app_pid"), static_cast<double>(QCoreApplication::applicationPid())}};
        ws->send(Piece{true, wire::to_json_bytes(hello)});
    };
    ws->on_message = [weak, ws](QByteArray data, bool text) {
        const auto s = weak.lock();
        if (!s) return;
        QMutexLocker l(&s->mutex);
        if (s->status == ConnectionState::Connecting) {
            QJsonParseError parsed;
            const QJsonDocument doc = text ? QJsonDocument::fromJson(data, &parsed) : QJsonDocument();
            const QJsonObject o = doc.object();
            const bool hello = text && parsed.error == QJsonParseError::NoError && doc.isObject() &&
                               o.value(QStringLiteral("type")).toString() == QLatin1String("Hello");
            const OPResult r = wire::answer_result(o);
            if (hello && r.success) {
                s->status = ConnectionState::Ready;
                s->cond.wakeAll();
                return;
            }
            if (hello)
                s->close_locked(OPResult::fail(QStringLiteral("The Ruzid Ivedur refused the connection"), r.msg,
                                               OPResultErrorCode::ACCESS_DENIED));
            else
                s->close_locked(wire::protocol_error(
                    !text ? QStringLiteral("The Ruzid Ivedur answered the connection with binary data instead of its hello")
                    : parsed.error != QJsonParseError::NoError || !doc.isObject()
                        ? QStringLiteral("The Ruzid Ivedur's answer to the connection is not readable JSON")
                        : QStringLiteral("The Ruzid Ivedur answered the connection with something other than its hello")));
            // The socket's callbacks take this lock: it is released first.
            l.unlock();
            ws->abort();
            return;
        }
        l.unlock();
        s->on_piece(Piece{text, std::move(data)});
    };
    ws->on_error = [weak](const QString& why) {
        if (const auto s = weak.lock()) {
            QMutexLocker l(&s->mutex);
            s->last_socket_error = why;
        }
    };
    ws->on_disconnected = [weak, ws] {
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
    };
    ws->start();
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
        try {
            if (!st->socket || !st->queue) throw std::runtime_error("no socket");
            st->queue->push(message);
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

namespace vantoracore::testing {

qint64 take_worker_write_peak() { return worker::g_write_peak.exchange(0); }

}  // namespace vantoracore::testing
