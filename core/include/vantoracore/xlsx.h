#pragma once
// Reading the first visible sheet of an .xlsx workbook into typed columns, ready for the DuckDB appender.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantoracore {

struct XlsxColumn {
    // Int64 also holds booleans (Bool), timestamps (Timestamp, microseconds since the epoch, UTC-naive) and
    // unsigned whole numbers (UInt64, their bits).
    enum class Type { Int64, Float64, Bool, Timestamp, Text, UInt64 };
    QString name;
    Type type = Type::Float64;
    std::vector<qint64> ints;      // Int64, UInt64, Bool (0/1), Timestamp
    std::vector<double> doubles;   // Float64
    QStringList texts;             // Text
    std::vector<std::uint8_t> valid;  // 1 = value present, 0 = missing
};

struct XlsxTable {
    QString sheet_name;
    qint64 row_count = 0;
    std::vector<XlsxColumn> columns;
    QStringList notes;  // for the activity log: where the reading differs from pandas 1.5's on purpose
};

// First visible sheet, first non-empty row as the header (blank header -> "Unnamed: <i>", repeats -> "a.1"),
// every cell as pandas' read_excel (openpyxl) reads it: shared, inline and formula texts, numbers, booleans,
// numbers under a date format as date-times or, from 0 up to a day, times of day (text "09:15:00"), error cells
// and the NA texts (pandas 2's: None too) missing; blank rows inside the data are rows of missing values, blank
// rows after it dropped. Names equal but for case get "_<n>" as the engine's own readers give them ("Name",
// "name" -> "name_1"). Each column takes the type pandas' parser gives its values (int64, uint64, float64,
// bool, timestamp, else text as Python's str() prints each value).
// Only the workbook's known members are read. Throws CoreError (ValueError for a file that is not a readable
// workbook, OSError when it cannot be opened) with a reason in the application's words.
// `text_budget` (>= 0) bounds the decoded text in characters, each cell counting its own text (a shared text
// referenced by many cells counts once per cell, as the engine stores it per cell); beyond it the workbook is
// refused (ValueError) before the text is built. `max_data_rows` (>= 0) stops reading the sheet after that
// many data rows (a preview's bound); row_count is then the rows read.
XlsxTable read_xlsx(const QString& path, qint64 text_budget = -1, qint64 max_data_rows = -1);

// Data rows of the first visible sheet as its <dimension> (the used range written by the workbook's author)
// gives them: last row - first row, the header not counted. Reads the workbook's index and the sheet's first
// kDimensionHeadBytes only. Unknown (nullopt) when the element is missing, names one cell only, or the file
// is not a readable workbook; never throws. The used range may hold blank rows the reader skips: an estimate.
std::optional<qint64> xlsx_dimension_rows(const QString& path);
constexpr qint64 kDimensionHeadBytes = 64 * 1024;

}  // namespace vantoracore
