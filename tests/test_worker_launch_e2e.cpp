// Launches from the fleet's entry through the real dialogs to a ready worker: a simulated cloud-account region
// whose workers are real local agents, and the local machine region's refusal. Then the same launches from the
// workers tab's Start New, each worker serving a worksheet and run through the tab's Worker Log, Stop, Resume
// and Terminate. Boxes and dialogs are answered as they show. The local container region's road runs on a real
// engine in test_worker_container_real.
#include "answer_next.h"
#include "capacity_warning.h"
#include "frame_dump.h"
#include "manual_clock.h"
#include "real_worker.h"
#include "simulated_workers.h"
#include "tab_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "base/notifier.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_jobs.h"
#include "fleet/worker_launch_dialogs.h"
#include "fleet/worker_tab.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"
#include "base/tree_store_worker.h"
#include "ui_ui_cluster_launch_form.h"
#include "ui_ui_worker_launch_form.h"

#include "vantoracore/cloud_conf.h"
#include "vantoracore/conf.h"
#include "vantoracore/cloud_users.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QComboBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeView>

using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;

namespace {

const QString kSimulation = QStringLiteral(VNT_FIXTURES_DIR "/simulation.json");

CloudRegionPtr sim_region(const QString& name) {
    for (const CloudRegionPtr& r : vantoracore::SimulatedProvider::aws_regions().items)
        if (r->name == name) return r;
    return nullptr;
}

bool no_jobs_running() { return thread_manager_glbl().dynamic_threads().empty(); }

// Every box that shows is recorded and closed with its default, until the test stops it; capacity warnings
// (this machine's own disk and memory) are closed unrecorded.
struct BoxWatcher : QObject {
    QStringList texts;
    QTimer timer;
    QElapsedTimer clock;
    qint64 closed_at_ms = -1;  // on `clock`, when the last box was answered
    BoxWatcher() {
        clock.start();
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    if (!vnt_test::is_capacity_warning(box->text())) texts << box->text();
                    box->accept();
                    closed_at_ms = clock.elapsed();
                }
        });
        timer.start();
    }
};

// Boxes and dialogs met while the workers tab drives a worker: every box is recorded and answered Yes when it
// asks, OK otherwise (capacity warnings are closed unrecorded); other modal dialogs (the worker log) are
// recorded by title and closed.
struct TabWatcher : QObject {
    QStringList texts, titles, dialogs;
    QTimer timer;
    TabWatcher() {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible()) continue;
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    if (vnt_test::is_capacity_warning(box->text())) {
                        box->accept();
                        return;
                    }
                    texts << box->text();
                    titles << box->windowTitle();
                    if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                        yes->click();
                    else
                        box->accept();
                    return;
                }
                auto* dialog = qobject_cast<QDialog*>(w);
                if (dialog && dialog->isModal() && !qobject_cast<CloudLaunchDialog*>(w) && !qobject_cast<K8sLaunchDialog*>(w)) {
                    dialogs << dialog->windowTitle();
                    dialog->reject();
                    return;
                }
            }
        });
        timer.start();
    }
    QString all() const { return texts.join(QStringLiteral(" | ")); }
};

// Calls `fn` whenever a message box is shown, before its own loop runs.
class ShowSpy : public QObject {
public:
    explicit ShowSpy(std::function<void()> fn) : m_fn(std::move(fn)) { qApp->installEventFilter(this); }
    ~ShowSpy() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && qobject_cast<QMessageBox*>(o)) m_fn();
        return false;
    }

private:
    std::function<void()> m_fn;
};

int row_of(CloudTab* tab, const QString& name) {
    QAbstractItemModel* model = tab->nodes_tree_view->model();
    if (!model) return -1;
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString() == name) return row;
    return -1;
}

QString cell(CloudTab* tab, const QString& name, int column) {
    const int row = row_of(tab, name);
    return row < 0 ? QString() : tab->nodes_tree_view->model()->index(row, column).data().toString();
}

bool select_worker(CloudTab* tab, const QString& name) {
    const int row = row_of(tab, name);
    if (row < 0) return false;
    tab->nodes_tree_view->setCurrentIndex(tab->nodes_tree_view->model()->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME));
    return true;
}

void trigger(CloudTab* tab, const QString& name) { tab->_find_action(name)->toolbar_action->trigger(); }

bool action_visible(CloudTab* tab, const QString& name) { return tab->_find_action(name)->toolbar_action->isVisible(); }

// Selects the worker's row and triggers the action on it; false when the tab lists no such worker.
bool act_on(CloudTab* tab, const QString& name, const QString& action) {
    if (!select_worker(tab, name)) return false;
    trigger(tab, action);
    return true;
}

// Terminates the worker from the tab: the fleet's question is answered, the worker leaves the list (or shows as
// terminated) and every job ends. The calling case has failed when this returns early.
void terminate_from_tab(CloudTab* tab, const QString& name, TabWatcher& watcher) {
    QVERIFY(act_on(tab, name, QStringLiteral("terminate")));
    QTRY_VERIFY2_WITH_TIMEOUT(watcher.titles.contains(QStringLiteral("Terminating Ruzid Ivedur")), qPrintable(watcher.all()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(row_of(tab, name) < 0 ||
                                 cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE) == QLatin1String("terminated"),
                             90000);
    QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
}

// The home folder of a simulated cluster's worker: the console keeps one folder per worker, named in node.json.
QString cluster_worker_home(const CloudNodePtr& node) {
    QDirIterator it(vantoracore::SimulatedProvider::simulation_dir(), {QStringLiteral("node.json")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) continue;
        if (QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("name")).toString() == node->name)
            return QFileInfo(f.fileName()).absolutePath() + QStringLiteral("/home");
    }
    return {};
}

// A small CSV put in the worker's home and loaded by a session there, one sort run there, the worker's frame read
// back. `home`: the worker's home on this machine when its provider does not keep one.
QString sorted_on_worker(const CloudNodePtr& node, const QString& home = {}) {
    auto wsm = std::make_shared<vantoracore::WorksheetManager>(node);
    const QByteArray csv = "city,qty\nRome,2\nOslo,1\nLima,3\n";
    vantoracore::OPResult loaded;
    if (home.isEmpty()) {
        loaded = vnt_test::load_on_worker(*wsm, csv);
    } else {
        const QString name = QStringLiteral("/data/small.csv");
        QDir().mkpath(home + QStringLiteral("/data"));
        QFile f(home + name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(csv) != csv.size()) return QStringLiteral("no file");
        f.close();
        vantoracore::LoadArgs args;
        args.conn_conf = std::make_shared<vantoracore::NodeFileConnConf>(vantoracore::CoreDef::NODE_HOME_PATH + name);
        loaded = wsm->load(args);
    }
    if (!loaded.success) return QStringLiteral("load failed: ") + loaded.msg.value_or(QString());
    vantoracore::Step sort(vantoracore::StepType::SORT);
    sort.step_params.insert(vantoracore::StepParam::COLUMN_LIST, QStringList{QStringLiteral("city")});
    vantoracore::RunArgs run;
    run.step_list = {sort};
    run.user_issued = true;
    const vantoracore::OPResult ran = wsm->run_step_list_on_node(run);
    if (!ran.success) return QStringLiteral("run failed: ") + ran.msg.value_or(QString());
    QString rows;
    QElapsedTimer t;
    t.start();
    // The run goes on in the session after the answer: the frame is read until the sort shows.
    while (t.elapsed() < vnt_test::ms(30000)) {
        vantoracore::GetDFRequest all;
        all.sampling_method = QStringLiteral("All");
        const vantoracore::DfResult frame = wsm->api_manager().get_df(all, wsm->webs_client());
        rows = frame.df ? vnt_test::dump(*frame.df).section('\n', 1) : QString();
        if (rows == QLatin1String("Lima | 3\nOslo | 1\nRome | 2")) break;
        QTest::qWait(100);
    }
    wsm->delete_();
    return rows;
}

}  // namespace

class TestWorkerLaunchE2e : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    vnt_test::WorkerFixture workers;
    std::unique_ptr<TabFixtureWindow> window;
    CloudRegionPtr north;

    CloudAppManager& fleet() { return worker_fleet_glbl(); }
    // The deck's one workers tab, shown.
    CloudTab* workers_tab() {
        window->win->tab_deck->on_cloud();
        return dynamic_cast<CloudTab*>(window->win->tab_deck->single_worker_tab);
    }
    static void pick(CloudTab* tab, const CloudRegionPtr& region) {
        tab->cloud_region_combo->setCurrentIndex(tab->cloud_region_combo->findData(region->hash_key()));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        window = std::make_unique<TabFixtureWindow>();
        QTest::qWait(200);
        workers.init(false);
        register_tab_kinds();
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
        north = sim_region(QStringLiteral("sim-north-1"));
        QVERIFY(north);
        auto account = std::make_shared<vantoracore::CloudConf>();
        account->user_name = QStringLiteral("sim-admin");
        account->cloud_auth = std::make_shared<vantoracore::AWSCloudAuth>();
        vantoracore::testing::set_default_cloud_conf(account);
    }
    void cleanupTestCase() {
        BoxWatcher stray;
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        for (const CloudNodePtr& node : fleet().get_node_list(north))
            if (node->name.startsWith(QStringLiteral("Worker-")))
                vantoracore::api_manager_glbl().terminate_node({node});
        fleet().testing_reset();
        window.reset();
        workers.stop_all();
        vantoracore::SimulatedProvider::stop_all();
        vantoracore::testing::set_default_cloud_conf(nullptr);
        vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(std::nullopt);
    }
    void init() { fleet().testing_reset(); }
    void cleanup() {
        // A case's watcher ends with it; the boxes that come later (a capacity warning armed by the worker's
        // last change, reporting this machine's own disk and memory) are answered here.
        BoxWatcher stray;
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
    }

    // The local machine has no launch flow: the refusal reaches the uncaught-error hook and nothing opens.
    void local_machine_region_refuses() {
        const CloudRegionPtr local = std::make_shared<vantoracore::LocalRegion>(QStringLiteral("local"));
        fleet().set_region_list({north, local});
        QStringList hooked;
        UncaughtExcHook hook;
        hook.styled_box = [&](QWidget*, const QString& msg, const QString&) { hooked << msg; };
        run_guarded([&] { fleet().launch_with_dialog(local); });
        QCOMPARE(hooked.size(), 1);
        QVERIFY2(hooked[0].contains(QStringLiteral("Cloud region type not implemented: LocalRegion")), qPrintable(hooked[0]));
        QVERIFY(!vnt_test::visible_top<CloudLaunchDialog>());
        QVERIFY(no_jobs_running());
    }

    // Start New on a simulated cloud-account region: the first request loads the region's types, the next opens
    // the dialog; OK launches a real agent, which turns ready and is announced by name.
    void cloud_account_launch_to_ready() {
        fleet().set_region_list({north});
        vantoracore::core_conf_glbl().set_cloud__latest_node_number(6);
        BoxWatcher boxes;
        fleet().launch_with_dialog(north);
        const qint64 closed_at = boxes.closed_at_ms, returned_at = boxes.clock.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.value(0),
                                  QStringLiteral("Loading available AWS instance types , please retry in a moment."), 10000);
        // The request ends two seconds after the box was closed, not at once.
        QVERIFY(closed_at >= 0);
        QVERIFY2(returned_at - closed_at >= 1900, qPrintable(QString::number(returned_at - closed_at)));
        QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_templates(north).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        boxes.texts.clear();

        QString title, name, version, family, type;
        bool advanced_closed = false;
        vnt_test::answer_next<CloudLaunchDialog>(
            [&](CloudLaunchDialog* d) {
                title = d->windowTitle();
                name = d->ui->name_edit->text();
                version = d->ui->instance_template_combobox->currentText();
                family = d->ui->instance_family_combo->currentText();
                type = d->ui->instance_type_combo->currentText();
                advanced_closed = !d->ui->advanced_options_widget->isVisible();
                d->ui->button_box->button(QDialogButtonBox::Ok)->click();
            },
            nullptr, 3000);
        fleet().launch_with_dialog(north);
        QCOMPARE(title, QStringLiteral("Start new AWS Ruzid Ivedur"));
        QCOMPARE(name, QStringLiteral("Worker-7"));
        QCOMPARE(version, QStringLiteral("Simulated Ruzid Ivedur"));
        // The region's own types, which the catalogue does not know, under the region's name.
        QCOMPARE(family, QStringLiteral("Simulated North"));
        QCOMPARE(type, QStringLiteral("8x | sim.large"));  // the type the region names as its default
        QVERIFY(advanced_closed);
        QCOMPARE(vantoracore::core_conf_glbl().cloud__latest_node_number(), 7);
        QTRY_VERIFY2_WITH_TIMEOUT(boxes.texts.contains(QStringLiteral("Your Ruzid Ivedur is ready: Worker-7")),
                                  qPrintable(boxes.texts.join(QStringLiteral(" | "))), 90000);
        QVERIFY(boxes.texts.contains(QStringLiteral("Starting Worker-7!\n\nIt should be ready in around 1-2 minutes.")));
        CloudNodePtr launched;
        for (const CloudNodePtr& node : fleet().get_node_list(north))
            if (node->name == QLatin1String("Worker-7")) launched = node;
        QVERIFY(launched);
        QVERIFY(launched->ready);
    }

    // Start New on the simulated cluster: the cluster dialog opens with the console's sizes and templates, OK
    // launches through the console stub, the launch notice names the worker, and it turns ready.
    void cluster_launch_to_ready() {
        const vantoracore::CloudRegionList clusters = vantoracore::SimulatedProvider::cluster_regions();
        QVERIFY(!clusters.empty());
        const CloudRegionPtr cluster = clusters.front();
        fleet().set_region_list({cluster});
        vantoracore::core_conf_glbl().set_cloud__latest_node_number(20);
        BoxWatcher boxes;
        fleet().launch_with_dialog(cluster);
        const qint64 closed_at = boxes.closed_at_ms, returned_at = boxes.clock.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.value(0),
                                  QStringLiteral("Loading available Ruzid Ivedur types for Simulated cluster\n\nPlease retry in a moment."),
                                  10000);
        QVERIFY(closed_at >= 0);
        QVERIFY2(returned_at - closed_at >= 1900, qPrintable(QString::number(returned_at - closed_at)));
        QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_types(cluster).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        boxes.texts.clear();

        QString title, name, size;
        bool subtitle_hidden = false;
        vnt_test::answer_next<K8sLaunchDialog>(
            [&](K8sLaunchDialog* d) {
                title = d->windowTitle();
                name = d->ui->name_edit->text();
                size = d->ui->instance_type_combo->currentText();
                subtitle_hidden = !d->ui->subtitle_label->isVisible();
                // A cluster worker's name must be a DNS label; the automatic name is not one.
                d->ui->name_edit->setText(QStringLiteral("worker-21"));
                d->ui->button_box->button(QDialogButtonBox::Ok)->click();
            },
            nullptr, 3000);
        fleet().launch_with_dialog(cluster);
        QCOMPARE(title, QStringLiteral("Start new Ruzid Ivedur"));
        QCOMPARE(name, QStringLiteral("Worker-21"));
        // The console's default size is preselected; "Larger capacity" carries none.
        QCOMPARE(size, QStringLiteral("loopback.small"));
        QVERIFY(subtitle_hidden);
        QCOMPARE(vantoracore::core_conf_glbl().cloud__latest_node_number(), 20);
        QTRY_VERIFY2_WITH_TIMEOUT(boxes.texts.contains(QStringLiteral("Your Ruzid Ivedur is ready: worker-21")),
                                  qPrintable(boxes.texts.join(QStringLiteral(" | "))), 90000);
        QVERIFY(boxes.texts.contains(QStringLiteral("Launching Cloud worker-21. It should be ready in a moment.")));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        for (const CloudNodePtr& node : fleet().get_node_list(cluster))
            if (node->name == QLatin1String("worker-21")) vantoracore::api_manager_glbl().terminate_node({node});
    }

    // The proposed name as it stands launches: the cluster gets it as a DNS label, the counter moves on.
    void cluster_launch_with_the_proposed_name() {
        const vantoracore::CloudRegionList clusters = vantoracore::SimulatedProvider::cluster_regions();
        QVERIFY(!clusters.empty());
        const CloudRegionPtr cluster = clusters.front();
        fleet().set_region_list({cluster});
        vantoracore::core_conf_glbl().set_cloud__latest_node_number(30);
        BoxWatcher boxes;
        if (!fleet().get_instance_types(cluster)) {
            fleet().launch_with_dialog(cluster);
            QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_types(cluster).has_value(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
            boxes.texts.clear();
        }
        QString proposed;
        vnt_test::answer_next<K8sLaunchDialog>(
            [&](K8sLaunchDialog* d) {
                proposed = d->ui->name_edit->text();
                d->ui->button_box->button(QDialogButtonBox::Ok)->click();
            },
            nullptr, 3000);
        fleet().launch_with_dialog(cluster);
        QCOMPARE(proposed, QStringLiteral("Worker-31"));
        QCOMPARE(vantoracore::core_conf_glbl().cloud__latest_node_number(), 31);
        QTRY_VERIFY2_WITH_TIMEOUT(boxes.texts.contains(QStringLiteral("Your Ruzid Ivedur is ready: worker-31")),
                                  qPrintable(boxes.texts.join(QStringLiteral(" | "))), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        for (const CloudNodePtr& node : fleet().get_node_list(cluster))
            if (node->name == QLatin1String("worker-31")) vantoracore::api_manager_glbl().terminate_node({node});
    }

    // Cancel launches nothing and moves no counter.
    void cloud_account_cancel() {
        fleet().set_region_list({north});
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        if (!fleet().get_instance_templates(north)) {
            BoxWatcher boxes;
            fleet().launch_with_dialog(north);
            QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_templates(north).has_value(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        }
        const int counter = vantoracore::core_conf_glbl().cloud__latest_node_number();
        const int before = int(fleet().get_node_list(north).size());
        vnt_test::answer_next<CloudLaunchDialog>(
            [](CloudLaunchDialog* d) { d->ui->button_box->button(QDialogButtonBox::Cancel)->click(); }, nullptr, 3000);
        fleet().launch_with_dialog(north);
        // The dialog's own fetches may still be ending on a busy machine; once every job has ended, nothing was
        // launched.
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        QCOMPARE(vantoracore::core_conf_glbl().cloud__latest_node_number(), counter);
        QCOMPARE(int(fleet().get_node_list(north).size()), before);
    }

    // From the workers tab on a simulated cloud-account region: Start New opens the cloud dialog, the new worker
    // shows while it starts and turns "Ready!", serves a worksheet, and is run through Worker Log, Stop, Resume
    // and Terminate from the tab.
    // Stop from the workers tab says "Stopping <name>" on the status line while the stop runs; the text goes when
    // the stop has ended, whether the worker stopped or the cloud refused (the box says why). The long name
    // keeps the text's own display time (90 ms a character) far beyond the stop.
    void stop_status_text_goes_with_the_stop_data() {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("newer");  // a text shown while the stop runs, which stays
        QTest::newRow("stopped") << false << QString();
        QTest::newRow("refused") << true << QString();
        QTest::newRow("a newer text stays") << false << QStringLiteral("Copied 3 rows to the clipboard, as a later text on the line");
    }
    void stop_status_text_goes_with_the_stop() {
        QFETCH(bool, refused);
        QFETCH(QString, newer);
        fleet().set_region_list({north});
        const QString name = QStringLiteral("Status line worker B, named at length so that its stop text outlasts the stop");
        const CloudNodePtr node = vnt_test::launch_simulated(north, name);
        QVERIFY(node && node->ready);
        const auto end = qScopeGuard([&] {
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(kSimulation);
            vantoracore::api_manager_glbl().terminate_node({node});
        });
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        pick(tab, north);
        fleet().refresh_nodes_async(north);
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        if (refused)
            vantoracore::core_conf_glbl().set_development_settings__simulation_fixture(vnt_test::edited_simulation(
                kSimulation, temp.path(), QStringLiteral("refusing-stop.json"), [](QJsonObject& root) {
                    QJsonArray regions = root.value(QStringLiteral("regions")).toArray();
                    for (qsizetype i = 0; i < regions.size(); ++i) {
                        QJsonObject r = regions[i].toObject();
                        r.insert(QStringLiteral("failures"),
                                 QJsonObject{{QStringLiteral("stop"), QJsonObject{{QStringLiteral("message"), QStringLiteral("Refused stop")}}}});
                        regions[i] = r;
                    }
                    root.insert(QStringLiteral("regions"), regions);
                }));

        VNTStatusBar* bar = notifier_glbl().statusbar();
        TabWatcher watcher;  // answers the local SSD question Yes
        QVERIFY(act_on(tab, name, QStringLiteral("stop")));
        QCOMPARE(watcher.titles, QStringList{QStringLiteral("Stopping Ruzid Ivedur with local SSD")});
        QCOMPARE(bar->currentMessage(), QStringLiteral("Stopping ") + name);
        if (!newer.isEmpty()) notifier_glbl().show_status_bar(newer);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QCOMPARE(bar->currentMessage(), newer);
        if (refused) {
            QTRY_COMPARE_WITH_TIMEOUT(watcher.texts.size(), 2, 10000);
            QVERIFY2(watcher.texts.back().endsWith(QStringLiteral("Could not stop Ruzid Ivedur\n\nRefused stop")),
                     qPrintable(watcher.texts.back()));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 60000);
            QCOMPARE(watcher.texts.size(), 1);
        }
        if (refused || !newer.isEmpty()) return;
        // Terminate's text likewise goes when the termination has ended.
        QVERIFY(act_on(tab, name, QStringLiteral("terminate")));
        QCOMPARE(watcher.titles.back(), QStringLiteral("Terminating Ruzid Ivedur"));
        QCOMPARE(bar->currentMessage(), QStringLiteral("Terminating ") + name);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QCOMPARE(bar->currentMessage(), QString());
    }

    void tab_cloud_account_road() {
        fleet().set_region_list({north});
        vantoracore::core_conf_glbl().set_cloud__latest_node_number(40);
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        pick(tab, north);
        QCOMPARE(tab->selected_region()->hash_key(), north->hash_key());
        for (const QString& name : {"start", "stop", "reboot", "replicate"}) QVERIFY2(action_visible(tab, name), qPrintable(name));
        TabWatcher watcher;
        // The first Start New loads the region's types and templates.
        trigger(tab, QStringLiteral("launch"));
        QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_templates(north).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);

        QString title;
        vnt_test::answer_next<CloudLaunchDialog>(
            [&](CloudLaunchDialog* d) {
                title = d->windowTitle();
                d->ui->button_box->button(QDialogButtonBox::Ok)->click();
            },
            nullptr, 3000);
        trigger(tab, QStringLiteral("launch"));
        QCOMPARE(title, QStringLiteral("Start new AWS Ruzid Ivedur"));
        const QString name = QStringLiteral("Worker-41");
        QTRY_VERIFY2_WITH_TIMEOUT(watcher.texts.contains(QStringLiteral("Your Ruzid Ivedur is ready: ") + name),
                                  qPrintable(watcher.all()), 90000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        CloudNodePtr node;
        for (const CloudNodePtr& n : fleet().get_node_list(north))
            if (n->name == name) node = n;
        QVERIFY(node);
        QCOMPARE(sorted_on_worker(node), QStringLiteral("Lima | 3\nOslo | 1\nRome | 2"));

        // Worker Log: the fleet's log viewer opens for the selected worker.
        QVERIFY(act_on(tab, name, QStringLiteral("node_log")));
        QTRY_VERIFY2_WITH_TIMEOUT(watcher.dialogs.contains(QStringLiteral("Ruzid Ivedur Log")), qPrintable(watcher.all()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!fleet().node_logs_thread, 30000);

        // Stop, then Resume back to ready.
        QVERIFY(act_on(tab, name, QStringLiteral("stop")));
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        QVERIFY(act_on(tab, name, QStringLiteral("start")));
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 90000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);

        // Terminate: the fleet's question is answered Yes and the worker leaves the running list.
        terminate_from_tab(tab, name, watcher);
    }

    // The fixture's two workers in the workers tab: the user clicks the stopped one (B) and resumes it; a Stop
    // clicked at once, after the list was rebuilt for B's new state, says no worker is selected until B is picked.
    // Then the application quits and starts again on the same home: each worker reads as the user left it, the
    // running ones ready again, by the same rule for the fixture's running worker (A) and the resumed one.
    void two_workers_over_resume_reboot_and_restart_data() {
        QTest::addColumn<bool>("stop_at_once");  // Stop clicked right after Resume, without picking the row again
        QTest::addColumn<QString>("b_after_restart");
        QTest::newRow("resumed and rebooted") << false << "Ready!";
        QTest::newRow("stopped right after Resume") << true << "";
    }
    void two_workers_over_resume_reboot_and_restart() {
        QFETCH(bool, stop_at_once);
        QFETCH(QString, b_after_restart);
        const QString a = QStringLiteral("Simulated worker A"), b = QStringLiteral("Simulated worker B");
        const auto current_name = [](CloudTab* tab) {
            const QModelIndex i = tab->nodes_tree_view->currentIndex();
            return i.sibling(i.row(), VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString();
        };
        const auto open_tab = [&] {
            window->win->show();
            fleet().set_region_list({north});
            CloudTab* tab = workers_tab();
            if (!tab) return tab;
            pick(tab, north);
            trigger(tab, QStringLiteral("reload"));
            return tab;
        };
        // The user reloads until the list shows the worker's cell so (a worker turns ready once its agent answers).
        const auto reload_until = [&](CloudTab* tab, const QString& worker, int column, const QString& text) {
            return QTest::qWaitFor([&] {
                if (cell(tab, worker, column) == text) return true;
                if (no_jobs_running()) trigger(tab, QStringLiteral("reload"));
                QTest::qWait(200);
                return false;
            }, vnt_test::ms(60000));
        };
        CloudTab* tab = open_tab();
        QVERIFY(tab);
        TabWatcher watcher;
        QVERIFY(reload_until(tab, a, VNTCloudNodeTreeModel::COLUMN_INDEX_READY, QStringLiteral("Ready!")));
        // B as the fixture makes it (an earlier row may have left it running).
        if (cell(tab, b, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE) != QLatin1String("stopped")) {
            QVERIFY(act_on(tab, b, QStringLiteral("stop")));
            QTRY_COMPARE_WITH_TIMEOUT(cell(tab, b, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 60000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);

        // The user clicks B's row and Resume.
        QVERIFY(QTest::qWaitForWindowExposed(window->win));
        const auto click_row = [&](const QString& name) {
            QTreeView* view = tab->nodes_tree_view;
            const QModelIndex row = view->model()->index(row_of(tab, name), VNTCloudNodeTreeModel::COLUMN_INDEX_NAME);
            view->scrollTo(row);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
            return current_name(tab) == name;
        };
        QVERIFY(click_row(b));
        trigger(tab, QStringLiteral("start"));
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, b, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("pending"), 30000);
        if (stop_at_once) {
            // B's new state rebuilt the list, which leaves no current row: a Stop clicked at once says so in words,
            // and acts on B once its row is picked again.
            const QString not_selected = QStringLiteral("Ruzid Ivedur is not selected, please select a Ruzid Ivedur to stop.");
            if (current_name(tab) != b) {
                trigger(tab, QStringLiteral("stop"));
                QTRY_VERIFY2(watcher.all().contains(not_selected), qPrintable(watcher.all()));
                QVERIFY(click_row(b));
            }
            trigger(tab, QStringLiteral("stop"));
            QTRY_COMPARE_WITH_TIMEOUT(cell(tab, b, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE), QStringLiteral("stopped"), 60000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(cell(tab, b, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 90000);
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
            QVERIFY(click_row(b));
            trigger(tab, QStringLiteral("reboot"));
            QTRY_VERIFY_WITH_TIMEOUT(cell(tab, b, VNTCloudNodeTreeModel::COLUMN_INDEX_READY) != QLatin1String("Ready!"), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(cell(tab, b, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 90000);
        }
        QCOMPARE(cell(tab, a, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);

        // The quit as the launcher runs it, then a new window on the same home.
        QVERIFY(window->win->run_shutdown_cleanup_tasks());
        vantoracore::shutdown();
        window.reset();
        fleet().testing_reset();
        // A new run's records start without readiness: only the new run's own reading can say "Ready!".
        for (const CloudNodePtr& n : vantoracore::cloud_manager_glbl().get_node_list(north))
            vantoracore::cloud_manager_glbl().mark_not_ready(*n, true);
        window = std::make_unique<TabFixtureWindow>();
        tab = open_tab();
        QVERIFY(tab);
        QVERIFY(reload_until(tab, a, VNTCloudNodeTreeModel::COLUMN_INDEX_READY, QStringLiteral("Ready!")));
        QVERIFY(reload_until(tab, b, VNTCloudNodeTreeModel::COLUMN_INDEX_STATE,
                             b_after_restart.isEmpty() ? QStringLiteral("stopped") : QStringLiteral("running")));
        QVERIFY(reload_until(tab, b, VNTCloudNodeTreeModel::COLUMN_INDEX_READY, b_after_restart));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
    }

    // Start New from the workers tab, the dialog typed into: the new worker finds its certificates and the
    // worker user configuration in its home, lists the typed disk size, and this computer keeps the worker's two
    // certificates in the instance's own private folder. The key pair is the region's newest; a region without
    // one gets one made, and the next launch takes that one.
    void tab_launch_hands_the_worker_its_files_data() {
        QTest::addColumn<QString>("region_name");
        QTest::addColumn<QString>("key_pair");  // empty: one made for the region
        QTest::addColumn<int>("first_number");
        QTest::newRow("region with key pairs") << "sim-north-1" << "vantora-sim-2026-06" << 60;
        QTest::newRow("region without a key pair") << "sim-south-1" << "" << 70;
    }
    void tab_launch_hands_the_worker_its_files() {
        QFETCH(QString, region_name);
        QFETCH(QString, key_pair);
        QFETCH(int, first_number);
        const CloudRegionPtr region = sim_region(region_name);
        QVERIFY(region);
        fleet().set_region_list({region});
        vantoracore::core_conf_glbl().set_cloud__latest_node_number(first_number);
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        pick(tab, region);
        TabWatcher watcher;
        if (!fleet().get_instance_templates(region)) {
            trigger(tab, QStringLiteral("launch"));
            QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_templates(region).has_value(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        }
        const QString key_dir = vantoracore::core_conf_glbl().get_key_pairs_dir();
        QStringList key_pairs_used;
        for (int launch = 1; launch <= 2; ++launch) {
            const QString name = QStringLiteral("Worker-") + QString::number(first_number + launch);
            const QString disk = launch == 1 ? QStringLiteral("77") : QStringLiteral("55");
            vnt_test::answer_next<CloudLaunchDialog>(
                [&](CloudLaunchDialog* d) {
                    d->ui->disk_size_edit->selectAll();
                    QTest::keyClick(d->ui->disk_size_edit, Qt::Key_Backspace);
                    QTest::keyClicks(d->ui->disk_size_edit, disk);
                    QTest::mouseClick(d->ui->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
                },
                nullptr, 3000);
            // The job as it was started, read when the "Starting" box shows (its end is handled only after).
            std::optional<CloudInstanceConfig> given;
            bool waits = true;
            ShowSpy spy([&] {
                for (const QPointer<VNThread>& t : thread_manager_glbl().dynamic_threads())
                    if (auto* job = qobject_cast<LaunchNodeThread*>(t.data())) {
                        given = job->instance_config;
                        waits = job->wait_until_cloud_provider_ready;
                    }
            });
            trigger(tab, QStringLiteral("launch"));
            QTRY_VERIFY2_WITH_TIMEOUT(watcher.texts.contains(QStringLiteral("Your Ruzid Ivedur is ready: ") + name),
                                      qPrintable(watcher.all()), 90000);
            QVERIFY(given);
            QVERIFY(!waits);  // a machine type without GPU, no setting
            QCOMPARE(given->name, name);
            QCOMPARE(given->disk_size, std::optional<int>(disk.toInt()));
            QCOMPARE(given->instance_profile_name, std::optional<QString>());  // the account given has none
            QVERIFY(given->key_pair_name);
            key_pairs_used << *given->key_pair_name;
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
            CloudNodePtr node;
            for (const CloudNodePtr& n : fleet().get_node_list(region))
                if (n->name == name) node = n;
            QVERIFY(node);
            QCOMPARE(node->uuid, given->uuid);

            // The worker's home: the four files by name and text.
            const QString home = vantoracore::simulated_provider().local_home(*node);
            QVERIFY(!home.isEmpty());
            const auto text_of = [](const QString& path) {
                QFile f(path);
                return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
            };
            const QString srv_crt = text_of(home + QStringLiteral("/srv.crt"));
            const QString app_ca = text_of(home + QStringLiteral("/app_ca.crt"));
            QVERIFY(srv_crt.startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----")));
            QVERIFY(app_ca.startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----")));
            QVERIFY(srv_crt != app_ca);
            QVERIFY(text_of(home + QStringLiteral("/srv.key")).startsWith(QStringLiteral("-----BEGIN PRIVATE KEY-----")));
            QCOMPARE(QFileInfo(home + QStringLiteral("/srv.key")).permissions() & 0x0077, QFileDevice::Permissions());
            QCOMPARE(text_of(home + QStringLiteral("/user_node.conf")), vantoracore::user_node_conf_glbl().get_conf_text());

            // This computer's copy: the CA the worker is checked against and the chain kept for it, owner only.
            const QString folder = vantoracore::InstanceFilesManager::instances_dir() + QLatin1Char('/') + node->uuid;
            for (const QString& file : {QStringLiteral("/srv_rootCA.pem"), QStringLiteral("/app_user.pem")})
                QCOMPARE(QFileInfo(folder + file).permissions(),
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
            QCOMPARE(text_of(folder + QStringLiteral("/srv_rootCA.pem")), app_ca);
            QCOMPARE(text_of(folder + QStringLiteral("/app_user.pem")), srv_crt + app_ca);

            // The listing shows the typed disk size once the worker has reported its figures.
            QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                         fleet().refresh_node_system_stat(fleet().find_node_by_instance_id(node->instance_id, region));
                                         QTest::qWait(300);
                                         return cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_TOTAL) ==
                                                disk + QStringLiteral(" GB");
                                     }()),
                                     30000);
            QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
            terminate_from_tab(tab, name, watcher);
            if (QTest::currentTestFailed()) return;
        }
        QCOMPARE(key_pairs_used.size(), 2);
        QCOMPARE(key_pairs_used[1], key_pairs_used[0]);
        if (key_pair.isEmpty()) {
            QVERIFY2(key_pairs_used[0].startsWith(QStringLiteral("vantora-") + region_name + QLatin1Char('-')),
                     qPrintable(key_pairs_used[0]));
            const QString pem = key_dir + QLatin1Char('/') + key_pairs_used[0] + QStringLiteral(".pem");
            QFile f(pem);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll().startsWith("-----BEGIN PRIVATE KEY-----"));
            QCOMPARE(QFileInfo(pem).permissions() & 0x0077, QFileDevice::Permissions());
        } else {
            QCOMPARE(key_pairs_used[0], key_pair);
        }
    }

    // From the workers tab on the simulated cluster: Resume, Stop, Reboot and Replicate are hidden; Start New opens
    // the cluster dialog, the worker turns "Ready!", serves a worksheet, shows its log and is terminated.
    void tab_cluster_road() {
        const vantoracore::CloudRegionList clusters = vantoracore::SimulatedProvider::cluster_regions();
        QVERIFY(!clusters.empty());
        const CloudRegionPtr cluster = clusters.front();
        fleet().set_region_list({cluster, north});
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        pick(tab, cluster);
        for (const QString& name : {"start", "stop", "reboot", "replicate"}) QVERIFY2(!action_visible(tab, name), qPrintable(name));
        for (const QString& name : {"launch", "terminate", "node_log", "reset"}) QVERIFY2(action_visible(tab, name), qPrintable(name));
        TabWatcher watcher;
        trigger(tab, QStringLiteral("launch"));
        QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_types(cluster).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);

        QString title;
        vnt_test::answer_next<K8sLaunchDialog>(
            [&](K8sLaunchDialog* d) {
                title = d->windowTitle();
                d->ui->name_edit->setText(QStringLiteral("worker-51"));
                d->ui->button_box->button(QDialogButtonBox::Ok)->click();
            },
            nullptr, 3000);
        trigger(tab, QStringLiteral("launch"));
        QCOMPARE(title, QStringLiteral("Start new Ruzid Ivedur"));
        const QString name = QStringLiteral("worker-51");
        QTRY_VERIFY2_WITH_TIMEOUT(watcher.texts.contains(QStringLiteral("Your Ruzid Ivedur is ready: ") + name),
                                  qPrintable(watcher.all()), 90000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(tab, name, VNTCloudNodeTreeModel::COLUMN_INDEX_READY), QStringLiteral("Ready!"), 60000);
        // A cluster shows no disk columns.
        QVERIFY(tab->nodes_tree_view->isColumnHidden(VNTCloudNodeTreeModel::COLUMN_INDEX_DISK_TOTAL));
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
        CloudNodePtr node;
        for (const CloudNodePtr& n : fleet().get_node_list(cluster))
            if (n->name == name) node = n;
        QVERIFY(node);
        const QString home = cluster_worker_home(node);
        QVERIFY(!home.isEmpty());
        QCOMPARE(sorted_on_worker(node, home), QStringLiteral("Lima | 3\nOslo | 1\nRome | 2"));

        QVERIFY(act_on(tab, name, QStringLiteral("node_log")));
        QTRY_VERIFY2_WITH_TIMEOUT(watcher.dialogs.contains(QStringLiteral("Ruzid Ivedur Log")), qPrintable(watcher.all()), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!fleet().node_logs_thread, 30000);

        terminate_from_tab(tab, name, watcher);
    }

    // The local machine region listed in the tab: Start New reaches the fleet's refusal, which the application's
    // handler reports; the tab keeps working.
    void tab_local_machine_refusal() {
        const CloudRegionPtr local = vantoracore::CloudRegions::get_local_region();
        QVERIFY(local);
        fleet().set_region_list({north, local});
        CloudTab* tab = workers_tab();
        QVERIFY(tab);
        pick(tab, local);
        QVERIFY(tab->selected_region());
        QStringList hooked;
        UncaughtExcHook hook;
        hook.styled_box = [&](QWidget*, const QString& msg, const QString&) { hooked << msg; };
        trigger(tab, QStringLiteral("launch"));
        QCOMPARE(hooked.size(), 1);
        QVERIFY2(hooked[0].contains(QStringLiteral("Cloud region type not implemented: LocalRegion")), qPrintable(hooked[0]));
        QVERIFY(!vnt_test::visible_top<CloudLaunchDialog>());
        pick(tab, north);
        QCOMPARE(tab->selected_region()->hash_key(), north->hash_key());
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000);
    }

    // The launch the worker selector asks for when a source of an extension kind needs a cluster worker: the
    // cluster dialog opens with the selector's subtitle shown and highlighted. The simulated console lists only
    // the plain worker image, so the plain version stays chosen and the name carries no extension.
    void selector_launch_on_the_cluster() {
        const vantoracore::CloudRegionList clusters = vantoracore::SimulatedProvider::cluster_regions();
        QVERIFY(!clusters.empty());
        const CloudRegionPtr cluster = clusters.front();
        fleet().set_region_list({cluster});
        TabWatcher watcher;
        const QString subtitle = QStringLiteral("You need to be online with Microsoft SQL Server capability to connect");
        fleet().launch_with_dialog(cluster, subtitle, QStringLiteral("mssql"));
        QTRY_VERIFY_WITH_TIMEOUT(fleet().get_instance_types(cluster).has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
        vantoracore::core_conf_glbl().set_cloud__latest_node_number(60);
        QString shown, style, version, name;
        bool visible = false;
        vnt_test::answer_next<K8sLaunchDialog>(
            [&](K8sLaunchDialog* d) {
                shown = d->ui->subtitle_label->text();
                visible = d->ui->subtitle_label->isVisible();
                style = d->ui->subtitle_label->styleSheet();
                version = d->ui->instance_template_combobox->currentText();
                name = d->ui->name_edit->text();
                d->ui->button_box->button(QDialogButtonBox::Cancel)->click();
            },
            nullptr, 3000);
        fleet().launch_with_dialog(cluster, subtitle, QStringLiteral("mssql"));
        QCOMPARE(shown, subtitle);
        QVERIFY(visible);
        QVERIFY2(style.contains(QStringLiteral("font-weight: bold")), qPrintable(style));
        QVERIFY(!version.isEmpty());
        QCOMPARE(name, QStringLiteral("Worker-61"));
        // The region's refresh after the first request may still be finishing.
        QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 30000);
    }
};

VNT_TEST_MAIN(TestWorkerLaunchE2e)
#include "test_worker_launch_e2e.moc"
