// bench_spread: the exact deviations of an integer column beside DuckDB's own stddev_samp on the same table.
// Pairs, like with like:
//   the bare sums: the exact deviation's query (its range scan, then the sums and the rounding) beside
//     `SELECT stddev_samp(v)`; the 128-bit aggregate alone beside the same;
//   COL_STD and ZSCORE as formula steps, until the frame's first rows can be shown ("view") and until its table
//     is written ("table"), beside DuckDB writing the same table with stddev_samp (`CREATE TABLE AS SELECT *, ...`);
//   a group-by with std and var by about 1M keys until its last row is read, beside DuckDB writing the same
//     groups with stddev_samp and var_samp in key order; a group-by with skew beside the same with skewness;
//   ordinary steps beside DuckDB writing the same table: a plain formula (`col[v] * 0.5`, the new column's own
//     cost through the table written behind it), a filter (also written behind) and a sort (the plain road).
// Two kinds of values: ordinary (0 to 999 999) and close large ones (epoch nanoseconds 997 apart).
// VNT_BENCH_SPREAD_ONLY: one step's label; VNT_BENCH_SPREAD_ROWS: rows (20 000 000); VNT_BENCH_SPREAD_RUNS: runs of each, the median shown (3).
#include "bench_common.h"

#include "vantoracore/dataframe.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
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

Step filter_even_keys() { return Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[k] % 2 == 0")}}); }

Step sort_descending() {
    return Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("v")}}, {StepParam::ASCENDING_LIST, QVariantList{false}}});
}

Step group_by_std_var() {
    VariantOrderedMap aggs;
    aggs.insert(QStringLiteral("v"), QVariant(QStringList{QStringLiteral("std"), QStringLiteral("var")}));
    return Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QVariant(QStringList{QStringLiteral("k")})},
                                     {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(aggs)}});
}

Step group_by_skew() {
    VariantOrderedMap aggs;
    aggs.insert(QStringLiteral("v"), QVariant(QStringList{QStringLiteral("skew")}));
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
    std::printf("bench_spread: %lld rows, median of %d runs, seconds; load %s\n", static_cast<long long>(rows), runs,
                qPrintable(vnt_bench::load_average()));
    std::printf("%-10s %-26s %9s %9s %9s %10s\n", "values", "step", "view", "table", "duckdb", "table/duck");
    struct Kind {
        const char* name;
        const char* value;
        const char* shifted;  // the values as the road takes them
    };
    const Kind kinds[] = {{"ordinary", "CAST(hash(range) % 1000000 AS BIGINT)", "CAST(v AS BIGINT)"},
                          {"close", "1735000000000000000 + CAST(hash(range) % 1000000 AS BIGINT) * 997",
                           "CAST(v - 1735000000000000000 AS BIGINT)"}};
    const auto line = [](const char* kind, const char* what, double view, double table, double duck) {
        const double mine = table > 0 ? table : view;
        std::printf("%-10s %-26s %9.3f %9s %9.3f %9.2fx\n", kind, what, view,
                    table > 0 ? qPrintable(QString::number(table, 'f', 3)) : "", duck, mine / duck);
        std::fflush(stdout);
    };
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
        // DuckDB writing what the step writes; the table dropped after each run.
        const auto time_write = [&](const QString& select) {
            ConnLease c = engine_glbl().connect();
            QElapsedTimer w;
            w.start();
            c.execute(SqlQuery{QStringLiteral("CREATE TEMP TABLE vnt_bench_spread_out AS ") + select, {}});
            const double s = vnt_bench::seconds_since(w);
            c.execute(SqlQuery{QStringLiteral("DROP TABLE vnt_bench_spread_out"), {}});
            return s;
        };
        const double duck_std = median_of(runs, [&] { return time_query(QStringLiteral("SELECT stddev_samp(v) FROM %1").arg(t)); });
        // The road's query as the steps run it: the range scan, then DuckDB's own sums rounded once (an older
        // build without the rounding scalar shows n/a).
        const double sums = median_of(runs, [&] {
            try {
                return time_query(QStringLiteral("SELECT min(v), max(v) FROM %1").arg(t)) +
                       time_query(QStringLiteral("SELECT vnt_exact_spread_of(true, count(x), sum(x), 0, 0, sum(x * x)) FROM "
                                                 "(SELECT %1 AS x FROM %2)").arg(QLatin1String(kind.shifted), t));
            } catch (const CoreError&) {
                return std::nan("");
            }
        });
        const double exact = median_of(runs, [&] { return time_query(QStringLiteral("SELECT vnt_exact_std(CAST(v AS HUGEINT)) FROM %1").arg(t)); });
        line(kind.name, "exact std's sums", sums, 0, duck_std);
        line(kind.name, "128-bit aggregate", exact, 0, duck_std);
        if (qEnvironmentVariableIsSet("VNT_BENCH_SPREAD_SQL_ONLY")) continue;
        const double duck_col_std =
            median_of(runs, [&] { return time_write(QStringLiteral("SELECT *, (SELECT stddev_samp(v) FROM %1) AS r FROM %1").arg(t)); });
        const double duck_z = median_of(runs, [&] {
            return time_write(QStringLiteral("SELECT *, (v - (SELECT avg(v) FROM %1)) / (SELECT stddev_samp(v) FROM %1) AS r FROM %1").arg(t));
        });
        // The z-scores alone: DuckDB writing the step's table with the scalar and the sums as constants.
        if (qEnvironmentVariableIsSet("VNT_BENCH_SPREAD_SCALAR")) {
            try {
                const QString shift = QLatin1String(kind.shifted).contains(QLatin1Char('-')) ? QStringLiteral("1735000000000000000") : QStringLiteral("0");
                const auto st = conn.query_rows(SqlQuery{QStringLiteral("SELECT vnt_exact_spread_state_of(count(x), sum(x), sum(x * x)) FROM "
                                                                        "(SELECT %1 AS x FROM %2)").arg(QLatin1String(kind.shifted), t), {}});
                const double scalar = median_of(runs, [&] {
                    return time_write(QStringLiteral("SELECT *, vnt_exact_zscore(CAST(v AS HUGEINT), CAST(%1 AS HUGEINT), '%2') AS r FROM %3")
                                          .arg(shift, st.at(0).at(0).as_text(), t));
                });
                line(kind.name, "z-scores' table in DuckDB", scalar, 0, duck_z);
            } catch (const CoreError&) {
            }
        }
        const double duck_plain = median_of(runs, [&] { return time_write(QStringLiteral("SELECT *, v * 0.5 AS r FROM %1").arg(t)); });
        const double duck_filter = median_of(runs, [&] { return time_write(QStringLiteral("SELECT * FROM %1 WHERE k % 2 = 0").arg(t)); });
        const double duck_sort = median_of(runs, [&] { return time_write(QStringLiteral("SELECT * FROM %1 ORDER BY v DESC").arg(t)); });
        const double duck_group = median_of(runs, [&] {
            return time_write(QStringLiteral("SELECT k, stddev_samp(v) AS s, var_samp(v) AS w FROM %1 WHERE k IS NOT NULL GROUP BY k ORDER BY k").arg(t));
        });
        const double duck_skew = median_of(runs, [&] {
            return time_write(QStringLiteral("SELECT k, skewness(v) AS s FROM %1 WHERE k IS NOT NULL GROUP BY k ORDER BY k").arg(t));
        });
        const struct {
            const char* label;
            Step step;
            double duck;
        } cases[] = {{"COL_STD", formula(QStringLiteral("COL_STD(col[v])")), duck_col_std},
                     {"ZSCORE", formula(QStringLiteral("ZSCORE(col[v])")), duck_z},
                     {"group-by std, var", group_by_std_var(), duck_group},
                     {"group-by skew", group_by_skew(), duck_skew},
                     // the step's own cost: a formula without column-wide values beside DuckDB writing the same
                     {"plain formula v * 0.5", formula(QStringLiteral("col[v] * 0.5")), duck_plain},
                     {"filter k % 2 == 0", filter_even_keys(), duck_filter},
                     {"sort by v descending", sort_descending(), duck_sort}};
        const QString only = qEnvironmentVariable("VNT_BENCH_SPREAD_ONLY");  // one step's label, to profile it
        for (const auto& c : cases) {
            if (!only.isEmpty() && only != QLatin1String(c.label)) continue;
            std::vector<double> view, table;
            for (int i = 0; i < runs; ++i) {
                const StepTimes s = time_step(df, c.step);
                view.push_back(s.view);
                table.push_back(s.table);
            }
            line(kind.name, c.label, vnt_bench::median(view), vnt_bench::median(table), c.duck);
        }
    }
    return 0;
}
