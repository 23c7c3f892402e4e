// A frame whose table is written behind it: the result of a query that reads one frame in memory row by row (a
// filter, a formula, a fill) is published once its row count, its facts and its first block are read from the
// query itself, while its CREATE TABLE runs on a thread of its own. Every read that needs the table itself
// (frame_table_ref: a row by its position, a read of the frame's own table) waits for the write; a failed write is
// that read's error. The frame's input stays alive until the write ends; a frame dropped meanwhile cancels its write.
// Where the caller gives the query's select list and condition, a block is read from a range of the input's rows
// until the table is written (a jump in the grid), and a reader of every row in order (a later step, an export)
// reads the query over the input (DataFrame::reading), so neither waits for the write.
#include "frame/engine_internal.h"
#include "frame/frame_files.h"
#include "vantoracore/sql.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace vantoracore {

namespace detail {

struct WriteBehind {
    QString table;
    std::atomic<bool> cancel{false};
    std::atomic<bool> ok{false};  // ended without an error (the reads' fast path)
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    bool abandoned = false;  // its frame went first: the writer drops the table
    qint64 made_rows = -1;   // the row count the CREATE reported
    std::exception_ptr error;
    DataFrame input;  // the frame the query reads, until the write ends

    // Reading blocks from the input until the table is written (empty select: not given). Set before the frame is
    // published, never changed after.
    SqlQuery select, where;
    QString input_ref;
    bool same_rows = false;  // result row r is input row r
    // Some rows (a filter): the result rows before each range of kRangeRows input rows, and the total last.
    std::vector<qint64> starts;
    // The query over the input as a relation without parameters, its rows ordered by the input's row (kInputRow);
    // empty when a parameter has no exact literal here.
    QString read_through;
    // Columns counted in the written table instead of the query (its column-wide computation made once): each
    // column's place in `behind_meta` or -1, set before the frame is published; their null counts, set by the
    // writer before the write ends.
    std::vector<int> counted_at;
    std::vector<ColumnMeta> behind_meta;
    std::vector<qint64> behind_nulls;
    // The same counts asked before the write ended, read through the input (under `mutex`; -1: not yet).
    std::vector<qint64> early_nulls;
};

namespace {
// Input rows per entry of a filter's row map: a block read scans at most two such ranges more than it keeps.
constexpr qint64 kRangeRows = 16384;
constexpr const char* kInputRow = "__vnt_input_row";

// A bound value as SQL of the same type and value; false when there is none here.
bool exact_literal(const Value& v, QString& out) {
    switch (v.kind()) {
    case Value::Kind::Null: out = QStringLiteral("NULL"); return true;
    case Value::Kind::Bool: out = v.as_bool() ? QStringLiteral("true") : QStringLiteral("false"); return true;
    case Value::Kind::Int: out = QStringLiteral("CAST(%1 AS BIGINT)").arg(v.as_int()); return true;
    case Value::Kind::UInt: out = QStringLiteral("CAST(%1 AS UBIGINT)").arg(v.as_uint()); return true;
    case Value::Kind::Double: {
        const double d = v.as_double();
        // 'g' 17 (9 for a float) reads back as the same number; DuckDB casts 'nan' and '[-]inf' too.
        const QString text = std::isnan(d) ? QStringLiteral("nan")
                             : std::isinf(d) ? (d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf"))
                                             : QString::number(d, 'g', v.is_float32() ? 9 : 17);
        out = QStringLiteral("CAST('%1' AS %2)").arg(text, v.is_float32() ? QStringLiteral("FLOAT") : QStringLiteral("DOUBLE"));
        return true;
    }
    case Value::Kind::Text:
        if (v.as_text().contains(QChar(0))) return false;
        out = QStringLiteral("CAST(%1 AS VARCHAR)").arg(sql::literal(v.as_text()));
        return true;
    case Value::Kind::Timestamp: out = QStringLiteral("make_timestamp(CAST(%1 AS BIGINT))").arg(v.micros()); return true;
    case Value::Kind::TimestampTZ:
    case Value::Kind::Interval: return false;
    }
    return false;
}

// `text` with each `?` outside quotes and comments replaced by its parameter's literal, in order; empty when one
// has none. The texts are the step engine's own: literals in single quotes, names in double quotes.
QString inline_params(const QString& text, const std::vector<Value>& params, size_t& next) {
    QString out;
    out.reserve(text.size() + 16 * static_cast<qsizetype>(params.size()));
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            out += c;
            if (c == quote) quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out += c;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < text.size() && text[i + 1] == QLatin1Char('-')) return {};
        if (c == QLatin1Char('$')) return {};  // numbered parameters are not ours
        if (c != QLatin1Char('?')) {
            out += c;
            continue;
        }
        QString lit;
        if (next >= params.size() || !exact_literal(params[next++], lit)) return {};
        out += QLatin1Char('(') + lit + QLatin1Char(')');
    }
    return quote.isNull() ? out : QString();
}
}  // namespace

namespace {

struct Writers {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    std::vector<std::weak_ptr<WriteBehind>> all;
    std::function<void(const QString&)> hook;
};

// Never destroyed: the engine, a static itself, waits on it when it closes.
Writers& writers() {
    static auto* w = new Writers;
    return *w;
}

void write_table(const std::shared_ptr<WriteBehind>& w, const SqlQuery& create, const std::function<void(const QString&)>& hook) {
    std::exception_ptr error;
    qint64 made = -1;
    std::vector<qint64> nulls;
    try {
        if (hook) hook(w->table);
        DuckEngine* engine = live_engine();
        if (!engine || w->cancel.load()) throw InterruptedError();
        ConnLease conn = engine->connect();
        made = execute_create(conn, create, [w] { return w->cancel.load(); });
        if (!w->behind_meta.empty()) {
            if (w->cancel.load()) throw InterruptedError();
            // The table's own statistics first, then one scan of the stored columns: the facts the plain road reads.
            FrameData written;
            written.table = w->table;
            written.rows = made;
            written.meta = w->behind_meta;
            struct Keep {
                FrameData& f;
                ~Keep() { f.table.clear(); }  // the frame's table, not this reader's to drop
            } keep{written};
            read_column_facts(conn, written, MaterializeOptions{}, false);
            nulls.reserve(written.meta.size());
            for (const ColumnMeta& m : written.meta) nulls.push_back(m.null_count);
        }
    } catch (...) {
        error = std::current_exception();
    }
    DataFrame input;
    bool drop = false;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->ended = true;
        w->made_rows = made;
        w->behind_nulls = std::move(nulls);
        w->error = error;
        w->ok = !error;
        drop = w->abandoned;
        input = std::move(w->input);
    }
    w->ended_cv.notify_all();
    if (drop)
        if (DuckEngine* e = live_engine()) e->drop_later(w->table);
    input = DataFrame();
    Writers& all = writers();
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        --all.running;
    }
    all.idle.notify_all();
}

void start_writer(const std::shared_ptr<WriteBehind>& w, SqlQuery create) {
    Writers& all = writers();
    std::function<void(const QString&)> hook;
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        std::erase_if(all.all, [](const std::weak_ptr<WriteBehind>& x) { return x.expired(); });
        all.all.push_back(w);
        ++all.running;
        // The hook set when the write starts holds it, however late its thread runs.
        hook = all.hook;
    }
    try {
        std::thread([w, create = std::move(create), hook = std::move(hook)] { write_table(w, create, hook); }).detach();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(all.mutex);
            --all.running;
        }
        all.idle.notify_all();
        throw;
    }
}

// Waits for the writer to end, whatever it ended with (a frame that is not published).
void cancel_and_wait(WriteBehind& w) {
    w.cancel = true;
    std::unique_lock<std::mutex> lock(w.mutex);
    w.ended_cv.wait(lock, [&] { return w.ended; });
}

}  // namespace

void wait_table(const FrameData& frame) {
    if (!frame.behind) return;
    WriteBehind& w = *frame.behind;
    if (!w.ok.load()) {
        std::unique_lock<std::mutex> lock(w.mutex);
        w.ended_cv.wait(lock, [&] { return w.ended; });
    }
    // Set once the write ended, never again.
    if (!w.error) {
        if (w.made_rows < 0 || w.made_rows == frame.rows) return;
        throw CoreError(ErrorKind::Internal, QStringLiteral("The rows of this frame could not be stored: the frame changed while it was read."),
                        QStringLiteral("%1 of %2 rows").arg(QString::number(w.made_rows), QString::number(frame.rows)));
    }
    try {
        std::rethrow_exception(w.error);
    } catch (const CoreError& e) {
        throw CoreError(e.kind(), QStringLiteral("The rows of this frame could not be stored: %1").arg(e.message()), e.details());
    } catch (const std::exception& e) {
        throw CoreError(ErrorKind::Internal, QStringLiteral("The rows of this frame could not be stored."), QString::fromUtf8(e.what()));
    }
}

bool known_null_count(const FrameData& frame, size_t col, qint64& out) {
    WriteBehind* w = frame.behind.get();
    const int k = w && col < w->counted_at.size() ? w->counted_at[col] : -1;
    if (k < 0) {
        out = frame.meta[col].null_count;
        return true;
    }
    // Set once the write ended well, never again.
    if (w->ok.load()) {
        out = w->behind_nulls.at(static_cast<size_t>(k));
        return true;
    }
    std::lock_guard<std::mutex> lock(w->mutex);
    out = w->early_nulls.at(static_cast<size_t>(k));
    return out >= 0;
}

qint64 frame_null_count(const FrameData& frame, size_t col) {
    qint64 n = -1;
    if (known_null_count(frame, col, n)) return n;
    WriteBehind& w = *frame.behind;
    const size_t k = static_cast<size_t>(w.counted_at[col]);
    // Asked before the write ends (a later step, a statistic): counted through the input, as such readers read
    // the rows, and kept; without that relation (or once the write ended badly) the table's count, or its error.
    QString from, key;
    std::shared_ptr<const void> hold;
    if (read_through_behind(frame, from, key, hold)) {
        DuckEngine* engine = live_engine();
        if (!engine) throw InterruptedError();
        ConnLease conn = engine->connect();
        const auto rows = conn.query_rows(
            SqlQuery{QStringLiteral("SELECT count(*) - count(%1) FROM %2").arg(sql::ident(frame.meta[col].name), from), {}});
        n = rows.at(0).at(0).as_int();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.early_nulls.at(k) = n;
        return n;
    }
    wait_table(frame);
    return w.behind_nulls.at(k);
}

bool abandon_write_behind(WriteBehind& w) {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.ended) return true;
    w.abandoned = true;
    w.cancel = true;
    return false;
}

void stop_writes_behind() {
    Writers& all = writers();
    std::unique_lock<std::mutex> lock(all.mutex);
    for (const std::weak_ptr<WriteBehind>& x : all.all)
        if (const auto w = x.lock()) w->cancel = true;
    all.idle.wait(lock, [&] { return all.running == 0; });
    all.all.clear();
}

std::optional<DataFrame> materialize_behind(ConnLease& conn, const QString& table, const QString& body, const SqlQuery& q,
                                            const MaterializeOptions& opts) {
    const DataFrame& in = opts.behind_input;
    DuckEngine* engine = live_engine();
    if (!engine || !in.is_valid() || !opts.order_by.trimmed().isEmpty() || opts.nan_to_null || !opts.stated_nulls.empty())
        return std::nullopt;
    const FrameData& input = *in.data();
    if (!input.database.isEmpty() || reads_frame_file(body)) return std::nullopt;
    // An input whose own table is still written: this query reads through it, and blocks by the input's rowid
    // ranges would wait for that table. The plain road writes the result from the query at once.
    if (input.behind && !input.behind->ok.load()) return std::nullopt;
    const QString query = QStringLiteral("(%1) AS q").arg(body);

    // The result's columns, from binding the query without running it. Types the table would be brought to,
    // and the rowid and order columns, are left to the plain road.
    auto data = std::make_shared<FrameData>();
    {
        Prepared p;
        prepare_bound(conn.raw(), SqlQuery{QStringLiteral("SELECT * FROM ") + query, q.params}, p);
        const idx_t n = duckdb_prepared_statement_column_count(p.s);
        if (n == 0 || n > static_cast<idx_t>(kCaptureBatch)) return std::nullopt;
        for (idx_t i = 0; i < n; ++i) {
            LogicalType t(duckdb_prepared_statement_column_logical_type(p.s, i));
            char* alias = duckdb_logical_type_get_alias(t.t);
            const bool aliased = alias != nullptr;
            if (alias) duckdb_free(alias);
            const duckdb_type type = known_type(duckdb_get_type_id(t.t));
            const QString name = QString::fromUtf8(duckdb_prepared_statement_column_name(p.s, i));
            if (aliased || type == DUCKDB_TYPE_INVALID || !normalised_type(type).isEmpty() || is_rowid_name(name) || is_order_column(name))
                return std::nullopt;
            ColumnMeta m;
            m.name = name;
            column_kind(type, m.dtype, m.store);
            data->columns << name;
            data->meta.push_back(m);
        }
    }
    // The input's column a result column keeps as it is (same name and kind, not computed anew).
    QHash<QString, const ColumnMeta*> input_meta;
    for (const ColumnMeta& m : input.meta) input_meta.insert(m.name, &m);
    std::vector<const ColumnMeta*> kept(data->meta.size(), nullptr);
    QStringList text_stats;
    for (size_t i = 0; i < data->meta.size(); ++i) {
        const ColumnMeta& m = data->meta[i];
        const ColumnMeta* src = input_meta.value(m.name);
        if (src && src->store == m.store && src->dtype == m.dtype && !opts.behind_changed.contains(m.name, Qt::CaseInsensitive)) kept[i] = src;
        // New texts could be long (their bytes count towards the disk switch): the plain road counts them.
        if (m.store == Store::Text && !kept[i]) return std::nullopt;
        if (m.store == Store::Text && m.dtype != DType::Category) text_stats << QStringLiteral("stats(%1)").arg(sql::ident(m.name));
    }
    // Under the switch at the input's row count, so under it at any fewer. Kept texts come from the input, whose
    // statistics tell whether any is longer than the string headers hold; one that may be is left to the plain road.
    if (engine->past_disk_switch(estimated_bytes(*data, input.rows))) return std::nullopt;
    if (!text_stats.isEmpty() && input.rows > 0) {
        const auto rows = conn.query_rows(
            SqlQuery{QStringLiteral("SELECT %1 FROM %2 LIMIT 1").arg(text_stats.join(QStringLiteral(", ")), frame_table_ref(input)), {}});
        if (rows.empty()) return std::nullopt;
        for (const Value& v : rows[0]) {
            const qint64 longest = stated_max_text_length(v.as_text());
            if (longest < 0 || longest > 12) return std::nullopt;
        }
    }

    // Blocks read from the input need its rowid as the order and a name for it beside the result's columns.
    bool ranged = !opts.behind_select.text.trimmed().isEmpty() && input.order_column.isEmpty() &&
                  (opts.behind_same_rows || !opts.behind_where.text.trimmed().isEmpty());
    for (const QString& c : data->columns)
        if (c.compare(QLatin1String(kInputRow), Qt::CaseInsensitive) == 0) ranged = false;
    const bool row_map = ranged && !opts.behind_same_rows;

    auto w = std::make_shared<WriteBehind>();
    w->table = table;
    w->input = in;
    if (ranged) {
        w->select = opts.behind_select;
        w->where = opts.behind_where;
        w->input_ref = frame_table_ref(input);
        w->same_rows = opts.behind_same_rows;
        size_t next = 0;
        QString through = inline_params(opts.behind_select.text, opts.behind_select.params, next);
        if (!through.isEmpty() && next == opts.behind_select.params.size()) {
            through = QStringLiteral("(SELECT ") + through + QStringLiteral(", rowid AS ") + kInputRow + QStringLiteral(" FROM ") + w->input_ref;
            if (!opts.behind_where.text.trimmed().isEmpty()) {
                next = 0;
                const QString cond = inline_params(opts.behind_where.text, opts.behind_where.params, next);
                if (cond.isEmpty() || next != opts.behind_where.params.size()) through.clear();
                else through += QStringLiteral(" WHERE (") + cond + QLatin1Char(')');
            }
            if (!through.isEmpty()) w->read_through = through + QLatin1Char(')');
        }
    }
    data->table = table;
    data->paged = true;
    data->behind = w;
    bool writing = false;
    try {
        // The row count and what the input's facts leave open, in one aggregate over the query.
        QStringList sel{QStringLiteral("count(*)")};
        std::vector<int> nulls_at(data->meta.size(), -1), midnight_at(data->meta.size(), -1);
        w->counted_at.assign(data->meta.size(), -1);
        for (size_t i = 0; i < data->meta.size(); ++i) {
            ColumnMeta& m = data->meta[i];
            const ColumnMeta* src = kept[i];
            const QString id = sql::ident(m.name);
            const qint64 src_nulls = src ? frame_null_count(input, static_cast<size_t>(src - input.meta.data())) : -1;
            if (src && opts.behind_same_rows) {
                m.null_count = src_nulls;
                m.date_only = src->date_only;
                continue;
            }
            // A count no choice before the frame is shown needs (how its cells print: an integer column's widening
            // left to its values, a timestamp's date-only flag) comes from the written table: counted from the
            // query too, a formula's every row would be computed twice.
            // Kept columns are counted from the query as before: a plain column costs the count little.
            const bool widening_open = opts.detect_widening && (m.dtype == DType::Bool || dtype_is_integer(m.dtype)) &&
                                       !opts.widened.contains(m.name);
            // Some of the input's rows: a column without a missing value keeps none, a date-only one stays so.
            if (src && src_nulls == 0) {
                m.null_count = 0;
            } else if (!src && !widening_open && m.store != Store::Timestamp) {
                m.null_count = -1;
                w->counted_at[i] = static_cast<int>(w->behind_meta.size());
                w->behind_meta.push_back(m);
            } else {
                nulls_at[i] = static_cast<int>(sel.size());
                sel << QStringLiteral("count(*) - count(%1)").arg(id);
            }
            m.date_only = m.store == Store::Date;
            if (m.store == Store::Timestamp) {
                if (src && src->date_only) {
                    m.date_only = true;
                } else {
                    midnight_at[i] = static_cast<int>(sel.size());
                    sel << QStringLiteral("coalesce(bool_and(epoch_us(%1) % 86400000000 = 0), true)").arg(id);
                }
            }
        }
        if (!row_map) {
            Prepared p;
            prepare_bound(conn.raw(), SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(sel.join(QStringLiteral(", ")), query), q.params}, p);
            Result r;
            run_pending(conn.raw(), p.s, opts.interrupted, false, r);
            data->rows = duckdb_value_int64(&r.r, 0, 0);
            for (size_t i = 0; i < data->meta.size(); ++i) {
                ColumnMeta& m = data->meta[i];
                if (nulls_at[i] >= 0) m.null_count = duckdb_value_int64(&r.r, static_cast<idx_t>(nulls_at[i]), 0);
                if (midnight_at[i] >= 0) m.date_only = duckdb_value_boolean(&r.r, static_cast<idx_t>(midnight_at[i]), 0);
            }
        } else {
            // The same aggregate per range of input rows: it also gives the map from result rows to input rows.
            const QString inner = QStringLiteral("(SELECT ") + opts.behind_select.text + QStringLiteral(", rowid AS ") + kInputRow +
                                  QStringLiteral(" FROM ") + w->input_ref + QStringLiteral(" WHERE (") + opts.behind_where.text +
                                  QStringLiteral(")) AS q");
            std::vector<Value> params = opts.behind_select.params;
            params.insert(params.end(), opts.behind_where.params.begin(), opts.behind_where.params.end());
            Prepared p;
            prepare_bound(conn.raw(),
                          SqlQuery{QStringLiteral("SELECT %1 // %2, %3 FROM ")
                                           .arg(QLatin1String(kInputRow), QString::number(kRangeRows), sel.join(QStringLiteral(", "))) +
                                       inner + QStringLiteral(" GROUP BY 1"),
                                   params},
                          p);
            Result r;
            run_pending(conn.raw(), p.s, opts.interrupted, false, r);
            const qint64 ranges = std::max<qint64>(1, (input.rows + kRangeRows - 1) / kRangeRows);
            std::vector<qint64> kept(static_cast<size_t>(ranges), 0);
            for (size_t i = 0; i < data->meta.size(); ++i) {
                if (nulls_at[i] >= 0) data->meta[i].null_count = 0;
                if (midnight_at[i] >= 0) data->meta[i].date_only = true;
            }
            const idx_t groups = duckdb_row_count(&r.r);
            for (idx_t g = 0; g < groups; ++g) {
                const qint64 range = duckdb_value_int64(&r.r, 0, g);
                if (range < 0 || range >= ranges) throw CoreError(ErrorKind::Internal, QStringLiteral("The frame changed while it was read."));
                kept[static_cast<size_t>(range)] = duckdb_value_int64(&r.r, 1, g);
                for (size_t i = 0; i < data->meta.size(); ++i) {
                    ColumnMeta& m = data->meta[i];
                    if (nulls_at[i] >= 0) m.null_count += duckdb_value_int64(&r.r, static_cast<idx_t>(nulls_at[i] + 1), g);
                    if (midnight_at[i] >= 0) m.date_only = m.date_only && duckdb_value_boolean(&r.r, static_cast<idx_t>(midnight_at[i] + 1), g);
                }
            }
            w->starts.assign(static_cast<size_t>(ranges) + 1, 0);
            for (qint64 k = 0; k < ranges; ++k) w->starts[static_cast<size_t>(k + 1)] = w->starts[static_cast<size_t>(k)] + kept[static_cast<size_t>(k)];
            data->rows = w->starts.back();
        }
        w->early_nulls.assign(w->behind_meta.size(), -1);
        if (data->rows == 0) {
            w->counted_at.assign(data->meta.size(), -1);
            w->behind_meta.clear();
            for (ColumnMeta& m : data->meta) {
                m.null_count = 0;
                m.date_only = m.store == Store::Date || m.store == Store::Timestamp;
            }
        }
        for (ColumnMeta& m : data->meta) {
            if (m.dtype != DType::Bool && !dtype_is_integer(m.dtype)) continue;
            const auto it = opts.widened.constFind(m.name);
            if (it != opts.widened.constEnd()) m.widened = it.value();
            else m.widened = opts.detect_widening && m.null_count > 0;
        }
        // The first screen, from the query: its first rows in the order the table gets them (insertion order).
        if (data->rows > 0) {
            const qint64 n = std::min(data->rows, FrameData::kBlockRows);
            auto block = std::make_shared<FrameData>();
            block->columns = data->columns;
            block->meta = data->meta;
            std::vector<int> nans;
            MaterializeOptions fetch;
            fetch.interrupted = opts.interrupted;
            fetch_ordered(conn, block.get(), fetch_list(data->meta), n, fetch, nans,
                          query + QStringLiteral(" LIMIT ") + QString::number(n), q.params);
            block->meta = data->meta;  // cells print by the frame's facts (date-only)
            data->cache_block(0, block);
        }
        // The write starts once the count and the first block are read: beside it they took twice as long (its
        // scan and theirs share DuckDB's threads), and a jump's block then waits for them.
        start_writer(w, SqlQuery{QStringLiteral("CREATE TABLE ") + frame_ref(table) + QStringLiteral(" AS ") + body, q.params});
        writing = true;
        // A write that already failed is the step's own error.
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            if (w->ended && w->error) std::rethrow_exception(w->error);
        }
    } catch (...) {
        // Not published: its write stops and its table goes.
        if (writing) cancel_and_wait(*w);
        data->behind.reset();
        data->table.clear();
        try {
            conn.execute(SqlQuery{QStringLiteral("DROP TABLE IF EXISTS ") + frame_ref(table), {}});
        } catch (...) {
            engine->drop_later(table);
        }
        throw;
    }
    return DataFrame(std::shared_ptr<const FrameData>(std::move(data)));
}

bool read_through_behind(const FrameData& frame, QString& from, QString& key, std::shared_ptr<const void>& hold) {
    if (!frame.behind) return false;
    WriteBehind& w = *frame.behind;
    if (w.ok.load() || w.read_through.isEmpty()) return false;
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.ended) return false;  // the table, or the write's error
    hold = w.input.data();
    from = w.read_through;
    key = QLatin1String(kInputRow);
    return true;
}

std::shared_ptr<const FrameData> fetch_block_behind(const FrameData& frame, qint64 first, qint64 rows) {
    if (!frame.behind || rows <= 0) return nullptr;
    WriteBehind& w = *frame.behind;
    if (w.ok.load() || w.select.text.isEmpty()) return nullptr;
    DataFrame input;  // held for the read: the write's end lets go of it
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.ended) return nullptr;  // the table, or the write's error
        input = w.input;
    }
    qint64 lo = first, hi = first + rows, skip = 0;
    if (!w.same_rows) {
        // The ranges holding the first and the last row asked for; the rows before `first` in them are skipped.
        const auto range_of = [&](qint64 row) {
            return static_cast<qint64>(std::upper_bound(w.starts.begin(), w.starts.end(), row) - w.starts.begin()) - 1;
        };
        const qint64 k0 = range_of(first), k1 = range_of(first + rows - 1);
        if (k0 < 0 || k1 + 1 >= static_cast<qint64>(w.starts.size())) return nullptr;
        lo = k0 * kRangeRows;
        hi = (k1 + 1) * kRangeRows;
        skip = first - w.starts[static_cast<size_t>(k0)];
    }
    // No ORDER BY: insertion order holds through the scan and the LIMIT, as for the first block. The `OFFSET 0`
    // keeps the condition out of the scan: pushed into it beside the rowid range, DuckDB 1.4 evaluates it over
    // every row before the range (0.07-0.14 s in the middle and at the end of 20M rows, 6-9 ms so; a scan with a
    // LIMIT stops after its range).
    QString source = QStringLiteral("(SELECT ") + w.select.text + QStringLiteral(" FROM (SELECT * FROM ") + w.input_ref +
                     QStringLiteral(" WHERE rowid >= %1 AND rowid < %2 OFFSET 0) AS r").arg(QString::number(lo), QString::number(hi));
    if (!w.where.text.trimmed().isEmpty()) source += QStringLiteral(" WHERE (") + w.where.text + QLatin1Char(')');
    source += QStringLiteral(") AS q LIMIT %1 OFFSET %2").arg(QString::number(rows), QString::number(skip));
    std::vector<Value> params = w.select.params;
    params.insert(params.end(), w.where.params.begin(), w.where.params.end());

    auto b = std::make_shared<FrameData>();
    b->columns = frame.columns;
    b->meta = frame.meta;
    b->first_row = first;
    ConnLease conn = engine_glbl().connect();
    std::vector<int> nans;
    fetch_ordered(conn, b.get(), fetch_list(b->meta), rows, MaterializeOptions{}, nans, source, params);
    return b;
}

}  // namespace detail

namespace testing {

void set_write_behind_hook(std::function<void(const QString& table)> hook) {
    std::lock_guard<std::mutex> lock(detail::writers().mutex);
    detail::writers().hook = std::move(hook);
}

}  // namespace testing

}  // namespace vantoracore
