// The python runner (a `python3 -I` child with pandas) and the store of user-defined functions:
// results and dtypes both ways, error texts with line numbers, time-out, interruption, output cap,
// UDF store, validation, test runs and row-by-row UDF columns; every process the code starts ends with
// its job, and the child's address space is limited.
#include "test_common.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/udf_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <thread>
#include <unistd.h>

using namespace vantoracore;
using namespace std::chrono_literals;

namespace {

const QString kTemplate = QStringLiteral(
    "def udf_my_sine(some_number: float) -> float:\n"
    "    \"\"\"\n"
    "    (Optional) Describe what the UDF does here\n"
    "    :param some_number: The number to calculate Sine of\n"
    "    :return: Sine of given number\n"
    "    \"\"\"\n"
    "    import math\n"
    "\n"
    "    return math.sin(some_number)");

// Builds test input from SQL, so a frame holds the dtypes the engine gives query results. The two
// options shape what the tests see: dtype_round_trip, for example, expects a BIGINT column with a
// NULL to arrive as float64.
DataFrame frame(const QString& sql) {
    ConnLease c = engine_glbl().connect();
    MaterializeOptions o;
    o.detect_widening = true;
    o.nan_to_null = true;
    return engine_glbl().materialize(c, SqlQuery{sql, {}}, o);
}

// Runs `code` as a RUN_CODE job whose entry point is the function `transform`, so each snippet has
// to define that name unless its absence is what is tested. A timeout of 0 s means the configured
// one, as default_time_out_is_the_setting shows. An empty `interrupted` leaves the job without a
// way to be stopped early.
PyResult run_code(const QString& code, const DataFrame& df, std::chrono::seconds timeout = 0s,
                  std::function<bool()> interrupted = {}) {
    PyJob job;
    job.kind = PyJob::RUN_CODE;
    job.code = code;
    job.method_name = QStringLiteral("transform");
    job.input = df;
    job.timeout = timeout;
    return PyRunner().run(job, std::move(interrupted));
}

// Three rows with a = 1, 2, 3 and a text column. Tests rely on these values: 'hello 3' is its row
// count, and filtering on a > 1 leaves two rows.
DataFrame small() { return frame(QStringLiteral("SELECT * FROM (VALUES (1::BIGINT, 'a'), (2, 'b'), (3, 'c')) t(a, s)")); }

// A stand-in interpreter that answers the pandas check and then hangs: the runner must kill it. The guard
// process (started as `-I -S -c <script> <pid>`) is handed to the real interpreter.
QString hanging_interpreter() {
    // The script is written on the first call and reused afterwards. An empty return value means
    // the file could not be created, and the caller checks for that.
    const QString path = QDir::homePath() + QStringLiteral("/hanging-python.sh");
    QFile f(path);
    if (!f.exists()) {
        if (!f.open(QIODevice::WriteOnly)) return {};
        // The shell looks at the second argument: `-c` exits with 0 at once, `-S` hands over to
        // the real interpreter with the same arguments, and anything else falls through to the
        // sleep. `exec` replaces the shell, so the sleeping process has the pid the runner started
        // and is not a child that could outlive it.
        f.write("#!/bin/sh\ncase \"$2\" in -c) exit 0;; -S) exec /usr/bin/python3 \"$@\";; esac\nexec sleep 60\n");
        f.close();
        // A newly written file is not executable, and the runner has to start this one as a
        // program.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return path;
}

struct InterpreterOverride {  // restores the default interpreter even when a check fails
    // The cached answer of PyRunner::available() belongs to the previous interpreter, so it is
    // dropped right after the path changes. The order matters: a check made between the two steps
    // would store the old answer again.
    explicit InterpreterOverride(const QString& path) {
        core_conf_glbl().set_python__interpreter(path);
        PyRunner::reset_available_cache();
    }
    // Drops the cache here too, or an answer found for the substitute interpreter would carry over
    // to the tests that follow.
    ~InterpreterOverride() {
        core_conf_glbl().set_python__interpreter(QString());
        PyRunner::reset_available_cache();
    }
};

// Code that starts four processes, each noting its pid in `pid_file` before sleeping: a plain child, a
// grandchild under a child, a child in a session of its own, and a daemon (setsid, then a second fork
// whose parent exits at once). The code waits until all four are noted, then ends as `ending` says.
QString spawning_code(const QString& pid_file, const QString& ending) {
    return QStringLiteral(
               "import os, time\n"
               "PIDS = %1\n"
               "def note():\n"
               "    fd = os.open(PIDS, os.O_WRONLY | os.O_APPEND | os.O_CREAT)\n"
               "    os.write(fd, b'%d\\n' % os.getpid())\n"
               "    os.close(fd)\n"
               "def sleeper(first=None):\n"
               "    if os.fork() == 0:\n"
               "        if first: first()\n"
               "        note()\n"
               "        time.sleep(300)\n"
               "        os._exit(0)\n"
               "def grand():\n"
               "    sleeper()\n"
               "    time.sleep(300)\n"
               "    os._exit(0)\n"
               "def daemon():\n"
               "    os.setsid()\n"
               "    if os.fork() != 0:\n"
               "        os._exit(0)\n"
               "def transform(df):\n"
               "    open(PIDS, 'a').close()  # the wait below reads it before any child wrote\n"
               "    sleeper()\n"
               "    if os.fork() == 0:\n"
               "        grand()\n"
               "    sleeper(os.setsid)\n"
               "    sleeper(daemon)\n"
               "    for _ in range(200):\n"
               "        if open(PIDS).read().count('\\n') >= 4:\n"
               "            break\n"
               "        time.sleep(0.05)\n"
               "    %2\n"
               "    return df\n")
        .arg(QStringLiteral("'%1'").arg(pid_file), ending);
}

QList<qint64> noted_pids(const QString& pid_file) {
    QFile f(pid_file);
    QList<qint64> out;
    // A file that does not exist yet counts as no pids. The interruption callback polls this
    // function from the start of the job, before the code has created the file.
    if (!f.open(QIODevice::ReadOnly)) return out;
    // Each pid ends with a newline, so split() yields an empty last piece: "12\n34\n" gives "12",
    // "34" and "", and the empty one is skipped.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) out << line.toLongLong();
    return out;
}

// A setting of 0 selects the default limit, half of the machine's memory, which
// address_space_is_limited checks before it creates this object.
struct MemoryLimitOverride {  // restores the default limit even when a check fails
    explicit MemoryLimitOverride(int mb) { core_conf_glbl().set_python__memory_limit_mb(mb); }
    ~MemoryLimitOverride() { core_conf_glbl().set_python__memory_limit_mb(0); }
};

}  // namespace

// Qt Test calls the private slots in the order they are declared, and a slot named `x_data`
// supplies the rows for `x`. The tests share one process, one core configuration and one UDF
// store, so a test that changes a setting or saves a function has to put things back. A failing
// check returns from the slot at once, which is why restoring is done by a destructor or before
// the checks.
class TestCorePython : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this slot before the others and skips them when it fails, so a machine without
    // pandas gives one clear message and not a long list of failures.
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        QCOMPARE(core_conf_glbl().python__interpreter(), QStringLiteral("/usr/bin/python3"));
        QVERIFY2(PyRunner::available(), "/usr/bin/python3 with pandas is needed for this suite");
    }

    // Sends a frame through the child and back unchanged. The printed text shows what the code
    // received, and the comparison afterwards shows what returned, so an error in one direction
    // cannot be hidden by the opposite error in the other.
    void dtype_round_trip() {
        // Each column holds a case that is easily lost in an exchange: a NULL beside integers, a
        // nullable bool, microseconds, a negative interval, and a text with comma, quotes and line
        // break. Column `s` holds \N and \\N as ordinary text, and `tricky` has both an empty
        // string and a NULL.
        const DataFrame in = frame(QStringLiteral(
            "SELECT * FROM (VALUES "
            "(1::BIGINT, 10::BIGINT, 1.5, true, true, TIMESTAMP '2023-04-05 13:45:00.123456', 'plain', 'a,b \"q\"\nline 2', 200::UTINYINT, INTERVAL 90 MINUTE, TIMESTAMPTZ '2023-01-01 10:00:00+00'),"
            "(2, NULL, NULL, false, NULL, NULL, '\\N', '', 0::UTINYINT, NULL, NULL),"
            "(-3, 7, -0.1, true, false, TIMESTAMP '1999-12-31 23:59:59', '\\\\N', NULL, 7::UTINYINT, INTERVAL '-1 day', TIMESTAMPTZ '1970-01-01 00:00:00.5+00')"
            ") t(i, wi, f, b, nb, ts, s, tricky, u8, td, tz)"));
        // A bool column with a NULL becomes object and an integer column with a NULL becomes
        // float64. These checks make sure the input really has the dtypes the rest of the test is
        // about.
        QCOMPARE(in.dtype_name(QStringLiteral("nb")), QStringLiteral("object"));
        QCOMPARE(in.dtype_name(QStringLiteral("wi")), QStringLiteral("float64"));
        const PyResult r = run_code(QStringLiteral(
            "import pandas as pd\n"
            "def transform(df):\n"
            "    print({k: str(v) for k, v in df.dtypes.items()})\n"
            "    print(repr(df['s'].tolist()), repr(df['nb'].tolist()))\n"
            "    return df\n"), in);
        // On failure the message and the Python details are printed, since a bare false would not
        // tell what went wrong in the child.
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString()) + r.op_result.details.value_or(QString())));
        // What the user's code saw: pandas dtypes, nullable bools as True/False/NaN, the literal \N kept.
        QVERIFY2(r.console.contains(QStringLiteral("'i': 'int64', 'wi': 'float64', 'f': 'float64', 'b': 'bool', "
                                                   "'nb': 'object', 'ts': 'datetime64[ns]', 's': 'object', "
                                                   "'tricky': 'object', 'u8': 'uint8', 'td': 'timedelta64[ns]', "
                                                   "'tz': 'datetime64[ns, UTC]'")),
                 qPrintable(r.console));
        // repr() doubles each backslash, so the cell \N prints as '\\N' and the cell \\N as four
        // backslashes and an N. The C++ literal doubles them once more.
        QVERIFY2(r.console.contains(QStringLiteral("['plain', '\\\\N', '\\\\\\\\N'] [True, nan, False]")), qPrintable(r.console));
        // What came back: the same columns, dtypes and cell texts.
        const DataFrame& out = r.df;
        QCOMPARE(out.columns(), in.columns());
        QCOMPARE(out.row_count(), in.row_count());
        // Nulls are compared apart from the text, because two cells can show the same text while
        // just one of them is null.
        for (int c = 0; c < in.column_count(); ++c) {
            QCOMPARE(out.dtype_name(c), in.dtype_name(c));
            for (qint64 row = 0; row < in.row_count(); ++row) {
                QCOMPARE(out.is_null(row, c), in.is_null(row, c));
                QCOMPARE(out.value_text(row, c), in.value_text(row, c));
            }
        }
        // The loop above compares output with input and would also pass if frame() had altered
        // both alike. These lines check against fixed texts.
        QCOMPARE(out.value(1, out.column_index(QStringLiteral("s"))).as_text(), QStringLiteral("\\N"));
        QCOMPARE(out.value(2, out.column_index(QStringLiteral("s"))).as_text(), QStringLiteral("\\\\N"));
        QCOMPARE(out.value(0, out.column_index(QStringLiteral("tricky"))).as_text(), QStringLiteral("a,b \"q\"\nline 2"));
        // A null QString compares equal to an empty one, so this line alone cannot tell an empty
        // string from a NULL. The two is_null() checks below make that distinction: row 1 is
        // empty, row 2 is NULL.
        QCOMPARE(out.value(1, out.column_index(QStringLiteral("tricky"))).as_text(), QString());
        QVERIFY(!out.is_null(1, out.column_index(QStringLiteral("tricky"))));
        QVERIFY(out.is_null(2, out.column_index(QStringLiteral("tricky"))));
    }

    void result_types_from_pandas() {
        // Columns made by the code: the index is dropped after a filter, pandas dtypes map to frame dtypes.
        const PyResult r = run_code(QStringLiteral(
            "import pandas as pd\n"
            "def transform(df):\n"
            "    df = df[df['a'] > 1].copy()\n"
            "    df['dbl'] = df['a'] * 2.5\n"
            "    df['u8'] = (df['a'] > 2).astype('uint8')\n"
            "    df['i8'] = df['a'].astype('int8')\n"
            "    df['flag'] = df['a'] > 2\n"
            "    df['maybe'] = pd.Series([True, None], index=df.index, dtype=object)\n"
            "    df['when'] = pd.to_datetime(['2020-01-02 03:04:05', None])\n"
            "    df['mixed'] = [1, 'x']\n"
            "    return df\n"), small());
        // After the filter the pandas index is 1, 2 and not 0, 1. That is why the code gives the
        // `maybe` series index=df.index: pandas aligns on the index, and a default one would put
        // the values in the wrong rows.
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString()) + r.op_result.details.value_or(QString())));
        const DataFrame& d = r.df;
        QCOMPARE(d.row_count(), 2);
        // The new columns follow the original two in the order the code added them, and there is
        // no extra column for the index.
        QCOMPARE(d.columns(), (QStringList{"a", "s", "dbl", "u8", "i8", "flag", "maybe", "when", "mixed"}));
        // One expected dtype per column, by position. `maybe` and `mixed` are object because they
        // hold a None beside a bool and a text beside a number; `when` keeps datetime64[ns]
        // despite its missing value.
        const QStringList dtypes{"int64", "object", "float64", "uint8", "int8", "bool", "object", "datetime64[ns]", "object"};
        for (int c = 0; c < d.column_count(); ++c) QCOMPARE(d.dtype_name(c), dtypes.at(c));
        QCOMPARE(d.value_text(0, 0), QStringLiteral("2"));
        // Row 1 is the input row with a = 3, so dbl is 3 × 2.5 = 7.5.
        QCOMPARE(d.value_text(1, 2), QStringLiteral("7.5"));
        QCOMPARE(d.value_text(0, 6), QStringLiteral("True"));
        QVERIFY(d.is_null(1, 6));
        QCOMPARE(d.value_text(0, 7), QStringLiteral("2020-01-02 03:04:05"));
        // The None passed to to_datetime comes back as a null cell in a datetime column.
        QVERIFY(d.is_null(1, 7));
        QCOMPARE(d.value_text(0, 8), QStringLiteral("1"));
    }

    // A wrong return type counts as a mistake of the code's author: the result carries user_error,
    // a Python error type and a message naming the actual type, and the frame stays invalid.
    void non_dataframe_return() {
        const PyResult r = run_code(QStringLiteral("def transform(df):\n    return 42\n"), small());
        QVERIFY(r.op_result.error);
        QVERIFY(r.op_result.user_error);
        QCOMPARE(r.error_type, QStringLiteral("TypeError"));
        QCOMPARE(*r.op_result.msg, QStringLiteral("TypeError: transform() must return a pandas DataFrame, not int"));
        QVERIFY(!r.df.is_valid());
        // A plain try block is used because the caught exception is inspected further: its kind
        // and its text must agree with what the result already reported.
        try {
            r.throw_if_error();
            QFAIL("no exception");
        } catch (const PythonError& e) {
            QCOMPARE(e.kind(), ErrorKind::TypeError);
            QCOMPARE(QString::fromUtf8(e.what()), *r.op_result.msg);
        }
    }

    // Line numbers in the expected texts count from the first line of the user's code, so whatever
    // the runner puts around that code must not shift them.
    void error_texts_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero division on line 3")
            << "def transform(df):\n    x = 1\n    return x / 0\n"
            << "ZeroDivisionError: division by zero (<string>, line 3)";
        QTest::newRow("syntax error") << "def transform(df):\n    return df +\n"
                                      << "SyntaxError: invalid syntax (<string>, line 2)";
        QTest::newRow("in a helper") << "def helper(v):\n    return v['nope']\n\ndef transform(df):\n    return helper(df)\n"
                                     << "KeyError: 'nope' (<string>, line 2)";
        // Code outside functions runs before transform is looked up, so its error is reported with
        // its own line.
        QTest::newRow("at import time") << "import os\nraise ValueError('bad setup')\ndef transform(df):\n    return df\n"
                                        << "ValueError: bad setup (<string>, line 2)";
        QTest::newRow("unknown name") << "def transform(df):\n    return undefined_thing\n"
                                      << "NameError: name 'undefined_thing' is not defined (<string>, line 2)";
        // No line of the code raised this error, so the text has no "(<string>, line N)" part. The
        // details check in error_texts makes an exception for this row.
        QTest::newRow("no such function") << "def other(df):\n    return df\n"
                                          << "NameError: function 'transform' is not defined by the code";
        // In Python SystemExit does not derive from Exception, so a handler for Exception alone
        // would miss it. Here it has to come back as an ordinary error with a line number.
        QTest::newRow("exit") << "import sys\ndef transform(df):\n    sys.exit(3)\n" << "SystemExit: 3 (<string>, line 3)";
    }
    void error_texts() {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        const PyResult r = run_code(code, small());
        QVERIFY(r.op_result.error);
        QCOMPARE(*r.op_result.msg, expected);
        // The details hold a traceback that names the code as <string>, apart from the row whose
        // function is not defined at all.
        QVERIFY(r.op_result.details.value_or(QString()).contains(QStringLiteral("<string>")) ||
                expected.startsWith(QStringLiteral("NameError: function")));
    }

    // The loop never returns by itself, so the job can end only because the runner stops the
    // child.
    void endless_loop_times_out() {
        QElapsedTimer t;
        t.start();
        const PyResult r = run_code(QStringLiteral("def transform(df):\n    while True:\n        pass\n"), small(), 2s);
        // The upper bound leaves room for starting and killing the child on a slow machine. The
        // lower one shows that the code got its full 2 s.
        QVERIFY(t.elapsed() < vnt_test::ms(15000));
        QVERIFY(t.elapsed() >= 2000);
        QVERIFY(r.timed_out);
        QCOMPARE(*r.op_result.msg, QStringLiteral("Custom code did not finish in 2 s"));
        QCOMPARE(r.op_result.error_code, OPResultErrorCode::TIMEOUT);
        // The same result also has to turn into the matching exception type, for callers that use
        // throw_if_error() and do not read the error code.
        QVERIFY_THROWS_EXCEPTION(TimeoutError, r.throw_if_error());
    }

    void default_time_out_is_the_setting() {
        core_conf_glbl().set_python__code_timeout_sec(1);
        // run_code gets no timeout here and passes 0 s, so the 1 s from the configuration applies.
        const PyResult r = run_code(QStringLiteral("import time\ndef transform(df):\n    time.sleep(30)\n"), small());
        // Restored before the checks: a failing check returns at once and would leave the later
        // tests with a 1 s limit.
        core_conf_glbl().set_python__code_timeout_sec(120);
        QVERIFY(r.timed_out);
        QCOMPARE(*r.op_result.msg, QStringLiteral("Custom code did not finish in 1 s"));
    }

    void interruption_kills_quickly() {
        QElapsedTimer t;
        t.start();
        qint64 stopped_at = -1;
        const PyResult r = run_code(QStringLiteral("import time\ndef transform(df):\n    time.sleep(60)\n"), small(), 0s,
                                    [&] {
                                        // Declines for the first 1.5 s, so that the request
                                        // arrives while a child is there to be killed and not
                                        // before the job is under way.
                                        if (t.elapsed() < 1500) return false;
                                        // Notes just the first moment the callback says yes. It
                                        // may be asked again afterwards, and a later time would
                                        // make the reaction look quicker than it was.
                                        if (stopped_at < 0) stopped_at = t.elapsed();
                                        return true;
                                    });
        QVERIFY(r.interrupted);
        QVERIFY(r.op_result.error);
        QVERIFY(stopped_at >= 0);
        // Measured from the first yes and not from the start of the job, so the time the child
        // needs to start does not count.
        QVERIFY2(t.elapsed() - stopped_at < 1500, qPrintable(QString::number(t.elapsed() - stopped_at)));
        QVERIFY_THROWS_EXCEPTION(InterruptedError, r.throw_if_error());
    }

    void output_is_captured_and_capped() {
        const PyResult small_out = run_code(QStringLiteral("def transform(df):\n    print('hello', len(df))\n    return df\n"),
                                            small());
        QVERIFY(small_out.op_result.success);
        // Exact equality also shows that the runner adds nothing of its own to the console text.
        QCOMPARE(small_out.console, QStringLiteral("hello 3\n"));

        // 3000 lines of 1023 characters plus a newline make 3,072,000 bytes, nearly three times
        // the cap of 1,048,576.
        const PyResult big = run_code(QStringLiteral(
            "import sys\n"
            "def transform(df):\n"
            "    for i in range(3000):\n"
            "        print('x' * 1023)\n"
            "    sys.stderr.write('tail')\n"
            "    return df\n"), small());
        // Too much output does not make the job fail; the text is cut and the frame still comes
        // back.
        QVERIFY(big.op_result.success);
        // The 64 extra characters leave room for the notice, which has 28 with its newline. The
        // lower bound shows that a full 1 MiB was kept before the cut.
        QVERIFY(big.console.size() <= (1 << 20) + 64);
        QVERIFY(big.console.size() >= (1 << 20));
        // 'tail' is written to stderr after the cap was reached, so a console that ends with the
        // notice shows that both streams count towards one limit.
        QVERIFY(big.console.endsWith(QStringLiteral("[output truncated at 1 MiB]\n")));

        // Output written straight to the process's descriptors is capped as well.
        const PyResult raw = run_code(QStringLiteral(
            "import os\n"
            "def transform(df):\n"
            "    for i in range(3000):\n"
            "        os.write(1, b'y' * 1024)\n"
            "    return df\n"), small());
        // os.write(1, ...) goes past sys.stdout, so a cap placed on Python's stream objects alone
        // would not catch this output.
        QVERIFY(raw.op_result.success);
        QVERIFY(raw.console.size() <= (1 << 20) + 64);
        QVERIFY(raw.console.endsWith(QStringLiteral("[output truncated at 1 MiB]\n")));
    }

    void fresh_namespace_and_environment() {
        // Nothing survives from one run to the next, and the child gets a private HOME and TMPDIR.
        const PyResult first = run_code(QStringLiteral("import builtins\nbuiltins.leak = 1\nGLOBAL = 5\n"
                                                       "def transform(df):\n    return df\n"), small());
        // `leak` is set on the builtins module, which lives as long as the interpreter process.
        // The second run prints False for it, which a reused child could not do even with fresh
        // globals.
        QVERIFY(first.op_result.success);
        // Nothing of the application's own environment reaches the code, but the machine's OpenBLAS kernel
        // choice (a fit with another kernel differs from the same fit in exported code).
        qputenv("AWS_SECRET_ACCESS_KEY", "not-for-custom-code");
        // qgetenv() gives an empty array both for an unset and for an empty variable, so whether
        // each one was set is remembered separately and restored exactly.
        const QByteArray coretype = qgetenv("OPENBLAS_CORETYPE"), l2 = qgetenv("OPENBLAS_L2_SIZE");
        const bool had_coretype = qEnvironmentVariableIsSet("OPENBLAS_CORETYPE"), had_l2 = qEnvironmentVariableIsSet("OPENBLAS_L2_SIZE");
        // Fixed values make the expected output the same on each machine, whatever the variables
        // held before.
        qputenv("OPENBLAS_CORETYPE", "Haswell");
        qputenv("OPENBLAS_L2_SIZE", "512");
        const PyResult second = run_code(QStringLiteral(
            "import os, tempfile, builtins\n"
            "def transform(df):\n"
            "    print(hasattr(builtins, 'leak'), 'GLOBAL' in globals())\n"
            "    print(os.environ['HOME'].startswith(os.environ['TMPDIR'].rsplit('/', 1)[0]))\n"
            "    print(sorted(k for k in os.environ if k not in ('LC_CTYPE',)))\n"
            "    print(os.environ['OPENBLAS_CORETYPE'], os.environ['OPENBLAS_L2_SIZE'])\n"
            "    return df\n"), small());
        // The environment is put back before the checks, since a failing one leaves the method and
        // would skip this.
        qunsetenv("AWS_SECRET_ACCESS_KEY");
        had_coretype ? qputenv("OPENBLAS_CORETYPE", coretype) : qunsetenv("OPENBLAS_CORETYPE");
        had_l2 ? qputenv("OPENBLAS_L2_SIZE", l2) : qunsetenv("OPENBLAS_L2_SIZE");
        QVERIFY2(second.op_result.success, qPrintable(second.op_result.msg.value_or(QString())));
        // First line: neither the builtins attribute nor the global survived. Second line: HOME
        // lies under the same parent folder as TMPDIR.
        QVERIFY2(second.console.startsWith(QStringLiteral("False False\nTrue\n")), qPrintable(second.console));
        // This is the complete list of names the child sees, apart from LC_CTYPE, which the code
        // filters out. A variable added to the child's environment has to be added here, in sorted
        // order.
        QVERIFY2(second.console.contains(QStringLiteral("['HOME', 'LANG', 'LC_ALL', 'OPENBLAS_CORETYPE', 'OPENBLAS_L2_SIZE', "
                                                        "'OPENBLAS_NUM_THREADS', 'PATH', 'PYTHONDONTWRITEBYTECODE', 'PYTHONIOENCODING', "
                                                        "'TMPDIR']\nHaswell 512\n")),
                 qPrintable(second.console));
        // The exchange folder is removed afterwards.
        QVERIFY(QDir(CoreDef::TEMP_FOLDER()).entryList({QStringLiteral("staging-py-*")}, QDir::Dirs).isEmpty());
    }

    // Whatever way the job ends, no process the code started is left: checked through /proc.
    void started_processes_end_with_the_job_data() {
        // `outcome` has two uses: it is the expected message, with "ok" for no message, and its
        // wording decides whether the test sets a time limit or interrupts the job.
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("returns") << "pass" << "ok";
        QTest::newRow("raises") << "raise ValueError('bad')" << "ValueError: bad (<string>, line 32)";
        // Long enough for pandas to load and the four processes to start on a busy machine.
        QTest::newRow("times out") << "time.sleep(300)" << "Custom code did not finish in 15 s";
        QTest::newRow("interrupted") << "time.sleep(300)" << "Operation interrupted";
    }
    void started_processes_end_with_the_job() {
        QFETCH(QString, ending);
        QFETCH(QString, outcome);
        // The pid file lies in a folder owned by the test, so it can still be read after the job
        // has ended and its exchange folder is gone.
        QTemporaryDir dir;
        const QString pid_file = dir.filePath(QStringLiteral("pids"));
        const bool interrupt = outcome == QLatin1String("Operation interrupted");
        // Only the time-out row sets a limit of its own, 15 s; the others use the configured one.
        // The callback waits until four pids are noted, so the interruption comes when there is
        // something to clean up.
        const PyResult r = run_code(spawning_code(pid_file, ending), small(), outcome.startsWith(QLatin1String("Custom code")) ? 15s : 0s,
                                    [&] { return interrupt && noted_pids(pid_file).size() >= 4; });
        QCOMPARE(r.op_result.msg.value_or(QStringLiteral("ok")), outcome);
        const QList<qint64> pids = noted_pids(pid_file);
        // Without this count the loop below would also pass with an empty list, proving nothing.
        QCOMPARE(pids.size(), 4);
        for (const qint64 pid : pids) {
            // A line that is not a number would parse as 0, and a check of /proc/0 would pass
            // without meaning.
            QVERIFY(pid > 0 && pid != ::getpid());
            // A process that was killed but not yet reaped still has its /proc entry, so this asks
            // for more than a kill signal: the processes must be gone by the time run() returns.
            QVERIFY2(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)), qPrintable(QStringLiteral("pid %1 is still there").arg(pid)));
        }
    }

    // The child's address space is limited (half the machine's memory unless core.conf says otherwise);
    // an allocation beyond it is refused with the limit named, and the next run works.
    void address_space_is_limited() {
        const QString show = QStringLiteral("import resource\ndef transform(df):\n    print(resource.getrlimit(resource.RLIMIT_AS))\n    return df\n");
        // The page count is widened to 64 bits before multiplying. With 4,194,304 pages of 4096
        // bytes, 16 GiB, the result is 8,589,934,592.
        const qint64 half = qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGE_SIZE) / 2;
        const PyResult by_default = run_code(show, small());
        QVERIFY2(by_default.op_result.success, qPrintable(by_default.op_result.msg.value_or(QString())));
        // getrlimit prints the soft and the hard limit. Both have to be equal, for a higher hard
        // limit would let the code raise its soft one.
        QCOMPARE(by_default.console, QStringLiteral("(%1, %1)\n").arg(half));

        // Stays in force to the end of the method and is undone by the destructor, also when a
        // check fails on the way.
        MemoryLimitOverride limit(768);
        const PyResult set = run_code(show, small());
        // 768 MiB is 768 << 20 = 805,306,368 bytes. The `ll` suffix keeps the arithmetic and the
        // printed argument in 64 bits.
        QCOMPARE(set.console, QStringLiteral("(%1, %1)\n").arg(768ll << 20));
        // A single block of 4 GiB is far above the 768 MiB limit, so the request is refused
        // whatever the interpreter already uses.
        const PyResult big = run_code(QStringLiteral("def transform(df):\n    block = bytearray(4 * 1024 ** 3)\n    return df\n"), small());
        QVERIFY(big.op_result.error);
        QVERIFY(big.op_result.user_error);
        QCOMPARE(*big.op_result.msg,
                 QStringLiteral("Custom code ran out of memory: it may use at most 768 MiB (python__memory_limit_mb in core.conf)"));
        // The message is replaced by one that names the limit and its setting, while the error
        // type and the details keep Python's own MemoryError.
        QCOMPARE(big.error_type, QStringLiteral("MemoryError"));
        QVERIFY(big.op_result.details.value_or(QString()).startsWith(QStringLiteral("MemoryError")));
        // Still runs under 768 MiB: the limit is high enough for a normal job, and the failure
        // before leaves nothing behind.
        QVERIFY(run_code(QStringLiteral("def transform(df):\n    return df\n"), small()).op_result.success);
    }

    void udf_store_round_trip() {
        // An unknown name gives an empty string and no exception. This also makes sure the store
        // starts without this function.
        QCOMPARE(udf_store::get_udf_code(QStringLiteral("udf_my_sine")), QString());
        // Saved in mixed case and found in any case. The keys read from the file below are lower
        // case, so two spellings cannot become two entries.
        udf_store::save_udf(QStringLiteral("UDF_My_Sine"), kTemplate);
        QCOMPARE(udf_store::get_udf_code(QStringLiteral("udf_my_sine")), kTemplate);
        QCOMPARE(udf_store::get_udf_code(QStringLiteral("UDF_MY_SINE")), kTemplate);
        udf_store::save_udf(QStringLiteral("udf_b"), QStringLiteral("def udf_b(x):\n    return x\n"));
        udf_store::save_udf(QStringLiteral("udf_b"), QStringLiteral("def udf_b(x):\n    return 2 * x\n"));  // replaced

        QFile f(udf_store::path());
        QCOMPARE(udf_store::path(), CoreDef::home_dir() + QStringLiteral("/udf/udfs.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Reads the file directly and not through the store, to pin the format on disk: one JSON
        // object from function name to code.
        const QJsonObject obj = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        QCOMPARE(obj.keys(), (QStringList{"udf_b", "udf_my_sine"}));
        QCOMPARE(obj.value(QStringLiteral("udf_b")).toString(), QStringLiteral("def udf_b(x):\n    return 2 * x\n"));
        // Masks out the two read bits and compares with no bits at all: neither the group nor
        // others may read the store.
        QCOMPARE(QFileInfo(udf_store::path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        // Written through a temporary sibling: nothing but the store and its lock file remain.
        QStringList left = QDir(QFileInfo(udf_store::path()).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral("udfs.json.lock"));
        QCOMPARE(left, QStringList{QStringLiteral("udfs.json")});

        const auto all = udf_store::all_udfs();
        QCOMPARE(all.size(), size_t(2));
        // The list comes in name order, so udf_b stands before udf_my_sine although it was saved
        // later.
        QCOMPARE(all[0].first, QStringLiteral("udf_b"));
        QCOMPARE(all[1].second, kTemplate);

        // The return value tells whether something was removed: true the first time, in any case
        // spelling, and false once the entry is gone.
        QVERIFY(udf_store::delete_udf(QStringLiteral("UDF_B")));
        QVERIFY(!udf_store::delete_udf(QStringLiteral("udf_b")));
        QCOMPARE(udf_store::get_udf_code(QStringLiteral("udf_b")), QString());
        QCOMPARE(udf_store::all_udfs().size(), size_t(1));

        // A name has to start with udf_ and may not contain a space. Both calls throw, unlike a
        // lookup or a deletion of an unknown name.
        QVERIFY_THROWS_EXCEPTION(CoreError, udf_store::save_udf(QStringLiteral("my_sine"), kTemplate));
        QVERIFY_THROWS_EXCEPTION(CoreError, udf_store::save_udf(QStringLiteral("udf_a b"), kTemplate));
    }

    void udf_store_unreadable_is_kept() {
        const QString p = udf_store::path();
        QVERIFY(QDir().mkpath(QFileInfo(p).absolutePath()));
        // Removes the store left by the test before, which still holds udf_my_sine.
        QFile::remove(p);
        {
            // The inner scope closes the file and so writes it out before the store reads it.
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{ not json");
        }
        // With a file that cannot be parsed, reading acts as if the store were empty and deleting
        // reports false; neither throws.
        QCOMPARE(udf_store::get_udf_code(QStringLiteral("udf_x")), QString());
        QVERIFY(udf_store::all_udfs().empty());
        QVERIFY(!udf_store::delete_udf(QStringLiteral("udf_x")));
        // Saving is different: it would replace the whole file and lose whatever the user had in
        // it, so it throws a ValueError.
        try {
            udf_store::save_udf(QStringLiteral("udf_x"), QStringLiteral("def udf_x():\n    return 1\n"));
            QFAIL("no exception");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
        }
        QFile f(p);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("{ not json"));  // the user's store is not overwritten
        f.close();
        // Leaves no broken store behind, since test_udf_sees_registered_udfs saves a function
        // later and would fail on it.
        QFile::remove(p);
    }

    void validate_udf_cases_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");  // exact text, or a prefix when it ends with "…"
        // An empty expected text means the code is accepted.
        QTest::newRow("template") << kTemplate << "";
        QTest::newRow("datetime and str") << "import datetime\nfrom decimal import Decimal\n"
                                             "def udf_days(d: datetime, s: str = 'x') -> int:\n    return d.day\n"
                                          << "";
        // The line given is that of the second def, the first one that is too many.
        QTest::newRow("two defs") << "def udf_a(x):\n    return x\n\ndef udf_b(x):\n    return x\n"
                                  << "Define exactly one function; found 2: udf_a, udf_b (<string>, line 4)";
        // There is no line to point at, so the text ends without a position.
        QTest::newRow("no def") << "x = 1\n" << "No function found: define one function named udf_<name>";
        QTest::newRow("bad name") << "def my_sine(x):\n    return x\n"
                                  << "The function name must start with udf_, e.g. udf_my_sine (<string>, line 1)";
        QTest::newRow("bad import") << "import os\ndef udf_a(x):\n    return x\n"
                                    << "Import of os is not allowed; use math, re, datetime, statistics, json or decimal "
                                       "(<string>, line 1)";
        // Imports are checked inside the function body as well as at the top of the code.
        QTest::newRow("bad import inside") << "def udf_a(x):\n    from subprocess import run\n    return x\n"
                                           << "Import of subprocess is not allowed; use math, re, datetime, statistics, "
                                              "json or decimal (<string>, line 2)";
        QTest::newRow("bad annotation") << "def udf_a(x: list) -> float:\n    return 1.0\n"
                                        << "Unsupported type list of parameter x; use int, float, str, bool or datetime "
                                           "(<string>, line 1)";
        QTest::newRow("bad return annotation") << "def udf_a(x: int) -> dict:\n    return {}\n"
                                               << "Unsupported return type dict; use int, float, str, bool or datetime "
                                                  "(<string>, line 1)";
        QTest::newRow("syntax error") << "def udf_a(x):\n    return x +\n"
                                      << "SyntaxError: invalid syntax (<string>, line 2)";
        QTest::newRow("indentation") << "def udf_a(x):\nreturn x\n"
                                     << "SyntaxError: expected an indented block after function definition on line 1 "
                                        "(<string>, line 2)";
    }
    void validate_udf_cases() {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        // Validation problems come back as text. Exceptions are kept for cases such as the
        // time-out tested next.
        QCOMPARE(validate_udf(code), expected);
    }

    void validate_udf_time_out_and_missing_python() {
        const QString fake = hanging_interpreter();
        QVERIFY(!fake.isEmpty());
        {
            InterpreterOverride use(fake);
            // validate_udf follows the UDF time-out, a setting apart from the one for custom code
            // that default_time_out_is_the_setting changes.
            core_conf_glbl().set_python__udf_timeout_sec(1);
            QElapsedTimer t;
            t.start();
            try {
                validate_udf(kTemplate);
                QFAIL("no exception");
            } catch (const TimeoutError& e) {
                QCOMPARE(e.message(), QStringLiteral("Custom code did not finish in 1 s"));
            }
            // The script would sleep for 60 s, so returning within this bound shows that the child
            // was killed and not waited for.
            QVERIFY(t.elapsed() < vnt_test::ms(10000));
            core_conf_glbl().set_python__udf_timeout_sec(10);
        }
        {
            InterpreterOverride use(QStringLiteral("/nonexistent/python3"));
            QVERIFY(!PyRunner::available());
            // Without an interpreter, validate_udf and test_udf both report the same text in their
            // normal result, while a code job gives the error code NOT_CONFIGURED. None of the
            // three throws.
            QCOMPARE(validate_udf(kTemplate), UDF_NEEDS_PYTHON_MSG);
            QCOMPARE(test_udf(kTemplate, QStringLiteral("udf_my_sine(1)")).error, UDF_NEEDS_PYTHON_MSG);
            const PyResult r = run_code(QStringLiteral("def transform(df):\n    return df\n"), small());
            QCOMPARE(r.op_result.error_code, OPResultErrorCode::NOT_CONFIGURED);
        }
        // Runs after the override has been undone. It would fail if the negative answer for the
        // nonexistent path were still cached.
        QVERIFY(PyRunner::available());
    }

    void test_udf_template() {
        const UdfTestResult ok = test_udf(kTemplate, QStringLiteral("udf_my_sine(123)"));
        QCOMPARE(ok.error, QString());
        // The result is compared as text with all its digits, so a rounded or shortened number
        // would fail here.
        QCOMPARE(ok.result, QStringLiteral("-0.45990349068959124"));
    }

    void test_udf_failures_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("error");
        // `in_test` tells which of the two inputs the error belongs to: true for the test
        // expression, false for the UDF code.
        QTest::addColumn<bool>("in_test");
        // Raised by the expression itself and not by a line of the code, so the text has no line
        // number.
        QTest::newRow("raising expression") << kTemplate << "1 / 0" << "ZeroDivisionError: division by zero" << true;
        QTest::newRow("raising inside the udf") << kTemplate << "udf_my_sine('abc')"
                                                << "TypeError: must be real number, not str (<string>, line 9)" << true;
        QTest::newRow("unknown name") << kTemplate << "udf_other(1)" << "NameError: name 'udf_other' is not defined" << true;
        QTest::newRow("bad expression") << kTemplate << "udf_my_sine(" << "SyntaxError: '(' was never closed" << true;
        // The code fails while it is loaded, before the expression is evaluated, so the flag is
        // false.
        QTest::newRow("code fails") << "import math\nraise RuntimeError('boom')\n" << "1" << "RuntimeError: boom (<string>, line 2)"
                                    << false;
    }
    void test_udf_failures() {
        QFETCH(QString, code);
        QFETCH(QString, expression);
        QFETCH(QString, error);
        QFETCH(bool, in_test);
        const UdfTestResult r = test_udf(code, expression);
        QCOMPARE(r.error, error);
        QCOMPARE(r.error_in_test_expression, in_test);
        QCOMPARE(r.result, QString());
    }

    void test_udf_sees_registered_udfs() {
        udf_store::save_udf(QStringLiteral("udf_twice"), QStringLiteral("def udf_twice(x: float) -> float:\n    return 2 * x\n"));
        // The code under test is the template alone; udf_twice comes from the store.
        // udf_twice(0.25) is 0.5, and sin(0.5) rounded to six digits is 0.479426.
        const UdfTestResult r = test_udf(kTemplate, QStringLiteral("round(udf_my_sine(udf_twice(0.25)), 6)"));
        QCOMPARE(r.error, QString());
        QCOMPARE(r.result, QStringLiteral("0.479426"));
        // Takes the function out again, so later tests do not find it in the store.
        QVERIFY(udf_store::delete_udf(QStringLiteral("udf_twice")));
    }

    void udf_kinds_start_without_pandas() {
        // Loading pandas would make each small UDF call slow to start. A test input is an
        // expression, where an import statement is not possible, hence __import__.
        const UdfTestResult r = test_udf(kTemplate, QStringLiteral("'pandas' in __import__('sys').modules"));
        QCOMPARE(r.error, QString());
        QCOMPARE(r.result, QStringLiteral("False"));
        const DataFrame one = frame(QStringLiteral("SELECT 1 AS a"));
        // Makes the same check for the column path, where the answer comes back as a cell of the
        // new frame.
        const DataFrame f = apply_udf_column(
            one, {QStringLiteral("import sys\ndef udf_p(a):\n    return 'pandas' in sys.modules\n")}, QStringLiteral("udf_p"),
            QStringLiteral("v"));
        QCOMPARE(f.value_text(0, 0), QStringLiteral("False"));
    }

    void runs_on_a_job_thread() {
        PyResult r;
        const DataFrame in = small();
        // The thread only runs the job and stores the result. The checks wait until after join(),
        // because the Qt macros return from the function they stand in, which inside the lambda
        // would end just the thread's work.
        std::thread job([&] { r = run_code(QStringLiteral("def transform(df):\n    return df.head(2)\n"), in); });
        job.join();
        QVERIFY(r.op_result.success);
        QCOMPARE(r.df.row_count(), 2);
    }

    void udf_columns_row_by_row() {
        // The NULLs are placed so that each row takes another path through udf_f: a plain product,
        // a missing x, and a missing n.
        const DataFrame args = frame(QStringLiteral(
            "SELECT * FROM (VALUES (1.5, 2, 'a'), (NULL, 3, NULL), (0.25, NULL, '\\N')) t(x, n, s)"));
        const QStringList codes{
            QStringLiteral("import math\ndef udf_f(x: float, n: int, s: str) -> float:\n"
                           "    if math.isnan(x):\n        return None\n"
                           "    return x * (10 if n != n else n)\n"),  // n: an int column with a null is float64, NaN
            QStringLiteral("def udf_t(x, n, s):\n    return repr(s)\n")};
        // Both codes are passed along, and the name picks the function to call, in any case
        // spelling. The result holds just the new column and not the arguments.
        const DataFrame f = apply_udf_column(args, codes, QStringLiteral("UDF_F"), QStringLiteral("__vnt_udf_0"));
        QCOMPARE(f.columns(), QStringList{QStringLiteral("__vnt_udf_0")});
        QCOMPARE(f.dtype_name(0), QStringLiteral("float64"));
        QCOMPARE(f.row_count(), 3);
        // Row 0 is 1.5 × 2 = 3.0. Row 1 has no x, so the function returns None and the cell is
        // null. Row 2 has n as NaN, which is not equal to itself, so it uses 10: 0.25 × 10 = 2.5.
        QCOMPARE(f.value(0, 0).as_double(), 3.0);
        QVERIFY(f.is_null(1, 0));
        QCOMPARE(f.value(2, 0).as_double(), 2.5);

        const DataFrame t = apply_udf_column(args, codes, QStringLiteral("udf_t"), QStringLiteral("r"));
        QCOMPARE(t.dtype_name(0), QStringLiteral("object"));
        QCOMPARE(t.value_text(0, 0), QStringLiteral("'a'"));
        // A NULL in a text column reaches the function as None, whereas in the numeric columns
        // above it arrives as NaN. UDF code has to test for each in its own way.
        QCOMPARE(t.value_text(1, 0), QStringLiteral("None"));
        // The cell is \N, kept as text and not read as a null; repr() doubles its backslash.
        QCOMPARE(t.value_text(2, 0), QStringLiteral("'\\\\N'"));

        // Four equal rows of 1. The function returns ints without a null, so the column is int64
        // and each cell is 1 + 41 = 42.
        const DataFrame none = frame(QStringLiteral("SELECT 1 AS a FROM range(4)"));
        const DataFrame ints = apply_udf_column(none, {QStringLiteral("def udf_one(a):\n    return a + 41\n")},
                                                QStringLiteral("udf_one"), QStringLiteral("v"));
        QCOMPARE(ints.dtype_name(0), QStringLiteral("int64"));
        QCOMPARE(ints.row_count(), 4);
        QCOMPARE(ints.value(3, 0).as_int(), 42);

        // An error in any row ends the whole call with an exception; there is no partly filled
        // column. Here the first row already fails, since 1.5 / 0 is a float division.
        try {
            apply_udf_column(args, {QStringLiteral("def udf_bad(x, n, s):\n    return x / 0\n")}, QStringLiteral("udf_bad"),
                             QStringLiteral("v"));
            QFAIL("no exception");
        } catch (const PythonError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("ZeroDivisionError: float division by zero (<string>, line 2)"));
            QCOMPARE(e.python_type(), QStringLiteral("ZeroDivisionError"));
            QCOMPARE(e.kind(), ErrorKind::ZeroDivisionError);
        }
    }
};

VNT_TEST_MAIN(TestCorePython)
#include "test_core_python.moc"
