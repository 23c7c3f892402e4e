/*
 * Draws a column's histogram as a small bar chart with caption and value labels on both sides.
 * MiniHist::update_stats is the entry point: it folds two-valued and single-valued histograms down
 * to two bins or one, hands the result to the chart view and then fills the six labels. The chart
 * view keeps its own copy of counts and edges, from which the mouse handlers build a tool tip or
 * record the pressed bin before the callback runs.
 */
#include "grid/mini_hist.h"

#include "base/app_status.h"
#include "base/uncaught.h"

#include <vantoracore/errors.h>

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QColor>
#include <QFont>
#include <QGraphicsLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

namespace {

QString number_text(const NumberFormatUtil& fmt, double value) { return fmt.format_number(DisplayValue{value}); }
// The cast matters where qint64 (long long) and std::int64_t (long) are distinct types.
QString count_text(const NumberFormatUtil& fmt, qint64 value) {
    return fmt.format_number(DisplayValue{static_cast<std::int64_t>(value)});
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// MiniHistChartView

MiniHistChartView::MiniHistChartView(QChart* chart, QWidget* parent, ClickHandler handler)
    : QChartView(chart, parent), on_vnt_click_handler(std::move(handler)), app_status(&app_status_glbl()) {
    setToolTipDuration(AppDef::M_HIST_TOOL_TIP_DURATION);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    chart->setSizePolicy(policy);
    // Minimum and maximum height are the same constant, so only the width can follow the panel.
    chart->setMaximumSize(AppDef::M_HIST_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    chart->setMinimumSize(AppDef::M_HIST_MIN_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    chart->setAnimationOptions(QChart::AllAnimations);
    chart->legend()->hide();

    // Chosen once: a later theme change leaves the chart as it is.
    if (app_status && app_status->is_dark_mode.load()) {
        chart->setBackgroundVisible(false);
        chart->setBackgroundBrush(QColor(QStringLiteral("transparent")));
    } else {
        chart->setBackgroundVisible(true);
        chart->setBackgroundBrush(QColor(QStringLiteral("White")));
    }

    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->setContentsMargins(0, 0, 0, 0);
    chart->setWindowFrameMargins(0, 0, 0, 0);
    chart->layout()->setContentsMargins(0, 0, 0, 0);

    // An empty series is attached from the start, so update_chart has one to remove and
    // bin_index_at has one to map against before data arrives.
    bar_set = new QBarSet(QStringLiteral("VNTBarSet"));
    auto* bars = new QBarSeries();
    bars->append(bar_set);
    series = bars;
    chart->addSeries(series);
}

// on_move reads these copies later, so bar i, hist_values[i] and bin_edges[i] must describe the
// same bin.
void MiniHistChartView::update_chart(const std::vector<qint64>& new_hist_values,
                                     const std::vector<double>& new_bin_edges, qint64 new_total_count,
                                     double new_avg_val, double new_std_val) {
    hist_values = new_hist_values;
    bin_edges = new_bin_edges;
    hist_val_total_count = new_total_count;
    avg_val = new_avg_val;
    std_val = new_std_val;

    QChart* c = chart();
    // Once out of the chart the series (and its bar set) is ours to release.
    c->removeSeries(series);
    // The bar set belongs to the series and goes with it, so both are made anew. The orientation
    // is fixed by the series class, which is why an update cannot reuse the old object.
    delete series;
    series = nullptr;

    bar_set = new QBarSet(QStringLiteral("VNTBarSet"));
    for (qint64 v : hist_values) bar_set->append(static_cast<qreal>(v));

    if (hist_values.size() > 2)
        series = new QBarSeries();
    else
        series = new QHorizontalBarSeries();
    c->setMaximumSize(AppDef::M_HIST_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);

    series->append(bar_set);
    c->addSeries(series);
}

// Bars are centred on their index along the category axis, so rounding the mapped coordinate finds
// the bar: 2.3 gives 2, and -0.7 gives -1, which the caller must treat as outside.
int MiniHistChartView::bin_index_at(const QPointF& position) const {
    const QPointF value = chart()->mapToValue(position, series);
    // Categories run along x for vertical bars and along y for horizontal ones.
    // QHorizontalBarSeries does not derive from QBarSeries, so the cast is null for it.
    const double v = qobject_cast<QBarSeries*>(series) ? value.x() : value.y();
    // Halves go to the even neighbour (1.5 and 2.5 both give 2) under the default rounding mode.
    const double r = std::nearbyint(v);
    // Converting a double outside int's range is undefined, so it is clamped. The negated test
    // also catches NaN, which fails both comparisons and then r > 0, giving the smallest int;
    // on_move rejects that as negative.
    if (!(r >= static_cast<double>(std::numeric_limits<int>::min()) &&
          r <= static_cast<double>(std::numeric_limits<int>::max())))
        return r > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

QString MiniHistChartView::bin_percent_text(qint64 bin_count, qint64 total_count) {
    // Covers an empty column and the initial total of -1, and keeps zero out of the division.
    if (total_count <= 0) return QStringLiteral("50");
    const double share = 100.0 * static_cast<double>(bin_count) / static_cast<double>(total_count);
    // One decimal, nearest to the exact binary value (ties to even), then shown as %g would.
    char buf[64];
    // A count of 1 in 3 is written as 33.3; 3 in 3 is written as 100.0, which the second pass
    // shortens to 100. to_chars ignores the locale and writes no terminator, so r.ptr marks the
    // end.
    auto r = std::to_chars(buf, buf + sizeof buf, share, std::chars_format::fixed, 1);
    double rounded = 0.0;
    std::from_chars(buf, r.ptr, rounded);
    r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::general, 6);
    return QString::fromLatin1(buf, r.ptr - buf);
}

void MiniHistChartView::mousePressEvent(QMouseEvent* event) {
    if (!on_vnt_click_handler) return;
    run_guarded([&] {
        // The callback takes no argument and can find the pressed bin in current_series_pos, so
        // that is set first. It may lie outside the bins when the press misses the bars.
        current_series_pos = bin_index_at(event->position());
        on_vnt_click_handler();
    });
}

void MiniHistChartView::mouseMoveEvent(QMouseEvent* event) {
    run_guarded([&] { on_move(event); });
}

void MiniHistChartView::on_move(QMouseEvent* event) {
    const int i = bin_index_at(event->position());
    current_series_pos = i;
    const auto n_hist = static_cast<qint64>(hist_values.size());
    const auto n_edges = static_cast<qint64>(bin_edges.size());
    const bool many_bins = n_hist > 2;
    // Outside the bars, or edges missing for the text: no tool tip.
    bool outside = i < 0 || static_cast<qint64>(i) + 1 > n_hist;
    // The edges needed depend on the text: a range reads edges i and i + 1, the second of two bars
    // reads edge i + 1, and the first or only bar reads edge 0.
    if (!outside) {
        if (many_bins || i != 0)
            outside = static_cast<qint64>(i) + 1 >= n_edges;
        else
            outside = n_edges < 1;
    }
    if (outside) {
        setToolTip(QString());
        QToolTip::hideText();
        return;
    }

    const QString percent = bin_percent_text(hist_values[i], hist_val_total_count);
    const NumberFormatUtil& fmt = vnt_number_format_util;
    QString tool_tip_text;
    if (many_bins) {
        // The last bin includes its upper edge, the others stop short of it. Ten bins have eleven
        // edges, so i = 9 is the last: 9 + 2 == 11.
        const QString last_bin_symbol =
            static_cast<qint64>(i) + 2 == n_edges ? QStringLiteral("&le;") : QStringLiteral("&lt;");
        tool_tip_text = QStringLiteral("<b>&ge;") + number_text(fmt, bin_edges[i]) + QStringLiteral("</b> to <b>") +
                        last_bin_symbol + number_text(fmt, bin_edges[i + 1]) + QStringLiteral("</b> <br><b>") +
                        count_text(fmt, hist_values[i]) + QStringLiteral("</b> samples, <b>") + percent +
                        QStringLiteral("%</b> ");
    } else {
        // After the two-bin fold in MiniHist::update_stats the edges are lowest, second and
        // highest, so the second bar's value is edge 2, not edge 1.
        const double edge_val = i == 0 ? bin_edges[0] : bin_edges[i + 1];
        tool_tip_text = QStringLiteral("<b>") + number_text(fmt, edge_val) + QStringLiteral("</b> has <b>") +
                        count_text(fmt, hist_values[i]) + QStringLiteral("</b> samples <b>") + percent +
                        QStringLiteral("%</b>");
    }
    QToolTip::showText(mapToGlobal(event->pos()), tool_tip_text);
    setToolTip(tool_tip_text);
    chart()->setToolTip(tool_tip_text);
}

// ---------------------------------------------------------------------------------------------------------
// MiniHist

MiniHist::MiniHist(QWidget* parent, MiniHistChartView::ClickHandler on_vnt_click_handler) : QWidget(parent) {
    QFont label_font;
    label_font.setPointSize(label_font.pointSize() - 1);

    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    gridLayoutLeft = new QGridLayout();
    gridLayoutLeft->setObjectName(QStringLiteral("gridLayoutLeft"));
    gridLayoutLeft->setSizeConstraint(QLayout::SetFixedSize);

    QSizePolicy label_policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_policy.setHorizontalStretch(0);
    label_policy.setVerticalStretch(0);
    label_policy.setHeightForWidth(false);

    // The reference parameter lets one helper create each label and store it in its member.
    // Captions go in column 0 and values in column 1.
    const auto make_label = [&](QLabel*& field, const char* name, QGridLayout* grid, int row, int col) {
        field = new QLabel(this);
        field->setObjectName(QLatin1String(name));
        field->setSizePolicy(label_policy);
        field->setFont(label_font);
        grid->addWidget(field, row, col, 1, 1);
    };
    make_label(left1Label, "left1Label", gridLayoutLeft, 0, 0);
    make_label(left1ValueLabel, "left1ValueLabel", gridLayoutLeft, 0, 1);
    make_label(left2Label, "left2Label", gridLayoutLeft, 1, 0);
    make_label(left2ValueLabel, "left2ValueLabel", gridLayoutLeft, 1, 1);
    make_label(left3Label, "left3Label", gridLayoutLeft, 2, 0);
    make_label(left3ValueLabel, "left3ValueLabel", gridLayoutLeft, 2, 1);
    horizontalLayout->addLayout(gridLayoutLeft);

    vnt_stats_chart_view = new MiniHistChartView(new QChart(), this, std::move(on_vnt_click_handler));
    vnt_stats_chart_view->setMaximumSize(AppDef::M_HIST_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    vnt_stats_chart_view->setMinimumSize(AppDef::M_HIST_MIN_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    vnt_stats_chart_view->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed));
    vnt_stats_chart_view->setRenderHint(QPainter::Antialiasing);
    vnt_stats_chart_view->setViewportMargins(0, 0, 0, 0);
    vnt_stats_chart_view->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addWidget(vnt_stats_chart_view);

    gridLayoutRight = new QGridLayout();
    gridLayoutRight->setObjectName(QStringLiteral("gridLayoutRight"));
    gridLayoutRight->setSizeConstraint(QLayout::SetFixedSize);
    make_label(right1Label, "right1Label", gridLayoutRight, 0, 0);
    make_label(right1ValueLabel, "right1ValueLabel", gridLayoutRight, 0, 1);
    make_label(right2Label, "right2Label", gridLayoutRight, 1, 0);
    make_label(right2ValueLabel, "right2ValueLabel", gridLayoutRight, 1, 1);
    make_label(right3Label, "right3Label", gridLayoutRight, 2, 0);
    make_label(right3ValueLabel, "right3ValueLabel", gridLayoutRight, 2, 1);
    horizontalLayout->addLayout(gridLayoutRight);
}

// Writes by position, so both arrays must keep the order of the pairs: 0 to 2 on the left, 3 to 5
// on the right. With fewer than six pairs at() throws std::out_of_range after the earlier labels
// have been written.
void MiniHist::_update_bucket_labels(const std::vector<LabelPair>& arr_label_and_value) {
    QLabel* const captions[6] = {left1Label, left2Label, left3Label, right1Label, right2Label, right3Label};
    QLabel* const values[6] = {left1ValueLabel,  left2ValueLabel,  left3ValueLabel,
                               right1ValueLabel, right2ValueLabel, right3ValueLabel};
    for (std::size_t i = 0; i < 6; ++i) {
        const LabelPair& pair = arr_label_and_value.at(i);
        captions[i]->setText(pair.first);
        if (const double* d = std::get_if<double>(&pair.second))
            values[i]->setText(vnt_number_format_util.format_number(DisplayValue{*d}));
        else
            values[i]->setText(display_default_text(pair.second));
    }
}

namespace {

// A statistic as a number for comparisons and the chart; NaN when it is not a number.
double stat_number(const MiniHist::StatValue& v) {
    // std::visit needs a call for every kind the value can hold. Empty and text values become NaN,
    // which makes the less-than tests in update_stats false.
    struct Visitor {
        double operator()(std::monostate) const { return std::nan(""); }
        double operator()(double d) const { return d; }
        double operator()(std::int64_t i) const { return static_cast<double>(i); }
        double operator()(bool b) const { return b ? 1.0 : 0.0; }
        double operator()(const QString&) const { return std::nan(""); }
        double operator()(display::FrameInt x) const { return static_cast<double>(x.value); }
        double operator()(display::FrameUInt x) const { return static_cast<double>(x.value); }
        double operator()(display::FrameFloat32 x) const { return static_cast<double>(x.value); }
        double operator()(display::FrameBool x) const { return x.value ? 1.0 : 0.0; }
    };
    return std::visit(Visitor{}, v);
}

}  // namespace

// The vectors are taken by value because folding rewrites them. One more edge than counts is
// expected: if a fold needs a missing edge, at() throws std::out_of_range before the chart or the
// labels change.
void MiniHist::update_stats(std::vector<qint64> hist_values, std::vector<double> bin_edges,
                            qint64 hist_val_total_count, const StatValue& min_val, const StatValue& p25_val,
                            const StatValue& p50_val, const StatValue& p75_val, const StatValue& max_val,
                            const StatValue& avg_val, const StatValue& std_val, bool is_boolean_field) {
    if (hist_values.empty())
        throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError,
                                     QStringLiteral("Wrong len for hist_values: %1").arg(hist_values.size()));

    const std::size_t n = hist_values.size();
    // For counts {3, 0, 0, 7} and a total of 10, 3 + 7 == 10, so the chart gets {3, 7} with edges
    // 0, 1 and 4. The last edge is kept because the label and the tool tip show it as the second
    // value.
    if (hist_values.front() + hist_values.back() == hist_val_total_count) {
        // Two-valued column: every count sits in the first or the last bin.
        std::vector<qint64> two{hist_values.front(), hist_values.back()};
        std::vector<double> edges{bin_edges.at(0), bin_edges.at(1), bin_edges.at(n)};
        hist_values = std::move(two);
        bin_edges = std::move(edges);
    } else if (n > 5 && hist_values[5] == hist_val_total_count) {
        // Single-valued column: the whole count in the bin at index 5.
        std::vector<qint64> one{hist_values[5]};
        // When ten equal bins span 6.5 to 7.5, edge 5 is 7.0, the value itself. It becomes edge 0,
        // which the label and the tool tip read.
        std::vector<double> edges{bin_edges.at(5), bin_edges.at(6)};
        hist_values = std::move(one);
        bin_edges = std::move(edges);
    }

    vnt_stats_chart_view->update_chart(hist_values, bin_edges, hist_val_total_count, stat_number(avg_val),
                                       stat_number(std_val));

    const QString blank = QStringLiteral(" ");
    const QString empty;
    std::vector<LabelPair> pairs;
    const std::size_t m = hist_values.size();
    if (m > 2) {
        pairs = {{QStringLiteral("Min"), min_val},
                 {QStringLiteral("25%"), p25_val},
                 {QStringLiteral("50%"), p50_val},
                 {QStringLiteral("75%"), p75_val},
                 {QStringLiteral("Max"), max_val}};
        // The mean is slotted in by size so the labels read in ascending order. With percentiles
        // 10, 25 and 40, a mean of 30 gives at = 3: Min, 25%, 50% on the left and Avg, 75%, Max on
        // the right.
        const double avg = stat_number(avg_val);
        // Strict comparisons: a NaN mean, or one equal to the 75th percentile, lands before "Max".
        std::size_t at = 4;
        if (avg < stat_number(p25_val))
            at = 1;
        else if (avg < stat_number(p50_val))
            at = 2;
        else if (avg < stat_number(p75_val))
            at = 3;
        pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(at), LabelPair{QStringLiteral("Avg"), avg_val});
        left2Label->setVisible(true);
        left2ValueLabel->setVisible(true);
    } else if (m == 2) {
        // Horizontal bars stack upwards from index 0, so the larger value is labelled in the top
        // row and the smaller in the bottom row. The middle left row is hidden.
        StatValue large_label, small_label;
        if (is_boolean_field) {
            large_label = QStringLiteral("True");
            small_label = QStringLiteral("False");
        } else {
            large_label = bin_edges.at(2);
            small_label = bin_edges.at(0);
        }
        pairs = {{blank, large_label}, {blank, blank}, {blank, small_label},
                 {blank, empty},       {QStringLiteral("Avg"), avg_val}, {blank, blank}};
        left2Label->setVisible(false);
        left2ValueLabel->setVisible(false);
    } else {
        // For a boolean column an edge of 1.0 is above 0.5 and reads True, while 0.0 reads False.
        StatValue label;
        if (is_boolean_field)
            label = bin_edges.at(0) > 0.5 ? QStringLiteral("True") : QStringLiteral("False");
        else
            label = bin_edges.at(0);
        pairs = {{blank, blank}, {empty, label}, {blank, blank}, {blank, blank}, {blank, blank}, {blank, blank}};
        // The label sits in the middle left row, which an earlier two-valued column may have
        // hidden.
        left2Label->setVisible(true);
        left2ValueLabel->setVisible(true);
    }

    _update_bucket_labels(pairs);

    // Without the percentile labels the width limit drops to four fifths (1 / 1.25).
    if (m > 2)
        setMaximumSize(AppDef::M_HIST_WITH_LABELS_MAX_WIDTH, AppDef::M_HIST_MIN_MAX_HEIGHT);
    else
        setMaximumSize(static_cast<int>(AppDef::M_HIST_WITH_LABELS_MAX_WIDTH / 1.25), AppDef::M_HIST_MIN_MAX_HEIGHT);
}
