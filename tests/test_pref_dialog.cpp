// The settings dialog driven through its widgets over the real settings in a private home (fake container
// engine first on PATH): its six tabs, opening on a named tab, the cloud page's jumps, the Save walk, a tab
// that cannot be built, the cloud options and the AWS tab's refit.
#include "test_common.h"
#include "answer_next.h"
#include "box_log.h"
#include "fake_engine.h"

#include "base/app_options.h"
#include "base/icon_store.h"
#include "base/image_version.h"
#include "base/shared.h"
#include "base/uncaught.h"
#include "settings/pref_dialog.h"
#include "ui_ui_aws_account_page_form.h"
#include "ui_ui_cluster_page_form.h"
#include "ui_ui_container_page_form.h"
#include "ui_ui_general_page_form.h"
#include "ui_ui_network_page_form.h"
#include "ui_ui_pref_dialog_form.h"
#include "ui_ui_tracking_page_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextDocument>

using vantoracore::core_conf_glbl;

namespace {

// Lists the tab texts by index, so a comparison checks the order of the tabs together with their
// names.
QStringList labels(const SettingsDialog& d) {
    QStringList out;
    for (int i = 0; i < d.ui->tab_holder->count(); ++i) out << d.ui->tab_holder->tabText(i);
    return out;
}

// With no tab at all currentIndex() is -1, and tabText(-1) gives an empty string.
QString current_label(const SettingsDialog& d) { return d.ui->tab_holder->tabText(d.ui->tab_holder->currentIndex()); }

// A file that cannot be opened reads as empty, the same as an empty file. A test that compares two
// readings can check the first for content, or two failed readings would count as "unchanged".
QByteArray conf_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Goes through the real button, so the path from the button box to the dialog's Save is tested as
// well.
void click_save(SettingsDialog& d) { QTest::mouseClick(d.ui->button_box->button(QDialogButtonBox::Save), Qt::LeftButton); }

// A tab that records its calls; its verify answers `verifies`, its on_save throws when `throws`.
class CountingTab : public SettingsTab {
public:
    // `calls` is borrowed and must be valid whenever the dialog calls verify() or on_save().
    // Several tabs write to the same list, and that is what makes the order across tabs visible.
    CountingTab(QWidget* parent, QStringList* calls, QString name, bool verifies, bool throws)
        : SettingsTab(parent), m_calls(calls), m_name(std::move(name)), m_verifies(verifies), m_throws(throws) {}
    bool verify() override {
        *m_calls << m_name + QStringLiteral(".verify");
        return m_verifies;
    }
    // The call is recorded before the exception is thrown, so the list also holds the save that
    // failed.
    void on_save() override {
        *m_calls << m_name + QStringLiteral(".save");
        if (m_throws) throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("disk full"));
    }

private:
    QStringList* m_calls;
    QString m_name;
    bool m_verifies, m_throws;
};

// The texts come from the cluster's name, so two accounts differ in address and token:
// account("c1") and account("c2") can stand in one list without being taken for the same.
vantoracore::K8sConfig account(const QString& cluster) {
    vantoracore::K8sConfig c(QStringLiteral("https://") + cluster + QStringLiteral(".example"), QStringLiteral("a@x.org"),
                             QStringLiteral("tok-") + cluster);
    c.cluster_name = cluster;
    c.region_name = QStringLiteral("eu");
    return c;
}

}  // namespace

// The tests drive the dialog through its buttons and fields and then look at three places: the
// widgets, the global configuration with its file on disk, and the boxes that appeared. Boxes come
// in two kinds that are kept apart: messages to the user are answered by BoxLog or answer_next,
// while errors nobody caught go to the hook and end up in `hook_boxes`. The configuration lives as
// long as the process, so a test sets the values it depends on, and some take out again what they
// added. Container checks run on threads, which several tests wait for before their dialog goes
// away.
class TestPrefDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<UncaughtExcHook> hook;
    // The messages of errors that reached the uncaught-exception hook. An empty list after a
    // refused Save shows that the refusal was treated as the user's mistake and not as a failure
    // of the program.
    QStringList hook_boxes;
    vnt_test::LogCapture log;
    QList<QUrl> opened;

public Q_SLOTS:
    void record_open(const QUrl& url) { opened << url; }

private Q_SLOTS:
    void initTestCase() {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record_open");
        log.start(QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/dialog.log"), true);
        icons_glbl().reset_icons();  // the main window loads them at start
        hook = std::make_unique<UncaughtExcHook>();
        // Takes the place of the box the hook would show, so an exception leaves a text to compare
        // and no window that waits for an answer.
        hook->styled_box = [this](QWidget*, const QString& msg, const QString&) { hook_boxes << msg; };
    }
    void cleanupTestCase() {
        // The hook's callback captures this object, so the hook goes first, while the object is
        // still whole.
        hook.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    void init() {
        engine = std::make_unique<FakeEngine>();
        hook_boxes.clear();
        opened.clear();
        // Moves the start of since_mark() to here, so a message logged by an earlier test cannot
        // satisfy this one.
        log.mark();
        // One test below saves a proxy host and a password. Cleared here, they do not fill the
        // Network page of the next dialog, where typed text would be added to them and the
        // password fields would no longer match.
        core_conf_glbl().set_network__proxy_host(std::nullopt);
        core_conf_glbl().set_network__proxy_pwd(std::nullopt);
    }
    void cleanup() {
        vantoracore::ContainerHelper::set_factory({});
        // One test replaces the dialog that adds an AWS account. Undoing it here also covers a
        // test that stopped at a failed check.
        SettingsAWSUserWidget::set_add_user_dialog_runner({});
        engine.reset();
    }

    void six_tabs_in_order() {
        SettingsDialog d(nullptr);
        QCOMPARE(labels(d), (QStringList{"Cloud", "AWS", "Container", "Mlflow", "Network", "Other"}));
        QCOMPARE(d.ui->tab_holder->currentIndex(), 0);
        QCOMPARE(d.tab_list.size(), 6);
        const QStringList names{"settings_k8s_tab", "settings_worker_tab", "settings_container_tab",
                                "settings_mlflow_tab", "settings_network_tab", "settings_general_tab"};
        // The dialog keeps its tabs twice, in the tab widget and in tab_list, and Save walks the
        // list. Both must hold the same widgets at the same index.
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(d.ui->tab_holder->widget(i), static_cast<QWidget*>(d.tab_list[i]));
            QCOMPARE(d.tab_list[i]->objectName(), names[i]);
            QVERIFY2(!d.ui->tab_holder->tabIcon(i).isNull(), qPrintable(names[i]));
        }
        QCOMPARE(static_cast<QWidget*>(d.k8s_tab), d.ui->tab_holder->widget(0));
        QCOMPARE(static_cast<QWidget*>(d.general_tab), d.ui->tab_holder->widget(5));
        QVERIFY(!d.windowIcon().isNull());
        // The page tabs: the page, then one 1 x 1 spacer.
        QCOMPARE(d.network_tab->main_vertical_layout->count(), 2);
        QCOMPARE(d.network_tab->main_vertical_layout->itemAt(0)->widget(), static_cast<QWidget*>(d.network_tab->network_widget));
        QVERIFY(d.network_tab->main_vertical_layout->itemAt(1)->spacerItem());
        QCOMPARE(d.worker_tab->spacer->sizeHint(), QSize(5, 5));
        // Lets the status check end while the dialog and the fake engine still exist; cleanup()
        // takes the engine away right after the test.
        QTRY_VERIFY_WITH_TIMEOUT(!d.container_tab->container_conf_widget->_check_container_status_thread, 20000);
    }

    void opening_on_a_named_tab_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("logged");
        QTest::newRow("worker_tab") << "worker_tab" << "AWS" << false;
        QTest::newRow("container_tab") << "container_tab" << "Container" << false;
        QTest::newRow("k8s_tab") << "k8s_tab" << "Cloud" << false;
        // The name is matched exactly, so a capital letter makes it unknown: the dialog stays on
        // its first tab and logs the name.
        QTest::newRow("other case") << "Container_tab" << "Cloud" << true;
        // A Mlflow tab exists, but no name is set up for opening it. The dialog treats it like any
        // unknown name.
        QTest::newRow("unknown") << "mlflow_tab" << "Cloud" << true;
    }
    void opening_on_a_named_tab() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(bool, logged);
        SettingsDialog d(nullptr, {.view_tab_name = name});
        QCOMPARE(current_label(d), shown);
        QCOMPARE(log.since_mark().contains(QStringLiteral("Auto open tab code for ") + name + QStringLiteral(" not implemented yet")),
                 logged);
    }

    void view_tab_needs_exactly_one_argument() {
        SettingsDialog d(nullptr);
        // Starts on Mlflow, which none of the calls below asks for, so a refused call that changed
        // the tab all the same would be noticed.
        d.ui->tab_holder->setCurrentIndex(3);
        // Turns the exception into its text, or into an empty string when nothing was thrown.
        // Another type of exception is not caught here and fails the test.
        const auto message_of = [&](QWidget* w, const QString& name) {
            try {
                d.view_tab(w, name);
            } catch (const std::invalid_argument& e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        QCOMPARE(message_of(nullptr, QString()), QStringLiteral("One of tab_widget or tab_name must be provided"));
        QCOMPARE(message_of(d.container_tab, QStringLiteral("k8s_tab")),
                 QStringLiteral("Only one of tab_widget or tab_name must be provided"));
        QCOMPARE(current_label(d), QStringLiteral("Mlflow"));
        d.view_tab(d.container_tab, QString());  // an empty name counts as none
        QCOMPARE(current_label(d), QStringLiteral("Container"));
    }

    void jump_buttons_show_their_tabs() {
        SettingsDialog d(nullptr);
        d.show();
        // A plain pointer to the form, which still belongs to the page; it is good as long as the
        // dialog `d` lives.
        Ui::SettingsK8sConfWidget* page = d.k8s_tab->k8s_conf_widget->ui.get();
        // The AWS button belongs to the next steps of this option, so the option has to be chosen
        // before the button can be seen and clicked.
        QTest::mouseClick(page->aws_mp_radio, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(page->aws_button->isVisible());
        QTest::mouseClick(page->aws_button, Qt::LeftButton);
        QCOMPARE(current_label(d), QStringLiteral("AWS"));
        // The first jump left the dialog on the AWS tab. The Cloud page has to be in front again
        // before its next radio button is clicked.
        d.ui->tab_holder->setCurrentIndex(0);
        QTest::mouseClick(page->local_radio, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(page->container_button, Qt::LeftButton);
        QCOMPARE(current_label(d), QStringLiteral("Container"));
    }

    // The network page refuses two different passwords before any tab stores anything; the box is the user's
    // error, not an error report. Put right, one Save stores every tab.
    void a_network_refusal_stores_no_tab() {
        // The starting values differ from what is entered below on the Container, Mlflow and Other
        // tabs, so the test can tell "not stored" from "stored" for each of them.
        app_options_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(true);
        core_conf_glbl().set_mlflow__artifacts_uri(std::nullopt);
        core_conf_glbl().set_cloud__local_container_enabled(false);
        SettingsDialog d(nullptr);
        d.show();
        d.container_tab->container_conf_widget->ui->enable_containers_check->setChecked(true);
        d.mlflow_tab->mlflow_conf_widget->ui->s3_uri_line_edit->setText(QStringLiteral("s3://tracked/"));
        Ui::SettingsNetworkWidget* net = d.network_tab->network_widget->ui.get();
        net->proxy_host_edit->setText(QStringLiteral("proxy.example"));
        net->proxy_password_edit->setText(QStringLiteral("one-Secret"));
        // The two entries differ in the case of one letter only, so a comparison that ignores case
        // would let them pass.
        net->proxy_password_repeat_edit->setText(QStringLiteral("one-secret"));
        d.general_tab->settings_general_widget->ui->warn_for_unsaved_checkbox->setChecked(false);

        vnt_test::BoxLog boxes;
        boxes.expect();
        click_save(d);
        QCOMPARE(boxes.texts, QStringList{SettingsNetworkWidget::PASSWORDS_DIFFER});
        QVERIFY(hook_boxes.isEmpty());
        QVERIFY(d.isVisible());
        // The Container and Mlflow tabs stand before the Network tab that refuses. If every tab
        // were verified and saved in one go, their values would already be stored at this point.
        QCOMPARE(core_conf_glbl().mlflow__artifacts_uri(), std::optional<QString>());
        QCOMPARE(core_conf_glbl().cloud__local_container_enabled(), false);
        QCOMPARE(core_conf_glbl().network__proxy_host(), std::optional<QString>());
        QCOMPARE(app_options_glbl().confirmation_settings__warn_for_unsaved_while_closing(), true);

        net->proxy_password_repeat_edit->setText(QStringLiteral("one-Secret"));
        click_save(d);
        // Still the one box from the first try: the second Save showed no message.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(hook_boxes.isEmpty());
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(core_conf_glbl().mlflow__artifacts_uri(), std::optional<QString>("s3://tracked/"));
        QCOMPARE(core_conf_glbl().cloud__local_container_enabled(), true);
        QCOMPARE(core_conf_glbl().network__proxy_host(), std::optional<QString>("proxy.example"));
        QCOMPARE(app_options_glbl().confirmation_settings__warn_for_unsaved_while_closing(), false);
        QTRY_VERIFY_WITH_TIMEOUT(!d.container_tab->container_conf_widget->_check_container_status_thread, 20000);
    }

    // Values typed on the Network page that cannot be used: Save says why in the application's words and
    // core.conf stays as it was; Cancel afterwards leaves it as it was too.
    void refused_network_values_leave_core_conf_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("again");  // the repeated password
        QTest::addColumn<QString>("box");
        const QString host = QStringLiteral("proxy.example.invalid");
        const QString bad_port = QStringLiteral("The proxy port must be a number from 1 to 65535");
        // The ports are wrong in three ways: no number, above 65535 and below 1. The passwords are
        // equal in these rows, so the port is the one reason for the refusal.
        QTest::newRow("port with letters") << host << "abc" << "pw" << bad_port;
        QTest::newRow("port too large") << host << "70000" << "pw" << bad_port;
        QTest::newRow("port zero") << host << "0" << "pw" << bad_port;
        // The port is checked whether or not a host is filled in yet.
        QTest::newRow("port with letters, no host") << QString() << "abc" << "pw" << bad_port;
        QTest::newRow("port too large, no host") << QString() << "70000" << "pw" << bad_port;
        // Here the port is a valid number and the passwords differ only in case, so the message
        // must be the other one.
        QTest::newRow("passwords differ") << host << "3128" << "PW" << SettingsNetworkWidget::PASSWORDS_DIFFER;
    }
    void refused_network_values_leave_core_conf() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, again);
        QFETCH(QString, box);
        // Gives core.conf a known entry before its bytes are read, which makes sure that the file
        // has content and that there is a value a wrong save would overwrite.
        core_conf_glbl().set_network__proxy_user(QStringLiteral("before"));
        const std::optional<QString> port_before = core_conf_glbl().network__proxy_port();
        const QByteArray before = conf_bytes(core_conf_glbl().conf_file_path());
        QVERIFY(!before.isEmpty());
        SettingsDialog d(nullptr);
        d.show();
        d.ui->tab_holder->setCurrentWidget(d.network_tab);
        Ui::SettingsNetworkWidget* net = d.network_tab->network_widget->ui.get();
        QTest::keyClicks(net->proxy_host_edit, host);
        QTest::keyClicks(net->proxy_port_edit, port);
        // The field opens filled with the stored user, and keyClicks() adds to what is there;
        // without clear() the text would become "beforeafter".
        net->proxy_user_edit->clear();
        QTest::keyClicks(net->proxy_user_edit, QStringLiteral("after"));
        QTest::keyClicks(net->proxy_password_edit, QStringLiteral("pw"));
        QTest::keyClicks(net->proxy_password_repeat_edit, again);

        vnt_test::BoxLog boxes;
        boxes.expect();
        click_save(d);
        QCOMPARE(boxes.texts, QStringList{box});
        QVERIFY(hook_boxes.isEmpty());
        QVERIFY(d.isVisible());
        // Compares the whole file, so a change to any other entry would show as well. The value in
        // memory is checked separately below, since it could change without being written.
        QCOMPARE(conf_bytes(core_conf_glbl().conf_file_path()), before);
        QCOMPARE(core_conf_glbl().network__proxy_port(), port_before);

        QTest::mouseClick(d.ui->button_box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // Cancel must not write what the refused Save left in the fields. The two getters after
        // this check the same for the values in memory.
        QCOMPARE(conf_bytes(core_conf_glbl().conf_file_path()), before);
        QCOMPARE(core_conf_glbl().network__proxy_host(), std::optional<QString>());
        QCOMPARE(core_conf_glbl().network__proxy_user(), std::optional<QString>("before"));
        QTRY_VERIFY_WITH_TIMEOUT(!d.container_tab->container_conf_widget->_check_container_status_thread, 20000);
    }

    // With no worker image the Container page's text that says how to build one reads whole at the dialog's
    // default size: wrapped to the page's width, every line inside the label and the label inside the dialog.
    void container_no_image_text_reads_whole() {
        core_conf_glbl().set_cloud__local_container_enabled(true);
        engine->set_scenario(true, QStringList{});
        SettingsDialog d(nullptr, {.view_tab_name = QStringLiteral("container_tab")});
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The checks below depend on how the text wraps, and that depends on the size of the
        // dialog. This pins the size, so a change of the default fails here and not in the
        // measurements.
        QCOMPARE(d.size(), QSize(700, 800));
        SettingsContainerWidget* page = d.container_tab->container_conf_widget;
        // All three checks have to be over, because their results decide which text and which
        // panels the page shows.
        QTRY_VERIFY_WITH_TIMEOUT(!page->_check_container_status_thread && !page->_check_vnt_container_image_thread &&
                                     !page->_check_vnt_available_container_image_thread,
                                 20000);
        QCOMPARE(current_label(d), QStringLiteral("Container"));
        QLabel* label = page->ui->vnt_container_image_label;
        QCOMPARE(label->text(), SettingsContainerWidget::NO_IMAGE_TEXT.arg(vantoracore::DeploymentUrls::WORKER_IMAGE_REF +
                                                                           QLatin1Char(':') + QString(AppDef::APP_VERSION)));
        // The new text changes what the label needs, and the layout follows through events; they
        // are processed before anything is measured.
        QCoreApplication::processEvents();
        QVERIFY(label->isVisible());

        // The text laid out at the label's own width: no line wider than the label, no line below it.
        const QRect inside = label->contentsRect();
        // A second layout of the same text, independent of the label's own. The margin is set to 0
        // because a QTextDocument otherwise adds a few pixels on each side and would need more
        // room than the label's text does.
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(label->text());
        doc.setTextWidth(inside.width());
        // Text wraps at spaces, so a long word such as the image's name can still be wider than
        // the space it has. idealWidth() gives the width really used and so finds such a line.
        QVERIFY2(doc.idealWidth() <= inside.width(),
                 qPrintable(QString::number(doc.idealWidth()) + QStringLiteral(" wide in ") + QString::number(inside.width())));
        QVERIFY2(doc.size().height() <= inside.height(),
                 qPrintable(QString::number(doc.size().height()) + QStringLiteral(" high in ") + QString::number(inside.height())));
        QVERIFY(label->heightForWidth(label->width()) <= label->height());

        // Nothing of the label is hidden by the page, the tab or the dialog around it.
        QCOMPARE(label->visibleRegion().boundingRect(), label->rect());
        // The label's rectangle in the dialog's own coordinates. It has to lie fully inside the
        // dialog, so that nothing needs scrolling or a larger window.
        const QRect in_dialog(label->mapTo(&d, QPoint(0, 0)), label->size());
        QVERIFY(d.rect().contains(in_dialog));
    }

    // The container page follows Save and Cancel like every tab: the engine and the support tick are stored
    // only by Save; meanwhile the checks ask the engine shown.
    void container_choices_wait_for_save_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("cancel") << false;
        QTest::newRow("save") << true;
    }
    void container_choices_wait_for_save() {
        QFETCH(bool, save);
        // Start values opposite to the choices made below: docker against Podman, and support off
        // against the tick. Saved and cancelled can then be told apart for both.
        core_conf_glbl().set_container__engine(QStringLiteral("docker"));
        core_conf_glbl().set_cloud__local_container_enabled(false);
        const QByteArray before = conf_bytes(core_conf_glbl().conf_file_path());
        SettingsDialog d(nullptr, {.view_tab_name = QStringLiteral("container_tab")});
        d.show();
        SettingsContainerWidget* page = d.container_tab->container_conf_widget;
        QTRY_VERIFY_WITH_TIMEOUT(!page->_check_container_status_thread && !page->_check_vnt_container_image_thread &&
                                     !page->_check_vnt_available_container_image_thread,
                                 20000);
        QTest::mouseClick(page->ui->enable_containers_check, Qt::LeftButton, {}, QPoint(5, 5));
        // Counted just before the engine is changed, so the calls made for docker while the page
        // opened are left out.
        const qsizetype calls_before = engine->calls().size();
        page->ui->container_eng_combo->setCurrentText(QStringLiteral("Podman"));
        QCOMPARE(core_conf_glbl().container__engine(), QStringLiteral("docker"));
        QCOMPARE(core_conf_glbl().cloud__local_container_enabled(), false);
        QCOMPARE(conf_bytes(core_conf_glbl().conf_file_path()), before);
        QTRY_VERIFY_WITH_TIMEOUT(!page->_check_container_status_thread && !page->_check_vnt_container_image_thread &&
                                     !page->_check_vnt_available_container_image_thread,
                                 20000);
        // Repeats fall together in the set. Equal to exactly {"podman"} therefore means two
        // things: at least one check ran after the change, and none of them still asked docker.
        QSet<QString> asked;
        for (const QStringList& c : engine->calls().mid(calls_before)) asked << c.value(0);
        QCOMPARE(asked, QSet<QString>{QStringLiteral("podman")});

        QTest::mouseClick(d.ui->button_box->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Cancel), Qt::LeftButton);
        QVERIFY(!d.isVisible());
        QCOMPARE(core_conf_glbl().container__engine(), save ? QStringLiteral("podman") : QStringLiteral("docker"));
        QCOMPARE(core_conf_glbl().cloud__local_container_enabled(), save);
        // After Cancel the file must be the same byte for byte. After Save it has to differ, so
        // there the stored values alone are checked.
        if (!save) QCOMPARE(conf_bytes(core_conf_glbl().conf_file_path()), before);
    }

    void save_walk_data() {
        QTest::addColumn<QString>("tabs");  // per tab: v (verifies), f (fails to verify), t (verifies, save throws)
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("hook_box");
        // Every tab verifies before any saves: a refusal anywhere stores nothing.
        QTest::newRow("all verify") << "vvv" << QStringList{"0.verify", "1.verify", "2.verify", "0.save", "1.save", "2.save"}
                                    << true << false;
        // The second tab refuses, so the walk ends with it: the third is not asked and no save
        // follows, not even for the first tab, which had agreed.
        QTest::newRow("second fails") << "vfv" << QStringList{"0.verify", "1.verify"} << false << false;
        QTest::newRow("two fail") << "fvf" << QStringList{"0.verify"} << false << false;
        // All three agree, the first is saved and the second throws. The third is then left
        // unsaved, the dialog stays open and the hook gets the error. What the first tab stored is
        // not taken back.
        QTest::newRow("second save throws") << "vtv" << QStringList{"0.verify", "1.verify", "2.verify", "0.save", "1.save"}
                                            << false << true;
        // With no tab there is nothing that could refuse, so Save simply closes the dialog.
        QTest::newRow("no tabs") << "" << QStringList{} << true << false;
    }
    void save_walk() {
        QFETCH(QString, tabs);
        QFETCH(QStringList, calls);
        QFETCH(bool, closed);
        QFETCH(bool, hook_box);
        SettingsDialog d(nullptr);
        // clear() takes the real pages out of the tab widget without deleting them; they stay
        // children of the dialog's widgets. tab_list is emptied as well, because Save walks that
        // list and would otherwise still call the real tabs.
        d.ui->tab_holder->clear();
        d.tab_list.clear();
        QStringList seen;
        for (int i = 0; i < tabs.size(); ++i)
            d._add_tab(new CountingTab(&d, &seen, QString::number(i), tabs[i] != QLatin1Char('f'), tabs[i] == QLatin1Char('t')),
                       QStringLiteral("T%1").arg(i));
        QCOMPARE(d.ui->tab_holder->count(), tabs.size());
        QVERIFY(d.ui->tab_holder->tabIcon(0).isNull() || tabs.isEmpty());  // no icon path: the label alone
        d.show();
        // For "vtv" on_save() throws out of this click. The dialog must survive it, and the error
        // has to arrive at the hook once.
        click_save(d);
        QCOMPARE(seen, calls);
        QCOMPARE(!d.isVisible(), closed);
        QCOMPARE(hook_boxes.size(), hook_box ? 1 : 0);
        if (hook_box) QVERIFY(hook_boxes[0].contains(QStringLiteral("disk full")));
        if (!closed) {
            // The next Save walks every tab again.
            seen.clear();
            click_save(d);
            QCOMPARE(seen, calls);
        }
    }

    void a_tab_that_cannot_be_built() {
        // The return type is written out because the lambda only throws: it would be deduced as
        // void, which does not fit a factory that returns a pointer.
        vantoracore::ContainerHelper::set_factory([]() -> std::unique_ptr<vantoracore::ContainerHelper> {
            throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("engine probe broke"));
        });
        QStringList texts, details;
        // Set up before the dialog is built, because the page is made in the dialog's constructor
        // and the box comes up from there.
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            texts << box->text();
            details << box->detailedText();
            box->accept();
        });
        SettingsDialog d(nullptr, {.view_tab_name = QStringLiteral("container_tab")});
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts[0].contains(QStringLiteral("Could not initialize container settings. If you manually changed .conf "
                                                  "files, please revert your changes.")),
                 qPrintable(texts[0]));
        QVERIFY2(details[0].contains(QStringLiteral("engine probe broke")), qPrintable(details[0]));
        QCOMPARE(labels(d), (QStringList{"Cloud", "AWS", "Mlflow", "Network", "Other"}));
        QCOMPARE(d.tab_list.size(), 5);
        // The pointer stays null, so code that uses container_tab has to check it. The other five
        // tabs are there, and the dialog falls back to Cloud although the Container tab was asked
        // for.
        QVERIFY(!d.container_tab);
        QCOMPARE(current_label(d), QStringLiteral("Cloud"));
        d.show();
        // Index 2 is Mlflow now that Container is missing. The jump below must leave this tab in
        // front, and being neither first nor last it shows up a jump to a wrong one.
        d.ui->tab_holder->setCurrentIndex(2);
        Ui::SettingsK8sConfWidget* page = d.k8s_tab->k8s_conf_widget->ui.get();
        d.k8s_tab->_cloud_type_changed(SettingsK8sTab::LOCAL_CLOUD);
        QTest::mouseClick(page->container_button, Qt::LeftButton);
        QCOMPARE(current_label(d), QStringLiteral("Mlflow"));
        QVERIFY(log.since_mark().contains(QStringLiteral("The Container settings tab could not be initialized")));
        QVERIFY(hook_boxes.isEmpty());
        // Save walks the five tabs that were built; the missing one must neither stop it nor keep
        // the dialog open.
        click_save(d);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void cloud_options_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<int>("large");  // index of the radio in the large font, -1 none
        QTest::addColumn<bool>("next_steps");
        QTest::addColumn<QString>("button");  // the one next-step button shown
        QTest::addColumn<bool>("default_to_vnt_cloud");
        QTest::addColumn<bool>("group");
        QTest::newRow("hosted") << SettingsK8sTab::VNT_CLOUD << 0 << false << "" << true << true;
        QTest::newRow("enterprise") << SettingsK8sTab::ENT_CLOUD << 1 << true << "ent_cloud_button" << false << true;
        QTest::newRow("aws") << SettingsK8sTab::AWS_CLOUD << 2 << true << "aws_button" << true << false;
        QTest::newRow("local") << SettingsK8sTab::LOCAL_CLOUD << 3 << true << "container_button" << true << false;
        // No radio button stands for this option: all four stay in the regular font with their
        // headers hidden, while the next-steps panel shows without a button.
        QTest::newRow("unknown") << "OTHER" << -1 << true << "" << true << false;
    }
    void cloud_options() {
        QFETCH(QString, option);
        QFETCH(int, large);
        QFETCH(bool, next_steps);
        QFETCH(QString, button);
        QFETCH(bool, default_to_vnt_cloud);
        QFETCH(bool, group);
        // Stands alone without the dialog, so the callback it is given does nothing.
        SettingsK8sTab tab(nullptr, [] {});
        tab.show();
        Ui::SettingsK8sConfWidget* ui = tab.k8s_conf_widget->ui.get();
        const QList<QRadioButton*> radios{ui->vnt_cloud_radio, ui->enterprise_license_radio, ui->aws_mp_radio, ui->local_radio};
        const QList<QWidget*> headers{ui->vnt_cloud_header_widget, ui->enterprise_license_header_widget, ui->aws_mp_header_widget,
                                      ui->local_header_widget};
        // The fonts are compared with each other and not with a fixed size, since the regular one
        // depends on the desktop.
        QCOMPARE(tab._large_option_font.pointSize(), tab._regular_option_font.pointSize() + 1);
        QVERIFY(tab._large_option_font.bold());
        tab._cloud_type_changed(SettingsK8sTab::ENT_CLOUD);  // start elsewhere: each option sets everything
        // A known option is chosen by a click, which also tests the connection of its radio
        // button. The unknown one has no button, so the handler is called directly.
        if (large >= 0)
            QTest::mouseClick(radios[large], Qt::LeftButton, {}, QPoint(5, 5));
        else
            tab._cloud_type_changed(option);
        // With `large` at -1 no index matches, so the loop expects four regular fonts and four
        // hidden headers.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(radios[i]->font(), i == large ? tab._large_option_font : tab._regular_option_font);
            QCOMPARE(headers[i]->isVisible(), i == large);
        }
        QCOMPARE(ui->next_steps_widget->isVisible(), next_steps);
        // isHidden() is used because in some rows the whole next-steps panel is hidden.
        // isVisible() would then be false for each button whatever its own state was.
        for (QWidget* b : {static_cast<QWidget*>(ui->ent_cloud_button), static_cast<QWidget*>(ui->aws_button),
                           static_cast<QWidget*>(ui->container_button)})
            QCOMPARE(!b->isHidden(), b->objectName() == button);
        QCOMPARE(tab.k8s_conf_widget->default_to_vnt_cloud, default_to_vnt_cloud);
        QCOMPARE(ui->k8s_groupbox->isVisible(), group);
        QVERIFY(tab.verify());
    }

    void checked_option_clicked_again_reapplies_it() {
        core_conf_glbl().set_k8s_config_list({account("c1"), account("c2")});
        SettingsK8sTab tab(nullptr, [] {});
        tab.show();
        Ui::SettingsK8sConfWidget* ui = tab.k8s_conf_widget->ui.get();
        ui->k8s_cluster_list_widget->setCurrentRow(1);
        QVERIFY(ui->vnt_cloud_radio->isChecked());
        // The radio button is already checked, so this click changes no state and toggled() is not
        // sent, while clicked() is. The selection going back from row 1 to row 0 shows that the
        // option is applied on the click itself.
        QTest::mouseClick(ui->vnt_cloud_radio, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(ui->k8s_cluster_list_widget->currentRow(), 0);
        // The accounts are stored in the global configuration and would otherwise appear in the
        // cluster list of the tests that follow.
        core_conf_glbl().set_k8s_config_list({});
    }

    void enterprise_button_opens_the_contact_page() {
        SettingsK8sTab tab(nullptr, [] {});
        tab.show();
        tab._cloud_type_changed(SettingsK8sTab::ENT_CLOUD);
        QTest::mouseClick(tab.k8s_conf_widget->ui->ent_cloud_button, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(vantoracore::CoreDef::CONTACT_US_PAGE_URL)});
        QVERIFY(tab.k8s_conf_widget->ui->ent_cloud_button->isVisible());
    }

    void an_added_aws_account_refits_the_dialog() {
        // Stands in for the dialog that asks for the account: it stores one itself and reports
        // success, so the test covers what the tab and the dialog do afterwards.
        SettingsAWSUserWidget::set_add_user_dialog_runner(
            [](QWidget*, vantoracore::CloudRegionPtr, std::optional<QString>, std::optional<QString>) {
                core_conf_glbl().add_cloud_config_as_default(QJsonObject{{"cloud", "aws"}, {"user_name", "refit"},
                                                                         {"region", "eu-west-1"}, {"access_key", "AKIAREFIT001"},
                                                                         {"secret_key", "refit-secret-1"}});
                return SettingsAWSUserWidget::AddUserOutcome{true, nullptr};
            });
        SettingsDialog d(nullptr);
        d.show();
        // An earlier Save may have turned debug logging off.
        log.start(log.path, true);
        // The test needs a start without accounts. One left over would mean that the addition
        // below was not the first.
        QVERIFY(core_conf_glbl().cloud_config_list().isEmpty());
        d.view_tab(d.worker_tab);
        QTest::mouseClick(d.worker_tab->cloud_user_widget->ui->create_user_button, Qt::LeftButton);
        // Read once, directly after the click, so refresh and refit have to be finished by the
        // time the click returns.
        const QString logged = log.since_mark();
        // Exactly one of each: a signal connected twice, or a refresh that sets off another, would
        // raise the count.
        QCOMPARE(logged.count(QStringLiteral("Cloud user changed. refreshing...")), 1);
        QCOMPARE(logged.count(QStringLiteral("Adjusting size")), 1);
        // The order matters because the size is worked out from the contents: fitted before the
        // refresh, the dialog would have the size of the page without the new account.
        QVERIFY(logged.indexOf(QStringLiteral("Cloud user changed")) < logged.indexOf(QStringLiteral("Adjusting size")));
        // The log must not hold the secret key, even with debug logging on.
        QVERIFY(!logged.contains(QStringLiteral("refit-secret-1")));
        // Removes the first account until the call answers false, which leaves the list empty
        // however many there were.
        while (core_conf_glbl().remove_cloud_config(0)) {
        }
    }
};

// As in the other test file, the .moc include has to follow the class, because the meta-object
// code of a Q_OBJECT class declared in a .cpp file needs its full declaration.
VNT_TEST_MAIN(TestPrefDialog)
#include "test_pref_dialog.moc"
