// The formula builder's row test shows a numeric failure on the tested row as an error, as the user sees it.
#include "test_common.h"

#include "dialogs/formula_dialog.h"
#include "dialogs/formula_dialog_form.h"

#include "vantoracore/dataframe.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

using vantoracore::DataFrame;

class TestDialogueFormulaRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void numeric_failure_is_an_error_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("label");
        QTest::newRow("division by zero") << "col[Price] / col[Zero]" << "0" << "ZeroDivisionError: division by zero";
        QTest::newRow("sqrt of a negative") << "SQRT(col[Delta])" << "1" << "ValueError: math domain error";
        QTest::newRow("valid row") << "SQRT(col[Delta])" << "0" << " = 2";
    }
    void numeric_failure_is_an_error() {
        QFETCH(QString, formula);
        QFETCH(QString, row);
        QFETCH(QString, label);
        FormulaDialog d(nullptr, DataFrame::from_csv_text(QStringLiteral("Price,Zero,Delta\n4.0,0,4\n9.0,0,-9\n")));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        Ui_Formula_Form* ui = d.ui.get();
        QTest::mouseClick(ui->testFormulaCheckBox, Qt::LeftButton);
        ui->formulaTextEdit->setPlainText(formula);
        ui->testFormulaUsingRowLineEdit->setText(row);
        QCOMPARE(ui->testFormulaResultLabel->text(), label);
        // The dialog stays usable: a valid formula on the same row shows its value.
        ui->formulaTextEdit->setPlainText(QStringLiteral("col[Price] * 2"));
        QCOMPARE(ui->testFormulaResultLabel->text(), row == QLatin1String("0") ? QStringLiteral(" = 8") : QStringLiteral(" = 18"));
    }
};

VNT_TEST_MAIN(TestDialogueFormulaRows)
#include "test_dialogue_formula_rows.moc"
