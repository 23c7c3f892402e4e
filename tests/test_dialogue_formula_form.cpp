// The formula builder's form as setupUi leaves it, with a translator installed that would change every
// translatable text.
#include "test_common.h"

#include "dialogs/formula_dialog_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>

namespace {

// Any string looked up through Qt's translation functions comes back changed while this is
// installed: "Cancel" becomes "TRANSLATED Cancel". A form text that still equals its plain English
// source therefore did not pass through translation.
class ShoutingTranslator : public QTranslator {
public:
    // A QTranslator with no loaded file reports itself empty, and installTranslator returns false
    // for an empty one without announcing a language change. This override makes it count as a
    // real translator.
    bool isEmpty() const override { return false; }
    // Context, disambiguation and plural count are ignored, so a lookup from any class gets the
    // prefix.
    QString translate(const char*, const char* source, const char* = nullptr, int = -1) const override {
        return QStringLiteral("TRANSLATED ") + QString::fromUtf8(source);
    }
};

}  // namespace

// Qt Test runs initTestCase first, then the other private slots in declaration order, and
// cleanupTestCase last. They all share one dialog, so a change made by one test stays visible to
// those after it. Q_OBJECT in a source file is why the moc output is included at the end.
class TestDialogueFormulaForm : public QObject {
    Q_OBJECT

    ShoutingTranslator translator;
    // Owns the widget tree. The pointers in ui refer to objects inside it, so they must not be
    // used once the dialog is reset.
    std::unique_ptr<QDialog> dialog;
    Ui_Formula_Form ui;

private Q_SLOTS:
    void initTestCase() {
        // Must come before setupUi; otherwise texts assigned during setup would be looked up with
        // no translator in place and the check would miss them.
        QCoreApplication::installTranslator(&translator);
        dialog = std::make_unique<QDialog>();
        ui.setupUi(dialog.get());
    }
    void cleanupTestCase() {
        // The dialog goes first, so the language change sent when the translator is removed no
        // longer reaches it.
        dialog.reset();
        QCoreApplication::removeTranslator(&translator);
    }

    void dialog_settings() {
        QCOMPARE(dialog->objectName(), QStringLiteral("FormulaDialog"));
        QCOMPARE(dialog->size(), QSize(800, 827));
        QCOMPARE(dialog->minimumSize(), QSize(800, 650));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Formula Builder"));
        // Five widgets plus one nested button row make six items. Comparing them by index fixes
        // the top-to-bottom order as well as the membership.
        QCOMPARE(ui.verticalLayout_3->count(), 6);
        QCOMPARE(ui.verticalLayout_3->itemAt(0)->widget(), ui.searchFrame);
        QCOMPARE(ui.verticalLayout_3->itemAt(1)->widget(), ui.udfGroupBox);
        QCOMPARE(ui.verticalLayout_3->itemAt(2)->widget(), ui.functionsTreeWidget);
        // The cast turns the group box pointer into the QWidget* that widget() returns, giving
        // both sides of the comparison the same type.
        QCOMPARE(ui.verticalLayout_3->itemAt(3)->widget(), static_cast<QWidget*>(ui.addFunctionGroupBox));
        QCOMPARE(ui.verticalLayout_3->itemAt(4)->widget(), static_cast<QWidget*>(ui.finalFormulaGroupBox));
        QCOMPARE(ui.verticalLayout_3->itemAt(5)->layout(), ui.bottomButtonsHorizontalLayout);
    }

    // Each row pairs an object name with the exact text expected. Leading and trailing spaces
    // count, as in " Register UDF ".
    void texts_stay_with_a_translator_data() {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("text");
        QTest::newRow("search label") << "searchLabel" << "Search :";
        QTest::newRow("register") << "registerUDFPushButton" << " Register UDF ";
        QTest::newRow("ignore") << "ignoreUDFPushButton" << " Ignore and return back ";
        QTest::newRow("test run") << "runUDFPushButton" << "Test Run";
        QTest::newRow("udf test call") << "testUDFLineEdit" << "udf_my_sine(123)";
        QTest::newRow("udf result") << "udfTestResultLabel" << "";
        QTest::newRow("add") << "addFunctionPushButton" << "Add";
        QTest::newRow("description") << "functionDescriptionLabel" << "Function Description";
        QTest::newRow("function result") << "testFunctionResultLabel" << "Result";
        QTest::newRow("param label") << "param1Label" << "Param 1 :";
        QTest::newRow("function test") << "testFunctionCheckBox" << "Test";
        QTest::newRow("function row") << "testFunctionUsingRowLineEdit" << "0";
        QTest::newRow("param error") << "paramErrorLabel" << "Param error info";
        QTest::newRow("formula test") << "testFormulaCheckBox" << "Test";
        QTest::newRow("formula row") << "testFormulaUsingRowLineEdit" << "0";
        QTest::newRow("name label") << "newColumnNameLabel" << "New Column Name :";
        QTest::newRow("name") << "newColumnNameLineEdit" << "";
        QTest::newRow("formula result") << "testFormulaResultLabel" << "Result";
        QTest::newRow("add udf") << "addUDFPushButton" << "Add UDF";
        QTest::newRow("edit udf") << "editUDFPushButton" << "Edit UDF";
        QTest::newRow("delete udf") << "deleteUDFPushButton" << "Delete UDF";
        QTest::newRow("cancel") << "cancelPushButton" << "Cancel";
        QTest::newRow("ok") << "okPushButton" << "OK";
        QTest::newRow("prev chevron") << "prevRowTestFuncToolButton" << "";
    }
    void texts_stay_with_a_translator() {
        QFETCH(QString, object);
        QFETCH(QString, text);
        // Runs again for every row, so texts must survive repeated retranslation as well as the
        // initial setup. If "Add" were looked up here, the row would see "TRANSLATED Add" and
        // fail.
        ui.retranslateUi(dialog.get());
        // Looking the widget up by name, not through ui, also checks that its objectName is set.
        // QVERIFY2 leaves the function on failure, so the code below has a valid pointer.
        QWidget* w = dialog->findChild<QWidget*>(object);
        QVERIFY2(w, qPrintable(object));
        QString actual;
        // QAbstractButton covers push buttons, tool buttons and check boxes alike. A row for
        // another kind of widget needs its own branch, because actual would otherwise stay empty.
        if (auto* l = qobject_cast<QLabel*>(w)) actual = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) actual = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w)) actual = e->text();
        QCOMPARE(actual, text);
    }

    // These checks read the state left by setup. The dialog is never shown, so the visibility
    // check uses isHidden(), which reports explicit hiding; isVisible() would be false for every
    // widget.
    void group_titles_and_hints() {
        QCOMPARE(ui.udfGroupBox->title(), QStringLiteral("User Defined Function (UDF)"));
        QCOMPARE(ui.addFunctionGroupBox->title(), QStringLiteral("Add Function"));
        QCOMPARE(ui.finalFormulaGroupBox->title(), QStringLiteral("Final Formula"));
        QCOMPARE(ui.testUDFLineEdit->placeholderText(), QStringLiteral("e.g. udf_my_sine(123)"));
        QCOMPARE(ui.addUDFPushButton->toolTip(), QStringLiteral("Add a new User Defined Function by coding in Python"));
        QVERIFY(!ui.testFunctionCheckBox->isChecked());
        QVERIFY(!ui.testFormulaCheckBox->isChecked());
        QCOMPARE(ui.testFunctionCheckBox->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(ui.testFunctionResultLabel->maximumWidth(), 300);
        // Plain text format makes the label show a result containing markup characters literally
        // instead of rendering it.
        QCOMPARE(ui.testFunctionResultLabel->textFormat(), Qt::PlainText);
        QCOMPARE(ui.formulaTextEdit->maximumHeight(), 80);
        QVERIFY(!ui.formulaTextEdit->acceptRichText());
        QCOMPARE(ui.formulaTextEdit->toPlainText(), QString());
        QCOMPARE(ui.testFormulaUsingRowLineEdit->inputMask(), QString());
        for (QToolButton* b : {ui.prevRowTestFuncToolButton, ui.nextRowTestFuncToolButton, ui.prevRowTestFormulaToolButton,
                               ui.nextRowTestFormulaToolButton}) {
            QCOMPARE(b->iconSize(), QSize(14, 14));
            QVERIFY(!b->icon().isNull());
        }
        QCOMPARE(ui.param1ComboBox->count(), 4);
        QCOMPARE(ui.param1ComboBox->currentText(), QStringLiteral("Select column or type value"));
        QVERIFY(ui.param1ComboBox->isEditable());
        QCOMPARE(ui.codePlaceholderFrame->lineWidth(), 0);
        // The form hides nothing; that is the dialog's business.
        QVERIFY(!ui.udfGroupBox->isHidden() && !ui.editUDFPushButton->isHidden() && !ui.testFormulaFrame->isHidden());
    }

    void grid_cells_as_designed() {
        // Returns row as x and column as y, so QPoint(2, 1) means row 2, column 1. A widget
        // missing from the grid has index -1, which leaves r and c untouched and yields (-1, -1),
        // matching no expected cell.
        auto pos = [this](QWidget* w) {
            int r = -1, c = -1, rs = 0, cs = 0;
            ui.addFunctionGridLayout->getItemPosition(ui.addFunctionGridLayout->indexOf(w), &r, &c, &rs, &cs);
            return QPoint(r, c);
        };
        QCOMPARE(pos(ui.functionDescriptionLabel), QPoint(1, 0));
        QCOMPARE(pos(ui.param1Label), QPoint(2, 0));
        QCOMPARE(pos(ui.param1ComboBox), QPoint(2, 1));
        QCOMPARE(pos(ui.paramTest1LineEdit), QPoint(2, 2));
        QCOMPARE(pos(ui.addFunctionButtonFrame), QPoint(3, 1));
        QCOMPARE(pos(ui.testFunctionButtonsFrame), QPoint(3, 2));
        QCOMPARE(pos(ui.testFunctionResultLabel), QPoint(4, 2));
    }

    // Item order matters here because the later checks reach items by index.
    void tree_keeps_creation_order_without_sorting() {
        QTreeWidget* tree = ui.functionsTreeWidget;
        QCOMPARE(tree->columnCount(), 2);
        QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Function"));
        QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Description"));
        QVERIFY(!tree->isHeaderHidden());
        QVERIFY(!tree->isSortingEnabled());
        QVERIFY(!tree->isAnimated());
        QVERIFY(tree->expandsOnDoubleClick());
        QCOMPARE(tree->autoScrollMargin(), 20);
        QCOMPARE(tree->minimumHeight(), 120);
        QStringList top;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            top << tree->topLevelItem(i)->text(0);
            QVERIFY(!tree->topLevelItem(i)->isExpanded());
        }
        // This order matches no alphabetical sort. Ascending would start with "Date Functions",
        // and a case-sensitive descending sort would put "Math" before "ML".
        QCOMPARE(top, (QStringList{"User Defined Functions", "Text", "Statistics Functions", "Recently Used", "ML", "Math",
                                   "Logic Functions", "Date Functions"}));
        // Index 5 is "Math" and index 1 is "Text" in the list above. SIN before ADD shows that
        // children are left unsorted too.
        QCOMPARE(tree->topLevelItem(5)->child(0)->text(0), QStringLiteral("SIN"));
        QCOMPARE(tree->topLevelItem(5)->child(1)->text(0), QStringLiteral("ADD"));
        QCOMPARE(tree->topLevelItem(1)->child(0)->text(1), QStringLiteral("Appends text one after another"));
        // Retranslation must not switch sorting on as a side effect.
        ui.retranslateUi(dialog.get());
        QVERIFY(!tree->isSortingEnabled());
        // With sorting enabled, this indicator change would re-sort the tree and bring "Date
        // Functions" to the top. With it off, only the header's indicator changes and the first
        // item stays put.
        tree->header()->setSortIndicator(0, Qt::AscendingOrder);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("User Defined Functions"));
    }
};

VNT_TEST_MAIN(TestDialogueFormulaForm)
#include "test_dialogue_formula_form.moc"
