// Filter and formula languages compiled to SQL and run on real DuckDB frames: precedence, escapes,
// BLANK, lists, dates, Python arithmetic, domains, NaN, injection texts, one case per catalogue function,
// errors with their exact texts, and the lifting of user-defined function calls.
#include "test_common.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/filter_lang.h"
#include "vantoracore/formula_lang.h"
#include "vantoracore/function_catalogue.h"
#include "vantoracore/sql.h"

#include <QRegularExpression>
#include <QSet>

using namespace vantoracore;

namespace {

// The name holds a character special to every layer it passes through: ] closes col[...], the
// backslash is the language's escape sign, the double quote ends a quoted SQL name, and ; and '
// would cut a statement or a text if they reached the SQL unescaped.
const QString WEIRD = QStringLiteral("a]b\\c \"q\";'");

// Five rows covering nulls in every column, a text cell reading BLANK and a quote inside a text.
DataFrame fixture_frame() {
    // The lambda runs on the first call only, so the table is built once per process and every
    // case reads the same rows. A case that changed the table would change the results of those
    // after it.
    static DataFrame df = [] {
        ConnLease c = engine_glbl().connect();
        // The casts in the first row fix the column types for all rows: Price is DOUBLE even where
        // a row writes 20.0, and Qty is INTEGER. The error cases name these types, as in "Price
        // (float64)", so a changed cast changes expected messages. The id column counts 0 to 4 in
        // row order, and the expected id lists rely on that.
        const QString sql = QStringLiteral(
            "SELECT * FROM (VALUES "
            "(0, 10.5::DOUBLE, 1::INTEGER, 'Oslo', true, TIMESTAMP '2023-04-05 13:45:00', 1),"
            "(1, 20.0, -7, 'Rome', false, TIMESTAMP '2022-01-01 00:00:00', 2),"
            "(2, NULL, 3, NULL, true, NULL, 3),"
            "(3, 5.0, NULL, 'BLANK', NULL, TIMESTAMP '2023-04-06 00:00:00', 4),"
            "(4, 30.0, 0, 'it''s', false, TIMESTAMP '2024-12-31 23:59:59', 5)"
            ") t(id, \"Price\", \"Qty\", \"City\", \"Active\", \"Born\", %1)")
                                .arg(sql::ident(WEIRD));
        // The frame is built through this connection but read through others, since run() takes a
        // new one for each query. The materialized table therefore has to be visible beyond the
        // connection that made it.
        return engine_glbl().materialize(c, SqlQuery{sql, {}});
    }();
    return df;
}

// The lease is a local, so it is held for one query and given up when the rows are returned.
// Errors from DuckDB are not caught here and end the calling case.
std::vector<std::vector<Value>> run(const SqlQuery& q) {
    ConnLease c = engine_glbl().connect();
    return c.query_rows(q);
}

// ids of the rows the filter keeps, in row order, as "0,2,4".
QString kept_ids(const QString& filter) {
    const DataFrame df = fixture_frame();
    // Only compilation needs the schema. A CoreError thrown here passes straight through to the
    // test, before any SQL is run.
    const SqlExpr where = compile_filter(filter, lang_schema(df));
    // The compiled condition is the only part with ? marks, so where.params lines up with them as
    // it is. All three texts go in through a single arg call, which does not search the inserted
    // SQL for further % markers. ORDER BY makes the joined id list the same on every run.
    const auto rows = run(SqlQuery{QStringLiteral("SELECT id FROM %1 WHERE %2 ORDER BY %3")
                                       .arg(df.table_ref(), where.sql, df.order_key()),
                                   where.params});
    QStringList ids;
    for (const auto& r : rows) ids << r[0].text();
    return ids.join(QLatin1Char(','));
}

// The formula's value on one row, as pandas prints it ("" for a missing value).
QString formula_value(const QString& formula, int row, bool subqueries = true, QString* dtype = nullptr) {
    const DataFrame df = fixture_frame();
    FormulaOptions opts;
    // With table_ref set, column-wide functions such as COL_SUM become subqueries over the frame;
    // without it they become window aggregates.
    if (subqueries) opts.table_ref = df.table_ref();
    const CompiledFormula f = compile_formula(formula, lang_schema(df), opts);
    if (dtype) *dtype = f.dtype_hint;
    // The row is chosen outside the inner SELECT. With the condition inside, SQL would drop the
    // other rows before working out a window aggregate, and an OVER () sum would see a single
    // value. The row number is matched against the frame's order key, which the cases expect to
    // run from 0 in id order.
    const auto rows = run(SqlQuery{QStringLiteral("SELECT v FROM (SELECT %1 AS v, %2 AS r FROM %3) WHERE r = %4")
                                       .arg(f.sql, df.order_key(), df.table_ref())
                                       .arg(row),
                                   f.params});
    // A row number that matches nothing gives a text such as "<0 rows>", so the comparison fails
    // with a readable value instead of reading past the end of the vector.
    if (rows.size() != 1) return QStringLiteral("<%1 rows>").arg(rows.size());
    return rows[0][0].text();
}

// One line of the function table. The texts are plain char pointers to literals, which live as
// long as the program, so the static table owns nothing.
struct FunctionCase {
    // Used three times: as the input, as the name of the test row, and as the text
    // every_function_has_a_case() searches for function names.
    const char* formula;
    // Row of the fixture, 0 to 4, equal to its id. It matters only where the formula reads a
    // column; formulas made of constants use 0.
    int row;
    const char* expected;  // "*" = any value that is not missing
};

// One case or more per catalogue function, plus operators and nesting; the value on the given row.
const std::vector<FunctionCase>& function_cases() {
    // Remainders follow the divisor's sign: MOD(-7, 3) is -7 + 9 = 2 and MOD(7, -3) is 7 - 9 = -2.
    // In MID a negative start counts from the end and a negative length takes the characters
    // before the start: on Oslo, start 9 with length -7 covers positions 2 to 8 and leaves "slo".
    // Statistics skip blanks: the four prices 5, 10.5, 20 and 30 have mean 65.5 / 4 = 16.375 and
    // median (10.5 + 20) / 2 = 15.25. COL_STD divides by n - 1: the ids give sqrt(10 / 4) =
    // 1.5811.
    static const std::vector<FunctionCase> cases = {
        // MATH
        {"ABS(-3)", 0, "3"},
        {"ABS(col[Price])", 0, "10.5"},
        {"ADD(2, 3)", 0, "5"},
        {"SUBTRACT(5, col[Qty])", 1, "12"},
        {"MULTIPLY(2, 3.5)", 0, "7.0"},
        {"DIVIDE(7, 2)", 0, "3.5"},
        {"DIVIDE(1, 0)", 0, ""},
        {"MOD(-7, 3)", 0, "2"},
        {"MOD(7, -3)", 0, "-2"},
        {"MOD(5, 0)", 0, ""},
        {"POWER(2, 3)", 0, "8.0"},
        {"POWER(-8, 1/3)", 0, ""},  // NaN -> missing
        {"SQRT(9)", 0, "3.0"},
        {"SQRT(-1)", 0, ""},
        {"EXP(0)", 0, "1.0"},
        {"LN(1)", 0, "0.0"},
        {"LN(0)", 0, ""},
        {"LOG10(100)", 0, "2.0"},
        {"LOG10(-5)", 0, ""},
        {"LOG(8, 2)", 0, "3.0"},
        {"LOG(100)", 0, "2.0"},
        {"LOG(8, 1)", 0, ""},
        {"ROUND(1234.5678, 2)", 0, "1234.57"},
        {"ROUND(col[Price])", 0, "11.0"},
        {"ROUND(7)", 0, "7"},
        {"FLOOR(2.7)", 0, "2.0"},
        {"CEIL(2.1)", 0, "3.0"},
        {"TRUNC(-2.7)", 0, "-2.0"},
        {"SIGN(-5)", 0, "-1"},
        {"SIN(0)", 0, "0.0"},
        {"SIN(inf)", 0, ""},  // DuckDB refuses an infinite angle: a blank
        {"COS(-inf)", 0, ""},
        {"TAN(col[Price] * inf)", 0, ""},
        {"COS(col[Qty])", 4, "1.0"},
        {"COS(0)", 0, "1.0"},
        {"TAN(0)", 0, "0.0"},
        {"ASIN(1)", 0, "1.5707963267948966"},
        {"ASIN(2)", 0, ""},
        {"ACOS(1)", 0, "0.0"},
        {"ACOS(-2)", 0, ""},
        {"ATAN(0)", 0, "0.0"},
        {"PI()", 0, "3.141592653589793"},
        // TEXT
        {"APPEND('a', 1, BLANK, True, 2.5)", 0, "a1True2.5"},
        {"UPPER(col[City])", 0, "OSLO"},
        {"LOWER('ABC')", 0, "abc"},
        {"PROPER('hello wORLD')", 0, "Hello World"},
        {"TRIM('  a  ')", 0, "a"},
        {"LTRIM('  a ')", 0, "a "},
        {"RTRIM(' a  ')", 0, " a"},
        {"LEN(col[City])", 4, "4"},
        {"LEFT('abc', 2)", 0, "ab"},
        {"RIGHT('abc', 2)", 0, "bc"},
        {"MID('abcdef', 2, 3)", 0, "bcd"},
        // MID's window outside the text, alike whether the start is one value or differs from row to row (DuckDB's
        // substring moves an outside start of an ASCII text to its edge only in the second case).
        {"MID('abcdef', -9, 2)", 0, ""},
        {"MID('abcdef', col[id] - 9, 2)", 0, ""},
        {"MID('abcdef', col[id] - 7, 2)", 0, "a"},
        {"MID('abcdef', col[id] + 9, -3)", 0, "f"},
        {"MID('abcdef', col[id] * 0, col[Qty] + 1)", 0, "a"},
        {"MID(col[City], -2, col[Qty])", 2, ""},
        {"MID(col[City], 0 - col[id], -1)", 1, "m"},
        {"MID(col[City], 9, -7)", 0, "slo"},
        {"MID(col[City], -9, 7)", 0, "Os"},
        {"MID(MID(MID(col[City], col[id] + 1, 3), 2, col[Qty]), col[id] + 1, 1)", 0, "s"},
        {"REPLACE('a-b-c', '-', '+')", 0, "a+b+c"},
        {"CONTAINS(col[City], 'sl')", 0, "True"},
        {"STARTSWITH('abc', 'a')", 0, "True"},
        {"ENDSWITH('abc', 'x')", 0, "False"},
        {"FIND('abc', 'c')", 0, "3"},
        {"SPLIT_PART('a,b,c', ',', 2)", 0, "b"},
        {"TO_TEXT(3.5)", 0, "3.5"},
        {"TO_TEXT(col[Active])", 1, "False"},
        // A NaN (inf - inf) is a blank as text too; an infinity keeps its word.
        {"TO_TEXT(inf - inf)", 0, ""},
        {"APPEND(inf - inf, 'x', col[Price] - col[Price])", 0, "x0.0"},
        {"TO_TEXT(-inf)", 0, "-inf"},
        // STATISTICS
        {"SUM(1, 2.5, BLANK)", 0, "3.5"},
        {"SUM(col[id], col[Qty])", 1, "-6"},
        {"AVERAGE(1, 2, 3)", 0, "2.0"},
        {"MIN(3, 1, 2)", 0, "1"},
        {"MAX(3, 1, 2.5)", 0, "3.0"},
        {"COUNT(1, BLANK, 'a', col[Price])", 2, "2"},
        {"COL_SUM(col[Price])", 0, "65.5"},
        {"COL_MEAN(col[Price])", 3, "16.375"},
        {"COL_MEDIAN(col[Price])", 0, "15.25"},
        {"COL_STD(col[id])", 0, "1.5811388300841898"},
        {"COL_MIN(col[Price])", 4, "5.0"},
        {"COL_MAX(col[id])", 0, "4"},
        {"ZSCORE(col[id])", 0, "-1.2649110640673518"},
        // DATETIME
        {"NOW()", 0, "*"},
        {"TODAY()", 0, "*"},
        {"YEAR(col[Born])", 0, "2023"},
        {"MONTH(col[Born])", 0, "4"},
        {"DAY(col[Born])", 0, "5"},
        {"HOUR(col[Born])", 0, "13"},
        {"MINUTE(col[Born])", 0, "45"},
        {"SECOND(col[Born])", 4, "59"},
        {"WEEKDAY('2023-04-03')", 0, "0"},
        {"DATE_DIFF('2023-01-01', '2023-02-01')", 0, "31"},
        {"DATE_DIFF('2023-01-01', col[Born], 'MONTH')", 0, "3"},
        {"DATE_ADD('2023-01-31', 1, 'month')", 0, "2023-02-28 00:00:00"},
        {"DATE_ADD(col[Born], 2)", 0, "2023-04-07 13:45:00"},
        {"DATE_ADD(col[Born], -1, 'quarter')", 0, "2023-01-05 13:45:00"},
        {"TO_DATE('05/04/2023', '%d/%m/%Y')", 0, "2023-04-05 00:00:00"},
        {"TO_DATE('2023-04-05')", 0, "2023-04-05 00:00:00"},
        {"TO_DATE('nonsense')", 0, ""},
        {"FORMAT_DATE(col[Born], '%Y/%m')", 0, "2023/04"},
        // LOGIC
        {"IF(col[Price] > 10, 'big', 'small')", 0, "big"},
        {"IF(col[Price] > 10, 'big', 'small')", 2, "small"},
        {"IF(False, 1)", 0, ""},
        {"IF(True, 1, 2.5)", 0, "1.0"},
        {"AND(True, col[Active], 1 < 2)", 0, "True"},
        {"OR(False, col[Active])", 1, "False"},
        {"NOT(col[Active])", 3, "True"},
        {"ISBLANK(col[Price])", 2, "True"},
        {"IFBLANK(col[Price], 0)", 2, "0.0"},
        {"EQUAL(1, 1.0)", 0, "True"},
        {"GREATER(col[Price], 10)", 0, "True"},
        {"LESS(col[Price], 10)", 2, "False"},
        // Operators and nesting
        {"-7 % 3", 0, "2"},
        // Whole numbers' remainders are exact near 2^63, with the divisor's sign.
        {"MOD(-1, 9223372036854775806)", 0, "9223372036854775805"},
        {"9223372036854775807 % -2", 0, "-1"},
        {"(-9223372036854775807 - 1) % -1", 0, "0"},
        {"(-9223372036854775807 - 1) % 9223372036854775807", 0, "9223372036854775806"},
        {"7 % -3", 0, "-2"},
        {"-7 % -3", 0, "-1"},
        {"6 % -3", 0, "0"},
        {"MOD(col[Qty], 0)", 0, ""},
        {"7 // 0", 0, ""},
        {"7 / 0", 0, ""},
        {"-7 // 2", 0, "-4"},
        {"7.5 // 2", 0, "3.0"},
        {"2 ** -1", 0, "0.5"},
        {"'a' + 'b'", 0, "ab"},
        {"col[City] + '!'", 0, "Oslo!"},
        {"EXP(1000) - EXP(1000)", 0, ""},  // inf - inf = NaN -> missing
        {"ROUND(col[Price] * col[Qty], 2)", 0, "10.5"},
        {"SQRT(ABS(col[Qty]) + 2)", 1, "3.0"},
        {"'\\'); DROP TABLE x; --'", 0, "'); DROP TABLE x; --"},
        {"col[a]]b\\\\c \"q\";'] * 2", 1, "4"},
        {"UDF_none_here == 1 or True", 0, "True"},
    };
    return cases;
}

}  // namespace

// QtTest runs the private slots as test functions. A slot named x_data is not a test itself: it
// fills the table from which x is run once per row, so the two names must stay paired. The ids in
// the tables are those of fixture_frame().
class TestCoreFilterFormula : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void filter_rows_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("ids");
        QTest::newRow("and binds tighter than or") << "col[Price] > 5 and col[Qty] == 1 or col[id] == 4" << "0,4";
        QTest::newRow("parentheses") << "col[Price] > 5 and (col[Qty] == 1 or col[id] == 4)" << "0,4";
        // Row 0 passes because 10.5 > 1, row 1 through its id, and the trailing blank in the text
        // must do no harm.
        QTest::newRow("tip 1") << "(col[Price] > col[Qty] or col[id] == 1) and col[id] < 2 " << "0,1";
        // Arithmetic binds tighter than the comparison, and / is true division. Row 3 compares 2 *
        // 5 = 10 with 3 / 3 + 30 = 31 and stays; row 1 compares 40 with about 30.3 and goes.
        QTest::newRow("tip 2") << "2 * col[Price] < col[id] / 3 + 30" << "0,3";
        // The word not applies to the whole comparison, not to the column. Row 2 has no price, so
        // Price < 11 counts as false and its negation as true. Plain SQL would give NULL for both
        // and lose the row.
        QTest::newRow("tip 3: not keeps nulls") << "not col[Price] < 11" << "1,2,4";
        QTest::newRow("line feeds are blanks") << "col[id] > 0 and\ncol[id] < 2" << "1";
        // A blank differs from every value, so row 2 stays, where SQL's <> would give NULL and
        // drop it.
        QTest::newRow("null is unequal") << "col[Price] != 20" << "0,2,3,4";
        QTest::newRow("null compares false") << "col[Price] < 100" << "0,1,3,4";
        // At the top of the filter comparisons go without their null guard; under not they keep it.
        QTest::newRow("nulls under or") << "col[Price] < 11 or col[Qty] > 2" << "0,2,3";
        // The negated comparison keeps its null handling although it stands beside an AND: row 2
        // stays for its blank price, row 3 because 5 is not above 10, and row 4 goes with 30.
        QTest::newRow("not under and keeps nulls") << "col[id] >= 2 and not col[Price] > 10" << "2,3";
        // In row 2 both sides read blanks, both count as false, and the negation keeps the row.
        // One unguarded NULL on either side would make the whole condition NULL.
        QTest::newRow("not over or keeps nulls") << "not (col[Price] > 10 or col[City] == 'Oslo')" << "2,3";
        QTest::newRow("not in list under and") << "col[id] > 1 and col[City] != ['Rome']" << "2,3,4";
        // The quoted 'BLANK' inside a list is the text of row 3. Row 2, whose City is really
        // missing, is not matched.
        QTest::newRow("method under or") << "col[City].startswith('R') or col[City] == ['BLANK']" << "1,3";
        // The bare word BLANK means a missing value and finds row 2; the quoted form below finds
        // the cell of row 3 that holds those five letters.
        QTest::newRow("BLANK") << "col[City] == BLANK" << "2";
        QTest::newRow("not BLANK") << "col[City] != BLANK" << "0,1,3,4";
        QTest::newRow("'BLANK' is a text") << "col[City] == 'BLANK'" << "3";
        QTest::newRow("BLANK on the left") << "BLANK == col[Price]" << "2";
        QTest::newRow("list") << "col[City] == ['Oslo', 'Rome']" << "0,1";
        // SQL's NOT IN yields NULL for a missing value, so row 2 would vanish without extra
        // handling.
        QTest::newRow("not in list keeps nulls") << "col[City] != ['Oslo', 'Rome']" << "2,3,4";
        QTest::newRow("list with BLANK") << "col[City] == ['Oslo', BLANK]" << "0,2";
        // Naming BLANK in the list turns the rule for blanks around: row 2 is now one of the
        // excluded values and goes together with Oslo.
        QTest::newRow("not in list with BLANK") << "col[City] != ['Oslo', BLANK]" << "1,3,4";
        QTest::newRow("number list") << "col[Qty] == [1, 3]" << "0,2";
        // Minus signs are allowed on list items. Row 3 has no Qty and stays, as a blank is in no
        // list that does not name it.
        QTest::newRow("negative number list") << "col[Qty] != [-7, 0]" << "0,2,3";
        QTest::newRow("date text, time") << "col[Born] < '2023-04-05 13:45:00'" << "1";
        // A text with only a day stands for midnight of that day, so row 3, exactly at 2023-04-06
        // 00:00:00, is included by >=.
        QTest::newRow("date text, day") << "col[Born] >= '2023-04-06'" << "3,4";
        QTest::newRow("date text equal") << "col[Born] == '2023-04-05 13:45:00'" << "0";
        QTest::newRow("date list") << "col[Born] == ['2023-04-05 13:45:00', '2022-01-01 00:00:00']" << "0,1";
        // For row 1, -7 % 3 is 2 as in Python. SQL's own remainder takes the sign of the dividend
        // and would give -1, keeping no row.
        QTest::newRow("python modulo") << "col[Qty] % 3 == 2" << "1";
        // Unary minus binds tighter than %, so this is (-7) % 3 = 2 and not -(7 % 3) = -1. No
        // column is read, so the condition holds on every row.
        QTest::newRow("-7 % 3 == 2") << "-7 % 3 == 2" << "0,1,2,3,4";
        // Floor division rounds down: -7 // 2 is -4, where cutting off the fraction would give -3.
        QTest::newRow("floor division") << "col[Qty] // 2 == -4" << "1";
        // Division by zero gives a blank, neither an error nor an infinity. Row 2, blank before
        // the division, matches as well.
        QTest::newRow("x/0 is null") << "col[Price] / 0 == BLANK" << "0,1,2,3,4";
        QTest::newRow("x//0 is null") << "col[Qty] // 0 == BLANK" << "0,1,2,3,4";
        QTest::newRow("x%0 is null") << "col[Qty] % 0 == BLANK" << "0,1,2,3,4";
        QTest::newRow("power") << "2 ** 3 == 8" << "0,1,2,3,4";
        // Power binds tighter than a minus on its left, so this is -(2 ** 2) = -4 rather than (-2)
        // ** 2 = 4.
        QTest::newRow("unary minus below power") << "-2 ** 2 == -4" << "0,1,2,3,4";
        // The doubled ] stands for one ] in the name and the doubled backslash for one backslash;
        // quotes and the semicolon need no escape inside col[...].
        QTest::newRow("escaped name") << "col[a]]b\\\\c \"q\";'] == 3" << "2";
        QTest::newRow("startswith") << "col[City].startswith('O')" << "0";
        QTest::newRow("endswith") << "col[City].endswith('me')" << "1";
        QTest::newRow("contains with escaped quote") << "col[City].contains('t\\'s')" << "4";
        // As a LIKE pattern a lone % would match every text present. No city contains a percent
        // sign, so nothing may be kept.
        QTest::newRow("contains is literal") << "col[City].contains('%')" << "";
        QTest::newRow("double-quoted text") << "col[City] == \"it's\"" << "4";
        // The escaped quote belongs to the text, so the rest up to the closing quote is compared
        // as data. It equals no city, and the result is empty rather than an error.
        QTest::newRow("injection stays a text") << "col[City] == '\\'); DROP TABLE x; --'" << "";
        QTest::newRow("bool equal") << "col[Active] == True" << "0,2";
        QTest::newRow("bool column alone") << "col[Active]" << "0,2";
        // Row 3 has no value for Active. It counts as false on its own, so its negation keeps it
        // beside the two false rows.
        QTest::newRow("not bool column") << "not col[Active]" << "1,3,4";
        // A boolean is compared as 0 or 1: false is below 0.5, true is not, and the blank of row 3
        // matches neither way.
        QTest::newRow("bool against histogram edge") << "col[Active] < 0.5" << "1,4";
        QTest::newRow("text concatenation") << "col[City] + 'x' == 'Oslox'" << "0";
        // Three spellings of a decimal number: 10.5 finds row 0, "5." is 5 and finds row 3, and
        // ".5e2" is 50, which no row has.
        QTest::newRow("float literal forms") << "col[Price] == 10.5 or col[Price] == 5. or col[Price] == .5e2" << "0,3";
        // inf, as the grid shows an infinite float and its quick filters write it.
        QTest::newRow("below inf") << "col[Price] < inf" << "0,1,3,4";
        QTest::newRow("above -inf") << "col[Price] > -inf" << "0,1,3,4";
        // Even the lowest price overflows a double: 5 * 1e308 lies beyond the largest value of
        // about 1.8e308. The result must be an infinity and not an error, while the blank of row 2
        // stays a blank and is dropped.
        QTest::newRow("equal to inf") << "col[Price] * 1e308 * 10 == inf" << "0,1,3,4";
        QTest::newRow("not in a list of infinities") << "col[Price] != [inf, -inf]" << "0,1,2,3,4";
        QTest::newRow("inf in a sum") << "col[Price] + inf == inf" << "0,1,3,4";
        // Int arithmetic beside AND / OR is worked out on every row: the same rows kept, blanks false as ever.
        QTest::newRow("int arithmetic under and, a blank") << "col[Qty] * 2 > 0 and col[Price] > 5" << "0";
        QTest::newRow("int arithmetic under or, blanks") << "col[Qty] - 1 > 1 or col[Price] > 25" << "2,4";
        // Row 3 has a blank Qty and a price of 5, so both sides count as false and it stays. Row 2
        // goes because 3 + 1 > 3, although its price is blank.
        QTest::newRow("not over or with int arithmetic keeps nulls") << "not (col[Qty] + 1 > 3 or col[Price] > 15)" << "0,3";
        QTest::newRow("int arithmetic on both sides of and") << "col[Qty] * 2 > 0 and col[Qty] + 1 < 5" << "0,2";
        QTest::newRow("int arithmetic on both sides of or") << "col[Qty] * 2 > 4 or col[Qty] - 1 < -5" << "1,2";
        // This is the exact complement of the case above. Row 3, whose blank Qty makes both
        // comparisons false there, has to appear here.
        QTest::newRow("int arithmetic on both sides under not") << "not (col[Qty] * 2 > 4 or col[Qty] - 1 < -5)" << "0,3,4";
        // Row 1 passes with -(-7) = 7 > 5 and row 2 through Active. In row 3 both parts of the
        // bracket are blank, so it goes despite its id.
        QTest::newRow("int arithmetic in nested and, or") << "col[id] > 0 and (-col[Qty] > 5 or col[Active])" << "1,2";
    }
    void filter_rows() {
        QFETCH(QString, filter);
        QFETCH(QString, ids);
        QCOMPARE(kept_ids(filter), ids);
    }

    void filter_errors_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // The kinds travel as plain int, a type that the QtTest data table and QFETCH handle
        // without registering an enum.
        const int syn = int(ErrorKind::SyntaxError), typ = int(ErrorKind::TypeError), key = int(ErrorKind::KeyError);
        // Positions count characters from 0: in "5 == abc" the name begins at 5.
        QTest::newRow("unknown name") << "5 == abc" << syn << "Unknown name 'abc' at 5";
        QTest::newRow("unknown name after column") << "col[Price] > abc" << syn << "Unknown name 'abc' at 13";
        QTest::newRow("lower-case true") << "col[Active] == true" << syn << "Unknown name 'true' at 15";
        QTest::newRow("inf is written in lower case") << "col[Price] < INF" << syn << "Unknown name 'INF' at 13";
        QTest::newRow("infinity is no number") << "col[Price] < infinity" << syn << "Unknown name 'infinity' at 13";
        QTest::newRow("number against text") << "col[Price] == 'abc'" << typ << "Cannot compare column Price (float64) with text 'abc'";
        QTest::newRow("text against number") << "col[City] > 3" << typ << "Cannot compare column City (object) with number 3";
        QTest::newRow("no such date") << "col[Born] > 'yesterday'" << typ << "Cannot compare column Born (datetime64[ns]) with text 'yesterday'";
        // The text has the shape of a date but February has no day 30. It is refused while
        // compiling, as a text that cannot be compared, so DuckDB never has to cast it.
        QTest::newRow("invalid day") << "col[Born] > '2023-02-30'" << typ << "Cannot compare column Born (datetime64[ns]) with text '2023-02-30'";
        QTest::newRow("unknown column") << "col[Nope] > 1" << key << "Column not found: Nope";
        // When the text ends too early the position is its full length, here 13 with the trailing
        // blank counted.
        QTest::newRow("end of text") << "col[Price] > " << syn << "Unexpected end of text at 13";
        QTest::newRow("single =") << "col[Price] = 1" << syn << "Unexpected character '=' at 11";
        // Comparisons do not chain as they do in Python. The first one is complete after the 1, so
        // the second < at 12 is already unexpected.
        QTest::newRow("chained comparison") << "col[id] < 1 < 2" << syn << "Unexpected '<' at 12";
        QTest::newRow("BLANK with <") << "col[Price] < BLANK" << typ << "BLANK can only be compared with == or !=";
        QTest::newRow("list with >") << "col[Price] > [1, 2]" << typ << "A list can only be compared with == or !=";
        QTest::newRow("not a condition") << "col[Price] + 1" << typ << "The filter is not a condition, e.g. col[A] > 1";
        // For something left open the position is where it began, not where the text ran out: 0
        // for this column, 13 for the quote in the next case.
        QTest::newRow("unterminated column") << "col[City == 1" << syn << "Unterminated column reference at 0";
        QTest::newRow("unterminated text") << "col[City] == 'abc" << syn << "Unterminated text at 13";
        QTest::newRow("method on number") << "col[Price].startswith('1')" << typ << "Cannot use startswith on column Price (float64)";
        QTest::newRow("unknown method") << "col[City].lower()" << syn << "Unknown method 'lower' at 10";
        QTest::newRow("empty") << " \n " << syn << "The filter is empty";
        // A name between triple underscores is a parameter still to be filled in. The message
        // names it without the underscores.
        QTest::newRow("missing parameter") << "col[Price] > ___value 1___" << syn << "Missing value for parameter value 1";
        QTest::newRow("text minus number") << "col[City] - 1 > 0" << typ << "Cannot use - on column City (object) and number 1";
        // The catalogue functions belong to formulas only. In a filter the word before the bracket
        // is read as a name and reported as unknown.
        QTest::newRow("function call in filter") << "SQRT(col[Price]) > 1" << syn << "Unknown name 'SQRT' at 0";
    }
    void filter_errors() {
        QFETCH(QString, filter);
        QFETCH(int, kind);
        QFETCH(QString, message);
        try {
            compile_filter(filter, lang_schema(fixture_frame()));
            // Reached only when the compiler accepts the text, which is itself the failure. The
            // condition is never run: every error in this table has to come from compiling.
            QFAIL("no error");
        } catch (const CoreError& e) {
            // The message is compared before the kind, so a mismatch shows the wrong text first,
            // which says more than two numbers.
            QCOMPARE(e.message(), message);
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(QString::fromUtf8(e.what()), e.type_name() + QStringLiteral(": ") + message);
        }
    }

    // No byte of a literal or of a column name reaches the SQL text except through sql::ident.
    void literals_are_bound() {
        const DataFrame df = fixture_frame();
        // Pasted unescaped between quotes, this text would end the literal and begin a second
        // statement, so it shows whether the value really stays a parameter.
        const QString evil = QStringLiteral("'); DROP TABLE x; --");
        const SqlExpr e = compile_filter(QStringLiteral("col[City] == ") + FilterText::quote(evil) +
                                             QStringLiteral(" or col[Price] > 12345"),
                                         lang_schema(df));
        QVERIFY(!e.sql.contains(QStringLiteral("DROP")));
        QVERIFY(!e.sql.contains(QStringLiteral("12345")));
        // Each ? needs exactly one value. Neither column name contains a question mark, so
        // counting them in the SQL counts the placeholders alone.
        QCOMPARE(int(e.sql.count(QLatin1Char('?'))), int(e.params.size()));
        QCOMPARE(e.params.size(), size_t(2));
        // Parameters keep the order in which the literals stand in the filter, the text before the
        // number. The text arrives unescaped, identical to the string that went in.
        QCOMPARE(e.params[0].as_text(), evil);
        // A whole-number literal stays an integer parameter even though it is compared with the
        // float column Price.
        QCOMPARE(e.params[1].as_int(), qint64(12345));
        QVERIFY(e.sql.contains(sql::ident(QStringLiteral("City"))));
        // The table is still there and the text matched nothing.
        QCOMPARE(kept_ids(QStringLiteral("col[City] == ") + FilterText::quote(evil)), QString());
        // All five rows still come back, so neither filter changed the shared fixture table.
        QCOMPARE(kept_ids(QStringLiteral("col[id] >= 0")), QStringLiteral("0,1,2,3,4"));
    }

    void filter_text_escapes() {
        // The two writers escape differently: in col[...] a ] is doubled, in a quoted text a quote
        // gets a backslash before it. A backslash is doubled in both.
        QCOMPARE(FilterText::col_ref(QStringLiteral("a]b\\c")), QStringLiteral("col[a]]b\\\\c]"));
        QCOMPARE(FilterText::col_ref(QStringLiteral("First Name")), QStringLiteral("col[First Name]"));
        QCOMPARE(FilterText::quote(QStringLiteral("it's a \\ b")), QStringLiteral("'it\\'s a \\\\ b'"));
        QCOMPARE(FilterText::list({QStringLiteral("Oslo"), QStringLiteral("Ro'me")}), QStringLiteral("['Oslo', 'Ro\\'me']"));
        // With false as second argument the items go in unquoted, so 1 stays a number and BLANK
        // the missing value. Quoted, they would be the texts '1' and 'BLANK'.
        QCOMPARE(FilterText::list({QStringLiteral("1"), QStringLiteral("BLANK")}, false), QStringLiteral("[1, BLANK]"));
        // What the writers produce reads back as exactly the name and the value.
        const QStringList names = {WEIRD, QStringLiteral("]"), QStringLiteral("\\"), QStringLiteral("a]]"), QStringLiteral("x\\]")};
        // The bracket names test where the reference ends: "]" is written col[]]], in which the
        // first two brackets are one escaped character and the third closes. In x\] the backslash
        // is doubled first and the bracket after it, so neither escape may swallow the other.
        for (const QString& name : names) {
            const lang::NodePtr n = lang::parse_filter(FilterText::col_ref(name) + QStringLiteral(" == ") +
                                                       FilterText::quote(name));
            // In the parsed comparison, child 0 is the column and child 1 the text. Both must hold
            // the unescaped name, which shows the two escaping rules undo themselves on reading.
            QCOMPARE(n->children[0]->text, name);
            QCOMPARE(n->children[1]->text, name);
        }
        // The same round trip through the database: the odd name must also be quoted properly in
        // the SQL to find the rows with 1 and 5.
        QCOMPARE(kept_ids(FilterText::col_ref(WEIRD) + QStringLiteral(" == [1, 5]")), QStringLiteral("0,4"));
        QCOMPARE(kept_ids(FilterText::col_ref(QStringLiteral("City")) + QStringLiteral(" == ") +
                          FilterText::quote(QStringLiteral("it's"))),
                 QStringLiteral("4"));
    }

    void catalogue() {
        const auto& fs = builtin_functions();
        const QSet<QString> categories = {QStringLiteral("MATH"), QStringLiteral("TEXT"), QStringLiteral("STATISTICS"),
                                          QStringLiteral("DATETIME"), QStringLiteral("LOGIC")};
        static const QStringList types = {QStringLiteral("Any"), QStringLiteral("Integer"), QStringLiteral("Decimal"),
                                          QStringLiteral("Text"), QStringLiteral("Boolean"), QStringLiteral("DateTime")};
        QSet<QString> names;
        for (const VNTFunction& f : fs) {
            QVERIFY2(categories.contains(f.category), qPrintable(f.name));
            // Names are all upper case because lookup is case-sensitive; an entry with a
            // lower-case letter would not be found by the usual spelling.
            QCOMPARE(f.name, f.name.toUpper());
            QVERIFY(!names.contains(f.name));
            names.insert(f.name);
            QVERIFY(!f.description.isEmpty());
            QVERIFY(!f.return_type.isEmpty());
            QVERIFY(f.help_url.startsWith(QStringLiteral("https://")));
            QVERIFY(!f.sql_template.isEmpty());
            for (size_t i = 0; i < f.arr_param.size(); ++i) {
                const auto& p = f.arr_param[i];
                // A parameter whose name starts with * takes any further arguments, so nothing
                // after it could ever be filled.
                if (p[0].startsWith(QLatin1Char('*'))) QCOMPARE(i, f.arr_param.size() - 1);  // repeatable only last
                QVERIFY(!p[2].isEmpty());
                bool known = false;
                // The type text may list several types, such as "Integer, Decimal". One known word
                // in it is enough here.
                for (const QString& t : types) known = known || p[1].contains(t);
                QVERIFY2(known, qPrintable(f.name + QLatin1Char(' ') + p[1]));
            }
            // Compares addresses, not contents: the lookup must return the entry of this very
            // list, so builtin_functions() has to hand out one lasting list and not a copy per
            // call.
            QCOMPARE(find_builtin_function(f.name), &f);
        }
        const QStringList expected = QStringLiteral(
            "ABS ADD SUBTRACT MULTIPLY DIVIDE MOD POWER SQRT EXP LN LOG10 LOG ROUND FLOOR CEIL TRUNC SIGN SIN COS TAN ASIN ACOS ATAN PI "
            "APPEND UPPER LOWER PROPER TRIM LTRIM RTRIM LEN LEFT RIGHT MID REPLACE CONTAINS STARTSWITH ENDSWITH FIND SPLIT_PART TO_TEXT "
            "SUM AVERAGE MIN MAX COUNT COL_SUM COL_MEAN COL_MEDIAN COL_STD COL_MIN COL_MAX ZSCORE "
            "NOW TODAY YEAR MONTH DAY HOUR MINUTE SECOND WEEKDAY DATE_DIFF DATE_ADD TO_DATE FORMAT_DATE "
            "IF AND OR NOT ISBLANK IFBLANK EQUAL GREATER LESS").split(QLatin1Char(' '));
        // Equal counts, unique names and every expected name present together make the two sets
        // equal. A function added to the catalogue must be added to this text as well.
        QCOMPARE(int(fs.size()), expected.size());
        for (const QString& n : expected) QVERIFY2(names.contains(n), qPrintable(n));
        QCOMPARE(find_builtin_function(QStringLiteral("SQRT"))->category, QStringLiteral("MATH"));
        // Lookup is exact in case and answers an unknown name with a null pointer, which callers
        // must check for.
        QCOMPARE(find_builtin_function(QStringLiteral("sqrt")), nullptr);
    }

    void functions_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("expected");
        for (const FunctionCase& c : function_cases())
            QTest::newRow(c.formula) << QString::fromUtf8(c.formula) << c.row << QString::fromUtf8(c.expected);
    }
    void functions() {
        QFETCH(QString, formula);
        QFETCH(int, row);
        QFETCH(QString, expected);
        // This entry must fail to compile, so its expected value is never read. The "or True" does
        // not rescue it: names are resolved before anything is evaluated.
        if (formula.startsWith(QStringLiteral("UDF_none_here"))) {
            // A bare word, even one starting with UDF_, is an unknown name rather than a call.
            QVERIFY_THROWS_EXCEPTION(CoreError, compile_formula(formula, lang_schema(fixture_frame())));
            return;
        }
        const QString got = formula_value(formula, row);
        // The star is for NOW and TODAY, whose values change from run to run, so it is only
        // checked that something came back.
        if (expected == QLatin1String("*")) QVERIFY2(!got.isEmpty(), qPrintable(formula));
        else QCOMPARE(got, expected);
    }

    // Each catalogue function has at least one case above.
    void every_function_has_a_case() {
        QSet<QString> called;
        // Takes each run of capitals, digits and underscores directly before an opening bracket.
        // Nested calls are found too: SQRT(ABS(col[Qty]) + 2) yields SQRT and ABS.
        static const QRegularExpression re(QStringLiteral("([A-Z_0-9]+)\\("));
        for (const FunctionCase& c : function_cases()) {
            auto it = re.globalMatch(QString::fromUtf8(c.formula));
            while (it.hasNext()) called.insert(it.next().captured(1));
        }
        // Starts from the catalogue, so a newly added function fails here until the table has a
        // formula that calls it.
        for (const VNTFunction& f : builtin_functions()) QVERIFY2(called.contains(f.name), qPrintable(f.name));
    }

    void column_wide_functions() {
        // As subqueries over the frame they see every row even when one row is selected.
        QCOMPARE(formula_value(QStringLiteral("COL_SUM(col[Price])"), 3, true), QStringLiteral("65.5"));
        // As window aggregates over the selected rows (the step engine's whole-frame case) they agree.
        const DataFrame df = fixture_frame();
        // No table_ref is given, which selects the window form. The SQL may then be run only over
        // the complete frame, because a WHERE beside it would narrow what the aggregates see.
        const CompiledFormula f = compile_formula(QStringLiteral("ZSCORE(col[id]) + COL_MAX(col[Qty])"), lang_schema(df));
        QVERIFY(f.sql.contains(QStringLiteral("OVER ()")));
        const auto rows = run(SqlQuery{QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(f.sql, df.table_ref(), df.order_key()), f.params});
        QCOMPARE(rows.size(), size_t(5));
        // The id 0 lies 2 below the mean of 2, so its score is -2 / 1.5811, and the highest Qty is
        // 3.
        QCOMPARE(rows[0][0].text(), QStringLiteral("1.7350889359326482"));  // -1.2649... + 3
        // Row 2 sits exactly on the mean: score 0 plus 3. The result is a float, hence "3.0".
        QCOMPARE(rows[2][0].text(), QStringLiteral("3.0"));
    }

    void dtype_hints_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("dtype");
        QTest::newRow("int") << "col[Qty] + 1" << "int64";
        // Floor division of two integers stays an integer, while / below gives a float even when
        // it divides evenly.
        QTest::newRow("int floor division") << "col[Qty] // 2" << "int64";
        QTest::newRow("true division") << "col[Qty] / 2" << "float64";
        QTest::newRow("float") << "col[Price] * 2" << "float64";
        QTest::newRow("text") << "col[City] + 'x'" << "object";
        QTest::newRow("condition") << "col[Price] > 1" << "bool";
        QTest::newRow("date") << "DATE_ADD(col[Born], 1)" << "datetime64[ns]";
        QTest::newRow("round int") << "ROUND(col[Qty])" << "int64";
        // Branches with no common number type fall back to object, the type also used for text.
        // IF(True, 1, 2.5) in the function table, by contrast, widens its 1 to 1.0.
        QTest::newRow("IF mixed") << "IF(True, 1, 'a')" << "object";
        // The result type of a user-defined function is not known while compiling, so the hint is
        // left empty and callers must accept that.
        QTest::newRow("UDF") << "UDF_x(1)" << "";
    }
    void dtype_hints() {
        QFETCH(QString, formula);
        QFETCH(QString, dtype);
        QCOMPARE(compile_formula(formula, lang_schema(fixture_frame())).dtype_hint, dtype);
    }

    void formula_errors_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const int syn = int(ErrorKind::SyntaxError), typ = int(ErrorKind::TypeError), key = int(ErrorKind::KeyError);
        // Built-in names are case-sensitive, unlike the UDF_ prefix, which is accepted in either
        // case.
        QTest::newRow("lower-case built-in") << "sqrt(4)" << syn << "Unknown function 'sqrt' at 0";
        QTest::newRow("unknown function") << "1 + FOO(2)" << syn << "Unknown function 'FOO' at 4";
        QTest::newRow("missing parameter") << "SQRT(___number___)" << syn << "Missing value for parameter number";
        // Two parameters are missing and one is reported: the inner number, which comes first in
        // the text, before decimals of the outer call.
        QTest::newRow("missing parameter nested") << "ROUND(SQRT(___number___), ___decimals___)" << syn
                                                  << "Missing value for parameter number";
        QTest::newRow("too many") << "SQRT(1, 2)" << typ << "SQRT takes 1 argument (2 given)";
        QTest::newRow("too few") << "LEFT('a')" << typ << "LEFT takes 2 arguments (1 given)";
        QTest::newRow("optional range") << "ROUND()" << typ << "ROUND takes 1 to 2 arguments (0 given)";
        QTest::newRow("repeatable") << "SUM()" << typ << "SUM takes at least 1 argument (0 given)";
        QTest::newRow("argument type") << "UPPER(1)" << typ << "Parameter text of UPPER must be Text, not number 1";
        QTest::newRow("column type") << "SQRT(col[City])" << typ << "Parameter number of SQRT must be Integer, Decimal, not column City (object)";
        // A text may stand for a date if it reads as one, as WEEKDAY('2023-04-03') does. Any other
        // text is refused while compiling.
        QTest::newRow("date argument") << "YEAR('soon')" << typ << "Parameter date of YEAR must be a date and time, not text 'soon'";
        QTest::newRow("text plus number") << "'a' + 1" << typ << "Cannot use + on text 'a' and number 1";
        QTest::newRow("unit whitelist") << "DATE_DIFF('2023-01-01', '2023-02-01', 'fortnight')" << typ
                                        << "The unit of DATE_DIFF must be one of year, quarter, month, week, day, hour, minute, second";
        // The unit has to be a quoted text, known when the SQL is built. A column is refused with
        // the same message as an unknown unit, although its values might be valid units.
        QTest::newRow("unit from a column") << "DATE_ADD(col[Born], 1, col[City])" << typ
                                            << "The unit of DATE_ADD must be one of year, quarter, month, week, day, hour, minute, second";
        QTest::newRow("format from a column") << "FORMAT_DATE(col[Born], col[City])" << typ
                                              << "The format of FORMAT_DATE must be a text in quotes";
        QTest::newRow("unknown name") << "col[Price] + abc" << syn << "Unknown name 'abc' at 13";
        // Column names are matched with their case: the fixture has Price, not price.
        QTest::newRow("unknown column") << "ABS(col[price])" << key << "Column not found: price";
        QTest::newRow("empty") << "" << syn << "The formula is empty";
        QTest::newRow("unclosed call") << "ABS(1" << syn << "Unexpected end of text at 5";
    }
    void formula_errors() {
        QFETCH(QString, formula);
        QFETCH(int, kind);
        QFETCH(QString, message);
        try {
            compile_formula(formula, lang_schema(fixture_frame()));
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(int(e.kind()), kind);
        }
    }

    void udf_calls_are_lifted() {
        const DataFrame df = fixture_frame();
        // Not const, because a column is added further down to force a clash with a placeholder
        // name.
        LangSchema schema = lang_schema(df);
        const CompiledFormula f =
            compile_formula(QStringLiteral("UDF_My_Sine(col[Price] * 2) + udf_outer(UDF_inner(1), 'x')"), schema);
        // Three calls are taken out of one formula, nested ones included. Their names are stored
        // in lower case however the formula writes them.
        QCOMPARE(f.lifted_udf_calls.size(), size_t(3));
        QCOMPARE(f.lifted_udf_calls[0].name, QStringLiteral("udf_my_sine"));
        QCOMPARE(f.lifted_udf_calls[1].name, QStringLiteral("udf_inner"));  // inner call first
        QCOMPARE(f.lifted_udf_calls[2].name, QStringLiteral("udf_outer"));
        QCOMPARE(f.lifted_udf_calls[2].args.size(), size_t(2));
        // The outer call's first argument is nothing but the inner call's placeholder column. The
        // caller therefore has to run the calls in list order and supply each result before the
        // next arguments are evaluated.
        QCOMPARE(f.lifted_udf_calls[2].args[0].sql, sql::ident(f.lifted_udf_calls[1].placeholder));
        const SqlExpr& arg = f.lifted_udf_calls[0].args[0];
        QVERIFY(arg.sql.contains(sql::ident(QStringLiteral("Price"))));
        QCOMPARE(arg.params.size(), size_t(1));
        QCOMPARE(arg.params[0].as_int(), qint64(2));
        // What remains of the formula refers to the call only by its placeholder, quoted like any
        // other column name.
        QVERIFY(f.sql.contains(sql::ident(f.lifted_udf_calls[0].placeholder)));
        QVERIFY(f.params.empty());  // the literals travel with the lifted arguments
        // The caller evaluates the arguments, runs the UDFs and supplies their results as columns.
        const auto args = run(SqlQuery{QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(arg.sql, df.table_ref(), df.order_key()), arg.params});
        // On row 0 the lifted argument is 10.5 * 2, worked out by the database before any
        // user-defined function runs.
        QCOMPARE(args[0][0].text(), QStringLiteral("21.0"));
        const CompiledFormula g = compile_formula(QStringLiteral("UDF_My_Sine(col[Price]) + 1"), schema);
        const QString ph = sql::ident(g.lifted_udf_calls[0].placeholder);
        // Plays the caller's part: a constant 0.5 stands in as the function's result under the
        // placeholder name, so the remaining formula gives 0.5 + 1 = 1.5.
        const auto rows = run(SqlQuery{QStringLiteral("SELECT %1 FROM (SELECT *, 0.5::DOUBLE AS %2 FROM %3) ORDER BY id")
                                           .arg(g.sql, ph, df.table_ref()),
                                       g.params});
        QCOMPARE(rows[0][0].text(), QStringLiteral("1.5"));
        // A placeholder never takes a column's name; with the registered names known, others are refused.
        schema.push_back(LangColumn{QStringLiteral("__vnt_udf_0"), QStringLiteral("int64"), DType::Int64});
        // The added column already uses number 0, so numbering moves on to 1. Without that step
        // the formula would read the user's column instead of the function's result.
        QCOMPARE(compile_formula(QStringLiteral("UDF_a(1)"), schema).lifted_udf_calls[0].placeholder, QStringLiteral("__vnt_udf_1"));
        // Nor another call's: the first call took the number the second would start from.
        const auto two = compile_formula(QStringLiteral("UDF_a(1) + UDF_b(2)"), schema).lifted_udf_calls;
        QCOMPARE(two.size(), size_t(2));
        // Compared without regard to case because DuckDB treats column names that way; two
        // placeholders differing only in case would be one column.
        QVERIFY(two[0].placeholder.compare(two[1].placeholder, Qt::CaseInsensitive) != 0);
        FormulaOptions opts;
        // The registered name is in lower case and still matches UDF_MY_SINE. With the list left
        // unset, as in the calls above, any UDF_ name is accepted.
        opts.udf_names = QStringList{QStringLiteral("udf_my_sine")};
        QCOMPARE(compile_formula(QStringLiteral("UDF_MY_SINE(1)"), schema, opts).lifted_udf_calls.size(), size_t(1));
        try {
            compile_formula(QStringLiteral("UDF_other(1)"), schema, opts);
            QFAIL("no error");
        } catch (const CoreError& e) {
            // The message repeats the name as it was typed, not in its stored lower-case form.
            QCOMPARE(e.message(), QStringLiteral("Unknown function 'UDF_other' at 0"));
        }
        try {
            compile_formula(QStringLiteral("COL_SUM(UDF_a(col[Price]))"), schema);
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("COL_SUM cannot take the result of a user-defined function"));
        }
    }

    // Operators and functions that repeat an operand must not let the SQL grow without bound.
    void repeated_operands_are_bounded() {
        // Each step wraps everything before it. If a step writes its left side just twice, 40
        // steps make 2^40 copies, about a million million, so the limit must act while the SQL is
        // being built and not once it is complete.
        QString chain = QStringLiteral("col[Qty]");
        for (int i = 0; i < 40; ++i) chain += QStringLiteral(" % 7");
        try {
            compile_filter(chain + QStringLiteral(" == 1"), lang_schema(fixture_frame()));
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("The expression is too long"));
        }
        QString nested = QStringLiteral("col[Price]");
        // The same growth through function calls, where every SQRT encloses the whole text so far.
        for (int i = 0; i < 40; ++i) nested = QStringLiteral("SQRT(") + nested + QLatin1Char(')');
        QVERIFY_THROWS_EXCEPTION(CoreError, compile_formula(nested, lang_schema(fixture_frame())));
        // A realistic depth still compiles and runs.
        QCOMPARE(formula_value(QStringLiteral("SQRT(SQRT(SQRT(col[id] + 256 % 300 % 257)))"), 0), QStringLiteral("2.0"));
    }

    void deep_nesting_fails_cleanly() {
        // The brackets are balanced, so the only thing wrong is the depth. It has to end in a
        // CoreError; a parser that recursed without a limit could use up the stack and end the
        // whole test program.
        const QString deep = QString(5000, QLatin1Char('(')) + QStringLiteral("1") + QString(5000, QLatin1Char(')'));
        QVERIFY_THROWS_EXCEPTION(CoreError, compile_formula(deep, {}));
        QStringList terms;
        // No brackets here, but a long chain of + can nest as deeply as brackets once each sum
        // becomes the operand of the next. The empty schema is enough, as neither text names a
        // column.
        for (int i = 0; i < 20000; ++i) terms << QStringLiteral("1");
        QVERIFY_THROWS_EXCEPTION(CoreError, compile_filter(terms.join(QStringLiteral(" + ")) + QStringLiteral(" > 0"), {}));
    }
};

// The moc file has to be included after this, at the end of the source, because the Q_OBJECT class
// is declared in a .cpp file and its generated code needs the full class definition.
VNT_TEST_MAIN(TestCoreFilterFormula)
#include "test_core_filter_formula.moc"
