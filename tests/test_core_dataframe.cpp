// DataFrame over DuckDB: types and texts in pandas' vocabulary, widening, order by rowid, cell reads
// without the database, unique, histograms (numpy), clipboard CSV/TSV, interruption.
#include "test_common.h"
#include "vantoracore/core_def.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

using namespace vantoracore;

namespace {

// The lease lasts only for this call, while the returned frame lives on. With default options no
// column is widened, which the tests of a single step rely on.
DataFrame frame(const QString& sql, const MaterializeOptions& opts = {}) {
    ConnLease c = engine_glbl().connect();
    return engine_glbl().materialize(c, SqlQuery{sql, {}}, opts);
}

// Loads as data from outside is loaded: integer and boolean columns with nulls are reported as
// float64 and object, and NaN becomes NULL.
DataFrame fresh(const QString& sql) {
    MaterializeOptions o;
    o.detect_widening = true;
    o.nan_to_null = true;
    return frame(sql, o);
}

// Reads through the database. DataFrame::value() answers from fetched rows instead, so comparing
// the two shows whether table and copy agree.
std::vector<std::vector<Value>> rows(const SqlQuery& q) {
    ConnLease c = engine_glbl().connect();
    return c.query_rows(q);
}

// The frame's rows, read through SQL in rowid order, must be the fetched rows in the same order,
// and the order key must be exactly 0..n-1.
void check_order_key(const DataFrame& df, const QString& col) {
    const int ci = df.column_index(col);
    // A failed check in this helper returns from the helper only. The calling test is marked as
    // failed but goes on with its next line.
    QVERIFY(ci >= 0);
    // The three texts are given to one arg() call, which replaces them in a single pass, so a
    // percent sign inside a column name is not taken for a placeholder. order_key() is either the
    // rowid pseudo-column or the frame's hidden column.
    const auto rs = rows(SqlQuery{QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                                      .arg(df.order_key(), sql::ident(col), df.table_ref()),
                                  {}});
    // Must come before the loop, which indexes rs up to the frame's row count.
    QCOMPARE(static_cast<qint64>(rs.size()), df.row_count());
    for (qint64 r = 0; r < df.row_count(); ++r) {
        // Fails only on a mismatch and names the row, so the output points to the first place
        // where the order broke.
        if (rs[static_cast<size_t>(r)][0].as_int() != r) QFAIL(qPrintable(QStringLiteral("order key at %1").arg(r)));
        if (rs[static_cast<size_t>(r)][1] != df.value(r, ci)) QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(r)));
    }
}

}  // namespace

// The slots share the engine behind engine_glbl(), and each frame they make is a table in its
// frames schema. Most tests build a small frame with fresh(), which loads like outside data, or
// with frame(), which behaves like a later step, and then compare cell texts, types or row order.
// Where order matters, check_order_key() reads the table by SQL and holds it against the fetched
// rows. The block cache and interruption tests add threads, whose results are gathered in atomics
// or in variables read after the thread has ended.
class TestCoreDataFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void version_check() {
        // An exact match: moving to another DuckDB release means changing this text along with the
        // library.
        QCOMPARE(QString::fromUtf8(duckdb_library_version()), QStringLiteral("v1.4.4"));
        check_duckdb_version();  // must not throw
    }

    // Each row is one SQL expression, selected as the single cell of a frame. An empty expected
    // text means the cell is NULL, so an empty string cannot be tested here.
    void dtype_and_text_data() {
        QTest::addColumn<QString>("expr");
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<QString>("text");
        QTest::newRow("bool") << "TRUE" << "bool" << "True";
        QTest::newRow("bool false") << "FALSE" << "bool" << "False";
        // The parentheses matter: the cast binds tighter than the minus sign, so without them 7
        // would be cast first and then negated.
        QTest::newRow("int8") << "(-7)::TINYINT" << "int8" << "-7";
        QTest::newRow("int16") << "300::SMALLINT" << "int16" << "300";
        QTest::newRow("int32") << "70000::INTEGER" << "int32" << "70000";
        QTest::newRow("int64") << "(-9223372036854775807)::BIGINT" << "int64" << "-9223372036854775807";
        QTest::newRow("uint8") << "255::UTINYINT" << "uint8" << "255";
        QTest::newRow("uint16") << "65535::USMALLINT" << "uint16" << "65535";
        QTest::newRow("uint32") << "4294967295::UINTEGER" << "uint32" << "4294967295";
        // The largest unsigned 64-bit value does not fit a signed one, so this row fails if the
        // value passes through a qint64 on its way to the text.
        QTest::newRow("uint64") << "18446744073709551615::UBIGINT" << "uint64" << "18446744073709551615";
        // Printed with the shortest digits that identify the float32. Going through double would
        // give 0.10000000149011612.
        QTest::newRow("float32") << "0.1::FLOAT" << "float32" << "0.1";
        QTest::newRow("float32 whole") << "3::FLOAT" << "float32" << "3.0";
        QTest::newRow("float64") << "3::DOUBLE" << "float64" << "3.0";
        QTest::newRow("float64 small") << "0.00001::DOUBLE" << "float64" << "1e-05";
        // Twenty digits are more than a double can hold, so the text is that of the nearest
        // double, with 17 digits.
        QTest::newRow("hugeint") << "12345678901234567890::HUGEINT" << "float64" << "1.2345678901234567e+19";
        QTest::newRow("uhugeint") << "5::UHUGEINT" << "float64" << "5.0";
        QTest::newRow("decimal") << "1.25::DECIMAL(10,2)" << "float64" << "1.25";
        QTest::newRow("decimal wide") << "12.5::DECIMAL(38,3)" << "float64" << "12.5";
        QTest::newRow("varchar") << "'abc'" << "object" << "abc";
        QTest::newRow("varchar unicode") << "'Grüße ✓'" << "object" << "Grüße ✓";
        QTest::newRow("uuid") << "'4b8a1c54-2f5e-4c7a-9a51-0f6f2b1d3e4c'::UUID" << "object"
                              << "4b8a1c54-2f5e-4c7a-9a51-0f6f2b1d3e4c";
        QTest::newRow("time") << "TIME '13:45:00'" << "object" << "13:45:00";
        QTest::newRow("list") << "[1, 2, 3]" << "object" << "[1, 2, 3]";
        // The text is not valid JSON or Python: the key is quoted, the string value x is not.
        QTest::newRow("struct") << "{'a': 1, 'b': 'x'}" << "object" << "{'a': 1, 'b': x}";
        QTest::newRow("null text") << "NULL::VARCHAR" << "object" << "";
        QTest::newRow("null untyped") << "NULL" << "float64" << "";  // DuckDB stores an untyped NULL as INTEGER
        QTest::newRow("date") << "DATE '2023-04-05'" << "datetime64[ns]" << "2023-04-05";  // all at midnight: a date
        QTest::newRow("timestamp") << "TIMESTAMP '2023-04-05 13:45:00'" << "datetime64[ns]" << "2023-04-05 13:45:00";
        // A fraction is written with six digits, so half a second reads .500000. Without a
        // fraction the point is left out, as in the row above.
        QTest::newRow("timestamp us") << "TIMESTAMP '2023-04-05 13:45:00.5'" << "datetime64[ns]"
                                      << "2023-04-05 13:45:00.500000";
        QTest::newRow("timestamp s") << "'2023-04-05 13:45:07'::TIMESTAMP_S" << "datetime64[ns]" << "2023-04-05 13:45:07";
        QTest::newRow("timestamp ms") << "'2023-04-05 13:45:07.25'::TIMESTAMP_MS" << "datetime64[ns]"
                                      << "2023-04-05 13:45:07.250000";
        QTest::newRow("timestamp ns") << "'2023-04-05 13:45:07.000001'::TIMESTAMP_NS" << "datetime64[ns]"
                                      << "2023-04-05 13:45:07.000001";
        // One microsecond before the epoch is stored as -1. Splitting it into day and time needs
        // division that rounds down: day -1 and 86399999999 microseconds. Rounding toward zero
        // would land on 1970-01-01.
        QTest::newRow("before 1970") << "TIMESTAMP '1969-12-31 23:59:59.999999'" << "datetime64[ns]"
                                     << "1969-12-31 23:59:59.999999";
        QTest::newRow("timestamptz") << "'2023-04-05 13:45:00+00'::TIMESTAMPTZ" << "datetime64[ns, UTC]"
                                     << "2023-04-05 13:45:00+00:00";
        // The offset is converted, not kept: 13:45 at +02 is 11:45 in UTC.
        QTest::newRow("timestamptz offset") << "'2023-04-05 13:45:00.25+02'::TIMESTAMPTZ" << "datetime64[ns, UTC]"
                                            << "2023-04-05 11:45:00.250000+00:00";
        QTest::newRow("interval") << "INTERVAL '1 day 2 hours'" << "timedelta64[ns]" << "1 days 02:00:00";
        QTest::newRow("interval frac") << "INTERVAL '500 milliseconds'" << "timedelta64[ns]" << "0 days 00:00:00.500000";
        // As in pandas, only the day count is negative and the time part counts up from it: -86400
        // seconds plus 86399 seconds makes -1 second.
        QTest::newRow("interval negative") << "INTERVAL '-1 second'" << "timedelta64[ns]" << "-1 days +23:59:59";
        // A month has no set length as a time span, so it is counted as 30 days.
        QTest::newRow("interval month") << "INTERVAL '1 month'" << "timedelta64[ns]" << "30 days 00:00:00";
        QTest::newRow("enum") << "CAST('b' AS ENUM('a', 'b'))" << "category" << "b";
    }

    void dtype_and_text() {
        QFETCH(QString, expr);
        QFETCH(QString, dtype);
        QFETCH(QString, text);
        const DataFrame df = fresh(QStringLiteral("SELECT %1 AS v").arg(expr));
        QCOMPARE(df.columns(), QStringList{QStringLiteral("v")});
        QCOMPARE(df.row_count(), 1);
        QCOMPARE(df.dtype_name(0), dtype);
        QCOMPARE(df.dtype_name(QStringLiteral("v")), dtype);
        QCOMPARE(df.value_text(0, 0), text);
        // Ties the two reads together: the text is empty exactly when the cell is null, in every
        // row of the data.
        QCOMPARE(df.is_null(0, 0), text.isEmpty());
    }

    void fixture_csv() {
        QFile f(vnt_test::fixture(QStringLiteral("frame_basic.csv")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const DataFrame df = DataFrame::from_csv_text(QString::fromUtf8(f.readAll()), QLatin1Char(','));
        QCOMPARE(df.columns(), (QStringList{"id", "a\"b", "when", "score", "flag", "note"}));
        QCOMPARE(df.row_count(), 4);
        QCOMPARE(df.dtype_name(QStringLiteral("id")), QStringLiteral("int64"));
        QCOMPARE(df.dtype_name(QStringLiteral("a\"b")), QStringLiteral("object"));
        QCOMPARE(df.dtype_name(QStringLiteral("when")), QStringLiteral("datetime64[ns]"));
        QCOMPARE(df.dtype_name(QStringLiteral("score")), QStringLiteral("float64"));
        // The stored type stays Int64 although dtype_name() says float64 because of the nulls in
        // the column. Code that needs exact values must go by dtype() and not by the name.
        QCOMPARE(df.dtype(3), DType::Int64);  // stored exactly, reported widened
        QCOMPARE(df.dtype_name(QStringLiteral("flag")), QStringLiteral("object"));
        QCOMPARE(df.value_text(0, 5), QStringLiteral("line1\nline2"));
        QVERIFY(df.is_null(1, 1));  // NA
        QVERIFY(df.is_null(2, 1));  // N/A
        QVERIFY(df.is_null(3, 5));  // null
        QCOMPARE(df.value_text(0, 2), QStringLiteral("2023-04-05"));  // every date at midnight
        QVERIFY(df.is_null(3, 2));
        // The same cell twice: the text follows the widened type and reads 10.0, while the value
        // is still the integer 10.
        QCOMPARE(df.value_text(0, 3), QStringLiteral("10.0"));
        QCOMPARE(df.value(0, 3).as_int(), 10);
        QVERIFY(df.is_null(1, 3));
        // A boolean column with a null is reported as object, but its cells go on printing as True
        // and False and not as numbers.
        QCOMPARE(df.value_text(0, 4), QStringLiteral("True"));
        QCOMPARE(df.value_text(1, 4), QStringLiteral("False"));
        QCOMPARE(df.value_text(2, 4), QString());
        QCOMPARE(df.value_text(2, 5), QStringLiteral("with, comma"));
    }

    void widening_kept_through_filter() {
        // One column for each case: integers with a null become float64, booleans with a null
        // become object, and integers without a null stay int32.
        const DataFrame df = fresh(QStringLiteral(
            "SELECT * FROM (VALUES (1, TRUE, 7), (NULL, NULL, 8), (3, FALSE, 9)) t(i, b, whole)"));
        QCOMPARE(df.dtype_name(0), QStringLiteral("float64"));
        QCOMPARE(df.dtype_name(1), QStringLiteral("object"));
        QCOMPARE(df.dtype_name(2), QStringLiteral("int32"));
        QCOMPARE(df.value_text(0, 0), QStringLiteral("1.0"));
        QCOMPARE(df.value_text(1, 0), QString());
        QCOMPARE(df.value_text(0, 1), QStringLiteral("True"));
        QCOMPARE(df.value_text(0, 2), QStringLiteral("7"));
        QCOMPARE(df.null_count(0), 1);

        // A filter that removes the nulls keeps the widened types (pandas keeps float64).
        MaterializeOptions carry;
        // The flags are listed by column, so the query that uses them has to return the columns in
        // the frame's own order. select_list() sees to that.
        carry.widened = df.widening();
        // The filter drops the one row with nulls. Judged by its remaining values alone, the
        // result would be int32 and bool, so the float64 and object below can come only from the
        // carried flags.
        const DataFrame filtered = frame(
            QStringLiteral("SELECT %1 FROM %2 WHERE i IS NOT NULL").arg(df.select_list(), df.table_ref()), carry);
        QCOMPARE(filtered.row_count(), 2);
        QCOMPARE(filtered.dtype_name(0), QStringLiteral("float64"));
        QCOMPARE(filtered.dtype_name(1), QStringLiteral("object"));
        QCOMPARE(filtered.value_text(1, 0), QStringLiteral("3.0"));
        QCOMPARE(filtered.value(1, 0).as_int(), 3);
        QCOMPARE(filtered.null_count(0), 0);

        // Steps that keep columns carry the flags on their own.
        QCOMPARE(df.sort_values({QStringLiteral("whole")}, {false}).dtype_name(0), QStringLiteral("float64"));
        // The single row left holds TRUE and no null, yet the column stays object.
        QCOMPARE(df.head(1).dtype_name(1), QStringLiteral("object"));

        // Without detection (a step's own new column is decided by the step), nothing is widened.
        const DataFrame plain = frame(QStringLiteral("SELECT * FROM (VALUES (1), (NULL)) t(i)"));
        QCOMPARE(plain.dtype_name(0), QStringLiteral("int32"));
    }

    void float_rule_data() {
        QTest::addColumn<double>("v");
        QTest::addColumn<QString>("text");
        // Expected texts are Python's repr of the same doubles.
        QTest::newRow("1e-05") << 1e-05 << "1e-05";
        // The lower limit of plain notation: 0.0001 is written out, while 1e-05 in the row before
        // already takes an exponent.
        QTest::newRow("0.0001") << 0.0001 << "0.0001";
        QTest::newRow("0.000123") << 0.000123 << "0.000123";
        QTest::newRow("1e16") << 1e16 << "1e+16";
        // The upper limit: 1e15 is written out with .0, while 1e16 in the row before takes an
        // exponent.
        QTest::newRow("1e15") << 1e15 << "1000000000000000.0";
        QTest::newRow("123.456") << 123.456 << "123.456";
        QTest::newRow("0.1+0.2") << (0.1 + 0.2) << "0.30000000000000004";
        // The sign of a negative zero is kept, although -0.0 and 0.0 compare equal.
        QTest::newRow("-0.0") << -0.0 << "-0.0";
        QTest::newRow("0.0") << 0.0 << "0.0";
        QTest::newRow("1.5e-7") << 1.5e-7 << "1.5e-07";
        QTest::newRow("1e100") << 1e100 << "1e+100";
        QTest::newRow("2.5") << 2.5 << "2.5";
        QTest::newRow("3.0") << 3.0 << "3.0";
        QTest::newRow("-42") << -42.0 << "-42.0";
        // The literal is odd and above 2^53, so it is rounded to the even neighbour ending in 992
        // before the formatter ever sees it.
        QTest::newRow("2^53+1") << 9007199254740993.0 << "9007199254740992.0";
        QTest::newRow("max") << 1.7976931348623157e308 << "1.7976931348623157e+308";
        // The smallest positive double. One digit is enough to identify it, so no more may be
        // printed.
        QTest::newRow("denormal") << 5e-324 << "5e-324";
        QTest::newRow("1.23e17") << 123456789012345678.0 << "1.2345678901234568e+17";
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "inf";
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "-inf";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
    }

    void float_rule() {
        QFETCH(double, v);
        QFETCH(QString, text);
        QCOMPARE(format_float(v), text);
        // Value::text() has to follow the same rule, so a cell and a directly formatted number
        // never differ.
        QCOMPARE(Value::from_double(v).text(), text);
    }

    void float32_rule_data() {
        QTest::addColumn<float>("v");
        QTest::addColumn<QString>("text");
        // numpy's repr of float32 scalars.
        QTest::newRow("0.1") << 0.1f << "0.1";
        QTest::newRow("1e16") << 1e16f << "1e+16";
        // A float32 has 24 significant bits, so 16777217 is already 16777216 when it is stored.
        QTest::newRow("2^24+1") << 16777217.0f << "16777216.0";
        QTest::newRow("3") << 3.0f << "3.0";
        QTest::newRow("1.5e-5") << 1.5e-5f << "1.5e-05";
        // Eight digits identify the largest float32. The same number printed as a double would
        // need more.
        QTest::newRow("max") << std::numeric_limits<float>::max() << "3.4028235e+38";
    }

    void float32_rule() {
        QFETCH(float, v);
        QFETCH(QString, text);
        QCOMPARE(format_float32(v), text);
        QCOMPARE(Value::from_float32(v).text(), text);
    }

    void float_through_frame() {
        // NaN becomes NULL at load; inf keeps its text.
        const DataFrame df = fresh(QStringLiteral(
            "SELECT * FROM (VALUES (1e-5::DOUBLE, 1), ('nan'::DOUBLE, 2), ('inf'::DOUBLE, 3), (1e16::DOUBLE, 4)) t(x, k)"));
        QCOMPARE(df.value_text(0, 0), QStringLiteral("1e-05"));
        QVERIFY(df.is_null(1, 0));
        // Infinity stays a value in the frame: only NaN is turned into NULL at load, which leaves
        // one null among the four rows.
        QCOMPARE(df.value_text(2, 0), QStringLiteral("inf"));
        QCOMPARE(df.value_text(3, 0), QStringLiteral("1e+16"));
        const auto n = rows(SqlQuery{QStringLiteral("SELECT count(*) FROM %1 WHERE x IS NULL").arg(df.table_ref()), {}});
        QCOMPARE(n[0][0].as_int(), 1);  // the table itself holds NULL, not NaN
    }

    void big_integer_kept_exact() {
        // 2^53 + 1 is the first positive integer a double cannot hold. Any detour through double
        // turns 9007199254740993 into 9007199254740992, which the checks below would notice.
        const qint64 big = (qint64(1) << 53) + 1;
        const DataFrame widened = fresh(QStringLiteral("SELECT * FROM (VALUES (9007199254740993::BIGINT), (NULL)) t(v)"));
        QCOMPARE(widened.dtype_name(0), QStringLiteral("float64"));
        // The null widens the column in name and text only. The stored integer is still exact,
        // while the text on the next line shows the rounded double.
        QCOMPARE(widened.value(0, 0).as_int(), big);
        QCOMPARE(widened.value_text(0, 0), QStringLiteral("9007199254740992.0"));  // pandas' float text
        const DataFrame exact = fresh(QStringLiteral("SELECT 9007199254740993::BIGINT AS v"));
        QCOMPARE(exact.value(0, 0).as_int(), big);
        QCOMPARE(exact.value_text(0, 0), QStringLiteral("9007199254740993"));
        // Bound parameters keep it too.
        const auto r = rows(SqlQuery{QStringLiteral("SELECT $1::BIGINT + 0"), {Value::from_int(big)}});
        QCOMPARE(r[0][0].as_int(), big);
    }

    void rowid_is_position() {
        // 7919 shares no factor with 1000, so k runs through all of 0 to 999 in each stretch of
        // 1000 rows. Every key therefore occurs 300 times, scattered over the table, which gives
        // the sort plenty of ties.
        const DataFrame src = fresh(QStringLiteral("SELECT i, (i * 7919) % 1000 AS k FROM range(300000) t(i)"));
        check_order_key(src, QStringLiteral("i"));
        const DataFrame sorted = src.sort_values({QStringLiteral("k")}, {true});
        QCOMPARE(sorted.row_count(), 300000);
        for (qint64 r = 1; r < sorted.row_count(); ++r) {
            const qint64 pk = sorted.value(r - 1, 1).as_int(), k = sorted.value(r, 1).as_int();
            // Two rules in one test: k may not fall, and among equal k the original i must rise.
            // The second part is what makes the sort stable.
            if (pk > k || (pk == k && sorted.value(r - 1, 0).as_int() >= sorted.value(r, 0).as_int())) {
                QFAIL(qPrintable(QStringLiteral("sort not stable at %1").arg(r)));
            }
        }
        check_order_key(sorted, QStringLiteral("i"));

        // A filtering materialize keeps the input order, and rowid is again the position.
        const DataFrame filtered = frame(
            QStringLiteral("SELECT %1 FROM %2 WHERE k % 3 = 0").arg(sorted.select_list(), sorted.table_ref()));
        // Of the keys 0 to 999, 334 are divisible by 3, and each has 300 rows: 334 * 300 = 100200.
        QCOMPARE(filtered.row_count(), 100200);
        for (qint64 r = 1; r < filtered.row_count(); ++r) {
            if (filtered.value(r - 1, 1).as_int() > filtered.value(r, 1).as_int()) QFAIL("filter lost the order");
        }
        // The filter leaves gaps in the old positions, so this passes only if the new table counts
        // its rows from 0 again.
        check_order_key(filtered, QStringLiteral("i"));

        // Descending with nulls: nulls last, ties by position.
        const DataFrame withnull =
            fresh(QStringLiteral("SELECT * FROM (VALUES (1, 'a'), (NULL, 'b'), (2, 'c'), (1, 'd'), (NULL, 'e')) t(v, s)"));
        // c holds 2, a and d both hold 1, b and e are null. Reversing an ascending sort would not
        // do, as it would put d before a.
        const DataFrame desc = withnull.sort_values({QStringLiteral("v")}, {false});
        QStringList order;
        for (qint64 r = 0; r < desc.row_count(); ++r) order << desc.value_text(r, 1);
        QCOMPARE(order, (QStringList{"c", "a", "d", "b", "e"}));
    }

    void normalised_types_keep_order() {
        // DATE and DECIMAL columns are converted in place after the table is made; the order stays.
        const DataFrame df = fresh(QStringLiteral(
            "SELECT i, DATE '2020-01-01' + (i % 1000)::INTEGER AS d, (i / 4)::DECIMAL(18,2) AS m, "
            "CASE WHEN i % 7 = 0 THEN 'nan'::DOUBLE ELSE i END AS x FROM range(400000) t(i)"));
        QCOMPARE(df.dtype_name(1), QStringLiteral("datetime64[ns]"));
        QCOMPARE(df.dtype_name(2), QStringLiteral("float64"));
        // i is a multiple of 7 for 0, 7, and so on up to 399994, which makes 57143 rows, each
        // loaded as NaN and turned into NULL.
        QCOMPARE(df.null_count(3), 57143);
        check_order_key(df, QStringLiteral("i"));
        // Samples every 9973rd row. Comparing doubles for equality is sound here because quarters
        // fit both the two decimals of the column and a double exactly.
        for (qint64 r = 0; r < df.row_count(); r += 9973) {
            QCOMPARE(df.value(r, 0).as_int(), r);
            QCOMPARE(df.value(r, 2).as_double(), r / 4.0);
        }
        // The same size again with a user column called rowid, so the order has to be kept by the
        // hidden column instead of the pseudo-column.
        const DataFrame big = fresh(QStringLiteral("SELECT i AS rowid, i % 10 AS k FROM range(400000) t(i)"));
        check_order_key(big, QStringLiteral("rowid"));
    }

    void column_named_rowid() {
        const DataFrame src =
            fresh(QStringLiteral("SELECT 1000 - i AS rowid, (i * 7919) % 100 AS k FROM range(5000) t(i)"));
        QCOMPARE(src.columns(), (QStringList{"rowid", "k"}));
        // A user column of this name hides DuckDB's rowid, so the frame keeps its positions in a
        // column of its own, which columns() leaves out.
        QVERIFY(src.has_order_column());
        QCOMPARE(src.order_key(), sql::ident(src.order_column_name()));
        // The user's rowid starts at 1000 and falls, so it cannot be mistaken for the position,
        // which starts at 0 and rises.
        QCOMPARE(src.value_text(0, 0), QStringLiteral("1000"));
        check_order_key(src, QStringLiteral("rowid"));

        const DataFrame sorted = src.sort_values({QStringLiteral("k")});
        QCOMPARE(sorted.columns(), (QStringList{"rowid", "k"}));
        check_order_key(sorted, QStringLiteral("rowid"));
        for (qint64 r = 1; r < sorted.row_count(); ++r) {
            const qint64 pk = sorted.value(r - 1, 1).as_int(), k = sorted.value(r, 1).as_int();
            // Ties keep the input order: the user's rowid falls within a key.
            if (pk > k || (pk == k && sorted.value(r - 1, 0).as_int() <= sorted.value(r, 0).as_int())) {
                QFAIL(qPrintable(QStringLiteral("sort not stable at %1").arg(r)));
            }
        }

        const DataFrame filtered = frame(
            QStringLiteral("SELECT %1 FROM %2 WHERE k < 50").arg(sorted.select_list(), sorted.table_ref()));
        // select_list() still carries the user's rowid into the result, so the new frame needs a
        // hidden column as well.
        QVERIFY(filtered.has_order_column());
        check_order_key(filtered, QStringLiteral("rowid"));

        // SELECT * brings the old hidden column along: it is recomputed, never shown.
        const DataFrame star = frame(QStringLiteral("SELECT * FROM %1 WHERE k >= 50").arg(sorted.table_ref()));
        // Only the user's columns are listed. The order check that follows shows that the
        // positions were numbered anew for the rows that passed the filter.
        QCOMPARE(star.columns(), (QStringList{"rowid", "k"}));
        check_order_key(star, QStringLiteral("k"));

        // Renaming rowid away drops the hidden column; the pseudo-column serves again.
        const DataFrame renamed = frame(QStringLiteral("SELECT * RENAME (rowid AS r) FROM %1").arg(sorted.table_ref()));
        QCOMPARE(renamed.columns(), (QStringList{"r", "k"}));
        // The choice depends on the result's column names and not on its source: the source has a
        // hidden column and this frame has none.
        QVERIFY(!renamed.has_order_column());
        QCOMPARE(renamed.order_key(), QStringLiteral("rowid"));
        check_order_key(renamed, QStringLiteral("r"));

        // First seen means first by position. The frame is sorted by k, so the first distinct
        // value must be the k of row 0, whatever the user's rowid says.
        const auto u = sorted.unique(QStringLiteral("k"), 2);
        QCOMPARE(u.size(), size_t(2));
        QCOMPARE(u[0].as_int(), sorted.value(0, 1).as_int());
    }

    void cells_read_without_duckdb() {
        const DataFrame df = fresh(QStringLiteral(
            "SELECT i, 'row ' || i AS s, i % 3 = 0 AS b, TIMESTAMP '2020-01-01' + to_seconds(i) AS ts, "
            "CASE WHEN i % 5 = 0 THEN NULL ELSE i * 0.5 END::DOUBLE AS x FROM range(20000) t(i)"));
        // The texts to compare with, taken while the table still exists and the engine is idle:
        // every 97th row, all five columns.
        QStringList before;
        for (qint64 r = 0; r < df.row_count(); r += 97) {
            for (int c = 0; c < df.column_count(); ++c) before << df.value_text(r, c);
        }
        // A long statement keeps the engine busy on another thread, and the frame's table is gone:
        // reads must still answer from the fetched copy, from any thread.
        {
            // The block gives the lease back before the threads start. From here on no query can
            // supply the frame's cells.
            ConnLease c = engine_glbl().connect();
            c.execute(SqlQuery{QStringLiteral("DROP TABLE ") + df.table_ref(), {}});
        }
        std::atomic<bool> stop{false};
        std::atomic<bool> busy_started{false};
        QString busy_error;
        // Exceptions are caught inside the thread because one that left it would end the program.
        // The outcome goes to busy_error, which is read only after the thread has been waited for.
        QThread* busy = QThread::create([&] {
            try {
                ConnLease c = engine_glbl().connect();
                // Set once the lease is held, just before the long statement. The main thread
                // waits for it, so the reads do not begin before the connection is taken.
                busy_started = true;
                // The cross join has 10^11 pairs, far more than can be worked through during the
                // reads, so it ends through the callback once stop is set.
                engine_glbl().materialize(
                    c, SqlQuery{QStringLiteral("SELECT sum(hash(a.range + b.range)) AS s FROM range(1000000) a, range(100000) b"), {}},
                    {}, [&] { return stop.load(); });
            } catch (const InterruptedError&) {
                busy_error = QStringLiteral("interrupted");
            } catch (const std::exception& e) {
                busy_error = QString::fromUtf8(e.what());
            }
        });
        busy->start();
        QTRY_VERIFY(busy_started.load());
        QStringList from_thread;
        // Only this thread writes from_thread, and the main thread looks at it after wait(), so
        // the list needs no lock.
        QThread* reader = QThread::create([&] {
            for (qint64 r = 0; r < df.row_count(); r += 97) {
                for (int c = 0; c < df.column_count(); ++c) from_thread << df.value_text(r, c);
            }
        });
        reader->start();
        QStringList after;
        for (qint64 r = 0; r < df.row_count(); r += 97) {
            for (int c = 0; c < df.column_count(); ++c) after << df.value_text(r, c);
        }
        QVERIFY(reader->wait(60000));
        // This is what proves the point: had the statement ended earlier, the reads might simply
        // have followed it.
        QVERIFY(busy->isRunning());  // still running while everything was read
        // The order counts: stop first, then wait, then delete. Waiting without stop would run
        // into the time limit, and a QThread must not be deleted while it runs.
        stop = true;
        QVERIFY(busy->wait(60000));
        delete reader;
        delete busy;
        QCOMPARE(busy_error, QStringLiteral("interrupted"));
        QCOMPARE(after, before);
        QCOMPARE(from_thread, before);
        // Row 5 is divisible by 5 and therefore NULL. Row 7 below gives 7 * 0.5 = 3.5.
        QCOMPARE(df.value_text(5, 4), QString());
        QCOMPARE(df.value_text(7, 4), QStringLiteral("3.5"));
        QCOMPARE(df.value_text(3, 3), QStringLiteral("2020-01-01 00:00:03"));
        QCOMPARE(df.value_text(19999, 1), QStringLiteral("row 19999"));
    }

    // A block read between fetches of others stays cached (the cache keeps what was read last), and one left
    // unread goes once enough others came after it.
    void block_cache_keeps_what_is_read() {
        constexpr qint64 kBlock = 2048;
        const DataFrame df = fresh(QStringLiteral("SELECT i FROM range(%1) t(i)").arg(400 * kBlock));
        // 400 blocks of 2048 rows make 819200 rows. The test makes sense only for a frame that
        // reads its rows in blocks instead of holding them all.
        QVERIFY(df.is_paged());
        // Loads block 0, which holds rows 5 and 7. The first loop keeps reading row 7 so that the
        // block stays recently used.
        df.fetch_rows(0);
        QCOMPARE(df.value(5, 0).as_int(), 5);
        // Every other block, so none is read ahead with the one before it.
        for (qint64 b = 2; b <= 200; b += 2) {
            df.fetch_rows(b * kBlock);
            QVERIFY2(df.row_ready(7), qPrintable(QStringLiteral("after block %1").arg(b)));
            QCOMPARE(df.value(7, 0).as_int(), 7);
        }
        // Another 99 blocks come in and block 0 is not read in between, so it becomes the one read
        // longest ago and has to go.
        for (qint64 b = 202; b < 400; b += 2) df.fetch_rows(b * kBlock);
        // row_ready() only reports here. If it fetched the row itself, the answer would be true
        // and the loss of the block would go unseen.
        QVERIFY(!df.row_ready(7));
        QVERIFY(df.row_ready(398 * kBlock));
    }

    // A block this thread found missing is found once another thread read it (a repaint asks again for the rows
    // of a block on its way), and a miss in one frame says nothing of another frame's block at the same rows,
    // even when both have had as many blocks come in.
    void block_missed_then_read_elsewhere() {
        constexpr qint64 kBlock = 2048;
        const QString sql = QStringLiteral("SELECT i FROM range(%1) t(i)").arg(20 * kBlock);
        // The same query twice gives frames of equal size and content, so a mix-up between them
        // cannot be told from a value. The row_ready() answers have to show it.
        const DataFrame a = fresh(sql), b = fresh(sql);
        QVERIFY(a.is_paged() && b.is_paged());
        const qint64 row = 9 * kBlock + 5;
        // Fetches on a thread of its own and joins it at once. Nothing runs in parallel, but the
        // calling thread does not do the read itself, so whatever it remembers of an earlier miss
        // is put to the test.
        const auto elsewhere = [](const DataFrame& df, qint64 r) { std::thread([&] { df.fetch_rows(r); }).join(); };
        // Each frame gets one block more than its first, at rows apart from the one asked for.
        elsewhere(a, 3 * kBlock);
        QVERIFY(!a.row_ready(row));
        // A second question about the same block, as a repaint would ask, at a moment when the
        // miss is already known.
        QVERIFY(!a.row_ready(row + 1));
        // Now each frame has had one block fetched from elsewhere, block 3 for a and block 9 for
        // b. A memory of misses that went by the number of arrivals alone could not tell the two
        // apart.
        elsewhere(b, row);
        QVERIFY(b.row_ready(row));
        QCOMPARE(b.value(row, 0).as_int(), row);
        QVERIFY(!a.row_ready(row));
        // Row + 7 lies in the same block as row, 12 rows from its start, so fetching it must make
        // row and row + 1 available too.
        elsewhere(a, row + 7);
        QVERIFY(a.row_ready(row));
        QCOMPARE(a.value(row + 1, 0).as_int(), row + 1);
    }

    // Two frames read at the same rows in turn, as two grids on one thread do: each read is its own frame's,
    // though both have their block of these rows cached.
    void block_cache_is_each_frames_own() {
        const DataFrame a = fresh(QStringLiteral("SELECT i FROM range(3000) t(i)"));
        // The values are shifted by 1000000, so a cell taken from the other frame's block is off
        // by exactly that much.
        const DataFrame b = fresh(QStringLiteral("SELECT i + 1000000 AS i FROM range(3000) t(i)"));
        // The reads alternate, so each one follows a read of the other frame at the same row. A
        // shortcut to the block used last has to check whose block it is.
        for (int k = 0; k < 4; ++k) {
            QVERIFY(a.row_ready(10) && b.row_ready(10));
            QCOMPARE(a.value(10 + k, 0).as_int(), 10 + k);
            QCOMPARE(b.value(10 + k, 0).as_int(), 1000010 + k);
        }
    }

    // Readers on several threads, as the grid's pool and a profile read beside the GUI thread: each reads cells of
    // blocks spread over a frame four times the cache, so blocks are put out while others read them, and the
    // frame they read is replaced by a new one meanwhile. Every cell read must be the frame's own.
    void block_cache_under_concurrent_readers() {
        constexpr qint64 kBlock = 2048, kRows = 256 * kBlock;
        // Frame k holds its row numbers plus k * 10000000. The shift is larger than the 524288
        // rows, so the values of two frames never overlap and a wrong cell shows where it came
        // from.
        const auto make = [&](int k) {
            return fresh(QStringLiteral("SELECT i + %1 AS i, 'row ' || (i + %1) AS s FROM range(%2) t(i)").arg(k * 10000000).arg(kRows));
        };
        // Guards only the pair in current. The cells are read outside it, so the readers truly run
        // side by side.
        std::mutex lock;
        std::pair<DataFrame, int> current{make(0), 0};
        std::atomic<int> readers_done{0}, wrong{0}, reads{0};
        QString first_wrong;
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&, t] {
                // The seed depends only on the thread's number, so each run asks for the same
                // rows, though the threads interleave differently.
                QRandomGenerator rng(quint32(1234 + t));
                for (int round = 0; round < 30; ++round) {
                    // The frame shown, then at the same rows the one that replaced it (the old one still alive).
                    const qint64 first = qint64(rng.bounded(256)) * kBlock;
                    std::pair<DataFrame, int> shown;
                    for (int turn = 0; turn < 2; ++turn) {
                        std::pair<DataFrame, int> seen;
                        // The first turn takes whatever frame is current. The second waits until a
                        // frame with a higher number has taken its place, so both turns read the
                        // same block position in two different frames.
                        for (;;) {
                            {
                                const std::lock_guard<std::mutex> hold(lock);
                                // Copying the pair copies the frame handle, which keeps the table
                                // alive after current has moved on to a newer frame.
                                seen = current;
                            }
                            if (turn == 0 || seen.second > shown.second) break;
                            // Sleeps with the lock released, since the main thread needs it to put
                            // the next frame in place.
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        if (turn == 0) shown = seen;
                        const DataFrame& df = seen.first;
                        for (int i = 0; i < 200; ++i) {
                            const qint64 r = first + rng.bounded(int(kBlock));
                            // Another reader may push the block out again right after this line.
                            // The two reads below must still give the right cell.
                            if (!df.row_ready(r)) df.fetch_rows(r);
                            const qint64 expected = r + qint64(seen.second) * 10000000;
                            const qint64 got = df.value(r, 0).as_int();
                            const QString text = df.value_text(r, 1);
                            ++reads;
                            // The count rises only on a mismatch, and just one thread can see it
                            // at 0. So first_wrong is written once and needs no lock. It is read
                            // after the joins.
                            if ((got != expected || text != QStringLiteral("row %1").arg(expected)) && wrong++ == 0)
                                first_wrong = QStringLiteral("row %1: %2, %3 (expected %4)").arg(r).arg(got).arg(text).arg(expected);
                        }
                    }
                }
                ++readers_done;
            });
        }
        // Has to go on until all four readers are done: each of them waits for a newer frame in
        // its second turn and would wait forever if the replacing stopped early.
        for (int k = 1; readers_done < 4; ++k) {
            // The frame is built before the lock is taken, so readers can go on copying the
            // current one while the query runs.
            std::pair<DataFrame, int> next{make(k), k};
            const std::lock_guard<std::mutex> hold(lock);
            current = std::move(next);
        }
        for (std::thread& th : readers) th.join();
        QVERIFY2(wrong == 0, qPrintable(first_wrong));
        // Four readers, 30 rounds, two turns and 200 rows each: 4 * 30 * 400 = 48000. A reader
        // that left its loops early would show up here.
        QCOMPARE(reads.load(), 4 * 30 * 400);
    }

    void interruption() {
        ConnLease c = engine_glbl().connect();
        QElapsedTimer t;
        t.start();
        bool interrupted = false;
        try {
            // 10^12 pairs cannot be finished in the time the callback allows. It asks for the stop
            // once 300 milliseconds have gone by.
            engine_glbl().materialize(
                c, SqlQuery{QStringLiteral("SELECT sum(hash(a.range * b.range)) AS s FROM range(1000000) a, range(1000000) b"), {}},
                {}, [&] { return t.elapsed() > 300; });
        } catch (const InterruptedError& e) {
            interrupted = true;
            // An interruption is also a CoreError, of kind OSError, so code that catches CoreError
            // in general has to expect it.
            QCOMPARE(e.kind(), ErrorKind::OSError);
        }
        QVERIFY(interrupted);
        // The connection serves the next statement.
        const DataFrame df = engine_glbl().materialize(c, SqlQuery{QStringLiteral("SELECT 42 AS v"), {}});
        QCOMPARE(df.value_text(0, 0), QStringLiteral("42"));
        // And no half-made frame table was left behind.
        const auto n = c.query_rows(SqlQuery{
            QStringLiteral("SELECT count(*) FROM duckdb_tables() WHERE schema_name = 'frames' AND estimated_size > 1000000"), {}});
        // The limit of 1000000 rows lies above the largest frame made in this file, 819200 rows,
        // so frames that are still waiting to be dropped do not count.
        QCOMPARE(n[0][0].as_int(), 0);
    }

    void errors() {
        ConnLease c = engine_glbl().connect();
        try {
            engine_glbl().materialize(c, SqlQuery{QStringLiteral("SELECT no_such_column FROM range(3)"), {}});
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
            // The kind is general, so the name of the unknown column has to be found in details().
            QVERIFY(e.details().contains(QStringLiteral("no_such_column")));
        }
        const DataFrame df = fresh(QStringLiteral("SELECT 1 AS a, 'x' AS b"));
        // The frame has one row and two columns, so row 1 here and column 2 below are the first
        // indexes past the end.
        QVERIFY_THROWS_EXCEPTION(CoreError, df.value(1, 0));
        QVERIFY_THROWS_EXCEPTION(CoreError, df.value(0, 2));
        QVERIFY_THROWS_EXCEPTION(CoreError, df.dtype_name(QStringLiteral("zz")));
        QVERIFY_THROWS_EXCEPTION(CoreError, df.sort_values({QStringLiteral("zz")}));
        // Looking up a position reports an unknown name with -1, while dtype_name() and
        // sort_values() throw for it. Callers of column_index() have to check the result.
        QCOMPARE(df.column_index(QStringLiteral("zz")), -1);
        // A default-made frame has no table behind it, but the simple questions about its size and
        // columns must still be answered.
        const DataFrame none;
        QVERIFY(!none.is_valid());
        QVERIFY(none.empty());
        QCOMPARE(none.row_count(), 0);
        QVERIFY(none.columns().isEmpty());
        // Parameters travel bound, never spliced.
        const auto r = c.query_rows(SqlQuery{QStringLiteral("SELECT $1 || 'x'"), {Value::from_text(QStringLiteral("'; DROP TABLE x; --"))}});
        QCOMPARE(r[0][0].as_text(), QStringLiteral("'; DROP TABLE x; --x"));
        // A statement with a placeholder and no value for it must fail and not run with NULL in
        // its place.
        QVERIFY_THROWS_EXCEPTION(CoreError, c.execute(SqlQuery{QStringLiteral("SELECT $1"), {}}));
        // Extensions never load on their own.
        const auto ext = c.query_rows(SqlQuery{
            QStringLiteral("SELECT current_setting('autoinstall_known_extensions'), current_setting('autoload_known_extensions')"), {}});
        QCOMPARE(ext[0][0].as_bool(), false);
        QCOMPARE(ext[0][1].as_bool(), false);
        const auto cfg = c.query_rows(SqlQuery{
            QStringLiteral("SELECT current_setting('threads'), current_setting('temp_directory')"), {}});
        QCOMPARE(cfg[0][0].as_int(), qint64(DuckEngine::configured_threads()));
        // Whatever DuckDB writes to disk for lack of memory has to go below the application's own
        // temporary folder.
        QVERIFY(cfg[0][1].as_text().startsWith(CoreDef::TEMP_FOLDER()));
    }

    void unique_order() {
        const DataFrame df = fresh(QStringLiteral(
            "SELECT * FROM (VALUES ('b'), (NULL), ('a'), ('b'), (NULL), ('c'), ('a')) t(v)"));
        const auto all = df.unique(QStringLiteral("v"));
        // Null counts as a value of its own and is listed once, at the place where it was first
        // met: b, NULL, a, c.
        QCOMPARE(all.size(), size_t(4));
        QCOMPARE(all[0].as_text(), QStringLiteral("b"));
        QVERIFY(all[1].is_null());
        QCOMPARE(all[2].as_text(), QStringLiteral("a"));
        QCOMPARE(all[3].as_text(), QStringLiteral("c"));
        // The limit cuts the same list short after two entries. Null uses up one of them.
        const auto two = df.unique(QStringLiteral("v"), 2);
        QCOMPARE(two.size(), size_t(2));
        QVERIFY(two[1].is_null());
        // By default nulls are not counted, which gives 3. With false the null adds one, the same
        // number as unique() returns.
        QCOMPARE(df.nunique(QStringLiteral("v")), 3);
        QCOMPARE(df.nunique(QStringLiteral("v"), false), 4);
        // First-seen order follows a sort's new positions.
        const DataFrame sorted = df.sort_values({QStringLiteral("v")}, {false});
        const auto s = sorted.unique(QStringLiteral("v"));
        QCOMPARE(s[0].as_text(), QStringLiteral("c"));
        // The sorted rows are c, b, b, a, a and two nulls, so null is the fourth distinct value.
        QVERIFY(s[3].is_null());
        QVERIFY_THROWS_EXCEPTION(CoreError, df.unique(QStringLiteral("nope"), 3));
    }

    // pandas shows a naive datetime column as dates only when every non-null value falls at midnight; the
    // frame decides it from its own values, so a filter that drops the one time of day makes dates.
    void date_only_columns_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("date_only");
        QTest::addColumn<QStringList>("texts");
        // The 10:30 in the last row makes the whole column print with times, midnight values
        // included. The filter row below uses the same query and removes that value.
        const QString mixed = QStringLiteral("SELECT * FROM (VALUES (TIMESTAMP '2012-01-01'), (NULL), (TIMESTAMP '2012-01-02 10:30:00')) t(d)");
        QTest::newRow("dates") << "SELECT * FROM (VALUES (DATE '2012-01-01'), (DATE '2012-03-04')) t(d)" << true
                               << QStringList{"2012-01-01", "2012-03-04"};
        QTest::newRow("dates and a null") << "SELECT * FROM (VALUES (TIMESTAMP '2012-01-01'), (NULL)) t(d)" << true
                                          << QStringList{"2012-01-01", ""};
        QTest::newRow("one time of day") << mixed << false
                                         << QStringList{"2012-01-01 00:00:00", "", "2012-01-02 10:30:00"};
        // The comparison is not true for NULL, so the filter drops that row too and a single
        // midnight value remains.
        QTest::newRow("the time of day filtered out") << QStringLiteral("SELECT * FROM (%1) WHERE d < TIMESTAMP '2012-01-02'").arg(mixed)
                                                      << true << QStringList{"2012-01-01"};
        QTest::newRow("a microsecond") << "SELECT * FROM (VALUES (TIMESTAMP '2012-01-01'), (TIMESTAMP '2012-01-01 00:00:00.000001')) t(d)"
                                       << false << QStringList{"2012-01-01 00:00:00", "2012-01-01 00:00:00.000001"};
        // Midnight before 1970 is a negative whole number of days, so the remainder test must work
        // below zero. The year 1601 is also outside what 64-bit nanoseconds since 1970 can hold.
        QTest::newRow("before 1970") << "SELECT * FROM (VALUES (TIMESTAMP '1969-12-31'), (TIMESTAMP '1601-02-03')) t(d)" << true
                                     << QStringList{"1969-12-31", "1601-02-03"};
        QTest::newRow("before 1970, not midnight") << "SELECT * FROM (VALUES (TIMESTAMP '1969-12-31 23:59:59.999999')) t(d)"
                                                   << false << QStringList{"1969-12-31 23:59:59.999999"};
        // With no value that has a time of day, the rule holds for lack of a counterexample and
        // the column counts as dates.
        QTest::newRow("only nulls") << "SELECT NULL::TIMESTAMP AS d" << true << QStringList{""};
        // The rule is for naive datetimes only: a UTC value at midnight keeps its time and offset.
        QTest::newRow("UTC times keep their time") << "SELECT TIMESTAMPTZ '2012-01-01 00:00:00+00' AS d" << false
                                                   << QStringList{"2012-01-01 00:00:00+00:00"};
        QTest::newRow("not a datetime") << "SELECT '2012-01-01' AS d" << false << QStringList{"2012-01-01"};
    }
    void date_only_columns() {
        QFETCH(QString, sql);
        QFETCH(bool, date_only);
        QFETCH(QStringList, texts);
        const DataFrame df = fresh(sql);
        QCOMPARE(df.is_date_only(0), date_only);
        QStringList got;
        for (qint64 r = 0; r < df.row_count(); ++r) got << df.value_text(r, 0);
        QCOMPARE(got, texts);
        // Values read by a query of their own (the filter's value list) print as the column does.
        QStringList distinct;
        // These values stand alone, without a frame to ask, so each must carry along whether it
        // prints as a date or with its time.
        for (const Value& v : df.unique(QStringLiteral("d"))) distinct << v.text();
        QStringList seen;
        for (const QString& t : texts)
            if (!seen.contains(t)) seen << t;
        QCOMPARE(distinct, seen);
        // Date-only changes the texts and not the type: the column goes on being reported as
        // datetime64[ns].
        if (df.dtype(0) == DType::DateTime) QCOMPARE(df.dtype_name(0), QStringLiteral("datetime64[ns]"));
    }

    // Ten counts go with eleven edges. The edges are compared as shortest texts that identify a
    // double, so a difference in the last bit fails the row.
    void histogram_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<QStringList>("edges");
        // Expected values are numpy.histogram(x) (numpy 1.24) of the same non-null values, edges as repr.
        QTest::newRow("ints") << "SELECT * FROM (VALUES (1::BIGINT), (2), (NULL), (3)) t(v)"
                              << QList<qint64>{1, 0, 0, 0, 0, 1, 0, 0, 0, 1}
                              << QStringList{"1.0", "1.2", "1.4", "1.6", "1.8", "2.0", "2.2", "2.4000000000000004", "2.6", "2.8", "3.0"};
        // With equal minimum and maximum the range would have no width, so half a unit is added on
        // both sides: 4.5 to 5.5. The value 5 sits on the edge between the fifth and sixth bins
        // and goes to the sixth.
        QTest::newRow("constant") << "SELECT * FROM (VALUES (5::BIGINT), (5), (5)) t(v)"
                                  << QList<qint64>{0, 0, 0, 0, 0, 3, 0, 0, 0, 0}
                                  << QStringList{"4.5", "4.6", "4.7", "4.8", "4.9", "5.0", "5.1", "5.2", "5.3", "5.4", "5.5"};
        // A bin includes its left edge, and the last bin includes its right edge as well.
        // Otherwise the maximum, 2, would fall outside.
        QTest::newRow("two values") << "SELECT * FROM (VALUES (1::BIGINT), (2)) t(v)"
                                    << QList<qint64>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}
                                    << QStringList{"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7000000000000002", "1.8", "1.9", "2.0"};
        // The bins are 0.28 wide. 0.38 lies exactly on the second edge and belongs to the bin on
        // its right, which leaves 0.1 and 0.3 in the first.
        QTest::newRow("floats") << "SELECT * FROM (VALUES (0.1::DOUBLE), (0.7), (0.3), (2.9), (1.0000000000000002), (0.38)) t(v)"
                                << QList<qint64>{2, 1, 1, 1, 0, 0, 0, 0, 0, 1}
                                << QStringList{"0.1", "0.38", "0.6599999999999999", "0.9399999999999998", "1.22", "1.5",
                                               "1.7799999999999998", "2.0599999999999996", "2.34", "2.6199999999999997", "2.9"};
        // The distance from minimum to maximum does not fit a signed 64-bit integer, so it has to
        // be taken in double. 0 and 12345 share the bin that starts at 0.
        QTest::newRow("wide ints") << "SELECT * FROM (VALUES (-9223372036854775807::BIGINT), (0), (9223372036854775807), (12345)) t(v)"
                                   << QList<qint64>{1, 0, 0, 0, 0, 2, 0, 0, 0, 1}
                                   << QStringList{"-9.223372036854776e+18", "-7.378697629483821e+18", "-5.534023222112865e+18",
                                                  "-3.6893488147419095e+18", "-1.8446744073709548e+18", "0.0",
                                                  "1.8446744073709568e+18", "3.6893488147419116e+18", "5.534023222112866e+18",
                                                  "7.378697629483821e+18", "9.223372036854776e+18"};
        QTest::newRow("bools") << "SELECT * FROM (VALUES (TRUE), (FALSE), (NULL), (TRUE)) t(v)"
                               << QList<qint64>{1, 0, 0, 0, 0, 0, 0, 0, 0, 2}
                               << QStringList{"0.0", "0.1", "0.2", "0.30000000000000004", "0.4", "0.5", "0.6000000000000001",
                                              "0.7000000000000001", "0.8", "0.9", "1.0"};
        // The edges are worked out in double from float32 values. As a float32, 0.38 is slightly
        // below the second edge, 0.3800000250339508, so it stays in the first bin, unlike in the
        // row of doubles above.
        QTest::newRow("float32") << "SELECT * FROM (VALUES (0.1::FLOAT), (0.7), (0.3), (2.9), (0.38)) t(v)"
                                 << QList<qint64>{3, 0, 1, 0, 0, 0, 0, 0, 0, 1}
                                 << QStringList{"0.10000000149011612", "0.3800000250339508", "0.6600000262260437", "0.940000057220459",
                                                "1.2200000286102295", "1.5", "1.78000009059906", "2.06000018119812",
                                                "2.3400001525878906", "2.620000123977661", "2.9000000953674316"};
        // The values go up in steps of the bin width, so they meet the edges, where a bin number
        // found by division alone can be one off. The last bin holds both 2.7 and 3.0.
        QTest::newRow("edge values") << "SELECT range * 0.3 AS v FROM range(11)"
                                     << QList<qint64>{1, 1, 1, 1, 1, 1, 1, 1, 1, 2}
                                     << QStringList{"0.0", "0.3", "0.6", "0.8999999999999999", "1.2", "1.5", "1.7999999999999998",
                                                    "2.1", "2.4", "2.6999999999999997", "3.0"};
        // The null is left out of the range and the counts. The bins are 0.9 wide, so 3 falls in
        // the third, from 2.8 to 3.7.
        QTest::newRow("widened ints") << "SELECT * FROM (VALUES (1), (NULL), (3), (10)) t(v)"
                                      << QList<qint64>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}
                                      << QStringList{"1.0", "1.9", "2.8", "3.7", "4.6", "5.5", "6.4", "7.3", "8.2", "9.1", "10.0"};
    }

    void histogram() {
        QFETCH(QString, sql);
        QFETCH(QList<qint64>, counts);
        QFETCH(QStringList, edges);
        const DataFrame df = fresh(sql);
        const Histogram h = df.histogram(QStringLiteral("v"));
        QCOMPARE(QList<qint64>(h.counts.begin(), h.counts.end()), counts);
        QStringList got;
        for (double e : h.edges) got << format_float(e);
        QCOMPARE(got, edges);
    }

    void histogram_refuses_other_types() {
        const DataFrame df = fresh(QStringLiteral("SELECT 'a' AS s, TIMESTAMP '2020-01-01' AS t, 'inf'::DOUBLE AS x"));
        try {
            // A text column is refused for its type, whereas infinity below has a fitting type and
            // is refused for its value, because no finite range can hold it.
            df.histogram(QStringLiteral("s"));
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::TypeError);
        }
        QVERIFY_THROWS_EXCEPTION(CoreError, df.histogram(QStringLiteral("t")));
        try {
            df.histogram(QStringLiteral("x"));
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
        }
    }

    void to_csv_quoting() {
        const DataFrame df = fresh(QStringLiteral(
            "SELECT * FROM (VALUES (1.5::DOUBLE, 'x,y', 'a' || chr(9) || 'b', TRUE), (NULL, 'say \"hi\"', 'cr' || chr(13) || 'x', FALSE), "
            "(3.0, 'l1' || chr(10) || 'l2', NULL, TRUE)) t(\"a\"\"b\", txt, tab, flag)"));
        // pandas to_csv(index=False) texts, except that a CR is quoted too (a bare CR breaks a paste).
        QCOMPARE(df.to_csv(),
                 QStringLiteral("\"a\"\"b\",txt,tab,flag\n1.5,\"x,y\",a\tb,True\n,\"say \"\"hi\"\"\",\"cr\rx\",False\n"
                                "3.0,\"l1\nl2\",,True\n"));
        // Quoting depends on the separator: with tabs, x,y no longer needs quotes, while the cell
        // with a tab inside does.
        CsvOptions tsv;
        tsv.sep = QLatin1Char('\t');
        QCOMPARE(df.to_csv(tsv),
                 QStringLiteral("\"a\"\"b\"\ttxt\ttab\tflag\n1.5\tx,y\t\"a\tb\"\tTrue\n\t\"say \"\"hi\"\"\"\t\"cr\rx\"\tFalse\n"
                                "3.0\t\"l1\nl2\"\t\tTrue\n"));
        CsvOptions nohead;
        nohead.header = false;
        // head(1) keeps the first row only, so without the header line the text is that one row
        // with its newline.
        QCOMPARE(df.head(1).to_csv(nohead), QStringLiteral("1.5,\"x,y\",a\tb,True\n"));
        // A lone empty field is quoted, as Python's csv writer does.
        const DataFrame one = fresh(QStringLiteral("SELECT * FROM (VALUES (1), (NULL)) t(a)"));
        // The 1 prints as 1.0 because the null widened the column. Without the quotes, the second
        // row would be just an empty line.
        QCOMPARE(one.to_csv(), QStringLiteral("a\n1.0\n\"\"\n"));
    }

    void from_csv_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<QString>("dump");  // to_csv with tab separator, no header
        QTest::newRow("plain") << "a\tb\n1\tx\n2\ty\n" << QStringList{"a", "b"} << qint64(2) << "1\tx\n2\ty\n";
        // The column without values disappears together with its header, and so does the row of
        // bare tabs. The numbers still read 1.0 and 3.0, because the column was widened by the
        // null in that row before it was removed.
        QTest::newRow("blank column and row") << "a\tempty\tb\n1\t\tx\n\t\t\n3\t\tz\n" << QStringList{"a", "b"} << qint64(2)
                                              << "1.0\tx\n3.0\tz\n";
        QTest::newRow("quoted tab and newline") << "a\tb\n\"p\tq\"\t\"l1\nl2\"\n" << QStringList{"a", "b"} << qint64(1)
                                                << "\"p\tq\"\t\"l1\nl2\"\n";
        // NA and null are both read as missing, and the null in b turns its 1 into 1.0.
        QTest::newRow("na strings") << "a\tb\nNA\t1\nx\tnull\n" << QStringList{"a", "b"} << qint64(2) << "\t1.0\nx\t\n";
        // Rows that are all empty pass the row check, then lose every column's values: the header stays.
        QTest::newRow("header and empty rows") << "a\tb\n\t\n\t\n" << QStringList{"a", "b"} << qint64(0) << "";
        // One cell is a marker and the other empty, so the row counts as empty and is dropped.
        // Both columns stay, with no rows.
        QTest::newRow("header and missing markers") << "a\tb\nNA\t\n" << QStringList{"a", "b"} << qint64(0) << "";
        // Pasted times of day keep their texts, as a loaded file's do.
        QTest::newRow("times of day") << "t\tn\n9:05\t1\n10:00:00.1234567\t2\n" << QStringList{"t", "n"} << qint64(2)
                                      << "9:05\t1\n10:00:00.1234567\t2\n";
    }

    void from_csv_text() {
        QFETCH(QString, text);
        QFETCH(QStringList, columns);
        QFETCH(qint64, rows);
        QFETCH(QString, dump);
        const DataFrame df = DataFrame::from_csv_text(text, QLatin1Char('\t'));
        QCOMPARE(df.columns(), columns);
        QCOMPARE(df.row_count(), rows);
        CsvOptions o;
        o.sep = QLatin1Char('\t');
        o.header = false;
        // Writing the frame out again checks values, nulls and widening in one comparison.
        QCOMPARE(df.to_csv(o), dump);
    }

    void from_csv_text_unreadable_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "  \n\n";
        // Refused, whereas a header followed by rows of empty cells gives a frame without rows:
        // there has to be at least one data line.
        QTest::newRow("header only") << "a\tb\n";
        QTest::newRow("header and blank lines") << "a\tb\n\n\n";
        QTest::newRow("unclosed quote") << "a\tb\n\"secret-value\t2\n3\t4\n";
        // Four fields under a header of two. The extra text must not turn up in the error.
        QTest::newRow("ragged") << "a\tb\n1\t2\t3\tsecret-value\n";
    }

    void from_csv_text_unreadable() {
        QFETCH(QString, text);
        try {
            DataFrame::from_csv_text(text, QLatin1Char('\t'));
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
            // details() can carry the database's own wording, as errors() shows, so the pasted
            // data has to be kept out of it as well as out of the message.
            QVERIFY2(!e.details().contains(QStringLiteral("secret-value")), qPrintable(e.details()));
            QVERIFY(!e.message().contains(QStringLiteral("secret-value")));
        }
    }

    void adopt_appended_table() {
        ConnLease c = engine_glbl().connect();
        const QString name = engine_glbl().new_table_name();
        // Made by hand in the schema where frames live, under a name from the engine. DATE and
        // DECIMAL are chosen because adopting has to convert them.
        c.execute(SqlQuery{QStringLiteral("CREATE TABLE frames.%1 (d DATE, n DECIMAL(12,3), s VARCHAR)").arg(sql::ident(name)), {}});
        duckdb_appender app = nullptr;
        const QByteArray tn = name.toUtf8();
        QCOMPARE(duckdb_appender_create(c.raw(), "frames", tn.constData(), &app), DuckDBSuccess);
        for (int i = 0; i < 3000; ++i) {
            // Dates are days since 1970-01-01, and day 19000 is 2022-01-08, the text expected for
            // the first row.
            duckdb_append_date(app, duckdb_date{19000 + i});
            duckdb_append_double(app, i * 0.5);
            // Odd rows get a null, which makes 1500 of the 3000.
            if (i % 2) duckdb_append_null(app);
            else duckdb_append_varchar(app, "v");
            duckdb_appender_end_row(app);
        }
        // Destroying the appender writes out the rows it still holds, so this has to come before
        // the table is adopted.
        QCOMPARE(duckdb_appender_destroy(&app), DuckDBSuccess);
        MaterializeOptions o;
        o.detect_widening = true;
        // The frame takes over the existing table under its own name instead of copying it,
        // converts its columns and sets up the order key.
        const DataFrame df = engine_glbl().adopt_table(c, name, o);
        QCOMPARE(df.table_name(), name);
        QCOMPARE(df.row_count(), 3000);
        QCOMPARE(df.dtype_name(0), QStringLiteral("datetime64[ns]"));
        QCOMPARE(df.dtype_name(1), QStringLiteral("float64"));
        QCOMPARE(df.value_text(0, 0), QStringLiteral("2022-01-08"));  // DATE values: all at midnight
        QCOMPARE(df.value_text(3, 1), QStringLiteral("1.5"));
        QVERIFY(df.is_null(1, 2));
        QCOMPARE(df.null_count(2), 1500);
        check_order_key(df, QStringLiteral("n"));
    }

    void last_handle_drops_table() {
        // The name is kept outside the block because both handles are gone by the time the table
        // is looked for.
        QString table;
        {
            const DataFrame df = fresh(QStringLiteral("SELECT 1 AS a"));
            table = df.table_name();
            const DataFrame copy = df;  // copies share one table
            QCOMPARE(copy.table_name(), table);
        }
        ConnLease c = engine_glbl().connect();
        // Losing the last handle need not drop the table at once. This carries out the drops still
        // waiting, so the count that follows is reliable.
        engine_glbl().flush_drops(c);
        const auto n = c.query_rows(SqlQuery{
            QStringLiteral("SELECT count(*) FROM duckdb_tables() WHERE schema_name = 'frames' AND table_name = $1"),
            {Value::from_text(table)}});
        QCOMPARE(n[0][0].as_int(), 0);
    }

    void value_basics() {
        QVERIFY(Value().is_null());
        QCOMPARE(Value().text(), QString());
        QCOMPARE(Value::from_bool(true).text(), QStringLiteral("True"));
        QCOMPARE(Value::from_int(-3).text_as_float(), QStringLiteral("-3.0"));
        QCOMPARE(Value::from_uint(18446744073709551615ULL).text(), QStringLiteral("18446744073709551615"));
        // A timestamp on its own prints its time even at midnight. The short date form comes from
        // a column whose values are all dates.
        QCOMPARE(Value::from_timestamp(0).text(), QStringLiteral("1970-01-01 00:00:00"));
        // The arguments are months, days and microseconds. Minus 3 days and minus 5 microseconds
        // become -4 days plus 23:59:59.999995, as the time part is never negative.
        QCOMPARE(Value::from_interval(0, -3, -5).text(), QStringLiteral("-4 days +23:59:59.999995"));
        QCOMPARE(Value::from_qvariant(QVariant(qlonglong(7))), Value::from_int(7));
        QCOMPARE(Value::from_qvariant(QVariant(QStringLiteral("x"))).as_text(), QStringLiteral("x"));
        QVERIFY(Value::from_qvariant(QVariant()).is_null());
        QCOMPARE(Value::from_text(QStringLiteral("z")).to_qvariant().toString(), QStringLiteral("z"));
        // The flag stands for nulls in the column: integers are then called float64 and booleans
        // object.
        QCOMPARE(dtype_name_of(DType::Int64, true), QStringLiteral("float64"));
        QCOMPARE(dtype_name_of(DType::Bool, true), QStringLiteral("object"));
    }
};

// Qt's generated code for this class is pulled in on the next line, since the class has no header
// that moc could handle separately.
VNT_TEST_MAIN(TestCoreDataFrame)
#include "test_core_dataframe.moc"
