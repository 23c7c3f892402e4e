// Local workers end to end at the agent's level: sessions created and ended, the life of agents (launcher
// thread, idle exit, shutdown), bounded kills, node statistics, scripts and logs.
#include "test_common.h"
#include "frame_dump.h"
#include "worker_fixture.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/init.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QtEndian>
#include <atomic>
#include <thread>

using namespace vantoracore;

namespace {

const QString kHome = CoreDef::NODE_HOME_PATH;

qint64 session_pid(const CloudNodePtr& node, const QString& worker_id) {
    const NodeResult fresh = cloud_manager_glbl().refresh_node(node);
    if (!fresh.node) return 0;
    return fresh.node->get_worker_stat(worker_id).pid.value_or(0);
}

int audit_lines(const CloudNodePtr& node, const QString& type) {
    QFile f(vnt_test::WorkerFixture::home_of(node) + QStringLiteral("/audit.log"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(f.readAll().count(("\t" + type + "\t").toUtf8()));
}

void write_text(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
}

}  // namespace

class TestCoreWorkerWs : public QObject {
    Q_OBJECT
    vnt_test::WorkerFixture workers;
    CloudNodePtr node;

private Q_SLOTS:
    void initTestCase() {
        workers.init();
        node = workers.launch(QStringLiteral("Suite worker"));
        QVERIFY(node);
    }
    void cleanupTestCase() { workers.stop_all(); }

    void the_local_region_lists_its_workers() {
        const ListResult<CloudNodePtr> listed = cloud_manager_glbl().refresh_node_list(local_region());
        QVERIFY(listed.op_result.success);
        const CloudNodePtr found = cloud_manager_glbl().find_node_by_instance_id(node->instance_id, local_region());
        QVERIFY(found);
        QCOMPARE(found->name, QStringLiteral("Suite worker"));
        QCOMPARE(found->state, NodeState::RUNNING);
        QVERIFY(dynamic_cast<LocalTestCloudNode*>(found.get()));
        QVERIFY(!cloud_manager_glbl().find_node_by_instance_id(QStringLiteral("no-such-worker"), local_region()));
        // The folder and the token are private.
        QCOMPARE(QFile(vnt_test::WorkerFixture::folder_of(node)).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(vnt_test::WorkerFixture::folder_of(node) + QStringLiteral("/token")).permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }

    void a_launch_without_the_worker_program_fails_and_leaves_nothing() {
        const int before = QDir(LocalProcessProvider::workers_dir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        LocalProcessProvider::set_worker_executable(QDir::homePath() + QStringLiteral("/no-such/vantora-worker"));
        const NodeResult launched = api_manager_glbl().launch_node({local_region()});
        LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
        QVERIFY(!launched.node);
        QCOMPARE(launched.op_result.error_code, std::optional(OPResultErrorCode::NOT_CONFIGURED));
        QCOMPARE(QDir(LocalProcessProvider::workers_dir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), before);
    }

    void create_worker_gives_a_live_session_and_kill_worker_ends_it() {
        const WorkerResult created = api_manager_glbl().create_worker(node);
        QVERIFY2(created.op_result.success, qPrintable(created.op_result.msg.value_or(QString())));
        QVERIFY(created.worker_id);
        QVERIFY(node->worker_id_list.contains(*created.worker_id));
        const qint64 pid = session_pid(node, *created.worker_id);
        QVERIFY(vnt_test::WorkerFixture::process_alive(pid));
        // Kept across a refresh of the list.
        cloud_manager_glbl().refresh_node_list(local_region());
        QVERIFY(cloud_manager_glbl().find_node_by_instance_id(node->instance_id, local_region())->worker_id_list.contains(*created.worker_id));

        const OPResult killed = api_manager_glbl().kill_worker(node, created.worker_id);
        QVERIFY2(killed.success, qPrintable(killed.msg.value_or(QString())));
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        QVERIFY(!node->worker_id_list.contains(*created.worker_id));
        QVERIFY(!cloud_manager_glbl().find_node_by_instance_id(node->instance_id, local_region())->worker_id_list.contains(*created.worker_id));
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
            return r.type == type && r.op_result.error_code != OPResultErrorCode::PROTOCOL &&
                   r.op_result.error_code != OPResultErrorCode::NOT_FOUND &&
                   r.op_result.error_code != OPResultErrorCode::WEBS_ERROR &&
                   r.op_result.error_code != OPResultErrorCode::TIMEOUT && !r.op_result.is_unknown();
        };
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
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
        const QByteArray blob(3 * (1 << 20) + 7, 'b');
        QSignalSpy text(ws.get(), &QWebSocket::textMessageReceived);
        ws->sendTextMessage(QStringLiteral(R"({"id":"big","worker_id":"%1","type":"HeartBeatRequest","body":{},"blobs":[{"name":"b","size":%2,"sha256":"%3"}]})")
                                .arg(*created.worker_id)
                                .arg(blob.size())
                                .arg(QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex())));
        for (qint64 off = 0; off < blob.size(); off += 1 << 20) {
            QByteArray piece;
            piece.append(char(0)).append(char(3)).append("big");
            uchar place[12];
            qToBigEndian<quint32>(0, place);
            qToBigEndian<quint64>(static_cast<quint64>(off), place + 4);
            piece.append(reinterpret_cast<const char*>(place), 12).append(blob.mid(off, 1 << 20));
            ws->sendBinaryMessage(piece);
        }
        QVERIFY(text.wait(15000));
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
        write_text(workers.home_of(node) + "/frames/people.csv", "name,age\nann,31\nbob,\ncid,7\n");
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
        QVERIFY(pid > 0);
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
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
        QVERIFY(!node->worker_id_list.contains(*created.worker_id));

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
        QCOMPARE(manager.get_webs_client().webs_client, first.webs_client);
        const QString id = *first.webs_client->worker_id();
        const qint64 pid = session_pid(node, id);
        QVERIFY(pid > 0);
        manager.delete_();
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
        manager.delete_();
        QVERIFY(!node->worker_id_list.contains(id));

        // From a job that must not wait: the session still ends.
        WebsClientManager later(node);
        const ClientResult second = later.get_webs_client();
        QVERIFY(second.webs_client);
        const qint64 second_pid = session_pid(node, *second.webs_client->worker_id());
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

    void run_script_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sudo");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("text");  // std_out on success, else the message
        QTest::newRow("shell") << "s/ok.sh" << QByteArray("echo from sh \"$HOME\" | sed s,$HOME,home,\n") << kHome + "/s/ok.sh"
                               << false << true << "from sh home\n";
        QTest::newRow("python") << "s/ok.py" << QByteArray("import sys\nprint('from', 'python', sys.flags.isolated)\n")
                                << kHome + "/s/ok.py" << false << true << "from python 1\n";
        QTest::newRow("failing") << "s/bad.sh" << QByteArray("echo oops >&2\nexit 3\n") << kHome + "/s/bad.sh" << false << false
                                 << "Script " + kHome + "/s/bad.sh failed with exit code 3";
        QTest::newRow("superuser") << "s/ok.sh" << QByteArray("echo x\n") << kHome + "/s/ok.sh" << true << false
                                   << "This Ruzid Ivedur does not allow superuser scripts";
        QTest::newRow("missing") << "" << QByteArray() << kHome + "/s/none.sh" << false << false
                                 << "Script " + kHome + "/s/none.sh not found on this Ruzid Ivedur";
        QTest::newRow("outside the home") << "" << QByteArray() << "/etc/hostname" << false << false
                                          << "Script /etc/hostname not found on this Ruzid Ivedur";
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
        if (!file.isEmpty()) write_text(workers.home_of(node) + "/" + file, content);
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

    void one_run_per_script_at_a_time() {
        write_text(workers.home_of(node) + "/s/wait.sh", "sleep 2\necho done\n");
        RunScriptRequest request;
        request.script_path = kHome + "/s/wait.sh";
        Response first;
        std::thread t([&] { first = workers.client(node)->send(request, std::chrono::seconds(20)); });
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
        pg->port = 1;
        pg->user = QStringLiteral("u");
        pg->password = password;
        pg->database = QStringLiteral("d");
        pg->sql_query = QStringLiteral("SELECT 'body-marker-77'");
        PreviewRequest preview;
        preview.conn_conf = pg;
        QVERIFY(preview.wire_body().value(QStringLiteral("conn_conf")).toObject().value(QStringLiteral("password")).toString() == password);
        api_manager_glbl().get_response(preview, workers.client(node));
        CreateFolderRequest folder;
        folder.full_path = kHome + QStringLiteral("/folder-marker-55");
        api_manager_glbl().get_response(folder, workers.client(node));

        const LogsResult logs = api_manager_glbl().view_logs(node);
        QVERIFY(logs.op_result.success);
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
        const qint64 pa = session_pid(node, *a.worker_id), pb = session_pid(node, *b.worker_id);
        QElapsedTimer t;
        t.start();
        QVERIFY(api_manager_glbl().restart_node_svc(node, QStringLiteral("Memory full")).success);
        QVERIFY(t.elapsed() < 10000);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pa, 3000));
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pb, 3000));
        QVERIFY(node->worker_id_list.isEmpty());
        QVERIFY(api_manager_glbl().view_logs(node).audit_log.contains(QStringLiteral("Memory full")));
    }

    void an_agent_outlives_the_thread_that_launched_it() {
        CloudNodePtr launched;
        std::thread job([&] { launched = workers.launch(); });
        job.join();
        QVERIFY(launched);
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
            api_manager_glbl().get_node_client(other).webs_client->send(NodeStatRequest(), std::chrono::seconds(5));
            ::kill(static_cast<pid_t>(pid), SIGSTOP);
        } else {
            QVERIFY(api_manager_glbl().stop_node({other}).success);
        }
        QElapsedTimer t;
        t.start();
        const OPResult r = api_manager_glbl().kill_workers(other, {*created.worker_id});
        QVERIFY(t.elapsed() < 3500);
        QVERIFY(r.error);
        if (paused) {
            QCOMPARE(r.error_code, std::optional(OPResultErrorCode::TIMEOUT));
            ::kill(static_cast<pid_t>(pid), SIGCONT);
        }
    }

    void stop_keeps_the_folder_start_runs_it_again_terminate_removes_it() {
        CloudNodePtr other = workers.launch();
        QVERIFY(other);
        const QString folder = vnt_test::WorkerFixture::folder_of(other);
        write_text(workers.home_of(other) + "/kept.txt", "kept");
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(other);
        QVERIFY(api_manager_glbl().stop_node({other}).success);
        QVERIFY(!vnt_test::WorkerFixture::process_alive(pid));
        QVERIFY(QFile::exists(workers.home_of(other) + "/kept.txt"));
        QCOMPARE(cloud_manager_glbl().find_node_by_instance_id(other->instance_id, local_region())->state, NodeState::STOPPED);
        cloud_manager_glbl().refresh_node_list(local_region());
        QCOMPARE(cloud_manager_glbl().find_node_by_instance_id(other->instance_id, local_region())->state, NodeState::STOPPED);
        QVERIFY(api_manager_glbl().start_node({other}).success);
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({other, std::chrono::seconds(20)}));
        QVERIFY(cloud_manager_glbl().refresh_node(other).op_result.success);
        QVERIFY(api_manager_glbl().terminate_node({other}).success);
        QVERIFY(!QFile::exists(folder));
    }

    void replicate_copies_the_home_but_not_the_token() {
        CloudNodePtr a = workers.launch(), b = workers.launch();
        QVERIFY(a && b);
        write_text(workers.home_of(a) + "/data/x.csv", "a,b\n1,2\n");
        QVERIFY(api_manager_glbl().replicate_node(a, b).success);
        QFile copied(workers.home_of(b) + "/data/x.csv");
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray("a,b\n1,2\n"));
        QFile ta(vnt_test::WorkerFixture::folder_of(a) + "/token"), tb(vnt_test::WorkerFixture::folder_of(b) + "/token");
        QVERIFY(ta.open(QIODevice::ReadOnly) && tb.open(QIODevice::ReadOnly));
        QVERIFY(ta.readAll() != tb.readAll());
    }

    void an_idle_agent_ends_with_its_sessions() {
        LocalProcessProvider::set_idle_seconds_override(2);
        CloudNodePtr idle = workers.launch();
        LocalProcessProvider::set_idle_seconds_override(600);
        QVERIFY(idle);
        const WorkerResult created = api_manager_glbl().create_worker(idle);
        QVERIFY(created.worker_id);
        const qint64 session = session_pid(idle, *created.worker_id);
        const qint64 agent = vnt_test::WorkerFixture::agent_pid(idle);
        QVERIFY(session > 0 && agent > 0);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(agent, 15000));
        QVERIFY(vnt_test::WorkerFixture::wait_dead(session, 3000));
    }

    void shutdown_leaves_no_agent() {
        CloudNodePtr a = workers.launch(), b = workers.launch();
        QVERIFY(a && b);
        QVERIFY(api_manager_glbl().create_worker(a).worker_id);
        std::vector<qint64> pids;
        for (const CloudNodePtr& n : cloud_manager_glbl().refresh_node_list(local_region()).items)
            if (n->state == NodeState::RUNNING) pids.push_back(vnt_test::WorkerFixture::agent_pid(n));
        QVERIFY(pids.size() >= 2);
        QElapsedTimer t;
        t.start();
        vantoracore::shutdown();
        QVERIFY(t.elapsed() < 6000);
        for (qint64 pid : pids) QVERIFY(!vnt_test::WorkerFixture::process_alive(pid));
        QVERIFY(QFile::exists(workers.home_of(a)));
        for (const CloudNodePtr& n : cloud_manager_glbl().refresh_node_list(local_region()).items)
            QCOMPARE(n->state, NodeState::STOPPED);
    }
};

VNT_TEST_MAIN(TestCoreWorkerWs)
#include "test_core_worker_ws.moc"
