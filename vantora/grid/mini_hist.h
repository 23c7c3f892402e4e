#pragma once
// The mini histogram of a column: a small bar chart between two grids of caption/value labels, with an
// HTML tool tip per bin and a callback on a press.
#include "base/shared.h"

#include <QChartView>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class AppState;
class QAbstractBarSeries;
class QBarSet;
class QChart;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QPointF;

class MiniHistChartView : public QChartView {
    Q_OBJECT
public:
    using ClickHandler = std::function<void()>;

    // Takes ownership of chart. A null (empty) handler turns presses into no-ops.
    MiniHistChartView(QChart* chart, QWidget* parent, ClickHandler on_vnt_click_handler);

    std::vector<double> bin_edges{-1.0};
    std::vector<qint64> hist_values{-1};
    qint64 hist_val_total_count = -1;
    double avg_val = -1.0;
    double std_val = -1.0;
    ClickHandler on_vnt_click_handler;
    AppState* app_status = nullptr;
    int current_series_pos = 0;
    QBarSet* bar_set = nullptr;              // owned by series
    QAbstractBarSeries* series = nullptr;    // owned by the chart; a QBarSeries or a QHorizontalBarSeries
    NumberFormatUtil vnt_number_format_util;

    // The panel sets the margins around the chart.
    using QAbstractScrollArea::setViewportMargins;

    // Replaces the bars: vertical for more than two bins, horizontal otherwise.
    void update_chart(const std::vector<qint64>& hist_values, const std::vector<double>& bin_edges,
                      qint64 hist_val_total_count, double avg_val, double std_val);

    // The bin under a point of the view (nearest bar position, halves to even); not range-checked.
    int bin_index_at(const QPointF& position) const;
    // "33.3", "100", "50": share of the total rounded to one decimal, or 50 without a total.
    static QString bin_percent_text(qint64 bin_count, qint64 total_count);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void on_move(QMouseEvent* event);
};

class MiniHist : public QWidget {
    Q_OBJECT
public:
    // Statistic values keep their kind: a double goes through the formatter, anything else (text, integer,
    // boolean) shows its plain text.
    using StatValue = DisplayValue;
    using LabelPair = std::pair<QString, StatValue>;

    explicit MiniHist(QWidget* parent, MiniHistChartView::ClickHandler on_vnt_click_handler = {});

    QHBoxLayout* horizontalLayout = nullptr;
    QGridLayout* gridLayoutLeft = nullptr;
    QLabel* left1Label = nullptr;
    QLabel* left1ValueLabel = nullptr;
    QLabel* left2Label = nullptr;
    QLabel* left2ValueLabel = nullptr;
    QLabel* left3Label = nullptr;
    QLabel* left3ValueLabel = nullptr;
    MiniHistChartView* vnt_stats_chart_view = nullptr;
    QGridLayout* gridLayoutRight = nullptr;
    QLabel* right1Label = nullptr;
    QLabel* right1ValueLabel = nullptr;
    QLabel* right2Label = nullptr;
    QLabel* right2ValueLabel = nullptr;
    QLabel* right3Label = nullptr;
    QLabel* right3ValueLabel = nullptr;
    NumberFormatUtil vnt_number_format_util{true};

    // Writes six caption/value pairs: left1, left2, left3, right1, right2, right3.
    void _update_bucket_labels(const std::vector<LabelPair>& arr_label_and_value);

    // Throws a ValueError "Wrong len for hist_values: 0" for an empty histogram, before changing anything.
    void update_stats(std::vector<qint64> hist_values, std::vector<double> bin_edges, qint64 hist_val_total_count,
                      const StatValue& min_val, const StatValue& p25_val, const StatValue& p50_val,
                      const StatValue& p75_val, const StatValue& max_val, const StatValue& avg_val,
                      const StatValue& std_val, bool is_boolean_field = false);
};
