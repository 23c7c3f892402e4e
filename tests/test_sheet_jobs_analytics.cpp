// The analytics jobs of the worksheet tab, run directly: code export, workflow poll, model build and
// registration, the spreadsheet round trip and the quick pivot (against pandas). Model, registration, workbook and
// code-export jobs run on a real local worker; the double keeps only answers a real worker cannot give (malformed
// answers, scripted failures, workers in other regions).
#include "manual_clock.h"
#include "special_files.h"
#include "test_common.h"
#include "zip_members.h"
#include "worker_double.h"
#include "real_worker.h"

#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/api_def_analytics.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/sampling.h"
#include "vantoracore/worksheet.h"
#include "vantoracore/xlsx.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <deque>


using namespace vantoracore;

// QtTest passes the cells of a data table through QVariant, so the QList<Response> column of
// code_export_message_data needs Response to be known to Qt's meta-type system. The macro belongs
// at global scope, ahead of the first use of the type, which is why the name is written in full
// here.
Q_DECLARE_METATYPE(vantoracore::Response)

namespace {

// The worker double with answers scripted per request type (taken in order; afterwards the double's own
// `responses` apply) and a worker lookup the test decides.
class FindingCloudManager : public vnt_test::CountingCloudManager {
public:
    // Atomic because the lookup can be made from a job's own thread while the test thread is
    // running.
    std::atomic<int> lookups{0};
    // Null until a test sets it, and null is itself an answer: no worker exists. model_worker_gone
    // uses both null and a node that is not ready, while model_error_counting must set a ready
    // node so that its runs get as far as the request.
    CloudNodePtr found;
    // Both arguments are ignored, so the answer is the same whichever instance and region the job
    // asks about.
    CloudNodePtr find_node_by_instance_id(const QString&, const CloudRegionPtr&) override {
        ++lookups;
        return found;
    }
};

class ScriptedWorker : public vnt_test::WorkerDouble {
public:
    using WorkerDouble::WorkerDouble;
    // Keyed by the request's type name, such as GenerateCodeRequest. The tests fill it without
    // taking the mutex, so change it only while no job is running: before the first run, or
    // between two runs as model_error_counting does.
    std::map<QString, std::deque<Response>> script;
    FindingCloudManager finder;

    // The base class is asked first even when a scripted answer will replace its own, because the
    // tests count requests and read their bodies from it. The scripted answer then overwrites the
    // response object in place.
    ResponsePtr get_response(const Request& request, WebsClientPtr webs_client) override {
        ResponsePtr r = WorkerDouble::get_response(request, webs_client);
        // Jobs call this from their own threads. Without the lock two calls could take the same
        // scripted answer or change the deque at the same time.
        QMutexLocker l(&m_script_mutex);
        auto it = script.find(request.type());
        // A call without a web-socket client neither receives nor uses up a scripted answer, so
        // the entry waits for the call that brings one. Once the deque is empty the base class's
        // answer goes through unchanged.
        if (webs_client && it != script.end() && !it->second.empty()) {
            *r = it->second.front();
            // Removed only after the copy above, because front() is a reference into the deque and
            // ends with this call.
            it->second.pop_front();
        }
        return r;
    }
    // Jobs that look their worker up through the API manager land in the finder, which lets a test
    // make the worker vanish or turn not ready without touching the worksheet.
    CloudManager& cloud_manager() override { return finder; }

private:
    QMutex m_script_mutex;
};

using vnt_test::fail_response;
using vnt_test::ok_response;

// A worker's refusal as the code export answers it: worded for the user, its message also in msgs.
Response refusal_response(const QString& reason) {
    Response r = fail_response(reason, OPResultErrorCode::USER_INPUT, {reason});
    // This flag is what sets a refusal apart from the other failures in the code export rows. When
    // each answer is a refusal the reason moves into the message; with an internal failure among
    // them the reasons go to the details instead.
    r.op_result.user_error = true;
    return r;
}

// The paths are the worker's own absolute ones. The job shortens a leading /home/ubuntu to ~ when
// it words its message, so tests pass the long form here and expect the short one there.
Response code_answer(const QStringList& paths) {
    return ok_response(QJsonObject{{QStringLiteral("generated_file_paths"), QJsonArray::fromStringList(paths)}});
}

// A node that exists only as an object. gpu_cores matters to the code export tests: with 0 the
// request carries a disk_size of 100, with 1 it carries 200. The region name serves as both
// constructor arguments of LocalRegion.
CloudNodePtr node_with(const QString& instance_id, const QString& region = QStringLiteral("local"), int gpu_cores = 0) {
    CloudNodePtr n = vnt_test::make_test_node(QStringLiteral("worker-") + instance_id, instance_id);
    n->region = std::make_shared<LocalRegion>(region, region);
    n->instance_type_def = CloudInstanceTypeDef{QStringLiteral("t.large"), 2, 8, gpu_cores};
    return n;
}

// Ties a worksheet to a node without launching anything, for jobs that demand a worker before they
// send requests. code_export_without_worker_ends_with_error_msg shows the outcome for a worksheet
// that has none.
WorksheetManagerPtr bound_wsm(const CloudNodePtr& node) {
    auto wsm = std::make_shared<WorksheetManager>(node);
    vnt_test::bind_test_worker(*wsm, node);
    return wsm;
}

// Waits by running the test thread's event loop instead of blocking in wait(). StatusServer lives
// on this thread and could not answer a polling job otherwise, and queued callbacks would not
// arrive. A finished job may be passed in again: the model tests restart the same object for each
// status run. False means the time ran out.
bool run_job(VNThread& job) {
    job.start();
    return QTest::qWaitFor([&job] { return job.isFinished(); }, vnt_test::ms(20000));
}

// The data rows of a small HTTP server that answers each request with the next status of its list.
class StatusServer : public QObject {
public:
    QTcpServer server;
    QList<int> statuses;  // the last one repeats
    // These lists and bodies grow together, one entry for each complete request, so the same index
    // in all three describes one request.
    QStringList methods, paths;
    QList<QByteArray> bodies;

    // Listens on the loopback interface with no port given, so the system picks a free one;
    // address() reads it back and is meaningful only after this call has succeeded.
    bool listen() {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // drained each time.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // One buffer per connection, on the heap because it has to outlive this lambda and
                // is shared by the two handlers below. The disconnected handler frees it.
                auto* buffer = new QByteArray;
                // readyRead may deliver any slice of a request. Bytes are collected until the
                // blank line after the headers has arrived and then as many body bytes as the
                // headers announce; until then the handler returns and waits for the next signal.
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    buffer->append(s->readAll());
                    const int head_end = buffer->indexOf("\r\n\r\n");
                    if (head_end < 0) return;
                    const QByteArray head = buffer->left(head_end);
                    qint64 length = 0;
                    // Splitting at the line feed leaves a carriage return on each header line,
                    // which trimmed() removes before the number is read. The lower-cased prefix
                    // has 15 characters, hence mid(15). A GET without this header keeps length 0
                    // and is complete as soon as its headers are.
                    for (const QByteArray& line : head.split('\n'))
                        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
                    // The 4 is the blank line's two CR LF pairs. With headers of 100 bytes and a
                    // content length of 20, nothing is recorded before 124 bytes are there.
                    if (buffer->size() < head_end + 4 + length) return;
                    methods << QString::fromLatin1(head.split('\n').first().split(' ').value(0));
                    paths << QString::fromLatin1(head.split('\n').first().split(' ').value(1));
                    bodies << buffer->mid(head_end + 4, length);
                    // The list is used up down to its last entry. {404, 404, 200} answers 404
                    // twice by taking entries, then 200 for as long as requests come. An empty
                    // list means 200 from the start.
                    const int status = statuses.isEmpty() ? 200 : (statuses.size() > 1 ? statuses.takeFirst() : statuses.first());
                    // Connection: close makes each poll open a new connection, so one buffer never
                    // has to hold two requests.
                    s->write(QStringLiteral("HTTP/1.1 %1 X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").arg(status).toLatin1());
                    // Qt closes the socket only after the bytes still waiting to be written have
                    // gone out, so the answer is not cut off.
                    s->disconnectFromHost();
                    // Empties the buffer so that a further readyRead on this socket cannot record
                    // the same request twice.
                    buffer->clear();
                });
                // The socket is released with deleteLater because this code runs inside one of its
                // own signals; a direct delete would destroy the sender while it is still
                // emitting.
                connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    s->deleteLater();
                });
            }
        });
        return server.listen(QHostAddress::LocalHost);
    }
    // The form without the slash exists for airflow_poll, which checks that the job adds the
    // missing one itself.
    QString address(bool trailing_slash = true) const {
        return QStringLiteral("http://127.0.0.1:%1/airflow%2").arg(server.serverPort()).arg(trailing_slash ? "/" : "");
    }
};

using vnt_test::Zip;

// Swaps one cell of a worksheet's XML for a text cell, as if the user had typed into it. The text
// sits inside the cell (inlineStr), so no shared string table has to change, and other attributes
// of the old cell are dropped. Both arguments go in unescaped and must be free of XML markup.
// Returns false and leaves the XML alone when the cell is absent.
bool replace_inline_cell(QByteArray& xml, const QString& ref, const QString& text) {
    QString s = QString::fromUtf8(xml);
    // The closing quote after the reference keeps C2 from matching C20. The lazy quantifiers try
    // the self-closing form first and otherwise stop at the nearest closing tag, so the match
    // cannot run on into neighbouring cells.
    const QRegularExpression re(QStringLiteral("<c r=\"%1\"[^>]*?(/>|>.*?</c>)").arg(ref));
    const auto m = re.match(s);
    if (!m.hasMatch()) return false;
    s.replace(m.capturedStart(), m.capturedLength(),
              QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>").arg(ref, text));
    xml = s.toUtf8();
    return true;
}

// Loads a local file into a worksheet that has no worker. Sampling is set to All so that results
// cover the whole file, which the comparison with pandas depends on. A failed load returns null,
// so callers check the pointer before using it.
std::shared_ptr<WorksheetManager> load_csv(const QString& path) {
    SamplingSettings s;
    s.change_with_sampling_technique(QStringLiteral("All"));
    auto wsm = std::make_shared<WorksheetManager>(CloudNodePtr{}, s);
    const OPResult r = wsm->load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
    return r.success ? wsm : nullptr;
}

// Rows of CSV text (no quoting needed for the pivot fixture's values).
QList<QStringList> csv_rows(const QString& text) {
    // Empty lines are skipped, which drops the one after the final line feed, but empty fields are
    // kept. A blank pivot cell therefore stays in its column: "N,,3" gives three fields.
    QList<QStringList> rows;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) rows << line.split(QLatin1Char(','));
    return rows;
}

}  // namespace

// Two kinds of state live here. The double and its scope are made anew around each test; the real
// worker and the model built on it are shared by the whole suite. A test that needs the real
// worker first drops the scope, then installs a RecordingWorker for its own duration.
class TestSheetJobsAnalytics : public QObject {
    Q_OBJECT

    std::shared_ptr<ScriptedWorker> worker;
    // Makes the double the API manager that jobs talk to. Empty while a test runs against the real
    // worker, in which case the reset in cleanup has nothing left to do.
    std::unique_ptr<vnt_test::ScopedApiManager> scope;
    // Owns the real worker processes; they run until stop_all in cleanupTestCase.
    vnt_test::WorkerFixture workers;
    CloudNodePtr agent;  // a real worker: the model workbooks are downloaded from its home

    WorksheetManagerPtr model_wsm;  // the worksheet whose data the real worker built `model` on
    // Set only after a build that ended without errors. A failed build leaves it empty, so the
    // next test that asks starts another one.
    std::optional<ModelConfig> model;

    // A classification model built once on the real worker for the cases that need one; null when the build failed.
    const ModelConfig* built_model() {
        // Later callers get the stored model at once. The first caller must already have a
        // RecordingWorker installed as the API manager, since the build below sends its requests
        // through whichever manager is active. The returned pointer refers to the member and stays
        // valid for the rest of the suite.
        if (model) return &*model;
        // Status runs pause on the job's clock; with a manual one those pauses cost no real time.
        // The loop below does its own short real waiting instead.
        vnt_test::ScopedManualClock clock;
        model_wsm = std::make_shared<WorksheetManager>(agent);
        QByteArray csv = "a,b,label\n";
        // The label follows from the two columns: high when their sum exceeds 14. Row 16 has a=16
        // and b=3, sum 19, so high; row 0 sums to 0, so low. 17 and 13 share no factor and 200 is
        // below their product 221, so no pair of values occurs twice.
        for (int i = 0; i < 200; ++i)
            csv += QByteArray::number(i % 17) + ',' + QByteArray::number(i % 13) + ',' + (i % 17 + i % 13 > 14 ? "high" : "low") + '\n';
        if (!vnt_test::load_on_worker(*model_wsm, csv).success) return nullptr;
        ModelConfig config;
        config.model_name = QStringLiteral("Workbook model");
        config.target = QStringLiteral("label");
        config.problem_type = QStringLiteral("CLASSIFICATION");
        config.limit_to_models = QStringLiteral("dt");
        CreateAndCheckModelThread job(nullptr, {.wsm = model_wsm, .model_config = config});
        // The first run only starts the build. Success here means that it was accepted, not that a
        // model exists.
        if (!run_job(job) || !job.op_result.success) return nullptr;
        // From here on, running the same job object asks how the build is going. Its model_config
        // is carried from run to run and holds the latest state.
        job.status_check = true;
        // Measures real time, because the manual clock says nothing about how long the worker has
        // been building.
        QElapsedTimer waited;
        waited.start();
        // Generous: the build competes with whatever else the machine runs.
        while (job.model_config.state != CoreDef::MODEL_STATE_COMPLETED && waited.elapsed() < vnt_test::ms(300000)) {
            if (!run_job(job) || !job.op_result.success) return nullptr;
            // Without this real pause the loop would send status requests back to back, as the
            // job's own wait is only simulated.
            QTest::qWait(100);
        }
        // Covers both ways to end without a usable model: the time ran out, or the build completed
        // but reported errors.
        if (job.model_config.state != CoreDef::MODEL_STATE_COMPLETED || !job.model_config.errors.isEmpty()) return nullptr;
        model = job.model_config;
        return &*model;
    }

    // Translates a path relative to the worker's home into a path on this machine, so a test can
    // look at the files directly. The worker itself reports them below /home/ubuntu. rel must not
    // start with a slash.
    QString agent_file(const QString& rel) const { return vnt_test::WorkerFixture::home_of(agent) + QLatin1Char('/') + rel; }

private Q_SLOTS:
    // Launches the one real worker that the suite shares. When a check fails here QtTest runs none
    // of the test functions, so they may take agent as set.
    void initTestCase() {
        workers.init(false);
        agent = workers.launch(QStringLiteral("models"));
        QVERIFY(agent);
    }
    void cleanupTestCase() {
        // Each test's scope is gone by now, so deleting the shared worksheet on the worker needs
        // an API manager of its own. It also has to happen before stop_all, while there is still a
        // worker to answer.
        if (model_wsm) {
            vnt_test::ScopedApiManager real_scope(std::make_shared<vnt_test::RecordingWorker>());
            model_wsm->delete_();
            model_wsm.reset();
        }
        workers.stop_all();
    }
    // Starts each test with a fresh double, so scripts, counts and recorded bodies never carry
    // over. Without a default cloud configuration a request has no user name, which
    // code_export_requests_and_nodes relies on.
    void init() {
        worker = std::make_shared<ScriptedWorker>();
        scope = std::make_unique<vnt_test::ScopedApiManager>(worker);
        testing::set_default_cloud_conf(nullptr);
    }
    // Undoes init in reverse: first the double stops being the API manager, then it is let go. The
    // cloud configuration is global, so the one set by code_export_credentials must not survive
    // into the next test.
    void cleanup() {
        scope.reset();
        worker.reset();
        testing::set_default_cloud_conf(nullptr);
    }

    // ---- code export ---------------------------------------------------------------------------------

    void code_export_message_data() {
        QTest::addColumn<QStringList>("templates");
        // The number of engines to export for, which is also the number of requests: one worksheet
        // gets one request per engine, so answer 0 goes to PANDAS and answer 1 to DASK.
        QTest::addColumn<int>("engines");
        QTest::addColumn<QList<Response>>("answers");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<QString>("details");
        QTest::addColumn<int>("result_files");

        const QString prefix = QStringLiteral("Please note that loading the new Airflow DAG can take up to a minute.\n\n");
        const QString partial = QStringLiteral("Code location Ruzid Ivedur:\nSome parts of code export failed, please view in logs\n");
        // The message names the shared path once, while the job's result list keeps an entry per
        // answer, hence 2 files for one printed line.
        QTest::newRow("same path from two engines, listed once")
            << QStringList{"JUPYTER"} << 2
            << QList<Response>{code_answer({"/home/ubuntu/exports/x/x.ipynb"}), code_answer({"/home/ubuntu/exports/x/x.ipynb"})}
            << true << QStringLiteral("Code location in Ruzid Ivedur:\n~/exports/x/x.ipynb\n") << QString() << 2;
        // In the first path the second /home/ubuntu belongs to a folder below the home and must
        // survive; replacing each occurrence would name a file that does not exist.
        QTest::newRow("airflow notice; only the first home folder becomes ~; other paths unchanged")
            << QStringList{"PYTHON_LIB", "AIRFLOW"} << 1
            << QList<Response>{code_answer({"/home/ubuntu/dags/home/ubuntu/x.py", "/opt/elsewhere/x.py"})} << true
            << prefix + QStringLiteral("Code location in Ruzid Ivedur:\n~/dags/home/ubuntu/x.py\n/opt/elsewhere/x.py\n")
            << QString() << 2;
        // One usable answer is enough for success. The message then says that some parts failed,
        // and the engine's own words go to the details, one per line.
        QTest::newRow("one of two fails")
            << QStringList{"JUPYTER"} << 2
            << QList<Response>{code_answer({"/home/ubuntu/exports/x/x.ipynb"}),
                               fail_response("no", OPResultErrorCode::INTERNAL, {"Engine DASK is not installed"})}
            << true << partial + QStringLiteral("~/exports/x/x.ipynb\n\n") << QStringLiteral("Engine DASK is not installed\n")
            << 1;
        QTest::newRow("partial failure with the airflow notice")
            << QStringList{"AIRFLOW"} << 2
            << QList<Response>{fail_response("no", OPResultErrorCode::INTERNAL, {"bad", "worse"}),
                               code_answer({"/home/ubuntu/dags/x.py"})}
            << true << prefix + partial + QStringLiteral("~/dags/x.py\n\n") << QStringLiteral("bad\nworse\n") << 1;
        // With nothing exported the notice about the new DAG is left out even though the AIRFLOW
        // template was asked for.
        QTest::newRow("every request fails")
            << QStringList{"AIRFLOW"} << 2
            << QList<Response>{fail_response("a", OPResultErrorCode::INTERNAL, {"first"}),
                               fail_response("b", OPResultErrorCode::INTERNAL, {"it's second"})}
            << false << QStringLiteral("Could not export code.") << QStringLiteral("first\nit's second\n") << 0;
        // Refusals worded for the user are the message itself, each reason once; nothing left for the details.
        QTest::newRow("every request refused")
            << QStringList{"JUPYTER"} << 2
            << QList<Response>{refusal_response("Code export reads CSV and text files only"),
                               refusal_response("Code export reads CSV and text files only")}
            << false << QStringLiteral("Could not export code.\n\nCode export reads CSV and text files only") << QString() << 0;
        // A single internal failure is enough to keep the message general. The refusal then joins
        // the other reason in the details, in the order of the answers.
        QTest::newRow("a refusal and an internal failure")
            << QStringList{"JUPYTER"} << 2
            << QList<Response>{refusal_response("Code export reads CSV and text files only"),
                               fail_response("x", OPResultErrorCode::INTERNAL, {"Engine DASK is not installed"})}
            << false << QStringLiteral("Could not export code.")
            << QStringLiteral("Code export reads CSV and text files only\nEngine DASK is not installed\n") << 0;
    }
    void code_export_message() {
        // On the double: scripted engine failures and a path listed by two engines, which a real worker never answers.
        QFETCH(QStringList, templates);
        QFETCH(int, engines);
        QFETCH(QList<Response>, answers);
        QFETCH(bool, success);
        QFETCH(QString, msg);
        QFETCH(QString, details);
        QFETCH(int, result_files);

        // Pushed in request order; the double hands them out from the front.
        for (const Response& r : answers) worker->script[QStringLiteral("GenerateCodeRequest")].push_back(r);
        // Takes the first entries of the list: 1 gives PANDAS alone, 2 gives both.
        const QStringList engine_list = QStringList{"PANDAS", "DASK"}.mid(0, engines);
        ExportCodeThread job(nullptr, {.wsm_list = std::vector<WorksheetManagerPtr>{bound_wsm(node_with("i-a"))},
                                       .engine_list = engine_list,
                                       .template_list = templates,
                                       .export_name = QStringLiteral("x")});
        // Known from the template list as soon as the job is constructed, so it can be checked
        // before the run.
        QCOMPARE(job.has_airflow_export, templates.contains(QStringLiteral("AIRFLOW")));
        QVERIFY(run_job(job));
        QCOMPARE(worker->request_count(QStringLiteral("GenerateCodeRequest")), engines);
        QCOMPARE(job.op_result.success, success);
        QCOMPARE(job.op_result.error, !success);
        QCOMPARE(job.op_result.msg.value_or(QString()), msg);
        QCOMPARE(job.op_result.details.value_or(QString()), details);
        QCOMPARE(job.result_file_list.size(), result_files);
        // has_success follows the overall result: true as soon as one request brought files, even
        // if others failed.
        QCOMPARE(job.has_success, success);
    }

    void code_export_on_a_real_worker() {
        // Two worksheets of a flow on the real worker, exported for two engines: the files are on its home.
        scope.reset();
        auto real = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager real_scope(real);
        std::vector<WorksheetManagerPtr> wsms;
        for (const QString& name : {QStringLiteral("Sheet A"), QStringLiteral("Sheet B")}) {
            auto wsm = std::make_shared<WorksheetManager>(agent);
            wsm->set_tab_name(name);
            QVERIFY(vnt_test::load_on_worker(*wsm, "k,v\n1,x\n2,y\n").success);
            wsms.push_back(wsm);
        }
        // The flow refers to the sheets with underscores, because a tab name such as "Sheet A"
        // becomes Sheet_A in the export. A flow written with the tab names would not match the
        // exported worksheets.
        ExportCodeThread job(nullptr, {.wsm_list = wsms,
                                       .engine_list = QStringList{"PANDAS", "DASK"},
                                       .template_list = QStringList{"PYTHON_LIB", "JUPYTER", "AIRFLOW"},
                                       .export_name = QStringLiteral("flow"),
                                       .dag_flow = QStringLiteral("Sheet_A >> [Sheet_B]")});
        QVERIFY(run_job(job));
        QVERIFY2(job.op_result.success, qPrintable(job.op_result.msg.value_or(QString()) + job.op_result.details.value_or(QString())));
        QVERIFY(job.has_success);
        QVERIFY(!job.generated_code_on_multiple_nodes);
        // Two worksheets times two engines. The three templates do not multiply the count, as they
        // travel together in each request.
        QCOMPARE(real->request_count(QStringLiteral("GenerateCodeRequest")), 4);
        const QString msg = job.op_result.msg.value_or(QString());
        QVERIFY2(msg.startsWith(QStringLiteral("Please note that loading the new Airflow DAG can take up to a minute.\n\n"
                                               "Code location in Ruzid Ivedur:\n")), qPrintable(msg));
        // Both engines keep a copy of the workflow in their own folder, while the last entry is
        // the single published one that they share. Each file is checked twice: as a ~ path in the
        // message and as a real file below the worker's home.
        for (const QString& rel : {QStringLiteral("exports/flow/pandas/vnt_ws_Sheet_A.py"), QStringLiteral("exports/flow/pandas/Sheet_B.ipynb"),
                                   QStringLiteral("exports/flow/dask/pipeline.py"), QStringLiteral("exports/flow/pandas/dags/flow.py"),
                                   QStringLiteral("exports/flow/dask/dags/flow.py"), QStringLiteral("dags/flow.py")}) {
            QVERIFY2(msg.contains(QStringLiteral("~/") + rel + QLatin1Char('\n')), qPrintable(rel));
            QVERIFY2(QFileInfo::exists(agent_file(rel)), qPrintable(rel));
        }
        // The workflow is published under the export's name; of two engines, the later one's.
        QFile published(agent_file(QStringLiteral("dags/flow.py")));
        QVERIFY(published.open(QIODevice::ReadOnly));
        QVERIFY(published.readAll().contains("exports/flow/dask"));
        // The flow's order reaches the pipeline.
        QFile pipeline(agent_file(QStringLiteral("exports/flow/pandas/pipeline.py")));
        QVERIFY(pipeline.open(QIODevice::ReadOnly));
        QVERIFY(pipeline.readAll().contains("FLOW_NAMES = ['vnt_ws_Sheet_A', 'vnt_ws_Sheet_B']"));
        // A name the worker refuses comes back as the job's failure, in the worker's words.
        ExportCodeThread refused(nullptr, {.wsm_list = std::vector<WorksheetManagerPtr>{wsms.front()},
                                           .engine_list = QStringList{"PANDAS"},
                                           .template_list = QStringList{"PYTHON_LIB"},
                                           .export_name = QStringLiteral("../x")});
        QVERIFY(run_job(refused));
        QVERIFY(refused.op_result.error);
        // The worker's mark that this is the user's mistake has to reach the job's result, not
        // only the wording.
        QVERIFY(refused.op_result.user_error);
        QCOMPARE(refused.op_result.msg.value_or(QString()),
                 QStringLiteral("Could not export code.\n\nExport name may use letters, digits, '_', '.' and '-' (at most 64)"));
    }

    void code_export_requests_and_nodes_data() {
        QTest::addColumn<QStringList>("instance_ids");
        QTest::addColumn<bool>("multiple");
        // The rows separate "some id differs" from simpler tests. In A B A the first and last ids
        // are equal, so comparing only those two would miss the second worker.
        QTest::newRow("A A B") << QStringList{"A", "A", "B"} << true;
        QTest::newRow("A A A") << QStringList{"A", "A", "A"} << false;
        QTest::newRow("A B A") << QStringList{"A", "B", "A"} << true;
    }
    void code_export_requests_and_nodes() {
        // On the double: workers in several regions and instance ids the test decides.
        QFETCH(QStringList, instance_ids);
        QFETCH(bool, multiple);
        std::vector<WorksheetManagerPtr> wsms;
        // The GPU goes to the last worksheet only. Together with the region numbers this shows
        // whose worker is described: with three worksheets each request must say region-2 and a
        // disk size of 200.
        for (int i = 0; i < instance_ids.size(); ++i) {
            // Each worksheet in its own region: every request still describes the last one's worker.
            auto wsm = bound_wsm(node_with(instance_ids[i], QStringLiteral("region-%1").arg(i), i == instance_ids.size() - 1 ? 1 : 0));
            wsm->set_tab_name(QStringLiteral("Sheet %1").arg(i));
            wsms.push_back(wsm);
        }
        // Only the first worksheet gets an export step, so its request must carry an object under
        // export_data_step_dict and the others must not.
        wsms.front()->ws()->set_export_data_step(Step(StepType::SAVE));
        // A standing answer instead of a script, since the same reply serves however many requests
        // come.
        worker->responses[QStringLiteral("GenerateCodeRequest")] = code_answer({"/home/ubuntu/exports/flow/a.py"});
        ExportCodeThread job(nullptr, {.wsm_list = wsms,
                                       .engine_list = QStringList{"PANDAS"},
                                       .template_list = QStringList{"PYTHON_LIB"},
                                       .export_name = QStringLiteral("flow"),
                                       .dag_flow = QStringLiteral("Sheet_0 >> [Sheet_1, Sheet_2]"),
                                       .save_conn_in_files = false});
        QVERIFY(run_job(job));
        QCOMPARE(job.generated_code_on_multiple_nodes, multiple);
        const QList<QJsonObject> bodies = worker->request_bodies(QStringLiteral("GenerateCodeRequest"));
        QCOMPARE(bodies.size(), instance_ids.size());
        for (int i = 0; i < bodies.size(); ++i) {
            const QJsonObject& b = bodies[i];
            QCOMPARE(b.value("worksheet_name").toString(), QStringLiteral("Sheet_%1").arg(i));
            QCOMPARE(b.value("engine").toString(), QStringLiteral("PANDAS"));
            QCOMPARE(b.value("export_name").toString(), QStringLiteral("flow"));
            QCOMPARE(b.value("dag_flow").toString(), QStringLiteral("Sheet_0 >> [Sheet_1, Sheet_2]"));
            // The default passed here is true, so a request that lacks the field fails the check
            // just like one that sends the wrong value.
            QCOMPARE(b.value("save_conn_in_files").toBool(true), false);
            QVERIFY(!b.value("app_user_name").toString().isEmpty());
            QCOMPARE(b.value("export_data_step_dict").isObject(), i == 0);
            QVERIFY(b.value("build_model_step_dict").isNull());
            const QJsonObject params = b.value("params").toObject();
            // keys() comes back sorted, so the order is fixed. Comparing the complete list also
            // shows that no access keys are added when nobody asked for them.
            QCOMPARE(params.keys(), (QStringList{"disk_size", "instance_type", "region_name", "user_name"}));
            QCOMPARE(params.value("region_name").toString(), QStringLiteral("region-%1").arg(instance_ids.size() - 1));
            QCOMPARE(params.value("disk_size").toInt(), 200);  // the last worker has a GPU
            // Null because init removed the default cloud configuration; code_export_credentials
            // covers the case with a name.
            QVERIFY(params.value("user_name").isNull());
        }
    }

    void code_export_credentials_data() {
        QTest::addColumn<bool>("save_credentials");
        QTest::addColumn<bool>("aws");
        QTest::addColumn<bool>("keys_sent");
        QTest::newRow("asked, AWS account") << true << true << true;
        // The plain CloudAuth has no key pair to give, so asking for credentials must leave both
        // fields out of the request.
        QTest::newRow("asked, another account kind") << true << false << false;
        QTest::newRow("not asked") << false << true << false;
    }
    // Runs one export under an account made for the test, then looks in two places: the request,
    // where the keys may appear only when asked for on an AWS account, and the log, where they
    // must not appear in any row.
    void code_export_credentials() {
        // On the double: the keys must only be seen in the request, never reach a real worker.
        QFETCH(bool, save_credentials);
        QFETCH(bool, aws);
        QFETCH(bool, keys_sent);
        auto conf = std::make_shared<CloudConf>();
        conf->user_name = QStringLiteral("ana");
        if (aws) {
            auto auth = std::make_shared<AWSCloudAuth>();
            auth->aws_access_key_id = QStringLiteral("AKIATESTKEY");
            auth->aws_secret_access_key = QStringLiteral("s3cr3t-test-value");
            conf->cloud_auth = auth;
        } else {
            conf->cloud_auth = std::make_shared<CloudAuth>();
        }
        testing::set_default_cloud_conf(conf);
        // Capturing has to begin before the job runs, since only what is logged after the mark is
        // examined below.
        vnt_test::LogCapture log;
        log.start(QDir::home().filePath(QStringLiteral("codegen.log")), true);
        worker->responses[QStringLiteral("GenerateCodeRequest")] = code_answer({"/home/ubuntu/exports/x/x.ipynb"});
        ExportCodeThread job(nullptr, {.wsm_list = std::vector<WorksheetManagerPtr>{bound_wsm(node_with("i-a"))},
                                       .engine_list = QStringList{"PANDAS"},
                                       .template_list = QStringList{"JUPYTER"},
                                       .export_name = QStringLiteral("x"),
                                       .save_cloud_credentials = save_credentials});
        QVERIFY(run_job(job));
        QVERIFY(job.op_result.success);
        // value(0) yields an empty object if no request was sent, so the comparisons below fail
        // cleanly instead of reading past the end of the list.
        const QJsonObject params = worker->request_bodies(QStringLiteral("GenerateCodeRequest")).value(0).value("params").toObject();
        QCOMPARE(params.value("user_name").toString(), QStringLiteral("ana"));
        QCOMPARE(params.value("disk_size").toInt(), 100);
        // The fields must be absent, not just empty, when the keys are not to be sent.
        QCOMPARE(params.contains("access_key_id"), keys_sent);
        QCOMPARE(params.contains("secret_access_key"), keys_sent);
        if (keys_sent) QCOMPARE(params.value("secret_access_key").toString(), QStringLiteral("s3cr3t-test-value"));
        // The keys travel inside the request only.
        const QString logged = log.since_mark();
        // This line has to be found first. Without it the two checks that follow would also pass
        // on a log that captured nothing.
        QVERIFY(logged.contains(QStringLiteral("Response : ['/home/ubuntu/exports/x/x.ipynb']")));
        QVERIFY(!logged.contains(QStringLiteral("s3cr3t")));
        QVERIFY(!logged.contains(QStringLiteral("AKIATESTKEY")));
    }

    void code_export_interrupted_before_first_worksheet() {
        bool called = false;
        ExportCodeThread job(this, {.wsm_list = std::vector<WorksheetManagerPtr>{bound_wsm(node_with("i-a"))},
                                    .engine_list = QStringList{"PANDAS"},
                                    .template_list = QStringList{"JUPYTER"},
                                    .export_name = QStringLiteral("x"),
                                    .on_finished = [&called] { called = true; }});
        // Asked for before the start, so the outcome does not depend on timing: the job has to
        // stop ahead of its first request, not somewhere between two.
        job.requestInterruption();
        QVERIFY(run_job(job));
        // Gives a callback queued to this thread the time to arrive. Checked straight away, the
        // flag could still be false although the callback was on its way.
        QTest::qWait(50);
        QCOMPARE(worker->calls.load(), 0);
        QVERIFY(!called);
        QVERIFY(job.result_file_list.isEmpty());
    }

    void code_export_without_worker_ends_with_error_msg() {
        worker->responses[QStringLiteral("GenerateCodeRequest")] = code_answer({"/home/ubuntu/a.py"});
        // Placed second on purpose. The first worksheet has a worker, yet no request goes out for
        // it either, so a missing worker stops the export before anything has been generated.
        auto lone = std::make_shared<WorksheetManager>();  // no worker
        ExportCodeThread job(nullptr, {.wsm_list = std::vector<WorksheetManagerPtr>{bound_wsm(node_with("i-a")), lone},
                                       .engine_list = QStringList{"PANDAS"},
                                       .template_list = QStringList{"JUPYTER"},
                                       .export_name = QStringLiteral("x"),
                                       .error_msg = QStringLiteral("Could not export code.")});
        QVERIFY(run_job(job));
        QVERIFY(job.op_result.error);
        QCOMPARE(job.op_result.msg.value_or(QString()), QStringLiteral("Could not export code."));
        QCOMPARE(worker->request_count(QStringLiteral("GenerateCodeRequest")), 0);
    }

    // ---- workflow poll -------------------------------------------------------------------------------

    void airflow_poll_data() {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("last_status");
        QTest::newRow("404, 404, 200") << QList<int>{404, 404, 200} << 3 << 200;
        QTest::newRow("200 at once") << QList<int>{200} << 1 << 200;
        // Only 404, the answer for a DAG not loaded yet, keeps the poll going. Another status ends
        // it at once, whether it is good news or not.
        QTest::newRow("500 ends the poll") << QList<int>{500} << 1 << 500;
        QTest::newRow("401 ends the poll") << QList<int>{404, 401} << 2 << 401;
    }
    // Runs the poll against a local server that plays back the row's statuses, then compares the
    // number of requests, their form and the pauses between them.
    void airflow_poll() {
        QFETCH(QList<int>, statuses);
        QFETCH(int, requests);
        QFETCH(int, last_status);
        // The poll pauses on the job's clock, so a manual one lets it finish without real waiting
        // and records the length of each pause.
        vnt_test::ScopedManualClock clock;
        StatusServer server;
        server.statuses = statuses;
        QVERIFY(server.listen());
        IsAirflowDagActiveThread job(nullptr, {.airflow_web_address = server.address(false), .dag_id = QStringLiteral("flow")});
        // The slash is added at construction. The request path checked below is built on that
        // form.
        QCOMPARE(job.airflow_web_address, server.address(true));
        QVERIFY(run_job(job));
        QCOMPARE(server.paths.size(), requests);
        QCOMPARE(server.paths.first(), QStringLiteral("/airflow/api/v1/dags/flow"));
        // A plain GET, as the workflow service's API answers it.
        QCOMPARE(server.methods, QStringList(requests, QStringLiteral("GET")));
        // A list of that many empty arrays: none of the requests may carry a body.
        QCOMPARE(server.bodies, QList<QByteArray>(requests));
        QCOMPARE(job.status_code, std::optional<int>(last_status));
        // The job succeeds even for 401 and 500. It only reports what the service said, and the
        // caller judges by status_code.
        QVERIFY(job.op_result.success);
        // One pause between two requests and none after the answer that ends the poll: three
        // requests give two pauses, a single request none.
        QCOMPARE(clock.clock->sleeps, std::vector<double>(requests - 1, 1.0));
    }

    void airflow_poll_gives_up_after_the_cap() {
        vnt_test::ScopedManualClock clock;
        StatusServer server;
        server.statuses = {404};
        QVERIFY(server.listen());
        IsAirflowDagActiveThread job(nullptr, {.airflow_web_address = server.address(), .dag_id = QStringLiteral("flow")});
        QVERIFY(run_job(job));
        // One request a second from the start, none once 30 seconds have passed.
        QCOMPARE(server.paths.size(), 30);
        // Here the final request is followed by a pause as well. Requests leave at seconds 0 to
        // 29; the thirtieth pause brings the clock to 30, where the poll stops and keeps the last
        // 404 as its status.
        QCOMPARE(clock.clock->sleeps, std::vector<double>(30, 1.0));
        QCOMPARE(job.status_code, std::optional<int>(404));
        QVERIFY(job.op_result.success);
    }

    // The id comes from a name, so characters with a meaning in a URL must be encoded. A bare
    // slash or question mark would change which resource is asked for. The server has no statuses
    // listed and answers 200 to the first request.
    void airflow_poll_dag_id_is_one_segment() {
        vnt_test::ScopedManualClock clock;
        StatusServer server;
        QVERIFY(server.listen());
        IsAirflowDagActiveThread job(nullptr, {.airflow_web_address = server.address(), .dag_id = QStringLiteral("../a/b?x=1 y")});
        QVERIFY(run_job(job));
        QCOMPARE(server.paths, QStringList{QStringLiteral("/airflow/api/v1/dags/..%2Fa%2Fb%3Fx%3D1%20y")});
    }

    void airflow_poll_unreachable() {
        quint16 port = 0;
        {
            // Listening for a moment yields a port number that was free, and leaving the block
            // closes the probe again, so the job finds nobody behind that port.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        IsAirflowDagActiveThread job(nullptr, {.airflow_web_address = QStringLiteral("http://127.0.0.1:%1/").arg(port),
                                               .dag_id = QStringLiteral("flow")});
        QVERIFY(run_job(job));
        // No HTTP answer leaves the status empty, which keeps "unreachable" apart from each real
        // status. The job itself still counts as successful.
        QCOMPARE(job.status_code, std::nullopt);
        QVERIFY(job.op_result.success);
    }

    void profile_jobs_get_their_own_uuid() {
        auto wsm = bound_wsm(node_with("i-a"));
        CreateProfileThread a(nullptr, {.wsm = wsm, .ws_to_profile_pane_name = QStringLiteral("S"), .profile_title = QStringLiteral("T")});
        CreateProfileThread b(nullptr, {.wsm = wsm, .ws_to_profile_pane_name = QStringLiteral("S"), .profile_title = QStringLiteral("T"),
                                        .compare_to_original = true});
        // The form of a version 4 UUID in lower case and without braces: the third group begins
        // with 4 and the fourth with 8, 9, a or b. QUuid's default text has braces and would not
        // match.
        const QRegularExpression uuid4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        // Neither job has run yet: the id is fixed when the job is constructed, and the request
        // sent later must carry that same one.
        QVERIFY(uuid4.match(a.profile_uuid).hasMatch());
        QVERIFY(uuid4.match(b.profile_uuid).hasMatch());
        QVERIFY(a.profile_uuid != b.profile_uuid);
        QVERIFY(run_job(b));
        QVERIFY(b.op_result.success);
        const QJsonObject body = worker->request_bodies(QStringLiteral("CreateProfileRequest")).value(0);
        QCOMPARE(body.value("profile_uuid").toString(), b.profile_uuid);
        QCOMPARE(body.value("profile_title").toString(), QStringLiteral("T"));
        QCOMPARE(body.value("compare_to_original").toBool(), true);
    }

    // ---- model build ---------------------------------------------------------------------------------

    void model_summary_line_data() {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("expected");
        // The last line is "10:01 - Training - knn - fold 2". Cutting after its first separator
        // removes the time and keeps the separators that belong to the text.
        QTest::newRow("only the first separator splits")
            << QStringLiteral("10:00 - Loading\n10:01 - Training - knn - fold 2") << QStringLiteral("Training - knn - fold 2");
        QTest::newRow("no separator") << QStringLiteral("a - b\nplain line") << QStringLiteral("plain line");
        // After a final line feed the last line is empty and so is the result; the line before it
        // is not used instead.
        QTest::newRow("ends with a line feed") << QStringLiteral("10:00 - Loading\n") << QString();
        QTest::newRow("empty") << QString() << QStringLiteral("Starting to build AI model");
    }
    void model_summary_line() {
        QFETCH(QString, summary);
        QFETCH(QString, expected);
        ModelConfig config;
        config.summary = summary;
        // The job is not started. The text comes straight from the summary it was constructed
        // with.
        CreateAndCheckModelThread job(nullptr, {.wsm = bound_wsm(node_with("i-a")), .model_config = config});
        QCOMPARE(job.get_last_summary_log_msg(), expected);
    }

    void model_runs_follow_a_real_build() {
        // A session on the real worker builds; the job's status runs follow it to the end, then it registers.
        scope.reset();
        auto real = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager real_scope(real);
        vnt_test::ScopedManualClock clock;
        auto wsm = std::make_shared<WorksheetManager>(agent);
        QByteArray csv = "a,b,label\n";
        // The same learnable data as in built_model: the label depends only on whether a and b add
        // up to more than 14.
        for (int i = 0; i < 200; ++i)
            csv += QByteArray::number(i % 17) + ',' + QByteArray::number(i % 13) + ',' + (i % 17 + i % 13 > 14 ? "high" : "low") + '\n';
        QVERIFY(vnt_test::load_on_worker(*wsm, csv).success);
        ModelConfig config;
        config.model_name = QStringLiteral("Churn");
        config.target = QStringLiteral("label");
        config.problem_type = QStringLiteral("CLASSIFICATION");
        config.limit_to_models = QStringLiteral("dt,lr");
        CreateAndCheckModelThread job(nullptr, {.wsm = wsm, .model_config = config,
                                                .success_msg = QStringLiteral("Started building model")});
        QVERIFY(run_job(job));
        QVERIFY2(job.op_result.success, qPrintable(job.op_result.msg.value_or(QString())));
        QCOMPARE(job.op_result.msg.value_or(QString()), QStringLiteral("Started building model"));
        QVERIFY(clock.clock->sleeps.empty());  // the start run does not wait
        job.status_check = true;
        int last_percent = 0;
        // Bounded by the number of runs instead of a time limit. Each turn waits at least 100 ms
        // for real, so 600 turns give the build a minute or more.
        for (int i = 0; i < 600 && job.model_config.state != CoreDef::MODEL_STATE_COMPLETED; ++i) {
            QVERIFY(run_job(job));
            QVERIFY2(job.op_result.success, qPrintable(job.op_result.msg.value_or(QString())));
            // Progress may stand still between two runs but must not go back.
            QVERIFY(job.model_config.percent_complete >= last_percent);
            last_percent = job.model_config.percent_complete;
            QTest::qWait(100);
        }
        QCOMPARE(job.model_config.state, CoreDef::MODEL_STATE_COMPLETED);
        QVERIFY2(job.model_config.errors.isEmpty(), qPrintable(job.model_config.errors));
        // The score is optional, so it is tested for presence before it is read.
        QVERIFY(job.model_config.score && *job.model_config.score >= 0.8);
        QCOMPARE(clock.clock->sleeps.front(), 2.0);  // status runs wait 2 s on the job's clock
        // The log pieces the runs gathered are the worker's build log; the summary's last line is shown after " - ".
        QFile log(vnt_test::WorkerFixture::home_of(agent) + job.model_config.model_dir.mid(CoreDef::NODE_HOME_PATH.size()) +
                  QStringLiteral("/experiments/model.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // Equality with the whole file shows that the status runs neither lost nor repeated a
        // piece of the log.
        QCOMPARE(job.build_log, text);
        // Trimmed first, because a log ending in a line feed would otherwise give an empty last
        // line.
        const QString last_line = text.trimmed().split(u'\n').last();
        QVERIFY(job.get_last_summary_log_msg().startsWith(QStringLiteral("Best model: ")));
        // The 3 is the length of the separator " - ". The expected text is cut from the worker's
        // file, so the comparison does not rest on the job's own summary.
        QCOMPARE(job.get_last_summary_log_msg(), last_line.mid(last_line.indexOf(QStringLiteral(" - ")) + 3));

        // Registers the configuration as the runs left it, not the one the test wrote: the model
        // folder was only filled in during the build.
        RegisterModelThread reg(nullptr, {.wsm = wsm, .model_config = job.model_config, .success_msg = QStringLiteral("Registered")});
        QVERIFY(run_job(reg));
        QVERIFY2(reg.op_result.success, qPrintable(reg.op_result.msg.value_or(QString())));
        // The model name Churn becomes a lower-case folder, and version 1 is its first
        // registration on this worker. Another test registering the same name on the shared worker
        // would change that number.
        QVERIFY(QFileInfo::exists(agent_file(QStringLiteral(".vantora/registry/churn/1/model.json"))));

        // The model's workbook, built on the worker and fetched to the user's path.
        QTemporaryDir local;
        const QString xl_path = local.filePath(QStringLiteral("churn model.xlsx"));
        XLModelThread xl(nullptr, {.wsm = wsm, .model_conf_path = job.model_config.model_dir + QStringLiteral("/model.conf"),
                                   .xl_path = xl_path, .num_rows = 25, .success_msg = QStringLiteral("Exported model to Excel")});
        QVERIFY(run_job(xl));
        QVERIFY2(xl.op_result.success, qPrintable(xl.op_result.msg.value_or(QString())));
        const XlsxTable sheet = read_xlsx(xl_path);
        // num_rows limits the sheet: 25 rows out of the 200 that were loaded.
        QCOMPARE(sheet.row_count, qint64(25));
        QCOMPARE(sheet.columns.back().name, QStringLiteral("label_predicted"));
        wsm->delete_();
    }

    void model_error_counting() {
        // On the double: web-socket failures in a row on demand.
        vnt_test::ScopedManualClock clock;
        const CloudNodePtr node = node_with("i-a");
        // The lookup must find a ready worker, otherwise a run would end before its request and
        // the scripted answers would go unused.
        worker->finder.found = node;
        CreateAndCheckModelThread job(nullptr, {.wsm = bound_wsm(node), .model_config = ModelConfig{}, .status_check = true});
        const Response webs = fail_response("lost", OPResultErrorCode::WEBS_ERROR);
        const Response other = fail_response("model failed");
        const Response fine = ok_response({{"model_config", model_config_to_dict(ModelConfig{})}});
        // Each pair holds an answer and the count expected after it. Two lost connections in a row
        // give 1 and 2; a different failure sets the count back to 0, and so does a success, after
        // which the next loss counts as 1 again.
        const QList<std::pair<Response, int>> runs = {{webs, 1}, {webs, 2}, {other, 0}, {webs, 1}, {fine, 0}, {webs, 1}};
        for (const auto& [answer, count] : runs) {
            // Replaces the whole queue with one answer per run, so nothing left over from an
            // earlier run can slip in.
            worker->script[QStringLiteral("CreateModelRequest")] = {answer};
            QVERIFY(run_job(job));
            QCOMPARE(job.subsequent_webs_error_count, count);
            QCOMPARE(job.op_result.success, answer.op_result.success);
            if (!answer.op_result.success) QCOMPARE(job.op_result.msg, answer.op_result.msg);
        }
    }

    void model_worker_gone_data() {
        QTest::addColumn<bool>("status_check");
        QTest::addColumn<bool>("found");
        QTest::newRow("first run, no worker") << false << false;
        QTest::newRow("first run, worker not ready") << false << true;
        QTest::newRow("status run, no worker") << true << false;
    }
    // Whether the worker is missing or not ready, the job must notice it from the lookup alone and
    // send no CreateModelRequest.
    void model_worker_gone() {
        // On the double: a worker lookup that finds no worker, or one not ready.
        QFETCH(bool, status_check);
        QFETCH(bool, found);
        vnt_test::ScopedManualClock clock;
        const CloudNodePtr node = node_with("i-a");
        if (found) {
            // A copy, so that only the looked-up node is not ready while the one bound to the
            // worksheet stays as it was. The job has to go by the lookup.
            auto not_ready = std::make_shared<CloudNode>(*node);
            not_ready->ready = false;
            worker->finder.found = not_ready;
        }
        CreateAndCheckModelThread job(nullptr, {.wsm = bound_wsm(node), .model_config = ModelConfig{}, .status_check = status_check,
                                                .success_msg = QStringLiteral("Started building model")});
        // A status run that finds the worker gone keeps the result it already had. The failure
        // planted here must therefore come out unchanged, where a first run writes its own
        // message.
        if (status_check) job.op_result = OPResult::fail(QStringLiteral("earlier failure"));
        QVERIFY(run_job(job));
        QVERIFY(!job.node_is_active);
        QCOMPARE(worker->request_count(QStringLiteral("CreateModelRequest")), 0);
        QVERIFY(!job.op_result.success);
        QCOMPARE(job.op_result.msg.value_or(QString()),
                 status_check ? QStringLiteral("earlier failure") : QStringLiteral("Ruzid Ivedur is no longer active. Will not check..."));
    }

    void model_registration_refused_data() {
        QTest::addColumn<QString>("model_dir");
        QTest::addColumn<QString>("msg");
        QTest::newRow("outside the models folder") << QStringLiteral("/home/ubuntu/exports/churn_1")
                                                   << QStringLiteral("Only a model folder of this Ruzid Ivedur can be registered");
        QTest::newRow("a parent folder step") << QStringLiteral("/home/ubuntu/models/../exports")
                                              << QStringLiteral("Only a model folder of this Ruzid Ivedur can be registered");
        // Only the beginning of the message is given; what follows depends on the worker, which is
        // why the test compares with startsWith.
        QTest::newRow("a model folder never built") << QStringLiteral("/home/ubuntu/models/never_built/1")
                                                    << QStringLiteral("This model cannot be registered: ");
    }
    void model_registration_refused() {
        // The real worker refuses; a registration that succeeds is in model_runs_follow_a_real_build.
        QFETCH(QString, model_dir);
        QFETCH(QString, msg);
        scope.reset();
        auto real = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager real_scope(real);
        auto wsm = std::make_shared<WorksheetManager>(agent);
        QVERIFY(vnt_test::load_on_worker(*wsm, "a,label\n1,x\n2,y\n").success);
        // Other tests may have registered models on the shared worker, so the folder is compared
        // with its earlier state instead of being expected empty. If it does not exist yet, both
        // lists are empty.
        const QStringList registry_before = QDir(agent_file(QStringLiteral(".vantora/registry"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        ModelConfig config;
        config.model_dir = model_dir;
        RegisterModelThread job(nullptr, {.wsm = wsm, .model_config = config, .success_msg = QStringLiteral("Registered")});
        QVERIFY(run_job(job));
        QVERIFY(!job.op_result.success);
        QVERIFY2(job.op_result.msg.value_or(QString()).startsWith(msg), qPrintable(job.op_result.msg.value_or(QString())));
        // The folder reached the worker exactly as given, so the refusal came from there and not
        // from a check made before sending.
        QCOMPARE(real->request_bodies(QStringLiteral("RegisterModelRequest")).value(0).value("model_dir").toString(), model_dir);
        // Nothing was added to the registry.
        QCOMPARE(QDir(agent_file(QStringLiteral(".vantora/registry"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), registry_before);
        wsm->delete_();
    }

    // ---- spreadsheet round trip ----------------------------------------------------------------------

    void xl_export_then_import() {
        QTemporaryDir dir;
        auto wsm = load_csv(vnt_test::fixture(QStringLiteral("xl_basic.csv")));
        QVERIFY(wsm);
        const QString out = dir.filePath(QStringLiteral("prep.xlsx"));
        XLExportThread export_job(nullptr, {.wsm = wsm, .export_file_path = out});
        // Both sampling values are taken from the worksheet at construction, with the technique in
        // lower case although load_csv set it as "All".
        QCOMPARE(export_job.sampling_technique, std::optional<QString>(QStringLiteral("all")));
        QCOMPARE(export_job.sample_size, std::optional<qint64>(50000));
        QVERIFY(run_job(export_job));
        QVERIFY2(export_job.op_result.success, qPrintable(export_job.op_result.msg.value_or(QString())));

        // Rename the city header and change one of the two Rome cells: a command and a warning.
        Zip z = Zip::read(out);
        QVERIFY(z.has(QStringLiteral("xl/worksheets/sheet1.xml")));
        // A reference into the archive object: the two edits change the part in place, and write()
        // then saves them with the rest under a new name.
        QByteArray& sheet = z[QStringLiteral("xl/worksheets/sheet1.xml")];
        // The column names stand in row 2 of the exported sheet, so C2 is the header of city and
        // C4 a data cell below it.
        QVERIFY(replace_inline_cell(sheet, QStringLiteral("C2"), QStringLiteral("town")));
        QVERIFY(replace_inline_cell(sheet, QStringLiteral("C4"), QStringLiteral("Milan")));
        const QString edited = dir.filePath(QStringLiteral("edited.xlsx"));
        QVERIFY(z.write(edited));

        XLImportThread import_job(nullptr, {.wsm = wsm, .import_file_path = edited});
        QVERIFY(run_job(import_job));
        QVERIFY2(import_job.op_result.success, qPrintable(import_job.op_result.msg.value_or(QString())));
        // A renamed header can be expressed as a command. The changed cell cannot: a replace rule
        // for Rome would hit both cells that hold it, so this edit comes back as a warning only.
        QCOMPARE(import_job.dp_content, std::optional<QString>(QStringLiteral("RENAME_COLUMN \"city\" TO \"town\"\n")));
        QVERIFY(import_job.dp_err_warning.value_or(QString()).contains(QStringLiteral("1 of the 2 cells holding 'Rome'")));

        // A file that is no workbook: the failure is the result, the texts are still stored.
        const QString bad = dir.filePath(QStringLiteral("bad.xlsx"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("id,city\n");
        f.close();
        XLImportThread bad_job(nullptr, {.wsm = wsm, .import_file_path = bad});
        QVERIFY(run_job(bad_job));
        QVERIFY(!bad_job.op_result.success);
        // Set but empty, not absent: a failed import still stores its texts, so a reader of
        // dp_content finds a value.
        QCOMPARE(bad_job.dp_content, std::optional<QString>(QString()));
    }

    void xl_model_workbook_data() {
        QTest::addColumn<QString>("node_name");
        QTest::addColumn<QString>("local_name");
        QTest::newRow("different names") << QStringLiteral("model.xlsx") << QStringLiteral("my model.xlsx");
        QTest::newRow("same name") << QStringLiteral("model.xlsx") << QStringLiteral("model.xlsx");
    }
    void xl_model_workbook() {
        // The workbook of a model the real worker built, fetched to the user's path over an older file.
        QFETCH(QString, node_name);
        QFETCH(QString, local_name);
        scope.reset();
        auto real = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager real_scope(real);
        const ModelConfig* model = built_model();
        QVERIFY(model);
        QTemporaryDir local;
        const QString xl_path = local.filePath(local_name);
        // An older file at the destination shows that the export replaces existing content;
        // read_xlsx below could not open these three letters.
        QFile old(xl_path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("OLD");
        old.close();

        XLModelThread job(nullptr, {.wsm = model_wsm, .model_conf_path = model->model_dir + QStringLiteral("/model.conf"),
                                    .xl_path = xl_path, .num_rows = 30, .success_msg = QStringLiteral("Exported model to Excel")});
        QVERIFY(run_job(job));
        QVERIFY2(job.op_result.success, qPrintable(job.op_result.msg.value_or(QString()) + job.op_result.details.value_or(QString())));
        QCOMPARE(real->download_calls.load(), 1);
        // The worker wrote the workbook under its own name; the user's file is replaced by it.
        const QJsonObject answer_body = real->request_bodies(QStringLiteral("XLModelRequest")).value(0);
        QCOMPARE(answer_body.value("xl_path").toString(), xl_path);
        QCOMPARE(answer_body.value("num_rows").toInt(), 30);
        // Ties the table to the code: the "same name" row covers that case only while the worker's
        // file name really is the one listed here.
        QCOMPARE(CoreDef::XL_MODEL_FILE_NAME, node_name);
        const XlsxTable sheet = read_xlsx(xl_path);
        QCOMPARE(sheet.row_count, qint64(30));
        QCOMPARE(sheet.columns.back().name, QStringLiteral("label_predicted"));
        // Only the destination is left in the folder.
        QCOMPARE(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{local_name});
    }

    // The workbook never replaces a pipe, a socket, a device or a link at the user's path: refused in words before
    // anything is fetched, and left as it was (run as root, a save onto /dev/null replaced the machine's device).
    void xl_model_workbook_refuses_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void xl_model_workbook_refuses_what_is_not_a_file() {
        QFETCH(QString, kind);
        QTemporaryDir local;
        const QString xl_path = local.filePath(QStringLiteral("model.xlsx"));
        // Some kinds cannot be created on each machine or by each user. The helper then returns
        // the reason and the row is skipped instead of failing.
        const QString why = vnt_test::make_special_file(kind, xl_path);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        scope.reset();
        auto real = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager real_scope(real);
        const ModelConfig* model = built_model();
        QVERIFY(model);
        // QDir::System is needed for pipes, sockets and devices, which entryList otherwise leaves
        // out. The same filter is used again after the run.
        const QStringList before = QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        XLModelThread job(nullptr, {.wsm = model_wsm, .model_conf_path = model->model_dir + QStringLiteral("/model.conf"),
                                    .xl_path = xl_path, .num_rows = 30, .error_msg = QStringLiteral("Could not export model to Excel")});
        QVERIFY(run_job(job));
        QVERIFY(!job.op_result.success);
        QCOMPARE(job.op_result.msg.value_or(QString()), QStringLiteral("Could not export model to Excel"));
        QVERIFY2(job.op_result.details.value_or(QString()).contains(vnt_test::refusal_of_special(kind, xl_path)),
                 qPrintable(job.op_result.details.value_or(QString())));
        // Nothing was fetched, so the refusal came before the transfer and not from a failed write
        // at its end.
        QCOMPARE(real->download_calls.load(), 0);
        QVERIFY(vnt_test::special_file_unchanged(kind, xl_path));
        QCOMPARE(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), before);
    }

    void model_folder_download_data() {
        QTest::addColumn<QString>("what");  // "folder", "conf" or "missing"
        QTest::addColumn<bool>("recursive");
        QTest::newRow("the whole model folder") << QStringLiteral("folder") << true;
        QTest::newRow("its conf alone") << QStringLiteral("conf") << false;
        QTest::newRow("a file the worker does not have") << QStringLiteral("missing") << false;
    }
    void model_folder_download() {
        // The files of a model the real worker built, fetched below a local folder without the worker's prefix.
        QFETCH(QString, what);
        QFETCH(bool, recursive);
        scope.reset();
        auto real = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager real_scope(real);
        const ModelConfig* model = built_model();
        QVERIFY(model);
        // The parent of the model folder. Cutting this much keeps the folder's own name in the
        // local path: for a model folder ending in /churn/1 the files arrive below 1/.
        const QString cut = model->model_dir.left(model->model_dir.lastIndexOf(u'/'));
        const QString node_path = what == QLatin1String("folder") ? model->model_dir
                                  : what == QLatin1String("conf") ? model->model_dir + QStringLiteral("/model.conf")
                                                                  : model->model_dir + QStringLiteral("/no such file.txt");
        QTemporaryDir local;
        DownloadFilesThread job(nullptr, {.wsm = model_wsm, .node_path_list = QStringList{node_path}, .client_dir = local.path(),
                                          .node_path_to_cut = cut, .recursive = recursive,
                                          .success_msg = QStringLiteral("Downloaded"), .error_msg = QStringLiteral("Could not download")});
        QVERIFY(run_job(job));
        QCOMPARE(real->download_calls.load(), 1);
        QStringList fetched;
        // Looks at what really landed on disk, at any depth and including hidden files, so an
        // extra file is noticed as much as a missing one.
        QDirIterator it(local.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) fetched << QDir(local.path()).relativeFilePath(it.next());
        fetched.sort();
        if (what == QLatin1String("missing")) {
            QVERIFY(!job.op_result.success);
            QCOMPARE(job.op_result.msg.value_or(QString()), QStringLiteral("Could not download"));
            QVERIFY(fetched.isEmpty());
            return;
        }
        QVERIFY2(job.op_result.success, qPrintable(job.op_result.details.value_or(QString())));
        // Each fetched file is the worker's own, byte for byte, at its path below the cut prefix.
        const QString version = model->model_dir.mid(cut.size() + 1);
        // The slash after the home path is skipped too, because agent_file adds its own.
        const QString worker_dir = agent_file(model->model_dir.mid(CoreDef::NODE_HOME_PATH.size() + 1));
        QStringList expected;
        if (recursive) {
            QDirIterator w(worker_dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (w.hasNext()) expected << version + QLatin1Char('/') + QDir(worker_dir).relativeFilePath(w.next());
        } else {
            expected << version + QStringLiteral("/model.conf");
        }
        expected.sort();
        // Guards the comparison below: with a wrong worker folder both lists could be empty and
        // would still be equal.
        QVERIFY(expected.size() >= 1);
        QCOMPARE(fetched, expected);
        for (const QString& rel : fetched) {
            // rel begins with the folder name, so cutting its length leaves the slash in place:
            // 1/model.conf becomes /model.conf and can be appended to the worker's folder.
            QFile mine(local.filePath(rel)), theirs(worker_dir + rel.mid(version.size()));
            QVERIFY(mine.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly));
            QVERIFY2(mine.readAll() == theirs.readAll(), qPrintable(rel));
        }
    }

    void xl_model_refused_touches_nothing_data() {
        QTest::addColumn<QString>("model_conf_path");
        QTest::addColumn<QString>("msg");
        QTest::newRow("no such model") << QStringLiteral("/home/ubuntu/models/never_built/1/model.conf")
                                       << QStringLiteral("No built model found for model.conf on this Ruzid Ivedur");
        QTest::newRow("a conf that is no model's") << QStringLiteral("m.conf")
                                                    << QStringLiteral("No built model found for m.conf on this Ruzid Ivedur");
    }
    void xl_model_refused_touches_nothing() {
        // The real worker refuses to build the workbook: nothing is downloaded, the user's file stays.
        QFETCH(QString, model_conf_path);
        QFETCH(QString, msg);
        scope.reset();
        auto real = std::make_shared<vnt_test::RecordingWorker>();
        vnt_test::ScopedApiManager real_scope(real);
        auto wsm = std::make_shared<WorksheetManager>(agent);
        QVERIFY(vnt_test::load_on_worker(*wsm, "a,label\n1,x\n2,y\n").success);
        QTemporaryDir local;
        const QString xl_path = local.filePath(QStringLiteral("model.xlsx"));
        QFile old(xl_path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("OLD");
        old.close();
        XLModelThread job(nullptr, {.wsm = wsm, .model_conf_path = model_conf_path, .xl_path = xl_path,
                                    .num_rows = 10, .error_msg = QStringLiteral("Could not export model to Excel")});
        QVERIFY(run_job(job));
        QVERIFY(!job.op_result.success);
        // The worker's sentence is the message here and not the job's error_msg, unlike the
        // malformed answer below, where the job has to fall back on its own wording.
        QCOMPARE(job.op_result.msg.value_or(QString()), msg);
        QCOMPARE(real->request_count(QStringLiteral("XLModelRequest")), 1);
        QCOMPARE(real->download_calls.load(), 0);
        QFile kept(xl_path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("OLD"));
        QCOMPARE(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"model.xlsx"});
        wsm->delete_();
    }

    void xl_model_malformed_answer_touches_nothing_data() {
        QTest::addColumn<QString>("node_xl_path");
        QTest::newRow("file missing on the worker") << QStringLiteral("/home/ubuntu/models/none.xlsx");
        // The last part of this path is "..", which names a folder and no file. It must not become
        // something to download or to move onto the user's path.
        QTest::newRow("worker names a parent folder") << QStringLiteral("/home/ubuntu/models/..");
    }
    void xl_model_malformed_answer_touches_nothing() {
        // On the double: a real worker always names the workbook it has just written.
        QFETCH(QString, node_xl_path);
        QTemporaryDir local;
        const QString xl_path = local.filePath(QStringLiteral("model.xlsx"));
        QFile old(xl_path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("OLD");
        old.close();
        // The answer claims success, so the job can only detect the problem from the path or from
        // the download that follows.
        worker->responses[QStringLiteral("XLModelRequest")] = ok_response({{"node_xl_path", node_xl_path}});
        // Bound to the real worker's node although the double answers the request, so a download
        // for the first row has a real home in which the file is missing.
        XLModelThread job(nullptr, {.wsm = bound_wsm(agent), .model_conf_path = QStringLiteral("m.conf"), .xl_path = xl_path,
                                    .num_rows = 10, .error_msg = QStringLiteral("Could not export model to Excel")});
        QVERIFY(run_job(job));
        QVERIFY(!job.op_result.success);
        QCOMPARE(job.op_result.msg.value_or(QString()), QStringLiteral("Could not export model to Excel"));
        QFile kept(xl_path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("OLD"));
        QCOMPARE(QDir(local.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"model.xlsx"});
    }

    void xl_path_split_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::newRow("worker path") << "/home/ubuntu/models/m_1/model.xlsx" << "/home/ubuntu/models/m_1" << "model.xlsx";
        // Both kinds of slash separate, whatever system the test runs on, and the last one
        // decides. In the mixed row the earlier slash stays in the folder untouched.
        QTest::newRow("backslashes") << "C:\\Users\\ana\\model.xlsx" << "C:\\Users\\ana" << "model.xlsx";
        QTest::newRow("mixed") << "C:\\Users/ana\\m.xlsx" << "C:\\Users/ana" << "m.xlsx";
        // Without a slash the colon separates, and it stays with the folder: D: plus m.xlsx, not D
        // plus m.xlsx.
        QTest::newRow("drive only") << "D:m.xlsx" << "D:" << "m.xlsx";
        QTest::newRow("name only") << "m.xlsx" << "" << "m.xlsx";
    }
    void xl_path_split() {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QCOMPARE(XLModelThread::split_folder_and_file(path), std::make_pair(folder, file));
    }

    // ---- quick pivot ---------------------------------------------------------------------------------

    void quick_pivot_matches_pandas_data() {
        QTest::addColumn<QString>("values");
        QTest::addColumn<QStringList>("index");
        QTest::addColumn<QString>("columns");  // empty: none
        // The method is the label the job understands and aggfunc the pandas name for the same
        // calculation. The rows also show that labels vary: AVERAGE and "Average value" both mean
        // the mean.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("aggfunc");
        QTest::newRow("Sum by Region, Year") << "Sales" << QStringList{"Region", "Year"} << "" << "Sum" << "sum";
        QTest::newRow("AVERAGE across Year labels") << "Sales" << QStringList{"Region"} << "Year" << "AVERAGE" << "mean";
        QTest::newRow("Average value of a widened int") << "Units" << QStringList{"Product", "Region"} << "" << "Average value" << "mean";
        QTest::newRow("Std. Dev.") << "Sales" << QStringList{"Region"} << "" << "Std. Dev." << "std";
        QTest::newRow("Variance across Product") << "Sales" << QStringList{"Year"} << "Product" << "Variance" << "var";
        QTest::newRow("Product") << "Units" << QStringList{"Region", "Year"} << "" << "Product" << "prod";
        QTest::newRow("Median across Region") << "Sales" << QStringList{"Year"} << "Region" << "Median" << "median";
        QTest::newRow("Min") << "Sales" << QStringList{"Product"} << "" << "Min" << "min";
        QTest::newRow("Max across Year") << "Units" << QStringList{"Region"} << "Year" << "Max" << "max";
    }
    void quick_pivot_matches_pandas() {
        QFETCH(QString, values);
        QFETCH(QStringList, index);
        QFETCH(QString, columns);
        QFETCH(QString, method);
        QFETCH(QString, aggfunc);
        const QString csv = vnt_test::fixture(QStringLiteral("pivot_sales.csv"));
        auto wsm = load_csv(csv);
        QVERIFY(wsm);
        // The table writes an empty text for "no column split"; the job expects an absent value
        // for that, so the two are converted here.
        std::optional<QString> column_name;
        if (!columns.isEmpty()) column_name = columns;
        QuickPivotThread job(nullptr, {.wsm = wsm, .value_column = values, .arr_index_col_name = index, .column_name = column_name,
                                       .summary_method = method, .success_msg = QStringLiteral("Quick pivot generated")});
        QVERIFY(run_job(job));
        QVERIFY2(job.op_result.success, qPrintable(job.op_result.details.value_or(QString())));
        QVERIFY(job.quick_pivot_df);

        // The same pivot by pandas, with the same renaming of its single value column.
        const QString script = QStringLiteral(
            "import sys, json, pandas as pd\n"
            "spec = json.loads(sys.argv[2])\n"
            "df = pd.read_csv(sys.argv[1])\n"
            "p = pd.pivot_table(df, values=spec['values'], index=spec['index'], columns=spec['columns'], aggfunc=spec['aggfunc'])\n"
            "p = p.reset_index()\n"
            "p.columns = [str(c) for c in p.columns]\n"
            "if spec['columns'] is None:\n"
            "    p = p.rename(columns={spec['values']: spec['method'] + ' of ' + spec['values']})\n"
            "sys.stdout.write(p.to_csv(index=False))\n");
        // An empty QJsonValue is written as null and read by Python as None, which makes pandas
        // pivot without a column split and the script apply its renaming.
        QJsonObject spec{{"values", values}, {"index", QJsonArray::fromStringList(index)}, {"aggfunc", aggfunc}, {"method", method},
                         {"columns", column_name ? QJsonValue(*column_name) : QJsonValue()}};
        QProcess py;
        // The script and its data are separate arguments with no shell in between, so quotes in
        // the JSON need no escaping.
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, csv, QString::fromUtf8(QJsonDocument(spec).toJson())});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(py, vnt_test::ms(60000)));
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        const QList<QStringList> expected = csv_rows(QString::fromUtf8(py.readAllStandardOutput()));
        const QList<QStringList> actual = csv_rows(job.quick_pivot_df->to_csv());
        QCOMPARE(actual.value(0), expected.value(0));  // the labels, as text, in pandas' order
        // Compared before the loop, which indexes the actual rows by the expected row numbers.
        QCOMPARE(actual.size(), expected.size());
        for (int r = 1; r < expected.size(); ++r) {
            QCOMPARE(actual[r].size(), expected[r].size());
            for (int c = 0; c < expected[r].size(); ++c) {
                const QString& e = expected[r][c];
                const QString& a = actual[r][c];
                bool e_num = false, a_num = false;
                const double ev = e.toDouble(&e_num), av = a.toDouble(&a_num);
                // Only value cells may differ by rounding; the group columns must match as text.
                // The tolerance is relative with a floor: 0.002 for a value of 2,000,000, but 1e-9
                // for 0.5. A blank cell is not a number and falls to the exact comparison, so a
                // missing combination must be blank on both sides.
                if (c >= index.size() && e_num && a_num)
                    QVERIFY2(std::fabs(ev - av) <= 1e-9 * std::max(1.0, std::fabs(ev)), qPrintable(QStringLiteral("%1 vs %2").arg(a, e)));
                else
                    QCOMPARE(a, e);
            }
        }
    }

    void quick_pivot_summary_data() {
        QTest::addColumn<QStringList>("index");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("summary");
        QTest::newRow("no column split") << QStringList{"Region", "Year"} << ""
                                         << "Quick pivot summary: \nColumn: None \nCells: Sum of Sales \nGroup by: ['Region', 'Year'] ";
        // The group list is written the way Python prints a list: single quotes normally, double
        // quotes around a name that contains a single one.
        QTest::newRow("column split, a name with a quote")
            << QStringList{"Bob's region"} << "Year" << "Quick pivot summary: \nColumn: Year \nCells: Sum of Sales \nGroup by: [\"Bob's region\"] ";
    }
    void quick_pivot_summary() {
        QFETCH(QStringList, index);
        QFETCH(QString, columns);
        QFETCH(QString, summary);
        auto wsm = std::make_shared<WorksheetManager>();
        // The data is put into the worksheet directly, with neither a file nor a worker involved.
        wsm->update_df(DataFrame::from_csv_text(QStringLiteral("Region,Bob's region,Year,Sales\nN,a,2021,1\nN,a,2022,2\nS,b,2021,3\n")));
        std::optional<QString> column_name;
        if (!columns.isEmpty()) column_name = columns;
        QuickPivotThread job(nullptr, {.wsm = wsm, .value_column = QStringLiteral("Sales"), .arr_index_col_name = index,
                                       .column_name = column_name, .summary_method = QStringLiteral("Sum")});
        QVERIFY(run_job(job));
        QVERIFY(job.op_result.success);
        QCOMPARE(job.quick_pivot_summary, std::optional<QString>(summary));
        // After the group columns comes either one column per year found in the data, here 2021
        // and 2022, or the single renamed value column.
        QStringList expected_columns = index;
        if (column_name)
            expected_columns << "2021" << "2022";
        else
            expected_columns << "Sum of Sales";
        QCOMPARE(job.quick_pivot_df->columns(), expected_columns);
    }

    void quick_pivot_unknown_method_data() {
        QTest::addColumn<QString>("method");
        // The accepted labels do not follow the pandas names: the mean is asked for as Average, so
        // Mean is as unknown as Count.
        QTest::newRow("Mean") << QStringLiteral("Mean");
        QTest::newRow("Count") << QStringLiteral("Count");
    }
    void quick_pivot_unknown_method() {
        QFETCH(QString, method);
        auto wsm = load_csv(vnt_test::fixture(QStringLiteral("pivot_sales.csv")));
        QVERIFY(wsm);
        QuickPivotThread job(nullptr, {.wsm = wsm, .value_column = QStringLiteral("Sales"), .arr_index_col_name = QStringList{"Region"},
                                       .column_name = std::nullopt, .summary_method = method,
                                       .error_msg = QStringLiteral("Could not generate quick pivot")});
        QVERIFY(run_job(job));
        QVERIFY(job.op_result.error);
        QCOMPARE(job.op_result.msg.value_or(QString()), QStringLiteral("Could not generate quick pivot"));
        QVERIFY(job.op_result.details.value_or(QString()).contains(QStringLiteral("Unknown Aggregation function for quick pivot: ") + method));
        // A failed pivot must leave both results empty, so that a reader cannot take a
        // half-finished table for a result.
        QVERIFY(!job.quick_pivot_df);
        QVERIFY(!job.quick_pivot_summary);
    }
};

// The include after this line brings in moc's output for the class. It has to come after the class
// definition, because Q_OBJECT is used in a source file here and not in a header.
VNT_TEST_MAIN(TestSheetJobsAnalytics)
#include "test_sheet_jobs_analytics.moc"
