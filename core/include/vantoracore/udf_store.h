#pragma once
// User-defined functions: the store <home>/udf/udfs.json (lower-case names -> code, written atomically
// under a lock file), their validation and test runs, and their row-by-row application to argument
// columns. The code itself only ever runs in the python runner's child process.
#include "vantoracore/dataframe.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace vantoracore {

// Shown when the configured interpreter is missing or lacks pandas.
inline const QString UDF_NEEDS_PYTHON_MSG = QStringLiteral("Python 3 with pandas is needed for user-defined functions");

namespace udf_store {

QString path();  // <home>/udf/udfs.json
// The stored code, found by the name in any case ("udf_my_sine", "UDF_MY_SINE"); "" when none is stored
// or the store cannot be read (logged).
QString get_udf_code(const QString& name);
// Adds or replaces; the key is the lower-case name, which must read udf_<letters, digits, _>.
// Throws CoreError: ValueError (bad name, unreadable store, which is then left untouched), OSError,
// TimeoutError (lock not taken in 3 s).
void save_udf(const QString& name, const QString& code);
// true when a stored UDF of that name was removed; false when there was none or the store failed (logged).
bool delete_udf(const QString& name);
// Every stored UDF as (lower-case name, code), sorted by name; empty when the store cannot be read (logged).
std::vector<std::pair<QString, QString>> all_udfs();

}  // namespace udf_store

// "" when `code` is one acceptable user-defined function, else the reason, e.g.
// "SyntaxError: invalid syntax (<string>, line 3)" or "Import of os is not allowed; ... (<string>, line 2)".
// Checked in a child without pandas within python__udf_timeout_sec; without a usable interpreter the
// text is UDF_NEEDS_PYTHON_MSG. Throws CoreError when the check itself fails (TimeoutError on time-out).
QString validate_udf(const QString& code);

struct UdfTestResult {
    QString result;  // Python's str() of the test expression's value
    QString error;   // "" on success, else "ZeroDivisionError: division by zero (<string>, line 9)"
    bool error_in_test_expression = false;  // the expression (or the UDF it called) failed, not the code
};
// Runs `code` in a fresh namespace that already holds the registered UDFs, then evaluates
// `test_expression` there (python__udf_timeout_sec). Never throws.
UdfTestResult test_udf(const QString& code, const QString& test_expression);

// Applies the UDF `udf_name` (defined by `udf_codes`) row by row to the columns of `args`, in column
// order, and returns its results as a one-column frame named `result_column`, row for row. Nulls reach the
// UDF as None (NaN in float columns). Throws PythonError for a failure of the code, TimeoutError,
// InterruptedError, CoreError otherwise. timeout 0 = python__code_timeout_sec.
DataFrame apply_udf_column(const DataFrame& args, const QStringList& udf_codes, const QString& udf_name,
                           const QString& result_column, std::function<bool()> interrupted = {},
                           std::chrono::seconds timeout = std::chrono::seconds(0));

}  // namespace vantoracore
