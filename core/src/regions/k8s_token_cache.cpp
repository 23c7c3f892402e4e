// The console access tokens of this process, by account: read on the GUI thread for every request to a
// cluster worker's pages, so reads only look up a map.
#include "vantoracore/cloud.h"
#include "vantoracore/k8s.h"

#include <QHash>
#include <QMutex>

namespace vantoracore {

namespace {
struct TokenCache {
    QMutex lock;
    QHash<QString, QString> tokens;  // "<host_url>\n<email>" -> access token
};
TokenCache& token_cache() {
    static TokenCache c;
    return c;
}
QString account_key(const QString& host_url, const QString& email) { return host_url + QLatin1Char('\n') + email; }
}  // namespace

QString cached_k8s_access_token(const QString& host_url, const QString& email) {
    TokenCache& c = token_cache();
    QMutexLocker l(&c.lock);  // held only for a lookup, never across I/O
    return c.tokens.value(account_key(host_url, email));
}

void set_cached_k8s_access_token(const QString& host_url, const QString& email, const QString& token) {
    TokenCache& c = token_cache();
    QMutexLocker l(&c.lock);
    if (token.isEmpty()) c.tokens.remove(account_key(host_url, email));
    else c.tokens.insert(account_key(host_url, email), token);
}

QString CloudNode::get_jwt_access_token() const {
    const auto* k8s = dynamic_cast<const K8sRegion*>(region.get());
    if (!k8s || k8s->k8s_config.host_url.isEmpty()) return {};
    return cached_k8s_access_token(k8s->k8s_config.host_url, k8s->k8s_config.email);
}

}  // namespace vantoracore
