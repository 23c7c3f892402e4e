// The cloud-account and cluster launch dialogs, driven through their widgets: names, disk size, auto-shutdown,
// versions and their warnings, instance families and types, cluster capacities and extensions, and OK.
#include "test_common.h"

#include "answer_next.h"
#include "box_log.h"

#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/shared.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_jobs.h"
#include "fleet/worker_launch_dialogs.h"
#include "ui_ui_cluster_launch_form.h"
#include "ui_ui_worker_launch_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtWidgets>

using vantoracore::CloudInstanceTypeDef;
using vantoracore::InstanceTemplate;

namespace {

// The image name that template ids are built on. P + ":1.0" is a plain worker, and P +
// "-postgresql:1.0" is one with an extension.
const QString P = vantoracore::DeploymentUrls::WORKER_IMAGE_REF;

// Builds a version record. The version is whatever follows the first colon of the id, so ":2.0.0"
// gives 2.0.0 and an id without a colon gives an empty version. The day sets the creation date,
// which the cloud dialog sorts by. The default minimum and recommended versions of 1.0 lie below
// the app's 23.3.3, so a template gives no warning unless a test asks for one.
InstanceTemplate tmpl(const QString& id, const QString& friendly = {}, bool gpu = false, int day = 1,
                      const QString& min = QStringLiteral("1.0"), const QString& rec = QStringLiteral("1.0")) {
    InstanceTemplate t;
    t.instance_template_id = id;
    t.friendly_name = friendly.isEmpty() ? id : friendly;
    t.version = id.section(QLatin1Char(':'), 1);
    t.is_gpu = gpu;
    t.created_date = QDateTime(QDate(2026, 1, day), QTime(0, 0));
    t.min_app_version = min;
    t.rec_app_version = rec;
    return t;
}

// Builds a machine type with the few fields the dialogs need. GPU count, power, disk and network
// keep their defaults, and is_default marks the type a dialog should open on.
CloudInstanceTypeDef type(const QString& name, double cpu, double mem, bool is_default = false) {
    CloudInstanceTypeDef t;
    t.instance_type = name;
    t.cpu_cores = cpu;
    t.memory_gb = mem;
    t.cloud = QStringLiteral("k8s");
    t.default_ = is_default;
    return t;
}

// The second argument is the display name. It matters beyond the label, because types offered by
// the region itself are gathered in a family of that name.
vantoracore::CloudRegionPtr aws_region() {
    return std::make_shared<vantoracore::AWSRegion>(QStringLiteral("us-east-1"), QStringLiteral("US East"));
}
vantoracore::CloudRegionPtr k8s_region() {
    return std::make_shared<vantoracore::K8sRegion>(QStringLiteral("cluster"));
}

QPushButton* ok_of(QDialogButtonBox* box) { return box->button(QDialogButtonBox::Ok); }

// Types text into a line edit as a user would, starting from an empty field.
QString typed(QLineEdit* edit, const QString& text) {
    // The text goes in as key presses, so the field's own limits on typing apply, which setText
    // would pass by. The return value is what the field accepted, not what was sent: "1000" typed
    // into the disk size comes back as "100".
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    return edit->text();
}

}  // namespace

// The tests build a dialog from hand-made templates and types, work its widgets as a user would,
// and read the answers from the widgets or the accessors the fleet uses. Most dialogs are not
// shown, so visibility is asked with isVisibleTo, which tells whether a widget would appear if its
// window did. The worker counter and the auto-shutdown setting are process-wide and are reset by
// init() before every row. A test that changes other shared state puts it back through a scope
// guard.
class TestWorkerLaunchDialogs : public QObject {
    Q_OBJECT

    vantoracore::CoreConf& conf() { return vantoracore::core_conf_glbl(); }
    // Both versions are CPU versions, listed newest first. Index 0 is therefore v2, where a dialog
    // opens, and index 1 is v1, which tests pick to cause a version change.
    std::vector<InstanceTemplate> plain_templates() {
        return {tmpl(P + QStringLiteral(":2.0.0"), QStringLiteral("v2"), false, 2),
                tmpl(P + QStringLiteral(":1.0.0"), QStringLiteral("v1"), false, 1)};
    }
    // The default type sits second, so a dialog that opens on "medium" has followed the flag and
    // not the position. The cluster dialog adds its "Larger capacity" entry after these, at index
    // 2.
    std::vector<CloudInstanceTypeDef> k8s_types() { return {type("small", 1, 2), type("medium", 4, 16.0, true)}; }

    QStringList opened;

public Q_SLOTS:
    // QDesktopServices calls this by name through the meta-object system. It has to remain a slot
    // that takes a QUrl, and renaming it means changing the string in larger_capacity_and_back.
    void record_open(const QUrl& url) { opened << url.toString(); }

private Q_SLOTS:
    void initTestCase() {
        icons_glbl().is_dark_mode = false;
        icons_glbl().reset_icons();
        // The two sizes differ so that disk_size_follows_type can tell from the field which
        // default was used.
        conf().set_cloud__default_cpu_node_disk_size(40);
        conf().set_cloud__default_gpu_node_disk_size(120);
    }
    // Qt Test calls this before every test and every data row. A counter of 0 makes the first
    // automatic name "Worker-1", and 90 is the stored time that tests compare with to see whether
    // anything was written.
    void init() {
        conf().set_cloud__latest_node_number(0);
        vantoracore::user_node_conf_glbl().set_user_settings__auto_shut_down_minutes(90);
    }

    // ---- names

    void auto_names_data() {
        // The automatic name uses the counter plus one, so 41 gives "Worker-42". With an extension
        // the key goes before the number, as in "Worker-abc-42".
        QTest::addColumn<int>("counter");
        QTest::addColumn<QString>("cloud");
        QTest::addColumn<QString>("cluster_with_abc");
        QTest::newRow("0") << 0 << "Worker-1" << "Worker-abc-1";
        QTest::newRow("9") << 9 << "Worker-10" << "Worker-abc-10";
        QTest::newRow("41") << 41 << "Worker-42" << "Worker-abc-42";
    }
    void auto_names() {
        QFETCH(int, counter);
        conf().set_cloud__latest_node_number(counter);
        // QTEST takes the name of a data column, so "cloud" here is the column holding the
        // expected name and not the expected text.
        QTEST(WorkerNodeNamer::get_auto_node_name(), "cloud");
        CloudLaunchDialog cloud(nullptr, aws_region(), plain_templates());
        QTEST(cloud.ui->name_edit->text(), "cloud");
        // The dialogs opened in this test all show the same number, so opening one does not use
        // the number up.
        K8sLaunchDialog plain(nullptr, k8s_region(), plain_templates(), k8s_types());
        QTEST(plain.ui->name_edit->text(), "cloud");
        // The key "abc" is the part between the dash after the image name and the colon before the
        // tag.
        K8sLaunchDialog ext(nullptr, k8s_region(), {tmpl(P + QStringLiteral("-abc:1.0"))}, k8s_types());
        QTEST(ext.ui->name_edit->text(), "cluster_with_abc");
        QCOMPARE(*ext.extension, QStringLiteral("abc"));
    }

    // A version change to a template rewrites the cluster name; the cloud dialog keeps what was typed.
    void typed_name_and_version_change() {
        K8sLaunchDialog k8s(nullptr, k8s_region(), plain_templates(), k8s_types());
        // The blanks around the name are there to show that entered_name returns the text
        // untrimmed.
        typed(k8s.ui->name_edit, QStringLiteral(" mine "));
        QCOMPARE(k8s.entered_name(), QStringLiteral(" mine "));
        k8s.ui->instance_template_combobox->setCurrentIndex(1);
        QCOMPARE(k8s.entered_name(), QStringLiteral("Worker-1"));

        CloudLaunchDialog cloud(nullptr, aws_region(), plain_templates());
        typed(cloud.ui->name_edit, QStringLiteral(" mine "));
        // Neither a new version nor a new family touches the name in the cloud dialog, unlike in
        // the cluster dialog just above.
        cloud.ui->instance_template_combobox->setCurrentIndex(1);
        cloud.ui->instance_family_combo->setCurrentIndex(1);
        QCOMPARE(cloud.entered_name(), QStringLiteral(" mine "));
        // An emptied field reads as empty. No automatic name is put in its place.
        typed(cloud.ui->name_edit, QString());
        QCOMPARE(cloud.entered_name(), QString());
    }

    // ---- disk size

    void disk_size_typing_data() {
        // The field takes digits only, and three at most. From "1000" the fourth key is refused,
        // leaving 100, and from "-5" the minus is refused, leaving 5. A read value of -1 stands
        // for a field without a number.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("read");
        QTest::newRow("999") << "999" << "999" << 999;
        QTest::newRow("0") << "0" << "0" << 0;
        QTest::newRow("1000") << "1000" << "100" << 100;
        QTest::newRow("minus") << "-5" << "5" << 5;
        QTest::newRow("letters") << "ab" << "" << -1;
        QTest::newRow("empty") << "" << "" << -1;
    }
    void disk_size_typing() {
        QFETCH(QString, keys);
        CloudLaunchDialog d(nullptr, aws_region(), plain_templates());
        QTEST(typed(d.ui->disk_size_edit, keys), "shown");
        QFETCH(int, read);
        // The two accessors report a missing number differently: the optional one is empty, while
        // the plain one returns -1.
        QCOMPARE(d.entered_disk_size_value(), read < 0 ? std::nullopt : std::optional<int>(read));
        QCOMPARE(d.entered_disk_size(), read);
    }

    void disk_size_follows_type() {
        CloudLaunchDialog d(nullptr, aws_region(), plain_templates());
        QCOMPARE(d.ui->disk_size_edit->text(), QStringLiteral("40"));
        // The typed size does not survive a change of family. The field goes from 40 to 77, then
        // to the GPU default of 120, and back to the CPU default of 40.
        typed(d.ui->disk_size_edit, QStringLiteral("77"));
        const int gpu = d.ui->instance_family_combo->findText(QStringLiteral("GPU"));
        // findText gives -1 when there is no such family, and selecting index -1 would merely
        // clear the combo box.
        QVERIFY(gpu >= 0);
        d.ui->instance_family_combo->setCurrentIndex(gpu);
        QCOMPARE(d.ui->disk_size_edit->text(), QStringLiteral("120"));
        d.ui->instance_family_combo->setCurrentIndex(0);
        QCOMPARE(d.ui->disk_size_edit->text(), QStringLiteral("40"));
    }

    // ---- auto-shutdown

    void shutdown_store_data() {
        // A stored -1 means no automatic shutdown. It results from an unticked box and equally
        // from a ticked one whose text is not a plain whole number, such as "4.5" or " 45".
        // Leading zeros are accepted, so "007" is stored as 7.
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<int>("stored");
        QTest::newRow("checked 45") << true << "45" << 45;
        QTest::newRow("unchecked 45") << false << "45" << -1;
        QTest::newRow("checked empty") << true << "" << -1;
        QTest::newRow("checked 4.5") << true << "4.5" << -1;
        QTest::newRow("checked blank 45") << true << " 45" << -1;
        QTest::newRow("checked 0") << true << "0" << 0;
        QTest::newRow("checked 007") << true << "007" << 7;
        // These are the Arabic-Indic digits four and five. They are digits to Unicode, yet the
        // dialog does not take them as a number.
        QTest::newRow("checked arabic digits") << true << QString::fromUtf8("\u0664\u0665") << -1;
    }
    void shutdown_store() {
        QFETCH(bool, checked);
        QFETCH(QString, minutes);
        // Both dialogs have to store the setting the same way, so each row runs once per dialog.
        for (int kind = 0; kind < 2; ++kind) {
            // Reset on each pass. Otherwise the value stored by the first dialog could make the
            // second one's check succeed without it storing anything.
            vantoracore::user_node_conf_glbl().set_user_settings__auto_shut_down_minutes(90);
            // The dialog is owned through its base class, since the two types differ. The plain
            // pointers beside it refer to widgets the dialog owns and are valid only as long as it
            // lives.
            std::unique_ptr<QDialog> d;
            QCheckBox* check = nullptr;
            QLineEdit* edit = nullptr;
            QDialogButtonBox* box = nullptr;
            if (kind == 0) {
                auto* c = new CloudLaunchDialog(nullptr, aws_region(), plain_templates());
                check = c->ui->auto_shutdown_check, edit = c->ui->auto_shutdown_line_edit, box = c->ui->button_box;
                d.reset(c);
            } else {
                auto* k = new K8sLaunchDialog(nullptr, k8s_region(), plain_templates(), k8s_types());
                check = k->ui->auto_shutdown_check, edit = k->ui->auto_shutdown_line_edit, box = k->ui->button_box;
                d.reset(k);
            }
            check->setChecked(checked);
            // setText does not pass through a validator as key presses do, so texts such as " 45"
            // reach the code that reads the field.
            edit->setText(minutes);
            d->show();
            ok_of(box)->click();
            // Unusable minutes do not hold the dialog back: it is accepted and the shutdown is
            // stored as off.
            QCOMPARE(d->result(), int(QDialog::Accepted));
            QTEST(vantoracore::user_node_conf_glbl().user_settings__auto_shut_down_minutes(), "stored");
        }
    }

    // A failure inside a slot (here the settings file cannot be written) is reported as the application
    // reports any uncaught failure; it never reaches Qt, and the dialog stays open.
    void failing_ok_is_reported() {
        vnt_test::LogCapture log;
        log.start(QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/launch_dialogs.log"));
        vantoracore::UserNodeConf& node_conf = vantoracore::user_node_conf_glbl();
        const QString path = node_conf.get_default_config_dir() + QLatin1Char('/') + node_conf.get_conf_file_name();
        QFile::remove(path);
        // A directory now stands where the settings file belongs, so saving fails whatever the
        // user's permissions are. The child inside keeps it from being empty and so from being
        // easily replaced.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/in-the-way")));
        // The blocking directory has to go even when a check fails, because later tests store
        // settings at the same path.
        const auto restore = qScopeGuard([&] { QDir(path).removeRecursively(); });
        for (int kind = 0; kind < 2; ++kind) {
            std::unique_ptr<QDialog> d;
            QDialogButtonBox* box = nullptr;
            if (kind == 0) {
                auto* c = new CloudLaunchDialog(nullptr, aws_region(), plain_templates());
                box = c->ui->button_box;
                d.reset(c);
            } else {
                auto* k = new K8sLaunchDialog(nullptr, k8s_region(), plain_templates(), k8s_types());
                box = k->ui->button_box;
                d.reset(k);
            }
            d->show();
            // A new mark for each dialog, so the second one has to report its own failure.
            log.mark();
            ok_of(box)->click();
            // Rejected is also the result of a dialog that has not finished, so the result alone
            // would not do. Together with the visible window it shows that the dialog was not
            // closed.
            QVERIFY(d->isVisible());
            QCOMPARE(d->result(), int(QDialog::Rejected));
            QVERIFY2(log.since_mark().contains(QStringLiteral("Error occurred.")), qPrintable(log.since_mark()));
        }
    }

    // Only a positive time ticks the box. Both 0 and -1 open unticked with the suggested 90
    // minutes, so a 0 stored by shutdown_store appears as switched off the next time.
    void shutdown_load_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("minutes");
        QTest::newRow("45") << 45 << true << "45";
        QTest::newRow("0") << 0 << false << "90";
        QTest::newRow("-1") << -1 << false << "90";
    }
    void shutdown_load() {
        QFETCH(int, stored);
        vantoracore::user_node_conf_glbl().set_user_settings__auto_shut_down_minutes(stored);
        CloudLaunchDialog c(nullptr, aws_region(), plain_templates());
        K8sLaunchDialog k(nullptr, k8s_region(), plain_templates(), k8s_types());
        QTEST(c.ui->auto_shutdown_check->isChecked(), "checked");
        QTEST(c.ui->auto_shutdown_line_edit->text(), "minutes");
        QTEST(k.ui->auto_shutdown_check->isChecked(), "checked");
        QTEST(k.ui->auto_shutdown_line_edit->text(), "minutes");
    }

    void cancel_stores_nothing() {
        vantoracore::user_node_conf_glbl().set_user_settings__auto_shut_down_minutes(30);
        CloudLaunchDialog d(nullptr, aws_region(), plain_templates());
        // With OK this change would store -1. The 30 read at the end shows that Cancel skips
        // storing.
        d.ui->auto_shutdown_check->setChecked(false);
        d.show();
        d.ui->button_box->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(vantoracore::user_node_conf_glbl().user_settings__auto_shut_down_minutes(), 30);
    }

    // ---- versions

    void version_check_data() {
        QTest::addColumn<QString>("min");
        QTest::addColumn<QString>("rec");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("warning");
        // The expected texts spell out 23.3.3, so they have to be edited together with
        // AppDef::APP_VERSION.
        const QString app = QString(AppDef::APP_VERSION);
        QTest::newRow("equal") << app << app << true << QString();
        // The parts are compared as numbers: 10 is greater than 3, so 23.10.0 is newer than
        // 23.3.3, although a comparison as text would put it first.
        QTest::newRow("min 23.10.0") << "23.10.0" << "1.0" << false
                                     << "A new Ruzid Ivedur version is available but not compatible with your app\nCurrent App "
                                        "version : 23.3.3\nMin required App version : 23.10.0 \nPlease upgrade your app, or "
                                        "choose an older Ruzid Ivedur version";
        QTest::newRow("recommended newer") << "1.0" << "23.10.0" << true
                                           << "A new Vantora AI Ruzid Ivedur version is available\nYour App version : 23.3.3 "
                                              "\nRecommended App version : 23.10.0 \nPlease consider upgrading your app to the "
                                              "latest version";
        // When both versions are newer than the app, the minimum wins: OK is disabled and only its
        // message appears.
        QTest::newRow("both newer") << "24.1" << "25.1" << false
                                    << "A new Ruzid Ivedur version is available but not compatible with your app\nCurrent App "
                                       "version : 23.3.3\nMin required App version : 24.1 \nPlease upgrade your app, or choose "
                                       "an older Ruzid Ivedur version";
        QTest::newRow("equal with a zero part") << "23.3.3.0" << "23.3.3.0" << true << QString();
        QTest::newRow("blanks around") << " 1.0 " << "23.3.3 " << true << QString();
        // Blanks are ignored in the comparison but kept in the message. That explains the tab
        // before 24.1 and the two blanks after it, one from the value and one from the message's
        // own text.
        QTest::newRow("blanks around a newer minimum") << "\t24.1 " << "1.0" << false
                                    << "A new Ruzid Ivedur version is available but not compatible with your app\nCurrent App "
                                       "version : 23.3.3\nMin required App version : \t24.1  \nPlease upgrade your app, or "
                                       "choose an older Ruzid Ivedur version";
        // A minimum that cannot be read as a version ends the check without a warning. Even the
        // recommended 25.1, which would otherwise bring up a message, is passed over, and an empty
        // minimum acts the same way.
        QTest::newRow("invalid min") << "24.1rc1" << "25.1" << true << QString();
        QTest::newRow("absent min") << "" << "25.1" << true << QString();
    }
    void version_check() {
        QFETCH(QString, min);
        QFETCH(QString, rec);
        QFETCH(bool, ok);
        QFETCH(QString, warning);
        // One list serves both dialogs, so the loop below can hold them to the same texts and
        // states.
        const std::vector<InstanceTemplate> list{tmpl(P + QStringLiteral(":9.0"), QStringLiteral("v9"), false, 3, min, rec)};
        CloudLaunchDialog c(nullptr, aws_region(), list);
        K8sLaunchDialog k(nullptr, k8s_region(), list, k8s_types());
        for (auto [label, box, advanced] :
             {std::tuple{c.ui->instance_template_warning_label, c.ui->button_box, c.ui->advanced_button},
              std::tuple{k.ui->instance_template_warning_label, k.ui->button_box, k.ui->advanced_button}}) {
            QCOMPARE(ok_of(box)->isEnabled(), ok);
            QCOMPARE(label->isVisibleTo(label->window()), !warning.isEmpty());
            if (!warning.isEmpty()) {
                QCOMPARE(label->text(), warning);
                // A warning opens the advanced section, where it would otherwise go unseen. The
                // arrow points down when the section is open and right when it is closed.
                QCOMPARE(advanced->arrowType(), Qt::DownArrow);
            } else {
                QCOMPARE(advanced->arrowType(), Qt::RightArrow);
            }
        }
    }

    // A compatible pick after an incompatible one enables OK and hides the warning; the section stays open.
    void version_recovers_and_section_stays_open() {
        // v9 asks for app version 30.0 and has the later date, so the dialog opens on the version
        // that cannot be used.
        const std::vector<InstanceTemplate> list{tmpl(P + QStringLiteral(":9.0"), QStringLiteral("v9"), false, 3, "30.0"),
                                                 tmpl(P + QStringLiteral(":1.0"), QStringLiteral("v1"), false, 1)};
        CloudLaunchDialog d(nullptr, aws_region(), list);
        QCOMPARE(d.ui->instance_template_combobox->currentText(), QStringLiteral("v9"));
        QVERIFY(!ok_of(d.ui->button_box)->isEnabled());
        // Choosing v1, whose minimum is 1.0, undoes the refusal. The arrow checked at the end
        // still points down, since the section is not folded away again.
        d.ui->instance_template_combobox->setCurrentIndex(1);
        QVERIFY(ok_of(d.ui->button_box)->isEnabled());
        QVERIFY(!d.ui->instance_template_warning_label->isVisibleTo(&d));
        QCOMPARE(d.ui->advanced_button->arrowType(), Qt::DownArrow);
    }

    // ---- cloud families and types

    // The region says which of its types is the default: that one is chosen first, in whatever family it is.
    void cloud_opens_on_the_region_default_type_data() {
        QTest::addColumn<QString>("catalogued");  // a type of the catalogue the region offers as well; "" none
        QTest::newRow("types of the region only") << "";
        QTest::newRow("with a catalogue type listed first")
            << vantoracore::CloudInstanceFamily::to_list(QStringLiteral("aws"))[0].types[0].instance_type;
    }
    void cloud_opens_on_the_region_default_type() {
        QFETCH(QString, catalogued);
        const vantoracore::CloudRegionPtr region = aws_region();
        // The job is never started. Its result fields are filled by hand and it is passed to the
        // fleet's finished handler, which makes the types available to the dialog as if the region
        // had answered.
        GetInstanceTemplatesThread job(nullptr, region, nullptr, true);
        std::vector<vantoracore::CloudInstanceTypeDef> offered;
        if (!catalogued.isEmpty()) offered.push_back(type(catalogued, 2, 8));
        offered.push_back(type(QStringLiteral("sim.small"), 2, 4));
        // The default comes last in the list, so choosing it cannot be an accident of order. In
        // the second row a catalogue type is listed before it and belongs to another family, and
        // the dialog still has to open on the region's own.
        offered.push_back(type(QStringLiteral("sim.large"), 8, 32, true));
        job.instance_types = offered;
        job.op_result = vantoracore::OPResult::ok();
        worker_fleet_glbl()._get_instance_templates_thread_finished(&job);
        // The fleet keeps the region's answer beyond this test, so it is reset to keep other tests
        // on the catalogue.
        const auto reset = qScopeGuard([] { worker_fleet_glbl().testing_reset(); });
        CloudLaunchDialog d(nullptr, region, plain_templates());
        QVERIFY(d.selected_cloud_instance_type_def());
        QCOMPARE(d.selected_cloud_instance_type_def()->instance_type, QStringLiteral("sim.large"));
        // Types the catalogue does not know are gathered in a family named after the region.
        QCOMPARE(d.ui->instance_family_combo->currentText(), QStringLiteral("US East"));
    }

    // Development types are listed only while the setting is on; by name, "m5.large" (and "t3.small" in debug
    // mode) is chosen first, the later of the two when both are listed.
    void cloud_default_type_by_name_data() {
        QTest::addColumn<QStringList>("offered");  // types the region offers; none: the catalogue's
        QTest::addColumn<bool>("debug");
        QTest::addColumn<bool>("development");
        QTest::addColumn<bool>("development_listed");
        QTest::addColumn<QString>("current");
        QTest::newRow("catalogue") << QStringList{} << false << false << false << "t3.large";
        QTest::newRow("catalogue, development types") << QStringList{} << false << true << true << "t3.medium";
        QTest::newRow("catalogue, development types, debug") << QStringList{} << true << true << true << "t3.medium";
        // Both preferred names are present, and the later one is chosen: t3.small here, m5.large
        // in the next row, where the two have changed places.
        QTest::newRow("debug, t3.small later") << QStringList{"x.one", "m5.large", "t3.small", "x.two"} << true << false
                                               << false << "t3.small";
        QTest::newRow("debug, m5.large later") << QStringList{"x.one", "t3.small", "m5.large", "x.two"} << true << false
                                               << false << "m5.large";
        QTest::newRow("no debug") << QStringList{"x.one", "m5.large", "t3.small"} << false << false << false << "m5.large";
        QTest::newRow("debug, t3.small only") << QStringList{"x.one", "t3.small"} << true << false << false << "t3.small";
        // Outside debug mode t3.small is an ordinary type, so with no m5.large in the list the
        // first entry is chosen.
        QTest::newRow("no debug, t3.small only") << QStringList{"x.one", "t3.small"} << false << false << false << "x.one";
    }
    void cloud_default_type_by_name() {
        QFETCH(QStringList, offered);
        QFETCH(bool, debug);
        QFETCH(bool, development);
        // Both switches are process-wide, so their values are read before the change and put back
        // by the guard, which also makes the fleet forget the offered types.
        const bool debug_was = vantoracore::CoreDef::DEBUG();
        const bool development_was = conf().development_settings__use_development_ami();
        vantoracore::CoreDef::set_debug(debug);
        conf().set_development_settings__use_development_ami(development);
        const auto restore = qScopeGuard([&] {
            vantoracore::CoreDef::set_debug(debug_was);
            conf().set_development_settings__use_development_ami(development_was);
            worker_fleet_glbl().testing_reset();
        });
        const vantoracore::CloudRegionPtr region = aws_region();
        // Without an answer from the region the dialog falls back on the catalogue, which is what
        // the rows with an empty list test.
        if (!offered.isEmpty()) {
            GetInstanceTemplatesThread job(nullptr, region, nullptr, true);
            std::vector<CloudInstanceTypeDef> types;
            for (const QString& name : offered) types.push_back(type(name, 2, 8));
            job.instance_types = types;
            job.op_result = vantoracore::OPResult::ok();
            worker_fleet_glbl()._get_instance_templates_thread_finished(&job);
        }
        CloudLaunchDialog d(nullptr, region, plain_templates());
        QStringList listed;
        for (int i = 0; i < d.ui->instance_type_combo->count(); ++i)
            listed << d.ui->instance_type_combo->itemData(i).value<CloudInstanceTypeDef>().instance_type;
        QTEST(listed.contains(QStringLiteral("t3.medium")), "development_listed");
        // The offered types are listed completely and in the order the region gave them.
        if (!offered.isEmpty()) QCOMPARE(listed, offered);
        QTEST(d.selected_cloud_instance_type_def()->instance_type, "current");
        QCOMPARE(d.ui->instance_type_combo->currentText(), CloudLaunchDialog::get_instance_type_text(*d.selected_cloud_instance_type_def()));
    }

    void cloud_opens_on_first_family() {
        CloudLaunchDialog d(nullptr, aws_region(), plain_templates());
        const auto families = vantoracore::CloudInstanceFamily::to_list(QStringLiteral("aws"));
        QCOMPARE(d.ui->instance_family_combo->count(), int(families.size()));
        QCOMPARE(d.ui->instance_family_combo->currentText(), families[0].name);
        // No "m5.large" in the catalogue: the first listed type (development types are not listed).
        const auto listed = vantoracore::CloudInstances::filter(families[0], false);
        QCOMPARE(d.selected_cloud_instance_type_def()->instance_type, listed[0].instance_type);
        QCOMPARE(d.ui->instance_type_combo->currentText(), CloudLaunchDialog::get_instance_type_text(listed[0]));
        QVERIFY(!d.ui->instance_type_warning_label->isVisibleTo(&d));
        QCOMPARE(d.ui->advanced_button->arrowType(), Qt::RightArrow);
        QVERIFY(!d.ui->advanced_options_widget->isVisibleTo(&d));
        // The button's text is set one point larger than the application font.
        QCOMPARE(d.ui->advanced_button->font().pointSize(), QApplication::font().pointSize() + 1);
        // Pressing toggles, at the press.
        QTest::mousePress(d.ui->advanced_button, Qt::LeftButton);
        QCOMPARE(d.ui->advanced_button->arrowType(), Qt::DownArrow);
        QVERIFY(d.ui->advanced_options_widget->isVisibleTo(&d));
        QTest::mouseRelease(d.ui->advanced_button, Qt::LeftButton);
        QTest::mousePress(d.ui->advanced_button, Qt::LeftButton);
        QCOMPARE(d.ui->advanced_button->arrowType(), Qt::RightArrow);
        QTest::mouseRelease(d.ui->advanced_button, Qt::LeftButton);
    }

    void type_texts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("power");
        QTest::addColumn<int>("gpus");
        QTest::addColumn<double>("memory");
        QTest::addColumn<int>("ssd");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("short_text");
        QTest::addColumn<QString>("long_text");
        // "~10" means an upper limit and is written as "Up to 10Gb". A plain "25" and a range such
        // as "1~2" keep their form and just gain the unit.
        QTest::newRow("long example") << "g5.sample" << 2.0 << 1 << 16.0 << 250 << "~10" << "2x | g5.sample"
                                      << "<ul><li><b>2x power g5.sample</b></li><li>4 Intel vCPUs</li><li>1 Nvidia A10 GPU</li>"
                                         "<li>16GB Memory</li><li>250GB temporary SSD storage</li><li>Up to 10Gb network "
                                         "bandwidth</li></ul>";
        QTest::newRow("power 4") << "x1" << 4.0 << 0 << 0.5 << 100 << "25" << "4x | x1"
                                 << "<ul><li><b>4x power x1</b></li><li>4 Intel vCPUs</li><li>0.5GB Memory</li>"
                                    "<li>100GB temporary SSD storage</li><li>25Gb network bandwidth</li></ul>";
        // The same 100GB disk is called fast here but not in the row above, where the power is
        // exactly 4. The better wording therefore starts somewhere above 4.
        QTest::newRow("power 4.5") << "x1" << 4.5 << 0 << 8.0 << 100 << "1~2" << "4.5x | x1"
                                   << "<ul><li><b>4.5x power x1</b></li><li>4 Intel vCPUs</li><li>8GB Memory</li>"
                                      "<li>100GB fast & temporary SSD storage</li><li>1~2Gb network bandwidth</li></ul>";
        // An unknown GPU family gives a single blank as its model. With the blanks on either side
        // that makes the three between "2" and "GPUs". The plural is used because there are two.
        QTest::newRow("two unknown gpus") << "zz.big" << 0.5 << 2 << 1.5 << 0 << "~12.5" << "0.5x | zz.big"
                                          << "<ul><li><b>0.5x power zz.big</b></li><li>4 Intel vCPUs</li><li>2   GPUs</li>"
                                             "<li>1.5GB Memory</li><li>Up to 12.5Gb network bandwidth</li></ul>";
        // The short text goes into the combo box as it is, while the long one is HTML and has to
        // escape names that contain markup characters.
        QTest::newRow("escaped") << "a<b>" << 1.0 << 0 << 1.0 << 0 << "<i>" << "1x | a<b>"
                                 << "<ul><li><b>1x power a&lt;b&gt;</b></li><li>4 Intel vCPUs</li><li>1GB Memory</li>"
                                    "<li>&lt;i&gt; network</li></ul>";
        // A network value without a digit is not a bandwidth, so it is followed by the word
        // "network" and no unit.
        QTest::newRow("a network without a figure") << "sim.large" << 8.0 << 0 << 32.0 << 0 << "Loopback" << "8x | sim.large"
                                                    << "<ul><li><b>8x power sim.large</b></li><li>4 Intel vCPUs</li>"
                                                       "<li>32GB Memory</li><li>Loopback network</li></ul>";
    }
    void type_texts() {
        QFETCH(QString, name);
        QFETCH(double, power);
        QFETCH(int, gpus);
        QFETCH(double, memory);
        QFETCH(int, ssd);
        QFETCH(QString, network);
        CloudInstanceTypeDef t;
        t.instance_type = name;
        t.power = power;
        // The core count is the same in every row, which is why each long text says 4 vCPUs.
        t.cpu_cores = 4;
        t.gpu_cores = gpus;
        t.memory_gb = memory;
        // Zero leaves the optional disk size unset, and the long text then has no storage line.
        if (ssd) t.local_ssd = ssd;
        t.network = network;
        QTEST(CloudLaunchDialog::get_instance_type_text(t), "short_text");
        QTEST(CloudLaunchDialog::get_instance_type_text(t, true), "long_text");
    }

    void gpu_models_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("model");
        // The model follows from how the type's name begins, with case taken into account: "G4dn"
        // is not matched and gives a single blank.
        QTest::newRow("g4") << "g4dn.xlarge" << "Nvidia T4";
        QTest::newRow("g5") << "g5.xlarge" << "Nvidia A10";
        QTest::newRow("p3") << "p3.2xlarge" << "Nvidia V100";
        QTest::newRow("p4") << "p4d.24xlarge" << "Nvidia A100";
        QTest::newRow("other") << "G4dn" << " ";
    }
    void gpu_models() {
        QFETCH(QString, name);
        QTEST(CloudLaunchDialog::gpu_model(name), "model");
    }

    // GPU types get GPU versions only, newest first; a type without a fitting version empties the list and OK
    // asks for a version.
    void versions_follow_gpu_kind_and_ok_needs_one() {
        // The days are 1, 5, 3 and 3, deliberately out of order. Newest first gives new, the two
        // of day 3, and old. The two equal dates keep the order they were given in, so the sort
        // must not swap ties.
        std::vector<InstanceTemplate> list{tmpl(P + QStringLiteral(":1.0"), QStringLiteral("old"), false, 1),
                                           tmpl(P + QStringLiteral(":3.0"), QStringLiteral("new"), false, 5),
                                           tmpl(P + QStringLiteral(":2.0"), QStringLiteral("same-a"), false, 3),
                                           tmpl(P + QStringLiteral(":2.1"), QStringLiteral("same-b"), false, 3)};
        CloudLaunchDialog d(nullptr, aws_region(), list);
        QStringList shown;
        for (int i = 0; i < d.ui->instance_template_combobox->count(); ++i) shown << d.ui->instance_template_combobox->itemText(i);
        QCOMPARE(shown, (QStringList{"new", "same-a", "same-b", "old"}));
        QCOMPARE(d.selected_instance_template()->instance_template_id, P + QStringLiteral(":3.0"));
        // None of the four versions is a GPU version, so this family leaves the version list
        // empty.
        d.ui->instance_family_combo->setCurrentIndex(d.ui->instance_family_combo->findText(QStringLiteral("GPU")));
        QCOMPARE(d.ui->instance_template_combobox->count(), 0);
        QVERIFY(!d.selected_instance_template());
        // A missing version does not disable OK. It is noticed when OK is pressed, and the dialog
        // then asks for one and stays open.
        QVERIFY(ok_of(d.ui->button_box)->isEnabled());
        d.show();
        vnt_test::BoxLog boxes;
        // Announced before the click so that the message box is caught when it opens. QTRY_COMPARE
        // then keeps processing events until its text has arrived.
        boxes.expect();
        ok_of(d.ui->button_box)->click();
        QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("Please select a Ruzid Ivedur version")});
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), 0);
    }

    // An incompatible version keeps OK disabled whatever the type handler does afterwards.
    void incompatible_version_survives_type_change() {
        K8sLaunchDialog d(nullptr, k8s_region(), {tmpl(P + QStringLiteral(":9.0"), {}, false, 1, "30.0")}, k8s_types());
        QVERIFY(!ok_of(d.ui->button_box)->isEnabled());
        d.ui->instance_type_combo->setCurrentIndex(0);
        QCOMPARE(d.selected_instance_type()->instance_type, QStringLiteral("small"));
        QVERIFY(!ok_of(d.ui->button_box)->isEnabled());
        // Going to "Larger capacity" and back is what enables OK for a compatible version, as
        // larger_capacity_and_back shows. Here the minimum of 30.0 has to outweigh it.
        d.ui->instance_type_combo->setCurrentIndex(d.ui->instance_type_combo->count() - 1);
        d.ui->instance_type_combo->setCurrentIndex(1);
        QVERIFY(!ok_of(d.ui->button_box)->isEnabled());
    }

    void cloud_ok_refuses_without_type() {
        // A region of a cloud with no catalogue: no family, no type.
        auto region = std::make_shared<vantoracore::AWSRegion>(QStringLiteral("x"));
        // The region object is an AWS one, but its cloud name is what selects the catalogue, and
        // there is none for "nowhere".
        region->cloud = QStringLiteral("nowhere");
        CloudLaunchDialog d(nullptr, region, plain_templates());
        QCOMPARE(d.ui->instance_type_combo->count(), 0);
        QCOMPARE(d.ui->instance_details_label->text(), QStringLiteral("<ul><li>Ruzid Ivedur not available</li></ul>"));
        // Unticking would store -1 if OK went through. The 90 found at the end shows that the type
        // is checked before anything is stored.
        d.ui->auto_shutdown_check->setChecked(false);
        d.show();
        vnt_test::BoxLog boxes;
        boxes.expect();
        ok_of(d.ui->button_box)->click();
        QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("Please select a Ruzid Ivedur type")});
        QVERIFY(d.isVisible());
        QCOMPARE(vantoracore::user_node_conf_glbl().user_settings__auto_shut_down_minutes(), 90);
    }

    // ---- cluster capacity

    void capacity_fill_data() {
        // The number selects the list built in capacity_fill. An empty list leaves "Larger
        // capacity" as the sole entry. Of two types marked as default the later is chosen, so
        // "big" wins over "small". With none marked it is the first.
        QTest::addColumn<int>("types");  // 0 none, 1 empty, 2 two defaults, 3 no default
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("details");
        QTest::addColumn<bool>("ok");
        const QString larger = QStringLiteral(
            "Your current cloud setup does not offer larger capacity.<br/> Please <a href=\"%1\">check alternatives</a> for "
            "options up to 4096GB memory and 128+ CPUs.").arg(vantoracore::DeploymentUrls::CAPACITY_ALTERNATIVES_PAGE);
        QTest::newRow("empty") << 1 << "Larger capacity" << larger << false;
        QTest::newRow("two defaults") << 2 << "big" << "&bull; 0.5 CPUs<br/>&bull; 7.5GB Memory" << true;
        QTest::newRow("no default") << 3 << "small" << "&bull; 1 CPUs<br/>&bull; 2GB Memory" << true;
    }
    void capacity_fill() {
        QFETCH(int, types);
        // The list stays empty for the row with value 1, since neither condition below applies.
        std::vector<CloudInstanceTypeDef> list;
        if (types == 2) list = {type("small", 1, 2, true), type("mid", 4, 16.0), type("big", 0.5, 7.5, true)};
        if (types == 3) list = {type("small", 1, 2), type("mid", 4, 16.0)};
        K8sLaunchDialog d(nullptr, k8s_region(), plain_templates(), list);
        QTEST(d.ui->instance_type_combo->currentText(), "current");
        QTEST(d.ui->instance_details_label->text(), "details");
        QTEST(ok_of(d.ui->button_box)->isEnabled(), "ok");
        // The entry for larger capacity comes last in each row, whatever types precede it.
        QCOMPARE(d.ui->instance_type_combo->itemText(d.ui->instance_type_combo->count() - 1), K8sLaunchDialog::USE_LARGER_CAPACITY);
    }

    void capacity_texts_data() {
        QTest::addColumn<double>("cpu");
        QTest::addColumn<double>("memory");
        QTest::addColumn<QString>("text");
        // Whole figures lose their decimals, so 16.0 is written as 16, while 1.5 stays as it is.
        // "CPUs" is used even for one.
        QTest::newRow("4 / 16.0") << 4.0 << 16.0 << "&bull; 4 CPUs<br/>&bull; 16GB Memory";
        QTest::newRow("0.5 / 1.5") << 0.5 << 1.5 << "&bull; 0.5 CPUs<br/>&bull; 1.5GB Memory";
        QTest::newRow("1 / 7.5") << 1.0 << 7.5 << "&bull; 1 CPUs<br/>&bull; 7.5GB Memory";
    }
    void capacity_texts() {
        QFETCH(double, cpu);
        QFETCH(double, memory);
        QTEST(K8sLaunchDialog::get_instance_type_text(type("t", cpu, memory)), "text");
    }

    // Larger capacity: no record, the link, OK off; a record again: its text, OK on. The link opens through the
    // application's opener.
    void larger_capacity_and_back() {
        // The list belongs to the test object, so it is emptied before the count below relies on
        // it.
        opened.clear();
        // While this handler is set, https links come to record_open and no browser starts. The
        // guard removes it again, since the registration holds for the whole application.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record_open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        K8sLaunchDialog d(nullptr, k8s_region(), plain_templates(), k8s_types());
        // With two types in the list, index 2 is the added "Larger capacity" entry, which has no
        // record behind it.
        d.ui->instance_type_combo->setCurrentIndex(2);
        QVERIFY(!d.selected_instance_type());
        QVERIFY(!ok_of(d.ui->button_box)->isEnabled());
        Q_EMIT d.ui->instance_details_label->linkActivated(vantoracore::DeploymentUrls::CAPACITY_ALTERNATIVES_PAGE);
        QCOMPARE(opened, QStringList{vantoracore::DeploymentUrls::CAPACITY_ALTERNATIVES_PAGE});
        // This link is not a web address, and the list stays at one entry.
        Q_EMIT d.ui->instance_details_label->linkActivated(QStringLiteral("file:///etc/passwd"));
        QCOMPARE(opened.size(), 1);
        // Back on a real type, the dialog has a record again and OK is usable without further
        // action.
        d.ui->instance_type_combo->setCurrentIndex(0);
        QCOMPARE(d.selected_instance_type()->instance_type, QStringLiteral("small"));
        QVERIFY(ok_of(d.ui->button_box)->isEnabled());
    }

    void cluster_ok_sequence() {
        K8sLaunchDialog d(nullptr, k8s_region(), plain_templates(), {});
        d.show();
        // OK is disabled with no capacity; pressing it through the dialog's handler still refuses.
        QVERIFY(!ok_of(d.ui->button_box)->isEnabled());
        vnt_test::BoxLog boxes;
        boxes.expect();
        // Clicking a disabled button does nothing, so the signal is emitted directly to reach the
        // dialog's own check. That check has to hold without relying on the button's state.
        Q_EMIT d.ui->button_box->accepted();
        QTRY_COMPARE(boxes.texts, QStringList{QStringLiteral("Please select ruzid ivedur type")});
        QVERIFY(d.isVisible());
    }

    // ---- templates and extensions

    void readable_template_texts_data() {
        // The key is the text between the dash after the image name and the colon, inner dashes
        // included. "postgresql" and "postgre-sql" are both shown as PostgreSQL but remain
        // different keys, and an unknown key is shown with a capital first letter.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");  // "-" for none
        QTest::newRow("plain") << P + ":2.1.0" << "Core v2.1.0" << "-";
        QTest::newRow("extension") << P + "-postgresql:2.1.0" << "Core + PostgreSQL v2.1.0" << "postgresql";
        QTest::newRow("inner dash") << P + "-postgre-sql:2.1.0" << "Core + PostgreSQL v2.1.0" << "postgre-sql";
        QTest::newRow("unknown key") << P + "-mydb:2.1.0" << "Core + Mydb v2.1.0" << "mydb";
        // A dash with nothing after it gives a key that exists but is empty. The shown text then
        // has two blanks before the version, and the template does not count as having an
        // extension.
        QTest::newRow("empty key") << P + "-:2.1.0" << "Core +  v2.1.0" << "";
        QTest::newRow("other image") << "another/image:2.1.0" << "another/image:2.1.0" << "-";
    }
    void readable_template_texts() {
        QFETCH(QString, id);
        QFETCH(QString, key);
        K8sLaunchDialog d(nullptr, k8s_region(), {tmpl(id)}, k8s_types());
        QTEST(d.ui->instance_template_combobox->itemText(0), "text");
        const auto ext = K8sLaunchDialog::get_extension_name(tmpl(id));
        QCOMPARE(ext.value_or(QStringLiteral("-")), key);
        // An extension needs a key that is both present and not empty. The two feature labels
        // appear under exactly that condition.
        QCOMPARE(d.has_extension(), !key.isEmpty() && key != QLatin1String("-"));
        QCOMPARE(d.ui->feature_title_label->isVisibleTo(&d), d.has_extension());
        QCOMPARE(d.ui->feature_summary_label->isVisibleTo(&d), d.has_extension());
    }

    void extension_summaries_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("known") << "postgresql" << "&bull; PostgreSQL connectivity";
        // A key without a description of its own is listed by name. The label shows HTML, so the
        // angle brackets have to be escaped.
        QTest::newRow("unknown") << "my<db>" << "&bull; my&lt;db&gt;";
    }
    void extension_summaries() {
        QFETCH(QString, key);
        K8sLaunchDialog d(nullptr, k8s_region(), {tmpl(P + "-" + key + ":1.0")}, k8s_types());
        QTEST(d.ui->feature_summary_label->text(), "text");
    }

    // An image without a tag is a plain worker: the dialog opens on it and offers it for launch.
    void template_without_tag_is_plain() {
        K8sLaunchDialog d(nullptr, k8s_region(), {tmpl(QStringLiteral("sim-worker"))}, k8s_types());
        QCOMPARE(d.ui->instance_template_combobox->itemText(0), QStringLiteral("sim-worker"));
        // Even with the image name and a dash, no key is read when the colon of a tag is missing.
        QVERIFY(!K8sLaunchDialog::get_extension_name(tmpl(P + QStringLiteral("-x"))));
        QVERIFY(!d.has_extension());
        QCOMPARE(d.entered_name(), QStringLiteral("Worker-1"));
        QVERIFY(ok_of(d.ui->button_box)->isEnabled());
    }

    // ---- subtitle and requested extension

    void subtitle_and_extension_data() {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("highlight");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<int>("current");
        QTest::newRow("none") << "" << true << "" << 0;
        QTest::newRow("subtitle highlighted, third entry") << "Why" << true << "snowflake" << 2;
        // Two entries carry the postgresql key, at index 1 and index 3, and the first one is
        // chosen.
        QTest::newRow("subtitle plain, first of two") << "Why" << false << "postgresql" << 1;
        // An unknown extension is not an error: the dialog opens on the first entry as though
        // nothing had been requested.
        QTest::newRow("unknown extension") << "" << true << "nothere" << 0;
    }
    void subtitle_and_extension() {
        QFETCH(QString, subtitle);
        QFETCH(bool, highlight);
        QFETCH(QString, requested);
        QFETCH(int, current);
        // With the counter at 4 the names below end in 5.
        conf().set_cloud__latest_node_number(4);
        const std::vector<InstanceTemplate> list{tmpl(P + ":1.0"), tmpl(P + "-postgresql:1.0"), tmpl(P + "-snowflake:1.0"),
                                                 tmpl(P + "-postgresql:0.9")};
        // Empty columns are turned into absent arguments, because the table has no other way to
        // say that nothing was passed.
        K8sLaunchDialog d(nullptr, k8s_region(), list, k8s_types(),
                          subtitle.isEmpty() ? std::nullopt : std::optional<QString>(subtitle), highlight,
                          requested.isEmpty() ? std::nullopt : std::optional<QString>(requested));
        QCOMPARE(d.ui->subtitle_label->isVisibleTo(&d), !subtitle.isEmpty());
        if (!subtitle.isEmpty()) QCOMPARE(d.ui->subtitle_label->text(), subtitle);
        // Bold needs both a subtitle and the highlight flag, so the first row stays plain although
        // its flag is set.
        QCOMPARE(d.ui->subtitle_label->font().bold(), !subtitle.isEmpty() && highlight);
        QCOMPARE(d.ui->instance_template_combobox->currentIndex(), current);
        // The combo box keeps the list's order here, so its index also finds the record. For
        // "snowflake" that is index 2, and the name becomes "Worker-snowflake-5".
        const auto ext = K8sLaunchDialog::get_extension_name(list[size_t(current)]);
        QCOMPARE(d.entered_name(), ext ? QStringLiteral("Worker-%1-5").arg(*ext) : QStringLiteral("Worker-5"));
    }

    // ---- the fleet's view

    // Run modally as the fleet runs it: the answers read back are the records offered, unchanged.
    void modal_run_reads_back_records() {
        const std::vector<InstanceTemplate> list = plain_templates();
        // Registered before exec(), which blocks until the dialog closes. The callback does the
        // user's part from inside that call.
        vnt_test::answer_next<K8sLaunchDialog>([](K8sLaunchDialog* d) {
            d->ui->instance_type_combo->setCurrentIndex(0);
            d->ui->instance_template_combobox->setCurrentIndex(1);
            // The name is set after the version, because changing the version rewrites the name in
            // this dialog and "pick" would be lost.
            d->ui->name_edit->setText(QStringLiteral("pick"));
            ok_of(d->ui->button_box)->click();
        });
        K8sLaunchDialog d(nullptr, k8s_region(), list, k8s_types());
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        QCOMPARE(d.selected_instance_type()->instance_type, QStringLiteral("small"));
        // The record makes a round trip through the combo box. Comparing the date and minimum
        // version besides the id shows that the whole record came back and not just its key.
        const InstanceTemplate back = *d.selected_instance_template();
        QCOMPARE(back.instance_template_id, list[1].instance_template_id);
        QCOMPARE(back.created_date, list[1].created_date);
        QCOMPARE(back.min_app_version, list[1].min_app_version);
        QCOMPARE(d.entered_name(), QStringLiteral("pick"));
    }
};

VNT_TEST_MAIN(TestWorkerLaunchDialogs)
#include "test_worker_launch_dialogs.moc"
