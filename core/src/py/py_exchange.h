#pragma once
// The frame files of the python runner's exchange folder: in.csv/in.schema.json written from a frame,
// out.csv/out.schema.json read back into a frame. Both sides name the types explicitly; the child's
// schema is checked against a whitelist before any of it reaches SQL.
#include "vantoracore/dataframe.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <functional>

namespace vantoracore {

QByteArray py_runner_script();  // vnt_runner.py from the library's resources

namespace py_exchange {
// The environment of a python child: PATH to the system's programs, HOME and TMPDIR under its private `dir`,
// UTF-8 everywhere, no bytecode files. Nothing of the application's own environment.
QProcessEnvironment minimal_env(const QString& dir);


// in.csv (header c0..cN, nulls \N, a text exactly \N escaped) and in.schema.json ({"columns": [{name, dtype,
// kind}], "rows"}). Throws CoreError.
void write_input(const DataFrame& df, const QString& dir, const std::function<bool()>& interrupted = {});
// out.csv + out.schema.json as a new frame. Throws CoreError (ValueError for a malformed result).
DataFrame read_output(const QString& dir, const std::function<bool()>& interrupted = {});

}  // namespace py_exchange
}  // namespace vantoracore
