// The model configuration file and the model record's JSON form.
#include "vantoracore/api_def_analytics.h"
#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/models.h"

#include <QFile>
#include <QJsonDocument>

namespace vantoracore {

namespace {

const QString kModel = QStringLiteral("model");
const QString kFeatures = QStringLiteral("features");

// INI values lose leading and trailing blanks and cannot span lines safely: a help text is kept on one line.
QString one_line(const QString& text) {
    QString t = text;
    // The pair goes first, so that a Windows line end becomes one blank and not two.
    t.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
    return t.trimmed();
}

}  // namespace

// A null text means that the file at p is read; an empty but non-null text is parsed as it is and
// fails for want of a [model] section. Missing keys do not throw: they read as empty and are left
// for verify_model_conf to report.
ModelConfParser::ModelConfParser(const QString& p, const QString& text) : path(p) {
    QByteArray bytes;
    if (text.isNull()) {
        QFile f(p);
        if (!f.open(QIODevice::ReadOnly))
            throw CoreError(ErrorKind::ValueError, QStringLiteral("The model configuration file cannot be read"));
        // One byte beyond the limit is enough to show that the file is too large without loading
        // all of it.
        bytes = f.read(MAX_BYTES + 1);
    } else {
        bytes = text.toUtf8();
    }
    if (bytes.size() > MAX_BYTES)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The model configuration is larger than 1 MiB"));
    std::vector<IniData::ParseIssue> issues;
    const IniData ini = IniData::parse(bytes, &issues);
    if (!ini.has_section(kModel))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The model configuration has no [model] section"));
    const auto get = [&](const QString& section, const QString& key) {
        return ini.get(section, key).value_or(QString());
    };
    name = get(kModel, QStringLiteral("name"));
    desc = get(kModel, QStringLiteral("desc"));
    contact = get(kModel, QStringLiteral("contact"));
    predicted_label_name = get(kModel, QStringLiteral("predicted_label_name"));
    model_dir = get(kModel, QStringLiteral("model_dir"));
    model_uri = get(kModel, QStringLiteral("model_uri"));
    if (ini.has_section(kFeatures)) {
        // Numbered keys, read in number order until the first gap.
        for (int i = 1;; ++i) {
            // With f1, f2 and f4 present, the list ends at f2 and f4 is ignored.
            const auto feature = ini.get(kFeatures, QStringLiteral("f%1").arg(i));
            if (!feature) break;
            features_list << *feature;
            features_help_list << get(kFeatures, QStringLiteral("h%1").arg(i));
        }
    }
}

// Collects the problems instead of stopping at the first; an empty list means that the
// configuration passed. Names made of blanks count as empty.
QStringList ModelConfParser::verify_model_conf() const {
    QStringList problems;
    if (name.trimmed().isEmpty()) problems << QStringLiteral("The model has no name");
    if (predicted_label_name.trimmed().isEmpty()) problems << QStringLiteral("The model has no predicted label name");
    if (features_list.isEmpty()) problems << QStringLiteral("The model lists no features");
    // Numbered from 1 to match the f keys in the file.
    for (int i = 0; i < features_list.size(); ++i)
        if (features_list[i].trimmed().isEmpty()) problems << QStringLiteral("Feature %1 has no name").arg(i + 1);
    if (model_dir.trimmed().isEmpty() && model_uri.trimmed().isEmpty())
        problems << QStringLiteral("The model names neither a model folder nor a model URI");
    return problems;
}

// Writes the form that the constructor reads back. Line breaks and outer blanks are lost on the
// way, so a description or help text of several lines returns as one.
QString ModelConfParser::to_text() const {
    IniData ini;
    ini.add_section(kModel);
    ini.set(kModel, QStringLiteral("name"), one_line(name));
    ini.set(kModel, QStringLiteral("desc"), one_line(desc));
    ini.set(kModel, QStringLiteral("contact"), one_line(contact));
    ini.set(kModel, QStringLiteral("predicted_label_name"), one_line(predicted_label_name));
    if (!model_dir.isEmpty()) ini.set(kModel, QStringLiteral("model_dir"), one_line(model_dir));
    if (!model_uri.isEmpty()) ini.set(kModel, QStringLiteral("model_uri"), one_line(model_uri));
    ini.add_section(kFeatures);
    for (int i = 0; i < features_list.size(); ++i) {
        ini.set(kFeatures, QStringLiteral("f%1").arg(i + 1), one_line(features_list[i]));
        // value(i) gives an empty text when there are fewer help texts than features, where an
        // index would be out of range.
        ini.set(kFeatures, QStringLiteral("h%1").arg(i + 1), one_line(features_help_list.value(i)));
    }
    return QString::fromUtf8(ini.to_bytes());
}

// ---- ModelConfig

void ModelConfig::clear_results() {
    // Only the outputs of a build are reset; settings such as the target stay. A new result field
    // has to be added here, or a reused config would carry the old value along.
    for (QString* f : {&summary, &state, &errors, &excel_errors, &short_model_name, &version_name, &model_dir, &log_exp_id,
                       &log_exp_full_final_run_id, &log_exp_excel_final_run_id, &model_signature_json})
        f->clear();
    percent_complete = 0;
    score.reset();
    excel_score.reset();
}

QJsonObject ModelConfig::to_dict(SecretPolicy policy) const { return model_config_to_dict(*this, policy); }

ModelConfig ModelConfig::from_json(const QString& json) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The model configuration is not a JSON object"));
    return model_config_from_dict(doc.object());
}

// Compares the dictionary forms, so a field that model_config_to_dict leaves out does not count.
// Secrets are included, or two configs that differ only in a secret would be equal.
bool ModelConfig::operator==(const ModelConfig& o) const {
    return model_config_to_dict(*this, SecretPolicy::Include) == model_config_to_dict(o, SecretPolicy::Include);
}

}  // namespace vantoracore
