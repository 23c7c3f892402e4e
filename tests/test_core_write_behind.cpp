// A frame whose table is written behind it (a filter's, a formula's or a fill's result, published once its row
// count, facts and first block are read from the query): it equals the frame the plain CREATE makes, cell for
// cell and fact for fact; its blocks are read from the input's rows while the table is written, reads that need
// the table by row position wait for the write while later steps and exports read the result through the input,
// a failed write is the next read's error, and a cancelled step or a dropped frame leaves no table behind.
#include "step_cases.h"
#include "test_common.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>

using namespace vantoracore;

Q_DECLARE_METATYPE(vantoracore::Step)

namespace {

// Rows over several of DuckDB's row groups (122 880 rows each).
constexpr qint64 kRows = 300000;

// n: the row; f: float with nulls (n % 5 = 0); t: timestamps at midnight on even rows only; d: dates with nulls
// (n % 7 = 0); s: short texts; k: int with nulls (widened); b: bool.
DataFrame input_frame() {
    ConnLease c = engine_glbl().connect();
    MaterializeOptions o;
    o.detect_widening = true;
    o.nan_to_null = true;
    return engine_glbl().materialize(
        c,
        SqlQuery{QStringLiteral("SELECT i AS n, CASE WHEN i % 5 = 0 THEN NULL ELSE i / 2 END AS f, "
                                "TIMESTAMP '2001-02-03' + to_hours(CAST(i % 2 * 6 AS INTEGER)) AS t, "
                                "CASE WHEN i % 7 = 0 THEN NULL ELSE DATE '2000-01-01' + CAST(i % 70 AS INTEGER) END AS d, "
                                "'s' || (i % 9) AS s, CASE WHEN i % 3 = 0 THEN NULL ELSE i % 4 END AS k, i % 2 = 0 AS b "
                                "FROM range(%1) r(i)")
                     .arg(kRows),
                 {}},
        o);
}

Value scalar(const QString& sql, const std::vector<Value>& params = {}) {
    ConnLease c = engine_glbl().connect();
    return c.query_rows(SqlQuery{sql, params})[0][0];
}

bool table_exists(const QString& table) {
    // A statement that makes a frame runs the queued drops first.
    {
        ConnLease c = engine_glbl().connect();
        (void)engine_glbl().materialize(c, SqlQuery{QStringLiteral("SELECT 1 AS x"), {}});
    }
    return scalar(QStringLiteral("SELECT count(*) FROM duckdb_tables() WHERE schema_name = 'frames' AND table_name = ?"),
                  {Value::from_text(table)})
               .as_int() > 0;
}

// The frame tables there are, besides the one this makes to run the queued drops.
QStringList frame_tables() {
    ConnLease c = engine_glbl().connect();
    const DataFrame flush = engine_glbl().materialize(c, SqlQuery{QStringLiteral("SELECT 1 AS x"), {}});
    QStringList out;
    for (const auto& row : c.query_rows(SqlQuery{QStringLiteral("SELECT table_name FROM duckdb_tables() WHERE schema_name = 'frames' "
                                                                "AND table_name <> ? ORDER BY 1"),
                                                 {Value::from_text(flush.table_name())}}))
        out << row[0].as_text();
    return out;
}

// Where two frames differ: columns, row counts, facts, the cells of the first blocks and the tables' rows.
QString differences(const DataFrame& a, const DataFrame& b) {
    QStringList out;
    if (a.columns() != b.columns()) return QStringLiteral("columns %1 against %2").arg(a.columns().join(','), b.columns().join(','));
    if (a.row_count() != b.row_count()) return QStringLiteral("%1 rows against %2").arg(a.row_count()).arg(b.row_count());
    for (int c = 0; c < a.column_count(); ++c) {
        const QString name = a.columns()[c];
        if (a.dtype_name(c) != b.dtype_name(c)) out << QStringLiteral("%1: dtype %2 against %3").arg(name, a.dtype_name(c), b.dtype_name(c));
        if (a.null_count(c) != b.null_count(c)) out << QStringLiteral("%1: %2 nulls against %3").arg(name).arg(a.null_count(c)).arg(b.null_count(c));
        if (a.is_date_only(c) != b.is_date_only(c)) out << QStringLiteral("%1: date-only %2 against %3").arg(name).arg(a.is_date_only(c)).arg(b.is_date_only(c));
        if (a.is_widened(c) != b.is_widened(c)) out << QStringLiteral("%1: widened %2 against %3").arg(name).arg(a.is_widened(c)).arg(b.is_widened(c));
    }
    // The first block (read from the query where the table is written behind) and the next, cell by cell.
    for (qint64 r = 0; r < std::min<qint64>(a.row_count(), 2 * 2048 + 7) && out.size() < 10; ++r)
        for (int c = 0; c < a.column_count(); ++c)
            if (a.value_text(r, c) != b.value_text(r, c))
                out << QStringLiteral("row %1 %2: '%3' against '%4'").arg(r).arg(a.columns()[c], a.value_text(r, c), b.value_text(r, c));
    // Every row of the tables, in order.
    const qint64 differing =
        scalar(QStringLiteral("SELECT count(*) FROM (SELECT rowid AS __r, * FROM %1) x FULL JOIN (SELECT rowid AS __r, * FROM %2) y "
                              "ON x.__r = y.__r WHERE x IS DISTINCT FROM y")
                   .arg(a.table_ref(), b.table_ref()))
            .as_int();
    if (differing) out << QStringLiteral("%1 rows of the tables differ").arg(differing);
    return out.join(QStringLiteral("; "));
}

// Holds the writes behind frames until released, counting them.
struct Hold {
    std::atomic<int> entered{0};
    std::mutex mutex;
    QStringList tables;
    std::promise<void> release_p;
    std::shared_future<void> release = release_p.get_future().share();
    bool released = false;
    void open() {
        if (!released) release_p.set_value();
        released = true;
    }
    QString last_table() {
        std::lock_guard<std::mutex> lock(mutex);
        return tables.value(tables.size() - 1);
    }
};

std::shared_ptr<Hold> hold_writes(bool block) {
    auto h = std::make_shared<Hold>();
    if (!block) h->open();
    testing::set_write_behind_hook([h](const QString& table) {
        {
            std::lock_guard<std::mutex> lock(h->mutex);
            h->tables << table;
        }
        ++h->entered;
        h->release.wait();
    });
    return h;
}

Step filter_step(const QString& expression) { return Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, expression}}); }

}  // namespace

class TestCoreWriteBehind : public QObject {
    Q_OBJECT
    DataFrame m_in;
    std::shared_ptr<Hold> m_hold;

private Q_SLOTS:
    void initTestCase() {
        m_in = input_frame();
        QCOMPARE(m_in.row_count(), kRows);
        QVERIFY(m_in.is_widened(5));
        QVERIFY(!m_in.is_date_only(2));
    }

    void cleanup() {
        if (m_hold) m_hold->open();
        m_hold.reset();
        testing::set_write_behind_hook({});
    }

    // The same query made both ways. `behind`: whether it qualifies for the write behind its frame.
    void same_frame_as_the_plain_create_data() {
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("order_by");
        QTest::addColumn<bool>("same_rows");
        QTest::addColumn<QStringList>("changed");
        QTest::addColumn<bool>("behind");
        const QString all = QStringLiteral("SELECT n, f, t, d, s, k, b FROM %1 ");
        QTest::newRow("filter keeping nulls") << all + "WHERE n % 5 = 0" << QString() << false << QStringList() << true;
        QTest::newRow("filter keeping no nulls") << all + "WHERE n % 5 = 1 AND n % 3 <> 0 AND n % 7 <> 0" << QString() << false << QStringList() << true;
        QTest::newRow("filter keeping midnights only") << all + "WHERE n % 2 = 0" << QString() << false << QStringList() << true;
        QTest::newRow("filter keeping nothing") << all + "WHERE n < 0" << QString() << false << QStringList() << true;
        QTest::newRow("filter keeping one row") << all + "WHERE n = 4242" << QString() << false << QStringList() << true;
        QTest::newRow("filter keeping one block") << all + "WHERE n < 2048" << QString() << false << QStringList() << true;
        QTest::newRow("filter keeping a block and a row") << all + "WHERE n <= 2048" << QString() << false << QStringList() << true;
        QTest::newRow("filter of late rows") << all + "WHERE n > 290000 OR n % 1000 = 3" << QString() << false << QStringList() << true;
        QTest::newRow("new float column") << "SELECT n, f, t, d, s, k, b, f * 2 + 1 AS g FROM %1" << QString() << true << QStringList{"g"} << true;
        QTest::newRow("new int column with nulls") << "SELECT n, f, t, d, s, k, b, k * 2 AS k2 FROM %1" << QString() << true << QStringList{"k2"} << true;
        QTest::newRow("new int column without nulls") << "SELECT n, f, t, d, s, k, b, coalesce(k, 0) AS k2 FROM %1" << QString() << true << QStringList{"k2"} << true;
        QTest::newRow("new timestamps at midnight") << "SELECT n, f, t, d, s, k, b, CAST(d AS TIMESTAMP) AS dt FROM %1" << QString() << true << QStringList{"dt"} << true;
        QTest::newRow("a column replaced") << "SELECT n, coalesce(f, 0) AS f, t, d, s, k, b FROM %1" << QString() << true << QStringList{"F"} << true;
        QTest::newRow("fill by the average") << "SELECT n, coalesce(f, (SELECT avg(f) FROM %1)) AS f, t, d, s, k, b FROM %1" << QString() << true << QStringList{"f"} << true;
        QTest::newRow("missing rows deleted") << all + "WHERE k IS NOT NULL" << QString() << false << QStringList() << true;
        // New texts may be long: the plain road counts them.
        QTest::newRow("new text column") << "SELECT n, f, t, d, s, k, b, s || 'x' AS s2 FROM %1" << QString() << true << QStringList{"s2"} << false;
        QTest::newRow("ordered") << all << QStringLiteral("n DESC") << false << QStringList() << false;
    }

    void same_frame_as_the_plain_create() {
        QFETCH(QString, select);
        QFETCH(QString, order_by);
        QFETCH(bool, same_rows);
        QFETCH(QStringList, changed);
        QFETCH(bool, behind);
        m_hold = hold_writes(false);
        const QString text = select.arg(m_in.table_ref());
        ConnLease c = engine_glbl().connect();
        MaterializeOptions plain;
        plain.detect_widening = true;
        plain.order_by = order_by;
        plain.widened = m_in.widening();
        for (const QString& ch : changed)
            for (const QString& col : m_in.columns())
                if (col.compare(ch, Qt::CaseInsensitive) == 0) plain.widened.remove(col);
        MaterializeOptions written = plain;
        written.behind_input = m_in;
        written.behind_same_rows = same_rows;
        written.behind_changed = changed;
        const DataFrame a = engine_glbl().materialize(c, SqlQuery{text, {}}, written);
        // The writer's thread may reach the hook after the frame is published.
        if (behind) QTRY_VERIFY_WITH_TIMEOUT(m_hold->entered.load() > 0, 30000);
        else QCOMPARE(m_hold->entered.load(), 0);
        const DataFrame b = engine_glbl().materialize(c, SqlQuery{text, {}}, plain);
        const QString diff = differences(a, b);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // The steps that read their input row by row go this way, and their results hold what the step gives.
    void steps_write_behind_their_frames_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("reference");
        QTest::newRow("filter") << 0 << QStringLiteral("SELECT n, f, t, d, s, k, b FROM %1 WHERE f > 100 AND b");
        QTest::newRow("formula") << 1 << QStringLiteral("SELECT n, f, t, d, s, k, b, f * 2 + 1 AS g FROM %1");
        QTest::newRow("fill") << 2 << QStringLiteral("SELECT n, f, t, d, s, coalesce(k, 7) AS k, b FROM %1");
        QTest::newRow("delete missing") << 3 << QStringLiteral("SELECT n, f, t, d, s, k, b FROM %1 WHERE k IS NOT NULL");
    }

    void steps_write_behind_their_frames() {
        QFETCH(int, which);
        QFETCH(QString, reference);
        const Step steps[] = {
            filter_step(QStringLiteral("col[f] > 100 and col[b] == True")),
            Step(StepType::RUN_FORMULA,
                 {{StepParam::NEW_COLUMN_NAME, QStringLiteral("g")}, {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[f] * 2 + 1")}}),
            Step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, QStringLiteral("custom")},
                                            {StepParam::COLUMN_LIST, QStringList{"k"}},
                                            {StepParam::HANDLE_MISSING_CUSTOM_VALUE, 7}}),
            Step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, QStringLiteral("delete")},
                                            {StepParam::COLUMN_LIST, QStringList{"k"}},
                                            {StepParam::HANDLE_MISSING_CUSTOM_VALUE, QVariant()}}),
        };
        const Step& step = steps[which];
        m_hold = hold_writes(false);
        const StepOutcome o = StepEngine::apply(m_in, step, {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        // The write starts as the frame is published: its thread may reach the hook after.
        QTRY_COMPARE_WITH_TIMEOUT(m_hold->entered.load(), 1, 30000);
        // Cells against the same rows made by a plain CREATE (dtypes and widening are the step's own).
        ConnLease c = engine_glbl().connect();
        const DataFrame ref = engine_glbl().materialize(c, SqlQuery{reference.arg(m_in.table_ref()), {}});
        QCOMPARE(o.df.row_count(), ref.row_count());
        for (const qint64 r : {qint64(0), qint64(1), qint64(2047), qint64(2048), o.df.row_count() / 2, o.df.row_count() - 1})
            for (int col = 0; col < ref.column_count(); ++col) QCOMPARE(o.df.value(r, col).text(), ref.value(r, col).text());
        for (int col = 0; col < ref.column_count(); ++col) {
            const QString id = sql::ident(ref.columns()[col]);
            QCOMPARE(o.df.null_count(col), scalar(QStringLiteral("SELECT count(*) - count(%1) FROM %2").arg(id, ref.table_ref())).as_int());
        }
    }

    // A column a step computes anew is counted in its written table, not from the query first (the formula made
    // once); asked before the table is written (the frame itself, a later step carrying its facts) it is counted
    // through the input, and either way it is the plain CREATE's count. Integer results whose widening depends on
    // it are counted before the frame is shown.
    void new_columns_counted_in_their_table_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("widened");
        QTest::newRow("float with nulls") << QStringLiteral("col[f] * 2 + 1") << QStringLiteral("f * 2 + 1") << false;
        QTest::newRow("float without nulls") << QStringLiteral("col[n] * 0.5") << QStringLiteral("n * 0.5") << false;
        QTest::newRow("z-score with nulls") << QStringLiteral("ZSCORE(col[k])") << QStringLiteral("CAST(k AS DOUBLE)") << false;
        QTest::newRow("int with nulls") << QStringLiteral("col[k] * 2") << QStringLiteral("k * 2") << true;
        QTest::newRow("int without nulls") << QStringLiteral("col[n] + 1") << QStringLiteral("n + 1") << false;
    }

    void new_columns_counted_in_their_table() {
        QFETCH(QString, formula);
        QFETCH(QString, sql);
        QFETCH(bool, widened);
        const qint64 nulls = scalar(QStringLiteral("SELECT count(*) - count(%1) FROM %2").arg(sql, m_in.table_ref())).as_int();
        const Step step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("g")}, {StepParam::FORMULA_EXPRESSION, formula}});
        const Step sort(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"n"}}, {StepParam::ASCENDING_LIST, QVariantList{false}}});
        const int g = m_in.column_count();
        {
            m_hold = hold_writes(true);
            const StepOutcome o = StepEngine::apply(m_in, step, {});
            QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
            QCOMPARE(o.df.is_widened(g), widened);
            const StepOutcome later = StepEngine::apply(o.df, sort, {});
            QVERIFY2(later.op_result.success, qPrintable(later.op_result.msg.value_or(QString())));
            QCOMPARE(later.df.null_count(g), nulls);
            QCOMPARE(o.df.null_count(g), nulls);
            QVERIFY(o.df.reading().through);  // all of it while the write was held
            m_hold->open();
            QCOMPARE(o.df.null_count(g), nulls);
        }
        cleanup();
        // Asked once the table is written: its own count.
        const StepOutcome o = StepEngine::apply(m_in, step, {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        (void)o.df.table_ref();
        QCOMPARE(o.df.null_count(g), nulls);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) - count(g) FROM %1").arg(o.df.table_ref())).as_int(), nulls);
    }

    // A new column's count after a failed write is that write's error.
    void a_failed_write_is_the_new_columns_counts_error() {
        m_hold = hold_writes(true);
        const std::shared_ptr<Hold> hold = m_hold;
        testing::set_write_behind_hook([hold](const QString&) {
            ++hold->entered;
            hold->release.wait();
            throw CoreError(ErrorKind::ValueError, QStringLiteral("The query failed."), QStringLiteral("Out of Memory Error: could not allocate"));
        });
        const StepOutcome o = StepEngine::apply(
            m_in, Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("g")}, {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[f] * 2")}}),
            {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        m_hold->open();
        QVERIFY_THROWS_EXCEPTION(CoreError, (void)o.df.table_ref());
        QCOMPARE(o.df.null_count(1), m_in.null_count(1));  // a kept column's count is the input's
        try {
            (void)o.df.null_count(m_in.column_count());
            QFAIL("the count of a column never written succeeded");
        } catch (const CoreError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("could not be stored")), qPrintable(e.message()));
        }
    }

    // While the write is held, every row of the result is read from the input (a jump to the middle, the last row,
    // then in order through the read-ahead), cell for cell as the plain CREATE makes them.
    void blocks_read_before_the_table_is_written_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("reference");
        const QString all = QStringLiteral("SELECT n, f, t, d, s, k, b FROM %1 ");
        QTest::newRow("every third row") << filter_step(QStringLiteral("col[n] % 3 == 1")) << all + "WHERE n % 3 = 1";
        QTest::newRow("late rows and a sparse few") << filter_step(QStringLiteral("col[n] > 290000 or col[n] % 1000 == 3"))
                                                    << all + "WHERE n > 290000 OR n % 1000 = 3";
        QTest::newRow("a block and a row") << filter_step(QStringLiteral("col[n] <= 2048")) << all + "WHERE n <= 2048";
        QTest::newRow("one row") << filter_step(QStringLiteral("col[n] == 250000")) << all + "WHERE n = 250000";
        QTest::newRow("bound values") << filter_step(QStringLiteral("col[f] > 100 and col[s] != 's3' and col[b] == True"))
                                      << all + "WHERE f > 100 AND s <> 's3' AND b";
        QTest::newRow("formula") << Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("g")},
                                                                 {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[f] * 2 + 1")}})
                                 << QStringLiteral("SELECT n, f, t, d, s, k, b, f * 2 + 1 AS g FROM %1");
        QTest::newRow("fill by a value") << Step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, QStringLiteral("custom")},
                                                                            {StepParam::COLUMN_LIST, QStringList{"k"}},
                                                                            {StepParam::HANDLE_MISSING_CUSTOM_VALUE, 7}})
                                         << QStringLiteral("SELECT n, f, t, d, s, coalesce(k, 7) AS k, b FROM %1");
        QTest::newRow("fill by the average") << Step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, QStringLiteral("average")},
                                                                                {StepParam::COLUMN_LIST, QStringList{"f"}}})
                                             << QStringLiteral("SELECT n, coalesce(f, (SELECT avg(f) FROM %1)) AS f, t, d, s, k, b FROM %1");
        QTest::newRow("delete missing") << Step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, QStringLiteral("delete")},
                                                                           {StepParam::COLUMN_LIST, QStringList{"k", "d"}},
                                                                           {StepParam::HANDLE_MISSING_CUSTOM_VALUE, QVariant()}})
                                        << all + "WHERE k IS NOT NULL AND d IS NOT NULL";
    }

    void blocks_read_before_the_table_is_written() {
        QFETCH(Step, step);
        QFETCH(QString, reference);
        ConnLease c = engine_glbl().connect();
        const DataFrame ref = engine_glbl().materialize(c, SqlQuery{reference.arg(m_in.table_ref()), {}});
        m_hold = hold_writes(true);
        const StepOutcome o = StepEngine::apply(m_in, step, {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        QTRY_COMPARE_WITH_TIMEOUT(m_hold->entered.load(), 1, 30000);
        const DataFrame& df = o.df;
        QCOMPARE(df.row_count(), ref.row_count());
        QCOMPARE(df.columns(), ref.columns());
        const auto same_row = [&](qint64 r) {
            for (int col = 0; col < ref.column_count(); ++col)
                // Values, not texts: the reference is not widened.
                if (df.value(r, col).text() != ref.value(r, col).text())
                    return QStringLiteral("row %1 %2: '%3' against '%4'").arg(r).arg(ref.columns()[col], df.value(r, col).text(), ref.value(r, col).text());
            return QString();
        };
        QString diff;
        for (const qint64 r : {df.row_count() / 2, df.row_count() - 1, df.row_count() / 3})
            if (r >= 0 && diff.isEmpty()) diff = same_row(r);
        for (qint64 r = 0; r < df.row_count() && diff.isEmpty(); ++r) diff = same_row(r);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        // All of it read while the write was still held; then the table holds the same rows.
        QCOMPARE(m_hold->entered.load(), 1);
        m_hold->open();
        const qint64 differing =
            scalar(QStringLiteral("SELECT count(*) FROM (SELECT rowid AS __r, * FROM %1) x FULL JOIN (SELECT rowid AS __r, * FROM %2) y "
                                  "ON x.__r = y.__r WHERE x IS DISTINCT FROM y")
                       .arg(df.table_ref(), ref.table_ref()))
                .as_int();
        QCOMPARE(differing, 0);
    }

    // Every step kind over results whose rows were read before their tables were written gives what it gives over
    // results read from their tables: two worksheets run the same list, one reading each result and running the
    // next step while the result's write is still held, the other once each table is written.
    void every_kind_over_results_read_before_their_tables() {
        QTemporaryDir dir;
        const QString right = vnt_test::cases::write_file(dir.path() + QStringLiteral("/right.csv"), vnt_test::cases::mixed_right_csv());
        // The mixed rows again and again, over more than one block, ids counting up.
        const QList<QByteArray> lines = vnt_test::cases::mixed_csv().split('\n');
        QByteArray big = lines[0] + '\n';
        for (int i = 0; i < 6000; ++i) {
            const QByteArray row = lines[1 + i % 6];
            big += QByteArray::number(i + 1) + row.mid(row.indexOf(',')) + '\n';
        }
        const QString csv = vnt_test::cases::write_file(dir.path() + QStringLiteral("/mixed.csv"), big);
        QVERIFY(!csv.isEmpty() && !right.isEmpty());
        std::vector<Step> steps = vnt_test::cases::mixed_step_list(right);
        steps.front() = filter_step(QStringLiteral("col[id] % 4 != 0"));  // the list's own filter keeps one block
        SamplingSettings every;
        every.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager early(CloudNodePtr{}, every), late(CloudNodePtr{}, every);
        QVERIFY(early.load(LoadArgs{std::make_shared<LocalFileConnConf>(csv), std::nullopt}).success);
        QVERIFY(late.load(LoadArgs{std::make_shared<LocalFileConnConf>(csv), std::nullopt}).success);
        const auto dump = [](const DataFrame& df) {
            QStringList out{df.columns().join(u'|')};
            for (qint64 r = 0; r < df.row_count(); ++r) {
                QStringList cells;
                for (int c = 0; c < df.column_count(); ++c) cells << df.value_text(r, c);
                out << cells.join(u'|');
            }
            return out;
        };
        int through = 0;
        std::shared_ptr<Hold> previous;
        std::vector<std::shared_ptr<Hold>> holds;
        for (const Step& s : steps) {
            const QString kind = step_type_name(s.step_type);
            testing::set_write_behind_hook({});
            const auto lr = late.run_step_list(RunArgs{{s}, false, false});
            QVERIFY2(lr.at(0).success, qPrintable(kind + u' ' + lr[0].msg.value_or(QString())));
            (void)late.ws()->df().table_ref();  // its table written: cells from it
            const QStringList expected = dump(late.ws()->df());
            // The previous result's write is still held while this step reads it (a step that waited for the
            // table would not end until it is let go).
            if (early.ws()->df().reading().through) ++through;
            m_hold = hold_writes(true);
            std::vector<OPResult> er;
            std::atomic<bool> done{false};
            QThread* run = QThread::create([&] {
                er = early.run_step_list(RunArgs{{s}, false, false});
                done = true;
            });
            run->start();
            const bool ended_while_held = QTest::qWaitFor([&] { return done.load(); }, vnt_test::ms(60000));
            if (previous) previous->open();
            run->wait();
            delete run;
            QVERIFY2(ended_while_held, qPrintable(kind + QStringLiteral(" waited for the table of its input")));
            QVERIFY2(er.at(0).success, qPrintable(kind + u' ' + er[0].msg.value_or(QString())));
            const QStringList got = dump(early.ws()->df());
            holds.push_back(m_hold);
            QCOMPARE(got.size(), expected.size());
            for (qsizetype i = 0; i < got.size(); ++i) QVERIFY2(got[i] == expected[i], qPrintable(kind + u' ' + got[i] + " against " + expected[i]));
            previous = m_hold;
        }
        if (previous) previous->open();
        // The filter's and the formula's writes were held, and the steps after them read them through their inputs
        // (the fill after the formula, whose input is still written, makes its table at once). A writer's thread
        // may reach its hold after its step ended.
        const auto held = [&] {
            int n = 0;
            for (const auto& h : holds) n += h->entered.load();
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(held() >= 2, 30000);
        QVERIFY(through >= 2);
    }

    // While the write is held: the row count and first block are there, a read of a later row comes from the
    // input, a later step reads the result through the input and ends, a read of the table itself (a row by its
    // position) waits for it, and once it is written the table holds the same rows.
    void later_steps_read_through_the_input() {
        m_hold = hold_writes(true);
        const StepOutcome o = StepEngine::apply(m_in, filter_step(QStringLiteral("col[n] % 3 == 1")), {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        QTRY_COMPARE_WITH_TIMEOUT(m_hold->entered.load(), 1, 30000);
        const DataFrame df = o.df;
        QCOMPARE(df.row_count(), kRows / 3);
        QVERIFY(df.row_ready(0));
        QCOMPARE(df.value(0, 0).as_int(), 1);
        QCOMPARE(df.value(2047, 0).as_int(), 2047 * 3 + 1);
        QVERIFY(!df.row_ready(2048));
        QVERIFY(df.reading().through);

        std::atomic<bool> sorted{false}, read{false}, table{false};
        StepOutcome later;
        Value last;
        DataFrame described;
        std::vector<Value> values;
        qint64 distinct = -1;
        QThread* step_thread = QThread::create([&] {
            later = StepEngine::apply(df, Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"n"}},
                                                                {StepParam::ASCENDING_LIST, QVariantList{false}}}),
                                      {});
            // Statistics too.
            described = df.describe();
            values = df.unique(QStringLiteral("s"));
            distinct = df.nunique(QStringLiteral("k"), false);
            sorted = true;
        });
        QThread* read_thread = QThread::create([&] {
            last = df.value(df.row_count() - 1, 0);
            read = true;
        });
        QThread* table_thread = QThread::create([&] {
            (void)df.table_ref();
            table = true;
        });
        step_thread->start();
        read_thread->start();
        table_thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(read && sorted, 30000);
        QVERIFY(!table);
        QCOMPARE(m_hold->entered.load(), 1);
        QVERIFY2(later.op_result.success, qPrintable(later.op_result.msg.value_or(QString())));
        QCOMPARE(later.df.row_count(), kRows / 3);
        QCOMPARE(later.df.value(0, 0).as_int(), (kRows / 3 - 1) * 3 + 1);
        QCOMPARE(later.df.value(later.df.row_count() - 1, 0).as_int(), 1);
        QCOMPARE(later.df.columns(), df.columns());
        QCOMPARE(last.as_int(), (kRows / 3 - 1) * 3 + 1);
        m_hold->open();
        QTRY_VERIFY_WITH_TIMEOUT(table, 30000);
        for (QThread* t : {step_thread, read_thread, table_thread}) {
            t->wait();
            delete t;
        }
        QVERIFY(!df.reading().through);
        QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM %1").arg(df.table_ref())).as_int(), kRows / 3);
        const DataFrame described_late = df.describe();
        QCOMPARE(described.row_count(), described_late.row_count());
        QCOMPARE(described.columns(), described_late.columns());
        for (qint64 r = 0; r < described.row_count(); ++r)
            for (int c = 0; c < described.column_count(); ++c) QCOMPARE(described.value_text(r, c), described_late.value_text(r, c));
        const std::vector<Value> values_late = df.unique(QStringLiteral("s"));
        QCOMPARE(values.size(), values_late.size());
        for (size_t i = 0; i < values.size(); ++i) QCOMPARE(values[i].text(), values_late[i].text());
        QCOMPARE(distinct, df.nunique(QStringLiteral("k"), false));
        QCOMPARE(distinct, 4);  // n % 3 == 1 keeps every k (n % 4) and no missing one
    }

    // A CSV and a JSON export of a filtered worksheet end while the filter's table is still written, and write
    // what they write once it is.
    void exports_read_through_the_input() {
        QTemporaryDir dir;
        ConnLease c = engine_glbl().connect();
        const QString csv = dir.path() + QStringLiteral("/in.csv");
        c.execute(SqlQuery{QStringLiteral("COPY (SELECT n, f, d, s, k, b FROM %1) TO %2 (HEADER)").arg(m_in.table_ref(), sql::literal(csv)), {}});
        SamplingSettings every;
        every.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager wsm(CloudNodePtr{}, every);
        QVERIFY(wsm.load(LoadArgs{std::make_shared<LocalFileConnConf>(csv), std::nullopt}).success);
        m_hold = hold_writes(true);
        const auto r = wsm.run_step_list(RunArgs{{filter_step(QStringLiteral("col[n] % 7 == 2 or col[s] == 's4'"))}, false, false});
        QVERIFY2(r.at(0).success, qPrintable(r[0].msg.value_or(QString())));
        QTRY_COMPARE_WITH_TIMEOUT(m_hold->entered.load(), 1, 30000);
        std::atomic<bool> done{false};
        OPResult a, b;
        std::optional<ColStats> numbers, texts;
        QThread* run = QThread::create([&] {
            a = wsm.export_to_csv(dir.path() + QStringLiteral("/early.csv"));
            b = wsm.export_to_json(dir.path() + QStringLiteral("/early.json"));
            // The column statistics the grid shows too.
            numbers = wsm.get_col_stats(QStringLiteral("f"));
            texts = wsm.get_col_stats(QStringLiteral("s"));
            done = true;
        });
        run->start();
        const bool ended_while_held = QTest::qWaitFor([&] { return done.load(); }, vnt_test::ms(60000));
        m_hold->open();
        run->wait();
        delete run;
        QVERIFY(ended_while_held);
        QVERIFY2(a.success && b.success, qPrintable(a.msg.value_or(QString()) + b.msg.value_or(QString())));
        const DataFrame df = wsm.ws()->df();
        QVERIFY(numbers && texts);
        const auto counted = [&](const QString& sql) { return scalar(sql.arg(df.table_ref())).as_double(); };
        QCOMPARE(numbers->stats.at(QStringLiteral("count")).as_double(), counted(QStringLiteral("SELECT count(f) FROM %1")));
        QCOMPARE(numbers->stats.at(QStringLiteral("max")).as_double(), counted(QStringLiteral("SELECT max(f) FROM %1")));
        QCOMPARE(texts->stats.at(QStringLiteral("unique")).as_double(), counted(QStringLiteral("SELECT count(DISTINCT s) FROM %1")));
        QCOMPARE(texts->stats.at(QStringLiteral("top")).as_text(), QStringLiteral("s4"));  // the filter keeps every s4
        QVERIFY(wsm.export_to_csv(dir.path() + QStringLiteral("/late.csv")).success);
        QVERIFY(wsm.export_to_json(dir.path() + QStringLiteral("/late.json")).success);
        for (const QString& ext : {QStringLiteral("csv"), QStringLiteral("json")}) {
            QFile early(dir.path() + QStringLiteral("/early.") + ext), late(dir.path() + QStringLiteral("/late.") + ext);
            QVERIFY(early.open(QIODevice::ReadOnly) && late.open(QIODevice::ReadOnly));
            const QByteArray e = early.readAll();
            QVERIFY(e.size() > 100000);
            QVERIFY2(e == late.readAll(), qPrintable(ext));
        }
    }

    // The step's bound values written into the relation read before the table: every kind, a quote in a text, a
    // question mark in a name, numbers that print inexactly, a date-time. A later step over it gives what it gives
    // over the table.
    void values_of_a_read_through_result_data() {
        QTest::addColumn<Step>("step");
        QTest::newRow("ints") << filter_step(QStringLiteral("col[n] % 3 == 1 and col[n] > -5"));
        QTest::newRow("floats") << filter_step(QStringLiteral("col[f] > 0.1 and col[f] < 149999.7000000001 or col[f] == 1e-300"));
        QTest::newRow("texts") << filter_step(QStringLiteral("col[s2] == \"s'1\" or col[s2] == ['s2', 's?3'] or col[s2].startswith('s8')"));
        QTest::newRow("bools and blanks") << filter_step(QStringLiteral("col[b] == True and col[k] != BLANK"));
        QTest::newRow("a name with a question mark") << filter_step(QStringLiteral("col[q?] > 100000"));
        QTest::newRow("a date-time filled in") << Step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, QStringLiteral("custom")},
                                                                                  {StepParam::COLUMN_LIST, QStringList{"tn"}},
                                                                                  {StepParam::HANDLE_MISSING_CUSTOM_VALUE, QStringLiteral("1999-12-31 23:59:58.25")}});
        QTest::newRow("a float filled in") << Step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, QStringLiteral("custom")},
                                                                              {StepParam::COLUMN_LIST, QStringList{"f"}},
                                                                              {StepParam::HANDLE_MISSING_CUSTOM_VALUE, 0.30000000000000004}});
    }
    void values_of_a_read_through_result() {
        QFETCH(Step, step);
        ConnLease c = engine_glbl().connect();
        MaterializeOptions o;
        o.detect_widening = true;
        const DataFrame in = engine_glbl().materialize(
            c,
            SqlQuery{QStringLiteral("SELECT *, n AS \"q?\", CASE WHEN n % 10 = 1 THEN 's''1' WHEN n % 10 = 3 THEN 's?3' ELSE s END AS s2, "
                                    "CASE WHEN n % 5 = 0 THEN NULL ELSE t END AS tn FROM %1").arg(m_in.table_ref()), {}},
            o);
        const Step later = Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"s", "n"}}, {StepParam::ASCENDING_LIST, QVariantList{true, false}}});
        m_hold = hold_writes(false);
        const StepOutcome plain = StepEngine::apply(in, step, {});
        QVERIFY2(plain.op_result.success, qPrintable(plain.op_result.msg.value_or(QString())));
        (void)plain.df.table_ref();
        const StepOutcome expected = StepEngine::apply(plain.df, later, {});
        QVERIFY(expected.op_result.success);
        QVERIFY(expected.df.row_count() > 0);
        cleanup();
        m_hold = hold_writes(true);
        const StepOutcome held = StepEngine::apply(in, step, {});
        QVERIFY2(held.op_result.success, qPrintable(held.op_result.msg.value_or(QString())));
        QVERIFY(held.df.reading().through);
        const StepOutcome got = StepEngine::apply(held.df, later, {});
        QVERIFY2(got.op_result.success, qPrintable(got.op_result.msg.value_or(QString())));
        QVERIFY(held.df.reading().through);  // read before the table was written
        QCOMPARE(got.df.row_count(), expected.df.row_count());
        const qint64 differing =
            scalar(QStringLiteral("SELECT count(*) FROM (SELECT rowid AS __r, * FROM %1) x FULL JOIN (SELECT rowid AS __r, * FROM %2) y "
                                  "ON x.__r = y.__r WHERE x IS DISTINCT FROM y")
                       .arg(got.df.table_ref(), expected.df.table_ref()))
                .as_int();
        QCOMPARE(differing, 0);
        m_hold->open();
    }

    // 0.0 and -0.0 are one value: distinct values and One Hot's names give it as its first row holds it, the same
    // whether the filter's table is written yet or not.
    void the_sign_of_zero_through_a_held_filter_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("first_zero");
        QTest::newRow("-0.0 first") << "z" << "-0.0";
        QTest::newRow("0.0 first") << "zr" << "0.0";
    }
    void the_sign_of_zero_through_a_held_filter() {
        QFETCH(QString, column);
        QFETCH(QString, first_zero);
        ConnLease c = engine_glbl().connect();
        const DataFrame in = engine_glbl().materialize(
            c,
            SqlQuery{QStringLiteral("SELECT n, CASE WHEN n % 4 = 0 THEN 0.0::DOUBLE WHEN n % 4 = 2 THEN -0.0::DOUBLE ELSE n % 3 END AS z, "
                                    "CASE WHEN n % 4 = 2 THEN 0.0::DOUBLE WHEN n % 4 = 0 THEN -0.0::DOUBLE ELSE n % 3 END AS zr FROM %1")
                         .arg(m_in.table_ref()),
                     {}});
        const Step filter = filter_step(QStringLiteral("col[n] > 5"));  // the first row kept is n = 6
        const Step one_hot(StepType::ONE_HOT, {{StepParam::COLUMN_NAME, column}, {StepParam::COLUMN_PREFIX, QStringLiteral("oh")}});
        const QStringList names{"n", column == QLatin1String("z") ? QStringLiteral("zr") : QStringLiteral("z"), "oh_" + first_zero,
                                "oh_1.0", "oh_2.0"};
        const auto texts = [](const std::vector<Value>& values) {
            QStringList out;
            for (const Value& v : values) out << v.text();
            return out;
        };
        const QStringList want{first_zero, "1.0", "2.0"};
        for (const bool held : {true, false}) {
            m_hold = hold_writes(held);
            const StepOutcome filtered = StepEngine::apply(in, filter, {});
            QVERIFY2(filtered.op_result.success, qPrintable(filtered.op_result.msg.value_or(QString())));
            if (held) QVERIFY(filtered.df.reading().through);
            else (void)filtered.df.table_ref();
            QCOMPARE(texts(filtered.df.unique(column)), want);
            QCOMPARE(texts(filtered.df.unique(column, 1)), QStringList{first_zero});
            const StepOutcome encoded = StepEngine::apply(filtered.df, one_hot, {});
            QVERIFY2(encoded.op_result.success, qPrintable(encoded.op_result.msg.value_or(QString())));
            QCOMPARE(encoded.df.columns(), names);
            if (held) QVERIFY(filtered.df.reading().through);  // all of it read before the table was written
            cleanup();
        }
    }

    // The input goes while its result is written from it: the write still reads it whole.
    void the_input_stays_alive_for_the_write() {
        m_hold = hold_writes(true);
        DataFrame in = input_frame();
        const QString input_table = in.table_name();
        StepOutcome o = StepEngine::apply(in, filter_step(QStringLiteral("col[n] >= 1000")), {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        in = DataFrame();
        QVERIFY(table_exists(input_table));
        m_hold->open();
        QCOMPARE(o.df.value(o.df.row_count() - 1, 0).as_int(), kRows - 1);
        QCOMPARE(scalar(QStringLiteral("SELECT sum(n) FROM %1").arg(o.df.table_ref())).as_int(),
                 (kRows - 1) * kRows / 2 - 999 * 1000 / 2);
        QTRY_VERIFY_WITH_TIMEOUT(!table_exists(input_table), 30000);
    }

    // A write that fails after its frame is published is the error of the next read that needs the table: a
    // later step, a later row.
    void a_failed_write_is_the_next_reads_error() {
        m_hold = hold_writes(true);
        const std::shared_ptr<Hold> hold = m_hold;
        testing::set_write_behind_hook([hold](const QString&) {
            ++hold->entered;
            hold->release.wait();
            throw CoreError(ErrorKind::ValueError, QStringLiteral("The query failed."), QStringLiteral("Out of Memory Error: could not allocate"));
        });
        const StepOutcome o = StepEngine::apply(m_in, filter_step(QStringLiteral("col[n] % 2 == 0")), {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        m_hold->open();
        QCOMPARE(o.df.row_count(), kRows / 2);
        QCOMPARE(o.df.value(5, 0).as_int(), 10);  // the first block came from the query
        // The table's reader waits for the write and gets its error; from then on so does every other read.
        QVERIFY_THROWS_EXCEPTION(CoreError, (void)o.df.table_ref());
        const StepOutcome later = StepEngine::apply(o.df, filter_step(QStringLiteral("col[n] > 10")), {});
        QVERIFY(!later.op_result.success);
        QVERIFY2(later.op_result.msg.value_or(QString()).contains(QStringLiteral("could not be stored")), qPrintable(later.op_result.msg.value_or(QString())));
        QVERIFY(later.op_result.details.value_or(QString()).contains(QStringLiteral("Out of Memory")));
        try {
            (void)o.df.value(o.df.row_count() - 1, 0);
            QFAIL("a read of a later row succeeded");
        } catch (const CoreError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("could not be stored")), qPrintable(e.message()));
        }
        QVERIFY_THROWS_EXCEPTION(CoreError, (void)o.df.reading());
    }

    // A write that fails before its frame is published is the step's error, and leaves no table.
    void a_write_failed_at_once_is_the_steps_error() {
        m_hold = hold_writes(false);
        const std::shared_ptr<Hold> hold = m_hold;
        testing::set_write_behind_hook([hold](const QString& table) {
            {
                std::lock_guard<std::mutex> lock(hold->mutex);
                hold->tables << table;
            }
            ++hold->entered;
            throw CoreError(ErrorKind::ValueError, QStringLiteral("The query failed."), QStringLiteral("Out of Memory Error: could not allocate"));
        });
        // The writer may fail before the step returns: whether it did is told by the step's result.
        const StepOutcome o = StepEngine::apply(m_in, filter_step(QStringLiteral("col[n] % 2 == 0")), {});
        QTRY_COMPARE_WITH_TIMEOUT(m_hold->entered.load(), 1, 30000);
        if (o.op_result.success) {
            QVERIFY_THROWS_EXCEPTION(CoreError, (void)o.df.table_ref());
        } else {
            QVERIFY2(o.op_result.details.value_or(QString()).contains(QStringLiteral("Out of Memory")),
                     qPrintable(o.op_result.details.value_or(QString())));
            QVERIFY(!o.df.is_valid());
        }
        QVERIFY(!table_exists(m_hold->last_table()));
    }

    // A step interrupted before it publishes its frame (here in its count) starts no write and leaves no table.
    void an_interrupted_step_leaves_no_table() {
        m_hold = hold_writes(false);
        const QStringList before = frame_tables();
        StepContext ctx;
        ctx.interrupted = [] { return true; };
        const StepOutcome o = StepEngine::apply(m_in, filter_step(QStringLiteral("col[n] % 2 == 1")), ctx);
        QVERIFY(!o.op_result.success);
        QVERIFY(!o.df.is_valid());
        QCOMPARE(m_hold->entered.load(), 0);
        QCOMPARE(frame_tables(), before);
    }

    // A frame dropped while its table is written cancels the write; the table goes.
    void a_dropped_frame_cancels_its_write() {
        m_hold = hold_writes(true);
        StepOutcome o = StepEngine::apply(m_in, filter_step(QStringLiteral("col[n] % 2 == 1")), {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        const QString table = o.df.table_name();
        QTRY_COMPARE_WITH_TIMEOUT(m_hold->last_table(), table, 30000);
        o = StepOutcome();
        m_hold->open();
        QTRY_VERIFY_WITH_TIMEOUT(!table_exists(table), 30000);
        // The input is untouched and the next result is whole.
        const StepOutcome again = StepEngine::apply(m_in, filter_step(QStringLiteral("col[n] % 2 == 1")), {});
        QVERIFY(again.op_result.success);
        QCOMPARE(again.df.value(again.df.row_count() - 1, 0).as_int(), kRows - 1);
    }
};

VNT_TEST_MAIN(TestCoreWriteBehind)
#include "test_core_write_behind.moc"
