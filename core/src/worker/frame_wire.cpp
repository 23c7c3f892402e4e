// Placeholder until the session lands.
#include "worker/frame_wire.h"

#include "vantoracore/errors.h"

namespace vantoracore::worker {

Blob frame_to_blob(const DataFrame&, const QString&, QJsonObject*) {
    throw CoreError(ErrorKind::NotConfigured, QStringLiteral("Frames from a Ruzid Ivedur are not available yet"));
}
DataFrame frame_from_blob(const Blob&, const QJsonObject&) {
    throw CoreError(ErrorKind::NotConfigured, QStringLiteral("Frames from a Ruzid Ivedur are not available yet"));
}

}  // namespace vantoracore::worker
