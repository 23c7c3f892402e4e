// Reading a frame's rows. A frame holds no copy of its columns: its cells come from blocks of rows (and
// statistics from single columns) fetched by a plain ordered `SELECT` into columnar buffers of the block's
// own, so no DuckDB memory outlives the statement.
#include "frame/engine_internal.h"
#include "vantoracore/core_def.h"
#include "vantoracore/sql.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vantoracore::detail {

namespace {

// duckdb_string_t as duckdb.h lays it out, read inline (the API's accessors are calls into the library).
inline uint32_t str_len(const duckdb_string_t& s) { return s.value.inlined.length; }
inline bool bit_at(const uint64_t* bits, idx_t i) { return (bits[i / 64] >> (i % 64)) & 1; }

// `count` (1..64) bits of `bits` from bit `pos`, low bits first; all ones for a vector without a mask.
inline uint64_t bits_from(const uint64_t* bits, idx_t pos, idx_t count) {
    const uint64_t mask = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    if (!bits) return mask;
    const idx_t w = pos / 64, s = pos % 64;
    uint64_t v = bits[w] >> s;
    if (s && s + count > 64) v |= bits[w + 1] << (64 - s);
    return v & mask;
}

// ORs `count` bits into the frame's validity at row `pos`. Pieces may share a word at their edges, and
// pieces are written by several threads, hence the atomic OR on a zeroed mask.
inline void or_bits(uint64_t* dst, qint64 pos, idx_t count, uint64_t v) {
    const size_t w = static_cast<size_t>(pos / 64);
    const int s = static_cast<int>(pos % 64);
    std::atomic_ref<uint64_t>(dst[w]).fetch_or(v << s, std::memory_order_relaxed);
    if (s && static_cast<idx_t>(s) + count > 64) {
        std::atomic_ref<uint64_t>(dst[w + 1]).fetch_or(v >> (64 - s), std::memory_order_relaxed);
    }
}

template <typename F>
uint64_t nan_bits(const char* values, idx_t count) {
    uint64_t m = 0;
    for (idx_t i = 0; i < count; ++i) {
        F v;
        std::memcpy(&v, values + i * sizeof(F), sizeof(F));
        if (std::isnan(v)) m |= uint64_t(1) << i;
    }
    return m;
}

struct PieceCounts {
    std::vector<qint64> nulls, nans;  // per column; NaNs turned into nulls are counted in both
    explicit PieceCounts(size_t ncols) : nulls(ncols, 0), nans(ncols, 0) {}
};

// Writes rows [off, off + n) of the chunk's vectors `first_vec`.. into frame rows [at, at + n) of the
// frame's columns [col_begin, col_end). `texts` gets the piece's bytes of each Text column among them
// (empty for the others).
void write_piece(duckdb_data_chunk chunk, idx_t first_vec, idx_t off, idx_t n, qint64 at,
                 const std::vector<ColumnMeta>& meta, size_t col_begin, size_t col_end, std::vector<ColumnData>& cols,
                 bool nan_to_null, PieceCounts& counts, std::vector<Buffer>& texts) {
    texts.clear();
    texts.resize(meta.size());
    for (size_t c = col_begin; c < col_end; ++c) {
        duckdb_vector vec = duckdb_data_chunk_get_vector(chunk, first_vec + (c - col_begin));
        const Store store = meta[c].store;
        ColumnData& col = cols[c];
        const uint64_t* src_valid = duckdb_vector_get_validity(vec);
        const char* src = static_cast<const char*>(duckdb_vector_get_data(vec));
        const size_t width = static_cast<size_t>(store_width(store));
        char* values = col.values.data() + static_cast<size_t>(at) * width;
        if (store == Store::Text) {
            const auto* strs = reinterpret_cast<const duckdb_string_t*>(src) + off;
            size_t total = 0;
            for (idx_t i = 0; i < n; ++i) {
                if (!src_valid || bit_at(src_valid, off + i)) total += str_len(strs[i]);
            }
            if (total > std::numeric_limits<uint32_t>::max()) throw std::length_error("text piece too large");
            // 12 spare bytes: an inlined string is copied with one fixed-size move.
            Buffer& text = texts[c];
            text = Buffer(total + 12);
            char* dst = text.data();
            auto* ends = reinterpret_cast<uint32_t*>(values);
            size_t pos = 0;
            for (idx_t i = 0; i < n; ++i) {
                if (!src_valid || bit_at(src_valid, off + i)) {
                    const uint32_t len = str_len(strs[i]);
                    if (len <= 12) std::memcpy(dst + pos, strs[i].value.inlined.inlined, 12);
                    else std::memcpy(dst + pos, strs[i].value.pointer.ptr, len);
                    pos += len;
                }
                ends[i] = static_cast<uint32_t>(pos);
            }
        } else {
            std::memcpy(values, src + off * width, n * width);
        }
        const bool nan_check = nan_to_null && (store == Store::F64 || store == Store::F32);
        auto* valid = reinterpret_cast<uint64_t*>(col.valid.data());
        qint64 valid_rows = 0;
        for (idx_t i = 0; i < n; i += 64) {
            const idx_t count = std::min<idx_t>(64, n - i);
            uint64_t bits = bits_from(src_valid, off + i, count);
            if (nan_check) {
                const uint64_t nans = bits & (store == Store::F64 ? nan_bits<double>(values + i * 8, count)
                                                                   : nan_bits<float>(values + i * 4, count));
                counts.nans[c] += std::popcount(nans);
                bits &= ~nans;
            }
            valid_rows += std::popcount(bits);
            if (bits) or_bits(valid, at + static_cast<qint64>(i), count, bits);
        }
        counts.nulls[c] += static_cast<qint64>(n) - valid_rows;
    }
}

// Sizes every column's buffers for `total` rows; validity starts all-missing.
void allocate_columns(FrameData* data, qint64 total) {
    data->cols.clear();
    data->cols.resize(data->meta.size());
    const size_t rows = static_cast<size_t>(total);
    for (size_t c = 0; c < data->meta.size(); ++c) {
        ColumnData& col = data->cols[c];
        col.values = Buffer(rows * static_cast<size_t>(store_width(data->meta[c].store)));
        col.valid = Buffer((rows + 63) / 64 * sizeof(uint64_t));
        if (!col.valid.empty()) std::memset(col.valid.data(), 0, col.valid.size());
    }
}

struct Piece {
    qint64 first = 0;
    qint64 rows = 0;
    std::vector<Buffer> texts;
};

// Orders the pieces, checks that they cover rows 0..total-1 exactly once, and moves them into the frame.
bool adopt_pieces(FrameData* data, std::vector<Piece>& pieces, const PieceCounts& counts, qint64 total,
                  std::vector<int>& nan_columns) {
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.first < b.first; });
    qint64 next = 0;
    for (const Piece& p : pieces) {
        if (p.first != next) return false;
        next += p.rows;
    }
    if (next != total) return false;
    for (size_t c = 0; c < data->meta.size(); ++c) {
        if (data->meta[c].store != Store::Text) continue;
        ColumnData& col = data->cols[c];
        col.texts.reserve(pieces.size());
        col.piece_starts.reserve(pieces.size());
        for (Piece& p : pieces) {
            col.piece_starts.push_back(p.first);
            col.texts.push_back(std::move(p.texts[c]));
        }
    }
    data->rows = total;
    for (size_t c = 0; c < data->meta.size(); ++c) {
        data->meta[c].null_count = counts.nulls[c];
        if (counts.nans[c] > 0) nan_columns.push_back(static_cast<int>(c));
        // A column without a missing value needs no mask.
        if (data->meta[c].null_count == 0) data->cols[c].valid = Buffer();
    }
    return true;
}

}  // namespace

// The fetch's select list over a frame's columns (ENUM as its label text); `first` >= 0: `count` columns from it.
QString fetch_list(const std::vector<ColumnMeta>& meta, int first, int count) {
    QStringList out;
    for (size_t i = 0; i < meta.size(); ++i) {
        if (first >= 0 && (static_cast<int>(i) < first || static_cast<int>(i) >= first + count)) continue;
        const QString id = sql::ident(meta[i].name);
        out << (meta[i].dtype == DType::Category ? QStringLiteral("CAST(%1 AS VARCHAR)").arg(id) : id);
    }
    return out.join(QStringLiteral(", "));
}

static QString frame_key(const FrameData& data) {
    return data.order_column.isEmpty() ? QStringLiteral("rowid") : sql::ident(data.order_column);
}

qint64 table_rows(ConnLease& conn, const QString& ref) {
    const auto count = conn.query_rows(SqlQuery{QStringLiteral("SELECT count(*) FROM ") + ref, {}});
    return count.empty() ? 0 : count[0][0].as_int();
}

// `source`: what follows FROM (a paged frame's block or column); empty: the frame's table. `params`: the values
// of the `?` in `source`.
void fetch_ordered(ConnLease& conn, FrameData* data, const QString& select, qint64 total,
                   const MaterializeOptions& opts, std::vector<int>& nan_columns, const QString& source,
                   const std::vector<Value>& params) {
    allocate_columns(data, total);
    Prepared p;
    prepare_bound(conn.raw(),
                  SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(select, source.isEmpty() ? frame_ref(data->table) : source), params}, p);
    Result r;
    run_pending(conn.raw(), p.s, opts.interrupted, true, r);
    PieceCounts counts(data->meta.size());
    std::vector<Piece> pieces;
    qint64 pos = 0;
    for (;;) {
        if (opts.interrupted && opts.interrupted()) throw InterruptedError();
        duckdb_data_chunk ch = duckdb_fetch_chunk(r.r);
        if (!ch) break;
        const idx_t n = duckdb_data_chunk_get_size(ch);
        try {
            if (n > 0) {
                if (pos + static_cast<qint64>(n) > total) {
                    throw CoreError(ErrorKind::Internal, QStringLiteral("The frame changed while it was read."));
                }
                Piece piece;
                piece.first = pos;
                piece.rows = static_cast<qint64>(n);
                write_piece(ch, 0, 0, n, pos, data->meta, 0, data->meta.size(), data->cols, opts.nan_to_null, counts,
                            piece.texts);
                pieces.push_back(std::move(piece));
                pos += static_cast<qint64>(n);
            }
        } catch (...) {
            duckdb_destroy_data_chunk(&ch);
            throw;
        }
        duckdb_destroy_data_chunk(&ch);
    }
    if (!adopt_pieces(data, pieces, counts, total, nan_columns)) {
        throw CoreError(ErrorKind::Internal, QStringLiteral("The frame changed while it was read."),
                        QStringLiteral("%1 of %2 rows").arg(QString::number(pos), QString::number(total)));
    }
}

BlockSource block_source(const FrameData& frame) {
    return BlockSource{frame_table_ref(frame), frame_key(frame), frame.columns, frame.meta};
}

// Rows [first, first + rows) read from `source` (what follows FROM), which yields exactly those rows in order.
static std::shared_ptr<FrameData> fetch_rows_from(const BlockSource& s, const QString& source, qint64 first, qint64 rows,
                                           bool nan_to_null, std::vector<int>* nan_columns) {
    auto b = std::make_shared<FrameData>();
    b->columns = s.columns;
    b->meta = s.meta;
    b->first_row = first;
    ConnLease conn = engine_glbl().connect();
    std::vector<int> nans;
    MaterializeOptions opts;
    opts.nan_to_null = nan_to_null;
    const qsizetype ncols = s.columns.size();
    if (ncols <= kCaptureBatch) {
        fetch_ordered(conn, b.get(), fetch_list(s.meta), rows, opts, nans, source);
        if (nan_columns) *nan_columns = std::move(nans);
        return b;
    }
    // A wide frame in statements of kCaptureBatch columns (binding is quadratic in a statement's columns).
    b->cols.resize(s.meta.size());
    for (qsizetype begin = 0; begin < ncols; begin += kCaptureBatch) {
        const qsizetype count = std::min(kCaptureBatch, ncols - begin);
        FrameData part;
        part.meta.assign(s.meta.begin() + begin, s.meta.begin() + begin + count);
        fetch_ordered(conn, &part, fetch_list(s.meta, static_cast<int>(begin), static_cast<int>(count)), rows, opts, nans, source);
        for (qsizetype c = 0; c < count; ++c) {
            b->cols[static_cast<size_t>(begin + c)] = std::move(part.cols[static_cast<size_t>(c)]);
            b->meta[static_cast<size_t>(begin + c)].null_count = part.meta[static_cast<size_t>(c)].null_count;
        }
        for (int& c : nans) c += static_cast<int>(begin);
        if (nan_columns) nan_columns->insert(nan_columns->end(), nans.begin(), nans.end());
        nans.clear();
    }
    b->rows = rows;
    return b;
}

std::shared_ptr<FrameData> fetch_rows(const BlockSource& s, qint64 first, qint64 rows, bool nan_to_null,
                                      std::vector<int>* nan_columns) {
    // No ORDER BY: the engine keeps insertion order (a locked setting), and the key, rowid or the order column
    // a copy numbered by rowid, rises with it. The sort cost a fifth to a quarter of a block read.
    const QString source = QStringLiteral("%1 WHERE %2 >= %3 AND %2 < %4")
                               .arg(s.ref, s.key, QString::number(first), QString::number(first + rows));
    return fetch_rows_from(s, source, first, rows, nan_to_null, nan_columns);
}

// Every row of a table read by rowid (one that no statement has deleted from): a plain scan gives them in
// rowid order (the engine preserves insertion order), without the range filter and the sort a block read needs
// (half the time of a one-block result's read).
std::shared_ptr<FrameData> fetch_whole_table(const BlockSource& s, qint64 rows, bool nan_to_null, std::vector<int>* nan_columns) {
    return fetch_rows_from(s, s.ref, 0, rows, nan_to_null, nan_columns);
}


std::shared_ptr<const FrameData> fetch_block(const FrameData& frame, qint64 first, qint64 rows) {
    if (frame.behind)
        if (auto b = fetch_block_behind(frame, first, rows)) return b;
    return fetch_rows(block_source(frame), first, rows, false);
}

std::shared_ptr<const FrameData> fetch_column(const FrameData& frame, int col) {
    auto c = std::make_shared<FrameData>();
    c->columns = QStringList{frame.columns.value(col)};
    c->meta = {frame.meta[static_cast<size_t>(col)]};
    ConnLease conn = engine_glbl().connect();
    std::vector<int> nans;
    // Insertion order, which the statistics reading it do not need anyway: no sort. A table still written is read
    // through its input.
    QString from, key;
    std::shared_ptr<const void> hold;
    if (!read_through_behind(frame, from, key, hold)) from = frame_table_ref(frame);
    fetch_ordered(conn, c.get(), fetch_list(frame.meta, col), frame.rows, MaterializeOptions{}, nans, from);
    return c;
}

}  // namespace vantoracore::detail
