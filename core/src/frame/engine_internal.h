#pragma once
// What the engine's files share: frame tables' names, their columns' kinds, the block reads and the facts.
// Each function is defined in the file named beside it.
#include "frame/duck_util.h"
#include "frame/frame_data.h"
#include "vantoracore/engine.h"

#include <duckdb.h>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantoracore::detail {

constexpr const char* kOrderColumn = "__vnt_row_position";
constexpr const char* kRowidParking = "__vnt_rowid_parked";
constexpr qsizetype kCaptureBatch = 5000;  // columns per fetch statement

// engine.cpp
DuckEngine* live_engine();  // the process's engine while it is open, else null
bool is_rowid_name(const QString& n);
void register_order_column(const QString& name);
void unregister_order_column(const QString& name);
bool is_order_column(const QString& name);
QString frame_ref(const QString& table);  // frames."<table>" in the engine's own database

// exact_product.cpp: the aggregate vnt_exact_product(HUGEINT) -> VARCHAR, registered once per engine.
constexpr const char* kExactProduct = "vnt_exact_product";
void register_exact_product(duckdb_connection conn);
// exact_spread.cpp: the aggregates vnt_exact_var(HUGEINT) and vnt_exact_std(HUGEINT) -> DOUBLE, registered likewise.
constexpr const char* kExactVar = "vnt_exact_var";
constexpr const char* kExactStd = "vnt_exact_std";
constexpr const char* kExactSpreadOf = "vnt_exact_spread_of";  // a scalar: the same from window sums
constexpr const char* kExactSpreadState = "vnt_exact_spread_state";  // an aggregate: the sums as text
constexpr const char* kExactSpreadStateOf = "vnt_exact_spread_state_of";  // a scalar: the same from (n, S, Q)
constexpr const char* kExactZscore = "vnt_exact_zscore";  // a scalar: (x, shift, the sums of x - shift) -> x's z-score
void register_exact_spread(duckdb_connection conn);
// moments.cpp: the aggregate vnt_skew(DOUBLE) -> DOUBLE, pandas' skew of values with any offset, registered likewise.
constexpr const char* kSkew = "vnt_skew";
void register_moments(duckdb_connection conn);
// The same sums kept in C++ (describe()), for the same deviation.
struct IntSpreadSums {
    uint64_t n = 0;
    __int128 sum = 0;
    uint64_t squares[3] = {};
    void add(__int128 x);  // |x| below 2^64
    double std_dev() const;  // NaN for fewer than two values
};

// table_columns.cpp
duckdb_type known_type(duckdb_type t);
QString normalised_type(duckdb_type t);  // the stored type a column is brought to; empty: as it is
void column_kind(duckdb_type t, DType& dtype, Store& store);

// facts.cpp
void nans_to_nulls(ConnLease& conn, const QString& ref, const QStringList& columns, const std::function<bool()>& interrupted);
double read_column_facts(ConnLease& conn, FrameData& data, const MaterializeOptions& opts, bool text_bytes);
double block_facts(ConnLease& conn, FrameData& data, const FrameData& block, const std::vector<int>& nan_columns,
                   const MaterializeOptions& opts);
double estimated_bytes(const FrameData& data, qint64 rows);
// The longest text a text column's DuckDB statistics (its `stats()` text) allow; -1: not told.
qint64 stated_max_text_length(const QString& stats_text);

// blocks.cpp
// What a block read needs of its frame, copied: a read can then run beside work that sets the frame's facts.
struct BlockSource {
    QString ref, key;
    QStringList columns;
    std::vector<ColumnMeta> meta;
};
BlockSource block_source(const FrameData& frame);
QString fetch_list(const std::vector<ColumnMeta>& meta, int first = -1, int count = 1);
qint64 table_rows(ConnLease& conn, const QString& ref);
void fetch_ordered(ConnLease& conn, FrameData* data, const QString& select, qint64 total,
                   const MaterializeOptions& opts, std::vector<int>& nan_columns, const QString& source = {},
                   const std::vector<Value>& params = {});
// Rows [first, first + rows) as a block; with `nan_to_null`, NaNs read as missing (a read ahead of the update
// that turns them into nulls).
std::shared_ptr<FrameData> fetch_rows(const BlockSource& s, qint64 first, qint64 rows, bool nan_to_null,
                                      std::vector<int>* nan_columns = nullptr);
std::shared_ptr<FrameData> fetch_whole_table(const BlockSource& s, qint64 rows, bool nan_to_null, std::vector<int>* nan_columns);

// write_behind.cpp
// The frame of a query that reads `opts.behind_input` alone, published before its table is written (the table
// is written behind it); nullopt where the query does not qualify (the caller makes the table first).
std::optional<DataFrame> materialize_behind(ConnLease& conn, const QString& table, const QString& body, const SqlQuery& q,
                                            const MaterializeOptions& opts);
// A frame whose table is written behind it goes: true when the write had ended (the table is dropped as any
// other), false when it is cancelled (its writer drops the table).
bool abandon_write_behind(WriteBehind& w);
// Cancels the tables still being written behind their frames and waits for their writers (the engine closing).
void stop_writes_behind();
// Rows [first, first + rows) of a frame whose table is still being written, read from its input; null when the
// table is written (or its write failed) or the frame cannot be read so: the caller reads the table.
std::shared_ptr<const FrameData> fetch_block_behind(const FrameData& frame, qint64 first, qint64 rows);

}  // namespace vantoracore::detail
