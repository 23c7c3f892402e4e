// The worker session driven in-process through its request handler: loading all rows of a worker file, samples,
// the busy state and what is answered meanwhile, failed batches and the out-of-sync refusal, the same results as
// an in-process run, the worker-only kinds against stored pandas/numpy results, steps that write outside the
// frame never executed again, the frame's wire form, and the profile report.
#include "frame_dump.h"
#include "pg_fixture.h"
#include "special_files.h"
#include "step_cases.h"
#include "test_common.h"
#include "vantoracore/api_def_analytics.h"
#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/paths.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"
#include "worker/frame_wire.h"
#include "worker/session_server.h"
#include "worker_double.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <future>

using namespace vantoracore;
using vantoracore::worker::SessionServer;
using vantoracore::worker::WireMessage;
using vnt_test::dump;
using namespace vnt_test::cases;

// Qt Test slots build a SessionServer inside the test process and feed it message envelopes.
// Client wraps the server: send hands over an envelope and returns a future, call waits for it,
// and run, load, df and state turn the answer into results, frames or state objects. A successful
// run means only that the batch was taken, so tests follow it with wait_free before they judge the
// steps. Sessions belong to single tests, while the home folder, its files and the NodeHome
// setting are shared by all of them. Step is declared a metatype here because test data rows carry
// it through QVariant.
Q_DECLARE_METATYPE(vantoracore::Step)

namespace {

// Secrets are included, so a save or join step keeps the password its connection needs when the
// session turns the dictionary back into a step.
QJsonArray dicts(const std::vector<Step>& steps) {
    QJsonArray out;
    for (const Step& s : steps) out.append(s.to_dict(SecretPolicy::Include));
    return out;
}

// A session and the calls a client makes: each answer awaited (with a bound well under the suite's time-out).
class Client {
public:
    // The session is given the id "1", the same worker_id that send writes into its envelopes.
    // Hooks are on by default because the hold and release requests depend on them.
    explicit Client(const QString& home, const QString& tmp, bool test_hooks = true)
        : server(SessionServer::Options{home, tmp, QStringLiteral("1"), test_hooks}) {}

    std::future<WireMessage> send(const Request& r) { return send(r.type(), r.wire_body()); }
    // The promise sits in a shared_ptr because the answer may come long after send has returned,
    // and because a lambda holding a move-only promise could not be copied. It can be fulfilled
    // once only: a second answer to the same message would throw from set_value.
    std::future<WireMessage> send(const QString& type, const QJsonObject& body) {
        auto promise = std::make_shared<std::promise<WireMessage>>();
        std::future<WireMessage> f = promise->get_future();
        WireMessage m;
        // The counter is raised before use, so a client's messages carry the ids "1", "2", "3" and
        // so on, each unique within its session.
        m.envelope = QJsonObject{{QStringLiteral("id"), QString::number(++m_id)},
                                 {QStringLiteral("worker_id"), QStringLiteral("1")},
                                 {QStringLiteral("type"), type},
                                 {QStringLiteral("body"), body}};
        server.handle(std::move(m), [promise](WireMessage a) { promise->set_value(std::move(a)); });
        return f;
    }
    WireMessage call(const Request& r) { return wait(send(r)); }
    WireMessage call(const QString& type, const QJsonObject& body) { return wait(send(type, body)); }
    // A missing answer becomes an envelope with a failed op_result, so a stuck session shows up as
    // a failed check in the caller instead of hanging the suite. The future is taken by value, as
    // get may be called on it only once.
    static WireMessage wait(std::future<WireMessage> f) {
        if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            WireMessage none;
            none.envelope.insert(QStringLiteral("op_result"), OPResult::fail(QStringLiteral("no answer in 60 s")).to_json());
            return none;
        }
        return f.get();
    }
    // The op_result object is written out as JSON text again because from_json reads text. An
    // envelope without op_result is turned into an empty object first.
    static OPResult result(const WireMessage& m) {
        return OPResult::from_json(QString::fromUtf8(QJsonDocument(m.envelope.value(QStringLiteral("op_result")).toObject()).toJson()));
    }
    static QJsonObject body(const WireMessage& m) { return m.envelope.value(QStringLiteral("body")).toObject(); }

    // Reading the state has a side effect: the issues in the answer are not given again. A test
    // that wants them has to keep this object, or use wait_free, which gathers them.
    QJsonObject state() { return body(call(GetWSStateRequest())); }
    // Polls the state until the session is free; the last state, with the issues of every poll (a state
    // hands its issues over once, so a busy state read just as the run ended may carry them).
    QJsonObject wait_free() {
        // The loop gives up after 6000 polls with 10 ms pauses, which is at least a minute. It
        // then returns the last state with busy still true, so running out of polls is visible
        // only to a caller that looks at busy or at the steps.
        QJsonObject s;
        QJsonArray issues;
        for (int i = 0; i < 6000; ++i) {
            s = state();
            for (const QJsonValue& v : s.value(QStringLiteral("async_op_issues_json_list")).toArray()) issues.append(v);
            if (!s.value(QStringLiteral("busy")).toBool()) break;
            QThread::msleep(10);
        }
        // Replaces the last poll's own list with the gathered one. Without this, a failure handed
        // over in an earlier, still busy poll would be lost to the caller.
        s.insert(QStringLiteral("async_op_issues_json_list"), issues);
        return s;
    }
    // The frame's data comes as exactly one blob, and the answer's body describes its columns. On
    // failure or another number of blobs a default-built frame is returned, so callers notice
    // through the row count or the dump and do not see the message.
    DataFrame df(const QString& method = QStringLiteral("All"), std::optional<qint64> size = {}) {
        GetDFRequest r;
        r.sampling_method = method;
        r.sample_size_app = size;
        const WireMessage a = call(r);
        if (!result(a).success || a.blobs.size() != 1) return {};
        return worker::frame_from_blob(a.blobs[0], body(a));
    }
    // Returns as soon as the session has taken the batch; a step that fails later appears among
    // the state's issues and not in this result. first_new_step is an index into steps: a SAVE at
    // or after it is executed, an earlier one is only recorded, and with -1 no SAVE in the batch
    // is executed.
    OPResult run(const std::vector<Step>& steps, bool reset, int first_new_step = -1) {
        RunStepsRequest r;
        // Two forms of the same steps are filled in: this list with the secrets, and
        // step_dict_list with what to_dict gives by default. send passes on the request's
        // wire_body.
        r.wire_step_dict_list = dicts(steps);
        for (const Step& s : steps) r.step_dict_list.append(s.to_dict());
        r.reset_steps = reset;
        r.first_new_step = first_new_step;
        return result(call(r));
    }
    // Unlike run, the result covers the load itself: a missing file fails here, and after success
    // df can be read straight away without wait_free.
    OPResult load(ConnConfPtr conn) {
        LoadWSRequest r;
        r.conn_conf = std::move(conn);
        return result(call(r));
    }

    // Public so that a test can shut the session down and then go on sending through the same
    // client.
    SessionServer server;

private:
    int m_id = 0;
};

// The issues a state reports, as their messages.
QStringList issue_texts(const QJsonObject& state) {
    QStringList out;
    // Each issue is a string that itself holds a JSON result. One without a message still adds an
    // empty entry, so the list's size equals the number of issues.
    for (const QJsonValue& v : state.value(QStringLiteral("async_op_issues_json_list")).toArray())
        out << OPResult::from_json(v.toString()).msg.value_or(QString());
    return out;
}

// The first entry after a load is LOAD, so a session with n steps run on it gives n + 1 names.
QStringList step_kinds(const QJsonObject& state) {
    QStringList out;
    for (const QJsonValue& v : state.value(QStringLiteral("step_dict_list")).toArray())
        out << v.toObject().value(QStringLiteral("step_type")).toString();
    return out;
}

// Builds a frame straight from a query on this process's own engine, so the wire-form tests do not
// depend on a session or on a file being read.
DataFrame frame_of(const QString& sql) {
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions o;
    o.detect_widening = true;
    return engine_glbl().materialize(conn, SqlQuery{sql, {}}, o);
}

// Keeps what a worksheet sends: the secret-free body and the wire form.
class RecordingManager : public APIManager {
public:
    // Both members hold the latest request only; the next one overwrites them.
    QJsonObject body, wire_body;
    // Answers ok without passing the request on, so run_step_list_on_node completes with no worker
    // behind it and the connection details in the steps are never used.
    OPResult get_op_result(const Request& request, WebsClientPtr) override {
        body = request.body();
        wire_body = request.wire_body();
        return OPResult::ok();
    }
};

}  // namespace

class TestCoreSession : public QObject {
    Q_OBJECT

    QString m_home, m_tmp;
    QString m_rows_csv;  // worker path of a 25 000-row CSV

    // Turns a path as the worker names it into the real path under m_home. It relies on
    // NodeHome::set, so it gives the right place only once initTestCase has run.
    QString local(const QString& node_path) const { return NodeHome::to_local(node_path); }
    // Each call starts a session of its own, so busy states, failed batches and step lists do not
    // leak from one test into the next. Files in the home folder do stay.
    std::unique_ptr<Client> client() const { return std::make_unique<Client>(m_home, m_tmp); }

private Q_SLOTS:
    // Qt Test runs this before all other slots. The order inside matters: the home must exist and
    // be set before local can map the CSV's path to a place on disk.
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        m_home = QDir::homePath() + QStringLiteral("/worker-home");
        m_tmp = m_home + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(m_tmp));
        NodeHome::set(m_home);
        QByteArray csv = "id,grp,v\n";
        // Row i has id i, group b when i divides by 3 and a otherwise, and v = i % 7. Row 9, for
        // example, is "9,b,2". Later row counts are worked out from this pattern.
        for (int i = 0; i < 25000; ++i) csv += QByteArray::number(i) + (i % 3 ? ",a," : ",b,") + QByteArray::number(i % 7) + "\n";
        m_rows_csv = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/rows.csv");
        QVERIFY(!write_file(local(m_rows_csv), csv).isEmpty());
    }

    void load_all_rows_and_samples() {
        auto c = client();
        const OPResult r = c->load(std::make_shared<NodeFileConnConf>(m_rows_csv));
        QVERIFY2(r.success, qPrintable(r.msg.value_or(QString())));
        QCOMPARE(c->df().row_count(), qint64(25000));
        // Top takes rows from the start in file order. Ids begin at 0, so the hundredth row, index
        // 99, has the id 99.
        const DataFrame top = c->df(QStringLiteral("Top"), 100);
        QCOMPARE(top.row_count(), qint64(100));
        QCOMPARE(top.value_text(99, 0), QStringLiteral("99"));
        // The method is spelled in lower case here and has to be accepted as well. Only the count
        // is checked, since the rows picked may differ from run to run.
        QCOMPARE(c->df(QStringLiteral("random"), 50).row_count(), qint64(50));
        QCOMPARE(step_kinds(c->state()), list({"LOAD"}));

        // A path outside the worker's home and a missing file are read errors in our words.
        QVERIFY(!c->load(std::make_shared<NodeFileConnConf>(QStringLiteral("/etc/passwd"))).success);
        const OPResult missing = c->load(std::make_shared<NodeFileConnConf>(CoreDef::NODE_HOME_PATH + QStringLiteral("/none.csv")));
        QVERIFY(!missing.success);
        // The worksheet loaded before stays.
        QCOMPARE(c->df().row_count(), qint64(25000));
        // Unknown sampling names the problem.
        GetDFRequest bad;
        bad.sampling_method = QStringLiteral("Sideways");
        QVERIFY(!Client::result(c->call(bad)).success);
    }

    void busy_while_held_and_answers_meanwhile() {
        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(m_rows_csv)).success);
        // The hold makes the session busy without running a step, so the busy phase lasts until
        // the release and does not depend on timing.
        QVERIFY(Client::result(c->call(HoldBusyRequest())).success);
        QCOMPARE(c->state().value(QStringLiteral("busy")).toBool(), true);
        // Heartbeats and frame requests must not queue behind the work. If they did, these calls
        // would sit in wait until its time limit, because the release is sent only further down.
        QVERIFY(Client::result(c->call(HeartBeatRequest())).success);
        QCOMPARE(c->df(QStringLiteral("Top"), 10).row_count(), qint64(10));

        // A batch sent now is answered only when taken, after the hold.
        RunStepsRequest r;
        r.step_dict_list = dicts({step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[v] > 3"}})});
        // Sent without waiting: call would block here, as the answer cannot come before the
        // release that this same thread sends below.
        auto pending = c->send(r);
        // The future must still be open after 300 ms, which shows that the batch is neither taken
        // nor refused while the hold lasts.
        QCOMPARE(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        QVERIFY(Client::result(c->call(ReleaseHoldRequest())).success);
        QVERIFY(pending.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        QVERIFY(Client::result(pending.get()).success);
        const QJsonObject s = c->wait_free();
        QCOMPARE(s.value(QStringLiteral("busy")).toBool(), false);
        QCOMPARE(step_kinds(s), list({"LOAD", "RUN_FILTER"}));
        // 25 000 is 7 * 3571 + 3, so v = 0, 1 and 2 occur 3572 times each and v = 3 to 6 occur
        // 3571 times each. The filter v > 3 keeps three of the latter, 10 713 rows.
        QCOMPARE(c->df().row_count(), qint64(3 * 3571));  // v in {4, 5, 6}: ids 7k+4..7k+6 below 25 000
    }

    void published_frame_while_a_run_works() {
        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(m_rows_csv)).success);
        // The two-second sleep is the window for the checks below. It has to outlast the state,
        // heartbeat and frame calls, or they would meet the finished run with its five rows.
        const Step slow = step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code("import time\ndef f(df):\n    time.sleep(2)\n    return df.head(5)\n")},
                                                    {StepParam::CODE_BLOCK_IS_ENCODED, true}});
        QVERIFY(c->run({slow}, false).success);
        // While the code sleeps: busy, and GetDF gives the frame published before the run.
        QCOMPARE(c->state().value(QStringLiteral("busy")).toBool(), true);
        QVERIFY(Client::result(c->call(HeartBeatRequest())).success);
        QCOMPARE(c->df().row_count(), qint64(25000));
        QCOMPARE(step_kinds(c->wait_free()), list({"LOAD", "RUN_CODE"}));
        // Once the session is free, the new frame has replaced the old one: 5 rows from head(5)
        // instead of 25 000.
        QCOMPARE(c->df().row_count(), qint64(5));
    }

    void failed_batch_out_of_sync_and_reset() {
        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(m_rows_csv)).success);
        const Step keep = step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[v] == 1"}});
        // This step is well formed and fails only when executed, as the frame has no column named
        // nope. The batch is therefore accepted first and fails during the run.
        const Step bad = step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "nope"}, {StepParam::TO_COLUMN_NAME, "x"}});
        QVERIFY(c->run({keep, bad}, false).success);  // answered when taken
        const QJsonObject s = c->wait_free();
        // Frame and steps as before the batch, the failure reported once.
        QCOMPARE(step_kinds(s), list({"LOAD"}));
        // The filter in step 1 had already succeeded, yet all rows are back: a batch takes effect
        // as a whole or not at all.
        QCOMPARE(c->df().row_count(), qint64(25000));
        const QStringList issues = issue_texts(s);
        QCOMPARE(issues.size(), 1);
        // Steps are counted from 1 within the batch and LOAD is not counted, so the failing second
        // entry is reported as Step 2.
        QVERIFY2(issues[0].contains(QStringLiteral("Step 2")) && issues[0].contains(QStringLiteral("Column not found: nope")),
                 qPrintable(issues[0]));
        QVERIFY(issue_texts(c->state()).isEmpty());

        // After a failed batch the session refuses further batches, even one whose steps would
        // work, until a batch with reset_steps arrives. This refusal is the answer to the request
        // itself, not an issue in the state.
        const OPResult refused = c->run({keep}, false);
        QVERIFY(!refused.success);
        QCOMPARE(refused.msg.value_or(QString()), QStringLiteral("Steps on this Ruzid Ivedur are out of sync; all steps must be sent again"));

        // A batch arriving during a failing run is answered when taken: with the refusal.
        QVERIFY(c->run({keep}, true).success);
        QCOMPARE(step_kinds(c->wait_free()), list({"LOAD", "RUN_FILTER"}));
        // With the session held, both batches are waiting before either is taken. The release then
        // lets the first one run and fail before the second gets its turn.
        QVERIFY(Client::result(c->call(HoldBusyRequest())).success);
        RunStepsRequest failing, next;
        failing.step_dict_list = dicts({bad});
        next.step_dict_list = dicts({keep});
        auto first = c->send(failing);
        auto second = c->send(next);
        QVERIFY(Client::result(c->call(ReleaseHoldRequest())).success);
        // The first batch is answered with success although it fails: its answer is given when it
        // is taken, before the bad step runs. The second is taken after that failure, so its
        // answer is already the refusal.
        QVERIFY(Client::result(Client::wait(std::move(first))).success);
        QCOMPARE(Client::result(Client::wait(std::move(second))).msg.value_or(QString()),
                 QStringLiteral("Steps on this Ruzid Ivedur are out of sync; all steps must be sent again"));
        // Just one issue, from the batch that ran. The refused batch told its sender directly and
        // adds nothing to the state.
        QCOMPARE(issue_texts(c->wait_free()).size(), 1);

        // A reset batch ends the refusal and starts again from the loaded data. The sort that
        // follows is sent without a reset and is accepted, which shows that the session is in sync
        // again.
        QVERIFY(c->run({keep}, true).success);
        QCOMPARE(step_kinds(c->wait_free()), list({"LOAD", "RUN_FILTER"}));
        QVERIFY(c->run({step(StepType::SORT, {{StepParam::COLUMN_LIST, list({"id"})}, {StepParam::ASCENDING_LIST, QVariantList{false}}})},
                       false)
                    .success);
        QCOMPARE(step_kinds(c->wait_free()), list({"LOAD", "RUN_FILTER", "SORT"}));
        const DataFrame df = c->df();
        // v == 1 is one of the values that occur 3572 times. Its largest id is 7 * 3571 + 1 =
        // 24998, which the descending sort puts first.
        QCOMPARE(df.row_count(), qint64(3572));
        QCOMPARE(df.value_text(0, 0), QStringLiteral("24998"));
    }

    void same_result_as_in_process() {
        const QString csv_node = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/mixed.csv");
        const QString right_local = m_home + QStringLiteral("/data/right.csv");
        write_file(local(csv_node), mixed_csv());
        write_file(right_local, mixed_right_csv());
        // The right-hand file is named by its real path, not by a worker path. The session lives
        // in the same process, so both sides can open it and the same step list serves both.
        const std::vector<Step> steps = mixed_step_list(right_local);

        // The in-process worksheet has no node and is told to take all rows. With a sampled frame
        // on this side, the dumps could differ although the steps agree.
        WorksheetManager here(CloudNodePtr{}, [] {
            SamplingSettings all;
            all.change_with_sampling_technique(QStringLiteral("All"));
            return all;
        }());
        QVERIFY(here.load(LoadArgs{std::make_shared<LocalFileConnConf>(local(csv_node)), std::nullopt}).success);
        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(csv_node)).success);
        // Each prefix of the list, so every kind's own output is compared, not only the last frame.
        for (size_t n = 0; n < steps.size(); ++n) {
            // One step is added per round on both sides, each building on the frame left by the
            // rounds before. A difference therefore stops the test at the first step that causes
            // it.
            const std::vector<OPResult> results = here.run_step_list(RunArgs{{steps[n]}, false, false});
            QVERIFY2(results.at(0).success, qPrintable(step_type_name(steps[n].step_type) + u' ' + results[0].msg.value_or(QString())));
            QVERIFY(c->run({steps[n]}, false).success);
            const QJsonObject s = c->wait_free();
            QVERIFY2(issue_texts(s).isEmpty(), qPrintable(issue_texts(s).join(u'\n')));
            // The dumps hold column names, types and values, so a column that comes out with the
            // right values but another dtype fails as well.
            QCOMPARE(dump(c->df()), dump(here.ws()->df()));
        }
        QCOMPARE(step_kinds(c->state()).size(), qsizetype(steps.size() + 1));
    }

    void worker_only_kinds_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<Step>("kind");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("expected");  // stored from /usr/bin/python3 with numpy 1.24 / pandas 1.5

        // y lacks its third and sixth values, z its second and last. The last gap in z has no
        // known value after it, so it can only be filled by extending the curve: 50.27 after 38.
        const QString num = QStringLiteral("y,z,t\n1.0,3,x\n4.2,,y\n,7,\n15.8,12,x\n26.1,19,y\n,27,x\n50.3,38,\n64.9,,z\n");
        // The column list is empty, and still the rows below expect both y and z to be filled by
        // this one step.
        Step poly = step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "polynomial"}, {StepParam::COLUMN_LIST, QStringList()},
                                                    {StepParam::HANDLE_MISSING_CUSTOM_VALUE, ""}});
        // HANDLE_MISSING is not a worker-only kind by its type, so the step has to carry this
        // flag. The NODE_ kinds below are refused off a worker without it.
        poly.run_on_node = true;
        QTest::newRow("polynomial floats") << num << poly << "y"
                                           << list({"1.0", "4.2", "9.287999999999986", "15.8", "26.1", "36.811999999999976", "50.3", "64.9"});
        QTest::newRow("polynomial widened ints") << num << poly << "z"
                                                 << list({"3.0", "4.099999999999994", "7.0", "12.0", "19.0", "27.0", "38.0", "50.271428571428565"});
        const QString knn = QStringLiteral("a,b,t\n1,10,x\n2,20,y\n,30,\n4,40,x\n5,,y\n6,60,x\n7,70,\n,80,z\n");
        const Step infer = step(StepType::NODE_HANDLE_MISSING_INFER);
        // The gaps can be checked by hand. Five rows have both a and b; their a values 1, 2, 4, 6
        // and 7 average 4, which fills both gaps in a. Their b values 10, 20, 40, 60 and 70
        // average 40, which fills the gap in b.
        QTest::newRow("infer a") << knn << infer << "a" << list({"1.0", "2.0", "4.0", "4.0", "5.0", "6.0", "7.0", "4.0"});
        QTest::newRow("infer b") << knn << infer << "b" << list({"10.0", "20.0", "30.0", "40.0", "40.0", "60.0", "70.0", "80.0"});
        // Text gaps take the most frequent value: x occurs three times, y twice and z once, so
        // both gaps become x.
        QTest::newRow("infer text mode") << knn << infer << "t" << list({"x", "y", "x", "x", "y", "x", "x", "z"});
        // TABLE_NAME is the name under which the query sees the frame. The single trailing
        // semicolon is allowed; a second statement after it would be refused.
        const Step sql = step(StepType::NODE_RUN_SQL,
                              {{StepParam::CODE_BLOCK, Step::encode_code("SELECT grp, sum(v) AS v FROM sales GROUP BY grp ORDER BY grp;")},
                               {StepParam::TABLE_NAME, "sales"}});
        // The sums are a = 2 + 5 = 7, b = 1 + 3 = 4 and c = 4, in the order given by ORDER BY.
        QTest::newRow("sql") << QStringLiteral("grp,v\nb,1\na,2\nb,3\nc,4\na,5\n") << sql << "v" << list({"7", "4", "4"});
        // The right side of a join read from the worker's own files.
        const QString right = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/right_side.csv");
        write_file(NodeHome::to_local(right), "k,w\n2,x\n1,y\n3,z\n");
        const Step join = step(StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<NodeFileConnConf>(right)))},
                                                {StepParam::RIGHT_WS_UUID, "r"},
                                                {StepParam::LEFT_KEY_COLUMN_NAME, "k"},
                                                {StepParam::RIGHT_KEY_COLUMN_NAME, "k"},
                                                {StepParam::JOIN_TECHNIQUE, "left"},
                                                {StepParam::JOIN_SUFFIX_FOR_OVERLAP, "_r"},
                                                {StepParam::JOIN_SUMMARY_COLUMN, false}});
        // The right file lists its keys as 2, 1, 3, but the left frame's order 1, 2, 4 is kept,
        // giving y and x. Key 4 has no partner and reads as empty text; key 3 exists only on the
        // right and is dropped.
        QTest::newRow("join of a worker file") << QStringLiteral("k,v\n1,a\n2,b\n4,c\n") << join << "w" << list({"y", "x", ""});
    }

    void worker_only_kinds() {
        QFETCH(QString, csv);
        QFETCH(Step, kind);
        QFETCH(QString, column);
        QFETCH(QStringList, expected);
        // The row's tag becomes the file name with spaces turned into underscores, so "infer a"
        // reads infer_a.csv and no row overwrites another's input.
        const QString node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') + QStringLiteral(".csv");
        write_file(local(node_path), csv.toUtf8());
        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(node_path)).success);
        QVERIFY(c->run({kind}, false).success);
        const QJsonObject s = c->wait_free();
        QVERIFY2(issue_texts(s).isEmpty(), qPrintable(issue_texts(s).join(u'\n')));
        const DataFrame df = c->df();
        const int col = df.column_index(column);
        QVERIFY(col >= 0);
        QCOMPARE(df.row_count(), qint64(expected.size()));
        for (qint64 r = 0; r < df.row_count(); ++r) {
            const QString got = df.value_text(r, col), want = expected[r];
            bool a = false, b = false;
            const double gd = got.toDouble(&a), wd = want.toDouble(&b);
            // Numbers are compared within a relative 1e-9, but never tighter than an absolute
            // 1e-9, because the last digits of a fit may vary between numeric libraries. This also
            // lets "7" match "7.0". Text and empty values do not parse as numbers and must match
            // exactly.
            if (a && b) QVERIFY2(std::abs(gd - wd) <= 1e-9 * std::max(1.0, std::abs(wd)), qPrintable(got + u' ' + want));
            else QCOMPARE(got, want);
        }
        // Off a worker the same step is refused.
        StepContext here;
        QCOMPARE(StepEngine::apply(df, kind, here).op_result.msg.value_or(QString()), StepEngine::NODE_ONLY_MSG);
    }

    void sql_statement_refused() {
        const QString node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/small.csv");
        write_file(local(node_path), "a\n1\n2\n");
        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(node_path)).success);
        // Three ways to do more than read the frame: changing a table, writing a file through
        // COPY, and adding a second statement after a harmless first one.
        for (const char* text : {"DELETE FROM t", "COPY t TO '/tmp/x.csv'", "SELECT 1; SELECT 2"}) {
            // Each round is sent as a reset batch, because the round before has failed and a plain
            // batch would be turned away as out of sync before its SQL was looked at.
            QVERIFY(c->run({step(StepType::NODE_RUN_SQL, {{StepParam::CODE_BLOCK, Step::encode_code(QString::fromUtf8(text))}, {StepParam::TABLE_NAME, "t"}})},
                           true)
                        .success);
            const QStringList issues = issue_texts(c->wait_free());
            QVERIFY2(issues.size() == 1 && issues[0].startsWith(QStringLiteral("Step 1 (")), qPrintable(issues.join(u'\n')));
            // Both rows are still there: a refused statement leaves the loaded frame as it was.
            QCOMPARE(c->df().row_count(), qint64(2));
        }
    }

    void writes_never_replayed() {
        // A real PostgreSQL database, so the check on the saved rows asks the server itself and
        // does not rely on what the session reports.
        vnt_test::PgFixture pg;
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        const QString node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/save_src.csv");
        write_file(local(node_path), "k,v\n1,a\n2,b\n3,c\n4,d\n");
        const QString saved_node = CoreDef::NODE_HOME_PATH + QStringLiteral("/out/saved.csv");
        QDir().mkpath(local(CoreDef::NODE_HOME_PATH + QStringLiteral("/out")));
        auto table = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        table->host = pg.host();
        table->port = pg.port();
        table->database = pg.database();
        table->user = pg.user();
        table->password = pg.password();
        table->target_table_name = QStringLiteral("saved_rows");
        const Step save_file = step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<NodeFileConnConf>(saved_node)))}});
        const Step save_table = step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(table))}});
        // Keeps k = 3 and 4 only. A SAVE wrongly repeated after this filter would write two rows,
        // which is what makes it visible in the file and in the table.
        const Step drop_two = step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[k] > 2"}});

        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(node_path)).success);
        // Issued by the user: both writes run.
        QVERIFY(c->run({save_file, save_table}, false, 0).success);
        QVERIFY2(issue_texts(c->wait_free()).isEmpty(), qPrintable(issue_texts(c->state()).join(u'\n')));
        // The file's content after the one intended write. Every later comparison with it would
        // fail if any SAVE had run again on a filtered frame.
        const QByteArray bytes = file_bytes(local(saved_node));
        QCOMPARE(bytes, QByteArray("k,v\n1,a\n2,b\n3,c\n4,d\n"));
        QCOMPARE(pg.scalar(QStringLiteral("SELECT count(*) FROM saved_rows")).toLongLong(), 4LL);
        // The steps come back without the password.
        QVERIFY(!QJsonDocument(c->state().value(QStringLiteral("step_dict_list")).toArray()).toJson().contains(pg.password().toUtf8()));

        // A reset batch with a filter before the writes, and writes before the first new step: none executed.
        QVERIFY(c->run({drop_two, save_file, save_table}, true).success);
        QJsonObject s = c->wait_free();
        QVERIFY2(issue_texts(s).isEmpty(), qPrintable(issue_texts(s).join(u'\n')));
        // The skipped writes still appear in the step list: only their effect is left out, so the
        // session's list stays the same as the sender's.
        QCOMPARE(step_kinds(s), list({"LOAD", "RUN_FILTER", "SAVE", "SAVE"}));
        QVERIFY(c->run({save_file, drop_two}, false, 1).success);
        QVERIFY(issue_texts(c->wait_free()).isEmpty());
        // The file is compared byte for byte and the table by its count. A repeated save of the
        // two filtered rows would leave 2 rows if it replaced the table and 6 if it appended to
        // it.
        QCOMPARE(file_bytes(local(saved_node)), bytes);
        QCOMPARE(pg.scalar(QStringLiteral("SELECT count(*) FROM saved_rows")).toLongLong(), 4LL);

        // The saved table read back on the worker.
        {
            auto c2 = client();
            // A clone is changed so that table, which the save steps still share, keeps its own
            // settings. clone returns the base type, hence the cast.
            auto query = std::static_pointer_cast<RelationalConnConf>(table->clone());
            query->sql_query = QStringLiteral("SELECT k, v FROM saved_rows ORDER BY k;");
            const OPResult loaded = c2->load(query);
            QVERIFY2(loaded.success, qPrintable(loaded.msg.value_or(QString()) + u' ' + loaded.details.value_or(QString())));
            // The round trip through the database keeps k as int64 and v as text, along with the
            // order asked for in the query.
            QCOMPARE(dump(c2->df()), QStringLiteral("k:int64 | v:object\n1 | a\n2 | b\n3 | c\n4 | d"));
            auto wrong = std::static_pointer_cast<RelationalConnConf>(query->clone());
            wrong->password = QStringLiteral("not-the-password");
            const OPResult refused = c2->load(wrong);
            QVERIFY(!refused.success);
            // The password must not turn up in the message or in the details, since both are meant
            // for the user to read.
            QVERIFY(!(refused.msg.value_or(QString()) + refused.details.value_or(QString())).contains(QStringLiteral("not-the-password")));
        }

        // An export reads the source again, replays the steps without their writes, and saves its own target.
        const QString export_node = CoreDef::NODE_HOME_PATH + QStringLiteral("/out/export.csv");
        // Sent by type name with a hand-built body. The source and the steps come with the
        // request, so the result does not depend on the filtered frame this session currently
        // holds.
        const OPResult exported = Client::result(c->call(
            QStringLiteral("ExportDataRequest"),
            {{QStringLiteral("source_conn_conf"), NodeFileConnConf(node_path).to_dict(SecretPolicy::Include)},
             {QStringLiteral("conn_conf"), NodeFileConnConf(export_node).to_dict(SecretPolicy::Include)},
             {QStringLiteral("step_dict_list"), dicts({save_file, drop_two, save_table})}}));
        QVERIFY2(exported.success, qPrintable(exported.msg.value_or(QString())));
        // The filter stands between the two saves and is applied, while the saves around it are
        // passed over, so only the rows with k above 2 reach the export's own target.
        QCOMPARE(file_bytes(local(export_node)), QByteArray("k,v\n3,c\n4,d\n"));
        QCOMPARE(file_bytes(local(saved_node)), bytes);
        QCOMPARE(pg.scalar(QStringLiteral("SELECT count(*) FROM saved_rows")).toLongLong(), 4LL);

        // The worksheet's own export (no source given) replays its step list the same way.
        const auto export_to = [&](const QString& node_target) {
            // Without source_conn_conf and step_dict_list, the session falls back on its own
            // source and on the steps it has recorded, which by now include several SAVE steps.
            return Client::result(c->call(QStringLiteral("ExportDataRequest"),
                                          {{QStringLiteral("conn_conf"), NodeFileConnConf(node_target).to_dict(SecretPolicy::Include)}}));
        };
        QVERIFY(export_to(CoreDef::NODE_HOME_PATH + QStringLiteral("/out/own.parquet")).success);
        QVERIFY(QFileInfo::exists(local(CoreDef::NODE_HOME_PATH + QStringLiteral("/out/own.parquet"))));
        QCOMPARE(file_bytes(local(saved_node)), bytes);
        QCOMPARE(pg.scalar(QStringLiteral("SELECT count(*) FROM saved_rows")).toLongLong(), 4LL);
        // A target outside the home is refused.
        QVERIFY(!export_to(QStringLiteral("/home/ubuntu/../escape.csv")).success);
    }

    void batches_sent_to_a_worker_data() {
        QTest::addColumn<bool>("user_issued");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("undo_redo");
        QTest::addColumn<int>("first_new_step");
        // Only steps that the user has just issued count as new from index 0. A resend, a reset
        // and an undo or redo give -1, even with user_issued true, because their writes have been
        // carried out before.
        QTest::newRow("issued by the user") << true << false << false << 0;
        QTest::newRow("resend") << false << false << false << -1;
        QTest::newRow("reset") << true << true << false << -1;
        QTest::newRow("undo or redo") << true << false << true << -1;
    }

    void batches_sent_to_a_worker() {
        QFETCH(bool, user_issued);
        QFETCH(bool, reset);
        QFETCH(bool, undo_redo);
        QFETCH(int, first_new_step);
        auto recorder = std::make_shared<RecordingManager>();
        // Puts the recorder in place of the API manager for the length of this test, so the
        // request built by the worksheet ends up there.
        vnt_test::ScopedApiManager scoped(recorder);
        WorksheetManager wsm(vnt_test::make_test_node());
        vnt_test::bind_test_worker(wsm, wsm.node());
        auto table = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        table->host = QStringLiteral("127.0.0.1");
        table->database = QStringLiteral("db");
        // A marker string that occurs nowhere else in the request, so finding or not finding it in
        // the JSON text settles which form carries the password.
        table->password = QStringLiteral("s3cr3t-pw");
        table->target_table_name = QStringLiteral("t");
        RunArgs args;
        args.step_list = {step(StepType::SORT, {{StepParam::COLUMN_LIST, list({"a"})}}),
                          step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(table))}})};
        args.user_issued = user_issued;
        args.reset_steps = reset;
        args.is_undo_redo = undo_redo;
        args.replace_earlier_sorts = true;
        QVERIFY(wsm.run_step_list_on_node(args).success);
        QCOMPARE(recorder->body.value(QStringLiteral("first_new_step")).toInt(), first_new_step);
        QCOMPARE(recorder->body.value(QStringLiteral("replace_earlier_sorts")).toBool(), true);
        QCOMPARE(recorder->body.value(QStringLiteral("reset_steps")).toBool(), reset);
        // The password goes only in the wire form.
        QVERIFY(!QJsonDocument(recorder->body).toJson().contains("s3cr3t-pw"));
        QVERIFY(QJsonDocument(recorder->wire_body).toJson().contains("s3cr3t-pw"));
        // Reads the wire form back into steps, as a receiver would. The password has to survive
        // this way too, or the worker could not open the database for the save.
        const std::vector<Step> back = wsm.get_steps_from_dict(recorder->wire_body.value(QStringLiteral("step_dict_list")).toArray());
        QCOMPARE(back.size(), size_t(2));
        QCOMPARE(std::dynamic_pointer_cast<RelationalConnConf>(back[1].conn_conf())->password, QStringLiteral("s3cr3t-pw"));
    }

    void frame_wire_round_trip_data() {
        QTest::addColumn<QString>("sql");
        // The missing value decides how an integer column is represented, so the same kind is
        // tested with a gap in a wider and in a narrow integer type.
        QTest::newRow("ints with missing") << "SELECT * FROM (VALUES (1, 5::TINYINT), (NULL, 6::TINYINT), (3, NULL)) t(a, b)";
        QTest::newRow("bools with missing") << "SELECT * FROM (VALUES (true, true), (NULL, false), (false, true)) t(a, b)";
        // The first column holds midnights only, the second has a time of day with a fraction of a
        // second. The two must still read as they did before the trip.
        QTest::newRow("date-only and naive") << "SELECT * FROM (VALUES (TIMESTAMP '2024-01-02', TIMESTAMP '2024-01-02 10:11:12.5'), "
                                               "(NULL, NULL), (TIMESTAMP '1999-12-31', TIMESTAMP '1970-01-01')) t(d, ts)";
        QTest::newRow("utc") << "SELECT * FROM (VALUES (TIMESTAMPTZ '2024-03-04 05:06:07+00'), (NULL), (TIMESTAMPTZ '2000-01-01 00:00:00+00')) t(u)";
        // Empty text next to a missing value, quotes, a comma, a line break and letters outside
        // ASCII. 3e38 lies close to the upper limit of a 32-bit float.
        QTest::newRow("texts") << "SELECT * FROM (VALUES ('ü名 \"q\", x', 1.5::FLOAT), ('', NULL), (NULL, -2.25::FLOAT), ('line\nbreak', 3e38::FLOAT)) t(s, f)";
        // 9007199254740993 is 2^53 + 1 and would lose its last digit on a detour through a double.
        // 18446744073709551615 is 2^64 - 1 and does not fit a signed 64-bit integer.
        QTest::newRow("unsigned and doubles") << "SELECT * FROM (VALUES (255::UTINYINT, 1e300, 9007199254740993::UBIGINT), "
                                                "(0::UTINYINT, -0.1, 18446744073709551615::UBIGINT)) t(u8, d, u64)";
        // rowid is also DuckDB's name for its own row number column, and the other name contains a
        // double quote that must be escaped in SQL. The descending order has to survive, although
        // nothing in the file's reading may sort by it.
        QTest::newRow("odd names and order") << "SELECT i AS \"rowid\", i * 7 % 5 AS \"a\"\"b\" FROM range(0, 2000) r(i) ORDER BY i DESC";
        // Wider than a statement's batch of columns, every kind in turn, read back without a cast of each.
        QStringList wide;
        const QStringList kinds = {"i * %1 - 7", "(i + %1) / 4.0", "'t' || (i + %1)", "TIMESTAMP '2021-03-04' + INTERVAL (i + %1) HOUR",
                                   "(i + %1) % 2 = 0", "CASE WHEN i = 1 THEN NULL ELSE i + %1 END", "DATE '2020-01-01' + (i + %1)::INTEGER",
                                   "((i + %1) % 200)::UTINYINT"};
        // Both values go in with a single arg call, so text put in for the first is not searched
        // for place marks again. Column 12, for example, takes kind 12 % 8 = 4 and becomes "(i +
        // 12) % 2 = 0 AS c12".
        for (int c = 0; c < 1200; ++c) wide << QStringLiteral("%1 AS c%2").arg(kinds[c % kinds.size()].arg(c), QString::number(c));
        QTest::newRow("wide, every kind") << QStringLiteral("SELECT %1 FROM range(0, 3) r(i)").arg(wide.join(QStringLiteral(", ")));
    }

    void frame_wire_round_trip() {
        QFETCH(QString, sql);
        const DataFrame df = frame_of(sql);
        QJsonObject meta;
        const Blob blob = worker::frame_to_blob(df, m_tmp, &meta);
        // The meta is written to JSON text and parsed again, as it would be on a real connection.
        // Anything that JSON cannot carry would be lost here and show up in the dump.
        const DataFrame back = worker::frame_from_blob(blob, QJsonDocument::fromJson(QJsonDocument(meta).toJson()).object());
        QCOMPARE(dump(back), dump(df));
        // The file goes with the last copy of the blob.
        const QString path = blob.path;
        // blob is still in scope here, so the file must exist; reading a frame from it does not
        // use it up.
        QVERIFY(QFileInfo::exists(path));
    }

    void frame_wire_refuses_a_mismatch() {
        const DataFrame df = frame_of(QStringLiteral("SELECT 1 AS a, 'x' AS b"));
        QJsonObject meta;
        Blob blob = worker::frame_to_blob(df, m_tmp, &meta);
        QJsonObject renamed = meta;
        QJsonArray cols = renamed.value(QStringLiteral("columns")).toArray();
        // Qt's JSON types are values: cols[0] gives a copy. The changed column has to be put back
        // into the array and the array back into the object, or the meta would stay as it was.
        QJsonObject first = cols[0].toObject();
        first.insert(QStringLiteral("name"), QStringLiteral("z"));
        cols[0] = first;
        renamed.insert(QStringLiteral("columns"), cols);
        QVERIFY_THROWS_EXCEPTION(CoreError, worker::frame_from_blob(blob, renamed));
        Blob damaged = blob;
        // Path, size and meta stay correct and only the checksum belongs to other data, so the
        // refusal can come from nothing but the digest check.
        damaged.sha256 = QCryptographicHash::hash("other", QCryptographicHash::Sha256);
        QVERIFY_THROWS_EXCEPTION(CoreError, worker::frame_from_blob(damaged, meta));
    }

    // A column the Parquet file nests is refused, whatever the meta claims (a cast would make text of it).
    void frame_wire_refuses_a_nested_column() {
        const QString path = m_tmp + QStringLiteral("/nested.parquet");
        {
            ConnLease conn = engine_glbl().connect();
            // The struct literal makes s a nested column in the file, next to a plain integer
            // column. The inner block gives the connection back before the file is read.
            conn.execute(SqlQuery{QStringLiteral("COPY (SELECT {'x': 1, 'y': 'b'} AS s, 2::BIGINT AS n) TO %1 (FORMAT parquet)").arg(sql::literal(path)), {}});
        }
        // The blob is put together by hand and its checksum is left unset. The flat file below is
        // read with it unset too, so that is not what causes the refusal.
        Blob blob;
        blob.name = QStringLiteral("df");
        blob.path = path;
        blob.size = QFileInfo(path).size();
        const auto column = [](const QString& name, const QString& type, const QString& dtype) {
            return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("sql_type"), type}, {QStringLiteral("dtype_name"), dtype},
                               {QStringLiteral("widened"), false}};
        };
        // Claims that s is plain text. The reader has to compare this with the file's actual
        // column type and must not simply cast to it.
        const QJsonObject meta{{QStringLiteral("columns"), QJsonArray{column(QStringLiteral("s"), QStringLiteral("VARCHAR"), QStringLiteral("object")),
                                                                      column(QStringLiteral("n"), QStringLiteral("BIGINT"), QStringLiteral("int64"))}},
                               {QStringLiteral("row_count"), 1}};
        QVERIFY_THROWS_EXCEPTION(CoreError, worker::frame_from_blob(blob, meta));
        // The same file with its columns told as they are (no nested one) reads.
        const QString flat = m_tmp + QStringLiteral("/flat.parquet");
        {
            ConnLease conn = engine_glbl().connect();
            conn.execute(SqlQuery{QStringLiteral("COPY (SELECT 'b' AS s, 2::BIGINT AS n) TO %1 (FORMAT parquet)").arg(sql::literal(flat)), {}});
        }
        blob.path = flat;
        // Only the path and the size change; the meta is the same as before. The nested column is
        // therefore the one thing that separates the refused file from the accepted one.
        blob.size = QFileInfo(flat).size();
        const DataFrame back = worker::frame_from_blob(blob, meta);
        QCOMPARE(back.row_count(), qint64(1));
        QCOMPARE(back.columns(), (QStringList{QStringLiteral("s"), QStringLiteral("n")}));
        QCOMPARE(back.dtype_name(1), QStringLiteral("int64"));
    }

    void profile_escapes_names_and_values() {
        const QString node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/hostile.csv");
        // Markup is placed in a column name and in a value, as both end up in the report. The CSV
        // quotes around them are removed by the reader and are not part of the name or the value.
        write_file(local(node_path), "\"<script>alert(1)</script>\",n\n\"<img src=x onerror=alert('v')>\",1\nplain & simple,2\n");
        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(node_path)).success);
        CreateProfileRequest r;
        r.profile_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.profile_title = QStringLiteral("\"Q&A\" <b>bold</b>");
        r.compare_to_original = true;
        const WireMessage a = c->call(r);
        QVERIFY2(Client::result(a).success, qPrintable(Client::result(a).msg.value_or(QString())));
        // The answer names the report by its worker path, while the test opens the same file
        // through its real path under m_home.
        QCOMPARE(Client::body(a).value(QStringLiteral("profile_path")).toString(),
                 CoreDef::NODE_HOME_PATH + QStringLiteral("/.vantora/profiles/") + r.profile_uuid + QStringLiteral(".html"));
        const QString html = QString::fromUtf8(file_bytes(m_home + QStringLiteral("/.vantora/profiles/") + r.profile_uuid + QStringLiteral(".html")));
        QVERIFY(html.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
        QVERIFY(html.contains(QStringLiteral("&lt;img src=x onerror=alert(&#39;v&#39;)&gt;")));
        QVERIFY(html.contains(QStringLiteral("&quot;Q&amp;A&quot; &lt;b&gt;bold&lt;/b&gt;")));
        QVERIFY(html.contains(QStringLiteral("plain &amp; simple")));
        // Finding the escaped form is not enough, as a raw copy might stand elsewhere in the page.
        // This also means the report itself must do without script and img tags.
        QVERIFY(!html.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
        QVERIFY(!html.contains(QStringLiteral("<img"), Qt::CaseInsensitive));
        QVERIFY(!html.contains(QStringLiteral("<b>")));

        CreateProfileRequest bad = r;
        // The id becomes part of the file name, so one with path parts would lead out of the
        // profiles folder. It has to be refused even though the rest of the request is the one
        // that has just worked.
        bad.profile_uuid = QStringLiteral("../../x");
        QVERIFY(!Client::result(c->call(bad)).success);
    }

    // A pipe, a socket, a device or a link where the report goes: the worker answers why, in words, and leaves it as
    // it was (the report's rename would replace it).
    void profile_never_replaces_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void profile_never_replaces_what_is_not_a_file() {
        QFETCH(QString, kind);
        const QString node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/profiled.csv");
        write_file(local(node_path), "a,b\n1,x\n2,y\n");
        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(node_path)).success);
        CreateProfileRequest r;
        r.profile_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.profile_title = QStringLiteral("Refused");
        // The id is made by the client, so the report's path is known before the request is sent
        // and the special file can be put there first.
        const QString report = m_home + QStringLiteral("/.vantora/profiles/") + r.profile_uuid + QStringLiteral(".html");
        // The folder is made here because the worker has not yet written a report for this
        // session, and the special file needs a place to stand in.
        QVERIFY(QDir().mkpath(QFileInfo(report).path()));
        const QString why = vnt_test::make_special_file(kind, report);
        // Where this system or user cannot create the kind of file, the row is skipped with the
        // reason instead of counting as a failure.
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const OPResult result = Client::result(c->call(r));
        QVERIFY(!result.success);
        QCOMPARE(result.msg.value_or(QString()), QStringLiteral("Could not write the profile report"));
        // The message is the same for every kind; the details name the particular obstacle, so
        // they are compared with a text made for this kind and path.
        QCOMPARE(result.details.value_or(QString()), vnt_test::refusal_of_special(kind, report));
        QVERIFY(vnt_test::special_file_unchanged(kind, report));
    }

    void code_tests_and_later_requests() {
        const QString node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data/code.csv");
        write_file(local(node_path), "a,b\n1,x\n2,y\n3,z\n");
        auto c = client();
        QVERIFY(c->load(std::make_shared<NodeFileConnConf>(node_path)).success);
        struct Case {
            bool is_sql;
            QString code, csv;
        };
        // The second query matches no row and must still give the header line. The Python function
        // is called t here and f in another test, so its name is not fixed.
        const Case cases[] = {
            {true, QStringLiteral("SELECT max(a) AS m, count(*) AS n FROM df"), QStringLiteral("m,n\n3,3\n")},
            {true, QStringLiteral("SELECT * FROM df WHERE a > 10"), QStringLiteral("a,b\n")},
            {false, QStringLiteral("def t(df):\n    print('hi')\n    return df[df['a'] > 1]\n"), QStringLiteral("a,b\n2,y\n3,z\n")},
        };
        for (const Case& k : cases) {
            TestCodeRequest r;
            r.is_sql = k.is_sql;
            r.code_block_encoded = Step::encode_code(k.code);
            const WireMessage a = c->call(r);
            QVERIFY2(Client::result(a).success, qPrintable(Client::result(a).msg.value_or(QString())));
            // The result travels as CSV in base64. Line ends are brought to a single newline
            // before comparing, because the writer may use the two-character form.
            QString csv = QString::fromUtf8(QByteArray::fromBase64(Client::body(a).value(QStringLiteral("test_result_csv_b")).toString().toLatin1()));
            QCOMPARE(csv.replace(QStringLiteral("\r\n"), QStringLiteral("\n")), k.csv);
            // What the code prints comes back in a field of its own and is not mixed into the CSV
            // result.
            if (!k.is_sql) QVERIFY(Client::body(a).value(QStringLiteral("console")).toString().contains(QStringLiteral("hi")));
        }
        TestCodeRequest refused;
        refused.is_sql = true;
        // Test code follows the same rule as a SQL step: only statements that read are accepted.
        refused.code_block_encoded = Step::encode_code(QStringLiteral("DELETE FROM df"));
        QVERIFY(!Client::result(c->call(refused)).success);

        // Code export is answered by the session itself; a request without an export name is refused in words.
        GenerateCodeRequest unnamed;
        unnamed.engine = QStringLiteral("PANDAS");
        unnamed.worksheet_name = QStringLiteral("ws");
        const OPResult r = Client::result(c->call(unnamed));
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("Export name may use letters, digits, '_', '.' and '-' (at most 64)"));

        // The busy hook exists only for sessions started with test hooks.
        Client plain(m_home, m_tmp, false);
        QCOMPARE(Client::result(plain.call(HoldBusyRequest())).error_code, std::optional<OPResultErrorCode>(OPResultErrorCode::PROTOCOL));
        QCOMPARE(plain.state().value(QStringLiteral("busy")).toBool(), false);

        // After shutdown every request is told the session ended.
        c->server.shutdown();
        QCOMPARE(Client::result(c->call(HeartBeatRequest())).error_code, std::optional<OPResultErrorCode>(OPResultErrorCode::NOT_FOUND));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the code that moc generates for it has to
// be included at the end; without it the slots could not be found or linked.
VNT_TEST_MAIN(TestCoreSession)
#include "test_core_session.moc"
