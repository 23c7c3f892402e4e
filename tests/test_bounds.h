#pragma once
// A bound a suite sets on what it waits for (a process, a peer, a condition of its own) names itself when it is
// reached: what ran (the command, the case), for how long, and what it had printed so far. A run ended at its
// bound is never read as a run that printed nothing.
#include "test_time.h"

#include <QAbstractSocket>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <unistd.h>

namespace vnt_test {

// The case that runs: "function(data tag)", or the function alone.
inline QString current_case() {
    const char* fn = QTest::currentTestFunction();
    if (!fn || !*fn) return QStringLiteral("the suite's start");
    const char* tag = QTest::currentDataTag();
    return tag && *tag ? QStringLiteral("%1(%2)").arg(QString::fromLatin1(fn), QString::fromUtf8(tag)) : QString::fromLatin1(fn);
}

inline QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s"); }

// The last `keep` bytes of an output, saying how many came before.
inline QString so_far(const QByteArray& bytes, qsizetype keep = 4096) {
    if (bytes.isEmpty()) return QStringLiteral("(nothing)");
    if (bytes.size() <= keep) return QString::fromUtf8(bytes);
    return QStringLiteral("[%1 bytes before] ").arg(bytes.size() - keep) + QString::fromUtf8(bytes.right(keep));
}

// Both outputs of a run, each as so_far gives it, labelled with `label` ("so far" while it runs).
inline QString outputs(const QByteArray& out, const QByteArray& err, const QString& label = QStringLiteral("so far"),
                       qsizetype keep_out = 2048, qsizetype keep_err = 4096) {
    return QStringLiteral("stdout ") + label + QStringLiteral(" (") + QString::number(out.size()) + QStringLiteral(" bytes): ") + so_far(out, keep_out) +
           QStringLiteral("\nstderr ") + label + QStringLiteral(" (") + QString::number(err.size()) + QStringLiteral(" bytes): ") + so_far(err, keep_err);
}

// A command on one line: arguments quoted where they need it, a script cut to its first `keep_script` characters
// and any other argument past `keep` to its head and end (a path's end names it), line breaks shown, `max_args`
// arguments at most.
inline QString command_line(const QString& program, const QStringList& args, qsizetype keep = 300, qsizetype keep_script = 100,
                            qsizetype max_args = 12) {
    QStringList words{program};
    for (QString a : args.mid(0, max_args)) {
        if (a.contains(QLatin1Char('\n'))) {
            if (a.size() > keep_script) a = a.left(keep_script) + QStringLiteral("...");
        } else if (a.size() > keep) {
            a = a.left(keep / 4) + QStringLiteral("...") + a.right(keep - keep / 4);
        }
        a.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        const bool plain = !a.isEmpty() && !a.contains(QRegularExpression(QStringLiteral("[\\s'\"\\\\$`;&|<>*?()]")));
        words << (plain ? a : QLatin1Char('\'') + QString(a).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\''));
    }
    if (args.size() > max_args) words << QStringLiteral("[and %1 arguments more]").arg(args.size() - max_args);
    return words.join(QLatin1Char(' '));
}

// Qt's watchdog of a test function (QTEST_FUNCTION_TIMEOUT; five minutes when unset), which aborts the suite
// without a word of what it waited for. The suite's start and end are not watched.
inline qint64 watchdog_ms() {
    const char* fn = QTest::currentTestFunction();
    if (!fn || !*fn || !qstrcmp(fn, "initTestCase") || !qstrcmp(fn, "cleanupTestCase")) return 0;
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT", &ok);
    return ok && v > 0 ? v : 5 * 60 * 1000;
}

// VNT_TEST_BOUND_MS, a knob for a forced time-out: every bound here held to at most that many milliseconds, so
// a run reaches its bound on purpose and its failure can be read. 0 when unset.
inline int forced_bound_ms() {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("VNT_TEST_BOUND_MS", &ok);
    return ok && v > 0 ? v : 0;
}

// A bound as given, but inside a test function never past nine tenths of its watchdog: reached there, it still
// says what it waited for. VNT_TEST_BOUND_MS shortens it further.
inline int within_watchdog(int bound_ms) {
    const qint64 dog = watchdog_ms();
    if (dog > 0 && bound_ms > dog * 9 / 10) bound_ms = int(dog * 9 / 10);
    const int forced = forced_bound_ms();
    return forced > 0 && bound_ms > forced ? forced : bound_ms;
}

// How a bound of `bound_ms` reads: its length and the suite's load factor it was stretched by.
inline QString bound_text(int bound_ms) {
    const int forced = forced_bound_ms();
    return QStringLiteral("its bound %1 (load factor %2%3)")
        .arg(seconds(bound_ms))
        .arg(time_scale(), 0, 'g', 3)
        .arg(forced > 0 && bound_ms <= forced ? QStringLiteral("; held to VNT_TEST_BOUND_MS") : QString());
}

// What reached its bound, in words: "<what>, in <case>: <state> after <elapsed>, its bound <bound> (load factor F)".
inline QString bound_words(const QString& what, const QString& state, qint64 elapsed_ms, int bound_ms) {
    return QStringLiteral("%1, in %2: %3 after %4, %5").arg(what, current_case(), state, seconds(elapsed_ms), bound_text(bound_ms));
}

// For a helper that hands back only a short answer (an empty reply, a port of 0): the words beside the case's
// failure, as a warning. Returns them.
inline QString warn_bound(const QString& words) {
    qWarning("%s", qPrintable(words));
    return words;
}

struct RunOptions {
    QString cwd;
    std::optional<QProcessEnvironment> env;
    QProcess::ProcessChannelMode channels = QProcess::SeparateChannels;
    std::optional<QByteArray> input;  // written to the standard input, which is then closed
    bool null_input = false;          // the standard input from /dev/null
    bool own_group = true;            // its own process group, ended whole at the bound (children it started too)
};

struct Run {
    int exit_code = -1;  // the exit code of a normal exit; -1 otherwise
    bool started = false;
    bool timed_out = false;  // ended at its bound
    bool crashed = false;    // ended by a signal of its own
    QByteArray out, err;     // after a time-out err is the words in short (the whole words were logged)
    qint64 elapsed_ms = 0;
    int bound_ms = 0;
    QString words;  // empty after a normal exit; otherwise what ran, how it ended, when, and its output so far

    bool ok() const { return words.isEmpty() && exit_code == 0; }
    // For a failed check: the words, or else the exit code and the end of stderr.
    QString failure(qsizetype keep = 4096) const {
        if (!words.isEmpty()) return words;
        return QStringLiteral("exit code ") + QString::number(exit_code) + QStringLiteral("; stderr: ") + so_far(err, keep);
    }
};

// Runs `program` to its end or to `bound_ms` (within the case's watchdog), whichever comes first. At the bound
// the run is ended (its process group with it) and its words say so: the command, the case, how long it ran,
// and the last few KiB of its stdout and stderr.
inline Run run_process(const QString& program, const QStringList& args, int bound_ms, const RunOptions& options = {}) {
    Run r;
    r.bound_ms = within_watchdog(bound_ms);
    const QString what = command_line(program, args);
    QProcess p;
    if (!options.cwd.isEmpty()) p.setWorkingDirectory(options.cwd);
    if (options.env) p.setProcessEnvironment(*options.env);
    p.setProcessChannelMode(options.channels);
    if (options.null_input) p.setStandardInputFile(QProcess::nullDevice());
    if (options.own_group) p.setChildProcessModifier([] { ::setpgid(0, 0); });
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForStarted(within_watchdog(ms(60000)))) {
        r.elapsed_ms = clock.elapsed();
        r.words = QStringLiteral("%1, in %2: not started after %3 (%4)").arg(what, current_case(), seconds(r.elapsed_ms), p.errorString());
        r.err = r.words.toUtf8();
        return r;
    }
    r.started = true;
    if (options.input) {
        p.write(*options.input);
        p.closeWriteChannel();
    }
    const qint64 left = std::max<qint64>(0, r.bound_ms - clock.elapsed());
    if (!p.waitForFinished(int(left)) && p.state() != QProcess::NotRunning) {
        r.elapsed_ms = clock.elapsed();
        r.timed_out = true;
        if (options.own_group && p.processId() > 0) ::kill(-static_cast<pid_t>(p.processId()), SIGKILL);
        p.kill();
        p.waitForFinished(ms(30000));
        r.out = p.readAllStandardOutput();
        if (options.channels != QProcess::MergedChannels) r.err = p.readAllStandardError();
        const QString ended = options.own_group ? QStringLiteral("; ended with its process group") : QStringLiteral("; ended");
        r.words = bound_words(what, QStringLiteral("still running"), r.elapsed_ms, r.bound_ms) + ended + QLatin1Char('\n') + outputs(r.out, r.err);
        // The whole of it in the log, whatever the failing check prints: Qt cuts a check's message at 1 KiB.
        qWarning("%s", qPrintable(r.words));
        // stderr becomes the words in short (under 1 KiB), for a check that prints its end: the command cut, the
        // case, how long, and the last bytes of both outputs.
        const QString brief = command_line(program, args, 120, 40, 4);
        r.err = (bound_words(brief, QStringLiteral("still running"), r.elapsed_ms, r.bound_ms) + ended + QLatin1Char('\n') +
                 outputs(r.out, r.err, QStringLiteral("so far"), 100, 240))
                    .toUtf8();
        return r;
    }
    r.elapsed_ms = clock.elapsed();
    r.out = p.readAllStandardOutput();
    if (options.channels != QProcess::MergedChannels) r.err = p.readAllStandardError();
    if (p.exitStatus() == QProcess::NormalExit) {
        r.exit_code = p.exitCode();
    } else {
        r.crashed = true;
        r.words = QStringLiteral("%1, in %2: ended by a signal after %3\n").arg(what, current_case(), seconds(r.elapsed_ms)) +
                  outputs(r.out, r.err, QStringLiteral("in all"));
        r.err += QStringLiteral("\n%1, in %2: ended by a signal after %3").arg(what, current_case(), seconds(r.elapsed_ms)).toUtf8();
    }
    return r;
}

// What a process a case drives itself has printed so far, left in its buffers for the case to read.
inline QByteArray peek_output(QProcess& p, QProcess::ProcessChannel channel) {
    const QProcess::ProcessChannel was = p.readChannel();
    p.setReadChannel(channel);
    const QByteArray bytes = p.peek(p.bytesAvailable());
    p.setReadChannel(was);
    return bytes;
}

inline QString process_words(QProcess& p, const QString& state, qint64 elapsed_ms, int bound_ms) {
    const QByteArray out = peek_output(p, QProcess::StandardOutput), err = peek_output(p, QProcess::StandardError);
    return bound_words(command_line(p.program(), p.arguments()), state, elapsed_ms, bound_ms) + QLatin1Char('\n') + outputs(out, err);
}

// Waits for a process the case drives itself. Empty when it finished (or had finished) within the bound;
// otherwise the words. The process is left as it is: the case's own guard ends it.
inline QString wait_finished(QProcess& p, int bound_ms) {
    bound_ms = within_watchdog(bound_ms);
    QElapsedTimer clock;
    clock.start();
    if (p.state() == QProcess::NotRunning) {
        return p.error() == QProcess::FailedToStart ? process_words(p, QStringLiteral("never started: ") + p.errorString(), 0, bound_ms)
                                                    : QString();
    }
    if (p.waitForFinished(bound_ms) || p.state() == QProcess::NotRunning) return {};
    return process_words(p, QStringLiteral("still running"), clock.elapsed(), bound_ms);
}

inline QString wait_started(QProcess& p, int bound_ms) {
    bound_ms = within_watchdog(bound_ms);
    QElapsedTimer clock;
    clock.start();
    if (p.waitForStarted(bound_ms)) return {};
    return process_words(p, QStringLiteral("not started (%1)").arg(p.errorString()), clock.elapsed(), bound_ms);
}

// Waits for the process's next output on its current read channel (a line when `line`).
inline QString wait_output(QProcess& p, int bound_ms, bool line = false) {
    bound_ms = within_watchdog(bound_ms);
    QElapsedTimer clock;
    clock.start();
    const auto have = [&] { return line ? p.canReadLine() : p.bytesAvailable() > 0; };
    while (!have() && p.state() == QProcess::Running && clock.elapsed() < bound_ms)
        p.waitForReadyRead(int(std::clamp<qint64>(bound_ms - clock.elapsed(), 1, 200)));
    if (have()) return {};
    const QString state = p.state() == QProcess::Running ? QStringLiteral("no %1 yet").arg(line ? QStringLiteral("line") : QStringLiteral("output"))
                                                         : QStringLiteral("ended without a %1").arg(line ? QStringLiteral("line") : QStringLiteral("byte"));
    return process_words(p, state, clock.elapsed(), bound_ms);
}

// A condition of the case's own, waited for as QTest::qWaitFor waits (events processed): true when it held
// within the bound; otherwise false, with a warning that names `what` and how long it was waited for.
inline bool wait_for(const std::function<bool()>& condition, int bound_ms, const QString& what) {
    bound_ms = within_watchdog(bound_ms);
    QElapsedTimer clock;
    clock.start();
    if (QTest::qWaitFor(condition, bound_ms)) return true;
    warn_bound(bound_words(what, QStringLiteral("not so"), clock.elapsed(), bound_ms));
    return false;
}

// A connection begun by connectToHost, waited for: empty when it is made, else the words.
inline QString wait_connected(QAbstractSocket& s, int bound_ms, const QString& what) {
    bound_ms = within_watchdog(bound_ms);
    QElapsedTimer clock;
    clock.start();
    if (s.waitForConnected(bound_ms)) return {};
    return bound_words(what + QStringLiteral(" (") + s.peerName() + QLatin1Char(':') + QString::number(s.peerPort()) + QLatin1Char(')'),
                       QStringLiteral("not connected (") + s.errorString() + QLatin1Char(')'), clock.elapsed(), bound_ms);
}

// For a helper that hands back an empty answer when it cannot connect: true once connected; a connection not
// made within the bound warns with the words (a refusal says nothing: a caller may be waiting for a service).
inline bool connected(QAbstractSocket& s, int bound_ms, const QString& what) {
    const QString words = wait_connected(s, bound_ms, what);
    if (!words.isEmpty() && s.error() == QAbstractSocket::SocketTimeoutError) warn_bound(words);
    return words.isEmpty();
}

// Bytes from the peer until it closes, each next byte waited for at most `idle_ms`. When a wait reaches that
// bound with the connection still open, a warning names `what`, the time and the bytes read so far.
inline QByteArray read_to_close(QAbstractSocket& s, int idle_ms, const QString& what) {
    idle_ms = within_watchdog(idle_ms);
    QElapsedTimer clock;
    clock.start();
    QByteArray all;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(idle_ms)) all += s.readAll();
    all += s.readAll();
    if (s.state() == QAbstractSocket::ConnectedState)
        warn_bound(bound_words(what, QStringLiteral("still open, no byte for %1").arg(seconds(idle_ms)), clock.elapsed(), idle_ms) +
                   QStringLiteral("; read so far (") + QString::number(all.size()) + QStringLiteral(" bytes): ") + so_far(all, 1024));
    return all;
}

}  // namespace vnt_test

// Fails the case with a wait's words (tests/test_bounds.h: wait_finished, wait_started, wait_output,
// wait_connected) when it reached its bound.
#define VNT_VERIFY_WAIT(words)                                          \
    do {                                                                \
        const QString vnt_wait_words_ = (words);                        \
        if (!vnt_wait_words_.isEmpty()) QFAIL(qPrintable(vnt_wait_words_)); \
    } while (false)
