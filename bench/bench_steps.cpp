// Step benchmark: filter (numeric and boolean, keeps about a quarter), two-key sort, group-by, left join, a formula
// column (`col[amount] * 2 + 1`) and fill-missing (amount's missing values by its average) at 1M, 5M, 20M and 60M
// rows (a size the machine's free memory cannot hold is skipped, the reason printed) of
// five columns (integer, float, text of 1 000 values, date, boolean), each
//   (a) by the core: WorksheetManager::run_step_list until the result frame exists (what the grid shows: its row
//       count and first block); "<step>_last_row" is the step until its result's last row is read (a jump to the
//       end, while the result's table may still be written); "filter_jump" is how long a jump to the middle of
//       the filter's result, made at once, waits for its block: the grid shows those cells empty meanwhile (its
//       target: one repaint, 16 ms; against pandas, whose mask has every row at hand, the filter_last_row line);
//       "filter_read" is the step and then a read of every row of its result as a later step, an export or a
//       statistic reads it (a sum of a column; against pandas' mask and the same sum); "filter_table" is the step
//       until its table is written (what a read by row position waits for; no later step, export or statistic
//       waits for it: printed against raw DuckDB alone); "filter_grid_jump" is filter_jump through the grid's own
//       model: its cells asked for at once after the step, until its asynchronous block fetch hands the rows back
//       (the repaint that shows them follows at once; the same target),
//   (b) by raw DuckDB: its own CREATE OR REPLACE TABLE ... AS of the same rows in the same order, on a database
//       of its own in this process (DuckDB's default settings) holding the same rows read from the same file;
//       its statements give what the step gives: pandas' rules as the step keeps them (a group-by drops missing
//       keys and sums an empty group to 0, a join matches missing keys and keeps the right rows' order),
//   (c) by pandas 1.5 in a /usr/bin/python3 child on the same file (load excluded).
// (a) and (b) alternate after a warm-up; medians of repeated runs. Printed per step and size: the times, the
// ratios core/DuckDB and pandas/core, the row counts, and a verdict per target (core <= 1.1x raw DuckDB;
// pandas slower than the core). The exit status is non-zero when a target is missed or the row counts differ.
// Core times are printed with their min-max; the load average beside each line.
// Knobs: VNT_BENCH_STEPS (comma-separated, of filter,filter_last_row,filter_jump,filter_grid_jump,filter_read,filter_table,sort,group_by,join,formula,formula_last_row,
// fill_missing,fill_missing_last_row) runs only those steps,
// VNT_BENCH_ROWS (comma-separated) other sizes, VNT_BENCH_RUNS another number of runs than 7.
// Then the same steps over the load benchmark's seven columns (n, x, s, d, b, y with 10 % missing, c), named as
// the five's where they stand for them (id, name, day, flag, and y as amount; x, c kept), at 20M and 60M rows
// (VNT_BENCH_SEVEN_ROWS; VNT_BENCH_STEPS_SHAPES of five,seven picks the shapes).
#include "grid/grid_model.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/worksheet.h"

#include "bench_common.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <duckdb.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vantoracore;

namespace {

int g_runs = 7;
constexpr qint64 kRightRows = 1000;
constexpr double kGiB = 1024.0 * 1024 * 1024;
constexpr qint64 kMemoryReserve = qint64(4) << 30;
constexpr double kMaxCoreOverDuck = 1.1;
constexpr double kRepaintSeconds = 0.016;

using vnt_bench::median;

// f and g alternately (both see the same machine load), each returning its own seconds; their medians, and f's
// lowest and highest.
struct Times {
    double f = 0, g = 0, f_min = 0, f_max = 0;
};
Times time_medians(const std::function<double()>& f, const std::function<double()>& g) {
    f();  // warm-up
    g();
    std::vector<double> tf, tg;
    for (int i = 0; i < g_runs; ++i) {
        tf.push_back(f());
        tg.push_back(g());
    }
    return {median(tf), median(tg), *std::min_element(tf.begin(), tf.end()), *std::max_element(tf.begin(), tf.end())};
}

const char* kPandas = R"PY(
import json, sys, time, statistics
import pandas as pd
left = pd.read_csv(sys.argv[1], parse_dates=["day"])
right = pd.read_csv(sys.argv[2])
runs = int(sys.argv[3])
wanted = sys.argv[4].split(",")
ops = {
    "filter": lambda: left[(left["amount"] > 500) & left["flag"]],
    "filter_jump": lambda: left[(left["amount"] > 500) & left["flag"]],
    "filter_grid_jump": lambda: left[(left["amount"] > 500) & left["flag"]],
    "filter_table": lambda: left[(left["amount"] > 500) & left["flag"]],
    "filter_read": lambda: filter_read(),
    "sort": lambda: left.sort_values(["name", "amount"], ascending=[True, False], kind="stable"),
    "group_by": lambda: left.groupby(["name", "flag"]).agg(amount_sum=("amount", "sum"), amount_mean=("amount", "mean")).reset_index(),
    "join": lambda: left.merge(right, how="left", on="name"),
    "formula": lambda: left.assign(amount2=left["amount"] * 2 + 1),
    "fill_missing": lambda: left.fillna({"amount": left["amount"].mean()}),
}
def filter_read():
    r = left[(left["amount"] > 500) & left["flag"]]
    r["amount"].sum()
    return r
def filter_last_row():
    r = ops["filter"]()
    r.iloc[-1]
    return r
ops["filter_last_row"] = filter_last_row
for name in ("formula", "fill_missing"):
    def last_row(op=ops[name]):
        r = op()
        r.iloc[-1]
        return r
    ops[name + "_last_row"] = last_row
out = {}
for name, op in ops.items():
    if name not in wanted:
        continue
    op()
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        r = op()
        times.append(time.perf_counter() - t)
    out[name] = {"seconds": statistics.median(times), "rows": len(r)}
print(json.dumps(out))
)PY";

// Raw DuckDB: a database of its own, at its default settings.
class RawDuck {
public:
    RawDuck() {
        duckdb_config cfg = nullptr;
        duckdb_create_config(&cfg);
        duckdb_set_config(cfg, "autoinstall_known_extensions", "false");
        duckdb_set_config(cfg, "autoload_known_extensions", "false");
        if (duckdb_open_ext(nullptr, &m_db, cfg, nullptr) == DuckDBError || duckdb_connect(m_db, &m_conn) == DuckDBError)
            vnt_bench::fail(QStringLiteral("raw DuckDB did not open"));
        duckdb_destroy_config(&cfg);
    }
    ~RawDuck() {
        duckdb_disconnect(&m_conn);
        duckdb_close(&m_db);
    }
    RawDuck(const RawDuck&) = delete;
    RawDuck& operator=(const RawDuck&) = delete;

    void run(const QString& sql) {
        duckdb_result res;
        const bool ok = duckdb_query(m_conn, sql.toUtf8().constData(), &res) != DuckDBError;
        const QString error = ok ? QString() : QString::fromUtf8(duckdb_result_error(&res));
        duckdb_destroy_result(&res);
        if (!ok) vnt_bench::fail(QStringLiteral("raw DuckDB: %1 (%2)").arg(error, sql));
    }
    qint64 count(const QString& table) {
        duckdb_result res;
        if (duckdb_query(m_conn, QStringLiteral("SELECT count(*) FROM %1").arg(table).toUtf8().constData(), &res) == DuckDBError)
            return -1;
        const qint64 n = duckdb_value_int64(&res, 0, 0);
        duckdb_destroy_result(&res);
        return n;
    }

private:
    duckdb_database m_db = nullptr;
    duckdb_connection m_conn = nullptr;
};

struct Op {
    QString name;
    Step step;
    QString duck_select;  // over tables l and r, in the core's row order
    bool read_last_row = false;  // timed until the result's last row is read
    bool jump_middle = false;    // timed: only the read of the middle row right after the step
    bool wait_table = false;     // timed until the result's table is written
    bool read_all = false;       // timed until every row was read as a later step reads them
    bool grid_jump = false;      // timed: the grid's model asked for the middle rows at once, until they arrive
};

// The grid's model over the worksheet's new frame, moved to the frame's middle at once and asked for a screen of
// cells there (45 rows of every column, as a repaint asks): the seconds until the model has told its view that
// those rows arrived (its blocks fetched on the pool and handed back to this thread), the cells empty meanwhile.
double grid_jump_seconds(const std::shared_ptr<Worksheet>& ws) {
    constexpr int kScreenRows = 45;
    VNTTM model(ws);
    const DataFrame df = model.df();
    if (df.row_count() < 2 * kScreenRows) return 0;
    // Unwindowed: view rows are frame rows. The screen straddles two blocks when VNT_BENCH_GRID_STRADDLE is set.
    const qint64 middle = df.row_count() / 2;
    const qint64 top = qEnvironmentVariableIsSet("VNT_BENCH_GRID_STRADDLE") ? df.block_range(middle).second - 20 : middle;
    bool arrived = false;
    QElapsedTimer t;
    double secs = -1;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model, [&] {
        if (secs < 0 && df.row_ready(top) && df.row_ready(top + kScreenRows - 1)) {
            secs = vnt_bench::seconds_since(t);
            arrived = true;
        }
    });
    t.start();
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < model.columnCount(); ++c) (void)model.data(model.index(static_cast<int>(top + r), c), Qt::DisplayRole);
    while (!arrived && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return arrived ? secs : vnt_bench::seconds_since(t);
}

struct Line {
    QString label;
    double core = 0, duck = 0, pandas = -1, core_min = 0, core_max = 0;
    bool jump = false, table = false;
    qint64 rows_core = -1, rows_duck = -1, rows_pandas = -1;
};

// One size: the files written, both sides loaded, the four steps measured.
std::vector<Line> measure(qint64 rows, const QString& dir, bool seven) {
    const QString left_csv = dir + QStringLiteral("/left-%1.csv").arg(rows);
    const QString left_select =
        seven ? QStringLiteral("SELECT n AS id, x, replace(s, 's_', 'name_') AS name, d AS day, b AS flag, y AS amount, c FROM (%1)")
                    .arg(vnt_bench::seven_columns_select(rows))
              : vnt_bench::five_columns_select(rows);
    const QString right_csv = dir + QStringLiteral("/right-%1.csv").arg(rows);
    {
        ConnLease c = engine_glbl().connect();
        c.execute({QStringLiteral("COPY (%1) TO %2 (HEADER)").arg(left_select, sql::literal(left_csv)), {}});
        c.execute({QStringLiteral("COPY (SELECT 'name_' || i AS name, (hash(i, 6) % 1000)::BIGINT AS score, 'L' || (i % 7) AS label "
                                  "FROM range(%1) r(i)) TO %2 (HEADER)")
                       .arg(QString::number(kRightRows), sql::literal(right_csv)),
                   {}});
    }
    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    auto left = std::make_shared<WorksheetManager>(CloudNodePtr{}, all);
    auto right = std::make_shared<WorksheetManager>(CloudNodePtr{}, all);
    const OPResult lr = left->load({std::make_shared<LocalFileConnConf>(left_csv), std::nullopt});
    const OPResult rr = right->load({std::make_shared<LocalFileConnConf>(right_csv), std::nullopt});
    if (!lr.success || !rr.success) vnt_bench::fail(QStringLiteral("The core did not load the files"), lr.success ? rr : lr);
    const DataFrame R = right->ws()->original_df();

    RawDuck duck;
    duck.run(QStringLiteral("CREATE TABLE l AS SELECT * FROM read_csv(%1)").arg(sql::literal(left_csv)));
    duck.run(QStringLiteral("CREATE TABLE r AS SELECT * FROM read_csv(%1)").arg(sql::literal(right_csv)));

    const Step join = vnt_bench::left_join_step(R, right->ws()->ws_uuid(), QStringLiteral("name"));
    VariantOrderedMap aggs;
    aggs.insert(QStringLiteral("amount"), QStringList{QStringLiteral("sum"), QStringLiteral("mean")});

    std::vector<Op> all_ops = {
        {QStringLiteral("filter"),
         Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 500 and col[flag] == True")}}),
         QStringLiteral("SELECT * FROM l WHERE amount > 500 AND flag")},
        {QStringLiteral("filter_last_row"),
         Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 500 and col[flag] == True")}}),
         QStringLiteral("SELECT * FROM l WHERE amount > 500 AND flag"), true},
        {QStringLiteral("filter_jump"),
         Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 500 and col[flag] == True")}}),
         QStringLiteral("SELECT * FROM l WHERE amount > 500 AND flag"), false, true},
        {QStringLiteral("filter_grid_jump"),
         Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 500 and col[flag] == True")}}),
         QStringLiteral("SELECT * FROM l WHERE amount > 500 AND flag"), false, false, false, false, true},
        {QStringLiteral("filter_table"),
         Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 500 and col[flag] == True")}}),
         QStringLiteral("SELECT * FROM l WHERE amount > 500 AND flag"), false, false, true},
        {QStringLiteral("filter_read"),
         Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 500 and col[flag] == True")}}),
         QStringLiteral("SELECT * FROM l WHERE amount > 500 AND flag"), false, false, false, true},
        {QStringLiteral("sort"),
         Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"name", "amount"}}, {StepParam::ASCENDING_LIST, QVariantList{true, false}}}),
         QStringLiteral("SELECT * FROM l ORDER BY name ASC NULLS LAST, amount DESC NULLS LAST, rowid")},
        {QStringLiteral("group_by"),
         Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{"name", "flag"}}, {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(aggs)}}),
         QStringLiteral("SELECT name, flag, coalesce(sum(amount), 0) AS amount_sum, avg(amount) AS amount_mean FROM l "
                        "WHERE name IS NOT NULL AND flag IS NOT NULL GROUP BY name, flag ORDER BY name, flag")},
        {QStringLiteral("join"), join,
         QStringLiteral("SELECT l.*, r.score, r.label FROM l LEFT JOIN r ON l.name IS NOT DISTINCT FROM r.name "
                        "ORDER BY l.rowid, r.rowid")},
        {QStringLiteral("formula"),
         Step(StepType::RUN_FORMULA,
              {{StepParam::NEW_COLUMN_NAME, QStringLiteral("amount2")}, {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[amount] * 2 + 1")}}),
         QStringLiteral("SELECT *, amount * 2 + 1 AS amount2 FROM l")},
        {QStringLiteral("fill_missing"),
         Step(StepType::HANDLE_MISSING,
              {{StepParam::HANDLE_MISSING_TECHNIQUE, QStringLiteral("average")}, {StepParam::COLUMN_LIST, QStringList{"amount"}}}),
         QStringLiteral("SELECT * REPLACE (coalesce(amount, (SELECT avg(amount) FROM l)) AS amount) FROM l")},
    };
    // Each step whose table may be written behind its frame, also until its last row is read.
    const std::vector<Op> first_ops = all_ops;
    for (const Op& op : first_ops)
        if (op.name == QLatin1String("formula") || op.name == QLatin1String("fill_missing"))
            all_ops.push_back(Op{op.name + QStringLiteral("_last_row"), op.step, op.duck_select, true});

    std::vector<Op> ops;
    QStringList wanted;
    const QStringList given = qEnvironmentVariable("VNT_BENCH_STEPS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const Op& op : all_ops)
        if (given.isEmpty() || given.contains(op.name)) {
            ops.push_back(op);
            wanted << op.name;
        }

    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPandas), left_csv, right_csv, QString::number(g_runs),
                         wanted.join(QLatin1Char(','))});
    py.waitForFinished(-1);
    const QJsonObject pandas = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
    if (pandas.isEmpty()) std::fprintf(stderr, "pandas run failed: %s\n", py.readAllStandardError().constData());

    std::vector<Line> out;
    for (const Op& op : ops) {
        Line line;
        line.label = QStringLiteral("%1 %2M%3").arg(op.name, QString::number(static_cast<double>(rows) / 1e6), seven ? QStringLiteral(" seven") : QString());
        const QString create = QStringLiteral("CREATE OR REPLACE TABLE res AS ") + op.duck_select;
        line.jump = op.jump_middle || op.grid_jump;
        line.table = op.wait_table;
        const Times times = time_medians(
            [&] {
                QElapsedTimer t;
                t.start();
                const auto res = left->run_step_list(RunArgs{{op.step}, true, false});
                if (!res.at(0).success) vnt_bench::fail(QStringLiteral("The core's %1 failed").arg(op.name), res.at(0));
                const DataFrame df = left->ws()->df();
                if (op.jump_middle) t.start();
                if (op.grid_jump) {
                    const double secs = grid_jump_seconds(left->ws());
                    line.rows_core = df.row_count();
                    if (df.row_count() > 0) (void)df.value(df.row_count() - 1, 0);
                    return secs;
                }
                if ((op.read_last_row || op.jump_middle) && df.row_count() > 0) (void)df.value(op.jump_middle ? df.row_count() / 2 : df.row_count() - 1, 0);
                if (op.wait_table) (void)df.table_ref();
                if (op.read_all) {
                    const DataFrame::Reading src = df.reading();
                    ConnLease c = engine_glbl().connect();
                    (void)c.query_rows({QStringLiteral("SELECT sum(amount) FROM %1").arg(src.from), {}});
                }
                const double secs = vnt_bench::seconds_since(t);
                line.rows_core = df.row_count();
                // Whatever the result still writes is done before the other side runs (not timed).
                if (df.row_count() > 0) (void)df.value(df.row_count() - 1, 0);
                return secs;
            },
            [&] {
                QElapsedTimer t;
                t.start();
                duck.run(create);
                return vnt_bench::seconds_since(t);
            });
        line.core = times.f;
        line.duck = times.g;
        line.core_min = times.f_min;
        line.core_max = times.f_max;
        line.rows_duck = duck.count(QStringLiteral("res"));
        const QJsonObject pj = pandas.value(op.name).toObject();
        line.pandas = pj.value(QStringLiteral("seconds")).toDouble(-1);
        line.rows_pandas = pj.value(QStringLiteral("rows")).toInteger(-1);
        out.push_back(line);
    }
    left->delete_();
    right->delete_();
    QFile::remove(left_csv);
    QFile::remove(right_csv);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    vantoracore::testing::reset(home.path() + QStringLiteral("/.vantora"));
    QTemporaryDir dir;
    if (const int runs = qEnvironmentVariableIntValue("VNT_BENCH_RUNS"); runs > 0) g_runs = runs;
    const auto sizes_of = [](const char* knob, std::vector<qint64> sizes) {
        if (qEnvironmentVariableIsSet(knob)) {
            sizes.clear();
            for (const QString& s : qEnvironmentVariable(knob).split(QLatin1Char(','), Qt::SkipEmptyParts)) sizes.push_back(s.toLongLong());
        }
        return sizes;
    };
    const QStringList shapes = qEnvironmentVariable("VNT_BENCH_STEPS_SHAPES", QStringLiteral("five,seven")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // (rows, seven columns)
    std::vector<std::pair<qint64, bool>> cases;
    if (shapes.contains(QStringLiteral("five")))
        for (const qint64 n : sizes_of("VNT_BENCH_ROWS", {1000000, 5000000, 20000000, 60000000})) cases.emplace_back(n, false);
    if (shapes.contains(QStringLiteral("seven")))
        for (const qint64 n : sizes_of("VNT_BENCH_SEVEN_ROWS", {20000000, 60000000})) cases.emplace_back(n, true);
    std::printf("bench_steps: five columns (integer, float, text of 1 000 values, date, boolean), then seven (the load bench's: "
                "n, x, s, d, b, y, c), join with %lld rows; engine threads %d, raw DuckDB at its defaults; medians of %d runs\n",
                static_cast<long long>(kRightRows), DuckEngine::configured_threads(), g_runs);
    std::printf("%-32s %9s %15s %9s %9s %10s %11s %9s  %s\n", "step", "core s", "core min-max", "duckdb s", "pandas s", "core/duck",
                "pandas/core", "rows", "verdict");
    std::fflush(stdout);
    bool ok = true;
    for (const auto& [rows, seven] : cases) {
        // Both engines' tables and their results in this process and pandas' frames beside them: 470 bytes a
        // row at the peak (this process and its pandas child, 20M rows of five columns; seven take about a
        // third more). A size the machine cannot hold now is skipped, said why.
        const double need = (seven ? 640.0 : 480.0) * static_cast<double>(rows);
        const qint64 avail = vnt_bench::memory_available();
        if (avail >= 0 && need > static_cast<double>(avail - kMemoryReserve)) {
            std::printf("%-32s skipped: about %.1f GiB of memory needed, %.1f GiB available (%.0f GiB kept for others)\n",
                        qPrintable(QStringLiteral("%1M rows%2").arg(QString::number(static_cast<double>(rows) / 1e6), seven ? QStringLiteral(" seven") : QString())),
                        need / kGiB,
                        static_cast<double>(avail) / kGiB, static_cast<double>(kMemoryReserve) / kGiB);
            std::fflush(stdout);
            continue;
        }
        for (const Line& l : measure(rows, dir.path(), seven)) {
            const double cd = l.core / l.duck, pc = l.pandas > 0 ? l.pandas / l.core : -1;
            QStringList verdict;
            bool duck_ok = cd <= kMaxCoreOverDuck, pandas_ok = pc > 1.0;
            if (l.jump) {
                // Not a step's time: how long the cells stay empty, against one repaint.
                duck_ok = pandas_ok = l.core <= kRepaintSeconds;
                verdict << (duck_ok ? QStringLiteral("empty cells <= one repaint (16 ms) met") : QStringLiteral("MISSED empty cells <= one repaint (16 ms)"));
            } else if (l.table) {
                // What a read by row position waits for, not a step's: against DuckDB's own table alone.
                pandas_ok = true;
                verdict << (duck_ok ? QStringLiteral("<=1.1x duckdb met") : QStringLiteral("MISSED <=1.1x duckdb"));
                verdict << QStringLiteral("no later step waits for it");
            } else {
                verdict << (duck_ok ? QStringLiteral("<=1.1x duckdb met") : QStringLiteral("MISSED <=1.1x duckdb"));
                verdict << (pandas_ok ? QStringLiteral("ahead of pandas met")
                                      : l.pandas > 0 ? QStringLiteral("MISSED ahead of pandas") : QStringLiteral("pandas FAILED"));
            }
            const bool same = l.rows_core == l.rows_duck && l.rows_core == l.rows_pandas;
            if (!same)
                verdict << QStringLiteral("ROW COUNT DIFFERS (core %1, duckdb %2, pandas %3)").arg(l.rows_core).arg(l.rows_duck).arg(l.rows_pandas);
            ok = ok && duck_ok && pandas_ok && same;
            std::printf("%-32s %9.4f %7.4f-%-7.4f %9.4f %9.4f %9.2fx %10.2fx %9lld  %s (load %s)\n", qPrintable(l.label), l.core, l.core_min,
                        l.core_max, l.duck, l.pandas, cd, pc, static_cast<long long>(l.rows_core), qPrintable(verdict.join(QStringLiteral("; "))),
                        qPrintable(vnt_bench::load_average()));
            std::fflush(stdout);
        }
    }
    std::printf("VERDICT bench_steps: %s\n", ok ? "all targets met" : "a target was missed");
    return ok ? 0 : 1;
}
