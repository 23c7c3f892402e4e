// The suites' bounds (tests/test_bounds.h): a run or a wait that reaches its bound says what ran, in which case,
// for how long, and what it had printed so far; a run ended at its bound is never taken for one that printed
// nothing, and the children it started end with it.
#include "test_common.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <unistd.h>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// A process gone, or a zombie nobody reaped yet.
bool ended(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close > 0 && close + 2 < s.size() && s.at(close + 2) == 'Z';
}

}  // namespace

class TestSuiteBounds : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A Python that prints on both outputs, starts a child, then sleeps past its bound.
    void a_run_past_its_bound_says_what_it_saw() {
        const int bound = vnt_test::ms(2000);
        // The whole words go to the log, whatever the case's check then prints.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^/usr/bin/python3 -c 'import subprocess, sys, time\\\\nchild = .*"
                                                                             "\\nstderr so far \\(21 bytes\\): working on 50% of it\\n$"),
                                                              QRegularExpression::DotMatchesEverythingOption));
        const vnt_test::Run r = vnt_test::run_process(
            kPython,
            {QStringLiteral("-c"),
             QStringLiteral("import subprocess, sys, time\n"
                            "child = subprocess.Popen(['sleep', '600'])\n"
                            "print('child %d' % child.pid, flush=True)\n"
                            "sys.stderr.write('working on 50% of it\\n'); sys.stderr.flush()\n"
                            "time.sleep(600)\n"),
             QStringLiteral("an argument")},
            bound);
        QVERIFY(r.started);
        QVERIFY(r.timed_out);
        QVERIFY(!r.ok());
        QCOMPARE(r.exit_code, -1);
        QVERIFY2(r.elapsed_ms >= bound && r.elapsed_ms < bound + vnt_test::ms(30000), qPrintable(QString::number(r.elapsed_ms)));
        // What ran, in which case, how long, and both outputs so far.
        QVERIFY2(r.words.startsWith(QStringLiteral("/usr/bin/python3 -c 'import subprocess, sys, time\\nchild = ")), qPrintable(r.words));
        QVERIFY2(r.words.contains(QStringLiteral("' 'an argument', in a_run_past_its_bound_says_what_it_saw: still running after ")),
                 qPrintable(r.words));
        QVERIFY2(r.words.contains(QStringLiteral("its bound ") + vnt_test::seconds(bound)), qPrintable(r.words));
        QVERIFY2(r.words.contains(QStringLiteral("ended with its process group")), qPrintable(r.words));
        QVERIFY2(QRegularExpression(QStringLiteral("stdout so far \\(\\d+ bytes\\): child \\d+\\n")).match(r.words).hasMatch(), qPrintable(r.words));
        QVERIFY2(r.words.contains(QStringLiteral("stderr so far (21 bytes): working on 50% of it")), qPrintable(r.words));
        QCOMPARE(r.failure(), r.words);
        // A check that prints stderr, or its end, sees the words in short: under Qt's 1 KiB of a check's message.
        QVERIFY2(r.err.size() < 700, r.err.constData());
        QVERIFY2(r.err.startsWith("/usr/bin/python3 -c 'import subprocess, sys, time\\nchild = sub...' 'an argument', "
                                  "in a_run_past_its_bound_says_what_it_saw: still running after "),
                 r.err.constData());
        QVERIFY2(r.err.contains("ended with its process group\nstdout so far ("), r.err.constData());
        QVERIFY2(r.err.endsWith("\nstderr so far (21 bytes): working on 50% of it\n"), r.err.constData());
        // The child it started ended with it.
        const auto child = QRegularExpression(QStringLiteral("child (\\d+)")).match(QString::fromUtf8(r.out));
        QVERIFY2(child.hasMatch(), r.out.constData());
        QTRY_VERIFY_WITH_TIMEOUT(ended(child.captured(1).toLongLong()), 10000);
    }

    // Silent past its bound: still a time-out, in words, never an empty run.
    void a_silent_run_past_its_bound_is_no_empty_run() {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^/usr/bin/python3 -c 'import time; time.sleep\\(600\\)', in "
                                                                             "a_silent_run_past_its_bound_is_no_empty_run: still running after ")));
        const vnt_test::Run r = vnt_test::run_process(kPython, {QStringLiteral("-c"), QStringLiteral("import time; time.sleep(600)")}, 300);
        QVERIFY(r.timed_out);
        QVERIFY(!r.ok());
        QVERIFY(!r.err.isEmpty());
        QVERIFY2(r.words.contains(QStringLiteral("stdout so far (0 bytes): (nothing)\nstderr so far (0 bytes): (nothing)")), qPrintable(r.words));
        QVERIFY2(r.err.startsWith("/usr/bin/python3 -c 'import time; time.sleep(600)', in a_silent_run_past_its_bound_is_no_empty_run: "
                                  "still running after "),
                 r.err.constData());
        QVERIFY2(r.err.endsWith("\nstdout so far (0 bytes): (nothing)\nstderr so far (0 bytes): (nothing)"), r.err.constData());
    }

    // Runs that end, each as it ended: no words after a normal exit; a signal named.
    void runs_that_end_in_time_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<QString>("failure");  // what failure() says
        QTest::newRow("clean") << "print('done')" << 0 << false << "exit code 0; stderr: (nothing)";
        QTest::newRow("failed") << "import sys; sys.exit('no such column: x')" << 1 << false << "exit code 1; stderr: no such column: x\n";
        QTest::newRow("killed by a signal") << "import os, signal; print('before', flush=True); os.kill(os.getpid(), signal.SIGKILL)" << -1 << true
                                            << "ended by a signal after";
    }
    void runs_that_end_in_time() {
        QFETCH(QString, script);
        QFETCH(int, exit_code);
        QFETCH(bool, crashed);
        QFETCH(QString, failure);
        const vnt_test::Run r = vnt_test::run_process(kPython, {QStringLiteral("-c"), script}, vnt_test::ms(60000));
        QVERIFY(r.started);
        QVERIFY(!r.timed_out);
        QCOMPARE(r.exit_code, exit_code);
        QCOMPARE(r.crashed, crashed);
        QCOMPARE(r.ok(), exit_code == 0 && !crashed);
        QCOMPARE(r.words.isEmpty(), !crashed);
        QVERIFY2(r.failure().contains(failure), qPrintable(r.failure()));
        if (crashed) QVERIFY2(r.words.contains(QStringLiteral("stdout in all (7 bytes): before\n")), qPrintable(r.words));
        if (exit_code == 0) QCOMPARE(r.out, QByteArray("done\n"));
    }

    void a_program_that_cannot_start_says_so() {
        const vnt_test::Run r = vnt_test::run_process(QStringLiteral("/nonexistent/program"), {QStringLiteral("x")}, vnt_test::ms(10000));
        QVERIFY(!r.started);
        QVERIFY(!r.ok());
        QVERIFY2(r.words.startsWith(QStringLiteral("/nonexistent/program x, in a_program_that_cannot_start_says_so: not started after ")),
                 qPrintable(r.words));
        QCOMPARE(QString::fromUtf8(r.err), r.words);
    }

    // A process the case drives itself: the wait's words, its output left for the case to read.
    void a_driven_process_past_its_wait_says_what_it_saw() {
        QProcess p;
        p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import time; print('ready', flush=True); time.sleep(600)")});
        const auto stop = qScopeGuard([&p] {
            p.kill();
            p.waitForFinished(vnt_test::ms(10000));
        });
        QCOMPARE(vnt_test::wait_started(p, vnt_test::ms(30000)), QString());
        QCOMPARE(vnt_test::wait_output(p, vnt_test::ms(30000), true), QString());
        const QString words = vnt_test::wait_finished(p, 200);
        QVERIFY2(words.contains(QStringLiteral("time.sleep(600)', in a_driven_process_past_its_wait_says_what_it_saw: still running after ")),
                 qPrintable(words));
        QVERIFY2(words.contains(QStringLiteral("its bound 0.2 s")), qPrintable(words));
        QVERIFY2(words.contains(QStringLiteral("stdout so far (6 bytes): ready\n")), qPrintable(words));
        QCOMPARE(p.readLine(), QByteArray("ready\n"));  // only looked at
        // No line more comes: that wait names itself too.
        const QString line = vnt_test::wait_output(p, 200, true);
        QVERIFY2(line.contains(QStringLiteral(": no line yet after ")), qPrintable(line));
        // A process that has ended is no wait.
        p.kill();
        QVERIFY(p.waitForFinished(vnt_test::ms(10000)));
        QCOMPARE(vnt_test::wait_finished(p, 200), QString());
    }

    // A peer that answers in part and then holds the connection: the bytes read, and a warning naming the wait.
    void a_peer_that_holds_the_connection_is_named() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
        QVERIFY(vnt_test::connected(s, vnt_test::ms(10000), QStringLiteral("the held request")));
        QVERIFY(server.waitForNewConnection(vnt_test::ms(10000)));
        QTcpSocket* peer = server.nextPendingConnection();
        peer->write("HTTP/1.1 200 OK\r\nContent-Le");
        peer->flush();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^GET /held, in a_peer_that_holds_the_connection_is_named: still open, no byte for 0\\.3 s "
                                                               "after \\d+\\.\\d s, its bound 0\\.3 s \\(load factor [0-9.]+\\); read so far \\(27 bytes\\): "
                                                               "HTTP/1\\.1 200 OK\r\nContent-Le$")));
        QCOMPARE(vnt_test::read_to_close(s, 300, QStringLiteral("GET /held")), QByteArray("HTTP/1.1 200 OK\r\nContent-Le"));
        // A peer that closes is no bound reached: nothing is said.
        peer->write("ngth: 0\r\n\r\n");
        peer->flush();
        peer->disconnectFromHost();
        QCOMPARE(vnt_test::read_to_close(s, vnt_test::ms(10000), QStringLiteral("GET /held")), QByteArray("ngth: 0\r\n\r\n"));
    }

    // A condition of the case's own: a warning names it and how long it was waited for.
    void a_condition_waited_out_is_named() {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^the never-set flag, in a_condition_waited_out_is_named: not so after \\d+\\.\\d s, "
                                                               "its bound 0\\.2 s \\(load factor [0-9.]+\\)$")));
        QVERIFY(!vnt_test::wait_for([] { return false; }, 200, QStringLiteral("the never-set flag")));
        QVERIFY(vnt_test::wait_for([] { return true; }, 200, QStringLiteral("a set flag")));
    }

    // A bound past the function's watchdog would never be reached with words: it is held to nine tenths of it.
    void bounds_stay_inside_the_watchdog() {
        const QByteArray saved = qgetenv("QTEST_FUNCTION_TIMEOUT");
        const auto restore = qScopeGuard([&saved] {
            if (saved.isNull()) qunsetenv("QTEST_FUNCTION_TIMEOUT");
            else qputenv("QTEST_FUNCTION_TIMEOUT", saved);
        });
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
        QCOMPARE(vnt_test::within_watchdog(3'600'000), 810'000);
        QCOMPARE(vnt_test::within_watchdog(240'000), 240'000);
        qunsetenv("QTEST_FUNCTION_TIMEOUT");
        QCOMPARE(vnt_test::within_watchdog(3'600'000), 270'000);  // Qt's five minutes
        // The forced time-out's knob holds every bound shorter still, and the words say so.
        const QByteArray forced = qgetenv("VNT_TEST_BOUND_MS");
        const auto unforce = qScopeGuard([&forced] {
            if (forced.isNull()) qunsetenv("VNT_TEST_BOUND_MS");
            else qputenv("VNT_TEST_BOUND_MS", forced);
        });
        qputenv("VNT_TEST_BOUND_MS", "500");
        QCOMPARE(vnt_test::within_watchdog(3'600'000), 500);
        QCOMPARE(vnt_test::within_watchdog(200), 200);
        QVERIFY2(vnt_test::bound_text(500).endsWith(QStringLiteral("; held to VNT_TEST_BOUND_MS)")), qPrintable(vnt_test::bound_text(500)));
        qputenv("VNT_TEST_BOUND_MS", "no number");
        QCOMPARE(vnt_test::within_watchdog(240'000), 240'000);
    }

    // A check of the export suite's form on a run held past its bound by VNT_TEST_BOUND_MS, run in a child of this
    // suite: its failure, as the test log shows it, names the command, the case, how long, and the output so far,
    // whether the check prints the words or the end of stderr.
    void a_forced_time_out_fails_its_case_in_words_data() {
        QTest::addColumn<bool>("stderr_tail");
        QTest::newRow("the check prints the words") << false;
        QTest::newRow("the check prints the end of stderr") << true;
    }
    void a_forced_time_out_fails_its_case_in_words() {
        QFETCH(bool, stderr_tail);
        if (qEnvironmentVariableIsSet("VNT_SUITE_BOUNDS_CHILD")) {
            // The child: an exported pipeline's run that prints a frame, then hangs in its cluster.
            const vnt_test::Run r = vnt_test::run_process(kPython,
                                                          {QStringLiteral("-c"),
                                                           QStringLiteral("import sys, time\n"
                                                                          "print('{\"columns\": [\"b\"]}', flush=True)\n"
                                                                          "sys.stderr.write('cluster of 2 workers started\\n'); sys.stderr.flush()\n"
                                                                          "time.sleep(600)\n"),
                                                           QStringLiteral("/tmp/exports/flags_dask/dask"), QStringLiteral("dask")},
                                                          vnt_test::ms(240000));
            if (stderr_tail) QVERIFY2(r.exit_code == 0, r.err.right(1200).constData());
            else QVERIFY2(r.ok(), qPrintable(r.failure()));
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VNT_SUITE_BOUNDS_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("VNT_TEST_BOUND_MS"), QStringLiteral("700"));
        const QString function = QStringLiteral("a_forced_time_out_fails_its_case_in_words");
        const QString tag = QString::fromUtf8(QTest::currentDataTag());
        const vnt_test::Run child = vnt_test::run_process(QCoreApplication::applicationFilePath(), {function + QLatin1Char(':') + tag},
                                                          vnt_test::ms(120000), {.env = env, .channels = QProcess::MergedChannels});
        const QString log = QString::fromUtf8(child.out);
        QVERIFY2(child.words.isEmpty(), qPrintable(child.words));
        QVERIFY2(child.exit_code == 1, qPrintable(log));  // one case failed
        // The failure's own line (as Qt prints a check's message, cut at 1 KiB): what ran and in which case, how long
        // against which bound, how it was ended, and its output so far.
        const QString fail_mark = QStringLiteral("FAIL!  : TestSuiteBounds::%1(%2) ").arg(function, tag);
        const qsizetype at = log.indexOf(fail_mark);
        QVERIFY2(at >= 0, qPrintable(log));
        const QString fail = log.mid(at, log.indexOf(QStringLiteral("\n   Loc: ["), at) - at);
        QVERIFY2(fail.contains(QStringLiteral("/usr/bin/python3 -c 'import sys, time\\nprint(")), qPrintable(fail));
        QVERIFY2(fail.contains(QStringLiteral(" /tmp/exports/flags_dask/dask dask, in %1(%2): still running after ").arg(function, tag)), qPrintable(fail));
        QVERIFY2(QRegularExpression(QStringLiteral("still running after \\d+\\.\\d s, its bound 0\\.7 s \\(load factor [0-9.]+; held to VNT_TEST_BOUND_MS\\); "
                                                   "ended with its process group\\n"))
                     .match(fail)
                     .hasMatch(),
                 qPrintable(fail));
        QVERIFY2(fail.contains(QStringLiteral("stdout so far (19 bytes): {\"columns\": [\"b\"]}\n")), qPrintable(fail));
        QVERIFY2(fail.contains(QStringLiteral("stderr so far (29 bytes): cluster of 2 workers started\n")), qPrintable(fail));
        // The whole words stand in the log before it.
        const qsizetype warned = log.indexOf(QStringLiteral("QWARN  : TestSuiteBounds::%1(%2) /usr/bin/python3 -c 'import sys, time").arg(function, tag));
        QVERIFY2(warned >= 0 && warned < at, qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("Totals: 2 passed, 1 failed")), qPrintable(log));  // the suite's start and end pass
    }
};

VNT_TEST_MAIN(TestSuiteBounds)
#include "test_suite_bounds.moc"
