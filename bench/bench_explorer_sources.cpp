// Explorer sources benchmark, medians of repeated runs:
// - listing a local folder of 10,000 files and binding it into the disk tree on the GUI thread (the local tree
//   lists synchronously), at most 100 ms;
// - a folder of 1,000 files on a real local worker: from the listing request to the rows bound in the tree at
//   most 300 ms, of which at most 30 ms busy on the GUI thread (the rest is the worker and the job thread).
// Prints the table of figures against their targets; the exit status is non-zero when a target is missed.
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/notifier.h"
#include "bench_common.h"
#include "explorer/folder_tree.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kRuns = 9;
constexpr int kLocalFiles = 10000;
constexpr int kWorkerFiles = 1000;

struct Row {
    const char* label;
    std::optional<double> ms;  // none: not measured
    double target_ms;
    QString note;
    bool met() const { return ms && *ms <= target_ms; }
};

bool write_files(const QString& folder, int count) {
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile f(folder + QStringLiteral("/file_%1.csv").arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write("a\n1\n") != 4) return false;
    }
    return true;
}

// CPU time of the calling thread: between the request and the rows shown, what the GUI thread itself spent,
// however long it waited for the worker.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

Row local_case(const QString& dir) {
    Row row{"local folder of 10,000 files, listed and bound", std::nullopt, 100.0, {}};
    const QString folder = dir + QStringLiteral("/wide");
    if (!write_files(folder, kLocalFiles)) {
        row.note = QStringLiteral("could not write the folder");
        return row;
    }
    Exp2TreeNavWidget widget;
    widget.resize(600, 800);
    widget.show();
    LocalFileTreeNavWidgetMgr mgr(std::make_shared<vantoracore::LocalFileConnConf>(), &widget);
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        mgr._load_tree_view_elements(folder);
        times.push_back(t.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    const int rows = widget.tree_model() ? widget.tree_model()->rowCount() : 0;
    row.ms = vnt_bench::median(times);
    if (rows != kLocalFiles) {
        row.note = QStringLiteral("rows bound: %1, expected %2").arg(rows).arg(kLocalFiles);
        row.ms.reset();
    }
    return row;
}

QString worker_executable() {
    const QString given = qEnvironmentVariable("VNT_WORKER_EXE");
    if (!given.isEmpty()) return given;
    // The build tree puts the agent beside the application's folder.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../vantora/vantora-worker");
}

std::vector<Row> worker_case() {
    Row total{"1,000-entry worker folder, request to rows shown", std::nullopt, 300.0, {}};
    Row gui{"  of which busy on the GUI thread", std::nullopt, 30.0, {}};
    const QString exe = worker_executable();
    if (!QFileInfo(exe).isExecutable()) {
        total.note = QStringLiteral("no worker program at ") + exe + QStringLiteral(" (set VNT_WORKER_EXE)");
        return {total, gui};
    }
    vantoracore::LocalProcessProvider::set_worker_executable(exe);
    vantoracore::LaunchArgs launch;
    launch.region = vantoracore::local_region();
    launch.name = QStringLiteral("bench worker");
    const vantoracore::NodeResult launched = vantoracore::api_manager_glbl().launch_node(launch);
    if (!launched.node) {
        total.note = QStringLiteral("the worker did not launch: ") + launched.op_result.msg.value_or(QString());
        return {total, gui};
    }
    const vantoracore::CloudNodePtr node = launched.node;
    struct AgentGuard {
        vantoracore::CloudNodePtr node;
        ~AgentGuard() { vantoracore::api_manager_glbl().terminate_node({node}); }
    } agent_guard{node};
    if (!vantoracore::api_manager_glbl().wait_until_node_to_be_ready({node, 30s})) {
        total.note = QStringLiteral("the worker did not become ready");
        return {total, gui};
    }
    const QString node_home =
        vantoracore::LocalProcessProvider::workers_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/home");
    if (!write_files(node_home + QStringLiteral("/wide"), kWorkerFiles)) {
        total.note = QStringLiteral("could not write the worker's folder");
        return {total, gui};
    }
    const QString prefix = vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/wide");

    Exp2TreeNavWidget widget;
    widget.resize(600, 800);
    widget.show();
    auto client = std::make_shared<vantoracore::WebsClientManager>(node);
    std::vector<double> totals, busy;
    {
        WorkerNodeTreeNavWidgetMgr mgr(std::make_shared<vantoracore::NodeFileConnConf>(), &widget, client);
        QEventLoop loop;
        bool completed = false;
        QElapsedTimer wall;
        double cpu_start = 0, busy_ms = 0;
        widget.events->on_load_completed_connect(&widget, [&] {
            completed = true;
            busy_ms = thread_cpu_ms() - cpu_start;
            loop.quit();
        });
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The root listing started by the manager, then one untimed warm-up of the folder (the worker session).
        for (int run = -2; run < kRuns; ++run) {
            if (run > -2) {
                completed = false;
                wall.start();
                cpu_start = thread_cpu_ms();
                mgr._start_get_tree_view_elements_thread(prefix);
            }
            deadline.start(30000);
            if (!completed) loop.exec();
            deadline.stop();
            const double ms = wall.isValid() ? wall.nsecsElapsed() / 1e6 : 0;
            if (!completed) {
                total.note = QStringLiteral("no listing within 30 s");
                return {total, gui};
            }
            if (run >= 0) {
                totals.push_back(ms);
                busy.push_back(busy_ms);
            }
        }
        const int rows = widget.tree_model() ? widget.tree_model()->rowCount() : 0;
        if (rows != kWorkerFiles) {
            total.note = QStringLiteral("rows bound: %1, expected %2").arg(rows).arg(kWorkerFiles);
            return {total, gui};
        }
        // Let the statistics request each listing started finish before the agent goes.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    client->delete_();
    total.ms = vnt_bench::median(totals);
    gui.ms = vnt_bench::median(busy);
    return {total, gui};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    vnt_bench::private_home(dir.path());
    qInitResources();
    icons_glbl().reset_icons();
    // Worker listings report on the main window's status bar, as in the application.
    register_tab_kinds();  // the window opens the explorer tab at start
    MainWin win(nullptr, false, MainWin::no_open_file_requests());
    notifier_glbl().set_main_win(&win);

    std::vector<Row> rows{local_case(dir.path())};
    for (const Row& r : worker_case()) rows.push_back(r);

    std::printf("bench_explorer_sources (%d runs each, medians)\n", kRuns);
    std::printf("  %-52s %12s %12s   %s\n", "case", "median", "target", "verdict");
    bool all_met = true;
    for (const Row& r : rows) {
        all_met = all_met && r.met();
        if (r.ms)
            std::printf("  %-52s %9.3f ms  <= %5.1f ms   %s\n", r.label, *r.ms, r.target_ms, r.met() ? "met" : "MISSED");
        else
            std::printf("  %-52s %12s  <= %5.1f ms   %s\n", r.label, "-", r.target_ms, "NOT MEASURED");
        if (!r.note.isEmpty()) std::printf("    %s\n", qPrintable(r.note));
    }
    notifier_glbl().set_main_win(nullptr);
    return all_met ? 0 : 1;
}
