// Placeholder until buckets land: every call refuses with NotConfigured.
#include "sources/s3_client.h"

#include "vantoracore/errors.h"

namespace vantoracore::s3 {

namespace {
[[noreturn]] void not_yet() {
    throw CoreError(ErrorKind::NotConfigured, QStringLiteral("Buckets are not available yet"));
}
}  // namespace

Page list_objects(const S3ConnConf&, const QString&, int, const std::optional<QString>&, bool) { not_yet(); }
ObjectInfo head_object(const S3ConnConf&, const QString&) { not_yet(); }
void download_object(const S3ConnConf&, const QString&, const QString&, const std::function<bool()>&) { not_yet(); }
void upload_object(const S3ConnConf&, const QString&, const QString&) { not_yet(); }
void delete_objects(const S3ConnConf&, const QStringList&, bool) { not_yet(); }

}  // namespace vantoracore::s3
