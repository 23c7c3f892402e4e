#pragma once
// A frame's handle: its table, its columns' facts and a bounded cache of row blocks. The data lives in the
// engine's table alone; a block (or one column read for statistics) is a FrameData of its own holding
// columnar buffers over its rows.
#include "vantoracore/dataframe.h"

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace vantoracore::detail {

// How a column is held in memory (the fetch casts ENUM to text).
// Date: DuckDB's DATE (int32 days since the epoch), held as it is stored; it reads as a date-only timestamp.
enum class Store { Bool, I8, I16, I32, I64, U8, U16, U32, U64, F32, F64, Text, Timestamp, TimestampTZ, Interval, Date };

int store_width(Store s);  // bytes per row in ColumnData::values (Text: its uint32 end offset)

struct ColumnMeta {
    QString name;
    DType dtype = DType::Object;
    Store store = Store::Text;
    bool widened = false;
    qint64 null_count = 0;
    // A naive timestamp column whose non-null values all fall at midnight, or a DATE column: its cells
    // print as dates.
    bool date_only = false;
};

// An uninitialised, move-only byte buffer (malloc'd: suitably aligned for any value type).
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(size_t bytes);  // throws std::bad_alloc
    Buffer(Buffer&& o) noexcept : m_data(o.m_data), m_size(o.m_size) {
        o.m_data = nullptr;
        o.m_size = 0;
    }
    Buffer& operator=(Buffer&& o) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    char* data() { return m_data; }
    const char* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
};

struct ColumnData {
    Buffer values;  // rows x store_width: the values; for Text the end of each row's bytes within its piece
    Buffer valid;   // one validity bit per row (uint64 words); empty = every row valid
    std::vector<Buffer> texts;          // Text: the UTF-8 bytes of each text piece
    std::vector<qint64> piece_starts;  // Text: first row of each piece, ascending from 0
};

struct WriteBehind;  // write_behind.cpp

struct FrameData {
    QString table;            // f_<uuid>, in schema frames
    // A frame past the disk switch: the attached database holding it (schema frames there too) and its file;
    // empty for a frame in the in-memory database.
    QString database, file;
    QString order_column;     // the hidden dense order column's name; empty: rowid is the order key
    QStringList columns;
    std::vector<ColumnMeta> meta;
    std::vector<ColumnData> cols;
    qint64 rows = 0;
    // A frame holds no copy of its columns: `cols` stays empty and cells come from blocks of kBlockRows rows,
    // each a FrameData of its own fetched by a range of the order key, at most kCachedBlocks kept (least
    // recently used out first). False for a block itself (its `cols` hold its rows).
    bool paged = false;
    static constexpr qint64 kBlockRows = 2048;
    static constexpr size_t kCachedBlocks = 64;
    static constexpr qint64 kReadAheadBlocks = 16;  // fetched at once when a reader goes through blocks in order
    qint64 first_row = 0;                            // a block's first row in its frame
    mutable std::atomic<qint64> last_fetched{-2};    // the block index fetched last

    mutable std::mutex block_mutex;
    mutable std::list<std::pair<qint64, std::shared_ptr<const FrameData>>> blocks;  // most recently used first
    // Counts the blocks put into the cache. A reading thread remembers the block it found last (a grid cell's
    // two reads, a repaint's rows, a reader in order all meet one block many times) and takes it again without
    // the lock while no block came in since. The order only matters when a block comes in (the last used goes
    // out), and each reader's first look-up after an arrival moves its block to the front again, so the cache
    // keeps what locked look-ups alone would keep.
    mutable std::atomic<std::uint64_t> arrivals{0};
    // Tells a thread's remembered block which frame it was found in (an address may be reused).
    const std::uint64_t uid = next_uid();
    // Set while the table may still be written behind the frame (DuckEngine::materialize, behind_input).
    std::shared_ptr<WriteBehind> behind;

    FrameData() = default;
    FrameData(const FrameData&) = delete;
    FrameData& operator=(const FrameData&) = delete;
    ~FrameData();  // queues the table's DROP

    // The block holding a paged frame's row: from the cache, else fetched on the calling thread.
    std::shared_ptr<const FrameData> block_of(qint64 row) const;
    // The blocks holding rows [first, last] fetched in one read (no read-ahead past them) unless all are cached.
    void fetch_blocks(qint64 first, qint64 last) const;
    // The cached block holding the row, without a query; null on a miss. Cheap for the block the calling thread
    // found last.
    std::shared_ptr<const FrameData> cached_block_of(qint64 row) const;
    // Puts a fetched block in the cache under a block index (the frame-producing job's first block, a grid's
    // fetch); a read-ahead block sits under each index it covers.
    void cache_block(qint64 index, std::shared_ptr<const FrameData> block) const;

    // The caller has checked the range.
    bool cell_is_null(qint64 row, int col) const;
    Value cell(qint64 row, int col) const;
    // Numeric view of a non-null cell (bool as 0/1, ints, floats; NaN for other kinds).
    double cell_double(qint64 row, int col) const;

private:
    static std::uint64_t next_uid();
};

// Reads of a frame's table (blocks.cpp), on the calling thread: rows [first, first + rows) as a block,
// or one whole column as a one-column frame (statistics and histograms read a column at a time).
std::shared_ptr<const FrameData> fetch_block(const FrameData& frame, qint64 first, qint64 rows);
std::shared_ptr<const FrameData> fetch_column(const FrameData& frame, int col);
// The frame's table, qualified by its database when it lives in a file of its own. Waits for a table written
// behind its frame; a failed write throws its error here.
QString frame_table_ref(const FrameData& frame);
// Waits for a table written behind the frame (none: returns at once); a failed write throws its error.
void wait_table(const FrameData& frame);
// A column's null count. A column a step computes anew is counted in the table written behind its frame where no
// choice before the frame is shown needs the count: asked earlier, it is counted through the input (or waits for
// the table where it cannot be; a failed write throws). known_null_count: false instead of counting or waiting.
qint64 frame_null_count(const FrameData& frame, size_t col);
bool known_null_count(const FrameData& frame, size_t col, qint64& out);
// While a frame's table is still written: its query over its input as a relation (`from`), its rows ordered by
// `key` (the input's row), and `hold`, the input kept alive for the read; false when the table is to be read.
bool read_through_behind(const FrameData& frame, QString& from, QString& key, std::shared_ptr<const void>& hold);

}  // namespace vantoracore::detail
