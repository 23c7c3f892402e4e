#pragma once
// Code export: a worksheet's steps as Python code for one engine. Names and values enter the code only as
// literals (py_literal) or quoted identifiers (sql_ident); filter and formula texts go through the language's
// parser and a code back end, never into the code as they stand.
#include "vantoracore/op_result.h"
#include "vantoracore/step.h"
#include "vantoracore/value.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace vantoracore {

class DataFrame;

namespace codegen {

// A Python literal of a text: single quotes, every character outside printable ASCII escaped, so a line
// break or a quote in a name can never end the literal.
QString py_literal(const QString& text);
// A Python literal of a cell value or a parameter value (numbers, bools, None, lists of them).
QString py_literal(const Value& value);
QString py_literal(const QVariant& value);
QString py_literal(const QStringList& texts);

enum class SqlDialect { Standard, Spark };
// An identifier: double quotes doubled (standard) or backticks doubled (Spark SQL).
QString sql_ident(const QString& name, SqlDialect dialect = SqlDialect::Standard);

// The module a worksheet's code is written to: its code-friendly name behind a prefix that no module the code
// imports carries ("vnt_ws_sales"), so no worksheet name can replace one. Every module reference (the file, the
// pipeline's flow, a join's right worksheet) goes through it.
QString worksheet_module_name(const QString& ws_name);

// The engines code is generated for; AUTO is PANDAS.
const QStringList& engine_names();

// One worksheet of the export as the worker's session holds it.
struct WorksheetSource {
    QString name;                 // code-friendly worksheet name
    QString ws_uuid;
    std::vector<Step> steps;      // LOAD first
    std::vector<std::pair<QString, QString>> loaded_columns;  // name, dtype name as loaded
    QString local_source_path;    // the loaded file on this machine (to read its dialect), empty when none
    // Int columns shown as float64 because a value is missing: the grid keeps whole numbers there, so a step
    // that fills the last gap gives int64 again.
    QStringList widened_int_columns;
    // Bool columns shown as object (True, False, None) because a value is missing: the code reads their words
    // back as booleans.
    QStringList widened_bool_columns;

    // loaded_columns and the widened columns from the frame as the load made it.
    void take_loaded_columns(const DataFrame& loaded);
    QString local_home;           // the worker home on this machine (to read the model a prediction names)
    // Right worksheet uuid -> that worksheet's export step dict: a JOIN whose right side is not in the flow
    // reads the file the step wrote.
    QJsonObject join_export_steps;
};

struct CodegenRequest {
    QString engine;               // PANDAS, AUTO, DASK, SPARK, RAPIDS, RAPIDS_DASK
    QStringList template_list;    // JUPYTER, PYTHON_LIB, AIRFLOW
    QString export_name;
    QString app_user_name;
    WorksheetSource worksheet;
    std::optional<QString> dag_flow;  // worksheet names in run order, one per line or comma separated
    bool save_conn_in_files = true;
    bool save_cloud_credentials = false;
    QJsonObject params;           // instance settings; may hold account keys: never logged, only in .env
    QString local_home;           // the worker home on this machine
};

struct CodegenResult {
    OPResult op_result;
    QStringList generated_file_paths;  // worker paths ("/home/ubuntu/...")
};

// Writes the export under <home>/exports/<export_name>/<engine>/; user errors come back as failed results.
CodegenResult generate_code(const CodegenRequest& request);

// What a module's steps need beside it: the shipped model module, a tracking store when the code runs, and
// whether the worker read a registered model from a store of the user's choosing.
struct ModuleNeeds {
    bool models = false;
    bool registered_models = false;
    bool named_store = false;
};

// The Python text of one worksheet's module for an engine (exposed for checks of the back end).
QString worksheet_module(const WorksheetSource& ws, const QString& engine, ModuleNeeds* needs = nullptr);

}  // namespace codegen

}  // namespace vantoracore
