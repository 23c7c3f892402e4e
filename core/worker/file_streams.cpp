#include "file_streams.h"

#include "agent.h"

#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/paths.h"
#include "transfer/file_digest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <cerrno>
#include <future>
#include <system_error>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore::agent {

namespace {

constexpr qint64 CHUNK_BYTES = 1 << 20;

QJsonObject body_of(const wire::WireMessage& m) { return m.envelope.value(QStringLiteral("body")).toObject(); }

[[noreturn]] void user_error(const QString& text) { throw CoreError(ErrorKind::ValueError, text); }

QString out_of_order(const QString& node_path) {
    return QStringLiteral("The upload of %1 is out of order; start it again").arg(node_path);
}

// A write that failed: a full disk is the user's to mend and says so; anything else names its reason.
CoreError write_error(const QString& node_path, int error) {
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    if (error == ENOSPC || error == EDQUOT)
        return CoreError(ErrorKind::ValueError,
                         QStringLiteral("Could not write %1: the Ruzid Ivedur's disk is full; nothing was kept").arg(node_path), reason);
    return CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(node_path, reason));
}

QString older_application(const QString& node_path) {
    return QStringLiteral("%1 comes from an older version of the application, which checks transferred files another way; "
                          "update the application to this Ruzid Ivedur's version").arg(node_path);
}

// A chunk's bytes (in memory, or in the file the connection stored them in), checked against the blob's checksum
// the connection left to us.
QByteArray checked_chunk(const wire::WireMessage& request) {
    if (request.blobs.size() != 1) user_error(QStringLiteral("A file chunk must carry one part of the file"));
    const Blob& chunk = request.blobs.front();
    if (chunk.size > CHUNK_BYTES) user_error(QStringLiteral("A file chunk is larger than 1 MiB"));
    QByteArray bytes = chunk.data;
    if (!chunk.path.isEmpty()) {
        QFile in(chunk.path);
        if (!in.open(QIODevice::ReadOnly)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read the chunk"));
        bytes = in.readAll();
    }
    wire::check_blob(chunk, bytes);
    return bytes;
}

// Uploads in progress, one record each in the agent's private folder, so the next start of the agent removes the
// ".part" of an upload whose agent or client died (the application's own clean-up cannot reach it then).
QString upload_record(const QString& part) {
    return NodeHome::local_home() + QStringLiteral("/.vantora/uploads/") +
           QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(part), QCryptographicHash::Sha256).toHex().left(32));
}
void note_upload(const QString& part) {
    QDir().mkpath(NodeHome::local_home() + QStringLiteral("/.vantora/uploads"));
    AtomicFile::write(upload_record(part), QFile::encodeName(part), 0600);
}

// The folder of the home at `local_folder`, opened as every file request opens one (NodeHome::open_folder).
// Throws CoreError: a link on the way as every road words it (link_refusal), `missing` for a folder that is not there.
int folder_beneath(const QString& node_path, const QString& local_folder, bool make, const QString& missing) {
    const int fd = NodeHome::open_folder(local_folder, node_path, make);
    if (fd >= 0) return fd;
    if (errno == ENOENT) throw CoreError(ErrorKind::FileNotFoundError, missing);
    throw write_error(node_path, errno);
}

// What a save refuses to replace: a link (in every road's words), a device, a pipe or a socket; a folder cannot be
// replaced.
void refuse_replacing(const struct stat& st, const QString& node_path) {
    if (S_ISLNK(st.st_mode))
        throw link_refusal(node_path);
    if (S_ISDIR(st.st_mode)) throw CoreError(ErrorKind::PermissionError, QStringLiteral("%1 cannot be replaced").arg(node_path));
    if (!S_ISREG(st.st_mode))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Could not write %1: it is not a regular file").arg(node_path));
}

// Puts the finished ".part" in the folder open at `dir` in place of `leaf`. What is at `leaf` is judged as the
// node it is at the moment it is replaced, not as a name checked before: the two are swapped in one step and the
// node taken out is checked on its own descriptor; one a save refuses goes back, untouched.
void place_upload(int dir, const QByteArray& leaf, const QString& node_path) {
    const QByteArray part = leaf + ".part";
    const CoreError failed(ErrorKind::OSError, QStringLiteral("Could not write %1").arg(node_path));
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat st {};
        if (::fstatat(dir, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) throw failed;
            if (::renameat2(dir, part.constData(), dir, leaf.constData(), RENAME_NOREPLACE) == 0) return;
            if (errno == EEXIST) continue;  // made meanwhile: judged as it is
            if (errno != EINVAL) throw failed;
            // A file system without the swap: replaced by name, as checked just before.
            if (::renameat(dir, part.constData(), dir, leaf.constData()) != 0) throw failed;
            return;
        }
        refuse_replacing(st, node_path);
        if (::renameat2(dir, part.constData(), dir, leaf.constData(), RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            if (errno != EINVAL) throw failed;
            if (::renameat(dir, part.constData(), dir, leaf.constData()) != 0) throw failed;
            return;
        }
        const int old = ::openat(dir, part.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat was {};
        const bool known = old >= 0 && ::fstat(old, &was) == 0;
        if (old >= 0) ::close(old);
        if (known && S_ISREG(was.st_mode)) {
            ::unlinkat(dir, part.constData(), 0);  // the file replaced
            return;
        }
        // Swapped in since the check: it goes back to its name and the upload is refused.
        ::renameat2(dir, part.constData(), dir, leaf.constData(), RENAME_EXCHANGE);
        if (known) refuse_replacing(was, node_path);
        throw failed;
    }
    throw failed;
}

// What the application's saves refuse: the rename at an upload's end would replace a link, a device, a pipe or a
// socket at the path with a regular file. A folder there is told at the rename.
void refuse_unlike_a_save(const QString& node_path, const QString& local) {
    struct stat st {};
    if (::lstat(QFile::encodeName(local).constData(), &st) != 0) return;
    if (S_ISLNK(st.st_mode))
        throw link_refusal(node_path);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Could not write %1: it is not a regular file").arg(node_path));
}

// The local path of an upload's target, with a link or special file at its end told as a save tells it (the gate
// of NodeHome::to_local refuses a link in its own words).
QString upload_target(const QString& node_path) {
    QString p = node_path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const qsizetype cut = p.lastIndexOf(QLatin1Char('/'));
    if (cut > 0) {
        QString folder;
        try {
            folder = NodeHome::to_local(p.left(cut));
        } catch (const CoreError&) {
            folder.clear();  // the whole path's gate below says what is wrong
        }
        if (!folder.isEmpty()) refuse_unlike_a_save(node_path, folder + p.mid(cut));
    }
    return NodeHome::to_local(node_path);
}

// Closes `fd` keeping errno for the caller.
void errno_keep_close(int fd) {
    const int err = errno;
    ::close(fd);
    errno = err;
}

bool same_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

struct FileStreams::Stream {
    std::mutex mutex;
    const void* owner = nullptr;
    bool upload = false;
    QString name;       // the key: the ".part" of an upload, the file of a download
    QString node_path;  // as the client names it
    int fd = -1;
    qint64 next = 0;              // the offset the next chunk must have
    transfer::FileDigest digest;  // of the chunks up to `next`
    // A download: the digests of chunks sent and still being hashed, oldest first, with their sizes.
    std::deque<std::pair<std::shared_future<QByteArray>, qint64>> hashing;
    bool regular = true;          // a download asked in whole chunks, so `digest` is the file's
    qint64 size = 0;              // a download: the file as it was opened
    struct timespec mtime {};
    QElapsedTimer used;
    bool ended = false;
    // An upload: the folder its file is in, held open from the home down, and the file's name there.
    int dir_fd = -1;
    QByteArray leaf;

    ~Stream() {
        if (fd >= 0) ::close(fd);
        if (dir_fd >= 0) ::close(dir_fd);
    }
};

FileStreams::FileStreams() = default;
FileStreams::~FileStreams() = default;

FileStreams& file_streams() {
    static FileStreams streams;
    return streams;
}

void FileStreams::add_owner(const void* owner) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_owners.insert(owner);
}

void FileStreams::drop_owner(const void* owner) {
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_owners.erase(owner);
    }
    {
        // Answers to a connection that has gone would go nowhere.
        std::lock_guard<std::mutex> l(m_strand_mutex);
        for (auto& [key, strand] : m_strands)
            if (key.first == owner) strand.queue.clear();
    }
    end_where([owner](const Stream& s) { return s.owner == owner; }, true);
}

void FileStreams::drop_under(const QString& local_path) {
    const QString below = local_path + QLatin1Char('/');
    end_where([&](const Stream& s) { return s.name == local_path || s.name.startsWith(below); }, true);
}

void FileStreams::end_where(const std::function<bool(const Stream&)>& which, bool remove_part) {
    for (const StreamPtr& s : take(which)) {
        std::lock_guard<std::mutex> l(s->mutex);
        end_locked(*s, remove_part);
    }
}

FileStreams::StreamPtr FileStreams::make_stream(const void* owner, bool upload, const QString& name, const QString& node_path) {
    auto s = std::make_shared<Stream>();
    s->owner = owner;
    s->upload = upload;
    s->name = name;
    s->node_path = node_path;
    s->used.start();
    return s;
}

void FileStreams::expire(qint64 idle_ms) {
    std::vector<StreamPtr> idle;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        for (const auto& [key, s] : m_streams) idle.push_back(s);
    }
    for (const StreamPtr& s : idle) {
        // A stream busy with a chunk is not idle: skip it rather than wait.
        std::unique_lock<std::mutex> l(s->mutex, std::try_to_lock);
        if (l.owns_lock() && !s->ended && s->used.elapsed() > idle_ms) end_locked(*s, true);
    }
}

int FileStreams::open_streams() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return static_cast<int>(m_streams.size());
}

std::vector<FileStreams::StreamPtr> FileStreams::take(const std::function<bool(const Stream&)>& which) {
    std::vector<StreamPtr> out;
    std::lock_guard<std::mutex> l(m_mutex);
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        if (which(*it->second)) {
            out.push_back(it->second);
            it = m_streams.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

FileStreams::StreamPtr FileStreams::find(const void* owner, const QString& name) {
    std::lock_guard<std::mutex> l(m_mutex);
    const auto it = m_streams.find({owner, name});
    return it == m_streams.end() ? nullptr : it->second;
}

FileStreams::StreamPtr FileStreams::find_open(const void* owner, const QString& node_path, bool upload) {
    std::lock_guard<std::mutex> l(m_mutex);
    for (const auto& [key, s] : m_streams)
        if (key.first == owner && s->upload == upload && s->node_path == node_path) return s;
    return nullptr;
}

bool FileStreams::add(const StreamPtr& stream) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (stream->owner && !m_owners.count(stream->owner)) return false;
    int held = 0;
    for (const auto& [key, s] : m_streams) held += key.first == stream->owner ? 1 : 0;
    if (held >= MAX_STREAMS_PER_CONNECTION) return false;
    m_streams[{stream->owner, stream->name}] = stream;
    return true;
}

bool FileStreams::uploading_elsewhere(const void* owner, const QString& part) const {
    std::lock_guard<std::mutex> l(m_mutex);
    for (const auto& [key, s] : m_streams)
        if (key.first != owner && key.second == part && s->upload) return true;
    return false;
}

void FileStreams::end_locked(Stream& stream, bool remove_part) {
    if (stream.ended) return;
    stream.ended = true;
    if (stream.fd >= 0) ::close(stream.fd);
    stream.fd = -1;
    if (stream.upload) {
        // Only through the folder it was written in: by name, a link swapped in on the way could lead elsewhere.
        if (remove_part && stream.dir_fd >= 0) ::unlinkat(stream.dir_fd, (stream.leaf + ".part").constData(), 0);
        QFile::remove(upload_record(stream.name));
    }
    if (stream.dir_fd >= 0) ::close(stream.dir_fd);
    stream.dir_fd = -1;
    std::lock_guard<std::mutex> l(m_mutex);
    const auto it = m_streams.find({stream.owner, stream.name});
    if (it != m_streams.end() && it->second.get() == &stream) m_streams.erase(it);
}

// ---- serving -------------------------------------------------------------------------------------------

void FileStreams::serve(QThreadPool& pool, const void* owner, wire::WireMessage request, Done done) {
    const QString type = request.envelope.value(QStringLiteral("type")).toString();
    const Key key{owner, type + QLatin1Char('\n') + body_of(request).value(QStringLiteral("node_path")).toString()};
    {
        std::lock_guard<std::mutex> l(m_strand_mutex);
        Strand& strand = m_strands[key];
        if (static_cast<int>(strand.queue.size()) >= MAX_QUEUED_CHUNKS) {
            const QJsonObject envelope = request.envelope;
            done(wire::answer_to(envelope, OPResult::user_fail(QStringLiteral("Too many chunks of one file are waiting; send fewer at once"))));
            return;
        }
        Job job{std::move(request), std::move(done), {}};
        // An upload chunk is checked at once on the hash pool, so the chunks waiting in the strand are
        // checked side by side; the strand only writes them in turn.
        if (type == QLatin1String("PutFileChunkRequest"))
            job.chunk = transfer::shared_in_background([r = job.request] { return checked_chunk(r); });
        strand.queue.push_back(std::move(job));
        if (strand.running) return;
        strand.running = true;
    }
    pool.start([this, key] { drain(key); });
}

void FileStreams::drain(const Key& key) {
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> l(m_strand_mutex);
            const auto it = m_strands.find(key);
            if (it == m_strands.end()) return;
            if (it->second.queue.empty()) {
                m_strands.erase(it);
                return;
            }
            job = std::move(it->second.queue.front());
            it->second.queue.pop_front();
        }
        std::optional<wire::WireMessage> answer;
        try {
            answer = serve_one(key.first, job.request, job.chunk, &job.done);
        } catch (...) {
            answer = wire::answer_to(job.request.envelope,
                                     wire::result_of_exception(job.request.envelope.value(QStringLiteral("type")).toString()));
        }
        if (answer) job.done(std::move(*answer));
    }
}

wire::WireMessage FileStreams::serve_now(const void* owner, const wire::WireMessage& request) {
    return *serve_one(owner, request, {}, nullptr);
}

std::optional<wire::WireMessage> FileStreams::serve_one(const void* owner, const wire::WireMessage& request,
                                                        const std::shared_future<QByteArray>& chunk, const Done* later) {
    const QString type = request.envelope.value(QStringLiteral("type")).toString();
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (owner && !m_owners.count(owner)) throw CoreError(ErrorKind::OSError, QStringLiteral("The connection has closed"));
    }
    if (type == QLatin1String("PutFileChunkRequest")) return put_chunk(owner, request, chunk.valid() ? chunk.get() : checked_chunk(request));
    if (type == QLatin1String("GetFileChunkRequest")) return get_chunk(owner, request, later);
    throw CoreError(ErrorKind::Protocol, QStringLiteral("Unknown request %1").arg(type));
}

wire::WireMessage FileStreams::put_chunk(const void* owner, const wire::WireMessage& request, const QByteArray& bytes) {
    const QJsonObject body = body_of(request);
    const QString node_path = body.value(QStringLiteral("node_path")).toString();
    const qint64 offset = static_cast<qint64>(body.value(QStringLiteral("offset")).toDouble(-1));
    const qint64 file_size = static_cast<qint64>(body.value(QStringLiteral("file_size")).toDouble(-1));
    const qint64 epoch = static_cast<qint64>(body.value(QStringLiteral("file_epoch")).toDouble(0));
    const bool is_last = body.value(QStringLiteral("is_last")).toBool();
    const QByteArray& chunk_sha = request.blobs.front().sha256;  // checked against the bytes
    // The file digest is over whole chunks: each starts at a multiple of 1 MiB, and only the last is shorter.
    if (offset < 0 || file_size < 0 || offset + bytes.size() > file_size || offset % CHUNK_BYTES != 0 ||
        (offset + bytes.size() < file_size && bytes.size() != CHUNK_BYTES))
        user_error(out_of_order(node_path));
    const QString file_digest = body.value(QStringLiteral("file_digest")).toString();
    const QString whole_sha = body.value(QStringLiteral("file_sha256")).toString();
    // An older application sends a whole-file SHA-256 and no digest kind: told so at its first chunk, unless the
    // file is that one chunk, whose SHA-256 is the whole file's.
    const bool one_chunk_whole_sha = offset == 0 && is_last && file_digest.isEmpty() && !whole_sha.isEmpty();
    if ((offset == 0 && !is_last && body.value(QStringLiteral("file_digest_kind")).toString() != transfer::FILE_DIGEST_KIND) ||
        (is_last && file_digest.isEmpty() && !one_chunk_whole_sha))
        user_error(older_application(node_path));
    // A middle chunk of this connection's open upload goes into its open file, whose path was gated when the upload
    // started (and is again before the last chunk's rename): walking the gates for every chunk cost its writer
    // thread a few dozen system calls each.
    const StreamPtr open_upload = offset > 0 && !is_last ? find_open(owner, node_path, true) : nullptr;
    QString local, part;
    if (open_upload) {
        part = open_upload->name;
        local = part.chopped(5);  // ".part"
    } else {
        try {
            local = upload_target(node_path);
        } catch (const CoreError&) {
            // Refused at a later chunk (the path changed since the upload began): its part goes now.
            if (offset > 0) end_where([&](const Stream& s) { return s.upload && s.owner == owner && s.node_path == node_path; }, true);
            throw;
        }
        if (local == NodeHome::local_home()) user_error(QStringLiteral("%1 is a folder").arg(node_path));
        part = local + QStringLiteral(".part");
    }

    const QString busy = QStringLiteral("%1 is being uploaded; try again once that upload has ended").arg(node_path);
    StreamPtr stream;
    if (offset == 0) {
        // A new upload of this file replaces this connection's unfinished one; another connection's is left to
        // finish, and this one refused.
        std::lock_guard<std::mutex> start(m_start_mutex);
        if (uploading_elsewhere(owner, part)) user_error(busy);
        end_where([&](const Stream& s) { return s.upload && s.name == part; }, false);
        stream = make_stream(owner, true, part, node_path);
        if (!add(stream)) user_error(QStringLiteral("Too many files are being sent on this connection at once"));
    } else {
        stream = find(owner, part);
        if (!stream && uploading_elsewhere(owner, part)) user_error(busy);
    }
    std::unique_lock<std::mutex> held;
    if (stream) {
        held = std::unique_lock<std::mutex>(stream->mutex);
        if (stream->ended) {
            held.unlock();
            stream.reset();
        }
    }
    if (!stream) {
        // No open upload for this connection (a client that sends each chunk on its own, or one whose upload
        // this agent ended): the ".part" on disk must be exactly as long as the offset, and is hashed once.
        stream = make_stream(owner, true, part, node_path);
        held = std::unique_lock<std::mutex>(stream->mutex);
    }
    Stream& s = *stream;
    s.used.restart();
    const auto spoiled = [&](const CoreError& e) -> CoreError {
        end_locked(s, true);
        return e;
    };
    // The upload ended meanwhile: its ".part" is opened by name again, through the gates.
    if (s.fd < 0 && open_upload && NodeHome::to_local(node_path) != local) user_error(out_of_order(node_path));
    if (s.fd < 0) {
        // A failed start: the stream goes (keeping what is on disk, which may be no file of ours), the error stays.
        const auto fail = [&](const CoreError& e) -> CoreError {
            if (s.fd >= 0) ::close(s.fd);
            s.fd = -1;
            if (offset == 0) end_locked(s, false);
            return e;
        };
        if (offset == 0) note_upload(part);
        if (s.dir_fd < 0) {
            try {
                s.dir_fd = folder_beneath(node_path, QFileInfo(local).path(), true, out_of_order(node_path));
            } catch (const CoreError& e) {
                throw fail(e);
            }
            s.leaf = QFile::encodeName(QFileInfo(local).fileName());
        }
        const QByteArray part_leaf = s.leaf + ".part";
        // O_NONBLOCK: a named pipe in the way fails the open instead of waiting for a reader (the check below refuses it).
        const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (offset == 0 ? (O_CREAT | O_TRUNC) : O_APPEND);
        s.fd = ::openat(s.dir_fd, part_leaf.constData(), flags, 0644);
        if (s.fd < 0) {
            if (errno == ELOOP) throw fail(link_refusal(node_path, node_path + QStringLiteral(".part")));
            throw fail(CoreError(ErrorKind::ValueError, out_of_order(node_path)));
        }
        struct stat st {};
        if (::fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != offset)
            throw fail(CoreError(ErrorKind::ValueError, out_of_order(node_path)));
        if (offset > 0) {
            const int read_fd = ::openat(s.dir_fd, part_leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            const bool hashed = read_fd >= 0 && transfer::add_chunks_of(read_fd, offset, s.digest);
            if (read_fd >= 0) ::close(read_fd);
            if (!hashed) throw fail(CoreError(ErrorKind::ValueError, out_of_order(node_path)));
            if (!add(stream))
                throw fail(CoreError(ErrorKind::ValueError, QStringLiteral("Too many files are being sent on this connection at once")));
        }
        s.next = offset;
    }
    if (s.next != offset) user_error(out_of_order(node_path));

    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::write(s.fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw spoiled(write_error(node_path, n < 0 ? errno : ENOSPC));
        done += n;
    }
    // Write-back starts behind the upload, so the sync at its end finds little left.
    if (!bytes.isEmpty()) ::sync_file_range(s.fd, offset, bytes.size(), SYNC_FILE_RANGE_WRITE);
    s.digest.add(chunk_sha, bytes.size());
    s.next += bytes.size();
    QJsonObject out{{QStringLiteral("file_size"), static_cast<double>(s.next)}};
    if (offset == 0) out.insert(QStringLiteral("file_digest_kind"), transfer::FILE_DIGEST_KIND);
    if (!is_last) return wire::answer_to(request.envelope, OPResult::ok(), out);

    const QByteArray expected = QByteArray::fromHex((one_chunk_whole_sha ? whole_sha : file_digest).toLatin1());
    if (s.next != file_size || (one_chunk_whole_sha ? chunk_sha : s.digest.result()) != expected)
        throw spoiled(CoreError(ErrorKind::ValueError,
                                QStringLiteral("%1 arrived damaged (its checksum differs); nothing was kept").arg(node_path)));
    if (::fsync(s.fd) != 0 && (errno == ENOSPC || errno == EDQUOT || errno == EIO)) throw spoiled(write_error(node_path, errno));
    if (epoch > 0) {
        const struct timespec times[2] = {{epoch, 0}, {epoch, 0}};
        ::futimens(s.fd, times);
    }
    try {
        place_upload(s.dir_fd, s.leaf, node_path);
    } catch (const CoreError& e) {
        throw spoiled(e);
    }
    end_locked(s, false);
    out.insert(QStringLiteral("file_size"), static_cast<double>(file_size));
    return wire::answer_to(request.envelope, OPResult::ok(), out);
}

namespace {

// Adds the digests of a download's chunks whose hashing is done, oldest first; with `all`, waits for every one.
void take_hashed(std::deque<std::pair<std::shared_future<QByteArray>, qint64>>& hashing, transfer::FileDigest& digest, bool all) {
    while (!hashing.empty() &&
           (all || hashing.front().first.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        digest.add(hashing.front().first.get(), hashing.front().second);
        hashing.pop_front();
    }
}

}  // namespace

std::optional<wire::WireMessage> FileStreams::get_chunk(const void* owner, const wire::WireMessage& request, const Done* later) {
    const QJsonObject body = body_of(request);
    const QString node_path = body.value(QStringLiteral("node_path")).toString();
    const qint64 offset = static_cast<qint64>(body.value(QStringLiteral("offset")).toDouble(-1));
    const qint64 length = std::min<qint64>(CHUNK_BYTES, static_cast<qint64>(body.value(QStringLiteral("length")).toDouble(CHUNK_BYTES)));
    if (offset < 0 || length < 0) user_error(QStringLiteral("The download of %1 is out of order").arg(node_path));
    const QString not_found = QStringLiteral("File %1 not found on this Ruzid Ivedur").arg(node_path);

    // The open download this chunk continues, if any; a chunk out of its order ends it. Its chunks are read through
    // the file it opened, so only a chunk that opens the file again walks the path's gates.
    StreamPtr stream = offset == 0 ? nullptr : find_open(owner, node_path, false);
    std::unique_lock<std::mutex> held;
    if (stream) {
        held = std::unique_lock<std::mutex>(stream->mutex);
        if (stream->ended || stream->next != offset) {
            end_locked(*stream, false);
            held.unlock();
            stream.reset();
        }
    }
    const QString local = stream ? stream->name : NodeHome::to_local(node_path);
    if (offset == 0) {
        end_where([&](const Stream& s) { return !s.upload && s.owner == owner && s.name == local; }, false);
    }
    int own_fd = -1;
    struct Closer {
        int& fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{own_fd};
    int fd = stream ? stream->fd : -1;
    struct stat st {};
    if (fd < 0) {
        // Opened from the home down, never through a link on the way. O_NONBLOCK: a named pipe opens at once and
        // is refused below as no file.
        if (local == NodeHome::local_home()) throw CoreError(ErrorKind::FileNotFoundError, not_found);
        const int dir = folder_beneath(node_path, QFileInfo(local).path(), false, not_found);
        own_fd = ::openat(dir, QFile::encodeName(QFileInfo(local).fileName()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (own_fd < 0) errno_keep_close(dir);
        else ::close(dir);
        if (own_fd < 0) {
            if (errno == ELOOP) throw link_refusal(node_path);
            throw CoreError(ErrorKind::FileNotFoundError, not_found);
        }
        fd = own_fd;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw CoreError(ErrorKind::FileNotFoundError, not_found);
    const CoreError changed(ErrorKind::ValueError, QStringLiteral("File %1 changed on this Ruzid Ivedur while it was fetched").arg(node_path));
    if (stream && (st.st_size != stream->size || !same_time(st.st_mtim, stream->mtime))) {
        end_locked(*stream, false);
        throw changed;
    }
    const qint64 size = st.st_size;
    const qint64 n = std::max<qint64>(0, std::min(length, size - offset));
    const bool last = offset + n >= size;
    // An older application checks a whole-file SHA-256, which only a file of one chunk comes with.
    if (offset == 0 && !last && body.value(QStringLiteral("file_digest_kind")).toString() != transfer::FILE_DIGEST_KIND)
        user_error(older_application(node_path));
    QByteArray bytes(n, Qt::Uninitialized);
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, bytes.data() + done, static_cast<size_t>(n - done), offset + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (stream) end_locked(*stream, false);
            // The end came before the size it had a moment ago: cut short meanwhile, not unreadable.
            if (r == 0) throw changed;
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read %1").arg(node_path));
        }
        done += r;
    }
    const bool whole_chunk = n == CHUNK_BYTES || last;  // a chunk of the file's digest
    Stream* feeding = stream.get();
    if (offset == 0 && !last) {
        // The first chunk of several: the file stays open for the next ones, unless this connection holds too
        // many (then the last chunk's digest reads the file again).
        const StreamPtr fresh = make_stream(owner, false, local, node_path);
        fresh->size = size;
        fresh->mtime = st.st_mtim;
        fresh->fd = own_fd;
        fresh->next = n;
        fresh->regular = whole_chunk;
        if (add(fresh)) {
            own_fd = -1;  // the stream keeps it
            stream = fresh;
            feeding = fresh.get();
        } else {
            fresh->fd = -1;
        }
    } else if (stream) {
        stream->next += n;
        stream->regular = stream->regular && whole_chunk;
        stream->used.restart();
    }
    QJsonObject out{{QStringLiteral("file_size"), static_cast<double>(size)},
                    {QStringLiteral("file_epoch"), static_cast<double>(st.st_mtim.tv_sec)},
                    {QStringLiteral("offset"), static_cast<double>(offset)},
                    {QStringLiteral("length"), static_cast<double>(n)},
                    {QStringLiteral("file_digest_kind"), transfer::FILE_DIGEST_KIND}};
    if (!last && later && feeding) {
        // Hashed on the hash pool, which sends the answer: the next chunks are read meanwhile, and the stream takes
        // the digests in their order.
        take_hashed(feeding->hashing, feeding->digest, false);
        wire::WireMessage answer = wire::answer_to(request.envelope, OPResult::ok(), out);
        feeding->hashing.push_back({transfer::shared_in_background([bytes, answer = std::move(answer), done = *later]() mutable {
                                        QByteArray sha = wire::Sha256::of(bytes);
                                        answer.blobs = {wire::memory_blob(QStringLiteral("chunk"), bytes, sha)};
                                        done(std::move(answer));
                                        return sha;
                                    }),
                                    n});
        return std::nullopt;
    }
    const QByteArray sha = wire::Sha256::of(bytes);
    if (feeding) {
        take_hashed(feeding->hashing, feeding->digest, true);
        feeding->digest.add(sha, n);
    }
    if (last) {
        QByteArray digest;
        if (offset == 0) {
            transfer::FileDigest one;
            one.add(sha, n);
            digest = one.result();
            // The file is this one chunk: its SHA-256 is the whole file's, which older applications check.
            out.insert(QStringLiteral("file_sha256"), QString::fromLatin1(sha.toHex()));
        } else if (stream && stream->regular) {
            digest = stream->digest.result();
        } else {
            digest = transfer::file_digest_of(fd, size);
        }
        if (stream) end_locked(*stream, false);
        if (digest.isEmpty()) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read %1").arg(node_path));
        out.insert(QStringLiteral("file_digest"), QString::fromLatin1(digest.toHex()));
    }
    return wire::answer_to(request.envelope, OPResult::ok(), out, {wire::memory_blob(QStringLiteral("chunk"), bytes, sha)});
}

void remove_stale_uploads() {
    const QDir records(NodeHome::local_home() + QStringLiteral("/.vantora/uploads"));
    for (const QFileInfo& r : records.entryInfoList(QDir::Files)) {
        QFile f(r.filePath());
        const QString part = f.open(QIODevice::ReadOnly) ? QFile::decodeName(f.read(8192)) : QString();
        // Only a regular ".part" in the home, reached without a link on the way.
        if (part.endsWith(QLatin1String(".part")) && part.startsWith(NodeHome::local_home() + QLatin1Char('/'))) {
            try {
                const int dir = folder_beneath(part, QFileInfo(part).path(), false, part);
                const QByteArray leaf = QFile::encodeName(QFileInfo(part).fileName());
                struct stat st {};
                if (::fstatat(dir, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                    ::unlinkat(dir, leaf.constData(), 0);
                ::close(dir);
            } catch (const CoreError&) {
                // A folder on the way is gone or a link now: nothing of ours to remove there.
            }
        }
        QFile::remove(r.filePath());
    }
}

}  // namespace vantoracore::agent
