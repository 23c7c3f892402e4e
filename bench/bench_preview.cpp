// Preview benchmark: the explorer's first look at a 1 GiB CSV file (about 20 million rows of the load benchmark's
// six seeded columns) and a 3,000,000-row Parquet file. Per file, five runs in fresh processes, medians:
//   (a) Exp2LocalFilePreviewWidgetMgr::start_preview on an offscreen pane until its announcement;
//   (b) Exp2CloudPreviewWidgetMgr::start_preview with a NodeFileConnConf against a local worker holding the file,
//       until the announcement.
// Targets: the first 1000 rows and a total shown within 300 ms (a) and 500 ms (b); the GUI thread held by
// start_preview (the click's own wait) under 16 ms, one frame, the rest read in the preview's job; under 32 MiB read by the
// reading process (rchar of /proc/<pid>/io: this process for (a), the worker's agent for (b)); peak memory growth
// under 200 MiB. Then (c) the local preview of small text tables as a click on a file shows them: heads of 100 and
// 1 000 rows of the seeded columns as CSV, TSV and tab-separated TXT (their whole table read as the load reads
// it), within the local target. One table, a verdict per line; the exit status is non-zero on a miss.
#include "bench_common.h"

#include "base/thread_registry.h"
#include "explorer/preview.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"
#include "vantoracore/sql.h"
#include "vantoracore/utils.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

using namespace vantoracore;
using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 5;
// VNT_BENCH_RUNS: more runs per case (a long run against a sanitizer's agent, say).
int runs() {
    const int given = qEnvironmentVariableIntValue("VNT_BENCH_RUNS");
    return given > 0 ? given : kRuns;
}
constexpr qint64 kCsvBytes = 1LL << 30;
constexpr qint64 kCsvRows = 20000000;  // about 1 GiB with these columns; the file is cut at kCsvBytes' line
constexpr qint64 kParquetRows = 3000000;
constexpr double kLocalTargetMs = 300;
constexpr double kWorkerTargetMs = 500;
constexpr double kHeldTargetMs = 16;
constexpr double kReadTargetMiB = 32;
constexpr double kGrowthTargetMiB = 200;

// One figure of /proc/<pid>/<file> ("rchar:" of io, "VmHWM:" of status); -1 when unreadable.
qint64 proc_figure(qint64 pid, const char* file, const QByteArray& name) {
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file))
                    : QStringLiteral("/proc/self/%1").arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
qint64 rchar(qint64 pid = 0) { return proc_figure(pid, "io", "rchar:"); }
qint64 peak_kb(qint64 pid = 0) { return proc_figure(pid, "status", "VmHWM:"); }

using vnt_bench::seeded_select;

struct Measure {
    double ms = 0;
    double held_ms = 0;  // until start_preview returned
    qint64 read_bytes = 0;
    qint64 growth_kb = 0;
    qint64 total_rows = -1, sample_rows = -1;
};

// In the child: runs one preview through `mgr` and waits for its announcement.
std::optional<Measure> preview_once(Exp2PreviewWidgetMgr& mgr, const ConnConfPtr& conf, qint64 reader_pid) {
    std::optional<Measure> heard;
    QElapsedTimer clock;
    QObject context;
    mgr.events->on_preview_ready_connect(&context, [&](bool has_df, std::optional<QString>, std::optional<qint64> sample,
                                                       std::optional<qint64> total, std::optional<qint64>) {
        Measure m;
        m.ms = clock.nsecsElapsed() / 1e6;
        m.sample_rows = has_df ? sample.value_or(-1) : -1;
        m.total_rows = total.value_or(-1);
        heard = m;
    });
    const qint64 read_before = rchar(reader_pid);
    const qint64 peak_before = peak_kb(reader_pid);
    clock.start();
    if (!mgr.start_preview(conf, QStringLiteral("bench"))) return std::nullopt;
    const double held_ms = clock.nsecsElapsed() / 1e6;
    while (!heard && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!heard) return std::nullopt;
    heard->held_ms = held_ms;
    heard->read_bytes = rchar(reader_pid) - read_before;
    heard->growth_kb = peak_kb(reader_pid) - peak_before;
    return heard;
}

// The jobs a preview leaves behind (a worker preview refreshes the worker's figures after its announcement) end
// before the process does, as the application's shutdown stops its jobs: a refresh still running during the exit
// handlers locked the cloud manager's cache after its static owner had gone, and glibc aborted in a later free.
void wait_for_jobs() {
    QElapsedTimer waited;
    waited.start();
    const auto running = [] {
        try {
            return !thread_manager_glbl().dynamic_threads().isEmpty();
        } catch (...) {
            return true;  // the list stayed locked: ask again
        }
    };
    while (running() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    thread_manager_glbl().kill_running_threads();
}

// `rows`: the rows the preview's table must show (a file shorter than the preview's head shows all of its own).
int child(const QString& mode, const QString& path, const QString& node_uuid, qint64 rows = LocalFile::kPreviewRows) {
    vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
    { auto warm = engine_glbl().connect(); }  // the database is open before the clock starts, as in the app
    QWidget holder;
    auto* pane = new Exp2PreviewWidget(&holder);
    std::optional<Measure> m;
    if (mode == QLatin1String("local")) {
        Exp2LocalFilePreviewWidgetMgr mgr(pane);
        m = preview_once(mgr, std::make_shared<LocalFileConnConf>(path), 0);
        wait_for_jobs();
    } else {
        const ListResult<CloudNodePtr> nodes = local_process_provider().list_nodes(local_region());
        CloudNodePtr node;
        for (const CloudNodePtr& n : nodes.items)
            if (n && n->uuid == node_uuid) node = n;
        if (!node) {
            std::fprintf(stderr, "the worker %s is not listed\n", qPrintable(node_uuid));
            return 2;
        }
        QFile pid_file(LocalProcessProvider::workers_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/pid"));
        const qint64 agent = pid_file.open(QIODevice::ReadOnly) ? pid_file.readAll().trimmed().toLongLong() : 0;
        auto clients = std::make_shared<WebsClientManager>(node);
        {
            Exp2CloudPreviewWidgetMgr mgr(pane, clients);
            m = preview_once(mgr, std::make_shared<NodeFileConnConf>(path), agent);
            wait_for_jobs();
        }
        clients->delete_();
    }
    if (!m || m->sample_rows != rows || m->total_rows <= 0) {
        std::fprintf(stderr, "the preview of %s failed (rows %lld, total %lld)\n", qPrintable(path),
                     static_cast<long long>(m ? m->sample_rows : -1), static_cast<long long>(m ? m->total_rows : -1));
        return 2;
    }
    std::printf("ms=%.3f held=%.3f read=%lld growth=%lld total=%lld\n", m->ms, m->held_ms, static_cast<long long>(m->read_bytes),
                static_cast<long long>(m->growth_kb), static_cast<long long>(m->total_rows));
    return 0;
}

std::optional<Measure> run_child(const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        std::fprintf(stderr, "child failed: %s\n", p.readAllStandardError().constData());
        return std::nullopt;
    }
    static const QRegularExpression re(QStringLiteral("ms=([0-9.]+) held=([0-9.]+) read=(-?[0-9]+) growth=(-?[0-9]+) total=(-?[0-9]+)"));
    const auto match = re.match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!match.hasMatch()) return std::nullopt;
    Measure m;
    m.ms = match.captured(1).toDouble();
    m.held_ms = match.captured(2).toDouble();
    m.read_bytes = match.captured(3).toLongLong();
    m.growth_kb = match.captured(4).toLongLong();
    m.total_rows = match.captured(5).toLongLong();
    return m;
}

bool generate(const QString& csv, const QString& parquet) {
    try {
        auto lease = engine_glbl().connect();
        lease.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT csv, HEADER)").arg(seeded_select(kCsvRows), sql::literal(csv)), {}});
        lease.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT parquet)").arg(seeded_select(kParquetRows), sql::literal(parquet)), {}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "could not generate the files: %s\n", e.what());
        return false;
    }
    // About 1 GiB: cut at the last line end before kCsvBytes when the rows ran over.
    QFile f(csv);
    if (f.size() > kCsvBytes) {
        if (!f.open(QIODevice::ReadWrite) || !f.seek(kCsvBytes - 4096)) return false;
        const QByteArray tail = f.read(4096);
        const qsizetype nl = tail.lastIndexOf('\n');
        if (nl < 0 || !f.resize(kCsvBytes - 4096 + nl + 1)) return false;
    }
    return true;
}

// A head of `rows` seeded rows in `path`: CSV, or tab-separated for .tsv and .txt.
bool write_head(const QString& path, qint64 rows) {
    try {
        const bool tabs = !path.endsWith(QStringLiteral(".csv"));
        auto lease = engine_glbl().connect();
        lease.execute({QStringLiteral("COPY (%1) TO %2 (FORMAT csv, HEADER%3)")
                           .arg(seeded_select(rows), sql::literal(path), tabs ? QStringLiteral(", DELIMITER '\\t'") : QString()),
                       {}});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "could not write %s: %s\n", qPrintable(path), e.what());
        return false;
    }
    return true;
}

int orchestrate() {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vantora-bench-preview-XXXXXX"));
    if (!dir.isValid()) return 2;
    QProcessEnvironment env = vnt_bench::private_home(dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // VNT_WORKER_EXE: another build's agent (a sanitizer's, say) in place of this build's.
    const QString given_worker = qEnvironmentVariable("VNT_WORKER_EXE");
    LocalProcessProvider::set_worker_executable(given_worker.isEmpty() ? QStringLiteral(VNT_WORKER_EXE) : given_worker);

    LaunchArgs launch;
    launch.region = local_region();
    launch.name = QStringLiteral("bench worker");
    const NodeResult launched = api_manager_glbl().launch_node(launch);
    if (!launched.node) {
        std::fprintf(stderr, "the worker did not launch: %s\n", qPrintable(launched.op_result.msg.value_or(QString())));
        return 2;
    }
    const CloudNodePtr node = launched.node;
    struct AgentGuard {
        CloudNodePtr node;
        ~AgentGuard() { api_manager_glbl().terminate_node({node}); }
    } agent_guard{node};
    if (!api_manager_glbl().wait_until_node_to_be_ready({node, 30s})) {
        std::fprintf(stderr, "the worker did not become ready\n");
        return 2;
    }
    // The files live in the worker's home, so both kinds of preview read the same bytes.
    const QString node_home = LocalProcessProvider::workers_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/home");
    QDir().mkpath(node_home + QStringLiteral("/bench"));
    const QString csv = node_home + QStringLiteral("/bench/rows.csv");
    const QString parquet = node_home + QStringLiteral("/bench/rows.parquet");
    std::printf("Generating a %.0f MiB CSV and a %lld-row Parquet file...\n", kCsvBytes / 1048576.0,
                static_cast<long long>(kParquetRows));
    std::fflush(stdout);
    if (!generate(csv, parquet)) return 2;
    std::printf("CSV %.1f MiB, Parquet %.1f MiB; %d runs each in fresh processes, medians\n\n", QFileInfo(csv).size() / 1048576.0,
                QFileInfo(parquet).size() / 1048576.0, runs());

    struct Case {
        QString label, mode, path;
        double target_ms;
        qint64 rows = LocalFile::kPreviewRows;  // the preview's table
    };
    const QString node_dir = CoreDef::NODE_HOME_PATH + QStringLiteral("/bench/");
    const std::vector<Case> cases = {
        {QStringLiteral("(a) local CSV 1 GiB"), QStringLiteral("local"), csv, kLocalTargetMs},
        {QStringLiteral("(a) local Parquet 3M"), QStringLiteral("local"), parquet, kLocalTargetMs},
        {QStringLiteral("(b) worker CSV 1 GiB"), QStringLiteral("worker"), node_dir + QStringLiteral("rows.csv"), kWorkerTargetMs},
        {QStringLiteral("(b) worker Parquet 3M"), QStringLiteral("worker"), node_dir + QStringLiteral("rows.parquet"), kWorkerTargetMs},
    };
    std::vector<Case> all = cases;
    for (const qint64 head : {qint64(100), qint64(1000)})
        for (const QString& suffix : {QStringLiteral("csv"), QStringLiteral("tsv"), QStringLiteral("txt")}) {
            const QString path = node_home + QStringLiteral("/bench/head%1.%2").arg(head).arg(suffix);
            if (!write_head(path, head)) return 2;
            all.push_back({QStringLiteral("(c) local %1 %2 rows").arg(suffix.toUpper()).arg(head), QStringLiteral("local"), path,
                           kLocalTargetMs, head});
        }
    std::printf("%-24s %10s %8s %8s %8s %10s %8s %12s %13s  %s\n", "case", "time ms", "target", "held ms", "target",
                "read MiB", "target", "growth MiB", "total rows", "verdict");
    bool all_met = true;
    for (const Case& c : all) {
        std::vector<double> ms, held, read, growth;
        qint64 total = -1;
        bool ok = true;
        for (int i = 0; i < runs() && ok; ++i) {
            const auto m = run_child({QStringLiteral("--child"), c.mode, c.path, node->uuid, QString::number(c.rows)}, env);
            if (!m) {
                ok = false;
                break;
            }
            ms.push_back(m->ms);
            held.push_back(m->held_ms);
            read.push_back(m->read_bytes / 1048576.0);
            growth.push_back(m->growth_kb / 1024.0);
            total = m->total_rows;
        }
        if (!ok) {
            std::printf("%-24s %s\n", qPrintable(c.label), "FAILED (a run did not complete)");
            all_met = false;
            continue;
        }
        const double t = vnt_bench::median(ms), h = vnt_bench::median(held), r = vnt_bench::median(read),
                     g = vnt_bench::median(growth);
        // A Parquet file previews through start_preview here; the explorer reads its footer on the click itself.
        const bool met = t < c.target_ms && h < kHeldTargetMs && r < kReadTargetMiB && g < kGrowthTargetMiB;
        all_met = all_met && met;
        std::printf("%-24s %10.1f %8.0f %8.2f %8.0f %10.2f %8.0f %12.1f %13lld  %s\n", qPrintable(c.label), t,
                    c.target_ms, h, kHeldTargetMs, r, kReadTargetMiB, g, static_cast<long long>(total),
                    met ? "MET" : "MISSED");
        std::fflush(stdout);
    }
    std::printf("\nVERDICT bench_preview: %s\n", all_met ? "all targets met" : "a target was missed");
    return all_met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 5 && args[1] == QLatin1String("--child")) return child(args[2], args[3], args[4]);
        if (args.size() == 6 && args[1] == QLatin1String("--child")) return child(args[2], args[3], args[4], args[5].toLongLong());
        return orchestrate();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark error: %s\n", e.what());
        return 2;
    }
}
