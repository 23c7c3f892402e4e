// The worker configuration form and dialog: the form's widget tree, the dialog's tasks, its worker combo
// over a scripted fleet, Start New, the status line and details figures, the details toggle and the data
// source picked through a scripted explorer.
#include "base/tree_store_worker.h"
#include "manual_clock.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/sampling_settings_widget.h"
#include "base/uncaught.h"
#include "dialogs/worker_config_dialog.h"
#include "explorer/explore_task.h"
#include "answer_next.h"
#include "explorer_disk_fixture.h"
#include "fleet/worker_fleet.h"

#include "../vantora/base/ui_ui_sampling_panel_form.h"
#include "worker_config_form_uic.h"

#include "vantoracore/errors.h"

#include <QSignalSpy>
#include <QtWidgets>
#include <functional>
#include <memory>

using vantoracore::CloudNode;
using vantoracore::CloudNodePtr;
using vantoracore::CloudRegionPtr;

// Lets the task enum travel in a QVariant, which is how QTest::addColumn and QFETCH carry it
// through the task_table rows. The macro specialises a Qt template, so it has to stand at global
// scope, outside the anonymous namespace below, and ahead of its first use as a column type.
Q_DECLARE_METATYPE(CloudWorkerConfigTask)

namespace {

// A fleet with scripted regions and workers that records what it is asked to launch.
class FleetDouble : public WorkerFleetOps {
public:
    // What the double hands out. Tests fill these before building a dialog, because the dialog
    // reads the fleet while it is being constructed; later edits reach it through a change event
    // or a direct call to one of its methods.
    QList<CloudRegionPtr> regions;
    // Keyed by the region's hash_key(), not by its name or pointer, so a test must store workers
    // under the same key that get_node_list looks up.
    QHash<QString, QList<CloudNodePtr>> nodes;
    CloudRegionPtr preferred;
    // Regions passed to launch_with_dialog, in call order. An empty list is the proof that no
    // launch was asked for.
    QList<CloudRegionPtr> launched;
    bool throw_on_launch = false;
    // Counts get_region_list calls, so a test can tell a dialog that walks the whole fleet from
    // one that stays within its own worker's region.
    int region_list_calls = 0;

    // The flag is ignored: the scripted list comes back either way, and both kinds of call are
    // counted.
    QList<CloudRegionPtr> get_region_list(bool) override {
        ++region_list_calls;
        return regions;
    }
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr& region) const override {
        // QHash::value gives an empty list for an unknown region and inserts nothing, so a region
        // without scripted workers simply contributes no combo entries.
        return nodes.value(region->hash_key());
    }
    CloudRegionPtr get_preferred_region() override { return preferred; }
    void launch_with_dialog(const CloudRegionPtr& region, std::optional<QString>, std::optional<QString>) override {
        // Recorded before the throw below, so a test of a refused launch can still check that the
        // request arrived, and for which region.
        launched.append(region);
        if (throw_on_launch)
            throw vantoracore::CoreError(vantoracore::ErrorKind::Internal,
                                         QStringLiteral("Cloud region type not implemented: K8sRegion"));
    }
};

CloudRegionPtr aws_region(const QString& name, const QString& long_name) {
    return std::make_shared<vantoracore::AWSRegion>(name, long_name);
}

// Each call builds a new object. Two calls with the same name and instance id therefore give two
// pointers for one worker, which the tests use to tell the fleet's object from the one handed to
// the dialog. Readiness defaults to true because the combo leaves out workers that are not ready.
CloudNodePtr make_node(const QString& name, const QString& instance_id, CloudRegionPtr region, bool ready = true) {
    auto n = std::make_shared<CloudNode>();
    n->name = name;
    n->instance_id = instance_id;
    n->region = std::move(region);
    n->ready = ready;
    return n;
}

// A new settings object per call, so a dialog that edits its settings cannot affect another dialog
// in the same test.
std::shared_ptr<vantoracore::SamplingSettings> default_sampling() {
    return std::make_shared<vantoracore::SamplingSettings>();
}

// Builds a dialog with a counting callback.
struct Harness {
    // Written by the callback at the moment it runs. A test compares these with the dialog's state
    // afterwards to see that the request flags and the result were in place before the callback
    // was made, not set later.
    int calls = 0;
    bool reload_seen = false, replicate_seen = false, accepted_when_called = false;
    CloudNodePtr node_seen;
    // Declared last so that it is destroyed first: the dialog's callback writes to the fields
    // above through the captured this, and they have to outlive it. For the same reason a Harness
    // must stay where it is once make() has run.
    std::unique_ptr<CloudWorkerConfigDialog> dlg;

    // The defaults describe the plainest case: no worker, no worker id and a local file whose path
    // the data source label shows. Tests override just what they are about. Calling it again
    // replaces the earlier dialog.
    void make(CloudWorkerConfigTask task = CloudWorkerConfigTask::DEFAULT, CloudNodePtr node = nullptr,
              std::optional<QString> worker_id = std::nullopt,
              vantoracore::ConnConfPtr conn = std::make_shared<vantoracore::LocalFileConnConf>(
                  QStringLiteral("/data/sales.csv"))) {
        // Built with a null parent, so the unique_ptr is the sole owner and no parent widget
        // deletes the dialog a second time.
        dlg = std::make_unique<CloudWorkerConfigDialog>(
            nullptr,
            [this](CloudWorkerConfigDialog& d) {
                ++calls;
                reload_seen = d.reload_requested;
                replicate_seen = d.replicate_requested;
                // Both halves are sampled inside the callback: the dialog must already be accepted
                // and already hidden. Checking after the click would not show the order, since
                // both would be true by then in any case.
                accepted_when_called = d.result() == QDialog::Accepted && !d.isVisible();
                node_seen = d.get_selected_node();
            },
            7, std::move(conn), default_sampling(), task, std::move(node), std::move(worker_id));
    }
};

// Highlighting is recognised from the widget's own style sheet, so it can be checked on a dialog
// that has never been shown or painted. It depends on the bold rule being part of the highlight
// style.
bool is_flashed(QWidget* w) { return w->styleSheet().contains(QStringLiteral("font-weight: bold")); }

// Closes the next modal box and keeps its text.
void close_next_box(QString* text) {
    QTimer::singleShot(0, [text] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Top-level widgets include the dialog under test as well; the cast yields null for
            // whatever is not a message box, and the visibility check passes over boxes that exist
            // but are not open.
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible()) {
                *text = box->text();
                // Ends the box's modal loop as if OK had been pressed. The search stops here, so
                // one call answers one box.
                box->done(QMessageBox::Ok);
                return;
            }
        }
    });
}

}  // namespace

// Every test function, and every data row of it, runs against its own FleetDouble installed as the
// global fleet. The dialogs are locals of the test functions, so they are gone before cleanup()
// takes the double away.
class TestDialogue2WorkerConfig : public QObject {
    Q_OBJECT
    FleetDouble* fleet = nullptr;
    // Owns the double; the raw pointer above is just a shorthand for the tests. The object stays
    // alive until the next init() replaces it, by which time cleanup() has already unhooked it
    // from the global fleet pointer.
    std::unique_ptr<FleetDouble> fleet_owner;
    // The explorer runner that was installed before the tests began. It is put back around each
    // test, since data_source_pick swaps in a lambda that refers to its own locals and must not be
    // called once that function has returned.
    Explore2Runner saved_runner;

private Q_SLOTS:
    // Runs once before all tests. Dark mode is switched off in both the icon store and the
    // application status, and the icons are reset after the flag is changed, so that the tests
    // start from one known theme. The runner is saved here, ahead of the first test that could
    // replace it.
    void initTestCase() {
        qInitResources();
        icons_glbl().is_dark_mode = false;
        icons_glbl().reset_icons();
        app_status_glbl().is_dark_mode = false;
        saved_runner = explore2_runner();
    }
    // QtTest calls this before every data row, not just once per function, so scripted regions,
    // recorded launches and call counts start empty each time. The double must be installed before
    // a dialog is made, because the dialog fills its worker combo during construction.
    void init() {
        fleet_owner = std::make_unique<FleetDouble>();
        fleet = fleet_owner.get();
        set_worker_fleet_ops(fleet);
        explore2_runner() = saved_runner;
    }
    // Called after a failed row too, so a check that returns early from a test cannot leave the
    // double or a scripted runner behind for the next one.
    void cleanup() {
        set_worker_fleet_ops(nullptr);
        explore2_runner() = saved_runner;
    }

    // ---- the form on its own

    void form_widgets_data() {
        // One row per named widget: the object name to look up, the exact class and the text
        // straight after setupUi. Rows with a placeholder such as "header_img" matter for the
        // dialog, which replaces that text with a picture.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("text");
        QTest::newRow("header") << "header_img_label" << "QLabel" << "header_img";
        QTest::newRow("conn img") << "conn_img_label" << "QLabel" << "conn_img";
        QTest::newRow("data source") << "data_source_label" << "QLabel" << "Select data source...";
        QTest::newRow("browse") << "data_source_tool_button" << "QToolButton" << "...";
        QTest::newRow("status") << "selected_node_status_label" << "QLabel" << "Ruzid Ivedur status";
        QTest::newRow("details") << "node_details_button" << "QToolButton" << "Ruzid Ivedur Details";
        QTest::newRow("reload") << "reload_button" << "QPushButton" << "Reload";
        QTest::newRow("replicate") << "replicate_button" << "QPushButton" << "Replicate";
        QTest::newRow("region caption") << "region_name_label" << "QLabel" << "Region";
        QTest::newRow("name caption") << "label" << "QLabel" << "Name";
        QTest::newRow("cpu caption") << "label_3" << "QLabel" << "CPU";
        QTest::newRow("gpu caption") << "label_17" << "QLabel" << "GPU";
        QTest::newRow("free % caption") << "label_10" << "QLabel" << "Free Memory %";
        QTest::newRow("workers caption") << "label_12" << "QLabel" << "Workers";
        QTest::newRow("process caption") << "label_2" << "QLabel" << "Process Id";
        QTest::newRow("pid caption") << "label_4" << "QLabel" << "OS pid";
        QTest::newRow("memory caption") << "label_11" << "QLabel" << "Memory Used";
        // Value labels start blank, so a dialog without a worker has nothing to clear. The
        // widget's name doubles as the row's tag, which makes a failing label easy to find in the
        // output.
        const char* values[] = {"region_name_value_label", "cloud_node_name_value_label", "instance_id_value_label",
                                "instance_type_value_label", "cloud_node_state_value_label",
                                "node_version_value_label", "cpu_value_label", "gpu_value_label",
                                "total_memory_value_label", "free_memory_value_label",
                                "free_memory_percentage_value_label", "workers_value_label",
                                "worker_id_value_label", "process_id_value_label", "worker_memory_value_label"};
        for (const char* v : values) QTest::newRow(v) << QString::fromLatin1(v) << "QLabel" << QString();
    }
    void form_widgets() {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, text);
        QDialog d;
        Ui::CloudWorkerConfigDialogBase ui;
        ui.setupUi(&d);
        // Looks the widget up by object name through the whole tree. That is also how task_table
        // finds its widgets, so renaming a widget in the form breaks both tests.
        QObject* w = d.findChild<QObject*>(name);
        QVERIFY2(w, qPrintable(name));
        // Compares the concrete class name, so a subclass put in place of the plain Qt widget
        // fails here, where a qobject_cast would have accepted it.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
        // Read as a property because the rows mix labels, tool buttons and push buttons, which
        // share no base class with a text() method.
        QCOMPARE(w->property("text").toString(), text);
        // A text set after setupUi survives retranslateUi.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // The dialog writes figures and file paths into these labels, and a later
            // retranslation must not put the form's initial text back over them. Buttons are left
            // out of this check.
            label->setText(QStringLiteral("changed"));
            ui.retranslateUi(&d);
            QCOMPARE(label->text(), QStringLiteral("changed"));
        }
    }

    void form_dialog_settings_and_state() {
        QDialog d;
        // Name and title are set beforehand to show that setupUi overwrites them both, even when
        // the host dialog already has its own.
        d.setObjectName(QStringLiteral("before"));
        d.setWindowTitle(QStringLiteral("before"));
        Ui::CloudWorkerConfigDialogBase ui;
        ui.setupUi(&d);
        QCOMPARE(d.objectName(), QStringLiteral("CloudWorkerConfigDialogBase"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Ruzid Ivedur Configuration"));
        // The designed size, read before the dialog is shown and so before any layout can enlarge
        // it.
        QCOMPARE(d.size(), QSize(483, 614));
        QCOMPARE(ui.cloud_nodes_combo->count(), 0);
        // An empty QComboBox has index -1. The form adds no entries of its own; the placeholder,
        // the workers and Start New come from the dialog.
        QCOMPARE(ui.cloud_nodes_combo->currentIndex(), -1);
        QVERIFY(ui.title_label->wordWrap());
        QVERIFY(ui.title_label->text().startsWith(QStringLiteral("View and edit the Ruzid Ivedur configuration")));
        QCOMPARE(ui.data_source_group_box->title(), QStringLiteral("Data Source"));
        QCOMPARE(ui.sampling_settings_groupbox->title(), QStringLiteral("Sampling Settings"));
        QCOMPARE(ui.cloud_node_settings_group_box->title(), QStringLiteral("Ruzid Ivedur"));
        // Left empty on purpose for the dialog, which puts its sampling panel there at position 0,
        // as task_table checks.
        QCOMPARE(ui.sampling_settings_vertical_layout->count(), 0);
        // These limits bound the pictures too: other tests require the header pixmap to be at most
        // 50 pixels wide and the connection pixmap to fit in 32 by 32.
        QCOMPARE(ui.header_img_label->maximumSize(), QSize(50, 50));
        QCOMPARE(ui.conn_img_label->maximumSize(), QSize(32, 32));
        QCOMPARE(ui.selected_node_status_label->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(ui.verticalLayout->itemAt(1)->alignment(), Qt::AlignHCenter);
        QCOMPARE(ui.main_group_v_layout->contentsMargins().bottom(), 10);
        // QMargins takes left, top, right, bottom, so the grid is indented by 25 on the left and 5
        // at the top and has no margin on the other two sides.
        QCOMPARE(ui.gridLayout_2->contentsMargins(), QMargins(25, 5, 0, 0));
        // The form hides nothing and leaves the toggle off with the right arrow.
        QVERIFY(!ui.cloud_node_details_frame->isHidden());
        QVERIFY(!ui.node_details_button->isChecked());
        QVERIFY(ui.node_details_button->isCheckable());
        QCOMPARE(ui.node_details_button->arrowType(), Qt::RightArrow);
        QCOMPARE(ui.node_details_button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(ui.node_details_button->styleSheet(), QStringLiteral("border: none;"));
        QCOMPARE(ui.reload_button->toolTip(), QStringLiteral("Get fresh data from Ruzid Ivedur using sampling settings"));
        // Push buttons inside a QDialog have autoDefault on unless it is switched off, which lets
        // Enter press them. The reload button opts out and the replicate button keeps the default.
        QVERIFY(!ui.reload_button->autoDefault());
        QVERIFY(ui.replicate_button->autoDefault());
        QVERIFY(!ui.reload_button->icon().isNull());
        QVERIFY(!ui.replicate_button->icon().isNull());
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    // The bare form connects neither OK nor Cancel. Closing is the dialog's job, as the closing
    // test shows, so a connection added to the form would make the buttons act from two places.
    void form_button_box_not_wired() {
        QDialog d;
        Ui::CloudWorkerConfigDialogBase ui;
        ui.setupUi(&d);
        d.show();
        // The spy has to exist before the clicks, since it records only the signals sent after its
        // creation.
        QSignalSpy finished(&d, &QDialog::finished);
        ui.buttonBox->button(QDialogButtonBox::Ok)->click();
        ui.buttonBox->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(finished.count(), 0);
        QVERIFY(d.isVisible());
    }

    void form_details_order_and_focus() {
        QDialog d;
        Ui::CloudWorkerConfigDialogBase ui;
        ui.setupUi(&d);
        d.show();
        // The x positions compared below are meaningful only after the layout has run, hence the
        // wait for a real window.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Created capacity first, shown instance | capacity | process.
        const QList<QGroupBox*> boxes = ui.cloud_node_details_frame->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly);
        // Direct children come back in creation order, which can differ from the order on screen.
        // Two of the three are compared by index, and the third then has to be the worker box.
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(boxes[0], ui.capacity_details_group_box);
        QCOMPARE(boxes[1], ui.instance_details_group_box);
        QVERIFY(ui.instance_details_group_box->x() < ui.capacity_details_group_box->x());
        QVERIFY(ui.capacity_details_group_box->x() < ui.worker_details_group_box->x());
        // Focus follows creation order.
        const QList<QWidget*> expected = {ui.data_source_tool_button, ui.cloud_nodes_combo, ui.node_details_button,
                                          ui.reload_button, ui.replicate_button};
        // Walks Qt's circular focus chain from the first expected widget. The chain also passes
        // through labels, frames and other widgets, which are skipped. The limit of 200 steps ends
        // the walk if an expected widget is not in the chain; the comparison then fails on a
        // shorter list and the loop does not go on for ever.
        QList<QWidget*> seen;
        QWidget* w = ui.data_source_tool_button;
        for (int i = 0; i < 200 && seen.size() < expected.size(); ++i, w = w->nextInFocusChain())
            if (expected.contains(w) && !seen.contains(w)) seen.append(w);
        QCOMPARE(seen, expected);
    }

    // ---- tasks

    void task_table_data() {
        // Each row gives a task and its effect on a dialog without a worker. The title text is
        // matched by its beginning, while the hidden and flashed lists are complete: a widget that
        // is hidden or highlighted beyond them fails the row, within the set of names task_table
        // looks at for hiding.
        QTest::addColumn<CloudWorkerConfigTask>("task");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text_start");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("flashed");
        QTest::addColumn<bool>("expanded");
        const QString def_title = QStringLiteral("Ruzid Ivedur Configuration");
        const QString def_text = QStringLiteral("View and edit the Ruzid Ivedur configuration");
        QTest::newRow("default") << CloudWorkerConfigTask::DEFAULT << def_title << def_text << QStringList()
                                 << QStringList() << false;
        // Uploading concerns just the target worker, so the source, sampling, reload, replicate
        // and details controls are hidden and the worker group stays. Nothing is highlighted here.
        QTest::newRow("upload") << CloudWorkerConfigTask::UPLOAD_TO_CLOUD << "Move to Cloud"
                                << "Please select a Ruzid Ivedur below to upload the data"
                                << QStringList{"data_source_group_box", "sampling_settings_groupbox", "reload_button",
                                               "replicate_button", "node_details_button"}
                                << QStringList() << false;
        // Unlike the upload row, the data source and sampling groups stay visible, and the worker
        // group and its combo are highlighted as the choice to be made.
        QTest::newRow("original") << CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE << "Load from original source"
                                  << "Please select a Ruzid Ivedur below in order to load fresh data"
                                  << QStringList{"reload_button", "node_details_button"}
                                  << QStringList{"cloud_node_settings_group_box", "cloud_nodes_combo"} << false;
        QTest::newRow("data source") << CloudWorkerConfigTask::CHANGE_DATA_SOURCE << def_title << def_text
                                     << QStringList()
                                     << QStringList{"data_source_group_box", "data_source_label",
                                                    "data_source_tool_button"}
                                     << false;
        QTest::newRow("sampling") << CloudWorkerConfigTask::CHANGE_SAMPLING_SETTINGS << def_title << def_text
                                  << QStringList() << QStringList{"sampling_settings_groupbox"} << false;
        // The description label named here belongs to the sampling panel's own form, not to the
        // dialog's, so the highlight has to reach into the embedded panel. Neither it nor the push
        // button is in task_table's list of names checked for hiding.
        QTest::newRow("engine") << CloudWorkerConfigTask::CHANGE_ENGINE << def_title << def_text << QStringList()
                                << QStringList{"advanced_settings_push_button",
                                               "selected_advanced_settings_description_label",
                                               "sampling_settings_groupbox"}
                                << false;
        QTest::newRow("node") << CloudWorkerConfigTask::CHANGE_NODE << def_title << def_text << QStringList()
                              << QStringList{"cloud_node_settings_group_box", "cloud_nodes_combo"} << false;
        QTest::newRow("replicate") << CloudWorkerConfigTask::REPLICATE << def_title << def_text << QStringList()
                                   << QStringList{"replicate_button"} << false;
        // The one row that opens with the details expanded; in the others the frame starts
        // collapsed although the bare form shows it.
        QTest::newRow("view details") << CloudWorkerConfigTask::VIEW_NODE_DETAILS << def_title << def_text
                                      << QStringList() << QStringList{"node_details_button"} << true;
    }
    void task_table() {
        QFETCH(CloudWorkerConfigTask, task);
        QFETCH(QString, title);
        QFETCH(QString, text_start);
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, flashed);
        QFETCH(bool, expanded);
        Harness h;
        // No regions are scripted and no worker is passed, so the results depend on the task
        // alone.
        h.make(task);
        CloudWorkerConfigDialog& d = *h.dlg;
        QCOMPARE(d.task, task);
        QCOMPARE(d.windowTitle(), title);
        QVERIFY2(d.ui->title_label->text().startsWith(text_start), qPrintable(d.ui->title_label->text()));
        const QStringList all = {"data_source_group_box", "sampling_settings_groupbox", "reload_button",
                                 "replicate_button", "node_details_button", "cloud_node_settings_group_box",
                                 "cloud_nodes_combo", "data_source_label", "data_source_tool_button"};
        for (const QString& name : all) {
            QWidget* w = d.findChild<QWidget*>(name);
            QVERIFY(w);
            // The dialog is never shown here, so isVisible() would be false for every widget.
            // isHidden() reports the widget's own explicit state, which is what the task sets.
            // Comparing for equality catches a widget left visible as well as one wrongly hidden.
            QCOMPARE(w->isHidden(), hidden.contains(name));
        }
        // Gathers the highlighted widgets from the whole tree, so an extra highlight fails as
        // surely as an absent one. Both lists are sorted because tree order and row order need not
        // agree.
        QStringList flashed_now;
        for (QWidget* w : d.findChildren<QWidget*>())
            if (is_flashed(w)) flashed_now.append(w->objectName());
        QStringList expected_flash = flashed;
        std::sort(flashed_now.begin(), flashed_now.end());
        std::sort(expected_flash.begin(), expected_flash.end());
        QCOMPARE(flashed_now, expected_flash);
        QCOMPARE(d.is_node_details_visible(), expanded);
        QCOMPARE(d.ui->cloud_node_details_frame->isHidden(), !expanded);
        QVERIFY(d.sampling_settings_widget);
        // indexOf gives -1 for a widget that is not in the layout, so this shows that the panel
        // was really inserted, and as the first item.
        QVERIFY(d.ui->sampling_settings_vertical_layout->indexOf(d.sampling_settings_widget) == 0);
        QVERIFY(!d.sampling_settings_widget->isHidden());
        QCOMPARE(d.windowIcon().isNull(), false);
        // The form's placeholder text must give way to the picture, scaled to the label's maximum
        // width of 50.
        QVERIFY(d.ui->header_img_label->text().isEmpty());
        QVERIFY(!d.ui->header_img_label->pixmap().isNull());
        QVERIFY(d.ui->header_img_label->pixmap().width() <= 50);
    }

    // ---- closing

    void closing_data() {
        // The three accepting ways each call the callback once and differ in the request flags;
        // Cancel and Escape do not call it at all. The result column is an int because that is
        // what QDialog::result() returns.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("reload");
        QTest::addColumn<bool>("replicate");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << "ok" << 1 << false << false << int(QDialog::Accepted);
        QTest::newRow("reload") << "reload" << 1 << true << false << int(QDialog::Accepted);
        QTest::newRow("replicate") << "replicate" << 1 << false << true << int(QDialog::Accepted);
        QTest::newRow("cancel") << "cancel" << 0 << false << false << int(QDialog::Rejected);
        QTest::newRow("escape") << "escape" << 0 << false << false << int(QDialog::Rejected);
    }
    void closing() {
        QFETCH(QString, how);
        QFETCH(int, calls);
        QFETCH(bool, reload);
        QFETCH(bool, replicate);
        QFETCH(int, result);
        Harness h;
        h.make();
        CloudWorkerConfigDialog& d = *h.dlg;
        // The dialog is shown first so that the clicks go to visible buttons and the later check
        // for a hidden dialog means that it really closed.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        if (how == QLatin1String("ok"))
            QTest::mouseClick(d.ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        else if (how == QLatin1String("reload"))
            QTest::mouseClick(d.ui->reload_button, Qt::LeftButton);
        else if (how == QLatin1String("replicate"))
            QTest::mouseClick(d.ui->replicate_button, Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(d.ui->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        else
            QTest::keyClick(&d, Qt::Key_Escape);
        QCOMPARE(h.calls, calls);
        // Rejected is 0, which is also a QDialog's result before it has been closed. For Cancel
        // and Escape the visibility check on the next line is therefore what proves the closing.
        QCOMPARE(d.result(), result);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.reload_requested, reload);
        QCOMPARE(d.replicate_requested, replicate);
        if (calls) {
            // The flags as the callback saw them. They have to be set before the callback runs,
            // because the receiver reads them from the dialog it is passed to decide between a
            // plain change, a reload and a replicate.
            QCOMPARE(h.reload_seen, reload);
            QCOMPARE(h.replicate_seen, replicate);
            QVERIFY(h.accepted_when_called);
            QVERIFY(!h.node_seen);  // "Please select" is current: no worker
        }
    }

    // An exception from the callback must end in the error display and not escape through Qt's
    // click handling. The acceptance stands even though the callback failed, since the dialog is
    // accepted before the callback is called.
    void failing_callback_is_reported_not_thrown() {
        UncaughtExcHook hook;
        QString shown;
        // Captures the message in place of showing a box. It is set before the click, because the
        // report is made while click() is still running.
        hook.styled_box = [&shown](QWidget*, const QString& msg, const QString&) { shown = msg; };
        // Built directly, not through Harness, because the callback has to throw. The connection
        // is null as well, so construction and closing are also exercised without a data source.
        CloudWorkerConfigDialog d(nullptr, [](CloudWorkerConfigDialog&) { throw std::runtime_error("boom"); }, 1,
                                  nullptr, default_sampling());
        d.show();
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(shown.contains(QStringLiteral("boom")));
    }

    // ---- worker combo

    void combo_without_regions() {
        Harness h;
        h.make();
        QComboBox* c = h.dlg->ui->cloud_nodes_combo;
        // The two fixed entries are present even with an empty fleet, the placeholder first and
        // Start New last, with any workers between them.
        QCOMPARE(c->count(), 2);
        QCOMPARE(c->itemText(0), QStringLiteral("Please select"));
        // The fixed entries are told apart by their item data, not by their text or position.
        // Start New moves down as workers are listed, so the tests find it with findData.
        QCOMPARE(c->itemData(0).toString(), CloudWorkerConfigDialog::PLEASE_SELECT);
        QCOMPARE(c->itemText(1), QStringLiteral("Start New"));
        QCOMPARE(c->itemData(1).toString(), CloudWorkerConfigDialog::LAUNCH_NEW);
        QCOMPARE(c->currentIndex(), 0);
        QVERIFY(!c->itemIcon(0).isNull());
        QVERIFY(!c->itemIcon(1).isNull());
        QVERIFY(!h.dlg->get_selected_node());
    }

    void combo_lists_ready_workers_and_marks_current() {
        const CloudRegionPtr east = aws_region(QStringLiteral("us-east-1"), QStringLiteral("US East"));
        const CloudRegionPtr west = aws_region(QStringLiteral("us-west-2"), QStringLiteral("US West"));
        const CloudNodePtr a = make_node(QStringLiteral("a"), QStringLiteral("i-a"), east);
        const CloudNodePtr sleepy = make_node(QStringLiteral("sleepy"), QStringLiteral("i-s"), east, false);
        const CloudNodePtr b = make_node(QStringLiteral("b"), QStringLiteral("i-b"), east);
        const CloudNodePtr w = make_node(QStringLiteral("w"), QStringLiteral("i-w"), west);
        // The fleet's object and the dialog's own node get different figures, 3 GB and 20% here
        // against 12.5 GB and 40% below, so the status text reveals which of the two was read.
        b->free_mem_gb = 3;
        b->free_mem_percentage = 20;
        fleet->regions = {east, west};
        // The worker that is not ready sits between two ready ones, so leaving it out must not
        // disturb the order of the others.
        fleet->nodes[east->hash_key()] = {a, sleepy, b};
        fleet->nodes[west->hash_key()] = {w};

        // No worker: every region.
        Harness all;
        all.make();
        QComboBox* c = all.dlg->ui->cloud_nodes_combo;
        // Five entries: the placeholder, a and b from the first region, w from the second, and
        // Start New. The sleeping worker has none.
        QCOMPARE(c->count(), 5);
        QCOMPARE(c->itemText(1), QStringLiteral("US East - a"));
        QCOMPARE(c->itemText(2), QStringLiteral("US East - b"));
        QCOMPARE(c->itemText(3), QStringLiteral("US West - w"));
        QCOMPARE(c->currentIndex(), 0);

        // The worksheet's worker (another object for the same worker): only its region, marked current.
        const CloudNodePtr mine = make_node(QStringLiteral("b"), QStringLiteral("i-b"), east);
        mine->free_mem_gb = 12.5;
        mine->free_mem_percentage = 40;
        Harness own;
        own.make(CloudWorkerConfigTask::DEFAULT, mine);
        c = own.dlg->ui->cloud_nodes_combo;
        // Four entries: the placeholder, a, b and Start New. The other region's worker is not
        // listed, because a dialog opened with a worker keeps to that worker's region.
        QCOMPARE(c->count(), 4);
        QCOMPARE(c->itemText(2), QStringLiteral("US East - b - current"));
        QCOMPARE(c->currentIndex(), 2);
        // Pointers are compared, so this shows that the worksheet's worker was matched by its
        // identity and the fleet's live object was selected.
        QCOMPARE(own.dlg->get_selected_node(), b);  // the fleet's object, not the dialog's node
        QVERIFY(own.dlg->get_selected_node() != mine);
        QCOMPARE(c->itemText(3), QStringLiteral("Start New"));
        // The line is emptied and hidden after construction, even with the worker listed.
        QVERIFY(own.dlg->ui->selected_node_status_label->text().isEmpty());
        QVERIFY(own.dlg->ui->selected_node_status_label->isHidden());
        // Choosing an entry shows the chosen worker's free memory.
        c->setCurrentIndex(1);
        QCOMPARE(own.dlg->get_selected_node(), a);
        c->setCurrentIndex(2);
        QCOMPARE(own.dlg->ui->selected_node_status_label->text(), QStringLiteral("b has 3GB free memory (20%)"));
        QVERIFY(!own.dlg->ui->selected_node_status_label->isHidden());
        // Back to the placeholder: the line keeps its text; no worker is selected.
        own.dlg->_set_selected_node_as_none();
        QCOMPARE(c->currentIndex(), 0);
        QVERIFY(!own.dlg->get_selected_node());
        QCOMPARE(own.dlg->ui->selected_node_status_label->text(), QStringLiteral("b has 3GB free memory (20%)"));
        QCOMPARE(fleet->region_list_calls, 1);  // only the dialog without a worker asked for regions
    }

    // A worker that becomes ready while the dialog is open (a restarted run reads readiness afresh) is listed
    // then: the worksheet's own worker is taken as at the opening, a choice the user made stays, and a listing
    // that changed nothing leaves the list alone.
    void combo_lists_workers_that_become_ready() {
        const CloudRegionPtr east = aws_region(QStringLiteral("us-east-1"), QStringLiteral("US East"));
        const CloudNodePtr a = make_node(QStringLiteral("a"), QStringLiteral("i-a"), east, false);
        const CloudNodePtr b = make_node(QStringLiteral("b"), QStringLiteral("i-b"), east, false);
        fleet->regions = {east};
        fleet->nodes[east->hash_key()] = {a, b};
        // Reads the whole list as text, so each check covers the order, the " - current" mark and
        // the two fixed entries in one comparison.
        const auto texts = [](QComboBox* c) {
            QStringList t;
            for (int i = 0; i < c->count(); ++i) t << c->itemText(i);
            return t;
        };

        Harness own;
        own.make(CloudWorkerConfigTask::DEFAULT, make_node(QStringLiteral("b"), QStringLiteral("i-b"), east));
        QComboBox* c = own.dlg->ui->cloud_nodes_combo;
        // The node given to the dialog is marked ready, but the fleet's object for the same worker
        // is not. The list follows the fleet, so the worker does not appear yet.
        QCOMPARE(texts(c), (QStringList{"Please select", "Start New"}));
        b->ready = true;
        // Changing a node tells the dialog nothing; it lists the region again when this event is
        // sent. That is why every change of readiness here is followed by the event.
        fleet->events().on_cloud_nodes_changed(east);
        QCOMPARE(texts(c), (QStringList{"Please select", "US East - b - current", "Start New"}));
        // The selection was still as it had been at the opening, so the worksheet's worker is
        // picked as soon as it is listed.
        QCOMPARE(own.dlg->get_selected_node(), b);
        // The user goes back to the placeholder; another worker coming up does not pick the worksheet's again.
        own.dlg->_set_selected_node_as_none();
        a->ready = true;
        fleet->events().on_cloud_nodes_changed(east);
        QCOMPARE(texts(c), (QStringList{"Please select", "US East - a", "US East - b - current", "Start New"}));
        // The worksheet's worker is listed and marked current, yet the placeholder stays selected,
        // because the user chose it. Being marked current in the list and being selected are
        // separate things.
        QVERIFY(!own.dlg->get_selected_node());
        // Refilling the combo must not look like a user's choice: no callback is made, and passing
        // over the Start New entry starts no launch.
        QCOMPARE(own.calls, 0);
        QVERIFY(fleet->launched.isEmpty());

        // Without a worker: the choice made stays across a change, and an unchanged listing keeps the items.
        a->ready = false;
        Harness all;
        all.make();
        c = all.dlg->ui->cloud_nodes_combo;
        c->setCurrentIndex(1);
        QCOMPARE(all.dlg->get_selected_node(), b);
        a->ready = true;
        fleet->events().on_cloud_nodes_changed(east);
        // The new worker is inserted above b, which moves from index 1 to index 2. The choice
        // therefore has to be kept by worker and not by index. There is no " - current" mark, as
        // this dialog was opened without a worker.
        QCOMPARE(texts(c), (QStringList{"Please select", "US East - a", "US East - b", "Start New"}));
        QCOMPARE(all.dlg->get_selected_node(), b);
        // Attached after the refill above, so it counts only what the next event causes. With the
        // same workers listed, no row may be inserted.
        QSignalSpy rebuilt(c->model(), &QAbstractItemModel::rowsInserted);
        fleet->events().on_cloud_nodes_changed(east);
        QCOMPARE(all.dlg->get_selected_node(), b);
        QCOMPARE(rebuilt.count(), 0);
        QVERIFY(fleet->launched.isEmpty());
    }

    // Choosing a worker shows its free memory without moving OK: the dialog keeps its width and height, a long
    // worker name included.
    void worker_choice_keeps_ok_in_place() {
        const CloudRegionPtr east = aws_region(QStringLiteral("us-east-1"), QStringLiteral("US East"));
        const CloudNodePtr a = make_node(QStringLiteral("a"), QStringLiteral("i-a"), east);
        const CloudNodePtr b = make_node(QStringLiteral("vnt-f367fe08-c176-4545-b1eb-0ee02f321acb"),
                                         QStringLiteral("i-b"), east);
        // Figures with decimals and a long name give a long status line, the case most likely to
        // stretch the dialog.
        b->free_mem_gb = 7.99;
        b->free_mem_percentage = 99.9;
        fleet->regions = {east};
        fleet->nodes[east->hash_key()] = {a, b};
        Harness h;
        h.make();
        h.dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.dlg.get()));
        QPushButton* ok = h.dlg->ui->buttonBox->button(QDialogButtonBox::Ok);
        QVERIFY(ok);
        // Size and button position are taken once the window is up and laid out. The button is
        // measured in global coordinates, so a move of the window would be noticed as well as a
        // shift inside it.
        const QSize size = h.dlg->size();
        const QPoint ok_at = ok->mapToGlobal(QPoint(0, 0));
        QComboBox* c = h.dlg->ui->cloud_nodes_combo;
        c->setCurrentIndex(c->findText(QStringLiteral("US East - ") + b->name));
        // Layout changes may be delivered through posted events, so the queue is run and a short
        // wait added before measuring. Without it the old geometry could be read and the check
        // would pass without showing anything.
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QLabel* status = h.dlg->ui->selected_node_status_label;
        QVERIFY(status->isVisible());
        QVERIFY(status->text().startsWith(b->name + QStringLiteral(" has 7.99GB free memory")));
        // The status line goes from hidden to visible here, so the dialog must already have had
        // room for it.
        QCOMPARE(h.dlg->size(), size);
        QCOMPARE(ok->mapToGlobal(QPoint(0, 0)), ok_at);
        // The text is read whole in the room it has.
        QVERIFY2(status->heightForWidth(status->width()) <= status->height(),
                 qPrintable(QString::number(status->width()) + QLatin1Char(' ') + QString::number(status->height()) +
                            QLatin1Char(' ') + QString::number(status->heightForWidth(status->width()))));
    }

    void combo_worker_not_listed_and_local_container() {
        auto local = std::make_shared<vantoracore::LocalContainerRegion>(QStringLiteral("local"),
                                                                         QStringLiteral("Local Containers"));
        const CloudRegionPtr region = local;
        const CloudNodePtr ready = make_node(QStringLiteral("c1"), QStringLiteral("c-1"), region);
        // The fleet's region list stays empty. A dialog opened with a worker asks for the workers
        // of that worker's region directly, so it needs no region list.
        fleet->nodes[region->hash_key()] = {ready};
        const CloudNodePtr gone = make_node(QStringLiteral("c0"), QStringLiteral("c-0"), region);
        Harness h;
        h.make(CloudWorkerConfigTask::DEFAULT, gone);
        QComboBox* c = h.dlg->ui->cloud_nodes_combo;
        // Three entries: the placeholder, the ready container and Start New. The dialog's own
        // worker is not in the fleet's list, so nothing is marked current and the placeholder
        // stays selected.
        QCOMPARE(c->count(), 3);
        // A local container is listed by its region's long name alone, not as "region - worker"
        // like the cloud workers in the other tests.
        QCOMPARE(c->itemText(1), QStringLiteral("Local Containers"));
        QCOMPARE(c->currentIndex(), 0);
        // A local-container worker's status line names the region's long name.
        c->setCurrentIndex(1);
        // Set after the entry was chosen, so the line is refreshed by a direct call; changing the
        // figure does not update the label by itself.
        ready->free_mem_gb = 2;
        h.dlg->_update_selected_node_info(ready);
        QVERIFY(h.dlg->ui->selected_node_status_label->text().startsWith(QStringLiteral("Local Containers has 2GB")));
        // A null worker is accepted and hides the line.
        h.dlg->_update_selected_node_info(nullptr);
        QVERIFY(h.dlg->ui->selected_node_status_label->isHidden());
        // Before the worker has reported its figures there is no " has GB free memory (%)".
        ready->free_mem_gb.reset();
        h.dlg->_update_selected_node_info(ready);
        QVERIFY(h.dlg->ui->selected_node_status_label->isHidden());
        QVERIFY(h.dlg->ui->selected_node_status_label->text().isEmpty());
    }

    // ---- Start New

    void start_new_data() {
        QTest::addColumn<bool>("own_worker");
        QTest::addColumn<bool>("preferred");
        QTest::addColumn<QString>("expect_launch");  // region name, or "" for none
        QTest::addColumn<bool>("expect_info_box");
        // The region for a launch is the worksheet worker's own, then the fleet's preferred one;
        // with neither, the user is told that no configuration is active and nothing is launched.
        QTest::newRow("own region over preferred") << true << true << "own" << false;
        QTest::newRow("preferred") << false << true << "pref" << false;
        QTest::newRow("none") << false << false << "" << true;
    }
    void start_new() {
        QFETCH(bool, own_worker);
        QFETCH(bool, preferred);
        QFETCH(QString, expect_launch);
        QFETCH(bool, expect_info_box);
        const CloudRegionPtr own = aws_region(QStringLiteral("own"), QStringLiteral("Own"));
        if (preferred) fleet->preferred = aws_region(QStringLiteral("pref"), QStringLiteral("Preferred"));
        Harness h;
        // The own worker's region has no scripted workers, so that worker is not in the combo. Its
        // region must still be used for the launch, which shows that the region comes from the
        // dialog's node and not from the selected entry.
        h.make(CloudWorkerConfigTask::CHANGE_NODE,
               own_worker ? make_node(QStringLiteral("n"), QStringLiteral("i-n"), own) : nullptr);
        CloudWorkerConfigDialog& d = *h.dlg;
        d.show();
        QString box_text;
        // Armed before the entry is chosen, because the choice opens the message box from within
        // setCurrentIndex and would wait there. Where no box is expected it is not armed at all.
        if (expect_info_box) close_next_box(&box_text);
        QComboBox* c = d.ui->cloud_nodes_combo;
        // Choosing the entry is enough; no OK is needed. The index is found by item data, since it
        // depends on how many workers are listed.
        c->setCurrentIndex(c->findData(CloudWorkerConfigDialog::LAUNCH_NEW));
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.isVisible());
        // Starting a new worker gives up the dialog, so the callback that would apply its settings
        // must not run.
        QCOMPARE(h.calls, 0);
        if (expect_launch.isEmpty()) {
            QVERIFY(fleet->launched.isEmpty());
        } else {
            QCOMPARE(fleet->launched.size(), 1);
            QCOMPARE(fleet->launched[0]->name, expect_launch);
        }
        if (expect_info_box)
            QCOMPARE(box_text, QStringLiteral(
                                   "You do not have an active Ruzid Ivedur configuration. Please open settings to "
                                   "configure."));
    }

    void start_new_fleet_refusal_goes_to_error_box() {
        UncaughtExcHook hook;
        QString shown;
        hook.styled_box = [&shown](QWidget*, const QString& msg, const QString&) { shown = msg; };
        fleet->preferred = std::make_shared<vantoracore::K8sRegion>(QStringLiteral("k"), QStringLiteral("K"));
        // The double notes the launch and then throws, so the test can separate a request that
        // never came from one that the fleet refused.
        fleet->throw_on_launch = true;
        Harness h;
        h.make();
        h.dlg->show();
        QComboBox* c = h.dlg->ui->cloud_nodes_combo;
        c->setCurrentIndex(c->findData(CloudWorkerConfigDialog::LAUNCH_NEW));
        QCOMPARE(fleet->launched.size(), 1);
        // The fleet's own message has to reach the user through the error display, and the
        // exception must not leave setCurrentIndex.
        QVERIFY(shown.contains(QStringLiteral("Cloud region type not implemented: K8sRegion")));
        QCOMPARE(h.dlg->result(), int(QDialog::Rejected));
    }

    void real_fleet_refuses_the_local_region() {
        // This is the process-wide fleet, not the double. The test relies on finding it empty and
        // empties it again with testing_reset(), so that its regions do not reach later tests.
        CloudAppManager& real = worker_fleet_glbl();
        QVERIFY(real.get_region_list().isEmpty());
        QVERIFY(!real.get_preferred_region());
        const CloudRegionPtr local =
            std::make_shared<vantoracore::LocalContainerRegion>(QStringLiteral("lc"), QStringLiteral("LC"));
        {
            // Past the online gate, the local machine's region has no launch flow.
            vnt_test::ScopedManualClock clock;
            real.set_region_list({local});
            try {
                // A LocalRegion is a different type from the LocalContainerRegion in the list
                // above. The launch is expected to end in a CoreError naming the type; returning
                // normally is the failure.
                real.launch_with_dialog(std::make_shared<vantoracore::LocalRegion>(QStringLiteral("l")));
                QFAIL("no error");
            } catch (const vantoracore::CoreError& e) {
                QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("Cloud region type not implemented: LocalRegion")));
            }
            real.testing_reset();
        }
        // With regions, a cluster region is preferred over a public-cloud one, which beats the rest.
        const CloudRegionPtr aws = aws_region(QStringLiteral("a"), QStringLiteral("A"));
        const CloudRegionPtr k8s = std::make_shared<vantoracore::K8sRegion>(QStringLiteral("k"));
        {
            // The template loads a new region list asks for are left unrun.
            vnt_test::ScopedManualClock clock;
            // Three lists show that the region's kind decides and not its place in the list: aws
            // wins though listed second, k8s wins though listed last, and the local container is
            // preferred when it stands alone.
            real.set_region_list({local, aws});
            QCOMPARE(real.get_preferred_region(), aws);
            real.set_region_list({local, aws, k8s});
            QCOMPARE(real.get_preferred_region(), k8s);
            real.set_region_list({local});
            QCOMPARE(real.get_preferred_region(), local);
        }
        real.testing_reset();
        // Without a double the dialogs reach the real fleet.
        set_worker_fleet_ops(nullptr);
        // Compared as base pointers, so both sides have one type and the conversion to the
        // interface is applied to the real object as well. Setting the fleet to null thus means
        // falling back to the real one, which is also the state cleanup() leaves.
        QCOMPARE(&worker_fleet_ops(), static_cast<WorkerFleetOps*>(&real));
    }

    // ---- status and details

    void details_figures_data() {
        QTest::addColumn<double>("memory_gb");
        QTest::addColumn<qint64>("free_bytes");
        QTest::addColumn<bool>("has_stat");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("free");
        QTest::addColumn<QString>("percentage");
        // 8589934592 bytes is 8 x 1024^3, shown as 8 GB, and 8 of 16 gives 50. The next row is one
        // byte short of 4 x 1024^3, so it shows that both figures are rounded: 4 GB and 25, not a
        // long fraction.
        QTest::newRow("half") << 16.0 << qint64(8589934592) << true << "16 GB" << "8 GB" << "50";
        // The share as the worker list shows it (one decimal), of the same total.
        QTest::newRow("rounded as the list") << 16.0 << qint64(4294967295) << true << "16 GB" << "4 GB" << "25";
        // The share is not capped: 8 GB free against a total of 4 GB shows as 200.
        QTest::newRow("over 100") << 4.0 << qint64(8589934592) << true << "4 GB" << "8 GB" << "200";
        // A total of 0 counts as unknown. Its label stays blank and so does the share, which would
        // otherwise be divided by zero, while the free memory is still shown.
        QTest::newRow("memory 0: no total") << 0.0 << qint64(8589934592) << true << "" << "8 GB" << "";
        QTest::newRow("no statistics") << 16.0 << qint64(8589934592) << false << "16 GB" << "" << "";
    }
    void details_figures() {
        QFETCH(double, memory_gb);
        QFETCH(qint64, free_bytes);
        QFETCH(bool, has_stat);
        QFETCH(QString, total);
        QFETCH(QString, free);
        QFETCH(QString, percentage);
        const CloudRegionPtr region = aws_region(QStringLiteral("eu-1"), QStringLiteral("Europe"));
        const CloudNodePtr n = make_node(QStringLiteral("<w1>"), QStringLiteral("i-9"), region);
        n->version = QStringLiteral("2.1");
        n->state = vantoracore::NodeState::RUNNING;
        // The fields are the type's name, CPU count, memory and GPU count; the labels checked
        // below show 4 and 1 for the two counts.
        n->instance_type_def = vantoracore::CloudInstanceTypeDef{QStringLiteral("m5.xlarge"), 4, memory_gb, 1};
        // An empty object is enough to count as having statistics. Without it the free memory and
        // the session count are left blank even though both are set on the node below.
        if (has_stat) n->system_stat = QJsonObject{};
        n->free_mem_bytes = free_bytes;
        n->workers_count = 3;
        Harness h;
        h.make(CloudWorkerConfigTask::VIEW_NODE_DETAILS, n);
        auto* ui = h.dlg->ui.get();
        QCOMPARE(ui->region_name_value_label->text(), QStringLiteral("eu-1"));
        // The angle brackets test that the name is shown literally. With QLabel's automatic
        // format, a name that looks like markup could be rendered as rich text and vanish from
        // view.
        QCOMPARE(ui->cloud_node_name_value_label->text(), QStringLiteral("<w1>"));
        QCOMPARE(ui->cloud_node_name_value_label->textFormat(), Qt::PlainText);
        QCOMPARE(ui->instance_id_value_label->text(), QStringLiteral("i-9"));
        QCOMPARE(ui->instance_type_value_label->text(), QStringLiteral("m5.xlarge"));
        QCOMPARE(ui->cloud_node_state_value_label->text(), QStringLiteral("RUNNING"));
        QCOMPARE(ui->node_version_value_label->text(), QStringLiteral("2.1"));
        QCOMPARE(ui->cpu_value_label->text(), QStringLiteral("4"));
        QCOMPARE(ui->gpu_value_label->text(), QStringLiteral("1"));
        QCOMPARE(ui->total_memory_value_label->text(), total);
        QCOMPARE(ui->free_memory_value_label->text(), free);
        QCOMPARE(ui->free_memory_percentage_value_label->text(), percentage);
        QCOMPARE(ui->workers_value_label->text(), has_stat ? QStringLiteral("3") : QString());
    }

    // The dialog's figures are the worker list's: the worker's own total, the share against it, the sessions
    // running, nothing live for a stopped worker.
    void details_figures_as_the_list_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("sessions");
        QTest::newRow("running, one session not yet counted by the agent") << true << 1;
        QTest::newRow("stopped") << false << 0;
    }
    void details_figures_as_the_list() {
        QFETCH(bool, running);
        QFETCH(int, sessions);
        const CloudRegionPtr region = aws_region(QStringLiteral("eu-1"), QStringLiteral("Europe"));
        const CloudNodePtr n = make_node(QStringLiteral("w2"), QStringLiteral("i-10"), region);
        n->state = running ? vantoracore::NodeState::RUNNING : vantoracore::NodeState::STOPPED;
        n->instance_type_def = vantoracore::CloudInstanceTypeDef{QStringLiteral("sim.large"), 8, 32.0, 0};
        // The agent's report: 23.5 GB on this machine, 14.43 GB of it free, no process counted yet.
        const double gib = 1024.0 * 1024.0 * 1024.0;
        // The agent's report disagrees with the instance type on purpose: 23.5 GB and 16 cores
        // against 32 GB and 8 cores. A running worker must show the reported values, a stopped one
        // the recorded values.
        n->system_stat = QJsonObject{{QStringLiteral("mem_total"), 23.5 * gib}, {QStringLiteral("cpu_cores"), 16.0}};
        n->total_mem_gb = 32.0;  // the record's total, its type's
        n->cpu_cores = 8.0;
        n->free_mem_gb = 14.43;
        n->free_mem_bytes = qint64(14.43 * gib);
        // Slightly off on purpose. The share worked out from the other figures is 14.43 / 23.5 =
        // 0.61404, so 61.4 after rounding; seeing 61.3 would mean that this stored value was shown
        // instead.
        n->free_mem_percentage = 61.3;
        n->workers_count = 0;
        // One session id with a reported count of 0 must show as 1, so a session the agent has not
        // yet counted is not left out. In details_figures a reported count of 3 with no ids shows
        // as 3.
        for (int i = 0; i < sessions; ++i) n->worker_id_list << QStringLiteral("s%1").arg(i);
        Harness h;
        h.make(CloudWorkerConfigTask::VIEW_NODE_DETAILS, n);
        auto* ui = h.dlg->ui.get();
        // The same function is checked next to the labels, so the dialog and the worker list
        // cannot drift apart without a failure here.
        const NodeCapacity listed = node_capacity(*n);
        if (running) {
            QCOMPARE(ui->cpu_value_label->text(), QStringLiteral("16"));
            QCOMPARE(ui->total_memory_value_label->text(), QStringLiteral("23.5 GB"));
            QCOMPARE(ui->free_memory_percentage_value_label->text(), QStringLiteral("61.4"));
            QCOMPARE(ui->workers_value_label->text(), QStringLiteral("1"));
            QCOMPARE(listed.free_mem_percentage, std::optional<double>(61.4));
            QCOMPARE(listed.workers, std::optional<int>(1));
        } else {
            // The report is still on the node, but a stopped worker does not use it: cores and
            // total fall back to the record, and free memory, share and sessions are blank, not 0.
            QCOMPARE(ui->cpu_value_label->text(), QStringLiteral("8"));
            QCOMPARE(ui->total_memory_value_label->text(), QStringLiteral("32 GB"));
            QCOMPARE(ui->free_memory_value_label->text(), QString());
            QCOMPARE(ui->free_memory_percentage_value_label->text(), QString());
            QCOMPARE(ui->workers_value_label->text(), QString());
            QVERIFY(!listed.free_mem_gb && !listed.free_mem_percentage && !listed.workers);
        }
    }

    void process_details_data() {
        QTest::addColumn<QString>("worker_id");
        QTest::addColumn<bool>("with_pid");
        QTest::addColumn<bool>("with_rss");
        QTest::addColumn<QString>("pid_text");
        QTest::addColumn<QString>("rss_text");
        // The worker's statistics are stored under id "5". Another id, or none, finds no entry and
        // leaves both figures blank; an entry without a memory figure blanks that label alone.
        QTest::newRow("both") << "5" << true << true << "4242" << "2 MB";
        QTest::newRow("pid only") << "5" << true << false << "4242" << "";
        QTest::newRow("unknown worker") << "6" << true << true << "" << "";
        QTest::newRow("no worker id") << "" << true << true << "" << "";
    }
    void process_details() {
        QFETCH(QString, worker_id);
        QFETCH(bool, with_pid);
        QFETCH(bool, with_rss);
        QFETCH(QString, pid_text);
        QFETCH(QString, rss_text);
        const CloudNodePtr n = make_node(QStringLiteral("w"), QStringLiteral("i-1"), aws_region("r", "R"));
        vantoracore::WorkerStat stat;
        if (with_pid) stat.pid = 4242;
        // Resident size is in bytes: 2 x 1024 x 1024 is shown as 2 MB.
        if (with_rss) stat.rss = 2 * 1024 * 1024;
        n->worker_stats.insert(QStringLiteral("5"), stat);
        Harness h;
        h.make(CloudWorkerConfigTask::DEFAULT, n,
               worker_id.isEmpty() ? std::nullopt : std::optional<QString>(worker_id));
        // The id itself is shown even when there are no statistics for it, as in the row with id
        // 6.
        QCOMPARE(h.dlg->ui->worker_id_value_label->text(), worker_id);
        QCOMPARE(h.dlg->ui->process_id_value_label->text(), pid_text);
        QCOMPARE(h.dlg->ui->worker_memory_value_label->text(), rss_text);
    }

    void no_worker_leaves_details_empty() {
        Harness h;
        h.make(CloudWorkerConfigTask::VIEW_NODE_DETAILS);
        // Picks the value labels by the ending of their object names, so the captions, which do
        // have text, are passed over. A new value label has to follow that naming to be covered.
        for (QLabel* l : h.dlg->ui->cloud_node_details_frame->findChildren<QLabel*>())
            if (l->objectName().endsWith(QStringLiteral("value_label"))) QVERIFY(l->text().isEmpty());
        QVERIFY(!h.dlg->ui->cloud_node_details_frame->isHidden());
    }

    // A change of the sampling keeps the dialog as wide as it opened: OK stays under the pointer.
    void sampling_change_keeps_the_width_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("technique") << "technique";
        QTest::newRow("rows typed") << "rows";
        QTest::newRow("total rows known") << "total";
        QTest::newRow("engine and rows on the worker") << "advanced";
    }
    void sampling_change_keeps_the_width() {
        QFETCH(QString, change);
        const CloudNodePtr n = make_node(QStringLiteral("w"), QStringLiteral("i-1"), aws_region("r", "R"));
        Harness h;
        h.make(CloudWorkerConfigTask::DEFAULT, n);
        h.dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(h.dlg.get()));
        QPushButton* ok = h.dlg->ui->buttonBox->button(QDialogButtonBox::Ok);
        QVERIFY(ok);
        const int width = h.dlg->width();
        const QPoint ok_at = ok->mapToGlobal(QPoint(0, 0));
        SamplingSettingsWidget* panel = h.dlg->sampling_settings_widget;
        if (change == QLatin1String("technique")) {
            QComboBox* combo = panel->ui->sampling_technique_combobox;
            // Steps through every technique, since each may show a different set of fields; the
            // width has to hold after the whole round.
            for (int i = 0; i < combo->count(); ++i) combo->setCurrentIndex(i);
        } else if (change == QLatin1String("rows")) {
            QLineEdit* rows = panel->ui->read_rows_app_line_edit;
            // Selects the old text so that the typed digits replace it, and Return then commits
            // the entry.
            rows->selectAll();
            QTest::keyClicks(rows, QStringLiteral("123456789012"));
            QTest::keyClick(rows, Qt::Key_Return);
        } else {
            // Very large numbers give long texts, the case that would push the panel wider. The
            // engine row adds a non-default engine to the same values, so the summary has more to
            // show.
            auto s = std::make_shared<vantoracore::SamplingSettings>(std::optional<qint64>(987654321987), 1000000.0,
                                                                     std::optional<qint64>(123456789012),
                                                                     std::optional<qint64>(98765432198765));
            if (change == QLatin1String("advanced")) s->engine = vantoracore::VNTEng::DASK;
            // Loads the settings into the panel already in the dialog, as picking a new data
            // source does, so that a live, visible panel is what gets measured.
            panel->initialize(s);
        }
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(h.dlg->width(), width);
        QCOMPARE(ok->mapToGlobal(QPoint(0, 0)), ok_at);
        // Keeping the width would be easy if the summary were cut off or hidden, so this row also
        // checks that it can be read: wide enough for its engine entry on one line and tall enough
        // for the wrapped text.
        if (change == QLatin1String("advanced")) {
            // The summary is there to read, wrapped in the room the row has.
            QLabel* summary = panel->ui->selected_advanced_settings_description_label;
            QVERIFY(summary->isVisible());
            QVERIFY2(summary->text().contains(QStringLiteral("Engine : DASK")), qPrintable(summary->text()));
            QVERIFY(summary->width() >= summary->fontMetrics().horizontalAdvance(QStringLiteral("Engine : DASK")));
            QVERIFY(summary->height() >= summary->heightForWidth(summary->width()));
        }
    }

    void details_toggle_on_press() {
        Harness h;
        h.make();
        CloudWorkerConfigDialog& d = *h.dlg;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The height before anything is opened. After a second press the dialog must come back to
        // exactly this value and not stay stretched.
        const int collapsed_height = d.height();
        QVERIFY(!d.is_node_details_visible());
        // Press and release are sent separately because the toggle acts on the press; a plain
        // mouseClick could not show which of the two did it.
        QTest::mousePress(d.ui->node_details_button, Qt::LeftButton);  // reacts before the release
        QVERIFY(d.is_node_details_visible());
        QCOMPARE(d.ui->node_details_button->arrowType(), Qt::DownArrow);
        QVERIFY(d.ui->cloud_node_details_frame->isVisibleTo(&d));
        QVERIFY(d.height() > collapsed_height);
        QTest::mouseRelease(d.ui->node_details_button, Qt::LeftButton);
        QTest::mousePress(d.ui->node_details_button, Qt::LeftButton);
        QTest::mouseRelease(d.ui->node_details_button, Qt::LeftButton);
        QVERIFY(!d.is_node_details_visible());
        QVERIFY(d.ui->cloud_node_details_frame->isHidden());
        QCOMPARE(d.height(), collapsed_height);
    }

    // ---- data source

    void data_source_shown_at_start() {
        Harness h;
        h.make();
        QCOMPARE(h.dlg->ui->data_source_label->text(), QStringLiteral("/data/sales.csv"));
        // A path may contain characters that look like markup, such as the <x> used in
        // data_source_pick, so the label must take it literally.
        QCOMPARE(h.dlg->ui->data_source_label->textFormat(), Qt::PlainText);
        QVERIFY(h.dlg->ui->conn_img_label->text().isEmpty());
        const QPixmap p = h.dlg->ui->conn_img_label->pixmap();
        QVERIFY(!p.isNull());
        // The picture fits the 32 by 32 limit the form puts on this label.
        QVERIFY(p.width() <= 32 && p.height() <= 32);
    }

    void data_source_pick_data() {
        QTest::addColumn<QString>("kind");  // local, node, node-no-sampling, cancel
        QTest::newRow("local file") << "local";
        QTest::newRow("worker file") << "node";
        QTest::newRow("no sampling settings") << "node-no-sampling";
        QTest::newRow("cancel") << "cancel";
    }
    void data_source_pick() {
        QFETCH(QString, kind);
        const CloudRegionPtr region = aws_region(QStringLiteral("r"), QStringLiteral("R"));
        // The fleet's object and the node passed to the dialog are separate objects for one
        // worker, so the checks of the selection below also show that the listed one is returned.
        const CloudNodePtr listed = make_node(QStringLiteral("w"), QStringLiteral("i-w"), region);
        fleet->nodes[region->hash_key()] = {listed};
        Harness h;
        h.make(CloudWorkerConfigTask::CHANGE_DATA_SOURCE, make_node(QStringLiteral("w"), QStringLiteral("i-w"), region));
        CloudWorkerConfigDialog& d = *h.dlg;
        d.show();
        // The details are opened first, so that the test can see which picks collapse them and
        // which leave them open.
        d._show_cloud_node_details();
        QCOMPARE(d.get_selected_node(), listed);
        // Copies taken before the pick, as reference for the cancelled case and for the row
        // without sampling settings. The size is read after the details were opened, so that
        // opening them does not count as a change.
        const auto before_conn = d.conn_conf;
        const auto before_settings = d.get_selected_sampling_settings();
        const QSize before_size = d.size();

        int requests = 0;
        vantoracore::SamplingSettings picked_settings;
        picked_settings.sampling_technique = QStringLiteral("Bottom");
        picked_settings.sample_size_app = 500;
        // Takes the explorer's place. It captures the test's locals by reference, which holds
        // because it is called only during the click below and cleanup() puts the saved runner
        // back.
        explore2_runner() = [&](QWidget* parent, const std::shared_ptr<Explore2Task>& t)
            -> std::shared_ptr<Explore2Result> {
            ++requests;
            // QCOMPARE and QVERIFY leave the enclosing function with a bare return, which would
            // not compile in a lambda that returns a result. The inner void lambda gives them a
            // place to return from; a failure is still recorded and the runner goes on.
            [&] {
                QCOMPARE(parent, static_cast<QWidget*>(&d));
                QCOMPARE(t->mode, Explore2Mode::SELECT_PATH);
                QCOMPARE(t->ok_button_text, QStringLiteral("Select"));
                QVERIFY(!t->region);
            }();
            // A null result is how the runner reports that the user cancelled.
            if (kind == QLatin1String("cancel")) return nullptr;
            vantoracore::ConnConfPtr conn;
            if (kind == QLatin1String("local"))
                conn = std::make_shared<vantoracore::LocalFileConnConf>(QStringLiteral("/tmp/<x>.csv"));
            else
                conn = std::make_shared<vantoracore::NodeFileConnConf>(QStringLiteral("/srv/data.parquet"));
            // The region is passed along for the local file too, yet the dialog must then drop its
            // worker: what decides is the kind of connection, not the presence of a region.
            auto result = std::make_shared<Explore2Result>(conn, region);
            if (kind != QLatin1String("node-no-sampling")) result->sampling_settings = picked_settings;
            return result;
        };
        QTest::mouseClick(d.ui->data_source_tool_button, Qt::LeftButton);
        QCOMPARE(requests, 1);
        QVERIFY(d.isVisible());
        if (kind == QLatin1String("cancel")) {
            QCOMPARE(d.conn_conf, before_conn);
            QCOMPARE(d.get_selected_sampling_settings(), before_settings);
            QCOMPARE(d.ui->data_source_label->text(), QStringLiteral("/data/sales.csv"));
            QCOMPARE(d.size(), before_size);
            QVERIFY(d.is_node_details_visible());
            // A cancelled pick is finished here; the checks below concern an accepted one.
            return;
        }
        QVERIFY(d.conn_conf != before_conn);
        if (kind == QLatin1String("local")) {
            QCOMPARE(d.ui->data_source_label->text(), QStringLiteral("/tmp/<x>.csv"));
            // A file on this machine needs no worker, so the combo returns to the placeholder and
            // the details, which would describe no worker, are collapsed.
            QCOMPARE(d.ui->cloud_nodes_combo->currentIndex(), 0);
            QVERIFY(!d.get_selected_node());
            QVERIFY(!d.is_node_details_visible());
            QVERIFY(d.ui->cloud_node_details_frame->isHidden());
        } else {
            QCOMPARE(d.ui->data_source_label->text(), QStringLiteral("/srv/data.parquet"));
            QCOMPARE(d.get_selected_node(), listed);
            QVERIFY(d.is_node_details_visible());
        }
        if (kind == QLatin1String("node-no-sampling")) {
            // The panel keeps the settings it held.
            QCOMPARE(d.get_selected_sampling_settings(), before_settings);
        } else {
            QCOMPARE(d.get_selected_sampling_settings()->sampling_technique, QStringLiteral("Bottom"));
            QCOMPARE(d.get_selected_sampling_settings()->sample_size_app, std::optional<double>(500));
        }
        // One panel for the whole dialog.
        QCOMPARE(d.findChildren<SamplingSettingsWidget*>().size(), 1);
    }

    // The real explorer behind the data-source button: a sample CSV read with Bottom 500.
    void data_source_through_the_explorer() {
        const QString sample = QDir::homePath() + QStringLiteral("/vantora/samples/data/config_sample.csv");
        // A header and 1000 rows, so a sample of 500 is really a part of the file.
        QByteArray rows = "id,value\n";
        for (int i = 0; i < 1000; ++i) rows += QByteArray::number(i) + ',' + QByteArray::number(i * 2) + '\n';
        QVERIFY(vnt_test::write_text(sample, rows));
        Harness h;
        h.make();
        h.dlg->show();
        const auto before_settings = h.dlg->get_selected_sampling_settings();
        const auto before_conn = h.dlg->conn_conf;

        // Cancel: nothing changes.
        vnt_test::answer_next<Exp2Dialog>([](Exp2Dialog* explorer) {
            Exp2LocalFileConnMgr* source = vnt_test::local_source_of(explorer);
            // If the local source cannot be reached, the explorer is rejected so that it does not
            // stay open and block the test.
            if (!source) return explorer->reject();
            vnt_test::click_disk_row(source->tree_nav_widget(), QDir::homePath() + QStringLiteral("/vantora/samples/data/config_sample.csv"));
            vnt_test::press_source_button(source, QDialogButtonBox::Cancel);
        });
        h.dlg->ui->data_source_tool_button->click();
        QCOMPARE(h.dlg->ui->data_source_label->text(), QStringLiteral("/data/sales.csv"));
        QCOMPARE(h.dlg->conn_conf, before_conn);
        QCOMPARE(h.dlg->get_selected_sampling_settings(), before_settings);

        QString title;
        vnt_test::answer_next<Exp2Dialog>([&](Exp2Dialog* explorer) {
            title = explorer->windowTitle();
            Exp2LocalFileConnMgr* source = vnt_test::local_source_of(explorer);
            // Either step failing rejects the explorer. The test then goes on and fails on the
            // label check below, with the old path in the message, and does not hang.
            if (!source || !vnt_test::click_disk_row(source->tree_nav_widget(), sample)) return explorer->reject();
            // The sampling is set before OK is pressed, because OK closes the explorer and hands
            // over whatever it holds at that moment.
            vnt_test::choose_sampling(source, QStringLiteral("Bottom"), QStringLiteral("500"));
            vnt_test::press_source_button(source, QDialogButtonBox::Ok);
        });
        h.dlg->ui->data_source_tool_button->click();
        QCOMPARE(title, QStringLiteral("Data Input Connection"));
        QCOMPARE(h.dlg->ui->data_source_label->text(), sample);
        // Checks the kind of connection before reading its path; the cast gives null if the
        // explorer produced something other than a local file.
        auto local = std::dynamic_pointer_cast<vantoracore::LocalFileConnConf>(h.dlg->conn_conf);
        QVERIFY(local);
        QCOMPARE(local->file_path, sample);
        QCOMPARE(h.dlg->get_selected_sampling_settings()->sampling_technique, QStringLiteral("Bottom"));
        QCOMPARE(h.dlg->get_selected_sampling_settings()->sample_size_app, std::optional<double>(500));
    }
};

// Supplies the program's entry point for this class. The class is declared with Q_OBJECT in a
// .cpp, so its moc output has to be included in this same file, after the class definition.
VNT_TEST_MAIN(TestDialogue2WorkerConfig)
#include "test_dialogs_worker_config.moc"
