#pragma once
// The formula builder's service: the function catalogue with the user's own functions, one-row
// evaluation of a formula, samples, running one step, and the store of user-defined functions.
#include "vantoracore/dataframe.h"
#include "vantoracore/function_catalogue.h"
#include "vantoracore/step.h"
#include "vantoracore/udf_store.h"
#include "vantoracore/value.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace vantoracore {

class DataPrepC {  // one per dialog (one thread at a time); the static members are synchronised
public:
    DataPrepC();

    std::vector<VNTFunction> arr_f;    // the built-in catalogue, in its order
    std::vector<VNTFunction> arr_udf;  // the stored user-defined functions (category "UDF", upper-case names);
                                       // ones deleted since the last population stay, as "DELETED"
    // Reloads arr_udf from the store.
    void populate_arr_udf_related();

    // The formula's value on row `row_no` (the frame's row position). Column-wide functions see every
    // row; a user-defined function runs in the python runner with that row's arguments only, defined by
    // the codes in `arr_used_udf`. Throws CoreError (what() = "Type: message"): IndexError for a row out
    // of range, SyntaxError/KeyError/TypeError from the formula, the function's own error.
    // strict_numeric: a division by zero or an invalid numeric operation on that row throws
    // ZeroDivisionError or ValueError instead of giving a missing value (the step engine never asks it).
    Value instant_eval(const QString& text, const DataFrame& df, qint64 row_no, const QStringList& arr_used_udf,
                       bool strict_numeric = false);

    // ALL | TOP | BOTTOM | RANDOM (any case); ValueError for a size below 1 or another method.
    DataFrame sample(const DataFrame& df, const QString& sampling_method, std::optional<qint64> sample_size);

    // Runs one step locally; throws CoreError with the step's error text. `console` gets what code printed.
    // `interrupted`, polled while the step runs, stops it (a python child is killed): InterruptedError.
    DataFrame run_step(const DataFrame& df, const Step& step, QString* console = nullptr,
                       std::function<bool()> interrupted = {});

    // "UDF_[A-Za-z0-9_]+\(", case-insensitive.
    static const QRegularExpression UDF_FORMULA_REGEX;

    static QString get_udf_code(const QString& name);     // any case; "" when none
    static QString validate_udf(const QString& code);     // "" when acceptable, else the reason
    static void save_udf(const QString& name, const QString& code);
    static bool delete_udf(const QString& name);
    // Runs the code in a fresh namespace holding the registered UDFs, then evaluates the test expression.
    static UdfTestResult test_udf(const QString& code, const QString& test_expression);

private:
    Value eval_row(const QString& text, const DataFrame& df, qint64 row_no, const QStringList& arr_used_udf,
                   bool strict_numeric);
};

}  // namespace vantoracore
