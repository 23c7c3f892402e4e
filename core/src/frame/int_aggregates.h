#pragma once
// Integer sums and products of a group-by or pivot, exact: a sum in HUGEINT, a product by vnt_exact_product
// (exact_product.cpp) as digits. While every group fits BIGINT the column is BIGINT; once one leaves it, the
// column is DOUBLE, each group's value its exact total correctly rounded (through the digits, which DuckDB
// reads into a double exactly rounded).
#include <QString>
#include <QStringList>

namespace vantoracore::detail {

// The exact total of `x` (an integer SQL expression) for code "sum" or "prod", with an optional FILTER text.
inline QString exact_int_total(const QString& code, const QString& x, const QString& filter = {}) {
    return code == QLatin1String("sum") ? QStringLiteral("sum(%1)%2").arg(x, filter)
                                        : QStringLiteral("vnt_exact_product(CAST(%1 AS HUGEINT))%2").arg(x, filter);
}

// True where the exact total `v` (from exact_int_total) leaves BIGINT's range.
inline QString int_total_past_bigint(const QString& code, const QString& v) {
    return code == QLatin1String("sum") ? QStringLiteral("NOT (%1 BETWEEN -9223372036854775808 AND 9223372036854775807)").arg(v)
                                        : QStringLiteral("(%1 IS NOT NULL AND TRY_CAST(%1 AS BIGINT) IS NULL)").arg(v);
}

// The group's value: BIGINT, or the correctly rounded DOUBLE when the column left BIGINT (`past`).
// A group without values sums to 0 and multiplies to 1 (pandas).
inline QString int_total_value(const QString& code, const QString& x, bool past, const QString& filter = {}) {
    const QString total = exact_int_total(code, x, filter);
    if (code == QLatin1String("sum"))
        return past ? QStringLiteral("CAST(CAST(coalesce(%1, 0) AS VARCHAR) AS DOUBLE)").arg(total)
                    : QStringLiteral("CAST(coalesce(%1, 0) AS BIGINT)").arg(total);
    return QStringLiteral("CAST(coalesce(%1, '1') AS %2)").arg(total, past ? QStringLiteral("DOUBLE") : QStringLiteral("BIGINT"));
}

// A sample variance ("var") or deviation ("std") of integers `x`, correctly rounded (exact_spread.cpp); DuckDB's
// var_samp and stddev_samp go through doubles, which lose close values past 2^53.
inline QString exact_int_spread(const QString& code, const QString& x, const QString& filter = {}) {
    return QStringLiteral("%1(CAST(%2 AS HUGEINT))%3")
        .arg(code == QLatin1String("var") ? QStringLiteral("vnt_exact_var") : QStringLiteral("vnt_exact_std"), x, filter);
}

// The road of an integer column's exact spread, from its range. While every value's square fits BIGINT (|x| at most
// 3037000499) DuckDB's own count(x), sum(x) and sum(x*x) are exact (HUGEINT sums) and vectorised, and the
// deviation is rounded once from them (vnt_exact_spread_of); values close together (max - min within that bound:
// epoch nanoseconds, 2^62 and its neighbours, uint64 near 2^64) take the same road shifted by the minimum, which
// leaves the variance as it is. Only a wider range needs the 128-bit aggregate. `native` false: that aggregate.
struct IntSpreadRoad {
    bool native = false;
    QString shift;  // a SQL constant of the column's type subtracted first, or empty
    QString shift_hugeint;  // the same as a HUGEINT constant ("0" without a shift)
};

// min, max and the type of the integer SQL `x`, as three text columns, for int_spread_road().
inline QString int_spread_range_sql(const QString& x) {
    return QStringLiteral("CAST(min(%1) AS VARCHAR), CAST(max(%1) AS VARCHAR), typeof(min(%1))").arg(x);
}

inline bool parse_int128(const QString& text, __int128& out) {
    if (text.isEmpty() || text.size() > 40) return false;
    int i = 0;
    const bool negative = text[0] == QLatin1Char('-');
    if (negative) i = 1;
    if (i >= text.size()) return false;
    unsigned __int128 v = 0;
    for (; i < text.size(); ++i) {
        const int d = text[i].unicode() - '0';
        if (d < 0 || d > 9) return false;
        v = v * 10 + static_cast<unsigned>(d);
        if (v >> 100) return false;  // far past any 64-bit value
    }
    out = negative ? -static_cast<__int128>(v) : static_cast<__int128>(v);
    return true;
}

// The road from int_spread_range_sql's three texts (missing when the column has no values).
inline IntSpreadRoad int_spread_road(const QString& min_text, const QString& max_text, const QString& type) {
    constexpr __int128 kRoot = 3037000499;  // the largest x with x*x within BIGINT
    IntSpreadRoad road;
    road.shift_hugeint = QStringLiteral("CAST(0 AS HUGEINT)");
    __int128 lo = 0, hi = 0;
    if (!parse_int128(min_text, lo) || !parse_int128(max_text, hi) || hi - lo > kRoot) return road;
    const bool plain_type = QStringList{QStringLiteral("TINYINT"), QStringLiteral("SMALLINT"), QStringLiteral("INTEGER"),
                                        QStringLiteral("BIGINT"), QStringLiteral("UTINYINT"), QStringLiteral("USMALLINT"),
                                        QStringLiteral("UINTEGER"), QStringLiteral("UBIGINT"), QStringLiteral("HUGEINT")}
                                .contains(type);
    if (!plain_type) return road;
    road.native = true;
    if (lo < -kRoot || hi > kRoot) {
        road.shift = QStringLiteral("CAST('%1' AS %2)").arg(min_text, type);
        road.shift_hugeint = QStringLiteral("CAST('%1' AS HUGEINT)").arg(min_text);
    }
    return road;
}

// `x` as the road's BIGINT values: shifted when the road says, each square within BIGINT.
inline QString int_spread_values(const QString& x, const IntSpreadRoad& road) {
    return road.shift.isEmpty() ? QStringLiteral("CAST(%1 AS BIGINT)").arg(x) : QStringLiteral("CAST((%1) - %2 AS BIGINT)").arg(x, road.shift);
}

// A sample variance ("var") or deviation ("std"), or a z-score's sums ("state", for vnt_exact_zscore, of
// x - road.shift_hugeint), of integers `x` by `road`, correctly rounded; with an optional FILTER text.
inline QString int_spread_value(const QString& code, const QString& x, const IntSpreadRoad& road, const QString& filter = {}) {
    if (!road.native) {
        if (code == QLatin1String("state")) return QStringLiteral("vnt_exact_spread_state(CAST(%1 AS HUGEINT))%2").arg(x, filter);
        return exact_int_spread(code, x, filter);
    }
    const QString v = int_spread_values(x, road);
    const QString sums = QStringLiteral("count(%1)%2, sum(%1)%2, sum(%1 * %1)%2").arg(v, filter);
    if (code == QLatin1String("state")) return QStringLiteral("vnt_exact_spread_state_of(%1)").arg(sums);
    const QString nsq = QStringLiteral("count(%1)%2, sum(%1)%2, 0, 0, sum(%1 * %1)%2").arg(v, filter);
    return QStringLiteral("vnt_exact_spread_of(%1, %2)").arg(code == QLatin1String("var") ? QStringLiteral("false") : QStringLiteral("true"), nsq);
}

// A group's sample deviation or variance of floats (`code` std or var; `where` a condition on the rows, or empty):
// a blank for a group holding an infinity, as pandas', where DuckDB's stddev_samp() and var_samp() stop there
// ("out of range").
inline QString float_spread_sql(const QString& code, const QString& x, const QString& where = {}) {
    const QString fn = code == QLatin1String("var") ? QStringLiteral("var_samp") : QStringLiteral("stddev_samp");
    const QString also = where.isEmpty() ? QString() : QStringLiteral(" AND (%1)").arg(where);
    const QString only = where.isEmpty() ? QString() : QStringLiteral(" FILTER (WHERE %1)").arg(where);
    return QStringLiteral("CASE WHEN NOT coalesce(bool_or(isinf(%1))%4, false) THEN %2(%1) FILTER (WHERE NOT isinf(%1)%3) END")
        .arg(x, fn, also, only);
}

// A group's skew (`x` a number SQL expression) as pandas gives it for values with any offset (moments.cpp):
// DuckDB's skewness() loses them in its raw sums. In doubles, as pandas takes integers.
inline QString skew_sql(const QString& x, const QString& filter = {}) {
    return QStringLiteral("vnt_skew(CAST(%1 AS DOUBLE))%2").arg(x, filter);
}

// A group's mean for its mean absolute deviation, as a window over `partition`: for floats a compensated sum over
// the count, pandas' plain sum of values with an offset (DuckDB's avg() rounds at each row); integers' avg() is
// exact already.
inline QString mad_mean_sql(const QString& x, bool intlike, const QString& partition) {
    if (intlike) return QStringLiteral("avg(%1) OVER (PARTITION BY %2)").arg(x, partition);
    // A compensated sum of an infinite value is NaN (inf - inf in its correction); the plain sum is the mean's.
    return QStringLiteral("(CASE WHEN isfinite(fsum(%1) OVER (PARTITION BY %2)) THEN fsum(%1) OVER (PARTITION BY %2) "
                          "ELSE sum(%1) OVER (PARTITION BY %2) END / count(%1) OVER (PARTITION BY %2))")
        .arg(x, partition);
}

// A column's sample deviation as the formulas' COL_STD and the group-by give it, for every place that shows one
// (the status line, the profile): exact for integers and true/false (`intlike`) by the road their range gives
// (int_spread_range_sql's texts through int_spread_road, as COL_STD takes it), DuckDB's stddev_samp otherwise.
inline QString column_std_sql(const QString& x, bool intlike, const IntSpreadRoad& road) {
    return intlike ? int_spread_value(QStringLiteral("std"), x, road) : QStringLiteral("stddev_samp(%1)").arg(x);
}

// The road from a row holding int_spread_range_sql's three columns from `first` (values, or missing ones).
template <class Row>
IntSpreadRoad int_spread_road_at(const Row& row, size_t first) {
    const auto text = [&](size_t c) { return row.at(c).is_null() ? QString() : row.at(c).as_text(); };
    return int_spread_road(text(first), text(first + 1), text(first + 2));
}

}  // namespace vantoracore::detail
