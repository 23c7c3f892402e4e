// Local workers end to end at the agent's level: sessions created and ended, the life of agents (launcher
// thread, idle exit, shutdown), bounded kills, node statistics, scripts and logs; and worksheets bound to a
// worker through the wire: the load, step batches, exports, code tests, buckets and databases as sources, the
// replay rule and closing.
#include "frame_dump.h"
#include "pg_fixture.h"
#include "readiness_cases.h"
#include "s3_fixture.h"
#include "real_worker.h"
#include "special_files.h"
#include "step_cases.h"
#include "test_common.h"
#include "frame_dump.h"
#include "worker_fixture.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/export_request.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/worksheet.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QStringConverter>
#include <QJsonArray>
#include <QtEndian>
#include <atomic>
#include <future>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantoracore;
using namespace vnt_test::cases;
using vnt_test::dump;

// Qt Test stores the data columns by meta type, and worker_bound_load keeps optional row counts in
// two of its columns. The macro has to stand outside any namespace, which is why it comes before
// the anonymous one.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// The home as worker paths spell it. Requests and expected messages use this form, while the files
// themselves are written and read below workers.home_of(node): a file written at home_of(node) +
// "/data/x.csv" is asked for as kHome + "/data/x.csv". Mixing the two up makes a test look in the
// wrong place.
const QString kHome = CoreDef::NODE_HOME_PATH;

// Refreshes the node first, so the pid comes from the agent's present statistics and not from the
// record the caller holds. Gives 0 when the refresh brings no node or the session has no pid.
// Check for a value above 0 before passing it to kill(), because pid 0 there means the caller's
// whole process group.
qint64 session_pid(const CloudNodePtr& node, const QString& worker_id) {
    const NodeResult fresh = cloud_manager_glbl().refresh_node(node);
    if (!fresh.node) return 0;
    return fresh.node->get_worker_stat(worker_id).pid.value_or(0);
}

// Counts the audit lines that hold the type as a whole tab-separated field, so a longer type name
// that merely contains it is not counted. A log that cannot be opened counts as 0. Earlier cases
// write to the same log, so compare the counts before and after an action, not a count with a
// fixed number.
int audit_lines(const CloudNodePtr& node, const QString& type) {
    QFile f(vnt_test::WorkerFixture::home_of(node) + QStringLiteral("/audit.log"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(f.readAll().count(("\t" + type + "\t").toUtf8()));
}

// The size is set after the technique, so the rows asked for stand whatever the change of
// technique did to the settings. Callers that read everything leave the size at its default, as
// "All" brings every row in any case.
SamplingSettings sampling(const QString& technique, double rows = 10000) {
    SamplingSettings s;
    s.change_with_sampling_technique(technique);
    s.sample_size_app = rows;
    return s;
}

// A worksheet manager bound to `node` whose load reads all rows of `conn` there; null (with a warning) on failure.
std::shared_ptr<WorksheetManager> loaded_on(const CloudNodePtr& node, ConnConfPtr conn, const SamplingSettings& s = sampling("All")) {
    auto wsm = std::make_shared<WorksheetManager>(node, s);
    const OPResult r = wsm->load({std::move(conn), std::nullopt});
    if (!r.success) {
        qWarning("load failed: %s %s", qPrintable(r.msg.value_or(QString())), qPrintable(r.details.value_or(QString())));
        // The caller gets null and so has nothing to close. The manager is closed here, which ends
        // a session the load may have opened before it failed.
        wsm->delete_();
        return nullptr;
    }
    return wsm;
}

// The session's state once it is free (polled; bounded well under the suite's time-out).
GetWSStateResponse wait_free(const WorksheetManager& wsm) {
    // A state hands its issues over once: a busy state read as the run ends may carry them.
    GetWSStateResponse s;
    QStringList issues;
    // Up to 3000 rounds with 10 ms of sleep each: about 30 seconds, plus the time of the requests.
    // When the session does not come free by then the last state is returned as it is, still busy,
    // so a caller that depends on the end checks `busy` or the frame.
    for (int i = 0; i < 3000; ++i) {
        const ResponsePtr r = wsm.api_manager().get_response(GetWSStateRequest(), wsm.webs_client());
        s = GetWSStateResponse::from_response(*r);
        issues += s.async_op_issues_json_list;
        // A failed answer does not end the wait: its body may lack the busy flag, and a default
        // value would then pass for a free session.
        if (r->op_result.success && !s.busy) break;
        QThread::msleep(10);
    }
    // The last answer holds just the issues that were new to it. The list gathered over all the
    // rounds replaces it, so issue_texts sees also those that came with an earlier, busy state.
    s.async_op_issues_json_list = issues;
    return s;
}

// Gives one entry for each dict, an empty one where the type is missing. The size of the result is
// therefore the number of steps, which the step kinds case relies on.
QStringList step_kinds(const QJsonArray& dicts) {
    QStringList out;
    for (const QJsonValue& v : dicts) out << v.toObject().value(QStringLiteral("step_type")).toString();
    return out;
}

// Each issue travels as the JSON text of an OPResult. An issue without a message still gives an
// empty entry, so an empty list means that no issue was reported at all.
QStringList issue_texts(const GetWSStateResponse& s) {
    QStringList out;
    for (const QString& v : s.async_op_issues_json_list) out << OPResult::from_json(v).msg.value_or(QString());
    return out;
}

// Every row the session holds.
DataFrame worker_frame(const WorksheetManager& wsm) {
    // Asks for "All" so that the session's whole frame comes over, not the sample the worksheet
    // shows. A failed request gives an empty frame, which then fails the caller's comparison of
    // rows or dump.
    GetDFRequest all;
    all.sampling_method = QStringLiteral("All");
    return wsm.api_manager().get_df(all, wsm.webs_client()).df.value_or(DataFrame());
}

// Success here means that the worker took the batch, not that its steps worked: call wait_free
// afterwards and read its issues. With `reset` the batch replaces the steps that follow the load
// instead of being added to them. `user_issued` is true by default, so steps that write outside
// the frame do run in a batch that is not a reset.
OPResult run_on_worker(WorksheetManager& wsm, std::vector<Step> steps, bool reset = false, bool user_issued = true) {
    RunArgs args;
    args.step_list = std::move(steps);
    args.reset_steps = reset;
    args.user_issued = user_issued;
    return wsm.run_step_list_on_node(args);
}

// The worker's own answer to a batch sent as it is, without the resend that run_step_list_on_node adds.
QString ws_request_answer(WorksheetManager& wsm, const std::vector<Step>& steps) {
    // Goes past the worksheet manager straight to the session, so a refusal such as OUT_OF_SYNC
    // shows as the worker words it. An answer without a message gives an empty text.
    RunStepsRequest request;
    for (const Step& s : steps) request.step_dict_list.append(s.to_dict());
    return wsm.api_manager().get_op_result(request, wsm.webs_client()).msg.value_or(QString());
}

// Looks the record up by its instance id instead of reading the caller's pointer, since the
// manager may hold another object for the same worker by now. An unknown worker gives false, the
// same as a session that is not listed.
bool in_worker_ids(const CloudNodePtr& node, const QString& worker_id) {
    const CloudNodePtr cached = cloud_manager_glbl().find_node_by_instance_id(node->instance_id, local_region());
    return cached && cached->worker_id_list.contains(worker_id);
}

}  // namespace

// Qt Test runs the slots in the order of their declaration, and they share one agent. A case that
// pauses, stops or kills an agent launches a worker of its own, so that the suite worker stays up
// for the next ones. A case that needs sessions opens and ends its own. The shutdown case has to
// stay last, because it stops the suite worker with all the others.
class TestCoreWorkerWs : public QObject {
    Q_OBJECT
    vnt_test::WorkerFixture workers;
    std::pair<CloudNodePtr, CloudNodePtr> replicas;  // one pair for every case of the refused copies
    CloudNodePtr node;
    std::unique_ptr<vnt_test::S3Fixture> m_s3;  // started by the first case that needs it

    // The worker path of a 25 000-row CSV in the suite worker's home (written once).
    QString rows_csv() {
        const QString path = kHome + QStringLiteral("/data/rows.csv");
        const QString local = workers.home_of(node) + QStringLiteral("/data/rows.csv");
        // The cases share the file and just read it. Writing it once keeps them fast, but a case
        // that changed it would upset the row counts of all those after it.
        if (!QFileInfo::exists(local)) {
            QByteArray csv = "id,grp,v\n";
            // Row i holds id i, group b when i is a multiple of 3 and else a, and v = i % 7. As
            // 25000 = 7 * 3571 + 3, the values 0, 1 and 2 occur 3572 times each and 3 to 6 occur
            // 3571 times each. The filter v > 3 thus keeps 3 * 3571 = 10713 rows, and v == 1 keeps
            // 3572.
            for (int i = 0; i < 25000; ++i) csv += QByteArray::number(i) + (i % 3 ? ",a," : ",b,") + QByteArray::number(i % 7) + "\n";
            write_file(local, csv);
        }
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        workers.init();
        node = workers.launch(QStringLiteral("Suite worker"));
        // A failure in initTestCase makes Qt Test skip every case, so the cases may use `node`
        // without checking it for null.
        QVERIFY(node);
    }
    void cleanupTestCase() {
        // Released by hand so that the bucket server ends here and does not live on until the test
        // object is destroyed. It is null when no case needed it, and reset() then does nothing.
        m_s3.reset();
        workers.stop_all();
    }

    void the_local_region_lists_its_workers() {
        const ListResult<CloudNodePtr> listed = cloud_manager_glbl().refresh_node_list(local_region());
        QVERIFY(listed.op_result.success);
        const CloudNodePtr found = cloud_manager_glbl().find_node_by_instance_id(node->instance_id, local_region());
        QVERIFY(found);
        QCOMPARE(found->name, QStringLiteral("Suite worker"));
        QCOMPARE(found->state, NodeState::RUNNING);
        QVERIFY(dynamic_cast<LocalTestCloudNode*>(found.get()));
        // An unknown id gives null and not an empty record, which is what the callers that test
        // the returned pointer build on.
        QVERIFY(!cloud_manager_glbl().find_node_by_instance_id(QStringLiteral("no-such-worker"), local_region()));
        // The folder and the token are private.
        QCOMPARE(QFile(vnt_test::WorkerFixture::folder_of(node)).permissions() & 0x0077, QFileDevice::Permissions());
        // For the token just the read bits of group and others are tested. The folder's mask
        // above, 0x0077, covers read, write and execute for both of them.
        QCOMPARE(QFileInfo(vnt_test::WorkerFixture::folder_of(node) + QStringLiteral("/token")).permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }

    // A local worker stays ready over listings, turns ready again by itself and is not ready once its agent died.
    void readiness_holds_across_listings() {
        // A worker of its own, as the check ends by killing the agent.
        const CloudNodePtr steady = workers.launch(QStringLiteral("Steady worker"));
        QVERIFY(steady);
        // The helper calls the lambda when it wants the agent dead, and returns an empty text when
        // readiness behaved, else what went wrong. A QVERIFY inside the lambda returns from the
        // lambda alone: it marks the case as failed but does not stop the helper.
        const QString held = vnt_test::readiness_across_listings(local_region(), steady, [&] {
            QVERIFY(vnt_test::kill_and_wait(vnt_test::WorkerFixture::agent_pid(steady)));
        });
        QVERIFY2(held.isEmpty(), qPrintable(held));
    }

    // Between its fork and its exec a just-started agent still reads this process's command line: it counts as
    // running while its pid file is fresh, so a launch is never listed as stopped; an old pid file does not.
    void an_agent_before_its_exec_counts_as_running() {
        const QString folder = QDir::homePath() + QStringLiteral("/pre-exec");
        QVERIFY(LocalAgent::prepare(folder).success);
        // The test's own pid plays the agent in that short time: a live process whose command line
        // is not an agent's. The file has just been written, so it is fresh.
        write_file(folder + "/pid", QByteArray::number(QCoreApplication::applicationPid()));
        QVERIFY(LocalAgent::is_running(folder));
        QVERIFY(!LocalAgent::is_ready(folder));
        QFile pid_file(folder + QStringLiteral("/pid"));
        QVERIFY(pid_file.open(QIODevice::ReadWrite));
        // Sets the file's time back a minute, past the time for which a pid file counts as fresh.
        // The pid and the process are the same as before, so age alone turns the answer around.
        QVERIFY(pid_file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        pid_file.close();
        QVERIFY(!LocalAgent::is_running(folder));
        // Writing the file again makes it fresh once more, but with a pid that no process has. A
        // fresh file is not enough: the process has to exist too.
        write_file(folder + "/pid", QByteArray::number(std::numeric_limits<int>::max()));
        QVERIFY(!LocalAgent::is_running(folder));
        QDir(folder).removeRecursively();
    }

    void a_launch_without_the_worker_program_fails_and_leaves_nothing() {
        const int before = QDir(LocalProcessProvider::workers_dir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        LocalProcessProvider::set_worker_executable(QDir::homePath() + QStringLiteral("/no-such/vantora-worker"));
        const NodeResult launched = api_manager_glbl().launch_node({local_region()});
        // Put back before the first check. A failing QVERIFY returns from the case at once, and
        // the missing program would otherwise stay set for every later launch.
        LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
        QVERIFY(!launched.node);
        QCOMPARE(launched.op_result.error_code, std::optional(OPResultErrorCode::NOT_CONFIGURED));
        // The count of folders is compared with the one from before the launch, since the suite's
        // other workers have their folders in the same place.
        QCOMPARE(QDir(LocalProcessProvider::workers_dir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), before);
    }

    void create_worker_gives_a_live_session_and_kill_worker_ends_it() {
        const WorkerResult created = api_manager_glbl().create_worker(node);
        QVERIFY2(created.op_result.success, qPrintable(created.op_result.msg.value_or(QString())));
        QVERIFY(created.worker_id);
        // The caller's own record gets the new id, without a refresh.
        QVERIFY(node->worker_id_list.contains(*created.worker_id));
        const qint64 pid = session_pid(node, *created.worker_id);
        QVERIFY(vnt_test::WorkerFixture::process_alive(pid));
        // Kept across a refresh of the list.
        cloud_manager_glbl().refresh_node_list(local_region());
        QVERIFY(cloud_manager_glbl().find_node_by_instance_id(node->instance_id, local_region())->worker_id_list.contains(*created.worker_id));

        const OPResult killed = api_manager_glbl().kill_worker(node, created.worker_id);
        QVERIFY2(killed.success, qPrintable(killed.msg.value_or(QString())));
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        // The id has to leave both records, the caller's here and the one the manager finds on the
        // next line. They may be different objects.
        QVERIFY(!node->worker_id_list.contains(*created.worker_id));
        QVERIFY(!cloud_manager_glbl().find_node_by_instance_id(node->instance_id, local_region())->worker_id_list.contains(*created.worker_id));
        // The client outlives its session. The agent still runs, so it can answer for the session
        // that is gone: NOT_FOUND, not a time-out or a lost connection.
        const Response after = created.webs_client->send(HeartBeatRequest(), std::chrono::seconds(10));
        QCOMPARE(after.op_result.error_code, std::optional(OPResultErrorCode::NOT_FOUND));
        // Killing again is no error.
        QVERIFY(api_manager_glbl().kill_worker(node, created.worker_id).success);
    }

    void session_requests_travel_the_session_pipe() {
        const WorkerResult created = api_manager_glbl().create_worker(node);
        QVERIFY(created.worker_id);
        // Served by the session, whatever it answers: never lost, refused as unknown or misrouted.
        const auto served = [](const Response& r, const QString& type) {
            // The request's own result does not matter, because a session without a loaded
            // worksheet may well refuse it. What counts is that the answer has the type of the
            // request, so no answer went to the wrong caller, and that none of the errors of the
            // way itself came back.
            return r.type == type && r.op_result.error_code != OPResultErrorCode::PROTOCOL &&
                   r.op_result.error_code != OPResultErrorCode::NOT_FOUND &&
                   r.op_result.error_code != OPResultErrorCode::WEBS_ERROR &&
                   r.op_result.error_code != OPResultErrorCode::TIMEOUT && !r.op_result.is_unknown();
        };
        // The threads count failures instead of checking them on the spot: QVERIFY would just
        // return from the thread's function, and Qt Test's checks belong in the test's own thread.
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                // Eight threads with 20 rounds of two requests each make 320 requests on one
                // client. The two types alternate so that a mixed-up answer is noticed by its
                // type.
                for (int k = 0; k < 20; ++k) {
                    if (!served(created.webs_client->send(HeartBeatRequest(), std::chrono::seconds(20)), "HeartBeatRequest")) ++bad;
                    if (!served(created.webs_client->send(GetWSStateRequest(), std::chrono::seconds(20)), "GetWSStateRequest")) ++bad;
                }
            });
        for (auto& t : threads) t.join();
        QCOMPARE(bad.load(), 0);

        // A request with a large blob crosses the pipe whole.
        auto ws = workers.raw_socket(node);
        QVERIFY(ws);
        // 3 MiB and 7 bytes, that is 3145735 bytes, so the blob does not end at a piece's border:
        // three pieces of 1 MiB go out and a fourth with the last 7 bytes.
        const QByteArray blob(3 * (1 << 20) + 7, 'b');
        // The spy is made before the first message is sent, so an answer that comes early is not
        // missed.
        QSignalSpy text(ws.get(), &QWebSocket::textMessageReceived);
        // The text message announces the blob by name, size and SHA-256 hash; its bytes follow in
        // binary messages. The size and hash come from the real blob, so the receiver can tell
        // whether it arrived whole.
        ws->sendTextMessage(QStringLiteral(R"({"id":"big","worker_id":"%1","type":"HeartBeatRequest","body":{},"blobs":[{"name":"b","size":%2,"sha256":"%3"}]})")
                                .arg(*created.worker_id)
                                .arg(blob.size())
                                .arg(QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex())));
        for (qint64 off = 0; off < blob.size(); off += 1 << 20) {
            QByteArray piece;
            // Each piece begins with a zero byte, the length of the id (3 for "big") and the id.
            // Then come a 32-bit zero and the 64-bit offset of the piece, both big-endian: 1 + 1 +
            // 3 + 12 = 17 bytes in front of the data. The offsets are 0, 1048576, 2097152 and
            // 3145728.
            piece.append(char(0)).append(char(3)).append("big");
            uchar place[12];
            qToBigEndian<quint32>(0, place);
            qToBigEndian<quint64>(static_cast<quint64>(off), place + 4);
            piece.append(reinterpret_cast<const char*>(place), 12).append(blob.mid(off, 1 << 20));
            ws->sendBinaryMessage(piece);
        }
        QVERIFY(text.wait(vnt_test::ms(15000)));
        const QJsonObject answer = QJsonDocument::fromJson(text.takeFirst().at(0).toString().toUtf8()).object();
        QCOMPARE(answer.value(QStringLiteral("id")).toString(), QStringLiteral("big"));
        QCOMPARE(answer.value(QStringLiteral("type")).toString(), QStringLiteral("HeartBeatRequest"));
        const QString code = answer.value(QStringLiteral("op_result")).toObject().value(QStringLiteral("error_code")).toString();
        QVERIFY2(code != "PROTOCOL" && code != "NOT_FOUND", qPrintable(code));

        // The session's own log.
        const LogsResult logs = api_manager_glbl().view_logs(node, created.worker_id->toInt());
        QVERIFY(logs.op_result.success);
        QVERIFY(!logs.core_log.isEmpty());
        QVERIFY(api_manager_glbl().kill_worker(node, created.worker_id).success);
    }

    // The client decodes the session's frame (a Parquet blob and its description): the whole frame and a
    // smaller sample.
    void a_frame_comes_back_through_get_df() {
        // The blank age turns the column into floats: 31 is shown as 31.0 and bob's value as NA.
        // So the dump also proves that a missing value and the column's type survive the way
        // through Parquet.
        write_file(workers.home_of(node) + "/frames/people.csv", "name,age\nann,31\nbob,\ncid,7\n");
        const WorkerResult created = api_manager_glbl().create_worker(node);
        QVERIFY(created.worker_id);
        LoadWSRequest load;
        load.conn_conf = std::make_shared<NodeFileConnConf>(kHome + "/frames/people.csv");
        const Response loaded = created.webs_client->send(load, std::chrono::seconds(60));
        QVERIFY2(loaded.op_result.success, qPrintable(loaded.op_result.msg.value_or(QString())));
        const DfResult all = api_manager_glbl().get_df(GetDFRequest(), created.webs_client);
        QVERIFY2(all.op_result.success && all.df, qPrintable(all.op_result.msg.value_or(QString())));
        QCOMPARE(vnt_test::dump(*all.df), QStringLiteral("name:object | age:float64\nann | 31.0\nbob | NA\ncid | 7.0"));
        GetDFRequest top;
        // Written in capitals here, where other cases write "Top"; the head of the frame comes
        // back all the same.
        top.sampling_method = QStringLiteral("TOP");
        top.sample_size_app = 2;
        const DfResult two = api_manager_glbl().get_df(top, created.webs_client);
        QVERIFY(two.df);
        QCOMPARE(vnt_test::dump(*two.df), QStringLiteral("name:object | age:float64\nann | 31.0\nbob | NA"));
        QVERIFY(api_manager_glbl().kill_worker(node, created.worker_id).success);
    }

    void a_session_killed_from_outside_answers_not_found() {
        const WorkerResult created = api_manager_glbl().create_worker(node);
        QVERIFY(created.worker_id);
        const qint64 pid = session_pid(node, *created.worker_id);
        // Needed before the kill: session_pid gives 0 for an unknown session, and kill() with 0
        // would hit the test's own process group.
        QVERIFY(pid > 0);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        // Tried again for up to 5 seconds, because the agent may notice the death of its session a
        // little later than wait_dead does. Until then another error may come back.
        QTRY_COMPARE_WITH_TIMEOUT(created.webs_client->send(GetWSStateRequest(), std::chrono::seconds(10)).op_result.error_code,
                                  std::optional(OPResultErrorCode::NOT_FOUND), 5000);
    }

    void kill_worker_by_uuid_or_nothing() {
        const WorkerResult created = api_manager_glbl().create_worker(node);
        QVERIFY(created.worker_id);
        QVERIFY(!created.worker_uuid.isEmpty());
        const qint64 pid = session_pid(node, *created.worker_id);
        // The creation answer was lost: only the uuid is known.
        QVERIFY(api_manager_glbl().kill_worker(node, std::nullopt, created.worker_uuid).success);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        // The uuid was all that went into the call, yet the id has to leave the record as well.
        QVERIFY(!node->worker_id_list.contains(*created.worker_id));

        // Counted beforehand, as earlier kills on the suite worker are in the same log. The same
        // number afterwards proves that a kill without id and uuid is settled on this side.
        const int kills = audit_lines(node, QStringLiteral("KillWorkerRequest"));
        const OPResult nothing = api_manager_glbl().kill_worker(node, std::nullopt, QString());
        QVERIFY(nothing.success);
        QCOMPARE(nothing.msg.value_or(QString()), QStringLiteral("Nothing to stop"));
        QCOMPARE(audit_lines(node, QStringLiteral("KillWorkerRequest")), kills);  // no request went out
    }

    void a_client_manager_creates_once_and_deletes_idempotently() {
        WebsClientManager manager(node);
        const ClientResult first = manager.get_webs_client();
        QVERIFY(first.webs_client);
        // The second call gives the same client back: one manager has one session, however often
        // it is asked.
        QCOMPARE(manager.get_webs_client().webs_client, first.webs_client);
        const QString id = *first.webs_client->worker_id();
        const qint64 pid = session_pid(node, id);
        QVERIFY(pid > 0);
        manager.delete_();
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        manager.delete_();
        QVERIFY(!node->worker_id_list.contains(id));
        // Ended for good: a job asking late opens no session nobody would end, even before any was made.
        const int sessions = vnt_test::session_count(node);
        // The number of sessions was taken just before, so the comparison at the end of this part
        // covers both managers: the one that had a session and the one that was closed before it
        // made any.
        QVERIFY(!manager.get_webs_client().webs_client);
        WebsClientManager unused(node);
        unused.delete_();
        const ClientResult late = unused.get_webs_client();
        QVERIFY(!late.webs_client);
        QCOMPARE(late.op_result.msg.value_or(QString()), QStringLiteral("The Ruzid Ivedur session has ended"));
        QCOMPARE(vnt_test::session_count(node), sessions);

        // From a job that must not wait: the session still ends.
        WebsClientManager later(node);
        const ClientResult second = later.get_webs_client();
        QVERIFY(second.webs_client);
        const qint64 second_pid = session_pid(node, *second.webs_client->worker_id());
        // This call does not wait for the end of the session, so the death is awaited separately
        // with a limit.
        later.delete_async();
        QVERIFY(vnt_test::WorkerFixture::wait_dead(second_pid, 5000));
    }

    void node_stat_fills_the_record() {
        const WorkerResult created = api_manager_glbl().create_worker(node);
        QVERIFY(created.worker_id);
        const NodeResult fresh = cloud_manager_glbl().refresh_node(node);
        QVERIFY(fresh.op_result.success);
        QVERIFY(fresh.node->system_stat);
        QVERIFY(fresh.node->total_mem_gb.value_or(0) > 0);
        QVERIFY(fresh.node->free_mem_bytes.value_or(0) > 0);
        // The default of -1 makes a missing figure fail instead of passing for zero. It also
        // guards the second half: the value is read directly only once the first half has shown
        // that there is one.
        QVERIFY(fresh.node->free_mem_percentage.value_or(-1) > 0 && *fresh.node->free_mem_percentage <= 100);
        QVERIFY(fresh.node->disk_total.value_or(0) > 0);
        QVERIFY(fresh.node->disk_free_percentage.value_or(-1) >= 0);
        QVERIFY(fresh.node->cpu_cores.value_or(0) >= 1);
        const WorkerStat stat = fresh.node->get_worker_stat(created.worker_id);
        QVERIFY(vnt_test::WorkerFixture::process_alive(stat.pid.value_or(0)));
        QVERIFY(stat.rss.value_or(0) > 0);
        QVERIFY(fresh.node->worker_id_list.contains(*created.worker_id));
        QVERIFY(api_manager_glbl().kill_worker(node, created.worker_id).success);
    }

    // An agent's answer asked for before the worker was marked not ready (a Reboot, a lost agent) is older than
    // the mark: it brings the figures but not readiness, which the next check or the readiness wait decides.
    void a_stat_older_than_a_not_ready_mark_keeps_it() {
        // Lets the real request go to the agent and come back, then marks the worker before it
        // hands the answer on. For refresh_node the answer is thus older than the mark, without
        // any timing in the test. While to_mark is null the requests pass through unchanged.
        struct MarksWhileItTravels : APIManager {
            CloudNodePtr to_mark;
            ResponsePtr get_response(const Request& request, WebsClientPtr client) override {
                ResponsePtr r = APIManager::get_response(request, client);
                if (to_mark && request.type() == QLatin1String("NodeStatRequest")) cloud_manager().mark_not_ready(*to_mark, false);
                return r;
            }
        };
        auto api = std::make_shared<MarksWhileItTravels>();
        vnt_test::ScopedApiManager scoped(api);
        // The manager made for this case starts without the worker, so a ready record is put in by
        // hand. It is a copy, so this manager's changes to its own record do not go through the
        // object the whole suite shares.
        CloudNodePtr cached = std::make_shared<CloudNode>(*node);
        cached->ready = true;
        api->cloud_manager().remember_node(cached);

        api->to_mark = node;
        const NodeResult stale = api->cloud_manager().refresh_node(node);
        // The agent did answer, but the refresh still reports no success, since the worker may not
        // be used yet. The record comes back nevertheless, marked not ready.
        QVERIFY(!stale.op_result.success);
        QVERIFY(stale.node && !stale.node->ready);
        QVERIFY(!api->cloud_manager().find_node_by_instance_id(node->instance_id, node->region)->ready);

        // An answer asked for after the mark is the worker now.
        api->to_mark.reset();
        // The difference to the first refresh is the order alone: no mark is set during this
        // request, so its answer is newer than the mark and makes the worker ready again.
        const NodeResult fresh = api->cloud_manager().refresh_node(node);
        QVERIFY2(fresh.op_result.success, qPrintable(fresh.op_result.msg.value_or(QString())));
        QVERIFY(api->cloud_manager().find_node_by_instance_id(node->instance_id, node->region)->ready);
    }

    // A Reboot asked for holds the record not ready while the worker still runs: its agent answers until the
    // reboot's job has stopped it, and a listing or a check that read it ready meanwhile sent pages to an agent
    // about to go (a listing of the worker's files failed under load).
    void a_reboot_holds_the_record_not_ready_until_its_stop() {
        auto api = std::make_shared<APIManager>();
        vnt_test::ScopedApiManager scoped(api);
        CloudManager& cm = api->cloud_manager();
        CloudNodePtr cached = std::make_shared<CloudNode>(*node);
        cached->ready = true;
        cm.remember_node(cached);
        // Looks the record up on each call, since a refresh may put another object in its place. A
        // missing record reads as not ready.
        const auto ready = [&] {
            const CloudNodePtr n = cm.find_node_by_instance_id(node->instance_id, node->region);
            return n && n->ready;
        };
        // Without a hold, a listing of the running worker reads it ready at once after the mark.
        cm.mark_not_ready(*node, true);
        QVERIFY(!ready());
        QVERIFY(cm.refresh_node_list(node->region).op_result.success);
        QVERIFY(ready());

        cm.mark_not_ready(*node, true);
        // The mark alone was undone by the listing above. With the hold set, neither a listing nor
        // a direct refresh may bring readiness back, although the agent is alive and answers both.
        cm.hold_for_reboot(*node);
        QVERIFY(cm.refresh_node_list(node->region).op_result.success);
        QVERIFY(!ready());
        QVERIFY(!cm.refresh_node(node).op_result.success);
        QVERIFY(!ready());
        // The reboot's stop was tried: the worker reads as it is.
        cm.release_reboot_hold(*node);
        QVERIFY(cm.refresh_node(node).op_result.success);
        QVERIFY(ready());
    }

    // ---- worksheets bound to a worker ----------------------------------------------------------------------

    void worker_bound_load_data() {
        // Each row pairs what the worksheet asks for (technique, app_rows) with what the
        // connection carries. sample_rows is what arrives here and held_rows what the session
        // keeps. An empty first_id marks a random sample, whose first row cannot be foretold.
        QTest::addColumn<QString>("technique");
        QTest::addColumn<double>("app_rows");
        QTest::addColumn<QString>("conn_method");  // the connection's own technique; empty: none
        QTest::addColumn<std::optional<qint64>>("conn_node_rows");
        QTest::addColumn<std::optional<qint64>>("conn_app_rows");
        QTest::addColumn<qint64>("sample_rows");
        QTest::addColumn<qint64>("held_rows");
        QTest::addColumn<QString>("first_id");
        const std::optional<qint64> none;
        // Without limits on the connection the session keeps the whole file and sends just the
        // sample: 25000 rows there and 1000 here. In the next row, the bottom 10 of the ids 0 to
        // 24999 begin at 24990.
        QTest::newRow("top of all rows") << "Top" << 1000.0 << "" << none << none << 1000LL << 25000LL << "0";
        QTest::newRow("bottom") << "Bottom" << 10.0 << "" << none << none << 10LL << 25000LL << "24990";
        QTest::newRow("all") << "All" << 10000.0 << "" << none << none << 25000LL << 25000LL << "0";
        // The connection's own technique and size win over the worksheet's top 1000: the last 5
        // rows arrive, from id 24995 on. The size for the application does not limit what is read
        // there, so the session still holds all 25000.
        QTest::newRow("the connection's own sample") << "Top" << 1000.0 << "Bottom" << none << std::optional<qint64>(5) << 5LL
                                                     << 25000LL << "24995";
        // The node's row count limits the read itself: 5000 rows are kept on the worker, and the
        // worksheet takes its 100 from those.
        QTest::newRow("rows read on the worker") << "Top" << 100.0 << "Top" << std::optional<qint64>(5000) << none << 100LL
                                                 << 5000LL << "0";
        // The explorer's connection names the preview's 1 000 rows for the worker; the sample asked is larger.
        const std::optional<qint64> preview(1000);
        QTest::newRow("top above the preview's rows") << "Top" << 2000.0 << "Top" << preview << std::optional<qint64>(2000)
                                                      << 2000LL << 2000LL << "0";
        QTest::newRow("top of 12 000") << "Top" << 12000.0 << "Top" << preview << std::optional<qint64>(12000) << 12000LL
                                       << 12000LL << "0";
        // The limit has to grow to the 2000 rows asked for, at the right end of the file: 25000 -
        // 2000 = 23000 is the first id. The bottom of a head of 1000 rows would begin elsewhere
        // and be too short.
        QTest::newRow("bottom above the preview's rows") << "Bottom" << 2000.0 << "Bottom" << preview
                                                         << std::optional<qint64>(2000) << 2000LL << 2000LL << "23000";
        QTest::newRow("random above the preview's rows") << "Random" << 2000.0 << "Random" << preview
                                                         << std::optional<qint64>(2000) << 2000LL << 2000LL << "";
        QTest::newRow("a percentage above the preview's rows") << "Top" << 2500.0 << "Top" << preview
                                                               << std::optional<qint64>(2500) << 2500LL << 2500LL << "0";
        // The connection names no technique here, so the worksheet's settings decide, and its 3000
        // rows lift the limit of 1000 just as a size on the connection does.
        QTest::newRow("the worksheet's own rows above the preview's") << "Top" << 3000.0 << "" << preview << none << 3000LL
                                                                      << 3000LL << "0";
        // "All" overrides the preview's limit altogether, and app_rows plays no part either.
        QTest::newRow("all with the preview's rows") << "All" << 10000.0 << "All" << preview << none << 25000LL << 25000LL
                                                     << "0";
    }
    // What a worker's read tells (a decimal widened, times cut to the microsecond) reaches this worksheet's
    // activity log, with the values the same read gives locally.
    void a_worker_load_tells_what_its_read_told_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("make");  // SQL of the Parquet file's rows, or the CSV text
        QTest::addColumn<QStringList>("notices");
        // 18446744073709551615 lies above 9223372036854775807, the largest signed 64-bit integer,
        // and 997 nanoseconds are less than one microsecond. One row therefore brings both
        // notices, in the order of the columns.
        QTest::newRow("parquet") << "parquet"
                                 << "SELECT 18446744073709551615::DECIMAL(38,0) AS big, '2020-01-01 00:00:00.000000997'::TIMESTAMP_NS AS at"
                                 << QStringList{QStringLiteral("Column big (DECIMAL(38,0)) holds whole numbers above the 64-bit integers' range"),
                                                QStringLiteral("Column at holds times finer than a microsecond (1 value, such as 2020-01-01 00:00:00.000000997)")};
        QTest::newRow("csv") << "csv" << "big,at\n1,2020-01-01 00:00:00.000000997\n"
                             << QStringList{QStringLiteral("Column at holds times finer than a microsecond (1 value, such as 2020-01-01 00:00:00.000000997)")};
        // Codes with a radix prefix stay text (no notice: pandas reads them so), yes/no words are booleans, told.
        QTest::newRow("csv of codes and yes/no words") << "csv" << "code,ok,zip\n0x1F,yes,007\n0x80070005,no,10\n"
                                                       << QStringList{QStringLiteral("Column ok holds true/false words other than True and False"),
                                                                      QStringLiteral("Column zip holds numbers written with leading zeros (such as 007)")};
        QTest::newRow("csv of t and f letters with a blank") << "csv" << "ok,n\nt,1\n,2\nF,3\n"
                                                             << QStringList{QStringLiteral("Column ok holds true/false words other than True and False")};
        // Past the sniffer's sample: a code with leading zeros in a column it typed whole, and a column it saw empty.
        QString late = QStringLiteral("code,refund\n");
        // 25000 rows of plain two-digit codes with a blank refund come first. The code 007 and the
        // refund 12.5 stand in the very last line, where a choice of types made from the first
        // rows has not seen them.
        for (int i = 0; i < 25000; ++i) late += QString::number(10 + i % 90) + QStringLiteral(",\n");
        QTest::newRow("csv of a code and refunds past the sample")
            << "csv" << late + QStringLiteral("007,12.5\n")
            << QStringList{QStringLiteral("Column code holds numbers written with leading zeros (such as 007)")};
        // -9223372036854775809 is one below the smallest signed 64-bit integer, so the column
        // cannot stay whole and is read as floats.
        QTest::newRow("json past 64 bits") << "json" << "[{\"n\": -9223372036854775809}, {\"n\": 2}]"
                                           << QStringList{QStringLiteral("Column n holds whole numbers wider than 64 bits: read as floats")};
        // 1e400 is beyond the largest double, about 1.8e308, while 2.5 in the same column is an
        // ordinary float.
        QTest::newRow("csv past the double's range") << "csv" << "x,n\n1e400,1\n2.5,2\n"
                                                     << QStringList{QStringLiteral("Column x holds numbers past the range of floats (such as 1e400)")};
        QTest::newRow("parquet spans of months") << "parquet" << "SELECT INTERVAL '1 month 2 days' AS span"
                                                 << QStringList{QStringLiteral("Column span holds spans of months (such as 1 month 2 days)")};
        // Times of day and UUIDs keep the file's texts, untold.
        QTest::newRow("json times of day and UUIDs") << "json" << "[{\"t\": \"9:05\", \"u\": \"550E8400-E29B-41D4-A716-446655440000\"}]"
                                                     << QStringList{};
    }
    void a_worker_load_tells_what_its_read_told() {
        QFETCH(QString, suffix);
        QFETCH(QString, make);
        QFETCH(QStringList, notices);
        // The same file under two names: node_path for the load through the worker, and `local`
        // for the load in this process. Both loads read the same bytes, so a difference between
        // them comes from the way and not from the data.
        const QString node_path = kHome + QStringLiteral("/data/told.") + suffix;
        const QString local = workers.home_of(node) + QStringLiteral("/data/told.") + suffix;
        QDir().mkpath(QFileInfo(local).absolutePath());
        if (suffix == QLatin1String("parquet")) {
            // Parquet cannot be written as text, so the engine in this process makes the file from
            // the SQL. The path goes in through sql::literal, which quotes it for the statement.
            auto lease = engine_glbl().connect();
            lease.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT parquet)").arg(make, sql::literal(local)), {}});
        } else {
            QVERIFY(vnt_test::put_worker_file(node, node_path, make.toUtf8()));
        }
        // A manager without a node loads in this process and is the measure for the worker: the
        // same values, and the same notices in its activity log.
        WorksheetManager here({}, sampling("All"));
        QVERIFY(here.load({std::make_shared<LocalFileConnConf>(local), std::nullopt}).success);
        const auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(node_path));
        QVERIFY(wsm);
        QCOMPARE(dump(wsm->ws()->df()), dump(here.ws()->df()));
        for (const WorksheetManager* m : {wsm.get(), &here}) {
            QStringList told;
            for (const ActivityLog& a : m->ws()->activity_log_list())
                if (a.activity_text.startsWith(QStringLiteral("Column "))) told << a.activity_text;
            // The sizes are compared first, so that the loop below does not reach past the end of
            // `told`. The notices themselves are compared by their beginnings and in order,
            // because the log text goes on after the part the data rows give.
            QCOMPARE(told.size(), notices.size());
            for (qsizetype i = 0; i < notices.size(); ++i) QVERIFY2(told[i].startsWith(notices[i]), qPrintable(told[i]));
        }
        wsm->delete_();
    }
    // A UTF-16 file on a worker reads every value as its text in UTF-8 read here does: a fraction in a
    // whole-number column and a time finer than a microsecond past the sniffer's rows, tab separated and marked as
    // a spreadsheet's "Unicode Text" export, or big-endian without a mark.
    void a_worker_reads_utf16_as_its_utf8_text_data() {
        QTest::addColumn<bool>("big_endian");
        QTest::newRow("little-endian with a mark") << false;
        QTest::newRow("big-endian without a mark") << true;
    }
    void a_worker_reads_utf16_as_its_utf8_text() {
        QFETCH(bool, big_endian);
        QString text = QStringLiteral("id\tv\tat\n");
        // Row 25000 alone has a fraction, 12.99, and row 26000 alone has nanoseconds,
        // 07.123456789. All other rows hold v = i % 50 and seconds from 10.5 to 59.5. A reader
        // that settled the types on the first rows would lose one of the two values or fail on it.
        for (int i = 0; i < 30'000; ++i)
            text += QStringLiteral("%1\t%2\t2022-03-04 05:06:%3\n")
                        .arg(i)
                        .arg(i == 25'000 ? QStringLiteral("12.99") : QString::number(i % 50))
                        .arg(i == 26'000 ? QStringLiteral("07.123456789") : QStringLiteral("%1.5").arg(10 + i % 50));
        const QString local = workers.home_of(node) + QStringLiteral("/data/utf8_text.tsv");
        QDir().mkpath(QFileInfo(local).absolutePath());
        QFile f(local);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) > 0);
        f.close();
        WorksheetManager here({}, sampling("All"));
        QVERIFY(here.load({std::make_shared<LocalFileConnConf>(local), std::nullopt}).success);
        // The types are checked on the local load first. Otherwise both loads could agree on a
        // wrong reading, such as a text column, and the comparison below would still hold.
        QVERIFY2(dump(here.ws()->df()).startsWith(QStringLiteral("id:int64 | v:float64 | at:datetime64[ns]\n")), qPrintable(dump(here.ws()->df()).left(200)));
        // The little-endian text gets a byte order mark, which names the encoding. The big-endian
        // text gets none, so the reader has to find the encoding from the bytes.
        QStringEncoder to(big_endian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                          big_endian ? QStringConverter::Flag::Default : QStringConverter::Flag::WriteBom);
        const QString node_path = kHome + QStringLiteral("/data/unicode_text.txt");
        QVERIFY(vnt_test::put_worker_file(node, node_path, to.encode(text)));
        const auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(node_path));
        QVERIFY(wsm);
        QCOMPARE(dump(wsm->ws()->df()), dump(here.ws()->df()));
        for (const WorksheetManager* m : {wsm.get(), &here}) {
            QStringList told;
            for (const ActivityLog& a : m->ws()->activity_log_list())
                if (a.activity_text.startsWith(QStringLiteral("Column "))) told << a.activity_text;
            // Here the whole notice is compared, and as the entire list: the fraction in v has to
            // pass without a notice, and the time in `at` is told once.
            QCOMPARE(told, QStringList{QStringLiteral("Column at holds times finer than a microsecond (1 value, such as 2022-03-04 05:06:07.123456789): "
                                                        "read to the microsecond, the digits past it dropped.")});
        }
        wsm->delete_();
    }
    void worker_bound_load() {
        QFETCH(QString, technique);
        QFETCH(double, app_rows);
        QFETCH(QString, conn_method);
        QFETCH(std::optional<qint64>, conn_node_rows);
        QFETCH(std::optional<qint64>, conn_app_rows);
        QFETCH(qint64, sample_rows);
        QFETCH(qint64, held_rows);
        QFETCH(QString, first_id);
        const QString rows = rows_csv();
        auto conn = std::make_shared<NodeFileConnConf>(rows);
        // An empty column means that the connection names no technique, which is not the same as
        // naming the worksheet's own. Left unset, the worksheet's settings apply.
        if (!conn_method.isEmpty()) conn->sampling_method = conn_method;
        conn->sample_size = conn_node_rows;
        conn->sample_size_app = conn_app_rows;
        const auto wsm = loaded_on(node, conn, sampling(technique, app_rows));
        QVERIFY(wsm);
        // The sample here, every row (or the rows asked for) there.
        const DataFrame df = wsm->ws()->df();
        QCOMPARE(df.row_count(), sample_rows);
        QCOMPARE(wsm->ws()->original_df().row_count(), sample_rows);
        QCOMPARE(df.columns(), list({"id", "grp", "v"}));
        if (first_id.isEmpty()) {
            // A random sample: distinct rows of the source, not its head.
            QCOMPARE(df.nunique(QStringLiteral("id"), true), sample_rows);
            // The head of the file would hold the ids 0 to 1999, so its last id would be below
            // 2000. An id of at least the sample's size in the last row shows that the rows come
            // from further down.
            QVERIFY(df.value_text(sample_rows - 1, 0).toLongLong() >= sample_rows);
        } else {
            QCOMPARE(df.value_text(0, 0), first_id);
        }
        // The total counts the rows of the source. It is 25000 in every row of the data, also
        // where the worker was asked for fewer.
        QCOMPARE(wsm->ws()->sampling_settings().total_rows, std::optional<qint64>(25000));
        QCOMPARE(worker_frame(*wsm).row_count(), held_rows);
        // Nothing was cut, so the worksheet has no warning about its sample.
        for (const ActivityLog& a : wsm->ws()->activity_log_list()) QVERIFY2(!a.activity_text.contains(QStringLiteral("rows asked for")), qPrintable(a.activity_text));
        // Reload asks the worker again with the worksheet's settings: their rows, as far as the worker holds them.
        if (technique != QLatin1String("All")) {
            GetDFRequest again;
            again.sampling_method = wsm->ws()->sampling_settings().sampling_technique;
            again.sample_size_app = static_cast<qint64>(app_rows);
            QCOMPARE(wsm->api_manager().get_df(again, wsm->webs_client()).df.value_or(DataFrame()).row_count(),
                     std::min(static_cast<qint64>(app_rows), held_rows));
        }
        const std::vector<Step> steps = wsm->ws()->step_list();
        QCOMPARE(steps.size(), size_t(1));
        QCOMPARE(steps[0].step_type, StepType::LOAD);
        const auto recorded = std::dynamic_pointer_cast<NodeFileConnConf>(steps[0].conn_conf());
        QVERIFY(recorded);
        QCOMPARE(recorded->file_path, rows);
        // The connection was made without a worksheet id. The load adds it to the recorded step,
        // which ties the step to this worksheet.
        QCOMPARE(recorded->ws_uuid, wsm->ws()->ws_uuid());

        // The session is recorded on the node's record until the worksheet closes, and closing ends its process.
        const WebsClientPtr client = wsm->webs_client();
        QVERIFY(client && client->worker_id());
        QVERIFY(!wsm->worker_uuid().isEmpty());
        // The id and the client are copied out before closing, as the worksheet may no longer give
        // them afterwards and the checks below still need both.
        const QString worker_id = *client->worker_id();
        QVERIFY(in_worker_ids(node, worker_id));
        const qint64 pid = session_pid(node, worker_id);
        QVERIFY(vnt_test::WorkerFixture::process_alive(pid));
        wsm->delete_();
        // Closing a second time has to do nothing: no error and no second end of the session.
        wsm->delete_();
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        // Polled, because the process may be gone a moment before its id leaves the node's record.
        QTRY_VERIFY_WITH_TIMEOUT(!in_worker_ids(node, worker_id), 5000);
        QCOMPARE(client->send(HeartBeatRequest(), std::chrono::seconds(10)).op_result.error_code,
                 std::optional(OPResultErrorCode::NOT_FOUND));
    }

    void a_failed_worker_load_leaves_the_worksheet_as_it_was() {
        const auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(rows_csv()), sampling("Top", 100));
        QVERIFY(wsm);
        const QString worker_id = *wsm->webs_client()->worker_id();
        // A load that changed anything would raise this number. Together with the row count and
        // the step list it shows that the failed loads left no trace.
        const quint64 generation = wsm->ws()->generation();
        struct Case {
            QString path, prefix;
        };
        // One path is missing inside the home, the other lies outside it. The second prefix stops
        // before the colon because the refusal of a foreign path may go on differently. Both have
        // to name the path as it was asked for.
        for (const Case& k : {Case{kHome + "/data/none.csv", "Could not read " + kHome + "/data/none.csv: "},
                              Case{QStringLiteral("/etc/hostname"), QStringLiteral("Could not read /etc/hostname")}}) {
            const OPResult r = wsm->load({std::make_shared<NodeFileConnConf>(k.path), std::nullopt});
            QVERIFY(!r.success);
            QVERIFY2(r.msg.value_or(QString()).startsWith(k.prefix), qPrintable(r.msg.value_or(QString())));
            QVERIFY(!r.msg.value_or(QString()).contains(QStringLiteral("not available")));
        }
        // A cancelled load reads nothing.
        const OPResult cancelled = wsm->load({std::make_shared<NodeFileConnConf>(rows_csv()), std::nullopt, [] { return true; }});
        QCOMPARE(cancelled.msg.value_or(QString()), "Could not read " + rows_csv() + ": the load was cancelled");
        QCOMPARE(wsm->ws()->generation(), generation);
        QCOMPARE(wsm->ws()->df().row_count(), qint64(100));
        QCOMPARE(wsm->ws()->step_list().size(), size_t(1));
        // One session for the worksheet, whatever it loads.
        QCOMPARE(*wsm->webs_client()->worker_id(), worker_id);

        // The worker goes away: a lost connection, and still nothing changed here.
        CloudNodePtr lost = workers.launch();
        // A separate worker, because its agent is killed below while the suite worker has to live
        // on.
        QVERIFY(lost);
        QVERIFY(!write_file(workers.home_of(lost) + "/data/rows.csv", "a\n1\n2\n").isEmpty());
        const auto on_lost = loaded_on(lost, std::make_shared<NodeFileConnConf>(kHome + "/data/rows.csv"));
        QVERIFY(on_lost);
        const qint64 agent = vnt_test::WorkerFixture::agent_pid(lost);
        ::kill(static_cast<pid_t>(agent), SIGKILL);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(agent, 5000));
        const OPResult r = on_lost->load({std::make_shared<NodeFileConnConf>(kHome + "/data/rows.csv"), std::nullopt});
        // The loss of the connection keeps its own error code, also when the message is worded as
        // a failed read. is_webs_error relies on it to tell a lost worker from an unreadable file.
        QCOMPARE(r.error_code, std::optional(OPResultErrorCode::WEBS_ERROR));
        QVERIFY(api_manager_glbl().is_webs_error(r));
        QVERIFY2(r.msg.value_or(QString()).startsWith("Could not read " + kHome + "/data/rows.csv: "), qPrintable(r.msg.value_or(QString())));
        QCOMPARE(on_lost->ws()->df().row_count(), qint64(2));
        on_lost->delete_();
        wsm->delete_();
    }

    void a_worksheet_dropped_without_closing_ends_its_session() {
        auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(rows_csv()), sampling("Top", 10));
        QVERIFY(wsm);
        const QString worker_id = *wsm->webs_client()->worker_id();
        const qint64 pid = session_pid(node, worker_id);
        QVERIFY(vnt_test::WorkerFixture::process_alive(pid));
        // Drops the last pointer without calling delete_. The destructor alone has to end the
        // session, or its process would stay on the worker with nobody left to stop it.
        wsm.reset();
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        QTRY_VERIFY_WITH_TIMEOUT(!in_worker_ids(node, worker_id), 5000);
    }

    void a_batch_runs_while_the_session_still_answers() {
        const auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(rows_csv()), sampling("Top", 100));
        QVERIFY(wsm);
        APIManager& api = wsm->api_manager();
        // Puts the session into the busy state until ReleaseHoldRequest comes. The case can thus
        // look at a busy session for as long as it likes, without a batch that happens to be slow
        // enough.
        QVERIFY(api.get_op_result(HoldBusyRequest(), wsm->webs_client()).success);
        QCOMPARE(GetWSStateResponse::from_response(*api.get_response(GetWSStateRequest(), wsm->webs_client())).busy, true);
        QVERIFY(api.get_op_result(HeartBeatRequest(), wsm->webs_client()).success);
        GetDFRequest top;
        top.sampling_method = QStringLiteral("Top");
        top.sample_size_app = 10;
        QCOMPARE(api.get_df(top, wsm->webs_client()).df.value_or(DataFrame()).row_count(), qint64(10));

        // The batch is answered when the session takes it, after the hold.
        auto sent = std::async(std::launch::async, [&] {
            return run_on_worker(*wsm, {step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[v] > 3"}})});
        });
        // Still waiting after 300 ms: the worker has not taken the batch while the hold lasts. The
        // requests before it were answered in the same state, so it is the batch that waits and
        // not the whole session.
        QCOMPARE(sent.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        QVERIFY(api.get_op_result(ReleaseHoldRequest(), wsm->webs_client()).success);
        QVERIFY(sent.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        QVERIFY(sent.get().success);
        const GetWSStateResponse s = wait_free(*wsm);
        QCOMPARE(s.busy, false);
        QCOMPARE(step_kinds(s.step_dict_list), list({"LOAD", "RUN_FILTER"}));
        QCOMPARE(worker_frame(*wsm).row_count(), qint64(3 * 3571));  // v in {4, 5, 6}
        wsm->delete_();
    }

    void a_failed_batch_puts_the_session_out_of_sync_until_a_reset() {
        const auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(rows_csv()), sampling("Top", 100));
        QVERIFY(wsm);
        // Good on its own, and it would leave 3572 rows. It stands before the bad step so that a
        // batch applied in part would show in the list and in the row count.
        const Step keep = step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[v] == 1"}});
        const Step bad = step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "nope"}, {StepParam::TO_COLUMN_NAME, "x"}});
        QVERIFY(run_on_worker(*wsm, {keep, bad}).success);  // taken; it fails while it runs
        GetWSStateResponse s = wait_free(*wsm);
        // The whole batch is undone, the good filter included: the list is back at the load and
        // the frame at 25000 rows.
        QCOMPARE(step_kinds(s.step_dict_list), list({"LOAD"}));
        const QStringList issues = issue_texts(s);
        QCOMPARE(issues.size(), 1);
        // Steps are counted from 1 within the batch, so the second one, with the unknown column,
        // is "Step 2".
        QVERIFY2(issues[0].contains(QStringLiteral("Step 2")) && issues[0].contains(QStringLiteral("Column not found: nope")),
                 qPrintable(issues[0]));
        QCOMPARE(worker_frame(*wsm).row_count(), qint64(25000));

        // The worker refuses a batch that is not a reset, so the worksheet's list goes again by itself as one,
        // followed by the batch: the user never meets the refusal.
        QCOMPARE(ws_request_answer(*wsm, {keep}), RunStepsRequest::OUT_OF_SYNC);
        QVERIFY(run_on_worker(*wsm, {keep}).success);
        s = wait_free(*wsm);
        QVERIFY(issue_texts(s).isEmpty());
        QCOMPARE(step_kinds(s.step_dict_list), list({"LOAD", "RUN_FILTER"}));
        QCOMPARE(worker_frame(*wsm).row_count(), qint64(3572));  // v == 1: ids 7k+1
        wsm->delete_();
    }

    void an_export_writes_every_row_on_the_worker() {
        const auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(rows_csv()), sampling("Top", 100));
        QVERIFY(wsm);
        const QString target = kHome + QStringLiteral("/out/every_row.csv");
        ExportDataRequest request;
        request.source_conn_conf = std::make_shared<NodeFileConnConf>(rows_csv());
        request.conn_conf = std::make_shared<NodeFileConnConf>(target);
        const Step filter = step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[v] > 3"}});
        // The request carries the steps twice: once without secrets for what is kept or shown, and
        // once with them for the worker that has to run them. A filter has no secrets, but both
        // lists must be filled and hold the same steps in the same order.
        request.step_dict_list = QJsonArray{filter.to_dict()};
        request.wire_step_dict_list = QJsonArray{filter.to_dict(SecretPolicy::Include)};
        const OPResult r = wsm->api_manager().get_op_result(request, wsm->webs_client());
        QVERIFY2(r.success, qPrintable(r.msg.value_or(QString())));
        const QList<QByteArray> lines = file_bytes(workers.home_of(node) + "/out/every_row.csv").trimmed().split('\n');
        // 10713 rows with v above 3, and the header line. The worksheet shows just 100 rows, so
        // this count also proves that the export read the source and not the sample.
        QCOMPARE(lines.size(), qsizetype(3 * 3571 + 1));
        QCOMPARE(lines.first(), QByteArray("id,grp,v"));
        // The file's last three rows, 24997 to 24999, have v of 0, 1 and 2 and are filtered out.
        // Row 24996 has v = 6, and its group is b because 24996 is a multiple of 3.
        QCOMPARE(lines.last(), QByteArray("24996,b,6"));
        // The worksheet's sample is untouched.
        QCOMPARE(wsm->ws()->df().row_count(), qint64(100));
        wsm->delete_();
    }

    // A full disk during an export says so and names the file as the worker knows it, not where the worker's
    // home lies on its host; nothing of the file is left.
    void a_full_disk_during_an_export_names_the_worker_path() {
        if (::geteuid() != 0) QSKIP("mounting a small tmpfs needs root");
        const QString full = workers.home_of(node) + QStringLiteral("/full_export");
        QVERIFY(QDir().mkpath(full));
        QProcess mount;
        // 64 KiB is far too small for the export: the 25000 rows come to about 239 kB of CSV. The
        // disk therefore fills while the file is being written, not when it is opened.
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=64k"),
                                             QStringLiteral("tmpfs"), full});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(mount, vnt_test::ms(30000)));
        if (mount.exitCode() != 0) QSKIP(qPrintable(QStringLiteral("no tmpfs: %1").arg(QString::fromLocal8Bit(mount.readAllStandardError()))));
        // Made after the mount has succeeded, so a skipped case has nothing to unmount. The lazy
        // option detaches the file system even if the worker still holds something open there.
        const auto unmount = qScopeGuard([full] { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), full}); });
        const auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(rows_csv()), sampling("Top", 100));
        QVERIFY(wsm);
        ExportDataRequest request;
        request.source_conn_conf = std::make_shared<NodeFileConnConf>(rows_csv());
        request.conn_conf = std::make_shared<NodeFileConnConf>(kHome + QStringLiteral("/full_export/rows.csv"));
        const OPResult r = wsm->api_manager().get_op_result(request, wsm->webs_client());
        const QString msg = r.msg.value_or(QString());
        QVERIFY2(!r.success, qPrintable(msg));
        QVERIFY2(msg.contains(QStringLiteral("Could not write %1/full_export/rows.csv: the disk is full").arg(kHome)), qPrintable(msg));
        const QString host_home = workers.home_of(node);
        // The details are checked as well as the message, since a system error quoted there would
        // bring the path on the host with it.
        QVERIFY2(!msg.contains(host_home) && !r.details.value_or(QString()).contains(host_home),
                 qPrintable(msg + QLatin1Char('\n') + r.details.value_or(QString())));
        // Neither the target nor an unfinished file under another name may stay on the full disk.
        QCOMPARE(vnt_test::files_under(full), QStringList());
        wsm->delete_();
    }

    void code_tests_on_the_worker_data() {
        QTest::addColumn<bool>("is_sql");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("console");
        QTest::newRow("sql") << true << "SELECT max(a) AS m, count(*) AS n FROM df" << true << "m,n\n3,3\n" << "";
        // No row fits, but the header has to come back, so that an empty result can be told from a
        // missing one and still shows its columns.
        QTest::newRow("sql without rows keeps its header") << true << "SELECT * FROM df WHERE a > 10" << true << "a,b\n" << "";
        // The code test is for queries: a statement that changes the frame is refused, and then
        // just the presence of a message is checked.
        QTest::newRow("sql that writes") << true << "DELETE FROM df" << false << "" << "";
        QTest::newRow("python") << false << "def t(df):\n    print('hi there')\n    return df[df['a'] > 1]\n" << true
                                << "a,b\n2,y\n3,z\n" << "hi there";
        QTest::newRow("python that raises") << false << "def t(df):\n    raise ValueError('no way')\n" << false << "" << "";
    }
    void code_tests_on_the_worker() {
        QFETCH(bool, is_sql);
        QFETCH(QString, code);
        QFETCH(bool, success);
        QFETCH(QString, csv);
        QFETCH(QString, console);
        QVERIFY(!write_file(workers.home_of(node) + "/data/code.csv", "a,b\n1,x\n2,y\n3,z\n").isEmpty());
        const auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(kHome + "/data/code.csv"));
        QVERIFY(wsm);
        TestCodeRequest request;
        request.is_sql = is_sql;
        request.code_block_encoded = Step::encode_code(code);
        const ResponsePtr r = wsm->api_manager().get_response(request, wsm->webs_client());
        QCOMPARE(r->op_result.success, success);
        if (success) {
            // The result's CSV travels as base64 in the JSON body, so its line ends and quotes
            // need no care on the way.
            QString got = QString::fromUtf8(QByteArray::fromBase64(r->body.value(QStringLiteral("test_result_csv_b")).toString().toLatin1()));
            QCOMPARE(got.replace(QStringLiteral("\r\n"), QStringLiteral("\n")), csv);
            // An empty expectation is contained in any text, so the rows without console output do
            // not check the console.
            QVERIFY(r->body.value(QStringLiteral("console")).toString().contains(console));
        } else {
            QVERIFY(!r->op_result.msg.value_or(QString()).isEmpty());
        }
        wsm->delete_();
    }

    void every_step_kind_gives_the_same_frame_here_and_on_the_worker() {
        // The same bytes go to the worker's home and to a folder here, so both worksheets start
        // from equal data and each step can be compared directly.
        QVERIFY(!write_file(workers.home_of(node) + "/data/mixed.csv", mixed_csv()).isEmpty());
        const QString here_csv = write_file(QDir::homePath() + QStringLiteral("/cases/mixed.csv"), mixed_csv());
        const QString right = write_file(QDir::homePath() + QStringLiteral("/cases/right.csv"), mixed_right_csv());
        QVERIFY(!here_csv.isEmpty() && !right.isEmpty());
        const std::vector<Step> steps = mixed_step_list(right);
        WorksheetManager here(CloudNodePtr{}, sampling("All"));
        QVERIFY(here.load({std::make_shared<LocalFileConnConf>(here_csv), std::nullopt}).success);
        const auto wsm = loaded_on(node, std::make_shared<NodeFileConnConf>(kHome + "/data/mixed.csv"));
        QVERIFY(wsm);
        QCOMPARE(dump(wsm->ws()->df()), dump(here.ws()->df()));
        // Step by step, so each kind's own output is compared: names, dtype names, value texts, row order.
        for (const Step& s : steps) {
            const QString kind = step_type_name(s.step_type);
            const std::vector<OPResult> results = here.run_step_list(RunArgs{{s}, false, false});
            QVERIFY2(results.at(0).success, qPrintable(kind + u' ' + results[0].msg.value_or(QString())));
            const OPResult sent = run_on_worker(*wsm, {s});
            QVERIFY2(sent.success, qPrintable(kind + u' ' + sent.msg.value_or(QString())));
            // The batch was merely taken so far. Reading the frame before the session is free
            // could give the one from before the step.
            const GetWSStateResponse state = wait_free(*wsm);
            QVERIFY2(issue_texts(state).isEmpty(), qPrintable(issue_texts(state).join(u'\n')));
            // Both sides keep the result of every step, so the next kind starts from equal frames.
            // The first difference then points to the step that made it.
            QCOMPARE(dump(worker_frame(*wsm)), dump(here.ws()->df()));
        }
        // The load and one entry for each step sent: none was dropped, merged or listed twice.
        QCOMPARE(step_kinds(wait_free(*wsm).step_dict_list).size(), qsizetype(steps.size() + 1));
        wsm->delete_();
    }

    void a_bucket_object_loads_on_the_worker() {
        vnt_test::S3Fixture s3;
        QVERIFY2(s3.error().isEmpty(), qPrintable(s3.error()));
        const QString local_csv = write_file(QDir::homePath() + QStringLiteral("/cases/bucket.csv"), mixed_csv());
        // put() answers with an error text, empty when the object was stored.
        QCOMPARE(s3.put({{QStringLiteral("in/mixed.csv"), local_csv}}), QString());
        auto conn = std::make_shared<S3ConnConf>(s3.conn({QStringLiteral("in/mixed.csv")}));
        const auto wsm = loaded_on(node, conn);
        QVERIFY(wsm);
        WorksheetManager here(CloudNodePtr{}, sampling("All"));
        QVERIFY(here.load({std::make_shared<LocalFileConnConf>(local_csv), std::nullopt}).success);
        QCOMPARE(dump(wsm->ws()->df()), dump(here.ws()->df()));
        QCOMPARE(dump(worker_frame(*wsm)), dump(here.ws()->df()));
        QCOMPARE(wsm->ws()->step_list().at(0).conn_conf()->conn_type, VNTConn::S3);
        // The recorded step's dict (files, logs) holds no secret key.
        QVERIFY(!QJsonDocument(wsm->ws()->step_list().at(0).to_dict()).toJson().contains("aws_secret_access_key"));
        // A key the bucket lacks: the application's words, nothing loaded.
        const OPResult missing = wsm->load({std::make_shared<S3ConnConf>(s3.conn({QStringLiteral("in/none.csv")})), std::nullopt});
        QVERIFY(!missing.success);
        QVERIFY2(missing.msg.value_or(QString()).startsWith(QStringLiteral("Could not read ")), qPrintable(missing.msg.value_or(QString())));
        // The failed load leaves the earlier frame in the worksheet, as a failed load of a file
        // does.
        QCOMPARE(dump(wsm->ws()->df()), dump(here.ws()->df()));
        wsm->delete_();
    }

    // The explorer's bucket connection names the preview's 1 000 rows for the worker: the rows asked for come.
    void a_bucket_object_gives_the_rows_asked_for_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<QString>("first_id");
        // The object has 3000 rows with ids from 0. The bottom 2000 begin at id 1000, and asking
        // for 10000 gives the 3000 there are. Every row asks for more than the preview's 1000, so
        // a limit left in place would show in the count.
        QTest::newRow("top 2 000") << "Top" << 2000LL << 2000LL << "0";
        QTest::newRow("bottom 2 000") << "Bottom" << 2000LL << 2000LL << "1000";
        QTest::newRow("random 1 200") << "Random" << 1200LL << 1200LL << "";
        QTest::newRow("top 10 000 of 3 000") << "Top" << 10000LL << 3000LL << "0";
    }
    void a_bucket_object_gives_the_rows_asked_for() {
        QFETCH(QString, technique);
        QFETCH(qint64, asked);
        QFETCH(qint64, rows);
        QFETCH(QString, first_id);
        // The server and its object are made for the first data row and used by those after it.
        // The case about links uses the same server later and adds an object of its own.
        if (!m_s3) {
            m_s3 = std::make_unique<vnt_test::S3Fixture>();
            QVERIFY2(m_s3->error().isEmpty(), qPrintable(m_s3->error()));
            QByteArray csv = "id,v\n";
            for (int i = 0; i < 3000; ++i) csv += QByteArray::number(i) + ',' + QByteArray::number(i % 11) + '\n';
            const QString local_csv = write_file(QDir::homePath() + QStringLiteral("/cases/bucket_rows.csv"), csv);
            QCOMPARE(m_s3->put({{QStringLiteral("in/rows.csv"), local_csv}}), QString());
        }
        auto conn = std::make_shared<S3ConnConf>(m_s3->conn({QStringLiteral("in/rows.csv")}));
        conn->sampling_method = technique;
        conn->sample_size = 1000;
        conn->sample_size_app = asked;
        const auto wsm = loaded_on(node, conn, sampling(technique, double(asked)));
        QVERIFY(wsm);
        const DataFrame df = wsm->ws()->df();
        QCOMPARE(df.row_count(), rows);
        // As many distinct ids as rows: no row was taken twice, which a count alone would not show
        // for a random sample.
        QCOMPARE(df.nunique(QStringLiteral("id"), true), rows);
        if (!first_id.isEmpty()) QCOMPARE(df.value_text(0, 0), first_id);
        // The session holds just the rows asked for, not the whole object: 2000 of 3000 for the
        // first row of the data.
        QCOMPARE(worker_frame(*wsm).row_count(), rows);
        wsm->delete_();
    }

    // A database table as the source, and the replay rule: writes outside the frame run only when the user
    // issues them, never in a reset batch or an export.
    void a_database_loads_on_the_worker_and_writes_are_never_replayed() {
        vnt_test::PgFixture pg;
        QVERIFY2(pg.error().isEmpty(), qPrintable(pg.error()));
        QCOMPARE(pg.exec({QStringLiteral("CREATE TABLE src (k integer, v text)"),
                          QStringLiteral("INSERT INTO src VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')")}),
                 QString());
        auto db = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        db->host = pg.host();
        db->port = pg.port();
        db->database = pg.database();
        db->user = pg.user();
        db->password = pg.password();
        // `db` stays a bare description of the server. The source and the save target are clones,
        // so the query set on one does not reach the other.
        auto query = std::static_pointer_cast<RelationalConnConf>(db->clone());
        query->sql_query = QStringLiteral("SELECT k, v FROM src ORDER BY k");
        const auto wsm = loaded_on(node, query);
        QVERIFY(wsm);
        const QString rows = QStringLiteral("k:int64 | v:object\n1 | a\n2 | b\n3 | c\n4 | d");
        QCOMPARE(dump(wsm->ws()->df()), rows);
        QCOMPARE(dump(worker_frame(*wsm)), rows);

        auto table = std::static_pointer_cast<RelationalConnConf>(db->clone());
        table->target_table_name = QStringLiteral("saved_rows");
        const QString saved = kHome + QStringLiteral("/out/saved.csv");
        const QString saved_here = workers.home_of(node) + QStringLiteral("/out/saved.csv");
        QDir().mkpath(workers.home_of(node) + QStringLiteral("/out"));
        // The pointer is turned into a ConnConfPtr before it goes into the QVariant. A variant
        // keeps the exact type it was given, and a pointer to the derived class would be stored as
        // another type than the step's parameter is read with.
        const Step save_file = step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<NodeFileConnConf>(saved)))}});
        const Step save_table = step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(table))}});
        const Step drop_two = step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[k] > 2"}});
        const auto count = [&] { return pg.scalar(QStringLiteral("SELECT count(*) FROM saved_rows")).toLongLong(); };

        // Issued by the user: both writes run.
        QVERIFY(run_on_worker(*wsm, {save_file, save_table}).success);
        GetWSStateResponse s = wait_free(*wsm);
        QVERIFY2(issue_texts(s).isEmpty(), qPrintable(issue_texts(s).join(u'\n')));
        const QByteArray bytes = file_bytes(saved_here);
        QCOMPARE(bytes, QByteArray("k,v\n1,a\n2,b\n3,c\n4,d\n"));
        QCOMPARE(count(), 4LL);
        // The password never comes back with the steps.
        QVERIFY(!QJsonDocument(s.step_dict_list).toJson().contains(pg.password().toUtf8()));

        // A reset batch keeps the writes in the list but runs none of them.
        QVERIFY(run_on_worker(*wsm, {drop_two, save_file, save_table}, true).success);
        s = wait_free(*wsm);
        QVERIFY2(issue_texts(s).isEmpty(), qPrintable(issue_texts(s).join(u'\n')));
        QCOMPARE(step_kinds(s.step_dict_list), list({"LOAD", "RUN_FILTER", "SAVE", "SAVE"}));
        QCOMPARE(file_bytes(saved_here), bytes);
        QCOMPARE(count(), 4LL);

        // An export replays the steps without their writes and writes only its own target.
        ExportDataRequest request;
        request.source_conn_conf = query;
        request.conn_conf = std::make_shared<NodeFileConnConf>(kHome + QStringLiteral("/out/export.csv"));
        QJsonArray dicts, wire;
        // The filter stands between the two writes. The export has to leave both out and still
        // apply the filter, so that its own file holds just the rows 3 and 4.
        for (const Step& st : {save_file, drop_two, save_table}) {
            dicts.append(st.to_dict());
            wire.append(st.to_dict(SecretPolicy::Include));
        }
        request.step_dict_list = dicts;
        request.wire_step_dict_list = wire;
        const OPResult exported = wsm->api_manager().get_op_result(request, wsm->webs_client());
        QVERIFY2(exported.success, qPrintable(exported.msg.value_or(QString())));
        QCOMPARE(file_bytes(workers.home_of(node) + QStringLiteral("/out/export.csv")), QByteArray("k,v\n3,c\n4,d\n"));
        QCOMPARE(file_bytes(saved_here), bytes);
        // Still the four rows of the first batch: neither the reset nor the export wrote to the
        // table.
        QCOMPARE(count(), 4LL);
        wsm->delete_();
    }

    void run_script_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sudo");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("text");  // std_out on success, else the message
        // sed puts the word "home" in place of the folder, so the expected text does not depend on
        // where the worker's home lies. Its separator is a comma, because the path is full of
        // slashes.
        QTest::newRow("shell") << "s/ok.sh" << QByteArray("echo from sh \"$HOME\" | sed s,$HOME,home,\n") << kHome + "/s/ok.sh"
                               << false << true << "from sh home\n";
        QTest::newRow("python") << "s/ok.py" << QByteArray("import sys\nprint('from', 'python', sys.flags.isolated)\n")
                                << kHome + "/s/ok.py" << false << true << "from python 1\n";
        QTest::newRow("failing") << "s/bad.sh" << QByteArray("echo oops >&2\nexit 3\n") << kHome + "/s/bad.sh" << false << false
                                 << "Script " + kHome + "/s/bad.sh failed with exit code 3";
        // The script exists and would work; it is refused for the superuser flag alone.
        QTest::newRow("superuser") << "s/ok.sh" << QByteArray("echo x\n") << kHome + "/s/ok.sh" << true << false
                                   << "This Ruzid Ivedur does not allow superuser scripts";
        QTest::newRow("missing") << "" << QByteArray() << kHome + "/s/none.sh" << false << false
                                 << "Script " + kHome + "/s/none.sh not found on this Ruzid Ivedur";
        // This file lies outside the home, and the answer is worded like the one for a missing
        // script: it does not tell whether the file exists.
        QTest::newRow("outside the home") << "" << QByteArray() << "/etc/hostname" << false << false
                                          << "Script /etc/hostname not found on this Ruzid Ivedur";
        // Writing s/dir/keep makes s/dir a folder. A folder is no script and is answered like a
        // missing one.
        QTest::newRow("a folder") << "s/dir/keep" << QByteArray("x") << kHome + "/s/dir" << false << false
                                  << "Script " + kHome + "/s/dir not found on this Ruzid Ivedur";
    }
    void run_script() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, path);
        QFETCH(bool, sudo);
        QFETCH(bool, success);
        QFETCH(QString, text);
        if (!file.isEmpty()) write_file(workers.home_of(node) + "/" + file, content);
        RunScriptRequest request;
        request.script_path = path;
        request.run_as_sudo = sudo;
        const ResponsePtr r = api_manager_glbl().get_response(request, workers.client(node));
        QCOMPARE(r->op_result.success, success);
        if (success)
            QCOMPARE(r->body.value(QStringLiteral("std_out")).toString(), text);
        else
            QCOMPARE(r->op_result.msg.value_or(QString()), text);
    }

    // A script runs under its own name, as `sh <path>` and `python3 <path>` would: `$0`, `__file__` and
    // `sys.argv[0]` give its path on the worker, so it finds the files beside it, and its failures name it, never
    // the descriptor it is read through. In the texts {path} is the script's path on the worker, {dir} its folder.
    void scripts_run_under_their_own_name_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("beside");  // a file beside the script ("" for none)
        QTest::addColumn<QByteArray>("beside_content");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");          // std_out, whole
        QTest::addColumn<QStringList>("err_holds");  // std_err holds each, in this order
        QTest::newRow("sh: $0") << "zero.sh" << QByteArray("echo \"$0\"\n") << "" << QByteArray() << 0 << "{path}\n" << QStringList();
        QTest::newRow("sh: sources $(dirname \"$0\")/env.sh")
            << "uses_env.sh" << QByteArray(". \"$(dirname \"$0\")/env.sh\"\necho \"greeting=$GREETING\"\n") << "env.sh"
            << QByteArray("GREETING=hello\n") << 0 << "greeting=hello\n" << QStringList();
        QTest::newRow("sh: a failing command names the script and its line")
            << "fails.sh" << QByteArray("echo before\nno_such_command_vnt\n") << "" << QByteArray() << 127 << "before\n"
            << QStringList{"{path}: 2: no_such_command_vnt: not found\n"};
        QTest::newRow("sh: a syntax error names the script")
            << "broken.sh" << QByteArray("echo before\nif then\n") << "" << QByteArray() << 2 << "before\n"
            << QStringList{"{path}: 2: Syntax error: \"then\" unexpected\n"};
        QTest::newRow("python: __file__, sys.argv and __name__")
            << "names.py" << QByteArray("import sys\nprint(__file__)\nprint(sys.argv)\nprint(__name__)\n") << "" << QByteArray() << 0
            << "{path}\n['{path}']\n__main__\n" << QStringList();
        QTest::newRow("python: reads Path(__file__).parent / \"config.json\"")
            << "config_reader.py"
            << QByteArray("import json\nfrom pathlib import Path\n"
                          "print(json.loads((Path(__file__).parent / \"config.json\").read_text())[\"answer\"])\n")
            << "config.json" << QByteArray("{\"answer\": 42}\n") << 0 << "42\n" << QStringList();
        QTest::newRow("python: a traceback names the script and shows its lines")
            << "raises.py" << QByteArray("def divide(a):\n    return a / 0\n\nprint('before', flush=True)\ndivide(1)\n") << ""
            << QByteArray() << 1 << "before\n"
            << QStringList{"Traceback (most recent call last):\n  File \"{path}\", line 5, in <module>\n    divide(1)\n",
                           "  File \"{path}\", line 2, in divide\n    return a / 0\n", "ZeroDivisionError: division by zero\n"};
        QTest::newRow("python: a syntax error names the script")
            << "syntax.py" << QByteArray("print('never')\nx = (1,\n") << "" << QByteArray() << 1 << ""
            << QStringList{"  File \"{path}\", line 2\n", "SyntaxError: '(' was never closed\n"};
        QTest::newRow("python: sys.exit keeps its code and prints nothing")
            << "exits.py" << QByteArray("import sys\nprint('bye')\nsys.exit(3)\n") << "" << QByteArray() << 3 << "bye\n" << QStringList();
        // Run isolated as before (python3 -I): the script's folder is not on the import path, the working folder is.
        QTest::newRow("python: isolated, started in its folder")
            << "isolated.py" << QByteArray("import os, sys\nprint(sys.flags.isolated, os.path.dirname(__file__) in sys.path, os.getcwd() == os.path.dirname(__file__))\n")
            << "" << QByteArray() << 0 << "1 False True\n" << QStringList();
        // The lines a traceback shows are the script's as it was opened, even once its name holds another file.
        QTest::newRow("python: a traceback shows the file that ran")
            << "replaced.py"
            << QByteArray("import os\nos.replace(os.path.join(os.path.dirname(__file__), 'other.py'), __file__)\n"
                          "raise ValueError('the held one')  # line 3 as it ran\n")
            << "other.py" << QByteArray("# another file\n# another file\n# another file\n") << 1 << ""
            << QStringList{"  File \"{path}\", line 3, in <module>\n    raise ValueError('the held one')  # line 3 as it ran\n",
                           "ValueError: the held one\n"};
    }
    void scripts_run_under_their_own_name() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, beside);
        QFETCH(QByteArray, beside_content);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QFETCH(QStringList, err_holds);
        // A folder whose name a shell splits and a pattern reads as operators.
        const QString folder = QStringLiteral("s/named dir (a+b)");
        // The script's real place on disk. It takes the place of {path} in the expected output,
        // because a running script sees the file system of the host. The request and the failure
        // message name the same file below kHome.
        const QString dir = workers.home_of(node) + u'/' + folder;
        const QString path = dir + u'/' + file;
        const auto fill = [&](QString text) { return text.replace(QStringLiteral("{path}"), path).replace(QStringLiteral("{dir}"), dir); };
        write_file(path, content);
        if (!beside.isEmpty()) write_file(dir + u'/' + beside, beside_content);
        RunScriptRequest request;
        request.script_path = kHome + u'/' + folder + u'/' + file;
        const ResponsePtr r = api_manager_glbl().get_response(request, workers.client(node));
        const QString std_out = r->body.value(QStringLiteral("std_out")).toString();
        const QString std_err = r->body.value(QStringLiteral("std_err")).toString();
        const QString words = r->op_result.msg.value_or(QString()) + u'\n' + r->op_result.details.value_or(QString());
        QVERIFY2(r->op_result.success == (exit_code == 0), qPrintable(words + u'\n' + std_err));
        if (exit_code != 0)
            QCOMPARE(r->op_result.msg.value_or(QString()),
                     QStringLiteral("Script %1 failed with exit code %2").arg(request.script_path, QString::number(exit_code)));
        QCOMPARE(std_out, fill(out));
        // The search goes on behind the last match, so the texts have to come in the given order
        // and one passage cannot serve for two of them.
        qsizetype at = 0;
        for (const QString& needle : err_holds) {
            const qsizetype found = std_err.indexOf(fill(needle), at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("std_err lacks \"%1\" (after %2):\n%3").arg(fill(needle), QString::number(at), std_err)));
            at = found + needle.size();
        }
        // A row that expects nothing on std_err means it: the output has to be empty, so a stray
        // warning fails the case.
        if (err_holds.isEmpty()) QCOMPARE(std_err, QString());
        // The failure's words are the script's stderr tail: they name the script too.
        if (exit_code != 0 && !err_holds.isEmpty()) QVERIFY2(words.contains(fill(err_holds.last())), qPrintable(words));
        // A script read through a descriptor would show a path below /proc/self/fd, and Python
        // code run from a string calls its file "<string>". Neither may appear in the output, the
        // errors or the message.
        for (const QString& text : {std_out, std_err, words}) {
            QVERIFY2(!text.contains(QLatin1String("/proc/self/fd")), qPrintable(text));
            QVERIFY2(!text.contains(QLatin1String("<string>")), qPrintable(text));
        }
    }

    // A link in the home is refused on every road, also one that stays inside the home, and every road says so in
    // the same words: the link named, links not followed; never "not found" or "not under the home". Nothing is
    // read, written, run or removed where the link leads.
    void a_link_in_the_home_is_refused_in_one_wording_data() {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("on_the_way");  // a folder on the way is the link, else the path itself
        // The body chooses its branch by these exact words, and its last branch, the one for
        // "bucket download", takes whatever the others did not. A new road needs a branch of its
        // own before that one. Eleven roads in two forms make 22 rows.
        for (const char* road : {"load", "preview", "export", "script", "download", "upload", "listing", "new folder", "delete",
                                 "bucket upload", "bucket download"}) {
            QTest::addRow("%s: the path is a link", road) << QString::fromLatin1(road) << false;
            QTest::addRow("%s: a folder on the way is a link", road) << QString::fromLatin1(road) << true;
        }
    }
    void a_link_in_the_home_is_refused_in_one_wording() {
        QFETCH(QString, road);
        QFETCH(bool, on_the_way);
        const QString home = workers.home_of(node);
        const QString real = home + QStringLiteral("/links/real");
        write_file(real + QStringLiteral("/f.csv"), "a,b\n1,2\n");
        // Run in its own folder, this script would leave a file named ran.mark, which the
        // comparison of the folder before and after would show.
        write_file(real + QStringLiteral("/s.sh"), ": > ran.mark\n");
        QVERIFY(QDir().mkpath(real + QStringLiteral("/sub")));
        // Links that stay inside the home: the file's beside it, the folder's beside the folder.
        for (const auto& [name, target] : {std::pair{"ln.csv", "real/f.csv"}, std::pair{"ln.sh", "real/s.sh"}, std::pair{"lnd", "real"}}) {
            const QByteArray at = QFile::encodeName(home + QStringLiteral("/links/") + QLatin1String(name));
            struct stat st {};
            // lstat looks at the link itself and not at its target. The links stay from one data
            // row to the next, and symlink() fails for a name that is taken, so each is made just
            // once.
            if (::lstat(at.constData(), &st) != 0) QCOMPARE(::symlink(target, at.constData()), 0);
        }
        const auto listing_of_real = [&] {
            QStringList out;
            // Hidden and system entries are included, so that an unfinished temporary file, a pipe
            // or a broken link would show too. The paths are cut to those below the folder and
            // sorted, because the iterator promises no order.
            QDirIterator it(real, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) out << it.next().mid(real.size());
            out.sort();
            return out;
        };
        const QStringList before = listing_of_real();
        const bool bucket = road.startsWith(QLatin1String("bucket"));
        if (bucket && !m_s3) {
            m_s3 = std::make_unique<vnt_test::S3Fixture>();
            QVERIFY2(m_s3->error().isEmpty(), qPrintable(m_s3->error()));
        }
        if (bucket) QCOMPARE(m_s3->put({{QStringLiteral("links/obj.csv"), QString()}}), QString());
        const QString links = kHome + QStringLiteral("/links/");
        // The link has to suit the road, or the refusal could have another cause: a script link
        // for the script, a folder link for listing and new folder, and the CSV link for the rest.
        // With the link on the way it is the folder link for every road.
        const QString link = links + (on_the_way ? QStringLiteral("lnd") : road == QLatin1String("script") ? QStringLiteral("ln.sh")
                                                            : road == QLatin1String("listing") || road == QLatin1String("new folder")
                                                                ? QStringLiteral("lnd")
                                                                : QStringLiteral("ln.csv"));
        // Roads that read or delete get a name that exists behind the link, so nothing can be
        // reported missing. Roads that write get a new name, so a file or folder made through the
        // link would show in the listing. For a script the path is then links/lnd/s.sh.
        const QString leaf = road == QLatin1String("script") ? QStringLiteral("s.sh")
                             : road == QLatin1String("listing") ? QStringLiteral("sub")
                             : road == QLatin1String("new folder")  ? QStringLiteral("made")
                             : road == QLatin1String("export") || road == QLatin1String("upload") || road == QLatin1String("bucket download")
                                 ? QStringLiteral("new.csv")
                                 : QStringLiteral("f.csv");
        const QString path = on_the_way ? link + u'/' + leaf : link;
        const auto client = workers.client(node);
        OPResult r;
        if (road == QLatin1String("load") || road == QLatin1String("export")) {
            auto wsm = std::make_shared<WorksheetManager>(node, sampling("All"));
            // Closes the worksheet on every way out of the block, also when the QVERIFY for the
            // export's source returns early.
            const auto done = qScopeGuard([&] { wsm->delete_(); });
            if (road == QLatin1String("load")) {
                r = wsm->load({std::make_shared<NodeFileConnConf>(path), std::nullopt});
            } else {
                // The source is named by its real folder and not through a link, so its load
                // works. The refusal that follows can just come from the export's target.
                const auto source = std::make_shared<NodeFileConnConf>(links + QStringLiteral("real/f.csv"));
                QVERIFY(wsm->load({source, std::nullopt}).success);
                ExportDataRequest request;
                request.source_conn_conf = source;
                request.conn_conf = std::make_shared<NodeFileConnConf>(path);
                r = wsm->api_manager().get_op_result(request, wsm->webs_client());
            }
        } else if (road == QLatin1String("preview")) {
            PreviewRequest request;
            request.conn_conf = std::make_shared<NodeFileConnConf>(path);
            r = api_manager_glbl().get_response(request, client)->op_result;
        } else if (road == QLatin1String("script")) {
            RunScriptRequest request;
            request.script_path = path;
            r = api_manager_glbl().get_response(request, client)->op_result;
        } else if (road == QLatin1String("download") || road == QLatin1String("upload")) {
            QTemporaryDir here;
            QVERIFY(here.isValid());
            FileTransferDef def;
            if (road == QLatin1String("download")) {
                def.source_conn_conf = std::make_shared<NodeFileConnConf>();
                def.source_node = node;
                def.target_conn_conf = std::make_shared<LocalFileConnConf>();
                def.source_path_list = {path};
                def.target_dir_path = here.path();
            } else {
                // The file keeps its name: it lands at `path`.
                write_file(here.filePath(QFileInfo(path).fileName()), "x,y\n3,4\n");
                def.source_conn_conf = std::make_shared<LocalFileConnConf>();
                def.target_conn_conf = std::make_shared<NodeFileConnConf>();
                def.target_node = node;
                def.source_path_list = {here.filePath(QFileInfo(path).fileName())};
                // An upload takes a target folder and keeps the file's name. The local file was
                // therefore given the last part of `path`, and the folder is what stands before
                // it.
                def.target_dir_path = QFileInfo(path).path();
            }
            try {
                FileTransferManager transfer(def, [](const QString&, qint64) {});
                // The refusal may come from the preparation or during the transfer itself, as a
                // result or as a CoreError. Both end in `r`. Without either, `r` stays successful
                // and the check after the branches fails.
                r = transfer.get_ready();
                if (r.success) transfer.transfer();
            } catch (const CoreError& e) {
                r = OPResult::fail(e.message(), e.details());
            }
            // Nothing may have arrived here, not even a hidden unfinished file.
            if (road == QLatin1String("download")) QCOMPARE(QDir(here.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        } else if (road == QLatin1String("listing")) {
            GetObjectStorageMetaRequest request;
            request.prefix = path;
            r = api_manager_glbl().get_response(request, client)->op_result;
        } else if (road == QLatin1String("new folder")) {
            CreateFolderRequest request;
            request.full_path = path;
            r = api_manager_glbl().get_response(request, client)->op_result;
        } else if (road == QLatin1String("delete")) {
            DeleteKeysRequest request;
            request.keys = {path};
            r = api_manager_glbl().get_response(request, client)->op_result;
        } else if (road == QLatin1String("bucket upload")) {
            CopyToBucketRequest request;
            request.conn_conf = std::make_shared<S3ConnConf>(m_s3->conn());
            request.node_path_list = {path};
            request.key_list = {QStringLiteral("links/up.csv")};
            r = api_manager_glbl().get_response(request, client)->op_result;
        } else {
            CopyFromBucketRequest request;
            request.conn_conf = std::make_shared<S3ConnConf>(m_s3->conn());
            request.key_list = {QStringLiteral("links/obj.csv")};
            request.node_path_list = {path};
            r = api_manager_glbl().get_response(request, client)->op_result;
        }
        const QString msg = r.msg.value_or(QString());
        const QString words = msg + QStringLiteral(" | ") + r.details.value_or(QString());
        QVERIFY2(!r.success, qPrintable(words));
        // Two forms: for a link on the way the message names the full path and the link in it,
        // such as links/lnd/f.csv and links/lnd; for a path that is itself the link it names the
        // path once.
        const QString refusal = on_the_way ? QStringLiteral("Refused path %1: %2 is a symbolic link, and links are not followed").arg(path, link)
                                           : QStringLiteral("Refused path %1: it is a symbolic link, and links are not followed").arg(path);
        // Tested with contains, because a road may put words of its own in front, such as what it
        // could not read or write.
        QVERIFY2(msg.contains(refusal), qPrintable(QStringLiteral("wanted: %1\ngot:    %2").arg(refusal, words)));
        for (const char* untrue : {"not found", "not under", "does not exist", "outside"})
            QVERIFY2(!words.contains(QLatin1String(untrue), Qt::CaseInsensitive), qPrintable(words));
        QVERIFY2(!words.contains(home), qPrintable(words));
        QCOMPARE(listing_of_real(), before);
        QCOMPARE(file_bytes(real + QStringLiteral("/f.csv")), QByteArray("a,b\n1,2\n"));
        // The links are still links: a delete did not remove them, and an export or a download did
        // not put a plain file in their place.
        for (const char* name : {"ln.csv", "ln.sh", "lnd"})
            QVERIFY2(QFileInfo(home + QStringLiteral("/links/") + QLatin1String(name)).isSymLink(), name);
    }

    void one_run_per_script_at_a_time() {
        write_file(workers.home_of(node) + "/s/wait.sh", "sleep 2\necho done\n");
        RunScriptRequest request;
        request.script_path = kHome + "/s/wait.sh";
        Response first;
        // Sent from a second thread, since send() returns only with the answer and the script
        // sleeps for two seconds.
        std::thread t([&] { first = workers.client(node)->send(request, std::chrono::seconds(20)); });
        // Half a second lets the first run begin. The second request then falls well within the
        // two seconds of the script.
        QTest::qWait(500);
        const Response second = workers.client(node)->send(request, std::chrono::seconds(20));
        t.join();
        QVERIFY(first.op_result.success);
        QCOMPARE(first.body.value(QStringLiteral("std_out")).toString(), QStringLiteral("done\n"));
        QCOMPARE(second.op_result.msg.value_or(QString()), "Script " + kHome + "/s/wait.sh is already running");
        // Free again once it ended.
        QVERIFY(workers.client(node)->send(request, std::chrono::seconds(20)).op_result.success);
    }

    void logs_never_hold_request_bodies() {
        auto pg = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        const QString password = QStringLiteral("pw-Kx93-never-logged");
        pg->host = QStringLiteral("127.0.0.1");
        // The preview need not succeed, and its answer is not looked at. It is enough that a
        // request with a password and a query went to the worker and was logged.
        pg->port = 1;
        pg->user = QStringLiteral("u");
        pg->password = password;
        pg->database = QStringLiteral("d");
        pg->sql_query = QStringLiteral("SELECT 'body-marker-77'");
        PreviewRequest preview;
        preview.conn_conf = pg;
        // Proves that the password does travel in the request. Its absence from the logs below
        // then means that it was left out there, not that it was never sent.
        QVERIFY(preview.wire_body().value(QStringLiteral("conn_conf")).toObject().value(QStringLiteral("password")).toString() == password);
        api_manager_glbl().get_response(preview, workers.client(node));
        CreateFolderRequest folder;
        folder.full_path = kHome + QStringLiteral("/folder-marker-55");
        api_manager_glbl().get_response(folder, workers.client(node));

        const LogsResult logs = api_manager_glbl().view_logs(node);
        QVERIFY(logs.op_result.success);
        // The type names have to be in the logs. Without this check, empty logs would pass the
        // search for the markers too.
        QVERIFY(logs.core_log.contains(QStringLiteral("PreviewRequest")));
        QVERIFY(logs.audit_log.contains(QStringLiteral("PreviewRequest")));
        QVERIFY(logs.audit_log.contains(QStringLiteral("CreateFolderRequest")));
        for (const QString& marker : {password, QStringLiteral("body-marker-77"), QStringLiteral("folder-marker-55")}) {
            QVERIFY2(!logs.core_log.contains(marker), qPrintable(marker));
            QVERIFY2(!logs.audit_log.contains(marker), qPrintable(marker));
        }
    }

    void restart_ends_the_sessions_and_records_why() {
        const WorkerResult a = api_manager_glbl().create_worker(node);
        const WorkerResult b = api_manager_glbl().create_worker(node);
        QVERIFY(a.worker_id && b.worker_id);
        // Read before the restart, because the statistics no longer list the two sessions
        // afterwards.
        const qint64 pa = session_pid(node, *a.worker_id), pb = session_pid(node, *b.worker_id);
        QElapsedTimer t;
        t.start();
        QVERIFY(api_manager_glbl().restart_node_svc(node, QStringLiteral("Memory full")).success);
        QVERIFY(t.elapsed() < vnt_test::ms(10000));
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pa, 3000));
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pb, 3000));
        // The whole list is empty, not just without these two ids: a restart ends every session of
        // the worker.
        QVERIFY(node->worker_id_list.isEmpty());
        QVERIFY(api_manager_glbl().view_logs(node).audit_log.contains(QStringLiteral("Memory full")));
    }

    void an_agent_outlives_the_thread_that_launched_it() {
        CloudNodePtr launched;
        std::thread job([&] { launched = workers.launch(); });
        job.join();
        QVERIFY(launched);
        // A child process can be bound to the life of the thread that started it, as with Linux's
        // parent death signal. The pause gives such an end time to show before the agent is looked
        // at.
        QTest::qWait(300);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(launched);
        QVERIFY(vnt_test::WorkerFixture::process_alive(pid));
        QVERIFY(cloud_manager_glbl().refresh_node(launched).op_result.success);
    }

    void kill_workers_is_bounded_when_the_agent_cannot_answer_data() {
        QTest::addColumn<bool>("paused");
        QTest::newRow("paused agent") << true;
        QTest::newRow("stopped agent") << false;
    }
    void kill_workers_is_bounded_when_the_agent_cannot_answer() {
        QFETCH(bool, paused);
        CloudNodePtr other = workers.launch();
        QVERIFY(other);
        const WorkerResult created = api_manager_glbl().create_worker(other);
        QVERIFY(created.worker_id);
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(other);
        if (paused) {
            // Opens the connection while the agent can still answer. The kill then meets an agent
            // that falls silent on an existing connection, not one that cannot be reached at all.
            api_manager_glbl().get_node_client(other).webs_client->send(NodeStatRequest(), std::chrono::seconds(5));
            ::kill(static_cast<pid_t>(pid), SIGSTOP);
        } else {
            QVERIFY(api_manager_glbl().stop_node({other}).success);
        }
        // A paused agent never answers: the call returns only through its own time-out, which the error code
        // names; the wide bound just keeps a hang from stalling the suite.
        QElapsedTimer t;
        t.start();
        const OPResult r = api_manager_glbl().kill_workers(other, {*created.worker_id});
        QVERIFY2(t.elapsed() < vnt_test::ms(60000), qPrintable(QString::number(t.elapsed())));
        QVERIFY(r.error);
        // The paused agent is also woken again in this branch. A stopped process does not act on a
        // request to end until it continues, and the fixture still has to stop it.
        if (paused) {
            QCOMPARE(r.error_code, std::optional(OPResultErrorCode::TIMEOUT));
            ::kill(static_cast<pid_t>(pid), SIGCONT);
        }
    }

    void stop_keeps_the_folder_start_runs_it_again_terminate_removes_it() {
        CloudNodePtr other = workers.launch();
        QVERIFY(other);
        const QString folder = vnt_test::WorkerFixture::folder_of(other);
        write_file(workers.home_of(other) + "/kept.txt", "kept");
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(other);
        QVERIFY(api_manager_glbl().stop_node({other}).success);
        // Checked without waiting: stop_node returns once the agent's process is gone, and what
        // follows may count on that.
        QVERIFY(!vnt_test::WorkerFixture::process_alive(pid));
        QVERIFY(QFile::exists(workers.home_of(other) + "/kept.txt"));
        QCOMPARE(cloud_manager_glbl().find_node_by_instance_id(other->instance_id, local_region())->state, NodeState::STOPPED);
        // The state is checked again after a new listing, which has to find the stopped worker
        // from its folder and not drop it.
        cloud_manager_glbl().refresh_node_list(local_region());
        QCOMPARE(cloud_manager_glbl().find_node_by_instance_id(other->instance_id, local_region())->state, NodeState::STOPPED);
        QVERIFY(api_manager_glbl().start_node({other}).success);
        // A successful start says that the agent was started, not that it answers already. The
        // refresh below needs it ready.
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({other, std::chrono::seconds(20)}));
        QVERIFY(cloud_manager_glbl().refresh_node(other).op_result.success);
        QVERIFY(api_manager_glbl().terminate_node({other}).success);
        QVERIFY(!QFile::exists(folder));
    }

    void replicate_copies_the_home_but_not_the_token() {
        CloudNodePtr a = workers.launch(), b = workers.launch();
        QVERIFY(a && b);
        write_file(workers.home_of(a) + "/data/x.csv", "a,b\n1,2\n");
        QVERIFY(api_manager_glbl().replicate_node(a, b).success);
        QFile copied(workers.home_of(b) + "/data/x.csv");
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray("a,b\n1,2\n"));
        // The token is each worker's own. Had it been copied along with the home, both agents
        // would share one and the comparison below would find them equal.
        QFile ta(vnt_test::WorkerFixture::folder_of(a) + "/token"), tb(vnt_test::WorkerFixture::folder_of(b) + "/token");
        QVERIFY(ta.open(QIODevice::ReadOnly) && tb.open(QIODevice::ReadOnly));
        QVERIFY(ta.readAll() != tb.readAll());
    }

    // A pipe, a socket, a device or a link where a copied file goes: the copy stops in words and the node stays as
    // it was (it was removed to make way for the copy).
    void replicate_never_removes_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void replicate_never_removes_what_is_not_a_file() {
        QFETCH(QString, kind);
        // Launched for the first kind and used again for the others. That is why each row first
        // removes what the row before it left at the target.
        if (!replicas.first) replicas = {workers.launch(), workers.launch()};
        const auto& [a, b] = replicas;
        QVERIFY(a && b);
        write_file(workers.home_of(a) + "/data/x.csv", "a,b\n1,2\n");
        QVERIFY(QDir().mkpath(workers.home_of(b) + "/data"));
        const QString there = workers.home_of(b) + "/data/x.csv";
        QFile::remove(there);
        QFile::remove(vnt_test::linked_pipe_of(there));
        const QString why = vnt_test::make_special_file(kind, there);
        // make_special_file returns why it could not make the file, for instance for lack of
        // rights. Such a kind is skipped and not counted as a failure.
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const OPResult r = api_manager_glbl().replicate_node(a, b);
        QVERIFY(!r.success);
        // A link to a pipe gives the shorter message without a reason; the other kinds are called
        // what they are, not a regular file.
        const QString reason = kind == QLatin1String("a link to a pipe") ? QStringLiteral("Could not replace data/x.csv")
                                                                         : QStringLiteral("Could not replace data/x.csv: it is not a regular file");
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("Could not copy the Ruzid Ivedur's files: OSError: ") + reason);
        // The refusal alone is not enough: the copy must not have removed or replaced the entry
        // before it gave up.
        QVERIFY(vnt_test::special_file_unchanged(kind, there));
    }

    void an_idle_agent_ends_with_its_sessions() {
        // Set before the launch, as it applies to agents started from then on, and put back to 600
        // right after it, so that later workers do not end in the middle of their cases.
        LocalProcessProvider::set_idle_seconds_override(2);
        CloudNodePtr idle = workers.launch();
        LocalProcessProvider::set_idle_seconds_override(600);
        QVERIFY(idle);
        const WorkerResult created = api_manager_glbl().create_worker(idle);
        QVERIFY(created.worker_id);
        const qint64 session = session_pid(idle, *created.worker_id);
        const qint64 agent = vnt_test::WorkerFixture::agent_pid(idle);
        QVERIFY(session > 0 && agent > 0);
        // Well above the 2 seconds, so a slow machine does not fail the case. The session gets 3
        // more seconds after that, since it ends because of its agent.
        QVERIFY(vnt_test::WorkerFixture::wait_dead(agent, 15000));
        QVERIFY(vnt_test::WorkerFixture::wait_dead(session, 3000));
    }

    void shutdown_leaves_no_agent() {
        CloudNodePtr a = workers.launch(), b = workers.launch();
        QVERIFY(a && b);
        QVERIFY(api_manager_glbl().create_worker(a).worker_id);
        std::vector<qint64> pids;
        // Collects every agent that runs in the region, the suite worker's included, and not just
        // the two launched here. The pids have to be read before the shutdown.
        for (const CloudNodePtr& n : cloud_manager_glbl().refresh_node_list(local_region()).items)
            if (n->state == NodeState::RUNNING) pids.push_back(vnt_test::WorkerFixture::agent_pid(n));
        QVERIFY(pids.size() >= 2);
        QElapsedTimer t;
        t.start();
        vantoracore::shutdown();
        QVERIFY(t.elapsed() < vnt_test::ms(6000));
        // Checked without waiting: when shutdown() returns, the agents' processes have already
        // ended.
        for (qint64 pid : pids) QVERIFY(!vnt_test::WorkerFixture::process_alive(pid));
        // Shutdown stops the agents but removes nothing. The workers stay listed as stopped, with
        // their files.
        QVERIFY(QFile::exists(workers.home_of(a)));
        for (const CloudNodePtr& n : cloud_manager_glbl().refresh_node_list(local_region()).items)
            QCOMPARE(n->state, NodeState::STOPPED);
    }
};

// The class with Q_OBJECT is declared in this .cpp and not in a header, so the moc output has to
// be included here, after the class, for its meta-object code to be built.
VNT_TEST_MAIN(TestCoreWorkerWs)
#include "test_core_worker_ws.moc"
