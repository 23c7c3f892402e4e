#pragma once
// The worksheet tab's background jobs. Each job gets everything it needs through its constructor (one
// options struct per job; designated initialisers stand in for keyword arguments), does one piece of
// blocking work in _run on its own thread and leaves its outcome in op_result and its result fields, which
// the tab reads in the finish callback on the GUI thread.
//
// Constructors only store: no core call, no request, no file access. Jobs that work on a worksheet hold
// their own shared_ptr to its manager, so nothing they touch is freed under them when the tab goes.
#include "base/vn_thread.h"

#include "vantoracore/api_def.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <concepts>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CloudAppManager;

namespace vnt {
// An option without a default: leaving it out of a designated initialiser does not compile. Converts from
// anything T converts from, so `.column_name = std::nullopt` and `.wsm = wsm` both work.
template <class T>
struct Required {
    template <class U>
        requires std::constructible_from<T, U&&>
    Required(U&& v) : value(std::forward<U>(v)) {}
    T value;
};
}  // namespace vnt

using WorksheetManagerPtr = std::shared_ptr<vantoracore::WorksheetManager>;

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

// 3. Runs a step list on the worksheet locally. Its work comes with step running.
class StepThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<std::vector<vantoracore::Step>> step_list;
        bool reset_steps = false;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    StepThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    std::vector<vantoracore::Step> step_list;  // a copy
    bool reset_steps = false;
    std::optional<std::vector<vantoracore::OPResult>> op_result_list;
};

// 4. Sends queued steps of the worksheet to its worker. The tab queues under step_lock while it runs.
// Its work comes with step running.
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
};

// 5. Fetches the sampled frame from the worker into the worksheet. Its work comes with step running.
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
    };
    GetDFThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    std::optional<bool> prev_req_had_node_only_step;
    std::optional<qint64> sample_size_app;
    std::optional<QString> sampling_method;
};

// 6. Asks the worker for the worksheet's state, by default until the worker is free. Its work comes
// with step running.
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

// 9. Reads an edited workbook back as data-preparation commands. Its work comes with the spreadsheet round trip.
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
};

// 10. Builds a model workbook on the worker and fetches it. Its work comes with model building.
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
// Its work comes with the quick pivot.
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
};

// 14. Generates code for each worksheet of a flow on its worker. Its work comes with code export.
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
    QStringList result_file_list;
    bool has_success = false;
    bool generated_code_on_multiple_nodes = false;
    QString errors;
    bool has_airflow_export = false;  // template_list holds "AIRFLOW"
    CloudAppManager* worker_fleet = nullptr;
};

// 15. Exports the worksheet's data to a file, or applies its steps to other data. Its work comes with saving.
class ExportDataThread : public VNThread {
    Q_OBJECT
public:
    struct Options {
        vnt::Required<WorksheetManagerPtr> wsm;
        vnt::Required<vantoracore::ConnConfPtr> output_conn_conf;
        vantoracore::ConnConfPtr input_conn_conf = {};
        std::optional<vantoracore::EngConf> node_eng_conf = {};
        std::optional<std::vector<vantoracore::Step>> step_list = {};
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    ExportDataThread(QObject* parent, Options options);

    WorksheetManagerPtr wsm;
    vantoracore::ConnConfPtr output_conn_conf;
    vantoracore::ConnConfPtr input_conn_conf;
    std::optional<vantoracore::EngConf> node_eng_conf;
    std::optional<std::vector<vantoracore::Step>> step_list;
};

// 16. Starts a model build on the worker and follows it. Its work comes with model building. The base's start_time is
// the build's start.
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
};

// 17. Registers a built model. Its work comes with model building.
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

// 20. Waits until the workflow scheduler's web interface answers for a published workflow. Its work
// comes with code export.
class IsAirflowDagActiveThread : public VNThread {
    Q_OBJECT
public:
    static constexpr int MAX_SECONDS_TO_WAIT = 30;

    struct Options {
        vnt::Required<QString> airflow_web_address;
        vnt::Required<QString> dag_id;
        OnFinished on_finished = {};
        std::optional<QString> success_msg = {}, error_msg = {};
    };
    IsAirflowDagActiveThread(QObject* parent, Options options);

    QString airflow_web_address;
    QString dag_id;
    std::optional<int> status_code;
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
    std::optional<std::vector<vantoracore::Step>> existing_steps;
    bool replicate = false;
    std::optional<QString> upload_node_file_path;
};

// 22. One heart beat to the worksheet's worker; the tab starts the same job again for every beat. Its
// work comes with the worker heart beat.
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
};
