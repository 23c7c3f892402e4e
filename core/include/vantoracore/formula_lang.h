#pragma once
// The formula language: the filter language (filter_lang.h) plus calls of the catalogue's functions
// (function_catalogue.h) and of user-defined functions, e.g.  ROUND(col[price] * col[qty], 2).
// Built-in names are upper case; UDF_... names are case-insensitive. "+" on texts concatenates.
#include "vantoracore/errors.h"
#include "vantoracore/filter_lang.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vantoracore {

struct FormulaOptions {
    // The frame's table (DataFrame::table_ref()). Column-wide functions (COL_*, ZSCORE) become scalar
    // subqueries over it, so they see every row even when the caller selects one (instant_eval).
    // Empty: they become window aggregates over the selected rows (OVER ()).
    QString table_ref;
    // Lower-case names of the registered user-defined functions; a call of another UDF_ name is then
    // a SyntaxError. Unset: any UDF_ name is accepted (the runner reports an unknown one).
    std::optional<QStringList> udf_names;
    // One-row tests: a zero divisor (/, //, %), a function argument outside its domain (SQRT, LN, LOG,
    // ...) or a NaN result raises instead of giving a missing value. The query then fails with an engine
    // error that strict_numeric_error() turns back into ZeroDivisionError or ValueError.
    bool strict_numeric = false;
    // Each column-wide value (an aggregate over table_ref) is left as a mark in the SQL, listed in
    // CompiledFormula::column_values, for the caller to make once and write in as a constant: a view and the
    // written table then do not make them again. Needs table_ref; a formula holding the mark's text is
    // compiled as without it.
    bool column_values_apart = false;
};

// The text that starts a column-wide value's mark.
inline constexpr const char* kColumnValueMark = "__vnt_column_value_";

// A column-wide value made apart: `value` is an aggregate over the frame's table (its parameters its own).
struct ColumnValue {
    QString mark;  // in CompiledFormula::sql (and the whole sums' SQL), replaced by the value
    SqlExpr value;
    // An exact spread of integers: "std" (COL_STD) or "state" (ZSCORE's sums), else empty. `value` makes it by
    // the 128-bit aggregate, which serves any values; the caller may take a faster road from the range of
    // `spread_of` (int_spread_road). A "state" is of x - shift: `shift_mark` stands for that HUGEINT constant
    // in the SQL ("0" unless the road shifts).
    QString spread;
    SqlExpr spread_of;
    QString shift_mark;
};

// A user-defined function call taken out of the SQL: the caller evaluates `args` (SQL over the same
// frame), runs the function in the python runner and provides its result as a column named
// `placeholder`, which the formula's SQL refers to as sql::ident(placeholder). Calls are listed inner
// first: an argument may refer to the placeholder of an earlier call.
struct LiftedUdfCall {
    QString name;         // lower case, e.g. "udf_my_sine"
    QString placeholder;  // column name, e.g. "__vnt_udf_0"; never one of the schema's names
    std::vector<SqlExpr> args;
};

// An integer sum the formula casts to BIGINT (COL_SUM, SUM): its exact total (HUGEINT, the same parameters as
// in the formula) and the words the step gives when that total leaves BIGINT, which fails the cast.
struct WholeSum {
    SqlExpr total;
    QString words;  // "COL_SUM of bytes is past the range of whole numbers (about ±9.22e18)"
};

struct CompiledFormula {
    QString sql;  // a value expression; float results have NaN mapped to NULL
    std::vector<Value> params;
    std::vector<LiftedUdfCall> lifted_udf_calls;
    std::vector<WholeSum> whole_sums;  // inner first
    std::vector<ColumnValue> column_values;  // with FormulaOptions::column_values_apart
    // pandas dtype the result will have: "int64", "float64", "bool", "object", "datetime64[ns]",
    // "datetime64[ns, UTC]", "timedelta64[ns]"; empty when it depends on a UDF's result.
    QString dtype_hint;
};

// Throws CoreError: SyntaxError ("Unknown name 'abc' at 5", "Unknown function 'sqrt' at 0",
// "Missing value for parameter name"), KeyError "Column not found: <name>", TypeError (argument count
// and types, comparisons).
// The error a strict-mode check raised, read from the engine's error text; none for any other text.
std::optional<CoreError> strict_numeric_error(const QString& engine_message);

CompiledFormula compile_formula(const QString& text, const LangSchema& schema, const FormulaOptions& options = {});

// True when the engine's error text is a cast of an integer past BIGINT failing, as a WholeSum's does.
bool is_whole_sum_cast_failure(const QString& engine_message);

}  // namespace vantoracore
