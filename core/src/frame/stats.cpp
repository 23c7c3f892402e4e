// describe() and pivot_table(), following pandas' defaults: describe() over each column read from the frame's
// table as one columnar batch, the pivot as one grouped query over the table.
#include "vantoracore/dataframe.h"

#include "frame/engine_internal.h"
#include "frame/frame_data.h"
#include "frame/int_aggregates.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <thread>

namespace vantoracore {

using namespace detail;

namespace {

constexpr int kMaxPivotLabels = 1000;

[[noreturn]] void missing_column(const QString& name) {
    throw CoreError(ErrorKind::KeyError, QStringLiteral("Column not found: %1").arg(name));
}

void require(const DataFrame& df) {
    if (!df.is_valid()) throw CoreError(ErrorKind::ValueError, QStringLiteral("The frame holds no data"));
}

// A frame from rows of values: `names` columns of SQL `types`; rows kept in the given order.
DataFrame frame_of_rows(const QStringList& names, const QStringList& types, const std::vector<std::vector<Value>>& rows,
                        const QHash<QString, bool>& widened = {}) {
    QString text;
    std::vector<Value> params;
    QStringList sel;
    for (int c = 0; c < names.size(); ++c)
        sel << QStringLiteral("CAST(%1 AS %2) AS %3").arg(sql::ident(QStringLiteral("c%1").arg(c)), types[c], sql::ident(names[c]));
    QStringList tuples;
    for (size_t r = 0; r < rows.size(); ++r) {
        QStringList cells{QString::number(r)};
        for (int c = 0; c < names.size(); ++c) {
            cells << QStringLiteral("CAST(? AS %1)").arg(types[c]);
            params.push_back(rows[r][static_cast<size_t>(c)]);
        }
        tuples << QLatin1Char('(') + cells.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // The row's place and the table are named apart from every column (an output named like either would be what
    // ORDER BY meets first).
    QStringList taken = names;
    for (int c = 0; c < names.size(); ++c) taken << QStringLiteral("c%1").arg(c);
    const QString place_name = sql::unused_name(QStringLiteral("__vnt_row"), taken);
    const QString place = sql::ident(place_name), table = sql::subquery_alias(taken << place_name);
    QStringList aliases{place};
    for (int c = 0; c < names.size(); ++c) aliases << sql::ident(QStringLiteral("c%1").arg(c));
    if (rows.empty()) {
        text = QStringLiteral("SELECT %1 FROM (SELECT 0 AS %3, %2) %4 WHERE false")
                   .arg(sel.join(QStringLiteral(", ")), [&] {
                       QStringList nulls;
                       for (int c = 0; c < names.size(); ++c)
                           nulls << QStringLiteral("CAST(NULL AS %1) AS %2").arg(types[c], sql::ident(QStringLiteral("c%1").arg(c)));
                       return nulls.join(QStringLiteral(", "));
                   }(), place, table);
    } else {
        text = QStringLiteral("SELECT %1 FROM (VALUES %2) %4(%3)")
                   .arg(sel.join(QStringLiteral(", ")), tuples.join(QStringLiteral(", ")), aliases.join(QStringLiteral(", ")), table);
    }
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.order_by = rows.empty() ? QString() : place;
    opts.widened = widened;
    return engine_glbl().materialize(conn, SqlQuery{text, params}, opts);
}

// A connection-local table of a query's rows, dropped when it goes out of scope.
class ScratchTable {
public:
    ScratchTable(ConnLease& conn, const QString& query)
        : m_conn(conn), m_ref(QStringLiteral("temp.main.") + sql::ident(engine_glbl().new_table_name())) {
        m_conn.execute(SqlQuery{QStringLiteral("CREATE TEMP TABLE %1 AS %2").arg(m_ref, query), {}});
    }
    ~ScratchTable() {
        try {
            m_conn.execute(SqlQuery{QStringLiteral("DROP TABLE IF EXISTS ") + m_ref, {}});
        } catch (...) {
            // Lives on with the connection; its name is never reused.
        }
    }
    ScratchTable(const ScratchTable&) = delete;
    ScratchTable& operator=(const ScratchTable&) = delete;
    const QString& ref() const { return m_ref; }

private:
    ConnLease& m_conn;
    QString m_ref;
};

// `base`, else `base_1`, `base_2`, ... the first equal to none of `taken` in any case (the group-by's rule).
QString free_name(const QString& base, const QStringList& taken) {
    QString name = base;
    for (int k = 1; taken.contains(name, Qt::CaseInsensitive); ++k) name = base + QLatin1Char('_') + QString::number(k);
    return name;
}

// The aggregate SQL of a GROUP_BY code over `x` (a quoted column); `count_guard` wraps codes whose empty
// result is not missing (sum 0, prod 1, count 0) so that empty cells of a split stay missing.
// `past_bigint`: an integer sum or product leaves BIGINT's range in some group and is given as a float.
// `road`: an integer std or var's (int_aggregates.h).
QString agg_sql(const QString& code, const QString& x, bool intlike, const QString& filter, bool past_bigint = false,
                const detail::IntSpreadRoad& road = {}) {
    const QString f = filter.isEmpty() ? QString() : QStringLiteral(" FILTER (WHERE %1)").arg(filter);
    if ((code == QLatin1String("sum") || code == QLatin1String("prod")) && intlike) return detail::int_total_value(code, x, past_bigint, f);
    if ((code == QLatin1String("std") || code == QLatin1String("var")) && intlike) return detail::int_spread_value(code, x, road, f);
    if (code == QLatin1String("sum")) return QStringLiteral("coalesce(sum(%1)%2, 0)").arg(x, f);
    if (code == QLatin1String("prod")) return QStringLiteral("coalesce(product(%1)%2, 1)").arg(x, f);
    if (code == QLatin1String("mean")) return QStringLiteral("avg(%1)%2").arg(x, f);
    if (code == QLatin1String("median")) return QStringLiteral("quantile_cont(%1, 0.5)%2").arg(x, f);
    if (code == QLatin1String("min") || code == QLatin1String("max")) return QStringLiteral("%1(%2)%3").arg(code, x, f);
    if (code == QLatin1String("count")) return QStringLiteral("count(%1)%2").arg(x, f);
    if (code == QLatin1String("std") || code == QLatin1String("var")) return detail::float_spread_sql(code, x, filter);
    if (code == QLatin1String("skew")) return detail::skew_sql(x, f);
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown aggregation '%1'").arg(code));
}


// describe()'s cells of one numeric column: count, mean, std, min, 25%, 50%, 75%, max; NaN = missing.
struct NumericSummary {
    std::array<double, 8> cells;
};

// numpy's linear interpolation between neighbours, with its rounding rule for the upper half.
double numpy_lerp(double a, double b, double t) {
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1 - t) : a + diff * t;
}

// The ranks numpy's linear quantiles read from the sorted values: for 25%, 50%, 75% the rank at or below
// (n - 1) * q and the one after it (the last rank repeated at the end).
struct QuantileRanks {
    std::array<size_t, 6> at;
    std::array<double, 3> frac;
    explicit QuantileRanks(size_t n) {
        static constexpr double ps[3] = {0.25, 0.5, 0.75};
        for (int i = 0; i < 3; ++i) {
            const double h = static_cast<double>(n - 1) * ps[i];
            const auto lo = static_cast<size_t>(std::floor(h));
            at[size_t(2 * i)] = lo;
            at[size_t(2 * i + 1)] = std::min(lo + 1, n - 1);
            frac[size_t(i)] = h - static_cast<double>(lo);
        }
    }
    // Pick(rank) -> the value of that rank; called once per distinct rank, in ascending order.
    template <typename Pick>
    void fill(NumericSummary& s, Pick&& pick) const {
        std::array<double, 6> value{};
        for (size_t k = 0; k < at.size(); ++k)
            value[k] = k > 0 && at[k] == at[k - 1] ? value[k - 1] : k > 1 && at[k] == at[k - 2] ? value[k - 2] : pick(at[k]);
        for (size_t i = 0; i < 3; ++i) s.cells[4 + i] = numpy_lerp(value[2 * i], value[2 * i + 1], frac[i]);
    }
};

// Selection, not a sort: after nth_element at a rank, every later rank lies in the part after it.
template <typename T>
void select_quantiles(std::vector<T>& xs, NumericSummary& s) {
    auto from = xs.begin();
    bool any = false;
    size_t done = 0;
    QuantileRanks(xs.size()).fill(s, [&](size_t r) {
        const auto at = xs.begin() + static_cast<std::ptrdiff_t>(r);
        if (any && r == done + 1)
            std::iter_swap(at, std::min_element(at, xs.end()));  // the next one up: a scan is enough
        else
            std::nth_element(from, at, xs.end());
        from = at;
        done = r;
        any = true;
        return static_cast<double>(*at);
    });
}

inline bool row_valid(const uint64_t* bits, qint64 r) { return !bits || ((bits[r / 64] >> (r % 64)) & 1); }

// An integer column: exact sum, deviations from the mean in long double, quartiles by counting when the
// values span no more than there are values, by selection otherwise.
template <typename Raw>
NumericSummary summarize_integers(const ColumnData& cd, qint64 n) {
    using Wide = std::conditional_t<std::is_same_v<Raw, uint64_t>, uint64_t, int64_t>;
    const auto* values = reinterpret_cast<const Raw*>(cd.values.data());
    const auto* bits = cd.valid.empty() ? nullptr : reinterpret_cast<const uint64_t*>(cd.valid.data());
    NumericSummary s;
    s.cells.fill(std::numeric_limits<double>::quiet_NaN());
    size_t count = 0;
    __int128 sum = 0;
    Wide lo = std::numeric_limits<Wide>::max(), hi = std::numeric_limits<Wide>::min();
    for (qint64 r = 0; r < n; ++r) {
        if (!row_valid(bits, r)) continue;
        const Wide x = static_cast<Wide>(values[r]);
        ++count;
        sum += x;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    s.cells[0] = static_cast<double>(count);
    if (count == 0) return s;
    const long double mean = static_cast<long double>(sum) / static_cast<long double>(count);
    s.cells[1] = static_cast<double>(mean);
    if (count > 1) {
        // The deviation COL_STD and the status line give: exact, rounded once
        detail::IntSpreadSums spread;
        for (qint64 r = 0; r < n; ++r)
            if (row_valid(bits, r)) spread.add(static_cast<Wide>(values[r]));
        s.cells[2] = spread.std_dev();
    }
    s.cells[3] = static_cast<double>(lo);
    s.cells[7] = static_cast<double>(hi);
    const auto span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    if (span < count) {
        std::vector<uint64_t> counts(static_cast<size_t>(span) + 1, 0);
        for (qint64 r = 0; r < n; ++r)
            if (row_valid(bits, r)) ++counts[static_cast<size_t>(static_cast<uint64_t>(static_cast<Wide>(values[r])) - static_cast<uint64_t>(lo))];
        size_t slot = 0;
        uint64_t below = 0;  // values in the slots before `slot`
        QuantileRanks(count).fill(s, [&](size_t rank) {
            while (below + counts[slot] <= rank) below += counts[slot++];
            return static_cast<double>(static_cast<Wide>(static_cast<uint64_t>(lo) + slot));
        });
        return s;
    }
    std::vector<Wide> xs;
    xs.reserve(count);
    for (qint64 r = 0; r < n; ++r)
        if (row_valid(bits, r)) xs.push_back(static_cast<Wide>(values[r]));
    select_quantiles(xs, s);
    return s;
}

// A float column: NaN counts as missing, as in pandas; infinities give pandas' mean and a missing std.
template <typename Raw>
NumericSummary summarize_floats(const ColumnData& cd, qint64 n) {
    const auto* values = reinterpret_cast<const Raw*>(cd.values.data());
    const auto* bits = cd.valid.empty() ? nullptr : reinterpret_cast<const uint64_t*>(cd.valid.data());
    NumericSummary s;
    s.cells.fill(std::numeric_limits<double>::quiet_NaN());
    std::vector<double> xs;
    xs.reserve(static_cast<size_t>(n));
    long double sum = 0;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (qint64 r = 0; r < n; ++r) {
        if (!row_valid(bits, r)) continue;
        const double x = static_cast<double>(values[r]);
        if (std::isnan(x)) continue;
        xs.push_back(x);
        sum += x;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    s.cells[0] = static_cast<double>(xs.size());
    if (xs.empty()) return s;
    const long double mean = sum / static_cast<long double>(xs.size());
    s.cells[1] = static_cast<double>(mean);
    if (xs.size() > 1) {
        long double ss = 0;
        for (const double x : xs) {
            const long double d = x - mean;
            ss += d * d;
        }
        s.cells[2] = static_cast<double>(std::sqrt(ss / static_cast<long double>(xs.size() - 1)));
    }
    s.cells[3] = lo;
    s.cells[7] = hi;
    select_quantiles(xs, s);
    return s;
}

NumericSummary summarize(const FrameData& frame, int frame_col) {
    // The column is read for the call alone.
    const std::shared_ptr<const FrameData> column = fetch_column(frame, frame_col);
    const FrameData& data = *column;
    const int col = 0;
    const ColumnData& cd = data.cols[static_cast<size_t>(col)];
    const qint64 n = data.rows;
    switch (data.meta[static_cast<size_t>(col)].store) {
    case Store::I8: return summarize_integers<int8_t>(cd, n);
    case Store::I16: return summarize_integers<int16_t>(cd, n);
    case Store::I32: return summarize_integers<int32_t>(cd, n);
    case Store::I64: return summarize_integers<int64_t>(cd, n);
    case Store::U8: return summarize_integers<uint8_t>(cd, n);
    case Store::U16: return summarize_integers<uint16_t>(cd, n);
    case Store::U32: return summarize_integers<uint32_t>(cd, n);
    case Store::U64: return summarize_integers<uint64_t>(cd, n);
    case Store::F32: return summarize_floats<float>(cd, n);
    case Store::F64: return summarize_floats<double>(cd, n);
    default:
        throw CoreError(ErrorKind::TypeError, QStringLiteral("Column %1 is not numeric").arg(data.columns.value(col)));
    }
}

}  // namespace

QString DataFrame::describe_label_column() {
    // DuckDB refuses a zero-length name: one blank shows as the same empty header.
    return QStringLiteral(" ");
}

DataFrame DataFrame::describe() const {
    require(*this);
    const Reading src = reading();
    const QStringList cols = columns();
    QList<int> numeric;
    for (int i = 0; i < cols.size(); ++i)
        if (dtype_is_numeric(dtype(i))) numeric << i;
    ConnLease conn = engine_glbl().connect();
    QStringList names{describe_label_column()}, types{QStringLiteral("VARCHAR")};
    std::vector<std::vector<Value>> rows;
    if (!numeric.isEmpty()) {
        static const QStringList labels = {"count", "mean", "std", "min", "25%", "50%", "75%", "max"};
        // One pass (two with the deviations) per column over its own buffer, a few columns side by side.
        std::vector<NumericSummary> sums(static_cast<size_t>(numeric.size()));
        std::atomic<int> next{0};
        const auto work = [&] {
            for (int k = next++; k < numeric.size(); k = next++) sums[static_cast<size_t>(k)] = summarize(*m_data, numeric[k]);
        };
        // A frame on disk is read one column at a time, so one column is in memory at once; a frame in
        // memory (at most a quarter of the engine's limit) a few columns side by side.
        const int helpers = !m_data->database.isEmpty() ? 0
                                          : std::min<int>(static_cast<int>(numeric.size()), std::max(1u, std::thread::hardware_concurrency())) - 1;
        std::vector<std::future<void>> pending;
        for (int h = 0; h < helpers; ++h) pending.push_back(std::async(std::launch::async, work));
        work();
        for (auto& p : pending) p.get();  // rethrows a helper's failure
        for (int i : numeric) {
            names << cols[i];
            types << QStringLiteral("DOUBLE");
        }
        for (int l = 0; l < labels.size(); ++l) {
            std::vector<Value> row{Value::from_text(labels[l])};
            for (const NumericSummary& s : sums) {
                const double v = s.cells[static_cast<size_t>(l)];
                row.push_back(std::isnan(v) ? Value() : Value::from_double(v));
            }
            rows.push_back(std::move(row));
        }
        return frame_of_rows(names, types, rows);
    }
    // No numeric column: count, unique, top, freq of every column, as texts.
    std::vector<std::array<Value, 4>> per_col;
    for (int i = 0; i < cols.size(); ++i) {
        const QString id = sql::ident(cols[i]);
        const auto cu = conn.query_rows(
            SqlQuery{QStringLiteral("SELECT count(%1), count(DISTINCT %1) FROM %2").arg(id, src.from), {}});
        // pandas' top: the most frequent value, ties to the one seen first.
        const auto top = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1, count(*) AS n FROM %2 WHERE %1 IS NOT NULL GROUP BY %1 "
                                                                 "ORDER BY n DESC, min(%3) LIMIT 1")
                                                      .arg(id, src.from, src.key),
                                                  {}},
                                         1);
        std::array<Value, 4> s{Value::from_text(cu[0][0].text()), Value::from_text(cu[0][1].text()), Value(), Value()};
        if (!top.empty()) {
            const Value t = as_column_value(top[0][0], i);
            s[2] = Value::from_text(is_widened(i) && t.kind() == Value::Kind::Int ? t.text_as_float() : t.text());
            s[3] = Value::from_text(top[0][1].text());
        }
        per_col.push_back(s);
        names << cols[i];
        types << QStringLiteral("VARCHAR");
    }
    static const QStringList labels = {"count", "unique", "top", "freq"};
    for (int l = 0; l < 4; ++l) {
        std::vector<Value> row{Value::from_text(labels[l])};
        for (const auto& s : per_col) row.push_back(s[static_cast<size_t>(l)]);
        rows.push_back(std::move(row));
    }
    return frame_of_rows(names, types, rows);
}

DataFrame DataFrame::pivot_table(const PivotSpec& spec) const {
    require(*this);
    const Reading src = reading();
    if (spec.index.empty() || spec.index.size() > 5)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("A pivot groups by 1 to 5 columns"));
    for (const QString& c : spec.index)
        if (column_index(c) < 0) missing_column(c);
    const int vi = column_index(spec.values);
    if (vi < 0) missing_column(spec.values);
    int ci = -1;
    if (spec.columns) {
        ci = column_index(*spec.columns);
        if (ci < 0) missing_column(*spec.columns);
    }
    const QString code = spec.aggfunc.trimmed().toLower();
    const DType vt = dtype(vi);
    const bool numeric = dtype_is_numeric(vt) || vt == DType::Bool;
    static const QStringList any_type = {"min", "max", "count"};
    static const QStringList codes = {"sum", "mean", "median", "min", "max", "count", "std", "var", "prod", "skew"};
    if (!codes.contains(code)) throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown aggregation '%1'").arg(spec.aggfunc));
    if (!numeric && !any_type.contains(code))
        throw CoreError(ErrorKind::TypeError,
                        QStringLiteral("Cannot compute %1 of column %2 (%3)").arg(code, spec.values, dtype_name(vi)));
    const bool intlike = dtype_is_integer(vt) || vt == DType::Bool;
    const QString x = vt == DType::Bool ? QStringLiteral("CAST(%1 AS INTEGER)").arg(sql::ident(spec.values)) : sql::ident(spec.values);

    QStringList keys, not_null;
    for (const QString& c : spec.index) {
        keys << sql::ident(c);
        not_null << sql::ident(c) + QStringLiteral(" IS NOT NULL");
    }
    const QHash<QString, bool> w = widening();
    QHash<QString, bool> out_w;
    for (const QString& c : spec.index) out_w.insert(c, w.value(c));
    ConnLease conn = engine_glbl().connect();
    bool past_bigint = false;
    if (intlike && (code == QLatin1String("sum") || code == QLatin1String("prod"))) {
        // Checked over the same groups the pivot makes, on the exact totals.
        QString where = not_null.join(QStringLiteral(" AND ")), group = keys.join(QStringLiteral(", "));
        if (spec.columns) {
            where += QStringLiteral(" AND ") + sql::ident(*spec.columns) + QStringLiteral(" IS NOT NULL");
            group += QStringLiteral(", ") + sql::ident(*spec.columns);
        }
        const auto past = conn.query_rows(SqlQuery{QStringLiteral("SELECT coalesce(bool_or(%1), false) FROM (SELECT %2 AS v FROM %3 WHERE %4 GROUP BY %5) %6")
                                                       .arg(detail::int_total_past_bigint(code, QStringLiteral("v")),
                                                            detail::exact_int_total(code, x), src.from, where, group,
                                                            sql::subquery_alias(columns() + QStringList{QStringLiteral("v")})),
                                                   {}});
        past_bigint = !past.empty() && past[0][0].as_bool();
    }
    detail::IntSpreadRoad road;
    if (intlike && (code == QLatin1String("std") || code == QLatin1String("var"))) {
        const auto range = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(detail::int_spread_range_sql(x), src.from), {}});
        const auto text = [&](int c) { return range.at(0).at(static_cast<size_t>(c)).is_null() ? QString() : range.at(0).at(static_cast<size_t>(c)).as_text(); };
        if (!range.empty()) road = detail::int_spread_road(text(0), text(1), text(2));
    }
    const bool keeps_width = !past_bigint && (code == QLatin1String("sum") || code == QLatin1String("prod") ||
                                              code == QLatin1String("min") || code == QLatin1String("max"));
    MaterializeOptions opts;
    opts.detect_widening = true;
    // A float key's group (0.0 and -0.0 alike) is given as its first row holds it, under another name renamed
    // outside the grouping (DuckDB gives the grouped value for an alias named like the key); it is ordered by
    // `(k + 0.0)`, since DuckDB's CREATE TABLE ... ORDER BY on a bare DOUBLE column stores -0.0 as 0.0.
    const auto is_float = [&](const QString& c) {
        const DType t = dtype(column_index(c));
        return t == DType::Float32 || t == DType::Float64;
    };
    bool float_keys = false;
    QStringList order;
    for (int k = 0; k < keys.size(); ++k) {
        const bool f = is_float(spec.index[size_t(k)]);
        float_keys = float_keys || f;
        order << (f ? QStringLiteral("(%1 + 0.0) ASC").arg(keys[k]) : keys[k] + QStringLiteral(" ASC"));
    }
    opts.order_by = order.join(QStringLiteral(", "));

    SqlQuery q;
    QStringList value_names;
    // A value column named like an index column in any case (DuckDB's names ignore case) takes "_1", "_2", ...
    QStringList taken(spec.index.begin(), spec.index.end());
    std::optional<ScratchTable> scratch;
    if (!spec.columns) {
        if (keeps_width && w.value(spec.values)) out_w.insert(spec.values, true);
        opts.widened = out_w;
        const QString name = free_name(spec.values, taken);
        QStringList sel, outer;
        for (int k = 0; k < keys.size(); ++k) {
            if (is_float(spec.index[size_t(k)])) {
                const QString alias = sql::ident(sql::unused_name(QStringLiteral("__vnt_pivot_key_%1").arg(k), columns() + QStringList{name}));
                sel << QStringLiteral("arg_min(%1, %2) AS %3").arg(keys[k], src.key, alias);
                outer << QStringLiteral("%1 AS %2").arg(alias, keys[k]);
            } else {
                sel << keys[k];
                outer << keys[k];
            }
        }
        outer << sql::ident(name);
        q.text = QStringLiteral("SELECT %1, %2 AS %3 FROM %4 WHERE %5 GROUP BY %6")
                     .arg(sel.join(QStringLiteral(", ")), agg_sql(code, x, intlike, {}, past_bigint, road), sql::ident(name), src.from,
                          not_null.join(QStringLiteral(" AND ")), keys.join(QStringLiteral(", ")));
        if (float_keys)
            q.text = QStringLiteral("SELECT %1 FROM (%2) %3").arg(outer.join(QStringLiteral(", ")), q.text, sql::subquery_alias(columns() + QStringList{name}));
        value_names << name;
    } else {
        // One grouped pass over the frame by the index keys and the label into a scratch table; its few
        // rows give the labels and are then spread into one column per label. A combination with no row
        // stays missing, whatever the aggregation gives for no values.
        const QString cid = sql::ident(*spec.columns);
        // Each scratch row keeps its first row (`first`), so float keys and labels take their first row's form.
        const QString label = sql::ident(QStringLiteral("label")), cell = sql::ident(QStringLiteral("cell")),
                      first = sql::ident(QStringLiteral("first"));
        QStringList inner_keys, outer_keys, sel, outer;
        for (int k = 0; k < keys.size(); ++k) {
            const QString alias = sql::ident(QStringLiteral("k%1").arg(k));
            const bool f = is_float(spec.index[size_t(k)]);
            inner_keys << (f ? QStringLiteral("arg_min(%1, %2) AS %3").arg(keys[k], src.key, alias) : QStringLiteral("%1 AS %2").arg(keys[k], alias));
            outer_keys << alias;
            const QString spread = sql::ident(sql::unused_name(QStringLiteral("__vnt_pivot_key_%1").arg(k), columns()));
            sel << (f ? QStringLiteral("arg_min(%1, %2) AS %3").arg(alias, first, spread) : QStringLiteral("%1 AS %2").arg(alias, keys[k]));
            outer << (f ? QStringLiteral("%1 AS %2").arg(spread, keys[k]) : keys[k]);
        }
        const QString label_expr = is_float(*spec.columns) ? QStringLiteral("arg_min(%1, %2)").arg(cid, src.key) : cid;
        scratch.emplace(conn, QStringLiteral("SELECT %1, %2 AS %3, %4 AS %5, min(%6) AS %7 FROM %8 WHERE %9 AND %10 IS NOT NULL GROUP BY %11, %10")
                                  .arg(inner_keys.join(QStringLiteral(", ")), label_expr, label, agg_sql(code, x, intlike, {}, past_bigint, road), cell,
                                       src.key, first, src.from, not_null.join(QStringLiteral(" AND ")), cid, keys.join(QStringLiteral(", "))));
        const auto labels = conn.query_rows(SqlQuery{QStringLiteral("SELECT arg_min(%1, %2) FROM %3 GROUP BY %1 ORDER BY %1 LIMIT %4")
                                                         .arg(label, first, scratch->ref(), QString::number(kMaxPivotLabels + 1)),
                                                     {}});
        if (labels.size() > size_t(kMaxPivotLabels))
            throw CoreError(ErrorKind::ValueError,
                            QStringLiteral("Column %1 has more than %2 distinct values to pivot on").arg(*spec.columns, QString::number(kMaxPivotLabels)));
        for (const auto& l : labels) {
            const Value& v = l[0];
            const QString name = free_name(is_widened(ci) && v.kind() == Value::Kind::Int ? v.text_as_float() : v.text(), taken);
            taken << name;
            // One scratch row per keys and label: max() just picks it (a CASE is far cheaper than FILTER here).
            sel << QStringLiteral("max(CASE WHEN %1 IS NOT DISTINCT FROM ? THEN %2 END) AS %3").arg(label, cell, sql::ident(name));
            outer << sql::ident(name);
            q.params.push_back(v);
            value_names << name;
            if (keeps_width && w.value(spec.values)) out_w.insert(name, true);
        }
        opts.widened = out_w;
        q.text = QStringLiteral("SELECT %1 FROM %2 GROUP BY %3")
                     .arg(sel.join(QStringLiteral(", ")), scratch->ref(), outer_keys.join(QStringLiteral(", ")));
        if (float_keys)
            q.text = QStringLiteral("SELECT %1 FROM (%2) %3").arg(outer.join(QStringLiteral(", ")), q.text, sql::subquery_alias(columns() + value_names));
    }
    DataFrame grouped = engine_glbl().materialize(conn, q, opts);
    if (value_names.isEmpty()) return grouped;
    // Drop the all-empty value columns, then the rows left with no value.
    QStringList counts;
    for (const QString& n : value_names) counts << QStringLiteral("count(%1)").arg(sql::ident(n));
    const auto cnt = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1, count(*) FROM %2").arg(counts.join(QStringLiteral(", ")), grouped.table_ref()), {}});
    QStringList keep = keys, any;
    for (int i = 0; i < value_names.size(); ++i)
        if (cnt[0][static_cast<size_t>(i)].as_int() > 0) {
            keep << sql::ident(value_names[i]);
            any << sql::ident(value_names[i]) + QStringLiteral(" IS NOT NULL");
        }
    if (keep.size() == keys.size() + value_names.size()) {
        QStringList all_null_rows;
        const auto nulls = conn.query_rows(SqlQuery{QStringLiteral("SELECT count(*) FROM %1 WHERE NOT (%2)")
                                                        .arg(grouped.table_ref(), any.isEmpty() ? QStringLiteral("false") : any.join(QStringLiteral(" OR "))),
                                                    {}});
        if (!nulls.empty() && nulls[0][0].as_int() == 0) return grouped;
    }
    MaterializeOptions o2;
    o2.widened = grouped.widening();
    return engine_glbl().materialize(conn,
                                     SqlQuery{QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                                                  .arg(keep.join(QStringLiteral(", ")), grouped.table_ref(),
                                                       any.isEmpty() ? QStringLiteral("false") : any.join(QStringLiteral(" OR "))),
                                              {}},
                                     o2);
}

}  // namespace vantoracore
