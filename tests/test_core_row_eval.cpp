// One-row evaluation of formulas for the formula builder's row tests: in strict mode a division by zero
// or an invalid numeric operation is an error, while the step engine keeps giving missing values.
#include "test_common.h"

#include "vantoracore/data_prep.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/errors.h"
#include "vantoracore/step.h"

using vantoracore::CoreError;
using vantoracore::DataFrame;
using vantoracore::DataPrepC;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vantoracore::Value;

namespace {

// a / b: 1 / 0, 6 / 3, missing / 2; c: -4, 9, missing.
DataFrame numbers() { return DataFrame::from_csv_text(QStringLiteral("a,b,c\n1,0,-4\n6,3,9\n,2,\n")); }

// "= <value text>", "= <missing>" or "Type: message", as the dialog would show it.
QString outcome(const QString& formula, qint64 row, bool strict) {
    // A new object for each call, so nothing carries over from one formula to the next.
    DataPrepC dpc;
    try {
        const Value v = dpc.instant_eval(formula, numbers(), row, {}, strict);
        // Missing gets a text of its own, so a row can tell it from a value and from an error.
        return v.is_null() ? QStringLiteral("= <missing>") : QStringLiteral("= ") + v.text();
    } catch (const CoreError& e) {
        // Errors become text too, which lets one string column in the table hold values and
        // failures alike. Exceptions other than CoreError are not caught here.
        return e.type_name() + QStringLiteral(": ") + e.message();
    }
}

}  // namespace

// The table cases go through outcome() and compare texts; the last two slots call the engine
// directly, because they need the resulting frame or the exception object itself.
class TestCoreRowEval : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void row_outcomes_data() {
        // The column names and types here must match the QFETCH lines in row_outcomes, which looks
        // them up by name.
        QTest::addColumn<QString>("formula");
        QTest::addColumn<qint64>("row");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<QString>("expected");
        const QString zero = QStringLiteral("ZeroDivisionError: division by zero");
        const QString domain = QStringLiteral("ValueError: math domain error");
        const QString invalid = QStringLiteral("ValueError: invalid value encountered");
        const QString missing = QStringLiteral("= <missing>");

        QTest::newRow("divide by zero, strict") << "col[a] / col[b]" << qint64(0) << true << zero;
        QTest::newRow("divide by zero, lenient") << "col[a] / col[b]" << qint64(0) << false << missing;
        // 6 / 3 is 2.0 and not 2: plain division gives a decimal even when it comes out even,
        // while floor division below keeps the integer.
        QTest::newRow("divide, other row") << "col[a] / col[b]" << qint64(1) << true << "= 2.0";
        // A missing operand is not an invalid operation, so strict mode still answers missing for
        // it.
        QTest::newRow("divide missing by two") << "col[a] / col[b]" << qint64(2) << true << missing;
        // The divisor is a literal, so the error must appear on row 1 too, where no column holds a
        // zero.
        QTest::newRow("literal zero divisor") << "10 / 0" << qint64(1) << true << zero;
        QTest::newRow("floor division by zero") << "col[a] // col[b]" << qint64(0) << true << zero;
        QTest::newRow("floor division") << "col[a] // col[b]" << qint64(1) << true << "= 2";
        QTest::newRow("modulo by zero") << "col[a] % col[b]" << qint64(0) << true << zero;
        QTest::newRow("modulo by zero, lenient") << "col[a] % col[b]" << qint64(0) << false << missing;
        // -4 / 0 sits inside ROUND; the error has to come through the enclosing call and not turn
        // into a missing value there.
        QTest::newRow("nested inside a function") << "ROUND(col[c] / col[b], 1)" << qint64(0) << true << zero;
        // On row 0 the guard holds, so the 1 / 0 in the other branch must not raise. The literal 0
        // comes back as 0.0.
        QTest::newRow("guarded division") << "IF(col[b] == 0, 0, col[a] / col[b])" << qint64(0) << true << "= 0.0";
        QTest::newRow("sqrt of a negative") << "SQRT(col[c])" << qint64(0) << true << domain;
        QTest::newRow("sqrt of a negative, lenient") << "SQRT(col[c])" << qint64(0) << false << missing;
        QTest::newRow("sqrt") << "SQRT(col[c])" << qint64(1) << true << "= 3.0";
        QTest::newRow("sqrt of missing") << "SQRT(col[c])" << qint64(2) << true << missing;
        QTest::newRow("log of zero") << "LN(col[b])" << qint64(0) << true << domain;
        QTest::newRow("log of a negative") << "LOG10(col[c])" << qint64(0) << true << domain;
        // The logarithm of 1 is 0, so a quotient of logarithms would divide by zero here; the
        // expected error is still the domain one.
        QTest::newRow("log to base one") << "LOG(8, 1)" << qint64(0) << true << domain;
        QTest::newRow("log to base two") << "LOG(8, 2)" << qint64(0) << true << "= 3.0";
        // -4 to the power 0.5 has no real result. It is reported as an invalid value, a third
        // message beside division by zero and the domain error.
        QTest::newRow("not a number result") << "POWER(col[c], 0.5)" << qint64(0) << true << invalid;
        QTest::newRow("not a number result, lenient") << "POWER(col[c], 0.5)" << qint64(0) << false << missing;
        // 1 > 0 gives a truth value, which strict mode must pass through as it is.
        QTest::newRow("text formula untouched") << "col[a] > 0" << qint64(0) << true << "= True";
    }
    void row_outcomes() {
        QFETCH(QString, formula);
        QFETCH(qint64, row);
        QFETCH(bool, strict);
        QFETCH(QString, expected);
        QCOMPARE(outcome(formula, row, strict), expected);
    }

    // Strict mode changes nothing else: a row outside the frame and an unknown column keep their errors.
    void other_errors_unchanged_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<qint64>("row");
        QTest::addColumn<QString>("type");
        // The frame has rows 0 to 2, so 3 is the first index outside it.
        QTest::newRow("row out of range") << "col[a] / col[b]" << qint64(3) << "IndexError";
        QTest::newRow("unknown column") << "col[zz] / 2" << qint64(0) << "KeyError";
        QTest::newRow("unknown function") << "NOPE(1)" << qint64(0) << "SyntaxError";
    }
    void other_errors_unchanged() {
        QFETCH(QString, formula);
        QFETCH(qint64, row);
        QFETCH(QString, type);
        // The colon is part of the prefix, so the whole type name has to match. The rest of the
        // message is left open.
        QVERIFY2(outcome(formula, row, true).startsWith(type + QStringLiteral(": ")), qPrintable(outcome(formula, row, true)));
        // The complete texts are compared here, so the message as well as the type must be the
        // same in both modes.
        QCOMPARE(outcome(formula, row, true), outcome(formula, row, false));
    }

    // The step engine is never strict: the whole column is computed, the zero divisor gives a missing value.
    void step_engine_keeps_missing_values() {
        DataPrepC dpc;
        const DataFrame out = dpc.run_step(
            numbers(), Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("q")},
                                                    {StepParam::FORMULA_EXPRESSION, QStringLiteral("col[a] / col[b]")}}));
        const int q = out.column_index(QStringLiteral("q"));
        // Checked before q is used as an index; a failed check leaves the test at once.
        QVERIFY(q >= 0);
        QCOMPARE(out.row_count(), qint64(3));
        // Row by row: 1 / 0 is missing, 6 / 3 is 2.0, and missing / 2 is missing. The first and
        // last look the same in the result although their causes differ.
        QVERIFY(out.is_null(0, q));
        QCOMPARE(out.value_text(1, q), QStringLiteral("2.0"));
        QVERIFY(out.is_null(2, q));
        const DataFrame roots = dpc.run_step(
            numbers(), Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("r")},
                                                    {StepParam::FORMULA_EXPRESSION, QStringLiteral("SQRT(col[c])")}}));
        const int r = roots.column_index(QStringLiteral("r"));
        // c starts with -4 and 9, so the roots are missing and 3.0.
        QVERIFY(roots.is_null(0, r));
        QCOMPARE(roots.value_text(1, r), QStringLiteral("3.0"));
    }

    // The error reads as "Type: message" through what().
    void what_reads_type_and_message() {
        DataPrepC dpc;
        try {
            dpc.instant_eval(QStringLiteral("col[a] / col[b]"), numbers(), 0, {}, true);
            // Reached only when the call above did not throw.
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("ZeroDivisionError: division by zero"));
            QCOMPARE(e.kind(), vantoracore::ErrorKind::ZeroDivisionError);
        }
    }
};

VNT_TEST_MAIN(TestCoreRowEval)
#include "test_core_row_eval.moc"
