#pragma once
// A frame on the wire: its rows as a Parquet blob (in row order) and what Parquet cannot carry (dtype names,
// widened and date-only columns, the frame's own metadata) as JSON beside it. Both sides use this one code.
#include "vantoracore/api_def.h"
#include "vantoracore/dataframe.h"

#include <QJsonObject>
#include <QString>

namespace vantoracore::worker {

// Writes the frame into a new file under tmp_dir; `meta` receives the JSON that goes in the answer's body.
Blob frame_to_blob(const DataFrame& df, const QString& tmp_dir, QJsonObject* meta);
// The frame again, equal in names, dtype names, value texts and row order. Throws CoreError (Protocol) for a
// blob that does not match its meta.
DataFrame frame_from_blob(const Blob& blob, const QJsonObject& meta);

}  // namespace vantoracore::worker
