// Records of the analytics requests, the model workbook request and the cached worker lookup.
#include "vantoracore/api_def_analytics.h"
#include "vantoracore/api_manager.h"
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

}  // namespace

QJsonObject model_config_to_dict(const ModelConfig& c) {
    QJsonObject d;
    const auto text = [&d](const char* key, const QString& v) { d.insert(QLatin1String(key), v); };
    text("model_name", c.model_name);
    text("model_desc", c.model_desc);
    text("target", c.target);
    text("problem_type", c.problem_type);
    text("sensitive_features", c.sensitive_features);
    text("user_name", c.user_name);
    text("node_name", c.node_name);
    text("node_instance_id", c.node_instance_id);
    d.insert(QStringLiteral("re_sample_size"), opt_num(c.re_sample_size));
    d.insert(QStringLiteral("limit_to_models"), opt_text(c.limit_to_models));
    d.insert(QStringLiteral("use_gpu"), c.use_gpu);
    d.insert(QStringLiteral("explain"), c.explain);
    d.insert(QStringLiteral("build_full_fledged"), c.build_full_fledged);
    d.insert(QStringLiteral("build_for_excel"), c.build_for_excel);
    d.insert(QStringLiteral("log_experiments"), c.log_experiments);
    d.insert(QStringLiteral("excel_rows_to_export"), c.excel_rows_to_export);
    text("log_exp_name", c.log_exp_name);
    text("log_artifacts_url", c.log_artifacts_url);
    text("log_db_conn_str", c.log_db_conn_str);
    text("summary", c.summary);
    text("state", c.state);
    text("errors", c.errors);
    text("excel_errors", c.excel_errors);
    text("short_model_name", c.short_model_name);
    text("version_name", c.version_name);
    text("model_dir", c.model_dir);
    text("log_exp_id", c.log_exp_id);
    text("log_exp_full_final_run_id", c.log_exp_full_final_run_id);
    text("log_exp_excel_final_run_id", c.log_exp_excel_final_run_id);
    text("model_signature_json", c.model_signature_json);
    d.insert(QStringLiteral("percent_complete"), c.percent_complete);
    d.insert(QStringLiteral("score"), opt_num(c.score));
    d.insert(QStringLiteral("excel_score"), opt_num(c.excel_score));
    return d;
}

ModelConfig model_config_from_dict(const QJsonObject& d) {
    ModelConfig c;
    const auto text = [&d](const char* key, QString& out) {
        const QJsonValue v = d.value(QLatin1String(key));
        if (v.isString()) out = v.toString();
    };
    const auto flag = [&d](const char* key, bool& out) {
        const QJsonValue v = d.value(QLatin1String(key));
        if (v.isBool()) out = v.toBool();
    };
    text("model_name", c.model_name);
    text("model_desc", c.model_desc);
    text("target", c.target);
    text("problem_type", c.problem_type);
    text("sensitive_features", c.sensitive_features);
    text("user_name", c.user_name);
    text("node_name", c.node_name);
    text("node_instance_id", c.node_instance_id);
    c.re_sample_size = read_opt_num(d, QStringLiteral("re_sample_size"));
    if (d.value(QStringLiteral("limit_to_models")).isString())
        c.limit_to_models = d.value(QStringLiteral("limit_to_models")).toString();
    flag("use_gpu", c.use_gpu);
    flag("explain", c.explain);
    flag("build_full_fledged", c.build_full_fledged);
    flag("build_for_excel", c.build_for_excel);
    flag("log_experiments", c.log_experiments);
    if (d.value(QStringLiteral("excel_rows_to_export")).isDouble())
        c.excel_rows_to_export = d.value(QStringLiteral("excel_rows_to_export")).toInt();
    text("log_exp_name", c.log_exp_name);
    text("log_artifacts_url", c.log_artifacts_url);
    text("log_db_conn_str", c.log_db_conn_str);
    text("summary", c.summary);
    text("state", c.state);
    text("errors", c.errors);
    text("excel_errors", c.excel_errors);
    text("short_model_name", c.short_model_name);
    text("version_name", c.version_name);
    text("model_dir", c.model_dir);
    text("log_exp_id", c.log_exp_id);
    text("log_exp_full_final_run_id", c.log_exp_full_final_run_id);
    text("log_exp_excel_final_run_id", c.log_exp_excel_final_run_id);
    text("model_signature_json", c.model_signature_json);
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
    return QJsonObject{{QStringLiteral("model_config"), model_config_to_dict(model_config)},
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

// The cache of worker records comes with the worker layer; until then no worker is known.
CloudNodePtr CloudManager::find_node_by_instance_id(const QString&, const CloudRegionPtr&) { return nullptr; }

}  // namespace vantoracore
