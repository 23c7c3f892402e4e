// The step engine on real DuckDB frames: one table of (input, step, expected frame or exact error)
// per kind, with names holding '"', ']', ';' and unicode; empty frames, all-null columns, type changes,
// joins and their row order, group-by codes against stored pandas results, stable sorts, interruption,
// custom code and user-defined functions in the python runner, and DataPrepC.
#include "frame_dump.h"
#include "frame_sql.h"
#include "test_common.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/data_prep.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <functional>

using namespace vantoracore;

namespace {

using vnt_test::frame_sql;

// Four rows, names with '"', ']', ';' and unicode, nulls in every column but id.
DataFrame base() {
    // The static local runs the query on the first call and hands the same frame to later callers.
    // nothing_to_sort_is_a_success relies on this when it compares table names across two calls,
    // and so does the row data that many expected dumps spell out.
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (VALUES (1::BIGINT, 'x', 1.5::DOUBLE, true, 'p-q'), (2, 'y', NULL, false, 'r-s-t'),"
        " (3, NULL, 2.5, NULL, NULL), (4, 'x', -1.0, true, 'u')) t(id, \"a\"\"b\", \"c]d\", \"e;f\", \"ü名\")"));
    return df;
}

// Names holding argument markers ("%1"), and integers whose products and sums leave BIGINT's range.
DataFrame marked() {
    // A name with "%1" in it breaks code that puts names into text with chained QString::arg
    // calls, as a later arg would replace the marker inside the name. The value column has one
    // null, so averages and sums over a marked name meet a blank too.
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (VALUES (1::BIGINT, 2.0::DOUBLE), (2, NULL), (3, 4.0)) t(\"p %1\", \"growth %1\")"));
    return df;
}
// 4611686018427387904 is 2^62, so w + w on the first row is 2^63, one more than int64 can hold.
// Group a sums w to 2^63 + 1 and multiplies v to 1e24, while row b (3, -2) stays in range and
// shows what happens beside an overflow.
DataFrame huge() {
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (VALUES ('a', 100000000::BIGINT, 4611686018427387904::BIGINT), ('a', 100000000, 4611686018427387904),"
        " ('a', 100000000, 1), ('b', 3, -2)) t(k, v, w)"));
    return df;
}

// A float column holding both infinities and a blank.
DataFrame opposite_infinities() {
    // Adding inf and -inf gives NaN, so this column has no mean or deviation, yet its maximum is
    // still inf. The null in row 2 is the cell that the missing-value steps try to fill, and n is
    // a plain integer column that must come through untouched.
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (VALUES (1::BIGINT, 'inf'::DOUBLE), (2, NULL), (3, '-inf'::DOUBLE), (4, 2.0)) t(n, x)"));
    return df;
}

// Group keys named like the aggregates' generated names, exactly and in another case.
DataFrame named_like_sums() {
    // Grouping by x_sum puts x values 10 and 7 in group 2 and 5 in group 1. A_sum differs from the
    // generated name a_sum by case alone, which matters because DuckDB matches column names
    // without regard to case.
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (VALUES (2::BIGINT, 10::BIGINT, 2::BIGINT, 1::BIGINT), (1, 5, 1, 9), (2, 7, 2, 3)) t(x_sum, x, \"A_sum\", a)"));
    return df;
}
// Integer totals near and past int64's edges: 3^39 fits (past 2^53), 3^45 does not; sums one past 2^63
// whose float sum rounds otherwise, and exactly 2^63 - 1 and -2^63.
DataFrame edges() {
    // The p_ groups aim at products and the s_ groups at sums. s_past totals 2^63 + 2049, whose
    // nearest double is 2^63 + 2048; a running float sum would round 2^63 + 1025 up to 2^63 + 2048
    // and, adding 1024, end on 2^63 + 4096. s_near totals 9007199254740994, where floats from the
    // start would lose the odd 1 and give 9007199254740992. p_zero has a zero among 40 factors
    // whose own product passes the float range, so a naive float product would become inf times 0,
    // a NaN.
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (SELECT 'p39' AS k, 3::BIGINT AS v FROM range(39) UNION ALL SELECT 'p45', 3 FROM range(45)"
        " UNION ALL SELECT 'p_inf', -1000000000 FROM range(40) UNION ALL SELECT 'p_neg', -1000000000 FROM range(41)"
        " UNION ALL SELECT 'p_zero', 1000000000 FROM range(40) UNION ALL SELECT 'p_zero', 0"
        // Spread over DuckDB's threads, so the partial products meet (3^39 again, times (-1)^400000).
        " UNION ALL SELECT 'p_spread', CASE WHEN i < 39 THEN 3 ELSE -1 END FROM range(400039) r(i)"
        " UNION ALL SELECT * FROM (VALUES ('s_past', 4611686018427387904::BIGINT), ('s_past', 4611686018427387904), ('s_past', 1025),"
        " ('s_past', 1024), ('s_near', 9007199254740993), ('s_near', 1), ('s_max', 4611686018427387904), ('s_max', 4611686018427387903),"
        " ('s_min', -4611686018427387904), ('s_min', -4611686018427387904)) t(k, v))"));
    return df;
}

// A date-time column with a blank.
DataFrame stamps() {
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (VALUES (1::BIGINT, TIMESTAMP '2024-01-05 10:30:00'), (2, NULL)) t(id, t)"));
    return df;
}

// Every group's product and sum stays inside int64 here: 3^39 for p39, 2^63 - 1 for edge and -2^63
// for low. It is the counterpart of edges(), where some groups leave the range, so the two
// together pin where the result type switches from int64 to float64.
DataFrame fits() {
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (SELECT 'p39' AS k, 3::BIGINT AS v, 0::BIGINT AS w FROM range(39) UNION ALL SELECT * FROM (VALUES"
        " ('edge', 1::BIGINT, 4611686018427387904::BIGINT), ('edge', 1, 4611686018427387903), ('low', 1, -4611686018427387904),"
        " ('low', 1, -4611686018427387904)) t(k, v, w))"));
    return df;
}

// Keys 0.0 and -0.0 (one group), each first in one column.
DataFrame signed_zeros() {
    // Column m holds -0.0 first and column p holds 0.0 first, with the same v beside both.
    // Grouping by one or the other must give the same totals but a differently signed key, 7 in
    // each case for the zero group (1 + 2 + 4).
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (VALUES (-0.0::DOUBLE, 0.0::DOUBLE, 1::BIGINT), (0.0, -0.0::DOUBLE, 2), (1.5, 1.5, 3), (0.0, 0.0, 4)) t(m, p, v)"));
    return df;
}

// A float key's group (-0.0 first) whose integer sum leaves int64.
DataFrame signed_zeros_past_int64() {
    // The zero group sums to 2^62 + 2^62 + 1, which is 2^63 + 1, so the sum column has to become
    // float. That takes the group-by down its path for totals past int64, where the key must still
    // be shown as its first row has it.
    static const DataFrame df = frame_sql(QStringLiteral(
        "SELECT * FROM (VALUES (-0.0::DOUBLE, 4611686018427387904::BIGINT), (1.5, 3), (0.0, 4611686018427387904), (0.0, 1)) t(m, v)"));
    return df;
}

using vnt_test::dump;

// Shortens the calls below. Tests that need an interrupted callback or a set of open join frames
// pass their own StepContext; the others run with a default one.
StepOutcome apply(const DataFrame& in, const Step& s, const StepContext& ctx = {}) { return StepEngine::apply(in, s, ctx); }

Step step(StepType t, Step::Params p = {}) { return Step(t, std::move(p)); }

// The parameter type turns a braced list of names into a QStringList before it is wrapped, so
// list({}) gives a variant holding an empty list and not an invalid variant. Steps such as
// HANDLE_MISSING take an empty list to mean all columns.
QVariant list(const QStringList& l) { return QVariant(l); }

// Builds the dictionary parameters, either old name to new name or column to a list of aggregation
// codes. Callers still have to wrap the result with QVariant::fromValue to store it as a step
// parameter.
VariantOrderedMap omap(std::initializer_list<std::pair<QString, QVariant>> kv) {
    VariantOrderedMap m;
    for (const auto& [k, v] : kv) m.insert(k, v);
    return m;
}

// One row of the table that kinds() runs. The frame and the step are kept as functions, so filling
// the table runs no SQL and builds no step; that happens when the row itself is run. A row sets
// either expected or error, and a non-empty error decides which branch kinds() checks.
struct Case {
    // Becomes the Qt data tag of the row, so it shows in the test output and can be given on the
    // command line to run that one case.
    const char* name;
    std::function<DataFrame()> input;
    std::function<Step()> make;
    QString expected;  // dump, or "" when an error is expected
    QString error;     // exact user error text
};

// The dump header of base(), for cases that leave its columns and their types alone or append to
// them. The column e;f reads object and not bool because it has a missing value. A case that
// changes a type, a name or the set of columns writes its header out in full.
const QString B_HEAD = QStringLiteral("id:int64 | a\"b:object | c]d:float64 | e;f:object | ü名:object");

// kinds_data hands over positions in this vector and kinds() looks them up again, so both must see
// the same table; the static local ensures that. In the formula texts a "]" inside a column name
// is doubled: col[c]]d] reads the column c]d.
const std::vector<Case>& cases() {
    static const std::vector<Case> v = {
        {"delete", base, [] { return step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, list({"a\"b", "e;f"})}}); },
         "id:int64 | c]d:float64 | ü名:object\n1 | 1.5 | p-q\n2 | NA | r-s-t\n3 | 2.5 | NA\n4 | -1.0 | u", {}},
        {"delete unknown", base, [] { return step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, list({"nope"})}}); }, {},
         "Column not found: nope"},
        {"rename", base,
         [] { return step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "c]d"}, {StepParam::TO_COLUMN_NAME, "x;\"y"}}); },
         "id:int64 | a\"b:object | x;\"y:float64 | e;f:object | ü名:object\n1 | x | 1.5 | True | p-q\n2 | y | NA | False | r-s-t\n"
         "3 | NA | 2.5 | NA | NA\n4 | x | -1.0 | True | u",
         {}},
        {"rename swap", base,
         [] {
             // The two names trade places, so the renames must take effect together. Done one
             // after the other, id would first become a"b while a column of that name is still
             // there.
             return step(StepType::RENAME_COLUMNS,
                         {{StepParam::COLUMNS_DICT, QVariant::fromValue(omap({{"id", "a\"b"}, {"a\"b", "id"}}))}});
         },
         "a\"b:int64 | id:object | c]d:float64 | e;f:object | ü名:object\n1 | x | 1.5 | True | p-q\n2 | y | NA | False | r-s-t\n"
         "3 | NA | 2.5 | NA | NA\n4 | x | -1.0 | True | u",
         {}},
        {"rename duplicate targets", base,
         [] { return step(StepType::RENAME_COLUMNS, {{StepParam::COLUMNS_DICT, QVariant::fromValue(omap({{"id", "Z"}, {"ü名", "z"}}))}}); },
         {}, "Two columns cannot both be renamed to z"},
        {"rename onto kept column", base,
         [] { return step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "id"}, {StepParam::TO_COLUMN_NAME, "E;F"}}); }, {},
         "Column e;f already exists"},
        {"rename blank", base,
         [] { return step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "id"}, {StepParam::TO_COLUMN_NAME, "  "}}); }, {},
         "The new name of column id is blank"},
        {"filter", base, [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[c]]d] > 0"}}); },
         B_HEAD + "\n1 | x | 1.5 | True | p-q\n3 | NA | 2.5 | NA | NA", {}},
        {"filter text with quote", base,
         [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[a\"b] == 'y' or col[ü名] == 'x\\'; DROP'"}}); },
         B_HEAD + "\n2 | y | NA | False | r-s-t", {}},
        {"filter unknown column", base, [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[nope] > 1"}}); },
         {}, "Column not found: nope"},
        // An int64 result past its range is the step's refusal in words, not a failed query.
        {"filter of a sum past int64", huge, [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[w] + col[w] > 0"}}); },
         {}, "Filter failed: a result is past the range its kind can hold"},
        // Past the range on a row the other side of AND / OR decides, or beside a constant DuckDB would move across
        // the comparison (w * 2 < 0 as w < 0), is refused all the same, as the exported code does.
        {"filter of a sum past int64 beside and", huge,
         [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[k] == 'b' and col[w] + col[w] > 0"}}); }, {},
         "Filter failed: a result is past the range its kind can hold"},
        {"filter of a product past int64 beside or", huge,
         [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[k] == 'a' or col[w] * col[v] < 0"}}); }, {},
         "Filter failed: a result is past the range its kind can hold"},
        {"filter of a product by a number past int64", huge,
         [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[w] * 2 < 0"}}); }, {},
         "Filter failed: a result is past the range its kind can hold"},
        {"filter of a sum with a number past int64", huge,
         [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[w] + 9223372036854775807 > 0"}}); }, {},
         "Filter failed: a result is past the range its kind can hold"},
        {"filter of a sum past int64 beside and, int arithmetic on both sides", huge,
         [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[v] * -1 > 0 and col[w] + col[w] > 0"}}); }, {},
         "Filter failed: a result is past the range its kind can hold"},
        {"filter of a sum past int64 beside or, int arithmetic on both sides", huge,
         [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[v] - 1 > -5 or col[w] + col[w] > 0"}}); }, {},
         "Filter failed: a result is past the range its kind can hold"},
        {"formula of a negation past int64 beside and", huge,
         [] {
             // On the rows of group a, col[w] * -2 is -2^63 and still fits int64; ABS of it is
             // 2^63 and does not. The left side is false on those rows because v is 100000000, yet
             // the step must still refuse.
             return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "p"}, {StepParam::FORMULA_EXPRESSION, "col[v] < 5 and ABS(col[w] * -2) > 0"}});
         },
         {}, "Formula failed: a result is past the range its kind can hold"},
        {"filter of int arithmetic within the range beside and", huge,
         [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[k] == 'b' or col[v] * 3 + col[w] < 0"}}); },
         "k:object | v:int64 | w:int64\nb | 3 | -2", {}},
        {"filter of a number moved across a comparison, in range", huge,
         [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[v] * 2 - 1 == 5"}}); },
         "k:object | v:int64 | w:int64\nb | 3 | -2", {}},
        // A float column holding an infinite value has no deviation: a blank, as pandas gives, not a refusal.
        {"formula of the deviation of a float column holding inf", opposite_infinities,
         [] { return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "p"}, {StepParam::FORMULA_EXPRESSION, "COL_STD(col[x]) * col[n]"}}); },
         "n:int64 | x:float64 | p:float64\n1 | inf | NA\n2 | NA | NA\n3 | -inf | NA\n4 | 2.0 | NA", {}},
        {"formula of z-scores of a float column holding inf", opposite_infinities,
         [] { return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "p"}, {StepParam::FORMULA_EXPRESSION, "ZSCORE(col[x])"}}); },
         "n:int64 | x:float64 | p:float64\n1 | inf | NA\n2 | NA | NA\n3 | -inf | NA\n4 | 2.0 | NA", {}},
        {"formula of the deviation of a finite float column", base,
         [] { return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "p"}, {StepParam::FORMULA_EXPRESSION, "COL_STD(col[c]]d])"}}); },
         B_HEAD + " | p:float64\n1 | x | 1.5 | True | p-q | 1.8027756377319946\n2 | y | NA | False | r-s-t | 1.8027756377319946\n"
                  "3 | NA | 2.5 | NA | NA | 1.8027756377319946\n4 | x | -1.0 | True | u | 1.8027756377319946", {}},
        {"formula of a product past int64", huge,
         [] { return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "p"}, {StepParam::FORMULA_EXPRESSION, "col[w] * 4"}}); }, {},
         "Formula failed: a result is past the range its kind can hold"},
        {"filter unknown name", base, [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[id] > abc"}}); }, {},
         "Unknown name 'abc' at 10. Columns are written col[<column>], for example col[abc]."},
        {"sort desc nulls last", base,
         [] {
             // Descending order gives y, then the two x rows, then the missing value at the end.
             // Rows 1 and 4 tie on x and keep the order they had in the input.
             return step(StepType::SORT, {{StepParam::COLUMN_LIST, list({"a\"b"})}, {StepParam::ASCENDING_LIST, QVariantList{false}}});
         },
         B_HEAD + "\n2 | y | NA | False | r-s-t\n1 | x | 1.5 | True | p-q\n4 | x | -1.0 | True | u\n3 | NA | 2.5 | NA | NA", {}},
        {"sort mismatched flags ascending", base,
         [] {
             // Two columns but one flag: the flags are dropped and both columns sort ascending.
             // False comes before True, id settles the tie between rows 1 and 4, and the missing
             // value goes last. Had the flag been applied to e;f, the True rows would have come
             // first.
             return step(StepType::SORT,
                         {{StepParam::COLUMN_LIST, list({"e;f", "id"})}, {StepParam::ASCENDING_LIST, QVariantList{false}}});
         },
         B_HEAD + "\n2 | y | NA | False | r-s-t\n1 | x | 1.5 | True | p-q\n4 | x | -1.0 | True | u\n3 | NA | 2.5 | NA | NA", {}},
        {"one-hot", base, [] { return step(StepType::ONE_HOT, {{StepParam::COLUMN_NAME, "a\"b"}, {StepParam::COLUMN_PREFIX, ""}}); },
         "id:int64 | c]d:float64 | e;f:object | ü名:object | a\"b_x:uint8 | a\"b_y:uint8\n1 | 1.5 | True | p-q | 1 | 0\n"
         "2 | NA | False | r-s-t | 0 | 1\n3 | 2.5 | NA | NA | 0 | 0\n4 | -1.0 | True | u | 1 | 0",
         {}},
        {"one-hot prefix on floats", base, [] { return step(StepType::ONE_HOT, {{StepParam::COLUMN_NAME, "c]d"}, {StepParam::COLUMN_PREFIX, "p"}}); },
         "id:int64 | a\"b:object | e;f:object | ü名:object | p_-1.0:uint8 | p_1.5:uint8 | p_2.5:uint8\n1 | x | True | p-q | 0 | 1 | 0\n"
         "2 | y | False | r-s-t | 0 | 0 | 0\n3 | NA | NA | NA | 0 | 0 | 1\n4 | x | True | u | 1 | 0 | 0",
         {}},
        {"categorical map", base,
         [] { return step(StepType::CATEGORICAL_MAP, {{StepParam::COLUMN_NAME, "a\"b"}, {StepParam::COLUMN_SUFFIX, "_code"}}); },
         B_HEAD + " | a\"b_code:int8\n1 | x | 1.5 | True | p-q | 0\n2 | y | NA | False | r-s-t | 1\n3 | NA | 2.5 | NA | NA | -1\n"
                  "4 | x | -1.0 | True | u | 0",
         {}},
        {"categorical map in place", base,
         [] { return step(StepType::CATEGORICAL_MAP, {{StepParam::COLUMN_NAME, "e;f"}, {StepParam::COLUMN_SUFFIX, ""}}); },
         "id:int64 | a\"b:object | c]d:float64 | e;f:int8 | ü名:object\n1 | x | 1.5 | 1 | p-q\n2 | y | NA | 0 | r-s-t\n"
         "3 | NA | 2.5 | -1 | NA\n4 | x | -1.0 | 1 | u",
         {}},
        {"split all", base,
         [] {
             // With -1 there is no limit on the splits. The longest value, r-s-t, decides that
             // three columns are made; p-q and u are filled up with missing values, and a missing
             // input is missing in every part.
             return step(StepType::SPLIT_COLUMN,
                         {{StepParam::COLUMN_NAME, "ü名"}, {StepParam::SPLIT_USING, "-"}, {StepParam::NUMBER_OF_SPLITS, -1}});
         },
         B_HEAD + " | ü名_1:object | ü名_2:object | ü名_3:object\n1 | x | 1.5 | True | p-q | p | q | NA\n"
                  "2 | y | NA | False | r-s-t | r | s | t\n3 | NA | 2.5 | NA | NA | NA | NA | NA\n4 | x | -1.0 | True | u | u | NA | NA",
         {}},
        {"split once", base,
         [] {
             // The number counts the cuts and not the parts: one cut gives two columns, and r-s-t
             // leaves s-t whole in the second.
             return step(StepType::SPLIT_COLUMN,
                         {{StepParam::COLUMN_NAME, "ü名"}, {StepParam::SPLIT_USING, "-"}, {StepParam::NUMBER_OF_SPLITS, 1}});
         },
         B_HEAD + " | ü名_1:object | ü名_2:object\n1 | x | 1.5 | True | p-q | p | q\n2 | y | NA | False | r-s-t | r | s-t\n"
                  "3 | NA | 2.5 | NA | NA | NA | NA\n4 | x | -1.0 | True | u | u | NA",
         {}},
        {"split empty delimiter", base,
         [] { return step(StepType::SPLIT_COLUMN, {{StepParam::COLUMN_NAME, "ü名"}, {StepParam::SPLIT_USING, ""}, {StepParam::NUMBER_OF_SPLITS, -1}}); },
         {}, "The split delimiter is empty"},
        {"update 007 into text", base,
         [] {
             // The target column is text, so the new value must go in as it is written. Read as a
             // number on the way, 007 would arrive as 7.
             return step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, "a\"b"}, {StepParam::OLD_VALUE, "x"}, {StepParam::NEW_VALUE, "007"}});
         },
         B_HEAD + "\n1 | 007 | 1.5 | True | p-q\n2 | y | NA | False | r-s-t\n3 | NA | 2.5 | NA | NA\n4 | 007 | -1.0 | True | u", {}},
        {"update misfit", base,
         [] { return step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, "id"}, {StepParam::OLD_VALUE, 2}, {StepParam::NEW_VALUE, 2.5}}); },
         {}, "Value '2.5' does not fit column id (int64)"},
        {"update missing to number", base,
         [] {
             // An invalid QVariant as the old value stands for a missing cell, so this fills the
             // blank of row 2 and touches no other row. The integer 0 fits a float column and is
             // shown as 0.0.
             return step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, "c]d"}, {StepParam::OLD_VALUE, QVariant()}, {StepParam::NEW_VALUE, 0}});
         },
         B_HEAD + "\n1 | x | 1.5 | True | p-q\n2 | y | 0.0 | False | r-s-t\n3 | NA | 2.5 | NA | NA\n4 | x | -1.0 | True | u", {}},
        {"update to missing widens", base,
         [] { return step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, "id"}, {StepParam::OLD_VALUE, 3}, {StepParam::NEW_VALUE, QVariant()}}); },
         "id:float64 | a\"b:object | c]d:float64 | e;f:object | ü名:object\n1.0 | x | 1.5 | True | p-q\n2.0 | y | NA | False | r-s-t\n"
         "NA | NA | 2.5 | NA | NA\n4.0 | x | -1.0 | True | u",
         {}},
        {"missing delete", base,
         [] {
             // An empty column list means every column is looked at. Row 2 lacks a value in c]d
             // alone and row 3 in four columns, and both go, so one blank is enough to drop a row.
             return step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "delete"}, {StepParam::COLUMN_LIST, list({})},
                                                    {StepParam::HANDLE_MISSING_CUSTOM_VALUE, QVariant()}});
         },
         B_HEAD + "\n1 | x | 1.5 | True | p-q\n4 | x | -1.0 | True | u", {}},
        {"missing average", base,
         [] {
             // The mean of 1.5, 2.5 and -1.0 is 1.0 and fills row 2. The text column a"b is listed
             // as well but has no average: its blank in row 3 stays, and the step still succeeds.
             return step(StepType::HANDLE_MISSING,
                         {{StepParam::HANDLE_MISSING_TECHNIQUE, "average"}, {StepParam::COLUMN_LIST, list({"c]d", "a\"b"})}});
         },
         B_HEAD + "\n1 | x | 1.5 | True | p-q\n2 | y | 1.0 | False | r-s-t\n3 | NA | 2.5 | NA | NA\n4 | x | -1.0 | True | u", {}},
        // A float column holding inf and -inf has no average: its blanks stay blanks (no NaN in the grid).
        {"missing average of inf and -inf", opposite_infinities,
         [] { return step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "average"}, {StepParam::COLUMN_LIST, list({"x"})}}); },
         "n:int64 | x:float64\n1 | inf\n2 | NA\n3 | -inf\n4 | 2.0", {}},
        {"missing maximum of inf and -inf", opposite_infinities,
         [] { return step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "maximum"}, {StepParam::COLUMN_LIST, list({})}}); },
         "n:int64 | x:float64\n1 | inf\n2 | inf\n3 | -inf\n4 | 2.0", {}},
        {"missing custom", base,
         [] {
             // Only the listed column is filled. Row 3 also has blanks in e;f and ü名, and row 2 in
             // c]d, and these must stay.
             return step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "custom"}, {StepParam::COLUMN_LIST, list({"a\"b"})},
                                                    {StepParam::HANDLE_MISSING_CUSTOM_VALUE, "z"}});
         },
         B_HEAD + "\n1 | x | 1.5 | True | p-q\n2 | y | NA | False | r-s-t\n3 | z | 2.5 | NA | NA\n4 | x | -1.0 | True | u", {}},
        {"missing custom misfit", base,
         [] {
             // A column that is named in the list must be able to hold the custom value, or the
             // step is refused. With an empty list such a column is passed over instead, as the
             // date-time case with infinity below shows.
             return step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "custom"}, {StepParam::COLUMN_LIST, list({"c]d"})},
                                                    {StepParam::HANDLE_MISSING_CUSTOM_VALUE, "abc"}});
         },
         {}, "Value 'abc' does not fit column c]d (float64)"},
        // DuckDB reads 'infinity' as a timestamp past any calendar: no value for a date-time column; 'epoch' is one.
        {"missing custom infinity into a date-time", stamps,
         [] {
             // Column t is listed by name, so the value that cannot be a date-time is an error,
             // with the column and its dtype in the message.
             return step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "custom"}, {StepParam::COLUMN_LIST, list({"t"})},
                                                    {StepParam::HANDLE_MISSING_CUSTOM_VALUE, "-infinity"}});
         },
         {}, "Value '-infinity' does not fit column t (datetime64[ns])"},
        {"missing custom infinity passes a date-time by", stamps,
         [] {
             // Same kind of value as in the case above, but with an empty list. The date-time
             // column cannot take it and keeps its blank, id has no blank to fill, and the step
             // succeeds with the frame unchanged.
             return step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "custom"}, {StepParam::COLUMN_LIST, list({})},
                                                    {StepParam::HANDLE_MISSING_CUSTOM_VALUE, "infinity"}});
         },
         "id:int64 | t:datetime64[ns]\n1 | 2024-01-05 10:30:00\n2 | NA", {}},
        {"update to infinity refused", stamps,
         [] {
             // UPDATE_VALUES names its one column, so there is nothing to pass over: a value that
             // does not fit is refused here as well, even when the cell to replace is a blank.
             return step(StepType::UPDATE_VALUES, {{StepParam::COLUMN_NAME, "t"}, {StepParam::OLD_VALUE, QVariant()}, {StepParam::NEW_VALUE, "infinity"}});
         },
         {}, "Value 'infinity' does not fit column t (datetime64[ns])"},
        {"missing custom epoch into a date-time", stamps,
         [] {
             // The word is turned into the timestamp 1970-01-01 00:00:00 before it fills the
             // blank, so the result holds a date-time and not the text.
             return step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "custom"}, {StepParam::COLUMN_LIST, list({"t"})},
                                                    {StepParam::HANDLE_MISSING_CUSTOM_VALUE, "epoch"}});
         },
         "id:int64 | t:datetime64[ns]\n1 | 2024-01-05 10:30:00\n2 | 1970-01-01 00:00:00", {}},
        {"missing polynomial", base,
         [] { return step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "polynomial"}, {StepParam::COLUMN_LIST, list({"c]d"})}}); },
         {}, "Ruzid Ivedur only step"},
        {"type float to text", base,
         [] { return step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "c]d"}, {StepParam::COLUMN_TYPE, "Text"}}); },
         "id:int64 | a\"b:object | c]d:object | e;f:object | ü名:object\n1 | x | 1.5 | True | p-q\n2 | y | NA | False | r-s-t\n"
         "3 | NA | 2.5 | NA | NA\n4 | x | -1.0 | True | u",
         {}},
        {"type bool to text", base,
         [] { return step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "e;f"}, {StepParam::COLUMN_TYPE, "Text"}}); },
         B_HEAD + "\n1 | x | 1.5 | True | p-q\n2 | y | NA | False | r-s-t\n3 | NA | 2.5 | NA | NA\n4 | x | -1.0 | True | u", {}},
        {"type int to decimal", base,
         [] { return step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "id"}, {StepParam::COLUMN_TYPE, "Decimal"}}); },
         "id:float64 | a\"b:object | c]d:float64 | e;f:object | ü名:object\n1.0 | x | 1.5 | True | p-q\n2.0 | y | NA | False | r-s-t\n"
         "3.0 | NA | 2.5 | NA | NA\n4.0 | x | -1.0 | True | u",
         {}},
        {"type text to integer refused", base,
         [] { return step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "a\"b"}, {StepParam::COLUMN_TYPE, "Integer"}}); }, {},
         "Cannot convert 3 values of column a\"b to Integer, e.g. 'x'"},
        {"formula new column", base,
         [] { return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "tot;\"]"}, {StepParam::FORMULA_EXPRESSION, "col[id] * 2"}}); },
         B_HEAD + " | tot;\"]:int64\n1 | x | 1.5 | True | p-q | 2\n2 | y | NA | False | r-s-t | 4\n3 | NA | 2.5 | NA | NA | 6\n"
                  "4 | x | -1.0 | True | u | 8",
         {}},
        {"formula replaces in place", base,
         [] { return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "c]d"}, {StepParam::FORMULA_EXPRESSION, "SQRT(col[c]]d])"}}); },
         B_HEAD + "\n1 | x | 1.224744871391589 | True | p-q\n2 | y | NA | False | r-s-t\n3 | NA | 1.5811388300841898 | NA | NA\n"
                  "4 | x | NA | True | u",
         {}},
        {"formula blank name", base,
         [] { return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, ""}, {StepParam::FORMULA_EXPRESSION, "1"}}); }, {},
         "The new column name is blank"},
        {"group by", base,
         [] {
             // The row with a missing key, id 3, belongs to no group and is left out. Group x adds
             // ids 1 and 4 to 5 with a count of 2.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"a\"b"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"id", list({"sum", "count"})}}))}});
         },
         "a\"b:object | id_sum:int64 | id_count:int64\nx | 5 | 2\ny | 2 | 1", {}},
        {"formula over a marked name", marked,
         [] { return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "q %2"}, {StepParam::FORMULA_EXPRESSION, "col[p %1] * 2"}}); },
         "p %1:int64 | growth %1:float64 | q %2:int64\n1 | 2.0 | 2\n2 | NA | 4\n3 | 4.0 | 6", {}},
        {"filter over a marked name", marked, [] { return step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[p %1] > 1"}}); },
         "p %1:int64 | growth %1:float64\n2 | NA\n3 | 4.0", {}},
        {"missing average over a marked name", marked,
         [] {
             // The blank gets the mean of 2.0 and 4.0, which is 3.0. The column name must reach
             // the query and the result with its "%1" intact.
             return step(StepType::HANDLE_MISSING,
                         {{StepParam::HANDLE_MISSING_TECHNIQUE, "average"}, {StepParam::COLUMN_LIST, list({"growth %1"})}});
         },
         "p %1:int64 | growth %1:float64\n1 | 2.0\n2 | 3.0\n3 | 4.0", {}},
        {"group by over a marked name", marked,
         [] {
             // Group 2 has just a missing value, and its sum is 0.0 and not missing, as pandas
             // gives it. The generated name growth %1_sum must keep the marker as well.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"p %1"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"growth %1", list({"sum"})}}))}});
         },
         "p %1:int64 | growth %1_sum:float64\n1 | 2.0\n2 | 0.0\n3 | 4.0", {}},
        // pandas gives a float past int64's range, not a wrapped integer.
        {"group by prod and sum past int64", huge,
         [] {
             // The type is settled per result column. Group a's product of v is 1e24, which makes
             // v_prod float for group b too (3.0), while v_sum stays int64 because 300000000 fits.
             // w_sum turns float on 2^63 + 1, and w_max, which cannot leave the range, stays
             // int64.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"k"})},
                                              {StepParam::GROUP_BY_AGG_DICT,
                                               QVariant::fromValue(omap({{"v", list({"prod", "sum", "mean"})}, {"w", list({"sum", "prod", "max"})}}))}});
         },
         "k:object | v_prod:float64 | v_sum:int64 | v_mean:float64 | w_sum:float64 | w_prod:float64 | w_max:int64\n"
         "a | 1e+24 | 300000000 | 100000000.0 | 9.223372036854776e+18 | 2.1267647932558654e+37 | 4611686018427387904\n"
         "b | 3.0 | 3 | 3.0 | -2.0 | -2.0 | -2",
         {}},
        // A key named like an aggregate keeps its name; the aggregate takes the first free "_<n>"; groups by the key.
        {"group by a key named like its sum", named_like_sums,
         [] {
             // The key x_sum stays as it is and the sum of x becomes x_sum_1. The totals 5 and 17
             // also show that the grouping uses the key column and not the aggregate of the same
             // name.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"x_sum"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"x", list({"sum"})}}))}});
         },
         "x_sum:int64 | x_sum_1:int64\n1 | 5\n2 | 17", {}},
        {"group by a key named like a sum in another case", named_like_sums,
         [] {
             // a_sum would clash with the key A_sum if case is ignored, so it becomes a_sum_1. The
             // count has no such rival and keeps a_count. Group 2 adds 1 and 3 to 4.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"A_sum"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"a", list({"sum", "count"})}}))}});
         },
         "A_sum:int64 | a_sum_1:int64 | a_count:int64\n1 | 9 | 1\n2 | 4 | 2", {}},
        {"group by keys named like a sum and its first free name", named_like_sums,
         [] {
             // Two keys at once: the sum of x gives way to the key x_sum, while A_sum and the
             // count of x clash with nothing. Both keys lead the result in the order in which the
             // step lists them.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"x_sum", "A_sum"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"x", list({"sum", "count"})}}))}});
         },
         "x_sum:int64 | A_sum:int64 | x_sum_1:int64 | x_count:int64\n1 | 1 | 5 | 1\n2 | 2 | 17 | 2", {}},
        // Exact while every group fits int64; past it each group's exact total correctly rounded.
        {"group by product past 2^53 and sums at int64's edges", fits,
         [] {
             // Both columns must come out as int64 with every digit. As a double,
             // 4052555153018976267 would lose its last digits, and 2^63 - 1 would round up to
             // 2^63.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"k"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"v", list({"prod"})}, {"w", list({"sum"})}}))}});
         },
         "k:object | v_prod:int64 | w_sum:int64\nedge | 1 | 9223372036854775807\nlow | 1 | -9223372036854775808\np39 | 4052555153018976267 | 0",
         {}},
        {"group by products and sums at int64's edges", edges,
         [] {
             // One group past int64 turns the whole column to float, so even p39, which fits by
             // itself, is given as a double, and its sum reads 117.0. Forty factors of -1e9 make
             // 1e360, past the double range, hence inf; the forty-first factor flips the sign.
             // p_spread adds 39 threes and 400000 times -1 to -399883.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"k"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"v", list({"prod", "sum"})}}))}});
         },
         "k:object | v_prod:float64 | v_sum:float64\n"
         "p39 | 4.052555153018976e+18 | 117.0\np45 | 2.9543127065508336e+21 | 135.0\n"
         "p_inf | inf | -40000000000.0\np_neg | -inf | -41000000000.0\np_spread | 4.052555153018976e+18 | -399883.0\n"
         "p_zero | 0.0 | 40000000000.0\n"
         "s_max | 2.1267647932558654e+37 | 9.223372036854776e+18\ns_min | 2.1267647932558654e+37 | -9.223372036854776e+18\n"
         "s_near | 9007199254740992.0 | 9007199254740994.0\ns_past | 2.2322523270013563e+43 | 9.223372036854778e+18",
         {}},
        // A float key's group is given as its first row holds it (pandas keeps the first seen).
        {"group by a key of -0.0 then 0.0", signed_zeros,
         [] {
             // The key reads -0.0 because row 1 holds it that way, although later rows of the
             // group hold 0.0. The three zero rows must also land in one group, adding up to 7.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"m"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"v", list({"sum"})}}))}});
         },
         "m:float64 | v_sum:int64\n-0.0 | 7\n1.5 | 3", {}},
        {"group by a key of 0.0 then -0.0, with mad", signed_zeros,
         [] {
             // The mean of 1, 2 and 4 is 7/3, and the distances 4/3, 1/3 and 5/3 average to 10/9,
             // the 1.111 shown. Asking for mad beside the sum must not change which zero stands
             // for the group.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"p"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"v", list({"sum", "mad"})}}))}});
         },
         "p:float64 | v_sum:int64 | v_mad:float64\n0.0 | 7 | 1.1111111111111112\n1.5 | 3 | 0.0", {}},
        {"group by a key of -0.0 then 0.0, sum past int64, with mad", signed_zeros_past_int64,
         [] {
             // The sum 2^63 + 1 makes v_sum float, while the maximum stays an exact int64. The key
             // must still come from the group's first row on this path, with mad computed in the
             // same step.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"m"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"v", list({"sum", "max", "mad"})}}))}});
         },
         "m:float64 | v_sum:float64 | v_max:int64 | v_mad:float64\n-0.0 | 9.223372036854776e+18 | 4611686018427387904 | 2.0496382304121725e+18\n"
         "1.5 | 3.0 | 3 | 0.0",
         {}},
        // DuckDB would store a sorted float column's -0.0 as 0.0; pandas keeps every value as it is.
        {"sort keeps the sign of zero", signed_zeros,
         [] { return step(StepType::SORT, {{StepParam::COLUMN_LIST, list({"m"})}}); },
         "m:float64 | p:float64 | v:int64\n-0.0 | 0.0 | 1\n0.0 | -0.0 | 2\n0.0 | 0.0 | 4\n1.5 | 1.5 | 3", {}},
        {"group by unknown code", base,
         [] {
             // A code outside the known aggregations fails the step as a user error that quotes
             // the code; no partial result is returned.
             return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"a\"b"})},
                                              {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"id", list({"foo"})}}))}});
         },
         {}, "Unknown aggregation 'foo'"},
        {"sql refused locally", base,
         [] { return step(StepType::NODE_RUN_SQL, {{StepParam::CODE_BLOCK, Step::encode_code("select 1")}, {StepParam::TABLE_NAME, "t"}}); },
         {}, "Ruzid Ivedur only step"},
        {"predict refused locally", base, [] { return step(StepType::NODE_PREDICT, {}); }, {}, "Ruzid Ivedur only step"},
        {"run on node refused locally", base,
         [] {
             // A filter is a step that runs locally in other cases of this table, so the refusal
             // here comes from the run_on_node flag alone. The flag is set on the finished step
             // because step() takes just a type and parameters.
             Step s = step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[id] > 1"}});
             s.run_on_node = true;
             return s;
         },
         {}, "Ruzid Ivedur only step"},
    };
    return v;
}

// Left and right frames of the joins, and the right one's registration.
DataFrame join_left() {
    // Key 2 appears twice here and twice on the right, so it makes four matched rows; 4 has no
    // partner on the right and 5 none on the left. That covers repeated matches and unmatched rows
    // from both sides with four rows each.
    static const DataFrame df = frame_sql(QStringLiteral("SELECT * FROM (VALUES (1::BIGINT, 'a'), (2, 'b'), (2, 'c'), (4, 'd')) t(k, v)"));
    return df;
}
DataFrame join_right() {
    // The keys stand in the order 2, 1, 2, 5 on purpose for the order checks: a right join has to
    // follow this order, and a left join must list x before z for key 2. Sorted keys would hide a
    // wrong row order.
    static const DataFrame df = frame_sql(QStringLiteral("SELECT * FROM (VALUES (2::BIGINT, 'x'), (1, 'y'), (2, 'z'), (5, 'q')) t(k, v)"));
    return df;
}

// Builds a join of join_left's key k with a right frame carried inside the step. Callers change
// single parameters afterwards by inserting the same key again, which replaces the value set here.
Step join_step(const QString& technique, bool summary, const QString& suffix = QStringLiteral("_right")) {
    Step s(StepType::JOIN);
    // The shared pointer is turned into a ConnConfPtr before it is wrapped. QVariant records the
    // exact type it is given, so wrapping a pointer to InMemoryConnConf would store a different
    // type from the one the other steps here put under CONN_CONF.
    s.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<InMemoryConnConf>(join_right(), "right-uuid"))));
    s.step_params.insert(StepParam::RIGHT_WS_UUID, "right-uuid");
    s.step_params.insert(StepParam::RIGHT_WS_NAME, "Right");
    // Compared with the lower-case word, so callers must pass "cross" exactly like that. A cross
    // join pairs every row with every row and has no key, hence the null key names below.
    const bool cross = technique == QLatin1String("cross");
    s.step_params.insert(StepParam::LEFT_KEY_COLUMN_NAME, cross ? QString() : QStringLiteral("k"));
    s.step_params.insert(StepParam::RIGHT_KEY_COLUMN_NAME, cross ? QString() : QStringLiteral("k"));
    s.step_params.insert(StepParam::JOIN_TECHNIQUE, technique);
    s.step_params.insert(StepParam::JOIN_SUFFIX_FOR_OVERLAP, suffix);
    // When true, the result ends with the _merge column that says whether a row came from both
    // sides or just one.
    s.step_params.insert(StepParam::JOIN_SUMMARY_COLUMN, summary);
    return s;
}

// Returns an empty object when the fixture cannot be opened. The QVERIFY family of macros returns
// without a value and so cannot be used in this function; the caller checks for an empty object
// instead.
QJsonObject expected_json() {
    QFile f(vnt_test::fixture("steps_expected.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Compares a frame with a stored pandas result: names, row count, and each cell (numbers within 1e-9).
void compare_with_pandas(const DataFrame& df, const QJsonObject& expected, const QString& label_column = {}) {
    // The QCOMPARE and QVERIFY2 macros here leave this helper on a mismatch but not the test that
    // called it. The failure is recorded, and the caller goes on with its next line.
    const QJsonArray cols = expected.value("columns").toArray();
    const QJsonArray rows = expected.value("rows").toArray();
    // Checked before the loop, which reads df.columns() at each expected position and would run
    // past the end of a narrower frame.
    QCOMPARE(df.column_count(), cols.size());
    for (int c = 0; c < cols.size(); ++c) {
        const QString name = cols[c].toString();
        // A stored column called index can be matched against another name by passing
        // label_column. Without one the stored names are compared as they are.
        QCOMPARE(df.columns()[c], name == QLatin1String("index") && !label_column.isEmpty() ? label_column : name);
    }
    QCOMPARE(df.row_count(), qint64(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const QJsonArray row = rows[r].toArray();
        for (int c = 0; c < cols.size(); ++c) {
            // The JSON type of the expected cell picks the check: null asks for a missing value, a
            // number for a close one, and the rest for the same text.
            const QJsonValue e = row[c];
            const QString where = QStringLiteral("row %1 column %2").arg(r).arg(cols[c].toString());
            if (e.isNull()) {
                QVERIFY2(df.is_null(r, c), qPrintable(where + " should be missing: " + df.value_text(r, c)));
            } else if (e.isDouble()) {
                QVERIFY2(!df.is_null(r, c), qPrintable(where + " is missing"));
                const double got = df.value(r, c).kind() == Value::Kind::Text ? df.value_text(r, c).toDouble() : df.value(r, c).as_double();
                // The tolerance is relative for large numbers and absolute below 1: an expected
                // 5000 may differ by 5e-6, an expected 0.2 by 1e-9. A NaN fails as well, since
                // every comparison with it is false.
                QVERIFY2(std::fabs(got - e.toDouble()) <= 1e-9 * std::max(1.0, std::fabs(e.toDouble())),
                         qPrintable(where + QStringLiteral(": %1 vs %2").arg(got).arg(e.toDouble())));
            } else {
                QCOMPARE(df.value_text(r, c), e.toString());
            }
        }
    }
}

}  // namespace

// Qt runs the slots in turn, and a slot whose name ends in _data supplies the rows for the slot it
// is named after. The frames built above are shared by many tests, so these depend on steps
// leaving their input alone, which kinds() checks for each of its cases.
class TestCoreSteps : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kinds_data() {
        QTest::addColumn<int>("index");
        // Only the position goes through the Qt data table. A Case holds std::function members,
        // and as a column type it would have to be known to Qt's meta-type system.
        for (size_t i = 0; i < cases().size(); ++i) QTest::newRow(cases()[i].name) << int(i);
    }

    // Runs one case and checks either the full dump of the result or the full error text, so a
    // changed column order, dtype or message shows up as a difference.
    void kinds() {
        QFETCH(int, index);
        const Case& c = cases()[size_t(index)];
        const DataFrame in = c.input();
        // Dumped before the step runs. A step that wrote into its input's table would change the
        // shared static frame for all later cases.
        const QString before = dump(in);
        const StepOutcome o = apply(in, c.make());
        if (!c.error.isEmpty()) {
            QVERIFY(!o.op_result.success);
            // user_error separates a message meant for the user from a failure inside the engine,
            // so a case with the right wording but the wrong kind of error fails too.
            QVERIFY(o.op_result.user_error);
            QCOMPARE(o.op_result.msg.value_or(QString()), c.error);
            // A failed step on its own gives back no frame at all, unlike apply_all, which returns
            // the last good one.
            QVERIFY(!o.df.is_valid());
        } else {
            QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
            QCOMPARE(dump(o.df), c.expected);
        }
        QCOMPARE(dump(in), before);  // frames are immutable
    }

    void nothing_to_sort_is_a_success() {
        // An empty column list is no error: the step reports success along with a message.
        const StepOutcome o = apply(base(), step(StepType::SORT, {{StepParam::COLUMN_LIST, list({})}, {StepParam::ASCENDING_LIST, QVariantList{}}}));
        QVERIFY(o.op_result.success);
        QCOMPARE(o.op_result.msg.value_or(QString()), QStringLiteral("Nothing to sort"));
        // Equal table names show that the input frame itself came back and no copy was made.
        QCOMPARE(o.df.table_name(), base().table_name());
    }

    void empty_frame() {
        // The false condition removes the row but leaves the three columns with their types, so
        // the steps get an empty frame that still has an integer, a text and a float column.
        const DataFrame empty = frame_sql(QStringLiteral("SELECT * FROM (VALUES (1::BIGINT, 'a', 1.0::DOUBLE)) t(id, s, f) WHERE false"));
        QCOMPARE(empty.row_count(), qint64(0));
        // The split step has to stay at position 3, since it is run again by its index after the
        // loop.
        const std::vector<Step> steps = {
            step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[id] > 1"}}),
            step(StepType::SORT, {{StepParam::COLUMN_LIST, list({"s"})}}),
            step(StepType::CATEGORICAL_MAP, {{StepParam::COLUMN_NAME, "s"}, {StepParam::COLUMN_SUFFIX, "_c"}}),
            step(StepType::SPLIT_COLUMN, {{StepParam::COLUMN_NAME, "s"}, {StepParam::SPLIT_USING, ","}, {StepParam::NUMBER_OF_SPLITS, -1}}),
            step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "s"}, {StepParam::COLUMN_TYPE, "Integer"}}),
            step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"s"})}, {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"f", list({"mean"})}}))}}),
            step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "g"}, {StepParam::FORMULA_EXPRESSION, "col[f] + COL_SUM(col[f])"}}),
            step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "average"}, {StepParam::COLUMN_LIST, list({})}}),
        };
        for (const Step& s : steps) {
            const StepOutcome o = apply(empty, s);
            // The step's friendly name is put in front of the message because all steps share one
            // test function and the failing one could not be told apart otherwise.
            QVERIFY2(o.op_result.success, qPrintable(s.get_friendly_name() + ": " + o.op_result.msg.value_or(QString())));
            QCOMPARE(o.df.row_count(), qint64(0));
        }
        // With no rows there is no value to tell how many parts a split makes. The step still adds
        // one column, so later steps that name s_1 have something to find.
        const StepOutcome split = apply(empty, steps[3]);
        QCOMPARE(split.df.columns().last(), QStringLiteral("s_1"));
    }

    void all_null_column() {
        const DataFrame df = frame_sql(QStringLiteral("SELECT * FROM (VALUES (1::BIGINT, NULL::VARCHAR), (2, NULL)) t(id, n)"));
        // One-hot makes a column per distinct value and drops the source column. A column of nulls
        // has no values, so nothing replaces it and id is left alone.
        const StepOutcome hot = apply(df, step(StepType::ONE_HOT, {{StepParam::COLUMN_NAME, "n"}, {StepParam::COLUMN_PREFIX, ""}}));
        QVERIFY(hot.op_result.success);
        QCOMPARE(hot.df.columns(), QStringList{"id"});
        // A missing value gets the code -1 and does not count as a category, so every row here is
        // -1.
        const StepOutcome codes = apply(df, step(StepType::CATEGORICAL_MAP, {{StepParam::COLUMN_NAME, "n"}, {StepParam::COLUMN_SUFFIX, "_c"}}));
        QCOMPARE(dump(codes.df), QStringLiteral("id:int64 | n:object | n_c:int8\n1 | NA | -1\n2 | NA | -1"));
        const StepOutcome to_int = apply(df, step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "n"}, {StepParam::COLUMN_TYPE, "Integer"}}));
        QVERIFY(to_int.op_result.success);
        // No value stands in the way of the change to Integer, but int64 has no place for a
        // missing value, so the column comes out as float64.
        QCOMPARE(to_int.df.dtype_name(QStringLiteral("n")), QStringLiteral("float64"));
        const StepOutcome grouped = apply(df, step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"n"})},
                                                                        {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"id", list({"sum"})}}))}}));
        QVERIFY(grouped.op_result.success);
        QCOMPARE(grouped.df.row_count(), qint64(0));  // missing keys are dropped
    }

    // The expected column holds a dump for rows that should succeed and an error text for the
    // others; change_type() picks the comparison by the outcome. In the messages the count covers
    // every value that fails and the example is the first of them.
    void change_type_data() {
        QTest::addColumn<QString>("values");  // SQL VALUES rows of one column v
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");  // dump of v, or the error
        // Spaces around a number and a leading plus sign are accepted. The NULL makes the result
        // float64; the whole floats further down, without a missing value, become int64.
        QTest::newRow("text to integer") << "(' 1 '), ('-3'), ('+4'), (NULL)" << "Integer" << "v:float64\n1.0\n-3.0\n4.0\nNA";
        QTest::newRow("3.5 refused") << "('1'), ('3.5')" << "Integer" << "Cannot convert 1 values of column v to Integer, e.g. '3.5'";
        QTest::newRow("2.5 refused") << "(1.0::DOUBLE), (2.5)" << "Integer" << "Cannot convert 1 values of column v to Integer, e.g. '2.5'";
        QTest::newRow("whole floats") << "(1.0::DOUBLE), (-2.0)" << "Integer" << "v:int64\n1\n-2";
        QTest::newRow("two failures") << "('abc'), ('1'), ('x')" << "Integer" << "Cannot convert 2 values of column v to Integer, e.g. 'abc'";
        QTest::newRow("decimal from text") << "('1.5'), (' 2 ')" << "Decimal" << "v:float64\n1.5\n2.0";
        QTest::newRow("boolean from text") << "('true'), ('False')" << "Boolean" << "v:bool\nTrue\nFalse";
        QTest::newRow("boolean refused") << "('yes please')" << "Boolean"
                                         << "Cannot convert 1 values of column v to Boolean, e.g. 'yes please'";
        // A date with slashes is read month first and one with dots day first: 03/04/2023 becomes
        // the 4th of March and 05.06.2023 the 5th of June. One column may mix the formats, as each
        // value is matched by itself. A fraction of .5 seconds is shown with six digits.
        QTest::newRow("date time formats in order")
            << "('2023-04-05 13:45:00'), ('03/04/2023'), ('05.06.2023'), ('2023-04-05'), ('2023-04-05T01:02:03.5')" << "Date Time"
            << "v:datetime64[ns]\n2023-04-05 13:45:00\n2023-03-04 00:00:00\n2023-06-05 00:00:00\n2023-04-05 00:00:00\n"
               "2023-04-05 01:02:03.500000";
        QTest::newRow("date time refused") << "('2023-04-05'), ('soon')" << "Date Time"
                                           << "Cannot convert 1 values of column v to Date Time, e.g. 'soon'";
        // An integer column with a missing value is held as float64, so its text form is 1.0 and
        // not 1, as pandas would write it.
        QTest::newRow("integer to text") << "(1::BIGINT), (NULL)" << "Text" << "v:object\n1.0\nNA";
    }

    void change_type() {
        QFETCH(QString, values);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        const DataFrame df = frame_sql(QStringLiteral("SELECT * FROM (VALUES %1) t(v)").arg(values));
        const StepOutcome o = apply(df, step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "v"}, {StepParam::COLUMN_TYPE, type}}));
        // Both branches compare with the same text. A step that succeeds where an error was
        // expected fails on its dump, and an unexpected error fails on its message.
        if (o.op_result.success) QCOMPARE(dump(o.df), expected);
        else QCOMPARE(o.op_result.msg.value_or(QString()), expected);
    }

    void join_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("expected");
        // Both keys are called k, so the result has one key column. The two v columns clash, and
        // the right one takes the suffix.
        const QString head = QStringLiteral("k:int64 | v:object | v_right:object | _merge:category\n");
        // Rows follow the left frame, and the matches of one left row follow the right frame: b
        // gets x before z because x comes first there.
        QTest::newRow("left") << "left"
                              << head + "1 | a | y | both\n2 | b | x | both\n2 | b | z | both\n2 | c | x | both\n2 | c | z | both\n4 | d | NA | left_only";
        QTest::newRow("inner") << "inner" << head + "1 | a | y | both\n2 | b | x | both\n2 | b | z | both\n2 | c | x | both\n2 | c | z | both";
        // Here the right frame leads: its rows x, y, z, q set the order, and for x the left
        // matches b and c follow in left order. Key 5 exists on the right alone, and k takes its
        // value from there.
        QTest::newRow("right") << "right"
                               << head + "2 | b | x | both\n2 | c | x | both\n1 | a | y | both\n2 | b | z | both\n2 | c | z | both\n5 | NA | q | right_only";
        // The technique is written with a capital to show that its case does not matter. Left rows
        // come first with their matches, and the right rows without a partner are added at the
        // end, so k 5 stands last and not in key order.
        QTest::newRow("outer") << "Outer"
                               << head + "1 | a | y | both\n2 | b | x | both\n2 | b | z | both\n2 | c | x | both\n2 | c | z | both\n"
                                         "4 | d | NA | left_only\n5 | NA | q | right_only";
    }

    void join() {
        QFETCH(QString, technique);
        QFETCH(QString, expected);
        const StepOutcome o = apply(join_left(), join_step(technique, true));
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        QCOMPARE(dump(o.df), expected);
    }

    // Covers what the join table leaves out: a cross join, keys with different names, and the ways
    // a join is refused.
    void join_cross_and_keys() {
        const StepOutcome cross = apply(join_left(), join_step(QStringLiteral("cross"), false));
        QVERIFY(cross.op_result.success);
        // Four left rows times four right rows. With no shared key both k columns remain, so the
        // suffix goes on the right k as well as on v.
        QCOMPARE(cross.df.row_count(), qint64(16));
        QCOMPARE(cross.df.columns(), (QStringList{"k", "v", "k_right", "v_right"}));
        QCOMPARE(dump(cross.df.head(2)), QStringLiteral("k:int64 | v:object | k_right:int64 | v_right:object\n1 | a | 2 | x\n1 | a | 1 | y"));
        // Different key names keep both keys; a missing match widens the right key.
        Step diff = join_step(QStringLiteral("left"), false);
        const DataFrame right2 = frame_sql(QStringLiteral("SELECT * FROM (VALUES (2::BIGINT, 'x'), (1, 'y'), (2, 'z'), (5, 'q')) t(rk, v)"));
        // Replaces the frame that join_step put in. The frame carried by the step is used as it
        // is, although this uuid differs from the one under RIGHT_WS_UUID. Left row 4 has no
        // match, so rk gets a missing value and widens to float64.
        diff.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<InMemoryConnConf>(right2, "r2"))));
        diff.step_params.insert(StepParam::RIGHT_KEY_COLUMN_NAME, "rk");
        const StepOutcome d = apply(join_left(), diff);
        QCOMPARE(dump(d.df), QStringLiteral("k:int64 | v:object | rk:float64 | v_right:object\n1 | a | 1.0 | y\n2 | b | 2.0 | x\n"
                                            "2 | b | 2.0 | z\n2 | c | 2.0 | x\n2 | c | 2.0 | z\n4 | d | NA | NA"));
        // An empty suffix with overlapping names is refused.
        const StepOutcome nosuffix = apply(join_left(), join_step(QStringLiteral("left"), false, QString()));
        QVERIFY(nosuffix.op_result.user_error);
        // The right side found among the open worksheets by its uuid once the step lost its frame.
        Step lost = join_step(QStringLiteral("inner"), false);
        // An invalid DataFrame stands for a step that has lost its frame and knows just the uuid
        // and the name of the worksheet. Without join_frames in the context the join can do no
        // more than say that the sheet is not open.
        lost.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<InMemoryConnConf>(DataFrame(), "right-uuid"))));
        QCOMPARE(apply(join_left(), lost).op_result.msg.value_or(QString()), QStringLiteral("Right worksheet Right is not open"));
        JoinFrames frames;
        // The key must equal the step's RIGHT_WS_UUID. The context keeps a plain pointer to this
        // object, so the object has to live until apply returns.
        frames.by_ws_uuid.insert(QStringLiteral("right-uuid"), join_right());
        StepContext ctx;
        ctx.join_frames = &frames;
        const StepOutcome found = apply(join_left(), lost, ctx);
        QVERIFY(found.op_result.success);
        // One match for key 1 and two times two for key 2 make five rows.
        QCOMPARE(found.df.row_count(), qint64(5));
        // Keys of different kinds are refused in words.
        Step bad = join_step(QStringLiteral("left"), false);
        // The left key k is int64 and the right column v is text. The message names both columns
        // with their types, so it has to be made before the query runs into the mismatch.
        bad.step_params.insert(StepParam::RIGHT_KEY_COLUMN_NAME, "v");
        QCOMPARE(apply(join_left(), bad).op_result.msg.value_or(QString()),
                 QStringLiteral("Cannot join column k (int64) with column v (object)"));
    }

    // Checks the aggregates against numbers that pandas computed and that are stored in the
    // fixture, so no python is needed here.
    void group_by_against_pandas() {
        const QJsonObject exp = expected_json();
        // expected_json gives an empty object when the file is missing. Stopping here makes that a
        // clear failure instead of one about column counts.
        QVERIFY(!exp.isEmpty());
        const DataFrame df = sales();
        Step s(StepType::GROUP_BY);
        s.step_params.insert(StepParam::COLUMN_LIST, list({"region"}));
        s.step_params.insert(StepParam::GROUP_BY_AGG_DICT,
                             QVariant::fromValue(omap({{"amount", list({"sum", "mean", "median", "min", "max", "count", "std", "var", "prod", "skew", "mad"})},
                                                       {"qty", list({"sum", "mean", "min", "max", "count", "prod", "mad"})}})));
        const StepOutcome o = apply(df, s);
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        compare_with_pandas(o.df, exp.value("group_by_region").toObject());
        // pandas' dtypes: counts int64, the rest float64 (qty is an int column with a missing value).
        const QJsonArray dtypes = exp.value("group_by_region").toObject().value("dtypes").toArray();
        // Starts at 1 because column 0 is the group key.
        for (int c = 1; c < dtypes.size(); ++c) QCOMPARE(o.df.dtype_name(c), dtypes[c].toString());

        Step two(StepType::GROUP_BY);
        two.step_params.insert(StepParam::COLUMN_LIST, list({"region", "city"}));
        two.step_params.insert(StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"amount", list({"sum", "mean"})}})));
        compare_with_pandas(apply(df, two).df, exp.value("group_by_region_city").toObject());
    }

    // Float deviations of values whose squares pass the float range: the value itself (DuckDB refused it), the
    // variance infinite, a group holding an infinite value blank, and every other group as a plain run gives it.
    void float_deviations_near_the_float_range() {
        // Group a holds 1e300 and zero: each lies 5e299 from the mean, and the square of that is
        // past the double range although the deviation, 1e300 / sqrt(2), is not. Group c has an
        // infinite value, d very small ones, and e a null that must be ignored.
        const QString rows = QStringLiteral("('a', 1e300), ('a', -0.0), ('b', 1.5), ('b', 2.0), ('c', 'inf'::DOUBLE), ('c', 1e300), "
                                            "('d', 1e-200), ('d', 3e-200), ('e', -1e300), ('e', 1e300), ('e', NULL)");
        // Groups come back in key order, so a to e are rows 0 to 4. Column 1 is the standard
        // deviation and column 2 the variance.
        const auto grouped = [](const QString& values) {
            const DataFrame df = frame_sql(QStringLiteral("SELECT k, CAST(x AS DOUBLE) AS x FROM (VALUES %1) t(k, x)").arg(values));
            return apply(df, step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"k"})},
                                                       {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"x", list({"std", "var"})}}))}}));
        };
        const StepOutcome o = grouped(rows);
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        QCOMPARE(o.df.row_count(), qint64(5));
        QCOMPARE(o.df.value_text(0, 0), QStringLiteral("a"));
        const double a_std = o.df.value(0, 1).as_double();
        QVERIFY2(std::fabs(a_std - 1e300 / std::sqrt(2.0)) <= 1e-12 * a_std, qPrintable(QString::number(a_std, 'g', 17)));
        // The variance really is past the double range, so infinity is its right value, while the
        // deviation beside it stays finite.
        QVERIFY(std::isinf(o.df.value(0, 2).as_double()) && o.df.value(0, 2).as_double() > 0);
        QVERIFY(o.df.value(2, 1).is_null());
        QVERIFY(o.df.value(2, 2).is_null());
        // The mean of -1e300 and 1e300 is 0, and dividing the squares by n - 1 = 1 leaves 1e300
        // times sqrt(2). The null counts neither as a value nor towards n.
        QVERIFY(std::fabs(o.df.value(4, 1).as_double() - 1e300 * std::sqrt(2.0)) <= 1e-12 * 1e300 * std::sqrt(2.0));
        // The groups of ordinary values are those of a step that never met the float range.
        for (const auto& [row, values] : {std::pair{1, QStringLiteral("('b', 1.5), ('b', 2.0)")}, std::pair{3, QStringLiteral("('d', 1e-200), ('d', 3e-200)")}}) {
            // The same group is run by itself, with no large value in the frame, and must give the
            // same figures. QCOMPARE allows doubles a small relative difference.
            const StepOutcome plain = grouped(values);
            QVERIFY(plain.op_result.success);
            QCOMPARE(o.df.value(row, 1).as_double(), plain.df.value(0, 1).as_double());
            QCOMPARE(o.df.value(row, 2).as_double(), plain.df.value(0, 2).as_double());
        }
        // Values 1.5 and 2.0 lie 0.25 from their mean of 1.75; two squares of 0.0625 divided by n
        // - 1 = 1 give 0.125.
        QCOMPARE(o.df.value(1, 2).as_double(), 0.125);
    }

    // Groups of edge values as pandas gives them: an infinity's sum and mean are it, inf and -inf none, a
    // deviation of a group holding an infinity blank (DuckDB's stops there), and the skew of values symmetric
    // about a mean far from zero 0 (not rounding noise).
    void group_by_of_edge_values_data() {
        // Each row asks for one aggregation and gives the expected text for the three groups,
        // split at " | ". A star stands for any positive number, where the exact digits are not
        // the point.
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");  // the groups a (-inf, 1.5, 2), b (inf, -inf, 1), f (symmetric)
        // Group f holds three times -9.2e18 and three times 4.6e18: the sum is -1.38e19 and the
        // mean -2.3e18. Each value lies 6.9e18 from the mean, three on either side, so the cubes
        // cancel and the skew is 0.
        QTest::newRow("sum") << "sum" << "-inf | NA | -1.38e+19";
        QTest::newRow("mean") << "mean" << "-inf | NA | -2.3e+18";
        QTest::newRow("std") << "std" << "NA | NA | *";
        QTest::newRow("var") << "var" << "NA | NA | *";
        QTest::newRow("skew") << "skew" << "NA | NA | 0.0";
    }
    void group_by_of_edge_values() {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        const DataFrame df = frame_sql(QStringLiteral(
            "SELECT * FROM (VALUES ('a', '-inf'::DOUBLE), ('a', 1.5), ('a', 2), ('b', 'inf'::DOUBLE), ('b', '-inf'::DOUBLE), ('b', 1),"
            " ('f', -9.2e18), ('f', 4.6e18), ('f', -9.2e18), ('f', 4.6e18), ('f', -9.2e18), ('f', 4.6e18)) t(k, x)"));
        const Step s = step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"k"})},
                                                 {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"x", list({code})}}))}});
        const StepOutcome o = apply(df, s);
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        QCOMPARE(o.df.row_count(), qint64(3));
        QStringList got;
        // Missing cells become the word NA, so that a blank and a number can be compared in the
        // same way.
        for (qint64 r = 0; r < 3; ++r) got << (o.df.is_null(r, 1) ? QStringLiteral("NA") : o.df.value_text(r, 1));
        const QStringList want = expected.split(QStringLiteral(" | "));
        for (int r = 0; r < 3; ++r) {
            if (want[r] == QLatin1String("*")) QVERIFY2(!o.df.is_null(r, 1) && o.df.value_text(r, 1).toDouble() > 0, qPrintable(got.join(QLatin1Char(','))));
            else QCOMPARE(got[r], want[r]);
        }
    }

    void sort_is_stable() {
        // The ids rise with the row number and k repeats 0, 1, 2, giving 1000 ties per key. If
        // ties keep their input order, the ids must rise within each key.
        const DataFrame df = frame_sql(QStringLiteral("SELECT i AS id, i % 3 AS k FROM range(3000) r(i)"));
        const StepOutcome o = apply(df, step(StepType::SORT, {{StepParam::COLUMN_LIST, list({"k"})}, {StepParam::ASCENDING_LIST, QVariantList{true}}}));
        QVERIFY(o.op_result.success);
        // Both start below every real value, so the first row takes the branch for a new key and
        // passes.
        qint64 prev_k = -1, prev_id = -1;
        for (qint64 r = 0; r < o.df.row_count(); ++r) {
            const qint64 k = o.df.value(r, 1).as_int(), id = o.df.value(r, 0).as_int();
            if (k == prev_k) QVERIFY(id > prev_id);
            else QVERIFY(k > prev_k);
            prev_k = k;
            prev_id = id;
        }
    }

    // Runs the same interruption over a sort and over a group-by, whose integer sum has a second
    // attempt that must not swallow the stop.
    void interrupt_between_tasks_data() {
        QTest::addColumn<bool>("group_by");
        QTest::newRow("sort") << false;
        // A group-by stopped in its statement reports the stop, not the retry made for a total past int64.
        QTest::newRow("group by with an integer sum") << true;
    }
    void interrupt_between_tasks() {
        QFETCH(bool, group_by);
        const Step s = group_by ? step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, list({"h"})},
                                                            {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(omap({{"id", list({"sum"})}}))}})
                                : step(StepType::SORT, {{StepParam::COLUMN_LIST, list({"h"})}});
        // Two million rows with a hash as the key leave the sort no order to profit from and give
        // the group-by very many groups, so the work lasts long enough for the callback to be
        // asked more than twice.
        const DataFrame df = frame_sql(QStringLiteral("SELECT i AS id, hash(i) AS h FROM range(2000000) r(i)"));
        // Atomic, so the count stays right even if the callback is called from another thread than
        // the test's.
        std::atomic<int> calls{0};
        StepContext ctx;
        // The first two calls answer no and the third says stop, so the step is cut off after it
        // has begun and not before its first task.
        ctx.interrupted = [&] { return ++calls > 2; };
        const StepOutcome o = apply(df, s, ctx);
        QVERIFY(!o.op_result.success);
        QCOMPARE(o.op_result.msg.value_or(QString()), QStringLiteral("Operation interrupted"));
        QVERIFY(!o.df.is_valid());
        // Shows that the stop came from the callback's third call and that the engine kept asking
        // it until then.
        QVERIFY(calls > 2);
    }

    void apply_all_stops_at_first_failure() {
        // A starting value that is no index in the list, so the check below proves that apply_all
        // wrote the index of the failed step.
        int failed = -2;
        const StepOutcome o = StepEngine::apply_all(
            base(),
            {Step(StepType::LOAD), step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[id] > 1"}}),
             step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, list({"nope"})}}),
             step(StepType::SORT, {{StepParam::COLUMN_LIST, list({"id"})}})},
            {}, &failed);
        // Counted from 0 with the LOAD step included, so the delete step is number 2. The sort
        // after it is not run.
        QCOMPARE(failed, 2);
        QCOMPARE(o.op_result.msg.value_or(QString()), QStringLiteral("Column not found: nope"));
        // The filter leaves ids 2, 3 and 4. The LOAD step at the head of the list has no
        // connection of its own and does not replace the frame passed in.
        QCOMPARE(o.df.row_count(), qint64(3));  // the frame before the failed step
    }

    void load_and_save() {
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a,b\n1,x\n2,\n3,z\n");
        // Closing writes out what is still buffered, so the LOAD step below reads the whole file.
        f.close();
        Step load(StepType::LOAD);
        load.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<LocalFileConnConf>(csv))));
        // LOAD gets an invalid frame, as it makes its result from the file alone and needs no
        // input.
        const StepOutcome l = apply(DataFrame(), load);
        QVERIFY2(l.op_result.success, qPrintable(l.op_result.msg.value_or(QString())));
        QCOMPARE(l.df.row_count(), qint64(3));
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        Step save(StepType::SAVE);
        save.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<LocalFileConnConf>(out))));
        // The null widens n to float64, so the file must read 1.0 and then an empty field, and the
        // booleans are spelled True and False as pandas writes them.
        const DataFrame withbool = frame_sql(QStringLiteral("SELECT * FROM (VALUES (1::BIGINT, true), (NULL, false)) t(n, b)"));
        const StepOutcome s = apply(withbool, save);
        QVERIFY2(s.op_result.success, qPrintable(s.op_result.msg.value_or(QString())));
        QFile back(out);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(back.readAll()), QStringLiteral("n,b\n1.0,True\n,False\n"));
    }

    void custom_code() {
        // The runner starts python with pandas, which a machine may not have; such a test is then
        // reported as skipped and not as failed.
        if (!PyRunner::available()) QSKIP("no python3 with pandas");
        Step code(StepType::RUN_CODE);
        // This step carries its code in the encoded form and the failing one below as plain text.
        // CODE_BLOCK_IS_ENCODED has to match the form in each case.
        code.step_params.insert(StepParam::CODE_BLOCK,
                                Step::encode_code("def transform(df):\n    df['z'] = df['id'] * 10\n    print('héllo')\n    return df\n"));
        code.step_params.insert(StepParam::CODE_BLOCK_IS_ENCODED, true);
        const StepOutcome o = apply(base(), code);
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        QCOMPARE(o.df.columns().last(), QStringLiteral("z"));
        QCOMPARE(o.df.value_text(3, o.df.column_count() - 1), QStringLiteral("40"));
        // The printed text has a letter outside ASCII, so this also checks that the output comes
        // back with its encoding intact.
        QVERIFY(o.console.contains(QStringLiteral("héllo")));
        Step bad(StepType::RUN_CODE);
        bad.step_params.insert(StepParam::CODE_BLOCK, "def transform(df):\n    return 1 / 0\n");
        bad.step_params.insert(StepParam::CODE_BLOCK_IS_ENCODED, false);
        const StepOutcome b = apply(base(), bad);
        QVERIFY(!b.op_result.success);
        QCOMPARE(b.op_result.msg.value_or(QString()), QStringLiteral("ZeroDivisionError: division by zero (<string>, line 2)"));
    }

    void formula_with_udf_runs_the_steps_code() {
        if (!PyRunner::available()) QSKIP("no python3 with pandas");
        // The store holds other code under the same name: the step's own code runs.
        DataPrepC::save_udf(QStringLiteral("udf_twice"), QStringLiteral("def udf_twice(x):\n    return x * 100\n"));
        Step f(StepType::RUN_FORMULA);
        f.step_params.insert(StepParam::NEW_COLUMN_NAME, "t");
        f.step_params.insert(StepParam::FORMULA_EXPRESSION, "UDF_TWICE(col[id]) + 1");
        // The formula writes the function in capitals and the code defines it in small letters;
        // the two must still meet. For id 1 the step's own code gives 1 * 2 + 1 = 3, where the
        // stored code would give 101.
        f.step_params.insert(StepParam::UDF_DEF_CODE_LIST, QStringList{"def udf_twice(x):\n    return x * 2\n"});
        const StepOutcome o = apply(base(), f);
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        QStringList got;
        for (qint64 r = 0; r < o.df.row_count(); ++r) got << o.df.value_text(r, o.df.column_index("t"));
        QCOMPARE(got, (QStringList{"3", "5", "7", "9"}));
        // The rest of the frame must come back from python with its odd column names and their
        // order unchanged, plus the one new column.
        QCOMPARE(o.df.columns(), base().columns() + QStringList{"t"});
    }

    // Follows one user-defined function through saving, listing, matching and deletion, after
    // checking the built-in catalogue.
    void data_prep_catalogue_and_store() {
        DataPrepC dpc;
        QSet<QString> cats;
        QStringList names;
        for (const VNTFunction& f : dpc.arr_f) {
            cats.insert(f.category);
            names << f.name;
            // Built-in names are kept in capitals, the form in which the lookups below search for
            // them.
            QCOMPARE(f.name, f.name.toUpper());
        }
        QCOMPARE(cats, (QSet<QString>{"MATH", "TEXT", "STATISTICS", "DATETIME", "LOGIC"}));
        for (const char* n : {"SQRT", "SIN", "ABS", "ADD", "APPEND", "SUM"}) QVERIFY2(names.contains(n), n);
        // Saved under a name in small letters and read back in capitals: the store finds a
        // function by name without regard to case.
        DataPrepC::save_udf(QStringLiteral("udf_my_sine"), QStringLiteral("import math\n\ndef udf_my_sine(x: float) -> float:\n    return math.sin(x)\n"));
        QVERIFY(DataPrepC::get_udf_code(QStringLiteral("UDF_MY_SINE")).contains(QStringLiteral("math.sin")));
        QCOMPARE(DataPrepC::get_udf_code(QStringLiteral("udf_my_sine")), DataPrepC::get_udf_code(QStringLiteral("UDF_MY_SINE")));
        // The list is a snapshot. dpc existed before the function was saved, so it has to be
        // filled again to show it, and once more after the deletion.
        dpc.populate_arr_udf_related();
        const auto it = std::find_if(dpc.arr_udf.begin(), dpc.arr_udf.end(), [](const VNTFunction& f) { return f.name == "UDF_MY_SINE"; });
        QVERIFY(it != dpc.arr_udf.end());
        QCOMPARE(it->category, QStringLiteral("UDF"));
        // Taken from the float annotation in the function's code and given under the type name
        // that the column-type steps use.
        QCOMPARE(it->return_type, QStringLiteral("Decimal"));
        QCOMPARE(it->arr_param.size(), size_t(1));
        QCOMPARE(it->arr_param[0][0], QStringLiteral("x!"));
        // The pattern has to find a user function inside a longer formula and in mixed case.
        QVERIFY(DataPrepC::UDF_FORMULA_REGEX.match(QStringLiteral("1 + udf_My_Sine(2)")).hasMatch());
        QVERIFY(DataPrepC::delete_udf(QStringLiteral("UDF_MY_SINE")));
        dpc.populate_arr_udf_related();
        const auto gone = std::find_if(dpc.arr_udf.begin(), dpc.arr_udf.end(), [](const VNTFunction& f) { return f.name == "UDF_MY_SINE"; });
        // A deleted function stays in the list of this object and changes its category to DELETED,
        // so the entry must be looked up by category and not by its absence.
        QVERIFY(gone != dpc.arr_udf.end());
        QCOMPARE(gone->category, QStringLiteral("DELETED"));
    }

    void data_prep_instant_eval() {
        DataPrepC dpc;
        const DataFrame df = base();
        // Rows are counted from 0, so row 2 is the one with id 3, and the result is 30.
        QCOMPARE(dpc.instant_eval(QStringLiteral("col[id] * 10"), df, 2, {}).text(), QStringLiteral("30"));
        // Column-wide functions see every row, not only the one evaluated.
        QCOMPARE(dpc.instant_eval(QStringLiteral("COL_SUM(col[id])"), df, 0, {}).text(), QStringLiteral("10"));
        // One below the first row, one past the last of the four, and one far beyond: all three
        // must raise the index error and not give a blank.
        for (qint64 row : {qint64(-1), qint64(4), qint64(1000)}) {
            try {
                dpc.instant_eval(QStringLiteral("col[id]"), df, row, {});
                QFAIL("no error");
            } catch (const CoreError& e) {
                QCOMPARE(e.kind(), ErrorKind::IndexError);
                QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("IndexError: Row ")));
            }
        }
        try {
            dpc.instant_eval(QStringLiteral("col[id] + abc"), df, 0, {});
            QFAIL("no error");
        } catch (const CoreError& e) {
            // The position counts characters from 0: "col[id] + " takes ten, so abc stands at 10.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("SyntaxError: Unknown name 'abc' at 10"));
        }
        // Returns instead of skipping, since the checks above have already run and a skip would
        // mark the whole test as not run.
        if (!PyRunner::available()) return;
        const QString code = QStringLiteral("def udf_inc(x):\n    return x + 1\n");
        // Row 3 has id 4, so the function gives 5 and the formula 10. The code is passed in with
        // the call and need not be in the store.
        QCOMPARE(dpc.instant_eval(QStringLiteral("UDF_INC(col[id]) * 2"), df, 3, {code}).text(), QStringLiteral("10"));
    }

    void data_prep_test_udf() {
        if (!PyRunner::available()) QSKIP("no python3 with pandas");
        const QString tmpl = QStringLiteral("import math\n\ndef udf_my_sine(x: float) -> float:\n    return math.sin(x)\n");
        const UdfTestResult ok = DataPrepC::test_udf(tmpl, QStringLiteral("udf_my_sine(123)"));
        QCOMPARE(ok.error, QString());
        // Compared as text with all its digits, so the result must arrive in python's own form of
        // the number and not rounded.
        QCOMPARE(ok.result, QStringLiteral("-0.45990349068959124"));
        // A test expression that makes the function raise: the error names the line of the code.
        const UdfTestResult bad = DataPrepC::test_udf(tmpl, QStringLiteral("udf_my_sine('a')"));
        QVERIFY(bad.error_in_test_expression);
        QVERIFY2(bad.error.startsWith(QStringLiteral("TypeError: ")), qPrintable(bad.error));
        QVERIFY2(bad.error.endsWith(QStringLiteral("(<string>, line 4)")), qPrintable(bad.error));
        // Here the function itself works and the division outside it fails; that is put down to
        // the expression as well.
        const UdfTestResult zero = DataPrepC::test_udf(tmpl, QStringLiteral("udf_my_sine(1) / 0"));
        QVERIFY(zero.error_in_test_expression);
        QVERIFY2(zero.error.startsWith(QStringLiteral("ZeroDivisionError: ")), qPrintable(zero.error));
    }

    void data_prep_sample_and_run_step() {
        DataPrepC dpc;
        QCOMPARE(dpc.sample(base(), QStringLiteral("top"), 2).row_count(), qint64(2));
        // The words top, bottom and all are taken in any case. The last row of base() has id 4.
        QCOMPARE(dpc.sample(base(), QStringLiteral("Bottom"), 1).value_text(0, 0), QStringLiteral("4"));
        QCOMPARE(dpc.sample(base(), QStringLiteral("ALL"), std::nullopt).row_count(), qint64(4));
        // Asking for zero rows is an error and not an empty sample.
        QVERIFY_THROWS_EXCEPTION(CoreError, dpc.sample(base(), QStringLiteral("TOP"), 0));
        const DataFrame out = dpc.run_step(base(), step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[id] >= 3"}}));
        QCOMPARE(out.row_count(), qint64(2));
        try {
            dpc.run_step(base(), step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, "col[zz] >= 3"}}));
            QFAIL("no error");
        } catch (const CoreError& e) {
            // run_step throws where StepEngine::apply returns a failed outcome, and the text of
            // the exception is the same message that the outcome would carry.
            QCOMPARE(e.message(), QStringLiteral("Column not found: zz"));
        }
    }

private:
    // Loads the fixture behind group_by_against_pandas. The path is bound as a parameter and not
    // pasted into the SQL, so quotes in a directory name cannot break the query.
    static DataFrame sales() {
        ConnLease c = engine_glbl().connect();
        MaterializeOptions o;
        // qty is cast to BIGINT but has a missing value, and the stored pandas dtypes of its
        // aggregates other than the count are float64.
        o.detect_widening = true;
        return engine_glbl().materialize(
            c,
            SqlQuery{QStringLiteral("SELECT region, city, amount::DOUBLE AS amount, qty::BIGINT AS qty, flag, note::DOUBLE AS note "
                                    "FROM read_csv(?, header = true)"),
                     {Value::from_text(vnt_test::fixture("steps_sales.csv"))}},
            o);
    }
};

// A Q_OBJECT class that is defined in a .cpp file needs its generated moc code included in that
// same file, after the class, which the next line does.
VNT_TEST_MAIN(TestCoreSteps)
#include "test_core_steps.moc"
