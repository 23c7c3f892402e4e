#pragma once
// S3 buckets over HTTP with SigV4, through boto3 in a python child of the worker. Credentials reach the child
// through its environment or a 0600 file, never its argument list or the log. Keys are gated as remote paths.
// Every call throws CoreError in the application's words ("Bucket <b> not found", the provider's refusal
// without the secret).
#include "vantoracore/conn_conf_kinds.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace vantoracore::s3 {

struct ObjectInfo {
    QString key;  // full key; a common prefix ("folder") ends with "/"
    qint64 size = 0;
    std::optional<QDateTime> last_modified;
    bool is_prefix = false;
};

struct Page {
    std::vector<ObjectInfo> objects;
    std::optional<QString> next_token;  // none: the last page
};

// One page of the keys under `prefix`; with `delimited` the next level only (common prefixes as folders).
Page list_objects(const S3ConnConf& conn, const QString& prefix, int max_keys, const std::optional<QString>& token,
                  bool delimited = true);
ObjectInfo head_object(const S3ConnConf& conn, const QString& key);
// Downloads the object to local_path (written as local_path + ".part", then renamed); with max_bytes >= 0 only
// its first max_bytes bytes.
void download_object(const S3ConnConf& conn, const QString& key, const QString& local_path,
                     const std::function<bool()>& interrupted = {}, qint64 max_bytes = -1);
// Uploads local_path whole as it was when the upload began: a file changed meanwhile (cut short, grown, written to,
// removed or replaced) ends the upload at once with "<shown> changed while it was sent to bucket <b>", and no
// object is written. `shown` names the file in messages (a worker path), else local_path.
void upload_object(const S3ConnConf& conn, const QString& local_path, const QString& key, const QString& shown = {});
// Deletes each key and its folder marker ("<key>/"); with delete_sub_keys also every key under "<key>/", in
// batches of 1 000 keys (one DeleteObjects call each, so a large folder never runs into one request's time-out).
// `progress` gets the keys deleted so far after each batch; `interrupted` is asked between batches (and stops the
// running one), InterruptedError then.
void delete_objects(const S3ConnConf& conn, const QStringList& keys, bool delete_sub_keys,
                    const std::function<bool()>& interrupted = {}, const std::function<void(qint64)>& progress = {});

struct DeleteBatch {
    qint64 deleted = 0;
    bool more = false;  // keys are left under the folder
};
// One batch of a folder's delete: at most max_keys (1..1000) of the keys under `folder` (a key ending in "/").
DeleteBatch delete_folder_batch(const S3ConnConf& conn, const QString& folder, int max_keys = 1000,
                                const std::function<bool()>& interrupted = {});
// Puts the empty marker object "<key>/" that shows a folder.
void create_folder(const S3ConnConf& conn, const QString& key);

// A key as requests may name it: no empty, ".", ".." component, none holding "\", NUL or a drive ("X:"), no
// leading "/"; a trailing "/" (a folder) only with allow_folder. ValueError otherwise. Empty is the bucket's
// root and allowed only with allow_folder.
void check_key(const QString& key, bool allow_folder);

}  // namespace vantoracore::s3
