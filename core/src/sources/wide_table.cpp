/*
 * Reads facts about the columns of a wide DuckDB table, and changes their types, with statements
 * that each cover many columns. Statistics come from the table's storage segments where each
 * column has one plain pair of them, and otherwise from stats() expressions sent through the
 * batching helper. Both results land in a mutex-guarded map shared by the whole process and valid
 * for one value of table_change_count(). The number test fetches text values and matches them
 * here, a short first pass leaving fewer columns for the long one. Type changes either alter
 * columns in place or write a second table that then takes the first one's name.
 */
#include "sources/wide_table.h"

#include "frame/duck_util.h"
#include "vantoracore/sql.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <optional>

namespace vantoracore::detail {

namespace {

// Columns a statement of plain references or statistics names (binding grows faster than its width).
constexpr qsizetype kColumnsPerStatement = 1024;

// A fetched chunk, destroyed on every way out.
struct Chunk {
    duckdb_data_chunk c = nullptr;
    explicit Chunk(duckdb_data_chunk x) : c(x) {}
    // The destructor frees the chunk, so a copy would free it twice.
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    ~Chunk() {
        if (c) duckdb_destroy_data_chunk(&c);
    }
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// Whether p[at, at + length of `word`) is `word` (lower-case letters) in any case.
bool word_at(const char* p, std::size_t n, std::size_t at, const char* word) {
    // Setting bit 0x20 lower-cases an ASCII letter: 'I' (0x49) becomes 'i' (0x69). Only the two
    // cases of a letter reach its lower-case form this way, so no other byte can match. The text
    // carries no terminator, hence the length test before each read.
    for (std::size_t k = 0; word[k]; ++k)
        if (at + k >= n || (p[at + k] | 0x20) != word[k]) return false;
    return true;
}

// The columns [begin, end) of `columns` over the first `rows` rows of `ref`, into `out` at the same places.
void scan_top(ConnLease& lease, const QString& ref, const QStringList& columns, const std::vector<qsizetype>& which, qint64 rows,
              TopTexts& out) {
    for (size_t begin = 0; begin < which.size(); begin += static_cast<size_t>(kColumnsPerStatement)) {
        const size_t end = std::min(which.size(), begin + static_cast<size_t>(kColumnsPerStatement));
        QStringList ids;
        for (size_t k = begin; k < end; ++k) ids << sql::ident(columns[which[k]]);
        Prepared p;
        prepare_bound(lease.raw(),
                      SqlQuery{QStringLiteral("SELECT %1 FROM %2 LIMIT %3").arg(ids.join(QStringLiteral(", ")), ref, QString::number(rows)), {}},
                      p);
        Result r;
        run_pending(lease.raw(), p.s, {}, true, r);
        // Indexed by place in this batch, while `out` is indexed by place in `columns`; `which`
        // maps one to the other.
        std::vector<char> text(end - begin);
        for (size_t k = begin; k < end; ++k) {
            const qsizetype i = which[k];
            text[k - begin] = duckdb_column_type(&r.r, static_cast<idx_t>(k - begin)) == DUCKDB_TYPE_VARCHAR;
            // A column that is not text gets both flags here and is skipped below. A text column
            // starts as unfilled and numeric, also on a second pass, which loses nothing because
            // that pass reads again from the first row.
            out.filled[size_t(i)] = !text[k - begin];
            out.numeric[size_t(i)] = 1;
        }
        for (;;) {
            Chunk ch(duckdb_fetch_chunk(r.r));
            if (!ch.c) break;
            const idx_t n = duckdb_data_chunk_get_size(ch.c);
            for (size_t k = begin; k < end; ++k) {
                const size_t i = static_cast<size_t>(which[k]);
                // Once a column has shown a word, its values in later chunks are not looked at.
                if (!text[k - begin] || !out.numeric[i]) continue;
                duckdb_vector v = duckdb_data_chunk_get_vector(ch.c, static_cast<idx_t>(k - begin));
                uint64_t* valid = duckdb_vector_get_validity(v);
                auto* s = static_cast<duckdb_string_t*>(duckdb_vector_get_data(v));
                for (idx_t row = 0; row < n; ++row) {
                    // DuckDB gives no validity mask when a vector has no nulls, so a null pointer
                    // means that each row counts.
                    if (valid && !duckdb_validity_row_is_valid(valid, row)) continue;
                    // Set before the test, so a column whose first value is a word still counts as
                    // filled. A column of nulls alone stays unfilled and numeric.
                    out.filled[i] = 1;
                    if (!pandas_number_pattern(duckdb_string_t_data(&s[row]), duckdb_string_t_length(s[row]))) {
                        out.numeric[i] = 0;
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace

// All or nothing: the first pass sorts the segments by column name, the second demands one of each
// sort for each column. Any doubt gives nullopt, on which column_stats falls back to stats().
std::optional<QHash<QString, QString>> stats_from_storage(ConnLease& lease, const LoadTable& t, const std::vector<TableColumn>& cols) {
    if (cols.empty()) return std::nullopt;
    std::vector<std::vector<Value>> rows;
    try {
        // The table's own name, ours (no quote inside): the function takes it as text. A segment's column path
        // is a text ("[2]", "[2, 0]"): its depth is its commas and one.
        rows = lease.query_rows({QStringLiteral("SELECT column_name, length(column_path) - length(replace(column_path, ',', '')) + 1, "
                                                "segment_type, stats FROM pragma_storage_info(%1)")
                                     .arg(sql::literal(t.ref())),
                                 {}});
    } catch (const CoreError&) {
        return std::nullopt;
    }
    struct Parts {
        int values = 0, validity = 0;
        QString bounds, nulls;
    };
    QHash<QString, Parts> parts;
    parts.reserve(qsizetype(cols.size()));
    for (const auto& r : rows) {
        if (r.size() != 4 || r[0].is_null() || r[1].is_null() || r[2].is_null() || r[3].is_null()) return std::nullopt;
        Parts& p = parts[r[0].as_text()];
        const qint64 depth = r[1].as_int();
        const bool validity = r[2].as_text() == QLatin1String("VALIDITY");
        const QString text = r[3].as_text();
        if (depth == 1 && !validity) {
            // The values' bounds, then null flags the values' segment does not keep.
            const qsizetype flags = text.lastIndexOf(QLatin1String("[Has Null:"));
            // A position of -1 means no null flags, 0 means no bounds before them; both are
            // refused. So is a second segment of values, whose bounds would have to be merged with
            // the first.
            if (flags <= 0 || ++p.values > 1) return std::nullopt;
            // From "[Min: 1, Max: 9][Has Null: ...]" this keeps "[Min: 1, Max: 9]"; the flags that
            // follow the bounds in the result come from the validity segment.
            p.bounds = text.left(flags);
        } else if (depth == 2 && validity) {
            if (!text.startsWith(QLatin1String("[Has Null:")) || ++p.validity > 1) return std::nullopt;
            p.nulls = text;
        } else {
            return std::nullopt;  // a nested column
        }
    }
    QHash<QString, QString> out;
    out.reserve(qsizetype(cols.size()));
    for (const TableColumn& c : cols) {
        const auto it = parts.constFind(c.name);
        // A column without segments, as in a table with no rows, ends here too.
        if (it == parts.constEnd() || it->values != 1 || it->validity != 1) return std::nullopt;
        out.insert(c.name, it->bounds + it->nulls);
    }
    return out;
}

// Tries infinity first, then starts over from the first character for a float, since only the
// float may have blanks around it. An empty text is no number.
bool pandas_number_pattern(const char* p, std::size_t n) {
    std::size_t i = 0;
    // A spelling of infinity: [+-]?inf(inity)?, any case, nothing around it.
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    // "-inf" has i = 1 and n = 4, so i + 3 == n holds; "infinity" passes by i + 8 == n. "info"
    // fits neither length and then fails as a float for want of digits.
    if (word_at(p, n, i, "inf") && (i + 3 == n || (i + 8 == n && word_at(p, n, i + 3, "inity")))) return true;
    // A float: blanks, a sign, digits with a point and more digits (either side may be empty, not both), an
    // exponent, blanks.
    i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    std::size_t whole = 0, fraction = 0;
    while (i < n && digit(p[i])) ++i, ++whole;
    if (i < n && p[i] == '.') {
        ++i;
        while (i < n && digit(p[i])) ++i, ++fraction;
    }
    // "5." passes with one whole digit and ".5" with one fraction digit, but "." and "+" have
    // neither.
    if (whole == 0 && fraction == 0) return false;
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        std::size_t k = i + 1, exponent = 0;
        if (k < n && (p[k] == '+' || p[k] == '-')) ++k;
        while (k < n && digit(p[k])) ++k, ++exponent;
        // "1e" and "1e+" are refused; "1e+5" moves on past its exponent.
        if (exponent == 0) return false;
        i = k;
    }
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
    // Anything left over refuses the text: "1 2" stops at i = 2 with n = 3.
    return i == n;
}

std::vector<QString> column_stats(ConnLease& lease, const LoadTable& t, const QStringList& columns) {
    struct Kept {
        quint64 at = 0;
        QHash<QString, QString> stats;
    };
    // Guards `kept` alone and is not held while queries run. Two callers missing together may both
    // compute the texts, and the later insert replaces the earlier.
    static QMutex lock;
    static QHash<QString, Kept> kept;  // by connection and table
    const QString key = QString::number(reinterpret_cast<quintptr>(lease.raw())) + QLatin1Char('\n') + t.ref();
    // Read before the queries: if a table changes while they run, the entry carries the older
    // count and the next call does not use it.
    const quint64 at = table_change_count();
    QHash<QString, QString> stats;
    bool have = false;
    {
        QMutexLocker l(&lock);
        const auto it = kept.constFind(key);
        if (it != kept.constEnd() && it->at == at) {
            stats = it->stats;
            have = true;
        }
    }
    if (!have) {
        const std::vector<TableColumn> cols = describe_frame_table(lease, t.table, t.database);
        if (std::optional<QHash<QString, QString>> stored = stats_from_storage(lease, t, cols)) {
            stats = std::move(*stored);
        } else {
            QStringList names, exprs;
            for (const TableColumn& c : cols) {
                names << c.name;
                exprs << QStringLiteral("stats(%1)").arg(sql::ident(c.name));
            }
            const QString ref = t.ref();
            const std::vector<Value> v = select_in_batches(lease, exprs, kColumnsPerStatement, [&](const QString& select, qsizetype, qsizetype) {
                return QStringLiteral("SELECT %1 FROM %2 LIMIT 1").arg(select, ref);
            });
            for (qsizetype i = 0; i < names.size(); ++i) stats.insert(names[i], v[size_t(i)].is_null() ? QString() : v[size_t(i)].as_text());
        }
        QMutexLocker l(&lock);
        // Entries of any other count go, so the map does not grow with tables long changed or
        // dropped.
        for (auto it = kept.begin(); it != kept.end();) it = it->at == at ? std::next(it) : kept.erase(it);
        kept.insert(key, Kept{at, stats});
    }
    std::vector<QString> out;
    out.reserve(size_t(columns.size()));
    // A name the table does not have gives an empty text, which keeps the result in step with
    // `columns`.
    for (const QString& c : columns) out.push_back(stats.value(c));
    return out;
}

std::vector<Value> select_in_batches(ConnLease& lease, const QStringList& exprs, qsizetype per_statement,
                                     const std::function<QString(const QString& select, qsizetype begin, qsizetype end)>& statement) {
    std::vector<Value> out;
    out.reserve(size_t(exprs.size()));
    // A step of zero or less would keep the loop from ever ending.
    per_statement = std::max<qsizetype>(1, per_statement);
    for (qsizetype begin = 0; begin < exprs.size(); begin += per_statement) {
        // With 2500 expressions and 1024 per statement the batches are [0, 1024), [1024, 2048) and
        // [2048, 2500).
        const qsizetype end = std::min(exprs.size(), begin + per_statement);
        const auto rows = lease.query_rows({statement(exprs.mid(begin, end - begin).join(QStringLiteral(", ")), begin, end), {}});
        // A row of unexpected width gives nulls for its whole batch, so the result has one value
        // per expression and callers may index it like `exprs`.
        for (qsizetype i = begin; i < end; ++i)
            out.push_back(!rows.empty() && rows[0].size() == size_t(end - begin) ? rows[0][size_t(i - begin)] : Value());
    }
    return out;
}

void retype_columns(ConnLease& lease, const LoadTable& t, const std::vector<Retype>& changes, const std::function<bool()>& interrupted,
                    RetypeBy by) {
    if (changes.empty()) return;
    const QString ref = t.ref();
    // An ALTER rewrites its column and copies the table's entry; the table written again costs its every cell.
    qint64 rows = by == RetypeBy::Rewrite ? 0 : -1;
    if (by == RetypeBy::Fewest && changes.size() > 8) {
        const auto n = lease.query_rows({QStringLiteral("SELECT count(*) FROM ") + ref, {}});
        rows = n.empty() || n[0].empty() ? -1 : n[0][0].as_int();
    }
    // -1 stands for "alter", and 0 for `Rewrite` can never pass this test. Twenty changes give 20
    // * 64 = 1280: a table of 1280 rows is written again, one of 1281 is altered. Up to eight
    // changes are altered without counting the rows.
    if (rows < 0 || static_cast<qint64>(changes.size()) * 64 < rows) {
        // Each column is a statement of its own, and nothing here takes back the earlier ones when
        // a later one throws.
        for (const Retype& c : changes)
            lease.execute({QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE %3 USING %4").arg(ref, sql::ident(c.column), c.type, c.value), {}},
                          interrupted);
        return;
    }
    // Points into `changes`, which outlives the map. Of two changes to one column the later
    // counts.
    QHash<QString, const Retype*> by_name;
    for (const Retype& c : changes) by_name.insert(c.column, &c);
    QStringList select;
    // Walks the table's own columns, not the changes, so the new table keeps their order.
    for (const TableColumn& c : describe_frame_table(lease, t.table, t.database)) {
        const QString id = sql::ident(c.name);
        const auto it = by_name.constFind(c.name);
        if (it == by_name.constEnd()) {
            select << id;
            continue;
        }
        const Retype& r = *it.value();
        select << QStringLiteral("CAST(%1 AS %2) AS %3").arg(r.wide_value.isEmpty() ? r.value : r.wide_value, r.type, id);
    }
    // A plain select list: `SELECT * REPLACE (...)` binds in time that grows with its columns times the replaced.
    const LoadTable fresh = t.beside(t.table + QStringLiteral("_r"));
    // The old table is dropped only after this has succeeded, so a failed cast or an interruption
    // here leaves it whole.
    lease.execute({QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3").arg(fresh.ref(), select.join(QStringLiteral(", ")), ref), {}}, interrupted);
    // This and the rename get no `interrupted`, since between them the table does not exist under
    // its own name.
    lease.execute({QStringLiteral("DROP TABLE ") + ref, {}});
    lease.execute({QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(fresh.ref(), sql::ident(t.table)), {}});
}

TopTexts top_texts(ConnLease& lease, const QString& ref, const QStringList& columns, qint64 rows) {
    TopTexts out;
    out.filled.assign(size_t(columns.size()), 0);
    out.numeric.assign(size_t(columns.size()), 0);
    if (columns.isEmpty() || rows <= 0) return out;
    // Most text columns show a word in their first rows: the rest of their rows are never read.
    std::vector<qsizetype> all(size_t(columns.size()));
    for (qsizetype i = 0; i < columns.size(); ++i) all[size_t(i)] = i;
    constexpr qint64 kFirstRows = 64;
    scan_top(lease, ref, columns, all, std::min(rows, kFirstRows), out);
    // The first pass has already covered the rows asked for.
    if (rows <= kFirstRows) return out;
    std::vector<qsizetype> open;
    // Columns with only nulls so far stay open as well, because a value may still come further
    // down.
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (out.numeric[size_t(i)]) open.push_back(i);
    if (!open.empty()) scan_top(lease, ref, columns, open, rows, out);
    return out;
}

}  // namespace vantoracore::detail
