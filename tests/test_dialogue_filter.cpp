// The filter dialog, its condition builder and the distinct-value picker, driven through their widgets with
// value providers of the tests' own. Texts the builder writes are checked against what the filter language
// reads back.
#include "answer_next.h"
#include "test_common.h"

#include "base/uncaught.h"
#include "dialogs/worksheet_dialogs.h"
#include "../vantora/base/ui_ui_pick_values_form.h"
#include "../vantora/dialogs/ui_ui_filter_form.h"

#include "vantoracore/errors.h"
#include "vantoracore/filter_lang.h"

#include <QtWidgets>
#include <functional>
#include <memory>

using vantoracore::Value;
using Values = std::vector<Value>;

// Registers the vector type with Qt's meta-type system, so that data tables can have Values
// columns and QFETCH can read them back. It stands at global scope, ahead of the test class that
// uses it.
Q_DECLARE_METATYPE(Values)

namespace {

using vnt_test::answer_next;
using vnt_test::visible_top;

// Records the next message box's text and title and closes it with its default button.
struct BoxLog {
    // The two lists grow in step, one entry per box, so a test that compares a whole list also
    // checks how many boxes were answered and in which order.
    QStringList texts, titles;
    // Arms one answer for one box. Call it before the action that opens the box, and once more for
    // each further box. The log must outlive the armed answer, because the lambda writes through
    // this.
    void expect(QWidget* except = nullptr) {
        answer_next<QMessageBox>(
            [this](QMessageBox* box) {
                texts << box->text();
                titles << box->windowTitle();
                box->accept();
            },
            except);
    }
};

// A provider over fixed values per column; counts its calls.
struct FakeProvider {
    // Read with operator[], so a column a test did not fill answers with an empty list rather than
    // an error.
    std::map<QString, Values> values;
    int calls = 0;
    // The row limit of the latest call, which lets a test check the limit the dialog asks for.
    qint64 last_limit = 0;
    bool fail = false;
    // The returned function refers to this object, so the FakeProvider must outlive every dialog
    // that holds it. The tests declare the provider before the dialog, which makes the dialog go
    // first at the end of the scope.
    UniqueValueProvider provider() {
        return [this](const QString& col, qint64 rows, const UniqueValueReceiver& receiver) {
            // Counted before the failure branch, so a call that throws counts too; the
            // failing-provider test expects one call.
            ++calls;
            last_limit = rows;
            if (fail) throw vantoracore::CoreError(vantoracore::ErrorKind::KeyError, QStringLiteral("Column not found: ") + col);
            // Answers before returning, so a picker has its rows by the time its constructor is
            // done and tests can read them without waiting.
            receiver(values[col]);
        };
    }
};

// Runs parallel to TYPES, index by index: "Count" at index 7 is float64, "Flag" at index 6 is
// object. Add or remove entries in both lists together. "a]b" carries the bracket that needs
// escaping, and the last name equals the placeholder text of the column box.
const QStringList COLUMNS = {"Name", "Age", "Active", "Born", "Score", "a]b", "Flag", "Count", "City", "Select column"};
const QStringList TYPES = {"object", "int64", "bool", "datetime64[ns]", "float64", "object", "object", "float64", "object", "object"};

// Timestamps are in microseconds since the epoch, while Qt counts milliseconds, hence the factor.
// One second is 1000 ms and becomes 1000000.
qint64 micros(const QDateTime& utc) { return utc.toMSecsSinceEpoch() * 1000; }
// Built in UTC so that the expected texts are the same in whatever time zone the tests run.
Value ts_utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return Value::from_timestamp(micros(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC)));
}

// Shown and enabled state of the three widgets of the value row. The two are kept apart because a
// widget can be hidden and still enabled, as the line edit is for date columns.
struct Row {
    bool value_shown, value_enabled, date_shown, date_enabled, pick_shown, pick_enabled;
};

// isVisibleTo tells whether a widget would show if the dialog did, so the state can be read from a
// dialog that was not opened. isVisible would give false for all three.
Row row_of(FilterDialog& d) {
    return {d.ui->filterValueLineEdit->isVisibleTo(&d), d.ui->filterValueLineEdit->isEnabled(),
            d.ui->filterValueDateTimeEdit->isVisibleTo(&d), d.ui->filterValueDateTimeEdit->isEnabled(),
            d.ui->pickValueToolButton->isVisibleTo(&d), d.ui->pickValueToolButton->isEnabled()};
}

QStringList items(QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

QStringList rows(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Exact item texts, with two blanks after the single-character signs. Tests choose conditions by
// these texts, and a combo box that is not editable ignores setCurrentText when nothing matches,
// so a change in the wording must be made here and in the data rows.
const QStringList NUMERIC = {"== Equals", "!= Does Not Equal", ">  Greater Than", "<  Less Than",
                             ">= Greater Than and Equal", "<= Less Than and Equal", "Is Blank", "Is Not Blank",
                             "Is in List", "Is not in List"};
// Text columns offer the starts, ends and contains tests in place of the four order comparisons.
const QStringList TEXT = {"== Equals", "!= Does Not Equal", "Starts With", "Ends With", "Contains", "Is Blank",
                          "Is Not Blank", "Is in List", "Is not in List"};
// None of these conditions takes a value, which is why the whole value row is hidden for bool
// columns.
const QStringList BOOL = {"Is True", "Is False", "Is Blank", "Is Not Blank"};

// Ticks the picker rows whose texts are listed (row 0 excluded) and presses OK.
void pick_rows(const QList<int>& row_numbers) {
    answer_next<PickUniqueValueDialog>([row_numbers](PickUniqueValueDialog* p) {
        // Set by code and not by a click, so just the listed rows change. A click on a "Select
        // All" row would carry over to the others.
        for (int r : row_numbers) p->ui->listWidget->item(r)->setCheckState(Qt::Checked);
        p->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
    });
}

}  // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name plus _data,
// once per row of that table. Each test builds its own provider and dialog, so no state passes
// from one to the next.
class TestDialogueFilter : public QObject {
    Q_OBJECT

    std::unique_ptr<FilterDialog> make(FakeProvider& p, const QString& col = {}, std::optional<Value> cell = {}) {
        // With an empty column name the dialog starts on the placeholder; with a name it starts on
        // that column, and the cell, if given, fills the value row.
        return std::make_unique<FilterDialog>(nullptr, p.provider(), col, cell, COLUMNS, TYPES);
    }

private Q_SLOTS:
    // ---- filter dialog -------------------------------------------------------------------------------------

    void conditions_per_kind_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("conditions");
        QTest::newRow("bool") << "bool" << BOOL;
        // The kind is found by the start of the type name, so "boolean?" counts as bool and, in
        // the same way, "date" counts as a date type.
        QTest::newRow("bool prefix") << "boolean?" << BOOL;
        QTest::newRow("datetime") << "datetime64[ns]" << NUMERIC;
        QTest::newRow("date prefix") << "date" << NUMERIC;
        QTest::newRow("object") << "object" << TEXT;
        QTest::newRow("int") << "int64" << NUMERIC;
        QTest::newRow("float") << "float64" << NUMERIC;
        // A type that matches neither bool, date nor object gets the numeric conditions.
        QTest::newRow("category") << "category" << NUMERIC;
        // Matching is case-sensitive: "Bool" does not start with "bool" and ends up with the
        // numeric conditions.
        QTest::newRow("case counts") << "Bool" << NUMERIC;
    }

    void conditions_per_kind() {
        QFETCH(QString, type);
        QFETCH(QStringList, conditions);
        FakeProvider p;
        // A frame of one column, preselected, so the conditions depend on nothing but the type of
        // this row.
        FilterDialog d(nullptr, p.provider(), QStringLiteral("X"), std::nullopt, {"X"}, {type});
        QCOMPARE(items(d.ui->filterConditionComboBox), conditions);
        QCOMPARE(d.ui->filterConditionComboBox->currentIndex(), 0);
        QCOMPARE(d.selected_column, QStringLiteral("X"));
        QCOMPARE(d.selected_column_type, type);
        QCOMPARE(d.windowIcon().isNull(), false);
    }

    void builder_row_after_choice_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QList<bool>>("row");  // value shown/enabled, date shown/enabled, pick shown/enabled
        // Going back to the placeholder empties the condition box but leaves the value edit and
        // the pick button usable.
        QTest::newRow("placeholder") << "Select column" << "" << QList<bool>{true, true, false, true, true, true};
        QTest::newRow("bool") << "Active" << "Is True" << QList<bool>{false, false, false, false, false, false};
        // The line edit is hidden here but stays enabled; the date edit takes its place.
        QTest::newRow("date") << "Born" << "== Equals" << QList<bool>{false, true, true, true, true, true};
        QTest::newRow("text") << "Name" << "== Equals" << QList<bool>{true, true, false, true, true, true};
        QTest::newRow("numeric") << "Age" << "== Equals" << QList<bool>{true, true, false, true, true, true};
        QTest::newRow("widened int") << "Count" << "== Equals" << QList<bool>{true, true, false, true, true, true};
    }

    void builder_row_after_choice() {
        QFETCH(QString, column);
        QFETCH(QString, condition);
        QFETCH(QList<bool>, row);
        FakeProvider p;
        auto d = make(p);
        // Starting from a chosen column with typed text gives the next choice something to
        // replace. Without it the checks for an emptied box and for the kept column would pass on
        // a fresh dialog.
        d->ui->columnNameComboBox->setCurrentText(QStringLiteral("City"));  // a real column first
        d->ui->filterValueLineEdit->setText(QStringLiteral("typed"));
        // findText returns the first match, so "Select column" leads to the placeholder at index 0
        // and not to the real column of that name at the end of the list.
        d->ui->columnNameComboBox->setCurrentIndex(d->ui->columnNameComboBox->findText(column));
        QCOMPARE(d->ui->filterConditionComboBox->currentText(), condition);
        const Row r = row_of(*d);
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE((QList<bool>{r.value_shown, r.value_enabled, r.date_shown, r.date_enabled, r.pick_shown, r.pick_enabled}), row);
        QCOMPARE(d->ui->filterValueLineEdit->text(), QString());
        // The placeholder keeps the last real column.
        QCOMPARE(d->selected_column, column == QLatin1String("Select column") ? QStringLiteral("City") : column);
    }

    void column_named_like_the_placeholder() {
        FakeProvider p;
        auto d = make(p);
        // The placeholder takes index 0 and shifts the columns by one, so the ten names sit at 1
        // to 10 and COLUMNS.size() is the last of them. The dialog goes by the text, so this
        // column acts as the placeholder: no conditions and no selected column.
        d->ui->columnNameComboBox->setCurrentIndex(COLUMNS.size());  // the real column "Select column"
        QCOMPARE(d->ui->columnNameComboBox->currentText(), QStringLiteral("Select column"));
        QCOMPARE(d->ui->filterConditionComboBox->count(), 0);
        QVERIFY(d->selected_column.isEmpty());
    }

    void no_value_condition_toggles_row() {
        FakeProvider p;
        auto d = make(p, QStringLiteral("Name"));
        d->ui->filterValueLineEdit->setText(QStringLiteral("abc"));
        d->ui->filterConditionComboBox->setCurrentText(QStringLiteral("Is Blank"));
        // Choosing a condition without a value both disables and empties the line edit. Going back
        // to one with a value enables it again but does not bring "abc" back.
        QVERIFY(!d->ui->filterValueLineEdit->isEnabled());
        QCOMPARE(d->ui->filterValueLineEdit->text(), QString());
        QVERIFY(!d->ui->pickValueToolButton->isEnabled());
        d->ui->filterConditionComboBox->setCurrentText(QStringLiteral("== Equals"));
        QVERIFY(d->ui->filterValueLineEdit->isEnabled());
        QVERIFY(d->ui->pickValueToolButton->isEnabled());
        QCOMPARE(d->ui->filterValueLineEdit->text(), QString());
    }

    void preselection_with_cell_data() {
        QTest::addColumn<QString>("column");
        // A vector stands in for an optional value: empty means that no cell is passed to the
        // dialog.
        QTest::addColumn<Values>("cell");  // none or one value
        QTest::addColumn<QString>("value_box");
        QTest::addColumn<bool>("value_shown");
        QTest::addColumn<bool>("date_shown");
        QTest::addColumn<QString>("date_text");  // "now": the current local date and time
        QTest::newRow("bool") << "Active" << Values{Value::from_bool(true)} << "True" << false << false << "";
        // The line edit gets the text of the cell even though it is hidden for a date column, so
        // both boxes are checked.
        QTest::newRow("date with date-time") << "Born" << Values{ts_utc(2023, 4, 5, 13, 45)} << "2023-04-05 13:45:00"
                                             << false << true << "2023-04-05 13:45:00";
        // A date long past cannot be mistaken for the current time, which the edit shows when it
        // has no date to show.
        QTest::newRow("date at midnight, far from now") << "Born" << Values{ts_utc(1999, 12, 31)} << "1999-12-31 00:00:00"
                                                        << false << true << "1999-12-31 00:00:00";
        QTest::newRow("date without value") << "Born" << Values{} << "" << false << true << "now";
        // A text that is no date leaves the date edit on the current time, while the hidden line
        // edit still holds the text.
        QTest::newRow("date with BLANK text") << "Born" << Values{Value::from_text("BLANK")} << "BLANK" << false << true
                                              << "now";
        // The column box stays on the placeholder because it has no such entry, yet
        // selected_column keeps the name that was passed in.
        QTest::newRow("unknown column keeps the cell") << "Nope" << Values{Value::from_int(7)} << "7" << true << false << "";
        QTest::newRow("text cell") << "Name" << Values{Value::from_text("Ann")} << "Ann" << true << false << "";
        QTest::newRow("float cell") << "Score" << Values{Value::from_double(2.5)} << "2.5" << true << false << "";
    }

    void preselection_with_cell() {
        QFETCH(QString, column);
        QFETCH(Values, cell);
        QFETCH(QString, value_box);
        QFETCH(bool, value_shown);
        QFETCH(bool, date_shown);
        QFETCH(QString, date_text);
        FakeProvider p;
        // Taken before the dialog is built, so the time shown can be compared with the moment of
        // construction.
        const QDateTime before = QDateTime::currentDateTime();
        auto d = make(p, column, cell.empty() ? std::nullopt : std::optional<Value>(cell.front()));
        QCOMPARE(d->ui->filterValueLineEdit->text(), value_box);
        QCOMPARE(d->ui->filterValueLineEdit->isVisibleTo(d.get()), value_shown);
        QCOMPARE(d->ui->filterValueDateTimeEdit->isVisibleTo(d.get()), date_shown);
        if (date_text == QLatin1String("now")) {
            // Shown as local wall-clock time in the UTC edit.
            const QDateTime shown = QDateTime::fromString(d->ui->filterValueDateTimeEdit->text(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            QVERIFY(shown.isValid());
            // The two-minute margin allows for a slow run and for the cut-off fraction of a
            // second, yet is far smaller than a time zone offset, so a clock shown in UTC would
            // fail wherever local time differs.
            QVERIFY(qAbs(shown.secsTo(before)) < 120);
        } else if (!date_text.isEmpty()) {
            QCOMPARE(d->ui->filterValueDateTimeEdit->text(), date_text);
        }
        if (column == QLatin1String("Nope")) QCOMPARE(d->ui->columnNameComboBox->currentText(), QStringLiteral("Select column"));
        QCOMPARE(d->selected_column, column);
    }

    void ok_with_typed_text() {
        FakeProvider p;
        auto d = make(p, QStringLiteral("Name"));
        d->ui->filterValueLineEdit->setText(QStringLiteral("not used"));
        // exec blocks until the dialog closes, so the input is queued first and runs once its
        // event loop has started. The same pattern serves the other tests that call exec.
        QTimer::singleShot(0, d.get(), [&d] {
            QTest::keyClicks(d->ui->filterTextEdit, QStringLiteral("col[Age] > 3 or col[X] == 'y'  "));
            QTest::mouseClick(d->ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QCOMPARE(d->exec(), int(QDialog::Accepted));
        // Text in the filter box wins: the value row is not added, and the typed text stays as it
        // was, trailing blanks included.
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), QStringLiteral("col[Age] > 3 or col[X] == 'y'  "));
    }

    void ok_with_empty_text_adds_the_row() {
        FakeProvider p;
        auto d = make(p, QStringLiteral("City"));
        QTimer::singleShot(0, d.get(), [&d] {
            QTest::keyClicks(d->ui->filterValueLineEdit, QStringLiteral("Paris"));
            QTest::mouseClick(d->ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        QCOMPARE(d->exec(), int(QDialog::Accepted));
        // With an empty filter box, OK does the work of Add first, so a filter built in the row
        // alone is not lost.
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), QStringLiteral("col[City] == 'Paris'"));
    }

    void ok_with_empty_text_and_placeholder() {
        FakeProvider p;
        auto d = make(p);
        BoxLog boxes;
        // Armed before exec, because the box opens from inside the click on OK.
        boxes.expect(d.get());
        QTimer::singleShot(0, d.get(), [&d] { d->ui->buttonBox->button(QDialogButtonBox::Ok)->click(); });
        // The refused Add does not keep the dialog open: it closes as accepted with an empty
        // filter text, which a caller has to expect.
        QCOMPARE(d->exec(), int(QDialog::Accepted));
        QCOMPARE(boxes.texts, QStringList{"Please select a column to filter."});
        QCOMPARE(boxes.titles, QStringList{"Error"});
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), QString());
    }

    void cancel_is_rejected() {
        FakeProvider p;
        auto d = make(p, QStringLiteral("City"));
        d->ui->filterValueLineEdit->setText(QStringLiteral("Paris"));
        QTimer::singleShot(0, d.get(), [&d] { d->ui->buttonBox->button(QDialogButtonBox::Cancel)->click(); });
        QCOMPARE(d->exec(), int(QDialog::Rejected));
        // Cancel does not take over the filled value row, unlike OK with an empty filter box.
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), QString());
    }

    void tip_box() {
        FakeProvider p;
        auto d = make(p, QStringLiteral("City"));
        // The dialog has to be shown for the later isVisible check to mean that the tip box left
        // it open.
        d->show();
        d->ui->filterTextEdit->setPlainText(QStringLiteral("col[A] == 1"));
        BoxLog boxes;
        boxes.expect(d.get());
        QTest::mouseClick(d->ui->tipPushButton, Qt::LeftButton);
        QCOMPARE(boxes.titles, QStringList{"Info"});
        // value(0) gives an empty string when no box was logged, so the comparison fails in the
        // normal way instead of reading past the end.
        QCOMPARE(boxes.texts.value(0),
                 QStringLiteral("Filter Tips:\nYou can use the top section to add filters\n\nOr, you can manually type in "
                                "the filter box  \n\nComplex filters can be created with\n( ) and or not * / - +   such "
                                "as:\n\n(col[A] > col[B] or col[C] == 1) and col[D] < 2 \n\n2 * col[A] < col[B] / 3\n\nnot "
                                "col[A] < 1\n\n"));
        QVERIFY(d->isVisible());
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), QStringLiteral("col[A] == 1"));
        QCOMPARE(d->ui->columnNameComboBox->currentText(), QStringLiteral("City"));
    }

    void highlighter_attached() {
        FakeProvider p;
        auto d = make(p);
        QVERIFY(d->highlighter);
        // The highlighter must work on the document of the filter box; attached to another one it
        // would colour nothing the user sees.
        QCOMPARE(d->highlighter->document(), d->ui->filterTextEdit->document());
        QVERIFY(!d->highlighter->vnt_formula_mode);
    }

    // ---- builder: Add --------------------------------------------------------------------------------------

    void add_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text equals") << "City" << "== Equals" << "Paris" << "col[City] == 'Paris'";
        // Quoting follows the type of the column, not the look of the value: digits on an object
        // column become a quoted text, while 30 on an int64 column stays bare.
        QTest::newRow("text of digits") << "Name" << "== Equals" << "12" << "col[Name] == '12'";
        QTest::newRow("numeric bare") << "Age" << ">  Greater Than" << "30" << "col[Age] > 30";
        QTest::newRow("abc on numeric") << "Age" << "== Equals" << "abc" << "col[Age] == abc";
        QTest::newRow("not equal") << "Age" << "!= Does Not Equal" << "3" << "col[Age] != 3";
        QTest::newRow("less") << "Score" << "<  Less Than" << "2.5" << "col[Score] < 2.5";
        QTest::newRow("ge") << "Score" << ">= Greater Than and Equal" << "1" << "col[Score] >= 1";
        QTest::newRow("le") << "Score" << "<= Less Than and Equal" << "1" << "col[Score] <= 1";
        // Inside the quotes a single quote gets a backslash in front, so O'Brien is written as
        // 'O\'Brien'. A backslash is doubled in the same way, so a\b becomes 'a\\b'.
        QTest::newRow("single quote") << "Name" << "== Equals" << "O'Brien" << "col[Name] == 'O\\'Brien'";
        QTest::newRow("backslash") << "Name" << "== Equals" << "a\\b" << "col[Name] == 'a\\\\b'";
        // A closing bracket in a column name is doubled, so that it does not end the name: a]b is
        // written as col[a]]b].
        QTest::newRow("] in column name") << "a]b" << "== Equals" << "x" << "col[a]]b] == 'x'";
        // A value that is already a list goes in as typed, even on a text column. List membership
        // is written with the plain signs, == for in and != for not in.
        QTest::newRow("list never quoted") << "City" << "Is in List" << "['Oslo', 'Rome']" << "col[City] == ['Oslo', 'Rome']";
        QTest::newRow("[ on numeric") << "Age" << "Is not in List" << "[1, 2]" << "col[Age] != [1, 2]";
        QTest::newRow("blanks stay") << "Name" << "== Equals" << " x" << "col[Name] == ' x'";
        QTest::newRow("starts with") << "Name" << "Starts With" << "Jo" << "col[Name].startswith('Jo')";
        QTest::newRow("ends with") << "Name" << "Ends With" << "n" << "col[Name].endswith('n')";
        QTest::newRow("contains") << "Name" << "Contains" << "o'" << "col[Name].contains('o\\'')";
        // BLANK is written without quotes, also on text columns, since in quotes it would be an
        // ordinary text.
        QTest::newRow("is blank") << "Age" << "Is Blank" << "" << "col[Age] == BLANK";
        QTest::newRow("is not blank") << "Name" << "Is Not Blank" << "" << "col[Name] != BLANK";
        QTest::newRow("is true") << "Active" << "Is True" << "" << "col[Active] == True";
        QTest::newRow("is false") << "Active" << "Is False" << "" << "col[Active] == False";
        QTest::newRow("widened bool is text") << "Flag" << "== Equals" << "True" << "col[Flag] == 'True'";
    }

    void add() {
        QFETCH(QString, column);
        QFETCH(QString, condition);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        FakeProvider p;
        auto d = make(p, column);
        // Choosing a list condition opens the picker at once, so its rejection has to be armed
        // before the choice. The value box is then still empty and the list can be typed by hand.
        if (condition.startsWith(QLatin1String("Is in")) || condition.startsWith(QLatin1String("Is not in")))
            answer_next<PickUniqueValueDialog>([](PickUniqueValueDialog* picker) { picker->reject(); });
        d->ui->filterConditionComboBox->setCurrentText(condition);
        // Guards against a misspelt condition in the table, which setCurrentText would pass over
        // in silence and leave the first condition in place.
        QCOMPARE(d->ui->filterConditionComboBox->currentText(), condition);
        // Rows without a value skip the typing, as their conditions leave the line edit disabled
        // or hidden.
        if (!typed.isEmpty()) QTest::keyClicks(d->ui->filterValueLineEdit, typed);
        d->ui->addPushButton->click();
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), expected);
        QCOMPARE(d->ui->filterValueLineEdit->text(), QString());
        // The language reads what the builder wrote (a bare word on a numeric column fails only when run).
        if (typed != QLatin1String("abc")) vantoracore::lang::parse_filter(expected);
    }

    void add_date_from_edit() {
        FakeProvider p;
        auto d = make(p, QStringLiteral("Born"), Value(ts_utc(2023, 4, 5, 13, 45)));
        // Changing the condition after the preselection must not reset the date, or the clause
        // would carry the current time.
        d->ui->filterConditionComboBox->setCurrentText(QStringLiteral("<  Less Than"));
        d->ui->addPushButton->click();
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), QStringLiteral("col[Born] < '2023-04-05 13:45:00'"));
        // The date edit keeps its value: a second Add writes it again.
        d->ui->addPushButton->click();
        QCOMPARE(d->ui->filterTextEdit->toPlainText(),
                 QStringLiteral("col[Born] < '2023-04-05 13:45:00' and\ncol[Born] < '2023-04-05 13:45:00'"));
    }

    void no_value_condition_leaves_value_box() {
        FakeProvider p;
        auto d = make(p, QStringLiteral("Age"));
        d->ui->filterConditionComboBox->setCurrentText(QStringLiteral("Is Blank"));
        // The text is set after the condition, because choosing the condition would have emptied
        // the box. Add then neither writes this text nor clears it.
        d->ui->filterValueLineEdit->setText(QStringLiteral("kept"));  // set while disabled, by code
        d->ui->addPushButton->click();
        QCOMPARE(d->ui->filterValueLineEdit->text(), QStringLiteral("kept"));
    }

    void joiner_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString c = QStringLiteral("col[Age] > 1");
        // The joiner depends on how the existing text ends. Empty text gets none, text whose last
        // word is a lower-case and or or gets one blank, and other text gets " and" with a line
        // feed.
        QTest::newRow("empty") << "" << c;
        QTest::newRow("second clause") << "col[A] == 1" << "col[A] == 1 and\n" + c;
        // Blanks and line feeds at the end are passed over when looking for the last word but are
        // kept in the text, so the clause follows them after one blank.
        QTest::newRow("or with blanks and line feeds") << "col[A] == 1 or  \n\n" << "col[A] == 1 or  \n\n " + c;
        QTest::newRow("typed and") << "col[A] == 1 and" << "col[A] == 1 and " + c;
        QTest::newRow("AND in capitals") << "col[A] == 1 AND" << "col[A] == 1 AND and\n" + c;
        QTest::newRow("just and") << "and" << "and and\n" + c;
        // Blanks alone do not count as empty: the two blanks stay and " and" follows, which makes
        // three blanks before the word.
        QTest::newRow("only blanks") << "  " << "   and\n" + c;
    }

    void joiner() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        FakeProvider p;
        auto d = make(p, QStringLiteral("Age"));
        d->ui->filterConditionComboBox->setCurrentText(QStringLiteral(">  Greater Than"));
        d->ui->filterTextEdit->setPlainText(before);
        d->ui->filterValueLineEdit->setText(QStringLiteral("1"));
        d->ui->addPushButton->click();
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), after);
    }

    // One dialog goes through all three refusals, and the order matters. Once a column has been
    // chosen, going back to the placeholder keeps it, so the cases without a column have to come
    // first.
    void refusals() {
        FakeProvider p;
        auto d = make(p);
        d->show();
        BoxLog boxes;
        // No column: nothing read or changed.
        d->ui->filterValueLineEdit->setText(QStringLiteral("x"));
        boxes.expect(d.get());
        d->ui->addPushButton->click();
        QCOMPARE(d->ui->filterValueLineEdit->text(), QStringLiteral("x"));
        // Picking with no column ever chosen.
        boxes.expect(d.get());
        d->ui->pickValueToolButton->click();
        // The refusal comes before the provider is asked, so no values are fetched for a missing
        // column.
        QCOMPARE(p.calls, 0);
        // A column, an empty value: twice in a row, the second time after the first emptied the box.
        d->ui->columnNameComboBox->setCurrentText(QStringLiteral("City"));
        d->ui->filterValueLineEdit->setText(QStringLiteral("Oslo"));
        // This Add succeeds and empties the value box, which sets up the refusal of the next one.
        d->ui->addPushButton->click();
        boxes.expect(d.get());
        d->ui->addPushButton->click();
        QCOMPARE(boxes.texts, QStringList({"Please select a column to filter.", "Please select a column to pick values.",
                                           "Please enter values to filter on,\nor select them using the ... button."}));
        QCOMPARE(boxes.titles, QStringList({"Error", "Error", "Error"}));
        // The text still holds the one clause from the successful Add, so a refused Add leaves the
        // filter box alone.
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), QStringLiteral("col[City] == 'Oslo'"));
    }

    // ---- builder: picks ------------------------------------------------------------------------------------

    void picks_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<Values>("values");
        QTest::addColumn<QList<int>>("ticked");  // picker rows
        QTest::addColumn<QString>("value_box");
        QTest::addColumn<QString>("added");
        const Values cities = {Value::from_text("Rome"), Value::from_text("Oslo"), Value(), Value::from_text("Blank")};
        // Rows: Select All, Blank (missing), Blank (text), Oslo, Rome.
        QTest::newRow("one text") << "City" << cities << QList<int>{3} << "Oslo" << "col[City] == 'Oslo'";
        QTest::newRow("several texts") << "City" << cities << QList<int>{3, 4} << "['Oslo', 'Rome']"
                                       << "col[City] == ['Oslo', 'Rome']";
        QTest::newRow("text value Blank") << "City" << cities << QList<int>{2} << "Blank" << "col[City] == 'Blank'";
        // A missing value is put in a list even when it is the only pick. This keeps it apart from
        // the text "Blank" in the row above, which is quoted like other texts.
        QTest::newRow("missing alone") << "City" << cities << QList<int>{1} << "[BLANK]" << "col[City] == [BLANK]";
        QTest::newRow("missing in a list") << "City" << cities << QList<int>{1, 3} << "[BLANK, 'Oslo']"
                                           << "col[City] == [BLANK, 'Oslo']";
        // Sorting by character code puts O'Brien at row 1 and a\b at row 2, since O is 79 and a is
        // 97. The escapes are made when the list is built, and Add does not escape them a second
        // time.
        QTest::newRow("quote in a list") << "Name" << Values{Value::from_text("O'Brien"), Value::from_text("a\\b")}
                                         << QList<int>{1, 2} << "['O\\'Brien', 'a\\\\b']"
                                         << "col[Name] == ['O\\'Brien', 'a\\\\b']";
        // NaN counts as missing and comes first, so the picker rows are Select All, Blank, 1, 2.
        // That makes row 1 the missing number and rows 2 and 3 the values 1 and 2.
        const Values ages = {Value::from_int(2), Value::from_int(1), Value::from_double(std::nan(""))};
        QTest::newRow("several numbers") << "Age" << ages << QList<int>{2, 3} << "[1, 2]" << "col[Age] == [1, 2]";
        QTest::newRow("missing number alone") << "Age" << ages << QList<int>{1} << "[BLANK]" << "col[Age] == [BLANK]";
        QTest::newRow("missing number in a list") << "Age" << ages << QList<int>{1, 2} << "[BLANK, 1]"
                                                  << "col[Age] == [BLANK, 1]";
        // Given in reverse to show that the list follows the sorted rows and not the order of the
        // provider.
        QTest::newRow("two dates") << "Born" << Values{ts_utc(2023, 4, 6), ts_utc(2023, 4, 5)} << QList<int>{1, 2}
                                   << "['2023-04-05 00:00:00', '2023-04-06 00:00:00']"
                                   << "col[Born] == ['2023-04-05 00:00:00', '2023-04-06 00:00:00']";
    }

    void picks() {
        QFETCH(QString, column);
        QFETCH(Values, values);
        QFETCH(QList<int>, ticked);
        QFETCH(QString, value_box);
        QFETCH(QString, added);
        FakeProvider p;
        p.values[column] = values;
        auto d = make(p, column);
        // Must come before the condition is chosen, because that choice opens the picker.
        pick_rows(ticked);
        d->ui->filterConditionComboBox->setCurrentText(QStringLiteral("Is in List"));  // opens the picker at once
        QCOMPARE(p.calls, 1);
        // The picker asks for at most 50000 values, the same number at which it warns that the
        // list is cut.
        QCOMPARE(p.last_limit, qint64(50000));
        QCOMPARE(d->ui->filterValueLineEdit->text(), value_box);
        // After a pick the line edit is shown and the date edit hidden, also on a date column,
        // since a list of dates has no place in a date edit. It stays that way after Add.
        QVERIFY(d->ui->filterValueLineEdit->isVisibleTo(d.get()));
        QVERIFY(!d->ui->filterValueDateTimeEdit->isVisibleTo(d.get()));
        d->ui->addPushButton->click();
        QCOMPARE(d->ui->filterTextEdit->toPlainText(), added);
        QVERIFY(d->ui->filterValueLineEdit->isVisibleTo(d.get()));
        vantoracore::lang::parse_filter(added);
    }

    void missing_pick_filters_missing_rows() {
        // The written text is the language's test for a missing value, not for the word Blank.
        const auto tree = vantoracore::lang::parse_filter(QStringLiteral("col[City] == [BLANK]"));
        QCOMPARE(tree->kind, vantoracore::lang::NodeKind::Compare);
        // The right side has to be a list whose element is the Blank node. A text node in its
        // place would match cells that contain the word.
        QCOMPARE(tree->children.at(1)->kind, vantoracore::lang::NodeKind::List);
        QCOMPARE(tree->children.at(1)->children.at(0)->kind, vantoracore::lang::NodeKind::Blank);
    }

    void pick_cancelled_or_empty_changes_nothing_data() {
        QTest::addColumn<bool>("accept");
        // OK without ticks has to act like Cancel; otherwise an empty pick would wipe out what the
        // user had typed.
        QTest::newRow("cancel") << false;
        QTest::newRow("ok without ticks") << true;
    }

    void pick_cancelled_or_empty_changes_nothing() {
        QFETCH(bool, accept);
        FakeProvider p;
        p.values[QStringLiteral("City")] = {Value::from_text("Oslo")};
        auto d = make(p, QStringLiteral("City"));
        d->ui->filterValueLineEdit->setText(QStringLiteral("typed"));
        answer_next<PickUniqueValueDialog>([accept](PickUniqueValueDialog* picker) { accept ? picker->accept() : picker->reject(); });
        d->ui->pickValueToolButton->click();
        // Shows that the picker was really built, so the unchanged text is not just the result of
        // a click that did nothing.
        QCOMPARE(p.calls, 1);
        QCOMPARE(d->ui->filterValueLineEdit->text(), QStringLiteral("typed"));
    }

    void pick_after_placeholder_uses_last_column() {
        FakeProvider p;
        p.values[QStringLiteral("City")] = {Value::from_text("Oslo")};
        auto d = make(p, QStringLiteral("City"));
        // The placeholder leaves selected_column on "City", so the pick still has a column to ask
        // for. Compare refusals, where no column was ever chosen.
        d->ui->columnNameComboBox->setCurrentIndex(0);
        pick_rows({1});
        d->ui->pickValueToolButton->click();
        QCOMPARE(d->ui->filterValueLineEdit->text(), QStringLiteral("Oslo"));
    }

    void failing_provider_leaves_picker_unshown() {
        UncaughtExcHook hook;
        QStringList shown;
        // Replaces the error box with a recorder, so the error raised inside the click handler can
        // be checked without a window to close. The list is declared before the dialog and so is
        // still there when the hook writes to it.
        hook.styled_box = [&shown](QWidget*, const QString& msg, const QString&) { shown << msg; };
        FakeProvider p;
        p.fail = true;
        auto d = make(p, QStringLiteral("City"));
        d->ui->filterValueLineEdit->setText(QStringLiteral("typed"));
        d->ui->pickValueToolButton->click();
        QCOMPARE(p.calls, 1);
        QCOMPARE(shown, QStringList{"KeyError: Column not found: City"});
        // The values are fetched while the picker is being built, so a failure there means it does
        // not appear, and the typed value stays.
        QVERIFY(!visible_top<PickUniqueValueDialog>());
        QCOMPARE(d->ui->filterValueLineEdit->text(), QStringLiteral("typed"));
    }

    // ---- picker --------------------------------------------------------------------------------------------

    void picker_counts_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("message");
        QTest::newRow("0") << 0 << false;
        QTest::newRow("1") << 1 << false;
        QTest::newRow("49999") << 49999 << false;
        // The warning comes when the count reaches the limit: 49999 values give none, while 50000
        // do, since a full answer may have been cut.
        QTest::newRow("50000") << 50000 << true;
    }

    void picker_counts() {
        QFETCH(int, count);
        QFETCH(bool, message);
        FakeProvider p;
        Values& v = p.values[QStringLiteral("Code")];
        // Filled from count down to 1, so the later checks for 1 in the first row and count in the
        // last prove that numbers are sorted by value. With text order, 9999 would come after
        // 50000.
        for (int i = 0; i < count; ++i) v.push_back(Value::from_int(count - i));
        BoxLog boxes;
        // Armed before the picker is built, because the provider answers within the constructor.
        if (message) boxes.expect();
        PickUniqueValueDialog picker(nullptr, p.provider(), QStringLiteral("Code"));
        QCOMPARE(picker.windowTitle(), QStringLiteral("Code (%1 unique values)").arg(count));
        // One row more than there are values, for Select All at the top.
        QCOMPARE(picker.ui->listWidget->count(), count + 1);
        QCOMPARE(picker.ui->listWidget->item(0)->text(), QStringLiteral("Select All"));
        // The flags are compared in full, so the drag flag that a list item has by default must be
        // off.
        QCOMPARE(picker.ui->listWidget->item(0)->flags(),
                 Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // Without values there is no item 1, and item() would return a null pointer.
        if (count > 0) {
            QCOMPARE(picker.ui->listWidget->item(1)->text(), QStringLiteral("1"));
            QCOMPARE(picker.ui->listWidget->item(count)->text(), QString::number(count));
        }
        // The message may arrive after the constructor has returned, so this keeps the event loop
        // running until it is logged or the wait times out.
        if (message) QTRY_COMPARE(boxes.texts.size(), 1);
        QCOMPARE(boxes.texts, message ? QStringList{"An error occurred:\n\nCode column has many unique values.\nOnly "
                                                    "displaying first 50000."}
                                      : QStringList{});
        QVERIFY(!picker.ui->listWidget->isSortingEnabled());
    }

    void picker_loading_state() {
        // A provider that never answers leaves the loading row and title.
        PickUniqueValueDialog picker(nullptr, [](const QString&, qint64, const UniqueValueReceiver&) {}, QStringLiteral("City"));
        QCOMPARE(picker.windowTitle(), QStringLiteral("Loading unique values for City.."));
        QCOMPARE(rows(picker.ui->listWidget), QStringList{"Calculating unique values"});
        QVERIFY(!picker.ui->listWidget->item(0)->data(Qt::CheckStateRole).isValid());  // no check box
    }

    void picker_order_data() {
        QTest::addColumn<Values>("values");
        QTest::addColumn<QStringList>("expected");
        // An empty Value and NaN both show as Blank and come before the numbers, negative ones
        // included.
        QTest::newRow("missing at row 1") << Values{Value::from_int(5), Value(), Value::from_int(-3), Value::from_double(std::nan(""))}
                                          << QStringList{"Select All", "Blank", "Blank", "-3", "5"};
        // Order is by character code, so capitals come before small letters: B is 66, a is 97. An
        // empty text is not a missing value and keeps its own empty row.
        QTest::newRow("texts by code") << Values{Value::from_text("b"), Value::from_text("B"), Value::from_text(""), Value::from_text("a")}
                                       << QStringList{"Select All", "", "B", "a", "b"};
        QTest::newRow("floats") << Values{Value::from_double(3.0), Value::from_double(1e-5), Value::from_double(2.5)}
                                << QStringList{"Select All", "1e-05", "2.5", "3.0"};
        // The third value adds 500000 microseconds, half a second, and sorts between midnight and
        // 13:45. The fraction is shown for that value alone, as the others have none.
        QTest::newRow("timestamps") << Values{ts_utc(2023, 4, 5, 13, 45), ts_utc(2023, 4, 5),
                                              Value::from_timestamp(micros(QDateTime(QDate(2023, 4, 5), QTime(0, 0), Qt::UTC)) + 500000)}
                                    << QStringList{"Select All", "2023-04-05 00:00:00", "2023-04-05 00:00:00.500000",
                                                   "2023-04-05 13:45:00"};
        QTest::newRow("booleans") << Values{Value::from_bool(true), Value::from_bool(false)}
                                  << QStringList{"Select All", "False", "True"};
        // Kinds are grouped as missing, numbers, texts. Whole numbers and floats are compared with
        // each other by value, so 1.5 comes before 2.
        QTest::newRow("mixed kinds never fail") << Values{Value::from_text("b"), Value::from_int(2), Value(), Value::from_text("a"), Value::from_double(1.5)}
                                                << QStringList{"Select All", "Blank", "1.5", "2", "a", "b"};
    }

    void picker_order() {
        QFETCH(Values, values);
        QFETCH(QStringList, expected);
        FakeProvider p;
        p.values[QStringLiteral("C")] = values;
        PickUniqueValueDialog picker(nullptr, p.provider(), QStringLiteral("C"));
        QCOMPARE(rows(picker.ui->listWidget), expected);
        for (int r = 1; r < picker.ui->listWidget->count(); ++r) {
            QCOMPARE(picker.ui->listWidget->item(r)->checkState(), Qt::Unchecked);
            const bool blank_row = expected.at(r) == QLatin1String("Blank");
            // The role is what tells a missing value from a text that reads the same. The label
            // can serve as the expectation here because no row of the table holds the text
            // "Blank".
            QCOMPARE(picker.ui->listWidget->item(r)->data(PickUniqueValueDialog::MISSING_VALUE_ROLE).toBool(), blank_row);
        }
    }

    void picker_select_all() {
        FakeProvider p;
        p.values[QStringLiteral("C")] = {Value::from_text("x"), Value::from_text("y"), Value::from_text("Select All")};
        PickUniqueValueDialog picker(nullptr, p.provider(), QStringLiteral("C"));
        picker.show();
        // The mouse clicks below use item positions, which are reliable once the window is on
        // screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QListWidget* list = picker.ui->listWidget;
        // The value "Select All" sorts before x and y, so it lands at row 1, right below the real
        // one.
        QCOMPARE(rows(list), QStringList({"Select All", "Select All", "x", "y"}));
        auto states = [list] {
            QList<int> s;
            for (int i = 0; i < list->count(); ++i) s << (list->item(i)->checkState() == Qt::Checked ? 1 : 0);
            return s;
        };
        const QRect row0 = list->visualItemRect(list->item(0));
        // Item views place the check box after the focus margin plus one pixel. Adding half the
        // width of the indicator gives its centre, and the style is asked so that the point fits
        // the platform's look.
        const int hmargin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const QPoint box(row0.left() + hmargin + list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list) / 2,
                         row0.center().y());

        // By its box: it flips, and every row follows.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box);
        QCOMPARE(states(), QList<int>({1, 1, 1, 1}));
        // One row unticked: Select All stays ticked.
        list->item(3)->setCheckState(Qt::Unchecked);
        QCOMPARE(states(), QList<int>({1, 1, 1, 0}));
        // By its words: its own state stays, the rows take it again.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row0.right() - 10, row0.center().y()));
        QCOMPARE(states(), QList<int>({1, 1, 1, 1}));
        // By the space bar: only its own box flips.
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(states(), QList<int>({0, 1, 1, 1}));
        // A value that reads "Select All" acts like it, and row 0 keeps its state.
        const QRect row1 = list->visualItemRect(list->item(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(row1.left() + hmargin + list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list) / 2,
                                 row1.center().y()));
        // The click unticks row 1, and rows 2 and 3 take over that state. Row 0 was already
        // unticked by the space bar, and that is why all four read 0.
        QCOMPARE(states(), QList<int>({0, 0, 0, 0}));
    }

    void picker_failing_provider_throws() {
        FakeProvider p;
        p.fail = true;
        // Built directly, the picker lets the provider's error out of its constructor, so whoever
        // creates one has to be ready for it. From the pick button the same error ends up in the
        // exception hook.
        QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, PickUniqueValueDialog(nullptr, p.provider(), QStringLiteral("X")));
    }
};

// The class is declared in a source file and has Q_OBJECT, so the moc output has to be included
// below, after the full class definition; without it the program does not link.
VNT_TEST_MAIN(TestDialogueFilter)
#include "test_dialogue_filter.moc"
