// Placeholder until the worker's sources land: every call refuses with NotConfigured.
#include "sources/worker_sources.h"

#include "vantoracore/errors.h"

namespace vantoracore::worker_sources {

namespace {
[[noreturn]] void not_yet() {
    throw CoreError(ErrorKind::NotConfigured, QStringLiteral("Reading sources on a Ruzid Ivedur is not available yet"));
}
}  // namespace

Listing list(const ConnConf*, const QString&, int, const std::optional<QString>&) { not_yet(); }
Preview preview(const ConnConf&) { not_yet(); }
void create_folder(const ConnConf*, const QString&) { not_yet(); }
void delete_keys(const ConnConf*, const QStringList&, bool) { not_yet(); }

}  // namespace vantoracore::worker_sources
