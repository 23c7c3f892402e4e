// A worksheet bound to a worker: its source is read there in full (LoadWSRequest) and the application keeps the
// sample its sampling settings ask for (GetDFRequest).
#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sampling.h"
#include "vantoracore/worksheet.h"
#include "worksheet/ws_loaded.h"

#include <QJsonArray>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QThread>

namespace vantoracore {

namespace {

// The application's words for a failed worker load, keeping the failure's code (WEBS_ERROR, TIMEOUT, ...) and
// details. The session reports its own read errors already as "Could not read <source>: ...".
OPResult read_failure(const QString& name, const OPResult& why) {
    const QString reason = why.msg.value_or(QStringLiteral("the Ruzid Ivedur gave no reason"));
    const QString prefix = QStringLiteral("Could not read %1").arg(name);
    OPResult r = OPResult::fail(reason.startsWith(prefix) ? reason : QStringLiteral("%1: %2").arg(prefix, reason), why.details,
                                why.error_code.value_or(OPResultErrorCode::USER_INPUT));
    r.user_error = why.user_error;
    return r;
}

OPResult cancelled(const QString& name) {
    return OPResult::fail(QStringLiteral("Could not read %1: the load was cancelled").arg(name), std::nullopt,
                          OPResultErrorCode::USER_INPUT);
}

qint64 count_in(const QJsonObject& body, const QString& key, qint64 fallback) {
    const QJsonValue v = body.value(key);
    return v.isDouble() && v.toDouble() >= 0 ? static_cast<qint64>(v.toDouble()) : fallback;
}

}  // namespace

bool WorksheetManager::reads_on_node(const ConnConf& conn) const {
    return m_node && !m_on_node && conn.conn_type != VNTConn::LOCAL_FILE && conn.conn_type != VNTConn::IN_MEMORY;
}

OPResult WorksheetManager::load_on_node(const LoadArgs& args, Loaded& out) {
    const ConnConfPtr conn = args.conn_conf;
    const QString name = conn->friendly_long_desc();
    const auto stop = [&] { return args.interrupted && args.interrupted(); };
    try {
        out.sampling = m_ws->sampling_settings();
        out.interrupted = args.interrupted;
        if (stop()) return cancelled(name);
        // A source taken from a worksheet's own load step (another worker, other sampling, fresh data for a
        // worksheet file) holds no secret: it is read with those of the connection it was opened through, as the
        // explorer reads it. Refused before a session is made.
        const ConnConfResult source = resolve_secrets(*conn, m_node->region);
        if (!source.op_result.success || !source.conn_conf) return read_failure(name, source.op_result);

        // The session is made once; a client bound through the test hook is used as it is.
        WebsClientPtr client = webs_client();
        if (!client) {
            m_session_asked = true;
            const std::shared_ptr<WebsClientManager> sessions = client_manager();
            const ClientResult made = sessions->get_webs_client();
            if (!made.webs_client) return read_failure(name, made.op_result);
            if (m_deleted) {
                // Closed while the session was being made: delete_ found nothing to end yet.
                sessions->delete_();
                return OPResult::fail(QStringLiteral("The worksheet is closed"));
            }
            QMutexLocker l(&m_worker_mutex);
            if (!m_webs_client) {
                m_webs_client = made.webs_client;
                m_worker_uuid = sessions->worker_uuid();
            }
            client = m_webs_client;
        }

        LoadWSRequest load;
        load.conn_conf = held_read_of(*source.conn_conf, out.sampling);
        if (args.node_eng_conf) load.eng_conf = args.node_eng_conf->to_dict();
        const ResponsePtr loaded = api_manager().get_response(load, client);
        if (!loaded->op_result.success) return read_failure(name, loaded->op_result);
        if (stop()) return cancelled(name);
        const qint64 held = count_in(loaded->body, QStringLiteral("row_count"), 0);
        const qint64 total = count_in(loaded->body, QStringLiteral("total_rows"), held);
        // The worker's read told its notices in its own worksheet; they go to this one's activity log.
        for (const QJsonValue& n : loaded->body.value(QStringLiteral("notices")).toArray())
            if (n.isString()) out.notes << n.toString();

        const SamplingPlan plan = app_sampling(*conn, out.sampling, held);
        GetDFRequest sample;
        sample.sampling_method = plan.technique;
        sample.sample_size_app = plan.rows;
        const DfResult df = api_manager().get_df(sample, client);
        if (!df.op_result.success) return read_failure(name, df.op_result);
        if (!df.df || !df.df->is_valid())
            return read_failure(name, OPResult::fail(QStringLiteral("the Ruzid Ivedur sent no data"), std::nullopt,
                                                     OPResultErrorCode::PROTOCOL));
        out.df = *df.df;
        out.original_df = out.df;
        out.sampling.total_rows = total;
        // A sample cut short of what was asked while the source has more rows is said in the worksheet.
        if (const std::optional<qint64> asked = asked_rows(*conn, out.sampling);
            asked && out.df.row_count() < *asked && total > out.df.row_count())
            out.notes << QStringLiteral("Loaded %1 of the %2 rows asked for from %3: the Ruzid Ivedur holds %4 of its %5 rows")
                             .arg(QString::number(out.df.row_count()), QString::number(*asked), name, QString::number(held),
                                  QString::number(total));

        ConnConfPtr recorded = conn->clone();
        if (recorded->ws_uuid.isEmpty()) recorded->ws_uuid = m_ws->ws_uuid();
        Step step(StepType::LOAD);
        step.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(recorded));
        if (args.node_eng_conf) step.step_params.insert(StepParam::NODE_ENG_CONF, QVariant::fromValue(*args.node_eng_conf));
        out.steps = {step};
        // The worker's words for the user (a database role that read-only cannot hold) come along.
        OPResult done = OPResult::ok();
        if (loaded->op_result.warning)
            for (const QString& w : loaded->op_result.msgs) done.add_warning(w);
        return done;
    } catch (const TimeoutError&) {
        return OPResult::fail(QStringLiteral("Could not read %1: the worksheet is busy").arg(name), std::nullopt,
                              OPResultErrorCode::BUSY);
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Load on a Ruzid Ivedur failed"), true);
        return OPResult::from_exception(QStringLiteral("Could not read %1").arg(name));
    }
}

bool WorksheetManager::is_session_lost(const OPResult& result) const {
    if (result.success) return false;
    return api_manager().is_webs_error(result) || result.error_code == OPResultErrorCode::NOT_FOUND;
}

OPResult WorksheetManager::reconnect_on_node(std::function<bool()> interrupted) {
    const auto stop = [&] { return (interrupted && interrupted()) || m_deleted; };
    const QString failed = QStringLiteral("Could not reconnect to the Ruzid Ivedur");
    if (!m_node || m_on_node) return OPResult::fail(QStringLiteral("This worksheet has no Ruzid Ivedur"));
    const std::vector<Step> steps = m_ws->step_list();
    if (steps.empty() || !Step::is_load_step(steps.front().step_type) || !steps.front().conn_conf())
        return OPResult::fail(failed, QStringLiteral("The worksheet has no source to read again"));
    const Step& load_step = steps.front();
    const ConnConfPtr conn = load_step.conn_conf();
    std::vector<Step> replay;
    for (size_t i = 1; i < steps.size(); ++i)
        if (!Step::is_load_step(steps[i].step_type)) replay.push_back(steps[i]);
    try {
        // Refused before a session is made: a retry of the same refusal costs the worker nothing.
        if (const size_t refused = first_untrusted_code_step(replay); refused < replay.size())
            return unapproved_code_result(refused);
        // The step list may have come back from the worker, which never holds a secret: the source is read with
        // the credentials of the connection it was opened through, as the explorer reads it.
        const ConnConfResult source = resolve_secrets(*conn, m_node->region);
        if (!source.op_result.success || !source.conn_conf) {
            OPResult r = source.op_result;
            r.msg = QStringLiteral("%1: %2").arg(failed, source.op_result.msg.value_or(QStringLiteral("the source cannot be read")));
            return r;
        }
        // The lost session is ended first: a worker whose agent started again numbers its sessions afresh, so
        // ending the old one by its id afterwards could end the new one.
        if (m_session_asked) client_manager()->delete_();
        auto fresh = std::make_shared<WebsClientManager>(m_node);
        const ClientResult made = fresh->get_webs_client();
        if (!made.webs_client) {
            OPResult r = made.op_result;
            r.msg = QStringLiteral("%1: %2").arg(failed, made.op_result.msg.value_or(QStringLiteral("no session")));
            return r;
        }
        // The fresh session is ended on every way out but success.
        bool kept = false;
        const auto end_fresh = qScopeGuard([&] {
            if (!kept) fresh->delete_async();
        });
        if (stop()) return OPResult::fail(failed, QStringLiteral("cancelled"), OPResultErrorCode::USER_INPUT);

        LoadWSRequest load;
        load.conn_conf = held_read_of(*source.conn_conf, m_ws->sampling_settings());
        if (load_step.step_params.contains(StepParam::NODE_ENG_CONF)) {
            const QVariant eng = load_step.step_params.value(StepParam::NODE_ENG_CONF);
            if (eng.canConvert<EngConf>()) load.eng_conf = eng.value<EngConf>().to_dict();
        }
        const ResponsePtr loaded = api_manager().get_response(load, made.webs_client);
        if (!loaded->op_result.success) return read_failure(conn->friendly_long_desc(), loaded->op_result);

        if (!replay.empty()) {
            RunStepsRequest run;
            for (const Step& st : replay) {
                run.step_dict_list.append(st.to_dict());
                run.wire_step_dict_list.append(st.to_dict(SecretPolicy::Include));
            }
            run.reset_steps = true;
            run.first_new_step = -1;  // a replay writes nothing outside the frame again
            const OPResult sent = api_manager().get_op_result(run, made.webs_client);
            if (!sent.success) return sent;
        }
        // The resent steps run after the answer: wait until the session is free and say what failed there.
        for (;;) {
            if (stop()) return OPResult::fail(failed, QStringLiteral("cancelled"), OPResultErrorCode::USER_INPUT);
            const ResponsePtr state = api_manager().get_response(GetWSStateRequest(), made.webs_client);
            if (!state->op_result.success) return state->op_result;
            const GetWSStateResponse read = GetWSStateResponse::from_response(*state);
            if (!read.async_op_issues_json_list.isEmpty()) return OPResult::from_json(read.async_op_issues_json_list.first());
            if (!read.busy) break;
            QThread::msleep(100);
        }

        {
            QMutexLocker l(&m_worker_mutex);
            if (m_deleted) return OPResult::fail(QStringLiteral("The worksheet is closed"));
            m_client_manager = fresh;
            m_webs_client = made.webs_client;
            m_worker_uuid = fresh->worker_uuid();
            m_session_asked = true;
        }
        kept = true;
        log_manager_glbl().get_logger().info(QStringLiteral("Reconnected worksheet %1 to its Ruzid Ivedur with %2 steps")
                                                 .arg(tab_name(), QString::number(replay.size())));
        return OPResult::ok();
    } catch (const TimeoutError&) {
        return OPResult::fail(failed, QStringLiteral("the worksheet is busy"), OPResultErrorCode::BUSY);
    } catch (...) {
        log_manager_glbl().get_logger().error(failed, true);
        return OPResult::from_exception(failed);
    }
}

}  // namespace vantoracore
