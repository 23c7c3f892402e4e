#pragma once
// The server side of one WebSocket connection (RFC 6455), on an accepted TCP or TLS socket. The agent's own, so
// that every frame counts against its limits before it is stored: control frames as well as data, fragments
// against the whole message's limit, and an answer the peer does not read holds back the reading of its next
// requests instead of piling up in memory.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <functional>

class QTimer;

namespace vantoracore::agent {

// The close codes this side sends.
enum class WsClose : quint16 { Normal = 1000, Protocol = 1002, BadData = 1007, Policy = 1008, TooBig = 1009 };

struct WsLimits {
    qint64 text_bytes = 4096;    // a whole text message, however many fragments it came in
    qint64 binary_bytes = 4096;  // a whole binary message
    // Control frames a peer may send before it is trusted (set_trusted); one more closes it.
    int untrusted_control_frames = 4;
    // Bytes of the socket's own read buffer: what the peer can have waiting while its reading is held back.
    qint64 read_buffer_bytes = 8192;
    // A text message over its limit is read past and reported (on_too_big) instead of closing the connection.
    bool skip_oversized_text = false;
    // Pending output that has not moved for this long ends the connection: the peer does not read.
    qint64 stalled_ms = 30 * 1000;
};

class WsPeer : public QObject {
public:
    // Takes `tcp` (already connected; a TLS socket already told to start its encryption) as its child.
    WsPeer(QTcpSocket* tcp, WsLimits limits, QObject* parent = nullptr);
    ~WsPeer() override;

    // Every message, whole; text as its UTF-8 bytes (checked).
    std::function<void(const QByteArray& utf8)> on_text;
    std::function<void(QByteArray data)> on_binary;
    // A text message over the limit was read past (skip_oversized_text); nothing of it was kept.
    std::function<void()> on_too_big;
    // Once, when the connection has gone (whichever side ended it). The peer may be deleted (deleteLater) then.
    std::function<void()> on_closed;
    // After the socket wrote bytes: the owner's queue may send more.
    std::function<void()> on_written;
    // False holds back the reading of further frames (call resume() when it may be true again).
    std::function<bool()> may_read;

    void set_limits(const WsLimits& limits);
    void set_trusted() { m_trusted = true; }
    void send_text(const QByteArray& utf8);
    // A binary message of `data` then `more` (written apart: a large `more` goes to the socket without a copy).
    void send_binary(const QByteArray& data, const QByteArray& more = {});
    qint64 bytes_to_write() const;
    // Reads again when it was held back and may_read allows it.
    void resume();
    // Sends a close frame and ends the connection once it is written (or soon, if the peer does not read).
    void close(WsClose code, const QString& reason = {});
    void abort();
    bool is_open() const { return m_state == State::Open; }
    // Reading is held back (may_read said no).
    bool is_held() const { return m_held; }
    // Since the socket last wrote bytes, or output last started: how long the peer has read nothing of it.
    qint64 ms_without_progress() const { return m_last_progress.elapsed(); }
    QHostAddress peer_address() const { return m_address; }
    quint16 peer_port() const { return m_port; }
    QTcpSocket* tcp() const { return m_tcp; }

    // A pong is written only while the socket holds less than this unsent; otherwise it waits (only the latest).
    static constexpr qint64 PONG_ROOM_BYTES = 64 * 1024;

private:
    enum class State { Handshake, Open, Closing, Closed };
    enum class Parse { More, Delivered, Ended };
    void read_more();
    bool handshake();
    Parse frames();
    bool control(quint8 opcode, const QByteArray& payload);
    bool message_done();
    void write_frame(quint8 opcode, const QByteArray& payload, const QByteArray& more = {});
    void flush_pong();
    void check_stall();
    void gone();

    QPointer<QTcpSocket> m_tcp;
    WsLimits m_limits;
    QHostAddress m_address;
    quint16 m_port = 0;
    State m_state = State::Handshake;
    bool m_trusted = false;
    bool m_held = false;
    bool m_reading = false;
    bool m_closed_told = false;
    int m_control_frames = 0;
    QByteArray m_in;
    // The frame being read.
    bool m_have_header = false;
    bool m_fin = false;
    quint8 m_opcode = 0;
    qint64 m_frame_left = 0;
    qint64 m_frame_read = 0;
    quint8 m_mask[4] = {0, 0, 0, 0};
    QByteArray m_control;
    // The message being assembled (data frames); opcode 0 when none.
    quint8 m_message_opcode = 0;
    QByteArray m_message;
    bool m_skipping = false;  // the message is over its limit: its bytes are dropped as they come
    bool m_pong_due = false;
    QByteArray m_pong;
    QElapsedTimer m_last_progress;
    QTimer* m_close_timer = nullptr;
};

}  // namespace vantoracore::agent
