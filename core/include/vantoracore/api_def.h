#pragma once
// Requests to a worker and the records that come back, as the worksheet jobs use them; node requests are in
// api_def_node.h, the transport in api_manager.h.
#include "vantoracore/conn_conf.h"
#include "vantoracore/op_result.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace vantoracore {

// Bytes that travel beside a request's or response's JSON (a frame as Parquet, a file chunk): held in a file,
// removed when the last copy of `keep` goes.
struct Blob {
    QString name;
    QString path;          // the local file holding the bytes; empty when `data` holds them
    qint64 size = 0;
    QByteArray sha256;     // raw digest
    std::shared_ptr<const void> keep;
    QByteArray data;       // the bytes themselves, for a blob that is sent from memory
};

// One request: its type name and its body. Logged as type and size only, never the body.
struct Request {
    virtual ~Request() = default;
    virtual QString type() const = 0;
    // Secret-free: tests and the log may read it.
    virtual QJsonObject body() const { return {}; }
    // What goes on the wire (loopback or TLS only): the body with connection secrets included.
    virtual QJsonObject wire_body() const { return body(); }
    virtual std::vector<Blob> blobs() const { return {}; }
};

struct Response {
    QString id, type;
    OPResult op_result;
    QJsonObject body;
    std::vector<Blob> blobs;
};
using ResponsePtr = std::shared_ptr<Response>;

struct HeartBeatRequest : Request {
    QString type() const override { return QStringLiteral("HeartBeatRequest"); }
};

struct NodeStatRequest : Request {
    QString type() const override { return QStringLiteral("NodeStatRequest"); }
};

struct GetWSStateRequest : Request {
    QString type() const override { return QStringLiteral("GetWSStateRequest"); }
};

struct GetWSStateResponse {
    bool busy = false;
    QJsonArray step_dict_list;
    QStringList async_op_issues_json_list;
    // Reads the body of a GetWSStateRequest's answer; missing entries keep their defaults.
    static GetWSStateResponse from_response(const Response& response);
};

// A batch of steps for the worker's copy of the worksheet; reset_steps makes it the whole list after LOAD.
// first_new_step: the index in the batch of the first step the user just issued (-1: none); steps before it
// that write outside the frame are never executed. replace_earlier_sorts as RunArgs.
struct RunStepsRequest : Request {
    // The worker's refusal of a batch that is not a reset after one of its batches failed.
    static inline const QString OUT_OF_SYNC =
        QStringLiteral("Steps on this Ruzid Ivedur are out of sync; all steps must be sent again");
    QJsonArray step_dict_list;
    bool reset_steps = false;
    bool replace_earlier_sorts = false;
    int first_new_step = -1;
    // The same steps with their connection secrets (Step::to_dict(SecretPolicy::Include)), for the wire only;
    // empty: step_dict_list goes.
    QJsonArray wire_step_dict_list;
    QString type() const override { return QStringLiteral("RunStepsRequest"); }
    QJsonObject body() const override {
        return QJsonObject{{QStringLiteral("step_dict_list"), step_dict_list},
                           {QStringLiteral("reset_steps"), reset_steps},
                           {QStringLiteral("replace_earlier_sorts"), replace_earlier_sorts},
                           {QStringLiteral("first_new_step"), first_new_step}};
    }
    QJsonObject wire_body() const override {
        QJsonObject b = body();
        if (!wire_step_dict_list.isEmpty()) b.insert(QStringLiteral("step_dict_list"), wire_step_dict_list);
        return b;
    }
};

struct GetDFRequest : Request {
    std::optional<QString> sampling_method;
    std::optional<qint64> sample_size_app;
    QString type() const override { return QStringLiteral("GetDFRequest"); }
    QJsonObject body() const override;
};

struct CreateProfileRequest : Request {
    QString profile_uuid, profile_title;
    bool compare_to_original = false;
    QString type() const override { return QStringLiteral("CreateProfileRequest"); }
    QJsonObject body() const override;
};

struct RegisterModelRequest : Request {
    QString model_dir;
    std::optional<QString> mlflow_tracking_uri;  // none: the worker's own store
    QString type() const override { return QStringLiteral("RegisterModelRequest"); }
    QJsonObject body() const override;
    QJsonObject wire_body() const override;
};

// A model build's settings and, once the worker filled them, its results.
struct ModelConfig {
    QString model_name, model_desc, target, problem_type, sensitive_features, user_name, node_name, node_instance_id;
    std::optional<double> re_sample_size;
    std::optional<QString> limit_to_models;  // comma-separated algorithm keys
    bool use_gpu = false, explain = false, build_full_fledged = true, build_for_excel = false, log_experiments = false;
    int excel_rows_to_export = 100;
    QString log_exp_name, log_artifacts_url, log_db_conn_str;
    // Filled by the worker.
    QString summary, state, errors, excel_errors, short_model_name, version_name, model_dir, log_exp_id,
        log_exp_full_final_run_id, log_exp_excel_final_run_id, model_signature_json;
    int percent_complete = 0;
    std::optional<double> score, excel_score;

    // Empties every field the worker fills, so a new build starts from the user's settings alone.
    void clear_results();
    // The dict form (model_config_to_dict); `policy` Omit keeps log_db_conn_str only as a secret reference.
    QJsonObject to_dict(SecretPolicy policy = SecretPolicy::Omit) const;
    // A JSON object text as to_dict writes it; ValueError for anything else.
    static ModelConfig from_json(const QString& json);
    bool operator==(const ModelConfig& o) const;
    bool operator!=(const ModelConfig& o) const { return !(*this == o); }
};

}  // namespace vantoracore

Q_DECLARE_METATYPE(vantoracore::ModelConfig)
