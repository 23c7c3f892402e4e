// Worker benchmark: the same step list on the full file, (a) by a local worker's session process and (b) by a
// WorksheetManager in this process, side by side in one run. 5 000 000 seeded rows with the step benchmark's
// columns are written once as Parquet into the home of a local agent this benchmark starts and stops.
//   (a) a new session per run (its start timed apart); timed from LoadWS with all rows, through GetDF of the
//       default sample and one RunSteps with the list, until the state answers free (polled every 5 ms).
//   (b) a new WorksheetManager: load with All, then run_step_list. Same engine settings as the session (both
//       processes open engine_glbl() from the same core settings: threads and memory cap are printed).
// Both alternate after a warm-up; medians of 11 runs. Target: (a) <= 1.3 x (b). Also printed: each step alone
// on the loaded frame, the sessions' peak RSS, and heart-beat and one-step round trips on 1 000 rows (median,
// 95th percentile). The exit status is non-zero when the target is missed or a run fails.
#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"
#include "vantoracore/sampling.h"
#include "vantoracore/sql.h"
#include "vantoracore/worksheet.h"

#include "bench_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#ifndef VNT_WORKER_EXE
#error "the benchmark gets the vantora-worker path from CMake (VNT_WORKER_EXE)"
#endif

using namespace vantoracore;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 11;
constexpr int kStepRuns = 5;
constexpr int kRoundTrips = 200;
constexpr qint64 kRows = 5000000;
constexpr qint64 kSmallRows = 1000;
constexpr double kMaxWorkerOverInProcess = 1.3;

using vnt_bench::median;

double percentile95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
}

using vnt_bench::all_rows;
using vnt_bench::fail;
using vnt_bench::seconds_since;

std::shared_ptr<WorksheetManager> load_here(const QString& path) {
    auto m = std::make_shared<WorksheetManager>(CloudNodePtr{}, all_rows());
    const OPResult r = m->load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
    if (!r.success) fail(QStringLiteral("The in-process load failed"), r);
    return m;
}

void run_here(WorksheetManager& m, const std::vector<Step>& steps) {
    for (const OPResult& r : m.run_step_list(RunArgs{steps, true, false}))
        if (!r.success) fail(QStringLiteral("A step failed in-process"), r);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    vnt_bench::start_bench_core(home.path());

    const vnt_bench::LocalAgent agent{vnt_bench::launch_bench_worker()};
    const CloudNodePtr node = agent.node;
    const vnt_bench::BenchFile big = vnt_bench::write_bench_file(agent, QStringLiteral("rows.parquet"), kRows);
    const vnt_bench::BenchFile small = vnt_bench::write_bench_file(agent, QStringLiteral("small.parquet"), kSmallRows);
    const QString &big_local = big.local, &big_node = big.node, &small_node = small.node;

    const std::vector<std::pair<QString, Step>> named = vnt_bench::bench_steps();
    std::vector<Step> steps;
    for (const auto& [name, step] : named) steps.push_back(step);

    std::printf("rows %lld, engine threads %d, memory cap %.1f GiB (the session opens its engine from the same settings)\n",
                static_cast<long long>(kRows), DuckEngine::configured_threads(),
                static_cast<double>(engine_glbl().memory_limit_bytes()) / (1 << 30));

    // ---- the whole list: (a) worker against (b) in-process ----
    std::vector<double> ta, tb, starts, a_load, a_sample, a_steps, b_load, b_steps;
    qint64 peak = 0, sample_rows = 0, rows_a = -1, rows_b = -1;
    const auto run_a = [&] {
        vnt_bench::Session s(node);
        starts.push_back(s.start_seconds);
        QElapsedTimer t;
        t.start();
        s.load(big_node);
        a_load.push_back(seconds_since(t));
        sample_rows = s.sample();
        a_sample.push_back(seconds_since(t) - a_load.back());
        s.run(steps, 5);
        const double secs = seconds_since(t);
        a_steps.push_back(secs - a_load.back() - a_sample.back());
        peak = std::max(peak, s.peak_rss());
        rows_a = s.total_rows();
        return secs;
    };
    const auto run_b = [&] {
        QElapsedTimer t;
        t.start();
        auto m = load_here(big_local);
        b_load.push_back(seconds_since(t));
        run_here(*m, steps);
        const double secs = seconds_since(t);
        b_steps.push_back(secs - b_load.back());
        rows_b = m->ws()->df().row_count();
        m->delete_();
        return secs;
    };
    run_a();  // warm-up
    run_b();
    for (auto* v : {&starts, &a_load, &a_sample, &a_steps, &b_load, &b_steps}) v->clear();
    for (int i = 0; i < kRuns; ++i) {
        ta.push_back(run_a());
        tb.push_back(run_b());
    }
    const double a = median(ta), b = median(tb), ratio = a / b;
    const bool same_rows = rows_a == rows_b && rows_a > 0;
    const bool ok = ratio <= kMaxWorkerOverInProcess && same_rows;

    std::printf("\n%-22s %10s %10s %8s  %s\n", "whole list", "worker s", "in-proc s", "ratio", "verdict");
    std::printf("%-22s %10.4f %10.4f %8.2f  %s\n", "load+sample+steps", a, b, ratio,
                ratio <= kMaxWorkerOverInProcess ? "<=1.3x in-process ok" : "MISSED <=1.3x in-process");
    std::printf("%-22s %10.4f %10.4f %8.2f\n", "  load (All)", median(a_load), median(b_load), median(a_load) / median(b_load));
    std::printf("%-22s %10.4f %10s\n", "  GetDF default sample", median(a_sample), "-");
    std::printf("%-22s %10.4f %10.4f %8.2f  (worker: RunSteps until free)\n", "  step list", median(a_steps), median(b_steps),
                median(a_steps) / median(b_steps));
    if (!same_rows) std::printf("ROW COUNT DIFFERS (%lld on the worker, %lld in-process)\n", static_cast<long long>(rows_a), static_cast<long long>(rows_b));
    std::printf("session start (to its first answer): median %.4f s, not in the worker's time; default sample %lld rows; result %lld rows\n",
                median(starts), static_cast<long long>(sample_rows), static_cast<long long>(rows_a));
    std::printf("session peak RSS: %.1f MiB (largest of the runs)\n", static_cast<double>(peak) / (1 << 20));

    // ---- each step alone, on the loaded file ----
    std::printf("\n%-22s %10s %10s %8s\n", "step alone", "worker s", "in-proc s", "ratio");
    {
        vnt_bench::Session s(node);
        s.load(big_node);
        auto m = load_here(big_local);
        for (const auto& [name, step] : named) {
            std::vector<double> sa, sb;
            s.run({step}, 5);  // warm-up
            run_here(*m, {step});
            for (int i = 0; i < kStepRuns; ++i) {
                QElapsedTimer t;
                t.start();
                s.run({step}, 5);
                sa.push_back(seconds_since(t));
                t.restart();
                run_here(*m, {step});
                sb.push_back(seconds_since(t));
            }
            std::printf("%-22s %10.4f %10.4f %8.2f\n", qPrintable(name), median(sa), median(sb), median(sa) / median(sb));
        }
        m->delete_();
    }

    // ---- round trips on 1 000 rows ----
    {
        vnt_bench::Session s(node);
        s.load(small_node);
        std::vector<double> beats, one_step;
        for (int i = 0; i < kRoundTrips; ++i) {
            QElapsedTimer t;
            t.start();
            s.send(HeartBeatRequest(), 30s);
            beats.push_back(seconds_since(t) * 1000);
        }
        for (int i = 0; i < kRoundTrips / 4; ++i) {
            QElapsedTimer t;
            t.start();
            s.run({named[2].second}, 1);
            one_step.push_back(seconds_since(t) * 1000);
        }
        std::printf("\n%-22s %10s %10s\n", "round trip (1 000 rows)", "median ms", "p95 ms");
        std::printf("%-22s %10.2f %10.2f\n", "heart beat", median(beats), percentile95(beats));
        std::printf("%-22s %10.2f %10.2f  (RunSteps answered, state polled every 1 ms until free)\n", "one step",
                    median(one_step), percentile95(one_step));
    }

    std::printf("\n%s\n", ok ? "all targets met" : "a target was missed");
    return ok ? 0 : 1;
}
