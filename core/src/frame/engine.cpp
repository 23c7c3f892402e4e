#include "vantoracore/engine.h"

#include "frame/duck_util.h"
#include "frame/frame_files.h"
#include "frame/frame_data.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/sql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace vantoracore {

using namespace detail;

namespace {

std::atomic<DuckEngine*> g_engine{nullptr};

constexpr const char* kOrderColumn = "__vnt_row_position";
constexpr const char* kRowidParking = "__vnt_rowid_parked";

bool is_rowid_name(const QString& n) { return n.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0; }

// The hidden order columns of the frames alive in this process. Each name holds its frame's table name (a
// fresh uuid) and never leaves the process, so a user's column can only carry one by a `SELECT *` of a frame.
std::mutex g_order_mutex;
QSet<QString> g_order_columns;

void register_order_column(const QString& name) {
    std::lock_guard<std::mutex> lock(g_order_mutex);
    g_order_columns.insert(name);
}
void unregister_order_column(const QString& name) {
    std::lock_guard<std::mutex> lock(g_order_mutex);
    g_order_columns.remove(name);
}
bool is_order_column(const QString& name) {
    if (!name.startsWith(QLatin1String(kOrderColumn))) return false;
    std::lock_guard<std::mutex> lock(g_order_mutex);
    return g_order_columns.contains(name);
}

QString frame_ref(const QString& table) { return QStringLiteral("frames.") + sql::ident(table); }

// Frames past the disk switch: each lives in a database file of its own, attached under a name of its own.
// The folder is set when the engine opens; detached databases wait here until no statement uses them.
struct DiskFrames {
    std::mutex mutex;
    QString folder;
    std::vector<std::pair<QString, QString>> to_detach;  // database name, file
    QSet<QString> files;  // of every frame moved and not yet removed
};
DiskFrames& disk_frames() {
    static DiskFrames d;
    return d;
}

void queue_detach(const QString& database, const QString& file) {
    std::lock_guard<std::mutex> lock(disk_frames().mutex);
    disk_frames().to_detach.emplace_back(database, file);
}

void remove_database_files(const QString& file) {
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".wal"));
    std::lock_guard<std::mutex> lock(disk_frames().mutex);
    disk_frames().files.remove(file);
}

// Detaches a frame's database and removes its file, or leaves both to the next flush while a statement uses it.
void drop_frame_file(ConnLease& conn, const QString& database, const QString& file) {
    try {
        conn.execute(SqlQuery{QStringLiteral("DETACH DATABASE IF EXISTS %1").arg(sql::ident(database)), {}});
        remove_database_files(file);
    } catch (const CoreError&) {
        queue_detach(database, file);
    }
}

// Attaches a new database file for the frame table `table` (in the engine's frames folder) with its frames
// schema. False when the file cannot be made.
bool attach_frame_file(ConnLease& conn, const QString& table, QString& database, QString& file) {
    QString folder;
    {
        std::lock_guard<std::mutex> lock(disk_frames().mutex);
        folder = disk_frames().folder;
    }
    if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
    database = QStringLiteral("d_") + table;
    file = QDir(folder).filePath(table + QStringLiteral(".duckdb"));
    // ATTACH takes no parameters: the path is our own file in the engine's folder, written as a literal.
    try {
        conn.execute(SqlQuery{QStringLiteral("ATTACH %1 AS %2").arg(sql::literal(file), sql::ident(database)), {}});
    } catch (const CoreError&) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(disk_frames().mutex);
        disk_frames().files.insert(file);
    }
    try {
        conn.execute(SqlQuery{QStringLiteral("CREATE SCHEMA %1.frames").arg(sql::ident(database)), {}});
    } catch (const CoreError&) {
        drop_frame_file(conn, database, file);
        return false;
    }
    return true;
}

// Whether a query reads a frame that lives in a file: its database's name (of a fresh uuid) is in the text.
bool reads_frame_file(const QString& query) {
    std::lock_guard<std::mutex> lock(disk_frames().mutex);
    for (const QString& file : disk_frames().files)
        if (query.contains(QStringLiteral("d_") + QFileInfo(file).completeBaseName())) return true;
    return false;
}

// A frame moves to disk when its columns take more than this share of the engine's memory limit.
constexpr double kDiskSwitchShare = 0.25;

constexpr qsizetype kCaptureBatch = 5000;  // columns per fetch statement
constexpr qint64 kRowGroupRows = 122880;     // DuckDB's rows per row group, its unit of parallel table scans
constexpr qint64 kMaxCaptureParts = 4;       // concurrent fetch statements over a narrow table

// DuckDB's LogicalTypeId numbers (duckdb_columns().data_type_id) as the C API's types; the library's version
// is pinned (check_duckdb_version). Types not listed here are stored as text.
duckdb_type type_of_id(qint64 id) {
    switch (id) {
    case 10: return DUCKDB_TYPE_BOOLEAN;
    case 11: return DUCKDB_TYPE_TINYINT;
    case 12: return DUCKDB_TYPE_SMALLINT;
    case 13: return DUCKDB_TYPE_INTEGER;
    case 14: return DUCKDB_TYPE_BIGINT;
    case 15: return DUCKDB_TYPE_DATE;
    case 17: return DUCKDB_TYPE_TIMESTAMP_S;
    case 18: return DUCKDB_TYPE_TIMESTAMP_MS;
    case 19: return DUCKDB_TYPE_TIMESTAMP;
    case 20: return DUCKDB_TYPE_TIMESTAMP_NS;
    case 21: return DUCKDB_TYPE_DECIMAL;
    case 22: return DUCKDB_TYPE_FLOAT;
    case 23: return DUCKDB_TYPE_DOUBLE;
    case 25: return DUCKDB_TYPE_VARCHAR;
    case 27: return DUCKDB_TYPE_INTERVAL;
    case 28: return DUCKDB_TYPE_UTINYINT;
    case 29: return DUCKDB_TYPE_USMALLINT;
    case 30: return DUCKDB_TYPE_UINTEGER;
    case 31: return DUCKDB_TYPE_UBIGINT;
    case 32: return DUCKDB_TYPE_TIMESTAMP_TZ;
    case 39: return DUCKDB_TYPE_BIGNUM;
    case 49: return DUCKDB_TYPE_UHUGEINT;
    case 50: return DUCKDB_TYPE_HUGEINT;
    case 104: return DUCKDB_TYPE_ENUM;
    default: return DUCKDB_TYPE_INVALID;
    }
}

// Names and types from the catalog, for a table wider than a fetch statement. Any statement over every column
// of a table costs DuckDB time quadratic in the columns when it is bound (seconds at 100 000 columns).
std::vector<TableColumn> describe_from_catalog(ConnLease& conn, const QString& table, const QString& database) {
    const auto rows = conn.query_rows(SqlQuery{
        QStringLiteral("SELECT column_name, data_type_id, data_type = 'JSON' FROM duckdb_columns() WHERE database_name = "
                       "%1 AND schema_name = 'frames' AND table_name = ? ORDER BY column_index")
            .arg(database.isEmpty() ? QStringLiteral("current_database()") : sql::literal(database)),
        {Value::from_text(table)}});
    std::vector<TableColumn> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(TableColumn{r[0].as_text(), type_of_id(r[1].as_int()), r[2].as_bool()});
    return out;
}

// The C API's type ids this layer stores or converts; others are stored as text.
duckdb_type known_type(duckdb_type t) {
    switch (t) {
    case DUCKDB_TYPE_BOOLEAN: case DUCKDB_TYPE_TINYINT: case DUCKDB_TYPE_SMALLINT: case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT: case DUCKDB_TYPE_DATE: case DUCKDB_TYPE_TIMESTAMP_S: case DUCKDB_TYPE_TIMESTAMP_MS:
    case DUCKDB_TYPE_TIMESTAMP: case DUCKDB_TYPE_TIMESTAMP_NS: case DUCKDB_TYPE_DECIMAL: case DUCKDB_TYPE_FLOAT:
    case DUCKDB_TYPE_DOUBLE: case DUCKDB_TYPE_VARCHAR: case DUCKDB_TYPE_INTERVAL: case DUCKDB_TYPE_UTINYINT:
    case DUCKDB_TYPE_USMALLINT: case DUCKDB_TYPE_UINTEGER: case DUCKDB_TYPE_UBIGINT: case DUCKDB_TYPE_TIMESTAMP_TZ:
    case DUCKDB_TYPE_BIGNUM: case DUCKDB_TYPE_UHUGEINT: case DUCKDB_TYPE_HUGEINT: case DUCKDB_TYPE_ENUM:
        return t;
    default:
        return DUCKDB_TYPE_INVALID;
    }
}

}  // namespace

namespace detail {

qint64 execute_create(ConnLease& conn, const SqlQuery& q, const std::function<bool()>& interrupted) {
    if (!conn.is_valid()) throw CoreError(ErrorKind::Internal, QStringLiteral("No database connection."));
    Prepared p;
    prepare_bound(conn.raw(), q, p);
    Result r;
    run_pending(conn.raw(), p.s, interrupted, false, r);
    qint64 rows = -1;
    if (duckdb_column_count(&r.r) == 1 && duckdb_column_type(&r.r, 0) == DUCKDB_TYPE_BIGINT) {
        if (duckdb_data_chunk ch = duckdb_fetch_chunk(r.r)) {
            if (duckdb_data_chunk_get_size(ch) == 1) {
                duckdb_vector v = duckdb_data_chunk_get_vector(ch, 0);
                const uint64_t* valid = duckdb_vector_get_validity(v);
                if (duckdb_validity_row_is_valid(const_cast<uint64_t*>(valid), 0)) rows = static_cast<const int64_t*>(duckdb_vector_get_data(v))[0];
            }
            duckdb_destroy_data_chunk(&ch);
        }
    }
    return rows;
}

// A table up to one fetch statement wide is described by binding `SELECT *` (well under a millisecond);
// the first read of duckdb_columns() in a process costs several milliseconds more, as it binds DuckDB's
// own catalog views. Wider tables come from the catalog.
std::vector<TableColumn> describe_frame_table(ConnLease& conn, const QString& table, const QString& database) {
    const QByteArray name = table.toUtf8(), catalog = database.toUtf8();
    idx_t width = 0;
    {
        duckdb_table_description d = nullptr;
        const bool found = duckdb_table_description_create_ext(conn.raw(), database.isEmpty() ? nullptr : catalog.constData(), "frames",
                                                               name.constData(), &d) == DuckDBSuccess;
        if (found) {
            while (char* n = duckdb_table_description_get_column_name(d, width)) {
                duckdb_free(n);
                if (++width > static_cast<idx_t>(kCaptureBatch)) break;
            }
        }
        duckdb_table_description_destroy(&d);
        if (!found) return {};
    }
    if (width > static_cast<idx_t>(kCaptureBatch)) return describe_from_catalog(conn, table, database);
    Prepared p;
    const QString ref = database.isEmpty() ? frame_ref(table) : sql::ident(database) + QLatin1Char('.') + frame_ref(table);
    prepare_bound(conn.raw(), SqlQuery{QStringLiteral("SELECT * FROM ") + ref, {}}, p);
    const idx_t n = duckdb_prepared_statement_column_count(p.s);
    std::vector<TableColumn> out;
    out.reserve(n);
    for (idx_t i = 0; i < n; ++i) {
        LogicalType t(duckdb_prepared_statement_column_logical_type(p.s, i));
        char* alias = duckdb_logical_type_get_alias(t.t);
        const bool json = alias && std::strcmp(alias, "JSON") == 0;
        if (alias) duckdb_free(alias);
        out.push_back(TableColumn{QString::fromUtf8(duckdb_prepared_statement_column_name(p.s, i)),
                                  known_type(duckdb_get_type_id(t.t)), json});
    }
    return out;
}

}  // namespace detail

namespace {

// The stored type a column must be brought to; empty when it is stored as it is.
QString normalised_type(duckdb_type t) {
    switch (t) {
    case DUCKDB_TYPE_BOOLEAN: case DUCKDB_TYPE_TINYINT: case DUCKDB_TYPE_SMALLINT: case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT: case DUCKDB_TYPE_UTINYINT: case DUCKDB_TYPE_USMALLINT: case DUCKDB_TYPE_UINTEGER:
    case DUCKDB_TYPE_UBIGINT: case DUCKDB_TYPE_FLOAT: case DUCKDB_TYPE_DOUBLE: case DUCKDB_TYPE_VARCHAR:
    case DUCKDB_TYPE_TIMESTAMP: case DUCKDB_TYPE_TIMESTAMP_TZ: case DUCKDB_TYPE_INTERVAL: case DUCKDB_TYPE_ENUM:
    case DUCKDB_TYPE_DATE:  // stays DATE: rewriting it cost a load more than the load itself
        return {};
    case DUCKDB_TYPE_HUGEINT: case DUCKDB_TYPE_UHUGEINT: case DUCKDB_TYPE_DECIMAL: case DUCKDB_TYPE_BIGNUM:
        return QStringLiteral("DOUBLE");
    case DUCKDB_TYPE_TIMESTAMP_S: case DUCKDB_TYPE_TIMESTAMP_MS: case DUCKDB_TYPE_TIMESTAMP_NS:
        return QStringLiteral("TIMESTAMP");
    default:
        return QStringLiteral("VARCHAR");
    }
}

void column_kind(duckdb_type t, DType& dtype, Store& store) {
    switch (t) {
    case DUCKDB_TYPE_BOOLEAN: dtype = DType::Bool; store = Store::Bool; return;
    case DUCKDB_TYPE_TINYINT: dtype = DType::Int8; store = Store::I8; return;
    case DUCKDB_TYPE_SMALLINT: dtype = DType::Int16; store = Store::I16; return;
    case DUCKDB_TYPE_INTEGER: dtype = DType::Int32; store = Store::I32; return;
    case DUCKDB_TYPE_BIGINT: dtype = DType::Int64; store = Store::I64; return;
    case DUCKDB_TYPE_UTINYINT: dtype = DType::UInt8; store = Store::U8; return;
    case DUCKDB_TYPE_USMALLINT: dtype = DType::UInt16; store = Store::U16; return;
    case DUCKDB_TYPE_UINTEGER: dtype = DType::UInt32; store = Store::U32; return;
    case DUCKDB_TYPE_UBIGINT: dtype = DType::UInt64; store = Store::U64; return;
    case DUCKDB_TYPE_FLOAT: dtype = DType::Float32; store = Store::F32; return;
    case DUCKDB_TYPE_DOUBLE: dtype = DType::Float64; store = Store::F64; return;
    case DUCKDB_TYPE_TIMESTAMP: dtype = DType::DateTime; store = Store::Timestamp; return;
    case DUCKDB_TYPE_DATE: dtype = DType::DateTime; store = Store::Date; return;
    case DUCKDB_TYPE_TIMESTAMP_TZ: dtype = DType::DateTimeTZ; store = Store::TimestampTZ; return;
    case DUCKDB_TYPE_INTERVAL: dtype = DType::TimeDelta; store = Store::Interval; return;
    case DUCKDB_TYPE_ENUM: dtype = DType::Category; store = Store::Text; return;
    default: dtype = DType::Object; store = Store::Text; return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Reading a frame's rows. A frame holds no copy of its columns: its cells come from blocks of rows (and
// statistics from single columns) fetched by a plain ordered `SELECT` into columnar buffers of the block's
// own, so no DuckDB memory outlives the statement.

namespace {

// duckdb_string_t as duckdb.h lays it out, read inline (the API's accessors are calls into the library).
inline uint32_t str_len(const duckdb_string_t& s) { return s.value.inlined.length; }
inline bool bit_at(const uint64_t* bits, idx_t i) { return (bits[i / 64] >> (i % 64)) & 1; }

// `count` (1..64) bits of `bits` from bit `pos`, low bits first; all ones for a vector without a mask.
inline uint64_t bits_from(const uint64_t* bits, idx_t pos, idx_t count) {
    const uint64_t mask = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    if (!bits) return mask;
    const idx_t w = pos / 64, s = pos % 64;
    uint64_t v = bits[w] >> s;
    if (s && s + count > 64) v |= bits[w + 1] << (64 - s);
    return v & mask;
}

// ORs `count` bits into the frame's validity at row `pos`. Pieces may share a word at their edges, and
// pieces are written by several threads, hence the atomic OR on a zeroed mask.
inline void or_bits(uint64_t* dst, qint64 pos, idx_t count, uint64_t v) {
    const size_t w = static_cast<size_t>(pos / 64);
    const int s = static_cast<int>(pos % 64);
    std::atomic_ref<uint64_t>(dst[w]).fetch_or(v << s, std::memory_order_relaxed);
    if (s && static_cast<idx_t>(s) + count > 64) {
        std::atomic_ref<uint64_t>(dst[w + 1]).fetch_or(v >> (64 - s), std::memory_order_relaxed);
    }
}

template <typename F>
uint64_t nan_bits(const char* values, idx_t count) {
    uint64_t m = 0;
    for (idx_t i = 0; i < count; ++i) {
        F v;
        std::memcpy(&v, values + i * sizeof(F), sizeof(F));
        if (std::isnan(v)) m |= uint64_t(1) << i;
    }
    return m;
}

struct PieceCounts {
    std::vector<qint64> nulls, nans;  // per column; NaNs turned into nulls are counted in both
    explicit PieceCounts(size_t ncols) : nulls(ncols, 0), nans(ncols, 0) {}
};

// Writes rows [off, off + n) of the chunk's vectors `first_vec`.. into frame rows [at, at + n) of the
// frame's columns [col_begin, col_end). `texts` gets the piece's bytes of each Text column among them
// (empty for the others).
void write_piece(duckdb_data_chunk chunk, idx_t first_vec, idx_t off, idx_t n, qint64 at,
                 const std::vector<ColumnMeta>& meta, size_t col_begin, size_t col_end, std::vector<ColumnData>& cols,
                 bool nan_to_null, PieceCounts& counts, std::vector<Buffer>& texts) {
    texts.clear();
    texts.resize(meta.size());
    for (size_t c = col_begin; c < col_end; ++c) {
        duckdb_vector vec = duckdb_data_chunk_get_vector(chunk, first_vec + (c - col_begin));
        const Store store = meta[c].store;
        ColumnData& col = cols[c];
        const uint64_t* src_valid = duckdb_vector_get_validity(vec);
        const char* src = static_cast<const char*>(duckdb_vector_get_data(vec));
        const size_t width = static_cast<size_t>(store_width(store));
        char* values = col.values.data() + static_cast<size_t>(at) * width;
        if (store == Store::Text) {
            const auto* strs = reinterpret_cast<const duckdb_string_t*>(src) + off;
            size_t total = 0;
            for (idx_t i = 0; i < n; ++i) {
                if (!src_valid || bit_at(src_valid, off + i)) total += str_len(strs[i]);
            }
            if (total > std::numeric_limits<uint32_t>::max()) throw std::length_error("text piece too large");
            // 12 spare bytes: an inlined string is copied with one fixed-size move.
            Buffer& text = texts[c];
            text = Buffer(total + 12);
            char* dst = text.data();
            auto* ends = reinterpret_cast<uint32_t*>(values);
            size_t pos = 0;
            for (idx_t i = 0; i < n; ++i) {
                if (!src_valid || bit_at(src_valid, off + i)) {
                    const uint32_t len = str_len(strs[i]);
                    if (len <= 12) std::memcpy(dst + pos, strs[i].value.inlined.inlined, 12);
                    else std::memcpy(dst + pos, strs[i].value.pointer.ptr, len);
                    pos += len;
                }
                ends[i] = static_cast<uint32_t>(pos);
            }
        } else {
            std::memcpy(values, src + off * width, n * width);
        }
        const bool nan_check = nan_to_null && (store == Store::F64 || store == Store::F32);
        auto* valid = reinterpret_cast<uint64_t*>(col.valid.data());
        qint64 valid_rows = 0;
        for (idx_t i = 0; i < n; i += 64) {
            const idx_t count = std::min<idx_t>(64, n - i);
            uint64_t bits = bits_from(src_valid, off + i, count);
            if (nan_check) {
                const uint64_t nans = bits & (store == Store::F64 ? nan_bits<double>(values + i * 8, count)
                                                                   : nan_bits<float>(values + i * 4, count));
                counts.nans[c] += std::popcount(nans);
                bits &= ~nans;
            }
            valid_rows += std::popcount(bits);
            if (bits) or_bits(valid, at + static_cast<qint64>(i), count, bits);
        }
        counts.nulls[c] += static_cast<qint64>(n) - valid_rows;
    }
}

// Sizes every column's buffers for `total` rows; validity starts all-missing.
void allocate_columns(FrameData* data, qint64 total) {
    data->cols.clear();
    data->cols.resize(data->meta.size());
    const size_t rows = static_cast<size_t>(total);
    for (size_t c = 0; c < data->meta.size(); ++c) {
        ColumnData& col = data->cols[c];
        col.values = Buffer(rows * static_cast<size_t>(store_width(data->meta[c].store)));
        col.valid = Buffer((rows + 63) / 64 * sizeof(uint64_t));
        if (!col.valid.empty()) std::memset(col.valid.data(), 0, col.valid.size());
    }
}

struct Piece {
    qint64 first = 0;
    qint64 rows = 0;
    std::vector<Buffer> texts;
};

// Orders the pieces, checks that they cover rows 0..total-1 exactly once, and moves them into the frame.
bool adopt_pieces(FrameData* data, std::vector<Piece>& pieces, const PieceCounts& counts, qint64 total,
                  std::vector<int>& nan_columns) {
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.first < b.first; });
    qint64 next = 0;
    for (const Piece& p : pieces) {
        if (p.first != next) return false;
        next += p.rows;
    }
    if (next != total) return false;
    for (size_t c = 0; c < data->meta.size(); ++c) {
        if (data->meta[c].store != Store::Text) continue;
        ColumnData& col = data->cols[c];
        col.texts.reserve(pieces.size());
        col.piece_starts.reserve(pieces.size());
        for (Piece& p : pieces) {
            col.piece_starts.push_back(p.first);
            col.texts.push_back(std::move(p.texts[c]));
        }
    }
    data->rows = total;
    for (size_t c = 0; c < data->meta.size(); ++c) {
        data->meta[c].null_count = counts.nulls[c];
        if (counts.nans[c] > 0) nan_columns.push_back(static_cast<int>(c));
        // A column without a missing value needs no mask.
        if (data->meta[c].null_count == 0) data->cols[c].valid = Buffer();
    }
    return true;
}

// Copies the frame's table into a database file of its own (DuckDB's compressed storage, paged by its buffer
// manager) and drops the in-memory one. The copy keeps the row order, so rowid stays the position. A failed
// move (a full disk) leaves the frame in memory.
bool move_to_disk(ConnLease& conn, FrameData& data, const std::function<bool()>& interrupted) {
    if (!data.database.isEmpty()) return true;  // made in its file
    QString database, file;
    if (!attach_frame_file(conn, data.table, database, file)) return false;  // the frame stays in memory
    const QString target = sql::ident(database) + QStringLiteral(".frames.") + sql::ident(data.table);
    // The copy gets the hidden dense order column when it has none: blocks are read by a range of it, which
    // the file's zone maps answer from the row groups concerned (a rowid range scans the whole table).
    QString order_col = data.order_column;
    QString extra;
    if (order_col.isEmpty()) {
        order_col = sql::unused_name(QString::fromLatin1(kOrderColumn) + QLatin1Char('_') + data.table, data.columns);
        extra = QStringLiteral(", rowid AS ") + sql::ident(order_col);
    }
    try {
        conn.execute(SqlQuery{QStringLiteral("CREATE TABLE %1 AS SELECT *%2 FROM %3").arg(target, extra, frame_ref(data.table)), {}},
                     interrupted);
        conn.execute(SqlQuery{QStringLiteral("CHECKPOINT %1").arg(sql::ident(database)), {}});
    } catch (const CoreError& e) {
        drop_frame_file(conn, database, file);
        if (dynamic_cast<const InterruptedError*>(&e)) throw;
        return false;
    }
    data.database = database;
    data.file = file;
    if (data.order_column.isEmpty()) {
        data.order_column = order_col;
        register_order_column(order_col);
    }
    try {
        conn.execute(SqlQuery{QStringLiteral("DROP TABLE ") + frame_ref(data.table), {}});
    } catch (const CoreError&) {
        if (DuckEngine* e = g_engine.load()) e->drop_later(data.table);
    }
    return true;
}

// Creates the frame table `table` from `select` in a database file of its own, with the hidden dense order
// column (blocks are read by ranges of it). The query's rows go into a staging file first, as they come and
// in parallel, and are copied from there with their position: numbering them in the query by a window runs
// on one thread (2.6x the time at 50M rows), and a staging table in the frame's own file leaves its blocks
// there. False when a file cannot be made; a failing query throws as it would in memory.
bool create_in_file(ConnLease& conn, const QString& table, const SqlQuery& select, const std::function<bool()>& interrupted,
                    QString& file, qint64& rows) {
    QString stage_db, stage_file, database;
    if (!attach_frame_file(conn, table + QStringLiteral("_s"), stage_db, stage_file)) return false;
    if (!attach_frame_file(conn, table, database, file)) {
        drop_frame_file(conn, stage_db, stage_file);
        return false;
    }
    const QString stage = sql::ident(stage_db) + QLatin1Char('.') + frame_ref(table);
    const QString order_col = QString::fromLatin1(kOrderColumn) + QLatin1Char('_') + table;
    try {
        rows = execute_create(conn, SqlQuery{QStringLiteral("CREATE TABLE %1 AS %2").arg(stage, select.text), select.params}, interrupted);
        // A user's column named rowid hides the position: parked under another name for the copy.
        QStringList names, sel;
        for (const TableColumn& c : describe_frame_table(conn, table, stage_db)) names << c.name;
        bool parked_any = false;
        for (const QString& n : names) {
            if (!is_rowid_name(n)) {
                sel << sql::ident(n);
                continue;
            }
            const QString parked = sql::unused_name(QString::fromLatin1(kRowidParking), names);
            conn.execute(SqlQuery{QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(stage, sql::ident(n), sql::ident(parked)), {}});
            sel << QStringLiteral("%1 AS %2").arg(sql::ident(parked), sql::ident(n));
            parked_any = true;
        }
        const QString list = parked_any ? sel.join(QStringLiteral(", ")) : QStringLiteral("*");
        conn.execute(SqlQuery{QStringLiteral("CREATE TABLE %1.%2 AS SELECT %3, rowid AS %4 FROM %5")
                                  .arg(sql::ident(database), frame_ref(table), list, sql::ident(order_col), stage),
                              {}},
                     interrupted);
        conn.execute(SqlQuery{QStringLiteral("CHECKPOINT %1").arg(sql::ident(database)), {}});
    } catch (...) {
        drop_frame_file(conn, stage_db, stage_file);
        drop_frame_file(conn, database, file);
        throw;
    }
    drop_frame_file(conn, stage_db, stage_file);
    return true;
}

// Copies a frame made in a file into the in-memory database (in its order, so rowid is the position) and
// removes the file. A failed copy leaves the frame in its file.
void move_to_memory(ConnLease& conn, FrameData& data, const std::function<bool()>& interrupted) {
    QStringList cols;
    for (const ColumnMeta& m : data.meta) cols << sql::ident(m.name);
    const QString key = data.order_column.isEmpty() ? QStringLiteral("rowid") : sql::ident(data.order_column);
    try {
        conn.execute(SqlQuery{QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3 ORDER BY %4")
                                  .arg(frame_ref(data.table), cols.join(QStringLiteral(", ")), frame_table_ref(data), key),
                              {}},
                     interrupted);
    } catch (const CoreError& e) {
        if (dynamic_cast<const InterruptedError*>(&e)) throw;
        return;
    }
    drop_frame_file(conn, data.database, data.file);
    unregister_order_column(data.order_column);
    data.database.clear();
    data.file.clear();
    data.order_column.clear();
}

// Turns the NaNs of the named float columns into nulls, in one update.
void nans_to_nulls(ConnLease& conn, const QString& ref, const QStringList& columns, const std::function<bool()>& interrupted) {
    if (columns.isEmpty()) return;
    QStringList sets, conds;
    for (const QString& c : columns) {
        const QString id = sql::ident(c);
        sets << QStringLiteral("%1 = CASE WHEN isnan(%1) THEN NULL ELSE %1 END").arg(id);
        conds << QStringLiteral("isnan(%1)").arg(id);
    }
    conn.execute(SqlQuery{QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(ref, sets.join(QStringLiteral(", ")), conds.join(QStringLiteral(" OR "))), {}},
                 interrupted);
}

// What DuckDB's own statistics of a column (its `stats()` text) rule out. DuckDB keeps them on every append
// and update and relies on them itself, so they err only on the safe side: "Has Null: true" may hold no null,
// never the other way round. It orders NaN above every number, so a float column's maximum is NaN whenever the
// column holds one. A text that does not parse says nothing.
struct StatsFacts {
    bool no_nulls = false;
    bool no_nans = false;
    qint64 max_text_length = -1;  // -1: not told
};

StatsFacts parse_stats(const QString& text, Store store) {
    StatsFacts out;
    static const QString null_tag = QStringLiteral("[Has Null: ");
    const qsizetype at = text.lastIndexOf(null_tag);
    if (at < 0) return out;
    out.no_nulls = QStringView(text).mid(at + null_tag.size()).startsWith(QLatin1String("false,"));
    // The value part ends where the null part begins; text values in it are cut to 8 bytes, so no tag
    // searched for below can hide in one.
    const QStringView head = QStringView(text).left(at);
    const auto value_after = [&](QLatin1String tag) -> QStringView {
        const qsizetype i = head.lastIndexOf(tag);
        if (i < 0) return {};
        QStringView v = head.mid(i + tag.size());
        const qsizetype close = v.indexOf(QLatin1Char(']'));
        const qsizetype comma = v.indexOf(QLatin1Char(','));
        qsizetype cut = close;
        if (comma >= 0 && (cut < 0 || comma < cut)) cut = comma;
        return cut < 0 ? v : v.left(cut);
    };
    if (store == Store::F32 || store == Store::F64) {
        const QStringView max = value_after(QLatin1String(", Max: "));
        bool ok = false;
        const double v = max.toDouble(&ok);
        out.no_nans = (ok && !std::isnan(v)) || max == QLatin1String("inf") || max == QLatin1String("-inf");
    } else if (store == Store::Text) {
        bool ok = false;
        const qint64 n = value_after(QLatin1String(", Max String Length: ")).toLongLong(&ok);
        if (ok && n >= 0) out.max_text_length = n;
    }
    return out;
}

// Facts about a frame's columns: null counts, NaNs (turned into nulls with nan_to_null) and date-only columns.
// DuckDB's statistics of the table answer first (one row read); one aggregate scan then counts only what they
// leave open. With `text_bytes`, returns the bytes of texts longer than DuckDB inlines (12), which live outside
// the table's string headers; counted for narrow frames only (an aggregate per text column costs DuckDB
// planning time, seconds over thousands of columns, and wide frames are short). With opts.same_facts, the
// columns of the same name and type take that frame's null counts and date-only flags (its rows in another order).
double read_column_facts(ConnLease& conn, FrameData& data, const MaterializeOptions& opts, bool text_bytes) {
    constexpr size_t kTextBytesMaxColumns = 64;
    constexpr qint64 kInlinedText = 12;
    const QString ref = frame_table_ref(data);
    const bool count_text = text_bytes && data.meta.size() <= kTextBytesMaxColumns;
    const FrameData* carried = opts.same_facts.data().get();
    QHash<QString, const ColumnMeta*> carried_meta;
    if (carried)
        for (const ColumnMeta& m : carried->meta) carried_meta.insert(m.name, &m);
    QStringList nan_names;
    double long_text = 0;
    if (data.rows == 0) {
        for (ColumnMeta& m : data.meta) {
            m.null_count = 0;
            m.date_only = m.store == Store::Date || m.store == Store::Timestamp;
        }
        return 0;
    }
    // The source's own null counts hold for the leading columns whose names match at their places.
    size_t stated = 0;
    while (stated < data.meta.size() && stated < opts.stated_nulls.size() && opts.stated_nulls[stated].first == data.meta[stated].name)
        ++stated;
    // A wide frame in statements over kCaptureBatch columns each (binding is quadratic in a statement's width).
    for (size_t begin = 0; begin < data.meta.size(); begin += static_cast<size_t>(kCaptureBatch)) {
        const size_t end = std::min(data.meta.size(), begin + static_cast<size_t>(kCaptureBatch));
        struct At { int nulls = -1, nans = -1, midnight = -1, text = -1; qint64 stated_nulls = 0; };
        std::vector<At> at(end - begin);
        QStringList stat_list;
        std::vector<size_t> stat_cols;
        std::vector<char> carried_col(end - begin, 0);
        for (size_t i = begin; i < end; ++i) {
            ColumnMeta& m = data.meta[i];
            const auto it = carried_meta.constFind(m.name);
            const bool text_counted = count_text && m.store == Store::Text && m.dtype != DType::Category;
            if (it != carried_meta.constEnd() && it.value()->store == m.store && it.value()->dtype == m.dtype) {
                m.null_count = it.value()->null_count;
                m.date_only = it.value()->date_only;
                carried_col[i - begin] = 1;
                // Its long texts still count towards the disk switch (the input's were not counted on disk).
                if (!text_counted) continue;
            }
            stat_list << QStringLiteral("stats(%1)").arg(sql::ident(m.name));
            stat_cols.push_back(i);
        }
        if (stat_cols.empty()) continue;
        std::vector<StatsFacts> told(end - begin);
        {
            const auto rows = conn.query_rows(
                SqlQuery{QStringLiteral("SELECT %1 FROM %2 LIMIT 1").arg(stat_list.join(QStringLiteral(", ")), ref), {}});
            if (!rows.empty())
                for (size_t k = 0; k < stat_cols.size(); ++k)
                    told[stat_cols[k] - begin] = parse_stats(rows[0][k].as_text(), data.meta[stat_cols[k]].store);
        }
        QStringList sel;
        for (const size_t i : stat_cols) {
            const ColumnMeta& m = data.meta[i];
            const StatsFacts& f = told[i - begin];
            const QString id = sql::ident(m.name);
            At& a = at[i - begin];
            const bool carried_facts = carried_col[i - begin];
            if (!f.no_nulls && !carried_facts) {
                // A stated count of 0 where DuckDB's statistics allow a null disagrees with them: counted.
                const qint64 told_nulls = i < stated ? opts.stated_nulls[i].second : -1;
                if (told_nulls > 0 && told_nulls <= data.rows) {
                    a.stated_nulls = told_nulls;
                } else {
                    a.nulls = static_cast<int>(sel.size());
                    sel << QStringLiteral("count(*) - count(%1)").arg(id);
                }
            }
            if ((m.store == Store::F32 || m.store == Store::F64) && opts.nan_to_null && !f.no_nans && !carried_facts) {
                a.nans = static_cast<int>(sel.size());
                sel << QStringLiteral("count(*) FILTER (WHERE isnan(%1))").arg(id);
            }
            if (m.store == Store::Timestamp && !carried_facts) {
                a.midnight = static_cast<int>(sel.size());
                sel << QStringLiteral("coalesce(bool_and(epoch_us(%1) % 86400000000 = 0), true)").arg(id);
            }
            if (count_text && m.store == Store::Text && m.dtype != DType::Category &&
                (f.max_text_length < 0 || f.max_text_length > kInlinedText)) {
                a.text = static_cast<int>(sel.size());
                sel << QStringLiteral("coalesce(sum(CASE WHEN strlen(%1) > 12 THEN strlen(%1) END), 0)::DOUBLE").arg(id);
            }
        }
        std::vector<Value> r;
        if (!sel.isEmpty()) {
            const auto rows = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(sel.join(QStringLiteral(", ")), ref), {}});
            if (!rows.empty()) r = rows[0];
        }
        const auto value_at = [&](int index) -> const Value* {
            return index >= 0 && static_cast<size_t>(index) < r.size() ? &r[static_cast<size_t>(index)] : nullptr;
        };
        for (const size_t i : stat_cols) {
            ColumnMeta& m = data.meta[i];
            const At& a = at[i - begin];
            const Value* nulls = value_at(a.nulls);
            const Value* nan_count = value_at(a.nans);
            const Value* midnight = value_at(a.midnight);
            const Value* text = value_at(a.text);
            if (text) long_text += text->as_double();
            if (carried_col[i - begin]) continue;
            const qint64 nans = nan_count ? nan_count->as_int() : 0;
            m.null_count = (nulls ? nulls->as_int() : a.stated_nulls) + nans;
            m.date_only = m.store == Store::Date || (midnight && midnight->as_bool());
            if (nans > 0) nan_names << m.name;
        }
    }
    nans_to_nulls(conn, ref, nan_names, opts.interrupted);
    return long_text;
}

// The facts of a frame that one block holds whole, from the block's buffers (what the scan would count: the
// block was read with NaNs as nulls where the frame turns them into nulls). Returns the long texts' bytes.
double block_facts(ConnLease& conn, FrameData& data, const FrameData& block, const std::vector<int>& nan_columns,
                   const MaterializeOptions& opts) {
    constexpr qint64 kInlinedText = 12;
    double long_text = 0;
    for (size_t c = 0; c < data.meta.size(); ++c) {
        ColumnMeta& m = data.meta[c];
        const ColumnData& col = block.cols[c];
        m.null_count = block.meta[c].null_count;
        m.date_only = m.store == Store::Date;
        if (m.store == Store::Timestamp) {
            m.date_only = true;
            for (qint64 r = 0; r < block.rows && m.date_only; ++r) {
                if (block.cell_is_null(r, static_cast<int>(c))) continue;
                int64_t us = 0;
                std::memcpy(&us, col.values.data() + r * 8, 8);
                m.date_only = us % 86400000000LL == 0;
            }
        }
        if (m.store == Store::Text && m.dtype != DType::Category) {
            const auto* ends = reinterpret_cast<const uint32_t*>(col.values.data());
            size_t piece = 0;
            for (qint64 r = 0; r < block.rows; ++r) {
                while (piece + 1 < col.piece_starts.size() && col.piece_starts[piece + 1] <= r) ++piece;
                const bool starts_piece = piece < col.piece_starts.size() && col.piece_starts[piece] == r;
                const qint64 len = static_cast<qint64>(ends[r]) - (r == 0 || starts_piece ? 0 : static_cast<qint64>(ends[r - 1]));
                if (len > kInlinedText) long_text += static_cast<double>(len);
            }
        }
    }
    QStringList nan_names;
    if (opts.nan_to_null)
        for (const int c : nan_columns) nan_names << data.meta[static_cast<size_t>(c)].name;
    nans_to_nulls(conn, frame_table_ref(data), nan_names, opts.interrupted);
    return long_text;
}

// About what a frame's columns take in DuckDB's memory, before any is fetched: the fixed widths, text as
// DuckDB's 16-byte string headers, and the validity bits.
double estimated_bytes(const FrameData& data, qint64 rows) {
    double per_row = 0;
    for (const ColumnMeta& m : data.meta) per_row += store_width(m.store) + (m.store == Store::Text ? 12 : 0) + 0.125;
    return per_row * static_cast<double>(rows);
}

// The fetch's select list over a frame's columns (ENUM as its label text); `first` >= 0: `count` columns from it.
QString fetch_list(const std::vector<ColumnMeta>& meta, int first = -1, int count = 1) {
    QStringList out;
    for (size_t i = 0; i < meta.size(); ++i) {
        if (first >= 0 && (static_cast<int>(i) < first || static_cast<int>(i) >= first + count)) continue;
        const QString id = sql::ident(meta[i].name);
        out << (meta[i].dtype == DType::Category ? QStringLiteral("CAST(%1 AS VARCHAR)").arg(id) : id);
    }
    return out.join(QStringLiteral(", "));
}

QString frame_key(const FrameData& data) {
    return data.order_column.isEmpty() ? QStringLiteral("rowid") : sql::ident(data.order_column);
}

// What a block read needs of its frame, copied: a read can then run beside work that sets the frame's facts.
struct BlockSource {
    QString ref, key;
    QStringList columns;
    std::vector<ColumnMeta> meta;
};

BlockSource block_source(const FrameData& frame);

// Rows [first, first + rows) as a block; with `nan_to_null`, NaNs read as missing (a read ahead of the update
// that turns them into nulls).
std::shared_ptr<FrameData> fetch_rows(const BlockSource& s, qint64 first, qint64 rows, bool nan_to_null,
                                      std::vector<int>* nan_columns = nullptr);

qint64 table_rows(ConnLease& conn, const QString& ref) {
    const auto count = conn.query_rows(SqlQuery{QStringLiteral("SELECT count(*) FROM ") + ref, {}});
    return count.empty() ? 0 : count[0][0].as_int();
}

// `source`: what follows FROM (a paged frame's block or column); empty: the frame's table.
void fetch_ordered(ConnLease& conn, FrameData* data, const QString& select, qint64 total,
                   const MaterializeOptions& opts, std::vector<int>& nan_columns, const QString& source = {}) {
    allocate_columns(data, total);
    Prepared p;
    prepare_bound(conn.raw(),
                  SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(select, source.isEmpty() ? frame_ref(data->table) : source), {}}, p);
    Result r;
    run_pending(conn.raw(), p.s, opts.interrupted, true, r);
    PieceCounts counts(data->meta.size());
    std::vector<Piece> pieces;
    qint64 pos = 0;
    for (;;) {
        if (opts.interrupted && opts.interrupted()) throw InterruptedError();
        duckdb_data_chunk ch = duckdb_fetch_chunk(r.r);
        if (!ch) break;
        const idx_t n = duckdb_data_chunk_get_size(ch);
        try {
            if (n > 0) {
                if (pos + static_cast<qint64>(n) > total) {
                    throw CoreError(ErrorKind::Internal, QStringLiteral("The frame changed while it was read."));
                }
                Piece piece;
                piece.first = pos;
                piece.rows = static_cast<qint64>(n);
                write_piece(ch, 0, 0, n, pos, data->meta, 0, data->meta.size(), data->cols, opts.nan_to_null, counts,
                            piece.texts);
                pieces.push_back(std::move(piece));
                pos += static_cast<qint64>(n);
            }
        } catch (...) {
            duckdb_destroy_data_chunk(&ch);
            throw;
        }
        duckdb_destroy_data_chunk(&ch);
    }
    if (!adopt_pieces(data, pieces, counts, total, nan_columns)) {
        throw CoreError(ErrorKind::Internal, QStringLiteral("The frame changed while it was read."),
                        QStringLiteral("%1 of %2 rows").arg(pos).arg(total));
    }
}

BlockSource block_source(const FrameData& frame) {
    return BlockSource{frame_table_ref(frame), frame_key(frame), frame.columns, frame.meta};
}

// Rows [first, first + rows) read from `source` (what follows FROM), which yields exactly those rows in order.
std::shared_ptr<FrameData> fetch_rows_from(const BlockSource& s, const QString& source, qint64 first, qint64 rows,
                                           bool nan_to_null, std::vector<int>* nan_columns) {
    auto b = std::make_shared<FrameData>();
    b->columns = s.columns;
    b->meta = s.meta;
    b->first_row = first;
    ConnLease conn = engine_glbl().connect();
    std::vector<int> nans;
    MaterializeOptions opts;
    opts.nan_to_null = nan_to_null;
    const qsizetype ncols = s.columns.size();
    if (ncols <= kCaptureBatch) {
        fetch_ordered(conn, b.get(), fetch_list(s.meta), rows, opts, nans, source);
        if (nan_columns) *nan_columns = std::move(nans);
        return b;
    }
    // A wide frame in statements of kCaptureBatch columns (binding is quadratic in a statement's columns).
    b->cols.resize(s.meta.size());
    for (qsizetype begin = 0; begin < ncols; begin += kCaptureBatch) {
        const qsizetype count = std::min(kCaptureBatch, ncols - begin);
        FrameData part;
        part.meta.assign(s.meta.begin() + begin, s.meta.begin() + begin + count);
        fetch_ordered(conn, &part, fetch_list(s.meta, static_cast<int>(begin), static_cast<int>(count)), rows, opts, nans, source);
        for (qsizetype c = 0; c < count; ++c) {
            b->cols[static_cast<size_t>(begin + c)] = std::move(part.cols[static_cast<size_t>(c)]);
            b->meta[static_cast<size_t>(begin + c)].null_count = part.meta[static_cast<size_t>(c)].null_count;
        }
        for (int& c : nans) c += static_cast<int>(begin);
        if (nan_columns) nan_columns->insert(nan_columns->end(), nans.begin(), nans.end());
        nans.clear();
    }
    b->rows = rows;
    return b;
}

std::shared_ptr<FrameData> fetch_rows(const BlockSource& s, qint64 first, qint64 rows, bool nan_to_null,
                                      std::vector<int>* nan_columns) {
    // No ORDER BY: the engine keeps insertion order (a locked setting), and the key, rowid or the order column
    // a copy numbered by rowid, rises with it. The sort cost a fifth to a quarter of a block read.
    const QString source = QStringLiteral("%1 WHERE %2 >= %3 AND %2 < %4")
                               .arg(s.ref, s.key, QString::number(first), QString::number(first + rows));
    return fetch_rows_from(s, source, first, rows, nan_to_null, nan_columns);
}

// Every row of a table read by rowid (one that no statement has deleted from): a plain scan gives them in
// rowid order (the engine preserves insertion order), without the range filter and the sort a block read needs
// (half the time of a one-block result's read).
std::shared_ptr<FrameData> fetch_whole_table(const BlockSource& s, qint64 rows, bool nan_to_null, std::vector<int>* nan_columns) {
    return fetch_rows_from(s, s.ref, 0, rows, nan_to_null, nan_columns);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

void check_duckdb_version() {
    const char* v = duckdb_library_version();
    if (!v || std::strcmp(v, REQUIRED_DUCKDB_VERSION) != 0) {
        throw CoreError(ErrorKind::NotConfigured,
                        QStringLiteral("DuckDB %1 is required, but the loaded library is %2. "
                                       "Run scripts/install-deps.sh or point DUCKDB_ROOT at DuckDB %1.")
                            .arg(QLatin1String(REQUIRED_DUCKDB_VERSION),
                                 v ? QString::fromUtf8(v) : QStringLiteral("unknown")));
    }
}

// ---------------------------------------------------------------------------------------------------------------

ConnLease::ConnLease(ConnLease&& o) noexcept
    : m_engine(o.m_engine), m_conn(o.m_conn), m_last_columns(std::move(o.m_last_columns)) {
    o.m_engine = nullptr;
    o.m_conn = nullptr;
}

ConnLease& ConnLease::operator=(ConnLease&& o) noexcept {
    if (this != &o) {
        if (m_engine && m_conn) m_engine->release(m_conn);
        m_engine = o.m_engine;
        m_conn = o.m_conn;
        m_last_columns = std::move(o.m_last_columns);
        o.m_engine = nullptr;
        o.m_conn = nullptr;
    }
    return *this;
}

ConnLease::~ConnLease() {
    if (m_engine && m_conn) m_engine->release(m_conn);
}

void ConnLease::execute(const SqlQuery& q, const std::function<bool()>& interrupted) {
    if (!m_conn) throw CoreError(ErrorKind::Internal, QStringLiteral("No database connection."));
    Prepared p;
    prepare_bound(m_conn, q, p);
    Result r;
    run_pending(m_conn, p.s, interrupted, false, r);
}

std::vector<std::vector<Value>> ConnLease::query_rows(const SqlQuery& q, qint64 max_rows) {
    if (!m_conn) throw CoreError(ErrorKind::Internal, QStringLiteral("No database connection."));
    Prepared p;
    prepare_bound(m_conn, q, p);
    Result r;
    run_pending(m_conn, p.s, {}, true, r);
    const idx_t ncols = duckdb_column_count(&r.r);
    m_last_columns.clear();
    std::vector<std::unique_ptr<LogicalType>> owned;
    for (idx_t c = 0; c < ncols; ++c) {
        m_last_columns << QString::fromUtf8(duckdb_column_name(&r.r, c));
        owned.push_back(std::make_unique<LogicalType>(duckdb_column_logical_type(&r.r, c)));
    }
    std::vector<std::vector<Value>> rows;
    while (max_rows < 0 || static_cast<qint64>(rows.size()) < max_rows) {
        duckdb_data_chunk ch = duckdb_fetch_chunk(r.r);
        if (!ch) break;
        const idx_t n = duckdb_data_chunk_get_size(ch);
        try {
            for (idx_t i = 0; i < n && (max_rows < 0 || static_cast<qint64>(rows.size()) < max_rows); ++i) {
                std::vector<Value> row;
                row.reserve(ncols);
                for (idx_t c = 0; c < ncols; ++c) {
                    row.push_back(read_vector_cell(duckdb_data_chunk_get_vector(ch, c), owned[c]->t, i));
                }
                rows.push_back(std::move(row));
            }
        } catch (...) {
            duckdb_destroy_data_chunk(&ch);
            throw;
        }
        duckdb_destroy_data_chunk(&ch);
    }
    return rows;
}

void ConnLease::interrupt() {
    if (m_conn) duckdb_interrupt(m_conn);
}

// ---------------------------------------------------------------------------------------------------------------

namespace {
struct ProcessDefaults {
    QMutex mutex;
    QString temp_dir;
    qint64 memory_limit_mib = 0;
};
ProcessDefaults& process_defaults() {
    static ProcessDefaults d;
    return d;
}
}  // namespace

void DuckEngine::set_process_defaults(const QString& temp_dir, qint64 memory_limit_mib) {
    QMutexLocker lock(&process_defaults().mutex);
    process_defaults().temp_dir = temp_dir;
    process_defaults().memory_limit_mib = memory_limit_mib;
}

DuckEngine::DuckEngine() {
    check_duckdb_version();
    QString tmp;
    qint64 limit_mib = 1024, chosen_mib = 0;
    {
        QMutexLocker lock(&process_defaults().mutex);
        tmp = process_defaults().temp_dir;
        chosen_mib = process_defaults().memory_limit_mib;
    }
    if (tmp.isEmpty()) tmp = CoreDef::TEMP_FOLDER() + QStringLiteral("/duckdb");
    QDir().mkpath(tmp);
    {
        std::lock_guard<std::mutex> lock(disk_frames().mutex);
        disk_frames().folder = tmp + QStringLiteral("-frames");
    }
    // Frames a crashed process left on disk can be gigabytes each: none of them is ever read again. Swept
    // before this engine attaches any.
    sweep_unused_frame_files(tmp + QStringLiteral("-frames"));
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (chosen_mib > 0) {
        limit_mib = chosen_mib;
    } else if (pages > 0 && page_size > 0) {
        limit_mib = static_cast<qint64>(static_cast<double>(pages) * static_cast<double>(page_size) * 0.4 / 1048576.0);
        if (limit_mib < 256) limit_mib = 256;
    }
    duckdb_config cfg = nullptr;
    if (duckdb_create_config(&cfg) == DuckDBError) {
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be configured."));
    }
    m_memory_limit_bytes = limit_mib << 20;
    const QByteArray mem = QByteArray::number(limit_mib) + "MiB";
    const QByteArray tmp_u = tmp.toUtf8();
    const QByteArray threads = QByteArray::number(configured_threads());
    const std::pair<const char*, const char*> options[] = {
        {"threads", threads.constData()},
        {"memory_limit", mem.constData()},
        {"temp_directory", tmp_u.constData()},
        {"autoinstall_known_extensions", "false"},
        {"autoload_known_extensions", "false"},
        {"preserve_insertion_order", "true"},
        // Last: from here on no statement can change a setting (SET, RESET, PRAGMA).
        {"lock_configuration", "true"},
    };
    for (const auto& [k, v] : options) {
        if (duckdb_set_config(cfg, k, v) == DuckDBError) {
            duckdb_destroy_config(&cfg);
            throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be configured."),
                            QString::fromUtf8(k));
        }
    }
    char* err = nullptr;
    const duckdb_state st = duckdb_open_ext(nullptr, &m_db, cfg, &err);
    duckdb_destroy_config(&cfg);
    if (st == DuckDBError) {
        const QString details = err ? QString::fromUtf8(err) : QString();
        if (err) duckdb_free(err);
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be started."), details);
    }
    {
        ConnLease c = connect();
        c.execute(SqlQuery{QStringLiteral("CREATE SCHEMA IF NOT EXISTS frames"), {}});
    }
}

int DuckEngine::configured_threads() {
    const int wanted = core_conf_glbl().engine__threads();
    if (wanted > 0) return wanted;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

DuckEngine::~DuckEngine() {
    DuckEngine* self = this;
    const bool process_engine = g_engine.compare_exchange_strong(self, nullptr);
    for (auto& c : m_pool) duckdb_disconnect(&c);
    m_pool.clear();
    if (m_db) duckdb_close(&m_db);
    // Frames still alive at exit leave no database file behind.
    if (process_engine) {
        QSet<QString> files;
        {
            std::lock_guard<std::mutex> lock(disk_frames().mutex);
            files.swap(disk_frames().files);
            disk_frames().to_detach.clear();
        }
        for (const QString& file : files) remove_database_files(file);
    }
}

ConnLease DuckEngine::connect() {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_pool.empty()) {
            duckdb_connection c = m_pool.back();
            m_pool.pop_back();
            return ConnLease(this, c);
        }
    }
    duckdb_connection c = nullptr;
    if (duckdb_connect(m_db, &c) == DuckDBError) {
        throw CoreError(ErrorKind::Internal, QStringLiteral("No connection to the data engine could be made."));
    }
    return ConnLease(this, c);
}

void DuckEngine::release(duckdb_connection conn) {
    QMutexLocker lock(&m_mutex);
    m_pool.push_back(conn);
}

QStringList DuckEngine::table_columns(ConnLease& conn, const QString& table_name) {
    QStringList out;
    for (const TableColumn& c : describe_frame_table(conn, table_name)) out << c.name;
    return out;
}

QString DuckEngine::new_table_name() const {
    return QStringLiteral("f_") + QUuid::createUuid().toString(QUuid::Id128);
}

void DuckEngine::drop_later(const QString& table) {
    if (table.isEmpty()) return;
    QMutexLocker lock(&m_mutex);
    m_to_drop << table;
}

void DuckEngine::flush_drops(ConnLease& conn) {
    QStringList tables;
    {
        QMutexLocker lock(&m_mutex);
        tables.swap(m_to_drop);
    }
    for (const QString& t : tables) {
        try {
            conn.execute(SqlQuery{QStringLiteral("DROP TABLE IF EXISTS ") + frame_ref(t), {}});
        } catch (const CoreError&) {
            // Still in use by a statement elsewhere: try again next time.
            drop_later(t);
        }
    }
    std::vector<std::pair<QString, QString>> detach;
    {
        std::lock_guard<std::mutex> lock(disk_frames().mutex);
        detach.swap(disk_frames().to_detach);
    }
    for (const auto& [database, file] : detach) {
        try {
            conn.execute(SqlQuery{QStringLiteral("DETACH DATABASE IF EXISTS %1").arg(sql::ident(database)), {}});
            remove_database_files(file);
        } catch (const CoreError&) {
            queue_detach(database, file);
        }
    }
}

DataFrame DuckEngine::materialize(ConnLease& conn, const SqlQuery& q, const QString& order_by,
                                  std::function<bool()> interrupted) {
    MaterializeOptions opts;
    opts.order_by = order_by;
    opts.interrupted = std::move(interrupted);
    return materialize(conn, q, opts);
}

DataFrame DuckEngine::materialize(ConnLease& conn, const SqlQuery& q, const MaterializeOptions& opts) {
    if (!conn.is_valid()) throw CoreError(ErrorKind::Internal, QStringLiteral("No database connection."));
    flush_drops(conn);
    QString body = q.text.trimmed();
    while (body.endsWith(QLatin1Char(';'))) body.chop(1);
    const QString table = new_table_name();
    if (!opts.order_by.trimmed().isEmpty()) body += QStringLiteral("\nORDER BY ") + opts.order_by;
    MaterializeOptions with_rows = opts;
    // A query over a frame in a file may be as large: its result goes into a file of its own from the start.
    // Made in memory, a table past the memory limit spills whole into the temporary folder, and its move to
    // a file writes it once more (a sort of 500M rows took over 25 GB of disk that way).
    FrameFile file;
    if (reads_frame_file(body) && create_in_file(conn, table, SqlQuery{body, q.params}, opts.interrupted, file.file, with_rows.rows)) {
        file.database = QStringLiteral("d_") + table;
        return finish_table(conn, table, with_rows, file, true);
    }
    SqlQuery create{QStringLiteral("CREATE TABLE ") + frame_ref(table) + QStringLiteral(" AS ") + body, q.params};
    with_rows.rows = execute_create(conn, create, opts.interrupted);
    return finish_table(conn, table, with_rows);
}

DataFrame DuckEngine::adopt_table(ConnLease& conn, const QString& table_name, const MaterializeOptions& opts, const FrameFile& in_file) {
    if (!conn.is_valid()) {
        if (in_file.is_valid()) queue_detach(in_file.database, in_file.file);
        throw CoreError(ErrorKind::Internal, QStringLiteral("No database connection."));
    }
    return finish_table(conn, table_name, opts, in_file);
}

bool DuckEngine::past_disk_switch(double bytes) const {
    return bytes > kDiskSwitchShare * static_cast<double>(m_memory_limit_bytes);
}

double DuckEngine::row_bytes(const std::vector<duckdb_type>& types) {
    FrameData d;
    for (const duckdb_type t : types) {
        ColumnMeta m;
        const QString normal = normalised_type(known_type(t));
        column_kind(normal == QLatin1String("DOUBLE") ? DUCKDB_TYPE_DOUBLE
                    : normal == QLatin1String("TIMESTAMP") ? DUCKDB_TYPE_TIMESTAMP
                    : normal.isEmpty() ? known_type(t) : DUCKDB_TYPE_VARCHAR,
                    m.dtype, m.store);
        d.meta.push_back(m);
    }
    return estimated_bytes(d, 1);
}

FrameFile DuckEngine::open_frame_file(ConnLease& conn, const QString& table) {
    FrameFile f;
    if (!attach_frame_file(conn, table, f.database, f.file)) return {};
    return f;
}

void DuckEngine::close_frame_file(ConnLease& conn, const FrameFile& file) {
    if (file.is_valid()) drop_frame_file(conn, file.database, file.file);
}

DataFrame DuckEngine::finish_table(ConnLease& conn, const QString& table, const MaterializeOptions& opts, const FrameFile& in_file,
                                   bool with_order_column) {
    auto data = std::make_shared<FrameData>();
    if (in_file.is_valid()) {
        // Made in its file: with its order column (create_in_file), or read by rowid (a load).
        data->database = in_file.database;
        data->file = in_file.file;
        if (with_order_column) data->order_column = QString::fromLatin1(kOrderColumn) + QLatin1Char('_') + table;
    }
    const QString ref = data->database.isEmpty() ? frame_ref(table) : sql::ident(data->database) + QLatin1Char('.') + frame_ref(table);
    try {
        std::vector<TableColumn> cols = describe_frame_table(conn, table, data->database);
        QString rowid_col;
        QStringList carried;  // hidden order columns a `SELECT *` brought along from other frames
        for (const TableColumn& c : cols) {
            if (is_order_column(c.name)) carried << c.name;
            else if (is_rowid_name(c.name)) rowid_col = c.name;
        }
        bool altered = false;
        auto exec = [&](const QString& text) {
            altered = true;
            conn.execute(SqlQuery{text, {}}, opts.interrupted);
        };
        for (const QString& c : carried) exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(ref, sql::ident(c)));
        QStringList names;
        for (const TableColumn& c : cols) {
            if (carried.contains(c.name)) continue;
            names << c.name;
            const QString target = normalised_type(c.type);
            if (!target.isEmpty()) {
                exec(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE %3").arg(ref, sql::ident(c.name), target));
            }
        }
        if (!rowid_col.isEmpty() && data->order_column.isEmpty()) {
            // The user's column hides the rowid pseudo-column: park it under another name while the
            // dense position is copied into the hidden order column. Both names are this frame's own, so
            // no user column is ever taken for them.
            const QString order_col = sql::unused_name(QString::fromLatin1(kOrderColumn) + QLatin1Char('_') + table, names);
            const QString parked = sql::unused_name(QString::fromLatin1(kRowidParking), names + QStringList{order_col});
            exec(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(ref, sql::ident(rowid_col), sql::ident(parked)));
            exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 BIGINT").arg(ref, sql::ident(order_col)));
            exec(QStringLiteral("UPDATE %1 SET %2 = rowid").arg(ref, sql::ident(order_col)));
            exec(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(ref, sql::ident(parked), sql::ident(rowid_col)));
            data->order_column = order_col;
            register_order_column(order_col);
        }
        if (altered) cols = describe_frame_table(conn, table, data->database);
        if (with_order_column && in_file.is_valid()) register_order_column(data->order_column);

        data->table = table;
        for (const TableColumn& c : cols) {
            if (c.name == data->order_column) continue;
            ColumnMeta m;
            m.name = c.name;
            column_kind(c.type, m.dtype, m.store);
            data->columns << c.name;
            data->meta.push_back(m);
        }
        if (data->meta.empty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("The result has no columns."));
        const qint64 total = opts.rows >= 0 ? opts.rows : table_rows(conn, ref);
        data->rows = total;
        data->paged = true;
        // The frame is its table: cells come through the block cache, facts from one aggregate scan. A frame
        // past the switch moves to a file of its own first (its facts are then read there).
        const double switch_bytes = kDiskSwitchShare * static_cast<double>(m_memory_limit_bytes);
        const double fixed_bytes = estimated_bytes(*data, total);
        // A frame made in its file that turns out small comes to memory (a rowid column of the user's keeps
        // it there: in memory it would need the order column made anew). Its long texts count as well: they
        // are counted in the file first, so a frame of long texts does not come to memory and go back.
        double long_text = 0;
        bool facts_read = false;
        if (!data->database.isEmpty() && fixed_bytes <= switch_bytes && rowid_col.isEmpty()) {
            if (total > FrameData::kBlockRows) {
                long_text = read_column_facts(conn, *data, opts, true);
                facts_read = true;
            }
            if (fixed_bytes + long_text <= switch_bytes) move_to_memory(conn, *data, opts.interrupted);
        }
        const bool moved = fixed_bytes > switch_bytes && move_to_disk(conn, *data, opts.interrupted);
        // The first screen of a paged frame is at hand when the frame is published: read on another connection
        // while the facts are counted (each statement alone leaves most of the engine's threads idle). It reads
        // NaNs as the nulls the facts' update makes of them; a later move to disk keeps the same rows.
        // A frame that one block holds whole gets its facts from that block.
        if (facts_read) {
            const auto block = fetch_rows(block_source(*data), 0, FrameData::kBlockRows, false);
            block->meta = data->meta;
            data->cache_block(0, block);
        } else if (total > 0 && total <= FrameData::kBlockRows) {
            std::vector<int> nan_columns;
            const BlockSource source = block_source(*data);
            const auto block = data->order_column.isEmpty() ? fetch_whole_table(source, total, opts.nan_to_null, &nan_columns)
                                                            : fetch_rows(source, 0, total, opts.nan_to_null, &nan_columns);
            long_text = block_facts(conn, *data, *block, nan_columns, opts);
            block->meta = data->meta;  // cells print by the frame's facts (date-only)
            data->cache_block(0, block);
        } else {
            std::future<std::shared_ptr<FrameData>> first_block;
            if (total > 0) {
                first_block = std::async(std::launch::async, [source = block_source(*data), nan_to_null = opts.nan_to_null] {
                    return fetch_rows(source, 0, FrameData::kBlockRows, nan_to_null);
                });
            }
            long_text = read_column_facts(conn, *data, opts, !moved);
            if (first_block.valid()) {
                const auto block = first_block.get();
                block->meta = data->meta;  // read before the facts were known
                data->cache_block(0, block);
            }
        }
        // Longer texts than the string headers hold: those bytes count too.
        if (!moved && data->database.isEmpty() && fixed_bytes + long_text > switch_bytes) move_to_disk(conn, *data, opts.interrupted);
        for (ColumnMeta& m : data->meta) {
            if (m.dtype != DType::Bool && !dtype_is_integer(m.dtype)) continue;
            const auto it = opts.widened.constFind(m.name);
            if (it != opts.widened.constEnd()) m.widened = it.value();
            else m.widened = opts.detect_widening && m.null_count > 0;
        }
    } catch (...) {
        data->table.clear();  // dropped here, not queued
        try {
            conn.execute(SqlQuery{QStringLiteral("DROP TABLE IF EXISTS ") + frame_ref(table), {}});
        } catch (...) {
            drop_later(table);
        }
        // The frame's file goes with it now (or at the next flush while a statement still reads it).
        if (!data->database.isEmpty()) drop_frame_file(conn, data->database, data->file);
        throw;
    }
    return DataFrame(std::shared_ptr<const FrameData>(std::move(data)));
}

DuckEngine& engine_glbl() {
    static DuckEngine engine;
    static const bool registered = (g_engine.store(&engine), true);
    (void)registered;
    return engine;
}

// ---------------------------------------------------------------------------------------------------------------

namespace detail {

QString frame_table_ref(const FrameData& frame) {
    const QString ref = frame_ref(frame.table);
    return frame.database.isEmpty() ? ref : sql::ident(frame.database) + QLatin1Char('.') + ref;
}

std::shared_ptr<const FrameData> fetch_block(const FrameData& frame, qint64 first, qint64 rows) {
    return fetch_rows(block_source(frame), first, rows, false);
}

std::shared_ptr<const FrameData> fetch_column(const FrameData& frame, int col) {
    auto c = std::make_shared<FrameData>();
    c->columns = QStringList{frame.columns.value(col)};
    c->meta = {frame.meta[static_cast<size_t>(col)]};
    ConnLease conn = engine_glbl().connect();
    std::vector<int> nans;
    // Insertion order, which the statistics reading it do not need anyway: no sort.
    fetch_ordered(conn, c.get(), fetch_list(frame.meta, col), frame.rows, MaterializeOptions{}, nans, frame_table_ref(frame));
    return c;
}

FrameData::~FrameData() {
    if (!order_column.isEmpty()) unregister_order_column(order_column);
    if (table.isEmpty()) return;
    if (!database.isEmpty()) {
        if (g_engine.load()) queue_detach(database, file);
        return;
    }
    if (DuckEngine* e = g_engine.load()) e->drop_later(table);
}

}  // namespace detail

}  // namespace vantoracore
