#pragma once
// The spreadsheet round trip: data-preparation ("DP") command texts, and what a workbook import yields.
//
// DP command text, one command per line ("#" starts a comment line, blank lines are skipped). Names are
// written "…" with " doubled; values are filter literals ('text', "text", 12, -1.5, True, False, BLANK):
//   DELETE_COLUMNS "a", "b"
//   RENAME_COLUMN "old" TO "new"
//   UPDATE_VALUES "col" 'old' TO 'new'        (more pairs after commas change every cell at once: a swap works)
//   FILTER col[price] > 10 and col[city] == ['Oslo', 'Rome']
//   SORT "a" ASC, "b" DESC
//   FORMULA "total" = ROUND(col[price] * col[qty], 2)
//   CHANGE_TYPE "col" TO Integer            (Text, Integer, Decimal, Date Time, Boolean)
// Only these declarative kinds exist: no command ever yields a code, SQL or user-defined-function step.
#include "vantoracore/op_result.h"
#include "vantoracore/step.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vantoracore {

// What WorksheetManager::import_from_xl found in an edited workbook.
struct XlImport {
    QString dp_content;      // DP command text; empty (never absent) when nothing became a command
    QString dp_err_warning;  // one warning per line; empty when there were none
    OPResult op_result;
};

// The steps of a DP command text, in order, and one "Line 3: <reason>" line per refused line.
struct DpParse {
    std::vector<Step> steps;
    QString errors;
};

namespace xl {

// Names used in workbooks prepared for the round trip.
inline const QString DATA_SHEET = QStringLiteral("Data");
inline const QString META_SHEET = QStringLiteral("_vnt_meta");
inline const QString ORIG_SHEET = QStringLiteral("_vnt_orig");
inline const QString ROW_KEY = QStringLiteral("_vnt_row");
inline const QString COL_ID_PREFIX = QStringLiteral("_vnt_col_");

// The rows of a sheet: 1,048,576, one of them the header.
inline constexpr qint64 MAX_SHEET_DATA_ROWS = 1048575;

// The DP command for one step; nullopt for kinds that have none (code, SQL, joins, …) and for values a
// command line cannot hold (line breaks in a name or literal, a non-finite number).
std::optional<QString> dp_command_for_step(const Step& step);

// One command per line (each ending in "\n"). Steps without a command are left out; their 0-based
// positions go to `skipped` when given.
QString dp_text_from_steps(const std::vector<Step>& steps, std::vector<int>* skipped = nullptr);

// A DP value literal for a parameter value: BLANK for null, True/False, digits, Python float text, 'text'.
// nullopt for a value no literal holds.
std::optional<QString> dp_literal(const QVariant& value);

// A DP name: "…" with " doubled.
QString dp_name(const QString& name);

}  // namespace xl

}  // namespace vantoracore
