// Worker services reached through local tunnels: the agent starts each loopback service once, the tunnel copies
// bytes both ways with back-pressure, and the service addresses follow their suffix rules. Real agents of this
// build, real services, real sockets.
#include "readiness_cases.h"
#include "test_common.h"
#include "core_error_of.h"
#include "file_io.h"
#include "worker_fixture.h"

#include "vantoracore/regions.h"
#include "vantoracore/tunnels.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QUrl>
#include <sys/stat.h>

using namespace vantoracore;

namespace {

struct HttpAnswer {
    int status = 0;
    QByteArray body;
};

// One request over a fresh connection (Connection: close), read to the end.
HttpAnswer http(const QByteArray& method, int port, const QByteArray& target, const QByteArray& extra_headers = {},
                const QByteArray& body = {}) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!s.waitForConnected(5000)) return {};
    s.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers +
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray all;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000)) all += s.readAll();
    all += s.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0) return {};
    return {all.left(end).split(' ').value(1).toInt(), all.mid(end + 4)};
}

HttpAnswer http_get(int port, const QByteArray& target, const QByteArray& extra_headers = {}) {
    return http("GET", port, target, extra_headers);
}

QJsonObject json_of(const HttpAnswer& a) { return QJsonDocument::fromJson(a.body).object(); }

HttpAnswer post(int port, const QByteArray& target, const QJsonObject& body, const QByteArray& bearer = {}) {
    return http("POST", port, target,
                bearer.isEmpty() ? QByteArray("Content-Type: application/json\r\n")
                                 : "Content-Type: application/json\r\nAuthorization: Bearer " + bearer + "\r\n",
                QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QByteArray random_bytes(qint64 n) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

int mode_of(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

using vnt_test::read_file;
using vnt_test::write_file;

// Processes of the service program started for this home.
QList<qint64> service_pids(const QString& home) {
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool is_pid = false;
        const qint64 pid = entry.toLongLong(&is_pid);
        if (!is_pid) continue;
        const QByteArray cmd = read_file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmd.contains("vantora-stubsvc") && cmd.contains(home.toUtf8()) && vnt_test::WorkerFixture::process_alive(pid))
            pids << pid;
    }
    return pids;
}

}  // namespace

class TestCoreServices : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    CloudNodePtr node;
    std::unique_ptr<TCPTunnelManager> tunnels;

    QString services_dir() const { return workers.home_of(node) + QStringLiteral("/.vantora/services"); }

    int start(const QString& name, const QString& args = {}, CloudNodePtr on = {}) {
        ServiceArgs a;
        a.svc_name = name;
        a.node = on ? on : node;
        a.additional_start_args = args;
        const ServiceResult r = tunnels->get_or_start_known_service(a);
        return r.local_port.value_or(0);
    }

    QByteArray node_token() const {
        OPResult why;
        return local_process_provider().connection_details(*node, &why)->token;
    }

    // The header that opens one of the node's services.
    QByteArray key(const QString& svc) const { return "X-Vantora-Token: " + TCPTunnel::service_token(svc, *node) + "\r\n"; }

private Q_SLOTS:
    void initTestCase() {
        workers.init();
        node = workers.launch();
        QVERIFY(node);
        tunnels = std::make_unique<TCPTunnelManager>(false);
    }

    void cleanupTestCase() {
        tunnels.reset();
        workers.stop_all();
    }

    void a_tunnel_carries_bytes_both_ways_while_the_client_pauses() {
        // An echo service on loopback stands for the worker's side; it reads only what it can send on.
        QTcpServer echo;
        QVERIFY(echo.listen(QHostAddress::LocalHost, 0));
        connect(&echo, &QTcpServer::newConnection, &echo, [&echo] {
            while (QTcpSocket* s = echo.nextPendingConnection()) {
                s->setReadBufferSize(64 * 1024);
                const auto pump = [s] {
                    while (s->bytesAvailable() > 0 && s->bytesToWrite() < (1 << 20)) s->write(s->read(64 * 1024));
                };
                connect(s, &QTcpSocket::readyRead, s, pump);
                connect(s, &QTcpSocket::bytesWritten, s, pump);
            }
        });
        const auto port = tunnels->open_tunnel(QStringLiteral("echo-node"), QStringLiteral("jupyter_lab"),
                                               QStringLiteral("127.0.0.1"), echo.serverPort());
        QVERIFY(port);
        QCOMPARE(tunnels->tunnel_port(QStringLiteral("echo-node"), QStringLiteral("jupyter_lab")), port);

        // More than every kernel buffer on the way can hold, even grown by loopback's autotuning (tens of MiB).
        const qint64 total = 160LL << 20;
        const QByteArray sent = random_bytes(total);
        QTcpSocket client;
        client.setReadBufferSize(64 * 1024);  // not reading means not reading: the kernel buffers fill up
        client.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(*port));
        QVERIFY(client.waitForConnected(5000));
        client.write(sent);

        // The client reads nothing for a while: the copy stalls instead of buffering the whole download.
        QTest::qWait(1500);
        QVERIFY(client.bytesAvailable() <= 64 * 1024);
        // Everything stalls back to the client's own upload: what is in flight is only what the sockets' kernel
        // buffers hold, so part of the upload has not even left the client.
        QVERIFY2(client.bytesToWrite() > 0, QByteArray::number(client.bytesToWrite()));

        // Now read at full speed.
        client.setReadBufferSize(0);
        QCryptographicHash got(QCryptographicHash::Sha256);
        qint64 received = 0;
        QElapsedTimer t;
        t.start();
        while (received < total && t.elapsed() < 120000) {
            if (client.bytesAvailable() == 0) QTest::qWait(5);
            const QByteArray piece = client.readAll();
            received += piece.size();
            got.addData(piece);
        }
        QCOMPARE(received, total);
        QCOMPARE(got.result(), QCryptographicHash::hash(sent, QCryptographicHash::Sha256));

        // Closing the tunnel ends its listener and its connections.
        tunnels->disconnect_all_tcp_tunnels(QStringLiteral("echo-node"));
        QVERIFY(!tunnels->tunnel_port(QStringLiteral("echo-node"), QStringLiteral("jupyter_lab")));
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 5000);
    }

    void unknown_service_names_are_refused() {
        for (const QString name : {"jupyter", "notebook", "", "mlflow "}) {
            const auto e = vnt_test::error_of([&] { start(name); });
            QVERIFY(e);
            QCOMPARE(e->kind(), ErrorKind::ValueError);
            QCOMPARE(e->message(), QStringLiteral("Unknown service ") + name);
        }
        QCOMPARE(TCPTunnelManager::get_default_port(QStringLiteral("jupyter_lab")), 8888);
        QCOMPARE(TCPTunnelManager::get_default_port(QStringLiteral("mlflow")), 5000);
        QCOMPARE(TCPTunnelManager::get_default_port(QStringLiteral("airflow")), 8080);
    }

    void the_notebook_lists_the_worker_home() {
        const QString home = workers.home_of(node);
        QVERIFY(write_file(home + QStringLiteral("/reports/q1 <sales>.txt"), "revenue,12\n"));
        const int port = start(QStringLiteral("jupyter_lab"));
        const QByteArray nb = key(QStringLiteral("jupyter_lab"));
        QVERIFY(port > 0);
        // A live tunnel is reused.
        QCOMPARE(start(QStringLiteral("jupyter_lab")), port);

        HttpAnswer root = http_get(port, "/doc/tree/", nb);
        QCOMPARE(root.status, 200);
        QVERIFY(root.body.contains("reports/"));
        QVERIFY(!root.body.contains(".vantora"));
        HttpAnswer folder = http_get(port, "/doc/tree/reports", nb);
        QCOMPARE(folder.status, 200);
        QVERIFY(folder.body.contains("q1 &lt;sales&gt;.txt"));
        // The path is decoded once: %2520 stays "%20" and names no file.
        QCOMPARE(http_get(port, "/doc/tree/reports/q1%20%3Csales%3E.txt", nb).body, QByteArray("revenue,12\n"));
        QCOMPARE(http_get(port, "/doc/tree/reports/q1%2520%3Csales%3E.txt", nb).status, 404);

        // Nothing outside the home, nor the worker's private folder, is served.
        QVERIFY(write_file(home + QStringLiteral("/../outside.txt"), "secret"));
        for (const QByteArray bad : {"/doc/tree/../outside.txt", "/doc/tree/%2e%2e/outside.txt",
                                     "/doc/tree/reports/%2E%2E/%2E%2E/outside.txt", "/doc/tree/.vantora",
                                     "/doc/tree/.vantora/services/notebook.json", "/doc/tree/%252e%252e/outside.txt"})
            QCOMPARE(http_get(port, bad, nb).status, 404);
        QVERIFY(QFile::link(QStringLiteral("/etc"), home + QStringLiteral("/etc-link")));
        QCOMPARE(http_get(port, "/doc/tree/etc-link/hostname", nb).status, 404);
        QCOMPARE(http_get(port, "/lab", nb).status, 200);
    }

    // A worker stopped and started again runs none of its services: the next open starts the
    // notebook again and the tunnel is reopened on the same local port, so an open page reconnects there.
    void a_restarted_worker_gets_its_service_and_tunnel_back() {
        const CloudNodePtr other = workers.launch(QStringLiteral("Restarted"));
        QVERIFY(other);
        const int port = start(QStringLiteral("jupyter_lab"), {}, other);
        QVERIFY(port > 0);
        const QByteArray nb = "X-Vantora-Token: " + TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *other) + "\r\n";
        QCOMPARE(http_get(port, "/lab", nb).status, 200);
        // The same live service: the same tunnel.
        QCOMPARE(start(QStringLiteral("jupyter_lab"), {}, other), port);

        QVERIFY(local_process_provider().stop(other).success);
        QVERIFY(local_process_provider().start(other).success);
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({other, std::chrono::seconds(20)}));
        QTRY_VERIFY_WITH_TIMEOUT(http_get(port, "/lab", nb).status != 200, 20000);
        QCOMPARE(start(QStringLiteral("jupyter_lab"), {}, other), port);
        QCOMPARE(http_get(port, "/lab", nb).status, 200);
        tunnels->disconnect_all_tcp_tunnels(other->instance_id);
    }

    void the_notebook_asks_for_its_token_on_every_node() {
        auto cluster = std::make_shared<CloudNode>(*node);
        cluster->is_k8s = true;
        const QByteArray token = TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *node);
        QVERIFY(token != node_token());
        for (const CloudNodePtr& on : {CloudNodePtr(cluster), node}) {
            tunnels->disconnect_all_tcp_tunnels(node->instance_id);
            const int port = start(QStringLiteral("jupyter_lab"), {}, on);
            QVERIFY(port > 0);
            QCOMPARE(http_get(port, "/lab").status, 403);
            QCOMPARE(http_get(port, "/lab?token=" + QUrl::toPercentEncoding(QString::fromLatin1(token.left(8)))).status, 403);
            QCOMPARE(http_get(port, "/lab?token=" + QUrl::toPercentEncoding(QString::fromLatin1(node_token()))).status, 403);
            QCOMPARE(http_get(port, "/doc/tree/").status, 403);
            QCOMPARE(http_get(port, "/lab?token=" + QUrl::toPercentEncoding(QString::fromLatin1(token))).status, 200);
            // The address the application opens carries the token and works through the tunnel.
            const QUrl url(TCPTunnel::generate_ext_svc_url(QStringLiteral("jupyter_lab"), *on, QStringLiteral("/doc/tree/reports"), true));
            QCOMPARE(url.port(), port);
            QCOMPARE(http_get(port, url.path(QUrl::FullyEncoded).toUtf8() + '?' + url.query(QUrl::FullyEncoded).toUtf8()).status, 200);
            // The service's settings file holding the token is the owner's only, and never holds the node's own.
            QCOMPARE(mode_of(services_dir() + QStringLiteral("/notebook.json")), 0600);
            QVERIFY(read_file(services_dir() + QStringLiteral("/notebook.json")).contains(token));
            QVERIFY(!read_file(services_dir() + QStringLiteral("/notebook.json")).contains(node_token()));
        }
    }

    void tracking_shows_no_models_and_logs_only_whether_authorization_came() {
        const int port = start(QStringLiteral("mlflow"));
        QVERIFY(port > 0);
        const HttpAnswer page = http_get(port, "/", "Authorization: Bearer very-secret-bearer\r\n" + key(QStringLiteral("mlflow")));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("No models yet"));
        QCOMPARE(http_get(port, "/?token=query-secret").status, 403);
        const QByteArray log = read_file(services_dir() + QStringLiteral("/tracking.log"));
        QVERIFY(log.contains("GET / authorization=yes\n"));
        QVERIFY(log.contains("GET / authorization=no\n"));
        QVERIFY(!log.contains("very-secret-bearer"));
        QVERIFY(!log.contains("query-secret"));
    }

    void a_workflow_is_found_once_its_file_exists() {
        const int port = start(QStringLiteral("airflow"));
        const QByteArray wf = key(QStringLiteral("airflow"));
        QCOMPARE(http_get(port, "/api/v1/dags/daily%20load", "Authorization: Bearer " + node_token() + "\r\n").status, 403);
        QVERIFY(port > 0);
        QCOMPARE(http_get(port, "/api/v1/dags/daily%20load", wf).status, 404);
        QCOMPARE(http_get(port, "/dags/daily%20load/graph", wf).status, 404);
        QVERIFY(write_file(workers.home_of(node) + QStringLiteral("/dags/daily load.py"), "# a workflow\n"));
        const HttpAnswer found = http_get(port, "/api/v1/dags/daily%20load", wf);
        QCOMPARE(found.status, 200);
        const QJsonObject dag = QJsonDocument::fromJson(found.body).object();
        QCOMPARE(dag.value(QStringLiteral("dag_id")).toString(), QStringLiteral("daily load"));
        QCOMPARE(dag.value(QStringLiteral("is_active")).toBool(), true);
        QCOMPARE(http_get(port, "/dags/daily%20load/graph", wf).status, 200);
        // The id is one segment, decoded once.
        QVERIFY(write_file(workers.home_of(node) + QStringLiteral("/x.py"), "# outside the folder\n"));
        for (const QByteArray bad : {"/api/v1/dags/..%2Fx", "/api/v1/dags/%2E%2E%2Fx", "/api/v1/dags/a/b", "/api/v1/dags/"})
            QCOMPARE(http_get(port, bad, wf).status, 404);
    }

    void a_taken_default_port_gives_another_port() {
        tunnels->disconnect_all_tcp_tunnels();
        QTcpServer squatter;
        if (!squatter.listen(QHostAddress::LocalHost, 5000)) QSKIP("port 5000 is held by another program here");
        QVERIFY(TCPTunnelManager::get_used_port_service_names().contains(QStringLiteral("mlflow")));
        const int port = start(QStringLiteral("mlflow"));
        QVERIFY(port > 0);
        QVERIFY(port != 5000);
        QVERIFY(http_get(port, "/", key(QStringLiteral("mlflow"))).body.contains("No models yet"));
        QVERIFY(TCPTunnel::generate_ext_svc_url(QStringLiteral("mlflow"), *node, QStringLiteral("/"), false)
                    .startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        squatter.close();
        QVERIFY(!TCPTunnelManager::get_used_port_service_names().contains(QStringLiteral("mlflow")));
    }

    void tracking_start_options_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("accepted");
        const QStringList all{"artifacts_destination", "backend_store_uri", "default_artifact_root"};
        QTest::newRow("the three options") << " --backend-store-uri sqlite:///db/mlflow.db --default-artifact-root "
                                              "file:///home/ubuntu/art --artifacts-destination file:///home/ubuntu/dest "
                                           << QString() << all;
        QTest::newRow("option=value") << "--backend-store-uri=postgresql://u:pw@db/ml" << QString()
                                      << QStringList{"backend_store_uri"};
        QTest::newRow("quoted value") << "--backend-store-uri \"sqlite:///with space.db\"" << QString()
                                      << QStringList{"backend_store_uri"};
        QTest::newRow("nothing") << "  " << QString() << QStringList();
        QTest::newRow("other option") << "--host 0.0.0.0" << "The start option --host is not accepted" << QStringList();
        QTest::newRow("other option with a secret")
            << "--password=hunter2" << "The start option --password is not accepted" << QStringList();
        QTest::newRow("no value") << "--backend-store-uri" << "The start option --backend-store-uri needs one value"
                                  << QStringList();
        QTest::newRow("option as value") << "--backend-store-uri --default-artifact-root x"
                                         << "The start option --backend-store-uri needs one value" << QStringList();
        QTest::newRow("two values") << "--default-artifact-root a b"
                                    << "A start argument without an option name is not accepted" << QStringList();
        QTest::newRow("twice") << "--backend-store-uri a --backend-store-uri b"
                               << "The start option --backend-store-uri is given twice" << QStringList();
        QTest::newRow("bare word") << "hunter2" << "A start argument without an option name is not accepted"
                                   << QStringList();
    }
    void tracking_start_options() {
        QFETCH(QString, args);
        QFETCH(QString, error);
        QFETCH(QStringList, accepted);
        tunnels->disconnect_all_tcp_tunnels(node->instance_id);
        ServiceArgs a;
        a.svc_name = QStringLiteral("mlflow");
        a.node = node;
        a.additional_start_args = args;
        ServiceResult result;
        const auto e = vnt_test::error_of([&] { result = tunnels->get_or_start_known_service(a); });
        if (!error.isEmpty()) {
            QVERIFY(e);
            QCOMPARE(e->kind(), ErrorKind::ValueError);
            QCOMPARE(e->message(), error);
            QVERIFY(!QString::fromUtf8(e->what()).contains(QStringLiteral("hunter2")));
            return;
        }
        QVERIFY2(!e, e ? e->what() : "");
        QVERIFY(result.local_port);
        QStringList keys;
        for (const QJsonValue& v : result.options->value(QStringLiteral("start_options")).toArray()) keys << v.toString();
        QCOMPARE(keys, accepted);
        // The values reach the service through its 0600 settings file, never its command line.
        const QString settings = services_dir() + QStringLiteral("/tracking.json");
        QCOMPARE(mode_of(settings), 0600);
        const QJsonObject stored = QJsonDocument::fromJson(read_file(settings)).object().value(QStringLiteral("tracking_options")).toObject();
        QCOMPARE(stored.keys(), accepted);
        for (const qint64 pid : service_pids(workers.home_of(node)))
            for (const QString& key : stored.keys())
                QVERIFY(!read_file(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(stored.value(key).toString().toUtf8()));
        QVERIFY(http_get(*result.local_port, "/", key(QStringLiteral("mlflow"))).body.contains("No models yet"));
    }

    void service_addresses_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("expected");  // after http://127.0.0.1:<port>; T stands for the token; empty: refused
        QTest::newRow("plain") << "/lab" << false << "/lab";
        QTest::newRow("plain with token") << "/lab" << true << "/lab?token=T";
        QTest::newRow("query joins with &") << "/tree?path=a%20b" << true << "/tree?path=a%20b&token=T";
        QTest::newRow("token before the fragment") << "/lab#cell-3" << true << "/lab?token=T#cell-3";
        QTest::newRow("query and fragment") << "/t?x=1#f?y" << true << "/t?x=1&token=T#f?y";
        QTest::newRow("empty query") << "/lab?" << true << "/lab?token=T";
        QTest::newRow("dots inside a name") << "/a/..b/c.." << false << "/a/..b/c..";
        QTest::newRow("root") << "/" << false << "/";
        QTest::newRow("no leading slash") << "lab" << false << "";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("another host") << "//evil.example/x" << true << "";
        QTest::newRow("space") << "/a b" << false << "";
        QTest::newRow("tab") << "/a\tb" << false << "";
        QTest::newRow("newline") << "/a\r\nSet-Cookie:x" << false << "";
        QTest::newRow("control") << QStringLiteral("/a") + QChar(1) << false << "";
        QTest::newRow("dot dot") << "/a/../b" << false << "";
        QTest::newRow("encoded dot dot") << "/a/%2E%2e/b" << false << "";
        QTest::newRow("trailing dot dot") << "/a/.." << false << "";
    }
    void service_addresses() {
        QFETCH(QString, suffix);
        QFETCH(bool, token);
        QFETCH(QString, expected);
        tunnels->disconnect_all_tcp_tunnels(node->instance_id);
        QString url;
        const auto e = vnt_test::error_of(
            [&] { url = TCPTunnel::generate_ext_svc_url(QStringLiteral("jupyter_lab"), *node, suffix, token); });
        if (expected.isEmpty()) {
            QVERIFY(e);
            QCOMPARE(e->kind(), ErrorKind::ValueError);
            return;
        }
        QVERIFY2(!e, e ? e->what() : "");
        QString want = QStringLiteral("http://127.0.0.1:8888") + expected;
        want.replace(QStringLiteral("token=T"), QStringLiteral("token=") + QString::fromLatin1(TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *node)));
        QCOMPARE(url, want);
    }


    void the_console_signs_in_resets_passwords_and_writes_code() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString users = dir.filePath(QStringLiteral("users.json")), state = dir.filePath(QStringLiteral("state.json")),
                      port_file = dir.filePath(QStringLiteral("port")), log = dir.filePath(QStringLiteral("console.log"));
        QVERIFY(write_file(users, R"({"users":[{"username":"ada","password":"first-Secret1"}]})"));
        const QStringList argv{"--kind", "console", "--home", dir.path(), "--port-file", port_file, "--users", users,
                               "--state", state, "--log", log, "--workers-dir", LocalProcessProvider::workers_dir()};
        const QString exe = QFileInfo(QStringLiteral(VNT_WORKER_EXE)).path() + QStringLiteral("/vantora-stubsvc");

        // A users file others can read is refused.
        QFile::setPermissions(users, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        QCOMPARE(QProcess::execute(exe, argv), 2);
        QFile::setPermissions(users, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        QProcess console;
        console.start(exe, argv);
        QVERIFY(console.waitForStarted(5000));
        auto stop = qScopeGuard([&console] { console.kill(); console.waitForFinished(5000); });
        QTRY_VERIFY_WITH_TIMEOUT(read_file(port_file).toInt() > 0, 10000);
        const int port = read_file(port_file).toInt();

        QCOMPARE(post(port, "/api/v1/auth/login", {{"username", "ada"}, {"password", "wrong"}}).status, 401);
        QCOMPARE(post(port, "/api/v1/auth/login", {{"username", "bob"}, {"password", "first-Secret1"}}).status, 401);
        const HttpAnswer login = post(port, "/api/v1/auth/login", {{"username", "ada"}, {"password", "first-Secret1"}});
        QCOMPARE(login.status, 200);
        const QByteArray access = json_of(login).value("access_token").toString().toLatin1();
        const QByteArray refresh = json_of(login).value("refresh_token").toString().toLatin1();
        QVERIFY(access.size() >= 32 && refresh.size() >= 32);

        // Without a valid bearer every other page is 401.
        QCOMPARE(http_get(port, "/api/v1/cluster").status, 401);
        QCOMPARE(http_get(port, "/api/v1/cluster", "Authorization: Bearer " + refresh + "\r\n").status, 401);
        QCOMPARE(post(port, "/api/v1/gpt/code", {{"query", "count rows"}}).status, 401);
        const HttpAnswer cluster = http_get(port, "/api/v1/cluster", "Authorization: Bearer " + access + "\r\n");
        QCOMPARE(cluster.status, 200);
        QCOMPARE(json_of(cluster).value("user").toString(), QStringLiteral("ada"));
        const HttpAnswer refreshed = post(port, "/api/v1/auth/refresh", {{"refresh_token", QString::fromLatin1(refresh)}});
        QCOMPARE(refreshed.status, 200);
        const QByteArray access2 = json_of(refreshed).value("access_token").toString().toLatin1();
        QCOMPARE(http_get(port, "/api/v1/cluster", "Authorization: Bearer " + access2 + "\r\n").status, 200);
        QCOMPARE(post(port, "/api/v1/auth/refresh", {{"refresh_token", "nope"}}).status, 401);

        // Code in either language, the same for the same question.
        struct Case { const char* language; const char* query; const char* expected; };
        for (const Case& k : {Case{"sql", "Count the rows", "SELECT COUNT(*) AS row_count\nFROM my_table"},
                              Case{"python", "Count the rows", "df = df.count()"},
                              Case{"python", "show the first rows", "df = df.head(10)"},
                              Case{"sql", "top customers", "SELECT *\nFROM my_table\nLIMIT 10"}}) {
            const QJsonObject q{{"language", k.language}, {"query", k.query}};
            const HttpAnswer a = post(port, "/api/v1/gpt/code", q, access);
            QCOMPARE(a.status, 200);
            QVERIFY2(json_of(a).value("code").toString().contains(QLatin1String(k.expected)), a.body.constData());
            QCOMPARE(post(port, "/api/v1/gpt/code", q, access).body, a.body);
        }
        QCOMPARE(post(port, "/api/v1/gpt/code", {{"language", "cobol"}, {"query", "x"}}, access).status, 400);
        QCOMPARE(post(port, "/api/v1/gpt/code", {{"language", "sql"}, {"query", "  "}}, access).status, 400);

        // Password change, then a forgotten password reset through the mailed code.
        QCOMPARE(post(port, "/api/v1/auth/password", {{"old_password", "wrong"}, {"new_password", "second-Secret2"}}, access).status, 400);
        QCOMPARE(post(port, "/api/v1/auth/password", {{"old_password", "first-Secret1"}, {"new_password", "second-Secret2"}}, access).status, 200);
        QCOMPARE(post(port, "/api/v1/auth/login", {{"username", "ada"}, {"password", "first-Secret1"}}).status, 401);
        QCOMPARE(post(port, "/api/v1/auth/reset/request", {{"username", "nobody"}}).status, 200);
        QCOMPARE(post(port, "/api/v1/auth/reset/request", {{"username", "ada"}}).status, 200);
        QCOMPARE(mode_of(state), 0600);
        const QString code = QJsonDocument::fromJson(read_file(state)).object().value("reset_codes").toObject().value("ada").toString();
        QCOMPARE(code.size(), 6);
        QVERIFY(!QJsonDocument::fromJson(read_file(state)).object().value("reset_codes").toObject().contains("nobody"));
        QCOMPARE(post(port, "/api/v1/auth/reset/confirm", {{"username", "ada"}, {"code", "000000"}, {"new_password", "third-Secret3"}}).status, 400);
        QCOMPARE(post(port, "/api/v1/auth/reset/confirm", {{"username", "ada"}, {"code", code}, {"new_password", "third-Secret3"}}).status, 200);
        QCOMPARE(post(port, "/api/v1/auth/reset/confirm", {{"username", "ada"}, {"code", code}, {"new_password", "x"}}).status, 400);
        QCOMPARE(post(port, "/api/v1/auth/login", {{"username", "ada"}, {"password", "third-Secret3"}}).status, 200);

        // Workers are the local agents, reachable on loopback.
        const HttpAnswer list = http_get(port, "/api/v1/workers", "Authorization: Bearer " + access + "\r\n");
        QCOMPARE(list.status, 200);
        bool found = false;
        for (const QJsonValue& w : json_of(list).value("workers").toArray())
            if (w.toObject().value("uuid").toString() == node->uuid) {
                found = true;
                QCOMPARE(w.toObject().value("address").toString(), QStringLiteral("127.0.0.1"));
                QCOMPARE(w.toObject().value("token").toString().toLatin1(), node_token());
            }
        QVERIFY(found);
        QCOMPARE(http_get(port, "/api/v1/workers/" + node->uuid.toLatin1(), "Authorization: Bearer " + access + "\r\n").status, 200);
        QCOMPARE(http_get(port, "/api/v1/workers/none", "Authorization: Bearer " + access + "\r\n").status, 404);

        // The log has methods, paths and whether a header came; no token, password or code.
        const QByteArray logged = read_file(log);
        QVERIFY(logged.contains("POST /api/v1/auth/login authorization=no\n"));
        QVERIFY(logged.contains("GET /api/v1/cluster authorization=yes\n"));
        for (const QByteArray secret : {access, refresh, code.toLatin1(), QByteArray("Secret")})
            QVERIFY(!logged.contains(secret));
    }

    void the_dark_flag_picks_the_page_colours() {
        tunnels->disconnect_all_tcp_tunnels(node->instance_id);
        const QByteArray light = http_get(start(QStringLiteral("jupyter_lab")), "/lab", key(QStringLiteral("jupyter_lab"))).body;
        tunnels->disconnect_all_tcp_tunnels(node->instance_id);
        TCPTunnelManager dark_tunnels(true);
        ServiceArgs a;
        a.svc_name = QStringLiteral("jupyter_lab");
        a.node = node;
        const QByteArray dark = http_get(*dark_tunnels.get_or_start_known_service(a).local_port, "/lab", key(QStringLiteral("jupyter_lab"))).body;
        QVERIFY(light.contains("background:#ffffff"));
        QVERIFY(dark.contains("background:#1e1f22"));
        dark_tunnels.disconnect_all_tcp_tunnels();
    }

    // Last: it ends the suite's agent.
    void services_end_with_their_agent() {
        const QList<qint64> pids = service_pids(workers.home_of(node));
        QVERIFY(pids.size() >= 3);
        tunnels->disconnect_all_tcp_tunnels();
        workers.stop_all();
        for (const qint64 pid : pids) QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 5000));
    }
};

VNT_TEST_MAIN(TestCoreServices)
#include "test_core_services.moc"
