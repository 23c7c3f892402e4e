#include "sources/local_reader.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"
#include "vantoracore/xlsx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <limits>

#include <duckdb.h>

namespace vantoracore::detail {

namespace {

// pandas' default NA strings, as read_csv's nullstr (our own constant text, never from outside).
const char* const kNullStr =
    "nullstr=['', '#N/A', '#N/A N/A', '#NA', '-1.#IND', '-1.#QNAN', '-NaN', '-nan', '1.#IND', '1.#QNAN', "
    "'<NA>', 'N/A', 'NA', 'NULL', 'NaN', 'None', 'n/a', 'nan', 'null']";

QString reason_for(const QString& message) {
    const QString m = message.toLower();
    if (m.contains(QLatin1String("invalid unicode"))) return QStringLiteral("the file is not UTF-8 encoded text");
    if (m.contains(QLatin1String("no files found")) || m.contains(QLatin1String("no such file")))
        return QStringLiteral("the file does not exist");
    if (m.contains(QLatin1String("permission denied"))) return QStringLiteral("the file cannot be opened for reading");
    if (m.contains(QLatin1String("unterminated quote")) || m.contains(QLatin1String("expected number of columns")) ||
        m.contains(QLatin1String("parsing dialect")) || m.contains(QLatin1String("csv error")))
        return QStringLiteral("its rows do not all have the same number of fields, or a quoted value is not closed");
    if (m.contains(QLatin1String("converting column")) || m.contains(QLatin1String("could not convert")))
        return QStringLiteral("a column holds values of a type that does not match the rest of it");
    if (m.contains(QLatin1String("parquet")) || m.contains(QLatin1String("magic bytes")))
        return QStringLiteral("it is not a valid Parquet file");
    if (m.contains(QLatin1String("json")))
        return QStringLiteral("it is not valid JSON (an array of records, or one record per line)");
    return QStringLiteral("the data could not be read");
}

[[noreturn]] void rethrow_read_error(const CoreError& e) {
    const QString raw = e.details().isEmpty() ? e.message() : e.details();
    throw SourceError(reason_for(raw), summarize_duckdb_error(raw));
}

struct TableGuard {  // drops a staging table unless released
    ConnLease& lease;
    QString table;
    ~TableGuard() {
        if (table.isEmpty()) return;
        try {
            lease.execute({QStringLiteral("DROP TABLE IF EXISTS frames.%1").arg(sql::ident(table)), {}});
        } catch (...) {
        }
    }
};

qint64 table_count(ConnLease& lease, const QString& ref) {
    const auto rows = lease.query_rows({QStringLiteral("SELECT count(*) FROM %1").arg(ref), {}});
    return rows.empty() || rows[0].empty() ? 0 : rows[0][0].as_int();
}

// From the catalog: a statement over every column costs time quadratic in a wide file's columns.
QStringList table_columns(ConnLease& lease, const QString& table) { return DuckEngine::table_columns(lease, table); }

QChar delimiter_in_header(const QString& header) {
    QChar best;
    int best_count = 0;
    for (QChar c : {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t'), QLatin1Char('|')}) {
        const int n = static_cast<int>(header.count(c));
        if (n > best_count) {
            best = c;
            best_count = n;
        }
    }
    return best;
}

bool is_conversion_error(const CoreError& e) {
    const QString m = (e.details() + e.message()).toLower();
    return m.contains(QLatin1String("could not convert")) || m.contains(QLatin1String("converting column"));
}

// CREATE TABLE frames.<table> AS SELECT * FROM read_csv(...); the path and delimiter are bound.
void create_from_csv(ConnLease& lease, const QString& table, const QString& path, QChar delim, bool full_sample,
                     const std::function<bool()>& interrupted) {
    QString text = QStringLiteral("CREATE TABLE frames.%1 AS SELECT * FROM read_csv($1, header=true, quote='\"', "
                                  "escape='\"', %2")
                       .arg(sql::ident(table), QLatin1String(kNullStr));
    SqlQuery q{{}, {Value::from_text(path)}};
    if (!delim.isNull()) {
        text += QStringLiteral(", delim=$2");
        q.params.push_back(Value::from_text(QString(delim)));
    }
    if (full_sample) text += QStringLiteral(", sample_size=-1");
    q.text = text + QStringLiteral(")");
    lease.execute(q, interrupted);
}

void create_from_function(ConnLease& lease, const QString& table, const QString& function, const QString& path,
                          const std::function<bool()>& interrupted) {
    lease.execute({QStringLiteral("CREATE TABLE frames.%1 AS SELECT * FROM %2($1)").arg(sql::ident(table), function),
                   {Value::from_text(path)}},
                  interrupted);
}

duckdb_type xlsx_duck_type(XlsxColumn::Type t) {
    switch (t) {
    case XlsxColumn::Type::Int64: return DUCKDB_TYPE_BIGINT;
    case XlsxColumn::Type::Float64: return DUCKDB_TYPE_DOUBLE;
    case XlsxColumn::Type::Bool: return DUCKDB_TYPE_BOOLEAN;
    case XlsxColumn::Type::Timestamp: return DUCKDB_TYPE_TIMESTAMP;
    case XlsxColumn::Type::Text: return DUCKDB_TYPE_VARCHAR;
    }
    return DUCKDB_TYPE_VARCHAR;
}

const char* xlsx_sql_type(XlsxColumn::Type t) {
    switch (t) {
    case XlsxColumn::Type::Int64: return "BIGINT";
    case XlsxColumn::Type::Float64: return "DOUBLE";
    case XlsxColumn::Type::Bool: return "BOOLEAN";
    case XlsxColumn::Type::Timestamp: return "TIMESTAMP";
    case XlsxColumn::Type::Text: return "VARCHAR";
    }
    return "VARCHAR";
}

// The workbook's columns into frames.<table>, a chunk of rows at a time.
void create_from_xlsx(ConnLease& lease, const QString& table, const QString& path) {
    XlsxTable t;
    try {
        t = read_xlsx(path);
    } catch (const CoreError& e) {
        throw SourceError(e.message(), e.details());
    }
    QStringList defs;
    for (const auto& c : t.columns) defs << sql::ident(c.name) + QLatin1Char(' ') + QLatin1String(xlsx_sql_type(c.type));
    lease.execute({QStringLiteral("CREATE TABLE frames.%1 (%2)").arg(sql::ident(table), defs.join(QStringLiteral(", "))), {}});

    duckdb_appender app = nullptr;
    const QByteArray tname = table.toUtf8();
    if (duckdb_appender_create(lease.raw(), "frames", tname.constData(), &app) == DuckDBError) {
        const QString err = QString::fromUtf8(duckdb_appender_error(app));
        duckdb_appender_destroy(&app);
        throw SourceError(QStringLiteral("the data could not be stored"), err);
    }
    const size_t ncols = t.columns.size();
    std::vector<duckdb_logical_type> types(ncols);
    for (size_t i = 0; i < ncols; ++i) types[i] = duckdb_create_logical_type(xlsx_duck_type(t.columns[i].type));
    duckdb_data_chunk chunk = duckdb_create_data_chunk(types.data(), ncols);
    const idx_t cap = duckdb_vector_size();
    QString error;
    for (qint64 start = 0; start < t.row_count && error.isEmpty(); start += static_cast<qint64>(cap)) {
        const idx_t n = static_cast<idx_t>(std::min<qint64>(static_cast<qint64>(cap), t.row_count - start));
        duckdb_data_chunk_reset(chunk);
        for (size_t ci = 0; ci < ncols; ++ci) {
            const XlsxColumn& col = t.columns[ci];
            duckdb_vector vec = duckdb_data_chunk_get_vector(chunk, ci);
            duckdb_vector_ensure_validity_writable(vec);
            uint64_t* validity = duckdb_vector_get_validity(vec);
            void* data = duckdb_vector_get_data(vec);
            for (idx_t r = 0; r < n; ++r) {
                const size_t src = static_cast<size_t>(start) + r;
                if (!col.valid[src]) {
                    duckdb_validity_set_row_invalid(validity, r);
                    continue;
                }
                duckdb_validity_set_row_valid(validity, r);
                switch (col.type) {
                case XlsxColumn::Type::Int64:
                case XlsxColumn::Type::Timestamp: static_cast<int64_t*>(data)[r] = col.ints[src]; break;
                case XlsxColumn::Type::Bool: static_cast<bool*>(data)[r] = col.ints[src] != 0; break;
                case XlsxColumn::Type::Float64: static_cast<double*>(data)[r] = col.doubles[src]; break;
                case XlsxColumn::Type::Text: {
                    const QByteArray b = col.texts[static_cast<qsizetype>(src)].toUtf8();
                    duckdb_vector_assign_string_element_len(vec, r, b.constData(), static_cast<idx_t>(b.size()));
                    break;
                }
                }
            }
        }
        duckdb_data_chunk_set_size(chunk, n);
        if (duckdb_append_data_chunk(app, chunk) == DuckDBError) error = QString::fromUtf8(duckdb_appender_error(app));
    }
    duckdb_destroy_data_chunk(&chunk);
    for (auto& ty : types) duckdb_destroy_logical_type(&ty);
    if (error.isEmpty() && duckdb_appender_close(app) == DuckDBError) error = QString::fromUtf8(duckdb_appender_error(app));
    duckdb_appender_destroy(&app);
    if (!error.isEmpty()) throw SourceError(QStringLiteral("the data could not be stored"), error);
}

bool has_rowid_column(const QStringList& cols) {
    for (const QString& c : cols)
        if (c.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

QString local_file_kind(const QString& path) {
    if (path.endsWith(CoreDef::APP_FILE_TYPE)) return QStringLiteral("ws");
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt")) return QStringLiteral("csv");
    if (suffix == QLatin1String("tsv")) return QStringLiteral("tsv");
    if (suffix == QLatin1String("json") || suffix == QLatin1String("jsonl") || suffix == QLatin1String("ndjson"))
        return QStringLiteral("json");
    if (suffix == QLatin1String("parquet")) return QStringLiteral("parquet");
    if (suffix == QLatin1String("xlsx")) return QStringLiteral("xlsx");
    return {};
}

QString summarize_duckdb_error(const QString& message) {
    const QStringList lines = message.split(QLatin1Char('\n'));
    const QString first = lines.value(0).trimmed();
    static const QRegularExpression csv_line(QStringLiteral("CSV Error on Line: (\\d+)"));
    const auto m = csv_line.match(message);
    if (m.hasMatch()) {
        // Only the line number and a reason DuckDB states in fixed words: the block also quotes the input line.
        static const QRegularExpression columns(QStringLiteral("Expected Number of Columns: \\d+ Found: \\d+"));
        QString reason;
        if (const auto c = columns.match(message); c.hasMatch()) reason = c.captured(0);
        else if (message.contains(QLatin1String("unterminated quote"))) reason = QStringLiteral("Value with unterminated quote found.");
        else if (message.contains(QLatin1String("Invalid unicode"))) reason = QStringLiteral("Invalid unicode (byte sequence mismatch) detected.");
        else if (message.contains(QLatin1String("Maximum line size"))) reason = QStringLiteral("Maximum line size exceeded.");
        else if (message.contains(QLatin1String("converting column"))) reason = QStringLiteral("Error when converting a column.");
        return QStringLiteral("CSV Error on Line: %1%2").arg(m.captured(1), reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
    QStringList kept;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) break;
        if (line.startsWith(QLatin1String("Original Line")) || line.startsWith(QLatin1String("LINE ")) ||
            line.startsWith(QLatin1String("The search space")) || line.startsWith(QLatin1String("Possible")))
            break;
        kept << line;
    }
    QString out = kept.join(QLatin1Char('\n'));
    static const QRegularExpression convert(QStringLiteral("Could not convert string .* to '([A-Za-z0-9_]+)'"));
    out.replace(convert, QStringLiteral("Could not convert a value to '\\1'"));
    if (out.size() > 500) out = out.left(500) + QStringLiteral("...");
    return out.isEmpty() ? first.left(500) : out;
}

SourceRead sample_frame(const DataFrame& source, const ConnConf* conn, const SamplingSettings& settings,
                        const QString& ws_uuid, const std::function<bool()>& interrupted) {
    SourceRead out;
    out.total_rows = source.row_count();
    const SamplingPlan plan = resolve_sampling(conn, settings, out.total_rows);
    if (plan.technique == QLatin1String("All")) {
        out.df = source;
        return out;
    }
    auto lease = engine_glbl().connect();
    MaterializeOptions opts;
    opts.order_by = source.order_key();
    opts.interrupted = interrupted;
    opts.widened = source.widening();
    out.df = engine_glbl().materialize(
        lease,
        {sampling_sql(plan, source.table_ref(), source.select_list(), source.order_key(), out.total_rows, ws_uuid), {}},
        opts);
    return out;
}

namespace {

SourceRead read_local_file_impl(const QString& path, const ConnConf* conn, const SamplingSettings& settings,
                                const QString& ws_uuid, const std::function<bool()>& interrupted) {
    const QFileInfo given(path);
    if (!LocalFileConnConf::is_plain_local_path(path))
        throw SourceError(QStringLiteral("only files on this computer can be opened here"));
    const QString canonical = given.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo::exists(canonical))
        throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("the file does not exist"));
    const QFileInfo fi(canonical);
    if (!fi.isFile()) throw SourceError(QStringLiteral("it is not a regular file"));
    {
        QFile probe(canonical);
        if (!probe.open(QIODevice::ReadOnly))
            throw CoreError(ErrorKind::PermissionError, QStringLiteral("the file cannot be opened for reading"));
    }
    const QString kind = local_file_kind(path);
    if (kind.isEmpty() || kind == QLatin1String("ws"))
        throw SourceError(QStringLiteral("this kind of file cannot be opened"));

    // DuckDB expands glob patterns in reader paths: such a file is read through a link with a plain name.
    QString read_path = canonical;
    std::unique_ptr<QTemporaryDir> link_dir;
    static const QRegularExpression glob(QStringLiteral("[*?\\[\\]{}]"));
    if (canonical.contains(glob)) {
        link_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantora-link-XXXXXX"));
        const QString link = link_dir->path() + QStringLiteral("/source.") + fi.suffix().toLower();
        if (!link_dir->isValid() || link.contains(glob) || !QFile::link(canonical, link))
            throw CoreError(ErrorKind::OSError, QStringLiteral("the file cannot be opened for reading"));
        read_path = link;
    }

    SourceRead out;
    out.size_in_bytes = fi.size();
    auto& engine = engine_glbl();
    auto lease = engine.connect();
    const QString table = engine.new_table_name();
    TableGuard guard{lease, table};
    const QString ref = QStringLiteral("frames.") + sql::ident(table);
    try {
        if (kind == QLatin1String("csv") || kind == QLatin1String("tsv")) {
            const QChar delim = kind == QLatin1String("tsv") ? QChar(u'\t') : QChar();
            try {
                create_from_csv(lease, table, read_path, delim, false, interrupted);
            } catch (const CoreError& e) {
                if (!is_conversion_error(e)) throw;
                // Types guessed from the first rows did not hold further down: guess from the whole file.
                lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + ref, {}});
                create_from_csv(lease, table, read_path, delim, true, interrupted);
            }
            QStringList cols = table_columns(lease, table);
            if (cols.size() == 1) {
                // One column whose header holds a separator: the sniffer gave up on uneven rows; read again
                // with that separator so such a file is refused rather than shown as one column.
                const QChar d = delimiter_in_header(cols[0]);
                if (!d.isNull() && d != delim) {
                    lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + ref, {}});
                    create_from_csv(lease, table, read_path, d, false, interrupted);
                    cols = table_columns(lease, table);
                }
            }
            if (cols.isEmpty() || (cols.size() == 1 && cols[0] == QLatin1String("column0") && table_count(lease, ref) == 0))
                throw SourceError(QStringLiteral("the file is empty"));
        } else if (kind == QLatin1String("json")) {
            create_from_function(lease, table, QStringLiteral("read_json"), read_path, interrupted);
        } else if (kind == QLatin1String("parquet")) {
            create_from_function(lease, table, QStringLiteral("read_parquet"), read_path, interrupted);
        } else {
            create_from_xlsx(lease, table, read_path);
        }
    } catch (const SourceError&) {
        throw;
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        rethrow_read_error(e);
    }

    MaterializeOptions opts;
    opts.detect_widening = true;
    opts.nan_to_null = true;
    opts.interrupted = interrupted;
    if (resolve_sampling(conn, settings, std::numeric_limits<qint64>::max() / 4).technique == QLatin1String("All")) {
        // Every row: the table becomes the frame as it is, with no query of our own in between.
        guard.table.clear();
        out.df = engine.adopt_table(lease, table, opts);
        out.total_rows = out.df.row_count();
        if (out.df.column_count() == 0 || out.total_rows == 0) throw SourceError(QStringLiteral("the file holds no data"));
        return out;
    }
    const QStringList cols = table_columns(lease, table);
    out.total_rows = table_count(lease, ref);
    if (cols.isEmpty() || out.total_rows == 0) throw SourceError(QStringLiteral("the file holds no data"));
    const SamplingPlan plan = resolve_sampling(conn, settings, out.total_rows);
    if (plan.technique == QLatin1String("All") || has_rowid_column(cols)) {
        guard.table.clear();  // the frame owns the table now
        DataFrame full = engine.adopt_table(lease, table, opts);
        if (plan.technique == QLatin1String("All")) {
            out.df = full;
        } else {
            SourceRead s = sample_frame(full, conn, settings, ws_uuid, interrupted);
            out.df = s.df;
        }
        return out;
    }
    opts.order_by = QStringLiteral("rowid");
    out.df = engine.materialize(lease, {sampling_sql(plan, ref, QStringLiteral("*"), QStringLiteral("rowid"), out.total_rows, ws_uuid), {}},
                                opts);
    return out;
}

}  // namespace

SourceRead read_local_file(const QString& path, const ConnConf* conn, const SamplingSettings& settings,
                           const QString& ws_uuid, const std::function<bool()>& interrupted) {
    try {
        return read_local_file_impl(path, conn, settings, ws_uuid, interrupted);
    } catch (const SourceError&) {
        throw;
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        if (e.kind() == ErrorKind::FileNotFoundError || e.kind() == ErrorKind::PermissionError ||
            e.kind() == ErrorKind::OSError)
            throw SourceError(e.message(), e.details());
        rethrow_read_error(e);
    }
}

}  // namespace vantoracore::detail
