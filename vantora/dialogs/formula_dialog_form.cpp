/*
 * Builds the formula builder's widget tree in code and stores the named child widgets and layouts
 * in the members of Ui_Formula_Form. One call to setupUi fills the dialog's vertical layout from
 * top to bottom: search bar, UDF panel, function tree, add-function panel, final formula panel and
 * button row. Two file-local helpers set size policies and load icons for it. setupUi ends with
 * retranslateUi, which uses the tree pointer and so must not run first, and then matches slots to
 * object names, which needs the names in place. The dialog owns what is built; the members are
 * plain pointers into it.
 */
#include "dialogs/formula_dialog_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>
#include <vector>

namespace {

// A new policy of the two kinds; height-for-width kept from the widget's current policy.
void set_policy(QWidget* w, QSizePolicy::Policy h, QSizePolicy::Policy v, int h_stretch = 0) {
    // The policy starts from Qt's defaults and replaces the widget's old one whole, so whatever is
    // not copied across is reset: the retain-size-when-hidden flag goes back to off and the
    // control type to the default type.
    QSizePolicy p(h, v);
    p.setHorizontalStretch(h_stretch);
    p.setVerticalStretch(0);
    // A word-wrapped label carries this flag so that layouts ask it for a height at a given width.
    // Copying it lets set_policy run before or after setWordWrap(true); without the copy, a later
    // call would clear the flag and wrapped text could be cut off.
    p.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
    w->setSizePolicy(p);
}

// Loads one pixmap for the normal, off state and leaves Qt to derive the other states, such as the
// greyed look of a disabled button. A path that cannot be loaded gives a null pixmap and so an
// empty icon, with no error reported, so check resource paths when an icon does not show.
QIcon icon_of(const QString& path) {
    QIcon icon;
    icon.addPixmap(QPixmap(path), QIcon::Normal, QIcon::Off);
    return icon;
}

// Qt's stored form of an empty rich-text document.
const char* const kEmptyFormulaHtml =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "hr { height: 1px; border-width: 0; }\n"
    "li.unchecked::marker { content: \"\\2610\"; }\n"
    "li.checked::marker { content: \"\\2612\"; }\n"
    "</style></head><body style=\" font-family:'.AppleSystemUIFont'; font-size:13pt; font-weight:400; "
    "font-style:normal;\">\n"
    "<p style=\"-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
    "-qt-block-indent:0; text-indent:0px;\"><br /></p></body></html>";

}  // namespace

// Must run once per dialog, with a non-null pointer, before any member is used. Panels are stacked
// in the order they are added to verticalLayout_3. No tab order is set, so the focus chain follows
// the order of construction: in the add-function panel, for example, the Add button is made before
// param1ComboBox and precedes it. Moving a block can therefore change keyboard navigation as well
// as the look.
void Ui_Formula_Form::setupUi(QDialog* FormulaDialog) {
    FormulaDialog->setObjectName(QStringLiteral("FormulaDialog"));
    FormulaDialog->resize(800, 827);
    set_policy(FormulaDialog, QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The dialog opens at 800 by 827, so with this minimum a user can take up to 177 pixels off
    // the height but cannot make it narrower than it opens.
    FormulaDialog->setMinimumSize(QSize(800, 650));
    FormulaDialog->setWindowTitle(QStringLiteral("Formula Builder"));

    // Passing the dialog installs this as its top-level layout. Qt refuses a second layout on the
    // same widget, so the dialog must arrive without one.
    verticalLayout_3 = new QVBoxLayout(FormulaDialog);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));

    // Search bar.
    searchFrame = new QFrame(FormulaDialog);
    // Fixed height keeps the bar at its size hint, so spare vertical room goes to the panels
    // below.
    set_policy(searchFrame, QSizePolicy::Preferred, QSizePolicy::Fixed);
    searchFrame->setFrameShape(QFrame::NoFrame);
    searchFrame->setFrameShadow(QFrame::Raised);
    searchFrame->setObjectName(QStringLiteral("searchFrame"));
    horizontalLayout = new QHBoxLayout(searchFrame);
    // The frame only groups the label and the edit. Zero margins stop it from adding an indent to
    // the one verticalLayout_3 already gives.
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    searchLabel = new QLabel(searchFrame);
    // The horizontal stretch of 2 does not widen the label past its size hint, because a Fixed
    // policy also caps it there; the line edit takes the rest of the row.
    set_policy(searchLabel, QSizePolicy::Fixed, QSizePolicy::Fixed, 2);
    searchLabel->setText(QStringLiteral("Search :"));
    searchLabel->setObjectName(QStringLiteral("searchLabel"));
    horizontalLayout->addWidget(searchLabel);
    searchLineEdit = new QLineEdit(searchFrame);
    searchLineEdit->setObjectName(QStringLiteral("searchLineEdit"));
    horizontalLayout->addWidget(searchLineEdit);
    verticalLayout_3->addWidget(searchFrame);

    // User-defined function panel.
    udfGroupBox = new QGroupBox(FormulaDialog);
    udfGroupBox->setTitle(QStringLiteral("User Defined Function (UDF)"));
    udfGroupBox->setObjectName(QStringLiteral("udfGroupBox"));
    udfGroupBoxVerticalLayout = new QVBoxLayout(udfGroupBox);
    udfGroupBoxVerticalLayout->setObjectName(QStringLiteral("udfGroupBoxVerticalLayout"));
    // Built empty and without a layout of its own, above the test row. Whatever is put inside
    // needs a layout or explicit geometry to fill the frame.
    codePlaceholderFrame = new QFrame(udfGroupBox);
    codePlaceholderFrame->setFrameShape(QFrame::NoFrame);
    codePlaceholderFrame->setFrameShadow(QFrame::Plain);
    codePlaceholderFrame->setLineWidth(0);
    codePlaceholderFrame->setObjectName(QStringLiteral("codePlaceholderFrame"));
    udfGroupBoxVerticalLayout->addWidget(codePlaceholderFrame);
    // Created without a parent, as are the other nested rows; the addLayout call further down
    // hands it to the panel's layout, which then owns it. The widgets in the row name udfGroupBox
    // as their parent directly and do not depend on that step.
    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    runUDFPushButton = new QPushButton(udfGroupBox);
    runUDFPushButton->setText(QStringLiteral("Test Run"));
    runUDFPushButton->setObjectName(QStringLiteral("runUDFPushButton"));
    horizontalLayout_3->addWidget(runUDFPushButton);
    testUDFLineEdit = new QLineEdit(udfGroupBox);
    set_policy(testUDFLineEdit, QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This is real text, not a hint, so the test line starts with a call ready to run. The
    // placeholder with the same example shows only after the user clears the line.
    testUDFLineEdit->setText(QStringLiteral("udf_my_sine(123)"));
    testUDFLineEdit->setPlaceholderText(QStringLiteral("e.g. udf_my_sine(123)"));
    testUDFLineEdit->setObjectName(QStringLiteral("testUDFLineEdit"));
    horizontalLayout_3->addWidget(testUDFLineEdit);
    udfGroupBoxVerticalLayout->addLayout(horizontalLayout_3);
    // Spacers are not kept in members, since the layout takes ownership of them in addItem. This
    // one and its twin below hold a fixed 5-pixel gap on either side of the result label.
    udfGroupBoxVerticalLayout->addItem(new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Fixed));
    udfTestResultLabel = new QLabel(udfGroupBox);
    udfTestResultLabel->setText(QString());
    udfTestResultLabel->setObjectName(QStringLiteral("udfTestResultLabel"));
    udfGroupBoxVerticalLayout->addWidget(udfTestResultLabel);
    udfGroupBoxVerticalLayout->addItem(new QSpacerItem(20, 5, QSizePolicy::Minimum, QSizePolicy::Fixed));
    horizontalLayout_6 = new QHBoxLayout();
    horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
    registerUDFPushButton = new QPushButton(udfGroupBox);
    set_policy(registerUDFPushButton, QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The spaces at both ends widen the button and are part of its text, so code comparing text()
    // would have to include them. The same holds for the button after it.
    registerUDFPushButton->setText(QStringLiteral(" Register UDF "));
    registerUDFPushButton->setObjectName(QStringLiteral("registerUDFPushButton"));
    horizontalLayout_6->addWidget(registerUDFPushButton);
    ignoreUDFPushButton = new QPushButton(udfGroupBox);
    set_policy(ignoreUDFPushButton, QSizePolicy::Preferred, QSizePolicy::Fixed);
    ignoreUDFPushButton->setText(QStringLiteral(" Ignore and return back "));
    ignoreUDFPushButton->setObjectName(QStringLiteral("ignoreUDFPushButton"));
    horizontalLayout_6->addWidget(ignoreUDFPushButton);
    // The expanding spacer takes the spare width, which keeps the two buttons together at the
    // left.
    horizontalLayout_6->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    udfGroupBoxVerticalLayout->addLayout(horizontalLayout_6);
    verticalLayout_3->addWidget(udfGroupBox);

    // Catalogue tree with its designed sample rows.
    functionsTreeWidget = new QTreeWidget(FormulaDialog);
    // This is the one widget built here with an Expanding vertical policy, so it is first to gain
    // height when the dialog grows. The minimum of 120 below keeps some rows visible when the
    // dialog is small.
    set_policy(functionsTreeWidget, QSizePolicy::Expanding, QSizePolicy::Expanding);
    functionsTreeWidget->setMinimumSize(QSize(0, 120));
    functionsTreeWidget->setAutoScroll(true);
    functionsTreeWidget->setAutoScrollMargin(20);
    functionsTreeWidget->setItemsExpandable(true);
    functionsTreeWidget->setAnimated(false);
    functionsTreeWidget->setAllColumnsShowFocus(false);
    functionsTreeWidget->setHeaderHidden(false);
    functionsTreeWidget->setExpandsOnDoubleClick(true);
    functionsTreeWidget->setObjectName(QStringLiteral("functionsTreeWidget"));
    QTreeWidgetItem* header = functionsTreeWidget->headerItem();
    header->setText(0, QStringLiteral("Function"));
    // Writing header text in column 1 is also what gives the tree its second column, as there is
    // no setColumnCount call. Without it, the descriptions set on the child rows would have no
    // column to appear in.
    header->setText(1, QStringLiteral("Description"));
    // One top-level row of the tree: its caption, its icon's resource path, and the name and
    // description of each child row. The strings are read as Latin-1, so keep them within that set
    // or change the conversion in the loop.
    struct Sample {
        const char* group;
        const char* icon;
        std::vector<std::pair<const char*, const char*>> children;
    };
    // A row's position here is its top-level index in the tree: "Text" is 1 with the single child
    // APPEND, and "Math" is 5 with SIN as child 0 and ADD as child 1. Reordering entries changes
    // the index at which each group is found.
    const std::vector<Sample> samples = {
        {"User Defined Functions", ":/rc/img/formula/udf.png", {}},
        {"Text", ":/rc/img/formula/text.png", {{"APPEND", "Appends text one after another"}}},
        {"Statistics Functions", ":/rc/img/formula/statistics.png", {}},
        {"Recently Used", ":/rc/img/formula/clock.png", {}},
        {"ML", ":/rc/img/formula/brain.png", {}},
        {"Math", ":/rc/img/formula/calculator.png", {{"SIN", "Sin function"}, {"ADD", "Adds Numbers"}}},
        {"Logic Functions", ":/rc/img/formula/logical.png", {}},
        {"Date Functions", ":/rc/img/formula/calendar.png", {}},
    };
    for (int i = 0; i < int(samples.size()); ++i) {
        // Giving the tree as parent appends the item and passes ownership to it. The loop relies
        // on the tree starting empty and unsorted: only then is topLevelItem(i) the same item as
        // top, so that the caption and the icon land on one row.
        auto* top = new QTreeWidgetItem(functionsTreeWidget);
        functionsTreeWidget->topLevelItem(i)->setText(0, QString::fromLatin1(samples[i].group));
        top->setIcon(0, icon_of(QString::fromLatin1(samples[i].icon)));
        // Groups with an empty list skip this loop and stay as bare captions.
        for (int c = 0; c < int(samples[i].children.size()); ++c) {
            // The returned pointer can be dropped because the parent item owns the child. It is
            // appended last, so child(c) on the next line finds it: with i = 5 and c = 1 that is
            // the second child of "Math", which gets "ADD" and "Adds Numbers".
            new QTreeWidgetItem(top);
            QTreeWidgetItem* child = functionsTreeWidget->topLevelItem(i)->child(c);
            child->setText(0, QString::fromLatin1(samples[i].children[c].first));
            child->setText(1, QString::fromLatin1(samples[i].children[c].second));
        }
    }
    functionsTreeWidget->header()->setVisible(true);
    verticalLayout_3->addWidget(functionsTreeWidget);

    // Add-function panel.
    addFunctionGroupBox = new QGroupBox(FormulaDialog);
    // Fixed height makes this panel follow the size hint of its contents, while it may still grow
    // in width with the dialog.
    set_policy(addFunctionGroupBox, QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    addFunctionGroupBox->setTitle(QStringLiteral("Add Function"));
    addFunctionGroupBox->setObjectName(QStringLiteral("addFunctionGroupBox"));
    verticalLayout_2 = new QVBoxLayout(addFunctionGroupBox);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    // Column 0 holds captions, column 1 the parameter value and column 2 the test controls. Row 1
    // has the description, row 2 the first parameter, row 3 the Add button and the test switch,
    // and row 4 the test result; row 0 stays empty. Widgets are added out of visual order, so go
    // by the row and column arguments, not by the sequence of calls.
    addFunctionGridLayout = new QGridLayout();
    addFunctionGridLayout->setObjectName(QStringLiteral("addFunctionGridLayout"));
    addFunctionButtonFrame = new QFrame(addFunctionGroupBox);
    set_policy(addFunctionButtonFrame, QSizePolicy::Preferred, QSizePolicy::Fixed);
    addFunctionButtonFrame->setFrameShape(QFrame::NoFrame);
    addFunctionButtonFrame->setFrameShadow(QFrame::Raised);
    addFunctionButtonFrame->setObjectName(QStringLiteral("addFunctionButtonFrame"));
    horizontalLayout_2 = new QHBoxLayout(addFunctionButtonFrame);
    horizontalLayout_2->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    // The spacer comes before the button and takes the spare width, which pushes Add to the right
    // edge of its cell.
    horizontalLayout_2->addItem(new QSpacerItem(66, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    addFunctionPushButton = new QPushButton(addFunctionButtonFrame);
    set_policy(addFunctionPushButton, QSizePolicy::Fixed, QSizePolicy::Fixed);
    addFunctionPushButton->setText(QStringLiteral("Add"));
    addFunctionPushButton->setObjectName(QStringLiteral("addFunctionPushButton"));
    horizontalLayout_2->addWidget(addFunctionPushButton);
    addFunctionGridLayout->addWidget(addFunctionButtonFrame, 3, 1, 1, 1);
    functionDescriptionLabel = new QLabel(addFunctionGroupBox);
    set_policy(functionDescriptionLabel, QSizePolicy::Preferred, QSizePolicy::Fixed);
    functionDescriptionLabel->setText(QStringLiteral("Function Description"));
    functionDescriptionLabel->setWordWrap(true);
    functionDescriptionLabel->setObjectName(QStringLiteral("functionDescriptionLabel"));
    addFunctionGridLayout->addWidget(functionDescriptionLabel, 1, 0, 1, 1);
    testFunctionResultLabel = new QLabel(addFunctionGroupBox);
    set_policy(testFunctionResultLabel, QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Caps only the width: 16777215 is Qt's own default maximum for a widget side, so the height
    // stays free. Together with word wrap, a long result grows downwards instead of widening
    // column 2.
    testFunctionResultLabel->setMaximumSize(QSize(300, 16777215));
    testFunctionResultLabel->setText(QStringLiteral("Result"));
    // Shows a result literally. With the default automatic format, a value such as "<b>1</b>"
    // would be taken as rich text and lose its tags.
    testFunctionResultLabel->setTextFormat(Qt::PlainText);
    testFunctionResultLabel->setWordWrap(true);
    testFunctionResultLabel->setObjectName(QStringLiteral("testFunctionResultLabel"));
    addFunctionGridLayout->addWidget(testFunctionResultLabel, 4, 2, 1, 1);
    param1Label = new QLabel(addFunctionGroupBox);
    set_policy(param1Label, QSizePolicy::Minimum, QSizePolicy::Fixed);
    param1Label->setText(QStringLiteral("Param 1 :"));
    param1Label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    param1Label->setObjectName(QStringLiteral("param1Label"));
    addFunctionGridLayout->addWidget(param1Label, 2, 0, 1, 1);
    param1ComboBox = new QComboBox(addFunctionGroupBox);
    set_policy(param1ComboBox, QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Must come before setCurrentText: on an editable combo box that call writes to the edit
    // field, while on a fixed one it only looks for a matching item, and there are none yet.
    param1ComboBox->setEditable(true);
    param1ComboBox->setCurrentText(QStringLiteral("Select column or type value"));
    // Adding the first row to an empty combo box selects it, so the edit field now follows row 0
    // and goes blank. Once the loop below gives row 0 its text, the field shows the prompt again.
    for (int i = 0; i < 4; ++i) param1ComboBox->addItem(QString());
    // The prompt is itself row 0, ahead of the three sample columns at rows 1 to 3, so it can be
    // selected like any other entry. The count of 4 in both loops must match this array.
    const char* const sample_items[] = {"Select column or type value", "Col1", "Col2", "Col3"};
    for (int i = 0; i < 4; ++i) param1ComboBox->setItemText(i, QString::fromLatin1(sample_items[i]));
    param1ComboBox->setObjectName(QStringLiteral("param1ComboBox"));
    addFunctionGridLayout->addWidget(param1ComboBox, 2, 1, 1, 1);
    paramTest1LineEdit = new QLineEdit(addFunctionGroupBox);
    set_policy(paramTest1LineEdit, QSizePolicy::Preferred, QSizePolicy::Fixed);
    paramTest1LineEdit->setObjectName(QStringLiteral("paramTest1LineEdit"));
    addFunctionGridLayout->addWidget(paramTest1LineEdit, 2, 2, 1, 1);
    testFunctionButtonsFrame = new QFrame(addFunctionGroupBox);
    set_policy(testFunctionButtonsFrame, QSizePolicy::Preferred, QSizePolicy::Fixed);
    testFunctionButtonsFrame->setFrameShape(QFrame::NoFrame);
    testFunctionButtonsFrame->setFrameShadow(QFrame::Raised);
    testFunctionButtonsFrame->setObjectName(QStringLiteral("testFunctionButtonsFrame"));
    testFunctionButtonsFrameHorizontalLayout = new QHBoxLayout(testFunctionButtonsFrame);
    testFunctionButtonsFrameHorizontalLayout->setContentsMargins(0, 0, 0, 0);
    testFunctionButtonsFrameHorizontalLayout->setObjectName(QStringLiteral("testFunctionButtonsFrameHorizontalLayout"));
    testFunctionCheckBox = new QCheckBox(testFunctionButtonsFrame);
    set_policy(testFunctionCheckBox, QSizePolicy::Fixed, QSizePolicy::Fixed);
    testFunctionCheckBox->setLayoutDirection(Qt::LeftToRight);
    testFunctionCheckBox->setText(QStringLiteral("Test"));
    testFunctionCheckBox->setChecked(false);
    testFunctionCheckBox->setObjectName(QStringLiteral("testFunctionCheckBox"));
    testFunctionButtonsFrameHorizontalLayout->addWidget(testFunctionCheckBox);
    // The row field and its two arrow buttons share a frame of their own, apart from the check
    // box, so they can be hidden or disabled in one step while the check box stays usable.
    testFunctionDetailsFrame = new QFrame(testFunctionButtonsFrame);
    set_policy(testFunctionDetailsFrame, QSizePolicy::Fixed, QSizePolicy::Fixed);
    testFunctionDetailsFrame->setFrameShape(QFrame::NoFrame);
    testFunctionDetailsFrame->setObjectName(QStringLiteral("testFunctionDetailsFrame"));
    horizontalLayout_4 = new QHBoxLayout(testFunctionDetailsFrame);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    testFunctionUsingRowLineEdit = new QLineEdit(testFunctionDetailsFrame);
    set_policy(testFunctionUsingRowLineEdit, QSizePolicy::Preferred, QSizePolicy::Fixed);
    testFunctionUsingRowLineEdit->setInputMask(QString());
    // The row is held as text and starts at "0", as in testFormulaUsingRowLineEdit below; code
    // that reads it has to convert it to a number.
    testFunctionUsingRowLineEdit->setText(QStringLiteral("0"));
    testFunctionUsingRowLineEdit->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    testFunctionUsingRowLineEdit->setObjectName(QStringLiteral("testFunctionUsingRowLineEdit"));
    horizontalLayout_4->addWidget(testFunctionUsingRowLineEdit);
    // Both icons are loaded once and shared by the two pairs of row buttons, here and in the final
    // formula panel. Up stands for the previous row and down for the next.
    const QIcon up_icon = icon_of(QStringLiteral(":/rc/img/formula/up-chevron.png"));
    const QIcon down_icon = icon_of(QStringLiteral(":/rc/img/formula/down-chevron.png"));
    prevRowTestFuncToolButton = new QToolButton(testFunctionDetailsFrame);
    prevRowTestFuncToolButton->setText(QString());
    prevRowTestFuncToolButton->setIcon(up_icon);
    prevRowTestFuncToolButton->setIconSize(QSize(14, 14));
    prevRowTestFuncToolButton->setObjectName(QStringLiteral("prevRowTestFuncToolButton"));
    horizontalLayout_4->addWidget(prevRowTestFuncToolButton);
    nextRowTestFuncToolButton = new QToolButton(testFunctionDetailsFrame);
    set_policy(nextRowTestFuncToolButton, QSizePolicy::Fixed, QSizePolicy::Fixed);
    nextRowTestFuncToolButton->setText(QString());
    nextRowTestFuncToolButton->setIcon(down_icon);
    nextRowTestFuncToolButton->setIconSize(QSize(14, 14));
    nextRowTestFuncToolButton->setObjectName(QStringLiteral("nextRowTestFuncToolButton"));
    horizontalLayout_4->addWidget(nextRowTestFuncToolButton);
    testFunctionButtonsFrameHorizontalLayout->addWidget(testFunctionDetailsFrame);
    addFunctionGridLayout->addWidget(testFunctionButtonsFrame, 3, 2, 1, 1);
    verticalLayout_2->addLayout(addFunctionGridLayout);
    // Sits below the grid in verticalLayout_2, not in a cell, so a long message can use the full
    // width of the panel. Its text, like that of the result labels, is only a sample.
    paramErrorLabel = new QLabel(addFunctionGroupBox);
    paramErrorLabel->setText(QStringLiteral("Param error info"));
    paramErrorLabel->setObjectName(QStringLiteral("paramErrorLabel"));
    verticalLayout_2->addWidget(paramErrorLabel);
    verticalLayout_3->addWidget(addFunctionGroupBox);

    // Final formula panel.
    finalFormulaGroupBox = new QGroupBox(FormulaDialog);
    set_policy(finalFormulaGroupBox, QSizePolicy::Preferred, QSizePolicy::Preferred);
    finalFormulaGroupBox->setTitle(QStringLiteral("Final Formula"));
    finalFormulaGroupBox->setObjectName(QStringLiteral("finalFormulaGroupBox"));
    verticalLayout_5 = new QVBoxLayout(finalFormulaGroupBox);
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
    formulaTextEdit = new QTextEdit(finalFormulaGroupBox);
    set_policy(formulaTextEdit, QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Limits the editor to 80 pixels in height, so a long formula scrolls instead of pushing the
    // other panels away.
    formulaTextEdit->setMaximumSize(QSize(16777215, 80));
    // Pasted or dropped text goes in without its formatting, which keeps the formula plain. The
    // setting governs user input only, so the setHtml call after it still works.
    formulaTextEdit->setAcceptRichText(false);
    formulaTextEdit->setHtml(QString::fromUtf8(kEmptyFormulaHtml));
    formulaTextEdit->setObjectName(QStringLiteral("formulaTextEdit"));
    verticalLayout_5->addWidget(formulaTextEdit);
    formulaGridLayout = new QGridLayout();
    formulaGridLayout->setSizeConstraint(QLayout::SetNoConstraint);
    formulaGridLayout->setObjectName(QStringLiteral("formulaGridLayout"));
    testFormulaHorizontalLayout = new QHBoxLayout();
    // Qt applies a size constraint through the layout installed on a widget. On this nested row it
    // therefore does not lock the size of the group box or dialog; the same constraint on
    // verticalLayout_3 would stop the dialog from being resized.
    testFormulaHorizontalLayout->setSizeConstraint(QLayout::SetFixedSize);
    {
        // Sets the left margin to 0 and writes the other three back as read. The layout has no
        // parent yet and Qt reports unset margins of such a layout as 0, so all four end up at 0.
        // Reading them after adding a parent widget could give the style's margins instead.
        const QMargins m = testFormulaHorizontalLayout->contentsMargins();
        testFormulaHorizontalLayout->setContentsMargins(0, m.top(), m.right(), m.bottom());
    }
    testFormulaHorizontalLayout->setObjectName(QStringLiteral("testFormulaHorizontalLayout"));
    testFormulaCheckBox = new QCheckBox(finalFormulaGroupBox);
    set_policy(testFormulaCheckBox, QSizePolicy::Fixed, QSizePolicy::Fixed);
    testFormulaCheckBox->setText(QStringLiteral("Test"));
    testFormulaCheckBox->setChecked(false);
    testFormulaCheckBox->setObjectName(QStringLiteral("testFormulaCheckBox"));
    testFormulaHorizontalLayout->addWidget(testFormulaCheckBox);
    // Groups the row field and arrows apart from the check box, in the same way as
    // testFunctionDetailsFrame.
    testFormulaFrame = new QFrame(finalFormulaGroupBox);
    set_policy(testFormulaFrame, QSizePolicy::Fixed, QSizePolicy::Fixed);
    testFormulaFrame->setFrameShape(QFrame::NoFrame);
    testFormulaFrame->setFrameShadow(QFrame::Raised);
    testFormulaFrame->setObjectName(QStringLiteral("testFormulaFrame"));
    horizontalLayout_5 = new QHBoxLayout(testFormulaFrame);
    horizontalLayout_5->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_5->setObjectName(QStringLiteral("horizontalLayout_5"));
    testFormulaUsingRowLineEdit = new QLineEdit(testFormulaFrame);
    set_policy(testFormulaUsingRowLineEdit, QSizePolicy::Fixed, QSizePolicy::Fixed);
    testFormulaUsingRowLineEdit->setInputMask(QString());
    testFormulaUsingRowLineEdit->setText(QStringLiteral("0"));
    testFormulaUsingRowLineEdit->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    testFormulaUsingRowLineEdit->setObjectName(QStringLiteral("testFormulaUsingRowLineEdit"));
    horizontalLayout_5->addWidget(testFormulaUsingRowLineEdit);
    prevRowTestFormulaToolButton = new QToolButton(testFormulaFrame);
    set_policy(prevRowTestFormulaToolButton, QSizePolicy::Fixed, QSizePolicy::Fixed);
    prevRowTestFormulaToolButton->setText(QString());
    prevRowTestFormulaToolButton->setIcon(up_icon);
    prevRowTestFormulaToolButton->setIconSize(QSize(14, 14));
    prevRowTestFormulaToolButton->setObjectName(QStringLiteral("prevRowTestFormulaToolButton"));
    horizontalLayout_5->addWidget(prevRowTestFormulaToolButton);
    nextRowTestFormulaToolButton = new QToolButton(testFormulaFrame);
    nextRowTestFormulaToolButton->setText(QString());
    nextRowTestFormulaToolButton->setIcon(down_icon);
    nextRowTestFormulaToolButton->setIconSize(QSize(14, 14));
    nextRowTestFormulaToolButton->setObjectName(QStringLiteral("nextRowTestFormulaToolButton"));
    horizontalLayout_5->addWidget(nextRowTestFormulaToolButton);
    testFormulaHorizontalLayout->addWidget(testFormulaFrame);
    // The whole grid uses row 1: name caption in column 0, name field in 1, these test controls in
    // 2 and the result in 3.
    formulaGridLayout->addLayout(testFormulaHorizontalLayout, 1, 2, 1, 1);
    newColumnNameLabel = new QLabel(finalFormulaGroupBox);
    set_policy(newColumnNameLabel, QSizePolicy::Fixed, QSizePolicy::Fixed);
    newColumnNameLabel->setText(QStringLiteral("New Column Name :"));
    newColumnNameLabel->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    newColumnNameLabel->setObjectName(QStringLiteral("newColumnNameLabel"));
    formulaGridLayout->addWidget(newColumnNameLabel, 1, 0, 1, 1);
    newColumnNameLineEdit = new QLineEdit(finalFormulaGroupBox);
    set_policy(newColumnNameLineEdit, QSizePolicy::Fixed, QSizePolicy::Fixed);
    newColumnNameLineEdit->setObjectName(QStringLiteral("newColumnNameLineEdit"));
    formulaGridLayout->addWidget(newColumnNameLineEdit, 1, 1, 1, 1);
    testFormulaResultLabel = new QLabel(finalFormulaGroupBox);
    // The other items in this row have Fixed widths, so the result label takes the spare width,
    // and wraps when its text needs more.
    set_policy(testFormulaResultLabel, QSizePolicy::Expanding, QSizePolicy::Preferred);
    testFormulaResultLabel->setText(QStringLiteral("Result"));
    testFormulaResultLabel->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    testFormulaResultLabel->setWordWrap(true);
    testFormulaResultLabel->setObjectName(QStringLiteral("testFormulaResultLabel"));
    formulaGridLayout->addWidget(testFormulaResultLabel, 1, 3, 1, 1);
    verticalLayout_5->addLayout(formulaGridLayout);
    verticalLayout_3->addWidget(finalFormulaGroupBox);

    // Bottom row.
    bottomButtonsHorizontalLayout = new QHBoxLayout();
    bottomButtonsHorizontalLayout->setSizeConstraint(QLayout::SetFixedSize);
    bottomButtonsHorizontalLayout->setObjectName(QStringLiteral("bottomButtonsHorizontalLayout"));
    // The row's layout has no parent widget yet, so its buttons name the dialog as parent
    // themselves.
    addUDFPushButton = new QPushButton(FormulaDialog);
    addUDFPushButton->setText(QStringLiteral("Add UDF"));
    addUDFPushButton->setToolTip(QStringLiteral("Add a new User Defined Function by coding in Python"));
    addUDFPushButton->setObjectName(QStringLiteral("addUDFPushButton"));
    bottomButtonsHorizontalLayout->addWidget(addUDFPushButton);
    editUDFPushButton = new QPushButton(FormulaDialog);
    editUDFPushButton->setText(QStringLiteral("Edit UDF"));
    editUDFPushButton->setObjectName(QStringLiteral("editUDFPushButton"));
    bottomButtonsHorizontalLayout->addWidget(editUDFPushButton);
    deleteUDFPushButton = new QPushButton(FormulaDialog);
    deleteUDFPushButton->setText(QStringLiteral("Delete UDF"));
    deleteUDFPushButton->setObjectName(QStringLiteral("deleteUDFPushButton"));
    bottomButtonsHorizontalLayout->addWidget(deleteUDFPushButton);
    // Splits the row: the three UDF buttons stay at the left, Cancel and OK at the right.
    bottomButtonsHorizontalLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    cancelPushButton = new QPushButton(FormulaDialog);
    set_policy(cancelPushButton, QSizePolicy::Preferred, QSizePolicy::Fixed);
    cancelPushButton->setText(QStringLiteral("Cancel"));
    cancelPushButton->setObjectName(QStringLiteral("cancelPushButton"));
    bottomButtonsHorizontalLayout->addWidget(cancelPushButton);
    // setupUi makes no direct connection from OK or Cancel to accept or reject; the only wiring
    // done here is the name matching at the end.
    okPushButton = new QPushButton(FormulaDialog);
    set_policy(okPushButton, QSizePolicy::Preferred, QSizePolicy::Fixed);
    okPushButton->setText(QStringLiteral("OK"));
    okPushButton->setObjectName(QStringLiteral("okPushButton"));
    bottomButtonsHorizontalLayout->addWidget(okPushButton);
    verticalLayout_3->addLayout(bottomButtonsHorizontalLayout);

    // Has to follow the creation of functionsTreeWidget, which it dereferences.
    retranslateUi(FormulaDialog);
    // Connects slots of the dialog named on_<objectName>_<signal> to the matching child, for
    // example on_okPushButton_clicked. It looks only at children that exist and are named by now,
    // so it stays last. Renaming an object without its slot breaks the link at run time, not at
    // compile time.
    QMetaObject::connectSlotsByName(FormulaDialog);
}

// Keeps rows in insertion order, so the positions used while filling the tree remain valid.
// Calling it again changes nothing more, but calling it before setupUi would go through a null
// pointer.
void Ui_Formula_Form::retranslateUi(QDialog* /*FormulaDialog*/) {
    // Every text is set once in setupUi; a translator changes none of them.
    functionsTreeWidget->setSortingEnabled(false);
}
