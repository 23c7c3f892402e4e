#include "vantoracore/locks.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/worksheet.h"

#include "sources/local_reader.h"
#include "vantoracore/api_manager.h"
#include "sources/worker_sources.h"
#include "vantoracore/conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "worksheet/open_worksheets.h"

#include <QMutexLocker>
#include "worksheet/ws_loaded.h"

#include <QRegularExpression>

namespace vantoracore {

namespace {

using Locker = TimedLocker;

// Whether two load records read the same rows of the same source: all but what a reader adds to the record
// (the worksheet it was made in, the rows a worker was asked to hold, how a text source was split and decoded,
// the secrets) must agree, and a saved connection the one names is the other's.
bool same_read(const ConnConf& back, const ConnConf& held) {
    if (back.conn_type != held.conn_type) return false;
    if (!back.defined_conn_uuid.isEmpty() && back.defined_conn_uuid != held.defined_conn_uuid) return false;
    const auto read_of = [](const ConnConf& c) {
        QJsonObject d = c.to_dict(SecretPolicy::Omit);
        for (const char* key : {"ws_uuid", "defined_conn_uuid", "sampling_method", "sample_size", "sample_size_app",
                                "text_separator", "text_encoding"})
            d.remove(QLatin1String(key));
        return d;
    };
    return read_of(back) == read_of(held);
}

QString current_user() {
    try {
        return core_conf_glbl().current_username();
    } catch (...) {
        return qEnvironmentVariable("USER");
    }
}

ActivityLog make_activity(const QString& text, ActivityState state, bool comment) {
    ActivityLog a;
    a.activity_text = text;
    a.log_time = QDateTime::currentDateTime();
    a.activity_username = current_user();
    a.activity_state = state;
    a.is_comment = comment;
    a.is_sys_log = !comment;
    return a;
}

}  // namespace

WorksheetManager::WorksheetManager(CloudNodePtr node, std::optional<SamplingSettings> sampling_settings)
    : m_node(std::move(node)), m_ws(std::make_shared<Worksheet>()) {
    if (m_node) m_client_manager = std::make_shared<WebsClientManager>(m_node);
    if (sampling_settings) m_ws->set_sampling_settings(*sampling_settings);
    detail::register_open_worksheet(m_ws);  // a JOIN may name this worksheet as its right side
}

WorksheetManager::~WorksheetManager() {
    // A manager dropped without being closed must not leave its session running on the worker.
    if (!m_deleted && m_session_asked) client_manager()->delete_async();
}

std::shared_ptr<WebsClientManager> WorksheetManager::client_manager() const {
    QMutexLocker l(&m_worker_mutex);
    return m_client_manager;
}

std::shared_ptr<Worksheet> WorksheetManager::ws() const { return m_ws; }
CloudNodePtr WorksheetManager::node() const { return m_node; }

QString WorksheetManager::tab_name() const {
    Locker l(m_mutex);
    return m_tab_name;
}

void WorksheetManager::set_tab_name(QString name) {
    Locker l(m_mutex);
    m_tab_name = std::move(name);
}

OPResult WorksheetManager::load(const LoadArgs& args) {
    if (m_deleted) return OPResult::fail(QStringLiteral("The worksheet is closed"));
    if (!args.conn_conf) return OPResult::user_fail(QStringLiteral("No data source was given"));
    Loaded loaded;
    OPResult r = reads_on_node(*args.conn_conf) ? load_on_node(args, loaded) : load_source(args, loaded);
    if (!r.success) return r;
    try {
        // A tab closed while the source was read must not get the data stored in its closed manager.
        if (!publish(loaded)) return OPResult::fail(QStringLiteral("The worksheet is closed"));
        for (const QString& note : loaded.notes) m_ws->add_activity(make_activity(note, ActivityState::WARNING, false));
    } catch (...) {
        return OPResult::from_exception(QStringLiteral("Could not show the data"));
    }
    return r;
}

OPResult WorksheetManager::load_source(const LoadArgs& args, Loaded& out) const {
    const ConnConfPtr conn = args.conn_conf;
    QString name = conn->friendly_long_desc();
    try {
        out.sampling = m_ws->sampling_settings();
        out.interrupted = args.interrupted;
        const QString uuid = m_ws->ws_uuid();
        detail::SourceRead read;
        // The application keeps its own sample of what it reads; the worker's row count is the worker's.
        const ConnConfPtr read_as = m_on_node ? conn : app_read_of(*conn);
        if (conn->conn_type == VNTConn::LOCAL_FILE) {
            const auto* local = dynamic_cast<const LocalFileConnConf*>(conn.get());
            if (!local) return OPResult::fail(QStringLiteral("The data source is not a local file"));
            name = local->file_path;
            if (detail::local_file_kind(local->file_path) == QLatin1String("ws")) {
                OPResult r = open_ws_file(local->file_path, out);
                if (!r.success) return r;
                return OPResult::ok();
            }
            read = detail::read_local_file(local->file_path, read_as.get(), out.sampling, uuid, args.interrupted);
        } else if (conn->conn_type == VNTConn::IN_MEMORY) {
            const auto* mem = dynamic_cast<const InMemoryConnConf*>(conn.get());
            if (!mem || !mem->df.is_valid())
                return OPResult::user_fail(QStringLiteral("The worksheet data is not available"));
            read = detail::sample_frame(mem->df, read_as.get(), out.sampling, uuid, args.interrupted);
        } else if (m_on_node) {
            read = worker_sources::read(*conn, out.sampling, uuid, args.interrupted);
        } else {
            // With a node, load() reads such a source there (load_on_node).
            OPResult r = OPResult::user_fail(QStringLiteral("This data source needs a Ruzid Ivedur"));
            r.error_code = OPResultErrorCode::USER_INPUT;
            return r;
        }
        out.df = read.df;
        out.original_df = read.df;
        out.notices = read.notices;
        out.sampling.total_rows = read.total_rows;
        if (read.size_in_bytes > 0) out.sampling.total_size_in_bytes = read.size_in_bytes;

        ConnConfPtr recorded = conn->clone();
        if (recorded->ws_uuid.isEmpty()) recorded->ws_uuid = uuid;
        // The encoding a text file was read in goes with the step, so every replay reads it the same way.
        if (auto* local = dynamic_cast<LocalFileConnConf*>(recorded.get()); local && read.encoding)
            local->encoding = read.encoding;
        // How a text source was split and decoded goes with it too, for code exported from the worksheet.
        recorded->text_separator = read.delimiter;
        recorded->text_encoding = read.encoding;
        Step load(StepType::LOAD);
        load.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(recorded));
        if (args.node_eng_conf) load.step_params.insert(StepParam::NODE_ENG_CONF, QVariant::fromValue(*args.node_eng_conf));
        out.steps = {load};
        OPResult done = OPResult::ok();
        for (const QString& w : read.warnings) done.add_warning(w);
        return done;
    } catch (const detail::SourceError& e) {
        return OPResult::fail(QStringLiteral("Could not read %1: %2").arg(name, e.message()),
                              e.details().isEmpty() ? std::nullopt : std::optional<QString>(e.details()),
                              OPResultErrorCode::USER_INPUT);
    } catch (const TimeoutError&) {
        return OPResult::fail(QStringLiteral("Could not read %1: the worksheet is busy").arg(name), std::nullopt,
                              OPResultErrorCode::BUSY);
    } catch (const InterruptedError&) {
        return OPResult::fail(QStringLiteral("Could not read %1: the load was cancelled").arg(name), std::nullopt,
                              OPResultErrorCode::USER_INPUT);
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Load failed"), true);
        return OPResult::from_exception(QStringLiteral("Could not read %1").arg(name));
    }
}

// replay_steps_after_reopen: run_steps.cpp (the step engine re-runs the steps).

bool WorksheetManager::publish(Loaded& loaded) {
    std::vector<ColViewStat> views = loaded.views;
    if (!loaded.from_file || views.empty()) {
        const QStringList cols = loaded.df.columns();
        for (int i = 0; i < cols.size(); ++i) {
            ColViewStat v;
            v.col_name = cols[i];
            v.view_index = i;
            views.push_back(v);
        }
    }
    {
        Locker l(m_ws->m_mutex);
        // Checked under the worksheet's lock: delete_() marks the manager before it clears the worksheet.
        if (m_deleted) return false;
        m_ws->m_df = loaded.df;
        m_ws->m_original_df = loaded.original_df;
        m_ws->m_step_list = std::move(loaded.steps);
        m_ws->m_sampling_settings = loaded.sampling;
        m_ws->m_col_view_stat_list = std::move(views);
        m_ws->m_join_frames = std::move(loaded.join_frames);
        if (loaded.from_file) {
            if (!loaded.ws_uuid.isEmpty()) m_ws->m_ws_uuid = loaded.ws_uuid;
            m_ws->m_activity_log_list = std::move(loaded.activity);
            m_ws->m_export_data_step = std::move(loaded.export_step);
            m_ws->m_build_model_step = std::move(loaded.build_step);
        }
        ++m_ws->m_generation;
    }
    for (const QString& n : loaded.notices) m_ws->add_activity(make_activity(n, ActivityState::WARNING, false));
    if (loaded.from_file && !loaded.tab_name.isEmpty()) set_tab_name(loaded.tab_name);
    return true;
}

void WorksheetManager::update_df(DataFrame df) { m_ws->set_df(std::move(df)); }

void WorksheetManager::update_steps(std::vector<Step> new_step_list) {
    Locker l(m_ws->m_mutex);
    if (!new_step_list.empty() && !m_ws->m_step_list.empty() && Step::is_load_step(new_step_list.front().step_type) &&
        new_step_list.front().step_type == m_ws->m_step_list.front().step_type) {
        const ConnConfPtr back = new_step_list.front().conn_conf();
        const ConnConfPtr held = m_ws->m_step_list.front().conn_conf();
        if (back && held && same_read(*back, *held)) {
            // A list from the worker (its state after an export, a worker-only step) records the load as the
            // worker's session made it: under the session's own worksheet id, with the rows it holds, how it
            // split the text, and no secret. The worksheet reads the same source as before: its own load step
            // stays, so that neither its unsaved-changes mark nor a later read (Reboot, Resume, F5) follows the
            // worker's record.
            new_step_list.front() = m_ws->m_step_list.front();
        } else if (back && held) {
            // Otherwise the source keeps the secrets the worksheet holds and the saved connection it was opened
            // through, or a later read could not tell that connection from its look-alikes.
            if (ConnConfPtr kept = with_held_secrets(*back, *held))
                new_step_list.front().step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(kept));
        }
    }
    m_ws->m_step_list = std::move(new_step_list);
    ++m_ws->m_generation;
}

void WorksheetManager::reset_col_view_stat_list() {
    const DataFrame df = m_ws->df();
    std::vector<ColViewStat> list;
    const QStringList cols = df.columns();
    for (int i = 0; i < cols.size(); ++i) {
        ColViewStat v;
        v.col_name = cols[i];
        v.view_index = i;
        list.push_back(v);
    }
    m_ws->set_col_view_stat_list(std::move(list));
}

void WorksheetManager::refresh_col_view_stat() {
    m_ws->set_col_view_stat_list(detail::refreshed_views(m_ws->df(), m_ws->col_view_stat_list()));
}

std::vector<Value> WorksheetManager::get_unique_values(const QString& col_name, qint64 rows_to_return) const {
    const DataFrame df = m_ws->df();
    if (df.column_index(col_name) < 0) throw CoreError(ErrorKind::KeyError, col_name);
    return df.unique(col_name, rows_to_return);
}

qint64 WorksheetManager::get_unique_values_count(const QString& col_name) const {
    const DataFrame df = m_ws->df();
    if (df.column_index(col_name) < 0) throw CoreError(ErrorKind::KeyError, col_name);
    return df.nunique(col_name, true);
}

void WorksheetManager::add_comment(const QString& text) {
    m_ws->add_activity(make_activity(text, ActivityState::INFO, true));
}

void WorksheetManager::add_sys_log_success(const QString& text) {
    m_ws->add_activity(make_activity(text, ActivityState::SUCCESS, false));
}

void WorksheetManager::add_sys_log_err(const QString& text) {
    m_ws->add_activity(make_activity(text, ActivityState::ERROR, false));
}

bool WorksheetManager::has_others_comment_in_activities() const {
    const QString me = current_user();
    for (const ActivityLog& a : m_ws->activity_log_list())
        if (a.is_comment && a.activity_username && *a.activity_username != me) return true;
    return false;
}

QString code_friendly_name(const QString& name) {
    QString out;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
        out += ok ? c : QLatin1Char('_');
    }
    if (out.isEmpty()) return QStringLiteral("ws");
    if (out[0].isDigit()) out.prepend(QLatin1Char('_'));
    return out;
}

QString WorksheetManager::get_code_friendly_ws_name() const { return code_friendly_name(tab_name()); }

void WorksheetManager::delete_() {
    if (m_deleted.exchange(true)) return;
    // Called from a closing tab on the GUI thread: the kill goes out on a pool thread. A load still creating
    // the session sees m_deleted and ends it itself.
    if (m_session_asked) client_manager()->delete_async();
    m_ws->delete_();
}

}  // namespace vantoracore
