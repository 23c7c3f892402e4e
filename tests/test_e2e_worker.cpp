// A worksheet on a real local worker as a user meets it in the real main window: a large CSV opened from the
// command line and uploaded through the worker configuration, steps run on both sides and on the worker alone,
// the worker's full frame against the same steps run here, an export written on the worker, the session ended
// with its tab, and the offline box once the worker's agent is gone.
#include "explorer_disk_fixture.h"
#include "file_dialog_answer.h"
#include "manual_clock.h"
#include "sheet_fixture.h"
#include "test_common.h"
#include "frame_dump.h"
#include "notebook_resume.h"
#include "real_worker.h"
#include "simulated_workers.h"
#include "vantoracore/init.h"

#include <QThreadPool>
#include "pg_fixture.h"
#include "s3_fixture.h"
#include "worker_fixture.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/signal_hub.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "dialogs/save_dialog.h"
#include "dialogs/save_mode.h"
#include "dialogs/worker_config_dialog.h"
#include "explorer/panel.h"
#include "explorer/connection_tree.h"
#include "explorer/explore_tab.h"
#include "explorer/folder_tree.h"
#include "explorer/explore_task.h"
#include "explorer/worker_files.h"
#include "fleet/transfer_pane.h"
#include "explorer/shared_panes.h"
#include "explorer/picker_dialog.h"
#include "explorer/preview.h"
#include "explorer/connection_dialogs.h"
#include "explorer/relational_db.h"
#include "ui_ui_explorer_sql_browser_form.h"
#include "explorer/source_view.h"
#include "ui_ui_explorer_actions_form.h"
#include "ui_ui_explorer_selected_key_form.h"
#include "fleet/worker_fleet.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"
#include "tabs/browser_tab.h"

#include "vantoracore/api_def.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/core_def.h"
#include "vantoracore/regions.h"
#include "vantoracore/step.h"
#include "vantoracore/tunnels.h"
#include "vantoracore/worksheet.h"

#include <QDirIterator>
#include <QHash>
#include <QSet>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QComboBox>
#include <QAbstractButton>
#include <QGroupBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QSaveFile>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QToolBar>
#include <csignal>

using vantoracore::CloudNodePtr;
using vantoracore::CoreDef;
using vantoracore::StepType;
using vnt_test::child;
using vnt_test::click_disk_row;
using vnt_test::disk_row;
using vnt_test::press;

namespace {

constexpr int kRows = 200000;
// The worksheet's default sample in the application: the first 10 000 rows.
constexpr int kSampleRows = 10000;
const QStringList kCities = {"Oslo", "Rome", "Lima", "Pune", "Kiev"};

// Row i of the generated file: id, city, price (always "<n>.5"), qty.
int price_units(int i) { return int((qint64(i) * 7919) % 1000); }
QStringList source_row(int i) {
    return {QString::number(i), kCities[i % kCities.size()], QString::number(price_units(i)) + QStringLiteral(".5"),
            QString::number(i % 17)};
}
bool kept_by_filter(int i) { return price_units(i) >= 500; }  // col[price] > 500
bool kept_by_query(int i) { return kept_by_filter(i) && i % 3 == 0; }
QStringList query_row(int i) {
    QStringList r = source_row(i);
    r[3] = QString::number((i % 17) * 2);
    return r;
}

const QString kQuery = QStringLiteral("SELECT id, town, price, qty * 2 AS qty2 FROM road WHERE id % 3 = 0 ORDER BY id");

bool write_source(const QString& path) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray text = "id,city,price,qty\n";
    text.reserve(kRows * 24);
    for (int i = 0; i < kRows; ++i) text += source_row(i).join(QLatin1Char(',')).toUtf8() + '\n';
    f.write(text);
    return f.commit();
}

// One GET to a loopback port with a service's token: status and body (status 0 when nothing answered).
std::pair<int, QByteArray> http_get(int port, const QString& path, const QByteArray& token) {
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setRawHeader("X-Vantora-Token", token);
    if (!token.isEmpty()) request.setRawHeader("Authorization", "token " + token);  // as the notebook server takes it
    request.setTransferTimeout(30000);
    QNetworkReply* reply = nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    delete reply;
    return {status, body};
}

bool port_answers(int port) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return s.waitForConnected(vnt_test::ms(2000));
}

const QString kSimulation = QStringLiteral(VNT_FIXTURES_DIR "/simulation.json");

qint64 session_pid(const CloudNodePtr& node, const QString& worker_id) {
    const vantoracore::NodeResult fresh = vantoracore::cloud_manager_glbl().refresh_node(node);
    return fresh.node ? fresh.node->get_worker_stat(worker_id).pid.value_or(0) : 0;
}

// The processes a worker runs for this application (its agent, sessions and services), by pid: those whose
// command line names the worker's folder or that work in it. A zombie counts as ended.
QSet<qint64> processes_in(const QString& folder) {
    QSet<qint64> found;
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
        const bool named = cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains(name);
        const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
        if (named || cwd == folder || cwd.startsWith(folder + QLatin1Char('/'))) found.insert(pid);
    }
    return found;
}

}  // namespace

class TestE2EWorker : public QObject, public vnt_test::MainWinDriver {
    Q_OBJECT

    QTemporaryDir dir;
    vnt_test::WorkerFixture workers;
    CloudNodePtr node;
    QString source;

    // The fleet lists one local region with these workers, so the worker commands are open.
    void list_in_fleet(const QList<CloudNodePtr>& nodes) {
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
        for (const CloudNodePtr& n : nodes) vantoracore::cloud_manager_glbl().remember_node(n);
    }

    // A click on the tab's "Worker" tool bar button; in the configuration dialog the worker is picked and OK
    // pressed. The upload makes a worksheet on that worker in place of `tab`; returns it once it has loaded.
    WSTab* upload_with_worker_button(WSTab* tab, const CloudNodePtr& target) {
        const int tab_id = tab->tab_id;
        const int boxes_before = watcher->boxes.size();
        bool picked = false;
        on_dialog = [&picked, target](QWidget* w) {
            if (!qobject_cast<CloudWorkerConfigDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            auto* combo = child<QComboBox>(w, "cloud_nodes_combo");
            for (int i = 0; i < combo->count(); ++i) {
                const QVariant data = combo->itemData(i);
                if (data.metaType() == QMetaType::fromType<CloudNodePtr>() &&
                    data.value<CloudNodePtr>()->instance_id == target->instance_id) {
                    combo->setCurrentIndex(i);
                    picked = true;
                }
            }
            if (!picked) return static_cast<QDialog*>(w)->reject();
            press(w, QDialogButtonBox::Ok);
        };
        TabAction* action = tab->_find_action(WSTab::CLOUD_WORKER_CONFIG);
        if (!action || !action->toolbar_action) return nullptr;
        activate();
        QWidget* button = win->toolbar->widgetForAction(action->toolbar_action);
        if (!button || !button->isVisible()) return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        WSTab* bound = nullptr;
        // The old worksheet goes (a placeholder may keep its id) once the new one has loaded on the worker.
        vnt_test::wait_for(
            [&] {
                bound = current_sheet();
                return bound && bound->tab_id != tab_id && bound->node && bound->ready() && !bound->load_thread &&
                       !dynamic_cast<WSTab*>(win->tab_deck->get_tab(tab_id));
            },
            vnt_test::ms(60000), QStringLiteral("the worksheet loaded anew on the worker"));
        on_dialog = nullptr;
        if (!picked || !bound || !bound->node || dynamic_cast<WSTab*>(win->tab_deck->get_tab(tab_id))) return nullptr;
        if (!settle(bound)) return nullptr;
        // The one box is the upload's report: a fresh upload asks nothing (no "load from the original source").
        QStringList titles;
        for (int i = boxes_before; i < watcher->boxes.size(); ++i) titles << watcher->boxes[i].title;
        if (titles != QStringList{QStringLiteral("Upload completed")}) {
            qWarning("boxes after the upload: %s", qPrintable(titles.join(QStringLiteral(", "))));
            return nullptr;
        }
        return bound;
    }

    // A new worker `name` listed in the fleet, and the sales fixture opened with Ctrl+O and uploaded to it with the
    // Worker button: that worksheet, null when the worker or any step failed.
    WSTab* sales_on_new_worker(const QString& name, CloudNodePtr* worker) {
        *worker = workers.launch(name);
        if (!*worker) return nullptr;
        list_in_fleet({node, *worker});
        WSTab* local = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        return local ? upload_with_worker_button(local, *worker) : nullptr;
    }

    // Kills the worker's agent; true once it is gone.
    static bool kill_agent(const CloudNodePtr& worker) {
        const qint64 agent = vnt_test::WorkerFixture::agent_pid(worker);
        return agent > 0 && ::kill(static_cast<pid_t>(agent), SIGKILL) == 0 && vnt_test::WorkerFixture::wait_dead(agent, 10000);
    }

    // The committed simulation's regions in the fleet, and its ready "Simulated worker A" (with its figures).
    // Stops the simulated worker as the user does (its machine type has a local disk: the question is answered
    // Yes) and waits until the fleet lists it stopped; the fleet lists the region again a minute after a stop, so
    // Reload asks every second, as the user would.
    bool stop_simulated(const CloudNodePtr& sim) {
        watcher->answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Stopping Ruzid Ivedur with local SSD") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        worker_fleet_glbl().stop_node(vnt_test::record(sim));
        watcher->answer = nullptr;
        QElapsedTimer asked;
        asked.start();
        return QTest::qWaitFor([&] {
            if (vnt_test::record(sim) && vnt_test::record(sim)->is_inactive) return true;
            if (asked.elapsed() > 1000) {
                worker_fleet_glbl().refresh_nodes_async(sim->region);
                asked.restart();
            }
            return false;
        }, vnt_test::ms(60000));
    }

    CloudNodePtr simulated_worker_a() {
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        CloudAppManager& fleet = worker_fleet_glbl();
        fleet.testing_reset();
        fleet.refresh_primary_regions_and_their_nodes();
        // The start-up refresh lists every region's workers; a worker still starting shows at a later refresh.
        CloudNodePtr sim;
        QElapsedTimer since_refresh;
        since_refresh.start();
        vnt_test::wait_for([&] {
            for (const vantoracore::CloudRegionPtr& r : fleet.get_region_list())
                for (const CloudNodePtr& n : fleet.get_node_list(r))
                    if (n->name == QLatin1String("Simulated worker A") && n->ready) sim = n;
            if (!sim && since_refresh.elapsed() > 2000) {
                for (const vantoracore::CloudRegionPtr& r : fleet.get_region_list()) fleet.refresh_nodes_async(r);
                since_refresh.restart();
            }
            return sim != nullptr;
        }, vnt_test::ms(60000), QStringLiteral("the simulated worker A ready"));
        return sim;
    }

    Exp2Tab* explore_tab() const {
        for (Tab* t : win->tab_deck->tab_list)
            if (auto* e = qobject_cast<Exp2Tab*>(t)) return e;
        return nullptr;
    }

    // The user's account activated in the simulated worker's region (which the simulation lists anyway); the
    // guard forgets it again.
    static auto activate_simulated_account() {
        const int account = vantoracore::core_conf_glbl().add_cloud_config_as_default(
            {{"cloud", "aws"}, {"region", "sim-north-1"}, {"aws_profile", "e2e"}});
        return qScopeGuard([account] { vantoracore::core_conf_glbl().remove_cloud_config(account); });
    }

    // A click on the worker's row of an explorer panel once its region's listing shows it enabled; returns the
    // worker-file source the click opened.
    static std::shared_ptr<Exp2WnFileConnMgr> open_worker_files(Exp2Widget* panel, Exp2WidgetMgr* mgr, const CloudNodePtr& worker) {
        QTreeView* conns = panel->conn_tree_widget->conn_tree_view;
        QModelIndex row;
        vnt_test::wait_for([&] {
            const QModelIndexList hits = conns->model() ? conns->model()->match(conns->model()->index(0, 0), Qt::DisplayRole,
                                                                                  worker->name, 1, Qt::MatchExactly | Qt::MatchRecursive)
                                                        : QModelIndexList();
            row = hits.isEmpty() ? QModelIndex() : hits.first();
            return row.isValid() && (row.flags() & Qt::ItemIsEnabled);
        }, vnt_test::ms(60000), QStringLiteral("the worker's row enabled in the explorer's connections"));
        if (!row.isValid()) return nullptr;
        conns->expand(row.parent());
        conns->scrollTo(row);
        QTest::mouseClick(conns->viewport(), Qt::LeftButton, {}, conns->visualRect(row).center());
        std::shared_ptr<Exp2WnFileConnMgr> files;
        vnt_test::wait_for([&] {
            files = std::dynamic_pointer_cast<Exp2WnFileConnMgr>(mgr->current_conn_mgr());
            return files != nullptr;
        }, vnt_test::ms(60000), QStringLiteral("the worker's files opened in the explorer"));
        return files;
    }

    // Export Data from the menu (the dialog handler answers its dialogs); true once the completion box came.
    bool export_data_completed() {
        const qsizetype boxes_before = watcher->boxes.size();
        win->action_export_data_menu->trigger();
        return vnt_test::wait_for([&] {
            return std::any_of(watcher->boxes.begin() + boxes_before, watcher->boxes.end(),
                               [](const vnt_test::BoxSeen& b) { return b.text.contains(QLatin1String("Completed exporting data.")); });
        }, vnt_test::ms(60000), QStringLiteral("Export Data's completion box"));
    }

    // The transfer tab the request opened: Start pressed, waited until its button says the transfer is done.
    bool run_transfer_tab() {
        FileTransferTab* transfer = nullptr;
        vnt_test::wait_for([&] {
            transfer = dynamic_cast<FileTransferTab*>(win->tab_deck->get_current_tab());
            return transfer && transfer->ui->start_transfer_button->isEnabled();
        }, vnt_test::ms(60000), QStringLiteral("the transfer tab with its Start enabled"));
        if (!transfer || !transfer->ui->start_transfer_button->isEnabled()) return false;
        QTest::mouseClick(transfer->ui->start_transfer_button, Qt::LeftButton);
        return vnt_test::wait_for([&] {
            return transfer->ui->start_transfer_button->text() == QLatin1String("File transfer completed - close tab");
        }, vnt_test::ms(60000), QStringLiteral("the transfer tab's button saying the transfer completed"));
    }

    // Waits until no job of the tab talks to the worker any more.
    static bool worker_idle(WSTab* tab, int ms = 60000) {
        return vnt_test::wait_for(
            [tab] {
                return tab->ready() && (!tab->step_node_thread || !tab->step_node_thread->isRunning()) &&
                       (!tab->get_ws_state_thread || !tab->get_ws_state_thread->isRunning()) &&
                       (!tab->get_df_thread || !tab->get_df_thread->isRunning()) &&
                       (!tab->export_data_thread || !tab->export_data_thread->isRunning());
            },
            vnt_test::ms(ms), QStringLiteral("no job of the worksheet talking to its worker"));
    }

    // Saved connections of the simulated worker's region as an earlier run left them: a PostgreSQL one with
    // its last query, and a bucket. Made once per suite.
    std::unique_ptr<vnt_test::PgFixture> pg;
    std::unique_ptr<vnt_test::S3Fixture> s3;
    const QString kSavedQuery = QStringLiteral("SELECT 41 + 1 AS answer");
    vantoracore::CloudRegionPtr saved_region;
    bool saved_connections(const vantoracore::CloudRegionPtr& region) {
        if (pg) return pg->error().isEmpty() && s3->error().isEmpty();
        pg = std::make_unique<vnt_test::PgFixture>();
        s3 = std::make_unique<vnt_test::S3Fixture>();
        if (!pg->error().isEmpty() || !s3->error().isEmpty()) return false;
        saved_region = region;
        vantoracore::DefinedConnectionProvider store(region);
        auto db = std::make_shared<vantoracore::RelationalConnConf>(vantoracore::VNTConn::POSTGRESQL);
        db->host = pg->host();
        db->port = pg->port();
        db->user = pg->user();
        db->password = pg->password();
        db->database = pg->database();
        db->sql_query = kSavedQuery;
        auto bucket = std::make_shared<vantoracore::S3ConnConf>(s3->conn());
        return store.create(QStringLiteral("Road database"), db, QString(), true).op_result.success &&
               store.create(QStringLiteral("Road bucket"), bucket, QString(), true).op_result.success;
    }
    QString stored_query() {
        vantoracore::DefinedConnectionProvider store(saved_region);
        for (const auto& c : store.get_conn_list().items)
            if (c.name == QLatin1String("Road database"))
                if (const auto* db = dynamic_cast<const vantoracore::RelationalConnConf*>(c.conn_conf.get())) return db->sql_query;
        return QStringLiteral("<none>");
    }
    // A click on the connection tree's row named `name` (enabled); false when no such row shows.
    bool click_connection_row(Exp2Tab* explore, const QString& name) {
        QTreeView* conns = explore->exp2_panel->conn_tree_widget->conn_tree_view;
        QModelIndex row;
        vnt_test::wait_for([&] {
            const QModelIndexList hits = conns->model() ? conns->model()->match(conns->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                                                  Qt::MatchExactly | Qt::MatchRecursive)
                                                        : QModelIndexList();
            row = hits.isEmpty() ? QModelIndex() : hits.first();
            return row.isValid() && (row.flags() & Qt::ItemIsEnabled);
        }, vnt_test::ms(60000), QStringLiteral("the connection row ") + name);
        if (!row.isValid()) return false;
        conns->expand(row.parent());
        conns->scrollTo(row);
        QTest::mouseClick(conns->viewport(), Qt::LeftButton, {}, conns->visualRect(row).center());
        return true;
    }

    QString tab_text(WSTab* tab) const { return win->tab_holder->tabText(win->tab_holder->indexOf(tab->tab_widget)); }

    // The worker file at `path` on `worker` opened as a user does: its row in the explorer's worker files
    // double-clicked. The new worksheet once it has loaded there, null when any of it failed.
    WSTab* open_worker_file(const CloudNodePtr& worker, const QString& path) {
        Exp2Tab* explore = explore_tab();
        if (!explore) return nullptr;
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        const std::shared_ptr<Exp2WnFileConnMgr> files = open_worker_files(explore->exp2_panel, explore->exp2_panel_mgr.get(), worker);
        if (!files) return nullptr;
        const QString folder = QFileInfo(path).path();
        if (!vnt_test::wait_for([&] {
                const QModelIndex at = disk_row(files->tree_nav_widget(), folder);
                if (at.isValid()) files->tree_nav_widget()->navigate_tree_view->expand(at);
                return disk_row(files->tree_nav_widget(), path).isValid();
            }, vnt_test::ms(60000), QStringLiteral("the worker file %1 in the explorer").arg(path)))
            return nullptr;
        QList<WSTab*> before;
        for (Tab* t : win->tab_deck->tab_list)
            if (auto* sheet = dynamic_cast<WSTab*>(t)) before << sheet;
        if (!vnt_test::double_click_disk_row(files->tree_nav_widget(), path)) return nullptr;
        WSTab* opened = nullptr;
        vnt_test::wait_for([&] {
            for (Tab* t : win->tab_deck->tab_list)
                if (auto* sheet = dynamic_cast<WSTab*>(t); sheet && !before.contains(sheet)) opened = sheet;
            return opened && opened->node && opened->ready() && !opened->load_thread;
        }, vnt_test::ms(60000), QStringLiteral("a worksheet of %1 opened and loaded").arg(path));
        return opened && settle(opened) && worker_idle(opened) ? opened : nullptr;
    }

    // A click on the tab's "Worker" button; in the configuration dialog `target` picked and OK pressed. True once
    // the dialog was answered so; `offered` gets the workers it listed.
    bool choose_worker_with_button(WSTab* tab, const CloudNodePtr& target, QStringList* offered = nullptr) {
        bool picked = false;
        on_dialog = [&picked, target, offered](QWidget* w) {
            if (!qobject_cast<CloudWorkerConfigDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            auto* combo = child<QComboBox>(w, "cloud_nodes_combo");
            for (int i = 0; i < combo->count(); ++i) {
                if (offered) *offered << combo->itemText(i);
                const QVariant data = combo->itemData(i);
                if (data.metaType() == QMetaType::fromType<CloudNodePtr>() &&
                    data.value<CloudNodePtr>()->instance_id == target->instance_id) {
                    combo->setCurrentIndex(i);
                    picked = true;
                }
            }
            if (!picked) return static_cast<QDialog*>(w)->reject();
            press(w, QDialogButtonBox::Ok);
        };
        TabAction* action = tab->_find_action(WSTab::CLOUD_WORKER_CONFIG);
        if (!action || !action->toolbar_action) return false;
        win->tab_holder->setCurrentWidget(tab->tab_widget);
        activate();
        QWidget* button = win->toolbar->widgetForAction(action->toolbar_action);
        if (!button || !button->isVisible()) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        vnt_test::wait_for([&] { return picked && !QApplication::activeModalWidget(); }, vnt_test::ms(10000),
                           QStringLiteral("worker %1 picked in the configuration dialog").arg(target->name));
        on_dialog = nullptr;
        return picked;
    }

    // A second ready worker in the simulated worker's region, listed by the fleet; the guard terminates it.
    CloudNodePtr second_simulated_worker(const CloudNodePtr& sim, const QString& name) {
        CloudNodePtr other = vnt_test::launch_simulated(sim->region, name);
        if (!other) return nullptr;
        CloudAppManager& fleet = worker_fleet_glbl();
        const bool listed = vnt_test::wait_for([&] {
            fleet.refresh_nodes_async(sim->region);
            for (const CloudNodePtr& n : fleet.get_node_list(sim->region))
                if (n->instance_id == other->instance_id && n->ready) return true;
            return false;
        }, vnt_test::ms(60000), QStringLiteral("worker %1 listed ready").arg(name));
        return listed ? other : nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        workers.init();
        prepare_application(dir);
        node = workers.launch(QStringLiteral("road"));
        QVERIFY(node);
        source = dir.filePath(QStringLiteral("road.csv"));
        QVERIFY(write_source(source));
    }
    void cleanupTestCase() {
        workers.stop_all();
        vantoracore::SimulatedProvider::stop_all();
    }

    void init() {
        list_in_fleet({node});
        start_window();
    }
    void cleanup() {
        close_window();
        explore2_runner() = nullptr;
        worker_fleet_glbl().testing_reset();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
    }

    void the_worker_road() {
        // ---- opened from the command line (read when the tab page first shows, after this test has begun)
        win->process_arguments = [this] { return QStringList{QStringLiteral("vantora-app"), source}; };
        QVERIFY(QTest::qWaitFor([this] { return current_sheet() != nullptr; }, vnt_test::ms(20000)));
        WSTab* local = current_sheet();
        QVERIFY(settle(local));
        QVERIFY(!local->node);
        QCOMPARE(grid_header(local), (QStringList{"id", "city", "price", "qty"}));

        // ---- moved to the worker by the configuration's upload
        WSTab* tab = upload_with_worker_button(local, node);
        QVERIFY(tab);
        QVERIFY(tab->node->same_node(*node));
        QVERIFY(tab->wsm->webs_client());
        const QString worker_id = tab->wsm->webs_client()->worker_id().value_or(QString());
        QVERIFY(!worker_id.isEmpty());
        QCOMPARE(win->tab_holder->tabText(win->tab_holder->indexOf(tab->tab_widget)), QStringLiteral("road"));
        const auto uploaded = std::find_if(watcher->boxes.begin(), watcher->boxes.end(),
                                           [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("Upload completed"); });
        QVERIFY(uploaded != watcher->boxes.end());
        const auto node_file = std::dynamic_pointer_cast<vantoracore::NodeFileConnConf>(tab->wsm->ws()->load_step_conn_conf());
        QVERIFY(node_file);
        QVERIFY(uploaded->text.endsWith(node_file->file_path));

        // ---- the sample shows: the first rows of the file, all rows held by the worker
        {
            const Rows rows = grid_rows(tab);
            QCOMPARE(rows.size(), kSampleRows);
            for (int i = 0; i < rows.size(); ++i) QCOMPARE(rows[i], source_row(i));
            QCOMPARE(tab->wsm->ws()->sampling_settings().total_rows, std::optional<qint64>(kRows));
        }

        // ---- rename and filter run here on the sample and on the worker
        rename_with_ctrl_r(tab, QStringLiteral("city"), QStringLiteral("town"));
        QCOMPARE(grid_header(tab), (QStringList{"id", "town", "price", "qty"}));
        filter_with_ctrl_f(tab, QStringLiteral("price"), QStringLiteral("col[price] > 500"));
        QVERIFY(worker_idle(tab));
        {
            Rows expected;
            for (int i = 0; i < kSampleRows; ++i)
                if (kept_by_filter(i)) expected << source_row(i);
            QCOMPARE(grid_rows(tab), expected);
        }
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN, StepType::RUN_FILTER}));

        // ---- the SQL query runs on the worker only: Query opens the code tab, whose run hands the query back
        const int tabs_before = win->tab_holder->count();
        click_prepare_button(tab, QStringLiteral("sql"));
        QTRY_COMPARE(win->tab_holder->count(), tabs_before + 1);
        Tab* code_tab = win->tab_deck->get_current_tab();
        QVERIFY(code_tab && code_tab != tab);
        app_status_glbl().signals->on_apply_code(tab->tab_id, code_tab->tab_id, kQuery, true, QStringLiteral("road"), true);
        QTRY_COMPARE(win->tab_holder->count(), tabs_before);
        QVERIFY(!tab->step_thread || tab->step_thread->isFinished());
        QVERIFY(worker_idle(tab));
        QVERIFY2(std::none_of(watcher->boxes.begin(), watcher->boxes.end(),
                              [](const vnt_test::BoxSeen& b) { return b.title.contains(QLatin1String("Error")); }),
                 qPrintable(watcher->boxes.last().text));

        QList<int> query_ids;
        for (int i = 0; i < kRows; ++i)
            if (kept_by_query(i)) query_ids << i;
        // The sample comes from the worker's result.
        QCOMPARE(grid_header(tab), (QStringList{"id", "town", "price", "qty2"}));
        {
            const Rows rows = grid_rows(tab);
            QCOMPARE(rows.size(), kSampleRows);
            for (int r = 0; r < rows.size(); ++r) QCOMPARE(rows[r], query_row(query_ids[r]));
        }

        // ---- the state refresh brought the worker's steps back, the one run there only among them
        const QList<StepType> all_kinds = {StepType::LOAD, StepType::RENAME_COLUMN, StepType::RUN_FILTER, StepType::NODE_RUN_SQL};
        QCOMPARE(kinds(tab), all_kinds);
        auto& api = vantoracore::api_manager_glbl();
        const vantoracore::ResponsePtr state = api.get_response(vantoracore::GetWSStateRequest(), tab->wsm->webs_client());
        QVERIFY(state && state->op_result.success);
        const auto worker_steps = tab->wsm->get_steps_from_dict(vantoracore::GetWSStateResponse::from_response(*state).step_dict_list);
        const std::vector<vantoracore::Step> held = tab->wsm->ws()->step_list();
        QCOMPARE(worker_steps.size(), held.size());
        QCOMPARE(std::vector<vantoracore::Step>(worker_steps.begin() + 1, worker_steps.end()),
                 std::vector<vantoracore::Step>(held.begin() + 1, held.end()));
        // The load as the worker's session recorded it reads the same file; the worksheet keeps its own record.
        const auto* theirs = dynamic_cast<const vantoracore::NodeFileConnConf*>(worker_steps.front().conn_conf().get());
        const auto* own = dynamic_cast<const vantoracore::NodeFileConnConf*>(held.front().conn_conf().get());
        QVERIFY(theirs && own);
        QCOMPARE(theirs->file_path, own->file_path);
        QCOMPARE(own->ws_uuid, tab->wsm->ws()->ws_uuid());

        // ---- GetDF with All equals the same steps run here in the worker's mode
        vantoracore::GetDFRequest all_rows;
        all_rows.sampling_method = QStringLiteral("All");
        const vantoracore::DfResult full = api.get_df(all_rows, tab->wsm->webs_client());
        QVERIFY2(full.op_result.success, qPrintable(full.op_result.msg.value_or(QString())));
        QVERIFY(full.df);
        QCOMPARE(full.df->row_count(), qint64(query_ids.size()));
        QCOMPARE(full.df->value_text(full.df->row_count() - 1, 0), QString::number(query_ids.last()));

        vantoracore::WorksheetManager here;
        here.set_on_node(true);
        vantoracore::LoadArgs load;
        load.conn_conf = std::make_shared<vantoracore::LocalFileConnConf>(source, QStringLiteral("All"));
        const vantoracore::OPResult loaded = here.load(load);
        QVERIFY2(loaded.success, qPrintable(loaded.msg.value_or(QString())));
        QCOMPARE(here.ws()->row_count(), qint64(kRows));
        const std::vector<vantoracore::Step> steps = tab->wsm->ws()->step_list();
        vantoracore::RunArgs run;
        run.step_list.assign(steps.begin() + 1, steps.end());
        for (const vantoracore::OPResult& r : here.run_step_list(run)) QVERIFY2(r.success, qPrintable(r.msg.value_or(QString())));
        QCOMPARE(vnt_test::dump(*full.df), vnt_test::dump(here.ws()->df()));

        // ---- an export on the worker writes every row; the explorer's answer is a file in the worker's home
        const QString export_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/road_export.csv");
        const QString export_local = vnt_test::WorkerFixture::home_of(node) + QStringLiteral("/road_export.csv");
        QVERIFY(!QFileInfo::exists(export_local));
        explore2_runner() = [this, export_path](QWidget*, const std::shared_ptr<Explore2Task>& task) -> std::shared_ptr<Explore2Result> {
            if (!task->can_write()) return nullptr;
            return std::make_shared<Explore2Result>(std::make_shared<vantoracore::NodeFileConnConf>(export_path), node->region, node);
        };
        on_dialog = [](QWidget* w) {
            if (!qobject_cast<SaveDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            child<QComboBox>(w, "operation_combo")->setCurrentIndex(static_cast<int>(SaveMode::EXPORT_DATA));
            QTest::mouseClick(child<QAbstractButton>(w, "output_conn_browse_button"), Qt::LeftButton);
            press(w, QDialogButtonBox::Ok);
        };
        QVERIFY(export_data_completed());
        on_dialog = nullptr;
        QVERIFY(worker_idle(tab));
        QCOMPARE(dialogs_seen.filter(QStringLiteral("SaveDialog")).size(), 1);
        {
            QFile exported(export_local);
            QVERIFY(exported.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = exported.readAll().split('\n');
            QCOMPARE(lines.first(), QByteArray("id,town,price,qty2"));
            const qsizetype data_lines = lines.size() - 1 - (lines.last().isEmpty() ? 1 : 0);
            QCOMPARE(data_lines, qsizetype(query_ids.size()));
            QCOMPARE(lines.at(1), query_row(query_ids.first()).join(QLatin1Char(',')).toUtf8());
        }

        // ---- closing the tab ends its session: the session's process is gone
        const qint64 pid = session_pid(node, worker_id);
        QVERIFY(vnt_test::WorkerFixture::process_alive(pid));
        watcher->answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Not Saved") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        const int open_tabs = win->tab_holder->count();
        win->tab_holder->setCurrentWidget(tab->tab_widget);
        window_key(Qt::Key_W);
        QTRY_COMPARE_WITH_TIMEOUT(win->tab_holder->count(), open_tabs - 1, 15000);
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 15000));
    }

    // A second worksheet on its own worker: once the worker's agent is killed, the third failed beat brings
    // the offline box, once.
    void killed_agent_goes_offline_at_the_third_beat() {
        vnt_test::ScopedManualClock clock;
        // The heart beat's timers only: the fleet's deferred refreshes and checks are left out.
        clock.clock->ignore(worker_fleet_glbl().context());
        CloudNodePtr doomed;
        WSTab* tab = sales_on_new_worker(QStringLiteral("doomed"), &doomed);
        QVERIFY(tab);
        QVERIFY(tab->node->same_node(*doomed));
        QCOMPARE(grid_rows(tab).size(), 5);

        const auto armed = [&clock] { return QTest::qWaitFor([&] { return clock.clock->pending_msecs().size() == 1; }, vnt_test::ms(60000)); };
        const auto offline_boxes = [this] {
            return std::count_if(watcher->boxes.begin(), watcher->boxes.end(),
                                 [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("Working offline"); });
        };
        // The beat sent when the load ended was answered.
        QVERIFY(armed());
        QCOMPARE(clock.clock->pending_msecs(), std::vector<int>{WSTab::WS_NODE_HEARTBEAT_SEC * 1000});
        QCOMPARE(tab->heart_beat_concurrent_failures, 0);

        QVERIFY(kill_agent(doomed));

        for (int beat = 1; beat <= 2; ++beat) {
            QVERIFY(clock.clock->fire_next());
            QVERIFY(armed());
            QCOMPARE(tab->heart_beat_concurrent_failures, beat);
            QCOMPARE(offline_boxes(), 0);
        }
        QVERIFY(clock.clock->fire_next());
        QVERIFY(armed());
        QCOMPARE(tab->heart_beat_concurrent_failures, 3);
        QTRY_COMPARE(offline_boxes(), 1);
        const auto box = std::find_if(watcher->boxes.begin(), watcher->boxes.end(),
                                      [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("Working offline"); });
        QCOMPARE(box->text, QStringLiteral("e2e_sales worksheet cannot connect to its Ruzid Ivedur.\n\nSome advanced "
                                           "functionality will not be available until the worksheet is back online."));
        // A fourth failure shows nothing new.
        QVERIFY(clock.clock->fire_next());
        QVERIFY(armed());
        QCOMPARE(offline_boxes(), 1);
    }

    // The worker's agent killed: a step then runs here but cannot reach the worker, so the worksheet goes back
    // to what the worker holds and one box says so. Resumed, F5 reconnects the worksheet with a fresh session
    // that holds its steps, and a step after it reaches the worker.
    void killed_agent_resumed_reload_reconnects_data() {
        QTest::addColumn<bool>("sort");  // the step while the worker is gone: Ctrl+Down on City, else a rename
        QTest::newRow("rename") << false;
        QTest::newRow("sort") << true;
    }
    void killed_agent_resumed_reload_reconnects() {
        QFETCH(bool, sort);
        CloudNodePtr phoenix;
        WSTab* tab = sales_on_new_worker(sort ? QStringLiteral("phoenix sort") : QStringLiteral("phoenix"), &phoenix);
        QVERIFY(tab);
        const QStringList header = grid_header(tab);
        rename_with_ctrl_r(tab, header.first(), QStringLiteral("first"));
        QVERIFY(worker_idle(tab));
        const QString old_session = tab->wsm->worker_uuid();
        QVERIFY(!old_session.isEmpty());
        const auto rows_before = grid_rows(tab);
        const QStringList header_before = grid_header(tab);

        QVERIFY(kill_agent(phoenix));
        const int boxes_offline = watcher->boxes.size();
        if (sort) {
            click_header(tab, QStringLiteral("first"));
            grid_key(tab, Qt::Key_Down);
            QVERIFY(settle(tab));
        } else {
            rename_with_ctrl_r(tab, QStringLiteral("first"), QStringLiteral("offline"));
        }
        QVERIFY(worker_idle(tab));
        const auto did_not_reach = [](const vnt_test::BoxSeen& b) {
            return b.text.contains(QLatin1String("Could not run steps on Ruzid Ivedur")) &&
                   b.text.contains(QLatin1String("did not get this step, and the worksheet shows its data without it")) &&
                   b.text.contains(QLatin1String("Reload (F5) reconnects"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(watcher->boxes.begin() + boxes_offline, watcher->boxes.end(), did_not_reach), 30000);
        QTest::qWait(200);
        QCOMPARE(watcher->boxes.size() - boxes_offline, 1);
        // The grid shows what the worker holds: the step is not there.
        QCOMPARE(grid_header(tab), header_before);
        QCOMPARE(grid_rows(tab), rows_before);
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN}));

        vantoracore::APIManager& api = vantoracore::api_manager_glbl();
        QVERIFY(api.start_node({phoenix}).success);
        QVERIFY(api.wait_until_node_to_be_ready({phoenix, std::chrono::seconds(30)}));

        const int boxes_before = watcher->boxes.size();
        win->tab_holder->setCurrentWidget(tab->tab_widget);
        activate();
        QTest::keyClick(win.get(), Qt::Key_F5);
        QVERIFY(tab->get_df_thread);
        QVERIFY(QTest::qWaitFor([&] { return (!tab->get_df_thread || tab->get_df_thread->isFinished()) && tab->ready(); }, vnt_test::ms(60000)));
        QVERIFY(worker_idle(tab));
        for (int i = boxes_before; i < watcher->boxes.size(); ++i)
            QVERIFY2(!watcher->boxes[i].text.contains(QLatin1String("Could not")), qPrintable(watcher->boxes[i].text));
        QVERIFY(tab->wsm->webs_client());
        QVERIFY(!tab->wsm->worker_uuid().isEmpty());
        QVERIFY(tab->wsm->worker_uuid() != old_session);
        // The steps after LOAD, as the worker's session holds them and as the worksheet shows them.
        const auto after_load = [](std::vector<vantoracore::Step> steps) {
            if (!steps.empty()) steps.erase(steps.begin());
            return steps;
        };
        const auto worker_steps = [&] {
            const vantoracore::ResponsePtr state = api.get_response(vantoracore::GetWSStateRequest(), tab->wsm->webs_client());
            if (!state || !state->op_result.success) return std::vector<vantoracore::Step>{};
            return after_load(tab->wsm->get_steps_from_dict(vantoracore::GetWSStateResponse::from_response(*state).step_dict_list));
        };
        const auto worker_header = [&] {
            vantoracore::GetDFRequest all;
            all.sampling_method = QStringLiteral("All");
            const vantoracore::DfResult frame = api.get_df(all, tab->wsm->webs_client());
            return frame.df ? vnt_test::dump(*frame.df).section('\n', 0, 0) : QString();
        };
        QCOMPARE(worker_steps().size(), std::size_t(1));
        QCOMPARE(worker_steps(), after_load(tab->wsm->ws()->step_list()));
        QCOMPARE(grid_header(tab).first(), QStringLiteral("first"));
        QCOMPARE(grid_rows(tab), rows_before);
        QVERIFY2(worker_header().startsWith(QLatin1String("first")), qPrintable(worker_header()));

        // ---- a step after the reconnect reaches the worker
        rename_with_ctrl_r(tab, QStringLiteral("first"), QStringLiteral("again"));
        QVERIFY(worker_idle(tab));
        QTRY_COMPARE_WITH_TIMEOUT(worker_steps().size(), std::size_t(2), 30000);
        QCOMPARE(worker_steps(), after_load(tab->wsm->ws()->step_list()));
        QVERIFY2(worker_header().startsWith(QLatin1String("again")), qPrintable(worker_header()));
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN, StepType::RENAME_COLUMN}));
    }

    // The worker's agent killed outright (as the out-of-memory killer does) with its notebook open, then Resumed
    // from the workers tab while its row still reads the stale "Ready!": the notebook service runs again and both
    // of its pages reconnect, the notebook's kernel with them (a Reload first was needed before). A Resume of a
    // worker whose agent runs leaves its pages as they are.
    void killed_agent_resumed_from_a_stale_list_brings_the_notebook_back_data() {
        QTest::addColumn<bool>("kill");
        QTest::newRow("agent killed") << true;
        QTest::newRow("agent running") << false;
    }
    void killed_agent_resumed_from_a_stale_list_brings_the_notebook_back() {
        QFETCH(bool, kill);
        const CloudNodePtr revived = workers.launch(kill ? QStringLiteral("revived") : QStringLiteral("alive"));
        QVERIFY(revived);
        list_in_fleet({node, revived});
        {
            QFile nb(vnt_test::WorkerFixture::home_of(revived) + QStringLiteral("/resume.ipynb"));
            QVERIFY(nb.open(QIODevice::WriteOnly));
            nb.write(R"({"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})");
        }
        const auto jobs_done = [] { return thread_manager_glbl().dynamic_threads().empty(); };
        CloudTab* tab = vnt_test::workers_tab_on(win.get(), vantoracore::local_region());
        QVERIFY(tab);
        const auto ready_cell = [&] { return vnt_test::worker_cell(tab, revived->name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY); };
        QTRY_COMPARE_WITH_TIMEOUT(ready_cell(), QStringLiteral("Ready!"), 60000);
        vnt_test::NotebookPages pages;
        QVERIFY2(pages.open(win.get(), revived, QStringLiteral("resume.ipynb")), qPrintable(pages.why));
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 60000);

        if (kill) QVERIFY(kill_agent(revived));
        QCOMPARE(ready_cell(), QStringLiteral("Ready!"));  // no listing since: after the kill the row is stale
        const int before = int(watcher->boxes.size());
        QVERIFY(vnt_test::act_on_worker(tab, revived->name, QStringLiteral("start")));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(watcher->boxes.begin() + before, watcher->boxes.end(),
                                             [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("Ruzid Ivedur ready"); }),
                                 60000);
        if (kill) {
            const QString back = pages.back_again();
            QVERIFY2(back.isEmpty(), qPrintable(back));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 60000);
            QTest::qWait(1000);  // what a reconnect would start has started by now
            QVERIFY(!vnt_test::NotebookPages::loaded_anew(pages.tree));
            QVERIFY(!vnt_test::NotebookPages::loaded_anew(pages.notebook));
            QVERIFY(vnt_test::NotebookPages::kernel_connected(pages.notebook));
        }
        QCOMPARE(ready_cell(), QStringLiteral("Ready!"));
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 60000);
    }

    // A filter refused here is never sent: the worker's copy stays in step, the next step reaches it, and the
    // refusal is shown once, never again from the worker.
    void refused_filter_is_never_sent() {
        WSTab* local = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(local);
        WSTab* tab = upload_with_worker_button(local, node);
        QVERIFY(tab);
        auto& api = vantoracore::api_manager_glbl();
        const auto worker_steps = [&] {
            const vantoracore::ResponsePtr state = api.get_response(vantoracore::GetWSStateRequest(), tab->wsm->webs_client());
            std::vector<vantoracore::Step> steps;
            if (state && state->op_result.success)
                steps = tab->wsm->get_steps_from_dict(vantoracore::GetWSStateResponse::from_response(*state).step_dict_list);
            if (!steps.empty()) steps.erase(steps.begin());
            return steps;
        };
        const int boxes_before = watcher->boxes.size();
        QFETCH(QString, expression);
        filter_with_ctrl_f(tab, QStringLiteral("Price"), expression);
        QVERIFY(worker_idle(tab));
        QTRY_VERIFY_WITH_TIMEOUT(watcher->boxes.size() > boxes_before, 10000);
        const int boxes_refused = watcher->boxes.size();
        QCOMPARE(kinds(tab), QList<StepType>{StepType::LOAD});
        QVERIFY(worker_steps().empty());

        rename_with_ctrl_r(tab, QStringLiteral("City"), QStringLiteral("Town"));
        QVERIFY(worker_idle(tab));
        QCOMPARE(kinds(tab), (QList<StepType>{StepType::LOAD, StepType::RENAME_COLUMN}));
        // The worker runs what it took after answering.
        QTRY_COMPARE_WITH_TIMEOUT(worker_steps().size(), std::size_t(1), 30000);
        QCOMPARE(worker_steps().front().step_type, StepType::RENAME_COLUMN);
        // A later state answer brings no old refusal back.
        auto* state_job = new GetWSStateThread(win.get(), {.wsm = tab->wsm});
        QSignalSpy done(state_job, &QThread::finished);
        state_job->start();
        QVERIFY(done.wait(vnt_test::ms(30000)));
        QVERIFY(state_job->op_result.success);
        QCOMPARE(int(state_job->async_op_issue_list.size()), 0);
        state_job->deleteLater();
        QVERIFY2(watcher->boxes.size() == boxes_refused, qPrintable(watcher->boxes.last().text));
    }
    void refused_filter_is_never_sent_data() {
        QTest::addColumn<QString>("expression");
        QTest::newRow("unknown column") << "col[Nope] > 1";
        QTest::newRow("text against a number") << "col[Price] > 'abc'";
    }

    // The upload's report stays open while the worksheet on the worker takes the local one's place (the user
    // reads it): the replaced tab and its job go meanwhile, and the report ends without harm.
    void upload_report_open_while_the_tab_is_replaced() {
        WSTab* local = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(local);
        const int tab_id = local->tab_id;
        bool replaced_while_open = false;
        bool report_still_open = false;
        watcher->answer = [&](const vnt_test::BoxSeen& b) {
            if (b.title == QLatin1String("Upload completed")) {
                replaced_while_open = QTest::qWaitFor([&] {
                    WSTab* now = current_sheet();
                    return now && now->tab_id != tab_id && now->node;
                }, vnt_test::ms(30000));
                // The report outlives the tab it came from: still open for the user to read.
                QWidget* open = QApplication::activeModalWidget();
                report_still_open = open && open->windowTitle() == QLatin1String("Upload completed");
            }
            return QMessageBox::NoButton;
        };
        on_dialog = [this](QWidget* w) {
            if (!qobject_cast<CloudWorkerConfigDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            auto* combo = child<QComboBox>(w, "cloud_nodes_combo");
            for (int i = 0; i < combo->count(); ++i) {
                const QVariant data = combo->itemData(i);
                if (data.metaType() == QMetaType::fromType<CloudNodePtr>() && data.value<CloudNodePtr>()->instance_id == node->instance_id)
                    combo->setCurrentIndex(i);
            }
            press(w, QDialogButtonBox::Ok);
        };
        local->start_cloud_worker_config_task(CloudWorkerConfigTask::UPLOAD_TO_CLOUD);
        QVERIFY(QTest::qWaitFor([&] { return replaced_while_open; }, vnt_test::ms(60000)));
        QVERIFY(report_still_open);
        watcher->answer = nullptr;
        on_dialog = nullptr;
        WSTab* bound = current_sheet();
        QVERIFY(bound && bound->node && bound->node->same_node(*node));
        QVERIFY(settle(bound));
        QCOMPARE(grid_rows(bound).size(), 5);
    }

    // With the committed simulation: a worker launched in a simulated region becomes ready, a worksheet session
    // runs its steps there, the notebook tunnel shows the worker's home, and stopping the worker closes its tunnels.
    void simulated_worker_road() {
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        vantoracore::APIManager& api = vantoracore::api_manager_glbl();
        const vantoracore::CloudRegionPtr region = vantoracore::CloudRegions::find(QStringLiteral("aws"), QStringLiteral("sim-south-1"));
        QVERIFY(region);
        const vantoracore::NodeResult launched = api.launch_node({region, QStringLiteral("e2e simulated"), std::nullopt, std::nullopt});
        QVERIFY2(launched.node, qPrintable(launched.op_result.msg.value_or(QString())));
        const CloudNodePtr sim = launched.node;
        QCOMPARE(sim->state, vantoracore::NodeState::PENDING);
        QCOMPARE(sim->instance_type_def->instance_type, QStringLiteral("sim.large"));  // the fixture's default
        QVERIFY(api.wait_until_node_to_be_ready({sim, std::chrono::seconds(30)}));
        QVERIFY(sim->ready);

        // ---- a worksheet session on it
        auto wsm = std::make_shared<vantoracore::WorksheetManager>(sim);
        QVERIFY(vnt_test::load_on_worker(*wsm, "city,qty\nRome,2\nOslo,1\nLima,3\n").success);
        vantoracore::Step sort(StepType::SORT);
        sort.step_params.insert(vantoracore::StepParam::COLUMN_LIST, QStringList{QStringLiteral("city")});
        vantoracore::RunArgs run;
        run.step_list = {sort};
        run.user_issued = true;
        const vantoracore::OPResult ran = wsm->run_step_list_on_node(run);
        QVERIFY2(ran.success, qPrintable(ran.msg.value_or(QString())));
        QVERIFY(wsm->webs_client());
        // The run goes on in the session after the answer: its full frame is read until the sort shows.
        const auto worker_rows = [&wsm] {
            vantoracore::GetDFRequest all;
            all.sampling_method = QStringLiteral("All");
            const vantoracore::DfResult frame = wsm->api_manager().get_df(all, wsm->webs_client());
            return frame.df ? vnt_test::dump(*frame.df).section('\n', 1) : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(worker_rows(), QStringLiteral("Lima | 3\nOslo | 1\nRome | 2"), 20000);

        // ---- the notebook through a tunnel
        const QString home = vantoracore::provider_for(region)->local_home(*sim);
        QVERIFY(vnt_test::put_worker_file(sim, CoreDef::NODE_HOME_PATH + QStringLiteral("/reports/summary.txt"), "ok\n"));
        vantoracore::TCPTunnelManager tunnels(false);
        const vantoracore::ServiceResult notebook = tunnels.get_or_start_known_service({QStringLiteral("jupyter_lab"), sim});
        QVERIFY(notebook.local_port);
        const QByteArray token = vantoracore::TCPTunnel::service_token(QStringLiteral("jupyter_lab"), *sim);
        QCOMPARE(http_get(*notebook.local_port, QStringLiteral("/api/contents/"), {}).first, 403);
        const auto [status, listing] = http_get(*notebook.local_port, QStringLiteral("/api/contents/"), token);
        QCOMPARE(status, 200);
        QVERIFY2(listing.contains("\"reports\""), listing.constData());
        QCOMPARE(http_get(*notebook.local_port, QStringLiteral("/doc/tree/reports/summary.txt"), token).first, 200);  // its editor
        QCOMPARE(http_get(*notebook.local_port, QStringLiteral("/files/reports/summary.txt"), token).second, QByteArray("ok\n"));
        QFile service_port(home + QStringLiteral("/.vantora/services/notebook.port"));
        QVERIFY(service_port.open(QIODevice::ReadOnly));
        const int remote = service_port.readAll().trimmed().toInt();
        QVERIFY(remote > 0);

        // ---- stop, as the stop job does it: the worker, then its tunnels
        wsm->delete_();
        QVERIFY(api.stop_node({sim}).success);
        tunnels.disconnect_all_tcp_tunnels(sim->instance_id);
        QVERIFY(!tunnels.tunnel_port(sim->instance_id, QStringLiteral("jupyter_lab")));
        QVERIFY(!port_answers(*notebook.local_port));
        QTRY_VERIFY_WITH_TIMEOUT(!port_answers(remote), 10000);  // the service ended with the worker's agent
        QCOMPARE(api.cloud_manager().refresh_node_list(region).items.front()->state, vantoracore::NodeState::STOPPED);
        QVERIFY(api.terminate_node({sim}).success);
    }

    // Quit in the real window with the notebook, tracking and workflow pages open on a worker: the window closes,
    // the shutdown steps succeed, and once the launcher's clean-up has returned no process the worker side
    // started (its agent, sessions, the three services) is left running. The time it takes is printed for the
    // benchmark notes, not judged here (bench_quit measures it).
    void quit_with_the_service_pages_open() {
        CloudAppManager& fleet = worker_fleet_glbl();
        const QString home = vantoracore::provider_for(node->region)->local_home(*node);
        const QString folder = QFileInfo(QFileInfo(home).absolutePath()).canonicalFilePath();
        const QSet<qint64> before = processes_in(folder);
        QVERIFY(!before.isEmpty());  // its agent
        fleet.notebook_node(node);
        fleet.mlflow_node(node);
        fleet.airflow_node(node);
        const QString services = home + QStringLiteral("/.vantora/services");
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            int ready = 0;
            for (Tab* t : win->tab_deck->tab_list)
                if (auto* page = dynamic_cast<ExtSvcTab*>(t);
                    page && !page->local_url.isEmpty() &&
                    (!page->create_tunnel_for_ext_svc_thread || page->create_tunnel_for_ext_svc_thread->isFinished()))
                    ++ready;
            return ready == 3;
        }(), 120000);
        for (const QString& kind : {"notebook", "tracking", "workflow"})
            QVERIFY2(QFileInfo::exists(services + QLatin1Char('/') + kind + QStringLiteral(".port")), qPrintable(kind));
        const QSet<qint64> started = processes_in(folder) - before;
        QVERIFY2(started.size() >= 3, qPrintable(QString::number(started.size())));  // at least the three services

        QElapsedTimer clock;
        clock.start();
        QVERIFY(win->close());
        QVERIFY(win->run_shutdown_cleanup_tasks());
        const qint64 steps = clock.elapsed();
        vantoracore::shutdown();
        const qint64 agents = clock.elapsed();
        win.reset();
        qInfo("quit with three service pages open: shutdown steps after %lld ms, agents ended after %lld ms, window gone "
              "after %lld ms", static_cast<long long>(steps), static_cast<long long>(agents),
              static_cast<long long>(clock.elapsed()));
        QStringList left;
        for (const qint64 pid : processes_in(folder)) {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
            left << QString::number(pid) + QLatin1Char(' ') + QString::fromUtf8(cmd.open(QIODevice::ReadOnly) ? cmd.readAll().replace('\0', ' ') : QByteArray());
        }
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char('\n'))));
        // The later cases find the local worker running.
        QVERIFY(vantoracore::api_manager_glbl().start_node({node}).success);
        QVERIFY(vantoracore::api_manager_glbl().wait_until_node_to_be_ready({node, std::chrono::seconds(30)}));
        start_window();  // the case's cleanup closes a window
    }

    // Quit in the real window with a worksheet on a simulated worker, another one local and the worker's files
    // open in the explorer: the window closes, the shutdown steps all succeed and this run's session on the
    // worker is ended on the worker and struck from the journal of open sessions, so nothing is left to end at
    // the next start. The time it takes is printed for the benchmark notes, not judged here.
    void quit_with_a_worksheet_on_a_worker() {
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        Exp2Tab* explore = explore_tab();
        QVERIFY(explore);
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        QVERIFY(open_worker_files(explore->exp2_panel, explore->exp2_panel_mgr.get(), sim));
        WSTab* tab = upload_with_worker_button(open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv"))), sim);
        QVERIFY(tab && settle(tab));
        WSTab* local = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(local && settle(local));
        const auto sessions_on = [&] {
            int n = 0;
            const QString own = QString::number(QCoreApplication::applicationPid()) + u'-';
            for (const QFileInfo& f : QDir(vantoracore::core_conf_glbl().get_default_config_dir() + QStringLiteral("/open_sessions"))
                                          .entryInfoList({own + QStringLiteral("*.json")}, QDir::Files)) {
                QFile in(f.filePath());
                if (!in.open(QIODevice::ReadOnly)) continue;
                for (const QJsonValue& e : QJsonDocument::fromJson(in.readAll()).object().value(QStringLiteral("sessions")).toArray())
                    if (e.toObject().value(QStringLiteral("instance_id")).toString() == sim->instance_id) ++n;
            }
            return n;
        };
        QVERIFY(sessions_on() > 0);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(win->close());
        QVERIFY(!win->isVisible());
        const qint64 closed = clock.elapsed();
        QVERIFY(win->run_shutdown_cleanup_tasks());
        const qint64 steps = clock.elapsed();
        QCOMPARE(sessions_on(), 0);
        // As the launcher goes on: the core ends the agents, then the window goes, with the worksheets' own ends
        // of sessions already done.
        vantoracore::shutdown();
        const qint64 agents = clock.elapsed();
        win.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(vnt_test::ms(10000)));
        qInfo("quit with a worksheet on a worker: window closed after %lld ms, shutdown steps after %lld ms, "
              "agents ended after %lld ms, window gone after %lld ms",
              static_cast<long long>(closed), static_cast<long long>(steps), static_cast<long long>(agents),
              static_cast<long long>(clock.elapsed()));
        QVERIFY(clock.elapsed() < vnt_test::ms(10000));  // a hang, not a speed
        // The later cases find the simulated worker as the fixture starts it.
        QVERIFY(vantoracore::api_manager_glbl().start_node({sim}).success);
        QVERIFY(vantoracore::api_manager_glbl().wait_until_node_to_be_ready({sim, std::chrono::seconds(30)}));
        start_window();  // the case's cleanup closes a window
    }

    // In the real window with the simulation's regions in the fleet: a worksheet moved to a simulated worker,
    // then "Change Sampling" from the worker menu opens the configuration with its sampling group flashed; a new
    // technique and size picked in the form replace the worksheet on the same simulated worker.
    void change_sampling_on_a_simulated_worker() {
        CloudAppManager& fleet = worker_fleet_glbl();
        CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        // The worker's figures arrive with its statistics refresh, announced as a change of its region.
        fleet.refresh_node_system_stat(sim);
        QVERIFY(QTest::qWaitFor([&] {
            const CloudNodePtr read = fleet.find_node_by_instance_id(sim->instance_id, sim->region);
            if (read && read->free_mem_gb) sim = read;
            return sim->free_mem_gb.has_value();
        }, vnt_test::ms(30000)));
        QVERIFY(*sim->free_mem_gb > 0);
        QVERIFY(sim->total_mem_gb && *sim->total_mem_gb >= *sim->free_mem_gb);
        QStringList regions;
        for (const vantoracore::CloudRegionPtr& r : fleet.get_region_list()) regions << r->long_name;
        QCOMPARE(regions, (QStringList{"Simulated cluster", "Simulated North", "Simulated South"}));

        WSTab* local = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(local);
        WSTab* tab = upload_with_worker_button(local, sim);
        QVERIFY(tab);
        QCOMPARE(tab->node->region->name, QStringLiteral("sim-north-1"));
        const int tab_id = tab->tab_id;

        bool flashed = false;
        QStringList offered;
        on_dialog = [&](QWidget* w) {
            auto* dialog = qobject_cast<CloudWorkerConfigDialog*>(w);
            if (!dialog) return static_cast<QDialog*>(w)->reject();
            flashed = child<QGroupBox>(w, "sampling_settings_groupbox")->styleSheet().contains(QStringLiteral("font-weight: bold"));
            auto* combo = child<QComboBox>(w, "cloud_nodes_combo");
            for (int i = 0; i < combo->count(); ++i) offered << combo->itemText(i);
            auto* technique = child<QComboBox>(w, "sampling_technique_combobox");
            technique->setCurrentIndex(technique->findText(QStringLiteral("Random")));
            auto* rows = child<QLineEdit>(w, "read_rows_app_line_edit");
            rows->selectAll();
            QTest::keyClicks(rows, QStringLiteral("3"));
            press(w, QDialogButtonBox::Ok);
        };
        TabAction* action = tab->_find_action(QStringLiteral("change_sampling_settings"));
        QVERIFY(action && action->popup_action);
        QVERIFY(action->popup_action->isVisible());
        action->popup_action->trigger();
        WSTab* replaced = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            replaced = current_sheet();
            return replaced && replaced->tab_id != tab_id && replaced->ready() && !replaced->load_thread;
        }, vnt_test::ms(60000)));
        on_dialog = nullptr;
        QVERIFY(settle(replaced));
        QVERIFY(flashed);
        QCOMPARE(offered, (QStringList{"Please select", "Simulated North - Simulated worker A - current", "Start New"}));
        QVERIFY(replaced->node && replaced->node->same_node(*sim));
        const vantoracore::SamplingSettings sampling = replaced->wsm->ws()->sampling_settings();
        QCOMPARE(sampling.sampling_technique, QStringLiteral("Random"));
        QCOMPARE(sampling.sample_size_app, std::optional<double>(3));
        QCOMPARE(grid_rows(replaced).size(), 3);
    }

    // Each worker of a region lists its files in the explorer: a click on its row opens its folders, a local
    // file uploads into a chosen folder there and downloads back from it, both through the transfer tab.
    void worker_files_in_the_explorer() {
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        // The fleet lists each region once, the account's region among the simulation's.
        QStringList regions;
        for (const vantoracore::CloudRegionPtr& r : worker_fleet_glbl().get_region_list()) regions << r->long_name;
        QCOMPARE(regions, (QStringList{"Simulated cluster", "Simulated North", "Simulated South"}));
        const QString home = vantoracore::provider_for(sim->region)->local_home(*sim);
        const QString folder = CoreDef::NODE_HOME_PATH + QStringLiteral("/inbox");
        QVERIFY(vnt_test::put_worker_file(sim, folder + QStringLiteral("/seed.txt"), "seed\n"));
        QFile::remove(home + QStringLiteral("/inbox/upload_me.csv"));

        Exp2Tab* explore = explore_tab();
        QVERIFY(explore);
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        const std::shared_ptr<Exp2WnFileConnMgr> files = open_worker_files(explore->exp2_panel, explore->exp2_panel_mgr.get(), sim);
        QVERIFY(files);
        QVERIFY(files->node && files->node->same_node(*sim));
        QCOMPARE(files->conn_conf->conn_type, vantoracore::VNTConn::NODE_FILE);

        // ---- upload: the folder chosen in the worker's tree, a local file picked
        QVERIFY(QTest::qWaitFor([&] { return click_disk_row(files->tree_nav_widget(), folder); }, vnt_test::ms(60000)));
        QCOMPARE(files->selected_path.value_or(QString()), folder);
        const QString local = dir.filePath(QStringLiteral("upload_me.csv"));
        QVERIFY(vnt_test::write_text(local, "a,b\n1,2\n"));
        {
            vnt_test::FileDialogAnswerer picked(QStringList{local});
            explore->_find_action(Exp2Tab::ACTION_NAME_UPLOAD)->toolbar_action->trigger();
            QVERIFY(run_transfer_tab());
        }
        {
            QFile there(home + QStringLiteral("/inbox/upload_me.csv"));
            QVERIFY(there.open(QIODevice::ReadOnly));
            QCOMPARE(there.readAll(), QByteArray("a,b\n1,2\n"));
        }

        // ---- download: the worker's file chosen in the explorer, a local folder picked
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        files->refresh();
        QVERIFY(QTest::qWaitFor([&] {
            const QModelIndex at = disk_row(files->tree_nav_widget(), folder);
            if (at.isValid()) files->tree_nav_widget()->navigate_tree_view->expand(at);
            return disk_row(files->tree_nav_widget(), folder + QStringLiteral("/seed.txt")).isValid();
        }, vnt_test::ms(60000)));
        QVERIFY(click_disk_row(files->tree_nav_widget(), folder + QStringLiteral("/seed.txt")));
        QTemporaryDir into;
        QVERIFY(into.isValid());
        {
            vnt_test::FileDialogAnswerer picked(QStringList{into.path()});
            explore->_find_action(Exp2Tab::ACTION_NAME_DOWNLOAD)->toolbar_action->trigger();
            QVERIFY(run_transfer_tab());
        }
        QDirIterator found(into.path(), {QStringLiteral("seed.txt")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(found.hasNext());
        QFile back(found.next());
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("seed\n"));
    }

    // The worker's files after the worker rebooted, or stopped and resumed, in this session: they show again by
    // themselves (a stopped worker's view closes, its entry still the chosen one, and comes back once it is
    // ready), Reload lists the folders, and a file's preview reads it, with no lost-connection text anywhere.
    void worker_files_after_a_reboot_data() {
        QTest::addColumn<bool>("stop_first");
        QTest::newRow("Reboot") << false;
        QTest::newRow("Stop, then Resume") << true;
    }
    void worker_files_after_a_reboot() {
        QFETCH(bool, stop_first);
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        const QString folder = CoreDef::NODE_HOME_PATH + QStringLiteral("/again");
        const QString file = folder + QStringLiteral("/back.csv");
        QVERIFY(vnt_test::put_worker_file(sim, file, "id,name\n1,one\n2,two\n"));
        Exp2Tab* explore = explore_tab();
        QVERIFY(explore);
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        std::shared_ptr<Exp2WnFileConnMgr> files = open_worker_files(explore->exp2_panel, explore->exp2_panel_mgr.get(), sim);
        QVERIFY(files);
        QPointer<Exp2TreeNavWidget> tree = files->tree_nav_widget();
        QTRY_VERIFY_WITH_TIMEOUT(disk_row(tree, folder).isValid(), 60000);
        QSignalSpy status(win->statusbar, &QStatusBar::messageChanged);
        const qsizetype boxes_before = watcher->boxes.size();
        // Marks the listed root, to see it listed again.
        const QPointer<QAbstractItemModel> listed_before = tree->navigate_tree_view->model();

        if (stop_first) {
            QVERIFY(stop_simulated(sim));
            QTRY_VERIFY_WITH_TIMEOUT(explore->exp2_panel_mgr->current_conn_mgr() != std::static_pointer_cast<Exp2ConnMgr>(files), 60000);
            QCOMPARE(explore->exp2_panel_mgr->selected_conn_uuid(), std::optional<QString>(files->uuid));
            worker_fleet_glbl().start_or_reboot(vnt_test::record(sim), false);
        } else {
            worker_fleet_glbl().start_or_reboot(vnt_test::record(sim), true);
            QVERIFY(!vnt_test::record(sim)->ready);
        }
        QTRY_VERIFY_WITH_TIMEOUT(vnt_test::record(sim) && vnt_test::record(sim)->ready, 60000);
        // The fleet's next listing shows it ready: the source lists its root again, on a new session. A listing
        // taken while the worker was stopping closed its view instead, which comes back by itself on the worker
        // once it is ready, its entry still the chosen one.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto shown = std::dynamic_pointer_cast<Exp2WnFileConnMgr>(explore->exp2_panel_mgr->current_conn_mgr());
                if (!shown || !shown->conn_widget || !shown->node || shown->node->instance_id != sim->instance_id) return false;
                files = shown;
                tree = files->tree_nav_widget();
                return tree && tree->navigate_tree_view->model() != listed_before.data() && disk_row(tree, folder).isValid();
            }(),
            60000);
        QVERIFY(files->conn_widget->isVisible());
        QCOMPARE(explore->exp2_panel_mgr->current_conn_mgr(), std::static_pointer_cast<Exp2ConnMgr>(files));

        // ---- Reload from the tool bar, the folder opened, the file previewed
        QWidget* reload = win->toolbar->widgetForAction(explore->_find_action(QStringLiteral("reload"))->toolbar_action);
        QVERIFY(reload && reload->isVisible());
        const QPointer<QAbstractItemModel> before_reload = tree->navigate_tree_view->model();
        QTest::mouseClick(reload, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tree->navigate_tree_view->model() != before_reload.data() && disk_row(tree, folder).isValid(), 60000);
        QVERIFY(QTest::qWaitFor([&] {
            const QModelIndex at = disk_row(tree, folder);
            if (at.isValid()) tree->navigate_tree_view->expand(at);
            return disk_row(tree, file).isValid();
        }, vnt_test::ms(60000)));
        QVERIFY(click_disk_row(tree, file));
        Exp2PreviewWidget* preview = files->view()->preview_widget;
        QTRY_VERIFY_WITH_TIMEOUT(preview->df && preview->df->row_count() == 2, 60000);
        QCOMPARE(preview->df->value_text(1, 1), QStringLiteral("two"));

        for (const QList<QVariant>& message : status)
            QVERIFY2(!message.value(0).toString().contains(QLatin1String("Could not read tree elements")),
                     qPrintable(message.value(0).toString()));
        for (qsizetype i = boxes_before; i < watcher->boxes.size(); ++i)
            QVERIFY2(!watcher->boxes[i].text.contains(QLatin1String("was closed")), qPrintable(watcher->boxes[i].text));
    }

    // New Folder and Upload go to the folder selected now: once the selection is cleared (a Ctrl+click on the
    // selected folder) they go to the folder the view shows, not to the one selected before.
    void new_folder_and_upload_follow_the_selection() {
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        const QString home = vantoracore::provider_for(sim->region)->local_home(*sim);
        const QString folder = CoreDef::NODE_HOME_PATH + QStringLiteral("/picked");
        QVERIFY(vnt_test::put_worker_file(sim, folder + QStringLiteral("/seed.txt"), "seed\n"));
        QFile::remove(home + QStringLiteral("/top_level.csv"));
        QFile::remove(home + QStringLiteral("/picked/top_level.csv"));
        Exp2Tab* explore = explore_tab();
        QVERIFY(explore);
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        const std::shared_ptr<Exp2WnFileConnMgr> files = open_worker_files(explore->exp2_panel, explore->exp2_panel_mgr.get(), sim);
        QVERIFY(files);
        Exp2TreeNavWidget* tree = files->tree_nav_widget();
        QVERIFY(QTest::qWaitFor([&] { return click_disk_row(tree, folder); }, vnt_test::ms(60000)));
        QCOMPARE(files->selected_path.value_or(QString()), folder);
        const auto new_folder_under = [&] {
            QString asked;
            on_dialog = [&asked](QWidget* w) {
                if (auto* input = qobject_cast<QInputDialog*>(w)) asked = input->labelText();
                static_cast<QDialog*>(w)->reject();
            };
            explore->_find_action(Exp2Tab::ACTION_NAME_NEW_FOLDER)->toolbar_action->trigger();
            vnt_test::wait_for([&] { return !asked.isEmpty(); }, vnt_test::ms(10000), QStringLiteral("the new folder's question"));
            on_dialog = nullptr;
            return asked;
        };
        QCOMPARE(new_folder_under(), QStringLiteral("Create New Folder under : \n ") + folder + QLatin1Char('/'));

        // ---- the selection cleared
        const QModelIndex row = disk_row(tree, folder);
        QTest::mouseClick(tree->navigate_tree_view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          tree->navigate_tree_view->visualRect(row).center());
        QVERIFY(tree->navigate_tree_view->selectionModel()->selectedRows().isEmpty());
        const QString root = tree->root_path();
        QCOMPARE(new_folder_under(), QStringLiteral("Create New Folder under : \n ") + root + (root.endsWith('/') ? "" : "/"));
        const QString local = dir.filePath(QStringLiteral("top_level.csv"));
        QVERIFY(vnt_test::write_text(local, "a\n1\n"));
        {
            vnt_test::FileDialogAnswerer picked(QStringList{local});
            explore->_find_action(Exp2Tab::ACTION_NAME_UPLOAD)->toolbar_action->trigger();
            QVERIFY(run_transfer_tab());
        }
        QVERIFY(QFile::exists(home + QStringLiteral("/top_level.csv")));
        QVERIFY(!QFile::exists(home + QStringLiteral("/picked/top_level.csv")));
    }

    // A right-click on a bucket's row selects that row and opens its menu, whichever source is on display.
    void right_click_on_a_bucket_row() {
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        QVERIFY2(saved_connections(sim->region), qPrintable(pg->error() + s3->error()));
        close_window();
        start_window();
        Exp2Tab* explore = explore_tab();
        QVERIFY(explore);
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        QVERIFY(click_connection_row(explore, QStringLiteral("Road database")));
        QTRY_VERIFY_WITH_TIMEOUT(explore->exp2_panel_mgr->current_conn_mgr() &&
                                     explore->exp2_panel_mgr->current_conn_mgr()->conn->name == QLatin1String("Road database"), 60000);
        QTreeView* view = explore->exp2_panel->conn_tree_widget->conn_tree_view;
        const QModelIndexList hits = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("Road bucket"), 1,
                                                          Qt::MatchExactly | Qt::MatchRecursive);
        QVERIFY(!hits.isEmpty());
        view->scrollTo(hits[0]);
        const QPoint at = view->visualRect(hits[0]).center();
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, at);
        QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        QMenu* menu = explore->_find_action(QStringLiteral("conn_popup"))->popup_menu;
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(explore->_right_clicked_element->name.value_or(QString()), QStringLiteral("Road bucket"));
        const QModelIndexList selected = view->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected[0].data().toString(), QStringLiteral("Road bucket"));
        menu->hide();
    }

    // After a restart of the application, the tool bar's Edit Conn edits the connection chosen in the tree,
    // whichever source was on display before; worker files have nothing to edit and no Edit Conn. Saving the
    // database's dialog keeps the query saved with it.
    void edit_conn_edits_the_selected_row_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("before");  // the row chosen first, whose source is on display
        QTest::addColumn<QString>("dialog");  // the dialog's class, empty for none
        QTest::newRow("database") << "Road database" << "Road bucket" << "Exp2RelationalConnDialog";
        QTest::newRow("bucket") << "Road bucket" << "Road database" << "Exp2S3ConnDialog";
        QTest::newRow("worker files") << "Simulated worker A" << "Road database" << "";
    }
    void edit_conn_edits_the_selected_row() {
        QFETCH(QString, row);
        QFETCH(QString, before);
        QFETCH(QString, dialog);
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        QVERIFY2(saved_connections(sim->region), qPrintable(pg->error() + s3->error()));
        close_window();
        start_window();  // the application again, reading the saved connections
        Exp2Tab* explore = explore_tab();
        QVERIFY(explore);
        win->tab_holder->setCurrentWidget(explore->tab_widget);
        QVERIFY(click_connection_row(explore, before));
        QTRY_VERIFY_WITH_TIMEOUT(explore->exp2_panel_mgr->current_conn_mgr() &&
                                     explore->exp2_panel_mgr->current_conn_mgr()->conn->name == before, 60000);
        QVERIFY(click_connection_row(explore, row));
        QTRY_COMPARE_WITH_TIMEOUT(explore->exp2_panel_mgr->selected_defined_conn()->name, row, 60000);

        QStringList seen;  // class and connection name of each dialog shown
        on_dialog = [&](QWidget* w) {
            auto* edit = qobject_cast<Exp2ConnDialogBase*>(w);
            seen << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('/') + (edit ? edit->get_conn_name() : QString());
            if (auto* db = qobject_cast<Exp2RelationalConnDialog*>(w))
                return QTest::mouseClick(db->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
            static_cast<QDialog*>(w)->reject();
        };
        QAction* edit_conn = explore->_find_action(Exp2Tab::ACTION_NAME_EDIT_CONNECTION)->toolbar_action;
        if (dialog.isEmpty()) {
            QVERIFY(!edit_conn->isVisible());
            edit_conn->trigger();
            QTest::qWait(500);  // a dialog would be on its way from the fetch job by now
            QCOMPARE(seen, QStringList());
            return;
        }
        QWidget* button = win->toolbar->widgetForAction(edit_conn);
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList{dialog + QLatin1Char('/') + row}, 30000);
        on_dialog = nullptr;
        QTRY_COMPARE_WITH_TIMEOUT(stored_query(), kSavedQuery, 30000);
    }

    // A query run in the editor is saved with the connection and shows in the editor after a restart; one
    // run again after another is saved again.
    void saved_query_comes_back_after_a_restart() {
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        QVERIFY2(saved_connections(sim->region), qPrintable(pg->error() + s3->error()));
        const QString typed = QStringLiteral("SELECT 7 AS seven");
        for (const QString& query : {typed, kSavedQuery, typed}) {
            close_window();
            start_window();
            Exp2Tab* explore = explore_tab();
            QVERIFY(explore);
            win->tab_holder->setCurrentWidget(explore->tab_widget);
            QVERIFY(click_connection_row(explore, QStringLiteral("Road database")));
            std::shared_ptr<Exp2RelationalConnMgr> db;
            QTRY_VERIFY_WITH_TIMEOUT((db = std::dynamic_pointer_cast<Exp2RelationalConnMgr>(explore->exp2_panel_mgr->current_conn_mgr())), 60000);
            QTextEdit* editor = db->navigator()->ui->sql_query_text_edit;
            QCOMPARE(editor->toPlainText(), stored_query());
            editor->selectAll();
            QTest::keyClick(editor, Qt::Key_Delete);
            QTest::keyClicks(editor, query);
            QTest::mouseClick(db->navigator()->ui->run_query_button, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(stored_query(), query, 30000);
        }
    }

    // A worksheet of a simulated worker's file through a Reboot, or a Stop then Resume, of its worker: it
    // reconnects by itself and sends its steps again, and is marked changed (its tab's "*", the quit's question)
    // only when a change of its own made it so before. Export Data brings the worker's record of the steps back,
    // which is no change; nor is a rename saved, or undone back to the loaded state.
    void a_restart_marks_only_a_change_of_its_own_data() {
        QTest::addColumn<bool>("reboot");  // else Stop, then Resume
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("marked");
        for (const bool reboot : {true, false}) {
            const char* how = reboot ? "Reboot" : "Stop, then Resume";
            QTest::addRow("%s, loaded", how) << reboot << "loaded" << false;
            QTest::addRow("%s, exported", how) << reboot << "exported" << false;
            QTest::addRow("%s, renamed", how) << reboot << "renamed" << true;
            QTest::addRow("%s, exported and renamed", how) << reboot << "exported and renamed" << true;
            QTest::addRow("%s, renamed and saved", how) << reboot << "saved" << false;
            QTest::addRow("%s, exported, renamed and undone", how) << reboot << "undone" << false;
        }
    }
    void a_restart_marks_only_a_change_of_its_own() {
        QFETCH(bool, reboot);
        QFETCH(QString, before);
        QFETCH(bool, marked);
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        const QString file = CoreDef::NODE_HOME_PATH + QStringLiteral("/marks/sales.csv");
        QFile fixture(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QVERIFY(vnt_test::put_worker_file(sim, file, fixture.readAll()));
        WSTab* tab = open_worker_file(sim, file);
        QVERIFY(tab);
        QVERIFY(!tab->has_changes());
        app_options_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(true);

        if (before.contains(QLatin1String("exported")) || before == QLatin1String("undone")) {
            const QString export_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/marks/out.csv");
            explore2_runner() = [this, export_path, sim](QWidget*, const std::shared_ptr<Explore2Task>& task) -> std::shared_ptr<Explore2Result> {
                if (!task->can_write()) return nullptr;
                return std::make_shared<Explore2Result>(std::make_shared<vantoracore::NodeFileConnConf>(export_path), sim->region, sim);
            };
            on_dialog = [](QWidget* w) {
                if (!qobject_cast<SaveDialog*>(w)) return static_cast<QDialog*>(w)->reject();
                child<QComboBox>(w, "operation_combo")->setCurrentIndex(static_cast<int>(SaveMode::EXPORT_DATA));
                QTest::mouseClick(child<QAbstractButton>(w, "output_conn_browse_button"), Qt::LeftButton);
                press(w, QDialogButtonBox::Ok);
            };
            win->tab_holder->setCurrentWidget(tab->tab_widget);
            QVERIFY(export_data_completed());
            on_dialog = nullptr;
            explore2_runner() = nullptr;
            QVERIFY(worker_idle(tab));
            // Exporting is no change of the worksheet's.
            QVERIFY(!tab->has_changes());
            QCOMPARE(tab_text(tab), QStringLiteral("sales.csv"));
        }
        if (before != QLatin1String("loaded") && before != QLatin1String("exported")) {
            rename_with_ctrl_r(tab, QStringLiteral("City"), QStringLiteral("Town"));
            QVERIFY(worker_idle(tab));
            QCOMPARE(grid_header(tab).first(), QStringLiteral("Town"));
            QVERIFY(tab->has_changes());
            QCOMPARE(tab_text(tab), QStringLiteral("sales.csv *"));
        }
        QString name = QStringLiteral("sales.csv");
        if (before == QLatin1String("saved")) {
            const QString saved = dir.filePath(QStringLiteral("marks") + CoreDef::APP_FILE_TYPE);
            QFile::remove(saved);
            answer_save_dialog(SaveMode::SAVE_AS, saved);
            win->action_save_as_menu->trigger();
            QVERIFY(settle(tab));
            on_dialog = nullptr;
            QVERIFY(QFileInfo(saved).isFile());
            name = QStringLiteral("marks");
            QTRY_COMPARE(tab_text(tab), name);
        }
        if (before == QLatin1String("undone")) {
            grid_key(tab, Qt::Key_Z);
            QVERIFY(settle(tab));
            QVERIFY(worker_idle(tab));
            QCOMPARE(grid_header(tab).first(), QStringLiteral("City"));
        }
        QCOMPARE(tab->has_changes(), marked);
        QCOMPARE(tab_text(tab), marked ? name + QStringLiteral(" *") : name);
        const std::vector<vantoracore::Step> steps = tab->wsm->ws()->step_list();
        const Rows rows = grid_rows(tab);

        const QString old_session = tab->wsm->worker_uuid();
        if (reboot) {
            worker_fleet_glbl().start_or_reboot(vnt_test::record(sim), true);
        } else {
            QVERIFY(stop_simulated(sim));
            worker_fleet_glbl().start_or_reboot(vnt_test::record(sim), false);
        }
        QTRY_VERIFY_WITH_TIMEOUT(vnt_test::record(sim) && vnt_test::record(sim)->ready, 60000);
        // Reconnected by itself: a fresh session that holds the same steps and rows.
        QTRY_VERIFY_WITH_TIMEOUT(tab->wsm->worker_uuid() != old_session && !tab->wsm->worker_uuid().isEmpty() && worker_idle(tab), 90000);
        QCOMPARE(tab->wsm->ws()->step_list().size(), steps.size());
        QCOMPARE(grid_rows(tab), rows);
        QCOMPARE(tab->has_changes(), marked);
        QCOMPARE(tab_text(tab), marked ? name + QStringLiteral(" *") : name);

        // The quit asks only over a change of its own; refused, the worksheet stays as it was.
        QStringList asked;
        watcher->answer = [&asked](const vnt_test::BoxSeen& b) {
            if (b.title != QLatin1String("Not Saved")) return QMessageBox::NoButton;
            asked << b.text;
            return QMessageBox::No;
        };
        QCOMPARE(win->tab_deck->can_safely_close_tabs(), !marked);
        watcher->answer = nullptr;
        QCOMPARE(asked, marked ? QStringList{QStringLiteral("You have unsaved work.\n\nDo you still want to close the app?")}
                               : QStringList());
        QCOMPARE(tab_text(tab), marked ? name + QStringLiteral(" *") : name);
    }

    // A worksheet of a worker's file, changed and then saved, stays clean across a restart of the
    // application while its worker is stopped, and a Resume after it: reopened from its file it holds the saved
    // steps, and the quit asks nothing.
    void a_saved_worksheet_stays_clean_over_a_restart_of_the_application() {
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        const QString file = CoreDef::NODE_HOME_PATH + QStringLiteral("/marks/kept.csv");
        QFile fixture(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QVERIFY(vnt_test::put_worker_file(sim, file, fixture.readAll()));
        WSTab* tab = open_worker_file(sim, file);
        QVERIFY(tab);
        rename_with_ctrl_r(tab, QStringLiteral("City"), QStringLiteral("Town"));
        QVERIFY(worker_idle(tab));
        const QString saved = dir.filePath(QStringLiteral("kept") + CoreDef::APP_FILE_TYPE);
        QFile::remove(saved);
        answer_save_dialog(SaveMode::SAVE_AS, saved);
        win->action_save_as_menu->trigger();
        QVERIFY(settle(tab));
        on_dialog = nullptr;
        QTRY_COMPARE(tab_text(tab), QStringLiteral("kept"));
        const std::vector<vantoracore::Step> steps = tab->wsm->ws()->step_list();

        // The worker stops, and the application ends and starts again.
        QVERIFY(stop_simulated(sim));
        close_window();
        start_window();
        app_options_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(true);
        // Reopened from its file (its cached data: the question for fresh data from the stopped worker is
        // answered No), then the worker resumed.
        WSTab* reopened = open_with_ctrl_o(saved);
        QVERIFY(reopened);
        QCOMPARE(reopened->wsm->ws()->step_list().size(), steps.size());
        QCOMPARE(grid_header(reopened).first(), QStringLiteral("Town"));
        QVERIFY(!reopened->has_changes());
        QCOMPARE(tab_text(reopened), QStringLiteral("kept"));
        worker_fleet_glbl().start_or_reboot(vnt_test::record(sim), false);
        QTRY_VERIFY_WITH_TIMEOUT(vnt_test::record(sim) && vnt_test::record(sim)->ready, 60000);
        QVERIFY(settle(reopened));
        QVERIFY(!reopened->has_changes());
        QCOMPARE(tab_text(reopened), QStringLiteral("kept"));
        QStringList asked;
        watcher->answer = [&asked](const vnt_test::BoxSeen& b) {
            if (b.title == QLatin1String("Not Saved")) asked << b.text;
            return QMessageBox::NoButton;
        };
        QVERIFY(win->tab_deck->can_safely_close_tabs());
        QCOMPARE(asked, QStringList());
    }

    // The worker button moves a worksheet to another worker of its region. A worker file lives on its worker
    // alone: a move to a worker without a file at that path is refused before anything starts, in words that
    // name the file and both workers, and the worksheet stays as it was, on its session. A file at the same path
    // on both workers, a database and a bucket move as before.
    void a_move_to_a_worker_without_the_file_says_so_first_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("moves");
        QTest::newRow("a file on the first worker only") << "file here only" << false;
        QTest::newRow("a file on both workers") << "file on both" << true;
        QTest::newRow("a database") << "database" << true;
        QTest::newRow("a bucket") << "bucket" << true;
    }
    void a_move_to_a_worker_without_the_file_says_so_first() {
        QFETCH(QString, source);
        QFETCH(bool, moves);
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        const CloudNodePtr other = second_simulated_worker(sim, QStringLiteral("Second worker"));
        QVERIFY(other);
        const auto end_other = qScopeGuard([other] { vantoracore::api_manager_glbl().terminate_node({other}); });
        QFile fixture(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray csv = fixture.readAll();
        const QString file = CoreDef::NODE_HOME_PATH + QStringLiteral("/moves/sales.csv");
        const QString other_home = vantoracore::provider_for(other->region)->local_home(*other);

        WSTab* tab = nullptr;
        if (source.startsWith(QLatin1String("file"))) {
            QVERIFY(vnt_test::put_worker_file(sim, file, csv));
            if (source == QLatin1String("file on both")) QVERIFY(vnt_test::put_worker_file(other, file, csv));
            tab = open_worker_file(sim, file);
        } else {
            QVERIFY2(saved_connections(sim->region), qPrintable(pg->error() + s3->error()));
            vantoracore::ConnConfPtr conn;
            if (source == QLatin1String("database")) {
                auto db = std::make_shared<vantoracore::RelationalConnConf>(vantoracore::VNTConn::POSTGRESQL);
                db->host = pg->host();
                db->port = pg->port();
                db->user = pg->user();
                db->password = pg->password();
                db->database = pg->database();
                db->sql_query = QStringLiteral("SELECT * FROM (VALUES ('Oslo', 4), ('Rome', 8)) AS t(city, qty) ORDER BY qty");
                conn = db;
            } else {
                const QString local = dir.filePath(QStringLiteral("moves.csv"));
                QVERIFY(vnt_test::write_text(local, csv));
                QCOMPARE(s3->put({{QStringLiteral("moves/sales.csv"), local}}), QString());
                conn = std::make_shared<vantoracore::S3ConnConf>(s3->conn({QStringLiteral("moves/sales.csv")}));
            }
            // As the explorer's OK opens it on the worker.
            const int before = win->tab_holder->count();
            win->tab_deck->_on_explore_2_ok(Explore2Result(conn, sim->region, sim));
            QVERIFY(QTest::qWaitFor([&] { return win->tab_holder->count() == before + 1 && current_sheet(); }, vnt_test::ms(10000)));
            tab = current_sheet();
            QVERIFY(QTest::qWaitFor([&] { return tab->ready() && !tab->load_thread; }, vnt_test::ms(60000)));
            QVERIFY(settle(tab) && worker_idle(tab));
        }
        QVERIFY(tab);
        QVERIFY(tab->node && tab->node->same_node(*sim));
        const int tab_id = tab->tab_id;
        const Rows rows = grid_rows(tab);
        QVERIFY(!rows.isEmpty());
        const QString session = tab->wsm->worker_uuid();
        const int tabs = win->tab_holder->count();
        const qsizetype boxes_before = watcher->boxes.size();

        QStringList offered;
        QVERIFY(choose_worker_with_button(tab, other, &offered));
        QVERIFY2(offered.contains(QStringLiteral("Simulated North - Second worker")), qPrintable(offered.join(QStringLiteral(" | "))));
        if (!moves) {
            QTRY_VERIFY_WITH_TIMEOUT(std::any_of(watcher->boxes.begin() + boxes_before, watcher->boxes.end(),
                                                 [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("File not on that Ruzid Ivedur"); }),
                                     30000);
            QStringList seen;
            for (qsizetype i = boxes_before; i < watcher->boxes.size(); ++i) seen << watcher->boxes[i].title + QStringLiteral(": ") + watcher->boxes[i].text;
            QCOMPARE(seen, QStringList{QStringLiteral(
                               "File not on that Ruzid Ivedur: sales.csv cannot move to Ruzid Ivedur Second worker: its file "
                               "/home/ubuntu/moves/sales.csv is on Ruzid Ivedur Simulated worker A only, and Second worker has no "
                               "file there.\n\nA worker's files stay on that worker. Copy the file to Second worker first "
                               "(download it from Simulated worker A and upload it to Second worker in the explorer), or keep "
                               "the worksheet on Simulated worker A.")});
            // Nothing changed: the same tab on the same worker and session, with its rows; nothing went to the
            // other worker.
            QTest::qWait(500);
            QCOMPARE(win->tab_holder->count(), tabs);
            QCOMPARE(dynamic_cast<WSTab*>(win->tab_deck->get_tab(tab_id)), tab);
            QVERIFY(tab->node->same_node(*sim));
            QCOMPARE(tab->wsm->worker_uuid(), session);
            QVERIFY(worker_idle(tab));
            QCOMPARE(grid_rows(tab), rows);
            QVERIFY(!QFileInfo::exists(other_home + QStringLiteral("/moves")));
            QVERIFY(tab->code_handovers().empty());
            return;
        }
        WSTab* moved = nullptr;
        QVERIFY(QTest::qWaitFor([&] {
            moved = current_sheet();
            return moved && moved->tab_id != tab_id && moved->node && moved->node->same_node(*other) && moved->ready() &&
                   !moved->load_thread && !dynamic_cast<WSTab*>(win->tab_deck->get_tab(tab_id));
        }, vnt_test::ms(60000)));
        QVERIFY(settle(moved) && worker_idle(moved));
        QCOMPARE(grid_rows(moved), rows);
        for (qsizetype i = boxes_before; i < watcher->boxes.size(); ++i)
            QVERIFY2(watcher->boxes[i].title != QLatin1String("File not on that Ruzid Ivedur") &&
                         !watcher->boxes[i].text.contains(QLatin1String("Could not")),
                     qPrintable(watcher->boxes[i].text));
    }

    // Export Data from a worksheet on a worker: the browse offers the worker's own files, a folder and a name
    // chosen there, and the export writes every row into the worker's home.
    void export_into_the_workers_files() {
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        const QString home = vantoracore::provider_for(sim->region)->local_home(*sim);
        const QString folder = CoreDef::NODE_HOME_PATH + QStringLiteral("/exports");
        QVERIFY(vnt_test::put_worker_file(sim, folder + QStringLiteral("/keep.txt"), "k\n"));
        QFile::remove(home + QStringLiteral("/exports/sales_out.csv"));
        WSTab* local = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(local);
        WSTab* tab = upload_with_worker_button(local, sim);
        QVERIFY(tab);

        explore2_runner() = nullptr;  // the real explorer dialog
        bool chosen = false;
        on_dialog = [&](QWidget* w) {
            if (auto* save = qobject_cast<SaveDialog*>(w)) {
                child<QComboBox>(w, "operation_combo")->setCurrentIndex(static_cast<int>(SaveMode::EXPORT_DATA));
                // The browse runs the explorer modally: clicked from the dialog's own loop, then OK once it is done.
                QTimer::singleShot(0, save, [save, &chosen] {
                    QTest::mouseClick(child<QAbstractButton>(save, "output_conn_browse_button"), Qt::LeftButton);
                    if (chosen) press(save, QDialogButtonBox::Ok);
                    else save->reject();
                });
                return;
            }
            auto* picker = qobject_cast<Exp2Dialog*>(w);
            if (!picker) return static_cast<QDialog*>(w)->reject();
            const auto files = open_worker_files(picker->exp2_panel, picker->exp2_panel_mgr.get(), sim);
            if (!files || !QTest::qWaitFor([&] { return click_disk_row(files->tree_nav_widget(), folder); }, vnt_test::ms(60000)))
                return picker->reject();
            QLineEdit* key = files->view()->selected_key_widget->ui->selected_key_line_edit;
            key->selectAll();
            QTest::keyClick(key, Qt::Key_Delete);
            QTest::keyClicks(key, folder + QStringLiteral("/sales_out.csv"));
            chosen = true;
            QTest::mouseClick(files->view()->action_buttons_widget->ui->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        };
        QVERIFY(export_data_completed());
        on_dialog = nullptr;
        QVERIFY(chosen);
        QVERIFY(worker_idle(tab));
        QFile exported(home + QStringLiteral("/exports/sales_out.csv"));
        QVERIFY(exported.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = exported.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 1 + grid_rows(tab).size());
    }

    // Export Data from a worksheet on one simulated worker into the files of another, picked in the real
    // explorer's tree: the file lands on the worker it was picked on, not on the worksheet's, and the report
    // names that worker.
    void export_into_another_workers_files() {
        const auto account = activate_simulated_account();
        const CloudNodePtr sim = simulated_worker_a();
        QVERIFY(sim);
        CloudNodePtr w1 = vnt_test::launch_simulated(sim->region, QStringLiteral("w1"));
        QVERIFY(w1);
        const auto end_w1 = qScopeGuard([&w1] { vantoracore::api_manager_glbl().terminate_node({w1}); });
        CloudAppManager& fleet = worker_fleet_glbl();
        QVERIFY(QTest::qWaitFor([&] {
            fleet.refresh_nodes_async(sim->region);
            for (const CloudNodePtr& n : fleet.get_node_list(sim->region))
                if (n->instance_id == w1->instance_id && n->ready) return true;
            return false;
        }, vnt_test::ms(60000)));
        const QString home_a = vantoracore::provider_for(sim->region)->local_home(*sim);
        const QString home_w1 = vantoracore::provider_for(w1->region)->local_home(*w1);
        const QString folder = CoreDef::NODE_HOME_PATH + QStringLiteral("/exports");
        QVERIFY(vnt_test::put_worker_file(sim, folder + QStringLiteral("/keep.txt"), "k\n"));
        QFile::remove(home_a + QStringLiteral("/exports/pg_export.csv"));
        WSTab* local = open_with_ctrl_o(vnt_test::fixture(QStringLiteral("e2e_sales.csv")));
        QVERIFY(local);
        WSTab* tab = upload_with_worker_button(local, w1);
        QVERIFY(tab);
        QVERIFY(tab->node->same_node(*w1));

        explore2_runner() = nullptr;  // the real explorer dialog
        bool chosen = false;
        on_dialog = [&](QWidget* w) {
            if (auto* save = qobject_cast<SaveDialog*>(w)) {
                child<QComboBox>(w, "operation_combo")->setCurrentIndex(static_cast<int>(SaveMode::EXPORT_DATA));
                QTimer::singleShot(0, save, [save, &chosen] {
                    QTest::mouseClick(child<QAbstractButton>(save, "output_conn_browse_button"), Qt::LeftButton);
                    if (chosen) press(save, QDialogButtonBox::Ok);
                    else save->reject();
                });
                return;
            }
            auto* picker = qobject_cast<Exp2Dialog*>(w);
            if (!picker) return static_cast<QDialog*>(w)->reject();
            const auto files = open_worker_files(picker->exp2_panel, picker->exp2_panel_mgr.get(), sim);
            if (!files || !QTest::qWaitFor([&] { return click_disk_row(files->tree_nav_widget(), folder); }, vnt_test::ms(60000)))
                return picker->reject();
            QLineEdit* key = files->view()->selected_key_widget->ui->selected_key_line_edit;
            key->selectAll();
            QTest::keyClick(key, Qt::Key_Delete);
            QTest::keyClicks(key, folder + QStringLiteral("/pg_export.csv"));
            chosen = true;
            QTest::mouseClick(files->view()->action_buttons_widget->ui->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        };
        const qsizetype boxes_before = watcher->boxes.size();
        QVERIFY(export_data_completed());
        on_dialog = nullptr;
        QVERIFY(chosen);
        QVERIFY(worker_idle(tab));
        const auto report = std::find_if(watcher->boxes.begin() + boxes_before, watcher->boxes.end(), [](const vnt_test::BoxSeen& b) {
            return b.text.contains(QLatin1String("Completed exporting data."));
        });
        QVERIFY(report != watcher->boxes.end());
        QVERIFY2(report->text.endsWith(QStringLiteral("\nWritten to ") + folder + QStringLiteral("/pg_export.csv on Simulated worker A")),
                 qPrintable(report->text));
        QFile exported(home_a + QStringLiteral("/exports/pg_export.csv"));
        QVERIFY(exported.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = exported.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 1 + grid_rows(tab).size());
        QVERIFY(!QFileInfo::exists(home_w1 + QStringLiteral("/exports/pg_export.csv")));
        QVERIFY(vnt_test::files_under(home_w1 + QStringLiteral("/.vantora/export")).isEmpty());
    }
};

VNT_TEST_MAIN(TestE2EWorker)
#include "test_e2e_worker.moc"
