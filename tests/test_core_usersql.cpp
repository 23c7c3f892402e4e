// The user-SQL sandbox: only one query, nothing outside the sandbox reachable, time-out and interrupt.
#include "test_common.h"

#include "frame_dump.h"

#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sandbox.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent>

using namespace vantoracore;
using namespace std::chrono_literals;

namespace {

// The kind and message of what `f` throws; kind Internal with an empty message when it throws nothing.
template <typename F>
std::pair<ErrorKind, QString> thrown(F&& f) {
    // Only CoreError is turned into a pair; an exception of another type passes through to the
    // caller. Kind Internal alone doesn't prove success, since a CoreError could carry it too, so
    // a caller expecting no throw checks for the empty message.
    try {
        f();
    } catch (const CoreError& e) {
        return {e.kind(), e.message()};
    }
    return {ErrorKind::Internal, {}};
}

// The gaps are deliberate: bob has no age, cy has neither score nor joined. Other tests rely on
// the three rows and on ages 31, missing and 47, so changing the data means changing their
// expected values.
DataFrame people() {
    return DataFrame::from_csv_text(QStringLiteral("name,age,score,joined\n"
                                                   "ann,31,1.5,2023-01-02 03:04:05\n"
                                                   "bob,,2.25,2021-07-08 00:00:00\n"
                                                   "cy,47,,\n"));
}

// Long enough that only a stop ends it, in small tasks (a big join's tasks would delay the stop).
const QString kEndless = QStringLiteral("SELECT sum(hash(i)) AS h FROM range(10000000000000) t(i)");

}  // namespace

// Each test builds its own SandboxDb, so limits, registered frames and stopped queries don't carry
// over between tests. The log capture is the shared state: it's started once before the first
// test.
class TestCoreUserSql : public QObject {
    Q_OBJECT

    vnt_test::LogCapture m_log;

private Q_SLOTS:
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        m_log.start(QDir::homePath() + QStringLiteral("/usersql.log"));
    }

    void query_result_is_a_frame() {
        SandboxDb box = engine_glbl().sandbox({});
        const DataFrame df = people();
        box.register_frame(QStringLiteral("people"), df);
        // The mark comes after the registration, so the log checks below see what the two queries
        // wrote.
        m_log.mark();
        const DataFrame all = box.run_query(QStringLiteral("SELECT * FROM people"));
        QCOMPARE(vnt_test::dump(all), vnt_test::dump(df));
        QVERIFY(all.table_name() != df.table_name());

        // The trailing semicolon must not count as a second statement. Of the three rows, ann (31)
        // fails both conditions, bob is kept by IS NULL and his missing age stays missing when
        // doubled, and cy gives 47 * 2 = 94.0.
        const DataFrame some = box.run_query(
            QStringLiteral("WITH p AS (SELECT * FROM people WHERE age > 40 OR age IS NULL) SELECT name, age * 2 AS twice FROM p;"));
        QCOMPARE(vnt_test::dump(some), QStringLiteral("name:object | twice:float64\nbob | NA\ncy | 94.0"));
        // The SQL reaches the log by length and hash only.
        const QString logged = m_log.since_mark();
        // The 20 bytes are the length of the first query, "SELECT * FROM people".
        QVERIFY(logged.contains(QStringLiteral("Sandbox query: 20 bytes, sha256 ")));
        // Both queries contain this fragment, so its absence covers both.
        QVERIFY(!logged.contains(QStringLiteral("FROM people")));
    }

    void refused_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("message");
        const QString outside = QStringLiteral("The query may not read or write files, use the network or load extensions.");
        const QString not_query = QStringLiteral("Only a query (SELECT or WITH) can be run here.");
        // COPY, with a table or with a query inside, is expected to give the message about outside
        // access, not the general one that ATTACH or SET gets.
        QTest::newRow("copy out") << "COPY people TO '/tmp/vnt_sandbox_leak.csv'" << ErrorKind::PermissionError << outside;
        QTest::newRow("copy query") << "COPY (SELECT 1) TO '/tmp/vnt_sandbox_leak.csv'" << ErrorKind::PermissionError << outside;
        QTest::newRow("read_csv") << "SELECT * FROM read_csv('/etc/passwd')" << ErrorKind::PermissionError << outside;
        // Without file access a quoted path is only an unknown table name.
        QTest::newRow("file as table") << "SELECT * FROM '/etc/passwd'" << ErrorKind::ValueError << "The query could not be prepared.";
        QTest::newRow("attach") << "ATTACH '/tmp/vnt_sandbox_leak.db' AS x" << ErrorKind::PermissionError << not_query;
        QTest::newRow("install") << "INSTALL httpfs" << ErrorKind::PermissionError << not_query;
        QTest::newRow("load") << "LOAD httpfs" << ErrorKind::PermissionError << not_query;
        QTest::newRow("set") << "SET enable_external_access = true" << ErrorKind::PermissionError << not_query;
        QTest::newRow("create") << "CREATE TABLE t AS SELECT 1" << ErrorKind::PermissionError << not_query;
        QTest::newRow("two statements") << "SELECT 1; SELECT 2" << ErrorKind::ValueError << "Only one statement can be run at a time.";
        // DROP would not be allowed on its own either, yet the expected error is the one about the
        // number of statements: that check has to win over the check of the statement's type.
        QTest::newRow("select then drop") << "SELECT 1; DROP TABLE people" << ErrorKind::ValueError
                                          << "Only one statement can be run at a time.";
        // A comment alone parses to no statement, which is its own error and not an empty result.
        QTest::newRow("nothing") << "  -- just a comment" << ErrorKind::ValueError << "There is no statement to run.";
        QTest::newRow("bad sql") << "SELEC 1" << ErrorKind::ValueError << "The SQL could not be read.";
        QTest::newRow("missing table") << "SELECT * FROM nowhere" << ErrorKind::ValueError << "The query could not be prepared.";
    }

    void refused() {
        QFETCH(QString, sql);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, message);
        // Files left by an earlier run would make the existence checks below fail, so they go
        // first.
        QFile::remove(QStringLiteral("/tmp/vnt_sandbox_leak.csv"));
        QFile::remove(QStringLiteral("/tmp/vnt_sandbox_leak.db"));
        SandboxDb box = engine_glbl().sandbox({});
        // With the table in place, COPY people can't fail merely because its source is unknown.
        box.register_frame(QStringLiteral("people"), people());
        // If the query were accepted, this would hold Internal and an empty message, which matches
        // no row.
        const auto [got_kind, got_message] = thrown([&] { box.run_query(sql); });
        QCOMPARE(error_kind_name(got_kind), error_kind_name(kind));
        QCOMPARE(got_message, message);
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/vnt_sandbox_leak.csv")));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/vnt_sandbox_leak.db")));
        // The frame is still there and whole after a refusal.
        QCOMPARE(box.run_query(QStringLiteral("SELECT count(*) AS n FROM people")).value_text(0, 0), QStringLiteral("3"));
    }

    void register_frame_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::newRow("plain") << "sales_2024" << true;
        QTest::newRow("underscore first") << "_t" << true;
        QTest::newRow("digit first") << "2024" << false;
        QTest::newRow("quote") << "a\"b" << false;
        QTest::newRow("dot") << "main.t" << false;
        QTest::newRow("empty") << "" << false;
        // This row pins 64 characters as refused; it doesn't show the longest accepted length.
        QTest::newRow("too long") << QString(64, u'x') << false;
    }

    void register_frame_names() {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        SandboxDb box = engine_glbl().sandbox({});
        const auto [kind, message] = thrown([&] { box.register_frame(name, people()); });
        if (ok) {
            // Comparing the message first means an unexpected refusal shows its text in the
            // failure.
            QCOMPARE(message, QString());
            // The name goes into the SQL without quotes, so an accepted name must also work as a
            // bare identifier.
            QCOMPARE(box.run_query(QStringLiteral("SELECT * FROM ") + name).row_count(), qint64(3));
        } else {
            QCOMPARE(error_kind_name(kind), error_kind_name(ErrorKind::ValueError));
        }
    }

    void time_out_stops_the_query() {
        SandboxLimits limits;
        limits.timeout = 1s;
        SandboxDb box = engine_glbl().sandbox(limits);
        QElapsedTimer t;
        t.start();
        const auto [kind, message] = thrown([&] { box.run_query(kEndless); });
        QCOMPARE(error_kind_name(kind), error_kind_name(ErrorKind::TimeoutError));
        QCOMPARE(message, QStringLiteral("The query ran longer than 1 s and was stopped."));
        // The bound is far above the 1 s limit, so a slow machine doesn't fail the test.
        QVERIFY2(t.elapsed() < vnt_test::ms(30000), "the stop must come well before the suite's time-out");
        // The sandbox stays usable.
        QCOMPARE(box.run_query(QStringLiteral("SELECT 1 AS one")).value_text(0, 0), QStringLiteral("1"));
    }

    void interrupt_from_another_thread() {
        SandboxDb box = engine_glbl().sandbox({});
        QAtomicInt running{0};
        auto future = QtConcurrent::run([&] {
            // Set just before run_query, so it tells that the worker has started, not that the
            // query has.
            running.storeRelease(1);
            // The exception becomes a plain value inside the worker, so result() returns it
            // instead of rethrowing.
            return thrown([&] { box.run_query(kEndless); });
        });
        QTRY_VERIFY(running.loadAcquire() == 1);
        // Asked again until it ends: a request landing before the query starts is cleared by its start.
        QTRY_VERIFY_WITH_TIMEOUT((box.interrupt(), future.isFinished()), 30000);
        const auto [kind, message] = future.result();
        // An interrupt and a time-out both stop a query but must stay distinguishable: OSError
        // here, TimeoutError there.
        QCOMPARE(error_kind_name(kind), error_kind_name(ErrorKind::OSError));
        QCOMPARE(message, QStringLiteral("Operation interrupted"));
    }

    void caps_hold() {
        SandboxLimits limits;
        limits.memory_bytes = 64LL << 20;
        limits.threads = 2;
        SandboxDb box = engine_glbl().sandbox(limits);
        // The settings are read back through the sandbox itself: 2 is the thread limit set above,
        // while external access off and the locked configuration come without being asked for.
        const DataFrame s = box.run_query(QStringLiteral(
            "SELECT current_setting('threads') AS threads, current_setting('enable_external_access') AS ext, "
            "current_setting('lock_configuration') AS locked"));
        QCOMPARE(vnt_test::dump(s), QStringLiteral("threads:int64 | ext:bool | locked:bool\n2 | False | True"));
        // Work larger than the memory cap fails in words instead of taking the machine's memory.
        try {
            // One million strings of 1000 characters make 1,000,000,000 bytes, about 15 times the
            // cap of 67,108,864.
            box.run_query(QStringLiteral("SELECT string_agg(repeat('x', 1000), '') AS big FROM range(1000000)"));
            QFAIL("a gigabyte under a 64 MiB cap must fail");
        } catch (const CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("The query failed."));
            // The general message hides the cause, which is kept in details(). The thrown helper
            // drops the details, hence the explicit try block here.
            QVERIFY2(e.details().contains(QStringLiteral("Out of Memory")), qPrintable(e.details()));
        }
    }
};

VNT_TEST_MAIN(TestCoreUserSql)
#include "test_core_usersql.moc"
