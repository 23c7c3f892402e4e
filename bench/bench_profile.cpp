// Profile report benchmark: 1 000 000 seeded rows in 6 columns (integer, float, text, boolean, timestamp,
// integer; a few per cent of each missing) in the home of a local agent this benchmark starts and stops.
//   (a) a session holding the rows: CreateProfileRequest, from sending it until the written report is answered;
//   (b) DuckDB's SUMMARIZE of the same rows, in a table of this process's engine;
//   (c) /usr/bin/python3 with pandas: describe(include="all") plus value_counts() of each text column of the same
//       rows (read from the CSV before the clock starts).
// Alternating, medians of 3. Targets: (a) <= 3 x (b), and (a) < (c). The exit status is non-zero when a target is
// missed or a run fails.
#include "vantoracore/api_def.h"
#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"
#include "vantoracore/sampling.h"
#include "vantoracore/sql.h"

#include "bench_common.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <cstdlib>
#include <vector>

#ifndef VNT_WORKER_EXE
#error "the benchmark gets the vantora-worker path from CMake (VNT_WORKER_EXE)"
#endif

using namespace vantoracore;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 3;
constexpr qint64 kRows = 1000000;
constexpr double kMaxOverSummarize = 3.0;

using vnt_bench::fail;
using vnt_bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    vnt_bench::private_home(tmp.path());
    LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));

    const vnt_bench::LocalAgent agent{vnt_bench::launch_bench_worker()};
    const CloudNodePtr node = agent.node;
    const QString node_home = agent.home();
    QDir().mkpath(node_home + QStringLiteral("/bench"));
    const QString csv = node_home + QStringLiteral("/bench/rows.csv");
    {
        ConnLease c = engine_glbl().connect();
        c.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT CSV, HEADER)").arg(vnt_bench::seeded_select(kRows), sql::literal(csv)), {}});
        // The same rows as a table of this engine, typed as the worker reads them.
        c.execute({QStringLiteral("CREATE TABLE bench_rows AS SELECT * FROM read_csv_auto(%1)").arg(sql::literal(csv)), {}});
    }

    const WorkerResult w = api_manager_glbl().create_worker(node);
    if (!w.webs_client || !w.worker_id) fail(QStringLiteral("The session did not start"), w.op_result);
    const auto send = [&](const Request& r) {
        Response a = w.webs_client->send(r, std::chrono::minutes(30));
        if (!a.op_result.success) fail(QStringLiteral("%1 failed").arg(r.type()), a.op_result);
        return a;
    };
    LoadWSRequest load;
    load.conn_conf = std::make_shared<NodeFileConnConf>(CoreDef::NODE_HOME_PATH + QStringLiteral("/bench/rows.csv"));
    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    load.sampling_settings = all.to_dict();
    send(load);

    // pandas: the read is outside the clock; the script prints the seconds of describe and value_counts.
    const QString script = QStringLiteral(
        "import sys, time, pandas as pd\n"
        "df = pd.read_csv(sys.argv[1], parse_dates=['ts'])\n"
        "t = time.perf_counter()\n"
        "d = df.describe(include='all')\n"
        "for c in df.columns:\n"
        "    if df[c].dtype == object:\n"
        "        df[c].value_counts()\n"
        "print(time.perf_counter() - t)\n");

    std::vector<double> report_s, summarize_s, pandas_s;
    qint64 report_bytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        {
            CreateProfileRequest r;
            r.profile_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            r.profile_title = QStringLiteral("bench");
            QElapsedTimer t;
            t.start();
            send(r);
            report_s.push_back(seconds_since(t));
            report_bytes = QFileInfo(node_home + QStringLiteral("/.vantora/profiles/") + r.profile_uuid + QStringLiteral(".html")).size();
            if (report_bytes <= 0) fail(QStringLiteral("No report was written"));
        }
        {
            ConnLease c = engine_glbl().connect();
            QElapsedTimer t;
            t.start();
            const auto rows = c.query_rows({QStringLiteral("SUMMARIZE bench_rows"), {}});
            summarize_s.push_back(seconds_since(t));
            if (rows.size() != 6) fail(QStringLiteral("SUMMARIZE answered %1 rows").arg(rows.size()));
        }
        {
            QProcess py;
            py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, csv});
            if (!py.waitForFinished(30 * 60 * 1000) || py.exitCode() != 0)
                fail(QStringLiteral("The pandas script failed: ") + QString::fromUtf8(py.readAllStandardError()));
            bool ok = false;
            const double s = QString::fromUtf8(py.readAllStandardOutput()).trimmed().toDouble(&ok);
            if (!ok) fail(QStringLiteral("The pandas script printed no time"));
            pandas_s.push_back(s);
        }
    }
    api_manager_glbl().kill_worker(node, w.worker_id);

    const double report = vnt_bench::median(report_s), summarize = vnt_bench::median(summarize_s),
                 pandas = vnt_bench::median(pandas_s);
    const bool within_summarize = report <= kMaxOverSummarize * summarize;
    const bool beats_pandas = report < pandas;
    std::printf("profile report, %lld rows x 6 columns, medians of %d\n", static_cast<long long>(kRows), kRuns);
    std::printf("  %-44s %8.3f s  (%lld bytes)\n", "worker report (CreateProfileRequest)", report, static_cast<long long>(report_bytes));
    std::printf("  %-44s %8.3f s  report/summarize %.2f (target <= %.1f)\n", "DuckDB SUMMARIZE", summarize, report / summarize,
                kMaxOverSummarize);
    std::printf("  %-44s %8.3f s  report/pandas %.2f (target < 1)\n", "pandas describe(include='all') + value_counts", pandas,
                report / pandas);
    std::printf("  %s\n", within_summarize && beats_pandas ? "PASS" : "MISS");
    return within_summarize && beats_pandas ? 0 : 1;
}
