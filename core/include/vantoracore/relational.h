#pragma once
// Reading a relational database's query into a frame, and saving a frame to one of its tables,
// through Qt SQL drivers. One connection per call, on the calling thread.
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/op_result.h"

#include <chrono>

namespace vantoracore {

struct RelationalReadOptions {
    qint64 limit = -1;  // rows at most; < 0 = every row
    // Where the driver has one (PostgreSQL, MySQL, ODBC); SQLite files have no server to stop a statement.
    std::chrono::seconds statement_timeout{300};
};

struct RelationalRead {
    DataFrame df;
    OPResult op_result;
};

// `conn.sql_query` (one statement that reads; one trailing ';' dropped) as
// `SELECT * FROM (<query>) vnt_q LIMIT ?`, prepared, in a read-only transaction (SQLite opened read-only).
// Never throws: failures come back in op_result in our words, the driver's reason (redacted) in details;
// a kind without a usable driver has msgs ["ModuleNotFoundError: ..."]. PostgreSQL family: the first read of a
// connection whose user can get round read-only (a superuser, server files, signalling, dblink) succeeds with a
// warning saying so (op_result.warning, msgs), once per connection in this process.
RelationalRead read_relational(const RelationalConnConf& conn, const RelationalReadOptions& opts = {});

struct RelationalTables {
    QStringList names;  // tables, then views, each sorted ignoring case, as the driver names them
    OPResult op_result;
};

// The database's tables and views, read over a read-only connection. Never throws; failures as read_relational.
RelationalTables list_tables(const RelationalConnConf& conn);

enum class IfTableExists { Fail, Append };

struct RelationalWriteOptions {
    QString table_name;  // empty = conn.target_table_name
    IfTableExists if_exists = IfTableExists::Fail;
    bool can_write = false;  // the defined connection's flag: false refuses before connecting
    std::chrono::seconds statement_timeout{300};
};

// Creates the table (names quoted by the driver) and inserts every row with bound values in one transaction;
// on any failure the transaction is rolled back. Never throws.
OPResult save_frame_to_table(const RelationalConnConf& conn, const DataFrame& df, const RelationalWriteOptions& opts);

// The Qt SQL driver a kind uses ("QPSQL"); empty when no connector exists for the kind.
QString qt_driver_of(VNTConn kind);

}  // namespace vantoracore
