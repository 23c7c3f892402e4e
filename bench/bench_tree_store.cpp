// Tree layer benchmark, on the GUI thread, medians of repeated runs:
//  - a 10,000-row directory tree under a live tree view: replacing the children of an expanded
//    1,000-entry folder (refresh_children, then the view's relayout) and find_by_key of the last key,
//    each at most 30 ms;
//  - one viewport of data calls (40 rows x 4 columns, the roles a view asks for) under 1 ms;
//  - the explorer's connection tree for 5 regions x 500 connections in three-level folders, through the
//    pane's own converter and bind: rows from the defined connections, folders split from the keys, the model
//    set on the view and expanded, the last connection selected, the old model released (the explorer redraws
//    it at every finished listing), at most 30 ms;
//  - the explorer panel filing one region's listing among 5 regions x 500 connections (the list job's finish
//    handler: the group filed, the tree redrawn), at most 50 ms;
//  - the heap per 1,000 directory rows (mallinfo2, printed).
// Prints each figure against its target; the exit status is non-zero when a target is missed.
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/tree_store_conn.h"
#include "base/tree_store_dir.h"
#include "explorer/panel.h"
#include "explorer/connection_tree.h"
#include "bench_common.h"
#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/init.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace vantoracore;

namespace {

constexpr double kTargetEditMs = 30.0;
constexpr double kTargetViewportMs = 1.0;
constexpr double kTargetConnTreeMs = 30.0;
constexpr double kTargetListingMs = 50.0;
constexpr int kRuns = 21;

// As in bench_grid_model: mallinfo2 counts chunks parked in the per-thread cache as in use.
constexpr const char* kNoThreadCache = "glibc.malloc.tcache_count=0";

qint64 heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<qint64>(m.uordblks + m.hblkhd);
}

double ms_of(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

VNTDirectoryTreeElementPtr file(const QString& prefix, int i) {
    const QString name = QStringLiteral("file_%1.csv").arg(i, 5, 10, QLatin1Char('0'));
    return std::make_shared<VNTDirectoryTreeElement>(name, prefix + QLatin1Char('/') + name, prefix, 1000 + i, false,
                                                     QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC),
                                                     std::vector<VNTDirectoryTreeElementPtr>{}, false,
                                                     i % 3 ? std::optional<qint64>(i * 37) : std::nullopt);
}

// `folders` loaded folders of `per_folder` files each.
std::vector<VNTDirectoryTreeElementPtr> listing(int folders, int per_folder) {
    std::vector<VNTDirectoryTreeElementPtr> roots;
    for (int f = 0; f < folders; ++f) {
        const QString key = QStringLiteral("/data/folder_%1").arg(f, 2, 10, QLatin1Char('0'));
        std::vector<VNTDirectoryTreeElementPtr> files;
        for (int i = 0; i < per_folder; ++i) files.push_back(file(key, i));
        roots.push_back(std::make_shared<VNTDirectoryTreeElement>(key.section('/', -1), key, QStringLiteral("/data"),
                                                                  0, true, std::nullopt, std::move(files), true));
    }
    return roots;
}

// Connection i of group g, filed three folders deep.
std::shared_ptr<DefinedConnection> connection(const CloudRegionPtr& region, int g, int i) {
    auto c = std::make_shared<DefinedConnection>();
    c->uuid = QStringLiteral("%1-%2").arg(g).arg(i);
    c->name = QStringLiteral("conn_%1").arg(i);
    c->tree_path = QStringLiteral("team_%1/project_%2/stage_%3").arg(i % 5).arg(i % 25).arg(i % 50);
    c->key = c->tree_path + QLatin1Char('/') + c->name;
    c->region = region;
    c->conn_conf = std::make_shared<NodeFileConnConf>();
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("GLIBC_TUNABLES") != kNoThreadCache) {
        ::setenv("GLIBC_TUNABLES", kNoThreadCache, 1);
        ::execv("/proc/self/exe", argv);
        std::perror("bench_tree_store: re-exec without the malloc thread cache failed");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    vantoracore::testing::reset(home.path() + QStringLiteral("/.vantora"));
    qInitResources();
    icons_glbl().reset_icons();
    bool ok = true;
    auto verdict = [&](const char* what, double ms, double target) {
        const bool met = ms <= target;
        std::printf("  %-52s median %8.3f ms   target <= %5.1f ms   %s\n", what, ms, target, met ? "met" : "MISSED");
        if (!met) ok = false;
    };
    std::printf("bench_tree_store (%d runs each, medians)\n", kRuns);

    // Heap per 1,000 directory rows: 10 folders of 1,000 files, model and nodes, no view.
    {
        std::vector<VNTDirectoryTreeElementPtr> warm = listing(1, 100);
        VNTDirectoryTreeModel warm_model(warm);
        const qint64 before = heap_in_use();
        std::vector<VNTDirectoryTreeElementPtr> roots = listing(10, 1000);
        const qint64 elements = heap_in_use() - before;
        auto model = std::make_unique<VNTDirectoryTreeModel>(roots);
        const qint64 total = heap_in_use() - before;
        std::printf("  heap per 1,000 directory rows: %lld B (elements %lld B, nodes and model %lld B)\n",
                    static_cast<long long>(total / 10), static_cast<long long>(elements / 10),
                    static_cast<long long>((total - elements) / 10));
    }

    // 10,000 rows under a live view: folder 0 expanded, its 1,000 children replaced again and again.
    {
        VNTDirectoryTreeModel model(listing(10, 1000));
        VNTTreeView view(nullptr);
        view.resize(1000, 800);
        view.setModel(&model);
        view.show();
        view.expand(model.index(0, 0));
        view.expand(model.index(9, 0));
        QApplication::processEvents();

        std::vector<double> refresh_ms;
        for (int r = 0; r < kRuns; ++r) {
            std::vector<VNTDirectoryTreeElementPtr> fresh;
            for (int i = 0; i < 1000; ++i) fresh.push_back(file(QStringLiteral("/data/folder_00"), i));
            const QModelIndex folder = *model.find_by_uuid(model.root_elements[0]->uuid);
            refresh_ms.push_back(ms_of([&] {
                model.refresh_children(folder, fresh);
                QApplication::processEvents();
                view.viewport()->repaint();
            }));
        }
        verdict("refresh_children, 1,000-entry folder, view relayout", vnt_bench::median(refresh_ms), kTargetEditMs);

        std::vector<double> find_ms;
        const QString last_key = QStringLiteral("/data/folder_09/file_00999.csv");
        int found = 0;
        for (int r = 0; r < kRuns; ++r)
            find_ms.push_back(ms_of([&] { found += model.find_by_key(last_key).has_value(); }));
        if (found != kRuns) {
            std::printf("  find_by_key did not find the last key\n");
            ok = false;
        }
        verdict("find_by_key of the last of 10,000 keys", vnt_bench::median(find_ms), kTargetEditMs);

        // One viewport: 40 rows x 4 columns, with the roles a tree view asks for a cell.
        const QModelIndex folder = model.index(9, 0);
        std::vector<double> viewport_ms;
        qint64 checksum = 0;
        const int roles[] = {Qt::DisplayRole,       Qt::DecorationRole, Qt::FontRole,      Qt::TextAlignmentRole,
                             Qt::ForegroundRole,    Qt::BackgroundRole, Qt::CheckStateRole, Qt::SizeHintRole};
        for (int r = 0; r < kRuns * 5; ++r) {
            const int first = (r * 40) % 960;
            viewport_ms.push_back(ms_of([&] {
                for (int row = first; row < first + 40; ++row)
                    for (int c = 0; c < VNTDirectoryTreeModel::COLUMN_COUNT; ++c) {
                        const QModelIndex ix = model.index(row, c, folder);
                        checksum += model.flags(ix);
                        for (int role : roles) checksum += model.data(ix, role).isValid();
                    }
            }));
        }
        verdict("viewport of data calls, 40 rows x 4 columns", vnt_bench::median(viewport_ms), kTargetViewportMs);
        std::printf("  (checksum %lld)\n", static_cast<long long>(checksum));
    }

    // The explorer's connection tree: 5 regions x 500 connections in three-level folders, through the pane's
    // own converter and bind, the previous model released within the timing.
    {
        std::vector<Exp2DefinedConnectionGroup> groups;
        for (int g = 0; g < 5; ++g) {
            const CloudRegionPtr region =
                std::make_shared<LocalRegion>(QStringLiteral("r%1").arg(g), QStringLiteral("Region %1").arg(g));
            std::vector<Exp2DefinedConnectionPtr> conns;
            for (int i = 0; i < 500; ++i) {
                auto c = connection(region, g, i);
                c->is_worker_node = i % 4 == 0;
                c->ready = i % 8 == 0;
                c->node_instance_id = QStringLiteral("i-%1").arg(i);
                conns.push_back(std::move(c));
            }
            groups.emplace_back(std::move(conns), region);
        }
        Exp2ConnTreeWidget pane(nullptr);
        pane.resize(400, 800);
        pane.show();
        Exp2ConnTreeWidgetMgr mgr(&pane);
        std::vector<double> conn_ms;
        for (int r = 0; r < kRuns; ++r) {
            conn_ms.push_back(ms_of([&] {
                mgr.show(groups, QStringLiteral("4-499"));
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                QApplication::processEvents();
                pane.conn_tree_view->viewport()->repaint();
            }));
        }
        if (pane.conn_tree_view->selectionModel()->selectedIndexes().size() != 1) {
            std::printf("  the connection tree did not select the last connection\n");
            ok = false;
        }
        verdict("connection tree, 5 regions x 500 connections, rebuilt", vnt_bench::median(conn_ms), kTargetConnTreeMs);
    }

    // The panel files one region's listing while four other regions' groups are shown.
    {
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD);
        QWidget host;
        auto* panel = new Exp2Widget(&host, task);
        host.resize(1100, 800);
        host.show();
        Exp2WidgetMgr mgr(panel, task);
        std::vector<std::unique_ptr<GetDefinedConnListThread>> jobs;
        for (int g = 0; g < 5; ++g) {
            const CloudRegionPtr region =
                std::make_shared<K8sRegion>(QStringLiteral("k%1").arg(g), QStringLiteral("Cluster %1").arg(g));
            auto job = std::make_unique<GetDefinedConnListThread>(nullptr, region);
            for (int i = 0; i < 500; ++i) job->conn_list.push_back(connection(region, g, i));
            jobs.push_back(std::move(job));
        }
        for (int g = 0; g < 4; ++g) mgr._get_defined_conn_list_thread_finished(jobs[g].get());
        QApplication::processEvents();
        std::vector<double> listing_ms;
        for (int r = 0; r < kRuns; ++r) {
            listing_ms.push_back(ms_of([&] {
                mgr._get_defined_conn_list_thread_finished(jobs[4].get());
                QApplication::processEvents();
                panel->conn_tree_widget->conn_tree_view->viewport()->repaint();
            }));
        }
        {
            const QAbstractItemModel* model = panel->conn_tree_widget->conn_tree_view->model();
            std::function<int(const QModelIndex&)> count = [&](const QModelIndex& parent) {
                int n = model->rowCount(parent);
                for (int i = 0, rows = n; i < rows; ++i) n += count(model->index(i, 0, parent));
                return n;
            };
            std::printf("  (rows in the panel's tree: %d)\n", count(QModelIndex()));
        }
        verdict("panel files one listing, 5 regions x 500 connections", vnt_bench::median(listing_ms), kTargetListingMs);
    }

    std::printf("bench_tree_store: %s\n", ok ? "targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
