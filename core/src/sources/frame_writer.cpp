#include "sources/frame_writer.h"

#include "sources/local_reader.h"
#include "util/disk_full.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/sql.h"

#include <QFileInfo>

namespace vantoracore::detail {

namespace {

QString copy_format(const QString& kind) {
    if (kind == QLatin1String("csv")) return QStringLiteral("FORMAT csv, HEADER true, DELIMITER ','");
    if (kind == QLatin1String("tsv")) return QStringLiteral("FORMAT csv, HEADER true, DELIMITER '\t'");
    if (kind == QLatin1String("json")) return QStringLiteral("FORMAT json, ARRAY true");
    if (kind == QLatin1String("parquet")) return QStringLiteral("FORMAT parquet");
    return {};
}

}  // namespace

bool frame_file_kind_written(const QString& path) { return !copy_format(local_file_kind(path)).isEmpty(); }

void write_frame_file(const DataFrame& df, const QString& path, const std::function<bool()>& interrupted) {
    const QString kind = local_file_kind(path);
    const QString format = copy_format(kind);
    if (format.isEmpty())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Saving as %1 is not available; use .csv, .tsv, .json or .parquet")
                                                   .arg(QFileInfo(path).suffix()));
    // Text files get pandas' value texts for booleans (but JSON), widened ints and date-only columns.
    const QString sel = kind == QLatin1String("parquet") ? df.typed_select_list() : df.text_select_list(kind != QLatin1String("json"));
    AtomicFile::Staged staged(QFileInfo(path).absoluteFilePath(), 0644);
    ConnLease conn = engine_glbl().connect();
    // COPY takes no parameters: the path is our own staging file, written as a literal. The engine's own temp file
    // beside it (USE_TMP_FILE) would outlive a killed process where nothing knows its name; the staging covers that.
    const DataFrame::Reading src = df.reading();
    try {
        conn.execute(SqlQuery{QStringLiteral("COPY (SELECT %1 FROM %2 ORDER BY %3) TO %4 (%5, USE_TMP_FILE false)")
                                  .arg(sel, src.from, src.key, sql::literal(staged.temp_path()), format),
                              {}},
                     interrupted);
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        if (tells_disk_full(e.details() + e.message()))
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(path, disk_full_words()), e.details());
        throw;
    }
    staged.commit();
}

}  // namespace vantoracore::detail
