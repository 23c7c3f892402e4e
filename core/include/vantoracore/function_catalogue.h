#pragma once
// The built-in functions of the formula language, as the formula builder lists them and the formula
// compiler checks and fills them.
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace vantoracore {

struct VNTFunction {
    QString name, category, description, return_type, help_url;
    // [name with "*" (repeatable, last) / "!" (required) markers, type text, description]; the type text
    // names one or more of Any, Integer, Decimal, Text, Boolean, DateTime.
    std::vector<std::array<QString, 3>> arr_param;
    // SQL the compiler fills with the compiled arguments:
    //   {N}            argument N                     {N|sql}  argument N, or the given SQL when left out
    //   {*}            the repeatable arguments, ", "  {*:pattern:sep}  each repeatable argument put at $
    //   {uN}           argument N as a date unit from the whitelist (a quoted text in the formula)
    //   [[agg]]        a column-wide aggregate: a scalar subquery over the frame (or a window over it)
    //   @op            the operator op of the language (+ - * / % ** == > < and or not), same rules
    QString sql_template;
};

// Catalogue order; categories exactly MATH, TEXT, STATISTICS, DATETIME, LOGIC; names upper case.
const std::vector<VNTFunction>& builtin_functions();
// Exact (upper-case) name; nullptr when there is no such built-in function.
const VNTFunction* find_builtin_function(const QString& name);

// What COL_STD and ZSCORE of an integer column write in place of [[stddev_samp({0})]]: the deviation from
// exact column-wide sums, rounded once (stddev_samp loses close values past 2^53).
const QString& exact_int_spread_template();
// The same over the frame's table (COL_STD; ZSCORE with %1 the shift of its sums), which the compiler and the
// formula audit both read.
const QString& exact_int_std_over_table_template();
const QString& exact_int_zscore_over_table_template();

// Units accepted by DATE_DIFF and DATE_ADD (lower case; the formula may write them in any case).
const QStringList& date_units();

}  // namespace vantoracore
