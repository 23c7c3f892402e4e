// Code export benchmark: one worksheet pipeline (load, filter, join, group by, sort) over seeded rows, its
// exported pandas code against its exported Dask code on a LocalCluster of this machine's cores (one worker per
// core, one thread each). Target: the Dask run ahead of the pandas run, and its client's peak memory under a
// quarter of the pandas run's. The source is CSV: neither pandas nor Dask can read Parquet on this system (no
// pyarrow or fastparquet on Debian 12).
// The pandas run holds every row in one process: it runs under a memory budget (what the machine has available
// less 3 GiB for others, or the given one), and when it does not fit, the benchmark says so and compares both at
// the largest of 40M, 30M, 20M and 10M rows the pandas run fits.
// Usage: bench_export_dask [rows] [workers] [pandas budget MB]   (defaults: 50 000 000 rows, the machine's cores)
// The exit status is non-zero when the target is missed.
#include "bench_common.h"

#include "vantoracore/codegen.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"
#include "vantoracore/step.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace vantoracore;

namespace {

// Runs the pipeline of an engine folder once and prints {"rows", "seconds", "peak_mb"} of this process, or
// {"error": "memory", "budget_mb"} when the pandas run did not fit its budget (an address-space limit, so the
// run ends with a MemoryError instead of pressing the machine's other processes).
const char* const kRunner = R"PY(
import json, os, resource, sys, time
engine_dir, mode, workers, budget_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
sys.path.insert(0, engine_dir)

def meminfo(key):
    with open('/proc/meminfo' if key.startswith('Mem') else '/proc/self/status') as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith(key))

import pipeline
if mode == 'dask':
    # Dask's own memory limit per worker, past which a worker spills to disk.
    from dask.distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host='127.0.0.1',
                           dashboard_address=None, silence_logs=50)
    client = Client(cluster)
else:
    budget = budget_mb << 20 if budget_mb > 0 else max(meminfo('MemAvailable') - (3 << 30), 1 << 30)
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    resource.setrlimit(resource.RLIMIT_AS, (meminfo('VmSize') + budget, hard))
start = time.time()
try:
    df = pipeline.run()
    if mode == 'dask':
        df = df.compute()
except MemoryError:
    print(json.dumps({'error': 'memory', 'budget_mb': budget / 2.0 ** 20}))
    sys.exit(0)
seconds = time.time() - start
print(json.dumps({'rows': len(df), 'seconds': seconds,
                  'peak_mb': resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0}))
if mode == 'dask':
    client.close()
    cluster.close()
)PY";

Step load_step(const QString& path) {
    auto conf = std::make_shared<LocalFileConnConf>(path);
    conf->text_separator = QLatin1Char(',');
    conf->text_encoding = TextEncoding::Utf8;
    return Step(StepType::LOAD, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(conf))}});
}

void generate(const QString& home, const QString& engine, const QString& name, const std::vector<Step>& steps,
              const std::vector<std::pair<QString, QString>>& columns, const QString& path) {
    codegen::CodegenRequest r;
    r.engine = engine;
    r.template_list = {QStringLiteral("PYTHON_LIB")};
    r.export_name = QStringLiteral("bench");
    r.dag_flow = QStringLiteral("dims >> facts");
    r.worksheet.name = name;
    r.worksheet.steps = steps;
    r.worksheet.loaded_columns = columns;
    r.worksheet.local_source_path = path;
    r.local_home = home;
    const codegen::CodegenResult out = codegen::generate_code(r);
    if (!out.op_result.success) vnt_bench::fail(QStringLiteral("export of %1 for %2").arg(name, engine), out.op_result);
}

QJsonObject run(const QString& dir, const QString& mode, int workers, int budget_mb, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromUtf8(kRunner), dir, mode, QString::number(workers), QString::number(budget_mb)});
    if (!p.waitForFinished(3 * 3600 * 1000) || p.exitCode() != 0) {
        // The cause comes first; a cluster's workers add their own ends after it.
        const QByteArray err = p.readAllStandardError();
        vnt_bench::fail(QStringLiteral("the %1 run failed: %2\n...\n%3").arg(mode, QString::fromUtf8(err.left(3000)), QString::fromUtf8(err.right(1500))));
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput().trimmed().split('\n').last()).object();
}

// The facts table of `rows` seeded rows, written over the file the exported code reads.
void write_facts(const QString& facts, qint64 rows) {
    ConnLease c = engine_glbl().connect();
    c.execute({QStringLiteral("COPY (SELECT i AS id, (i * 7919) % 1000000 AS k, i % 1000 AS d, round(random() * 100, 2) AS amount, "
                              "i % 10 AS qty FROM range(%1) t(i)) TO %2 (HEADER)")
                   .arg(rows)
                   .arg(sql::literal(facts)),
               {}});
}

void print_run(const char* mode, const QJsonObject& r) {
    std::printf("  %s %.1f s, client peak %.0f MB, %lld rows\n", mode, r.value("seconds").toDouble(), r.value("peak_mb").toDouble(),
                static_cast<long long>(r.value("rows").toDouble()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 50000000;
    const int workers = argc > 2 ? QByteArray(argv[2]).toInt() : QThread::idealThreadCount();
    const int budget_mb = argc > 3 ? QByteArray(argv[3]).toInt() : 0;
    QTemporaryDir home;
    QProcessEnvironment env = vnt_bench::private_home(home.path());
    // Few malloc arenas and BLAS threads: the pandas run's address space stays near what it holds.
    env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
    env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));

    const QString facts = home.filePath(QStringLiteral("facts.csv")), dims = home.filePath(QStringLiteral("dims.csv"));
    write_facts(facts, rows);
    {
        ConnLease c = engine_glbl().connect();
        c.execute({QStringLiteral("COPY (SELECT d, 'region ' || (d % 20) AS region, d * 0.5 AS weight FROM range(1000) t(d)) TO %1 (HEADER)")
                       .arg(sql::literal(dims)),
                   {}});
    }
    const std::vector<std::pair<QString, QString>> fact_columns{
        {"id", "int64"}, {"k", "int64"}, {"d", "int64"}, {"amount", "float64"}, {"qty", "int64"}};
    const std::vector<std::pair<QString, QString>> dim_columns{{"d", "int64"}, {"region", "object"}, {"weight", "float64"}};
    Step join(StepType::JOIN, {{StepParam::RIGHT_WS_NAME, QStringLiteral("dims")},
                               {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("d")},
                               {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("d")},
                               {StepParam::JOIN_TECHNIQUE, QStringLiteral("left")}});
    const std::vector<Step> steps{
        load_step(facts),
        Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[qty] > 0")}}),
        join,
        Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("k")}},
                                  {StepParam::GROUP_BY_AGG_DICT, QVariantMap{{QStringLiteral("amount"), QStringList{"sum", "mean"}},
                                                                             {QStringLiteral("weight"), QStringList{"max"}},
                                                                             {QStringLiteral("qty"), QStringList{"count"}}}}}),
        Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("amount_sum"), QStringLiteral("k")}},
                              {StepParam::ASCENDING_LIST, QVariantList{false, true}}})};
    for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
        generate(home.path(), engine, QStringLiteral("dims"), {load_step(dims)}, dim_columns, dims);
        generate(home.path(), engine, QStringLiteral("facts"), steps, fact_columns, facts);
    }

    const QString pandas_dir = home.filePath(QStringLiteral("exports/bench/pandas")), dask_dir = home.filePath(QStringLiteral("exports/bench/dask"));
    QJsonObject dask = run(dask_dir, QStringLiteral("dask"), workers, budget_mb, env);
    QJsonObject pandas = run(pandas_dir, QStringLiteral("pandas"), workers, budget_mb, env);
    std::printf("export pipeline (load, filter, join, group by, sort), %lld CSV rows, %d Dask workers\n", rows, workers);
    qint64 compared = rows;
    if (pandas.contains(QStringLiteral("error"))) {
        std::printf("  pandas: does not fit at %lld rows in its budget of %.0f MB\n", rows, pandas.value("budget_mb").toDouble());
        print_run("dask:  ", dask);
        compared = 0;
        for (const qint64 smaller : {40000000LL, 30000000LL, 20000000LL, 10000000LL}) {
            if (smaller >= rows) continue;
            write_facts(facts, smaller);
            pandas = run(pandas_dir, QStringLiteral("pandas"), workers, budget_mb, env);
            if (pandas.contains(QStringLiteral("error"))) {
                std::printf("  pandas: does not fit at %lld rows either\n", smaller);
                continue;
            }
            compared = smaller;
            dask = run(dask_dir, QStringLiteral("dask"), workers, budget_mb, env);
            std::printf("at %lld rows, the largest the pandas run fits:\n", smaller);
            break;
        }
        if (compared == 0) {
            std::printf("  the pandas run fits at none of the sizes: MISSED\n");
            return 1;
        }
    }
    print_run("pandas:", pandas);
    print_run("dask:  ", dask);
    const double ps = pandas.value("seconds").toDouble(), ds = dask.value("seconds").toDouble();
    const double pm = pandas.value("peak_mb").toDouble(), dm = dask.value("peak_mb").toDouble();
    const bool same = pandas.value("rows").toDouble() == dask.value("rows").toDouble();
    const bool ok = same && ds < ps && dm < pm / 4;
    std::printf("  speed-up %.2fx, client memory %.0f%% of pandas at %lld rows: %s\n", ps / ds, 100.0 * dm / pm,
                static_cast<long long>(compared), ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}
