#include "vantoracore/tunnels.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/errors.h"
#include "vantoracore/regions.h"

#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QMutexLocker>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantoracore {

namespace {

// Each direction of a connection holds at most a 256 KiB pipe (kernel memory, not this process's): a client that
// reads nothing holds the tunnel at that plus the kernel's socket buffers, whatever the download.
constexpr qint64 PIECE = 256 * 1024;

// Each connection costs the application 6 descriptors (both sockets and two pipes). A browser opens about 6 to a
// host plus a WebSocket per open notebook: 64 per tunnel leaves room for that many times over.
constexpr int MAX_CONNECTIONS_PER_TUNNEL = 64;
constexpr int MAX_CONNECTIONS_TOTAL = 256;
constexpr int DESCRIPTORS_PER_CONNECTION = 6;
// Descriptors the tunnels never take, for the application's own files, sockets and databases.
constexpr int DESCRIPTORS_KEPT = 256;
// Accepting again after the process ran out of descriptors.
constexpr int ACCEPT_RETRY_MS = 250;
// A connection takes a slot (and a connection to the service) only once its client has sent something: until then
// it waits, one descriptor, under the bounds the services themselves keep for a connection that sends nothing
// (vnt_notebook.py's MAX_WAITING and IDLE_S, vantora-stubsvc's MAX_WAITING and IDLE_MS): at most MAX_WAITING per
// tunnel, a newer one turning away the one that waited longest, and each for IDLE_MS at most. Silent clients so
// never keep a real request from a slot, and the service never holds a silent connection the tunnel made.
constexpr int MAX_WAITING_PER_TUNNEL = 2048;
constexpr int MAX_WAITING_TOTAL = 4 * MAX_WAITING_PER_TUNNEL;
constexpr int IDLE_MS = 15000;
constexpr int SWEEP_MS = 1000;
// A silent connection has no connection to the service to end with it: while any wait, the tunnel asks the
// service once a SWEEP_MS (a connection made and closed at once, nothing sent) and right after a connection to it
// ended. When it no longer answers (refused, or nothing within PROBE_MS) the silent ones made before are ended
// (FIN), as the service itself would have ended them; a client that has spoken waits for the service's return
// (asked again every RETRY_MS, or the tunnel reopened to where the restarted service now listens) for HOLD_MS at
// most, then is ended.
constexpr int PROBE_MS = 3000;
// A browser writes its request right after its connection is made (on a busy machine, a while after). So only a
// connection silent for SILENT_GRACE_MS is ended when the service goes: a younger one may carry a request on its
// way, and ending that one fails the request (a browser sends again only what failed on a connection it had kept
// idle). One made after the service was found gone waits, as said above.
constexpr int SILENT_GRACE_MS = 2000;
constexpr int RETRY_MS = 250;
constexpr int HOLD_MS = 60000;
// A burst of connections waits whole in the kernel until it is taken, as the services' own listeners do.
constexpr int LISTEN_BACKLOG = 1024;

// What all tunnels together may hold under this process's descriptor limit: half the spare descriptors for
// connections with a slot, the rest for waiting ones.
struct DescriptorBudget {
    int connections = MAX_CONNECTIONS_TOTAL;
    int waiting = MAX_WAITING_TOTAL;
};
DescriptorBudget descriptor_budget() {
    struct rlimit r {};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return {};
    const qint64 spare = static_cast<qint64>(r.rlim_cur) - DESCRIPTORS_KEPT;
    DescriptorBudget b;
    b.connections = static_cast<int>(std::clamp<qint64>(spare / 2 / DESCRIPTORS_PER_CONNECTION, 1, MAX_CONNECTIONS_TOTAL));
    b.waiting = static_cast<int>(std::clamp<qint64>(spare - qint64(b.connections) * DESCRIPTORS_PER_CONNECTION, 1, MAX_WAITING_TOTAL));
    return b;
}

struct Known {
    const char* name;
    const char* kind;
    int port;
};
constexpr Known KNOWN[] = {{"jupyter_lab", "notebook", 8888}, {"mlflow", "tracking", 5000}, {"airflow", "workflow", 8080}};

const Known& known(const QString& svc_name) {
    for (const Known& k : KNOWN)
        if (svc_name == QLatin1String(k.name)) return k;
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown service %1").arg(svc_name.left(64)));
}

// Where a tunnel listens: on the service's own port when it is free, else on any free port of 127.0.0.1. The one
// rule, for the tunnels and for the question whether a service's page can have a local port at all.
bool listen_for_tunnel(QTcpServer& server, int preferred) {
    return server.listen(QHostAddress::LocalHost, static_cast<quint16>(preferred)) || server.listen(QHostAddress::LocalHost, 0);
}

// Ends a client's connection with a FIN, never a reset: closing a socket that holds unread bytes resets it, so
// what the client sent is read away first (and again after the FIN, for what was on its way).
void end_cleanly(int fd) {
    char scratch[16 * 1024];
    const auto drain = [&] {
        for (int i = 0; i < 64; ++i)
            if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) return;
    };
    drain();
    ::shutdown(fd, SHUT_WR);
    drain();
    ::close(fd);
}

// A non-blocking connection to host:port, begun; -1 with errno when it could not begin (refused at once on
// loopback, an address that is no IPv4 literal, no descriptor left).
int begin_connect(const QString& host, quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// This process, not the service, is short of something: no verdict on the service.
bool local_shortage(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

std::optional<NodeConnectionDetails> details_of(const CloudNode& node, OPResult* why) {
    NodeProvider* provider = provider_for(node.region);
    if (!provider) {
        *why = OPResult::fail(QStringLiteral("The worker's region has no provider"));
        return std::nullopt;
    }
    return provider->connection_details(node, why);
}

// One direction of a pair: bytes move from one socket into a pipe and from the pipe to the other socket with
// splice(2), never through this process's memory. A full pipe stops the reads: that is the back-pressure.
struct Lane {
    int from = -1, to = -1;
    int pipe_r = -1, pipe_w = -1;
    qint64 pending = 0, capacity = 0;
    bool eof = false, shut = false;
    Lane() {
        int p[2];
        if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return;
        pipe_r = p[0], pipe_w = p[1];
        ::fcntl(pipe_w, F_SETPIPE_SZ, static_cast<int>(PIECE));
        capacity = ::fcntl(pipe_w, F_GETPIPE_SZ);
    }
    ~Lane() {
        if (pipe_r >= 0) ::close(pipe_r);
        if (pipe_w >= 0) ::close(pipe_w);
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
};

// What a client sent since the service last sent it anything, kept so that a request the service never began to
// answer (it went, or closed the connection as the request came) is sent again rather than failed: a browser
// sends again only some requests, and the engine refuses the answer to an XHR it sent again on a new connection
// ("blocked by CORS policy: Request had a target IP address space of `unknown`"). Only a request that asks for
// something (GET, HEAD, OPTIONS) is kept, up to ASKED_CAP, and only while every request in the copy is one: a
// request pipelined behind an unanswered GET is in the copy too, and a POST there must never go twice. A larger
// one, or one that changes something, is not sent again: its client is told so (UNANSWERED_TEXT). A request is
// sent at most RESEND_LIMIT times more.
constexpr qsizetype ASKED_CAP = 64 * 1024;
constexpr int RESEND_LIMIT = 3;

// Whether `bytes` begin with one of the methods that only ask for something (or with the first letters of one).
bool asks_only(const QByteArray& bytes) {
    for (const char* word : {"GET ", "HEAD ", "OPTIONS "}) {
        const QByteArray method(word);
        if (bytes.size() >= method.size() ? bytes.startsWith(method) : method.startsWith(bytes)) return true;
    }
    return false;
}

// Whether the bytes a client sent since the service's last answer may be sent again: each request in them (whole
// heads, then perhaps the start of one) only asks for something and carries no body.
bool may_send_again(const QByteArray& asked) {
    qsizetype at = 0;
    while (at < asked.size()) {
        const QByteArray rest = QByteArray::fromRawData(asked.constData() + at, asked.size() - at);
        if (!asks_only(rest)) return false;
        const qsizetype end = rest.indexOf("\r\n\r\n");
        if (end < 0) return true;  // its head is still coming
        const QByteArray head = rest.left(end).toLower();
        if (head.contains("\r\ntransfer-encoding:")) return false;
        const qsizetype length = head.indexOf("\r\ncontent-length:");
        if (length >= 0) {
            const qsizetype from = length + qsizetype(sizeof "\r\ncontent-length:" - 1);
            const qsizetype line_end = head.indexOf("\r\n", from);
            bool ok = false;
            const qint64 n = head.mid(from, line_end < 0 ? -1 : line_end - from).trimmed().toLongLong(&ok);
            if (!ok || n != 0) return false;
        }
        at += end + 4;
    }
    return true;
}

// Whether a client's bytes begin an HTTP request (a method, a target, the version): what the tunnel may answer
// for when the service ends without a word. Anything else (a WebSocket's frames) only sees the end.
bool begins_request(const QByteArray& bytes) {
    qsizetype i = 0;
    while (i < bytes.size() && bytes.at(i) >= 'A' && bytes.at(i) <= 'Z') ++i;
    if (i == 0 || i >= bytes.size() || bytes.at(i) != ' ') return false;
    const qsizetype line_end = bytes.indexOf("\r\n");
    return line_end < 0 || bytes.left(line_end).contains(" HTTP/1.");
}

// The answer a client gets for a request the service ended its connection on without answering, when the tunnel
// does not send it again.
constexpr char UNANSWERED_TEXT[] =
    "The service ended the connection before it answered. A request that changes something (such as a POST) is "
    "never sent twice, so it may or may not have been carried out: check, then send it again if it should go.\n";

// A client's request to send again to the service, and how many times it was sent already.
struct Resend {
    QByteArray bytes;
    int times = 0;
};

// One client connection and its connection to the service (being made), on raw non-blocking sockets. When the
// service cannot be reached the client's descriptor goes back, untouched but for a request to send again, to wait
// for the service's return; when the service's side ends, the tunnel hears of it (the service may have gone),
// and a request it never began to answer goes back with its client to be sent again.
class Pair : public QObject {
public:
    using Back = std::function<void(int client, Resend resend)>;
    Pair(int client, int service, Resend resend, Back unreached, Back unanswered, Back moved,
         std::function<void()> service_ended, QObject* parent)
        : QObject(parent), m_client(client), m_service(service), m_resend(std::move(resend)),
          m_unreached(std::move(unreached)), m_unanswered(std::move(unanswered)), m_moved(std::move(moved)),
          m_service_ended(std::move(service_ended)) {
        const int one = 1;
        ::setsockopt(m_service, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(m_client, F_SETFL, ::fcntl(m_client, F_GETFL) | O_NONBLOCK);
        m_up.from = m_client, m_up.to = m_service;
        m_down.from = m_service, m_down.to = m_client;
        if (!m_resend.bytes.isEmpty()) m_asked = m_resend.bytes, m_asking = Asking::Kept;
        m_connecting = new QSocketNotifier(m_service, QSocketNotifier::Write, this);
        connect(m_connecting, &QSocketNotifier::activated, this, [this] {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(m_service, SOL_SOCKET, SO_ERROR, &err, &len);
            delete m_connecting;
            m_connecting = nullptr;
            if (err != 0) {
                const int client = std::exchange(m_client, -1);
                close();
                m_unreached(client, std::move(m_resend));
                return;
            }
            start();
        });
    }
    ~Pair() override { close_fds(); }

    void close() {
        close_fds();
        deleteLater();
    }

    // The tunnel now leads to the restarted service: the one this pair reaches is a former server, which outlives
    // its killed agent for a moment, and nothing more may reach it (a reloaded page's request there was answered
    // with that server's state). A request it never began to answer goes with its client to the new address;
    // otherwise the client is ended as the service's end would end it, and opens a new connection.
    void leave() {
        if (m_client < 0) return;
        if (m_connecting || to_send_again()) {
            Resend again = m_connecting ? std::move(m_resend) : Resend{std::move(m_asked), m_resend.times};
            const int client = std::exchange(m_client, -1);
            close();
            m_moved(client, std::move(again));
            return;
        }
        tell_unanswered();
        close();
    }

private:
    // What the client sent since the service's last bytes: nothing, all of it kept, or something not kept.
    enum class Asking { Nothing, Kept, NotKept };

    void start() {
        for (int fd : {m_client, m_service}) {
            auto* r = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            auto* w = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            w->setEnabled(false);
            connect(r, &QSocketNotifier::activated, this, [this] { step(); });
            connect(w, &QSocketNotifier::activated, this, [this] { step(); });
            m_read[fd] = r;
            m_write[fd] = w;
        }
        step();
    }

    // Moves what it can in both directions, then waits only for what would let it move more.
    void step() {
        if (m_client < 0) return;
        m_failed = -1;
        bool broken = !send_again();
        // The client's further bytes follow the request sent again.
        const bool resending = m_resent < m_resend.bytes.size();
        for (Lane* lane : {&m_up, &m_down})
            if (!(resending && lane == &m_up)) broken = !move(*lane) || broken;
        // Done when the service has closed and all it sent has gone on to the client: it reads nothing more, and
        // a client that stays idle must not keep the slot.
        if (broken || m_down.shut) {
            const bool service_side = m_down.eof || (broken && m_failed == m_service);
            if (service_side) m_service_ended();
            // A request the service never began to answer goes back with its client, to be sent again.
            if (service_side && to_send_again()) {
                const int client = std::exchange(m_client, -1);
                Resend again{std::move(m_asked), m_resend.times + 1};
                close();
                m_unanswered(client, std::move(again));
                return;
            }
            if (service_side) tell_unanswered();
            return close();
        }
        for (Lane* lane : {&m_up, &m_down}) {
            m_read[lane->from]->setEnabled(!lane->eof && lane->pending < lane->capacity && !(resending && lane == &m_up));
            m_write[lane->to]->setEnabled(lane->pending > 0 || (resending && lane == &m_up));
        }
    }

    // A request the service has not begun to answer, which goes again if the service's side ends now.
    bool to_send_again() const {
        return m_asking == Asking::Kept && !m_asked.isEmpty() && m_down.pending == 0 && m_resend.times < RESEND_LIMIT;
    }

    // A request the service ended on without a byte back, and that is not sent again: its client is answered in
    // words (502) rather than left with a bare end. Only when the client's bytes since the service's last answer
    // begin a request and all the service sent has reached the client, so nothing is cut into.
    void tell_unanswered() {
        if (m_told || m_client < 0 || m_down.pending > 0) return;
        m_told = true;
        const QByteArray first = m_asking == Asking::Kept ? m_asked.left(FIRST_BYTES) : m_first;
        if (m_asking == Asking::Nothing || !begins_request(first)) return;
        const QByteArray body(UNANSWERED_TEXT);
        const QByteArray answer = "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // A few hundred bytes into a socket whose buffer the service's answers left empty.
        ::send(m_client, answer.constData(), static_cast<size_t>(answer.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    // The request sent again, before anything more of its client's.
    bool send_again() {
        while (m_resent < m_resend.bytes.size()) {
            const ssize_t n = ::send(m_service, m_resend.bytes.constData() + m_resent,
                                     static_cast<size_t>(m_resend.bytes.size() - m_resent), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                m_resent += n;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
            m_failed = m_service;
            return false;
        }
        return true;
    }

    // How much of the client's bytes to take now: while its request is kept, what a look at them found, which
    // goes into the copy.
    size_t look_at_client(size_t room) {
        m_looked = 0;
        if (m_asking == Asking::NotKept) return room;
        const qsizetype at = m_asked.size();
        const qsizetype want = std::min<qsizetype>(static_cast<qsizetype>(room), ASKED_CAP - at);
        if (want <= 0) {
            drop_asked();
            return room;
        }
        m_asked.resize(at + want);
        const ssize_t n = ::recv(m_client, m_asked.data() + at, static_cast<size_t>(want), MSG_PEEK | MSG_DONTWAIT);
        m_asked.resize(at + std::max<ssize_t>(n, 0));
        if (n <= 0) {
            if (n == 0) drop_asked();  // the client closed its side: what it asked is not sent again
            return room;
        }
        m_asking = Asking::Kept;
        if (!may_send_again(m_asked)) {
            drop_asked();
            return room;
        }
        m_looked = n;
        return static_cast<size_t>(n);
    }

    void drop_asked() {
        // What began it stays, to tell whether the tunnel may answer for it (tell_unanswered).
        if (m_asking != Asking::NotKept) m_first = m_asked.left(FIRST_BYTES);
        m_asked = QByteArray();
        m_asking = Asking::NotKept;
    }

    bool move(Lane& lane) {
        if (lane.pipe_r < 0 || lane.capacity <= 0) return false;
        constexpr unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
        const bool up = &lane == &m_up;
        while (true) {
            bool moved = false;
            if (lane.pending > 0) {
                const ssize_t n = ::splice(lane.pipe_r, nullptr, lane.to, nullptr, static_cast<size_t>(lane.pending), flags);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    m_failed = lane.to;
                    return false;
                }
                if (n > 0) lane.pending -= n, moved = true;
            }
            if (lane.eof) {
                if (lane.pending == 0 && !lane.shut) {
                    // The service's close is not passed on while its client's request is to be sent again.
                    if (!up && !to_send_again()) tell_unanswered();
                    if (up || !to_send_again()) ::shutdown(lane.to, SHUT_WR);
                    lane.shut = true;
                }
                return true;
            }
            if (lane.pending < lane.capacity) {
                const size_t room = static_cast<size_t>(lane.capacity - lane.pending);
                const size_t take = up ? look_at_client(room) : room;
                const ssize_t n = ::splice(lane.from, nullptr, lane.pipe_w, nullptr, take, flags);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    m_failed = lane.from;
                    return false;
                }
                // The copy holds exactly what went on.
                if (up && m_looked > 0 && std::max<ssize_t>(n, 0) < m_looked)
                    m_asked.chop(m_looked - std::max<ssize_t>(n, 0));
                if (n == 0) lane.eof = true, moved = true;
                if (n > 0) lane.pending += n, moved = true;
                // The service answers: what was asked is no longer kept.
                if (!up && n > 0) {
                    m_asked = QByteArray();
                    m_first = QByteArray();
                    m_asking = Asking::Nothing;
                    m_resend.times = 0;
                }
            }
            if (!moved) return true;
        }
    }

    void close_fds() {
        for (auto& [fd, n] : m_read) n->setEnabled(false);
        for (auto& [fd, n] : m_write) n->setEnabled(false);
        if (m_connecting) m_connecting->setEnabled(false);
        if (m_client >= 0) end_cleanly(std::exchange(m_client, -1));
        if (m_service >= 0) ::close(std::exchange(m_service, -1));
    }

    int m_client = -1, m_service = -1;
    Resend m_resend;
    qsizetype m_resent = 0;
    QByteArray m_asked;
    Asking m_asking = Asking::Nothing;
    static constexpr qsizetype FIRST_BYTES = 64;
    QByteArray m_first;  // the first bytes of what the client sent since the service's last, once no copy is kept
    bool m_told = false;
    ssize_t m_looked = 0;  // bytes the last look added to the copy
    int m_failed = -1;  // the descriptor whose error ended the pair
    Back m_unreached, m_unanswered, m_moved;
    std::function<void()> m_service_ended;
    Lane m_up, m_down;
    QSocketNotifier* m_connecting = nullptr;
    std::map<int, QSocketNotifier*> m_read, m_write;
};

class Listener;

// The connections of every listener of one TunnelIo (all on its thread): slots are handed out while a listener's
// cap and the total one allow, and connections wait within the waiting bounds.
struct ConnectionBudget {
    int live = 0;     // connections with a slot
    int waiting = 0;  // connections without one: silent, or waiting for a slot
    std::vector<Listener*> listeners;
    void changed();
    bool turn_away_silent();
};

// Hands each connection whose client has spoken over as a raw descriptor, while there is a slot and the service
// answers.
class Listener : public QTcpServer {
public:
    Listener(QString host, quint16 remote, ConnectionBudget* budget, QObject* parent)
        : QTcpServer(parent), m_host(std::move(host)), m_remote(remote), m_budget(budget) {
        m_budget->listeners.push_back(this);
        setListenBacklogSize(LISTEN_BACKLOG);
        // Out of descriptors: Qt stops accepting; try again shortly instead of never.
        connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
            pauseAccepting();
            QTimer::singleShot(ACCEPT_RETRY_MS, this, [this] { m_budget->changed(); });
        });
        m_sweep.setInterval(SWEEP_MS);
        connect(&m_sweep, &QTimer::timeout, this, [this] { sweep(); });
        m_retry.setSingleShot(true);
        m_retry.setInterval(RETRY_MS);
        connect(&m_retry, &QTimer::timeout, this, [this] {
            if (!m_down) drain();
            else if (!m_ready.empty()) probe();
        });
        m_clock.start();
    }
    ~Listener() override {
        end_waiting();
        m_budget->live -= m_live;  // its connections go with it, their own ends unseen
        auto& ls = m_budget->listeners;
        ls.erase(std::remove(ls.begin(), ls.end(), this), ls.end());
    }
    bool has_room() const {
        return m_live < MAX_CONNECTIONS_PER_TUNNEL && m_budget->live < descriptor_budget().connections;
    }
    int silent() const { return static_cast<int>(m_silent.size()); }

    // Hands the connections waiting for a slot over while there is room and the service answers, in the order
    // they spoke.
    void drain() {
        while (!m_ready.empty() && has_room() && isListening() && !m_down && m_clock.elapsed() >= m_paused_until) {
            Ready r = std::move(m_ready.front());
            m_ready.pop_front();
            --m_budget->waiting;
            take(r.fd, std::move(r.resend));
        }
        if (!m_ready.empty()) {
            // The service is asked at once, then at most once a RETRY_MS.
            if (m_down && !m_retry.isActive()) probe();
            if (!m_down && m_clock.elapsed() < m_paused_until && !m_retry.isActive()) m_retry.start();
        }
        watch();
    }

    // The silent connection that waited longest goes.
    bool turn_away_oldest() {
        if (m_silent.empty()) return false;
        end(m_silent.begin());
        return true;
    }

    // The same tunnel, now to where its service listens after a restart: what waits goes there, and so do the
    // connections still open to the former address.
    void retarget(const QString& host, quint16 remote) {
        m_host = host;
        m_remote = remote;
        const QObjectList kids = children();
        for (QObject* child : kids)
            if (auto* pair = dynamic_cast<Pair*>(child)) pair->leave();
        cancel_probe();
        m_down = false;
        m_paused_until = 0;
        drain();
    }

    // Stops listening. Connections the kernel completed but nobody accepted yet would be reset by the close, so
    // they are taken and ended with a FIN first.
    void stop() {
        const int fd = static_cast<int>(socketDescriptor());
        if (fd >= 0)
            for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) end_cleanly(c);
        close();
    }

    // The tunnel closes: nothing waits any more.
    void end_waiting() {
        while (!m_silent.empty()) end(m_silent.begin());
        for (const Ready& r : m_ready) end_cleanly(r.fd);
        m_budget->waiting -= static_cast<int>(m_ready.size());
        m_ready.clear();
        cancel_probe();
        m_sweep.stop();
        m_retry.stop();
    }

protected:
    void incomingConnection(qintptr fd) override {
        const bool room = (silent() + static_cast<int>(m_ready.size()) < MAX_WAITING_PER_TUNNEL || turn_away_oldest()) &&
                          (m_budget->waiting < descriptor_budget().waiting || m_budget->turn_away_silent());
        if (!room) {  // every waiting one has spoken: this one is turned away instead
            end_cleanly(static_cast<int>(fd));
            return;
        }
        wait(static_cast<int>(fd));
    }

private:
    struct Silent {
        int fd;
        qint64 since;
        QSocketNotifier* notifier;
    };
    using SilentAt = std::list<Silent>::iterator;
    struct Ready {
        int fd;
        qint64 since;
        Resend resend;  // a request of the client's to send again, taken from its socket already
    };

    void wait(int fd) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        const SilentAt at = m_silent.insert(m_silent.end(), Silent{fd, m_clock.elapsed(), notifier});
        ++m_budget->waiting;
        connect(notifier, &QSocketNotifier::activated, this, [this, at] { heard(at); });
        watch();
    }

    // Its client sent its first bytes (read by the service, not here) or went away.
    void heard(SilentAt at) {
        char byte;
        const ssize_t n = ::recv(at->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return end(at);
        const int fd = at->fd;
        forget(at);
        m_ready.push_back({fd, m_clock.elapsed(), {}});
        drain();
    }

    void end(SilentAt at) {
        const int fd = at->fd;
        forget(at);
        end_cleanly(fd);
        --m_budget->waiting;
    }

    void forget(SilentAt at) {
        at->notifier->setEnabled(false);
        at->notifier->deleteLater();
        m_silent.erase(at);
    }

    // The sweep runs while anything waits or the service's answer is awaited.
    void watch() {
        const bool needed = !m_silent.empty() || !m_ready.empty() || m_probe_fd >= 0;
        if (needed && !m_sweep.isActive()) m_sweep.start();
        if (!needed) m_sweep.stop();
    }

    // Silent past the services' idle time: let go, as the service would. Held past HOLD_MS for a service that
    // does not come back: ended. And the service is asked whether it is still there.
    void sweep() {
        const qint64 now = m_clock.elapsed();
        while (!m_silent.empty() && now - m_silent.front().since >= IDLE_MS) end(m_silent.begin());
        if (m_down) end_outlived();
        if (m_down)
            while (!m_ready.empty() && now - std::max(m_ready.front().since, m_down_since) >= HOLD_MS) {
                end_cleanly(m_ready.front().fd);
                m_ready.pop_front();
                --m_budget->waiting;
            }
        if (m_probe_fd >= 0 && now - m_probe_since >= PROBE_MS) probe_answered(false);
        if (!m_silent.empty() || (m_down && !m_ready.empty())) probe();
        watch();
    }

    void take(int fd, Resend resend) {
        const int service = begin_connect(m_host, m_remote);
        if (service < 0) {
            const int err = errno;
            hold_again(fd, std::move(resend));
            if (local_shortage(err)) {
                m_paused_until = m_clock.elapsed() + ACCEPT_RETRY_MS;
            } else {
                service_gone();
            }
            return;
        }
        auto* pair = new Pair(
            fd, service, std::move(resend),
            [this](int client, Resend again) {
                hold_again(client, std::move(again));
                service_gone();
                drain();
            },
            // The service ended the connection before answering its request: sent again shortly, once the service
            // is found still there (or on its return), as a connection it refused would be.
            [this](int client, Resend again) {
                hold_again(client, std::move(again));
                m_paused_until = m_clock.elapsed() + RETRY_MS;
                probe();
                drain();
            },
            // Led elsewhere: waits at the head of the queue for the new address.
            [this](int client, Resend again) { hold_again(client, std::move(again)); },
            [this] {
                if (!m_silent.empty() && !m_down) probe();
            },
            this);
        ++m_live;
        ++m_budget->live;
        connect(pair, &QObject::destroyed, this, [this] {
            --m_live;
            --m_budget->live;
            m_budget->changed();
        });
    }

    // A client that spoke, back to the front of the queue: its bytes are still unread in its socket, or in the
    // request to send again.
    void hold_again(int fd, Resend resend) {
        m_ready.push_front({fd, m_clock.elapsed(), std::move(resend)});
        ++m_budget->waiting;
    }

    // The service no longer answers: the silent connections made before end, as they would have with the
    // service, once silent for SILENT_GRACE_MS (those made from now on wait, bounded, for its return).
    void service_gone() {
        if (m_down) return;
        m_down = true;
        m_down_since = m_clock.elapsed();
        end_outlived();
        watch();
    }

    void end_outlived() {
        const qint64 now = m_clock.elapsed();
        // Oldest first: once one is within its grace, so are those after it. One whose first bytes came but were
        // not yet heard has spoken: it waits.
        while (!m_silent.empty() && m_silent.front().since < m_down_since &&
               now - m_silent.front().since >= SILENT_GRACE_MS) {
            char byte;
            if (::recv(m_silent.front().fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) heard(m_silent.begin());
            else end(m_silent.begin());
        }
    }

    void probe() {
        if (m_probe_fd >= 0) return;
        const int fd = begin_connect(m_host, m_remote);
        if (fd < 0) {
            if (!local_shortage(errno)) probe_answered(false);
            return;
        }
        m_probe_fd = fd;
        m_probe_since = m_clock.elapsed();
        m_probe = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(m_probe, &QSocketNotifier::activated, this, [this] {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(m_probe_fd, SOL_SOCKET, SO_ERROR, &err, &len);
            probe_answered(err == 0);
        });
        watch();
    }

    void probe_answered(bool answers) {
        cancel_probe();
        if (!answers) {
            service_gone();
            if (!m_ready.empty() && !m_retry.isActive()) m_retry.start();
            return;
        }
        m_down = false;
        drain();
    }

    void cancel_probe() {
        if (m_probe) {
            m_probe->setEnabled(false);
            m_probe->deleteLater();
            m_probe = nullptr;
        }
        if (m_probe_fd >= 0) ::close(std::exchange(m_probe_fd, -1));
    }

    QString m_host;
    quint16 m_remote;
    ConnectionBudget* m_budget;
    int m_live = 0;
    std::list<Silent> m_silent;  // oldest first
    std::deque<Ready> m_ready;   // spoken, waiting for a slot or for the service's return
    bool m_down = false;         // the service did not answer the last connection or question
    qint64 m_down_since = 0;
    qint64 m_paused_until = 0;   // no descriptor for a connection to the service: tried again then
    int m_probe_fd = -1;
    qint64 m_probe_since = 0;
    QSocketNotifier* m_probe = nullptr;
    QTimer m_sweep, m_retry;
    QElapsedTimer m_clock;
};

void ConnectionBudget::changed() {
    for (Listener* l : listeners) {
        if (!l->isListening()) continue;
        l->drain();
        l->resumeAccepting();
    }
}

// Room for one more waiting connection: the listener with the most silent ones turns its longest waiting away.
bool ConnectionBudget::turn_away_silent() {
    Listener* most = nullptr;
    for (Listener* l : listeners)
        if (!most || l->silent() > most->silent()) most = l;
    return most && most->turn_away_oldest();
}

struct Tunnel {
    QString instance_id, svc_name, host;
    quint16 remote_port = 0;
    Listener* server = nullptr;
};

}  // namespace

// Owns every listener and connection; all its members run on the I/O thread.
class TunnelIo : public QObject {
public:
    ~TunnelIo() override {
        close_matching({});
        // Now, while the budget they count against still exists.
        const std::vector<Listener*> listeners = m_budget.listeners;
        for (Listener* l : listeners) delete l;
    }

    // With `keep`, a live tunnel of the pair is kept: as it is when it leads to host:remote already, else led
    // there on its own port (what waits on it goes on to the service there). Otherwise a live one is replaced.
    std::optional<int> open(const QString& instance_id, const QString& svc_name, const QString& host, quint16 remote,
                            int preferred, bool keep = false) {
        if (keep)
            for (Tunnel& t : m_tunnels)
                if (t.instance_id == instance_id && t.svc_name == svc_name && t.server->isListening()) {
                    if (t.host != host || t.remote_port != remote) {
                        t.host = host;
                        t.remote_port = remote;
                        t.server->retarget(host, remote);
                    }
                    return t.server->serverPort();
                }
        close_one(instance_id, svc_name);
        auto* server = new Listener(host, remote, &m_budget, this);
        if (!listen_for_tunnel(*server, preferred)) {
            delete server;
            return std::nullopt;
        }
        m_tunnels.push_back({instance_id, svc_name, host, remote, server});
        return server->serverPort();
    }

    std::optional<int> port(const QString& instance_id, const QString& svc_name) const {
        for (const Tunnel& t : m_tunnels)
            if (t.instance_id == instance_id && t.svc_name == svc_name && t.server->isListening())
                return t.server->serverPort();
        return std::nullopt;
    }

    void close_matching(const std::optional<QString>& instance_id) {
        for (auto it = m_tunnels.begin(); it != m_tunnels.end();) {
            if (instance_id && it->instance_id != *instance_id) {
                ++it;
                continue;
            }
            drop(*it);
            it = m_tunnels.erase(it);
        }
    }

private:
    void close_one(const QString& instance_id, const QString& svc_name) {
        for (auto it = m_tunnels.begin(); it != m_tunnels.end(); ++it)
            if (it->instance_id == instance_id && it->svc_name == svc_name) {
                drop(*it);
                m_tunnels.erase(it);
                return;
            }
    }

    // Every client still connected is ended with a FIN, never a reset.
    static void drop(Tunnel& t) {
        t.server->stop();
        t.server->end_waiting();
        for (QObject* child : t.server->children())
            if (auto* pair = dynamic_cast<Pair*>(child)) pair->close();
        t.server->deleteLater();
    }

    std::vector<Tunnel> m_tunnels;
    ConnectionBudget m_budget;
};

TCPTunnelManager::TCPTunnelManager(bool is_dark_mode) : m_is_dark_mode(is_dark_mode), m_thread(std::make_unique<QThread>()) {
    m_thread->setObjectName(QStringLiteral("tunnels"));
    m_io = new TunnelIo;
    m_io->moveToThread(m_thread.get());
    m_thread->start();
}

TCPTunnelManager::~TCPTunnelManager() {
    TunnelIo* io = m_io;
    QMetaObject::invokeMethod(io, [io] { delete io; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

std::optional<int> TCPTunnelManager::open_tunnel(const QString& instance_id, const QString& svc_name,
                                                 const QString& host, quint16 remote_port) {
    return open_tunnel_on(instance_id, svc_name, host, remote_port, known(svc_name).port);
}

std::optional<int> TCPTunnelManager::open_tunnel_on(const QString& instance_id, const QString& svc_name,
                                                    const QString& host, quint16 remote_port, int preferred) {
    std::optional<int> port;
    TunnelIo* io = m_io;
    QMetaObject::invokeMethod(io, [&] { port = io->open(instance_id, svc_name, host, remote_port, preferred); },
                              Qt::BlockingQueuedConnection);
    return port;
}

std::optional<int> TCPTunnelManager::tunnel_port(const QString& instance_id, const QString& svc_name) const {
    std::optional<int> port;
    TunnelIo* io = m_io;
    QMetaObject::invokeMethod(io, [&] { port = io->port(instance_id, svc_name); }, Qt::BlockingQueuedConnection);
    return port;
}

ServiceResult TCPTunnelManager::get_or_start_known_service(const ServiceArgs& args) {
    const Known& k = known(args.svc_name);
    if (!args.node) throw CoreError(ErrorKind::ValueError, QStringLiteral("No worker was given for %1").arg(args.svc_name));
    static std::mutex guard;
    static std::map<QString, std::shared_ptr<std::mutex>> turns;
    std::shared_ptr<std::mutex> turn;
    {
        const std::lock_guard<std::mutex> lock(guard);
        std::shared_ptr<std::mutex>& slot = turns[QString::number(reinterpret_cast<quintptr>(this)) + QLatin1Char('/') +
                                                 args.node->instance_id + QLatin1Char('/') + args.svc_name];
        if (!slot) slot = std::make_shared<std::mutex>();
        turn = slot;
    }
    const std::lock_guard<std::mutex> mine(*turn);
    const CloudNode& node = *args.node;
    OPResult why;
    const auto details = details_of(node, &why);
    if (!details)
        throw CoreError(ErrorKind::OSError, why.msg.value_or(QStringLiteral("The worker cannot be reached")));
    StartServiceRequest request;
    request.svc_name = QLatin1String(k.kind);
    request.args = QProcess::splitCommand(args.additional_start_args);
    // Every service asks for its own token: a page on this machine must not read the worker's files.
    request.token_required = true;
    request.token = QString::fromLatin1(TCPTunnel::service_token(args.svc_name, node));
    request.dark = m_is_dark_mode;
    const ClientResult client = api_manager_glbl().get_node_client(args.node);
    if (!client.webs_client)
        throw CoreError(ErrorKind::OSError, client.op_result.msg.value_or(QStringLiteral("The worker cannot be reached")));
    const ResponsePtr response = api_manager_glbl().get_response(request, client.webs_client);
    if (!response || !response->op_result.success) {
        const QString msg = response ? response->op_result.msg.value_or(QString()) : QString();
        const bool refused = response && response->op_result.user_error;
        throw CoreError(refused ? ErrorKind::ValueError : ErrorKind::OSError,
                        msg.isEmpty() ? QStringLiteral("The %1 service could not be started").arg(args.svc_name) : msg);
    }
    const int remote = response->body.value(QStringLiteral("remote_port")).toInt();
    if (remote <= 0 || remote > 65535)
        throw CoreError(ErrorKind::Protocol, QStringLiteral("The worker's answer to StartServiceRequest has no port"));
    const QString host = details->url.host().isEmpty() ? QStringLiteral("127.0.0.1") : details->url.host();
    int target = remote;
    if (!details->published_ports.empty()) {
        // A container's service is reached through the host port its engine published for it.
        const auto published = details->published_ports.find(remote);
        if (published == details->published_ports.end())
            throw CoreError(ErrorKind::OSError,
                            QStringLiteral("The container does not publish the %1 service's port %2").arg(args.svc_name, QString::number(remote)));
        target = published->second;
    }
    // A live tunnel is kept: after the worker restarted, its services are started again (the agent answers the
    // same port for a service that still runs) and the tunnel led to where the service now listens, on its own
    // local port, so open pages reconnect at their address and what waited for the service is served. Decided on
    // the I/O thread: two pages reconnecting at once both keep the one tunnel.
    std::optional<int> port;
    {
        TunnelIo* io = m_io;
        QMetaObject::invokeMethod(
            io, [&] { port = io->open(node.instance_id, args.svc_name, host, static_cast<quint16>(target), k.port, true); },
            Qt::BlockingQueuedConnection);
    }
    if (!port) throw CoreError(ErrorKind::OSError, QStringLiteral("No local port could be opened for %1").arg(args.svc_name));
    return {port, response->body.value(QStringLiteral("options")).toObject()};
}

void TCPTunnelManager::disconnect_all_tcp_tunnels(std::optional<QString> instance_id) {
    TunnelIo* io = m_io;
    QMetaObject::invokeMethod(io, [&] { io->close_matching(instance_id); }, Qt::BlockingQueuedConnection);
}

QStringList TCPTunnelManager::get_used_port_service_names() {
    QStringList used;
    for (const Known& k : KNOWN) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, static_cast<quint16>(k.port))) used << QLatin1String(k.name);
    }
    return used;
}

std::vector<std::pair<QString, int>> TCPTunnelManager::services_without_a_local_port() {
    std::vector<std::pair<QString, int>> without;
    for (const Known& k : KNOWN) {
        QTcpServer probe;
        if (!listen_for_tunnel(probe, k.port)) without.emplace_back(QLatin1String(k.name), k.port);
    }
    return without;
}

int TCPTunnelManager::get_default_port(const QString& svc_name) { return known(svc_name).port; }

QString TCPTunnelManager::service_kind(const QString& svc_name) { return QLatin1String(known(svc_name).kind); }

QString TCPTunnel::generate_ext_svc_url(QString svc_name, const CloudNode& node, QString url_suffix,
                                        bool token_auth_required, int local_port) {
    known(svc_name);
    const auto refuse = [] {
        throw CoreError(ErrorKind::ValueError, QStringLiteral("A service address must be a path under the service"));
    };
    if (!url_suffix.startsWith(QLatin1Char('/')) || url_suffix.startsWith(QStringLiteral("//"))) refuse();
    for (const QChar c : url_suffix)
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) refuse();
    qsizetype hash = url_suffix.indexOf(QLatin1Char('#'));
    const QString before_fragment = hash < 0 ? url_suffix : url_suffix.left(hash);
    const qsizetype q = before_fragment.indexOf(QLatin1Char('?'));
    const QString path = q < 0 ? before_fragment : before_fragment.left(q);
    for (const QString& seg : path.split(QLatin1Char('/')))
        if (QUrl::fromPercentEncoding(seg.toUtf8()) == QLatin1String("..")) refuse();
    if (token_auth_required) {
        const QString token = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(service_token(svc_name, node))));
        const QString sep = q < 0 ? QStringLiteral("?")
                            : (before_fragment.endsWith(QLatin1Char('?')) || before_fragment.endsWith(QLatin1Char('&')))
                                ? QString()
                                : QStringLiteral("&");
        const QString joined = before_fragment + sep +
                               QStringLiteral("token=") + token;
        url_suffix = hash < 0 ? joined : joined + url_suffix.mid(hash);
    }
    return QStringLiteral("http://127.0.0.1:%1%2").arg(QString::number(local_port), url_suffix);
}

QString TCPTunnelManager::generate_ext_svc_url(const QString& svc_name, const CloudNode& node, const QString& url_suffix,
                                               bool token_auth_required) const {
    known(svc_name);
    // Only this manager's own live tunnel: a default port may be held by another program or another manager's
    // tunnel to another worker, and an address with a token must never reach it.
    const std::optional<int> port = tunnel_port(node.instance_id, svc_name);
    if (!port)
        throw CoreError(ErrorKind::OSError, QStringLiteral("No tunnel to the %1 service of %2 is open").arg(svc_name, node.name));
    return TCPTunnel::generate_ext_svc_url(svc_name, node, url_suffix, token_auth_required, *port);
}

QByteArray TCPTunnel::service_token(const QString& svc_name, const CloudNode& node) {
    const Known& k = known(svc_name);
    OPResult why;
    const auto details = details_of(node, &why);
    if (!details || details->token.isEmpty())
        throw CoreError(ErrorKind::NotConfigured, QStringLiteral("The worker's token is not available"));
    return QMessageAuthenticationCode::hash(QByteArrayLiteral("vantora service ") + k.kind, details->token,
                                            QCryptographicHash::Sha256)
        .toHex();
}

}  // namespace vantoracore
