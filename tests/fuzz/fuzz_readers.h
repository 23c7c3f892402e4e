#pragma once
// Entry point shared by the file-reader harnesses (fuzz_reader.cpp built once per kind) and the corpus suite
// (test_core_fuzz_readers.cpp): one input written as a JSON, workbook or worksheet file and opened the way
// the application opens it, or read as a model configuration, an auto-configuration text or a
// data-preparation command text. A refusal is a fine answer; an exception escaping the read, a message that
// is the engine's raw error record, a bound broken, or a crash is a defect.
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/models.h"
#include "vantoracore/sampling.h"
#include "vantoracore/worksheet.h"
#include "vantoracore/xl.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <exception>

namespace vnt_fuzz {

struct ReadResult {
    bool loaded = false;  // the file opened as a worksheet
    QString problem;      // non-empty: a defect
};

// Settings read from a text that never touches a file, as the settings dialog reads an auto-configuration.
class TextConf : public vantoracore::ConfBase {
public:
    QString get_default_config_dir() const override { return {}; }
    QString get_conf_file_name() const override { return {}; }
};

// The text readers: a model .conf, an auto-configuration text (every value expanded) and .dp commands (each
// step written back as a command reads as the same step).
inline ReadResult check_text_reader(const QString& kind, const QByteArray& input) {
    using namespace vantoracore;
    ReadResult r;
    const QString text = QString::fromUtf8(input);
    if (kind == QLatin1String("conf")) {
        try {
            const ModelConfParser conf(QStringLiteral("model.conf"), text);
            conf.verify_model_conf();
            r.loaded = true;
            if (conf.features_list.size() != conf.features_help_list.size()) r.problem = QStringLiteral("features and help texts differ in number");
        } catch (const CoreError&) {
        }
    } else if (kind == QLatin1String("autoconf")) {
        TextConf conf;
        conf.config() = IniData::parse(input);
        for (const QString& section : conf.config().sections()) {
            for (const QString& key : conf.config().options(section)) {
                try {
                    const QString value = conf._get<QString>(section, key);
                    r.loaded = true;
                    if (value.size() > ConfBase::kMaxExpandedChars) r.problem = QStringLiteral("a value expanded past the bound");
                } catch (const CoreError&) {
                }
            }
        }
    } else {
        const DpParse parsed = WorksheetManager::process_dp_commands(text);
        r.loaded = !parsed.steps.empty();
        if (parsed.steps.size() > size_t(WorksheetManager::WS_FILE_MAX_STEPS)) r.problem = QStringLiteral("more steps than a worksheet holds");
        std::vector<int> skipped;
        const DpParse again = WorksheetManager::process_dp_commands(xl::dp_text_from_steps(parsed.steps, &skipped));
        if (!skipped.empty()) return r;
        if (!again.errors.isEmpty()) r.problem = QStringLiteral("a written command does not read back: ") + again.errors;
        else if (again.steps.size() != parsed.steps.size()) r.problem = QStringLiteral("the commands read back as another number of steps");
        else
            for (size_t i = 0; i < parsed.steps.size() && r.problem.isEmpty(); ++i)
                if (again.steps[i].to_dict() != parsed.steps[i].to_dict())
                    r.problem = QStringLiteral("command %1 reads back as another step").arg(i + 1);
    }
    return r;
}

// `kind` is the file suffix: "json", "xlsx" or "vnt" (opened as worksheets), or "conf", "autoconf" or "dp".
inline ReadResult check_reader(const QString& kind, const QByteArray& input) {
    using namespace vantoracore;
    if (kind == QLatin1String("conf") || kind == QLatin1String("autoconf") || kind == QLatin1String("dp")) {
        try {
            return check_text_reader(kind, input);
        } catch (const std::exception& ex) {
            return {false, QStringLiteral("exception: ") + QString::fromUtf8(ex.what())};
        } catch (...) {
            return {false, QStringLiteral("unknown exception")};
        }
    }
    ReadResult r;
    try {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vnt-fuzz-read-XXXXXX"));
        const QString path = dir.filePath(QStringLiteral("input.") + kind);
        {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(input) != input.size()) return r;
        }
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager m({}, all);
        const OPResult res = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        r.loaded = res.success;
        if (res.success && (!m.ws() || !m.ws()->df().is_valid())) r.problem = QStringLiteral("success without a frame");
        if (!res.success && res.msg.value_or(QString()).contains(QLatin1String("\"exception_")))
            r.problem = QStringLiteral("engine error record shown: ") + res.msg.value_or(QString());
    } catch (const std::exception& ex) {
        r.problem = QStringLiteral("exception: ") + QString::fromUtf8(ex.what());
    } catch (...) {
        r.problem = QStringLiteral("unknown exception");
    }
    return r;
}

}  // namespace vnt_fuzz
