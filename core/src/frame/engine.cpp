#include "vantoracore/engine.h"

#include "frame/duck_util.h"
#include "frame/frame_data.h"
#include "vantoracore/core_def.h"
#include "vantoracore/sql.h"

#include <QDir>
#include <QUuid>
#include <atomic>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <future>
#include <unistd.h>

namespace vantoracore {

using namespace detail;

namespace {

std::atomic<DuckEngine*> g_engine{nullptr};

constexpr const char* kOrderColumn = "__vnt_row_position";
constexpr const char* kRowidParking = "__vnt_rowid_parked";

bool is_rowid_name(const QString& n) { return n.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0; }

QString frame_ref(const QString& table) { return QStringLiteral("frames.") + sql::ident(table); }

struct ColDesc {
    QString name;
    duckdb_type type = DUCKDB_TYPE_INVALID;
};

std::vector<ColDesc> describe_table(duckdb_connection conn, const QString& table) {
    Prepared p;
    prepare_bound(conn, SqlQuery{QStringLiteral("SELECT * FROM ") + frame_ref(table), {}}, p);
    std::vector<ColDesc> out;
    const idx_t n = duckdb_prepared_statement_column_count(p.s);
    out.reserve(n);
    for (idx_t i = 0; i < n; ++i) {
        ColDesc c;
        c.name = QString::fromUtf8(duckdb_prepared_statement_column_name(p.s, i));
        c.type = duckdb_prepared_statement_column_type(p.s, i);
        out.push_back(c);
    }
    return out;
}

// The stored type a column must be brought to; empty when it is stored as it is.
QString normalised_type(duckdb_type t) {
    switch (t) {
    case DUCKDB_TYPE_BOOLEAN: case DUCKDB_TYPE_TINYINT: case DUCKDB_TYPE_SMALLINT: case DUCKDB_TYPE_INTEGER:
    case DUCKDB_TYPE_BIGINT: case DUCKDB_TYPE_UTINYINT: case DUCKDB_TYPE_USMALLINT: case DUCKDB_TYPE_UINTEGER:
    case DUCKDB_TYPE_UBIGINT: case DUCKDB_TYPE_FLOAT: case DUCKDB_TYPE_DOUBLE: case DUCKDB_TYPE_VARCHAR:
    case DUCKDB_TYPE_TIMESTAMP: case DUCKDB_TYPE_TIMESTAMP_TZ: case DUCKDB_TYPE_INTERVAL: case DUCKDB_TYPE_ENUM:
        return {};
    case DUCKDB_TYPE_HUGEINT: case DUCKDB_TYPE_UHUGEINT: case DUCKDB_TYPE_DECIMAL: case DUCKDB_TYPE_BIGNUM:
        return QStringLiteral("DOUBLE");
    case DUCKDB_TYPE_DATE: case DUCKDB_TYPE_TIMESTAMP_S: case DUCKDB_TYPE_TIMESTAMP_MS: case DUCKDB_TYPE_TIMESTAMP_NS:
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
    case DUCKDB_TYPE_TIMESTAMP_TZ: dtype = DType::DateTimeTZ; store = Store::TimestampTZ; return;
    case DUCKDB_TYPE_INTERVAL: dtype = DType::TimeDelta; store = Store::Interval; return;
    case DUCKDB_TYPE_ENUM: dtype = DType::Category; store = Store::Text; return;
    default: dtype = DType::Object; store = Store::Text; return;
    }
}

void copy_vector(duckdb_vector vec, idx_t n, Store store, ChunkColumn& out, qint64& nulls) {
    uint64_t* validity = duckdb_vector_get_validity(vec);
    qint64 chunk_nulls = 0;
    if (validity) {
        const idx_t words = (n + 63) / 64;
        qint64 valid_count = 0;
        for (idx_t w = 0; w < words; ++w) {
            uint64_t bits = validity[w];
            if (w == words - 1 && n % 64) bits &= (uint64_t(1) << (n % 64)) - 1;
            valid_count += std::popcount(bits);
        }
        chunk_nulls = static_cast<qint64>(n) - valid_count;
        if (chunk_nulls) out.valid.assign(validity, validity + words);
    }
    nulls += chunk_nulls;
    const void* data = duckdb_vector_get_data(vec);
    if (store == Store::Text) {
        out.data.resize(n * sizeof(uint32_t));
        auto* ends = reinterpret_cast<uint32_t*>(out.data.data());
        auto* strs = static_cast<const duckdb_string_t*>(data);
        size_t total = 0;
        for (idx_t i = 0; i < n; ++i) {
            if (!chunk_nulls || duckdb_validity_row_is_valid(validity, i)) total += duckdb_string_t_length(strs[i]);
        }
        out.text.reserve(total);
        for (idx_t i = 0; i < n; ++i) {
            if (!chunk_nulls || duckdb_validity_row_is_valid(validity, i)) {
                duckdb_string_t s = strs[i];
                out.text.append(duckdb_string_t_data(&s), duckdb_string_t_length(s));
            }
            ends[i] = static_cast<uint32_t>(out.text.size());
        }
        return;
    }
    const size_t bytes = n * static_cast<size_t>(store_width(store));
    out.data.resize(bytes);
    std::memcpy(out.data.data(), data, bytes);
}


// Copies a result into chunks, in the order DuckDB returns them.
void fetch_result(duckdb_result& r, const std::vector<ColumnMeta>& meta, const std::function<bool()>& stop,
                  std::vector<Chunk>& out, std::vector<qint64>& nulls) {
    const size_t ncols = meta.size();
    for (;;) {
        if (stop && stop()) throw InterruptedError();
        duckdb_data_chunk ch = duckdb_fetch_chunk(r);
        if (!ch) break;
        const idx_t n = duckdb_data_chunk_get_size(ch);
        if (n > 0) {
            Chunk chunk;
            chunk.rows = static_cast<qint64>(n);
            chunk.cols.resize(ncols);
            for (size_t c = 0; c < ncols; ++c) {
                copy_vector(duckdb_data_chunk_get_vector(ch, c), n, meta[c].store, chunk.cols[c], nulls[c]);
            }
            out.push_back(std::move(chunk));
        }
        duckdb_destroy_data_chunk(&ch);
    }
}

void fetch_range(duckdb_connection conn, const SqlQuery& q, const std::vector<ColumnMeta>& meta,
                 const std::function<bool()>& stop, std::vector<Chunk>& out, std::vector<qint64>& nulls) {
    Prepared p;
    prepare_bound(conn, q, p);
    Result r;
    run_pending(conn, p.s, stop, true, r);
    fetch_result(r.r, meta, stop, out, nulls);
}

constexpr qint64 kRowsPerFetchPart = 131072;
constexpr int kMaxFetchParts = 8;

}  // namespace

// Fetches the table into `data`: large tables in row ranges of the order key, each on its own
// connection, joined back in order.
static void fetch_all(DuckEngine* engine, ConnLease& conn, FrameData* data, const QString& select, const std::function<bool()>& interrupted) {
    const QString ref = frame_ref(data->table);
    const QString key = data->order_column ? sql::ident(QString::fromLatin1(kOrderColumn)) : QStringLiteral("rowid");
    const auto count = conn.query_rows(SqlQuery{QStringLiteral("SELECT count(*) FROM ") + ref, {}});
    const qint64 total = count.empty() ? 0 : count[0][0].as_int();
    const size_t ncols = data->meta.size();
    const int parts = static_cast<int>(std::clamp<qint64>(total / kRowsPerFetchPart, 1, kMaxFetchParts));
    std::vector<std::vector<Chunk>> seg(static_cast<size_t>(parts));
    std::vector<std::vector<qint64>> seg_nulls(static_cast<size_t>(parts), std::vector<qint64>(ncols, 0));
    if (parts == 1) {
        fetch_range(conn.raw(), SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(select, ref), {}}, data->meta,
                    interrupted, seg[0], seg_nulls[0]);
    } else {
        // The caller's interruption test is polled on the caller's thread only.
        auto stop_flag = std::make_shared<std::atomic<bool>>(false);
        const std::function<bool()> stop = [stop_flag] { return stop_flag->load(); };
        const qint64 step = (total + parts - 1) / parts;
        std::vector<std::future<void>> jobs;
        for (int i = 0; i < parts; ++i) {
            const qint64 lo = i * step, hi = std::min(total, (i + 1) * step);
            jobs.push_back(std::async(std::launch::async, [&, i, lo, hi] {
                ConnLease lease = engine->connect();
                fetch_range(lease.raw(),
                            SqlQuery{QStringLiteral("SELECT %1 FROM %2 WHERE %3 >= $1 AND %3 < $2").arg(select, ref, key),
                                     {Value::from_int(lo), Value::from_int(hi)}},
                            data->meta, stop, seg[static_cast<size_t>(i)], seg_nulls[static_cast<size_t>(i)]);
            }));
        }
        for (auto& j : jobs) {
            while (j.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
                if (interrupted && !stop_flag->load() && interrupted()) stop_flag->store(true);
            }
        }
        std::exception_ptr first_error;
        for (auto& j : jobs) {
            try {
                j.get();
            } catch (...) {
                if (!first_error) first_error = std::current_exception();
            }
        }
        if (first_error) std::rethrow_exception(first_error);
    }
    for (size_t i = 0; i < seg.size(); ++i) {
        for (Chunk& ch : seg[i]) {
            data->starts.push_back(data->rows);
            data->rows += ch.rows;
            data->chunks.push_back(std::move(ch));
        }
        for (size_t c = 0; c < ncols; ++c) data->meta[c].null_count += seg_nulls[i][c];
    }
    if (data->rows != total) {
        throw CoreError(ErrorKind::Internal, QStringLiteral("The frame changed while it was read."),
                        QStringLiteral("%1 of %2 rows").arg(data->rows).arg(total));
    }
}

namespace {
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

DuckEngine::DuckEngine() {
    check_duckdb_version();
    const QString tmp = CoreDef::TEMP_FOLDER() + QStringLiteral("/duckdb");
    QDir().mkpath(tmp);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    qint64 limit_mib = 1024;
    if (pages > 0 && page_size > 0) {
        limit_mib = static_cast<qint64>(static_cast<double>(pages) * static_cast<double>(page_size) * 0.4 / 1048576.0);
        if (limit_mib < 256) limit_mib = 256;
    }
    duckdb_config cfg = nullptr;
    if (duckdb_create_config(&cfg) == DuckDBError) {
        throw CoreError(ErrorKind::Internal, QStringLiteral("The data engine could not be configured."));
    }
    const QByteArray mem = QByteArray::number(limit_mib) + "MiB";
    const QByteArray tmp_u = tmp.toUtf8();
    const std::pair<const char*, const char*> options[] = {
        {"threads", "8"},
        {"memory_limit", mem.constData()},
        {"temp_directory", tmp_u.constData()},
        {"autoinstall_known_extensions", "false"},
        {"autoload_known_extensions", "false"},
        {"preserve_insertion_order", "true"},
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
    g_engine.store(this);
}

DuckEngine::~DuckEngine() {
    g_engine.store(nullptr);
    for (auto& c : m_pool) duckdb_disconnect(&c);
    m_pool.clear();
    if (m_db) duckdb_close(&m_db);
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
    SqlQuery create{QStringLiteral("CREATE TABLE ") + frame_ref(table) + QStringLiteral(" AS ") + body, q.params};
    if (!opts.order_by.trimmed().isEmpty()) create.text += QStringLiteral("\nORDER BY ") + opts.order_by;
    conn.execute(create, opts.interrupted);
    return finish_table(conn, table, opts);
}

DataFrame DuckEngine::adopt_table(ConnLease& conn, const QString& table_name, const MaterializeOptions& opts) {
    if (!conn.is_valid()) throw CoreError(ErrorKind::Internal, QStringLiteral("No database connection."));
    return finish_table(conn, table_name, opts);
}

DataFrame DuckEngine::finish_table(ConnLease& conn, const QString& table, const MaterializeOptions& opts) {
    const QString ref = frame_ref(table);
    auto data = std::make_shared<FrameData>();
    try {
        std::vector<ColDesc> cols = describe_table(conn.raw(), table);
        const QString order_col = QString::fromLatin1(kOrderColumn);
        bool has_order = false;
        QString rowid_col;
        for (const ColDesc& c : cols) {
            if (c.name == order_col) has_order = true;
            else if (is_rowid_name(c.name)) rowid_col = c.name;
        }
        auto exec = [&](const QString& text) { conn.execute(SqlQuery{text, {}}, opts.interrupted); };
        if (has_order && rowid_col.isEmpty()) {
            exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(ref, sql::ident(order_col)));
        }
        for (const ColDesc& c : cols) {
            if (c.name == order_col) continue;
            const QString target = normalised_type(c.type);
            if (!target.isEmpty()) {
                exec(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE %3").arg(ref, sql::ident(c.name), target));
            }
        }
        if (!rowid_col.isEmpty()) {
            // The user's column hides the rowid pseudo-column: park it under another name while the
            // dense position is copied into the hidden order column.
            const QString parked = QString::fromLatin1(kRowidParking);
            exec(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(ref, sql::ident(rowid_col), sql::ident(parked)));
            if (!has_order) exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 BIGINT").arg(ref, sql::ident(order_col)));
            exec(QStringLiteral("UPDATE %1 SET %2 = rowid").arg(ref, sql::ident(order_col)));
            exec(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(ref, sql::ident(parked), sql::ident(rowid_col)));
            data->order_column = true;
        }
        cols = describe_table(conn.raw(), table);
        if (opts.nan_to_null) {
            QStringList sets, conds;
            for (const ColDesc& c : cols) {
                if (c.type != DUCKDB_TYPE_FLOAT && c.type != DUCKDB_TYPE_DOUBLE) continue;
                const QString id = sql::ident(c.name);
                sets << QStringLiteral("%1 = CASE WHEN isnan(%1) THEN NULL ELSE %1 END").arg(id);
                conds << QStringLiteral("isnan(%1)").arg(id);
            }
            if (!sets.isEmpty()) {
                exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(ref, sets.join(QStringLiteral(", ")),
                                                                       conds.join(QStringLiteral(" OR "))));
            }
        }

        // Fetch every user column in insertion order.
        data->table = table;
        QStringList select;
        for (const ColDesc& c : cols) {
            if (c.name == order_col) continue;
            ColumnMeta m;
            m.name = c.name;
            column_kind(c.type, m.dtype, m.store);
            data->columns << c.name;
            select << (c.type == DUCKDB_TYPE_ENUM ? QStringLiteral("CAST(%1 AS VARCHAR)").arg(sql::ident(c.name))
                                                  : sql::ident(c.name));
            data->meta.push_back(m);
        }
        if (select.isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("The result has no columns."));
        fetch_all(this, conn, data.get(), select.join(QStringLiteral(", ")), opts.interrupted);
        for (ColumnMeta& m : data->meta) {
            if (m.dtype != DType::Bool && !dtype_is_integer(m.dtype)) continue;
            const auto it = opts.widened.constFind(m.name);
            if (it != opts.widened.constEnd()) m.widened = it.value();
            else m.widened = opts.detect_widening && m.null_count > 0;
        }
    } catch (...) {
        data->table.clear();  // dropped here, not queued
        try {
            conn.execute(SqlQuery{QStringLiteral("DROP TABLE IF EXISTS ") + ref, {}});
        } catch (...) {
            drop_later(table);
        }
        throw;
    }
    return DataFrame(std::shared_ptr<const FrameData>(std::move(data)));
}

DuckEngine& engine_glbl() {
    static DuckEngine engine;
    return engine;
}

// ---------------------------------------------------------------------------------------------------------------

namespace detail {

FrameData::~FrameData() {
    if (table.isEmpty()) return;
    if (DuckEngine* e = g_engine.load()) e->drop_later(table);
}

QString order_column_name() { return QString::fromLatin1(kOrderColumn); }

}  // namespace detail

}  // namespace vantoracore
