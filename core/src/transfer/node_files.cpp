#include "transfer/node_files.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "worker/wire.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>


#include <cerrno>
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
    QFile f(blob.path);
    if (!f.open(QIODevice::ReadOnly))
        throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur's chunk could not be read"), f.errorString());
    const QByteArray bytes = f.readAll();
    if (bytes.size() != blob.size)
        throw CoreError(ErrorKind::Protocol, QStringLiteral("A chunk from the Ruzid Ivedur has the wrong size"));
    if (wire::Sha256::of(bytes) != blob.sha256)
        throw CoreError(ErrorKind::Protocol, QStringLiteral("A chunk from the Ruzid Ivedur failed its checksum"));
    return bytes;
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
    QFile in(local_path);
    if (!in.open(QIODevice::ReadOnly))
        throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("Could not read ") + local_path, in.errorString());
    const qint64 size = in.size();
    const qint64 epoch = QFileInfo(local_path).lastModified().toSecsSinceEpoch();
    Sha256Stream hash;
    // Sent and not yet answered, oldest first, with their byte counts; progress follows the answers.
    std::deque<NodeLink::Pending> in_flight;
    std::deque<qint64> in_flight_bytes;
    const auto take_answer = [&] {
        NodeLink::Pending p = std::move(in_flight.front());
        in_flight.pop_front();
        const qint64 n = in_flight_bytes.front();
        in_flight_bytes.pop_front();
        link.finish(p);
        // An empty file is reported once, with 0 bytes, so it completes like any other.
        if (progress && (n > 0 || size == 0)) progress(n);
    };
    qint64 offset = 0;
    bool started = false;
    try {
        for (;;) {
            const qint64 want = std::min(FileTransferManager::CHUNK_SIZE, size - offset);
            const bool is_last = offset + want >= size;
            // The last chunk makes the file: it goes only once every earlier one is in place and after a last
            // look at cancel, as with one chunk at a time.
            while (!in_flight.empty() && (is_last || static_cast<int>(in_flight.size()) >= FileTransferManager::WINDOW_CHUNKS))
                take_answer();
            check_cancel(cancelled);
            const QByteArray bytes = in.read(want);
            if (bytes.size() != want)
                throw CoreError(ErrorKind::OSError, local_path + QStringLiteral(" could not be read whole"), in.errorString());
            hash.add(bytes);
            PutFileChunkRequest req;
            req.node_path = node_path;
            req.offset = offset;
            req.file_size = size;
            req.file_epoch = epoch;
            req.is_last = is_last;
            if (req.is_last) req.file_sha256 = QString::fromLatin1(hash.result().toHex());
            req.chunk = wire::memory_blob(QStringLiteral("chunk"), bytes);
            started = true;
            in_flight.push_back(link.start(req));
            in_flight_bytes.push_back(bytes.size());
            offset += bytes.size();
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
    PartFile part(local_path);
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
        in_flight.push_back(link.start(req));
    };
    qint64 offset = 0, asked = 0, size = -1, epoch = 0;
    QString sha_hex;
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
        QByteArray bytes;
        if (!r.blobs.empty()) bytes = read_blob(r.blobs.front());
        if (bytes.size() > FileTransferManager::CHUNK_SIZE || offset + bytes.size() > size)
            throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur sent more than the file holds"));
        if (bytes.isEmpty() && offset < size)
            throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur sent an empty chunk"));
        if (offset + bytes.size() < size && bytes.size() != FileTransferManager::CHUNK_SIZE)
            throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur sent a short chunk"));
        // Keep the window full while the bytes are written.
        while (asked < size && static_cast<int>(in_flight.size()) < FileTransferManager::WINDOW_CHUNKS) {
            ask(asked);
            asked += FileTransferManager::CHUNK_SIZE;
        }
        part.write(bytes);
        offset += bytes.size();
        if (progress && (!bytes.isEmpty() || size == 0)) progress(bytes.size());
        if (offset >= size) sha_hex = r.body.value(QStringLiteral("file_sha256")).toString();
    } while (offset < size);
    if (sha_hex.isEmpty()) throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur did not give the file's checksum"));
    const QByteArray expected = QByteArray::fromHex(sha_hex.toLatin1());
    if (expected.isEmpty()) throw CoreError(ErrorKind::Protocol, QStringLiteral("The Ruzid Ivedur gave a malformed checksum"));
    part.commit(size, expected, epoch);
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

// ---- PartFile ----------------------------------------------------------------------------------------------

PartFile::PartFile(QString target, bool hashed)
    : m_target(std::move(target)),
      // A name of this run's own: a ".part" left by a crashed run is never written on, nor renamed into place.
      m_staged(std::make_unique<AtomicFile::Staged>(m_target, 0644)) {
    m_part = m_staged->temp_path();
    m_fd = ::open(QFile::encodeName(m_part).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write ") + m_target, QString::fromLocal8Bit(std::strerror(errno)));
    if (hashed) m_hash = std::make_unique<Sha256Stream>();
}

PartFile::~PartFile() {
    if (m_fd >= 0) ::close(m_fd);  // the staged file goes with m_staged unless it was committed
}

void PartFile::write(const QByteArray& bytes) {
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write ") + m_target, QString::fromLocal8Bit(std::strerror(errno)));
        p += n;
        left -= n;
    }
    if (m_hash) m_hash->add(bytes);
    m_written += bytes.size();
}

void PartFile::copy_from(int in_fd, qint64 offset, qint64 length, const QString& source) {
    const auto ended_early = [&source] {
        return CoreError(ErrorKind::OSError, source + QStringLiteral(" could not be read whole"));
    };
    // The kernel's copy: no bytes through this process. Both offsets are explicit, so a refusal part way
    // leaves both files where the buffered copy below takes over.
    while (!m_hash && m_kernel_copy && length > 0) {
        loff_t in_off = offset, out_off = m_written;
        const ssize_t n = ::copy_file_range(in_fd, &in_off, m_fd, &out_off, static_cast<size_t>(length), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == ETXTBSY)) {
            m_kernel_copy = false;  // another file system, an old kernel or a file kind it cannot copy
            break;
        }
        if (n < 0)
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write ") + m_target, QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0) throw ended_early();
        offset += n;
        length -= n;
        m_written += n;
    }
    if (length <= 0) return;
    if (::lseek(m_fd, m_written, SEEK_SET) < 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write ") + m_target, QString::fromLocal8Bit(std::strerror(errno)));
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
        // A buffer the hash thread may still hold is never written over: a fresh one for the next piece.
        write(want == buffer.size() ? buffer : buffer.left(want));
        if (m_hash) buffer = QByteArray(buffer.size(), Qt::Uninitialized);
        offset += want;
        length -= want;
    }
}

void PartFile::start_writeback() {
    if (m_written <= m_writeback_from) return;
    ::sync_file_range(m_fd, m_writeback_from, m_written - m_writeback_from, SYNC_FILE_RANGE_WRITE);
    m_writeback_from = m_written;
}

QByteArray PartFile::commit(qint64 expected_size, const QByteArray& expected_sha256, qint64 epoch) {
    QByteArray digest = check_whole(expected_size, expected_sha256);
    settle(epoch);
    return digest;
}

QByteArray PartFile::check_whole(qint64 expected_size, const QByteArray& expected_sha256) {
    const QByteArray digest = m_hash ? m_hash->result() : QByteArray();
    if (m_written != expected_size)
        throw CoreError(ErrorKind::OSError, m_target + QStringLiteral(" was not written whole"));
    if (!expected_sha256.isEmpty() && digest != expected_sha256)
        throw CoreError(ErrorKind::OSError, m_target + QStringLiteral(" failed its checksum"));
    return digest;
}

void PartFile::settle(qint64 epoch, const std::function<bool()>& cancelled) {
    if (m_fd < 0) throw CoreError(ErrorKind::Internal, m_target + QStringLiteral(" was already committed"));
    // The time first, so the sync makes it durable along with the bytes.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(epoch), 0}};
    ::futimens(m_fd, times);
    if (::fsync(m_fd) != 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write ") + m_target, QString::fromLocal8Bit(std::strerror(errno)));
    if (cancelled && cancelled()) throw CoreError(ErrorKind::OSError, QStringLiteral("File transfer cancelled"));
    ::close(m_fd);
    m_fd = -1;
    m_staged->commit();  // on failure the staged file is removed with m_staged
}

// ---- Sha256Stream ------------------------------------------------------------------------------------------

Sha256Stream::Sha256Stream() : m_thread([this] { run(); }) {}

Sha256Stream::~Sha256Stream() {
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_closed = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void Sha256Stream::add(const QByteArray& bytes) {
    std::unique_lock<std::mutex> l(m_mutex);
    m_cv.wait(l, [this] { return m_queue.size() < 2; });
    m_queue.push_back(bytes);
    l.unlock();
    m_cv.notify_all();
}

QByteArray Sha256Stream::result() {
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_closed = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return m_digest;
}

void Sha256Stream::run() {
    wire::Sha256 hash;
    for (;;) {
        QByteArray chunk;
        {
            std::unique_lock<std::mutex> l(m_mutex);
            m_cv.wait(l, [this] { return !m_queue.empty() || m_closed; });
            if (m_queue.empty()) break;
            chunk = m_queue.front();
        }
        hash.add(chunk);
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_queue.pop_front();
        }
        m_cv.notify_all();
    }
    m_digest = hash.result();
}

}  // namespace vantoracore::transfer
