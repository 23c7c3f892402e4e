// bench_spread: the exact deviations of an integer column beside DuckDB's own stddev_samp on the same table.
//   COL_STD and ZSCORE as formula steps: until the frame's first rows can be shown ("view") and until its table
//   is written ("table"); a group-by with std and var by about 1M keys until its last row is read.
//   DuckDB: stddev_samp over the frame's table, and the same group-by with stddev_samp and var_samp.
// Two kinds of values: ordinary (0 to 999 999) and close large ones (epoch nanoseconds 997 apart).
// VNT_BENCH_SPREAD_ROWS: rows (20 000 000); VNT_BENCH_SPREAD_RUNS: runs of each, the median shown (3).
#include "bench_common.h"

#include "vantoracore/dataframe.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <functional>

using namespace vantoracore;

namespace {

double median_of(int runs, const std::function<double()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(f());
    return vnt_bench::median(t);
}

struct StepTimes {
    double view = 0, table = 0;
};

// Until the result's first rows, then until its last row (a read by position waits for the written table).
StepTimes time_step(const DataFrame& in, const Step& step) {
    QElapsedTimer t;
    t.start();
    const StepOutcome out = StepEngine::apply(in, step, StepContext{});
    if (!out.op_result.success) {
        std::fprintf(stderr, "step failed: %s\n", qPrintable(out.op_result.msg.value_or(QString())));
        std::exit(1);
    }
    (void)out.df.head(45).row_count();
    StepTimes s;
    s.view = vnt_bench::seconds_since(t);
    (void)out.df.value(out.df.row_count() - 1, out.df.column_count() - 1);
    s.table = vnt_bench::seconds_since(t);
    return s;
}

double time_query(const QString& sql) {
    ConnLease c = engine_glbl().connect();
    QElapsedTimer t;
    t.start();
    (void)c.query_rows(SqlQuery{sql, {}});
    return vnt_bench::seconds_since(t);
}

Step formula(const QString& text) {
    return Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("r")}, {StepParam::FORMULA_EXPRESSION, text}});
}

Step group_by_std_var() {
    VariantOrderedMap aggs;
    aggs.insert(QStringLiteral("v"), QVariant(QStringList{QStringLiteral("std"), QStringLiteral("var")}));
    return Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QVariant(QStringList{QStringLiteral("k")})},
                                     {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(aggs)}});
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    vnt_bench::private_home(tmp.path());
    const qint64 rows = qEnvironmentVariableIsSet("VNT_BENCH_SPREAD_ROWS") ? qEnvironmentVariable("VNT_BENCH_SPREAD_ROWS").toLongLong() : 20000000;
    const int runs = qEnvironmentVariableIsSet("VNT_BENCH_SPREAD_RUNS") ? qEnvironmentVariable("VNT_BENCH_SPREAD_RUNS").toInt() : 3;
    std::printf("bench_spread: %lld rows, median of %d runs, seconds\n", static_cast<long long>(rows), runs);
    std::printf("%-10s %-22s %9s %9s %9s %10s\n", "values", "step", "view", "table", "duckdb", "table/duck");
    struct Kind {
        const char* name;
        const char* value;
    };
    const Kind kinds[] = {{"ordinary", "CAST(hash(range) % 1000000 AS BIGINT)"},
                          {"close", "1735000000000000000 + CAST(hash(range) % 1000000 AS BIGINT) * 997"}};
    for (const Kind& kind : kinds) {
        ConnLease conn = engine_glbl().connect();
        MaterializeOptions mo;
        mo.rows = rows;
        const DataFrame df = engine_glbl().materialize(
            conn,
            SqlQuery{QStringLiteral("SELECT %1 AS v, CAST(hash(range + 7) % %2 AS BIGINT) AS k FROM range(%3)")
                         .arg(QLatin1String(kind.value), QString::number(std::min<qint64>(1000000, std::max<qint64>(1, rows / 20))),
                              QString::number(rows)),
                     {}},
            mo);
        const QString t = df.table_ref();
        const double duck_std = median_of(runs, [&] { return time_query(QStringLiteral("SELECT stddev_samp(v) FROM %1").arg(t)); });
        const double duck_group = median_of(runs, [&] {
            return time_query(QStringLiteral("SELECT count(*), sum(s), sum(w) FROM (SELECT k, stddev_samp(v) AS s, var_samp(v) AS w FROM %1 GROUP BY k)").arg(t));
        });
        const double exact = median_of(runs, [&] { return time_query(QStringLiteral("SELECT vnt_exact_std(CAST(v AS HUGEINT)) FROM %1").arg(t)); });
        const double state = median_of(runs, [&] { return time_query(QStringLiteral("SELECT vnt_exact_spread_state(CAST(v AS HUGEINT)) FROM %1").arg(t)); });
        std::printf("%-10s %-22s %9.3f %9s %9.3f %9.2fx\n", kind.name, "the exact aggregate", exact, "", duck_std, exact / duck_std);
        std::printf("%-10s %-22s %9.3f %9s %9.3f %9.2fx\n", kind.name, "the z-score's sums", state, "", duck_std, state / duck_std);
        const double exact_group = median_of(runs, [&] {
            return time_query(QStringLiteral("SELECT count(*), sum(s), sum(w) FROM (SELECT k, vnt_exact_std(CAST(v AS HUGEINT)) AS s, "
                                             "vnt_exact_var(CAST(v AS HUGEINT)) AS w FROM %1 GROUP BY k)").arg(t));
        });
        std::printf("%-10s %-22s %9.3f %9s %9.3f %9.2fx\n", kind.name, "the group-by's aggregates", exact_group, "", duck_group,
                    exact_group / duck_group);
        if (qEnvironmentVariableIsSet("VNT_BENCH_SPREAD_SQL_ONLY")) continue;
        const struct {
            const char* label;
            Step step;
            double duck;
        } cases[] = {{"COL_STD", formula(QStringLiteral("COL_STD(col[v])")), duck_std},
                     {"ZSCORE", formula(QStringLiteral("ZSCORE(col[v])")), duck_std},
                     {"group-by std, var", group_by_std_var(), duck_group}};
        for (const auto& c : cases) {
            std::vector<double> view, table;
            for (int i = 0; i < runs; ++i) {
                const StepTimes s = time_step(df, c.step);
                view.push_back(s.view);
                table.push_back(s.table);
            }
            const double v = vnt_bench::median(view), w = vnt_bench::median(table);
            std::printf("%-10s %-22s %9.3f %9.3f %9.3f %9.2fx\n", kind.name, c.label, v, w, c.duck, w / c.duck);
            std::fflush(stdout);
        }
    }
    return 0;
}
