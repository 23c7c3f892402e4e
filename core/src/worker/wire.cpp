/*
 * Turns messages into pieces and back, and builds the result that an answer carries. Outgoing, a
 * PieceSource cuts one message into its envelope and blob parts, and a SendQueue draws on several
 * sources while the channel has room. Incoming, an Assembler matches each binary part to its
 * pending envelope by id and releases the message once its blobs are complete; on pipes, frame()
 * and FrameReader carry the pieces in between. Received blobs go to files in one process-wide
 * folder, which lives as long as the process, while each file lives as long as the last copy of
 * its blob.
 */
#include "worker/wire.h"

#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>
#include <QtEndian>

#include <memory>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore::wire {

namespace {

// The mutex guards both fields, since any thread that makes a blob may be the first to need the
// folder. An empty `dir` means no folder has been chosen yet.
struct BlobDirSlot {
    QMutex mutex;
    QString dir;
    // The folder this process made, held while it lives (a kill leaves it to the next start's sweep) and gone
    // with it; a set folder belongs to whoever set it.
    std::unique_ptr<StagingDir> made_here;
};

// A function-local static is built on first use and its construction is thread-safe, so callers
// need no set-up order.
BlobDirSlot& blob_dir_slot() {
    static BlobDirSlot slot;
    return slot;
}

// Removes the file when the last copy of a blob goes.
struct FileRemover {
    // Held through the shared pointer in Blob::keep, so copying a blob shares one remover. The
    // remover itself must not be copied: the first copy destroyed would delete a file that others
    // still use.
    QString path;
    explicit FileRemover(QString p) : path(std::move(p)) {}
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;
    ~FileRemover() { QFile::remove(path); }
};

// The file name is random and takes nothing from the blob's own name, which comes from the peer
// and may hold slashes or repeat. Takes the folder's mutex through blob_dir(), so it must not be
// called with that mutex held.
QString new_blob_path() { return blob_dir() + QStringLiteral("/b-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

OPResult fail_code(const QString& msg, OPResultErrorCode code, std::optional<QString> details = {}) {
    return OPResult::fail(msg, std::move(details), code);
}

}  // namespace

// `ok` is initialised from `ctx`, so the two must stay declared in this order. Once `ok` is false
// it makes the later calls do nothing, and a failure shows up only as an empty digest from
// result().
struct Sha256::Ctx {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    ~Ctx() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_ctx(std::make_unique<Ctx>()) {}
Sha256::~Sha256() = default;

void Sha256::add(const char* data, qint64 size) {
    if (m_ctx->ok && size > 0) m_ctx->ok = EVP_DigestUpdate(m_ctx->ctx, data, static_cast<size_t>(size)) == 1;
}

// Clears `ok` whether or not the digest came out, because an OpenSSL context takes no more data
// after its final step. A second call therefore returns an empty array, and bytes added later are
// ignored.
QByteArray Sha256::result() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = m_ctx->ok && EVP_DigestFinal_ex(m_ctx->ctx, digest, &length) == 1;
    m_ctx->ok = false;
    return ok ? QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)) : QByteArray();
}

// Copies the failed or finished state too: taking over a hash whose result() was already read
// leaves this one giving an empty digest.
void Sha256::copy_from(const Sha256& other) {
    m_ctx->ok = other.m_ctx->ok && EVP_MD_CTX_copy_ex(m_ctx->ctx, other.m_ctx->ctx) == 1;
}

QByteArray Sha256::of(const char* data, qint64 size) {
    Sha256 h;
    h.add(data, size);
    return h.result();
}

// Makes the folder under the lock, so two threads asking at once get the same one. If making it
// fails, `dir` stays empty and the next call tries again.
QString blob_dir() {
    BlobDirSlot& slot = blob_dir_slot();
    QMutexLocker l(&slot.mutex);
    if (slot.dir.isEmpty()) {
        try {
            slot.made_here = std::make_unique<StagingDir>(QStringLiteral("blobs"));
        } catch (const CoreError& e) {
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not make a folder for received data"), e.message());
        }
        slot.dir = slot.made_here->path();
    }
    return slot.dir;
}

// The folder is created and its mode set before the lock publishes its path, so no blob of this
// process is written there before that step. Paths already handed out keep pointing at the earlier
// folder.
void set_blob_dir(const QString& dir) {
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    BlobDirSlot& slot = blob_dir_slot();
    QMutexLocker l(&slot.mutex);
    slot.dir = dir;  // a folder made here before keeps its blobs to the end of the process
}

// Reads the file one part at a time, so a large file costs 1 MiB of memory. The remover is
// attached last: when a read throws, the file stays with the caller even if remove_when_done was
// set.
Blob file_blob(const QString& name, const QString& path, bool remove_when_done) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read %1").arg(name), f.errorString());
    Sha256 hash;
    QByteArray buffer(static_cast<qsizetype>(BLOB_PART_BYTES), Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buffer.data(), buffer.size());
        if (n < 0) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read %1").arg(name), f.errorString());
        if (n == 0) break;
        hash.add(buffer.constData(), n);
    }
    Blob b;
    b.name = name;
    b.path = path;
    b.size = f.size();
    b.sha256 = hash.result();
    if (remove_when_done) b.keep = std::make_shared<FileRemover>(path);
    return b;
}

// NewOnly makes the open fail if the file already exists, so a blob can't overwrite another one's
// bytes.
Blob bytes_blob(const QString& name, const QByteArray& bytes) {
    const QString path = new_blob_path();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(bytes) != bytes.size())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1").arg(name), f.errorString());
    f.close();
    Blob b;
    b.name = name;
    b.path = path;
    b.size = bytes.size();
    b.sha256 = Sha256::of(bytes);
    b.keep = std::make_shared<FileRemover>(path);
    return b;
}

// Leaves `path` empty and `data` as long as `size`, which is how PieceSource recognises a blob to
// send from memory. A digest passed in is used as it is; if it belongs to other bytes, the
// receiver's check will refuse the blob.
Blob memory_blob(const QString& name, const QByteArray& bytes, QByteArray sha256) {
    Blob b;
    b.name = name;
    b.size = bytes.size();
    b.sha256 = sha256.isEmpty() ? Sha256::of(bytes) : std::move(sha256);
    b.data = bytes;
    return b;
}

QByteArray to_json_bytes(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Replaces any "blobs" entry already in the envelope. A received envelope still carries its
// sender's list, so passing a message on with other blobs gives a list that fits them. Sizes
// travel as doubles, which are exact far beyond MAX_BLOB_BYTES.
QJsonObject envelope_with_blobs(const WireMessage& message) {
    QJsonObject env = message.envelope;
    QJsonArray list;
    for (const Blob& b : message.blobs)
        list.append(QJsonObject{{QStringLiteral("name"), b.name},
                                {QStringLiteral("size"), static_cast<double>(b.size)},
                                {QStringLiteral("sha256"), QString::fromLatin1(b.sha256.toHex())}});
    env.insert(QStringLiteral("blobs"), list);
    return env;
}

// Opens every file up front, so an unreadable one is found before the envelope goes out. Keeping a
// copy of the message also keeps the blobs' removers alive, so temporary files last until the
// sending ends. `m_files` gets one entry per blob, null for one in memory, and shares its index
// with the blobs.
PieceSource::PieceSource(const WireMessage& message)
    : m_message(message), m_id(message.envelope.value(QStringLiteral("id")).toString().toUtf8()) {
    for (const Blob& b : m_message.blobs) {
        if (b.path.isEmpty() && b.data.size() == b.size) {
            m_files.push_back(nullptr);
            continue;
        }
        auto f = std::make_unique<QFile>(b.path);
        if (!f->open(QIODevice::ReadOnly))
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read %1").arg(b.name), f->errorString());
        m_files.push_back(std::move(f));
    }
}

PieceSource::~PieceSource() = default;

// Gives the envelope first, then each blob in order. A blob of 2.5 MiB leaves as three parts at
// offsets 0, 1048576 and 2097152, the last of 524288 bytes.
std::optional<Piece> PieceSource::next() {
    if (!m_envelope_sent) {
        m_envelope_sent = true;
        return Piece{true, to_json_bytes(envelope_with_blobs(m_message))};
    }
    // Moves past finished blobs and past empty ones, which get no binary piece at all; the
    // Assembler counts those as complete when it reads the envelope.
    while (m_blob < m_message.blobs.size() && m_offset >= m_message.blobs[m_blob].size) {
        ++m_blob;
        m_offset = 0;
    }
    if (m_blob >= m_message.blobs.size()) return std::nullopt;
    const Blob& blob = m_message.blobs[m_blob];
    const qint64 size = blob.size;
    const qint64 want = std::min(BLOB_PART_BYTES, size - m_offset);
    // A blob in memory sent whole is shared, not copied; a part of one is copied (QByteArray::mid).
    QByteArray part = m_files[m_blob] ? m_files[m_blob]->read(want) : m_offset == 0 && want == size ? blob.data : blob.data.mid(m_offset, want);
    // Reached when a file has become shorter than its stated size or can't be read. Without the
    // throw the offset would stop moving and the same place would be asked for forever.
    if (part.isEmpty())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read %1").arg(m_message.blobs[m_blob].name));
    QByteArray piece;
    // The header takes 2 + id length + 12 bytes, so 16 for a two-byte id. The part's bytes are
    // left out of the reserve because they travel apart in `body`.
    piece.reserve(2 + m_id.size() + 12);
    uchar head[2];
    qToBigEndian<quint16>(static_cast<quint16>(m_id.size()), head);
    piece.append(reinterpret_cast<const char*>(head), 2);
    piece.append(m_id);
    uchar place[12];
    qToBigEndian<quint32>(static_cast<quint32>(m_blob), place);
    qToBigEndian<quint64>(static_cast<quint64>(m_offset), place + 4);
    piece.append(reinterpret_cast<const char*>(place), 12);
    // Advances by what was read, not by what was asked for, so a short read simply makes the next
    // part start earlier. The receiver checks that offsets join up, not that parts are full.
    m_offset += part.size();
    return Piece{false, std::move(piece), std::move(part)};
}

void write_message(const WireMessage& message, const std::function<void(Piece&&)>& sink) {
    PieceSource source(message);
    while (std::optional<Piece> p = source.next()) sink(std::move(*p));
}

// Blobs before the current one count as nothing, the current one counts what lies past the offset,
// later ones count whole. With memory blobs of 300 and 500 bytes and the second just begun at
// offset 0, the answer is 500.
qint64 PieceSource::in_memory_left() const {
    qint64 left = 0;
    for (size_t i = 0; i < m_message.blobs.size(); ++i) {
        if (m_files[i]) continue;
        const qint64 size = m_message.blobs[i].size;
        left += i < m_blob ? 0 : i == m_blob ? size - m_offset : size;
    }
    return left;
}

SendQueue::SendQueue(std::function<void(Piece&&)> write, std::function<qint64()> buffered, SendBudget* budget, Order order)
    : m_write(std::move(write)), m_buffered(std::move(buffered)), m_budget(budget), m_order(order) {}
// Gives back what this queue had reported, so the shared total doesn't keep counting a closed
// channel. The budget must therefore outlive the queue.
SendQueue::~SendQueue() {
    if (m_budget) m_budget->add(-m_held);
}

// Tells the budget only the change since the last report, because other queues add to the same
// total: going from 3 MiB held to 5 MiB adds 2 MiB. A negative figure from the channel counts as
// zero.
void SendQueue::refresh() {
    const qint64 held = m_in_memory + std::max<qint64>(0, m_buffered());
    if (m_budget) m_budget->add(held - m_held);
    m_held = held;
}

// The source is built before any count changes, so when a blob can't be opened the queue and the
// budget stay as they were.
void SendQueue::push(const WireMessage& message) {
    auto source = std::make_unique<PieceSource>(message);
    m_in_memory += source->in_memory_left();
    m_sources.push_back(std::move(source));
    pump();
}

// Checks the channel before each piece, so the buffer may pass the high-water mark by up to one
// piece. Messages left when the loop stops wait for the next pump().
void SendQueue::pump() {
    while (!m_sources.empty() && m_buffered() < HIGH_WATER_BYTES) {
        if (m_turn >= m_sources.size()) m_turn = 0;
        PieceSource& source = *m_sources[m_turn];
        // Taken before next() because a source that fails partway is dropped with bytes still
        // counted; subtracting `before` removes all of them. For a source that ended normally it
        // is already 0.
        const qint64 before = source.in_memory_left();
        std::optional<Piece> piece;
        try {
            piece = source.next();
        } catch (...) {
            // The receiver drops the unfinished message when its connection goes; nothing more of it is sent.
            log_manager_glbl().get_logger().error(
                QStringLiteral("Could not send message %1: %2").arg(source.id(), Err::get_err_traceback()));
        }
        if (!piece) {
            m_in_memory -= before;
            // Erasing moves the next message into this slot, so `m_turn` stays put; raising it
            // here would skip that message's turn. With Order::Whole `m_turn` stays at 0, so the
            // front message is sent to its end first.
            m_sources.erase(m_sources.begin() + static_cast<std::ptrdiff_t>(m_turn));
            continue;
        }
        m_in_memory -= before - source.in_memory_left();
        m_write(std::move(*piece));
        if (m_order == Order::Turns) ++m_turn;
    }
    refresh();
}

// ---- Assembler -----------------------------------------------------------------------------------------

struct Assembler::Pending {
    WireMessage message;
    std::vector<std::unique_ptr<QFile>> files;
    std::vector<std::unique_ptr<Sha256>> hashes;  // empty when the receiver checks the blobs
    std::vector<qint64> received;
    size_t done = 0;
};

Assembler::Assembler() = default;
Assembler::~Assembler() = default;
// Asked once for each envelope as it arrives, so setting it later doesn't change messages already
// pending.
void Assembler::leave_blob_check(std::function<bool(const QJsonObject&)> to_receiver) { m_to_receiver = std::move(to_receiver); }

// The sizes are compared first, which spares the hashing when the length alone shows a mismatch.
void check_blob(const Blob& blob, const QByteArray& bytes) {
    if (bytes.size() != blob.size || Sha256::of(bytes) != blob.sha256)
        throw CoreError(ErrorKind::Protocol, QStringLiteral("A blob does not match its checksum"));
}
int Assembler::pending() const { return static_cast<int>(m_pending.size()); }

// A text piece opens a message and a binary piece continues one. Bad input is reported as an event
// instead of an exception, with the id and type as far as they could be read, so the caller can
// answer the right request.
std::vector<Assembler::Event> Assembler::feed(Piece piece) {
    if (!piece.body.isEmpty()) {  // a piece handed over in-process, not read from a connection
        piece.data = piece.whole();
        piece.body.clear();
    }
    std::vector<Event> out;
    auto error = [&](const QJsonValue& id, const QString& type, const QString& why) {
        Event e;
        e.id = id;
        e.type = type;
        e.error = why;
        out.push_back(std::move(e));
    };
    if (piece.text) {
        if (piece.data.size() > MAX_JSON_BYTES) {
            error(QJsonValue(), {}, QStringLiteral("The message is larger than 16 MiB"));
            return out;
        }
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(piece.data, &perr);
        if (perr.error != QJsonParseError::NoError || !doc.isObject()) {
            error(QJsonValue(), {}, QStringLiteral("The message is not a JSON object"));
            return out;
        }
        QJsonObject env = doc.object();
        const QJsonValue id = env.value(QStringLiteral("id"));
        const QString type = env.value(QStringLiteral("type")).toString();
        // The limit counts UTF-8 bytes, as the binary header does: 100 characters of two bytes
        // each are 200 bytes and are refused, though 100 is below 128.
        if (!id.isString() || id.toString().isEmpty() || id.toString().toUtf8().size() > MAX_ID_BYTES) {
            error(id.isString() ? id : QJsonValue(), type, QStringLiteral("The message has no valid id"));
            return out;
        }
        if (type.isEmpty()) {
            error(id, type, QStringLiteral("The message has no type"));
            return out;
        }
        const QByteArray key = id.toString().toUtf8();
        // Parts are matched by id alone, so two pending messages can't share one. The first goes
        // on arriving undisturbed, and an id is free again once its message completes or is
        // dropped.
        if (m_pending.count(key)) {
            error(id, type, QStringLiteral("A message with this id is still arriving"));
            return out;
        }
        const QJsonValue blobs_value = env.value(QStringLiteral("blobs"));
        if (!blobs_value.isUndefined() && !blobs_value.isNull() && !blobs_value.isArray()) {
            error(id, type, QStringLiteral("The message's blob list is malformed"));
            return out;
        }
        // A missing or null list becomes an empty array here, which makes a message without blobs.
        const QJsonArray blobs = blobs_value.toArray();
        auto p = std::make_unique<Pending>();
        for (const QJsonValue& v : blobs) {
            const QJsonObject o = v.toObject();
            // A missing or non-numeric size becomes -1 and is refused with the negative ones. The
            // range is tested while the value is still a double, before the cast to an integer.
            const double size = o.value(QStringLiteral("size")).toDouble(-1);
            const QByteArray sha = QByteArray::fromHex(o.value(QStringLiteral("sha256")).toString().toLatin1());
            if (!v.isObject() || !o.value(QStringLiteral("name")).isString() || size < 0 || size != std::floor(size) ||
                sha.size() != 32) {
                error(id, type, QStringLiteral("The message's blob list is malformed"));
                return out;
            }
            if (size > static_cast<double>(MAX_BLOB_BYTES)) {
                error(id, type, QStringLiteral("A blob is larger than 2 GiB"));
                return out;
            }
            Blob b;
            b.name = o.value(QStringLiteral("name")).toString();
            b.size = static_cast<qint64>(size);
            b.sha256 = sha;
            p->message.blobs.push_back(std::move(b));
        }
        // Tested before any file is created. Messages without blobs pass even at the limit, since
        // they complete at once and never enter `m_pending`.
        if (!p->message.blobs.empty() && pending() >= MAX_PENDING_MESSAGES) {
            error(id, type, QStringLiteral("Too many messages are arriving at once"));
            return out;
        }
        p->message.envelope = env;
        // Decided once for the whole message, so its blobs are all hashed here or none are. A
        // large blob left to the receiver still goes to a file, just without a hash.
        const bool checked_here = !m_to_receiver || !m_to_receiver(env);
        for (Blob& b : p->message.blobs) {
            if (!checked_here && b.size <= BLOB_PART_BYTES) {
                // A file chunk stays in memory: its receiver takes the bytes at once, and a file would cost a
                // write and a read for each. One part at most, so pending messages bound the memory.
                p->files.push_back(nullptr);
                p->received.push_back(0);
                continue;
            }
            b.path = new_blob_path();
            auto f = std::make_unique<QFile>(b.path);
            if (!f->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                error(id, type, QStringLiteral("Could not store the received data"));
                return out;  // the files made so far go with their blobs' keep
            }
            b.keep = std::make_shared<FileRemover>(b.path);
            p->files.push_back(std::move(f));
            if (checked_here) p->hashes.push_back(std::make_unique<Sha256>());
            p->received.push_back(0);
        }
        // Empty blobs are complete at once.
        for (size_t i = 0; i < p->message.blobs.size(); ++i) {
            if (p->message.blobs[i].size == 0) {
                if (checked_here && p->hashes[i]->result() != p->message.blobs[i].sha256) {
                    error(id, type, QStringLiteral("A blob does not match its checksum"));
                    return out;
                }
                if (p->files[i]) p->files[i]->close();
                ++p->done;
            }
        }
        // Also true for a message without blobs, as 0 equals 0; such a message is released
        // straight from its envelope.
        if (p->done == p->message.blobs.size()) {
            Event e;
            e.ok = true;
            e.message = std::move(p->message);
            out.push_back(std::move(e));
        } else {
            m_pending.emplace(key, std::move(p));
        }
        return out;
    }

    // A binary piece.
    const QByteArray& d = piece.data;
    if (d.size() < 2) {
        error(QJsonValue(), {}, QStringLiteral("A data part is malformed"));
        return out;
    }
    const int id_len = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(d.constData()));
    // An id of two bytes needs at least 16 bytes in all. This must come before the reads of index
    // and offset below, which would otherwise run past the end of the piece.
    if (id_len == 0 || id_len > MAX_ID_BYTES || d.size() < 2 + id_len + 12) {
        error(QJsonValue(), {}, QStringLiteral("A data part is malformed"));
        return out;
    }
    const QByteArray key = d.mid(2, id_len);
    const auto it = m_pending.find(key);
    if (it == m_pending.end()) {
        error(QJsonValue(QString::fromUtf8(key)), {}, QStringLiteral("A data part belongs to no message"));
        return out;
    }
    Pending& p = *it->second;
    // The id and type are copied out because drop() erases the pending entry before it reports
    // them; after that call `p` no longer exists. Later parts of a dropped message are then
    // reported as belonging to no message.
    const QJsonValue id = p.message.envelope.value(QStringLiteral("id"));
    const QString type = p.message.envelope.value(QStringLiteral("type")).toString();
    const uchar* place = reinterpret_cast<const uchar*>(d.constData()) + 2 + id_len;
    const quint32 index = qFromBigEndian<quint32>(place);
    const quint64 offset = qFromBigEndian<quint64>(place + 4);
    const qint64 len = d.size() - 2 - id_len - 12;
    auto drop = [&](const QString& why) {
        m_pending.erase(it);
        error(id, type, why);
    };
    // The index is tested first, as the other tests use it to look into the vectors. Parts must
    // join exactly: with 1048576 bytes received, only that offset is accepted, so a repeated,
    // skipped or overlapping part drops the message. An empty part would make no progress and is
    // refused too.
    if (index >= p.message.blobs.size() || len > BLOB_PART_BYTES ||
        static_cast<qint64>(offset) != p.received[index] || p.received[index] + len > p.message.blobs[index].size ||
        len == 0) {
        drop(QStringLiteral("A data part is out of place"));
        return out;
    }
    const char* bytes = d.constData() + 2 + id_len + 12;
    // Moving the piece away leaves `d` and `bytes` unusable, so nothing after this branch may read
    // them. The test for empty hashes keeps that true, since the hash step below is the one
    // remaining reader.
    if (!p.files[index] && p.received[index] == 0 && len == p.message.blobs[index].size && p.hashes.empty()) {
        // The usual chunk: one piece for the whole blob. Its bytes stay where they were read; dropping the
        // header from the front moves no bytes when the piece is not shared.
        QByteArray whole = std::move(piece.data);
        whole.remove(0, 2 + id_len + 12);
        p.message.blobs[index].data = std::move(whole);
    } else if (!p.files[index]) {
        p.message.blobs[index].data.append(bytes, len);
    } else if (p.files[index]->write(bytes, len) != len) {
        drop(QStringLiteral("Could not store the received data"));
        return out;
    }
    if (!p.hashes.empty()) p.hashes[index]->add(bytes, len);
    p.received[index] += len;
    if (p.received[index] == p.message.blobs[index].size) {
        // Closing flushes the buffered bytes, which has to happen before the message is released
        // because its receiver opens the file by path.
        if (p.files[index]) p.files[index]->close();
        if (!p.hashes.empty() && p.hashes[index]->result() != p.message.blobs[index].sha256) {
            drop(QStringLiteral("A blob does not match its checksum"));
            return out;
        }
        if (++p.done == p.message.blobs.size()) {
            Event e;
            e.ok = true;
            e.message = std::move(p.message);
            m_pending.erase(it);
            out.push_back(std::move(e));
        }
    }
    return out;
}

// ---- pipe frames ---------------------------------------------------------------------------------------

QByteArray frame(const Piece& piece) {
    QByteArray out;
    const qsizetype size = piece.data.size() + piece.body.size();
    out.reserve(5 + size);
    out.append(piece.text ? char(0) : char(1));
    uchar len[4];
    qToBigEndian<quint32>(static_cast<quint32>(size), len);
    out.append(reinterpret_cast<const char*>(len), 4);
    out.append(piece.data);
    out.append(piece.body);
    return out;
}

// Call it until it returns none, then look at `error` to tell a broken stream from one that needs
// more bytes. A text frame of 3 bytes is taken once 8 bytes are buffered.
std::optional<Piece> FrameReader::next(QString* error) {
    if (m_buffer.size() < 5) return std::nullopt;
    const char kind = m_buffer.at(0);
    const quint32 len = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(m_buffer.constData() + 1));
    const qint64 cap = kind == 0 ? MAX_JSON_BYTES : 2 + MAX_ID_BYTES + 12 + BLOB_PART_BYTES;
    // The length is judged from the first five bytes, before waiting for the rest, so an oversized
    // frame is never collected. The buffer is cleared because nothing in the stream marks where
    // the next frame would begin.
    if ((kind != 0 && kind != 1) || len > cap) {
        if (error) *error = QStringLiteral("A frame on the session's pipe is malformed");
        m_buffer.clear();
        return std::nullopt;
    }
    if (m_buffer.size() < 5 + static_cast<qint64>(len)) return std::nullopt;
    Piece p{kind == 0, m_buffer.mid(5, len)};
    m_buffer.remove(0, 5 + len);
    return p;
}

// ---- tokens and answers --------------------------------------------------------------------------------

bool token_equal(const QByteArray& a, const QByteArray& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0 && !a.isEmpty();
}

WireMessage answer_to(const QJsonObject& request_envelope, const OPResult& result, const QJsonObject& body,
                      std::vector<Blob> blobs) {
    WireMessage m;
    m.envelope.insert(QStringLiteral("id"), request_envelope.value(QStringLiteral("id")));
    m.envelope.insert(QStringLiteral("type"), request_envelope.value(QStringLiteral("type")));
    m.envelope.insert(QStringLiteral("op_result"), result.to_json());
    m.envelope.insert(QStringLiteral("body"), body);
    m.blobs = std::move(blobs);
    return m;
}

// Fits the Assembler's error events, whose type is empty when the envelope couldn't be read; the
// answer then gets the type "ProtocolError" and may carry a null id.
WireMessage error_answer(const QJsonValue& id, const QString& type, const OPResult& result) {
    return answer_to(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("type"), type.isEmpty() ? QStringLiteral("ProtocolError") : type}},
                     result);
}

OPResult protocol_error(const QString& why) { return fail_code(why, OPResultErrorCode::PROTOCOL); }

// Rethrows the exception to sort it by type. The default argument is evaluated where the call
// stands, so a call without `ex` belongs inside a catch block; with no exception at all, nothing
// is thrown and the plain failure at the end is returned.
OPResult result_of_exception(const QString& type, std::exception_ptr ex) {
    try {
        if (ex) std::rethrow_exception(ex);
    } catch (const CoreError& e) {
        switch (e.kind()) {
            case ErrorKind::ValueError:
            case ErrorKind::KeyError:
            case ErrorKind::TypeError:
            case ErrorKind::IndexError:
            case ErrorKind::SyntaxError:
            case ErrorKind::FileNotFoundError:
            case ErrorKind::PermissionError: {
                OPResult r = OPResult::user_fail(e.message());
                if (!e.details().isEmpty()) r.details = e.details();
                return r;
            }
            case ErrorKind::ModuleNotFoundError: {
                OPResult r = fail_code(e.message(), OPResultErrorCode::INTERNAL, e.details());
                const QString prefix = QStringLiteral("ModuleNotFoundError: ");
                // Adds the prefix only when the message lacks it, so the added entry carries it
                // once in front either way.
                r.msgs << (e.message().startsWith(prefix) ? e.message() : prefix + e.message());
                return r;
            }
            case ErrorKind::NotConfigured: return fail_code(e.message(), OPResultErrorCode::NOT_CONFIGURED, e.details());
            case ErrorKind::Protocol: return fail_code(e.message(), OPResultErrorCode::PROTOCOL, e.details());
            case ErrorKind::TimeoutError: return fail_code(e.message(), OPResultErrorCode::TIMEOUT, e.details());
            default: break;
        }
        return OPResult::from_exception(QStringLiteral("%1 failed").arg(type), ex);
    } catch (...) {
        return OPResult::from_exception(QStringLiteral("%1 failed").arg(type), ex);
    }
    return OPResult::fail(QStringLiteral("%1 failed").arg(type));
}

OPResult answer_result(const QJsonObject& envelope) {
    const QJsonValue v = envelope.value(QStringLiteral("op_result"));
    if (!v.isObject()) return protocol_error(QStringLiteral("The Ruzid Ivedur's answer has no result"));
    return OPResult::from_json(QString::fromUtf8(to_json_bytes(v.toObject())));
}

}  // namespace vantoracore::wire
