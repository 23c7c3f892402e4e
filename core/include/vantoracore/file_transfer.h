#pragma once
// Moving files from this machine to a worker. The runner first reads the sources (get_ready), then sends
// them one by one (transfer) through the channel the worker layer provides; tests install their own.
#include "vantoracore/cloud.h"
#include "vantoracore/op_result.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace vantoracore {

enum class FileTransferType { LOCAL_TO_NODE, NODE_TO_LOCAL, LOCAL_TO_CLOUD, CLOUD_TO_LOCAL, NODE_TO_CLOUD, CLOUD_TO_NODE,
                              LOCAL_TO_LOCAL };

struct FileStatus {
    QString file_path;
    qint64 file_size = 0, file_epoch = 0;
};

// The kind of a transfer, from the connection kinds of its two sides. ValueError for a side that is neither a
// local file, a worker file nor a bucket.
FileTransferType file_transfer_type(const FileTransferDef& def);

// Carries one file to a worker. Implementations write the target whole or not at all.
class FileTransferChannel {
public:
    virtual ~FileTransferChannel();
    // Sends the local file to target_path (an absolute worker path) on node and returns the target's status.
    // Throws on any failure.
    virtual FileStatus upload_file(const CloudNodePtr& node, const QString& local_path, const QString& target_path) = 0;
};

// The channel in use: the worker layer's, or the one a test installed. Without either every upload fails
// with NotConfigured.
FileTransferChannel& file_transfer_channel_glbl();

namespace testing {
// Replaces the channel; null restores the built-in one.
void set_file_transfer_channel(std::shared_ptr<FileTransferChannel> channel);
}  // namespace testing

class FileTransferManager {
public:
    using ProgressFn = std::function<void(const QString& file_path, qint64 increment)>;
    explicit FileTransferManager(FileTransferDef def, ProgressFn progress_cb = {});

    // Reads every source file's status into handler.source_file_status_list (also when one is missing) and
    // checks that each has a safe place under the target folder. An error result names the first problem.
    OPResult get_ready();
    // Sends the files in order; throws at the first failure. Only uploads to a worker are carried.
    void transfer();
    void request_cancel() { m_cancel = true; }

    struct {
        std::vector<FileStatus> source_file_status_list, target_file_status_list;
    } handler;

    // The worker path for a source path: what is left of it after `cut`, under `target_dir`. ValueError when
    // the source is not under `cut` or the rest is empty or holds "", ".", ".." or a "\" component.
    static QString target_path_for(const QString& source_path, const QString& cut, const QString& target_dir);

    const FileTransferDef& def() const { return m_def; }

private:
    FileTransferDef m_def;
    ProgressFn m_progress;
    std::atomic<bool> m_cancel{false};
    bool m_ready = false;
};

}  // namespace vantoracore
