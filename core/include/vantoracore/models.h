#pragma once
// A model's configuration file (model.conf): the model's name, its label column, its input features in model
// order with a help text each, and where the fitted model lives.
#include "vantoracore/api_def_analytics.h"
#include "vantoracore/op_result.h"

#include "vantoracore/dataframe.h"

#include <QJsonObject>
#include <functional>

#include <QString>
#include <QStringList>
#include <optional>

namespace vantoracore {

// INI form: [model] name desc contact predicted_label_name model_dir model_uri; [features] f1 = <name>,
// h1 = <help>, f2 ... Feature names are values, not keys: INI keys are lower-cased and cannot hold "=" or ":".
class ModelConfParser {
public:
    ModelConfParser() = default;
    // `text` is the file's text; when it is null the file at `path` is read. ValueError for an unreadable file
    // or text that is not an INI document with a [model] section.
    explicit ModelConfParser(const QString& path, const QString& text = QString());

    // A model configuration is a short text; a larger file or text is refused (ValueError), never cut short.
    static constexpr qint64 MAX_BYTES = qint64(1) << 20;

    // The problems found, one text each; empty for a usable configuration.
    QStringList verify_model_conf() const;
    // The file text for the members below.
    QString to_text() const;

    QString path;
    QString name, desc, contact, predicted_label_name;
    QString model_dir, model_uri;  // where the fitted model is: a worker folder or a tracking URI
    QStringList features_list, features_help_list;
};

// A model's folder name: the name as one safe path component, lower case, blanks as "_".
QString model_short_name(const QString& model_name);

// Where registered models live. `uri` empty or none: <home>/.vantora/registry; "file:<absolute path>" (or
// file:///<path>): that folder, reached through no symbolic link; anything else is NOT_CONFIGURED, naming only
// the scheme (the address may hold a database password).
struct TrackingStore {
    QString path;
    OPResult op_result;
};
TrackingStore resolve_tracking_store(const std::optional<QString>& uri, const QString& home);

// Export names: [A-Za-z0-9_.-]{1,64}; a user error otherwise.
OPResult check_export_name(const QString& name);

// ---- Model folders and the registry
// A model folder holds model.json: {"finished", "model_config", "files": {relative path: SHA-256 hex}}. Only a
// finished folder whose files still match their sums is registered, listed or loaded (fitted pipelines are
// pickles, which run code when loaded).

// Writes model.json for `dir` as finished, with the sums of every other file under it. An error result when
// the folder cannot be read or the file cannot be written.
OPResult finish_model_folder(const QString& dir, const QJsonObject& model_config);

// The model_config of a finished folder whose sums match; none (and `why`) otherwise.
std::optional<QJsonObject> read_finished_model(const QString& dir, QString* why = nullptr);

// Copies the finished folder `model_dir` to <store>/<short name>/<N>/ (N one above the highest) with
// meta.json {version, created_ms, stage, run_id}; the answer holds that meta.
struct RegisterResult {
    QJsonObject meta;
    OPResult op_result;
};
RegisterResult register_model_folder(const QString& store, const QString& model_dir);

// Models whose name holds the filter (any case; "" all), newest first, at most max_results.
struct SearchResult {
    ModelSearchResults results;
    OPResult op_result;
};
SearchResult search_registered_models(const QString& store, const QString& filter, int max_results);

// "models:/<name>/<latest|production|staging|N>" or "runs:/<run_id>/model": the version's model record as JSON
// text and its data-preparation worksheet (Base64; none when the folder has none).
struct ModelMetaResult {
    QString model_config_json;
    std::optional<QString> prepare_ws_b64;
    QString version_dir;
    OPResult op_result;
};
ModelMetaResult registered_model_meta(const QString& store, const QString& model_uri);

// ---- Building and applying models (vnt_models.py with scikit-learn, in the python child)

// vnt_models.py from the library's resources.
QByteArray model_script();

// Makes <home>/models/<short name>/vN/ (N by exclusive mkdir, one above the highest); the local path, or an
// empty text when the folder cannot be made.
QString make_model_folder(const QString& home, const QString& model_name, QString* version_name);

// The build's percent (0..100) as the child last wrote it.
int model_folder_progress(const QString& local_dir);

// Builds the models `config` asks for on `df` into `local_dir` (worker path `node_dir`) and finishes the
// folder. The answer's config is filled (state COMPLETED; errors, or score and the rest). op_result fails only
// when the child could not run at all; a build the data refuses ends with `errors` set.
struct ModelBuildResult {
    ModelConfig config;
    OPResult op_result;
};
// `data_path`: the data's file on the worker, for the notebook's reload cell (empty: "data.csv").
ModelBuildResult build_model_in_folder(const DataFrame& df, ModelConfig config, const QString& local_dir,
                                       const QString& node_dir, const std::function<bool()>& interrupted = {},
                                       const QString& data_path = {});

// The spreadsheet model's workbook at `path` (atomic) from the build's description: {header, rows: [{cells,
// formula, cached}]}. Throws CoreError.
void write_model_workbook(const QString& path, const QJsonObject& model);

// The spreadsheet model of the finished model `local_model_dir` names (its features and target), fitted on
// `df`, as a workbook of `num_rows` rows in `work_dir` (model.xlsx). The workbook's path, or a user error.
struct XlModelBuild {
    QString local_path;
    OPResult op_result;
};
XlModelBuild build_xl_model(const DataFrame& df, const QString& local_model_dir, const QString& work_dir, int num_rows,
                            const std::function<bool()>& interrupted = {});

// A finished model folder found by a model.conf (worker path or its text), a folder or a registered model's URI.
struct ModelRef {
    QString local_dir;  // empty when not found
    QString name;       // for the message
};

// `df` with the model's predictions in `new_column` (replaced when it exists). `columns[i]` names the frame's
// column for the model's feature i. Throws CoreError: ValueError with the user's text for a refusal.
DataFrame predict_with_model(const DataFrame& df, const QString& local_model_dir, const QStringList& columns,
                             const QString& new_column, const std::function<bool()>& interrupted = {});

}  // namespace vantoracore
