#pragma once
// Fetched columnar storage of a frame: chunks as DuckDB returned them, indexed by cumulative row counts.
#include "vantoracore/dataframe.h"

#include <duckdb.h>
#include <string>
#include <vector>

namespace vantoracore::detail {

// How a column is held in memory (the fetch casts ENUM to text).
enum class Store { Bool, I8, I16, I32, I64, U8, U16, U32, U64, F32, F64, Text, Timestamp, TimestampTZ, Interval };

int store_width(Store s);
QString order_column_name();  // the hidden dense order column

struct ColumnMeta {
    QString name;
    DType dtype = DType::Object;
    Store store = Store::Text;
    bool widened = false;
    qint64 null_count = 0;
};

struct ChunkColumn {
    std::vector<char> data;          // fixed-width values; for Text the uint32 end offsets of each row
    std::string text;                // Text bytes (UTF-8)
    std::vector<std::uint64_t> valid;  // validity bits; empty = every row valid
};

struct Chunk {
    qint64 rows = 0;
    std::vector<ChunkColumn> cols;
};

struct FrameData {
    QString table;            // f_<uuid>, in schema frames
    bool order_column = false;
    QStringList columns;
    std::vector<ColumnMeta> meta;
    std::vector<Chunk> chunks;
    std::vector<qint64> starts;  // first row of each chunk
    qint64 rows = 0;

    FrameData() = default;
    FrameData(const FrameData&) = delete;
    FrameData& operator=(const FrameData&) = delete;
    ~FrameData();  // queues the table's DROP

    // Locates a row; the caller has checked the range.
    const Chunk& chunk_of(qint64 row, qint64& local) const;
    bool cell_is_null(qint64 row, int col) const;
    Value cell(qint64 row, int col) const;
    // Numeric view of a non-null cell (bool as 0/1, ints, floats).
    double cell_double(qint64 row, int col) const;
};

}  // namespace vantoracore::detail
