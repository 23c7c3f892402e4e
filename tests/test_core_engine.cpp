// The data engine itself: its thread setting, its locked configuration, the engine's own helper column
// names against users' columns, and interruption of long loads.
#include "test_common.h"
#include "vantoracore/conf.h"
#include "vantoracore/engine.h"

#include <thread>

using namespace vantoracore;

namespace {

qint64 setting_of(DuckEngine& e, const QString& name) {
    ConnLease c = e.connect();
    return c.query_rows(SqlQuery{QStringLiteral("SELECT current_setting(?)::BIGINT"), {Value::from_text(name)}})[0][0].as_int();
}

}  // namespace

class TestCoreEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void threads_follow_conf_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");  // 0: the hardware thread count
        QTest::newRow("zero (default)") << 0 << 0;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("negative") << -2 << 0;
    }
    void threads_follow_conf() {
        QFETCH(int, key);
        QFETCH(int, expected);
        const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        const int want = expected > 0 ? expected : hardware;
        core_conf_glbl().set_engine__threads(key);
        QCOMPARE(DuckEngine::configured_threads(), want);
        DuckEngine e;
        QCOMPARE(setting_of(e, QStringLiteral("threads")), qint64(want));
        core_conf_glbl().set_engine__threads(0);
    }

    void process_engine_uses_configured_threads() {
        QCOMPARE(setting_of(engine_glbl(), QStringLiteral("threads")), qint64(DuckEngine::configured_threads()));
    }

    // After start-up no statement changes an engine setting.
    void configuration_is_locked_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("setting");
        QTest::newRow("set threads") << "SET threads = 1" << "threads";
        QTest::newRow("set global") << "SET GLOBAL threads = 1" << "threads";
        QTest::newRow("pragma") << "PRAGMA threads = 1" << "threads";
        QTest::newRow("reset") << "RESET memory_limit" << "memory_limit";
        QTest::newRow("memory") << "SET memory_limit = '1GB'" << "memory_limit";
        QTest::newRow("extensions") << "SET autoload_known_extensions = true" << "autoload_known_extensions";
        QTest::newRow("external access") << "SET enable_external_access = false" << "enable_external_access";
        QTest::newRow("unlock") << "SET lock_configuration = false" << "lock_configuration";
        QTest::newRow("temp folder") << "SET temp_directory = '/tmp'" << "temp_directory";
        QTest::newRow("insertion order") << "SET preserve_insertion_order = false" << "preserve_insertion_order";
    }
    void configuration_is_locked() {
        QFETCH(QString, statement);
        QFETCH(QString, setting);
        ConnLease c = engine_glbl().connect();
        const SqlQuery read{QStringLiteral("SELECT current_setting(?)::VARCHAR"), {Value::from_text(setting)}};
        const QString before = c.query_rows(read)[0][0].as_text();
        try {
            c.execute(SqlQuery{statement, {}});
            QFAIL("the statement ran");
        } catch (const CoreError& e) {
            QVERIFY2(e.details().contains(QStringLiteral("locked")), qPrintable(e.details()));
        }
        QCOMPARE(c.query_rows(read)[0][0].as_text(), before);
    }
};

VNT_TEST_MAIN(TestCoreEngine)
#include "test_core_engine.moc"
