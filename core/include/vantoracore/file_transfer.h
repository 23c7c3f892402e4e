#pragma once
// Moving files between this machine, workers and buckets. The runner first reads the sources and plans every
// target (get_ready), then carries the files one by one (transfer): worker ends through the worker's agent in
// 1 MiB chunks with a sha256 per file, bucket ends through the worker that holds the bucket.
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
    qint64 file_size = 0, file_epoch = 0;  // epoch: last modification, seconds
};

// The kind of a transfer, from the connection kinds of its two sides. ValueError for a side that is neither a
// local file, a worker file nor a bucket, and for two worker or two bucket sides.
FileTransferType file_transfer_type(const FileTransferDef& def);

// Runs one transfer. One thread at a time; the progress callback runs on that thread, request_cancel from any.
//
// Sides: a local side is this machine's files; a worker side names its worker in source_node/target_node; a
// bucket side is an S3 connection whose node field names the worker that reaches the bucket (for NODE_TO_CLOUD
// and CLOUD_TO_NODE the other side's worker when left empty). Each source path keeps what is left after
// source_path_to_cut (only its file name when the cut is empty) below target_dir_path; a target folder that is
// an existing file stands for the folder holding it. A local source folder, a worker source folder or a bucket
// folder brings every file under it; bucket sources are listed with their sizes and dates by the bucket's worker.
class FileTransferManager {
public:
    using ProgressFn = std::function<void(const QString& file_path, qint64 increment)>;
    static constexpr qint64 CHUNK_SIZE = qint64(1) << 20;
    static constexpr qint64 LOCAL_CHUNK_SIZE = 8 * CHUNK_SIZE;  // local copies: the disk sets the pace
    // Chunks of a worker leg in flight at once: enough that neither side waits on the other's round trip.
    static constexpr int WINDOW_CHUNKS = 32;

    explicit FileTransferManager(FileTransferDef def, ProgressFn progress_cb = {});

    // Reads every source file's status into handler.source_file_status_list (as far as the sources can be read,
    // also when one is missing) and plans a safe target for each. An error result names the first problem.
    OPResult get_ready();
    // Carries the files in order (get_ready first when it was not called); throws CoreError at the first failed
    // file. Progress reports each file's bytes as they go, a skipped unmodified file at once; the increments of
    // one file add up to its size. A failed or cancelled file leaves its target as it was: never a partial file.
    // handler.target_file_status_list gets the target of every file carried or skipped.
    void transfer();
    void request_cancel() { m_cancel = true; }

    struct {
        std::vector<FileStatus> source_file_status_list, target_file_status_list;
    } handler;

    // The worker path for a local source path: what is left of it after `cut` (the file name when `cut` is
    // empty) under `target_dir`. ValueError when the source is not under `cut`, the rest is empty or holds "",
    // ".", "..", "\", NUL or a drive component, or the target folder is not an absolute worker path.
    static QString target_path_for(const QString& source_path, const QString& cut, const QString& target_dir);

    const FileTransferDef& def() const { return m_def; }

    struct Plan;  // one file: its source and target

private:
    FileTransferDef m_def;
    ProgressFn m_progress;
    std::atomic<bool> m_cancel{false};
    bool m_ready = false;
    std::shared_ptr<std::vector<Plan>> m_plans;
};

}  // namespace vantoracore
