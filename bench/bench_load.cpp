// Load benchmark: a worksheet load against raw DuckDB and pandas on a 1M-row CSV file and 1M- and 3M-row
// Parquet files. Every measurement runs in a fresh child process, five times; medians, ratios and peak memory
// are printed, and the exit status is non-zero when a target is missed. Raw DuckDB runs with the engine's
// thread count (the comparison) and with its own default (printed for reference).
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
#include <QTemporaryDir>

#include <duckdb.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

using namespace vantoracore;

namespace {

constexpr int kRuns = 5;
constexpr qint64 kRows = 1000000;
constexpr qint64 kBigRows = 3000000;
constexpr double kMaxCoreOverDuck = 1.3;

// Peak resident memory of this process in kB.
qint64 peak_rss_kb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void report(double seconds) { std::printf("time=%.6f rss=%lld\n", seconds, static_cast<long long>(peak_rss_kb())); }

QString csv_options() {
    return QStringLiteral("header=true, quote='\"', escape='\"', nullstr=['', '#N/A', '#N/A N/A', '#NA', '-1.#IND', "
                          "'-1.#QNAN', '-NaN', '-nan', '1.#IND', '1.#QNAN', '<NA>', 'N/A', 'NA', 'NULL', 'NaN', "
                          "'None', 'n/a', 'nan', 'null']");
}

int child_core(const QString& path, qint64 rows) {
    vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
    { auto warm = engine_glbl().connect(); }  // the database is open before the clock starts, as in the app
    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    WorksheetManager m({}, all);
    QElapsedTimer t;
    t.start();
    const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
    const DataFrame df = m.ws()->df();
    const QString cell = df.is_valid() && df.row_count() > 0 ? df.value_text(df.row_count() - 1, 0) : QString();
    const double secs = t.nsecsElapsed() / 1e9;
    if (!r.success || df.row_count() != rows || cell.isEmpty()) {
        std::fprintf(stderr, "core load failed: %s %s\n", qPrintable(r.msg.value_or(QString())),
                     qPrintable(r.details.value_or(QString())));
        return 2;
    }
    report(secs);
    return 0;
}

int child_duckdb(const QString& path, bool engine_threads) {
    duckdb_database db = nullptr;
    duckdb_connection conn = nullptr;
    duckdb_config cfg = nullptr;
    duckdb_create_config(&cfg);
    // The engine's settings: its thread count, extension autoloading off.
    vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
    const QByteArray threads = QByteArray::number(DuckEngine::configured_threads());
    if (engine_threads) duckdb_set_config(cfg, "threads", threads.constData());
    duckdb_set_config(cfg, "autoinstall_known_extensions", "false");
    duckdb_set_config(cfg, "autoload_known_extensions", "false");
    if (duckdb_open_ext(nullptr, &db, cfg, nullptr) == DuckDBError || duckdb_connect(db, &conn) == DuckDBError) return 2;
    duckdb_destroy_config(&cfg);
    const bool csv = path.endsWith(QStringLiteral(".csv"));
    const QString sql = csv ? QStringLiteral("CREATE TABLE t AS SELECT * FROM read_csv(%1, %2)").arg(sql::literal(path), csv_options())
                            : QStringLiteral("CREATE TABLE t AS SELECT * FROM read_parquet(%1)").arg(sql::literal(path));
    QElapsedTimer t;
    t.start();
    duckdb_result res;
    const bool ok = duckdb_query(conn, sql.toUtf8().constData(), &res) != DuckDBError;
    const double secs = t.nsecsElapsed() / 1e9;
    if (!ok) std::fprintf(stderr, "duckdb load failed: %s\n", duckdb_result_error(&res));
    duckdb_destroy_result(&res);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    if (!ok) return 2;
    report(secs);
    return 0;
}

struct Sample {
    double seconds = 0;
    qint64 rss_kb = 0;
};

std::optional<Sample> run_child(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        std::fprintf(stderr, "child %s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return std::nullopt;
    }
    static const QRegularExpression re(QStringLiteral("time=([0-9.]+) rss=(-?[0-9]+)"));
    const auto m = re.match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!m.hasMatch()) return std::nullopt;
    return Sample{m.captured(1).toDouble(), m.captured(2).toLongLong()};
}

struct Stats {
    double median_s = 0;
    qint64 median_rss_kb = 0;
    bool ok = false;
};

Stats measure(const QString& label, const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    std::vector<double> times;
    std::vector<qint64> rss;
    for (int i = 0; i < kRuns; ++i) {
        const auto s = run_child(program, args, env);
        if (!s) return {};
        times.push_back(s->seconds);
        rss.push_back(s->rss_kb);
    }
    std::sort(times.begin(), times.end());
    std::sort(rss.begin(), rss.end());
    Stats st{times[kRuns / 2], rss[kRuns / 2], true};
    std::printf("  %-26s median %.3f s (min %.3f, max %.3f), peak memory %.1f MiB\n", qPrintable(label), st.median_s,
                times.front(), times.back(), st.median_rss_kb / 1024.0);
    std::fflush(stdout);
    return st;
}

// Writes `rows` rows to `csv` (when not empty) and to `parquet`.
bool generate(qint64 rows, const QString& csv, const QString& parquet) {
    auto lease = engine_glbl().connect();
    const QString select = vnt_bench::seeded_select(rows);
    try {
        if (!csv.isEmpty())
            lease.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT csv, HEADER)").arg(select, sql::literal(csv)), {}});
        lease.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT parquet)").arg(select, sql::literal(parquet)), {}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "could not generate the files: %s\n", e.what());
        return false;
    }
    return true;
}

const char* kPandasCode =
    "import sys, time, resource\n"
    "import pandas as pd\n"
    "t = time.perf_counter()\n"
    "df = pd.read_csv(sys.argv[1])\n"
    "el = time.perf_counter() - t\n"
    "assert len(df) == int(sys.argv[2])\n"
    "print('time=%.6f rss=%d' % (el, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))\n";

int orchestrate() {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vantora-bench-XXXXXX"));
    if (!dir.isValid()) return 2;
    QProcessEnvironment env = vnt_bench::private_home(dir.path());

    const QString csv = dir.filePath(QStringLiteral("bench.csv"));
    const QString parquet = dir.filePath(QStringLiteral("bench.parquet"));
    const QString parquet_big = dir.filePath(QStringLiteral("bench-3m.parquet"));
    std::printf("Generating %lld and %lld rows...\n", static_cast<long long>(kRows), static_cast<long long>(kBigRows));
    std::fflush(stdout);
    if (!generate(kRows, csv, parquet) || !generate(kBigRows, QString(), parquet_big)) return 2;
    std::printf("CSV %.1f MiB, Parquet %.1f MiB and %.1f MiB; %u hardware threads, engine threads %d; %d runs each\n",
                QFileInfo(csv).size() / 1048576.0, QFileInfo(parquet).size() / 1048576.0,
                QFileInfo(parquet_big).size() / 1048576.0, std::thread::hardware_concurrency(),
                DuckEngine::configured_threads(), kRuns);

    const QString self = QCoreApplication::applicationFilePath();
    const QString python = qEnvironmentVariable("VNT_PYTHON", QStringLiteral("/usr/bin/python3"));
    bool all_met = true;

    struct Case {
        QString file;
        qint64 rows;
        bool is_csv;
    };
    for (const Case& c : {Case{csv, kRows, true}, Case{parquet, kRows, false}, Case{parquet_big, kBigRows, false}}) {
        const QString rows = QString::number(c.rows);
        std::printf("\n%s (%lld rows)\n", c.is_csv ? "CSV" : "Parquet", static_cast<long long>(c.rows));
        const Stats core = measure(QStringLiteral("core"), self, {QStringLiteral("--child"), QStringLiteral("core"), c.file, rows}, env);
        const Stats duck = measure(QStringLiteral("duckdb"), self, {QStringLiteral("--child"), QStringLiteral("duckdb"), c.file, rows}, env);
        measure(QStringLiteral("duckdb (own default threads)"), self,
                {QStringLiteral("--child"), QStringLiteral("duckdb-default"), c.file, rows}, env);
        if (!core.ok || !duck.ok) {
            std::printf("  VERDICT: FAILED (a measurement did not complete)\n");
            all_met = false;
            continue;
        }
        const double ratio = core.median_s / duck.median_s;
        const bool met = ratio <= kMaxCoreOverDuck;
        all_met = all_met && met;
        std::printf("  time core/duckdb = %.2fx (target <= %.1fx): %s\n", ratio, kMaxCoreOverDuck, met ? "MET" : "MISSED");
        if (!c.is_csv) {
            const double mem = static_cast<double>(core.median_rss_kb) / static_cast<double>(duck.median_rss_kb);
            const bool mem_met = mem <= kMaxCoreOverDuck;
            all_met = all_met && mem_met;
            std::printf("  peak memory core/duckdb = %.2fx (target <= %.1fx): %s\n", mem, kMaxCoreOverDuck,
                        mem_met ? "MET" : "MISSED");
        }
        if (c.is_csv) {
            const Stats pandas = measure(QStringLiteral("pandas"), python,
                                         {QStringLiteral("-I"), QStringLiteral("-c"), QString::fromLatin1(kPandasCode), c.file,
                                          rows},
                                         env);
            if (!pandas.ok) {
                std::printf("  VERDICT pandas: FAILED (is pandas installed for %s? set VNT_PYTHON)\n", qPrintable(python));
                all_met = false;
            } else {
                const double p = pandas.median_s / core.median_s;
                const bool faster = p > 1.0;
                all_met = all_met && faster;
                std::printf("  pandas/core = %.2fx (target > 1.0x): %s\n", p, faster ? "MET" : "MISSED");
            }
        }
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
            if (args[2] == QLatin1String("duckdb")) return child_duckdb(args[3], true);
            if (args[2] == QLatin1String("duckdb-default")) return child_duckdb(args[3], false);
            return 2;
        }
        return orchestrate();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark error: %s\n", e.what());
        return 2;
    }
}
