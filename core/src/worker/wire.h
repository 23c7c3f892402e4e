#pragma once
// The worker protocol's framing, shared by the client, the agent and the session process.
//
// A message is a text piece (the JSON envelope, with "blobs": [{name, size, sha256 hex}]) followed by each
// blob in binary pieces of at most BLOB_PART_BYTES. A binary piece starts with a header naming its message and
// place: u16 id length | id (UTF-8) | u32 blob index | u64 offset (all big-endian), then the bytes. Pieces of
// different messages may interleave; the pieces of one blob come in order. On a WebSocket each piece is one
// message; on the agent<->session pipes each piece is a frame: u8 kind (0 text, 1 binary) | u32 length | data.
#include "vantoracore/api_def.h"
#include "vantoracore/op_result.h"
#include "worker/session_server.h"

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vantoracore::wire {

using worker::WireMessage;

constexpr int PROTO = 1;
constexpr qint64 MAX_JSON_BYTES = 16LL << 20;
constexpr qint64 MAX_BLOB_BYTES = 2LL << 30;
constexpr qint64 BLOB_PART_BYTES = 1LL << 20;
// A binary piece: the part, its header and an id of at most this many bytes.
constexpr int MAX_ID_BYTES = 128;
// The WebSocket frame size each side sends with: a whole binary piece fits one frame.
constexpr qint64 PIECE_FRAME_BYTES = 2 + MAX_ID_BYTES + 12 + BLOB_PART_BYTES;
constexpr int HELLO_TIMEOUT_MS = 5000;
// Messages with blobs still arriving, per connection: each holds open files.
constexpr int MAX_PENDING_MESSAGES = 64;
inline const QString URL_PATH = QStringLiteral("/vnt/v1");

// SHA-256 through OpenSSL, which runs several times faster than QCryptographicHash on every CPU we met (Qt's own
// code uses no vector or SHA instructions): every blob and every file on the transfer road is hashed with it.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const char* data, qint64 size);
    void add(const QByteArray& bytes) { add(bytes.constData(), bytes.size()); }
    // The raw digest; ends the hash (empty when the library failed, which no expected digest matches).
    QByteArray result();
    // Takes over another hash's state, as if the same bytes had been added here.
    void copy_from(const Sha256& other);
    static QByteArray of(const char* data, qint64 size);
    static QByteArray of(const QByteArray& bytes) { return of(bytes.constData(), bytes.size()); }

private:
    struct Ctx;
    std::unique_ptr<Ctx> m_ctx;
};

// The private 0700 folder received blobs go to; made on first use under the system's temp folder unless a
// process set its own (workers use their home's private tmp).
QString blob_dir();
void set_blob_dir(const QString& dir);

// A blob over an existing file: size and sha256 read from it. With remove_when_done the file goes with the
// last copy of the blob. Throws CoreError(OSError) when the file cannot be read.
Blob file_blob(const QString& name, const QString& path, bool remove_when_done);
// The bytes written to a new file in blob_dir(), removed with the last copy of the blob.
Blob bytes_blob(const QString& name, const QByteArray& bytes);
// The bytes sent from memory (no file): a file chunk, whose bytes are in memory anyway. `sha256`: their digest
// when the caller has it already.
Blob memory_blob(const QString& name, const QByteArray& bytes, QByteArray sha256 = {});

struct Piece {
    bool text = true;
    QByteArray data;
    // A binary piece from a PieceSource: the part's bytes after the header in `data`, kept apart (shared with the
    // blob or the read) so that no MiB is copied only to join them; a sink writes both, or joins them (whole()).
    QByteArray body;
    QByteArray whole() const { return body.isEmpty() ? data : data + body; }
};

// The envelope as sent: the message's envelope with its "blobs" list filled from the blobs.
QJsonObject envelope_with_blobs(const WireMessage& message);
// Sends a message as pieces: the envelope, then each blob in parts read from its file. Throws CoreError(OSError)
// when a blob's file cannot be read (before anything was sent when the file is missing).
void write_message(const WireMessage& message, const std::function<void(Piece&&)>& sink);

// A message's pieces one at a time, its blobs read from their files as it goes.
class PieceSource {
public:
    // Throws CoreError(OSError) when a blob's file cannot be opened.
    explicit PieceSource(const WireMessage& message);
    ~PieceSource();
    PieceSource(const PieceSource&) = delete;
    PieceSource& operator=(const PieceSource&) = delete;
    // The next piece; none when the message is sent. Throws CoreError(OSError) when a file cannot be read.
    std::optional<Piece> next();
    QString id() const { return QString::fromUtf8(m_id); }
    // Bytes of blobs held in memory (not in files) not yet given out as pieces.
    qint64 in_memory_left() const;

private:
    WireMessage m_message;
    std::vector<std::unique_ptr<QFile>> m_files;  // null for a blob held in memory
    QByteArray m_id;
    bool m_envelope_sent = false;
    size_t m_blob = 0;
    qint64 m_offset = 0;
};

// What several send queues together hold unsent in memory (their blobs held in memory and their channels'
// buffers), and bytes their owner expects to queue soon (answers being made). Not synchronised: the queues'
// thread only.
class SendBudget {
public:
    qint64 total() const { return m_total; }
    void add(qint64 bytes) { m_total += bytes; }

private:
    qint64 m_total = 0;
};

// Sends queued messages piece by piece while the channel holds less than HIGH_WATER_BYTES unsent, taking turns
// between messages (a large blob does not hold back a small answer) or, with Order::Whole, each message whole
// before the next. Call pump() again when the channel has written bytes. Not synchronised: the channel's thread
// only.
class SendQueue {
public:
    static constexpr qint64 HIGH_WATER_BYTES = 4LL << 20;
    enum class Order { Turns, Whole };
    // `budget`, when given, counts what this queue holds (held_bytes()) for as long as the queue lives.
    SendQueue(std::function<void(Piece&&)> write, std::function<qint64()> buffered, SendBudget* budget = nullptr,
              Order order = Order::Turns);
    ~SendQueue();
    // Bytes held unsent: blobs in memory not yet written, and what the channel buffers (as of the last push or
    // pump; refresh() reads the channel again).
    qint64 held_bytes() const { return m_held; }
    void refresh();
    // Throws CoreError(OSError) when a blob's file cannot be opened (nothing of the message was sent).
    void push(const WireMessage& message);
    void pump();
    bool empty() const { return m_sources.empty(); }
    size_t size() const { return m_sources.size(); }  // messages not yet wholly sent

private:
    std::function<void(Piece&&)> m_write;
    std::function<qint64()> m_buffered;
    SendBudget* m_budget = nullptr;
    Order m_order = Order::Turns;
    std::vector<std::unique_ptr<PieceSource>> m_sources;
    size_t m_turn = 0;
    qint64 m_in_memory = 0;  // bytes of the queued messages' in-memory blobs not yet written
    qint64 m_held = 0;       // as told to the budget
};

// Rebuilds messages from pieces. Not synchronised: one per connection.
class Assembler {
public:
    struct Event {
        bool ok = false;
        WireMessage message;  // ok: the whole message, its blobs in files under blob_dir()
        QJsonValue id;        // not ok: the offending message's id when known, else null
        QString type;         // not ok: its type when known
        QString error;        // not ok: why, in the application's words
    };
    Assembler();
    ~Assembler();
    Assembler(const Assembler&) = delete;
    Assembler& operator=(const Assembler&) = delete;
    // Zero or more events: a message completed, or a malformed, oversized or unknown piece. A piece handed over
    // (moved, not shared) that is a whole blob kept in memory becomes that blob's bytes without a copy.
    std::vector<Event> feed(Piece piece);
    // Messages whose envelope this accepts complete without their blobs' checksums checked: their receiver
    // checks each blob (check_blob) on a thread of its own, beside other work on the same bytes, instead of
    // the connection's thread doing it for every message. Their blobs of at most one part are kept in memory
    // (Blob::data) instead of a file.
    void leave_blob_check(std::function<bool(const QJsonObject& envelope)> to_receiver);
    int pending() const;

private:
    struct Pending;
    std::map<QByteArray, std::unique_ptr<Pending>> m_pending;
    std::function<bool(const QJsonObject&)> m_to_receiver;
};

// The check an Assembler left to the receiver: throws CoreError(Protocol) when the bytes are not the blob's.
void check_blob(const Blob& blob, const QByteArray& bytes);

// Pipe frames: u8 kind | u32 length | data.
QByteArray frame(const Piece& piece);
class FrameReader {
public:
    void append(const QByteArray& bytes) { m_buffer.append(bytes); }
    // The next whole frame, none when more bytes are needed. A frame longer than any piece sets `error`.
    std::optional<Piece> next(QString* error);

private:
    QByteArray m_buffer;
};

// Constant-time comparison of two tokens.
bool token_equal(const QByteArray& a, const QByteArray& b);

// Answers.
WireMessage answer_to(const QJsonObject& request_envelope, const OPResult& result, const QJsonObject& body = {},
                      std::vector<Blob> blobs = {});
WireMessage error_answer(const QJsonValue& id, const QString& type, const OPResult& result);
OPResult protocol_error(const QString& why);
// The result of an exception thrown while serving a request: user errors for input the caller can mend,
// NOT_CONFIGURED, PROTOCOL, else an internal error with the trace in details.
OPResult result_of_exception(const QString& type, std::exception_ptr ex = std::current_exception());
// The op_result of an answer envelope; a missing or malformed one is a PROTOCOL error.
OPResult answer_result(const QJsonObject& envelope);

QByteArray to_json_bytes(const QJsonObject& object);

}  // namespace vantoracore::wire
