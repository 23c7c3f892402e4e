// Frame cost against raw DuckDB on data with a DATE column (int, float, text of 1000 values, date, bool):
// CSV and Parquet loads (time and peak memory, each run in a fresh child) and filter, sort, group-by and
// join steps (time of the step alone, against raw DuckDB's own CREATE TABLE AS on the same table), at 1M
// and 5M rows (VNT_BENCH_ROWS="1000000,5000000" to change). Prints ratios; reports, never fails on a ratio.
#include "bench_common.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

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

duckdb_connection open_raw(duckdb_database* db) {
    duckdb_config cfg = nullptr;
    duckdb_create_config(&cfg);
    const QByteArray threads = QByteArray::number(DuckEngine::configured_threads());
    duckdb_set_config(cfg, "threads", threads.constData());
    duckdb_set_config(cfg, "autoload_known_extensions", "false");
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

int child_duck_load(const QString& path) {
    vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
    duckdb_database db = nullptr;
    duckdb_connection c = open_raw(&db);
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

int orchestrate() {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vantora-bench-XXXXXX"));
    if (!dir.isValid()) return 2;
    const QProcessEnvironment env = vnt_bench::private_home(dir.path());
    QList<qint64> sizes{1000000, 5000000};
    if (qEnvironmentVariableIsSet("VNT_BENCH_ROWS")) {
        sizes.clear();
        for (const QString& s : qEnvironmentVariable("VNT_BENCH_ROWS").split(QLatin1Char(','))) sizes << s.toLongLong();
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
    std::printf("\nVERDICT bench_frame_disk: figures reported\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    try {
        if (a.size() == 3 && a[1] == QLatin1String("--load-core")) return child_core_load(a[2]);
        if (a.size() == 3 && a[1] == QLatin1String("--load-duck")) return child_duck_load(a[2]);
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
