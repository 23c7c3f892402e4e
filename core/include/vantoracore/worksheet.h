#pragma once
// A worksheet (its frames, steps, view state and activity) and the manager that loads and saves it.
#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/op_result.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"
#include "vantoracore/value.h"
#include "vantoracore/xl.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantoracore {

struct ColViewStat {
    QString col_name;
    int view_index = 0;
    bool is_hidden = false, is_selected = false;
    int select_order = -1, width = 0;
    bool operator==(const ColViewStat&) const = default;
    QJsonObject to_dict() const;
    static ColViewStat from_dict(const QJsonObject& d);
};

enum class ActivityState { SUCCESS, ERROR, WARNING, INFO };

struct ActivityLog {
    QString activity_text;
    std::optional<QDateTime> log_time;
    std::optional<QString> activity_username;
    std::optional<ActivityState> activity_state;
    bool is_comment = false, is_sys_log = false;
    bool belongs_to(const QString& username) const;  // exact match
    bool operator==(const ActivityLog&) const = default;
    QJsonObject to_dict() const;
    static ActivityLog from_dict(const QJsonObject& d);
};

// Statistics of one column (the grid's status bar and mini histogram), for one generation of the frame.
struct ColStats {
    QString col_name;
    std::vector<qint64> hist_values;  // numpy.histogram counts (10 bins); numeric and bool columns only
    std::vector<double> bin_edges;
    // Numeric and bool: count mean std min 25% 50% 75% max (numbers); others: count unique top freq.
    std::map<QString, Value> stats;
    bool is_boolean_field = false;
    quint64 generation = 0;
};

// One local run of steps: `reset_steps` makes the batch the whole step list (after LOAD), re-run from
// the loaded data; otherwise the batch is added to the list and runs on the current frame.
struct RunArgs {
    std::vector<Step> step_list;
    bool reset_steps = false;
    bool is_undo_redo = false;
    // SORT steps already in the list leave it when this batch's SORT step succeeded (a new sort replaces them).
    bool replace_earlier_sorts = false;
    // The batch is what the user just issued, its targets chosen in that action: only then do steps that
    // write outside the worksheet run. A reset or undo/redo run never runs them, flag or not.
    bool user_issued = false;
    // On a worker (WorksheetManager::set_on_node): the index of the first step the user just issued; steps
    // before it that write outside the frame are never executed (-1: none of the batch is new). A worker's
    // batch that fails publishes nothing: frame and steps stay as before it.
    int first_new_step = -1;
};

class WorksheetManager;
class WebsClient;
class WebsClientManager;
class APIManager;
struct ProfileArgs;

class Worksheet {  // synchronised: getters return copies or immutable handles; a lock not taken in 3 s throws TimeoutError
public:
    Worksheet();

    DataFrame df() const;
    void set_df(DataFrame df);  // bumps generation()
    DataFrame original_df() const;
    QString ws_uuid() const;
    quint64 generation() const;
    qint64 row_count() const;
    std::vector<Step> step_list() const;
    void set_step_list(std::vector<Step> steps);  // bumps generation()
    std::vector<ColViewStat> col_view_stat_list() const;
    void set_col_view_stat_list(std::vector<ColViewStat> list);
    // Changes whenever the frame, the steps or the column view list change (one atomic read, no lock), so
    // a reader can keep what it derived from them until then.
    quint64 view_revision() const;
    SamplingSettings sampling_settings() const;
    void set_sampling_settings(const SamplingSettings& settings);
    std::vector<ActivityLog> activity_log_list() const;
    // The connection of the LOAD step (a clone), null when there is none.
    ConnConfPtr load_step_conn_conf() const;
    std::optional<Step> export_data_step() const;
    void set_export_data_step(std::optional<Step> step);
    std::optional<Step> build_model_step() const;
    void set_build_model_step(std::optional<Step> step);
    // "YYYY-MM-DD HH:MM:SS  user  text" lines, oldest first; markdown separates them as paragraphs.
    QString get_activity_text(bool use_markdown) const;
    // A code step (custom code, UDF code, SQL) in the list, or waiting to run, whose code this worksheet
    // never ran and the user never approved.
    bool has_untrusted_code() const;
    // Right frames of JOIN steps that a worksheet file saved with its data brought back, by the right
    // worksheet's ws_uuid: later re-runs of the steps join with them once that worksheet is closed.
    QHash<QString, DataFrame> retained_join_frames() const;
    void delete_();  // releases the frames; idempotent

private:
    friend class WorksheetManager;
    // Trust of code steps by fingerprint, held in memory only (never read from files); made on first use.
    struct CodeTrust;
    CodeTrust& code_trust() const;
    mutable std::once_flag m_code_trust_once;
    mutable std::shared_ptr<CodeTrust> m_code_trust;
    void add_activity(ActivityLog entry);

    mutable QMutex m_mutex;
    QString m_ws_uuid;
    DataFrame m_df, m_original_df;
    QHash<QString, DataFrame> m_join_frames;  // see retained_join_frames()
    std::vector<Step> m_step_list;
    std::vector<ColViewStat> m_col_view_stat_list;
    SamplingSettings m_sampling_settings;
    std::vector<ActivityLog> m_activity_log_list;
    std::optional<Step> m_export_data_step, m_build_model_step;
    std::atomic<quint64> m_generation{0};
    std::atomic<quint64> m_view_changes{0};
};

struct LoadArgs {
    ConnConfPtr conn_conf;
    std::optional<EngConf> node_eng_conf;
    std::function<bool()> interrupted;  // the job's cancel: polled while reading, and reaches DuckDB
};

// A name usable as a Python module or identifier: letters, digits and "_" ([A-Za-z_][A-Za-z0-9_]*), every other
// character as "_", a leading digit prefixed with "_", "ws" when empty.
QString code_friendly_name(const QString& name);

class WorksheetManager {  // shared by the tab and its jobs; synchronised
public:
    explicit WorksheetManager(CloudNodePtr node = {}, std::optional<SamplingSettings> sampling_settings = {});
    ~WorksheetManager();
    WorksheetManager(const WorksheetManager&) = delete;
    WorksheetManager& operator=(const WorksheetManager&) = delete;

    std::shared_ptr<Worksheet> ws() const;
    CloudNodePtr node() const;
    // A worker's session: runs use StepContext.on_node (the worker-only kinds run here), loads read worker
    // sources (worker_sources::read), and the replay rule follows RunArgs::first_new_step. Set before loading.
    void set_on_node(bool on_node) { m_on_node = on_node; }
    bool on_node() const { return m_on_node; }
    QString tab_name() const;
    void set_tab_name(QString name);

    // Reads the source (with the sampling of the connection, then of the worksheet), publishes
    // original_df = df and the step list [LOAD]. A worksheet file (".vnt") restores what it holds.
    // On failure the worksheet stays exactly as it was: "Could not read <file>: <reason>",
    // with the reader's detail in `details`.
    // A manager made with a node reads every source but local files and frames on that worker: it creates its
    // session there once (webs_client(), worker_uuid()), loads all rows there and publishes the sample the
    // worksheet's sampling asks for. A lost connection fails with WEBS_ERROR.
    OPResult load(const LoadArgs& args);

    void update_df(DataFrame df);
    void update_steps(std::vector<Step> new_step_list);
    void reset_col_view_stat_list();
    // One entry per column in frame order; survivors keep their flags, width and selection order.
    void refresh_col_view_stat();
    // Distinct values in first-seen order, at most rows_to_return. KeyError for an unknown column.
    std::vector<Value> get_unique_values(const QString& col_name, qint64 rows_to_return) const;
    qint64 get_unique_values_count(const QString& col_name) const;  // nulls not counted
    void add_comment(const QString& text);
    void add_sys_log_success(const QString& text);
    void add_sys_log_err(const QString& text);
    // A comment written by someone other than the current user.
    bool has_others_comment_in_activities() const;

    // Writes the worksheet file (a zip) at the connection's file_path atomically; the previous file stays
    // whole on failure.
    OPResult save_ws(ConnConfPtr conn_conf, bool include_data);
    void save_ws_simple(ConnConfPtr conn_conf, bool include_data = false);  // throws OSError; makes the folder
    QString get_code_friendly_ws_name() const;  // [A-Za-z_][A-Za-z0-9_]*, "ws" when empty

    // Runs the steps locally; one result per step of the batch. A run stops at the first failed step and
    // every later step gets "Not run: step <n> failed". One local run at a time ("Worksheet is busy",
    // BUSY); when the worksheet changed while the steps ran, nothing is published and the one result is
    // BUSY "Worksheet changed while the steps ran".
    std::vector<OPResult> run_step_list(const RunArgs& args, std::function<bool()> interrupted = {});
    // Sends the batch to the worksheet's worker (RunStepsRequest); a failed batch leaves the worker's
    // steps as they were, so the caller resends the whole list with reset_steps.
    // A batch the worker refuses as out of sync goes again as a reset of the whole list; a lost session (the
    // worker restarted) is made anew first (reconnect_on_node) and the batch sent after it.
    OPResult run_step_list_on_node(const RunArgs& args);
    bool has_node_only_step(const std::vector<Step>& steps) const;
    // A worker-bound worksheet whose session was lost (its worker's agent died and came back): a fresh session
    // on the same worker, the LOAD step's source read there again and the steps after it resent as a reset
    // batch (nothing written outside the frame again), waited for until the worker is free. The old session is
    // ended first, whatever follows. interrupted() is asked between requests.
    OPResult reconnect_on_node(std::function<bool()> interrupted = {});
    // True when `result` says the worksheet's session cannot answer any more: the connection is lost or the
    // worker no longer holds the session.
    bool is_session_lost(const OPResult& result) const;
    std::vector<Step> get_steps_from_dict(const QJsonArray& dicts) const;  // ValueError for a malformed step
    // Statistics of a column of the current frame; nullopt for an unknown column or when the frame changed
    // while they were computed (those are never cached).
    std::optional<ColStats> get_col_stats(const QString& col_name) const;
    DataFrame quick_stats(const QString& col_name) const;  // describe() of the one column
    DataFrame quick_pivot(const PivotSpec& spec) const;
    // Code steps waiting for the user's approval: those a reopened worksheet file did not run, or code
    // in the step list the worksheet never ran itself.
    std::vector<Step> pending_code_steps() const;
    // The user approved them: their code is trusted, and the steps that were waiting run now.
    OPResult trust_code_steps();
    // Steps the user just wrote or issued in this worksheet: their code is the user's own, trusted for every
    // later resend, reload or re-sampling (a worker-only step never runs here, so no local run trusts it).
    void trust_user_steps(const std::vector<Step>& steps);
    // Steps waiting for approval behind the current frame (a reopened file's, or held ones); they are not in
    // the step list. Empty when none wait.
    std::vector<Step> waiting_code_steps() const;
    // Index of the first of `steps` whose code a run here refuses (code this worksheet holds or keeps waiting
    // but never ran, and the user never approved); steps.size() when every step may run.
    size_t first_untrusted_code_step(const std::vector<Step>& steps) const;
    // The refusal of step `index` (from 0) of a run for that reason.
    static OPResult unapproved_code_result(size_t index);
    // Steps handed over from a worksheet this one replaces, starting with code the user did not approve there:
    // they wait for approval behind the current frame as a reopened file's do (pending_code_steps,
    // trust_code_steps), and a run refuses their code meanwhile. Replaces the steps waiting before.
    void hold_code_steps(std::vector<Step> steps);

    // Exports (core/src/xl). csv, json and xlsx (for_xl_prep false) write every row: a readable source is
    // read again with ALL and the steps run again; otherwise the worksheet's own frame is written and the
    // result's message says so. for_xl_prep true writes a sample of the frame laid out for the round trip.
    OPResult export_to_csv(const QString& export_file_path) const;
    OPResult export_to_json(const QString& export_file_path) const;
    OPResult export_to_xl(const QString& export_file_path, const QString& sampling_method = QStringLiteral("all"),
                          qint64 sample_size = 50000, bool for_xl_prep = false) const;
    // Reads a workbook written with for_xl_prep and edited since: its changes as DP commands plus warnings.
    // `interrupted` is asked while the workbook is read; when it answers true the import stops (a user failure).
    XlImport import_from_xl(const QString& import_file_path, const std::function<bool()>& interrupted = {}) const;
    // Pure: DP command text -> declarative steps; refused lines reported as "Line 3: <reason>".
    static DpParse process_dp_commands(const QString& text);
    // Idempotent. Also ends the worker session this manager's load created (without waiting for the worker).
    void delete_();

    // The worker session (api_manager.h; defined in core/src/worker): the connection to the worksheet's
    // worker process (null without one), the worksheet's id there, and the request channel.
    std::shared_ptr<WebsClient> webs_client() const;
    QString worker_uuid() const;
    APIManager& api_manager() const;
    // Asks the worker to build a profile report; an error result when the worksheet has no worker.
    OPResult create_profile(const ProfileArgs& args);

    // Worksheet file format written by this version.
    static constexpr int WS_FILE_VERSION = 1;
    static inline const QString WS_FILE_FORMAT = QStringLiteral("vantora-worksheet");
    // What a worksheet file may hold (core/src/worksheet/README.md says why each value).
    static constexpr int WS_FILE_MAX_STEPS = 2000;
    static constexpr int WS_FILE_MAX_VIEWS = 100000;
    // A member may inflate to this many times its packed size; below WS_FILE_RATIO_FREE_BYTES any ratio passes.
    static constexpr int WS_FILE_MAX_INFLATE_RATIO = 50;
    static constexpr qint64 WS_FILE_RATIO_FREE_BYTES = 16LL << 20;

private:
    struct Loaded;
    OPResult load_source(const LoadArgs& args, Loaded& out) const;
    // The source is read on the manager's node (core/src/worksheet/worksheet_node_load.cpp).
    bool reads_on_node(const ConnConf& conn) const;
    OPResult load_on_node(const LoadArgs& args, Loaded& out);
    OPResult open_ws_file(const QString& path, Loaded& out) const;
    // Without saved data: the steps after LOAD have to run again on the re-read source.
    OPResult replay_steps_after_reopen(Loaded& out) const;
    bool publish(Loaded& loaded);

    CloudNodePtr m_node;
    std::atomic<bool> m_on_node{false};
    std::shared_ptr<Worksheet> m_ws;
    std::atomic<bool> m_local_run_busy{false};
    mutable QMutex m_stats_mutex;
    mutable std::map<QString, ColStats> m_stats_cache;
    mutable QMutex m_mutex;
    QString m_tab_name;
    std::atomic<bool> m_deleted{false};
    friend struct WorkerBinding;
    // One RunStepsRequest, resent as a reset when the worker says it is out of sync.
    OPResult send_step_list_to_node(const RunArgs& args);
    mutable QMutex m_worker_mutex;
    std::shared_ptr<WebsClient> m_webs_client;
    QString m_worker_uuid;
    // The session the manager's own load creates on m_node (null without a node); delete_ ends it.
    std::shared_ptr<WebsClientManager> m_client_manager;  // replaced by reconnect_on_node, under m_worker_mutex
    std::shared_ptr<WebsClientManager> client_manager() const;
    std::atomic<bool> m_session_asked{false};  // set before the session is first asked for
};

}  // namespace vantoracore
