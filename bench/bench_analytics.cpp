// Analytics benchmark: Quick Stats and Quick Pivot jobs on a 1 000 000-row worksheet against pandas'
// describe() and pivot_table on the same data in a /usr/bin/python3 child. Loading is excluded on both sides;
// each job is timed from its start to its finished frame, five times, medians compared. Exit status is
// non-zero when a job is slower than pandas.
#include "bench_common.h"

#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/worksheet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <vector>

using namespace vantoracore;

namespace {

constexpr int kRuns = 5;
constexpr qint64 kRows = 1000000;

const char* kPandas = R"PY(
import sys, json, time, statistics
import pandas as pd
df = pd.read_csv(sys.argv[1])
runs = int(sys.argv[2])
def timed(f):
    out = []
    for _ in range(runs):
        t = time.perf_counter()
        r = f()
        out.append(time.perf_counter() - t)
    return statistics.median(out)
res = {
  'describe': timed(lambda: df.describe()),
  'pivot_mean': timed(lambda: pd.pivot_table(df, values='amount', index=['region', 'year'], columns='store', aggfunc='mean').reset_index()),
  'pivot_sum': timed(lambda: pd.pivot_table(df, values='amount', index=['region', 'year'], columns='store', aggfunc='sum').reset_index()),
  'pandas': pd.__version__,
}
sys.stdout.write(json.dumps(res))
)PY";

double median_of(const std::function<bool()>& once) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        if (!once()) return -1;
        times.push_back(t.nsecsElapsed() / 1e9);
    }
    return vnt_bench::median(times);
}

bool run_job(VNThread& job) {
    job.start();
    job.wait();
    return job.op_result.success;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    vnt_bench::private_home(dir.path());

    // The seeded data: region 8 values, year 5, store 50, amount and qty numeric, a text column.
    const QString csv = dir.filePath(QStringLiteral("sales.csv"));
    {
        ConnLease conn = engine_glbl().connect();
        const QString sql = QStringLiteral(
                                "COPY (SELECT 'region_' || (i % 8) AS region, 2019 + (i % 5) AS year, 'store_' || (i % 50) AS store, "
                                "round(((i * 7919) % 100003) / 97.0, 3) AS amount, (i * 31) % 97 AS qty, "
                                "'note ' || (i % 1000) AS note FROM range(%1) t(i)) TO %2 (HEADER, DELIMITER ',')")
                                .arg(kRows)
                                .arg(sql::literal(csv));
        conn.execute(SqlQuery{sql, {}});
    }
    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    auto wsm = std::make_shared<WorksheetManager>(CloudNodePtr{}, all);
    const OPResult loaded = wsm->load({std::make_shared<LocalFileConnConf>(csv), std::nullopt});
    if (!loaded.success || wsm->ws()->df().row_count() != kRows) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(loaded.msg.value_or(QString())));
        return 2;
    }

    const double stats = median_of([&] {
        QuickStatThread job(nullptr, {.wsm = wsm});
        return run_job(job) && job.quick_stat_df && job.quick_stat_df->row_count() == 8;
    });
    const auto pivot = [&](const QString& method) {
        return median_of([&] {
            QuickPivotThread job(nullptr, {.wsm = wsm,
                                           .value_column = QStringLiteral("amount"),
                                           .arr_index_col_name = QStringList{QStringLiteral("region"), QStringLiteral("year")},
                                           .column_name = std::optional<QString>(QStringLiteral("store")),
                                           .summary_method = method});
            return run_job(job) && job.quick_pivot_df && job.quick_pivot_df->row_count() == 40;
        });
    };
    const double pivot_mean = pivot(QStringLiteral("Average"));
    const double pivot_sum = pivot(QStringLiteral("Sum"));

    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPandas), csv, QString::number(kRuns)});
    if (!py.waitForFinished(1800000) || py.exitCode() != 0) {
        std::fprintf(stderr, "pandas failed: %s\n", py.readAllStandardError().constData());
        return 2;
    }
    const QJsonObject ref = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
    if (stats < 0 || pivot_mean < 0 || pivot_sum < 0) {
        std::fprintf(stderr, "a job failed\n");
        return 2;
    }

    struct Row {
        const char* name;
        double ours, theirs;
    };
    const Row rows[] = {{"Quick Stats vs describe()", stats, ref.value(QStringLiteral("describe")).toDouble()},
                        {"Quick Pivot Average", pivot_mean, ref.value(QStringLiteral("pivot_mean")).toDouble()},
                        {"Quick Pivot Sum", pivot_sum, ref.value(QStringLiteral("pivot_sum")).toDouble()}};
    std::printf("Analytics on %lld rows (pandas %s), medians of %d runs:\n", static_cast<long long>(kRows),
                qPrintable(ref.value(QStringLiteral("pandas")).toString()), kRuns);
    bool ok = true;
    for (const Row& r : rows) {
        const bool met = r.ours <= r.theirs;
        ok = ok && met;
        std::printf("  %-28s %8.3f s   pandas %8.3f s   %s\n", r.name, r.ours, r.theirs, met ? "ok" : "MISSED");
    }
    std::printf("%s\n", ok ? "analytics: targets met" : "analytics: target missed");
    return ok ? 0 : 1;
}
