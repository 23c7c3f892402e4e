// Step benchmark: filter, two-key sort, group-by and left join on 1 000 000 seeded rows, each (a) through
// WorksheetManager::run_step_list until the result frame exists, (b) as a hand-written DuckDB query with
// the same rows and order, materialised the way frames are, and (c) in pandas 1.5 in a /usr/bin/python3
// child on the same data written to CSV (load excluded). Medians of repeated runs; one table with both
// ratios and a verdict per target; the exit status is non-zero when a target is missed.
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

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vantoracore;

namespace {

constexpr int kRuns = 11;
constexpr qint64 kRows = 1000000;
constexpr qint64 kRightRows = 100000;
constexpr double kMaxEngineOverDuck = 1.3;

using vnt_bench::median;

// Runs f and g alternately (so both see the same machine load) and returns their medians.
std::pair<double, double> time_medians(const std::function<void()>& f, const std::function<void()>& g) {
    f();  // warm-up
    g();
    std::vector<double> tf, tg;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        tf.push_back(timer.nsecsElapsed() / 1e9);
        timer.restart();
        g();
        tg.push_back(timer.nsecsElapsed() / 1e9);
    }
    return {median(tf), median(tg)};
}

const char* kPandas = R"PY(
import json, sys, time, statistics
import pandas as pd
left = pd.read_csv(sys.argv[1], parse_dates=["ts"])
right = pd.read_csv(sys.argv[2])
runs = int(sys.argv[3])
ops = {
    "filter": lambda: left[(left["amount"] > 500) & (left["region"] == "EU")],
    "sort": lambda: left.sort_values(["region", "amount"], ascending=[True, False], kind="stable"),
    "group_by": lambda: left.groupby(["region", "category"]).agg(amount_sum=("amount", "sum"), qty_mean=("qty", "mean")).reset_index(),
    "join": lambda: left.merge(right, how="left", on="category", suffixes=("", "_right")),
}
out = {}
for name, op in ops.items():
    op()
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        r = op()
        times.append(time.perf_counter() - t)
    out[name] = {"seconds": statistics.median(times), "rows": len(r)}
print(json.dumps(out))
)PY";

struct Op {
    QString name;
    Step step;
    QString duck_sql;
    QString duck_order;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    vantoracore::testing::reset(home.path() + QStringLiteral("/.vantora"));
    QTemporaryDir dir;
    const QString left_csv = dir.filePath(QStringLiteral("left.csv")), right_csv = dir.filePath(QStringLiteral("right.csv"));
    {
        ConnLease c = engine_glbl().connect();
        // Seeded data: every value is a hash of the row number.
        c.execute({QStringLiteral(
                       "COPY (SELECT i AS id, 'R' || (hash(i, 1) % 8) AS region, 'c' || (hash(i, 2) % 1000) AS category, "
                       "round((hash(i, 3) % 100000) / 100.0, 2) AS amount, (hash(i, 4) % 50)::BIGINT AS qty, "
                       "TIMESTAMP '2020-01-01' + to_seconds((hash(i, 5) % 100000000)::BIGINT) AS ts FROM range(%1) r(i)) TO %2 (HEADER)")
                       .arg(QString::number(kRows), sql::literal(left_csv)),
                   {}});
        c.execute({QStringLiteral("COPY (SELECT 'c' || i AS category, (hash(i, 6) % 1000)::BIGINT AS score, 'L' || (i % 7) AS label "
                                  "FROM range(%1) r(i)) TO %2 (HEADER)")
                       .arg(QString::number(kRightRows), sql::literal(right_csv)),
                   {}});
    }
    // The filter compares with 'EU': make one of the eight regions read so.
    {
        ConnLease c = engine_glbl().connect();
        c.execute({QStringLiteral("COPY (SELECT * REPLACE (CASE WHEN region = 'R0' THEN 'EU' ELSE region END AS region) FROM read_csv(%1)) TO %1 (HEADER)")
                       .arg(sql::literal(left_csv)),
                   {}});
    }
    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    auto left = std::make_shared<WorksheetManager>(CloudNodePtr{}, all);
    auto right = std::make_shared<WorksheetManager>(CloudNodePtr{}, all);
    const OPResult lr = left->load({std::make_shared<LocalFileConnConf>(left_csv), std::nullopt});
    const OPResult rr = right->load({std::make_shared<LocalFileConnConf>(right_csv), std::nullopt});
    if (!lr.success || !rr.success) {
        std::fprintf(stderr, "load failed: %s %s\n", qPrintable(lr.msg.value_or(QString())), qPrintable(rr.msg.value_or(QString())));
        return 2;
    }
    const DataFrame L = left->ws()->original_df(), R = right->ws()->original_df();

    Step join(StepType::JOIN);
    join.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<InMemoryConnConf>(R, right->ws()->ws_uuid()))));
    join.step_params.insert(StepParam::RIGHT_WS_UUID, right->ws()->ws_uuid());
    join.step_params.insert(StepParam::RIGHT_WS_NAME, QStringLiteral("right"));
    join.step_params.insert(StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("category"));
    join.step_params.insert(StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("category"));
    join.step_params.insert(StepParam::JOIN_TECHNIQUE, QStringLiteral("left"));
    join.step_params.insert(StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_right"));
    join.step_params.insert(StepParam::JOIN_SUMMARY_COLUMN, false);
    VariantOrderedMap aggs;
    aggs.insert(QStringLiteral("amount"), QStringList{QStringLiteral("sum")});
    aggs.insert(QStringLiteral("qty"), QStringList{QStringLiteral("mean")});

    const QString l = L.table_ref(), r = R.table_ref();
    const std::vector<Op> ops = {
        {QStringLiteral("filter"),
         Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[amount] > 500 and col[region] == 'EU'")}}),
         QStringLiteral("SELECT * FROM %1 WHERE amount > 500 AND region = 'EU'").arg(l), {}},
        {QStringLiteral("sort"),
         Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"region", "amount"}}, {StepParam::ASCENDING_LIST, QVariantList{true, false}}}),
         QStringLiteral("SELECT * FROM %1").arg(l), QStringLiteral("region ASC NULLS LAST, amount DESC NULLS LAST, rowid")},
        {QStringLiteral("group_by"),
         Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{"region", "category"}}, {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(aggs)}}),
         QStringLiteral("SELECT region, category, sum(amount) AS amount_sum, avg(qty) AS qty_mean FROM %1 GROUP BY region, category").arg(l),
         QStringLiteral("region, category")},
        {QStringLiteral("join"), join,
         QStringLiteral("SELECT l.*, r.score, r.label FROM %1 AS l LEFT JOIN %2 AS r ON l.category = r.category").arg(l, r),
         QStringLiteral("l.rowid, r.rowid")},
    };

    // (c) pandas on the same CSV files, in a child.
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPandas), left_csv, right_csv, QString::number(kRuns)});
    py.waitForFinished(-1);
    const QJsonObject pandas = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
    if (pandas.isEmpty()) std::fprintf(stderr, "pandas run failed: %s\n", py.readAllStandardError().constData());

    std::printf("%-9s %10s %10s %10s %8s %10s %8s  %s\n", "step", "engine s", "duckdb s", "pandas s", "eng/duck", "eng/pandas", "rows",
                "verdict");
    bool ok = true;
    for (const Op& op : ops) {
        qint64 rows_a = -1, rows_b = -1;
        const auto [a, b] = time_medians([&] {
            const auto res = left->run_step_list(RunArgs{{op.step}, true, false});
            if (!res.at(0).success) {
                std::fprintf(stderr, "%s failed: %s\n", qPrintable(op.name), qPrintable(res.at(0).msg.value_or(QString())));
                std::exit(2);
            }
            rows_a = left->ws()->df().row_count();
        }, [&] {
            ConnLease c = engine_glbl().connect();
            MaterializeOptions o;
            o.order_by = op.duck_order;
            rows_b = engine_glbl().materialize(c, SqlQuery{op.duck_sql, {}}, o).row_count();
        });
        const QJsonObject pj = pandas.value(op.name).toObject();
        const double cs = pj.value(QStringLiteral("seconds")).toDouble(-1);
        const double ab = a / b, ac = cs > 0 ? a / cs : -1;
        QStringList verdict;
        const bool duck_ok = ab <= kMaxEngineOverDuck;
        verdict << (duck_ok ? QStringLiteral("<=1.3x duckdb ok") : QStringLiteral("MISSED <=1.3x duckdb"));
        if (op.name != QLatin1String("filter")) {
            const bool pd_ok = cs > 0 && a < cs;
            verdict << (pd_ok ? QStringLiteral("faster than pandas ok") : QStringLiteral("MISSED faster than pandas"));
            ok = ok && pd_ok;
        } else {
            verdict << QStringLiteral("pandas ratio reported");
        }
        ok = ok && duck_ok && rows_a == rows_b && (cs <= 0 || pj.value(QStringLiteral("rows")).toInteger() == rows_a);
        if (rows_a != rows_b) verdict << QStringLiteral("ROW COUNT DIFFERS (%1 vs %2)").arg(rows_a).arg(rows_b);
        std::printf("%-9s %10.4f %10.4f %10.4f %8.2f %10.2f %8lld  %s\n", qPrintable(op.name), a, b, cs, ab, ac,
                    static_cast<long long>(rows_a), qPrintable(verdict.join(QStringLiteral("; "))));
    }
    std::printf("%s\n", ok ? "all targets met" : "a target was missed");
    return ok ? 0 : 1;
}
