// Grid benchmark: a worksheet frame of 3,000,000 and 300,000 rows shown as the worksheet tab shows it.
//  - the view: the tab's grid (GridView over VNTTM; both frames are within the 2^22 rows the model shows
//    whole, the paged one below goes through its window of 2^20 rows, VNT_BENCH_WINDOW_ROWS sets both at
//    once), scrolled to 400 positions spread
//    over the whole frame, each followed by a synchronous repaint; per repaint the mean, 99th percentile and
//    worst time, and the part spent in the model's data and header calls. Targets at both sizes: worst
//    repaint under 16 ms, 99th percentile under 10 ms (the verdict). Beside it, printed to compare, a plain
//    table view over the whole frame (the grid before it windowed its rows) in the same run.
//  - the model alone: every viewport (45 rows x all columns) asked as a table view asks for it; mean, 99th
//    percentile and worst time (printed), and the heap the model keeps once the blocks it asked for arrived
//    (mallinfo2, by deleting the model: the frame's block cache, bounded at 64 blocks of 2048 rows, is the
//    frame's and stays out of the figure). Target: the model keeps the same heap for both sizes (to within
//    4 KiB of the allocator's rounding).
//  - a paged frame (past the engine's disk switch, read through its block cache) of 20,000,000 rows, scrolled
//    to 400 positions as above: each position's repaint while its blocks are missing (cells empty), then the
//    repaint once they arrived; worst and 99th percentile over both, and the blocks' wait (printed; the same
//    repaint targets).
//  - cell reads through the block cache as the grid makes them, on one thread and on four at once (printed).
// The engine runs with a 2 GiB memory limit, so only the paged frame passes the disk switch (a quarter).
// The exit status is non-zero when a target is missed.
#include "bench_grid_view.h"

#include "base/icon_store.h"
#include "grid/grid_model.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace vantoracore;
using namespace vnt_bench;

namespace {

constexpr int kViewportRows = 45;
constexpr double kTargetWorstMs = 16.0;
constexpr double kTargetP99Ms = 10.0;
constexpr qint64 kPagedRows = 20000000;
constexpr qint64 kEngineMemoryMib = 2048;

// mallinfo2 counts chunks parked in the per-thread cache as in use, so small allocations served from it
// would not show: the benchmark runs with that cache off.
constexpr const char* kNoThreadCache = "glibc.malloc.tcache_count=0";

// DuckDB's threads may still release memory of earlier statements: wait until the figure holds still.
void settle() {
    qint64 last = heap_in_use();
    for (int i = 0; i < 50; ++i) {
        QThread::msleep(100);
        const qint64 now = heap_in_use();
        if (now == last) return;
        last = now;
    }
}

// Ten columns of the usual kinds, stored in the order of the worksheet's sort step.
DataFrame make_frame(qint64 rows) {
    const QString sql = QStringLiteral(
        "SELECT i AS id, "
        "CASE WHEN i % 13 = 0 THEN 'NaN'::DOUBLE WHEN i % 17 = 0 THEN NULL ELSE i * 0.731 END AS amount, "
        "(i % 1000)::FLOAT / 8 AS ratio, "
        "'customer_' || (i % 100000) AS customer, "
        "i % 3 = 0 AS active, "
        "TIMESTAMP '2020-01-01' + to_seconds(i) AS created, "
        "(i % 97)::INTEGER AS bucket, "
        "(i % 200)::UTINYINT AS code, "
        "(hash(i) % 1000000)::DOUBLE / 7 AS score, "
        "CASE i % 4 WHEN 0 THEN 'north' WHEN 1 THEN 'south' WHEN 2 THEN 'east' ELSE 'west' END AS region "
        "FROM range(%1) t(i)")
                            .arg(rows);
    ConnLease c = engine_glbl().connect();
    return engine_glbl().materialize(c, SqlQuery{sql, {}}, QStringLiteral("score DESC, id"));
}

// Column 6 hidden, columns 1 and 2 swapped, sorted by score (descending) then id.
std::shared_ptr<Worksheet> make_worksheet(const DataFrame& df) {
    auto ws = std::make_shared<Worksheet>();
    ws->set_df(df);
    std::vector<ColViewStat> list;
    for (int i = 0; i < df.column_count(); ++i) {
        ColViewStat s;
        s.col_name = df.columns().at(i);
        s.view_index = i == 1 ? 2 : i == 2 ? 1 : i;
        s.is_hidden = i == 6;
        list.push_back(s);
    }
    ws->set_col_view_stat_list(std::move(list));
    ws->set_step_list({Step(StepType::LOAD),
                       Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"score", "id"}},
                                             {StepParam::ASCENDING_LIST, QVariantList{false, true}}})});
    return ws;
}

struct Result : ViewRun {
    ViewRun plain;  // a plain table view over the whole frame, to compare
    qint64 rows = 0;
    size_t viewports = 0;
    Timing model;
    qint64 model_after_build = 0, model_after_scroll = 0;
    qint64 block_cache = 0;  // the frame's block cache after the scroll (bounded; not the model's)
    qint64 frame_heap = 0;
    qint64 checksum = 0;
};

Result run(qint64 rows, bool with_view = true) {
    Result res;
    res.rows = rows;
    const qint64 before_frame = heap_in_use();
    const DataFrame df = make_frame(rows);
    const std::shared_ptr<Worksheet> ws = make_worksheet(df);
    res.frame_heap = heap_in_use() - before_frame;
    const int cols = df.column_count();
    const int n = static_cast<int>(df.row_count());

    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(n / kViewportRows + 1));
    qint64 checksum = 0;

    settle();
    const qint64 before = heap_in_use();
    auto model = std::make_unique<TimedModel>(ws);
    res.model_after_build = heap_in_use() - before;

    QElapsedTimer t;
    for (int first = 0; first < n; first += kViewportRows) {
        const int last = std::min(n, first + kViewportRows);
        t.start();
        for (int c = 0; c < cols; ++c) {
            checksum += model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().size();
            checksum += model->headerData(c, Qt::Horizontal, Qt::DecorationRole).isValid();
            checksum += model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
        }
        for (int r = first; r < last; ++r) {
            checksum += model->headerData(r, Qt::Vertical, Qt::DisplayRole).toString().size();
            for (int c = 0; c < cols; ++c) {
                const QModelIndex ix = model->index(r, c);
                checksum += model->data(ix, Qt::DisplayRole).toString().size();
                checksum += model->data(ix, Qt::TextAlignmentRole).toInt();
            }
        }
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    // The blocks the scroll asked for arrive (the model forgets each request then); what the model keeps is
    // what deleting it gives back, the frame and its block cache staying as they are.
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    settle();
    const qint64 with_model = heap_in_use();
    model.reset();
    settle();
    res.model_after_scroll = with_model - heap_in_use();
    res.block_cache = heap_in_use() - before;
    res.viewports = ms.size();
    res.model = summarise(ms);

    // The table view, counted apart (its headers keep entries per section), over a model of its own.
    if (with_view) {
        {
            TimedModel view_model(ws);
            measure_view(view_model, res);
        }
        TimedModel plain_model(ws);
        measure_view(plain_model, res.plain, true);
    }
    res.checksum = checksum;
    return res;
}

// Cell reads through the frame's block cache as the grid makes them (row_ready, then the cell), over blocks
// already cached: on one thread, and on four threads at once each over a block of its own (the grid's pool and a
// profile read beside the GUI thread). Printed as millions of reads a second; no target.
void cell_reads() {
    const DataFrame df = make_frame(300000);
    constexpr int kThreads = 4;
    constexpr int kRounds = 400;
    for (int b = 0; b < kThreads; ++b) df.fetch_rows(b * 2048);
    const int cols = df.column_count();
    const auto reads = [&](int block, bool values, qint64& sum) {
        const qint64 first = block * 2048;
        for (int k = 0; k < kRounds; ++k)
            for (qint64 r = first; r < first + kViewportRows; ++r)
                for (int c = 0; c < cols; ++c) {
                    if (!df.row_ready(r)) continue;
                    sum += values ? static_cast<qint64>(df.value(r, c).kind()) : df.is_null(r, c);
                }
        return qint64(kRounds) * kViewportRows * cols;
    };
    for (bool values : {false, true}) {
        qint64 sum = 0;
        QElapsedTimer t;
        t.start();
        const qint64 one = reads(0, values, sum);
        const double one_rate = static_cast<double>(one) / (static_cast<double>(t.nsecsElapsed()) / 1e9) / 1e6;
        std::vector<qint64> sums(kThreads, 0);
        std::vector<std::thread> threads;
        t.start();
        for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { reads(i, values, sums[static_cast<size_t>(i)]); });
        for (std::thread& th : threads) th.join();
        const double many_rate = static_cast<double>(one * kThreads) / (static_cast<double>(t.nsecsElapsed()) / 1e9) / 1e6;
        for (qint64 x : sums) sum += x;
        std::printf("cell reads (row_ready, then %s; cached blocks): 1 thread %.2f M/s, %d threads %.2f M/s (checksum %lld)\n",
                    values ? "value" : "is_null", one_rate, kThreads, many_rate, static_cast<long long>(sum));
    }
    std::fflush(stdout);
}

void print(const Result& r) {
    std::printf("rows=%lld viewports=%zu (%d rows x all columns)\n", static_cast<long long>(r.rows), r.viewports,
                kViewportRows);
    std::printf("  model  per viewport: mean %.4f ms, p99 %.4f ms, worst %.4f ms\n", r.model.mean, r.model.p99,
                r.model.worst);
    std::printf("  model  heap added:   after build %lld B, kept after full scroll %lld B\n",
                static_cast<long long>(r.model_after_build), static_cast<long long>(r.model_after_scroll));
    std::printf("  frame  heap:         %lld B; its block cache after the scroll %lld B (bounded; not the model's)\n",
                static_cast<long long>(r.frame_heap), static_cast<long long>(r.block_cache));
    std::printf("  view   heap added:   after setModel %lld B, after %d repaints %lld B\n",
                static_cast<long long>(r.view_after_set_model), kViewRepaints,
                static_cast<long long>(r.view_after_scroll));
    std::printf("  view   per repaint:  mean %.4f ms (of which the model's calls %.4f ms), p99 %.4f ms, worst %.4f ms; "
                "processor time %.4f ms\n",
                r.view.mean, r.view_model_ms, r.view.p99, r.view.worst, r.view_cpu_ms);
    const ViewRun& p = r.plain;
    std::printf("  plain table view over the whole frame, same run: heap after setModel %lld B; per repaint mean %.4f ms, "
                "p99 %.4f ms, worst %.4f ms, processor time %.4f ms; grid/plain: mean %.2fx, p99 %.2fx, worst %.2fx, "
                "processor time %.2fx\n",
                static_cast<long long>(p.view_after_set_model), p.view.mean, p.view.p99, p.view.worst, p.view_cpu_ms,
                r.view.mean / p.view.mean, r.view.p99 / p.view.p99, r.view.worst / p.view.worst, r.view_cpu_ms / p.view_cpu_ms);
    std::printf("  (checksum %lld)\n", static_cast<long long>(r.checksum));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("GLIBC_TUNABLES") != kNoThreadCache) {
        ::setenv("GLIBC_TUNABLES", kNoThreadCache, 1);
        ::execv("/proc/self/exe", argv);
        std::perror("bench_grid_model: re-exec without the malloc thread cache failed");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    // Before the engine first opens: only the paged frame passes the disk switch.
    DuckEngine::set_process_defaults(home.filePath(QStringLiteral("duckdb")), kEngineMemoryMib);
    vantoracore::testing::reset(home.path() + QStringLiteral("/.vantora"));
    icons_glbl().reset_icons();

    // One small pass first, so process-wide first-use allocations (type registrations, caches) are not
    // counted against the first size measured. Model only: a view's own caches are released at times of
    // their own and would blur the next figure.
    run(1000, false);
    // VNT_BENCH_WINDOW_ROWS=<rows>: another row window for the grid view than the application's.
    if (const qint64 window = qEnvironmentVariable("VNT_BENCH_WINDOW_ROWS").toLongLong(); window > 0) VNTTM::set_window_limit(window);
    // VNT_BENCH_VIEW_ONLY=<rows>: the tab's grid over a frame of that many rows alone, three rounds (to
    // profile a repaint without the rest of the benchmark around it).
    if (const qint64 only = qEnvironmentVariable("VNT_BENCH_VIEW_ONLY").toLongLong(); only > 0) {
        const DataFrame df = make_frame(only);
        for (int round = 0; round < 3; ++round) {
            TimedModel model(make_worksheet(df));
            ViewRun r;
            measure_view(model, r);
            std::printf("rows=%lld view per repaint: mean %.4f ms, p99 %.4f ms, worst %.4f ms; processor time %.4f ms\n",
                        static_cast<long long>(only), r.view.mean, r.view.p99, r.view.worst, r.view_cpu_ms);
        }
        return 0;
    }
    cell_reads();

    bool ok = true;
    std::vector<Result> results;
    for (qint64 rows : {qint64(3000000), qint64(300000)}) {
        results.push_back(run(rows));
        print(results.back());
        const Timing& v = results.back().view;
        const bool met = v.worst < kTargetWorstMs && v.p99 < kTargetP99Ms;
        std::printf("  view repaint: worst %.2f ms (target < %.0f ms), p99 %.2f ms (target < %.0f ms): %s\n", v.worst,
                    kTargetWorstMs, v.p99, kTargetP99Ms, met ? "met" : "MISSED");
        ok = ok && met;
    }
    {
        Result paged;
        paged.rows = kPagedRows;
        QElapsedTimer built;
        built.start();
        const DataFrame df = make_frame(kPagedRows);
        std::printf("rows=%lld paged frame: %s, built in %.1f s\n", static_cast<long long>(kPagedRows),
                    df.is_paged() ? "paged" : "NOT PAGED", static_cast<double>(built.elapsed()) / 1e3);
        TimedModel model(make_worksheet(df));
        measure_view(model, paged);
        const Timing& v = paged.view;
        std::printf("  view   per repaint:  %zu repaints (missing blocks, then arrived): mean %.4f ms (of which the model's "
                    "calls %.4f ms), p99 %.4f ms, worst %.4f ms; processor time %.4f ms\n",
                    paged.repaints, v.mean, paged.view_model_ms, v.p99, v.worst, paged.view_cpu_ms);
        std::printf("  blocks' wait after a scroll: mean %.2f ms, p99 %.2f ms, worst %.2f ms\n", paged.block_wait.mean,
                    paged.block_wait.p99, paged.block_wait.worst);
        const bool met = df.is_paged() && v.worst < kTargetWorstMs && v.p99 < kTargetP99Ms;
        std::printf("  view repaint: worst %.2f ms (target < %.0f ms), p99 %.2f ms (target < %.0f ms): %s\n", v.worst,
                    kTargetWorstMs, v.p99, kTargetP99Ms, met ? "met" : "MISSED");
        ok = ok && met;
    }
    // Equal to within the allocator's rounding: a model that kept anything per row would differ by megabytes
    // between the sizes; malloc's own bookkeeping moves the figure by a few dozen bytes between runs.
    constexpr qint64 kHeapSlack = 4096;
    const qint64 big = results[0].model_after_scroll, small = results[1].model_after_scroll;
    const bool same = std::llabs(big - small) <= kHeapSlack;
    std::printf("model heap kept after full scroll (the frame's block cache left out): %lld B at 3,000,000 rows, "
                "%lld B at 300,000 rows: %s\n",
                static_cast<long long>(big), static_cast<long long>(small), same ? "same (within 4 KiB)" : "DIFFERENT");
    if (!same) ok = false;
    std::printf("bench_grid_model: %s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
