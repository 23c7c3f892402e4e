// Cluster accounts and the cluster console: the stored account list (fresh per read, secrets as references),
// hash keys that follow the token and the password, cluster regions built from the stored list; the console
// client against a real `vantora-stubsvc --kind console` on loopback (sign-in, 401, password change and reset,
// code generation), cleartext refused before connecting, and unreadable answers as errors; cluster workers
// launched through the console as real agents, reached with their record's address and token.
#include "test_common.h"
#include "console_fixture.h"
#include "readiness_cases.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/k8s.h"
#include "vantoracore/regions.h"
#include "vantoracore/secret_store.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QJsonArray>
#include <memory>

using namespace vantoracore;

namespace {

K8sConfig account(const QString& host, const QString& email, const QString& token = {}) {
    K8sConfig c(host, email, token);
    c.cluster_name = QStringLiteral("c-") + email.section(QLatin1Char('@'), 0, 0);
    c.region_name = QStringLiteral("eu");
    return c;
}

// Every file under the core home, concatenated.
QByteArray home_files() {
    QByteArray all;
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    return all;
}

// A loopback HTTP server giving one fixed answer to every request (or none at all), counting connections.
class FixedServer : public QObject {
public:
    // `sign_in`: renewals of a sign-in get tokens, every other request the answer.
    explicit FixedServer(QByteArray answer_, bool sign_in = false) : answer(std::move(answer_)), m_sign_in(sign_in) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++connections;
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_seen[s] += s->readAll();
                    if (!answer.isEmpty() && m_seen[s].contains("\r\n\r\n")) {
                        const bool renewal = m_sign_in && m_seen[s].startsWith("POST /api/v1/auth/refresh ");
                        s->write(renewal ? QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n"
                                                      "Connection: close\r\n\r\n{\"access_token\":\"acc\",\"expires_in\":3600}")
                                         : answer);
                        s->disconnectFromHost();
                    }
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }
    int connections = 0;
    QByteArray answer;

private:
    bool m_sign_in = false;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_seen;
};

QByteArray http_answer(int status, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

class TestCoreCluster : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        core_conf_glbl().set_k8s_config_list({});
    }

    void hash_key_follows_every_persisted_field_data() {
        QTest::addColumn<QString>("field");
        for (const char* f : {"host_url", "email", "cluster_name", "region_name", "refresh_token", "password", "password_set"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void hash_key_follows_every_persisted_field() {
        QFETCH(QString, field);
        K8sConfig a = account(QStringLiteral("https://c.example"), QStringLiteral("ada@x.org"), QStringLiteral("tok-1"));
        a.set_password(QStringLiteral("pw-1"));
        K8sConfig b = a;
        QCOMPARE(a.hash_key(), b.hash_key());
        QVERIFY(a == b);
        if (field == QLatin1String("host_url")) b.host_url += QStringLiteral("/x");
        if (field == QLatin1String("email")) b.email = QStringLiteral("bob@x.org");
        if (field == QLatin1String("cluster_name")) b.cluster_name = QStringLiteral("other");
        if (field == QLatin1String("region_name")) b.region_name = QStringLiteral("us");
        if (field == QLatin1String("refresh_token")) b.refresh_token = QStringLiteral("tok-2");
        if (field == QLatin1String("password")) b.set_password(QStringLiteral("pw-2"));
        if (field == QLatin1String("password_set")) b.password.reset();
        QVERIFY(a.hash_key() != b.hash_key());
        QVERIFY(!(a == b));
        // Neither the token nor the password shows in the key.
        for (const K8sConfig& c : {a, b}) {
            QVERIFY(!c.hash_key().contains(QLatin1String("tok-")));
            QVERIFY(!c.hash_key().contains(QLatin1String("pw-")));
        }
        // A region takes its identity from its account.
        const K8sRegion ra(a, QStringLiteral("n")), rb(b, QStringLiteral("n"));
        QCOMPARE(ra.hash_key(), a.hash_key());
        QVERIFY(!(static_cast<const CloudRegion&>(ra) == static_cast<const CloudRegion&>(rb)));
    }

    void hash_key_fields_cannot_be_shifted_into_each_other() {
        // A separator inside a field does not make two different accounts one.
        const K8sConfig a(QStringLiteral("https://a|b"), QStringLiteral("c@d"));
        const K8sConfig b(QStringLiteral("https://a"), QStringLiteral("b|c@d"));
        QVERIFY(a.hash_key() != b.hash_key());
    }

    void dict_round_trip_and_bad_entries() {
        K8sConfig a = account(QStringLiteral("https://c.example"), QStringLiteral("ada@x.org"), QStringLiteral("tok"));
        a.set_password(QStringLiteral("pw"));
        QCOMPARE(K8sConfig::from_dict(a.to_dict(true)), a);
        const QJsonObject plain = a.to_dict();
        QVERIFY(!plain.contains(QStringLiteral("refresh_token")) && !plain.contains(QStringLiteral("password")));
        QVERIFY(K8sConfig::from_dict(plain).refresh_token.isEmpty());
        for (const QJsonObject& bad : {QJsonObject{}, QJsonObject{{"host_url", "https://x"}}, QJsonObject{{"email", "a@b"}},
                                       QJsonObject{{"host_url", 3}, {"email", "a@b"}}}) {
            try {
                K8sConfig::from_dict(bad);
                QFAIL("an account without address or e-mail was accepted");
            } catch (const CoreError& e) {
                QCOMPARE(e.kind(), ErrorKind::ValueError);
                QCOMPARE(e.message(), QStringLiteral("A cluster account needs a service address and an e-mail address"));
            }
        }
    }

    void the_stored_list_is_fresh_per_read_and_keeps_secrets_in_the_store() {
        QVERIFY(core_conf_glbl().k8s_config_list().empty());
        K8sConfig a = account(QStringLiteral("https://one.example"), QStringLiteral("ada@x.org"), QStringLiteral("refresh-AAAA"));
        a.set_password(QStringLiteral("Known-Pass-1"));
        const K8sConfig b = account(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("bob@x.org"));
        core_conf_glbl().set_k8s_config_list({a, b});

        std::vector<K8sConfig> first = core_conf_glbl().k8s_config_list();
        QCOMPARE(first.size(), size_t(2));
        QCOMPARE(first[0], a);
        QCOMPARE(first[1], b);
        QCOMPARE(first[0].refresh_token, QStringLiteral("refresh-AAAA"));
        QCOMPARE(first[0].password, std::optional<QString>(QStringLiteral("Known-Pass-1")));
        QVERIFY(!first[1].password);
        // A caller editing what it read changes nothing stored.
        first.erase(first.begin());
        first[0].cluster_name = QStringLiteral("edited");
        QCOMPARE(core_conf_glbl().k8s_config_list().size(), size_t(2));
        QCOMPARE(core_conf_glbl().k8s_config_list()[1], b);

        // The file holds references, never the token or the password.
        const QByteArray files = home_files();
        QVERIFY(files.contains("@secret:"));
        QVERIFY(!files.contains("refresh-AAAA"));
        QVERIFY(!files.contains("Known-Pass-1"));

        // Replacing the list drops the old secrets from the store.
        const QString conf_text = core_conf_glbl().get_conf_text();
        const qsizetype at = conf_text.indexOf(QStringLiteral("@secret:"));
        const QString old_ref = conf_text.mid(at, QStringLiteral("@secret:").size() + 36);
        QVERIFY(secret_store_glbl().get(old_ref));
        core_conf_glbl().set_k8s_config_list({b});
        QVERIFY(!secret_store_glbl().get(old_ref));
        QCOMPARE(core_conf_glbl().k8s_config_list().size(), size_t(1));
        core_conf_glbl().set_k8s_config_list({});
        QVERIFY(core_conf_glbl().k8s_config_list().empty());
    }

    void a_damaged_stored_list_reads_as_empty() {
        for (const char* text : {"not json", "{\"a\":1}", "[1, \"x\", {\"email\":\"a@b\"}]"}) {
            core_conf_glbl()._save_value(QStringLiteral("cloud"), QStringLiteral("k8s_accounts"), QString::fromLatin1(text));
            QVERIFY2(core_conf_glbl().k8s_config_list().empty(), text);
        }
        // A reference the store no longer holds reads as no token.
        core_conf_glbl()._save_value(QStringLiteral("cloud"), QStringLiteral("k8s_accounts"),
                                     QStringLiteral("[{\"host_url\":\"https://a\",\"email\":\"a@b\",\"refresh_token\":"
                                                    "\"@secret:00000000-0000-0000-0000-000000000000\",\"password\":\"plain\"}]"));
        const std::vector<K8sConfig> list = core_conf_glbl().k8s_config_list();
        QCOMPARE(list.size(), size_t(1));
        QVERIFY(list[0].refresh_token.isEmpty());
        QVERIFY(!list[0].password);  // a plain text in the file is not taken as a password
    }

    void cluster_regions_are_fresh_and_in_stored_order() {
        QVERIFY(CloudRegions::get_k8s_regions().empty());
        const K8sConfig b = account(QStringLiteral("https://b.example"), QStringLiteral("bob@x.org"), QStringLiteral("t"));
        const K8sConfig a = account(QStringLiteral("https://a.example"), QStringLiteral("ada@x.org"));
        core_conf_glbl().set_k8s_config_list({b, a});
        const CloudRegionList regions = CloudRegions::get_k8s_regions();
        QCOMPARE(regions.size(), size_t(2));
        const auto* rb = dynamic_cast<const K8sRegion*>(regions[0].get());
        QVERIFY(rb);
        QCOMPARE(rb->k8s_config, b);
        QCOMPARE(rb->name, QStringLiteral("c-bob"));
        QCOMPARE(rb->long_name, QStringLiteral("c-bob (eu)"));
        QCOMPARE(rb->type_name(), QStringLiteral("K8sRegion"));
        QCOMPARE(regions[0]->hash_key(), b.hash_key());
        QCOMPARE(regions[1]->hash_key(), a.hash_key());
        // New records at each call, equal by hash key; the catalogue finds them.
        const CloudRegionList again = CloudRegions::get_k8s_regions();
        QVERIFY(again[0] != regions[0]);
        QVERIFY(CloudRegions::are_region_lists_same(regions, again));
        QCOMPARE(CloudRegions::find_with_hash_key(a.hash_key())->name, QStringLiteral("c-ada"));
        // A new token is a new region key.
        K8sConfig b2 = b;
        b2.refresh_token = QStringLiteral("t2");
        core_conf_glbl().set_k8s_config_list({b2, a});
        QVERIFY(!CloudRegions::are_region_lists_same(regions, CloudRegions::get_k8s_regions()));
        // A plugged-in source answers instead of the stored list.
        CloudRegions::set_cluster_regions_source([] { return CloudRegionList{}; });
        QVERIFY(CloudRegions::get_k8s_regions().empty());
        CloudRegions::set_cluster_regions_source({});
        QCOMPARE(CloudRegions::get_k8s_regions().size(), size_t(2));
        core_conf_glbl().set_k8s_config_list({});
    }

    void console_sign_in_definition_and_cached_token() {
        ConsoleFixture console;
        QVERIFY(console.start());
        K8sTokenManager mgr(console.url(), QStringLiteral("ada@x.org"), kPassword);
        const K8sAuthToken token = mgr.login_with_credentials();
        QVERIFY(token.access_token.size() >= 32 && token.refresh_token.size() >= 32);
        QCOMPARE(mgr.refresh_token(), token.refresh_token);

        // The login job's road: a config with the refresh token, a region, the cluster's definition.
        K8sConfig cfg(console.url(), QStringLiteral("ada@x.org"), token.refresh_token);
        const auto region = console.region(cfg);
        set_cached_k8s_access_token(cfg.host_url, cfg.email, {});
        CloudNode node;
        node.region = region;
        QCOMPARE(node.get_jwt_access_token(), QString());
        K8sConsoleClient client(region);
        const K8sClusterDefinitionResult def = client.get_cluster_definition();
        QVERIFY2(def.op_result.success, qPrintable(def.op_result.msg.value_or(QString())));
        QVERIFY(def.definition);
        QCOMPARE(def.definition->name, QStringLiteral("local"));
        QCOMPARE(def.definition->region_name, QStringLiteral("loopback"));
        QCOMPARE(client.k8s_token_manager.refresh_token(), token.refresh_token);
        // Workers of the region read the token from the cache; other workers have none.
        QCOMPARE(node.get_jwt_access_token(), client.k8s_token_manager.access_token());
        QVERIFY(!node.get_jwt_access_token().isEmpty());
        CloudNode local;
        local.region = CloudRegions::get_local_region();
        QCOMPARE(local.get_jwt_access_token(), QString());

        // A second client of the account uses the cached token and still hands back the refresh token.
        K8sConsoleClient second(region);
        QVERIFY(second.get_cluster_definition().definition);
        QCOMPARE(second.k8s_token_manager.refresh_token(), token.refresh_token);

        // A saved password alone signs in too.
        set_cached_k8s_access_token(cfg.host_url, cfg.email, {});
        K8sConfig with_password(console.url(), QStringLiteral("ada@x.org"));
        with_password.set_password(kPassword);
        K8sConsoleClient by_password(console.region(with_password));
        QVERIFY(by_password.get_cluster_definition().definition);
        QVERIFY(!by_password.k8s_token_manager.refresh_token().isEmpty());
    }

    void the_client_runs_on_a_job_thread() {
        // Jobs call the client on their own thread: its network access is made and used there.
        ConsoleFixture console;
        QVERIFY(console.start());
        K8sConfig cfg(console.url(), QStringLiteral("ada@x.org"));
        cfg.set_password(kPassword);
        const CloudRegionPtr region = console.region(cfg);
        std::optional<QString> code;
        QString failure;
        std::unique_ptr<QThread> job(QThread::create([&] {
            K8sConsoleClient client(region);
            const K8sCodeResult r = client.gpt_get_code(QStringLiteral("count"), QStringLiteral("sql"), std::nullopt);
            code = r.code;
            failure = r.op_result.msg.value_or(QString());
        }));
        job->start();
        QVERIFY(job->wait(30000));
        QVERIFY2(code && code->contains(QLatin1String("COUNT(*)")), qPrintable(failure));
    }

    void a_refused_sign_in_is_unauthorized_and_quotes_no_secret() {
        ConsoleFixture console;
        QVERIFY(console.start());
        // The token manager throws, without the password in its text.
        K8sTokenManager wrong(console.url(), QStringLiteral("ada@x.org"), QStringLiteral("Wrong-Pass-9"));
        try {
            wrong.login_with_credentials();
            QFAIL("a wrong password signed in");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::PermissionError);
            QVERIFY(!QString::fromUtf8(e.what()).contains(QLatin1String("Wrong-Pass-9")));
        }
        // A refresh token the service does not know, no saved password: 401 -> is_unauthorized, no definition.
        const QString stale = QStringLiteral("0123456789abcdef0123456789abcdef");
        K8sConsoleClient client(console.region(K8sConfig(console.url(), QStringLiteral("ada@x.org"), stale)));
        const K8sClusterDefinitionResult def = client.get_cluster_definition();
        QVERIFY(!def.definition);
        QVERIFY(def.op_result.error);
        QVERIFY(def.op_result.is_unauthorized);
        QCOMPARE(def.op_result.error_code, std::optional(OPResultErrorCode::UNAUTHORIZED));
        const QString texts = def.op_result.msg.value_or(QString()) + def.op_result.details.value_or(QString());
        QVERIFY(!texts.contains(stale));
        // No token and no password at all: the same, without a request.
        K8sConsoleClient none(console.region(K8sConfig(console.url(), QStringLiteral("ada@x.org"))));
        QVERIFY(none.gpt_get_code(QStringLiteral("count"), QStringLiteral("sql"), std::nullopt).op_result.is_unauthorized);
    }

    void any_401_from_the_service_is_unauthorized() {
        // A service answering 401 to everything: the sign-in renewal fails and the call says so.
        FixedServer server(http_answer(401, "{\"detail\":\"Not signed in\"}"));
        K8sConfig c(server.url(), QStringLiteral("a@b"), QStringLiteral("refresh"));
        K8sConsoleClient client(std::make_shared<K8sRegion>(c));
        const K8sCodeResult r = client.gpt_get_code(QStringLiteral("x"), QStringLiteral("python"), std::nullopt);
        QVERIFY(!r.code);
        QVERIFY(r.op_result.is_unauthorized);
        QVERIFY(server.connections >= 1);
    }

    void password_change_and_reset_through_the_mailed_code() {
        ConsoleFixture console;
        QVERIFY(console.start());
        const QString email = QStringLiteral("ada@x.org");
        K8sTokenManager mgr(console.url(), email, kPassword);
        K8sConsoleClient client(console.region(K8sConfig(console.url(), email, mgr.login_with_credentials().refresh_token)));

        const OPResult wrong = client.change_password(email, QStringLiteral("nope"), QStringLiteral("second-Secret2"));
        QVERIFY(wrong.error);
        QCOMPARE(wrong.msg, std::optional<QString>(QStringLiteral("The current password is wrong")));
        QVERIFY(client.change_password(email, kPassword, QStringLiteral("second-Secret2")).success);
        QVERIFY(K8sTokenManager(console.url(), email, QStringLiteral("second-Secret2")).login_with_credentials().access_token.size() > 0);

        // Reset: a code is "mailed" (the stub's state file), then the new password is set with it.
        K8sConsoleClient anonymous(console.region(K8sConfig(console.url(), email)));
        const OPResult sent = anonymous.reset_password(email, std::nullopt, std::nullopt);
        QVERIFY2(sent.success, qPrintable(sent.msg.value_or(QString())));
        const QString code = console.reset_code(email);
        QCOMPARE(code.size(), 6);
        const OPResult half = anonymous.reset_password(email, code, std::nullopt);
        QVERIFY(half.error && half.user_error);
        const OPResult bad = anonymous.reset_password(email, QStringLiteral("000000") == code ? QStringLiteral("111111") : QStringLiteral("000000"),
                                                      QStringLiteral("third-Secret3"));
        QVERIFY(bad.error);
        QCOMPARE(bad.msg, std::optional<QString>(QStringLiteral("The reset code is wrong")));
        QVERIFY(anonymous.reset_password(email, code, QStringLiteral("third-Secret3")).success);
        QVERIFY(K8sTokenManager(console.url(), email, QStringLiteral("third-Secret3")).login_with_credentials().access_token.size() > 0);
        QVERIFY_THROWS_EXCEPTION(CoreError, K8sTokenManager(console.url(), email, QStringLiteral("second-Secret2")).login_with_credentials());
    }

    void code_generation_in_both_languages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sql count") << "sql" << "Count the rows" << "SELECT COUNT(*) AS row_count\nFROM my_table";
        QTest::newRow("python first") << "python" << "show the first rows" << "df = df.head(10)";
    }
    void code_generation_in_both_languages() {
        QFETCH(QString, language);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        ConsoleFixture console;
        QVERIFY(console.start());
        K8sConfig cfg(console.url(), QStringLiteral("ada@x.org"));
        cfg.set_password(kPassword);
        K8sConsoleClient client(console.region(cfg));
        const K8sCodeResult r = client.gpt_get_code(query, language, QStringLiteral("a,b\n1,2\n"));
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        QVERIFY(r.code && r.code->contains(expected));
        QCOMPARE(client.gpt_get_code(query, language, std::nullopt).code, r.code);
        const K8sCodeResult bad = client.gpt_get_code(query, QStringLiteral("cobol"), std::nullopt);
        QVERIFY(!bad.code);
        QCOMPARE(bad.op_result.msg, std::optional<QString>(QStringLiteral("The language must be python or sql")));
    }

    void cleartext_to_another_host_is_refused_before_connecting_data() {
        QTest::addColumn<QString>("host_url");
        QTest::newRow("plain host") << "http://example.com";
        QTest::newRow("local prefix") << "http://localhost.example.com";
        QTest::newRow("127 prefix") << "http://127.0.0.1.example.com";
        QTest::newRow("127 prefix name") << "http://127example.com:8080";
        QTest::newRow("private address") << "http://10.0.0.1";
        QTest::newRow("upper case scheme") << "HTTP://example.com";
        QTest::newRow("no scheme") << "example.com";
        QTest::newRow("other scheme") << "ftp://127.0.0.1";
        QTest::newRow("empty") << "";
    }
    void cleartext_to_another_host_is_refused_before_connecting() {
        QFETCH(QString, host_url);
        // Any connection the client opened would go through this proxy; none may come.
        FixedServer proxy(QByteArray{});
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        auto restore = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });
        K8sConfig cfg(host_url, QStringLiteral("a@b"), QStringLiteral("t"));
        cfg.set_password(QStringLiteral("p"));
        if (host_url.isEmpty()) {
            // An account without an address is none.
            QCOMPARE(K8sConsoleClient(std::make_shared<K8sRegion>(cfg)).get_cluster_definition().op_result.error_code,
                     std::optional(OPResultErrorCode::NOT_CONFIGURED));
            return;
        }
        QElapsedTimer t;
        t.start();
        const K8sClusterDefinitionResult r = K8sConsoleClient(std::make_shared<K8sRegion>(cfg)).get_cluster_definition();
        QVERIFY(!r.definition);
        QCOMPARE(r.op_result.error_code, std::optional(OPResultErrorCode::USER_INPUT));
        QVERIFY(r.op_result.msg->contains(QLatin1String("https://")));
        QVERIFY_THROWS_EXCEPTION(CoreError, K8sTokenManager(host_url, QStringLiteral("a@b"), QStringLiteral("p")).login_with_credentials());
        QTest::qWait(50);
        QCOMPARE(proxy.connections, 0);
    }

    void loopback_cleartext_addresses_are_accepted_data() {
        QTest::addColumn<QString>("host_url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ipv4") << "http://127.0.0.1:8000" << "http://127.0.0.1:8000/api/v1/cluster";
        QTest::newRow("ipv4 other") << "http://127.0.0.2:8000/" << "http://127.0.0.2:8000/api/v1/cluster";
        QTest::newRow("localhost") << "http://LOCALHOST:1" << "http://localhost:1/api/v1/cluster";
        QTest::newRow("ipv6") << "http://[::1]:2" << "http://[::1]:2/api/v1/cluster";
        QTest::newRow("https path") << "https://c.example/console/" << "https://c.example/console/api/v1/cluster";
        QTest::newRow("credentials dropped") << "https://u:p@c.example" << "https://c.example/api/v1/cluster";
    }
    void loopback_cleartext_addresses_are_accepted() {
        QFETCH(QString, host_url);
        QFETCH(QString, expected);
        QCOMPARE(K8sConsoleClient::checked_url(host_url, QStringLiteral("/api/v1/cluster")).toString(), expected);
    }

    void unreadable_or_failed_answers_are_errors_naming_the_request_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("msg");
        QTest::newRow("not json") << http_answer(200, "<html>") << "The cluster service gave an unreadable answer to GET /api/v1/cluster";
        QTest::newRow("array") << http_answer(200, "[1]") << "The cluster service gave an unreadable answer to GET /api/v1/cluster";
        QTest::newRow("no name") << http_answer(200, "{\"region_name\":\"x\"}") << "The cluster service gave an unreadable answer to GET /api/v1/cluster";
        QTest::newRow("name not text") << http_answer(200, "{\"name\":3}") << "The cluster service gave an unreadable answer to GET /api/v1/cluster";
        QTest::newRow("server error") << http_answer(500, "oops") << "The cluster service refused the request (HTTP 500)";
        QTest::newRow("redirect") << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://example.com/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                  << "The cluster service refused the request (HTTP 302)";
    }
    void unreadable_or_failed_answers_are_errors_naming_the_request() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, msg);
        // Sign-in answers well; the definition request gets the answer under test.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, this, [&server, answer] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s, answer] {
                    const QByteArray head = s->peek(4096);
                    if (!head.contains("\r\n\r\n")) return;
                    s->readAll();
                    s->write(head.startsWith("POST /api/v1/auth/refresh")
                                 ? http_answer(200, "{\"access_token\":\"acc\",\"refresh_token\":\"ref\"}")
                                 : answer);
                    s->disconnectFromHost();
                });
            }
        });
        K8sConsoleClient client(std::make_shared<K8sRegion>(
            K8sConfig(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()), QStringLiteral("a@b"), QStringLiteral("ref"))));
        const K8sClusterDefinitionResult r = client.get_cluster_definition();
        QVERIFY(!r.definition);
        QVERIFY(r.op_result.error);
        QCOMPARE(r.op_result.msg, std::optional<QString>(msg));
    }

    void unreachable_and_silent_services_fail_in_bounded_time() {
        // Nothing listens on a port just freed: the sign-in throws an OSError at once.
        quint16 free_port;
        {
            QTcpServer s;
            QVERIFY(s.listen(QHostAddress::LocalHost, 0));
            free_port = s.serverPort();
        }
        try {
            K8sTokenManager(QStringLiteral("http://127.0.0.1:%1").arg(free_port), QStringLiteral("a@b"), QStringLiteral("Pw-77")).login_with_credentials();
            QFAIL("an unreachable service signed in");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::OSError);
            QVERIFY(e.message().contains(QLatin1String("could not be reached")));
            QVERIFY(!e.message().contains(QLatin1String("Pw-77")));
        }
        // A service that accepts and never answers: a TimeoutError after the sign-in limit, not a hang.
        FixedServer silent(QByteArray{});
        QElapsedTimer t;
        t.start();
        try {
            K8sTokenManager(silent.url(), QStringLiteral("a@b"), QStringLiteral("Pw-77")).login_with_credentials();
            QFAIL("a silent service signed in");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::TimeoutError);
            QVERIFY(!e.message().contains(QLatin1String("Pw-77")));
        }
        QVERIFY(t.elapsed() >= K8sTokenManager::LOGIN_TIMEOUT_MS - 1000);
        QVERIFY(t.elapsed() < K8sTokenManager::LOGIN_TIMEOUT_MS + 10000);
    }

    void cluster_workers_launch_run_stop_start_and_terminate() {
        ConsoleFixture console;
        QVERIFY(console.start(true));
        LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
        K8sConfig cfg(console.url(), QStringLiteral("ada@x.org"));
        cfg.set_password(kPassword);
        cfg.cluster_name = QStringLiteral("local");
        const CloudRegionPtr region = console.region(cfg);
        QVERIFY(dynamic_cast<K8sProvider*>(provider_for(region)));
        QCOMPARE(cloud_manager_glbl().refresh_node_list(region).items.size(), size_t(0));

        // A worker name must be a DNS label; the console is not asked.
        LaunchArgs bad;
        bad.region = region;
        bad.name = QStringLiteral("Not A Label");
        QVERIFY(api_manager_glbl().launch_node(bad).op_result.user_error);

        LaunchArgs args;
        args.region = region;
        args.name = QStringLiteral("w-one");
        const NodeResult launched = api_manager_glbl().launch_node(args);
        QVERIFY2(launched.node, qPrintable(launched.op_result.msg.value_or(QString())));
        CloudNodePtr node = launched.node;
        auto cleanup = qScopeGuard([&] { api_manager_glbl().terminate_node({node}); });
        QVERIFY(node->is_k8s);
        QCOMPARE(node->name, QStringLiteral("w-one"));
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({node, std::chrono::seconds(20)}));
        QVERIFY(node->ready);
        QCOMPARE(node->state, NodeState::RUNNING);

        // The connection details are the console record's address and token: the agent's own.
        OPResult why;
        const std::optional<NodeConnectionDetails> d = provider_for(region)->connection_details(*node, &why);
        QVERIFY(d);
        QCOMPARE(d->url.scheme(), QStringLiteral("ws"));
        QCOMPARE(d->url.host(), QStringLiteral("127.0.0.1"));
        QFile token(console.workers_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/token"));
        QVERIFY(token.open(QIODevice::ReadOnly));
        QCOMPARE(d->token, token.readAll().trimmed());
        // A request through the real agent.
        const NodeResult stat = cloud_manager_glbl().refresh_node(node);
        QVERIFY2(stat.node, qPrintable(stat.op_result.msg.value_or(QString())));
        QVERIFY(stat.node->system_stat && !stat.node->system_stat->isEmpty());
        const std::vector<CloudNodePtr> listed = cloud_manager_glbl().refresh_node_list(region).items;
        QCOMPARE(listed.size(), size_t(1));
        QCOMPARE(listed[0]->uuid, node->uuid);
        QCOMPARE(listed[0]->state, NodeState::RUNNING);

        // Stop: the agent ends, the worker stays, listed as stopped; start brings it back.
        QVERIFY(api_manager_glbl().stop_node({node}).success);
        QCOMPARE(node->state, NodeState::STOPPED);
        QVERIFY(!QFile::exists(console.workers_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/pid")));
        QCOMPARE(cloud_manager_glbl().refresh_node_list(region).items.at(0)->state, NodeState::STOPPED);
        QVERIFY(!provider_for(region)->connection_details(*node, &why));
        QVERIFY(!provider_for(region)->wait_until_ready(node, std::chrono::seconds(1)));
        QVERIFY(api_manager_glbl().start_node({node}).success);
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({node, std::chrono::seconds(20)}));
        QVERIFY(cloud_manager_glbl().refresh_node(node).node);

        // Terminate: gone from the console and from disk.
        QVERIFY(api_manager_glbl().terminate_node({node}).success);
        cleanup.dismiss();
        QCOMPARE(node->state, NodeState::TERMINATED);
        QVERIFY(!QFileInfo::exists(console.workers_dir() + QLatin1Char('/') + node->uuid));
        QVERIFY(cloud_manager_glbl().refresh_node_list(region).items.empty());

        // Templates and machine sizes come from the console too.
        const ListResult<InstanceTemplate> templates = provider_for(region)->list_templates(region);
        QVERIFY(templates.op_result.success);
        QCOMPARE(templates.items.at(0).instance_template_id, QStringLiteral("vantora-worker"));
        const ListResult<CloudInstanceTypeDef> types = provider_for(region)->list_instance_types(region);
        QVERIFY(types.op_result.success);
        QVERIFY(types.items.at(0).default_);
        QCOMPARE(types.items.at(0).cloud, QStringLiteral("k8s"));
    }

    // A cluster worker stays ready over listings, turns ready again by itself and is not ready once its agent
    // died.
    void readiness_holds_across_listings() {
        ConsoleFixture console;
        QVERIFY(console.start(true));
        LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
        K8sConfig cfg(console.url(), QStringLiteral("ada@x.org"));
        cfg.set_password(kPassword);
        cfg.cluster_name = QStringLiteral("local");
        const CloudRegionPtr region = console.region(cfg);
        LaunchArgs args;
        args.region = region;
        args.name = QStringLiteral("w-steady");
        const NodeResult launched = api_manager_glbl().launch_node(args);
        QVERIFY2(launched.node, qPrintable(launched.op_result.msg.value_or(QString())));
        CloudNodePtr node = launched.node;
        auto cleanup = qScopeGuard([&] { api_manager_glbl().terminate_node({node}); });
        QVERIFY(api_manager_glbl().wait_until_node_to_be_ready({node, std::chrono::seconds(20)}));
        const QString held = vnt_test::readiness_across_listings(region, node, [&] {
            QVERIFY(vnt_test::kill_and_wait(vnt_test::pid_in(console.workers_dir() + QLatin1Char('/') + node->uuid + QStringLiteral("/pid"))));
        });
        QVERIFY2(held.isEmpty(), qPrintable(held));
    }

    void without_an_account_every_operation_is_not_configured() {
        const CloudRegionPtr region = std::make_shared<K8sRegion>(QStringLiteral("k"));
        NodeProvider* p = provider_for(region);
        QVERIFY(p);
        auto node = std::make_shared<CloudNode>();
        node->region = region;
        node->instance_id = node->uuid = QStringLiteral("x");
        LaunchArgs args;
        args.region = region;
        OPResult why;
        QVERIFY(!p->connection_details(*node, &why));
        const std::vector<OPResult> results{p->list_nodes(region).op_result, p->launch(args).op_result, p->start(node), p->stop(node),
                                            p->terminate(node), why, p->list_templates(region).op_result,
                                            p->list_instance_types(region).op_result,
                                            K8sConsoleClient(region).get_cluster_definition().op_result,
                                            K8sConsoleClient(region).gpt_get_code(QStringLiteral("q"), QStringLiteral("sql"), std::nullopt).op_result};
        for (const OPResult& r : results) {
            QVERIFY(r.error);
            QCOMPARE(r.error_code, std::optional(OPResultErrorCode::NOT_CONFIGURED));
            QCOMPARE(r.msg, std::optional<QString>(QStringLiteral("No cluster account is configured")));
        }
        QVERIFY(!p->wait_until_ready(node, std::chrono::milliseconds(100)));
    }

    void a_malformed_listing_is_an_error_and_keeps_the_cache_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << QByteArray("workers");
        QTest::newRow("no list") << QByteArray("{\"workers\":{}}");
        QTest::newRow("entry not object") << QByteArray("{\"workers\":[1]}");
        QTest::newRow("uuid not text") << QByteArray("{\"workers\":[{\"uuid\":3,\"state\":\"running\"}]}");
        QTest::newRow("no state") << QByteArray("{\"workers\":[{\"uuid\":\"a\"}]}");
        QTest::newRow("bad port") << QByteArray("{\"workers\":[{\"uuid\":\"a\",\"state\":\"running\",\"address\":\"127.0.0.1\",\"port\":\"x\",\"token\":\"t\"}]}");
        QTest::newRow("no token") << QByteArray("{\"workers\":[{\"uuid\":\"a\",\"state\":\"running\",\"address\":\"127.0.0.1\",\"port\":7}]}");
    }
    void a_malformed_listing_is_an_error_and_keeps_the_cache() {
        QFETCH(QByteArray, body);
        FixedServer server(http_answer(200, "{\"workers\":[{\"uuid\":\"w1\",\"name\":\"one\",\"state\":\"running\","
                                            "\"address\":\"127.0.0.1\",\"port\":7,\"token\":\"t\"},{\"uuid\":\"w2\",\"state\":\"stopped\"}]}"),
                           true);
        const CloudRegionPtr region = std::make_shared<K8sRegion>(K8sConfig(server.url(), QStringLiteral("a@b"), QStringLiteral("r")),
                                                                  QStringLiteral("k"));
        const ListResult<CloudNodePtr> good = cloud_manager_glbl().refresh_node_list(region);
        QVERIFY2(good.op_result.success, qPrintable(good.op_result.msg.value_or(QString())));
        QCOMPARE(good.items.size(), size_t(2));
        QCOMPARE(good.items[0]->name, QStringLiteral("one"));
        QVERIFY(good.items[0]->ready);
        QCOMPARE(good.items[1]->state, NodeState::STOPPED);
        QVERIFY(good.items[1]->can_start);

        server.answer = http_answer(200, body);
        const ListResult<CloudNodePtr> failed = cloud_manager_glbl().refresh_node_list(region);
        QVERIFY(failed.op_result.error);
        QVERIFY(failed.items.empty());
        QCOMPARE(failed.op_result.msg, std::optional<QString>(QStringLiteral("The cluster service gave an unreadable answer to GET /api/v1/workers")));
        QCOMPARE(cloud_manager_glbl().get_node_list(region).size(), size_t(2));
    }

    void a_worker_address_off_this_computer_is_not_used() {
        FixedServer server(http_answer(200, "{\"workers\":[{\"uuid\":\"w1\",\"state\":\"running\",\"address\":\"10.1.2.3\",\"port\":7700,\"token\":\"t\"}]}"),
                           true);
        const CloudRegionPtr region = std::make_shared<K8sRegion>(K8sConfig(server.url(), QStringLiteral("a@b"), QStringLiteral("r")));
        const ListResult<CloudNodePtr> listed = provider_for(region)->list_nodes(region);
        QCOMPARE(listed.items.size(), size_t(1));
        OPResult why;
        QVERIFY(!provider_for(region)->connection_details(*listed.items[0], &why));
        QCOMPARE(why.error_code, std::optional(OPResultErrorCode::UNSUPPORTED));
    }
};

VNT_TEST_MAIN(TestCoreCluster)
#include "test_core_cluster.moc"
