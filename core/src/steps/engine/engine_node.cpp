// Kinds that run only on a worker (StepContext.on_node): user SQL in the sandbox, models, and the missing-value
// techniques computed with numpy in the python child (a degree-2 fit, nearest-neighbour means).
#include "steps/engine/engine_common.h"

#include "vantoracore/core_def.h"
#include "vantoracore/models.h"
#include "vantoracore/paths.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/sandbox.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace vantoracore::step_engine_detail {

namespace {

// The helpers exported code ships fill these (vnt_export/fills.py, which imports nothing of its package), so the
// worker and the exported code run the very same numpy code. The target columns come in as base64 JSON, never
// spliced as code.
DataFrame run_fixed_code(const Run& r, const QString& function) {
    const QStringList listed = to_text_list(r.param(StepParam::COLUMN_LIST));
    for (const QString& c : listed) r.col(c);
    const QByteArray cols = QJsonDocument(QJsonArray::fromStringList(listed)).toJson(QJsonDocument::Compact).toBase64();
    const QByteArray helpers = core_py_script(QStringLiteral("vnt_export/fills.py"));
    if (helpers.isEmpty()) throw CoreError(ErrorKind::Internal, QStringLiteral("The missing-value helpers are missing"));
    PyJob job;
    job.kind = PyJob::RUN_CODE;
    job.code = QString::fromUtf8(helpers) +
               QStringLiteral("\n\nimport base64 as _vnt_b64\nimport json as _vnt_json\n\n\n"
                              "def vnt_entry(df):\n"
                              "    return %1(df, _vnt_json.loads(_vnt_b64.b64decode(\"%2\").decode(\"utf-8\")))\n")
                   .arg(function, QString::fromLatin1(cols));
    job.method_name = QStringLiteral("vnt_entry");
    job.input = r.in;
    const PyResult pr = PyRunner().run(job, r.ctx.interrupted);
    if (pr.interrupted) throw InterruptedError();
    if (!pr.op_result.success) throw ResultError(pr.op_result);
    return pr.df;
}

}  // namespace

DataFrame run_polynomial(const Run& r) { return run_fixed_code(r, QStringLiteral("fill_polynomial")); }

DataFrame run_infer_missing(const Run& r) { return run_fixed_code(r, QStringLiteral("fill_infer")); }

namespace {

// A worker path's local form, or empty when it is outside the home.
QString local_of(const QString& node_path) {
    try {
        return NodeHome::to_local(node_path);
    } catch (const CoreError&) {
        return {};
    }
}

// The finished model folder the step names: its model.conf, its record, or a registered model's URI.
QString model_folder_of(const Run& r, QString* name) {
    QString model_dir, model_uri;
    std::optional<QString> tracking;
    if (r.has(StepParam::NODE_MODEL_MLFLOW_TRACKING_URI) && !r.text(StepParam::NODE_MODEL_MLFLOW_TRACKING_URI).isEmpty())
        tracking = r.text(StepParam::NODE_MODEL_MLFLOW_TRACKING_URI);
    const QString conf_path = r.text(StepParam::NODE_MODEL_CONF_PATH).trimmed();
    if (!conf_path.isEmpty()) {
        const QString local = local_of(conf_path);
        *name = QFileInfo(conf_path).fileName();
        // A file on the user's computer is not here: the application sends what it read from it beside the path.
        if (!local.isEmpty() && QFileInfo(local).isFile()) {
            ModelConfParser conf;
            try {
                conf = ModelConfParser(local);
            } catch (const CoreError& e) {
                user_error(e.message());
            }
            *name = conf.name.isEmpty() ? *name : conf.name;
            model_dir = conf.model_dir;
            model_uri = conf.model_uri;
        }
    }
    if (model_dir.isEmpty() && model_uri.isEmpty() && r.has(StepParam::MODEL_CONF) &&
        r.param(StepParam::MODEL_CONF).canConvert<ModelConfig>()) {
        const ModelConfig c = r.param(StepParam::MODEL_CONF).value<ModelConfig>();
        if (!c.model_name.isEmpty()) *name = c.model_name;
        model_dir = c.model_dir;
    }
    if (model_dir.isEmpty() && model_uri.isEmpty()) {
        model_uri = r.text(StepParam::NODE_MODEL_MLFLOW_MODEL_URI).trimmed();
        if (name->isEmpty()) *name = model_uri;
    }
    if (!model_dir.isEmpty()) return local_of(model_dir);
    if (model_uri.isEmpty()) return {};
    const TrackingStore store = resolve_tracking_store(tracking, NodeHome::local_home());
    if (!store.op_result.success) throw ResultError(store.op_result);
    const ModelMetaResult meta = registered_model_meta(store.path, model_uri);
    return meta.op_result.success ? meta.version_dir : QString();
}

}  // namespace

DataFrame run_predict(const Run& r) {
    const QString new_column = r.text(StepParam::NEW_COLUMN_NAME);
    if (new_column.trimmed().isEmpty()) user_error(QStringLiteral("Please name the prediction column"));
    QString name;
    const QString dir = model_folder_of(r, &name);
    if (dir.isEmpty() || !read_finished_model(dir))
        user_error(QStringLiteral("Model %1 is not on this Ruzid Ivedur").arg(name));
    try {
        return predict_with_model(r.in, dir, to_text_list(r.param(StepParam::COLUMN_LIST)), new_column, r.ctx.interrupted);
    } catch (const PythonError&) {
        throw;
    } catch (const CoreError& e) {
        if (e.kind() == ErrorKind::ValueError) user_error(e.message());
        throw;
    }
}

DataFrame run_model_build(const Run& r) {
    if (!r.has(StepParam::MODEL_CONF) || !r.param(StepParam::MODEL_CONF).canConvert<ModelConfig>())
        user_error(QStringLiteral("The model step has no model settings"));
    ModelConfig config = r.param(StepParam::MODEL_CONF).value<ModelConfig>();
    if (config.model_name.trimmed().isEmpty() || model_short_name(config.model_name).isEmpty())
        user_error(QStringLiteral("Please name the model"));
    QString version;
    const QString local = make_model_folder(NodeHome::local_home(), config.model_name, &version);
    if (local.isEmpty()) user_error(QStringLiteral("The model folder cannot be made on this Ruzid Ivedur"));
    config.clear_results();
    config.short_model_name = model_short_name(config.model_name);
    config.version_name = version;
    const QString node_dir = CoreDef::NODE_HOME_PATH + u'/' + CoreDef::MODELS_DIR + u'/' + config.short_model_name + u'/' + version;
    const ModelBuildResult b = build_model_in_folder(r.in, config, local, node_dir, r.ctx.interrupted);
    if (!b.op_result.success) throw ResultError(b.op_result);
    if (!b.config.errors.isEmpty()) user_error(b.config.errors);
    return r.in;
}

DataFrame run_node_sql(const Run& r) {
    QString code;
    try {
        code = r.step.code_text();
    } catch (const CoreError& e) {
        user_error(e.message());
    }
    if (code.trimmed().isEmpty()) user_error(QStringLiteral("The SQL step has no query"));
    QString table = r.text(StepParam::TABLE_NAME).trimmed();
    if (table.isEmpty()) table = QStringLiteral("df");
    try {
        SandboxDb box = engine_glbl().sandbox(SandboxLimits{});
        box.register_frame(table, r.in);
        return box.run_query(code, r.ctx.interrupted);
    } catch (const CoreError& e) {
        // The sandbox's refusals and DuckDB's reasons are the user's to read; time-outs and interrupts pass on.
        if (e.kind() == ErrorKind::ValueError || e.kind() == ErrorKind::PermissionError || e.kind() == ErrorKind::TypeError) {
            if (e.details().isEmpty()) user_error(e.message());
            OPResult res = OPResult::user_fail(e.message());
            res.details = e.details();
            throw ResultError(res);
        }
        throw;
    }
}

}  // namespace vantoracore::step_engine_detail
