// The settings jobs: the cluster login job's four tasks against a real console stub on loopback (and a
// loopback server for answers the stub never gives), its address rule and task check; the container checks
// against fake engine programs on PATH.
#include "test_common.h"
#include "console_fixture.h"
#include "fake_engine.h"

#include "settings/pref_jobs.h"

#include "vantoracore/errors.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <stdexcept>

using vantoracore::ContainerHelper;

namespace {

const QString kEmail = QStringLiteral("ada@x.org");

// Runs a job to its end, counting the finish callbacks.
template <class Job>
int run_to_end(Job& job, int* calls) {
    job.start();
    if (!QTest::qWaitFor([&] { return job.isFinished() && *calls > 0; }, vnt_test::ms(60000))) return -1;
    QTest::qWait(20);  // a second callback would be queued by now
    return *calls;
}

std::unique_ptr<K8sLoginThread> login_job(K8sLoginThread::Options o, int* calls) {
    o.on_finished = [calls] { ++*calls; };
    return std::make_unique<K8sLoginThread>(nullptr, std::move(o));
}

// A loopback service that signs anyone in and fails every other request with a 500.
class SignInOnlyServer : public QObject {
public:
    SignInOnlyServer() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_seen[s] += s->readAll();
                    if (!m_seen[s].contains("\r\n\r\n")) return;
                    const QByteArray body = m_seen[s].startsWith("POST /api/v1/auth/login ")
                                                ? QByteArray(R"({"access_token":"a1","refresh_token":"r1","expires_in":3600})")
                                                : QByteArray(R"({"detail":"broken"})");
                    const QByteArray status = body.contains("a1") ? "200 OK" : "500 Error";
                    s->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                             QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_seen;
};

// A helper whose engine call fails in a way the engine programs cannot produce: the call itself throws.
class ThrowingHelper : public ContainerHelper {
public:
    bool container_is_running() override { throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("engine gone")); }
    std::optional<QStringList> list_vnt_container_image_versions() override {
        throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("engine gone"));
    }
};

}  // namespace

class TestPrefJobs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void login_gives_a_configuration_with_the_cluster() {
        ConsoleFixture console;
        QVERIFY(console.start());
        int calls = 0;
        auto job = login_job({.task = K8sLoginThread::LOGIN, .host_url = console.host(), .email = kEmail, .password = kPassword}, &calls);
        QCOMPARE(job->host_url, console.url());
        QVERIFY(!job->k8s_config && !job->k8s_token_mgr);
        QCOMPARE(run_to_end(*job, &calls), 1);
        QVERIFY2(job->op_result.success, qPrintable(job->op_result.msg.value_or(QString())));
        QVERIFY(job->k8s_config);
        QCOMPARE(job->k8s_config->host_url, console.url());
        QCOMPARE(job->k8s_config->email, kEmail);
        QVERIFY(!job->k8s_config->refresh_token.isEmpty());
        QCOMPARE(job->k8s_config->cluster_name, QStringLiteral("local"));
        QCOMPARE(job->k8s_config->region_name, QStringLiteral("loopback"));
        QVERIFY(!job->k8s_config->password);  // the dialog decides whether to keep it
        QCOMPARE(job->password, std::optional<QString>(kPassword));
    }

    void change_password_then_signs_in_with_the_new_one() {
        ConsoleFixture console;
        QVERIFY(console.start());
        int calls = 0;
        const QString fresh = QStringLiteral("second-Secret2");
        auto job = login_job({.task = K8sLoginThread::CHANGE_PWD, .host_url = console.url(), .email = kEmail, .password = fresh,
                              .old_password = kPassword},
                             &calls);
        QCOMPARE(run_to_end(*job, &calls), 1);
        QVERIFY2(job->op_result.success, qPrintable(job->op_result.msg.value_or(QString())));
        QCOMPARE(job->k8s_config->cluster_name, QStringLiteral("local"));
        QCOMPARE(console.requests(QStringLiteral("POST /api/v1/auth/login")), 2);  // the current password, then the new one
        QVERIFY(vantoracore::K8sTokenManager(console.url(), kEmail, fresh).login_with_credentials().access_token.size() > 0);
    }

    void reset_sends_a_code_then_sets_the_password_with_it() {
        ConsoleFixture console;
        QVERIFY(console.start());
        int calls = 0;
        auto send = login_job({.task = K8sLoginThread::RESET_PWD_SEND_CODE, .host_url = console.url(), .email = kEmail}, &calls);
        QCOMPARE(run_to_end(*send, &calls), 1);
        QVERIFY(send->op_result.success);
        QVERIFY(send->op_result.msg->contains(kEmail));
        QVERIFY(!send->k8s_token_mgr);  // no sign-in for the code
        QCOMPARE(send->k8s_config->host_url, console.url());
        QVERIFY(send->k8s_config->refresh_token.isEmpty());
        QCOMPARE(console.requests(QStringLiteral("/api/v1/auth/login")), 0);

        const QString code = console.reset_code(kEmail);
        QCOMPARE(code.size(), 6);
        calls = 0;
        const QString fresh = QStringLiteral("third-Secret3");
        auto set = login_job({.task = K8sLoginThread::RESET_PWD_CHANGE_WITH_CODE, .host_url = console.url(), .email = kEmail,
                              .password = fresh, .reset_code = code},
                             &calls);
        QCOMPARE(run_to_end(*set, &calls), 1);
        QVERIFY2(set->op_result.success, qPrintable(set->op_result.msg.value_or(QString())));
        QCOMPARE(set->k8s_config->cluster_name, QStringLiteral("local"));
        QVERIFY(!set->k8s_config->refresh_token.isEmpty());
    }

    void refusals_data() {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("old_password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("closed_port");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("logins");
        QTest::newRow("wrong password") << "LOGIN" << "nope-Nope1" << "" << "" << false << K8sLoginThread::LOGIN_FAILED << 1;
        QTest::newRow("wrong current password") << "CHANGE_PWD" << "second-Secret2" << "nope-Nope1" << "" << false
                                                << K8sLoginThread::CHANGE_FAILED << 1;
        QTest::newRow("reset with a wrong code") << "RESET_PWD_CHANGE_WITH_CODE" << "third-Secret3" << "" << "999999x" << false
                                                 << "The reset code is wrong" << 0;
        QTest::newRow("login on a closed port") << "LOGIN" << kPassword << "" << "" << true << K8sLoginThread::LOGIN_FAILED << 0;
        QTest::newRow("code request on a closed port") << "RESET_PWD_SEND_CODE" << "" << "" << "" << true << "" << 0;
    }
    void refusals() {
        QFETCH(QString, task);
        QFETCH(QString, password);
        QFETCH(QString, old_password);
        QFETCH(QString, code);
        QFETCH(bool, closed_port);
        QFETCH(QString, message);
        QFETCH(int, logins);
        ConsoleFixture console;
        QVERIFY(console.start());
        QString host = console.url();
        if (closed_port) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            host = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        }
        K8sLoginThread::Options o{.task = task, .host_url = host, .email = kEmail};
        if (!password.isEmpty()) o.password = password;
        if (!old_password.isEmpty()) o.old_password = old_password;
        if (!code.isEmpty()) o.reset_code = code;
        int calls = 0;
        auto job = login_job(std::move(o), &calls);
        QCOMPARE(run_to_end(*job, &calls), 1);
        QVERIFY(job->op_result.error);
        if (!message.isEmpty()) QCOMPARE(job->op_result.msg, std::optional<QString>(message));
        else QVERIFY(!job->op_result.msg.value_or(QString()).isEmpty());
        QCOMPARE(console.requests(QStringLiteral("POST /api/v1/auth/login")), logins);
        QCOMPARE(console.requests(QStringLiteral("/api/v1/auth/password")), 0);
        // Nothing typed reaches the result.
        const QString all = job->op_result.msg.value_or(QString()) + job->op_result.details.value_or(QString());
        QVERIFY(!all.contains(kPassword) && !all.contains(QStringLiteral("nope-Nope1")));
        if (task == K8sLoginThread::LOGIN) QVERIFY(job->k8s_token_mgr);
    }

    void failed_cluster_definition_keeps_its_result() {
        SignInOnlyServer server;
        int calls = 0;
        auto job = login_job({.task = K8sLoginThread::LOGIN, .host_url = server.url(), .email = kEmail, .password = kPassword}, &calls);
        QCOMPARE(run_to_end(*job, &calls), 1);
        QVERIFY(job->op_result.error);
        QVERIFY(job->op_result.msg != std::optional<QString>(K8sLoginThread::LOGIN_FAILED));
        QVERIFY(job->k8s_config);
        QCOMPARE(job->k8s_config->refresh_token, QStringLiteral("r1"));
        QVERIFY(job->k8s_config->cluster_name.isEmpty() && job->k8s_config->region_name.isEmpty());
    }

    void address_rule_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("localhost with port") << "localhost:8443" << "http://localhost:8443";
        QTest::newRow("loopback address") << "127.0.0.1:8443" << "http://127.0.0.1:8443";
        QTest::newRow("other loopback") << "127.3.4.5" << "http://127.3.4.5";
        QTest::newRow("local-looking name") << "localcloud.example" << "https://localcloud.example";
        QTest::newRow("127-looking name") << "127.example.com" << "https://127.example.com";
        QTest::newRow("capital localhost") << "LOCALHOST" << "https://LOCALHOST";
        QTest::newRow("https kept") << "https://x" << "https://x";
        QTest::newRow("host starting with http") << "httpbin.example" << "httpbin.example";
        QTest::newRow("plain name") << "console.example.com/path" << "https://console.example.com/path";
        QTest::newRow("empty") << "" << "https://";
    }
    void address_rule() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        K8sLoginThread job(nullptr, {.task = K8sLoginThread::LOGIN, .host_url = typed, .email = kEmail});
        QCOMPARE(job.host_url, expected);
    }

    void cleartext_to_another_host_fails_with_the_cores_words() {
        int calls = 0;
        auto job = login_job({.task = K8sLoginThread::LOGIN, .host_url = QStringLiteral("http://remote.example"), .email = kEmail,
                              .password = kPassword},
                             &calls);
        QCOMPARE(run_to_end(*job, &calls), 1);
        QCOMPARE(job->op_result.msg, std::optional<QString>(K8sLoginThread::LOGIN_FAILED));
        QVERIFY(job->op_result.details && job->op_result.details->contains(QStringLiteral("http"), Qt::CaseInsensitive));
        QVERIFY(!job->k8s_config);
    }

    void unknown_task_is_refused() {
        for (const QString& task : {QStringLiteral("login"), QStringLiteral(""), QStringLiteral("LOGIN ")}) {
            try {
                K8sLoginThread job(nullptr, {.task = task, .host_url = QStringLiteral("x"), .email = kEmail});
                QFAIL("accepted an unknown task");
            } catch (const std::invalid_argument& e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unknown task"));
            }
        }
    }

    void container_checks_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QStringList>("images");
        QTest::newRow("running, two images") << true << true << QStringList{"2.1.0", "2.2.0"};
        QTest::newRow("running, empty list") << true << true << QStringList{};
        QTest::newRow("not running, no list") << false << false << QStringList{};
    }
    void container_checks() {
        QFETCH(bool, running);
        QFETCH(bool, listed);
        QFETCH(QStringList, images);
        FakeEngine engine;
        engine.set_scenario(running, listed ? std::optional<QStringList>(images) : std::nullopt);
        int status_calls = 0, image_calls = 0;
        CheckContainerStatusThread status(nullptr, [&] { ++status_calls; });
        CheckVntContainerImagesThread listing(nullptr, [&] { ++image_calls; });
        QVERIFY(!status.container_is_running);
        QVERIFY(!listing.image_versions);
        QVERIFY(status.container_helper && listing.container_helper && status.container_helper != listing.container_helper);
        QCOMPARE(run_to_end(status, &status_calls), 1);
        QCOMPARE(run_to_end(listing, &image_calls), 1);
        QCOMPARE(status.container_is_running, running);
        QVERIFY(status.op_result.success && listing.op_result.success);
        QCOMPARE(listing.image_versions.has_value(), listed);
        if (listed) QCOMPARE(*listing.image_versions, images);
        // The default engine is the one this machine runs: docker where its daemon answers, else podman.
        QVERIFY(engine.calls().contains(QStringList{"docker", "info"}) || engine.calls().contains(QStringList{"podman", "info"}));
    }

    void failing_container_checks_keep_their_defaults() {
        ContainerHelper::set_factory([] { return std::make_unique<ThrowingHelper>(); });
        int status_calls = 0, image_calls = 0;
        CheckContainerStatusThread status(nullptr, [&] { ++status_calls; }, std::nullopt, QStringLiteral("status failed"));
        CheckVntContainerImagesThread listing(nullptr, [&] { ++image_calls; });
        ContainerHelper::set_factory({});
        QCOMPARE(run_to_end(status, &status_calls), 1);
        QCOMPARE(run_to_end(listing, &image_calls), 1);
        QVERIFY(!status.container_is_running);
        QVERIFY(!listing.image_versions);
        QVERIFY(status.op_result.error && listing.op_result.error);
        QCOMPARE(status.op_result.msg, std::optional<QString>(QStringLiteral("status failed")));
        QVERIFY(status.op_result.details->contains(QStringLiteral("engine gone")));
    }

    void check_without_callback_just_ends() {
        FakeEngine engine;
        CheckContainerStatusThread status(nullptr);
        status.start();
        QVERIFY(status.wait(vnt_test::ms(30000)));
        QVERIFY(status.container_is_running);
    }
};

VNT_TEST_MAIN(TestPrefJobs)
#include "test_pref_jobs.moc"
