// Stop, Reboot and Terminate of a worker in the real main window, from every place that offers them (the workers
// tab's tool bar and its Cloud menu, the explorer's worker popup), on simulated workers (real local agents): the
// same question wherever it is asked, about a worksheet bound to the worker and about its notebook page with a
// cell running; none when nothing would end. And the workers list refreshed right after a worker's agent died
// keeps that worker selected, so the Resume that follows acts on it.
#include "notebook_resume.h"
#include "readiness_cases.h"
#include "real_worker.h"
#include "sheet_fixture.h"
#include "simulated_workers.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "base/thread_registry.h"
#include "base/tree_store_worker.h"
#include "dialogs/worker_config_dialog.h"
#include "explorer/connection_tree.h"
#include "explorer/explore_tab.h"
#include "explorer/panel.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_jobs.h"
#include "fleet/worker_tab.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "sheet/sheet_pane.h"
#include "tabs/browser_tab.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/regions.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QMenu>
#include <QScopeGuard>
#include <QToolBar>
#include <QTreeView>
#include <QDir>
#include <QFile>

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;
using vantoracore::NodeState;
using vnt_test::record;

namespace {

const QString kSimulation = QStringLiteral(VNT_FIXTURES_DIR "/simulation.json");

bool no_jobs_running() { return thread_manager_glbl().dynamic_threads().empty(); }

// A job of the worker's life cycle (start, reboot, stop, terminate) is running or waits for its handler.
bool life_cycle_job_of(const CloudNodePtr& node) {
    for (const QPointer<VNThread>& t : thread_manager_glbl().dynamic_threads()) {
        if (const auto* j = qobject_cast<StartNodeThread*>(t.data()); j && j->instance_id == node->instance_id) return true;
        if (const auto* j = qobject_cast<StopNodeThread*>(t.data()); j && j->instance_id == node->instance_id) return true;
        if (const auto* j = qobject_cast<TerminateNodeThread*>(t.data()); j && j->instance_id == node->instance_id) return true;
    }
    return false;
}

// The processes of the simulated worker: those started with its folder in their environment or command line (its
// agent, and whatever the agent started: sessions, services, their children), each as "pid command".
QStringList processes_of(const CloudNodePtr& node) {
    const QByteArray folder = (vantoracore::SimulatedProvider::simulation_dir() + QLatin1Char('/') + node->uuid).toUtf8();
    QStringList out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0) continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid)), command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const QByteArray line = command.open(QIODevice::ReadOnly) ? command.readAll().replace('\0', ' ') : QByteArray();
        if (line.isEmpty()) continue;  // a zombie has no command line, and no process of its own
        if (line.contains(folder) || (environment.open(QIODevice::ReadOnly) && environment.readAll().contains(folder)))
            out << pid + QLatin1Char(' ') + QString::fromUtf8(line.left(120));
    }
    return out;
}

}  // namespace

class TestE2EWorkerQuestions : public QObject, public vnt_test::MainWinDriver {
    Q_OBJECT

    QTemporaryDir dir;
    vnt_test::WorkerFixture workers;
    CloudRegionPtr south;
    QList<CloudNodePtr> launched;

    // The simulation's regions in the fleet, the user's account activated in them (the explorer lists their
    // workers), and a new simulated worker `name` (a type without a local disk: no disk question on Stop), listed
    // ready in the fleet.
    CloudNodePtr new_worker(const QString& name) {
        CloudNodePtr node = vnt_test::launch_simulated(south, name, QStringLiteral("sim.small"));
        if (!node || !node->ready) return nullptr;
        launched << node;
        CloudAppManager& fleet = worker_fleet_glbl();
        QElapsedTimer since;
        since.start();
        fleet.refresh_nodes_async(south);
        const bool listed = vnt_test::wait_for([&] {
            const CloudNodePtr n = fleet.find_node_by_instance_id(node->instance_id, south);
            if (n && n->ready) return true;
            if (since.elapsed() > 2000 && no_jobs_running()) {
                fleet.refresh_nodes_async(south);
                since.restart();
            }
            return false;
        }, vnt_test::ms(60000), QStringLiteral("worker %1 listed ready").arg(name));
        return listed ? fleet.find_node_by_instance_id(node->instance_id, south) : nullptr;
    }

    CloudTab* workers_tab() {
        CloudTab* tab = vnt_test::workers_tab_on(win.get(), south);
        if (tab) (void)vnt_test::wait_for([&] { return tab->selected_region() && tab->selected_region()->hash_key() == south->hash_key(); },
                                          vnt_test::ms(30000), QStringLiteral("the region selected in the workers tab"));
        return tab;
    }

    // The worker's row clicked in the workers tab, as the user selects it.
    bool select_in_workers_tab(CloudTab* tab, const QString& name) {
        int row = -1;
        (void)vnt_test::wait_for([&] { return (row = vnt_test::worker_row(tab, name)) >= 0; }, vnt_test::ms(30000),
                                 QStringLiteral("worker %1's row in the workers tab").arg(name));
        if (row < 0) return false;
        const QModelIndex at = tab->nodes_tree_view->model()->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME);
        tab->nodes_tree_view->scrollTo(at);
        QTest::mouseClick(tab->nodes_tree_view->viewport(), Qt::LeftButton, {}, tab->nodes_tree_view->visualRect(at).center());
        return tab->nodes_tree_view->currentIndex().row() == row;
    }

    // The tab's command given from its tool bar button.
    bool click_tool_bar(Tab* tab, const QString& command) {
        win->tab_holder->setCurrentWidget(tab->tab_widget);
        TabAction* action = tab->_find_action(command);
        if (!action || !action->toolbar_action) return false;
        QWidget* button = nullptr;
        (void)vnt_test::wait_for([&] { return (button = win->toolbar->widgetForAction(action->toolbar_action)) && button->isVisible(); },
                                 vnt_test::ms(10000), QStringLiteral("the tool bar button of ") + command);
        if (!button || !button->isVisible()) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // The tab's command clicked in its Cloud menu, opened.
    bool click_cloud_menu(Tab* tab, const QString& command) {
        win->tab_holder->setCurrentWidget(tab->tab_widget);
        TabAction* action = tab->_find_action(command);
        QAction* entry = action ? action->popup_action.data() : nullptr;
        if (!entry || !entry->isVisible()) return false;
        QMenu* menu = nullptr;
        for (QObject* o : entry->associatedObjects())
            if (auto* m = qobject_cast<QMenu*>(o)) menu = m;
        if (!menu) return false;
        menu->popup(win->mapToGlobal(QPoint(200, 60)));
        if (!vnt_test::wait_for([&] { return menu->isVisible(); }, vnt_test::ms(5000), QStringLiteral("the Cloud menu open for ") + command)) return false;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        return true;
    }

    Exp2Tab* explore_tab() const {
        for (Tab* t : win->tab_deck->tab_list)
            if (auto* e = qobject_cast<Exp2Tab*>(t)) return e;
        return nullptr;
    }

    // The worker's row right-clicked in the explorer's connection tree: its popup, shown; none when it did not show.
    // The row of a worker that is not ready is greyed out, and right-clicked all the same with `greyed`.
    QMenu* open_explorer_popup(const CloudNodePtr& node, bool greyed = false) {
        Exp2Tab* explore = explore_tab();
        if (!explore) return nullptr;
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        QTreeView* view = explore->exp2_panel->conn_tree_widget->conn_tree_view;
        QModelIndex row;
        (void)vnt_test::wait_for([&] {
            const QModelIndexList hits = view->model() ? view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, node->name, 1,
                                                                                Qt::MatchExactly | Qt::MatchRecursive)
                                                       : QModelIndexList();
            row = hits.isEmpty() ? QModelIndex() : hits.first();
            return row.isValid() && (greyed || (row.flags() & Qt::ItemIsEnabled));
        }, vnt_test::ms(60000), QStringLiteral("worker %1's row in the explorer").arg(node->name));
        if (!row.isValid()) {
            qWarning("no row of %s in the explorer", qPrintable(node->name));
            return nullptr;
        }
        view->expand(row.parent());
        view->scrollTo(row);
        const QPoint at = view->visualRect(row).center();
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, at);
        QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = explore->_find_action(QStringLiteral("worker_conn_popup"))->popup_menu;
        if (!vnt_test::wait_for([&] { return menu->isVisible(); }, vnt_test::ms(5000), QStringLiteral("the explorer's popup for ") + node->name)) {
            qWarning("no popup for %s", qPrintable(node->name));
            return nullptr;
        }
        return menu;
    }

    // The life-cycle entries the worker's popup offers (shown and enabled), the popup closed again.
    QStringList popup_life_cycle_entries(const CloudNodePtr& node, bool greyed = false) {
        QMenu* menu = open_explorer_popup(node, greyed);
        if (!menu) return {QStringLiteral("(no popup)")};
        QStringList offered;
        for (QAction* a : menu->actions())
            if (QStringList({"Stop", "Resume", "Reboot", "Reset", "Terminate"}).contains(a->text()) && a->isVisible() && a->isEnabled())
                offered << a->text();
        menu->hide();
        return offered;
    }

    // The worker's row right-clicked in the explorer's connection tree and `entry` clicked in its popup.
    bool click_explorer_popup(const CloudNodePtr& node, const QString& entry, bool greyed = false) {
        QMenu* menu = open_explorer_popup(node, greyed);
        if (!menu) return false;
        QAction* found = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == entry && a->isVisible() && a->isEnabled()) found = a;
        if (!found) {
            QStringList shown;
            for (QAction* a : menu->actions()) shown << a->text() + (a->isVisible() ? "" : " (hidden)") + (a->isEnabled() ? "" : " (disabled)");
            qWarning("no %s in the popup of %s: %s", qPrintable(entry), qPrintable(node->name), qPrintable(shown.join(", ")));
            menu->hide();
            return false;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(found).center());
        return true;
    }

    // `command` ("stop", "reboot", "terminate", "start") on the worker from `place`, as the user gives it there.
    bool give(const QString& place, const CloudNodePtr& node, const QString& command) {
        if (place == QLatin1String("explorer popup")) {
            static const QHash<QString, QString> entries{{"stop", "Stop"}, {"reboot", "Reboot"}, {"terminate", "Terminate"}, {"start", "Resume"}};
            return click_explorer_popup(node, entries.value(command));
        }
        CloudTab* tab = workers_tab();
        if (!tab || !select_in_workers_tab(tab, node->name)) return false;
        return place == QLatin1String("Cloud menu") ? click_cloud_menu(tab, command) : click_tool_bar(tab, command);
    }

    // The boxes shown since `from` with the given title.
    QList<vnt_test::BoxSeen> titled(qsizetype from, const QString& title) const {
        QList<vnt_test::BoxSeen> out;
        for (qsizetype i = from; i < watcher->boxes.size(); ++i)
            if (watcher->boxes[i].title == title) out << watcher->boxes[i];
        return out;
    }
    QByteArray boxes_since(qsizetype from) const { return vnt_test::ModalWatcher::told(watcher->boxes.mid(from)); }

    // A worksheet opened with Ctrl+O and moved onto the worker with the Worker button: bound to it.
    WSTab* worksheet_on(const CloudNodePtr& target) {
        WSTab* local = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        if (!local) return nullptr;
        const int tab_id = local->tab_id;
        bool picked = false;
        on_dialog = [&picked, target](QWidget* w) {
            if (!qobject_cast<CloudWorkerConfigDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            auto* combo = w->findChild<QComboBox*>(QStringLiteral("cloud_nodes_combo"));
            for (int i = 0; combo && i < combo->count(); ++i) {
                const QVariant data = combo->itemData(i);
                if (data.metaType() == QMetaType::fromType<CloudNodePtr>() && data.value<CloudNodePtr>()->instance_id == target->instance_id) {
                    combo->setCurrentIndex(i);
                    picked = true;
                }
            }
            if (!picked) return static_cast<QDialog*>(w)->reject();
            w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        };
        TabAction* action = local->_find_action(WSTab::CLOUD_WORKER_CONFIG);
        QWidget* button = action && action->toolbar_action ? win->toolbar->widgetForAction(action->toolbar_action) : nullptr;
        if (!button) return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        WSTab* bound = nullptr;
        (void)vnt_test::wait_for([&] {
            bound = current_sheet();
            return bound && bound->tab_id != tab_id && bound->node && bound->ready() && !bound->load_thread &&
                   !dynamic_cast<WSTab*>(win->tab_deck->get_tab(tab_id));
        }, vnt_test::ms(60000), QStringLiteral("the worksheet bound again and loaded"));
        on_dialog = nullptr;
        return picked && bound && bound->node && bound->node->instance_id == target->instance_id && settle(bound) ? bound : nullptr;
    }

    // The worker, once its jobs have ended, reads running and ready, and nothing of its life cycle runs.
    static bool left_running(const CloudNodePtr& node) {
        QTest::qWait(300);  // what a Yes would have started has started by now
        const CloudNodePtr now = record(node);
        return now && now->ready && now->state == NodeState::RUNNING && !life_cycle_job_of(node);
    }

    static QString running_cells(WebPageTab* page) {
        return vnt_test::NotebookPages::answer(page, QStringLiteral("String(document.querySelectorAll('.cell.running').length)"));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        workers.init(false);
        prepare_application(dir);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        south = vnt_test::sim_region(QStringLiteral("sim-south-1"));
        QVERIFY(south);
    }
    void cleanupTestCase() {
        for (const CloudNodePtr& n : launched)
            if (record(n)) vantoracore::api_manager_glbl().terminate_node({record(n)});
        worker_fleet_glbl().testing_reset();
        workers.stop_all();
        vantoracore::SimulatedProvider::stop_all();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
    }
    void init() {
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        CloudAppManager& fleet = worker_fleet_glbl();
        fleet.testing_reset();
        fleet.refresh_primary_regions_and_their_nodes();
        start_window();
    }
    void cleanup() {
        (void)vnt_test::wait_for(no_jobs_running, vnt_test::ms(60000), QStringLiteral("no job running"));
        close_window();
        worker_fleet_glbl().testing_reset();
    }

    // A worksheet bound to the worker: Stop, Reboot and Terminate ask the same question from every place, naming
    // it; No (the default) leaves the worker running with the worksheet on it; Yes to Stop stops it.
    void a_bound_worksheet_is_asked_about_from_every_place_data() {
        QTest::addColumn<QString>("place");
        QTest::newRow("workers tab tool bar") << "tool bar";
        QTest::newRow("workers tab Cloud menu") << "Cloud menu";
        QTest::newRow("explorer worker popup") << "explorer popup";
    }
    void a_bound_worksheet_is_asked_about_from_every_place() {
        QFETCH(QString, place);
        const auto account = qScopeGuard([id = vantoracore::core_conf_glbl().add_cloud_config_as_default(
                                              {{"cloud", "aws"}, {"region", "sim-south-1"}, {"aws_profile", "e2e"}})] {
            vantoracore::core_conf_glbl().remove_cloud_config(id);
        });
        const CloudNodePtr node = new_worker(QStringLiteral("bound ") + QString(place).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(node);
        WSTab* sheet = worksheet_on(node);
        QVERIFY2(sheet, boxes_since(0).constData());
        const QString sheet_name = sheet->tab_name();

        bool default_no = false;
        watcher->answer = [&](const vnt_test::BoxSeen&) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                default_no = box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No);
            return QMessageBox::No;
        };
        const QHash<QString, QString> what{
            {"stop", "Stopping it ends its session on it; it reconnects by itself when it is started again."},
            {"reboot", "Rebooting it ends its session on it; it reconnects by itself when it is back."},
            {"terminate", "Terminating it ends its session for good and closes its notebook, tracking and workflow pages."}};
        for (const QString& command : {QStringLiteral("stop"), QStringLiteral("reboot"), QStringLiteral("terminate")}) {
            const qsizetype before = watcher->boxes.size();
            default_no = false;
            QVERIFY2(give(place, node, command), qPrintable(command));
            const QString title = command.left(1).toUpper() + command.mid(1) + QStringLiteral(" Ruzid Ivedur");
            QTRY_VERIFY2_WITH_TIMEOUT(!titled(before, title).isEmpty(), boxes_since(before).constData(), 20000);
            QCOMPARE(titled(before, title).first().text, QStringLiteral("This worksheet is bound to Ruzid Ivedur ") + node->name +
                                                             QStringLiteral(":\n\n") + sheet_name + QStringLiteral("\n\n") + what.value(command) +
                                                             QStringLiteral("\n\nWould you like to ") + command + QStringLiteral(" it?"));
            QVERIFY(default_no);
            QVERIFY2(left_running(node), qPrintable(command));
            QVERIFY2(watcher->boxes.size() == before + 1, boxes_since(before).constData());  // Terminate's own question never came
            QVERIFY(sheet->node && sheet->node->instance_id == node->instance_id);
        }

        // Yes to Stop: the worker stops.
        watcher->answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Stop Ruzid Ivedur") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        const qsizetype before = watcher->boxes.size();
        QVERIFY(give(place, node, QStringLiteral("stop")));
        QTRY_VERIFY2_WITH_TIMEOUT(!titled(before, QStringLiteral("Stop Ruzid Ivedur")).isEmpty(), boxes_since(before).constData(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(record(node) && !record(node)->ready, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        // The fleet lists the region again a minute after a stop; Reload asks at once, as the user would.
        CloudTab* tab = workers_tab();
        QVERIFY(tab && click_tool_bar(tab, QStringLiteral("reload")));
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::worker_cell(tab, node->name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE),
                                  QStringLiteral("stopped"), 60000);
        QCOMPARE(record(node)->state, NodeState::STOPPED);
    }

    // A notebook page of the worker with a cell running: Stop, Reboot and Terminate ask from the workers tab and
    // from the explorer's popup alike, naming the notebook; No leaves the worker and the cell running, Yes to
    // Reboot reboots it. The same notebook idle and saved asks nothing: Terminate goes straight to its own
    // question (answered No).
    void a_running_notebook_cell_is_asked_about_from_every_place_data() {
        QTest::addColumn<QString>("place");
        QTest::newRow("workers tab tool bar") << "tool bar";
        QTest::newRow("explorer worker popup") << "explorer popup";
    }
    void a_running_notebook_cell_is_asked_about_from_every_place() {
        QFETCH(QString, place);
        const auto account = qScopeGuard([id = vantoracore::core_conf_glbl().add_cloud_config_as_default(
                                              {{"cloud", "aws"}, {"region", "sim-south-1"}, {"aws_profile", "e2e"}})] {
            vantoracore::core_conf_glbl().remove_cloud_config(id);
        });
        const CloudNodePtr node = new_worker(QStringLiteral("notebook ") + QString(place).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(node);
        QVERIFY(vnt_test::put_worker_file(node, vantoracore::CoreDef::NODE_HOME_PATH + QStringLiteral("/work.ipynb"),
                                          R"({"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})"));
        vnt_test::NotebookPages pages;
        QVERIFY2(pages.open(win.get(), node, QStringLiteral("work.ipynb")), qPrintable(pages.why));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);

        // ---- idle and saved: none of these questions; Terminate goes straight to its own, answered No
        vnt_test::NotebookPages::answer(pages.notebook, QStringLiteral("Jupyter.notebook.save_notebook(); 'saving'"));
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::NotebookPages::answer(pages.notebook, QStringLiteral("String(Jupyter.notebook.dirty)")),
                                  QStringLiteral("false"), 30000);
        QCOMPARE(running_cells(pages.notebook), QStringLiteral("0"));
        QVERIFY(WebPageTab::work_on_worker_pages(*node).isEmpty());
        qsizetype before = watcher->boxes.size();
        watcher->answer = [](const vnt_test::BoxSeen&) { return QMessageBox::No; };
        QVERIFY(give(place, node, QStringLiteral("terminate")));
        QTRY_VERIFY2_WITH_TIMEOUT(!titled(before, QStringLiteral("Terminating Ruzid Ivedur")).isEmpty(), boxes_since(before).constData(), 20000);
        QVERIFY2(watcher->boxes.size() == before + 1, boxes_since(before).constData());
        QVERIFY(left_running(node));

        // ---- a cell running: the question from here, No leaves both running
        QCOMPARE(vnt_test::NotebookPages::answer(pages.notebook, QStringLiteral(R"((function () {
            var nb = Jupyter.notebook;
            var cell = nb.get_cell(0) || nb.insert_cell_at_index('code', 0);
            cell.set_text('import time\ntime.sleep(900)');
            cell.execute();
            return 'ran';
        })())")), QStringLiteral("ran"));
        QTRY_COMPARE_WITH_TIMEOUT(running_cells(pages.notebook), QStringLiteral("1"), 30000);
        bool default_no = false;
        watcher->answer = [&](const vnt_test::BoxSeen&) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                default_no = box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No);
            return QMessageBox::No;
        };
        const QHash<QString, QString> what{
            {"stop", "Stopping it ends what runs there, and what is not saved is lost when the page loads again."},
            {"reboot", "Rebooting it ends what runs there, and what is not saved is lost when the page loads again."},
            {"terminate", "Terminating it ends what runs there and closes the page with what is not saved."}};
        for (const QString& command : {QStringLiteral("stop"), QStringLiteral("reboot"), QStringLiteral("terminate")}) {
            before = watcher->boxes.size();
            default_no = false;
            QVERIFY2(give(place, node, command), qPrintable(command));
            const QString title = command.left(1).toUpper() + command.mid(1) + QStringLiteral(" Ruzid Ivedur");
            QTRY_VERIFY2_WITH_TIMEOUT(!titled(before, title).isEmpty(), boxes_since(before).constData(), 20000);
            QCOMPARE(titled(before, title).first().text,
                     QStringLiteral("This notebook of Ruzid Ivedur ") + node->name +
                         QStringLiteral(" has work that would end:\n\nwork.ipynb: a cell is running, changes not saved\n\n") +
                         what.value(command) + QStringLiteral("\n\nWould you like to ") + command + QStringLiteral(" it?"));
            QVERIFY(default_no);
            QVERIFY2(left_running(node), qPrintable(command));
            QVERIFY2(watcher->boxes.size() == before + 1, boxes_since(before).constData());
            QCOMPARE(running_cells(pages.notebook), QStringLiteral("1"));
            QVERIFY(vnt_test::NotebookPages::kernel_connected(pages.notebook));
        }

        // ---- Yes to Reboot: the reboot begins
        watcher->answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Reboot Ruzid Ivedur") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        before = watcher->boxes.size();
        QVERIFY(give(place, node, QStringLiteral("reboot")));
        QTRY_VERIFY2_WITH_TIMEOUT(!titled(before, QStringLiteral("Reboot Ruzid Ivedur")).isEmpty(), boxes_since(before).constData(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(record(node) && !record(node)->ready, 20000);
        // Read not ready at once by the Reboot; its readiness wait, which the case's end waits for, brings it back.
    }

    // Reboot from the explorer's popup: once the worker is back, its popup offers Reboot and Reset again (the
    // core's record as it is now, as the workers tab reads it), and Stop; after a Stop it offers Resume, no Stop,
    // Reboot or Reset, before any Reload; resumed, Reboot again.
    void the_popup_offers_what_the_worker_can_do_now_after_a_reboot_and_a_stop() {
        const auto account = qScopeGuard([id = vantoracore::core_conf_glbl().add_cloud_config_as_default(
                                              {{"cloud", "aws"}, {"region", "sim-south-1"}, {"aws_profile", "e2e"}})] {
            vantoracore::core_conf_glbl().remove_cloud_config(id);
        });
        const CloudNodePtr node = new_worker(QStringLiteral("popup after reboot"));
        QVERIFY(node);
        const QStringList running{"Stop", "Reboot", "Reset", "Terminate"};
        QCOMPARE(popup_life_cycle_entries(node), running);
        const qint64 agent_before = vnt_test::pid_in(vantoracore::SimulatedProvider::simulation_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/pid"));

        const qsizetype before = watcher->boxes.size();
        QVERIFY(click_explorer_popup(node, QStringLiteral("Reboot")));
        QTRY_VERIFY_WITH_TIMEOUT(record(node) && !record(node)->ready, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running() && record(node)->ready, 60000);
        QVERIFY2(titled(before, QStringLiteral("Error")).isEmpty(), boxes_since(before).constData());
        QVERIFY(vnt_test::pid_in(vantoracore::SimulatedProvider::simulation_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/pid")) !=
                agent_before);  // rebooted: another agent
        QCOMPARE(record(node)->state, NodeState::RUNNING);
        QCOMPARE(popup_life_cycle_entries(node), running);
        // Reset, offered, is given: with no session of this run on the worker it says so.
        const qsizetype before_reset = watcher->boxes.size();
        QVERIFY(click_explorer_popup(node, QStringLiteral("Reset")));
        QTRY_VERIFY2_WITH_TIMEOUT(watcher->boxes.size() > before_reset, boxes_since(before_reset).constData(), 20000);
        QVERIFY2(watcher->boxes[before_reset].text.contains(QLatin1String("does not have any active processes")),
                 boxes_since(before_reset).constData());

        QVERIFY(click_explorer_popup(node, QStringLiteral("Stop")));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running() && record(node) && record(node)->state == NodeState::STOPPED, 60000);
        QCOMPARE(popup_life_cycle_entries(node, true), QStringList({"Resume", "Terminate"}));

        QVERIFY(click_explorer_popup(node, QStringLiteral("Resume"), true));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running() && record(node) && record(node)->ready, 60000);
        QCOMPARE(popup_life_cycle_entries(node), running);
    }

    // Five Reboots from the workers tab's tool bar of a worker a worksheet is bound to (Yes to the question): each
    // one a new agent, and the worker's processes as many after each as before the first; none of the agents,
    // sessions or services of an earlier boot is left running.
    void reboots_leave_no_process_of_the_worker_behind() {
        const auto account = qScopeGuard([id = vantoracore::core_conf_glbl().add_cloud_config_as_default(
                                              {{"cloud", "aws"}, {"region", "sim-south-1"}, {"aws_profile", "e2e"}})] {
            vantoracore::core_conf_glbl().remove_cloud_config(id);
        });
        const CloudNodePtr node = new_worker(QStringLiteral("five reboots"));
        QVERIFY(node);
        WSTab* sheet = worksheet_on(node);
        QVERIFY2(sheet, boxes_since(0).constData());
        watcher->answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Reboot Ruzid Ivedur") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        const QString pid_file = vantoracore::SimulatedProvider::simulation_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/pid");
        const QStringList first = processes_of(node);
        QVERIFY2(!first.isEmpty(), "no process of the worker before the reboots");
        QSet<qint64> agents{vnt_test::pid_in(pid_file)};
        for (int reboot = 1; reboot <= 5; ++reboot) {
            CloudTab* tab = workers_tab();
            QVERIFY(tab && select_in_workers_tab(tab, node->name));
            QVERIFY(click_tool_bar(tab, QStringLiteral("reboot")));
            QTRY_VERIFY_WITH_TIMEOUT(record(node) && !record(node)->ready, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running() && record(node)->ready, 60000);
            // The worksheet back on the worker (its session made again), as before the reboot.
            QTRY_VERIFY_WITH_TIMEOUT(sheet->node && sheet->ready() && !sheet->load_thread, 60000);
            const qint64 agent = vnt_test::pid_in(pid_file);
            QVERIFY2(!agents.contains(agent), qPrintable(QStringLiteral("reboot %1 kept agent %2").arg(reboot).arg(agent)));
            agents << agent;
            // An ended process may take a moment to go after its agent; one that stays is left behind.
            QTRY_VERIFY2_WITH_TIMEOUT(processes_of(node).size() == first.size(),
                                      qPrintable(QStringLiteral("after reboot %1: %2\nbefore the first: %3")
                                                     .arg(reboot).arg(processes_of(node).join(QLatin1String("; ")), first.join(QLatin1String("; ")))),
                                      20000);
            for (const QString& p : processes_of(node)) {
                const qint64 pid = p.section(QLatin1Char(' '), 0, 0).toLongLong();
                QVERIFY2(pid == agent || !agents.contains(pid), qPrintable(QStringLiteral("an agent of an earlier boot runs on: ") + p));
            }
        }
    }

    // The list refreshed right after the selected worker's agent died (killed as the out-of-memory killer kills
    // it): the worker, now read stopped, is still the selected row, and Resume from the tool bar brings it back
    // ready, no "Please select" box.
    void a_refresh_after_an_agent_dies_keeps_the_selected_row() {
        const CloudNodePtr first = new_worker(QStringLiteral("kept first"));
        const CloudNodePtr killed = new_worker(QStringLiteral("kept killed"));
        QVERIFY(first && killed);
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        QVERIFY(select_in_workers_tab(tab, killed->name));
        QAbstractItemModel* shown = tab->nodes_tree_view->model();
        const QString folder = vantoracore::SimulatedProvider::simulation_dir() + QLatin1Char('/') + killed->uuid;
        QVERIFY(vnt_test::kill_and_wait(vnt_test::pid_in(folder + QStringLiteral("/pid"))));
        QVERIFY(click_tool_bar(tab, QStringLiteral("reload")));
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::worker_cell(tab, killed->name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE),
                                  QStringLiteral("stopped"), 60000);
        QVERIFY(tab->nodes_tree_view->model() != shown);  // the list was built anew
        const QModelIndex current = tab->nodes_tree_view->currentIndex();
        QVERIFY(current.isValid());
        QCOMPARE(current.row(), vnt_test::worker_row(tab, killed->name));
        QVERIFY(tab->nodes_tree_view->selectionModel()->isRowSelected(current.row(), current.parent()));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);

        const qsizetype before = watcher->boxes.size();
        QTest::mouseClick(win->toolbar->widgetForAction(tab->_find_action(QStringLiteral("start"))->toolbar_action), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::worker_cell(tab, killed->name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY),
                                  QStringLiteral("Ready!"), 60000);
        QVERIFY2(titled(before, QStringLiteral("Error")).isEmpty(), boxes_since(before).constData());
        for (qsizetype i = before; i < watcher->boxes.size(); ++i)
            QVERIFY2(!watcher->boxes[i].text.contains(QLatin1String("Please select")), boxes_since(before).constData());
        QCOMPARE(vnt_test::worker_cell(tab, first->name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
    }
};

VNT_TEST_MAIN(TestE2EWorkerQuestions)
#include "test_e2e_worker_questions.moc"
