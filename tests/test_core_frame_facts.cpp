// The facts a frame keeps about its columns (null counts, NaNs turned into nulls, date-only columns) are
// exact however they were found: from DuckDB's statistics, from the counting scan, from a Parquet file's own
// null counts, or carried from the frame a step reordered. Each case recounts them over the frame's own table.
#include "frame_sql.h"
#include "sampling_fixture.h"
#include "test_common.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace vantoracore;

namespace {

// Rows over several of DuckDB's row groups (122 880 rows each), so a fact met late is in another group.
constexpr qint64 kRows = 300000;

DataFrame loaded(const QString& select) {
    ConnLease c = engine_glbl().connect();
    MaterializeOptions o;
    o.detect_widening = true;
    o.nan_to_null = true;
    return engine_glbl().materialize(c, SqlQuery{select, {}}, o);
}

Value scalar(const QString& sql) {
    ConnLease c = engine_glbl().connect();
    return c.query_rows(SqlQuery{sql, {}})[0][0];
}

// The frame's facts against a count over its table; empty when they agree.
QString facts_mismatch(const DataFrame& df) {
    QStringList out;
    for (int i = 0; i < df.column_count(); ++i) {
        const QString id = sql::ident(df.columns()[i]);
        const qint64 nulls = scalar(QStringLiteral("SELECT count(*) - count(%1) FROM %2").arg(id, df.table_ref())).as_int();
        if (nulls != df.null_count(i)) out << QStringLiteral("%1: %2 nulls, frame says %3").arg(id).arg(nulls).arg(df.null_count(i));
        const QString type = df.dtype_name(i);
        if (type == QLatin1String("float64") || type == QLatin1String("float32")) {
            const qint64 nans = scalar(QStringLiteral("SELECT count(*) FILTER (WHERE isnan(%1)) FROM %2").arg(id, df.table_ref())).as_int();
            if (nans != 0) out << QStringLiteral("%1: %2 NaNs left").arg(id).arg(nans);
        }
        if (type == QLatin1String("datetime64[ns]")) {
            const bool midnight =
                scalar(QStringLiteral("SELECT coalesce(bool_and(epoch_us(CAST(%1 AS TIMESTAMP)) % 86400000000 = 0), true) FROM %2")
                           .arg(id, df.table_ref()))
                    .as_bool();
            if (midnight != df.is_date_only(i))
                out << QStringLiteral("%1: date-only %2, frame says %3").arg(id).arg(midnight).arg(df.is_date_only(i));
        }
    }
    return out.join(QStringLiteral("; "));
}

// A worksheet load of the file with every row, as the application makes it.
DataFrame load_file(const QString& path) {
    WorksheetManager m({}, vnt_test::all_rows());
    const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
    if (!r.success) qWarning("%s %s", qPrintable(r.msg.value_or(QString())), qPrintable(r.details.value_or(QString())));
    return m.ws() ? m.ws()->df() : DataFrame();
}

}  // namespace

class TestCoreFrameFacts : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Each case at two sizes: over several row groups (facts from DuckDB's statistics and the counting scan)
    // and within one block (facts from the block read when the frame is made). %1 is the row count.
    void facts_of_a_load_data() {
        QTest::addColumn<QString>("select");
        QTest::addColumn<qint64>("nulls");  // of the first column at kRows, NaNs included
        QTest::addColumn<bool>("date_only");
        const QString from = QStringLiteral(" FROM range(%1) r(i)");
        QTest::newRow("NaN late in a double") << QStringLiteral("SELECT CASE WHEN i = %1 * 5 // 6 + 1 THEN 'nan'::DOUBLE WHEN i % 10 = 0 "
                                                                "THEN NULL ELSE i END AS x, i AS n") + from
                                              << qint64(30001) << false;
        QTest::newRow("NaN beside infinity") << QStringLiteral("SELECT CASE WHEN i = %1 - 1 THEN 'nan'::DOUBLE WHEN i = 3 "
                                                               "THEN 'inf'::DOUBLE ELSE -i END AS x") + from
                                             << qint64(1) << false;
        QTest::newRow("-NaN in a float") << QStringLiteral("SELECT CASE WHEN i = %1 * 2 // 3 THEN '-nan'::FLOAT WHEN i = 4 THEN "
                                                           "'-inf'::FLOAT ELSE i END AS x") + from
                                         << qint64(1) << false;
        QTest::newRow("infinity without NaN") << QStringLiteral("SELECT CASE WHEN i = 7 THEN 'inf'::DOUBLE ELSE i END AS x") + from
                                              << qint64(0) << false;
        QTest::newRow("every value null") << QStringLiteral("SELECT NULL::DOUBLE AS x") + from << kRows << false;
        QTest::newRow("one null in the last row group")
            << QStringLiteral("SELECT CASE WHEN i = %1 - 1 THEN NULL ELSE i END AS x") + from << qint64(1) << false;
        QTest::newRow("text null late") << QStringLiteral("SELECT CASE WHEN i = %1 * 13 // 15 THEN NULL ELSE 'v' || i END AS x") + from
                                        << qint64(1) << false;
        QTest::newRow("timestamps at midnight") << QStringLiteral("SELECT TIMESTAMP '2020-01-01' + to_days(CAST(i % 100 AS INTEGER)) AS x") + from
                                                << qint64(0) << true;
        QTest::newRow("one timestamp at noon, late")
            << QStringLiteral("SELECT TIMESTAMP '2020-01-01' + to_days(CAST(i % 100 AS INTEGER)) + "
                              "CASE WHEN i = %1 * 14 // 15 THEN INTERVAL 12 HOUR ELSE INTERVAL 0 HOUR END AS x") + from
            << qint64(0) << false;
        QTest::newRow("timestamps before 1970 at midnight")
            << QStringLiteral("SELECT TIMESTAMP '1960-01-01' - to_days(CAST(i % 100 AS INTEGER)) AS x") + from << qint64(0) << true;
        QTest::newRow("a timestamp before 1970 at noon")
            << QStringLiteral("SELECT TIMESTAMP '1960-01-01' - to_days(CAST(i % 100 AS INTEGER)) - "
                              "CASE WHEN i = %1 - 2 THEN INTERVAL 12 HOUR ELSE INTERVAL 0 HOUR END AS x") + from
            << qint64(0) << false;
        QTest::newRow("dates with nulls") << QStringLiteral("SELECT CASE WHEN i % 3 = 0 THEN NULL ELSE DATE '2000-01-01' + "
                                                            "CAST(i % 50 AS INTEGER) END AS x") + from
                                          << qint64(100000) << true;
        QTest::newRow("NaN in the first block") << QStringLiteral("SELECT CASE WHEN i = 2 THEN 'nan'::DOUBLE ELSE i END AS x") + from
                                                << qint64(1) << false;
        QTest::newRow("no rows") << QStringLiteral("SELECT 'nan'::DOUBLE AS x, TIMESTAMP '2020-01-01 10:00' AS t") + from + QStringLiteral(" LIMIT 0")
                                 << qint64(0) << false;
    }

    void facts_of_a_load() {
        QFETCH(QString, select);
        QFETCH(qint64, nulls);
        QFETCH(bool, date_only);
        for (const qint64 rows : {kRows, qint64(1500)}) {
            const DataFrame df = loaded(select.arg(rows));
            // The first block is read beside the facts: a NaN in it reads as the null the table then holds.
            if (df.row_count() > 2 && df.dtype_name(0).startsWith(QLatin1String("float")))
                QCOMPARE(df.is_null(2, 0), scalar(QStringLiteral("SELECT x IS NULL FROM %1 WHERE rowid = 2").arg(df.table_ref())).as_bool());
            // The first block's cells print by the frame's facts, which were counted while it was read.
            if (df.row_count() > 1 && df.dtype_name(0) == QLatin1String("datetime64[ns]") && !df.is_null(1, 0))
                QCOMPARE(df.value_text(1, 0).size(), df.is_date_only(0) ? 10 : 19);
            if (rows == kRows) {
                QCOMPARE(df.null_count(0), nulls);
                if (df.dtype_name(0) == QLatin1String("datetime64[ns]")) QCOMPARE(df.is_date_only(0), date_only);
            }
            const QString mismatch = facts_mismatch(df);
            QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("%1 rows: %2").arg(rows).arg(mismatch)));
        }
    }

    // A Parquet file states each column's nulls per row group; a load takes them where they are the table's
    // (written here in row groups of 2048 rows). A column a nested one precedes in the file, a JSON column
    // (its JSON nulls become nulls) and a column of the file's folder name are counted instead.
    void facts_of_a_parquet_load_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QStringList>("nulls");  // per column, as "name:count"
        const QString from = QStringLiteral(" FROM range(%1) r(i)").arg(kRows);
        QTest::newRow("nulls in two row groups only")
            << QStringLiteral("a.parquet")
            << QStringLiteral("SELECT CASE WHEN i BETWEEN 100000 AND 100099 OR i BETWEEN 250000 AND 250009 THEN NULL ELSE i END AS x, "
                              "i AS n") + from
            << QStringList{"x:110", "n:0"};
        QTest::newRow("every value null") << QStringLiteral("b.parquet") << QStringLiteral("SELECT i AS n, NULL::INTEGER AS x") + from
                                          << QStringList{"n:0", "x:300000"};
        QTest::newRow("nulls and NaNs in a double")
            << QStringLiteral("c.parquet")
            << QStringLiteral("SELECT CASE WHEN i % 1000 = 0 THEN NULL WHEN i % 999 = 1 THEN 'nan'::DOUBLE ELSE i END AS x") + from
            << QStringList{"x:600"};
        QTest::newRow("after a nested column")
            << QStringLiteral("d.parquet")
            << QStringLiteral("SELECT {'a': CASE WHEN i % 2 = 0 THEN NULL ELSE i END, 'b': CASE WHEN i % 3 = 0 THEN NULL ELSE i END} AS s, "
                              "CASE WHEN i % 4 = 0 THEN NULL ELSE i END AS x, CASE WHEN i % 6 = 0 THEN NULL ELSE i END AS y") + from
            << QStringList{"s:0", "x:75000", "y:50000"};
        QTest::newRow("JSON nulls")
            << QStringLiteral("e.parquet")
            << QStringLiteral("SELECT CASE WHEN i % 5 = 0 THEN NULL WHEN i % 3 = 0 THEN 'null'::JSON ELSE json_object('k', i) END AS j, "
                              "CASE WHEN i % 7 = 0 THEN NULL ELSE i END AS x") + from
            << QStringList{"j:140000", "x:42858"};
        // A load reads the file it opened, not the folder around it: a folder named like a partition adds no column
        // (pandas' read of the one file, which exported code runs, adds none either).
        QTest::newRow("a file in a folder named like a partition")
            << QStringLiteral("k=1/f.parquet") << QStringLiteral("SELECT CASE WHEN i % 8 = 0 THEN NULL ELSE i END AS x") + from
            << QStringList{"x:37500"};
    }

    void facts_of_a_parquet_load() {
        QFETCH(QString, file);
        QFETCH(QString, select);
        QFETCH(QStringList, nulls);
        QVERIFY(m_dir.isValid());
        const QString path = m_dir.filePath(file);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            ConnLease c = engine_glbl().connect();
            c.execute(SqlQuery{QStringLiteral("COPY (%1) TO %2 (FORMAT parquet, ROW_GROUP_SIZE 2048)").arg(select, sql::literal(path)), {}});
        }
        const DataFrame df = load_file(path);
        QVERIFY(df.is_valid());
        QCOMPARE(df.row_count(), kRows);
        QStringList got;
        for (int i = 0; i < df.column_count(); ++i) got << QStringLiteral("%1:%2").arg(df.columns()[i]).arg(df.null_count(i));
        QCOMPARE(got, nulls);
        const QString mismatch = facts_mismatch(df);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // A step's result has facts of its own, though some carry over from its input: a sort's do, a filter's
    // need not (a filter may keep only the rows without nulls, or only the timestamps at midnight).
    void facts_after_a_step_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<qint64>("rows");
        QTest::newRow("sort") << int(StepType::SORT) << QString() << kRows;
        QTest::newRow("filter keeps the rows without nulls") << int(StepType::RUN_FILTER) << QStringLiteral("col[n] % 5 == 1") << kRows / 5;
        QTest::newRow("filter keeps the midnight rows") << int(StepType::RUN_FILTER) << QStringLiteral("col[n] % 2 == 0") << kRows / 2;
        QTest::newRow("filter keeps the nulls") << int(StepType::RUN_FILTER) << QStringLiteral("col[n] % 5 == 0") << kRows / 5;
    }

    void facts_after_a_step() {
        QFETCH(int, kind);
        QFETCH(QString, expression);
        QFETCH(qint64, rows);
        // f: nulls where n % 5 = 0 and a NaN (made a null) at an odd row; t: midnight on even rows only; d: dates
        // with nulls on the same rows as f; s: text with long values where n % 5 = 0.
        const DataFrame in = loaded(QStringLiteral(
            "SELECT i AS n, CASE WHEN i = 123457 THEN 'nan'::DOUBLE WHEN i % 5 = 0 THEN NULL ELSE i / 2 END AS f, "
            "TIMESTAMP '2001-02-03' + to_hours(CAST(i % 2 * 6 AS INTEGER)) AS t, "
            "CASE WHEN i % 5 = 0 THEN NULL ELSE DATE '2000-01-01' + CAST(i % 70 AS INTEGER) END AS d, "
            "CASE WHEN i % 5 = 0 THEN repeat('w', 20) ELSE 's' || (i % 9) END AS s FROM range(%1) r(i)").arg(kRows));
        QCOMPARE(in.null_count(1), kRows / 5 + 1);
        QVERIFY(!in.is_date_only(2));
        Step step = StepType(kind) == StepType::SORT
                        ? Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"s", "n"}}, {StepParam::ASCENDING_LIST, QVariantList{false, true}}})
                        : Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, expression}});
        const StepOutcome o = StepEngine::apply(in, step, {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        QCOMPARE(o.df.row_count(), rows);
        const QString mismatch = facts_mismatch(o.df);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY(o.df.is_date_only(3));
    }
};

VNT_TEST_MAIN(TestCoreFrameFacts)
#include "test_core_frame_facts.moc"
