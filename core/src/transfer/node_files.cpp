#include "transfer/node_files.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "worker/wire.h"
#include "transfer/file_digest.h"
#include "util/disk_full.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>


#include <cerrno>
#include <future>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore::transfer {

namespace {

CoreError failed(const QString& what, const OPResult& result) {
    QString msg = what;
    if (result.msg && !result.msg->isEmpty()) msg += QStringLiteral(": ") + *result.msg;
    const ErrorKind kind = result.error_code == OPResultErrorCode::NOT_FOUND ? ErrorKind::FileNotFoundError
                           : result.error_code == OPResultErrorCode::ACCESS_DENIED ? ErrorKind::PermissionError
                                                                                  : ErrorKind::OSError;
    return CoreError(kind, msg, result.details.value_or(QString()));
}

FileStatus status_from(const QJsonObject& o) {
    return {o.value(QStringLiteral("file_path")).toString(),
            static_cast<qint64>(o.value(QStringLiteral("file_size")).toDouble()),
            static_cast<qint64>(o.value(QStringLiteral("file_epoch")).toDouble())};
}

std::vector<FileStatus> status_list(const QJsonObject& body) {
    std::vector<FileStatus> out;
    for (const QJsonValue& v : body.value(QStringLiteral("file_status_list")).toArray()) out.push_back(status_from(v.toObject()));
    return out;
}

// A chunk from the worker, checked against its blob's checksum here (the connection leaves that to us).
QByteArray read_blob(const Blob& blob) {
    QByteArray bytes = blob.data;
    if (!blob.path.isEmpty()) {
        QFile f(blob.path);
        if (!f.open(QIODevice::ReadOnly))
            throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur's chunk could not be read"), f.errorString());
        bytes = f.readAll();
    }
    if (bytes.size() != blob.size)
        throw CoreError(ErrorKind::Protocol, QStringLiteral("A chunk from the Ruzid Ivedur has the wrong size"));
    if (wire::Sha256::of(bytes) != blob.sha256)
        throw CoreError(ErrorKind::Protocol, QStringLiteral("A chunk from the Ruzid Ivedur failed its checksum"));
    return bytes;
}

// A worker whose agent still checks a whole-file SHA-256: it would take our file digest for damage.
CoreError older_agent(const NodeLink& link) {
    return CoreError(ErrorKind::OSError,
                     QStringLiteral("Ruzid Ivedur %1 runs an older version that checks transferred files another way; "
                                    "update it to this application's version")
                         .arg(link.node()->name));
}

// Chunks hashed (and, for uploads, read) ahead of their turn, side by side on the hash pool.
constexpr int HASH_AHEAD = 4;

struct Chunk {
    QByteArray bytes;
    QByteArray sha256;
};

// `length` bytes of an open file from `offset`, with their SHA-256; throws when the file ends early (it was cut
// short since the upload began).
Chunk read_chunk(int fd, qint64 offset, qint64 length, const QString& path) {
    Chunk c{QByteArray(static_cast<qsizetype>(length), Qt::Uninitialized), {}};
    for (qint64 got = 0; got < length;) {
        const ssize_t n = ::pread(fd, c.bytes.data() + got, static_cast<size_t>(length - got), offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) throw CoreError(ErrorKind::OSError, path + QStringLiteral(" changed while it was sent"));
        if (n < 0)
            throw CoreError(ErrorKind::OSError, path + QStringLiteral(" could not be read whole"),
                            QString::fromLocal8Bit(std::strerror(errno)));
        got += n;
    }
    c.sha256 = wire::Sha256::of(c.bytes);
    return c;
}

// Waits for every answer still in flight, ignoring their failures: called on the way out of a failed leg, so
// nothing of it is still being written when its ".part" is removed. Their time-outs count from their start, so a
// worker that stopped answering holds this up once, not once per chunk.
void drain(NodeLink& link, std::deque<NodeLink::Pending>& in_flight) noexcept {
    for (NodeLink::Pending& p : in_flight) {
        try {
            link.finish(p, true);
        } catch (...) {
        }
    }
    in_flight.clear();
}

void check_cancel(const Cancelled& cancelled) {
    if (cancelled && cancelled()) throw CoreError(ErrorKind::OSError, QStringLiteral("File transfer cancelled"));
}

}  // namespace

// ---- NodeLink --------------------------------------------------------------------------------------------

void NodeLink::connect() {
    if (!m_node) throw CoreError(ErrorKind::ValueError, QStringLiteral("No Ruzid Ivedur for this transfer"));
    if (m_client) return;
    const ClientResult c = m_api.get_node_client(m_node);
    if (!c.op_result.success || !c.webs_client)
        throw failed(QStringLiteral("Could not reach Ruzid Ivedur ") + m_node->name, c.op_result);
    m_client = c.webs_client;
}

Response NodeLink::send(const Request& request) {
    Pending p = start(request);
    return finish(p);
}

NodeLink::Pending NodeLink::start(const Request& request) {
    connect();
    return {request.type(), m_api.start_response(request, m_client)};
}

Response NodeLink::finish(Pending& pending, bool from_start) {
    if (!pending.answer) throw CoreError(ErrorKind::Internal, QStringLiteral("A transfer request was answered twice"));
    const Response r = from_start ? pending.answer->wait_from_start() : pending.answer->wait();
    pending.answer.reset();
    if (!r.op_result.success) {
        // The worker going away or falling silent is no refusal of its own: say which, the connection's words in
        // details and the log.
        const OPResult& o = r.op_result;
        const std::optional<OPResultErrorCode> code = o.error_code;
        if (code == OPResultErrorCode::WEBS_ERROR || code == OPResultErrorCode::TIMEOUT) {
            const QString why = o.msg.value_or(QString()) + (o.details ? QStringLiteral("\n") + *o.details : QString());
            log_manager_glbl().get_logger().warning(QStringLiteral("%1 to Ruzid Ivedur %2 failed: %3").arg(pending.type, m_node->name, why));
            throw CoreError(ErrorKind::OSError,
                            code == OPResultErrorCode::TIMEOUT
                                ? QStringLiteral("Ruzid Ivedur %1 stopped answering during the transfer").arg(m_node->name)
                                : QStringLiteral("The connection to Ruzid Ivedur %1 was lost during the transfer").arg(m_node->name),
                            why);
        }
        throw failed(QStringLiteral("Ruzid Ivedur ") + m_node->name + QStringLiteral(" refused the transfer"), o);
    }
    return r;
}

// ---- status ------------------------------------------------------------------------------------------------

std::vector<FileStatus> node_status(NodeLink& link, const QStringList& node_paths, bool recursive) {
    GetFileStatusRequest req;
    req.node_path_list = node_paths;
    req.recursive = recursive;
    std::vector<FileStatus> out = status_list(link.send(req).body);
    // A path the worker left out is missing: a file names itself, a folder brings at least one file.
    for (const QString& p : node_paths) {
        const QString under = p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/');
        bool found = false;
        for (const FileStatus& s : out) found = found || s.file_path == p || s.file_path.startsWith(under);
        if (!found) throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("No such file on the Ruzid Ivedur: ") + p);
    }
    return out;
}

std::optional<FileStatus> node_file_status(NodeLink& link, const QString& node_path) {
    GetFileStatusRequest req;
    req.node_path_list = {node_path};
    try {
        for (const FileStatus& s : status_list(link.send(req).body))
            if (s.file_path == node_path) return s;
    } catch (const CoreError&) {
        // Missing, or not a file the worker can report: the transfer that follows tells what is wrong.
    }
    return std::nullopt;
}

// ---- put and get -------------------------------------------------------------------------------------------

FileStatus put_file(NodeLink& link, const QString& local_path, const QString& node_path, const Progress& progress,
                    const Cancelled& cancelled) {
    const SourceFile in(local_path);
    const struct stat& st = in.st;
    const qint64 size = st.st_size;
    const qint64 epoch = st.st_mtim.tv_sec;
    const qint64 chunk_size = FileTransferManager::CHUNK_SIZE;
    FileDigest digest;
    // Read and hashed ahead, oldest first (declared after the file: waited for before it closes).
    std::deque<Background<Chunk>> ahead;
    qint64 read_at = 0;
    const auto read_ahead = [&] {
        while (static_cast<int>(ahead.size()) < HASH_AHEAD && (read_at < size || (size == 0 && read_at == 0))) {
            const qint64 at = read_at, want = std::min(chunk_size, size - at);
            ahead.push_back(in_background([fd = in.fd, at, want, &local_path] { return read_chunk(fd, at, want, local_path); }));
            read_at += std::max<qint64>(want, 1);
        }
    };
    // Sent and not yet answered, oldest first, with their byte counts; progress follows the answers.
    std::deque<NodeLink::Pending> in_flight;
    std::deque<std::pair<qint64, qint64>> in_flight_chunks;  // offset, bytes
    const auto take_answer = [&] {
        NodeLink::Pending p = std::move(in_flight.front());
        in_flight.pop_front();
        const auto [at, n] = in_flight_chunks.front();
        in_flight_chunks.pop_front();
        const Response r = link.finish(p);
        // The first answer tells an agent that checks the file digest; one that does not has only taken a file of
        // one chunk, whose whole-file SHA-256 went with it.
        if (at == 0 && n < size && r.body.value(QStringLiteral("file_digest_kind")).toString() != FILE_DIGEST_KIND)
            throw older_agent(link);
        // An empty file is reported once, with 0 bytes, so it completes like any other.
        if (progress && (n > 0 || size == 0)) progress(n);
    };
    qint64 offset = 0;
    bool started = false;
    try {
        for (;;) {
            const qint64 want = std::min(chunk_size, size - offset);
            const bool is_last = offset + want >= size;
            // The last chunk makes the file: it goes only once every earlier one is in place and after a last
            // look at cancel, as with one chunk at a time.
            while (!in_flight.empty() && (is_last || static_cast<int>(in_flight.size()) >= FileTransferManager::WINDOW_CHUNKS))
                take_answer();
            check_cancel(cancelled);
            read_ahead();
            Chunk chunk = ahead.front().get();
            ahead.pop_front();
            digest.add(chunk.sha256, chunk.bytes.size());
            PutFileChunkRequest req;
            req.node_path = node_path;
            req.offset = offset;
            req.file_size = size;
            req.file_epoch = epoch;
            req.is_last = is_last;
            if (offset == 0) req.file_digest_kind = FILE_DIGEST_KIND;
            if (is_last) {
                // The file as it was read: a source written to meanwhile would arrive as two versions.
                struct stat now {};
                struct stat named {};
                if (::fstat(in.fd, &now) != 0 || now.st_size != size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
                    now.st_mtim.tv_nsec != st.st_mtim.tv_nsec || ::stat(QFile::encodeName(local_path).constData(), &named) != 0 ||
                    named.st_dev != st.st_dev || named.st_ino != st.st_ino)
                    throw CoreError(ErrorKind::OSError, local_path + QStringLiteral(" changed while it was sent"));
                req.file_digest = QString::fromLatin1(digest.result().toHex());
                // A file of one chunk: that chunk's SHA-256 is the whole file's, so an older agent checks it too.
                if (offset == 0) req.file_sha256 = QString::fromLatin1(chunk.sha256.toHex());
            }
            const qint64 n = chunk.bytes.size();
            req.chunk = wire::memory_blob(QStringLiteral("chunk"), chunk.bytes, chunk.sha256);
            started = true;
            in_flight.push_back(link.start(req));
            in_flight_chunks.push_back({offset, n});
            offset += n;
            if (is_last) break;
        }
        take_answer();
    } catch (...) {
        drain(link, in_flight);
        if (started) remove_node_path(link, node_path + QStringLiteral(".part"));
        throw;
    }
    return {node_path, size, epoch};
}

FileStatus get_file(NodeLink& link, const QString& node_path, const QString& local_path, const Progress& progress,
                    const Cancelled& cancelled) {
    const QString folder = QFileInfo(local_path).absolutePath();
    if (!QDir().mkpath(folder)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create ") + folder);
    PartFile part(local_path, true);
    FileDigest digest;
    // Asked and not yet taken, oldest first; the first answer gives the size, then a window of chunks is asked.
    std::deque<NodeLink::Pending> in_flight;
    struct Drain {
        NodeLink& link;
        std::deque<NodeLink::Pending>& in_flight;
        ~Drain() { drain(link, in_flight); }
    } drain_guard{link, in_flight};
    const auto ask = [&](qint64 at) {
        GetFileChunkRequest req;
        req.node_path = node_path;
        req.offset = at;
        req.length = FileTransferManager::CHUNK_SIZE;
        if (at == 0) req.file_digest_kind = FILE_DIGEST_KIND;
        in_flight.push_back(link.start(req));
    };
    qint64 offset = 0, asked = 0, size = -1, epoch = 0;
    // Taken and being checked against their blobs' checksums, side by side on the hash pool, oldest first; written in
    // turn.
    std::deque<Background<Chunk>> checking;
    const auto write_checked = [&] {
        const Chunk c = checking.front().get();
        checking.pop_front();
        part.write(c.bytes);
        part.start_writeback();
        digest.add(c.sha256, c.bytes.size());
        if (progress && (!c.bytes.isEmpty() || size == 0)) progress(c.bytes.size());
    };
    QString digest_hex, whole_sha_hex;
    QByteArray first_sha;
    bool older = false;
    ask(0);
    asked = FileTransferManager::CHUNK_SIZE;
    do {
        check_cancel(cancelled);
        NodeLink::Pending pending = std::move(in_flight.front());
        in_flight.pop_front();
        const Response r = link.finish(pending);
        const qint64 answered_size = static_cast<qint64>(r.body.value(QStringLiteral("file_size")).toDouble(-1));
        if (answered_size < 0) throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur did not give the file's size"));
        if (size >= 0 && answered_size != size)
            throw CoreError(ErrorKind::OSError, node_path + QStringLiteral(" changed on the Ruzid Ivedur while it was fetched"));
        size = answered_size;
        epoch = static_cast<qint64>(r.body.value(QStringLiteral("file_epoch")).toDouble());
        const std::optional<Blob> blob = r.blobs.empty() ? std::nullopt : std::optional<Blob>(r.blobs.front());
        const qint64 n = blob ? blob->size : 0;
        if (n > FileTransferManager::CHUNK_SIZE || offset + n > size)
            throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur sent more than the file holds"));
        if (n == 0 && offset < size) throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur sent an empty chunk"));
        if (offset + n < size && n != FileTransferManager::CHUNK_SIZE)
            throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur sent a short chunk"));
        if (offset == 0) {
            // An agent that still sends a whole-file SHA-256 can only be checked on a file of one chunk.
            older = r.body.value(QStringLiteral("file_digest_kind")).toString() != FILE_DIGEST_KIND;
            if (older && n < size) throw older_agent(link);
            first_sha = blob ? blob->sha256 : QByteArray();
        }
        // Keep the window full while the bytes are checked and written.
        while (asked < size && static_cast<int>(in_flight.size()) < FileTransferManager::WINDOW_CHUNKS) {
            ask(asked);
            asked += FileTransferManager::CHUNK_SIZE;
        }
        checking.push_back(in_background([blob] { return blob ? Chunk{read_blob(*blob), blob->sha256} : Chunk{}; }));
        offset += n;
        if (offset >= size) {
            digest_hex = r.body.value(QStringLiteral("file_digest")).toString();
            whole_sha_hex = r.body.value(QStringLiteral("file_sha256")).toString();
        }
        while (static_cast<int>(checking.size()) >= HASH_AHEAD) write_checked();
    } while (offset < size);
    while (!checking.empty()) write_checked();
    const QByteArray expected = QByteArray::fromHex((older ? whole_sha_hex : digest_hex).toLatin1());
    if (expected.isEmpty()) throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur did not give the file's checksum"));
    if ((older ? first_sha : digest.result()) != expected)
        throw CoreError(ErrorKind::OSError, local_path + QStringLiteral(" failed its checksum"));
    part.commit(size, epoch);
    return {local_path, size, epoch};
}

// ---- buckets -----------------------------------------------------------------------------------------------

std::vector<FileStatus> copy_from_bucket(NodeLink& link, const ConnConfPtr& bucket, const QStringList& keys,
                                         const QStringList& node_paths) {
    CopyFromBucketRequest req;
    req.conn_conf = bucket;
    req.key_list = keys;
    req.node_path_list = node_paths;
    return status_list(link.send(req).body);
}

void copy_to_bucket(NodeLink& link, const ConnConfPtr& bucket, const QStringList& node_paths, const QStringList& keys) {
    CopyToBucketRequest req;
    req.conn_conf = bucket;
    req.node_path_list = node_paths;
    req.key_list = keys;
    link.send(req);
}

void remove_node_path(NodeLink& link, const QString& node_path) noexcept {
    try {
        DeleteKeysRequest req;
        req.keys = {node_path};
        req.delete_sub_keys = true;
        link.send(req);
    } catch (...) {
        try {
            log_manager_glbl().get_logger().info(QStringLiteral("Could not remove ") + node_path +
                                                 QStringLiteral(" from the Ruzid Ivedur"), true);
        } catch (...) {
        }
    }
}

// ---- SourceFile --------------------------------------------------------------------------------------------

SourceFile::SourceFile(const QString& path) : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) ::close(fd);
        throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("Could not read ") + path, reason);
    }
}

SourceFile::~SourceFile() { ::close(fd); }

// "Could not write <target>", a full disk named as such; the system's words in the details.
[[noreturn]] static void part_write_failed(const QString& target, int err) {
    const QString why = QString::fromLocal8Bit(std::strerror(err));
    throw CoreError(ErrorKind::OSError,
                    QStringLiteral("Could not write ") + target + (errno_disk_full(err) ? QStringLiteral(": ") + disk_full_words() : QString()), why);
}

// ---- PartFile ----------------------------------------------------------------------------------------------

PartFile::PartFile(QString target, bool bypass_cache)
    : m_target(std::move(target)),
      // A name of this run's own: a ".part" left by a crashed run is never written on, nor renamed into place.
      m_staged(std::make_unique<AtomicFile::Staged>(m_target, 0644)) {
    m_part = m_staged->temp_path();
    // A staged file of a worker's home is named by its own descriptor, a link of /proc by design.
    const bool by_descriptor = m_part == descriptor_path(m_staged->fd());
    m_fd = ::open(QFile::encodeName(m_part).constData(), O_WRONLY | O_CLOEXEC | (by_descriptor ? 0 : O_NOFOLLOW));
    if (m_fd < 0)
        part_write_failed(m_target, errno);
    if (bypass_cache) {
        m_direct = std::make_unique<DirectWriter>();
        m_direct->start(m_fd);
    }
}

PartFile::~PartFile() {
    if (m_fd >= 0) ::close(m_fd);  // the staged file goes with m_staged unless it was committed
}

void PartFile::write(const QByteArray& bytes) {
    if (m_direct) {
        if (m_direct->write(m_fd, bytes.constData(), bytes.size()) < 0) part_write_failed(m_target, errno);
        m_written += bytes.size();
        return;
    }
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            part_write_failed(m_target, errno);
        p += n;
        left -= n;
    }
    m_written += bytes.size();
}

void PartFile::copy_from(int in_fd, qint64 offset, qint64 length, const QString& source) {
    const auto ended_early = [&source] {
        return CoreError(ErrorKind::OSError, source + QStringLiteral(" changed while it was copied"));
    };
    // The kernel's copy: no bytes through this process. Both offsets are explicit, so a refusal part way
    // leaves both files where the buffered copy below takes over.
    while (m_kernel_copy && length > 0) {
        loff_t in_off = offset, out_off = m_written;
        const ssize_t n = ::copy_file_range(in_fd, &in_off, m_fd, &out_off, static_cast<size_t>(length), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == ETXTBSY)) {
            m_kernel_copy = false;  // another file system, an old kernel or a file kind it cannot copy
            break;
        }
        if (n < 0)
            part_write_failed(m_target, errno);
        if (n == 0) throw ended_early();
        offset += n;
        length -= n;
        m_written += n;
    }
    if (length <= 0) return;
    if (::lseek(m_fd, m_written, SEEK_SET) < 0)
        part_write_failed(m_target, errno);
    QByteArray buffer(static_cast<qsizetype>(std::min<qint64>(length, qint64(8) << 20)), Qt::Uninitialized);
    while (length > 0) {
        const qint64 want = std::min<qint64>(length, buffer.size());
        qint64 got = 0;
        while (got < want) {
            const ssize_t n = ::pread(in_fd, buffer.data() + got, static_cast<size_t>(want - got), offset + got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read ") + source, QString::fromLocal8Bit(std::strerror(errno)));
            if (n == 0) throw ended_early();
            got += n;
        }
        write(want == buffer.size() ? buffer : buffer.left(want));
        offset += want;
        length -= want;
    }
}

void PartFile::start_writeback() {
    if (m_direct && m_direct->direct()) m_writeback_from = m_written;  // nothing of it waits in the cache
    if (m_written <= m_writeback_from) return;
    ::sync_file_range(m_fd, m_writeback_from, m_written - m_writeback_from, SYNC_FILE_RANGE_WRITE);
    m_writeback_from = m_written;
}

void PartFile::commit(qint64 expected_size, qint64 epoch) {
    check_whole(expected_size);
    settle(epoch);
}

void PartFile::check_whole(qint64 expected_size) {
    if (m_written != expected_size)
        throw CoreError(ErrorKind::OSError, m_target + QStringLiteral(" was not written whole"));
}

void PartFile::settle(qint64 epoch, const std::function<bool()>& cancelled) {
    if (m_fd < 0) throw CoreError(ErrorKind::Internal, m_target + QStringLiteral(" was already committed"));
    // The time first, so the sync makes it durable along with the bytes.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(epoch), 0}};
    ::futimens(m_fd, times);
    if (::fsync(m_fd) != 0)
        part_write_failed(m_target, errno);
    if (cancelled && cancelled()) throw CoreError(ErrorKind::OSError, QStringLiteral("File transfer cancelled"));
    ::close(m_fd);
    m_fd = -1;
    m_staged->commit();  // on failure the staged file is removed with m_staged
}

}  // namespace vantoracore::transfer
