// Local sources into worksheets: every format, every sampling technique, malformed inputs, awkward paths.
#include "test_common.h"
#include "sampling_fixture.h"

#include "frame_dump.h"
#include "sources/wide_table.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sampling.h"
#include "vantoracore/sql.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <tuple>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <limits>
#include <set>
#include <unistd.h>

using namespace vantoracore;

namespace {

using vnt_test::all_rows;

// With method and size left out, the connection names no sampling and the worksheet's own settings
// decide how many rows come in. Tests that compare a whole file therefore build their manager with
// all_rows(), while sampling tests pass a technique and a row count here.
OPResult load_file(WorksheetManager& m, const QString& path, std::optional<QString> method = {},
                   std::optional<qint64> size = {}) {
    return m.load({std::make_shared<LocalFileConnConf>(path, method, size), std::nullopt});
}

// Gives a row's cells as the frame shows them, in column order. A missing value and an empty text
// both come out as "", so expected rows write "" for either. A test that must tell the two apart
// asks is_null as well, as missing_value_words does.
QStringList row_texts(const DataFrame& df, qint64 row) {
    QStringList out;
    for (int c = 0; c < df.column_count(); ++c) out << df.value_text(row, c);
    return out;
}

QStringList dtypes(const DataFrame& df) {
    QStringList out;
    for (int c = 0; c < df.column_count(); ++c) out << df.dtype_name(c);
    return out;
}

// Reads column 0 as integers, so it suits sources whose first column numbers the rows from 0
// (seq.csv, big.csv). The returned list then says which rows of the file a sample took and in what
// order.
QList<qint64> first_column_ints(const DataFrame& df) {
    QList<qint64> out;
    for (qint64 r = 0; r < df.row_count(); ++r) out << df.value(r, 0).as_int();
    return out;
}

// QVERIFY returns from the function it stands in, so a failed open marks the test as failed but
// the calling test goes on. WriteOnly truncates, so a name used again gets new content. The file
// is closed and flushed when f goes out of scope, before the loader opens the same path.
void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// One column of a text file as pandas reads it (tests/fixtures/times_pandas_dump.py): the count and least of
// its values finer than a microsecond, then each value cut to the microsecond; empty when pandas failed.
QStringList pandas_times(const QString& path, const QString& kind, const QString& column) {
    // The expected times come from pandas itself at run time, through a fixture script that takes
    // the path, the kind of file and the column. A slow start of Python is covered by the
    // two-minute limit handed to ms().
    const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"),
                                                  {vnt_test::fixture(QStringLiteral("times_pandas_dump.py")), path, kind, column}, vnt_test::ms(120000));
    if (!p.ok()) {
        qWarning("pandas failed: %s", qPrintable(p.failure()));
        return {};
    }
    // split keeps empty parts, so a missing time stays as "" at its own position and the list
    // lines up with column_texts after its first line. Even an empty output splits into one
    // element, so an empty list can stand for a failed run and nothing else.
    return QString::fromUtf8(p.out).split(u'\n');
}

// Looks the column up by name, so a test need not know its position. The name must be one of the
// frame's columns: indexOf gives -1 for another, and that number would go on to value_text.
QStringList column_texts(const DataFrame& df, const QString& column) {
    QStringList out;
    const int c = static_cast<int>(df.columns().indexOf(column));
    for (qint64 r = 0; r < df.row_count(); ++r) out << df.value_text(r, c);
    return out;
}

}  // namespace

// Qt Test runs initTestCase once, then each remaining slot, and a slot with a matching _data slot
// once per row of that table. The slots share the temporary folder, the two source files named
// below and the global engine. Otherwise each builds its own worksheets and files, so a slot or a
// single row can run alone.
class TestCoreSources : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Paths of the two sources made in initTestCase. formats_data copies m_parquet into its table,
    // which works because Qt Test calls the _data slots after initTestCase. The other tests treat
    // both files as read-only: malformed cuts a copy of the Parquet file and leaves this one
    // whole.
    QString m_parquet, m_seq;

    // Builds a path under the temporary folder and creates nothing. A name with a folder in it,
    // such as "parquet/invalid.json", needs its folder made first, as malformed does.
    // QTemporaryDir removes the whole tree when the test object goes.
    QString tmp(const QString& name) const { return m_tmp.filePath(name); }

private Q_SLOTS:
    // A failure here makes Qt Test skip the test slots, so an unusable temporary folder ends the
    // run before a test writes into it. The engine is reset before the first connection is taken
    // from it.
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        QVERIFY(m_tmp.isValid());
        // Parquet and a numbered CSV are made here rather than committed.
        m_parquet = tmp(QStringLiteral("basic.parquet"));
        // nullstr names both the empty field and NA, so the missing cells of src_basic.csv become
        // nulls in the Parquet file. The "parquet" row of formats can then expect the same
        // columns, dtypes and cells as the "csv" row. The target path is quoted by sql::literal,
        // while the source goes in as a parameter.
        auto lease = engine_glbl().connect();
        lease.execute({QStringLiteral("COPY (SELECT * FROM read_csv($1, header=true, nullstr=['', 'NA'])) TO %1 (FORMAT parquet)")
                           .arg(sql::literal(m_parquet)),
                       {Value::from_text(vnt_test::fixture(QStringLiteral("src_basic.csv")))}});
        m_seq = tmp(QStringLiteral("seq.csv"));
        // Ten rows from "0,a0" to "9,a9". The second cell repeats the first one's number, which
        // lets the sampling test see that a row's cells stayed together after rows were picked.
        QByteArray seq = "n,v\n";
        for (int i = 0; i < 10; ++i) seq += QByteArray::number(i) + ",a" + QByteArray::number(i) + "\n";
        write_file(m_seq, seq);
    }

    // The load's column statistics read from the table's storage in one statement: each column's bounds as
    // stats() tells them and its null flags as its rows are; a table the storage cannot tell in one segment a
    // column is left to stats().
    void column_stats_from_storage_data() {
        QTest::addColumn<QString>("sql");
        // Tells whether stats_from_storage is expected to answer for this table. Where it is
        // false, the test expects no value from it and asks that column_stats still gives a text
        // for each column.
        QTest::addColumn<bool>("from_storage");
        // One table of 100 rows with the cases that differ in bounds or flags: nulls among values,
        // text outside ASCII, the empty text, a column without a single value, a NaN among floats,
        // dates, booleans and timestamps.
        QTest::newRow("kinds with missing")
            << "SELECT CASE WHEN i % 3 = 0 THEN NULL ELSE i END AS n, 'w' || i AS t, CASE WHEN i % 2 = 0 THEN NULL ELSE 'ü' || i END AS u, "
               "'' AS e, NULL::VARCHAR AS z, CASE WHEN i = 5 THEN 'nan'::DOUBLE ELSE i / 4 END AS d, DATE '2021-01-01' + i::INTEGER AS day, "
               "i % 2 = 0 AS b, TIMESTAMP '2020-01-01' + INTERVAL (i) MINUTE AS ts FROM range(100) r(i)"
            << true;
        QStringList wide;
        // 1500 columns take three shapes in turn, 500 of each: whole numbers (i * c), texts and a
        // DOUBLE column of nulls. For c = 4 the texts run from x4 to x43 over the 40 rows. The
        // table is wide but short, so the storage can still answer for it.
        for (int c = 0; c < 1500; ++c) wide << QStringLiteral("%1 AS c%2").arg(c % 3 == 0 ? QStringLiteral("i * %1").arg(c) : c % 3 == 1 ? QStringLiteral("'x' || (i + %1)").arg(c) : QStringLiteral("NULL::DOUBLE"), QString::number(c));
        QTest::newRow("wide") << QStringLiteral("SELECT %1 FROM range(40) r(i)").arg(wide.join(QStringLiteral(", "))) << true;
        // DuckDB keeps a table in row groups of 122 880 rows, so 300 000 rows take three of them
        // and a column's bounds are spread over several segments. The storage reading is expected
        // to decline rather than report one part's bounds as the column's.
        QTest::newRow("many row groups") << "SELECT i AS n, 'w' || i AS t FROM range(300000) r(i)" << false;
        QTest::newRow("nested") << "SELECT i AS n, [i, i + 1] AS l FROM range(10) r(i)" << false;
    }

    // Checks one table against two independent readings: stats() for the bounds and count() for
    // the null flags. Where the storage gives no answer, the first half is skipped and
    // column_stats alone is tried.
    void column_stats_from_storage() {
        QFETCH(QString, sql);
        QFETCH(bool, from_storage);
        auto lease = engine_glbl().connect();
        // The random suffix keeps the name free even if an earlier row failed: a failed check
        // returns from the slot before the DROP TABLE at its end, and that table would stay in the
        // shared engine.
        const detail::LoadTable t{QStringLiteral("stats_case_") + QString::number(QRandomGenerator::global()->generate()), {}};
        lease.execute({QStringLiteral("CREATE TABLE %1 AS %2").arg(t.ref(), sql), {}});
        // A retyped column (as the load's checks make) has its segment written anew.
        if (QTest::currentDataTag() == QLatin1String("kinds with missing"))
            lease.execute({QStringLiteral("ALTER TABLE %1 ALTER COLUMN n SET DATA TYPE DOUBLE USING n * 2.5").arg(t.ref()), {}});
        // Read after the ALTER, so the description is of the table as it now stands, with n as
        // DOUBLE in the first case.
        const std::vector<detail::TableColumn> cols = detail::describe_frame_table(lease, t.table);
        const auto stored = detail::stats_from_storage(lease, t, cols);
        QCOMPARE(stored.has_value(), from_storage);
        if (stored) {
            QCOMPARE(stored->size(), qsizetype(cols.size()));
            QStringList stats, counts;
            for (const detail::TableColumn& c : cols) {
                stats << QStringLiteral("stats(%1)").arg(sql::ident(c.name));
                counts << QStringLiteral("count(%1)").arg(sql::ident(c.name));
            }
            // stats() describes the column, not the row it is evaluated for, so a single row of
            // the answer is enough.
            const auto told = lease.query_rows({QStringLiteral("SELECT %1 FROM %2 LIMIT 1").arg(stats.join(QStringLiteral(", ")), t.ref()), {}});
            // count(*) comes first, so the count of column i stands at i + 1 in the row.
            // count(column) leaves nulls out, which makes the difference from count(*) the number
            // of missing values.
            const auto counted = lease.query_rows({QStringLiteral("SELECT count(*), %1 FROM %2").arg(counts.join(QStringLiteral(", ")), t.ref()), {}});
            const qint64 rows = counted[0][0].as_int();
            for (size_t i = 0; i < cols.size(); ++i) {
                const QString mine = stored->value(cols[i].name), theirs = told[0][i].as_text();
                const qsizetype flags = theirs.indexOf(QLatin1String("[Has Null:"));
                // Only the part before "[Has Null:" is compared with stats(), since the flags are
                // held against the counted rows below. flags > 0 asks both that the marker was
                // found (-1 if not) and that something stands before it. An equal prefix also
                // means that the same offset finds the marker in mine.
                QVERIFY2(flags > 0 && mine.startsWith(theirs.left(flags)), qPrintable(cols[i].name + QLatin1String(": ") + mine + QLatin1String(" / ") + theirs));
                const qint64 values = counted[0][i + 1].as_int();
                // The first table shows the three outcomes over its 100 rows. n has 66 values, so
                // both flags are true. t has 100, so only Has No Null is true. z has none, so only
                // Has Null is true.
                const QString nulls = QStringLiteral("[Has Null: %1, Has No Null: %2]")
                                          .arg(values < rows ? QLatin1String("true") : QLatin1String("false"),
                                               values > 0 ? QLatin1String("true") : QLatin1String("false"));
                QCOMPARE(mine.mid(flags), nulls);
            }
        }
        // column_stats gives the same texts, whichever way it read them.
        QStringList names;
        for (const detail::TableColumn& c : cols) names << c.name;
        // The answer is parallel to names, one text per name in the same order, and the loops
        // below rely on that. Where the storage gave a value the texts must be equal. For the
        // other tables just the null marker is asked for.
        const std::vector<QString> via = detail::column_stats(lease, t, names);
        QCOMPARE(via.size(), cols.size());
        for (size_t i = 0; i < cols.size(); ++i) QVERIFY(via[i].contains(QLatin1String("[Has Null:")));
        if (stored)
            for (size_t i = 0; i < cols.size(); ++i) QCOMPARE(via[i], stored->value(cols[i].name));
        lease.execute({QStringLiteral("DROP TABLE ") + t.ref(), {}});
    }

    void formats_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QList<QStringList>>("rows");

        const QStringList basic_cols = {"id", "price", "name", "flag", "when", "qty"};
        // qty holds whole numbers and one missing value, and pandas holds such a column as floats.
        // That is why its type is float64 and its cells read "3.0" and "5.0", while id, with no
        // gap, stays int64.
        const QStringList basic_types = {"int64", "float64", "object", "bool", "datetime64[ns]", "float64"};
        const QList<QStringList> basic_rows = {
            {"1", "1.5", "apple", "True", "2023-04-05 13:45:00", "3.0"},
            {"2", "2.25", "b,anana", "False", "2023-04-06 00:00:00", ""},
            {"3", "", "cherry", "True", "2023-04-07 08:30:15", "5.0"}};
        QTest::newRow("csv") << vnt_test::fixture("src_basic.csv") << basic_cols << basic_types << basic_rows;
        QList<QStringList> tsv_rows = basic_rows;
        // The CSV holds a comma inside a quoted name and the TSV the plain word, so that one cell
        // differs. tsv_rows is a copy, and basic_rows must stay unchanged because the Parquet row
        // further down uses it.
        tsv_rows[1][2] = "banana";
        QTest::newRow("tsv") << vnt_test::fixture("src_basic.tsv") << basic_cols << basic_types << tsv_rows;
        // Nothing handed to the load names a separator, so the semicolon has to be found from the
        // file's content.
        QTest::newRow("txt with semicolons")
            << vnt_test::fixture("src_semicolon.txt") << QStringList{"id", "price", "name"}
            << QStringList{"int64", "float64", "object"} << QList<QStringList>{{"1", "1.5", "x"}, {"2", "2.5", "y"}};
        QTest::newRow("parquet") << m_parquet << basic_cols << basic_types << basic_rows;
        // price is 3 in the last record but reads "3.0", because the missing value in the second
        // record makes the column float. flag has no gap and stays bool.
        QTest::newRow("json records")
            << vnt_test::fixture("src_records.json") << QStringList{"id", "price", "name", "flag"}
            << QStringList{"int64", "float64", "object", "bool"}
            << QList<QStringList>{{"1", "1.5", "apple", "True"}, {"2", "", "banana", "False"}, {"3", "3.0", "", "True"}};
        // Carries the same .json suffix as the array of records above, so the load has to tell one
        // object per line from one array by the content.
        QTest::newRow("json lines") << vnt_test::fixture("src_lines.json") << QStringList{"id", "name"}
                                    << QStringList{"int64", "object"}
                                    << QList<QStringList>{{"1", "apple"}, {"2", "banana"}};
        // The header cell at position 7 is empty, and pandas names such a column "Unnamed: 7".
        // mixed holds a number, a word and a boolean and so is object. The duration 30:00 is one
        // day and six hours, which counted from 1899-12-31 gives 1900-01-01 06:00:00.
        QTest::newRow("xlsx from libxlsxwriter")
            << vnt_test::fixture("src_xlsxwriter.xlsx")
            << QStringList{"id", "price", "name", "flag", "when", "time", "dur", "Unnamed: 7", "mixed", "qty", "d14"}
            << QStringList{"int64", "float64", "object", "bool", "datetime64[ns]", "object", "datetime64[ns]", "int64",
                           "object", "float64", "datetime64[ns]"}
            // As pandas' read_excel: a time of day (hh:mm) as its text, a duration past a day ([h]:mm 30:00) as a
            // date-time from 1899-12-31.
            << QList<QStringList>{
                   {"1", "1.5", "apple", "True", "2023-04-05 13:45:00", "12:00:00", "1900-01-01 06:00:00", "7", "1", "3.0", "2023-04-05 13:45:00"},
                   {"2", "2.25", "banana", "False", "2023-04-06 00:00:00", "12:00:00", "1900-01-01 06:00:00", "8", "two", "", "2023-04-06 00:00:00"},
                   {"3", "", "cherry", "True", "2023-04-07 08:30:15", "12:00:00", "1900-01-01 06:00:00", "9", "True", "5.0", "2023-04-07 08:30:15"}};
        // Two header cells hold the same name a; the second becomes "a.1" in the way pandas
        // numbers repeats. when mixes a date-time with a time of day, and for that reason it is
        // object and not datetime64[ns].
        QTest::newRow("xlsx from another program")
            << vnt_test::fixture("src_handmade.xlsx") << QStringList{"a", "a.1", "when", "note"}
            << QStringList{"int64", "float64", "object", "object"}
            // The 1904 system's day 0 is a time of day for openpyxl (any serial from 0 up to a day).
            << QList<QStringList>{{"1", "2.5", "2024-01-02 03:04:05", "x"}, {"2", "", "00:00:00", "hello world"}};
    }

    // Loads one file whole and then checks two things: the frame (names, dtypes, count, cells) and
    // what the worksheet noted about the load (its step, the original frame, the total and the
    // column views).
    void formats() {
        QFETCH(QString, path);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, types);
        QFETCH(QList<QStringList>, rows);
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.columns(), columns);
        QCOMPARE(dtypes(df), types);
        QCOMPARE(df.row_count(), qint64(rows.size()));
        for (int i = 0; i < rows.size(); ++i) QCOMPARE(row_texts(df, i), rows[i]);
        // The load is recorded as the one LOAD step, and the original frame is the loaded one.
        const auto steps = m.ws()->step_list();
        QCOMPARE(steps.size(), size_t(1));
        QCOMPARE(steps[0].step_type, StepType::LOAD);
        const auto conn = std::dynamic_pointer_cast<LocalFileConnConf>(steps[0].conn_conf());
        QVERIFY(conn);
        QCOMPARE(conn->file_path, path);
        // Right after a load the current and the original frame are one table under one name.
        // total_rows is the file's row count, and the view list holds one entry per column.
        QCOMPARE(m.ws()->original_df().table_name(), df.table_name());
        QCOMPARE(m.ws()->sampling_settings().total_rows, std::optional<qint64>(rows.size()));
        QCOMPARE(int(m.ws()->col_view_stat_list().size()), columns.size());
    }

    // Parquet columns of the kinds a frame converts, whole and sampled: names, dtypes and texts as pandas
    // reads the file, and the file's row count recorded.
    void parquet_column_kinds_data() {
        QTest::addColumn<QString>("technique");
        // -1 loads with no sampling named on the connection, and the file's three rows all come.
        // The other case passes the technique and asks for two of the three.
        QTest::addColumn<qint64>("rows");
        QTest::newRow("all rows") << "ALL" << qint64(-1);
        QTest::newRow("top rows") << "TOP" << qint64(2);
    }

    void parquet_column_kinds() {
        QFETCH(QString, technique);
        QFETCH(qint64, rows);
        const QString path = tmp(QStringLiteral("kinds.parquet"));
        // Both rows of this test use one file, made by whichever row runs first. The check lets
        // either row run alone.
        if (!QFileInfo::exists(path)) {
            auto lease = engine_glbl().connect();
            lease.execute({QStringLiteral(
                               "COPY (SELECT i AS rowid, (i * 1.25)::DECIMAL(10,2) AS dec, "
                               "CASE WHEN i = 1 THEN NULL ELSE ('{\"k\": ' || i || '}')::JSON END AS doc, "
                               "('\"t' || i || '\"')::JSON AS word, [i, i + 1] AS pair, "
                               "make_timestamp(2024, 1, 2, 3, 4, i)::TIMESTAMP_NS AS at, i::TINYINT AS small, "
                               "(CASE WHEN i = 2 THEN 'x' ELSE 'y' END)::ENUM('x', 'y') AS kind "
                               "FROM range(3) t(i)) TO %1 (FORMAT parquet)")
                               .arg(sql::literal(path)),
                           {}});
        }
        WorksheetManager m;
        const OPResult r = rows < 0 ? load_file(m, path) : load_file(m, path, technique, rows);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.columns(), (QStringList{"rowid", "dec", "doc", "word", "pair", "at", "small", "kind"}));
        // The enum is written as text (Parquet has no enum) and read back as object.
        QCOMPARE(dtypes(df),
                 (QStringList{"int64", "float64", "object", "object", "object", "datetime64[ns]", "int8", "object"}));
        // Nested values as JSON text.
        const QList<QStringList> all = {{"0", "0.0", "{\"k\":0}", "t0", "[0,1]", "2024-01-02 03:04:00", "0", "y"},
                                        {"1", "1.25", "", "t1", "[1,2]", "2024-01-02 03:04:01", "1", "y"},
                                        {"2", "2.5", "{\"k\":2}", "t2", "[2,3]", "2024-01-02 03:04:02", "2", "x"}};
        // With TOP 2 the loop below compares rows 0 and 1 and leaves the third row of the table
        // out.
        const qint64 expected = rows < 0 ? 3 : rows;
        QCOMPARE(df.row_count(), expected);
        // The cells show the conversions. The decimal 0.00 becomes the float text 0.0, a JSON
        // string loses its quotes ("t0" reads t0), an object is written without the blank after
        // its colon, and the list [0, 1] becomes the text [0,1].
        for (int i = 0; i < expected; ++i) QCOMPARE(row_texts(df, i), all[i]);
        // The total counts the rows of the file, not of the sample: it is 3 after TOP 2 as well.
        QCOMPARE(m.ws()->sampling_settings().total_rows, std::optional<qint64>(3));
    }

    // Values a float64 would change keep every digit; a widened type is told in the activity log.
    void exact_values_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("make");  // SQL of a Parquet file's rows, or the text of a CSV file
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("notice");  // a part of the activity log's notice, "" for none
        // 18446744073709551615 is 2^64 - 1. A float64 keeps 53 bits of it and would show the next
        // power of two, so the exact text proves that no float was on the way.
        QTest::newRow("unsigned 64-bit parquet") << "u64.parquet" << "SELECT 18446744073709551615::UBIGINT AS a UNION ALL SELECT 7::UBIGINT"
                                                 << "uint64" << QStringList{"18446744073709551615", "7"} << "";
        // Decimals as databases and big-data tools write them are numbers: whole ones integers where they fit,
        // the others floats, exact up to 15 significant digits, past that rounded and told.
        QTest::newRow("decimal(38,10) parquet")
            << "dec.parquet" << "SELECT 12345678901234567890.1234567891::DECIMAL(38,10) AS a UNION ALL SELECT -0.5::DECIMAL(38,10)"
            << "float64" << QStringList{"1.2345678901234567e+19", "-0.5"}
            << "Column a (DECIMAL(38,10)) holds decimals of up to 30 significant digits, more than a float keeps: read as floats";
        // The type is the same DECIMAL(38,10) as above, but these values have at most 15
        // significant digits and come through a float unchanged. No notice is expected: it depends
        // on the values in the column, not on the declared type.
        QTest::newRow("decimal(38,10) parquet of short values")
            << "dec_short.parquet" << "SELECT 123456789.123456::DECIMAL(38,10) AS a UNION ALL SELECT -0.1::DECIMAL(38,10) UNION ALL SELECT NULL"
            << "float64" << QStringList{"123456789.123456", "-0.1", ""} << "";
        // The two ends of the signed 64-bit range fit exactly, so the column is int64 and nothing
        // is told.
        QTest::newRow("decimal(38,0) parquet within 64 bits")
            << "dec0.parquet" << "SELECT 9223372036854775807::DECIMAL(38,0) AS a UNION ALL SELECT -9223372036854775808::DECIMAL(38,0)"
            << "int64" << QStringList{"9223372036854775807", "-9223372036854775808"} << "";
        QTest::newRow("decimal(18,0) parquet") << "dec18.parquet" << "SELECT 123456789012345678::DECIMAL(18,0) AS a UNION ALL SELECT 0::DECIMAL(18,0)"
                                               << "int64" << QStringList{"123456789012345678", "0"} << "";
        QTest::newRow("decimal(38,0) parquet above the signed range")
            << "dec0u.parquet" << "SELECT 18446744073709551615::DECIMAL(38,0) AS a UNION ALL SELECT 1::DECIMAL(38,0)"
            << "uint64" << QStringList{"18446744073709551615", "1"}
            << "Column a (DECIMAL(38,0)) holds whole numbers above the 64-bit integers' range: read as unsigned 64-bit integers.";
        // Thirty digits fit neither 64-bit type, so the decimal column becomes floats with a
        // notice. The CSV file further down holds the same number and keeps it as text instead:
        // there the column has no numeric type of its own to respect.
        QTest::newRow("decimal(38,0) parquet wider than 64 bits")
            << "dec0w.parquet" << "SELECT 123456789012345678901234567890::DECIMAL(38,0) AS a UNION ALL SELECT -1::DECIMAL(38,0)"
            << "float64" << QStringList{"1.2345678901234568e+29", "-1.0"}
            << "Column a (DECIMAL(38,0)) holds whole numbers wider than 64 bits: read as floats";
        QTest::newRow("decimal(12,2) parquet") << "dec12.parquet" << "SELECT 1234567890.25::DECIMAL(12,2) AS a" << "float64"
                                               << QStringList{"1234567890.25"} << "";
        QTest::newRow("struct parquet") << "struct.parquet" << "SELECT {'x': 1, 'y': 'two'} AS a" << "object"
                                        << QStringList{"{\"x\":1,\"y\":\"two\"}"} << "";
        QTest::newRow("list of texts parquet") << "list.parquet" << "SELECT ['p', 'q r'] AS a" << "object" << QStringList{"[\"p\",\"q r\"]"} << "";
        QTest::newRow("unsigned 64-bit csv") << "u64.csv" << "a\n18446744073709551615\n1\n" << "uint64"
                                             << QStringList{"18446744073709551615", "1"} << "read as unsigned 64-bit integers";
        QTest::newRow("integers wider than 64 bits csv") << "wide.csv" << "a\n123456789012345678901234567890\n-1\n" << "object"
                                                         << QStringList{"123456789012345678901234567890", "-1"} << "kept as text";
        {
            // Past the JSON reader's sample (its first 20 480 records), typed whole from those.
            QString lines;
            QStringList values;
            // The 25 000 small numbers outrun the 20 480 sampled records, so the field's type is
            // settled before the last value comes. That value, 9223372036854775808, is 2^63, one
            // above the int64 range, and the whole column has to move to uint64 without changing
            // the earlier numbers.
            for (int i = 0; i < 25'000; ++i) values << QString::number(i);
            values << QStringLiteral("9223372036854775808");
            for (const QString& v : values) lines += QStringLiteral("{\"a\": %1}\n").arg(v);
            QTest::newRow("unsigned 64-bit past the sample json")
                << "u64late.json" << lines << "uint64" << values << "Column a holds whole numbers above the 64-bit integers' range: read as unsigned 64-bit integers.";
        }
        // Floats that are whole, as floats: infinities, exponents.
        QTest::newRow("infinities csv") << "inf.csv" << "a\n1\ninf\n-inf\n" << "float64" << QStringList{"1.0", "inf", "-inf"} << "";
        // pandas' spellings of infinity wherever they stand, the first row included.
        QTest::newRow("inf first csv") << "inf1.csv" << "a\ninf\n2.5\n-7\n" << "float64" << QStringList{"inf", "2.5", "-7.0"} << "";
        QTest::newRow("-inf first csv") << "ninf1.csv" << "a\n-inf\n3\n" << "float64" << QStringList{"-inf", "3.0"} << "";
        QTest::newRow("Infinity first, a missing value csv")
            << "infty.csv" << "a\nInfinity\n-Infinity\nNA\n1e3\n" << "float64" << QStringList{"inf", "-inf", "", "1000.0"} << "";
        QTest::newRow("only infinities csv") << "infonly.csv" << "a\nInfinity\n-inf\nnan\n" << "float64" << QStringList{"inf", "-inf", ""} << "";
        QTest::newRow("+inf and INF further down csv") << "pinf.csv" << "a\n1\n+inf\nINF\n" << "float64" << QStringList{"1.0", "inf", "inf"} << "";
        QTest::newRow("nan first, then inf csv") << "naninf.csv" << "a\nnan\ninf\n4\n" << "float64" << QStringList{"", "inf", "4.0"} << "";
        QTest::newRow("inf among texts stays text csv") << "inftext.csv" << "a\ninf\nabc\n" << "object" << QStringList{"inf", "abc"} << "";
        // The exponent makes the column float although both values are whole, so the plain 2 reads
        // "2.0".
        QTest::newRow("whole floats with exponents csv") << "exp.csv" << "a\n1e19\n2\n" << "float64" << QStringList{"1e+19", "2.0"} << "";
        // Whole numbers past both 64-bit ranges in a JSON field typed from the reader's sample: floats, told as past
        // the sample (pandas' own reader refuses them); floats written with an exponent are floats, untold.
        QTest::newRow("below the signed 64-bit range json") << "neg.json" << "[{\"a\": -9223372036854775809}, {\"a\": 1}]" << "float64"
                                                            << QStringList{"-9.223372036854776e+18", "1.0"}
                                                            << "Column a holds whole numbers wider than 64 bits: read as floats, rounded";
        QTest::newRow("above the unsigned 64-bit range json lines")
            << "pos.json" << "{\"a\": 18446744073709551616}\n{\"a\": null}\n" << "float64" << QStringList{"1.8446744073709552e+19", ""}
            << "Column a holds whole numbers wider than 64 bits: read as floats, rounded";
        QTest::newRow("large floats json") << "large.json" << "[{\"a\": 1e19}, {\"a\": -2.5e30}]" << "float64"
                                           << QStringList{"1e+19", "-2.5e+30"} << "";
        // Exactly at both ends of the range, hence int64 with every digit kept and no notice. One
        // step below the lower end, in the "neg.json" case above, the column turns to floats.
        QTest::newRow("int64 bounds json") << "bounds.json" << "[{\"a\": -9223372036854775808}, {\"a\": 9223372036854775807}]" << "int64"
                                           << QStringList{"-9223372036854775808", "9223372036854775807"} << "";
        {
            QString lines;
            QStringList values;
            for (int i = 0; i < 25'000; ++i) values << QString::number(i);
            for (const QString& v : values) lines += QStringLiteral("{\"a\": %1}\n").arg(v);
            lines += QStringLiteral("{\"a\": -9223372036854775809}\n");
            QStringList floats;
            // The value one below the int64 range comes after the sample and turns the whole
            // column to floats, so the 25 000 earlier numbers are expected with ".0" too.
            for (int i = 0; i < 25'000; ++i) floats << QString::number(i) + QStringLiteral(".0");
            floats << QStringLiteral("-9.223372036854776e+18");
            QTest::newRow("below the signed 64-bit range past the sample json")
                << "neglate.json" << lines << "float64" << floats << "Column a holds whole numbers wider than 64 bits: read as floats, rounded";
        }
        // The same number makes a JSON field floats; in a CSV column it keeps the column as text,
        // with each digit.
        QTest::newRow("below the signed 64-bit range csv") << "neg.csv" << "a\n-9223372036854775809\n2\n" << "object"
                                                           << QStringList{"-9223372036854775809", "2"} << "kept as text";
        // pandas' uint64 road keeps the texts of a number past 2^63 beside a field led by '-'; a fraction first,
        // or a positive one after it, makes floats.
        QTest::newRow("past 2^63 beside a negative fraction csv") << "pastneg.csv" << "a\n18446744073709551614\n-7E-22\n" << "object"
                                                                  << QStringList{"18446744073709551614", "-7E-22"}
                                                                  << "Column a holds whole numbers past the 64-bit integers' range beside other numbers: kept as text";
        QTest::newRow("a negative fraction before past 2^63 csv") << "negpast.csv" << "a\n-7E-22\n18446744073709551614\n" << "float64"
                                                                  << QStringList{"-7e-22", "1.8446744073709552e+19"} << "";
        QTest::newRow("past 2^63 beside a positive fraction csv") << "pastpos.csv" << "a\n18446744073709551614\n1.5\n" << "float64"
                                                                  << QStringList{"1.8446744073709552e+19", "1.5"} << "";
        QTest::newRow("past 2^64 beside a fraction csv") << "past64.csv" << "a\n18446744073709551616\n1.5\n" << "object"
                                                         << QStringList{"18446744073709551616", "1.5"} << "beside other numbers: kept as text";
        QTest::newRow("large floats csv") << "sci.csv" << "a\n6.02e23\n-5\n" << "float64" << QStringList{"6.02e+23", "-5.0"} << "";
        // 9223372036854775811 is 2^63 + 3, too large for int64, and -5 does not fit uint64. No
        // 64-bit integer type holds both, so the texts are kept. The last case of this table puts
        // a null between the same two values, and there the column becomes floats.
        QTest::newRow("past 2^63 beside a negative json") << "pastneg.json" << "[{\"a\": 9223372036854775811}, {\"a\": -5}]" << "object"
                                                          << QStringList{"9223372036854775811", "-5"}
                                                          << "Column a holds whole numbers above the 64-bit integers' range beside negative ones: kept as text";
        // Past the double's range pandas' parse overflows and keeps the column's texts (told); a JSON number there
        // is an infinity, as pandas' read_json gives it.
        QTest::newRow("past the double's range csv") << "huge.csv" << "a\n1e400\n2.5\n-1e400\ninf\n" << "object"
                                                     << QStringList{"1e400", "2.5", "-1e400", "inf"}
                                                     << "Column a holds numbers past the range of floats (such as -1e400): kept as text, as pandas reads it.";
        QTest::newRow("infinities and the largest double csv") << "max.csv" << "a\n1.7976931348623157e308\n-inf\nInfinity\n" << "float64"
                                                               << QStringList{"1.7976931348623157e+308", "-inf", "inf"} << "";
        {
            // Written without an exponent, or with one of two digits; at the file's 256 KiB pieces too (the bytes
            // are searched in pieces before the texts are read).
            const QString digits = QStringLiteral("1") + QString(309, u'0'), shorter = QStringLiteral("1") + QString(250, u'0') + QStringLiteral("e70");
            // A 1 with 309 zeros is 10^309, above the largest double (about 1.8 * 10^308), and no
            // exponent gives it away. The next case has 250 zeros and e70, which make 10^320
            // although neither the digits nor the exponent alone pass the range.
            QTest::newRow("a whole number of 310 digits csv") << "digits.csv" << QStringLiteral("a\n%1\n1.5\n").arg(digits) << "object"
                                                              << QStringList{digits, "1.5"} << "Column a holds numbers past the range of floats";
            QTest::newRow("251 digits and a two-digit exponent csv") << "digits_e.csv" << QStringLiteral("a\n%1\n1.5\n").arg(shorter) << "object"
                                                                     << QStringList{shorter, "1.5"} << "Column a holds numbers past the range of floats";
            // The number starts this many bytes before the second piece: its exponent's `e` is the first piece's
            // last byte (2) or the second's first (1), its digits run on into the second piece (50).
            for (const int before : {50, 2, 1}) {
                // The byte offset at which the huge number has to start. Rows of four bytes fill
                // the text up to it: for 50 bytes before the edge that is 262 094, which the
                // header's 2 bytes and 65 523 rows meet exactly.
                const qsizetype at = 262144 - before;
                QString text = QStringLiteral("a\n");
                QStringList texts;
                while (text.size() + 4 <= at) {
                    text += QStringLiteral("1.5\n");
                    texts << QStringLiteral("1.5");
                }
                // The rows may stop up to three bytes short of the wanted offset, and one odd row
                // makes up the difference. Two bytes take "7" and its newline, three take "15".
                // One byte cannot hold a row, so the last "1.5" is taken back and the longer
                // "1.25" put in its place.
                const qsizetype left = at - text.size();
                const QString fill = left == 1 ? QStringLiteral("1.25") : left == 2 ? QStringLiteral("7") : left == 3 ? QStringLiteral("15") : QString();
                if (left == 1) {
                    text.chop(4);
                    texts.removeLast();
                }
                if (!fill.isEmpty()) {
                    text += fill + QStringLiteral("\n");
                    texts << fill;
                }
                // Fifty bytes before the edge, the number of 310 digits is used, so 50 digits lie
                // in the first piece and 260 in the second. The nearer offsets use the short
                // 1e400, which puts its e right at the edge.
                const QString huge = before == 50 ? digits : QStringLiteral("1e400");
                text += huge + QStringLiteral("\n");
                texts << huge;
                QTest::newRow(qPrintable(QStringLiteral("past the double's range %1 bytes before a piece's end csv").arg(before)))
                    << QStringLiteral("piece%1.csv").arg(before) << text << "object" << texts << "Column a holds numbers past the range of floats";
            }
        }
        // The JSON number becomes an infinity in a float column and nothing is told, while the CSV
        // column above keeps its texts and gets a notice.
        QTest::newRow("past the double's range json") << "huge.json" << "[{\"a\": 1e400}, {\"a\": 2.5}]" << "float64"
                                                      << QStringList{"inf", "2.5"} << "";
        // A time span of months has no microseconds of its own: a month reads as 30 days, told.
        QTest::newRow("spans of months parquet")
            << "months.parquet" << "SELECT * FROM (VALUES (INTERVAL 2 DAY), (INTERVAL '1 year 2 months 3 days'), (INTERVAL 1 MONTH)) v(a)"
            << "timedelta64[ns]" << QStringList{"2 days 00:00:00", "423 days 00:00:00", "30 days 00:00:00"}
            << "Column a holds spans of months (such as 1 month): read as time spans, a month as 30 days and a year as 360";
        // Neither span has a month part, so both have a fixed length and nothing is told. In the
        // case above, 1 year 2 months 3 days is 14 months of 30 days plus 3 days, hence 423 days.
        QTest::newRow("spans of days parquet") << "days.parquet" << "SELECT * FROM (VALUES (INTERVAL 2 DAY), (INTERVAL 90 MINUTE)) v(a)"
                                               << "timedelta64[ns]" << QStringList{"2 days 00:00:00", "0 days 01:30:00"} << "";
        QTest::newRow("past 2^63, a null, then a negative json lines")
            << "pastnull.json" << "{\"a\": 9223372036854775811}\n{\"a\": null}\n{\"a\": -5}\n" << "float64"
            << QStringList{"9.223372036854776e+18", "", "-5.0"} << "wider than 64 bits: read as floats";
    }

    void exact_values() {
        QFETCH(QString, file);
        QFETCH(QString, make);
        QFETCH(QString, dtype);
        QFETCH(QStringList, texts);
        QFETCH(QString, notice);
        const QString path = tmp(file);
        // The file's suffix decides what make is: the SELECT that fills a Parquet file, or the
        // very text to write.
        if (file.endsWith(QLatin1String(".parquet"))) {
            auto lease = engine_glbl().connect();
            lease.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT parquet)").arg(make, sql::literal(path)), {}});
        } else {
            write_file(path, make.toUtf8());
        }
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(dtypes(df), QStringList{dtype});
        QStringList got;
        for (qint64 i = 0; i < df.row_count(); ++i) got << df.value_text(i, 0);
        QCOMPARE(got, texts);
        QStringList log;
        for (const ActivityLog& a : m.ws()->activity_log_list()) log << a.activity_text;
        // An empty notice asks that the log holds no line about column a at all, so an unneeded
        // notice fails the test as well as a missing one. QVERIFY2 expands to a single statement,
        // which is what lets it stand before else without braces.
        if (notice.isEmpty()) QVERIFY2(!log.join(u'\n').contains(QStringLiteral("Column a")), qPrintable(log.join(u'\n')));
        else QVERIFY2(log.join(u'\n').contains(notice), qPrintable(log.join(u'\n')));
    }

    // Values that pandas reads as text stay text, and the numbers it reads stay numbers: each file loads with the
    // dtypes and values pandas' own read_csv gives it.
    void text_kinds_as_pandas_reads_them_data() {
        // The table holds no expected values: the test asks pandas for them at run time. A new
        // shape therefore needs a name and its bytes, nothing more.
        QTest::addColumn<QByteArray>("csv");
        const QList<std::pair<const char*, QByteArray>> shapes = {
            {"hex codes", "a,b\n0x1F,1\n0xFF,2\n0x80070005,3\n"},
            {"hex capital X", "a,b\n0X1F,1\n0XFF,2\n0x10,3\n"},
            {"binary", "a,b\n0b101,1\n0b11,2\n0b1,3\n"},
            {"octal", "a,b\n0o17,1\n0o7,2\n"},
            {"hex code then an exponent", "a,b\n0X10,1\n3e+13,2\n"},
            {"binary code then a fraction, quoted", "a,b\n\"0b101\",1\n\"-2.5\",2\n"},
            {"underscores", "a,b\n1_000,1\n2_000,2\n3,3\n"},
            {"plus signs", "a,b\n+1,1\n+2,2\n3,3\n"},
            {"blanks around", "a,b\n  12 ,1\n 3,2\n4 ,3\n"},
            {"thousands in quotes", "a,b\n\"1,000\",1\n\"2,000\",2\n3,3\n"},
            {"exponents", "a,b\n1e5,1\n2E-1,2\n3,3\n"},
            {"point first and last", "a,b\n.5,1\n5.,2\n+.5,3\n"},
            {"full-width digits", "a,b\n\xef\xbc\x91\xef\xbc\x92,1\n\xef\xbc\x93,2\n4,3\n"},
            {"negative hex", "a,b\n-0x1F,1\n0x2,2\n"},
            {"hex float", "a,b\n0x1p3,1\n1,2\n"},
            {"hex past 64 bits", "a,b\n0xFFFFFFFFFFFFFFFF,1\n0x1,2\n"},
            {"blank in a number", "a,b\n1 000,1\n2,2\n"},
            {"plus after a blank", "a,b\n +5,1\n6,2\n"},
            {"hex among floats", "a,b\n1.5,1\n0x10,2\n"},
            {"hex in a TSV", "a\tb\n0x1F\t1\n0xFF\t2\n"},
            {"booleans as pandas writes them", "a,b\nTrue,1\nFALSE,2\ntrue,3\n"},
            {"booleans and a missing value", "a,b\nTrue,1\nNA,2\nFalse,3\n"},
            {"zero and a point", "a,b\n0.5,1\n0,2\n-0.25,3\n"},
            // pandas skips blank lines (a line of blanks too), never a line holding an empty quoted field.
            {"one column with blank lines", "a\n1\n\n2\n\n3\n4\n"},
            {"one column, blank lines at the end", "a\n1\n2\n\n\n"},
            {"one column of words with blank lines", "a\nx\n\n\ny\n"},
            {"one column, a line of blanks and an empty quoted field", "a\n1\n  \n2\n\"\"\n3\n\n"},
            {"one column, CR LF blank lines", "a\r\n1\r\n\r\n2\r\n"},
            {"one column, a blank line in quotes", "a\n\"x\n\ny\"\n\nz\n"},
            {"several columns with blank lines", "a,b\n1,2\n\n3,4\n\n"},
            {"several columns, a line of blanks and one of separators", "a,b\n1,2\n  \n3,4\n,\n"},
            // Texts DuckDB's sniffer reads as a kind of its own (times of day) or its casts as numbers past the
            // double's range: pandas keeps each as the file writes it.
            {"times of day", "t,n\n9:05,1\n23:59,2\n10:00:00.1234567,3\n"},
            {"times of day with seconds", "t,n\n09:05:00,1\n23:59:59.5,2\n"},
            {"upper-case UUIDs", "u,n\n550E8400-E29B-41D4-A716-446655440000,1\n6ba7b810-9dad-11d1-80b4-00c04fd430c8,2\n"},
            {"a number past the double's range", "a,b\n1e400,1\n2.5,2\n"},
            {"a number past the double's range among texts with a sign", "a,b\n+1,1\n1e400,2\n"},
        };
        // The row's name becomes part of a file name, with blanks turned into underscores. Names
        // should be unique and hold no slash.
        for (const auto& [name, csv] : shapes) QTest::newRow(name) << csv;
        // Past the sniffer's sample (its first 20 480 rows): codes typed whole from those rows.
        QByteArray late = "code,n\n";
        // The 25 000 rows hold plain numbers from 0 to 89, so the sniffer's sample ends before the
        // odd codes and the column has been taken for numbers by then. Adding to late below makes
        // a new array, so both cases start from the same rows.
        for (int i = 0; i < 25'000; ++i) late += QByteArray::number(i % 90) + ',' + QByteArray::number(i) + '\n';
        QTest::newRow("hex past the sample") << late + "0x1F,1\n0b11,2\n";
        QTest::newRow("digit groups past the sample") << late + "1_000,1\n+7,2\n";
        QByteArray late_float = "x,n\n";
        for (int i = 0; i < 25'000; ++i) late_float += QByteArray::number(i % 90) + ".5," + QByteArray::number(i) + '\n';
        QTest::newRow("digit groups in floats past the sample") << late_float + "1_000.5,1\n";
        QByteArray blanks = "a\n";
        // Each thousandth number is followed by a blank line, 25 in all. The first ones lie inside
        // the sniffer's sample and those after 21 000 to 24 000 beyond it.
        for (int i = 0; i < 25'000; ++i) blanks += QByteArray::number(i) + (i % 1000 ? "\n" : "\n\n");
        QTest::newRow("one column, blank lines past the sample") << blanks;
        // Codes megabytes into the file, far past the check's first piece: found while the running read is still
        // in its sniff, they begin the read with their column as text beside it; one in a second column, further
        // on, stops that read too.
        QByteArray far = "id,qty,amount\n", two = "id,qty,amount\n";
        // qty cycles through 0 to 999 and amount through 0.25 to 4999.25, so both columns look
        // numeric up to the planted code. far has one code, in qty at row 300 000. two has one in
        // qty at row 150 000 and another in amount at row 390 000, so the second column's code
        // turns up long after the first has changed the read.
        for (int i = 0; i < 400'000; ++i) {
            const QByteArray id = QByteArray::number(i), qty = QByteArray::number(i % 1000), amount = QByteArray::number(i % 5000) + ".25";
            far += id + ',' + (i == 300'000 ? QByteArray("0x1F") : qty) + ',' + amount + '\n';
            two += id + ',' + (i == 150'000 ? QByteArray("0b101") : qty) + ',' + (i == 390'000 ? QByteArray("1_000.5") : amount) + '\n';
        }
        QTest::newRow("a code far past the first piece") << far;
        QTest::newRow("codes in two columns far past the first piece") << two;
    }
    void text_kinds_as_pandas_reads_them() {
        QFETCH(QByteArray, csv);
        // A shape with a tab and no comma is written as a TSV. The same flag picks the separator
        // handed to the pandas script, so both readers split the file alike.
        const bool tsv = csv.indexOf('\t') >= 0 && csv.indexOf(',') < 0;
        const QString path = tmp(QStringLiteral("kinds_%1.%2").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'),
                                                                   tsv ? QStringLiteral("tsv") : QStringLiteral("csv")));
        write_file(path, csv);
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {vnt_test::fixture(QStringLiteral("csv_pandas_dump.py")), path, tsv ? QStringLiteral("\t") : QStringLiteral(",")});
        // Standard output and error are read below, once the process has ended, so the dump is
        // complete. The exit code is checked before the comparison so that a failing script shows
        // its own message instead of a long difference.
        VNT_VERIFY_WAIT(vnt_test::wait_finished(p, vnt_test::ms(120000)));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        // The dump is one text with column names, dtypes and cells, so a difference in any of them
        // fails this single comparison.
        QCOMPARE(vnt_test::dump(m.ws()->df()), QString::fromUtf8(p.readAllStandardOutput()));
    }

    // Where the grid reads a column otherwise than pandas' read_csv, on purpose, the activity log says so for that
    // column: numbers with leading zeros stay text (no zero lost), DuckDB's true/false words are booleans.
    void kinds_unlike_pandas_are_told_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<QString>("notice");  // "" for none
        QTest::newRow("leading zeros") << QByteArray("a,b\n007,1\n08,2\n1,3\n") << "object"
                                       << "Column a holds numbers written with leading zeros (such as 007): kept as text";
        QTest::newRow("leading zeros with a sign and a point") << QByteArray("a,b\n+1,1\n00.5,2\n") << "object"
                                                               << "Column a holds numbers written with leading zeros (such as 00.5)";
        QTest::newRow("yes and no") << QByteArray("a,b\nyes,1\nno,2\n") << "bool"
                                    << "Column a holds true/false words other than True and False (such as yes, no, t, f): read as booleans";
        QTest::newRow("T and F") << QByteArray("a,b\nT,1\nF,2\n") << "bool" << "Column a holds true/false words other than True and False";
        // The empty second cell makes this object instead of bool, since a bool column has no room
        // for a missing value. The notice is still due, because the words themselves are not True
        // and False.
        QTest::newRow("t and f in either case with blanks") << QByteArray("a,b\nt,1\n,2\nF,3\nf,4\nT,5\n") << "object"
                                                            << "Column a holds true/false words other than True and False";
        // These are pandas' own spellings, one of them quoted, beside a missing word. The missing
        // value again gives object, but nothing has been read otherwise than pandas reads it, so
        // no notice.
        QTest::newRow("quoted true and a missing word") << QByteArray("a,b\n\"true\",1\nFalse,2\nNA,3\n") << "object" << "";
        QByteArray late = "a,b\n";
        for (int i = 0; i < 25'000; ++i) late += (i % 2 ? "True," : "False,") + QByteArray::number(i) + '\n';
        // Taken for booleans from 25 000 rows of True and False, the column then meets a 0 that is
        // read as a boolean too, and that is told. The next case holds the same rows without the 0
        // and must stay silent.
        QTest::newRow("a 0 past the sample") << late + "0,1\n" << "bool" << "Column a holds true/false words other than True and False";
        QTest::newRow("True and False alone") << late << "bool" << "";
        // Leading zeros where the sniffer took the column for numbers: a code past its sample, a sign near the top,
        // and a column empty through the sample filled with codes.
        const QString zeros = QStringLiteral("Column a holds numbers written with leading zeros (such as %1): kept as text");
        QByteArray codes = "a,b\n", floats = "a,b\n", empty = "a,b\n";
        // The filler numbers run from 10 to 99 and so have no leading zero themselves: the one
        // planted code is all there is to find. In empty, column a has no value through the whole
        // sample, so its type is open until the last two rows.
        for (int i = 0; i < 25'000; ++i) {
            codes += QByteArray::number(10 + i % 90) + ',' + QByteArray::number(i) + '\n';
            floats += QByteArray::number(10 + i % 90) + ".5," + QByteArray::number(i) + '\n';
            empty += "," + QByteArray::number(i) + '\n';
        }
        QTest::newRow("a code with leading zeros past the sample") << codes + "007,1\n" << "object" << zeros.arg(QStringLiteral("007"));
        QTest::newRow("a float with leading zeros past the sample") << floats + "00.5,1\n" << "object" << zeros.arg(QStringLiteral("00.5"));
        QTest::newRow("a sign before a leading zero") << QByteArray("a,b\n-01,1\n5,2\n") << "object" << zeros.arg(QStringLiteral("-01"));
        QTest::newRow("codes after an empty sample") << empty + "0123,1\n77,2\n" << "object" << zeros.arg(QStringLiteral("0123"));
        QTest::newRow("numbers after an empty sample") << empty + "12,1\n-3.5,2\n" << "float64" << "";
    }
    void kinds_unlike_pandas_are_told() {
        QFETCH(QByteArray, csv);
        QFETCH(QString, dtype);
        QFETCH(QString, notice);
        const QString path = tmp(QStringLiteral("told_%1.csv").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_')));
        write_file(path, csv);
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QCOMPARE(m.ws()->df().dtype_name(0), dtype);
        QStringList told;
        for (const ActivityLog& a : m.ws()->activity_log_list())
            if (a.activity_text.startsWith(QStringLiteral("Column "))) told << a.activity_text;
        // Either no line about a column at all, or exactly one that starts with the expected
        // words. A second notice for the same column, or one about column b, fails the test.
        if (notice.isEmpty()) QVERIFY2(told.isEmpty(), qPrintable(told.join(u'\n')));
        else QVERIFY2(told.size() == 1 && told[0].startsWith(notice), qPrintable(told.join(u'\n')));
    }

    // The byte scan finds a number written with a leading zero wherever its field starts: at each byte of a 64-byte
    // block (the scan classes the bytes of a block at once, and a field's first bytes may lie in the next block),
    // and at the edges of the 256 KiB pieces the file is read in; signed, quoted, after a blank. The sniffer takes
    // "-01" for a number and reads the rest of its column as numbers: only the scan keeps its zero.
    void a_leading_zero_is_found_wherever_its_field_starts() {
        // The type of column a and its last value.
        const auto load = [&](const QByteArray& bytes, const QString& name) {
            const QString path = tmp(name);
            write_file(path, bytes);
            WorksheetManager m({}, all_rows());
            const OPResult r = load_file(m, path);
            // A failed load returns its message in place of the type and value, so the comparison
            // at the caller shows why the load failed.
            if (!r.success) return r.msg.value_or(QString());
            const DataFrame df = m.ws()->df();
            return df.dtype_name(1) + QLatin1Char(' ') + df.value_text(df.row_count() - 1, 1);
        };
        // The code's field starts `at` bytes into a block: the text before it on its row fills the bytes before.
        const QByteArray top = QByteArray("t,a\n") + QByteArray("x,5\n").repeated(3) + "y";
        // The sniffer sees three rows of plain 5 before the code, which leaves the column looking
        // like numbers. The codes differ in what stands before the zero: a sign, a quote and a
        // sign, a plus with two zeros, a blank and a sign.
        for (const QByteArray& code : {QByteArray("-01"), QByteArray("\"-01\""), QByteArray("+007"), QByteArray(" -01")}) {
            for (int at = 0; at < 64; ++at) {
                // top is 17 bytes long and the comma takes one more, so at - 18 bytes of p would
                // be needed; 128 keeps the value from going negative before the remainder is
                // taken. For at = 0 that is 110 % 64 = 46, and 17 + 46 + 1 = 64 bytes put the code
                // at the start of the next block.
                const QByteArray before = top + QByteArray(int((at - top.size() - 1 + 128) % 64), 'p') + ",";
                QCOMPARE(before.size() % 64, qsizetype(at));
                // The quotes are part of the CSV writing and drop out of the expected text, while
                // a blank before the sign belongs to the value and stays. The file name depends on
                // at alone, so each later code overwrites the files of the one before.
                QCOMPARE(load(before + code + "\n", QStringLiteral("zero_at_%1.csv").arg(at)),
                         QStringLiteral("object ") + QString::fromLatin1(code).remove(u'"'));
            }
        }
        // At the edges of the scan's pieces, far past the sniffer's sample: the last value stays a number's text.
        constexpr int kPiece = 256 << 10;
        QByteArray rows("t,a\n");
        while (rows.size() < kPiece - 100) rows += "x,5\n";
        rows += "y";
        for (int d = -6; d <= 6; ++d) {
            // rows ends about 100 bytes short of the edge, which leaves room for at least one p at
            // each d. The comma is the last byte before kPiece + d, so the code starts 6 bytes
            // before the edge in the first file and 6 bytes after it in the last.
            const QByteArray before = rows + QByteArray(int(kPiece + d - rows.size() - 1), 'p') + ",";
            QCOMPARE(before.size(), qsizetype(kPiece + d));
            // The value compared is the last row's 6. It reads "6" under type object because the
            // one code turned the whole column into text.
            QCOMPARE(load(before + "-01\nz,6\n", QStringLiteral("zero_piece_%1.csv").arg(d + 6)), QStringLiteral("object 6"));
        }
    }

    // Parquet's wide numbers are numbers a group-by sums: whole ones exactly as integers, decimals as floats.
    void wide_parquet_numbers_sum_in_a_group_by() {
        const QString path = tmp(QStringLiteral("wide_sum.parquet"));
        {
            auto lease = engine_glbl().connect();
            lease.execute({QStringLiteral("COPY (SELECT g, d0::DECIMAL(38,0) AS d0, d10::DECIMAL(38,10) AS d10 FROM (VALUES "
                                          "('a', 4000000000000000000, 1.25), ('a', 5000000000000000001, 2.5), ('b', 7, -0.125)) t(g, d0, d10)) "
                                          "TO %1 (FORMAT parquet)")
                               .arg(sql::literal(path)),
                           {}});
        }
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QCOMPARE(dtypes(m.ws()->df()), (QStringList{"object", "int64", "float64"}));
        // The result's columns follow the order of these entries: d0_sum, then d10_sum.
        VariantOrderedMap agg;
        agg.insert(QStringLiteral("d0"), QStringList{QStringLiteral("sum")});
        agg.insert(QStringLiteral("d10"), QStringList{QStringLiteral("sum")});
        RunArgs run;
        run.step_list = {Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QVariant(QStringList{QStringLiteral("g")})},
                                                  {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(agg)}})};
        run.user_issued = true;
        const std::vector<OPResult> done = m.run_step_list(run);
        // back() on an empty vector is undefined, so the list is checked before its last result is
        // read.
        QVERIFY(!done.empty());
        QVERIFY2(done.back().success, qPrintable(done.back().msg.value_or("") + " | " + done.back().details.value_or("")));
        // 4000000000000000000 + 5000000000000000001 still fits int64 and ends in a 1 that a float
        // would lose, so the digits show that the sum ran on integers. d10 adds 1.25 and 2.5 as
        // floats.
        QCOMPARE(vnt_test::dump(m.ws()->df()), QStringLiteral("g:object | d0_sum:int64 | d10_sum:float64\n"
                                                              "a | 9000000000000000001 | 3.75\nb | 7 | -0.125"));
    }

    // Times finer than a microsecond (the frame's unit) load cut to it, each such column told with its count and
    // its least value, as pandas counts them; the values equal pandas' cut to the microsecond. A Parquet file
    // is made from the CSV's text (TIMESTAMP_NS), so pandas reads the same values from the CSV.
    void finer_times_are_told_data() {
        QTest::addColumn<QString>("kind");  // csv, parquet (made from the CSV text) or json (lines)
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("dtype");
        // Two of these times are finer than a microsecond. The last has nine digits too, but those
        // past the sixth are zeros and nothing is lost. The first tells cutting from rounding: 997
        // nanoseconds would round up to one microsecond and are cut to none.
        QByteArray nine = "at,n\n2020-01-01 00:00:00.000000997,1\n2021-06-30 12:34:56.123456789,2\n,3\n2020-01-01 00:00:02.250000000,4\n";
        // Far past the sniffer's sample, and with a microsecond-only form before it.
        QByteArray late = "at,n\n";
        // 30 000 times with six digits fill the sniffer's sample and go beyond it. The single
        // value with nine digits comes after them, so this case also has the count of one and its
        // singular wording.
        for (int i = 0; i < 30000; ++i) late += "2022-03-04 05:06:" + QByteArray::number(10 + i % 50) + ".123456,1\n";
        late += "2022-03-04 05:06:07.123456001,2\n";
        QTest::newRow("nine digits csv") << "csv" << nine << "datetime64[ns]";
        QTest::newRow("a nine-digit time past the sample csv") << "csv" << late << "datetime64[ns]";
        // Not UTF-8: the bytes are searched on their own, not in the encoding check's reading.
        QTest::newRow("nine digits windows-1252 csv")
            << "csv" << QByteArray("at,w\n2020-01-01 00:00:00.000000997,caf\xe9\n2020-01-01 00:00:01,x\n") << "datetime64[ns]";
        QTest::newRow("zeros past the sixth digit csv")
            << "csv" << QByteArray("at,n\n2020-01-01 00:00:00.123456000,1\n2020-01-01 00:00:01.5,2\n") << "datetime64[ns]";
        QTest::newRow("microseconds csv") << "csv" << QByteArray("at,n\n2020-01-01 00:00:00.123456,1\n2020-01-01 00:00:01,2\n") << "datetime64[ns]";
        // The same text as the first case, turned into a TIMESTAMP_NS column, so the file itself
        // holds the nanoseconds and the load has to cut them.
        QTest::newRow("TIMESTAMP_NS parquet") << "parquet" << nine << "datetime64[ns]";
        // read_json keeps a nine-digit time as its text, as pandas does for a column not named as a date.
        QTest::newRow("nine digits json lines")
            << "json" << QByteArray("{\"at\": \"2020-01-01 00:00:00.000000997\", \"n\": 1}\n{\"at\": \"2021-06-30 12:34:56.123456789\", \"n\": 2}\n")
            << "object";
    }

    void finer_times_are_told() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, text);
        QFETCH(QString, dtype);
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        const QString source = tmp(name + (kind == QLatin1String("json") ? QStringLiteral(".json") : QStringLiteral(".csv")));
        write_file(source, text);
        QString path = source;
        if (kind == QLatin1String("parquet")) {
            path = tmp(name + QStringLiteral(".parquet"));
            auto lease = engine_glbl().connect();
            // The type of at is named because a timestamp read without it would be held in
            // microseconds, and the nanoseconds would be gone before the Parquet file was written.
            lease.execute({QStringLiteral("COPY (SELECT * FROM read_csv(%1, types={'at': 'TIMESTAMP_NS'})) TO %2 (FORMAT parquet)")
                               .arg(sql::literal(source), sql::literal(path)),
                           {}});
        }
        // pandas reads the text file also when the load reads the Parquet file made from it, so
        // one script serves for all kinds.
        const QStringList pandas = pandas_times(source, kind == QLatin1String("json") ? kind : QStringLiteral("csv"), QStringLiteral("at"));
        QVERIFY(!pandas.isEmpty());
        // The first line is "count|least"; the lines after it are the values. Taking the second
        // part to the end of the line keeps the least value whole.
        const qint64 finer = pandas[0].section(u'|', 0, 0).toLongLong();
        const QString least = pandas[0].section(u'|', 1);
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.dtype_name(0), dtype);
        QCOMPARE(column_texts(df, QStringLiteral("at")), pandas.mid(1));
        QStringList told;
        for (const ActivityLog& a : m.ws()->activity_log_list())
            if (a.activity_text.contains(QStringLiteral("finer than a microsecond"))) told << a.activity_text;
        if (finer == 0) {
            QVERIFY2(told.isEmpty(), qPrintable(told.join(u'\n')));
        } else {
            QCOMPARE(told.size(), qsizetype(1));
            // The first arg() fills %1 with the count and the second call fills %2 and %3. A count
            // of 1 takes "value", as in the case with one nine-digit time past the sample.
            QVERIFY2(told[0].startsWith(QStringLiteral("Column at holds times finer than a microsecond (%1 %2, such as %3)")
                                            .arg(finer)
                                            .arg(finer == 1 ? QStringLiteral("value") : QStringLiteral("values"), least)),
                     qPrintable(told[0]));
        }
    }

    // A wide file whose every column needs the same word in the activity log: each column is told once, with its
    // own count and value, and the load stays small (the counts run over all columns in one statement each).
    void notes_over_many_columns_data() {
        QTest::addColumn<QString>("kind");  // csv, or parquet made from the rows by DuckDB
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("dtype");
        QTest::newRow("times finer than a microsecond csv") << "csv-times" << "holds times finer than a microsecond (2 values, such as "
                                                            << "datetime64[ns]";
        QTest::newRow("numbers past the float range csv") << "csv-past" << "holds numbers past the range of floats (such as 1e400)"
                                                          << "object";
        QTest::newRow("nanosecond times parquet") << "parquet-times" << "holds times finer than a microsecond (2 values, such as "
                                                  << "datetime64[ns]";
        QTest::newRow("spans of months parquet") << "parquet-months" << "holds spans of months (such as " << "timedelta64[ns]";
    }

    void notes_over_many_columns() {
        QFETCH(QString, kind);
        QFETCH(QString, marker);
        QFETCH(QString, dtype);
        // Three hundred columns, so that notes made column by column would show in the load, with
        // three rows to keep each column's expected count easy to see.
        constexpr int kColumns = 300;
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        QString path = tmp(name + QStringLiteral(".csv"));
        if (kind.startsWith(QLatin1String("csv"))) {
            QByteArray text;
            for (int c = 0; c < kColumns; ++c) text += (c ? "," : "") + QByteArray("c") + QByteArray::number(c);
            text += '\n';
            // Of the three times, the .5 needs no nanoseconds, which leaves the "2 values" in the
            // expected note, with the one of 2020-01-01 as the least. The other set mixes an
            // ordinary number, an infinity and 1e400, and it is 1e400 that the note must name.
            const QList<QByteArray> cells = kind == QLatin1String("csv-times")
                                                ? QList<QByteArray>{"2020-01-01 00:00:00.123456789", "2020-01-02 00:00:00.5",
                                                                    "2020-01-03 00:00:00.000000001"}
                                                : QList<QByteArray>{"1.5", "inf", "1e400"};
            for (const QByteArray& cell : cells) {
                for (int c = 0; c < kColumns; ++c) text += (c ? "," : "") + cell;
                text += '\n';
            }
            write_file(path, text);
        } else {
            path = tmp(name + QStringLiteral(".parquet"));
            QStringList sel;
            // For times, row 1 is null, and rows 0 and 2 end in 1 and 3 nanoseconds, again two
            // values. For months, row 0 is three days and the others are i + c % 11 months, so the
            // least span of months differs between neighbours: column c12 has 2 and 3 months.
            for (int c = 0; c < kColumns; ++c)
                sel << (kind == QLatin1String("parquet-times")
                            ? QStringLiteral("CASE i WHEN 1 THEN NULL ELSE ('2020-01-0' || (i + 1) || ' 00:00:00.00000000' || (i + 1))::TIMESTAMP_NS END AS c%1").arg(c)
                            : QStringLiteral("CASE i WHEN 0 THEN INTERVAL 3 DAY ELSE INTERVAL (i + %2) MONTH END AS c%1").arg(c).arg(c % 11));
            auto lease = engine_glbl().connect();
            lease.execute({QStringLiteral("COPY (SELECT %1 FROM range(3) t(i)) TO %2 (FORMAT parquet)").arg(sel.join(QStringLiteral(", ")), sql::literal(path)),
                           {}});
        }
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.column_count(), kColumns);
        QCOMPARE(df.row_count(), qint64(3));
        QMap<QString, QString> told;
        for (const ActivityLog& a : m.ws()->activity_log_list()) {
            if (!a.activity_text.contains(marker)) continue;
            // A note starts "Column c17 holds ...", so its second word is the column's name. The
            // check below on told refuses a second note for the same column.
            const QString column = a.activity_text.section(u' ', 1, 1);
            QVERIFY2(!told.contains(column), qPrintable(a.activity_text));
            told.insert(column, a.activity_text);
        }
        QCOMPARE(told.size(), qsizetype(kColumns));
        for (int c = 0; c < kColumns; ++c) {
            const QString column = QStringLiteral("c%1").arg(c);
            QVERIFY2(told.contains(column), qPrintable(column));
            QCOMPARE(df.dtype_name(c), dtype);
            // Each column's own least value, not a neighbour's.
            if (kind == QLatin1String("csv-times")) QVERIFY2(told[column].contains(QLatin1String("such as 2020-01-01 00:00:00.123456789")), qPrintable(told[column]));
            // Column c12 gives 12 % 11 + 1 = 2 and is searched for "such as 2 month", which
            // matches the plural too.
            if (kind == QLatin1String("parquet-months")) QVERIFY2(told[column].contains(QStringLiteral("such as %1 month").arg(c % 11 + 1)), qPrintable(told[column]));
        }
    }

    // A CSV of hundreds of columns whose cells hold pandas' missing-value words among numbers, floats, texts and
    // booleans loads (the words' retype of every column in one table written again), and each column has the kind,
    // the cells and the notes a file of that column alone gives.
    void wide_csv_missing_words_as_narrow_data() {
        QTest::addColumn<char>("sep");
        QTest::newRow("comma") << ',';
        QTest::newRow("tab") << '\t';
    }

    void wide_csv_missing_words_as_narrow() {
        QFETCH(char, sep);
        constexpr int kColumns = 400, kRows = 200;
        static const char* const words[] = {"None", "NA", "nan", "NULL", "N/A", "#N/A", "n/a", "<NA>", "null", "NaN", "-nan", "1.#IND"};
        // Column k: whole numbers, floats, texts, booleans or whole numbers without a word, in turn; a word in every
        // tenth of its cells (the word changing down the column).
        const auto cell = [](int r, int k) -> QByteArray {
            // A word stands where r + k is a multiple of ten, except in each fifth column, which
            // has none and so must stay int64. Row 0 of c0 takes the first word, None. Row 8 of c2
            // gives (10 / 10 + 2) = 3, which is NULL, and that cell is checked at the end. The
            // word changes with each hit down a column.
            if (k % 5 != 4 && (r + k) % 10 == 0) return words[((r + k) / 10 + k) % std::size(words)];
            switch (k % 5) {
            case 0: return QByteArray::number((r * 7919 + k) % 100003 - 500);
            case 1: return QByteArray::number(((r * 31 + k) % 10007) / 4.0, 'f', 2);
            case 2: return "t" + QByteArray::number((r + k) % 37);
            case 3: return (r + k) % 3 ? "True" : "False";
            default: return QByteArray::number(r - k);
            }
        };
        const QByteArray separator(1, sep);
        QByteArray wide;
        for (int k = 0; k < kColumns; ++k) wide += (k ? separator : QByteArray()) + "c" + QByteArray::number(k);
        wide += '\n';
        for (int r = 0; r < kRows; ++r) {
            for (int k = 0; k < kColumns; ++k) wide += (k ? separator : QByteArray()) + cell(r, k);
            wide += '\n';
        }
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        const QString wide_path = tmp(name + QStringLiteral("_words_wide.csv"));
        write_file(wide_path, wide);
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, wide_path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.column_count(), kColumns);
        QCOMPARE(df.row_count(), qint64(kRows));
        // The blank after the name belongs to the search: without it the notes of c10 or c137
        // would count for c1.
        const auto notes_of = [](const WorksheetManager& w, const QString& column) {
            QStringList out;
            for (const ActivityLog& a : w.ws()->activity_log_list())
                if (a.activity_text.startsWith(QStringLiteral("Column %1 ").arg(column))) out << a.activity_text;
            return out;
        };
        // Columns 0 to 9 go twice through the five kinds of cells. The three others lie deep in
        // the table and at its last column, where a shift between columns would show.
        for (const int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 137, 258, 399}) {
            // Uses the same cell() as the wide file, so the narrow file holds exactly that
            // column's cells. Having one column, it has no separator, and it serves both
            // separators of the test.
            QByteArray narrow = "c" + QByteArray::number(k) + "\n";
            for (int row = 0; row < kRows; ++row) narrow += cell(row, k) + "\n";
            const QString narrow_path = tmp(name + QStringLiteral("_words_narrow_%1.csv").arg(k));
            write_file(narrow_path, narrow);
            WorksheetManager n({}, all_rows());
            const OPResult nr = load_file(n, narrow_path);
            QVERIFY2(nr.success, qPrintable(nr.msg.value_or("") + " | " + nr.details.value_or("")));
            const QString column = QStringLiteral("c%1").arg(k);
            QCOMPARE(df.columns()[k], column);
            QCOMPARE(df.dtype_name(k), n.ws()->df().dtype_name(0));
            QCOMPARE(column_texts(df, column), column_texts(n.ws()->df(), column));
            QCOMPARE(notes_of(m, column), notes_of(n, column));
        }
        // The words are missing values: no column of numbers, floats or booleans stays text for them.
        QCOMPARE(df.dtype_name(0), QStringLiteral("float64"));
        QCOMPARE(df.dtype_name(1), QStringLiteral("float64"));
        QCOMPARE(df.dtype_name(2), QStringLiteral("object"));
        QCOMPARE(df.dtype_name(4), QStringLiteral("int64"));
        // Row 0 of c0 holds None, and row 8 of c2 holds NULL. Both must be missing in the frame,
        // also in c2, where the column is text and the word could have stayed.
        QVERIFY2(column_texts(df, QStringLiteral("c0"))[0].isEmpty(), qPrintable(column_texts(df, QStringLiteral("c0"))[0]));
        QVERIFY2(column_texts(df, QStringLiteral("c2"))[8].isEmpty(), qPrintable(column_texts(df, QStringLiteral("c2"))[8]));
        QCOMPARE(df.dtype_name(3), QStringLiteral("object"));  // booleans with missing values, as pandas holds them
        QVERIFY2(column_texts(df, QStringLiteral("c3"))[7].isEmpty(), qPrintable(column_texts(df, QStringLiteral("c3"))[7]));
    }

    // A JSON file of many fields, many of them ISO dates, takes the wide road for its dates (its columns described
    // first, the dates cast in the create); each column loads as the same field does in a file of two fields.
    void wide_json_dates_as_narrow_data() {
        QTest::addColumn<QByteArray>("odd");  // the value of field d7 in record 150, where not empty
        QTest::newRow("ISO dates") << QByteArray();
        QTest::newRow("a date without its zeros") << QByteArray("\"2021-1-5\"");
        QTest::newRow("a text") << QByteArray("\"soon\"");
        QTest::newRow("a number") << QByteArray("17");
        QTest::newRow("a null") << QByteArray("null");
    }

    void wide_json_dates_as_narrow() {
        QFETCH(QByteArray, odd);
        constexpr int kDates = 120, kOthers = 120, kRecords = 200;
        const auto value = [&](int r, int k, bool date) -> QByteArray {
            // Puts the odd value in one cell, field d7 of record 150. Without it that cell is
            // "2021-02-11": 157 is no multiple of 37, the month is 1 + 157 % 12 and the day 1 +
            // 150 % 28.
            if (date && k == 7 && r == 150 && !odd.isEmpty()) return odd;
            // Nulls fall where r + k is a multiple of 37, so field d0 starts with one in the first
            // record. Days run from 1 to 28 and are valid in each month. The zeros in front make
            // the form a full ISO date.
            if (date) return (r + k) % 37 == 0 ? QByteArray("null")
                                                 : "\"2021-" + QByteArray::number(1 + (r + k) % 12).rightJustified(2, '0') + "-" +
                                                       QByteArray::number(1 + r % 28).rightJustified(2, '0') + "\"";
            return QByteArray::number(r * 7 + k);
        };
        QByteArray wide;
        for (int r = 0; r < kRecords; ++r) {
            QByteArray line = "{";
            for (int k = 0; k < kDates + kOthers; ++k) {
                // Dates and numbers alternate: field 0 is d0, field 1 is n0, field 2 is d1. Field
                // dK is therefore column 2 * K of the frame, which the comparisons below rely on.
                const bool date = k % 2 == 0;
                const int at = k / 2;
                line += (k ? ", \"" : "\"") + QByteArray(date ? "d" : "n") + QByteArray::number(at) + "\": " + value(r, at, date);
            }
            wide += line + "}\n";
        }
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
        const QString wide_path = tmp(name + QStringLiteral("_wide.json"));
        write_file(wide_path, wide);
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, wide_path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.column_count(), kDates + kOthers);
        QCOMPARE(df.row_count(), qint64(kRecords));
        // d7 carries the odd value, d8 is the date beside it, and d0, d1 and d119 stand at the
        // ends. An odd value must change d7 as it does in a narrow file and leave the others as
        // dates.
        for (const int k : {0, 1, 7, 8, 119}) {
            QByteArray narrow;
            for (int r = 0; r < kRecords; ++r) narrow += "{\"d" + QByteArray::number(k) + "\": " + value(r, k, true) + ", \"n\": " + QByteArray::number(r) + "}\n";
            const QString narrow_path = tmp(name + QStringLiteral("_narrow_%1.json").arg(k));
            write_file(narrow_path, narrow);
            WorksheetManager n({}, all_rows());
            const OPResult nr = load_file(n, narrow_path);
            QVERIFY2(nr.success, qPrintable(nr.msg.value_or("") + " | " + nr.details.value_or("")));
            const QString column = QStringLiteral("d%1").arg(k);
            QCOMPARE(df.columns()[2 * k], column);
            QCOMPARE(df.dtype_name(2 * k), n.ws()->df().dtype_name(0));
            QCOMPARE(column_texts(df, column), column_texts(n.ws()->df(), column));
        }
        QCOMPARE(df.dtype_name(0), QStringLiteral("datetime64[ns]"));
        QCOMPARE(df.dtype_name(1), QStringLiteral("int64"));
    }

    // The casts a Parquet file's columns need are made in its create: the columns keep their order and names, a
    // whole decimal past the signed range takes the create a second time (its range read from the file), and
    // only that column is told.
    void parquet_casts_in_the_create() {
        const QString path = tmp(QStringLiteral("casts.parquet"));
        {
            auto lease = engine_glbl().connect();
            // big starts at 2^64 - 1 and counts down, so its three values lie above the signed
            // range and it alone needs an unsigned type. small id has a blank in its name, and
            // narrow is a short decimal that fits as it is.
            lease.execute({QStringLiteral("COPY (SELECT i::DECIMAL(38,0) AS \"small id\", 'k' || i AS k, "
                                          "(18446744073709551615 - i)::DECIMAL(38,0) AS big, (i * 0.25)::DECIMAL(20,2) AS price, "
                                          "make_timestamp(2024, 1, 2, 3, 4, i + 0.5)::TIMESTAMP_MS AS at_ms, i::DECIMAL(9,0) AS narrow "
                                          "FROM range(3) t(i)) TO %1 (FORMAT parquet)")
                               .arg(sql::literal(path)),
                           {}});
        }
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.columns(), (QStringList{"small id", "k", "big", "price", "at_ms", "narrow"}));
        QCOMPARE(dtypes(df), (QStringList{"int64", "object", "uint64", "float64", "datetime64[ns]", "int64"}));
        QCOMPARE(row_texts(df, 2), (QStringList{"2", "k2", "18446744073709551613", "0.5", "2024-01-02 03:04:02.500000", "2"}));
        QStringList log;
        for (const ActivityLog& a : m.ws()->activity_log_list())
            if (a.activity_text.startsWith(QStringLiteral("Column "))) log << a.activity_text;
        // Comparing the whole list, not searching it, shows that the other decimals and the
        // milliseconds were converted without a word.
        QCOMPARE(log, QStringList{QStringLiteral("Column big (DECIMAL(38,0)) holds whole numbers above the 64-bit integers' range: "
                                                 "read as unsigned 64-bit integers.")});
    }

    // The word None is a missing value, as pandas 2 reads it; where a file holds it, the activity log says so.
    void none_read_as_missing_is_told_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("notice");  // "" for none
        QTest::newRow("text column") << QByteArray("name,n\nNone,1\nAna,2\nNone,3\n")
                                     << "Column name: the word None was read as a missing value (2 cells)";
        QTest::newRow("number column") << QByteArray("a,b\nx,1\ny,None\n") << "Column b: the word None was read as a missing value (1 cell)";
        // Both cells contain the letters None without being that word, so they stay text and
        // nothing is told. The whole field has to match.
        QTest::newRow("inside a longer text") << QByteArray("a\nNone of them\nNoneSuch\n") << "";
        QTest::newRow("no such word") << QByteArray("a\nx\n\ny\n") << "";
        // 20 MiB, the one word across the boundary of two 4 MiB parts at 12 MiB: the bytes are searched in parts
        // on several threads.
        {
            // The header and rows of four bytes bring the text to kAt - 4, and "y," takes two
            // more, so None starts two bytes before the 12 MiB mark: "No" in one part, "ne" in the
            // next.
            constexpr qsizetype kSize = qsizetype(20) << 20, kAt = qsizetype(12) << 20;
            QByteArray big = "a,b\n";
            big.reserve(kSize);
            while (big.size() + 2 + 2 < kAt) big += "x,1\n";
            QCOMPARE(big.size() + 2, kAt - 2);
            big += "y,None\n";
            while (big.size() + 4 + 8 <= kSize) big += "x,1\n";
            // The last row is padded with ones so that the file is exactly 20 MiB. Two bytes for
            // "x," and one for the newline are taken off the bytes left, and the loop above leaves
            // at least eight.
            big += "x," + QByteArray(kSize - big.size() - 3, '1') + "\n";
            QCOMPARE(big.size(), kSize);
            QTest::newRow("across two parts of a large file") << big << "Column b: the word None was read as a missing value (1 cell)";
        }
        // The same search shares its reading of the file with the encoding check: the word across the edge of
        // two 256 KiB pieces (4 MiB in) right after a two-byte character across the edge before it; the word
        // ending the file; a Windows-1252 byte early on, which ends the check's reading before the word.
        {
            constexpr qsizetype kSize = qsizetype(20) << 20, kPiece = qsizetype(256) << 10;
            // Rows "x,1...1" from `head` on up to byte `to`, the last one ending there.
            const auto filled = [](QByteArray head, qsizetype to) {
                while (head.size() + 4 <= to) head += "x,1\n";
                // One to three bytes may be left after the last full row. The newline is taken
                // off, that many ones are added and the newline put back, so "x,1" becomes "x,111"
                // for two bytes. head must end with a newline for this to work.
                if (const qsizetype rest = to - head.size(); rest > 0) {
                    head.chop(1);
                    head += QByteArray(rest, '1') + "\n";
                }
                return head;
            };
            // The filler ends two bytes before the edge, x takes the first of them, and the two
            // bytes of the character fall on either side of it.
            QByteArray edges = filled("a,b\n", 16 * kPiece - 2) + "x\xC3\xA9,1\n";  // the character across 16 pieces' edge
            // Starting the row five bytes before the next edge puts "Non" in one piece and "e" in
            // the other.
            edges = filled(edges, 17 * kPiece - 5) + "y,None\n";                      // the word from 3 bytes before the next
            edges = filled(edges, kSize);
            QCOMPARE(edges.mid(16 * kPiece - 1, 2), QByteArray("\xC3\xA9"));
            QCOMPARE(edges.mid(17 * kPiece - 3, 4), QByteArray("None"));
            QTest::newRow("across pieces beside a multi-byte character") << edges << "Column b: the word None was read as a missing value (1 cell)";
            // The file ends with the word itself and no newline, so the end of the file has to
            // close the field.
            const QByteArray last = filled("a,b\n", kSize - 6) + "y,None";
            QCOMPARE(last.size(), kSize);
            QTest::newRow("ending a large file") << last << "Column b: the word None was read as a missing value (1 cell)";
            // The byte E9 alone is not valid UTF-8 and stands 2 MiB into the file. The word comes
            // at 17 MiB, long after the encoding question is settled, and must still be counted.
            QByteArray legacy = filled("a,b\n", 8 * kPiece) + "Jos\xE9,1\n";
            legacy = filled(filled(legacy, kSize - 12 * kPiece) + "y,None\n", kSize);
            QTest::newRow("after a Windows-1252 byte") << legacy << "Column b: the word None was read as a missing value (1 cell)";
        }
    }
    void none_read_as_missing_is_told() {
        QFETCH(QByteArray, csv);
        QFETCH(QString, notice);
        const QString path = tmp(QStringLiteral("none_%1.csv").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        write_file(path, csv);
        // Built without all_rows(), so the note about a word far down the file must also come with
        // the manager's default sampling.
        WorksheetManager m;
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("")));
        QStringList log;
        for (const ActivityLog& a : m.ws()->activity_log_list()) log << a.activity_text;
        const QString all = log.join(u'\n');
        if (notice.isEmpty()) QVERIFY2(!all.contains(QStringLiteral("the word None")), qPrintable(all));
        else QVERIFY2(all.contains(notice), qPrintable(all));
    }

    // pandas' missing-value words in every kind of column, in the sniffer's sample and past it: numbers and
    // booleans keep their type with missing values there, texts get missing values, other texts stay.
    void missing_value_words_data() {
        QTest::addColumn<QByteArray>("csv");
        // With filler above 0, csv holds just the closing rows and no header; the test writes the
        // header and the filler in front. With 0, csv is the whole file.
        QTest::addColumn<int>("filler");  // rows of "<a>,x" put after the header, past the sniffer's sample
        QTest::addColumn<QByteArray>("a");  // their first field
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QList<QStringList>>("rows");  // the last rows
        // The two missing cells turn a column of whole numbers into floats, so 1 and 3 read "1.0"
        // and "3.0".
        QTest::newRow("words among integers")
            << QByteArray("a,b\n1,x\nNA,y\n#N/A,z\n3,w\n") << 0 << QByteArray() << QStringList{"float64", "object"}
            << QList<QStringList>{{"1.0", "x"}, {"", "y"}, {"", "z"}, {"3.0", "w"}};
        QTest::newRow("words and NaN among floats")
            << QByteArray("a,b\n1.5,x\nnan,y\nNaN,z\n-nan,w\n-1.#IND,v\n2,u\n") << 0 << QByteArray() << QStringList{"float64", "object"}
            << QList<QStringList>{{"1.5", "x"}, {"", "y"}, {"", "z"}, {"", "w"}, {"", "v"}, {"2.0", "u"}};
        QTest::newRow("words among booleans")
            << QByteArray("a,b\nTrue,x\nNULL,y\nFalse,z\n") << 0 << QByteArray() << QStringList{"object", "object"}
            << QList<QStringList>{{"True", "x"}, {"", "y"}, {"False", "z"}};
        QTest::newRow("words among dates")
            << QByteArray("a,b\n2024-01-02,x\nN/A,y\n2024-03-04,z\n") << 0 << QByteArray() << QStringList{"datetime64[ns]", "object"}
            << QList<QStringList>{{"2024-01-02", "x"}, {"", "y"}, {"2024-03-04", "z"}};
        QTest::newRow("every word in a text column, quoted ones too")
            << QByteArray("a,b\n1,#N/A\n2,#N/A N/A\n3,#NA\n4,-1.#IND\n5,-1.#QNAN\n6,-NaN\n7,-nan\n8,1.#IND\n9,1.#QNAN\n10,<NA>\n"
                          "11,N/A\n12,NA\n13,NULL\n14,NaN\n15,None\n16,n/a\n17,nan\n18,null\n19,\"NA\"\n20,text\n")
            << 0 << QByteArray() << QStringList{"int64", "object"}
            << QList<QStringList>{{"1", ""},  {"2", ""},  {"3", ""},  {"4", ""},  {"5", ""},  {"6", ""},  {"7", ""},
                                  {"8", ""},  {"9", ""},  {"10", ""}, {"11", ""}, {"12", ""}, {"13", ""}, {"14", ""},
                                  {"15", ""}, {"16", ""}, {"17", ""}, {"18", ""}, {"19", ""}, {"20", "text"}};
        // A word counts when the field is exactly that word: a blank before it, another case or
        // more letters make it an ordinary text.
        QTest::newRow("words inside texts stay")
            << QByteArray("a,b\n1,NATO\n2, NA\n3,na\n4,Nan\n") << 0 << QByteArray() << QStringList{"int64", "object"}
            << QList<QStringList>{{"1", "NATO"}, {"2", " NA"}, {"3", "na"}, {"4", "Nan"}};
        QTest::newRow("a word past the sample among integers")
            << QByteArray("NA,y\n7,z\n") << 30000 << QByteArray("0") << QStringList{"float64", "object"}
            << QList<QStringList>{{"", "y"}, {"7.0", "z"}};
        QTest::newRow("a word past the sample among texts")
            << QByteArray("7,n/a\n8,y\n") << 30000 << QByteArray("0") << QStringList{"int64", "object"}
            << QList<QStringList>{{"7", ""}, {"8", "y"}};
        QTest::newRow("NaN past the sample among floats")
            << QByteArray("0.5,x\nNaN,y\n") << 30000 << QByteArray("0.25") << QStringList{"float64", "object"}
            << QList<QStringList>{{"0.5", "x"}, {"", "y"}};
    }
    void missing_value_words() {
        QFETCH(QByteArray, csv);
        QFETCH(int, filler);
        QFETCH(QByteArray, a);
        QFETCH(QStringList, types);
        QFETCH(QList<QStringList>, rows);
        QByteArray data = csv;
        if (filler > 0) {
            data = "a,b\n";
            for (int i = 0; i < filler; ++i) data += a + ",x\n";
            data += csv;
        }
        const QString path = tmp(QStringLiteral("words_%1.csv").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        write_file(path, data);
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.columns(), (QStringList{"a", "b"}));
        QCOMPARE(dtypes(df), types);
        QVERIFY(df.row_count() >= rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Compares the end of the frame. With 30 000 filler rows and two closing rows the
            // frame has 30 002, and rows 30 000 and 30 001 are looked at. Without filler this
            // starts at row 0.
            const qint64 row = df.row_count() - rows.size() + i;
            QCOMPARE(row_texts(df, row), rows[i]);
            // The texts alone would pass for an empty string as well as for a missing value, so
            // the null state is asked for separately.
            for (int c = 0; c < 2; ++c) QCOMPARE(df.is_null(row, c), rows[i][c].isEmpty());
        }
    }

    void one_column_csv() {
        const QString path = tmp("onecol.csv");
        // With a single column there is no separator in the file for the sniffer to find.
        write_file(path, "name\nx\ny\n");
        WorksheetManager m;
        QVERIFY(load_file(m, path).success);
        QCOMPARE(m.ws()->df().columns(), QStringList{"name"});
        QCOMPARE(m.ws()->df().row_count(), qint64(2));
    }

    void late_type_change_reads_as_text() {
        // Types guessed from the first rows must not fail on a different value far down the file.
        const QString path = tmp("late.csv");
        QByteArray data = "k,v\n";
        // The first 30 000 rows fill more than the sniffer's sample, so v has been taken for
        // integers when the words come in row 30 000. The column must turn to text as a whole and
        // the load succeed.
        for (int i = 0; i < 30000; ++i) data += QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
        data += "30000,not a number\n";
        write_file(path, data);
        WorksheetManager m({}, all_rows());
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QCOMPARE(m.ws()->df().dtype_name(1), QStringLiteral("object"));
        QCOMPARE(m.ws()->df().value_text(30000, 1), QStringLiteral("not a number"));
    }

    void sampling_data() {
        QTest::addColumn<QString>("technique");
        QTest::addColumn<qint64>("rows");        // by rows through the connection, -1 = not given
        QTest::addColumn<int>("percentage");     // by percentage through the worksheet settings, -1 = not given
        QTest::addColumn<QList<qint64>>("expected");  // empty = random, check the count only
        QTest::addColumn<int>("count");
        const QList<qint64> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("all") << "ALL" << qint64(-1) << -1 << all << 10;
        QTest::newRow("top rows") << "TOP" << qint64(3) << -1 << QList<qint64>{0, 1, 2} << 3;
        QTest::newRow("bottom rows") << "BOTTOM" << qint64(3) << -1 << QList<qint64>{7, 8, 9} << 3;
        QTest::newRow("random rows") << "RANDOM" << qint64(4) << -1 << QList<qint64>{} << 4;
        // More rows asked for than the file has gives the whole file in order, for the random
        // technique too. These rows also write the technique in different cases, which must make
        // no difference.
        QTest::newRow("top more than file") << "top" << qint64(25) << -1 << all << 10;
        QTest::newRow("bottom more than file") << "Bottom" << qint64(25) << -1 << all << 10;
        QTest::newRow("random more than file") << "random" << qint64(25) << -1 << all << 10;
        // A share is rounded up: 25 % of ten rows is 2.5 and gives 3, and 1 % further down is 0.1
        // and gives 1, so a small share does not end in an empty frame.
        QTest::newRow("top percent") << "Top" << qint64(-1) << 25 << QList<qint64>{0, 1, 2} << 3;
        QTest::newRow("bottom percent") << "Bottom" << qint64(-1) << 25 << QList<qint64>{7, 8, 9} << 3;
        QTest::newRow("random percent") << "Random" << qint64(-1) << 50 << QList<qint64>{} << 5;
        QTest::newRow("top one percent") << "Top" << qint64(-1) << 1 << QList<qint64>{0} << 1;
        QTest::newRow("all percent ignored") << "All" << qint64(-1) << 10 << all << 10;
    }

    void sampling() {
        QFETCH(QString, technique);
        QFETCH(qint64, rows);
        QFETCH(int, percentage);
        QFETCH(QList<qint64>, expected);
        QFETCH(int, count);
        SamplingSettings s;
        OPResult r;
        std::unique_ptr<WorksheetManager> m;
        // There are two ways to ask for a sample. A row count goes with the connection; a share
        // goes through the worksheet's settings and a connection that names none.
        if (rows >= 0) {
            m = std::make_unique<WorksheetManager>();
            r = load_file(*m, m_seq, technique, rows);
        } else {
            s.change_with_sampling_technique(technique);
            // Set after the technique, so in the case of All the settings hold 10 % when the load
            // starts, and still all ten rows must come.
            if (percentage > 0) s.change_with_percentage(percentage);
            m = std::make_unique<WorksheetManager>(CloudNodePtr(), s);
            r = load_file(*m, m_seq);
        }
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m->ws()->df();
        QCOMPARE(df.row_count(), qint64(count));
        const QList<qint64> got = first_column_ints(df);
        // A random sample has no fixed rows to compare with. Strictly rising numbers within 0 to 9
        // show that its rows are distinct, come from the file and kept the file's order.
        if (!expected.isEmpty()) {
            QCOMPARE(got, expected);
        } else {
            // Distinct rows of the file, kept in file order.
            for (int i = 1; i < got.size(); ++i) QVERIFY(got[i - 1] < got[i]);
            for (qint64 v : got) QVERIFY(v >= 0 && v < 10);
        }
        // Rows and their cells stay together.
        for (qint64 i = 0; i < df.row_count(); ++i)
            QCOMPARE(df.value_text(i, 1), QStringLiteral("a%1").arg(got[int(i)]));
        // The total is the file's ten rows whatever the sample took.
        QCOMPARE(m->ws()->sampling_settings().total_rows, std::optional<qint64>(10));
    }

    void random_is_repeatable() {
        const QString path = tmp("big.csv");
        QByteArray data = "n\n";
        for (int i = 0; i < 100000; ++i) data += QByteArray::number(i) + "\n";
        write_file(path, data);
        WorksheetManager m;
        QVERIFY(load_file(m, path, QStringLiteral("RANDOM"), 1000).success);
        const QList<qint64> first = first_column_ints(m.ws()->df());
        QCOMPARE(first.size(), 1000);
        // A set drops repeats, so 1000 left in it means that no row was drawn twice.
        QCOMPARE(int(std::set<qint64>(first.begin(), first.end()).size()), 1000);
        // Repeated loads into one worksheet must give the same thousand rows, so that steps run on
        // the sample again meet the same data. The last check shows that the draw belongs to the
        // worksheet and not to the file alone.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(load_file(m, path, QStringLiteral("RANDOM"), 1000).success);
            QCOMPARE(first_column_ints(m.ws()->df()), first);
        }
        // Another worksheet draws other rows.
        WorksheetManager other;
        QVERIFY(load_file(other, path, QStringLiteral("RANDOM"), 1000).success);
        QVERIFY(first_column_ints(other.ws()->df()) != first);
    }

    void malformed_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("has_details");
        // A piece of the file's data that must appear neither in the message nor in its details;
        // empty where the case has none to look for.
        QTest::addColumn<QString>("never_shown");
        QTest::newRow("ragged csv") << vnt_test::fixture("src_bad_ragged.csv") << "Expected 3 fields in line 3, saw 4"
                                    << true << "zebra_secret";
        QTest::newRow("unclosed quote") << vnt_test::fixture("src_bad_unclosed.csv") << "a quoted value is not closed"
                                        << true << "secret_x";
        QTest::newRow("empty file") << vnt_test::fixture("src_bad_empty.csv") << "the file is empty" << false << "";
        // The paths under tmp() do not exist yet. malformed recognises them by their ending and
        // makes each one just before the load; missing.csv is left out on purpose.
        QTest::newRow("truncated parquet") << tmp("truncated.parquet") << "not a valid Parquet file" << true << "";
        QTest::newRow("invalid json") << vnt_test::fixture("src_bad_invalid.json") << "not valid JSON" << true << "";
        // The reason comes from the engine's words, never from the path it quotes.
        QTest::newRow("invalid json under a parquet folder") << tmp("parquet/invalid.json") << "not valid JSON" << true << "";
        QTest::newRow("xlsx not a zip") << vnt_test::fixture("src_bad_notzip.xlsx") << "not a zip archive" << false << "";
        QTest::newRow("xlsx without sheet") << vnt_test::fixture("src_bad_nosheet.xlsx") << "no visible sheet" << false << "";
        QTest::newRow("missing file") << tmp("missing.csv") << "does not exist" << false << "";
        QTest::newRow("unreadable file") << tmp("unreadable/locked.csv") << "cannot be opened for reading" << false << "";
        QTest::newRow("folder") << tmp("folder.csv") << "not a regular file" << false << "";
        QTest::newRow("url") << QStringLiteral("https://example.invalid/data.csv") << "only files on this computer"
                             << false << "";
        QTest::newRow("unknown kind") << vnt_test::fixture("src_make_xlsx.c") << "cannot be opened" << false << "";
    }

    void malformed() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QFETCH(bool, has_details);
        QFETCH(QString, never_shown);

        // Inputs that are made rather than committed.
        if (path.endsWith("truncated.parquet")) {
            QFile src(m_parquet);
            QVERIFY(src.open(QIODevice::ReadOnly));
            // Parquet keeps its description of the columns at the end of the file, so the first
            // half has data but no footer to read it by.
            write_file(path, src.readAll().left(int(src.size() / 2)));
        }
        // A folder with a .csv name passes a look at the suffix and has to be refused for not
        // being a file.
        if (path.endsWith("folder.csv")) QDir().mkpath(path);
        if (path.endsWith("parquet/invalid.json")) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile src(vnt_test::fixture("src_bad_invalid.json"));
            QVERIFY(src.open(QIODevice::ReadOnly));
            write_file(path, src.readAll());
        }
        const bool unreadable = path.endsWith("locked.csv");
        if (unreadable) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            // QTemporaryDir makes its folder for the owner alone. Another user could then not even
            // reach the file, and the load would meet a different error than the one wanted.
            // Opening both folders for reading and passing through leaves the file's own
            // permissions as the sole obstacle.
            QFile::setPermissions(m_tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
            QFile::setPermissions(QFileInfo(path).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
            write_file(path, "a,b\n1,2\n");
            // Taken away after the content is written, since without permissions the file could
            // not be opened for writing by an ordinary user.
            QFile::setPermissions(path, QFileDevice::Permissions());
        }

        // A good load comes first, so the failed one has something to spoil. The names, step,
        // generation, views and settings taken here are compared at the end.
        WorksheetManager m({}, all_rows());
        QVERIFY(load_file(m, vnt_test::fixture("src_basic.csv")).success);
        const auto ws = m.ws();
        const QString table = ws->df().table_name();
        const QString original = ws->original_df().table_name();
        const QJsonObject step = ws->step_list().at(0).to_dict();
        const quint64 generation = ws->generation();
        const auto views = ws->col_view_stat_list();
        const SamplingSettings settings = ws->sampling_settings();

        // Root reads any file: look at it as another user for this one case.
        const bool drop = unreadable && ::geteuid() == 0;
        // Changing just the effective user lets the process return to root afterwards. As root the
        // permission check would not apply and the file would open.
        if (drop) QCOMPARE(::seteuid(65534), 0);
        const OPResult r = load_file(m, path);
        // Root is restored before the result is looked at: a failed check returns from the slot,
        // and the later tests would otherwise run as the other user.
        if (drop) QCOMPARE(::seteuid(0), 0);

        QVERIFY(!r.success);
        QVERIFY(r.error);
        QCOMPARE(r.status, QStringLiteral("error"));
        const QString msg = r.msg.value_or(QString());
        QVERIFY2(msg.startsWith(QStringLiteral("Could not read %1: ").arg(path)), qPrintable(msg));
        QVERIFY2(msg.contains(reason), qPrintable(msg));
        if (has_details) QVERIFY2(r.details && !r.details->isEmpty(), qPrintable(msg));
        const QString details = r.details.value_or(QString());
        // The engine's CSV errors can quote the offending line under this heading, which would
        // carry cell values into the details.
        QVERIFY2(!details.contains("Original Line"), qPrintable(details));
        QVERIFY2(!details.contains("Possible Solution"), qPrintable(details));
        if (!never_shown.isEmpty()) {
            QVERIFY2(!msg.contains(never_shown), qPrintable(msg));
            QVERIFY2(!details.contains(never_shown), qPrintable(details));
        }
        // The worksheet is exactly as it was.
        QCOMPARE(ws->df().table_name(), table);
        QCOMPARE(ws->original_df().table_name(), original);
        QCOMPARE(ws->step_list().size(), size_t(1));
        QCOMPARE(ws->step_list().at(0).to_dict(), step);
        // A failed load must not count as a change of the worksheet, so its generation stays.
        QCOMPARE(ws->generation(), generation);
        QVERIFY(ws->col_view_stat_list() == views);
        QVERIFY(ws->sampling_settings() == settings);
        QCOMPARE(ws->df().row_count(), qint64(3));
    }

    void awkward_path_and_header() {
        // Quotes of both kinds, a semicolon and a blank would each break a statement that pasted
        // the path in unquoted. The folder is used for CSV, XLSX and Parquet files in turn, since
        // they are not opened by the same reader.
        const QString dir = tmp(QStringLiteral("it's \"q\"; d"));
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/a'b\"c;d.csv");
        // Doubled quotes inside a quoted header are one quote of the name, so the second column is
        // called say "hi". All three names need quoting as SQL identifiers.
        write_file(path, "\"it's\",\"say \"\"hi\"\"\",\"x;y\"\n1,2,3\n4,5,6\n");
        WorksheetManager m;
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QCOMPARE(m.ws()->df().columns(), (QStringList{"it's", "say \"hi\"", "x;y"}));
        QCOMPARE(row_texts(m.ws()->df(), 1), (QStringList{"4", "5", "6"}));
        // The same folder for the other readers.
        const QString xlsx = dir + QStringLiteral("/w'b\";.xlsx");
        QVERIFY(QFile::copy(vnt_test::fixture("src_handmade.xlsx"), xlsx));
        QVERIFY(load_file(m, xlsx).success);
        QCOMPARE(m.ws()->df().row_count(), qint64(2));
        const QString parquet = dir + QStringLiteral("/p'q\";.parquet");
        QVERIFY(QFile::copy(m_parquet, parquet));
        // Takes the sampling path with the same kind of name, where the file's path is used beside
        // a row count.
        QVERIFY(load_file(m, parquet, QStringLiteral("RANDOM"), 2).success);
        QCOMPARE(m.ws()->df().row_count(), qint64(2));
    }

    void glob_characters_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("brackets") << "data[1].csv";
        QTest::newRow("star and question mark") << "d*?.csv";
        QTest::newRow("braces") << "d{a,b}.csv";
    }

    void glob_characters() {
        QFETCH(QString, name);
        // A folder of its own for each row, so the pattern can meet no files but the named one and
        // the three written below.
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(QFile::copy(vnt_test::fixture("src_basic.csv"), path));
        // Files a pattern would match instead of (or beside) the named one.
        write_file(dir.filePath("data1.csv"), "id,price,name,flag,when,qty\n9,9,z,True,2020-01-01 00:00:00,1\n");
        // Each pattern has a file here that it would match: data[1].csv as a pattern means
        // data1.csv, d*?.csv fits all three, and d{a,b}.csv would stand for da.csv. Their single
        // row holds the name z, so the three rows and "apple" checked below can come from the
        // named file alone.
        write_file(dir.filePath("dxy.csv"), "id,price,name,flag,when,qty\n9,9,z,True,2020-01-01 00:00:00,1\n");
        write_file(dir.filePath("da.csv"), "id,price,name,flag,when,qty\n9,9,z,True,2020-01-01 00:00:00,1\n");
        WorksheetManager m;
        const OPResult r = load_file(m, path);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QCOMPARE(m.ws()->df().row_count(), qint64(3));
        QCOMPARE(m.ws()->df().value_text(0, 2), QStringLiteral("apple"));
    }

    void in_memory_source() {
        WorksheetManager src({}, all_rows());
        QVERIFY(load_file(src, m_seq).success);
        WorksheetManager m;
        // The source is the frame of another worksheet, given with that worksheet's id. The
        // sampling fields work as for a file: the bottom two of ten rows are 8 and 9.
        auto conn = std::make_shared<InMemoryConnConf>(src.ws()->df(), src.ws()->ws_uuid());
        conn->sampling_method = QStringLiteral("Bottom");
        conn->sample_size = 2;
        const OPResult r = m.load({conn, std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or("")));
        QCOMPARE(first_column_ints(m.ws()->df()), (QList<qint64>{8, 9}));
        // Its step keeps only the worksheet's id.
        const QJsonObject d = m.ws()->step_list().at(0).to_dict();
        const QJsonObject c = d.value("step_params").toObject().value("CONN_CONF").toObject();
        QCOMPARE(c.value("conn_type").toString(), QStringLiteral("IN_MEMORY"));
        QCOMPARE(c.value("ws_uuid").toString(), src.ws()->ws_uuid());
        // Two entries, the type and the id, and nothing else: neither the frame nor the sampling
        // asked for goes into the saved step.
        QCOMPARE(c.size(), 2);
    }

    void worker_source_without_worker() {
        WorksheetManager m;
        QVERIFY(load_file(m, vnt_test::fixture("src_basic.csv")).success);
        const quint64 gen = m.ws()->generation();
        const OPResult r = m.load({std::make_shared<NodeFileConnConf>("/home/ubuntu/data.csv"), std::nullopt});
        QVERIFY(!r.success);
        // Reported as something the user can act on, through user_error, and the worksheet keeps
        // its generation as after other failed loads.
        QVERIFY(r.user_error);
        QCOMPARE(r.msg.value_or(""), QStringLiteral("This data source needs a Ruzid Ivedur"));
        QCOMPARE(m.ws()->generation(), gen);
    }

    void local_file_validation_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("ok") << vnt_test::fixture("src_basic.csv") << "";
        QTest::newRow("empty") << "" << "Please choose a file";
        QTest::newRow("url") << "s3://bucket/key.csv" << "Only files on this computer can be opened here";
        // Refused like a remote address although it names a local file: a path is expected here,
        // not a URL.
        QTest::newRow("file url") << "file:///etc/passwd" << "Only files on this computer can be opened here";
        QTest::newRow("missing") << "/nonexistent/x.csv" << "The file does not exist";
        QTest::newRow("folder") << QDir::tempPath() << "The path is not a regular file";
    }

    void local_file_validation() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        // validate looks at the path without loading it. It returns the field at fault and the
        // message; both are empty when the path is good.
        const auto [field, text] = LocalFileConnConf(path).validate();
        QCOMPARE(text, message);
        QCOMPARE(field, message.isEmpty() ? QString() : QStringLiteral("file_path"));
    }

    void conn_conf_dict_round_trip() {
        LocalFileConnConf c(QStringLiteral("/data/a'b.csv"), QStringLiteral("Random"), 50);
        c.ws_uuid = QStringLiteral("u1");
        // Given a dictionary, create_or_get builds a new object equal to the first. Given a
        // pointer to an existing one, as further down, it hands back that same object and makes no
        // copy.
        const ConnConfPtr back = ConnConfFactory::create_or_get(QVariant::fromValue(c.to_dict()));
        QVERIFY(back);
        QVERIFY(*back == c);
        QCOMPARE(back->friendly_desc(), QStringLiteral("a'b.csv"));
        const ConnConfPtr same = ConnConfFactory::create_or_get(QVariant::fromValue(back));
        QCOMPARE(same.get(), back.get());
        QVERIFY_THROWS_EXCEPTION(CoreError, ConnConfFactory::from_dict(QJsonObject{{"conn_type", "NO_SUCH"}}));
        QVERIFY(EngConf(VNTEng::DASK) == EngConf::from_dict(EngConf(VNTEng::DASK).to_dict()));
    }

    // What a worker holds for the application's sample: every row, or the rows named for it raised to the rows
    // the sample asks for, by the load's technique.
    void held_read_for_the_sample_data() {
        QTest::addColumn<QString>("technique");     // the worksheet's
        QTest::addColumn<double>("app_rows");       // the worksheet's
        QTest::addColumn<int>("percentage");        // the worksheet's, no total known
        QTest::addColumn<QString>("conn_method");   // empty: none
        QTest::addColumn<qint64>("conn_node");      // 0: none
        QTest::addColumn<qint64>("conn_app");       // 0: none
        QTest::addColumn<QString>("held_method");
        QTest::addColumn<qint64>("held_rows");      // 0: every row
        QTest::addColumn<qint64>("asked");          // 0: none (every row, or a share of them)
        // No rows are named for the worker, so it holds the whole file, while the application
        // still asks for the worksheet's 2000.
        QTest::newRow("nothing named for the worker") << "Top" << 2000.0 << 100 << "" << 0LL << 0LL << "All" << 0LL << 2000LL;
        QTest::newRow("the preview's rows, raised") << "Top" << 2000.0 << 100 << "Top" << 1000LL << 2000LL << "Top" << 2000LL << 2000LL;
        // The connection names 1000 rows for the worker and no technique or rows for the
        // application. The worksheet's Bottom and 12 000 fill in, and the worker's share rises to
        // 12 000 so that the sample can be met.
        QTest::newRow("the worksheet's rows, raised") << "Bottom" << 12000.0 << 100 << "" << 1000LL << 0LL << "Bottom" << 12000LL
                                                      << 12000LL;
        // What the connection names wins over the worksheet: Random over Top, and 1200 rows over
        // 10.
        QTest::newRow("random, raised") << "Top" << 10.0 << 100 << "Random" << 1000LL << 1200LL << "Random" << 1200LL << 1200LL;
        // Raising works one way. The worker already holds 5000 rows, more than the 100 asked for,
        // and keeps them.
        QTest::newRow("more on the worker than asked") << "Top" << 100.0 << 100 << "Top" << 5000LL << 0LL << "Top" << 5000LL << 100LL;
        QTest::newRow("all") << "All" << 10000.0 << 100 << "All" << 1000LL << 0LL << "All" << 0LL << 0LL;
        // Ten percent of an unknown total is no number of rows, so there is nothing to raise the
        // 1000 to. The worker holds every row, and the share can be taken once the total is known.
        QTest::newRow("a percentage of a total not known") << "Top" << 10000.0 << 10 << "Top" << 1000LL << 0LL << "All" << 0LL << 0LL;
    }
    void held_read_for_the_sample() {
        QFETCH(QString, technique);
        QFETCH(double, app_rows);
        QFETCH(int, percentage);
        QFETCH(QString, conn_method);
        QFETCH(qint64, conn_node);
        QFETCH(qint64, conn_app);
        QFETCH(QString, held_method);
        QFETCH(qint64, held_rows);
        QFETCH(qint64, asked);
        SamplingSettings s;
        s.change_with_sampling_technique(technique);
        // The rows and the percentage are set after the technique, because choosing a technique
        // can change both, as All does when a total is known.
        s.sample_size_app = app_rows;
        s.sample_size_app_percentage = percentage;
        NodeFileConnConf conn(QStringLiteral("/home/ubuntu/rows.csv"));
        // Fields are filled only where the table names a value; the others stay unset, which is
        // what makes the worksheet's settings count.
        if (!conn_method.isEmpty()) conn.sampling_method = conn_method;
        if (conn_node > 0) conn.sample_size = conn_node;
        if (conn_app > 0) conn.sample_size_app = conn_app;
        const ConnConfPtr held = held_read_of(conn, s);
        QCOMPARE(held->sampling_method.value_or(QString()), held_method);
        QCOMPARE(held->sample_size.value_or(0), held_rows);
        QCOMPARE(held->sample_size_app, conn.sample_size_app);
        QCOMPARE(asked_rows(conn, s).value_or(0), asked);
        // The application's sample of what the worker holds is never more than it holds.
        const qint64 holds = held_rows > 0 ? held_rows : 25000;
        const SamplingPlan plan = app_sampling(conn, s, holds);
        QVERIFY(plan.rows <= holds);
        if (asked > 0) QCOMPARE(plan.rows, std::min(asked, holds));
    }

    // Shares of very large totals are exact and never overflow.
    void percentages_of_large_totals() {
        SamplingSettings s;
        s.sample_size_app_percentage = 99;
        const qint64 huge = std::numeric_limits<qint64>::max() / 2;
        const SamplingPlan plan = resolve_sampling(nullptr, s, huge);
        // huge is about 4.6 * 10^18, and 99 times that does not fit 64 bits. The expected value
        // therefore takes the whole hundreds first and adds the remainder's share, where + 99
        // before the division rounds up. The remainder is below 100, so nothing can overflow.
        QCOMPARE(plan.rows, huge / 100 * 99 + ((huge % 100) * 99 + 99) / 100);
        QVERIFY(plan.rows > 0 && plan.rows < huge);
        // By the same steps: 1001 / 100 * 99 is 990, the remainder 1 gives (99 + 99) / 100 = 1,
        // together 991.
        QCOMPARE(resolve_sampling(nullptr, s, 1001).rows, qint64(991));  // ceil(990.99)
    }

    void sampling_settings_rules() {
        SamplingSettings s;
        QCOMPARE(s.sampling_technique, QStringLiteral("Top"));
        QCOMPARE(s.sample_size_app, std::optional<double>(10000));
        // Without totals nothing throws and the rows stay.
        s.change_with_percentage(30);
        QCOMPARE(s.sample_size_app_percentage, 30);
        QCOMPARE(s.sample_size_app, std::optional<double>(10000));
        // The percentage is held between 1 and 100: 0 becomes 1 and 250 becomes 100.
        s.change_with_percentage(0);
        QCOMPARE(s.sample_size_app_percentage, 1);
        s.change_with_percentage(250);
        QCOMPARE(s.sample_size_app_percentage, 100);

        // With a total of 1001 known, rows and percentage follow each other, which the calls below
        // go through in both directions.
        SamplingSettings t(std::optional<qint64>(1001), 10.0, std::nullopt, std::nullopt);
        t.change_with_percentage(10);
        QCOMPARE(t.sample_size_app, std::optional<double>(101));  // ceil(100.1)
        // More rows than the total are cut to the total, 1001, and the percentage follows to 100.
        t.change_with_sample_size_app(5000, true);
        QCOMPARE(t.sample_size_app, std::optional<double>(1001));
        QCOMPARE(t.sample_size_app_percentage, 100);
        // One row of 1001 is 0.1 %, which is shown as 1 and not as 0.
        t.change_with_sample_size_app(1, true);
        QCOMPARE(t.sample_size_app_percentage, 1);
        // The panels pass false: the percentage follows the rows all the same.
        t.change_with_sample_size_app(100, false);
        QCOMPARE(t.sample_size_app_percentage, 10);  // 9.99, to the nearest
        // The nearest whole share: 1.06 % reads "~ 1 %", not 2; 1.5 % reads 2; below 0.5 % still 1.
        for (const auto& [total, rows, pct] : {std::tuple<qint64, double, int>{1000000, 10600, 1},
                                               {1000000, 15000, 2}, {1000000, 14999, 1}, {1000000, 1000, 1},
                                               {1000, 995, 100}, {1000, 994, 99}}) {
            // The last two pairs test the upper end: 995 of 1000 is 99.5 % and reads 100, while
            // 994 is 99.4 % and reads 99.
            SamplingSettings u(std::optional<qint64>(total), 10.0, std::nullopt, std::nullopt);
            u.change_with_sample_size_app(rows, false);
            QCOMPARE(u.sample_size_app_percentage, pct);
        }
        t.change_with_sample_size_app(1001, false);
        QCOMPARE(t.sample_size_app_percentage, 100);
        t.change_with_sample_size_app(1, false);
        QCOMPARE(t.sample_size_app_percentage, 1);
        // The spelling is brought to "All" whatever its case. Taking all rows also sets the
        // percentage to 100 and the rows to the known total.
        t.change_with_sampling_technique(QStringLiteral("aLL"));
        QCOMPARE(t.sampling_technique, QStringLiteral("All"));
        QCOMPARE(t.sample_size_app_percentage, 100);
        QCOMPARE(t.sample_size_app, std::optional<double>(1001));
        QVERIFY_THROWS_EXCEPTION(CoreError, t.change_with_sampling_technique(QStringLiteral("some")));
        // The worker's row count is cut to the total in the same way, and nullopt clears it, which
        // leaves no count named for the worker.
        t.change_with_sample_size_node(5000, true);
        QCOMPARE(t.sample_size_node, std::optional<qint64>(1001));
        t.change_with_sample_size_node(std::nullopt, true);
        QVERIFY(!t.sample_size_node);

        SamplingSettings a, b;
        QVERIFY(a == b);
        // The engine takes part in the comparison and survives the round trip through the
        // dictionary; left alone, it is AUTO.
        b.engine = VNTEng::SPARK;
        QVERIFY(a != b);
        QCOMPARE(b.create_eng_conf()->eng_type, VNTEng::SPARK);
        QCOMPARE(a.create_eng_conf()->eng_type, VNTEng::AUTO);
        QVERIFY(SamplingSettings::from_dict(b.to_dict()) == b);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the meta-object code generated for it has
// to be included at the end, after the class is complete.
VNT_TEST_MAIN(TestCoreSources)
#include "test_core_sources.moc"
