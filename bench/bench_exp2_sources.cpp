// Explorer sources benchmark, medians of repeated runs: listing a local folder of 10,000 files and binding it
// into the disk tree on the GUI thread (the local tree lists synchronously), at most 100 ms.
// Prints each figure against its target; the exit status is non-zero when a target is missed.
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "bench_common.h"
#include "explorer/exp2_tree_browser.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/init.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {
constexpr int kRuns = 9;
constexpr int kFiles = 10000;
}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    vnt_bench::private_home(dir.path());
    qInitResources();
    icons_glbl().reset_icons();
    std::printf("bench_exp2_sources (%d runs each, medians)\n", kRuns);

    const QString folder = dir.path() + QStringLiteral("/wide");
    QDir().mkpath(folder);
    for (int i = 0; i < kFiles; ++i) {
        QFile f(folder + QStringLiteral("/file_%1.csv").arg(i, 5, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write("a\n1\n") != 4) {
            std::printf("could not write the folder\n");
            return 2;
        }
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
    const double ms = vnt_bench::median(times);
    const bool met = ms <= 100.0 && rows == kFiles;
    std::printf("  %-52s median %8.3f ms   target <= %5.1f ms   %s\n", "local folder of 10,000 files, listed and bound",
                ms, 100.0, met ? "met" : "MISSED");
    if (rows != kFiles) std::printf("  rows bound: %d, expected %d\n", rows, kFiles);
    return met ? 0 : 1;
}
