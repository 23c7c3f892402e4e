#pragma once
// User Python code runs only in a child process: `<python__interpreter> -I vnt_runner.py <kind> <dir>`,
// one child per job, with a fresh namespace, a private 0700 exchange folder, a time-out, capped output,
// a limited address space and cancellation by killing the child. Every process the code starts ends with
// the job. Frames travel as CSV with explicit dtypes both ways.
#include "vantoracore/dataframe.h"
#include "vantoracore/errors.h"
#include "vantoracore/op_result.h"
#include "vantoracore/paths.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

class QProcess;

namespace vantoracore {

// A Python module the layer ships (core/py/<file_name>, a resource of the library); empty when absent.
QByteArray core_py_script(const QString& file_name);

// The files of a package the layer ships (core/py/<package>/), as core_py_script names them
// ("<package>/<file>.py"), sorted; empty when absent.
QStringList core_py_package(const QString& package);

struct PyJob {
    enum Kind {
        RUN_CODE,     // `method_name(df)` of `code` on `input`; must return a pandas DataFrame
        UDF_COLUMNS,  // `method_name` (a UDF defined by `udf_codes`) applied row by row to `input`'s columns
        VALIDATE,     // `code` checked as a user-defined function, without running it and without pandas
        TEST_UDF      // `code` run after `udf_codes`, then `test_expression` evaluated; Python's str() back
    };
    Kind kind = RUN_CODE;
    QString code;
    QString method_name;
    DataFrame input;               // RUN_CODE: the frame; UDF_COLUMNS: the argument columns, in call order
    QStringList udf_codes;         // UDF_COLUMNS: code defining the UDF; TEST_UDF: the registered UDFs
    QString test_expression;       // TEST_UDF
    QString result_column = QStringLiteral("result");  // UDF_COLUMNS: name of the one output column
    // 0 = the setting: python__code_timeout_sec for RUN_CODE and UDF_COLUMNS, python__udf_timeout_sec
    // for VALIDATE and TEST_UDF.
    std::chrono::seconds timeout{0};
};

struct PyResult {
    DataFrame df;         // RUN_CODE and UDF_COLUMNS on success
    QString console;      // what the code printed, at most 1 MiB (then "[output truncated at 1 MiB]")
    QString result_text;  // VALIDATE: "" or the reason the code is refused; TEST_UDF: str() of the value
    // On failure of the user's code: Python's type name and the message, e.g. "ZeroDivisionError" and
    // "division by zero (<string>, line 3)"; op_result.msg holds both joined by ": ".
    QString error_type, error_message;
    bool error_in_test_expression = false;  // TEST_UDF: the test expression failed, not the code
    bool timed_out = false;
    bool interrupted = false;
    OPResult op_result;

    // Throws the failure as a PythonError (what() = "ZeroDivisionError: division by zero ..."); no-op on success.
    void throw_if_error() const;
};

// A failure inside the child. what() keeps Python's own type name (NameError, AttributeError, ...);
// kind() is the nearest ErrorKind (ValueError for the names ErrorKind lacks).
class PythonError : public CoreError {
public:
    PythonError(QString python_type, QString message, QString details = {});
    const char* what() const noexcept override { return m_what.c_str(); }
    QString python_type() const { return m_python_type; }

private:
    QString m_python_type;
    std::string m_what;
};

// Starts `proc` under the guard the Python child runs under: the program and everything it starts (its own process
// group, and processes that leave it) end when the program exits, when the thread that called this ends, on
// stop_guarded, or after limit_seconds (0: no limit), whatever happens to the caller. Needs python__interpreter.
// `held`: the folder the program starts in and the files it gets by descriptor (the program's own
// working directory setting is then not used).
void start_guarded(QProcess& proc, int limit_seconds = 0, const ChildDescriptors& held = {});
// Asks the guard to end everything; kills the guard's group when it does not end in time.
void stop_guarded(QProcess& proc, qint64 guard_pid);

class PyRunner {  // thr: a runner object per call; run() blocks the calling thread (a job's, or bounded on the GUI)
public:
    // Never throws: failures come back in op_result (user errors with user_error set, TIMEOUT on time-out).
    PyResult run(const PyJob& job, std::function<bool()> interrupted = {});
    // The configured interpreter exists and imports pandas. Checked once per interpreter path.
    static bool available();
    // Forgets the cached answers of available() (after the interpreter setting changed).
    static void reset_available_cache();
};

}  // namespace vantoracore
