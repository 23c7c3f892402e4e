#include "ws_peer.h"

#include <QCryptographicHash>
#include <QList>
#include <QTcpSocket>
#include <QTimer>
#include <QUtf8StringView>

#include <algorithm>
#include <cstring>

namespace vantoracore::agent {

namespace {

// What is read from the socket at a time: headers and control frames fit, a payload goes on into its message.
constexpr qint64 READ_CHUNK_BYTES = 64 * 1024;
// A handshake is a few hundred bytes; more than this without its end is not one.
constexpr qsizetype MAX_HANDSHAKE_BYTES = 8192;
constexpr int CLOSE_GRACE_MS = 2000;
constexpr int STALL_CHECK_MS = 1000;

enum Op : quint8 { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// Unmasks `n` bytes that start `phase` bytes into their frame's payload, eight at a time.
void unmask(char* p, qint64 n, const quint8 mask[4], qint64 phase) {
    quint8 wide[8];
    for (int i = 0; i < 8; ++i) wide[i] = mask[(phase + i) & 3];
    quint64 m;
    std::memcpy(&m, wide, 8);
    qint64 i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 v;
        std::memcpy(&v, p + i, 8);
        v ^= m;
        std::memcpy(p + i, &v, 8);
    }
    for (; i < n; ++i) p[i] = static_cast<char>(p[i] ^ mask[(phase + i) & 3]);
}

QByteArray header_value(const QList<QByteArray>& lines, const QByteArray& name) {
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name) return line.mid(colon + 1).trimmed();
    }
    return {};
}

bool has_token(const QByteArray& value, const QByteArray& token) {
    for (const QByteArray& t : value.split(','))
        if (t.trimmed().toLower() == token) return true;
    return false;
}

}  // namespace

WsPeer::WsPeer(QTcpSocket* tcp, WsLimits limits, QObject* parent) : QObject(parent), m_tcp(tcp), m_limits(limits) {
    tcp->setParent(this);
    m_address = tcp->peerAddress();
    m_port = tcp->peerPort();
    tcp->setReadBufferSize(m_limits.read_buffer_bytes);
    m_last_progress.start();
    connect(tcp, &QTcpSocket::readyRead, this, [this] { read_more(); });
    connect(tcp, &QTcpSocket::bytesWritten, this, [this] {
        m_last_progress.restart();
        flush_pong();
        if (on_written && m_state == State::Open) on_written();
    });
    connect(tcp, &QTcpSocket::disconnected, this, [this] { gone(); });
    auto* stall = new QTimer(this);
    connect(stall, &QTimer::timeout, this, [this] { check_stall(); });
    stall->start(STALL_CHECK_MS);
    if (tcp->state() != QAbstractSocket::ConnectedState) QTimer::singleShot(0, this, [this] { gone(); });
    else if (tcp->bytesAvailable() > 0) QTimer::singleShot(0, this, [this] { read_more(); });
}

WsPeer::~WsPeer() {
    on_closed = nullptr;
    if (m_tcp) m_tcp->disconnect(this);
}

void WsPeer::set_limits(const WsLimits& limits) {
    m_limits = limits;
    if (m_tcp) m_tcp->setReadBufferSize(limits.read_buffer_bytes);
}

qint64 WsPeer::bytes_to_write() const { return m_tcp ? m_tcp->bytesToWrite() : 0; }

void WsPeer::send_text(const QByteArray& utf8) {
    if (m_state == State::Open) write_frame(Text, utf8);
}

void WsPeer::send_binary(const QByteArray& data, const QByteArray& more) {
    if (m_state == State::Open) write_frame(Binary, data, more);
}

void WsPeer::write_frame(quint8 opcode, const QByteArray& payload, const QByteArray& more) {
    if (!m_tcp) return;
    // Output that starts now has not stalled yet.
    if (m_tcp->bytesToWrite() == 0) m_last_progress.restart();
    QByteArray head;
    head.reserve(10 + (more.isEmpty() ? 0 : payload.size()));
    head.append(static_cast<char>(0x80 | opcode));
    const quint64 n = static_cast<quint64>(payload.size() + more.size());
    if (n < 126) {
        head.append(static_cast<char>(n));
    } else if (n < 65536) {
        head.append(static_cast<char>(126));
        head.append(static_cast<char>(n >> 8));
        head.append(static_cast<char>(n & 0xff));
    } else {
        head.append(static_cast<char>(127));
        for (int i = 7; i >= 0; --i) head.append(static_cast<char>((n >> (8 * i)) & 0xff));
    }
    if (!more.isEmpty()) {
        // A piece's header joins the frame's; its part goes to the socket as it is (shared, not copied).
        head.append(payload);
        m_tcp->write(head);
        m_tcp->write(more);
        return;
    }
    m_tcp->write(head);
    if (!payload.isEmpty()) m_tcp->write(payload);
}

void WsPeer::flush_pong() {
    if (!m_pong_due || m_state != State::Open || bytes_to_write() >= PONG_ROOM_BYTES) return;
    m_pong_due = false;
    write_frame(Pong, m_pong);
}

void WsPeer::resume() {
    if (m_held && !m_reading) read_more();
}

void WsPeer::close(WsClose code, const QString& reason) {
    if (m_state == State::Closing || m_state == State::Closed) return;
    if (m_state == State::Open) {
        QByteArray payload;
        const auto c = static_cast<quint16>(code);
        payload.append(static_cast<char>(c >> 8));
        payload.append(static_cast<char>(c & 0xff));
        payload.append(reason.toUtf8().left(120));
        write_frame(Close, payload);
    }
    m_state = State::Closing;
    m_in.clear();
    m_message.clear();
    m_pong_due = false;
    if (!m_tcp) return gone();
    // Written, then closed; a peer that does not read does not hold it open.
    m_close_timer = new QTimer(this);
    m_close_timer->setSingleShot(true);
    connect(m_close_timer, &QTimer::timeout, this, [this] { abort(); });
    m_close_timer->start(CLOSE_GRACE_MS);
    m_tcp->disconnectFromHost();
}

void WsPeer::abort() {
    if (m_tcp) m_tcp->abort();
    gone();
}

void WsPeer::gone() {
    if (m_closed_told) return;
    m_closed_told = true;
    m_state = State::Closed;
    m_in.clear();
    m_message.clear();
    if (on_closed) on_closed();
}

void WsPeer::check_stall() {
    if (m_state != State::Open) return;
    if ((bytes_to_write() > 0 || m_pong_due) && m_last_progress.elapsed() > m_limits.stalled_ms) abort();
}

void WsPeer::read_more() {
    if (m_reading) return;
    m_reading = true;
    const QPointer<WsPeer> self(this);
    for (;;) {
        if (m_state == State::Closing || m_state == State::Closed) {
            if (m_tcp) m_tcp->read(m_tcp->bytesAvailable());  // what it sends after the end counts for nothing
            break;
        }
        if (m_state == State::Open && may_read && !may_read()) {
            m_held = true;
            break;
        }
        m_held = false;
        if (m_state == State::Handshake) {
            if (handshake()) continue;
            if (m_state != State::Handshake) continue;
        } else {
            const Parse p = frames();
            if (!self) return;
            if (p == Parse::Ended) break;
            if (p == Parse::Delivered) continue;
        }
        if (!m_tcp || m_tcp->bytesAvailable() <= 0) break;
        m_in.append(m_tcp->read(std::max<qint64>(0, READ_CHUNK_BYTES - m_in.size())));
    }
    if (self) m_reading = false;
}

bool WsPeer::handshake() {
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_in.size() > MAX_HANDSHAKE_BYTES) {
            m_tcp->write("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            close(WsClose::Protocol);
        }
        return false;
    }
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    m_in.remove(0, end + 4);
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    const QByteArray key = header_value(lines, "sec-websocket-key");
    const bool upgrade = request.size() == 3 && request[0] == "GET" && request[2].startsWith("HTTP/1.1") &&
                         has_token(header_value(lines, "upgrade"), "websocket") &&
                         has_token(header_value(lines, "connection"), "upgrade") &&
                         QByteArray::fromBase64(key).size() == 16;
    if (!upgrade) {
        m_tcp->write("HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        close(WsClose::Protocol);
        return false;
    }
    if (header_value(lines, "sec-websocket-version") != "13") {
        m_tcp->write("HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        close(WsClose::Protocol);
        return false;
    }
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    m_tcp->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                 accept + "\r\n\r\n");
    m_state = State::Open;
    return true;
}

// Reads frames from m_in until it needs more bytes, a whole message went to its receiver (the caller asks
// may_read again) or the connection ended.
WsPeer::Parse WsPeer::frames() {
    const QPointer<WsPeer> self(this);
    while (m_state == State::Open) {
        if (!m_have_header) {
            if (m_in.size() < 2) return Parse::More;
            const auto b0 = static_cast<quint8>(m_in[0]), b1 = static_cast<quint8>(m_in[1]);
            const bool fin = b0 & 0x80;
            const quint8 opcode = b0 & 0x0f;
            if (b0 & 0x70) return close(WsClose::Protocol, QStringLiteral("Reserved bits set")), Parse::Ended;
            // Frames from a client are masked (RFC 6455, 5.1).
            if (!(b1 & 0x80)) return close(WsClose::Protocol, QStringLiteral("Unmasked frame")), Parse::Ended;
            const quint8 len7 = b1 & 0x7f;
            const qsizetype head = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
            if (m_in.size() < head) return Parse::More;
            quint64 len = len7;
            if (len7 == 126) {
                len = (quint64(quint8(m_in[2])) << 8) | quint8(m_in[3]);
            } else if (len7 == 127) {
                len = 0;
                for (int i = 0; i < 8; ++i) len = (len << 8) | quint8(m_in[2 + i]);
                if (len >> 63) return close(WsClose::Protocol, QStringLiteral("Bad length")), Parse::Ended;
            }
            const bool is_control = opcode & 0x08;
            if (is_control) {
                if (opcode != Close && opcode != Ping && opcode != Pong)
                    return close(WsClose::Protocol, QStringLiteral("Unknown opcode")), Parse::Ended;
                if (!fin || len > 125) return close(WsClose::Protocol, QStringLiteral("Bad control frame")), Parse::Ended;
                if (!m_trusted && ++m_control_frames > m_limits.untrusted_control_frames)
                    return close(WsClose::Policy, QStringLiteral("Too many control frames")), Parse::Ended;
            } else {
                if (opcode != Continuation && opcode != Text && opcode != Binary)
                    return close(WsClose::Protocol, QStringLiteral("Unknown opcode")), Parse::Ended;
                if ((opcode == Continuation) != (m_message_opcode != 0))
                    return close(WsClose::Protocol, QStringLiteral("Bad fragment")), Parse::Ended;
                const quint8 kind = opcode == Continuation ? m_message_opcode : opcode;
                const qint64 limit = kind == Text ? m_limits.text_bytes : m_limits.binary_bytes;
                // The whole message counts, before any of this frame is kept.
                if (!m_skipping && (len > static_cast<quint64>(limit) || static_cast<qint64>(len) + m_message.size() > limit)) {
                    if (kind != Text || !m_limits.skip_oversized_text)
                        return close(WsClose::TooBig, QStringLiteral("Message too big")), Parse::Ended;
                    m_skipping = true;
                    m_message = QByteArray();
                }
                m_message_opcode = kind;
                // A binary piece is at most one frame of a few bytes over 1 MiB: room for it at once.
                if (kind == Binary && !m_skipping) m_message.reserve(m_message.size() + static_cast<qsizetype>(len));
            }
            m_fin = fin;
            m_opcode = opcode;
            m_frame_left = static_cast<qint64>(len);
            m_frame_read = 0;
            for (int i = 0; i < 4; ++i) m_mask[i] = static_cast<quint8>(m_in[head - 4 + i]);
            m_in.remove(0, head);
            m_have_header = true;
        }
        const qint64 n = std::min<qint64>(m_frame_left, m_in.size());
        const bool keep = !m_skipping || (m_opcode & 0x08);
        QByteArray& into = (m_opcode & 0x08) ? m_control : m_message;
        if (keep && n > 0) {
            const qsizetype at = into.size();
            into.append(m_in.constData(), n);
            unmask(into.data() + at, n, m_mask, m_frame_read);
        }
        m_in.remove(0, n);
        m_frame_read += n;
        m_frame_left -= n;
        // The rest of a payload goes from the socket straight into its message, without a copy on the way.
        if (keep && m_frame_left > 0 && m_in.isEmpty() && m_tcp && m_tcp->bytesAvailable() > 0) {
            const qint64 want = std::min<qint64>(m_frame_left, m_tcp->bytesAvailable());
            const qsizetype at = into.size();
            into.resize(at + want);
            const qint64 got = std::max<qint64>(0, m_tcp->read(into.data() + at, want));
            into.resize(at + got);
            unmask(into.data() + at, got, m_mask, m_frame_read);
            m_frame_read += got;
            m_frame_left -= got;
        }
        if (m_frame_left > 0) return Parse::More;
        m_have_header = false;
        if (m_opcode & 0x08) {
            const QByteArray payload = std::exchange(m_control, {});
            if (!control(m_opcode, payload)) return Parse::Ended;
            continue;
        }
        if (m_fin && m_skipping) {
            m_skipping = false;
            m_message_opcode = 0;
            if (on_too_big) on_too_big();
            return self && m_state == State::Open ? Parse::Delivered : Parse::Ended;
        }
        if (m_fin) {
            const bool open = message_done();
            return self && open ? Parse::Delivered : Parse::Ended;
        }
    }
    return Parse::Ended;
}

bool WsPeer::control(quint8 opcode, const QByteArray& payload) {
    if (opcode == Close) {
        if (payload.size() == 1) return close(WsClose::Protocol), false;
        // The peer's close is answered with its own code, then the connection ends; a code no endpoint may send
        // (RFC 6455 7.4: below 1000, 1004-1006, 1015, 1016-2999 unassigned, 5000 and up) is answered 1002, a reason
        // that is not UTF-8 1007. No code at all is answered with none.
        if (payload.size() >= 2) {
            const int code = (static_cast<quint8>(payload.at(0)) << 8) | static_cast<quint8>(payload.at(1));
            const bool valid = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
            if (!valid) return close(WsClose::Protocol, QStringLiteral("Bad close code")), false;
            if (!QUtf8StringView(payload.mid(2)).isValidUtf8())
                return close(WsClose::BadData, QStringLiteral("Close reason is not UTF-8")), false;
        }
        if (m_state == State::Open) {
            write_frame(Close, payload.left(2));
            m_state = State::Closing;
            m_in.clear();
            m_message.clear();
            if (m_tcp) {
                m_close_timer = new QTimer(this);
                m_close_timer->setSingleShot(true);
                connect(m_close_timer, &QTimer::timeout, this, [this] { abort(); });
                m_close_timer->start(CLOSE_GRACE_MS);
                m_tcp->disconnectFromHost();
            }
        }
        return false;
    }
    if (opcode == Ping) {
        // Only the latest ping is answered while earlier pongs are still unsent (RFC 6455, 5.5.3).
        m_pong = payload;
        m_pong_due = true;
        flush_pong();
    }
    return true;
}

bool WsPeer::message_done() {
    const quint8 kind = m_message_opcode;
    QByteArray data = std::exchange(m_message, {});
    m_message_opcode = 0;
    if (kind == Text) {
        if (!QUtf8StringView(data).isValidUtf8()) return close(WsClose::BadData, QStringLiteral("Text is not UTF-8")), false;
        if (on_text) on_text(data);
    } else if (on_binary) {
        on_binary(std::move(data));
    }
    return m_state == State::Open;
}

}  // namespace vantoracore::agent
