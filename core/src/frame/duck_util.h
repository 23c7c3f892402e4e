#pragma once
// Small RAII wrappers and helpers over DuckDB's C API, shared by the engine and the frame.
#include "vantoracore/engine.h"

#include <duckdb.h>
#include <functional>
#include <vector>

namespace vantoracore::detail {

struct Prepared {
    duckdb_prepared_statement s = nullptr;
    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() {
        if (s) duckdb_destroy_prepare(&s);
    }
};

struct Result {
    duckdb_result r{};
    bool has = false;
    Result() = default;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() {
        if (has) duckdb_destroy_result(&r);
    }
};

struct LogicalType {
    duckdb_logical_type t = nullptr;
    explicit LogicalType(duckdb_logical_type x) : t(x) {}
    LogicalType(const LogicalType&) = delete;
    LogicalType& operator=(const LogicalType&) = delete;
    ~LogicalType() {
        if (t) duckdb_destroy_logical_type(&t);
    }
};

[[noreturn]] void fail_query(const QString& message, const char* duck_message);

// A count this process moves on before and after each statement that may change a table (any but a SELECT), and
// after each append: what was read of a table when it stood at a count still holds while the count stays
// there (describe_frame_table, column statistics). Code that writes outside these helpers (an appender, a
// statement of its own) calls note_table_change() when it is done.
quint64 table_change_count();
void note_table_change();
// Notes a change as it goes out of scope (an append, whichever way it ends).
struct TableChangeNote {
    TableChangeNote() = default;
    TableChangeNote(const TableChangeNote&) = delete;
    TableChangeNote& operator=(const TableChangeNote&) = delete;
    ~TableChangeNote() { note_table_change(); }
};

// Prepares the text and binds every parameter (1-based as DuckDB counts them).
void prepare_bound(duckdb_connection conn, const SqlQuery& q, Prepared& out);
// Runs a prepared statement through the pending-execution loop; `interrupted` is polled between tasks.
void run_pending(duckdb_connection conn, duckdb_prepared_statement stmt, const std::function<bool()>& interrupted,
                 bool streaming, Result& out);
// Runs a CREATE TABLE ... AS statement and gives the row count it reports.
qint64 execute_create(ConnLease& conn, const SqlQuery& q, const std::function<bool()>& interrupted);
// A column of a table in schema frames: its name, its type (DUCKDB_TYPE_INVALID for types the frame stores as
// text) and whether it is DuckDB's JSON type.
struct TableColumn {
    QString name;
    duckdb_type type = DUCKDB_TYPE_INVALID;
    bool json = false;
};
// The columns of frames.<table> in order; empty when there is no such table.
// `database`: the attached database holding the table (empty: the engine's own).
std::vector<TableColumn> describe_frame_table(ConnLease& conn, const QString& table, const QString& database = {});
// read_csv's and sniff_csv's option naming the kinds their sniffer may give a text's columns (table_columns.cpp).
QString csv_type_candidates();
// One cell of a result vector as a Value (for small results).
Value read_vector_cell(duckdb_vector vec, duckdb_logical_type type, idx_t row);

}  // namespace vantoracore::detail
