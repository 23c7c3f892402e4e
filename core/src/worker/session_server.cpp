// Placeholder until the session lands: every request is answered UNSUPPORTED.
#include "worker/session_server.h"

#include <QJsonObject>

namespace vantoracore::worker {

struct SessionServer::Impl {
    Options options;
};

SessionServer::SessionServer(Options options) : d(std::make_unique<Impl>()) { d->options = std::move(options); }
SessionServer::~SessionServer() = default;

void SessionServer::handle(WireMessage request, Reply reply) {
    WireMessage answer;
    const QString type = request.envelope.value(QStringLiteral("type")).toString();
    answer.envelope.insert(QStringLiteral("id"), request.envelope.value(QStringLiteral("id")));
    answer.envelope.insert(QStringLiteral("type"), type);
    answer.envelope.insert(QStringLiteral("op_result"),
                           OPResult::fail(QStringLiteral("%1 is not available on this Ruzid Ivedur yet").arg(type),
                                          std::nullopt, OPResultErrorCode::UNSUPPORTED)
                               .to_json());
    answer.envelope.insert(QStringLiteral("body"), QJsonObject());
    reply(std::move(answer));
}

void SessionServer::shutdown() {}

}  // namespace vantoracore::worker
