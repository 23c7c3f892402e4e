// Model builds and predictions: vnt_models.py runs as fixed code in the python child (its process group dies
// with the job); settings reach it as Base64 JSON, never spliced into code.
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/models.h"
#include "vantoracore/python_runner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QDateTime>
#include <QSaveFile>
#include <QUuid>

namespace vantoracore {

namespace {

const QString kProgress = QStringLiteral(".progress");
// Serves as the file name and as the key under which the model record lists the file's checksum.
const QString kPipeline = QStringLiteral("model.joblib");
const QString kConf = QStringLiteral("model.conf");
// Two hours, as the timeout message in build_model_in_folder spells out in words; the two have to
// change together.
constexpr std::chrono::seconds kBuildLimit{2 * 60 * 60};

// Joins the script, the settings as VNT_SPEC and a vnt_entry wrapper around the chosen function.
// The script itself has to import json, since the added lines import only base64. entry goes into
// the code as it is, so it has to be a fixed function name and never input. Base64 text holds no
// quote or backslash, so it cannot end the Python string early.
QString job_code(const QString& entry, const QJsonObject& spec) {
    const QByteArray b64 = QJsonDocument(spec).toJson(QJsonDocument::Compact).toBase64();
    return QString::fromUtf8(model_script()) +
           QStringLiteral("\nimport base64 as _b64\nVNT_SPEC = json.loads(_b64.b64decode(\"%1\").decode(\"utf-8\"))\n")
               .arg(QString::fromLatin1(b64)) +
           QStringLiteral("\ndef vnt_entry(df):\n    return %1(df)\n").arg(entry);
}

// A missing, unreadable, malformed or non-object file all give nullopt, so callers cannot tell
// these cases apart.
std::optional<QJsonObject> read_object(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

bool write_text(const QString& path, const QByteArray& bytes) {
    try {
        AtomicFile::write(path, bytes, AtomicFile::KEEP_MODE);
        return true;
    } catch (const CoreError&) {
        return false;  // a link, a device, a pipe or a socket there among the reasons: never replaced
    }
}

}  // namespace

QByteArray model_script() {
    static const QByteArray script = core_py_script(QStringLiteral("vnt_models.py"));
    return script;
}

// Picks the version after the highest existing one and reserves it by creating the folder: with v1
// and v3 present the result is v4, and the gap at v2 stays. An empty return means that no folder
// was made, and version_name is then left alone.
QString make_model_folder(const QString& home, const QString& model_name, QString* version_name) {
    const QString root = home + u'/' + CoreDef::MODELS_DIR + u'/' + model_short_name(model_name);
    if (!QDir().mkpath(root)) return {};
    // Nine digits at most keep toInt in range: 999999999 is below the int limit of 2147483647.
    // Folders with other names, such as v2-old, do not count.
    static const QRegularExpression form(QStringLiteral("^v(\\d{1,9})$"));
    int highest = 0;
    for (const QString& e : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto m = form.match(e);
        if (m.hasMatch()) highest = std::max(highest, m.captured(1).toInt());
    }
    // mkdir fails on an existing folder: two builds never share a version.
    for (int n = highest + 1; n < highest + 1000; ++n) {
        const QString name = QStringLiteral("v%1").arg(n);
        if (QDir(root).mkdir(name)) {
            if (version_name) *version_name = name;
            return root + u'/' + name;
        }
    }
    return {};
}

// A folder without a readable progress file counts as 0, and values outside the range are clamped,
// so 140 reads as 100.
int model_folder_progress(const QString& local_dir) {
    const auto o = read_object(local_dir + u'/' + kProgress);
    return o ? std::clamp(o->value(QStringLiteral("percent_complete")).toInt(), 0, 100) : 0;
}

// Runs one build in an existing folder. Files go to local_dir, while node_dir is only recorded as
// the model's place in the config and in model.conf. Two outcomes come back: op_result says
// whether the job could run, and config.errors whether a model came out of it, so a caller has to
// look at both.
ModelBuildResult build_model_in_folder(const DataFrame& df, ModelConfig config, const QString& local_dir,
                                       const QString& node_dir, const std::function<bool()>& interrupted,
                                       const QString& data_path) {
    ModelBuildResult out;
    config.model_dir = node_dir;
    config.state.clear();
    const QJsonObject spec{{QStringLiteral("config"), model_config_to_dict(config)},
                           {QStringLiteral("model_dir"), local_dir},
                           {QStringLiteral("data_path"), data_path}};
    // The notebook imports the module from its own folder.
    if (!write_text(local_dir + QStringLiteral("/vnt_models.py"), model_script())) {
        out.op_result = OPResult::fail(QStringLiteral("The model folder cannot be written"));
        config.errors = *out.op_result.msg;
        config.state = CoreDef::MODEL_STATE_COMPLETED;
        out.config = config;
        return out;
    }
    PyJob job;
    job.kind = PyJob::RUN_CODE;
    job.code = job_code(QStringLiteral("vnt_build"), spec);
    job.method_name = QStringLiteral("vnt_entry");
    job.input = df;
    job.timeout = kBuildLimit;
    const PyResult pr = PyRunner().run(job, interrupted);
    // Goes before finish_model_folder, which lists hidden files too: a progress file left here
    // would be recorded as part of the model.
    QFile::remove(local_dir + u'/' + kProgress);
    if (!pr.op_result.success) {
        out.op_result = pr.op_result;
        config.errors = pr.timed_out ? QStringLiteral("The model build did not finish in 2 hours")
                                     : pr.op_result.msg.value_or(QStringLiteral("The model build failed"));
        config.state = CoreDef::MODEL_STATE_COMPLETED;
        config.percent_complete = 100;
        out.config = config;
        return out;
    }
    QJsonObject res;
    // The script answers with a table of one cell that holds a JSON object.
    if (pr.df.row_count() == 1 && pr.df.columns().size() == 1)
        res = QJsonDocument::fromJson(pr.df.value_text(0, 0).toUtf8()).object();
    config.errors = res.value(QStringLiteral("errors")).toString();
    // The type check separates a missing or null score from a real 0, and the reset drops a score
    // that came in with config.
    if (res.value(QStringLiteral("score")).isDouble()) config.score = res.value(QStringLiteral("score")).toDouble();
    else config.score.reset();
    config.model_signature_json = res.value(QStringLiteral("model_signature_json")).toString();
    // Spreadsheet trouble is kept in excel_errors, apart from errors, so the fitted model still
    // gets its configuration and record when no workbook can be written.
    if (config.build_for_excel && config.errors.isEmpty()) {
        config.excel_errors = res.value(QStringLiteral("excel_errors")).toString();
        if (res.value(QStringLiteral("excel_score")).isDouble()) config.excel_score = res.value(QStringLiteral("excel_score")).toDouble();
        const auto described = read_object(local_dir + QStringLiteral("/experiments/excel_model.json"));
        if (config.excel_errors.isEmpty() && described) {
            try {
                write_model_workbook(local_dir + u'/' + CoreDef::XL_MODEL_FILE_NAME, *described);
            } catch (const CoreError& e) {
                config.excel_errors = QStringLiteral("The spreadsheet model could not be written: %1").arg(e.message());
            }
        }
    }

    OPResult finished = OPResult::ok();
    if (config.errors.isEmpty()) {
        ModelConfParser conf;
        conf.name = config.model_name;
        conf.desc = config.model_desc;
        conf.contact = config.user_name;
        conf.predicted_label_name = config.target;
        conf.model_dir = node_dir;
        for (const QJsonValue& f : res.value(QStringLiteral("features")).toArray()) {
            conf.features_list << f.toString();
            conf.features_help_list << QString();
        }
        if (!write_text(local_dir + u'/' + kConf, conf.to_text().toUtf8()))
            finished = OPResult::fail(QStringLiteral("The model configuration cannot be written"));
    }
    if (finished.success && config.errors.isEmpty() && config.log_experiments) {
        // The experiment and its final run live in the folder; registration carries the run id to the store.
        config.log_exp_id = QUuid::createUuid().toString(QUuid::Id128);
        // Id128 gives 32 hex digits without braces or hyphens. register_model_folder takes this id
        // over as the version's run_id, which a runs:/ URI is matched against.
        config.log_exp_full_final_run_id = QUuid::createUuid().toString(QUuid::Id128);
        const QJsonObject run{{QStringLiteral("experiment_id"), config.log_exp_id},
                              {QStringLiteral("experiment_name"), config.log_exp_name.isEmpty() ? config.model_name : config.log_exp_name},
                              {QStringLiteral("full_final_run_id"), config.log_exp_full_final_run_id},
                              {QStringLiteral("score"), config.score ? QJsonValue(*config.score) : QJsonValue()},
                              {QStringLiteral("created_ms"), QDateTime::currentMSecsSinceEpoch()}};
        // Written ahead of finish_model_folder, so that run.json gets its checksum in the record.
        if (!write_text(local_dir + u'/' + CoreDef::MODEL_EXPERIMENT_DIR + QStringLiteral("/run.json"),
                        QJsonDocument(run).toJson()))
            finished = OPResult::fail(QStringLiteral("The experiment record cannot be written"));
    }
    // Both fields are set before the config is turned into JSON below; set any later, model.json
    // would store their old values.
    config.state = CoreDef::MODEL_STATE_COMPLETED;
    config.percent_complete = 100;
    // Only a model that came out is recorded as finished: a failed build's folder is never listed or used.
    if (finished.success && config.errors.isEmpty()) finished = finish_model_folder(local_dir, model_config_to_dict(config));
    if (!finished.success && config.errors.isEmpty()) config.errors = finished.msg.value_or(QString());
    out.config = config;
    // Says only that the job ran; a failed fit or write is reported through config.errors.
    out.op_result = OPResult::ok();
    return out;
}

// Makes a workbook from a model that is already finished. The model folder is only read here; the
// description and the workbook belong to work_dir.
XlModelBuild build_xl_model(const DataFrame& df, const QString& local_model_dir, const QString& work_dir, int num_rows,
                            const std::function<bool()>& interrupted) {
    XlModelBuild out;
    QString why;
    const auto config = read_finished_model(local_model_dir, &why);
    if (!config) {
        out.op_result = OPResult::user_fail(QStringLiteral("This model cannot be used: %1").arg(why));
        return out;
    }
    // One row of the sheet limit is held back, so MAX_EXCEL_ROWS itself is refused.
    if (num_rows < 1 || num_rows > CoreDef::MAX_EXCEL_ROWS - 1) {
        out.op_result = OPResult::user_fail(QStringLiteral("The workbook may hold 1 to %1 rows").arg(CoreDef::MAX_EXCEL_ROWS - 1));
        return out;
    }
    // The parser throws CoreError when model.conf cannot be read or has no [model] section, and
    // nothing here catches it, so this failure leaves as an exception and not through op_result.
    const ModelConfParser conf(local_model_dir + u'/' + kConf);
    const QJsonObject spec{{QStringLiteral("work_dir"), work_dir},
                           {QStringLiteral("features"), QJsonArray::fromStringList(conf.features_list)},
                           {QStringLiteral("target"), conf.predicted_label_name},
                           {QStringLiteral("problem_type"), config->value(QStringLiteral("problem_type")).toString().toUpper()},
                           {QStringLiteral("rows"), num_rows}};
    PyJob job;
    job.kind = PyJob::RUN_CODE;
    job.code = job_code(QStringLiteral("vnt_excel"), spec);
    job.method_name = QStringLiteral("vnt_entry");
    job.input = df;
    job.timeout = kBuildLimit;
    const PyResult pr = PyRunner().run(job, interrupted);
    if (!pr.op_result.success) {
        out.op_result = pr.op_result;
        return out;
    }
    QJsonObject res;
    if (pr.df.row_count() == 1 && pr.df.columns().size() == 1)
        res = QJsonDocument::fromJson(pr.df.value_text(0, 0).toUtf8()).object();
    const QString err = res.value(QStringLiteral("excel_errors")).toString();
    if (!err.isEmpty()) {
        out.op_result = OPResult::user_fail(err);
        return out;
    }
    const auto described = read_object(work_dir + QStringLiteral("/experiments/excel_model.json"));
    if (!described) {
        out.op_result = OPResult::fail(QStringLiteral("The spreadsheet model was not described"));
        return out;
    }
    out.local_path = work_dir + u'/' + CoreDef::XL_MODEL_FILE_NAME;
    try {
        write_model_workbook(out.local_path, *described);
    } catch (const CoreError& e) {
        out.op_result = OPResult::fail(QStringLiteral("The model workbook could not be written"), e.message());
        return out;
    }
    out.op_result = OPResult::ok(QStringLiteral("Model workbook built"));
    return out;
}

// Throws on failure instead of returning a result. columns are matched to the model's features by
// position, not by name: with features age and income, a list holding only the existing column
// years maps age to years and reports income as missing. Entries beyond the last feature are
// ignored.
DataFrame predict_with_model(const DataFrame& df, const QString& local_model_dir, const QStringList& columns,
                             const QString& new_column, const std::function<bool()>& interrupted) {
    const auto user = [](const QString& msg) { return CoreError(ErrorKind::ValueError, msg); };
    if (new_column.trimmed().isEmpty()) throw user(QStringLiteral("Please name the prediction column"));
    QString why;
    const auto config = read_finished_model(local_model_dir, &why);
    // read_finished_model hands back only the model_config part, so the record is read again for
    // the checksums.
    const auto record = read_object(local_model_dir + QStringLiteral("/model.json"));
    if (!config || !record) throw user(QStringLiteral("This model cannot be used: %1").arg(why));
    const QString sha = record->value(QStringLiteral("files")).toObject().value(kPipeline).toString();
    // An empty value means the record does not list model.joblib; a changed or deleted one has
    // already been refused by read_finished_model.
    if (sha.isEmpty()) throw user(QStringLiteral("This model cannot be used: the folder holds no fitted model"));
    const ModelConfParser conf(local_model_dir + u'/' + kConf);
    QStringList missing;
    QStringList used;
    for (int i = 0; i < conf.features_list.size(); ++i) {
        const QString c = i < columns.size() ? columns.at(i) : QString();
        if (c.isEmpty() || df.column_index(c) < 0) missing << conf.features_list.at(i);
        used << c;
    }
    if (!missing.isEmpty()) throw user(QStringLiteral("Missing features: %1").arg(missing.join(QStringLiteral(", "))));
    const QJsonObject spec{{QStringLiteral("pipeline"), local_model_dir + u'/' + kPipeline},
                           {QStringLiteral("sha256"), sha},
                           {QStringLiteral("model_features"), QJsonArray::fromStringList(conf.features_list)},
                           {QStringLiteral("columns"), QJsonArray::fromStringList(used)},
                           {QStringLiteral("new_column"), new_column},
                           {QStringLiteral("problem_type"), config->value(QStringLiteral("problem_type")).toString()}};
    // No timeout is set here, so the default of PyJob holds and not the build limit.
    PyJob job;
    job.kind = PyJob::RUN_CODE;
    job.code = job_code(QStringLiteral("vnt_predict"), spec);
    job.method_name = QStringLiteral("vnt_entry");
    job.input = df;
    const PyResult pr = PyRunner().run(job, interrupted);
    // Tested first, so that a cancelled run surfaces as InterruptedError and not as a general
    // failure from throw_if_error.
    if (pr.interrupted) throw InterruptedError();
    pr.throw_if_error();
    return pr.df;
}

}  // namespace vantoracore
