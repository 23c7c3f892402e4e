#pragma once
// Certificates for a worker agent that serves wss://: a local certificate authority made for the one worker and
// a server certificate it signs for 127.0.0.1 and localhost. The server's private key is written only into the
// agent's TLS folder (0600); the CA's key is never written and is gone once the package is made.
#include <QByteArray>
#include <QString>

namespace vantoracore {

// The five values the launch flow takes, in its order. Certificates are PEM text; none holds a private key.
struct SSLPackage {
    QString srv_crt;         // the agent's certificate
    QString srv_key;         // the path of the agent's key file in tls_dir(), never the key itself
    QString app_ca_crt;      // the local CA's certificate
    QString srv_rootCA_pem;  // what the application checks the agent against (NodeConnectionDetails::ca_pem)
    QString app_user_pem;    // the chain the application keeps for the worker: the agent's certificate, then the CA
};

class SSLSessionManager {  // thr: O
public:
    // Agent TLS folder file names: what `vantora-worker agent --tls DIR` reads.
    static inline const QString CERT_FILE = QStringLiteral("srv.crt");
    static inline const QString KEY_FILE = QStringLiteral("srv.key");
    static inline const QString CA_FILE = QStringLiteral("app_ca.crt");
    static constexpr int VALID_DAYS = 3650;

    SSLSessionManager();
    // Made on the first call (then the same package): the CA, the server certificate and the agent's TLS folder
    // `<core home>/tls/<uuid>/` (0700, files 0600). Throws CoreError (Internal, OSError) when it cannot.
    SSLPackage get_final_package();
    // A fresh P-256 private key, PEM: the private half of a key pair the account makes.
    static QByteArray new_private_key_pem();
    // The folder to pass as the agent's --tls; empty before get_final_package().
    QString tls_dir() const { return m_dir; }

private:
    QString m_dir;
    SSLPackage m_package;
};

}  // namespace vantoracore
