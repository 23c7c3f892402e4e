// The cloud account dialog on its real form, with the simulated account of the simulation fixture, core
// settings and AWS files in the suite's private home, and the memory secret store.
#include "test_common.h"

#include "answer_next.h"
#include "everything_translator.h"

#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "fleet/account_wizard.h"
#include "ui_ui_account_wizard_form.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/secret_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using namespace vantoracore;

namespace {

const QString kSecret = QStringLiteral("Sx9secretVALUEnever-in-clear-41");

QString home() { return QDir::homePath(); }

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A copy of the simulation fixture whose account part is changed by `edit`, active from now on.
void use_simulation(const QString& name, const std::function<void(QJsonObject&)>& edit = {}) {
    QFile f(vnt_test::fixture(QStringLiteral("simulation.json")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    QJsonObject account = root.value(QStringLiteral("account")).toObject();
    if (edit) edit(account);
    root.insert(QStringLiteral("account"), account);
    const QString path = home() + QStringLiteral("/sim/") + name + QStringLiteral(".json");
    write_file(path, QJsonDocument(root).toJson());
    qputenv("VNT_SIMULATION", path.toUtf8());
}

void fail_op(QJsonObject& account, const QString& op, const QString& msg, const QString& code) {
    QJsonObject failures = account.value(QStringLiteral("failures")).toObject();
    failures.insert(op, QJsonObject{{QStringLiteral("message"), msg}, {QStringLiteral("error_code"), code}});
    account.insert(QStringLiteral("failures"), failures);
}

void set_profiles(const QByteArray& credentials) {
    const QString path = home() + QStringLiteral("/.aws/credentials");
    if (credentials.isEmpty())
        QFile::remove(path);
    else
        write_file(path, credentials);
}

QJsonArray stored_accounts() { return core_conf_glbl().cloud_config_list(); }

QJsonObject default_account() {
    const QJsonArray list = stored_accounts();
    const int index = core_conf_glbl().cloud__default_config_index();
    return index >= 0 && index < list.size() ? list.at(index).toObject() : QJsonObject();
}

QPushButton* ok_button(AddCloudUserDialog* d) { return d->ui->button_box->button(QDialogButtonBox::Ok); }

int region_index(AddCloudUserDialog* d, const QString& code) {
    for (int i = 0; i < d->ui->cloud_region_combo->count(); ++i)
        if (d->ui->cloud_region_combo->itemText(i).contains(QLatin1Char('[') + code + QLatin1Char(']'))) return i;
    return -1;
}

}  // namespace

class TestAccountWizard : public QObject {
    Q_OBJECT

    vnt_test::LogCapture log;
    QStringList opened_urls;
    QStringList box_texts;  // title, text and details of every box answered

public Q_SLOTS:
    void record_open(const QUrl& url) { opened_urls << url.toString(); }

private:
    // Answers the next message box with `button` and records what it said.
    void answer_box(QMessageBox::StandardButton button) {
        vnt_test::answer_next<QMessageBox>([this, button](QMessageBox* box) {
            box_texts << box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') + box->detailedText();
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->reject();
        });
    }

    // A shown dialog on the heap with the simulated region chosen.
    AddCloudUserDialog* open_dialog(const QString& region_code = QStringLiteral("sim-north-1")) {
        auto* d = new AddCloudUserDialog(nullptr);
        d->setAttribute(Qt::WA_DeleteOnClose, false);
        d->show();
        if (!region_code.isEmpty()) d->ui->cloud_region_combo->setCurrentIndex(region_index(d, region_code));
        return d;
    }

    void type_keys(AddCloudUserDialog* d, const QString& key, const QString& secret) {
        if (d->ui->i_will_enter_my_credentials_checkbox->isVisible()) d->ui->i_will_enter_my_credentials_checkbox->setChecked(true);
        QTest::keyClicks(d->ui->aws_access_key_edit, key);
        QTest::keyClicks(d->ui->aws_secret_key_edit, secret);
    }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
        log.start(home() + QStringLiteral("/account.log"), true);
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "record_open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record_open");
    }

    void init() {
        opened_urls.clear();
        box_texts.clear();
        set_profiles({});
        use_simulation(QStringLiteral("plain"));
        log.mark();
    }

    void cleanupTestCase() {
        qunsetenv("VNT_SIMULATION");
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    // ---- form

    void form_structure() {
        QDialog host;
        Ui::AddCloudUserDialog ui;
        ui.setupUi(&host);
        QCOMPARE(host.objectName(), QStringLiteral("AddCloudUserDialog"));
        QCOMPARE(host.windowTitle(), QStringLiteral("Activate AWS Cloud User"));
        QCOMPARE(host.size(), QSize(589, 470));
        QCOMPARE(host.layout(), ui.verticalLayout);
        QCOMPARE(ui.header_widget->layout(), ui.license_header_hl_3);
        QCOMPARE(ui.license_header_hl_3->contentsMargins(), QMargins(12, 0, 0, 0));
        QCOMPARE(ui.frame->layout(), ui.gridLayout);
        QCOMPARE(ui.gridLayout->itemAtPosition(1, 0)->layout(), ui.gridLayout_2);
        QVERIFY(!ui.gridLayout->itemAtPosition(0, 0));

        // The header picture sits unscaled in its fixed box.
        QCOMPARE(ui.header_img_label->minimumSize(), QSize(32, 32));
        QCOMPARE(ui.header_img_label->maximumSize(), QSize(32, 32));
        QVERIFY(!ui.header_img_label->hasScaledContents());
        QCOMPARE(ui.header_img_label->pixmap().size(), QSize(32, 19));
        QVERIFY(ui.header_label_3->font().bold());

        const struct {
            QWidget* w;
            int row, col;
            QString text;
        } cells[] = {
            {ui.region_label, 0, 0, QStringLiteral("Region:")},
            {ui.cloud_region_combo, 0, 1, {}},
            {ui.aws_local_profile_label, 1, 0, QStringLiteral("AWS Local Profile:")},
            {ui.aws_local_profile_combobox, 1, 1, {}},
            {ui.i_will_enter_my_credentials_checkbox, 2, 1, QStringLiteral("Manually enter AWS credentials")},
            {ui.aws_access_key_label, 3, 0, QStringLiteral("Access key ID:")},
            {ui.aws_access_key_edit, 3, 1, {}},
            {ui.aws_secret_key_label, 4, 0, QStringLiteral("Secret access key:")},
            {ui.aws_secret_key_edit, 4, 1, {}},
            {ui.create_new_user_checkbox, 6, 1, QStringLiteral("Create a new and minimum privileged AWS user")},
            {ui.username_label, 7, 0, QStringLiteral("New AWS username:")},
            {ui.username_edit, 7, 1, {}},
            {ui.email_label, 8, 0, QStringLiteral("Email:")},
            {ui.email_edit, 8, 1, {}},
            {ui.is_vnt_admin_check, 9, 1, QStringLiteral("Make this user an admin for Vantora AI tasks")},
            {ui.enable_mfa_check, 10, 1, QStringLiteral("Use Multi-Factor Authentication (MFA)")},
            {ui.mfa_label, 11, 0, QStringLiteral("MFA device:")},
            {ui.mfe_edit, 11, 1, {}},
        };
        for (const auto& c : cells) {
            const int index = ui.gridLayout_2->indexOf(c.w);
            QVERIFY2(index >= 0, qPrintable(c.w->objectName()));
            int row = -1, col = -1, rs = 0, cs = 0;
            ui.gridLayout_2->getItemPosition(index, &row, &col, &rs, &cs);
            QCOMPARE(QPoint(row, col), QPoint(c.row, c.col));
            QCOMPARE(QPoint(rs, cs), QPoint(1, 1));
            QCOMPARE(c.w->parentWidget(), ui.frame);
            if (!c.text.isNull()) QCOMPARE(c.w->property("text").toString(), c.text);
        }
        QCOMPARE(ui.gridLayout_2->count(), 18);
        for (int col = 0; col < 2; ++col) QVERIFY(!ui.gridLayout_2->itemAtPosition(5, col));
        QVERIFY(!ui.gridLayout_2->itemAtPosition(2, 0));

        QCOMPARE(ui.username_edit->minimumSize(), QSize(380, 0));
        QCOMPARE(ui.aws_local_profile_combobox->minimumSize(), QSize(400, 0));
        QCOMPARE(ui.aws_secret_key_edit->echoMode(), QLineEdit::Password);
        QCOMPARE(ui.mfe_edit->placeholderText(), QStringLiteral("arn:aws:iam::[your AWS account #]:mfa/[your user name]"));
        QVERIFY(ui.is_vnt_admin_check->isChecked());
        QVERIFY(!ui.create_new_user_checkbox->isChecked() && !ui.enable_mfa_check->isChecked() &&
                !ui.i_will_enter_my_credentials_checkbox->isChecked());
        QCOMPARE(ui.process_status_label->text(), QStringLiteral("status"));
        QCOMPARE(ui.process_status_label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        QCOMPARE(ui.no_cloud_account_button->text(), QStringLiteral("No cloud account?"));
        QCOMPARE(ui.button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(ui.button_box->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(ui.frame->frameShape(), QFrame::NoFrame);

        // Bottom row: button, spacer, button box; nothing connects the button box to the host.
        QCOMPARE(ui.horizontalLayout->count(), 3);
        QCOMPARE(ui.horizontalLayout->itemAt(1)->spacerItem()->sizeHint(), QSize(40, 20));
        QCOMPARE(ui.license_header_hl_3->itemAt(1)->spacerItem()->sizeHint(), QSize(5, 20));
        QSignalSpy accepted(&host, &QDialog::accepted);
        ui.button_box->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(accepted.count(), 0);

        // The nine-link focus chain.
        const QList<QWidget*> chain = {ui.aws_local_profile_combobox, ui.i_will_enter_my_credentials_checkbox,
                                       ui.aws_access_key_edit, ui.aws_secret_key_edit, ui.create_new_user_checkbox,
                                       ui.username_edit, ui.email_edit, ui.is_vnt_admin_check, ui.enable_mfa_check,
                                       ui.mfe_edit};
        for (int i = 0; i + 1 < chain.size(); ++i) QCOMPARE(chain[i]->nextInFocusChain(), chain[i + 1]);

        // Texts are set once; retranslateUi under a translator changes none.
        vnt_test::EverythingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        ui.header_label_3->setText(QStringLiteral("changed"));
        ui.retranslateUi(&host);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(ui.header_label_3->text(), QStringLiteral("changed"));
        QCOMPARE(host.windowTitle(), QStringLiteral("Activate AWS Cloud User"));
        QCOMPARE(ui.region_label->text(), QStringLiteral("Region:"));
    }

    // ---- credential sources and regions

    void credential_arrangements() {
        // Two profiles: listed in file order, the first current, no placeholder.
        set_profiles("[zeta]\naws_access_key_id=AKZ\naws_secret_access_key=zz\n[alpha]\naws_access_key_id=AKA\n"
                     "aws_secret_access_key=aa\n");
        std::unique_ptr<AddCloudUserDialog> d(open_dialog());
        QCOMPARE(d->ui->aws_local_profile_combobox->count(), 2);
        QCOMPARE(d->ui->aws_local_profile_combobox->itemText(0), QStringLiteral("zeta"));
        QCOMPARE(d->ui->aws_local_profile_combobox->itemData(1).toString(), QStringLiteral("alpha"));
        QCOMPARE(d->ui->aws_local_profile_combobox->currentText(), QStringLiteral("zeta"));
        QVERIFY(d->ui->aws_local_profile_combobox->isVisible() && d->ui->i_will_enter_my_credentials_checkbox->isVisible());
        QVERIFY(!d->ui->aws_access_key_edit->isVisible() && !d->ui->aws_secret_key_label->isVisible());
        // The optional controls start hidden; OK enabled, both job fields empty.
        for (QWidget* w : {static_cast<QWidget*>(d->ui->username_edit), static_cast<QWidget*>(d->ui->email_label),
                           static_cast<QWidget*>(d->ui->is_vnt_admin_check), static_cast<QWidget*>(d->ui->enable_mfa_check),
                           static_cast<QWidget*>(d->ui->mfa_label), static_cast<QWidget*>(d->ui->mfe_edit),
                           static_cast<QWidget*>(d->ui->process_status_label)})
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        QVERIFY(ok_button(d.get())->isEnabled());
        QVERIFY(!d->save_user_info_thread && !d->create_user_thread);
        QCOMPARE(d->windowIcon().cacheKey(), icons_glbl().cloud_icon.cacheKey());

        // Manual box ticked: keys shown, profile disabled but visible; cleared: back, typed texts kept.
        QTest::mouseClick(d->ui->i_will_enter_my_credentials_checkbox, Qt::LeftButton);
        QVERIFY(d->ui->aws_access_key_edit->isVisible() && d->ui->aws_secret_key_label->isVisible());
        QVERIFY(d->ui->aws_local_profile_combobox->isVisible() && !d->ui->aws_local_profile_combobox->isEnabled());
        QVERIFY(!d->ui->aws_local_profile_label->isEnabled());
        QTest::keyClicks(d->ui->aws_access_key_edit, QStringLiteral(" AKTYPED "));
        auto typed = std::dynamic_pointer_cast<const AWSCloudAuth>(d->_get_selected_cloud_auth());
        QVERIFY(typed);
        QCOMPARE(typed->aws_access_key_id, QStringLiteral(" AKTYPED "));
        QVERIFY(typed->aws_profile.isEmpty());
        QTest::mouseClick(d->ui->i_will_enter_my_credentials_checkbox, Qt::LeftButton);
        QVERIFY(!d->ui->aws_access_key_edit->isVisible() && d->ui->aws_local_profile_combobox->isEnabled());
        QCOMPARE(d->ui->aws_access_key_edit->text(), QStringLiteral(" AKTYPED "));
        auto profile = std::dynamic_pointer_cast<const AWSCloudAuth>(d->_get_selected_cloud_auth());
        QVERIFY(profile);
        QCOMPARE(profile->aws_profile, QStringLiteral("zeta"));

        // Keys handed to the constructor while profiles exist sit hidden and unused.
        std::unique_ptr<AddCloudUserDialog> pre(new AddCloudUserDialog(nullptr, {}, QStringLiteral("AKPRE"), kSecret));
        QCOMPARE(pre->ui->aws_access_key_edit->text(), QStringLiteral("AKPRE"));
        QCOMPARE(pre->ui->aws_secret_key_edit->echoMode(), QLineEdit::Password);
        QVERIFY(!pre->ui->i_will_enter_my_credentials_checkbox->isChecked());
        QCOMPARE(std::dynamic_pointer_cast<const AWSCloudAuth>(pre->_get_selected_cloud_auth())->aws_profile,
                 QStringLiteral("zeta"));

        // No AWS files: typed keys only, for the dialog's life.
        set_profiles({});
        std::unique_ptr<AddCloudUserDialog> none(open_dialog());
        QCOMPARE(none->ui->aws_local_profile_combobox->count(), 0);
        QVERIFY(!none->ui->aws_local_profile_label->isVisible() && !none->ui->aws_local_profile_combobox->isVisible());
        QVERIFY(!none->ui->i_will_enter_my_credentials_checkbox->isVisible());
        QVERIFY(none->ui->aws_access_key_edit->isVisible() && none->ui->aws_secret_key_edit->isVisible());
        // Empty texts given to the constructor leave the fields empty.
        std::unique_ptr<AddCloudUserDialog> empty(new AddCloudUserDialog(nullptr, {}, QString(), QString()));
        QVERIFY(empty->ui->aws_access_key_edit->text().isEmpty() && empty->ui->aws_secret_key_edit->text().isEmpty());
    }

    void regions_listed_and_preselected() {
        const CloudRegionList regions = CloudRegions::get_aws_regions();
        QVERIFY(regions.size() >= 2);
        std::unique_ptr<AddCloudUserDialog> d(new AddCloudUserDialog(nullptr, regions[1]));
        QComboBox* combo = d->ui->cloud_region_combo;
        QCOMPARE(combo->count(), int(regions.size()) + 1);
        QCOMPARE(combo->itemText(0), QStringLiteral("Please select"));
        QVERIFY(!combo->itemData(0).isValid());
        for (size_t i = 0; i < regions.size(); ++i) {
            QCOMPARE(combo->itemText(int(i) + 1), regions[i]->long_name + QStringLiteral("  [") + regions[i]->name + QStringLiteral("] "));
            QCOMPARE(combo->itemData(int(i) + 1).toString(), regions[i]->hash_key());
        }
        QCOMPARE(combo->currentIndex(), 2);
        QCOMPARE(d->_selected_cloud_region_def()->hash_key(), regions[1]->hash_key());
        // Choosing another keeps the dialog's region field as given.
        combo->setCurrentIndex(1);
        QCOMPARE(d->region, regions[1]);
        combo->setCurrentIndex(0);
        QVERIFY(!d->_selected_cloud_region_def());

        // A region of another kind is not listed: the placeholder stays.
        std::unique_ptr<AddCloudUserDialog> other(new AddCloudUserDialog(nullptr, CloudRegions::get_local_region()));
        QCOMPARE(other->ui->cloud_region_combo->currentIndex(), 0);
    }

    // ---- validation

    void validation_data() {
        QTest::addColumn<bool>("profiles");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("region");
        QTest::addColumn<QStringList>("marked");
        const QStringList none;
        QTest::newRow("manual and new user, all empty: four marks")
            << true << true << true << QString() << QString() << true
            << QStringList{"aws_access_key_edit", "aws_secret_key_edit", "username_edit", "email_edit"};
        QTest::newRow("profiles, box unticked: keys not tested") << true << false << false << QString() << QString() << true << none;
        QTest::newRow("no profiles: keys tested") << false << false << false << QString() << QString() << true
                                                  << QStringList{"aws_access_key_edit", "aws_secret_key_edit"};
        QTest::newRow("blanks pass") << false << false << true << QStringLiteral(" ") << QStringLiteral("  ") << true << none;
        QTest::newRow("no region") << true << false << false << QString() << QString() << false
                                   << QStringList{"cloud_region_combo"};
    }

    void validation() {
        QFETCH(bool, profiles);
        QFETCH(bool, manual);
        QFETCH(bool, create);
        QFETCH(QString, key);
        QFETCH(QString, user);
        QFETCH(bool, region);
        QFETCH(QStringList, marked);
        set_profiles(profiles ? QByteArray("[p]\naws_access_key_id=AK\naws_secret_access_key=s\n") : QByteArray());
        std::unique_ptr<AddCloudUserDialog> d(open_dialog(region ? QStringLiteral("sim-north-1") : QString()));
        d->ui->i_will_enter_my_credentials_checkbox->setChecked(manual);
        d->ui->create_new_user_checkbox->setChecked(create);
        d->ui->aws_access_key_edit->setText(key);
        d->ui->aws_secret_key_edit->setText(key);
        d->ui->username_edit->setText(user);
        d->ui->email_edit->setText(user);
        if (marked.isEmpty()) {
            QVERIFY(d->_validate());
        } else {
            // OK validates: it marks, starts nothing and leaves OK enabled.
            ok_button(d.get())->click();
            QVERIFY(!d->save_user_info_thread && !d->create_user_thread);
            QVERIFY(ok_button(d.get())->isEnabled() && !d->ui->process_status_label->isVisible());
        }
        QStringList got;
        for (QWidget* w : d->findChildren<QWidget*>())
            if (w->styleSheet().contains(QStringLiteral("border: 1px solid red"))) got << w->objectName();
        got.sort();
        marked.sort();
        QCOMPARE(got, marked);
        if (!marked.isEmpty()) {
            // The marks go after three seconds; the texts stay.
            QTRY_VERIFY_WITH_TIMEOUT(!d->ui->cloud_region_combo->styleSheet().contains(QStringLiteral("red")) &&
                                         !d->ui->aws_access_key_edit->styleSheet().contains(QStringLiteral("red")),
                                     6000);
            QCOMPARE(d->ui->username_edit->text(), user);
        }
    }

    // ---- the no-account question

    void no_cloud_account_question_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
    }

    void no_cloud_account_question() {
        QFETCH(int, answer);
        QFETCH(bool, opens);
        std::unique_ptr<AddCloudUserDialog> d(open_dialog());
        answer_box(QMessageBox::StandardButton(answer));
        d->ui->no_cloud_account_button->click();
        QCOMPARE(box_texts.size(), 1);
        QVERIFY(box_texts[0].startsWith(QStringLiteral("Cloud account needed|If you do not have an Amazon Web Services")));
        QCOMPARE(opened_urls, opens ? QStringList{VNTDocsPageUrl::CLOUD_ACTIVATION} : QStringList());
        QVERIFY(d->isVisible());
    }

    // ---- submit roads

    void save_from_profile_stores_profile_and_no_keys() {
        set_profiles("[work]\naws_access_key_id=AKPROFILE\naws_secret_access_key=" + kSecret.toUtf8() + "\n");
        std::unique_ptr<AddCloudUserDialog> d(open_dialog(QStringLiteral("sim-south-1")));
        const int before = stored_accounts().size();
        QSignalSpy finished(d.get(), &QDialog::finished);
        ok_button(d.get())->click();
        QVERIFY(d->save_user_info_thread);
        QCOMPARE(d->ui->process_status_label->text(), QStringLiteral("Saving your settings.."));
        QVERIFY(!ok_button(d.get())->isEnabled());
        QVERIFY(d->ui->button_box->button(QDialogButtonBox::Cancel)->isEnabled());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QVERIFY(!d->save_user_info_thread);
        QVERIFY(ok_button(d.get())->isEnabled() && !d->ui->process_status_label->isVisible());
        QCOMPARE(stored_accounts().size(), before + 1);
        const QJsonObject stored = default_account();
        QCOMPARE(stored.value(QStringLiteral("aws_profile")).toString(), QStringLiteral("work"));
        QVERIFY(stored.value(QStringLiteral("access_key")).toString().isEmpty());
        QVERIFY(!stored.contains(QStringLiteral("secret_key")));
        QCOMPARE(stored.value(QStringLiteral("region")).toString(), QStringLiteral("sim-south-1"));
        QCOMPARE(stored.value(QStringLiteral("account_id")).toString(), QStringLiteral("123456789012"));
        QCOMPARE(stored.value(QStringLiteral("user_name")).toString(), QStringLiteral("sim-admin"));
        QCOMPARE(stored.value(QStringLiteral("instance_profile_name")).toString(), QStringLiteral("vantora-sim-worker"));
        QVERIFY(!stored.contains(QStringLiteral("mfa_device")));
        QVERIFY(!d->region);
    }

    void typed_keys_store_both_and_keep_the_secret_out_of_files_logs_and_boxes() {
        std::unique_ptr<AddCloudUserDialog> d(open_dialog());
        type_keys(d.get(), QStringLiteral("AKTYPED123"), kSecret);
        QSignalSpy finished(d.get(), &QDialog::finished);
        ok_button(d.get())->click();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        const QJsonObject stored = default_account();
        QCOMPARE(stored.value(QStringLiteral("access_key")).toString(), QStringLiteral("AKTYPED123"));
        QVERIFY(stored.value(QStringLiteral("aws_profile")).toString().isEmpty());
        const QString ref = stored.value(QStringLiteral("secret_key")).toString();
        QVERIFY(SecretStore::is_ref(ref));
        QCOMPARE(secret_store_glbl().get(ref), std::optional<QString>(kSecret));
        QVERIFY(CloudConfManager::get_default_cloud_conf()->is_ready());

        // The secret is in no file of the home, no log line and no box.
        QVERIFY(box_texts.isEmpty());
        QVERIFY(!log.since_mark().contains(kSecret));
        QVERIFY(log.since_mark().contains(QStringLiteral("User saved to config : ")));
        QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(kSecret.toUtf8()), qPrintable(f.fileName()));
        }
    }

    void failed_save_asks_and_offers_the_guide_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("opens");
        QTest::newRow("access denied, yes") << QStringLiteral("ACCESS_DENIED") << int(QMessageBox::Yes)
                                            << QStringLiteral("AWS Unauthorised Operation") << true;
        QTest::newRow("access denied, no") << QStringLiteral("ACCESS_DENIED") << int(QMessageBox::No)
                                           << QStringLiteral("AWS Unauthorised Operation") << false;
        QTest::newRow("another error") << QStringLiteral("INTERNAL") << int(QMessageBox::Yes) << QStringLiteral("AWS Error") << true;
    }

    void failed_save_asks_and_offers_the_guide() {
        QFETCH(QString, code);
        QFETCH(int, answer);
        QFETCH(QString, title);
        QFETCH(bool, opens);
        use_simulation(QStringLiteral("who-fails-") + code, [&](QJsonObject& a) {
            fail_op(a, QStringLiteral("who_am_i"), QStringLiteral("The key may not read users"), code);
        });
        std::unique_ptr<AddCloudUserDialog> d(open_dialog());
        type_keys(d.get(), QStringLiteral("AKDENIED"), kSecret);
        const int before = stored_accounts().size();
        answer_box(QMessageBox::StandardButton(answer));
        ok_button(d.get())->click();
        QTRY_COMPARE(box_texts.size(), 1);
        QVERIFY2(box_texts[0].startsWith(title + QLatin1Char('|')), qPrintable(box_texts[0]));
        QVERIFY(box_texts[0].endsWith(QStringLiteral("|The key may not read users")));
        QVERIFY(!box_texts[0].contains(kSecret));
        QTRY_VERIFY(!d->save_user_info_thread);
        QCOMPARE(opened_urls, opens ? QStringList{VNTDocsPageUrl::CLOUD_ACTIVATION} : QStringList());
        QVERIFY(d->isVisible() && ok_button(d.get())->isEnabled());
        QCOMPARE(stored_accounts().size(), before);
        // The next OK starts a new job.
        answer_box(QMessageBox::No);
        ok_button(d.get())->click();
        QVERIFY(d->save_user_info_thread);
        QTRY_COMPARE(box_texts.size(), 2);
        QTRY_VERIFY(!d->save_user_info_thread);
    }

    void create_user_success_needs_no_save_job() {
        std::unique_ptr<AddCloudUserDialog> d(open_dialog());
        type_keys(d.get(), QStringLiteral("AKADMIN"), kSecret);
        d->ui->create_new_user_checkbox->setChecked(true);
        QVERIFY(d->ui->username_edit->isVisible() && d->ui->is_vnt_admin_check->isVisible());
        QVERIFY(!d->ui->enable_mfa_check->isVisible());
        QTest::keyClicks(d->ui->username_edit, QStringLiteral("new-analyst"));
        QTest::keyClicks(d->ui->email_edit, QStringLiteral("a@example.com"));
        QSignalSpy finished(d.get(), &QDialog::finished);
        ok_button(d.get())->click();
        QVERIFY(d->create_user_thread && !d->save_user_info_thread);
        QCOMPARE(d->ui->process_status_label->text(), QStringLiteral("Creating new user and saving your settings.."));
        QVERIFY(!ok_button(d.get())->isEnabled());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QVERIFY(!d->save_user_info_thread);
        const QJsonObject stored = default_account();
        QCOMPARE(stored.value(QStringLiteral("user_name")).toString(), QStringLiteral("new-analyst"));
        QCOMPARE(stored.value(QStringLiteral("instance_profile_name")).toString(), QStringLiteral("vantora-sim-worker"));
        QVERIFY(stored.value(QStringLiteral("access_key")).toString().startsWith(QStringLiteral("AKIA")));
        QVERIFY(stored.value(QStringLiteral("access_key")).toString() != QStringLiteral("AKADMIN"));
        const std::optional<QString> secret = secret_store_glbl().get(stored.value(QStringLiteral("secret_key")).toString());
        QVERIFY(secret && secret->size() == 40 && *secret != kSecret);
        const QString logged = log.since_mark();
        QVERIFY(logged.contains(QStringLiteral("User Created- new-analyst")));
        QVERIFY(!logged.contains(*secret) && !logged.contains(kSecret));
    }

    void create_user_failures_store_nothing_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("code");
        QTest::newRow("user refused") << QStringLiteral("create_vnt_user") << QStringLiteral("ACCESS_DENIED");
        QTest::newRow("keys fail after the user was made") << QStringLiteral("create_user_auth") << QStringLiteral("INTERNAL");
    }

    void create_user_failures_store_nothing() {
        QFETCH(QString, op);
        QFETCH(QString, code);
        use_simulation(QStringLiteral("create-fails-") + op, [&](QJsonObject& a) {
            fail_op(a, op, QStringLiteral("Refused by the account"), code);
        });
        std::unique_ptr<AddCloudUserDialog> d(open_dialog());
        type_keys(d.get(), QStringLiteral("AKADMIN"), kSecret);
        d->ui->create_new_user_checkbox->setChecked(true);
        d->ui->username_edit->setText(QStringLiteral("user-") + op);
        d->ui->email_edit->setText(QStringLiteral("u@example.com"));
        const int before = stored_accounts().size();
        answer_box(QMessageBox::Ok);
        ok_button(d.get())->click();
        QTRY_COMPARE(box_texts.size(), 1);
        QVERIFY2(box_texts[0].contains(QStringLiteral("We couldn't create a user for you. \n Please check details")),
                 qPrintable(box_texts[0]));
        QVERIFY(box_texts[0].endsWith(QStringLiteral("|Refused by the account")));
        QCOMPARE(stored_accounts().size(), before);
        QVERIFY(opened_urls.isEmpty());
        QVERIFY(d->isVisible() && ok_button(d.get())->isEnabled() && !d->ui->process_status_label->isVisible());
        QVERIFY(!log.since_mark().contains(QStringLiteral("User Created- ")));
    }

    void no_credentials_start_no_job() {
        // The profile listed when the dialog opened is gone from the AWS files by the time OK is pressed.
        set_profiles("[gone]\naws_access_key_id=AK\naws_secret_access_key=s\n");
        std::unique_ptr<AddCloudUserDialog> d(open_dialog());
        QCOMPARE(d->ui->aws_local_profile_combobox->currentText(), QStringLiteral("gone"));
        set_profiles({});
        answer_box(QMessageBox::Ok);
        ok_button(d.get())->click();
        QTRY_COMPARE(box_texts.size(), 1);
        QVERIFY(box_texts[0].contains(QStringLiteral("Could not read cloud auth info")));
        QVERIFY(!d->save_user_info_thread && ok_button(d.get())->isEnabled());
        QVERIFY(!d->ui->process_status_label->isVisible());
    }

    void cancel_during_a_slow_job_then_destroyed() {
        use_simulation(QStringLiteral("slow"), [](QJsonObject& a) { a.insert(QStringLiteral("delay_ms"), 800); });
        auto* d = open_dialog();
        type_keys(d, QStringLiteral("AKSLOW"), kSecret);
        const int before = stored_accounts().size();
        QSignalSpy finished(d, &QDialog::finished);
        ok_button(d)->click();
        QPointer<SaveUserInfoThread> job = d->save_user_info_thread;
        QVERIFY(job && job->isRunning());
        d->ui->button_box->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->isVisible());
        delete d;
        // The job ends, stores the account, and nothing is said to the gone dialog.
        QTRY_VERIFY_WITH_TIMEOUT(stored_accounts().size() == before + 1, 10000);
        QTRY_VERIFY(!job);
        QTest::qWait(100);
        QVERIFY(box_texts.isEmpty());
        QVERIFY(!vnt_test::visible_top<QMessageBox>());
        QCOMPARE(default_account().value(QStringLiteral("access_key")).toString(), QStringLiteral("AKSLOW"));
    }
};

VNT_TEST_MAIN(TestAccountWizard)
#include "test_account_wizard.moc"
