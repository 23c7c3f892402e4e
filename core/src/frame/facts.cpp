// A new frame's facts: null counts, NaNs turned into nulls, date-only columns, and the bytes of its long texts.
#include "frame/engine_internal.h"
#include "vantoracore/core_def.h"
#include "vantoracore/sql.h"

#include <QHash>
#include <cmath>
#include <cstring>

namespace vantoracore::detail {

// Turns the NaNs of the named float columns into nulls, in one update.
void nans_to_nulls(ConnLease& conn, const QString& ref, const QStringList& columns, const std::function<bool()>& interrupted) {
    if (columns.isEmpty()) return;
    QStringList sets, conds;
    for (const QString& c : columns) {
        const QString id = sql::ident(c);
        sets << QStringLiteral("%1 = CASE WHEN isnan(%1) THEN NULL ELSE %1 END").arg(id);
        conds << QStringLiteral("isnan(%1)").arg(id);
    }
    conn.execute(SqlQuery{QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(ref, sets.join(QStringLiteral(", ")), conds.join(QStringLiteral(" OR "))), {}},
                 interrupted);
}

namespace {

// What DuckDB's own statistics of a column (its `stats()` text) rule out. DuckDB keeps them on every append
// and update and relies on them itself, so they err only on the safe side: "Has Null: true" may hold no null,
// never the other way round. It orders NaN above every number, so a float column's maximum is NaN whenever the
// column holds one. A text that does not parse says nothing.
struct StatsFacts {
    bool no_nulls = false;
    bool no_nans = false;
    qint64 max_text_length = -1;  // -1: not told
};

StatsFacts parse_stats(const QString& text, Store store) {
    StatsFacts out;
    static const QString null_tag = QStringLiteral("[Has Null: ");
    const qsizetype at = text.lastIndexOf(null_tag);
    if (at < 0) return out;
    out.no_nulls = QStringView(text).mid(at + null_tag.size()).startsWith(QLatin1String("false,"));
    // The value part ends where the null part begins; text values in it are cut to 8 bytes, so no tag
    // searched for below can hide in one.
    const QStringView head = QStringView(text).left(at);
    const auto value_after = [&](QLatin1String tag) -> QStringView {
        const qsizetype i = head.lastIndexOf(tag);
        if (i < 0) return {};
        QStringView v = head.mid(i + tag.size());
        const qsizetype close = v.indexOf(QLatin1Char(']'));
        const qsizetype comma = v.indexOf(QLatin1Char(','));
        qsizetype cut = close;
        if (comma >= 0 && (cut < 0 || comma < cut)) cut = comma;
        return cut < 0 ? v : v.left(cut);
    };
    if (store == Store::F32 || store == Store::F64) {
        const QStringView max = value_after(QLatin1String(", Max: "));
        bool ok = false;
        const double v = max.toDouble(&ok);
        out.no_nans = (ok && !std::isnan(v)) || max == QLatin1String("inf") || max == QLatin1String("-inf");
    } else if (store == Store::Text) {
        bool ok = false;
        const qint64 n = value_after(QLatin1String(", Max String Length: ")).toLongLong(&ok);
        if (ok && n >= 0) out.max_text_length = n;
    }
    return out;
}

}  // namespace

qint64 stated_max_text_length(const QString& stats_text) { return parse_stats(stats_text, Store::Text).max_text_length; }

// Facts about a frame's columns: null counts, NaNs (turned into nulls with nan_to_null) and date-only columns.
// DuckDB's statistics of the table answer first (one row read); one aggregate scan then counts only what they
// leave open. With `text_bytes`, returns the bytes of texts longer than DuckDB inlines (12), which live outside
// the table's string headers; counted for narrow frames only (an aggregate per text column costs DuckDB
// planning time, seconds over thousands of columns, and wide frames are short). With opts.same_facts, the
// columns of the same name and type take that frame's null counts and date-only flags (its rows in another order).
double read_column_facts(ConnLease& conn, FrameData& data, const MaterializeOptions& opts, bool text_bytes) {
    constexpr size_t kTextBytesMaxColumns = 64;
    constexpr qint64 kInlinedText = 12;
    const QString ref = frame_table_ref(data);
    const bool count_text = text_bytes && data.meta.size() <= kTextBytesMaxColumns;
    const FrameData* carried = opts.same_facts.data().get();
    QHash<QString, const ColumnMeta*> carried_meta;
    if (carried)
        for (const ColumnMeta& m : carried->meta) carried_meta.insert(m.name, &m);
    QStringList nan_names;
    double long_text = 0;
    if (data.rows == 0) {
        for (ColumnMeta& m : data.meta) {
            m.null_count = 0;
            m.date_only = m.store == Store::Date || m.store == Store::Timestamp;
        }
        return 0;
    }
    // The source's own null counts hold for the leading columns whose names match at their places.
    size_t stated = 0;
    while (stated < data.meta.size() && stated < opts.stated_nulls.size() && opts.stated_nulls[stated].first == data.meta[stated].name)
        ++stated;
    // A wide frame in statements over kCaptureBatch columns each (binding is quadratic in a statement's width).
    for (size_t begin = 0; begin < data.meta.size(); begin += static_cast<size_t>(kCaptureBatch)) {
        const size_t end = std::min(data.meta.size(), begin + static_cast<size_t>(kCaptureBatch));
        struct At { int nulls = -1, nans = -1, midnight = -1, text = -1; qint64 stated_nulls = 0; };
        std::vector<At> at(end - begin);
        QStringList stat_list;
        std::vector<size_t> stat_cols;
        std::vector<char> carried_col(end - begin, 0);
        for (size_t i = begin; i < end; ++i) {
            ColumnMeta& m = data.meta[i];
            const auto it = carried_meta.constFind(m.name);
            const bool text_counted = count_text && m.store == Store::Text && m.dtype != DType::Category;
            // A count its frame still waits for (its table written behind it) is counted here instead.
            qint64 carried_nulls = -1;
            if (it != carried_meta.constEnd() && it.value()->store == m.store && it.value()->dtype == m.dtype &&
                known_null_count(*carried, static_cast<size_t>(it.value() - carried->meta.data()), carried_nulls)) {
                m.null_count = carried_nulls;
                m.date_only = it.value()->date_only;
                carried_col[i - begin] = 1;
                // Its long texts still count towards the disk switch (the input's were not counted on disk).
                if (!text_counted) continue;
            }
            stat_list << QStringLiteral("stats(%1)").arg(sql::ident(m.name));
            stat_cols.push_back(i);
        }
        if (stat_cols.empty()) continue;
        std::vector<StatsFacts> told(end - begin);
        {
            const auto rows = conn.query_rows(
                SqlQuery{QStringLiteral("SELECT %1 FROM %2 LIMIT 1").arg(stat_list.join(QStringLiteral(", ")), ref), {}});
            if (!rows.empty())
                for (size_t k = 0; k < stat_cols.size(); ++k)
                    told[stat_cols[k] - begin] = parse_stats(rows[0][k].as_text(), data.meta[stat_cols[k]].store);
        }
        QStringList sel;
        for (const size_t i : stat_cols) {
            const ColumnMeta& m = data.meta[i];
            const StatsFacts& f = told[i - begin];
            const QString id = sql::ident(m.name);
            At& a = at[i - begin];
            const bool carried_facts = carried_col[i - begin];
            if (!f.no_nulls && !carried_facts) {
                // A stated count of 0 where DuckDB's statistics allow a null disagrees with them: counted.
                const qint64 told_nulls = i < stated ? opts.stated_nulls[i].second : -1;
                if (told_nulls > 0 && told_nulls <= data.rows) {
                    a.stated_nulls = told_nulls;
                } else {
                    a.nulls = static_cast<int>(sel.size());
                    sel << QStringLiteral("count(*) - count(%1)").arg(id);
                }
            }
            if ((m.store == Store::F32 || m.store == Store::F64) && opts.nan_to_null && !f.no_nans && !carried_facts) {
                a.nans = static_cast<int>(sel.size());
                sel << QStringLiteral("count_if(isnan(%1))").arg(id);  // a FILTER per column costs a chunk of every column
            }
            if (m.store == Store::Timestamp && !carried_facts) {
                a.midnight = static_cast<int>(sel.size());
                sel << QStringLiteral("coalesce(bool_and(epoch_us(%1) % 86400000000 = 0), true)").arg(id);
            }
            if (count_text && m.store == Store::Text && m.dtype != DType::Category &&
                (f.max_text_length < 0 || f.max_text_length > kInlinedText)) {
                a.text = static_cast<int>(sel.size());
                sel << QStringLiteral("coalesce(sum(CASE WHEN strlen(%1) > 12 THEN strlen(%1) END), 0)::DOUBLE").arg(id);
            }
        }
        std::vector<Value> r;
        if (!sel.isEmpty()) {
            const auto rows = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(sel.join(QStringLiteral(", ")), ref), {}});
            if (!rows.empty()) r = rows[0];
        }
        const auto value_at = [&](int index) -> const Value* {
            return index >= 0 && static_cast<size_t>(index) < r.size() ? &r[static_cast<size_t>(index)] : nullptr;
        };
        for (const size_t i : stat_cols) {
            ColumnMeta& m = data.meta[i];
            const At& a = at[i - begin];
            const Value* nulls = value_at(a.nulls);
            const Value* nan_count = value_at(a.nans);
            const Value* midnight = value_at(a.midnight);
            const Value* text = value_at(a.text);
            if (text) long_text += text->as_double();
            if (carried_col[i - begin]) continue;
            const qint64 nans = nan_count ? nan_count->as_int() : 0;
            m.null_count = (nulls ? nulls->as_int() : a.stated_nulls) + nans;
            m.date_only = m.store == Store::Date || (midnight && midnight->as_bool());
            if (nans > 0) nan_names << m.name;
        }
    }
    nans_to_nulls(conn, ref, nan_names, opts.interrupted);
    return long_text;
}

// The facts of a frame that one block holds whole, from the block's buffers (what the scan would count: the
// block was read with NaNs as nulls where the frame turns them into nulls). Returns the long texts' bytes.
double block_facts(ConnLease& conn, FrameData& data, const FrameData& block, const std::vector<int>& nan_columns,
                   const MaterializeOptions& opts) {
    constexpr qint64 kInlinedText = 12;
    double long_text = 0;
    for (size_t c = 0; c < data.meta.size(); ++c) {
        ColumnMeta& m = data.meta[c];
        const ColumnData& col = block.cols[c];
        m.null_count = block.meta[c].null_count;
        m.date_only = m.store == Store::Date;
        if (m.store == Store::Timestamp) {
            m.date_only = true;
            for (qint64 r = 0; r < block.rows && m.date_only; ++r) {
                if (block.cell_is_null(r, static_cast<int>(c))) continue;
                int64_t us = 0;
                std::memcpy(&us, col.values.data() + r * 8, 8);
                m.date_only = us % 86400000000LL == 0;
            }
        }
        if (m.store == Store::Text && m.dtype != DType::Category) {
            const auto* ends = reinterpret_cast<const uint32_t*>(col.values.data());
            size_t piece = 0;
            for (qint64 r = 0; r < block.rows; ++r) {
                while (piece + 1 < col.piece_starts.size() && col.piece_starts[piece + 1] <= r) ++piece;
                const bool starts_piece = piece < col.piece_starts.size() && col.piece_starts[piece] == r;
                const qint64 len = static_cast<qint64>(ends[r]) - (r == 0 || starts_piece ? 0 : static_cast<qint64>(ends[r - 1]));
                if (len > kInlinedText) long_text += static_cast<double>(len);
            }
        }
    }
    QStringList nan_names;
    if (opts.nan_to_null)
        for (const int c : nan_columns) nan_names << data.meta[static_cast<size_t>(c)].name;
    nans_to_nulls(conn, frame_table_ref(data), nan_names, opts.interrupted);
    return long_text;
}

// About what a frame's columns take in DuckDB's memory, before any is fetched: the fixed widths, text as
// DuckDB's 16-byte string headers, and the validity bits.
double estimated_bytes(const FrameData& data, qint64 rows) {
    double per_row = 0;
    for (const ColumnMeta& m : data.meta) per_row += store_width(m.store) + (m.store == Store::Text ? 12 : 0) + 0.125;
    return per_row * static_cast<double>(rows);
}

}  // namespace vantoracore::detail
