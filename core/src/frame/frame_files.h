#pragma once
// The database files of frames past memory, in the engine's frames folder.
#include <QString>

namespace vantoracore::detail {

// Removes the frame files (and their write-ahead logs) that no engine holds open: left by a process that
// crashed or left without its clean-up. DuckDB holds a POSIX write lock on every database file it has
// attached, which the check asks for. Called before this process attaches any frame file: closing the
// descriptor the check opens would drop this process's own locks on that file. A file changed within
// `min_age_s` seconds is kept (an engine may be between creating it and locking it). Returns how many files
// were removed; never throws.
int sweep_unused_frame_files(const QString& folder, int min_age_s = 60);

}  // namespace vantoracore::detail
