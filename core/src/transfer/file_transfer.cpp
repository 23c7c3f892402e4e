/*
 * Moves files between this computer, a worker and a bucket in two steps: get_ready() lists the
 * sources and gives each file a target of its own, and transfer() carries out those plans in
 * order. Local copies are written by the calling thread and put in place by LocalCommitter's
 * threads. A bucket is reached through a worker; where that worker is not itself the other side,
 * the bytes pass through a staging folder on it. m_cancel is polled along the way and ends the
 * work by exception, so guards do the cleaning up. Credentials, the export request's JSON and
 * plain downloads from a worker follow.
 */
#include "vantoracore/file_transfer.h"

#include "transfer/bucket_listing.h"
#include "transfer/node_files.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/export_request.h"
#include "vantoracore/files.h"
#include "vantoracore/paths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore {

using transfer::NodeLink;

// One file to move, built by get_ready() and read by transfer(). rel also names the file in the
// staging and temporary folders; since targets are distinct and share one folder, two plans do not
// meet there either.
struct FileTransferManager::Plan {
    FileStatus source;  // the path as its side names it
    QString rel;        // what is kept below the target folder
    QString target;     // a local path, a worker path or a key
};

namespace {

enum class Side { LOCAL, NODE, CLOUD };

// A missing connection and any kind but these three throw, so callers can rely on getting one of
// the three sides.
Side side_of(const ConnConf* conn_conf) {
    if (!conn_conf) throw CoreError(ErrorKind::ValueError, QStringLiteral("A file transfer needs both of its sides"));
    switch (conn_conf->conn_type) {
        case VNTConn::LOCAL_FILE: return Side::LOCAL;
        case VNTConn::NODE_FILE: return Side::NODE;
        case VNTConn::S3: return Side::CLOUD;
        default: break;
    }
    throw CoreError(ErrorKind::ValueError,
                    QStringLiteral("Files cannot be transferred with ") + vnt_conn_name(conn_conf->conn_type));
}

// A lone "/" stays, since it names the root: "/a//" becomes "/a", and "//" becomes "/".
QString without_trailing_slash(QString p) {
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

// Gives one spelling to compare: in the working directory /w, "a/../b" becomes "/w/b". This works
// on the text alone and does not resolve symbolic links.
QString local_abs(const QString& p) { return QDir::cleanPath(QFileInfo(p).absoluteFilePath()); }

// What a source keeps below the target folder. `cut` empty: the part below the folder holding `root` (the
// source path as given; a file keeps its name, a folder its name and what is under it).
QString relative_for(const QString& path, const QString& root, const QString& cut, Side side) {
    // Both paths are cleaned before they are compared. With no cut, the root "/d/run/" loses its
    // slash and the folder holding it is "/d", so "/d/run/x/a" keeps "run/x/a".
    if (side == Side::LOCAL) {
        const QString c = cut.isEmpty() ? QFileInfo(local_abs(root)).absolutePath() : local_abs(cut);
        return RemotePath::relative_part(local_abs(path), c);
    }
    if (!cut.isEmpty()) return RemotePath::relative_part(path, cut);
    const QString r = without_trailing_slash(root);
    const int slash = r.lastIndexOf(QLatin1Char('/'));
    // The folder holding the root, by its last slash: "logs/day" gives "logs", "/x" gives "/", and
    // "x" has no slash and gives an empty folder, so the whole path is kept.
    return RemotePath::relative_part(path, slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : r.left(slash)));
}

// An absolute worker folder with every component checked; no trailing "/".
QString node_folder(const QString& dir) {
    if (!dir.startsWith(QLatin1Char('/')))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The target folder must be an absolute Ruzid Ivedur path"));
    const QString d = without_trailing_slash(dir);
    // Called for its check alone, the result is dropped. The root has no component to check.
    if (d != QLatin1String("/")) RemotePath::relative_part(d, QStringLiteral("/"));
    return d;
}

// A key prefix with every component checked; no leading or trailing "/".
QString bucket_prefix(QString prefix) {
    while (prefix.startsWith(QLatin1Char('/'))) prefix.remove(0, 1);
    while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
    // An empty prefix is allowed and stands for the bucket's root; as above, only the check
    // matters here.
    if (!prefix.isEmpty()) RemotePath::relative_part(prefix);
    return prefix;
}

// Joins without doubling or inventing a slash: "a.txt" gives "/work/a.txt" under "/work", "/a.txt"
// under "/", and plain "a.txt" under an empty prefix, where a leading slash would change the key.
QString under(const QString& folder, const QString& rel) {
    if (folder.isEmpty()) return rel;
    return folder == QLatin1String("/") ? folder + rel : folder + QLatin1Char('/') + rel;
}

// The time is kept in whole seconds, which is also how the skip of unmodified files compares it.
FileStatus local_status(const QString& path) {
    const QFileInfo info(path);
    return {local_abs(path), info.size(), info.lastModified().toSecsSinceEpoch()};
}

// Cancelling by exception unwinds transfer(), so its guards remove the staging folder, drop queued
// parts and list what has arrived.
void check_cancel(const std::atomic<bool>& cancel) {
    if (cancel) throw CoreError(ErrorKind::OSError, QStringLiteral("File transfer cancelled"));
}

// Copies a local file into a ".part" of its own, unhashed (a local copy checks its size), the kernel moving the
// bytes where it can. Cancel is seen before each chunk. Write-back starts behind the copy; the returned part
// still has to be checked and settled (synced, dated, renamed).
std::unique_ptr<transfer::PartFile> copy_local(const QString& source, const QString& target, FileStatus& status,
                                               const transfer::Progress& progress, const std::atomic<bool>& cancel) {
    // The stat kept beside the open descriptor gives the size to copy, and is what the file is
    // compared with after the loop.
    const transfer::SourceFile in(source);
    const struct stat& st = in.st;
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create ") + folder);
    const qint64 size = st.st_size;
    status = {target, size, static_cast<qint64>(st.st_mtim.tv_sec)};
    auto part = std::make_unique<transfer::PartFile>(target);
    // The size is fixed at the start, so a file that grows meanwhile does not prolong the loop;
    // the checks below refuse it instead.
    for (qint64 offset = 0; offset < size;) {
        check_cancel(cancel);
        const qint64 want = std::min(FileTransferManager::LOCAL_CHUNK_SIZE, size - offset);
        part->copy_from(in.fd, offset, want, source);
        part->start_writeback();
        offset += want;
        if (progress) progress(want);
    }
    if (size == 0 && progress) progress(0);  // an empty file completes with one report
    // The loop looks before each chunk, so a cancel during the last one is first seen here.
    check_cancel(cancel);
    // The file as it was copied: one written to, grown or removed meanwhile would land as a mix of versions.
    struct stat now {};
    // now describes the open descriptor and shows a change made in place. named describes what the
    // path leads to at this moment: another device or inode means the file was replaced, although
    // the old one can still be read through the descriptor.
    struct stat named {};
    if (::fstat(in.fd, &now) != 0 || now.st_size != size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != st.st_mtim.tv_nsec || ::stat(QFile::encodeName(source).constData(), &named) != 0 ||
        named.st_dev != st.st_dev || named.st_ino != st.st_ino)
        throw CoreError(ErrorKind::OSError, source + QStringLiteral(" changed while it was copied"));
    part->check_whole(size);
    return part;
}

// Settles finished local copies (sync, modification time, rename) on threads of its own while the next file
// is copied, so the disk's sync latency and the copy overlap. A few syncs run at once: the file system joins
// them into one journal commit. The first failure stops the rest and is thrown to the copying thread; on
// cancel or failure what is still queued is dropped with its ".part", and nothing is renamed after a cancel.
class LocalCommitter {
public:
    // Both arguments are held by reference and used from the threads, so they must outlive this
    // object. results is indexed by plan and must have its full size beforehand, because a resize
    // would move entries under the threads.
    LocalCommitter(const std::atomic<bool>& cancel, std::vector<std::optional<FileStatus>>& results)
        : m_cancel(cancel), m_results(results) {}
    // Runs after finish() as well as during unwinding. Clearing the queue and setting m_stop under
    // the lock lets waiting threads leave at once instead of starting on another part.
    ~LocalCommitter() {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_stop = true;
            m_queue.clear();  // each dropped part removes its ".part"
        }
        m_cv.notify_all();
        // A part that a thread already holds is still settled or fails before the join returns, so
        // no result is written after this.
        for (std::thread& t : m_threads) t.join();
    }
    LocalCommitter(const LocalCommitter&) = delete;
    LocalCommitter& operator=(const LocalCommitter&) = delete;

    // Queues a checked part for plan `index`; waits while the queue is full. Throws an earlier failure.
    void add(std::unique_ptr<transfer::PartFile> part, size_t index, const FileStatus& status) {
        std::unique_lock<std::mutex> l(m_mutex);
        // One thread is started for each added part until there are four, so a transfer of one
        // file starts just one.
        if (m_threads.size() < kThreads) m_threads.emplace_back([this] { run(); });
        // At most 16 parts wait while up to 4 are being settled; beyond that the copying thread is
        // held back, so a slow disk does not leave a growing pile of unfinished parts.
        m_cv.wait(l, [this] { return m_queue.size() < kQueued || m_error; });
        // The part has not been queued yet, so it is destroyed as the exception leaves, and its
        // ".part" goes with it.
        if (m_error) std::rethrow_exception(m_error);
        m_queue.push_back({std::move(part), index, status});
        l.unlock();
        m_cv.notify_all();
    }
    // Throws the first failure, if any.
    void check() {
        std::lock_guard<std::mutex> l(m_mutex);
        if (m_error) std::rethrow_exception(m_error);
    }
    // Waits until every queued part is settled; throws the first failure.
    void finish() {
        std::unique_lock<std::mutex> l(m_mutex);
        // An empty queue is not enough, since a part leaves it before it is settled: with the last
        // part in a thread's hands the queue is empty but m_busy is 1, and the wait goes on.
        m_cv.wait(l, [this] { return (m_queue.empty() && m_busy == 0) || m_error; });
        if (m_error) std::rethrow_exception(m_error);
    }

private:
    static constexpr size_t kThreads = 4;
    static constexpr size_t kQueued = 16;
    struct Job {
        std::unique_ptr<transfer::PartFile> part;
        size_t index;
        FileStatus status;
    };

    // The loop of one settling thread. The slow work is done without the lock, which is held only
    // to take a job and to record its outcome, so the threads can sync side by side.
    void run() {
        const auto cancelled = [this] { return m_cancel.load(); };
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> l(m_mutex);
                m_cv.wait(l, [this] { return !m_queue.empty() || m_stop; });
                // The wait ends with an empty queue only once m_stop is set, so this is the
                // thread's way out. After a failure the threads stay, waiting, until the
                // destructor stops them.
                if (m_queue.empty()) return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
                // Counted under the same lock as the removal, so finish() cannot catch a moment
                // when the part is in neither place.
                ++m_busy;
            }
            // A place in the queue is free, which add() may be waiting for.
            m_cv.notify_all();
            std::exception_ptr error;
            // An exception that left the thread's function would end the process, so every kind is
            // caught here and carried to the copying thread.
            try {
                if (cancelled()) throw CoreError(ErrorKind::OSError, QStringLiteral("File transfer cancelled"));
                job.part->settle(job.status.file_epoch, cancelled);
            } catch (...) {
                error = std::current_exception();
            }
            // Done before m_busy goes down, so when finish() returns normally no part is still
            // being destroyed, and done outside the lock because it may touch the disk.
            job.part.reset();  // an unsettled part goes with its ".part"
            {
                std::lock_guard<std::mutex> l(m_mutex);
                --m_busy;
                if (error) {
                    // Only the first failure is kept. Parts that other threads hold at that moment
                    // run to their end, and those that succeed are still recorded.
                    if (!m_error) m_error = error;
                    m_queue.clear();
                } else {
                    // Written on success alone, so an empty entry means that the file did not
                    // arrive.
                    m_results[job.index] = job.status;
                }
            }
            m_cv.notify_all();
        }
    }

    const std::atomic<bool>& m_cancel;
    std::vector<std::optional<FileStatus>>& m_results;  // written under m_mutex
    std::mutex m_mutex;
    // Shared by threads waiting for a part and by the copying thread waiting for room or for the
    // end. That is why notify_all is used: notify_one could wake a waiter whose condition does not
    // hold and leave the right one asleep.
    std::condition_variable m_cv;
    std::deque<Job> m_queue;
    std::vector<std::thread> m_threads;
    // Parts taken off the queue but not yet accounted for. Like m_queue, m_stop and m_error, it is
    // read and changed under m_mutex; m_threads is touched only by the owner's calls, not by the
    // threads.
    size_t m_busy = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
};

}  // namespace

// ---- transfer kind -----------------------------------------------------------------------------------------

FileTransferType file_transfer_type(const FileTransferDef& def) {
    const Side from = side_of(def.source_conn_conf.get());
    const Side to = side_of(def.target_conn_conf.get());
    if (from == Side::LOCAL && to == Side::NODE) return FileTransferType::LOCAL_TO_NODE;
    if (from == Side::NODE && to == Side::LOCAL) return FileTransferType::NODE_TO_LOCAL;
    if (from == Side::LOCAL && to == Side::CLOUD) return FileTransferType::LOCAL_TO_CLOUD;
    if (from == Side::CLOUD && to == Side::LOCAL) return FileTransferType::CLOUD_TO_LOCAL;
    if (from == Side::NODE && to == Side::CLOUD) return FileTransferType::NODE_TO_CLOUD;
    if (from == Side::CLOUD && to == Side::NODE) return FileTransferType::CLOUD_TO_NODE;
    if (from == Side::LOCAL && to == Side::LOCAL) return FileTransferType::LOCAL_TO_LOCAL;
    // Of the nine pairs of sides seven have a road above; worker to worker and bucket to bucket
    // end here.
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Files cannot be transferred between these two sides"));
}

// ---- runner ------------------------------------------------------------------------------------------------

namespace {

// The workers a transfer talks to: each side's, and for a bucket side the one that reaches the bucket.
struct Links {
    // A link is null where its side needs none. bucket also stays null when the bucket's worker is
    // already linked as the source or the target, so it is reached through bucket_link() and not
    // directly.
    std::unique_ptr<NodeLink> source, target, bucket;
    bool bucket_is_source = false, bucket_is_target = false;  // the bucket's worker is that side's worker

    Links(APIManager& api, const FileTransferDef& def, Side from, Side to) {
        if (from == Side::NODE) {
            if (!def.source_node) throw CoreError(ErrorKind::ValueError, QStringLiteral("No Ruzid Ivedur to transfer from"));
            source = std::make_unique<NodeLink>(api, def.source_node);
        }
        if (to == Side::NODE) {
            if (!def.target_node) throw CoreError(ErrorKind::ValueError, QStringLiteral("No Ruzid Ivedur to transfer to"));
            target = std::make_unique<NodeLink>(api, def.target_node);
        }
        if (from == Side::CLOUD || to == Side::CLOUD) {
            // The worker given on the bucket's side is preferred, and the other side's stands in
            // for it. From a bucket to a worker with no source_node, own becomes target_node, same
            // is true, and the objects are copied straight to their target without staging.
            CloudNodePtr own = from == Side::CLOUD ? def.source_node : def.target_node;
            const CloudNodePtr other = from == Side::CLOUD ? def.target_node : def.source_node;
            if (!own) own = other;
            if (!own)
                throw CoreError(ErrorKind::ValueError, QStringLiteral("A bucket is reached through a Ruzid Ivedur; none was given"));
            // The pointers are compared first, which settles the case where own was just taken
            // from other; same_node() recognises one worker described by two objects.
            const bool same = other && (own == other || own->same_node(*other));
            if (same && from == Side::NODE) bucket_is_source = true;
            if (same && to == Side::NODE) bucket_is_target = true;
            if (!bucket_is_source && !bucket_is_target) bucket = std::make_unique<NodeLink>(api, own);
        }
    }
    // Valid only for a transfer with a bucket on one side; otherwise there is no link to return.
    NodeLink& bucket_link() { return bucket_is_source ? *source : bucket_is_target ? *target : *bucket; }
};

}  // namespace

FileTransferManager::FileTransferManager(FileTransferDef def, ProgressFn progress_cb)
    : m_def(std::move(def)), m_progress(std::move(progress_cb)) {}

// The source path serves as its own root, so without a cut only the name is kept: "/d/run/a.txt"
// into "/work" gives "/work/a.txt". With the cut "/d" it gives "/work/run/a.txt".
QString FileTransferManager::target_path_for(const QString& source_path, const QString& cut, const QString& target_dir) {
    return under(node_folder(target_dir), relative_for(source_path, source_path, cut, Side::LOCAL));
}

// Plans the transfer without writing any file. A CoreError becomes the returned failure instead of
// leaving the method. The sources are listed even after some problems, so the handler can show
// them, but m_plans and m_ready are set only when nothing went wrong.
OPResult FileTransferManager::get_ready() {
    handler.source_file_status_list.clear();
    handler.target_file_status_list.clear();
    m_ready = false;
    auto plans = std::make_shared<std::vector<Plan>>();
    QString problem;
    // Keeps the first problem; what fails later is often only its consequence.
    const auto note = [&problem](const QString& text) {
        if (problem.isEmpty()) problem = text;
    };

    Side from = Side::LOCAL, to = Side::LOCAL;
    std::unique_ptr<Links> links;
    try {
        // Called for its exception: a pair of sides without a road is noted before any link is
        // made.
        file_transfer_type(m_def);
        from = side_of(m_def.source_conn_conf.get());
        to = side_of(m_def.target_conn_conf.get());
        links = std::make_unique<Links>(api_manager_glbl(), m_def, from, to);
    } catch (const CoreError& e) {
        note(e.message());
    }

    // The sources, with the path each was listed under.
    std::vector<std::pair<FileStatus, QString>> sources;
    if (from == Side::LOCAL) {
        for (const QString& path : m_def.source_path_list) {
            const QFileInfo info(path);
            if (info.isDir()) {
                QStringList files;
                // Hidden files are included and linked folders are not entered. Only files are
                // listed, so an empty folder brings nothing.
                QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext()) files << it.next();
                // The iterator promises no order; sorting makes the order of plans and progress
                // the same from run to run.
                std::sort(files.begin(), files.end());
                for (const QString& f : files) sources.push_back({local_status(f), path});
            } else {
                // A missing file is still listed, with size and time 0, so the handler shows what
                // was asked for beside the problem.
                sources.push_back({info.isFile() ? local_status(path) : FileStatus{local_abs(path), 0, 0}, path});
                if (!info.isFile()) note(QStringLiteral("No such file: ") + path);
            }
        }
    } else if (from == Side::NODE && links) {
        try {
            // Asked path by path, not all in one call, because relative_for() needs to know which
            // given path each file was found under.
            for (const QString& path : m_def.source_path_list) {
                for (const FileStatus& s : transfer::node_status(*links->source, {path}, true)) sources.push_back({s, path});
            }
        } catch (const CoreError& e) {
            note(e.message());
        }
    } else if (from == Side::CLOUD && links) {
        // The bucket's own listing: a folder brings its objects, each with its size and date.
        try {
            for (const QString& key : m_def.source_path_list)
                for (const FileStatus& s : transfer::bucket_status(links->bucket_link(), m_def.source_conn_conf, key, m_cancel))
                    sources.push_back({s, key});
        } catch (const CoreError& e) {
            note(e.message());
        }
    }
    for (const auto& s : sources) handler.source_file_status_list.push_back(s.first);
    // When a worker's or bucket's listing failed or was empty, the paths as given take its place,
    // with size and time 0.
    if (from != Side::LOCAL && sources.empty())
        for (const QString& path : m_def.source_path_list) handler.source_file_status_list.push_back({path, 0, 0});

    // The target folder; one that is an existing file stands for its folder.
    QString folder;
    if (problem.isEmpty()) {
        try {
            if (to == Side::LOCAL) {
                if (m_def.target_dir_path.isEmpty())
                    throw CoreError(ErrorKind::ValueError, QStringLiteral("No target folder on this computer"));
                folder = local_abs(m_def.target_dir_path);
                // With an existing file "/out/a.txt" as the target, the files go to "/out".
                if (QFileInfo(folder).isFile()) folder = QFileInfo(folder).absolutePath();
            } else if (to == Side::NODE) {
                folder = node_folder(m_def.target_dir_path);
                const std::optional<FileStatus> as_file = transfer::node_file_status(*links->target, folder);
                // "/work/a.txt" has its last slash at 5 and becomes "/work"; "/a.txt" has it at 0,
                // and the minimum of 1 keeps "/" instead of an empty path.
                if (as_file && folder != QLatin1String("/")) folder = folder.left(std::max<qsizetype>(1, folder.lastIndexOf(QLatin1Char('/'))));
            } else {
                folder = bucket_prefix(m_def.target_dir_path);
            }
        } catch (const CoreError& e) {
            note(e.message());
        }
    }

    if (problem.isEmpty()) {
        QSet<QString> seen;
        for (const auto& [status, root] : sources) {
            try {
                Plan plan{status, relative_for(status.file_path, root, m_def.source_path_to_cut, from), {}};
                plan.target = to == Side::LOCAL ? RemotePath::join_under(folder, plan.rel) : under(folder, plan.rel);
                // With no cut, the files "/a/x.txt" and "/b/x.txt" would both land as "x.txt" in
                // the folder. The second is refused here, before anything is written, instead of
                // replacing the first.
                if (seen.contains(plan.target))
                    throw CoreError(ErrorKind::ValueError, QStringLiteral("Two files would be written to ") + plan.target);
                seen.insert(plan.target);
                plans->push_back(std::move(plan));
            } catch (const CoreError& e) {
                note(e.message());
                break;
            }
        }
    }
    if (problem.isEmpty() && plans->empty()) note(QStringLiteral("No files to transfer"));
    if (!problem.isEmpty()) return OPResult::fail(problem);
    m_plans = std::move(plans);
    m_ready = true;
    return OPResult::ok();
}

// Runs the plans, making them first if get_ready() has not succeeded. The first failure is thrown
// and ends the run, but files already in place stay and are listed. The plans are kept, so another
// call works from the same list without reading the sources again.
void FileTransferManager::transfer() {
    if (!m_ready) {
        const OPResult ready = get_ready();
        if (!ready.success) throw CoreError(ErrorKind::ValueError, ready.msg.value_or(QStringLiteral("Transfer not ready")));
    }
    handler.target_file_status_list.clear();
    const FileTransferType type = file_transfer_type(m_def);
    const Side from = side_of(m_def.source_conn_conf.get());
    const Side to = side_of(m_def.target_conn_conf.get());
    Links links(api_manager_glbl(), m_def, from, to);
    // Without a bucket on either side this is just the target's connection, and none of the
    // branches taken then reads it.
    const ConnConfPtr bucket = from == Side::CLOUD ? m_def.source_conn_conf : m_def.target_conn_conf;

    // Bucket legs that pass through a worker's folder stage there, removed at the end.
    const QString staging = CoreDef::NODE_HOME_PATH + QStringLiteral("/.vantora/transfer/") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Set before the first step that writes to the staging folder, so a step that fails halfway is
    // cleaned up too. While it is false the guard must not ask for the bucket's link, which may
    // not exist.
    bool staged = false;
    // Declared after links, so it is destroyed first and the link it needs still exists.
    struct StagingGuard {
        Links& links;
        const QString& path;
        bool& used;
        ~StagingGuard() {
            if (used) transfer::remove_node_path(links.bucket_link(), path);
        }
    } staging_guard{links, staging, staged};
    std::unique_ptr<StagingDir> local_tmp;
    // The temporary folder is made on first use, since only transfers between a worker and a
    // bucket reached through another worker need it.
    const auto tmp_file = [&](const Plan& plan) {
        if (!local_tmp) {
            try {
                local_tmp = std::make_unique<StagingDir>(QStringLiteral("transfer"));
            } catch (const CoreError& e) {
                throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create a temporary folder"), e.message());
            }
        }
        return RemotePath::join_under(local_tmp->path(), plan.rel);
    };
    const auto cancelled = [this] { return m_cancel.load(); };

    // What each plan wrote, in plan order; the handler lists the files that really arrived, failure or not.
    std::vector<std::optional<FileStatus>> results(m_plans->size());
    struct ResultsGuard {
        std::vector<std::optional<FileStatus>>& results;
        std::vector<FileStatus>& out;
        ~ResultsGuard() {
            for (const std::optional<FileStatus>& r : results)
                if (r) out.push_back(*r);
        }
    } results_guard{results, handler.target_file_status_list};
    // Declared after the guard: on the way out it drops or finishes its work before the list is made.
    std::optional<LocalCommitter> committer;
    if (type == FileTransferType::LOCAL_TO_LOCAL) committer.emplace(m_cancel, results);

    for (size_t index = 0; index < m_plans->size(); ++index) {
        const Plan& plan = (*m_plans)[index];
        check_cancel(m_cancel);
        // Stops at a failed settle of an earlier file before another file is copied in vain.
        if (committer) committer->check();
        const QString& source = plan.source.file_path;
        // Reports the bytes moved since the last report, not a running total. The reference to the
        // source path holds because the plans do not change during the loop.
        const transfer::Progress progress = [this, &source](qint64 n) {
            if (m_progress) m_progress(source, n);
        };

        // A bucket source is copied every time. For a bucket target existing stays empty, so
        // nothing is skipped there either; the check works for targets on this computer or a
        // worker.
        if (m_def.skip_unmodified_files && from != Side::CLOUD) {
            std::optional<FileStatus> existing;
            if (to == Side::LOCAL && QFileInfo(plan.target).isFile()) existing = local_status(plan.target);
            if (to == Side::NODE) existing = transfer::node_file_status(*links.target, plan.target);
            if (existing && existing->file_size == plan.source.file_size && existing->file_epoch == plan.source.file_epoch) {
                // A skipped file reports its whole size at once, so the sum of the reports still
                // reaches the total.
                if (progress) progress(plan.source.file_size);
                results[index] = FileStatus{plan.target, existing->file_size, existing->file_epoch};
                continue;
            }
        }

        FileStatus done;
        const QString stage_path = staging + QLatin1Char('/') + plan.rel;
        switch (type) {
            case FileTransferType::LOCAL_TO_LOCAL: {
                std::unique_ptr<transfer::PartFile> part = copy_local(source, plan.target, done, progress, m_cancel);
                committer->add(std::move(part), index, done);
                // Skipping the end of the loop also keeps this thread from writing to results
                // while the committer's threads do.
                continue;  // the committer records it once it is in place
            }
            case FileTransferType::LOCAL_TO_NODE: done = transfer::put_file(*links.target, source, plan.target, progress, cancelled); break;
            case FileTransferType::NODE_TO_LOCAL: done = transfer::get_file(*links.source, source, plan.target, progress, cancelled); break;
            case FileTransferType::LOCAL_TO_CLOUD: {
                staged = true;
                done = transfer::put_file(links.bucket_link(), source, stage_path, progress, cancelled);
                // copy_to_bucket() is not handed the cancel flag, so this is the last look at it
                // before the object is written.
                check_cancel(m_cancel);
                transfer::copy_to_bucket(links.bucket_link(), bucket, {stage_path}, {plan.target});
                break;
            }
            case FileTransferType::CLOUD_TO_LOCAL: {
                staged = true;
                // This first leg reports no progress; the bytes are counted once, as they arrive
                // here in the second.
                transfer::copy_from_bucket(links.bucket_link(), bucket, {source}, {stage_path});
                done = transfer::get_file(links.bucket_link(), stage_path, plan.target, progress, cancelled);
                break;
            }
            case FileTransferType::NODE_TO_CLOUD: {
                if (links.bucket_is_source) {
                    // The worker holding the file reaches the bucket itself, so nothing passes
                    // through this computer, and the progress comes as one report after the copy.
                    transfer::copy_to_bucket(*links.source, bucket, {source}, {plan.target});
                    if (progress) progress(plan.source.file_size);
                    done = plan.source;
                } else {  // another worker: through this machine, get then put
                    const QString tmp = tmp_file(plan);
                    done = transfer::get_file(*links.source, source, tmp, progress, cancelled);
                    staged = true;
                    // No progress callback here: the bytes were reported while they were fetched,
                    // and a second report would count them twice.
                    transfer::put_file(links.bucket_link(), tmp, stage_path, {}, cancelled);
                    // Removed file by file, so the temporary folder does not grow to the size of
                    // the whole transfer.
                    QFile::remove(tmp);
                    check_cancel(m_cancel);
                    transfer::copy_to_bucket(links.bucket_link(), bucket, {stage_path}, {plan.target});
                }
                break;
            }
            case FileTransferType::CLOUD_TO_NODE: {
                if (links.bucket_is_target) {
                    const std::vector<FileStatus> got = transfer::copy_from_bucket(*links.target, bucket, {source}, {plan.target});
                    // If the copy returns no status, the file is recorded with size and time 0.
                    done = got.empty() ? FileStatus{plan.target, 0, 0} : got.front();
                    if (progress) progress(done.file_size);
                } else {
                    staged = true;
                    transfer::copy_from_bucket(links.bucket_link(), bucket, {source}, {stage_path});
                    const QString tmp = tmp_file(plan);
                    transfer::get_file(links.bucket_link(), stage_path, tmp, progress, cancelled);
                    // Counted in the leg before, so this one reports nothing.
                    done = transfer::put_file(*links.target, tmp, plan.target, {}, cancelled);
                    QFile::remove(tmp);
                }
                break;
            }
        }
        // Depending on the road, done may still name the source or the staged copy; the handler is
        // to list the final place.
        done.file_path = plan.target;
        results[index] = done;
    }
    // Needed before a normal return: the committer's destructor drops what is still queued, and a
    // late failure would go unseen.
    if (committer) committer->finish();
}

// ---- accounts ----------------------------------------------------------------------------------------------

ConnConfPtr copy_with_credentials(const ConnConf& conn_conf, const CloudAuth& cloud_auth) {
    // The keys go into a clone, so the caller's connection stays as it was. If the connection is
    // not S3 or the account is not AWS, the clone is returned unchanged.
    ConnConfPtr copy = conn_conf.clone();
    auto* s3 = dynamic_cast<S3ConnConf*>(copy.get());
    const auto* aws = dynamic_cast<const AWSCloudAuth*>(&cloud_auth);
    // A bucket connection without keys of its own reads with the account's.
    if (s3 && aws && s3->aws_access_key_id.isEmpty() && s3->aws_secret_access_key.isEmpty()) {
        s3->aws_access_key_id = aws->aws_access_key_id;
        s3->aws_secret_access_key = aws->aws_secret_access_key;
    }
    return copy;
}

// ---- export request ----------------------------------------------------------------------------------------

QJsonObject ExportDataRequest::make(SecretPolicy policy) const {
    // All four keys are written each time, with JSON null for a part that is not set. The policy
    // is passed on to both connections, which decides whether their secrets are included.
    QJsonObject d;
    d.insert(QStringLiteral("source_conn_conf"), source_conn_conf ? QJsonValue(source_conn_conf->to_dict(policy)) : QJsonValue());
    d.insert(QStringLiteral("conn_conf"), conn_conf ? QJsonValue(conn_conf->to_dict(policy)) : QJsonValue());
    d.insert(QStringLiteral("eng_conf"), eng_conf ? QJsonValue(eng_conf->to_dict()) : QJsonValue());
    // The wire steps are used only when secrets are included and such a list exists; in every
    // other case the plain list is taken, so a request made without secrets does not carry the
    // wire steps.
    const std::optional<QJsonArray>& steps =
        policy == SecretPolicy::Include && wire_step_dict_list ? wire_step_dict_list : step_dict_list;
    d.insert(QStringLiteral("step_dict_list"), steps ? QJsonValue(*steps) : QJsonValue());
    return d;
}

// ---- downloads ---------------------------------------------------------------------------------------------

DownloadResult APIManager::download_files(const DownloadArgs& args) {
    // Runs on the calling thread, one file after another, and throws on the first failure; files
    // fetched before it stay on disk.
    if (!args.webs_client || !args.webs_client->node())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("No Ruzid Ivedur to download from"));
    if (args.client_dir_path.isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("No folder to download to"));
    NodeLink link(*this, args.webs_client->node());
    const std::vector<FileStatus> statuses = transfer::node_status(link, args.node_path_list, args.recursive);
    // Every place is decided (and gated) before anything is written.
    std::vector<std::pair<FileStatus, QString>> plans;
    for (const FileStatus& s : statuses)
        plans.push_back({s, RemotePath::join_under(args.client_dir_path, s.file_path, args.node_path_to_cut)});
    DownloadResult result;
    for (const auto& [status, local] : plans) {
        const QFileInfo existing(local);
        // Size and whole-second time must both match; a file differing in either is fetched again.
        const bool unchanged = args.skip_unmodified_files && existing.isFile() && existing.size() == status.file_size &&
                               existing.lastModified().toSecsSinceEpoch() == status.file_epoch;
        // The empty callbacks mean that this download reports no progress and is not cancelled
        // through them.
        if (!unchanged) transfer::get_file(link, status.file_path, local, {}, {});
        // Skipped files are listed too, so the result names the local place of every file asked
        // for.
        result.paths << local;
    }
    // Looks at the disk once more after the last file, so a success means that each listed path
    // was a file at that point.
    for (const QString& p : std::as_const(result.paths))
        if (!QFileInfo(p).isFile()) throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("Download did not write ") + p);
    result.op_result = OPResult::ok();
    return result;
}

}  // namespace vantoracore
