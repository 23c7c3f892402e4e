// The chart tab as a user reaches it in the real main window: a CSV opened with Ctrl+O, Analyze > Graph, a
// histogram and a plot drawn, the navigation toolbar following the current tab, and closing the chart.
#include "main_win_suite.h"
#include "test_common.h"

#include "tabs/chart_tab.h"

#include "../vantora/tabs/ui_ui_chart_form.h"

#include <QAreaSeries>
#include <QChart>
#include <QLineSeries>
#include <QToolBar>

// Both tests drive the main window through one path: open the same CSV, put a handler in
// on_dialog, then press the graph button through click_graph. The handler must be in place before
// the click, because it is what fills in or rejects the dialog that the click brings up. Results
// are then read from the tab holder and the tab deck, with retrying checks wherever the window
// needs event loop time to catch up.
class TestChartTabE2E : public vnt_test::MainWinSuite {
    Q_OBJECT

    void click_graph(WSTab* tab) {
        TabAction* action = tab->_find_action(QStringLiteral("graph"));
        QVERIFY(action && action->toolbar_action);
        // The button is looked up on the window's own toolbar, so the analyze sub-menu has to be
        // showing before the action counts as visible and can be clicked.
        tab->show_toolbar_sub_menu(QStringLiteral("analyze"));
        QVERIFY(action->toolbar_action->isVisible());
        QWidget* button = win->toolbar->widgetForAction(action->toolbar_action);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

private Q_SLOTS:

    void graph_draws_a_histogram_and_a_plot() {
        WSTab* sheet = open_with_ctrl_o(vnt_test::fixture(QLatin1String("e2e_sales.csv")));
        QVERIFY(sheet);
        on_dialog = [](QWidget* w) {
            auto* d = qobject_cast<GraphDialog*>(w);
            // Any other dialog is turned away, so it cannot be driven as a chart form or hold the
            // test up.
            if (!d) return static_cast<QDialog*>(w)->reject();
            d->ui->graphTypeComboBox->setCurrentText(QStringLiteral("Histogram"));
            d->ui->xAxisComboBox->setCurrentText(QStringLiteral("Price"));
            // The first layer is added before the boxes change, as the same boxes then describe
            // the second one.
            d->add_layer();
            d->ui->graphTypeComboBox->setCurrentText(QStringLiteral("Plot"));
            d->ui->xAxisComboBox->setCurrentText(QStringLiteral("Qty"));
            d->ui->yAxisComboBox->setCurrentText(QStringLiteral("Price"));
            d->add_layer();
            d->ui->titleLineEdit->setText(QStringLiteral("Sales"));
            d->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        };
        click_graph(sheet);
        GraphTab* chart = nullptr;
        // The assignment sits inside the retried condition, so the cast is repeated on each poll
        // and chart holds the tab once it is current.
        QTRY_VERIFY((chart = dynamic_cast<GraphTab*>(win->tab_deck->get_current_tab())));
        on_dialog = nullptr;
        QCOMPARE(chart->tab_name(), sheet->tab_name() + QStringLiteral(" graph"));
        QCOMPARE(chart->figure->title(), QStringLiteral("Sales"));
        int areas = 0, lines = 0;
        for (QAbstractSeries* s : chart->figure->series()) {
            // Each comparison adds 0 or 1. QAreaSeries does not derive from QLineSeries, so the
            // histogram's area is not counted as a line as well.
            areas += qobject_cast<QAreaSeries*>(s) != nullptr;
            lines += qobject_cast<QLineSeries*>(s) != nullptr;
        }
        QCOMPARE(areas, 1);
        QCOMPARE(lines, 1);
        // QPointer turns null when the toolbar is destroyed, which lets the last steps tell
        // deletion from mere hiding.
        QPointer<QToolBar> bar = chart->nav_toolbar;
        QVERIFY(bar && bar->isVisible());
        QCOMPARE(bar->parentWidget(), static_cast<QWidget*>(win.get()));
        // The worksheet becomes current: the chart's toolbar goes; back on the chart it returns.
        win->tab_holder->setCurrentWidget(sheet->tab_widget);
        QTRY_VERIFY(!bar->isVisible());
        win->tab_holder->setCurrentWidget(chart->tab_widget);
        QTRY_VERIFY(bar->isVisible());
        win->tab_deck->close_tab(chart);
        QTRY_VERIFY(bar.isNull());
        QVERIFY(!dynamic_cast<GraphTab*>(win->tab_deck->get_current_tab()));
    }

    void cancelled_builder_adds_no_tab() {
        WSTab* sheet = open_with_ctrl_o(vnt_test::fixture(QLatin1String("e2e_sales.csv")));
        QVERIFY(sheet);
        const qsizetype before = win->tab_holder->count();
        bool seen = false;
        on_dialog = [&seen](QWidget* w) {
            // The flag latches, so a later dialog of another kind cannot clear it.
            seen = seen || qobject_cast<GraphDialog*>(w);
            static_cast<QDialog*>(w)->reject();
        };
        click_graph(sheet);
        // Without this wait the tab count could match simply because the dialog had not come up
        // yet.
        QTRY_VERIFY(seen);
        QCOMPARE(win->tab_holder->count(), before);
        QCOMPARE(win->tab_deck->get_current_tab(), static_cast<Tab*>(sheet));
    }
};

VNT_TEST_MAIN(TestChartTabE2E)
#include "test_chart_tab_e2e.moc"
#include "moc_main_win_suite.cpp"
