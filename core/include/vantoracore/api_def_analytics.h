#pragma once
// Worker requests of the worksheet's analytics: code generation, model build and status, and the model
// workbook. Bodies are never logged (the channel logs type and size only): code generation carries account
// keys when the user asked for them.
#include "vantoracore/api_def.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vantoracore {

class WorksheetManager;

// Omit writes log_db_conn_str only when it is a secret reference (files, step dicts, logs).
QJsonObject model_config_to_dict(const ModelConfig& config, SecretPolicy policy = SecretPolicy::Omit);
ModelConfig model_config_from_dict(const QJsonObject& d);  // missing members keep their defaults

struct GenerateCodeRequest : Request {
    QString engine;
    QStringList template_list;
    QString worksheet_name;
    QString app_user_name;
    std::optional<QJsonObject> params;
    QString export_name;
    std::optional<QJsonObject> export_data_step_dict;
    std::optional<QJsonObject> build_model_step_dict;
    // Right worksheet uuid -> its export step dict, for each worksheet the exported one joins.
    std::optional<QJsonObject> join_export_step_dicts;
    std::optional<QString> dag_flow;
    bool save_conn_in_files = true;
    bool save_cloud_credentials = false;
    QString type() const override { return QStringLiteral("GenerateCodeRequest"); }
    QJsonObject body() const override;
};

struct GenerateCodeResponse {
    QStringList generated_file_paths;
    static GenerateCodeResponse from_response(const Response& response);
};

struct CreateModelRequest : Request {
    ModelConfig model_config;
    bool status_check = false;
    qint64 last_reported_log_byte = 0;
    QString type() const override { return QStringLiteral("CreateModelRequest"); }
    QJsonObject body() const override;
    QJsonObject wire_body() const override;
};

struct CreateModelResponse {
    OPResult op_result;
    ModelConfig model_config;
    QString current_log;
    qint64 last_reported_log_byte = 0;
    static CreateModelResponse from_response(const Response& response);
};

// Builds the spreadsheet form of a built model on the worker; the answer names the workbook there.
struct XLModelRequest : Request {
    QString model_conf_path, xl_path;
    int num_rows = 0;
    QString type() const override { return QStringLiteral("XLModelRequest"); }
    QJsonObject body() const override;
};

struct XlModelResult {
    std::optional<QString> node_xl_path;  // the workbook's path on the worker
    OPResult op_result;
};

// Registered models whose name holds the decoded filter (any case); "" or none lists all, newest first.
struct SearchModelsRequest : Request {
    std::optional<QString> mlflow_tracking_uri;
    std::optional<QString> filter_string_b64;  // Base64 of UTF-8
    int max_results = 100;
    QString type() const override { return QStringLiteral("SearchModelsRequest"); }
    QJsonObject body() const override;
    QJsonObject wire_body() const override;
};

// One registered model: its newest version overall and in each stage; times in ms since the epoch.
struct ModelSearchResult {
    QString model_name;
    std::optional<qint64> latest_v, latest_v_timestamp, latest_staging_v, latest_staging_timestamp, latest_prod_v,
        latest_prod_timestamp;
    QJsonObject to_dict() const;
    static ModelSearchResult from_dict(const QJsonObject& d);
};

struct ModelSearchResults {
    std::vector<ModelSearchResult> results;
};

struct SearchModelsResponse {
    OPResult op_result;
    ModelSearchResults model_search_results;
    static SearchModelsResponse from_response(const Response& response);
};

// model_uri: "models:/<name>/<latest|production|staging|N>" or "runs:/<run_id>/model".
struct GetModelMetaRequest : Request {
    std::optional<QString> mlflow_tracking_uri;
    QString model_uri;
    QString type() const override { return QStringLiteral("GetModelMetaRequest"); }
    QJsonObject body() const override;
    QJsonObject wire_body() const override;
};

struct GetModelMetaResponse {
    OPResult op_result;
    std::optional<QString> model_config_json;  // a ModelConfig as JSON text
    std::optional<QString> prepare_ws_b64;     // the model's data-preparation worksheet file, Base64
    static GetModelMetaResponse from_response(const Response& response);
};

// Has the worksheet's worker build the model workbook. An error result when the worksheet has no worker.
XlModelResult export_to_xl_model(const WorksheetManager& wsm, const QString& model_conf_path, const QString& xl_path,
                                 int num_rows);

}  // namespace vantoracore
