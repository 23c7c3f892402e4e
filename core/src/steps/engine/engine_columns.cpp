// Column kinds: one-hot, categorical codes, split, value updates, missing values and type changes.
#include "steps/engine/engine_common.h"

#include <QRegularExpression>
#include <cmath>

namespace vantoracore::step_engine_detail {

namespace {

// The distinct-value query of run_one_hot reads one value more than this limit, so 1000 values
// pass and a 1001st refuses the step without counting the rest.
constexpr int kMaxOneHotValues = 1000;
// Holds for counted and for requested splits alike: 99 splits make 100 columns and pass, 100
// splits make 101 and are refused.
constexpr int kMaxSplitColumns = 100;

// Compares without case because DuckDB would take Total and total for one column; an exact
// comparison would let such a pair through to the statement.
void refuse_existing(const QStringList& existing, const QString& name) {
    if (index_ci(existing, name) >= 0) user_error(QStringLiteral("Column %1 already exists").arg(name));
}

// An optional sign and digits with blanks around them: ' -12 ' matches, '12.0' and '1e3' do not.
// The pattern text is also bound into a DuckDB regexp by run_change_column_type, so a change has
// to stay within the syntax that both Qt and DuckDB read.
const QRegularExpression& whole_number_text() {
    static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    return re;
}

// A value as it goes into a column of kind `t`: the cast value, or nullopt when it does not fit.
// Numbers are never rounded into an int column; a text column takes the value's text.
std::optional<Value> fit_value(const Run& r, const Value& v, DType t) {
    // A null fits a column of any kind and comes back as a filled optional holding a null Value,
    // which is not the same as nullopt. run_update_values depends on the difference: a null old
    // value selects the missing cells, while nullopt skips the pair.
    if (v.is_null()) return Value();
    const Value::Kind k = v.kind();
    const bool is_text = k == Value::Kind::Text;
    // The value's own text is taken, so a number put into a text column is stored as its text.
    if (t == DType::Object || t == DType::Category) return is_text ? v : Value::from_text(v.text());
    if (dtype_is_integer(t)) {
        Sql q;
        // TRY_CAST gives NULL instead of an error when the number is outside the column's range:
        // 300 for a TINYINT column ends as nullopt below.
        if (k == Value::Kind::Int || k == Value::Kind::UInt) {
            q.add(QStringLiteral("SELECT TRY_CAST(")).bind(v).add(QStringLiteral(" AS %1)").arg(dtype_sql_type(t)));
        } else if (k == Value::Kind::Double) {
            const double d = v.as_double();
            // A plain cast would round, so a fraction is turned away before it: 3.0 goes on to the
            // cast, 2.5 and infinities do not fit.
            if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
            q.add(QStringLiteral("SELECT TRY_CAST(")).bind(v).add(QStringLiteral(" AS %1)").arg(dtype_sql_type(t)));
        } else if (is_text) {
            // The pattern is tested first because DuckDB would also cast '2.5' to an integer by
            // rounding it.
            if (!whole_number_text().match(v.as_text()).hasMatch()) return std::nullopt;
            q.add(QStringLiteral("SELECT TRY_CAST(trim(")).bind(v).add(QStringLiteral(") AS %1)").arg(dtype_sql_type(t)));
        } else {
            // Booleans and time values end here: true is not taken as 1 for an integer column.
            return std::nullopt;
        }
        const auto rows = query(r, q, 1);
        if (rows.empty() || rows[0][0].is_null()) return std::nullopt;
        return rows[0][0];
    }
    if (t == DType::Float32 || t == DType::Float64) {
        if (k == Value::Kind::Int || k == Value::Kind::UInt || k == Value::Kind::Double) return Value::from_double(v.as_double());
        if (!is_text) return std::nullopt;
        Sql q;
        q.add(QStringLiteral("SELECT TRY_CAST(trim(")).bind(v).add(QStringLiteral(") AS DOUBLE)"));
        const auto rows = query(r, q, 1);
        // The text 'nan' casts without failing, so it needs its own test; it counts as not
        // fitting, not as a missing value.
        if (rows.empty() || rows[0][0].is_null() || std::isnan(rows[0][0].as_double())) return std::nullopt;
        return rows[0][0];
    }
    if (t == DType::Bool) {
        if (k == Value::Kind::Bool) return v;
        // Only the words true and false are read, in any case and with blanks around them. The
        // text '1' and the number 1 do not fit a Bool column.
        if (is_text) {
            const QString s = v.as_text().trimmed();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return Value::from_bool(true);
            if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return Value::from_bool(false);
        }
        return std::nullopt;
    }
    // Date-times and durations: their own values, or texts DuckDB reads as such.
    if ((t == DType::DateTime && k == Value::Kind::Timestamp) || (t == DType::DateTimeTZ && k == Value::Kind::TimestampTZ) ||
        (t == DType::TimeDelta && k == Value::Kind::Interval))
        return v;
    // Numbers and booleans never become times, and a timestamp without a zone does not fit a
    // column with one, nor the reverse; only text is left to be parsed.
    if (!is_text) return std::nullopt;
    Sql q;
    if (t == DType::DateTime || t == DType::DateTimeTZ) {
        // DuckDB reads 'infinity' and '-infinity' as timestamps past any calendar (shown as year 294247): no
        // date-time a column can hold, nor pandas.
        q.add(QStringLiteral("SELECT CASE WHEN isfinite(x) THEN x END FROM (SELECT TRY_CAST(trim("))
            .bind(v)
            .add(QStringLiteral(") AS %1) AS x)").arg(dtype_sql_type(t)));
    } else {
        q.add(QStringLiteral("SELECT TRY_CAST(trim(")).bind(v).add(QStringLiteral(") AS %1)").arg(dtype_sql_type(t)));
    }
    const auto rows = query(r, q, 1);
    // NULL stands here for unreadable text and, through the CASE without ELSE, for an infinite
    // timestamp.
    if (rows.empty() || rows[0][0].is_null()) return std::nullopt;
    return rows[0][0];
}

// Being noreturn, it lets callers use the fitted optional right after the test without an else
// branch.
[[noreturn]] void does_not_fit(const DataFrame& in, const Value& v, const QString& col) {
    user_error(QStringLiteral("Value '%1' does not fit column %2 (%3)").arg(v.text(), col, in.dtype_name(col)));
}

}  // namespace

// Two passes: the distinct non-null values are read first, then one statement compares the column
// with each of them. The result holds the other columns in their order, then one 0/1 column per
// value in sorted order; the encoded column itself is dropped.
DataFrame run_one_hot(const Run& r) {
    const QString col = r.text(StepParam::COLUMN_NAME);
    const int ci = r.col(col);
    QString prefix = r.text(StepParam::COLUMN_PREFIX);
    // Without a prefix the column's name serves: value Rome of column city becomes city_Rome.
    if (prefix.isEmpty()) prefix = col;
    const QString id = sql::ident(col);
    Sql dq;
    // Each value as its first row holds it (0.0 and -0.0 are one value; pandas names it by the first seen).
    dq.add(QStringLiteral("SELECT arg_min(%1, %2) FROM %3 WHERE %1 IS NOT NULL GROUP BY %1 ORDER BY %1 LIMIT %4")
               .arg(id, r.key(), r.ref(), QString::number(kMaxOneHotValues + 1)));
    const auto values = query(r, dq);
    if (values.size() > size_t(kMaxOneHotValues))
        user_error(QStringLiteral("Column %1 has more than %2 distinct values; one-hot encoding would add too many columns")
                       .arg(col, QString::number(kMaxOneHotValues)));
    // The encoded column is left out of the kept names, so a new column may take over its name.
    QStringList kept, names;
    for (const QString& c : r.columns())
        if (c != col) kept << c;
    Sql q;
    QStringList sel;
    for (const QString& c : kept) sel << sql::ident(c);
    q.add(QStringLiteral("SELECT ") + sel.join(QStringLiteral(", ")));
    for (const auto& row : values) {
        const QString name = prefix + QLatin1Char('_') + value_text_in(r.in, row[0], ci);
        // New names must differ from the kept columns and from one another. The second test
        // matters for values that differ only in case: a and A would give two names that DuckDB
        // sees as one.
        refuse_existing(kept, name);
        refuse_existing(names, name);
        names << name;
        // If the encoded column was the only one, the select list is still empty and the first new
        // column must not start with a comma.
        q.add(sel.isEmpty() && names.size() == 1 ? QStringLiteral(" (") : QStringLiteral(", ("));
        // IS NOT DISTINCT FROM yields false, not NULL, on a missing cell, so such a row gets 0 in
        // each new column.
        q.add(id + QStringLiteral(" IS NOT DISTINCT FROM ")).bind(row[0]).add(QStringLiteral(")::UTINYINT AS ") + sql::ident(name));
    }
    // With nothing kept and no value found the statement would have no select list. When other
    // columns exist, a column of blanks simply drops out.
    if (kept.isEmpty() && names.isEmpty()) user_error(QStringLiteral("Column %1 holds no value to encode").arg(col));
    q.add(QStringLiteral(" FROM ") + r.ref());
    // The new columns get no flag here, which makes make_frame check them for missing values.
    QHash<QString, bool> w = r.in.widening();
    w.remove(col);
    return make_frame(r, q, {}, w);
}

// Codes follow the sort order of the distinct values, counted from 0, and a missing cell gets -1:
// the cells b, a, NULL, b become 1, 0, -1, 1.
DataFrame run_categorical_map(const Run& r) {
    const QString col = r.text(StepParam::COLUMN_NAME);
    // Called only for its error when the column does not exist; the index is not needed.
    r.col(col);
    // With an empty suffix the target is the column itself, and the codes then replace it in
    // place.
    const QString target = col + r.text(StepParam::COLUMN_SUFFIX);
    const QString id = sql::ident(col);
    Sql cq;
    // count(DISTINCT) leaves NULL out, so missing cells do not push the codes to a wider type.
    cq.add(QStringLiteral("SELECT count(DISTINCT %1) FROM %2").arg(id, r.ref()));
    const auto rows = query(r, cq, 1);
    const qint64 n = rows.empty() ? 0 : rows[0][0].as_int();
    // pandas' code width: int8 below 127 categories, int16 below 32767, else int32.
    const QString type = n < 127 ? QStringLiteral("TINYINT") : n < 32767 ? QStringLiteral("SMALLINT") : QStringLiteral("INTEGER");
    // Partitioning by IS NULL ranks the missing cells apart. In one common ranking they could take
    // a rank of their own and, sorted first, shift the real codes by one.
    const QString expr = QStringLiteral(
                             "CAST(CASE WHEN %1 IS NULL THEN -1 ELSE dense_rank() OVER (PARTITION BY %1 IS NULL ORDER BY %1) - 1 END AS %2)")
                             .arg(id, type);
    QStringList sel;
    bool replaced = false;
    // An existing column with the target's name is replaced at its position, not refused;
    // otherwise the codes are appended at the end.
    for (const QString& c : r.columns()) {
        if (same_name(c, target)) {
            sel << QStringLiteral("%1 AS %2").arg(expr, sql::ident(target));
            replaced = true;
        } else {
            sel << sql::ident(c);
        }
    }
    if (!replaced) sel << QStringLiteral("%1 AS %2").arg(expr, sql::ident(target));
    QHash<QString, bool> w = r.in.widening();
    // The old flag may be stored under another spelling of the name, so it is removed by same_name
    // before the new one is set.
    for (const QString& c : r.columns())
        if (same_name(c, target)) w.remove(c);
    // False can be stated without a check, since the CASE turns each NULL into -1 and the codes
    // hold no missing value.
    w.insert(target, false);
    Sql q;
    q.add(QStringLiteral("SELECT %1 FROM %2").arg(sel.join(QStringLiteral(", ")), r.ref()));
    // Window functions do not keep the input order by themselves.
    return make_frame(r, q, r.key(), w);
}

DataFrame run_split_column(const Run& r) {
    const QString col = r.text(StepParam::COLUMN_NAME);
    r.col(col);
    const QString delim = r.text(StepParam::SPLIT_USING);
    if (delim.isEmpty()) user_error(QStringLiteral("The split delimiter is empty"));
    bool ok = false;
    qint64 splits = r.param(StepParam::NUMBER_OF_SPLITS).toLongLong(&ok);
    // A missing or unreadable number of splits, like zero or a negative one, means splitting at
    // each delimiter, with the column count taken from the data.
    if (!ok) splits = -1;
    // The parts of the text the grid shows (True, 12:30:45.500000), not of DuckDB's (true, 12:30:45.5).
    const int ci = r.col(col);
    const QString id = r.in.column_expr(ci);
    const DType t = r.in.dtype(ci);
    const QString text = t == DType::Bool ? QStringLiteral("CASE WHEN %1 THEN 'True' WHEN NOT %1 THEN 'False' END").arg(id)
                         : t == DType::DateTime || t == DType::DateTimeTZ ? sql::time_text(id, t == DType::DateTimeTZ)
                                                                          : QStringLiteral("CAST(%1 AS VARCHAR)").arg(id);
    qint64 ncols = 0;
    if (splits <= 0) {
        Sql mq;
        // The widest row decides: 'a-b-c' and 'x' split by '-' give three columns. max is NULL
        // when there are no rows or only missing cells, and one column is made then.
        mq.add(QStringLiteral("SELECT max(len(string_split(%1, ").arg(text)).bind(Value::from_text(delim));
        mq.add(QStringLiteral("))) FROM ") + r.ref());
        const auto rows = query(r, mq, 1);
        ncols = rows.empty() || rows[0][0].is_null() ? 1 : std::max<qint64>(1, rows[0][0].as_int());
    } else {
        ncols = splits + 1;  // pandas: n splits, the last part keeps the rest
    }
    if (ncols > kMaxSplitColumns)
        user_error(QStringLiteral("Splitting column %1 gives more than %2 columns").arg(col, QString::number(kMaxSplitColumns)));
    const QStringList cols = r.columns();
    // The split list is a helper column of the inner query. Its name must not meet an input
    // column, and the outer select does not list it, so it never reaches the result.
    const QString parts = sql::unused_name(QStringLiteral("__vnt_split_parts"), cols);
    Sql q;
    QStringList sel;
    for (const QString& c : cols) sel << sql::ident(c);
    q.add(QStringLiteral("SELECT ") + sel.join(QStringLiteral(", ")));
    QStringList names;
    for (qint64 k = 1; k <= ncols; ++k) {
        const QString name = col + QStringLiteral("_") + QString::number(k);
        refuse_existing(cols, name);
        names << name;
        // The last column joins the remaining parts again: two splits of 'a-b-c-d' by '-' give a,
        // b and c-d. The length test keeps a shorter text at NULL, where joining an empty slice
        // would give an empty text.
        if (splits > 0 && k == ncols) {
            q.add(QStringLiteral(", CASE WHEN len(%1) >= %2 THEN array_to_string(list_slice(%1, %2, len(%1)), ")
                      .arg(sql::ident(parts), QString::number(k)))
                .bind(Value::from_text(delim))
                .add(QStringLiteral(") END AS ") + sql::ident(name));
        } else {
            // DuckDB lists count from 1, and an index past the end gives NULL, so rows with fewer
            // parts are filled with missing values.
            q.add(QStringLiteral(", %1[%2] AS %3").arg(sql::ident(parts), QString::number(k), sql::ident(name)));
        }
    }
    // This delimiter is bound after the one of the last column, because the inner query stands
    // later in the text; parameters have to follow that order.
    q.add(QStringLiteral(" FROM (SELECT %1, string_split(%2, ").arg(sel.join(QStringLiteral(", ")), text))
        .bind(Value::from_text(delim))
        .add(QStringLiteral(") AS %1 FROM %2)").arg(sql::ident(parts), r.ref()));
    return make_frame(r, q, {}, r.in.widening());
}

// The pairs become the branches of a single CASE over the column. With 1 to 2 and 2 to 3, a cell
// of 1 ends as 2 and not 3; if an old value is given twice, the first pair wins.
DataFrame run_update_values(const Run& r) {
    const QString col = r.text(StepParam::COLUMN_NAME);
    const int ci = r.col(col);
    const DType t = r.in.dtype(ci);
    // One pair, or two lists of equal length applied at once: each row's new value follows from the value it
    // held before the step, so a swap or a chain of edits does not run into its own results.
    const QVariant old_param = r.param(StepParam::OLD_VALUE), new_param = r.param(StepParam::NEW_VALUE);
    const bool listed = old_param.metaType() == QMetaType::fromType<QVariantList>();
    const QVariantList olds = listed ? old_param.toList() : QVariantList{old_param};
    const QVariantList news = listed ? new_param.toList() : QVariantList{new_param};
    // A list on one side and a single value on the other is refused too, even when the list holds
    // one entry.
    if (news.size() != olds.size() || (listed && new_param.metaType() != QMetaType::fromType<QVariantList>()))
        user_error(QStringLiteral("The old and new values of the update do not pair up"));
    const QString id = sql::ident(col);
    const QString type = dtype_sql_type(t);
    Sql change;
    bool any = false;
    for (qsizetype i = 0; i < olds.size(); ++i) {
        const Value old_v = Value::from_qvariant(olds[i]);
        const Value new_v = Value::from_qvariant(news[i]);
        // The new value is tested before the old one, so a new value that does not fit refuses the
        // step even when its old value could match no row.
        const auto new_fit = fit_value(r, new_v, t);
        if (!new_fit) does_not_fit(r.in, new_v, col);
        const auto old_fit = fit_value(r, old_v, t);
        if (!old_fit) continue;  // the old value cannot occur in this column: nothing matches
        // Missing cells need IS NULL, since a comparison with NULL is never true and the branch
        // would not be taken.
        if (old_fit->is_null()) {
            change.add(QStringLiteral(" WHEN %1 IS NULL THEN CAST(").arg(id)).bind(*new_fit);
        } else {
            // The old value is bound before the new one, as they stand in the text. Both casts
            // name the column's type, so the CASE keeps that type.
            change.add(QStringLiteral(" WHEN %1 = CAST(").arg(id)).bind(*old_fit);
            change.add(QStringLiteral(" AS %1) THEN CAST(").arg(type)).bind(*new_fit);
        }
        change.add(QStringLiteral(" AS %1)").arg(type));
        any = true;
    }
    Sql q;
    q.add(QStringLiteral("SELECT "));
    bool first = true;
    for (const QString& c : r.columns()) {
        if (!first) q.add(QStringLiteral(", "));
        first = false;
        // When no pair can match there is no WHEN branch, and a CASE without one is not valid SQL;
        // the column is then selected as it is.
        if (c != col || !any) {
            q.add(sql::ident(c));
            continue;
        }
        q.add(QStringLiteral("CASE") + change.text, change.params).add(QStringLiteral(" ELSE %1 END AS %1").arg(id));
    }
    q.add(QStringLiteral(" FROM ") + r.ref());
    QHash<QString, bool> w = r.in.widening();
    // The update can fill blanks or create them, so the old flag no longer holds and make_frame
    // has to look at the column again.
    w.remove(col);
    return make_frame(r, q, {}, w);
}

// Deletes rows with missing cells, or fills the cells with a column aggregate, a given value or
// the polynomial kind. Without a column list the step applies to the whole frame.
DataFrame run_handle_missing(const Run& r) {
    const QString tech = r.text(StepParam::HANDLE_MISSING_TECHNIQUE).trimmed().toLower();
    const QStringList listed = to_text_list(r.param(StepParam::COLUMN_LIST));
    // Unknown names are refused up front, whatever the technique.
    for (const QString& c : listed) r.col(c);
    const QStringList targets = listed.isEmpty() ? r.columns() : listed;
    const QHash<QString, bool> w = r.in.widening();
    Sql q;
    if (tech == QLatin1String("delete")) {
        QStringList conds;
        // The conditions are joined by AND, so one missing cell among the target columns is enough
        // to drop a row.
        for (const QString& c : targets) conds << sql::ident(c) + QStringLiteral(" IS NOT NULL");
        return make_frame_behind(r, Sql{r.in.select_list(), {}}, Sql{conds.join(QStringLiteral(" AND ")), {}}, w, false);
    }
    if (tech == QLatin1String("polynomial")) return run_polynomial(r);  // on a worker only (dispatch gates it)
    QString agg;
    if (tech == QLatin1String("average")) agg = QStringLiteral("avg");
    else if (tech == QLatin1String("minimum")) agg = QStringLiteral("min");
    else if (tech == QLatin1String("maximum")) agg = QStringLiteral("max");
    else if (tech != QLatin1String("custom"))
        user_error(QStringLiteral("Unknown technique for missing values: %1").arg(r.text(StepParam::HANDLE_MISSING_TECHNIQUE)));

    std::optional<Value> custom_text;
    // From here on an empty agg means the custom technique, since the other words have either set
    // it, returned or been refused.
    if (agg.isEmpty()) {
        const QVariant v = r.param(StepParam::HANDLE_MISSING_CUSTOM_VALUE);
        if (!v.isValid() || v.isNull()) user_error(QStringLiteral("No custom value was given for the missing values"));
        custom_text = Value::from_qvariant(v);
    }
    QStringList sel, filled;
    for (const QString& c : r.columns()) {
        const int ci = r.in.column_index(c);
        const DType t = r.in.dtype(ci);
        const QString id = sql::ident(c);
        const bool target = targets.contains(c);
        if (target && r.in.null_count(ci) > 0) filled << c;
        // A column without missing cells passes through before the custom value is tried on it, so
        // a value that would not fit it raises no error.
        if (!target || r.in.null_count(ci) == 0) {
            sel << id;
            continue;
        }
        // The aggregate is a subquery over the whole input. Integer columns become DOUBLE for an
        // average, so 1, NULL, 4 gives 1.0, 2.5, 4.0, while minimum and maximum keep the type. In
        // a column of blanks the aggregate is NULL and the blanks stay.
        if (!agg.isEmpty()) {
            // Numeric columns only; others are left as they are.
            if (!dtype_is_numeric(t)) {
                sel << id;
                continue;
            }
            // A float column's average is NaN when it holds inf and -inf: the blanks stay blanks (the grid holds no
            // NaN, and pandas' fill by a NaN leaves them).
            if (agg == QLatin1String("avg") && dtype_is_integer(t))
                sel << QStringLiteral("coalesce(CAST(%1 AS DOUBLE), (SELECT avg(%1) FROM %2)) AS %1").arg(id, r.ref());
            else if (t == DType::Float32 || t == DType::Float64)
                sel << QStringLiteral("coalesce(%1, (SELECT nullif(CAST(%3(%1) AS %4), CAST('NaN' AS %4)) FROM %2)) AS %1")
                           .arg(id, r.ref(), agg, dtype_sql_type(t));
            else
                sel << QStringLiteral("coalesce(%1, (SELECT CAST(%3(%1) AS %4) FROM %2)) AS %1").arg(id, r.ref(), agg, dtype_sql_type(t));
            continue;
        }
        const auto fit = fit_value(r, *custom_text, t);
        if (!fit) {
            // A column the user named must take the value or the step is refused. Without a list,
            // filling by 'n/a' reaches the text columns and leaves a float column with its blanks.
            if (!listed.isEmpty()) does_not_fit(r.in, *custom_text, c);
            sel << id;  // every column: only those the value fits
            continue;
        }
        // Parameters follow the text order, which is the column order here.
        sel << QStringLiteral("coalesce(%1, CAST(? AS %2)) AS %1").arg(id, dtype_sql_type(t));
        q.params.push_back(*fit);
    }
    // Only the select list is handed over; make_frame_behind puts the SELECT and the FROM around
    // it.
    q.text = sel.join(QStringLiteral(", "));
    // pandas keeps a filled column's dtype (a float64 int column stays float64).
    return make_frame_behind(r, q, Sql{}, w, true, filled);
}

// Dates written with a month name, each with no time or one of the usual times of day.
static const QStringList& month_name_formats() {
    // Built once, on first use: 14 date forms with 9 endings each make 126 formats.
    static const QStringList formats = [] {
        const QStringList dates = {"%b %d %Y", "%B %d %Y", "%d %b %Y", "%d %B %Y", "%Y %b %d", "%Y %B %d",
                                   "%b-%d-%Y", "%B-%d-%Y", "%d-%B-%Y", "%Y-%b-%d", "%d %b %y", "%d-%b-%y",
                                   "%b %Y",    "%B %Y"};
        const QStringList times = {"", " %H:%M:%S", " %H:%M:%S.%f", " %H:%M", " %I:%M:%S %p", " %I:%M %p",
                                   " %I:%M%p", " %I %p", " %I%p"};
        QStringList out;
        // The order counts, as DuckDB takes the first format that reads the text; four-digit years
        // therefore stand before the two-digit forms of the same layout.
        for (const QString& d : dates)
            for (const QString& t : times) out << d + t;
        return out;
    }();
    return formats;
}

// One expression, raw, does the conversion and yields NULL where it fails. It is run twice: first
// in a check that counts the failing cells, then in the statement that makes the frame.
DataFrame run_change_column_type(const Run& r) {
    const QString col = r.text(StepParam::COLUMN_NAME);
    const int ci = r.col(col);
    const QString type_word = r.text(StepParam::COLUMN_TYPE).trimmed();
    const DType t = r.in.dtype(ci);
    // A DATE-held column converts as the timestamps it stands for.
    const QString id = r.in.column_expr(ci);
    const bool text_in = t == DType::Object || t == DType::Category;
    // Trimmed so that blanks around a number, a truth word or a date do not fail the conversion.
    const QString as_text = QStringLiteral("trim(CAST(%1 AS VARCHAR))").arg(id);
    Sql raw;  // the converted value, NULL where it fails
    QString final_wrap = QStringLiteral("%1");
    QString target;
    if (type_word.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0) {
        target = QStringLiteral("Text");
        // Text follows what the grid shows: True rather than DuckDB's true, and an integer column
        // shown as floats goes through DOUBLE, so that 3 becomes '3.0'.
        if (t == DType::Bool) raw.add(QStringLiteral("CASE WHEN %1 THEN 'True' WHEN NOT %1 THEN 'False' END").arg(id));
        else if (dtype_is_integer(t) && r.in.is_widened(ci)) raw.add(QStringLiteral("CAST(CAST(%1 AS DOUBLE) AS VARCHAR)").arg(id));
        else if (t == DType::DateTime || t == DType::DateTimeTZ) raw.add(sql::time_text(id, t == DType::DateTimeTZ));
        else raw.add(QStringLiteral("CAST(%1 AS VARCHAR)").arg(id));
    } else if (type_word.compare(QLatin1String("Integer"), Qt::CaseInsensitive) == 0) {
        target = QStringLiteral("Integer");
        // Nothing is rounded: a float of 3.0 becomes 3, while 2.5 or an infinity becomes NULL and
        // so refuses the step in the check below.
        if (dtype_is_integer(t) || t == DType::Bool) raw.add(QStringLiteral("CAST(%1 AS BIGINT)").arg(id));
        else if (t == DType::Float32 || t == DType::Float64)
            raw.add(QStringLiteral("CASE WHEN isfinite(%1) AND %1 = trunc(%1) THEN TRY_CAST(%1 AS BIGINT) END").arg(id));
        else if (text_in) {
            // The whole-number pattern guards the cast, because DuckDB would otherwise turn '2.5'
            // into a rounded integer.
            raw.add(QStringLiteral("CASE WHEN regexp_full_match(CAST(%1 AS VARCHAR), ").arg(id))
                .bind(Value::from_text(whole_number_text().pattern()))
                .add(QStringLiteral(") THEN TRY_CAST(%1 AS BIGINT) END").arg(as_text));
        } else raw.add(QStringLiteral("CAST(NULL AS BIGINT)"));
    } else if (type_word.compare(QLatin1String("Decimal"), Qt::CaseInsensitive) == 0) {
        target = QStringLiteral("Decimal");
        if (is_number_like(t)) raw.add(QStringLiteral("CAST(%1 AS DOUBLE)").arg(id));
        else if (text_in) raw.add(QStringLiteral("TRY_CAST(%1 AS DOUBLE)").arg(as_text));
        else raw.add(QStringLiteral("CAST(NULL AS DOUBLE)"));
        // The text 'nan' converts to NaN, which is not NULL and so passes the check; this wrapper
        // then stores it as a missing value.
        final_wrap = QStringLiteral("CASE WHEN isnan(%1) THEN NULL ELSE %1 END");
    } else if (type_word.compare(QLatin1String("Boolean"), Qt::CaseInsensitive) == 0) {
        target = QStringLiteral("Boolean");
        if (t == DType::Bool) raw.add(id);
        else if (dtype_is_numeric(t)) raw.add(QStringLiteral("(%1 <> 0)").arg(id));
        else if (text_in) raw.add(QStringLiteral("TRY_CAST(%1 AS BOOLEAN)").arg(as_text));
        else raw.add(QStringLiteral("CAST(NULL AS BOOLEAN)"));
    } else if (type_word.compare(QLatin1String("Date Time"), Qt::CaseInsensitive) == 0) {
        target = QStringLiteral("Date Time");
        // A column that already holds date-times is taken as it is, and one with a time zone keeps
        // it.
        if (t == DType::DateTime || t == DType::DateTimeTZ) raw.add(id);
        else if (text_in) {
            // ISO forms first, then the other forms the application accepts, in this order (month first).
            static const QStringList formats = {
                "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S.%f", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M",
                "%Y-%m-%dT%H:%M", "%Y-%m-%d", "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M", "%m/%d/%Y", "%d.%m.%Y %H:%M:%S",
                "%d.%m.%Y", "%Y/%m/%d %H:%M:%S", "%Y/%m/%d", "%d-%b-%Y", "%d %B %Y", "%B %d, %Y", "%b %d, %Y"};
            // The second group is used only where no format of the first reads the text.
            // '05/03/2024' is read as May 3, but '05.03.2024' as March 5. 'Fri, March 13th, 2020'
            // fails the first group, is reduced to 'March 13 2020' and is then read by '%B %d %Y'.
            raw.add(QStringLiteral("coalesce(try_strptime(%1, [").arg(as_text));
            for (int i = 0; i < formats.size(); ++i) {
                if (i) raw.add(QStringLiteral(", "));
                raw.bind(Value::from_text(formats[i]));
            }
            // Month names as pandas reads them without a format: a leading weekday, ordinal endings and commas
            // dropped, then the month-name forms with an optional time of day.
            raw.add(QStringLiteral("]), try_strptime(trim(regexp_replace(regexp_replace(regexp_replace(regexp_replace("
                                   "%1, '^(?i)(mon|tue|wed|thu|fri|sat|sun)[a-z]*\\.?,?\\s+', ''), "
                                   "'(\\d)(?i:st|nd|rd|th)\\b', '\\1', 'g'), '\\s*,\\s*', ' ', 'g'), "
                                   "'\\s+', ' ', 'g')), [")
                        .arg(as_text));
            const QStringList& month_formats = month_name_formats();
            for (int i = 0; i < month_formats.size(); ++i) {
                if (i) raw.add(QStringLiteral(", "));
                raw.bind(Value::from_text(month_formats[i]));
            }
            raw.add(QStringLiteral("]))"));
        } else raw.add(QStringLiteral("CAST(NULL AS TIMESTAMP)"));
    } else {
        user_error(QStringLiteral("Unknown column type: %1").arg(type_word));
    }

    // Any non-null value that does not convert refuses the step; the column stays as it was.
    Sql check;
    // Cells missing before the step are not failures. arg_min over the row key picks the first
    // failing value in row order, which the message shows as its example.
    check.add(QStringLiteral("SELECT count(*), arg_min(%1, %2) FROM %3 WHERE %1 IS NOT NULL AND (").arg(id, r.key(), r.ref()));
    check.add(raw.text, raw.params).add(QStringLiteral(") IS NULL"));
    const auto rows = query(r, check, 1);
    const qint64 failed = rows.empty() ? 0 : rows[0][0].as_int();
    if (failed > 0)
        user_error(QStringLiteral("Cannot convert %1 values of column %2 to %3, e.g. '%4'")
                       .arg(QString::number(failed), col, target, value_text_in(r.in, rows[0][1], ci)));

    Sql q;
    q.add(QStringLiteral("SELECT "));
    bool first = true;
    for (const QString& c : r.columns()) {
        if (!first) q.add(QStringLiteral(", "));
        first = false;
        if (c != col) {
            q.add(sql::ident(c));
            continue;
        }
        // The parentheses keep the expression whole wherever the wrapper places it.
        const QString wrapped = final_wrap.arg(QStringLiteral("(") + raw.text + QStringLiteral(")"));
        // The wrapper may repeat the expression: repeat its parameters as often.
        const int copies = final_wrap.count(QStringLiteral("%1"));
        q.text += wrapped;
        // DuckDB matches parameters to question marks by position, so a wrapper that names the
        // expression twice needs the parameter list twice; a single copy would leave marks without
        // a value.
        for (int k = 0; k < copies; ++k) q.params.insert(q.params.end(), raw.params.begin(), raw.params.end());
        q.add(QStringLiteral(" AS ") + sql::ident(col));
    }
    q.add(QStringLiteral(" FROM ") + r.ref());
    QHash<QString, bool> w = r.in.widening();
    // The flag described the old type; without it make_frame checks the converted column for
    // missing values.
    w.remove(col);
    return make_frame(r, q, {}, w);
}

}  // namespace vantoracore::step_engine_detail
