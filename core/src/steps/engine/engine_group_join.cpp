// GROUP_BY (pandas' groupby aggregates) and JOIN (pandas' merge) over frames.
#include "steps/engine/engine_common.h"

#include "frame/int_aggregates.h"

#include "sources/local_reader.h"
#include "vantoracore/conn_conf.h"
#include "sources/worker_sources.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace vantoracore::step_engine_detail {

namespace {

// (column, aggregation codes) in the step's order.
std::vector<std::pair<QString, QStringList>> agg_pairs(const QVariant& v) {
    std::vector<std::pair<QString, QStringList>> out;
    if (v.metaType() == QMetaType::fromType<VariantOrderedMap>()) {
        for (const auto& [k, codes] : v.value<VariantOrderedMap>()) out.emplace_back(k, to_text_list(codes));
    } else if (v.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) out.emplace_back(it.key(), to_text_list(it.value()));
    }
    return out;
}

enum class KeyFamily { Number, Text, DateTime, DateTimeTZ, TimeDelta };

KeyFamily family_of(DType t) {
    if (dtype_is_numeric(t) || t == DType::Bool) return KeyFamily::Number;
    if (t == DType::DateTime) return KeyFamily::DateTime;
    if (t == DType::DateTimeTZ) return KeyFamily::DateTimeTZ;
    if (t == DType::TimeDelta) return KeyFamily::TimeDelta;
    return KeyFamily::Text;
}

// One result column of a group-by: `column`'s aggregate `code` named `name`.
struct Aggregate {
    QString column, code, name, raw_code;
};

// The aggregates in the step's order, each (column, code) once, named <column>_<code>; a name that meets a key or
// an earlier column in any case (DuckDB's names ignore case) takes "_1", "_2", ... until free, as the load names
// repeated headers. The exported code names them by the same rule (vnt_export's _group_names).
std::vector<Aggregate> aggregates_of(const QStringList& keys, const std::vector<std::pair<QString, QStringList>>& pairs) {
    std::vector<Aggregate> out;
    QStringList taken = keys;
    for (const auto& pair : pairs) {
        const QString& col = pair.first;  // a named local, not a structured binding: clang 14 lambdas cannot capture those
        for (const QString& raw_code : pair.second) {
            const QString code = raw_code.trimmed().toLower();
            if (std::any_of(out.begin(), out.end(), [&](const Aggregate& a) { return a.column == col && a.code == code; })) continue;
            const QString base = col + QLatin1Char('_') + code;
            QString name = base;
            for (int k = 1; taken.contains(name, Qt::CaseInsensitive); ++k) name = base + QLatin1Char('_') + QString::number(k);
            taken << name;
            out.push_back({col, code, name, raw_code});
        }
    }
    return out;
}

// The names of the integer sums and products that leave BIGINT's range in some group: those are given as
// floats (each group's exact total correctly rounded) rather than failing on the cast back.
QSet<QString> int_aggregates_past_bigint(const Run& r, const std::vector<Aggregate>& aggs, const QString& by, const QString& where) {
    QStringList names, inner, outer;
    for (const Aggregate& a : aggs) {
        const DType t = r.in.dtype(r.col(a.column));
        if (!dtype_is_integer(t) && t != DType::Bool) continue;
        if (a.code != QLatin1String("sum") && a.code != QLatin1String("prod")) continue;
        const QString x = t == DType::Bool ? QStringLiteral("CAST(%1 AS INTEGER)").arg(sql::ident(a.column)) : sql::ident(a.column);
        const QString v = sql::ident(QStringLiteral("v") + QString::number(names.size()));
        names << a.name;
        inner << QStringLiteral("%1 AS %2").arg(detail::exact_int_total(a.code, x), v);
        outer << QStringLiteral("coalesce(bool_or(%1), false)").arg(detail::int_total_past_bigint(a.code, v));
    }
    QSet<QString> out;
    if (names.isEmpty()) return out;
    Sql q;
    QStringList taken = r.columns() + names;
    for (int i = 0; i < names.size(); ++i) taken << QStringLiteral("v") + QString::number(i);
    q.add(QStringLiteral("SELECT %1 FROM (SELECT %2 FROM %3 WHERE %4 GROUP BY %5) %6")
              .arg(outer.join(QStringLiteral(", ")), inner.join(QStringLiteral(", ")), r.ref(), where, by, sql::subquery_alias(taken)));
    const auto rows = query(r, q, 1);
    for (int i = 0; i < names.size(); ++i)
        if (!rows.empty() && rows[0][static_cast<size_t>(i)].as_bool()) out.insert(names[i]);
    return out;
}

// The exact std and var's road per integer or true/false column (int_aggregates.h), from one scan of their
// ranges over the whole frame (a group's range lies within it).
QHash<QString, detail::IntSpreadRoad> spread_roads(const Run& r, const std::vector<Aggregate>& aggs) {
    QStringList columns, ranges;
    for (const Aggregate& a : aggs) {
        const DType t = r.in.dtype(r.col(a.column));
        if ((!dtype_is_integer(t) && t != DType::Bool) || columns.contains(a.column)) continue;
        if (a.code != QLatin1String("std") && a.code != QLatin1String("var")) continue;
        columns << a.column;
        ranges << detail::int_spread_range_sql(t == DType::Bool ? QStringLiteral("CAST(%1 AS INTEGER)").arg(sql::ident(a.column))
                                                                : sql::ident(a.column));
    }
    QHash<QString, detail::IntSpreadRoad> out;
    if (columns.isEmpty()) return out;
    Sql q;
    q.add(QStringLiteral("SELECT %1 FROM %2").arg(ranges.join(QStringLiteral(", ")), r.ref()));
    const auto rows = query(r, q, 1);
    const auto text = [&](int c) { return rows.at(0).at(static_cast<size_t>(c)).is_null() ? QString() : rows.at(0).at(static_cast<size_t>(c)).as_text(); };
    for (int i = 0; i < columns.size(); ++i) out.insert(columns[i], detail::int_spread_road(text(3 * i), text(3 * i + 1), text(3 * i + 2)));
    return out;
}

}  // namespace

DataFrame run_group_by(const Run& r) {
    const QStringList keys = to_text_list(r.param(StepParam::COLUMN_LIST));
    if (keys.isEmpty()) user_error(QStringLiteral("Please select one or more columns to group by"));
    for (const QString& k : keys) r.col(k);
    const auto pairs = agg_pairs(r.param(StepParam::GROUP_BY_AGG_DICT));
    if (pairs.empty()) user_error(QStringLiteral("Please select one or more columns to summarize (aggregate)."));
    const QHash<QString, bool> in_w = r.in.widening();

    QStringList key_ids, not_null;
    for (const QString& k : keys) {
        key_ids << sql::ident(k);
        not_null << sql::ident(k) + QStringLiteral(" IS NOT NULL");
    }
    const QString by = key_ids.join(QStringLiteral(", "));
    // A float key's group holds 0.0 and -0.0 alike: it is given as its first row holds it (pandas keeps the first
    // seen; DuckDB would give whichever its hash table met first).
    const QString first_row = sql::unused_name(QStringLiteral("__vnt_group_first_row"), r.columns());
    // Its alias is another name, renamed outside the grouping: under `ORDER BY <key>` DuckDB would give the
    // grouped value for an alias named like the key.
    bool float_keys = false;
    QStringList key_sel, key_outer, partition;
    for (int i = 0; i < keys.size(); ++i) {
        const QString& k = keys[i];
        const DType t = r.in.dtype(r.col(k));
        // A window partitioned by a bare float column gives its -0.0 as 0.0; by `k + 0.0` (the same partitions)
        // the column passes through as it is.
        partition << (t == DType::Float32 || t == DType::Float64 ? QStringLiteral("(%1 + 0.0)").arg(sql::ident(k)) : sql::ident(k));
        if (t == DType::Float32 || t == DType::Float64) {
            const QString alias = sql::ident(sql::unused_name(QStringLiteral("__vnt_group_key_%1").arg(i), r.columns()));
            key_sel << QStringLiteral("arg_min(%1, %2) AS %3").arg(sql::ident(k), sql::ident(first_row), alias);
            key_outer << QStringLiteral("%1 AS %2").arg(alias, sql::ident(k));
            float_keys = true;
        } else {
            key_sel << sql::ident(k);
            key_outer << sql::ident(k);
        }
    }
    const std::vector<Aggregate> aggs = aggregates_of(keys, pairs);
    const QHash<QString, detail::IntSpreadRoad> roads = spread_roads(r, aggs);
    // The step's statement, with the integer totals named in `wide` as floats.
    struct Statement {
        Sql q;
        QString order;
        QHash<QString, bool> widened;
    };
    // scaled: float deviations worked out over the values divided by the group's largest magnitude (DuckDB's
    // squares of values near 1e300 overflow where the deviation itself fits), for a step whose plain run failed.
    auto statement = [&](const QSet<QString>& wide, bool scaled = false) {
        QStringList sel = key_sel, outer = key_outer;
        QHash<QString, bool> widened;
        for (const QString& k : keys) widened.insert(k, in_w.value(k));
        QStringList mean_cols;  // extra columns of the source: the first row's key, windows for mad
        int n_mad = 0;
        // A deviation (power 1) or variance (2) of a group whose squares pass the float range (a value past 2^500)
        // worked out over its values divided by 2^600 and scaled back (a power of two: the other groups' values are
        // those of the plain run); a group holding an infinite value has none (pandas' NaN, where DuckDB refuses
        // a result that is not finite).
        const auto scaled_spread = [&](const QString& x, int power) {
            const QString m = sql::ident(sql::unused_name(QStringLiteral("__vnt_group_scale_%1").arg(n_mad++), r.columns()));
            mean_cols << QStringLiteral("CASE WHEN max(CASE WHEN isfinite(%1) THEN abs(%1) END) OVER (PARTITION BY %2) > CAST(%4 AS DOUBLE) "
                                        "THEN CAST(%5 AS DOUBLE) ELSE CAST(1 AS DOUBLE) END AS %3")
                             .arg(x, partition.join(QStringLiteral(", ")), m, QString::number(std::ldexp(1.0, 500), 'g', 17),
                                  QString::number(std::ldexp(1.0, 600), 'g', 17));
            const QString spread = QStringLiteral("%1(CASE WHEN isfinite(%2) THEN %2 / %3 END)")
                                       .arg(power == 1 ? QStringLiteral("stddev_samp") : QStringLiteral("var_samp"), x, m);
            return QStringLiteral("CASE WHEN bool_and(isfinite(%1)) THEN %2 * %3 END")
                .arg(x, spread, power == 1 ? QStringLiteral("max(%1)").arg(m) : QStringLiteral("max(%1) * max(%1)").arg(m));
        };
        for (const Aggregate& a : aggs) {
            const QString& col = a.column;
            const QString& code = a.code;
            const QString& name = a.name;
            const int ci = r.col(col);
            const DType t = r.in.dtype(ci);
            const bool numeric = is_number_like(t);
            const bool intlike = dtype_is_integer(t) || t == DType::Bool;
            const QString id = sql::ident(col);
            const QString x = t == DType::Bool ? QStringLiteral("CAST(%1 AS INTEGER)").arg(id) : id;
            auto need_number = [&] {
                if (!numeric)
                    user_error(QStringLiteral("Cannot compute %1 of column %2 (%3)").arg(code, col, r.in.dtype_name(ci)));
            };
            QString e;
            bool keeps_width = false;
            if (code == QLatin1String("sum")) {
                need_number();
                // Past BIGINT's range the sum is a float, as a float64 column would hold it.
                e = intlike ? detail::int_total_value(code, x, wide.contains(name)) : QStringLiteral("coalesce(sum(%1), 0)").arg(x);
                keeps_width = !wide.contains(name);
            } else if (code == QLatin1String("mean")) {
                need_number();
                e = QStringLiteral("avg(%1)").arg(x);
            } else if (code == QLatin1String("median")) {
                need_number();
                e = QStringLiteral("quantile_cont(%1, 0.5)").arg(x);
            } else if (code == QLatin1String("min") || code == QLatin1String("max")) {
                e = QStringLiteral("%1(%2)").arg(code, id);
                keeps_width = true;
            } else if (code == QLatin1String("count")) {
                e = QStringLiteral("count(%1)").arg(id);
            } else if (code == QLatin1String("std")) {
                need_number();
                e = intlike ? detail::int_spread_value(code, x, roads.value(col)) : scaled ? scaled_spread(x, 1) : detail::float_spread_sql(code, x);
            } else if (code == QLatin1String("var")) {
                need_number();
                e = intlike ? detail::int_spread_value(code, x, roads.value(col)) : scaled ? scaled_spread(x, 2) : detail::float_spread_sql(code, x);
            } else if (code == QLatin1String("prod")) {
                need_number();
                // An integer product is exact while it fits BIGINT (DuckDB's product() is a DOUBLE).
                e = intlike ? detail::int_total_value(code, x, wide.contains(name)) : QStringLiteral("coalesce(product(%1), 1)").arg(x);
                keeps_width = !wide.contains(name);
            } else if (code == QLatin1String("skew")) {
                need_number();
                e = detail::skew_sql(x);
            } else if (code == QLatin1String("mad")) {
                need_number();
                // pandas' mean absolute deviation: the group mean comes from a window in the subquery.
                const QString m = sql::unused_name(QStringLiteral("__vnt_group_mean_%1").arg(n_mad++), r.columns());
                mean_cols << QStringLiteral("%1 AS %2").arg(detail::mad_mean_sql(x, intlike, partition.join(QStringLiteral(", "))), sql::ident(m));
                // Deviations that are NaN (an infinite value from an infinite mean) are skipped, as pandas does.
                e = QStringLiteral("avg(nullif(abs(%1 - %2), CAST('NaN' AS DOUBLE)))").arg(x, sql::ident(m));
            } else {
                user_error(QStringLiteral("Unknown aggregation '%1'").arg(a.raw_code));
            }
            // A float aggregate that is NaN (inf - inf in a sum, a skew past the float range) is a blank: the grid
            // holds no NaN (the load reads one as a blank), and pandas has one missing value.
            if ((!intlike && numeric && code != QLatin1String("min") && code != QLatin1String("max") && code != QLatin1String("count")) ||
                code == QLatin1String("skew"))
                e = QStringLiteral("nullif(%1, CAST('NaN' AS DOUBLE))").arg(e);
            sel << QStringLiteral("%1 AS %2").arg(e, sql::ident(name));
            outer << sql::ident(name);
            if (keeps_width && in_w.value(col)) widened.insert(name, true);
        }
        QString source = r.ref();
        if (float_keys) mean_cols.prepend(QStringLiteral("%1 AS %2").arg(r.key(), sql::ident(first_row)));
        if (!mean_cols.isEmpty())
            source = QStringLiteral("(SELECT *, %1 FROM %2 WHERE %3)").arg(mean_cols.join(QStringLiteral(", ")), r.ref(),
                                                                           not_null.join(QStringLiteral(" AND ")));
        Sql q;
        QString grouped = QStringLiteral("SELECT %1 FROM %2 WHERE %3 GROUP BY %4")
                              .arg(sel.join(QStringLiteral(", ")), source, not_null.join(QStringLiteral(" AND ")), by);
        if (float_keys) {
            QStringList taken = r.columns();
            for (const Aggregate& a : aggs) taken << a.name;
            grouped = QStringLiteral("SELECT %1 FROM (%2) %3").arg(outer.join(QStringLiteral(", ")), grouped, sql::subquery_alias(taken));
        }
        q.add(grouped);
        QStringList order;
        for (int i = 0; i < keys.size(); ++i) {
            const DType t = r.in.dtype(r.col(keys[i]));
            // Ordered by a float key as it stands, DuckDB's CREATE TABLE ... ORDER BY stores -0.0 as 0.0.
            order << (t == DType::Float32 || t == DType::Float64 ? QStringLiteral("(%1 + 0.0) ASC").arg(key_ids[i]) : key_ids[i] + QStringLiteral(" ASC"));
        }
        return Statement{q, order.join(QStringLiteral(", ")), widened};
    };
    // The grouped check of the exact totals costs a pass as long as the step's own, and a total past BIGINT is
    // rare: the step runs first with every integer total as BIGINT, where such a total fails its cast, and only
    // when it failed are the totals checked (a failure with none past BIGINT is the step's own error).
    const Statement first = statement({});
    try {
        return make_frame(r, first.q, first.order, first.widened);
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError&) {
        const QSet<QString> wide = int_aggregates_past_bigint(r, aggs, by, not_null.join(QStringLiteral(" AND ")));
        const bool float_std = std::any_of(aggs.begin(), aggs.end(), [&](const Aggregate& a) {
            const DType t = r.in.dtype(r.col(a.column));
            return (a.code == QLatin1String("std") || a.code == QLatin1String("var")) && is_number_like(t) && !dtype_is_integer(t) && t != DType::Bool;
        });
        if (wide.isEmpty() && !float_std) throw;
        const Statement again = statement(wide, float_std);
        return make_frame(r, again.q, again.order, again.widened);
    }
}

namespace {

DataFrame resolve_right(const Run& r) {
    const QString uuid = r.text(StepParam::RIGHT_WS_UUID);
    QString name = r.text(StepParam::RIGHT_WS_NAME);
    if (name.isEmpty()) name = uuid;
    const ConnConfPtr conf = r.step.conn_conf();
    if (const auto* mem = dynamic_cast<const InMemoryConnConf*>(conf.get()); mem && mem->df.is_valid()) return mem->df;
    if (r.ctx.join_frames && !uuid.isEmpty()) {
        const auto it = r.ctx.join_frames->by_ws_uuid.constFind(uuid);
        if (it != r.ctx.join_frames->by_ws_uuid.constEnd() && it.value().is_valid()) return it.value();
    }
    if (const auto* file = dynamic_cast<const LocalFileConnConf*>(conf.get())) {
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        try {
            return detail::read_local_file(file->file_path, file, all, uuid, r.ctx.interrupted).df;
        } catch (const detail::SourceError& e) {
            user_error(QStringLiteral("Could not read %1: %2").arg(file->file_path, e.message()));
        }
    }
    if (conf && !conf->is_local() && r.ctx.on_node) {
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        try {
            return worker_sources::read(*conf, all, uuid, r.ctx.interrupted).df;
        } catch (const detail::SourceError& e) {
            user_error(QStringLiteral("Could not read %1: %2").arg(conf->friendly_long_desc(), e.message()));
        }
    }
    user_error(QStringLiteral("Right worksheet %1 is not open").arg(name));
}

}  // namespace

DataFrame run_join(const Run& r) {
    const QString tech = r.text(StepParam::JOIN_TECHNIQUE).trimmed().toLower();
    static const QStringList techniques = {"left", "right", "inner", "outer", "cross"};
    if (!techniques.contains(tech)) user_error(QStringLiteral("Unknown join technique: %1").arg(r.text(StepParam::JOIN_TECHNIQUE)));
    const bool cross = tech == QLatin1String("cross");
    const DataFrame right = resolve_right(r);
    const DataFrame& left = r.in;
    const QString lk = r.text(StepParam::LEFT_KEY_COLUMN_NAME), rk = r.text(StepParam::RIGHT_KEY_COLUMN_NAME);
    const QString suffix = r.has(StepParam::JOIN_SUFFIX_FOR_OVERLAP) ? r.text(StepParam::JOIN_SUFFIX_FOR_OVERLAP)
                                                                      : QStringLiteral("_right");
    const bool summary = r.param(StepParam::JOIN_SUMMARY_COLUMN).toBool();
    int lki = -1, rki = -1;
    if (!cross) {
        if (lk.isEmpty()) user_error(QStringLiteral("Please select left worksheet column to join on"));
        if (rk.isEmpty()) user_error(QStringLiteral("Please select right worksheet column to join on"));
        lki = left.column_index(lk);
        if (lki < 0) column_not_found(lk);
        rki = right.column_index(rk);
        if (rki < 0) column_not_found(rk);
        const DType lt = left.dtype(lki), rt = right.dtype(rki);
        if (family_of(lt) != family_of(rt))
            user_error(QStringLiteral("Cannot join column %1 (%2) with column %3 (%4)")
                           .arg(lk, left.dtype_name(lki), rk, right.dtype_name(rki)));
    }
    const bool merge_keys = !cross && lk == rk;
    const DataFrame::Reading right_src = right.reading();
    const QString lkey = QStringLiteral("l.") + r.key(), rkey = QStringLiteral("r.") + right_src.key;
    const QHash<QString, bool> lw = left.widening(), rw = right.widening();

    QStringList sel, out_names;
    QHash<QString, bool> widened;
    auto add = [&](const QString& expr, const QString& name, bool was_widened) {
        if (index_ci(out_names, name) >= 0) user_error(QStringLiteral("Column %1 already exists").arg(name));
        out_names << name;
        sel << QStringLiteral("%1 AS %2").arg(expr, sql::ident(name));
        // A widened column stays widened; others are checked for the missing values the join adds.
        if (was_widened) widened.insert(name, true);
    };
    const QStringList lcols = left.columns(), rcols = right.columns();
    const bool takes_right_key = tech == QLatin1String("right") || tech == QLatin1String("outer");
    for (const QString& c : lcols) {
        const QString lid = QStringLiteral("l.") + sql::ident(c);
        if (merge_keys && c == lk && takes_right_key)
            add(QStringLiteral("coalesce(%1, r.%2)").arg(lid, sql::ident(rk)), c, lw.value(c) || rw.value(rk));
        else
            add(lid, c, lw.value(c));
    }
    bool overlap = false;
    for (const QString& c : rcols) {
        if (merge_keys && c == rk) continue;
        QString name = c;
        if (index_ci(lcols, c) >= 0) {
            overlap = true;
            if (suffix.isEmpty()) user_error(QStringLiteral("Columns %1 are in both worksheets; a suffix for the right one is needed").arg(c));
            name = c + suffix;
        }
        add(QStringLiteral("r.") + sql::ident(c), name, rw.value(c));
    }
    Q_UNUSED(overlap);
    if (summary) {
        add(QStringLiteral("CAST(CASE WHEN %1 IS NULL THEN 'right_only' WHEN %2 IS NULL THEN 'left_only' ELSE 'both' END "
                           "AS ENUM('left_only', 'right_only', 'both'))")
                .arg(lkey, rkey),
            QStringLiteral("_merge"), false);
    }
    QString join, order;
    QString cond;
    if (!cross) {
        QString l = QStringLiteral("l.") + sql::ident(lk), rr = QStringLiteral("r.") + sql::ident(rk);
        if (left.dtype(lki) == DType::Category || right.dtype(rki) == DType::Category) {
            l = QStringLiteral("CAST(%1 AS VARCHAR)").arg(left.column_expr(lki, QStringLiteral("l")));
            rr = QStringLiteral("CAST(%1 AS VARCHAR)").arg(right.column_expr(rki, QStringLiteral("r")));
        }
        // pandas matches missing keys with each other.
        cond = QStringLiteral(" ON %1 IS NOT DISTINCT FROM %2").arg(l, rr);
    }
    if (tech == QLatin1String("left")) {
        join = QStringLiteral("LEFT JOIN");
        order = QStringLiteral("%1, %2").arg(lkey, rkey);
    } else if (tech == QLatin1String("inner")) {
        join = QStringLiteral("INNER JOIN");
        order = QStringLiteral("%1, %2").arg(lkey, rkey);
    } else if (tech == QLatin1String("right")) {
        join = QStringLiteral("RIGHT JOIN");
        order = QStringLiteral("%1, %2").arg(rkey, lkey);
    } else if (tech == QLatin1String("outer")) {
        join = QStringLiteral("FULL OUTER JOIN");
        order = QStringLiteral("coalesce(l.%1, r.%2) ASC NULLS LAST, %3 ASC NULLS LAST, %4 ASC NULLS LAST")
                    .arg(sql::ident(lk), sql::ident(rk), lkey, rkey);
    } else {
        join = QStringLiteral("CROSS JOIN");
        order = QStringLiteral("%1, %2").arg(lkey, rkey);
    }
    Sql q;
    q.add(QStringLiteral("SELECT %1 FROM %2 AS l %3 %4 AS r%5")
              .arg(sel.join(QStringLiteral(", ")), r.ref(), join, right_src.from, cond));
    return make_frame(r, q, order, widened);
}

}  // namespace vantoracore::step_engine_detail
