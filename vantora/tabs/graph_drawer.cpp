/*
 * Turns a data frame and a list of chart layers into series, axes and legends on a QChart. A
 * layer's record becomes a dictionary of features, the features are checked, and the routine for
 * its kind queries the frame by SQL and queues finished series instead of adding them to the
 * chart. After the last layer, attach_axes sorts that queue, adds axes and series and fits the
 * ranges. The axis kinds, category lists and colour index are shared by the layers and build up in
 * layer order, so that order matters. Long lines are cut down to a few points per pixel column and
 * stay linked to the view, so a zoom or resize queries them again.
 */
#include "tabs/graph_drawer.h"

#include "base/shared.h"
#include "base/uncaught.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QGraphicsSimpleTextItem>
#include <QHorizontalBarSeries>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::SqlQuery;
using vantoracore::Value;

namespace {

// Being noreturn, it can end a function such as num() without a return value, and the code after a
// check may rely on the bad case being gone.
[[noreturn]] void value_error(const QString& msg, const QString& details = {}) {
    throw CoreError(ErrorKind::ValueError, msg, details);
}

// Gives share_axes the words for its messages. The switch has no default, so a compiler can warn
// when an axis kind is added without a word; the return after it serves a value outside the
// enumerators.
QString kind_word(ChartAxisKind k) {
    switch (k) {
    case ChartAxisKind::NUMERIC: return QStringLiteral("numeric");
    case ChartAxisKind::DATETIME: return QStringLiteral("date-time");
    case ChartAxisKind::CATEGORY: return QStringLiteral("text");
    }
    return {};
}

// Keyed by the layer's kind. A feature has to be listed here before a drawing routine can see it,
// because check_features refuses the rest. The list order is the order shown in the error's
// details. Note that bar takes "width" where barh takes "height"; draw_bar picks between them.
const std::map<QString, QStringList>& feature_whitelist() {
    static const std::map<QString, QStringList> w = {
        {QStringLiteral("plot"), {"label", "zorder", "alpha", "color", "linestyle", "ls", "linewidth", "lw", "marker",
                                  "markersize", "ms"}},
        {QStringLiteral("hist"), {"label", "zorder", "alpha", "bins", "rwidth", "color", "edgecolor"}},
        {QStringLiteral("boxplot"), {"label", "zorder", "whis", "widths", "showfliers", "vert"}},
        {QStringLiteral("bar"), {"label", "zorder", "alpha", "color", "edgecolor", "linewidth", "width"}},
        {QStringLiteral("barh"), {"label", "zorder", "alpha", "color", "edgecolor", "linewidth", "height"}},
        {QStringLiteral("scatter"), {"label", "zorder", "alpha", "marker", "color"}},
    };
    return w;
}

// An absent feature gives nullopt, so callers supply their default with value_or. Booleans count
// as 1 and 0, which is how showfliers=false arrives as 0. A text that _create_graph_dict could not
// read as a number ends in a ValueError.
std::optional<double> num(const GraphParamDict& p, const QString& key) {
    const auto it = p.find(key);
    if (it == p.end()) return std::nullopt;
    if (const auto* i = std::get_if<qint64>(&it->second)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&it->second)) return *d;
    if (const auto* b = std::get_if<bool>(&it->second)) return *b ? 1.0 : 0.0;
    value_error(QStringLiteral("The feature '%1' needs a number").arg(key));
}

// Reads a feature as text whatever type it was stored as: a label typed as 12 was stored as an
// integer and comes back as "12". The last line takes the remaining alternative to be a bool, so a
// type added to the variant needs its own branch above it.
std::optional<QString> text(const GraphParamDict& p, const QString& key) {
    const auto it = p.find(key);
    if (it == p.end()) return std::nullopt;
    if (const auto* s = std::get_if<QString>(&it->second)) return *s;
    if (const auto* i = std::get_if<qint64>(&it->second)) return QString::number(*i);
    if (const auto* d = std::get_if<double>(&it->second)) return QString::number(*d);
    return std::get<bool>(it->second) ? QStringLiteral("true") : QStringLiteral("false");
}

// For features with a long and a short name. The keys are tried in the order given, so with
// "linestyle" before "ls" the long name wins when both are present.
std::optional<QString> first_of(const GraphParamDict& p, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (auto v = text(p, QLatin1String(k))) return v;
    return std::nullopt;
}

QString cap_first(const QString& s) { return s.isEmpty() ? s : s.left(1).toUpper() + s.mid(1); }

// Takes a connection for this one query and gives it up on return, so two calls should not count
// on sharing a connection's state. The params fill the question marks in the order they stand in
// the SQL text; callers that glue SQL pieces together must append params in the same order.
std::vector<std::vector<Value>> rows_of(const QString& sql, std::vector<Value> params = {}) {
    vantoracore::ConnLease conn = vantoracore::engine_glbl().connect();
    return conn.query_rows(SqlQuery{sql, std::move(params)});
}

}  // namespace

GraphDrawer::GraphDrawer(const vantoracore::DataFrame& df_, QChartView* canvas_, QChart* ax_, bool display_legend_,
                         const std::vector<LayerRecord>& layer_struct_)
    : df(df_), canvas(canvas_), ax(ax_), display_legend(display_legend_), layer_struct(layer_struct_) {}

// The canvas is shown after the layers are built, so an exception from a layer leaves its
// visibility as it was. Nothing here clears the queue, axis kinds or categories again, so one
// drawer serves one draw().
void GraphDrawer::draw() {
    _draw_graph_layers();
    canvas->update();
    canvas->setVisible(true);
}

// Reads the pairs from dict_start_index on, after the layer's fixed ones, and gives each value a
// type: "true" becomes a bool, "10" and "1e3" integers, "0.5" a double, the rest stays text. Names
// and values are lower-cased first, so "True" is a bool too. A name given twice keeps its last
// value.
GraphParamDict GraphDrawer::_create_graph_dict(const LayerRecord& arr_params, int dict_start_index,
                                               std::optional<qint64> zorder, std::optional<double> alpha) {
    GraphParamDict d;
    for (size_t i = static_cast<size_t>(std::max(0, dict_start_index)); i < arr_params.size(); ++i) {
        const QString param_name = arr_params[i].first.toLower();
        const QString param_val = arr_params[i].second.toLower();
        if (param_val == QLatin1String("true")) {
            d[param_name] = true;
            continue;
        }
        if (param_val == QLatin1String("false")) {
            d[param_name] = false;
            continue;
        }
        // Python's float(): blanks around, sign, decimal or scientific; inf and nan stay text.
        bool ok = false;
        const QString trimmed = param_val.trimmed();
        const double float_val = trimmed.toDouble(&ok);
        if (ok && std::isfinite(float_val)) {
            const double int_part = std::trunc(float_val);
            // A qint64 ends near 9.22e18, and casting a larger double to it is undefined. Whole
            // numbers beyond the bound stay doubles.
            if (int_part == float_val && std::fabs(int_part) < 9.2e18)
                d[param_name] = static_cast<qint64>(int_part);
            else
                d[param_name] = float_val;
        } else {
            d[param_name] = param_val;
        }
    }
    // The layer's defaults go in last and yield to what the user wrote. The drawing code passes a
    // zorder for every kind, so "zorder" is present in the dictionaries it uses; draw_boxplot
    // reads it with at() and depends on that.
    if (zorder && !d.count(QStringLiteral("zorder"))) d[QStringLiteral("zorder")] = *zorder;
    if (alpha && !d.count(QStringLiteral("alpha"))) d[QStringLiteral("alpha")] = *alpha;
    return d;
}

// Runs before the drawing routine, so a misspelt feature stops the layer before it queries data or
// claims an axis. It also sees the defaults that _create_graph_dict added, so a default passed for
// a kind must be on that kind's list. An unknown kind passes here and is refused by
// _draw_graph_layers.
void GraphDrawer::check_features(const QString& kind, const GraphParamDict& params) {
    const auto it = feature_whitelist().find(kind);
    if (it == feature_whitelist().end()) return;
    // These arguments are filled from the layer's fixed pairs. Writing one as a feature as well
    // gets the message Python gives for an argument passed twice, not the one for an unknown
    // feature.
    QStringList passed{QStringLiteral("data")};
    if (kind == QLatin1String("scatter")) passed << QStringLiteral("s") << QStringLiteral("c");
    for (const auto& [name, value] : params) {
        if (passed.contains(name))
            value_error(QStringLiteral("%1() got multiple values for argument '%2'").arg(kind, name));
        if (!it->second.contains(name))
            value_error(QStringLiteral("%1 layers do not accept the feature '%2'").arg(cap_first(kind), name),
                        QStringLiteral("Accepted features: %1").arg(it->second.join(QStringLiteral(", "))));
    }
}

// Tries matplotlib's one-letter names, then its "tab:" names, then six-digit hex, then Qt's own
// colour names; nullopt means none fits, and callers turn that into an error. The letters come
// first because their shades differ from plain RGB: "g" is #008000 and "c" is #00bfbf.
std::optional<QColor> GraphDrawer::parse_color(const QString& text) {
    static const std::map<QString, QString> letters = {
        {"b", "#0000ff"}, {"g", "#008000"}, {"r", "#ff0000"}, {"c", "#00bfbf"},
        {"m", "#bf00bf"}, {"y", "#bfbf00"}, {"k", "#000000"}, {"w", "#ffffff"}};
    static const std::map<QString, QString> tab = {
        {"tab:blue", "#1f77b4"}, {"tab:orange", "#ff7f0e"}, {"tab:green", "#2ca02c"}, {"tab:red", "#d62728"},
        {"tab:purple", "#9467bd"}, {"tab:brown", "#8c564b"}, {"tab:pink", "#e377c2"}, {"tab:gray", "#7f7f7f"},
        {"tab:grey", "#7f7f7f"}, {"tab:olive", "#bcbd22"}, {"tab:cyan", "#17becf"}};
    const QString t = text.trimmed().toLower();
    if (auto it = letters.find(t); it != letters.end()) return QColor(it->second);
    if (auto it = tab.find(t); it != tab.end()) return QColor(it->second);
    static const QRegularExpression hex(QStringLiteral("^#[0-9a-f]{6}$"));
    if (hex.match(t).hasMatch()) return QColor(t);
    // A text starting with # that failed the six-digit test is refused here, since Qt would also
    // take forms of other lengths, such as #rgb.
    if (!t.startsWith(QLatin1Char('#')) && QColor::isValidColorName(t)) return QColor::fromString(t);
    return std::nullopt;
}

QColor GraphDrawer::cycle_color(int index) {
    static const char* const tab10[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                        "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
    // Adding 10 before the second modulo keeps the index in range for negative numbers too: 12
    // gives entry 2, and -1 gives entry 9.
    return QColor(QLatin1String(tab10[((index % 10) + 10) % 10]));
}

// Maps 0..1 to a colour. With t = 0.25 the scaled value is 2.5, so the result lies halfway between
// stops 2 and 3. Values outside the range are clamped, and NaN or an infinity takes the lowest
// colour.
QColor GraphDrawer::viridis(double t) {
    // Eleven samples of matplotlib's viridis, linearly interpolated.
    static const QRgb stops[] = {0x440154, 0x482475, 0x414487, 0x355f8d, 0x2a788e, 0x21918c,
                                 0x22a884, 0x44bf70, 0x7ad151, 0xbddf26, 0xfde725};
    if (!std::isfinite(t)) t = 0;
    t = std::clamp(t, 0.0, 1.0) * 10.0;
    // The cap at 9 is for t = 1: there the scaled value is 10, and stops[i + 1] would read past
    // the eleven entries. With i = 9 and f = 1 the result is the last stop.
    const int i = std::min(9, static_cast<int>(t));
    const double f = t - i;
    const QColor a(stops[i]), b(stops[i + 1]);
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * f),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * f),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * f));
}

// Decides which sort of axis a column needs. Booleans count as numbers, and a type that is neither
// numeric, boolean nor date-time is treated as text. It throws KeyError for an unknown column, so
// the drawing routines call it before helpers such as may_be_non_finite that look the column up
// without a check.
ChartAxisKind GraphDrawer::column_kind(const QString& col) const {
    const int c = df.column_index(col);
    if (c < 0) throw CoreError(ErrorKind::KeyError, QStringLiteral("Column not found: %1").arg(col));
    const vantoracore::DType t = df.dtype(c);
    if (vantoracore::dtype_is_numeric(t) || t == vantoracore::DType::Bool) return ChartAxisKind::NUMERIC;
    if (t == vantoracore::DType::DateTime || t == vantoracore::DType::DateTimeTZ) return ChartAxisKind::DATETIME;
    return ChartAxisKind::CATEGORY;
}

// The first layer to get here fixes both axis kinds, and later ones must match. If layer 1 has
// numbers on X and layer 2 text, the message reads "Layer 2 cannot share the X axis of layer 1
// (numeric and text)". The drawing routines call it before queuing a series, which lets
// attach_axes read the kinds without testing them.
void GraphDrawer::share_axes(int layer, ChartAxisKind x, ChartAxisKind y) {
    if (!m_x_kind) {
        m_x_kind = x;
        m_y_kind = y;
        return;
    }
    if (*m_x_kind != x)
        value_error(QStringLiteral("Layer %1 cannot share the X axis of layer 1 (%2 and %3)")
                        .arg(QString::number(layer + 1), kind_word(*m_x_kind), kind_word(x)));
    if (*m_y_kind != y)
        value_error(QStringLiteral("Layer %1 cannot share the Y axis of layer 1 (%2 and %3)")
                        .arg(QString::number(layer + 1), kind_word(*m_y_kind), kind_word(y)));
}

// The key lets a caller name the feature that holds the colour. A slot of the cycle is used up
// even when the user names a colour, so the colours of later layers do not shift when one layer's
// colour is set by hand.
QColor GraphDrawer::next_color(const GraphParamDict& p, const char* key) {
    const QColor cycled = cycle_color(m_colour_index++);
    if (const auto t = text(p, QLatin1String(key))) {
        const auto c = parse_color(*t);
        if (!c) value_error(QStringLiteral("Invalid color: '%1'").arg(*t));
        return *c;
    }
    return cycled;
}

// Applies the features common to the series types and queues the series; attach_axes adds it to
// the chart. An extent, where given, replaces the series' own points when the axis range is worked
// out, for shapes whose axis should be wider than what they draw.
void GraphDrawer::add_series(QAbstractSeries* s, const GraphParamDict& p, Extent x_extent, Extent y_extent) {
    if (const auto a = num(p, QStringLiteral("alpha"))) s->setOpacity(std::clamp(*a, 0.0, 1.0));
    const auto label = text(p, QStringLiteral("label"));
    // The legend renders rich text; a label is shown as typed.
    s->setName(label.value_or(QString()).toHtmlEscaped());
    // Kept apart from the name because a user may give a label or none; _draw_graph_layers reads
    // this property to choose which legend entries to show.
    s->setProperty("vnt_labelled", label.has_value());
    m_pending.push_back({s, num(p, QStringLiteral("zorder")).value_or(0), static_cast<int>(m_pending.size()), x_extent,
                         y_extent});
}

// Numeric view of a column for SQL: numbers and booleans as DOUBLE, date-times as epoch milliseconds.
static QString as_double_sql(const QString& col, ChartAxisKind kind, const QString& qualifier = {}) {
    // Both forms end in a DOUBLE, so one line or scatter query can serve numbers and dates alike,
    // and the milliseconds match what QDateTimeAxis plots. The qualifier is needed in queries that
    // join category tables, where a bare column name could be ambiguous.
    const QString c = qualifier + vantoracore::sql::ident(col);
    if (kind == ChartAxisKind::DATETIME) return QStringLiteral("CAST(epoch_ms(%1) AS DOUBLE)").arg(c);
    return QStringLiteral("CAST(%1 AS DOUBLE)").arg(c);
}

static QString frame_col(const QString& col) { return QStringLiteral("_f.") + vantoracore::sql::ident(col); }

// Integers and booleans cannot hold NaN or an infinity, so they skip the test. The column must
// exist: callers have passed it through column_kind, which throws otherwise.
bool GraphDrawer::may_be_non_finite(const QString& col) const {
    const vantoracore::DType t = df.dtype(df.column_index(col));
    return t == vantoracore::DType::Float32 || t == vantoracore::DType::Float64 || t == vantoracore::DType::DateTime ||
           t == vantoracore::DType::DateTimeTZ;
}

QString GraphDrawer::placed_sql(const QString& col, const QString& qualifier) const {
    const QString c = qualifier + vantoracore::sql::ident(col);
    // NaN and infinities have no place on an axis: they are left out as nulls are.
    if (!may_be_non_finite(col)) return QStringLiteral("%1 IS NOT NULL").arg(c);
    return QStringLiteral("%1 IS NOT NULL AND isfinite(%1)").arg(c);
}

// Gives text labels a position on a category axis. It appends a JOIN to a small table of (label,
// index) pairs and returns the SQL for the index, to be used in place of the column. The index is
// the label's place in a list shared by the layers: if layer 1 brought a and b, a layer with b and
// c gets b = 1 and c = 2. The caller's query must name the frame _f and use the same condition, so
// that each kept row finds its label.
QString GraphDrawer::category_join(int layer, const QString& col, Qt::Orientation axis, const QString& where,
                                   const QString& first_seen, QString& joins, std::vector<Value>& params) {
    const bool on_x = axis == Qt::Horizontal;
    const QString alias = on_x ? QStringLiteral("_cx") : QStringLiteral("_cy");
    const QString axis_name = on_x ? QStringLiteral("X") : QStringLiteral("Y");
    QStringList& categories = on_x ? m_x_categories : m_y_categories;
    const QString c = frame_col(col);
    // Asking for one label beyond the limit is enough to see that there are too many without
    // fetching a huge list. The exact count for the message is queried when that happens.
    const auto labels = rows_of(QStringLiteral("SELECT CAST(%1 AS VARCHAR) k FROM %2 _f WHERE %3 GROUP BY k ORDER BY %4 LIMIT ?")
                                    .arg(c, df.table_ref(), where, first_seen),
                                {Value::from_int(MAX_CATEGORIES + 1)});
    auto too_many = [&](qint64 count) {
        value_error(QStringLiteral("Layer %1: too many categories on the %2 axis (%3); group the data first")
                        .arg(QString::number(layer + 1), axis_name, QString::number(count)));
    };
    if (static_cast<int>(labels.size()) > MAX_CATEGORIES) {
        const auto n = rows_of(QStringLiteral("SELECT count(DISTINCT CAST(%1 AS VARCHAR)) FROM %2 _f WHERE %3").arg(c, df.table_ref(), where));
        too_many(n[0][0].as_int());
    }
    QStringList values;
    for (const auto& row : labels) {
        const QString label = row[0].as_text();
        if (!categories.contains(label)) categories << label;
        // A label's question marks and its two params are added in the same pass, which keeps them
        // in step. Labels travel as params because they are cell contents and may hold quotes.
        values << QStringLiteral("(?, ?)");
        params.push_back(Value::from_text(label));
        params.push_back(Value::from_double(static_cast<double>(categories.indexOf(label))));
    }
    // Checked again after merging: each layer may stay under the limit while their labels together
    // exceed it.
    if (categories.size() > MAX_CATEGORIES) too_many(categories.size());
    // VALUES needs at least one row, so a layer with nothing to place joins an empty table with
    // the same column types instead.
    const QString table = values.isEmpty() ? QStringLiteral("(SELECT NULL::VARCHAR k, NULL::DOUBLE i WHERE false)")
                                           : QStringLiteral("(VALUES %1)").arg(values.join(QStringLiteral(", ")));
    joins += QStringLiteral(" JOIN %1 %2(k, i) ON CAST(%3 AS VARCHAR) = %2.k").arg(table, alias, c);
    return alias + QStringLiteral(".i");
}

// Per pixel column: its first, last, lowest and highest point, which is all a raster line shows. Counted: each
// row also carries the rows' count and X span, and a row with empty points comes when there are no rows.
static QString decimated_sql(const QString& base, int width, bool counted) {
    const int w = std::max(1, width);
    // Splits the X span into w equal columns and keeps up to four points in each. With x from 0 to
    // 50 and w = 100, x = 25 falls in column 50, and x = 50 would fall in column 100, which LEAST
    // pulls back to 99. If the x values are all equal the divisor becomes 1, which avoids a
    // division by zero and puts them in column 0. Rows with equal x are told apart by r, the row
    // order.
    const QString points = QStringLiteral(
                               "WITH d AS (%1), b AS (SELECT min(x) lo, max(x) hi%3 FROM d), "
                               "p AS (SELECT x, y, r, LEAST(%2 - 1, CAST(floor((x - lo) / CASE WHEN hi > lo THEN hi - lo ELSE 1 END * %2) AS BIGINT)) px FROM d, b), "
                               "g AS (SELECT px, arg_min(y, (x, r)) y1, min(x) x1, arg_max(y, (x, r)) y2, max(x) x2, "
                               "min(y) y3, arg_min(x, (y, r)) x3, max(y) y4, arg_max(x, (y, r)) x4 FROM p GROUP BY px) ")
                               .arg(base, QString::number(w), counted ? QStringLiteral(", count(*) n") : QString());
    // The same point may be first and lowest at once; the GROUP BY around this union removes such
    // repeats. Sorting by px, x, y then gives the line a left-to-right path.
    const QString each = QStringLiteral("SELECT px, x1 x, y1 y FROM g UNION ALL SELECT px, x2, y2 FROM g "
                                        "UNION ALL SELECT px, x3, y3 FROM g UNION ALL SELECT px, x4, y4 FROM g");
    if (!counted) return points + QStringLiteral("SELECT x, y FROM (%1) GROUP BY px, x, y ORDER BY px, x, y").arg(each);
    // The LEFT JOIN on true keeps the row from b even when there are no points, so the caller can
    // read a count of 0 from the first row.
    return points + QStringLiteral("SELECT b.n, b.lo, b.hi, o.x, o.y FROM b LEFT JOIN (SELECT px, x, y FROM (%1) GROUP BY px, x, y) o ON true "
                                   "ORDER BY o.px, o.x, o.y").arg(each);
}

QList<QPointF> GraphDrawer::counted_line_points(LineQuery& q, int width) {
    // A line of many rows, the common case for a chart of a whole frame, costs one pass over them: the count that
    // chooses between every row and the decimated points comes with the decimated points.
    const auto rows = rows_of(decimated_sql(q.base, width, true), q.params);
    // Fills in the count and X span that line_points and follow_view read later, so a LineQuery
    // must go through here before either of them. With no rows the span is null in SQL and is set
    // to 0.
    q.n = rows.empty() ? 0 : rows[0][0].as_int();
    q.lo = q.n ? rows[0][1].as_double() : 0;
    q.hi = q.n ? rows[0][2].as_double() : 0;
    // A short line needs its rows as they are, so the decimated points are dropped and a second,
    // plain query is run.
    if (q.n <= PLOT_DECIMATE_ABOVE) return line_points(q, width);
    QList<QPointF> pts;
    pts.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& row : rows) pts << QPointF(row[3].as_double(), row[4].as_double());
    return pts;
}

// Returns the line's points in X order, thinned if there are more than PLOT_DECIMATE_ABOVE. With a
// window, the count is taken again inside it, so zooming in far enough brings back every row in
// view. Without one it trusts q.n.
QList<QPointF> GraphDrawer::line_points(const LineQuery& q, int width, const std::optional<std::pair<double, double>>& window) {
    QString base = q.base;
    std::vector<Value> params = q.params;
    qint64 n = q.n;
    QList<QPointF> before, after;
    if (window) {
        const QString rows = base;
        base = QStringLiteral("SELECT * FROM (%1) WHERE x >= ? AND x <= ?").arg(rows);
        params.push_back(Value::from_double(window->first));
        params.push_back(Value::from_double(window->second));
        const auto count = rows_of(QStringLiteral("SELECT count(*) FROM (%1)").arg(base), params);
        n = count.empty() ? 0 : count[0][0].as_int();
        // The rows just outside carry the line to the plot's edges.
        auto edge = [&](const QString& side, const QString& order, double at, QList<QPointF>& out) {
            std::vector<Value> p = q.params;
            p.push_back(Value::from_double(at));
            for (const auto& row : rows_of(QStringLiteral("SELECT x, y FROM (%1) WHERE x %2 ? ORDER BY %3 LIMIT 1").arg(rows, side, order), p))
                out << QPointF(row[0].as_double(), row[1].as_double());
        };
        // For rows at x = 0, 10 and 20 and a window of 5 to 15, the window holds 10, and these two
        // calls add 0 and 20. Without them the line would stop short of the plot's edges. Ties in
        // x are settled by r, so the row nearest the window in drawing order is taken.
        edge(QStringLiteral("<"), QStringLiteral("x DESC, r DESC"), window->first, before);
        edge(QStringLiteral(">"), QStringLiteral("x, r"), window->second, after);
    }
    QString sql;
    if (n <= PLOT_DECIMATE_ABOVE) {
        sql = QStringLiteral("SELECT x, y FROM (%1) ORDER BY x, r").arg(base);
    } else {
        // Per pixel column: its first, last, lowest and highest point, which is all a raster line shows.
        sql = decimated_sql(base, width, false);
    }
    QList<QPointF> pts = before;
    for (const auto& row : rows_of(sql, params)) pts << QPointF(row[0].as_double(), row[1].as_double());
    return pts + after;
}

// Builds one query that yields x, y and the row order r as plain columns, whatever the column
// types, so that line_points can wrap it without knowing them. The line joins its points by X and,
// for equal X, by r.
void GraphDrawer::draw_plot(int i, const QString& x, const QString& y, const GraphParamDict& p) {
    const ChartAxisKind xk = column_kind(x), yk = column_kind(y);
    share_axes(i, xk, yk);
    const QString fx = frame_col(x), fy = frame_col(y), r = QStringLiteral("_f.") + df.order_key();
    const QString where = QStringLiteral("%1 AND %2").arg(placed_sql(x, QStringLiteral("_f.")), placed_sql(y, QStringLiteral("_f.")));
    // Text goes on a category axis: X labels in sorted order (the line runs through the rows sorted by X),
    // Y labels as the sorted rows meet them.
    LineQuery q;
    QString joins, xs = as_double_sql(x, xk, QStringLiteral("_f.")), ys = as_double_sql(y, yk, QStringLiteral("_f."));
    // Y is joined before X, and category_join appends its params as it appends its JOIN, so the
    // question marks and params keep the same order. The labels sort by the pair (x, r), the order
    // in which the line meets them.
    if (yk == ChartAxisKind::CATEGORY) {
        const QString x_sort = xk == ChartAxisKind::CATEGORY ? QStringLiteral("CAST(%1 AS VARCHAR)").arg(fx) : xs;
        ys = category_join(i, y, Qt::Vertical, where, QStringLiteral("min((%1, %2))").arg(x_sort, r), joins, q.params);
    }
    // Ordering by k sorts the labels this layer brings; labels new to the axis go after those of
    // earlier layers.
    if (xk == ChartAxisKind::CATEGORY) xs = category_join(i, x, Qt::Horizontal, where, QStringLiteral("k"), joins, q.params);
    q.base = QStringLiteral("SELECT %1 AS x, %2 AS y, %3 AS r FROM %4 _f%5 WHERE %6").arg(xs, ys, r, df.table_ref(), joins, where);
    auto* s = new QLineSeries();
    s->replace(counted_line_points(q, pixel_columns));
    // The query is copied after counted_line_points has filled in its count and span. Short lines
    // already hold all their rows and have no need to follow the view.
    if (q.n > PLOT_DECIMATE_ABOVE) m_decimated.emplace_back(s, q);
    QPen pen(next_color(p));
    if (const auto lw = num(p, QStringLiteral("linewidth")) ? num(p, QStringLiteral("linewidth")) : num(p, QStringLiteral("lw")))
        pen.setWidthF(*lw);
    else
        pen.setWidthF(1.5);
    if (const auto ls = first_of(p, {"linestyle", "ls"})) {
        if (*ls == QLatin1String("--") || *ls == QLatin1String("dashed")) pen.setStyle(Qt::DashLine);
        else if (*ls == QLatin1String(":") || *ls == QLatin1String("dotted")) pen.setStyle(Qt::DotLine);
        else if (*ls == QLatin1String("-.") || *ls == QLatin1String("dashdot")) pen.setStyle(Qt::DashDotLine);
        else if (*ls == QLatin1String("none") || *ls == QLatin1String("")) pen.setStyle(Qt::NoPen);
    }
    s->setPen(pen);
    if (first_of(p, {"marker"})) {
        s->setPointsVisible(true);
        if (const auto ms = num(p, QStringLiteral("markersize")) ? num(p, QStringLiteral("markersize")) : num(p, QStringLiteral("ms")))
            s->setMarkerSize(*ms);
    }
    add_series(s, p);
}

// Leaves the counting to DataFrame::histogram and chooses which column it sees: a temporary one of
// milliseconds for dates, a temporary one of finite values for floats holding NaN or infinities,
// and the frame's own column otherwise.
void GraphDrawer::draw_hist(int i, const QString& x, const GraphParamDict& p) {
    const ChartAxisKind xk = column_kind(x);
    if (xk == ChartAxisKind::CATEGORY)
        value_error(QStringLiteral("Layer %1: a histogram needs a numeric or date-time column").arg(i + 1));
    share_axes(i, xk, ChartAxisKind::NUMERIC);
    const int bins = static_cast<int>(num(p, QStringLiteral("bins")).value_or(10));
    // The column's placed values (nulls, NaN and infinities left out) as a frame of one column "v".
    const auto placed_values = [&](const QString& expr) {
        vantoracore::ConnLease conn = vantoracore::engine_glbl().connect();
        return vantoracore::engine_glbl().materialize(
            conn, SqlQuery{QStringLiteral("SELECT %1 AS v FROM %2 WHERE %3").arg(expr, df.table_ref(), placed_sql(x)), {}},
            vantoracore::MaterializeOptions{});
    };
    vantoracore::Histogram h;
    if (xk == ChartAxisKind::DATETIME) {
        // numpy's bins over the epoch milliseconds the axis uses, from one typed column, never a value per cell.
        const vantoracore::DataFrame ms = placed_values(as_double_sql(x, xk));
        // If the smallest and largest value agree there is no span to divide. The range is then
        // widened by 43,200,000 ms, 12 hours, on each side, so ten bins are 2.4 hours wide each.
        const auto span = rows_of(QStringLiteral("SELECT min(v), max(v) FROM %1").arg(ms.table_ref()));
        // One instant gives one day's bins around it, as for dates in days.
        if (!span.empty() && !span[0][0].is_null() && span[0][0].as_double() == span[0][1].as_double())
            h = ms.histogram(QStringLiteral("v"), bins, std::pair{span[0][0].as_double() - 43200000.0, span[0][0].as_double() + 43200000.0});
        else
            h = ms.histogram(QStringLiteral("v"), bins);
    } else if (may_be_non_finite(x) &&
               rows_of(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE NOT isfinite(%2))").arg(df.table_ref(), vantoracore::sql::ident(x)))[0][0].as_bool()) {
        // NaN and infinities are left out as nulls are; the bins span the finite values.
        h = placed_values(vantoracore::sql::ident(x)).histogram(QStringLiteral("v"), bins);
    } else {
        h = df.histogram(x, bins);
    }
    const double rwidth = num(p, QStringLiteral("rwidth")).value_or(AppDef::GRAPH_HIST_R_WIDTH);
    auto* upper = new QLineSeries();
    QList<QPointF> pts;
    // One outline draws all the bars, dropping to 0 between them. For a bin from 0 to 10 with
    // rwidth 0.8, mid is 5 and half is 4, so the bar rises at x = 1 and falls at x = 9.
    for (size_t b = 0; b < h.counts.size(); ++b) {
        const double lo = h.edges[b], hi = h.edges[b + 1];
        const double mid = (lo + hi) / 2, half = (hi - lo) * rwidth / 2;
        const double c = static_cast<double>(h.counts[b]);
        pts << QPointF(mid - half, 0) << QPointF(mid - half, c) << QPointF(mid + half, c) << QPointF(mid + half, 0);
    }
    upper->replace(pts);
    auto* area = new QAreaSeries(upper);
    // A QAreaSeries does not take ownership of the line it is given, so parenting ties the line's
    // life to the area. With no lower series the fill reaches down to zero.
    upper->setParent(area);
    const QColor colour = next_color(p);
    area->setBrush(colour);
    QPen pen(colour);
    if (const auto ec = text(p, QStringLiteral("edgecolor"))) {
        const auto c = parse_color(*ec);
        if (!c) value_error(QStringLiteral("Invalid color: '%1'").arg(*ec));
        pen.setColor(*c);
    }
    area->setPen(pen);
    area->setProperty("vnt_bins", static_cast<int>(h.counts.size()));
    // The axis runs from the first edge to the last, not from bar to bar.
    const qint64 top = h.counts.empty() ? 0 : *std::max_element(h.counts.begin(), h.counts.end());
    add_series(area, p, std::pair{h.edges.front(), h.edges.back()}, std::pair{0.0, top > 0 ? double(top) : 1.0});
}

// Draws one horizontal box from separate series: values run along X, and Y is a numeric position
// around 1. The quartiles come first, since the whisker limits depend on them, and the fliers
// last, since they are what lies beyond the whiskers.
void GraphDrawer::draw_boxplot(int i, const QString& x, const GraphParamDict& p) {
    if (column_kind(x) != ChartAxisKind::NUMERIC)
        value_error(QStringLiteral("Layer %1: a box needs a numeric column").arg(i + 1));
    share_axes(i, ChartAxisKind::NUMERIC, ChartAxisKind::NUMERIC);
    const QString col = as_double_sql(x, ChartAxisKind::NUMERIC);
    const QString t = df.table_ref(), placed = placed_sql(x);
    const double whis = num(p, QStringLiteral("whis")).value_or(1.5);
    const double width = num(p, QStringLiteral("widths")).value_or(0.5);
    const bool showfliers = num(p, QStringLiteral("showfliers")).value_or(1) != 0;
    // Nulls are left out, as numpy's percentiles see only the values.
    const auto q = rows_of(QStringLiteral("SELECT quantile_cont(%1, 0.25), quantile_cont(%1, 0.5), quantile_cont(%1, 0.75), "
                                          "count(%1) FROM %2 WHERE %3")
                               .arg(col, t, placed));
    // With no values to place, the layer adds no series and the chart is left to the other layers.
    if (q.empty() || q[0][3].as_int() == 0) return;
    const double q1 = q[0][0].as_double(), med = q[0][1].as_double(), q3 = q[0][2].as_double();
    // With quartiles 10 and 20 and whis 1.5 the limits are -5 and 35. The whiskers do not run to
    // the limits but to the outermost values inside them, which the next query finds.
    const double lo_lim = q1 - whis * (q3 - q1), hi_lim = q3 + whis * (q3 - q1);
    const auto w = rows_of(QStringLiteral("SELECT min(v) FILTER (WHERE v >= ?), max(v) FILTER (WHERE v <= ?) FROM "
                                          "(SELECT %1 AS v FROM %2 WHERE %3)")
                               .arg(col, t, placed),
                           {Value::from_double(lo_lim), Value::from_double(hi_lim)});
    // Quartiles are interpolated, so the nearest value inside a limit may lie on the box's side of
    // the quartile; min and max keep the whisker from pointing into the box. A null, when no value
    // meets the limit, gives a whisker of length zero.
    const double wlo = w[0][0].is_null() ? q1 : std::min(q1, w[0][0].as_double());
    const double whi = w[0][1].is_null() ? q3 : std::max(q3, w[0][1].as_double());
    const QColor colour = parse_color(QStringLiteral("k")).value();
    // The user's features go to the "box" part, so a label appears in the legend once and not for
    // each line. The other parts receive the zorder alone, which keeps the pieces together when
    // attach_axes sorts the queue.
    auto line = [&](std::initializer_list<QPointF> pts, const QString& role) {
        auto* s = new QLineSeries();
        for (const QPointF& pt : pts) s->append(pt);
        s->setPen(QPen(role == QLatin1String("median") ? QColor("#ff7f0e") : colour, 1.5));
        s->setProperty("vnt_box_part", role);
        // The box sits at 1 with half a unit around it, as matplotlib lays out one box.
        if (role == QLatin1String("box")) add_series(s, p, {}, std::pair{0.5, 1.5});
        else add_series(s, GraphParamDict{{QStringLiteral("zorder"), p.at(QStringLiteral("zorder"))}});
        return s;
    };
    // For the default width of 0.5 the box spans 0.75 to 1.25 and the caps, half as tall, 0.875 to
    // 1.125.
    const double y0 = 1 - width / 2, y1 = 1 + width / 2;
    line({{q1, y0}, {q3, y0}, {q3, y1}, {q1, y1}, {q1, y0}}, QStringLiteral("box"));
    line({{med, y0}, {med, y1}}, QStringLiteral("median"));
    line({{wlo, 1}, {q1, 1}}, QStringLiteral("whisker_low"));
    line({{q3, 1}, {whi, 1}}, QStringLiteral("whisker_high"));
    line({{wlo, 1 - width / 4}, {wlo, 1 + width / 4}}, QStringLiteral("cap_low"));
    line({{whi, 1 - width / 4}, {whi, 1 + width / 4}}, QStringLiteral("cap_high"));
    if (showfliers) {
        auto* f = new QScatterSeries();
        f->setMarkerSize(6);
        f->setColor(Qt::transparent);
        f->setBorderColor(colour);
        f->setProperty("vnt_box_part", QStringLiteral("fliers"));
        // Strict comparisons against the whisker ends, not the limits: a value that a whisker
        // stops at is not drawn again as a flier.
        for (const auto& row : rows_of(QStringLiteral("SELECT v FROM (SELECT %1 AS v FROM %2 WHERE %3) "
                                                      "WHERE v < ? OR v > ? ORDER BY v")
                                           .arg(col, t, placed),
                                       {Value::from_double(wlo), Value::from_double(whi)}))
            f->append(row[0].as_double(), 1);
        add_series(f, GraphParamDict{{QStringLiteral("zorder"), p.at(QStringLiteral("zorder"))}});
    }
    // The box does not use the cycle's colours but takes up one slot, so the layer after it gets
    // the next colour.
    m_colour_index++;
}

// Shows one bar per distinct category value. The category axis is used even when that column holds
// numbers or dates, so a bar layer cannot share the axis with a layer that plots the same column
// as numbers.
void GraphDrawer::draw_bar(int i, const QString& x, const QString& y, bool horizontal, const GraphParamDict& p) {
    // bar: categories from X, heights from Y; barh: categories from Y, lengths from X.
    const QString cat = horizontal ? y : x, val = horizontal ? x : y;
    const ChartAxisKind vk = column_kind(val);
    if (vk != ChartAxisKind::NUMERIC) value_error(QStringLiteral("Layer %1: bar sizes need a numeric column").arg(i + 1));
    if (horizontal)
        share_axes(i, ChartAxisKind::NUMERIC, ChartAxisKind::CATEGORY);
    else
        share_axes(i, ChartAxisKind::CATEGORY, ChartAxisKind::NUMERIC);
    // Numeric categories are ordered by value, using the column itself and not its text, so 9
    // comes before 10. The others follow the first row in which they occur.
    const bool numeric_cat = column_kind(cat) == ChartAxisKind::NUMERIC;
    const QString c = vantoracore::sql::ident(cat), v = as_double_sql(val, vk);
    // Overlapping bars show the tallest positive or the deepest negative one.
    const QString where = QStringLiteral("%1 AND %2").arg(placed_sql(cat), placed_sql(val));
    // For the values 3, 7 and -2 a category's bar is 7; for -5 and -2 it is -5. The row count per
    // category decides below whether the chart must explain this choice. The limit asks for one
    // category too many, to detect an overflow without reading them all.
    const auto rows = rows_of(QStringLiteral("SELECT CAST(%1 AS VARCHAR), CASE WHEN max(%2) > 0 THEN max(%2) ELSE min(%2) END, "
                                             "min(%3) r, %1 k, count(*) FROM %4 WHERE %7 GROUP BY %1 "
                                             "ORDER BY %5 LIMIT %6")
                                  .arg(c, v, df.order_key(), df.table_ref(), numeric_cat ? QStringLiteral("k") : QStringLiteral("r"),
                                       QString::number(MAX_CATEGORIES + 1), where));
    if (static_cast<int>(rows.size()) > MAX_CATEGORIES) {
        const auto n = rows_of(QStringLiteral("SELECT count(DISTINCT %1) FROM %2 WHERE %3").arg(c, df.table_ref(), where));
        value_error(QStringLiteral("Too many bars (%1); group the data first or use a histogram").arg(n[0][0].as_int()));
    }
    // The list is shared with the other layers on this axis, and labels already there keep their
    // place. The total is therefore tested again after this layer's labels are merged.
    QStringList& cats = horizontal ? m_y_categories : m_x_categories;
    std::map<QString, double> height;
    // No aggregate is offered: where a category holds several rows, the chart says which one its bar shows.
    if (std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row[4].as_int() > 1; }))
        subtitles << QStringLiteral("Each bar shows the largest %1 of its %2 (the most negative where all are below 0)")
                         .arg(val.toHtmlEscaped(), cat.toHtmlEscaped());
    for (const auto& row : rows) {
        const QString label = row[0].as_text();
        height[label] = row[1].as_double();
        if (!cats.contains(label)) cats << label;
    }
    if (cats.size() > MAX_CATEGORIES)
        value_error(QStringLiteral("Too many bars (%1); group the data first or use a histogram").arg(cats.size()));
    auto* set = new QBarSet(text(p, QStringLiteral("label")).value_or(QString()).toHtmlEscaped());
    // A QBarSet matches its values to the axis categories by position, so the set needs a value
    // for each label known so far. If the axis has a, b and c and this layer has b and c, the set
    // is 0, b's height, c's height.
    for (const QString& label : cats) *set << (height.count(label) ? height[label] : 0.0);
    const QColor colour = next_color(p);
    set->setColor(colour);
    if (const auto ec = text(p, QStringLiteral("edgecolor"))) {
        const auto col = parse_color(*ec);
        if (!col) value_error(QStringLiteral("Invalid color: '%1'").arg(*ec));
        QPen pen(*col);
        pen.setWidthF(num(p, QStringLiteral("linewidth")).value_or(1));
        set->setPen(pen);
    } else {
        set->setPen(Qt::NoPen);
    }
    QAbstractBarSeries* s = horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalBarSeries())
                                       : static_cast<QAbstractBarSeries*>(new QBarSeries());
    s->append(set);
    // The width is a share of the room one category has, so 0.8 leaves a gap of 0.2 between
    // neighbouring bars.
    s->setBarWidth(num(p, horizontal ? QStringLiteral("height") : QStringLiteral("width")).value_or(0.8));
    add_series(s, p);
}

// Fetches position, size and colour in one query, thins it when there are many rows, and then
// takes one of two ways: a text or date colour column goes to draw_scatter_by_category, while a
// numeric one or none gives a single series with settings per point. Empty s_col and c_col mean
// that no such column was chosen.
void GraphDrawer::draw_scatter(int i, const QString& x, const QString& y, const QString& s_col, const QString& c_col,
                               const GraphParamDict& p) {
    const ChartAxisKind xk = column_kind(x), yk = column_kind(y);
    // A text (or date) colour column colours by category: one colour of the cycle per value, in the order the
    // rows meet them; a numeric one runs along the colour scale.
    const bool by_category = !c_col.isEmpty() && column_kind(c_col) != ChartAxisKind::NUMERIC;
    // A colour column and a fixed colour would both claim the points. The checks stand before
    // share_axes, so a refused layer does not fix the chart's axis kinds.
    if (!c_col.isEmpty() && p.count(QStringLiteral("color")))
        value_error(QStringLiteral("scatter() got both a color column and the feature 'color'"));
    if (!s_col.isEmpty() && column_kind(s_col) != ChartAxisKind::NUMERIC)
        value_error(QStringLiteral("Size column %1 must be numeric").arg(s_col));
    share_axes(i, xk, yk);
    const QString q = QStringLiteral("_f.");
    const QString r = q + df.order_key();
    const QString where = QStringLiteral("%1 AND %2").arg(placed_sql(x, q), placed_sql(y, q));
    QString xs = as_double_sql(x, xk, q), ys = as_double_sql(y, yk, q), joins;
    std::vector<Value> params;
    // Text goes on a category axis, its labels in the order the rows meet them.
    if (xk == ChartAxisKind::CATEGORY) xs = category_join(i, x, Qt::Horizontal, where, QStringLiteral("min(%1)").arg(r), joins, params);
    if (yk == ChartAxisKind::CATEGORY) ys = category_join(i, y, Qt::Vertical, where, QStringLiteral("min(%1)").arg(r), joins, params);
    // A size or colour of NaN or an infinity draws nothing, as a missing one; the colour scale spans the rest.
    auto finite_or_null = [&](const QString& col) {
        return col.isEmpty() ? QStringLiteral("NULL")
                             : QStringLiteral("CASE WHEN %1 THEN %2 END").arg(placed_sql(col, q), as_double_sql(col, ChartAxisKind::NUMERIC, q));
    };
    const QString ss = finite_or_null(s_col);
    const QString cs = by_category ? QStringLiteral("CAST(%1 AS VARCHAR)").arg(q + vantoracore::sql::ident(c_col))
                                   : finite_or_null(c_col);
    const QString base = QStringLiteral("SELECT %1 x, %2 y, %3 s, %4 c, %5 r FROM %6 _f%7 WHERE %8")
                             .arg(xs, ys, ss, cs, r, df.table_ref(), joins, where);
    // One pass gives the row count and the ranges of colour and size. For a text colour the middle
    // two columns are NULL, which keeps the size range at positions 3 and 4 for both forms. The
    // ranges come from the whole data, so thinning does not change the colour scale.
    const auto count = rows_of(by_category ? QStringLiteral("SELECT count(*), NULL, NULL, min(s), max(s) FROM (%1)").arg(base)
                                           : QStringLiteral("SELECT count(*), min(c), max(c), min(s), max(s) FROM (%1)").arg(base),
                               params);
    const qint64 n = count[0][0].as_int();
    QString sql;
    if (n <= SCATTER_THIN_ABOVE) {
        sql = QStringLiteral("SELECT x, y, s, c FROM (%1) ORDER BY r").arg(base);
    } else {
        // One point per occupied pixel cell: the cell's first row.
        const int w = std::max(1, pixel_columns), h = std::max(1, pixel_columns * 3 / 4);
        sql = QStringLiteral("WITH d AS (%1), b AS (SELECT min(x) x0, max(x) x1, min(y) y0, max(y) y1 FROM d) "
                             "SELECT arg_min(x, r), arg_min(y, r), arg_min(s, r), arg_min(c, r), min(r) fr FROM d, b "
                             "GROUP BY CAST(floor((x - x0) / CASE WHEN x1 > x0 THEN x1 - x0 ELSE 1 END * %2) AS BIGINT), "
                             "CAST(floor((y - y0) / CASE WHEN y1 > y0 THEN y1 - y0 ELSE 1 END * %3) AS BIGINT) ORDER BY fr")
                  .arg(base, QString::number(w), QString::number(h));
    }
    const auto rows = rows_of(sql, params);
    if (n > SCATTER_THIN_ABOVE) subtitles << QStringLiteral("%1 of %2 points shown").arg(QString::number(rows.size()), QString::number(n));
    if (by_category) {
        draw_scatter_by_category(rows, s_col, c_col, p);
        return;
    }
    auto* series = new QScatterSeries();
    const QColor colour = next_color(p);
    series->setColor(colour);
    series->setBorderColor(Qt::transparent);
    series->setMarkerSize(6);  // sqrt(36) points, matplotlib's default area
    const auto marker = first_of(p, {"marker"});
    if (marker && (*marker == QLatin1String("s") || *marker == QLatin1String("d")))
        series->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    // These fallbacks apply when there is no colour column or it holds no usable value.
    const double cmin = count[0][1].is_null() ? 0 : count[0][1].as_double();
    const double cmax = count[0][2].is_null() ? 1 : count[0][2].as_double();
    QList<QPointF> pts;
    pts.reserve(static_cast<qsizetype>(rows.size()));
    for (const auto& row : rows) pts << QPointF(row[0].as_double(), row[1].as_double());
    series->replace(pts);
    // The points were built from rows in the same order, so k addresses a point and its row alike.
    // A point without settings of its own keeps the series' colour and size.
    for (qsizetype k = 0; k < pts.size(); ++k) {
        const auto& row = rows[static_cast<size_t>(k)];
        QHash<QXYSeries::PointConfiguration, QVariant> conf;
        if (!s_col.isEmpty()) {
            const double sz = row[2].is_null() ? -1 : row[2].as_double();
            // Sizes are areas in points²; a negative or missing one draws nothing.
            if (!(sz > 0)) conf[QXYSeries::PointConfiguration::Visibility] = false;
            else conf[QXYSeries::PointConfiguration::Size] = std::sqrt(sz);
        }
        // With colours from 10 to 30 a value of 15 maps to 0.25 on the scale. If the values are
        // all equal there is no span to divide by, and the middle of the scale is used.
        if (!c_col.isEmpty()) {
            if (row[3].is_null()) conf[QXYSeries::PointConfiguration::Visibility] = false;
            else conf[QXYSeries::PointConfiguration::Color] =
                     viridis(cmax > cmin ? (row[3].as_double() - cmin) / (cmax - cmin) : 0.5);
        }
        if (!conf.isEmpty()) series->setPointConfiguration(k, conf);
    }
    add_series(series, p);
    // The boxes below are plain text items and not part of QLegend, so the legend switch has to be
    // honoured here. They are children of the chart, which is how _draw_graph_layers finds them
    // again to place them.
    if (!display_legend) return;
    if (!s_col.isEmpty()) {
        const double lo = count[0][3].is_null() ? 0 : count[0][3].as_double();
        const double hi = count[0][4].is_null() ? 0 : count[0][4].as_double();
        auto* item = new QGraphicsSimpleTextItem(
            QStringLiteral("%1\n\u25CF %2\n\u2B24 %3").arg(s_col, QString::number(lo, 'g', 4), QString::number(hi, 'g', 4)), ax);
        item->setData(0, QStringLiteral("size_legend"));
        item->setData(1, QString(AppDef::GRAPH_SCATTER_SIZE_LOC));
        item->setOpacity(0.6);
        item->setZValue(100);
    }
    if (!c_col.isEmpty()) {
        auto* item = new QGraphicsSimpleTextItem(
            QStringLiteral("%1\n%2 \u2013 %3").arg(c_col, QString::number(cmin, 'g', 4), QString::number(cmax, 'g', 4)), ax);
        item->setData(0, QStringLiteral("color_legend"));
        item->setData(1, QString(AppDef::GRAPH_SCATTER_COLOR_LOC));
        item->setZValue(100);
    }
}

// Sorts the rows into series as they come, so a value's first row decides its place in the colour
// cycle. Row columns are x, y, size and colour text, as draw_scatter selected them.
void GraphDrawer::draw_scatter_by_category(const std::vector<std::vector<Value>>& rows, const QString& s_col,
                                           const QString& c_col, const GraphParamDict& p) {
    // One series per value, so the legend names each colour; a missing value draws nothing, as a missing number.
    QStringList order;
    QHash<QString, QScatterSeries*> by_value;
    const auto marker = first_of(p, {"marker"});
    for (const auto& row : rows) {
        if (row[3].is_null()) continue;
        const QString value = row[3].as_text();
        // A reference into the hash: a new value starts as a null pointer, and assigning through
        // the reference stores the series for the rows that follow. It must not be kept past this
        // pass, because a later insert may move the entry.
        QScatterSeries*& series = by_value[value];
        if (!series) {
            series = new QScatterSeries();
            series->setColor(cycle_color(static_cast<int>(order.size())));
            series->setBorderColor(Qt::transparent);
            series->setMarkerSize(6);
            if (marker && (*marker == QLatin1String("s") || *marker == QLatin1String("d")))
                series->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
            order << value;
        }
        series->append(row[0].as_double(), row[1].as_double());
        if (!s_col.isEmpty()) {
            const double sz = row[2].is_null() ? -1 : row[2].as_double();
            QHash<QXYSeries::PointConfiguration, QVariant> conf;
            if (!(sz > 0)) conf[QXYSeries::PointConfiguration::Visibility] = false;
            else conf[QXYSeries::PointConfiguration::Size] = std::sqrt(sz);
            // The setting belongs to the point just appended, hence count() - 1; it has to follow
            // the append.
            series->setPointConfiguration(series->count() - 1, conf);
        }
    }
    for (const QString& value : order) {
        QScatterSeries* series = by_value.value(value);
        // add_series sets the name and the label property from the layer's features, so both are
        // set again after it. The other way round, the category names would be lost.
        add_series(series, p);
        // The legend renders rich text; values are shown as they are.
        series->setName(c_col.toHtmlEscaped() + QStringLiteral(": ") + value.toHtmlEscaped());
        series->setProperty("vnt_labelled", true);
    }
    // Moves the cycle on by the number of values drawn, so the next layer that takes a colour
    // starts further along.
    m_colour_index += static_cast<int>(order.size());
    m_category_scatter = !order.isEmpty();
}

// Puts the queued series on the chart. It has to wait for the last layer, because a category axis
// is built from the full label list and the number ranges span the layers together.
void GraphDrawer::attach_axes() {
    // Stable by zorder: equal orders keep the order the layers were drawn in.
    std::stable_sort(m_pending.begin(), m_pending.end(), [](const Pending& a, const Pending& b) { return a.zorder < b.zorder; });
    // Reached when no layer produced a series. No axis is made then, and _draw_graph_layers tests
    // for that before setting titles.
    if (m_pending.empty()) return;
    auto make = [&](ChartAxisKind k, const QStringList& cats) -> QAbstractAxis* {
        switch (k) {
        case ChartAxisKind::DATETIME: {
            auto* a = new QDateTimeAxis();
            a->setFormat(QStringLiteral("yyyy-MM-dd"));
            return a;
        }
        case ChartAxisKind::CATEGORY: {
            // Labels render rich text; cell values are shown as they are.
            auto* a = new QBarCategoryAxis();
            QStringList shown;
            // Order matters here: a point's position on this axis is its label's index in the
            // list, as category_join handed it out.
            for (const QString& c : cats) shown << c.toHtmlEscaped();
            a->append(shown);
            return a;
        }
        case ChartAxisKind::NUMERIC: break;
        }
        return new QValueAxis();
    };
    QAbstractAxis* ax_x = make(*m_x_kind, m_x_categories);
    QAbstractAxis* ax_y = make(*m_y_kind, m_y_categories);
    ax->addAxis(ax_x, Qt::AlignBottom);
    ax->addAxis(ax_y, Qt::AlignLeft);
    // Qt wants an axis and a series to be on the chart before they are attached to each other.
    // Adding the series in sorted order draws the higher zorder on top.
    for (const Pending& pending : m_pending) {
        ax->addSeries(pending.series);
        pending.series->attachAxis(ax_x);
        pending.series->attachAxis(ax_y);
    }
    // Value and date-time axes span every series' data; Qt only fits the first attached one.
    double lo = INFINITY, hi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
    // Collects the data's span. A histogram is an area, so its upper line stands in for it. Bar
    // series hold no XY points and are skipped.
    for (const Pending& pending : m_pending) {
        QXYSeries* xy = qobject_cast<QXYSeries*>(pending.series);
        if (auto* area = qobject_cast<QAreaSeries*>(pending.series)) xy = area->upperSeries();
        if (!xy) continue;
        for (const QPointF& pt : xy->points()) {
            if (!pending.x_extent) lo = std::min(lo, pt.x()), hi = std::max(hi, pt.x());
            if (!pending.y_extent) ylo = std::min(ylo, pt.y()), yhi = std::max(yhi, pt.y());
        }
        if (pending.x_extent) lo = std::min(lo, pending.x_extent->first), hi = std::max(hi, pending.x_extent->second);
        if (pending.y_extent) ylo = std::min(ylo, pending.y_extent->first), yhi = std::max(yhi, pending.y_extent->second);
    }
    auto fit = [](QAbstractAxis* axis, double a, double b) {
        // Fails when nothing was collected, as with bars alone, since lo is still infinity and hi
        // minus infinity; the range that Qt chose on attaching then stays.
        if (!(a <= b)) return;
        // Data at one value has no width: 7 to 7 becomes 7 to 8.
        if (b <= a) b = a + 1;
        if (auto* v = qobject_cast<QValueAxis*>(axis)) v->setRange(a, b);
        else if (auto* t = qobject_cast<QDateTimeAxis*>(axis))
            t->setRange(QDateTime::fromMSecsSinceEpoch(qint64(std::floor(a))), QDateTime::fromMSecsSinceEpoch(qint64(std::ceil(b))));
    };
    fit(ax_x, lo, hi);
    fit(ax_y, ylo, yhi);
    if (auto* vy = qobject_cast<QValueAxis*>(ax_y); vy && m_boxes_only) {
        // A box's vertical axis is its position: one tick at 1.
        vy->setTickType(QValueAxis::TicksDynamic);
        vy->setTickAnchor(1);
        vy->setTickInterval(1);
        vy->setLabelFormat(QStringLiteral("%.0f"));
    }
    // Connected after the ranges are fitted, so fitting them does not itself set off new queries.
    for (const auto& [series, q] : m_decimated) follow_view(series, q, ax_x);
}

// Ties a thinned line to the chart's size and zoom. The signals start a timer, and its handler
// compares the view with the one last loaded and queries new points if they differ. The handler
// captures what it needs by value and no pointer to the drawer, so it works after the drawer is
// gone.
void GraphDrawer::follow_view(QLineSeries* series, const LineQuery& q, QAbstractAxis* x_axis) {
    // Computed again, once per event pass, for the plot area's width and the visible X range.
    struct View {
        int width = 0;
        std::optional<std::pair<double, double>> window;
    };
    // Starts with the width and full range that draw_plot loaded, so a first signal for that same
    // view costs no query. It is shared because the handler must update it from one run to the
    // next.
    auto shown = std::make_shared<View>(View{pixel_columns, std::nullopt});
    // As a child of the series, the timer goes when the series does. A single shot with interval 0
    // folds a burst of signals from one resize or zoom into one run, since restarting a running
    // timer only resets it.
    auto* timer = new QTimer(series);
    timer->setSingleShot(true);
    timer->setInterval(0);
    QChart* chart = ax;
    const vantoracore::DataFrame frame = df;  // the table lives while the line can ask for it
    QObject::connect(timer, &QTimer::timeout, series, [series, q, x_axis, chart, shown, frame] {
        run_guarded([&] {
            View now{std::max(1, static_cast<int>(std::lround(chart->plotArea().width()))), std::nullopt};
            // A category axis matches neither cast below, so a and b keep the whole span and just
            // the width can cause a reload.
            double a = q.lo, b = q.hi;
            if (auto* v = qobject_cast<QValueAxis*>(x_axis)) a = v->min(), b = v->max();
            else if (auto* t = qobject_cast<QDateTimeAxis*>(x_axis))
                a = double(t->min().toMSecsSinceEpoch()), b = double(t->max().toMSecsSinceEpoch());
            // A window is set when the view cuts into the data. A view as wide as the data or
            // wider gives none, so zooming out past the ends does not query again.
            if (a > q.lo || b < q.hi) now.window = std::pair{a, b};
            if (now.width == shown->width && now.window == shown->window) return;
            // The view is recorded after the points are in place. If the query throws, the old
            // view stays recorded and the next signal tries again.
            series->replace(line_points(q, now.width, now.window));
            *shown = now;
        });
    });
    auto later = [timer] { timer->start(); };
    QObject::connect(chart, &QChart::plotAreaChanged, timer, later);
    if (auto* v = qobject_cast<QValueAxis*>(x_axis)) QObject::connect(v, &QValueAxis::rangeChanged, timer, later);
    else if (auto* t = qobject_cast<QDateTimeAxis*>(x_axis)) QObject::connect(t, &QDateTimeAxis::rangeChanged, timer, later);
}

// Walks the layers in order, then attaches, titles and decorates the chart. Nothing queued reaches
// the chart if a layer throws, because attach_axes comes after the loop.
void GraphDrawer::_draw_graph_layers() {
    bool has_plot = false, has_hist = false;
    // True when there is at least one layer and each is a boxplot; attach_axes then shows a single
    // tick at the box's position instead of a scale of numbers.
    m_boxes_only = !layer_struct.empty() && std::all_of(layer_struct.begin(), layer_struct.end(), [](const LayerRecord& l) {
        return !l.empty() && l.front().second == QLatin1String("boxplot");
    });
    QString x_axis, y_axis;
    for (size_t idx = 0; idx < layer_struct.size(); ++idx) {
        const int i = static_cast<int>(idx);
        const LayerRecord& arr_layer_params = layer_struct[idx];
        // Steps of 5 leave room for a user's zorder to slip between layers: the third layer gets
        // 10, and zorder=7 on another puts that one just below it. The first layer is opaque and
        // later ones take the multi-layer opacity, unless the user sets alpha.
        const qint64 zorder = 5LL * i;
        const double alpha = i == 0 ? 1.0 : AppDef::GRAPH_MULTI_LAYER_ALPHA;
        // Reads the record's fixed pairs by position and throws IndexError for a record too short
        // for its kind. The start index handed to _create_graph_dict must be the first position
        // after these: 2 for hist and boxplot, 3 for plot and bars, 5 for scatter.
        auto at = [&](size_t pos) -> const QString& {
            if (pos >= arr_layer_params.size())
                throw CoreError(ErrorKind::IndexError, QStringLiteral("list index out of range"));
            return arr_layer_params[pos].second;
        };
        const QString kind = at(0);
        x_axis = at(1);
        if (kind == QLatin1String("plot")) {
            y_axis = at(2);
            const auto p = _create_graph_dict(arr_layer_params, 3, zorder, alpha);
            check_features(kind, p);
            draw_plot(i, x_axis, y_axis, p);
            has_plot = true;
        } else if (kind == QLatin1String("hist")) {
            auto p = _create_graph_dict(arr_layer_params, 2, zorder, alpha);
            check_features(kind, p);
            if (!p.count(QStringLiteral("rwidth"))) p[QStringLiteral("rwidth")] = AppDef::GRAPH_HIST_R_WIDTH;
            draw_hist(i, x_axis, p);
            has_hist = true;
        } else if (kind == QLatin1String("boxplot")) {
            // No alpha is passed, because "alpha" is not among the features a boxplot accepts and
            // check_features would refuse the layer for its own default.
            auto p = _create_graph_dict(arr_layer_params, 2, zorder, std::nullopt);
            check_features(kind, p);
            p[QStringLiteral("vert")] = false;
            draw_boxplot(i, x_axis, p);
        } else if (kind == QLatin1String("bar") || kind == QLatin1String("barh")) {
            y_axis = at(2);
            const auto p = _create_graph_dict(arr_layer_params, 3, zorder, alpha);
            check_features(kind, p);
            draw_bar(i, x_axis, y_axis, kind == QLatin1String("barh"), p);
        } else if (kind == QLatin1String("scatter")) {
            y_axis = at(2);
            const auto p = _create_graph_dict(arr_layer_params, 5, zorder, alpha);
            check_features(kind, p);
            draw_scatter(i, x_axis, y_axis, at(3), at(4), p);
        } else {
            throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown chart type %1").arg(kind));
        }
        // These kinds have no Y column, so the vertical axis must not keep a title from one.
        if (kind == QLatin1String("hist") || kind == QLatin1String("boxplot")) y_axis.clear();
    }
    attach_axes();
    // With several layers the two names would belong to the last one, so the axes stay untitled.
    if (layer_struct.size() == 1 && !ax->axes().isEmpty()) {
        // barh: the horizontal axis shows the lengths (X column), the vertical the categories (Y column).
        if (auto xs = ax->axes(Qt::Horizontal); !xs.isEmpty()) xs.first()->setTitleText(x_axis.toHtmlEscaped());
        if (auto ys = ax->axes(Qt::Vertical); !ys.isEmpty()) ys.first()->setTitleText(y_axis.toHtmlEscaped());
    }
    // Only labelled series are listed, and only when a line or histogram asks for the general legend.
    const bool general = display_legend && (has_plot || has_hist || m_category_scatter);
    ax->legend()->setVisible(general);
    // Hiding markers one by one keeps unlabelled series, such as the whiskers of a box, out of a
    // legend that is shown for the others.
    for (QLegendMarker* m : ax->legend()->markers())
        m->setVisible(general && m->series() && m->series()->property("vnt_labelled").toBool());
    // The scatter legend boxes sit in their corners of the plot area, wherever the layout puts it.
    auto place = [chart = ax](const QRectF& area) {
        for (QGraphicsItem* item : chart->childItems()) {
            const QString role = item->data(0).toString();
            if (role != QLatin1String("size_legend") && role != QLatin1String("color_legend")) continue;
            const QRectF r = item->boundingRect();
            if (role == QLatin1String("size_legend"))
                item->setPos(area.right() - r.width() - 6, area.bottom() - r.height() - 6);
            else
                item->setPos(area.left() + 6, area.top() + 6);
        }
    };
    // Called once for the present layout and connected for later ones, since the plot area moves
    // when the title, legend or window size changes.
    place(ax->plotArea());
    QObject::connect(ax, &QChart::plotAreaChanged, ax, place);
    // Notes gathered by the layers, on thinned points or on which row a bar shows, go below the
    // user's title. The title renders rich text, which is why draw_bar escapes the column names it
    // puts there.
    if (!subtitles.isEmpty()) {
        const QString title = ax->title();
        ax->setTitle(title.isEmpty() ? subtitles.join(QLatin1Char('\n')) : title + QStringLiteral("<br>") + subtitles.join(QStringLiteral("<br>")));
    }
}
