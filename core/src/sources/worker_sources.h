#pragma once
// Sources a worker reads: files under its home (NODE_FILE), S3 buckets (through boto3 in a python child) and
// relational databases. The agent lists and previews them; the session's LOAD, JOIN and SAVE read and write them.
// One code for both: everything here throws CoreError with a text in the application's own words.
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/sampling.h"
#include "vantoracore/storage_meta.h"
#include "sources/local_reader.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace vantoracore::worker_sources {

struct Listing {
    std::vector<ObjectStorageMeta> meta_list;
    std::optional<QString> next_token;  // none: the last page
};

// One page of a worker folder (conn null or NODE_FILE: prefix a worker path), a bucket (prefix a key prefix) or a
// database's tables.
Listing list(const ConnConf* conn, const QString& prefix, int max_size, const std::optional<QString>& starting_token);

struct Preview {
    QString csv_str;              // header line always, then at most 1000 rows
    QJsonObject selection_stats;  // {rows, columns, total_rows (when known), total_size_in_bytes (files)}
    QStringList warnings;         // for the user, beside the preview (a database user read-only cannot hold)
};
Preview preview(const ConnConf& conn);

// Reads the whole source on the worker and samples it (sampling as a local read).
detail::SourceRead read(const ConnConf& conn, const SamplingSettings& settings, const QString& ws_uuid,
                        const std::function<bool()>& interrupted = {});

// Writes the frame to a worker file or a relational table (SAVE, ExportData).
void save(const DataFrame& df, const ConnConf& target, const std::function<bool()>& interrupted = {});

// Worker files are read only when they are regular files: a named pipe or a device would block the reader.
// Throws FileNotFoundError ("File <node path> not found on this Ruzid Ivedur") for anything else that exists.
// A file of the worker's home is looked at from the home down, never through a link. Its size, -1 when missing.
qint64 require_regular_file(const QString& local, const QString& node_path);

void create_folder(const ConnConf* conn, const QString& full_path);
void delete_keys(const ConnConf* conn, const QStringList& keys, bool delete_sub_keys);

// One step of a bucket folder's delete: at most max_keys keys under "<key>/", and the folder itself once nothing is
// left under it. The application repeats it while `more` holds, so a large folder shows progress and can stop.
struct DeleteStep {
    qint64 deleted = 0;
    bool more = false;
};
DeleteStep delete_folder_step(const S3ConnConf& conn, const QString& key, int max_keys);

}  // namespace vantoracore::worker_sources
