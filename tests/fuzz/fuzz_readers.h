#pragma once
// Entry point shared by the file-reader harnesses (fuzz_reader.cpp built once per kind) and the corpus suite
// (test_core_fuzz_readers.cpp): one input written as a JSON, workbook or worksheet file and opened the way
// the application opens it. A refusal is a fine answer; an exception escaping the load, a message that is
// the engine's raw error record, or a crash is a defect.
#include "vantoracore/conn_conf.h"
#include "vantoracore/sampling.h"
#include "vantoracore/worksheet.h"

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

// `kind` is the file suffix: "json", "xlsx" or "vnt".
inline ReadResult check_reader(const QString& kind, const QByteArray& input) {
    using namespace vantoracore;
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
