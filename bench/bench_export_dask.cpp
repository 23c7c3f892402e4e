// Code export benchmark: one worksheet pipeline (load, filter, join, group by, sort) over seeded rows, its
// exported pandas code against its exported Dask code on a LocalCluster of this machine's cores (one worker per
// core, one thread each). Target: the Dask run ahead of the pandas run, and its client's peak memory under a
// quarter of the pandas run's. The source is CSV: neither pandas nor Dask can read Parquet on this system (no
// pyarrow or fastparquet on Debian 12).
// Usage: bench_export_dask [rows] [workers]   (defaults: 50 000 000 rows, the machine's cores)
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

// Runs the pipeline of an engine folder once and prints {"rows", "seconds", "peak_mb"} of this process.
const char* const kRunner = R"PY(
import json, os, resource, sys, time
engine_dir, mode, workers = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, engine_dir)
import pipeline
if mode == 'dask':
    from dask.distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host='127.0.0.1',
                           dashboard_address=None, silence_logs=50)
    client = Client(cluster)
start = time.time()
df = pipeline.run()
if mode == 'dask':
    df = df.compute()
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

QJsonObject run(const QString& dir, const QString& mode, int workers, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kRunner), dir, mode, QString::number(workers)});
    if (!p.waitForFinished(3 * 3600 * 1000) || p.exitCode() != 0)
        vnt_bench::fail(QStringLiteral("the %1 run failed: %2").arg(mode, QString::fromUtf8(p.readAllStandardError().right(2000))));
    return QJsonDocument::fromJson(p.readAllStandardOutput().trimmed().split('\n').last()).object();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 50000000;
    const int workers = argc > 2 ? QByteArray(argv[2]).toInt() : QThread::idealThreadCount();
    QTemporaryDir home;
    const QProcessEnvironment env = vnt_bench::private_home(home.path());

    const QString facts = home.filePath(QStringLiteral("facts.csv")), dims = home.filePath(QStringLiteral("dims.csv"));
    {
        ConnLease c = engine_glbl().connect();
        c.execute({QStringLiteral("COPY (SELECT i AS id, (i * 7919) % 1000000 AS k, i % 1000 AS d, round(random() * 100, 2) AS amount, "
                                  "i % 10 AS qty FROM range(%1) t(i)) TO %2 (HEADER)")
                       .arg(rows)
                       .arg(sql::literal(facts)),
                   {}});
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

    const QJsonObject pandas = run(home.filePath(QStringLiteral("exports/bench/pandas")), QStringLiteral("pandas"), workers, env);
    const QJsonObject dask = run(home.filePath(QStringLiteral("exports/bench/dask")), QStringLiteral("dask"), workers, env);
    const double ps = pandas.value("seconds").toDouble(), ds = dask.value("seconds").toDouble();
    const double pm = pandas.value("peak_mb").toDouble(), dm = dask.value("peak_mb").toDouble();
    std::printf("export pipeline (load, filter, join, group by, sort), %lld CSV rows, %d Dask workers\n", rows, workers);
    std::printf("  pandas: %.1f s, client peak %.0f MB, %lld rows\n", ps, pm, static_cast<long long>(pandas.value("rows").toDouble()));
    std::printf("  dask:   %.1f s, client peak %.0f MB, %lld rows\n", ds, dm, static_cast<long long>(dask.value("rows").toDouble()));
    const bool same = pandas.value("rows").toDouble() == dask.value("rows").toDouble();
    const bool ok = same && ds < ps && dm < pm / 4;
    std::printf("  speed-up %.2fx, client memory %.0f%% of pandas: %s\n", ps / ds, 100.0 * dm / pm, ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}
