// An auto-configuration text given to the settings dialog: read strictly, applied once when the dialog is
// shown, pre-filling the account dialog of the AWS tab (put in place through the page's factory). No value from
// the text reaches the log (debug on), a box or a file.
#include "test_common.h"
#include "answer_next.h"
#include "fake_engine.h"

#include "settings/pref_dialog.h"

#include <QDirIterator>
#include <QMessageBox>

namespace {

// Shows SettingsDialog with small configuration texts while a recording function stands in for the
// account dialog. That function copies its arguments into a Received, which the tests compare with
// the expected values after show(). init() makes a new Received, installs the function and marks
// the log before every test and data row, so run counts and log checks concern one row only. The
// fake engine and the log capture are started once and shared by the whole run. Each test ends by
// waiting for the container page's status thread, before its dialogs go out of scope.
struct Received {
    int runs = 0;
    bool region = false;
    std::optional<QString> access_key, secret_key;
};

// Searches the whole temporary home byte by byte, hidden files and subdirectories included. The
// log given to log.start() has its path there too, so it is among the files searched. A file that
// cannot be opened is passed over.
bool any_file_holds(const QString& needle) {
    QDirIterator it(QString::fromStdString(vnt_test::temp_home()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle.toUtf8())) return true;
    }
    return false;
}

using OptText = std::optional<QString>;

}  // namespace

class TestPrefAutoConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEngine> engine;
    vnt_test::LogCapture log;
    std::shared_ptr<Received> received;

private Q_SLOTS:
    void initTestCase() {
        engine = std::make_unique<FakeEngine>();
        log.start(QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/auto.log"), true);
    }
    void cleanupTestCase() { engine.reset(); }
    void init() {
        received = std::make_shared<Received>();
        // The runner is static, so it serves every dialog made during a test. The lambda holds its
        // own shared_ptr, so the record stays valid for as long as the runner is installed.
        SettingsAWSUserWidget::set_add_user_dialog_runner(
            [r = received](QWidget*, vantoracore::CloudRegionPtr region, OptText access_key, OptText secret_key) {
                ++r->runs;
                r->region = bool(region);
                r->access_key = access_key;
                r->secret_key = secret_key;
                return SettingsAWSUserWidget::AddUserOutcome{false, region};
            });
        log.mark();
    }
    // Runs after each data row too, even a failed one, so no runner recording into an old Received
    // is left installed.
    void cleanup() { SettingsAWSUserWidget::set_add_user_dialog_runner({}); }

    // An empty OptText means the key was absent, while OptText("") means it was present with no
    // value. A row with opens false and an empty refused is a text without the wanted section:
    // ignored, with no box.
    void reading_rules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<OptText>("access_key");
        QTest::addColumn<OptText>("secret_key");
        QTest::addColumn<bool>("region_line");
        QTest::addColumn<QString>("refused");  // "line <n>: <kind>" of the box and the log; empty when used
        const QString S = QStringLiteral("[add_cloud_config]\n");
        // Key names match in any case. The unknown region costs only its log line: the account
        // dialog still opens, with both keys and no region.
        QTest::newRow("all keys, = and :") << S + "cloud_region = nowhere-9\nACCESS_KEY = AKIATEST01\nsecret_key: zq-secret-1\n"
                                           << true << OptText("AKIATEST01") << OptText("zq-secret-1") << true << "";
        QTest::newRow("no keys") << S << true << OptText() << OptText() << false << "";
        // Unlike key names, section names are matched with their case, so this counts as another
        // section.
        QTest::newRow("header in capitals") << "[Add_Cloud_Config]\naccess_key = AKIATEST02\n" << false << OptText() << OptText()
                                            << false << "";
        QTest::newRow("other sections only") << "[other]\naccess_key = AKIATEST03\n" << false << OptText() << OptText() << false << "";
        // Only a line that starts with # or ;, indented or not, is a comment. Inside a value both
        // characters are kept, and the indented note does not become a continuation of access_key.
        QTest::newRow("comments, inline # and ;")
            << "# top\n" + S + "; note\naccess_key = AK#TEST04\n   # indented note\nsecret_key = zq;secret#2\n" << true
            << OptText("AK#TEST04") << OptText("zq;secret#2") << false << "";
        // The indent of the continuation is dropped but the blank line stays, hence two newlines
        // between the parts.
        QTest::newRow("continuation with a blank line") << S + "secret_key = zq-first\n\n  zq-second\n" << true << OptText()
                                                        << OptText("zq-first\n\nzq-second") << false << "";
        QTest::newRow("nothing after the separator") << S + "access_key =\n" << true << OptText("") << OptText() << false << "";
        // Entries of [DEFAULT] fill in keys that the wanted section lacks.
        QTest::newRow("DEFAULT") << "[DEFAULT]\naccess_key = AKIADEFAULT5\n" + S << true << OptText("AKIADEFAULT5") << OptText()
                                 << false << "";
        QTest::newRow("%% and %(key)s") << S + "stem = AKIASTEM\naccess_key = %(stem)s6\nsecret_key = zq%%secret\n" << true
                                        << OptText("AKIASTEM6") << OptText("zq%secret") << false << "";
        // One bad key refuses the whole text, so the valid access_key is not passed on either.
        QTest::newRow("lone % in secret_key") << S + "access_key = AKIATEST07\nsecret_key = zq%secret\n" << false << OptText()
                                              << OptText() << false << "line 3: a value with a lone '%'";
        // The same mistake in cloud_region is tolerated: it is treated like an unknown region and
        // access_key is still used.
        QTest::newRow("lone % in cloud_region") << S + "cloud_region = eu%\naccess_key = AKIATEST08\n" << true
                                                << OptText("AKIATEST08") << OptText() << true << "";
        QTest::newRow("entry before the header") << "access_key = AKIATEST09\n" + S << false << OptText() << OptText() << false
                                                 << "line 1: text before the first section header";
        QTest::newRow("section twice") << S + "access_key = AKIATEST10\n" + S << false << OptText() << OptText() << false
                                       << "line 3: repeated section header";
        // The names differ only in case, so they count as the same key.
        QTest::newRow("key twice") << S + "access_key = AKIATEST11\nAccess_Key = AKIATEST12\n" << false << OptText() << OptText()
                                   << false << "line 3: repeated key";
        QTest::newRow("malformed line") << S + "access_key AKIATEST13\n" << false << OptText() << OptText() << false
                                        << "line 2: no '=' or ':' between key and value";
        // A short text of nested references: refused at once, never expanded (it would be 8 * 16^8 characters).
        QString nested = S + QStringLiteral("k0 = AKIABOMB\n");
        for (int i = 1; i <= 8; ++i) nested += QStringLiteral("k%1 = %2\n").arg(QString::number(i), QStringLiteral("%(k%1)s").arg(i - 1).repeated(16));
        QTest::newRow("nested references") << nested + "access_key = %(k8)s\n" << false << OptText() << OptText() << false
                                           << "line 11: values that expand to more than 1048576 characters";
        // Each value under the bound, the two together beyond it.
        QString wide = S + QStringLiteral("k0 = AKIAWIDE%1\n").arg(QString(56, u'y'));
        for (int i = 1; i <= 3; ++i) wide += QStringLiteral("k%1 = %2\n").arg(QString::number(i), QStringLiteral("%(k%1)s").arg(i - 1).repeated(16));
        QTest::newRow("whole text expands too far") << wide + "access_key = %(k3)s%(k3)s\nsecret_key = %(k3)s%(k3)s%(k3)s\n" << false
                                                    << OptText() << OptText() << false
                                                    << "line 7: values that expand to more than 1048576 characters";
        // The cycle is reported at the first of its two keys.
        QTest::newRow("values referring to each other") << S + "access_key = %(secret_key)s\nsecret_key = %(access_key)s\n" << false
                                                        << OptText() << OptText() << false << "line 2: a value that refers to itself";
    }
    void reading_rules() {
        QFETCH(QString, text);
        QFETCH(bool, opens);
        QFETCH(OptText, access_key);
        QFETCH(OptText, secret_key);
        QFETCH(bool, region_line);
        QFETCH(QString, refused);
        auto boxes = std::make_shared<QStringList>();
        // The answer must be in place before the dialog is shown. It is registered for refused
        // rows only, as the others expect no box.
        if (!refused.isEmpty())
            vnt_test::answer_next<QMessageBox>([boxes](QMessageBox* box) {
                *boxes << box->text() + QLatin1Char('|') + box->detailedText();
                box->accept();
            });
        SettingsDialog d(nullptr, {.auto_config = text});
        QDialog* base = &d;
        base->show();
        // No event loop runs between show() and this check, so the account dialog has to be opened
        // within show() itself.
        QCOMPARE(received->runs, opens ? 1 : 0);
        if (opens) {
            QVERIFY(!received->region);
            QCOMPARE(received->access_key, access_key);
            QCOMPARE(received->secret_key, secret_key);
        }
        const QString logged = log.since_mark();
        // Compared in both directions: the line must also be absent when the text names no region.
        QCOMPARE(logged.contains(QStringLiteral("Could not read cloud region from auto config file. Will skip.")), region_line);
        if (refused.isEmpty()) {
            QVERIFY2(!logged.contains(QStringLiteral("Could not handle auto config file")), qPrintable(logged));
        } else {
            QVERIFY2(logged.contains(QStringLiteral("Could not handle auto config file: ") + refused), qPrintable(logged));
            QCOMPARE(boxes->size(), 1);
            // The box shows the same reason as the log, with a full stop added. The part before
            // '|' is the main text; the detailed text after it is covered by the search for values
            // below.
            QCOMPARE(boxes->at(0).section(QLatin1Char('|'), 0, 0),
                     QStringLiteral("The configuration file could not be used: ") + refused + QLatin1Char('.'));
        }
        // No value of the text anywhere: the log, the box, any file of the home.
        for (const QString& value : {QStringLiteral("AKIATEST"), QStringLiteral("AKIADEFAULT"), QStringLiteral("AKIASTEM"),
                                     QStringLiteral("zq-secret"), QStringLiteral("zq%secret"), QStringLiteral("nowhere-9")}) {
            // The needles are mostly prefixes, so AKIATEST covers all the numbered keys and
            // AKIASTEM also finds the expanded AKIASTEM6.
            QVERIFY2(!logged.contains(value), qPrintable(value));
            QVERIFY2(!boxes->join(QString()).contains(value), qPrintable(value));
            QVERIFY2(!any_file_holds(value), qPrintable(value));
        }
        // d is destroyed when the function returns, so the check thread of its container page has
        // to be gone first.
        QTRY_VERIFY_WITH_TIMEOUT(!d.container_tab->container_conf_widget->_check_container_status_thread, 20000);
    }

    void a_known_region_is_preselected() {
        SettingsDialog d(nullptr, {.auto_config = QStringLiteral("[add_cloud_config]\ncloud_region = eu-west-1\n")});
        QDialog* base = &d;
        base->show();
        QCOMPARE(received->runs, 1);
        // The counterpart of the nowhere-9 row: a known name arrives as a non-null region, and
        // nothing is logged about it.
        QVERIFY(received->region);
        QVERIFY(!log.since_mark().contains(QStringLiteral("Could not read cloud region")));
        QTRY_VERIFY_WITH_TIMEOUT(!d.container_tab->container_conf_widget->_check_container_status_thread, 20000);
    }

    void applied_once_per_dialog() {
        SettingsDialog d(nullptr, {.auto_config = QStringLiteral("[add_cloud_config]\naccess_key = AKIAONCE\n")});
        QCOMPARE(received->runs, 0);  // not before it shows
        QDialog* base = &d;
        base->show();
        QCOMPARE(received->runs, 1);
        base->hide();
        // Hiding and showing again must not apply the text a second time.
        base->show();
        QCOMPARE(received->runs, 1);
        QVERIFY(d.isVisible());
        // Without a text, showing opens nothing.
        SettingsDialog plain(nullptr);
        plain.show();
        // Both dialogs share the runner and the record, so a run started by plain would raise this
        // count to 2.
        QCOMPARE(received->runs, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!d.container_tab->container_conf_widget->_check_container_status_thread &&
                                     !plain.container_tab->container_conf_widget->_check_container_status_thread,
                                 20000);
    }
};

VNT_TEST_MAIN(TestPrefAutoConfig)
#include "test_pref_auto_config.moc"
