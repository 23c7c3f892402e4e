/*
 * Holds a table column by column and gives its cells, column facts, SQL fragments, histograms and
 * CSV text, and builds further tables through DuckDB queries. A DataFrame is a thin handle on a
 * shared const FrameData: it checks bounds and hands the read on, while FrameData decodes typed
 * buffers without checks. When the data is paged, a cell read first finds or fetches a block of
 * rows, kept in a small cache under a mutex, and then asks that block for the same cell. Sorting,
 * head and CSV reading never alter a frame; they lease a connection and materialize a new one.
 */
#include "vantoracore/dataframe.h"

#include "frame/duck_util.h"
#include "frame/frame_data.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"
#include "vantoracore/text_encoding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace vantoracore {

using namespace detail;

namespace detail {

// Bytes one row takes in the column's values buffer. Text takes 4 because that buffer holds only a
// 32-bit end offset for each row; the characters are kept in separate pieces. Interval takes 16:
// two int32 fields and one int64.
int store_width(Store s) {
    switch (s) {
    case Store::Bool: case Store::I8: case Store::U8: return 1;
    case Store::I16: case Store::U16: return 2;
    case Store::I32: case Store::U32: case Store::F32: case Store::Text: case Store::Date: return 4;
    case Store::I64: case Store::U64: case Store::F64: case Store::Timestamp: case Store::TimestampTZ: return 8;
    case Store::Interval: return 16;
    }
    return 8;
}

namespace {

constexpr qint64 kDayMicros = 86400LL * 1000000LL;

// Copies the bytes out with memcpy, so the buffer needs no alignment or matching object type for
// T. The index counts in units of T, not in rows, which the Interval case of cell() relies on.
// Nothing is checked here: the caller keeps the index inside the buffer.
template <typename T>
T read_at(const Buffer& b, qint64 index) {
    T v;
    std::memcpy(&v, b.data() + static_cast<size_t>(index) * sizeof(T), sizeof(T));
    return v;
}

}  // namespace

// The bytes come from malloc and are not initialised, so whoever makes a buffer must fill it
// before it is read. An allocation that fails throws, so a buffer with a size above zero has
// memory behind it.
Buffer::Buffer(size_t bytes) : m_size(bytes) {
    if (bytes == 0) return;
    m_data = static_cast<char*>(std::malloc(bytes));
    if (!m_data) throw std::bad_alloc();
}

// Frees its own memory, takes over the other's and leaves that one empty, so one destructor alone
// frees the block. Without the self check, assigning a buffer to itself would free the memory and
// then lose it.
Buffer& Buffer::operator=(Buffer&& o) noexcept {
    if (this != &o) {
        std::free(m_data);
        m_data = o.m_data;
        m_size = o.m_size;
        o.m_data = nullptr;
        o.m_size = 0;
    }
    return *this;
}

Buffer::~Buffer() { std::free(m_data); }

// Numbers start at 1, so the 0 in a fresh FoundBlock or MissedBlock matches no number given out
// here. Relaxed order is enough: callers need distinct numbers, not an order between threads.
std::uint64_t FrameData::next_uid() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// The block a thread found last. Weak: a block put out of the cache goes at once, whoever found it.
struct FoundBlock {
    std::uint64_t frame = 0;
    qint64 index = -1;
    std::uint64_t arrivals = 0;
    std::weak_ptr<const FrameData> block;
};

// The block a thread missed last: still missing while no block came in (only an arrival changes the cache).
// A repaint over a block on its way asks for every cell of its rows.
struct MissedBlock {
    std::uint64_t frame = 0;
    qint64 index = -1;
    std::uint64_t arrivals = 0;
};

// One entry of each kind per thread, shared by all frames that thread reads; this is why the
// frame's uid is part of the match. An address would not do, as a new frame can get the address of
// a destroyed one.
thread_local FoundBlock t_found;
thread_local MissedBlock t_missed;

}  // namespace

// Looks for the block holding a row and returns null when it is not cached; it never fetches. The
// thread's own two entries are tried first, so repeated cells of one block skip the mutex. They
// count only while `arrivals` is unchanged; after that the list is searched under the lock and the
// matching entry is renewed.
std::shared_ptr<const FrameData> FrameData::cached_block_of(qint64 row) const {
    const qint64 index = row / kBlockRows;
    FoundBlock& found = t_found;
    const std::uint64_t now = arrivals.load(std::memory_order_acquire);
    // The weak pointer can have expired although the numbers match, since putting a block out does
    // not change `arrivals`. The search then goes on below as for any other block.
    if (found.frame == uid && found.index == index && found.arrivals == now)
        if (auto b = found.block.lock()) return b;
    MissedBlock& missed = t_missed;
    if (missed.frame == uid && missed.index == index && missed.arrivals == now) return nullptr;
    std::shared_ptr<const FrameData> hit;
    std::uint64_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(block_mutex);
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (it->first != index) continue;
            // Moves the entry to the front without copying it, which keeps the list ordered by
            // last use for cache_block(), which drops from the back. A hit through the thread's
            // own entry returns earlier and leaves this order as it is.
            if (it != blocks.begin()) blocks.splice(blocks.begin(), blocks, it);
            hit = blocks.front().second;
            break;
        }
        // Read while the lock is held: cache_block() raises the counter under the same lock, so
        // this number belongs to exactly the list just searched. Storing `now` instead could pair
        // an older number with a newer list. The mutex already gives the ordering, so relaxed is
        // enough.
        seen = arrivals.load(std::memory_order_relaxed);
    }
    if (hit) found = {uid, index, seen, hit};
    else missed = {uid, index, seen};
    return hit;
}

// Puts a block at the front of the list and then drops old entries until both limits hold. Several
// indexes may point to one FrameData, when a single fetch covered a run of blocks. If the index is
// already there, the first copy stays and the caller goes on with its own.
void FrameData::cache_block(qint64 index, std::shared_ptr<const FrameData> block) const {
    std::lock_guard<std::mutex> lock(block_mutex);
    for (const auto& b : blocks)
        if (b.first == index) return;  // another thread fetched it meanwhile
    blocks.emplace_front(index, std::move(block));
    // Makes every thread's found and missed entries for this frame out of date at once. A
    // remembered miss would otherwise go on hiding the block that has just come in.
    arrivals.fetch_add(1, std::memory_order_release);
    // Bounded by the rows held too: an entry of a read-ahead run keeps the whole run's rows.
    const auto shared = [&](const FrameData* d) {
        int n = 0;
        for (const auto& e : blocks) n += e.second.get() == d;
        return n;
    };
    // Counts the rows of each distinct block once, by skipping an entry whose data was seen
    // earlier in the list. Three entries that share a run of three blocks add three blocks of
    // rows, not nine.
    qint64 held = 0;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        bool seen = false;
        for (auto jt = blocks.begin(); jt != it && !seen; ++jt) seen = jt->second == it->second;
        if (!seen) held += it->second->rows;
    }
    // Drops the least recently used entries while there are too many of them or too many rows.
    // Rows are taken off `held` only when the last entry of their data goes, as the memory stays
    // in use until then. The newest entry stays even if it breaks the row limit alone, so a large
    // run can still be served.
    while (blocks.size() > 1 && (blocks.size() > kCachedBlocks || held > static_cast<qint64>(kCachedBlocks) * kBlockRows)) {
        if (shared(blocks.back().second.get()) == 1) held -= blocks.back().second->rows;
        blocks.pop_back();
    }
}

// Gives the block holding a row, fetching it when needed. The returned pointer keeps the data
// alive even if another thread drops it from the cache. A block from a longer run can start before
// the row's own index, so callers must subtract `first_row` and not take the row modulo
// kBlockRows.
std::shared_ptr<const FrameData> FrameData::block_of(qint64 row) const {
    if (auto b = cached_block_of(row)) return b;
    const qint64 index = row / kBlockRows;
    // A reader going through the rows in order (an export, a save, a profile) gets the next blocks in the same
    // query: a range read costs about the same for 2048 rows as for many more.
    const qint64 run = last_fetched.exchange(index) == index - 1 ? kReadAheadBlocks : 1;
    const qint64 first = index * kBlockRows;
    // Fetched outside the lock: two threads missing the same block both fetch it, and one copy is kept.
    auto b = fetch_block(*this, first, std::min(run * kBlockRows, rows - first));
    // Goes from the last block of the run to the first, so the one asked for is added last and
    // stands at the front, furthest from being dropped. The test leaves out indexes past the end
    // of the frame, where a run was cut short.
    for (qint64 k = run - 1; k >= 0; --k)
        if (first + k * kBlockRows < rows) cache_block(index + k, b);
    return b;
}

// Brings all blocks from `first` to `last` into the cache with one query, or does nothing when
// each is there. If a single one is missing the whole span is read again; cache_block() then keeps
// the copies it already had. Both rows must lie in the frame, which fetch_rows() sees to.
void FrameData::fetch_blocks(qint64 first, qint64 last) const {
    const qint64 i0 = first / kBlockRows, i1 = last / kBlockRows;
    bool all = true;
    for (qint64 i = i0; i <= i1 && all; ++i) all = cached_block_of(i * kBlockRows) != nullptr;
    if (all) return;
    const qint64 from = i0 * kBlockRows;
    auto b = fetch_block(*this, from, std::min((i1 - i0 + 1) * kBlockRows, rows - from));
    for (qint64 i = i1; i >= i0; --i) cache_block(i, b);
}

// A set bit means the cell has a value, and a column with no validity buffer has no nulls. The
// bits sit in 64-bit words: row 70 is bit 6 of word 1.
bool FrameData::cell_is_null(qint64 row, int col) const {
    if (paged) {
        const auto b = block_of(row);
        return b->cell_is_null(row - b->first_row, col);
    }
    const Buffer& valid = cols[static_cast<size_t>(col)].valid;
    return !valid.empty() && !((read_at<uint64_t>(valid, row / 64) >> (row % 64)) & 1);
}

// Decodes one cell into a Value by the column's storage type. There is no bounds check:
// DataFrame::value() makes it. Nulls are sorted out before the switch, as the bytes behind a null
// cell mean nothing.
Value FrameData::cell(qint64 row, int col) const {
    if (paged) {
        const auto b = block_of(row);
        return b->cell(row - b->first_row, col);
    }
    if (cell_is_null(row, col)) return Value::null();
    const ColumnData& cd = cols[static_cast<size_t>(col)];
    const Buffer& b = cd.values;
    switch (meta[static_cast<size_t>(col)].store) {
    case Store::Bool: return Value::from_bool(read_at<uint8_t>(b, row) != 0);
    case Store::I8: return Value::from_int(read_at<int8_t>(b, row));
    case Store::I16: return Value::from_int(read_at<int16_t>(b, row));
    case Store::I32: return Value::from_int(read_at<int32_t>(b, row));
    case Store::I64: return Value::from_int(read_at<int64_t>(b, row));
    case Store::U8: return Value::from_uint(read_at<uint8_t>(b, row));
    case Store::U16: return Value::from_uint(read_at<uint16_t>(b, row));
    case Store::U32: return Value::from_uint(read_at<uint32_t>(b, row));
    case Store::U64: return Value::from_uint(read_at<uint64_t>(b, row));
    case Store::F32: return Value::from_float32(read_at<float>(b, row));
    case Store::F64: return Value::from_double(read_at<double>(b, row));
    case Store::Timestamp: {
        const Value v = Value::from_timestamp(read_at<int64_t>(b, row));
        return meta[static_cast<size_t>(col)].date_only ? v.as_date_only() : v;
    }
    case Store::TimestampTZ: return Value::from_timestamp_tz(read_at<int64_t>(b, row));
    // Days since the epoch become microseconds: day 2 is 172,800,000,000. The cast comes before
    // the multiplication because even one day in microseconds is too large for 32 bits.
    case Store::Date: return Value::from_timestamp(static_cast<qint64>(read_at<int32_t>(b, row)) * kDayMicros).as_date_only();
    // Each index is in units of the type read, over a row of 16 bytes. Row 2 starts at byte 32:
    // months are int32 number 8, days int32 number 9, and micros int64 number 5, at byte 40.
    case Store::Interval: {  // duckdb_interval: int32 months, int32 days, int64 micros
        const auto months = read_at<int32_t>(b, row * 4);
        const auto days = read_at<int32_t>(b, row * 4 + 1);
        const auto micros = read_at<int64_t>(b, row * 2 + 1);
        return Value::from_interval(months, days, micros);
    }
    case Store::Text: {
        // End offsets count from the start of the row's piece.
        const auto it = std::upper_bound(cd.piece_starts.begin(), cd.piece_starts.end(), row);
        const size_t piece = static_cast<size_t>(it - cd.piece_starts.begin()) - 1;
        const uint32_t end = read_at<uint32_t>(b, row);
        // A text begins where the one before it ends, except at the first row of a piece, where
        // the offset before belongs to another piece. Null rows therefore need a proper end offset
        // too, since the next row reads it.
        const uint32_t begin = row == cd.piece_starts[piece] ? 0 : read_at<uint32_t>(b, row - 1);
        return Value::from_text(
            QString::fromUtf8(cd.texts[piece].data() + begin, static_cast<qsizetype>(end - begin)));
    }
    }
    return Value::null();
}

// Reads a cell as a double without building a Value. Validity is not looked at, so the caller must
// ask cell_is_null() first; a null cell gives whatever its bytes hold. 64-bit integers beyond 2^53
// may be rounded, and types that are not numbers give NaN.
double FrameData::cell_double(qint64 row, int col) const {
    if (paged) {
        const auto b = block_of(row);
        return b->cell_double(row - b->first_row, col);
    }
    const Buffer& b = cols[static_cast<size_t>(col)].values;
    switch (meta[static_cast<size_t>(col)].store) {
    case Store::Bool: return read_at<uint8_t>(b, row) != 0 ? 1.0 : 0.0;
    case Store::I8: return read_at<int8_t>(b, row);
    case Store::I16: return read_at<int16_t>(b, row);
    case Store::I32: return read_at<int32_t>(b, row);
    case Store::I64: return static_cast<double>(read_at<int64_t>(b, row));
    case Store::U8: return read_at<uint8_t>(b, row);
    case Store::U16: return read_at<uint16_t>(b, row);
    case Store::U32: return read_at<uint32_t>(b, row);
    case Store::U64: return static_cast<double>(read_at<uint64_t>(b, row));
    case Store::F32: return read_at<float>(b, row);
    case Store::F64: return read_at<double>(b, row);
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace detail

namespace {

// columns() returns a reference, so a frame without data needs a list that outlives the call.
const QStringList& empty_list() {
    static const QStringList l;
    return l;
}

// Checks that concern a column alone pass 0 as the row.
[[noreturn]] void index_error(qint64 row, int col) {
    throw CoreError(ErrorKind::IndexError, QStringLiteral("Cell out of range."),
                    QStringLiteral("row %1, column %2").arg(QString::number(row), QString::number(col)));
}

[[noreturn]] void column_not_found(const QString& name) {
    throw CoreError(ErrorKind::KeyError, QStringLiteral("Column not found: %1").arg(name));
}

// numpy.linspace(first, last, bins + 1) in double.
std::vector<double> linspace(double first, double last, int bins) {
    std::vector<double> e(static_cast<size_t>(bins) + 1);
    const double step = (last - first) / bins;
    for (int i = 0; i <= bins; ++i) e[static_cast<size_t>(i)] = (step == 0 ? (i / double(bins)) * (last - first) : i * step) + first;
    e[static_cast<size_t>(bins)] = last;
    return e;
}

// numpy's bin index with its edge corrections; `f` is the scaled offset, `x` the value in edge precision.
template <typename X, typename E>
int bin_index(X f, X x, const std::vector<E>& edges, int bins) {
    long long idx = static_cast<long long>(f);
    if (idx >= bins) idx = bins - 1;  // the maximum goes in the last bin
    if (idx < 0) idx = 0;
    if (x < static_cast<X>(edges[static_cast<size_t>(idx)])) --idx;
    if (idx + 1 <= bins && x >= static_cast<X>(edges[static_cast<size_t>(idx + 1)]) && idx != bins - 1) ++idx;
    return static_cast<int>(std::clamp<long long>(idx, 0, bins - 1));
}

// Without a range the limits are the least and greatest value, or 0 and 1 for no values, which
// gives zero counts. Equal limits are widened by half each way, so values that are all 5 get edges
// from 4.5 to 5.5 and the division by the span stays possible.
Histogram hist_double(const std::vector<double>& xs, int bins,
                      const std::optional<std::pair<double, double>>& range = std::nullopt) {
    Histogram h;
    h.counts.assign(static_cast<size_t>(bins), 0);
    double first = 0, last = 1;
    if (range) {
        first = range->first;
        last = range->second;
        if (first > last) throw CoreError(ErrorKind::ValueError, QStringLiteral("max must be larger than min in range parameter."));
    } else if (!xs.empty()) {
        first = *std::min_element(xs.begin(), xs.end());
        last = *std::max_element(xs.begin(), xs.end());
    }
    if (!std::isfinite(first) || !std::isfinite(last)) {
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The range of the values is not finite."));
    }
    if (first == last) {
        first -= 0.5;
        last += 0.5;
    }
    // For values from -1.5e308 to 1.5e308 the difference is infinite, although each end is finite.
    // Halved, the ends are 1.5e308 apart, which a double holds, and the bin of each value comes
    // out the same.
    if (!std::isfinite(last - first)) {
        // A span past the double's limit (values of both signs near it): edges and offsets taken at half size.
        h.edges = linspace(first / 2, last / 2, bins);
        for (double& e : h.edges) e *= 2;
        h.edges.front() = first;
        h.edges.back() = last;
        const double norm = bins / (last / 2 - first / 2);
        for (double x : xs) {
            if (range && (x < first || x > last)) continue;
            ++h.counts[static_cast<size_t>(bin_index<double, double>((x / 2 - first / 2) * norm, x, h.edges, bins))];
        }
        return h;
    }
    h.edges = linspace(first, last, bins);
    const double norm = bins / (last - first);
    for (double x : xs) {
        // With a range, values outside it are left out, as numpy does.
        if (range && (x < first || x > last)) continue;
        ++h.counts[static_cast<size_t>(bin_index<double, double>((x - first) * norm, x, h.edges, bins))];
    }
    return h;
}

// Edges are worked out in double, rounded to float and compared as floats with the values. From 0
// to 1 in 10 bins, edge 7 rounds to the same float as a value of 0.7f, which therefore counts in
// bin 7. Against the double edge that value would be slightly too small and fall in bin 6.
Histogram hist_float32(const std::vector<float>& xs, int bins) {
    Histogram h;
    h.counts.assign(static_cast<size_t>(bins), 0);
    if (xs.empty()) {
        h.edges = linspace(0, 1, bins);
        for (double& e : h.edges) e = static_cast<float>(e);
        return h;
    }
    float first = *std::min_element(xs.begin(), xs.end());
    float last = *std::max_element(xs.begin(), xs.end());
    if (!std::isfinite(first) || !std::isfinite(last)) {
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The range of the values is not finite."));
    }
    if (first == last) {
        first -= 0.5f;
        last += 0.5f;
    }
    const std::vector<double> e64 = linspace(first, last, bins);
    std::vector<float> edges(e64.size());
    for (size_t i = 0; i < e64.size(); ++i) edges[i] = static_cast<float>(e64[i]);
    const float norm = static_cast<float>(bins / static_cast<double>(last - first));
    for (float x : xs) ++h.counts[static_cast<size_t>(bin_index<float, float>((x - first) * norm, x, edges, bins))];
    h.edges.assign(edges.begin(), edges.end());
    return h;
}

// Integer data: numpy subtracts in the unsigned type, so wide ranges do not overflow.
template <typename I>
Histogram hist_integer(const std::vector<I>& xs, int bins) {
    if (xs.empty()) return hist_double({}, bins);
    const I first = *std::min_element(xs.begin(), xs.end());
    const I last = *std::max_element(xs.begin(), xs.end());
    // Equal limits have to be widened by 0.5, which an integer type cannot express, so this case
    // goes through the double version.
    if (first == last) {
        std::vector<double> d(xs.begin(), xs.end());
        return hist_double(d, bins);
    }
    Histogram h;
    h.counts.assign(static_cast<size_t>(bins), 0);
    h.edges = linspace(static_cast<double>(first), static_cast<double>(last), bins);
    // The subtraction in quint64 wraps to the true distance even with negative values: from -3 to
    // 2 gives 5. In int64, a span from -9e18 to 9e18 would overflow.
    const double norm = bins / static_cast<double>(static_cast<quint64>(last) - static_cast<quint64>(first));
    for (I x : xs) {
        const double f = static_cast<double>(static_cast<quint64>(x) - static_cast<quint64>(first)) * norm;
        ++h.counts[static_cast<size_t>(bin_index<double, double>(f, static_cast<double>(x), h.edges, bins))];
    }
    return h;
}

// Quotes a field that holds the separator, a quote or a line break, and doubles the quotes inside
// it: a"b becomes "a""b". In a table of one column an empty field is written as "", since the row
// would otherwise be a blank line, which CSV readers commonly skip.
QString csv_field(const QString& text, QChar sep, bool lone) {
    bool quote = lone && text.isEmpty();
    for (const QChar c : text) {
        if (c == sep || c == QLatin1Char('"') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            quote = true;
            break;
        }
    }
    if (!quote) return text;
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        out += c;
        if (c == QLatin1Char('"')) out += QLatin1Char('"');
    }
    out += QLatin1Char('"');
    return out;
}

// First line of a DuckDB message: never the input line DuckDB quotes after it.
QString first_line(const QString& details) {
    const qsizetype nl = details.indexOf(QLatin1Char('\n'));
    return (nl < 0 ? details : details.left(nl)).trimmed();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

DataFrame::DataFrame() = default;
DataFrame::DataFrame(std::shared_ptr<const FrameData> data) : m_data(std::move(data)) {}

bool DataFrame::is_valid() const { return m_data != nullptr; }
bool DataFrame::empty() const { return !m_data || m_data->rows == 0 || m_data->columns.isEmpty(); }
qint64 DataFrame::row_count() const { return m_data ? m_data->rows : 0; }
int DataFrame::column_count() const { return m_data ? static_cast<int>(m_data->columns.size()) : 0; }
const QStringList& DataFrame::columns() const { return m_data ? m_data->columns : empty_list(); }
// Gives the first column with exactly this name, case included, or -1 when there is none or the
// frame has no data.
int DataFrame::column_index(const QString& name) const {
    return m_data ? static_cast<int>(m_data->columns.indexOf(name)) : -1;
}

// Without data column_count() is 0, so every index fails the check and `m_data` is not touched.
// The other lookups by column rely on the same check.
DType DataFrame::dtype(int col) const {
    if (col < 0 || col >= column_count()) index_error(0, col);
    return m_data->meta[static_cast<size_t>(col)].dtype;
}

QString DataFrame::dtype_name(int col) const {
    if (col < 0 || col >= column_count()) index_error(0, col);
    const ColumnMeta& m = m_data->meta[static_cast<size_t>(col)];
    return dtype_name_of(m.dtype, m.widened);
}

QString DataFrame::dtype_name(const QString& col) const {
    const int i = column_index(col);
    if (i < 0) column_not_found(col);
    return dtype_name(i);
}

bool DataFrame::is_widened(int col) const {
    if (col < 0 || col >= column_count()) index_error(0, col);
    return m_data->meta[static_cast<size_t>(col)].widened;
}

// Marks by column name, in the form MaterializeOptions takes them. head(), sort_values() and
// from_csv_text() pass them on, so a column keeps its mark in the new frame.
QHash<QString, bool> DataFrame::widening() const {
    QHash<QString, bool> out;
    if (!m_data) return out;
    for (const ColumnMeta& m : m_data->meta) out.insert(m.name, m.widened);
    return out;
}

qint64 DataFrame::null_count(int col) const {
    if (col < 0 || col >= column_count()) index_error(0, col);
    return detail::frame_null_count(*m_data, static_cast<size_t>(col));
}

Value DataFrame::value(qint64 row, int col) const {
    if (row < 0 || row >= row_count() || col < 0 || col >= column_count()) index_error(row, col);
    return m_data->cell(row, col);
}

// The text of a cell as to_csv() writes it. Null gives an empty string, the same as an empty text
// would. An integer column marked as widened is written in float form, as pandas holds such a
// column as floats.
QString DataFrame::value_text(qint64 row, int col) const {
    const Value v = value(row, col);
    if (v.is_null()) return {};
    const ColumnMeta& m = m_data->meta[static_cast<size_t>(col)];
    if (m.widened && dtype_is_integer(m.dtype)) return v.text_as_float();
    return v.text();
}

bool DataFrame::is_date_only(int col) const {
    if (col < 0 || col >= column_count()) index_error(0, col);
    return m_data->meta[static_cast<size_t>(col)].date_only;
}

// A value that comes back from a query carries no date-only mark, so unique() puts it on again
// from the column.
Value DataFrame::as_column_value(const Value& v, int col) const {
    return is_date_only(col) ? v.as_date_only() : v;
}

bool DataFrame::is_null(qint64 row, int col) const {
    if (row < 0 || row >= row_count() || col < 0 || col >= column_count()) index_error(row, col);
    return m_data->cell_is_null(row, col);
}

QString DataFrame::table_name() const { return m_data ? m_data->table : QString(); }
QString DataFrame::table_ref() const { return m_data ? frame_table_ref(*m_data) : QString(); }
// Says where a query should read this frame's rows and by which key they are ordered. `from` and
// `key` belong together: a key from one source means nothing in the other. `hold` shares ownership
// of data behind the source, so keep the whole Reading until the query has finished.
DataFrame::Reading DataFrame::reading() const {
    Reading r;
    if (m_data && read_through_behind(*m_data, r.from, r.key, r.hold)) {
        r.through = true;
        return r;
    }
    r.from = table_ref();
    r.key = order_key();
    r.hold = m_data;
    return r;
}

bool DataFrame::is_paged() const { return m_data && m_data->paged; }
// True means there is nothing to wait for. That includes frames that are not paged and rows out of
// range, for which no fetch would ever come.
bool DataFrame::row_ready(qint64 row) const {
    if (!is_paged() || row < 0 || row >= row_count()) return true;
    return m_data->cached_block_of(row) != nullptr;
}
// `last` is clamped to the span from `row` to the last row, so a smaller value loads just the
// block of `row` and a larger one stops at the end of the frame.
void DataFrame::fetch_rows(qint64 row, qint64 last) const {
    if (!is_paged() || row < 0 || row >= row_count()) return;
    m_data->fetch_blocks(row, std::clamp(last, row, row_count() - 1));
}
// First and last row, both included, of the block around a row. With blocks of B rows, row B + 5
// gives B to 2B - 1, or less at the end of the frame. A frame that is not paged gives the row
// alone.
std::pair<qint64, qint64> DataFrame::block_range(qint64 row) const {
    const qint64 first = is_paged() ? row - row % FrameData::kBlockRows : row;
    return {first, is_paged() ? std::min(row_count(), first + FrameData::kBlockRows) - 1 : row};
}
// Frames without an order column use `rowid`, DuckDB's own row number for a table.
QString DataFrame::order_key() const {
    return has_order_column() ? sql::ident(m_data->order_column) : QStringLiteral("rowid");
}
bool DataFrame::has_order_column() const { return m_data && !m_data->order_column.isEmpty(); }
QString DataFrame::order_column_name() const { return m_data ? m_data->order_column : QString(); }

QString DataFrame::select_list(const QString& qualifier) const {
    QStringList out;
    const QString prefix = qualifier.isEmpty() ? QString() : sql::ident(qualifier) + QLatin1Char('.');
    for (const QString& c : columns()) out << prefix + sql::ident(c);
    return out.join(QStringLiteral(", "));
}

// A Date column is cast to TIMESTAMP so that SQL sees the same type as cell() returns for it.
QString DataFrame::column_expr(int col, const QString& qualifier) const {
    if (col < 0 || col >= column_count()) index_error(0, col);
    const QString c = (qualifier.isEmpty() ? QString() : sql::ident(qualifier) + QLatin1Char('.')) + sql::ident(columns()[col]);
    if (m_data->meta[static_cast<size_t>(col)].store == Store::Date) return QStringLiteral("CAST(%1 AS TIMESTAMP)").arg(c);
    return c;
}

QString DataFrame::typed_select_list(const QString& qualifier) const {
    QStringList out;
    for (int i = 0; i < column_count(); ++i) {
        const QString e = column_expr(i, qualifier);
        // A cast would otherwise be named after its expression, so the alias gives the column its
        // own name back. Plain columns already have it.
        out << (m_data->meta[static_cast<size_t>(i)].store == Store::Date ? e + QStringLiteral(" AS ") + sql::ident(columns()[i]) : e);
    }
    return out.join(QStringLiteral(", "));
}

QString DataFrame::text_select_list(bool bool_as_text) const {
    QStringList out;
    for (int i = 0; i < column_count(); ++i) {
        const QString c = sql::ident(columns()[i]);
        const DType t = dtype(i);
        // A null boolean meets neither WHEN, as NOT NULL is null too, and so stays null.
        if (t == DType::Bool && bool_as_text)
            out << QStringLiteral("CASE WHEN %1 THEN 'True' WHEN NOT %1 THEN 'False' END AS %1").arg(c);
        else if (dtype_is_integer(t) && is_widened(i))
            out << QStringLiteral("CAST(%1 AS DOUBLE) AS %1").arg(c);
        else if (is_date_only(i))
            out << QStringLiteral("CAST(%1 AS DATE) AS %1").arg(c);
        else
            out << c;
    }
    return out.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------------------------------------------------------

namespace {
void require_valid(const DataFrame& df) {
    if (!df.is_valid()) throw CoreError(ErrorKind::ValueError, QStringLiteral("No data frame."));
}
}  // namespace

// Picks rows by key and not with LIMIT, so it counts on keys that number the rows from 0: n = 5
// takes keys 0 to 4. A negative n is treated as 0 and gives no rows but all columns, which
// from_csv_text() uses.
DataFrame DataFrame::head(qint64 n) const {
    require_valid(*this);
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.widened = widening();
    return engine_glbl().materialize(
        conn,
        SqlQuery{QStringLiteral("SELECT %1 FROM %2 WHERE %3 < $1").arg(select_list(), table_ref(), order_key()),
                 {Value::from_int(std::max<qint64>(n, 0))}},
        opts);
}

DataFrame DataFrame::sort_values(const QStringList& by, const QList<bool>& ascending) const {
    require_valid(*this);
    QStringList keys;
    // A list of flags with another length than `by` is ignored as a whole, and every column is
    // then sorted ascending.
    const bool flags = ascending.size() == by.size();
    for (qsizetype i = 0; i < by.size(); ++i) {
        if (column_index(by[i]) < 0) column_not_found(by[i]);
        const bool asc = flags ? ascending[i] : true;
        const DType t = dtype(column_index(by[i]));
        // Ordered by a float column as it stands, DuckDB's CREATE TABLE ... ORDER BY stores -0.0 as 0.0.
        const QString key = t == DType::Float32 || t == DType::Float64 ? QStringLiteral("(%1 + 0.0)").arg(sql::ident(by[i])) : sql::ident(by[i]);
        keys << key + (asc ? QStringLiteral(" ASC NULLS LAST") : QStringLiteral(" DESC NULLS LAST"));
    }
    const Reading src = reading();
    // The present row order comes last among the keys, so rows that are equal in all sort columns
    // keep their order. With no sort columns it is the only key.
    keys << src.key;
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.widened = widening();
    opts.order_by = keys.join(QStringLiteral(", "));
    return engine_glbl().materialize(
        conn, SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(select_list(), src.from), {}}, opts);
}

// Distinct values in the order they first appear: b, a, b gives b, a. Nulls form one group, so
// null comes at most once. A negative limit means no limit, while 0 gives no values.
std::vector<Value> DataFrame::unique(const QString& col, qint64 limit) const {
    require_valid(*this);
    if (column_index(col) < 0) column_not_found(col);
    const Reading src = reading();
    // Each value as its first row holds it: values equal as numbers (0.0 and -0.0) meet in one group, which
    // DuckDB would give in whichever form its hash table met first (pandas keeps the first seen).
    SqlQuery q{QStringLiteral("SELECT arg_min(%1, %3) FROM %2 GROUP BY %1 ORDER BY min(%3)").arg(sql::ident(col), src.from, src.key), {}};
    if (limit >= 0) {
        q.text += QStringLiteral(" LIMIT $1");
        q.params.push_back(Value::from_int(limit));
    }
    ConnLease conn = engine_glbl().connect();
    std::vector<Value> out;
    const int c = column_index(col);
    for (auto& row : conn.query_rows(q)) out.push_back(as_column_value(row[0], c));
    return out;
}

// count(DISTINCT) passes over nulls, so with `dropna` off they add one more value together. For 1,
// 1, null the result is 1, or 2 with nulls counted.
qint64 DataFrame::nunique(const QString& col, bool dropna) const {
    require_valid(*this);
    const int i = column_index(col);
    if (i < 0) column_not_found(col);
    ConnLease conn = engine_glbl().connect();
    const Reading src = reading();
    const auto rows = conn.query_rows(SqlQuery{QStringLiteral("SELECT count(DISTINCT %1) FROM %2").arg(sql::ident(col), src.from), {}});
    qint64 n = rows.empty() ? 0 : rows[0][0].as_int();
    if (!dropna && null_count(i) > 0) ++n;
    return n;
}

Histogram DataFrame::histogram(const QString& col, int bins,
                               const std::optional<std::pair<double, double>>& range) const {
    require_valid(*this);
    const int c = column_index(col);
    if (c < 0) column_not_found(col);
    if (bins < 1) throw CoreError(ErrorKind::ValueError, QStringLiteral("The number of bins must be positive."));
    // The column is read for the call alone (one column in memory, not the frame).
    const std::shared_ptr<const FrameData> column = fetch_column(*m_data, c);
    const ColumnMeta& m = column->meta[0];
    // Index 0, as the fetched frame holds just the one column. `column` must stay in scope to the
    // end, because the pointers taken below lead straight into its buffers.
    const ColumnData& cd = column->cols[0];
    const qint64 n = row_count();
    // One pass over the typed buffer and its validity bits; no Value per cell.
    const auto* bits = cd.valid.empty() ? nullptr : reinterpret_cast<const uint64_t*>(cd.valid.data());
    // Copies the values that are not null into `out`, converted to its element type. `raw` is a
    // null pointer that is never followed; it only carries the stored type.
    auto collect = [&](auto raw, auto& out) {
        using Raw = std::remove_pointer_t<decltype(raw)>;
        const auto* values = reinterpret_cast<const Raw*>(cd.values.data());
        using Out = typename std::decay_t<decltype(out)>::value_type;
        out.reserve(static_cast<size_t>(n - m.null_count));
        for (qint64 r = 0; r < n; ++r) {
            if (bits && !((bits[r / 64] >> (r % 64)) & 1)) continue;
            out.push_back(static_cast<Out>(values[r]));
        }
    };
    auto by_store = [&](auto& out) {
        switch (m.store) {
        // Kept apart from collect() so that any byte other than zero counts as exactly 1.
        case Store::Bool: {
            const auto* values = reinterpret_cast<const uint8_t*>(cd.values.data());
            using Out = typename std::decay_t<decltype(out)>::value_type;
            out.reserve(static_cast<size_t>(n - m.null_count));
            for (qint64 r = 0; r < n; ++r)
                if (!bits || ((bits[r / 64] >> (r % 64)) & 1)) out.push_back(static_cast<Out>(values[r] != 0 ? 1 : 0));
            return;
        }
        case Store::I8: return collect(static_cast<const int8_t*>(nullptr), out);
        case Store::I16: return collect(static_cast<const int16_t*>(nullptr), out);
        case Store::I32: return collect(static_cast<const int32_t*>(nullptr), out);
        case Store::I64: return collect(static_cast<const int64_t*>(nullptr), out);
        case Store::U8: return collect(static_cast<const uint8_t*>(nullptr), out);
        case Store::U16: return collect(static_cast<const uint16_t*>(nullptr), out);
        case Store::U32: return collect(static_cast<const uint32_t*>(nullptr), out);
        case Store::U64: return collect(static_cast<const uint64_t*>(nullptr), out);
        case Store::F32: return collect(static_cast<const float*>(nullptr), out);
        case Store::F64: return collect(static_cast<const double*>(nullptr), out);
        default:
            throw CoreError(ErrorKind::TypeError,
                            QStringLiteral("A histogram needs a numeric or boolean column; %1 is %2.").arg(col, dtype_name(c)));
        }
    };
    const bool numeric = m.dtype == DType::Bool || dtype_is_numeric(m.dtype);
    if (!numeric)
        throw CoreError(ErrorKind::TypeError,
                        QStringLiteral("A histogram needs a numeric or boolean column; %1 is %2.").arg(col, dtype_name(c)));
    // A range gives float edges, as numpy's; so do widened ints (they are floats in pandas).
    if (range || m.widened || m.dtype == DType::Float64) {
        std::vector<double> xs;
        by_store(xs);
        return hist_double(xs, bins, range);
    }
    switch (m.dtype) {
    case DType::Float32: {
        std::vector<float> xs;
        by_store(xs);
        return hist_float32(xs, bins);
    }
    // Values above the int64 maximum would turn negative in the qint64 case below, so this type
    // has its own vector.
    case DType::UInt64: {
        std::vector<quint64> xs;
        by_store(xs);
        return hist_integer(xs, bins);
    }
    // Takes the other integer types and booleans, which count as 0 and 1: with two bins the edges
    // are 0, 0.5 and 1.
    default: {
        std::vector<qint64> xs;
        by_store(xs);
        return hist_integer(xs, bins);
    }
    }
}

QString DataFrame::to_csv(const CsvOptions& options) const {
    QString out;
    const int ncols = column_count();
    const bool lone = ncols == 1;
    if (options.header && ncols > 0) {
        QStringList h;
        for (const QString& c : columns()) h << csv_field(c, options.sep, lone);
        out += h.join(options.sep);
        out += QLatin1Char('\n');
    }
    const qint64 n = row_count();
    // Goes row by row, so a paged frame is read block after block, which lets block_of() fetch
    // ahead. Going column by column would pass through all blocks once for each column.
    for (qint64 r = 0; r < n; ++r) {
        for (int c = 0; c < ncols; ++c) {
            if (c) out += options.sep;
            out += csv_field(value_text(r, c), options.sep, lone);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

// Writes the text to a temporary file, lets DuckDB read it as CSV and tidies the result.
// `keep_all_null` keeps empty rows and columns and allows a header without rows.
// `numbers_as_written` keeps a column as text when its numbers would not be written back the same.
// Text that cannot be read ends in a CoreError with one common message and the cause in its
// details.
DataFrame DataFrame::from_csv_text(const QString& text, QChar sep, bool keep_all_null, bool numbers_as_written) {
    const QString unreadable = QStringLiteral("The pasted text could not be read as a table.");
    if (text.trimmed().isEmpty()) throw CoreError(ErrorKind::ValueError, unreadable, QStringLiteral("no text"));
    if (sep.isNull() || sep == QLatin1Char('"') || sep == QLatin1Char('\n') || sep == QLatin1Char('\r')) {
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Invalid column separator."));
    }
    const QString dir = CoreDef::TEMP_FOLDER();
    QDir().mkpath(dir);
    // The file is deleted when `file` goes out of scope, so all reads by name, including the
    // search for uneven rows after an error, have to happen within this function.
    QTemporaryFile file(dir + QStringLiteral("/clipboard-XXXXXX.csv"));
    if (!file.open()) {
        throw CoreError(ErrorKind::OSError, QStringLiteral("A temporary file could not be written."), file.errorString());
    }
    // The same check as a text file's: binary data is refused as such, and a NUL in the header line is
    // dropped (no name holding one can be used; the rest of the name stays).
    QString table_text = text;
    // A header alone reads with itself as one row, which gives the columns as the reader names them; the row
    // is dropped after.
    const bool header_only = keep_all_null && table_text.trimmed().count(QLatin1Char('\n')) == 0 &&
                             !table_text.contains(QLatin1Char('"'));
    // The single line "a,b" becomes "a,b" twice, once as the header and once as a row.
    if (header_only) table_text = table_text.trimmed() + QLatin1Char('\n') + table_text.trimmed() + QLatin1Char('\n');
    // With no line break this is -1, for which left() gives the whole text, so a single line is
    // treated as header throughout.
    const qsizetype header_end = table_text.indexOf(QLatin1Char('\n'));
    if (table_text.left(header_end).contains(QChar(0)))
        table_text = table_text.left(header_end).remove(QChar(0)) + (header_end < 0 ? QString() : table_text.mid(header_end));
    const QByteArray bytes = table_text.toUtf8();
    if (!check_text_bytes(bytes).looks_like_text)
        throw CoreError(ErrorKind::ValueError, unreadable, QStringLiteral("it does not look like text"));
    // flush() is checked here because close() reports no failure, and DuckDB would then read a
    // file cut short.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw CoreError(ErrorKind::OSError, QStringLiteral("A temporary file could not be written."), file.errorString());
    }
    file.close();

    static const char* const kNa[] = {"", "#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND",
                                      "1.#QNAN", "<NA>", "N/A", "NA", "NULL", "NaN", "None", "n/a", "nan", "null"};
    QStringList na;
    for (const char* s : kNa) na << sql::literal(QString::fromLatin1(s));
    // Each query made here has $1 open for the separator, so every caller must bind it. All passes
    // share these options and null texts, which lets their rows and nulls be compared. `header =
    // true` makes the first line the names even where its fields look like data.
    const auto read_query = [&](const QString& extra) {
        return QStringLiteral("SELECT * FROM read_csv(%1, header = true, delim = $1, quote = '\"', escape = '\"', skip = 0, comment = '', "
                              "nullstr = [%2], auto_detect = true, %4%3)")
            .arg(sql::literal(file.fileName()), na.join(QStringLiteral(", ")), extra, csv_type_candidates());
    };
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.detect_widening = true;
    opts.nan_to_null = true;
    DataFrame raw;
    try {
        raw = engine_glbl().materialize(conn, SqlQuery{read_query(QString()), {Value::from_text(QString(sep))}}, opts);
        if (numbers_as_written) {
            // A column read as numbers whose texts are not the numbers' own (digits a double cannot hold, "007")
            // was text where it was written: it stays text, as it was there.
            std::vector<int> numeric;
            for (int c = 0; c < raw.column_count(); ++c)
                if (dtype_is_numeric(raw.dtype(c))) numeric.push_back(c);
            if (!numeric.empty()) {
                const DataFrame written = engine_glbl().materialize(
                    conn, SqlQuery{read_query(QStringLiteral(", all_varchar = true")), {Value::from_text(QString(sep))}}, MaterializeOptions{});
                QStringList as_text;
                for (int c : numeric) {
                    // Without equal shapes the rows of the two reads cannot be paired, so the
                    // column counts as different and stays text.
                    bool same = written.column_count() == raw.column_count() && written.row_count() == raw.row_count();
                    for (qint64 r = 0; same && r < raw.row_count(); ++r) {
                        const Value v = raw.value(r, c);
                        const Value w = written.value(r, c);
                        if (v.is_null() || w.is_null()) {
                            same = v.is_null() == w.is_null();
                            continue;
                        }
                        const QString t = w.as_text();
                        // Both ways of writing the number are accepted, as the column may show its
                        // values as integers or as floats. One cell that matches neither is enough
                        // to make the whole column text, and the loop ends there.
                        same = t == v.text() || t == v.text_as_float();
                    }
                    if (!same) as_text << sql::literal(raw.columns()[c]) + QStringLiteral(": 'VARCHAR'");
                }
                // A third read names only the columns to keep as text; the types of the others are
                // detected as before.
                if (!as_text.isEmpty())
                    raw = engine_glbl().materialize(
                        conn,
                        SqlQuery{read_query(QStringLiteral(", types = {%1}").arg(as_text.join(QStringLiteral(", ")))),
                                 {Value::from_text(QString(sep))}},
                        opts);
            }
        }
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        // Uneven rows are named as pandas names them.
        QFile again(file.fileName());
        if (again.open(QIODevice::ReadOnly))
            if (const auto r = find_ragged_line(again, sep)) throw CoreError(ErrorKind::ValueError, unreadable, r->text());
        throw CoreError(ErrorKind::ValueError, unreadable, first_line(e.details()));
    }
    if (header_only) return raw.head(0);
    if (keep_all_null) return raw;
    // A header line alone is no table. Rows come first: all-null columns, then all-null rows are dropped after.
    if (raw.row_count() == 0) throw CoreError(ErrorKind::ValueError, unreadable, QStringLiteral("no rows"));
    std::vector<int> keep;
    for (int c = 0; c < raw.column_count(); ++c) {
        if (raw.null_count(c) < raw.row_count()) keep.push_back(c);
    }
    // Rows that hold nothing at all: an empty table with the header's columns (a frame needs a column).
    if (keep.empty()) return raw.head(0);
    bool blank_row = false;
    // Only finds out whether there is an empty row and stops at the first. If no row or column has
    // to go, the frame already read is returned without another query.
    for (qint64 r = 0; r < raw.row_count() && !blank_row; ++r) {
        bool all_null = true;
        for (int c : keep) {
            if (!raw.m_data->cell_is_null(r, c)) {
                all_null = false;
                break;
            }
        }
        blank_row = all_null;
    }
    if (static_cast<int>(keep.size()) == raw.column_count() && !blank_row) return raw;
    QStringList cols, conds;
    for (int c : keep) {
        cols << sql::ident(raw.columns()[c]);
        conds << sql::ident(raw.columns()[c]) + QStringLiteral(" IS NULL");
    }
    // The marks come from the first read, so a widened column keeps its mark even when the rows
    // that held its nulls are dropped.
    MaterializeOptions keep_opts;
    keep_opts.widened = raw.widening();
    return engine_glbl().materialize(
        conn,
        SqlQuery{QStringLiteral("SELECT %1 FROM %2 WHERE NOT (%3)")
                     .arg(cols.join(QStringLiteral(", ")), raw.table_ref(), conds.join(QStringLiteral(" AND "))),
                 {}},
        keep_opts);
}

}  // namespace vantoracore
