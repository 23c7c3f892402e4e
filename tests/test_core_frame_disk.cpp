// A frame's data lives in the engine's table alone, read in blocks. Frames past the engine's memory switch
// live in a database file of their own: the engine here opens with a
// small memory limit, a large frame moves to its file and keeps its cells, order and steps, a step that
// keeps few rows comes back to memory, and the file goes with the frame.
#include "frame_dump.h"
#include "frame_sql.h"
#include "test_common.h"
#include "frame_disk_fixture.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"

#include <QDir>
#include <QTemporaryDir>

using namespace vantoracore;

namespace {

constexpr qint64 kRows = 4000000;

using vnt_test::frame_sql;
using vnt_test::big_select;
using vnt_test::frame_files;
using vnt_test::on_disk;

// The frame tables of the in-memory database, counted at each interruption poll of a step run with `ctx`.
struct MemoryTablesWatch {
    static qint64 count() {
        ConnLease c = engine_glbl().connect();
        return c.query_rows(SqlQuery{QStringLiteral("SELECT count(*) FROM duckdb_tables() WHERE database_name = current_database() AND "
                                                    "schema_name = 'frames'"),
                                     {}})[0][0]
            .as_int();
    }
    qint64 before = count(), most = before, polls = 0;
    StepContext ctx;
    MemoryTablesWatch() {
        ctx.interrupted = [this] {
            ++polls;
            most = std::max(most, count());
            return false;
        };
    }
    MemoryTablesWatch(const MemoryTablesWatch&) = delete;
    MemoryTablesWatch& operator=(const MemoryTablesWatch&) = delete;
};

}  // namespace

class TestCoreFrameDisk : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.filePath(QStringLiteral("duckdb-frames")); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Before the engine first opens: 128 MiB, so a frame of about 80 MiB in DuckDB's memory (two million rows
        // of big_select) stays there alone and moves to disk beside another.
        DuckEngine::set_process_defaults(m_dir.filePath(QStringLiteral("duckdb")), 128);
        QCOMPARE(engine_glbl().memory_limit_bytes(), qint64(128) << 20);
    }

    void small_frame_stays_in_memory() {
        const DataFrame df = frame_sql(big_select(1000));
        QVERIFY(!on_disk(df));
        QVERIFY(frame_files(folder()).isEmpty());
    }

    // A frame in memory holds no copy of its rows either: its cells come from blocks of the engine's table,
    // the first one fetched when the frame is made, the others on a read, and none of them survives its table.
    void memory_frame_reads_through_blocks() {
        constexpr qint64 rows = 100000;
        const DataFrame df = frame_sql(big_select(rows));
        QVERIFY(!on_disk(df));
        QVERIFY(df.row_ready(0));
        QVERIFY(df.row_ready(2047));
        QVERIFY(!df.row_ready(2048));
        QVERIFY(!df.row_ready(50000));
        QCOMPARE(df.null_count(1), qint64((rows + 6) / 7));
        QVERIFY(df.is_date_only(3));
        QCOMPARE(df.value_text(50000, 2), QStringLiteral("v0"));
        QCOMPARE(df.value_text(50002, 1), QStringLiteral("12500.5"));
        QVERIFY(df.is_null(49999, 1) == (49999 % 7 == 0));
        QVERIFY(df.row_ready(50000));
        QCOMPARE(df.block_range(50000), std::make_pair(qint64(49152), qint64(49152 + 2047)));
        // The table gone, a block never read cannot come from anywhere: the frame kept no copy.
        {
            ConnLease c = engine_glbl().connect();
            c.execute(SqlQuery{QStringLiteral("DROP TABLE ") + df.table_ref(), {}});
        }
        QCOMPARE(df.value_text(50000, 2), QStringLiteral("v0"));  // cached
        QVERIFY_THROWS_EXCEPTION(CoreError, df.value(90000, 0));
    }

    // A reader going through the rows in order gets the following blocks with the same query.
    void reading_in_order_reads_ahead() {
        const DataFrame df = frame_sql(big_select(200000));
        const qint64 b = 2048;
        QCOMPARE(df.value_text(b, 0), QString::number(b));
        QVERIFY(!df.row_ready(2 * b));
        QCOMPARE(df.value_text(2 * b, 0), QString::number(2 * b));  // the next block: a run from here
        QVERIFY(df.row_ready(17 * b));
        QVERIFY(!df.row_ready(18 * b));
        QCOMPARE(df.value_text(17 * b + 5, 0), QString::number(17 * b + 5));
        QStringList texts;
        for (qint64 r = 0; r < df.row_count(); r += 997) texts << df.value_text(r, 2);
        QCOMPARE(texts.size(), 201);
        QCOMPARE(texts.last(), QStringLiteral("v%1").arg((200 * 997) % 1000));
    }

    // Long texts count towards the switch although the columns' fixed widths alone stay under it.
    void long_texts_move_a_frame_to_disk_data() {
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("last");
        QTest::addColumn<qint64>("beside");  // rows of another frame held meanwhile
        QTest::newRow("every text long") << QStringLiteral("SELECT i AS n, repeat('x', 200) || i AS t FROM range(700000) r(i)")
                                         << QString(200, u'x') + QStringLiteral("699999") << qint64(0);
        QTest::newRow("long texts in the last row groups only")
            << QStringLiteral("SELECT i AS n, CASE WHEN i < 200000 THEN 'v' ELSE repeat('x', 600) || i END AS t FROM range(500000) r(i)")
            << QString(600, u'x') + QStringLiteral("499999") << qint64(0);
        // Its facts come from its one block, its long texts too; beside another frame, as a block larger than
        // the limit could not be read.
        QTest::newRow("a frame of one block") << QStringLiteral("SELECT i AS n, repeat('x', 40000) || i AS t FROM range(2000) r(i)")
                                              << QString(40000, u'x') + QStringLiteral("1999") << qint64(2000000);
    }

    void long_texts_move_a_frame_to_disk() {
        QFETCH(QString, select);
        QFETCH(QString, last);
        QFETCH(qint64, beside);
        const DataFrame other = beside > 0 ? frame_sql(big_select(beside)) : DataFrame();
        QVERIFY(beside == 0 || !on_disk(other));
        const DataFrame df = frame_sql(select);
        QVERIFY2(on_disk(df), qPrintable(df.table_ref()));
        QCOMPARE(df.value_text(df.row_count() - 1, 1), last);
    }

    // The switch follows what DuckDB holds at the time: a frame that fits within the limit stays in memory
    // (although a step's result beside it would not fit as well), the same frame goes to a file while another
    // one holds that memory, and stays in memory again once that one is gone.
    void switch_follows_memory_in_use() {
        constexpr qint64 rows = 2000000;
        DataFrame first = frame_sql(big_select(rows));
        QVERIFY2(!on_disk(first), qPrintable(first.table_ref()));
        {
            const DataFrame second = frame_sql(big_select(rows));
            QVERIFY2(on_disk(second), qPrintable(second.table_ref()));
            QCOMPARE(second.value_text(rows - 1, 0), QString::number(rows - 1));
            QCOMPARE(second.null_count(1), first.null_count(1));
        }
        first = DataFrame();
        const DataFrame third = frame_sql(big_select(rows));
        QVERIFY2(!on_disk(third), qPrintable(third.table_ref()));
        QCOMPARE(third.value_text(rows - 1, 2), QStringLiteral("v999"));
    }

    void large_frame_moves_to_disk_and_back() {
        {
            const DataFrame big = frame_sql(big_select(kRows));
            QVERIFY2(on_disk(big), qPrintable(big.table_ref()));
            QCOMPARE(frame_files(folder(), false).size(), 1);
            QCOMPARE(big.row_count(), kRows);
            QCOMPARE(big.dtype_name(3), QStringLiteral("datetime64[ns]"));
            QCOMPARE(vnt_test::dump(big.head(3)), QStringLiteral("n:int64 | f:float64 | t:object | d:datetime64[ns]\n"
                                                                 "0 | NA | v0 | 2000-01-01\n1 | 0.25 | v1 | 2000-01-02\n"
                                                                 "2 | 0.5 | v2 | 2000-01-03"));
            QCOMPARE(big.value_text(kRows - 1, 0), QString::number(kRows - 1));
            QCOMPARE(big.value_text(1234567, 2), QStringLiteral("v567"));
            // The file's table keeps the row order: rowid is the position.
            {
                ConnLease c = engine_glbl().connect();
                const auto rows = c.query_rows(SqlQuery{
                    QStringLiteral("SELECT count(*) FROM %1 WHERE n <> %2").arg(big.table_ref(), big.order_key()), {}});
                QCOMPARE(rows[0][0].as_int(), qint64(0));
            }
            // A sort of the disk frame is as large: on disk as well, sorted.
            const StepOutcome sorted = StepEngine::apply(
                big, Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"n"}}, {StepParam::ASCENDING_LIST, QVariantList{false}}}), {});
            QVERIFY2(sorted.op_result.success, qPrintable(sorted.op_result.msg.value_or(QString())));
            QVERIFY(on_disk(sorted.df));
            QCOMPARE(sorted.df.value_text(0, 0), QString::number(kRows - 1));
            QCOMPARE(sorted.df.value_text(kRows - 1, 3), QStringLiteral("2000-01-01"));
            // A filter that keeps a few rows comes back to memory with the same values.
            const StepOutcome few = StepEngine::apply(
                sorted.df, Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[n] < 3 or col[n] == 1999999")}}), {});
            QVERIFY2(few.op_result.success, qPrintable(few.op_result.msg.value_or(QString())));
            QVERIFY(!on_disk(few.df));
            QCOMPARE(vnt_test::dump(few.df), QStringLiteral("n:int64 | f:float64 | t:object | d:datetime64[ns]\n"
                                                            "1999999 | 499999.75 | v999 | 2005-06-22\n"
                                                            "2 | 0.5 | v2 | 2000-01-03\n1 | 0.25 | v1 | 2000-01-02\n"
                                                            "0 | NA | v0 | 2000-01-01"));
            QCOMPARE(frame_files(folder(), false).size(), 2);
        }
        // The frames went: their databases are detached and their files removed by the next statement's flush.
        frame_sql(QStringLiteral("SELECT 1 AS x"));
        QTRY_VERIFY_WITH_TIMEOUT(frame_files(folder()).isEmpty(), 30000);
        ConnLease c = engine_glbl().connect();
        QCOMPARE(c.query_rows(SqlQuery{QStringLiteral("SELECT count(*) FROM duckdb_databases() WHERE database_name LIKE 'd_f_%'"), {}})[0][0].as_int(),
                 qint64(0));
    }

    // A step over a frame in a file writes its result into a file from the start: the in-memory database never
    // holds it (there it spilled whole into the temporary folder and was then written once more), and no
    // staging file is left behind.
    void a_step_over_a_disk_frame_writes_into_a_file() {
        const DataFrame big = frame_sql(big_select(kRows));
        QVERIFY2(on_disk(big), qPrintable(big.table_ref()));
        MemoryTablesWatch watch;
        const qint64 before = watch.before;
        qint64& most = watch.most;
        qint64& polls = watch.polls;
        const StepContext& ctx = watch.ctx;
        const StepOutcome sorted = StepEngine::apply(
            big, Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"t"}}, {StepParam::ASCENDING_LIST, QVariantList{false}}}), ctx);
        QVERIFY2(sorted.op_result.success, qPrintable(sorted.op_result.msg.value_or(QString())));
        QVERIFY(polls > 0);
        QCOMPARE(most, before);
        QVERIFY2(on_disk(sorted.df), qPrintable(sorted.df.table_ref()));
        QCOMPARE(sorted.df.row_count(), kRows);
        QCOMPARE(frame_files(folder(), false).size(), 2);
        // Descending text, ties in the frame's order: v999 first (n = 999), v0 last (n = kRows - 1000).
        QCOMPARE(vnt_test::dump(sorted.df.head(2)), QStringLiteral("n:int64 | f:float64 | t:object | d:datetime64[ns]\n"
                                                                    "999 | 249.75 | v999 | 2002-09-26\n1999 | 499.75 | v999 | 2005-06-22"));
        QCOMPARE(sorted.df.value_text(kRows - 1, 0), QString::number(kRows - 1000));
        // In order across blocks and in the middle: text descending, then n ascending.
        for (const qint64 row : {qint64(2047), qint64(999999), qint64(1000000), kRows - 2}) {
            const QString a = sorted.df.value_text(row, 2), b = sorted.df.value_text(row + 1, 2);
            QVERIFY2(a > b || (a == b && sorted.df.value_text(row, 0).toLongLong() < sorted.df.value_text(row + 1, 0).toLongLong()),
                     qPrintable(QStringLiteral("row %1").arg(row)));
        }
        QCOMPARE(sorted.df.null_count(1), big.null_count(1));
    }

    // A step over a frame in memory whose result would not fit beside it writes that result into a file from the
    // start, never into the in-memory database first; a step whose result fits, over the same frame, stays in
    // memory.
    void a_step_whose_result_does_not_fit_writes_into_a_file() {
        constexpr qint64 rows = 2000000;
        const DataFrame big = frame_sql(big_select(rows));
        QVERIFY2(!on_disk(big), qPrintable(big.table_ref()));
        MemoryTablesWatch watch;
        const qint64 before = watch.before;
        qint64& most = watch.most;
        qint64& polls = watch.polls;
        const StepContext& ctx = watch.ctx;
        for (const Step& step : {Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"t"}}, {StepParam::ASCENDING_LIST, QVariantList{false}}}),
                                 Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("g")},
                                                              {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[n] * 2")}})}) {
            most = before;
            polls = 0;
            const StepOutcome out = StepEngine::apply(big, step, ctx);
            QVERIFY2(out.op_result.success, qPrintable(out.op_result.msg.value_or(QString())));
            QVERIFY(polls > 0);
            QCOMPARE(most, before);
            QVERIFY2(on_disk(out.df), qPrintable(out.df.table_ref()));
            QCOMPARE(out.df.row_count(), rows);
            QCOMPARE(out.df.null_count(1), big.null_count(1));
        }
        const StepOutcome few = StepEngine::apply(big, Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[n] < 1000")}}), {});
        QVERIFY2(few.op_result.success, qPrintable(few.op_result.msg.value_or(QString())));
        QCOMPARE(few.df.row_count(), 1000);
        QCOMPARE(few.df.value_text(999, 0), QStringLiteral("999"));
        QVERIFY(!on_disk(few.df));
    }

    // A user's column named rowid, which hides DuckDB's own, keeps its values and the rows their order
    // through a step written into a file.
    void a_rowid_column_through_a_step_into_a_file() {
        const DataFrame big = frame_sql(QStringLiteral("SELECT i * 3 AS rowid, %1 - i AS m, 'v' || (i % 1000) AS t, "
                                                       "DATE '2000-01-01' + CAST(i % 9000 AS INTEGER) AS d FROM range(%1) r(i)")
                                            .arg(kRows));
        QVERIFY2(on_disk(big), qPrintable(big.table_ref()));
        const StepOutcome sorted = StepEngine::apply(
            big, Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"m"}}, {StepParam::ASCENDING_LIST, QVariantList{true}}}), {});
        QVERIFY2(sorted.op_result.success, qPrintable(sorted.op_result.msg.value_or(QString())));
        QVERIFY(on_disk(sorted.df));
        QCOMPARE(sorted.df.columns(), big.columns());
        // m ascending is i descending: row r holds i = kRows - 1 - r.
        for (const qint64 row : {qint64(0), qint64(2047), qint64(2048), qint64(1234567), kRows - 1}) {
            const qint64 i = kRows - 1 - row;
            QCOMPARE(sorted.df.value_text(row, 0), QString::number(i * 3));
            QCOMPARE(sorted.df.value_text(row, 1), QString::number(kRows - i));
        }
        // A filter keeping few rows comes back to memory with the column as it was.
        const StepOutcome few = StepEngine::apply(
            sorted.df, Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[m] <= 2")}}), {});
        QVERIFY2(few.op_result.success, qPrintable(few.op_result.msg.value_or(QString())));
        QCOMPARE(few.df.row_count(), qint64(2));
        QCOMPARE(few.df.value_text(0, 0), QString::number((kRows - 1) * 3));
        QCOMPARE(few.df.value_text(1, 0), QString::number((kRows - 2) * 3));
    }
};

VNT_TEST_MAIN(TestCoreFrameDisk)
#include "test_core_frame_disk.moc"
