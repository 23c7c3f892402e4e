// Tunnel benchmark: the same loopback transfers direct and through a TCPTunnelManager tunnel, alternating in one
// run, medians.
//   (1) 1 GiB from a source socket to a reader that asked for it: tunnel throughput >= 0.5 x direct (5 runs each).
//   (2) 1 000 small GETs of the notebook service's /tree page (Jupyter's file list; /lab only redirects there)
//       on one keep-alive connection (a local agent of this build starts the service): median added time per
//       request <= 1 ms (10 rounds of 100 each way).
//   (3) a client that asks for 1 GiB, then reads nothing for 3 s: this process (which holds the tunnel) grows by
//       <= 8 MiB.
// The source answers a request, as the tunnel's services (HTTP) do: a tunnel passes nothing to a client that has
// not spoken (see bench/README.md).
// The exit status is non-zero when a target is missed or a run fails.
#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"
#include "vantoracore/tunnels.h"

#include "bench_common.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef VNT_WORKER_EXE
#error "the benchmark gets the vantora-worker path from CMake (VNT_WORKER_EXE)"
#endif

using namespace vantoracore;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kGiB = 1LL << 30;
constexpr int kThroughputRuns = 5;
constexpr int kRounds = 10, kPerRound = 100;
constexpr double kMinThroughputRatio = 0.5;
constexpr double kMaxAddedMs = 1.0;
constexpr double kMaxGrowthMiB = 8.0;

using vnt_bench::median;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_tunnel: %s\n", what);
    local_process_provider().stop_all();
    std::exit(2);
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("cannot connect");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A loopback source: every connection that sends its request line gets `bytes` bytes, then is closed.
class Source {
public:
    explicit Source(qint64 bytes) : m_bytes(bytes) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_fd, 16) != 0) fail("cannot listen");
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~Source() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    void run() {
        std::vector<char> buf(1 << 20, 'x');
        while (!m_stop) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            if (!read_request(c)) {
                ::close(c);
                continue;
            }
            for (qint64 left = m_bytes; left > 0 && !m_stop;) {
                const ssize_t n = ::send(c, buf.data(), static_cast<size_t>(std::min<qint64>(left, buf.size())), MSG_NOSIGNAL);
                if (n <= 0) break;
                left -= n;
            }
            ::close(c);
        }
    }
    static bool read_request(int c) {
        char byte;
        while (true) {
            const ssize_t n = ::recv(c, &byte, 1, 0);
            if (n <= 0) return false;
            if (byte == '\n') return true;
        }
    }
    qint64 m_bytes;
    int m_fd = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

constexpr char kRequest[] = "GET /bytes\n";

void send_request(int fd) {
    if (::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1)) fail("send failed");
}

// Seconds to ask for and read everything the peer sends until it closes; -1 when the count is wrong.
double read_all_seconds(int port, qint64 expected) {
    QElapsedTimer t;
    t.start();
    const int fd = connect_to(port);
    send_request(fd);
    std::vector<char> buf(1 << 20);
    qint64 got = 0;
    while (true) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    return got == expected ? t.nsecsElapsed() / 1e9 : -1;
}

// Milliseconds per GET of /tree on one keep-alive connection, one entry per request; the service answers only
// requests that carry its token.
std::vector<double> get_times(int port, int count, const QByteArray& token) {
    const int fd = connect_to(port);
    const QByteArray request = "GET /tree HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantora-Token: " + token + "\r\n\r\n";
    std::vector<double> out;
    std::vector<char> buf(64 * 1024);
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        if (::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) != request.size()) fail("send failed");
        QByteArray got;
        qsizetype need = -1;
        while (need < 0 || got.size() < need) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) fail("the service closed the connection");
            got.append(buf.data(), n);
            const qsizetype end = got.indexOf("\r\n\r\n");
            if (need < 0 && end >= 0) {
                const qsizetype cl = got.indexOf("Content-Length: ");
                if (cl < 0 || !got.startsWith("HTTP/1.1 200")) fail(qPrintable(QStringLiteral("unexpected answer: ") + QString::fromLatin1(got.left(got.indexOf("\r\n")))));
                need = end + 4 + got.mid(cl + 16, got.indexOf("\r\n", cl) - cl - 16).toLongLong();
            }
        }
        out.push_back(t.nsecsElapsed() / 1e6);
    }
    ::close(fd);
    return out;
}

double rss_mib() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir home;
    vantoracore::testing::reset(home.path() + QStringLiteral("/.vantora"));
    LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
    LaunchArgs launch;
    launch.region = local_region();
    launch.name = QStringLiteral("bench tunnel");
    const NodeResult launched = api_manager_glbl().launch_node(launch);
    if (!launched.node) fail("the worker did not launch");
    const vnt_bench::LocalAgent agent{launched.node};
    const CloudNodePtr node = agent.node;
    if (!api_manager_glbl().wait_until_node_to_be_ready({node, 30s})) fail("the worker did not become ready");

    TCPTunnelManager tunnels(false);
    bool ok = true;

    // (1) throughput
    {
        Source source(kGiB);
        const auto port = tunnels.open_tunnel(QStringLiteral("bench-source"), QStringLiteral("mlflow"),
                                              QStringLiteral("127.0.0.1"), static_cast<quint16>(source.port()));
        if (!port) fail("no tunnel");
        std::vector<double> direct, tunnel;
        for (int i = 0; i < kThroughputRuns; ++i) {
            const double d = read_all_seconds(source.port(), kGiB);
            const double t = read_all_seconds(*port, kGiB);
            if (d < 0 || t < 0) fail("a transfer lost bytes");
            direct.push_back(1024.0 / d);
            tunnel.push_back(1024.0 / t);
        }
        const double ratio = median(tunnel) / median(direct);
        const bool met = ratio >= kMinThroughputRatio;
        ok = ok && met;
        std::printf("%-44s %10s %10s %8s %s\n", "measure", "direct", "tunnel", "ratio", "target");
        std::printf("%-44s %10.0f %10.0f %8.2f >= %.1f %s\n", "1 GiB download, MiB/s (median of 5)", median(direct),
                    median(tunnel), ratio, kMinThroughputRatio, met ? "met" : "MISSED");
        tunnels.disconnect_all_tcp_tunnels(QStringLiteral("bench-source"));
    }

    // (2) small GETs to the notebook service
    {
        const ClientResult client = api_manager_glbl().get_node_client(node);
        if (!client.webs_client) fail("no connection to the worker");
        // The worker refuses a service start without a token: the same one the application's tunnels give.
        const QByteArray token = TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *node);
        StartServiceRequest start;
        start.svc_name = QStringLiteral("notebook");
        start.token_required = true;
        start.token = QString::fromLatin1(token);
        const ResponsePtr r = api_manager_glbl().get_response(start, client.webs_client);
        if (!r || !r->op_result.success) {
            const QString why = r ? r->op_result.msg.value_or(QString()) : QStringLiteral("no answer");
            fail(qPrintable(QStringLiteral("the notebook service did not start: ") + why));
        }
        const int remote = r->body.value(QStringLiteral("remote_port")).toInt();
        const auto port = tunnels.open_tunnel(node->instance_id, QStringLiteral("jupyter_lab"), QStringLiteral("127.0.0.1"),
                                              static_cast<quint16>(remote));
        if (!port) fail("no tunnel");
        get_times(remote, 50, token);  // warm-up
        get_times(*port, 50, token);
        std::vector<double> direct, tunnel;
        for (int round = 0; round < kRounds; ++round) {
            for (double v : get_times(remote, kPerRound, token)) direct.push_back(v);
            for (double v : get_times(*port, kPerRound, token)) tunnel.push_back(v);
        }
        const double added = median(tunnel) - median(direct);
        const bool met = added <= kMaxAddedMs;
        ok = ok && met;
        std::printf("%-44s %10.3f %10.3f %8.3f <= %.1f ms added %s\n", "1 000 GETs of /tree, ms each (median)",
                    median(direct), median(tunnel), added, kMaxAddedMs, met ? "met" : "MISSED");
    }

    // (3) a client that reads nothing
    {
        Source source(kGiB);
        const auto port = tunnels.open_tunnel(QStringLiteral("bench-idle"), QStringLiteral("airflow"),
                                              QStringLiteral("127.0.0.1"), static_cast<quint16>(source.port()));
        if (!port) fail("no tunnel");
        const double before = rss_mib();
        const int fd = connect_to(*port);
        send_request(fd);
        double peak = before;
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(100ms);
            peak = std::max(peak, rss_mib());
        }
        ::close(fd);
        const double growth = peak - before;
        const bool met = growth <= kMaxGrowthMiB;
        ok = ok && met;
        std::printf("%-44s %10s %10.1f %8s <= %.0f MiB growth %s\n", "1 GiB offered, client reads nothing (MiB)", "-",
                    growth, "-", kMaxGrowthMiB, met ? "met" : "MISSED");
        tunnels.disconnect_all_tcp_tunnels(QStringLiteral("bench-idle"));
    }
    std::printf("bench_tunnel: %s\n", ok ? "every target met" : "a target was MISSED");
    return ok ? 0 : 1;
}
