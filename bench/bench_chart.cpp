// Chart benchmark: the layer data of a chart over 1,000,000 seeded rows, against raw DuckDB in the same run.
// (a) a histogram layer's bins (10) against a hand-written DuckDB query computing the same bins;
// (b) a plot layer (sort plus decimation to 1 000 pixel columns) against the equivalent hand-written query;
// (c) the heap a drawn chart of both layers adds (mallinfo2).
// Targets: (a) within 1.5x, (b) within 2x, (c) under 20 MB. Medians of five runs. The exit status is non-zero
// when a target is missed.
#include "bench_common.h"

#include "base/icon_store.h"
#include "tabs/graph_drawer.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace vantoracore;

namespace {

constexpr qint64 kRows = 1000000;
constexpr int kPixelColumns = 1000;

qint64 heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<qint64>(m.uordblks + m.hblkhd);
}

void settle() {
    qint64 last = heap_in_use();
    for (int i = 0; i < 30; ++i) {
        QThread::msleep(100);
        const qint64 now = heap_in_use();
        if (now == last) return;
        last = now;
    }
}

double median_ms(const std::function<void()>& f, int runs = 5) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return vnt_bench::median(ms);
}

void raw_query(const QString& sql) {
    ConnLease c = engine_glbl().connect();
    const auto rows = c.query_rows(SqlQuery{sql, {}});
    if (rows.empty()) std::printf("  (empty result)\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    vnt_bench::private_home(home.path());
    icons_glbl().reset_icons();

    DataFrame df;
    {
        ConnLease c = engine_glbl().connect();
        df = engine_glbl().materialize(c, SqlQuery{vnt_bench::seeded_select(kRows), {}}, MaterializeOptions{});
    }
    const QString t = df.table_ref();
    const QString price = sql::ident(QStringLiteral("price"));

    // (a) histogram bins
    const double ours_hist = median_ms([&] { (void)df.histogram(QStringLiteral("price"), 10); });
    const double raw_hist = median_ms([&] {
        raw_query(QStringLiteral("WITH b AS (SELECT min(%1) lo, max(%1) hi FROM %2) SELECT LEAST(9, CAST(floor((%1 - lo) / "
                                 "(hi - lo) * 10) AS BIGINT)) k, count(*) FROM %2, b WHERE %1 IS NOT NULL GROUP BY k ORDER BY k")
                      .arg(price, t));
    });

    // (b) plot layer: the drawer's whole layer (count, decimation, series) against the decimation query alone
    auto plot_once = [&] {
        auto* chart = new QChart();
        QChartView view(chart);
        GraphDrawer d(df, &view, chart, true, {LayerRecord{{"type", "plot"}, {"x", "price"}, {"y", "qty"}}});
        d.pixel_columns = kPixelColumns;
        d.draw();
    };
    const double ours_plot = median_ms(plot_once);
    const double raw_plot = median_ms([&] {
        raw_query(QStringLiteral(
                      "WITH d AS (SELECT CAST(price AS DOUBLE) x, CAST(qty AS DOUBLE) y, rowid r FROM %1 WHERE price IS NOT NULL "
                      "AND qty IS NOT NULL), b AS (SELECT min(x) lo, max(x) hi FROM d), p AS (SELECT x, y, r, LEAST(%2 - 1, "
                      "CAST(floor((x - lo) / (hi - lo) * %2) AS BIGINT)) px FROM d, b) SELECT px, arg_min(y, (x, r)), min(x), "
                      "arg_max(y, (x, r)), max(x), min(y), arg_min(x, (y, r)), max(y), arg_max(x, (y, r)) FROM p GROUP BY px ORDER BY px")
                      .arg(t)
                      .arg(kPixelColumns));
    });

    // (c) heap added by a drawn chart of both layers over the million rows
    settle();
    const qint64 before = heap_in_use();
    auto* chart = new QChart();
    auto view = std::make_unique<QChartView>(chart);
    GraphDrawer d(df, view.get(), chart, true,
                  {LayerRecord{{"type", "plot"}, {"x", "price"}, {"y", "qty"}}, LayerRecord{{"type", "hist"}, {"x", "price"}}});
    d.pixel_columns = kPixelColumns;
    d.draw();
    settle();
    const double added_mb = static_cast<double>(heap_in_use() - before) / 1e6;

    bool ok = true;
    std::printf("bench_chart: %lld seeded rows, medians of 5 runs\n", static_cast<long long>(kRows));
    std::printf("%-34s %10s %10s %8s %8s\n", "measure", "ours", "duckdb", "ratio", "target");
    const auto line = [&](const char* what, double ours, double raw, double target) {
        const double ratio = ours / raw;
        std::printf("%-34s %8.1fms %8.1fms %7.2fx %7.1fx%s\n", what, ours, raw, ratio, target, ratio <= target ? "" : "  MISSED");
        ok = ok && ratio <= target;
    };
    line("histogram layer data (10 bins)", ours_hist, raw_hist, 1.5);
    line("plot layer (1 000 pixel columns)", ours_plot, raw_plot, 2.0);
    std::printf("%-34s %8.1fMB %19s %7.1fMB%s\n", "heap added by the chart", added_mb, "", 20.0, added_mb < 20.0 ? "" : "  MISSED");
    ok = ok && added_mb < 20.0;
    return ok ? 0 : 1;
}
