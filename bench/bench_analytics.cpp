// Analytics benchmark: Quick Stats and Quick Pivot jobs on a 1 000 000-row worksheet against pandas'
// describe() and pivot_table on the same data in a /usr/bin/python3 child. Loading is excluded on both sides;
// each job is timed from its start to its finished frame, five times, alternating with pandas' run of the
// same work so both sides meet the same machine load; medians compared. Exit status is non-zero when a job
// is slower than pandas.
#include "bench_common.h"

#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/worksheet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <vector>

using namespace vantoracore;

namespace {

// Times two kinds of analysis job on one loaded worksheet against a long-lived pandas child that
// holds the same CSV in memory. main writes the CSV, loads it into a shared worksheet manager,
// then starts the child, which must answer "ready" before a task is sent. A helper pairs each run
// of a job with one request to the child over its stdin and stdout, and a failure on either side
// voids the whole pair. The child is stopped before its error output is reported, and the medians
// then decide the exit status.
constexpr int kRuns = 5;
constexpr qint64 kRows = 1000000;

// Reads one task name a line and answers with its time in seconds; "version" answers pandas' version.
const char* kPandas = R"PY(
import sys, time
import pandas as pd
df = pd.read_csv(sys.argv[1])
tasks = {
  'describe': lambda: df.describe(),
  'pivot_mean': lambda: pd.pivot_table(df, values='amount', index=['region', 'year'], columns='store', aggfunc='mean').reset_index(),
  'pivot_sum': lambda: pd.pivot_table(df, values='amount', index=['region', 'year'], columns='store', aggfunc='sum').reset_index(),
}
print('ready', flush=True)
for line in sys.stdin:
    name = line.strip()
    if name == 'version':
        print(pd.__version__, flush=True)
        continue
    t = time.perf_counter()
    tasks[name]()
    print(time.perf_counter() - t, flush=True)
)PY";

// The pandas child: one answer line per request.
class Pandas {
public:
    // The 60 s limit covers only the process start. The wait for "ready" spans the pandas import
    // and the CSV parse, which keeps both out of the timings.
    bool start(const QString& csv) {
        m_py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPandas), csv});
        return m_py.waitForStarted(60000) && read_line() == QLatin1String("ready");
    }
    // Requests and answers match by order alone, so each answer must be read before the next
    // request. A name missing from the script's tasks raises KeyError and ends the child, which
    // shows here as an empty answer.
    QString ask(const char* task) {
        m_py.write(QByteArray(task) + '\n');
        return read_line();
    }
    // The child measures the time itself, so pipe traffic is not counted. An empty or non-numeric
    // answer becomes -1.
    double time_of(const char* task) {
        bool ok = false;
        const double t = ask(task).toDouble(&ok);
        return ok ? t : -1;
    }
    void stop() {
        // End of input ends the script's loop over stdin, so an idle child exits by itself; kill()
        // is for one that is still busy after 60 s.
        m_py.closeWriteChannel();
        if (!m_py.waitForFinished(60000)) {
            m_py.kill();
            m_py.waitForFinished(10000);
        }
    }
    QByteArray errors() { return m_py.readAllStandardError(); }

private:
    QString read_line() {
        // waitForReadyRead() can return with only part of a line, hence the loop. The limit is 30
        // minutes per wait, and an empty result means a timeout or an ended child.
        while (!m_py.canReadLine())
            if (!m_py.waitForReadyRead(1800000)) return {};
        return QString::fromUtf8(m_py.readLine()).trimmed();
    }
    QProcess m_py;
};

// A negative time marks a failed comparison; alternate() fills both fields or neither.
struct Pair {
    double ours = -1, theirs = -1;
};

// `once` and pandas' `task` in turn, kRuns times each: the medians of both.
Pair alternate(const std::function<bool()>& once, Pandas& py, const char* task) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        // The job object is local to `once`, so its construction, result check and destruction
        // fall inside the measured time.
        if (!once()) return {};
        ours.push_back(t.nsecsElapsed() / 1e9);
        const double p = py.time_of(task);
        if (p < 0) return {};
        theirs.push_back(p);
    }
    // With five runs this is the third smallest time of each side, so one slow outlier does not
    // move it.
    return {vnt_bench::median(ours), vnt_bench::median(theirs)};
}

bool run_job(VNThread& job) {
    job.start();
    // op_result is read only after the thread has finished.
    job.wait();
    return job.op_result.success;
}

QString load_average() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    // Keeps the first three fields: "0.52 0.58 0.59 1/467 1234" gives "0.52 0.58 0.59".
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

}  // namespace

// Exits with 0 when every target is met, 1 when one is missed and 2 when setup or a run fails.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    // Must come before the first use of the engine, because it resets the core under the new home.
    vnt_bench::private_home(dir.path());

    // The seeded data: region 8 values, year 5, store 50, amount and qty numeric, a text column.
    const QString csv = dir.filePath(QStringLiteral("sales.csv"));
    {
        ConnLease conn = engine_glbl().connect();
        // Every value follows from i, so each run gets the same file: i = 8 gives region_0, 2022,
        // store_8, 653.113, 54, "note 8". The pivot is sparse: region, year and store repeat
        // together every 200 rows, filling 200 of its 40 x 50 cells.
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
    // The row count check catches a load that succeeds but holds only part of the rows.
    if (!loaded.success || wsm->ws()->df().row_count() != kRows) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(loaded.msg.value_or(QString())));
        return 2;
    }

    Pandas py;
    if (!py.start(csv)) {
        py.stop();
        std::fprintf(stderr, "pandas failed: %s\n", py.errors().constData());
        return 2;
    }
    const QString load_before = load_average();
    const Pair stats = alternate(
        [&] {
            QuickStatThread job(nullptr, {.wsm = wsm});
            // Eight rows match describe()'s count, mean, std, min, three quartiles and max.
            return run_job(job) && job.quick_stat_df && job.quick_stat_df->row_count() == 8;
        },
        py, "describe");
    // `method` and `task` must name the same aggregation; nothing here checks that they agree.
    const auto pivot = [&](const QString& method, const char* task) {
        return alternate(
            [&] {
                QuickPivotThread job(nullptr, {.wsm = wsm,
                                               .value_column = QStringLiteral("amount"),
                                               .arr_index_col_name = QStringList{QStringLiteral("region"), QStringLiteral("year")},
                                               .column_name = std::optional<QString>(QStringLiteral("store")),
                                               .summary_method = method});
                // 8 regions x 5 years give 40 rows; 8 and 5 share no factor, so every pair occurs.
                return run_job(job) && job.quick_pivot_df && job.quick_pivot_df->row_count() == 40;
            },
            py, task);
    };
    const Pair pivot_mean = pivot(QStringLiteral("Average"), "pivot_mean");
    const Pair pivot_sum = pivot(QStringLiteral("Sum"), "pivot_sum");
    // Has to be asked before stop() closes the child's input.
    const QString version = py.ask("version");
    py.stop();
    // Checking `ours` is enough, since a failed pandas run also leaves it at -1.
    if (stats.ours < 0 || pivot_mean.ours < 0 || pivot_sum.ours < 0) {
        std::fprintf(stderr, "a job or a pandas run failed: %s\n", py.errors().constData());
        return 2;
    }

    struct Row {
        const char* name;
        double ours, theirs;
    };
    const Row rows[] = {{"Quick Stats vs describe()", stats.ours, stats.theirs},
                        {"Quick Pivot Average", pivot_mean.ours, pivot_mean.theirs},
                        {"Quick Pivot Sum", pivot_sum.ours, pivot_sum.theirs}};
    std::printf("Analytics on %lld rows (pandas %s), medians of %d alternating runs, load average %s -> %s:\n",
                static_cast<long long>(kRows), qPrintable(version), kRuns, qPrintable(load_before), qPrintable(load_average()));
    bool ok = true;
    for (const Row& r : rows) {
        // A tie counts as met. Unrounded medians are compared, so 0.1234 against 0.1231 prints as
        // 0.123 on both sides yet is MISSED.
        const bool met = r.ours <= r.theirs;
        ok = ok && met;
        std::printf("  %-28s %8.3f s   pandas %8.3f s   %s\n", r.name, r.ours, r.theirs, met ? "ok" : "MISSED");
    }
    std::printf("%s\n", ok ? "analytics: targets met" : "analytics: target missed");
    return ok ? 0 : 1;
}
