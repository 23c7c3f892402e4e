#pragma once
// Reading local sources into frames: CSV/TSV/TXT, JSON, Parquet and XLSX files, and in-memory frames.
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/sampling.h"
#include "vantoracore/text_encoding.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace vantoracore::detail {

// A read failure in the application's words: message() is the reason ("the file is empty"), details() the
// reader's short detail.
class SourceError : public CoreError {
public:
    explicit SourceError(QString reason, QString details = {})
        : CoreError(ErrorKind::ValueError, std::move(reason), std::move(details)) {}
};

struct SourceRead {
    DataFrame df;             // the sample
    qint64 total_rows = 0;    // rows of the whole source
    qint64 size_in_bytes = 0; // file size, 0 for frames
    std::optional<TextEncoding> encoding;  // how a CSV/TSV/TXT file was read; none for other kinds
    std::optional<QChar> delimiter;        // the field separator it was split by; none for other kinds
    QStringList warnings;                  // read, with these words for the user (a database role's risks)
    QStringList notices;                   // types widened so no digit is lost, for the activity log
};

// Kind of local file by suffix (case-insensitive): "csv", "tsv", "json", "parquet", "xlsx", "ws" or "".
QString local_file_kind(const QString& path);

// Reads a local file and samples it. A CSV/TSV/TXT file is read in the encoding the connection records
// (a LocalFileConnConf's `encoding`), else in the one its bytes show (text_encoding.h). Throws SourceError (details never quote an input line) or InterruptedError.
SourceRead read_local_file(const QString& path, const ConnConf* conn, const SamplingSettings& settings,
                           const QString& ws_uuid, const std::function<bool()>& interrupted = {});

// A text table's head (its header and whole records, decoded) read by read_local_file from a private UTF-8 copy
// named with the file's suffix, every row: the cells a load of the file gives for those rows. A header alone
// gives its columns and no rows. Throws as read_local_file does.
DataFrame read_text_head(const QString& text, const QString& suffix);

// Samples an existing frame (an in-memory source).
SourceRead sample_frame(const DataFrame& source, const ConnConf* conn, const SamplingSettings& settings,
                        const QString& ws_uuid, const std::function<bool()>& interrupted = {});

// The decoded text of a workbook may take at most 1/N of the engine's memory limit: the engine holds each
// cell's text once in the table and once in the fetched frame, and steps copy it again.
constexpr qint64 kXlsxTextShareOfMemory = 4;

// DuckDB's error text; where DuckDB hands over its JSON error record, "<type> Error: <message>" from it.
QString engine_error_text(const QString& raw);

// DuckDB's message cut to what a user may see: for CSV errors the line number and the reason; no
// "Original Line:" block, no dialect dump, no SQL context.
QString summarize_duckdb_error(const QString& message);

// Frames the xlsx reader's table through the appender; with max_rows >= 0 only the first data rows.
DataFrame frame_from_xlsx(ConnLease& lease, const QString& path, qint64 max_rows = -1);

}  // namespace vantoracore::detail
