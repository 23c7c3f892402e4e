// The settings pages driven through their widgets over the real core settings in a private home: the
// network page's fill, save and SSL suggestion, the tracking-server and general pages' round trips, and the
// worker-options overview's contact buttons.
#include "test_common.h"
#include "answer_next.h"
#include "console_fixture.h"

#include "base/app_options.h"
#include "fleet/worker_fleet.h"
#include "settings/pref_pages.h"
#include "ui_ui_aws_account_page_form.h"
#include "ui_ui_cluster_login_form.h"
#include "ui_ui_cluster_page_form.h"
#include "ui_ui_general_page_form.h"
#include "ui_ui_network_page_form.h"
#include "ui_ui_tracking_page_form.h"
#include "ui_ui_worker_home_page_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QSignalSpy>
#include <QDesktopServices>
#include <QLineEdit>
#include <QNetworkProxyFactory>
#include <QPushButton>

using vantoracore::CoreConf;
using vantoracore::core_conf_glbl;

namespace {

// Returns empty bytes when the file can't be opened, so a before/after comparison also holds if no
// settings file exists yet.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Asks Qt which proxy it would use for a remote https address; nothing is sent. The tests use it
// to see whether the stored settings have reached Qt's application-wide proxy, not just the
// settings object. An empty answer falls back to a default-constructed proxy, whose type is
// neither HttpProxy nor NoProxy.
QNetworkProxy::ProxyType proxy_type_for_remote() {
    return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("https://example.org/a")))).value(0).type();
}

using Setter = void (CoreConf::*)(const std::optional<QString>&);

// Gives the same value to the seven text keys through one list of setters: nullopt unsets them, an
// empty string is stored as such. The SSL choice is a bool and must be set separately, and Qt's
// proxy is left alone until apply_proxy_settings or a page save.
void set_all_network(const std::optional<QString>& v) {
    CoreConf& c = core_conf_glbl();
    for (Setter s : {&CoreConf::set_network__aws_custom_vpc, &CoreConf::set_network__aws_custom_subnet, &CoreConf::set_network__proxy_host,
                     &CoreConf::set_network__proxy_port, &CoreConf::set_network__proxy_user, &CoreConf::set_network__proxy_pwd,
                     &CoreConf::set_network__proxy_custom_ssh})
        (c.*s)(v);
}

vantoracore::K8sConfig account(const QString& cluster, const QString& email) {
    vantoracore::K8sConfig c(QStringLiteral("https://") + cluster + QStringLiteral(".example"), email, QStringLiteral("tok-") + cluster);
    c.cluster_name = cluster;
    c.region_name = QStringLiteral("eu");
    return c;
}

// Row texts in display order, so an index here is also the index for setCurrentRow.
QStringList rows(const SettingsK8sWidget& page) {
    QStringList out;
    for (int i = 0; i < page.ui->k8s_cluster_list_widget->count(); ++i) out << page.ui->k8s_cluster_list_widget->item(i)->text();
    return out;
}

// What the login dialog showed on opening, before the helper typed anything into it.
struct LoginSeen {
    QString host, email, title;
    bool saas_hint = false;
};

// Answers the next login dialog: records what it shows, then signs in against `console` (or cancels when
// `console` is null). Returns where the record goes.
std::shared_ptr<LoginSeen> answer_login(const ConsoleFixture* console, bool change = false) {
    // Shared because the record is filled after this function has returned, when the dialog opens.
    // The caller must arm the answer before the click that opens the dialog and read the record
    // only after that click.
    auto seen = std::make_shared<LoginSeen>();
    vnt_test::answer_next<SettingsK8sLoginDialog>([seen, console, change](SettingsK8sLoginDialog* d) {
        // Read before any field is changed, so these are the values the page itself put into the
        // dialog.
        seen->host = d->ui->host_url_line_edit->text();
        seen->email = d->ui->email_line_edit->text();
        seen->title = d->windowTitle();
        // The hosted-service hint is recognised by the password field having placeholder text at
        // all; its wording is not checked.
        seen->saas_hint = !d->ui->password_line_edit->placeholderText().isEmpty();
        if (!console) {
            QTest::mouseClick(d->ui->button_box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            return;
        }
        // Replaces whatever host was prefilled. This is why editing the account of c3.example ends
        // as a "local (loopback)" row: the sign-in goes to the fixture's console.
        d->ui->host_url_line_edit->setText(console->url());
        d->ui->email_line_edit->setText(QStringLiteral("ada@x.org"));
        // A password change needs the current password and the new one twice; a plain sign-in
        // fills just the one password field.
        if (change) {
            d->ui->password_current_line_edit->setText(kPassword);
            d->ui->password_line_edit->setText(QStringLiteral("second-Secret2"));
            d->ui->password_again_line_edit->setText(QStringLiteral("second-Secret2"));
        } else {
            d->ui->password_line_edit->setText(kPassword);
        }
        QTest::mouseClick(d->ui->button_box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    return seen;
}

// Stores `n` accounts (user0.., keys "AKIA000000n" / "secret-n-xyz") and sets the default index.
void store_accounts(int n, int default_index) {
    // Removes the first account until there is none left, so accounts from an earlier test can't
    // shift the indexes.
    CoreConf& c = core_conf_glbl();
    while (c.remove_cloud_config(0)) {
    }
    for (int i = 0; i < n; ++i)
        c.add_cloud_config_as_default(QJsonObject{{"cloud", "aws"}, {"user_name", QStringLiteral("user%1").arg(i)},
                                                  {"region", "eu-west-1"}, {"account_id", QStringLiteral("10%1").arg(i)},
                                                  {"access_key", QStringLiteral("AKIA000000%1").arg(i)},
                                                  {"secret_key", QStringLiteral("secret-%1-xyz").arg(i)}});
    // Set after the adds, because each of them makes its own account the default. The index is
    // passed on unchecked, which lets tests store -1 or a position past the end.
    c.set_cloud__default_config_index(default_index);
}

// Includes the trailing create-new entry, so the result is one longer than the number of stored
// accounts.
QStringList combo_texts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

}  // namespace

// Qt Test runs the private slots in order of declaration, feeding each test the rows of its _data
// slot. All of them share the process-wide settings, and init resets just the network part, so a
// test that depends on accounts, tracking or general values has to set these itself.
class TestPrefPages : public QObject {
    Q_OBJECT

public:
    // Addresses caught instead of being opened in a browser. It grows across tests, so a test must
    // clear it before counting.
    QList<QUrl> opened;

public Q_SLOTS:
    // Has to be a slot because Qt calls the handler by name, and a public one because Qt Test
    // would run a private slot as a test.
    void record_open(const QUrl& url) { opened << url; }

private Q_SLOTS:
    void initTestCase() {
        // Both schemes are diverted so that a click on a link button never starts a real browser.
        // The slot is named by string, so renaming record_open without changing these lines would
        // still compile.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record_open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "record_open");
    }
    void cleanupTestCase() {
        // The handlers point at this object, so they are removed while it still exists.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    // Runs before every test and every data row. The last call is needed because clearing the
    // stored keys alone would leave a proxy from an earlier save active in Qt, and the check for
    // NoProxy after a refused save would then fail.
    void init() {
        set_all_network(std::nullopt);
        core_conf_glbl().set_network__disable_ssl_check(false);
        core_conf_glbl().apply_proxy_settings();
    }

    // ---- network

    void network_fill_data() {
        QTest::addColumn<bool>("unset");
        QTest::addColumn<QString>("stored");
        QTest::newRow("unset") << true << "";
        QTest::newRow("empty text") << false << "";
        QTest::newRow("value") << false << "8080";
    }
    // An unset key and an empty one look the same on the page: both rows expect an empty field.
    // The value row puts "8080" into every field, the host included.
    void network_fill() {
        QFETCH(bool, unset);
        QFETCH(QString, stored);
        set_all_network(unset ? std::nullopt : std::optional<QString>(stored));
        // Stored before the page is built, since the constructor fills the widgets from the
        // settings.
        core_conf_glbl().set_network__disable_ssl_check(true);
        SettingsNetworkWidget page(nullptr);
        for (QLineEdit* e : {page.ui->aws_vpc_edit, page.ui->aws_subnet_edit, page.ui->proxy_host_edit, page.ui->proxy_port_edit,
                             page.ui->proxy_user_edit, page.ui->proxy_password_edit, page.ui->proxy_password_repeat_edit,
                             page.ui->proxy_custom_ssh_edit})
            QCOMPARE(e->text(), stored);
        // A numeric host from the file does not untick the stored choice: the handler is connected after the fill.
        QVERIFY(page.ui->proxy_disable_ssl_check->isChecked());
        QCOMPARE(page.ui->proxy_password_edit->echoMode(), QLineEdit::Password);
        QCOMPARE(page.ui->proxy_password_repeat_edit->echoMode(), QLineEdit::Password);
    }

    // Text is stored exactly as typed: the blanks around " vpc-1 " survive, and an empty field
    // becomes an empty string instead of an unset key.
    void network_save_writes_every_key_as_typed() {
        SettingsNetworkWidget page(nullptr);
        page.ui->aws_vpc_edit->setText(QStringLiteral(" vpc-1 "));
        page.ui->aws_subnet_edit->setText(QString());
        // Typed key by key, so the host handler runs on each partial text as it would for a user.
        QTest::keyClicks(page.ui->proxy_host_edit, QStringLiteral("proxy.example.invalid"));
        page.ui->proxy_port_edit->setText(QStringLiteral("3128"));
        page.ui->proxy_user_edit->setText(QStringLiteral("bob"));
        page.ui->proxy_password_edit->setText(QStringLiteral("Pa ss"));
        page.ui->proxy_password_repeat_edit->setText(QStringLiteral("Pa ss"));
        // Ticked after the host is filled in, because a change of the host text can untick the
        // box.
        page.ui->proxy_disable_ssl_check->setChecked(true);
        page.save();
        const CoreConf& c = core_conf_glbl();
        QCOMPARE(c.network__aws_custom_vpc(), std::optional<QString>(" vpc-1 "));
        QCOMPARE(c.network__aws_custom_subnet(), std::optional<QString>(""));
        QCOMPARE(c.network__proxy_host(), std::optional<QString>("proxy.example.invalid"));
        QCOMPARE(c.network__proxy_port(), std::optional<QString>("3128"));
        QCOMPARE(c.network__proxy_user(), std::optional<QString>("bob"));
        QCOMPARE(c.network__proxy_pwd(), std::optional<QString>("Pa ss"));
        QVERIFY(c.network__disable_ssl_check());
        QCOMPARE(proxy_type_for_remote(), QNetworkProxy::HttpProxy);  // in effect at once
        // The getter returns the password in clear, but the settings file must not contain it in
        // readable form.
        QVERIFY(!file_bytes(c.conf_file_path()).contains("Pa ss"));
    }

    // Percent signs are doubled in the settings file and halved again on reading, so the user sees
    // the command unchanged. Here "%h %p" is written as "%%h %%p" and comes back as "%h %p".
    void custom_ssh_round_trip() {
        const QString typed = QStringLiteral(R"(-o "ProxyCommand=nc -X connect -x p:8080 %h %p")");
        {
            // The inner scope destroys this page first, so the text checked at the end comes from
            // the settings and not from a live widget.
            SettingsNetworkWidget page(nullptr);
            page.ui->proxy_custom_ssh_edit->setText(typed);
            page.save();
        }
        QVERIFY(file_bytes(core_conf_glbl().conf_file_path()).contains("%%h %%p"));
        // Four signs in a row would mean that the escaping had been applied twice.
        QVERIFY(!file_bytes(core_conf_glbl().conf_file_path()).contains("%%%%"));
        SettingsNetworkWidget reopened(nullptr);
        QCOMPARE(reopened.ui->proxy_custom_ssh_edit->text(), typed);
    }

    // The host typed here is valid, yet it must not be stored either: the port is checked before
    // the first key is written. Both getters and the file are compared, so neither a change in
    // memory nor one on disk goes unnoticed.
    void a_port_that_is_no_number_is_refused_before_anything_is_stored() {
        const QByteArray before = file_bytes(core_conf_glbl().conf_file_path());
        const std::optional<QString> host = core_conf_glbl().network__proxy_host();
        const std::optional<QString> port = core_conf_glbl().network__proxy_port();
        SettingsNetworkWidget page(nullptr);
        page.ui->proxy_host_edit->setText(QStringLiteral("proxy.example.invalid"));
        page.ui->proxy_port_edit->setText(QStringLiteral("31x8"));
        QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, page.save());
        QCOMPARE(core_conf_glbl().network__proxy_port(), port);
        QCOMPARE(core_conf_glbl().network__proxy_host(), host);
        QCOMPARE(file_bytes(core_conf_glbl().conf_file_path()), before);
    }

    void host_typing_only_unticks_data() {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("expected");
        QTest::newRow("dotted address unticks") << true << "10.0.0.1" << false;
        QTest::newRow("bare number unticks") << true << "8080" << false;
        QTest::newRow("other-script digits untick") << true << "١٢٣" << false;
        QTest::newRow("name keeps ticked") << true << "proxy.corp" << true;
        QTest::newRow("name keeps unticked") << false << "proxy.corp" << false;
        QTest::newRow("address with port keeps") << true << "10.0.0.1:80" << true;
        QTest::newRow("dots alone keep") << true << "..." << true;
    }
    // The handler works in one direction: a host name leaves the box as it was and never ticks it,
    // as the row that starts unticked shows.
    void host_typing_only_unticks() {
        QFETCH(bool, ticked);
        QFETCH(QString, host);
        QFETCH(bool, expected);
        SettingsNetworkWidget page(nullptr);
        // Set before the host, because the handler acts when the text changes and the row's
        // starting state must already be in place.
        page.ui->proxy_disable_ssl_check->setChecked(ticked);
        page.ui->proxy_host_edit->setText(host);
        QCOMPARE(page.ui->proxy_disable_ssl_check->isChecked(), expected);
        // Clearing the host unticks.
        page.ui->proxy_disable_ssl_check->setChecked(true);
        // The box was ticked again just before, so clearing has something to undo in every row,
        // including those where the typed host had already unticked it.
        page.ui->proxy_host_edit->clear();
        QVERIFY(!page.ui->proxy_disable_ssl_check->isChecked());
    }

    // The comparison is exact: "secret-PW" differs from "Secret-pw" in case only, and "Secret-pw "
    // by one trailing blank. Both must be refused.
    void mismatched_passwords_store_nothing_data() {
        QTest::addColumn<QString>("again");
        QTest::newRow("case") << "secret-PW";
        QTest::newRow("trailing blank") << "Secret-pw ";
    }
    void mismatched_passwords_store_nothing() {
        QFETCH(QString, again);
        core_conf_glbl().set_network__proxy_user(QStringLiteral("before"));
        // Taken after the user "before" is stored, so any write by the refused save, such as the
        // user "after", would show up as a difference.
        const QByteArray before = file_bytes(core_conf_glbl().conf_file_path());
        SettingsNetworkWidget page(nullptr);
        page.ui->proxy_host_edit->setText(QStringLiteral("proxy.example.invalid"));
        page.ui->proxy_port_edit->setText(QStringLiteral("3128"));
        page.ui->proxy_user_edit->setText(QStringLiteral("after"));
        page.ui->proxy_password_edit->setText(QStringLiteral("Secret-pw"));
        page.ui->proxy_password_repeat_edit->setText(again);
        // Caught by hand instead of with the throw macro because the message is checked too, not
        // just the exception type.
        try {
            page.save();
            QFAIL("differing passwords were saved");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.message(), SettingsNetworkWidget::PASSWORDS_DIFFER);
        }
        QCOMPARE(file_bytes(core_conf_glbl().conf_file_path()), before);
        // The refused save must not switch Qt to the typed proxy; init left it at none.
        QCOMPARE(proxy_type_for_remote(), QNetworkProxy::NoProxy);
        // The fields keep what was typed, so the user can correct it.
        QCOMPARE(page.ui->proxy_password_repeat_edit->text(), again);
    }

    // ---- tracking server

    void tracking_round_trip_data() {
        // The mask has a fixed eight stars whatever the password's length. In the first row the
        // password itself contains an @, so it runs up to the last one: "p@ss w0rd" is masked and
        // "db:5432/ml" stays readable.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("password masked") << "postgresql://ml:p@ss w0rd@db:5432/ml" << "postgresql://ml:********@db:5432/ml";
        QTest::newRow("no password") << "postgresql://ml@db/ml" << "postgresql://ml@db/ml";
        QTest::newRow("blanks kept") << "  sqlite:///x.db " << "  sqlite:///x.db ";
        QTest::newRow("empty") << "" << "";
    }
    // First saves an untouched page, where the shown mask must not replace the real password, then
    // a page whose text was replaced completely, which is stored as typed with its blanks.
    void tracking_round_trip() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        core_conf_glbl().set_mlflow__db_conn_str(stored);
        // Starts unset and is expected as an empty string after the save, because saving writes
        // the field's text even when it is empty.
        core_conf_glbl().set_mlflow__artifacts_uri(std::nullopt);
        {
            SettingsMlflowWidget page(nullptr);
            QCOMPARE(page.ui->db_connection_str_line_edit->text(), shown);
            QCOMPARE(page.ui->s3_uri_line_edit->text(), QString());
            page.save();  // untouched: the stored text stays, password included
        }
        QCOMPARE(core_conf_glbl().mlflow__db_conn_str(), std::optional<QString>(stored));
        QCOMPARE(core_conf_glbl().mlflow__artifacts_uri(), std::optional<QString>(""));
        QVERIFY(!file_bytes(core_conf_glbl().conf_file_path()).contains("p@ss w0rd"));
        SettingsMlflowWidget page(nullptr);
        page.ui->db_connection_str_line_edit->setText(QStringLiteral(" postgresql://a:b@c/d "));
        page.ui->s3_uri_line_edit->setText(QStringLiteral("s3://bucket/x "));
        page.save();
        QCOMPARE(core_conf_glbl().mlflow__db_conn_str(), std::optional<QString>(" postgresql://a:b@c/d "));
        QCOMPARE(core_conf_glbl().mlflow__artifacts_uri(), std::optional<QString>("s3://bucket/x "));
    }

    // Editing the host or database around the mask keeps the stored password; a typed password replaces it.
    void tracking_edit_keeps_password_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("replace");  // the part of the shown text the user selects
        QTest::addColumn<QString>("typed");    // and what they type over it
        QTest::addColumn<QString>("saved");
        QTest::newRow("host edited") << "postgresql://ml:p@ss w0rd@db:5432/ml" << "db:5432" << "db2:5433"
                                     << "postgresql://ml:p@ss w0rd@db2:5433/ml";
        QTest::newRow("database edited") << "postgresql://ml:s3cret@db/ml" << "/ml" << "/tracking"
                                         << "postgresql://ml:s3cret@db/tracking";
        QTest::newRow("user edited") << "mysql://ml:s3cret@db/ml" << "ml:" << "admin:" << "mysql://admin:s3cret@db/ml";
        // With the mask typed over there is nothing left to restore, so "n3w" is taken as the
        // password. The next row deletes the mask with its colon, and the stored password goes
        // with it.
        QTest::newRow("new password typed") << "postgresql://ml:s3cret@db/ml" << "********" << "n3w"
                                            << "postgresql://ml:n3w@db/ml";
        QTest::newRow("password removed") << "postgresql://ml:s3cret@db/ml" << ":********" << ""
                                          << "postgresql://ml@db/ml";
    }
    void tracking_edit_keeps_password() {
        QFETCH(QString, stored);
        QFETCH(QString, replace);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        core_conf_glbl().set_mlflow__db_conn_str(stored);
        SettingsMlflowWidget page(nullptr);
        // The window is shown and exposed before the field gets the focus and the key presses.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QLineEdit* edit = page.ui->db_connection_str_line_edit;
        const QString shown = edit->text();
        const qsizetype at = shown.indexOf(replace, shown.indexOf(QStringLiteral("://")) + 3);
        QVERIFY2(at >= 0, qPrintable(shown));
        edit->setFocus();
        // Typing over a selection changes just that part, as a user would; setText would replace
        // the whole text in one go.
        edit->setSelection(int(at), int(replace.size()));
        // Typing an empty string sends no keys and would leave the selection in place, so a
        // removal needs the Delete key.
        if (typed.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, typed);
        // Makes sure the edit really happened; otherwise the rest would merely repeat the
        // untouched save.
        QVERIFY(edit->text() != shown);
        page.save();
        QCOMPARE(core_conf_glbl().mlflow__db_conn_str(), std::optional<QString>(saved));
        // The stars are for display only and must never end up in the stored connection string.
        QVERIFY(!core_conf_glbl().mlflow__db_conn_str()->contains(SettingsMlflowWidget::PASSWORD_MASK));
    }

    // ---- general

    void general_round_trip() {
        // Only the debug flag is reset here. The warning option is expected never to have been
        // stored, so a test that unticks and saves it must not run before this one.
        core_conf_glbl().set_debug_mode(false);
        {
            SettingsGeneralWidget page(nullptr);
            QVERIFY(!page.ui->debug_mode_check_box->isChecked());
            QVERIFY(page.ui->warn_for_unsaved_checkbox->isChecked());  // missing reads as ticked
            page.ui->debug_mode_check_box->setChecked(true);
            page.ui->warn_for_unsaved_checkbox->setChecked(false);
            page.save();
        }
        QVERIFY(core_conf_glbl().debug_mode());
        QVERIFY(!app_options_glbl().confirmation_settings__warn_for_unsaved_while_closing());
        // A new page reads back what the first one saved, then both boxes are flipped the other
        // way. Each option is thus saved in both states, and the settings end as they began.
        SettingsGeneralWidget page(nullptr);
        QVERIFY(page.ui->debug_mode_check_box->isChecked());
        QVERIFY(!page.ui->warn_for_unsaved_checkbox->isChecked());
        page.ui->debug_mode_check_box->setChecked(false);
        page.ui->warn_for_unsaved_checkbox->setChecked(true);
        page.save();
        QVERIFY(!core_conf_glbl().debug_mode());
        QVERIFY(app_options_glbl().confirmation_settings__warn_for_unsaved_while_closing());
    }

    // ---- cluster accounts

    void cluster_page_empty_and_filled() {
        core_conf_glbl().set_k8s_config_list({});
        {
            SettingsK8sWidget page(nullptr);
            // A widget counts as visible only once its window is shown. Without this call the
            // checks for hidden buttons would pass whatever the page did.
            page.show();
            QCOMPARE(page.ui->k8s_group_header->text(), QStringLiteral("Already have an account?"));
            QVERIFY(!page.ui->k8s_cluster_list_widget->isVisible() && !page.ui->k8s_edit_button->isVisible() &&
                    !page.ui->change_password_button->isVisible() && !page.ui->k8s_delete_button->isVisible() &&
                    !page.ui->k8s_group_footer->isVisible());
            QVERIFY(!page.ui->k8s_edit_button->isEnabled());
            QVERIFY(page.ui->k8s_add_new_button->isVisible() && page.ui->k8s_add_new_button->isEnabled());
            QCOMPARE(page.ui->aws_button->styleSheet(), QStringLiteral("padding: 8px;"));
        }
        core_conf_glbl().set_k8s_config_list({account("c1", "a@x.org"), account("c2", "b@x.org")});
        SettingsK8sWidget page(nullptr);
        page.show();
        QCOMPARE(rows(page), (QStringList{"c1 (eu) - a@x.org", "c2 (eu) - b@x.org"}));
        // The first account is selected without a click, which is what enables the edit, password
        // and delete buttons.
        QCOMPARE(page._selected_cluster_index(), 0);
        QCOMPARE(page.ui->k8s_group_header->text(), QStringLiteral("Vantora AI Cloud Services"));
        QVERIFY(page.ui->k8s_edit_button->isVisible() && page.ui->k8s_edit_button->isEnabled() &&
                page.ui->change_password_button->isEnabled() && page.ui->k8s_delete_button->isEnabled());
    }

    void cluster_add_opens_the_right_address_data() {
        QTest::addColumn<bool>("hosted");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QString>("host");
        QTest::newRow("hosted") << true << false << vantoracore::CoreDef::SAAS_SERVICE_URL;
        QTest::newRow("preview") << true << true << vantoracore::CoreDef::SAAS_SERVICE_PREVIEW_URL;
        QTest::newRow("enterprise") << false << false << "";
    }
    // Opens the add dialog, notes the prefilled host and cancels. The preview setting picks
    // between the two hosted addresses; for an enterprise account the host is left empty for the
    // user to fill in.
    void cluster_add_opens_the_right_address() {
        QFETCH(bool, hosted);
        QFETCH(bool, preview);
        QFETCH(QString, host);
        core_conf_glbl().set_k8s_config_list({});
        core_conf_glbl().set_cloud__preview_saas(preview);
        SettingsK8sWidget page(nullptr);
        // Set after construction, so the page has to look at it when the button is clicked.
        page.default_to_vnt_cloud = hosted;
        page.show();
        auto seen = answer_login(nullptr);
        QTest::mouseClick(page.ui->k8s_add_new_button, Qt::LeftButton);
        QCOMPARE(seen->host, host);
        QCOMPARE(seen->saas_hint, hosted);
        QVERIFY(page.ks8_config_list.isEmpty());
        QCOMPARE(page.ui->k8s_group_header->text(), QStringLiteral("Already have an account?"));
        // Put back because init doesn't reset this setting and later tests would inherit it.
        core_conf_glbl().set_cloud__preview_saas(false);
    }

    // Adds, edits and changes a password on one page, signing in to the fixture's console each
    // time. The steps build on each other: the rows expected later contain the results of the
    // earlier ones.
    void cluster_add_edit_and_change_password_against_the_console() {
        ConsoleFixture console;
        QVERIFY(console.start());
        core_conf_glbl().set_k8s_config_list({account("c1", "a@x.org"), account("c2", "b@x.org"), account("c3", "c@x.org")});
        SettingsK8sWidget page(nullptr);
        page.default_to_vnt_cloud = false;
        page.show();

        answer_login(&console);
        QTest::mouseClick(page.ui->k8s_add_new_button, Qt::LeftButton);
        // The new account is appended as the fourth row, while the selection is on the first row
        // and not on the new one.
        QCOMPARE(rows(page).size(), 4);
        QCOMPARE(rows(page).last(), QStringLiteral("local (loopback) - ada@x.org"));
        QCOMPARE(page._selected_cluster_index(), 0);

        page.ui->k8s_cluster_list_widget->setCurrentRow(2);
        auto seen = answer_login(&console);
        QTest::mouseClick(page.ui->k8s_edit_button, Qt::LeftButton);
        QCOMPARE(seen->host, QStringLiteral("https://c3.example"));
        QCOMPARE(seen->email, QStringLiteral("c@x.org"));
        // The edited account keeps its place in the list. It now has the same text as the added
        // one, and the two are not merged into one row.
        QCOMPARE(rows(page), (QStringList{"c1 (eu) - a@x.org", "c2 (eu) - b@x.org", "local (loopback) - ada@x.org",
                                          "local (loopback) - ada@x.org"}));
        // The selection is back on the first row after the edit, so the next step has to select
        // its own row again.
        QCOMPARE(page._selected_cluster_index(), 0);

        page.ui->k8s_cluster_list_widget->setCurrentRow(1);
        seen = answer_login(&console, true);
        QTest::mouseClick(page.ui->change_password_button, Qt::LeftButton);
        QCOMPARE(seen->title, QStringLiteral("Change Password"));
        QCOMPARE(rows(page).at(1), QStringLiteral("local (loopback) - ada@x.org"));
        // The page keeps the new password, so a later save would store the one that now works on
        // the console.
        QCOMPARE(page.ks8_config_list.at(1).password, std::optional<QString>("second-Secret2"));
        // Nothing reaches the settings before save.
        QCOMPARE(core_conf_glbl().k8s_config_list().size(), size_t(3));
    }

    // Deleting changes just the page's own list. Settings and fleet hear of it on save, and the
    // fleet signals a change only if the list really differs.
    void cluster_delete_is_stored_only_by_save() {
        core_conf_glbl().set_k8s_config_list({account("c1", "a@x.org"), account("c2", "b@x.org")});
        CloudAppManager& fleet = worker_fleet_glbl();
        {
            SettingsK8sWidget page(nullptr);
            page.save();  // the fleet now knows the stored list
        }
        // Attached after the first save, so a signal caused by bringing the fleet up to date is
        // not counted.
        QSignalSpy changed(&fleet.events(), &CloudAppManagerEvents::_on_k8s_config_changed);
        {
            SettingsK8sWidget page(nullptr);
            page.save();  // unchanged
        }
        QCOMPARE(changed.count(), 0);
        {
            SettingsK8sWidget page(nullptr);
            page.show();
            QTest::mouseClick(page.ui->k8s_delete_button, Qt::LeftButton);
            QCOMPARE(rows(page), QStringList{"c2 (eu) - b@x.org"});
        }  // the dialog was cancelled: the page goes unsaved
        QCOMPARE(changed.count(), 0);
        QCOMPARE(core_conf_glbl().k8s_config_list().size(), size_t(2));
        SettingsK8sWidget page(nullptr);
        page.show();
        // Starts with the last row. Once c2 is gone, the second click needs no new selection,
        // because the remaining c1 has become the current row.
        page.ui->k8s_cluster_list_widget->setCurrentRow(1);
        QTest::mouseClick(page.ui->k8s_delete_button, Qt::LeftButton);
        QTest::mouseClick(page.ui->k8s_delete_button, Qt::LeftButton);
        QCOMPARE(page.ui->k8s_group_header->text(), QStringLiteral("Already have an account?"));
        QVERIFY(!page.ui->k8s_delete_button->isVisible());
        page.save();
        // Two accounts were deleted, but one save gives one signal.
        QCOMPARE(changed.count(), 1);
        QVERIFY(core_conf_glbl().k8s_config_list().empty());
    }

    // ---- cloud accounts

    void aws_population_data() {
        // A default index that names no account, here -1 or 7 with three accounts stored, shows
        // the first account.
        QTest::addColumn<int>("default_index");
        QTest::addColumn<int>("current");
        QTest::newRow("default 1") << 1 << 1;
        QTest::newRow("default 0") << 0 << 0;
        QTest::newRow("none") << -1 << 0;
        QTest::newRow("beyond the list") << 7 << 0;
    }
    void aws_population() {
        QFETCH(int, default_index);
        QFETCH(int, current);
        store_accounts(3, default_index);
        int calls = 0;
        SettingsAWSUserWidget page(nullptr, [&] { ++calls; });
        page.show();
        QStringList expected;
        // Both placeholders take the same number, so with default 1 the second entry reads "user1
        // - 101 - [eu-west-1] - (Default)". With -1 or 7 no entry carries the mark, although the
        // first one is shown.
        for (int i = 0; i < 3; ++i)
            expected << QStringLiteral("user%1 - 10%1 - [eu-west-1]").arg(i) + (i == default_index ? " - (Default)" : "");
        expected << SettingsAWSUserWidget::CREATE_NEW_TEXT;
        QCOMPARE(combo_texts(page.ui->config_combobox), expected);
        // The create-new entry follows the three accounts at index 3 and carries -1, which is no
        // account index.
        QCOMPARE(page.ui->config_combobox->itemData(3).toInt(), -1);
        QCOMPARE(page.ui->config_combobox->currentIndex(), current);
        QCOMPARE(page.ui->username_value_label->text(), QStringLiteral("user%1").arg(current));
        // The region by its long name, as the region list names it.
        QCOMPARE(page.ui->region_value_label->text(), QStringLiteral("Europe (Ireland) [eu-west-1]"));
        // The first and last three characters are shown: for account 1 "AKIA0000001" becomes
        // "AKI...001". The secrets differ only in the middle, so their masked form is the same for
        // each account.
        QCOMPARE(page.ui->access_key_value_label->text(), QStringLiteral("AKI...00%1").arg(current));
        QCOMPARE(page.ui->secret_key_value_label->text(), QStringLiteral("sec...xyz"));
        QVERIFY(page.ui->existing_user_group_box->isVisible() && !page.ui->new_user_group_box->isVisible());
        QVERIFY(!page.ui->profile_label->isVisible() && !page.ui->profile_value_label->isVisible());
        QVERIFY(page.cloud_user_list_changed);
        // Filling the page must not call the callback; it is meant for a change to the account
        // list.
        QCOMPARE(calls, 0);
        // Saving stores the account on display as the default, so an index of -1 or 7 is replaced
        // by 0 even if the user touched nothing.
        page.save();
        QCOMPARE(core_conf_glbl().cloud__default_config_index(), current);
    }

    void aws_masking_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        // Seven is the shortest length that shows anything. With six characters the first and last
        // three would give away the whole key, so nothing is shown.
        QTest::newRow("seven") << "ABCDEFG" << "ABC...EFG";
        QTest::newRow("six") << "ABCDEF" << "";
        QTest::newRow("empty") << "" << "";
        // Counted in characters, not UTF-16 units: the text has 8 characters but 10 units. Cutting
        // by units would split the emoji at the end of the first three and miscount the last
        // three.
        QTest::newRow("non-ASCII by character") << "ä😀cdefg😀" << "ä😀c...fg😀";
    }
    void aws_masking() {
        QFETCH(QString, key);
        QFETCH(QString, shown);
        QCOMPARE(SettingsAWSUserWidget::masked_key(key), shown);
    }

    void aws_create_new_entry_and_an_accepted_add_data() {
        QTest::addColumn<int>("default_index");
        // Where the combo stands while the dialog is open. With a default it has already returned
        // there; without one it stays on the create-new entry, index 2 behind two accounts.
        QTest::addColumn<int>("back_to");
        QTest::newRow("with a default") << 1 << 1;
        QTest::newRow("without") << -1 << 2;
    }
    void aws_create_new_entry_and_an_accepted_add() {
        QFETCH(int, default_index);
        QFETCH(int, back_to);
        store_accounts(2, default_index);
        vnt_test::LogCapture log;
        QTemporaryDir dir;
        log.start(dir.filePath(QStringLiteral("aws.log")), true);
        // No combo index is ever -2, so the start value can't be mistaken for a real position if
        // the runner is never called.
        int calls = 0, runs = 0, combo_at_open = -2;
        bool accept = false;
        SettingsAWSUserWidget* page_ptr = nullptr;
        // The runner replaces the real dialog for the whole class, not for one page, and captures
        // locals of this test by reference. It therefore has to be cleared again before the test
        // ends.
        SettingsAWSUserWidget::set_add_user_dialog_runner(
            [&](QWidget* parent, vantoracore::CloudRegionPtr, std::optional<QString>, std::optional<QString>) {
                ++runs;
                combo_at_open = page_ptr->ui->config_combobox->currentIndex();
                // The check macro contains a plain return, which doesn't fit a lambda that returns
                // an outcome, so it is wrapped in a lambda returning nothing.
                [&] { QCOMPARE(parent, static_cast<QWidget*>(page_ptr)); }();
                // An accepted run stores the account before it returns, so the page finds it in
                // the settings when it refills the combo.
                if (accept)
                    core_conf_glbl().add_cloud_config_as_default(QJsonObject{{"cloud", "aws"}, {"user_name", "newbie"}, {"region", "eu-west-1"},
                                                                             {"access_key", "AKIANEWUSER1"}, {"secret_key", "very-secret-1"}});
                return SettingsAWSUserWidget::AddUserOutcome{accept, nullptr};
            });
        SettingsAWSUserWidget page(nullptr, [&] { ++calls; });
        // The runner is installed before the page exists and reaches it through this pointer, so
        // it must be set before the create-new entry is chosen.
        page_ptr = &page;
        page.show();
        page.ui->config_combobox->setCurrentIndex(2);  // the create-new entry: cancelled
        QCOMPARE(runs, 1);
        QCOMPARE(combo_at_open, back_to);
        QCOMPARE(calls, 0);
        QCOMPARE(page.ui->config_combobox->count(), 3);
        accept = true;
        page.ui->config_combobox->setCurrentIndex(0);  // without a default the combo stayed on the create-new entry
        page.ui->config_combobox->setCurrentIndex(page.ui->config_combobox->count() - 1);
        QCOMPARE(runs, 2);
        QCOMPARE(calls, 1);
        QCOMPARE(page.ui->config_combobox->count(), 4);
        // The new account takes index 2, which was the create-new entry's place, and that entry
        // moves on to 3. The page selects the new account.
        QCOMPARE(page.ui->config_combobox->currentIndex(), 2);
        QCOMPARE(page.ui->username_value_label->text(), QStringLiteral("newbie"));
        const QString logged = log.since_mark();
        // The save is logged once and by user name; neither half of the key pair may appear in the
        // log.
        QCOMPARE(logged.count(QStringLiteral("User Saved : newbie")), 1);
        QVERIFY(!logged.contains(QStringLiteral("AKIANEWUSER1")) && !logged.contains(QStringLiteral("very-secret-1")));
        SettingsAWSUserWidget::set_add_user_dialog_runner({});
    }

    void aws_delete_to_new_user_mode_and_another_default() {
        store_accounts(2, 0);
        SettingsAWSUserWidget page(nullptr, [] {});
        page.show();
        page.ui->config_combobox->setCurrentIndex(1);
        page.save();
        QCOMPARE(core_conf_glbl().cloud__default_config_index(), 1);
        // Unlike on the cluster page, a deletion here reaches the settings at once, without a save
        // and without a confirmation.
        QTest::mouseClick(page.ui->delete_push_button, Qt::LeftButton);  // no question
        QCOMPARE(core_conf_glbl().cloud_config_list().size(), 1);
        // One remaining account plus the create-new entry.
        QCOMPARE(page.ui->config_combobox->count(), 2);
        // Removing the last account switches the page from the existing-user view to the one for
        // creating a user.
        QTest::mouseClick(page.ui->delete_push_button, Qt::LeftButton);
        QVERIFY(core_conf_glbl().cloud_config_list().isEmpty());
        QVERIFY(!page.ui->existing_user_group_box->isVisible());
        QVERIFY(page.ui->new_user_group_box->isVisible() && page.ui->create_aws_acct_group_box->isVisible());
        const QByteArray before = file_bytes(core_conf_glbl().conf_file_path());
        // With no account left there is no default to store, so the file must stay byte for byte
        // the same.
        page.save();  // nothing stored: nothing written
        QCOMPARE(file_bytes(core_conf_glbl().conf_file_path()), before);
    }

    // ---- worker options overview

    void contact_buttons_open_the_contact_page() {
        SettingsNodeHomeWidget page(nullptr);
        page.show();
        // The list is shared by the whole test class, so it is emptied before the clicks are
        // counted.
        opened.clear();
        QTest::mouseClick(page.ui->saas_button, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(vantoracore::CoreDef::CONTACT_US_PAGE_URL)});
        QTest::mouseClick(page.ui->k8s_button, Qt::LeftButton);
        QCOMPARE(opened.size(), 2);
        // These two buttons open no address, so the count stays at the two contact clicks.
        QTest::mouseClick(page.ui->aws_button, Qt::LeftButton);
        QTest::mouseClick(page.ui->container_button, Qt::LeftButton);
        QCOMPARE(opened.size(), 2);
    }
};

// The generated moc code is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
VNT_TEST_MAIN(TestPrefPages)
#include "test_pref_pages.moc"
