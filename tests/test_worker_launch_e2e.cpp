// Launches from the fleet's entry through the real dialogs to a ready worker: a simulated cloud-account region
// whose workers are real local agents, and the local machine region's refusal. Boxes and dialogs are answered as
// they show.
#include "answer_next.h"
#include "manual_clock.h"
#include "tab_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_launch_dialogs.h"
#include "frame/tab_kinds.h"
#include "ui_ui_cluster_launch_form.h"
#include "ui_ui_worker_launch_form.h"

#include "vantoracore/cloud_conf.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/regions.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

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

// Every box that shows is recorded and closed with its default, until the test stops it.
struct BoxWatcher : QObject {
    QStringList texts;
    QTimer timer;
    BoxWatcher() {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    texts << box->text();
                    box->accept();
                }
        });
        timer.start();
    }
};

}  // namespace

class TestWorkerLaunchE2e : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    vnt_test::WorkerFixture workers;
    std::unique_ptr<TabFixtureWindow> window;
    CloudRegionPtr north;

    CloudAppManager& fleet() { return worker_fleet_glbl(); }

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
    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(no_jobs_running(), 60000); }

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
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.value(0),
                                  QStringLiteral("Loading available AWS instance types , please retry in a moment."), 10000);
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
        QCOMPARE(type, QStringLiteral("2x | sim.small"));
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
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.value(0),
                                  QStringLiteral("Loading available Ruzid Ivedur types for Simulated cluster\n\nPlease retry in a moment."),
                                  10000);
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
        QVERIFY(no_jobs_running());
        QCOMPARE(vantoracore::core_conf_glbl().cloud__latest_node_number(), counter);
        QCOMPARE(int(fleet().get_node_list(north).size()), before);
    }
};

VNT_TEST_MAIN(TestWorkerLaunchE2e)
#include "test_worker_launch_e2e.moc"
