#pragma once
// Helpers shared by the workbook writer and the round-trip reader.
#include <QString>
#include <QtGlobal>
#include <cmath>

namespace vantoracore::xl::detail {

// Excel's 1900 date system: day 25569 is 1970-01-01; serials below 61 fall before the leap-year quirk
// and are written as text instead.
inline constexpr double EXCEL_EPOCH_DAYS = 25569.0;
inline constexpr double MICROS_PER_DAY = 86400.0 * 1e6;
inline constexpr double MIN_DATE_SERIAL = 61.0;

inline double micros_to_serial(qint64 micros) { return static_cast<double>(micros) / MICROS_PER_DAY + EXCEL_EPOCH_DAYS; }

// Rounded to the millisecond: a serial day number carries no finer time.
inline qint64 serial_to_micros(double serial) {
    const double ms = std::round((serial - EXCEL_EPOCH_DAYS) * 86400000.0);
    return static_cast<qint64>(ms) * 1000;
}

// Integers beyond 2^53 do not survive a spreadsheet number: they are written as text.
inline constexpr double MAX_EXACT_INT = 9007199254740992.0;

// A spreadsheet cell holds at most this many characters.
inline constexpr int MAX_CELL_CHARS = 32767;

}  // namespace vantoracore::xl::detail
