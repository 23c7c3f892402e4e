#pragma once
// A frame written to a local file by its suffix: SAVE steps here and a worker's SAVE under its home.
#include "vantoracore/dataframe.h"

#include <QString>
#include <functional>

namespace vantoracore::detail {

// Whether `path`'s suffix is one a frame is written as: .csv, .tsv, .json or .parquet.
bool frame_file_kind_written(const QString& path);
// Writes the frame through a staged atomic write; ValueError for another suffix, OSError naming a full disk.
void write_frame_file(const DataFrame& df, const QString& path, const std::function<bool()>& interrupted);

}  // namespace vantoracore::detail
