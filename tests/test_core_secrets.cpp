// Secrets in the keyring, memory or an opted-in file: which store the application picks, secret settings and
// account secrets kept as references, a known password in no file, log line or error text, and the fall-back
// when a D-Bus session has no secret service. The suite runs three times (tests/CMakeLists.txt):
// VNT_SECRETS_EXPECT=keyring inside tests/with_keyring.sh, memory (no D-Bus session) and file.
#include "test_common.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"
#include "vantoracore/secret_store.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSet>
#include <QUuid>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace vantoracore;

namespace {

QString expected_mode() {
    const QString m = qEnvironmentVariable("VNT_SECRETS_EXPECT");
    return m.isEmpty() ? QStringLiteral("memory") : m;
}

DefaultSecretBackend& app_backend() {
    auto* b = dynamic_cast<DefaultSecretBackend*>(secret_store_glbl().backend().get());
    if (!b) qFatal("the application's store is not over the default backend");
    return *b;
}

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Files under `root` whose bytes hold `needle`.
QStringList files_holding(const QString& root, const QString& needle) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (file_bytes(path).contains(needle.toUtf8())) found << path;
    }
    return found;
}

// Runs `f` on a thread of its own, as a job would, and returns its result: keyring reads wait only there.
template <class F>
auto off_gui_thread(F f) {
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

// Holds the keychain thread until release() or the end of the scope (a failed check must not leave it held).
class KeychainHold {
public:
    KeychainHold() : m_release(testing::hold_keychain_thread()) {}
    ~KeychainHold() { release(); }
    void release() {
        if (m_release) std::exchange(m_release, nullptr)();
    }

private:
    std::function<void()> m_release;
};

const char* mode_name(DefaultSecretBackend::Mode m) {
    switch (m) {
        case DefaultSecretBackend::Mode::Keyring: return "keyring";
        case DefaultSecretBackend::Mode::File: return "file";
        case DefaultSecretBackend::Mode::Memory: return "memory";
    }
    return "?";
}

}  // namespace

class TestCoreSecrets : public QObject {
    Q_OBJECT

    vnt_test::LogCapture m_log;
    QString m_home;

private Q_SLOTS:
    void initTestCase() {
        if (expected_mode() != QLatin1String("keyring") && !qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) {
            // No session bus to find: the keyring is missing, as on a machine without one.
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qunsetenv("DISPLAY");
        }
        m_home = QDir::homePath() + QStringLiteral("/.vantora");
        testing::reset(m_home);
        m_log.start(QDir::homePath() + QStringLiteral("/secrets.log"));
        if (expected_mode() == QLatin1String("file")) core_conf_glbl().set_security__allow_file_secret_store(true);
    }

    // The first put picks the store; only the memory store warns (once per process), only the file store
    // writes a file, private to the user.
    void first_put_picks_the_store() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        m_log.mark();
        OPResult first, second;
        const QString ref = secret_store_glbl().put(QStringLiteral("test"), QStringLiteral("first-put-value"), &first);
        const QString ref2 = secret_store_glbl().put(QStringLiteral("test"), QStringLiteral("second-put-value"), &second);
        QVERIFY(SecretStore::is_ref(ref));
        QCOMPARE(QString::fromLatin1(mode_name(app_backend().mode())), expected_mode());
        // Only memory loses values at exit: savers say so on every save then (the keyring and the file keep them).
        QCOMPARE(secret_store_glbl().values_end_with_process(), expected_mode() == QLatin1String("memory"));
        QCOMPARE(secret_store_glbl().get(ref), std::optional(QStringLiteral("first-put-value")));
        QVERIFY(!second.warning);
        const QString memory_warning = QStringLiteral("Secrets are kept in memory only");
        const QString logged = m_log.since_mark();
        const QString file_path = m_home + QStringLiteral("/secrets/secrets.json");
        if (expected_mode() == QLatin1String("memory")) {
            QVERIFY(first.warning);
            QVERIFY(first.msgs_text().contains(memory_warning));
            QCOMPARE(logged.count(memory_warning), 1);
        } else {
            QCOMPARE(logged.count(memory_warning), 0);
        }
        if (expected_mode() == QLatin1String("file")) {
            QVERIFY(first.warning);
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(file_path).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
            QCOMPARE(::stat(QFile::encodeName(QFileInfo(file_path).absolutePath()).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
            QVERIFY(file_bytes(file_path).contains("second-put-value"));
            secret_store_glbl().remove(ref2);
            QVERIFY(!file_bytes(file_path).contains("second-put-value"));
        } else {
            QVERIFY(!QFileInfo::exists(file_path));
            secret_store_glbl().remove(ref2);
        }
        QCOMPARE(secret_store_glbl().get(ref2), std::nullopt);
        if (expected_mode() == QLatin1String("keyring")) {
            // A backend with an empty cache reads the value back from the keyring itself (off the GUI thread).
            KeychainSecretBackend fresh;
            QCOMPARE(off_gui_thread([&] { return fresh.read(ref.mid(SecretStore::REF_PREFIX.size())); }),
                     std::optional(QStringLiteral("first-put-value")));
            QCOMPARE(off_gui_thread([&] { return fresh.read(ref2.mid(SecretStore::REF_PREFIX.size())); }), std::nullopt);
        }
        secret_store_glbl().remove(ref);
    }

    // A known password set through every secret setting, an account and a saved connection: read back in
    // this process, referenced from the files, and absent from every other file, the log and error texts.
    void known_password_is_kept_out_of_files_and_logs() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        const QString password = QStringLiteral("Kn0wn-Pa55-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString conn_str = QStringLiteral("postgresql://tracker:%1@db.internal/mlflow").arg(password);
        CoreConf& conf = core_conf_glbl();
        m_log.mark();

        conf.set_mlflow__db_conn_str(conn_str);
        conf.set_network__proxy_user(QStringLiteral("proxyuser"));
        conf.set_network__proxy_pwd(password);
        const int index = conf.add_cloud_config_as_default(QJsonObject{{QStringLiteral("name"), QStringLiteral("acct")},
                                                                        {QStringLiteral("access_key"), QStringLiteral("AKIDKNOWN")},
                                                                        {QStringLiteral("secret_key"), password}});
        auto pg = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        pg->host = QStringLiteral("db.internal");
        pg->database = QStringLiteral("shop");
        pg->user = QStringLiteral("reader");
        pg->password = password;
        auto provider = DefinedConnectionProviderFactory::get_defined_conn_provider(std::make_shared<const LocalRegion>(QStringLiteral("secrets")));
        const IdResult made = provider->create(QStringLiteral("Shop"), pg, QString(), false);
        QVERIFY2(made.op_result.success, qPrintable(made.op_result.msgs_text()));

        // Read back through the application's own paths.
        QCOMPARE(conf.mlflow__db_conn_str(), std::optional(conn_str));
        QCOMPARE(conf.network__proxy_pwd(), std::optional(password));
        const QJsonObject stored_account = conf.cloud_config_list().at(index).toObject();
        QVERIFY(SecretStore::is_ref(stored_account.value(QStringLiteral("secret_key")).toString()));
        QCOMPARE(secret_store_glbl().get(stored_account.value(QStringLiteral("secret_key")).toString()), std::optional(password));
        QCOMPARE(conf.cloud__default_config_index(), index);
        const auto conn = provider->get_conn(made.id);
        QVERIFY(conn.item);
        QCOMPARE(static_cast<const RelationalConnConf&>(*conn.item->conn_conf).password, password);
        for (const char* key : {"db_conn_str", "proxy_pwd"}) {
            const std::optional<QString> text =
                conf.config().get(QString::fromLatin1(key) == QLatin1String("db_conn_str") ? QStringLiteral("mlflow") : QStringLiteral("network"),
                                  QString::fromLatin1(key));
            QVERIFY(text && SecretStore::is_ref(*text));
        }

        // Text that reaches the log or an error is masked.
        log_manager_glbl().get_logger().error(QStringLiteral("connecting with %1").arg(conn_str));
        conf.set_network__proxy_host(QStringLiteral("proxy.example.invalid"));
        conf.set_network__proxy_port(QStringLiteral("80a"));
        try {
            conf.apply_proxy_settings();
            QFAIL("a bad port was accepted");
        } catch (const CoreError& e) {
            QVERIFY(!QString::fromUtf8(e.what()).contains(password));
        }
        conf.set_network__proxy_port(QStringLiteral("3128"));
        conf.apply_proxy_settings();  // logs the proxy it applied
        QVERIFY(CoreConf::container_cli_environment({}).value(QStringLiteral("http_proxy")).contains(password));
        conf.set_network__proxy_host(std::nullopt);
        conf.apply_proxy_settings();

        const QString logged = m_log.since_mark();
        QVERIFY(logged.contains(QStringLiteral("connecting with")));
        QVERIFY(!logged.contains(password));

        const QString file_path = m_home + QStringLiteral("/secrets/secrets.json");
        QStringList holding = files_holding(QDir::homePath(), password);
        if (expected_mode() == QLatin1String("file")) {
            QVERIFY(holding.removeAll(file_path) == 1);
        }
        QCOMPARE(holding, QStringList());

        // Clearing a setting removes its value from the store too.
        const QString proxy_ref = *conf.config().get(QStringLiteral("network"), QStringLiteral("proxy_pwd"));
        conf.set_network__proxy_pwd(std::nullopt);
        QCOMPARE(conf.network__proxy_pwd(), std::nullopt);
        QCOMPARE(secret_store_glbl().get(proxy_ref), std::nullopt);
        conf.set_mlflow__db_conn_str(std::nullopt);
        conf.set_network__proxy_user(std::nullopt);
        QVERIFY(provider->delete_conn(made.id).success);
    }

    // Clear text an older build or a user left in the file is never handed out as a secret.
    void clear_text_in_the_file_reads_as_unset() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        CoreConf& conf = core_conf_glbl();
        conf._save_value(QStringLiteral("network"), QStringLiteral("proxy_pwd"), QStringLiteral("plain-text"));
        QCOMPARE(conf.network__proxy_pwd(), std::nullopt);
        conf._save_value(QStringLiteral("network"), QStringLiteral("proxy_pwd"), SecretStore::REF_PREFIX + QUuid::createUuid().toString(QUuid::WithoutBraces));
        QCOMPARE(conf.network__proxy_pwd(), std::nullopt);  // a value the store no longer holds
        conf.set_network__proxy_pwd(std::nullopt);
    }

    // A D-Bus session without a secret service: the first put falls back to memory within the 5 s limit and
    // the value still reads back. Runs this executable again inside such a session.
    void fallback_without_secret_service() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) {
            QVERIFY(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
            QElapsedTimer t;
            t.start();
            OPResult warning;
            const QString ref = secret_store_glbl().put(QStringLiteral("test"), QStringLiteral("probe-value"), &warning);
            QVERIFY2(t.elapsed() < vnt_test::ms(5500), qPrintable(QString::number(t.elapsed())));
            QCOMPARE(QString::fromLatin1(mode_name(app_backend().mode())), QStringLiteral("memory"));
            QVERIFY(warning.warning);
            QCOMPARE(secret_store_glbl().get(ref), std::optional(QStringLiteral("probe-value")));
            return;
        }
        if (expected_mode() != QLatin1String("memory")) QSKIP("runs once, in the memory run");
        const QString runner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
        if (runner.isEmpty()) QSKIP("dbus-run-session is not installed (scripts/install-deps.sh installs dbus)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A session bus that activates nothing: no secret service can appear on it.
        const QString bus_conf = dir.filePath(QStringLiteral("session.conf"));
        QFile f(bus_conf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        f.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VNT_SECRETS_PROBE"), QStringLiteral("1"));
        env.insert(QStringLiteral("VNT_TEST_SESSION_BUS"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(runner, {QStringLiteral("--config-file=") + bus_conf, QStringLiteral("--"),
                             QCoreApplication::applicationFilePath(), QStringLiteral("fallback_without_secret_service")});
        VNT_VERIFY_WAIT(vnt_test::wait_started(child, vnt_test::ms(5000)));
        const QString waited = vnt_test::wait_finished(child, vnt_test::ms(60000));
        if (!waited.isEmpty()) child.kill(), child.waitForFinished(vnt_test::ms(3000));
        VNT_VERIFY_WAIT(waited);
        const QString out = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("PASS   : TestCoreSecrets::fallback_without_secret_service")), qPrintable(out));
    }

    // Accounts: added as the default with the secret moved to the store, listed afresh, deleted with their
    // secret while the default index follows the list.
    void cloud_accounts_list_default_and_delete() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        const auto start = CloudConfManager::get_cloud_config_list().size();
        const int a = core_conf_glbl().add_cloud_config_as_default(
            {{QStringLiteral("user_name"), QStringLiteral("ann")}, {QStringLiteral("access_key"), QStringLiteral("AKIDANN")},
             {QStringLiteral("secret_key"), QStringLiteral("ann-secret-1")}});
        const int b = core_conf_glbl().add_cloud_config_as_default(
            {{QStringLiteral("user_name"), QStringLiteral("bob"), }, {QStringLiteral("aws_profile"), QStringLiteral("work")}});
        QCOMPARE(b, a + 1);
        const auto list = CloudConfManager::get_cloud_config_list();
        QCOMPARE(list.size(), start + 2);
        QCOMPARE(list.at(a)->user_name, QStringLiteral("ann"));
        QVERIFY(list.at(a)->is_ready());
        QCOMPARE(static_cast<const AWSCloudAuth&>(*list.at(a)->cloud_auth).aws_secret_access_key, QStringLiteral("ann-secret-1"));
        QVERIFY(!list.at(a)->to_conf_dict().contains(QStringLiteral("secret_key")));
        QCOMPARE(CloudConfManager::get_default_cloud_conf()->user_name, QStringLiteral("bob"));
        const QString ann_ref = core_conf_glbl().cloud_config_list().at(a).toObject().value(QStringLiteral("secret_key")).toString();

        QVERIFY(CloudConfManager::delete_cloud_config(a));
        QCOMPARE(secret_store_glbl().get(ann_ref), std::nullopt);
        QCOMPARE(CloudConfManager::get_default_cloud_conf()->user_name, QStringLiteral("bob"));  // index followed
        QVERIFY(!CloudConfManager::delete_cloud_config(1000));
        QVERIFY(CloudConfManager::delete_cloud_config(a));
        QCOMPARE(CloudConfManager::get_default_cloud_conf(), nullptr);

        // A damaged list is neither read nor overwritten, and the secret of a refused account leaves the store.
        const QString damaged = QStringLiteral("[{\"user_name\": \"kept\"");
        core_conf_glbl()._save_value(QStringLiteral("cloud"), QStringLiteral("accounts"), damaged);
        QVERIFY(CloudConfManager::get_cloud_config_list().empty());
        const auto count_value = [] {
            return files_holding(QDir::homePath(), QStringLiteral("refused-secret-9")).size();
        };
        try {
            core_conf_glbl().add_cloud_config_as_default({{QStringLiteral("secret_key"), QStringLiteral("refused-secret-9")}});
            QFAIL("a damaged account list was overwritten");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
            QVERIFY(e.message().contains(QStringLiteral("damaged")));
        }
        try {
            CloudConfManager::delete_cloud_config(0);
            QFAIL("a damaged account list was overwritten");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
        }
        QCOMPARE(core_conf_glbl().config().get(QStringLiteral("cloud"), QStringLiteral("accounts")), std::optional(damaged));
        QCOMPARE(count_value(), 0);  // not even in the opted-in file store
        core_conf_glbl()._save_value(QStringLiteral("cloud"), QStringLiteral("accounts"), QStringLiteral("[]"));

        // The test slot still wins over the stored default.
        auto slot = std::make_shared<CloudConf>();
        slot->user_name = QStringLiteral("slot");
        testing::set_default_cloud_conf(slot);
        QCOMPARE(CloudConfManager::get_default_cloud_conf()->user_name, QStringLiteral("slot"));
        testing::set_default_cloud_conf(nullptr);
    }

    // Job threads add accounts and store and read values at once: every account lands, every value reads back.
    void many_job_threads() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        const qsizetype start = core_conf_glbl().cloud_config_list().size();
        constexpr int kThreads = 8, kEach = 4;
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &failures] {
                try {
                    for (int i = 0; i < kEach; ++i) {
                        const QString value = QStringLiteral("thread-value-%1-%2").arg(t).arg(i);
                        core_conf_glbl().add_cloud_config_as_default(
                            {{QStringLiteral("user_name"), QStringLiteral("u%1-%2").arg(t).arg(i)}, {QStringLiteral("secret_key"), value}});
                        const QString ref = secret_store_glbl().put(QStringLiteral("test"), value);
                        if (secret_store_glbl().get(ref) != value) ++failures;
                        secret_store_glbl().remove(ref);
                    }
                } catch (...) {
                    ++failures;
                }
            });
        for (auto& th : threads) th.join();
        QCOMPARE(failures.load(), 0);
        const QJsonArray list = core_conf_glbl().cloud_config_list();
        QCOMPARE(list.size(), start + kThreads * kEach);
        QSet<QString> users;
        for (qsizetype i = start; i < list.size(); ++i) {
            const QJsonObject o = list.at(i).toObject();
            users.insert(o.value(QStringLiteral("user_name")).toString());
            const QString ref = o.value(QStringLiteral("secret_key")).toString();
            QVERIFY(secret_store_glbl().get(ref).value_or(QString()).startsWith(QStringLiteral("thread-value-")));
        }
        QCOMPARE(users.size(), kThreads * kEach);
        while (core_conf_glbl().cloud_config_list().size() > start) QVERIFY(CloudConfManager::delete_cloud_config(int(start)));
    }

    void aws_profiles_data() {
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("profiles");
        QTest::newRow("no files") << QByteArray() << QByteArray() << QStringList();
        QTest::newRow("both, file order") << QByteArray("[work]\naws_access_key_id = AKIDWORK\naws_secret_access_key = work-secret\n[default]\n")
                                          << QByteArray("[profile extra]\nregion = eu-west-1\n[default]\nregion = us-east-1\n")
                                          << QStringList{QStringLiteral("work"), QStringLiteral("default"), QStringLiteral("extra")};
        QTest::newRow("config only") << QByteArray() << QByteArray("[profile b]\n[profile a]\nregion = eu-north-1\n")
                                     << QStringList{QStringLiteral("b"), QStringLiteral("a")};
    }

    // Profiles come from the files $AWS_SHARED_CREDENTIALS_FILE and $AWS_CONFIG_FILE name, in file order.
    void aws_profiles() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        QFETCH(QByteArray, credentials);
        QFETCH(QByteArray, config);
        QFETCH(QStringList, profiles);
        QTemporaryDir dir;
        const auto put = [&](const char* name, const QByteArray& bytes) {
            const QString path = dir.filePath(QString::fromLatin1(name));
            if (!bytes.isEmpty()) {
                QFile f(path);
                if (f.open(QIODevice::WriteOnly)) f.write(bytes);
            }
            return path;
        };
        qputenv("AWS_SHARED_CREDENTIALS_FILE", put("credentials", credentials).toUtf8());
        qputenv("AWS_CONFIG_FILE", put("config", config).toUtf8());
        const QStringList got = CloudConfManager::available_profiles();
        const CloudConfPtr work = CloudConfManager::from_profile(QStringLiteral("work"));
        const CloudConfPtr a = CloudConfManager::from_profile(QStringLiteral("a"));
        const CloudConfPtr missing = CloudConfManager::from_profile(QStringLiteral("nope"));
        qunsetenv("AWS_SHARED_CREDENTIALS_FILE");
        qunsetenv("AWS_CONFIG_FILE");
        QCOMPARE(got, profiles);
        QCOMPARE(missing, nullptr);
        QCOMPARE(work != nullptr, profiles.contains(QStringLiteral("work")));
        if (work) {
            const auto& auth = static_cast<const AWSCloudAuth&>(*work->cloud_auth);
            QCOMPARE(auth.aws_profile, QStringLiteral("work"));
            QCOMPARE(auth.aws_access_key_id, QStringLiteral("AKIDWORK"));
            QCOMPARE(auth.aws_secret_access_key, QStringLiteral("work-secret"));
            QVERIFY(work->is_ready());
        }
        if (a) QCOMPARE(a->region, QStringLiteral("eu-north-1"));
        QCOMPARE(a != nullptr, profiles.contains(QStringLiteral("a")));
    }

    // Certificate checks stay on for the proxy unless the user ticked network__disable_ssl_check (or the caller
    // says so); typing a proxy host never ticks it, and ticking it logs a warning.
    void proxy_certificate_checks() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        CoreConf& conf = core_conf_glbl();
        conf.set_network__proxy_host(QStringLiteral("proxy.example.invalid"));
        conf.set_network__proxy_port(QStringLiteral("8080"));
        m_log.mark();
        conf.apply_proxy_settings();
        QVERIFY(!conf.network__disable_ssl_check());
        QVERIFY(!CoreConf::proxy_skips_certificate_checks());
        conf.set_network__disable_ssl_check(true);
        conf.apply_proxy_settings();
        QVERIFY(CoreConf::proxy_skips_certificate_checks());
        QVERIFY(m_log.since_mark().contains(QStringLiteral("Certificate checks are off for connections through the proxy")));
        conf.apply_proxy_settings(false);
        QVERIFY(!CoreConf::proxy_skips_certificate_checks());
        conf.set_network__proxy_host(std::nullopt);
        conf.apply_proxy_settings();  // no proxy, nothing to skip
        QVERIFY(!CoreConf::proxy_skips_certificate_checks());
        conf.set_network__disable_ssl_check(false);
        conf.set_network__proxy_port(std::nullopt);
    }

    // The GUI thread only reads the cache: with the keyring hung, a read there that misses answers none at once
    // (a job thread would wait up to 5 s), and the read it started fills the cache once the keyring answers.
    void gui_thread_read_does_not_wait_for_a_hung_keyring() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        const bool keyring_run = expected_mode() == QLatin1String("keyring");
        const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString value = QStringLiteral("cold-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        if (keyring_run) {  // in the keyring, not in the cache of the backend below
            KeychainSecretBackend writer;
            QVERIFY(off_gui_thread([&] { writer.write(key, QStringLiteral("test"), value); return true; }));
        }
        KeychainSecretBackend keyring;  // the application's 5 s limit
        KeychainHold hold;
        QElapsedTimer t;
        t.start();
        QCOMPARE(keyring.read(key), std::nullopt);
        QCOMPARE(secret_store_glbl().get(SecretStore::REF_PREFIX + key), std::nullopt);  // the application's store too
        QVERIFY2(t.elapsed() < vnt_test::ms(1000), qPrintable(QString::number(t.elapsed())));
        QVERIFY(keyring.available());  // a miss on the GUI thread is not a keyring failure
        hold.release();
        if (keyring_run) {
            QTRY_COMPARE_WITH_TIMEOUT(keyring.read(key), std::optional(value), 5000);
            off_gui_thread([&] { keyring.erase(key); return true; });
            QCOMPARE(keyring.read(key), std::nullopt);
        }
    }

    // What the settings refer to is read ahead (the core does it at start): with the keyring answering, the cache
    // holds it before anything asks; the proxy's password is read where the proxy is used, so a proxy applied
    // on the GUI thread before the keyring answered still carries it.
    void settings_secrets_read_ahead() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        CoreConf& conf = core_conf_glbl();
        const QString value = QStringLiteral("ahead") + QUuid::createUuid().toString(QUuid::Id128).left(10);
        QString ref;
        if (expected_mode() == QLatin1String("keyring")) {
            // Stored by another backend: the application's store has it in the keyring only.
            const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
            KeychainSecretBackend writer;
            QVERIFY(off_gui_thread([&] { writer.write(key, QStringLiteral("settings"), value); return true; }));
            ref = SecretStore::REF_PREFIX + key;
            conf._save_value(QStringLiteral("network"), QStringLiteral("proxy_pwd"), ref);
            QVERIFY(!app_backend().keyring()->cached(key));
            KeychainHold hold;
            conf.warm_secrets();
            conf.set_network__proxy_host(QStringLiteral("proxy.example.invalid"));
            conf.set_network__proxy_port(QStringLiteral("3128"));
            conf.set_network__proxy_user(QStringLiteral("ann"));
            conf.apply_proxy_settings();  // the keyring has not answered yet
            QVERIFY(!app_backend().keyring()->cached(key));
            hold.release();
            QTRY_COMPARE_WITH_TIMEOUT(app_backend().keyring()->cached(key), std::optional(value), 5000);
        } else {
            conf.set_network__proxy_pwd(value);
            ref = conf.config().get(QStringLiteral("network"), QStringLiteral("proxy_pwd")).value_or(QString());
            conf.set_network__proxy_host(QStringLiteral("proxy.example.invalid"));
            conf.set_network__proxy_port(QStringLiteral("3128"));
            conf.set_network__proxy_user(QStringLiteral("ann"));
            conf.apply_proxy_settings();
        }
        QCOMPARE(conf.network__proxy_pwd(), std::optional(value));
        QCOMPARE(CoreConf::container_cli_environment({}).value(QStringLiteral("https_proxy")),
                 QStringLiteral("http://ann:%1@proxy.example.invalid:3128").arg(value));
        QCOMPARE(QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("https://example.org/")))).value(0).password(),
                 value);
        conf.set_network__proxy_host(std::nullopt);
        conf.set_network__proxy_port(std::nullopt);
        conf.set_network__proxy_user(std::nullopt);
        conf.apply_proxy_settings();
        off_gui_thread([&] { conf.set_network__proxy_pwd(std::nullopt); return true; });
        QCOMPARE(off_gui_thread([&] { return secret_store_glbl().get(ref); }), std::nullopt);
    }

    // A keyring that does not answer in time counts as none.
    void keyring_time_out_counts_as_none() {
        if (qEnvironmentVariableIsSet("VNT_SECRETS_PROBE")) QSKIP("child run of fallback_without_secret_service");
        KeychainSecretBackend keyring(std::chrono::milliseconds(0));
        try {
            keyring.write(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("test"), QStringLiteral("v"));
            QFAIL("a keyring that cannot answer in time was used");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::NotConfigured);
        }
        QVERIFY(!keyring.available());
    }
};

VNT_TEST_MAIN(TestCoreSecrets)
#include "test_core_secrets.moc"
