/*
 * Checks a small histogram panel, MiniHist, with its chart view between two columns of statistic
 * labels. update_stats takes counts, bin edges and statistics, reduces some histograms to one or
 * two bars, fills the labels and leaves the bars in the view; mouse events sent to the viewport
 * are then turned from a position into a bin index, a tool tip or a call of the click handler.
 * Tests that only read state use an unshown panel. Those that send mouse events need a ShownPanel
 * and a settle() after each update_chart, since positions depend on a finished layout.
 */
#include "test_common.h"

#include "base/app_status.h"
#include "grid/mini_hist.h"

#include "vantoracore/errors.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QGridLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>
#include <cmath>
#include <memory>

// Lets data columns and QFETCH carry these types inside a QVariant. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(std::vector<qint64>)
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(MiniHist::StatValue)

namespace {

// Formatters with a grouping mark, so grouped and plain texts differ whatever the machine's locale.
NumberFormatUtil grouped(bool use_less_space) {
    // The first mark is the decimal one, the second the grouping one: with use_less_space,
    // 12345.678 becomes 12,345.7.
    return NumberFormatUtil(QStringLiteral("."), QStringLiteral(","), use_less_space, true);
}

using SV = MiniHist::StatValue;

// A panel shown on its own so the chart has a plot area to map to and from.
struct ShownPanel {
    explicit ShownPanel(MiniHistChartView::ClickHandler handler = {}) {
        // Without a parent the panel is a window of its own, which is what the wait for exposure
        // below needs.
        panel = std::make_unique<MiniHist>(nullptr, std::move(handler));
        panel->resize(300, 52);
        panel->show();
        if (!QTest::qWaitForWindowExposed(panel.get())) qWarning("panel not exposed");
    }
    MiniHistChartView* view() const { return panel->vnt_stats_chart_view; }
    // Lets the chart lay out its plot area for the current series.
    void settle() const {
        // Layout and chart animations advance only through the event loop. Five rounds with a 10
        // ms wait give them about 50 ms; without that, positions could still come from the plot
        // area of the previous series.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }
    std::unique_ptr<MiniHist> panel;
};

void send_mouse(QWidget* target, QEvent::Type type, const QPointF& pos) {
    // A move is not caused by a button, so Qt expects NoButton there; press and release name the
    // left one.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent ev(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    // sendEvent delivers at once, so callers can check the view's state on the next line without
    // waiting.
    QApplication::sendEvent(target, &ev);
}

// The point of the view at a chart value along the bars' axis (the other coordinate in the middle).
QPointF point_at(MiniHistChartView* view, double along) {
    // QHorizontalBarSeries does not derive from QBarSeries, so this cast succeeds for vertical
    // bars only.
    const bool vertical = qobject_cast<QBarSeries*>(view->series) != nullptr;
    // Bar i is centred on the value i of the category axis, so 0 is the middle of the first bar,
    // while -1 or the number of bars lies outside.
    const QPointF value = vertical ? QPointF(along, 0.5) : QPointF(0.5, along);
    return view->chart()->mapToPosition(value, view->series);
}

// Goes to the viewport because a graphics view receives its mouse events there and not on its own
// frame.
void hover(MiniHistChartView* view, double along) { send_mouse(view->viewport(), QEvent::MouseMove, point_at(view, along)); }
// A press and its release make one click, for which press_calls_handler_even_outside expects
// exactly one handler call.
void press(MiniHistChartView* view, double along) {
    send_mouse(view->viewport(), QEvent::MouseButtonPress, point_at(view, along));
    send_mouse(view->viewport(), QEvent::MouseButtonRelease, point_at(view, along));
}

// Lists the left column from top to bottom, then the right one. values() keeps the same order, so
// an index found in one list fits the other.
QStringList captions(const MiniHist& h) {
    return {h.left1Label->text(), h.left2Label->text(), h.left3Label->text(),
            h.right1Label->text(), h.right2Label->text(), h.right3Label->text()};
}
QStringList values(const MiniHist& h) {
    return {h.left1ValueLabel->text(), h.left2ValueLabel->text(), h.left3ValueLabel->text(),
            h.right1ValueLabel->text(), h.right2ValueLabel->text(), h.right3ValueLabel->text()};
}

// Ten bins need eleven edges: bin i runs from edge i to edge i + 1.
const std::vector<double> kEdges10{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

}  // namespace

class TestMiniHist : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The mode is global and background_by_mode leaves it flipped, so it is put back before each
    // test and data row.
    void init() { app_status_glbl().is_dark_mode = false; }

    // Before any update the view holds -1 in its numbers and lists, which tells "no data yet" from
    // an empty histogram. Its index starts at 0, though, a value that
    // press_without_handler_changes_nothing relies on.
    void construction_defaults() {
        MiniHist panel(nullptr);
        MiniHistChartView* view = panel.vnt_stats_chart_view;
        QCOMPARE(view->bin_edges, std::vector<double>{-1.0});
        QCOMPARE(view->hist_values, std::vector<qint64>{-1});
        QCOMPARE(view->hist_val_total_count, -1);
        QCOMPARE(view->avg_val, -1.0);
        QCOMPARE(view->std_val, -1.0);
        QCOMPARE(view->current_series_pos, 0);
        QVERIFY(!view->on_vnt_click_handler);
        // In milliseconds, so a tip may stay up for one minute.
        QCOMPARE(view->toolTipDuration(), 60000);
        QVERIFY(qobject_cast<QBarSeries*>(view->series));
        QCOMPARE(view->chart()->series().size(), 1);
        QCOMPARE(view->bar_set->label(), QStringLiteral("VNTBarSet"));
        QCOMPARE(view->bar_set->count(), 0);
        QVERIFY(!view->chart()->legend()->isVisible());
        QCOMPARE(view->chart()->animationOptions(), QChart::AllAnimations);
        // Largest and smallest size share the height of 52, so only the width can vary, between 50
        // and 200.
        QCOMPARE(view->chart()->maximumSize(), QSizeF(200, 52));
        QCOMPARE(view->chart()->minimumSize(), QSizeF(50, 52));
        QCOMPARE(view->chart()->margins(), QMargins(0, 0, 0, 0));
        QCOMPARE(view->vnt_number_format_util.use_less_space(), false);

        // The panel: sizes of the chart view and a compact formatter.
        QCOMPARE(view->maximumSize(), QSize(200, 52));
        QCOMPARE(view->minimumSize(), QSize(50, 52));
        QCOMPARE(view->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(view->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(view->renderHints().testFlag(QPainter::Antialiasing));
        // View and panel hold separate formatters: the one for tool tips is the normal one, the
        // one for the labels the compact one.
        QCOMPARE(panel.vnt_number_format_util.use_less_space(), true);
        QCOMPARE(panel.layout(), panel.horizontalLayout);
        QCOMPARE(panel.horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(panel.horizontalLayout->count(), 3);
        QCOMPARE(panel.horizontalLayout->itemAt(0)->layout(), panel.gridLayoutLeft);
        QCOMPARE(panel.horizontalLayout->itemAt(1)->widget(), view);
        QCOMPARE(panel.horizontalLayout->itemAt(2)->layout(), panel.gridLayoutRight);
        QCOMPARE(panel.gridLayoutLeft->sizeConstraint(), QLayout::SetFixedSize);
        QCOMPARE(panel.gridLayoutRight->sizeConstraint(), QLayout::SetFixedSize);
    }

    void labels_fonts_and_cells() {
        QFont app_font = QApplication::font();
        const QFont saved = app_font;
        // The labels are expected one point smaller than the application font, so that font is
        // first set to a known size: 10 gives 9. The old font is put back at the end, after the
        // inner block has destroyed the panel.
        app_font.setPointSize(10);
        QApplication::setFont(app_font);
        {
            MiniHist panel(nullptr);
            const QList<QLabel*> labels = panel.findChildren<QLabel*>();
            QCOMPARE(labels.size(), 12);
            for (QLabel* l : labels) {
                QCOMPARE(l->font().pointSize(), 9);
                QVERIFY(!l->font().bold());
                QVERIFY(l->text().isEmpty());
                // The panel is never shown here, so isVisible() would be false for each label;
                // isHidden() tells whether one was hidden on purpose.
                QVERIFY(!l->isHidden());
                QCOMPARE(l->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
                QCOMPARE(l->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
            }
            QCOMPARE(panel.font().pointSize(), 10);
            const QList<std::pair<QGridLayout*, QList<QLabel*>>> grids = {
                {panel.gridLayoutLeft,
                 {panel.left1Label, panel.left1ValueLabel, panel.left2Label, panel.left2ValueLabel, panel.left3Label,
                  panel.left3ValueLabel}},
                {panel.gridLayoutRight,
                 {panel.right1Label, panel.right1ValueLabel, panel.right2Label, panel.right2ValueLabel,
                  panel.right3Label, panel.right3ValueLabel}}};
            for (const auto& [grid, cells] : grids)
                for (int i = 0; i < cells.size(); ++i) {
                    // Captions and values alternate in the list, two to a row. Cell 3 gives row 3
                    // / 2 = 1 and column 3 % 2 = 1, the value of the second caption.
                    QCOMPARE(grid->itemAtPosition(i / 2, i % 2)->widget(), cells[i]);
                    QCOMPARE(cells[i]->objectName().endsWith(i % 2 ? QStringLiteral("ValueLabel")
                                                                   : QStringLiteral("Label")),
                             true);
                }
            QCOMPARE(panel.left2ValueLabel->objectName(), QStringLiteral("left2ValueLabel"));
        }
        QApplication::setFont(saved);
    }

    void background_by_mode_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void background_by_mode() {
        QFETCH(bool, dark);
        // Has to be set before the panel is built, because the background is chosen during
        // construction.
        app_status_glbl().is_dark_mode = dark;
        MiniHist panel(nullptr);
        QChart* chart = panel.vnt_stats_chart_view->chart();
        QCOMPARE(chart->isBackgroundVisible(), !dark);
        QCOMPARE(chart->backgroundBrush().color(), dark ? QColor(Qt::transparent) : QColor(Qt::white));
        // Chosen once: a later change of theme does not touch it.
        app_status_glbl().is_dark_mode = !dark;
        QCOMPARE(chart->isBackgroundVisible(), !dark);
    }

    // Three bins are the smallest histogram with vertical bars; two, one and even none give
    // horizontal ones.
    void update_chart_orientation_data() {
        QTest::addColumn<std::vector<qint64>>("hist");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("ten bins") << std::vector<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << true;
        QTest::newRow("three bins") << std::vector<qint64>{1, 2, 3} << true;
        QTest::newRow("two bins") << std::vector<qint64>{4, 5} << false;
        QTest::newRow("one bin") << std::vector<qint64>{4} << false;
        QTest::newRow("no bins") << std::vector<qint64>{} << false;
    }
    void update_chart_orientation() {
        QFETCH(std::vector<qint64>, hist);
        QFETCH(bool, vertical);
        MiniHist panel(nullptr);
        MiniHistChartView* view = panel.vnt_stats_chart_view;
        std::vector<double> edges;
        // Runs to i <= size to get one edge more than there are bins: two counts get the edges 0,
        // 1, 2.
        for (std::size_t i = 0; i <= hist.size(); ++i) edges.push_back(static_cast<double>(i));
        // Watches the series made by the constructor; the pointer turns null once update_chart has
        // deleted it.
        QPointer<QAbstractBarSeries> first = view->series;
        view->update_chart(hist, edges, 55, 2.5, 1.5);
        QVERIFY(first.isNull());  // the replaced series is released
        // A second update with the same data shows that the series is replaced: had it been added,
        // the chart would hold two.
        view->update_chart(hist, edges, 55, 2.5, 1.5);
        QCOMPARE(view->chart()->series().size(), 1);
        QCOMPARE(view->chart()->series().first(), view->series);
        QCOMPARE(qobject_cast<QBarSeries*>(view->series) != nullptr, vertical);
        QCOMPARE(qobject_cast<QHorizontalBarSeries*>(view->series) != nullptr, !vertical);
        QCOMPARE(view->series->barSets().size(), 1);
        QCOMPARE(view->series->barSets().first(), view->bar_set);
        QCOMPARE(view->bar_set->label(), QStringLiteral("VNTBarSet"));
        QCOMPARE(view->bar_set->count(), static_cast<int>(hist.size()));
        for (std::size_t i = 0; i < hist.size(); ++i)
            QCOMPARE(view->bar_set->at(static_cast<int>(i)), static_cast<qreal>(hist[i]));
        QCOMPARE(view->hist_values, hist);
        QCOMPARE(view->bin_edges, edges);
        // The total is kept as passed and not summed from the counts; for the two bins 4 and 5 it
        // stays 55.
        QCOMPARE(view->hist_val_total_count, 55);
        QCOMPARE(view->avg_val, 2.5);
        QCOMPARE(view->std_val, 1.5);
        QCOMPARE(view->chart()->maximumSize(), QSizeF(200, 52));
    }

    // One decimal at most, and none when it would be zero: 2 of 3 is 66.67 and gives 66.7, while 3
    // of 3 gives 100 and not 100.0.
    void percent_text_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("a third") << qint64(1) << qint64(3) << QStringLiteral("33.3");
        QTest::newRow("two thirds") << qint64(2) << qint64(3) << QStringLiteral("66.7");
        QTest::newRow("all") << qint64(3) << qint64(3) << QStringLiteral("100");
        QTest::newRow("none") << qint64(0) << qint64(3) << QStringLiteral("0");
        QTest::newRow("an eighth") << qint64(1) << qint64(8) << QStringLiteral("12.5");
        // 1 / 16 is exactly 6.25 percent, a tie that goes to the even digit 2; 18.75 in the next
        // row goes up to the even 8. Rounding halves up would give 6.3 here.
        QTest::newRow("tie 6.25 to even") << qint64(1) << qint64(16) << QStringLiteral("6.2");
        QTest::newRow("tie 18.75 to even") << qint64(3) << qint64(16) << QStringLiteral("18.8");
        // With a total of 0 there is nothing to divide by, and a fixed 50 is expected. The start
        // values -1 and -1 would divide to 100, yet they get 50 as well.
        QTest::newRow("no total") << qint64(5) << qint64(0) << QStringLiteral("50");
        QTest::newRow("start value") << qint64(-1) << qint64(-1) << QStringLiteral("50");
    }
    void percent_text() {
        QFETCH(qint64, count);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(MiniHistChartView::bin_percent_text(count, total), text);
    }

    void tool_tips_on_vertical_bars() {
        ShownPanel shown;
        MiniHistChartView* view = shown.view();
        // Replaces the view's own formatter before the hover, so the expected texts do not depend
        // on the machine's locale.
        view->vnt_number_format_util = grouped(false);
        view->update_chart({1, 1, 1}, {0.0, 1.5, 3.0, 4500.0}, 3, 1.0, 0.5);
        shown.settle();

        hover(view, 0);
        QCOMPARE(view->current_series_pos, 0);
        QCOMPARE(view->toolTip(),
                 QStringLiteral("<b>&ge;0</b> to <b>&lt;1.5</b> <br><b>1</b> samples, <b>33.3%</b> "));
        QCOMPARE(view->chart()->toolTip(), view->toolTip());

        hover(view, 1);
        QCOMPARE(view->current_series_pos, 1);
        QVERIFY(view->toolTip().contains(QStringLiteral("</b> to <b>&lt;3</b>")));

        hover(view, 2);
        QCOMPARE(view->current_series_pos, 2);
        // The last bin includes its upper edge, so its text says less than or equal where the
        // earlier bins say less than.
        QCOMPARE(view->toolTip(),
                 QStringLiteral("<b>&ge;3</b> to <b>&le;4,500</b> <br><b>1</b> samples, <b>33.3%</b> "));
        const QString last = view->toolTip();

        // Leaving the bars clears the view's tip; the chart keeps the last bin's text.
        hover(view, 4);
        // Only 0 to 2 are bins here, but the index is stored as computed and not limited to them.
        QCOMPARE(view->current_series_pos, 4);
        QCOMPARE(view->toolTip(), QString());
        QCOMPARE(view->chart()->toolTip(), last);
        hover(view, -1);
        QCOMPARE(view->current_series_pos, -1);
        QCOMPARE(view->toolTip(), QString());
    }

    void tool_tips_on_horizontal_bars() {
        ShownPanel shown;
        MiniHistChartView* view = shown.view();
        // Horizontal bars stand for single values, not ranges. The first is named after the first
        // edge and the second after the last one, so bar 1 reads 1 and not 0.5.
        view->update_chart({2, 1}, {0.0, 0.5, 1.0}, 3, 0.3, 0.4);
        shown.settle();
        hover(view, 0);
        QCOMPARE(view->current_series_pos, 0);
        QCOMPARE(view->toolTip(), QStringLiteral("<b>0</b> has <b>2</b> samples <b>66.7%</b>"));
        hover(view, 1);
        QCOMPARE(view->current_series_pos, 1);
        QCOMPARE(view->toolTip(), QStringLiteral("<b>1</b> has <b>1</b> samples <b>33.3%</b>"));

        // One bar holding everything, then a total of 0.
        view->update_chart({3}, {7.0, 8.0}, 3, 7.0, 0.0);
        shown.settle();
        hover(view, 0);
        QCOMPARE(view->toolTip(), QStringLiteral("<b>7</b> has <b>3</b> samples <b>100%</b>"));
        // A single bar is named after its lower edge, 7, even with no samples; the total of 0
        // leads to the fixed 50 percent.
        view->update_chart({0}, {7.0, 8.0}, 0, 7.0, 0.0);
        shown.settle();
        hover(view, 0);
        QCOMPARE(view->toolTip(), QStringLiteral("<b>7</b> has <b>0</b> samples <b>50%</b>"));
    }

    void empty_series_hides_every_tip() {
        ShownPanel shown;
        MiniHistChartView* view = shown.view();
        view->update_chart({}, {}, 0, 0.0, 0.0);
        shown.settle();
        // A leftover text, so that the empty tips below prove the mouse move cleared it.
        view->setToolTip(QStringLiteral("old"));
        // With no bars there is no category to aim at, so the sweep goes over the view in steps of
        // 25 pixels.
        for (int x = 0; x < view->width(); x += 25) {
            send_mouse(view->viewport(), QEvent::MouseMove, QPointF(x, 20));
            QCOMPARE(view->toolTip(), QString());
        }
    }

    void short_edges_count_as_outside() {
        ShownPanel shown;
        MiniHistChartView* view = shown.view();
        // Three bins need four edges. Bin 1 finds both of its edges, 1.0 and 2.0, but bin 2 would
        // need a fourth one, so it is treated like a place outside: its index is stored and its
        // tip is empty.
        view->update_chart({1, 1, 1}, {0.0, 1.0, 2.0}, 3, 1.0, 0.5);  // one edge short
        shown.settle();
        hover(view, 1);
        QVERIFY(view->toolTip().startsWith(QStringLiteral("<b>&ge;1</b> to <b>")));
        hover(view, 2);
        QCOMPARE(view->current_series_pos, 2);
        QCOMPARE(view->toolTip(), QString());
    }

    void index_rounds_halves_to_even() {
        ShownPanel shown;
        MiniHistChartView* view = shown.view();
        view->update_chart({1, 1, 1, 1}, {0, 1, 2, 3, 4}, 4, 2.0, 1.0);
        shown.settle();
        // The ties decide: 0.5 goes to 0, 1.5 to 2 and 2.5 to 2, where rounding halves up would
        // give 1, 2 and 3. A point just left of the first bar's centre, -0.4, still belongs to bar
        // 0.
        const struct {
            double along;
            int index;
        } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {1.2, 1}, {2.7, 3}, {-0.4, 0}};
        for (const auto& c : cases) {
            const QPointF p = point_at(view, c.along);
            // The mapping must give the value back exactly for the tie cases to mean anything.
            QCOMPARE(view->chart()->mapToValue(p, view->series).x(), c.along);
            // Checks the calculation by itself first and then the same point through a real mouse
            // move.
            QCOMPARE(view->bin_index_at(p), c.index);
            send_mouse(view->viewport(), QEvent::MouseMove, p);
            QCOMPARE(view->current_series_pos, c.index);
        }
    }

    void press_calls_handler_even_outside() {
        int calls = 0;
        // No press below leads to this index, so a handler that never ran would be noticed.
        int seen_pos = -100;
        // The handler needs the panel it is passed to, which does not exist yet. It goes through
        // this pointer, filled in right after construction and before the first press.
        ShownPanel* shown_ptr = nullptr;
        ShownPanel shown([&] {
            ++calls;
            // Read inside the handler to check the order: the index of the pressed place has to be
            // stored before the handler is called.
            seen_pos = shown_ptr->view()->current_series_pos;
        });
        shown_ptr = &shown;
        MiniHistChartView* view = shown.view();
        view->update_chart({1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, 15, 2.0, 1.0);
        shown.settle();
        press(view, 3);
        QCOMPARE(calls, 1);
        QCOMPARE(seen_pos, 3);
        // Two places left of the first bar: the handler still runs and sees -2, so a handler has
        // to check the range itself.
        press(view, -2);
        QCOMPARE(calls, 2);
        QCOMPARE(seen_pos, -2);
        QCOMPARE(view->current_series_pos, -2);
        press(view, 8);
        QCOMPARE(calls, 3);
        QCOMPARE(seen_pos, 8);
    }

    void press_without_handler_changes_nothing() {
        ShownPanel shown;
        MiniHistChartView* view = shown.view();
        view->update_chart({1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, 15, 2.0, 1.0);
        shown.settle();
        press(view, 3);
        // The press was on bar 3, so 0 is still the start value: without a handler a press does
        // not even store the index.
        QCOMPARE(view->current_series_pos, 0);
    }

    void empty_histogram_rejected() {
        MiniHist panel(nullptr);
        // An unusual size, used as a mark: if it is still there after the error, the histogram was
        // rejected before the panel changed anything.
        panel.setMaximumSize(111, 22);
        try {
            panel.update_stats({}, {}, 0, 1.0, 2.0, 3.0, 4.0, 5.0, 3.0, 1.0);
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.kind(), vantoracore::ErrorKind::ValueError);
            QCOMPARE(e.message(), QStringLiteral("Wrong len for hist_values: 0"));
        }
        // Still the start value, so the view was not updated either.
        QCOMPARE(panel.vnt_stats_chart_view->hist_values, std::vector<qint64>{-1});
        QCOMPARE(panel.maximumSize(), QSize(111, 22));
        QVERIFY(panel.left1Label->text().isEmpty());
    }

    void collapse_rules_data() {
        QTest::addColumn<std::vector<qint64>>("hist");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<std::vector<qint64>>("bars");
        QTest::addColumn<std::vector<double>>("edges");
        // First and last count make 6 + 4 = 10, the whole total, so the data has just two values.
        // The bars become these two counts, the edges the first, the second and the last one.
        QTest::newRow("two-valued") << std::vector<qint64>{6, 0, 0, 0, 0, 0, 0, 0, 0, 4} << qint64(10)
                                    << std::vector<qint64>{6, 4} << std::vector<double>{0, 1, 10};
        // The bin at index 5 holds the whole total, so one bar is left with that bin's own edges,
        // 5 and 6.
        QTest::newRow("single value at index 5") << std::vector<qint64>{0, 0, 0, 0, 0, 9, 0, 0, 0, 0} << qint64(9)
                                                 << std::vector<qint64>{9} << std::vector<double>{5, 6};
        // All zeros with a total of 0 satisfy both rules, since 0 + 0 and the count at index 5
        // both equal 0; the result shows that the two-valued rule is applied first.
        QTest::newRow("two-valued wins over index 5") << std::vector<qint64>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
                                                      << qint64(0) << std::vector<qint64>{0, 0}
                                                      << std::vector<double>{0, 1, 10};
        QTest::newRow("spread stays") << std::vector<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << qint64(55)
                                      << std::vector<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << kEdges10;
        // 6 + 3 = 9 misses the total of 10, so all ten bins stay although the eight between are
        // empty. The rule compares with the total and does not look for empty bins.
        QTest::newRow("exact count equality") << std::vector<qint64>{6, 0, 0, 0, 0, 0, 0, 0, 0, 3} << qint64(10)
                                              << std::vector<qint64>{6, 0, 0, 0, 0, 0, 0, 0, 0, 3} << kEdges10;
    }
    void collapse_rules() {
        QFETCH(std::vector<qint64>, hist);
        QFETCH(qint64, total);
        QFETCH(std::vector<qint64>, bars);
        QFETCH(std::vector<double>, edges);
        MiniHist panel(nullptr);
        panel.update_stats(hist, kEdges10, total, 0.0, 2.0, 5.0, 7.0, 10.0, 4.0, 1.0);
        QCOMPARE(panel.vnt_stats_chart_view->hist_values, bars);
        QCOMPARE(panel.vnt_stats_chart_view->bin_edges, edges);
        QCOMPARE(panel.vnt_stats_chart_view->hist_val_total_count, total);
        QCOMPARE(panel.vnt_stats_chart_view->avg_val, 4.0);
        QCOMPARE(panel.vnt_stats_chart_view->std_val, 1.0);
    }

    // The single-value rule looks at index 5, which five bins do not have. First and last add up
    // to 0 and not 5, so the two-valued rule does not apply either.
    void small_histograms_never_single_valued() {
        MiniHist panel(nullptr);
        // Five bins with the whole count in the middle: no rule, quartile layout.
        panel.update_stats({0, 0, 5, 0, 0}, {0, 1, 2, 3, 4, 5}, 5, 0.0, 1.0, 2.0, 3.0, 5.0, 2.5, 1.0);
        QCOMPARE(panel.vnt_stats_chart_view->hist_values, (std::vector<qint64>{0, 0, 5, 0, 0}));
        QCOMPARE(captions(panel), (QStringList{"Min", "25%", "50%", "Avg", "75%", "Max"}));
        QCOMPARE(panel.maximumSize(), QSize(300, 52));
    }

    // The quartiles passed are 2, 5 and 7. The mean goes before the first one that is strictly
    // greater, so a mean of 2.0 comes after 25%. NaN is less than nothing, fails each comparison
    // and ends up after 75%.
    void quartile_arrangements_data() {
        QTest::addColumn<SV>("avg");
        QTest::addColumn<QStringList>("caps");
        const QStringList below25{"Min", "Avg", "25%", "50%", "75%", "Max"};
        const QStringList below50{"Min", "25%", "Avg", "50%", "75%", "Max"};
        const QStringList below75{"Min", "25%", "50%", "Avg", "75%", "Max"};
        const QStringList rest{"Min", "25%", "50%", "75%", "Avg", "Max"};
        QTest::newRow("below 25%") << SV{1.0} << below25;
        QTest::newRow("equal to 25%") << SV{2.0} << below50;
        QTest::newRow("below 50%") << SV{4.0} << below50;
        QTest::newRow("equal to 50%") << SV{5.0} << below75;
        QTest::newRow("below 75%") << SV{6.0} << below75;
        QTest::newRow("equal to 75%") << SV{7.0} << rest;
        QTest::newRow("above 75%") << SV{9.0} << rest;
        QTest::newRow("NaN") << SV{std::nan("")} << rest;
        QTest::newRow("integer mean below 25%") << SV{std::int64_t{1}} << below25;
    }
    void quartile_arrangements() {
        QFETCH(SV, avg);
        QFETCH(QStringList, caps);
        MiniHist panel(nullptr);
        panel.update_stats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kEdges10, 55, 0.0, 2.0, 5.0, 7.0, 10.0, avg, 1.0);
        QCOMPARE(captions(panel), caps);
        QVERIFY(!panel.left2Label->isHidden());
        QVERIFY(!panel.left2ValueLabel->isHidden());
        QCOMPARE(panel.maximumSize(), QSize(300, 52));
        // Finds where the mean was placed; the same index in values() is its number.
        const int avg_at = static_cast<int>(caps.indexOf(QStringLiteral("Avg")));
        const QString avg_text = values(panel).at(avg_at);
        if (std::holds_alternative<double>(avg))
            QCOMPARE(avg_text, panel.vnt_number_format_util.format_number(avg));
        else
            QCOMPARE(avg_text, QStringLiteral("1"));
    }

    void values_keep_their_kind() {
        MiniHist panel(nullptr);
        panel.vnt_number_format_util = grouped(true);
        panel.update_stats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kEdges10, 55, SV{std::int64_t{-1234567}},
                           SV{2.5}, SV{std::int64_t{1000}}, SV{12345.678}, SV{std::int64_t{9876543}}, SV{1e9},
                           SV{3.0});
        // Integers: plain digits, no grouping; floats: the compact formatter (grouped, fewer decimals).
        QCOMPARE(values(panel), (QStringList{"-1234567", "2.5", "1000", "12,345.7", "1,000,000,000", "9876543"}));
        QCOMPARE(captions(panel), (QStringList{"Min", "25%", "50%", "75%", "Avg", "Max"}));
    }

    void two_bar_layout_data() {
        QTest::addColumn<bool>("is_bool");
        QTest::addColumn<QStringList>("vals");
        // The left column shows the last edge, 10, at the top and the first, 0, at the bottom. The
        // mean stays on the right, and the other cells are blank.
        QTest::newRow("numbers") << false << QStringList{"10", " ", "0", "", "0.4", " "};
        QTest::newRow("booleans") << true << QStringList{"True", " ", "False", "", "0.4", " "};
    }
    void two_bar_layout() {
        QFETCH(bool, is_bool);
        QFETCH(QStringList, vals);
        MiniHist panel(nullptr);
        panel.update_stats({6, 0, 0, 0, 0, 0, 0, 0, 0, 4}, kEdges10, 10, 0.0, 0.0, 0.0, 1.0, 1.0, 0.4, 0.5,
                           is_bool);
        QCOMPARE(panel.vnt_stats_chart_view->bin_edges, (std::vector<double>{0, 1, 10}));
        QCOMPARE(captions(panel), (QStringList{" ", " ", " ", " ", "Avg", " "}));
        QCOMPARE(values(panel), vals);
        // Two values need only the top and bottom rows on the left, so the middle one is hidden
        // and not just emptied.
        QVERIFY(panel.left2Label->isHidden());
        QVERIFY(panel.left2ValueLabel->isHidden());
        QCOMPARE(panel.maximumSize(), QSize(240, 52));

        // The next column in the quartile layout shows the middle row again.
        panel.update_stats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kEdges10, 55, 0.0, 2.0, 5.0, 7.0, 10.0, 4.0, 1.0);
        QVERIFY(!panel.left2Label->isHidden());
        QVERIFY(!panel.left2ValueLabel->isHidden());
        QCOMPARE(panel.maximumSize(), QSize(300, 52));
    }

    // The edge lists differ in what stands at index 5: 1.0, 0.5 or 0.0. That edge names the single
    // bar, and for booleans 1.0 reads True, while 0.5 and 0.0 read False.
    void one_bar_layout_data() {
        QTest::addColumn<std::vector<double>>("edges");
        QTest::addColumn<bool>("is_bool");
        QTest::addColumn<QString>("label");
        const std::vector<double> around_one{0, 0.2, 0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, 1.8, 2.0};
        const std::vector<double> around_half{-0.5, -0.3, -0.1, 0.1, 0.3, 0.5, 0.7, 0.9, 1.1, 1.3, 1.5};
        const std::vector<double> around_zero{-1.0, -0.8, -0.6, -0.4, -0.2, 0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
        QTest::newRow("number") << kEdges10 << false << QStringLiteral("5");
        QTest::newRow("true at 1.0") << around_one << true << QStringLiteral("True");
        QTest::newRow("false at 0.5") << around_half << true << QStringLiteral("False");
        QTest::newRow("false at 0.0") << around_zero << true << QStringLiteral("False");
    }
    void one_bar_layout() {
        QFETCH(std::vector<double>, edges);
        QFETCH(bool, is_bool);
        QFETCH(QString, label);
        MiniHist panel(nullptr);
        // The count of 7 at index 5 equals the total and triggers the single-value rule. The
        // statistics are 5.0 in every row, so a True or False label must come from the edges.
        panel.update_stats({0, 0, 0, 0, 0, 7, 0, 0, 0, 0}, edges, 7, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 0.0, is_bool);
        QCOMPARE(panel.vnt_stats_chart_view->hist_values, std::vector<qint64>{7});
        QCOMPARE(panel.vnt_stats_chart_view->bin_edges, (std::vector<double>{edges[5], edges[6]}));
        QCOMPARE(captions(panel), (QStringList{" ", "", " ", " ", " ", " "}));
        QCOMPARE(values(panel), (QStringList{" ", label, " ", " ", " ", " "}));
        // The label of a single bar sits in the middle row, the one the two-bar layout hides.
        QVERIFY(!panel.left2Label->isHidden());
        QCOMPARE(panel.maximumSize(), QSize(240, 52));
    }

    void plain_two_and_one_bin_histograms() {
        MiniHist panel(nullptr);
        // Two bins that do not add up to the total stay two bars; one bin stays one bar.
        panel.update_stats({3, 4}, {0.0, 0.5, 1.0}, 9, 0.0, 0.2, 0.5, 0.7, 1.0, 0.5, 0.1);
        // 3 + 4 = 7 misses the total of 9, so no rule applies, yet the two-bar layout is used: it
        // depends on the number of bars and not on how they came about.
        QCOMPARE(panel.vnt_stats_chart_view->hist_values, (std::vector<qint64>{3, 4}));
        QCOMPARE(values(panel).first(), QStringLiteral("1"));
        QVERIFY(panel.left2Label->isHidden());
        panel.update_stats({3}, {2.0, 3.0}, 9, 0.0, 0.2, 0.5, 0.7, 1.0, 0.5, 0.1);
        QCOMPARE(panel.vnt_stats_chart_view->hist_values, std::vector<qint64>{3});
        QCOMPARE(values(panel).at(1), QStringLiteral("2"));
        // The same panel had this row hidden by the two-bar update above, so the one-bar layout
        // has to show it again.
        QVERIFY(!panel.left2Label->isHidden());
        QCOMPARE(panel.maximumSize(), QSize(240, 52));
    }
};

VNT_TEST_MAIN(TestMiniHist)
#include "test_mini_hist.moc"
