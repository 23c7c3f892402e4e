// Quit benchmark: the application's quit as the launcher runs it (window closed, the window's shutdown steps,
// the core's shutdown, the window released), in the real main window offscreen, with a local worker listed in
// the fleet: (a) with its notebook, tracking and workflow pages open, (b) with none. Each run starts its worker
// afresh (the quit ends it) and is timed from the close until no process of the worker's folder runs (agent,
// sessions, services), polled every 5 ms. Alternating after a warm-up, medians of 5. Target: (a) <= 1.2 s, and
// nothing left when the launcher's part returns. The exit status is non-zero when the target is missed.
#include "base/app_options.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "fleet/worker_fleet.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"
#include "tabs/browser_tab.h"

#include "bench_common.h"
#include "bench_session.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#ifndef VNT_WORKER_EXE
#error "the benchmark gets the vantora-worker path from CMake (VNT_WORKER_EXE)"
#endif

using namespace vantoracore;

namespace {

constexpr int kRuns = 5;
constexpr double kMaxQuitWithServices = 1.2;

// Processes that run for the worker in `folder`: named on their command line or working in it. Zombies are ended.
int processes_in(const QString& folder) {
    int n = 0;
    const QByteArray name = QFile::encodeName(folder);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid()) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray s = stat.readAll();
        const qsizetype close = s.lastIndexOf(')');
        if (close < 0 || close + 2 >= s.size() || s.at(close + 2) == 'Z') continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
        if ((cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(name)) || cwd == folder || cwd.startsWith(folder + QLatin1Char('/')))
            ++n;
    }
    return n;
}

bool wait_for(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

struct Quit {
    double seconds = 0;     // close until nothing of the worker runs
    double launcher = 0;    // close until the launcher's part returned
    int left_at_return = 0; // the worker's processes still running then
};

Quit quit_once(bool pages) {
    const CloudNodePtr node = vnt_bench::launch_bench_worker();
    const QString folder = QFileInfo(LocalProcessProvider::workers_dir() + QLatin1Char('/') + node->uuid).canonicalFilePath();
    CloudAppManager& fleet = worker_fleet_glbl();
    fleet.testing_reset();
    fleet.set_region_list({local_region()});
    cloud_manager_glbl().remember_node(node);
    auto win = std::make_unique<MainWin>(nullptr, false, MainWin::no_open_file_requests());
    win->process_arguments = [] { return QStringList{QStringLiteral("vantora-app")}; };
    win->show();
    win->_welcome_explore();
    if (pages) {
        fleet.notebook_node(node);
        fleet.mlflow_node(node);
        fleet.airflow_node(node);
        const bool open = wait_for([&] {
            int ready = 0;
            for (Tab* t : win->tab_deck->tab_list)
                if (auto* page = dynamic_cast<ExtSvcTab*>(t);
                    page && !page->local_url.isEmpty() &&
                    (!page->create_tunnel_for_ext_svc_thread || page->create_tunnel_for_ext_svc_thread->isFinished()))
                    ++ready;
            return ready == 3;
        }, 120000);
        if (!open) vnt_bench::fail(QStringLiteral("The three service pages did not open"));
    }
    Quit q;
    QElapsedTimer t;
    t.start();
    win->close();
    if (!win->run_shutdown_cleanup_tasks()) vnt_bench::fail(QStringLiteral("A shutdown step failed"));
    vantoracore::shutdown();
    q.launcher = vnt_bench::seconds_since(t);
    q.left_at_return = processes_in(folder);
    while (processes_in(folder) > 0 && t.elapsed() < 10000) QThread::msleep(5);
    q.seconds = vnt_bench::seconds_since(t);
    win.reset();
    api_manager_glbl().terminate_node({node});
    return q;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The page views' renderer runs without a sandbox only where it must (as root) and without a GPU.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", ::geteuid() == 0 ? "--no-sandbox --disable-gpu" : "--disable-gpu");
    QApplication app(argc, argv);
    qInitResources();
    QTemporaryDir home;
    vnt_bench::private_home(home.path());
    vnt_bench::start_bench_core(home.path());
    register_tab_kinds();
    app_status_glbl();
    // The start-up's tutorial offer is not what is measured; any other box or dialog is answered as it shows.
    app_options_glbl().set_last_check_dates__tutorial(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            std::fprintf(stderr, "answered: %s\n", qPrintable(modal->windowTitle()));
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->accept();
            else if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
    answer.start(50);

    quit_once(true);  // warm-up
    quit_once(false);
    std::vector<double> with, without, with_launcher, without_launcher;
    int left = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Quit a = quit_once(true);
        const Quit b = quit_once(false);
        with.push_back(a.seconds);
        with_launcher.push_back(a.launcher);
        without.push_back(b.seconds);
        without_launcher.push_back(b.launcher);
        left += a.left_at_return + b.left_at_return;
    }
    const double a = vnt_bench::median(with), b = vnt_bench::median(without);
    const bool ok = a <= kMaxQuitWithServices && left == 0;
    std::printf("quit with the three service pages open: %.3f s until nothing of the worker runs (launcher's part %.3f s)\n",
                a, vnt_bench::median(with_launcher));
    std::printf("quit with no page open:                 %.3f s (launcher's part %.3f s)\n", b, vnt_bench::median(without_launcher));
    std::printf("worker processes still running when the launcher's part returned, over all runs: %d\n", left);
    std::printf("%s: quit with services <= %.1f s and nothing left\n", ok ? "PASS" : "MISS", kMaxQuitWithServices);
    return ok ? 0 : 1;
}
