// The chart builder: its form as built, then the dialog's kinds, axes, advanced area and layer records.
#include "box_log.h"
#include "everything_translator.h"
#include "form_probe.h"
#include "test_common.h"

#include "base/asset_bundle.h"
#include "base/uncaught.h"
#include "tabs/graph_dialog.h"
#include "vantoracore/errors.h"

#include "../vantora/tabs/ui_ui_chart_form.h"

#include <QDesktopServices>
#include <QtWidgets>

using vnt_test::BoxLog;

// Lets a LayerRecord travel in a QVariant, which the addColumn and QFETCH calls for the record
// column of add_layer_cases need. The macro has to stand at global scope, before the first use of
// the type there.
Q_DECLARE_METATYPE(LayerRecord)

namespace {

// COLUMNS and TYPES run in parallel: the type at index i belongs to the column at index i, so an
// entry added to one needs its partner in the other.
const QStringList COLUMNS{"a", "b", "c", "d", "e"};
const QStringList TYPES{"int64", "float64", "object", "bool", "datetime64[ns]"};

// Returns every entry of the box in order, the prompt at index 0 included, so expected lists start
// with the prompt.
QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// The size adjustSize gives a window: its size hint, at most two thirds of the screen.
QSize fitted(QWidget* w) {
    // The comparison follows the screen the window is on. With 1920x1080 available, the upper
    // bound is 1280x720.
    const QRect screen = w->screen()->availableGeometry();
    // Never narrower than the dialog's minimum, which holds its whole title.
    return w->sizeHint().expandedTo(w->minimumSize()).boundedTo(QSize(screen.width() * 2 / 3, screen.height() * 2 / 3));
}

// Returns the texts in row order, so a result can be compared with the order in which layers were
// added.
QStringList entries(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

}  // namespace

// Stands in for the browser. QDesktopServices hands a URL to a slot that it looks up by name on a
// QObject, so this has to be a QObject with a slot and not a plain function.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // The name matters: tip_button_opens_line2d_page registers this slot with the string "open",
    // so a rename here would break the lookup at run time and not at build time.
    void open(const QUrl& url) { urls << url; }
};

// Qt Test runs each private slot as a test, and one with a matching _data slot once per row. The
// helpers make and choose stay outside the slots section so that they are not run as tests. Each
// test builds its own form or dialog, so no widget state passes from one to the next.
class TestGraphDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<GraphDialog> make(const QStringList& selected = {}, const QStringList& columns = COLUMNS) {
        // The dialog has no parent, so the returned pointer is its only owner. The types are cut
        // to the number of columns: an empty column list gets an empty type list, and two columns
        // would get "int64" and "float64".
        auto d = std::make_unique<GraphDialog>(nullptr, QStringLiteral("sheet1"), columns, TYPES.mid(0, columns.size()), selected);
        // Shown here because isVisible is true for a child only once its window is shown, and many
        // tests below ask for it.
        d->show();
        return d;
    }

    // Sets the kind, X, Y, size, colour (empty: leave the prompt) and the features box.
    static void choose(GraphDialog* d, const QString& kind, const QString& x, const QString& y, const QString& s,
                       const QString& c, const QString& features) {
        // The kind must already be an entry: on a box that is not editable, setCurrentText ignores
        // a text it cannot find and keeps the old choice.
        d->ui->graphTypeComboBox->setCurrentText(kind);
        // An empty argument puts the prompt back, so a second call on the same dialog starts from
        // a known state and keeps nothing from the first. X and Y use a different prompt from size
        // and colour, and the wrong one would match no entry and leave the box as it was.
        d->ui->xAxisComboBox->setCurrentText(x.isEmpty() ? d->SELECT_COLUMN : x);
        d->ui->yAxisComboBox->setCurrentText(y.isEmpty() ? d->SELECT_COLUMN : y);
        d->ui->sizeComboBox->setCurrentText(s.isEmpty() ? d->SELECT_COLUMN_OPTIONAL : s);
        d->ui->colorComboBox->setCurrentText(c.isEmpty() ? d->SELECT_COLUMN_OPTIONAL : c);
        d->ui->additionalFeaturesTextEdit->setPlainText(features);
    }

private Q_SLOTS:
    // Qt Test calls this once, before the first test function, so the resources are set up before
    // any form or dialog is built.
    void initTestCase() { qInitResources(); }

    // ---- the form

    void form_widgets_data() {
        // The order of the columns must match the order in which the row helper below streams its
        // values, as Qt Test pairs them by position and checks the type of each.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("policy");  // "h/v", empty: Qt's default kept
        QTest::addColumn<QSize>("max");
        // This is Qt's default maximum size for a widget, so these rows assert that the form sets
        // no maximum of its own.
        const QSize none(16777215, 16777215);
        // The name is used twice: as the tag that identifies the row in the test log, and as the
        // object name that form_widgets looks up.
        auto row = [](const char* n, const char* c, const char* p, const char* t, const char* pol, QSize m) {
            QTest::newRow(n) << n << c << p << t << pol << m;
        };
        row("addNewGraphFrame", "QFrame", "GraphDialog", "", "Preferred/Fixed", QSize(16777215, 32));
        row("label_3", "QLabel", "addNewGraphFrame", "Graph: ", "Fixed/Fixed", QSize(16777215, 16));
        row("comboBox_4", "QComboBox", "addNewGraphFrame", "", "", QSize(200, 26));
        row("pushButton_2", "QPushButton", "addNewGraphFrame", "Delete Graph", "Preferred/Fixed", QSize(16777215, 32));
        row("colorLabel", "QLabel", "GraphDialog", "Color: ", "Fixed/Fixed", none);
        row("xAxisLabel", "QLabel", "GraphDialog", "X:", "Fixed/Fixed", none);
        row("colorComboBox", "QComboBox", "GraphDialog", "", "Expanding/Fixed", none);
        row("yAxisLabel", "QLabel", "GraphDialog", "Y:", "Fixed/Fixed", none);
        row("graphTypeComboBox", "QComboBox", "GraphDialog", "", "Expanding/Fixed", none);
        row("label_8", "QLabel", "GraphDialog", "Style: ", "Fixed/Fixed", none);
        row("sizeComboBox", "QComboBox", "GraphDialog", "", "Expanding/Fixed", none);
        row("yAxisComboBox", "QComboBox", "GraphDialog", "", "Expanding/Fixed", none);
        row("sizeLabel", "QLabel", "GraphDialog", "Size: ", "Fixed/Fixed", none);
        row("xAxisComboBox", "QComboBox", "GraphDialog", "", "Expanding/Fixed", none);
        row("advanced_button", "QToolButton", "GraphDialog", "Advanced Options", "", none);
        row("advanced_options_frame", "QFrame", "GraphDialog", "", "", none);
        row("resampleFrame", "QFrame", "advanced_options_frame", "", "Preferred/Fixed", none);
        row("fastUndoCheckBox", "QCheckBox", "resampleFrame", "Re-Sample", "Fixed/Fixed", none);
        row("samplingLabel", "QLabel", "resampleFrame", "Random Sample Size:", "Fixed/Fixed", none);
        row("sampleSizeLineEdit", "QLineEdit", "resampleFrame", "", "Fixed/Fixed", none);
        row("layersLabel", "QLabel", "advanced_options_frame", "Layers:", "Preferred/Fixed", none);
        row("layersListWidget", "QListWidget", "advanced_options_frame", "", "Expanding/Expanding", none);
        row("advancedAddLayerButtonsFrame", "QFrame", "advanced_options_frame", "", "Preferred/Fixed", none);
        row("addLayerPushButton", "QPushButton", "advancedAddLayerButtonsFrame", "Add Layer", "Fixed/Fixed", none);
        row("deleteLayerPushButton", "QPushButton", "advancedAddLayerButtonsFrame", "Delete Layer", "Fixed/Fixed", none);
        row("updateLayerPushButton", "QPushButton", "advancedAddLayerButtonsFrame", "Update Layer", "Fixed/Fixed", none);
        row("titleFrame", "QFrame", "advanced_options_frame", "", "Preferred/Fixed", none);
        row("label_4", "QLabel", "titleFrame", "Title :", "Fixed/Fixed", none);
        row("titleLineEdit", "QLineEdit", "titleFrame", "", "Fixed/Fixed", none);
        row("displayLegendCheckBox", "QCheckBox", "titleFrame", "Display Legend", "Fixed/Fixed", none);
        row("additionalFeaturesLabel", "QLabel", "advanced_options_frame", "Additional Features:", "Preferred/Fixed", none);
        row("tipPushButton", "QPushButton", "advanced_options_frame", "Features documentation", "Fixed/Fixed", none);
        row("additionalFeaturesTextEdit", "QTextEdit", "advanced_options_frame", "", "Expanding/Preferred",
            QSize(16777215, 60));
        row("frame", "QFrame", "GraphDialog", "", "Preferred/Fixed", none);
        row("applyPushButton", "QPushButton", "frame", "Apply", "Fixed/Fixed", none);
        row("buttonBox", "QDialogButtonBox", "frame", "", "", none);
    }

    void form_widgets() {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, parent);
        QFETCH(QString, text);
        QFETCH(QString, policy);
        QFETCH(QSize, max);
        QDialog d;
        Ui::ui_chart_form ui;
        ui.setupUi(&d);
        // The search goes through all levels below the dialog, so it finds a widget wherever it
        // sits. The parent check further down is what pins its place in the tree.
        auto* w = d.findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(QString(w->metaObject()->className()), cls);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        // Frames, combo boxes, the list, the text edit and the button box have no "text" property,
        // so their rows must carry an empty text. A wrong non-empty text in such a row fails here
        // and is not passed over.
        if (w->property("text").isValid()) QCOMPARE(w->property("text").toString(), text);
        else QVERIFY(text.isEmpty());
        QCOMPARE(w->maximumSize(), max);
        QCOMPARE(w->minimumSize(), QSize(0, 0));
        QCOMPARE(w->toolTip(), QString());
        // The form is never shown in this test, so isVisible would be false for every widget.
        // isHidden tells whether the widget itself is set to stay hidden when its parent appears.
        QVERIFY(!w->isHidden());
        QVERIFY(w->isEnabled());
        if (!policy.isEmpty()) {
            // Turning the values into their enum names lets a failure print "Expanding/Fixed"
            // against "Preferred/Fixed" and not two bare numbers.
            const QMetaEnum e = QMetaEnum::fromType<QSizePolicy::Policy>();
            const QString got = QString::fromLatin1(e.valueToKey(w->sizePolicy().horizontalPolicy())) + QLatin1Char('/') +
                                QString::fromLatin1(e.valueToKey(w->sizePolicy().verticalPolicy()));
            QCOMPARE(got, policy);
            QCOMPARE(w->sizePolicy().horizontalStretch(), 0);
            QCOMPARE(w->sizePolicy().verticalStretch(), 0);
        }
    }

    void form_layouts_and_state() {
        QDialog d;
        Ui::ui_chart_form ui;
        ui.setupUi(&d);
        QCOMPARE(d.objectName(), QStringLiteral("GraphDialog"));
        QCOMPARE(d.size(), QSize(446, 750));
        QCOMPARE(d.windowTitle(), QStringLiteral("Graph"));
        QCOMPARE(d.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(d.sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(d.layout(), ui.verticalLayout_2);

        using vnt_test::layout_items;
        // The list is ordered, so swapping two items in the form fails the test. A nested layout
        // counts as one item under its own name, and a spacer appears with its width and height,
        // as in "spacer 5x5".
        QCOMPARE(layout_items(ui.verticalLayout_2),
                 (QStringList{"addNewGraphFrame", "gridLayout", "spacer 5x5", "advanced_button", "advanced_options_frame", "frame"}));
        QCOMPARE(layout_items(ui.horizontalLayout_9), (QStringList{"label_3", "comboBox_4", "spacer 40x1", "pushButton_2"}));
        QCOMPARE(layout_items(ui.verticalLayout),
                 (QStringList{"resampleFrame", "layersLabel", "layersListWidget", "advancedAddLayerButtonsFrame", "titleFrame",
                              "horizontalLayout_5", "additionalFeaturesTextEdit"}));
        QCOMPARE(layout_items(ui.horizontalLayout_4),
                 (QStringList{"fastUndoCheckBox", "spacer 20x1", "samplingLabel", "sampleSizeLineEdit", "spacer 40x1"}));
        QCOMPARE(layout_items(ui.horizontalLayout_2),
                 (QStringList{"addLayerPushButton", "deleteLayerPushButton", "updateLayerPushButton", "spacer 40x1"}));
        QCOMPARE(layout_items(ui.horizontalLayout_3),
                 (QStringList{"label_4", "titleLineEdit", "displayLegendCheckBox", "spacer 40x1"}));
        // This row is itself an item of verticalLayout above. Its contents need a check of their
        // own because the parent list shows only its name.
        QCOMPARE(layout_items(ui.horizontalLayout_5), (QStringList{"additionalFeaturesLabel", "spacer 40x20", "tipPushButton"}));
        QCOMPARE(layout_items(ui.horizontalLayout), (QStringList{"applyPushButton", "buttonBox"}));
        // The alignment is compared as a number after the slash. Qt::AlignLeft is 1, so the first
        // cell reads "colorLabel@2,2/1": row 2, column 2, aligned left. The combo boxes have no
        // alignment and no slash.
        const int left = int(Qt::AlignLeft);
        // The cells are not listed in reading order: colorLabel in row 2 comes before label_8 in
        // row 0. Keep this sequence when a cell is changed.
        QCOMPARE(vnt_test::grid_cells(ui.gridLayout),
                 (QStringList{QStringLiteral("colorLabel@2,2/%1").arg(left), QStringLiteral("xAxisLabel@1,0/%1").arg(left),
                              "colorComboBox@2,3", QStringLiteral("yAxisLabel@1,2/%1").arg(left), "graphTypeComboBox@0,1",
                              QStringLiteral("label_8@0,0/%1").arg(left), "sizeComboBox@2,1", "yAxisComboBox@1,3",
                              QStringLiteral("sizeLabel@2,0/%1").arg(left), "xAxisComboBox@1,1"}));
        QCOMPARE(ui.gridLayout->sizeConstraint(), QLayout::SetNoConstraint);
        for (QLayout* l : {static_cast<QLayout*>(ui.horizontalLayout_9), static_cast<QLayout*>(ui.horizontalLayout_4),
                           static_cast<QLayout*>(ui.horizontalLayout_2), static_cast<QLayout*>(ui.horizontalLayout_3),
                           static_cast<QLayout*>(ui.horizontalLayout)})
            QCOMPARE(l->contentsMargins(), QMargins(0, 0, 0, 0));

        QCOMPARE(items(ui.comboBox_4), QStringList{"Add New"});
        QCOMPARE(ui.comboBox_4->currentText(), QStringLiteral("Add New"));
        // The bare form leaves these boxes empty. The kinds, prompts and columns are there only
        // once a GraphDialog has been built, as opens_on_plot and preselection show.
        for (QComboBox* box : {ui.graphTypeComboBox, ui.xAxisComboBox, ui.yAxisComboBox, ui.sizeComboBox, ui.colorComboBox})
            QCOMPARE(box->count(), 0);
        QVERIFY(ui.advanced_button->isCheckable());
        QVERIFY(!ui.advanced_button->isChecked());
        QCOMPARE(ui.advanced_button->arrowType(), Qt::RightArrow);
        QCOMPARE(ui.advanced_button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(ui.advanced_button->styleSheet(), QStringLiteral("border: none;"));
        QCOMPARE(ui.advanced_options_frame->frameShadow(), QFrame::Plain);
        QCOMPARE(ui.addNewGraphFrame->frameShape(), QFrame::NoFrame);
        QVERIFY(!ui.fastUndoCheckBox->isChecked());
        QVERIFY(ui.displayLegendCheckBox->isChecked());
        QCOMPARE(ui.additionalFeaturesTextEdit->toPlainText(), QString());
        QVERIFY(!ui.additionalFeaturesTextEdit->acceptRichText());
        QCOMPARE(ui.additionalFeaturesTextEdit->placeholderText(), QStringLiteral("feature=value"));
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(ui.buttonBox->orientation(), Qt::Horizontal);
    }

    void form_texts_survive_retranslation() {
        QDialog d;
        Ui::ui_chart_form ui;
        ui.setupUi(&d);
        // Taken before the translator is installed, so it holds the texts exactly as setupUi left
        // them.
        const QStringList before = vnt_test::all_texts(&d);
        vnt_test::EverythingTranslator tr(QStringLiteral("X"));
        // Must come before the explicit retranslateUi call: from here on, any text that the form
        // looked up through Qt's translation system would be offered to this translator first.
        QVERIFY(QCoreApplication::installTranslator(&tr));
        ui.retranslateUi(&d);
        QCOMPARE(vnt_test::all_texts(&d), before);
        // Takes the translator out of the application before it goes out of scope, so that later
        // tests look up their texts without it.
        QCoreApplication::removeTranslator(&tr);
    }

    void form_ok_and_cancel_data() {
        QTest::addColumn<int>("button");
        // The enum values travel as int, which Qt Test handles without a metatype declaration, and
        // the test casts the button back.
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }

    void form_ok_and_cancel() {
        QFETCH(int, button);
        QFETCH(int, result);
        QDialog d;
        Ui::ui_chart_form ui;
        ui.setupUi(&d);
        d.show();
        // Created before the clicks below, as a spy records only signals sent during its lifetime.
        // QDialog sends finished both when accepted and when rejected, so one spy covers both
        // rows.
        QSignalSpy finished(&d, &QDialog::finished);
        // The form's own push buttons are wired to nothing.
        for (QPushButton* b : {ui.applyPushButton, ui.pushButton_2, ui.addLayerPushButton, ui.deleteLayerPushButton,
                               ui.updateLayerPushButton, ui.tipPushButton})
            b->click();
        QCOMPARE(finished.count(), 0);
        // The test connects nothing itself, so the dialog can only close through the connections
        // that setupUi made for the button box.
        QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::StandardButton(button)), Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(d.result(), result);
    }

    // ---- the dialog

    void opens_on_plot() {
        // Without columns the axis boxes hold nothing but their prompts, which makes the exact
        // lists below possible.
        auto d = make({}, {});
        QCOMPARE(d->windowTitle(), QStringLiteral("Ad-hoc graph for sheet1"));
        // The whole title shows, not "Ad-ho…".
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        QVERIFY(d->width() >= VNTDialog::title_width(d.get()));
        QCOMPARE(items(d->ui->graphTypeComboBox),
                 (QStringList{"Plot", "Histogram", "Boxplot", "Bar", "Horizontal Bar", "Scatter Plot"}));
        for (int i = 0; i < d->ui->graphTypeComboBox->count(); ++i) QVERIFY(!d->ui->graphTypeComboBox->itemIcon(i).isNull());
        QCOMPARE(d->ui->graphTypeComboBox->currentText(), QStringLiteral("Plot"));
        QCOMPARE(items(d->ui->xAxisComboBox), QStringList{"Select column"});
        QCOMPARE(items(d->ui->sizeComboBox), QStringList{"Select column (optional)"});
        // isHidden is used and not a negated isVisible, because a widget inside a hidden frame is
        // invisible without being hidden itself. The list casts to QWidget because a braced list
        // needs one common element type.
        for (QWidget* w : {static_cast<QWidget*>(d->ui->addNewGraphFrame), static_cast<QWidget*>(d->ui->applyPushButton),
                           static_cast<QWidget*>(d->ui->updateLayerPushButton), static_cast<QWidget*>(d->ui->advanced_options_frame),
                           static_cast<QWidget*>(d->ui->sizeComboBox), static_cast<QWidget*>(d->ui->colorLabel)})
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        QVERIFY(d->ui->yAxisComboBox->isVisible());
        // This frame sits inside advanced_options_frame, which is hidden at this point. The check
        // says that the frame is not hidden in its own right, so it appears together with the
        // advanced area.
        QVERIFY(!d->ui->resampleFrame->isHidden());
        QVERIFY(!d->advanced_options_on());
        QCOMPARE(d->ui->additionalFeaturesTextEdit->placeholderText(),
                 QStringLiteral("feature=value\nSample feature:\nlinestyle=--\n"));
        // Compared with a fresh QToolButton and not with a fixed number, because the default font
        // size depends on the platform.
        QCOMPARE(d->ui->advanced_button->font().pointSizeF(), QToolButton().font().pointSizeF() + 1);
        QVERIFY(d->arr_layer.empty());
        QCOMPARE(d->ui->layersListWidget->count(), 0);
        QCOMPARE(d->size(), fitted(d.get()));
        QVERIFY(d->ui->displayLegendCheckBox->isChecked());
        QCOMPARE(d->ui->titleLineEdit->text(), QString());
    }

    void preselection_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("current");  // X, Y, size, colour
        const QString sc = "Select column", so = "Select column (optional)";
        QTest::newRow("none") << QStringList{} << QStringList{sc, sc, so, so};
        QTest::newRow("one") << QStringList{"b"} << QStringList{"b", sc, so, so};
        // Names fill the boxes in the order they were selected, not in sheet order: "b" goes to X
        // and "a" to Y although "a" comes first in the sheet.
        QTest::newRow("two") << QStringList{"b", "a"} << QStringList{"b", "a", so, so};
        QTest::newRow("four") << QStringList{"a", "b", "c", "d"} << QStringList{"a", "b", "c", "d"};
        // There are only four boxes, so the fifth name "a" has no place. It still has to stay in
        // arr_selected_columns.
        QTest::newRow("five") << QStringList{"e", "d", "c", "b", "a"} << QStringList{"e", "d", "c", "b"};
        // A name that matches no column uses up its place and does not move the others forward.
        // "zz" leaves X on the prompt, "B" leaves Y there because matching is case-sensitive, and
        // "c" still lands in size.
        QTest::newRow("unknown") << QStringList{"zz", "B", "c"} << QStringList{sc, sc, "c", so};
    }

    void preselection() {
        QFETCH(QStringList, selected);
        QFETCH(QStringList, current);
        auto d = make(selected);
        QCOMPARE(items(d->ui->xAxisComboBox), QStringList{"Select column"} + COLUMNS);
        QCOMPARE(items(d->ui->colorComboBox), QStringList{"Select column (optional)"} + COLUMNS);
        QCOMPARE((QStringList{d->ui->xAxisComboBox->currentText(), d->ui->yAxisComboBox->currentText(),
                              d->ui->sizeComboBox->currentText(), d->ui->colorComboBox->currentText()}),
                 current);
        // The list is kept as it was passed in, with unknown names and names past the fourth
        // included.
        QCOMPARE(d->arr_selected_columns, selected);
        QCOMPARE(d->arr_type, TYPES);
    }

    void rows_per_kind_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("y");
        QTest::addColumn<bool>("size_color");
        // Size and colour share one flag because they appear and disappear together, for scatter
        // only. The Y flag covers its label as well as its box.
        QTest::newRow("plot") << "Plot" << true << false;
        QTest::newRow("hist") << "Histogram" << false << false;
        QTest::newRow("boxplot") << "Boxplot" << false << false;
        QTest::newRow("bar") << "Bar" << true << false;
        QTest::newRow("barh") << "Horizontal Bar" << true << false;
        QTest::newRow("scatter") << "Scatter Plot" << true << true;
    }

    void rows_per_kind() {
        QFETCH(QString, kind);
        QFETCH(bool, y);
        QFETCH(bool, size_color);
        auto d = make({"a", "b", "c", "d"});
        // For the "Plot" row this changes nothing, since the dialog opens on that kind, so that
        // row checks the opening state.
        d->ui->graphTypeComboBox->setCurrentText(kind);
        QVERIFY(d->ui->xAxisComboBox->isVisible());
        QCOMPARE(d->ui->yAxisLabel->isVisible(), y);
        QCOMPARE(d->ui->yAxisComboBox->isVisible(), y);
        for (QWidget* w : {static_cast<QWidget*>(d->ui->sizeLabel), static_cast<QWidget*>(d->ui->sizeComboBox),
                           static_cast<QWidget*>(d->ui->colorLabel), static_cast<QWidget*>(d->ui->colorComboBox)})
            QCOMPARE(w->isVisible(), size_color);
        // The window has to fit its rows again after a change of kind, so that it neither keeps
        // empty space nor cuts off the rows just shown.
        QCOMPARE(d->size(), fitted(d.get()));
    }

    void selections_survive_kind_changes() {
        auto d = make({"a", "b", "c", "d"});
        QVERIFY(d->ui->sizeComboBox->isHidden());
        // The box already holds its column while hidden, so the first switch to scatter shows it
        // filled.
        QCOMPARE(d->ui->sizeComboBox->currentText(), QStringLiteral("c"));
        // Histogram hides Y, size and colour, and the second scatter brings them back. The round
        // trip would expose a box that is reset when it is hidden or shown.
        for (const char* kind : {"Scatter Plot", "Histogram", "Scatter Plot"}) {
            d->ui->graphTypeComboBox->setCurrentText(QString::fromLatin1(kind));
            QCOMPARE(d->ui->xAxisComboBox->currentText(), QStringLiteral("a"));
            QCOMPARE(d->ui->yAxisComboBox->currentText(), QStringLiteral("b"));
            QCOMPARE(d->ui->sizeComboBox->currentText(), QStringLiteral("c"));
            QCOMPARE(d->ui->colorComboBox->currentText(), QStringLiteral("d"));
        }
        QVERIFY(d->ui->colorComboBox->isVisible());
        // Unlike a change of axis, a change of kind leaves the selected columns in place.
        QCOMPARE(d->arr_selected_columns, (QStringList{"a", "b", "c", "d"}));
    }

    void advanced_toggle_on_press() {
        auto d = make();
        // Only a press is sent, so the next check proves that the area opens before the button is
        // released.
        QTest::mousePress(d->ui->advanced_button, Qt::LeftButton);
        QVERIFY(d->advanced_options_on());
        QCOMPARE(d->ui->advanced_button->arrowType(), Qt::DownArrow);
        QVERIFY(d->ui->advanced_options_frame->isVisible());
        QCOMPARE(d->size(), fitted(d.get()));
        // Kept for the last check: fitting the hint alone would also hold if the hint did not
        // shrink, so the closed height is compared with this one.
        const QSize open = d->size();
        QTest::mouseRelease(d->ui->advanced_button, Qt::LeftButton);
        QVERIFY(d->advanced_options_on());  // release changes nothing
        QTest::mousePress(d->ui->advanced_button, Qt::LeftButton);
        QTest::mouseRelease(d->ui->advanced_button, Qt::LeftButton);
        QVERIFY(!d->advanced_options_on());
        QVERIFY(d->ui->advanced_options_frame->isHidden());
        QCOMPARE(d->size(), fitted(d.get()));
        QVERIFY(d->size().height() < open.height());
    }

    void axis_change_empties_selection_data() {
        QTest::addColumn<QString>("box");
        QTest::newRow("x") << "xAxisComboBox";
        QTest::newRow("y") << "yAxisComboBox";
        QTest::newRow("size") << "sizeComboBox";
        QTest::newRow("color") << "colorComboBox";
    }

    void axis_change_empties_selection() {
        QFETCH(QString, box);
        auto d = make({"a", "b"});
        QCOMPARE(d->arr_selected_columns, (QStringList{"a", "b"}));
        // "e" is current in none of the four boxes at this point, so each row makes a real change.
        // Size and colour are hidden under the opening kind, yet changing them counts as well.
        d->findChild<QComboBox*>(box)->setCurrentText(QStringLiteral("e"));
        QVERIFY(d->arr_selected_columns.isEmpty());
    }

    void add_layer_cases_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<QString>("s");
        QTest::addColumn<QString>("c");
        QTest::addColumn<QString>("features");
        QTest::addColumn<LayerRecord>("record");  // empty: refused
        QTest::addColumn<QString>("outcome");     // the entry text, or the message shown
        using R = LayerRecord;
        // The refused rows append the offending line to this text, so the message has to name the
        // first bad line exactly.
        const QString fmt = QStringLiteral("Please use feature_name=some_value format\nfor the below feature.\n");
        // A record is an ordered list of name and value pairs: the type first, then the axes, then
        // the features in the order typed. The type is a short key such as "hist", while the entry
        // text uses the name shown in the kind box.
        QTest::newRow("hist") << "Histogram" << "a" << "" << "" << "" << "" << R{{"type", "hist"}, {"x", "a"}}
                              << "Histogram (X: a)";
        // The helper sets Y and size even though histogram hides them. Their values must not reach
        // the record, since hidden boxes keep their choices.
        QTest::newRow("hist ignores y") << "Histogram" << "a" << "b" << "c" << "" << ""
                                        << R{{"type", "hist"}, {"x", "a"}} << "Histogram (X: a)";
        QTest::newRow("boxplot") << "Boxplot" << "e" << "" << "" << "" << "" << R{{"type", "boxplot"}, {"x", "e"}}
                                 << "Boxplot (X: e)";
        QTest::newRow("plot") << "Plot" << "a" << "b" << "c" << "d" << "" << R{{"type", "plot"}, {"x", "a"}, {"y", "b"}}
                              << "Plot (X: a, Y: b)";
        QTest::newRow("barh") << "Horizontal Bar" << "a" << "b" << "" << "" << ""
                              << R{{"type", "barh"}, {"x", "a"}, {"y", "b"}} << "Horizontal Bar (X: a, Y: b)";
        QTest::newRow("plot without y") << "Plot" << "a" << "" << "" << "" << "" << R{} << "Please select a column for Y Axis.";
        // X is checked before Y, so with both missing there is one message and it names X.
        QTest::newRow("no x, no y") << "Bar" << "" << "" << "" << "" << "" << R{} << "Please select a column for X Axis.";
        // The axes are checked before the features, so "oops" goes unreported while a column is
        // missing.
        QTest::newRow("no x, bad features") << "Histogram" << "" << "" << "" << "" << "oops" << R{}
                                            << "Please select a column for X Axis.";
        QTest::newRow("no y before features") << "Bar" << "a" << "" << "" << "" << "oops" << R{}
                                              << "Please select a column for Y Axis.";
        // Scatter writes both optional fields even when nothing is chosen: an empty string in the
        // record, "None" in the entry text.
        QTest::newRow("scatter bare") << "Scatter Plot" << "a" << "b" << "" << "" << ""
                                      << R{{"type", "scatter"}, {"x", "a"}, {"y", "b"}, {"s", ""}, {"c", ""}}
                                      << "Scatter Plot (X: a, Y: b, Size: None, Color: None)";
        QTest::newRow("scatter colour only") << "Scatter Plot" << "a" << "b" << "" << "d" << "alpha=0.5"
                                             << R{{"type", "scatter"}, {"x", "a"}, {"y", "b"}, {"s", ""}, {"c", "d"}, {"alpha", "0.5"}}
                                             << "Scatter Plot (X: a, Y: b, Size: None, Color: d, alpha: 0.5)";
        QTest::newRow("scatter full") << "Scatter Plot" << "a" << "b" << "c" << "d" << ""
                                      << R{{"type", "scatter"}, {"x", "a"}, {"y", "b"}, {"s", "c"}, {"c", "d"}}
                                      << "Scatter Plot (X: a, Y: b, Size: c, Color: d)";
        // Only the first four parts have fixed labels. Features appear in the entry under the name
        // typed, here "linestyle: --" and then "color: red".
        QTest::newRow("bar two features") << "Bar" << "a" << "b" << "" << "" << "linestyle=--\ncolor=red"
                                          << R{{"type", "bar"}, {"x", "a"}, {"y", "b"}, {"linestyle", "--"}, {"color", "red"}}
                                          << "Bar (X: a, Y: b, linestyle: --, color: red)";
        QTest::newRow("only line breaks") << "Histogram" << "a" << "" << "" << "" << "\n\n\n"
                                          << R{{"type", "hist"}, {"x", "a"}} << "Histogram (X: a)";
        QTest::newRow("blank lines skipped") << "Histogram" << "a" << "" << "" << "" << "\nlw=2\n\n"
                                             << R{{"type", "hist"}, {"x", "a"}, {"lw", "2"}} << "Histogram (X: a, lw: 2)";
        // Empty lines are skipped, but a line of spaces is not empty and fails the format check.
        // The valid "lw=2" before it is not kept either: one bad line refuses the whole layer.
        QTest::newRow("spaces only") << "Histogram" << "a" << "" << "" << "" << "lw=2\n   " << R{} << fmt + "   ";
        QTest::newRow("no equals") << "Histogram" << "a" << "" << "" << "" << "lw=2\nbins" << R{} << fmt + "bins";
        // A line has to split into exactly two parts at the equals sign. "a=b=c" gives three, so a
        // value cannot contain one.
        QTest::newRow("two equals") << "Histogram" << "a" << "" << "" << "" << "a=b=c" << R{} << fmt + "a=b=c";
        // Nothing is trimmed and either side may be empty. "=v" gives an empty name, "k=" an empty
        // value, and " k = v " keeps its inner and outer spaces, which is why the entry has two
        // spaces around " k " and " v".
        QTest::newRow("edges and spaces") << "Histogram" << "a" << "" << "" << "" << "=v\nk=\n k = v "
                                          << R{{"type", "hist"}, {"x", "a"}, {"", "v"}, {"k", ""}, {" k ", " v "}}
                                          << "Histogram (X: a, : v, k: ,  k :  v )";
        // Single and double quotes are removed everywhere and not just at the ends, so "it's" in
        // double quotes becomes its.
        QTest::newRow("quotes removed") << "Histogram" << "a" << "" << "" << "" << "label=\"it's\""
                                        << R{{"type", "hist"}, {"x", "a"}, {"label", "its"}} << "Histogram (X: a, label: its)";
        // The message shows bad without quotes, so they are removed before the format check and
        // not after it.
        QTest::newRow("quotes removed in message") << "Histogram" << "a" << "" << "" << "" << "'bad'" << R{} << fmt + "bad";
        // A repeated name adds another pair and replaces nothing, even when it equals a fixed
        // name. The record ends up with three pairs called x, and a lookup by name would have to
        // choose among them.
        QTest::newRow("repeated and fixed names") << "Plot" << "a" << "b" << "" << "" << "x=1\nx=2"
                                                  << R{{"type", "plot"}, {"x", "a"}, {"y", "b"}, {"x", "1"}, {"x", "2"}}
                                                  << "Plot (X: a, Y: b, x: 1, x: 2)";
    }

    void add_layer_cases() {
        QFETCH(QString, kind);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(QString, s);
        QFETCH(QString, c);
        QFETCH(QString, features);
        QFETCH(LayerRecord, record);
        QFETCH(QString, outcome);
        auto d = make();
        choose(d.get(), kind, x, y, s, c, features);
        // Taken after the form is filled and before the click, so that a refused layer can be
        // shown to leave every choice and the typed features as they were.
        const QStringList before{d->ui->xAxisComboBox->currentText(), d->ui->yAxisComboBox->currentText(),
                                 d->ui->sizeComboBox->currentText(), d->ui->colorComboBox->currentText(),
                                 d->ui->additionalFeaturesTextEdit->toPlainText()};
        BoxLog boxes;
        if (record.empty()) boxes.expect();
        QTest::mouseClick(d->ui->addLayerPushButton, Qt::LeftButton);
        if (record.empty()) {
            // Retries for a while, since the message text may be logged only after the click has
            // returned.
            QTRY_COMPARE(boxes.texts, QStringList{outcome});
            QVERIFY(d->arr_layer.empty());
            QCOMPARE(d->ui->layersListWidget->count(), 0);
            QCOMPARE((QStringList{d->ui->xAxisComboBox->currentText(), d->ui->yAxisComboBox->currentText(),
                                  d->ui->sizeComboBox->currentText(), d->ui->colorComboBox->currentText(),
                                  d->ui->additionalFeaturesTextEdit->toPlainText()}),
                     before);
            return;
        }
        QCOMPARE(d->arr_layer.size(), size_t(1));
        QCOMPARE(d->arr_layer.front(), record);
        QCOMPARE(entries(d->ui->layersListWidget), QStringList{outcome});
        QVERIFY(!d->ui->layersListWidget->item(0)->icon().isNull());
        // After a layer is added the axes go back to their prompts and the features are emptied,
        // but the kind stays, ready for another layer of the same sort.
        QCOMPARE(d->ui->xAxisComboBox->currentText(), QStringLiteral("Select column"));
        QCOMPARE(d->ui->yAxisComboBox->currentText(), QStringLiteral("Select column"));
        QCOMPARE(d->ui->sizeComboBox->currentText(), QStringLiteral("Select column (optional)"));
        QCOMPARE(d->ui->colorComboBox->currentText(), QStringLiteral("Select column (optional)"));
        QCOMPARE(d->ui->additionalFeaturesTextEdit->toPlainText(), QString());
        QCOMPARE(d->ui->graphTypeComboBox->currentText(), kind);
        QVERIFY(boxes.texts.isEmpty());
    }

    void layers_accumulate_in_order() {
        auto d = make();
        choose(d.get(), "Histogram", "a", "", "", "", "");
        d->add_layer();
        choose(d.get(), "Plot", "b", "c", "", "", "");
        d->add_layer();
        // Both kinds of layer go through one list: a new entry goes to the end, and the earlier
        // one keeps its place and text.
        QCOMPARE(entries(d->ui->layersListWidget), (QStringList{"Histogram (X: a)", "Plot (X: b, Y: c)"}));
        QCOMPARE(d->arr_layer.size(), size_t(2));
    }

    void internal_errors_raise() {
        auto d = make();
        // The entry has to be added first, or choosing "Pie" would find no match and leave the
        // kind on "Plot".
        d->ui->graphTypeComboBox->addItem(QStringLiteral("Pie"));
        choose(d.get(), "Pie", "a", "", "", "", "");
        try {
            d->add_layer();
            // Reached only when add_layer throws nothing, so a missing error fails the test.
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.kind(), vantoracore::ErrorKind::Internal);
            QCOMPARE(e.message(), QStringLiteral("Unknown graph type: Pie"));
        }
        // The error comes before anything is stored, so no half-made record is left behind.
        QVERIFY(d->arr_layer.empty());

        // Through the button the error reaches the uncaught-error hook and its box, never Qt.
        UncaughtExcHook hook;
        // Collects the messages by reference from the replaced box, so nothing opens on screen and
        // the test need not close a window.
        QStringList shown;
        hook.styled_box = [&shown](QWidget*, const QString& msg, const QString&) { shown << msg; };
        // The form is not filled again: the failed add left "Pie" chosen, and the click meets the
        // same error.
        QTest::mouseClick(d->ui->addLayerPushButton, Qt::LeftButton);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.front().contains(QStringLiteral("Unknown graph type: Pie")), qPrintable(shown.front()));

        // Put straight into the records, past the form. The next add_layer is for a valid
        // histogram and still fails on "pie", so adding a layer also reads the records already
        // stored.
        d->arr_layer.push_back({{"type", "pie"}, {"x", "a"}});
        choose(d.get(), "Histogram", "a", "", "", "", "");
        try {
            d->add_layer();
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("Unknown chart type pie"));
        }
    }

    void delete_layer() {
        auto d = make();
        BoxLog boxes;
        boxes.expect();
        // With no layers at all the button only shows the message.
        QTest::mouseClick(d->ui->deleteLayerPushButton, Qt::LeftButton);
        QTRY_COMPARE(boxes.texts, QStringList{"Please select a layer to delete."});

        // "b" is added twice so that two layers have the same record and the same entry text.
        for (const char* x : {"a", "b", "b", "c"}) {
            choose(d.get(), "Histogram", QString::fromLatin1(x), "", "", "", "");
            d->add_layer();
        }
        // No current entry yet: nothing removed.
        boxes.expect();
        QTest::mouseClick(d->ui->deleteLayerPushButton, Qt::LeftButton);
        // The log keeps the message from the empty list, so the second one brings the count to 2.
        QTRY_COMPARE(boxes.texts.size(), 2);
        QCOMPARE(d->arr_layer.size(), size_t(4));

        // The second of two identical layers.
        d->ui->layersListWidget->setCurrentRow(2);
        QTest::mouseClick(d->ui->deleteLayerPushButton, Qt::LeftButton);
        QCOMPARE(entries(d->ui->layersListWidget), (QStringList{"Histogram (X: a)", "Histogram (X: b)", "Histogram (X: c)"}));
        QCOMPARE(d->arr_layer.size(), size_t(3));
        // Index 1 of a record is its X pair, as index 0 holds the type. "c" has moved from row 3
        // to row 2, which shows that the records were shortened along with the list.
        QCOMPARE(d->arr_layer[2][1].second, QStringLiteral("c"));
        // Qt can move the current row to a neighbour when an entry is removed. No entry may stay
        // selected here.
        QVERIFY(d->ui->layersListWidget->selectedItems().isEmpty());
        QCOMPARE(boxes.texts.size(), 2);
    }

    void tip_button_opens_line2d_page() {
        auto d = make();
        UrlSink sink;
        // While this is set, https addresses opened through QDesktopServices go to the sink and
        // not to a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
        // The documentation button lies in the advanced frame, which starts hidden, so the frame
        // is opened before the click.
        QTest::mousePress(d->ui->advanced_button, Qt::LeftButton);
        QTest::mouseClick(d->ui->tipPushButton, Qt::LeftButton);
        // Undone before the checks, because a failing check returns at once and would leave the
        // handler registered for a local object that is gone.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(sink.urls.size(), 1);
        QVERIFY(sink.urls.front().toString().contains(QStringLiteral("Line2D")));
        QVERIFY(d->isVisible());
    }

    void ok_and_cancel_read_back_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }

    void ok_and_cancel_read_back() {
        QFETCH(int, button);
        QFETCH(int, result);
        auto d = make();
        choose(d.get(), "Histogram", "a", "", "", "", "");
        d->add_layer();
        // Queued before exec, which does not return until the dialog closes. The click then runs
        // inside the dialog's own event loop. Capturing d by reference is fine because exec
        // returns before d is destroyed.
        QTimer::singleShot(0, d.get(), [&d, button] {
            d->ui->buttonBox->button(QDialogButtonBox::StandardButton(button))->click();
        });
        QCOMPARE(d->exec(), result);
        // The layer is still there after Cancel too, so a caller has to go by the result of exec
        // and not by whether arr_layer is empty.
        QCOMPARE(d->arr_layer.size(), size_t(1));
        QVERIFY(d->ui->displayLegendCheckBox->isChecked());
        QCOMPARE(d->ui->titleLineEdit->text(), QString());
    }
};

VNT_TEST_MAIN(TestGraphDialog)
#include "test_graph_dialog.moc"
