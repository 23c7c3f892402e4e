// Wide-file benchmark: files of thousands of columns, as survey and sensor exports are, loaded with All by the core
// in a fresh child process ("local") and by a new session of a local worker (LoadWS, then the default sample the
// application asks for with GetDF: "worker"), against raw DuckDB's own read of the same file into a table (read_csv
// with the core's dialect, read_json: a fresh child at DuckDB's defaults, as bench_load measures it) and pandas
// (read_csv, read_json of lines). Shapes: 2 000 columns x 100 rows and 5 000 columns x 2 000 rows whose columns take
// five kinds in turn (integer, float with two decimals, text, ISO date, boolean), and 1 250 text columns x 2 000
// rows; each in CSV, TSV and JSON lines. The sides alternate, 5 runs each; medians. Target: the core, locally and on
// the worker, within 1.5x raw DuckDB's time; pandas is printed beside it. The exit status is non-zero when a target
// is missed or a measurement fails. VNT_BENCH_WIDE_SHAPES (mixed2000,text1250,mixed5000) and VNT_BENCH_WIDE_FORMATS
// (csv,tsv,json) pick cases, VNT_BENCH_RUNS the runs of each side, VNT_PYTHON the Python with pandas;
// `--write <shape> <format> <path>` writes one case's file alone.
#include "bench_common.h"
#include "bench_session.h"

#include "vantoracore/sql.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <duckdb.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#ifndef VNT_WORKER_EXE
#error "the benchmark gets the vantora-worker path from CMake (VNT_WORKER_EXE)"
#endif

using namespace vantoracore;

namespace {

// Used when VNT_BENCH_RUNS is unset, not a number or not positive.
constexpr int kRuns = 5;
constexpr double kMaxCoreOverDuck = 1.5;
// Thirty minutes, in the milliseconds that QProcess waits take.
constexpr int kChildTimeoutMs = 30 * 60 * 1000;

// One table size to generate. With texts_only every column holds text; otherwise the column index
// modulo 5 picks the kind.
struct Shape {
    const char* name;
    int columns;
    int rows;
    bool texts_only;
};
constexpr Shape kShapes[] = {{"mixed2000", 2000, 100, false}, {"text1250", 1250, 2000, true}, {"mixed5000", 5000, 2000, false}};
const char* const kFormats[] = {"csv", "tsv", "json"};

// Scrambles a 64-bit number by xor-shifts and wrapping unsigned multiplications. It depends on the
// input alone, so every run writes the same files; 0 maps to 0.
quint64 mix(quint64 x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// Row `r`'s value of column `c`, as the file writes it (`json`: numbers and booleans bare, texts quoted).
QByteArray cell(const Shape& s, int r, int c, bool json) {
    // The row factor is larger than any column count in kShapes, so no two cells of a file share
    // an input to mix. Row 0, column 0 gives 0, and that cell is written as -1000.
    const quint64 h = mix(static_cast<quint64>(r) * 1000003ULL + static_cast<quint64>(c));
    const int kind = s.texts_only ? 2 : c % 5;
    switch (kind) {
    // The remainder is made signed before the subtraction, so values run from -1000 to 99999 and
    // do not wrap around below zero.
    case 0: return QByteArray::number(static_cast<qint64>(h % 101000) - 1000);
    // Values run from 0.00 to 999.99, and the fixed format keeps both decimals even for whole
    // numbers, so 12 is written as 12.00.
    case 1: return QByteArray::number(static_cast<double>(h % 100000) / 100.0, 'f', 2);
    case 2: {
        // A column has at most 1000 different texts, and its prefix comes from its index: column
        // 102 writes w5_ and a number. The text holds no quote, comma or tab, so it needs no
        // escaping in any of the formats.
        const QByteArray t = "w" + QByteArray::number(c % 97) + "_" + QByteArray::number(h % 1000);
        return json ? "\"" + t + "\"" : t;
    }
    case 3: {
        // The day stops at 28, so each month and day pair is a real date. Both are padded to two
        // digits, as ISO dates need.
        QByteArray d = QByteArrayLiteral("2021-") + QByteArray::number(1 + h % 12).rightJustified(2, '0') + "-" +
                       QByteArray::number(1 + (h >> 8) % 28).rightJustified(2, '0');
        return json ? "\"" + d + "\"" : d;
    }
    default: {
        // One bit of the hash decides. JSON accepts only the lower-case literals, while the
        // delimited files get the capitalised spelling.
        const bool yes = (h >> 20) % 2 == 0;
        return json ? (yes ? QByteArrayLiteral("true") : QByteArrayLiteral("false")) : (yes ? QByteArrayLiteral("True") : QByteArrayLiteral("False"));
    }
    }
}

// Writes the shape's rows one line at a time, so memory use stays at about one row. A format other
// than json or tsv is written with commas. Returns false when the file can't be opened or a row
// can't be written.
bool write_file(const Shape& s, const QString& format, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const bool json = format == QLatin1String("json");
    const char sep = format == QLatin1String("tsv") ? '\t' : ',';
    QByteArray line;
    if (!json) {
        // Delimited files name the columns once, here; JSON lines repeat the same col_N names as
        // keys in every row.
        for (int c = 0; c < s.columns; ++c) line += (c ? QByteArray(1, sep) : QByteArray()) + "col_" + QByteArray::number(c);
        line += '\n';
        f.write(line);
    }
    for (int r = 0; r < s.rows; ++r) {
        line.clear();
        if (json) line += '{';
        for (int c = 0; c < s.columns; ++c) {
            if (c) line += json ? ',' : sep;
            if (json) line += "\"col_" + QByteArray::number(c) + "\":";
            line += cell(s, r, c, json);
        }
        line += json ? "}\n" : "\n";
        if (f.write(line) != line.size()) return false;
    }
    // QFile buffers its writes, so a full disk may show up only here.
    return f.flush();
}

// ---- children: each prints "time=<s> rows=<n>" ----

int child_core(const QString& path) {
    const vnt_bench::CoreLoad load = vnt_bench::core_load_all(path, true);
    // A load that reports success but leaves last_cell empty also counts as failed, so no time is
    // printed for it.
    if (!load.result.success || load.last_cell.isEmpty()) {
        std::fprintf(stderr, "core load failed: %s %s\n", qPrintable(load.result.msg.value_or(QString())),
                     qPrintable(load.result.details.value_or(QString())));
        return 2;
    }
    // The extra columns field does no harm: run_child's pattern reads just the time and rows
    // parts.
    std::printf("time=%.6f rows=%lld columns=%d\n", load.seconds, static_cast<long long>(load.df.row_count()), load.df.column_count());
    return 0;
}

int child_duckdb(const QString& path) {
    duckdb_database db = nullptr;
    duckdb_connection conn = nullptr;
    duckdb_config cfg = nullptr;
    duckdb_create_config(&cfg);
    // With both extension settings off, DuckDB neither downloads nor loads an extension by itself
    // during the timed query.
    duckdb_set_config(cfg, "autoinstall_known_extensions", "false");
    duckdb_set_config(cfg, "autoload_known_extensions", "false");
    // The null path opens an in-memory database, so the table is not written to a database file.
    if (duckdb_open_ext(nullptr, &db, cfg, nullptr) == DuckDBError || duckdb_connect(db, &conn) == DuckDBError) return 2;
    duckdb_destroy_config(&cfg);
    // Only these dialect options are fixed. Column types are still detected from the file, and
    // that detection is part of the measured time.
    const QString csv = QStringLiteral("header=true, quote='\"', escape='\"', skip=0");
    QString source;
    // The path's ending alone picks the reader, so the file name must end in the format's name;
    // anything but .csv and .tsv is read as JSON.
    if (path.endsWith(QStringLiteral(".csv"))) source = QStringLiteral("read_csv(%1, %2)").arg(sql::literal(path), csv);
    else if (path.endsWith(QStringLiteral(".tsv"))) source = QStringLiteral("read_csv(%1, %2, delim='\\t')").arg(sql::literal(path), csv);
    else source = QStringLiteral("read_json(%1)").arg(sql::literal(path));
    const QByteArray create = (QStringLiteral("CREATE TABLE t AS SELECT * FROM ") + source).toUtf8();
    // The clock covers the CREATE TABLE alone, not opening the database or counting the rows
    // afterwards.
    QElapsedTimer t;
    t.start();
    duckdb_result res;
    const bool ok = duckdb_query(conn, create.constData(), &res) != DuckDBError;
    const double secs = t.nsecsElapsed() / 1e9;
    // The error text belongs to the result, so it is printed before the result is destroyed.
    if (!ok) std::fprintf(stderr, "duckdb load failed: %s\n", duckdb_result_error(&res));
    duckdb_destroy_result(&res);
    // Stays -1 if the count fails. The pattern in run_child accepts the minus sign, and the
    // orchestrator then rejects the run because -1 is not the shape's row count.
    qint64 rows = -1;
    if (ok && duckdb_query(conn, "SELECT count(*) FROM t", &res) != DuckDBError) {
        rows = duckdb_value_int64(&res, 0, 0);
        duckdb_destroy_result(&res);
    }
    duckdb_disconnect(&conn);
    duckdb_close(&db);
    if (!ok) return 2;
    std::printf("time=%.6f rows=%lld\n", secs, static_cast<long long>(rows));
    return 0;
}

// The clock starts after the imports, so pandas' start-up is not counted. The output has the form
// the other children print, so run_child can parse it too.
const char* kPandasCode =
    "import sys, time\n"
    "import pandas as pd\n"
    "t = time.perf_counter()\n"
    "p = sys.argv[1]\n"
    "df = pd.read_json(p, lines=True) if p.endswith('.json') else pd.read_csv(p, sep='\\t' if p.endswith('.tsv') else ',')\n"
    "print('time=%.6f rows=%d' % (time.perf_counter() - t, len(df)))\n";

// ---- the orchestrator ----

struct Sample {
    double seconds = -1;
    qint64 rows = -1;
};

// The latest reason a child failed. run_child sets it before it returns nothing, and orchestrate
// puts it in the failed case's note.
QString g_failure;

// Runs one measurement in its own process and waits for it. A result needs a normal exit, status 0
// and a matching output line; anything else returns nothing and leaves the reason in g_failure.
std::optional<Sample> run_child(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(kChildTimeoutMs)) {
        // The second wait lets the killed process end before the QProcess object is destroyed.
        p.kill();
        p.waitForFinished(10000);
        g_failure = QStringLiteral("%1 %2 did not finish").arg(QFileInfo(program).fileName(), args.join(QLatin1Char(' ')));
        return std::nullopt;
    }
    static const QRegularExpression re(QStringLiteral("time=([0-9.]+) rows=(-?[0-9]+)"));
    const auto m = re.match(QString::fromUtf8(p.readAllStandardOutput()));
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !m.hasMatch()) {
        g_failure = QStringLiteral("%1 %2 failed: %3")
                        .arg(QFileInfo(program).fileName(), args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return Sample{m.captured(1).toDouble(), m.captured(2).toLongLong()};
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper of the two
// middle values: 1, 2, 3, 4 gives 3. An empty list gives -1, which the summary takes as not
// measured.
double median_of(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A case's line in the final table. A duck below 0 marks a case that failed, and note then says
// why.
struct Row {
    QString label;
    double duck = -1, local = -1, worker = -1, pandas = -1;
    QString note;
};

// Reads a comma-separated choice from the environment; unset or empty means all. Names not in the
// list are dropped, so "csv, xml" gives csv alone. The given order and repeats are kept, which
// matters for formats, as shapes run in kShapes order.
QStringList picked(const char* variable, const QStringList& all) {
    const QString given = qEnvironmentVariable(variable);
    if (given.isEmpty()) return all;
    QStringList out;
    for (const QString& p : given.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (all.contains(p.trimmed())) out << p.trimmed();
    return out;
}

// Returns 0 when all cases meet the target, 1 when one misses it or fails, and 2 when there is no
// temporary directory to work in.
int orchestrate() {
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    vnt_bench::start_bench_core(home.path());
    const QString self = QCoreApplication::applicationFilePath();
    const QString python = qEnvironmentVariable("VNT_PYTHON", QStringLiteral("/usr/bin/python3"));
    const int runs = std::max(1, qEnvironmentVariableIntValue("VNT_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("VNT_BENCH_RUNS") : kRuns);
    QStringList shape_names, format_names;
    for (const Shape& s : kShapes) shape_names << QLatin1String(s.name);
    for (const char* f : kFormats) format_names << QLatin1String(f);
    const QStringList shapes = picked("VNT_BENCH_WIDE_SHAPES", shape_names), formats = picked("VNT_BENCH_WIDE_FORMATS", format_names);

    const vnt_bench::LocalAgent agent{vnt_bench::launch_bench_worker()};
    // The files lie inside the agent's home so that one file serves every side: the children open
    // it by its local path, the worker by the same place under NODE_HOME_PATH.
    const QString dir = agent.home() + QStringLiteral("/bench");
    QDir().mkpath(dir);
    std::printf("bench_wide: wide files loaded with All, locally and on a local worker (a new session: load, then the default sample), "
                "against raw DuckDB's read into a table and pandas; %d runs a side, alternating; target core <= %.1fx DuckDB\n",
                runs, kMaxCoreOverDuck);
    std::fflush(stdout);

    bool all_met = true;
    std::vector<Row> summary;
    for (const Shape& shape : kShapes) {
        if (!shapes.contains(QLatin1String(shape.name))) continue;
        for (const QString& format : formats) {
            Row row;
            row.label = QStringLiteral("%1 %2x%3 %4").arg(shape.texts_only ? QStringLiteral("text") : QStringLiteral("mixed"))
                            .arg(shape.columns).arg(shape.rows).arg(format.toUpper());
            const QString name = QStringLiteral("wide-%1.%2").arg(QLatin1String(shape.name), format);
            const QString path = dir + QLatin1Char('/') + name;
            const QString node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/bench/") + name;
            std::printf("\n%s (%s), load average %s\n", qPrintable(row.label), qPrintable(name), qPrintable(vnt_bench::load_average()));
            if (!write_file(shape, format, path)) {
                row.note = QStringLiteral("FAILED (the file could not be written)");
                all_met = false;
                summary.push_back(row);
                continue;
            }
            std::vector<double> duck, local, worker, pandas, worker_sample;
            bool failed = false;
            // Times one worker run. The session is opened before the clock starts, so its start-up
            // is not counted. An empty sample gives no time.
            const auto worker_load = [&]() -> std::optional<double> {
                vnt_bench::Session s(agent.node);
                QElapsedTimer t;
                t.start();
                s.load(node_path);
                const double loaded = vnt_bench::seconds_since(t);
                if (s.sample() <= 0) return std::nullopt;
                const double secs = vnt_bench::seconds_since(t);
                // The sample's share is the total less the load: 1.5 s in all with 1.2 s of
                // loading adds 0.3 s.
                worker_sample.push_back(secs - loaded);
                return secs;
            };
            // Each pass measures all sides once, so a slow spell of the machine tends to touch
            // them all and not just one.
            for (int i = 0; i < runs && !failed; ++i) {
                const auto d = run_child(self, {QStringLiteral("--child"), QStringLiteral("duckdb"), path});
                const auto l = run_child(self, {QStringLiteral("--child"), QStringLiteral("core"), path});
                const auto w = worker_load();
                // Python's isolated mode ignores the PYTHON environment variables and the user's
                // own site-packages, so pandas must be installed where the interpreter finds it
                // without them.
                const auto p = run_child(python, {QStringLiteral("-I"), QStringLiteral("-c"), QString::fromLatin1(kPandasCode), path});
                // The row counts are checked so that a side can't look fast by reading only part
                // of the file. A missing pandas result does not fail the case, since pandas has no
                // part in the target.
                if (!d || !l || !w || d->rows != shape.rows || l->rows != shape.rows) {
                    if (!w) g_failure = QStringLiteral("the worker's sample was empty");
                    failed = true;
                    break;
                }
                duck.push_back(d->seconds);
                local.push_back(l->seconds);
                worker.push_back(*w);
                if (p) pandas.push_back(p->seconds);
            }
            // Removed before the result is looked at, so a failed case does not leave its large
            // file beside the next one.
            QFile::remove(path);
            if (failed) {
                row.note = QStringLiteral("FAILED (%1)").arg(g_failure);
                std::printf("  VERDICT: %s\n", qPrintable(row.note));
                all_met = false;
                summary.push_back(row);
                continue;
            }
            row.duck = median_of(duck);
            row.local = median_of(local);
            row.worker = median_of(worker);
            row.pandas = median_of(pandas);
            // Needs at least one value, because it dereferences the smallest and largest; hence
            // the check for an empty pandas list below.
            const auto range = [](const std::vector<double>& v) {
                return QStringLiteral("median %1 s (min %2, max %3)")
                    .arg(median_of(v), 0, 'f', 3)
                    .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 3)
                    .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 3);
            };
            std::printf("  duckdb  %s\n  local   %s\n  worker  %s, of which the sample's fetch %.3f s\n", qPrintable(range(duck)),
                        qPrintable(range(local)), qPrintable(range(worker)), median_of(worker_sample));
            if (!pandas.empty()) std::printf("  pandas  %s\n", qPrintable(range(pandas)));
            else std::printf("  pandas  did not run (is pandas installed for %s? set VNT_PYTHON)\n", qPrintable(python));
            // Both sides must keep to the limit. With DuckDB at 2.0 s it is 3.0 s, so 2.9 s
            // locally and 3.1 s on the worker is a miss.
            const bool met = row.local <= kMaxCoreOverDuck * row.duck && row.worker <= kMaxCoreOverDuck * row.duck;
            all_met = all_met && met;
            std::printf("  local/duckdb = %.2fx, worker/duckdb = %.2fx (target <= %.1fx): %s\n", row.local / row.duck, row.worker / row.duck,
                        kMaxCoreOverDuck, met ? "MET" : "MISSED");
            std::fflush(stdout);
            summary.push_back(row);
        }
    }

    std::printf("\n%-24s %10s %10s %10s %10s %12s %12s  %s\n", "file", "duckdb s", "local s", "worker s", "pandas s", "local/duck",
                "worker/duck", "");
    for (const Row& r : summary) {
        // A failed case never had its medians set, so its note is printed and no ratio is formed
        // from the -1 defaults.
        if (r.duck < 0) {
            std::printf("%-24s %s\n", qPrintable(r.label), qPrintable(r.note));
            continue;
        }
        const bool met = r.local <= kMaxCoreOverDuck * r.duck && r.worker <= kMaxCoreOverDuck * r.duck;
        std::printf("%-24s %10.3f %10.3f %10.3f %10s %11.2fx %11.2fx  %s\n", qPrintable(r.label), r.duck, r.local, r.worker,
                    r.pandas < 0 ? "-" : qPrintable(QString::number(r.pandas, 'f', 3)), r.local / r.duck, r.worker / r.duck,
                    met ? "met" : qPrintable(QStringLiteral("MISSED <=%1x").arg(kMaxCoreOverDuck)));
    }
    std::printf("\nVERDICT bench_wide: %s\n", all_met ? "all targets met" : "a target was missed");
    return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before orchestrate asks for the program's own path, which it uses to start the
    // children.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        // A case's file alone, to look at it apart: --write <shape> <format> <path>.
        if (args.size() == 5 && args[1] == QLatin1String("--write")) {
            for (const Shape& s : kShapes)
                if (args[2] == QLatin1String(s.name)) return write_file(s, args[3], args[4]) ? 0 : 2;
            return 2;
        }
        if (args.size() == 4 && args[1] == QLatin1String("--child")) {
            QTemporaryDir home;
            // Set before any child code runs. The directory is deleted when this block is left, so
            // it has to outlive the measurement.
            vnt_bench::private_home(home.path());
            if (args[2] == QLatin1String("core")) return child_core(args[3]);
            if (args[2] == QLatin1String("duckdb")) return child_duckdb(args[3]);
            return 2;
        }
        return orchestrate();
    } catch (const std::exception& e) {
        // In a child this text reaches the orchestrator through standard error, and status 2 makes
        // run_child report the run as failed.
        std::fprintf(stderr, "benchmark error: %s\n", e.what());
        vantoracore::local_process_provider().stop_all();
        return 2;
    }
}
