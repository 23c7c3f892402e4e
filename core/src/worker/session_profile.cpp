// The profile report: a self-contained HTML page over all rows of the session's frame. Figures come from a few
// DuckDB aggregate queries (one scan for the per-column figures, one for duplicates, one per text column for its
// frequent values, one for correlations) and the frame's own numpy-style histograms. No script and no outside
// resource; every name and value is escaped, so a column named "<script>" stays text.
#include "worker/session_impl.h"

#include "frame/frame_data.h"
#include "frame/int_aggregates.h"

#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/sql.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>
#include <algorithm>
#include <array>
#include <cmath>
#include <future>

namespace vantoracore::worker {

namespace {

// Shared by the numpy-style histogram call, by sql_histogram and by the bar width in hist_svg, so
// the three stay in step. There the width is an integer division, 300 / 10 = 30 pixels a bar; a
// count that does not divide 300 leaves a strip unused at the right, as 7 bins would give 42 * 7 =
// 294.
constexpr int kHistBins = 10;
constexpr int kTopValues = 10;
// Bounds the size of the correlation query, which grows with the square of the columns: 30 columns
// make 30 * 29 / 2 = 435 corr() expressions in one SELECT. Numeric columns past the first 30 are
// left out of the matrix but still get their own section.
constexpr int kMaxCorrColumns = 30;
constexpr int kFirstRows = 10;

// toHtmlEscaped covers the angle brackets, the ampersand and the double quote; the single quote is
// added here. The replacement has to come second, since escaping afterwards would turn the
// ampersand of &#39; into &amp; and show the entity as text.
QString esc(const QString& s) {
    QString out = s.toHtmlEscaped();
    out.replace(u'\'', QStringLiteral("&#39;"));
    return out;
}

// NaN stands for "no figure" throughout the statistics and prints as a dash. Infinities are real
// results and go through format_float like finite numbers.
QString num(double v) { return std::isfinite(v) ? format_float(v) : (std::isnan(v) ? QStringLiteral("-") : format_float(v)); }
QString count_text(qint64 v) { return QString::number(v); }
// An empty frame gives 0.00% rather than a division by zero. The product is taken in double, so
// large counts do not overflow: 1 of 3 gives 33.33%.
QString pct(qint64 part, qint64 whole) {
    return whole > 0 ? QString::number(100.0 * static_cast<double>(part) / static_cast<double>(whole), 'f', 2) + QLatin1Char('%')
                     : QStringLiteral("0.00%");
}

// Decides which aggregates frame_stats asks for, how it reads them back and which rows
// column_section prints. Other gets the counts alone.
enum class Kind { Numeric, Bool, Date, Text, Other };

// Bool is tested ahead of the numeric check, so a true/false column is Kind::Bool whatever
// dtype_is_numeric says of it. That matters in profile_html, which takes Kind::Numeric alone into
// the correlations.
Kind kind_of(const DataFrame& df, int c) {
    const DType t = df.dtype(c);
    if (t == DType::Bool) return Kind::Bool;
    if (dtype_is_numeric(t)) return Kind::Numeric;
    if (t == DType::DateTime || t == DType::DateTimeTZ) return Kind::Date;
    if (t == DType::Object || t == DType::Category) return Kind::Text;
    return Kind::Other;
}

// The column as pandas sees its values: NaN of a float column is missing, so it reads as NULL here.
QString value_expr(const DataFrame& df, int c) {
    const QString id = df.column_expr(c);  // a DATE-held column as its timestamps
    const DType t = df.dtype(c);
    // The wrap is limited to the float types, the ones that can hold NaN. Without it count(),
    // count(DISTINCT) and corr() would take NaN as a present value, and the missing figure, which
    // is rows minus count, would come out too low.
    if (t == DType::Float32 || t == DType::Float64) return QStringLiteral("(CASE WHEN isnan(%1) THEN NULL ELSE %1 END)").arg(id);
    return id;
}

struct TopValue {
    QString value;
    qint64 count = 0;
};

// The figures of one column. Which fields are filled depends on kind and on the with_details flag
// of frame_stats; the doubles start as NaN, so a figure that was not computed, or has no value,
// prints as a dash instead of a misleading 0.
struct ColumnStats {
    QString name, dtype;
    Kind kind = Kind::Other;
    // non_null + missing is the frame's row count. distinct leaves missing values out, so it is 0
    // for a column with nothing present.
    qint64 non_null = 0, missing = 0, distinct = 0;
    // numeric and bool
    double mean = NAN, stddev = NAN, min = NAN, q25 = NAN, q50 = NAN, q75 = NAN, max = NAN;
    qint64 zeros = 0, negatives = 0;
    // date
    std::optional<Value> date_min, date_max;
    // text
    std::vector<TopValue> top;
    double len_min = NAN, len_mean = NAN, len_max = NAN;
    // numeric, bool and date
    std::optional<Histogram> hist;
    // Tells hist_svg that the edges are microseconds since the epoch and have to be printed as
    // timestamps.
    bool date_hist = false;
};

struct FrameStats {
    qint64 rows = 0;
    std::vector<ColumnStats> cols;
};

// Turns an SQL NULL, such as avg() over no rows, into the NaN that the rest of the code reads as
// "no figure".
double as_num(const Value& v) { return v.is_missing() ? NAN : v.as_double(); }

// numpy's edges for `bins` equal bins between lo and hi (a single value widens to +-0.5).
std::vector<double> numpy_edges(double lo, double hi, int bins) {
    // Equal bounds would give a step of 0 and ten empty-width bins. With lo = hi = 5 the range
    // becomes 4.5 to 5.5 with a step of 0.1, and the value 5 falls in the bin that starts at 5.0.
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    std::vector<double> e(static_cast<size_t>(bins) + 1);
    const double step = (hi - lo) / bins;
    for (int i = 0; i <= bins; ++i) e[static_cast<size_t>(i)] = i * step + lo;
    // Ten times the rounded step need not land exactly on hi, so the last edge is set to it
    // outright.
    e[static_cast<size_t>(bins)] = hi;
    return e;
}

// 17 significant digits are enough for any double to survive the trip through text, so DuckDB
// compares against the very edge that the report shows.
QString dbl_sql(double v) { return QString::number(v, 'g', 17); }

// numpy's bins between lo and hi of the values of `expr` (a DOUBLE; NULLs left out): each value goes to the last
// bin whose left edge it reaches, so the last bin holds its right edge.
Histogram sql_histogram(ConnLease& conn, const QString& expr, double lo, double hi, const QString& t) {
    // Bins by cumulative counts in one scan: one count of all present values, then for each inner
    // edge the count of values at or above it. lo and hi must be the true minimum and maximum,
    // because a value below lo would land in the first bin and one above hi in the last.
    Histogram hist;
    hist.edges = numpy_edges(lo, hi, kHistBins);
    QStringList cum;
    for (int b = 1; b < kHistBins; ++b)
        cum << QStringLiteral("count(*) FILTER (WHERE u >= %1)").arg(dbl_sql(hist.edges[static_cast<size_t>(b)]));
    const auto h = conn.query_rows(
        SqlQuery{QStringLiteral("SELECT count(*), %1 FROM (SELECT %2 AS u FROM %3) WHERE u IS NOT NULL").arg(cum.join(QStringLiteral(", ")), expr, t),
                 {}});
    std::vector<qint64> at_least;
    for (const Value& v : h.at(0)) at_least.push_back(v.as_int());
    // The closing 0 lets the last bin use the same subtraction as the others. For the values 0, 1,
    // 1, 10 over 0 to 10 the list is 4, 3, then 1 eight times, then 0; the neighbouring
    // differences give counts of 1, 2, seven zeros and 1.
    at_least.push_back(0);
    for (int b = 0; b < kHistBins; ++b)
        hist.counts.push_back(at_least[static_cast<size_t>(b)] - at_least[static_cast<size_t>(b) + 1]);
    return hist;
}

// numpy's linear interpolation between neighbours, with its rounding rule for the upper half.
double numpy_lerp(double a, double b, double t) {
    const double diff = b - a;
    // Working from the nearer end keeps the result exact there: as t approaches 1 the formula
    // closes in on b itself. With a = 1 and b = 3, t = 0.25 gives 1 + 2 * 0.25 = 1.5 and t = 0.75
    // gives 3 - 2 * 0.25 = 2.5.
    return t >= 0.5 ? b - diff * (1 - t) : a + diff * t;
}

// numpy's linear quartiles of the column's present values: selection, not a sort. The column is read in one
// columnar query of its own (any row order will do); read cell by cell through the shared block cache, the
// quartile threads of several columns contended for its lock and broke each other's read-ahead.
std::array<double, 3> quartiles_of(const DataFrame& df, int c) {
    // The fetched block holds this one column, which is why its cells are read at column 0 and not
    // at c.
    const std::shared_ptr<const detail::FrameData> column = detail::fetch_column(*df.data(), c);
    const qint64 n = df.row_count();
    std::vector<double> xs;
    xs.reserve(static_cast<size_t>(n));
    for (qint64 r = 0; r < n; ++r) {
        const Value v = column->cell(r, 0);
        if (!v.is_missing()) xs.push_back(v.as_double());
    }
    std::array<double, 3> out{NAN, NAN, NAN};
    // A column with nothing present keeps its three NaNs. Leaving here also protects the size() -
    // 1 below, which would wrap round for an empty vector.
    if (xs.empty()) return out;
    const double ps[3] = {0.25, 0.5, 0.75};
    auto from = xs.begin();
    // The quartiles must be taken in ascending order, since every pass searches just the tail that
    // the previous one left. For 4, 1, 3, 2 the positions h are 0.75, 1.5 and 2.25; the neighbours
    // are 1 and 2, 2 and 3, 3 and 4, and the results 1.75, 2.5 and 3.25.
    for (int i = 0; i < 3; ++i) {
        const double h = static_cast<double>(xs.size() - 1) * ps[i];
        const auto lo = static_cast<size_t>(std::floor(h));
        const auto at = xs.begin() + static_cast<std::ptrdiff_t>(lo);
        std::nth_element(from, at, xs.end());
        const double a = *at;
        // After nth_element the values behind `at` are unsorted but none is smaller than a, so
        // their minimum is the next value in sorted order. With no value behind it, as in a column
        // of one, b is a and the interpolation changes nothing.
        const double b = lo + 1 < xs.size() ? *std::min_element(at + 1, xs.end()) : a;
        out[static_cast<size_t>(i)] = numpy_lerp(a, b, h - static_cast<double>(lo));
        from = at;  // everything before it is no greater
    }
    return out;
}

// The ten most frequent values of a text column with their counts, and (third field) its number of values.
// Ties in count go by value, so the list does not depend on the scan's order.
std::vector<std::vector<Value>> top_values(const DataFrame& df, int c, const QString& t) {
    // The window count runs over the grouped rows before LIMIT cuts them, so its figure is the
    // number of distinct values of the whole column and not of the ten returned. It is the same on
    // every row; a column with no present values returns no rows at all.
    const QString x = sql::ident(df.columns()[c]);
    ConnLease conn = engine_glbl().connect();
    return conn.query_rows(SqlQuery{QStringLiteral("SELECT CAST(v AS VARCHAR), n, count(*) OVER () FROM (SELECT %1 AS v, count(*) AS n "
                                                   "FROM %2 WHERE %1 IS NOT NULL GROUP BY %1) ORDER BY n DESC, v LIMIT %3")
                                        .arg(x, t, QString::number(kTopValues)),
                                    {}});
}

qint64 distinct_count(const DataFrame& df, int c, const QString& t) {
    // A connection of its own, because this runs on a separate thread while the main scan is using
    // another. count(DISTINCT) skips NULL, so missing values, with NaN made NULL by value_expr, do
    // not count as a value.
    ConnLease conn = engine_glbl().connect();
    return conn.query_rows(SqlQuery{QStringLiteral("SELECT count(DISTINCT %1) FROM %2").arg(value_expr(df, c), t), {}}).at(0).at(0).as_int();
}

// Counts, missing, distinct and the kind's figures of every column in one scan; text frequencies by column.
FrameStats frame_stats(const DataFrame& df, bool with_details) {
    // Runs in four steps: read the integer ranges, build one big SELECT, start the side queries on
    // threads, then read the single result row back in the order it was built. Without
    // with_details a column gets just its counts, distinct and mean, which is all that
    // comparison_section needs.
    FrameStats fs;
    fs.rows = df.row_count();
    const int n = df.column_count();
    fs.cols.resize(static_cast<size_t>(n));
    if (n == 0) return fs;
    ConnLease conn = engine_glbl().connect();
    const QString t = df.table_ref();
    // The deviation COL_STD gives, exact for integers and true/false: by the road their ranges give, read first.
    const auto whole_of = [&](int c) {
        const DType type = df.dtype(c);
        const bool intlike = dtype_is_integer(type) || type == DType::Bool;
        return !intlike ? QString() : type == DType::Bool ? QStringLiteral("CAST(%1 AS INTEGER)").arg(value_expr(df, c)) : value_expr(df, c);
    };
    // Indexed by column number, not by position among the ranged columns; columns without an
    // integer range keep the default road.
    std::vector<detail::IntSpreadRoad> roads(static_cast<size_t>(n));
    if (with_details) {
        QStringList ranges;
        // Remembers which column each range belongs to, as columns that are skipped leave gaps.
        std::vector<int> ranged;
        for (int c = 0; c < n; ++c) {
            const Kind k = kind_of(df, c);
            if ((k != Kind::Numeric && k != Kind::Bool) || whole_of(c).isEmpty()) continue;
            ranges << detail::int_spread_range_sql(whole_of(c));
            ranged.push_back(c);
        }
        if (!ranges.isEmpty()) {
            const auto rows = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(ranges.join(QStringLiteral(", ")), t), {}});
            // A range takes up three values in the row, so the second ranged column is read from
            // position 3 and the third from position 6.
            for (size_t i = 0; i < ranged.size(); ++i) roads[static_cast<size_t>(ranged[i])] = detail::int_spread_road_at(rows.at(0), 3 * i);
        }
    }
    QStringList inner, outer;
    for (int c = 0; c < n; ++c) {
        ColumnStats& cs = fs.cols[static_cast<size_t>(c)];
        cs.name = df.columns()[c];
        cs.dtype = df.dtype_name(c);
        cs.kind = kind_of(df, c);
        const QString x = value_expr(df, c);
        // Aliases are made from the column's number, such as c2_mean, so odd or clashing column
        // names cannot disturb the outer SELECT.
        const QString p = QStringLiteral("c%1_").arg(c);
        // The order of these calls is the order of the values in the result row. The loop further
        // down reads them with next(), by position and not by name, so an aggregate added, removed
        // or moved here needs the same change there, under the same conditions.
        auto add = [&](const QString& expr, const QString& key) {
            inner << expr + QStringLiteral(" AS ") + p + key;
            outer << p + key;
        };
        add(QStringLiteral("count(%1)").arg(x), QStringLiteral("n"));
        if (cs.kind == Kind::Numeric || cs.kind == Kind::Bool) {
            const QString d = QStringLiteral("CAST(%1 AS DOUBLE)").arg(x);
            // Infinities would stop DuckDB's variance: they are counted apart and given pandas' answers.
            const QString fin = QStringLiteral("(CASE WHEN isinf(%1) THEN NULL ELSE %1 END)").arg(d);
            // The average of the finite values alone; the two counts that follow let the reading
            // loop replace it when infinities are present.
            add(QStringLiteral("avg(%1)").arg(fin), QStringLiteral("mean"));
            add(QStringLiteral("count(*) FILTER (WHERE %1 = 'inf'::DOUBLE)").arg(d), QStringLiteral("pinf"));
            add(QStringLiteral("count(*) FILTER (WHERE %1 = '-inf'::DOUBLE)").arg(d), QStringLiteral("ninf"));
            if (!with_details) continue;
            const QString whole = whole_of(c);
            // Integer columns pass their own expression, bounded by the road read above; other
            // numeric columns pass the finite doubles.
            add(detail::column_std_sql(whole.isEmpty() ? fin : whole, !whole.isEmpty(), roads[static_cast<size_t>(c)]), QStringLiteral("std"));
            add(QStringLiteral("min(%1)").arg(d), QStringLiteral("min"));
            add(QStringLiteral("max(%1)").arg(d), QStringLiteral("max"));
            add(QStringLiteral("count(*) FILTER (WHERE %1 = 0)").arg(d), QStringLiteral("zeros"));
            add(QStringLiteral("count(*) FILTER (WHERE %1 < 0)").arg(d), QStringLiteral("neg"));
        } else if (cs.kind == Kind::Date && with_details) {
            add(QStringLiteral("min(%1)").arg(x), QStringLiteral("min"));
            add(QStringLiteral("max(%1)").arg(x), QStringLiteral("max"));
            // The same bounds once more as microseconds in double, the form the histogram works
            // in; the pair before it stays as timestamps for the text of the report.
            add(QStringLiteral("CAST(min(epoch_us(%1)) AS DOUBLE)").arg(x), QStringLiteral("umin"));
            add(QStringLiteral("CAST(max(epoch_us(%1)) AS DOUBLE)").arg(x), QStringLiteral("umax"));
        } else if (cs.kind == Kind::Text && with_details) {
            const QString len = QStringLiteral("length(CAST(%1 AS VARCHAR))").arg(x);
            add(QStringLiteral("CAST(min(%1) AS DOUBLE)").arg(len), QStringLiteral("lmin"));
            add(QStringLiteral("avg(%1)").arg(len), QStringLiteral("lmean"));
            add(QStringLiteral("CAST(max(%1) AS DOUBLE)").arg(len), QStringLiteral("lmax"));
        }
    }
    // The selections and the frequency queries run beside the main scan, each on its own thread and connection.
    std::vector<std::future<std::array<double, 3>>> quartiles(static_cast<size_t>(n));
    std::vector<std::future<std::vector<std::vector<Value>>>> tops(static_cast<size_t>(n));
    // Distinct counts each in their own query: one DISTINCT aggregate is finished on one thread, so several in
    // one scan would be finished one after the other. Text columns count their groups in the frequency query.
    std::vector<std::future<qint64>> distinct(static_cast<size_t>(n));
    // Text columns are skipped just when with_details is set, since top_values then brings their
    // distinct count along. In the short form no frequency query runs, so they are counted here
    // like the rest.
    for (int c = 0; c < n; ++c)
        if (!with_details || fs.cols[static_cast<size_t>(c)].kind != Kind::Text)
            distinct[static_cast<size_t>(c)] = std::async(std::launch::async, [&df, c, t] { return distinct_count(df, c, t); });
    if (with_details) {
        for (int c = 0; c < n; ++c) {
            const Kind k = fs.cols[static_cast<size_t>(c)].kind;
            if (k == Kind::Numeric || k == Kind::Bool)
                quartiles[static_cast<size_t>(c)] = std::async(std::launch::async, [&df, c] { return quartiles_of(df, c); });
            else if (k == Kind::Text)
                tops[static_cast<size_t>(c)] = std::async(std::launch::async, [&df, c, t] { return top_values(df, c, t); });
        }
    }
    const QString query = QStringLiteral("SELECT %1 FROM (SELECT %2 FROM %3)").arg(outer.join(QStringLiteral(", ")),
                                                                                    inner.join(QStringLiteral(", ")), t);
    // Runs on the calling thread while the side queries are under way. Aggregates without GROUP BY
    // return exactly one row, even for an empty frame, so row 0 is there to read.
    const auto rows = conn.query_rows(SqlQuery{query, {}});
    const std::vector<Value>& r = rows.at(0);
    size_t i = 0;
    // The cursor over that row. Every branch below has to consume exactly what add() put in for
    // the column; one value too many or too few shifts the figures of all columns after it.
    auto next = [&]() -> const Value& { return r.at(i++); };
    for (int c = 0; c < n; ++c) {
        ColumnStats& cs = fs.cols[static_cast<size_t>(c)];
        cs.non_null = next().as_int();
        cs.missing = fs.rows - cs.non_null;
        // The future is not valid for a text column in the detailed form, whose count is filled in
        // further down. get() waits for the thread and rethrows what it threw.
        if (distinct[static_cast<size_t>(c)].valid()) cs.distinct = distinct[static_cast<size_t>(c)].get();
        if (cs.kind == Kind::Numeric || cs.kind == Kind::Bool) {
            cs.mean = as_num(next());
            const qint64 pinf = next().as_int(), ninf = next().as_int();
            // Infinities of both signs have no mean and give NaN; of one sign they give that
            // infinity. So 1 and inf have the mean inf, while inf and -inf have none.
            if (pinf > 0 || ninf > 0) cs.mean = pinf > 0 && ninf > 0 ? NAN : (pinf > 0 ? INFINITY : -INFINITY);
            if (!with_details) continue;
            cs.stddev = pinf > 0 || ninf > 0 ? NAN : as_num(next());
            // The deviation was selected even though it is not used here, so it still has to be
            // stepped over; otherwise min would read the deviation and every later figure would be
            // off by one.
            if (pinf > 0 || ninf > 0) next();
            cs.min = as_num(next());
            cs.max = as_num(next());
            cs.zeros = next().as_int();
            cs.negatives = next().as_int();
        } else if (cs.kind == Kind::Date && with_details) {
            const Value lo = next(), hi = next();
            // A column that holds plain dates is shown without a time of day.
            if (!lo.is_null()) cs.date_min = df.is_date_only(c) ? lo.as_date_only() : lo;
            if (!hi.is_null()) cs.date_max = df.is_date_only(c) ? hi.as_date_only() : hi;
            const double ulo = as_num(next()), uhi = as_num(next());
            // A column with no present dates has no bounds and gets no histogram.
            if (cs.non_null > 0 && std::isfinite(ulo) && std::isfinite(uhi)) {
                // Uses the connection of the main scan, whose rows have been fetched by now, and
                // is a further scan for each date column.
                cs.hist = sql_histogram(conn, QStringLiteral("CAST(epoch_us(%1) AS DOUBLE)").arg(value_expr(df, c)), ulo, uhi, t);
                cs.date_hist = true;
            }
        } else if (cs.kind == Kind::Text && with_details) {
            cs.len_min = as_num(next());
            cs.len_mean = as_num(next());
            cs.len_max = as_num(next());
        }
    }
    // Without details no quartile or frequency future was started, so there is nothing more to
    // collect.
    if (!with_details) return fs;
    for (int c = 0; c < n; ++c) {
        ColumnStats& cs = fs.cols[static_cast<size_t>(c)];
        if (cs.kind == Kind::Text) {
            const auto top = tops[static_cast<size_t>(c)].get();
            // Any row would do, as they all carry the same total; no rows means no present values.
            cs.distinct = top.empty() ? 0 : top.front().at(2).as_int();
            for (const auto& row : top) cs.top.push_back({row.at(0).as_text(), row.at(1).as_int()});
        } else if (cs.kind == Kind::Numeric || cs.kind == Kind::Bool) {
            const std::array<double, 3> q = quartiles[static_cast<size_t>(c)].get();
            cs.q25 = q[0];
            cs.q50 = q[1];
            cs.q75 = q[2];
            // Comes after the get() above, so the three quartiles are already stored, as NaN, when
            // the histogram is skipped.
            if (cs.non_null == 0) continue;
            try {
                // The frame's own histogram is tried first. A CoreError falls back to the SQL
                // bins; any other exception leaves the function.
                cs.hist = df.histogram(cs.name, kHistBins);
            } catch (const CoreError&) {
                // NaN left in a float column (pandas counts it missing, numpy finds no range): the bars of the
                // present values. Infinite values give numpy no range either: no bars then.
                if (std::isfinite(cs.min) && std::isfinite(cs.max))
                    cs.hist = sql_histogram(conn, QStringLiteral("CAST(%1 AS DOUBLE)").arg(value_expr(df, c)), cs.min, cs.max, t);
            }
        }
    }
    return fs;
}

qint64 duplicate_rows(const DataFrame& df) {
    // With no columns there would be nothing to put in the SELECT DISTINCT list.
    if (df.column_count() == 0 || df.row_count() == 0) return 0;
    ConnLease conn = engine_glbl().connect();
    const auto r = conn.query_rows(SqlQuery{
        QStringLiteral("SELECT count(*) FROM (SELECT DISTINCT %1 FROM %2)").arg(df.select_list(), df.table_ref()), {}});
    // Counts the repeats and not the first occurrence: the rows A, A, A, B, C have three distinct
    // rows and so two duplicates. DISTINCT takes NULLs as equal, so rows that miss the same values
    // and agree on the rest count as duplicates too.
    return df.row_count() - r.at(0).at(0).as_int();
}

// Pearson's r of each pair, over the rows where both are present (pandas' pairwise rule).
std::vector<std::vector<double>> correlations(const DataFrame& df, const std::vector<int>& cols) {
    const size_t k = cols.size();
    // The matrix starts as NaN, which is shown as a dash on white. With fewer than two columns it
    // goes back without a query, and profile_html leaves the section out.
    std::vector<std::vector<double>> m(k, std::vector<double>(k, NAN));
    if (k < 2) return m;
    QStringList exprs;
    for (size_t a = 0; a < k; ++a)
        for (size_t b = a + 1; b < k; ++b)
            exprs << QStringLiteral("corr(CAST(%1 AS DOUBLE), CAST(%2 AS DOUBLE))")
                         .arg(value_expr(df, cols[a]), value_expr(df, cols[b]));
    ConnLease conn = engine_glbl().connect();
    const auto r = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(exprs.join(QStringLiteral(", ")), df.table_ref()), {}});
    size_t i = 0;
    // These loops must run in the same order as the ones that built the expressions, because the
    // results are matched by position. For three columns that is 0-1, 0-2, 1-2. Each result is
    // written to both halves, and the diagonal is set to 1 without being asked for.
    for (size_t a = 0; a < k; ++a) {
        m[a][a] = 1.0;
        for (size_t b = a + 1; b < k; ++b) m[a][b] = m[b][a] = as_num(r.at(0).at(i++));
    }
    return m;
}

// The key goes into the attribute as it stands, so it has to be a fixed string from the code;
// label and value are escaped here, and callers must pass them unescaped. arg() with several
// arguments fills all places in one pass, so a "%1" inside a value stays as it is.
QString stat_row(const QString& key, const QString& label, const QString& value) {
    return QStringLiteral("<tr data-stat=\"%1\"><th>%2</th><td>%3</td></tr>").arg(key, esc(label), esc(value));
}

QString hist_svg(const ColumnStats& cs) {
    // The caller must have checked that the histogram is there. Its edges are one longer than its
    // counts, so the edge b + 1 read below exists for every bar.
    const Histogram& h = *cs.hist;
    qint64 peak = 0;
    for (qint64 v : h.counts) peak = std::max(peak, v);
    const int width = 300, height = 100, bar = width / kHistBins;
    QString s = QStringLiteral("<svg class=\"hist\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" role=\"img\">").arg(QString::number(width), QString::number(height + 2));
    auto edge_text = [&](double e) {
        return cs.date_hist ? format_timestamp(static_cast<qint64>(std::llround(e))) : num(e);
    };
    for (size_t b = 0; b < h.counts.size(); ++b) {
        // Heights are scaled to the tallest bar: a count of 5 against a peak of 20 is 25 pixels
        // high and starts at y = 76. A very small share can round to no height at all, and the
        // table under the drawing still gives its count.
        const int bh = peak > 0 ? static_cast<int>(std::lround(static_cast<double>(h.counts[b]) * height / peak)) : 0;
        s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#4a7fb5\"><title>%5 to %6: %7</title></rect>")
                 .arg(QString::number(static_cast<int>(b) * bar + 1), QString::number(height - bh + 1), QString::number(bar - 2),
                      QString::number(bh), esc(edge_text(h.edges[b])), esc(edge_text(h.edges[b + 1])), count_text(h.counts[b]));
    }
    s += QStringLiteral("</svg>\n<table class=\"bins\"><tr><th>From</th><th>To</th><th>Count</th></tr>");
    for (size_t b = 0; b < h.counts.size(); ++b)
        s += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>")
                 .arg(esc(edge_text(h.edges[b])), esc(edge_text(h.edges[b + 1])), count_text(h.counts[b]));
    return s + QStringLiteral("</table>\n");
}

QStringList warnings_of(const ColumnStats& cs, qint64 rows) {
    QStringList w;
    if (rows == 0) return w;
    // Returns at once, so an all-missing column does not also get the warning about half its
    // values.
    if (cs.missing == rows) {
        w << QStringLiteral("all values are missing");
        return w;
    }
    // Half is enough: 5 missing of 10 rows warns, 4 of 10 does not. Doubling the count avoids the
    // rounding of rows / 2 when the number of rows is odd.
    if (cs.missing * 2 >= rows) w << QStringLiteral("%1 of the values are missing").arg(pct(cs.missing, rows));
    if (cs.distinct == 1) w << QStringLiteral("constant: one distinct value");
    // distinct leaves missing values out, so this can hold just for a column without any. A single
    // row is excepted, as it would meet the test trivially.
    if (cs.distinct == rows && rows > 1) w << QStringLiteral("all values are distinct");
    return w;
}

// Every percentage in the section is of all rows, missing ones included, so the shares in the
// table of frequent values need not add up to 100 even when all values are listed.
QString column_section(const ColumnStats& cs, qint64 rows) {
    QString h = QStringLiteral("<section class=\"column\" data-column=\"%1\">\n<h3>%1 <span class=\"dtype\">%2</span></h3>\n<table class=\"stats\">")
                    .arg(esc(cs.name), esc(cs.dtype));
    h += stat_row(QStringLiteral("dtype"), QStringLiteral("Type"), cs.dtype);
    h += stat_row(QStringLiteral("count"), QStringLiteral("Non-null"), count_text(cs.non_null));
    h += stat_row(QStringLiteral("count_pct"), QStringLiteral("Non-null %"), pct(cs.non_null, rows));
    h += stat_row(QStringLiteral("missing"), QStringLiteral("Missing"), count_text(cs.missing));
    h += stat_row(QStringLiteral("missing_pct"), QStringLiteral("Missing %"), pct(cs.missing, rows));
    h += stat_row(QStringLiteral("distinct"), QStringLiteral("Distinct"), count_text(cs.distinct));
    h += stat_row(QStringLiteral("distinct_pct"), QStringLiteral("Distinct %"), pct(cs.distinct, rows));
    if (cs.kind == Kind::Numeric || cs.kind == Kind::Bool) {
        h += stat_row(QStringLiteral("mean"), QStringLiteral("Mean"), num(cs.mean));
        h += stat_row(QStringLiteral("std"), QStringLiteral("Std"), num(cs.stddev));
        h += stat_row(QStringLiteral("min"), QStringLiteral("Min"), num(cs.min));
        h += stat_row(QStringLiteral("25%"), QStringLiteral("25%"), num(cs.q25));
        h += stat_row(QStringLiteral("50%"), QStringLiteral("50%"), num(cs.q50));
        h += stat_row(QStringLiteral("75%"), QStringLiteral("75%"), num(cs.q75));
        h += stat_row(QStringLiteral("max"), QStringLiteral("Max"), num(cs.max));
        h += stat_row(QStringLiteral("zeros"), QStringLiteral("Zeros"), count_text(cs.zeros));
        h += stat_row(QStringLiteral("negatives"), QStringLiteral("Negatives"), count_text(cs.negatives));
    } else if (cs.kind == Kind::Date) {
        h += stat_row(QStringLiteral("min"), QStringLiteral("Min"), cs.date_min ? cs.date_min->text() : QStringLiteral("-"));
        h += stat_row(QStringLiteral("max"), QStringLiteral("Max"), cs.date_max ? cs.date_max->text() : QStringLiteral("-"));
    } else if (cs.kind == Kind::Text) {
        h += stat_row(QStringLiteral("len_min"), QStringLiteral("Length min"), num(cs.len_min));
        h += stat_row(QStringLiteral("len_mean"), QStringLiteral("Length mean"), num(cs.len_mean));
        h += stat_row(QStringLiteral("len_max"), QStringLiteral("Length max"), num(cs.len_max));
        if (!cs.top.empty()) {
            h += stat_row(QStringLiteral("top"), QStringLiteral("Most frequent"), cs.top.front().value);
            h += stat_row(QStringLiteral("freq"), QStringLiteral("Its count"), count_text(cs.top.front().count));
        }
    }
    h += QStringLiteral("</table>\n");
    if (cs.hist) h += hist_svg(cs);
    if (!cs.top.empty()) {
        h += QStringLiteral("<table class=\"top\"><tr><th>Value</th><th>Count</th><th>%</th></tr>");
        for (const TopValue& tv : cs.top)
            h += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>").arg(esc(tv.value), count_text(tv.count), pct(tv.count, rows));
        h += QStringLiteral("</table>\n");
    }
    return h + QStringLiteral("</section>\n");
}

QString corr_colour(double r) {
    if (std::isnan(r)) return QStringLiteral("#ffffff");
    // Maps the strength of r to 0 to 200 steps away from white, blue for positive and red for
    // negative. r = 0.5 gives rgb(155,205,255) and r = -1 gives rgb(255,55,55). The cap at 1 keeps
    // a value that rounding pushed slightly above it inside the range.
    const int a = static_cast<int>(std::lround(std::min(1.0, std::fabs(r)) * 200));
    return r >= 0 ? QStringLiteral("rgb(%1,%2,255)").arg(QString::number(255 - a), QString::number(255 - a / 2)) : QStringLiteral("rgb(255,%1,%1)").arg(255 - a);
}

QString comparison_section(const DataFrame& df, const FrameStats& now, const DataFrame& original) {
    // The short form is enough for this table and saves the quartiles, frequencies and histograms
    // of the original. The current frame's figures are handed in by profile_html and not computed
    // again.
    const FrameStats before = frame_stats(original, false);
    QString h = QStringLiteral("<h2>Compared with the original data</h2>\n<table class=\"overview compare\">");
    h += QStringLiteral("<tr data-stat=\"rows_before\"><th>Rows before</th><td>%1</td></tr>").arg(before.rows);
    h += QStringLiteral("<tr data-stat=\"rows_after\"><th>Rows after</th><td>%1</td></tr>").arg(now.rows);
    QStringList added, removed;
    // Columns are matched by name alone, so a renamed column is listed both as removed and as
    // added.
    for (const QString& c : df.columns())
        if (!original.columns().contains(c)) added << esc(c);
    for (const QString& c : original.columns())
        if (!df.columns().contains(c)) removed << esc(c);
    h += QStringLiteral("<tr data-stat=\"columns_added\"><th>Columns added</th><td>%1</td></tr>").arg(added.join(QStringLiteral(", ")));
    h += QStringLiteral("<tr data-stat=\"columns_removed\"><th>Columns removed</th><td>%1</td></tr></table>\n")
             .arg(removed.join(QStringLiteral(", ")));
    h += QStringLiteral("<table class=\"compare-columns\"><tr><th>Column</th><th>Count</th><th>Missing</th><th>Distinct</th><th>Mean</th></tr>");
    auto arrow = [](const QString& a, const QString& b) { return esc(a) + QStringLiteral(" &rarr; ") + esc(b); };
    for (const ColumnStats& a : now.cols) {
        // The position in the original can differ from the current one, so the earlier figures are
        // looked up by name. Added columns have no earlier side and are skipped.
        const int bi = original.column_index(a.name);
        if (bi < 0) continue;
        const ColumnStats& b = before.cols[static_cast<size_t>(bi)];
        // One numeric side is enough. For a column turned from text into numbers the earlier mean
        // was never set, so it is NaN and prints as a dash before the arrow.
        const bool has_mean = a.kind == Kind::Numeric || a.kind == Kind::Bool || b.kind == Kind::Numeric || b.kind == Kind::Bool;
        h += QStringLiteral("<tr data-column=\"%1\"><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>")
                 .arg(esc(a.name), arrow(count_text(b.non_null), count_text(a.non_null)),
                      arrow(count_text(b.missing), count_text(a.missing)), arrow(count_text(b.distinct), count_text(a.distinct)),
                      has_mean ? arrow(num(b.mean), num(a.mean)) : QStringLiteral("-"));
    }
    return h + QStringLiteral("</table>\n");
}

// Read with fromLatin1 when the page is built, so it has to stay within that character set.
const char* kStyle =
    "body{font-family:sans-serif;margin:16px;color:#222;background:#fff}h1{font-size:1.5em}"
    "table{border-collapse:collapse;margin:6px 0}td,th{border:1px solid #ccc;padding:2px 6px;text-align:left}"
    "th{background:#f3f3f3}section.column{border-top:2px solid #ddd;margin-top:14px}.dtype{color:#777;font-size:.8em}"
    "ul.warnings li{color:#a0522d}svg.hist{display:block;margin:4px 0}table.bins,table.top{font-size:.85em}"
    ".muted{color:#777}";

}  // namespace

QString profile_html(const QString& title, const DataFrame& df, const DataFrame* original) {
    const QString t = title.trimmed().isEmpty() ? QStringLiteral("Data profile") : title;
    // Must not change while the correlation thread runs, which reads it by reference. It is
    // declared before that thread's future, so it is destroyed after it, and destroying the future
    // waits for the thread, also when frame_stats throws.
    std::vector<int> numeric;
    for (int c = 0; c < df.column_count() && static_cast<int>(numeric.size()) < kMaxCorrColumns; ++c)
        if (kind_of(df, c) == Kind::Numeric) numeric.push_back(c);
    // Independent scans: run beside the per-column figures.
    auto dups_f = std::async(std::launch::async, [&df] { return duplicate_rows(df); });
    auto corr_f = std::async(std::launch::async, [&df, &numeric] { return correlations(df, numeric); });
    const FrameStats fs = frame_stats(df, true);
    // get() waits for the scan and rethrows its exception, so a failure in a side query fails the
    // whole report instead of leaving a figure out.
    const qint64 dups = dups_f.get();
    qint64 missing_cells = 0;
    for (const ColumnStats& cs : fs.cols) missing_cells += cs.missing;
    const qint64 cells = fs.rows * df.column_count();

    // The policy in the head blocks every outside resource and all scripts. Inline styles have to
    // stay allowed, since both the style element and the coloured cells of the correlation table
    // depend on them.
    QString h = QStringLiteral(
                    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">"
                    "<title>%1</title><style>%2</style></head><body>\n<h1>%1</h1>\n<p class=\"muted\">Generated %3</p>\n")
                    .arg(esc(t), QString::fromLatin1(kStyle), esc(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    h += QStringLiteral("<h2>Overview</h2>\n<table class=\"overview\">");
    h += stat_row(QStringLiteral("rows"), QStringLiteral("Rows"), count_text(fs.rows));
    h += stat_row(QStringLiteral("columns"), QStringLiteral("Columns"), count_text(df.column_count()));
    h += stat_row(QStringLiteral("missing_cells"), QStringLiteral("Missing cells"), count_text(missing_cells));
    h += stat_row(QStringLiteral("missing_cells_pct"), QStringLiteral("Missing cells %"), pct(missing_cells, cells));
    h += stat_row(QStringLiteral("duplicate_rows"), QStringLiteral("Duplicate rows"), count_text(dups));
    h += stat_row(QStringLiteral("duplicate_rows_pct"), QStringLiteral("Duplicate rows %"), pct(dups, fs.rows));
    h += QStringLiteral("</table>\n");

    QString warn;
    for (const ColumnStats& cs : fs.cols)
        for (const QString& w : warnings_of(cs, fs.rows))
            warn += QStringLiteral("<li data-column=\"%1\"><strong>%1</strong>: %2</li>").arg(esc(cs.name), esc(w));
    h += QStringLiteral("<h2>Warnings</h2>\n");
    h += warn.isEmpty() ? QStringLiteral("<p class=\"muted\">None</p>\n") : QStringLiteral("<ul class=\"warnings\">%1</ul>\n").arg(warn);

    h += QStringLiteral("<h2>Columns</h2>\n");
    for (const ColumnStats& cs : fs.cols) h += column_section(cs, fs.rows);

    // Collected even when the table is not shown, so that an error on that thread is not lost.
    const auto m = corr_f.get();
    if (numeric.size() >= 2) {
        h += QStringLiteral("<h2>Correlations (Pearson)</h2>\n<table class=\"corr\"><tr><th></th>");
        for (int c : numeric) h += QStringLiteral("<th>%1</th>").arg(esc(df.columns()[c]));
        h += QStringLiteral("</tr>");
        for (size_t a = 0; a < numeric.size(); ++a) {
            h += QStringLiteral("<tr><th>%1</th>").arg(esc(df.columns()[numeric[a]]));
            for (size_t b = 0; b < numeric.size(); ++b)
                h += QStringLiteral("<td style=\"background:%1\">%2</td>")
                         .arg(corr_colour(m[a][b]), std::isnan(m[a][b]) ? QStringLiteral("-") : QString::number(m[a][b], 'f', 3));
            h += QStringLiteral("</tr>");
        }
        h += QStringLiteral("</table>\n");
    }

    h += QStringLiteral("<h2>First rows</h2>\n<table class=\"head\"><tr>");
    for (const QString& c : df.columns()) h += QStringLiteral("<th>%1</th>").arg(esc(c));
    h += QStringLiteral("</tr>");
    // A frame with fewer rows than kFirstRows shows what it has; an empty one shows just the
    // header.
    const qint64 shown = std::min<qint64>(kFirstRows, df.row_count());
    for (qint64 r = 0; r < shown; ++r) {
        h += QStringLiteral("<tr>");
        for (int c = 0; c < df.column_count(); ++c) h += QStringLiteral("<td>%1</td>").arg(esc(df.value_text(r, c)));
        h += QStringLiteral("</tr>");
    }
    h += QStringLiteral("</table>\n");

    // original may be null, meaning that no comparison was asked for.
    if (original && original->is_valid()) h += comparison_section(df, fs, *original);
    return h + QStringLiteral("</body></html>\n");
}

namespace {

QJsonObject body_of(const WireMessage& m) { return m.envelope.value(QStringLiteral("body")).toObject(); }

// Reports a CoreError as false, with its message in why unless the caller passed null. Other
// exceptions pass through.
bool write_atomically(const QString& path, const QByteArray& bytes, QString* why) {
    try {
        AtomicFile::write(path, bytes, AtomicFile::KEEP_MODE);
        return true;
    } catch (const CoreError& e) {
        if (why) *why = e.message();
        return false;
    }
}

}  // namespace

// The report lands at <home>/.vantora/profiles/<uuid>.html. A report that cannot be made leaves <uuid>.failed
// (a JSON message) beside it instead, so whoever waits for the report learns why rather than waiting on.
WireMessage SessionServer::Impl::create_profile(const WireMessage& request) {
    const QJsonObject body = body_of(request);
    const QUuid uuid = QUuid::fromString(body.value(QStringLiteral("profile_uuid")).toString());
    // Checked before any path is built: without an id there is no file name, so this failure is
    // told in the answer alone and leaves no marker.
    if (uuid.isNull()) {
        OPResult r = OPResult::fail(QStringLiteral("The profile has no valid id"), std::nullopt, OPResultErrorCode::USER_INPUT);
        r.user_error = true;
        return make_answer(request.envelope, r);
    }
    QString home = NodeHome::local_home();
    if (home.isEmpty()) home = options.home;
    const QString dir = QDir(home).filePath(CoreDef::CONFIG_DIR + QLatin1Char('/') + CoreDef::DATA_PROFILE_DIR);
    // The name is written out again from the parsed id and not copied from the request, so the
    // file name has one fixed form, whether or not the request put braces round the id.
    const QString name = uuid.toString(QUuid::WithoutBraces);
    const QString path = QDir(dir).filePath(name + QStringLiteral(".html"));
    const QString failed_path = QDir(dir).filePath(name + QStringLiteral(".failed"));
    // Failures past this point, apart from the missing folder, go through here, so that both the
    // caller and whoever watches the folder learn of them. The marker's own write result is
    // ignored: if it fails too, the answer still carries the reason.
    auto fail = [&](OPResult r) {
        const QJsonObject marker{{QStringLiteral("message"), r.msg.value_or(QStringLiteral("The profile report could not be made"))},
                                 {QStringLiteral("details"), r.details.value_or(QString())}};
        write_atomically(failed_path, QJsonDocument(marker).toJson(QJsonDocument::Compact), nullptr);
        return make_answer(request.envelope, r);
    };
    // Answered directly and not through fail(), because the marker would have to go into the very
    // folder that could not be made.
    if (!QDir().mkpath(dir)) return make_answer(request.envelope, OPResult::fail(QStringLiteral("Could not make the profiles folder")));
    const auto m = current();
    if (!m || !m->ws()->df().is_valid()) {
        OPResult r = OPResult::fail(QStringLiteral("No data is loaded on this Ruzid Ivedur"), std::nullopt, OPResultErrorCode::USER_INPUT);
        r.user_error = true;
        return fail(r);
    }
    QString html;
    try {
        // Kept in a local variable because its address is passed on and must stay good until
        // profile_html returns. The comparison is off unless the request asks for it and there is
        // valid original data.
        const DataFrame original = m->ws()->original_df();
        const bool compare = body.value(QStringLiteral("compare_to_original")).toBool(false) && original.is_valid();
        html = profile_html(body.value(QStringLiteral("profile_title")).toString(), m->ws()->df(), compare ? &original : nullptr);
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("The profile report could not be made"), true);
        return fail(OPResult::from_exception(QStringLiteral("The profile report could not be made")));
    }
    QString why;
    if (!write_atomically(path, html.toUtf8(), &why))
        return fail(OPResult::fail(QStringLiteral("Could not write the profile report"), why));
    // Clears the marker of an earlier failed try with the same id. Done after the report is
    // written, so a failure to write does not end with neither file there.
    QFile::remove(failed_path);
    // The path in the answer is built on CoreDef::NODE_HOME_PATH and not on the local home
    // directory that the file was written under; the parts after it must match those of `dir` and
    // `path`.
    return make_answer(request.envelope, OPResult::ok(),
                       QJsonObject{{QStringLiteral("profile_path"), CoreDef::NODE_HOME_PATH + QLatin1Char('/') + CoreDef::CONFIG_DIR +
                                                                        QLatin1Char('/') + CoreDef::DATA_PROFILE_DIR + QLatin1Char('/') + name +
                                                                        QStringLiteral(".html")}});
}

}  // namespace vantoracore::worker
