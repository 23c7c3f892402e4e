// Loads past the engine's disk switch: a load whose table will be past it is made in a database file of its
// own from the start (the engine here opens with a small memory limit). The frame is the one the in-memory
// road makes; a wrong guess of its size ends in the right place; an interrupted load leaves nothing behind.
#include "frame_disk_fixture.h"
#include "frame_dump.h"
#include "frame_sql.h"
#include "sampling_fixture.h"
#include "test_common.h"
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>

using namespace vantoracore;

namespace {

constexpr qint64 kRows = 4000000;

using vnt_test::big_select;
using vnt_test::frame_files;
using vnt_test::frame_sql;
using vnt_test::on_disk;

// Writes the rows of `select` into `path` in the file's format (by its suffix).
void write_file(const QString& select, const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    const QString options = suffix == QLatin1String("tsv")       ? QStringLiteral("FORMAT csv, HEADER, DELIMITER '\\t'")
                            : suffix == QLatin1String("json")    ? QStringLiteral("FORMAT json")
                            : suffix == QLatin1String("parquet") ? QStringLiteral("FORMAT parquet")
                                                                 : QStringLiteral("FORMAT csv, HEADER");
    ConnLease c = engine_glbl().connect();
    c.execute(SqlQuery{QStringLiteral("COPY (%1) TO %2 (%3)").arg(select, sql::literal(path), options), {}});
}

qint64 scalar(const QString& sql) {
    ConnLease c = engine_glbl().connect();
    return c.query_rows(SqlQuery{sql, {}})[0][0].as_int();
}

// Tables of the in-memory database's frames schema, and databases of frame files attached.
qint64 memory_tables() {
    return scalar(QStringLiteral("SELECT count(*) FROM duckdb_tables() WHERE database_name = current_database() AND schema_name = 'frames'"));
}
qint64 attached_frame_files() {
    return scalar(QStringLiteral("SELECT count(*) FROM duckdb_databases() WHERE database_name LIKE 'd_f_%'"));
}

// A worksheet load with every row, as the application makes it; `interrupted` is the job's cancel.
struct Loaded {
    OPResult result;
    DataFrame df;
    qint64 most_memory_tables = 0;  // the in-memory database's frame tables at their most while the load ran
    qint64 polls = 0;
};

Loaded load_all(const QString& path, const std::function<bool(qint64 poll)>& stop = {}) {
    Loaded out;
    out.most_memory_tables = memory_tables();
    WorksheetManager m({}, vnt_test::all_rows());
    std::atomic<qint64> polls{0}, most{out.most_memory_tables};
    LoadArgs args{std::make_shared<LocalFileConnConf>(path), std::nullopt, {}};
    args.interrupted = [&] {
        const qint64 n = ++polls;
        const qint64 now = memory_tables();
        for (qint64 was = most.load(); now > was && !most.compare_exchange_weak(was, now);) {
        }
        return stop && stop(n);
    };
    out.result = m.load(args);
    out.df = m.ws() ? m.ws()->df() : DataFrame();
    out.polls = polls.load();
    out.most_memory_tables = most.load();
    return out;
}

// Rows of `a` and `b` that differ, each frame's rows in its own order (its order key), over every column.
qint64 differing_rows(const DataFrame& a, const DataFrame& b) {
    QStringList cmp;
    for (const QString& c : a.columns()) cmp << QStringLiteral("x.%1 IS DISTINCT FROM y.%1").arg(sql::ident(c));
    const QString side = QStringLiteral("(SELECT *, row_number() OVER (ORDER BY %1) AS __pos FROM %2)");
    return scalar(QStringLiteral("SELECT count(*) FROM %1 x FULL JOIN %2 y ON x.__pos = y.__pos WHERE x.__pos IS NULL OR y.__pos IS NULL OR %3")
                      .arg(side.arg(a.order_key(), a.table_ref()), side.arg(b.order_key(), b.table_ref()), cmp.join(QStringLiteral(" OR "))));
}

// The frame's facts and dtypes, as text.
QString facts(const DataFrame& df) {
    QStringList out;
    const auto widened = df.widening();
    for (int c = 0; c < df.column_count(); ++c)
        out << QStringLiteral("%1:%2 nulls %3%4%5")
                   .arg(df.columns()[c], df.dtype_name(c))
                   .arg(df.null_count(c))
                   .arg(df.is_date_only(c) ? QStringLiteral(" date-only") : QString(),
                        widened.value(df.columns()[c]) ? QStringLiteral(" widened") : QString());
    return out.join(QStringLiteral("; "));
}

}  // namespace

class TestCoreLoadDisk : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.filePath(QStringLiteral("duckdb-frames")); }

    // Frames of earlier cases gone: their tables dropped and their files removed.
    void settle() {
        QTRY_VERIFY_WITH_TIMEOUT(([] {
                                     ConnLease c = engine_glbl().connect();
                                     engine_glbl().flush_drops(c);
                                 }(),
                                 frame_files(folder()).isEmpty()),
                                 30000);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Before the engine first opens: 128 MiB, so a table over about 128 MiB in DuckDB's memory (more than
        // three million rows of big_select) is past the switch. Two threads: DuckDB's
        // JSON reader takes 32 MiB of buffers a thread.
        core_conf_glbl().set_engine__threads(2);
        DuckEngine::set_process_defaults(m_dir.filePath(QStringLiteral("duckdb")), 128);
        QCOMPARE(engine_glbl().memory_limit_bytes(), qint64(128) << 20);
    }

    void cleanupTestCase() { core_conf_glbl().set_engine__threads(0); }
    // A load whose table will be past the switch goes into its file from the start: the in-memory database
    // never holds it, and the frame is the one the in-memory road makes (cells, dtypes, facts, order).
    void a_load_past_the_switch_goes_straight_into_a_file_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<qint64>("rows");
        QTest::newRow("CSV") << QStringLiteral("csv") << kRows;
        QTest::newRow("TSV") << QStringLiteral("tsv") << kRows;
        QTest::newRow("JSON") << QStringLiteral("json") << kRows;
        QTest::newRow("Parquet") << QStringLiteral("parquet") << kRows;
    }

    void a_load_past_the_switch_goes_straight_into_a_file() {
        settle();
        QFETCH(QString, suffix);
        QFETCH(qint64, rows);
        const QString select = big_select(rows) + QStringLiteral(" ORDER BY i");
        const QString path = m_dir.filePath(QStringLiteral("big.") + suffix);
        write_file(select, path);
        {
            const Loaded l = load_all(path);
            QVERIFY2(l.result.success, qPrintable(l.result.msg.value_or(QString()) + l.result.details.value_or(QString())));
            QVERIFY2(on_disk(l.df), qPrintable(l.df.table_ref()));
            QVERIFY(l.polls > 0);
            QCOMPARE(l.most_memory_tables, memory_tables());
            QCOMPARE(frame_files(folder(), false).size(), 1);
            QCOMPARE(l.df.row_count(), rows);
            // The in-memory road: the same rows made in memory, then moved into a file.
            const DataFrame expected = frame_sql(select);
            QVERIFY(on_disk(expected));
            QCOMPARE(l.df.columns(), expected.columns());
            QCOMPARE(facts(l.df), facts(expected));
            QCOMPARE(facts(l.df), QStringLiteral("n:int64 nulls 0; f:float64 nulls %1; t:object nulls 0; d:datetime64[ns] nulls 0 date-only")
                                      .arg((rows + 6) / 7));
            QCOMPARE(differing_rows(l.df, expected), qint64(0));
            QCOMPARE(vnt_test::dump(l.df.head(3)), vnt_test::dump(expected.head(3)));
            // Blocks across the frame, the last one too, in the file's order.
            for (const qint64 row : {qint64(2047), qint64(2048), rows / 2 + 3, rows - 1}) {
                QCOMPARE(l.df.value_text(row, 0), QString::number(row));
                QCOMPARE(l.df.value_text(row, 2), QStringLiteral("v%1").arg(row % 1000));
                QCOMPARE(l.df.is_null(row, 1), row % 7 == 0);
            }
            // A sort of it is made in a file as well.
            const StepOutcome sorted = StepEngine::apply(
                l.df, Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"n"}}, {StepParam::ASCENDING_LIST, QVariantList{false}}}), {});
            QVERIFY2(sorted.op_result.success, qPrintable(sorted.op_result.msg.value_or(QString())));
            QVERIFY(on_disk(sorted.df));
            QCOMPARE(sorted.df.value_text(0, 0), QString::number(rows - 1));
            QCOMPARE(sorted.df.value_text(rows - 1, 0), QStringLiteral("0"));
        }
        settle();
        QFile::remove(path);
    }

    // A table that DuckDB holds within the limit stays in memory, although a step's result beside it would not
    // fit as well: made there once, never in a file, and the frame the in-memory road makes.
    void a_load_within_the_limit_stays_in_memory_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("CSV") << QStringLiteral("csv");
        QTest::newRow("JSON") << QStringLiteral("json");
        QTest::newRow("Parquet") << QStringLiteral("parquet");
    }

    void a_load_within_the_limit_stays_in_memory() {
        settle();
        QFETCH(QString, suffix);
        // About 64 MiB in DuckDB's memory, half the limit (the switch kept twice that free before).
        constexpr qint64 rows = 1600000;
        const QString select = big_select(rows) + QStringLiteral(" ORDER BY i");
        const QString path = m_dir.filePath(QStringLiteral("within.") + suffix);
        write_file(select, path);
        {
            const qint64 before = memory_tables();
            const Loaded l = load_all(path);
            QVERIFY2(l.result.success, qPrintable(l.result.msg.value_or(QString()) + l.result.details.value_or(QString())));
            QVERIFY2(!on_disk(l.df), qPrintable(l.df.table_ref()));
            QCOMPARE(memory_tables(), before + 1);
            QCOMPARE(attached_frame_files(), qint64(0));
            QCOMPARE(frame_files(folder()), QStringList());
            QCOMPARE(l.df.row_count(), rows);
            const DataFrame expected = frame_sql(select);
            QCOMPARE(facts(l.df), QStringLiteral("n:int64 nulls 0; f:float64 nulls %1; t:object nulls 0; d:datetime64[ns] nulls 0 date-only")
                                      .arg((rows + 6) / 7));
            QCOMPARE(facts(l.df), facts(expected));
            QCOMPARE(differing_rows(l.df, expected), qint64(0));
            for (const qint64 row : {qint64(2047), qint64(2048), rows / 2 + 3, rows - 1}) {
                QCOMPARE(l.df.value_text(row, 0), QString::number(row));
                QCOMPARE(l.df.value_text(row, 2), QStringLiteral("v%1").arg(row % 1000));
                QCOMPARE(l.df.is_null(row, 1), row % 7 == 0);
            }
        }
        settle();
        QFile::remove(path);
    }

    // The size a load's file suggests is a guess: a table that is smaller in memory than its file suggested
    // comes to memory, a larger one goes to a file, and a frame of long texts stays in its file (its texts
    // are counted there, rather than it coming to memory and going back).
    void a_wrong_estimate_ends_in_the_right_place_data() {
        QTest::addColumn<QString>("select");
        QTest::addColumn<bool>("disk");
        QTest::addColumn<QString>("last");
        // About 17 bytes a row in the file, 11 in DuckDB's memory.
        QTest::newRow("guessed large, small in memory")
            << QStringLiteral("SELECT DATE '2000-01-01' + CAST(i % 9000 AS INTEGER) AS d, i % 3 = 0 AS b FROM range(9000000) r(i)")
            << false << QStringLiteral("2024-08-21 | False");
        // About 8 bytes a row in the file, 42 in DuckDB's memory.
        QTest::newRow("guessed small, large in memory")
            << QStringLiteral("SELECT i % 10 AS a, (i + 1) % 10 AS b, (i + 2) % 10 AS c, (i + 3) % 10 AS e FROM range(4000000) r(i)")
            << true << QStringLiteral("9 | 0 | 1 | 2");
        // 1 500 000 texts of 100 bytes: little in string headers, much beside them.
        QTest::newRow("long texts") << QStringLiteral("SELECT i AS n, repeat('x', 94) || lpad(CAST(i AS VARCHAR), 7, '0') AS t FROM range(1500000) r(i)")
                                    << true << QStringLiteral("1499999 | ") + QString(94, u'x') + QStringLiteral("1499999");
    }

    void a_wrong_estimate_ends_in_the_right_place() {
        settle();
        QFETCH(QString, select);
        QFETCH(bool, disk);
        QFETCH(QString, last);
        const QString path = m_dir.filePath(QStringLiteral("guess.csv"));
        write_file(select, path);
        {
            const qint64 before = memory_tables();
            const Loaded l = load_all(path);
            QVERIFY2(l.result.success, qPrintable(l.result.msg.value_or(QString()) + l.result.details.value_or(QString())));
            QCOMPARE(on_disk(l.df), disk);
            QCOMPARE(frame_files(folder(), false).size(), disk ? 1 : 0);
            QCOMPARE(attached_frame_files(), disk ? qint64(1) : qint64(0));
            QCOMPARE(memory_tables(), before + (disk ? 0 : 1));
            const DataFrame expected = frame_sql(select);
            QCOMPARE(facts(l.df), facts(expected));
            QCOMPARE(differing_rows(l.df, expected), qint64(0));
            QStringList cells;
            for (int c = 0; c < l.df.column_count(); ++c) cells << l.df.value_text(l.df.row_count() - 1, c);
            QCOMPARE(cells.join(QStringLiteral(" | ")), last);
            if (QTest::currentDataTag() == QLatin1String("long texts")) QCOMPARE(l.most_memory_tables, before);
        }
        settle();
        QFile::remove(path);
    }

    // A text file whose size alone suggests a table within the limit, but whose rows (counted from its head) at
    // the width of its sample's types would not fit, is loaded into its file from the start: no in-memory table
    // is ever made for it. The same rows, fewer of them, stay in memory.
    void a_load_counted_by_its_row_width_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<bool>("disk");
        // Four one-digit columns: 8 bytes a row in CSV, 26 in JSON, 33 counted in DuckDB's memory.
        QTest::newRow("CSV past the switch") << QStringLiteral("csv") << qint64(4000000) << true;
        QTest::newRow("JSON past the switch") << QStringLiteral("json") << qint64(4000000) << true;
        QTest::newRow("CSV within the limit") << QStringLiteral("csv") << qint64(1000000) << false;
        QTest::newRow("JSON within the limit") << QStringLiteral("json") << qint64(1000000) << false;
    }

    void a_load_counted_by_its_row_width() {
        settle();
        QFETCH(QString, suffix);
        QFETCH(qint64, rows);
        QFETCH(bool, disk);
        const QString select =
            QStringLiteral("SELECT i % 10 AS a, (i + 1) % 10 AS b, (i + 2) % 10 AS c, (i + 3) % 10 AS e FROM range(%1) r(i) ORDER BY i").arg(rows);
        const QString path = m_dir.filePath(QStringLiteral("narrow.") + suffix);
        write_file(select, path);
        {
            const qint64 before = memory_tables();
            const Loaded l = load_all(path);
            QVERIFY2(l.result.success, qPrintable(l.result.msg.value_or(QString()) + l.result.details.value_or(QString())));
            QVERIFY(l.polls > 0);
            QCOMPARE(on_disk(l.df), disk);
            QCOMPARE(l.most_memory_tables, disk ? before : before + 1);
            QCOMPARE(memory_tables(), before + (disk ? 0 : 1));
            QCOMPARE(frame_files(folder(), false).size(), disk ? 1 : 0);
            QCOMPARE(l.df.row_count(), rows);
            const DataFrame expected = frame_sql(select);
            QCOMPARE(facts(l.df), facts(expected));
            QCOMPARE(differing_rows(l.df, expected), qint64(0));
            QStringList last;
            for (int c = 0; c < l.df.column_count(); ++c) last << l.df.value_text(rows - 1, c);
            QCOMPARE(last.join(QLatin1Char(' ')), QStringLiteral("9 0 1 2"));
        }
        settle();
        QFile::remove(path);
    }

    // A load into a file that is interrupted, while its table is made or after (a type change in the file),
    // leaves no frame, no table and no file behind.
    void an_interrupted_load_into_a_file_leaves_nothing_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("select");
        QTest::addColumn<bool>("after_create");
        QTest::newRow("CSV, while made") << QStringLiteral("stop.csv") << big_select(kRows) << false;
        QTest::newRow("JSON, while made") << QStringLiteral("stop.json") << big_select(kRows) << false;
        // Stopped once the table is in its file (its decimal's digits counted, the frame made).
        QTest::newRow("Parquet, once made")
            << QStringLiteral("stop.parquet") << QStringLiteral("SELECT i AS n, CAST(i / 8 AS DECIMAL(18, 3)) AS m, 'v' || (i % 1000) AS t FROM range(%1) r(i)").arg(kRows)
            << true;
    }

    void an_interrupted_load_into_a_file_leaves_nothing() {
        settle();
        QFETCH(QString, file);
        QFETCH(QString, select);
        QFETCH(bool, after_create);
        const QString path = m_dir.filePath(file);
        write_file(select, path);
        const qint64 before = memory_tables();
        std::atomic<bool> seen_file{false}, stopped{false};
        const Loaded l = load_all(path, [&](qint64) {
            // The table in its file: made, when the table is listed in a frame file's database.
            const bool in_file = scalar(QStringLiteral("SELECT count(*) FROM duckdb_tables() WHERE database_name LIKE 'd_f_%'")) > 0;
            if (attached_frame_files() > 0) seen_file = true;
            if (after_create ? in_file : seen_file.load()) stopped = true;
            return stopped.load();
        });
        QVERIFY(seen_file);
        QVERIFY(stopped);
        QVERIFY(!l.result.success);
        QVERIFY(!l.df.is_valid());
        QCOMPARE(memory_tables(), before);
        QCOMPARE(attached_frame_files(), qint64(0));
        QCOMPARE(frame_files(folder()), QStringList());
        QFile::remove(path);
    }

    // A user's column named rowid, which hides DuckDB's own, in a load made in its file: its values and the
    // rows' order stay, and the frame sorts.
    void a_rowid_column_in_a_load_into_a_file_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("CSV") << QStringLiteral("csv");
        QTest::newRow("Parquet") << QStringLiteral("parquet");
    }

    void a_rowid_column_in_a_load_into_a_file() {
        settle();
        QFETCH(QString, suffix);
        const QString select = QStringLiteral("SELECT i * 3 AS rowid, %1 - i AS m, 'v' || (i % 1000) AS t, "
                                              "DATE '2000-01-01' + CAST(i % 9000 AS INTEGER) AS d FROM range(%1) r(i) ORDER BY i")
                                   .arg(kRows);
        const QString path = m_dir.filePath(QStringLiteral("rowid.") + suffix);
        write_file(select, path);
        {
            const Loaded l = load_all(path);
            QVERIFY2(l.result.success, qPrintable(l.result.msg.value_or(QString()) + l.result.details.value_or(QString())));
            QVERIFY2(on_disk(l.df), qPrintable(l.df.table_ref()));
            QCOMPARE(l.most_memory_tables, memory_tables());
            QCOMPARE(l.df.columns(), (QStringList{"rowid", "m", "t", "d"}));
            const DataFrame expected = frame_sql(select);
            QCOMPARE(facts(l.df), facts(expected));
            QCOMPARE(differing_rows(l.df, expected), qint64(0));
            for (const qint64 row : {qint64(0), qint64(2048), qint64(1234567), kRows - 1}) {
                QCOMPARE(l.df.value_text(row, 0), QString::number(row * 3));
                QCOMPARE(l.df.value_text(row, 1), QString::number(kRows - row));
            }
            const StepOutcome sorted = StepEngine::apply(
                l.df, Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"m"}}, {StepParam::ASCENDING_LIST, QVariantList{true}}}), {});
            QVERIFY2(sorted.op_result.success, qPrintable(sorted.op_result.msg.value_or(QString())));
            QCOMPARE(sorted.df.value_text(0, 0), QString::number((kRows - 1) * 3));
            QCOMPARE(sorted.df.value_text(kRows - 1, 0), QStringLiteral("0"));
        }
        settle();
        QFile::remove(path);
    }
};

VNT_TEST_MAIN(TestCoreLoadDisk)
#include "test_core_load_disk.moc"
