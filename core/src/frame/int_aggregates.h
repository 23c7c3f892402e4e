#pragma once
// Integer sums and products of a group-by or pivot, exact: a sum in HUGEINT, a product by vnt_exact_product
// (exact_product.cpp) as digits. While every group fits BIGINT the column is BIGINT; once one leaves it, the
// column is DOUBLE, each group's value its exact total correctly rounded (through the digits, which DuckDB
// reads into a double exactly rounded).
#include <QString>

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

// A column's sample deviation as the formulas' COL_STD and the group-by give it, for every place that shows one
// (the status line, the profile): exact for integers and true/false (`intlike`), DuckDB's stddev_samp otherwise.
inline QString column_std_sql(const QString& x, bool intlike) {
    return intlike ? exact_int_spread(QStringLiteral("std"), x) : QStringLiteral("stddev_samp(%1)").arg(x);
}

}  // namespace vantoracore::detail
