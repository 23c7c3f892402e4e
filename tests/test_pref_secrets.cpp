// Secrets typed into the settings pages reach only the secret store: never core.conf, app.conf, the log
// (debug on) or any other file of the home. Registered twice: inside a throw-away keyring session, and with
// no D-Bus session, where the store falls back to memory and warns once.
#include "test_common.h"
#include "answer_next.h"
#include "console_fixture.h"

#include "base/app_options.h"
#include "settings/pref_pages.h"
#include "ui_ui_aws_account_page_form.h"
#include "ui_ui_cluster_login_form.h"
#include "ui_ui_cluster_page_form.h"
#include "ui_ui_network_page_form.h"
#include "ui_ui_tracking_page_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/secret_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

using vantoracore::core_conf_glbl;

namespace {

// The searches below look for these strings byte for byte. They hold nothing but letters, digits
// and hyphens, which JSON and percent-encoding leave unchanged, so an escaped copy would still be
// found.
const QString kProxySecret = QStringLiteral("Proxy-Pw-7431xq");
const QString kDbSecret = QStringLiteral("Db-Pw-9917zk");
const QString kAwsSecret = QStringLiteral("Aws-Secret-5521mm");
const QString kMemoryWarning = QStringLiteral("Secrets are kept in memory only");

// Any value other than "keyring", or none at all, counts as the memory run, where one warning is
// expected.
bool keyring_run() { return qEnvironmentVariable("VNT_SECRETS_EXPECT") == QLatin1String("keyring"); }

// Every file under the home whose bytes hold `needle`.
QStringList files_holding(const QString& needle) {
    QStringList out;
    // Without the Hidden flag QDirIterator skips dot files, and configuration folders often begin
    // with a dot.
    QDirIterator it(QString::fromStdString(vnt_test::temp_home()), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle.toUtf8())) out << f.fileName();
    }
    return out;
}

// An unreadable file gives empty bytes, so a later contains check on it fails instead of passing
// by accident.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestPrefSecrets : public QObject {
    Q_OBJECT

    vnt_test::LogCapture log;

private Q_SLOTS:
    void initTestCase() {
        // The log lies under the home, so files_holding searches it along with the configuration
        // files.
        log.start(QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/secrets.log"), true);
    }

    void typed_secrets_reach_only_the_store() {
        ConsoleFixture console;
        QVERIFY(console.start());

        {
            // The page has a block of its own and is destroyed at its end, so whatever it writes
            // up to then is on disk before the search.
            SettingsNetworkWidget page(nullptr);
            page.ui->proxy_host_edit->setText(QStringLiteral("proxy.example"));
            page.ui->proxy_port_edit->setText(QStringLiteral("3128"));
            page.ui->proxy_user_edit->setText(QStringLiteral("pu"));
            page.ui->proxy_password_edit->setText(kProxySecret);
            page.ui->proxy_password_repeat_edit->setText(kProxySecret);
            page.save();
        }
        {
            SettingsMlflowWidget page(nullptr);
            // Key events act like a user's typing: QLineEdit emits textEdited for them but not for
            // setText.
            QTest::keyClicks(page.ui->db_connection_str_line_edit,
                             QStringLiteral("postgresql://ml:") + kDbSecret + QStringLiteral("@db:5432/ml"));
            page.save();
        }
        {
            SettingsK8sWidget page(nullptr);
            page.default_to_vnt_cloud = false;
            page.show();
            // The answer has to be arranged before the click that opens the dialog; the list size
            // is checked right after that click.
            vnt_test::answer_next<SettingsK8sLoginDialog>([&](SettingsK8sLoginDialog* d) {
                d->ui->host_url_line_edit->setText(console.url());
                d->ui->email_line_edit->setText(QStringLiteral("ada@x.org"));
                d->ui->password_line_edit->setText(kPassword);
                // The stored password is compared with kPassword further down, so saving it must
                // be switched on.
                d->ui->save_password_checkbox->setChecked(true);
                QTest::mouseClick(d->ui->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
            });
            QTest::mouseClick(page.ui->k8s_add_new_button, Qt::LeftButton);
            QCOMPARE(page.ks8_config_list.size(), 1);
            page.save();
        }
        {
            // The account dialog's save stores through the same core call.
            SettingsAWSUserWidget::set_add_user_dialog_runner([](QWidget*, vantoracore::CloudRegionPtr, std::optional<QString>,
                                                                 std::optional<QString>) {
                core_conf_glbl().add_cloud_config_as_default(QJsonObject{{"cloud", "aws"}, {"user_name", "keeper"},
                                                                         {"region", "eu-west-1"}, {"access_key", "AKIAKEEPER01"},
                                                                         {"secret_key", kAwsSecret}});
                return SettingsAWSUserWidget::AddUserOutcome{true, nullptr};
            });
            SettingsAWSUserWidget page(nullptr, [] {});
            page.show();
            page.ui->config_combobox->setCurrentIndex(page.ui->config_combobox->count() - 1);
            // The runner is set through the class, not the page, so it would outlive this block if
            // it were not cleared.
            SettingsAWSUserWidget::set_add_user_dialog_runner({});
            page.save();
        }

        const auto stored = core_conf_glbl().k8s_config_list();
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored[0].password, std::optional<QString>(kPassword));
        // The token comes from the login, not from typing. It must not be empty: an empty needle
        // is found in any byte array, and files_holding would then list every file it can read.
        const QString token = stored[0].refresh_token;
        QVERIFY(!token.isEmpty());
        QCOMPARE(core_conf_glbl().network__proxy_pwd(), std::optional<QString>(kProxySecret));

        for (const QString& secret : {kProxySecret, kDbSecret, kAwsSecret, kPassword, token})
            QVERIFY2(files_holding(secret).isEmpty(), qPrintable(files_holding(secret).join(QLatin1Char(','))));
        const QByteArray conf = file_bytes(core_conf_glbl().conf_file_path());
        // The configuration holds a reference where the secret would be. Finding the proxy host as
        // well proves that the page really was saved, so the missing secrets mean something.
        QVERIFY(conf.contains(vantoracore::SecretStore::REF_PREFIX.toUtf8()));
        QVERIFY(conf.contains("proxy.example"));

        const QString logged = log.since_mark();
        // Several secrets are stored above, yet the fallback to memory may warn just once.
        QCOMPARE(logged.count(kMemoryWarning), keyring_run() ? 0 : 1);

        // Reopened pages read the proxy password back and mask the connection text's.
        SettingsNetworkWidget network(nullptr);
        QCOMPARE(network.ui->proxy_password_edit->text(), kProxySecret);
        QCOMPARE(network.ui->proxy_password_repeat_edit->text(), kProxySecret);
        SettingsMlflowWidget tracking(nullptr);
        // Eight stars stand for a password of twelve characters, so the mask does not give away
        // its length.
        QCOMPARE(tracking.ui->db_connection_str_line_edit->text(), QStringLiteral("postgresql://ml:********@db:5432/ml"));
        // The field still shows the stars at this point. Saving it must keep the stored password
        // and not replace it with the mask.
        tracking.save();
        QCOMPARE(core_conf_glbl().mlflow__db_conn_str(),
                 std::optional<QString>(QStringLiteral("postgresql://ml:") + kDbSecret + QStringLiteral("@db:5432/ml")));
    }
};

VNT_TEST_MAIN(TestPrefSecrets)
#include "test_pref_secrets.moc"
