#pragma once
#include <QString>

namespace vantoracore {
// Copies the files of one worker home into another (folders made as needed, existing files replaced). The
// worker's own logs and core state stay behind, and symbolic links are never followed or copied. Throws
// CoreError(OSError) on the first file that cannot be copied.
void copy_worker_home(const QString& from_home, const QString& to_home);
}  // namespace vantoracore
