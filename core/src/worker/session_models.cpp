// The session's answers to the tracking store's requests.
#include "worker/session_impl.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/models.h"
#include "vantoracore/paths.h"

#include "vantoracore/conn_conf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QJsonArray>

namespace vantoracore::worker {

namespace {

// Tells a string, even an empty one, from a missing key or a value of another type, which gives
// nullopt.
std::optional<QString> opt_text(const QJsonObject& body, const QString& key) {
    const QJsonValue v = body.value(key);
    if (v.isString()) return v.toString();
    return std::nullopt;
}

OPResult user_input(const QString& msg) {
    OPResult r = OPResult::fail(msg, std::nullopt, OPResultErrorCode::USER_INPUT);
    r.user_error = true;
    return r;
}

// The offset is a byte count; sent back as last_reported_log_byte, it makes model_status return
// only newer log text. JSON numbers are doubles here, exact for whole numbers up to 2^53.
QJsonObject model_answer(const ModelConfig& config, const QString& log, qint64 offset) {
    return QJsonObject{{QStringLiteral("model_config"), model_config_to_dict(config)},
                       {QStringLiteral("current_log"), log},
                       {QStringLiteral("last_reported_log_byte"), static_cast<double>(offset)}};
}

WireMessage register_model(const WireMessage& request, const QString& store) {
    const QJsonObject body = request.envelope.value(QStringLiteral("body")).toObject();
    const QString node_dir = body.value(QStringLiteral("model_dir")).toString();
    // The closing slash matters: without it a sibling folder whose name begins with the same text
    // would pass startsWith.
    const QString models_root = CoreDef::NODE_HOME_PATH + u'/' + CoreDef::MODELS_DIR + u'/';
    QString local;
    try {
        // Only folders this layer wrote: under the worker's models folder, reached through no link.
        if (!node_dir.startsWith(models_root)) throw CoreError(ErrorKind::ValueError, QStringLiteral("outside"));
        // Both the prefix check and this mapping fail by CoreError, so either way the caller gets
        // the one answer below.
        local = NodeHome::to_local(node_dir);
    } catch (const CoreError&) {
        return make_answer(request.envelope, OPResult::user_fail(QStringLiteral("Only a model folder of this Ruzid Ivedur can be registered")));
    }
    const RegisterResult r = register_model_folder(store, local);
    return make_answer(request.envelope, r.op_result, QJsonObject{{QStringLiteral("meta"), r.meta}});
}

}  // namespace

bool is_model_store_request(const QString& type) {
    return type == QLatin1String("RegisterModelRequest") || type == QLatin1String("SearchModelsRequest") ||
           type == QLatin1String("GetModelMetaRequest");
}

// The store is resolved first, so a failure there is answered alike for all three types. A type
// that is neither register nor search falls through to the metadata branch, so callers need
// is_model_store_request to keep other types out.
WireMessage answer_model_store_request(const WireMessage& request) {
    const QString type = request.envelope.value(QStringLiteral("type")).toString();
    const QJsonObject body = request.envelope.value(QStringLiteral("body")).toObject();
    const TrackingStore store =
        resolve_tracking_store(opt_text(body, QStringLiteral("mlflow_tracking_uri")), NodeHome::local_home());
    if (!store.op_result.success) return make_answer(request.envelope, store.op_result);
    if (type == QLatin1String("RegisterModelRequest")) return register_model(request, store.path);
    if (type == QLatin1String("SearchModelsRequest")) {
        QString filter;
        if (const auto b64 = opt_text(body, QStringLiteral("filter_string_b64")); b64 && !b64->isEmpty()) {
            // Decoding is strict: one invalid character refuses the search instead of running it
            // with a damaged filter. A missing or empty text leaves the filter empty.
            const auto decoded = QByteArray::fromBase64Encoding(b64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) return make_answer(request.envelope, OPResult::user_fail(QStringLiteral("The search text is not valid")));
            filter = QString::fromUtf8(decoded.decoded);
        }
        const int max_results = body.value(QStringLiteral("max_results")).toInt(100);
        const SearchResult r = search_registered_models(store.path, filter, max_results);
        QJsonArray results;
        for (const ModelSearchResult& m : r.results.results) results.append(m.to_dict());
        return make_answer(request.envelope, r.op_result, QJsonObject{{QStringLiteral("results"), results}});
    }
    const ModelMetaResult r = registered_model_meta(store.path, body.value(QStringLiteral("model_uri")).toString());
    QJsonObject answer;
    if (r.op_result.success) {
        answer.insert(QStringLiteral("model_config_json"), r.model_config_json);
        if (r.prepare_ws_b64) answer.insert(QStringLiteral("prepare_ws_b64"), *r.prepare_ws_b64);
    }
    return make_answer(request.envelope, r.op_result, answer);
}

// Replies either with a refusal or with ok before the build starts. The build then runs on the
// calling thread, and its progress and outcome are read through model_status, which works on the
// shared record.
void SessionServer::Impl::create_model(const WireMessage& request, const Reply& reply) {
    const QJsonObject body = request.envelope.value(QStringLiteral("body")).toObject();
    const auto m = current();
    if (!m || !m->ws()->df().is_valid()) {
        reply(make_answer(request.envelope, user_input(QStringLiteral("No data is loaded on this Ruzid Ivedur"))));
        return;
    }
    ModelConfig config = model_config_from_dict(body.value(QStringLiteral("model_config")).toObject());
    if (config.model_name.trimmed().isEmpty() || model_short_name(config.model_name).isEmpty()) {
        reply(make_answer(request.envelope, user_input(QStringLiteral("Please name the model"))));
        return;
    }
    DataFrame df = m->ws()->df();
    // Sampling happens only for a size from 1 to one below the row count: with 1000 rows, 200
    // takes a sample, while 0 or 1000 uses the whole frame.
    if (config.re_sample_size && *config.re_sample_size >= 1 && *config.re_sample_size < df.row_count()) {
        try {
            df = sample_of(df, QStringLiteral("RANDOM"), *config.re_sample_size, m->ws()->ws_uuid());
        } catch (const CoreError& e) {
            // Only a ValueError is put down to the user's input; other kinds go on to the caller.
            if (e.kind() != ErrorKind::ValueError) throw;
            reply(make_answer(request.envelope, user_input(e.message())));
            return;
        }
    }
    QString version;
    const QString local = make_model_folder(NodeHome::local_home(), config.model_name, &version);
    if (local.isEmpty()) {
        reply(make_answer(request.envelope, OPResult::fail(QStringLiteral("The model folder cannot be made on this Ruzid Ivedur"))));
        return;
    }
    // Results that came in with the request are dropped before the new folder's names go in.
    // model_dir holds the path under the worker's home as the application sees it, while local is
    // the path this code writes to.
    config.clear_results();
    config.short_model_name = model_short_name(config.model_name);
    config.version_name = version;
    config.model_dir = CoreDef::NODE_HOME_PATH + u'/' + CoreDef::MODELS_DIR + u'/' + config.short_model_name + u'/' + version;
    // The worksheet without its data: how the model's input was prepared (its code steps reopen pending).
    m->save_ws(std::make_shared<LocalFileConnConf>(local + QStringLiteral("/prepare") + CoreDef::APP_FILE_TYPE), false);
    {
        // Stored before the reply, because a status check may follow the answer at once. The lock
        // ends with this block, so status checks are not held up during the build.
        QMutexLocker l(&model_mutex);
        model_config = config;
        model_local_dir = local;
    }
    busy = true;
    reply(make_answer(request.envelope, OPResult::ok(), model_answer(config, {}, 0)));
    QString data_path;
    if (const auto source = std::dynamic_pointer_cast<NodeFileConnConf>(m->ws()->load_step_conn_conf()))
        data_path = source->file_path;
    const ModelBuildResult r = build_model_in_folder(df, config, local, config.model_dir, interrupted(), data_path);
    {
        QMutexLocker l(&model_mutex);
        // Replaces the whole record, including the percentage and summary that model_status wrote
        // into it meanwhile.
        model_config = r.config;
    }
    // Cleared after the record is in, so whoever sees the session idle finds the final state.
    busy = false;
}

// Finds the model's folder through its conf file, requires a finished model there, and builds the
// workbook from the current frame. A CoreError from the path mapping or the parser ends in the
// same answer as an empty model_dir.
WireMessage SessionServer::Impl::xl_model(const WireMessage& request) {
    const QJsonObject body = request.envelope.value(QStringLiteral("body")).toObject();
    const auto m = current();
    if (!m || !m->ws()->df().is_valid())
        return make_answer(request.envelope, user_input(QStringLiteral("No data is loaded on this Ruzid Ivedur")));
    const QString conf_path = body.value(QStringLiteral("model_conf_path")).toString();
    QString model_local;
    try {
        const ModelConfParser conf(NodeHome::to_local(conf_path));
        if (!conf.model_dir.isEmpty()) model_local = NodeHome::to_local(conf.model_dir);
    } catch (const CoreError&) {
        model_local.clear();
    }
    if (model_local.isEmpty() || !read_finished_model(model_local))
        return make_answer(request.envelope, user_input(QStringLiteral("No built model found for %1 on this Ruzid Ivedur").arg(QFileInfo(conf_path).fileName())));
    // A fresh folder per request keeps one workbook from overwriting another.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString rel = QStringLiteral("exports/xl_models/") + id;
    const QString work = NodeHome::local_home() + u'/' + rel;
    if (!QDir().mkpath(work)) return make_answer(request.envelope, OPResult::fail(QStringLiteral("The workbook folder cannot be made")));
    const XlModelBuild built = build_xl_model(m->ws()->df(), model_local, work, body.value(QStringLiteral("num_rows")).toInt(100), interrupted());
    if (!built.op_result.success) return make_answer(request.envelope, built.op_result);
    // The path goes out under NODE_HOME_PATH, not as the local work path.
    return make_answer(request.envelope, built.op_result,
                       QJsonObject{{QStringLiteral("node_xl_path"),
                                    CoreDef::NODE_HOME_PATH + u'/' + rel + u'/' + CoreDef::XL_MODEL_FILE_NAME}});
}

WireMessage SessionServer::Impl::model_status(const WireMessage& request) {
    const QJsonObject body = request.envelope.value(QStringLiteral("body")).toObject();
    QMutexLocker l(&model_mutex);
    if (!model_config) return make_answer(request.envelope, user_input(QStringLiteral("No model is being built on this Ruzid Ivedur")));
    ModelConfig& config = *model_config;
    // Until completed, the percentage never falls and the folder's figure counts for at most 99:
    // stored 40 with folder 35 gives 40, with folder 100 gives 99.
    if (config.state != CoreDef::MODEL_STATE_COMPLETED)
        config.percent_complete = std::max(config.percent_complete, std::min(99, model_folder_progress(model_local_dir)));
    QFile f(model_local_dir + u'/' + CoreDef::MODEL_EXPERIMENT_DIR + u'/' + CoreDef::MODEL_LOG_FILE);
    QByteArray log;
    if (f.open(QIODevice::ReadOnly)) log = f.readAll();
    // Whole lines only: a line the child is still writing comes with the next check.
    const qsizetype complete = log.lastIndexOf('\n') + 1;
    // With ab, a newline and cd, the last newline is at 2, so 3 bytes stay; without a newline, -1
    // + 1 leaves an empty log.
    log.truncate(complete);
    config.summary = QString::fromUtf8(log).trimmed();
    const qint64 asked = static_cast<qint64>(body.value(QStringLiteral("last_reported_log_byte")).toDouble(0));
    // An offset below 0 or past the end is pulled into range: asked 50 with 30 bytes gives 30 and
    // no new text.
    const qint64 from = std::clamp<qint64>(asked, 0, log.size());
    const QString fresh = QString::fromUtf8(log.mid(from));
    // The size is that of the cut log, so the next check starts at the beginning of the line held
    // back here.
    return make_answer(request.envelope, OPResult::ok(), model_answer(config, fresh, log.size()));
}

}  // namespace vantoracore::worker
