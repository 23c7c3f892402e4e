#pragma once
// The legs of a transfer that touch a worker, over its agent's connection: file status, chunked put and get,
// bucket copies on the worker, removal of a staging folder. Every call throws CoreError on failure.
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/files.h"
#include "transfer/direct_write.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace vantoracore::transfer {

using Progress = std::function<void(qint64 increment)>;
using Cancelled = std::function<bool()>;

// A connection to one worker's agent, opened on first use.
class NodeLink {
public:
    NodeLink(APIManager& api, CloudNodePtr node) : m_api(api), m_node(std::move(node)) {}
    const CloudNodePtr& node() const { return m_node; }
    // The answer to a node request; throws with the worker's own message when it failed.
    Response send(const Request& request);
    // The same in two halves, so several requests can be in flight: start sends (in call order), finish
    // waits for that answer and throws as send does.
    struct Pending {
        QString type;
        std::unique_ptr<WebsClient::Pending> answer;
    };
    Pending start(const Request& request);
    // `from_start`: the time-out counted from the start (a failed leg's answers, waited for only to see them done).
    Response finish(Pending& pending, bool from_start = false);

private:
    void connect();

    APIManager& m_api;
    CloudNodePtr m_node;
    WebsClientPtr m_client;
};

// Files at or under the worker paths (folders with `recursive` bring their files). Throws when the worker
// refuses or a path is missing.
std::vector<FileStatus> node_status(NodeLink& link, const QStringList& node_paths, bool recursive);
// The status of one worker file; none when the worker reports no such file (or cannot be asked).
std::optional<FileStatus> node_file_status(NodeLink& link, const QString& node_path);

// Sends the local file to node_path in chunks; the worker writes "<node_path>.part" and renames it after
// checking the whole file's sha256. The target status (size and epoch of the source) is returned.
FileStatus put_file(NodeLink& link, const QString& local_path, const QString& node_path, const Progress& progress,
                    const Cancelled& cancelled);
// Fetches the worker file into local_path ("<local_path>.part", sha256 checked, renamed; modification time
// set to the worker's). The local path must already be gated (join_under).
FileStatus get_file(NodeLink& link, const QString& node_path, const QString& local_path, const Progress& progress,
                    const Cancelled& cancelled);

// Bucket objects to worker files and back, done by the worker.
std::vector<FileStatus> copy_from_bucket(NodeLink& link, const ConnConfPtr& bucket, const QStringList& keys,
                                         const QStringList& node_paths);
void copy_to_bucket(NodeLink& link, const ConnConfPtr& bucket, const QStringList& node_paths, const QStringList& keys);

// Removes a worker path and everything under it; failures are logged, never thrown.
void remove_node_path(NodeLink& link, const QString& node_path) noexcept;

// A local source open for reading, with its status as it was opened. Throws FileNotFoundError naming it.
struct SourceFile {
    int fd = -1;
    struct stat st {};
    explicit SourceFile(const QString& path);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
};

// Writes bytes to "<target>.<run id>.part" and renames it over the target once complete: the target is never
// seen half written. Removes its ".part" when destroyed uncommitted.
class PartFile {
public:
    // `bypass_cache`: write() goes past the page cache where the file system takes it (`DirectWriter`), as a
    // download does; local copies keep the cache (the kernel copies their bytes).
    explicit PartFile(QString target, bool bypass_cache = false);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    const QString& target() const { return m_target; }
    void write(const QByteArray& bytes);
    // Appends `length` bytes of the open file `in_fd` from `offset`. The kernel copies them (copy_file_range)
    // where the two files allow it, else they pass through a buffer. Throws when the source ends early.
    void copy_from(int in_fd, qint64 offset, qint64 length, const QString& source);
    // Starts write-back of what was written so far without waiting for it, so the sync at commit finds less
    // to do. Advisory: the sync reports any failure.
    void start_writeback();
    // Checks the size of what was written; syncs it, sets the modification time and renames. Content checks are
    // the caller's (a worker download's file digest).
    void commit(qint64 expected_size, qint64 epoch);
    // The two halves of commit: the size check, then the modification time, the sync and the rename.
    // `cancelled` is asked once more after the sync; when it says so the target stays as it was.
    void check_whole(qint64 expected_size);
    void settle(qint64 epoch, const std::function<bool()>& cancelled = {});

private:
    QString m_target, m_part;
    // The part is a staged file: locked while ours, named in the journal, so the next start of the application
    // removes it should this process be killed.
    std::unique_ptr<AtomicFile::Staged> m_staged;
    int m_fd = -1;
    qint64 m_written = 0;
    qint64 m_writeback_from = 0;
    bool m_kernel_copy = true;  // until the kernel refuses it for this pair of files
    std::unique_ptr<DirectWriter> m_direct;  // write()'s, when asked to bypass the cache
};

}  // namespace vantoracore::transfer
