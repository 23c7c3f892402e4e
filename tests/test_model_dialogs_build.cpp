// The model building dialog over real worksheet frames, driven through its widgets.
#include "box_log.h"
#include "test_common.h"

#include "base/pick_values.h"
#include "dialogs/build_model_dialog.h"

#include "vantoracore/core_def.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"
#include "vantoracore/utils.h"
#include "vantoracore/worksheet.h"

#include "ui_ui_build_model_form.h"
#include "ui_ui_pick_values_form.h"

#include <QtWidgets>

using vantoracore::CoreDef;
using vantoracore::DataFrame;
using vantoracore::WorksheetManager;
using vnt_test::BoxLog;

namespace {

// Leases a connection from the global engine just for this call: the query runs with no bound
// parameters and default options, and the lease ends when the function returns, after the frame
// has been built.
DataFrame frame(const QString& sql) {
    vantoracore::ConnLease c = vantoracore::engine_glbl().connect();
    return vantoracore::engine_glbl().materialize(c, vantoracore::SqlQuery{sql, {}}, vantoracore::MaterializeOptions{});
}

// The dialogs under test get a plain pointer from this manager, so the test must keep the returned
// owner alive as long as the dialog. Declaring it before the dialog is enough, because locals are
// destroyed in reverse order.
std::unique_ptr<WorksheetManager> sheet(const QString& sql) {
    auto wsm = std::make_unique<WorksheetManager>();
    wsm->update_df(frame(sql));
    return wsm;
}

QStringList combo_texts(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// Index 0 is the "Please select" entry and findText gives -1 for an unknown column, so the test
// for i > 0 turns down both. A failed QVERIFY2 returns from this helper but not from its caller;
// the test is still marked as failed.
void choose_target(BuildModelDialog& d, const QString& column) {
    const int i = d.ui->target_combo->findText(column);
    QVERIFY2(i > 0, qPrintable(column));
    d.ui->target_combo->setCurrentIndex(i);
}

// Answers the next picker: ticks the rows whose text is in `tick` and accepts, or cancels; records the offer.
struct PickerAnswer {
    // Entries are appended and not cleared between pickers, so use a fresh PickerAnswer for each
    // picker that is opened.
    QStringList offered;
    QString title;
    // Starts true and can only turn false, so it also stays true when the picker offers nothing;
    // compare `offered` as well where that matters.
    bool all_unticked = true;
    // Call it before the click that opens the picker. The callback captures `this`, so the object
    // has to live until the picker has been answered, while `tick` is copied and may be a
    // temporary list.
    void expect(const QStringList& tick, bool accept = true) {
        vnt_test::answer_next<PickAnyValueDialog>([this, tick, accept](PickAnyValueDialog* p) {
            title = p->windowTitle();
            for (int i = 0; i < p->ui->listWidget->count(); ++i) {
                QListWidgetItem* item = p->ui->listWidget->item(i);
                offered << item->text();
                // Read before the next line ticks the row, so it records the state the picker
                // opened with and not the answer given here.
                all_unticked = all_unticked && item->checkState() == Qt::Unchecked;
                // A text in `tick` that matches no row is passed over silently, which is why the
                // tests also check `offered` or the text that ends up in the field.
                if (tick.contains(item->text())) item->setCheckState(Qt::Checked);
            }
            if (accept) p->accept();
            else p->reject();
        });
    }
};

// Expected tooltip of the limit help button: the fixed sentence, the modeling type in the heading,
// then one algorithm per line with no line break after the last. `label` has to be the type's
// wording in the combo, such as "Regression".
QString limit_help(const QString& label, const QStringList& algos) {
    return QStringLiteral("You can limit AI models to selected ones to speed up model building.\n\n") + label +
           QStringLiteral(" AutoML Algorithms:\n") + algos.join(QLatin1Char('\n'));
}

}  // namespace

// Each slot is a test that builds its own frame and dialog, so the tests share no state. A slot
// ending in _data fills a table for the slot of the same name, which then runs once per row.
class TestModelDialogsBuild : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opens_with_defaults_and_target_list() {
        // Five columns, of which the timestamp and the interval must not be offered as targets.
        // The BIGINT called time_of_day must be, which shows that the column's type decides and
        // not its name.
        auto wsm = sheet(QStringLiteral(
            "SELECT 1::BIGINT AS age, TIMESTAMP '2024-01-01 10:00:00' AS signup, 'x' AS city, "
            "INTERVAL '1 day' AS duration, 3::BIGINT AS time_of_day"));
        BuildModelDialog d(nullptr, wsm.get(), QStringLiteral("Sheet"));
        QCOMPARE(combo_texts(d.ui->target_combo),
                 (QStringList{"Please select", "age", "city", "time_of_day"}));
        // The placeholder carries no user data, while a real entry carries its column name. Entry
        // 3 is time_of_day although it is the fifth column, because the two columns left out leave
        // no gaps.
        QVERIFY(d.ui->target_combo->itemData(0, Qt::UserRole).isNull());
        QCOMPARE(d.ui->target_combo->itemData(3, Qt::UserRole).toString(), QStringLiteral("time_of_day"));
        QCOMPARE(d.ui->target_combo->currentIndex(), 0);
        QCOMPARE(d.ui->model_name_edit->text(), QString());
        QCOMPARE(d.ui->log_exp_name_edit->text(), QString());
        QCOMPARE(d.ui->modeling_type_combo->currentText(), QStringLiteral("Classification"));
        // isHidden() tells whether the frame itself was hidden. isVisible() would be false here in
        // any case, as the dialog has not been shown.
        QVERIFY(d.ui->advanced_frame->isHidden());
        QVERIFY(!d.advanced_options_on());
        QCOMPARE(d.ui->excel_rows_edit->text(), QStringLiteral("100"));
        // The frame has one row, so the form's own 100000 has been replaced by the row count.
        QCOMPARE(d.ui->training_samples_edit->text(), QStringLiteral("1"));
        QVERIFY(!d.ui->header_img_label->pixmap().isNull());
        QCOMPARE(d.ui->limit_models_help_button->toolTip(),
                 limit_help(QStringLiteral("Classification"), CoreDef::MODEL_CLASSIFICATION_ALGO_LIST));

        // Choosing "Please select" again keeps what the last target proposed.
        choose_target(d, QStringLiteral("city"));
        d.ui->target_combo->setCurrentIndex(0);
        QCOMPARE(d.ui->model_name_edit->text(), QStringLiteral("Sheet City"));
    }

    // The proposed name is taken whole when the user enters the field, by click or key, so that typing
    // replaces it; a name the user edited is edited where the click lands.
    void typing_over_the_proposed_name_data() {
        // The columns choose how the field is entered, whether the user touched the name before
        // that, and the text expected after typing "Churn".
        QTest::addColumn<bool>("by_click");
        QTest::addColumn<bool>("edited_first");
        QTest::addColumn<QString>("expected");
        QTest::newRow("click into the proposal") << true << false << "Churn";
        QTest::newRow("tab into the proposal") << false << false << "Churn";
        // The edited name is kept, so "Churn" goes after it: "Sheet City" becomes "Sheet
        // CityChurn" instead of being replaced.
        QTest::newRow("click into an edited name") << true << true << "Sheet CityChurn";
    }
    void typing_over_the_proposed_name() {
        QFETCH(bool, by_click);
        QFETCH(bool, edited_first);
        QFETCH(QString, expected);
        auto wsm = sheet(QStringLiteral("SELECT 1::BIGINT AS age, 'x' AS city"));
        BuildModelDialog d(nullptr, wsm.get(), QStringLiteral("Sheet"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QLineEdit* name = d.ui->model_name_edit;
        // Focus rests on the combo while the proposal is written, so that going into the name
        // field later is a real change of focus.
        d.ui->target_combo->setFocus();
        choose_target(d, QStringLiteral("city"));
        QCOMPARE(name->text(), QStringLiteral("Sheet City"));
        // A blank is typed and removed, so the text is "Sheet City" again but has been edited by
        // hand. End comes first to drop any selection; with the whole name selected, the blank
        // would replace it.
        if (edited_first) {
            name->setFocus();
            QTest::keyClick(name, Qt::Key_End);
            QTest::keyClick(name, Qt::Key_Space);
            QTest::keyClick(name, Qt::Key_Backspace);
            d.ui->target_combo->setFocus();
            // The field has to lose focus before the click below, otherwise the click would not
            // count as entering it.
            QTRY_VERIFY(!name->hasFocus());
        }
        // The click lands at x = 40 when half the field's width is above 60, and at half the width
        // otherwise: a field 300 wide is hit at 40, one 100 wide at 50.
        if (by_click) {
            // Into the middle of the name, where the cursor would land between its words.
            QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(name->width() / 2 > 60 ? 40 : name->width() / 2, name->height() / 2));
        } else {
            // Relies on the name field following the target combo in the tab order, so one Tab is
            // enough to reach it.
            d.ui->target_combo->setFocus();
            QTest::keyClick(d.ui->target_combo, Qt::Key_Tab);
        }
        QTRY_VERIFY(name->hasFocus());
        // Gives work queued by the focus change time to run before the selection is read; focus
        // alone does not prove that the selection has settled.
        QTest::qWait(20);
        // The proposal is taken whole; a name the user edited keeps the cursor where the click put it.
        QCOMPARE(name->selectedText(), edited_first ? QString() : QStringLiteral("Sheet City"));
        // The click left the cursor somewhere inside the name; End makes the result independent of
        // the font and of where the click fell.
        if (edited_first) QTest::keyClick(name, Qt::Key_End);
        QTest::keyClicks(name, QStringLiteral("Churn"));
        QCOMPARE(name->text(), expected);
        // The experiment name follows each change as "<name> (<user>)". The section before the
        // first " (" is the name part, so the test need not know the user here.
        QCOMPARE(d.ui->log_exp_name_edit->text().section(QStringLiteral(" ("), 0, 0), expected);
    }

    // The rule these rows pin down: tab and target are joined, underscores and white space split
    // them into words, runs of separators count once, and each word gets a title-case first letter
    // with the rest lowered. "churn_data" and "is_churned" thus give "Churn Data Is Churned".
    void name_rule_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("name");
        QTest::newRow("underscores") << "Sheet" << "total_SALES" << "Sheet Total Sales";
        QTest::newRow("tab underscores") << "churn_data" << "is_churned" << "Churn Data Is Churned";
        // A capital inside a word does not start a new one: "customerID" is a single word and
        // becomes "Customerid".
        QTest::newRow("rest lower") << "Sheet" << "customerID" << "Sheet Customerid";
        QTest::newRow("two blanks") << "Sheet" << "NPS  score" << "Sheet Nps Score";
        // A target with no letters adds no word and no trailing blank either.
        QTest::newRow("underscores only") << "Sheet" << "__" << "Sheet";
        QTest::newRow("sales") << "sales_data" << "unit_price" << "Sales Data Unit Price";
        QTest::newRow("iris") << "Iris" << "SepalWidth" << "Iris Sepalwidth";
        QTest::newRow("blanks in tab") << "Q3  report" << "__id" << "Q3 Report Id";
        // Any Unicode white space parts words, and the first letter takes its title form.
        QTest::newRow("no-break space") << QStringLiteral("Q3\u00a0report") << "net_VALUE" << "Q3 Report Net Value";
        QTest::newRow("ideographic and narrow spaces") << QStringLiteral("\u3000sales\u202fnorth") << QStringLiteral("REGION\u2003code")
                                                       << "Sales North Region Code";
        QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b") << QStringLiteral("c\u2029d") << "A B C D";
        // The digraph has separate upper and title forms; title case gives U+01C5, where plain
        // upper-casing would give U+01C4.
        QTest::newRow("title-case digraph") << "Sheet" << QStringLiteral("\u01c6ungla") << QStringLiteral("Sheet \u01c5ungla");
        // The ligature is one character whose title form is the two letters "Fi"; with the lowered
        // "le" that makes "File". Code that maps one character to one character would miss this.
        QTest::newRow("ligature has no single title form") << "Sheet" << QStringLiteral("\ufb01LE") << "Sheet File";
        QTest::newRow("accented letters") << QStringLiteral("\u00e9t\u00c9") << QStringLiteral("\u00d6L") << QStringLiteral("\u00c9t\u00e9 \u00d6l");
    }
    void name_rule() {
        QFETCH(QString, tab);
        QFETCH(QString, target);
        QFETCH(QString, name);
        // The target goes through ident() because names such as "NPS  score" or "__" have to
        // survive as column names exactly as given.
        auto wsm = sheet(QStringLiteral("SELECT 'a' AS %1").arg(vantoracore::sql::ident(target)));
        BuildModelDialog d(nullptr, wsm.get(), tab);
        // Both fields are filled beforehand to show that choosing a target overwrites what they
        // hold. setText() emits textChanged but not textEdited, so this is not the same as a
        // user's typing.
        d.ui->model_name_edit->setText(QStringLiteral("typed by the user"));
        d.ui->log_exp_name_edit->setText(QStringLiteral("typed experiment"));
        choose_target(d, target);
        QCOMPARE(d.ui->model_name_edit->text(), name);
        const QString user = vantoracore::OSHelper::get_current_user_name();
        QCOMPARE(d.ui->log_exp_name_edit->text(), name + QStringLiteral(" (") + user + QLatin1Char(')'));
        // Clearing the name must still refresh the experiment name, which then keeps its blank and
        // the user in brackets with nothing before them.
        d.ui->model_name_edit->clear();
        QCOMPARE(d.ui->log_exp_name_edit->text(), QStringLiteral(" (") + user + QLatin1Char(')'));
    }

    // Text, boolean and category targets give Classification, whatever the number of distinct
    // values, and floats give Regression even with two. Integers depend on the share of distinct
    // values: 799 of 1000 is still Classification, 800 of 1000, or 0.8, is Regression.
    void modeling_type_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("type");
        QTest::newRow("object") << "SELECT 'v' || i AS t FROM range(1000) r(i)" << "Classification";
        QTest::newRow("bool") << "SELECT i % 2 = 0 AS t FROM range(10) r(i)" << "Classification";
        QTest::newRow("float two values") << "SELECT (i % 2)::DOUBLE AS t FROM range(1000) r(i)" << "Regression";
        QTest::newRow("int 799 of 1000") << "SELECT (i % 799)::BIGINT AS t FROM range(1000) r(i)" << "Classification";
        QTest::newRow("int 800 of 1000") << "SELECT (i % 800)::BIGINT AS t FROM range(1000) r(i)" << "Regression";
        QTest::newRow("category few") << "SELECT CAST(CASE WHEN i % 2 = 0 THEN 'a' ELSE 'b' END AS ENUM('a', 'b')) "
                                         "AS t FROM range(10) r(i)"
                                      << "Classification";
        // With no rows there is no share of distinct values to take; the column keeps its integer
        // type and Regression is expected.
        QTest::newRow("int 0 rows") << "SELECT 1::BIGINT AS t WHERE FALSE" << "Regression";
    }
    void modeling_type() {
        QFETCH(QString, sql);
        QFETCH(QString, type);
        auto wsm = sheet(sql);
        BuildModelDialog d(nullptr, wsm.get(), QStringLiteral("Sheet"));
        // The combo is first set to the opposite of the expected type, so the check cannot pass
        // merely because the default was right.
        d.ui->modeling_type_combo->setCurrentText(type == QLatin1String("Regression") ? QStringLiteral("Classification")
                                                                                     : QStringLiteral("Regression"));
        choose_target(d, QStringLiteral("t"));
        QCOMPARE(d.ui->modeling_type_combo->currentText(), type);
        // The limit help follows the type the target chose.
        QCOMPARE(d.ui->limit_models_help_button->toolTip(),
                 type == QLatin1String("Regression")
                     ? limit_help(type, CoreDef::MODEL_REGRESSION_ALGO_LIST)
                     : limit_help(type, CoreDef::MODEL_CLASSIFICATION_ALGO_LIST));
    }

    // The shown value is the row count, capped at 100000. An empty frame shows "0", although that
    // lies below the validator's minimum of 1.
    void training_rows_validator_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("shown");
        QTest::newRow("250000") << 250000 << "100000";
        QTest::newRow("5000") << 5000 << "5000";
        QTest::newRow("0") << 0 << "0";
    }
    void training_rows_validator() {
        QFETCH(int, rows);
        QFETCH(QString, shown);
        auto wsm = sheet(QStringLiteral("SELECT i AS n FROM range(%1) r(i)").arg(rows));
        BuildModelDialog d(nullptr, wsm.get(), QStringLiteral("Sheet"));
        QCOMPARE(d.ui->training_samples_edit->text(), shown);
        auto* v = qobject_cast<const QIntValidator*>(d.ui->training_samples_edit->validator());
        QVERIFY(v);
        QCOMPARE(v->bottom(), 1);
        // The cap applies to the proposed value and not to the range: with 250000 rows the field
        // shows 100000, but the user may type up to 250000.
        QCOMPARE(v->top(), rows);
        auto* xl = qobject_cast<const QIntValidator*>(d.ui->excel_rows_edit->validator());
        QVERIFY(xl);
        QCOMPARE(xl->bottom(), 1);
        QCOMPARE(qint64(xl->top()), qint64(CoreDef::MAX_EXCEL_ROWS));
        // With a range from 1 to 0 no number is acceptable, so there is nothing to type.
        if (rows == 0) return;
        // Typing goes through the validator: a value above the row count is refused.
        d.show();
        // The field sits in the advanced frame, which starts hidden. Arrow and frame are set
        // together because advanced_options_on() goes by the arrow.
        d.ui->advanced_button->setArrowType(Qt::DownArrow);
        d.ui->advanced_frame->show();
        d.ui->training_samples_edit->clear();
        QTest::keyClicks(d.ui->training_samples_edit, QString::number(rows));
        QCOMPARE(d.ui->training_samples_edit->text(), QString::number(rows));
        // One more digit takes the value past the top, for example 5000 to 50009, so the key is
        // refused and the text stays as it was.
        QTest::keyClicks(d.ui->training_samples_edit, QStringLiteral("9"));
        QCOMPARE(d.ui->training_samples_edit->text(), QString::number(rows));
    }

    void help_boxes_and_advanced() {
        auto wsm = sheet(QStringLiteral("SELECT 1 AS a"));
        BuildModelDialog d(nullptr, wsm.get(), QStringLiteral("Sheet"));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Kept to check at the end that closing the section gives back exactly the height that
        // opening it added.
        const int closed_height = d.height();
        // Press and release are sent one by one here and as a single click further down; each way
        // has to toggle the section once.
        QTest::mousePress(d.ui->advanced_button, Qt::LeftButton);
        QTest::mouseRelease(d.ui->advanced_button, Qt::LeftButton);
        QVERIFY(d.advanced_options_on());
        QCOMPARE(d.ui->advanced_button->arrowType(), Qt::DownArrow);
        QVERIFY(d.ui->advanced_frame->isVisible());
        QVERIFY(d.height() > closed_height);

        // Several of these buttons lie inside the advanced frame, so the loop has to run while the
        // section is open.
        QAbstractButton* const buttons[] = {
            d.ui->target_help_button,         d.ui->modeling_type_help_button, d.ui->limit_models_help_button,
            d.ui->training_samples_help_button, d.ui->build_full_help_button,  d.ui->build_excel_help_button,
            d.ui->log_experiment_help_button, d.ui->explain_help_button,       d.ui->fairness_help_button,
            d.ui->gpu_help_button};
        for (QAbstractButton* button : buttons) {
            // A new log for each button, so that the titles and texts compared below come from
            // this one click.
            BoxLog boxes;
            boxes.expect();
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Help")});
            QVERIFY(!button->toolTip().isEmpty());
            // Up to 500 characters the box has to show the tooltip word for word. For a longer one
            // only the first 500 are compared, and what the box shows after them is left open.
            if (button->toolTip().size() <= 500) QCOMPARE(boxes.texts, QStringList{button->toolTip()});
            else QVERIFY(boxes.texts.front().startsWith(button->toolTip().left(500)));
        }

        // Switching the type rewrites the limit help, and switching back restores it.
        d.ui->modeling_type_combo->setCurrentIndex(1);
        QCOMPARE(d.ui->limit_models_help_button->toolTip(),
                 limit_help(QStringLiteral("Regression"), CoreDef::MODEL_REGRESSION_ALGO_LIST));
        d.ui->modeling_type_combo->setCurrentIndex(0);
        QCOMPARE(d.ui->limit_models_help_button->toolTip(),
                 limit_help(QStringLiteral("Classification"), CoreDef::MODEL_CLASSIFICATION_ALGO_LIST));

        // The second press closes it again; a click (press and release) counts once.
        QTest::mouseClick(d.ui->advanced_button, Qt::LeftButton);
        QVERIFY(!d.advanced_options_on());
        QCOMPARE(d.ui->advanced_button->arrowType(), Qt::RightArrow);
        QVERIFY(!d.ui->advanced_frame->isVisible());
        QCOMPARE(d.height(), closed_height);
        // Any arrow but the down arrow counts as closed.
        d.ui->advanced_button->setArrowType(Qt::NoArrow);
        QVERIFY(!d.advanced_options_on());
        QTest::mouseClick(d.ui->advanced_button, Qt::LeftButton);
        QCOMPARE(d.ui->advanced_button->arrowType(), Qt::DownArrow);
    }

    void fairness_picker() {
        // The names are picked for their edge cases: "B,x" contains the separator of the result
        // list and " C" begins with a blank.
        auto wsm = sheet(QStringLiteral("SELECT 1 AS A, 2 AS \"B,x\", 3 AS \" C\", 4 AS D"));
        BuildModelDialog d(nullptr, wsm.get(), QStringLiteral("Sheet"));
        d.show();
        d.ui->advanced_button->setArrowType(Qt::DownArrow);
        d.ui->advanced_frame->show();
        // The field already names D, yet the picker must open with nothing ticked, and accepting
        // it replaces the text instead of adding to it.
        d.ui->fairness_features_edit->setText(QStringLiteral("D"));

        PickerAnswer picker;
        BoxLog boxes;
        // Both answers are set up before the click, because that one click brings up first the
        // picker and then the message about the comma.
        picker.expect({QStringLiteral("A"), QStringLiteral("B,x"), QStringLiteral(" C")});
        boxes.expect(QMessageBox::NoButton, nullptr);
        QTest::mouseClick(d.ui->fairness_lookup_button, Qt::LeftButton);
        QCOMPARE(picker.title, QStringLiteral("Sensitive columns for fairness analysis"));
        QCOMPARE(picker.offered, (QStringList{"A", "B,x", " C", "D"}));
        QVERIFY(picker.all_unticked);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Selected column [B,x] cannot have comma (,) in it.\n\nPlease "
                                                         "rename column to remove comma and add again.")});
        // "B,x" is dropped and the others are kept. Joining with ", " and keeping the column's own
        // blank gives two blanks before C; trimming would change the column name.
        QCOMPARE(d.ui->fairness_features_edit->text(), QStringLiteral("A,  C"));

        PickerAnswer cancel;
        // D is ticked before cancelling, so a dialog that read the ticks regardless of the answer
        // would show up here.
        cancel.expect({QStringLiteral("D")}, false);
        QTest::mouseClick(d.ui->fairness_lookup_button, Qt::LeftButton);
        QCOMPARE(d.ui->fairness_features_edit->text(), QStringLiteral("A,  C"));

        PickerAnswer none;
        // Accepting with nothing ticked is an answer too and empties the field, unlike cancelling.
        none.expect({});
        QTest::mouseClick(d.ui->fairness_lookup_button, Qt::LeftButton);
        QCOMPARE(d.ui->fairness_features_edit->text(), QString());
    }

    void limit_picker() {
        auto wsm = sheet(QStringLiteral("SELECT 1 AS a"));
        BuildModelDialog d(nullptr, wsm.get(), QStringLiteral("Sheet"));
        d.show();
        d.ui->advanced_button->setArrowType(Qt::DownArrow);
        d.ui->advanced_frame->show();
        const QStringList list = CoreDef::MODEL_REGRESSION_ALGO_LIST;
        // Entries 0, 1 and 2 are used below, so a shorter list fails here instead of being read
        // out of range.
        QVERIFY(list.size() >= 3);
        d.ui->modeling_type_combo->setCurrentText(QStringLiteral("Regression"));

        // Ticked in reverse list order, written in list order.
        PickerAnswer picker;
        picker.expect({list.at(2), list.at(0)});
        QTest::mouseClick(d.ui->limit_models_select_button, Qt::LeftButton);
        QCOMPARE(picker.title, QStringLiteral("Pick Regression AutoML Algorithms"));
        QCOMPARE(picker.offered, list);
        // The short key is what stands before " -": an entry of the form "lr - text" gives "lr".
        // Without that mark indexOf gives -1, and left(-1) returns the whole entry.
        const auto key = [](const QString& entry) { return entry.left(entry.indexOf(QLatin1String(" -"))); };
        QCOMPARE(d.ui->limit_models_edit->text(), key(list.at(0)) + QStringLiteral(", ") + key(list.at(2)));

        d.ui->limit_models_edit->setText(QStringLiteral("typed"));
        PickerAnswer cancel;
        // Ticks a row and cancels: the hand-typed text must survive, and the choice accepted
        // earlier must not come back as ticks.
        cancel.expect({list.at(1)}, false);
        QTest::mouseClick(d.ui->limit_models_select_button, Qt::LeftButton);
        QVERIFY(cancel.all_unticked);
        QCOMPARE(d.ui->limit_models_edit->text(), QStringLiteral("typed"));

        d.ui->modeling_type_combo->setCurrentText(QStringLiteral("Classification"));
        PickerAnswer classification;
        // The list now follows the new type, and accepting it empty clears the typed text.
        classification.expect({});
        QTest::mouseClick(d.ui->limit_models_select_button, Qt::LeftButton);
        QCOMPARE(classification.title, QStringLiteral("Pick Classification AutoML Algorithms"));
        QCOMPARE(classification.offered, CoreDef::MODEL_CLASSIFICATION_ALGO_LIST);
        QCOMPARE(d.ui->limit_models_edit->text(), QString());
    }

    void ok_and_cancel() {
        auto wsm = sheet(QStringLiteral("SELECT 1 AS a"));
        for (const auto button : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
            BuildModelDialog d(nullptr, wsm.get(), QStringLiteral("Sheet"));
            // Queued before exec() so that it fires inside the dialog's own event loop; exec()
            // blocks, and a click placed after it would not be reached. Having the dialog as
            // context drops the timer if the dialog goes first.
            QTimer::singleShot(0, &d, [&d, button] { d.ui->buttonBox->button(button)->click(); });
            QCOMPARE(d.exec(), button == QDialogButtonBox::Ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
        }
    }
};

// The class has Q_OBJECT and is defined in a .cpp, so its generated moc code has to be included
// after it; without that include the test does not link.
VNT_TEST_MAIN(TestModelDialogsBuild)
#include "test_model_dialogs_build.moc"
