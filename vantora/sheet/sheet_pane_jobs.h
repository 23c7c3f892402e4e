#pragma once
// The worksheet tab's background jobs. Each job gets everything it needs through its constructor (one
// options struct per job; designated initialisers stand in for keyword arguments), does one piece of
// blocking work in _run on its own thread and leaves its outcome in op_result and its result fields, which
// the tab reads in the finish callback on the GUI thread.
//
// Constructors only store: no core call, no request, no file access. Jobs that work on a worksheet hold
// their own shared_ptr to its manager, so nothing they touch is freed under them when the tab goes.
#include "base/job_options.h"
#include "base/vn_thread.h"

#include "vantoracore/api_def.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/errors.h"
#include "vantoracore/export_request.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <concepts>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class NumberFormatUtil;

class CloudAppManager;

using WorksheetManagerPtr = std::shared_ptr<vantoracore::WorksheetManager>;

// The job's worksheet manager; a job built without one fails with a clear error instead of crashing.
inline const WorksheetManagerPtr& need_wsm(const WorksheetManagerPtr& wsm) {
    if (!wsm) throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("The job has no worksheet"));
    return wsm;
}

// 1. Loads the worksheet's data through its manager.
class LoaderThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vantoracore::ConnConfPtr conn_conf = {};  // none: null
        std::optional<vantoracore::EngConf> node_eng_conf = {};
        std::optional<vantoracore::DataFrame> instant_df = {};  // kept, never read by the load
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    LoaderThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    vantoracore::ConnConfPtr conn_conf;
    std::optional<vantoracore::EngConf> node_eng_conf;
    std::optional<vantoracore::DataFrame> instant_df;

    // An interrupted load releases its worksheet instead of handing it to the tab.
    void purge_payload() override;

protected:
    void _run() override;
};

// 2. Waits AppDef::SLEEP_TO_DISPLAY_TAB_IS_BUSY_SEC seconds; its success_msg carries the busy text.
class BusyNotificationThread : public VNThread {
    Q_OBJECT
public:
    using VNThread::VNThread;  // exactly parent, on_finished, success_msg, error_msg

protected:
    void _run() override;
};

// 3. Runs a step list on the worksheet locally; one result per step in op_result_list.
class StepThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<std::vector<vantoracore::Step>> step_list;
        bool reset_steps = false;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
        bool replace_earlier_sorts = false;  // step running: see RunArgs
    };
    StepThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    std::vector<vantoracore::Step> step_list;  // a copy
    bool reset_steps = false;
    std::optional<std::vector<vantoracore::OPResult>> op_result_list;
    bool replace_earlier_sorts = false;

protected:
    void _run() override;
};

// 4. Sends queued steps of the worksheet to its worker, one batch per cycle until nothing is pending. The
// tab queues under step_lock while it runs; the lock is never held across the worker call.
class StepOnNodeThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    StepOnNodeThread(QObject* parent, Options options);

    QMutex step_lock;
    WorksheetManagerPtr wsm;
    std::vector<vantoracore::Step> step_list;
    bool reset_steps = false;
    bool has_node_only_step = false;
    // Step running: the pending flags above are cleared when a batch is taken; these tell the finish
    // callback what this run sent. out_of_sync (under step_lock): a batch failed on the worker, whose
    // steps then no longer match the worksheet's; the tab resends the whole list and clears it.
    bool sent_node_only_step = false;
    bool out_of_sync = false;
    // Waits at most this long for step_lock, on both sides.
    static constexpr int STEP_LOCK_TIMEOUT_MSEC = 3000;

    // True when a batch went to the worker, false when nothing was pending. TimeoutError without the lock.
    bool _run_steps();
    void mark_out_of_sync();

protected:
    void _run() override;
};

// 5. Fetches the sampled frame from the worker into the worksheet.
class GetDFThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        std::optional<bool> prev_req_had_node_only_step = {};
        std::optional<qint64> sample_size_app = {};
        std::optional<QString> sampling_method = {};
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
        // A session found lost is made again (WorksheetManager::reconnect_on_node) before the frame is read.
        bool reconnect_when_lost = false;
    };
    GetDFThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    std::optional<bool> prev_req_had_node_only_step;
    std::optional<qint64> sample_size_app;
    std::optional<QString> sampling_method;
    bool reconnect_when_lost = false;
    bool reconnected = false;  // this run made a fresh session

protected:
    void _run() override;
};

// 6. Asks the worker for the worksheet's state, by default until the worker is free (one request a second),
// and takes its step list into the worksheet.
class GetWSStateThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        bool wait_until_free = true;
        std::optional<bool> prev_req_had_node_only_step = {};
        bool refresh_df_when_ready = true;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    GetWSStateThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    std::optional<bool> node_ws_is_busy;
    bool wait_until_free = true;
    std::vector<vantoracore::OPResult> async_op_issue_list;
    std::optional<bool> prev_req_had_node_only_step;
    bool refresh_df_when_ready = true;

    void _refresh_node_ws_state();

protected:
    void _run() override;
};

// 7. Statistics of one column. Started only through ThreadManager::start_dynamic_thread. Never fails:
// col_stats stays none when there are none.
class ColStatsThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<QString> col_name;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    ColStatsThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    QString col_name;
    std::optional<vantoracore::ColStats> col_stats;

protected:
    void _run() override;
};

// Tab-separated text of the worksheet's frame for the clipboard: its first `rows` rows, of `columns` in that
// order when some are given, each cell the frame's value (VNTTM::copy_text), never the grid's rounded text.
// A paged frame's rows are read by queries, so this never runs on the GUI thread.
class ClipboardCopyThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<vantoracore::DataFrame> df;
        QStringList columns;
        vnt::Required<qint64> rows;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    ClipboardCopyThread(QObject* parent, Options options);

    vantoracore::DataFrame df;
    QStringList columns;
    qint64 rows = 0;
    std::optional<QString> text;

protected:
    void _run() override;
};

// 8. Writes the worksheet's sample to a workbook for spreadsheet preparation.
class XLExportThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<QString> export_file_path;
        std::optional<QString> sampling_technique = QStringLiteral("all");
        std::optional<qint64> sample_size = 50000;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    XLExportThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    QString export_file_path;
    std::optional<QString> sampling_technique;
    std::optional<qint64> sample_size;

protected:
    void _run() override;
};

// 9. Reads an edited workbook back as data-preparation commands.
class XLImportThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<QString> import_file_path;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    XLImportThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    QString import_file_path;
    std::optional<QString> dp_content;
    std::optional<QString> dp_err_warning;

protected:
    void _run() override;
};

// 10. Builds a model workbook on the worker and fetches it onto xl_path.
class XLModelThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<QString> model_conf_path;
        vnt::Required<QString> xl_path;
        vnt::Required<int> num_rows;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    XLModelThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    QString model_conf_path;
    QString xl_path;
    int num_rows = 0;

    // Folder and file parts of a local or worker path; "/" and "\\" both separate, a drive prefix stays
    // with the folder.
    static std::pair<QString, QString> split_folder_and_file(const QString& path);

protected:
    void _run() override;
};

// 11. Asks the worker to build a profile report of the worksheet; profile_uuid names it there.
class CreateProfileThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<QString> ws_to_profile_pane_name;
        vnt::Required<QString> profile_title;
        bool compare_to_original = false;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    CreateProfileThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    QString profile_uuid;  // a new random UUID per job
    QString ws_to_profile_pane_name;
    QString profile_title;
    bool compare_to_original = false;

protected:
    void _run() override;
};

// 12. Descriptive statistics of the worksheet's frame (the sample held in the application).
class QuickStatThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    QuickStatThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    std::optional<vantoracore::DataFrame> quick_stat_df;

protected:
    void _run() override;
};

// 13. A pivot of the worksheet's frame and a text summary of it. column_name must be given, none included.
class QuickPivotThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<QString> value_column;
        vnt::Required<QStringList> arr_index_col_name;
        vnt::Required<std::optional<QString>> column_name;
        vnt::Required<QString> summary_method;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    QuickPivotThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    QString value_column;
    QStringList arr_index_col_name;
    std::optional<QString> column_name;
    QString summary_method;
    std::optional<vantoracore::DataFrame> quick_pivot_df;
    std::optional<QString> quick_pivot_summary;

protected:
    void _run() override;
};

// 14. Generates code for each worksheet of a flow on its worker.
class ExportCodeThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<std::vector<WorksheetManagerPtr>> wsm_list;
        vnt::Required<QStringList> engine_list;
        vnt::Required<QStringList> template_list;
        vnt::Required<QString> export_name;
        std::optional<QString> dag_flow = {};
        bool view_exported_code_after_complete = true;
        bool save_conn_in_files = true;
        bool save_cloud_credentials = false;
        // Export steps of the worksheets the exported ones join, by worksheet uuid (sent with every request).
        QJsonObject join_export_step_dicts = {};
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    ExportCodeThread(QObject* parent, Options options);

    std::vector<WorksheetManagerPtr> wsm_list;
    QStringList engine_list;
    QStringList template_list;
    QString export_name;
    std::optional<QString> dag_flow;
    bool view_exported_code_after_complete = true;
    bool save_conn_in_files = true;
    bool save_cloud_credentials = false;
    QJsonObject join_export_step_dicts;
    QStringList result_file_list;
    bool has_success = false;
    bool generated_code_on_multiple_nodes = false;
    QString errors;  // one line per failed request's message
    // The reasons of failures worded for the user (a worker's refusal), and whether any other kind failed.
    QStringList refusals;
    bool has_other_failure = false;
    bool has_airflow_export = false;  // template_list holds "AIRFLOW"
    CloudAppManager* worker_fleet = nullptr;

    // The instance settings sent as every request's params: always the last worksheet's worker. None when
    // the last worksheet is none.
    std::optional<QJsonObject> _get_instance_settings();
    void _run_for_wsm(const WorksheetManagerPtr& wsm);
    // The login name of the user running the application, "?" when it cannot be read.
    static QString app_user_name();

protected:
    void _run() override;
};

// 15. Exports the worksheet's data to a file, or applies its steps to other data. Its work comes with saving.
class ExportDataThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<vantoracore::ConnConfPtr> output_conn_conf;
        vantoracore::CloudNodePtr output_node = {};  // the worker the destination was picked on, if any
        vantoracore::ConnConfPtr input_conn_conf = {};
        std::optional<vantoracore::EngConf> node_eng_conf = {};
        std::optional<std::vector<vantoracore::Step>> step_list = {};
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    ExportDataThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    vantoracore::ConnConfPtr output_conn_conf;
    vantoracore::CloudNodePtr output_node;
    vantoracore::ConnConfPtr input_conn_conf;
    std::optional<vantoracore::EngConf> node_eng_conf;
    std::optional<std::vector<vantoracore::Step>> step_list;

protected:
    void _run() override;

private:
    // Writes a worker file export on the worksheet's worker and copies it to the worker it was picked on.
    void _export_through(const vantoracore::CloudNodePtr& data_node, const vantoracore::CloudNodePtr& file_node,
                         const vantoracore::ExportDataRequest& request);
};

// 16. Starts a model build on the worker and follows it; restarted in place after every run, its fields carry over.
// The base's start_time is the latest run's start.
class CreateAndCheckModelThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<vantoracore::ModelConfig> model_config;
        bool status_check = false;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    CreateAndCheckModelThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    vantoracore::ModelConfig model_config;
    bool status_check = false;
    bool notified_user_on_start = false;
    bool node_is_active = true;
    int subsequent_webs_error_count = 0;
    qint64 last_reported_log_byte = 0;
    QString build_log;

    // One-line progress from the summary's last line (the part after its first " - ").
    QString get_last_summary_log_msg() const;
    // The summary of model_config and build_log, both as of the same moment; safe while a run is under way.
    std::pair<QString, QString> current_status() const;

protected:
    void _run() override;

private:
    // model_config and build_log are replaced under this lock while the GUI thread may read them.
    mutable QMutex status_mutex;
};

// 17. Registers a built model.
class RegisterModelThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<vantoracore::ModelConfig> model_config;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    RegisterModelThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    vantoracore::ModelConfig model_config;

protected:
    void _run() override;
};

// 18. Downloads worker files into client_dir; a file at worker path P lands under client_dir at P without
// node_path_to_cut. Never writes outside client_dir.
class DownloadFilesThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<QStringList> node_path_list;
        vnt::Required<QString> client_dir;
        vnt::Required<QString> node_path_to_cut;
        bool recursive = false;
        bool skip_unmodified_files = true;
        std::optional<QVariantMap> dynamic_args = {};  // for the starter's callback; never read here
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    DownloadFilesThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    QStringList node_path_list;
    QString client_dir;
    QString node_path_to_cut;
    bool recursive = false;
    bool skip_unmodified_files = true;
    std::optional<QVariantMap> dynamic_args;

protected:
    void _run() override;
};

// 19. Releases the worksheet's worker process when the tab closes. Node, worker id and worker uuid are
// taken from the manager when the job is created, so the tab may release the manager right away.
class CleanUpThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    CleanUpThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    vantoracore::CloudNodePtr node;        // the worker the session ran on; null without one
    std::optional<QString> worker_id;
    QString worker_uuid;

protected:
    void _run() override;
};

// 20. Waits until the workflow scheduler's web interface answers for a published workflow.
class IsAirflowDagActiveThread : public VNThread {
    Q_OBJECT
public:
    static constexpr int MAX_SECONDS_TO_WAIT = 30;

    struct Options {
        // The scheduler's address; when empty, that of the application's own live tunnel to `node`'s workflow
        // service (started when it is not running), never a default port another program may hold.
        QString airflow_web_address;
        vnt::Required<QString> dag_id;
        QByteArray service_token = {};  // the workflow service's, sent as X-Vantora-Token
        vantoracore::CloudNodePtr node = {};
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    IsAirflowDagActiveThread(QObject* parent, Options options);

    QString airflow_web_address;
    QString dag_id;
    QByteArray service_token;
    vantoracore::CloudNodePtr node;
    std::optional<int> status_code;

    // How long one request may take before it counts as a failed poll; keeps the overall cap.
    static constexpr int REQUEST_TIMEOUT_MSEC = 5000;

protected:
    void _run() override;
};

// 21. Uploads the worksheet's data to a worker when needed, then asks for the tab to be replaced. Its
// parent is the tab's page. Its work comes with reconfiguration.
class ReconfigureWorksheetThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<vantoracore::ConnConfPtr> conn_conf;
        vnt::Required<vantoracore::SamplingSettings> sampling_settings;
        vnt::Required<int> current_tab_id;
        vnt::Required<QString> current_tab_name;
        vnt::Required<bool> requires_cloud_upload;
        vantoracore::CloudNodePtr node = {};
        // The worker the worksheet reads on now; none for a worksheet on this computer.
        vantoracore::CloudNodePtr from_node = {};
        std::optional<std::vector<vantoracore::Step>> existing_steps = {};
        bool replicate = false;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    ReconfigureWorksheetThread(QObject* parent, Options options);

    vantoracore::ConnConfPtr conn_conf;
    vantoracore::SamplingSettings sampling_settings;
    int current_tab_id = 0;
    QString current_tab_name;
    bool requires_cloud_upload = false;
    vantoracore::CloudNodePtr node;
    vantoracore::CloudNodePtr from_node;
    std::optional<std::vector<vantoracore::Step>> existing_steps;
    bool replicate = false;
    // Set when the worksheet's worker file is not on the worker it was to move to: the words of the refusal,
    // given before anything was made.
    QString source_not_there;
    std::optional<QString> upload_node_file_path;
    std::shared_ptr<vantoracore::FileTransferManager> file_transfer_mgr;
    // The temporary CSV of an in-memory upload while it exists (a unique name in the core's private folder).
    QString temp_file_path;

protected:
    void _run() override;
    void _upload();
    // False, with source_not_there, when the source is a worker file that the target worker does not hold.
    bool _source_on_target();
};

// 22. One heart beat to the worksheet's worker; the tab starts the same job again for every beat.
class NodeHeartBeatThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    NodeHeartBeatThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;

protected:
    void _run() override;
};
