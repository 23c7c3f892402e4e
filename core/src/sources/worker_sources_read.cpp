// Placeholder until the session's reads land: every call refuses with NotConfigured.
#include "sources/worker_sources.h"

#include "vantoracore/errors.h"

namespace vantoracore::worker_sources {

namespace {
[[noreturn]] void not_yet() {
    throw CoreError(ErrorKind::NotConfigured, QStringLiteral("Reading sources on a Ruzid Ivedur is not available yet"));
}
}  // namespace

detail::SourceRead read(const ConnConf&, const SamplingSettings&, const QString&, const std::function<bool()>&) { not_yet(); }
void save(const DataFrame&, const ConnConf&, const std::function<bool()>&) { not_yet(); }

}  // namespace vantoracore::worker_sources
