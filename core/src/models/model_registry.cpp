// Finished model folders and the file tracking store: register, search, metadata.
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/models.h"
#include "vantoracore/paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>
#include <algorithm>

namespace vantoracore {

namespace {

const QString kModelJson = QStringLiteral("model.json");
const QString kMetaJson = QStringLiteral("meta.json");
const QString kPrepare = QStringLiteral("prepare") + CoreDef::APP_FILE_TYPE;
// 16 << 20 is 16 times 1048576, or 16777216 bytes; read_json treats a larger file as if it were
// not there.
constexpr qint64 kMaxJson = 16 << 20;

std::optional<QJsonObject> read_json(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxJson) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

bool write_json(const QString& path, const QJsonObject& o) {
    try {
        AtomicFile::write(path, QJsonDocument(o).toJson(QJsonDocument::Indented), AtomicFile::KEEP_MODE);
        return true;
    } catch (const CoreError&) {
        return false;  // a link, a device, a pipe or a socket there among the reasons: never replaced
    }
}

// Feeds the open file to the hash piece by piece, so a large model never sits in memory whole. The
// hex text is lower case, and read_finished_model compares it as text.
std::optional<QByteArray> sha256_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f)) return std::nullopt;
    return h.result().toHex();
}

// Regular files under `dir` but model.json, relative paths; symbolic links are never followed.
QStringList files_under(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    const QDir base(dir);
    while (it.hasNext()) {
        const QString rel = base.relativeFilePath(it.next());
        // The record cannot hold its own checksum. Only the one at the top is left out; a
        // model.json in a subfolder is listed like any other file.
        if (rel != kModelJson) out << rel;
    }
    out.sort();
    return out;
}

// Copies the record last, so an interrupted copy has no model.json and is not taken for a finished
// model. QFile::copy refuses to overwrite, so the target has to be a fresh folder.
bool copy_tree(const QString& from, const QString& to, const QStringList& files) {
    for (const QString& rel : files) {
        const QString target = to + u'/' + rel;
        if (!QDir().mkpath(QFileInfo(target).path())) return false;
        if (!QFile::copy(from + u'/' + rel, target)) return false;
    }
    return QFile::copy(from + u'/' + kModelJson, to + u'/' + kModelJson);
}

// Versions of one registered model: folder number -> meta.json, for folders that hold a finished model.
struct Version {
    qint64 number = 0;
    QString dir;
    QJsonObject meta;
};

// Lists the versions in rising number order, which newest_in_stage and the uses of back() depend
// on. A folder counts only once it has a readable meta.json, so a registration still under way
// stays out of sight.
std::vector<Version> versions_of(const QString& model_root) {
    std::vector<Version> out;
    const QDir root(model_root);
    for (const QFileInfo& info : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        bool ok = false;
        const qint64 n = info.fileName().toLongLong(&ok);
        // Turning the number back into text refuses spellings such as 007, which would read as 7
        // and clash with the folder 7.
        if (!ok || n <= 0 || QString::number(n) != info.fileName()) continue;
        const auto meta = read_json(info.filePath() + u'/' + kMetaJson);
        if (!meta) continue;
        out.push_back({n, info.filePath(), *meta});
    }
    // By number and not by name, where 10 would come before 2.
    std::sort(out.begin(), out.end(), [](const Version& a, const Version& b) { return a.number < b.number; });
    return out;
}

QString model_name_of(const Version& v) {
    const auto model = read_json(v.dir + u'/' + kModelJson);
    return model ? model->value(QStringLiteral("model_config")).toObject().value(QStringLiteral("model_name")).toString() : QString();
}

// The last match wins, which is the highest number because the list is sorted; an empty stage
// matches any version. The pointer leads into versions and holds only while that vector lives
// unchanged.
const Version* newest_in_stage(const std::vector<Version>& versions, const QString& stage) {
    const Version* best = nullptr;
    for (const Version& v : versions)
        if (stage.isEmpty() || v.meta.value(QStringLiteral("stage")).toString().compare(stage, Qt::CaseInsensitive) == 0)
            best = &v;
    return best;
}

OPResult not_found(const QString& what) {
    return OPResult::fail(QStringLiteral("Model %1 is not in the tracking store").arg(what), std::nullopt,
                          OPResultErrorCode::NOT_FOUND);
}

// Checks the checksums through read_finished_model again on each call, so a version altered in the
// store is refused here. The prepare file is optional: without it prepare_ws_b64 keeps its initial
// value.
ModelMetaResult meta_of(const Version& v) {
    ModelMetaResult r;
    QString why;
    const auto config = read_finished_model(v.dir, &why);
    if (!config) {
        r.op_result = OPResult::fail(QStringLiteral("The registered model cannot be used: %1").arg(why));
        return r;
    }
    r.model_config_json = QString::fromUtf8(QJsonDocument(*config).toJson(QJsonDocument::Compact));
    QFile prepare(v.dir + u'/' + kPrepare);
    if (prepare.open(QIODevice::ReadOnly)) r.prepare_ws_b64 = QString::fromLatin1(prepare.readAll().toBase64());
    r.version_dir = v.dir;
    r.op_result = OPResult::ok();
    return r;
}

}  // namespace

// Has to be the last step on a folder: it records a checksum of each file listed and then writes
// the record that marks the model as finished. A recorded file that is changed afterwards makes
// read_finished_model refuse the folder.
OPResult finish_model_folder(const QString& dir, const QJsonObject& model_config) {
    QJsonObject sums;
    for (const QString& rel : files_under(dir)) {
        const auto sum = sha256_of(dir + u'/' + rel);
        if (!sum) return OPResult::fail(QStringLiteral("A file of the model folder cannot be read"));
        sums.insert(rel, QString::fromLatin1(*sum));
    }
    const QJsonObject doc{{QStringLiteral("finished"), true},
                          {QStringLiteral("model_config"), model_config},
                          {QStringLiteral("files"), sums}};
    if (!write_json(dir + u'/' + kModelJson, doc)) return OPResult::fail(QStringLiteral("The model record cannot be written"));
    return OPResult::ok();
}

// Returns the stored model_config only if each recorded file is present with the same checksum. It
// reads these files in full on each call, so the cost grows with the model. Files added later are
// not in the record and do not count against it.
std::optional<QJsonObject> read_finished_model(const QString& dir, QString* why) {
    const auto fail = [&](const QString& reason) -> std::optional<QJsonObject> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const auto doc = read_json(dir + u'/' + kModelJson);
    if (!doc) return fail(QStringLiteral("the folder holds no model record"));
    if (doc->value(QStringLiteral("finished")).toBool() != true) return fail(QStringLiteral("the model build did not finish"));
    const QJsonObject sums = doc->value(QStringLiteral("files")).toObject();
    const QStringList present = files_under(dir);
    for (auto it = sums.begin(); it != sums.end(); ++it) {
        if (!present.contains(it.key())) return fail(QStringLiteral("a file of the model is missing"));
        const auto sum = sha256_of(dir + u'/' + it.key());
        if (!sum || QString::fromLatin1(*sum) != it.value().toString()) return fail(QStringLiteral("a file of the model was changed"));
    }
    return doc->value(QStringLiteral("model_config")).toObject();
}

// Works in an order that keeps half-done versions hidden: check the folder, reserve a number, copy
// the files, then write meta.json, without which versions_of skips the folder. A failure after the
// number is taken removes the new folder again.
RegisterResult register_model_folder(const QString& store, const QString& model_dir) {
    RegisterResult r;
    QString why;
    const auto config = read_finished_model(model_dir, &why);
    if (!config) {
        r.op_result = OPResult::user_fail(QStringLiteral("This model cannot be registered: %1").arg(why));
        return r;
    }
    const QString name = config->value(QStringLiteral("model_name")).toString();
    const QString root = store + u'/' + model_short_name(name);
    if (!QDir().mkpath(root)) {
        r.op_result = OPResult::fail(QStringLiteral("The tracking store cannot be written"));
        return r;
    }
    // The next number by exclusive mkdir, so two registrations never share a version.
    qint64 n = versions_of(root).empty() ? 1 : versions_of(root).back().number + 1;
    QString target;
    for (;; ++n) {
        target = root + u'/' + QString::number(n);
        if (QDir(root).mkdir(QString::number(n))) break;
        // mkdir also fails when the store cannot be written, so the count ends a loop that would
        // otherwise not stop.
        if (n > 1000000) {
            r.op_result = OPResult::fail(QStringLiteral("The tracking store cannot be written"));
            return r;
        }
    }
    if (!copy_tree(model_dir, target, files_under(model_dir))) {
        QDir(target).removeRecursively();
        r.op_result = OPResult::fail(QStringLiteral("The model could not be copied into the tracking store"));
        return r;
    }
    QString run_id = config->value(QStringLiteral("log_exp_full_final_run_id")).toString();
    // A model built without experiment logging has no run id; a new one lets a runs:/ URI find
    // this version too.
    if (run_id.isEmpty()) run_id = QUuid::createUuid().toString(QUuid::Id128);
    r.meta = QJsonObject{{QStringLiteral("version"), static_cast<double>(n)},
                         {QStringLiteral("created_ms"), static_cast<double>(QDateTime::currentMSecsSinceEpoch())},
                         {QStringLiteral("stage"), QStringLiteral("None")},
                         {QStringLiteral("run_id"), run_id}};
    if (!write_json(target + u'/' + kMetaJson, r.meta)) {
        QDir(target).removeRecursively();
        r.op_result = OPResult::fail(QStringLiteral("The tracking store cannot be written"));
        return r;
    }
    r.op_result = OPResult::ok();
    return r;
}

// Gives one entry per model, named after its newest version, with the most recently registered
// model first. An empty filter matches each name, and a store that does not exist gives an empty
// list and ok.
SearchResult search_registered_models(const QString& store, const QString& filter, int max_results) {
    SearchResult r;
    struct Found {
        ModelSearchResult result;
        qint64 newest = 0;
    };
    std::vector<Found> found;
    const QString needle = filter.trimmed();
    for (const QFileInfo& info : QDir(store).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const std::vector<Version> versions = versions_of(info.filePath());
        if (versions.empty()) continue;
        const QString name = model_name_of(versions.back());
        if (name.isEmpty() || !name.contains(needle, Qt::CaseInsensitive)) continue;
        Found f;
        f.result.model_name = name;
        const auto fill = [](const Version* v, std::optional<qint64>& number, std::optional<qint64>& time) {
            if (!v) return;
            number = v->number;
            time = static_cast<qint64>(v->meta.value(QStringLiteral("created_ms")).toDouble());
        };
        fill(newest_in_stage(versions, {}), f.result.latest_v, f.result.latest_v_timestamp);
        fill(newest_in_stage(versions, QStringLiteral("Staging")), f.result.latest_staging_v, f.result.latest_staging_timestamp);
        fill(newest_in_stage(versions, QStringLiteral("Production")), f.result.latest_prod_v, f.result.latest_prod_timestamp);
        // Takes the latest time over all versions, since created_ms follows the clock and need not
        // rise with the number.
        for (const Version& v : versions)
            f.newest = std::max(f.newest, static_cast<qint64>(v.meta.value(QStringLiteral("created_ms")).toDouble()));
        found.push_back(std::move(f));
    }
    // Stable, so models with equal times stay in the order of their folder names.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.newest > b.newest; });
    for (const Found& f : found) {
        if (static_cast<int>(r.results.results.size()) >= std::max(0, max_results)) break;
        r.results.results.push_back(f.result);
    }
    r.op_result = OPResult::ok();
    return r;
}

// Resolves two URI forms: runs:/ looks through the versions of all models for a run id, while
// models:/ goes straight to one model's folder and picks by number, stage or latest. A badly
// formed URI is a user error; a well-formed one without a match is NOT_FOUND.
ModelMetaResult registered_model_meta(const QString& store, const QString& model_uri) {
    ModelMetaResult r;
    const QString uri = model_uri.trimmed();
    if (uri.startsWith(QLatin1String("runs:/"))) {
        // Skips the 6 characters of runs:/, so runs:/abc/model leaves abc and model; a further
        // slash gives three parts and is refused.
        QStringList parts = uri.mid(6).split(u'/');
        if (parts.size() != 2 || parts[0].isEmpty() || parts[1] != QLatin1String("model")) {
            r.op_result = OPResult::user_fail(QStringLiteral("A run's model URI reads runs:/<run id>/model"));
            return r;
        }
        for (const QFileInfo& info : QDir(store).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            for (const Version& v : versions_of(info.filePath()))
                if (v.meta.value(QStringLiteral("run_id")).toString() == parts[0]) return meta_of(v);
        r.op_result = not_found(QStringLiteral("run %1").arg(parts[0]));
        return r;
    }
    if (!uri.startsWith(QLatin1String("models:/"))) {
        r.op_result = OPResult::user_fail(QStringLiteral("A model URI reads models:/<name>/<version> or runs:/<run id>/model"));
        return r;
    }
    const QString rest = uri.mid(8);
    // The last slash separates the version, so models:/a/b/3 gives the name a/b and the version 3.
    // A slash at the start or end means that the name or the version is missing.
    const qsizetype slash = rest.lastIndexOf(u'/');
    if (slash <= 0 || slash == rest.size() - 1) {
        r.op_result = OPResult::user_fail(QStringLiteral("A model URI reads models:/<name>/<version> or runs:/<run id>/model"));
        return r;
    }
    const QString name = rest.left(slash), which = rest.mid(slash + 1);
    const std::vector<Version> versions = versions_of(store + u'/' + model_short_name(name));
    // The model is named as the user registered it ("my model") or as its folder shows it ("my_model").
    const auto names_it = [&](const QString& registered) {
        return registered.compare(name, Qt::CaseInsensitive) == 0 || model_short_name(registered) == name;
    };
    // The folder was found by the short name alone, so the full name held by its newest version is
    // checked before the folder is accepted.
    if (versions.empty() || !names_it(model_name_of(versions.back()))) {
        r.op_result = not_found(name);
        return r;
    }
    const Version* v = nullptr;
    const QString lower = which.toLower();
    if (lower == QLatin1String("latest")) v = newest_in_stage(versions, {});
    else if (lower == QLatin1String("production")) v = newest_in_stage(versions, QStringLiteral("Production"));
    else if (lower == QLatin1String("staging")) v = newest_in_stage(versions, QStringLiteral("Staging"));
    else {
        bool ok = false;
        const qint64 n = which.toLongLong(&ok);
        for (const Version& x : versions)
            if (ok && x.number == n) v = &x;
    }
    if (!v) {
        r.op_result = not_found(QStringLiteral("%1 version %2").arg(name, which));
        return r;
    }
    return meta_of(*v);
}

}  // namespace vantoracore
