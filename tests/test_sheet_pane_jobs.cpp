// The worksheet tab's background jobs: constructors and defaults, the work of the loader, statistics,
// profile, spreadsheet export, download and clean-up jobs, the worker request channel's test hook, the
// safe path helpers and the fleet's worker refresh. Worker requests go to the test double.
#include "manual_clock.h"
#include "sheet_fixture.h"
#include "test_common.h"
#include "real_worker.h"
#include "worker_double.h"

#include "base/thread_registry.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/worksheet.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace vantoracore;
using vnt_test::rename_step;
using vnt_test::RecordingWorker;
using vnt_test::ScopedApiManager;
using vnt_test::WorkerDouble;

namespace {

// The names are plain strings, so nothing links them to the job classes at compile time. A new job
// needs an entry here, a branch in build_with_defaults, a row in constructor_defaults_data and a
// higher count in constructors_make_no_core_call, which compares this list's size with 22.
const QStringList ALL_JOBS = {
    "LoaderThread",        "BusyNotificationThread",    "StepThread",          "StepOnNodeThread",
    "GetDFThread",         "GetWSStateThread",          "ColStatsThread",      "XLExportThread",
    "XLImportThread",      "XLModelThread",             "CreateProfileThread", "QuickStatThread",
    "QuickPivotThread",    "ExportCodeThread",          "ExportDataThread",    "CreateAndCheckModelThread",
    "RegisterModelThread", "DownloadFilesThread",       "CleanUpThread",       "IsAirflowDagActiveThread",
    "ReconfigureWorksheetThread", "NodeHeartBeatThread"};

// An unset value prints as "none" and a set but empty string prints as nothing, so the expected
// texts can tell the two apart.
QString opt(const std::optional<QString>& v) { return v ? *v : QStringLiteral("none"); }
// Numeric counterpart of opt(): a set 50000 prints as "50000" and an unset value as "none".
template <class T>
QString optn(const std::optional<T>& v) {
    return v ? QString::number(*v) : QStringLiteral("none");
}
// Used for plain flags and also for "is it set" questions. Where a caller passes has_value() or
// bool(pointer), a 0 means the field is empty and says nothing about the value it would hold.
QString b(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }

// Builds the named job with its required arguments only and describes the fields the defaults decide.
// `dir` receives the paths the jobs are given (none of them may be created by a constructor).
QString build_with_defaults(const QString& name, QObject* parent, const WorksheetManagerPtr& wsm, const QString& dir) {
    QStringList f;
    VNThread* job = nullptr;
    if (name == "LoaderThread") {
        // A loader must have a connection or a ready frame, or its constructor throws, as
        // loader_needs_a_source_or_a_frame shows. The connection is therefore part of the minimum
        // here, although a.csv does not exist.
        auto* j = new LoaderThread(parent, {.wsm = wsm, .conn_conf = std::make_shared<LocalFileConnConf>(dir + "/a.csv")});
        f << "conn_conf=" + b(bool(j->conn_conf)) << "node_eng_conf=" + b(j->node_eng_conf.has_value())
          << "instant_df=" + b(j->instant_df.has_value());
        job = j;
    } else if (name == "BusyNotificationThread") {
        auto* j = new BusyNotificationThread(parent);
        f << "success_msg=" + opt(j->success_msg) << "on_finished=" + b(bool(j->on_finished));
        job = j;
    } else if (name == "StepThread") {
        auto* j = new StepThread(parent, {.wsm = wsm, .step_list = std::vector<Step>{Step(StepType::LOAD)}});
        f << "steps=" + QString::number(j->step_list.size()) << "reset_steps=" + b(j->reset_steps)
          << "op_result_list=" + b(j->op_result_list.has_value());
        job = j;
    } else if (name == "StepOnNodeThread") {
        auto* j = new StepOnNodeThread(parent, {.wsm = wsm});
        f << "step_list=" + QString::number(j->step_list.size()) << "reset_steps=" + b(j->reset_steps)
          << "has_node_only_step=" + b(j->has_node_only_step);
        job = j;
    } else if (name == "GetDFThread") {
        auto* j = new GetDFThread(parent, {.wsm = wsm});
        f << "prev_req_had_node_only_step=" + b(j->prev_req_had_node_only_step.has_value())
          << "sample_size_app=" + optn(j->sample_size_app) << "sampling_method=" + opt(j->sampling_method);
        job = j;
    } else if (name == "GetWSStateThread") {
        auto* j = new GetWSStateThread(parent, {.wsm = wsm});
        // node_ws_is_busy is an optional flag and has_value() is printed, so the expected 0 means
        // that no worker has answered yet, not that the worker is free.
        f << "node_ws_is_busy=" + b(j->node_ws_is_busy.has_value()) << "wait_until_free=" + b(j->wait_until_free)
          << "async_op_issue_list=" + QString::number(j->async_op_issue_list.size())
          << "prev_req_had_node_only_step=" + b(j->prev_req_had_node_only_step.has_value())
          << "refresh_df_when_ready=" + b(j->refresh_df_when_ready);
        job = j;
    } else if (name == "ColStatsThread") {
        auto* j = new ColStatsThread(parent, {.wsm = wsm, .col_name = QStringLiteral("price")});
        f << "col_name=" + j->col_name << "col_stats=" + b(j->col_stats.has_value()) << "on_finished=" + b(bool(j->on_finished));
        job = j;
    } else if (name == "XLExportThread") {
        auto* j = new XLExportThread(parent, {.wsm = wsm, .export_file_path = dir + "/out.xlsx"});
        f << "sampling_technique=" + opt(j->sampling_technique) << "sample_size=" + optn(j->sample_size);
        job = j;
    } else if (name == "XLImportThread") {
        auto* j = new XLImportThread(parent, {.wsm = wsm, .import_file_path = dir + "/in.xlsx"});
        f << "dp_content=" + opt(j->dp_content) << "dp_err_warning=" + opt(j->dp_err_warning);
        job = j;
    } else if (name == "XLModelThread") {
        auto* j = new XLModelThread(parent, {.wsm = wsm, .model_conf_path = QStringLiteral("/home/ubuntu/models/m/model.conf"),
                                             .xl_path = dir + "/model.xlsx", .num_rows = 5});
        f << "num_rows=" + QString::number(j->num_rows);
        job = j;
    } else if (name == "CreateProfileThread") {
        auto* j = new CreateProfileThread(parent, {.wsm = wsm, .ws_to_profile_pane_name = QStringLiteral("sales"),
                                                   .profile_title = QStringLiteral("Profile")});
        // The identifier differs from job to job, so its text cannot be part of a fixed
        // expectation; its length can.
        f << "compare_to_original=" + b(j->compare_to_original) << "profile_uuid_length=" + QString::number(j->profile_uuid.size());
        job = j;
    } else if (name == "QuickStatThread") {
        auto* j = new QuickStatThread(parent, {.wsm = wsm});
        f << "quick_stat_df=" + b(j->quick_stat_df.has_value());
        job = j;
    } else if (name == "QuickPivotThread") {
        auto* j = new QuickPivotThread(parent, {.wsm = wsm, .value_column = QStringLiteral("price"),
                                                .arr_index_col_name = QStringList{"city"}, .column_name = std::nullopt,
                                                .summary_method = QStringLiteral("Sum")});
        f << "column_name=" + opt(j->column_name) << "quick_pivot_df=" + b(j->quick_pivot_df.has_value())
          << "quick_pivot_summary=" + opt(j->quick_pivot_summary);
        job = j;
    } else if (name == "ExportCodeThread") {
        auto* j = new ExportCodeThread(parent, {.wsm_list = std::vector<WorksheetManagerPtr>{wsm},
                                                .engine_list = QStringList{"PANDAS"}, .template_list = QStringList{"JUPYTER"},
                                                .export_name = QStringLiteral("flow")});
        // The last part compares addresses: a job given no fleet must point at the global one
        // itself, not at a copy of it.
        f << "dag_flow=" + opt(j->dag_flow) << "view_exported_code_after_complete=" + b(j->view_exported_code_after_complete)
          << "save_conn_in_files=" + b(j->save_conn_in_files) << "save_cloud_credentials=" + b(j->save_cloud_credentials)
          << "result_file_list=" + QString::number(j->result_file_list.size()) << "has_success=" + b(j->has_success)
          << "generated_code_on_multiple_nodes=" + b(j->generated_code_on_multiple_nodes) << "errors=" + j->errors
          << "has_airflow_export=" + b(j->has_airflow_export) << "worker_fleet=" + b(j->worker_fleet == &worker_fleet_glbl());
        job = j;
    } else if (name == "ExportDataThread") {
        auto* j = new ExportDataThread(parent, {.wsm = wsm, .output_conn_conf = std::make_shared<LocalFileConnConf>(dir + "/o.csv")});
        f << "input_conn_conf=" + b(bool(j->input_conn_conf)) << "node_eng_conf=" + b(j->node_eng_conf.has_value())
          << "step_list=" + b(j->step_list.has_value());
        job = j;
    } else if (name == "CreateAndCheckModelThread") {
        auto* j = new CreateAndCheckModelThread(parent, {.wsm = wsm, .model_config = ModelConfig{}});
        f << "status_check=" + b(j->status_check) << "notified_user_on_start=" + b(j->notified_user_on_start)
          << "node_is_active=" + b(j->node_is_active) << "subsequent_webs_error_count=" + QString::number(j->subsequent_webs_error_count)
          << "last_reported_log_byte=" + QString::number(j->last_reported_log_byte) << "build_log=" + j->build_log;
        job = j;
    } else if (name == "RegisterModelThread") {
        ModelConfig mc;
        mc.model_dir = QStringLiteral("/home/ubuntu/models/m_1");
        auto* j = new RegisterModelThread(parent, {.wsm = wsm, .model_config = mc});
        f << "model_dir=" + j->model_config.model_dir;
        job = j;
    } else if (name == "DownloadFilesThread") {
        auto* j = new DownloadFilesThread(parent, {.wsm = wsm, .node_path_list = QStringList{"/home/ubuntu/a.txt"},
                                                   .client_dir = dir + "/dl", .node_path_to_cut = QStringLiteral("/home/ubuntu")});
        f << "recursive=" + b(j->recursive) << "skip_unmodified_files=" + b(j->skip_unmodified_files)
          << "dynamic_args=" + b(j->dynamic_args.has_value());
        job = j;
    } else if (name == "CleanUpThread") {
        auto* j = new CleanUpThread(parent, {.wsm = wsm});
        // The node is a pointer that stays null when the worksheet manager was made without one,
        // so it has to be tested before its name is read.
        f << "node=" + (j->node ? j->node->name : QStringLiteral("none")) << "worker_id=" + opt(j->worker_id)
          << "worker_uuid=" + j->worker_uuid;
        job = j;
    } else if (name == "IsAirflowDagActiveThread") {
        auto* j = new IsAirflowDagActiveThread(parent, {.airflow_web_address = QStringLiteral("http://127.0.0.1:8080/"),
                                                        .dag_id = QStringLiteral("flow")});
        f << "status_code=" + optn(j->status_code) << "MAX_SECONDS_TO_WAIT=" + QString::number(j->MAX_SECONDS_TO_WAIT);
        job = j;
    } else if (name == "ReconfigureWorksheetThread") {
        auto* j = new ReconfigureWorksheetThread(parent, {.conn_conf = std::make_shared<LocalFileConnConf>(dir + "/s.csv"),
                                                          .sampling_settings = SamplingSettings(), .current_tab_id = 3,
                                                          .current_tab_name = QStringLiteral("s"), .requires_cloud_upload = true});
        f << "node=" + b(bool(j->node)) << "existing_steps=" + b(j->existing_steps.has_value()) << "replicate=" + b(j->replicate)
          << "upload_node_file_path=" + opt(j->upload_node_file_path);
        job = j;
    } else if (name == "NodeHeartBeatThread") {
        auto* j = new NodeHeartBeatThread(parent, {.wsm = wsm});
        f << "wsm=" + b(j->wsm == wsm);
        job = j;
    }
    // constructors_make_no_core_call looks for the leading word "unknown" to find a listed name
    // without a branch, so this text has to keep that beginning.
    if (!job) return QStringLiteral("unknown job");
    // Added last for each job, in the same place where the row helper in constructor_defaults_data
    // appends its own status part. Moving it would break the comparison for all rows.
    f << "status=" + job->op_result.status;
    return f.join(';');
}

// Returns full paths of files at any depth. Folders are not listed, so a directory created without
// content does not show up in the checks built on this.
QStringList files_under(const QString& dir) {
    QStringList out;
    // Hidden and System widen the listing beyond ordinary files, so that a dot file left behind by
    // a job is seen as well.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    // QDirIterator promises no order; sorting makes two listings comparable as whole lists.
    out.sort();
    return out;
}

}  // namespace

// A typical test builds a heap job whose callback sets a shared flag, runs it through run_and_wait
// and then checks the job's result fields. The temporary folder, the job owner and the launched
// worker are shared by all tests, so tests use their own file names below the folder. Tests that
// need a worker install either a RecordingWorker, which passes requests on to the launched worker,
// or a WorkerDouble, which answers by itself.
class TestSheetPaneJobs : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Parent of the jobs that tests start. It outlives the single test function, so a job that is
    // still running when a check fails and the function returns early is not destroyed along with
    // that function's locals.
    std::unique_ptr<QObject> m_owner;
    vnt_test::WorkerFixture m_workers;
    vantoracore::CloudNodePtr m_agent;  // a real local worker

    // Creates the folders on the way and replaces an existing file. Returns an empty string when
    // the file cannot be opened. The QFile goes out of scope on return, which flushes and closes
    // it before the caller reads the path.
    QString write_file(const QString& rel, const QByteArray& bytes) {
        const QString path = m_dir.filePath(rel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
        f.write(bytes);
        return path;
    }

    // A failed load is reported as a warning and the manager is returned all the same, so the
    // calling test fails at its own later check and the warning in the output gives the cause.
    static WorksheetManagerPtr loaded(const QString& path) {
        auto wsm = std::make_shared<WorksheetManager>();
        const OPResult r =
            wsm->load({.conn_conf = std::make_shared<LocalFileConnConf>(path, QStringLiteral("ALL")), .node_eng_conf = std::nullopt});
        if (!r.success) qWarning() << "load failed" << r.msg.value_or(QString()) << r.details.value_or(QString());
        return wsm;
    }

    // Starts the job and waits for its finish callback (or for the thread's end when it has none).
    static bool run_and_wait(VNThread* job, const std::shared_ptr<bool>& called, int timeout_ms = 30000) {
        job->start();
        // The wait goes through QTest::qWait because it keeps this thread's event loop turning.
        // The finish notice is handled on this thread, so a plain sleep would hold back the very
        // callback that is being waited for.
        QElapsedTimer t;
        t.start();
        while (!*called && t.elapsed() < timeout_ms) QTest::qWait(10);
        // False means the time ran out. The flag is what ends the wait early, so it has to be
        // false on entry: a test that runs the same job twice sets it back first, or the second
        // wait would return at once with the first run's answer.
        return *called;
    }

private Q_SLOTS:
    // The folder is checked first because the log file goes into it. When a check fails in here,
    // QtTest does not go on to the test functions, so those may rely on m_owner and m_agent being
    // set.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        log_manager_glbl().configure(m_dir.filePath(QStringLiteral("vantora.log")), false);
        m_owner = std::make_unique<QObject>();
        m_workers.init(false);
        m_agent = m_workers.launch(QStringLiteral("jobs"));
        QVERIFY(m_agent);
    }
    void cleanupTestCase() { m_workers.stop_all(); }
    // QtTest calls this after each test function and after each data row, also when a check has
    // ended it early. It takes out whatever request manager is still installed, so one row's
    // double cannot answer the next row's requests.
    void cleanup() { vantoracore::testing::set_api_manager(nullptr); }

    // ---- constructors ----------------------------------------------------------------------------------

    void constructor_defaults_data() {
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("expected");
        // The tag and the job name are the same text. The helper appends the status part shared by
        // all rows, so a row lists just the fields of its own job, in the order in which
        // build_with_defaults writes them.
        const auto row = [](const char* job, const QString& fields) {
            QTest::newRow(job) << QString::fromLatin1(job) << fields + QStringLiteral(";status=unknown");
        };
        row("LoaderThread", "conn_conf=1;node_eng_conf=0;instant_df=0");
        row("BusyNotificationThread", "success_msg=none;on_finished=0");
        row("StepThread", "steps=1;reset_steps=0;op_result_list=0");
        row("StepOnNodeThread", "step_list=0;reset_steps=0;has_node_only_step=0");
        row("GetDFThread", "prev_req_had_node_only_step=0;sample_size_app=none;sampling_method=none");
        // Waiting for a free worker and refreshing the frame afterwards are both on by default; a
        // caller has to switch them off explicitly, as the "busy, no waiting" case of
        // ws_state_polling does.
        row("GetWSStateThread",
            "node_ws_is_busy=0;wait_until_free=1;async_op_issue_list=0;prev_req_had_node_only_step=0;refresh_df_when_ready=1");
        row("ColStatsThread", "col_name=price;col_stats=0;on_finished=0");
        // Here the optional options come out set: without any choice by the caller the export
        // takes technique "all" and a size of 50000, not "none".
        row("XLExportThread", "sampling_technique=all;sample_size=50000");
        row("XLImportThread", "dp_content=none;dp_err_warning=none");
        row("XLModelThread", "num_rows=5");
        // 36 characters is a UUID in its hyphenated form without braces: 32 hexadecimal digits and
        // 4 hyphens.
        row("CreateProfileThread", "compare_to_original=0;profile_uuid_length=36");
        row("QuickStatThread", "quick_stat_df=0");
        row("QuickPivotThread", "column_name=none;quick_pivot_df=0;quick_pivot_summary=none");
        row("ExportCodeThread",
            "dag_flow=none;view_exported_code_after_complete=1;save_conn_in_files=1;save_cloud_credentials=0;"
            "result_file_list=0;has_success=0;generated_code_on_multiple_nodes=0;errors=;has_airflow_export=0;worker_fleet=1");
        row("ExportDataThread", "input_conn_conf=0;node_eng_conf=0;step_list=0");
        row("CreateAndCheckModelThread",
            "status_check=0;notified_user_on_start=0;node_is_active=1;subsequent_webs_error_count=0;last_reported_log_byte=0;build_log=");
        row("RegisterModelThread", "model_dir=/home/ubuntu/models/m_1");
        // skip_unmodified_files is on and recursive is off unless the caller says otherwise.
        row("DownloadFilesThread", "recursive=0;skip_unmodified_files=1;dynamic_args=0");
        // The manager in constructor_defaults has no node, so there is no session to take. The
        // filled-in case is checked at the end of constructors_make_no_core_call.
        row("CleanUpThread", "node=none;worker_id=none;worker_uuid=");
        row("IsAirflowDagActiveThread", "status_code=none;MAX_SECONDS_TO_WAIT=30");
        row("ReconfigureWorksheetThread", "node=0;existing_steps=0;replicate=0;upload_node_file_path=none");
        row("NodeHeartBeatThread", "wsm=1");
    }
    void constructor_defaults() {
        QFETCH(QString, job);
        QFETCH(QString, expected);
        QObject parent;
        auto wsm = std::make_shared<WorksheetManager>();
        // The "defaults" folder is never created by this test. The paths below it are mere text
        // for the constructors, and a job that needed them to exist at construction would show up
        // here.
        QCOMPARE(build_with_defaults(job, &parent, wsm, m_dir.filePath("defaults")), expected);
    }

    // Builds all listed jobs against a manager with a live worker session, where a stray request
    // would have somewhere to go, and checks that the request count, the refresh count and the
    // disk stay unchanged.
    void constructors_make_no_core_call() {
        auto worker = std::make_shared<RecordingWorker>();
        ScopedApiManager scoped(worker);
        auto wsm = std::make_shared<WorksheetManager>(m_agent);
        QVERIFY(vnt_test::load_on_worker(*wsm, "a,b\n1,2\n").success);
        // Loading the worksheet has already sent requests, so the later checks compare with this
        // starting count and not with zero.
        const int calls = worker->calls.load();
        const QString dir = m_dir.filePath("nocall");
        QDir().mkpath(dir);
        QObject parent;
        // Guards the list itself: the loop below would pass just as well if a name had been
        // dropped from it.
        QCOMPARE(ALL_JOBS.size(), 22);
        for (const QString& name : ALL_JOBS) QVERIFY2(!build_with_defaults(name, &parent, wsm, dir).startsWith("unknown"), qPrintable(name));
        QCOMPARE(worker->calls.load(), calls);
        QCOMPARE(worker->cloud.refresh_calls.load(), 0);
        // The folder does exist here, so a constructor that opened its output file early would
        // leave a file behind.
        QVERIFY(files_under(dir).isEmpty());
        // The clean-up job took the worker session at creation.
        auto* clean_up = new CleanUpThread(&parent, {.wsm = wsm});
        QCOMPARE(clean_up->node->name, m_agent->name);
        // Both sides of the next comparison are optional values, and two unset ones compare equal.
        // This check makes sure that there really is an identifier to compare.
        QVERIFY(wsm->webs_client() && wsm->webs_client()->worker_id());
        QCOMPARE(clean_up->worker_id, wsm->webs_client()->worker_id());
        QCOMPARE(clean_up->worker_uuid, wsm->worker_uuid());
        QVERIFY(!clean_up->worker_uuid.isEmpty());
        QCOMPARE(worker->calls.load(), calls);
        // Called while the recording manager is still installed. The locals go away in reverse
        // order after it: first the parent with its jobs, then the worksheet manager, then the
        // scoped manager.
        wsm->delete_();
    }

    void required_options() {
        // Leaving out an option without a default does not compile; column_name has no default although none
        // is a valid value.
        static_assert(!std::is_default_constructible_v<vnt::Required<std::optional<QString>>>);
        // One member without a default is enough to make the whole options struct impossible to
        // default-construct, which is how the compiler catches a forgotten option.
        static_assert(!std::is_default_constructible_v<QuickPivotThread::Options>);
        static_assert(!std::is_default_constructible_v<XLExportThread::Options>);
        static_assert(std::is_constructible_v<BusyNotificationThread, QObject*, VNThread::OnFinished, std::optional<QString>,
                                              std::optional<QString>>);
        QObject parent;
        auto wsm = std::make_shared<WorksheetManager>();
        QuickPivotThread with_none(&parent, {.wsm = wsm, .value_column = QStringLiteral("v"), .arr_index_col_name = QStringList{"k"},
                                             .column_name = std::nullopt, .summary_method = QStringLiteral("Sum")});
        // Passing nullopt is a deliberate "no split column": the option was given, and the job
        // stores it as unset.
        QVERIFY(!with_none.column_name.has_value());
        QuickPivotThread with_split(&parent, {.wsm = wsm, .value_column = QStringLiteral("v"), .arr_index_col_name = QStringList{"k"},
                                              .column_name = QStringLiteral("c"), .summary_method = QStringLiteral("Sum")});
        QCOMPARE(with_split.column_name, std::optional<QString>(QStringLiteral("c")));
        // Two profile jobs never share a profile name on the worker.
        CreateProfileThread p1(&parent, {.wsm = wsm, .ws_to_profile_pane_name = QStringLiteral("a"), .profile_title = QStringLiteral("t")});
        CreateProfileThread p2(&parent, {.wsm = wsm, .ws_to_profile_pane_name = QStringLiteral("a"), .profile_title = QStringLiteral("t")});
        QVERIFY(p1.profile_uuid != p2.profile_uuid);
        // fromString returns a null UUID for text it cannot parse, so this shows that the name is
        // a well-formed identifier and not merely a unique string.
        QVERIFY(!QUuid::fromString(p1.profile_uuid).isNull());
    }

    // ---- loading -------------------------------------------------------------------------------------

    void loader_loads() {
        auto wsm = std::make_shared<WorksheetManager>();
        auto called = std::make_shared<bool>(false);
        auto* job = new LoaderThread(m_owner.get(), {.wsm = wsm,
                                                     .conn_conf = std::make_shared<LocalFileConnConf>(vnt_test::fixture("xl_basic.csv")),
                                                     .on_finished = [called] { *called = true; },
                                                     .success_msg = QStringLiteral("Load complete"),
                                                     .error_msg = QStringLiteral("Load failed")});
        QVERIFY(run_and_wait(job, called));
        QVERIFY(job->op_result.success);
        QCOMPARE(wsm->ws()->df().row_count(), 6);
        // The load itself is recorded as the first step, hence one step and not zero.
        QCOMPARE(wsm->ws()->step_list().size(), size_t(1));
    }

    // The callback runs on failure too, so callers have to look at op_result. The failed load
    // leaves the manager without a valid frame.
    void loader_failure_reaches_callback() {
        auto wsm = std::make_shared<WorksheetManager>();
        auto called = std::make_shared<bool>(false);
        auto* job = new LoaderThread(m_owner.get(), {.wsm = wsm,
                                                     .conn_conf = std::make_shared<LocalFileConnConf>(m_dir.filePath("missing.csv")),
                                                     .on_finished = [called] { *called = true; },
                                                     .success_msg = QStringLiteral("Load complete"),
                                                     .error_msg = QStringLiteral("Load failed")});
        QVERIFY(run_and_wait(job, called));
        QVERIFY(!job->op_result.success);
        QVERIFY(job->op_result.error);
        QVERIFY(!wsm->ws()->df().is_valid());
    }

    // An interrupted loader has two duties: release what it may have loaded, and keep quiet. The
    // test accepts either outcome of the race between load and cancel but insists on both duties.
    void interrupted_load_purges_instead_of_calling_back() {
        auto wsm = std::make_shared<WorksheetManager>();
        auto called = std::make_shared<bool>(false);
        auto* job = new LoaderThread(m_owner.get(), {.wsm = wsm,
                                                     .conn_conf = std::make_shared<LocalFileConnConf>(vnt_test::fixture("xl_basic.csv")),
                                                     .on_finished = [called] { *called = true; }});
        job->start();
        job->requestInterruption();  // before the finish notice can be handled on this thread
        // QThread::wait blocks without running this thread's event loop. When it returns, the
        // worker thread has ended but neither the purge nor a callback has had a chance to run
        // here.
        QVERIFY(job->wait(30000));
        // The cancel reaches the load (unless it had already finished); either way the purge released the
        // worksheet instead of calling back.
        QVERIFY2(job->op_result.success ||
                     job->op_result.msg.value_or("").endsWith(QStringLiteral(": the load was cancelled")),
                 qPrintable(job->op_result.msg.value_or("")));
        // The retry loop lets events through, so the finish handling runs now and the frame
        // disappears even if the load had succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(!wsm->ws()->df().is_valid(), 10000);
        // A callback that was wrongly queued behind the purge gets time to arrive before the flag
        // is checked.
        QTest::qWait(50);
        QVERIFY(!*called);
    }

    void loader_needs_a_source_or_a_frame() {
        QObject parent;
        auto wsm = std::make_shared<WorksheetManager>();
        // Neither a connection nor a frame is given, and the constructor itself throws. The
        // mistake surfaces at the call site and not later in the background thread.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, LoaderThread(&parent, {.wsm = wsm}));
        LoaderThread with_frame(&parent, {.wsm = wsm, .instant_df = vantoracore::DataFrame::from_csv_text("a\n1\n")});
        QVERIFY(with_frame.instant_df.has_value());
        QVERIFY(!with_frame.conn_conf);
    }

    void busy_notification_pauses_through_the_clock() {
        // The manual clock records the requested pauses, so the duration can be checked exactly
        // and the test does not depend on elapsed time.
        vnt_test::ScopedManualClock clock;
        auto called = std::make_shared<bool>(false);
        auto* job = new BusyNotificationThread(m_owner.get(), [called] { *called = true; }, QStringLiteral("Loading x"));
        QVERIFY(run_and_wait(job, called, 5000));
        // Exactly one pause of 2 seconds; a job that slept in several slices would record a longer
        // list.
        QCOMPARE(clock.clock->sleeps, std::vector<double>{2.0});
    }

    void busy_notification_waits_and_carries_text() {
        auto called = std::make_shared<bool>(false);
        auto* job = new BusyNotificationThread(m_owner.get(), [called] { *called = true; }, QStringLiteral("Loading sales.csv"));
        QElapsedTimer t;
        t.start();
        QVERIFY(run_and_wait(job, called));
        // This run uses the ordinary clock. The limit sits a little below the 2000 ms pause
        // because timers differ slightly in rounding and starting point.
        QVERIFY(t.elapsed() >= 1900);
        QVERIFY(job->op_result.success);
        // The text given at construction comes back as the result's message, so a finish handler
        // can read it from there.
        QCOMPARE(job->op_result.msg, std::optional<QString>(QStringLiteral("Loading sales.csv")));
    }

    // ---- statistics ------------------------------------------------------------------------------------

    void quick_stats_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("data_columns");
        // The blank in column b's last row makes it a numeric column with a missing value, which
        // must still be treated as numeric. With numeric columns present, the two text columns are
        // left out of the result.
        QTest::newRow("three numeric, two text")
            << QByteArray("a,s,b,t,c\n1,x,2.5,p,10\n2,y,3.5,q,20\n3,x,,p,30\n")
            << QStringList{"count", "mean", "std", "min", "25%", "50%", "75%", "max"} << QStringList{"a", "b", "c"};
        // Without any numeric column the job describes the text columns instead, with a different
        // set of four labels.
        QTest::newRow("text only") << QByteArray("s,t\nx,p\ny,q\nx,p\n") << QStringList{"count", "unique", "top", "freq"}
                                   << QStringList{"s", "t"};
    }
    void quick_stats() {
        QFETCH(QByteArray, csv);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, data_columns);
        // The row's tag becomes the file name: "three numeric, two text" turns into
        // qs/three_numeric__two_text.csv, with one underscore for the comma and one for the space
        // after it.
        const QString path = write_file(QStringLiteral("qs/%1.csv").arg(QTest::currentDataTag()).replace(' ', '_').replace(',', '_'), csv);
        auto wsm = loaded(path);
        auto called = std::make_shared<bool>(false);
        auto* job = new QuickStatThread(m_owner.get(), {.wsm = wsm, .on_finished = [called] { *called = true; },
                                                        .success_msg = QStringLiteral("Quick stats generated")});
        QVERIFY(run_and_wait(job, called));
        QVERIFY(job->op_result.success);
        QVERIFY(job->quick_stat_df.has_value());
        const DataFrame& d = *job->quick_stat_df;
        QCOMPARE(d.row_count(), qint64(labels.size()));
        QCOMPARE(d.columns().mid(1), data_columns);  // the label column comes first
        QStringList got;
        // Column 0 holds the names of the statistics, so reading it from top to bottom gives both
        // the labels and their order.
        for (qint64 r = 0; r < d.row_count(); ++r) got << d.value_text(r, 0);
        QCOMPARE(got, labels);
    }

    // A manager that never loaded anything has no columns to describe. The job ends as a failure
    // with the caller's error_msg as its message and leaves the result unset.
    void quick_stats_without_columns_fails() {
        auto wsm = std::make_shared<WorksheetManager>();
        auto called = std::make_shared<bool>(false);
        auto* job = new QuickStatThread(m_owner.get(), {.wsm = wsm, .on_finished = [called] { *called = true; },
                                                        .success_msg = QStringLiteral("ok"),
                                                        .error_msg = QStringLiteral("Could not generate quick stats")});
        QVERIFY(run_and_wait(job, called));
        QVERIFY(!job->op_result.success);
        QCOMPARE(job->op_result.msg, std::optional<QString>(QStringLiteral("Could not generate quick stats")));
        QVERIFY(!job->quick_stat_df.has_value());
    }

    void col_stats_through_registry_data() {
        QTest::addColumn<QString>("col_name");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("has_stats");
        QTest::newRow("numeric column") << "price" << false << true;
        QTest::newRow("text column") << "city" << false << true;
        // A column may vanish between the request and the run. That counts as a successful run
        // without statistics and not as an error, and the same holds for a worksheet that has been
        // released.
        QTest::newRow("column gone") << "no_such_column" << false << false;
        QTest::newRow("worksheet released") << "price" << true << false;
    }
    void col_stats_through_registry() {
        QFETCH(QString, col_name);
        QFETCH(bool, deleted);
        QFETCH(bool, has_stats);
        auto wsm = loaded(vnt_test::fixture("xl_basic.csv"));
        // Released before the job starts, so the job has to cope with a manager whose frame is
        // already gone.
        if (deleted) wsm->delete_();
        auto* job = new ColStatsThread(m_owner.get(), {.wsm = wsm, .col_name = col_name});
        auto seen = std::make_shared<bool>(false);
        std::optional<ColStats> stats;
        bool success = false;
        // This job goes through the thread registry, which gets its own callback. The results are
        // copied out inside that callback, so the checks below do not touch the job once the
        // registry is done with it.
        thread_manager_glbl().start_dynamic_thread(job, [&, seen](VNThread* t) {
            auto* j = static_cast<ColStatsThread*>(t);
            stats = j->col_stats;
            success = j->op_result.success;
            *seen = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(*seen, 30000);
        // True for all four rows; the rows differ in whether statistics came back.
        QVERIFY(success);
        QCOMPARE(stats.has_value(), has_stats);
        if (has_stats) QCOMPARE(stats->col_name, col_name);
    }

    // ---- worker jobs -----------------------------------------------------------------------------------

    void create_profile_sends_its_request() {
        auto worker = std::make_shared<RecordingWorker>();
        ScopedApiManager scoped(worker);
        auto wsm = std::make_shared<WorksheetManager>(m_agent);
        // One city holds markup on purpose, so that the report can be checked for escaping further
        // down.
        QVERIFY(vnt_test::load_on_worker(*wsm, "city,qty\nOslo,1\n<b>Rome</b>,2\n").success);
        auto called = std::make_shared<bool>(false);
        auto* job = new CreateProfileThread(m_owner.get(), {.wsm = wsm, .ws_to_profile_pane_name = QStringLiteral("sales"),
                                                            .profile_title = QStringLiteral("Sales profile"),
                                                            .compare_to_original = true,
                                                            .on_finished = [called] { *called = true; }});
        QVERIFY(run_and_wait(job, called));
        QVERIFY2(job->op_result.success, qPrintable(job->op_result.msg.value_or(QString())));
        QCOMPARE(worker->request_count("CreateProfileRequest"), 1);
        const QJsonObject body = worker->request_bodies("CreateProfileRequest").value(0);
        // The identifier made in the job's constructor is the one sent to the worker, which ties
        // the report file to this job.
        QCOMPARE(body.value("profile_uuid").toString(), job->profile_uuid);
        QCOMPARE(body.value("profile_title").toString(), QStringLiteral("Sales profile"));
        QCOMPARE(body.value("compare_to_original").toBool(), true);
        // The worker wrote the report under its profiles folder, values escaped.
        QStringList reports;
        // The folder belongs to the shared worker and may hold other reports, so the loop keeps
        // the files whose path contains this job's identifier and then expects exactly one.
        QDirIterator it(vnt_test::WorkerFixture::home_of(m_agent) + QStringLiteral("/.vantora/profiles"), QDir::Files);
        while (it.hasNext()) {
            const QString p = it.next();
            if (p.contains(job->profile_uuid)) reports << p;
        }
        QCOMPARE(reports.size(), 1);
        QFile report(reports[0]);
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QByteArray html = report.readAll();
        QVERIFY(html.contains("Sales profile"));
        // The raw tag from the data must not reach the page as markup, or a cell value could
        // change how the report renders.
        QVERIFY(!html.contains("<b>Rome</b>"));
        wsm->delete_();
    }

    // Without a worker the request is turned down locally: the result is marked as a user error
    // and the double has counted no call at all.
    void create_profile_without_worker_is_refused() {
        auto worker = std::make_shared<WorkerDouble>();
        ScopedApiManager scoped(worker);
        auto wsm = std::make_shared<WorksheetManager>();
        auto called = std::make_shared<bool>(false);
        auto* job = new CreateProfileThread(m_owner.get(), {.wsm = wsm, .ws_to_profile_pane_name = QStringLiteral("sales"),
                                                            .profile_title = QStringLiteral("p"),
                                                            .on_finished = [called] { *called = true; }});
        QVERIFY(run_and_wait(job, called));
        QVERIFY(!job->op_result.success);
        QVERIFY(job->op_result.user_error);
        QCOMPARE(worker->calls.load(), 0);
    }

    void xl_export_writes_a_readable_workbook() {
        auto wsm = loaded(vnt_test::fixture("xl_basic.csv"));
        const QString path = m_dir.filePath(QStringLiteral("xl/prep.xlsx"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        auto called = std::make_shared<bool>(false);
        auto* job = new XLExportThread(m_owner.get(), {.wsm = wsm, .export_file_path = path,
                                                       .on_finished = [called] { *called = true; },
                                                       .success_msg = QStringLiteral("Excel export completed"),
                                                       .error_msg = QStringLiteral("Could not export to Excel")});
        QVERIFY(run_and_wait(job, called));
        // The details say more than the message, so they are preferred in the failure output, with
        // the message as a fallback.
        QVERIFY2(job->op_result.success, qPrintable(job->op_result.details.value_or(job->op_result.msg.value_or(QString()))));
        QVERIFY(QFileInfo(path).size() > 0);
        // Written for the round trip: an unedited workbook reads back with nothing to do.
        const XlImport back = wsm->import_from_xl(path);
        QVERIFY2(back.op_result.success, qPrintable(back.op_result.msg.value_or(QString())));
        // dp_content holds what the import found to do. Blank text means the sampled values and
        // the layout written by the export were recognised as unchanged.
        QCOMPARE(back.dp_content.trimmed(), QString());
    }

    void download_files_data() {
        QTest::addColumn<QString>("node_path");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QString>("oddity");  // "", "extra_path", "worker_failed"
        QTest::addColumn<QString>("expected_local");  // relative to client_dir; empty: the job fails
        const QString m = CoreDef::NODE_HOME_PATH + QStringLiteral("/models/m1");
        // The cut is taken off the front of the node path and the rest is placed below client_dir:
        // /models/m1/model.xlsx with the cut /models/m1 leaves model.xlsx.
        QTest::newRow("file right under the cut") << m + "/model.xlsx" << m << "" << "model.xlsx";
        QTest::newRow("cut with a trailing slash") << m + "/model.xlsx" << m + "/" << "" << "model.xlsx";
        QTest::newRow("sub folder kept") << m + "/sub/notes.txt" << m << "" << "sub/notes.txt";
        QTest::newRow("missing file") << m + "/nothing.xlsx" << m << "" << "";
        // The path begins with the cut, so a mere prefix test would accept it. The part left after
        // cutting climbs upwards and has to be refused.
        QTest::newRow("dot dot") << m + "/../../../../../evil.txt" << m << "" << "";
        QTest::newRow("absolute path outside the cut") << QStringLiteral("/etc/evil.txt") << m << "" << "";
        // With an empty cut the whole absolute path would be left over, and an absolute remainder
        // is not accepted as a place below client_dir.
        QTest::newRow("absolute path without a cut") << m + "/model.xlsx" << QString() << "" << "";
        // A real worker does not answer these on demand: the real download's result is altered after it.
        QTest::newRow("returned path missing") << m + "/model.xlsx" << m << "extra_path" << "";
        QTest::newRow("worker reports failure") << m + "/model.xlsx" << m << "worker_failed" << "";
    }
    void download_files() {
        QFETCH(QString, node_path);
        QFETCH(QString, cut);
        QFETCH(QString, oddity);
        QFETCH(QString, expected_local);
        QTemporaryDir sandbox;
        QVERIFY(sandbox.isValid());
        // client_dir sits one level below the sandbox, so a file written outside it but still near
        // it appears in the sandbox listing.
        const QString client_dir = sandbox.filePath("client");
        QDir().mkpath(client_dir);
        const QString m = CoreDef::NODE_HOME_PATH + QStringLiteral("/models/m1");
        QVERIFY(vnt_test::put_worker_file(m_agent, m + "/model.xlsx", "PK-model"));
        QVERIFY(vnt_test::put_worker_file(m_agent, m + "/sub/notes.txt", "notes"));
        QVERIFY(vnt_test::put_worker_file(m_agent, CoreDef::NODE_HOME_PATH + "/evil.txt", "evil"));
        // Taken before the job runs and subtracted afterwards, so that what remains is what the
        // download wrote.
        const QStringList before = files_under(sandbox.path());

        // The real manager; only the two oddities change what its download returns.
        class Downloads : public RecordingWorker {
        public:
            // Set by the test before the job starts and read during the download. An empty oddity
            // leaves the real result as it is.
            QString oddity, client_dir;
            vantoracore::DownloadResult download_files(const vantoracore::DownloadArgs& args) override {
                vantoracore::DownloadResult r = RecordingWorker::download_files(args);
                // The result claims a file that is not on disk. The job must notice this by
                // itself, since the worker's own result still says success.
                if (oddity == "extra_path") r.paths << client_dir + "/never_written.xlsx";
                // Here the file did arrive but the worker reports a failure, and the reported
                // failure has to win.
                if (oddity == "worker_failed") r.op_result = OPResult::fail(QStringLiteral("Checksum mismatch"));
                return r;
            }
        };
        auto worker = std::make_shared<Downloads>();
        worker->oddity = oddity;
        worker->client_dir = client_dir;
        ScopedApiManager scoped(worker);
        auto wsm = std::make_shared<WorksheetManager>(m_agent);
        QVERIFY(vnt_test::load_on_worker(*wsm, "a\n1\n").success);
        auto called = std::make_shared<bool>(false);
        auto* job = new DownloadFilesThread(m_owner.get(), {.wsm = wsm, .node_path_list = QStringList{node_path},
                                                            .client_dir = client_dir, .node_path_to_cut = cut,
                                                            .on_finished = [called] { *called = true; },
                                                            .success_msg = QStringLiteral("Downloaded"),
                                                            .error_msg = QStringLiteral("Could not download")});
        QVERIFY(run_and_wait(job, called));
        // One call for each row, refused paths included; the override goes through the base class,
        // which keeps the count.
        QCOMPARE(worker->download_calls.load(), 1);
        QVERIFY(!job->dynamic_args.has_value());
        QStringList written = files_under(sandbox.path());
        for (const QString& p : before) written.removeAll(p);
        if (expected_local.isEmpty()) {
            QVERIFY(!job->op_result.success);
            // Whatever the cause was, the message is the caller's error_msg.
            QCOMPARE(job->op_result.msg, std::optional<QString>(QStringLiteral("Could not download")));
            // Whatever got written stayed inside client_dir.
            for (const QString& p : written) QVERIFY2(p.startsWith(client_dir + '/'), qPrintable(p));
        } else {
            QVERIFY2(job->op_result.success, qPrintable(job->op_result.details.value_or(QString())));
            QCOMPARE(job->op_result.msg, std::optional<QString>(QStringLiteral("Downloaded")));
            // Compares the whole list, so the right file in the right sub folder is not enough: a
            // second, unexpected file fails the test too.
            QCOMPARE(written, QStringList{client_dir + '/' + expected_local});
            QFile f(written.value(0));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), expected_local == "model.xlsx" ? QByteArray("PK-model") : QByteArray("notes"));
        }
        wsm->delete_();
    }

    void clean_up_uses_the_session_taken_at_creation() {
        auto worker = std::make_shared<RecordingWorker>();
        ScopedApiManager scoped(worker);
        auto wsm = std::make_shared<WorksheetManager>(m_agent);
        QVERIFY(vnt_test::load_on_worker(*wsm, "a\n1\n").success);
        // The test keeps its own pointer to the session and copies of both identifiers, because
        // the manager is about to give them up and they are needed again for the final checks.
        const vantoracore::WebsClientPtr session = wsm->webs_client();
        QVERIFY(session && session->worker_id());
        const std::optional<QString> worker_id = session->worker_id();
        const QString worker_uuid = wsm->worker_uuid();
        auto called = std::make_shared<bool>(false);
        // Creating the job is the moment at which it takes node, worker id and uuid. This must
        // come before the release below, since the manager has nothing left to offer after it.
        auto* job = new CleanUpThread(m_owner.get(), {.wsm = wsm, .on_finished = [called] { *called = true; }});
        // The tab releases everything right after starting the job.
        vantoracore::testing::bind_worker(*wsm, nullptr);
        // Runs after the unbinding, when the manager has no client and no uuid any more. The kill
        // recorded later can thus get its identifiers from the job alone.
        wsm->delete_();
        wsm.reset();
        QVERIFY(run_and_wait(job, called));
        QVERIFY2(job->op_result.success, qPrintable(job->op_result.msg.value_or(QString())));
        const auto log = worker->kill_log();
        QVERIFY(!log.empty());
        QCOMPARE(log[0].first, worker_id);
        QCOMPARE(log[0].second, worker_uuid);
        // The session is gone on the worker: it no longer answers.
        const OPResult beat = api_manager_glbl().get_op_result(HeartBeatRequest(), session);
        // A heartbeat through the old session has to fail with NOT_FOUND, which shows that the
        // kill took effect on the worker and was not merely sent.
        QVERIFY(!beat.success);
        QCOMPARE(beat.error_code, std::optional<OPResultErrorCode>(OPResultErrorCode::NOT_FOUND));
    }

    void clean_up_data() {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("kill_calls");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("msg");
        // Nothing to release is a success with no message, and no request is made for it.
        QTest::newRow("never had a worker") << false << false << 0 << true << "";
        QTest::newRow("worker accepts") << true << false << 1 << true << "Released";
        QTest::newRow("worker refuses") << true << true << 1 << false << "Ruzid Ivedur did not answer";
    }
    void clean_up() {
        QFETCH(bool, bound);
        QFETCH(bool, refuse);
        QFETCH(int, kill_calls);
        QFETCH(bool, success);
        QFETCH(QString, msg);
        auto worker = std::make_shared<WorkerDouble>();
        worker->kill_result = refuse ? OPResult::fail(QStringLiteral("Ruzid Ivedur did not answer")) : OPResult::ok(QStringLiteral("Released"));
        ScopedApiManager scoped(worker);
        auto wsm = std::make_shared<WorksheetManager>(bound ? vnt_test::make_test_node() : nullptr);
        if (bound) vnt_test::bind_test_worker(*wsm, wsm->node());
        auto called = std::make_shared<bool>(false);
        auto* job = new CleanUpThread(m_owner.get(), {.wsm = wsm, .on_finished = [called] { *called = true; }});
        QVERIFY(run_and_wait(job, called));
        QCOMPARE(worker->kill_worker_calls.load(), kill_calls);
        // The double counts all requests together. Equal numbers mean that the job sent the kill
        // and nothing besides.
        QCOMPARE(worker->calls.load(), kill_calls);
        QCOMPARE(job->op_result.success, success);
        QCOMPARE(job->op_result.msg.value_or(QString()), msg);
    }

    // ---- the request channel's test hook ----------------------------------------------------------------

    void api_manager_hook() {
        auto wsm = std::make_shared<WorksheetManager>(vnt_test::make_test_node());
        // Taken before a double is installed, so the end of the test can check that the very same
        // object is back in place.
        APIManager& builtin = api_manager_glbl();
        QCOMPARE(&wsm->api_manager(), &builtin);
        // A worker its region does not know: clear errors, never a fake success.
        const OPResult killed = builtin.kill_worker(wsm->node(), QStringLiteral("1"));
        QVERIFY(!killed.success);
        QCOMPARE(killed.error_code, std::optional<OPResultErrorCode>(OPResultErrorCode::NOT_FOUND));
        // This call reports a failure by throwing, while kill_worker above and get_op_result below
        // return a failed result. Code that calls them has to handle both ways.
        QVERIFY_THROWS_EXCEPTION(CoreError, builtin.download_files({}));
        QVERIFY(!builtin.get_op_result(HeartBeatRequest(), nullptr).success);
        QVERIFY(!wsm->webs_client());

        auto worker = std::make_shared<WorkerDouble>();
        {
            ScopedApiManager scoped(worker);
            QCOMPARE(&api_manager_glbl(), static_cast<APIManager*>(worker.get()));
            // The manager was created before the double was installed and still returns the
            // double, so it looks up the current request manager on each call and does not keep
            // the one it started with.
            QCOMPARE(&wsm->api_manager(), static_cast<APIManager*>(worker.get()));
            const auto client = vnt_test::bind_test_worker(*wsm, wsm->node(), QStringLiteral("3"), QStringLiteral("u-3"));
            QCOMPARE(wsm->webs_client(), client);
            QCOMPARE(wsm->webs_client()->worker_id(), std::optional<QString>(QStringLiteral("3")));
            QCOMPARE(wsm->worker_uuid(), QStringLiteral("u-3"));
            // Binding no client clears the uuid as well; the text passed along with it has no
            // effect.
            vantoracore::testing::bind_worker(*wsm, nullptr, QStringLiteral("ignored"));
            QVERIFY(!wsm->webs_client());
            QCOMPARE(wsm->worker_uuid(), QString());
        }
        QCOMPARE(&api_manager_glbl(), &builtin);
    }

    // ---- safe paths ------------------------------------------------------------------------------------

    void join_under_data() {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QString>("expected");  // relative to the base; empty: refused
        const QString m = QStringLiteral("/home/ubuntu/m");
        QTest::newRow("file under cut") << m + "/a.txt" << m << "a.txt";
        QTest::newRow("cut with slash") << m + "/a.txt" << m + "/" << "a.txt";
        QTest::newRow("nested") << m + "/x/y/a.txt" << m << "x/y/a.txt";
        QTest::newRow("relative, no cut") << "x/a.txt" << "" << "x/a.txt";
        // With "/" as the cut, the slash that ends the cut is also the separator: /x/a.txt becomes
        // x/a.txt.
        QTest::newRow("root cut") << "/x/a.txt" << "/" << "x/a.txt";
        // Nothing is left after cutting, and an empty remainder does not name a file.
        QTest::newRow("the cut itself") << m << m << "";
        // "/home/ubuntu/mx" starts with the same characters as the cut "/home/ubuntu/m". The
        // comparison has to end at a path component, or this would come out as "x/a.txt".
        QTest::newRow("sibling of cut") << "/home/ubuntu/mx/a.txt" << m << "";
        QTest::newRow("dot dot") << m + "/../a.txt" << m << "";
        QTest::newRow("dot dot, no cut") << "../a.txt" << "" << "";
        // A single dot would be harmless to resolve but is refused like the others; the function
        // does not normalise components, it rejects them.
        QTest::newRow("dot") << m + "/./a.txt" << m << "";
        QTest::newRow("absolute, no cut") << "/etc/passwd" << "" << "";
        QTest::newRow("double slash") << m + "//a.txt" << m << "";
        QTest::newRow("empty component") << m + "/x//a.txt" << m << "";
        // Backslashes are ordinary characters on Linux but separate folders on Windows, so this
        // name would climb upwards there.
        QTest::newRow("backslash") << m + "/x\\..\\a.txt" << m << "";
        QTest::newRow("drive") << m + "/C:/a.txt" << m << "";
        // The zero character is added as a QChar because it would end a C string literal early and
        // never reach the function.
        QTest::newRow("nul") << m + QStringLiteral("/a") + QChar(0) + "b" << m << "";
        QTest::newRow("trailing slash") << m + "/x/" << m << "";
    }
    void join_under() {
        QFETCH(QString, remote);
        QFETCH(QString, cut);
        QFETCH(QString, expected);
        const QString base = m_dir.filePath(QStringLiteral("join_base"));
        QDir().mkpath(base);
        // canonicalFilePath gives an empty string for a path that does not exist, hence the mkpath
        // before it. The canonical form is needed because the temporary folder itself may be
        // reached through a link, and join_under returns the resolved base.
        const QString canonical = QFileInfo(base).canonicalFilePath();
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(CoreError, RemotePath::join_under(base, remote, cut));
        } else {
            QCOMPARE(RemotePath::join_under(base, remote, cut), canonical + '/' + expected);
        }
    }

    void join_under_follows_no_symlink() {
        const QString base = m_dir.filePath(QStringLiteral("join_link"));
        const QString outside = m_dir.filePath(QStringLiteral("join_outside"));
        QDir().mkpath(base);
        QDir().mkpath(outside);
        // The link lies inside the base and points outside it. As text, base/link/a.txt looks like
        // a path below the base; it takes a look at the disk to see otherwise.
        QVERIFY(QFile::link(outside, base + "/link"));
        try {
            RemotePath::join_under(base, QStringLiteral("/w/link/a.txt"), QStringLiteral("/w"));
            QFAIL("a path through a symbolic link was accepted");
        } catch (const CoreError& e) {
            // The kind is checked as well, because a bad path text also raises a CoreError and
            // would otherwise pass for a detected link.
            QCOMPARE(e.kind(), ErrorKind::PermissionError);
        }
        // A base that does not exist yet is fine: nothing on the way can be a link.
        QCOMPARE(RemotePath::join_under(m_dir.filePath("join_new"), QStringLiteral("a.txt")),
                 QDir::cleanPath(m_dir.filePath("join_new")) + "/a.txt");
    }

    void safe_component_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "alice" << "alice";
        QTest::newRow("spaces and dots kept") << "Alice B. Smith" << "Alice B. Smith";
        // Two rules work together here: the slashes turn into underscores, giving ".._.._etc_x",
        // and then the leading dots go, which leaves "_.._etc_x". Dots further in are kept.
        QTest::newRow("slash") << "../../etc/x" << "_.._etc_x";
        QTest::newRow("backslash domain") << "CORP\\alice" << "CORP_alice";
        // Each reserved character is replaced by one underscore, so the length stays the same and
        // neighbouring letters do not run together.
        QTest::newRow("reserved") << "a<b>c:d\"e|f?g*h" << "a_b_c_d_e_f_g_h";
        QTest::newRow("control") << QString("a\tb\nc") << "a_b_c";
        QTest::newRow("leading dots") << "..hidden" << "hidden";
        // Removing the leading dots leaves nothing, and an empty name falls back to a single
        // underscore, so the result can always be used as a file name.
        QTest::newRow("only dots") << "..." << "_";
        QTest::newRow("empty") << "" << "_";
        QTest::newRow("unicode kept") << QString::fromUtf8("Zoë") << QString::fromUtf8("Zoë");
    }
    void safe_component() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(FileNameUtil::safe_component(name), expected);
    }

    void safe_component_caps_bytes() {
        // 200 characters make 400 bytes. The cap counts bytes, not characters: 120 bytes keep 60
        // of them.
        const QString long_name = QString(200, QChar(0xe9));  // two UTF-8 bytes each
        const QString safe = FileNameUtil::safe_component(long_name);
        QCOMPARE(safe.toUtf8().size(), 120);
        QCOMPARE(safe, QString(60, QChar(0xe9)));
        // A character outside the basic plane is never cut in half.
        QString emoji;
        for (int i = 0; i < 40; ++i) emoji += QString::fromUtf8("😀");  // four bytes each
        const QString capped = FileNameUtil::safe_component(emoji);
        QCOMPARE(capped.toUtf8().size(), 120);
        // 40 emoji make 160 bytes and 120 bytes hold 30 whole ones. In a QString each is a pair of
        // surrogates, so a high surrogate at the end would mean that the last pair was split.
        QVERIFY(!capped.back().isHighSurrogate());
    }

    // ---- the fleet's worker refresh ----------------------------------------------------------------------

    void refresh_node_system_stat() {
        auto worker = std::make_shared<RecordingWorker>();
        ScopedApiManager scoped(worker);
        CloudAppManager& fleet = worker_fleet_glbl();
        auto node = std::make_shared<vantoracore::LocalTestCloudNode>();
        // Copies just the CloudNode part of the launched worker's record into a separate object.
        // The fields changed below therefore leave m_agent, which other tests use, as it was.
        static_cast<vantoracore::CloudNode&>(*node) = *m_agent;
        // Cleared so that a value found later can only have come from the refresh.
        node->free_mem_percentage.reset();
        // A worker its region does not know: it cannot be read.
        auto other = vnt_test::make_test_node(QStringLiteral("w2"), QStringLiteral("i-w2"));
        other->region = m_agent->region;
        // The fleet is a global object, so records from elsewhere are dropped before the two nodes
        // are added; the reset at the end does the same for the tests that follow.
        fleet.testing_reset();
        vantoracore::cloud_manager_glbl().remember_node(node);
        vantoracore::cloud_manager_glbl().remember_node(other);
        // A snapshot to show that refreshing one node leaves the other node of the same region
        // untouched.
        const QJsonObject other_before = other->to_dict();
        // Connected before the first refresh, because a spy does not see signals that were emitted
        // earlier.
        QSignalSpy announced(&fleet.events(), &CloudAppManagerEvents::_on_cloud_nodes_changed);

        fleet.refresh_node_system_stat(nullptr);  // ignored
        fleet.refresh_node_system_stat(node);     // returns at once
        // The core swaps in the worker's own figures; the fleet's change check announces the region.
        QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 1, 10000);
        // Two calls were made and one reached the cloud, so the null node was dropped without a
        // request.
        QCOMPARE(worker->cloud.refresh_calls.load(), 1);
        // Looked up again by its identifier, since the refresh replaces the stored record and the
        // pointer made above need not be the current one.
        const auto fresh = fleet.find_node_by_instance_id(m_agent->instance_id, m_agent->region);
        QVERIFY(fresh);
        QVERIFY(fresh->free_mem_percentage.has_value());
        QCOMPARE(fleet.find_node_by_instance_id(QStringLiteral("i-w2"), m_agent->region)->to_dict(), other_before);

        // A refused refresh keeps the core's record: the change check finds nothing new.
        fleet.refresh_node_system_stat(other);
        // The second refresh is known to have been attempted from the count. Without that, an
        // unchanged signal count would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(worker->cloud.refresh_calls.load(), 2, 10000);
        // Leaves time for a wrong announcement to arrive before the count is compared.
        QTest::qWait(100);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(fleet.find_node_by_instance_id(QStringLiteral("i-w2"), m_agent->region)->to_dict(), other_before);
        fleet.testing_reset();
    }

    // ---- step jobs -------------------------------------------------------------------------------------

private:
    // The two parameters are lists that belong together by position, one direction for each
    // column. The helpers from here on sit in a plain private section because QtTest would look
    // for test functions among the private slots.
    static Step sort_step(const QString& col, bool asc = true) {
        return Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{col}}, {StepParam::ASCENDING_LIST, QVariantList{asc}}});
    }
    static QStringList type_names(const std::vector<Step>& steps) {
        QStringList out;
        for (const Step& s : steps) out << step_type_name(s.step_type);
        return out;
    }
    // Reads the steps back out of a recorded request and returns their new column names. The tests
    // give each rename a distinct target, so this list shows which steps were sent and in which
    // order.
    static QStringList request_step_names(const QJsonObject& body) {
        QStringList out;
        for (const QJsonValue& d : body.value("step_dict_list").toArray())
            out << Step::from_dict(d.toObject()).step_params.value(StepParam::TO_COLUMN_NAME).toString();
        return out;
    }

    static bool all_ok(const std::vector<OPResult>& results) {
        for (const OPResult& r : results)
            if (!r.success) return false;
        // An empty list counts as a failure, so a set-up that ran no step at all cannot pass as a
        // good one.
        return !results.empty();
    }
    // The order of the members matters: they are destroyed from last to first, so the worksheet
    // manager goes while the double is still installed, and the double itself goes last.
    struct NodeSetup {
        std::shared_ptr<WorkerDouble> worker;
        std::unique_ptr<ScopedApiManager> scoped;
        WorksheetManagerPtr wsm;
    };
    // The double is installed before the manager is created and bound, so no request from this
    // set-up can reach a real worker. Callers must keep the returned struct for the whole test, as
    // it holds the double in place.
    NodeSetup node_setup() {
        NodeSetup n;
        n.worker = std::make_shared<WorkerDouble>();
        n.scoped = std::make_unique<ScopedApiManager>(n.worker);
        n.wsm = std::make_shared<WorksheetManager>(vnt_test::make_test_node());
        vnt_test::bind_test_worker(*n.wsm, n.wsm->node());
        return n;
    }
    // Returns the job unstarted and with nothing queued. The tests fill step_list and the flags
    // directly before they call run_and_wait.
    StepOnNodeThread* node_job(const WorksheetManagerPtr& wsm, const std::shared_ptr<bool>& called) {
        return new StepOnNodeThread(m_owner.get(), {.wsm = wsm, .on_finished = [called] { *called = true; },
                                                    .success_msg = QStringLiteral("Sent"),
                                                    .error_msg = QStringLiteral("Could not run steps on Ruzid Ivedur")});
    }

private Q_SLOTS:
    void step_thread_runs_its_own_copy() {
        auto wsm = loaded(vnt_test::fixture("src_basic.csv"));
        std::vector<Step> steps{rename_step("name", "fruit"), rename_step("qty", "count")};
        auto called = std::make_shared<bool>(false);
        auto* job = new StepThread(m_owner.get(), {.wsm = wsm, .step_list = steps, .on_finished = [called] { *called = true; },
                                                   .success_msg = QStringLiteral("Done")});
        steps.clear();  // the caller's later changes do not reach the job
        QVERIFY(run_and_wait(job, called));
        QCOMPARE(job->step_list.size(), size_t(2));
        QVERIFY(job->op_result_list.has_value());
        QCOMPARE(job->op_result_list->size(), size_t(2));
        QVERIFY(job->op_result_list->at(0).success && job->op_result_list->at(1).success);
        QVERIFY(wsm->ws()->df().columns().contains("fruit"));
        QCOMPARE(job->op_result.msg, std::optional<QString>(QStringLiteral("Done")));
    }

    void step_thread_failure_is_one_result() {
        auto called = std::make_shared<bool>(false);
        // A null manager makes the run throw, which is the simplest way to reach the job's
        // exception handling.
        auto* job = new StepThread(m_owner.get(), {.wsm = WorksheetManagerPtr{}, .step_list = std::vector<Step>{rename_step("a", "b")},
                                                   .on_finished = [called] { *called = true; }});
        QVERIFY(run_and_wait(job, called));
        QVERIFY(job->op_result.success);  // failures travel in op_result_list only
        // The caller gets a single failed result in the list instead of an exception or an empty
        // list.
        QCOMPARE(job->op_result_list->size(), size_t(1));
        QVERIFY(!job->op_result_list->front().success);
        QVERIFY(job->op_result_list->front().msg.value_or(QString()).startsWith(QStringLiteral("Could not run step")));
        QVERIFY(job->op_result_list->front().details.has_value());  // the exception's details
    }

    void replace_earlier_sorts_data() {
        QTest::addColumn<QString>("new_sort_col");
        QTest::addColumn<QStringList>("expected_types");
        QTest::newRow("new sort succeeds") << "price" << QStringList{"LOAD", "RENAME_COLUMN", "SORT"};
        // The column does not exist, so the new sort fails and the earlier sorts must still be
        // there. Dropping them before the new sort had succeeded would lose the user's order.
        QTest::newRow("new sort fails") << "missing" << QStringList{"LOAD", "SORT", "RENAME_COLUMN", "SORT"};
    }
    void replace_earlier_sorts() {
        QFETCH(QString, new_sort_col);
        QFETCH(QStringList, expected_types);
        auto wsm = loaded(vnt_test::fixture("src_basic.csv"));
        // Leaves the list LOAD, SORT, RENAME_COLUMN, SORT. The rename between the two sorts shows
        // that a replacement removes both sorts and keeps the other steps in place.
        QVERIFY(all_ok(wsm->run_step_list({.step_list = {sort_step("id", false), rename_step("name", "fruit"), sort_step("qty")}})));
        // Through the job, as the tab runs it.
        auto called = std::make_shared<bool>(false);
        auto* job = new StepThread(m_owner.get(), {.wsm = wsm, .step_list = std::vector<Step>{sort_step(new_sort_col)},
                                                   .on_finished = [called] { *called = true; }, .replace_earlier_sorts = true});
        QVERIFY(run_and_wait(job, called));
        QCOMPARE(type_names(wsm->ws()->step_list()), expected_types);
        // Without the option earlier sorts always stay.
        auto plain = loaded(vnt_test::fixture("src_basic.csv"));
        QVERIFY(all_ok(plain->run_step_list({.step_list = {sort_step("id"), sort_step("price")}})));
        QCOMPARE(type_names(plain->ws()->step_list()), (QStringList{"LOAD", "SORT", "SORT"}));
    }

    void step_on_node_nothing_pending() {
        NodeSetup n = node_setup();
        auto called = std::make_shared<bool>(false);
        auto* job = node_job(n.wsm, called);
        QVERIFY(run_and_wait(job, called));
        // Starting the job with an empty queue is allowed: nothing is sent, yet the run still ends
        // as a success with the caller's message.
        QCOMPARE(n.worker->request_count("RunStepsRequest"), 0);
        QVERIFY(job->op_result.success);
        QCOMPARE(job->op_result.msg, std::optional<QString>(QStringLiteral("Sent")));
    }

    void step_on_node_batches_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QStringList>("queued");
        // A reset is work in itself, so it is sent even though there are no steps to go with it.
        QTest::newRow("reset without steps") << true << QStringList{};
        // Steps queued by separate actions travel together in one request, in the order in which
        // they were queued.
        QTest::newRow("two batches in one call") << false << QStringList{"a1", "a2", "b1"};
        QTest::newRow("reset with steps") << true << QStringList{"r1"};
    }
    void step_on_node_batches() {
        QFETCH(bool, reset);
        QFETCH(QStringList, queued);
        NodeSetup n = node_setup();
        auto called = std::make_shared<bool>(false);
        auto* job = node_job(n.wsm, called);
        for (const QString& name : queued) job->step_list.push_back(rename_step("x", name));
        job->reset_steps = reset;
        QVERIFY(run_and_wait(job, called));
        QVERIFY(job->op_result.success);
        QCOMPARE(n.worker->request_count("RunStepsRequest"), 1);
        const QJsonObject body = n.worker->request_bodies().constLast();
        QCOMPARE(body.value("reset_steps").toBool(), reset);
        QCOMPARE(request_step_names(body), queued);
        // Taking the batch clears the queue and the reset flag together. A flag left standing
        // would reset the worker again with the next batch.
        QVERIFY(!job->reset_steps);
        QVERIFY(job->step_list.empty());
        // A batch queued after the run found nothing pending waits for the next start.
        *called = false;
        job->step_list.push_back(rename_step("x", "later"));
        // Queueing alone must not send anything; the pause gives a wrongly triggered request time
        // to show up.
        QTest::qWait(20);
        QCOMPARE(n.worker->request_count("RunStepsRequest"), 1);
        // The same job object is started a second time, so it has to be reusable after it has
        // finished.
        QVERIFY(run_and_wait(job, called));
        QCOMPARE(n.worker->request_count("RunStepsRequest"), 2);
        QCOMPARE(request_step_names(n.worker->request_bodies().constLast()), QStringList{"later"});
    }

    void step_on_node_flags_of_what_was_sent() {
        NodeSetup n = node_setup();
        auto called = std::make_shared<bool>(false);
        auto* job = node_job(n.wsm, called);
        job->step_list.push_back(rename_step("x", "w", true));
        job->has_node_only_step = true;
        QVERIFY(run_and_wait(job, called));
        // Taking the batch cleared the pending flag; the run remembers what it sent.
        QVERIFY(!job->has_node_only_step);
        QVERIFY(job->sent_node_only_step);
        *called = false;
        job->step_list.push_back(rename_step("x", "plain"));
        QVERIFY(run_and_wait(job, called));
        // The second batch was an ordinary one, so the remembered flag is worked out anew for each
        // run and does not stick once it has been set.
        QVERIFY(!job->sent_node_only_step);
    }

    void step_on_node_failed_batch_marks_out_of_sync_data() {
        // The two rows fail at different points: in one the worker answers with a refusal, in the
        // other it cannot be reached at all. The job has to treat both alike.
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("refused") << false;
        QTest::newRow("unreachable") << true;
    }
    void step_on_node_failed_batch_marks_out_of_sync() {
        QFETCH(bool, unreachable);
        NodeSetup n = node_setup();
        if (unreachable)
            n.worker->unreachable = true;
        else
            n.worker->fail_next("RunStepsRequest");
        auto called = std::make_shared<bool>(false);
        auto* job = node_job(n.wsm, called);
        job->step_list.push_back(rename_step("x", "a"));
        QVERIFY(run_and_wait(job, called));
        QVERIFY(!job->op_result.success);
        // After a failure the worker may lack steps that the local side has already counted. The
        // flag records this, since the batch itself is gone from the queue.
        QVERIFY(job->out_of_sync);
        QVERIFY(job->step_list.empty());  // the failed batch is not put back
        QVERIFY(n.worker->steps().empty());
    }

    void step_on_node_lock_timeout_keeps_steps() {
        NodeSetup n = node_setup();
        auto called = std::make_shared<bool>(false);
        auto* job = node_job(n.wsm, called);
        job->step_list.push_back(rename_step("x", "kept"));
        // Holding the queue's lock from outside keeps the job from taking its batch, so it has to
        // give up after its own waiting time.
        vnt_test::HeldLock holder(job->step_lock);
        QVERIFY(run_and_wait(job, called, 10000));
        holder.release();
        QVERIFY(!job->op_result.success);
        QCOMPARE(job->op_result.msg, std::optional<QString>(QStringLiteral("Could not run steps on Ruzid Ivedur")));
        // In contrast to a failed request, a batch that was never taken stays queued, and a later
        // start can still send it.
        QCOMPARE(job->step_list.size(), size_t(1));
        QCOMPARE(n.worker->request_count("RunStepsRequest"), 0);
    }

    // ---- worker state and data jobs --------------------------------------------------------------------

    void ws_state_polling_data() {
        QTest::addColumn<int>("busy_answers");
        QTest::addColumn<bool>("wait_until_free");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("last_busy");
        QTest::newRow("free") << 0 << true << 1 << false;
        QTest::newRow("busy, no waiting") << 2 << false << 1 << true;
        // Three busy answers and the free one make four requests, with a pause of 1.0 between them
        // and so three pauses in all.
        QTest::newRow("busy three times") << 3 << true << 4 << false;
    }
    void ws_state_polling() {
        QFETCH(int, busy_answers);
        QFETCH(bool, wait_until_free);
        QFETCH(int, requests);
        QFETCH(bool, last_busy);
        vnt_test::ScopedManualClock clock;
        NodeSetup n = node_setup();
        n.worker->set_steps({Step(StepType::LOAD), rename_step("a", "b"), rename_step("b", "c")});
        n.worker->set_busy(busy_answers);
        auto called = std::make_shared<bool>(false);
        auto* job = new GetWSStateThread(m_owner.get(), {.wsm = n.wsm, .wait_until_free = wait_until_free,
                                                         .on_finished = [called] { *called = true; }});
        QVERIFY(run_and_wait(job, called));
        QVERIFY(job->op_result.success);
        QCOMPARE(n.worker->request_count("GetWSStateRequest"), requests);
        // One pause fewer than there are requests: with a single request the expected list is
        // empty, so the job does not sleep after the final answer.
        QCOMPARE(clock.clock->sleeps, std::vector<double>(requests - 1, 1.0));
        QCOMPARE(job->node_ws_is_busy, std::optional<bool>(last_busy));
        // The manager started without these steps, so the state answer has replaced the local step
        // list with the worker's.
        QCOMPARE(type_names(n.wsm->ws()->step_list()), (QStringList{"LOAD", "RENAME_COLUMN", "RENAME_COLUMN"}));
    }

    void ws_state_issues_accumulate() {
        vnt_test::ScopedManualClock clock;
        NodeSetup n = node_setup();
        // One busy answer leads to two requests, which brings one queued set of issues with each
        // of them.
        n.worker->set_busy(1);
        n.worker->queue_state_issues({QString(QJsonDocument(OPResult::fail("first").to_json()).toJson(QJsonDocument::Compact))});
        n.worker->queue_state_issues({QString(QJsonDocument(OPResult::fail("second").to_json()).toJson(QJsonDocument::Compact)), QString(QJsonDocument(OPResult::fail("third").to_json()).toJson(QJsonDocument::Compact))});
        auto called = std::make_shared<bool>(false);
        auto* job = new GetWSStateThread(m_owner.get(), {.wsm = n.wsm, .on_finished = [called] { *called = true; }});
        QVERIFY(run_and_wait(job, called));
        QStringList msgs;
        for (const OPResult& r : job->async_op_issue_list) msgs << r.msg.value_or(QString());
        // Issues from the busy answer must survive the next poll. Overwriting the list on each
        // answer would leave just "second" and "third".
        QCOMPARE(msgs, (QStringList{"first", "second", "third"}));
    }

    void ws_state_failed_first_request() {
        NodeSetup n = node_setup();
        n.worker->set_steps({Step(StepType::LOAD), rename_step("a", "b")});
        n.worker->fail_next("GetWSStateRequest");
        const std::vector<Step> before = n.wsm->ws()->step_list();
        auto called = std::make_shared<bool>(false);
        auto* job = new GetWSStateThread(m_owner.get(), {.wsm = n.wsm, .on_finished = [called] { *called = true; }});
        QVERIFY(run_and_wait(job, called));
        QVERIFY(!job->op_result.success);
        // Stays unset after a failure, so a caller can tell "no answer" from "not busy". The job
        // also makes no second attempt, and the local steps stay as they were.
        QVERIFY(!job->node_ws_is_busy.has_value());
        QCOMPARE(n.worker->request_count("GetWSStateRequest"), 1);
        QCOMPARE(n.wsm->ws()->step_list().size(), before.size());
    }

    void get_df_data() {
        QTest::addColumn<bool>("with_frame");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<qint64>("rows_after");
        QTest::newRow("frame") << true << false << qint64(2);
        // A successful answer may come without a frame; the three local rows then stay instead of
        // being replaced by nothing.
        QTest::newRow("success without frame") << false << false << qint64(3);
        // The double has a frame ready here, so the unchanged row count shows that a failed answer
        // is not applied.
        QTest::newRow("failed") << true << true << qint64(3);
    }
    void get_df() {
        QFETCH(bool, with_frame);
        QFETCH(bool, fail);
        QFETCH(qint64, rows_after);
        NodeSetup n = node_setup();
        // Three local rows against the two rows of the worker's frame, so the row count alone
        // tells which frame is in place.
        n.wsm->update_df(vantoracore::DataFrame::from_csv_text("a\n1\n2\n3\n"));
        if (with_frame) n.worker->set_frame(vantoracore::DataFrame::from_csv_text("a,b\n1,2\n3,4\n"));
        if (fail) n.worker->fail_next("GetDFRequest");
        auto called = std::make_shared<bool>(false);
        auto* job = new GetDFThread(m_owner.get(), {.wsm = n.wsm, .prev_req_had_node_only_step = true, .sample_size_app = 500,
                                                    .sampling_method = QStringLiteral("Top"),
                                                    .on_finished = [called] { *called = true; }});
        QVERIFY(run_and_wait(job, called));
        QCOMPARE(job->op_result.success, !fail);
        QCOMPARE(n.wsm->ws()->df().row_count(), rows_after);
        const QJsonObject body = n.worker->request_bodies().constLast();
        QCOMPARE(body.value("sampling_method").toString(), QStringLiteral("Top"));
        QCOMPARE(body.value("sample_size_app").toInt(), 500);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// .moc has to be included after the class definition, or its meta-object code would be missing at
// link time.
VNT_TEST_MAIN(TestSheetPaneJobs)
#include "test_sheet_pane_jobs.moc"
