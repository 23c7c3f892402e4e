// Records of the analytics requests and the model workbook request.
#include "vantoracore/api_def_analytics.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/secret_store.h"
#include "vantoracore/worksheet.h"

#include <QJsonArray>

namespace vantoracore {

namespace {

QJsonValue opt_text(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(); }
QJsonValue opt_num(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(); }
QJsonValue opt_obj(const std::optional<QJsonObject>& v) { return v ? QJsonValue(*v) : QJsonValue(); }

std::optional<double> read_opt_num(const QJsonObject& d, const QString& key) {
    const QJsonValue v = d.value(key);
    if (v.isDouble()) return v.toDouble();
    return std::nullopt;
}

// The plain members of a model record and their keys, shared by both directions of the conversion.
struct TextField {
    const char* key;
    QString ModelConfig::*member;
};
constexpr TextField kTextFields[] = {
    {"model_name", &ModelConfig::model_name},
    {"model_desc", &ModelConfig::model_desc},
    {"target", &ModelConfig::target},
    {"problem_type", &ModelConfig::problem_type},
    {"sensitive_features", &ModelConfig::sensitive_features},
    {"user_name", &ModelConfig::user_name},
    {"node_name", &ModelConfig::node_name},
    {"node_instance_id", &ModelConfig::node_instance_id},
    {"log_exp_name", &ModelConfig::log_exp_name},
    {"log_artifacts_url", &ModelConfig::log_artifacts_url},
    {"log_db_conn_str", &ModelConfig::log_db_conn_str},
    {"summary", &ModelConfig::summary},
    {"state", &ModelConfig::state},
    {"errors", &ModelConfig::errors},
    {"excel_errors", &ModelConfig::excel_errors},
    {"short_model_name", &ModelConfig::short_model_name},
    {"version_name", &ModelConfig::version_name},
    {"model_dir", &ModelConfig::model_dir},
    {"log_exp_id", &ModelConfig::log_exp_id},
    {"log_exp_full_final_run_id", &ModelConfig::log_exp_full_final_run_id},
    {"log_exp_excel_final_run_id", &ModelConfig::log_exp_excel_final_run_id},
    {"model_signature_json", &ModelConfig::model_signature_json},
};

struct FlagField {
    const char* key;
    bool ModelConfig::*member;
};
constexpr FlagField kFlagFields[] = {
    {"use_gpu", &ModelConfig::use_gpu},
    {"explain", &ModelConfig::explain},
    {"build_full_fledged", &ModelConfig::build_full_fledged},
    {"build_for_excel", &ModelConfig::build_for_excel},
    {"log_experiments", &ModelConfig::log_experiments},
};

}  // namespace

QJsonObject model_config_to_dict(const ModelConfig& c, SecretPolicy policy) {
    QJsonObject d;
    for (const TextField& f : kTextFields) d.insert(QLatin1String(f.key), c.*f.member);
    // The tracking database's address may hold its password: outside the wire only its secret reference.
    if (policy == SecretPolicy::Omit && !SecretStore::is_ref(c.log_db_conn_str))
        d.insert(QStringLiteral("log_db_conn_str"), QString());
    for (const FlagField& f : kFlagFields) d.insert(QLatin1String(f.key), c.*f.member);
    d.insert(QStringLiteral("re_sample_size"), opt_num(c.re_sample_size));
    d.insert(QStringLiteral("limit_to_models"), opt_text(c.limit_to_models));
    d.insert(QStringLiteral("excel_rows_to_export"), c.excel_rows_to_export);
    d.insert(QStringLiteral("percent_complete"), c.percent_complete);
    d.insert(QStringLiteral("score"), opt_num(c.score));
    d.insert(QStringLiteral("excel_score"), opt_num(c.excel_score));
    return d;
}

ModelConfig model_config_from_dict(const QJsonObject& d) {
    ModelConfig c;
    for (const TextField& f : kTextFields) {
        const QJsonValue v = d.value(QLatin1String(f.key));
        if (v.isString()) c.*f.member = v.toString();
    }
    for (const FlagField& f : kFlagFields) {
        const QJsonValue v = d.value(QLatin1String(f.key));
        if (v.isBool()) c.*f.member = v.toBool();
    }
    c.re_sample_size = read_opt_num(d, QStringLiteral("re_sample_size"));
    if (d.value(QStringLiteral("limit_to_models")).isString())
        c.limit_to_models = d.value(QStringLiteral("limit_to_models")).toString();
    if (d.value(QStringLiteral("excel_rows_to_export")).isDouble())
        c.excel_rows_to_export = d.value(QStringLiteral("excel_rows_to_export")).toInt();
    if (d.value(QStringLiteral("percent_complete")).isDouble())
        c.percent_complete = d.value(QStringLiteral("percent_complete")).toInt();
    c.score = read_opt_num(d, QStringLiteral("score"));
    c.excel_score = read_opt_num(d, QStringLiteral("excel_score"));
    return c;
}

QJsonObject GenerateCodeRequest::body() const {
    QJsonObject b;
    b.insert(QStringLiteral("engine"), engine);
    b.insert(QStringLiteral("template_list"), QJsonArray::fromStringList(template_list));
    b.insert(QStringLiteral("worksheet_name"), worksheet_name);
    b.insert(QStringLiteral("app_user_name"), app_user_name);
    b.insert(QStringLiteral("params"), opt_obj(params));
    b.insert(QStringLiteral("export_name"), export_name);
    b.insert(QStringLiteral("export_data_step_dict"), opt_obj(export_data_step_dict));
    b.insert(QStringLiteral("build_model_step_dict"), opt_obj(build_model_step_dict));
    b.insert(QStringLiteral("join_export_step_dicts"), opt_obj(join_export_step_dicts));
    b.insert(QStringLiteral("dag_flow"), opt_text(dag_flow));
    b.insert(QStringLiteral("save_conn_in_files"), save_conn_in_files);
    b.insert(QStringLiteral("save_cloud_credentials"), save_cloud_credentials);
    return b;
}

GenerateCodeResponse GenerateCodeResponse::from_response(const Response& response) {
    GenerateCodeResponse r;
    for (const QJsonValue& v : response.body.value(QStringLiteral("generated_file_paths")).toArray())
        r.generated_file_paths << v.toString();
    return r;
}

QJsonObject CreateModelRequest::body() const {
    return QJsonObject{{QStringLiteral("model_config"), model_config_to_dict(model_config, SecretPolicy::Omit)},
                       {QStringLiteral("status_check"), status_check},
                       {QStringLiteral("last_reported_log_byte"), static_cast<double>(last_reported_log_byte)}};
}

CreateModelResponse CreateModelResponse::from_response(const Response& response) {
    CreateModelResponse r;
    r.op_result = response.op_result;
    r.model_config = model_config_from_dict(response.body.value(QStringLiteral("model_config")).toObject());
    r.current_log = response.body.value(QStringLiteral("current_log")).toString();
    r.last_reported_log_byte =
        static_cast<qint64>(response.body.value(QStringLiteral("last_reported_log_byte")).toDouble(0));
    return r;
}

QJsonObject CreateModelRequest::wire_body() const {
    QJsonObject b = body();
    b.insert(QStringLiteral("model_config"), model_config_to_dict(model_config, SecretPolicy::Include));
    return b;
}

namespace {

// The tracking address comes from a secret setting: the body names only its scheme.
QString uri_scheme_only(const std::optional<QString>& uri) {
    if (!uri || uri->isEmpty()) return {};
    const qsizetype colon = uri->indexOf(u':');
    return colon > 0 ? uri->left(colon + 1) : QStringLiteral("?");
}

QJsonValue opt_int(const std::optional<qint64>& v) { return v ? QJsonValue(static_cast<double>(*v)) : QJsonValue(); }

std::optional<qint64> read_opt_int(const QJsonObject& d, const QString& key) {
    const QJsonValue v = d.value(key);
    if (v.isDouble()) return static_cast<qint64>(v.toDouble());
    return std::nullopt;
}

std::optional<QString> read_opt_text(const QJsonObject& d, const QString& key) {
    const QJsonValue v = d.value(key);
    if (v.isString()) return v.toString();
    return std::nullopt;
}

}  // namespace

QJsonObject SearchModelsRequest::body() const {
    return QJsonObject{{QStringLiteral("mlflow_tracking_uri"), uri_scheme_only(mlflow_tracking_uri)},
                       {QStringLiteral("filter_string_b64"), opt_text(filter_string_b64)},
                       {QStringLiteral("max_results"), max_results}};
}

QJsonObject SearchModelsRequest::wire_body() const {
    QJsonObject b = body();
    b.insert(QStringLiteral("mlflow_tracking_uri"), opt_text(mlflow_tracking_uri));
    return b;
}

QJsonObject ModelSearchResult::to_dict() const {
    return QJsonObject{{QStringLiteral("model_name"), model_name},
                       {QStringLiteral("latest_v"), opt_int(latest_v)},
                       {QStringLiteral("latest_v_timestamp"), opt_int(latest_v_timestamp)},
                       {QStringLiteral("latest_staging_v"), opt_int(latest_staging_v)},
                       {QStringLiteral("latest_staging_timestamp"), opt_int(latest_staging_timestamp)},
                       {QStringLiteral("latest_prod_v"), opt_int(latest_prod_v)},
                       {QStringLiteral("latest_prod_timestamp"), opt_int(latest_prod_timestamp)}};
}

ModelSearchResult ModelSearchResult::from_dict(const QJsonObject& d) {
    ModelSearchResult r;
    r.model_name = d.value(QStringLiteral("model_name")).toString();
    r.latest_v = read_opt_int(d, QStringLiteral("latest_v"));
    r.latest_v_timestamp = read_opt_int(d, QStringLiteral("latest_v_timestamp"));
    r.latest_staging_v = read_opt_int(d, QStringLiteral("latest_staging_v"));
    r.latest_staging_timestamp = read_opt_int(d, QStringLiteral("latest_staging_timestamp"));
    r.latest_prod_v = read_opt_int(d, QStringLiteral("latest_prod_v"));
    r.latest_prod_timestamp = read_opt_int(d, QStringLiteral("latest_prod_timestamp"));
    return r;
}

SearchModelsResponse SearchModelsResponse::from_response(const Response& response) {
    SearchModelsResponse r;
    r.op_result = response.op_result;
    for (const QJsonValue& v : response.body.value(QStringLiteral("results")).toArray())
        r.model_search_results.results.push_back(ModelSearchResult::from_dict(v.toObject()));
    return r;
}

QJsonObject GetModelMetaRequest::body() const {
    return QJsonObject{{QStringLiteral("mlflow_tracking_uri"), uri_scheme_only(mlflow_tracking_uri)},
                       {QStringLiteral("model_uri"), model_uri}};
}

QJsonObject GetModelMetaRequest::wire_body() const {
    QJsonObject b = body();
    b.insert(QStringLiteral("mlflow_tracking_uri"), opt_text(mlflow_tracking_uri));
    return b;
}

GetModelMetaResponse GetModelMetaResponse::from_response(const Response& response) {
    GetModelMetaResponse r;
    r.op_result = response.op_result;
    r.model_config_json = read_opt_text(response.body, QStringLiteral("model_config_json"));
    r.prepare_ws_b64 = read_opt_text(response.body, QStringLiteral("prepare_ws_b64"));
    return r;
}

QJsonObject XLModelRequest::body() const {
    return QJsonObject{{QStringLiteral("model_conf_path"), model_conf_path},
                       {QStringLiteral("xl_path"), xl_path},
                       {QStringLiteral("num_rows"), num_rows}};
}

XlModelResult export_to_xl_model(const WorksheetManager& wsm, const QString& model_conf_path, const QString& xl_path,
                                 int num_rows) {
    const WebsClientPtr client = wsm.webs_client();
    if (!client) return {std::nullopt, OPResult::user_fail(QStringLiteral("A model workbook needs the worksheet on a Ruzid Ivedur"))};
    XLModelRequest request;
    request.model_conf_path = model_conf_path;
    request.xl_path = xl_path;
    request.num_rows = num_rows;
    const ResponsePtr response = wsm.api_manager().get_response(request, client);
    XlModelResult result;
    result.op_result = response->op_result;
    const QJsonValue path = response->body.value(QStringLiteral("node_xl_path"));
    if (path.isString()) result.node_xl_path = path.toString();
    return result;
}

}  // namespace vantoracore
