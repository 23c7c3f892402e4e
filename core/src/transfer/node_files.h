#pragma once
// The legs of a transfer that touch a worker, over its agent's connection: file status, chunked put and get,
// bucket copies on the worker, removal of a staging folder. Every call throws CoreError on failure.
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/file_transfer.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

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

private:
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

// Writes bytes to "<target>.part" and renames it over the target once complete: the target is never seen
// half written. Removes the ".part" when destroyed uncommitted.
class PartFile {
public:
    explicit PartFile(QString target);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    void write(const QByteArray& bytes);
    // Checks the size and the sha256 (raw) of what was written, sets the modification time and renames.
    void commit(qint64 expected_size, const QByteArray& expected_sha256, qint64 epoch);

private:
    QString m_target, m_part;
    int m_fd = -1;
    qint64 m_written = 0;
    void* m_hash = nullptr;  // QCryptographicHash
};

}  // namespace vantoracore::transfer
