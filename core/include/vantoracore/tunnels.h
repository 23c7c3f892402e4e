#pragma once
// Local TCP tunnels to the services a worker runs (notebook, tracking, workflow). Each tunnel is a listener on
// 127.0.0.1 (the service's default port when free) copying bytes both ways to the service on the worker, with
// back-pressure: a side that does not read stops the other side's reads. All tunnels live on one I/O thread;
// calls come from any thread but that one.
#include "vantoracore/cloud.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QThread;

namespace vantoracore {

struct ServiceArgs {
    QString svc_name;  // "jupyter_lab", "mlflow" or "airflow"
    CloudNodePtr node;
    bool auto_start_after_failure = true;
    bool singleton_service_per_node = true;
    // The tracking start options as one text, e.g. " --backend-store-uri <db> --default-artifact-root <uri> ".
    QString additional_start_args;
};

struct ServiceResult {
    std::optional<int> local_port;
    std::optional<QJsonObject> options;
};

class TunnelIo;

class TCPTunnelManager {
public:
    explicit TCPTunnelManager(bool is_dark_mode);
    ~TCPTunnelManager();
    TCPTunnelManager(const TCPTunnelManager&) = delete;
    TCPTunnelManager& operator=(const TCPTunnelManager&) = delete;

    // The theme flag given at construction; later theme changes are not passed on.
    bool is_dark_mode() const { return m_is_dark_mode; }

    // Starts the service on the node's agent (when it no longer runs there, after a restart of the worker) and
    // answers the local port of the tunnel to it: the live one (led to the service's new address after a
    // restart, what waits on it carried there), else a new one. Throws CoreError: ValueError "Unknown service <name>", refused start options, or the
    // agent's failure.
    // One caller at a time per worker service: pages opened together (Deploy opens a notebook tab per export
    // folder) each ask for the one service of that worker; asked at once, each would see no live tunnel and open
    // one, the later replacing the earlier's listener on another port. Asked in turn, the later get the live one.
    ServiceResult get_or_start_known_service(const ServiceArgs& args);

    // Closes the tunnels to the worker with that instance id, or every tunnel when none is given.
    void disconnect_all_tcp_tunnels(std::optional<QString> instance_id = {});

    // Opens a tunnel for (instance_id, svc_name) to host:remote_port and answers its local port (the service's
    // default port when free); none when no local port could be bound. A live tunnel of that pair is replaced.
    std::optional<int> open_tunnel(const QString& instance_id, const QString& svc_name, const QString& host,
                                   quint16 remote_port);
    // The live tunnel's local port for (instance_id, svc_name).
    std::optional<int> tunnel_port(const QString& instance_id, const QString& svc_name) const;
    // The address of the node's service through this manager's live tunnel to it (TCPTunnel::generate_ext_svc_url);
    // OSError when this manager has none open: never a default port another program may hold.
    QString generate_ext_svc_url(const QString& svc_name, const CloudNode& node, const QString& url_suffix,
                                 bool token_auth_required) const;

    // The known services whose default port cannot be bound on 127.0.0.1 now. A tunnel then listens on another
    // port (see services_without_a_local_port), so this alone is no reason to warn.
    static QStringList get_used_port_service_names();
    // The known services, each with its default port, whose tunnel could open no local port now by the tunnels'
    // own rule (the default port when free, else any free port of 127.0.0.1): their pages could not be shown.
    static std::vector<std::pair<QString, int>> services_without_a_local_port();
    // notebook ("jupyter_lab") 8888, tracking ("mlflow") 5000, workflow ("airflow") 8080; ValueError otherwise.
    static int get_default_port(const QString& svc_name);
    // The service kind the worker runs for a caller's name; ValueError "Unknown service <name>" otherwise.
    static QString service_kind(const QString& svc_name);

private:
    std::optional<int> open_tunnel_on(const QString& instance_id, const QString& svc_name, const QString& host,
                                      quint16 remote_port, int preferred);
    const bool m_is_dark_mode;
    std::unique_ptr<QThread> m_thread;
    TunnelIo* m_io = nullptr;  // lives on m_thread
};

struct TCPTunnel {
    // http://127.0.0.1:<local_port><suffix>, local_port a tunnel's own (TCPTunnelManager::generate_ext_svc_url
    // takes its live one). The suffix must start with "/" (not "//") and hold no whitespace, control character or ".."
    // segment (ValueError); callers percent-encode their data. With token_auth_required the service's token is added
    // as `token=` before any "#", joined with "&" when the suffix already has a query.
    static QString generate_ext_svc_url(QString svc_name, const CloudNode& node, QString url_suffix,
                                        bool token_auth_required, int local_port);
    // The token the node's service asks of every request (hex): derived from the node's token and the service
    // kind, so it opens that one service and never the worker's own connection. NotConfigured when the node's
    // token is not available.
    static QByteArray service_token(const QString& svc_name, const CloudNode& node);
};

}  // namespace vantoracore
