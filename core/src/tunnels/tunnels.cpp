#include "vantoracore/tunnels.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/errors.h"
#include "vantoracore/regions.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <map>

namespace vantoracore {

namespace {

// Copy in 64 KiB pieces and stop reading a side while the other still has 1 MiB to send: with each socket's read
// buffer capped at 256 KiB, a client that reads nothing holds the tunnel at a few MiB whatever the download.
constexpr qint64 PIECE = 64 * 1024;
constexpr qint64 HIGH_WATER = 1 << 20;
constexpr qint64 READ_BUFFER = 256 * 1024;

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

// Live tunnels of every manager, for the addresses generate_ext_svc_url builds.
QMutex g_ports_mutex;
std::map<std::pair<QString, QString>, int> g_ports;

void note_port(const QString& instance_id, const QString& svc_name, std::optional<int> port) {
    QMutexLocker lock(&g_ports_mutex);
    if (port) g_ports[{instance_id, svc_name}] = *port;
    else g_ports.erase({instance_id, svc_name});
}

std::optional<NodeConnectionDetails> details_of(const CloudNode& node, OPResult* why) {
    NodeProvider* provider = provider_for(node.region);
    if (!provider) {
        *why = OPResult::fail(QStringLiteral("The worker's region has no provider"));
        return std::nullopt;
    }
    return provider->connection_details(node, why);
}

// One client connection and its connection to the service.
class Pair : public QObject {
public:
    Pair(QTcpSocket* client, const QString& host, quint16 port, QObject* parent) : QObject(parent), m_a(client) {
        m_b = new QTcpSocket(this);
        m_a->setParent(this);
        for (QTcpSocket* s : {m_a, m_b}) s->setReadBufferSize(READ_BUFFER);
        wire(m_a, m_b);
        wire(m_b, m_a);
        connect(m_b, &QTcpSocket::connected, this, [this] { pump(m_a, m_b); });
        connect(m_b, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_b->state() != QAbstractSocket::ConnectedState) m_a->disconnectFromHost();
        });
        m_b->connectToHost(host, port);
    }

    void close() {
        m_a->abort();
        m_b->abort();
        deleteLater();
    }

private:
    void wire(QTcpSocket* from, QTcpSocket* to) {
        connect(from, &QTcpSocket::readyRead, this, [this, from, to] { pump(from, to); });
        connect(to, &QTcpSocket::bytesWritten, this, [this, from, to] { pump(from, to); });
        connect(from, &QTcpSocket::disconnected, this, [this, from, to] {
            pump(from, to);
            finish();
        });
    }

    void pump(QTcpSocket* from, QTcpSocket* to) {
        if (to->state() != QAbstractSocket::ConnectedState) return;
        while (from->bytesAvailable() > 0 && to->bytesToWrite() < HIGH_WATER) {
            const QByteArray piece = from->read(PIECE);
            if (piece.isEmpty()) break;
            to->write(piece);
        }
        // A side that closed and whose bytes have all gone on closes the other (after its pending writes).
        if (from->state() == QAbstractSocket::UnconnectedState && from->bytesAvailable() == 0)
            to->disconnectFromHost();
        finish();
    }

    void finish() {
        if (m_done) return;
        if (m_a->state() == QAbstractSocket::UnconnectedState && m_b->state() == QAbstractSocket::UnconnectedState) {
            m_done = true;
            deleteLater();
        } else if (m_a->state() == QAbstractSocket::UnconnectedState && m_a->bytesAvailable() == 0 &&
                   m_b->state() == QAbstractSocket::ConnectedState && m_b->bytesToWrite() == 0) {
            m_b->disconnectFromHost();
        } else if (m_b->state() == QAbstractSocket::UnconnectedState && m_b->bytesAvailable() == 0 &&
                   m_a->state() == QAbstractSocket::ConnectedState && m_a->bytesToWrite() == 0) {
            m_a->disconnectFromHost();
        }
    }

    QTcpSocket* m_a;
    QTcpSocket* m_b;
    bool m_done = false;
};

struct Tunnel {
    QString instance_id, svc_name, host;
    quint16 remote_port = 0;
    QTcpServer* server = nullptr;
};

}  // namespace

// Owns every listener and connection; all its members run on the I/O thread.
class TunnelIo : public QObject {
public:
    ~TunnelIo() override { close_matching({}); }

    std::optional<int> open(const QString& instance_id, const QString& svc_name, const QString& host, quint16 remote,
                            int preferred) {
        close_one(instance_id, svc_name);
        auto* server = new QTcpServer(this);
        if (!server->listen(QHostAddress::LocalHost, static_cast<quint16>(preferred)) &&
            !server->listen(QHostAddress::LocalHost, 0)) {
            delete server;
            return std::nullopt;
        }
        connect(server, &QTcpServer::newConnection, server, [server, host, remote] {
            while (QTcpSocket* s = server->nextPendingConnection()) new Pair(s, host, remote, server);
        });
        m_tunnels.push_back({instance_id, svc_name, host, remote, server});
        note_port(instance_id, svc_name, server->serverPort());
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

    static void drop(Tunnel& t) {
        note_port(t.instance_id, t.svc_name, std::nullopt);
        t.server->close();
        for (QObject* child : t.server->children())
            if (auto* pair = dynamic_cast<Pair*>(child)) pair->close();
        t.server->deleteLater();
    }

    std::vector<Tunnel> m_tunnels;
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
    const int preferred = known(svc_name).port;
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
    const CloudNode& node = *args.node;
    if (const auto live = tunnel_port(node.instance_id, args.svc_name)) return {live, QJsonObject{}};

    OPResult why;
    const auto details = details_of(node, &why);
    if (!details)
        throw CoreError(ErrorKind::OSError, why.msg.value_or(QStringLiteral("The worker cannot be reached")));
    StartServiceRequest request;
    request.svc_name = QLatin1String(k.kind);
    request.args = QProcess::splitCommand(args.additional_start_args);
    // Cluster workers are reached beyond this machine: their notebook asks for the node's token.
    request.token_required = node.is_k8s;
    if (request.token_required) request.token = QString::fromLatin1(details->token);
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
    const auto port = open_tunnel(node.instance_id, args.svc_name, host, static_cast<quint16>(remote));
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

int TCPTunnelManager::get_default_port(const QString& svc_name) { return known(svc_name).port; }

QString TCPTunnelManager::service_kind(const QString& svc_name) { return QLatin1String(known(svc_name).kind); }

QString TCPTunnel::generate_ext_svc_url(QString svc_name, const CloudNode& node, QString url_suffix,
                                        bool token_auth_required) {
    const Known& k = known(svc_name);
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
        OPResult why;
        const auto details = details_of(node, &why);
        if (!details || details->token.isEmpty())
            throw CoreError(ErrorKind::NotConfigured, QStringLiteral("The worker's token is not available"));
        const QString token = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(details->token)));
        const QString sep = q < 0 ? QStringLiteral("?")
                            : (before_fragment.endsWith(QLatin1Char('?')) || before_fragment.endsWith(QLatin1Char('&')))
                                ? QString()
                                : QStringLiteral("&");
        const QString joined = before_fragment + sep +
                               QStringLiteral("token=") + token;
        url_suffix = hash < 0 ? joined : joined + url_suffix.mid(hash);
    }
    int port = k.port;
    {
        QMutexLocker lock(&g_ports_mutex);
        const auto it = g_ports.find({node.instance_id, svc_name});
        if (it != g_ports.end()) port = it->second;
    }
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(url_suffix);
}

}  // namespace vantoracore
