// Frame cost against raw DuckDB on data with a DATE column (int, float, text of 1000 values, date, bool):
// CSV and Parquet loads (time and peak memory, each run in a fresh child) and filter, sort, group-by and
// join steps (time of the step alone, against raw DuckDB's own CREATE TABLE AS on the same table), at 1M
// and 5M rows (VNT_BENCH_ROWS="1000000,5000000" to change, empty for none). Prints ratios; reports, never fails
// on a ratio.
// Past memory (VNT_BENCH_BIG_ROWS, 500M by default, 0 for none), on generated Parquet files of bench_load's five
// columns, each run in a fresh child:
//  - the largest table raw DuckDB's own in-memory CREATE TABLE holds within its default memory limit, found
//    from its peak memory at two measured sizes (and loaded once at that size where the machine has the
//    memory now, with spilling off); the core opens that many rows with All.
//  - the on-disk frame: 500M rows opened with All (time, peak memory, the database file), the grid scrolled
//    over it as bench_grid_model measures it (repaints, blocks' wait), sorted by a column (time, peak memory)
//    and the sorted frame's far end read and scrolled.
// A case the machine cannot hold now (disk beside a reserve for others, memory available) is skipped with the
// reason printed; every file is removed after its case and the disk the benchmark's folder takes is watched
// (a child past the cap, 30 GiB or VNT_BENCH_DISK_GIB, is stopped). VNT_BENCH_ENGINE_MIB sets the core's
// memory limit (a smaller scale), VNT_BENCH_LARGEST=0 leaves out the largest table.
#include "bench_common.h"
#include "bench_grid_view.h"

#include "base/icon_store.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <duckdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace vantoracore;

namespace {

constexpr int kRuns = 3;

QString data_select(qint64 rows) {
    return QStringLiteral("SELECT i AS n, CASE WHEN i % 29 = 0 THEN NULL ELSE (hash(i, 1) % 1000000) / 1e6 END AS f, "
                          "'v' || (hash(i, 2) % 1000) AS t, DATE '2000-01-01' + CAST(hash(i, 3) % 9000 AS INTEGER) AS d, "
                          "hash(i, 4) % 2 = 0 AS b FROM range(%1) r(i)")
        .arg(rows);
}

// The steps, as the core runs them and as raw DuckDB's own statement (over table "t", right table "r").
struct Op {
    const char* name;
    Step step;
    QString duck_sql;
};

std::vector<Op> ops(const DataFrame& right, const QString& right_uuid) {
    const Step join = vnt_bench::left_join_step(right, right_uuid, QStringLiteral("t"));
    VariantOrderedMap aggs;
    aggs.insert(QStringLiteral("f"), QStringList{QStringLiteral("mean")});
    aggs.insert(QStringLiteral("n"), QStringList{QStringLiteral("sum")});
    return {
        {"filter", Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[f] < 0.5 and col[b] == True")}}),
         QStringLiteral("SELECT * FROM t WHERE f < 0.5 AND b")},
        {"sort", Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"f"}}, {StepParam::ASCENDING_LIST, QVariantList{true}}}),
         QStringLiteral("SELECT * FROM t ORDER BY f ASC NULLS LAST, rowid")},
        {"group_by", Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{"t"}}, {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(aggs)}}),
         // The step's result: missing keys dropped, an integer sum as BIGINT (DuckDB's own is HUGEINT).
         QStringLiteral("SELECT t, avg(f) AS f_mean, CAST(coalesce(sum(n), 0) AS BIGINT) AS n_sum FROM t WHERE t IS NOT NULL "
                        "GROUP BY t ORDER BY t")},
        // Missing keys match each other, as in the step.
        {"join", join, QStringLiteral("SELECT l.*, r.w FROM t AS l LEFT JOIN r ON l.t IS NOT DISTINCT FROM r.t ORDER BY l.rowid, r.rowid")},
    };
}

void report(double seconds) { std::printf("time=%.6f rss=%lld\n", seconds, static_cast<long long>(vnt_bench::peak_rss_kb())); }

int child_core_load(const QString& path) {
    const vnt_bench::CoreLoad load = vnt_bench::core_load_all(path);
    if (!load.result.success) return 2;
    report(load.seconds);
    return 0;
}

// `spill` false: no temporary folder, so a table past the memory limit fails instead of going to disk.
duckdb_connection open_raw(duckdb_database* db, bool spill = true) {
    duckdb_config cfg = nullptr;
    duckdb_create_config(&cfg);
    const QByteArray threads = QByteArray::number(DuckEngine::configured_threads());
    duckdb_set_config(cfg, "threads", threads.constData());
    duckdb_set_config(cfg, "autoload_known_extensions", "false");
    if (!spill) duckdb_set_config(cfg, "temp_directory", "");
    duckdb_connection conn = nullptr;
    if (duckdb_open_ext(nullptr, db, cfg, nullptr) == DuckDBError || duckdb_connect(*db, &conn) == DuckDBError) conn = nullptr;
    duckdb_destroy_config(&cfg);
    return conn;
}

bool raw(duckdb_connection c, const QString& sql) {
    duckdb_result res;
    const bool ok = duckdb_query(c, sql.toUtf8().constData(), &res) != DuckDBError;
    if (!ok) std::fprintf(stderr, "duckdb: %s\n", duckdb_result_error(&res));
    duckdb_destroy_result(&res);
    return ok;
}

int child_duck_load(const QString& path, bool spill = true) {
    vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
    duckdb_database db = nullptr;
    duckdb_connection c = open_raw(&db, spill);
    if (!c) return 2;
    const QString sql = path.endsWith(QLatin1String(".csv"))
                            ? QStringLiteral("CREATE TABLE t AS SELECT * FROM read_csv(%1, %2)").arg(sql::literal(path), vnt_bench::csv_options())
                            : QStringLiteral("CREATE TABLE t AS SELECT * FROM read_parquet(%1)").arg(sql::literal(path));
    QElapsedTimer t;
    t.start();
    const bool ok = raw(c, sql);
    const double secs = t.nsecsElapsed() / 1e9;
    duckdb_disconnect(&c);
    duckdb_close(&db);
    if (!ok) return 2;
    report(secs);
    return 0;
}

struct Sample {
    double s = 0;
    qint64 kb = 0;
};

std::optional<Sample> median_child(const QStringList& args, const QProcessEnvironment& env) {
    std::vector<double> ts;
    std::vector<qint64> kbs;
    static const QRegularExpression re(QStringLiteral("time=([0-9.]+) rss=(-?[0-9]+)"));
    for (int i = 0; i < kRuns; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), args);
        if (!p.waitForFinished(1800000) || p.exitCode() != 0) {
            std::fprintf(stderr, "child failed: %s\n", p.readAllStandardError().constData());
            return std::nullopt;
        }
        const auto m = re.match(QString::fromUtf8(p.readAllStandardOutput()));
        if (!m.hasMatch()) return std::nullopt;
        ts.push_back(m.captured(1).toDouble());
        kbs.push_back(m.captured(2).toLongLong());
    }
    std::sort(ts.begin(), ts.end());
    std::sort(kbs.begin(), kbs.end());
    return Sample{ts[kRuns / 2], kbs[kRuns / 2]};
}

template <typename F>
double median_of(F&& f) {
    std::vector<double> ts;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ts.push_back(t.nsecsElapsed() / 1e9);
    }
    std::sort(ts.begin(), ts.end());
    return ts[kRuns / 2];
}

int steps(const QString& parquet, const QString& right_parquet) {
    // Core: frames loaded as the application loads them; raw DuckDB: its own tables in its own database.
    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    WorksheetManager left({}, all), right({}, all);
    if (!left.load({std::make_shared<LocalFileConnConf>(parquet), std::nullopt}).success ||
        !right.load({std::make_shared<LocalFileConnConf>(right_parquet), std::nullopt}).success)
        return 2;
    const DataFrame L = left.ws()->original_df();
    duckdb_database db = nullptr;
    duckdb_connection c = open_raw(&db);
    if (!c || !raw(c, QStringLiteral("CREATE TABLE t AS SELECT * FROM read_parquet(%1)").arg(sql::literal(parquet))) ||
        !raw(c, QStringLiteral("CREATE TABLE r AS SELECT * FROM read_parquet(%1)").arg(sql::literal(right_parquet))))
        return 2;
    for (const Op& op : ops(right.ws()->original_df(), right.ws()->ws_uuid())) {
        bool ok = true;
        const double core = median_of([&] {
            const StepOutcome o = StepEngine::apply(L, op.step, {});
            ok = ok && o.op_result.success;
        });
        const double duck = median_of([&] {
            ok = ok && raw(c, QStringLiteral("CREATE OR REPLACE TABLE o AS ") + op.duck_sql);
        });
        std::printf("  %-9s core %.3f s, duckdb %.3f s, core/duckdb %.2fx%s\n", op.name, core, duck, core / duck, ok ? "" : " (FAILED)");
        std::fflush(stdout);
    }
    duckdb_disconnect(&c);
    duckdb_close(&db);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// Past memory.

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr qint64 kBigRows = 500000000;
// The most the benchmark's folder may take at any time (VNT_BENCH_DISK_GIB to change).
const qint64 kDiskCap =
    qEnvironmentVariableIsSet("VNT_BENCH_DISK_GIB") ? qEnvironmentVariable("VNT_BENCH_DISK_GIB").toLongLong() << 30 : 30LL << 30;
constexpr qint64 kDiskReserve = 10LL << 30;    // left free for the others on the machine
constexpr qint64 kMemoryReserve = 4LL << 30;   // the same for memory
constexpr double kParquetBytesPerRow = 14;     // the five columns' file, on the high side (13.2 measured)
constexpr double kMemoryBytesPerRow = 45;      // and DuckDB's in-memory table of them (44.9 measured)
constexpr double kTargetWorstMs = 16.0, kTargetP99Ms = 10.0;

// Bytes of every file under `path`.
qint64 tree_bytes(const QString& path, const QString& suffix = {}) {
    qint64 sum = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (suffix.isEmpty() || it.fileName().endsWith(suffix)) sum += it.fileInfo().size();
    }
    return sum;
}

// The generated five columns, written by a raw DuckDB whose source scans in parallel (range() is one thread:
// 500M rows took a quarter of an hour): row numbers from a seed file of groups, 1 000 rows a group.
bool write_five_columns(qint64 rows, const QString& path, const QString& dir) {
    const QString seed = dir + QStringLiteral("/seed.parquet");
    duckdb_database db = nullptr;
    duckdb_connection c = open_raw(&db);
    const qint64 groups = (rows + 999) / 1000;
    const QString numbers = QStringLiteral("SELECT g * 1000 + j AS i FROM read_parquet(%1) s(g) CROSS JOIN range(1000) r(j) WHERE g * 1000 + j < %2")
                                .arg(sql::literal(seed))
                                .arg(rows);
    const bool ok = c && raw(c, QStringLiteral("SET preserve_insertion_order = false")) &&
                    raw(c, QStringLiteral("COPY (SELECT g FROM range(%1) t(g)) TO %2 (FORMAT parquet, ROW_GROUP_SIZE 2048)").arg(groups).arg(sql::literal(seed))) &&
                    raw(c, QStringLiteral("COPY (%1) TO %2 (FORMAT parquet)").arg(vnt_bench::five_columns_select(rows, numbers), sql::literal(path)));
    if (c) duckdb_disconnect(&c);
    if (db) duckdb_close(&db);
    QFile::remove(seed);
    return ok;
}

// Resets this process's peak resident memory (VmHWM), so a later step's own peak can be read.
void reset_peak_rss() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

double mib(qint64 kb) { return static_cast<double>(kb) / 1024.0; }

void print_view(const char* what, const vnt_bench::ViewRun& v) {
    const bool met = v.view.worst < kTargetWorstMs && v.view.p99 < kTargetP99Ms;
    std::printf("  grid %s: %zu repaints (missing blocks, then arrived): mean %.2f ms (model's calls %.2f ms), p99 %.2f ms, "
                "worst %.2f ms, processor time %.2f ms; blocks' wait mean %.1f ms, p99 %.1f ms, worst %.1f ms; "
                "target worst < %.0f ms, p99 < %.0f ms: %s\n",
                what, v.repaints, v.view.mean, v.view_model_ms, v.view.p99, v.view.worst, v.view_cpu_ms, v.block_wait.mean,
                v.block_wait.p99, v.block_wait.worst, kTargetWorstMs, kTargetP99Ms, met ? "met" : "MISSED");
    std::fflush(stdout);
}

// A load with All of `path` (its `rows` rows), then with `full` the grid over it, a sort by a column and the
// sorted frame's far end. `path` is removed once loaded (the frame no longer reads it).
int child_past_memory(const QString& path, qint64 rows, bool full) {
    vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
    if (const qint64 mib_limit = qEnvironmentVariable("VNT_BENCH_ENGINE_MIB").toLongLong(); mib_limit > 0)
        DuckEngine::set_process_defaults({}, mib_limit);
    const QString home = QDir::homePath();
    const vnt_bench::CoreLoad load = vnt_bench::core_load_all(path, true);
    QFile::remove(path);
    const DataFrame& df = load.df;
    if (!load.result.success || df.row_count() != rows || load.last_cell.isEmpty()) {
        std::printf("  open with All: FAILED: %s %s (rows %lld)\n", qPrintable(load.result.msg.value_or(QString())),
                    qPrintable(load.result.details.value_or(QString())), static_cast<long long>(df.row_count()));
        return 2;
    }
    std::printf("  open with All: %lld rows in %.1f s, peak memory %.0f MiB (engine limit %.1f GiB), %s, database files %.2f GiB\n",
                static_cast<long long>(rows), load.seconds, mib(vnt_bench::peak_rss_kb()),
                static_cast<double>(engine_glbl().memory_limit_bytes()) / kGiB, df.is_paged() ? "paged" : "NOT PAGED",
                static_cast<double>(tree_bytes(home, QStringLiteral(".duckdb"))) / kGiB);
    std::fflush(stdout);
    if (!full) return 0;

    icons_glbl().reset_icons();
    {
        vnt_bench::TimedModel model(nullptr, df);
        vnt_bench::ViewRun v;
        vnt_bench::measure_view(model, v);
        print_view("over the frame", v);
    }

    reset_peak_rss();
    const Step sort(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"amount"}}, {StepParam::ASCENDING_LIST, QVariantList{true}}});
    QElapsedTimer t;
    t.start();
    const StepOutcome sorted = StepEngine::apply(df, sort, {});
    const double sort_s = vnt_bench::seconds_since(t);
    if (!sorted.op_result.success || sorted.df.row_count() != rows) {
        std::printf("  sort: FAILED: %s %s\n", qPrintable(sorted.op_result.msg.value_or(QString())),
                    qPrintable(sorted.op_result.details.value_or(QString())));
        return 2;
    }
    std::printf("  sort by amount: %.1f s, peak memory %.0f MiB, database files %.2f GiB\n", sort_s, mib(vnt_bench::peak_rss_kb()),
                static_cast<double>(tree_bytes(home, QStringLiteral(".duckdb"))) / kGiB);
    // The far end: the last rows hold the missing amounts (NULLS LAST), the first the smallest.
    t.start();
    const QString last = sorted.df.value_text(rows - 1, 1);
    const double far_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    const qint64 nulls = (rows + 28) / 29;  // amount is missing at every 29th row
    const QString first = sorted.df.value_text(0, 1);
    const bool ordered = last.isEmpty() && first == QLatin1String("0.0") && !sorted.df.value_text(rows - nulls - 1, 1).isEmpty() &&
                         sorted.df.value_text(rows - nulls, 1).isEmpty();
    std::printf("  sorted frame's last row read in %.1f ms (first amount %s, last %s): %s\n", far_ms, qPrintable(first),
                last.isEmpty() ? "missing" : qPrintable(last), ordered ? "in order" : "NOT IN ORDER");
    std::fflush(stdout);
    {
        vnt_bench::TimedModel model(nullptr, sorted.df);
        vnt_bench::ViewRun v;
        vnt_bench::measure_view(model, v);
        print_view("over the sorted frame", v);
    }
    return ordered ? 0 : 2;
}

// Runs a child with its output shown, watching the disk the benchmark's folder takes: past kDiskCap the
// child is stopped. Returns whether it ended well; `peak_disk` gets the most seen.
bool run_watched(const QStringList& args, const QProcessEnvironment& env, const QString& dir, qint64& peak_disk) {
    std::atomic<bool> done{false};
    std::atomic<qint64> peak{0};
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak.load(), tree_bytes(dir));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QCoreApplication::applicationFilePath(), args);
    bool over = false;
    while (!p.waitForFinished(1000)) {
        if (p.state() == QProcess::NotRunning) break;
        if (peak > kDiskCap) {
            over = true;
            p.kill();
            p.waitForFinished(30000);
            break;
        }
    }
    done = true;
    watch.join();
    peak_disk = peak;
    if (over) std::printf("  STOPPED: the benchmark's folder passed %.0f GiB\n", kDiskCap / kGiB);
    return !over && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Why the machine cannot take a case now (empty: it can).
QString lacks(const QString& dir, double disk_bytes, double memory_bytes) {
    const qint64 free_disk = QStorageInfo(dir).bytesAvailable();
    if (static_cast<double>(free_disk - kDiskReserve) < disk_bytes)
        return QStringLiteral("it needs about %1 GiB of disk, %2 GiB free (%3 GiB kept for others)")
            .arg(disk_bytes / kGiB, 0, 'f', 1).arg(free_disk / kGiB, 0, 'f', 1).arg(kDiskReserve / kGiB, 0, 'f', 0);
    const qint64 avail = vnt_bench::memory_available();
    if (avail >= 0 && static_cast<double>(avail - kMemoryReserve) < memory_bytes)
        return QStringLiteral("it needs about %1 GiB of memory, %2 GiB available now (%3 GiB kept for others)")
            .arg(memory_bytes / kGiB, 0, 'f', 1).arg(avail / kGiB, 0, 'f', 1).arg(kMemoryReserve / kGiB, 0, 'f', 0);
    return {};
}

// DuckDB's memory limit at its defaults, in bytes (its setting reads "18.7 GiB").
double raw_memory_limit() {
    duckdb_database db = nullptr;
    duckdb_connection c = open_raw(&db);
    double bytes = -1;
    duckdb_result res;
    if (c && duckdb_query(c, "SELECT current_setting('memory_limit')", &res) != DuckDBError) {
        char* v = duckdb_value_varchar(&res, 0, 0);
        static const QRegularExpression re(QStringLiteral("([0-9.]+) ?(KiB|MiB|GiB|TiB|KB|MB|GB|TB)"));
        const auto m = re.match(QString::fromUtf8(v ? v : ""));
        if (v) duckdb_free(v);
        if (m.hasMatch()) {
            const QString u = m.captured(2);
            const double base = u.contains(QLatin1Char('i')) ? 1024.0 : 1000.0;
            const int power = QStringLiteral("KMGT").indexOf(u[0]) + 1;
            bytes = m.captured(1).toDouble() * std::pow(base, power);
        }
        duckdb_destroy_result(&res);
    }
    if (c) duckdb_disconnect(&c);
    if (db) duckdb_close(&db);
    return bytes;
}

// Raw DuckDB's in-memory load of `rows` generated rows: its peak memory in kB, or nullopt.
std::optional<Sample> raw_load(qint64 rows, const QString& dir, const QProcessEnvironment& env, bool spill) {
    const QString pq = dir + QStringLiteral("/raw%1.parquet").arg(rows);
    std::optional<Sample> s;
    if (write_five_columns(rows, pq, dir)) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load-duck"), pq, spill ? QStringLiteral("spill") : QStringLiteral("memory")});
        static const QRegularExpression re(QStringLiteral("time=([0-9.]+) rss=(-?[0-9]+)"));
        if (p.waitForFinished(3600000) && p.exitCode() == 0) {
            const auto m = re.match(QString::fromUtf8(p.readAllStandardOutput()));
            if (m.hasMatch()) s = Sample{m.captured(1).toDouble(), m.captured(2).toLongLong()};
        } else {
            std::printf("  raw DuckDB at %lld rows: %s\n", static_cast<long long>(rows), p.readAllStandardError().trimmed().constData());
        }
    }
    QFile::remove(pq);
    return s;
}

// The largest table raw DuckDB's in-memory CREATE TABLE holds within its default memory limit: its peak
// memory at two sizes gives the bytes a row and the fixed part; the limit over them, in steps of 10M rows.
qint64 largest_raw_table(const QString& dir, const QProcessEnvironment& env) {
    constexpr qint64 kStep1 = 20000000, kStep2 = 60000000;
    std::printf("\nLargest table raw DuckDB's in-memory CREATE TABLE holds\n");
    const auto a = raw_load(kStep1, dir, env, true), b = raw_load(kStep2, dir, env, true);
    const double limit = raw_memory_limit();
    if (!a || !b || limit <= 0) {
        std::printf("  FAILED (a measurement did not complete)\n");
        return -1;
    }
    const double per_row = static_cast<double>(b->kb - a->kb) * 1024.0 / static_cast<double>(kStep2 - kStep1);
    const double fixed = static_cast<double>(a->kb) * 1024.0 - per_row * static_cast<double>(kStep1);
    const qint64 most = static_cast<qint64>((limit - fixed) / per_row / 1e7) * 10000000;
    std::printf("  raw DuckDB peak memory %.0f MiB at %lldM rows (%.1f s), %.0f MiB at %lldM (%.1f s): %.1f bytes a row + %.0f MiB;\n"
                "  its default memory limit %.2f GiB holds about %lldM rows\n",
                mib(a->kb), static_cast<long long>(kStep1 / 1000000), a->s, mib(b->kb), static_cast<long long>(kStep2 / 1000000), b->s,
                per_row, fixed / 1048576.0, limit / kGiB, static_cast<long long>(most / 1000000));
    const QString why = lacks(dir, kParquetBytesPerRow * static_cast<double>(most), limit);
    if (!why.isEmpty()) {
        std::printf("  raw DuckDB at %lldM rows, spilling off: skipped: %s\n", static_cast<long long>(most / 1000000), qPrintable(why));
    } else if (const auto c = raw_load(most, dir, env, false)) {
        std::printf("  raw DuckDB at %lldM rows, spilling off: held, %.1f s, peak memory %.0f MiB\n", static_cast<long long>(most / 1000000),
                    c->s, mib(c->kb));
    } else {
        std::printf("  raw DuckDB at %lldM rows, spilling off: did not hold\n", static_cast<long long>(most / 1000000));
    }
    std::fflush(stdout);
    return most;
}

// The core's open with All (and with `full` the grid, the sort and the far end) of `rows` generated rows.
// False when it was skipped or failed.
bool past_memory_case(qint64 rows, bool full, const QString& dir, const QProcessEnvironment& env) {
    std::printf("\n%lldM rows x 5 columns in the on-disk frame%s\n", static_cast<long long>(rows / 1000000),
                full ? ": open with All, grid, sort, far end" : ": open with All");
    const double engine = qEnvironmentVariableIsSet("VNT_BENCH_ENGINE_MIB")
                              ? qEnvironmentVariable("VNT_BENCH_ENGINE_MIB").toDouble() * 1048576.0
                              : static_cast<double>(engine_glbl().memory_limit_bytes());
    // The file and the engine's spill (its in-memory table past its limit), at most the cap; the engine's own
    // memory use (its limit and a little over).
    const double disk = std::min(static_cast<double>(kDiskCap), (kParquetBytesPerRow + kMemoryBytesPerRow) * static_cast<double>(rows) - engine);
    const QString why = lacks(dir, disk, engine * 1.15);
    if (!why.isEmpty()) {
        std::printf("  skipped: %s\n", qPrintable(why));
        return false;
    }
    const QString pq = dir + QStringLiteral("/big%1.parquet").arg(rows);
    QElapsedTimer t;
    t.start();
    if (!write_five_columns(rows, pq, dir)) {
        std::printf("  FAILED: the file could not be written\n");
        QFile::remove(pq);
        return false;
    }
    std::printf("  Parquet file %.2f GiB, written in %.0f s; load average %s\n", QFileInfo(pq).size() / kGiB, vnt_bench::seconds_since(t),
                qPrintable(vnt_bench::load_average()));
    std::fflush(stdout);
    qint64 peak = 0;
    const bool ok = run_watched({QStringLiteral("--past-memory"), pq, QString::number(rows), full ? QStringLiteral("full") : QStringLiteral("open")},
                                env, dir, peak);
    QFile::remove(pq);
    std::printf("  %s; the benchmark's folder took at most %.1f GiB (cap %.0f GiB); load average %s\n", ok ? "done" : "FAILED",
                peak / kGiB, kDiskCap / kGiB, qPrintable(vnt_bench::load_average()));
    std::fflush(stdout);
    return ok;
}

void past_memory(const QString& dir, const QProcessEnvironment& env) {
    const qint64 big = qEnvironmentVariableIsSet("VNT_BENCH_BIG_ROWS") ? qEnvironmentVariable("VNT_BENCH_BIG_ROWS").toLongLong() : kBigRows;
    if (big <= 0) return;
    const qint64 most = qEnvironmentVariable("VNT_BENCH_LARGEST") == QLatin1String("0") ? -1 : largest_raw_table(dir, env);
    const bool opened = past_memory_case(big, true, dir, env);
    if (most > big || (most > 0 && !opened)) past_memory_case(most, false, dir, env);
    else if (most > 0)
        std::printf("\nThe largest table raw DuckDB's in-memory CREATE TABLE holds (%lldM rows) is within the %lldM rows opened above\n",
                    static_cast<long long>(most / 1000000), static_cast<long long>(big / 1000000));
}

int orchestrate() {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vantora-bench-XXXXXX"));
    if (!dir.isValid()) return 2;
    const QProcessEnvironment env = vnt_bench::private_home(dir.path());
    QList<qint64> sizes{1000000, 5000000};
    if (qEnvironmentVariableIsSet("VNT_BENCH_ROWS")) {
        sizes.clear();
        for (const QString& s : qEnvironmentVariable("VNT_BENCH_ROWS").split(QLatin1Char(','), Qt::SkipEmptyParts)) sizes << s.toLongLong();
    }
    const QString right = dir.filePath(QStringLiteral("right.parquet"));
    {
        auto c = engine_glbl().connect();
        c.execute({QStringLiteral("COPY (SELECT 'v' || i AS t, i * 2 AS w FROM range(1000) r(i)) TO %1 (FORMAT parquet)").arg(sql::literal(right)), {}});
    }
    for (const qint64 rows : sizes) {
        const QString csv = dir.filePath(QStringLiteral("d%1.csv").arg(rows)), pq = dir.filePath(QStringLiteral("d%1.parquet").arg(rows));
        {
            auto c = engine_glbl().connect();
            c.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT csv, HEADER)").arg(data_select(rows), sql::literal(csv)), {}});
            c.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT parquet)").arg(data_select(rows), sql::literal(pq)), {}});
        }
        std::printf("\n%lld rows (median of %d runs)\n", static_cast<long long>(rows), kRuns);
        for (const QString& file : {csv, pq}) {
            const auto core = median_child({QStringLiteral("--load-core"), file}, env);
            const auto duck = median_child({QStringLiteral("--load-duck"), file}, env);
            if (!core || !duck) {
                std::printf("  load %s: FAILED\n", qPrintable(QFileInfo(file).suffix()));
                continue;
            }
            std::printf("  load %-7s core %.3f s %.0f MiB, duckdb %.3f s %.0f MiB: time %.2fx, peak memory %.2fx\n",
                        qPrintable(QFileInfo(file).suffix()), core->s, core->kb / 1024.0, duck->s, duck->kb / 1024.0, core->s / duck->s,
                        double(core->kb) / double(duck->kb));
            std::fflush(stdout);
        }
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--steps"), pq, right});
        p.waitForFinished(-1);
        QFile::remove(csv);
        QFile::remove(pq);
    }
    past_memory(dir.path(), env);
    std::printf("\nVERDICT bench_frame_disk: figures reported\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The past-memory child shows the grid: a widget application, offscreen.
    const bool widgets = argc > 1 && std::strcmp(argv[1], "--past-memory") == 0;
    if (widgets && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app = widgets ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    const QStringList a = app->arguments();
    try {
        if (a.size() == 3 && a[1] == QLatin1String("--load-core")) return child_core_load(a[2]);
        if (a.size() == 3 && a[1] == QLatin1String("--load-duck")) return child_duck_load(a[2]);
        if (a.size() == 4 && a[1] == QLatin1String("--load-duck")) return child_duck_load(a[2], a[3] == QLatin1String("spill"));
        if (a.size() == 5 && a[1] == QLatin1String("--past-memory")) return child_past_memory(a[2], a[3].toLongLong(), a[4] == QLatin1String("full"));
        if (a.size() == 4 && a[1] == QLatin1String("--steps")) {
            vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
            return steps(a[2], a[3]);
        }
        return orchestrate();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark error: %s\n", e.what());
        return 2;
    }
}
