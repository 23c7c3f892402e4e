// Code export benchmark: one worksheet pipeline (load, filter, join, group by, sort) over seeded rows, its
// exported pandas code against the same pipeline written by hand in plain pandas, and its exported Dask code on a
// LocalCluster of this machine's cores (one worker per core, one thread each). Targets: the exported pandas
// within 1.1x of the plain pandas; the Dask run 1.5x or more ahead of the exported pandas, its client's peak
// memory under a quarter of the pandas run's. The source is CSV: neither pandas nor Dask can read Parquet on this system (no
// pyarrow or fastparquet on Debian 12).
// The pandas run holds every row in one process: it runs under a memory budget (what the machine has available
// less 3 GiB for others, or the given one), and when it does not fit, the benchmark says so and compares both at
// the largest of 40M, 30M, 20M and 10M rows the pandas run fits.
// Then the group-by step alone with std of an integer column (small and large values), exported against its
// reference form (pandas' and Dask's own std, the road before those were exact), and against other packages
// (the previous round's code first) when VNT_BENCH_BASELINE_PY names their folders.
// Usage: bench_export_dask [rows] [workers] [pandas budget MB] [runs]
//        bench_export_dask step [rows] [workers] [runs]   (the step's comparison alone; 20M rows, 3 runs by default)
//        bench_export_dask export [rows]   (writes the data and the exported pandas and Dask code of the pipeline with a
//                                           formula column after the filter, 1M rows by default, and prints where: to time
//                                           one build's exported code against another's on the same files)
//        (defaults: 50 000 000 rows, the machine's cores, 1 run; with several, medians with min-max, order rotated)
// The exit status is non-zero when the target is missed.
#include "bench_common.h"

#include "vantoracore/codegen.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"
#include "vantoracore/step.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vantoracore;

namespace {

// Runs the pipeline of an engine folder once and prints {"rows", "seconds", "peak_mb"} of this process, or
// {"error": "memory", "budget_mb"} when the pandas run did not fit its budget (an address-space limit, so the
// run ends with a MemoryError instead of pressing the machine's other processes).
const char* const kRunner = R"PY(
import json, os, resource, sys, time
engine_dir, mode, workers, budget_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
facts_csv, dims_csv = sys.argv[5], sys.argv[6]
sys.path.insert(0, engine_dir)

def meminfo(key):
    with open('/proc/meminfo' if key.startswith('Mem') else '/proc/self/status') as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith(key))

import pipeline

def plain():
    # The pipeline as one would write it in pandas by hand.
    import pandas as pd
    facts = pd.read_csv(facts_csv, dtype={'id': 'int64', 'k': 'int64', 'd': 'int64', 'amount': 'float64', 'qty': 'int64'})
    dims = pd.read_csv(dims_csv, dtype={'d': 'int64', 'region': 'object', 'weight': 'float64'})
    df = facts[facts['qty'] > 0].merge(dims, how='left', on='d')
    df = df.groupby('k', sort=True).agg(amount_sum=('amount', 'sum'), amount_mean=('amount', 'mean'),
                                        weight_max=('weight', 'max'), qty_count=('qty', 'count')).reset_index()
    return df.sort_values(['amount_sum', 'k'], ascending=[False, True], kind='mergesort').reset_index(drop=True)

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
    df = plain() if mode == 'plain' else pipeline.run()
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

// The exported group-by step alone with a deviation of an integer column (1M keys of 20 rows), in the mode
// given: "exported" (the package in the folder given as it is) or "reference" (that package on its road before
// integer deviations were exact: pandas' and Dask's own std). VNT_BENCH_STEP_CODES asks for other aggregations
// of the column instead (`median+mean`, `sum+std`). Prints
// {"seconds", "worker_peak_mb"} (Dask: the largest worker's peak; pandas: this process's).
const char* const kStepRunner = R"PY(
import json, os, resource, sys, time
package, engine, kind, rows, workers, mode = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
sys.path.insert(0, package)
import numpy as np, pandas as pd
from vnt_export import dask_forms, steps
if mode == 'reference':
    steps.EXACT_INT_CODES = dask_forms.EXACT_INT_CODES = ('sum', 'mean')

def part(n, start):
    rng = np.random.default_rng(start)
    i = np.arange(start, start + n, dtype='int64')
    v = rng.integers(0, 1000, n) if kind == 'small' else rng.integers(3000000000, 10000000000, n)
    return pd.DataFrame({'k': (i * 7919) % 1000000, 'v': v})

aggs = [('v', os.environ.get('VNT_BENCH_STEP_CODES', 'std').split('+'))]
if engine == 'pandas':
    df = part(rows, 0)
    start = time.time()
    steps.group_by(df, ['k'], aggs)
    seconds, peak = time.time() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
else:
    import dask, dask.dataframe as dd
    from dask.distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host='127.0.0.1',
                           dashboard_address=None, silence_logs=50)
    client = Client(cluster)
    chunk = 1000000
    ddf = dd.from_delayed([dask.delayed(part)(min(chunk, rows - s), s) for s in range(0, rows, chunk)], meta=part(1, 0).iloc[:0])
    start = time.time()
    dask_forms.dask_group_by(dask_forms.number_rows(ddf), ['k'], aggs).compute()
    seconds = time.time() - start
    peak = max(client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0).values())
    client.close()
    cluster.close()
print(json.dumps({'seconds': seconds, 'worker_peak_mb': peak}))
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

QString g_facts, g_dims;

QJsonObject run(const QString& dir, const QString& mode, int workers, int budget_mb, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kRunner), dir, mode, QString::number(workers),
                                                 QString::number(budget_mb), g_facts, g_dims});
    if (!p.waitForFinished(3 * 3600 * 1000) || p.exitCode() != 0) {
        // The cause comes first; a cluster's workers add their own ends after it.
        const QByteArray err = p.readAllStandardError();
        vnt_bench::fail(QStringLiteral("the %1 run failed: %2\n...\n%3").arg(mode, QString::fromUtf8(err.left(3000)), QString::fromUtf8(err.right(1500))));
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput().trimmed().split('\n').last()).object();
}

// The facts table of `rows` seeded rows, written over the file the exported code reads; `same` gives the same
// amounts every time (two builds' exports then read equal files).
void write_facts(const QString& facts, qint64 rows, bool same = false) {
    ConnLease c = engine_glbl().connect();
    c.execute({QStringLiteral("COPY (SELECT i AS id, (i * 7919) % 1000000 AS k, i % 1000 AS d, %3 AS amount, "
                              "i % 10 AS qty FROM range(%1) t(i)) TO %2 (HEADER)")
                   .arg(rows)
                   .arg(sql::literal(facts), same ? QStringLiteral("round((hash(i, 3) % 10000) / 100.0, 2)") : QStringLiteral("round(random() * 100, 2)")),
               {}});
}

QJsonObject run_step(const QString& package, const QString& engine, const QString& kind, qint64 rows, int workers, const QString& mode,
                     const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kStepRunner), package, engine, kind,
                                                 QString::number(rows), QString::number(workers), mode});
    if (!p.waitForFinished(3600 * 1000) || p.exitCode() != 0)
        vnt_bench::fail(QStringLiteral("the %1 %2 group-by step (%3) failed: %4").arg(mode, engine, kind, QString::fromUtf8(p.readAllStandardError().right(3000))));
    return QJsonDocument::fromJson(p.readAllStandardOutput().trimmed().split('\n').last()).object();
}

// The group-by step with std side by side: exported against the reference form and the packages
// VNT_BENCH_BASELINE_PY names (folders holding vnt_export, ':' between them; the first is the previous round's
// code), small integers (0-999) and values past 3e9, `runs` rounds in rotated order, medians. Target on small
// integers: the exported step's time and (Dask) its workers' peak memory at most 1.1x the first baseline's, or
// the reference's when none is named.
bool group_by_std_step(const QString& package, qint64 rows, int workers, int runs, const QProcessEnvironment& env) {
    const QStringList baselines = qEnvironmentVariable("VNT_BENCH_BASELINE_PY").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList modes{QStringLiteral("exported"), QStringLiteral("reference")}, dirs{package, package};
    for (qsizetype b = 0; b < baselines.size(); ++b) {
        modes << QStringLiteral("baseline %1").arg(b + 1);
        dirs << baselines[b];
    }
    const qsizetype against = baselines.isEmpty() ? 1 : 2;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    bool ok = true;
    const QString codes = qEnvironmentVariable("VNT_BENCH_STEP_CODES", QStringLiteral("std"));
    std::printf("group-by step with %s of an integer column, %lld rows of 1M keys, %d Dask workers, %d runs\n",
                qPrintable(codes), static_cast<long long>(rows), workers, runs);
    for (qsizetype b = 0; b < baselines.size(); ++b) std::printf("  baseline %lld: %s\n", static_cast<long long>(b + 1), qPrintable(baselines[b]));
    for (const QString& engine : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
        for (const QString& kind : {QStringLiteral("small"), QStringLiteral("large")}) {
            std::vector<std::vector<double>> secs(size_t(modes.size())), peaks(size_t(modes.size()));
            for (int round = 0; round < runs; ++round) {
                for (qsizetype i = 0; i < modes.size(); ++i) {
                    const qsizetype m = (i + round) % modes.size();
                    const QString mode = m == 1 ? QStringLiteral("reference") : QStringLiteral("exported");
                    const QJsonObject r = run_step(dirs[m], engine, kind, rows, workers, mode, env);
                    secs[size_t(m)].push_back(r.value("seconds").toDouble());
                    peaks[size_t(m)].push_back(r.value("worker_peak_mb").toDouble());
                }
            }
            std::printf("  %s, %s:", qPrintable(engine), kind == QLatin1String("small") ? "integers 0-999" : "integers 3e9-1e10");
            for (qsizetype m = 0; m < modes.size(); ++m)
                std::printf(" %s %.2f s [%.2f-%.2f] %.0f MiB;", qPrintable(modes[m]), median(secs[size_t(m)]),
                            *std::min_element(secs[size_t(m)].begin(), secs[size_t(m)].end()),
                            *std::max_element(secs[size_t(m)].begin(), secs[size_t(m)].end()), median(peaks[size_t(m)]));
            for (qsizetype m = 1; m < modes.size(); ++m)
                std::printf(" exported/%s %.2fx time, %.2fx memory;", qPrintable(modes[m]), median(secs[0]) / median(secs[size_t(m)]),
                            median(peaks[0]) / median(peaks[size_t(m)]));
            if (kind == QLatin1String("small")) {
                const double time_ratio = median(secs[0]) / median(secs[size_t(against)]);
                const double memory_ratio = median(peaks[0]) / median(peaks[size_t(against)]);
                const bool met = time_ratio <= 1.1 && (engine == QLatin1String("pandas") || memory_ratio <= 1.1);
                std::printf(" against %s (target 1.1x or less): %s", qPrintable(modes[against]), met ? "met" : "MISSED");
                ok = ok && met;
            }
            std::printf("\n");
        }
    }
    return ok;
}

QString load_average() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

void print_run(const char* mode, const QJsonObject& r) {
    std::printf("  %s %.1f s, client peak %.0f MB, %lld rows\n", mode, r.value("seconds").toDouble(), r.value("peak_mb").toDouble(),
                static_cast<long long>(r.value("rows").toDouble()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // "step": only the group-by step's comparison (then: rows, workers, runs).
    const bool step_only = argc > 1 && QByteArray(argv[1]) == "step";
    const bool export_only = argc > 1 && QByteArray(argv[1]) == "export";
    if (step_only || export_only) {
        --argc;
        ++argv;
    }
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : step_only ? 20000000 : export_only ? 1000000 : 50000000;
    const int workers = argc > 2 ? QByteArray(argv[2]).toInt() : QThread::idealThreadCount();
    const int budget_mb = argc > 3 ? QByteArray(argv[3]).toInt() : 0;
    const int runs = argc > 4 ? std::max(1, QByteArray(argv[4]).toInt()) : 1;
    QTemporaryDir home;
    QProcessEnvironment env = vnt_bench::private_home(home.path());
    // Few malloc arenas and BLAS threads: the pandas run's address space stays near what it holds.
    env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
    env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));

    const QString facts = home.filePath(QStringLiteral("facts.csv")), dims = home.filePath(QStringLiteral("dims.csv"));
    g_facts = facts;
    g_dims = dims;
    write_facts(facts, step_only ? 1000 : rows, export_only);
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
    if (export_only) {
        // The same pipeline with a formula column after the filter, summed by the group-by.
        std::vector<Step> with_formula = steps;
        with_formula.insert(with_formula.begin() + 2,
                            Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("amount2")},
                                                         {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[amount] * 2 + 1")}}));
        QVariantMap aggs = with_formula[4].step_params.value(StepParam::GROUP_BY_AGG_DICT).toMap();
        aggs.insert(QStringLiteral("amount2"), QStringList{QStringLiteral("sum")});
        with_formula[4].step_params.insert(StepParam::GROUP_BY_AGG_DICT, aggs);
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
            generate(home.path(), engine, QStringLiteral("dims"), {load_step(dims)}, dim_columns, dims);
            generate(home.path(), engine, QStringLiteral("facts"), with_formula, fact_columns, facts);
        }
        home.setAutoRemove(false);
        std::printf("facts %s\ndims %s\npandas %s\ndask %s\n", qPrintable(facts), qPrintable(dims),
                    qPrintable(home.filePath(QStringLiteral("exports/bench/pandas"))), qPrintable(home.filePath(QStringLiteral("exports/bench/dask"))));
        return 0;
    }
    for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
        generate(home.path(), engine, QStringLiteral("dims"), {load_step(dims)}, dim_columns, dims);
        generate(home.path(), engine, QStringLiteral("facts"), steps, fact_columns, facts);
    }

    const QString pandas_dir = home.filePath(QStringLiteral("exports/bench/pandas")), dask_dir = home.filePath(QStringLiteral("exports/bench/dask"));
    if (step_only) {
        const int step_runs = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 3;
        return group_by_std_step(pandas_dir, rows, workers, step_runs, env) ? 0 : 1;
    }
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
    // Further runs at the compared size, each round in another order; the first round is the one above.
    std::vector<double> ps{pandas.value("seconds").toDouble()}, ds{dask.value("seconds").toDouble()}, hs;
    QJsonObject plain;
    for (int round = 0; round < runs; ++round) {
        for (int i = 0; i < 3; ++i) {
            const int which = (i + round) % 3;
            if (which == 0) {
                plain = run(pandas_dir, QStringLiteral("plain"), workers, budget_mb, env);
                if (!plain.contains(QStringLiteral("error"))) hs.push_back(plain.value("seconds").toDouble());
            } else if (round > 0 && which == 1) {
                pandas = run(pandas_dir, QStringLiteral("pandas"), workers, budget_mb, env);
                ps.push_back(pandas.value("seconds").toDouble());
            } else if (round > 0) {
                dask = run(dask_dir, QStringLiteral("dask"), workers, budget_mb, env);
                ds.push_back(dask.value("seconds").toDouble());
            }
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const auto spread = [&](const char* mode, const std::vector<double>& v, const QJsonObject& last) {
        std::printf("  %s %.1f s [%.1f-%.1f] over %zu, client peak %.0f MB, %lld rows\n", mode, median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size(),
                    last.value("peak_mb").toDouble(), static_cast<long long>(last.value("rows").toDouble()));
    };
    // The plain run can miss its budget where the exported one fit (the machine's memory taken meanwhile).
    const bool plain_fit = !hs.empty();
    if (plain_fit) spread("plain pandas:   ", hs, plain);
    else std::printf("  plain pandas:    does not fit at %lld rows in its budget of %.0f MB\n", static_cast<long long>(compared),
                     plain.value("budget_mb").toDouble());
    spread("exported pandas:", ps, pandas);
    spread("exported dask:  ", ds, dask);
    const double pm = pandas.value("peak_mb").toDouble(), dm = dask.value("peak_mb").toDouble();
    const bool same = pandas.value("rows").toDouble() == dask.value("rows").toDouble() &&
                      (!plain_fit || pandas.value("rows").toDouble() == plain.value("rows").toDouble());
    const double behind = plain_fit ? median(ps) / median(hs) : -1, ahead = median(ps) / median(ds);
    const bool near_plain = plain_fit && same && behind <= 1.1, dask_ahead = same && ahead >= 1.5, memory = dm < pm / 4;
    if (plain_fit) std::printf("  exported pandas %.2fx the plain pandas' time (target 1.1x or less): %s\n", behind, near_plain ? "met" : "MISSED");
    else std::printf("  exported pandas against the plain pandas (target 1.1x or less): not measured, MISSED\n");
    std::printf("  Dask speed-up %.2fx over the exported pandas (target 1.5x or more): %s\n", ahead, dask_ahead ? "met" : "MISSED");
    std::printf("  Dask client memory %.0f%% of the exported pandas' (target under 25%%): %s\n", 100.0 * dm / pm, memory ? "met" : "MISSED");
    std::printf("  at %lld rows, load average %s\n", static_cast<long long>(compared), qPrintable(load_average()));
    // The group-by step alone, from the exported package (its folder holds vnt_export), at up to 20M rows.
    const bool step = group_by_std_step(pandas_dir, std::min<qint64>(rows, 20000000), workers, std::max(runs, 3), env);
    const bool ok = near_plain && dask_ahead && memory && step;
    return ok ? 0 : 1;
}
