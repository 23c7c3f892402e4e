// A frame table's columns: DuckDB's types as the frame stores them, and how a table is described.
#include "frame/engine_internal.h"
#include "vantoracore/core_def.h"
#include "vantoracore/sql.h"

#include <QHash>
#include <QMutex>

#include <cstring>

namespace vantoracore::detail {

namespace {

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


}  // namespace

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

// A narrow table is described by binding `SELECT *` (well under a millisecond); the first read of
// duckdb_columns() in a process costs several milliseconds more, as it binds DuckDB's own catalog views. Wider
// tables come from the catalog: the bind and the prepared statement's column types take time quadratic in the
// columns (0.1 s at 2 000 columns, where the catalog answers in 10 ms), and a load describes its table often.
constexpr idx_t kBoundDescribeColumns = 256;

namespace {

// Descriptions of wide tables, by connection, database and table, each with the change count it was read at
// (table_change_count): a load describes its table a dozen times between two changes.
struct Described {
    quint64 at = 0;
    std::vector<TableColumn> columns;
};
struct DescribedTables {
    QMutex lock;
    QHash<QString, Described> tables;
};
DescribedTables& described_tables() {
    static DescribedTables d;
    return d;
}
QString described_key(ConnLease& conn, const QString& table, const QString& database) {
    return QString::number(reinterpret_cast<quintptr>(conn.raw())) + QLatin1Char('\n') + database + QLatin1Char('\n') + table;
}

}  // namespace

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
                if (++width > kBoundDescribeColumns) break;
            }
        }
        duckdb_table_description_destroy(&d);
        if (!found) return {};
    }
    if (width > kBoundDescribeColumns) {
        const QString key = described_key(conn, table, database);
        const quint64 at = table_change_count();
        {
            QMutexLocker l(&described_tables().lock);
            const auto it = described_tables().tables.constFind(key);
            if (it != described_tables().tables.constEnd() && it->at == at) return it->columns;
        }
        std::vector<TableColumn> out = describe_from_catalog(conn, table, database);
        QMutexLocker l(&described_tables().lock);
        auto& tables = described_tables().tables;
        // Entries of counts gone by are of no use: dropped as a new one comes.
        for (auto it = tables.begin(); it != tables.end();) it = it->at == at ? std::next(it) : tables.erase(it);
        tables.insert(key, Described{at, out});
        return out;
    }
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

// The kinds read_csv's sniffer may give a column of a text: pandas' own (booleans, integers, floats, dates,
// date-times, zoned ones) and text. Its default list holds TIME too, which rewrote a column of times of day
// (`9:05` as `09:05:00`, a seventh fraction digit cut) where pandas keeps each text as the file writes it. Every
// read_csv and sniff_csv that types a text's columns takes this list, so their sniffers agree.
QString csv_type_candidates() {
    return QStringLiteral("auto_type_candidates=['BOOLEAN', 'BIGINT', 'DOUBLE', 'DATE', 'TIMESTAMP', 'TIMESTAMPTZ', 'VARCHAR']");
}

}  // namespace vantoracore::detail
