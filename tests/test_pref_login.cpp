// The cluster login dialog driven through its widgets against a real console stub and the real login job:
// the modes, the input checks and their order, login, password change, the forgotten-password reset, a
// cancelled request, and the fleet's login request opening the dialog.
#include "test_common.h"
#include "answer_next.h"
#include "console_fixture.h"
#include "sheet_fixture.h"

#include "fleet/worker_fleet.h"
#include "settings/pref_pages.h"
#include "ui_ui_cluster_login_form.h"

#include "vantoracore/conf.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using vantoracore::K8sConfig;
using vnt_test::ModalWatcher;

namespace {

const QString kEmail = QStringLiteral("ada@x.org");

struct Form {
    QString host, email, password, again, current, code;
};

void fill(SettingsK8sLoginDialog& d, const Form& f) {
    d.ui->host_url_line_edit->setText(f.host);
    d.ui->email_line_edit->setText(f.email);
    d.ui->password_line_edit->setText(f.password);
    d.ui->password_again_line_edit->setText(f.again);
    d.ui->password_current_line_edit->setText(f.current);
    d.ui->password_reset_line_edit->setText(f.code);
}

void press_ok(SettingsK8sLoginDialog& d) { QTest::mouseClick(d.ui->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton); }

QStringList texts(const QList<vnt_test::BoxSeen>& boxes) {
    QStringList out;
    for (const auto& b : boxes) out << b.title + QStringLiteral(" | ") + b.text;
    return out;
}

}  // namespace

class TestPrefLogin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void modes_data() {
        QTest::addColumn<QString>("default_host");
        QTest::addColumn<bool>("with_config");
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("saas");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("password_label");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("current_row");
        QTest::addColumn<bool>("again_row");
        QTest::addColumn<bool>("forgot");
        QTest::newRow("parent only") << "" << false << false << false << "Login to Enterprise Cloud Service" << "Secure Login"
                                     << "Password:" << "" << "" << "" << false << false << true;
        QTest::newRow("default address") << "https://hosted.example" << false << false << false << "Login to Vantora AI Cloud Service"
                                         << "Secure Login" << "Password:" << "" << "https://hosted.example" << "" << false << false << true;
        QTest::newRow("config and default") << "https://hosted.example" << true << false << false << "Login to Vantora AI Cloud Service"
                                            << "Secure Login" << "Password:" << "" << "https://hosted.example" << kEmail << false << false
                                            << true;
        QTest::newRow("hosted") << "https://hosted.example" << false << false << true << "Login to Vantora AI Cloud Service"
                                << "Secure Login" << "Password:" << "You will receive your password in email"
                                << "https://hosted.example" << "" << false << false << true;
        QTest::newRow("change, hosted") << "" << true << true << true << "Change Vantora AI Service password" << "Change Password"
                                        << "New password:" << "" << "https://own.example" << kEmail << true << true << false;
    }
    void modes() {
        QFETCH(QString, default_host);
        QFETCH(bool, with_config);
        QFETCH(bool, change);
        QFETCH(bool, saas);
        SettingsK8sLoginDialog::Options o{.default_host_url = default_host, .change_password = change, .is_saas = saas};
        if (with_config) o.initial_k8s_config = K8sConfig(QStringLiteral("https://own.example"), kEmail);
        SettingsK8sLoginDialog d(nullptr, o);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QTEST(d.ui->header_label->text(), "header");
        QTEST(d.windowTitle(), "title");
        QTEST(d.ui->password_label->text(), "password_label");
        QTEST(d.ui->password_line_edit->placeholderText(), "placeholder");
        QTEST(d.ui->host_url_line_edit->text(), "host");
        QTEST(d.ui->email_line_edit->text(), "email");
        QTEST(d.ui->password_current_line_edit->isVisible(), "current_row");
        QTEST(d.ui->password_current_label->isVisible(), "current_row");
        QTEST(d.ui->password_again_line_edit->isVisible(), "again_row");
        QTEST(d.ui->forgot_password_button->isVisible(), "forgot");
        QVERIFY(!d.ui->password_reset_line_edit->isVisible());
        QVERIFY(d.ui->host_url_line_edit->isVisible() && d.ui->email_line_edit->isVisible() && d.ui->save_password_checkbox->isVisible());
        if (change) QCOMPARE(QApplication::focusWidget(), d.ui->password_current_line_edit);
        else if (!default_host.isEmpty()) QCOMPARE(QApplication::focusWidget(), d.ui->email_line_edit);
    }

    void email_rule_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::newRow("five characters") << "a@b.c" << true;
        QTest::newRow("four characters") << "a@.c" << false;
        QTest::newRow("no dot") << "ada@example" << false;
        QTest::newRow("no at") << "ada.example.org" << false;
        QTest::newRow("signs first") << "@.abc" << true;
        QTest::newRow("blanks count") << " @.b " << true;
        QTest::newRow("non-ASCII, five code points") << "é@é.é" << true;
    }
    void email_rule() {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        SettingsK8sLoginDialog d(nullptr);
        d.show();
        fill(d, {.host = QStringLiteral("https://x.example"), .email = email});
        ModalWatcher watcher;  // the question, if asked, is answered No
        QTest::mouseClick(d.ui->forgot_password_button, Qt::LeftButton);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text == QStringLiteral("Please enter a valid email address"), !valid);
        if (valid) QCOMPARE(watcher.boxes[0].title, QStringLiteral("Forgot password"));
        QVERIFY(!d.password_reset_code_sent);
        QVERIFY(d.ui->forgot_password_button->isVisible());
    }

    void password_rules_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("eight, all classes") << "abcdEF12" << "";
        QTest::newRow("seven") << "abcdE12" << "Password must be at least 8 characters long";
        QTest::newRow("no lower case") << "ABCDEFGH" << "Password must have at least one lowercase character";
        QTest::newRow("accented lower case only") << "ÉÀÜABC12é" << "Password must have at least one lowercase character";
        QTest::newRow("no upper case") << "abcdefg1" << "Password must have at least one uppercase character";
        QTest::newRow("no digit") << "abcdEFGH" << "Password must have at least one number character";
        QTest::newRow("non-ASCII counts by character") << "ab€€€€A1" << "";
    }
    void password_rules() {
        QFETCH(QString, password);
        QFETCH(QString, message);
        QCOMPARE(SettingsK8sLoginDialog::_complex_password(password).value_or(QString()), message);
    }

    // Faults are reported in order: address, e-mail, rule, repetition, then current password or code.
    void check_order_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QStringList>("boxes");
        const QString good = QStringLiteral("abcdEF12");
        QTest::newRow("no address") << false << "" << "" << "weak" << "" << QStringList{"Login Error | Please enter service address"};
        QTest::newRow("bad e-mail") << false << "h" << "" << "weak" << ""
                                    << QStringList{"Error | Please enter a valid email address", "Login Error | Please enter email"};
        QTest::newRow("weak and different") << false << "h" << kEmail << "weak" << "other"
                                            << QStringList{"Password Error | Password must be at least 8 characters long"};
        QTest::newRow("case differs") << false << "h" << kEmail << good << "ABCDef12"
                                      << QStringList{"Password Error | Your new passwords are not the same"};
        QTest::newRow("no current password") << false << "h" << kEmail << good << good
                                             << QStringList{"Login Error | Please enter your current password"};
        QTest::newRow("no reset code") << true << "h" << kEmail << good << good
                                       << QStringList{"Login  Error | Please enter reset email code"};
    }
    void check_order() {
        QFETCH(bool, reset);
        QFETCH(QString, host);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, again);
        QFETCH(QStringList, boxes);
        SettingsK8sLoginDialog d(nullptr, {.change_password = !reset});
        d.password_reset_code_sent = reset;
        d.show();
        fill(d, {.host = host, .email = email, .password = password, .again = again});
        ModalWatcher watcher;
        press_ok(d);
        QTRY_COMPARE(watcher.boxes.size(), boxes.size());
        QTest::qWait(50);
        QCOMPARE(texts(watcher.boxes), boxes);
        QVERIFY(!d.k8s_login_thread);
        QVERIFY(d.isVisible());
    }

    void login_with_missing_fields_gives_two_boxes() {
        SettingsK8sLoginDialog d(nullptr);
        d.show();
        ModalWatcher watcher;
        press_ok(d);
        QTRY_COMPARE(watcher.boxes.size(), 2);
        QCOMPARE(texts(watcher.boxes), (QStringList{"Error | Please enter a valid email address",
                                                   "Login error | Please enter all of the information to login"}));
        QVERIFY(!d.k8s_login_thread);
    }

    void login_keeps_the_password_only_when_asked_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("save password") << true;
        QTest::newRow("do not save") << false;
    }
    void login_keeps_the_password_only_when_asked() {
        QFETCH(bool, save);
        ConsoleFixture console;
        QVERIFY(console.start());
        SettingsK8sLoginDialog d(nullptr);
        fill(d, {.host = console.host(), .email = kEmail, .password = kPassword});
        d.ui->save_password_checkbox->setChecked(save);
        ModalWatcher watcher;
        vnt_test::answer_next<SettingsK8sLoginDialog>([](SettingsK8sLoginDialog* shown) {
            press_ok(*shown);
            press_ok(*shown);  // a second press while the request runs does nothing
        });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        QCOMPARE(console.requests(QStringLiteral("POST /api/v1/auth/login")), 1);
        QVERIFY(d.k8s_config);
        QCOMPARE(d.k8s_config->host_url, console.url());
        QCOMPARE(d.k8s_config->cluster_name, QStringLiteral("local"));
        QCOMPARE(d.k8s_config->password, save ? std::optional<QString>(kPassword) : std::nullopt);
        QVERIFY(!d.k8s_login_thread);
    }

    void wrong_password_shows_the_jobs_message() {
        ConsoleFixture console;
        QVERIFY(console.start());
        SettingsK8sLoginDialog d(nullptr);
        d.show();
        fill(d, {.host = console.url(), .email = kEmail, .password = QStringLiteral("Wrong-pass1")});
        ModalWatcher watcher;
        press_ok(d);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes[0].text, K8sLoginThread::LOGIN_FAILED);
        QTRY_VERIFY(!d.k8s_login_thread);
        QVERIFY(d.isVisible() && !d.k8s_config);
        // A new OK makes a new request.
        d.ui->password_line_edit->setText(kPassword);
        press_ok(d);
        QTRY_COMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(console.requests(QStringLiteral("POST /api/v1/auth/login")), 2);
    }

    void change_password_signs_in_with_the_new_one() {
        ConsoleFixture console;
        QVERIFY(console.start());
        SettingsK8sLoginDialog d(nullptr, {.initial_k8s_config = K8sConfig(console.url(), kEmail), .change_password = true});
        const QString fresh = QStringLiteral("second-Secret2");
        fill(d, {.host = console.url(), .email = kEmail, .password = fresh, .again = fresh, .current = kPassword});
        vnt_test::answer_next<SettingsK8sLoginDialog>([](SettingsK8sLoginDialog* shown) { press_ok(*shown); });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        QCOMPARE(d.k8s_config->password, std::optional<QString>(fresh));
        QVERIFY(vantoracore::K8sTokenManager(console.url(), kEmail, fresh).login_with_credentials().access_token.size() > 0);
    }

    void forgotten_password_reset_through_the_mailed_code() {
        ConsoleFixture console;
        QVERIFY(console.start());
        SettingsK8sLoginDialog d(nullptr);
        d.show();
        fill(d, {.host = console.url(), .email = kEmail});
        ModalWatcher watcher;
        watcher.answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QStringLiteral("Forgot password") ? QMessageBox::Yes : QMessageBox::Ok;
        };
        QTest::mouseClick(d.ui->forgot_password_button, Qt::LeftButton);
        QTRY_COMPARE(watcher.boxes.size(), 2);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("We will send a password reset code to your email ada@x.org\n\nWould you like to continue?"));
        QCOMPARE(watcher.boxes[1].title, QStringLiteral("Password reset"));
        QCOMPARE(watcher.boxes[1].text, QStringLiteral("Your password reset code has been sent"));
        QTRY_VERIFY(!d.k8s_login_thread);
        QVERIFY(d.isVisible() && !d.k8s_config);
        QCOMPARE(d.windowTitle(), QStringLiteral("Reset Password"));
        QCOMPARE(d.ui->header_label->text(), QStringLiteral("Reset Vantora AI Service password"));
        QVERIFY(d.ui->password_reset_line_edit->isVisible() && d.ui->password_again_line_edit->isVisible());
        QVERIFY(!d.ui->forgot_password_button->isVisible());

        const QString fresh = QStringLiteral("third-Secret3");
        fill(d, {.host = console.url(), .email = kEmail, .password = fresh, .again = fresh, .code = console.reset_code(kEmail)});
        press_ok(d);
        QTRY_COMPARE(d.result(), int(QDialog::Accepted));
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 2);
        QCOMPARE(d.k8s_config->cluster_name, QStringLiteral("local"));
        QVERIFY(vantoracore::K8sTokenManager(console.url(), kEmail, fresh).login_with_credentials().access_token.size() > 0);
    }

    void cancel_while_the_service_holds_the_request() {
        ConsoleFixture console;
        QVERIFY(console.start());
        auto* d = new SettingsK8sLoginDialog(nullptr);
        d->show();
        fill(*d, {.host = console.url(), .email = kEmail, .password = kPassword});
        ModalWatcher watcher;
        console.hold();
        press_ok(*d);
        QVERIFY(d->k8s_login_thread);
        QPointer<K8sLoginThread> job = d->k8s_login_thread.data();
        QTest::mouseClick(d->ui->button_box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->k8s_config);
        console.resume();
        QTRY_VERIFY_WITH_TIMEOUT(!job || job->isFinished(), 30000);
        QTest::qWait(200);
        VNT_VERIFY_NO_BOX(watcher.boxes);
        QVERIFY(!d->k8s_config);
        QCOMPARE(d->result(), int(QDialog::Rejected));
        delete d;
    }

    void icon_per_task_data() {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("picture");
        QTest::newRow("change") << "CHANGE_PWD" << ":/rc/img/other/change_password.png";
        QTest::newRow("send code") << "RESET_PWD_SEND_CODE" << ":/rc/img/other/forgot_password.png";
        QTest::newRow("set with code") << "RESET_PWD_CHANGE_WITH_CODE" << ":/rc/img/other/forgot_password.png";
        QTest::newRow("login") << "LOGIN" << ":/rc/img/other/login.png";
        QTest::newRow("lower case") << "change_pwd" << ":/rc/img/other/login.png";
    }
    void icon_per_task() {
        QFETCH(QString, task);
        QFETCH(QString, picture);
        QCOMPARE(SettingsK8sLoginDialog::_get_icon_url(task), picture);
        QVERIFY(!QPixmap(picture).isNull());
    }

    void the_fleets_login_request_opens_the_dialog() {
        ConsoleFixture console;
        QVERIFY(console.start());
        install_k8s_login();
        vantoracore::core_conf_glbl().set_k8s_config_list({K8sConfig(console.url(), kEmail, QStringLiteral("expired"))});
        const K8sConfig stale = vantoracore::core_conf_glbl().k8s_config_list().at(0);
        const auto region = std::make_shared<vantoracore::K8sRegion>(stale, QStringLiteral("k8s"));
        QString seen_host, seen_email;
        vnt_test::answer_next<SettingsK8sLoginDialog>([&](SettingsK8sLoginDialog* shown) {
            seen_host = shown->ui->host_url_line_edit->text();
            seen_email = shown->ui->email_line_edit->text();
            shown->ui->password_line_edit->setText(kPassword);
            press_ok(*shown);
        });
        worker_fleet_glbl().request_k8s_login(region);
        QCOMPARE(seen_host, console.url());
        QCOMPARE(seen_email, kEmail);
        QCOMPARE(console.requests(QStringLiteral("POST /api/v1/auth/login")), 1);
        // The renewed account replaced the stale one in the stored list.
        bool renewed = false;
        for (const K8sConfig& c : vantoracore::core_conf_glbl().k8s_config_list())
            renewed |= c.email == kEmail && c.cluster_name == QStringLiteral("local") && c.refresh_token != QStringLiteral("expired");
        QVERIFY(renewed);
        QCOMPARE(vantoracore::core_conf_glbl().k8s_config_list().size(), size_t(1));
        CloudAppManager::set_k8s_login({});
    }
};

VNT_TEST_MAIN(TestPrefLogin)
#include "test_pref_login.moc"
