#pragma once
// Frames past the engine's disk switch: the suites open the engine with a small memory limit, so that frames
// of a few million rows live in database files of their own.
#include "vantoracore/dataframe.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace vnt_test {

// int, float with gaps, text, date: about 35 bytes a row in memory.
inline QString big_select(qint64 rows) {
    return QStringLiteral("SELECT i AS n, CASE WHEN i % 7 = 0 THEN NULL ELSE i / 4 END AS f, 'v' || (i % 1000) AS t, "
                          "DATE '2000-01-01' + CAST(i % 9000 AS INTEGER) AS d FROM range(%1) r(i)")
        .arg(rows);
}

inline bool on_disk(const vantoracore::DataFrame& df) { return !df.table_ref().startsWith(QLatin1String("frames.")); }

// The frames' database files, and with `all` their write-ahead logs too.
inline QStringList frame_files(const QString& folder, bool all = true) {
    return QDir(folder).entryList({all ? QStringLiteral("*.duckdb*") : QStringLiteral("*.duckdb")}, QDir::Files);
}

}  // namespace vnt_test
