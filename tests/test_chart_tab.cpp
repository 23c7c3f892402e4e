// The chart drawer on real frames (numpy as the reference for bins and boxes), its feature parsing and
// refusals, decimation, and the chart tab driven through the real chart builder and its toolbar.
#include "box_log.h"
#include "special_files.h"
#include "tab_fixture.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/file_dialogs.h"
#include "tabs/chart_tab.h"
#include "tabs/graph_drawer.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include "../vantora/tabs/ui_ui_chart_form.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QGraphicsSimpleTextItem>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QProcess>
#include <QScatterSeries>
#include <QToolBar>
#include <QDateTimeAxis>
#include <QGraphicsTextItem>
#include <QValueAxis>
#include <QtWidgets>
#include <set>

using namespace vantoracore;

namespace {

// Runs the query on a leased engine connection and materializes the result as a frame. The SQL
// goes in as it stands, with no bound values. nan_to_null is set here, so a test that needs NaN,
// inf and -inf as a user's data brings them uses non_finite_frame instead.
DataFrame frame(const QString& sql) {
    ConnLease c = engine_glbl().connect();
    MaterializeOptions o;
    o.detect_widening = true;
    o.nan_to_null = true;
    return engine_glbl().materialize(c, SqlQuery{sql, {}}, o);
}

// numpy's answer to a short script that prints JSON.
QJsonValue numpy(const QString& script) {
    // -I runs Python isolated, so environment variables and the user's own site-packages do not
    // change the answer. numpy and json are imported ahead of the script, which only has to print
    // one JSON value. A failed run is logged and gives a null QJsonValue, whose toArray() is
    // empty, so the comparisons in the callers fail rather than the helper.
    const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-I"), QStringLiteral("-c"),
                                                 QStringLiteral("import json, numpy as np\n") + script}, vnt_test::ms(60000));
    if (!p.ok()) {
        qWarning("%s", qPrintable(p.failure()));
        return {};
    }
    // The output is wrapped as the member v of an object so that whatever value the script prints,
    // array or number, comes back as a QJsonValue. The newline print adds is plain white space to
    // the JSON parser.
    return QJsonDocument::fromJson("{\"v\":" + p.out + "}").object().value("v");
}

// Keeps the pairs in the order given and keeps repeated names, since a record is a list and not a
// map. Tests rely on both: some fill entries by position afterwards, and one passes color and
// COLOR together.
LayerRecord layer(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    LayerRecord r;
    for (const auto& [n, v] : pairs) r.emplace_back(QString::fromUtf8(n), QString::fromUtf8(v));
    return r;
}

// Holds what a finished chart needs to stay alive. The view owns the chart once it is built with
// it, so chart is a borrowed pointer that dies with view. Members go in reverse order, so the
// drawer, which was given both pointers, is destroyed before the view. Moving a Drawn leaves those
// pointers valid because only the unique_ptrs change hands.
struct Drawn {
    std::unique_ptr<QChartView> view;
    QChart* chart = nullptr;
    std::unique_ptr<GraphDrawer> drawer;
};

// Draws layers that are expected to be accepted: a CoreError is not caught here and would end the
// test. The view gets its 800 by 600 size before drawing. pixel_columns has to be set before
// draw() to count; 0 leaves the drawer's own value, and a test that needs exact column bounds
// passes a number.
Drawn draw(const DataFrame& df, const std::vector<LayerRecord>& layers, bool legend = true, int pixel_columns = 0) {
    Drawn d;
    d.chart = new QChart();
    d.view = std::make_unique<QChartView>(d.chart);
    d.view->resize(800, 600);
    d.drawer = std::make_unique<GraphDrawer>(df, d.view.get(), d.chart, legend, layers);
    if (pixel_columns > 0) d.drawer->pixel_columns = pixel_columns;
    d.drawer->draw();
    return d;
}

// Draws layers that may be refused and returns the refusal's message, or an empty string when they
// were accepted. Only the message is returned, not the details. Through out the caller also gets
// the chart, so a test can first check that nothing was refused and then look at what was drawn.
QString draw_error(const DataFrame& df, const std::vector<LayerRecord>& layers, Drawn* out = nullptr) {
    Drawn d;
    d.chart = new QChart();
    d.view = std::make_unique<QChartView>(d.chart);
    d.drawer = std::make_unique<GraphDrawer>(df, d.view.get(), d.chart, true, layers);
    QString msg;
    try {
        d.drawer->draw();
    } catch (const CoreError& e) {
        msg = e.message();
    }
    if (out) *out = std::move(d);
    return msg;
}

// Picks the chart's series of one type, subclasses included, in the order they were added. Asking
// for QXYSeries therefore gives lines and scatters alike. The outline of an area series is not
// listed by itself: it is reached through upperSeries().
template <typename T>
QList<T*> series_of(QChart* chart) {
    QList<T*> out;
    for (QAbstractSeries* s : chart->series())
        if (auto* t = qobject_cast<T*>(s)) out << t;
    return out;
}

// What the chart shows as text once laid out: titles, axis titles, tick and category labels.
QStringList shown_texts(QChartView* view) {
    // toPlainText() gives the text after any markup has been read, so a label taken for HTML would
    // show up here without its tags. That is what lets texts_shown_as_typed tell '<b>Oslo</b>'
    // from a bold Oslo.
    QStringList out;
    for (QGraphicsItem* item : view->scene()->items())
        if (auto* t = dynamic_cast<QGraphicsTextItem*>(item); t && t->isVisible()) out << t->toPlainText();
    return out;
}

// The value axis' tick labels as drawn, left to right or bottom to top.
QStringList tick_labels(QChartView* view, Qt::Orientation o) {
    QList<std::pair<double, QString>> at;
    const QRectF area = view->chart()->plotArea();
    for (QGraphicsItem* item : view->scene()->items()) {
        auto* t = dynamic_cast<QGraphicsTextItem*>(item);
        if (!t || !t->isVisible() || t->toPlainText().isEmpty()) continue;
        // The centre of the item's box, taken to scene coordinates, is compared with the plot
        // area. That holds wherever the item has its own origin.
        const QPointF c = t->mapToScene(t->boundingRect().center());
        // X labels are looked for in the 30 pixels under the plot area and Y labels in the 60
        // pixels to its left, which keeps other texts of the chart, such as its title, out of the
        // list.
        if (o == Qt::Horizontal && c.y() > area.bottom() && c.y() < area.bottom() + 30) at << std::pair{c.x(), t->toPlainText()};
        // Scene y grows downwards, so the position is stored negated: labels at y 500 and y 100
        // become -500 and -100, and the ascending sort below puts the lower one on the screen
        // first.
        if (o == Qt::Vertical && c.x() < area.left() && c.x() > area.left() - 60) at << std::pair{-c.y(), t->toPlainText()};
    }
    std::sort(at.begin(), at.end());
    QStringList out;
    for (const auto& [pos, text] : at) out << text;
    return out;
}

// Shows the view and waits until the chart has a real plot area, because labels are placed only
// when the chart is laid out. Call it before shown_texts or tick_labels. The QVERIFY macros return
// from the function they stand in, which is why this one returns void.
void lay_out(Drawn& d) {
    d.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(d.view.get()));
    QTRY_VERIFY(d.chart->plotArea().width() > 100);
    QCoreApplication::processEvents();
}

// A frame as a user makes one: a CSV file loaded, a formula whose EXP overflows to inf (negated, -inf) and a
// group-by whose sum of inf and -inf is NaN, which the grid holds as a blank. Columns k, a_mean and f_sum: rows p,
// q, r hold a_mean 1, 2, 3 and f_sum blank, inf, -inf; then `finite` rows s<i> with a_mean 4 + i and f_sum exp((i % 7) / 2).
DataFrame non_finite_frame(int finite) {
    // Goes through a CSV file, the worksheet's load and its step list, so the values arrive the
    // way a user's do. An empty frame is returned when writing, loading or a step fails, and the
    // caller checks is_valid(). The folder is deleted on return, so the frame has to stand without
    // the file.
    QTemporaryDir dir;
    // e is 1000 in these four rows, and exp(1000) is beyond a double, so EXP gives inf. p has it
    // once with sgn 1 and once with -1, and inf plus -inf is NaN. q stays inf and r becomes -inf.
    // The a values of p are both 1, so its mean is 1.
    QByteArray csv = "k,a,e,sgn\np,1,1000,1\np,1,1000,-1\nq,2,1000,1\nr,3,1000,-1\n";
    for (int i = 0; i < finite; ++i) csv += QStringLiteral("s%1,%2,%3,1\n").arg(i).arg(4 + i).arg((i % 7) / 2.0).toUtf8();
    QFile f(dir.filePath(QStringLiteral("values.csv")));
    if (!f.open(QIODevice::WriteOnly) || f.write(csv) != csv.size()) return {};
    // Closing writes out what QFile still buffers; the load below opens the file by name and would
    // otherwise see it cut short.
    f.close();
    // The tests count rows exactly, up to 100001 finite ones plus p, q and r, so the load is asked
    // for all rows instead of a sample.
    SamplingSettings every_row;
    every_row.sampling_technique = QStringLiteral("All");
    WorksheetManager w({}, every_row);
    if (!w.load(LoadArgs{std::make_shared<LocalFileConnConf>(f.fileName()), std::nullopt}).success) return {};
    VariantOrderedMap agg;
    agg.insert(QStringLiteral("a"), QVariant(QStringList{QStringLiteral("mean")}));
    agg.insert(QStringLiteral("f"), QVariant(QStringList{QStringLiteral("sum")}));
    // The formula step has to come first, because the group-by sums the column f that it creates.
    // The aggregates name the result columns a_mean and f_sum, which the tests look up and choose
    // in the builder.
    const auto results = w.run_step_list(RunArgs{
        {Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("f")},
                                      {StepParam::FORMULA_EXPRESSION, QStringLiteral("EXP(col[e]) * col[sgn]")}}),
         Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QVariant(QStringList{QStringLiteral("k")})},
                                   {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(agg)}})}});
    for (const OPResult& r : results)
        if (!r.success) return {};
    return w.ws()->df();
}

// Puts the held type in front of the value, so a test can tell the integer 2 from the float 2 or
// the text '2', which would print alike. Text is the last alternative tried; std::get would throw
// if the variant held anything else.
QString graph_param_text(const GraphParam& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "bool:true" : "bool:false";
    if (const auto* i = std::get_if<qint64>(&v)) return "int:" + QString::number(*i);
    if (const auto* d = std::get_if<double>(&v)) return "float:" + QString::number(*d);
    return "text:" + std::get<QString>(v);
}

}  // namespace

// One window and one frame serve the whole run. Drawer tests go through draw() or draw_error() on
// a bare chart view. Tab tests go through make_tab(), answer_builder() and open(), in that order,
// and finish with delete_(), which takes the tab's toolbar out of the shared window again.
class TestChartTab : public QObject {
    Q_OBJECT

    std::unique_ptr<TabFixtureWindow> fixture;
    DataFrame sales;  // n int, price double with a null, city text, ts timestamp

    // Makes a tab that has not been opened yet, over sales unless another frame is given. The
    // chart and the toolbar exist from here on, but nothing is drawn before open().
    std::unique_ptr<GraphTab> make_tab(int id = 7, const DataFrame* of = nullptr) {
        const DataFrame& df = of ? *of : sales;
        auto tab = GraphTab::create([&] {
            TabSpec spec;
            spec.tab_id = id;
            spec.tab_name = QStringLiteral("S graph");
            spec.df = df;
            spec.parent_tab_name = QStringLiteral("S");
            spec.column_list = df.columns();
            // type_list runs parallel to column_list: entry c of both describes column c, so they
            // have to be filled in the same order and to the same length.
            for (int c = 0; c < df.column_count(); ++c) spec.type_list << df.dtype_name(c);
            return spec;
        }());
        // create() hands the tab back through its base type. Ownership is released from that
        // pointer and taken over by one of the concrete type, so the tests can reach the chart
        // members directly.
        return std::unique_ptr<GraphTab>(static_cast<GraphTab*>(tab.release()));
    }

    // Answers the chart builder once it shows: `fill` sets it up, then OK or Cancel.
    static void answer_builder(std::function<void(GraphDialog*)> fill, bool ok) {
        // Has to be called before open(), which does not return until the builder has been
        // answered. fill and ok are copied into the callback because it runs after this function
        // has returned. With a null fill the builder is answered as it stands.
        vnt_test::answer_next<GraphDialog>([fill, ok](GraphDialog* d) {
            if (fill) fill(d);
            d->ui->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
    }
    // Sets the builder's fields as a user would, without confirming. An empty x or y selects the
    // dialog's 'no column' entry. Leaving features out clears the text of an earlier layer, which
    // matters when one dialog is filled twice. On a combo box that is not editable, a text missing
    // from the list changes nothing, so names must match exactly.
    static void choose(GraphDialog* d, const QString& kind, const QString& x, const QString& y,
                       const QString& features = {}) {
        d->ui->graphTypeComboBox->setCurrentText(kind);
        d->ui->xAxisComboBox->setCurrentText(x.isEmpty() ? d->SELECT_COLUMN : x);
        d->ui->yAxisComboBox->setCurrentText(y.isEmpty() ? d->SELECT_COLUMN : y);
        d->ui->additionalFeaturesTextEdit->setPlainText(features);
    }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        fixture = std::make_unique<TabFixtureWindow>();
        // The window has to be on screen because a child widget counts as visible only while its
        // parents are, and several tests ask whether the toolbar is visible.
        fixture->win->show();
        // The rows are out of order on purpose: n runs 3, 1, 2, 5, 4, 6, so sorting by the drawer
        // shows. Oslo and Rome appear twice, and the price of the second Oslo row, n = 2, is null.
        // Many expected points below are worked out from these six rows, so a change here changes
        // them too.
        sales = frame(QStringLiteral(
            "SELECT * FROM (VALUES (3, 2.5, 'Oslo', TIMESTAMP '2024-01-03'), (1, 7.25, 'Rome', TIMESTAMP '2024-01-01'), "
            "(2, NULL, 'Oslo', TIMESTAMP '2024-01-02'), (5, 1.0, 'Lima', TIMESTAMP '2024-01-05'), "
            "(4, 40.0, 'Rome', TIMESTAMP '2024-01-04'), (6, 3.5, 'Kyiv', TIMESTAMP '2024-01-06')) t(n, price, city, ts)"));
    }
    void cleanupTestCase() {
        // The frame is dropped while the window still stands, and the window goes before the test
        // program shuts down, instead of both waiting for the test object's destructor.
        sales = DataFrame();
        fixture.reset();
    }

    // ---- parameters and features

    void parameter_values_data() {
        // Each row gives a feature's name and value as typed, the key to look up and the tagged
        // text expected from graph_param_text. A value is trimmed and read as a number where it is
        // a finite one, an integral number becoming an int, so 1e3 gives int:1000. Names are
        // lower-cased but not trimmed, so ' alpha' leaves the default 0.9 under alpha.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("int") << "lw" << "2" << "lw" << "int:2";
        QTest::newRow("integral float") << "lw" << "2.0" << "lw" << "int:2";
        QTest::newRow("scientific") << "bins" << "1e3" << "bins" << "int:1000";
        QTest::newRow("float") << "rwidth" << "0.25" << "rwidth" << "float:0.25";
        QTest::newRow("blanks around a number") << "lw" << " 3 " << "lw" << "int:3";
        QTest::newRow("TRUE") << "showfliers" << "TRUE" << "showfliers" << "bool:true";
        QTest::newRow("False") << "showfliers" << "False" << "showfliers" << "bool:false";
        QTest::newRow("text lower-cased") << "label" << "My Sales" << "label" << "text:my sales";
        QTest::newRow("nan stays text") << "lw" << "nan" << "lw" << "text:nan";
        QTest::newRow("inf stays text") << "lw" << "inf" << "lw" << "text:inf";
        QTest::newRow("overflow stays text") << "lw" << "1e999" << "lw" << "text:1e999";
        QTest::newRow("empty") << "label" << "" << "label" << "text:";
        QTest::newRow("name lower-cased") << "ZORDER" << "1" << "zorder" << "int:1";
        QTest::newRow("alpha overrides") << "Alpha" << "0.3" << "alpha" << "float:0.3";
        QTest::newRow("blank in name is another key") << " alpha" << "0.3" << "alpha" << "float:0.9";
    }
    void parameter_values() {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        LayerRecord rec = layer({{"type", "plot"}, {"x", "n"}, {"y", "price"}});
        rec.emplace_back(name, value);
        // The 3 matches the type, x and y entries that stand before the features, 5 is the default
        // zorder and 0.9 the default alpha. The last row of the table reads that default back.
        const GraphParamDict d = GraphDrawer::_create_graph_dict(rec, 3, 5, 0.9);
        // The key is checked first because at() throws when it is missing, which would end the
        // test without saying which value was expected.
        QVERIFY(d.count(key));
        QCOMPARE(graph_param_text(d.at(key)), expected);
    }

    void parameter_defaults_and_later_key() {
        // color is given twice in different case. Both names fold to the same key and the later
        // one wins, its value lower-cased as well. zorder and alpha are not given, so they come
        // from the arguments.
        const LayerRecord rec = layer({{"type", "hist"}, {"x", "n"}, {"color", "red"}, {"COLOR", "Blue"}});
        const GraphParamDict d = GraphDrawer::_create_graph_dict(rec, 2, 10, 0.9);
        QCOMPARE(graph_param_text(d.at("color")), QStringLiteral("text:blue"));
        QCOMPARE(graph_param_text(d.at("zorder")), QStringLiteral("int:10"));
        QCOMPARE(graph_param_text(d.at("alpha")), QStringLiteral("float:0.9"));
        // Without a default alpha the key is left out altogether, rather than set to some neutral
        // value. Boxplot layers refuse the feature alpha, so it must not slip in by default.
        const GraphParamDict box = GraphDrawer::_create_graph_dict(layer({{"type", "boxplot"}, {"x", "n"}}), 2, 0, std::nullopt);
        QVERIFY(!box.count("alpha"));
    }

    void feature_refusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("feature");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::newRow("hist linestyle") << "hist" << "linestyle=--" << "Hist layers do not accept the feature 'linestyle'";
        QTest::newRow("box alpha") << "boxplot" << "alpha=0.5" << "Boxplot layers do not accept the feature 'alpha'";
        QTest::newRow("barh width") << "barh" << "width=0.5" << "Barh layers do not accept the feature 'width'";
        QTest::newRow("bar width") << "bar" << "width=0.5" << "";
        QTest::newRow("plot ls") << "plot" << "ls=--" << "";
        // data, s and c are arguments the layer already passes itself, so giving one as a feature
        // is refused with its own message, different from the one for a name the kind does not
        // know.
        QTest::newRow("plot data twice") << "plot" << "data=x" << "plot() got multiple values for argument 'data'";
        QTest::newRow("scatter s twice") << "scatter" << "s=4" << "scatter() got multiple values for argument 's'";
        QTest::newRow("scatter c twice") << "scatter" << "c=red" << "scatter() got multiple values for argument 'c'";
        QTest::newRow("code is never run") << "plot" << "__import__('os')=1" << "Plot layers do not accept the feature '__import__('os')'";
    }
    void feature_refusals() {
        QFETCH(QString, kind);
        QFETCH(QString, feature);
        QFETCH(QString, message);
        LayerRecord rec{{"type", kind}, {"x", "n"}};
        // Histograms and box plots take only an x column. The other kinds need y next, and a
        // scatter also needs its s and c entries, empty here for a fixed size and colour. Features
        // come after these, so the order of the appends matters.
        if (kind != "hist" && kind != "boxplot") rec.emplace_back("y", "price");
        if (kind == "scatter") rec.insert(rec.end(), {{"s", ""}, {"c", ""}});
        // The text is cut at its first '=', so 'linestyle=--' gives the name linestyle and the
        // value '--'.
        const qsizetype eq = feature.indexOf('=');
        rec.emplace_back(feature.left(eq), feature.mid(eq + 1));
        QCOMPARE(draw_error(sales, {rec}), message);
    }

    // Checks the short letter, the tab: palette, a named colour and a hex value. Where the text is
    // no colour the result is an empty optional, as for a hex value of five digits; when a layer
    // is drawn, the same case becomes a refusal that quotes the text.
    void colours() {
        QCOMPARE(GraphDrawer::parse_color("r").value(), QColor("#ff0000"));
        QCOMPARE(GraphDrawer::parse_color("tab:orange").value(), QColor("#ff7f0e"));
        QCOMPARE(GraphDrawer::parse_color("steelblue").value(), QColor("steelblue"));
        QCOMPARE(GraphDrawer::parse_color("#102030").value(), QColor("#102030"));
        QVERIFY(!GraphDrawer::parse_color("#12345"));
        QVERIFY(!GraphDrawer::parse_color("notacolour"));
        QCOMPARE(draw_error(sales, {layer({{"type", "plot"}, {"x", "n"}, {"y", "price"}, {"color", "nocolour"}})}),
                 QStringLiteral("Invalid color: 'nocolour'"));
    }

    // ---- layers against numpy

    void histogram_matches_numpy_data() {
        QTest::addColumn<QString>("bins");  // empty: the default
        QTest::newRow("default bins") << "";
        QTest::newRow("bins=4") << "4";
        QTest::newRow("bins=1") << "1";
    }
    void histogram_matches_numpy() {
        QFETCH(QString, bins);
        LayerRecord rec = layer({{"type", "hist"}, {"x", "price"}});
        if (!bins.isEmpty()) rec.emplace_back("bins", bins);
        Drawn d = draw(sales, {rec});
        const auto areas = series_of<QAreaSeries>(d.chart);
        QCOMPARE(areas.size(), 1);
        const QList<QPointF> pts = areas[0]->upperSeries()->points();
        // The five numbers are the non-null prices of sales, written out by hand, so they have to
        // follow any change to that frame. An empty bins value leaves the feature out and is
        // compared with numpy's 10 bins.
        const QJsonArray ref = numpy(QStringLiteral("c, e = np.histogram(np.array([2.5, 7.25, 1.0, 40.0, 3.5]), %1)\n"
                                                    "print(json.dumps([c.tolist(), e.tolist()]))")
                                         .arg(bins.isEmpty() ? "10" : bins))
                                   .toArray();
        const QJsonArray counts = ref[0].toArray(), edges = ref[1].toArray();
        // A bar is four points of the outline: up the left side, along the top and down the right,
        // with points 1 and 2 as the top corners. With 4 bins over 1 to 40 a bin is 9.75 wide, so
        // the first bar runs from 2.4625 to 9.2875 and is 4 high.
        QCOMPARE(pts.size(), counts.size() * 4);
        for (qsizetype b = 0; b < counts.size(); ++b) {
            // Each bar is 0.7 of its bin wide, centred, as tall as numpy's count.
            const double lo = edges[b].toDouble(), hi = edges[b + 1].toDouble();
            QCOMPARE(pts[b * 4 + 1].y(), counts[b].toDouble());
            QCOMPARE(pts[b * 4 + 1].x(), (lo + hi) / 2 - (hi - lo) * 0.35);
            QCOMPARE(pts[b * 4 + 2].x(), (lo + hi) / 2 + (hi - lo) * 0.35);
        }
        // One layer: the X title is the column, the Y title empty.
        QCOMPARE(d.chart->axes(Qt::Horizontal).first()->titleText(), QStringLiteral("price"));
        QCOMPARE(d.chart->axes(Qt::Vertical).first()->titleText(), QString());
        // The first layer is fully opaque; the 0.9 seen in two_layers_stack_and_fade applies to
        // later ones.
        QCOMPARE(areas[0]->opacity(), 1.0);
    }

    void histogram_range_matches_numpy() {
        // Values outside the given range are not counted. With four bins over 0 to 8 the edges are
        // 0, 2, 4, 6, 8 and the counts 1, 2, 0, 1; the price 40 falls out.
        const Histogram h = sales.histogram("price", 4, std::pair{0.0, 8.0});
        const QJsonArray ref = numpy("c, e = np.histogram(np.array([2.5, 7.25, 1.0, 40.0, 3.5]), 4, range=(0, 8))\n"
                                     "print(json.dumps([c.tolist(), e.tolist()]))")
                                   .toArray();
        for (int b = 0; b < 4; ++b) QCOMPARE(double(h.counts[size_t(b)]), ref[0].toArray()[b].toDouble());
        for (int b = 0; b < 5; ++b) QCOMPARE(h.edges[size_t(b)], ref[1].toArray()[b].toDouble());
    }

    void box_matches_numpy() {
        // Worked through: the quartiles are 1.75 and 3.625 with the median 2.75, so the box is
        // 1.875 long and the fences lie 2.8125 beyond it, at -1.0625 and 6.4375. The whiskers stop
        // at the last values inside, 1 and 4, and -20 and 30 are left as fliers. The null takes no
        // part.
        const DataFrame df = frame("SELECT * FROM (VALUES (1.0), (2.0), (NULL), (2.5), (3.0), (3.5), (4.0), (30.0), (-20.0)) t(v)");
        Drawn d = draw(df, {layer({{"type", "boxplot"}, {"x", "v"}, {"vert", "true"}})});
        const QJsonArray ref = numpy(
                                   "x = np.array([1.0, 2.0, 2.5, 3.0, 3.5, 4.0, 30.0, -20.0])\n"
                                   "q1, med, q3 = np.percentile(x, [25, 50, 75]); i = q3 - q1\n"
                                   "lo = x[x >= q1 - 1.5 * i].min(); hi = x[x <= q3 + 1.5 * i].max()\n"
                                   "f = sorted(x[(x < lo) | (x > hi)].tolist())\n"
                                   "print(json.dumps([q1, med, q3, lo, hi, f]))")
                                   .toArray();
        // A box is drawn as several plain series, told apart only by the property vnt_box_part.
        // The box's first two points hold the quartiles. The outer end of a whisker is the first
        // point of the low one and the second point of the high one.
        QMap<QString, QList<QPointF>> parts;
        for (QAbstractSeries* s : d.chart->series())
            if (auto* xy = qobject_cast<QXYSeries*>(s)) parts[s->property("vnt_box_part").toString()] = xy->points();
        QCOMPARE(parts["box"][0].x(), ref[0].toDouble());
        QCOMPARE(parts["box"][1].x(), ref[2].toDouble());
        QCOMPARE(parts["median"][0].x(), ref[1].toDouble());
        QCOMPARE(parts["whisker_low"][0].x(), ref[3].toDouble());
        QCOMPARE(parts["whisker_high"][1].x(), ref[4].toDouble());
        QList<double> fliers;
        for (const QPointF& p : parts["fliers"]) {
            fliers << p.x();
            QCOMPARE(p.y(), 1.0);  // horizontal at y = 1
        }
        QList<double> want;
        for (const QJsonValue& v : ref[5].toArray()) want << v.toDouble();
        // numpy's list is sorted, so this also fixes the order of the fliers, lowest first.
        QCOMPARE(fliers, want);
    }

    void plot_in_x_order_frame_untouched() {
        Drawn d = draw(sales, {layer({{"type", "plot"}, {"x", "n"}, {"y", "price"}})});
        const auto lines = series_of<QLineSeries>(d.chart);
        QCOMPARE(lines.size(), 1);
        // The null price row is left out; the rest come by ascending n.
        QCOMPARE(lines[0]->points(), (QList<QPointF>{{1, 7.25}, {3, 2.5}, {4, 40}, {5, 1}, {6, 3.5}}));
        // The drawer sorts for the line only: the first two rows of the frame still hold n = 3 and
        // n = 1, as loaded.
        QCOMPARE(sales.value_text(0, 0), QStringLiteral("3"));
        QCOMPARE(sales.value_text(1, 0), QStringLiteral("1"));
    }

    void two_layers_stack_and_fade() {
        // The second layer's zorder of -1 is below the first layer's default, so it is added to
        // the chart first and comes out as lines[0]. Series order is what stacks them, hence the
        // swapped indexes in the checks below.
        Drawn d = draw(sales, {layer({{"type", "plot"}, {"x", "n"}, {"y", "price"}, {"label", "first"}}),
                               layer({{"type", "plot"}, {"x", "n"}, {"y", "n"}, {"zorder", "-1"}})});
        const auto lines = series_of<QLineSeries>(d.chart);
        QCOMPARE(lines.size(), 2);
        // zorder -1 puts the second layer under the first; it keeps the 0.9 opacity of later layers.
        QCOMPARE(lines[0]->opacity(), 0.9);
        QCOMPARE(lines[1]->opacity(), 1.0);
        QCOMPARE(lines[1]->name(), QStringLiteral("first"));
        // With more than one layer the axis gets no title, as no single column names it. A single
        // layer uses its column, as histogram_matches_numpy shows.
        QCOMPARE(d.chart->axes(Qt::Horizontal).first()->titleText(), QString());
        // The general legend lists only labelled series.
        QVERIFY(d.chart->legend()->isVisible());
        for (QLegendMarker* m : d.chart->legend()->markers()) QCOMPARE(m->isVisible(), m->series() == lines[1]);
        // Colours of the cycle follow the order of the layers, not the stacking: the first layer
        // keeps colour 0 although it is drawn on top.
        QCOMPARE(lines[1]->pen().color(), GraphDrawer::cycle_color(0));
        QCOMPARE(lines[0]->pen().color(), GraphDrawer::cycle_color(1));
    }

    void scatter_sizes_colours_and_legends() {
        // One row per case: s = 100 gives a marker of size 10, its square root; a negative size
        // and a missing one draw nothing. c runs from 0 to 10, so the first point takes the low
        // end of the colour scale.
        const DataFrame df = frame("SELECT * FROM (VALUES (1, 1, 100.0, 0.0), (2, 2, -4.0, 5.0), (3, 3, NULL, 10.0)) t(x, y, s, c)");
        Drawn d = draw(df, {layer({{"type", "scatter"}, {"x", "x"}, {"y", "y"}, {"s", "s"}, {"c", "c"}, {"label", "pts"}})});
        const auto sc = series_of<QScatterSeries>(d.chart);
        QCOMPARE(sc.size(), 1);
        QCOMPARE(sc[0]->pointConfiguration(0).value(QXYSeries::PointConfiguration::Size).toDouble(), 10.0);
        QCOMPARE(sc[0]->pointConfiguration(1).value(QXYSeries::PointConfiguration::Visibility).toBool(), false);
        QCOMPARE(sc[0]->pointConfiguration(2).value(QXYSeries::PointConfiguration::Visibility).toBool(), false);
        QCOMPARE(sc[0]->pointConfiguration(0).value(QXYSeries::PointConfiguration::Color).value<QColor>(),
                 GraphDrawer::viridis(0));
        QStringList boxes;
        // The size and colour legends are not part of QLegend. They are items under the chart that
        // carry their kind in data(0) and their corner in data(1), and other child items have no
        // text there. With legends turned off none of them may be present.
        for (QGraphicsItem* item : d.chart->childItems())
            if (!item->data(0).toString().isEmpty()) boxes << item->data(0).toString() + "@" + item->data(1).toString();
        boxes.sort();
        QCOMPARE(boxes, QStringList({"color_legend@upper left", "size_legend@lower right"}));
        // A scatter-only chart has no general legend, label or not.
        QVERIFY(!d.chart->legend()->isVisible());
        Drawn quiet = draw(df, {layer({{"type", "scatter"}, {"x", "x"}, {"y", "y"}, {"s", "s"}, {"c", "c"}})}, false);
        for (QGraphicsItem* item : quiet.chart->childItems()) QVERIFY(item->data(0).toString().isEmpty());
    }

    // A text colour column colours by category: one series per value in first-met order, each in the next
    // colour of the cycle and named in the legend; a missing value draws nothing.
    void scatter_coloured_by_category() {
        const DataFrame df = frame("SELECT * FROM (VALUES (1, 1, 'Oslo'), (2, 4, 'Rome'), (3, 9, 'Oslo'), (4, 16, NULL), "
                                   "(5, 25, 'Paris')) t(x, y, city)");
        Drawn d = draw(df, {layer({{"type", "scatter"}, {"x", "x"}, {"y", "y"}, {"s", ""}, {"c", "city"}})});
        const auto sc = series_of<QScatterSeries>(d.chart);
        QCOMPARE(sc.size(), 3);
        QCOMPARE(sc[0]->name(), QStringLiteral("city: Oslo"));
        QCOMPARE(sc[1]->name(), QStringLiteral("city: Rome"));
        QCOMPARE(sc[2]->name(), QStringLiteral("city: Paris"));
        QCOMPARE(sc[0]->points(), (QList<QPointF>{{1, 1}, {3, 9}}));
        QCOMPARE(sc[1]->points(), (QList<QPointF>{{2, 4}}));
        QCOMPARE(sc[2]->points(), (QList<QPointF>{{5, 25}}));
        for (int k = 0; k < 3; ++k) QCOMPARE(sc[k]->color(), GraphDrawer::cycle_color(k));
        // No label was given, yet the legend shows: category series carry names of their own. A
        // scatter coloured by numbers has no general legend, as the test above checks.
        QVERIFY(d.chart->legend()->isVisible());
        int shown = 0;
        for (QLegendMarker* m : d.chart->legend()->markers()) shown += m->isVisible() ? 1 : 0;
        QCOMPARE(shown, 3);
    }

    void bars_group_by_category() {
        Drawn d = draw(sales, {layer({{"type", "bar"}, {"x", "city"}, {"y", "price"}})});
        auto* bars = series_of<QBarSeries>(d.chart).value(0);
        QVERIFY(bars);
        auto* axis = qobject_cast<QBarCategoryAxis*>(d.chart->axes(Qt::Horizontal).first());
        QCOMPARE(axis->categories(), QStringList({"Oslo", "Rome", "Lima", "Kyiv"}));
        QCOMPARE(bars->barSets()[0]->at(1), 40.0);  // Rome: the taller of 7.25 and 40
        // Rome holds two rows: the chart says which one its bar shows.
        QCOMPARE(d.drawer->subtitles,
                 QStringList({"Each bar shows the largest price of its city (the most negative where all are below 0)"}));
        // When no category holds more than one row, each bar stands for that row's value and the
        // explaining subtitle stays away.
        const DataFrame once = frame("SELECT * FROM (VALUES ('a', 1.0), ('b', 2.0)) t(k, v)");
        QVERIFY(draw(once, {layer({{"type", "bar"}, {"x", "k"}, {"y", "v"}})}).drawer->subtitles.isEmpty());
        // A horizontal bar takes its lengths from x and its categories from y, so the axis titles
        // stay with the columns as they were chosen.
        Drawn h = draw(sales, {layer({{"type", "barh"}, {"x", "price"}, {"y", "city"}})});
        QCOMPARE(h.chart->axes(Qt::Horizontal).first()->titleText(), QStringLiteral("price"));
        QCOMPARE(h.chart->axes(Qt::Vertical).first()->titleText(), QStringLiteral("city"));
        // 1500 distinct keys give 1500 bars, which is refused with the count in the message
        // instead of being drawn.
        const DataFrame many = frame("SELECT 'c' || i AS k, i AS v FROM range(1500) r(i)");
        QCOMPARE(draw_error(many, {layer({{"type", "bar"}, {"x", "k"}, {"y", "v"}})}),
                 QStringLiteral("Too many bars (1500); group the data first or use a histogram"));
    }

    void axis_kind_mismatch_and_unknown_kind() {
        // A shared X axis can hold only one kind of value. The first layer decides it, and a later
        // layer of another kind is refused with both kinds named. An unknown chart type is refused
        // as well, even when a valid layer comes before it.
        QCOMPARE(draw_error(sales, {layer({{"type", "hist"}, {"x", "price"}}), layer({{"type", "bar"}, {"x", "city"}, {"y", "n"}})}),
                 QStringLiteral("Layer 2 cannot share the X axis of layer 1 (numeric and text)"));
        QCOMPARE(draw_error(sales, {layer({{"type", "plot"}, {"x", "ts"}, {"y", "n"}}), layer({{"type", "plot"}, {"x", "n"}, {"y", "n"}})}),
                 QStringLiteral("Layer 2 cannot share the X axis of layer 1 (date-time and numeric)"));
        QCOMPARE(draw_error(sales, {layer({{"type", "plot"}, {"x", "n"}, {"y", "price"}}), layer({{"type", "pie"}, {"x", "n"}})}),
                 QStringLiteral("Unknown chart type pie"));
        QCOMPARE(draw_error(sales, {layer({{"type", "plot"}, {"x", "n"}})}), QStringLiteral("list index out of range"));
        // An empty list of layers is no error: the chart simply stays without series.
        Drawn empty = draw(sales, {});
        QVERIFY(empty.chart->series().isEmpty());
        QVERIFY(empty.view->isVisible() || !empty.view->isHidden());
    }

    // Names holding placeholders of QString::arg: each layer's SQL keeps them whole (bars, a decimated line,
    // a thinned scatter).
    void layers_over_placeholder_names_data() {
        // QString::arg replaces the lowest numbered placeholder in the text it has so far, names
        // already inserted included. With 'SELECT %1, %2' a first arg(\"share%1\") gives 'SELECT
        // share%1, %2', and a chained second one would then fill the name and not %2. %L1 is the
        // localized form of the same placeholder.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::newRow("bar") << "bar" << "share%1" << "x%2";
        QTest::newRow("bar, %L1 values") << "bar" << "share%1" << "%L1 rate";
        QTest::newRow("decimated line") << "plot" << "x%2" << "%L1 rate";
        QTest::newRow("decimated line, %1 values") << "plot" << "x%2" << "share%1 n";
        QTest::newRow("thinned scatter") << "scatter" << "x%2" << "%L1 rate";
        QTest::newRow("thinned scatter, %1 first") << "scatter" << "share%1 n" << "x%2";
    }
    void layers_over_placeholder_names() {
        QFETCH(QString, kind);
        QFETCH(QString, x);
        QFETCH(QString, y);
        // 120000 rows are enough for the line to be decimated and the scatter to be thinned, so
        // the SQL of those paths is used too. share%1 has only the five values c0 to c4, which
        // keeps the bar cases small.
        const DataFrame df = frame(
            "SELECT 'c' || (i % 5) AS \"share%1\", i AS \"x%2\", (i % 97) * 1.5 AS \"%L1 rate\", i % 89 AS \"share%1 n\" "
            "FROM range(120000) r(i)");
        // layer() takes string literals, so the record is made with empty values and filled by
        // position from the fetched texts.
        LayerRecord l = layer({{"type", ""}, {"x", ""}, {"y", ""}});
        l[0].second = kind;
        l[1].second = x;
        l[2].second = y;
        if (kind == QLatin1String("scatter")) l.insert(l.end(), {{QStringLiteral("s"), QString()}, {QStringLiteral("c"), QString()}});
        Drawn d;
        // An empty message means that the SQL ran with the names whole. The checks after it make
        // sure that the right data came back as well.
        QCOMPARE(draw_error(df, {l}, &d), QString());
        QCOMPARE(d.chart->series().size(), 1);
        if (kind == QLatin1String("bar")) QCOMPARE(series_of<QBarSeries>(d.chart)[0]->barSets()[0]->count(), 5);
        if (kind == QLatin1String("plot")) QVERIFY(series_of<QLineSeries>(d.chart)[0]->count() > 100);
        if (kind == QLatin1String("scatter")) QVERIFY(d.drawer->subtitles.value(0).endsWith(QLatin1String(" of 120000 points shown")));
    }

    void decimation_keeps_pixel_extremes() {
        // sin gives slow waves and i % 97 a fast ripple, so a pixel column has extremes that
        // picking every n-th row would miss. The random row order shows that the drawer sorts by
        // itself.
        const DataFrame big = frame("SELECT i AS x, sin(i / 37.0) * 100 + (i % 97) AS y FROM range(60000) r(i) ORDER BY random()");
        const int w = 300;
        Drawn d = draw(big, {layer({{"type", "plot"}, {"x", "x"}, {"y", "y"}})}, true, w);
        const QList<QPointF> pts = series_of<QLineSeries>(d.chart)[0]->points();
        // At most four points are kept per pixel column and at least one, so 60000 rows come down
        // to between 300 and 1200 points at 300 columns.
        QVERIFY(pts.size() <= 4 * w);
        QVERIFY(pts.size() >= w);
        // Every pixel column shows the same lowest and highest value as the full series.
        ConnLease c = engine_glbl().connect();
        // The reference is computed from all rows. x runs from 0 to 59999, so x / 59999 * 300
        // gives the column; the last x gives exactly 300, which LEAST brings back to 299. The loop
        // over the drawn points uses the same formula, so both sides share their column borders.
        const auto full = c.query_rows(SqlQuery{
            QStringLiteral("SELECT LEAST(%1 - 1, CAST(floor(x / 59999.0 * %1) AS BIGINT)) px, min(y), max(y) FROM %2 GROUP BY px ORDER BY px")
                .arg(w)
                .arg(big.table_ref()),
            {}});
        QMap<int, std::pair<double, double>> got;
        for (const QPointF& p : pts) {
            const int px = std::min(w - 1, int(std::floor(p.x() / 59999.0 * w)));
            auto it = got.find(px);
            if (it == got.end()) got[px] = {p.y(), p.y()};
            else it->first = std::min(it->first, p.y()), it->second = std::max(it->second, p.y());
        }
        // Equal sizes mean that no pixel column lost its points. Without this check a column
        // missing from the line would only show up as a default pair in the comparison below.
        QCOMPARE(got.size(), qsizetype(full.size()));
        for (const auto& row : full) {
            const int px = int(row[0].as_int());
            QCOMPARE(got[px].first, row[1].as_double());
            QCOMPARE(got[px].second, row[2].as_double());
        }
        // The points have to run from left to right, or the line would double back on itself.
        for (qsizetype i = 1; i < pts.size(); ++i) QVERIFY(pts[i - 1].x() <= pts[i].x());
    }

    void scatter_thinning_says_so() {
        // x runs over 500 values and y over 240, so no two of the 120000 points fall together.
        const DataFrame big = frame("SELECT i % 500 AS x, i // 500 AS y FROM range(120000) r(i)");
        Drawn d = draw(big, {layer({{"type", "scatter"}, {"x", "x"}, {"y", "y"}, {"s", ""}, {"c", ""}})}, true, 100);
        const qsizetype shown = series_of<QScatterSeries>(d.chart)[0]->count();
        QVERIFY(shown < 120000);
        // The count named in the subtitle has to be the number of points really in the series, not
        // an estimate.
        QCOMPARE(d.drawer->subtitles, QStringList({QStringLiteral("%1 of 120000 points shown").arg(shown)}));
    }

    // Text goes on category axes: X labels sorted for a line, as the rows meet them for a scatter; labels
    // an earlier layer placed keep their places, and a line walks the axis from left to right.
    void text_on_category_axes_data() {
        QTest::addColumn<QList<QStringList>>("layers");  // kind, x, y
        QTest::addColumn<QStringList>("x_labels");
        QTest::addColumn<QStringList>("y_labels");
        QTest::addColumn<QList<QPointF>>("points");  // of the last layer
        const QStringList none;
        // A text value is drawn at the index of its label. Sorted labels put Kyiv at 0, Lima at 1,
        // Oslo at 2 and Rome at 3. Rome's two prices both stand at 3, and the Oslo row without a
        // price is left out.
        QTest::newRow("line over text X") << QList<QStringList>{{"plot", "city", "price"}}
                                          << QStringList{"Kyiv", "Lima", "Oslo", "Rome"} << none
                                          << QList<QPointF>{{0, 3.5}, {1, 1}, {2, 2.5}, {3, 7.25}, {3, 40}};
        // On Y the labels follow the line as it goes through ascending n: n = 1 is Rome and gets
        // 0, n = 2 is Oslo and gets 1, and Lima and Kyiv come later.
        QTest::newRow("line over text Y") << QList<QStringList>{{"plot", "n", "city"}} << none
                                          << QStringList{"Rome", "Oslo", "Lima", "Kyiv"}
                                          << QList<QPointF>{{1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 2}, {6, 3}};
        QTest::newRow("scatter over text X") << QList<QStringList>{{"scatter", "city", "price"}}
                                             << QStringList{"Oslo", "Rome", "Lima", "Kyiv"} << none
                                             << QList<QPointF>{{0, 2.5}, {1, 7.25}, {2, 1}, {1, 40}, {3, 3.5}};
        // The bars placed Oslo first, so the line keeps that order instead of sorting. It still
        // walks left to right by label index, and rows with the same label stay in the frame's
        // order: Oslo's n = 3 comes before its n = 2.
        QTest::newRow("line on the bars' categories") << QList<QStringList>{{"bar", "city", "price"}, {"plot", "city", "n"}}
                                                      << QStringList{"Oslo", "Rome", "Lima", "Kyiv"} << none
                                                      << QList<QPointF>{{0, 3}, {0, 2}, {1, 1}, {1, 4}, {2, 5}, {3, 6}};
    }
    void text_on_category_axes() {
        QFETCH(QList<QStringList>, layers);
        QFETCH(QStringList, x_labels);
        QFETCH(QStringList, y_labels);
        QFETCH(QList<QPointF>, points);
        std::vector<LayerRecord> recs;
        for (const QStringList& l : layers) {
            LayerRecord r{{"type", l[0]}, {"x", l[1]}, {"y", l[2]}};
            if (l[0] == "scatter") r.insert(r.end(), {{"s", ""}, {"c", ""}});
            recs.push_back(r);
        }
        Drawn d = draw(sales, recs);
        // Gives the labels of a category axis, or an empty list when the axis is of another kind.
        // The empty lists in the table thus also say that this axis must not be a category axis.
        auto labels = [&](Qt::Orientation o) {
            auto* axis = qobject_cast<QBarCategoryAxis*>(d.chart->axes(o).first());
            return axis ? axis->categories() : QStringList();
        };
        QCOMPARE(labels(Qt::Horizontal), x_labels);
        QCOMPARE(labels(Qt::Vertical), y_labels);
        // The expected points belong to the last layer, and its series is the last one added to
        // the chart. The cast also fails if that layer came out as bars.
        auto* xy = qobject_cast<QXYSeries*>(d.chart->series().last());
        QVERIFY(xy);
        QCOMPARE(xy->points(), points);
        // The points sit on their labels as drawn.
        lay_out(d);
        const QStringList shown = shown_texts(d.view.get());
        for (const QString& label : x_labels + y_labels) QVERIFY2(shown.contains(label), qPrintable(label));
    }

    void too_many_categories_refused() {
        // The limit holds for text on either axis, and the message names the layer and the axis,
        // so the same frame is drawn with k on X and then on Y.
        const DataFrame many = frame("SELECT 'c' || i AS k, i AS v FROM range(1500) r(i)");
        QCOMPARE(draw_error(many, {layer({{"type", "plot"}, {"x", "k"}, {"y", "v"}})}),
                 QStringLiteral("Layer 1: too many categories on the X axis (1500); group the data first"));
        QCOMPARE(draw_error(many, {layer({{"type", "scatter"}, {"x", "v"}, {"y", "k"}, {"s", ""}, {"c", ""}})}),
                 QStringLiteral("Layer 1: too many categories on the Y axis (1500); group the data first"));
    }

    // Axes end where the data ends: a histogram at its first and last edge, a box at its lowest and
    // highest value, with its one position tick.
    void axes_at_the_data_extent_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("values");
        QTest::addColumn<QStringList>("x_ends");   // the X axis' first and last tick label
        QTest::addColumn<QStringList>("y_ticks");  // empty: not checked
        QTest::newRow("histogram") << "hist" << "(-1.6), (3.0), (3.1), (10.0), (35.6), (NULL)" << QStringList{"-1.6", "35.6"}
                                   << QStringList();
        QTest::newRow("box") << "boxplot" << "(1.0), (2.0), (2.5), (3.0), (3.5), (4.0), (30.0), (-20.0), (NULL)"
                             << QStringList{"-20.0", "30.0"} << QStringList{"1"};
    }
    void axes_at_the_data_extent() {
        QFETCH(QString, kind);
        QFETCH(QString, values);
        QFETCH(QStringList, x_ends);
        QFETCH(QStringList, y_ticks);
        const DataFrame df = frame("SELECT * FROM (VALUES " + values + ") t(v)");
        Drawn d = draw(df, {LayerRecord{{"type", kind}, {"x", "v"}}});
        auto* x = qobject_cast<QValueAxis*>(d.chart->axes(Qt::Horizontal).first());
        auto* y = qobject_cast<QValueAxis*>(d.chart->axes(Qt::Vertical).first());
        QVERIFY(x && y);
        // The axis bounds are written with one decimal so that they can be compared with the same
        // expected texts as the tick labels drawn further down.
        QCOMPARE(QStringList({QString::number(x->min(), 'f', 1), QString::number(x->max(), 'f', 1)}), x_ends);
        lay_out(d);
        const QStringList xt = tick_labels(d.view.get(), Qt::Horizontal);
        // first() and last() need entries, and two labels are the least that can show both ends of
        // the axis. A failure prints what was found.
        QVERIFY2(xt.size() >= 2, qPrintable(xt.join('|')));
        QCOMPARE(QStringList({xt.first(), xt.last()}), x_ends);
        if (kind == "boxplot") {
            // The box keeps half its height clear above and below.
            QCOMPARE(std::pair(y->min(), y->max()), std::pair(0.5, 1.5));
            QCOMPARE(tick_labels(d.view.get(), Qt::Vertical), y_ticks);
        } else {
            // The histogram's ten bins are 3.72 wide, so 3.0 and 3.1 share the second one, from
            // 2.12 to 5.84, while the other values stand alone. The tallest bar is 2, and the axis
            // runs from 0 to just that.
            QCOMPARE(y->min(), 0.0);
            QCOMPARE(y->max(), 2.0);
        }
    }

    // Date-time columns on the X axis: the axis spans every layer's own range, from the first to the last instant.
    void date_time_axes_data() {
        QTest::addColumn<QList<QStringList>>("layers");  // kind, x[, y]
        QTest::newRow("lines") << QList<QStringList>{{"plot", "ts", "part"}, {"plot", "ts", "n"}};
        QTest::newRow("scatters") << QList<QStringList>{{"scatter", "ts", "part"}, {"scatter", "ts", "n"}};
        QTest::newRow("histogram") << QList<QStringList>{{"hist", "ts"}};
    }
    void date_time_axes() {
        QFETCH(QList<QStringList>, layers);
        // `part` is missing at both ends, so the first layer alone spans only 2024-01-02 to 01-05 12:00.
        const DataFrame df = frame("SELECT * FROM (VALUES (TIMESTAMP '2024-01-03 06:00', 1.0, 1), (TIMESTAMP '2024-01-01', NULL, 2), "
                                   "(TIMESTAMP '2024-01-02', 2.0, 3), (TIMESTAMP '2024-01-06 18:00', NULL, 4), "
                                   "(TIMESTAMP '2024-01-05 12:00', 3.0, 5)) t(ts, part, n)");
        std::vector<LayerRecord> recs;
        for (const QStringList& l : layers) {
            LayerRecord r{{"type", l[0]}, {"x", l[1]}};
            if (l.size() > 2) r.emplace_back("y", l[2]);
            if (l[0] == "scatter") r.insert(r.end(), {{"s", ""}, {"c", ""}});
            recs.push_back(r);
        }
        Drawn d = draw(df, recs);
        auto* x = qobject_cast<QDateTimeAxis*>(d.chart->axes(Qt::Horizontal).first());
        QVERIFY(x);
        // The timestamps are compared as UTC, so the time zone of the machine does not move the
        // expected ends. Both ends come from rows where part is missing: the second layer, or the
        // histogram over ts alone, has to bring them in.
        QCOMPARE(x->min().toUTC(), QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(x->max().toUTC(), QDateTime(QDate(2024, 1, 6), QTime(18, 0), Qt::UTC));
        if (layers.size() == 1) {
            // numpy's bins over the instants: five values, the last edge inclusive.
            const auto areas = series_of<QAreaSeries>(d.chart);
            QCOMPARE(areas.size(), 1);
            double total = 0;
            const QList<QPointF> pts = areas[0]->upperSeries()->points();
            // Point 1 of every four is the top left corner of a bar, so these heights add up to
            // the number of instants counted. 40 points are the ten default bins.
            for (qsizetype b = 1; b < pts.size(); b += 4) total += pts[b].y();
            QCOMPARE(total, 5.0);
            QCOMPARE(pts.size(), 40);
        }
    }

    // ---- the tab

    void cancel_gives_no_tab() {
        auto tab = make_tab();
        answer_builder(nullptr, false);
        QVERIFY(!tab->open());
        QVERIFY(!fixture->win->findChildren<QToolBar*>().contains(tab->nav_toolbar.data()) || !tab->nav_toolbar->isVisible());
        // Cancelling leaves the state as it was before open(). A refused drawing is different: see
        // unknown_feature_popup_and_no_tab, where it has moved on to PROCESSING.
        QCOMPARE(tab->state(), TabState::UNKNOWN);
        // delete_() also has to remove the toolbar of a tab that was never opened, since the
        // toolbar is made with the tab. nav_toolbar then turns null.
        tab->delete_();
        QVERIFY(!tab->nav_toolbar);
    }

    void confirm_draws_and_places_toolbar_data() {
        QTest::addColumn<bool>("add_first");
        QTest::newRow("layers in the list") << true;
        QTest::newRow("empty list: the current settings") << false;
    }
    void confirm_draws_and_places_toolbar() {
        QFETCH(bool, add_first);
        auto tab = make_tab(12);
        // add_layer() puts the current settings into the list, so the first case ends with two
        // layers. In the second case the list is empty when OK is pressed, and the current
        // settings become the one layer.
        answer_builder([add_first](GraphDialog* d) {
            choose(d, "Plot", "n", "price", "label=Price");
            if (add_first) {
                d->add_layer();
                choose(d, "Histogram", "price", "");
                d->add_layer();
            }
            d->ui->titleLineEdit->setText("Sales");
        }, true);
        QVERIFY(tab->open());
        QCOMPARE(tab->tab_widget->objectName(), QStringLiteral("tabwidget_12"));
        QCOMPARE(tab->layer_struct.size(), size_t(add_first ? 2 : 1));
        QCOMPARE(tab->figure->title(), QStringLiteral("Sales"));
        QCOMPARE(tab->state(), TabState::READY);
        QCOMPARE(fixture->win->toolBarArea(tab->nav_toolbar), Qt::TopToolBarArea);
        QVERIFY(tab->nav_toolbar->isVisible());
        QVERIFY(!tab->figure_canvas->grab().isNull());
        QCOMPARE(tab->get_main_frame_actions_to_hide().size(), 11);
        // Losing focus only hides the toolbar, so that it can come back with the tab. Deleting the
        // tab removes it together with the drawer.
        tab->lost_focus();
        QVERIFY(!tab->nav_toolbar->isVisible());
        tab->delete_();
        QVERIFY(!tab->nav_toolbar);
        QVERIFY(!tab->graph_drawer);
    }

    void toolbars_follow_the_current_tab() {
        // Both tabs put a toolbar of their own into the same window. The test calls lost_focus()
        // and gained_focus() itself, in the order of a tab change, and at most one of the toolbars
        // may be visible afterwards.
        auto a = make_tab(1), b = make_tab(2);
        for (GraphTab* t : {a.get(), b.get()}) {
            answer_builder([](GraphDialog* d) { choose(d, "Histogram", "n", ""); }, true);
            QVERIFY(t->open());
        }
        a->lost_focus();
        b->gained_focus();
        QVERIFY(!a->nav_toolbar->isVisible());
        QVERIFY(b->nav_toolbar->isVisible());
        b->lost_focus();  // a worksheet becomes current
        QVERIFY(!a->nav_toolbar->isVisible() && !b->nav_toolbar->isVisible());
        a->gained_focus();
        QVERIFY(a->nav_toolbar->isVisible());
        // The read-out follows the mouse over the plot.
        fixture->win->tab_holder->addTab(a->tab_widget, QStringLiteral("a"));
        // The tab's widget has to be in the window, current and exposed before the mouse is moved,
        // or the canvas would have no place on the screen for the move to land on.
        fixture->win->tab_holder->setCurrentWidget(a->tab_widget);
        QVERIFY(QTest::qWaitForWindowExposed(a->figure_canvas));
        QTest::mouseMove(a->figure_canvas->viewport(), a->figure->plotArea().center().toPoint());
        QVERIFY(a->coordinates_label->text().startsWith("x="));
        a->delete_();
        b->delete_();
    }

    void navigation_history() {
        auto tab = make_tab();
        answer_builder([](GraphDialog* d) { choose(d, "Plot", "n", "price"); }, true);
        QVERIFY(tab->open());
        auto* x = qobject_cast<QValueAxis*>(tab->figure->axes(Qt::Horizontal).first());
        QVERIFY(x);
        // The range the chart opened with is noted before anything changes it, as both the end of
        // the history and home are checked against it.
        const std::pair<double, double> full{x->min(), x->max()};
        QCoreApplication::processEvents();
        auto act = [&](const char* name) { tab->nav_toolbar->findChild<QAction*>(name)->trigger(); };
        // The event loop gets a turn after each change so that each range becomes its own step.
        // The history is then full, 2 to 4, 3 to 4, and two steps back lead through 2 to 4 to the
        // full range.
        x->setRange(2, 4);  // as a zoom leaves it
        QCoreApplication::processEvents();
        x->setRange(3, 4);
        QCoreApplication::processEvents();
        act("back");
        QCOMPARE(std::pair(x->min(), x->max()), std::pair(2.0, 4.0));
        act("back");
        QCOMPARE(std::pair(x->min(), x->max()), full);
        act("back");  // nothing further back
        QCOMPARE(std::pair(x->min(), x->max()), full);
        act("forward");
        QCOMPARE(std::pair(x->min(), x->max()), std::pair(2.0, 4.0));
        // Going home is itself a step in the history, so back afterwards returns to 2 to 4, the
        // view shown before home.
        act("home");
        QCOMPARE(std::pair(x->min(), x->max()), full);
        QCoreApplication::processEvents();
        act("back");
        QCOMPARE(std::pair(x->min(), x->max()), std::pair(2.0, 4.0));
        // Zoom and pan exclude each other: choosing pan has to take the rubber band away, or a
        // drag would still zoom.
        act("zoom");
        QCOMPARE(tab->figure_canvas->rubberBand(), QChartView::RectangleRubberBand);
        act("pan");
        QCOMPARE(tab->figure_canvas->rubberBand(), QChartView::NoRubberBand);
        tab->delete_();
    }

    void unknown_feature_popup_and_no_tab() {
        auto tab = make_tab();
        vnt_test::BoxLog boxes;
        answer_builder([](GraphDialog* d) { choose(d, "Histogram", "n", "", "linestyle=--"); }, true);
        // The log starts expecting a box from a timer, because open() does not return until the
        // builder has been answered and nothing after it would run in time.
        QTimer::singleShot(50, [&boxes] { boxes.expect(); });
        QVERIFY(!tab->open());
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].contains("Could not create graph"));
        // The builder was confirmed, so the tab had already left UNKNOWN when the drawing was
        // refused, and it does not become READY.
        QCOMPARE(tab->state(), TabState::PROCESSING);
        tab->delete_();
    }

    // A refusal's reason is the box's details, in the application's words, with no native trace.
    void refusals_give_their_reason_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("features");
        QTest::addColumn<QString>("details");
        QTest::newRow("unknown feature") << "Histogram" << "" << "linestyle=--"
                                         << "Hist layers do not accept the feature 'linestyle'\n"
                                            "Accepted features: label, zorder, alpha, bins, rwidth, color, edgecolor";
        QTest::newRow("invalid colour") << "Plot" << "" << "color=nocolour" << "Invalid color: 'nocolour'";
    }
    void refusals_give_their_reason() {
        QFETCH(QString, kind);
        QFETCH(QString, colour);
        QFETCH(QString, features);
        QFETCH(QString, details);
        auto tab = make_tab();
        // Capturing by reference is enough here, since the builder is answered while open() is
        // still running and the locals are alive.
        answer_builder([&](GraphDialog* d) {
            choose(d, kind, "n", kind == "Histogram" ? "" : "price", features);
            if (!colour.isEmpty()) d->ui->colorComboBox->setCurrentText(colour);
        }, true);
        QStringList texts, shown_details;
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            texts << box->text();
            shown_details << box->detailedText();
            box->accept();
        });
        QVERIFY(!tab->open());
        // The box may come only after open() has returned, so the test keeps the event loop going
        // until it has been seen. text and details are stored in the same callback, so one text
        // means that there are details too.
        QTRY_COMPARE(texts.size(), 1);
        QVERIFY(texts[0].contains("Could not create graph"));
        QCOMPARE(shown_details[0], details);
        tab->delete_();
    }

    // Through the builder: Scatter Plot of price by n coloured by the text column city opens its chart (one
    // series a city met where price is known) and no box comes.
    void scatter_by_a_text_column_opens() {
        auto tab = make_tab();
        answer_builder([](GraphDialog* d) {
            choose(d, "Scatter Plot", "n", "price");
            d->ui->colorComboBox->setCurrentText(QStringLiteral("city"));
        }, true);
        // The counter is shared with the callback because the watch may outlast this function; a
        // reference to a local could then be written to after it is gone.
        auto boxes = std::make_shared<int>(0);
        // Only a failure would show a box while the chart is drawn; the watch ends soon after.
        vnt_test::answer_next<QMessageBox>([boxes](QMessageBox* box) {
            ++*boxes;
            box->accept();
        }, nullptr, 100);
        QVERIFY(tab->open());
        QStringList names;
        for (QAbstractSeries* series : tab->figure->series())
            if (qobject_cast<QScatterSeries*>(series)) names << series->name();
        // Oslo's second row has no price, but its first one does, so Oslo still has a series. The
        // order is the one in which the rows meet the cities.
        QCOMPARE(names, QStringList({"city: Oslo", "city: Rome", "city: Lima", "city: Kyiv"}));
        QCOMPARE(*boxes, 0);
        tab->delete_();
    }

    // Titles, axis titles and category labels are shown as typed, never read as markup.
    void texts_shown_as_typed() {
        // If read as markup, 'R&amp;D' would be shown as 'R&D' and the tags would vanish. The
        // texts are put in as a category, as both column names and as the chart title, as each is
        // shown by its own label.
        const DataFrame df = frame("SELECT * FROM (VALUES ('<b>Oslo</b>', 2.0), ('R&amp;D', 3.0)) t(\"<i>place</i>\", \"a<br>b\")");
        auto tab = make_tab(3, &df);
        answer_builder([](GraphDialog* d) {
            choose(d, "Bar", "<i>place</i>", "a<br>b", "label=<u>x</u>");
            d->ui->titleLineEdit->setText("<h1>Big</h1> & small");
        }, true);
        QVERIFY(tab->open());
        fixture->win->tab_holder->addTab(tab->tab_widget, QStringLiteral("t"));
        fixture->win->tab_holder->setCurrentWidget(tab->tab_widget);
        QVERIFY(QTest::qWaitForWindowExposed(tab->figure_canvas));
        QTRY_VERIFY(tab->figure->plotArea().width() > 100);
        const QStringList shown = shown_texts(tab->figure_canvas);
        for (const QString& t : {QStringLiteral("<h1>Big</h1> & small"), QStringLiteral("<i>place</i>"), QStringLiteral("a<br>b"),
                                 QStringLiteral("<b>Oslo</b>"), QStringLiteral("R&amp;D")})
            QVERIFY2(shown.contains(t), qPrintable(t + " not in " + shown.join('|')));
        tab->delete_();
    }

    // A decimated line is computed for the plot area it is shown in, and again for the range a zoom shows.
    void decimated_line_follows_the_view() {
        const DataFrame big = frame("SELECT i AS x, sin(i / 37.0) * 100 + (i % 97) AS y FROM range(60000) r(i) ORDER BY random()");
        auto tab = make_tab(4, &big);
        answer_builder([](GraphDialog* d) { choose(d, "Plot", "x", "y"); }, true);
        QVERIFY(tab->open());
        fixture->win->tab_holder->addTab(tab->tab_widget, QStringLiteral("big"));
        fixture->win->tab_holder->setCurrentWidget(tab->tab_widget);
        QVERIFY(QTest::qWaitForWindowExposed(tab->figure_canvas));
        auto* line = series_of<QLineSeries>(tab->figure).value(0);
        QVERIFY(line);
        // The number of pixel columns follows the laid-out plot area, so it is asked for anew at
        // each check instead of being kept.
        auto width = [&] { return int(std::lround(tab->figure->plotArea().width())); };
        // Every pixel column of [lo, hi] shows its lowest and highest value.
        auto columns_match = [&](double lo, double hi) {
            const int w = width();
            ConnLease c = engine_glbl().connect();
            const auto full = c.query_rows(SqlQuery{
                QStringLiteral("WITH d AS (SELECT x, y FROM %1 WHERE x >= ? AND x <= ?), b AS (SELECT min(x) lo, max(x) hi FROM d) "
                               "SELECT LEAST(%2 - 1, CAST(floor((x - lo) / (hi - lo) * %2) AS BIGINT)) px, min(y), max(y) "
                               "FROM d, b GROUP BY px ORDER BY px")
                    .arg(big.table_ref(), QString::number(w)),
                {Value::from_double(lo), Value::from_double(hi)}});
            // The line may have points outside [lo, hi] that carry it to the edges of the view.
            // They are left out, and the scale is taken from the points inside. It agrees with the
            // query's only if the first and last row in view were kept.
            double dlo = INFINITY, dhi = -INFINITY;
            for (const QPointF& p : line->points())
                if (p.x() >= lo && p.x() <= hi) dlo = std::min(dlo, p.x()), dhi = std::max(dhi, p.x());
            QMap<int, std::pair<double, double>> got;
            for (const QPointF& p : line->points()) {
                if (p.x() < lo || p.x() > hi) continue;
                // The last point gives exactly w and is brought back to w - 1, as LEAST does in
                // the query.
                const int px = std::min(w - 1, int(std::floor((p.x() - dlo) / (dhi - dlo) * w)));
                auto it = got.find(px);
                if (it == got.end()) got[px] = {p.y(), p.y()};
                else it->first = std::min(it->first, p.y()), it->second = std::max(it->second, p.y());
            }
            if (got.size() != qsizetype(full.size())) return false;
            for (const auto& row : full)
                if (got[int(row[0].as_int())] != std::pair(row[1].as_double(), row[2].as_double())) return false;
            return true;
        };
        // The tab draws before its plot area has its final size and computes the line again later,
        // so the check is repeated until both the width and the line have settled.
        QTRY_VERIFY(width() > 100 && columns_match(0, 59999));
        QVERIFY(line->count() <= 4 * width() && line->count() >= width());
        const qsizetype whole = line->count();
        // Zoom with the rubber band over the middle tenth of the plot.
        tab->nav_toolbar->findChild<QAction*>("zoom")->trigger();
        // From 45 to 55 percent of the width is a tenth of the 60000 values, about 6000, which the
        // later check for less than 10000 allows for. The two pixels keep both corners inside the
        // plot area.
        const QRectF area = tab->figure->plotArea();
        const QPoint from = tab->figure_canvas->mapFromScene(QPointF(area.left() + area.width() * 0.45, area.top() + 2));
        const QPoint to = tab->figure_canvas->mapFromScene(QPointF(area.left() + area.width() * 0.55, area.bottom() - 2));
        QWidget* vp = tab->figure_canvas->viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        // The move is built by hand so that it carries the left button as still held between the
        // press and the release. Its own button is NoButton, as a move changes none.
        QMouseEvent drag(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(vp, &drag);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
        auto* x = qobject_cast<QValueAxis*>(tab->figure->axes(Qt::Horizontal).first());
        QTRY_VERIFY(x->max() - x->min() < 10000);
        const double lo = x->min(), hi = x->max();
        auto inside = [&] {
            return std::count_if(line->points().cbegin(), line->points().cend(), [&](const QPointF& p) { return p.x() >= lo && p.x() <= hi; });
        };
        // The line for the whole range has at most four points per column, so a tenth of it holds
        // about 0.4 times the width. Reaching the full width is possible only once the line has
        // been computed again for the zoomed range.
        QTRY_VERIFY2(inside() >= width(), qPrintable(QString::number(inside())));
        QTRY_VERIFY(columns_match(lo, hi));
        // The line runs on to both edges of the view.
        QVERIFY(line->points().first().x() < lo && line->points().last().x() > hi);
        tab->nav_toolbar->findChild<QAction*>("home")->trigger();
        // Going home has to bring back the line for the whole range with the same number of
        // points, not leave the zoomed one in place.
        QTRY_COMPARE(line->count(), whole);
        QVERIFY(columns_match(0, 59999));
        tab->delete_();
    }

    // NaN, inf and -inf in a column: the layer leaves those rows out as it leaves out nulls; the chart of the
    // other rows draws, its axes span the finite values and a count says what was drawn.
    void non_finite_values_left_out_data() {
        // x, y, size and colour are column names for the builder; an empty size or colour leaves
        // that box as it is. finite picks the path: 5 rows are drawn one by one, the larger counts
        // make the drawer decimate the line or thin the scatter.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<int>("finite");
        QTest::newRow("line, in Y") << "Plot" << "a_mean" << "f_sum" << "" << "" << 5;
        QTest::newRow("line, in X") << "Plot" << "f_sum" << "a_mean" << "" << "" << 5;
        QTest::newRow("decimated line") << "Plot" << "a_mean" << "f_sum" << "" << "" << 30000;
        QTest::newRow("scatter, in Y") << "Scatter Plot" << "a_mean" << "f_sum" << "" << "" << 5;
        QTest::newRow("scatter, in X") << "Scatter Plot" << "f_sum" << "a_mean" << "" << "" << 5;
        QTest::newRow("scatter, size and colour") << "Scatter Plot" << "a_mean" << "a_mean" << "f_sum" << "f_sum" << 5;
        QTest::newRow("thinned scatter") << "Scatter Plot" << "a_mean" << "f_sum" << "" << "" << 100001;
        QTest::newRow("histogram") << "Histogram" << "f_sum" << "" << "" << "" << 5;
        QTest::newRow("box") << "Boxplot" << "f_sum" << "" << "" << "" << 5;
        QTest::newRow("bar heights") << "Bar" << "k" << "f_sum" << "" << "" << 5;
        QTest::newRow("bar categories") << "Bar" << "f_sum" << "a_mean" << "" << "" << 5;
        QTest::newRow("horizontal bar lengths") << "Horizontal Bar" << "f_sum" << "k" << "" << "" << 5;
    }
    void non_finite_values_left_out() {
        QFETCH(QString, kind);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(QString, size);
        QFETCH(QString, colour);
        QFETCH(int, finite);
        const DataFrame df = non_finite_frame(finite);
        QVERIFY(df.is_valid());
        const int ki = df.column_index("k"), fi = df.column_index("f_sum"), ai = df.column_index("a_mean");
        QVERIFY(ki >= 0 && fi >= 0 && ai >= 0);
        // Makes sure first that the frame really holds a blank, inf and -inf; without them the
        // test would pass for no reason. Only p, q and r have names of one letter, as the others
        // are s0, s1 and so on.
        QMap<QString, QString> held;
        for (qint64 r = 0; r < df.row_count(); ++r)
            if (df.value_text(r, ki).size() == 1) held[df.value_text(r, ki)] = df.value_text(r, fi);
        QCOMPARE(held, (QMap<QString, QString>{{"p", ""}, {"q", "inf"}, {"r", "-inf"}}));
        // The rows that can be placed.
        std::vector<double> a_of, f_of;
        // The same values non_finite_frame puts into rows s0, s1 and on. For five rows a_mean is 4
        // to 8 and f_sum runs from 1 to exp(2), about 7.389.
        for (int i = 0; i < finite; ++i) a_of.push_back(4 + i), f_of.push_back(std::exp((i % 7) / 2.0));
        auto values = [&](const QString& col) { return col == "a_mean" ? a_of : f_of; };
        auto span = [](const std::vector<double>& v) { return std::pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())); };

        auto tab = make_tab(21, &df);
        answer_builder([&](GraphDialog* d) {
            choose(d, kind, x, y);
            if (!size.isEmpty()) d->ui->sizeComboBox->setCurrentText(size);
            if (!colour.isEmpty()) d->ui->colorComboBox->setCurrentText(colour);
        }, true);
        auto refusals = std::make_shared<QStringList>();
        // The answerer may go on watching after this case is over. Once waiting is false it leaves
        // boxes alone, so it neither records nor closes one of a later case. Both flags are shared
        // pointers for the same reason.
        auto waiting = std::make_shared<bool>(true);
        vnt_test::answer_next<QMessageBox>([refusals, waiting](QMessageBox* box) {
            if (!*waiting) return;
            *refusals << box->detailedText();
            box->accept();
        });
        const bool opened = tab->open();
        QCoreApplication::processEvents();
        *waiting = false;
        QVERIFY2(opened && refusals->isEmpty(), qPrintable(refusals->join('|')));
        // Gives the ends of a value axis, or a pair of NaN for another kind or a missing one. NaN
        // equals nothing, so comparing the range of the wrong kind of axis fails instead of
        // passing by chance.
        auto range = [](QAbstractAxis* axis) {
            auto* v = qobject_cast<QValueAxis*>(axis);
            return v ? std::pair(v->min(), v->max()) : std::pair(qQNaN(), qQNaN());
        };
        const auto x_range = range(tab->figure->axes(Qt::Horizontal).value(0));
        const auto y_range = range(tab->figure->axes(Qt::Vertical).value(0));
        if (kind == "Plot" || kind == "Scatter Plot") {
            QXYSeries* xy = series_of<QXYSeries>(tab->figure).value(0);
            QVERIFY(xy);
            for (const QPointF& p : xy->points()) QVERIFY2(std::isfinite(p.x()) && std::isfinite(p.y()), qPrintable(QString::number(p.x())));
            const bool all_rows = x == y;  // both columns finite: every row is a point, the colour and size vary
            // When only a_mean is on the axes, p, q and r have a place too, which makes 8 points
            // for five finite rows. When f_sum is on an axis those three are left out.
            const qint64 placed = all_rows ? finite + 3 : finite;
            // Below the limit each placed row is a point. Above it a line just has fewer points,
            // while a thinned scatter says so in the chart's title, which then ends in ' of 100001
            // points shown': the rows that were left out are not in that total.
            if (finite <= GraphDrawer::PLOT_DECIMATE_ABOVE) QCOMPARE(xy->count(), placed);
            else if (kind == "Plot") QVERIFY(xy->count() < finite);
            else QVERIFY2(tab->figure->title().endsWith(QStringLiteral(" of %1 points shown").arg(placed)), qPrintable(tab->figure->title() + "|" + QString::number(xy->count())));
            if (kind == "Plot" || finite <= GraphDrawer::SCATTER_THIN_ABOVE) {
                if (!all_rows) {
                    QCOMPARE(x_range, span(values(x)));
                    QCOMPARE(y_range, span(values(y)));
                }
            } else {
                // Thinning may drop the outermost points, so the axes are only required to stay
                // within the span of the data.
                QVERIFY(x_range.first >= span(values(x)).first && x_range.second <= span(values(x)).second);
            }
            if (all_rows) {
                // p, q and r have neither size nor colour; the colours run over the finite values.
                auto* sc = qobject_cast<QScatterSeries*>(xy);
                for (qsizetype k = 0; k < sc->count(); ++k) {
                    const auto conf = sc->pointConfiguration(k);
                    const double at = sc->at(k).x();
                    // p, q and r stand at x = 1, 2 and 3. Their points are there but hidden. The
                    // default of true makes the check fail if no visibility was set for the point
                    // at all.
                    if (at < 4) {
                        QCOMPARE(conf.value(QXYSeries::PointConfiguration::Visibility, true).toBool(), false);
                        continue;
                    }
                    // Row s<i> stands at x = 4 + i, so x - 4 is its index. For x = 6 the value is
                    // e, about 2.718: the size is its square root, 1.649, and the colour lies at
                    // (2.718 - 1) / (7.389 - 1), about 0.269 of the scale.
                    const double c = f_of[size_t(at - 4)];
                    QCOMPARE(conf.value(QXYSeries::PointConfiguration::Size).toDouble(), std::sqrt(c));
                    const auto [lo, hi] = span(f_of);
                    QCOMPARE(conf.value(QXYSeries::PointConfiguration::Color).value<QColor>(), GraphDrawer::viridis((c - lo) / (hi - lo)));
                }
            }
        } else if (kind == "Histogram") {
            const auto areas = series_of<QAreaSeries>(tab->figure);
            QCOMPARE(areas.size(), 1);
            const QList<QPointF> pts = areas[0]->upperSeries()->points();
            double total = 0;
            // The heights add up to the finite rows only, so an inf counted into the last bin
            // would show here.
            for (qsizetype b = 1; b < pts.size(); b += 4) total += pts[b].y();
            QCOMPARE(total, double(finite));
            QCOMPARE(x_range, span(f_of));  // the first edge to the last
        } else if (kind == "Boxplot") {
            QMap<QString, QList<QPointF>> parts;
            for (QAbstractSeries* s : tab->figure->series())
                if (auto* xy = qobject_cast<QXYSeries*>(s)) parts[s->property("vnt_box_part").toString()] = xy->points();
            std::vector<double> sorted = f_of;
            std::sort(sorted.begin(), sorted.end());
            // Five values have a middle one, index 2, so the median is exactly that value and
            // needs no averaging. An even number of rows would.
            QCOMPARE(parts["median"].value(0).x(), sorted[sorted.size() / 2]);
            QCOMPARE(x_range, span(f_of));
        } else {
            const bool horizontal = kind == "Horizontal Bar";
            // Horizontal bars have their categories on the vertical axis and their lengths on the
            // other, so both the axis and the range to check swap.
            auto* axis = qobject_cast<QBarCategoryAxis*>(tab->figure->axes(horizontal ? Qt::Vertical : Qt::Horizontal).value(0));
            QVERIFY(axis);
            if (x == "f_sum" && !horizontal) {
                // With f_sum as the category there is one bar per distinct value, which is what
                // the set counts. The label 'inf' would convert to an infinite number and be
                // caught by the loop.
                QCOMPARE(axis->categories().size(), qsizetype(std::set<double>(f_of.begin(), f_of.end()).size()));
                for (const QString& c : axis->categories()) QVERIFY2(std::isfinite(c.toDouble()), qPrintable(c));
                // Bars start at 0, so the value axis runs from 0 to the largest finite height, 8
                // for a_mean with five rows.
                QCOMPARE(y_range, std::pair(0.0, span(a_of).second));
            } else {
                QStringList want;
                for (int i = 0; i < finite; ++i) want << QStringLiteral("s%1").arg(i);
                QCOMPARE(axis->categories(), want);
                QCOMPARE(horizontal ? x_range : y_range, std::pair(0.0, span(f_of).second));
            }
        }
        tab->delete_();
    }

    void theme_follows_the_mode() {
        // The mode is read when a tab is made. The first tab keeps its dark theme although the
        // flag is turned off before the check. The flag is left off, which the cases after this
        // one then run with.
        app_status_glbl().is_dark_mode = true;
        auto dark = make_tab(1);
        app_status_glbl().is_dark_mode = false;
        auto light = make_tab(2);
        QCOMPARE(dark->figure->theme(), QChart::ChartThemeDark);
        QCOMPARE(light->figure->theme(), QChart::ChartThemeLight);
        dark->delete_();
        light->delete_();
    }

    void save_figure_png_and_svg() {
        auto tab = make_tab();
        answer_builder([](GraphDialog* d) { choose(d, "Plot", "n", "price"); }, true);
        QVERIFY(tab->open());
        QTemporaryDir dir;
        for (const QString& name : {QStringLiteral("chart.png"), QStringLiteral("chart.svg")}) {
            const QString path = dir.filePath(name);
            // Stands in for the file dialog: it answers with the path and the first of the offered
            // filters, which are separated by ';;'. That filter is the same for both names, so it
            // is the typed suffix that makes the second file an SVG.
            file_dialog_runner() = [path](const FileDialogRequest& r) {
                return FileDialogAnswer{{path}, r.filter.split(";;").first()};
            };
            tab->nav_toolbar->findChild<QAction*>("save_figure")->trigger();
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray head = f.read(64);
            // The first bytes tell the format: the PNG signature, or an XML declaration for SVG.
            // An empty file or one of the other format fails.
            QVERIFY(name.endsWith("png") ? head.startsWith("\x89PNG") : head.contains("<?xml"));
        }
        // The replacement holds this case's path, so it is taken out before another case can save
        // through it.
        file_dialog_runner() = nullptr;
        tab->delete_();
    }

    // The suffix the filter adds comes before the question: a name typed without one asks about the file
    // written with it, and a file there is never replaced unasked (nor without a Yes).
    void save_figure_asks_about_the_file_it_writes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("present");  // files in the folder before the save
        QTest::addColumn<int>("answer");           // the button pressed on a question
        QTest::addColumn<QStringList>("asked");    // the questions' texts
        QTest::addColumn<bool>("written");         // whether the figure is in `written_as`
        QTest::addColumn<QString>("written_as");
        // The question names the file alone, without its folder, so the expected text does not
        // depend on the temporary directory.
        const QString replace = QStringLiteral("%1 already exists.\nDo you want to replace it?");
        QTest::newRow("a file without the suffix is not the one written")
            << "nulldev" << QStringList{"nulldev"} << int(QMessageBox::Yes) << QStringList{} << true << "nulldev.png";
        QTest::newRow("the suffixed file there: asked, Yes replaces")
            << "chartx" << QStringList{"chartx.png"} << int(QMessageBox::Yes) << QStringList{replace.arg("chartx.png")}
            << true << "chartx.png";
        QTest::newRow("the suffixed file there: asked, No keeps it")
            << "chartx" << QStringList{"chartx.png"} << int(QMessageBox::No) << QStringList{replace.arg("chartx.png")}
            << false << "chartx.png";
        QTest::newRow("typed with its suffix: asked once")
            << "chart.png" << QStringList{"chart.png"} << int(QMessageBox::No) << QStringList{replace.arg("chart.png")}
            << false << "chart.png";
        QTest::newRow("nothing there: not asked") << "fresh" << QStringList{} << int(QMessageBox::Yes) << QStringList{}
                                                  << true << "fresh.png";
    }
    void save_figure_asks_about_the_file_it_writes() {
        QFETCH(QString, typed);
        QFETCH(QStringList, present);
        QFETCH(int, answer);
        QFETCH(QStringList, asked);
        QFETCH(bool, written);
        QFETCH(QString, written_as);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Known contents for the files already there. They are shorter than the 64 bytes read back
        // later, so comparing the head compares the whole file.
        const QByteArray old_bytes("kept as it was");
        for (const QString& name : present) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old_bytes);
        }
        auto tab = make_tab();
        answer_builder([](GraphDialog* d) { choose(d, "Plot", "n", "price"); }, true);
        QVERIFY(tab->open());
        QList<FileDialogRequest> requests;
        file_dialog_runner() = [&requests, path = dir.filePath(typed)](const FileDialogRequest& r) {
            requests << r;
            return FileDialogAnswer{{path}, r.filter.split(";;").first()};
        };
        // Seen and answered as it shows, before an answerer a case before may leave running a while.
        struct Answering : QObject {
            QStringList texts;
            QMessageBox::StandardButton button = QMessageBox::NoButton;
            // Installed on the application, so it sees the events of all its widgets and picks out
            // message boxes being shown. Capacity warnings are not part of the save and are passed
            // over. It returns false in each case, so the event still reaches its widget.
            bool eventFilter(QObject* o, QEvent* e) override {
                auto* box = qobject_cast<QMessageBox*>(o);
                if (!box || e->type() != QEvent::Show || vnt_test::is_capacity_warning(box->text())) return false;
                texts << box->text();
                // The click is queued because the box is only just being shown; it is pressed once
                // the event loop runs again. With the box as context the call is dropped if the
                // box is gone by then. A box without the wanted button is rejected, so the test
                // does not hang on it.
                QMetaObject::invokeMethod(box, [box, b = button] {
                    if (QAbstractButton* pressed = box->button(b)) pressed->click();
                    else box->reject();
                }, Qt::QueuedConnection);
                return false;
            }
        } boxes;
        boxes.button = QMessageBox::StandardButton(answer);
        qApp->installEventFilter(&boxes);
        tab->nav_toolbar->findChild<QAction*>("save_figure")->trigger();
        // Taken off right after the save, so only boxes shown during it are counted.
        qApp->removeEventFilter(&boxes);
        file_dialog_runner() = nullptr;
        QCOMPARE(requests.size(), 1);
        // The dialog leaves the question to the save, which knows the suffix it adds.
        QVERIFY(!requests.first().confirm_overwrite);
        QCOMPARE(boxes.texts, asked);
        QFile f(dir.filePath(written_as));
        // A file that is missing or cannot be opened gives an empty head, which counts as not
        // written.
        const QByteArray head = f.open(QIODevice::ReadOnly) ? f.read(64) : QByteArray();
        QCOMPARE(head.startsWith("\x89PNG"), written);
        if (!written && present.contains(written_as)) QCOMPARE(head, old_bytes);
        // Files under other names must be untouched: saving as 'nulldev' writes nulldev.png and
        // leaves the file nulldev as it was.
        for (const QString& name : present)
            if (name != written_as) {
                QFile other(dir.filePath(name));
                QVERIFY(other.open(QIODevice::ReadOnly));
                QCOMPARE(other.readAll(), old_bytes);
            }
        tab->delete_();
    }

    // Saved onto a pipe, a socket, a device or a link: refused in words, left as it was (run as root, a save onto
    // /dev/null replaced the machine's null device).
    void save_figure_refuses_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        // The kinds come from the shared helpers, so a kind added there gets its own row here.
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void save_figure_refuses_what_is_not_a_file() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The name already has its suffix, so the path of the special file is the very path the
        // save would write to.
        const QString path = dir.filePath(QStringLiteral("chart.png"));
        const QString why = vnt_test::make_special_file(kind, path);
        // The helper returns a reason when it cannot make this kind of file here. The case is then
        // skipped with that reason instead of failing.
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        auto tab = make_tab();
        answer_builder([](GraphDialog* d) { choose(d, "Plot", "n", "price"); }, true);
        QVERIFY(tab->open());
        file_dialog_runner() = [path](const FileDialogRequest& r) { return FileDialogAnswer{{path}, r.filter.split(";;").first()}; };
        // Seen as it shows, whoever closes it: a case before may leave its answerer running a while.
        struct ShownBoxes : QObject {
            QStringList texts;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (auto* box = qobject_cast<QMessageBox*>(o); box && e->type() == QEvent::Show) {
                    texts << box->text();
                    // Accepted on the next turn of the event loop, as the box is not yet running
                    // its own when the Show event comes. A box closed before then cancels the call
                    // if it has been destroyed.
                    QTimer::singleShot(0, box, &QMessageBox::accept);
                }
                return false;
            }
        } boxes;
        qApp->installEventFilter(&boxes);
        tab->nav_toolbar->findChild<QAction*>("save_figure")->trigger();
        qApp->removeEventFilter(&boxes);
        file_dialog_runner() = nullptr;
        // Exactly one box with the refusal's wording is expected, so a question about replacing
        // the file beforehand would fail the case as well.
        QCOMPARE(boxes.texts, QStringList{vnt_test::refusal_of_special(kind, path)});
        QVERIFY(vnt_test::special_file_unchanged(kind, path));
        tab->delete_();
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the output moc makes for it has to be
// included at the end of that same file, after the class.
VNT_TEST_MAIN(TestChartTab)
#include "test_chart_tab.moc"
