#pragma once
#include "test_bounds.h"
// Real local workers for tests: agents of this build started through LocalProcessProvider in the suite's private
// core home, ended when the fixture goes (and at exit, should a test abort). Use one fixture per suite:
//
//   vnt_test::WorkerFixture workers;            // a member of the test class
//   void initTestCase() { workers.init(); }
//   auto node = workers.launch();  QVERIFY(node);
//
// `home_of(node)` is the local folder the worker maps "/home/ubuntu" onto, `client(node)` a connection to its
// agent for node requests, and `raw_socket(node)` an authenticated WebSocket for tests that speak the protocol
// byte by byte.
#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conf.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QtEndian>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <memory>
#include <vector>

#ifndef VNT_WORKER_EXE
#error "tests get the vantora-worker path from CMake (VNT_WORKER_EXE)"
#endif

namespace vnt_test {

// A provider for one made-up region whose nodes all reach the worker its fixed connection details name.
class FixedProvider : public vantoracore::NodeProvider {
public:
    vantoracore::NodeConnectionDetails details;
    vantoracore::ListResult<vantoracore::CloudNodePtr> list_nodes(const vantoracore::CloudRegionPtr&) override {
        return {{}, vantoracore::OPResult::ok()};
    }
    vantoracore::ProviderNodeResult launch(const vantoracore::LaunchArgs&) override {
        return {nullptr, vantoracore::OPResult::fail(QStringLiteral("no"))};
    }
    vantoracore::OPResult start(const vantoracore::CloudNodePtr&) override { return vantoracore::OPResult::fail(QStringLiteral("no")); }
    vantoracore::OPResult stop(const vantoracore::CloudNodePtr&) override { return vantoracore::OPResult::fail(QStringLiteral("no")); }
    vantoracore::OPResult terminate(const vantoracore::CloudNodePtr&) override { return vantoracore::OPResult::fail(QStringLiteral("no")); }
    bool wait_until_ready(const vantoracore::CloudNodePtr&, std::chrono::milliseconds) override { return true; }
    std::optional<vantoracore::NodeConnectionDetails> connection_details(const vantoracore::CloudNode&, vantoracore::OPResult*) override {
        return details;
    }
    vantoracore::ListResult<vantoracore::InstanceTemplate> list_templates(const vantoracore::CloudRegionPtr&) override {
        return {{}, vantoracore::OPResult::ok()};
    }
    vantoracore::ListResult<vantoracore::CloudInstanceTypeDef> list_instance_types(const vantoracore::CloudRegionPtr&) override {
        return {{}, vantoracore::OPResult::ok()};
    }
};

// Every file under a folder, hidden ones and ".part" leftovers included, relative and sorted.
inline QStringList files_under(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A binary piece of blob `index` of message `id` at `offset`, as the protocol frames it.
// A file's transfer digest, made here on its own: the SHA-256 of the SHA-256s of its 1 MiB chunks, in hex.
inline QString file_digest_hex(const QByteArray& bytes) {
    QCryptographicHash whole(QCryptographicHash::Sha256);
    for (qsizetype at = 0; at < bytes.size(); at += qsizetype(1) << 20)
        whole.addData(QCryptographicHash::hash(bytes.mid(at, qsizetype(1) << 20), QCryptographicHash::Sha256));
    return QString::fromLatin1(whole.result().toHex());
}

inline QByteArray piece_for(const QByteArray& id, quint32 index, quint64 offset, const QByteArray& data) {
    QByteArray p;
    uchar head[2];
    qToBigEndian<quint16>(static_cast<quint16>(id.size()), head);
    p.append(reinterpret_cast<const char*>(head), 2);
    p.append(id);
    uchar place[12];
    qToBigEndian<quint32>(index, place);
    qToBigEndian<quint64>(offset, place + 4);
    p.append(reinterpret_cast<const char*>(place), 12);
    p.append(data);
    return p;
}

class WorkerFixture {
public:
    // Points the core at the suite's private home (unless the suite did) and at this build's worker program.
    void init(bool reset_home = true) {
        if (reset_home) vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        vantoracore::LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
        // An agent a crashed test left ends by itself well within the suite's run.
        vantoracore::LocalProcessProvider::set_idle_seconds_override(600);
        // Sessions answer HoldBusyRequest / ReleaseHoldRequest.
        vantoracore::testing::set_worker_test_hooks(true);
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] {
                vantoracore::local_process_provider().stop_all();
                vantoracore::SimulatedProvider::stop_all();
            });
        }
    }

    ~WorkerFixture() { stop_all(); }

    // A running, ready agent; null when it did not start (QVERIFY the result).
    vantoracore::CloudNodePtr launch(const QString& name = {}) {
        vantoracore::LaunchArgs args;
        args.region = vantoracore::local_region();
        args.name = name;
        const vantoracore::NodeResult launched = vantoracore::api_manager_glbl().launch_node(args);
        if (!launched.node) {
            qWarning("launch failed: %s", qPrintable(launched.op_result.msg.value_or(QString())));
            return nullptr;
        }
        m_nodes.push_back(launched.node);
        const int bound = vnt_test::within_watchdog(vnt_test::ms(20000));
        QElapsedTimer waited;
        waited.start();
        if (!vantoracore::api_manager_glbl().wait_until_node_to_be_ready({launched.node, std::chrono::milliseconds(bound)})) {
            qWarning("%s; its agent.err: %s",
                     qPrintable(vnt_test::bound_words(QStringLiteral("the agent of %1").arg(launched.node->name), QStringLiteral("not ready"),
                                                      waited.elapsed(), bound)),
                     qPrintable(QString::fromUtf8(agent_err(launched.node))));
            return nullptr;
        }
        return launched.node;
    }

    static QString folder_of(const vantoracore::CloudNodePtr& node) {
        return vantoracore::LocalProcessProvider::workers_dir() + QLatin1Char('/') + node->uuid;
    }
    static QString home_of(const vantoracore::CloudNodePtr& node) { return folder_of(node) + QStringLiteral("/home"); }
    static qint64 agent_pid(const vantoracore::CloudNodePtr& node) {
        QFile f(folder_of(node) + QStringLiteral("/pid"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    }
    static QByteArray agent_err(const vantoracore::CloudNodePtr& node) {
        QFile f(folder_of(node) + QStringLiteral("/agent.err"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A live process that is no zombie.
    static bool process_alive(qint64 pid) {
        if (pid <= 0) return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray s = stat.readAll();
        const int close = s.lastIndexOf(')');
        return !(close > 0 && close + 2 < s.size() && s.at(close + 2) == 'Z');
    }
    // Up to `ms`, stretched like every other wait of the suites on a busy machine.
    static bool wait_dead(qint64 pid, int ms) {
        const int limit = vnt_test::ms(ms);
        QElapsedTimer t;
        t.start();
        while (process_alive(pid) && t.elapsed() < limit) QTest::qWait(20);
        return !process_alive(pid);
    }

    // A process followed from while it is known to run, by a pidfd: after its end its number is the kernel's
    // to give again (32 768 of them, and a full run starts processes and threads by the thousand), so a number
    // read again later may name another process. A kill and the wait for its end go through this.
    class Followed {
    public:
        explicit Followed(qint64 pid) : m_pid(pid) {
            if (pid > 0) m_fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
            if (m_fd < 0 && errno != ESRCH) m_fallback = true;  // no pidfd here: the number it is
        }
        ~Followed() {
            if (m_fd >= 0) ::close(m_fd);
        }
        Followed(const Followed&) = delete;
        Followed& operator=(const Followed&) = delete;
        qint64 pid() const { return m_pid; }
        bool signal(int sig) const {
            if (m_fd >= 0) return ::syscall(SYS_pidfd_send_signal, m_fd, sig, nullptr, 0) == 0;
            return m_fallback && ::kill(static_cast<pid_t>(m_pid), sig) == 0;
        }
        // Ended (a zombie has), or gone before it was followed.
        bool dead() const {
            if (m_fd < 0) return !m_fallback || !process_alive(m_pid);
            pollfd p{m_fd, POLLIN, 0};
            return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
        }
        bool wait_dead(int ms) const {
            const int limit = vnt_test::ms(ms);
            QElapsedTimer t;
            t.start();
            while (!dead() && t.elapsed() < limit) QTest::qWait(20);
            return dead();
        }

    private:
        qint64 m_pid = 0;
        int m_fd = -1;
        bool m_fallback = false;
    };

    static vantoracore::WebsClientPtr client(const vantoracore::CloudNodePtr& node) {
        return vantoracore::api_manager_glbl().get_node_client(node).webs_client;
    }

    // A WebSocket to the node's agent that has said Hello (or, with a wrong token, has tried to).
    static std::unique_ptr<QWebSocket> raw_socket(const vantoracore::CloudNodePtr& node, QByteArray token = {}) {
        vantoracore::OPResult why;
        const auto details = vantoracore::local_process_provider().connection_details(*node, &why);
        if (!details) return nullptr;
        auto ws = std::make_unique<QWebSocket>();
        ws->setMaxAllowedIncomingMessageSize(1LL << 30);
        QSignalSpy connected(ws.get(), &QWebSocket::connected);
        ws->open(details->url);
        if (!connected.wait(vnt_test::ms(5000))) {
            vnt_test::warn_bound(vnt_test::bound_words(QStringLiteral("a WebSocket to ") + details->url.toString(), QStringLiteral("not connected"),
                                                       vnt_test::ms(5000), vnt_test::ms(5000)));
            return nullptr;
        }
        QSignalSpy text(ws.get(), &QWebSocket::textMessageReceived);
        const QJsonObject hello{{QStringLiteral("type"), QStringLiteral("Hello")},
                                {QStringLiteral("proto"), 1},
                                {QStringLiteral("token"), QString::fromLatin1(token.isEmpty() ? details->token : token)}};
        ws->sendTextMessage(QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact)));
        if (token.isEmpty() && !text.wait(vnt_test::ms(5000))) return nullptr;
        return ws;
    }

    // The next text message on a raw socket, as JSON (empty after `ms` without one).
    static QJsonObject next_json(QWebSocket& ws, int ms = 10000) {
        QSignalSpy text(&ws, &QWebSocket::textMessageReceived);
        if (!text.wait(ms)) return {};
        return QJsonDocument::fromJson(text.takeFirst().at(0).toString().toUtf8()).object();
    }

    // Ends and removes every agent this fixture launched.
    void stop_all() {
        for (const auto& node : m_nodes) {
            const qint64 pid = agent_pid(node);
            if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGCONT);  // a test may have paused it
            vantoracore::api_manager_glbl().terminate_node({node});
        }
        m_nodes.clear();
    }

private:
    std::vector<vantoracore::CloudNodePtr> m_nodes;
};

// The sessions a real agent runs, as its NodeStatRequest answer lists them; -1 when it does not answer.
inline int session_count(const vantoracore::CloudNodePtr& node) {
    const vantoracore::NodeResult stat = vantoracore::api_manager_glbl().cloud_manager().refresh_node(node);
    return stat.node ? static_cast<int>(stat.node->worker_stats.size()) : -1;
}

}  // namespace vnt_test
