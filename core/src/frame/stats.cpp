// describe() and pivot_table(), following pandas' defaults, as SQL over the frame's table.
#include "vantoracore/dataframe.h"

#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"

#include <array>

namespace vantoracore {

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
    QStringList aliases{QStringLiteral("k")};
    for (int c = 0; c < names.size(); ++c) aliases << sql::ident(QStringLiteral("c%1").arg(c));
    if (rows.empty()) {
        text = QStringLiteral("SELECT %1 FROM (SELECT 0 AS k, %2) t WHERE false")
                   .arg(sel.join(QStringLiteral(", ")), [&] {
                       QStringList nulls;
                       for (int c = 0; c < names.size(); ++c)
                           nulls << QStringLiteral("CAST(NULL AS %1) AS %2").arg(types[c], sql::ident(QStringLiteral("c%1").arg(c)));
                       return nulls.join(QStringLiteral(", "));
                   }());
    } else {
        text = QStringLiteral("SELECT %1 FROM (VALUES %2) t(%3)")
                   .arg(sel.join(QStringLiteral(", ")), tuples.join(QStringLiteral(", ")), aliases.join(QStringLiteral(", ")));
    }
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.order_by = rows.empty() ? QString() : QStringLiteral("k");
    opts.widened = widened;
    return engine_glbl().materialize(conn, SqlQuery{text, params}, opts);
}

// The aggregate SQL of a GROUP_BY code over `x` (a quoted column); `count_guard` wraps codes whose empty
// result is not missing (sum 0, prod 1, count 0) so that empty cells of a split stay missing.
QString agg_sql(const QString& code, const QString& x, bool intlike, const QString& filter) {
    const QString f = filter.isEmpty() ? QString() : QStringLiteral(" FILTER (WHERE %1)").arg(filter);
    if (code == QLatin1String("sum"))
        return intlike ? QStringLiteral("CAST(coalesce(sum(%1)%2, 0) AS BIGINT)").arg(x, f) : QStringLiteral("coalesce(sum(%1)%2, 0)").arg(x, f);
    if (code == QLatin1String("prod"))
        return intlike ? QStringLiteral("CAST(coalesce(product(%1)%2, 1) AS BIGINT)").arg(x, f)
                       : QStringLiteral("coalesce(product(%1)%2, 1)").arg(x, f);
    if (code == QLatin1String("mean")) return QStringLiteral("avg(%1)%2").arg(x, f);
    if (code == QLatin1String("median")) return QStringLiteral("quantile_cont(%1, 0.5)%2").arg(x, f);
    if (code == QLatin1String("min") || code == QLatin1String("max")) return QStringLiteral("%1(%2)%3").arg(code, x, f);
    if (code == QLatin1String("count")) return QStringLiteral("count(%1)%2").arg(x, f);
    if (code == QLatin1String("std")) return QStringLiteral("stddev_samp(%1)%2").arg(x, f);
    if (code == QLatin1String("var")) return QStringLiteral("var_samp(%1)%2").arg(x, f);
    if (code == QLatin1String("skew")) return QStringLiteral("skewness(%1)%2").arg(x, f);
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown aggregation '%1'").arg(code));
}

}  // namespace

QString DataFrame::describe_label_column() {
    // DuckDB refuses a zero-length name: one blank shows as the same empty header.
    return QStringLiteral(" ");
}

DataFrame DataFrame::describe() const {
    require(*this);
    const QStringList cols = columns();
    QList<int> numeric;
    for (int i = 0; i < cols.size(); ++i)
        if (dtype_is_numeric(dtype(i))) numeric << i;
    ConnLease conn = engine_glbl().connect();
    QStringList names{describe_label_column()}, types{QStringLiteral("VARCHAR")};
    std::vector<std::vector<Value>> rows;
    if (!numeric.isEmpty()) {
        static const QStringList labels = {"count", "mean", "std", "min", "25%", "50%", "75%", "max"};
        QStringList aggs;
        for (int i : numeric) {
            const QString x = QStringLiteral("CAST(%1 AS DOUBLE)").arg(sql::ident(cols[i]));
            aggs << QStringLiteral("count(%1)").arg(x) << QStringLiteral("avg(%1)").arg(x) << QStringLiteral("stddev_samp(%1)").arg(x)
                 << QStringLiteral("min(%1)").arg(x) << QStringLiteral("quantile_cont(%1, 0.25)").arg(x)
                 << QStringLiteral("quantile_cont(%1, 0.5)").arg(x) << QStringLiteral("quantile_cont(%1, 0.75)").arg(x)
                 << QStringLiteral("max(%1)").arg(x);
            names << cols[i];
            types << QStringLiteral("DOUBLE");
        }
        const auto res = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(aggs.join(QStringLiteral(", ")), table_ref()), {}});
        for (int l = 0; l < labels.size(); ++l) {
            std::vector<Value> row{Value::from_text(labels[l])};
            for (int n = 0; n < numeric.size(); ++n) {
                const Value v = res[0][static_cast<size_t>(n * labels.size() + l)];
                row.push_back(v.is_null() ? Value() : Value::from_double(v.as_double()));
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
            SqlQuery{QStringLiteral("SELECT count(%1), count(DISTINCT %1) FROM %2").arg(id, table_ref()), {}});
        // pandas' top: the most frequent value, ties to the one seen first.
        const auto top = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1, count(*) AS n FROM %2 WHERE %1 IS NOT NULL GROUP BY %1 "
                                                                 "ORDER BY n DESC, min(%3) LIMIT 1")
                                                      .arg(id, table_ref(), order_key()),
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
    const bool keeps_width = code == QLatin1String("sum") || code == QLatin1String("prod") || code == QLatin1String("min") ||
                             code == QLatin1String("max");
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.detect_widening = true;
    QStringList order;
    for (const QString& k : keys) order << k + QStringLiteral(" ASC");
    opts.order_by = order.join(QStringLiteral(", "));

    SqlQuery q;
    QStringList value_names;
    if (!spec.columns) {
        if (keeps_width && w.value(spec.values)) out_w.insert(spec.values, true);
        opts.widened = out_w;
        q.text = QStringLiteral("SELECT %1, %2 AS %3 FROM %4 WHERE %5 GROUP BY %1")
                     .arg(keys.join(QStringLiteral(", ")), agg_sql(code, x, intlike, {}), sql::ident(spec.values), table_ref(),
                          not_null.join(QStringLiteral(" AND ")));
        value_names << spec.values;
    } else {
        const QString cid = sql::ident(*spec.columns);
        const auto labels = conn.query_rows(
            SqlQuery{QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %1 IS NOT NULL ORDER BY %1 LIMIT %3").arg(cid, table_ref(), QString::number(kMaxPivotLabels + 1)), {}});
        if (labels.size() > size_t(kMaxPivotLabels))
            throw CoreError(ErrorKind::ValueError,
                            QStringLiteral("Column %1 has more than %2 distinct values to pivot on").arg(*spec.columns, QString::number(kMaxPivotLabels)));
        QStringList sel = keys;
        for (const auto& l : labels) {
            const Value& v = l[0];
            const QString name = is_widened(ci) && v.kind() == Value::Kind::Int ? v.text_as_float() : v.text();
            for (const QString& k : spec.index)
                if (k.compare(name, Qt::CaseInsensitive) == 0)
                    throw CoreError(ErrorKind::ValueError, QStringLiteral("Column %1 already exists").arg(name));
            // A combination with no row stays missing, whatever the aggregation gives for no values.
            const QString filter = QStringLiteral("%1 IS NOT DISTINCT FROM ?").arg(cid);
            sel << QStringLiteral("CASE WHEN count(*) FILTER (WHERE %1) > 0 THEN %2 END AS %3")
                       .arg(filter, agg_sql(code, x, intlike, filter), sql::ident(name));
            q.params.push_back(v);
            q.params.push_back(v);
            value_names << name;
            if (keeps_width && w.value(spec.values)) out_w.insert(name, true);
        }
        opts.widened = out_w;
        q.text = QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4 IS NOT NULL GROUP BY %5")
                     .arg(sel.join(QStringLiteral(", ")), table_ref(), not_null.join(QStringLiteral(" AND ")), cid,
                          keys.join(QStringLiteral(", ")));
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
