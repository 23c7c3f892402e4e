// Load benchmark: a worksheet load with All against raw DuckDB's own CREATE TABLE (read_csv, read_json,
// read_parquet through the C API, at DuckDB's default settings) for CSV, TSV, JSON and Parquet files of five
// columns (integer, float, text, DATE, boolean) at 1M, 5M, 20M, 60M and 120M rows; on the CSV files up to 5M rows
// also against pandas' read_csv. Every measurement runs in a fresh child process, the two sides alternating:
// five runs each up to 5M rows, one above. Medians, time and peak-memory ratios are printed, with a verdict
// per target (core <= 1.1x raw DuckDB in time and in peak memory; pandas slower than the core; a CSV file of any
// size and shape within 1.15x DuckDB's CPU, each child's user and system time over its load, from getrusage; raw
// DuckDB reads CSV with its own missing values, the empty field, where the core gives pandas' words). A size the
// machine cannot hold (memory available now, or disk beside a reserve for others) is skipped with the reason
// printed (a few GiB of each are left for others); each child of a size past the first waits until the memory
// its case needs is there (others may have taken some since). Each file is written just before its case and
// removed after it. A child that fails is named with how it ended (a signal, the kernel's out-of-memory
// killer, an exit code, a time-out). The exit status is non-zero when a target is missed or a measurement
// fails. VNT_BENCH_LOAD_ROWS (comma-separated) picks other sizes, VNT_BENCH_LOAD_FORMATS (csv,tsv,json,parquet)
// other formats, VNT_BENCH_LOAD_ENGINE_MIB the core's engine limit (40 % of the machine's memory unless given),
// VNT_BENCH_RUNS the runs of each side above 5M rows (1 unless given). VNT_BENCH_LOAD_OTHER_CORE
// names another build of this benchmark (an older core): its core child then runs as a third side on the same
// files, alternating with the two others, and is printed beside them (its figures decide no verdict).
// The seven-column shape (n, x, s, d, b, y with 10 % missing, c; about 4.7 GiB in DuckDB's memory at 60M rows)
// runs after, at 20M, 60M and 120M rows (VNT_BENCH_LOAD_SEVEN_ROWS), CSV, JSON and Parquet
// (VNT_BENCH_LOAD_SEVEN_FORMATS): a table DuckDB holds in memory must stay there, so its targets are 1.3x raw
// DuckDB's time and 1.15x its peak memory (1.1x aimed at); one whose raw DuckDB peak takes over three quarters of
// the engine's limit (120M rows on a 24 GiB machine) is made in its file: 1.3x the time, at most half the memory;
// raw DuckDB's own create of that table into a database file is measured once beside it (no target).
// The decimal shape (VNT_BENCH_LOAD_DECIMAL_ROWS, 20M
// unless given) is a Parquet file of the five columns with the integer column as DECIMAL(38,0): the core
// within 1.5x raw DuckDB's create of the same table with that column cast to BIGINT in its select list.
// The scans' shape (`scans`, asked for by name) times the load's own scans on files that need them (JSON dates,
// hex codes, a late code, UTF-16) beside the other core, within 1.1x of its time.
// VNT_BENCH_LOAD_SHAPES (five,seven,decimal; scans) picks the shapes.
#include "bench_common.h"

#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/worksheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <duckdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vantoracore;

namespace {

constexpr int kSmallRuns = 5;
constexpr qint64 kSmallMaxRows = 5000000;
constexpr qint64 kPandasMaxRows = 5000000;
constexpr double kMaxCoreOverDuck = 1.1;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr qint64 kDiskReserve = 10LL * 1024 * 1024 * 1024;   // left free for the others on the machine
constexpr qint64 kMemoryReserve = 4LL * 1024 * 1024 * 1024;  // the same for memory
constexpr int kChildTimeoutMs = 3600 * 1000;

enum class Format { Csv, Tsv, Json, Parquet };

const char* format_name(Format f) {
    switch (f) {
    case Format::Csv: return "CSV";
    case Format::Tsv: return "TSV";
    case Format::Json: return "JSON";
    case Format::Parquet: return "Parquet";
    }
    return "?";
}

QString suffix(Format f) {
    switch (f) {
    case Format::Csv: return QStringLiteral("csv");
    case Format::Tsv: return QStringLiteral("tsv");
    case Format::Json: return QStringLiteral("json");
    case Format::Parquet: return QStringLiteral("parquet");
    }
    return {};
}

// File bytes per row before the first file of a format is measured: on the high side.
double guessed_bytes_per_row(Format f) {
    switch (f) {
    case Format::Csv:
    case Format::Tsv: return 60;
    case Format::Json: return 120;
    case Format::Parquet: return 25;
    }
    return 120;
}

void report(double seconds, double cpu) {
    std::printf("time=%.6f rss=%lld cpu=%.6f\n", seconds, static_cast<long long>(vnt_bench::peak_rss_kb()), cpu);
}

int child_core(const QString& path, qint64 rows) {
    // A smaller engine limit than 40 % of the machine's memory: the road past it measured at a fraction of the size.
    if (const qint64 mib = qEnvironmentVariableIntValue("VNT_BENCH_LOAD_ENGINE_MIB"); mib > 0) DuckEngine::set_process_defaults({}, mib);
    const vnt_bench::CoreLoad load = vnt_bench::core_load_all(path, true);
    const OPResult& r = load.result;
    const DataFrame& df = load.df;
    const QString& cell = load.last_cell;
    const double secs = load.seconds;
    const double cpu = load.cpu_seconds;
    if (!r.success || df.row_count() != rows || cell.isEmpty()) {
        std::fprintf(stderr, "core load failed: %s %s (rows %lld)\n", qPrintable(r.msg.value_or(QString())),
                     qPrintable(r.details.value_or(QString())), static_cast<long long>(df.row_count()));
        return 2;
    }
    report(secs, cpu);
    return 0;
}

// Raw DuckDB at its own defaults (threads, memory limit); extensions neither installed nor loaded on the way.
// With `into_file`, the table is made in a database file attached there (removed after), as the core makes a
// table past its switch: what DuckDB's own storage writer costs. With `cast_id`, the Parquet file's id column
// (a DECIMAL) is cast to BIGINT in the create, as the core makes such a table.
int child_duckdb(const QString& path, qint64 rows, const QString& into_file = {}, bool cast_id = false) {
    duckdb_database db = nullptr;
    duckdb_connection conn = nullptr;
    duckdb_config cfg = nullptr;
    duckdb_create_config(&cfg);
    duckdb_set_config(cfg, "autoinstall_known_extensions", "false");
    duckdb_set_config(cfg, "autoload_known_extensions", "false");
    if (duckdb_open_ext(nullptr, &db, cfg, nullptr) == DuckDBError || duckdb_connect(db, &conn) == DuckDBError) return 2;
    duckdb_destroy_config(&cfg);
    QString source;
    // The core's dialect, at read_csv's own missing values: the core's cost of pandas' words is measured.
    const QString csv = QStringLiteral("header=true, quote='\"', escape='\"', skip=0");
    if (path.endsWith(QStringLiteral("-utf16.csv")))  // the scans' UTF-16 file (little-endian, marked)
        source = QStringLiteral("read_csv(%1, %2, encoding='utf-16')").arg(sql::literal(path), csv);
    else if (path.endsWith(QStringLiteral(".csv"))) source = QStringLiteral("read_csv(%1, %2)").arg(sql::literal(path), csv);
    else if (path.endsWith(QStringLiteral(".tsv")))
        source = QStringLiteral("read_csv(%1, %2, delim='\\t')").arg(sql::literal(path), csv);
    else if (path.endsWith(QStringLiteral(".json"))) source = QStringLiteral("read_json(%1)").arg(sql::literal(path));
    else source = QStringLiteral("read_parquet(%1)").arg(sql::literal(path));
    QString table = QStringLiteral("t");
    if (!into_file.isEmpty()) {
        duckdb_result att;
        const QByteArray attach = (QStringLiteral("ATTACH ") + sql::literal(into_file) + QStringLiteral(" AS d")).toUtf8();
        const bool attached = duckdb_query(conn, attach.constData(), &att) != DuckDBError;
        duckdb_destroy_result(&att);
        if (!attached) return 2;
        table = QStringLiteral("d.t");
    }
    const QString select = cast_id ? QStringLiteral("* REPLACE (CAST(id AS BIGINT) AS id)") : QStringLiteral("*");
    const QByteArray create = (QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM ").arg(table, select) + source).toUtf8();
    QElapsedTimer t;
    const double cpu_at_start = vnt_bench::cpu_seconds();
    t.start();
    duckdb_result res;
    const bool ok = duckdb_query(conn, create.constData(), &res) != DuckDBError;
    const double secs = t.nsecsElapsed() / 1e9;
    const double cpu = vnt_bench::cpu_seconds() - cpu_at_start;
    if (!ok) std::fprintf(stderr, "duckdb load failed: %s\n", duckdb_result_error(&res));
    duckdb_destroy_result(&res);
    qint64 got = -1;
    if (ok && duckdb_query(conn, (QStringLiteral("SELECT count(*) FROM ") + table).toUtf8().constData(), &res) != DuckDBError) {
        got = duckdb_value_int64(&res, 0, 0);
        duckdb_destroy_result(&res);
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    if (!into_file.isEmpty()) {
        QFile::remove(into_file);
        QFile::remove(into_file + QStringLiteral(".wal"));
    }
    if (!ok || got != rows) {
        if (ok) std::fprintf(stderr, "duckdb read %lld rows\n", static_cast<long long>(got));
        return 2;
    }
    report(secs, cpu);
    return 0;
}

struct Sample {
    double seconds = 0;
    qint64 rss_kb = 0;
    double cpu_s = -1;  // user and system time of the child over the measured stretch (-1: not told)
};

using vnt_bench::memory_available;

// A child's end when it gave no measurement, in words: a child killed by a signal (the kernel's out-of-memory
// killer sends SIGKILL to the largest process when the machine runs out of memory) writes nothing itself.
QString child_end(int status, const QString& err) {
    QString why;
    if (status < 0) {
        why = QStringLiteral("killed by a signal");
    } else if (status > 128) {
        const int sig = status - 128;
        why = QStringLiteral("killed by signal %1 (%2)").arg(sig).arg(QString::fromLatin1(strsignal(sig)));
        if (sig == SIGKILL)
            why += QStringLiteral(" -- the kernel's out-of-memory killer ends the largest process so when the machine runs "
                                  "out of memory (%1 GiB available now)")
                       .arg(memory_available() / kGiB, 0, 'f', 1);
    } else {
        why = QStringLiteral("exit code %1").arg(status);
    }
    return err.trimmed().isEmpty() ? why + QStringLiteral(", no message") : why + QStringLiteral(": ") + err.trimmed();
}

QString g_child_failure;  // why the last child gave no measurement

// Runs the child through sh, which tells the status the child ended with (QProcess names no signal).
std::optional<Sample> run_child(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/bin/sh"),
            QStringList{QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\"; s=$?; echo \"vnt-child-status=$s\" >&2; exit $s"),
                        program} +
                args);
    const QString what = QStringLiteral("%1 %2").arg(QFileInfo(program).fileName(), args.value(1));
    if (!p.waitForStarted(30000)) {
        g_child_failure = QStringLiteral("child %1 failed: it did not start (%2)").arg(what, p.errorString());
        std::fprintf(stderr, "%s\n", qPrintable(g_child_failure));
        return std::nullopt;
    }
    if (!p.waitForFinished(kChildTimeoutMs)) {
        g_child_failure = QStringLiteral("child %1 failed: no result within %2 min, stopped").arg(what).arg(kChildTimeoutMs / 60000);
        std::fprintf(stderr, "%s\n", qPrintable(g_child_failure));
        p.kill();
        p.waitForFinished(10000);
        return std::nullopt;
    }
    QString err = QString::fromUtf8(p.readAllStandardError());
    static const QRegularExpression status_re(QStringLiteral("vnt-child-status=([0-9]+)\\s*$"));
    const auto st = status_re.match(err);
    // -1: killed without the shell's word (the shell itself went).
    const int status = st.hasMatch() ? st.captured(1).toInt() : (p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1);
    if (st.hasMatch()) err.truncate(st.capturedStart());
    if (p.exitStatus() != QProcess::NormalExit || status != 0) {
        g_child_failure = QStringLiteral("child %1 failed: %2").arg(what, child_end(status, err));
        std::fprintf(stderr, "%s\n", qPrintable(g_child_failure));
        return std::nullopt;
    }
    static const QRegularExpression re(QStringLiteral("time=([0-9.]+) rss=(-?[0-9]+)(?: cpu=([0-9.]+))?"));
    const auto m = re.match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!m.hasMatch()) {
        g_child_failure = QStringLiteral("child %1 failed: it printed no measurement").arg(what);
        std::fprintf(stderr, "%s\n", qPrintable(g_child_failure));
        return std::nullopt;
    }
    return Sample{m.captured(1).toDouble(), m.captured(2).toLongLong(), m.captured(3).isEmpty() ? -1.0 : m.captured(3).toDouble()};
}

struct Stats {
    double median_s = 0, min_s = 0, max_s = 0;
    qint64 median_rss_kb = 0;
    bool ok = false;
    double median_cpu = -1, min_cpu = -1, max_cpu = -1;  // -1: a child did not tell its CPU time
};

Stats stats_of(std::vector<Sample> v) {
    if (v.empty()) return {};
    std::vector<double> t;
    std::vector<qint64> m;
    for (const Sample& s : v) {
        t.push_back(s.seconds);
        m.push_back(s.rss_kb);
    }
    std::sort(t.begin(), t.end());
    std::sort(m.begin(), m.end());
    Stats out{t[t.size() / 2], t.front(), t.back(), m[m.size() / 2], true};
    std::vector<double> c;
    for (const Sample& s : v)
        if (s.cpu_s >= 0) c.push_back(s.cpu_s);
    if (c.size() == v.size()) {
        std::sort(c.begin(), c.end());
        out.median_cpu = c[c.size() / 2];
        out.min_cpu = c.front();
        out.max_cpu = c.back();
    }
    return out;
}

void print_stats(const char* label, const Stats& s) {
    std::printf("  %-8s median %8.3f s (min %.3f, max %.3f), peak memory %8.1f MiB", label, s.median_s, s.min_s, s.max_s,
                s.median_rss_kb / 1024.0);
    if (s.median_cpu >= 0) std::printf(", CPU %.3f s (min %.3f, max %.3f)", s.median_cpu, s.min_cpu, s.max_cpu);
    std::printf("\n");
    std::fflush(stdout);
}

// Waits (up to 10 min) until the machine has `need` bytes of memory beside the reserve: the others on the machine
// may have taken some since the case began, and a child past what is left is killed by the kernel. The memory
// available at the end when it stays short, else -1.
qint64 wait_for_memory(double need) {
    if (need <= 0) return -1;
    for (int waited = 0;; waited += 15) {
        const qint64 avail = memory_available();
        if (avail < 0 || need <= static_cast<double>(avail - kMemoryReserve)) return -1;
        if (waited >= 600) return avail;
        if (waited == 0) {
            std::printf("  waiting for memory: about %.1f GiB needed, %.1f GiB available\n", need / kGiB, avail / kGiB);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::seconds(15));
    }
}

// The two sides alternately, `runs` times each (so both see the same load on a shared machine), and the other
// core's child after them when `other` names one; each child only once `need` bytes of memory are there (0:
// unknown). `short_of`: the memory available when a child could not start for the lack of it, else -1.
std::pair<Stats, Stats> measure_pair(const QStringList& a, const QStringList& b, int runs, const QProcessEnvironment& env,
                                     double need, qint64& short_of, const QString& other = {}, Stats* other_stats = nullptr) {
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<Sample> sa, sb, so;
    short_of = -1;
    for (int i = 0; i < runs; ++i) {
        std::optional<Sample> x, y;
        if ((short_of = wait_for_memory(need)) >= 0) return {};
        x = run_child(self, a, env);
        if (!x || (short_of = wait_for_memory(need)) >= 0) return {};
        y = run_child(self, b, env);
        if (!y) return {};
        sa.push_back(*x);
        sb.push_back(*y);
        if (!other.isEmpty() && (short_of = wait_for_memory(need)) < 0)
            if (const auto z = run_child(other, a, env)) so.push_back(*z);
        short_of = -1;
    }
    if (other_stats && static_cast<int>(so.size()) == runs) *other_stats = stats_of(so);
    return {stats_of(sa), stats_of(sb)};
}

bool generate(Format f, qint64 rows, const QString& path, bool seven) {
    QString options;
    switch (f) {
    case Format::Csv: options = QStringLiteral("FORMAT csv, HEADER"); break;
    case Format::Tsv: options = QStringLiteral("FORMAT csv, HEADER, DELIMITER '\\t'"); break;
    case Format::Json: options = QStringLiteral("FORMAT json"); break;
    case Format::Parquet: options = QStringLiteral("FORMAT parquet"); break;
    }
    try {
        auto lease = engine_glbl().connect();
        const QString select = seven ? vnt_bench::seven_columns_select(rows) : vnt_bench::five_columns_select(rows);
        lease.execute({QStringLiteral("COPY (%1) TO %2 (%3)").arg(select, sql::literal(path), options), {}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "could not write %s: %s\n", qPrintable(path), e.what());
        return false;
    }
    return true;
}

const char* kPandasCode =
    "import sys, time, resource\n"
    "import pandas as pd\n"
    "t = time.perf_counter()\n"
    "df = pd.read_csv(sys.argv[1], parse_dates=['day'])\n"
    "el = time.perf_counter() - t\n"
    "assert len(df) == int(sys.argv[2])\n"
    "print('time=%.6f rss=%d' % (el, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))\n";

std::vector<qint64> sizes(bool seven) {
    const QString given = qEnvironmentVariable(seven ? "VNT_BENCH_LOAD_SEVEN_ROWS" : "VNT_BENCH_LOAD_ROWS");
    if (given.isEmpty()) return seven ? std::vector<qint64>{20000000, 60000000, 120000000} : std::vector<qint64>{1000000, 5000000, 20000000, 60000000, 120000000};
    std::vector<qint64> out;
    for (const QString& part : given.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (part.trimmed().toLongLong() > 0) out.push_back(part.trimmed().toLongLong());
    return out;
}

struct Row {
    QString label;
    double time_ratio = -1, mem_ratio = -1, pandas_ratio = -1;
    double cpu_ratio = -1, max_cpu = -1;  // max_cpu < 0: the CPU ratio is told, not judged
    double max_time = kMaxCoreOverDuck, max_mem = kMaxCoreOverDuck;
    QString note;
};

// The seven-column shape's targets: in memory like DuckDB, so within 1.3x its time and 1.15x its peak memory.
constexpr double kSevenMaxTime = 1.3;
constexpr double kSevenMaxMemory = 1.15;
// A seven-column table whose raw DuckDB peak takes over three quarters of the engine's memory limit (40 % of the
// machine's memory) does not fit beside the load's own work there: it is made in its file, well under DuckDB's
// whole in-memory table, in time near its in-memory CREATE.
constexpr double kFitsShareOfLimit = 0.75;
constexpr double kPastLimitMaxMemory = 0.5;

double engine_limit_bytes() {
    if (const qint64 mib = qEnvironmentVariableIntValue("VNT_BENCH_LOAD_ENGINE_MIB"); mib > 0) return static_cast<double>(mib) * 1048576.0;
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) * 0.4 : -1;
}

// A CSV load: the core's own passes beside read_csv (the encoding check, the search for the word None, pandas'
// missing-value words) fit in DuckDB's CPU time, within 1.15x of its user and system time.
constexpr double kCsvMaxCpu = 1.15;

// A Parquet DECIMAL(38,0) column: within 1.5x raw DuckDB's create of the same table with that column cast.
constexpr double kDecimalMaxTime = 1.5;

// The scans' cases (JSON dates, hex codes, a late code, UTF-16): within 1.1x of the older core's time.
constexpr double kScanMaxOverOther = 1.1;

int orchestrate() {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vantora-bench-XXXXXX"));
    if (!dir.isValid()) return 2;
    QProcessEnvironment env = vnt_bench::private_home(dir.path());
    const QString python = qEnvironmentVariable("VNT_PYTHON", QStringLiteral("/usr/bin/python3"));
    std::printf("bench_load: five columns (integer, float, text of 1 000 values, DATE, boolean); %u hardware threads, "
                "engine threads %d, raw DuckDB at its defaults; core and DuckDB alternate, %d runs each up to %lld rows, "
                "1 above\n",
                std::thread::hardware_concurrency(), DuckEngine::configured_threads(), kSmallRuns,
                static_cast<long long>(kSmallMaxRows));
    bool all_met = true;
    std::vector<Row> summary;
    std::map<std::pair<bool, Format>, double> bytes_per_row;
    std::map<std::pair<bool, Format>, double> peak_per_row;  // the larger side's peak bytes per row at the largest size measured

    // A size the machine cannot hold now: the reason printed and kept for the summary.
    const auto skip = [&](Row& row, const QString& why, qint64 reserve) {
        row.note = QStringLiteral("skipped: %1 (%2 GiB kept for others)").arg(why).arg(reserve / kGiB, 0, 'f', 0);
        std::printf("  %s\n", qPrintable(row.note));
        summary.push_back(row);
    };
    const QString other_core = qEnvironmentVariable("VNT_BENCH_LOAD_OTHER_CORE");
    const QStringList formats = qEnvironmentVariable("VNT_BENCH_LOAD_FORMATS", QStringLiteral("csv,tsv,json,parquet"))
                                    .toLower()
                                    .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList shapes = qEnvironmentVariable("VNT_BENCH_LOAD_SHAPES", QStringLiteral("five,seven,decimal")).toLower().split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QStringList seven_formats = qEnvironmentVariable("VNT_BENCH_LOAD_SEVEN_FORMATS", QStringLiteral("csv,json,parquet"))
                                          .toLower()
                                          .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const bool seven : {false, true}) {
    if (!shapes.contains(seven ? QStringLiteral("seven") : QStringLiteral("five"))) continue;
    for (const qint64 rows : sizes(seven)) {
        for (const Format f : {Format::Csv, Format::Tsv, Format::Json, Format::Parquet}) {
            if (!(seven ? seven_formats : formats).contains(suffix(f))) continue;
            const std::pair<bool, Format> key{seven, f};
            Row row;
            row.label = QStringLiteral("%1 %2M%3").arg(QLatin1String(format_name(f))).arg(static_cast<double>(rows) / 1e6).arg(seven ? QStringLiteral(" 7c") : QString());
            if (seven) {
                row.max_time = kSevenMaxTime;
                row.max_mem = kSevenMaxMemory;
            }
            std::printf("\n%s (%lld rows%s), load average %s\n", format_name(f), static_cast<long long>(rows),
                        seven ? ", seven columns" : "", qPrintable(vnt_bench::load_average()));
            const double bpr = bytes_per_row.count(key) ? bytes_per_row[key] * 1.05 : guessed_bytes_per_row(f) * (seven ? 1.6 : 1.0);
            const qint64 file_bytes = static_cast<qint64>(bpr * static_cast<double>(rows));
            const qint64 free_disk = QStorageInfo(dir.path()).bytesAvailable();
            if (free_disk - file_bytes < kDiskReserve) {
                skip(row, QStringLiteral("the file needs about %1 GiB of disk, %2 GiB free").arg(file_bytes / kGiB, 0, 'f', 1).arg(free_disk / kGiB, 0, 'f', 1),
                     kDiskReserve);
                continue;
            }
            const double need = peak_per_row.count(key) ? peak_per_row[key] * static_cast<double>(rows) * 1.15 : 0.0;
            if (need > 0) {
                const qint64 avail = memory_available();
                if (avail >= 0 && need > static_cast<double>(avail - kMemoryReserve)) {
                    skip(row, QStringLiteral("a load needs about %1 GiB of memory, %2 GiB available now").arg(need / kGiB, 0, 'f', 1).arg(avail / kGiB, 0, 'f', 1),
                         kMemoryReserve);
                    continue;
                }
            }
            const QString path = dir.filePath(QStringLiteral("bench-%1.%2").arg(rows).arg(suffix(f)));
            QElapsedTimer gen;
            gen.start();
            if (!generate(f, rows, path, seven)) return 2;
            const qint64 size = QFileInfo(path).size();
            bytes_per_row[key] = static_cast<double>(size) / static_cast<double>(rows);
            std::printf("  file %.1f MiB, written in %.1f s\n", size / 1048576.0, vnt_bench::seconds_since(gen));
            std::fflush(stdout);

            const QString n = QString::number(rows);
            const int runs = rows <= kSmallMaxRows ? kSmallRuns : std::max(1, qEnvironmentVariableIntValue("VNT_BENCH_RUNS"));
            qint64 short_of = -1;
            Stats other;
            const auto [core, duck] = measure_pair({QStringLiteral("--child"), QStringLiteral("core"), path, n},
                                                   {QStringLiteral("--child"), QStringLiteral("duckdb"), path, n}, runs, env, need,
                                                   short_of, other_core, &other);
            if (short_of >= 0) {
                skip(row, QStringLiteral("a load needs about %1 GiB of memory, %2 GiB available after waiting 10 min")
                              .arg(need / kGiB, 0, 'f', 1)
                              .arg(short_of / kGiB, 0, 'f', 1),
                     kMemoryReserve);
                QFile::remove(path);
                continue;
            }
            if (!core.ok || !duck.ok) {
                row.note = QStringLiteral("FAILED (a measurement did not complete: %1)").arg(g_child_failure);
                std::printf("  VERDICT: %s\n", qPrintable(row.note));
                all_met = false;
                summary.push_back(row);
                QFile::remove(path);
                continue;
            }
            print_stats("core", core);
            print_stats("duckdb", duck);
            if (other.ok) {
                print_stats("other", other);
                std::printf("  other core/duckdb: time %.2fx, peak memory %.2fx (this core/other core: time %.2fx, memory %.2fx)\n",
                            other.median_s / duck.median_s, static_cast<double>(other.median_rss_kb) / static_cast<double>(duck.median_rss_kb),
                            core.median_s / other.median_s, static_cast<double>(core.median_rss_kb) / static_cast<double>(other.median_rss_kb));
            } else if (!other_core.isEmpty()) {
                std::printf("  other core: no measurement (%s)\n", qPrintable(g_child_failure));
            }
            peak_per_row[key] = static_cast<double>(std::max(core.median_rss_kb, duck.median_rss_kb)) * 1024.0 /
                              static_cast<double>(rows);
            row.time_ratio = core.median_s / duck.median_s;
            row.mem_ratio = static_cast<double>(core.median_rss_kb) / static_cast<double>(duck.median_rss_kb);
            const bool past_limit = seven && static_cast<double>(duck.median_rss_kb) * 1024.0 > kFitsShareOfLimit * engine_limit_bytes();
            if (past_limit) {
                row.max_mem = kPastLimitMaxMemory;
                std::printf("  raw DuckDB's table takes over %.0f %% of the engine's limit (%.1f GiB): the core makes it in its file\n",
                            kFitsShareOfLimit * 100, engine_limit_bytes() / kGiB);
                // What DuckDB's own storage writer takes for the same table, beside the in-memory create the
                // target is set against (no verdict: the floor of the road past the switch).
                const QString db_file = dir.filePath(QStringLiteral("raw-into-file.duckdb"));
                std::optional<Sample> s;
                if (wait_for_memory(need) < 0)
                    s = run_child(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--child"), QStringLiteral("duckdb-file"), path, n, db_file}, env);
                const Stats in_file = s ? stats_of({*s}) : Stats{};
                if (in_file.ok) {
                    print_stats("duckdb into a file", in_file);
                    std::printf("  raw DuckDB into a file / in memory: time %.2fx, peak memory %.2fx; core / raw DuckDB into a file: time %.2fx, "
                                "peak memory %.2fx (no target)\n",
                                in_file.median_s / duck.median_s, static_cast<double>(in_file.median_rss_kb) / static_cast<double>(duck.median_rss_kb),
                                core.median_s / in_file.median_s, static_cast<double>(core.median_rss_kb) / static_cast<double>(in_file.median_rss_kb));
                } else {
                    std::printf("  raw DuckDB into a file: no measurement (%s)\n", qPrintable(g_child_failure));
                }
            }
            const bool time_met = row.time_ratio <= row.max_time, mem_met = row.mem_ratio <= row.max_mem;
            all_met = all_met && time_met && mem_met;
            std::printf("  time core/duckdb = %.2fx (target <= %.2fx): %s\n", row.time_ratio, row.max_time,
                        time_met ? "MET" : "MISSED");
            std::printf("  peak memory core/duckdb = %.2fx (target <= %.2fx%s): %s\n", row.mem_ratio, row.max_mem,
                        past_limit ? ", made in its file" : seven ? ", 1.1x aimed at" : "", mem_met ? "MET" : "MISSED");
            if (core.median_cpu > 0 && duck.median_cpu > 0) {
                row.cpu_ratio = core.median_cpu / duck.median_cpu;
                // Min-max of the ratio over the runs' extremes, for a shared machine.
                const double lo = core.min_cpu / duck.max_cpu, hi = core.max_cpu / duck.min_cpu;
                if (f == Format::Csv) {
                    row.max_cpu = kCsvMaxCpu;
                    const bool cpu_met = row.cpu_ratio <= row.max_cpu;
                    all_met = all_met && cpu_met;
                    std::printf("  CPU core/duckdb = %.2fx [%.2f-%.2f] (target <= %.2fx): %s\n", row.cpu_ratio, lo, hi, row.max_cpu,
                                cpu_met ? "MET" : "MISSED");
                } else {
                    std::printf("  CPU core/duckdb = %.2fx [%.2f-%.2f] (no target)\n", row.cpu_ratio, lo, hi);
                }
            }
            if (f == Format::Csv && rows <= kPandasMaxRows && !seven) {
                std::vector<Sample> ps;
                for (int i = 0; i < runs; ++i) {
                    const auto s = run_child(python,
                                             {QStringLiteral("-I"), QStringLiteral("-c"), QString::fromLatin1(kPandasCode), path, n}, env);
                    if (!s) break;
                    ps.push_back(*s);
                }
                if (static_cast<int>(ps.size()) != runs) {
                    std::printf("  VERDICT pandas: FAILED (is pandas installed for %s? set VNT_PYTHON)\n", qPrintable(python));
                    all_met = false;
                } else {
                    const Stats pandas = stats_of(ps);
                    print_stats("pandas", pandas);
                    row.pandas_ratio = pandas.median_s / core.median_s;
                    const bool ahead = row.pandas_ratio > 1.0;
                    all_met = all_met && ahead;
                    std::printf("  pandas/core = %.2fx (target > 1.0x): %s\n", row.pandas_ratio, ahead ? "MET" : "MISSED");
                }
            }
            summary.push_back(row);
            QFile::remove(path);
        }
    }
    }

    // A Parquet file whose integer column is DECIMAL(38,0), as databases and big-data tools write 128-bit
    // integers: the core against raw DuckDB making the same table with that column cast to BIGINT in its create.
    if (shapes.contains(QStringLiteral("decimal"))) {
        const QString rows_given = qEnvironmentVariable("VNT_BENCH_LOAD_DECIMAL_ROWS", QStringLiteral("20000000"));
        for (const QString& part : rows_given.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const qint64 rows = part.trimmed().toLongLong();
            if (rows <= 0) continue;
            Row row;
            row.label = QStringLiteral("Parquet %1M dec").arg(static_cast<double>(rows) / 1e6);
            row.max_time = kDecimalMaxTime;
            row.max_mem = -1;  // told, not judged
            std::printf("\nParquet (%lld rows, id DECIMAL(38,0)), load average %s\n", static_cast<long long>(rows),
                        qPrintable(vnt_bench::load_average()));
            const QString path = dir.filePath(QStringLiteral("bench-decimal-%1.parquet").arg(rows));
            try {
                auto lease = engine_glbl().connect();
                lease.execute({QStringLiteral("COPY (SELECT * REPLACE (CAST(id AS DECIMAL(38,0)) AS id) FROM (%1)) TO %2 (FORMAT parquet)")
                                   .arg(vnt_bench::five_columns_select(rows), sql::literal(path)),
                               {}});
            } catch (const std::exception& e) {
                std::fprintf(stderr, "could not write %s: %s\n", qPrintable(path), e.what());
                return 2;
            }
            const QString n = QString::number(rows);
            const int runs = rows <= kSmallMaxRows ? kSmallRuns : std::max(1, qEnvironmentVariableIntValue("VNT_BENCH_RUNS"));
            qint64 short_of = -1;
            Stats other;
            const auto [core, duck] = measure_pair({QStringLiteral("--child"), QStringLiteral("core"), path, n},
                                                   {QStringLiteral("--child"), QStringLiteral("duckdb-cast"), path, n}, runs, env, 0,
                                                   short_of, other_core, &other);
            QFile::remove(path);
            if (!core.ok || !duck.ok) {
                row.note = QStringLiteral("FAILED (a measurement did not complete: %1)").arg(g_child_failure);
                std::printf("  VERDICT: %s\n", qPrintable(row.note));
                all_met = false;
                summary.push_back(row);
                continue;
            }
            print_stats("core", core);
            print_stats("duckdb", duck);
            if (other.ok) {
                print_stats("other", other);
                std::printf("  other core/duckdb: time %.2fx (this core/other core: time %.2fx, memory %.2fx)\n", other.median_s / duck.median_s,
                            core.median_s / other.median_s, static_cast<double>(core.median_rss_kb) / static_cast<double>(other.median_rss_kb));
            }
            row.time_ratio = core.median_s / duck.median_s;
            row.mem_ratio = static_cast<double>(core.median_rss_kb) / static_cast<double>(duck.median_rss_kb);
            const bool met = row.time_ratio <= row.max_time;
            all_met = all_met && met;
            std::printf("  time core/duckdb with the cast = %.2fx (target <= %.2fx): %s; peak memory %.2fx (no target)\n", row.time_ratio,
                        row.max_time, met ? "MET" : "MISSED", row.mem_ratio);
            summary.push_back(row);
        }
    }

    // The scans of the load's own rules over files that need them, beside an older core's build
    // (VNT_BENCH_LOAD_OTHER_CORE): JSON lines with an ISO-date key, a CSV of hex-looking codes, one of integers with
    // a code late in the file, and UTF-16 CSV of the five columns. Each within 1.1x of that core's time; without
    // one, told against raw DuckDB only; the late code's file without its code beside it (`no-code`: what the scans
    // cost a file they find nothing in). VNT_BENCH_LOAD_SCANS picks cases (json-dates,hex,late-code,no-code,utf16).
    if (shapes.contains(QStringLiteral("scans"))) {
        struct Scan {
            const char* name;
            const char* label;
            qint64 rows;
        };
        const Scan scans[] = {{"json-dates", "JSON 1M dates", 1000000},  {"json-dates", "JSON 5M dates", 5000000},
                              {"hex", "CSV 5M hex", 5000000},            {"late-code", "CSV 5M late", 5000000},
                              {"no-code", "CSV 5M no code", 5000000},
                              {"utf16", "UTF-16 1.35M", 1350000},        {"utf16", "UTF-16 5M", 5000000}};
        const QStringList picked = qEnvironmentVariable("VNT_BENCH_LOAD_SCANS", QStringLiteral("json-dates,hex,late-code,no-code,utf16"))
                                       .split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const Scan& sc : scans) {
            if (!picked.contains(QLatin1String(sc.name))) continue;
            Row row;
            row.label = QLatin1String(sc.label);
            row.max_time = other_core.isEmpty() ? 1e9 : kScanMaxOverOther;
            row.max_mem = -1;
            std::printf("\n%s (%lld rows, the scans' case %s), load average %s\n", sc.label, static_cast<long long>(sc.rows), sc.name,
                        qPrintable(vnt_bench::load_average()));
            const QString kind = QLatin1String(sc.name);
            const QString path = dir.filePath(QStringLiteral("bench-scan-%1-%2%3").arg(kind).arg(sc.rows)
                                                  .arg(kind == QLatin1String("json-dates") ? QStringLiteral(".json")
                                                       : kind == QLatin1String("utf16")    ? QStringLiteral("-utf16.csv")
                                                                                           : QStringLiteral(".csv")));
            try {
                auto lease = engine_glbl().connect();
                const QString n = QString::number(sc.rows);
                QString select = vnt_bench::five_columns_select(sc.rows), options = QStringLiteral("FORMAT csv, HEADER");
                if (kind == QLatin1String("json-dates")) options = QStringLiteral("FORMAT json");
                if (kind == QLatin1String("hex"))
                    select = QStringLiteral("SELECT i AS id, printf('0x%06X', hash(i) % 16777216) AS code, round((i % 100000) * 1.01, 2) AS amount "
                                            "FROM range(") + n + QStringLiteral(") t(i)");
                if (kind == QLatin1String("late-code") || kind == QLatin1String("no-code"))
                    select = QStringLiteral("SELECT i AS id, CASE WHEN i = %1 * 4 // 5 AND %2 THEN '0x1F' ELSE CAST(i % 1000 AS VARCHAR) END AS qty, "
                                            "round((i % 100000) * 1.01, 2) AS amount FROM range(%1) t(i)")
                                 .arg(n, kind == QLatin1String("late-code") ? QStringLiteral("true") : QStringLiteral("false"));
                const QString written = kind == QLatin1String("utf16") ? path + QStringLiteral(".utf8") : path;
                lease.execute({QStringLiteral("COPY (%1) TO %2 (%3)").arg(select, sql::literal(written), options), {}});
                if (kind == QLatin1String("utf16")) {  // the same text in UTF-16 LE with its mark, in pieces
                    QFile in(written), out(path);
                    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) throw std::runtime_error("the UTF-16 copy could not be written");
                    QStringEncoder enc(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
                    QStringDecoder dec(QStringConverter::Utf8);
                    while (!in.atEnd()) out.write(enc.encode(dec.decode(in.read(1 << 24))));
                    in.close();
                    in.remove();
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "could not write %s: %s\n", qPrintable(path), e.what());
                return 2;
            }
            std::printf("  file %.1f MiB\n", QFileInfo(path).size() / 1048576.0);
            const QString n = QString::number(sc.rows);
            qint64 short_of = -1;
            Stats other;
            const auto [core, duck] = measure_pair({QStringLiteral("--child"), QStringLiteral("core"), path, n},
                                                   {QStringLiteral("--child"), QStringLiteral("duckdb"), path, n}, kSmallRuns, env, 0,
                                                   short_of, other_core, &other);
            QFile::remove(path);
            if (!core.ok || !duck.ok || (!other_core.isEmpty() && !other.ok)) {
                row.note = QStringLiteral("FAILED (a measurement did not complete: %1)").arg(g_child_failure);
                std::printf("  VERDICT: %s\n", qPrintable(row.note));
                all_met = false;
                summary.push_back(row);
                continue;
            }
            print_stats("core", core);
            print_stats("duckdb", duck);
            row.time_ratio = core.median_s / duck.median_s;
            row.mem_ratio = static_cast<double>(core.median_rss_kb) / static_cast<double>(duck.median_rss_kb);
            if (other.ok) {
                print_stats("other", other);
                const double over = core.median_s / other.median_s;
                const bool met = over <= kScanMaxOverOther;
                all_met = all_met && met;
                row.note = QStringLiteral("this core/other core %1x").arg(over, 0, 'f', 2);
                std::printf("  time this core/other core = %.2fx (target <= %.2fx): %s; core/duckdb %.2fx, other/duckdb %.2fx\n", over,
                            kScanMaxOverOther, met ? "MET" : "MISSED", row.time_ratio, other.median_s / duck.median_s);
                row.time_ratio = over;  // the summary's verdict is against the other core
                row.label += QStringLiteral(" /old");
            } else {
                std::printf("  time core/duckdb = %.2fx (no target without VNT_BENCH_LOAD_OTHER_CORE)\n", row.time_ratio);
            }
            summary.push_back(row);
        }
    }

    // Rows marked /old: time against the other core, memory against raw DuckDB.
    std::printf("\n%-18s %12s %12s %12s %12s  %s\n", "load", "time c/duck", "memory c/duck", "CPU c/duck", "pandas/core", "");
    for (const Row& r : summary) {
        if (r.time_ratio < 0) {
            std::printf("%-18s %12s %12s %12s %12s  %s\n", qPrintable(r.label), "-", "-", "-", "-", qPrintable(r.note));
            continue;
        }
        const QString p = r.pandas_ratio < 0 ? QStringLiteral("-") : QString::number(r.pandas_ratio, 'f', 2) + QLatin1Char('x');
        const QString c = r.cpu_ratio < 0 ? QStringLiteral("-") : QString::number(r.cpu_ratio, 'f', 2) + QLatin1Char('x');
        const bool cpu_met = r.max_cpu < 0 || (r.cpu_ratio >= 0 && r.cpu_ratio <= r.max_cpu);
        QString verdict = QStringLiteral("met");
        if (!(r.time_ratio <= r.max_time && (r.max_mem < 0 || r.mem_ratio <= r.max_mem) && cpu_met)) {
            verdict = r.max_mem < 0 ? QStringLiteral("MISSED <=%1x time").arg(r.max_time)
                                    : QStringLiteral("MISSED <=%1x time, <=%2x memory").arg(r.max_time).arg(r.max_mem);
            if (r.max_cpu >= 0) verdict += QStringLiteral(", <=%1x CPU").arg(r.max_cpu);
        }
        std::printf("%-18s %11.2fx %11.2fx %12s %12s  %s\n", qPrintable(r.label), r.time_ratio, r.mem_ratio, qPrintable(c), qPrintable(p),
                    qPrintable(verdict));
    }
    std::printf("\nVERDICT bench_load: %s\n", all_met ? "all targets met" : "a target was missed");
    return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 5 && args[1] == QLatin1String("--child")) {
            if (args[2] == QLatin1String("core")) return child_core(args[3], args[4].toLongLong());
            if (args[2] == QLatin1String("duckdb")) return child_duckdb(args[3], args[4].toLongLong());
            if (args[2] == QLatin1String("duckdb-cast")) return child_duckdb(args[3], args[4].toLongLong(), {}, true);
            return 2;
        }
        if (args.size() == 6 && args[1] == QLatin1String("--child") && args[2] == QLatin1String("duckdb-file"))
            return child_duckdb(args[3], args[4].toLongLong(), args[5]);
        return orchestrate();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark error: %s\n", e.what());
        return 2;
    }
}
