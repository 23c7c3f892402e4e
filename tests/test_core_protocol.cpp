// The worker protocol against real agents of this build: authentication, TLS, multiplexing, lost connections,
// time-outs, blob checksums and the answers to malformed messages.
#include "test_common.h"
#include "worker_fixture.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/core_def.h"
#include "vantoracore/conf.h"
#include "vantoracore/regions.h"
#include "vantoracore/ssl_session.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocketServer>
#include <QtEndian>
#include <atomic>
#include <thread>

#include <sys/stat.h>

using namespace vantoracore;

namespace {

// Home path as requests name it on the node. On this machine the same files lie under the agent's
// own home folder: a request for kHome + "/tls/up.bin" is checked at agent.home() + "/tls/up.bin",
// so the two prefixes must not be mixed.
const QString kHome = CoreDef::NODE_HOME_PATH;


// Makes a node by hand, with no worker launched for it. The cloud name must match the one a test
// passed to register_provider, and the id should be new for each case so that cases do not share a
// node.
CloudNodePtr node_in(const QString& cloud, const QString& id) {
    auto node = std::make_shared<CloudNode>();
    node->region = std::make_shared<CloudRegion>(QStringLiteral("r"), QString(), cloud);
    node->instance_id = id;
    node->uuid = id;
    return node;
}

// Fills the buffer four bytes at a time. The last step copies only what is left: for 3158073 bytes
// the loop ends at i = 3158072 and copies one byte, so the write stays inside the buffer for
// lengths that are not a multiple of four.
QByteArray random_bytes(qint64 n) {
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; i += 4) {
        const quint32 v = QRandomGenerator::global()->generate();
        std::memcpy(b.data() + i, &v, static_cast<size_t>(std::min<qint64>(4, n - i)));
    }
    return b;
}

// Creates missing parent folders and returns the path, or an empty string when opening or writing
// fails. Callers test isEmpty() or open the returned path, so a failed write shows up there.
QString write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
    return path;
}

// Every file and folder under a folder, with sizes: "nothing changed" is this list staying the same.
QStringList tree_of(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // The agent writes its own state and logs while it serves, so those entries are left out;
        // otherwise two lists could differ although the request under test changed nothing.
        if (p.contains(QLatin1String("/.vantora/")) || p.endsWith(QLatin1String(".log"))) continue;
        // A folder is listed with -1 in place of a size, which keeps it apart from an empty file
        // (0) and hides folder sizes that depend on the file system.
        out << p + QLatin1Char(' ') + QString::number(it.fileInfo().isDir() ? -1 : it.fileInfo().size());
    }
    // QDirIterator promises no order, so the list is sorted to make two snapshots comparable with
    // ==.
    out.sort();
    return out;
}

using vnt_test::piece_for;

// Gives an empty string when op_result or its code is absent, because toObject() and toString()
// fall back to empty values. A missing code therefore fails the comparison in the test rather than
// crashing it.
QString error_code(const QJsonObject& answer) {
    return answer.value(QStringLiteral("op_result")).toObject().value(QStringLiteral("error_code")).toString();
}

// Runs the program with `dir` as its working folder, which is why the openssl calls can use bare
// file names such as ca.pem. The reason for a failure is printed here, since the caller only sees
// false.
bool run(const QString& program, const QStringList& args, const QString& dir) {
    const vnt_test::Run p = vnt_test::run_process(program, args, vnt_test::ms(30000), {.cwd = dir});
    if (!p.ok()) qWarning("%s", qPrintable(p.failure()));
    return p.ok();
}

// An agent of this build serving wss:// on loopback with the TLS files `tls` names (`--tls`); ends with the object.
class TlsAgent {
public:
    const QByteArray token = QByteArray(64, 'f');
    int port = 0;

    // Writes the token file, starts the agent on port 0 so that the system picks a free port, then
    // learns that port from the file the agent writes. Returns false on any failed step; `port` is
    // usable only after true. Meant to be called once per object.
    bool start(const QString& tls) {
        if (!dir.isValid() || !QDir().mkpath(dir.filePath(QStringLiteral("home")))) return false;
        if (write_file(dir.filePath(QStringLiteral("token")), token).isEmpty()) return false;
        const QString port_path = dir.filePath(QStringLiteral("port"));
        proc.start(QStringLiteral(VNT_WORKER_EXE),
                   {"agent", "--home", dir.filePath(QStringLiteral("home")), "--port", "0", "--port-file", port_path,
                    "--token-file", dir.filePath(QStringLiteral("token")), "--idle-seconds", "60", "--tls", tls});
        if (const QString words = vnt_test::wait_started(proc, vnt_test::ms(30000)); !words.isEmpty()) {
            vnt_test::warn_bound(words);
            return false;
        }
        QElapsedTimer t;
        t.start();
        const int bound = vnt_test::ms(10000);
        while (!QFile::exists(port_path) && t.elapsed() < bound && proc.state() == QProcess::Running) QThread::msleep(20);
        if (!QFile::exists(port_path))
            vnt_test::warn_bound(vnt_test::process_words(proc, QStringLiteral("no port file"), t.elapsed(), bound));
        QFile f(port_path);
        if (!f.open(QIODevice::ReadOnly)) return false;
        // toInt() gives 0 for an empty or unreadable number, and the check below turns that into a
        // failed start.
        port = f.readAll().toInt();
        return port > 0;
    }
    QString home() const { return dir.filePath(QStringLiteral("home")); }
    // The agent must be gone before its folder is. The body runs before the members are destroyed,
    // so the process is killed and reaped while `dir`, which holds its home and token, still
    // exists.
    ~TlsAgent() {
        proc.kill();
        proc.waitForFinished();
    }

private:
    QTemporaryDir dir;
    QProcess proc;
};

// An HTTP proxy on loopback, on its own thread, that tunnels every CONNECT (whatever host it names) to one
// loopback port: a remote host "behind the proxy" that is really a local TLS server.
class ConnectProxy : public QObject {
public:
    // The object moves to its own thread, and the server is created there by a queued call,
    // because Qt sockets must be made and used on the thread they live on. The blocking call
    // returns after listen(), so port() is already valid when the constructor ends. A moved object
    // cannot have a parent, hence none is taken.
    explicit ConnectProxy(quint16 target) : m_target(target) {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(this, [this] {
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket* c = m_server->nextPendingConnection()) on_client(c);
            });
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
        }, Qt::BlockingQueuedConnection);
    }
    // Sockets and server are deleted on the proxy's thread, where their notifiers live, and only
    // then is the thread's event loop stopped. With the order reversed the blocking call would
    // wait for a loop that no longer runs.
    ~ConnectProxy() override {
        QMetaObject::invokeMethod(this, [this] {
            const QObjectList sockets = children();  // a copy: each delete changes the list
            qDeleteAll(sockets);
        }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }
    // The hosts CONNECT named, in order.
    QStringList hosts() const {
        // The list is filled on the proxy's thread and read on the test's, so both sides take the
        // lock and the caller gets a copy.
        QMutexLocker l(&m_lock);
        return m_hosts;
    }

private:
    // Collects bytes until the blank line that ends the CONNECT head, notes the host, then opens a
    // socket to m_target and passes bytes both ways. The two sockets close each other, so an end
    // on either side ends the tunnel.
    void on_client(QTcpSocket* client) {
        // The accepted socket starts as a child of the server; as a child of the proxy it is found
        // by the destructor's children() call.
        client->setParent(this);
        // The head can arrive in several reads, so its buffer has to outlive one call of the
        // lambda. It belongs to the client socket and is freed when that socket is destroyed.
        auto* head = new QByteArray;
        connect(client, &QObject::destroyed, this, [head] { delete head; });
        connect(client, &QTcpSocket::readyRead, this, [this, client, head] {
            // Once the head is complete this handler steps aside. Bytes arriving after that stay
            // in the socket's buffer until the tunnel's own handlers take over; reading them here
            // would lose them.
            if (client->property("up").isValid()) return;
            head->append(client->readAll());
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0) return;
            // For "CONNECT worker.vantora.invalid:7700 HTTP/1.1" the split at spaces gives the
            // host and port as item 1, and the split at the colon keeps "worker.vantora.invalid".
            // value() yields an empty entry when a part is missing.
            const QList<QByteArray> first = head->left(head->indexOf("\r\n")).split(' ');
            {
                QMutexLocker l(&m_lock);
                m_hosts << QString::fromLatin1(first.value(1).split(':').value(0));
            }
            // Bytes after the blank line (4 is the length of "\r\n\r\n") already belong to the
            // tunnelled stream and are kept for the target.
            const QByteArray rest = head->mid(end + 4);
            client->setProperty("up", true);
            auto* up = new QTcpSocket(this);
            connect(up, &QTcpSocket::connected, this, [client, up, rest] {
                // The client is told the tunnel stands only once the target is connected, since it
                // may start its TLS handshake as soon as it reads this line.
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!rest.isEmpty()) up->write(rest);
                connect(client, &QTcpSocket::readyRead, up, [client, up] { up->write(client->readAll()); });
                connect(up, &QTcpSocket::readyRead, client, [client, up] { client->write(up->readAll()); });
                // Data that came in while the upstream socket was still connecting has already
                // raised its readyRead, so it is fetched by hand. It goes after `rest`, which
                // keeps the stream in order.
                if (client->bytesAvailable()) up->write(client->readAll());
            });
            connect(up, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, up, &QTcpSocket::disconnectFromHost);
            up->connectToHost(QHostAddress::LocalHost, m_target);
        });
    }

    QThread m_thread;
    QTcpServer* m_server = nullptr;
    // Fixed at construction and so readable from the proxy's thread without the lock; m_port is
    // written once, inside the constructor's blocking call.
    const quint16 m_target;
    quint16 m_port = 0;
    mutable QMutex m_lock;
    QStringList m_hosts;
};

// A stand-in agent on its own thread that says Hello properly, then answers every request wrongly.
class RogueAgent {
public:
    // Chatty answers rightly, but pings first and sends every message in fragments (what the agent itself never
    // does), with a blob whose fragments take each length form.
    enum Mode { WrongType, BadBlobChecksum, NoResult, Chatty };
    // Runs the server on its own thread so that it can answer while the test thread is blocked in
    // send(). m_context is the object whose thread the lambdas run on, and `port` is set before
    // the constructor returns.
    explicit RogueAgent(Mode mode) : m_mode(mode) {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&m_context, [this] {
            m_server = new QWebSocketServer(QStringLiteral("rogue"), QWebSocketServer::NonSecureMode, &m_context);
            m_server->listen(QHostAddress::LocalHost, 0);
            port = m_server->serverPort();
            QObject::connect(m_server, &QWebSocketServer::newConnection, &m_context, [this] {
                QWebSocket* ws = m_server->nextPendingConnection();
                if (m_mode == Chatty) ws->setOutgoingFrameSize(66000);
                // Counts only pongs that carry back the payload sent by answer(), so a pong for
                // anything else cannot make the count right.
                QObject::connect(ws, &QWebSocket::pong, ws, [this](quint64, const QByteArray& payload) {
                    if (payload == "are you there") ++pongs;
                });
                QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [this, ws](const QString& text) { answer(ws, text); });
            });
        }, Qt::BlockingQueuedConnection);
    }
    // The server is deleted on the thread it was made on, while that thread's loop still runs;
    // afterwards the loop is ended and waited for.
    ~RogueAgent() {
        QMetaObject::invokeMethod(&m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    int port = 0;
    // Raised on the server's thread and read by the test thread, hence atomic.
    std::atomic<int> pongs{0};
    static constexpr int CHATTY_BLOB_BYTES = 70000;

private:
    // Starts from a correct answer that echoes the request's id and type, then spoils one thing
    // according to the mode. Hello is answered the same way in each mode, so the client gets past
    // the handshake and the fault is met by the first real request.
    void answer(QWebSocket* ws, const QString& text) {
        const QJsonObject in = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = in.value(QStringLiteral("type")).toString();
        QJsonObject out{{QStringLiteral("id"), in.value(QStringLiteral("id"))},
                        {QStringLiteral("type"), type},
                        {QStringLiteral("op_result"), OPResult::ok().to_json()},
                        {QStringLiteral("body"), QJsonObject()}};
        if (type == QLatin1String("Hello")) {
            // The Hello answer goes out without an id, unlike the answers to requests.
            out.remove(QStringLiteral("id"));
        } else if (m_mode == WrongType) {
            out.insert(QStringLiteral("type"), QStringLiteral("GetDFRequest"));
        } else if (m_mode == NoResult) {
            out.remove(QStringLiteral("op_result"));
        } else if (m_mode == Chatty) {
            QByteArray blob(CHATTY_BLOB_BYTES, Qt::Uninitialized);
            // A pattern that both sides could rebuild: the low byte of i * 7, so i = 37 gives 259,
            // stored as 3. A lost or swapped fragment changes the bytes and with them the
            // checksum.
            for (int i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
            const QByteArray sha = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex();
            out.insert(QStringLiteral("blobs"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("b")},
                                                                       {QStringLiteral("size"), CHATTY_BLOB_BYTES},
                                                                       {QStringLiteral("sha256"), QString::fromLatin1(sha)}}});
            ws->ping("are you there");
            // The envelope in fragments of a few bytes, the blob's piece in one of 66 000 bytes and one of the rest.
            ws->setOutgoingFrameSize(7);
            ws->sendTextMessage(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
            ws->setOutgoingFrameSize(66000);
            ws->sendBinaryMessage(piece_for(in.value(QStringLiteral("id")).toString().toUtf8(), 0, 0, blob));
            return;
        } else {
            // The hash is of "nope" while the bytes sent below are "data". Both are four bytes
            // long, so the announced size is right and the checksum alone is wrong.
            const QByteArray sha = QCryptographicHash::hash("nope", QCryptographicHash::Sha256).toHex();
            out.insert(QStringLiteral("blobs"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("b")},
                                                                       {QStringLiteral("size"), 4},
                                                                       {QStringLiteral("sha256"), QString::fromLatin1(sha)}}});
        }
        // The envelope goes first, because it announces the blob that the binary message after it
        // belongs to.
        ws->sendTextMessage(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
        if (m_mode == BadBlobChecksum && type != QLatin1String("Hello"))
            ws->sendBinaryMessage(piece_for(in.value(QStringLiteral("id")).toString().toUtf8(), 0, 0, "data"));
    }

    Mode m_mode;
    QThread m_thread;
    QObject m_context;
    QWebSocketServer* m_server = nullptr;
};

}  // namespace

// Runs the protocol tests against one agent shared by the suite, and starts extra agents, proxies
// or servers where a case needs special TLS or wrong answers. Qt Test calls initTestCase first,
// then the slots in the order they are declared, and feeds a slot from the one with the same name
// plus _data. Order matters at the end: the last test kills the shared agent, so a test that needs
// it must be declared before that one.
class TestCoreProtocol : public QObject {
    Q_OBJECT
    vnt_test::WorkerFixture workers;
    // The worker that most tests talk to, launched once. Tests that compare the home folder before
    // and after take their own snapshot, since earlier tests leave files in it.
    CloudNodePtr node;

private Q_SLOTS:
    void initTestCase() {
        workers.init();
        node = workers.launch();
        QVERIFY(node);
    }
    void cleanupTestCase() { workers.stop_all(); }

    void hello_answers_and_node_requests_work() {
        auto client = workers.client(node);
        QVERIFY(client);
        NodeStatRequest stat;
        const Response r = client->send(stat, std::chrono::seconds(10));
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        // A total memory above zero shows that the agent filled in the body, not merely that it
        // reported success.
        QVERIFY(r.body.value(QStringLiteral("system_stat")).toObject().value(QStringLiteral("mem_total")).toDouble() > 0);
        QVERIFY(client->is_connected());
    }

    void bad_token_closes_the_socket() {
        auto ws = workers.raw_socket(node, QByteArray(64, 'a'));
        QVERIFY(ws);
        QSignalSpy closed(ws.get(), &QWebSocket::disconnected);
        QSignalSpy text(ws.get(), &QWebSocket::textMessageReceived);
        // wait() only notices a signal that comes while it is waiting. If the socket closed
        // earlier, wait() returns false, and the count of one shows the close was seen. The same
        // pair is used for the raw socket below.
        QVERIFY(closed.wait(vnt_test::ms(5000)) || closed.count() == 1);
        // The agent closes without a word: no error text goes to a peer that has not shown the
        // right token.
        QCOMPARE(text.count(), 0);
        // A request before any hello is not served either.
        auto details = local_process_provider().connection_details(*node, nullptr);
        QVERIFY(details);
        QWebSocket raw;
        QSignalSpy connected(&raw, &QWebSocket::connected);
        raw.open(details->url);
        QVERIFY(connected.wait(vnt_test::ms(5000)));
        QSignalSpy raw_closed(&raw, &QWebSocket::disconnected);
        QSignalSpy raw_text(&raw, &QWebSocket::textMessageReceived);
        raw.sendTextMessage(QStringLiteral(R"({"id":"1","type":"NodeStatRequest","body":{}})"));
        QVERIFY(raw_closed.wait(vnt_test::ms(5000)) || raw_closed.count() == 1);
        QCOMPARE(raw_text.count(), 0);
        // Opening for reading does not create a file, so this fails unless the agent has written
        // its audit log.
        QVERIFY(QFile(workers.home_of(node) + QStringLiteral("/audit.log")).open(QIODevice::ReadOnly));
    }

    void a_connection_without_hello_is_closed_after_five_seconds() {
        auto details = local_process_provider().connection_details(*node, nullptr);
        QVERIFY(details);
        QWebSocket raw;
        QSignalSpy connected(&raw, &QWebSocket::connected);
        QSignalSpy closed(&raw, &QWebSocket::disconnected);
        raw.open(details->url);
        QVERIFY(connected.wait(vnt_test::ms(5000)));
        QElapsedTimer t;
        t.start();
        QVERIFY(closed.wait(vnt_test::ms(8000)));
        // The lower bound shows that the agent waited and did not simply drop the socket. It sits
        // below five seconds because the agent may start counting before this side sees
        // `connected` and starts its timer.
        QVERIFY(t.elapsed() > 4000);
    }

    // RSA certificates made elsewhere, given as --tls CERT,KEY,CA.
    void a_foreign_ca_is_refused() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString d = dir.path();
        const QString openssl = QStringLiteral("/usr/bin/openssl");
        QVERIFY(run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-subj",
                              "/CN=Worker CA", "-days", "2"}, d));
        QVERIFY(run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem",
                              "-subj", "/CN=Other CA", "-days", "2"}, d));
        QVERIFY(run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj",
                              "/CN=127.0.0.1"}, d));
        QVERIFY(!write_file(d + "/ext.cnf", "subjectAltName=IP:127.0.0.1\n").isEmpty());
        QVERIFY(run(openssl, {"x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                              "-out", "srv.pem", "-days", "2", "-extfile", "ext.cnf"}, d));
        TlsAgent agent;
        QVERIFY(agent.start(d + "/srv.pem," + d + "/srv.key," + d + "/ca.pem"));
        const int port = agent.port;

        auto provider = std::make_shared<vnt_test::FixedProvider>();
        provider->details.url = QUrl(QStringLiteral("wss://127.0.0.1:%1/vnt/v1").arg(port));
        provider->details.token = QByteArray(64, 'f');
        register_provider(QStringLiteral("test-tls"), provider);

        struct Row {
            const char* ca;
            bool accepted;
        };
        int i = 0;
        // The refused CA comes first. Both rows go to the same agent, so the accepted one also
        // shows that a failed handshake leaves it serving.
        for (const Row row : {Row{"other.pem", false}, Row{"ca.pem", true}}) {
            QFile ca(d + "/" + row.ca);
            QVERIFY(ca.open(QIODevice::ReadOnly));
            provider->details.ca_pem = ca.readAll();
            auto tls_node = node_in(QStringLiteral("test-tls"), QStringLiteral("tls-%1").arg(i++));
            const ClientResult c = api_manager_glbl().get_node_client(tls_node);
            // A client is handed out even for the wrong CA; the failed handshake shows only in the
            // answer to the first request.
            QVERIFY(c.webs_client);
            const Response r = c.webs_client->send(NodeStatRequest(), std::chrono::seconds(10));
            QVERIFY2(r.op_result.success == row.accepted, row.ca);
            // A refused certificate is reported as a connection error, in the same class as a lost
            // connection, and not as a protocol error.
            if (!row.accepted) QVERIFY(api_manager_glbl().is_webs_error(r.op_result));
        }
        register_provider(QStringLiteral("test-tls"), nullptr);
    }

    // Over wss:// the client's queue counts what waits encrypted too, so an upload of many chunks in flight goes
    // out a few MiB at a time, whole and in order, and arrives as it was.
    void an_upload_in_flight_over_tls_arrives_whole() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString d = dir.path();
        const QString openssl = QStringLiteral("/usr/bin/openssl");
        QVERIFY(run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-subj",
                              "/CN=Worker CA", "-days", "2"}, d));
        QVERIFY(run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj",
                              "/CN=127.0.0.1"}, d));
        QVERIFY(!write_file(d + "/ext.cnf", "subjectAltName=IP:127.0.0.1\n").isEmpty());
        QVERIFY(run(openssl, {"x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                              "-out", "srv.pem", "-days", "2", "-extfile", "ext.cnf"}, d));
        TlsAgent agent;
        QVERIFY(agent.start(d + "/srv.pem," + d + "/srv.key," + d + "/ca.pem"));
        auto provider = std::make_shared<vnt_test::FixedProvider>();
        provider->details.url = QUrl(QStringLiteral("wss://127.0.0.1:%1/vnt/v1").arg(agent.port));
        provider->details.token = agent.token;
        QFile ca(d + "/ca.pem");
        QVERIFY(ca.open(QIODevice::ReadOnly));
        provider->details.ca_pem = ca.readAll();
        register_provider(QStringLiteral("test-tls-upload"), provider);
        // QVERIFY returns from the function when it fails, so the guard makes sure the provider is
        // taken out on those paths too.
        const auto unregister = qScopeGuard([] { register_provider(QStringLiteral("test-tls-upload"), nullptr); });
        const ClientResult c = api_manager_glbl().get_node_client(node_in(QStringLiteral("test-tls-upload"), QStringLiteral("up")));
        QVERIFY(c.webs_client);

        // 24 chunks of 1 MiB make 25165824 bytes; chunk i starts at i << 20, so the last one, i =
        // 23, starts at 24117248.
        constexpr int chunks = 24;
        const QByteArray bytes = random_bytes(qint64(chunks) << 20);
        const QString hex = vnt_test::file_digest_hex(bytes);
        std::vector<std::unique_ptr<WebsClient::Pending>> pending;
        for (int i = 0; i < chunks; ++i) {
            const qint64 offset = qint64(i) << 20;
            PutFileChunkRequest put;
            put.node_path = kHome + QStringLiteral("/tls/up.bin");
            put.offset = offset;
            put.file_size = bytes.size();
            put.is_last = i == chunks - 1;
            // The kind of digest is named with the first chunk, and the digest itself follows with
            // the last.
            if (i == 0) put.file_digest_kind = QStringLiteral("sha256-of-1mib-chunk-sha256");
            if (put.is_last) put.file_digest = hex;
            const QString part = write_file(d + QStringLiteral("/chunk%1").arg(i), bytes.mid(offset, 1 << 20));
            QVERIFY(!part.isEmpty());
            // The blob takes the raw 32-byte hash, while the digest of the whole file is passed as
            // hex text.
            put.chunk = Blob{QStringLiteral("chunk"), part, 1 << 20,
                             QCryptographicHash::hash(bytes.mid(offset, 1 << 20), QCryptographicHash::Sha256), nullptr};
            // start() returns without waiting for the answer, so all the chunks are queued before
            // the first wait(). Using send() here would put one chunk at a time on the wire and
            // miss what this test is about.
            pending.push_back(c.webs_client->start(put, std::chrono::seconds(60)));
        }
        for (auto& p : pending) {
            const Response r = p->wait();
            QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        }
        QFile written(agent.home() + QStringLiteral("/tls/up.bin"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll() == bytes);
    }

    // SSLSessionManager's package: an agent started with its TLS folder is reached by a client that trusts the
    // package's CA, under either name the certificate carries, and refused by one that trusts another CA or only
    // the system's. The private key is in the agent's folder only.
    void package_agent_accepts_only_its_ca() {
        // Two managers give two separate CAs: `manager` makes the agent's files, and `other`
        // supplies a CA that is well formed but did not sign them.
        SSLSessionManager manager, other;
        const SSLPackage package = manager.get_final_package();
        const QString tls_dir = manager.tls_dir();
        QVERIFY(!tls_dir.isEmpty());
        QCOMPARE(manager.get_final_package().srv_crt, package.srv_crt);  // made once per manager
        for (const QString& value : {package.srv_crt, package.srv_key, package.app_ca_crt, package.srv_rootCA_pem,
                                     package.app_user_pem})
            QVERIFY(!value.contains(QStringLiteral("PRIVATE KEY")));
        // srv_key holds the path of the key file, unlike srv_crt and srv_rootCA_pem, which hold
        // PEM text. That is why no field of the package contains the key itself.
        QCOMPARE(package.srv_key, tls_dir + QStringLiteral("/srv.key"));
        QFile key(package.srv_key);
        QVERIFY(key.open(QIODevice::ReadOnly));
        QVERIFY(key.readAll().contains("PRIVATE KEY"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(tls_dir).constData(), &st), 0);
        // The mask keeps the permission bits and drops the file type that st_mode also carries.
        // 0700 on the folder and 0600 on its files leave access to the owner alone.
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        for (const QString& name : {SSLSessionManager::KEY_FILE, SSLSessionManager::CERT_FILE, SSLSessionManager::CA_FILE}) {
            QCOMPARE(::stat(QFile::encodeName(tls_dir + QLatin1Char('/') + name).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
        const QSslCertificate srv(package.srv_crt.toLatin1());
        QVERIFY(srv.subjectAlternativeNames().values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
        QVERIFY(srv.subjectAlternativeNames().values(QSsl::DnsEntry).contains(QStringLiteral("localhost")));
        // Compares the issuer's name with the CA's subject; that the signature really chains is
        // shown by the connections below.
        QCOMPARE(srv.issuerInfo(QSslCertificate::CommonName), QSslCertificate(package.srv_rootCA_pem.toLatin1()).subjectInfo(QSslCertificate::CommonName));

        TlsAgent agent;
        QVERIFY(agent.start(tls_dir));
        auto provider = std::make_shared<vnt_test::FixedProvider>();
        provider->details.token = agent.token;
        register_provider(QStringLiteral("test-tls-package"), provider);
        struct Row {
            const char* name;
            QByteArray ca_pem;
            const char* host;
            bool accepted;
        };
        // The first two rows differ only in the host, covering the address and the DNS name in the
        // certificate. The last two keep a valid host and change the trust, so a refusal there is
        // about the CA.
        const Row rows[] = {{"own CA", package.srv_rootCA_pem.toLatin1(), "127.0.0.1", true},
                            {"own CA by name", package.srv_rootCA_pem.toLatin1(), "localhost", true},
                            {"another package's CA", other.get_final_package().srv_rootCA_pem.toLatin1(), "127.0.0.1", false},
                            {"system CAs only", QByteArray(), "127.0.0.1", false}};
        int i = 0;
        for (const Row& row : rows) {
            provider->details.ca_pem = row.ca_pem;
            // The provider is changed in place before each client is asked for, and each row uses
            // a fresh node id (pkg-0 to pkg-3), so a row cannot be served by the client of the row
            // before.
            provider->details.url = QUrl(QStringLiteral("wss://%1:%2/vnt/v1").arg(QLatin1String(row.host)).arg(agent.port));
            const ClientResult c = api_manager_glbl().get_node_client(node_in(QStringLiteral("test-tls-package"),
                                                                                 QStringLiteral("pkg-%1").arg(i++)));
            QVERIFY(c.webs_client);
            const Response r = c.webs_client->send(NodeStatRequest(), std::chrono::seconds(10));
            QVERIFY2(r.op_result.success == row.accepted, row.name);
            if (!row.accepted) QVERIFY(api_manager_glbl().is_webs_error(r.op_result));
        }
        register_provider(QStringLiteral("test-tls-package"), nullptr);
    }

    // network__disable_ssl_check: a worker behind the proxy whose certificate the client does not trust is
    // reached only when the user ticked it; loopback (never proxied) and an unticked proxy keep their checks.
    void certificate_checks_off_only_through_the_proxy() {
        SSLSessionManager manager;
        manager.get_final_package();
        TlsAgent agent;
        QVERIFY(agent.start(manager.tls_dir()));
        // The proxy leads to the agent whatever host is named, so the client believes it reaches a
        // remote worker while the traffic stays on loopback.
        ConnectProxy proxy(static_cast<quint16>(agent.port));
        QVERIFY(proxy.port() > 0);
        auto provider = std::make_shared<vnt_test::FixedProvider>();
        provider->details.token = agent.token;  // no CA: the package's is not trusted here
        register_provider(QStringLiteral("test-tls-proxy"), provider);
        CoreConf& conf = core_conf_glbl();
        struct Row {
            const char* name;
            bool proxy, ticked;
            const char* host;
            bool accepted;
        };
        // Each refused row takes away one condition of the accepted one: the tick, the remote
        // host, or the proxy. The .invalid domain is reserved and never resolves, so that host can
        // be reached through the proxy only.
        const Row rows[] = {{"ticked, through the proxy", true, true, "worker.vantora.invalid", true},
                            {"not ticked, through the proxy", true, false, "worker.vantora.invalid", false},
                            {"ticked, loopback bypasses the proxy", true, true, "127.0.0.1", false},
                            {"ticked, no proxy", false, true, "127.0.0.1", false}};
        int i = 0;
        for (const Row& row : rows) {
            conf.set_network__proxy_host(row.proxy ? std::optional(QStringLiteral("127.0.0.1")) : std::nullopt);
            conf.set_network__proxy_port(QString::number(proxy.port()));
            conf.set_network__disable_ssl_check(row.ticked);
            // The setters change the configuration; this call comes after them and before the
            // client is made, so that the new connection uses this row's settings.
            conf.apply_proxy_settings();
            // The proxy keeps its list across rows, so the count before the request is what tells
            // whether this row went through it.
            const qsizetype proxied_before = proxy.hosts().size();
            provider->details.url = QUrl(QStringLiteral("wss://%1:%2/vnt/v1").arg(QLatin1String(row.host)).arg(agent.port));
            const ClientResult c = api_manager_glbl().get_node_client(node_in(QStringLiteral("test-tls-proxy"),
                                                                                 QStringLiteral("proxy-%1").arg(i++)));
            QVERIFY(c.webs_client);
            const Response r = c.webs_client->send(NodeStatRequest(), std::chrono::seconds(10));
            QVERIFY2(r.op_result.success == row.accepted, row.name);
            const bool through_proxy = row.proxy && QLatin1String(row.host) != QLatin1String("127.0.0.1");
            QCOMPARE(proxy.hosts().size() > proxied_before, through_proxy);
            if (through_proxy) QCOMPARE(proxy.hosts().constLast(), QStringLiteral("worker.vantora.invalid"));
        }
        // The configuration is global to the process, so the proxy and the tick are put back
        // before later tests connect.
        conf.set_network__proxy_host(std::nullopt);
        conf.set_network__proxy_port(std::nullopt);
        conf.set_network__disable_ssl_check(false);
        conf.apply_proxy_settings();
        register_provider(QStringLiteral("test-tls-proxy"), nullptr);
    }

    void cleartext_to_a_remote_host_is_refused_before_connecting_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("refused");
        QTest::newRow("private address") << "ws://10.255.255.1:7700/vnt/v1" << true;
        QTest::newRow("host name") << "ws://worker.vantora.invalid:7700/vnt/v1" << true;
        QTest::newRow("other scheme") << "http://127.0.0.1:7700/vnt/v1" << true;
        // The allowed rows use port 1, where nothing is expected to listen. They check that the
        // address gets past the rule, not that a worker answers.
        QTest::newRow("loopback v4") << "ws://127.0.0.1:1/vnt/v1" << false;
        QTest::newRow("loopback v6") << "ws://[::1]:1/vnt/v1" << false;
        QTest::newRow("localhost") << "ws://localhost:1/vnt/v1" << false;
    }
    void cleartext_to_a_remote_host_is_refused_before_connecting() {
        QFETCH(QString, url);
        QFETCH(bool, refused);
        auto provider = std::make_shared<vnt_test::FixedProvider>();
        provider->details.url = QUrl(url);
        provider->details.token = QByteArray(64, 'a');
        register_provider(QStringLiteral("test-plain"), provider);
        // The hash of the URL gives each row a node id of its own, so one row's refusal or client
        // is not met again by the next.
        auto plain = node_in(QStringLiteral("test-plain"), QString::number(qHash(url)));
        QElapsedTimer t;
        t.start();
        const ClientResult c = api_manager_glbl().get_node_client(plain);
        register_provider(QStringLiteral("test-plain"), nullptr);
        if (refused) {
            QVERIFY(!c.webs_client);
            // A refusal by rule gives no client and ACCESS_DENIED, and is not a connection error.
            // Code that reconnects after connection errors can thus tell it from a worker that is
            // merely away.
            QCOMPARE(c.op_result.error_code, std::optional(OPResultErrorCode::ACCESS_DENIED));
            QVERIFY(!api_manager_glbl().is_webs_error(c.op_result));
            QVERIFY(t.elapsed() < vnt_test::ms(1000));  // no connection was tried
        } else {
            // Allowed: port 1 refuses at once, a lost connection.
            QVERIFY(c.webs_client);
            const Response r = c.webs_client->send(HeartBeatRequest(), std::chrono::seconds(5));
            QCOMPARE(r.op_result.error_code, std::optional(OPResultErrorCode::WEBS_ERROR));
        }
    }

    void a_wrong_answer_is_a_protocol_error_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("answer of another type") << int(RogueAgent::WrongType);
        QTest::newRow("blob not matching its checksum") << int(RogueAgent::BadBlobChecksum);
        QTest::newRow("answer without a result") << int(RogueAgent::NoResult);
    }
    void a_wrong_answer_is_a_protocol_error() {
        QFETCH(int, mode);
        // The constructor returns only when the server listens, so rogue.port can go straight into
        // the URL below.
        RogueAgent rogue(static_cast<RogueAgent::Mode>(mode));
        auto provider = std::make_shared<vnt_test::FixedProvider>();
        provider->details.url = QUrl(QStringLiteral("ws://127.0.0.1:%1/vnt/v1").arg(rogue.port));
        provider->details.token = QByteArray(64, 'r');
        register_provider(QStringLiteral("test-rogue"), provider);
        const ClientResult c = api_manager_glbl().get_node_client(node_in(QStringLiteral("test-rogue"), QString::number(mode)));
        register_provider(QStringLiteral("test-rogue"), nullptr);
        QVERIFY(c.webs_client);
        const Response r = c.webs_client->send(NodeStatRequest(), std::chrono::seconds(10));
        QVERIFY(r.op_result.error);
        QCOMPARE(r.op_result.error_code, std::optional(OPResultErrorCode::PROTOCOL));
        // The agent was reached but answered wrongly, so the error must stay apart from a lost
        // connection; is_webs_error() has to be false here and true in the test that kills the
        // agent.
        QVERIFY(!api_manager_glbl().is_webs_error(r.op_result));
    }

    void fragments_and_pings_from_the_agent_are_read() {
        RogueAgent chatty(RogueAgent::Chatty);
        auto provider = std::make_shared<vnt_test::FixedProvider>();
        provider->details.url = QUrl(QStringLiteral("ws://127.0.0.1:%1/vnt/v1").arg(chatty.port));
        provider->details.token = QByteArray(64, 'r');
        register_provider(QStringLiteral("test-chatty"), provider);
        const ClientResult c = api_manager_glbl().get_node_client(node_in(QStringLiteral("test-chatty"), QStringLiteral("chatty")));
        register_provider(QStringLiteral("test-chatty"), nullptr);
        QVERIFY(c.webs_client);
        // The second round shows that the connection is still in step after a ping, a fragmented
        // envelope and a fragmented blob; leftover bytes from round one would spoil it.
        for (int round = 0; round < 2; ++round) {
            const Response r = c.webs_client->send(NodeStatRequest(), std::chrono::seconds(10));
            QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
            QCOMPARE(r.blobs.size(), size_t(1));
            QCOMPARE(r.blobs.front().size, qint64(RogueAgent::CHATTY_BLOB_BYTES));
        }
        // One ping goes out per request and none for Hello, so two rounds give two pongs. They are
        // counted on another thread and may come after the answer, hence a check that retries.
        QTRY_COMPARE(chatty.pongs.load(), 2);
    }

    void eight_threads_share_one_connection() {
        const QString home = workers.home_of(node);
        // Each file has its own size, from 1000 bytes for f0 to 1259 for f7 (1000 + 7 * 37), so an
        // answer given to the wrong thread is seen by its size as well as its path.
        for (int i = 0; i < 8; ++i) QVERIFY(!write_file(home + QStringLiteral("/mux/f%1.bin").arg(i), QByteArray(1000 + i * 37, 'x')).isEmpty());
        auto client = workers.client(node);
        std::atomic<int> good{0}, bad{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // `i` is captured by value because the loop changes it, the rest by reference, which
            // holds because the threads are joined before the function returns. Results are
            // counted, since a failing QVERIFY would only return from the lambda.
            threads.emplace_back([&, i] {
                for (int k = 0; k < 25; ++k) {
                    GetFileStatusRequest request;
                    request.node_path_list = {kHome + QStringLiteral("/mux/f%1.bin").arg(i)};
                    const Response r = client->send(request, std::chrono::seconds(20));
                    const QJsonArray list = r.body.value(QStringLiteral("file_status_list")).toArray();
                    if (r.op_result.success && list.size() == 1 &&
                        list[0].toObject().value(QStringLiteral("file_size")).toInt() == 1000 + i * 37 &&
                        list[0].toObject().value(QStringLiteral("file_path")).toString() == request.node_path_list[0])
                        ++good;
                    else
                        ++bad;
                }
            });
        }
        for (auto& t : threads) t.join();
        QCOMPARE(bad.load(), 0);
        // 8 threads with 25 requests each; the sum also shows that no thread stopped early.
        QCOMPARE(good.load(), 200);
    }

    void a_slow_answer_times_out_and_the_connection_stays() {
        const QString home = workers.home_of(node);
        QVERIFY(!write_file(home + QStringLiteral("/slow.sh"), "sleep 3\necho late\n").isEmpty());
        auto client = workers.client(node);
        RunScriptRequest slow;
        slow.script_path = kHome + QStringLiteral("/slow.sh");
        QElapsedTimer t;
        t.start();
        // The script sleeps 3 seconds and the limit is 400 ms, so the time-out comes long before
        // an answer can.
        const Response r = client->send(slow, std::chrono::milliseconds(400));
        QCOMPARE(r.op_result.error_code, std::optional(OPResultErrorCode::TIMEOUT));
        QVERIFY(!api_manager_glbl().is_webs_error(r.op_result));
        // Well under the script's 3 seconds, so send() cannot have waited for the script to
        // finish.
        QVERIFY(t.elapsed() < vnt_test::ms(2500));
        // The late answer is dropped; the next request gets its own answer.
        QTest::qWait(3200);
        const Response next = client->send(NodeStatRequest(), std::chrono::seconds(10));
        QVERIFY(next.op_result.success);
        // A script answer matched to this request by mistake would carry another type, so the type
        // is checked along with the success.
        QCOMPARE(next.type, QStringLiteral("NodeStatRequest"));
    }

    void a_large_file_travels_in_checked_chunks() {
        // 3158073 bytes: three full chunks and one of 12345. The uneven tail tests that the last
        // chunk is cut short and not padded.
        const QByteArray bytes = random_bytes(3 * (1 << 20) + 12345);
        const QString hex = vnt_test::file_digest_hex(bytes);
        auto client = workers.client(node);
        const QString target = kHome + QStringLiteral("/big/data.bin");
        QTemporaryDir scratch;
        for (qint64 offset = 0; offset < bytes.size(); offset += 1 << 20) {
            PutFileChunkRequest put;
            put.node_path = target;
            put.offset = offset;
            put.file_size = bytes.size();
            // True when this chunk reaches the end. At offset 2097152 the sum is 3145728, still
            // below 3158073; at 3145728 it is 4194304, so that chunk is the last. With >= a file
            // of whole MiB also ends on its last full chunk.
            put.is_last = offset + (1 << 20) >= bytes.size();
            if (offset == 0) put.file_digest_kind = QStringLiteral("sha256-of-1mib-chunk-sha256");
            if (put.is_last) put.file_digest = hex;
            const QString part = write_file(scratch.filePath(QString::number(offset)), bytes.mid(offset, 1 << 20));
            QFile f(part);
            QVERIFY(f.open(QIODevice::ReadOnly));
            put.chunk = Blob{QStringLiteral("chunk"), part, f.size(),
                             QCryptographicHash::hash(bytes.mid(offset, 1 << 20), QCryptographicHash::Sha256), nullptr};
            const Response r = client->send(put, std::chrono::seconds(30));
            QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        }
        QFile written(workers.home_of(node) + QStringLiteral("/big/data.bin"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), bytes);
        // The data is gathered in a .part file beside the target, which must be gone once the last
        // chunk has been accepted.
        QVERIFY(!QFile::exists(written.fileName() + QStringLiteral(".part")));

        // Back again: each chunk's blob checked on arrival, the whole file's digest with the last.
        QByteArray back;
        QString digest;
        for (qint64 offset = 0; offset < bytes.size(); offset += 1 << 20) {
            GetFileChunkRequest get;
            get.node_path = target;
            get.offset = offset;
            if (offset == 0) get.file_digest_kind = QStringLiteral("sha256-of-1mib-chunk-sha256");
            const Response r = client->send(get, std::chrono::seconds(30));
            QVERIFY(r.op_result.success);
            QCOMPARE(r.blobs.size(), size_t(1));
            // A chunk comes in memory, not in a file.
            QVERIFY(r.blobs[0].path.isEmpty());
            back += r.blobs[0].data;
            // Overwritten in each round, so after the loop it holds what the answer to the last
            // chunk said.
            digest = r.body.value(QStringLiteral("file_digest")).toString();
        }
        QCOMPARE(back, bytes);
        QCOMPARE(digest, hex);

        // A whole-file digest that does not match keeps nothing.
        PutFileChunkRequest wrong;
        wrong.node_path = kHome + QStringLiteral("/big/wrong.bin");
        wrong.file_size = 10;
        wrong.is_last = true;
        // The digest belongs to the large file, while the chunk's own hash below matches its ten
        // bytes. The chunk check therefore passes, and the refusal comes from the check of the
        // whole file.
        wrong.file_digest = hex;
        const QString part = write_file(scratch.filePath(QStringLiteral("w")), QByteArray(10, 'w'));
        wrong.chunk = Blob{QStringLiteral("chunk"), part, 10, QCryptographicHash::hash(QByteArray(10, 'w'), QCryptographicHash::Sha256), nullptr};
        const Response refused = client->send(wrong, std::chrono::seconds(30));
        QVERIFY(refused.op_result.error);
        QVERIFY(!QFile::exists(workers.home_of(node) + QStringLiteral("/big/wrong.bin")));
        QVERIFY(!QFile::exists(workers.home_of(node) + QStringLiteral("/big/wrong.bin.part")));
    }

    void malformed_oversized_and_unknown_messages_get_protocol_errors_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("binary");
        QTest::newRow("not json") << QByteArray("{this is not json") << false;
        QTest::newRow("not an object") << QByteArray("[1,2,3]") << false;
        // A valid request apart from the missing id. If it were carried out, a new folder would
        // appear in the snapshot compared afterwards.
        QTest::newRow("no id") << QByteArray(R"({"type":"CreateFolderRequest","body":{"full_path":"/home/ubuntu/made"}})") << false;
        QTest::newRow("unknown type") << QByteArray(R"({"id":"u1","type":"FormatDiskRequest","body":{}})") << false;
        QTest::newRow("body not an object")
            << QByteArray(R"({"id":"u2","type":"CreateFolderRequest","body":["/home/ubuntu/made"]})") << false;
        QTest::newRow("blob list malformed")
            << QByteArray(R"({"id":"u3","type":"PutFileChunkRequest","body":{},"blobs":[{"name":"c","size":-4}]})") << false;
        // 3000000000 is above 2 GiB (2147483648) and also above what a signed 32-bit number holds.
        // The size is only announced; no blob is sent, so the refusal has to come from the
        // envelope.
        QTest::newRow("blob over 2 GiB")
            << QByteArray(R"({"id":"u4","type":"PutFileChunkRequest","body":{},"blobs":[{"name":"c","size":3000000000,"sha256":")" +
                          QByteArray(64, '0') + R"("}]})")
            << false;
        // The padding alone is 17 MiB (17825792 bytes). The JSON is otherwise well formed, so its
        // length is what has to be refused.
        QTest::newRow("oversized") << QByteArray(R"({"id":"u5","type":"CreateFolderRequest","pad":")") +
                                          QByteArray(17 << 20, 'p') + QByteArray(R"("})")
                                   << false;
        // A blob piece for an id that no envelope has announced, sent as a binary message on a
        // fresh connection.
        QTest::newRow("part of no message") << piece_for("nobody", 0, 0, "data") << true;
    }
    void malformed_oversized_and_unknown_messages_get_protocol_errors() {
        QFETCH(QByteArray, message);
        QFETCH(bool, binary);
        // Taken before the message is sent and compared after the answer, to show that a refused
        // message left no file or folder behind.
        const QStringList before = tree_of(workers.home_of(node));
        auto ws = workers.raw_socket(node);
        QVERIFY(ws);
        QSignalSpy text(ws.get(), &QWebSocket::textMessageReceived);
        if (binary)
            ws->sendBinaryMessage(message);
        else
            ws->sendTextMessage(QString::fromUtf8(message));
        QVERIFY(text.wait(vnt_test::ms(15000)));
        // takeFirst() empties the spy, so the wait for the next message and the read after it
        // concern the second answer only.
        const QJsonObject answer = QJsonDocument::fromJson(text.takeFirst().at(0).toString().toUtf8()).object();
        QCOMPARE(error_code(answer), QStringLiteral("PROTOCOL"));
        QCOMPARE(tree_of(workers.home_of(node)), before);
        // The connection still serves.
        ws->sendTextMessage(QStringLiteral(R"({"id":"after","type":"NodeStatRequest","body":{}})"));
        QVERIFY(text.wait(vnt_test::ms(10000)));
        const QJsonObject next = QJsonDocument::fromJson(text.takeFirst().at(0).toString().toUtf8()).object();
        QCOMPARE(next.value(QStringLiteral("id")).toString(), QStringLiteral("after"));
        QCOMPARE(next.value(QStringLiteral("op_result")).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("success"));
    }

    void a_blob_that_does_not_match_its_checksum_is_refused() {
        const QStringList before = tree_of(workers.home_of(node));
        auto ws = workers.raw_socket(node);
        QVERIFY(ws);
        const QByteArray data(100, 'd');
        const QByteArray wrong_sha = QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex();
        QSignalSpy text(ws.get(), &QWebSocket::textMessageReceived);
        // arg() replaces each %1, so the same wrong hash stands for the file and for the blob.
        // Size and offset fit the 100 bytes sent, which leaves the checksum as the mismatch.
        ws->sendTextMessage(QStringLiteral(R"({"id":"c1","type":"PutFileChunkRequest","body":{"node_path":"/home/ubuntu/c.bin","offset":0,"file_size":100,"is_last":true,"file_sha256":"%1"},"blobs":[{"name":"chunk","size":100,"sha256":"%1"}]})")
                                .arg(QString::fromLatin1(wrong_sha)));
        // Follows the envelope, since a piece that arrives before its envelope belongs to no known
        // message. The agent can answer only after it has received and hashed these bytes.
        ws->sendBinaryMessage(piece_for("c1", 0, 0, data));
        QVERIFY(text.wait(vnt_test::ms(10000)));
        const QJsonObject answer = QJsonDocument::fromJson(text.takeFirst().at(0).toString().toUtf8()).object();
        QCOMPARE(answer.value(QStringLiteral("id")).toString(), QStringLiteral("c1"));
        QCOMPARE(error_code(answer), QStringLiteral("PROTOCOL"));
        QCOMPARE(tree_of(workers.home_of(node)), before);
    }

    void code_export_requests_go_to_a_session() {
        // The agent hands code export to a worksheet's session; without one it says so.
        auto ws = workers.raw_socket(node);
        QVERIFY(ws);
        for (const QString type : {"GenerateCodeRequest"}) {
            QSignalSpy text(ws.get(), &QWebSocket::textMessageReceived);
            ws->sendTextMessage(QStringLiteral(R"({"id":"d","type":"%1","worker_id":null,"body":{}})").arg(type));
            QVERIFY(text.wait(vnt_test::ms(10000)));
            const QJsonObject answer = QJsonDocument::fromJson(text.takeFirst().at(0).toString().toUtf8()).object();
            // NOT_FOUND and not PROTOCOL: the agent knows this type and the message is well
            // formed, but with a null worker_id there is no session to pass it to.
            QCOMPARE(error_code(answer), QStringLiteral("NOT_FOUND"));
            QCOMPARE(answer.value(QStringLiteral("op_result")).toObject().value(QStringLiteral("msg")).toString(),
                     QStringLiteral("This request needs a Ruzid Ivedur session"));
        }
    }

    // Last: it ends the suite's agent.
    void an_agent_killed_mid_request_is_a_lost_connection() {
        QVERIFY(!write_file(workers.home_of(node) + QStringLiteral("/long.sh"), "sleep 20\n").isEmpty());
        auto client = workers.client(node);
        // Makes sure the connection is up and past Hello, so the error expected later comes from
        // losing it and not from failing to connect.
        QVERIFY(client->send(NodeStatRequest(), std::chrono::seconds(10)).op_result.success);
        Response r;
        // send() blocks until it has a result, so it runs on a thread of its own while this one
        // ends the agent.
        std::thread sender([&] {
            RunScriptRequest long_run;
            long_run.script_path = kHome + QStringLiteral("/long.sh");
            r = client->send(long_run, std::chrono::seconds(60));
        });
        // Gives the request time to reach the agent and the script to start; the kill should
        // strike while an answer is pending.
        QTest::qWait(500);
        QElapsedTimer t;
        t.start();
        ::kill(static_cast<pid_t>(workers.agent_pid(node)), SIGKILL);
        // `r` is written by the sender thread, so it may be read only after the join.
        sender.join();
        // Far less than the script's 20 seconds and the request's 60, so the result came from
        // noticing the broken connection and not from an answer or a time-out.
        QVERIFY(t.elapsed() < vnt_test::ms(10000));
        QCOMPARE(r.op_result.error_code, std::optional(OPResultErrorCode::WEBS_ERROR));
        QVERIFY(api_manager_glbl().is_webs_error(r.op_result));
    }
};

// The .moc include after it is needed because a class with Q_OBJECT is defined in this source file
// and not in a header; without it the class's meta-object code would be missing at link time.
VNT_TEST_MAIN(TestCoreProtocol)
#include "test_core_protocol.moc"
