#include "sources/json_reader.h"
#include "sources/wide_table.h"

#include "frame/duck_util.h"
#include "sources/column_names.h"
#include "sources/file_scan.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"
#include "vantoracore/work_shares.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUtf8StringView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantoracore::detail {

QString LoadTable::ref() const {
    const QString r = QStringLiteral("frames.") + sql::ident(table);
    return database.isEmpty() ? r : sql::ident(database) + QLatin1Char('.') + r;
}

TableGuard::~TableGuard() {
    if (table.isEmpty()) return;
    try {
        lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + LoadTable{table, database}.ref(), {}});
    } catch (...) {
    }
}

namespace {

// One JSON value's plain text: a string as itself, a float in Python's repr (DuckDB's DOUBLE text is the
// same shortest round trip), an integer's digits, true/false as pandas prints them; objects and arrays as
// compact JSON text. JSON null is missing.
QString plain_text_expr(const QString& e) {
    return QStringLiteral(
               "CASE json_type(%1) WHEN 'VARCHAR' THEN json_extract_string(%1, '$') "
               "WHEN 'DOUBLE' THEN CAST(TRY_CAST(%1 AS DOUBLE) AS VARCHAR) "
               "WHEN 'BOOLEAN' THEN CASE WHEN CAST(%1 AS BOOLEAN) THEN 'True' ELSE 'False' END "
               "WHEN 'NULL' THEN NULL ELSE json_extract_string(%1, '$') END")
        .arg(e);
}

bool is_nested_type(const QString& t) {
    return t.startsWith(QLatin1String("STRUCT(")) || t.startsWith(QLatin1String("MAP(")) ||
           t.startsWith(QLatin1String("UNION(")) || t.endsWith(QLatin1Char(']'));
}


void alter_column(ConnLease& lease, const QString& ref, const QString& col, const QString& type, const QString& expr,
                  const std::function<bool()>& interrupted) {
    lease.execute({QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE %3 USING %4").arg(ref, col, type, expr), {}},
                  interrupted);
}

// RFC 6901 pointer to one key of an object (DuckDB's path parser has no escape for quotes in "$.key").
QString pointer_to(QString key) {
    key.replace(QLatin1Char('~'), QLatin1String("~0"));
    key.replace(QLatin1Char('/'), QLatin1String("~1"));
    return QLatin1Char('/') + key;
}

// Reads left to finish after a cancel. Joined before the engine goes: the list is made at the first such read,
// after the engine, so it is destroyed before it.
class LeftReads {
public:
    static LeftReads& get() {
        static LeftReads reads;
        return reads;
    }
    // `ended` turns true as the thread's last act.
    void add(std::thread t, std::shared_ptr<std::atomic<bool>> ended) {
        const std::lock_guard<std::mutex> hold(m_lock);
        for (auto it = m_reads.begin(); it != m_reads.end();) {
            if (it->second->load()) {
                it->first.join();
                it = m_reads.erase(it);
            } else {
                ++it;
            }
        }
        m_reads.emplace_back(std::move(t), std::move(ended));
    }
    bool running() {
        const std::lock_guard<std::mutex> hold(m_lock);
        return std::any_of(m_reads.begin(), m_reads.end(), [](const auto& r) { return !r.second->load(); });
    }
    ~LeftReads() {
        for (auto& r : m_reads) r.first.join();
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> m_reads;
};

// What the load and its read share.
struct JsonRead {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    bool left = false;  // the load was cancelled: the read drops its table when it ends
    qint64 rows = -1;
    std::exception_ptr failure;
    std::shared_ptr<void> keep;
};

// Runs `create` (a CREATE TABLE <t> AS ... over DuckDB's JSON reader) on a thread and connection of its own, never
// interrupted (see the header). A cancel ends this call at once with InterruptedError and leaves the read to
// finish there: it drops <t> then. `keep` is held until the create ends, either way. Gives the row count the
// create reports.
qint64 create_left_on_cancel(const SqlQuery& create, const LoadTable& t, const std::function<bool()>& interrupted,
                             std::shared_ptr<void> keep) {
    auto read = std::make_shared<JsonRead>();
    read->keep = std::move(keep);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([read, create, t, ended] {
        qint64 rows = -1;
        std::exception_ptr failure;
        ConnLease own;
        try {
            own = engine_glbl().connect();
            rows = execute_create(own, create, {});  // never interrupted (see the header)
        } catch (...) {
            failure = std::current_exception();
        }
        // What the read needed (its file's folder or lease) goes with it: a writer waiting on the lease goes on.
        read->keep.reset();
        std::unique_lock<std::mutex> hold(read->lock);
        read->done = true;
        read->rows = rows;
        read->failure = failure;
        if (read->left) {
            hold.unlock();
            try {
                if (own.is_valid()) own.execute({QStringLiteral("DROP TABLE IF EXISTS ") + t.ref(), {}});
            } catch (...) {
            }
            *ended = true;
            return;
        }
        read->cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(read->lock);
        while (!read->cv.wait_for(hold, std::chrono::milliseconds(20), [&] { return read->done; })) {
            if (interrupted && interrupted()) {
                read->left = true;
                hold.unlock();
                LeftReads::get().add(std::move(reader), ended);
                throw InterruptedError();
            }
        }
    }
    reader.join();
    if (read->failure) std::rethrow_exception(read->failure);
    return read->rows;
}

// A small result (counts, keys, kinds) of a statement that may take a while over large records: stopped by
// `interrupted` like any create (InterruptedError).
std::vector<std::vector<Value>> rows_of(ConnLease& lease, const SqlQuery& q, const std::function<bool()>& interrupted) {
    Prepared p;
    prepare_bound(lease.raw(), q, p);
    Result r;
    run_pending(lease.raw(), p.s, interrupted, false, r);
    const idx_t ncols = duckdb_column_count(&r.r);
    std::vector<std::unique_ptr<LogicalType>> types;
    for (idx_t c = 0; c < ncols; ++c) types.push_back(std::make_unique<LogicalType>(duckdb_column_logical_type(&r.r, c)));
    std::vector<std::vector<Value>> rows;
    for (;;) {
        duckdb_data_chunk ch = duckdb_fetch_chunk(r.r);
        if (!ch) break;
        const idx_t n = duckdb_data_chunk_get_size(ch);
        try {
            for (idx_t i = 0; i < n; ++i) {
                std::vector<Value> row;
                row.reserve(ncols);
                for (idx_t c = 0; c < ncols; ++c) row.push_back(read_vector_cell(duckdb_data_chunk_get_vector(ch, c), types[c]->t, i));
                rows.push_back(std::move(row));
            }
        } catch (...) {
            duckdb_destroy_data_chunk(&ch);
            throw;
        }
        duckdb_destroy_data_chunk(&ch);
    }
    return rows;
}

// A read that failed on a record its detected types do not take (DuckDB's "JSON transform error": an unknown key,
// a value of another kind), as opposed to text that is not JSON.
bool is_json_transform_error(const CoreError& e) {
    return e.details().contains(QLatin1String("JSON transform error")) || e.message().contains(QLatin1String("JSON transform error"));
}

// Files nested beyond what the typed reader survives: every record as JSON, fields picked by key, and each
// field typed from the kinds of JSON values it holds (all integers, all numbers, all booleans, all strings),
// else plain text.
void create_from_objects(ConnLease& lease, const LoadTable& t, const QString& path, const std::function<bool()>& interrupted,
                         const QString& scratch, std::shared_ptr<void> keep) {
    TableGuard guard{lease, scratch, t.database};
    const QString raw = t.beside(scratch).ref();
    // The object scan is DuckDB's JSON reader too: interrupted, it went on for seconds.
    create_left_on_cancel({QStringLiteral("CREATE TABLE %1 AS SELECT json AS j FROM read_json_objects($1, format='auto')").arg(raw),
                           {Value::from_text(path)}},
                          t.beside(scratch), interrupted, std::move(keep));
    // Each look over the records parses every one of them again (seconds for deep ones): each is interruptible.
    const auto shape = rows_of(
        lease, {QStringLiteral("SELECT count(*) FILTER (WHERE json_type(j) IS DISTINCT FROM 'OBJECT') FROM %1").arg(raw), {}},
        interrupted);
    QStringList keys;
    if (!shape.empty() && shape[0][0].as_int() == 0) {
        // Keys in the order they first appear.
        const auto rows = rows_of(
            lease,
            {QStringLiteral("SELECT k FROM (SELECT rowid AS r, unnest(json_keys(j)) AS k, unnest(range(len(json_keys(j)))) AS p "
                            "FROM %1) GROUP BY k ORDER BY min(r::HUGEINT * 4294967296 + p)")
                 .arg(raw),
             {}},
            interrupted);
        for (const auto& r : rows) keys << r[0].as_text();
    }
    const QString ref = t.ref();
    QStringList cols;
    if (keys.isEmpty()) {
        cols << QStringLiteral("json");
        lease.execute({QStringLiteral("CREATE TABLE %1 AS SELECT j AS json FROM %2").arg(ref, raw), {}}, interrupted);
    } else {
        cols = engine_unique_names(keys);
        QStringList select;
        SqlQuery q;
        for (int i = 0; i < keys.size(); ++i) {
            select << QStringLiteral("json_extract(j, $%1) AS %2").arg(QString::number(i + 1), sql::ident(cols[i]));
            q.params.push_back(Value::from_text(pointer_to(keys[i])));
        }
        q.text = QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3").arg(ref, select.join(QStringLiteral(", ")), raw);
        lease.execute(q, interrupted);
    }
    QStringList kinds_sel;
    for (const QString& c : cols) kinds_sel << QStringLiteral("string_agg(DISTINCT json_type(%1), ',')").arg(sql::ident(c));
    const auto kinds = rows_of(lease, {QStringLiteral("SELECT %1 FROM %2").arg(kinds_sel.join(QStringLiteral(", ")), ref), {}}, interrupted);
    for (int i = 0; i < cols.size(); ++i) {
        const QString id = sql::ident(cols[i]);
        QSet<QString> k;
        if (!kinds.empty())
            for (const QString& s : kinds[0][static_cast<size_t>(i)].as_text().split(QLatin1Char(','), Qt::SkipEmptyParts)) k.insert(s);
        k.remove(QStringLiteral("NULL"));
        auto only = [&](std::initializer_list<const char*> allowed) {
            if (k.isEmpty()) return false;
            for (const QString& s : k) {
                bool ok = false;
                for (const char* a : allowed) ok = ok || s == QLatin1String(a);
                if (!ok) return false;
            }
            return true;
        };
        if (only({"BIGINT", "UBIGINT"})) {
            try {
                alter_column(lease, ref, id, QStringLiteral("BIGINT"), QStringLiteral("CAST(%1 AS BIGINT)").arg(id), interrupted);
                continue;
            } catch (const InterruptedError&) {
                throw;
            } catch (const CoreError&) {
                // beyond 64 bits: read as numbers below
            }
        }
        if (only({"BIGINT", "UBIGINT", "DOUBLE"}))
            alter_column(lease, ref, id, QStringLiteral("DOUBLE"), QStringLiteral("CAST(%1 AS DOUBLE)").arg(id), interrupted);
        else if (k.isEmpty())
            alter_column(lease, ref, id, QStringLiteral("DOUBLE"), QStringLiteral("CAST(NULL AS DOUBLE)"), interrupted);
        else if (only({"BOOLEAN"}))
            alter_column(lease, ref, id, QStringLiteral("BOOLEAN"), QStringLiteral("CAST(%1 AS BOOLEAN)").arg(id), interrupted);
        else
            alter_column(lease, ref, id, QStringLiteral("VARCHAR"), plain_text_expr(id), interrupted);
    }
}

}  // namespace

bool json_reads_left_running() { return LeftReads::get().running(); }

bool JsonNestingScan::feed(const QByteArray& bytes, int stop_above) {
    return feed(bytes.constData(), bytes.size(), stop_above);
}

bool JsonNestingScan::feed(const char* p, qint64 n, int stop_above) {
    for (qint64 i = 0; i < n; ++i) {
        const char c = p[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stop_above) return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

namespace {

// A piece scanned from one start state, depth counted from 0 and let go below it: the change, the lowest and
// highest depth on the way, and the state the piece ends in. Not `exact`: the fast scan met a backslash
// outside a string, where it cannot follow the plain scan (which ignores it); such a piece is scanned again.
struct PieceRun {
    qint64 delta = 0, low = 0, high = 0;
    bool in_string = false, escaped = false;
    bool exact = true;
};

struct PieceRuns {
    PieceRun outside, inside;
    JsonFractionKeys outside_keys, inside_keys;  // when asked for
};

// The bytes a piece is read with around its own, for the fraction search: a key before a number of the piece's
// first bytes, a number past its end.
constexpr qint64 kFractionLead = 4096, kFractionTail = 512;

inline bool json_digit(char c) { return c >= '0' && c <= '9'; }
inline bool number_byte(char c) { return json_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }
inline bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A number token [b, e) that is not a whole number within the 64-bit integers' range: read as an integer
// column it would change, and pandas reads it as a float.
bool real_fraction(const char* b, const char* e) {
    const qsizetype n = e - b;
    if (std::find_if(b, e, [](char c) { return c == 'e' || c == 'E'; }) != e) {
        char text[80];
        if (n >= qsizetype(sizeof text)) return true;
        std::memcpy(text, b, static_cast<size_t>(n));
        text[n] = 0;
        const double v = std::strtod(text, nullptr);
        return !std::isfinite(v) || v != std::floor(v) || std::fabs(v) >= 9223372036854775808.0;
    }
    const char* dot = std::find(b, e, '.');
    const qsizetype whole_digits = (dot - b) - (b < e && *b == '-' ? 1 : 0);
    if (whole_digits > 18) return true;  // past the range, or near it
    return std::any_of(dot == e ? e : dot + 1, e, [](char c) { return c >= '1' && c <= '9'; });
}

// `at`: a '.', 'e' or 'E' outside a string, the readable bytes [lo, hi) around it. The key is the string just
// before the ':' before the number; a number after '[' or ',' is an array's element, no record's field.
void fraction_at(const char* lo, const char* hi, const char* at, JsonFractionKeys& out) {
    if (at == lo) {
        out.unknown = true;
        return;
    }
    if (!(json_digit(at[-1]) || (*at != '.' && at[-1] == '.'))) return;  // true, false
    const char* b = at;
    while (b > lo && number_byte(b[-1])) --b;
    const char* e = at;
    while (e < hi && number_byte(*e)) ++e;
    const char* k = b;
    while (k > lo && json_blank(k[-1])) --k;
    if (k == lo || e == hi) {
        out.unknown = true;
        return;
    }
    if (k[-1] != ':') return;
    --k;
    while (k > lo && json_blank(k[-1])) --k;
    if (k == lo || k[-1] != '"') {
        out.unknown = true;
        return;
    }
    const char* close = k - 1;
    const char* open = close;
    for (;;) {
        while (open > lo && open[-1] != '"') --open;
        if (open == lo) {
            out.unknown = true;
            return;
        }
        --open;
        const char* bs = open;
        while (bs > lo && bs[-1] == '\\') --bs;
        if ((open - bs) % 2 == 0) break;
    }
    const char* key = open + 1;
    const qsizetype n = close - key;
    if (std::find(key, close, '\\') != close) {
        out.unknown = true;
        return;
    }
    for (const QByteArray& have : out.keys)
        if (have.size() == n && std::memcmp(have.constData(), key, static_cast<size_t>(n)) == 0) return;
    if (real_fraction(b, e)) out.add(key, n);
}

// The fraction signs of a block's bits outside strings for each start state: `in` the bytes inside strings
// for the piece begun outside one.
inline void fractions_of_block(uint64_t signs, uint64_t in, const char* block, const char* lo, const char* hi, PieceRuns& r) {
    for (uint64_t m = signs & ~in; m; m &= m - 1) fraction_at(lo, hi, block + __builtin_ctzll(m), r.outside_keys);
    for (uint64_t m = signs & in; m; m &= m - 1) fraction_at(lo, hi, block + __builtin_ctzll(m), r.inside_keys);
}

#if defined(__SSE2__)

// The opening (`open`) and closing bits of 64 bytes, in order, on a running depth.
inline void walk_brackets(uint64_t open, uint64_t close, PieceRun& r) {
    for (uint64_t all = open | close; all != 0; all &= all - 1) {
        if (open & all & (~all + 1)) r.high = std::max(r.high, ++r.delta);
        else r.low = std::min(r.low, --r.delta);
    }
}

inline uint64_t prefix_xor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// Both start states in one pass, 64 bytes at a time: which bytes a backslash escapes (as in a string),
// then which bytes lie inside a string for a piece begun outside one; the piece begun inside one sees the
// complement. A backslash that lands outside a string for a state makes that state's run inexact.
PieceRuns run_piece_both(const unsigned char* p, qint64 n, const char* lo = nullptr, const char* hi = nullptr) {
    PieceRuns r;
    const bool fractions = lo != nullptr;
    const __m128i dot = _mm_set1_epi8('.'), exp = _mm_set1_epi8('e');  // 'E' with the 0x20 bit set
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lower = _mm_set1_epi8(0x20);
    const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');  // '[' and ']' with the 0x20 bit set
    constexpr uint64_t kEven = 0x5555555555555555ULL;
    uint64_t prev_escaped = 0, prev_in = 0;
    alignas(16) unsigned char tail[64];
    for (qint64 i = 0; i < n; i += 64) {
        const unsigned char* b = p + i;
        const qint64 len = std::min<qint64>(64, n - i);
        if (len < 64) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, b, static_cast<size_t>(len));
            b = tail;
        }
        uint64_t bs = 0, qt = 0, op = 0, cl = 0, signs = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
            const __m128i folded = _mm_or_si128(v, lower);
            const int shift = 16 * k;
            bs |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)))) << shift;
            qt |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)))) << shift;
            op |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, open)))) << shift;
            cl |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, close)))) << shift;
            if (fractions)
                signs |= static_cast<uint64_t>(static_cast<uint16_t>(
                             _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(folded, dot), _mm_cmpeq_epi8(folded, exp)))))
                         << shift;
        }
        // Runs of backslashes: every other byte after the run's start is escaped (the run may go on from
        // the 64 bytes before).
        const uint64_t escapes = bs & ~prev_escaped;
        const uint64_t follows = (escapes << 1) | prev_escaped;
        const uint64_t odd_starts = escapes & ~kEven & ~follows;
        uint64_t even_starts = 0;
        prev_escaped = __builtin_add_overflow(odd_starts, escapes, &even_starts) ? 1 : 0;
        const uint64_t escaped = (kEven ^ (even_starts << 1)) & follows;
        const uint64_t in = prefix_xor(qt & ~escaped) ^ prev_in;
        prev_in = static_cast<uint64_t>(static_cast<int64_t>(in) >> 63);
        r.outside.exact = r.outside.exact && (bs & ~in) == 0;
        r.inside.exact = r.inside.exact && (bs & in) == 0;
        walk_brackets(op & ~in, cl & ~in, r.outside);
        walk_brackets(op & in, cl & in, r.inside);
        if (signs) fractions_of_block(signs, in, reinterpret_cast<const char*>(p + i), lo, hi, r);
        if (len < 64) {
            // The escape of the byte after the piece, which the padding took.
            prev_escaped = (escaped >> len) & 1;
            prev_in = static_cast<uint64_t>(-static_cast<int64_t>((in >> (len - 1)) & 1));
        }
    }
    r.outside.in_string = prev_in != 0;
    r.inside.in_string = prev_in == 0;
    r.outside.escaped = r.outside.in_string && prev_escaped;
    r.inside.escaped = r.inside.in_string && prev_escaped;
    return r;
}

#else

// Bytes that end a run inside a string ('"', '\\') and outside one ('"' and brackets).
struct StopBytes {
    bool in_string[256] = {};
    bool outside[256] = {};
    StopBytes() {
        in_string[static_cast<unsigned char>('"')] = in_string[static_cast<unsigned char>('\\')] = true;
        for (const char c : {'"', '[', ']', '{', '}'}) outside[static_cast<unsigned char>(c)] = true;
    }
};
const StopBytes kStop;

PieceRun run_piece(const unsigned char* p, qint64 n, bool in_string) {
    PieceRun r;
    qint64 d = 0, i = 0;
    while (i < n) {
        if (in_string) {
            while (i < n && !kStop.in_string[p[i]]) ++i;
            if (i == n) break;
            if (p[i] == '\\') {
                if (i + 1 == n) {
                    r.escaped = true;
                    break;
                }
                i += 2;
                continue;
            }
            in_string = false;
            ++i;
        } else {
            while (i < n && !kStop.outside[p[i]]) ++i;
            if (i == n) break;
            const unsigned char c = p[i++];
            if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                if (++d > r.high) r.high = d;
            } else if (--d < r.low) {
                r.low = d;
            }
        }
    }
    r.delta = d;
    r.in_string = in_string;
    return r;
}

PieceRuns run_piece_both(const unsigned char* p, qint64 n, const char* lo = nullptr, const char* = nullptr) {
    PieceRuns r{run_piece(p, n, false), run_piece(p, n, true), {}, {}};
    r.outside_keys.unknown = r.inside_keys.unknown = lo != nullptr;  // not searched: any key may hold one
    return r;
}

#endif

// Hands piece `i`'s bytes to `use` (read into `buf` where they are not in memory); false when they cannot be
// read.
using UsePiece = std::function<void(const char* p, qint64 n, const char* lo, const char* hi)>;  // [lo, hi): readable around
using ReadPiece = std::function<bool(qint64 i, PieceBuffer& buf, const UsePiece& use)>;

// The pieces on up to `threads` threads (this one among them, the only one polling `interrupted`), then put together
// in order as one sequential scan would have seen them. -1 when a piece cannot be read.
int nesting_over_pieces(qint64 count, const ReadPiece& read, int stop_above, const std::function<bool()>& interrupted,
                        int threads = 16, JsonFractionKeys* fractions = nullptr, qint64 buffer = kJsonScanPiece) {
    if (count <= 0) return 0;
    std::vector<PieceRuns> runs(static_cast<size_t>(count));
    std::atomic<bool> failed{false};
    const std::size_t workers = static_cast<std::size_t>(std::max(1, threads));
    std::vector<PieceBuffer> bufs;
    bufs.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) bufs.emplace_back(buffer);
    const bool all = run_pieces(static_cast<std::size_t>(count), workers, [&](std::size_t i, std::size_t worker) {
        const bool ok = read(static_cast<qint64>(i), bufs[worker], [&](const char* p, qint64 n, const char* lo, const char* hi) {
            runs[i] = fractions ? run_piece_both(reinterpret_cast<const unsigned char*>(p), n, lo, hi)
                                : run_piece_both(reinterpret_cast<const unsigned char*>(p), n);
        });
        if (!ok) failed = true;
        return ok;
    }, interrupted);
    if (failed) return -1;
    if (!all) throw InterruptedError();

    JsonNestingScan scan;
    PieceBuffer buf(buffer);
    for (qint64 i = 0; i < count; ++i) {
        const PieceRuns& both = runs[static_cast<size_t>(i)];
        const PieceRun& r = scan.in_string ? both.inside : both.outside;
        if (fractions) {
            // The keys of the state the piece truly starts in; after a backslash its masks are off from the start.
            if (r.exact && !scan.escaped) fractions->merge(scan.in_string ? both.inside_keys : both.outside_keys);
            else fractions->unknown = true;
        }
        if (r.exact && !scan.escaped && scan.depth + r.low >= 0) {
            scan.deepest = static_cast<int>(std::max<qint64>(scan.deepest, std::min<qint64>(scan.depth + r.high, stop_above + qint64(1))));
            if (scan.deepest > stop_above) return scan.deepest;
            scan.depth = static_cast<int>(scan.depth + r.delta);
            scan.in_string = r.in_string;
            scan.escaped = r.escaped;
            continue;
        }
        // Started after a backslash, closing below the top level (which the scan ignores) or inexact: again, one
        // piece after another on this thread (all of them for a file of stray backslashes), each after a poll.
        if (interrupted && interrupted()) throw InterruptedError();
        bool more = true;
        if (!read(i, buf, [&](const char* p, qint64 n, const char*, const char*) { more = scan.feed(p, n, stop_above); })) return -1;
        if (!more) return scan.deepest;
    }
    return scan.deepest;
}

}  // namespace

int json_nesting_depth(const char* p, qint64 n, int stop_above, qint64 piece, int threads) {
    piece = std::max<qint64>(1, piece);
    const ReadPiece read = [&](qint64 i, PieceBuffer&, const UsePiece& use) {
        const qint64 begin = i * piece;
        use(p + begin, std::min(piece, n - begin), p, p + n);
        return true;
    };
    return nesting_over_pieces((n + piece - 1) / piece, read, stop_above, {}, threads);
}

int json_nesting_depth(const QString& path, int stop_above, const std::function<bool()>& interrupted, JsonFractionKeys* fractions) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const qint64 n = f.size();
    const int fd = f.handle();
    // With the fraction search, a piece is read with a lead before it and a tail after (the file's ends bound them).
    const qint64 lead = fractions ? kFractionLead : 0, tail = fractions ? kFractionTail : 0;
    const ReadPiece read = [&](qint64 i, PieceBuffer& buf, const UsePiece& use) {
        const qint64 begin = i * kJsonScanPiece, len = std::min(kJsonScanPiece, n - begin);
        const qint64 from = std::max<qint64>(0, begin - lead), to = std::min(n, begin + len + tail);
        char* data = buf.data();
        if (!data || read_at(fd, data, to - from, from) != to - from) return false;
        use(data + (begin - from), len, data, data + (to - from));
        return true;
    };
    return nesting_over_pieces((n + kJsonScanPiece - 1) / kJsonScanPiece, read, stop_above, interrupted, 16, fractions,
                               kJsonScanPiece + lead + tail);
}

QString json_format_argument(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = f.read(4096);
    if (!head.startsWith("\xEF\xBB\xBF")) return {};
    return head.mid(3).trimmed().startsWith('[') ? QStringLiteral(", format='array'") : QString();
}

namespace {
// Date fields times the record's fields past which the head's dates are typed after the read (about 40 ms of
// the bind at this many).
constexpr qint64 kTypedDatesInReadPairs = 16384;
}  // namespace

QString json_date_arguments() {
    // A trailing percent sign ('%%') no ISO value has.
    return QStringLiteral(", dateformat='%Y-%m-%d%%', timestampformat='%Y-%m-%d %H:%M:%S%%'");
}

namespace {
// The shape of an ISO date, YYYY-MM-DD: GLOB's matcher costs less than a regular expression's over every value
// (the date field of 5M records: 0.17 s of CPU).
const char* const kIsoDateShape = "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'";

// True where the text column `id` holds an ISO date (YYYY-MM-DD) DuckDB reads, as pandas would keep it.
QString iso_date_test(const QString& id) {
    return QStringLiteral("%1 GLOB %2 AND TRY_CAST(%1 AS DATE) IS NOT NULL").arg(id, QLatin1String(kIsoDateShape));
}

// The date of the text column `id` where it holds an ISO date, else null: each value matched and cast once.
QString iso_date_value(const QString& id) {
    return QStringLiteral("CASE WHEN %1 GLOB %2 THEN TRY_CAST(%1 AS DATE) END").arg(id, QLatin1String(kIsoDateShape));
}
}  // namespace

void json_iso_dates(ConnLease& lease, const LoadTable& t, const std::function<bool()>& interrupted) {
    static const QRegularExpression bounds(
        QStringLiteral("^\\[Min: [0-9]{4}-[0-9]{2}-, Max: [0-9]{4}-[0-9]{2}-, Has Unicode: false, Max String Length: 10\\]"));
    QStringList texts;
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database))
        if (c.type == DUCKDB_TYPE_VARCHAR && !c.json) texts << c.name;
    if (texts.isEmpty()) return;
    const QString ref = t.ref();
    const std::vector<QString> st = column_stats(lease, t, texts);
    QStringList candidates, tests;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (!bounds.match(st[size_t(i)]).hasMatch()) continue;
        const QString id = sql::ident(texts[i]);
        candidates << texts[i];
        tests << QStringLiteral("coalesce(bool_and(%1 IS NULL OR %2), false)").arg(id, iso_date_test(id));
    }
    // A few tests a statement: one with every column's binds in time that grows faster than its columns.
    const std::vector<Value> r = select_in_batches(lease, tests, 32, [&](const QString& select, qsizetype, qsizetype) {
        return QStringLiteral("SELECT %1 FROM %2").arg(select, ref);
    });
    std::vector<Retype> dates;
    for (qsizetype i = 0; i < candidates.size(); ++i)
        if (!r[size_t(i)].is_null() && r[size_t(i)].as_bool())
            dates.push_back({candidates[i], QStringLiteral("DATE"), QStringLiteral("CAST(%1 AS DATE)").arg(sql::ident(candidates[i]))});
    retype_columns(lease, t, dates, interrupted);
}

QStringList json_head_date_keys(const QString& path, qsizetype* keys_seen) {
    if (keys_seen) *keys_seen = 0;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray head = f.read(64 * 1024);
    if (head.startsWith("\xEF\xBB\xBF")) head.remove(0, 3);
    const char* p = head.constData();
    const qsizetype n = head.size();
    qsizetype i = 0;
    const auto blank = [&] {
        while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
    };
    // A string from its opening quote: its bytes, `escaped` when it held a backslash; false when the head ends first.
    const auto string = [&](QByteArray* out, bool* escaped) {
        const qsizetype from = ++i;
        *escaped = false;
        for (; i < n; ++i) {
            if (p[i] == '\\') {
                *escaped = true;
                ++i;
            } else if (p[i] == '"') {
                if (out) *out = QByteArray(p + from, i - from);
                ++i;
                return true;
            }
        }
        return false;
    };
    // Skips one value (nested ones whole); false when the head ends first.
    const auto skip = [&]() -> bool {
        int depth = 0;
        bool escaped = false;
        do {
            blank();
            if (i >= n) return false;
            const char c = p[i];
            if (c == '"') {
                if (!string(nullptr, &escaped)) return false;
            } else if (c == '{' || c == '[') {
                ++depth, ++i;
            } else if (c == '}' || c == ']') {
                --depth, ++i;
            } else if (c == ',' || c == ':') {
                ++i;
            } else {
                while (i < n && !std::strchr(",:{}[]\" \t\r\n", p[i])) ++i;
                if (i >= n) return false;
            }
        } while (depth > 0);
        return true;
    };
    const auto iso_date = [](const QByteArray& v) {
        static const QRegularExpression re(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
        return v.size() == 10 && re.match(QString::fromLatin1(v)).hasMatch();
    };
    QSet<QString> dates_seen, others;
    QStringList dates;  // in the order first seen
    blank();
    const bool array = i < n && p[i] == '[';
    if (array) ++i;
    // Records one after the other (or an array's items); anything but an object ends the guess.
    for (int records = 0; records < 1000; ++records) {
        blank();
        if (array && i < n && p[i] == ',') ++i, blank();
        if (i >= n || p[i] != '{') break;
        ++i;
        bool whole = false;
        QStringList rec_dates, rec_others;
        for (;;) {
            blank();
            if (i < n && p[i] == ',') ++i, blank();
            if (i >= n) break;
            if (p[i] == '}') {
                ++i;
                whole = true;
                break;
            }
            QByteArray key, value;
            bool key_escaped = false, value_escaped = false;
            if (p[i] != '"' || !string(&key, &key_escaped)) break;
            blank();
            if (i >= n || p[i] != ':') break;
            ++i;
            blank();
            if (i >= n) break;
            const QString name = QString::fromUtf8(key);
            if (p[i] == '"') {
                if (!string(&value, &value_escaped)) break;
                (!key_escaped && !value_escaped && iso_date(value) ? rec_dates : rec_others) << name;
            } else if (n - i >= 4 && std::memcmp(p + i, "null", 4) == 0 && (n - i == 4 || std::strchr(",} \t\r\n", p[i + 4]))) {
                i += 4;
            } else {
                if (!skip()) break;
                rec_others << name;
            }
        }
        if (!whole) break;  // a record the head cuts counts for nothing
        for (const QString& k : rec_others) others.insert(k);
        for (const QString& k : rec_dates)
            if (!dates_seen.contains(k)) {
                dates_seen.insert(k);
                dates << k;
            }
    }
    QStringList keys;
    for (const QString& k : dates)
        if (!others.contains(k)) keys << k;
    if (keys_seen) *keys_seen = (others | dates_seen).size();
    return keys;
}

void JsonFractionKeys::add(const char* key, qsizetype n) {
    for (const QByteArray& have : keys)
        if (have.size() == n && std::memcmp(have.constData(), key, static_cast<size_t>(n)) == 0) return;
    keys.push_back(QByteArray(key, n));
}

void JsonFractionKeys::merge(const JsonFractionKeys& o) {
    unknown = unknown || o.unknown;
    for (const QByteArray& k : o.keys) add(k.constData(), k.size());
}

bool JsonFractionKeys::holds(const QString& key) const {
    const QByteArray k = key.toUtf8();
    return unknown || std::find(keys.begin(), keys.end(), k) != keys.end();
}

QStringList plain_json_columns(ConnLease& lease, const LoadTable& t, bool nested_too, const std::function<bool()>& interrupted) {
    // Name and type text of each column. The frame's own description (no catalog query) tells the JSON type;
    // with `nested_too` the catalog's type text is read only when a column has a type the frame stores as
    // text (nested types among them).
    std::vector<std::vector<Value>> rows;
    bool stored_as_text = false;
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database)) {
        rows.push_back({Value::from_text(c.name), Value::from_text(c.json ? QStringLiteral("JSON") : QString())});
        stored_as_text = stored_as_text || (!c.json && c.type == DUCKDB_TYPE_INVALID);
    }
    if (nested_too && stored_as_text) {
        rows = lease.query_rows(
            {QStringLiteral("SELECT column_name, data_type FROM duckdb_columns() WHERE database_name = %1 AND schema_name = 'frames' "
                            "AND table_name = $1 ORDER BY column_index")
                 .arg(t.database.isEmpty() ? QStringLiteral("current_database()") : sql::literal(t.database)),
             {Value::from_text(t.table)}});
    }
    const QString ref = t.ref();
    // A JSON column without any value is float64, as pandas makes a field that is null in every record.
    QStringList counts;
    for (const auto& r : rows)
        if (r[1].as_text() == QLatin1String("JSON")) counts << QStringLiteral("count(%1)").arg(sql::ident(r[0].as_text()));
    const std::vector<Value> filled = select_in_batches(lease, counts, 512, [&](const QString& select, qsizetype, qsizetype) {
        return QStringLiteral("SELECT %1 FROM %2").arg(select, ref);
    });
    size_t json_index = 0;
    QStringList changed;
    std::vector<Retype> retyped;
    for (const auto& r : rows) {
        const QString type = r[1].as_text();
        const QString name = r[0].as_text(), id = sql::ident(name);
        if (type == QLatin1String("JSON") && json_index < filled.size() && !filled[json_index].is_null() && filled[json_index].as_int() == 0)
            retyped.push_back({name, QStringLiteral("DOUBLE"), QStringLiteral("CAST(NULL AS DOUBLE)")});
        else if (type == QLatin1String("JSON"))
            retyped.push_back({name, QStringLiteral("VARCHAR"), plain_text_expr(id)});
        else if (nested_too && is_nested_type(type))
            retyped.push_back({name, QStringLiteral("VARCHAR"), QStringLiteral("CAST(to_json(%1) AS VARCHAR)").arg(id)});
        else
            continue;
        if (type == QLatin1String("JSON")) ++json_index;
        changed << name;
    }
    retype_columns(lease, t, retyped, interrupted);
    return changed;
}

namespace {

// A non-blank line of a file: its number among all lines, and its bytes from the first that is not blank (up to
// kLongestCheckedLine and one more).
struct RecordLine {
    qint64 number = 0;
    QByteArray bytes;
};

// Lines longer than this are never parsed again here (the reader's own limit is far below it).
constexpr qsizetype kLongestCheckedLine = qsizetype(64) << 20;

// The non-blank lines counted `from` to `to` (from 1) of the file, in order: as many of them as the file has.
std::vector<RecordLine> record_lines(const QString& path, qint64 from, qint64 to) {
    std::vector<RecordLine> out;
    QFile f(path);
    if (from > to || !f.open(QIODevice::ReadOnly)) return out;
    QByteArray chunk(qsizetype(1) << 20, Qt::Uninitialized);
    qint64 line = 1, record = 0;
    bool blank = true, keep = false;
    RecordLine cur;
    for (qint64 n; (n = f.read(chunk.data(), chunk.size())) > 0;) {
        const char* p = chunk.constData();
        for (qint64 i = 0; i < n;) {
            if (blank) {
                while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r')) ++i;
                if (i == n) break;
                if (p[i] == '\n') {
                    ++line;
                    ++i;
                    continue;
                }
                blank = false;
                if (++record > to) return out;
                keep = record >= from;
                cur = RecordLine{line, {}};
            }
            const void* nl = std::memchr(p + i, '\n', static_cast<size_t>(n - i));
            const qint64 end = nl ? static_cast<const char*>(nl) - p : n;
            if (keep && cur.bytes.size() <= kLongestCheckedLine)
                cur.bytes.append(p + i, std::min<qint64>(end - i, kLongestCheckedLine + 1 - cur.bytes.size()));
            i = end;
            if (nl) {
                if (keep) out.push_back(std::move(cur));
                keep = false;
                blank = true;
                ++line;
                ++i;
            }
        }
    }
    if (keep) out.push_back(std::move(cur));
    return out;
}

// One JSON value (of any kind) and nothing else, in valid UTF-8.
bool is_one_json_value(QByteArray bytes, bool first_line) {
    if (first_line && bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    if (bytes.size() > kLongestCheckedLine || !QUtf8StringView(bytes).isValidUtf8()) return false;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + bytes + ']', &err);
    return err.error == QJsonParseError::NoError && doc.array().size() == 1;
}

}  // namespace

QString json_error_in_its_line(const QString& text, const QString& path) {
    // DuckDB's place: ", at byte B in line N:" for a record it could not parse, ", in line N:" for one it could
    // not type; "record/value N" for records it has not yet found one a line (the first line's, an array's). On
    // the first line of its text only (a query quoted below it names the path again).
    static const QRegularExpression place(QStringLiteral("(, )?(at byte \\d+ )?in (line|record/value) (\\d+)(?=:)"));
    const qsizetype first_end = text.indexOf(QLatin1Char('\n'));
    const QString first = first_end < 0 ? text : text.left(first_end);
    QRegularExpressionMatch m;
    for (auto it = place.globalMatch(first); it.hasNext();) m = it.next();
    if (!m.hasMatch()) return text;
    bool ok = false;
    const qint64 n = m.captured(4).toLongLong(&ok);
    if (!ok || n < 1) return text;
    if (m.captured(3) != QLatin1String("line")) {
        // An array's records are no lines: its count stays as it is.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return text;
        const QByteArray head = f.read(4096).trimmed();
        if (head.isEmpty() || head.startsWith('[') || head.startsWith("\xEF\xBB\xBF[")) return text;
    }
    const bool unparsed = !m.captured(2).isEmpty();
    // A record it could not parse is counted one past itself, and its byte comes from whichever of the reader's
    // threads gave the text (past the first buffers, one that met no fault): the line is the one of the two it
    // may name that does not parse, and the byte goes. A line neither names, or past the file's end, goes too.
    QString said;
    const std::vector<RecordLine> lines = record_lines(path, unparsed ? n - 1 : n, n);
    if (unparsed) {
        for (const RecordLine& l : lines) {
            if (l.number < 1 || is_one_json_value(l.bytes, l.number == 1)) continue;
            said = QStringLiteral(", in line ") + QString::number(l.number);
            break;
        }
    } else if (!lines.empty()) {
        said = QStringLiteral(", in line ") + QString::number(lines.back().number);
    }
    QString out = text;
    out.replace(m.capturedStart(0), m.capturedLength(0), said);
    return out;
}

namespace {

constexpr const char* kWiderThan64Bits = "Column %1 holds whole numbers wider than 64 bits: read as floats, rounded to about 16 significant digits.";

// The file read with its BIGINT fields (as the whole file types them) as HUGEINT; each of those then becomes
// int64 where every value fits it, else uint64, else float64, the last two told in `notices` (and named in `told`).
// pandas makes a column of Python's integers int64 or uint64 where they fit, and keeps them as they are (object)
// where they fit neither but each fits one (a number past 2^63 beside a negative one), unless one is missing
// (float64 then): such a column is text, each value's digits. pandas looks at the values in order and stops at
// the first missing one: only the numbers before it count (a column named rowid hides the order: then none may
// be missing).
qint64 create_wide_integers(ConnLease& lease, const LoadTable& t, const QString& path, const std::function<bool()>& interrupted,
                            const std::shared_ptr<void>& keep, QStringList* notices, QStringList& told) {
    const auto described = lease.query_rows(
        {QStringLiteral("DESCRIBE SELECT * FROM read_json($1, maximum_depth=%1, sample_size=-1%2%3)")
             .arg(QString::number(kJsonTypeDepth), json_format_argument(path), json_date_arguments()),
         {Value::from_text(path)}});
    QStringList columns, wide;
    for (const auto& row : described) {
        if (row.size() < 2) continue;
        const QString name = row[0].as_text();
        QString type = row[1].as_text();
        if (type == QLatin1String("BIGINT")) {
            type = QStringLiteral("HUGEINT");
            wide << name;
        }
        columns << sql::literal(name) + QStringLiteral(": ") + sql::literal(type);
    }
    if (wide.isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("it is not valid JSON"));
    const qint64 rows = create_left_on_cancel(
        {QStringLiteral("CREATE TABLE %1 AS SELECT * FROM read_json($1, maximum_depth=%2, columns={%3}%4)")
             .arg(t.ref(), QString::number(kJsonTypeDepth), columns.join(QStringLiteral(", ")), json_format_argument(path)),
         {Value::from_text(path)}},
        t, interrupted, keep);
    const QString ref = t.ref();
    bool ordered = true;
    for (const auto& row : described)
        if (!row.empty() && row[0].as_text().compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0) ordered = false;
    for (const QString& name : wide) {
        const QString id = sql::ident(name);
        const auto range = lease.query_rows(
            {QStringLiteral("SELECT coalesce(min(%1) >= -9223372036854775808 AND max(%1) <= 9223372036854775807, true), "
                            "coalesce(min(%1) >= 0 AND max(%1) <= 18446744073709551615, true), "
                            "coalesce(min(%1) >= -9223372036854775808 AND max(%1) <= 18446744073709551615, true) AND "
                            "coalesce(bool_or(CASE WHEN rowid < %3 THEN %1 > 9223372036854775807 END) AND bool_or(CASE WHEN rowid < %3 THEN %1 < 0 END), false) "
                            "FROM %2")
                 .arg(id, ref, ordered ? QStringLiteral("coalesce((SELECT min(rowid) FROM %1 WHERE %2 IS NULL), 9223372036854775807)").arg(ref, id)
                                       : QStringLiteral("(CASE WHEN (SELECT count(*) = count(%2) FROM %1) THEN 9223372036854775807 ELSE -1 END)").arg(ref, id)),
             {}});
        const bool signed_fits = !range.empty() && range[0][0].as_bool(), unsigned_fits = !range.empty() && range[0][1].as_bool();
        const bool as_text = !signed_fits && !unsigned_fits && !range.empty() && range[0][2].as_bool();
        const QString to = signed_fits ? QStringLiteral("BIGINT") : unsigned_fits ? QStringLiteral("UBIGINT") : as_text ? QStringLiteral("VARCHAR") : QStringLiteral("DOUBLE");
        if (notices && unsigned_fits && !signed_fits)
            *notices << QStringLiteral("Column %1 holds whole numbers above the 64-bit integers' range: read as unsigned 64-bit integers.").arg(name);
        else if (notices && as_text)
            *notices << QStringLiteral("Column %1 holds whole numbers above the 64-bit integers' range beside negative ones: kept as text, as pandas "
                                       "reads them, so no digit is lost.")
                            .arg(name);
        else if (notices && !signed_fits)
            *notices << QString::fromLatin1(kWiderThan64Bits).arg(name);
        if (!signed_fits) told << name;
        // Floats through the digits: DuckDB's cast of a 128-bit integer to DOUBLE is not the nearest double at a tie
        // (-9223372036854775296 read -9223372036854774784), its cast of the text is, as pandas' parse.
        const QString from = to == QLatin1String("DOUBLE") ? QStringLiteral("CAST(%1 AS VARCHAR)").arg(id) : id;
        lease.execute({QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE %3 USING CAST(%4 AS %3)").arg(ref, id, to, from), {}},
                      interrupted);
    }
    return rows;
}

// Whole numbers past both 64-bit ranges (below -2^63, above 2^64 - 1) that the reader typed DOUBLE from its
// sample, silently ("-9223372036854775809", "18446744073709551616"; pandas' reader refuses them): told as the
// road above tells them, the values staying floats. Only DOUBLE columns whose statistics reach 2^63 are looked
// at, in the file's own texts (a read of those fields alone as VARCHAR gives a number's digits as written, "1e19"
// as a float's text); `told`: columns already told.
void tell_wide_whole_floats(ConnLease& lease, const LoadTable& t, const QString& path, QStringList* notices, const QStringList& told) {
    if (!notices) return;
    QStringList doubles;
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database))
        if (c.type == DUCKDB_TYPE_DOUBLE && !told.contains(c.name)) doubles << c.name;
    if (doubles.isEmpty()) return;
    const std::vector<QString> st = column_stats(lease, t, doubles);
    QStringList open;
    for (qsizetype i = 0; i < doubles.size(); ++i)
        if (!stats_below_2p63(st[size_t(i)])) open << doubles[i];
    if (open.isEmpty()) return;
    QStringList columns, tests;
    for (const QString& c : open) {
        columns << sql::literal(c) + QStringLiteral(": 'VARCHAR'");
        tests << QStringLiteral("coalesce(bool_or(regexp_full_match(%1, '-?[0-9]+') AND coalesce(NOT (TRY_CAST(%1 AS HUGEINT) "
                                "BETWEEN -9223372036854775808 AND 18446744073709551615), true)), false)")
                     .arg(sql::ident(c));
    }
    const auto r = lease.query_rows({QStringLiteral("SELECT %1 FROM read_json($1, maximum_depth=%2, columns={%3}%4)")
                                         .arg(tests.join(QStringLiteral(", ")), QString::number(kJsonTypeDepth), columns.join(QStringLiteral(", ")),
                                              json_format_argument(path)),
                                     {Value::from_text(path)}});
    for (qsizetype i = 0; !r.empty() && i < open.size(); ++i)
        if (r[0][size_t(i)].as_bool()) *notices << QString::fromLatin1(kWiderThan64Bits).arg(open[i]);
}

// A type JSON's own values give a field: numbers, booleans, strings (VARCHAR), nulls and nested values.
bool json_value_type(const QString& type) {
    static const QStringList own{QStringLiteral("BIGINT"), QStringLiteral("UBIGINT"), QStringLiteral("HUGEINT"), QStringLiteral("DOUBLE"),
                                 QStringLiteral("BOOLEAN"), QStringLiteral("VARCHAR"), QStringLiteral("JSON"), QStringLiteral("NULL")};
    return own.contains(type) || type.startsWith(QLatin1String("STRUCT(")) || type.startsWith(QLatin1String("MAP(")) ||
           type.endsWith(QLatin1Char(']'));
}

// Columns of a kind the reader read out of the file's strings (TIME, UUID, dates and date-times: its special
// words alone it reads as 1900-01-01), but the `iso_dates` the read itself checked: the file is read again with
// those as text, every other column as the table has it, so each value is the string the file holds (`9:05`
// stays `9:05`, not `09:05:00`; an upper-case UUID keeps its case), as pandas keeps it. Gives the rows.
qint64 json_string_kinds_as_text(ConnLease& lease, const LoadTable& t, const QString& path, const std::function<bool()>& interrupted,
                                 const std::shared_ptr<void>& keep, qint64 rows, const QStringList& iso_dates) {
    QStringList columns;
    bool any = false;
    for (const auto& row : lease.query_rows({QStringLiteral("DESCRIBE ") + t.ref(), {}})) {
        if (row.size() < 2) continue;
        QString type = row[1].as_text();
        if (!json_value_type(type) && !(type == QLatin1String("DATE") && iso_dates.contains(row[0].as_text()))) {
            type = QStringLiteral("VARCHAR");
            any = true;
        }
        columns << sql::literal(row[0].as_text()) + QStringLiteral(": ") + sql::literal(type);
    }
    if (!any) return rows;
    lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + t.ref(), {}});
    return create_left_on_cancel(
        {QStringLiteral("CREATE TABLE %1 AS SELECT * FROM read_json($1, maximum_depth=%2, columns={%3}%4)")
             .arg(t.ref(), QString::number(kJsonTypeDepth), columns.join(QStringLiteral(", ")), json_format_argument(path)),
         {Value::from_text(path)}},
        t, interrupted, keep);
}

// Whether a field the reader typed JSON holds values of one kind of its own: numbers alone, true/false alone or
// strings alone. The reader types a field from its sample, and one null all through it (a refunds field that
// starts late in a long export) is JSON, whose values would load as their text; a field of such values seen in
// the sample is typed by them. Nested values (objects, arrays: the JSON columns of most files) are told by the
// first value, so only such a late field is read whole.
bool json_field_typed_late(ConnLease& lease, const LoadTable& t) {
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database)) {
        if (!c.json) continue;
        const QString id = sql::ident(c.name), ref = t.ref();
        const auto first = lease.query_rows({QStringLiteral("SELECT json_type(%1) FROM %2 WHERE %1 IS NOT NULL LIMIT 1").arg(id, ref), {}});
        if (first.empty() || first[0].empty() || first[0][0].is_null()) continue;
        const QString kind = first[0][0].as_text();
        if (kind == QLatin1String("OBJECT") || kind == QLatin1String("ARRAY")) continue;
        const auto one = lease.query_rows(
            {QStringLiteral("SELECT coalesce(bool_and(json_type(%1) IN ('BIGINT', 'UBIGINT', 'DOUBLE')) OR bool_and(json_type(%1) = 'BOOLEAN') "
                            "OR bool_and(json_type(%1) = 'VARCHAR'), false) FROM %2 WHERE %1 IS NOT NULL")
                 .arg(id, ref),
             {}});
        if (!one.empty() && !one[0].empty() && one[0][0].as_bool()) return true;
    }
    return false;
}

}  // namespace

bool stats_below_2p63(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\[Min: ([^,\\]]+), Max: ([^,\\]]+)\\]"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return false;
    bool ok_min = false, ok_max = false;
    const double lo = m.captured(1).toDouble(&ok_min), hi = m.captured(2).toDouble(&ok_max);
    if (!ok_min || !ok_max) {
        return m.captured(1) == QLatin1String("inf") && m.captured(2) == QLatin1String("-inf");
    }
    constexpr double k2p63 = 9223372036854775808.0;
    return std::isfinite(lo) && std::isfinite(hi) && lo > -k2p63 && hi < k2p63;
}

qint64 create_from_json(ConnLease& lease, const LoadTable& t, const QString& path, const std::function<bool()>& interrupted,
                        std::shared_ptr<void> keep, QStringList* notices) {
    JsonFractionKeys fractions;
    if (json_nesting_depth(path, kJsonMaxTypedDepth, interrupted, &fractions) > kJsonMaxTypedDepth) {
        create_from_objects(lease, t, path, interrupted, t.table + QStringLiteral("_objects"), std::move(keep));
        return -1;
    }
    const QString format = json_format_argument(path) + json_date_arguments();
    // The columns the head shows as dates are typed as the read goes (a second pass over a column costs as much
    // as a third of the read); a value that is not an ISO date fails that read, and the file is read again with
    // them as text, typed afterwards by the same rule.
    qsizetype head_keys = 0;
    QStringList typed_dates = json_head_date_keys(path, &head_keys);
    static const QString kNotIsoDate = QStringLiteral("vantora: a value is not an ISO date");
    const auto iso_date_or_error = [](const QString& key) {
        return QStringLiteral("CASE WHEN %1 IS NULL THEN NULL ELSE coalesce(%2, error(%3)) END").arg(sql::ident(key), iso_date_value(sql::ident(key)),
                                                                                                  sql::literal(kNotIsoDate));
    };
    // `SELECT * REPLACE` binds in time that grows with the columns times the replaced (a wide file's 400 date
    // fields among 2 000: 3.3 s for 100 records), and a second write of the made table costs as much as the read
    // (a table of 2 000 columns): there the read's columns are described first (its bind alone) and the dates
    // cast in a plain select list of every column. Where that description fails or does not hold each date
    // field as text, the made table is written again with the same cast; a value that is not such a date leaves
    // the fields as the read made them.
    const bool dates_after_read = qint64(typed_dates.size()) * qint64(head_keys) > kTypedDatesInReadPairs;
    QStringList listed;
    if (dates_after_read && !typed_dates.isEmpty()) {
        try {
            const auto described = lease.query_rows(
                {QStringLiteral("DESCRIBE SELECT * FROM read_json($1, maximum_depth=%1%2)").arg(QString::number(kJsonTypeDepth), format),
                 {Value::from_text(path)}});
            QSet<QString> texts, seen;
            bool plain = true;
            for (const auto& row : described) {
                if (row.size() < 2) {
                    plain = false;
                    break;
                }
                const QString name = row[0].as_text();
                plain = plain && !seen.contains(name.toLower());
                seen.insert(name.toLower());
                if (row[1].as_text() == QLatin1String("VARCHAR")) texts.insert(name);
            }
            for (const QString& k : typed_dates) plain = plain && texts.contains(k);
            for (const auto& row : described) {
                if (!plain) break;
                const QString name = row[0].as_text();
                listed << (typed_dates.contains(name) ? iso_date_or_error(name) + QStringLiteral(" AS ") + sql::ident(name) : sql::ident(name));
            }
            if (!plain) listed.clear();
        } catch (const InterruptedError&) {
            throw;
        } catch (const CoreError&) {
            listed.clear();  // the create tells what is wrong with the file
        }
    }
    const auto create = [&](bool whole_sample) {
        QString select = QStringLiteral("*");
        if (!typed_dates.isEmpty() && !listed.isEmpty()) {
            select = listed.join(QStringLiteral(", "));
        } else if (!typed_dates.isEmpty() && !dates_after_read) {  // emptied before any read of the whole file
            QStringList dates;
            for (const QString& k : typed_dates) dates << iso_date_or_error(k) + QStringLiteral(" AS ") + sql::ident(k);
            select = QStringLiteral("* REPLACE (%1)").arg(dates.join(QStringLiteral(", ")));
        }
        return SqlQuery{QStringLiteral("CREATE TABLE %1 AS SELECT %5 FROM read_json($1, maximum_depth=%2%3%4)")
                            .arg(t.ref(), QString::number(kJsonTypeDepth),
                                 whole_sample ? QStringLiteral(", sample_size=-1") : QString(), format, select),
                        {Value::from_text(path)}};
    };
    qint64 rows = -1;
    // Held here as well for a second read; a cancel lets it go at once, leaving the read alone to hold it.
    std::shared_ptr<void> again = keep;
    bool whole_sample = false;
    QStringList told;  // columns of whole numbers past 64 bits already told
    try {
        try {
            rows = create_left_on_cancel(create(false), t, interrupted, std::move(keep));
        } catch (const InterruptedError&) {
            throw;
        } catch (const CoreError& e) {
            // A value among the dates that is not one, or a head key the read does not have as a column of text.
            if (typed_dates.isEmpty() || (dates_after_read && listed.isEmpty()) || is_json_transform_error(e)) throw;
            typed_dates.clear();
            rows = create_left_on_cancel(create(false), t, interrupted, again);
        }
        if (dates_after_read && listed.isEmpty() && !typed_dates.isEmpty()) {
            std::vector<Retype> dates;
            for (const QString& k : typed_dates) dates.push_back({k, QStringLiteral("DATE"), iso_date_or_error(k)});
            try {
                retype_columns(lease, t, dates, interrupted, RetypeBy::Rewrite);
            } catch (const InterruptedError&) {
                throw;
            } catch (const CoreError&) {
                // A value that is not such a date, or a head key the read does not have as a column of text.
                typed_dates.clear();
            }
        }
        // A number with a fraction past the sample, in a field the reader typed whole from it, was rounded into
        // it with no error: the nesting scan's reading told the keys of such numbers, and a whole-number column
        // of one of those names is read again with the whole file as the sample (a float column then).
        if (!fractions.keys.empty() || fractions.unknown) {
            for (const auto& row : lease.query_rows({QStringLiteral("DESCRIBE ") + t.ref(), {}})) {
                static const QStringList whole_types{QStringLiteral("TINYINT"),  QStringLiteral("SMALLINT"), QStringLiteral("INTEGER"),
                                                     QStringLiteral("BIGINT"),   QStringLiteral("HUGEINT"),  QStringLiteral("UTINYINT"),
                                                     QStringLiteral("USMALLINT"), QStringLiteral("UINTEGER"), QStringLiteral("UBIGINT")};
                if (row.size() >= 2 && whole_types.contains(row[1].as_text()) && fractions.holds(row[0].as_text())) whole_sample = true;
            }
            if (whole_sample) {
                lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + t.ref(), {}});
                typed_dates.clear();
            }
        }
        // A field null all through the sample and of one kind past it: the late key's road, as its values first
        // show past the sample.
        if (!whole_sample && json_field_typed_late(lease, t)) {
            whole_sample = true;
            lease.execute({QStringLiteral("DROP TABLE IF EXISTS ") + t.ref(), {}});
            typed_dates.clear();
        }
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        // The reader types the records from a sample (its first 20 480 by default): a key or a kind that first
        // shows past it fails the read, where pandas takes every record's keys. Only then is the file read
        // again with the whole of it as the sample, so files whose keys all come early cost what they did.
        if (!is_json_transform_error(e)) throw;
        whole_sample = true;
        typed_dates.clear();
    }
    if (whole_sample) {
        try {
            rows = create_left_on_cancel(create(true), t, interrupted, again);
        } catch (const InterruptedError&) {
            throw;
        } catch (const CoreError& whole) {
            // A whole number past the 64-bit integers' range ("9223372036854775808") in a field the reader typed
            // BIGINT, which its whole-file sample does too: such fields are read as 128-bit integers and then take
            // the narrowest kind that holds every value.
            if (!(whole.details() + whole.message()).contains(QLatin1String("Failed to cast value to numerical"))) throw;
            rows = create_wide_integers(lease, t, path, interrupted, again, notices, told);
        }
    }
    tell_wide_whole_floats(lease, t, path, notices, told);  // while the file is still held
    rows = json_string_kinds_as_text(lease, t, path, interrupted, again, rows, typed_dates);
    again.reset();
    json_iso_dates(lease, t, interrupted);
    plain_json_columns(lease, t, true, interrupted);  // changes types, never the rows
    return rows;
}

}  // namespace vantoracore::detail
