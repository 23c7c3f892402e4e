#include "test_common.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"
#include "vantoracore/op_result.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

using namespace vantoracore;

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Captures what is written to file descriptor 2 while alive.
class StderrCapture {
public:
    explicit StderrCapture(const QString& path) : m_path(path) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    QByteArray finish() {
        std::fflush(stderr);
        if (m_saved >= 0) {
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        return read_all(m_path);
    }
    ~StderrCapture() { finish(); }

private:
    QString m_path;
    int m_saved = -1;
};

}  // namespace

class TestCoreLogResult : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_log;

    QByteArray log_text() {
        log_manager_glbl().flush();
        return read_all(m_log);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        m_log = m_tmp.path() + QStringLiteral("/logs/core.log");
        log_manager_glbl().configure(m_log, false);
    }

    void lines_from_many_threads_all_reach_the_file() {
        constexpr int kThreads = 16, kLines = 400;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(QThread::create([t] {
                Logger& logger = log_manager_glbl().get_logger();
                for (int i = 0; i < kLines; ++i) {
                    const QString text = QStringLiteral("concurrent t%1 i%2 end").arg(t).arg(i);
                    if (i % 2)
                        logger.info(text);
                    else
                        logger.warning(text);
                }
            }));
        {
            StderrCapture quiet(m_tmp.path() + QStringLiteral("/stderr-threads.txt"));  // warnings are mirrored there
            for (auto& th : threads) th->start();
            for (auto& th : threads) QVERIFY(th->wait(30000));
        }
        const QByteArray text = log_text();
        static const QRegularExpression re(QStringLiteral(R"(concurrent t(\d+) i(\d+) end\n)"));
        QSet<QString> seen;
        int total = 0;
        for (auto it = re.globalMatch(QString::fromUtf8(text)); it.hasNext();) {
            const auto m = it.next();
            seen.insert(m.captured(1) + QLatin1Char(':') + m.captured(2));
            ++total;
        }
        QCOMPARE(total, kThreads * kLines);  // no line lost, none torn or doubled
        QCOMPARE(seen.size(), kThreads * kLines);
    }

    void redaction_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("password=") << QStringLiteral("host=db password=hunter2 port=5432")
                                   << QStringLiteral("host=db password=*** port=5432");
        QTest::newRow("PASSWORD:") << QStringLiteral("PASSWORD: hunter2") << QStringLiteral("PASSWORD: ***");
        QTest::newRow("token=") << QStringLiteral("url?token=abc.def&x=1") << QStringLiteral("url?token=***&x=1");
        QTest::newRow("authorization") << QStringLiteral("Authorization: Bearer eyJhbGciOi")
                                       << QStringLiteral("Authorization: ***");
        QTest::newRow("user:pass@") << QStringLiteral("postgresql://alice:s3cret@db.local:5432/x")
                                    << QStringLiteral("postgresql://alice:***@db.local:5432/x");
        QTest::newRow("aws key id") << QStringLiteral("key AKIAABCDEFGHIJKLMNOP used")
                                    << QStringLiteral("key *** used");
        QTest::newRow("secret handed out") << QStringLiteral("value was Zq9-handed-out-secret here")
                                           << QStringLiteral("value was *** here");
        QTest::newRow("plain text kept") << QStringLiteral("Loaded 10 rows from data.csv")
                                         << QStringLiteral("Loaded 10 rows from data.csv");
        QTest::newRow("url without password kept") << QStringLiteral("https://example.invalid/a:b")
                                                   << QStringLiteral("https://example.invalid/a:b");
    }
    void redaction() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        log_manager_glbl().add_secret(QStringLiteral("Zq9-handed-out-secret"));
        QCOMPARE(log_manager_glbl().redact(input), expected);
    }

    void logged_lines_are_redacted() {
        StderrCapture quiet(m_tmp.path() + QStringLiteral("/stderr-redact.txt"));
        log_manager_glbl().get_logger().error(QStringLiteral("connect failed: postgresql://bob:pw-in-url@h/db password=hunter22"));
        const QByteArray mirrored = quiet.finish();
        const QByteArray text = log_text();
        QVERIFY(text.contains("connect failed: postgresql://bob:***@h/db password=***"));
        QVERIFY(!text.contains("pw-in-url"));
        QVERIFY(!text.contains("hunter22"));
        QVERIFY(mirrored.contains("connect failed"));  // errors also reach stderr
        QVERIFY(!mirrored.contains("hunter22"));
    }

    void info_is_not_mirrored_to_stderr() {
        StderrCapture cap(m_tmp.path() + QStringLiteral("/stderr-info.txt"));
        log_manager_glbl().get_logger().info(QStringLiteral("only in the file 4711"));
        log_manager_glbl().get_logger().warning(QStringLiteral("also on stderr 4712"));
        const QByteArray mirrored = cap.finish();
        QVERIFY(log_text().contains("only in the file 4711"));
        QVERIFY(!mirrored.contains("4711"));
        QVERIFY(mirrored.contains("also on stderr 4712"));
    }

    void debug_lines_only_in_debug_mode() {
        Logger& logger = log_manager_glbl().get_logger();
        CoreDef::set_debug(false);
        logger.debug(QStringLiteral("debug line one"));
        logger.log(Logger::Level::Debug, QStringLiteral("debug line two"), nullptr);
        CoreDef::set_debug(true);
        logger.debug(QStringLiteral("debug line three"));
        CoreDef::set_debug(false);
        logger.info(QStringLiteral("info line four"));
        const QByteArray text = log_text();
        QVERIFY(!text.contains("debug line one"));
        QVERIFY(!text.contains("debug line two"));
        QVERIFY(text.contains("debug line three"));
        QVERIFY(text.contains("info line four"));
    }

    void exc_info_appends_the_trace() {
        Logger& logger = log_manager_glbl().get_logger();
        StderrCapture quiet(m_tmp.path() + QStringLiteral("/stderr-exc.txt"));
        try {
            try {
                throw std::out_of_range("inner cause 31");
            } catch (...) {
                std::throw_with_nested(CoreError(ErrorKind::ValueError, QStringLiteral("outer failure 32"),
                                                 QStringLiteral("detail text 33")));
            }
        } catch (...) {
            logger.error(QStringLiteral("while loading 34"), true);
        }
        logger.warning(QStringLiteral("no exception in flight 35"), true);  // nothing to append, no crash
        quiet.finish();
        const QString text = QString::fromUtf8(log_text());
        const int at = text.indexOf(QStringLiteral("while loading 34"));
        QVERIFY(at >= 0);
        const QString tail = text.mid(at);
        QVERIFY(tail.contains(QStringLiteral("ValueError: outer failure 32")));
        QVERIFY(tail.contains(QStringLiteral("detail text 33")));
        QVERIFY(tail.contains(QStringLiteral("std::out_of_range")));
        QVERIFY(tail.contains(QStringLiteral("inner cause 31")));
        QVERIFY(text.contains(QStringLiteral("no exception in flight 35")));
        // The trace is part of the same record, after the text.
        QVERIFY(tail.indexOf(QStringLiteral("outer failure 32")) > 0);
    }

    void result_from_exception_matches_the_logged_trace() {
        OPResult r;
        try {
            throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("no such file 41"));
        } catch (...) {
            r = OPResult::from_exception(QStringLiteral("Could not read data.csv"));
        }
        QVERIFY(r.error && !r.success);
        QCOMPARE(r.status, QStringLiteral("error"));
        QCOMPARE(*r.msg, QStringLiteral("Could not read data.csv: FileNotFoundError: no such file 41"));
        QCOMPARE(Err::get_err_traceback(nullptr).isEmpty(), true);
    }

    void reset_points_the_logger_at_the_new_home() {
        const QString home = m_tmp.path() + QStringLiteral("/home-reset");
        testing::reset(home);
        QCOMPARE(CoreDef::home_dir(), home);
        QCOMPARE(core_conf_glbl().conf_file_path(), home + QStringLiteral("/core.conf"));
        const QString expected_log = home + QStringLiteral("/logs/vantora.log");
        QCOMPARE(log_manager_glbl().log_path(), expected_log);
        log_manager_glbl().get_logger().info(QStringLiteral("after reset 51"));
        log_manager_glbl().flush();
        QVERIFY(read_all(expected_log).contains("after reset 51"));

        // debug_mode stored in the new home's settings switches debug on at reset.
        core_conf_glbl().set_debug_mode(true);
        CoreDef::set_debug(false);
        testing::reset(home);
        QVERIFY(CoreDef::DEBUG());
        core_conf_glbl().set_debug_mode(false);
        QVERIFY(!CoreDef::DEBUG());
        log_manager_glbl().configure(m_log, false);
        qunsetenv("VNT_HOME");
    }
};

VNT_TEST_MAIN(TestCoreLogResult)
#include "test_core_log_result.moc"
