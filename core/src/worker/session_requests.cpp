// The session's requests: load, step batches, the published frame, exports and code tests (the profile report
// is session_profile.cpp's).
#include "worker/session_impl.h"

#include "sources/local_reader.h"
#include "sources/worker_sources.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/sandbox.h"
#include "vantoracore/step_engine.h"
#include "worker/frame_wire.h"
#include "worker/wire.h"

#include <QDir>
#include <QJsonArray>
#include <QSaveFile>
#include <QUuid>

namespace vantoracore::worker {

namespace {

const QString kBody = QStringLiteral("body");

QJsonObject body_of(const WireMessage& m) { return m.envelope.value(kBody).toObject(); }

OPResult user_input(const QString& msg) {
    OPResult r = OPResult::fail(msg, std::nullopt, OPResultErrorCode::USER_INPUT);
    r.user_error = true;
    return r;
}

const QString kNoData = QStringLiteral("No data is loaded on this Ruzid Ivedur");
const QString kOutOfSync = RunStepsRequest::OUT_OF_SYNC;

ConnConfPtr conn_of(const QJsonObject& body, const QString& key) {
    const QJsonValue v = body.value(key);
    if (!v.isObject()) return {};
    return ConnConfFactory::from_dict(v.toObject());
}

}  // namespace

// A sample of the frame by technique and size (GetDF, TestCode, model builds); the defaults are the application's.
DataFrame sample_of(const DataFrame& df, const QJsonValue& method, const QJsonValue& size, const QString& ws_uuid) {
    SamplingSettings s;
    s.total_rows = df.row_count();
    if (method.isString() && !method.toString().isEmpty()) s.change_with_sampling_technique(method.toString());
    if (size.isDouble()) {
        s.sample_size_app = size.toDouble();
        s.sample_size_app_percentage = 100;
    }
    return detail::sample_frame(df, nullptr, s, ws_uuid).df;
}

namespace {

// The first failed result of a batch, with its step number.
std::optional<std::pair<size_t, OPResult>> first_failure(const std::vector<OPResult>& results) {
    for (size_t i = 0; i < results.size(); ++i)
        if (!results[i].success) return std::make_pair(i, results[i]);
    return std::nullopt;
}

}  // namespace

WireMessage SessionServer::Impl::get_df(const WireMessage& request) {
    const auto m = current();
    if (!m || !m->ws()->df().is_valid()) return make_answer(request.envelope, user_input(kNoData));
    const QJsonObject body = body_of(request);
    const DataFrame df = m->ws()->df();  // the last published frame: a run publishes only when it is done
    DataFrame sample;
    try {
        sample = sample_of(df, body.value(QStringLiteral("sampling_method")), body.value(QStringLiteral("sample_size_app")),
                           m->ws()->ws_uuid());
    } catch (const CoreError& e) {
        if (e.kind() != ErrorKind::ValueError) throw;
        return make_answer(request.envelope, user_input(e.message()));
    }
    QJsonObject meta;
    Blob blob = frame_to_blob(sample, options.tmp_dir, &meta);
    meta.insert(QStringLiteral("total_rows"), static_cast<double>(df.row_count()));
    // The body is the frame's description (frame_wire.h), which the client reads.
    return make_answer(request.envelope, OPResult::ok(), meta, {blob});
}

WireMessage SessionServer::Impl::load_ws(const WireMessage& request) {
    const QJsonObject body = body_of(request);
    ConnConfPtr conn;
    SamplingSettings sampling;
    std::optional<EngConf> eng;
    try {
        conn = conn_of(body, QStringLiteral("conn_conf"));
        if (body.value(QStringLiteral("sampling_settings")).isObject()) {
            sampling = SamplingSettings::from_dict(body.value(QStringLiteral("sampling_settings")).toObject());
        } else {
            // Without settings from the application the session holds every row.
            sampling.change_with_sampling_technique(QStringLiteral("All"));
        }
        if (body.value(QStringLiteral("eng_conf")).isObject()) eng = EngConf::from_dict(body.value(QStringLiteral("eng_conf")).toObject());
    } catch (const CoreError& e) {
        return make_answer(request.envelope, user_input(QStringLiteral("The data source sent to the Ruzid Ivedur is not valid: %1").arg(e.message())));
    }
    if (!conn) return make_answer(request.envelope, user_input(QStringLiteral("No data source was given")));
    auto m = std::make_shared<WorksheetManager>(CloudNodePtr{}, sampling);
    m->set_on_node(true);
    const OPResult r = m->load(LoadArgs{conn, eng, interrupted()});
    if (!r.success) {
        m->delete_();
        return make_answer(request.envelope, r);
    }
    std::shared_ptr<WorksheetManager> old;
    {
        QMutexLocker l(&wsm_mutex);
        old = std::exchange(wsm, m);
    }
    if (old) old->delete_();
    out_of_sync = false;
    take_issues();
    const DataFrame df = m->ws()->df();
    // What the read told (a column widened, times cut to the microsecond) goes to the application's activity log.
    QStringList notices;
    for (const ActivityLog& a : m->ws()->activity_log_list())
        if (a.activity_state == ActivityState::WARNING && !a.is_comment) notices << a.activity_text;
    return make_answer(request.envelope, r,
                       QJsonObject{{QStringLiteral("total_rows"), static_cast<double>(m->ws()->sampling_settings().total_rows.value_or(df.row_count()))},
                                   {QStringLiteral("row_count"), static_cast<double>(df.row_count())},
                                   {QStringLiteral("columns"), QJsonArray::fromStringList(df.columns())},
                                   {QStringLiteral("notices"), QJsonArray::fromStringList(notices)}});
}

void SessionServer::Impl::run_steps(const WireMessage& request, const Reply& reply) {
    const QJsonObject body = body_of(request);
    const auto m = current();
    if (!m) {
        reply(make_answer(request.envelope, user_input(kNoData)));
        return;
    }
    RunArgs args;
    try {
        args.step_list = m->get_steps_from_dict(body.value(QStringLiteral("step_dict_list")).toArray());
    } catch (const CoreError& e) {
        reply(make_answer(request.envelope, user_input(QStringLiteral("The steps sent to the Ruzid Ivedur are not valid: %1").arg(e.message()))));
        return;
    }
    args.reset_steps = body.value(QStringLiteral("reset_steps")).toBool(false);
    args.replace_earlier_sorts = body.value(QStringLiteral("replace_earlier_sorts")).toBool(false);
    args.first_new_step = body.value(QStringLiteral("first_new_step")).toInt(-1);
    if (out_of_sync && !args.reset_steps) {
        reply(make_answer(request.envelope, user_input(kOutOfSync)));
        return;
    }
    busy = true;
    reply(make_answer(request.envelope, OPResult::ok(QStringLiteral("Steps taken"))));
    const std::vector<OPResult> results = m->run_step_list(args, interrupted());
    if (const auto failed = first_failure(results)) {
        OPResult issue = failed->second;
        issue.msg = QStringLiteral("Step %1 (%2) failed: %3")
                        .arg(QString::number(failed->first + 1), failed->first < args.step_list.size() ? args.step_list[failed->first].get_friendly_name() : QString(),
                             failed->second.msg.value_or(QString()));
        add_issue(issue);
        out_of_sync = true;
    } else if (args.reset_steps) {
        out_of_sync = false;
    }
    busy = false;
}

WireMessage SessionServer::Impl::export_data(const WireMessage& request) {
    const QJsonObject body = body_of(request);
    const auto m = current();
    ConnConfPtr source, target;
    std::vector<Step> steps;
    try {
        source = conn_of(body, QStringLiteral("source_conn_conf"));
        target = conn_of(body, QStringLiteral("conn_conf"));
        if (source) {
            for (const QJsonValue& v : body.value(QStringLiteral("step_dict_list")).toArray()) {
                if (!v.isObject()) throw CoreError(ErrorKind::ValueError, QStringLiteral("A step is not a dict"));
                steps.push_back(Step::from_dict(v.toObject()));
            }
        } else if (m) {
            // The worksheet's own data: its source read again and its steps replayed.
            source = m->ws()->load_step_conn_conf();
            steps = m->ws()->step_list();
        }
    } catch (const CoreError& e) {
        return make_answer(request.envelope, user_input(QStringLiteral("The export sent to the Ruzid Ivedur is not valid: %1").arg(e.message())));
    }
    if (!source) return make_answer(request.envelope, user_input(kNoData));
    if (!target) return make_answer(request.envelope, user_input(QStringLiteral("No export target was given")));

    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    const QString ws_uuid = m ? m->ws()->ws_uuid() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    DataFrame df;
    const QString name = source->friendly_long_desc();
    try {
        if (const auto* file = dynamic_cast<const LocalFileConnConf*>(source.get()))
            df = detail::read_local_file(file->file_path, file, all, ws_uuid, interrupted()).df;
        else if (source->conn_type == VNTConn::IN_MEMORY)
            return make_answer(request.envelope, user_input(QStringLiteral("The source of this worksheet cannot be read again for an export")));
        else
            df = worker_sources::read(*source, all, ws_uuid, interrupted()).df;
    } catch (const detail::SourceError& e) {
        OPResult r = user_input(QStringLiteral("Could not read %1: %2").arg(name, e.message()));
        if (!e.details().isEmpty()) r.details = e.details();
        return make_answer(request.envelope, r);
    }
    // Replayed: LOAD is the data just read, and steps writing outside the frame are never executed.
    StepContext ctx;
    ctx.on_node = true;
    ctx.ws_uuid = ws_uuid;
    ctx.interrupted = interrupted();
    int failed = -1;
    const StepOutcome out = StepEngine::apply_all(df, steps, ctx, &failed);
    if (failed >= 0) {
        OPResult r = out.op_result;
        r.msg = QStringLiteral("Step %1 (%2) failed: %3")
                    .arg(QString::number(failed + 1), steps[static_cast<size_t>(failed)].get_friendly_name(), out.op_result.msg.value_or(QString()));
        return make_answer(request.envelope, r);
    }
    if (target->is_local())
        return make_answer(request.envelope, user_input(QStringLiteral("A Ruzid Ivedur saves to its own files, buckets or databases")));
    try {
        worker_sources::save(out.df, *target, interrupted());
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        OPResult r = user_input(QStringLiteral("Could not save to %1: %2").arg(target->friendly_desc(), e.message()));
        if (!e.details().isEmpty()) r.details = e.details();
        return make_answer(request.envelope, r);
    }
    return make_answer(request.envelope, OPResult::ok(QStringLiteral("%1 rows exported").arg(out.df.row_count())),
                       QJsonObject{{QStringLiteral("row_count"), static_cast<double>(out.df.row_count())}});
}

WireMessage SessionServer::Impl::test_code(const WireMessage& request) {
    const QJsonObject body = body_of(request);
    const auto m = current();
    if (!m || !m->ws()->df().is_valid()) return make_answer(request.envelope, user_input(kNoData));
    const auto bytes = QByteArray::fromBase64Encoding(body.value(QStringLiteral("code_block_encoded")).toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) return make_answer(request.envelope, user_input(QStringLiteral("The code is not valid base64 text")));
    const QString code = QString::fromUtf8(*bytes);
    DataFrame sample;
    try {
        sample = sample_of(m->ws()->df(), body.value(QStringLiteral("sampling_method")), body.value(QStringLiteral("sample_size")),
                           m->ws()->ws_uuid());
    } catch (const CoreError& e) {
        if (e.kind() != ErrorKind::ValueError) throw;
        return make_answer(request.envelope, user_input(e.message()));
    }
    DataFrame result;
    QString console;
    if (body.value(QStringLiteral("is_sql")).toBool(false)) {
        QString table = body.value(QStringLiteral("sql_table_name")).toString().trimmed();
        if (table.isEmpty()) table = QStringLiteral("df");
        try {
            SandboxDb box = engine_glbl().sandbox(SandboxLimits{});
            box.register_frame(table, sample);
            result = box.run_query(code, interrupted());
        } catch (const InterruptedError&) {
            throw;
        } catch (const CoreError& e) {
            OPResult r = e.kind() == ErrorKind::TimeoutError
                             ? OPResult::fail(e.message(), std::nullopt, OPResultErrorCode::TIMEOUT)
                             : user_input(e.message());
            if (!e.details().isEmpty()) r.details = e.details();
            return make_answer(request.envelope, r, QJsonObject{{QStringLiteral("console"), QString()}});
        }
    } else {
        const auto method = Step::get_method_name_in_code(code);
        if (!method) return make_answer(request.envelope, user_input(QStringLiteral("The code defines no function to run, e.g. def transform(df):")));
        PyJob job;
        job.kind = PyJob::RUN_CODE;
        job.code = code;
        job.method_name = *method;
        job.input = sample;
        const PyResult pr = PyRunner().run(job, interrupted());
        console = pr.console;
        if (!pr.op_result.success)
            return make_answer(request.envelope, pr.op_result, QJsonObject{{QStringLiteral("console"), console}});
        result = pr.df;
    }
    const qint64 total_rows = result.row_count();
    QByteArray csv = result.to_csv().toUtf8();
    // The answer travels as one JSON message: a result whose base64 would pass the cap goes back as its
    // first rows, and the total tells the app it was cut.
    constexpr qint64 kCutRows = 10000;
    if ((csv.size() + 2) / 3 * 4 + console.size() * 3 + 4096 > vantoracore::wire::MAX_JSON_BYTES && total_rows > kCutRows) {
        result = result.head(kCutRows);
        csv = result.to_csv().toUtf8();
    }
    return make_answer(request.envelope, OPResult::ok(),
                       QJsonObject{{QStringLiteral("test_result_csv_b"), QString::fromLatin1(csv.toBase64())},
                                   {QStringLiteral("console"), console},
                                   {QStringLiteral("row_count"), static_cast<double>(result.row_count())},
                                   {QStringLiteral("total_row_count"), static_cast<double>(total_rows)}});
}

}  // namespace vantoracore::worker
