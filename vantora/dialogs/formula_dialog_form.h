/*
 * Declares a holder of pointers to the formula dialog's widgets and layouts, with one method that
 * builds them and one that settles the tree's sorting. The pointers are null until setupUi has
 * run, and afterwards they refer to objects owned by the dialog passed in. Code that uses the form
 * therefore calls setupUi first and stops using the members once that dialog is destroyed.
 */
#pragma once
// The formula builder's widget tree. Written by hand rather than generated so the build order, the
// untranslated texts and the tree's sorting switch stay exactly as the dialog relies on.
#include <QDialog>

// Forward declarations are enough for pointer members; a source file that calls into these widgets
// must include their headers itself.
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class QVBoxLayout;

// Has no destructor and frees nothing, because Qt's parent-child ownership does that. Copying an
// instance copies only the pointers, so both copies refer to the same widgets.
class Ui_Formula_Form {
public:
    QVBoxLayout* verticalLayout_3 = nullptr;
    // Search bar.
    QFrame* searchFrame = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* searchLabel = nullptr;
    QLineEdit* searchLineEdit = nullptr;
    // User-defined function panel.
    QGroupBox* udfGroupBox = nullptr;
    QVBoxLayout* udfGroupBoxVerticalLayout = nullptr;
    QFrame* codePlaceholderFrame = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* runUDFPushButton = nullptr;
    QLineEdit* testUDFLineEdit = nullptr;
    QLabel* udfTestResultLabel = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QPushButton* registerUDFPushButton = nullptr;
    QPushButton* ignoreUDFPushButton = nullptr;
    // Catalogue.
    QTreeWidget* functionsTreeWidget = nullptr;
    // Add-function panel.
    QGroupBox* addFunctionGroupBox = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QGridLayout* addFunctionGridLayout = nullptr;
    QFrame* addFunctionButtonFrame = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QPushButton* addFunctionPushButton = nullptr;
    QLabel* functionDescriptionLabel = nullptr;
    QLabel* testFunctionResultLabel = nullptr;
    QLabel* param1Label = nullptr;
    QComboBox* param1ComboBox = nullptr;
    QLineEdit* paramTest1LineEdit = nullptr;
    QFrame* testFunctionButtonsFrame = nullptr;
    QHBoxLayout* testFunctionButtonsFrameHorizontalLayout = nullptr;
    QCheckBox* testFunctionCheckBox = nullptr;
    QFrame* testFunctionDetailsFrame = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QLineEdit* testFunctionUsingRowLineEdit = nullptr;
    QToolButton* prevRowTestFuncToolButton = nullptr;
    QToolButton* nextRowTestFuncToolButton = nullptr;
    QLabel* paramErrorLabel = nullptr;
    // Final formula panel.
    QGroupBox* finalFormulaGroupBox = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QTextEdit* formulaTextEdit = nullptr;
    QGridLayout* formulaGridLayout = nullptr;
    QHBoxLayout* testFormulaHorizontalLayout = nullptr;
    QCheckBox* testFormulaCheckBox = nullptr;
    QFrame* testFormulaFrame = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QLineEdit* testFormulaUsingRowLineEdit = nullptr;
    QToolButton* prevRowTestFormulaToolButton = nullptr;
    QToolButton* nextRowTestFormulaToolButton = nullptr;
    QLabel* newColumnNameLabel = nullptr;
    QLineEdit* newColumnNameLineEdit = nullptr;
    QLabel* testFormulaResultLabel = nullptr;
    // Bottom row.
    QHBoxLayout* bottomButtonsHorizontalLayout = nullptr;
    QPushButton* addUDFPushButton = nullptr;
    QPushButton* editUDFPushButton = nullptr;
    QPushButton* deleteUDFPushButton = nullptr;
    QPushButton* cancelPushButton = nullptr;
    QPushButton* okPushButton = nullptr;

    // Overwrites every pointer above, so a second call would lose track of the first set of
    // widgets.
    void setupUi(QDialog* FormulaDialog);
    // The argument is not used; the method works on functionsTreeWidget alone.
    void retranslateUi(QDialog* FormulaDialog);
};

namespace Ui {
// Adds nothing to its base; it offers the form under the Ui namespace, as Qt's generated form
// headers do.
class Formula_Form : public Ui_Formula_Form {};
}  // namespace Ui
