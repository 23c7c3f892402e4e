#pragma once
// The process's one in-memory DuckDB database, pooled connections, and the making of frames.
#include "vantoracore/dataframe.h"
#include "vantoracore/errors.h"
#include "vantoracore/value.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <duckdb.h>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vantoracore {

// SQL text with bound parameters ($1.. or ?). Values from outside always travel as params.
struct SqlQuery {
    QString text;
    std::vector<Value> params;
};

// Thrown when an `interrupted()` callback stopped a statement. Python's InterruptedError is an OSError.
class InterruptedError : public CoreError {
public:
    InterruptedError() : CoreError(ErrorKind::OSError, QStringLiteral("Operation interrupted")) {}
};

// Throws CoreError(NotConfigured) unless duckdb_library_version() is "v1.4.4".
void check_duckdb_version();
inline constexpr const char* REQUIRED_DUCKDB_VERSION = "v1.4.4";

class DuckEngine;
class SandboxDb;
struct SandboxLimits;

// A pooled connection, used by one thread at a time; returned to the pool when destroyed. Move-only.
class ConnLease {
public:
    ConnLease() = default;
    ConnLease(ConnLease&& o) noexcept;
    ConnLease& operator=(ConnLease&& o) noexcept;
    ConnLease(const ConnLease&) = delete;
    ConnLease& operator=(const ConnLease&) = delete;
    ~ConnLease();

    bool is_valid() const { return m_conn != nullptr; }
    duckdb_connection raw() const { return m_conn; }  // e.g. for duckdb_appender_create

    // Runs a statement (DDL/DML), parameters bound. Failure -> CoreError(ValueError) with DuckDB's message
    // in details. `interrupted` is polled between execution tasks and, every 20 ms, from a helper thread
    // (so it must be safe to call from any thread); when it says yes the statement is stopped through
    // duckdb_interrupt and InterruptedError thrown.
    void execute(const SqlQuery& q, const std::function<bool()>& interrupted = {});
    // A small result (counts, look-ups) as rows of Values; at most `max_rows` rows when >= 0.
    // DECIMAL/HUGEINT read as Double, DATE and TIMESTAMP_* as Timestamp, ENUM as Text; nested types -> TypeError.
    std::vector<std::vector<Value>> query_rows(const SqlQuery& q, qint64 max_rows = -1);
    // Result column names of the last query_rows call.
    const QStringList& last_columns() const { return m_last_columns; }
    // Asks DuckDB to stop the statement running on this connection (any thread may call it).
    void interrupt();

private:
    friend class DuckEngine;
    ConnLease(DuckEngine* engine, duckdb_connection conn) : m_engine(engine), m_conn(conn) {}
    DuckEngine* m_engine = nullptr;
    duckdb_connection m_conn = nullptr;
    QStringList m_last_columns;
};

struct MaterializeOptions {
    // Appended to the query as " ORDER BY <order_by>" (the query then must not end in ORDER BY/LIMIT).
    QString order_by;
    std::function<bool()> interrupted;
    // Widening flags by column name, carried from an input frame (DataFrame::widening()).
    QHash<QString, bool> widened;
    // For columns not in `widened`: int/bool columns with a missing value are marked widened
    // (a fresh load, or columns a step creates or changes). Off: such columns are not widened.
    bool detect_widening = false;
    // NaN -> NULL in float columns (loads and formula outputs).
    bool nan_to_null = false;
    // The table's row count when the caller has it (its CREATE statement reports it); -1: counted.
    qint64 rows = -1;
    // A frame whose rows these are in another order (a sort of it): its columns' facts (null counts, date-only)
    // hold for the result's columns of the same name and type, which are then not counted again.
    DataFrame same_facts;
    // Null counts the source file states for its first columns, in the table's order (a Parquet footer's; -1:
    // not stated). A column of the same name at the same place takes the count instead of a scan where DuckDB's
    // own statistics allow a null in it (they rule a null out exactly, so they win over a count of 0 or more).
    std::vector<std::pair<QString, qint64>> stated_nulls;
    // The frame the query reads alone, row by row, without ORDER BY (a filter, a formula, a fill): where the result
    // stays in memory, the frame is published once its row count, facts and first block are read from the query,
    // and its table is written behind it on a thread of its own (every read that needs the table waits for it;
    // a failed write is that read's error). This frame stays alive meanwhile.
    DataFrame behind_input;
    // With behind_input: every row of it, in its order (a formula, a fill), so the columns kept as they are take
    // its facts; false: some of its rows (a filter).
    bool behind_same_rows = false;
    // With behind_input: the columns the query computes anew, whatever their names (never given its facts).
    QStringList behind_changed;
    // With behind_input: the query as `SELECT <behind_select> FROM <input> [WHERE <behind_where>]` (parameters in
    // that order; the caller's query is exactly that). Given, a block of the result is read from a range of the
    // input's rows while its table is still being written, so a jump or an export need not wait for the write.
    // Empty text: such reads wait for the table.
    SqlQuery behind_select;
    SqlQuery behind_where;
    // About how many rows the result will have (a step: its input's); -1: not known. A result whose columns at
    // that many rows would not fit beside what the engine holds is made in a file of its own from the start
    // (made in memory, it would spill into the temporary folder and then be written into its file once more).
    qint64 rows_hint = -1;
};

namespace testing {
// Called on the thread that writes a frame's table behind it, before its CREATE, with the table's name: a test
// can hold the write (reads then wait) or make it fail by throwing. Empty: none. A write takes the hook set
// when it starts, however late its thread runs.
void set_write_behind_hook(std::function<void(const QString& table)> hook);
}  // namespace testing

// A database file of one frame table's own (a frame past the disk switch), attached under `database` with its
// frames schema.
struct FrameFile {
    QString database;  // empty: none
    QString file;
    bool is_valid() const { return !database.isEmpty(); }
};

class DuckEngine {  // engine_glbl(); synchronised
public:
    // Opens a database: threads_within() its memory limit, memory_limit 40 % of RAM, temp under CoreDef::TEMP_FOLDER(),
    // extension autoinstall and autoload off, configuration locked; schema "frames" created. engine_glbl() is
    // the process's engine; another one serves only to read its settings (frames need engine_glbl()).
    DuckEngine();
    ~DuckEngine();
    DuckEngine(const DuckEngine&) = delete;
    DuckEngine& operator=(const DuckEngine&) = delete;

    ConnLease connect();  // a pooled connection for this thread

    // core.conf's engine.threads when positive, else the hardware thread count (at least 1).
    static int configured_threads();
    // The threads an engine with this memory limit opens with: configured_threads(), at most one a
    // kMemoryBytesPerThread of the limit (at least 1).
    static int threads_within(qint64 memory_limit_mib);
    static constexpr qint64 kMemoryBytesPerThread = 125000000;
    // The memory_limit the database was opened with, in bytes.
    qint64 memory_limit_bytes() const { return m_memory_limit_bytes; }
    // Before engine_glbl() first opens: its spill folder and memory limit instead of the defaults (a worker session
    // spills to a folder of its own, within its share of the worker's memory budget). Empty / 0 keep a default.
    static void set_process_defaults(const QString& temp_dir, qint64 memory_limit_mib);

    // CREATE TABLE frames."f_<uuid>" AS <query> [ORDER BY order_by], through the pending-execution loop,
    // then fetches the whole table (insertion order) into the handle before returning it; a frame past the
    // disk switch moves to a database file of its own and is paged instead (dataframe.h).
    // Types are normalised (HUGEINT/DECIMAL -> DOUBLE, TIMESTAMP_* -> TIMESTAMP, nested and other
    // types -> VARCHAR; DATE stays DATE and reads as datetime64[ns]). A result column literally named rowid gets a hidden dense order column.
    // Errors: CoreError(ValueError) with DuckDB's message in details; InterruptedError.
    DataFrame materialize(ConnLease& conn, const SqlQuery& q, const QString& order_by = {},
                          std::function<bool()> interrupted = {});
    DataFrame materialize(ConnLease& conn, const SqlQuery& q, const MaterializeOptions& opts);

    // A fresh unused table name "f_<uuid>" (unquoted) in schema frames, for callers that build a table
    // themselves (e.g. with the appender) and then adopt it.
    QString new_table_name() const;
    // The column names of frames."<table_name>" in order, read from the catalog (linear in the columns).
    static QStringList table_columns(ConnLease& conn, const QString& table_name);
    // Takes over a table the caller built as frames."<table_name>": normalises its types when needed,
    // adds the hidden order column when it has a rowid column, fetches it. The frame then owns the table.
    // `in_file`: the table was made as `<database>.frames.<table_name>` in that file (open_frame_file); the
    // frame owns the file then, also when this throws. Its blocks are read by rowid ranges.
    DataFrame adopt_table(ConnLease& conn, const QString& table_name, const MaterializeOptions& opts = {},
                          const FrameFile& in_file = {});

    // A load whose table will be past the disk switch creates it in a file of its own from the start: made in
    // memory, it spilled whole into the temporary folder and was then written into its file a second time.
    // Whether a table of about `bytes` (as row_bytes() counts them) is past the switch: it does not fit within
    // the memory limit beside what DuckDB holds now (core/src/frame/README.md).
    bool past_disk_switch(double bytes);
    // Whether the query's result at `rows` rows would be past the switch beside what the engine holds now.
    bool result_past_switch(ConnLease& conn, const SqlQuery& q, qint64 rows);
    // Whether a frame of `counted_bytes` (as estimated_bytes() counts them) fits within the memory limit beside
    // DuckDB's use `in_use` (bytes, spilled ones included; negative: read now). `counted_in_use`: the frame's
    // table is in memory already, so the use measures its real bytes and `counted_bytes` only decides whether
    // to measure. A frame that takes at most a 64th of the limit fits without a measurement.
    bool fits_in_memory(double counted_bytes, bool counted_in_use, double in_use = -1);
    // What a row of columns of these types takes in memory as the switch counts it (fixed widths after the
    // types are normalised, text as its 16-byte string header, validity bits).
    static double row_bytes(const std::vector<duckdb_type>& types);
    // A new database file for the frame table `table`; invalid when none can be made (the load then stays in
    // memory). The caller creates `<database>.frames.<table>` there and hands both to adopt_table, or closes
    // the file on failure.
    FrameFile open_frame_file(ConnLease& conn, const QString& table);
    // Detaches the file and removes it (now, or at the next statement's flush while a statement still uses it).
    void close_frame_file(ConnLease& conn, const FrameFile& file);

    // Queues a frame table for DROP; run by the next materialize/connect release on a job thread.
    void drop_later(const QString& table);
    // Drops the queued tables now (on the calling thread).
    void flush_drops(ConnLease& conn);

    duckdb_database database() const { return m_db; }

    // A separate database for user SQL (vantoracore/sandbox.h); its results come back as frames of this engine.
    SandboxDb sandbox(const SandboxLimits& limits);

private:
    friend class ConnLease;
    void release(duckdb_connection conn);
    double memory_in_use();
    // `in_file`: the table was made in that database file of its own, with the hidden order column when
    // `with_order_column` (see materialize), else read by rowid.
    DataFrame finish_table(ConnLease& conn, const QString& table, const MaterializeOptions& opts, const FrameFile& in_file = {},
                           bool with_order_column = false);

    duckdb_database m_db = nullptr;
    // DuckDB's count of in-memory table bytes spilled into the temporary folder at the last reading of its use:
    // the count only grows, so a rise since tells of a table DuckDB could not hold in memory.
    std::atomic<double> m_table_spill_seen{0};
    qint64 m_memory_limit_bytes = 0;
    QMutex m_mutex;
    std::vector<duckdb_connection> m_pool;
    QStringList m_to_drop;
};

// The process's engine, opened on first use.
DuckEngine& engine_glbl();

}  // namespace vantoracore
