#pragma once
// A frame as text for comparisons: "name:dtype | ..." then one line per row, "NA" for a missing value.
#include "vantoracore/dataframe.h"

#include <QStringList>

namespace vnt_test {

inline QString dump(const vantoracore::DataFrame& df) {
    QStringList lines, head;
    for (int c = 0; c < df.column_count(); ++c) head << df.columns()[c] + QLatin1Char(':') + df.dtype_name(c);
    lines << head.join(QStringLiteral(" | "));
    for (qint64 r = 0; r < df.row_count(); ++r) {
        QStringList cells;
        for (int c = 0; c < df.column_count(); ++c) cells << (df.is_null(r, c) ? QStringLiteral("NA") : df.value_text(r, c));
        lines << cells.join(QStringLiteral(" | "));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace vnt_test
