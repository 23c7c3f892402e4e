#pragma once
// Draws the layers of one chart (line, histogram, box, bars, scatter) onto one QChart from the worksheet's
// frame. Layer data comes from one bounded query (or one buffer pass) per layer, so a chart of millions of
// rows keeps O(plot width) points, never a value per cell.
#include "tabs/graph_dialog.h"
#include "vantoracore/dataframe.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <variant>
#include <vector>

class QChart;
class QChartView;
class QAbstractSeries;
class QLineSeries;
class QAbstractAxis;

// A parsed feature value: bool, whole number, number or text.
using GraphParam = std::variant<bool, qint64, double, QString>;
using GraphParamDict = std::map<QString, GraphParam>;

// The axis kinds every layer of a chart must share with the first.
enum class ChartAxisKind { NUMERIC, DATETIME, CATEGORY };

class GraphDrawer {
public:
    // Limits of what a layer keeps; see core/src/frame/README.md (bounded GUI work).
    static constexpr qint64 PLOT_DECIMATE_ABOVE = 20000;
    static constexpr qint64 SCATTER_THIN_ABOVE = 100000;
    static constexpr int MAX_CATEGORIES = 1000;

    GraphDrawer(const vantoracore::DataFrame& df, QChartView* canvas, QChart* ax, bool display_legend,
                const std::vector<LayerRecord>& layer_struct);

    vantoracore::DataFrame df;
    QChartView* canvas = nullptr;
    QChart* ax = nullptr;
    bool display_legend = true;
    std::vector<LayerRecord> layer_struct;

    // Draws every layer, then shows the view. Errors escape; layers drawn before the failing one stay.
    void draw();

    // Feature pairs from `dict_start_index` on, lower-cased and typed; zorder and alpha added unless given.
    static GraphParamDict _create_graph_dict(const LayerRecord& arr_params, int dict_start_index,
                                             std::optional<qint64> zorder = 0, std::optional<double> alpha = 1.0);
    // ValueError "<Kind> layers do not accept the feature '<name>'" for a name outside the kind's list, and
    // "... got multiple values for argument '<name>'" for one the drawer passes itself.
    static void check_features(const QString& kind, const GraphParamDict& params);
    // matplotlib colour names (single letters, CSS names, tab:*) and #rrggbb; none for anything else.
    static std::optional<QColor> parse_color(const QString& text);
    static QColor cycle_color(int index);  // tab10
    static QColor viridis(double t);       // t in [0, 1]

    // The plot area's width in pixels a decimation starts with; a decimated line is computed again for
    // the plot area's own width once the chart is laid out, and for the visible range after a zoom or pan.
    int pixel_columns = 1000;
    QStringList subtitles;  // e.g. "<n> of <N> points shown"

    // A line layer's rows as (x, y, r) with bound parameters, its row count and its X extent.
    struct LineQuery {
        QString base;
        std::vector<vantoracore::Value> params;
        qint64 n = 0;
        double lo = 0, hi = 0;
    };
    // The points a line shows at `width` pixel columns: every row up to PLOT_DECIMATE_ABOVE, else each
    // column's first, last, lowest and highest point. With a window, only the rows inside it, plus the
    // nearest row on each side so that the line runs to the edges.
    static QList<QPointF> line_points(const LineQuery& q, int width,
                                      const std::optional<std::pair<double, double>>& window = std::nullopt);
    // The same over all of q's rows, q's count and X span not known yet: sets them.
    static QList<QPointF> counted_line_points(LineQuery& q, int width);

private:
    using Extent = std::optional<std::pair<double, double>>;
    struct Pending {
        QAbstractSeries* series;
        double zorder;
        int order;
        Extent x_extent, y_extent;  // the data's own extent where the points do not show it
    };
    // Text on an axis: adds the layer's labels to the axis in `first_seen` order, appends to `joins` and
    // `params` the join giving each row its label's position, and returns that position's expression.
    QString category_join(int layer, const QString& col, Qt::Orientation axis, const QString& where,
                          const QString& first_seen, QString& joins, std::vector<vantoracore::Value>& params);
    // A column's rows a layer can place, as an SQL condition: set, and finite where the kind holds NaN or infinities.
    bool may_be_non_finite(const QString& col) const;
    QString placed_sql(const QString& col, const QString& qualifier = {}) const;
    std::vector<std::pair<QLineSeries*, LineQuery>> m_decimated;
    bool m_boxes_only = false;
    std::vector<Pending> m_pending;
    std::optional<ChartAxisKind> m_x_kind, m_y_kind;
    QStringList m_x_categories, m_y_categories;
    int m_colour_index = 0;

    void _draw_graph_layers();
    ChartAxisKind column_kind(const QString& col) const;
    void share_axes(int layer, ChartAxisKind x, ChartAxisKind y);
    QColor next_color(const GraphParamDict& p, const char* key = "color");
    void add_series(QAbstractSeries* s, const GraphParamDict& p, Extent x_extent = {}, Extent y_extent = {});

    void draw_plot(int i, const QString& x, const QString& y, const GraphParamDict& p);
    void draw_hist(int i, const QString& x, const GraphParamDict& p);
    void draw_boxplot(int i, const QString& x, const GraphParamDict& p);
    void draw_bar(int i, const QString& x, const QString& y, bool horizontal, const GraphParamDict& p);
    void draw_scatter(int i, const QString& x, const QString& y, const QString& s, const QString& c,
                      const GraphParamDict& p);
    // The scatter's points coloured by the values of a text column, one series per value.
    bool m_category_scatter = false;  // a scatter coloured by a text column: the legend names its colours
    void draw_scatter_by_category(const std::vector<std::vector<vantoracore::Value>>& rows, const QString& s_col,
                                  const QString& c_col, const GraphParamDict& p);
    void attach_axes();
    void follow_view(QLineSeries* series, const LineQuery& q, QAbstractAxis* x_axis);
};
