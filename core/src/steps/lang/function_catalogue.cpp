// The built-in functions of the formula language.
#include "vantoracore/function_catalogue.h"

#include "vantoracore/core_def.h"

#include <QHash>

namespace vantoracore {

namespace {

// Builds, once and on first use, the table of formula functions, and answers lookups into it by
// name. Each row pairs help data with a template in which numbered placeholders stand for the
// arguments, written as DuckDB SQL or as an operator marked with @. The table is a static vector
// that does not change after it is built, so the name index can hold positions and lookups can
// hand out pointers into it. Alongside it stand SQL templates for exact integer spread and z-score
// sums and the list of date units.
const QString NUM = QStringLiteral("Integer, Decimal");
const QString INT = QStringLiteral("Integer");
const QString DEC = QStringLiteral("Decimal");
const QString TXT = QStringLiteral("Text");
const QString BOOL = QStringLiteral("Boolean");
const QString DT = QStringLiteral("DateTime");
const QString ANY = QStringLiteral("Any");

// Where each function's help page lives on the documentation site.
QString help_url(const QString& name) {
    // The page address follows from the function name alone: DATE_DIFF gives HELP followed by
    // /formulas/functions/date_diff/. Renaming a function therefore also moves its help link.
    return VNTDocsPageUrl::HELP + QStringLiteral("/formulas/functions/%1/").arg(name.toLower());
}

using Params = std::vector<std::array<QString, 3>>;

// MID as one rule: the characters from the start (from the end when negative, one before the first when 0) for
// the count (backwards when negative), those inside the text. DuckDB's substring moves a start outside an ASCII
// text to its edge only when the start or count differs from row to row, so the same row could give two
// results; here it is given a start and count inside the text, where its ways agree. Each argument is named once
// (a struct bound by a lambda: MID of MID stays short), its whole numbers in HUGEINT (no overflow near 2^63).
QString mid_template() {
    // These are fields of the struct the final template binds to r, so the pieces below can repeat
    // them freely while the caller's argument text still appears once.
    const QString s = QStringLiteral("r.s"), n = QStringLiteral("r.n"), len = QStringLiteral("length(r.t)");
    // Zero-based offset where the count begins. In a text of 6 characters a start of 2 gives 1, -2
    // gives 4 and 0 gives 0.
    const QString b = QStringLiteral("(CASE WHEN %1 > 0 THEN %1 - 1 WHEN %1 < 0 THEN %2 + %1 ELSE 0 END)").arg(s, len);
    // Offset where the count ends. A start of 0 is the place before the first character and uses
    // up one of the count: MID('abcdef', 0, 3) runs from 0 to 2 and gives 'ab'.
    const QString e = QStringLiteral("(%1 + CASE WHEN %2 = 0 THEN %3 - 1 ELSE %3 END)").arg(b, s, n);
    // A negative count puts the end before the beginning, so the smaller of the two is the left
    // edge. Start 4 with count -2 gives offsets 3 and 1, hence 1 to 3 and the text 'bc'. Both
    // edges are held between 0 and the length, so a start past the end gives an empty range.
    const QString lo = QStringLiteral("least(greatest(least(%1, %2), 0), %3)").arg(b, e, len);
    const QString hi = QStringLiteral("least(greatest(greatest(%1, %2), 0), %3)").arg(b, e, len);
    // The NULL test is needed because a NULL start fails both comparisons above and would count as
    // 0, and least and greatest skip NULLs. For ('abcdef', 2, 3) the edges are 1 and 4, so
    // substring gets start 2 and length 3. The list has a single element, and [1] takes it out
    // since DuckDB lists count from 1.
    return QStringLiteral("list_transform([struct_pack(t := {0}, s := CAST({1} AS HUGEINT), n := CAST({2} AS HUGEINT))], lambda r: "
                          "CASE WHEN r.s IS NOT NULL AND r.n IS NOT NULL THEN substring(r.t, CAST(%1 + 1 AS BIGINT), CAST(%2 - %1 AS BIGINT)) END)[1]")
        .arg(lo, hi);
}

// Rows keep the order of the add calls, and that order is what callers of builtin_functions see.
// Names have to be unique, because the lookup index keeps one position per name.
std::vector<VNTFunction> build() {
    std::vector<VNTFunction> f;
    // Takes the category first so the calls below read in groups, and fills in the help link, so
    // no row spells it out.
    auto add = [&f](const QString& category, const QString& name, const QString& description, const QString& ret,
                    Params params, const QString& tmpl) {
        // The initialiser follows the field order of VNTFunction, with the name before the
        // category, the reverse of the lambda's parameters. Both are QString, so a swap would
        // still compile.
        f.push_back(VNTFunction{name, category, description, ret, help_url(name), std::move(params), tmpl});
    };
    const QString M = QStringLiteral("MATH"), T = QStringLiteral("TEXT"), S = QStringLiteral("STATISTICS"),
                  D = QStringLiteral("DATETIME"), L = QStringLiteral("LOGIC");
    // A parameter is a name, its accepted types and its help text. A leading ! marks a required
    // argument, and names without it belong to arguments that may be left out. A * before it marks
    // one that may be repeated.
    const std::array<QString, 3> number{QStringLiteral("!number"), NUM, QStringLiteral("A number or a numeric column")};
    const std::array<QString, 3> text{QStringLiteral("!text"), TXT, QStringLiteral("A text or a text column")};
    const std::array<QString, 3> date{QStringLiteral("!date"), DT, QStringLiteral("A date and time, or a date-time column")};
    const std::array<QString, 3> column{QStringLiteral("!column"), NUM, QStringLiteral("A numeric column")};
    const QString units = QStringLiteral("One of 'year', 'quarter', 'month', 'week', 'day', 'hour', 'minute', 'second'; 'day' when left out");

    // MATH
    add(M, QStringLiteral("ABS"), QStringLiteral("Absolute value of a number.\nABS(-3) = 3"), NUM, {number}, QStringLiteral("abs({0})"));
    // A template that starts with @ names an operator rather than SQL with placeholders. Blank
    // rules given in such a row's description, as for DIVIDE and MOD, are therefore not spelled
    // out in the template, unlike those of SQRT or LOG.
    add(M, QStringLiteral("ADD"), QStringLiteral("Adds two numbers.\nADD(2, 3) = 5"), NUM,
        {{QStringLiteral("!number1"), NUM, QStringLiteral("First number")}, {QStringLiteral("!number2"), NUM, QStringLiteral("Number to add")}},
        QStringLiteral("@+"));
    add(M, QStringLiteral("SUBTRACT"), QStringLiteral("Subtracts the second number from the first.\nSUBTRACT(5, 3) = 2"), NUM,
        {{QStringLiteral("!number1"), NUM, QStringLiteral("Number to subtract from")}, {QStringLiteral("!number2"), NUM, QStringLiteral("Number to subtract")}},
        QStringLiteral("@-"));
    add(M, QStringLiteral("MULTIPLY"), QStringLiteral("Multiplies two numbers.\nMULTIPLY(2, 3) = 6"), NUM,
        {{QStringLiteral("!number1"), NUM, QStringLiteral("First number")}, {QStringLiteral("!number2"), NUM, QStringLiteral("Second number")}},
        QStringLiteral("@*"));
    add(M, QStringLiteral("DIVIDE"), QStringLiteral("Divides the first number by the second; blank when dividing by zero.\nDIVIDE(7, 2) = 3.5"), DEC,
        {{QStringLiteral("!dividend"), NUM, QStringLiteral("Number to divide")}, {QStringLiteral("!divisor"), NUM, QStringLiteral("Number to divide by")}},
        QStringLiteral("@/"));
    // The remainder follows floored division: -7 = 3 * -3 + 2, so the result is 2, where a
    // remainder with the sign of the dividend would be -1.
    add(M, QStringLiteral("MOD"), QStringLiteral("Remainder of a division, with the sign of the divisor; blank when dividing by zero.\nMOD(-7, 3) = 2"), NUM,
        {{QStringLiteral("!dividend"), NUM, QStringLiteral("Number to divide")}, {QStringLiteral("!divisor"), NUM, QStringLiteral("Number to divide by")}},
        QStringLiteral("@%"));
    add(M, QStringLiteral("POWER"), QStringLiteral("A number raised to a power.\nPOWER(2, 3) = 8.0"), DEC,
        {{QStringLiteral("!base"), NUM, QStringLiteral("The base")}, {QStringLiteral("!exponent"), NUM, QStringLiteral("The exponent")}},
        QStringLiteral("@**"));
    // DuckDB raises an error for the root of a negative number, which would stop the whole query.
    // The CASE has no ELSE, so such a row gives NULL instead, and so does a NULL argument.
    add(M, QStringLiteral("SQRT"), QStringLiteral("Square root; blank for a negative number.\nSQRT(9) = 3.0"), DEC, {number},
        QStringLiteral("CASE WHEN {0} >= 0 THEN sqrt({0}) END"));
    add(M, QStringLiteral("EXP"), QStringLiteral("e raised to a number.\nEXP(1) = 2.718281828459045"), DEC, {number}, QStringLiteral("exp({0})"));
    // Zero is excluded too, since DuckDB's ln fails on it as well as on negative numbers.
    add(M, QStringLiteral("LN"), QStringLiteral("Natural logarithm; blank for zero or a negative number.\nLN(1) = 0.0"), DEC, {number},
        QStringLiteral("CASE WHEN {0} > 0 THEN ln({0}) END"));
    add(M, QStringLiteral("LOG10"), QStringLiteral("Base-10 logarithm; blank for zero or a negative number.\nLOG10(100) = 2.0"), DEC, {number},
        QStringLiteral("CASE WHEN {0} > 0 THEN log10({0}) END"));
    // Change of base: ln(8) / ln(2) = 3. Base 1 is ruled out because ln(1) is 0 and would be the
    // divisor. The text after | is the default for a missing argument, and it has to be the same
    // in all three places, or the checks would test another base than the one used.
    add(M, QStringLiteral("LOG"), QStringLiteral("Logarithm to a base (10 when left out); blank outside its domain.\nLOG(8, 2) = 3.0"), DEC,
        {number, {QStringLiteral("base"), NUM, QStringLiteral("The base, positive and not 1; 10 when left out")}},
        QStringLiteral("CASE WHEN {0} > 0 AND {1|10} > 0 AND {1|10} <> 1 THEN ln({0}) / ln({1|10}) END"));
    // DuckDB's round takes its precision as INTEGER, while a whole-number column may be BIGINT,
    // hence the cast.
    add(M, QStringLiteral("ROUND"), QStringLiteral("Rounds a number to a number of decimals (0 when left out), halves away from zero.\nROUND(2.345, 2) = 2.35"), NUM,
        {number, {QStringLiteral("decimals"), INT, QStringLiteral("Number of decimals; 0 when left out")}},
        QStringLiteral("round({0}, CAST({1|0} AS INTEGER))"));
    // Rounds towards minus infinity, so FLOOR(-2.7) is -3.0 where TRUNC gives -2.0.
    add(M, QStringLiteral("FLOOR"), QStringLiteral("Largest whole number not greater than a number.\nFLOOR(2.7) = 2.0"), DEC, {number}, QStringLiteral("floor({0})"));
    add(M, QStringLiteral("CEIL"), QStringLiteral("Smallest whole number not less than a number.\nCEIL(2.1) = 3.0"), DEC, {number}, QStringLiteral("ceil({0})"));
    add(M, QStringLiteral("TRUNC"), QStringLiteral("Drops the decimals of a number.\nTRUNC(-2.7) = -2.0"), DEC, {number}, QStringLiteral("trunc({0})"));
    add(M, QStringLiteral("SIGN"), QStringLiteral("-1, 0 or 1 by the sign of a number.\nSIGN(-5) = -1"), INT, {number}, QStringLiteral("sign({0})"));
    // DuckDB refuses an infinite angle; its sine is no number (NumPy's NaN, a blank).
    add(M, QStringLiteral("SIN"), QStringLiteral("Sine of an angle in radians; blank for an infinite angle."), DEC, {number},
        QStringLiteral("CASE WHEN isfinite(CAST({0} AS DOUBLE)) THEN sin({0}) END"));
    // The cast lets whole-number and decimal arguments through isfinite, which works on
    // floating-point values. A NULL angle fails the condition and stays NULL.
    add(M, QStringLiteral("COS"), QStringLiteral("Cosine of an angle in radians; blank for an infinite angle."), DEC, {number},
        QStringLiteral("CASE WHEN isfinite(CAST({0} AS DOUBLE)) THEN cos({0}) END"));
    add(M, QStringLiteral("TAN"), QStringLiteral("Tangent of an angle in radians; blank for an infinite angle."), DEC, {number},
        QStringLiteral("CASE WHEN isfinite(CAST({0} AS DOUBLE)) THEN tan({0}) END"));
    // BETWEEN includes both ends, so ASIN(1) is still calculated. Outside them DuckDB's asin
    // raises an error, which the CASE turns into NULL.
    add(M, QStringLiteral("ASIN"), QStringLiteral("Arcsine in radians; blank outside -1 to 1."), DEC, {number},
        QStringLiteral("CASE WHEN {0} BETWEEN -1 AND 1 THEN asin({0}) END"));
    add(M, QStringLiteral("ACOS"), QStringLiteral("Arccosine in radians; blank outside -1 to 1."), DEC, {number},
        QStringLiteral("CASE WHEN {0} BETWEEN -1 AND 1 THEN acos({0}) END"));
    add(M, QStringLiteral("ATAN"), QStringLiteral("Arctangent in radians."), DEC, {number}, QStringLiteral("atan({0})"));
    add(M, QStringLiteral("PI"), QStringLiteral("The number pi.\nPI() = 3.141592653589793"), DEC, {}, QStringLiteral("pi()"));

    // TEXT
    add(T, QStringLiteral("APPEND"), QStringLiteral("Joins values into one text; blanks are skipped.\nAPPEND('a', 1) = 'a1'"), TXT,
        {{QStringLiteral("*!value"), ANY, QStringLiteral("A value to append")}}, QStringLiteral("concat({*:$t:, })"));
    add(T, QStringLiteral("UPPER"), QStringLiteral("Text in upper case."), TXT, {text}, QStringLiteral("upper({0})"));
    add(T, QStringLiteral("LOWER"), QStringLiteral("Text in lower case."), TXT, {text}, QStringLiteral("lower({0})"));
    // Lower-cases first, so 'hELLO' also becomes 'Hello'. Only a space separates words:
    // 'anne-marie' gives 'Anne-marie'. Two spaces in a row produce an empty piece, which joins
    // back as the same two spaces.
    add(T, QStringLiteral("PROPER"), QStringLiteral("Text with each word capitalised.\nPROPER('hello world') = 'Hello World'"), TXT, {text},
        QStringLiteral("array_to_string(list_transform(string_split(lower({0}), ' '), lambda w: upper(left(w, 1)) || substr(w, 2)), ' ')"));
    // The blanks here are space characters, not the missing values other descriptions call blank.
    // Tabs and line breaks stay.
    add(T, QStringLiteral("TRIM"), QStringLiteral("Text without blanks at both ends."), TXT, {text}, QStringLiteral("trim({0})"));
    add(T, QStringLiteral("LTRIM"), QStringLiteral("Text without blanks at its start."), TXT, {text}, QStringLiteral("ltrim({0})"));
    add(T, QStringLiteral("RTRIM"), QStringLiteral("Text without blanks at its end."), TXT, {text}, QStringLiteral("rtrim({0})"));
    add(T, QStringLiteral("LEN"), QStringLiteral("Number of characters in a text."), INT, {text}, QStringLiteral("length({0})"));
    // A negative count drops that many characters from the other end, as DuckDB's left does:
    // LEFT('abc', -1) is 'ab'. RIGHT mirrors it and gives 'bc'.
    add(T, QStringLiteral("LEFT"), QStringLiteral("First characters of a text.\nLEFT('abc', 2) = 'ab'"), TXT,
        {text, {QStringLiteral("!count"), INT, QStringLiteral("Number of characters")}}, QStringLiteral("left({0}, CAST({1} AS BIGINT))"));
    add(T, QStringLiteral("RIGHT"), QStringLiteral("Last characters of a text.\nRIGHT('abc', 2) = 'bc'"), TXT,
        {text, {QStringLiteral("!count"), INT, QStringLiteral("Number of characters")}}, QStringLiteral("right({0}, CAST({1} AS BIGINT))"));
    add(T, QStringLiteral("MID"), QStringLiteral("Part of a text, from a position counted from 1.\nMID('abcdef', 2, 3) = 'bcd'"), TXT,
        {text, {QStringLiteral("!start"), INT, QStringLiteral("Position of the first character, from 1")},
         {QStringLiteral("!count"), INT, QStringLiteral("Number of characters")}},
        mid_template());
    add(T, QStringLiteral("REPLACE"), QStringLiteral("Replaces every occurrence of a text.\nREPLACE('a-b', '-', '+') = 'a+b'"), TXT,
        {text, {QStringLiteral("!old_text"), TXT, QStringLiteral("Text to find")}, {QStringLiteral("!new_text"), TXT, QStringLiteral("Text to put instead")}},
        QStringLiteral("replace({0}, {1}, {2})"));
    add(T, QStringLiteral("CONTAINS"), QStringLiteral("True when a text contains another."), BOOL,
        {text, {QStringLiteral("!search"), TXT, QStringLiteral("Text to look for")}}, QStringLiteral("contains({0}, {1})"));
    add(T, QStringLiteral("STARTSWITH"), QStringLiteral("True when a text starts with another."), BOOL,
        {text, {QStringLiteral("!prefix"), TXT, QStringLiteral("Text to look for")}}, QStringLiteral("starts_with({0}, {1})"));
    add(T, QStringLiteral("ENDSWITH"), QStringLiteral("True when a text ends with another."), BOOL,
        {text, {QStringLiteral("!suffix"), TXT, QStringLiteral("Text to look for")}}, QStringLiteral("ends_with({0}, {1})"));
    // The position counts from 1 as MID's start does, so one can feed the other. The 0 for not
    // found is also a valid MID start, so MID then returns text from the beginning rather than a
    // blank.
    add(T, QStringLiteral("FIND"), QStringLiteral("Position of a text inside another, from 1; 0 when not found.\nFIND('abc', 'c') = 3"), INT,
        {text, {QStringLiteral("!search"), TXT, QStringLiteral("Text to look for")}}, QStringLiteral("strpos({0}, {1})"));
    // A number past the last part gives an empty text, not NULL, so ISBLANK is false for it.
    add(T, QStringLiteral("SPLIT_PART"), QStringLiteral("One part of a text split at a delimiter, counted from 1.\nSPLIT_PART('a,b,c', ',', 2) = 'b'"), TXT,
        {text, {QStringLiteral("!delimiter"), TXT, QStringLiteral("Text between the parts")},
         {QStringLiteral("!index"), INT, QStringLiteral("Number of the part, from 1")}},
        QStringLiteral("split_part({0}, {1}, CAST({2} AS BIGINT))"));
    add(T, QStringLiteral("TO_TEXT"), QStringLiteral("A value as text.\nTO_TEXT(3.5) = '3.5'"), TXT,
        {{QStringLiteral("!value"), ANY, QStringLiteral("Any value")}}, QStringLiteral("{t0}"));

    // STATISTICS
    const std::array<QString, 3> numbers{QStringLiteral("*!number"), NUM, QStringLiteral("A number or a numeric column")};
    // Works across the arguments of one row: they become a list and the list is summed, so no
    // other row takes part. SUM of 2, blank and 3 is 5, and a row with only blanks gives NULL, not
    // 0.
    add(S, QStringLiteral("SUM"), QStringLiteral("Sum of the values of a row; blanks are skipped.\nSUM(col[a], col[b])"), NUM, {numbers},
        QStringLiteral("list_sum(list_value({*}))"));
    // Divides by the number of values that are not blank: 2, blank and 4 give 3.
    add(S, QStringLiteral("AVERAGE"), QStringLiteral("Mean of the values of a row; blanks are skipped."), DEC, {numbers},
        QStringLiteral("list_avg(list_value({*}))"));
    add(S, QStringLiteral("MIN"), QStringLiteral("Smallest of the values of a row; blanks are skipped."), NUM, {numbers},
        QStringLiteral("list_min(list_value({*}))"));
    add(S, QStringLiteral("MAX"), QStringLiteral("Largest of the values of a row; blanks are skipped."), NUM, {numbers},
        QStringLiteral("list_max(list_value({*}))"));
    // The piece between the colons is repeated for each argument, with $ standing for it, and the
    // pieces are joined by +. For 1, blank and 5 that is 1 + 0 + 1 = 2. IS NOT NULL is never NULL
    // itself, so a row of blanks counts 0.
    add(S, QStringLiteral("COUNT"), QStringLiteral("Number of values of a row that are not blank."), INT,
        {{QStringLiteral("*!value"), ANY, QStringLiteral("A value or a column")}}, QStringLiteral("({*:CAST($ IS NOT NULL AS BIGINT): + })"));
    // Double square brackets enclose an aggregate taken over the whole column, so each row gets
    // the same value. Without them the aggregate would stand bare in a row expression.
    add(S, QStringLiteral("COL_SUM"), QStringLiteral("Sum of a whole column."), NUM, {column}, QStringLiteral("[[sum({0})]]"));
    add(S, QStringLiteral("COL_MEAN"), QStringLiteral("Mean of a whole column."), DEC, {column}, QStringLiteral("[[avg({0})]]"));
    add(S, QStringLiteral("COL_MEDIAN"), QStringLiteral("Median of a whole column."), DEC, {column}, QStringLiteral("[[median({0})]]"));
    // With n - 1 as the divisor, a column holding a single value has no deviation and gives NULL.
    add(S, QStringLiteral("COL_STD"), QStringLiteral("Standard deviation of a whole column (sample, n - 1)."), DEC, {column},
        QStringLiteral("[[stddev_samp({0})]]"));
    add(S, QStringLiteral("COL_MIN"), QStringLiteral("Smallest value of a whole column."), NUM, {column}, QStringLiteral("[[min({0})]]"));
    add(S, QStringLiteral("COL_MAX"), QStringLiteral("Largest value of a whole column."), NUM, {column}, QStringLiteral("[[max({0})]]"));
    // Only the first {0} is the row's own value, the bracketed parts being column-wide. In a
    // column of 1, 2 and 3 the mean is 2 and the deviation 1, so 3 scores 1. A column of equal
    // values has deviation 0, which nullif turns into NULL, so the score is blank instead of a
    // division by zero.
    add(S, QStringLiteral("ZSCORE"), QStringLiteral("How many standard deviations a value lies from its column's mean."), DEC, {column},
        QStringLiteral("(({0} - [[avg({0})]]) / nullif([[stddev_samp({0})]], 0))"));

    // DATETIME
    add(D, QStringLiteral("NOW"), QStringLiteral("The current local date and time."), DT, {}, QStringLiteral("current_localtimestamp()"));
    // The cast turns the plain date into a timestamp at 00:00:00, matching the DateTime type the
    // row declares.
    add(D, QStringLiteral("TODAY"), QStringLiteral("Today's date at midnight."), DT, {}, QStringLiteral("CAST(current_date AS TIMESTAMP)"));
    add(D, QStringLiteral("YEAR"), QStringLiteral("Year of a date."), INT, {date}, QStringLiteral("year({0})"));
    add(D, QStringLiteral("MONTH"), QStringLiteral("Month of a date, 1 to 12."), INT, {date}, QStringLiteral("month({0})"));
    add(D, QStringLiteral("DAY"), QStringLiteral("Day of the month of a date, 1 to 31."), INT, {date}, QStringLiteral("day({0})"));
    add(D, QStringLiteral("HOUR"), QStringLiteral("Hour of a date and time, 0 to 23."), INT, {date}, QStringLiteral("hour({0})"));
    add(D, QStringLiteral("MINUTE"), QStringLiteral("Minute of a date and time, 0 to 59."), INT, {date}, QStringLiteral("minute({0})"));
    add(D, QStringLiteral("SECOND"), QStringLiteral("Second of a date and time, 0 to 59."), INT, {date}, QStringLiteral("second({0})"));
    // isodow runs from Monday = 1 to Sunday = 7, so subtracting 1 gives the documented range: a
    // Thursday is 4 - 1 = 3.
    add(D, QStringLiteral("WEEKDAY"), QStringLiteral("Day of the week, Monday = 0 to Sunday = 6."), INT, {date},
        QStringLiteral("(isodow({0}) - 1)"));
    // Counts boundaries crossed, not full units: from 2023-01-31 to 2023-02-01 is 1 in 'month'
    // although a single day has passed. DuckDB wants the unit first, so the third argument leads
    // the template. An end before the start gives a negative number.
    add(D, QStringLiteral("DATE_DIFF"), QStringLiteral("Number of unit boundaries between two dates.\nDATE_DIFF('2023-01-01', '2023-02-01', 'day') = 31"), INT,
        {{QStringLiteral("!start_date"), DT, QStringLiteral("The earlier date")}, {QStringLiteral("!end_date"), DT, QStringLiteral("The later date")},
         {QStringLiteral("unit"), TXT, units}},
        QStringLiteral("date_diff({u2|day}, {0}, {1})"));
    // Calendar units clamp to the last day of a shorter month, which is why January 31 plus one
    // month is February 28. The placeholder combines the number and the unit, and unlike
    // DATE_DIFF's it carries no default text for the unit.
    add(D, QStringLiteral("DATE_ADD"), QStringLiteral("A date moved by a number of units.\nDATE_ADD('2023-01-31', 1, 'month') = 2023-02-28 00:00:00"), DT,
        {date, {QStringLiteral("!number"), INT, QStringLiteral("Number of units, negative to go back")}, {QStringLiteral("unit"), TXT, units}},
        QStringLiteral("({0} + {iv1,2})"));
    // try_strptime gives NULL where strptime would fail the query. The default formats are tried
    // in order, so '2023-01-05' fails the three with a time and fits the last.
    add(D, QStringLiteral("TO_DATE"), QStringLiteral("Reads a text as a date and time, with a format such as '%d/%m/%Y' (ISO forms when left out); blank when it does not fit."), DT,
        {text, {QStringLiteral("format"), TXT, QStringLiteral("strftime-style format in quotes, e.g. '%d/%m/%Y'")}},
        QStringLiteral("try_strptime({0}, {f1|['%Y-%m-%d %H:%M:%S.%f', '%Y-%m-%d %H:%M:%S', '%Y-%m-%dT%H:%M:%S', '%Y-%m-%d']})"));
    add(D, QStringLiteral("FORMAT_DATE"), QStringLiteral("A date and time as text, with a format such as '%Y-%m-%d'."), TXT,
        {date, {QStringLiteral("!format"), TXT, QStringLiteral("strftime-style format in quotes, e.g. '%Y-%m-%d'")}},
        QStringLiteral("strftime({0}, {f1})"));

    // LOGIC
    add(L, QStringLiteral("IF"), QStringLiteral("One value when a condition holds, another otherwise (blank when left out).\nIF(col[a] > 1, 'big', 'small')"), ANY,
        {{QStringLiteral("!condition"), BOOL, QStringLiteral("A condition")}, {QStringLiteral("!value_if_true"), ANY, QStringLiteral("Value when the condition holds")},
         {QStringLiteral("value_if_false"), ANY, QStringLiteral("Value otherwise")}},
        QStringLiteral("CASE WHEN COALESCE({0}, FALSE) THEN {1} ELSE {2|NULL} END"));
    add(L, QStringLiteral("AND"), QStringLiteral("True when every condition holds."), BOOL,
        {{QStringLiteral("*!condition"), BOOL, QStringLiteral("A condition")}}, QStringLiteral("@and"));
    add(L, QStringLiteral("OR"), QStringLiteral("True when at least one condition holds."), BOOL,
        {{QStringLiteral("*!condition"), BOOL, QStringLiteral("A condition")}}, QStringLiteral("@or"));
    add(L, QStringLiteral("NOT"), QStringLiteral("True when the condition does not hold."), BOOL,
        {{QStringLiteral("!condition"), BOOL, QStringLiteral("A condition")}}, QStringLiteral("@not"));
    // Tests for NULL only, so an empty text is not blank.
    add(L, QStringLiteral("ISBLANK"), QStringLiteral("True when a value is blank."), BOOL,
        {{QStringLiteral("!value"), ANY, QStringLiteral("A value or a column")}}, QStringLiteral("({0} IS NULL)"));
    // The replacement is used just for NULL: 0, FALSE and an empty text are kept as they are.
    add(L, QStringLiteral("IFBLANK"), QStringLiteral("A value, or a replacement when it is blank."), ANY,
        {{QStringLiteral("!value"), ANY, QStringLiteral("A value or a column")}, {QStringLiteral("!value_if_blank"), ANY, QStringLiteral("Replacement for a blank")}},
        QStringLiteral("coalesce({0}, {1})"));
    add(L, QStringLiteral("EQUAL"), QStringLiteral("True when two values are equal."), BOOL,
        {{QStringLiteral("!value1"), ANY, QStringLiteral("First value")}, {QStringLiteral("!value2"), ANY, QStringLiteral("Second value")}},
        QStringLiteral("@=="));
    add(L, QStringLiteral("GREATER"), QStringLiteral("True when the first value is greater than the second."), BOOL,
        {{QStringLiteral("!value1"), ANY, QStringLiteral("First value")}, {QStringLiteral("!value2"), ANY, QStringLiteral("Second value")}},
        QStringLiteral("@>"));
    add(L, QStringLiteral("LESS"), QStringLiteral("True when the first value is less than the second."), BOOL,
        {{QStringLiteral("!value1"), ANY, QStringLiteral("First value")}, {QStringLiteral("!value2"), ANY, QStringLiteral("Second value")}},
        QStringLiteral("@<"));
    return f;
}

}  // namespace

// The static is filled on the first call, and C++ makes that initialisation thread-safe.
// References and pointers into the vector stay valid until the program ends, provided nothing
// alters it.
const std::vector<VNTFunction>& builtin_functions() {
    static const std::vector<VNTFunction> functions = build();
    return functions;
}

// Returns a pointer into the catalogue, which the caller must not delete, or nullptr for an
// unknown name. The match is case-sensitive, so 'abs' does not find ABS.
const VNTFunction* find_builtin_function(const QString& name) {
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        // Calling the accessor here builds the catalogue before the index, whichever of the two
        // functions runs first.
        const auto& fs = builtin_functions();
        // Stores positions instead of copies of the rows. Were a name listed twice, insert would
        // overwrite, and the later row would be the one found.
        for (int i = 0; i < int(fs.size()); ++i) h.insert(fs[size_t(i)].name, i);
        return h;
    }();
    // constFind tells a missing name apart from position 0. A plain value lookup would return 0
    // for an unknown name, which is the position of ABS.
    const auto it = index.constFind(name);
    return it == index.constEnd() ? nullptr : &builtin_functions()[size_t(*it)];
}

// With x = hi * 2^32 + lo each sum is a plain column-wide aggregate of its own (a subquery or a window):
// DuckDB cannot run an aggregate of the C API as a window.
const QString& exact_int_spread_template() {
    // The mask 4294967295 is 2^32 - 1 and keeps lo. Since x^2 = hi^2 * 2^64 + 2 * hi * lo * 2^32 +
    // lo^2, the last three sums, in that order, rebuild the sum of squares. For x = 4294967301, hi
    // is 1 and lo is 5, adding 1, 5 and 25. Squares of 64-bit values reach 2^126, so two of them
    // could overflow HUGEINT, while each of these products stays below 2^64.
    static const QString t = QStringLiteral(
        "vnt_exact_spread_of(true, [[count({0})]], [[sum(CAST({0} AS HUGEINT))]], "
        "[[sum((CAST({0} AS HUGEINT) >> 32) * (CAST({0} AS HUGEINT) >> 32))]], "
        "[[sum((CAST({0} AS HUGEINT) >> 32) * (CAST({0} AS HUGEINT) & 4294967295))]], "
        "[[sum((CAST({0} AS HUGEINT) & 4294967295) * (CAST({0} AS HUGEINT) & 4294967295))]])");
    return t;
}

// Over the frame's table the sums are one pass of the engine's aggregates, taken once for the step; the z-score's
// %1 is the shift its sums were taken over.
const QString& exact_int_std_over_table_template() {
    // The brackets enclose the whole expression, so the result is one value for the column.
    static const QString t = QStringLiteral("[[vnt_exact_std(CAST({0} AS HUGEINT))]]");
    return t;
}

const QString& exact_int_zscore_over_table_template() {
    // The row's value stands outside the brackets and the column's state inside. {0} and %1 are
    // filled separately; putting the shift in first keeps a %1 inside the argument's own text from
    // being replaced too.
    static const QString t =
        QStringLiteral("vnt_exact_zscore(CAST({0} AS HUGEINT), %1, [[vnt_exact_spread_state(CAST({0} AS HUGEINT))]])");
    return t;
}

const QStringList& date_units() {
    // The same eight units are spelled out in the help text that build gives DATE_DIFF and
    // DATE_ADD, so a change here has to be made there as well.
    static const QStringList units = {QStringLiteral("year"), QStringLiteral("quarter"), QStringLiteral("month"),
                                      QStringLiteral("week"),  QStringLiteral("day"),     QStringLiteral("hour"),
                                      QStringLiteral("minute"), QStringLiteral("second")};
    return units;
}

}  // namespace vantoracore
