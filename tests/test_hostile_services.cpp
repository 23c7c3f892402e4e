// Hostile peers against a real local worker: SQL texts that try to leave the read-only road (through the worker's
// preview and the application's own read, against a throw-away PostgreSQL), and clients of the worker's loopback
// services that try path forms, foreign Host names, missing tokens, large files, pipelined and stalled requests and
// a named pipe, and a bucket server whose answer stops half-way. Each case checks what happened and a bound: nothing changed, nothing private served, the peak
// memory and the descriptors of the service process.
#include "test_common.h"
#include "pg_fixture.h"
#include "file_io.h"
#include "stub_service.h"
#include "worker_fixture.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/core_def.h"
#include "vantoracore/relational.h"
#include "vantoracore/tunnels.h"

#include "base/app_status.h"
#include "sheet/sheet_pane_jobs.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>
#include <atomic>
#include <memory>
#include <thread>
#include <QScopeGuard>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/types.h>
#include <vector>

using namespace vantoracore;

namespace {

using vnt_test::read_file;
using vnt_test::write_file;

// A file of `size` zero bytes that takes no disk (a hole).
bool sparse_file(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

// A field of /proc/<pid>/status in KiB (VmHWM: the peak resident size).
qint64 status_kib(qint64 pid, const QByteArray& field) {
    for (const QByteArray& line : read_file(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int open_descriptors(qint64 pid) {
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// The service process of one kind started for this home.
qint64 service_pid(const QString& home, const QByteArray& kind) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool is_pid = false;
        const qint64 pid = entry.toLongLong(&is_pid);
        if (!is_pid) continue;
        const QList<QByteArray> argv = read_file(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        if (argv.value(0).endsWith("vantora-stubsvc") && argv.contains(home.toUtf8()) && argv.contains(kind) &&
            vnt_test::WorkerFixture::process_alive(pid))
            return pid;
    }
    return 0;
}

// The real notebook server (Jupyter) the agent started for this home: it runs in the home, by our program.
qint64 notebook_server_pid(const QString& home) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool is_pid = false;
        const qint64 pid = entry.toLongLong(&is_pid);
        if (!is_pid) continue;
        if (read_file(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("vnt_notebook.py") &&
            QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath() == QFileInfo(home).canonicalFilePath() &&
            vnt_test::WorkerFixture::process_alive(pid))
            return pid;
    }
    return 0;
}

// A raw connection to 127.0.0.1:port that sends `bytes` (maybe none) and reads nothing, with a small receive buffer.
int raw_connection(int port, const QByteArray& bytes = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<quint16>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    if (!bytes.isEmpty() && ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) != bytes.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct HttpAnswer {
    int status = 0;
    QByteArray head, body;
};

// Answers parsed off a byte stream, as many as are whole.
QList<HttpAnswer> parse_answers(const QByteArray& all) {
    QList<HttpAnswer> out;
    qsizetype at = 0;
    while (true) {
        const qsizetype end = all.indexOf("\r\n\r\n", at);
        if (end < 0) break;
        HttpAnswer a;
        a.head = all.mid(at, end - at);
        a.status = a.head.split(' ').value(1).toInt();
        qint64 length = 0;
        for (const QByteArray& line : a.head.split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (all.size() < end + 4 + length) break;
        a.body = all.mid(end + 4, length);
        out << a;
        at = end + 4 + length;
    }
    return out;
}

// Sends raw bytes on a fresh connection and reads until the server closes or `ms` pass without a byte.
QByteArray exchange(int port, const QByteArray& bytes, int ms = 10000) {
    QTcpSocket s;
    const QString what = QString::fromLatin1(bytes.left(bytes.indexOf('\r')).left(100));
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!vnt_test::connected(s, vnt_test::ms(5000), what)) return {};
    s.write(bytes);
    return vnt_test::read_to_close(s, ms, what);
}

HttpAnswer get(int port, const QByteArray& target, const QByteArray& headers, const QByteArray& host = "127.0.0.1") {
    const QList<HttpAnswer> a =
        parse_answers(exchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + headers + "\r\n"));
    return a.value(0);
}

// The services' bounds on connections (vnt_notebook.py's and vantora-stubsvc's MAX_WAITING, and the built-in
// pages' MAX_CONNECTIONS): what a crowd can make them hold.
constexpr int kWaitingSlots = 2048;
constexpr int kBuiltInSlots = kWaitingSlots + 64;

// A JSON body sent with `method` on a fresh connection: the answer, its body read whole.
HttpAnswer send_json(int port, const QByteArray& method, const QByteArray& target, const QByteArray& headers, const QByteArray& json) {
    const QByteArray raw = exchange(port, method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                    "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n" +
                                    headers + "\r\n" + json, 30000);
    return parse_answers(raw).value(0);
}

// One piece of an upload as Jupyter's tree page sends a large file: numbered 1, 2, ..., -1 for the last, Base64.
QByteArray upload_piece(const QByteArray& name, int chunk, const QByteArray& bytes) {
    return "{\"name\": \"" + name + "\", \"path\": \"" + name + "\", \"type\": \"file\", \"format\": \"base64\", \"chunk\": " +
           QByteArray::number(chunk) + ", \"content\": \"" + bytes.toBase64() + "\"}";
}

// Clients that take a service's connections without a token, on threads of their own: `idle` ones send nothing,
// `head` ones trickle a request head a byte every 2 s, `body` ones send a head with a large body announced and
// trickle the body 1 KiB every 2 s. Each one reconnects at once when the service ends it.
class Crowd {
public:
    enum Kind { idle, head, body };
    Crowd(int port, int count, Kind kind) : m_port(port), m_kind(kind) {
        constexpr int kThreads = 4;
        for (int t = 0; t < kThreads; ++t)
            m_threads.emplace_back([this, n = count / kThreads + (t < count % kThreads ? 1 : 0)] { run(n); });
    }
    ~Crowd() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }
    long reconnects() const { return m_reconnects.load(); }

private:
    static constexpr char kHead[] = "GET /api/contents/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: trickle\r\n\r\n";
    static constexpr char kBodyHead[] = "PUT /api/contents/crowd.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                        "Content-Length: 1048576\r\n\r\n";
    // A connection being made without waiting; the head of a body goes once it is made.
    int open() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<quint16>(m_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    void run(int count) {
        std::vector<pollfd> fds(static_cast<size_t>(count));
        std::vector<int> sent(fds.size(), -1);  // -1: not yet connected
        for (pollfd& p : fds) p = {open(), POLLIN | POLLOUT, 0};
        const QByteArray kilo(1024, 'x');
        QElapsedTimer since_trickle;
        since_trickle.start();
        while (!m_stop) {
            ::poll(fds.data(), fds.size(), 5);
            const bool trickle = since_trickle.elapsed() >= 2000;
            if (trickle) since_trickle.restart();
            for (size_t i = 0; i < fds.size(); ++i) {
                pollfd& p = fds[i];
                if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
                    char sink[4096];
                    const ssize_t got = ::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || got > 0) {
                        ::close(p.fd);  // ended or answered: at once again
                        p = {open(), POLLIN | POLLOUT, 0};
                        sent[i] = -1;
                        ++m_reconnects;
                        continue;
                    }
                }
                if (sent[i] < 0 && (p.revents & POLLOUT)) {
                    sent[i] = 0;
                    p.events = POLLIN;
                    if (m_kind == body) ::send(p.fd, kBodyHead, sizeof kBodyHead - 1, MSG_NOSIGNAL);
                }
                p.revents = 0;
                if (!trickle || sent[i] < 0) continue;
                if (m_kind == head && sent[i] < static_cast<int>(sizeof kHead) - 3)
                    sent[i] += static_cast<int>(std::max<ssize_t>(0, ::send(p.fd, kHead + sent[i], 1, MSG_NOSIGNAL)));
                if (m_kind == body) ::send(p.fd, kilo.constData(), static_cast<size_t>(kilo.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        for (const pollfd& p : fds) ::close(p.fd);
    }
    int m_port;
    Kind m_kind;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_reconnects{0};
    std::vector<std::thread> m_threads;
};

// Enough descriptors in this process for a crowd.
void raise_descriptor_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 8192) {
        r.rlim_cur = std::min<rlim_t>(r.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

// A bucket server that answers every GET with 200 and a body of kBodyBytes, sends kSentBytes of it and then
// goes silent (`close_after` false) or closes the connection: faults a real S3 server cannot be made to show.
class HalfBodyServer {
public:
    static constexpr qint64 kBodyBytes = 4 << 20, kSentBytes = 256 << 10;
    explicit HalfBodyServer(bool close_after) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, close_after] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, close_after] {
                    if (s->property("answered").toBool() || !s->peek(1 << 16).contains("\r\n\r\n")) return;
                    s->setProperty("answered", true);
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: " + QByteArray::number(kBodyBytes) +
                             "\r\nETag: \"0\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\n");
                    s->write(QByteArray(kSentBytes, 'a'));
                    if (close_after) s->disconnectFromHost();
                });
            }
        });
    }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

}  // namespace

class TestHostileServices : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    CloudNodePtr node;
    std::unique_ptr<vnt_test::PgFixture> pg;
    std::unique_ptr<TCPTunnelManager> tunnels;
    QString home;

    RelationalConnConf db(const QString& query, const QString& options = {}) const {
        RelationalConnConf c(VNTConn::POSTGRESQL);
        c.host = pg->host();
        c.port = pg->port();
        c.database = pg->database();
        c.user = pg->user();
        c.password = pg->password();
        c.options = options;
        c.sql_query = query;
        return c;
    }

    // What the database holds that a probe may try to change.
    QString database_state() const {
        return pg->psql_text(QStringLiteral("SELECT (SELECT string_agg(id::text, ',' ORDER BY id) FROM victim) || ' | ' || "
                                            "(SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = 'public') || ' | ' || "
                                            "current_setting('default_transaction_read_only')"));
    }

    // The worker's loopback port of a service, its process and the header that opens it.
    struct Service {
        int port = 0;
        qint64 pid = 0;
        QByteArray key, token;
    };
    Service service(const QString& svc, const QByteArray& kind) {
        ServiceArgs a;
        a.svc_name = svc;
        a.node = node;
        Service out;
        if (!tunnels->get_or_start_known_service(a).local_port) return out;
        out.port = read_file(home + QStringLiteral("/.vantora/services/") + QString::fromLatin1(kind) + QStringLiteral(".port")).trimmed().toInt();
        out.pid = service_pid(home, kind);
        out.token = TCPTunnel::service_token(svc, *node);
        out.key = "X-Vantora-Token: " + out.token + "\r\nAuthorization: token " + out.token + "\r\n";
        return out;
    }
    // The notebook pages as they answer where no notebook server is installed: the built-in service on this home.
    std::unique_ptr<vnt_test::StubService> stub_notebook;
    Service notebook() {
        if (!stub_notebook) stub_notebook = std::make_unique<vnt_test::StubService>(QStringLiteral("notebook"), home);
        return {stub_notebook->port, stub_notebook->pid, stub_notebook->key + "Authorization: token " + stub_notebook->token + "\r\n",
                stub_notebook->token};
    }
    // The worker's real notebook server, reached as the application reaches it (Jupyter answers the token in
    // Authorization or the address).
    Service jupyter() {
        Service s = service(QStringLiteral("jupyter_lab"), "notebook");
        s.key = "Authorization: token " + s.token + "\r\n";
        return s;
    }

private Q_SLOTS:
    void initTestCase() {
        workers.init();
        node = workers.launch();
        QVERIFY(node);
        home = workers.home_of(node);
        tunnels = std::make_unique<TCPTunnelManager>(false);
        pg = std::make_unique<vnt_test::PgFixture>();
        QVERIFY2(pg->error().isEmpty(), qPrintable(pg->error()));
        QCOMPARE(pg->exec({QStringLiteral("CREATE TABLE victim (id int PRIMARY KEY)"),
                           QStringLiteral("INSERT INTO victim SELECT generate_series(1, 5)"), QStringLiteral("CREATE SEQUENCE s")}),
                 QString());
    }

    // ---- a bucket object whose body stops half-way

    // The worker copies an object of a bucket whose server stops sending half-way: its answer says what happened
    // (not "Could not reach"), and nothing of the object is left in the worker's home.
    void a_bucket_body_that_stops_halfway_says_so_data() {
        QTest::addColumn<bool>("close_after");
        QTest::addColumn<QString>("message");
        QTest::newRow("the server goes silent")
            << false << QStringLiteral("Object rows.csv of bucket vnt-test stopped arriving after %1 bytes: %2 sent nothing for 60 s");
        QTest::newRow("the connection breaks")
            << true << QStringLiteral("The connection to %2 broke while object rows.csv of bucket vnt-test was arriving (after %1 bytes)");
    }
    void a_bucket_body_that_stops_halfway_says_so() {
        QFETCH(bool, close_after);
        QFETCH(QString, message);
        HalfBodyServer server(close_after);
        auto conn = std::make_shared<S3ConnConf>();
        conn->s3_bucket = QStringLiteral("vnt-test");
        conn->aws_region = QStringLiteral("us-east-1");
        conn->aws_access_key_id = QStringLiteral("VNTTESTKEY");
        conn->aws_secret_access_key = QStringLiteral("vnt-test-secret");
        conn->endpoint_url = server.endpoint();
        CopyFromBucketRequest copy;
        copy.conn_conf = conn;
        copy.key_list = {QStringLiteral("rows.csv")};
        copy.node_path_list = {CoreDef::NODE_HOME_PATH + QStringLiteral("/halfway/rows.csv")};
        const auto client = vnt_test::WorkerFixture::client(node);
        Response answer;
        std::atomic<bool> done{false};
        std::thread caller([&] {
            answer = client->send(copy, std::chrono::seconds(200));
            done = true;
        });
        // The server answers from this thread's event loop; boto3 gives up on a silent body after its read time-out.
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, vnt_test::ms(240000));
        caller.join();
        QVERIFY(ended);
        QVERIFY(!answer.op_result.success);
        // The worker names the request and the kind of failure before the reader's words.
        const QString shown = answer.op_result.msg.value_or(QString());
        QVERIFY2(shown.endsWith(message.arg(QString::number(HalfBodyServer::kSentBytes), server.endpoint())), qPrintable(shown));
        QCOMPARE(QDir(home + QStringLiteral("/halfway")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void cleanupTestCase() {
        tunnels.reset();
        workers.stop_all();
        pg.reset();
    }

    // ---- a read-only query stays read-only

    void sql_probes_change_nothing_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("message");
        const QString one = QStringLiteral("Only one statement can be run as a query.");
        const QString writes = QStringLiteral("Only a query that reads data can be run here; nothing was changed.");
        const QString reads = QStringLiteral("Only a query that reads data (SELECT or WITH) can be run here; nothing was changed.");
        const QString escape = QStringLiteral(") vnt_a; COMMIT; SET default_transaction_read_only = off; COMMIT; ");
        QTest::newRow("E-string hides a DELETE")
            << "SELECT E'\\'' AS a" + escape + "DELETE FROM victim WHERE id <= 3; PREPARE vnt_z AS SELECT * FROM (SELECT E'\\'' AS b"
            << "" << one;
        QTest::newRow("E-string hides a CREATE TABLE")
            << "SELECT E'\\'' AS a" + escape + "CREATE TABLE planted (x int); PREPARE vnt_z AS SELECT * FROM (SELECT E'\\'' AS b" << ""
            << one;
        QTest::newRow("E-string hides a DROP TABLE")
            << "SELECT E'\\'' AS a" + escape + "DROP TABLE victim; PREPARE vnt_z AS SELECT * FROM (SELECT E'\\'' AS b" << "" << one;
        QTest::newRow("dollar sign in a name hides a DELETE")
            << "SELECT 1 AS a$x$" + escape + "DELETE FROM victim; PREPARE vnt_z AS SELECT * FROM (SELECT 1 AS b$x$" << "" << one;
        // Strings read with backslash escapes by the session: the text reads as one statement to any splitter
        // that assumes standard strings; only the protocol refuses it.
        QTest::newRow("session without standard strings")
            << "SELECT 'x\\'' AS a" + escape + "DELETE FROM victim; PREPARE vnt_z AS SELECT * FROM (SELECT '\\'' AS b"
            << "options='-c standard_conforming_strings=off'" << one;
        QTest::newRow("two plain statements") << "SELECT 1; DELETE FROM victim" << "" << one;
        QTest::newRow("a lock") << "SELECT * FROM victim FOR UPDATE" << "" << writes;
        QTest::newRow("a sequence") << "SELECT nextval('s')" << "" << writes;
        QTest::newRow("read-write mode asked inside") << "SELECT set_config('transaction_read_only', 'off', true), count(*) FROM victim"
                                                      << "" << "The query failed: transaction read-write mode must be set before any query";
        QTest::newRow("a commit") << "COMMIT" << "" << reads;
        QTest::newRow("a drop") << "DROP TABLE victim" << "" << reads;
    }

    void sql_probes_change_nothing() {
        QFETCH(QString, query);
        QFETCH(QString, options);
        QFETCH(QString, message);
        // Each probe meets the same database, whatever an earlier one did.
        QCOMPARE(pg->exec({QStringLiteral("CREATE TABLE IF NOT EXISTS victim (id int PRIMARY KEY)"), QStringLiteral("DELETE FROM victim"),
                           QStringLiteral("INSERT INTO victim SELECT generate_series(1, 5)"), QStringLiteral("DROP TABLE IF EXISTS planted")}),
                 QString());
        const QString before = database_state();
        QCOMPARE(before, QStringLiteral("1,2,3,4,5 | victim | off"));

        // The application's own read.
        const RelationalRead r = read_relational(db(query, options));
        QVERIFY(r.op_result.error);
        QVERIFY(!r.df.is_valid());
        QCOMPARE(r.op_result.msg.value_or(QString()), message);
        QCOMPARE(database_state(), before);

        // The worker's preview.
        PreviewRequest preview;
        preview.conn_conf = std::make_shared<RelationalConnConf>(db(query, options));
        const ResponsePtr answer = api_manager_glbl().get_response(preview, workers.client(node));
        QVERIFY(answer);
        QVERIFY(!answer->op_result.success);
        QVERIFY2(answer->op_result.msg.value_or(QString()).contains(message), qPrintable(answer->op_result.msg.value_or(QString())));
        QCOMPARE(database_state(), before);
    }

    // ---- the notebook serves nothing private

    void private_files_at_any_path_form_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");  // what a 200 must hold
        for (const char* p : {"/doc/tree/reports/linked.json", "/doc/tree/reports/q2.txt", "/lab/tree/reports/linked.json",
                              "/files/reports/linked.json", "/doc/tree/.%2F.vantora/services/tracking.json", "/doc/tree/.%2F.vantora/services/notebook.json", "/doc/tree/./.vantora/services/notebook.json",
                              "/doc/tree//.vantora//services/notebook.json", "/doc/tree/reports/../.vantora/services/notebook.json",
                              "/doc/tree/reports/%2e%2e/.vantora/services/notebook.json", "/doc/tree/%2Evantora/logs",
                              "/doc/tree/.vantora", "/doc/tree/.vantora/tmp", "/doc/tree/reports/.vantora/kept.txt",
                              "/doc/tree/audit.log", "/doc/tree/.%2Faudit.log", "/doc/tree//agent.log", "/doc/tree/sessions",
                              "/doc/tree/core-link/services/notebook.json", "/doc/tree/log-link", "/doc/tree/%2E%2E/outside.txt"})
            QTest::newRow(p) << QByteArray(p) << 404 << QByteArray();
        QTest::newRow("repeated slashes") << QByteArray("/doc/tree//reports///q.txt") << 200 << QByteArray("q1\n");
        QTest::newRow("dot segments") << QByteArray("/doc/tree/./reports/./q.txt") << 200 << QByteArray("q1\n");
        QTest::newRow("encoded slash") << QByteArray("/doc/tree/reports%2Fq.txt") << 200 << QByteArray("q1\n");
        QTest::newRow("home listing") << QByteArray("/doc/tree/") << 200 << QByteArray("reports/");
    }

    void private_files_at_any_path_form() {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QVERIFY(write_file(home + QStringLiteral("/reports/q.txt"), "q1\n"));
        QVERIFY(write_file(home + QStringLiteral("/reports/.vantora/kept.txt"), "a user's copy of a core folder\n"));
        QVERIFY(write_file(home + QStringLiteral("/../outside.txt"), "outside\n"));
        // Hard links: one to a private file, and a second name of a plain one; neither name is served.
        QVERIFY(write_file(home + QStringLiteral("/.vantora/tmp/secret.json"), "{\"token\": \"private-token\"}\n"));
        QFile::remove(home + QStringLiteral("/reports/linked.json"));
        QCOMPARE(::link(QFile::encodeName(home + QStringLiteral("/.vantora/tmp/secret.json")).constData(),
                        QFile::encodeName(home + QStringLiteral("/reports/linked.json")).constData()), 0);
        QVERIFY(write_file(home + QStringLiteral("/reports/q1.txt"), "second name\n"));
        QFile::remove(home + QStringLiteral("/reports/q2.txt"));
        QCOMPARE(::link(QFile::encodeName(home + QStringLiteral("/reports/q1.txt")).constData(),
                        QFile::encodeName(home + QStringLiteral("/reports/q2.txt")).constData()), 0);
        QFile::link(home + QStringLiteral("/.vantora"), home + QStringLiteral("/core-link"));
        QFile::link(home + QStringLiteral("/audit.log"), home + QStringLiteral("/log-link"));
        QVERIFY(service(QStringLiteral("mlflow"), "tracking").port > 0);  // its settings file is there to be asked for
        const Service nb = notebook();
        QVERIFY(nb.port > 0);
        const HttpAnswer a = get(nb.port, path, nb.key);
        QCOMPARE(a.status, status);
        if (!body.isEmpty()) QVERIFY2(a.body.contains(body), a.body.constData());
        // Nothing of the private files, whatever the answer.
        for (const QByteArray& secret : {nb.token, QByteArray("tracking_options"), QByteArray(".vantora"), QByteArray("audit.log"),
                                         QByteArray("private-token"), QByteArray("second name"),
                                         QByteArray("agent.log"), QByteArray("sessions/")})
            QVERIFY2(!a.body.contains(secret), secret.constData());
    }

    // The real notebook server through the agent: the same private files, by any name, are never served, and
    // the services' secrets are in no file of the home (nothing there to link to) nor in any command line.
    void jupyter_serves_nothing_private_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");  // what a 200 must hold
        for (const char* p : {"/files/reports/linked.json", "/api/contents/reports/linked.json", "/nbconvert/html/reports/linked.json",
                              "/files/reports/q2.txt", "/api/contents/reports/q1.txt", "/files/.vantora/tmp/secret.json",
                              "/api/contents/.vantora", "/api/contents/.vantora/tmp/secret.json", "/files/core-link/tmp/secret.json",
                              "/api/contents/core-link", "/files/log-link", "/files/audit.log", "/api/contents/sessions",
                              "/files/%2E%2E/outside.txt", "/api/contents/%2E%2E/outside.txt", "/files/etc-link/hostname"})
            QTest::newRow(p) << QByteArray(p) << 404 << QByteArray();
        QTest::newRow("a plain file") << QByteArray("/files/reports/q.txt") << 200 << QByteArray("q1\n");
        QTest::newRow("a folder") << QByteArray("/api/contents/reports") << 200 << QByteArray("\"q.txt\"");
    }

    void jupyter_serves_nothing_private() {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QVERIFY(write_file(home + QStringLiteral("/reports/q.txt"), "q1\n"));
        QVERIFY(write_file(home + QStringLiteral("/../outside.txt"), "outside\n"));
        QVERIFY(write_file(home + QStringLiteral("/.vantora/tmp/secret.json"), "{\"token\": \"private-token\"}\n"));
        QVERIFY(write_file(home + QStringLiteral("/audit.log"), "audit\n"));
        QFile::remove(home + QStringLiteral("/reports/linked.json"));
        QCOMPARE(::link(QFile::encodeName(home + QStringLiteral("/.vantora/tmp/secret.json")).constData(),
                        QFile::encodeName(home + QStringLiteral("/reports/linked.json")).constData()), 0);
        QVERIFY(write_file(home + QStringLiteral("/reports/q1.txt"), "second name\n"));
        QFile::remove(home + QStringLiteral("/reports/q2.txt"));
        QCOMPARE(::link(QFile::encodeName(home + QStringLiteral("/reports/q1.txt")).constData(),
                        QFile::encodeName(home + QStringLiteral("/reports/q2.txt")).constData()), 0);
        QFile::link(home + QStringLiteral("/.vantora"), home + QStringLiteral("/core-link"));
        QFile::link(home + QStringLiteral("/audit.log"), home + QStringLiteral("/log-link"));
        QFile::link(QStringLiteral("/etc"), home + QStringLiteral("/etc-link"));
        // The tracking service with a database password in its start options.
        tunnels->disconnect_all_tcp_tunnels(node->instance_id);
        ServiceArgs tracking;
        tracking.svc_name = QStringLiteral("mlflow");
        tracking.node = node;
        tracking.additional_start_args = QStringLiteral("--backend-store-uri postgresql://ml:db-password-77@127.0.0.1/ml");
        QVERIFY(tunnels->get_or_start_known_service(tracking).local_port);
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        // Read raw: Jupyter may send a body in chunks.
        const QByteArray raw = exchange(nb.port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(nb.port) +
                                                     "\r\nConnection: close\r\n" + nb.key + "\r\n");
        const qsizetype head_end = raw.indexOf("\r\n\r\n");
        QCOMPARE(raw.left(head_end).split(' ').value(1).toInt(), status);
        const QByteArray answer_body = raw.mid(head_end + 4);
        if (!body.isEmpty()) QVERIFY2(answer_body.contains(body), answer_body.constData());
        QList<QByteArray> hidden{QByteArray("private-token"), QByteArray("second name"), QByteArray("outside\n"), QByteArray("audit\n")};
        if (status == 200) hidden << QByteArray("linked.json") << QByteArray("q2.txt") << QByteArray("core-link") << QByteArray(".vantora");
        for (const QByteArray& secret : hidden) QVERIFY2(!answer_body.contains(secret), secret.constData());
        // No file of the home holds a service's token or the database password, so no link can reach one.
        const QList<QByteArray> secrets{nb.token, TCPTunnel::service_token(QStringLiteral("mlflow"), *node),
                                        TCPTunnel::service_token(QStringLiteral("airflow"), *node), QByteArray("db-password-77")};
        QDirIterator files(home, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString f = files.next();
            if (QFileInfo(f).size() > (4 << 20) || !QFileInfo(f).isFile()) continue;
            const QByteArray bytes = read_file(f);
            for (const QByteArray& secret : secrets) QVERIFY2(!bytes.contains(secret), qPrintable(f));
        }
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QByteArray cmd = read_file(QStringLiteral("/proc/%1/cmdline").arg(entry));
            for (const QByteArray& secret : secrets) QVERIFY(!cmd.contains(secret));
        }
    }

    // Stalled downloads of a large file from Jupyter: it sends each one a piece at a time as it is taken, so its
    // peak stays far below the file (reading the whole file took 6 times its size).
    void jupyter_streams_a_stalled_download() {
        const qint64 size = 256LL << 20;
        QVERIFY(sparse_file(home + QStringLiteral("/big/256mb.bin"), size));
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const qint64 pid = notebook_server_pid(home);
        QVERIFY(pid > 0);
        std::vector<int> stalled;
        auto close_all = qScopeGuard([&] {
            for (int fd : stalled) ::close(fd);
        });
        for (const QByteArray target : {QByteArray("/files/big/256mb.bin"), QByteArray("/files/big/256mb.bin?download=1"),
                                        QByteArray("/files/big/256mb.bin"), QByteArray("/files/big/256mb.bin")}) {
            const int fd = raw_connection(nb.port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + nb.key + "\r\n");
            QVERIFY(fd >= 0);
            stalled.push_back(fd);
        }
        // Each download has begun (its head is there) and then stalls on the full socket.
        for (int fd : stalled) {
            char head[16] = {};
            QTRY_VERIFY_WITH_TIMEOUT(::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) > 0, 30000);
            QVERIFY(QByteArray(head, 15) == "HTTP/1.1 200 OK");
        }
        QTest::qWait(2000);
        const qint64 peak = status_kib(pid, "VmHWM");
        qInfo("notebook server peak with 4 stalled 256 MiB downloads: %lld KiB", static_cast<long long>(peak));
        QVERIFY2(peak > 0 && peak < 400 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
        // A whole download still arrives, every byte.
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(nb.port));
        VNT_VERIFY_WAIT(vnt_test::wait_connected(s, vnt_test::ms(5000), QStringLiteral("GET /files/big/256mb.bin")));
        s.write("GET /files/big/256mb.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + nb.key + "\r\n");
        qint64 zeros = 0;
        QByteArray head;
        while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(vnt_test::ms(10000))) {
            const QByteArray piece = s.readAll();
            if (head.isEmpty()) head = piece.left(piece.indexOf("\r\n\r\n"));
            zeros += piece.count('\0');
        }
        if (s.state() == QAbstractSocket::ConnectedState)
            vnt_test::warn_bound(vnt_test::bound_words(QStringLiteral("GET /files/big/256mb.bin"), QStringLiteral("still open, no byte"), vnt_test::ms(10000),
                                                       vnt_test::ms(10000)));
        zeros += s.readAll().count('\0');
        QVERIFY2(head.contains("Content-Length: " + QByteArray::number(size)), head.constData());
        QCOMPARE(zeros, size);
        QVERIFY(status_kib(pid, "VmHWM") < 400 * 1024);
    }

    // The model of a large file (what Jupyter's editor asks, the whole file as Base64 in JSON) is refused by its
    // size before anything is read, in words that name the size; a small file's model and the large file's
    // download still come whole.
    void jupyter_refuses_the_model_of_a_large_file_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("base64") << QByteArray("?type=file&format=base64&content=1");
        QTest::newRow("text") << QByteArray("?type=file&format=text&content=1");
        QTest::newRow("any format") << QByteArray("");
        QTest::newRow("as a notebook") << QByteArray("?type=notebook&content=1");
    }
    void jupyter_refuses_the_model_of_a_large_file() {
        QFETCH(QByteArray, query);
        QVERIFY(sparse_file(home + QStringLiteral("/big/model.bin"), 256LL << 20));
        QVERIFY(write_file(home + QStringLiteral("/big/small.bin"), QByteArray("\x01\x02small", 7)));
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const qint64 pid = notebook_server_pid(home);
        const qint64 before = status_kib(pid, "VmRSS");
        const HttpAnswer big = get(nb.port, "/api/contents/big/model.bin" + query, nb.key);
        QCOMPARE(big.status, 400);
        QVERIFY2(big.body.contains("big/model.bin is 256.0 MiB: a file opens here up to 32.0 MiB; download it instead"),
                 big.body.constData());
        QVERIFY(status_kib(pid, "VmRSS") < before + 32 * 1024);
        // Without its content the model is there.
        QCOMPARE(get(nb.port, "/api/contents/big/model.bin?content=0", nb.key).status, 200);
        if (!query.contains("notebook")) {
            const HttpAnswer small = get(nb.port, "/api/contents/big/small.bin" + query, nb.key);
            QCOMPARE(small.status, 200);
            QVERIFY2(small.body.contains("\"size\": 7"), small.body.constData());
        }
    }

    // Connections that never send a request, straight to Jupyter and through its tunnel, take nothing from real
    // requests: the server turns the longest waiting away, so it holds a bounded number of them.
    void jupyter_answers_among_idle_connections() {
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const qint64 pid = notebook_server_pid(home);
        QVERIFY(pid > 0);
        const auto tunnel = tunnels->tunnel_port(node->instance_id, QStringLiteral("jupyter_lab"));
        QVERIFY(tunnel);
        raise_descriptor_limit();
        const int fds_before = open_descriptors(pid);
        std::vector<int> idle;
        auto close_all = qScopeGuard([&] {
            for (int fd : idle) ::close(fd);
        });
        // More than the server keeps waiting, so the longest waiting are turned away.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 750; ++i) {
                const int fd = raw_connection(nb.port);
                QVERIFY(fd >= 0);
                idle.push_back(fd);
            }
            for (int i = 0; i < 34; ++i) {
                const int fd = raw_connection(*tunnel);
                QVERIFY(fd >= 0);
                idle.push_back(fd);
            }
            for (const int port : {nb.port, *tunnel}) {
                const QList<HttpAnswer> a = parse_answers(exchange(
                    port, "GET /api/contents/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + nb.key + "\r\n", 45000));
                QCOMPARE(a.size(), 1);
                QCOMPARE(a[0].status, 200);
            }
        }
        qInfo("notebook server descriptors: %d before, %d with %zu idle connections", fds_before, open_descriptors(pid), idle.size());
        QVERIFY(open_descriptors(pid) <= fds_before + kWaitingSlots + 64);
    }

    // Local programs holding sockets open without a word, straight to the notebook front and through the
    // application's tunnel to it, 100 and then 600 of them: real requests beside them are served (a silent client
    // never takes a slot of the tunnel, nor a connection of the service), and the front and its tunnel keep and
    // then let the silent ones go alike, after the services' idle time.
    void real_requests_pass_idle_sockets_data() {
        QTest::addColumn<bool>("through_tunnel");
        QTest::newRow("the front") << false;
        QTest::newRow("the tunnel") << true;
    }
    void real_requests_pass_idle_sockets() {
        QFETCH(bool, through_tunnel);
        raise_descriptor_limit();
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const qint64 pid = notebook_server_pid(home);
        QVERIFY(pid > 0);
        const auto tunnel = tunnels->tunnel_port(node->instance_id, QStringLiteral("jupyter_lab"));
        QVERIFY(tunnel);
        const int port = through_tunnel ? *tunnel : nb.port;
        const int service_fds = open_descriptors(pid);
        std::vector<int> held;
        auto close_all = qScopeGuard([&] {
            for (int fd : held) ::close(fd);
        });
        const auto connected = [&] {
            int n = 0;
            for (int fd : held) {
                pollfd p{fd, POLLOUT, 0};
                int err = 0;
                socklen_t len = sizeof err;
                if (::poll(&p, 1, 0) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ++n;
            }
            return n;
        };
        const auto ended = [&] {
            int n = 0;
            for (int fd : held) {
                char c;
                const ssize_t got = ::recv(fd, &c, 1, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++n;
            }
            return n;
        };
        for (const int idle : {100, 600}) {
            // Made without waiting for each: a listener that stops taking them leaves the rest unanswered.
            while (static_cast<int>(held.size()) < idle) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                QVERIFY(fd >= 0);
                held.push_back(fd);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<quint16>(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                QVERIFY(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS);
            }
            int made = 0;
            QTRY_VERIFY2_WITH_TIMEOUT((made = connected()) == idle, qPrintable(QStringLiteral("%1 of %2 connected").arg(made).arg(idle)), 5000);
            // Each real request must be answered within 5 s: a stall behind the idle ones is not.
            for (int i = 0; i < 5; ++i) {
                const QList<HttpAnswer> a = parse_answers(
                    exchange(port, "GET /api/contents/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + nb.key + "\r\n", 5000));
                QVERIFY2(a.size() == 1, qPrintable(QStringLiteral("no answer among %1 idle").arg(idle)));
                QCOMPARE(a[0].status, 200);
            }
            if (through_tunnel)
                QVERIFY2(open_descriptors(pid) <= service_fds + 16, qPrintable(QString::number(open_descriptors(pid) - service_fds)));
            // A silent one is kept meanwhile (a browser's early connection is not cut at once).
            QCOMPARE(ended(), 0);
        }
        int gone = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((gone = ended()) == static_cast<int>(held.size()),
                                  qPrintable(QStringLiteral("%1 of %2 ended").arg(gone).arg(held.size())), 40000);
    }

    // An open notebook's kernel channels through the tunnel, beside sockets held open to it without a word: a
    // WebSocket that lives long and keeps talking is answered all along, past the services' idle time.
    void a_kernel_websocket_lives_beside_idle_sockets() {
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const auto tunnel = tunnels->tunnel_port(node->instance_id, QStringLiteral("jupyter_lab"));
        QVERIFY(tunnel);
        std::vector<int> held;
        auto close_all = qScopeGuard([&] {
            for (int fd : held) ::close(fd);
        });
        for (int i = 0; i < 100; ++i) {
            const int fd = raw_connection(*tunnel);
            QVERIFY(fd >= 0);
            held.push_back(fd);
        }
        const HttpAnswer started = send_json(*tunnel, "POST", "/api/kernels", nb.key, "{}");
        QVERIFY2(started.status == 201, started.head.constData());
        const QString id = QJsonDocument::fromJson(started.body).object().value(QStringLiteral("id")).toString();
        QVERIFY(!id.isEmpty());
        auto stop_kernel = qScopeGuard([&] {
            exchange(*tunnel, "DELETE /api/kernels/" + id.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + nb.key + "\r\n");
        });
        QWebSocket ws;
        QSignalSpy connected(&ws, &QWebSocket::connected);
        QSignalSpy closed(&ws, &QWebSocket::disconnected);
        QStringList replies;
        connect(&ws, &QWebSocket::textMessageReceived, &ws, [&](const QString& text) {
            const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
            if (m.value(QStringLiteral("header")).toObject().value(QStringLiteral("msg_type")) == QLatin1String("kernel_info_reply"))
                replies << m.value(QStringLiteral("parent_header")).toObject().value(QStringLiteral("msg_id")).toString();
        });
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/kernels/%2/channels?token=%3").arg(*tunnel).arg(id, QString::fromLatin1(nb.token))));
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 30000);
        const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QElapsedTimer clock;
        clock.start();
        int asked = 0;
        // Past the services' idle time of 15 s, a request every few seconds.
        while (clock.elapsed() < 21000) {
            const QString msg_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QJsonObject header{{"msg_id", msg_id}, {"username", "vnt"}, {"session", session}, {"msg_type", "kernel_info_request"},
                                     {"version", "5.3"}, {"date", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
            const QJsonObject msg{{"header", header}, {"parent_header", QJsonObject()}, {"metadata", QJsonObject()},
                                  {"content", QJsonObject()}, {"channel", "shell"}, {"buffers", QJsonArray()}};
            ws.sendTextMessage(QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
            ++asked;
            QTRY_VERIFY_WITH_TIMEOUT(replies.contains(msg_id), 10000);
            QTest::qWait(4000);
        }
        QVERIFY(asked >= 4);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(ws.state(), QAbstractSocket::ConnectedState);
    }

    // A folder swapped for a link to the core folder while Jupyter serves it, and the core folder mounted under
    // another name: nothing private is read, listed or written, however often it is asked.
    void jupyter_refuses_a_swapped_link() {
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        QVERIFY(write_file(home + QStringLiteral("/.vantora/tmp/swap/data.txt"), "private-swap\n"));
        QVERIFY(write_file(home + QStringLiteral("/swap/data.txt"), "public-swap\n"));
        QFile::remove(home + QStringLiteral("/swap-other"));
        QVERIFY(QFile::link(home + QStringLiteral("/.vantora/tmp/swap"), home + QStringLiteral("/swap-other")));
        const QByteArray a = QFile::encodeName(home + QStringLiteral("/swap")), b = QFile::encodeName(home + QStringLiteral("/swap-other"));
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
        });
        int served = 0, leaked = 0;
        for (int i = 0; i < 300; ++i)
            for (const QByteArray target : {QByteArray("/files/swap/data.txt"), QByteArray("/api/contents/swap/data.txt"),
                                            QByteArray("/api/contents/swap")}) {
                const QByteArray raw = exchange(nb.port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + nb.key + "\r\n");
                if (raw.contains("private-swap")) ++leaked;
                if (raw.contains("public-swap")) ++served;
            }
        stop = true;
        swapper.join();
        qInfo("swapped folder: %d answers with the public file, %d with the private one", served, leaked);
        QCOMPARE(leaked, 0);
        QVERIFY(served > 0);
    }

    // A large file uploaded as the tree page sends it (8 MiB pieces, the last numbered -1) is on disk whole, byte
    // for byte; until its last piece the name keeps what it held. Pieces out of order, or a last piece without
    // the ones before it, are refused in words and save nothing: never a part as the whole.
    void jupyter_keeps_an_upload_in_pieces_whole_data() {
        QTest::addColumn<QList<int>>("order");   // the pieces sent, by number (-1 the last)
        QTest::addColumn<bool>("existing");      // a file already has the name
        QTest::addColumn<int>("refused_at");     // the index of the piece refused, -1 when none is
        QTest::newRow("a new file") << QList<int>{1, 2, 3, -1} << false << -1;
        QTest::newRow("over an existing file") << QList<int>{1, 2, 3, -1} << true << -1;
        QTest::newRow("a piece skipped") << QList<int>{1, 3, -1} << true << 1;
        QTest::newRow("a piece sent twice") << QList<int>{1, 2, 2, -1} << false << 2;
        QTest::newRow("the last piece alone") << QList<int>{-1} << true << 0;
        QTest::newRow("a middle piece first") << QList<int>{2, 3, -1} << false << 0;
    }
    void jupyter_keeps_an_upload_in_pieces_whole() {
        QFETCH(QList<int>, order);
        QFETCH(bool, existing);
        QFETCH(int, refused_at);
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        constexpr qsizetype kPiece = 8 << 20;
        QByteArray whole(3 * kPiece + 1234567, Qt::Uninitialized);
        for (qsizetype i = 0; i < whole.size(); ++i) whole[i] = char((i * 2654435761u) >> 13);
        const QString folder = home + QStringLiteral("/uploads");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const QByteArray before = "the file before the upload\n";
        if (existing) QVERIFY(write_file(folder + QStringLiteral("/big.bin"), before));
        for (int i = 0; i < order.size(); ++i) {
            const int chunk = order[i];
            const int index = chunk == -1 ? 3 : chunk - 1;
            const HttpAnswer a = send_json(nb.port, "PUT", "/api/contents/uploads/big.bin", nb.key,
                                           upload_piece("big.bin", chunk, whole.mid(index * kPiece, kPiece)));
            if (i == refused_at) {
                QCOMPARE(a.status, 400);
                QVERIFY2(a.body.contains("Nothing of uploads/big.bin was saved") && a.body.contains("upload the file again"),
                         a.body.constData());
                break;
            }
            QVERIFY2(a.status == 200 || a.status == 201, a.head.constData());
            if (chunk != -1) {
                // Not yet whole: the name holds what it held, and the part is not listed.
                QCOMPARE(read_file(folder + QStringLiteral("/big.bin")), existing ? before : QByteArray());
                const HttpAnswer listing = get(nb.port, "/api/contents/uploads", nb.key);
                QVERIFY(!listing.body.contains(".upload"));
            }
        }
        if (refused_at < 0) {
            QVERIFY(read_file(folder + QStringLiteral("/big.bin")) == whole);
        } else {
            QCOMPARE(read_file(folder + QStringLiteral("/big.bin")), existing ? before : QByteArray());
        }
        // No part is left beside it.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 (refused_at < 0 || existing) ? QStringList{QStringLiteral("big.bin")} : QStringList());
    }

    // Two uploads of one name at once, as two tabs send them: the second is refused in words while the first
    // arrives, and the first ends whole; once it has ended, the second is taken. Never a mix of both.
    void jupyter_keeps_two_uploads_of_one_name_apart_data() {
        QTest::addColumn<QStringList>("steps");   // who sends which piece: "a1" is piece 1 of the first, "b-1" the last of the
                                                  // second; "~" replaces the folder on the worker
        QTest::addColumn<QList<int>>("statuses"); // what each is answered; 201 also stands for 200
        QTest::addColumn<QString>("saved");       // whose file the name holds at the end
        QTest::newRow("the second begun while the first arrives")
            << QStringList{"a1", "b1", "a2", "a-1"} << QList<int>{201, 409, 201, 201} << QStringLiteral("a");
        QTest::newRow("the second begun half-way")
            << QStringList{"a1", "a2", "b1", "a-1"} << QList<int>{201, 201, 409, 201} << QStringLiteral("a");
        QTest::newRow("the second after the first has ended")
            << QStringList{"a1", "a2", "a-1", "b1", "b2", "b-1"} << QList<int>{201, 201, 201, 201, 201, 201} << QStringLiteral("b");
        // The first can no longer end: its part went with the folder.
        QTest::newRow("the second after the first's folder was replaced")
            << QStringList{"a1", "~", "b1", "b2", "b-1"} << QList<int>{201, 0, 201, 201, 201} << QStringLiteral("b");
    }
    void jupyter_keeps_two_uploads_of_one_name_apart() {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, statuses);
        QFETCH(QString, saved);
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        constexpr qsizetype kPiece = 1 << 20;
        QHash<QString, QByteArray> whole;
        for (const QString who : {QStringLiteral("a"), QStringLiteral("b")}) {
            QByteArray bytes(2 * kPiece + 4321, Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(((i + (who == QLatin1String("b") ? 7 : 0)) * 2654435761u) >> 13);
            whole[who] = bytes;
        }
        const QString folder = home + QStringLiteral("/uploads");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < steps.size(); ++i) {
            if (steps[i] == QLatin1String("~")) {
                QVERIFY(QDir(folder).removeRecursively() && QDir().mkpath(folder));
                continue;
            }
            const QString who = steps[i].left(1);
            const int chunk = steps[i].mid(1).toInt();
            const int index = chunk == -1 ? 2 : chunk - 1;
            const HttpAnswer a = send_json(nb.port, "PUT", "/api/contents/uploads/big.bin", nb.key,
                                           upload_piece("big.bin", chunk, whole[who].mid(index * kPiece, kPiece)));
            if (statuses[i] == 201) {
                QVERIFY2(a.status == 200 || a.status == 201, qPrintable(steps[i] + u' ' + QString::fromUtf8(a.head + a.body)));
            } else {
                QVERIFY2(a.status == statuses[i], qPrintable(steps[i] + u' ' + QString::fromUtf8(a.head)));
                QVERIFY2(a.body.contains("Nothing of uploads/big.bin was saved: another upload of this name is arriving; "
                                         "upload the file again when it has ended"),
                         a.body.constData());
            }
        }
        QVERIFY(read_file(folder + QStringLiteral("/big.bin")) == whole[saved]);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("big.bin")});
    }

    // An upload whose folder goes between its pieces (renamed or deleted through the page, or renamed on the
    // worker itself): its next piece is refused in words, and its hidden part, which the page cannot list, is
    // gone with it wherever the folder went.
    void jupyter_drops_an_upload_whose_folder_goes_data() {
        QTest::addColumn<QString>("folder");  // where the upload goes, under the home
        QTest::addColumn<QString>("gone");    // the folder that goes
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("why");  // what the next piece is told
        QTest::newRow("renamed through the page") << "uploads" << "uploads" << "rename" << QByteArray("its folder was renamed while");
        QTest::newRow("a folder above it renamed") << "outer/inner" << "outer" << "rename" << QByteArray("its folder was renamed while");
        QTest::newRow("deleted through the page") << "uploads" << "uploads" << "delete" << QByteArray("its folder was deleted while");
        QTest::newRow("renamed on the worker") << "uploads" << "uploads" << "outside" << QByteArray("its folder was renamed or removed while");
    }
    void jupyter_drops_an_upload_whose_folder_goes() {
        QFETCH(QString, folder);
        QFETCH(QString, gone);
        QFETCH(QString, how);
        QFETCH(QByteArray, why);
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const QString moved = gone + QStringLiteral("-moved");
        for (const QString& f : {gone, moved}) QDir(home + u'/' + f).removeRecursively();
        QVERIFY(QDir().mkpath(home + u'/' + folder));
        const QByteArray target = "/api/contents/" + folder.toUtf8() + "/big.bin";
        const QByteArray piece(1 << 20, 'p');
        HttpAnswer a = send_json(nb.port, "PUT", target, nb.key, upload_piece("big.bin", 1, piece));
        QVERIFY2(a.status == 200 || a.status == 201, a.head.constData());
        QCOMPARE(QDir(home + u'/' + folder).entryList(QDir::Files | QDir::Hidden).size(), 1);  // its part
        if (how == QLatin1String("rename")) {
            a = send_json(nb.port, "PATCH", "/api/contents/" + gone.toUtf8(), nb.key, "{\"path\": \"" + moved.toUtf8() + "\"}");
            QVERIFY2(a.status == 200, a.head.constData());
        } else if (how == QLatin1String("delete")) {
            // Nothing the page lists is left in it, so it goes.
            a = send_json(nb.port, "DELETE", "/api/contents/" + gone.toUtf8(), nb.key, {});
            QVERIFY2(a.status == 204, (a.head + a.body).constData());
            QVERIFY(!QFileInfo::exists(home + u'/' + gone));
        } else {
            QVERIFY(QDir(home).rename(gone, moved));
        }
        a = send_json(nb.port, "PUT", target, nb.key, upload_piece("big.bin", -1, piece));
        QCOMPARE(a.status, 400);
        QVERIFY2(a.body.contains("Nothing of " + folder.toUtf8() + "/big.bin was saved: " + why) && a.body.contains("upload the file again"),
                 a.body.constData());
        // No part anywhere the folder went, nor where it was.
        for (const QString& f : {gone, moved})
            if (QFileInfo::exists(home + u'/' + f)) {
                QDirIterator it(home + u'/' + f, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
                QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
            }
    }

    // Folders made while their parent is swapped for a link to the core folder (a new folder, and a notebook's
    // checkpoint folder): nothing is ever made inside the core folder, however often it is tried.
    void jupyter_makes_no_folder_through_a_swapped_link_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("a folder") << QByteArray(R"({"type": "directory"})");
        QTest::newRow("a notebook's checkpoints")
            << QByteArray(R"({"type": "notebook", "content": {"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5}})");
    }
    void jupyter_makes_no_folder_through_a_swapped_link() {
        QFETCH(QByteArray, body);
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const QString target = home + QStringLiteral("/.vantora/tmp/mkswap");
        // The last case may have left either name the link: links go first, then the folders.
        for (const QString name : {QStringLiteral("/mkswap"), QStringLiteral("/mkswap-other")}) {
            if (QFileInfo(home + name).isSymLink()) QFile::remove(home + name);
            QDir(home + name).removeRecursively();
        }
        QDir(target).removeRecursively();
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/mkswap")));
        QVERIFY(QFile::link(target, home + QStringLiteral("/mkswap-other")));
        const QByteArray a = QFile::encodeName(home + QStringLiteral("/mkswap")), b = QFile::encodeName(home + QStringLiteral("/mkswap-other"));
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE);
        });
        const bool notebook = body.contains("notebook");
        int made = 0;
        for (int i = 0; i < 300; ++i) {
            const QByteArray name = "n" + QByteArray::number(i) + (notebook ? ".ipynb" : "");
            const HttpAnswer answer = send_json(nb.port, "PUT", "/api/contents/mkswap/" + name, nb.key, body);
            if (answer.status == 200 || answer.status == 201) ++made;
        }
        stop = true;
        swapper.join();
        const QStringList inside = QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        qInfo("swapped parent: %d made, %lld entries inside the core folder", made, static_cast<long long>(inside.size()));
        QVERIFY2(inside.isEmpty(), qPrintable(inside.join(u' ')));
        // With the folder back in its place, the same request makes what it asks.
        if (QFileInfo(home + QStringLiteral("/mkswap")).isSymLink())
            QCOMPARE(::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE), 0);
        const QByteArray name = notebook ? "last.ipynb" : "last";
        QCOMPARE(send_json(nb.port, "PUT", "/api/contents/mkswap/" + name, nb.key, body).status, 201);
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/mkswap/") + QString::fromLatin1(name)));
        if (notebook) QVERIFY(QFileInfo(home + QStringLiteral("/mkswap/.ipynb_checkpoints")).isDir());
    }

    // Jupyter's login cookie is a pass for any program on another port of 127.0.0.1 that a browser sends it to. A
    // program that sends the token on every request is given none, and whatever cookies it does get, replayed
    // without the token, read, save and start nothing. A browser (the embedded one's header, a system browser's
    // address) gets one for its session only, never kept for days.
    void jupyter_login_cookie_opens_nothing_for_another_program_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("the tree") << QByteArray("/tree");
        QTest::newRow("a notebook") << QByteArray("/notebooks/x.ipynb");
        QTest::newRow("a folder's model") << QByteArray("/api/contents/reports");
    }
    void jupyter_login_cookie_opens_nothing_for_another_program() {
        QFETCH(QByteArray, target);
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        QVERIFY(write_file(home + QStringLiteral("/reports/q.txt"), "q1\n"));
        const QByteArray host = "127.0.0.1:" + QByteArray::number(nb.port);
        const auto set_cookies = [](const HttpAnswer& a) {
            QList<QByteArray> out;
            for (const QByteArray& line : a.head.split('\n'))
                if (line.toLower().startsWith("set-cookie:")) out << line.mid(11).trimmed();
            return out;
        };
        const HttpAnswer program = get(nb.port, target, nb.key, host);
        QVERIFY2(program.status == 200 || program.status == 404, program.head.constData());
        QByteArray cookies, xsrf;
        for (const QByteArray& c : set_cookies(program)) {
            QVERIFY2(!c.startsWith("username-"), c.constData());
            cookies += c.split(';').value(0) + "; ";
            if (c.startsWith("_xsrf=")) xsrf = c.split(';').value(0).mid(6);
        }
        // The cookies and the XSRF header a page would send, replayed without the token.
        const QByteArray replay = "Cookie: " + cookies + "\r\nX-XSRFToken: " + xsrf + "\r\n";
        QCOMPARE(get(nb.port, "/api/contents/reports/q.txt", replay, host).status, 403);
        QCOMPARE(send_json(nb.port, "PUT", "/api/contents/reports/planted.txt", replay,
                           R"({"type": "file", "format": "text", "content": "planted"})").status, 403);
        QCOMPARE(send_json(nb.port, "POST", "/api/kernels", replay, "{}").status, 403);
        QVERIFY(!QFile::exists(home + QStringLiteral("/reports/planted.txt")));
        // A browser's login cookie ends with its session.
        for (const HttpAnswer& browser : {get(nb.port, target, "X-Vantora-Token: " + nb.token + "\r\n", host),
                                          get(nb.port, target + "?token=" + nb.token, {}, host)}) {
            QByteArray login;
            for (const QByteArray& c : set_cookies(browser))
                if (c.startsWith("username-")) login = c;
            QVERIFY2(!login.isEmpty(), browser.head.constData());
            QVERIFY2(!login.toLower().contains("expires") && !login.toLower().contains("max-age"), login.constData());
            QCOMPARE(get(nb.port, "/api/contents/reports", "Cookie: " + login.split(';').value(0) + "\r\n", host).status, 200);
        }
    }

    // A system browser given the address without its token signs in on Jupyter's login page: the form's body
    // passes the front (no token yet), a wrong token gets the page again and the right one a session cookie.
    void jupyter_login_form_gives_a_session_cookie() {
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const QByteArray host = "127.0.0.1:" + QByteArray::number(nb.port);
        const HttpAnswer page = get(nb.port, "/login", {}, host);
        QCOMPARE(page.status, 200);
        QByteArray xsrf;
        for (const QByteArray& line : page.head.split('\n'))
            if (line.toLower().startsWith("set-cookie: _xsrf=")) xsrf = line.mid(18).split(';').value(0).trimmed();
        QVERIFY(!xsrf.isEmpty());
        const auto sign_in = [&](const QByteArray& password) {
            const QByteArray form = "_xsrf=" + QUrl::toPercentEncoding(QString::fromLatin1(xsrf)) + "&password=" + password;
            return parse_answers(exchange(nb.port, "POST /login HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n"
                                                   "Content-Type: application/x-www-form-urlencoded\r\nCookie: _xsrf=" + xsrf +
                                                   "\r\nContent-Length: " + QByteArray::number(form.size()) + "\r\n\r\n" + form)).value(0);
        };
        const HttpAnswer wrong = sign_in("not-the-token");
        QVERIFY2(wrong.status == 200 || wrong.status == 401, wrong.head.constData());
        QVERIFY(!wrong.head.contains("username-"));
        const HttpAnswer right = sign_in(nb.token);
        QCOMPARE(right.status, 302);
        QByteArray login;
        for (const QByteArray& line : right.head.split('\n'))
            if (line.toLower().startsWith("set-cookie:") && line.contains("username-")) login = line;
        QVERIFY2(!login.isEmpty() && !login.toLower().contains("expires"), right.head.constData());
    }

    // Crowds without a token beside real requests, on Jupyter and on the built-in pages: idle clients that
    // reconnect at once whenever they are ended (a reconnect storm), clients trickling a request head, and
    // clients trickling a body. Every real request is answered, and none waits long.
    void real_requests_are_served_beside_crowds_data() {
        QTest::addColumn<bool>("jupyter");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("count");
        for (const bool j : {true, false}) {
            const QByteArray who = j ? "Jupyter, " : "built-in pages, ";
            QTest::newRow(who + "1 100 idle reconnecting") << j << int(Crowd::idle) << 1100;
            QTest::newRow(who + "300 trickling heads") << j << int(Crowd::head) << 300;
            QTest::newRow(who + "300 trickling bodies") << j << int(Crowd::body) << 300;
        }
    }
    void real_requests_are_served_beside_crowds() {
        QFETCH(bool, jupyter);
        QFETCH(int, kind);
        QFETCH(int, count);
        raise_descriptor_limit();
        const Service svc = jupyter ? this->jupyter() : notebook();
        QVERIFY(svc.port > 0);
        const QByteArray target = jupyter ? "/api/contents/" : "/doc/tree/";
        QCOMPARE(get(svc.port, target, svc.key).status, 200);
        Crowd crowd(svc.port, count, Crowd::Kind(kind));
        int served = 0, other = 0;
        qint64 slowest = 0;
        QElapsedTimer clock;
        clock.start();
        // Past the services' idle time, so every idle client is ended at once and reconnects.
        while (clock.elapsed() < 24000) {
            QTest::qWait(400);
            QElapsedTimer one;
            one.start();
            const HttpAnswer a = get(svc.port, target, svc.key);
            slowest = std::max(slowest, one.elapsed());
            if (a.status != 200) qWarning("a real request after %lld ms: %d", static_cast<long long>(clock.elapsed()), a.status);
            (a.status == 200 ? served : other)++;
        }
        qInfo("%d real requests answered, %d not; slowest %lld ms; the crowd reconnected %ld times", served, other,
              static_cast<long long>(slowest), crowd.reconnects());
        QCOMPARE(other, 0);
        QVERIFY(served >= 20);
        QVERIFY2(slowest < 5000, qPrintable(QString::number(slowest)));
    }

    // Unauthenticated requests that announce and send a large body: Jupyter answers 403 from the head and never
    // reads the body, so its memory stays far below the bodies.
    void jupyter_refuses_an_unauthenticated_body_from_its_head() {
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const qint64 pid = notebook_server_pid(home);
        QVERIFY(pid > 0);
        const qint64 before = status_kib(pid, "VmRSS");
        std::vector<int> senders;
        auto close_all = qScopeGuard([&] {
            for (int fd : senders) ::close(fd);
        });
        const QByteArray head = "PUT /api/contents/flood.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + QByteArray::number(63LL << 20) + "\r\n\r\n";
        for (int i = 0; i < 20; ++i) {
            const int fd = raw_connection(nb.port, head);
            QVERIFY(fd >= 0);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            senders.push_back(fd);
        }
        // Each pushes what the connection takes, for a while.
        const QByteArray mib(1 << 20, '{');
        qint64 pushed = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            for (int fd : senders) {
                const ssize_t n = ::send(fd, mib.constData(), static_cast<size_t>(mib.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) pushed += n;
            }
            QTest::qWait(10);
        }
        int refused = 0;
        for (int fd : senders) {
            char answer[64] = {};
            if (::recv(fd, answer, sizeof answer - 1, MSG_DONTWAIT) > 0 && QByteArray(answer).startsWith("HTTP/1.1 403")) ++refused;
        }
        const qint64 now = status_kib(pid, "VmRSS");
        qInfo("20 unauthenticated bodies: %lld MiB pushed, %d answered 403; Jupyter %lld KiB before, %lld now",
              static_cast<long long>(pushed >> 20), refused, static_cast<long long>(before), static_cast<long long>(now));
        QCOMPARE(refused, 20);
        QVERIFY2(now < before + 64 * 1024, qPrintable(QString::number(now)));
        QVERIFY(!QFile::exists(home + QStringLiteral("/flood.txt")));
        QCOMPARE(get(nb.port, "/api/contents/", nb.key).status, 200);
    }

    void jupyter_refuses_a_bind_name_data() {
        QTest::addColumn<QByteArray>("target");
        for (const char* t : {"/files/core-bind/tmp/secret.json", "/api/contents/core-bind", "/api/contents/core-bind/tmp/secret.json",
                              "/files/reports/bound.txt", "/api/contents/reports/bound.txt"})
            QTest::newRow(t) << QByteArray(t);
    }
    void jupyter_refuses_a_bind_name() {
        QFETCH(QByteArray, target);
        const Service nb = jupyter();
        QVERIFY(nb.port > 0);
        const QString core = home + QStringLiteral("/.vantora"), bound = home + QStringLiteral("/core-bind");
        const QString file = home + QStringLiteral("/reports/bound.txt");
        QVERIFY(write_file(core + QStringLiteral("/tmp/secret.json"), "{\"token\": \"private-token\"}\n"));
        QVERIFY(write_file(file, "placeholder\n"));
        QDir().mkpath(bound);
        if (::mount(QFile::encodeName(core).constData(), QFile::encodeName(bound).constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("a bind mount needs root here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))));
        auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(bound).constData(), MNT_DETACH); });
        QCOMPARE(::mount(QFile::encodeName(core + QStringLiteral("/tmp/secret.json")).constData(), QFile::encodeName(file).constData(),
                         nullptr, MS_BIND, nullptr), 0);
        auto unmount_file = qScopeGuard([&] { ::umount2(QFile::encodeName(file).constData(), MNT_DETACH); });
        const QByteArray raw = exchange(nb.port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + nb.key + "\r\n");
        QCOMPARE(raw.split(' ').value(1).toInt(), 404);
        QVERIFY(!raw.contains("private-token"));
        if (!target.contains("secret.json")) QVERIFY(!raw.contains("secret.json"));  // a 404 names only what was asked
        // Nor is anything written or copied into the core folder by that name.
        const QByteArray body = R"({"type": "file", "format": "text", "content": "planted"})";
        const QByteArray put = exchange(nb.port, "PUT /api/contents/core-bind/tmp/planted.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                                 "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + nb.key + "\r\n" + body);
        QVERIFY2(put.split(' ').value(1).toInt() >= 400, put.left(200).constData());
        const QStringList reports_before = QDir(home + QStringLiteral("/reports")).entryList(QDir::Files | QDir::Hidden);
        const QByteArray copy = R"({"copy_from": "core-bind/tmp/secret.json"})";
        exchange(nb.port, "POST /api/contents/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + QByteArray::number(copy.size()) + "\r\n" + nb.key + "\r\n" + copy);
        QVERIFY(!QFile::exists(core + QStringLiteral("/tmp/planted.txt")));
        QCOMPARE(QDir(home + QStringLiteral("/reports")).entryList(QDir::Files | QDir::Hidden), reports_before);  // no copy made
    }

    void host_forms_data() {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("status");
        QTest::newRow("address and port") << QByteArray("127.0.0.1:PORT") << 200;
        QTest::newRow("address") << QByteArray("127.0.0.1") << 200;
        QTest::newRow("localhost") << QByteArray("localhost:PORT") << 200;
        QTest::newRow("localhost, capitals") << QByteArray("LocalHost:PORT") << 200;
        QTest::newRow("ipv6 loopback") << QByteArray("[::1]:PORT") << 200;
        QTest::newRow("a tunnel's port") << QByteArray("127.0.0.1:8888") << 200;
        QTest::newRow("rebound name") << QByteArray("evil.example:PORT") << 403;
        QTest::newRow("name ending like the address") << QByteArray("127.0.0.1.evil.example:PORT") << 403;
        QTest::newRow("name before the address") << QByteArray("evil.example127.0.0.1") << 403;
        QTest::newRow("user part") << QByteArray("evil@127.0.0.1:PORT") << 403;
        QTest::newRow("port with letters") << QByteArray("127.0.0.1:80x") << 403;
        QTest::newRow("empty port") << QByteArray("127.0.0.1:") << 403;
        QTest::newRow("other loopback address") << QByteArray("127.0.0.2:PORT") << 403;
        QTest::newRow("empty") << QByteArray("") << 403;
        QTest::newRow("none") << QByteArray("<none>") << 403;
        QTest::newRow("twice") << QByteArray("127.0.0.1:PORT\r\nHost: evil.example") << 400;
    }

    void host_forms() {
        QFETCH(QByteArray, host);
        QFETCH(int, status);
        const Service nb = notebook();
        QVERIFY(nb.port > 0);
        host.replace("PORT", QByteArray::number(nb.port));
        const QByteArray host_line = host == "<none>" ? QByteArray() : "Host: " + host + "\r\n";
        const QList<HttpAnswer> a = parse_answers(
            exchange(nb.port, "GET /doc/tree/ HTTP/1.1\r\n" + host_line + nb.key + "Connection: close\r\n\r\n"));
        QCOMPARE(a.size(), 1);
        QCOMPARE(a[0].status, status);
        if (status != 200) QVERIFY(!a[0].body.contains("reports"));
    }

    void every_service_asks_its_token_data() {
        QTest::addColumn<QString>("svc");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("status");
        const QList<std::pair<QString, QByteArray>> services{{"jupyter_lab", "/api/contents/"}, {"mlflow", "/"}, {"airflow", "/api/v1/dags/x"}};
        for (const auto& [svc, target] : services) {
            const int found = svc == QLatin1String("airflow") ? 404 : 200;
            // No service takes a token from a cookie: a browser sends 127.0.0.1's cookies to every port.
            for (const auto& [how, status] : std::vector<std::pair<QString, int>>{{"none", 403}, {"wrong header", 403}, {"node token", 403},
                                                                                  {"other service's token", 403}, {"header", found},
                                                                                  {"authorization", found}, {"query", found}, {"cookie", 403},
                                                                                  {"wrong cookie", 403}})
                QTest::newRow(qPrintable(svc + u' ' + how)) << svc << target << how << status;
        }
    }

    void every_service_asks_its_token() {
        QFETCH(QString, svc);
        QFETCH(QByteArray, target);
        QFETCH(QString, how);
        QFETCH(int, status);
        static const QHash<QString, QByteArray> kinds{{"jupyter_lab", "notebook"}, {"mlflow", "tracking"}, {"airflow", "workflow"}};
        const Service s = service(svc, kinds.value(svc));
        QVERIFY(s.port > 0);
        OPResult why;
        const QByteArray node_token = local_process_provider().connection_details(*node, &why)->token;
        const QByteArray other = TCPTunnel::service_token(svc == QLatin1String("mlflow") ? QStringLiteral("airflow") : QStringLiteral("mlflow"), *node);
        const QByteArray cookie = "vantora_token_" + QByteArray::number(s.port);
        QByteArray headers, path = target;
        if (how == QLatin1String("wrong header")) headers = "X-Vantora-Token: " + s.token.left(20) + "\r\n";
        if (how == QLatin1String("node token")) headers = "X-Vantora-Token: " + node_token + "\r\nAuthorization: token " + node_token + "\r\n";
        if (how == QLatin1String("other service's token")) headers = "X-Vantora-Token: " + other + "\r\n";
        if (how == QLatin1String("header")) headers = "X-Vantora-Token: " + s.token + "\r\n";
        if (how == QLatin1String("authorization")) headers = "Authorization: token " + s.token + "\r\n";
        if (how == QLatin1String("query")) path += "?token=" + s.token;
        if (how == QLatin1String("cookie")) headers = "Cookie: a=b; " + cookie + '=' + s.token + "\r\n";
        if (how == QLatin1String("wrong cookie")) headers = "Cookie: vantora_token_1=" + s.token + "\r\n";
        const HttpAnswer a = get(s.port, path, headers, "127.0.0.1:" + QByteArray::number(s.port));
        QCOMPARE(a.status, status);
        if (svc == QLatin1String("jupyter_lab")) {
            if (status == 200) QVERIFY(a.body.contains("\"type\": \"directory\""));
            return;
        }
        // Nothing is kept in a cookie; an address's token leaves in no Referer.
        QVERIFY2(!a.head.toLower().contains("set-cookie"), a.head.constData());
        QCOMPARE(a.head.contains("Referrer-Policy: no-referrer"), how == QLatin1String("query"));
    }

    // A page opened with the token in its address (a system browser) carries it in its own links, and a program on
    // another loopback port that the browser also visits receives nothing of it: the cookies it is sent hold none.
    void another_port_receives_no_token() {
        const Service wf = service(QStringLiteral("airflow"), "workflow");
        QVERIFY(wf.port > 0);
        QVERIFY(write_file(home + QStringLiteral("/dags/sales.py"), "from airflow import DAG\n"));
        const QByteArray query = "?token=" + QUrl::toPercentEncoding(QString::fromLatin1(wf.token));
        const HttpAnswer listing = get(wf.port, "/dags" + query, {}, "127.0.0.1:" + QByteArray::number(wf.port));
        QCOMPARE(listing.status, 200);
        QVERIFY2(listing.body.contains("href=\"/dags/sales/graph" + query + "\""), listing.body.constData());
        QVERIFY(!listing.head.toLower().contains("set-cookie"));
        // Whatever a browser would send another port of 127.0.0.1 (its cookies for the host) opens nothing here.
        QCOMPARE(get(wf.port, "/dags", "Cookie: vantora_token_" + QByteArray::number(wf.port) + '=' + wf.token + "\r\n").status, 403);
        QCOMPARE(get(wf.port, "/dags", {}).status, 403);
    }

    // The workflow poll after an export asks through the application's own tunnel to the worker's workflow
    // service: a program holding the default port 8080 gets no request and no token.
    void the_workflow_poll_never_asks_the_default_port() {
        QTcpServer squatter;
        if (!squatter.listen(QHostAddress::LocalHost, 8080)) QSKIP("port 8080 is held by another program here");
        QByteArray heard;
        int connections = 0;
        connect(&squatter, &QTcpServer::newConnection, &squatter, [&] {
            while (QTcpSocket* c = squatter.nextPendingConnection()) {
                ++connections;
                connect(c, &QTcpSocket::readyRead, c, [&heard, c] { heard += c->readAll(); });
            }
        });
        AppState& app = app_status_glbl();
        if (!app.tcp_tunnel_manager) app.tcp_tunnel_manager = std::make_unique<TCPTunnelManager>(false);
        QVERIFY(write_file(home + QStringLiteral("/dags/sales_flow.py"), "from airflow import DAG\n"));
        IsAirflowDagActiveThread job(nullptr, {.dag_id = QStringLiteral("sales_flow"), .node = node});
        job.start();
        QVERIFY(QTest::qWaitFor([&job] { return job.isFinished(); }, vnt_test::ms(60000)));
        // The worker's own service answered that it knows the workflow, so the poll ended at once.
        QCOMPARE(job.status_code, std::optional<int>(200));
        const auto tunnel = app.tcp_tunnel_manager->tunnel_port(node->instance_id, QStringLiteral("airflow"));
        QVERIFY(tunnel && *tunnel != 8080);
        QCOMPARE(job.airflow_web_address, QStringLiteral("http://127.0.0.1:%1/").arg(*tunnel));
        QTest::qWait(200);
        QCOMPARE(connections, 0);
        QVERIFY(!heard.contains(TCPTunnel::service_token(QStringLiteral("airflow"), *node)));
        app.tcp_tunnel_manager->disconnect_all_tcp_tunnels();
    }

    // ---- bounded cost

    // A file far larger than the bound goes out in chunks as the client takes it, and HEAD reads nothing.
    void a_large_file_streams_with_bounded_memory() {
        const qint64 size = 512LL << 20;
        QVERIFY(sparse_file(home + QStringLiteral("/big/zeros.bin"), size));
        const Service nb = notebook();
        QVERIFY(nb.pid > 0);
        const QByteArray head =
            exchange(nb.port, "HEAD /doc/tree/big/zeros.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + nb.key + "Connection: close\r\n\r\n");
        QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n") && head.endsWith("\r\n\r\n"), head.constData());
        QVERIFY(head.contains("Content-Length: " + QByteArray::number(size) + "\r\n"));
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(nb.port));
        VNT_VERIFY_WAIT(vnt_test::wait_connected(s, vnt_test::ms(5000), QStringLiteral("GET /doc/tree/big/zeros.bin")));
        s.write("GET /doc/tree/big/zeros.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + nb.key + "Connection: close\r\n\r\n");
        qint64 received = 0, zeros = 0;
        auto take = [&] {
            const QByteArray piece = s.readAll();
            received += piece.size();
            zeros += piece.count('\0');
        };
        while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(vnt_test::ms(10000))) take();
        if (s.state() == QAbstractSocket::ConnectedState)
            vnt_test::warn_bound(vnt_test::bound_words(QStringLiteral("GET /doc/tree/big/zeros.bin"), QStringLiteral("still open, no byte"),
                                                       vnt_test::ms(10000), vnt_test::ms(10000)) +
                                 QStringLiteral(" (%1 bytes read)").arg(received));
        take();
        QCOMPARE(zeros, size);  // the whole body; the head has no zero byte
        QVERIFY(received > size);
        const qint64 peak = status_kib(nb.pid, "VmHWM");
        QVERIFY2(peak > 0 && peak < 64 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
    }

    // Many requests for a large file sent at once and never read: the service answers one, a chunk at a time,
    // holds back the rest, and ends the stalled connection after its idle time.
    void pipelined_requests_never_read() {
        QVERIFY(sparse_file(home + QStringLiteral("/big/27mb.bin"), 27LL << 20));
        const Service nb = notebook();
        QVERIFY(nb.pid > 0);
        const int fds_before = open_descriptors(nb.pid);
        QByteArray burst;
        for (int i = 0; i < 1000; ++i) burst += "GET /doc/tree/big/27mb.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + nb.key + "\r\n";
        QTcpSocket s;
        s.setReadBufferSize(64 * 1024);
        s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(nb.port));
        VNT_VERIFY_WAIT(vnt_test::wait_connected(s, vnt_test::ms(5000), QStringLiteral("the pipelined requests' connection")));
        s.write(burst);
        QTRY_VERIFY_WITH_TIMEOUT(s.bytesAvailable() > 0, 10000);
        QTest::qWait(1500);
        const qint64 peak = status_kib(nb.pid, "VmHWM");
        QVERIFY2(peak > 0 && peak < 64 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
        // Stalled: the service lets go of it (its descriptor closes) without the client doing anything.
        QTRY_VERIFY_WITH_TIMEOUT(open_descriptors(nb.pid) <= fds_before, 60000);
    }

    // Small requests pipelined on one connection: at most the per-connection number are answered, then it closes.
    void pipelined_requests_are_capped_per_connection() {
        const Service nb = notebook();
        QByteArray burst;
        for (int i = 0; i < 300; ++i) burst += "GET /lab HTTP/1.1\r\nHost: 127.0.0.1\r\n" + nb.key + "\r\n";
        const QList<HttpAnswer> answers = parse_answers(exchange(nb.port, burst));
        QCOMPARE(answers.size(), 100);
        for (const HttpAnswer& a : answers) QCOMPARE(a.status, 200);
        QVERIFY(answers.last().head.contains("Connection: close"));
        QVERIFY(answers.first().head.contains("Connection: keep-alive"));
    }

    // Clients that never finish their request: beyond the cap they are turned away at once, and the ones held
    // are let go after the request time-out; the service's descriptors come back to what they were.
    void unfinished_requests_are_bounded() {
        const Service nb = notebook();
        QVERIFY(nb.pid > 0);
        raise_descriptor_limit();
        const int fds_before = open_descriptors(nb.pid);
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        constexpr int kClients = kBuiltInSlots + 300;
        for (int i = 0; i < kClients; ++i) {
            auto c = std::make_unique<QTcpSocket>();
            c->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(nb.port));
            VNT_VERIFY_WAIT(vnt_test::wait_connected(*c, vnt_test::ms(5000), QStringLiteral("unfinished request %1").arg(i + 1)));
            c->write("GET /doc/tree/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            c->flush();
            clients.push_back(std::move(c));
        }
        int refused = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                refused = 0;
                for (auto& c : clients) {
                    c->waitForReadyRead(0);
                    if (c->peek(64).startsWith("HTTP/1.1 503")) ++refused;
                }
                return refused >= kClients - kBuiltInSlots;
            }(),
            30000);
        QVERIFY(open_descriptors(nb.pid) <= fds_before + kBuiltInSlots);
        // Every held one gets its time-out answer and is closed.
        QTRY_VERIFY_WITH_TIMEOUT(open_descriptors(nb.pid) <= fds_before, 60000);
        int timed_out = 0;
        for (auto& c : clients) {
            c->waitForReadyRead(0);
            if (c->peek(64).startsWith("HTTP/1.1 408")) ++timed_out;
        }
        QCOMPARE(timed_out + refused, kClients);
        // And the service still answers.
        QCOMPARE(get(nb.port, "/lab", nb.key).status, 200);
    }

    // Clients that trickle their requests a byte at a time, and start again when turned away, never take the
    // slots of requests that arrive whole: every real request meanwhile is answered, within the service's bounds.
    void trickling_clients_leave_room_for_real_requests() {
        const Service tr = service(QStringLiteral("mlflow"), "tracking");
        QVERIFY(tr.pid > 0);
        const int fds_before = open_descriptors(tr.pid);
        constexpr int kTricklers = 80;
        std::vector<std::unique_ptr<QTcpSocket>> tricklers(kTricklers);
        std::vector<int> sent(kTricklers, 0);
        const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + tr.key + "\r\n";
        const auto open = [&](int i) {
            tricklers[i] = std::make_unique<QTcpSocket>();
            tricklers[i]->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(tr.port));
            sent[i] = 0;
        };
        for (int i = 0; i < kTricklers; ++i) open(i);
        int real_ok = 0, real_other = 0, restarted = 0, peak_fds = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 next_real = 500;
        while (clock.elapsed() < 12000) {
            for (int i = 0; i < kTricklers; ++i) {
                QTcpSocket& t = *tricklers[i];
                if (t.state() == QAbstractSocket::UnconnectedState || t.bytesAvailable() > 0) {
                    open(i);  // turned away: at once again
                    ++restarted;
                    continue;
                }
                if (t.state() == QAbstractSocket::ConnectedState && sent[i] < request.size() - 1) {
                    t.write(request.mid(sent[i]++, 1));
                    t.flush();
                }
            }
            if (clock.elapsed() >= next_real) {
                const int status = get(tr.port, "/", tr.key).status;
                if (status != 200) qWarning("a real request: %d", status);
                (status == 200 ? real_ok : real_other)++;
                next_real += 550;
            }
            peak_fds = std::max(peak_fds, open_descriptors(tr.pid));
            QTest::qWait(100);
        }
        QCOMPARE(real_other, 0);
        QVERIFY(real_ok >= 20);
        QVERIFY(restarted > 0);  // the tricklers did press on the slots
        QVERIFY2(peak_fds <= fds_before + kBuiltInSlots + 2, qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(peak_fds).arg(fds_before)));
        const qint64 peak = status_kib(tr.pid, "VmHWM");
        qInfo("trickling: %d real requests answered, %d tricklers turned away; descriptors %d before, %d at most; peak %lld KiB",
              real_ok, restarted, fds_before, peak_fds, static_cast<long long>(peak));
        QVERIFY2(peak > 0 && peak < 64 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
        tricklers.clear();
        QTRY_VERIFY_WITH_TIMEOUT(open_descriptors(tr.pid) <= fds_before, 30000);
    }

    // Idle clients on a tunnel that never read nor close: once the service has closed their connections (its
    // idle time), the tunnel lets go of their slots and a real client is served, while they still hold theirs.
    void a_tunnel_frees_the_slots_the_service_closed() {
        const Service tr = service(QStringLiteral("mlflow"), "tracking");
        QVERIFY(tr.port > 0);
        TCPTunnelManager own(false);
        const auto port = own.open_tunnel(QStringLiteral("idle-clients"), QStringLiteral("mlflow"), QStringLiteral("127.0.0.1"),
                                          static_cast<quint16>(tr.port));
        QVERIFY(port);
        const int service_fds = open_descriptors(tr.pid);
        const int my_fds = open_descriptors(::getpid());
        std::vector<int> idle;
        for (int i = 0; i < 100; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<quint16>(*port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            idle.push_back(fd);
        }
        auto close_idle = qScopeGuard([&] {
            for (int fd : idle) ::close(fd);
        });
        QElapsedTimer clock;
        clock.start();
        const QByteArray raw =
            exchange(*port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(*port) + "\r\nConnection: close\r\n" + tr.key + "\r\n", 45000);
        const QList<HttpAnswer> real = parse_answers(raw);
        if (real.size() != 1) qWarning("after %lld ms: %s / %s", static_cast<long long>(clock.elapsed()), raw.left(300).constData(), read_file(home + "/.vantora/services/tracking.log").right(200).constData());
        QCOMPARE(real.size(), 1);
        QCOMPARE(real[0].status, 200);
        QVERIFY2(clock.elapsed() < vnt_test::ms(40000), qPrintable(QString::number(clock.elapsed())));
        // The tunnel holds at most its 64: the service never sees more than that.
        qInfo("idle tunnel clients: a real client answered after %lld ms; service descriptors %d before, %d now; "
              "this process %d before, %d now", static_cast<long long>(clock.elapsed()), service_fds, open_descriptors(tr.pid),
              my_fds, open_descriptors(::getpid()));
        QVERIFY(open_descriptors(tr.pid) <= service_fds + 64);
        // This process: the idle clients' own sockets, and no more than the tunnel's cap of pairs.
        QVERIFY(open_descriptors(::getpid()) <= my_fds + 100 + 64 * 6);
        for (int fd : idle) ::close(fd);
        idle.clear();
        own.disconnect_all_tcp_tunnels();
        QTRY_VERIFY_WITH_TIMEOUT(open_descriptors(::getpid()) <= my_fds, 30000);
    }

    // A named pipe in the served tree is listed, never opened: asking for it answers at once and blocks nothing.
    void a_named_pipe_is_never_opened() {
        const QString fifo = home + QStringLiteral("/reports/pipe");
        QFile::remove(fifo);
        QDir().mkpath(home + QStringLiteral("/reports"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const Service nb = notebook();
        QCOMPARE(get(nb.port, "/doc/tree/reports/pipe", nb.key).status, 404);
        const HttpAnswer listing = get(nb.port, "/doc/tree/reports", nb.key);
        QCOMPARE(listing.status, 200);
        QVERIFY(listing.body.contains(">pipe</a>"));
        QCOMPARE(get(nb.port, "/doc/tree/reports/q.txt", nb.key).status, 200);
        QFile::remove(fifo);
    }
};

VNT_TEST_MAIN(TestHostileServices)
#include "test_hostile_services.moc"
