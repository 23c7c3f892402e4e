#pragma once
// Requests a worker's agent serves itself (no session), the session requests beyond the worksheet's own
// (api_def.h), and the records that come back. Paths are worker paths ("/" separated, under
// CoreDef::NODE_HOME_PATH); the agent gates each one (NodeHome::to_local).
#include "vantoracore/api_def.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/storage_meta.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace vantoracore {

namespace api_detail {
inline QJsonValue conn_value(const ConnConfPtr& c, SecretPolicy policy) {
    return c ? QJsonValue(c->to_dict(policy)) : QJsonValue();
}
inline QJsonValue opt_text(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(); }
}  // namespace api_detail

struct CreateWorkerRequest : Request {
    QString worker_uuid;
    QString type() const override { return QStringLiteral("CreateWorkerRequest"); }
    QJsonObject body() const override { return {{QStringLiteral("worker_uuid"), worker_uuid}}; }
};

// Ends one session: by worker_id, else the session created with worker_uuid.
struct KillWorkerRequest : Request {
    std::optional<QString> worker_id;
    QString worker_uuid;
    QString type() const override { return QStringLiteral("KillWorkerRequest"); }
    QJsonObject body() const override {
        return {{QStringLiteral("worker_id"), api_detail::opt_text(worker_id)}, {QStringLiteral("worker_uuid"), worker_uuid}};
    }
};

struct KillWorkersRequest : Request {
    QStringList worker_id_list;
    QString type() const override { return QStringLiteral("KillWorkersRequest"); }
    QJsonObject body() const override {
        return {{QStringLiteral("worker_id_list"), QJsonArray::fromStringList(worker_id_list)}};
    }
};

// -> {core_log, audit_log}; worker_id 0 = the agent's own logs.
struct ViewLogsRequest : Request {
    int worker_id = 0;
    QString type() const override { return QStringLiteral("ViewLogsRequest"); }
    QJsonObject body() const override { return {{QStringLiteral("worker_id"), worker_id}}; }
};

struct RestartSvcRequest : Request {
    QString reason;
    QString type() const override { return QStringLiteral("RestartSvcRequest"); }
    QJsonObject body() const override { return {{QStringLiteral("reason"), reason}}; }
};

// Listing a worker folder, a bucket or a database's tables -> {meta_list, next_token}.
struct GetObjectStorageMetaRequest : Request {
    ConnConfPtr conn_conf;
    QString prefix;
    int max_size = 1000;
    std::optional<QString> starting_token;
    QString element_uuid;
    QString type() const override { return QStringLiteral("GetObjectStorageMetaRequest"); }
    QJsonObject body() const override { return make(SecretPolicy::Omit); }
    QJsonObject wire_body() const override { return make(SecretPolicy::Include); }
    QJsonObject make(SecretPolicy policy) const {
        return {{QStringLiteral("conn_conf"), api_detail::conn_value(conn_conf, policy)},
                {QStringLiteral("prefix"), prefix},
                {QStringLiteral("max_size"), max_size},
                {QStringLiteral("starting_token"), api_detail::opt_text(starting_token)},
                {QStringLiteral("element_uuid"), element_uuid}};
    }
};

// The answer to a GetObjectStorageMetaRequest: the listed entries of one folder level. last_modified comes back
// in UTC (Qt::UTC), as the worker sends it.
struct GetObjectStorageMetaResponse {
    OPResult op_result;
    std::vector<ObjectStorageMeta> meta_list;
    std::optional<QString> next_token;
    // None when a successful answer carries no "meta_list" array (an answer of another kind); a failed answer
    // gives its op_result and no entries.
    static std::optional<GetObjectStorageMetaResponse> from_response(const Response& response);
    static ObjectStorageMeta meta_from_json(const QJsonObject& o);
};

struct CreateFolderRequest : Request {
    QString full_path;
    ConnConfPtr conn_conf;  // null: a worker folder
    QString type() const override { return QStringLiteral("CreateFolderRequest"); }
    QJsonObject body() const override { return make(SecretPolicy::Omit); }
    QJsonObject wire_body() const override { return make(SecretPolicy::Include); }
    QJsonObject make(SecretPolicy policy) const {
        return {{QStringLiteral("full_path"), full_path}, {QStringLiteral("conn_conf"), api_detail::conn_value(conn_conf, policy)}};
    }
};

// With max_keys > 0, one key and delete_sub_keys on a bucket: one step of the folder's delete (at most max_keys
// keys under it) -> {deleted, more}; the caller repeats it while more holds.
struct DeleteKeysRequest : Request {
    QStringList keys;
    bool delete_sub_keys = false;
    ConnConfPtr conn_conf;
    int max_keys = 0;
    QString type() const override { return QStringLiteral("DeleteKeysRequest"); }
    QJsonObject body() const override { return make(SecretPolicy::Omit); }
    QJsonObject wire_body() const override { return make(SecretPolicy::Include); }
    QJsonObject make(SecretPolicy policy) const {
        QJsonObject o{{QStringLiteral("keys"), QJsonArray::fromStringList(keys)},
                      {QStringLiteral("delete_sub_keys"), delete_sub_keys},
                      {QStringLiteral("conn_conf"), api_detail::conn_value(conn_conf, policy)}};
        if (max_keys > 0) o.insert(QStringLiteral("max_keys"), max_keys);
        return o;
    }
};

// The head of a source -> {csv_str (header line always), selection_stats}.
struct PreviewRequest : Request {
    ConnConfPtr conn_conf;
    QString type() const override { return QStringLiteral("PreviewRequest"); }
    QJsonObject body() const override { return {{QStringLiteral("conn_conf"), api_detail::conn_value(conn_conf, SecretPolicy::Omit)}}; }
    QJsonObject wire_body() const override {
        return {{QStringLiteral("conn_conf"), api_detail::conn_value(conn_conf, SecretPolicy::Include)}};
    }
};

// A PreviewRequest's answer read back. Absent figures stay absent (never 0); the worker names the preview's row
// count "rows".
struct PreviewSelectionStats {
    std::optional<qint64> sample_rows, total_rows, total_size_in_bytes;
};
struct PreviewResponse {
    OPResult op_result;
    std::optional<QString> csv_str;
    std::optional<PreviewSelectionStats> selection_stats;
    static PreviewResponse from_response(const Response& response) {
        PreviewResponse r;
        r.op_result = response.op_result;
        const QJsonValue csv = response.body.value(QStringLiteral("csv_str"));
        if (csv.isString()) r.csv_str = csv.toString();
        const QJsonValue stats = response.body.value(QStringLiteral("selection_stats"));
        if (stats.isObject()) {
            const QJsonObject o = stats.toObject();
            const auto figure = [&o](const char* name) -> std::optional<qint64> {
                const QJsonValue v = o.value(QLatin1String(name));
                return v.isDouble() ? std::optional<qint64>(v.toInteger()) : std::nullopt;
            };
            PreviewSelectionStats s;
            s.sample_rows = o.contains(QStringLiteral("sample_rows")) ? figure("sample_rows") : figure("rows");
            s.total_rows = figure("total_rows");
            s.total_size_in_bytes = figure("total_size_in_bytes");
            r.selection_stats = s;
        }
        return r;
    }
};

// A script under the worker's home -> {std_out, std_err}.
struct RunScriptRequest : Request {
    QString script_path;
    bool run_as_sudo = false, wait_for_end = true;
    QString type() const override { return QStringLiteral("RunScriptRequest"); }
    QJsonObject body() const override {
        return {{QStringLiteral("script_path"), script_path},
                {QStringLiteral("run_as_sudo"), run_as_sudo},
                {QStringLiteral("wait_for_end"), wait_for_end}};
    }
};

// -> {remote_port, options}. svc_name is the service kind (notebook, tracking, workflow); the agent starts it
// once on 127.0.0.1 and it asks every request for `token` (sent over the worker connection only); a start without
// one is refused.
struct StartServiceRequest : Request {
    QString svc_name;
    QStringList args;
    bool token_required = false, dark = false;
    QString token;
    QString type() const override { return QStringLiteral("StartServiceRequest"); }
    QJsonObject body() const override {
        return {{QStringLiteral("svc_name"), svc_name}, {QStringLiteral("args"), QJsonArray::fromStringList(args)},
                {QStringLiteral("token_required"), token_required}, {QStringLiteral("token"), token},
                {QStringLiteral("dark"), dark}};
    }
};

// One chunk (at most 1 MiB; every one but the last exactly 1 MiB) of a file going to the worker: the chunk is the
// request's one blob. The first chunk (offset 0) starts "<path>.part" and names file_digest_kind, which the answer
// repeats; the last (is_last) checks file_digest (hex: the SHA-256 of the chunks' SHA-256s, transfer/file_digest.h)
// and renames. A file of one chunk also carries file_sha256 (hex, whole file), which older agents check.
struct PutFileChunkRequest : Request {
    QString node_path;
    qint64 offset = 0, file_size = 0, file_epoch = 0;
    bool is_last = false;
    QString file_digest_kind, file_digest, file_sha256;
    Blob chunk;
    QString type() const override { return QStringLiteral("PutFileChunkRequest"); }
    QJsonObject body() const override {
        QJsonObject b{{QStringLiteral("node_path"), node_path},
                      {QStringLiteral("offset"), static_cast<double>(offset)},
                      {QStringLiteral("file_size"), static_cast<double>(file_size)},
                      {QStringLiteral("file_epoch"), static_cast<double>(file_epoch)},
                      {QStringLiteral("is_last"), is_last}};
        if (!file_digest_kind.isEmpty()) b.insert(QStringLiteral("file_digest_kind"), file_digest_kind);
        if (!file_digest.isEmpty()) b.insert(QStringLiteral("file_digest"), file_digest);
        if (!file_sha256.isEmpty()) b.insert(QStringLiteral("file_sha256"), file_sha256);
        return b;
    }
    std::vector<Blob> blobs() const override { return {chunk}; }
};

// One chunk of a worker file -> the chunk as the response's blob, body {file_size, file_epoch, file_digest_kind,
// file_digest (hex, as for PutFileChunkRequest; in the answer to the last chunk)}. The first chunk's request
// names file_digest_kind.
struct GetFileChunkRequest : Request {
    QString node_path;
    qint64 offset = 0, length = 1 << 20;
    QString file_digest_kind;
    QString type() const override { return QStringLiteral("GetFileChunkRequest"); }
    QJsonObject body() const override {
        QJsonObject b{{QStringLiteral("node_path"), node_path},
                      {QStringLiteral("offset"), static_cast<double>(offset)},
                      {QStringLiteral("length"), static_cast<double>(length)}};
        if (!file_digest_kind.isEmpty()) b.insert(QStringLiteral("file_digest_kind"), file_digest_kind);
        return b;
    }
};

// -> {file_status_list: [{file_path, file_size, file_epoch}]}; a folder with recursive lists its files.
struct GetFileStatusRequest : Request {
    QStringList node_path_list;
    bool recursive = false;
    QString type() const override { return QStringLiteral("GetFileStatusRequest"); }
    QJsonObject body() const override {
        return {{QStringLiteral("node_path_list"), QJsonArray::fromStringList(node_path_list)},
                {QStringLiteral("recursive"), recursive}};
    }
};

// Bucket objects to worker files: each key of key_list to the worker path at the same index of node_path_list
// ("<path>.part", then renamed) -> {file_status_list: [{file_path, file_size, file_epoch}]} of the files written.
struct CopyFromBucketRequest : Request {
    ConnConfPtr conn_conf;  // the bucket (S3)
    QStringList key_list, node_path_list;
    QString type() const override { return QStringLiteral("CopyFromBucketRequest"); }
    QJsonObject body() const override { return make(SecretPolicy::Omit); }
    QJsonObject wire_body() const override { return make(SecretPolicy::Include); }
    QJsonObject make(SecretPolicy policy) const {
        return {{QStringLiteral("conn_conf"), api_detail::conn_value(conn_conf, policy)},
                {QStringLiteral("key_list"), QJsonArray::fromStringList(key_list)},
                {QStringLiteral("node_path_list"), QJsonArray::fromStringList(node_path_list)}};
    }
};

// Worker files to bucket objects: each worker path of node_path_list to the key at the same index of key_list.
struct CopyToBucketRequest : Request {
    ConnConfPtr conn_conf;  // the bucket (S3)
    QStringList node_path_list, key_list;
    QString type() const override { return QStringLiteral("CopyToBucketRequest"); }
    QJsonObject body() const override { return make(SecretPolicy::Omit); }
    QJsonObject wire_body() const override { return make(SecretPolicy::Include); }
    QJsonObject make(SecretPolicy policy) const {
        return {{QStringLiteral("conn_conf"), api_detail::conn_value(conn_conf, policy)},
                {QStringLiteral("node_path_list"), QJsonArray::fromStringList(node_path_list)},
                {QStringLiteral("key_list"), QJsonArray::fromStringList(key_list)}};
    }
};

// ---- session requests beyond the worksheet's own -------------------------------------------------------

// Loads the full data on the worker (the session's frame); the app's sample comes with a GetDFRequest.
struct LoadWSRequest : Request {
    ConnConfPtr conn_conf;
    std::optional<QJsonObject> eng_conf;           // EngConf::to_dict
    std::optional<QJsonObject> sampling_settings;  // SamplingSettings::to_dict
    QString type() const override { return QStringLiteral("LoadWSRequest"); }
    QJsonObject body() const override { return make(SecretPolicy::Omit); }
    QJsonObject wire_body() const override { return make(SecretPolicy::Include); }
    QJsonObject make(SecretPolicy policy) const {
        return {{QStringLiteral("conn_conf"), api_detail::conn_value(conn_conf, policy)},
                {QStringLiteral("eng_conf"), eng_conf ? QJsonValue(*eng_conf) : QJsonValue()},
                {QStringLiteral("sampling_settings"), sampling_settings ? QJsonValue(*sampling_settings) : QJsonValue()}};
    }
};

// ExportDataRequest: export_request.h.

// Runs code on a sample of the session's frame -> {test_result_csv_b (base64 CSV), console}.
struct TestCodeRequest : Request {
    QString sampling_method = QStringLiteral("TOP");
    qint64 sample_size = 1000;
    QString code_block_encoded;  // base64 of the UTF-8 code
    bool is_sql = false;
    QString sql_table_name = QStringLiteral("df");
    QString type() const override { return QStringLiteral("TestCodeRequest"); }
    QJsonObject body() const override {
        return {{QStringLiteral("sampling_method"), sampling_method},
                {QStringLiteral("sample_size"), static_cast<double>(sample_size)},
                {QStringLiteral("code_block_encoded"), code_block_encoded},
                {QStringLiteral("is_sql"), is_sql},
                {QStringLiteral("sql_table_name"), sql_table_name}};
    }
};

// Holds the session busy until a ReleaseHoldRequest (agent started with --test-hooks only).
struct HoldBusyRequest : Request {
    QString type() const override { return QStringLiteral("HoldBusyRequest"); }
};
struct ReleaseHoldRequest : Request {
    QString type() const override { return QStringLiteral("ReleaseHoldRequest"); }
};

}  // namespace vantoracore
