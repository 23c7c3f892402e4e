// The application settings file: defaults, stored texts, dates, damaged files and the file's location.
#include "base/app_options.h"

#include "test_common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <functional>
#include <map>
#include <unistd.h>

using namespace std::chrono;

namespace {

QString config_home() { return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")); }
QString conf_dir() { return config_home() + QStringLiteral("/Vantora AI"); }
QString conf_path() { return conf_dir() + QStringLiteral("/app.conf"); }

AppDateTime at_micros(std::int64_t us) { return AppDateTime(microseconds(us)); }

// The file as sections of key -> text, read independently of the settings classes.
std::map<QString, std::map<QString, QString>> read_file() {
    std::map<QString, std::map<QString, QString>> out;
    QFile f(conf_path());
    if (!f.open(QIODevice::ReadOnly)) return out;
    QString section;
    for (const QString& raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2);
            out[section];
        } else if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0 && !section.isEmpty()) {
            out[section][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
        }
    }
    return out;
}

std::optional<QString> file_value(const QString& section, const QString& key) {
    const auto all = read_file();
    auto s = all.find(section);
    if (s == all.end()) return std::nullopt;
    auto k = s->second.find(key);
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

void write_file(const QByteArray& bytes) {
    QDir().mkpath(conf_dir());
    QFile f(conf_path());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

std::unique_ptr<AppConf> fresh() {
    auto c = std::make_unique<AppConf>();
    c->init();
    return c;
}

using Setter = std::function<void(AppConf&)>;

}  // namespace

Q_DECLARE_METATYPE(Setter)

class TestAppOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void defaults_without_file();
    void setter_writes_text_data();
    void setter_writes_text();
    void date_round_trip_data();
    void date_round_trip();
    void unreadable_values_read_as_defaults_data();
    void unreadable_values_read_as_defaults();
    void region_setter_skips_equal_value();
    void one_write_keeps_the_others();
    void damaged_file_reads_as_defaults_and_keeps_readable_sections();
    void binary_file_reads_as_defaults();
    void unwritable_folder_setters_throw_getters_answer();
    void file_lives_in_the_per_user_folder();
};

void TestAppOptions::init() { QDir(conf_dir()).removeRecursively(); }

void TestAppOptions::cleanup() {
    QFile::remove(conf_dir());  // a file put in the folder's place
    QDir(conf_dir()).removeRecursively();
}

void TestAppOptions::defaults_without_file() {
    const auto c = fresh();
    QCOMPARE(c->help__development_mode(), false);
    QCOMPARE(c->display_welcome_dialog(), std::optional<bool>());
    QCOMPARE(c->gpt__max_words(), 250);
    QCOMPARE(c->gpt__advanced_on(), false);
    QVERIFY(!c->last_check_dates__tutorial());
    QVERIFY(!c->last_check_dates__node_version());
    QCOMPARE(c->confirmation_settings__warn_for_unsaved_while_closing(), true);
    QCOMPARE(c->confirmation_settings__remind_how_k8s_terminal_works(), true);
    QCOMPARE(c->cloud__last_region_key(), std::optional<QString>());
    QVERIFY(!QFileInfo::exists(conf_path()));
    QVERIFY(!QFileInfo::exists(conf_dir()));
}

void TestAppOptions::setter_writes_text_data() {
    QTest::addColumn<Setter>("setter");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Setter>("check");  // reads back through a fresh instance

    QTest::newRow("welcome true") << Setter([](AppConf& c) { c.set_display_welcome_dialog(true); }) << "general"
                                  << "display_welcome_dialog" << "True"
                                  << Setter([](AppConf& c) { QCOMPARE(c.display_welcome_dialog(), true); });
    QTest::newRow("welcome false") << Setter([](AppConf& c) { c.set_display_welcome_dialog(false); }) << "general"
                                   << "display_welcome_dialog" << "False"
                                   << Setter([](AppConf& c) { QCOMPARE(c.display_welcome_dialog(), false); });
    QTest::newRow("advanced on") << Setter([](AppConf& c) { c.set_gpt__advanced_on(true); }) << "gpt"
                                 << "advanced_on" << "True"
                                 << Setter([](AppConf& c) { QCOMPARE(c.gpt__advanced_on(), true); });
    QTest::newRow("tutorial whole seconds")
        << Setter([](AppConf& c) { c.set_last_check_dates__tutorial(at_micros(1700000000000000LL)); })
        << "last_check_dates" << "tutorial" << "1700000000.0" << Setter([](AppConf& c) {
               QCOMPARE(c.last_check_dates__tutorial()->time_since_epoch().count(), 1700000000000000LL);
           });
    QTest::newRow("node version fraction")
        << Setter([](AppConf& c) { c.set_last_check_dates__node_version(at_micros(1700000000123456LL)); })
        << "last_check_dates" << "node_version" << "1700000000.123456" << Setter([](AppConf& c) {
               QCOMPARE(c.last_check_dates__node_version()->time_since_epoch().count(), 1700000000123456LL);
           });
    QTest::newRow("warn unsaved off")
        << Setter([](AppConf& c) { c.set_confirmation_settings__warn_for_unsaved_while_closing(false); })
        << "confirmation_settings" << "warn_for_unsaved_while_closing" << "False" << Setter([](AppConf& c) {
               QCOMPARE(c.confirmation_settings__warn_for_unsaved_while_closing(), false);
           });
    QTest::newRow("k8s reminder off")
        << Setter([](AppConf& c) { c.set_confirmation_settings__remind_how_k8s_terminal_works(false); })
        << "confirmation_settings" << "remind_how_k8s_terminal_works" << "False" << Setter([](AppConf& c) {
               QCOMPARE(c.confirmation_settings__remind_how_k8s_terminal_works(), false);
           });
    QTest::newRow("region key")
        << Setter([](AppConf& c) { c.set_cloud__last_region_key(QStringLiteral("eu-west-1")); }) << "cloud"
        << "last_region_key" << "eu-west-1" << Setter([](AppConf& c) {
               QCOMPARE(c.cloud__last_region_key(), std::optional<QString>(QStringLiteral("eu-west-1")));
           });
}

void TestAppOptions::setter_writes_text() {
    QFETCH(Setter, setter);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(Setter, check);
    {
        const auto c = fresh();
        setter(*c);  // no file yet: the first write creates it
        check(*c);
    }
    QVERIFY(QFileInfo::exists(conf_path()));
    QCOMPARE(file_value(section, key), std::optional<QString>(text));
    // Only the one section and key were written.
    const auto all = read_file();
    QCOMPARE(all.size(), std::size_t(1));
    QCOMPARE(all.begin()->second.size(), std::size_t(1));
    const auto again = fresh();
    check(*again);
}

void TestAppOptions::date_round_trip_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("text");
    QTest::newRow("now-ish") << qint64(1715950000654321LL) << "1715950000.654321";
    QTest::newRow("one microsecond past") << qint64(1700000000000001LL) << "1700000000.000001";
    QTest::newRow("epoch") << qint64(0) << "0.0";
    QTest::newRow("first microsecond") << qint64(1) << "0.000001";
    QTest::newRow("before 1970") << qint64(-1500000) << "-1.5";
    QTest::newRow("last second of year 9999") << qint64(253402300799000000LL) << "253402300799.0";
    QTest::newRow("year 2100") << qint64(4102444799999999LL) << "4102444799.999999";
}

void TestAppOptions::date_round_trip() {
    QFETCH(qint64, micros);
    QFETCH(QString, text);
    {
        const auto c = fresh();
        c->set_last_check_dates__tutorial(at_micros(micros));
        QVERIFY(c->last_check_dates__tutorial());
        QCOMPARE(c->last_check_dates__tutorial()->time_since_epoch().count(), micros);
    }
    QCOMPARE(file_value(QStringLiteral("last_check_dates"), QStringLiteral("tutorial")), std::optional<QString>(text));
    const auto c = fresh();
    QVERIFY(c->last_check_dates__tutorial());
    QCOMPARE(c->last_check_dates__tutorial()->time_since_epoch().count(), micros);
    QCOMPARE(AppConf::date_text(at_micros(micros)), text);
}

void TestAppOptions::unreadable_values_read_as_defaults_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Setter>("check");
    QTest::newRow("max_words not an integer")
        << QByteArray("[gpt]\nmax_words = many\n")
        << Setter([](AppConf& c) { QCOMPARE(c.gpt__max_words(), 250); });
    QTest::newRow("max_words fraction")
        << QByteArray("[gpt]\nmax_words = 1.5\n") << Setter([](AppConf& c) { QCOMPARE(c.gpt__max_words(), 250); });
    QTest::newRow("max_words 100")
        << QByteArray("[gpt]\nmax_words = 100\n") << Setter([](AppConf& c) { QCOMPARE(c.gpt__max_words(), 100); });
    QTest::newRow("development mode on") << QByteArray("[help]\ndevelopment_mode = True\n")
                                         << Setter([](AppConf& c) { QCOMPARE(c.help__development_mode(), true); });
    QTest::newRow("boolean not a boolean")
        << QByteArray("[confirmation_settings]\nwarn_for_unsaved_while_closing = perhaps\n[general]\n"
                      "display_welcome_dialog = 2\n")
        << Setter([](AppConf& c) {
               QCOMPARE(c.confirmation_settings__warn_for_unsaved_while_closing(), true);
               QCOMPARE(c.display_welcome_dialog(), std::optional<bool>());
           });
    QTest::newRow("date not a number") << QByteArray("[last_check_dates]\ntutorial = yesterday\n")
                                       << Setter([](AppConf& c) { QVERIFY(!c.last_check_dates__tutorial()); });
    QTest::newRow("date out of range")
        << QByteArray("[last_check_dates]\ntutorial = 1e300\nnode_version = nan\n") << Setter([](AppConf& c) {
               QVERIFY(!c.last_check_dates__tutorial());
               QVERIFY(!c.last_check_dates__node_version());
           });
    QTest::newRow("empty region key") << QByteArray("[cloud]\nlast_region_key =\n") << Setter([](AppConf& c) {
        QCOMPARE(c.cloud__last_region_key(), std::optional<QString>());
    });
}

void TestAppOptions::unreadable_values_read_as_defaults() {
    QFETCH(QByteArray, file);
    QFETCH(Setter, check);
    write_file(file);
    const auto c = fresh();
    check(*c);
}

void TestAppOptions::region_setter_skips_equal_value() {
    const auto c = fresh();
    c->set_cloud__last_region_key(QStringLiteral("us-east-1"));
    QVERIFY(QFile::remove(conf_path()));
    c->set_cloud__last_region_key(QStringLiteral("us-east-1"));
    QVERIFY2(!QFileInfo::exists(conf_path()), "an equal value must not rewrite the file");
    c->set_cloud__last_region_key(QStringLiteral("eu-central-1"));
    QCOMPARE(file_value(QStringLiteral("cloud"), QStringLiteral("last_region_key")),
             std::optional<QString>(QStringLiteral("eu-central-1")));

    // A stored empty text reads as none, so assigning the empty text still writes it.
    write_file("[cloud]\nlast_region_key =\n");
    const auto d = fresh();
    d->set_cloud__last_region_key(QString());
    QCOMPARE(file_value(QStringLiteral("cloud"), QStringLiteral("last_region_key")), std::optional<QString>(QString()));
    QCOMPARE(d->cloud__last_region_key(), std::optional<QString>());
}

void TestAppOptions::one_write_keeps_the_others() {
    write_file("# kept comment\n[help]\ndevelopment_mode = True\n\n[gpt]\nmax_words = 120\n");
    {
        const auto c = fresh();
        c->set_display_welcome_dialog(false);
        c->set_gpt__advanced_on(true);
        c->set_last_check_dates__tutorial(at_micros(1600000000500000LL));
        c->set_last_check_dates__node_version(at_micros(1600000001000000LL));
        c->set_confirmation_settings__warn_for_unsaved_while_closing(false);
        c->set_confirmation_settings__remind_how_k8s_terminal_works(false);
        c->set_cloud__last_region_key(QStringLiteral("ap-south-1"));
    }
    {
        const auto c = fresh();
        c->set_gpt__advanced_on(false);  // one more write
    }
    const auto c = fresh();
    QCOMPARE(c->help__development_mode(), true);
    QCOMPARE(c->gpt__max_words(), 120);
    QCOMPARE(c->display_welcome_dialog(), std::optional<bool>(false));
    QCOMPARE(c->gpt__advanced_on(), false);
    QCOMPARE(c->last_check_dates__tutorial()->time_since_epoch().count(), 1600000000500000LL);
    QCOMPARE(c->last_check_dates__node_version()->time_since_epoch().count(), 1600000001000000LL);
    QCOMPARE(c->confirmation_settings__warn_for_unsaved_while_closing(), false);
    QCOMPARE(c->confirmation_settings__remind_how_k8s_terminal_works(), false);
    QCOMPARE(c->cloud__last_region_key(), std::optional<QString>(QStringLiteral("ap-south-1")));
    const auto all = read_file();
    QCOMPARE(all.size(), std::size_t(6));  // help, gpt, general, last_check_dates, confirmation_settings, cloud
    QFile f(conf_path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("# kept comment"));
}

void TestAppOptions::damaged_file_reads_as_defaults_and_keeps_readable_sections() {
    static const char raw[] = "[gpt]\nmax_words = 90\nthis line has no separator\n"
                             "[confirmation_settings]\nwarn_for_unsaved_while_closing = \x01\x02garbage\n"
                             "\xff\xfe\x00\x13 broken bytes\n[cloud\nlast_region_key = ???\n"
                             "[last_check_dates]\ntutorial = 1700000000.25\n";
    const QByteArray damaged(raw, sizeof(raw) - 1);
    write_file(damaged);
    {
        const auto c = fresh();
        QCOMPARE(c->gpt__max_words(), 90);
        QCOMPARE(c->confirmation_settings__warn_for_unsaved_while_closing(), true);  // unreadable value
        QCOMPARE(c->last_check_dates__tutorial()->time_since_epoch().count(), 1700000000250000LL);
        QCOMPARE(c->help__development_mode(), false);
        c->set_gpt__advanced_on(true);
    }
    const auto c = fresh();
    QCOMPARE(c->gpt__max_words(), 90);
    QCOMPARE(c->gpt__advanced_on(), true);
    QCOMPARE(c->last_check_dates__tutorial()->time_since_epoch().count(), 1700000000250000LL);
    QCOMPARE(c->confirmation_settings__warn_for_unsaved_while_closing(), true);
    // The damaged original is kept beside the rewritten file.
    QFile bak(conf_path() + QStringLiteral(".bak"));
    QVERIFY(bak.open(QIODevice::ReadOnly));
    QCOMPARE(bak.readAll(), damaged);
}

void TestAppOptions::binary_file_reads_as_defaults() {
    QByteArray junk;
    for (int i = 0; i < 512; ++i) junk.append(char((i * 37 + 11) & 0xff));
    write_file(junk);
    const auto c = fresh();
    QCOMPARE(c->gpt__max_words(), 250);
    QCOMPARE(c->gpt__advanced_on(), false);
    QCOMPARE(c->confirmation_settings__remind_how_k8s_terminal_works(), true);
    QVERIFY(!c->last_check_dates__node_version());
    QCOMPARE(c->cloud__last_region_key(), std::optional<QString>());
    c->set_confirmation_settings__remind_how_k8s_terminal_works(false);
    QCOMPARE(fresh()->confirmation_settings__remind_how_k8s_terminal_works(), false);
}

void TestAppOptions::unwritable_folder_setters_throw_getters_answer() {
    // A file where the folder should be: no write can succeed, whoever runs the test.
    {
        QFile blocker(conf_dir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    const auto c = fresh();
    const std::vector<std::pair<const char*, Setter>> setters = {
        {"welcome", [](AppConf& a) { a.set_display_welcome_dialog(true); }},
        {"advanced", [](AppConf& a) { a.set_gpt__advanced_on(true); }},
        {"tutorial", [](AppConf& a) { a.set_last_check_dates__tutorial(at_micros(1700000000000000LL)); }},
        {"node version", [](AppConf& a) { a.set_last_check_dates__node_version(at_micros(1700000000000000LL)); }},
        {"warn", [](AppConf& a) { a.set_confirmation_settings__warn_for_unsaved_while_closing(false); }},
        {"remind", [](AppConf& a) { a.set_confirmation_settings__remind_how_k8s_terminal_works(false); }},
        {"region", [](AppConf& a) { a.set_cloud__last_region_key(QStringLiteral("eu-west-1")); }},
    };
    for (const auto& [name, set] : setters) {
        bool threw = false;
        try {
            set(*c);
        } catch (const vantoracore::CoreError& e) {
            threw = true;
            QCOMPARE(e.kind(), vantoracore::ErrorKind::OSError);
        }
        QVERIFY2(threw, name);
    }
    // The getters still answer, with what the file (none) holds.
    QCOMPARE(c->display_welcome_dialog(), std::optional<bool>());
    QCOMPARE(c->gpt__advanced_on(), false);
    QVERIFY(!c->last_check_dates__tutorial());
    QVERIFY(!c->last_check_dates__node_version());
    QCOMPARE(c->confirmation_settings__warn_for_unsaved_while_closing(), true);
    QCOMPARE(c->confirmation_settings__remind_how_k8s_terminal_works(), true);
    QCOMPARE(c->cloud__last_region_key(), std::optional<QString>());
    QCOMPARE(c->gpt__max_words(), 250);

    if (::geteuid() != 0) {
        // A real read-only folder, where permissions apply.
        QVERIFY(QFile::remove(conf_dir()));
        QVERIFY(QDir().mkpath(conf_dir()));
        QFile::setPermissions(conf_dir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const auto d = fresh();
        bool threw = false;
        try {
            d->set_gpt__advanced_on(true);
        } catch (const vantoracore::CoreError&) {
            threw = true;
        }
        QFile::setPermissions(conf_dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(threw);
        QCOMPARE(d->gpt__advanced_on(), false);
    }
}

void TestAppOptions::file_lives_in_the_per_user_folder() {
    const QString expected_dir = QDir::cleanPath(config_home() + QStringLiteral("/Vantora AI"));
    const auto c = fresh();
    QCOMPARE(c->get_default_config_dir(), expected_dir);
    QCOMPARE(c->get_conf_file_name(), QStringLiteral("app.conf"));
    QCOMPARE(c->conf_file_path(), expected_dir + QStringLiteral("/app.conf"));

    // Once the application carries its names, Qt's per-application folder is the same one.
    const QString old_name = QCoreApplication::applicationName();
    const QString old_org = QCoreApplication::organizationName();
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("Vantora AI"));
    QCOMPARE(QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)), expected_dir);
    QCOMPARE(AppConf().get_default_config_dir(), expected_dir);
    QCoreApplication::setApplicationName(old_name);
    QCoreApplication::setOrganizationName(old_org);

    QCOMPARE(app_options_glbl().conf_file_path(), expected_dir + QStringLiteral("/app.conf"));
    app_options_glbl().set_gpt__advanced_on(true);
    QVERIFY(QFileInfo::exists(expected_dir + QStringLiteral("/app.conf")));
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/app.conf")));
    QVERIFY(QFileInfo(expected_dir + QStringLiteral("/app.conf")).absoluteFilePath().startsWith(config_home()));
    QCOMPARE(fresh()->gpt__advanced_on(), true);
}

VNT_TEST_MAIN(TestAppOptions)
#include "test_app_options.moc"
