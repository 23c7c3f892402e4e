// A query's result or a loaded table becomes a frame: its columns brought to the stored types, its facts read,
// and the switch between memory and a file of its own.
#include "frame/engine_internal.h"
#include "frame/frame_files.h"
#include "vantoracore/core_def.h"
#include "vantoracore/sql.h"

#include <algorithm>
#include <future>
#include <limits>

namespace vantoracore {

using namespace detail;

namespace {

// The switch: a frame stays in memory while DuckDB's use with it stays within the engine's memory limit (40 %
// of the machine's memory, the rest left to the application, Python and other programs). Past that limit DuckDB
// itself no longer holds the table in memory: it spills its blocks into the temporary folder, where a frame file
// (compressed, paged by the buffer manager) costs less. No share of the limit is kept free for a step's result:
// a reserve as large as the frame (1.25x) sent tables DuckDB holds in memory at ease to a file, whose load costs
// 2-3x and every read after; a step's result meets the same rule when it is made.
// DuckDB's in-memory bytes per byte estimated_bytes() counts (its column segments are allocated in blocks,
// validity apart): 1.39 for the load benchmark's CSV table, 1.06-2.05 for other shapes measured. Used only where
// the table is not in memory to be measured (a guess before a load, a frame made in its file).
constexpr double kEngineBytesPerCountedByte = 1.4;

// A frame whose bytes take at most this share of the limit stays in memory unmeasured: a file would spare next
// to nothing, and reading DuckDB's use costs about 1 ms a frame.
constexpr double kUnmeasuredShare = 1.0 / 64;

}  // namespace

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
    // So does a query over frames in memory whose result will not fit beside them.
    if (opts.rows_hint > 0 && result_past_switch(conn, SqlQuery{body, q.params}, opts.rows_hint) &&
        create_in_file(conn, table, SqlQuery{body, q.params}, opts.interrupted, file.file, with_rows.rows)) {
        file.database = QStringLiteral("d_") + table;
        return finish_table(conn, table, with_rows, file, true);
    }
    if (opts.behind_input.is_valid())
        if (std::optional<DataFrame> df = materialize_behind(conn, table, body, q, opts)) return *df;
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

// What DuckDB holds in memory now (duckdb_memory()), without the cached pages of frame files and external
// files, which its buffer manager gives back whenever it needs them. Spilled bytes are not added: DuckDB's
// count of them stays up after what spilled them is gone. But blocks of in-memory tables spilled since the last
// reading mean DuckDB no longer held its tables in memory: the use is then past the limit (a table made in
// memory past it is partly in the temporary folder, which its resident bytes do not show). -1 when it cannot
// be read.
double DuckEngine::memory_in_use() {
    if (!m_db) return -1;
    try {
        ConnLease lease = connect();
        duckdb_result r;
        double out = -1;
        if (duckdb_query(lease.raw(),
                         "SELECT coalesce(sum(memory_usage_bytes), 0)::DOUBLE, "
                         "coalesce(sum(temporary_storage_bytes) FILTER (WHERE tag = 'IN_MEMORY_TABLE'), 0)::DOUBLE "
                         "FROM duckdb_memory() WHERE tag NOT IN ('BASE_TABLE', 'EXTERNAL_FILE_CACHE')",
                         &r) != DuckDBError) {
            out = duckdb_value_double(&r, 0, 0);
            const double spilled = duckdb_value_double(&r, 1, 0);
            if (m_table_spill_seen.exchange(spilled) < spilled) out += static_cast<double>(m_memory_limit_bytes);
        }
        duckdb_destroy_result(&r);
        return out;
    } catch (const CoreError&) {
        return -1;
    }
}

bool DuckEngine::past_disk_switch(double bytes) {
    return !fits_in_memory(bytes, false);
}

bool DuckEngine::result_past_switch(ConnLease& conn, const SqlQuery& q, qint64 rows) {
    // Below the share that is never measured at the narrowest row (one 8-byte column), no need to bind.
    const double limit = static_cast<double>(m_memory_limit_bytes);
    if (8.0 * static_cast<double>(rows) * kEngineBytesPerCountedByte <= kUnmeasuredShare * limit) return false;
    std::vector<duckdb_type> types;
    {
        Prepared p;
        try {
            prepare_bound(conn.raw(), SqlQuery{QStringLiteral("SELECT * FROM (") + q.text + QStringLiteral(") AS q"), q.params}, p);
        } catch (const CoreError&) {
            return false;  // the statement itself tells what is wrong
        }
        const idx_t n = duckdb_prepared_statement_column_count(p.s);
        for (idx_t i = 0; i < n; ++i) types.push_back(duckdb_prepared_statement_column_type(p.s, i));
    }
    return past_disk_switch(row_bytes(types) * static_cast<double>(rows));
}

bool DuckEngine::fits_in_memory(double counted_bytes, bool counted_in_use, double in_use) {
    const double own = counted_bytes * kEngineBytesPerCountedByte;
    const double limit = static_cast<double>(m_memory_limit_bytes);
    if (own <= kUnmeasuredShare * limit) return true;
    if (in_use < 0) in_use = std::max(0.0, memory_in_use());
    // A table in memory is measured: its real bytes are part of the use. Else its bytes are a guess. A table
    // made past the limit is partly spilled, which the use does not show: its counted bytes alone decide then.
    return own <= limit && in_use + (counted_in_use ? 0.0 : own) <= limit;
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
        // past the switch moves to a file of its own first (its facts are then read there). DuckDB's use is
        // read once, when the frame is large enough to need it: a table made in memory is in it already.
        const bool made_in_memory = data->database.isEmpty();
        double in_use = -1;
        const auto fits = [&](double counted, bool counted_in_use) {
            // Beside an unbounded use only a frame too small to measure fits.
            if (in_use < 0 && !fits_in_memory(counted, counted_in_use, std::numeric_limits<double>::infinity()))
                in_use = std::max(0.0, memory_in_use());
            return fits_in_memory(counted, counted_in_use, in_use);
        };
        const auto past_switch = [&](double counted) { return !fits(counted, made_in_memory); };
        const double fixed_bytes = estimated_bytes(*data, total);
        // A frame made in its file that turns out small comes to memory (a rowid column of the user's keeps
        // it there: in memory it would need the order column made anew). Its long texts count as well: they
        // are counted in the file first, so a frame of long texts does not come to memory and go back.
        double long_text = 0;
        bool facts_read = false;
        if (!made_in_memory && !past_switch(fixed_bytes) && rowid_col.isEmpty()) {
            if (total > FrameData::kBlockRows) {
                long_text = read_column_facts(conn, *data, opts, true);
                facts_read = true;
            }
            if (!past_switch(fixed_bytes + long_text)) move_to_memory(conn, *data, opts.interrupted);
        }
        const bool moved = past_switch(fixed_bytes) && move_to_disk(conn, *data, opts.interrupted);
        // Reading the table back for its move may spill more of it: that rise is this frame's, not the next one's.
        if (moved) memory_in_use();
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
        if (!moved && data->database.isEmpty() && !fits(fixed_bytes + long_text, made_in_memory) &&
            move_to_disk(conn, *data, opts.interrupted))
            memory_in_use();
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

}  // namespace vantoracore
