// Worker services reached through local tunnels: the agent starts each loopback service once, the tunnel copies
// bytes both ways with back-pressure, and the service addresses follow their suffix rules. Real agents of this
// build, real services, real sockets.
#include "readiness_cases.h"
#include "test_common.h"
#include "core_error_of.h"
#include "file_io.h"
#include "stub_service.h"
#include "worker_fixture.h"

#include "vantoracore/api_def.h"
#include "vantoracore/models.h"
#include "vantoracore/regions.h"
#include "vantoracore/tunnels.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QUrl>
#include <arpa/inet.h>
#include <fcntl.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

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
    const QString what = QString::fromLatin1(method + ' ' + target);
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!vnt_test::connected(s, vnt_test::ms(5000), what)) return {};
    s.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers +
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    const QByteArray all = vnt_test::read_to_close(s, vnt_test::ms(10000), what);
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

// Processes of the services started for this home: the built-in pages, and the notebook server (whose settings
// come on its standard input: it is known by its program and its working folder).
QList<qint64> service_pids(const QString& home) {
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool is_pid = false;
        const qint64 pid = entry.toLongLong(&is_pid);
        if (!is_pid) continue;
        const QByteArray cmd = read_file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const bool stub = cmd.contains("vantora-stubsvc") && cmd.contains(home.toUtf8());
        const bool jupyter = cmd.contains("vnt_notebook.py") &&
                             QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath() == QFileInfo(home).canonicalFilePath();
        if ((stub || jupyter) && vnt_test::WorkerFixture::process_alive(pid)) pids << pid;
    }
    return pids;
}

// An answer read raw, its head and its body (Jupyter may send the body in chunks: only what it must hold is looked at).
struct RawAnswer {
    int status = 0;
    QByteArray head, body;
};
RawAnswer raw_get(int port, const QByteArray& target, const QByteArray& headers = {}) {
    QTcpSocket s;
    const QString what = QStringLiteral("GET ") + QString::fromLatin1(target);
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!vnt_test::connected(s, vnt_test::ms(5000), what)) return {};
    s.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n" + headers + "\r\n");
    const QByteArray all = vnt_test::read_to_close(s, vnt_test::ms(30000), what);
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0) return {};
    return {all.left(end).split(' ').value(1).toInt(), all.left(end), all.mid(end + 4)};
}

QByteArray location_of(const RawAnswer& a) {
    for (const QByteArray& line : a.head.split('\n'))
        if (line.toLower().startsWith("location:")) return line.mid(9).trimmed();
    return {};
}

// Every file of the home holding `secret` (none must).
QStringList files_holding(const QString& home, const QByteArray& secret) {
    QStringList out;
    QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (QFileInfo(f).isFile() && QFileInfo(f).size() < (4 << 20) && read_file(f).contains(secret)) out << f;
    }
    return out;
}

bool in_any_command_line(const QByteArray& secret) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
        if (read_file(QStringLiteral("/proc/%1/cmdline").arg(entry)).contains(secret)) return true;
    return false;
}

// A finished model folder as a build leaves it (its run and scores), registered into `store` with the core's own
// functions; the registered version's folder.
QString register_built_model(const QString& store, const QString& work, const QString& name, const QString& run_id, double score) {
    const QString dir = work + u'/' + run_id;
    if (!write_file(dir + QStringLiteral("/pipeline.joblib"), "fitted") ||
        !write_file(dir + QStringLiteral("/experiments/run.json"),
                    QJsonDocument(QJsonObject{{"experiment_id", "exp-" + run_id}, {"experiment_name", name + QStringLiteral(" runs")},
                                              {"full_final_run_id", run_id}, {"score", score}, {"created_ms", 1700000000000.0}})
                        .toJson()) ||
        !write_file(dir + QStringLiteral("/experiments/scores.json"),
                    QJsonDocument(QJsonObject{{"metric", "accuracy"}, {"scores", QJsonObject{{"logistic", score}, {"tree", score - 0.1}}},
                                              {"best", "logistic"}})
                        .toJson()))
        return {};
    ModelConfig c;
    c.model_name = name;
    c.target = QStringLiteral("churned");
    c.problem_type = QStringLiteral("CLASSIFICATION");
    c.state = QStringLiteral("COMPLETED");
    c.log_exp_full_final_run_id = run_id;
    if (!finish_model_folder(dir, c.to_dict()).success) return {};
    const RegisterResult r = register_model_folder(store, dir);
    if (!r.op_result.success) return {};
    return store + u'/' + model_short_name(name) + u'/' + QString::number(static_cast<qint64>(r.meta.value(QStringLiteral("version")).toDouble()));
}

bool set_stage(const QString& version_dir, const QString& stage) {
    QJsonObject meta = QJsonDocument::fromJson(read_file(version_dir + QStringLiteral("/meta.json"))).object();
    meta.insert(QStringLiteral("stage"), stage);
    return write_file(version_dir + QStringLiteral("/meta.json"), QJsonDocument(meta).toJson());
}

// A raw connection to 127.0.0.1:port, made (blocking) and then non-blocking; -1 when refused.
int raw_connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<quint16>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// How a connection the client keeps ended: still open, a FIN (with what came before it), or a reset.
struct Ending {
    enum Kind { Open, Fin, Reset } kind = Open;
    QByteArray got;
};
void read_ending(int fd, Ending& e) {
    char buf[16 * 1024];
    while (e.kind == Ending::Open) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) e.got.append(buf, n);
        else if (n == 0) e.kind = Ending::Fin;
        else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        else e.kind = Ending::Reset;
    }
}

// Reads until the connection ends or the limit passes.
Ending ending_within(int fd, int limit_ms) {
    Ending e;
    QElapsedTimer t;
    t.start();
    while (true) {
        read_ending(fd, e);
        if (e.kind != Ending::Open || t.elapsed() >= limit_ms) return e;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
    }
}

int status_of(const QByteArray& answer) { return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0; }

// Reads until one whole answer (its head and Content-Length bytes) has come, the connection ends or the limit passes.
Ending answer_within(int fd, int limit_ms) {
    Ending e;
    QElapsedTimer t;
    t.start();
    while (true) {
        read_ending(fd, e);
        const qsizetype head = e.got.indexOf("\r\n\r\n");
        if (head >= 0) {
            const QByteArray lower = e.got.left(head).toLower();
            const qsizetype at = lower.indexOf("content-length:");
            const qsizetype length = at < 0 ? 0 : lower.mid(at + 15, lower.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (e.got.size() >= head + 4 + length) return e;
        }
        if (e.kind != Ending::Open || t.elapsed() >= limit_ms) return e;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 50);
    }
}

// A loopback service on its own thread, standing for a worker's service that goes while requests arrive: it
// answers each request (keeping the connection), except those whose number (0, 1, ... over all connections) is
// in `dropped`, whose connection it ends unanswered as it reads them: closed, reset, or closed with its listener
// too, listening again on the same port `back_after_ms` later (a service that went and came back).
// A service that answers nothing: it reads every request head of a connection (pipelined ones too) and ends the
// connection 300 ms after its last bytes came. Records the first line of every head it read.
class SilentService {
public:
    SilentService() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_listener, 64) == 0)
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~SilentService() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
        for (auto& [fd, c] : m_connections) ::close(fd);
    }
    quint16 port() const { return m_port; }
    QList<QByteArray> seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    struct Connection {
        QByteArray buffer;
        QElapsedTimer quiet;
    };
    void run() {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            for (auto& [fd, c] : m_connections) fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            for (const pollfd& p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (p.fd == m_listener) {
                    const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) m_connections[c].quiet.start();
                    continue;
                }
                char buf[4096];
                const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
                Connection& c = m_connections[p.fd];
                if (n > 0) {
                    c.buffer.append(buf, n);
                    c.quiet.start();
                }
            }
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                Connection& c = it->second;
                // Each whole head's first line; a body is skipped by its length.
                for (qsizetype head; (head = c.buffer.indexOf("\r\n\r\n")) >= 0;) {
                    const QByteArray line = c.buffer.left(c.buffer.indexOf("\r\n"));
                    const QByteArray lower = c.buffer.left(head).toLower();
                    qsizetype body = 0;
                    if (const qsizetype at = lower.indexOf("content-length:"); at >= 0)
                        body = lower.mid(at + 15, lower.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                    if (lower.contains("transfer-encoding: chunked")) body = qMax<qsizetype>(0, c.buffer.indexOf("0\r\n\r\n", head + 4) - head - 4 + 5);
                    if (c.buffer.size() < head + 4 + body) break;
                    c.buffer.remove(0, head + 4 + body);
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_seen << line;
                }
                if (c.quiet.elapsed() >= 300) {
                    ::close(it->first);
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::map<int, Connection> m_connections;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_seen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class ForgetfulService {
public:
    enum class Drop { Close, Reset, Go };
    ForgetfulService(std::set<int> dropped, Drop how, int back_after_ms = 0)
        : m_dropped(std::move(dropped)), m_how(how), m_back_after_ms(back_after_ms) {
        m_listener = listen_on(0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ForgetfulService() {
        m_stop = true;
        m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
        for (auto& [fd, buffer] : m_connections) ::close(fd);
    }
    quint16 port() const { return m_port; }
    // The first line of each request read, in order.
    QList<QByteArray> seen() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    static int listen_on(quint16 port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void run() {
        QElapsedTimer gone;
        while (!m_stop) {
            if (m_listener < 0 && gone.isValid() && gone.elapsed() >= m_back_after_ms) m_listener = listen_on(m_port);
            std::vector<pollfd> fds;
            if (m_listener >= 0) fds.push_back({m_listener, POLLIN, 0});
            for (auto& [fd, buffer] : m_connections) fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            for (const pollfd& p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                if (p.fd == m_listener) {
                    const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) m_connections[c];
                    continue;
                }
                char buf[4096];
                const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    ::close(p.fd);
                    m_connections.erase(p.fd);
                    continue;
                }
                QByteArray& buffer = m_connections[p.fd];
                buffer.append(buf, n);
                const qsizetype head = buffer.indexOf("\r\n\r\n");
                if (head < 0) continue;
                const QByteArray line = buffer.left(buffer.indexOf("\r\n"));
                buffer.remove(0, head + 4);
                int number = 0;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    number = static_cast<int>(m_seen.size());
                    m_seen << line;
                }
                if (!m_dropped.count(number)) {
                    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(line.size()) + "\r\n\r\n" + line;
                    ::send(p.fd, answer.constData(), answer.size(), MSG_NOSIGNAL);
                    continue;
                }
                if (m_how == Drop::Reset) {
                    const linger now{1, 0};
                    ::setsockopt(p.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                }
                if (m_how == Drop::Go && m_listener >= 0) {
                    ::close(m_listener);
                    m_listener = -1;
                    gone.start();
                }
                ::close(p.fd);
                m_connections.erase(p.fd);
                break;  // the connections changed under this round
            }
        }
    }

    std::set<int> m_dropped;
    Drop m_how;
    int m_back_after_ms;
    int m_listener = -1;
    quint16 m_port = 0;
    std::map<int, QByteArray> m_connections;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_seen;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

class TestCoreServices : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    CloudNodePtr node;
    std::unique_ptr<TCPTunnelManager> tunnels;

    QString services_dir() const { return workers.home_of(node) + QStringLiteral("/.vantora/services"); }

    // A worker of its own whose notebook's tunnel is open, then stopped until its services are gone: the tunnel's
    // port and a request through it with the notebook's token.
    bool notebook_tunnel_of_a_stopped_worker(const QString& name, CloudNodePtr& worker, int& port, QByteArray& request) {
        worker = workers.launch(name);
        if (!worker) return false;
        port = start(QStringLiteral("jupyter_lab"), {}, worker);
        if (port <= 0) return false;
        const QByteArray nb = "X-Vantora-Token: " + TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *worker) + "\r\n";
        request = "GET /api/contents/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + nb + "\r\n";
        if (!local_process_provider().stop(worker).success) return false;
        return vnt_test::wait_for([&] { return service_pids(workers.home_of(worker)).isEmpty(); }, vnt_test::ms(20000),
                                  QStringLiteral("the worker's services ended"));
    }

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

    // The header that opens one of the node's services (the built-in pages take either, Jupyter the second).
    QByteArray key(const QString& svc) const {
        const QByteArray token = TCPTunnel::service_token(svc, *node);
        return "X-Vantora-Token: " + token + "\r\nAuthorization: token " + token + "\r\n";
    }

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
        VNT_VERIFY_WAIT(vnt_test::wait_connected(client, vnt_test::ms(5000), QStringLiteral("the upload's connection")));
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
        while (received < total && t.elapsed() < vnt_test::ms(120000)) {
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

    // The notebook is the worker's Jupyter server on its home: the application's addresses lead to the server's
    // own page of each file, and nothing outside the home or private is served.
    void the_notebook_serves_the_worker_home_data() {
        QTest::addColumn<QByteArray>("address");   // as the application opens it
        QTest::addColumn<QByteArray>("route");     // where the server sends it
        QTest::newRow("a file, full mode") << QByteArray("/lab/tree/reports/q1%20%3Csales%3E.txt") << QByteArray("/edit/reports/q1%20%3Csales%3E.txt");
        QTest::newRow("a file, simple mode") << QByteArray("/doc/tree/reports/q1%20%3Csales%3E.txt") << QByteArray("/edit/reports/q1%20%3Csales%3E.txt");
        QTest::newRow("a notebook") << QByteArray("/doc/tree/exports/daily/pandas/Sales.ipynb") << QByteArray("/notebooks/exports/daily/pandas/Sales.ipynb");
        QTest::newRow("a model's log") << QByteArray("/lab/tree/models/churn/1/experiments/model.log") << QByteArray("/edit/models/churn/1/experiments/model.log");
        QTest::newRow("a folder") << QByteArray("/lab/tree/reports") << QByteArray("/tree/reports");
        QTest::newRow("the home") << QByteArray("/lab/tree/") << QByteArray("/tree");
        QTest::newRow("the start page") << QByteArray("/lab") << QByteArray("/tree");
        QTest::newRow("nothing there") << QByteArray("/lab/tree/none.txt") << QByteArray("/tree/none.txt");
    }

    void the_notebook_serves_the_worker_home() {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, route);
        const QString home = workers.home_of(node);
        QVERIFY(write_file(home + QStringLiteral("/reports/q1 <sales>.txt"), "revenue,12\n"));
        QVERIFY(write_file(home + QStringLiteral("/models/churn/1/experiments/model.log"), "Build of churn started\n"));
        QVERIFY(write_file(home + QStringLiteral("/exports/daily/pandas/Sales.ipynb"),
                           R"({"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})"));
        const int port = start(QStringLiteral("jupyter_lab"));
        QVERIFY(port > 0);
        QCOMPARE(start(QStringLiteral("jupyter_lab")), port);  // a live tunnel is reused
        const QByteArray nb = key(QStringLiteral("jupyter_lab"));
        const RawAnswer to = raw_get(port, address, nb);
        QCOMPARE(to.status, 302);
        QCOMPARE(location_of(to), route);
        const RawAnswer page = raw_get(port, route, nb);
        QCOMPARE(page.status, address.contains("none.txt") ? 404 : 200);
    }

    // A notebook server killed outright leaves its runtime folder behind (its server file names the token): the
    // next start sweeps such folders away, and keeps those of live servers and those just made.
    void stale_notebook_runtimes_are_swept() {
        const auto make = [](const QString& suffix, qint64 pid, int age_secs) {
            const QString dir = QDir::tempPath() + QStringLiteral("/vantora-notebook-") + suffix;
            QDir().mkpath(dir);
            write_file(dir + QStringLiteral("/nbserver-%1.json").arg(pid), "{\"token\": \"old\"}");
            const struct timeval times[2] = {{std::time(nullptr) - age_secs, 0}, {std::time(nullptr) - age_secs, 0}};
            ::utimes(QFile::encodeName(dir).constData(), times);
            return dir;
        };
        const QString dead = make(QStringLiteral("suite-dead"), std::numeric_limits<int>::max(), 600);
        const QString live = make(QStringLiteral("suite-live"), QCoreApplication::applicationPid(), 600);
        const QString fresh = make(QStringLiteral("suite-fresh"), std::numeric_limits<int>::max(), 0);
        const auto cleanup = qScopeGuard([&] {
            for (const QString& d : {dead, live, fresh}) QDir(d).removeRecursively();
        });
        const CloudNodePtr other = workers.launch(QStringLiteral("sweeper"));
        QVERIFY(other);
        QVERIFY(start(QStringLiteral("jupyter_lab"), {}, other) > 0);
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(QFileInfo::exists(live));
        QVERIFY(QFileInfo::exists(fresh));
    }

    void the_notebook_opens_files_and_keeps_to_the_home() {
        const QString home = workers.home_of(node);
        QVERIFY(write_file(home + QStringLiteral("/reports/q1 <sales>.txt"), "revenue,12\n"));
        const int port = start(QStringLiteral("jupyter_lab"));
        QVERIFY(port > 0);
        const QByteArray nb = key(QStringLiteral("jupyter_lab"));
        // The file's page is the server's editor; its bytes come from the server's file route.
        const RawAnswer editor = raw_get(port, "/edit/reports/q1%20%3Csales%3E.txt", nb);
        QCOMPARE(editor.status, 200);
        QVERIFY(editor.body.contains("q1 &lt;sales&gt;.txt") || editor.body.contains("q1 <sales>.txt"));
        QVERIFY(raw_get(port, "/files/reports/q1%20%3Csales%3E.txt", nb).body.contains("revenue,12\n"));
        const RawAnswer listing = raw_get(port, "/api/contents/reports", nb);
        QCOMPARE(listing.status, 200);
        QVERIFY(listing.body.contains("\"q1 <sales>.txt\""));
        QVERIFY(!raw_get(port, "/api/contents/", nb).body.contains(".vantora"));

        QVERIFY(write_file(home + QStringLiteral("/../outside.txt"), "secret"));
        QFile::link(QStringLiteral("/etc"), home + QStringLiteral("/etc-link"));
        for (const QByteArray bad : {"/files/../outside.txt", "/files/%2e%2e/outside.txt", "/files/reports/%2E%2E/%2E%2E/outside.txt",
                                     "/api/contents/.vantora", "/files/.vantora/services/notebook.port", "/files/etc-link/hostname",
                                     "/api/contents/etc-link"}) {
            const RawAnswer a = raw_get(port, bad, nb);
            QVERIFY2(a.status == 404 || a.status == 400, bad);
            QVERIFY(!a.body.contains("secret"));
        }
    }

    // Where no notebook server is installed, the built-in pages show the home's files at the same addresses
    // (the application's and the server's own), and say why.
    void without_a_notebook_server_the_files_are_shown_read_only() {
        const QString home = workers.home_of(node);
        QVERIFY(write_file(home + QStringLiteral("/reports/q1 <sales>.txt"), "revenue,12\n"));
        vnt_test::StubService nb(QStringLiteral("notebook"), home);
        QVERIFY(nb.port > 0);
        const HttpAnswer start_page = http_get(nb.port, "/lab", nb.key);
        QCOMPARE(start_page.status, 200);
        QVERIFY(start_page.body.contains("No notebook server is installed on this Ruzid Ivedur: its files are shown read-only."));
        for (const QByteArray address : {"/lab/tree/reports/q1%20%3Csales%3E.txt", "/doc/tree/reports/q1%20%3Csales%3E.txt",
                                         "/edit/reports/q1%20%3Csales%3E.txt", "/files/reports/q1%20%3Csales%3E.txt"})
            QCOMPARE(http_get(nb.port, address, nb.key).body, QByteArray("revenue,12\n"));
        const HttpAnswer folder = http_get(nb.port, "/lab/tree/reports", nb.key);
        QVERIFY(folder.body.contains("q1 &lt;sales&gt;.txt"));
        QVERIFY(folder.body.contains("No notebook server is installed"));
        QCOMPARE(http_get(nb.port, "/lab/tree/reports/q1%2520%3Csales%3E.txt", nb.key).status, 404);
        QCOMPARE(http_get(nb.port, "/lab").status, 403);
    }

    // A worker stopped and started again runs none of its services: the next open starts the
    // notebook again and the tunnel is reopened on the same local port, so an open page reconnects there.
    void a_restarted_worker_gets_its_service_and_tunnel_back() {
        const CloudNodePtr other = workers.launch(QStringLiteral("Restarted"));
        QVERIFY(other);
        const int port = start(QStringLiteral("jupyter_lab"), {}, other);
        QVERIFY(port > 0);
        const QByteArray nb = "X-Vantora-Token: " + TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *other) + "\r\n";
        QCOMPARE(http_get(port, "/tree", nb).status, 200);
        // The same live service: the same tunnel.
        QCOMPARE(start(QStringLiteral("jupyter_lab"), {}, other), port);

        QVERIFY(local_process_provider().stop(other).success);
        QVERIFY(local_process_provider().start(other).success);
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({other, std::chrono::seconds(20)}));
        // The notebook server ended with the worker (a request now would wait for its return, below).
        QTRY_VERIFY_WITH_TIMEOUT(service_pids(workers.home_of(other)).isEmpty(), 20000);
        QCOMPARE(start(QStringLiteral("jupyter_lab"), {}, other), port);
        QCOMPARE(http_get(port, "/tree", nb).status, 200);
        tunnels->disconnect_all_tcp_tunnels(other->instance_id);
    }

    // The agent killed outright: its notebook server outlives it for a moment (seconds on a loaded machine; held
    // stopped here) while the restarted agent starts another. Once the tunnel leads to the new server, nothing of
    // the browser's reaches the former one: a connection kept alive to it is ended with a FIN (a reloaded page's
    // session request there was answered with a kernel the new server never had, and the page's kernel never
    // connected again), and a request it never answered is answered by the new server on its own connection.
    void connections_to_a_former_server_move_with_the_tunnel() {
        const CloudNodePtr other = workers.launch(QStringLiteral("Moved"));
        QVERIFY(other);
        const QString home = workers.home_of(other);
        const int port = start(QStringLiteral("jupyter_lab"), {}, other);
        QVERIFY(port > 0);
        const QList<qint64> former = service_pids(home);
        QCOMPARE(former.size(), 1);
        const QByteArray get = "GET /api/contents/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantora-Token: " +
                               TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *other) + "\r\n\r\n";
        const int kept = raw_connect(port), asking = raw_connect(port);
        auto cleanup = qScopeGuard([&] {
            for (int fd : {kept, asking})
                if (fd >= 0) ::close(fd);
            ::kill(-static_cast<pid_t>(former.first()), SIGKILL);
            vnt_test::WorkerFixture::wait_dead(former.first(), 5000);
            const QDir tmp(QDir::tempPath());
            for (const QString& dir : tmp.entryList({QStringLiteral("vantora-notebook-*")}, QDir::Dirs | QDir::Hidden))
                if (QFileInfo::exists(tmp.filePath(dir) + QStringLiteral("/nbserver-%1.json").arg(former.first())))
                    QDir(tmp.filePath(dir)).removeRecursively();
            tunnels->disconnect_all_tcp_tunnels(other->instance_id);
        });
        QVERIFY(kept >= 0 && asking >= 0);
        QCOMPARE(::send(kept, get.constData(), get.size(), MSG_NOSIGNAL), get.size());
        const Ending first = answer_within(kept, vnt_test::ms(20000));
        QCOMPARE(first.kind, Ending::Open);
        QCOMPARE(status_of(first.got), 200);

        QCOMPARE(::kill(static_cast<pid_t>(former.first()), SIGSTOP), 0);
        QCOMPARE(::send(asking, get.constData(), get.size(), MSG_NOSIGNAL), get.size());
        const qint64 agent = vnt_test::WorkerFixture::agent_pid(other);
        QVERIFY(agent > 0 && ::kill(static_cast<pid_t>(agent), SIGKILL) == 0);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(agent, 10000));
        QVERIFY(local_process_provider().start(other).success);
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({other, std::chrono::seconds(20)}));
        QCOMPARE(start(QStringLiteral("jupyter_lab"), {}, other), port);
        QCOMPARE(service_pids(home).size(), 2);  // the former server is still there

        const Ending left = ending_within(kept, vnt_test::ms(10000));
        QCOMPARE(left.kind, Ending::Fin);
        QVERIFY2(left.got.isEmpty(), left.got.constData());
        const Ending moved = answer_within(asking, vnt_test::ms(20000));
        QCOMPARE(moved.kind, Ending::Open);
        QCOMPARE(status_of(moved.got), 200);
        QCOMPARE(http_get(port, "/api/contents/", "X-Vantora-Token: " + TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *other) + "\r\n").status, 200);
    }

    // Sockets held open through the notebook's tunnel without a word (a browser's early connections) across a
    // worker's stop, start and the tunnel's reopening: each ends with a FIN when the service goes, or, when it is
    // still open as a request comes on it (while the worker is down, or once its agent is back), that request is
    // answered after the return. Sockets made while the worker is down wait alike: one whose request comes at once
    // is answered after the return, the others are ended with a FIN or answered once they ask. None is reset,
    // none made before the stop outlives the service, and a new request after the return is served at the
    // tunnel's port.
    void silent_sockets_end_cleanly_when_the_service_goes() {
        const CloudNodePtr other = workers.launch(QStringLiteral("Silent sockets"));
        QVERIFY(other);
        const int port = start(QStringLiteral("jupyter_lab"), {}, other);
        QVERIFY(port > 0);
        const QByteArray nb = "X-Vantora-Token: " + TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *other) + "\r\n";
        const QByteArray request = "GET /api/contents/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + nb + "\r\n";
        QCOMPARE(http_get(port, "/tree", nb).status, 200);
        std::vector<int> silent;
        auto close_all = qScopeGuard([&] {
            for (int fd : silent) ::close(fd);
            tunnels->disconnect_all_tcp_tunnels(other->instance_id);
        });
        for (int i = 0; i < 6; ++i) {
            silent.push_back(raw_connect(port));
            QVERIFY(silent.back() >= 0);
        }
        std::vector<Ending> endings(silent.size());
        std::vector<bool> asked(silent.size(), false);
        const auto open_ones = [&] {
            int open = 0;
            for (size_t i = 0; i < silent.size(); ++i) {
                read_ending(silent[i], endings[i]);
                open += endings[i].kind == Ending::Open;
            }
            return open;
        };
        // A request on each of these that is still open (as a browser would use its early connection).
        const auto ask = [&](size_t from, size_t to) {
            open_ones();
            for (size_t i = from; i < to; ++i)
                if (endings[i].kind == Ending::Open)
                    asked[i] = ::send(silent[i], request.constData(), request.size(), MSG_NOSIGNAL) == request.size();
        };
        QCOMPARE(open_ones(), 6);  // kept while the service runs

        QVERIFY(local_process_provider().stop(other).success);
        QTRY_VERIFY_WITH_TIMEOUT(service_pids(workers.home_of(other)).isEmpty(), 20000);
        ask(0, 3);
        // Three made while the worker is down: the first asks at once, the second once the agent is back, the
        // third once the tunnel is reopened.
        for (int i = 0; i < 3; ++i) {
            silent.push_back(raw_connect(port));
            QVERIFY(silent.back() >= 0);
        }
        endings.resize(silent.size());
        asked.resize(silent.size(), false);
        const size_t at_once = 6, once_back = 7, once_reopened = 8;
        asked[at_once] = ::send(silent[at_once], request.constData(), request.size(), MSG_NOSIGNAL) == request.size();
        QVERIFY(asked[at_once]);
        QElapsedTimer waited;
        waited.start();
        QVERIFY(local_process_provider().start(other).success);
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({other, std::chrono::seconds(20)}));
        ask(3, 6);
        ask(once_back, once_back + 1);
        // Those made before the stop and left silent have ended by now, before the tunnel is led to the
        // service's return.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                open_ones();
                for (size_t i = 0; i < at_once; ++i)
                    if (!asked[i] && endings[i].kind == Ending::Open) return false;
                return true;
            }(),
            10000);
        QCOMPARE(start(QStringLiteral("jupyter_lab"), {}, other), port);
        const qint64 back_after = waited.elapsed();
        ask(once_reopened, once_reopened + 1);
        for (size_t i = 0; i < silent.size(); ++i) {
            if (asked[i]) endings[i] = ending_within(silent[i], vnt_test::ms(30000));
            QVERIFY2(endings[i].kind == Ending::Fin, qPrintable(QStringLiteral("socket %1 %2").arg(i).arg(endings[i].kind == Ending::Reset ? "reset" : "still open")));
            // An answer, when there is one, is the service's (the tunnel may have ended one just as it was asked).
            if (!endings[i].got.isEmpty()) QCOMPARE(status_of(endings[i].got), 200);
        }
        // The request that came with its connection while the worker was down waited and was answered, when the
        // service came back within the tunnel's hold for it (a minute); a busy machine can take longer to start
        // the worker and its notebook again, and the request then ends cleanly, unanswered, as it must.
        if (back_after < 55000 || !endings[at_once].got.isEmpty())
            QVERIFY2(status_of(endings[at_once].got) == 200, qPrintable(QStringLiteral("the service was back after %1 ms").arg(back_after)));
        QCOMPARE(http_get(port, "/tree", nb).status, 200);
    }

    // Connections made through the notebook's tunnel while the worker is down: a silent one made before the
    // tunnel found the service gone is ended with a FIN then, as the others were; one made after waits, and its
    // request waits for the service's return and is answered once the restarted worker's service is reached
    // again (the tunnel led to it), whether it was sent while the worker was down or once its agent answered
    // again; a tunnel closed meanwhile ends it with a FIN. Never a reset.
    void a_connection_made_while_the_worker_is_down_data() {
        QTest::addColumn<bool>("send_once_back");
        QTest::addColumn<bool>("close_tunnel");
        QTest::newRow("sent while down") << false << false;
        QTest::newRow("sent once the agent is back") << true << false;
        QTest::newRow("tunnel closed meanwhile") << false << true;
    }
    void a_connection_made_while_the_worker_is_down() {
        QFETCH(bool, send_once_back);
        QFETCH(bool, close_tunnel);
        CloudNodePtr other;
        int port = 0;
        QByteArray request;
        QVERIFY(notebook_tunnel_of_a_stopped_worker(QStringLiteral("Down a while"), other, port, request));
        const int early = raw_connect(port);
        QVERIFY(early >= 0);
        const Ending early_end = ending_within(early, vnt_test::ms(10000));
        ::close(early);
        QCOMPARE(early_end.kind, Ending::Fin);
        const int fd = raw_connect(port);
        QVERIFY(fd >= 0);
        auto close_fd = qScopeGuard([&] {
            ::close(fd);
            tunnels->disconnect_all_tcp_tunnels(other->instance_id);
        });
        const auto send_request = [&] { return ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL) == request.size(); };
        if (!send_once_back) QVERIFY(send_request());
        if (close_tunnel) {
            tunnels->disconnect_all_tcp_tunnels(other->instance_id);
            const Ending e = ending_within(fd, vnt_test::ms(10000));
            QCOMPARE(e.kind, Ending::Fin);
            QVERIFY(e.got.isEmpty());
            return;
        }
        QVERIFY(local_process_provider().start(other).success);
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({other, std::chrono::seconds(20)}));
        Ending meanwhile;
        read_ending(fd, meanwhile);
        QCOMPARE(meanwhile.kind, Ending::Open);
        if (send_once_back) QVERIFY(send_request());
        QCOMPARE(start(QStringLiteral("jupyter_lab"), {}, other), port);
        const Ending e = ending_within(fd, vnt_test::ms(30000));
        QCOMPARE(e.kind, Ending::Fin);
        QCOMPARE(status_of(e.got), 200);
    }

    // A connection made as the service went, whose request comes a moment after the tunnel found the service gone
    // (through another client's request): a browser's fresh connection for a script. It is not ended as a silent
    // one left over from before: its request waits and is answered after the return, as the other client's is.
    void a_request_just_after_its_connection_waits_for_the_return() {
        CloudNodePtr other;
        int port = 0;
        QByteArray request;
        QVERIFY(notebook_tunnel_of_a_stopped_worker(QStringLiteral("Just connected"), other, port, request));
        QElapsedTimer age;
        const int fresh = raw_connect(port);
        age.start();
        const int first = raw_connect(port);
        auto close_fds = qScopeGuard([&] {
            ::close(fresh);
            ::close(first);
            tunnels->disconnect_all_tcp_tunnels(other->instance_id);
        });
        QVERIFY(fresh >= 0 && first >= 0);
        QCOMPARE(::send(first, request.constData(), request.size(), MSG_NOSIGNAL), request.size());
        // The first request finds the service gone as soon as the tunnel takes it.
        QTest::qWait(100);
        QCOMPARE(::send(fresh, request.constData(), request.size(), MSG_NOSIGNAL), request.size());
        const qint64 silent_for = age.elapsed();
        QVERIFY(local_process_provider().start(other).success);
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({other, std::chrono::seconds(20)}));
        QCOMPARE(start(QStringLiteral("jupyter_lab"), {}, other), port);
        const Ending e = ending_within(first, vnt_test::ms(30000));
        QCOMPARE(e.kind, Ending::Fin);
        QCOMPARE(status_of(e.got), 200);
        const Ending f = ending_within(fresh, vnt_test::ms(30000));
        QCOMPARE(f.kind, Ending::Fin);
        // Silent for less than a second when it asked (a stalled machine may take longer, and then the tunnel may
        // rightly have ended it as silent): answered.
        if (silent_for < 1000) QCOMPARE(status_of(f.got), 200);
        else QVERIFY(f.got.isEmpty() || status_of(f.got) == 200);
    }

    // A request its service ended the connection on before answering (the service went, or closed the connection
    // as the request came): one that only asks for something is sent again, on its fresh connection or on one kept
    // alive after an earlier answer, and its client gets the answer on the connection it sent it on (a browser
    // sends such a request again only in some cases, and then the engine may refuse the answer). One that changes
    // something is not sent again: its client sees the end, as it would without the tunnel. A service that never
    // answers gets the request a few times only.
    void an_unanswered_request_is_sent_again_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("drop");
        QTest::addColumn<bool>("kept_alive");
        QTest::addColumn<bool>("never");
        QTest::addColumn<bool>("sent_again");
        using D = ForgetfulService::Drop;
        QTest::newRow("get, closed") << QByteArray("GET") << int(D::Close) << false << false << true;
        QTest::newRow("get, reset") << QByteArray("GET") << int(D::Reset) << false << false << true;
        QTest::newRow("get, service gone a while") << QByteArray("GET") << int(D::Go) << false << false << true;
        QTest::newRow("get on a kept-alive connection") << QByteArray("GET") << int(D::Close) << true << false << true;
        QTest::newRow("head, reset") << QByteArray("HEAD") << int(D::Reset) << false << false << true;
        QTest::newRow("options, kept alive, gone") << QByteArray("OPTIONS") << int(D::Go) << true << false << true;
        QTest::newRow("post") << QByteArray("POST") << int(D::Close) << false << false << false;
        QTest::newRow("put, kept alive, reset") << QByteArray("PUT") << int(D::Reset) << true << false << false;
        QTest::newRow("get, never answered") << QByteArray("GET") << int(D::Close) << false << true << false;
    }
    void an_unanswered_request_is_sent_again() {
        QFETCH(QByteArray, method);
        QFETCH(int, drop);
        QFETCH(bool, kept_alive);
        QFETCH(bool, never);
        QFETCH(bool, sent_again);
        // The request that goes unanswered: the first, or the second on a connection that answered one.
        const int lost = kept_alive ? 1 : 0;
        std::set<int> dropped{lost};
        if (never)
            for (int i = lost; i < 64; ++i) dropped.insert(i);
        ForgetfulService service(dropped, static_cast<ForgetfulService::Drop>(drop), 1000);
        const QString instance = QStringLiteral("forgetful-node");
        const auto port = tunnels->open_tunnel(instance, QStringLiteral("jupyter_lab"), QStringLiteral("127.0.0.1"), service.port());
        QVERIFY(port);
        auto close_tunnel = qScopeGuard([&] { tunnels->disconnect_all_tcp_tunnels(instance); });
        const int fd = raw_connect(*port);
        QVERIFY(fd >= 0);
        auto close_fd = qScopeGuard([&] { ::close(fd); });
        const auto request = [](const QByteArray& m, const QByteArray& path) {
            return m + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
        };
        if (kept_alive) {
            const QByteArray first = request("GET", "/first");
            QCOMPARE(::send(fd, first.constData(), first.size(), MSG_NOSIGNAL), first.size());
            const Ending e = answer_within(fd, vnt_test::ms(10000));
            QCOMPARE(e.kind, Ending::Open);
            QCOMPARE(status_of(e.got), 200);
        }
        const QByteArray asked = request(method, "/asked");
        QCOMPARE(::send(fd, asked.constData(), asked.size(), MSG_NOSIGNAL), asked.size());
        const Ending e = answer_within(fd, vnt_test::ms(20000));
        const QByteArray line = method + " /asked HTTP/1.1";
        const QList<QByteArray> seen = service.seen();
        const qsizetype times = seen.count(line);
        if (sent_again) {
            QCOMPARE(e.kind, Ending::Open);  // answered on its own connection, which stays
            QCOMPARE(status_of(e.got), 200);
            QVERIFY2(e.got.endsWith(line), e.got.constData());
            QCOMPARE(times, 2);
        } else {
            // Told in words, then the end.
            QCOMPARE(status_of(e.got), 502);
            QVERIFY2(e.got.contains("never sent twice"), e.got.constData());
            const Ending end = e.kind == Ending::Open ? ending_within(fd, vnt_test::ms(10000)) : e;
            QCOMPARE(end.kind, Ending::Fin);
            if (never) QVERIFY2(times > 1 && times < 10, QByteArray::number(times).constData());
            else QCOMPARE(times, 1);
        }
    }

    // A request pipelined behind a GET the service never answers travels in the tunnel's copy of that GET. The
    // service ends each connection unanswered; a POST (or a GET with a body) there is never sent twice, the GET in
    // front of it is not sent again either, and the client is told in words. Requests that only ask go again.
    void a_request_behind_an_unanswered_get_is_never_sent_twice_data() {
        QTest::addColumn<QByteArray>("behind");
        QTest::addColumn<int>("times");  // how often each request reaches the service
        QTest::newRow("post") << QByteArray("POST /save HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}") << 1;
        QTest::newRow("delete") << QByteArray("DELETE /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 1;
        QTest::newRow("get with a body") << QByteArray("GET /q HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc") << 1;
        QTest::newRow("chunked") << QByteArray("GET /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 1;
        QTest::newRow("another get") << QByteArray("GET /next HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 4;
    }
    void a_request_behind_an_unanswered_get_is_never_sent_twice() {
        QFETCH(QByteArray, behind);
        QFETCH(int, times);
        SilentService service;
        const QString instance = QStringLiteral("silent-node");
        const auto port = tunnels->open_tunnel(instance, QStringLiteral("jupyter_lab"), QStringLiteral("127.0.0.1"), service.port());
        QVERIFY(port);
        auto close_tunnel = qScopeGuard([&] { tunnels->disconnect_all_tcp_tunnels(instance); });
        const int fd = raw_connect(*port);
        QVERIFY(fd >= 0);
        auto close_fd = qScopeGuard([&] { ::close(fd); });
        const QByteArray both = "GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + behind;
        QCOMPARE(::send(fd, both.constData(), both.size(), MSG_NOSIGNAL), both.size());
        const Ending e = ending_within(fd, vnt_test::ms(20000));
        // Whatever the tunnel would still send has had its time.
        QTest::qWait(vnt_test::ms(1500));
        const QList<QByteArray> seen = service.seen();
        const QByteArray line = behind.left(behind.indexOf("\r\n"));
        QCOMPARE(seen.count(QByteArray("GET /held HTTP/1.1")), times);
        QCOMPARE(seen.count(line), times);
        QCOMPARE(e.kind, Ending::Fin);
        QCOMPARE(status_of(e.got), 502);
        QVERIFY2(e.got.contains("never sent twice"), e.got.constData());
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
            QCOMPARE(raw_get(port, "/api/contents/").status, 403);
            QCOMPARE(raw_get(port, "/api/contents/?token=" + QUrl::toPercentEncoding(QString::fromLatin1(token.left(8)))).status, 403);
            QCOMPARE(raw_get(port, "/api/contents/?token=" + QUrl::toPercentEncoding(QString::fromLatin1(node_token()))).status, 403);
            QVERIFY(location_of(raw_get(port, "/tree")).startsWith("/login"));
            QCOMPARE(raw_get(port, "/api/contents/?token=" + QUrl::toPercentEncoding(QString::fromLatin1(token))).status, 200);
            // The address the application opens carries the token and works through the tunnel.
            const QUrl url(tunnels->generate_ext_svc_url(QStringLiteral("jupyter_lab"), *on, QStringLiteral("/doc/tree/reports"), true));
            QCOMPARE(url.port(), port);
            const RawAnswer opened = raw_get(port, url.path(QUrl::FullyEncoded).toUtf8() + '?' + url.query(QUrl::FullyEncoded).toUtf8());
            QCOMPARE(opened.status, 302);
            QCOMPARE(location_of(opened), QByteArray("/tree/reports"));
            // The token is in no file of the home and in no command line; the node's own token never reaches it.
            QCOMPARE(files_holding(workers.home_of(node), token).join(u','), QString());
            QVERIFY(!in_any_command_line(token));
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

    // The tracking page reads the worker's tracking store on every load: registered models with their versions
    // and stages, and the experiments' runs with their parameters and metrics.
    void the_tracking_page_shows_what_the_store_holds() {
        const QString home = workers.home_of(node);
        const QString store = home + QStringLiteral("/.vantora/registry");
        QDir(store).removeRecursively();
        tunnels->disconnect_all_tcp_tunnels(node->instance_id);
        const int port = start(QStringLiteral("mlflow"));
        QVERIFY(port > 0);
        const QByteArray tr = key(QStringLiteral("mlflow"));
        QVERIFY(http_get(port, "/", tr).body.contains("No models yet"));

        QTemporaryDir work;
        const QString v1 = register_built_model(store, work.path(), QStringLiteral("my model"), QStringLiteral("run0001"), 0.75);
        const QString v2 = register_built_model(store, work.path(), QStringLiteral("my model"), QStringLiteral("run0002"), 0.875);
        QVERIFY(!v1.isEmpty() && !v2.isEmpty());
        QVERIFY(set_stage(v2, QStringLiteral("Production")));
        // A model built in the home and not registered is a run of its experiment too.
        QVERIFY(write_file(home + QStringLiteral("/models/other/3/experiments/run.json"),
                           R"({"experiment_id": "e9", "experiment_name": "other runs", "full_final_run_id": "run0009", "score": 0.5})"));

        const HttpAnswer page = http_get(port, "/", tr);  // the page as reloaded
        QCOMPARE(page.status, 200);
        QVERIFY(!page.body.contains("No models yet"));
        const QByteArray& b = page.body;
        QVERIFY(b.contains("<h3 class=\"model\">my model</h3>"));
        QVERIFY(b.contains("<td>Version 1</td><td class=\"stage\">None</td>"));
        QVERIFY(b.contains("<td>Version 2</td><td class=\"stage\">Production</td>"));
        QVERIFY(b.indexOf("Version 1") < b.indexOf("Version 2"));
        QVERIFY(b.contains("<h3 class=\"experiment\">my model runs</h3>"));
        QVERIFY(b.contains("<h3 class=\"experiment\">other runs</h3>"));
        QVERIFY(b.contains("id=\"run-run0002\""));
        QVERIFY(b.contains("id=\"run-run0009\""));
        QVERIFY(b.contains("problem_type = CLASSIFICATION"));
        QVERIFY(b.contains("target = churned"));
        QVERIFY(b.contains("score = 0.875"));
        QVERIFY(b.contains("logistic accuracy = 0.875"));
        QVERIFY(b.contains("best = logistic"));
        // The application's model and run addresses are pages of the same service.
        QCOMPARE(http_get(port, "/models", tr).status, 200);
        QCOMPARE(http_get(port, "/experiments", tr).status, 200);
        QCOMPARE(http_get(port, "/api/nothing", tr).status, 404);
        QDir(store).removeRecursively();
        QDir(home + QStringLiteral("/models")).removeRecursively();
        QVERIFY(http_get(port, "/", tr).body.contains("No models yet"));
    }

    // A DAG's page shows its tasks in order, the worksheets its pipeline runs in order, and its code; the
    // workflow start page lists the DAGs.
    void the_workflow_page_shows_a_dags_tasks_and_code() {
        const QString home = workers.home_of(node);
        const int port = start(QStringLiteral("airflow"));
        QVERIFY(port > 0);
        const QByteArray wf = key(QStringLiteral("airflow"));
        QVERIFY(write_file(home + QStringLiteral("/exports/nightly/pandas/pipeline.py"),
                           "FLOW_NAMES = ['vnt_orders', 'vnt_customers']\nFLOW = []\n"));
        const QByteArray dag = "import os\nfrom airflow import DAG\nfrom airflow.operators.python import PythonOperator\n"
                               "DAG_ID = 'nightly'\n"
                               "PIPELINE_DIR = os.path.join(os.path.expanduser('~'), 'exports/nightly/pandas')\n"
                               "with DAG(dag_id=DAG_ID) as dag:\n"
                               "    fetch = PythonOperator(task_id='fetch_orders', python_callable=print)\n"
                               "    run = PythonOperator(task_id=\"run_pipeline\", python_callable=print)\n"
                               "    fetch >> run\n";
        QVERIFY(write_file(home + QStringLiteral("/dags/nightly.py"), dag));
        for (const QByteArray address : {"/dags/nightly/graph", "/dags/nightly/grid", "/dags/nightly/code", "/dags/nightly"}) {
            const HttpAnswer page = http_get(port, address, wf);
            QCOMPARE(page.status, 200);
            const QByteArray& b = page.body;
            QVERIFY2(b.contains("<ol><li class=\"task\">fetch_orders</li><li class=\"task\">run_pipeline</li></ol>"), b.constData());
            QVERIFY(b.contains("<ol><li class=\"step\">vnt_orders</li><li class=\"step\">vnt_customers</li></ol>"));
            QVERIFY(b.contains("<pre>import os\nfrom airflow import DAG"));
            QVERIFY(b.contains("task_id=&quot;run_pipeline&quot;"));
        }
        const QJsonObject api = QJsonDocument::fromJson(http_get(port, "/api/v1/dags/nightly", wf).body).object();
        QCOMPARE(api.value(QStringLiteral("tasks")).toArray(), QJsonArray({"fetch_orders", "run_pipeline"}));
        for (const QByteArray address : {"/", "/home"}) {
            const HttpAnswer start_page = http_get(port, address, wf);
            QCOMPARE(start_page.status, 200);
            QVERIFY(start_page.body.contains("<a href=\"/dags/nightly/graph\">nightly</a>"));
        }
        // A DAG file that is a second name of a private file is no DAG.
        QVERIFY(write_file(home + QStringLiteral("/.vantora/tmp/private.py"), "task_id='secret'\n"));
        QFile::remove(home + QStringLiteral("/dags/linked.py"));
        QCOMPARE(::link(QFile::encodeName(home + QStringLiteral("/.vantora/tmp/private.py")).constData(),
                        QFile::encodeName(home + QStringLiteral("/dags/linked.py")).constData()), 0);
        QCOMPARE(http_get(port, "/dags/linked/graph", wf).status, 404);
        QCOMPARE(http_get(port, "/api/v1/dags/linked", wf).status, 404);
        QCOMPARE(http_get(port, "/dags/none/graph", wf).status, 404);
    }

    // A default port another program holds is no fault: the tunnel listens on another port, so the service is not
    // among those without a local port, and its page answers there.
    void a_taken_default_port_gives_another_port() {
        tunnels->disconnect_all_tcp_tunnels();
        QTcpServer squatter;
        if (!squatter.listen(QHostAddress::LocalHost, 5000)) QSKIP("port 5000 is held by another program here");
        QVERIFY(TCPTunnelManager::get_used_port_service_names().contains(QStringLiteral("mlflow")));
        QVERIFY(TCPTunnelManager::services_without_a_local_port().empty());
        const int port = start(QStringLiteral("mlflow"));
        QVERIFY(port > 0);
        QVERIFY(port != 5000);
        QVERIFY(http_get(port, "/", key(QStringLiteral("mlflow"))).body.contains("No models yet"));
        QVERIFY(tunnels->generate_ext_svc_url(QStringLiteral("mlflow"), *node, QStringLiteral("/"), false)
                    .startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        squatter.close();
        QVERIFY(!TCPTunnelManager::get_used_port_service_names().contains(QStringLiteral("mlflow")));
    }

    // With no descriptor left to this process no tunnel can listen, on its port or any other: every service is
    // then without a local port, named with its own, and a tunnel opened meanwhile indeed gets none. Once a
    // descriptor is free again both have one.
    void no_descriptor_left_leaves_every_service_without_a_local_port() {
        tunnels->disconnect_all_tcp_tunnels();
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        // The lowest free descriptor number: below it every one is taken, so a limit there leaves none to open.
        const int lowest_free = ::dup(0);
        QVERIFY(lowest_free > 0);
        ::close(lowest_free);
        std::vector<std::pair<QString, int>> without;
        std::optional<int> opened;
        {
            rlimit none = before;
            none.rlim_cur = rlim_t(lowest_free);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
            const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &before); });
            without = TCPTunnelManager::services_without_a_local_port();
            opened = tunnels->open_tunnel(node->instance_id, QStringLiteral("airflow"), QStringLiteral("127.0.0.1"), 9);
        }
        QCOMPARE(without, (std::vector<std::pair<QString, int>>{{"jupyter_lab", 8888}, {"mlflow", 5000}, {"airflow", 8080}}));
        QVERIFY(!opened);
        QVERIFY(TCPTunnelManager::services_without_a_local_port().empty());
        const std::optional<int> again = tunnels->open_tunnel(node->instance_id, QStringLiteral("airflow"), QStringLiteral("127.0.0.1"), 9);
        QVERIFY(again && *again > 0);
        tunnels->disconnect_all_tcp_tunnels();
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
        // The values reach the service on its standard input: in no file of the home, in no command line.
        QVERIFY(!QFile::exists(services_dir() + QStringLiteral("/tracking.json")));
        for (const QString& value : {QStringLiteral("file:///home/ubuntu/art"), QStringLiteral("postgresql://u:pw@db/ml"),
                                     QStringLiteral("sqlite:///with space.db")}) {
            if (!args.contains(value)) continue;
            QCOMPARE(files_holding(workers.home_of(node), value.toUtf8()), QStringList());
            QVERIFY(!in_any_command_line(value.toUtf8()));
        }
        const HttpAnswer page = http_get(*result.local_port, "/", key(QStringLiteral("mlflow")));
        QCOMPARE(page.status, 200);
        if (args.contains(QStringLiteral("sqlite:")))
            QVERIFY(page.body.contains("Tracking server sqlite is not supported by this Ruzid Ivedur"));
        else if (args.contains(QStringLiteral("postgresql:")))
            QVERIFY(page.body.contains("Tracking server postgresql is not supported by this Ruzid Ivedur"));
        else
            QVERIFY(page.body.contains("No models yet"));
        QVERIFY(!page.body.contains("pw@"));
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
            [&] { url = TCPTunnel::generate_ext_svc_url(QStringLiteral("jupyter_lab"), *node, suffix, token, 8888); });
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
        VNT_VERIFY_WAIT(vnt_test::wait_started(console, vnt_test::ms(5000)));
        auto stop = qScopeGuard([&console] { console.kill(); console.waitForFinished(vnt_test::ms(5000)); });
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

    // A dark and a light window on one worker share its services: the second start answers the first's service
    // (its pages and kernels stay), and each window's requests say which colours its pages take.
    void windows_with_other_themes_share_their_services() {
        tunnels->disconnect_all_tcp_tunnels(node->instance_id);
        const int light_port = start(QStringLiteral("mlflow"));
        QVERIFY(light_port > 0);
        const QByteArray service_port = read_file(services_dir() + QStringLiteral("/tracking.port"));
        const QList<qint64> before = service_pids(workers.home_of(node));
        TCPTunnelManager dark_tunnels(true);
        ServiceArgs a;
        a.svc_name = QStringLiteral("mlflow");
        a.node = node;
        const auto dark_port = dark_tunnels.get_or_start_known_service(a).local_port;
        QVERIFY(dark_port && *dark_port != light_port);
        QCOMPARE(read_file(services_dir() + QStringLiteral("/tracking.port")), service_port);
        QCOMPARE(service_pids(workers.home_of(node)), before);
        const QByteArray k = key(QStringLiteral("mlflow"));
        QVERIFY(http_get(light_port, "/", k).body.contains("background:#ffffff"));
        QVERIFY(http_get(light_port, "/", k + "X-Vantora-Theme: dark\r\n").body.contains("background:#1e1f22"));
        QVERIFY(http_get(*dark_port, "/", k + "X-Vantora-Theme: light\r\n").body.contains("background:#ffffff"));
        dark_tunnels.disconnect_all_tcp_tunnels();
        // The other manager's closing leaves this one's tunnel and address as they were.
        QCOMPARE(tunnels->tunnel_port(node->instance_id, QStringLiteral("mlflow")), std::optional<int>(light_port));
        QVERIFY(tunnels->generate_ext_svc_url(QStringLiteral("mlflow"), *node, QStringLiteral("/"), false)
                    .startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(light_port)));
        QVERIFY(http_get(light_port, "/", k).body.contains("background:#ffffff"));
        const auto none = vnt_test::error_of(
            [&] { dark_tunnels.generate_ext_svc_url(QStringLiteral("mlflow"), *node, QStringLiteral("/"), true); });
        QVERIFY(none);
        QCOMPARE(none->kind(), ErrorKind::OSError);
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
