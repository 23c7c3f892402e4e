// Constants, number formatting, display texts, similarity scores and aggregation names.
#include "base/shared.h"

#include "test_common.h"
#include "vantoracore/value.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

// Qt Test keeps the cells of a data table as QVariant, so DisplayValue and Value must be known to
// the meta-type system before addColumn and QFETCH name them. The macro has to stand at global
// scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(DisplayValue)
Q_DECLARE_METATYPE(vantoracore::Value)

namespace {

// The four locale settings of the formatting table: marks as the locale reports them, and the variant.
NumberFormatUtil util_for(const QString& setting) {
    // A and B share their marks and differ in the third argument, which use_less_space() reports.
    // C swaps the two marks, and D has an empty separator although grouping is switched on. Any
    // letter other than A, B and C ends in D, so a new setting needs its own line ahead of the
    // last return.
    if (setting == QLatin1String("A")) return NumberFormatUtil(QStringLiteral("."), QStringLiteral(","), false, true);
    if (setting == QLatin1String("B")) return NumberFormatUtil(QStringLiteral("."), QStringLiteral(","), true, true);
    if (setting == QLatin1String("C")) return NumberFormatUtil(QStringLiteral(","), QStringLiteral("."), false, true);
    return NumberFormatUtil(QStringLiteral("."), QString(), false, true);  // D
}

// One number with the text expected under settings A to D. The label becomes the name of the data
// row, so it has to tell the rows apart.
struct FloatRow {
    const char* label;
    double value;
    const char* a;
    const char* b;
    const char* c;
    const char* d;
};

const double kInf = std::numeric_limits<double>::infinity();

// The number of decimals depends on the size of the value: 1234.5678 keeps four under A and one
// under B. Exact ties go to the even digit, so 1.0625 gives 1.062. The band is chosen before
// rounding: 999.9999 becomes "1000" without a separator, while 1000.0 becomes "1,000". Negative
// values take another path and stay ungrouped, and a tiny negative one keeps its sign as "-0".
const FloatRow kFloatRows[] = {
    {"0.0", 0.0, "0", "0", "0", "0"},
    {"0.001234", 0.001234, "0.00123", "0.0012", "0,00123", "0.00123"},
    {"0.000004", 0.000004, "0", "0", "0", "0"},
    {"0.01", 0.01, "0.01", "0.01", "0,01", "0.01"},
    {"0.0625", 0.0625, "0.0625", "0.062", "0,0625", "0.0625"},
    {"0.5", 0.5, "0.5", "0.5", "0,5", "0.5"},
    {"1.0625", 1.0625, "1.062", "1.06", "1,062", "1.062"},
    {"12.5", 12.5, "12.5", "12.5", "12,5", "12.5"},
    {"999.9999", 999.9999, "1000", "1000", "1000", "1000"},
    {"1000.0", 1000.0, "1,000", "1,000", "1.000", "1000"},
    {"1234.5678", 1234.5678, "1,234.5678", "1,234.6", "1.234,5678", "1234.5678"},
    {"12345.678", 12345.678, "12,345.678", "12,345.7", "12.345,678", "12345.678"},
    {"99999.99", 99999.99, "99,999.99", "100,000", "99.999,99", "99999.99"},
    {"123456.78", 123456.78, "123,456.78", "123,456.8", "123.456,78", "123456.78"},
    {"9999999.0", 9999999.0, "9,999,999", "9,999,999", "9.999.999", "9999999"},
    {"12345678.9", 12345678.9, "12,345,678.9", "12,345,678.9", "12.345.678,9", "12345678.9"},
    {"1e12", 1e12, "1,000,000,000,000", "1,000,000,000,000", "1.000.000.000.000", "1000000000000"},
    {"5.0", 5.0, "5", "5", "5", "5"},
    {"-3.25", -3.25, "-3.25", "-3.25", "-3,25", "-3.25"},
    {"-1234.5678", -1234.5678, "-1234.5678", "-1234.5678", "-1234,5678", "-1234.5678"},
    {"-0.000001", -0.000001, "-0", "-0", "-0", "-0"},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), "nan", "nan", "nan", "nan"},
    {"plus infinity", kInf, "inf", "inf", "inf", "inf"},
    {"minus infinity", -kInf, "-inf", "-inf", "-inf", "-inf"},
};

}  // namespace

// Qt Test pairs each slot ending in _data with the slot of the same name: the first fills a table,
// the second runs once for each of its rows and reads the cells with QFETCH by column name. A
// renamed slot or column therefore has to be renamed on both sides.
class TestShared : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void format_float_table_data();
    void format_float_table();
    void c_locale_is_setting_d_data();
    void c_locale_is_setting_d();
    void locale_marks_data();
    void locale_marks();
    void no_thousand_separator_keeps_decimal_point();
    void large_and_negative_values();
    void format_int_data();
    void format_int();
    void format_number_dispatch_data();
    void format_number_dispatch();

    void frame_cells_data();
    void frame_cells();

    void bytes_to_text_data();
    void bytes_to_text();
    void rows_to_text_data();
    void rows_to_text();
    void clean_tab_name_data();
    void clean_tab_name();

    void fuzzy_search_cases();
    void fuzzy_search_multi_word_data();
    void fuzzy_search_multi_word();
    void similarity_ratio_matches_fixture();

    void aggregation_options();
    void aggregation_codes_data();
    void aggregation_codes();
};

// Crosses each value of the table with the four settings and names the rows after both, for
// example "B 0.0625", so that a failure shows the setting as well as the number.
void TestShared::format_float_table_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    for (const FloatRow& r : kFloatRows) {
        // The index k picks from both arrays, so texts and names must list the settings in the
        // same order.
        const char* texts[] = {r.a, r.b, r.c, r.d};
        const char* names[] = {"A", "B", "C", "D"};
        for (int k = 0; k < 4; ++k)
            QTest::addRow("%s %s", names[k], r.label) << QString::fromLatin1(names[k]) << r.value
                                                      << QString::fromUtf8(texts[k]);
    }
}

// Setting D is reached in two ways that must give the same text: an empty separator with grouping
// on, and a comma with grouping off. The second check runs when the first has passed, because a
// failing QCOMPARE returns from the slot.
void TestShared::format_float_table() {
    QFETCH(QString, setting);
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(util_for(setting).format_float(value), expected);
    if (setting == QLatin1String("D")) {
        // The same as a locale with a separator and grouping switched off.
        QCOMPARE(NumberFormatUtil(QStringLiteral("."), QStringLiteral(","), false, false).format_float(value),
                 expected);
    }
}

// Reuses column D of the table, since the C locale reports a point and no thousands separator.
void TestShared::c_locale_is_setting_d_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    for (const FloatRow& r : kFloatRows) QTest::newRow(r.label) << r.value << QString::fromUtf8(r.d);
}

void TestShared::c_locale_is_setting_d() {
    QFETCH(double, value);
    QFETCH(QString, expected);
    // setlocale returns a pointer to storage that a later call may overwrite, so the name of the
    // current locale is copied into a string before the locale changes.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "C");
    const NumberFormatUtil util;  // reads the process locale
    // The old locale is put back before the first check. A failing QCOMPARE leaves the slot at
    // once and would otherwise keep the C locale for the tests that follow. The formatter has read
    // its marks by then and is not affected.
    std::setlocale(LC_NUMERIC, saved.c_str());
    QCOMPARE(util.decimal_point(), QStringLiteral("."));
    QCOMPARE(util.thousands_sep(), QString());
    QCOMPARE(util.format_float(value), expected);
    // A double wrapped in a DisplayValue must end in the same text as a direct call of
    // format_float.
    QCOMPARE(util.format_number(DisplayValue(value)), expected);
}

// A mark is taken when it is exactly one character long. Otherwise the decimal point falls back to
// "." and the separator to none. So "ab" as separator gives 1234.5 without grouping, while "<>" as
// decimal point is replaced and the valid comma still groups, giving 1,234.5.
void TestShared::locale_marks_data() {
    QTest::addColumn<QString>("point");
    QTest::addColumn<QString>("sep");
    QTest::addColumn<QString>("expected_point");
    QTest::addColumn<QString>("expected_sep");
    QTest::addColumn<QString>("text_1234_5");
    // U+202F takes three bytes in UTF-8 but is one character.
    const QString nnbsp = QString::fromUtf8("\u202f");
    QTest::newRow("narrow no-break space") << QStringLiteral(",") << nnbsp << QStringLiteral(",") << nnbsp
                                           << (QStringLiteral("1") + nnbsp + QStringLiteral("234,5"));
    QTest::newRow("two-character separator ignored")
        << QStringLiteral(".") << QStringLiteral("ab") << QStringLiteral(".") << QString() << QStringLiteral("1234.5");
    QTest::newRow("long decimal point ignored")
        << QStringLiteral("<>") << QStringLiteral(",") << QStringLiteral(".") << QStringLiteral(",")
        << QStringLiteral("1,234.5");
    QTest::newRow("empty marks") << QString() << QString() << QStringLiteral(".") << QString()
                                 << QStringLiteral("1234.5");
    // The two marks are not compared with each other: with a comma for both, 1234.5 comes out as
    // 1,234,5.
    QTest::newRow("same marks kept as given")
        << QStringLiteral(",") << QStringLiteral(",") << QStringLiteral(",") << QStringLiteral(",")
        << QStringLiteral("1,234,5");
    const QString astral = QString::fromUtf8("\U0001D7D8");  // one character, two UTF-16 units
    // QString::size() is 2 for this separator, so a length test on UTF-16 units would drop it. The
    // row holds the formatter to counting code points.
    QTest::newRow("astral separator is one character")
        << QStringLiteral(".") << astral << QStringLiteral(".") << astral
        << (QStringLiteral("1") + astral + QStringLiteral("234.5"));
}

void TestShared::locale_marks() {
    QFETCH(QString, point);
    QFETCH(QString, sep);
    QFETCH(QString, expected_point);
    QFETCH(QString, expected_sep);
    QFETCH(QString, text_1234_5);
    // Grouping is on and the less-space variant is off, so the differences between the rows come
    // from the marks alone.
    const NumberFormatUtil util(point, sep, false, true);
    QCOMPARE(util.decimal_point(), expected_point);
    QCOMPARE(util.thousands_sep(), expected_sep);
    QCOMPARE(util.format_float(1234.5), text_1234_5);
}

// Switching grouping off drops the separator but not the locale's decimal point. The dot passed in
// is discarded, thousands_sep() reports an empty string, and 1234567.25 becomes 1234567,25. Floats
// and integers both follow the switch.
void TestShared::no_thousand_separator_keeps_decimal_point() {
    const NumberFormatUtil util(QStringLiteral(","), QStringLiteral("."), false, false);
    QCOMPARE(util.decimal_point(), QStringLiteral(","));
    QCOMPARE(util.thousands_sep(), QString());
    QCOMPARE(util.format_float(1234567.25), QStringLiteral("1234567,25"));
    QCOMPARE(util.format_int(1234567), QStringLiteral("1234567"));
    QVERIFY(!util.use_less_space());
    QVERIFY(util_for(QStringLiteral("B")).use_less_space());
}

void TestShared::large_and_negative_values() {
    const NumberFormatUtil a = util_for(QStringLiteral("A"));
    // Never exponent notation.
    QCOMPARE(a.format_float(1e22), QStringLiteral("10,000,000,000,000,000,000,000"));
    // The largest double is about 1.8e308 and has 309 digits before the point. Grouped in threes
    // from the right, that needs (309 - 1) / 3 = 102 commas, which the count below checks without
    // spelling out the digits.
    const QString max_text = a.format_float(std::numeric_limits<double>::max());
    QVERIFY(!max_text.contains(QLatin1Char('e')));
    QCOMPARE(max_text.count(QLatin1Char(',')), 102);
    // A negative value is never grouped and keeps five decimals.
    QCOMPARE(a.format_float(-1234567.123456), QStringLiteral("-1234567.12346"));
    // Minus zero keeps its sign, as do small negative values that round to zero.
    QCOMPARE(a.format_float(-0.0), QStringLiteral("-0"));
    // Integers are accepted by numeric value.
    QCOMPARE(a.format_float(5), QStringLiteral("5"));
    QCOMPARE(a.format_float(std::int64_t(12345)), QStringLiteral("12,345"));
    // Band edges.
    QCOMPARE(a.format_float(9999998.999), QStringLiteral("9,999,999"));
    // Rounding may lift a value to the edge of its band: 0.009999 rounds up to 0.01, and the
    // trailing zeros are dropped.
    QCOMPARE(a.format_float(0.009999), QStringLiteral("0.01"));
}

// Integers are grouped whatever their sign: -1234 gives -1,234, whereas format_float leaves
// -1234.5678 ungrouped. The group is counted on digits, not on the sign, so -999 gets no
// separator.
void TestShared::format_int_data() {
    // Qt Test stores a plain string literal as a QString, so literals fit these columns. Numbers
    // are not converted in this way: the streamed type must match the column type, hence the
    // qint64 casts in the rows.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("comma") << "A" << qint64(1234567) << "1,234,567";
    QTest::newRow("dot") << "C" << qint64(1234567) << "1.234.567";
    QTest::newRow("empty") << "D" << qint64(1234567) << "1234567";
    QTest::newRow("negative") << "A" << qint64(-1234) << "-1,234";
    QTest::newRow("zero") << "A" << qint64(0) << "0";
    QTest::newRow("three digits") << "A" << qint64(-999) << "-999";
    // The magnitude of this value is one more than the largest qint64, so code that negates first
    // and groups afterwards would overflow here.
    QTest::newRow("int64 min") << "A" << std::numeric_limits<qint64>::min() << "-9,223,372,036,854,775,808";
    QTest::newRow("int64 max") << "C" << std::numeric_limits<qint64>::max() << "9.223.372.036.854.775.807";
}

void TestShared::format_int() {
    QFETCH(QString, setting);
    QFETCH(qint64, value);
    QFETCH(QString, expected);
    QCOMPARE(util_for(setting).format_int(value), expected);
    // qint64 and std::int64_t can be different C++ types of the same width, for example long long
    // and long on 64-bit Linux. The cast names the integer type that DisplayValue is built from in
    // the other rows.
    QCOMPARE(util_for(setting).format_number(DisplayValue(std::int64_t(value))), expected);
}

// The type held by the value picks the format, not the number itself. Under setting A the
// application integer 1234 is grouped to 1,234, while FrameInt 1234567 stays plain. The plain bool
// true shows as 1, but FrameBool shows as True. An empty DisplayValue gives an empty text.
void TestShared::format_number_dispatch_data() {
    QTest::addColumn<DisplayValue>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("float") << DisplayValue(5.0) << "5";
    QTest::newRow("float banded") << DisplayValue(1234.5678) << "1,234.5678";
    QTest::newRow("float nan") << DisplayValue(std::nan("")) << "nan";
    QTest::newRow("application int") << DisplayValue(std::int64_t(1234)) << "1,234";
    QTest::newRow("plain int literal") << DisplayValue(1234) << "1,234";
    QTest::newRow("true") << DisplayValue(true) << "1";
    QTest::newRow("false") << DisplayValue(false) << "0";
    // Text passes through unchanged even if it starts like a number.
    QTest::newRow("text") << DisplayValue(QStringLiteral("1234.5 abc")) << "1234.5 abc";
    QTest::newRow("missing") << DisplayValue() << "";
    QTest::newRow("frame int64") << DisplayValue(display::FrameInt{1234567}) << "1234567";
    QTest::newRow("frame int negative") << DisplayValue(display::FrameInt{-42}) << "-42";
    // The largest 64-bit unsigned value does not fit a signed one, so this row fails if the value
    // passes through std::int64_t on its way to text.
    QTest::newRow("frame uint64") << DisplayValue(display::FrameUInt{18446744073709551615ULL})
                                  << "18446744073709551615";
    QTest::newRow("frame bool") << DisplayValue(display::FrameBool{true}) << "True";
    QTest::newRow("frame bool false") << DisplayValue(display::FrameBool{false}) << "False";
    QTest::newRow("frame float32") << DisplayValue(display::FrameFloat32{1.5f}) << "1.5";
    // A float32 shows the shortest digits that read back as the same float32. Widened to double
    // first, 0.1f would show as 0.10000000149011612. In the same way 123456789.0f, which is stored
    // as 123456792, shows as 123456790.0.
    QTest::newRow("frame float32 0.1") << DisplayValue(display::FrameFloat32{0.1f}) << "0.1";
    QTest::newRow("frame float32 0.3") << DisplayValue(display::FrameFloat32{0.3f}) << "0.3";
    QTest::newRow("frame float32 whole") << DisplayValue(display::FrameFloat32{3.0f}) << "3.0";
    QTest::newRow("frame float32 large") << DisplayValue(display::FrameFloat32{123456789.0f}) << "123456790.0";
    QTest::newRow("frame float32 1e15") << DisplayValue(display::FrameFloat32{1e15f}) << "1000000000000000.0";
    // From 1e16 upwards the text turns to exponent form, while 1e15 is still written out with its
    // ".0". On the small side 1e-4 already has an exponent, padded to two digits.
    QTest::newRow("frame float32 1e16") << DisplayValue(display::FrameFloat32{1e16f}) << "1e+16";
    QTest::newRow("frame float32 1e-4") << DisplayValue(display::FrameFloat32{1e-4f}) << "1e-04";
    QTest::newRow("frame float32 2.5e-5") << DisplayValue(display::FrameFloat32{2.5e-5f}) << "2.5e-05";
    QTest::newRow("frame float32 3.4e38") << DisplayValue(display::FrameFloat32{3.4e38f}) << "3.4e+38";
    QTest::newRow("frame float32 -1.25") << DisplayValue(display::FrameFloat32{-1.25f}) << "-1.25";
    QTest::newRow("frame float32 -0") << DisplayValue(display::FrameFloat32{-0.0f}) << "-0.0";
    QTest::newRow("frame float32 nan") << DisplayValue(display::FrameFloat32{std::nanf("")}) << "nan";
}

void TestShared::format_number_dispatch() {
    QFETCH(DisplayValue, value);
    QFETCH(QString, expected);
    QCOMPARE(util_for(QStringLiteral("A")).format_number(value), expected);
}

// The dtype text decides how a cell is shown, not just the stored kind. The integer 1234567 is
// plain under int64 but grouped under float64, where the column was widened. A true value reads
// True in a bool column and 1 in an object column. A null becomes nan, an empty text or NaT,
// depending on the dtype.
void TestShared::frame_cells_data() {
    using vantoracore::Value;
    QTest::addColumn<Value>("cell");
    QTest::addColumn<QString>("dtype");
    QTest::addColumn<QString>("expected");
    QTest::newRow("int64 ungrouped") << Value::from_int(1234567) << "int64" << "1234567";
    QTest::newRow("uint8") << Value::from_uint(200) << "uint8" << "200";
    QTest::newRow("float64 banded") << Value::from_double(1234.5678) << "float64" << "1,234.5678";
    QTest::newRow("widened int is a float") << Value::from_int(1234567) << "float64" << "1,234,567";
    QTest::newRow("missing float") << Value::null() << "float64" << "nan";
    QTest::newRow("float32") << Value::from_float32(1.5f) << "float32" << "1.5";
    QTest::newRow("bool") << Value::from_bool(true) << "bool" << "True";
    QTest::newRow("bool in object column") << Value::from_bool(true) << "object" << "1";
    QTest::newRow("text") << Value::from_text(QStringLiteral("12345.5")) << "object" << "12345.5";
    QTest::newRow("missing text") << Value::null() << "object" << "";
    // The argument counts microseconds since 1970, although the dtype says ns: 1680702300 seconds
    // is 13:45:00 on that day in UTC.
    QTest::newRow("timestamp") << Value::from_timestamp(1680702300000000LL) << "datetime64[ns]"
                               << "2023-04-05 13:45:00";
    QTest::newRow("missing timestamp") << Value::null() << "datetime64[ns]" << "NaT";
}

void TestShared::frame_cells() {
    QFETCH(vantoracore::Value, cell);
    QFETCH(QString, dtype);
    QFETCH(QString, expected);
    // Two stages are tested together: display_value_of turns the cell and its dtype into a
    // DisplayValue, and format_number turns that into text under setting A.
    QCOMPARE(util_for(QStringLiteral("A")).format_number(display_value_of(cell, dtype)), expected);
}

// Absence has its own flag column, as the byte count is a plain qint64. The unit is chosen before
// rounding, so 1048575 bytes is 1023.999 KB and shows as 1024 KB, not 1 MB. Ties go to the even
// digit: 2560 / 1024 = 2.5 gives 2 KB and 3584 / 1024 = 3.5 gives 4 KB. The tilde for an estimate
// appears from KB upwards, and GB is the largest unit.
void TestShared::bytes_to_text_data() {
    QTest::addColumn<bool>("absent");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("estimated");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << false << qint64(0) << false << "";
    QTest::newRow("absent") << true << qint64(0) << false << "";
    QTest::newRow("1") << false << qint64(1) << false << "1 bytes";
    QTest::newRow("512") << false << qint64(512) << false << "512 bytes";
    QTest::newRow("1023 estimated, no tilde") << false << qint64(1023) << true << "1023 bytes";
    QTest::newRow("1024") << false << qint64(1024) << false << "1 KB";
    QTest::newRow("1536") << false << qint64(1536) << false << "2 KB";
    QTest::newRow("2560 tie to even") << false << qint64(2560) << false << "2 KB";
    QTest::newRow("3584 tie to even") << false << qint64(3584) << false << "4 KB";
    QTest::newRow("2048 estimated") << false << qint64(2048) << true << "~2 KB";
    QTest::newRow("1048575") << false << qint64(1048575) << false << "1024 KB";
    QTest::newRow("1048576") << false << qint64(1048576) << false << "1 MB";
    QTest::newRow("1073741823") << false << qint64(1073741823) << false << "1024 MB";
    QTest::newRow("1073741824") << false << qint64(1073741824) << false << "1 GB";
    // Gigabytes keep one decimal: 1342177280 / 1073741824 is exactly 1.25, a tie that goes to 1.2.
    QTest::newRow("1.25 GB") << false << qint64(1342177280) << false << "1.2 GB";
    QTest::newRow("1.5 GB") << false << qint64(1610612736) << false << "1.5 GB";
    QTest::newRow("2 GB estimated") << false << qint64(2147483648LL) << true << "~2 GB";
    QTest::newRow("no TB") << false << qint64(1099511627776LL) << false << "1024 GB";
    QTest::newRow("negative") << false << qint64(-5) << true << "-5 bytes";
}

void TestShared::bytes_to_text() {
    QFETCH(bool, absent);
    QFETCH(qint64, bytes);
    QFETCH(bool, estimated);
    QFETCH(QString, expected);
    // For an absent size the value in the bytes column is ignored.
    const std::optional<std::int64_t> arg = absent ? std::nullopt : std::optional<std::int64_t>(bytes);
    QCOMPARE(TextUtil::bytes_to_text(arg, estimated), expected);
}

// Thousands are rounded to whole numbers, larger units to one decimal with a trailing zero
// dropped. Values below 1000, negative ones included, are shown as they are, without a tilde even
// when estimated.
void TestShared::rows_to_text_data() {
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<bool>("estimated");
    QTest::addColumn<bool>("long_text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << qint64(0) << false << false << "0";
    QTest::newRow("999 estimated") << qint64(999) << true << false << "999";
    QTest::newRow("negative") << qint64(-5) << true << true << "-5";
    QTest::newRow("1000 estimated") << qint64(1000) << true << false << "~1K";
    QTest::newRow("1000 estimated long") << qint64(1000) << true << true << "~1 thousand";
    QTest::newRow("1500") << qint64(1500) << false << false << "2K";
    QTest::newRow("2500") << qint64(2500) << false << false << "2K";
    QTest::newRow("12345 estimated") << qint64(12345) << true << false << "~12K";
    // As with bytes, the unit is fixed before rounding: 999.5 thousand rounds to 1000K and is not
    // promoted to 1M.
    QTest::newRow("999500") << qint64(999500) << false << false << "1000K";
    QTest::newRow("1000000") << qint64(1000000) << false << false << "1M";
    // 1.05 has no exact double, and the nearest one lies slightly above it, so it rounds up to
    // 1.1. The next row, 1.25, is exact and therefore a real tie, which goes to the even 1.2.
    QTest::newRow("1050000") << qint64(1050000) << false << false << "1.1M";
    QTest::newRow("1250000") << qint64(1250000) << false << false << "1.2M";
    QTest::newRow("1350000") << qint64(1350000) << false << false << "1.4M";
    QTest::newRow("3000000 long") << qint64(3000000) << false << true << "3 million";
    QTest::newRow("999950000") << qint64(999950000) << false << false << "1000M";
    QTest::newRow("1500000000 both") << qint64(1500000000) << true << true << "~1.5 billion";
    QTest::newRow("1e12") << qint64(1000000000000LL) << false << false << "1000B";
}

void TestShared::rows_to_text() {
    QFETCH(qint64, rows);
    QFETCH(bool, estimated);
    QFETCH(bool, long_text);
    QFETCH(QString, expected);
    QCOMPARE(TextUtil::rows_to_text(rows, estimated, long_text), expected);
}

// ASCII letters, decimal digits of any script, spaces, dots and underscores stay; other characters
// become an underscore. Then a run of underscores shrinks to one, and so does a run of spaces, but
// a run that mixes the two is left alone. Accented letters are replaced although foreign digits
// are kept.
void TestShared::clean_tab_name_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("hashes") << "###" << "_";
    QTest::newRow("parentheses") << "My Sheet (1)" << "My Sheet _1_";
    QTest::newRow("underscores") << "a___b" << "a_b";
    QTest::newRow("spaces") << "a   b" << "a b";
    QTest::newRow("mixed run stays") << "a_ _b" << "a_ _b";
    QTest::newRow("dots stay") << "x..y" << "x..y";
    QTest::newRow("accents") << QString::fromUtf8("Données été") << "Donn_es _t_";
    QTest::newRow("tabs and breaks") << "a\tb\nc" << "a_b_c";
    QTest::newRow("lead and trail") << " lead " << " lead ";
    QTest::newRow("Arabic-Indic digits kept") << QString::fromUtf8("٣٤ sheet") << QString::fromUtf8("٣٤ sheet");
    QTest::newRow("Devanagari digits kept") << QString::fromUtf8("x१२") << QString::fromUtf8("x१२");
    QTest::newRow("astral digit kept") << QString::fromUtf8("a\U0001D7D8b") << QString::fromUtf8("a\U0001D7D8b");
    QTest::newRow("astral symbol is one underscore") << QString::fromUtf8("a\U0001F600b") << "a_b";
    QTest::newRow("two astral symbols") << QString::fromUtf8("a\U0001F600\U0001F601b") << "a_b";
    QTest::newRow("superscript two is no decimal digit") << QString::fromUtf8("x²") << "x_";
    QTest::newRow("exactly 20") << "12345678901234567890" << "12345678901234567890";
    // A cleaned name of more than 20 characters keeps its first ten and last eight around two
    // dots, which makes 20 again.
    QTest::newRow("21") << "123456789012345678901" << "1234567890..45678901";
    // The length is measured after cleaning: this long run of underscores shrinks to one, and the
    // remaining three characters need no cut.
    QTest::newRow("cut after cleaning") << "a______________________b" << "a_b";
    // 21 characters counted in code points: the astral digits take two UTF-16 units each.
    const QString astral_digit = QString::fromUtf8("\U0001D7D8");
    QString twenty;
    for (int i = 0; i < 20; ++i) twenty += astral_digit;
    QTest::newRow("20 astral digits whole") << twenty << twenty;
    const QString twentyone = twenty + QStringLiteral("z");
    // Builds the expected text by the same rule: ten digits, two dots, then the last eight
    // characters, which are seven digits and the z.
    QString cut;
    for (int i = 0; i < 10; ++i) cut += astral_digit;
    cut += QStringLiteral("..");
    for (int i = 0; i < 7; ++i) cut += astral_digit;
    cut += QStringLiteral("z");
    QTest::newRow("21 astral characters cut") << twentyone << cut;
}

void TestShared::clean_tab_name() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(TextUtil::clean_tab_name(name), expected);
}

void TestShared::fuzzy_search_cases() {
    QCOMPARE(TextUtil::fuzzy_search(QStringLiteral("abc"), QStringLiteral("abc")), 1.0);
    QCOMPARE(TextUtil::fuzzy_search(QString(), QString()), 1.0);
    QCOMPARE(TextUtil::fuzzy_search(QStringLiteral("abc"), QString()), 0.0);
    QCOMPARE(TextUtil::fuzzy_search(QString(), QStringLiteral("abc")), 0.0);
    // The score is twice the matched characters divided by the total length, and it depends on the
    // order. The text goes first into the comparison and the key second. Here d and e match,
    // giving 2 * 2 / 8 = 0.5. With the words exchanged, the t is matched first and leaves nothing
    // after it, giving 2 * 1 / 8 = 0.25.
    QCOMPARE(TextUtil::fuzzy_search(QStringLiteral("tide"), QStringLiteral("diet")), 0.5);
    QCOMPARE(TextUtil::fuzzy_search(QStringLiteral("diet"), QStringLiteral("tide")), 0.25);
    // Case counts: no character of the two words is equal.
    QCOMPARE(TextUtil::fuzzy_search(QStringLiteral("sum"), QStringLiteral("SUM")), 0.0);
    // A surrogate pair is one character: one of two characters matches.
    QCOMPARE(TextUtil::fuzzy_search(QString::fromUtf8("\U0001F600"), QString::fromUtf8("\U0001F600x")),
             2.0 / 3.0);
}

// The text is split at white space and the best word gives the score; the key stays whole. So
// "tide x" against "diet" matches two characters out of 6 + 4, which is 0.4. A text without any
// word scores 0, unlike fuzzy_search, where two empty strings score 1.
void TestShared::fuzzy_search_multi_word_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    QTest::newRow("best word") << "sum" << "cumulative sum" << 1.0;
    QTest::newRow("empty text") << "sum" << "" << 0.0;
    QTest::newRow("white space only") << "sum" << " \t\n " << 0.0;
    QTest::newRow("empty key") << "" << "cumulative sum" << 0.0;
    QTest::newRow("key not split") << "tide x" << "diet" << 0.4;
    QTest::newRow("unicode space separates") << "sum" << QString::fromUtf8("total\u3000sum") << 1.0;
    QTest::newRow("no-break space separates") << "sum" << QString::fromUtf8("total\u00a0sum") << 1.0;
    QTest::newRow("file separator separates") << "sum" << QString::fromUtf8("total\x1csum") << 1.0;
    // A zero-width space is not a separator, so the text is one word of six characters: 2 * 3 / (3
    // + 6) = 2/3.
    QTest::newRow("zero-width space does not") << "sum" << QString::fromUtf8("ab\u200bsum") << 2.0 / 3.0;
}

void TestShared::fuzzy_search_multi_word() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(double, expected);
    QCOMPARE(TextUtil::fuzzy_search_multi_word(key, text), expected);
}

void TestShared::similarity_ratio_matches_fixture() {
    // Made once with Python's difflib: SequenceMatcher(None, a, b).ratio().
    QFile f(vnt_test::fixture(QStringLiteral("shared_difflib_ratios.json")));
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    const QJsonArray cases = QJsonDocument::fromJson(f.readAll()).array();
    // A file that does not parse yields an empty array, and the loop would then pass without
    // comparing anything. The minimum size rules that out.
    QVERIFY(cases.size() >= 60);
    int long_keys = 0;
    for (const QJsonValue& v : cases) {
        const QJsonObject o = v.toObject();
        const QString a = o.value(QLatin1String("a")).toString();
        const QString b = o.value(QLatin1String("b")).toString();
        const double expected = o.value(QLatin1String("ratio")).toDouble();
        const double got = TextUtil::similarity_ratio(a, b);
        // From 200 elements in the second sequence on, difflib ignores very frequent ones when it
        // looks for matches. Counting these cases ensures that this branch is covered as well. The
        // length is taken in code points, as Python counts it.
        if (b.toUcs4().size() >= 200) ++long_keys;
        // Uses == on purpose: QCOMPARE accepts small relative differences between doubles, while
        // this check demands the identical result. Seventeen digits in the message are enough to
        // tell any two doubles apart.
        QVERIFY2(got == expected, qPrintable(QStringLiteral("a=%1 b=%2 got %3 expected %4")
                                                 .arg(a.left(40), b.left(40))
                                                 .arg(got, 0, 'g', 17)
                                                 .arg(expected, 0, 'g', 17)));
        // The arguments are swapped because fuzzy_search takes the key first and compares the text
        // against it.
        QVERIFY(TextUtil::fuzzy_search(b, a) == expected);
    }
    QVERIFY(long_keys >= 10);
}

// The list is compared with its order, so moving an option fails the test just as renaming one
// does.
void TestShared::aggregation_options() {
    const QStringList expected{"Sum",      "Mean (Average)", "Median",  "Min",  "Max",           "Count",
                               "Std. Dev", "Variance",       "Product", "Skew", "Mean Abs. Dev."};
    QStringList first = VNTGenericUtil::get_aggregation_gui_options();
    QCOMPARE(first, expected);
    first.clear();  // each caller owns its list
    QCOMPARE(VNTGenericUtil::get_aggregation_gui_options(), expected);
}

void TestShared::aggregation_codes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    // Beyond the names offered in the option list, the mapping also takes other spellings: AVERAGE
    // in capitals, Variation, First, and mean, which is already a code and maps to itself.
    const char* rows[][2] = {{"Sum", "sum"},      {"Mean (Average)", "mean"}, {"Median", "median"},
                             {"Min", "min"},      {"Max", "max"},             {"Count", "count"},
                             {"Std. Dev", "std"}, {"Variance", "var"},        {"Product", "prod"},
                             {"Skew", "skew"},    {"Mean Abs. Dev.", "mad"},  {"AVERAGE", "mean"},
                             {"Variation", "var"}, {"First", "first"},        {"mean", "mean"}};
    for (const auto& r : rows) QTest::newRow(r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1]);
}

void TestShared::aggregation_codes() {
    QFETCH(QString, name);
    QFETCH(QString, code);
    QCOMPARE(VNTGenericUtil::aggregation_gui_to_code_text(name), code);
}


VNT_TEST_MAIN(TestShared)
#include "test_shared.moc"
