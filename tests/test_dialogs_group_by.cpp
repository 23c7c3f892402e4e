// The group-by form as built, and the group-by dialog driven through its combos: rows that grow as they
// are filled, and the ordered (columns, aggregations) result read after OK.
#include "test_common.h"

#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/shared.h"
#include "dialogs/group_by_dialog.h"
#include "../vantora/dialogs/ui_ui_group_by_form.h"

#include <QtWidgets>
#include <memory>

namespace {

// Moves the combo to text with the arrow keys, one item at a time, as a user would.
void choose(QComboBox* combo, const QString& text) {
    // QVERIFY2 returns from this helper alone, not from the test that called it. On a null combo
    // or an unknown item the failure is recorded and the calling test carries on with its next
    // line.
    QVERIFY2(combo, "combo missing");
    // The match is exact and case-sensitive, and the first of several equal items wins. The result
    // is -1 when the text is absent, which the next check turns into a failure naming the item.
    const int target = combo->findText(text);
    QVERIFY2(target >= 0, qPrintable(QStringLiteral("no item ") + text));
    // Every key press changes the current item, so the dialog's handlers also see the items passed
    // on the way. Going from "Select" to "C" in the list Select, A, B, C, name makes three
    // changes: A, B, C. Row counts in the tests below have to hold with those extra changes
    // included.
    combo->setFocus();
    while (combo->currentIndex() < target) QTest::keyClick(combo, Qt::Key_Down);
    while (combo->currentIndex() > target) QTest::keyClick(combo, Qt::Key_Up);
    QCOMPARE(combo->currentText(), text);
}

QStringList items_of(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// "A:sum,max;B:mean", keys in the map's order.
QString agg_text(const GroupByAggregations& aggs) {
    // An empty map gives an empty string. Codes keep their order within a column, and names are
    // not escaped: column "c;d" with code count gives "c;d:count".
    QStringList parts;
    for (const auto& [column, codes] : aggs) parts << column + QLatin1Char(':') + codes.join(QLatin1Char(','));
    return parts.join(QLatin1Char(';'));
}

// Names of the widgets that Tab would visit, in order. The focus chain is a ring, so the walk
// starts after top and ends on coming back to it.
QStringList tab_chain(QWidget* top) {
    QStringList names;
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain()) {
        // isVisibleTo(top) asks whether the widget would be visible if top were shown, so the
        // chain can be read from a dialog that was not shown. isVisible() would reject all of its
        // widgets.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(top)) continue;
        // The buttons inside a QDialogButtonBox are reported under one fixed name, so the result
        // does not depend on their platform-specific order. Other widgets without an object name
        // are left out.
        if (qobject_cast<QDialogButtonBox*>(w->parentWidget())) names << QStringLiteral("buttonBox");
        else if (!w->objectName().isEmpty()) names << w->objectName();
    }
    // Keeps the first occurrence of each name, which folds OK and Cancel into a single "buttonBox"
    // entry.
    names.removeDuplicates();
    return names;
}

// Turns a layout item into "WxH h/v", with the two policies as their enum numbers. A 13x5 spacer
// with Minimum and Expanding policies gives "13x5 1/7". A null item or one that is not a spacer
// gives a readable text, so the comparison fails with a message instead of a crash.
QString spacer_text(QLayoutItem* item) {
    QSpacerItem* s = item ? item->spacerItem() : nullptr;
    if (!s) return QStringLiteral("not a spacer");
    const QSizePolicy p = s->sizePolicy();
    return QStringLiteral("%1x%2 %3/%4")
        .arg(s->sizeHint().width())
        .arg(s->sizeHint().height())
        .arg(int(p.horizontalPolicy()))
        .arg(int(p.verticalPolicy()));
}

// Builds the expected text for the overload above and must keep the same format. The policies come
// first and the size after, the reverse of the QSpacerItem constructor.
QString spacer_text(QSizePolicy::Policy h, QSizePolicy::Policy v, int w, int ht) {
    return QStringLiteral("%1x%2 %3/%4").arg(w).arg(ht).arg(int(h)).arg(int(v));
}

// "name" is the one column missing from kNumeric, so it can be grouped by but is not offered for
// summarizing.
const QStringList kColumns{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("name")};
const QStringList kNumeric{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};

}  // namespace

// Each xxx_data() slot fills the table for the slot xxx(), which QtTest then runs once per row.
// Forms and dialogs are built afresh inside the test functions; the dark mode flag is the state
// they share. The dialog tests read the dialog's row counters and combo lists directly, so those
// members are part of what is pinned down here.
class TestDialogue2GroupBy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qInitResources(); }
    // Runs after every test function and data row, failed ones included. The dark mode flag is
    // global, and without this reset the value set by the rows_grow tests would carry over into
    // light_mode_leaves_added_combos_alone(), which relies on it being false.
    void cleanup() { app_status_glbl().is_dark_mode.store(false); }

    // ---- the form ----

    void form_widgets_data() {
        // The values of a row are streamed in the order of these addColumn() calls and must match
        // their types. "items" is read for combos and "text" for combos and labels; for the frames
        // and the button box both are ignored.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("text");
        // The tooltip is compared exactly, including the space before the line break. Combos added
        // later must carry the same text, see summary_rows_grow().
        const QString combo_tip = QStringLiteral("Column to summarize (aggregate) \nOnly showing numeric columns");
        QTest::newRow("groupByFrame") << "groupByFrame" << "QFrame" << "GroupByDialog" << "" << QStringList{} << "";
        QTest::newRow("groupByHeaderLabel") << "groupByHeaderLabel" << "QLabel" << "groupByFrame" << "" << QStringList{}
                                            << "Group by:";
        QTest::newRow("groupBy1ComboBox") << "groupBy1ComboBox" << "QComboBox" << "groupByFrame" << "Column to group by"
                                          << QStringList{"Select"} << "Select";
        QTest::newRow("line") << "line" << "QFrame" << "GroupByDialog" << "" << QStringList{} << "";
        QTest::newRow("summaryFrame") << "summaryFrame" << "QFrame" << "GroupByDialog" << "" << QStringList{} << "";
        QTest::newRow("summaryHeaderLabel") << "summaryHeaderLabel" << "QLabel" << "summaryFrame" << "" << QStringList{}
                                            << "Summarize, using method:";
        QTest::newRow("summary1ComboBox") << "summary1ComboBox" << "QComboBox" << "summaryFrame" << combo_tip
                                          << QStringList{"Select"} << "Select";
        QTest::newRow("summaryMethod1ComboBox") << "summaryMethod1ComboBox" << "QComboBox" << "summaryFrame"
                                                << "Summary (aggregation) method" << QStringList{"Sum"} << "Sum";
        QTest::newRow("buttonBox") << "buttonBox" << "QDialogButtonBox" << "GroupByDialog" << "" << QStringList{} << "";
    }

    void form_widgets() {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, parent);
        QFETCH(QString, tip);
        QFETCH(QStringList, items);
        QFETCH(QString, text);
        QDialog d;
        Ui::ui_group_by_form ui;
        ui.setupUi(&d);
        auto* w = d.findChild<QWidget*>(name);
        QVERIFY(w);
        // className() gives the most derived class, so a QLabel would not pass for a QFrame
        // although it inherits from it.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
        // This is the widget parent, not the layout that places the widget: the combos belong to
        // the frames, while both frames, the line and the button box belong to the dialog itself.
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->toolTip(), tip);
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            QCOMPARE(items_of(c), items);
            QCOMPARE(c->currentIndex(), 0);
            QCOMPARE(c->currentText(), text);
            QVERIFY(!c->isEditable());
        }
        if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), text);
        // Running retranslateUi() after setupUi() must give the same result again: texts stay, and
        // combos get no second "Select" or "Sum" item.
        ui.retranslateUi(&d);
        if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), text);
        if (auto* c = qobject_cast<QComboBox*>(w)) QCOMPARE(items_of(c), items);
    }

    void form_dialog_and_layout() {
        QDialog d;
        Ui::ui_group_by_form ui;
        ui.setupUi(&d);
        QCOMPARE(d.objectName(), QStringLiteral("GroupByDialog"));
        // The dialog has not been shown, so this is the size set by setupUi(), before any window
        // manager can change it.
        QCOMPARE(d.size(), QSize(406, 150));
        QCOMPARE(d.windowTitle(), QStringLiteral("Group By & Summarize"));
        QCOMPARE(d.toolTip(), QString());
        QVERIFY(!d.isModal());
        // retranslateUi() must leave the window title alone, so a title set after setupUi()
        // survives a later call.
        d.setWindowTitle(QStringLiteral("changed"));
        ui.retranslateUi(&d);
        QCOMPARE(d.windowTitle(), QStringLiteral("changed"));

        // Members under their object names.
        const std::vector<std::pair<QString, QObject*>> members{
            {"verticalLayout", ui.verticalLayout},
            {"GroupByAndSummaryHorizontalLayout", ui.GroupByAndSummaryHorizontalLayout},
            {"groupByTopVerticalLayout", ui.groupByTopVerticalLayout},
            {"groupByLayout", ui.groupByLayout},
            {"summaryTopVerticalLayout", ui.summaryTopVerticalLayout},
            {"summaryFrameVerticalLayout", ui.summaryFrameVerticalLayout},
            {"summaryGridLayout", ui.summaryGridLayout}};
        for (const auto& [name, obj] : members) QCOMPARE(obj->objectName(), name);

        QCOMPARE(d.layout(), ui.verticalLayout);
        // Left and right are checked one by one because top and bottom are not pinned for this
        // layout, unlike the two inner layouts below, where all four margins must be 0.
        QCOMPARE(ui.verticalLayout->contentsMargins().left(), 15);
        QCOMPARE(ui.verticalLayout->contentsMargins().right(), 15);
        QCOMPARE(ui.groupByLayout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(ui.summaryFrameVerticalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(ui.groupByFrame->frameShape(), QFrame::NoFrame);
        QCOMPARE(ui.summaryFrame->frameShape(), QFrame::NoFrame);
        QCOMPARE(ui.line->frameShape(), QFrame::VLine);
        QCOMPARE(ui.line->frameShadow(), QFrame::Sunken);
        QCOMPARE(ui.buttonBox->orientation(), Qt::Horizontal);
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // The casts give the list one element type, since QLabel* and QComboBox* cannot be mixed
        // in a braced list. The two column combos are not in it: only the headers and the method
        // combo have to be fixed in both directions.
        for (QWidget* fixed : {static_cast<QWidget*>(ui.groupByHeaderLabel), static_cast<QWidget*>(ui.summaryHeaderLabel),
                               static_cast<QWidget*>(ui.summaryMethod1ComboBox)}) {
            QCOMPARE(fixed->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
            QCOMPARE(fixed->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        }

        // Tree: verticalLayout = [hbox, spacer 13x5, buttonBox].
        QCOMPARE(ui.verticalLayout->count(), 3);
        // The counts are compared before the items are read. A wrong count ends the test there, so
        // itemAt() is not asked for a position that does not exist and does not return null.
        // layout() and widget() return null for an item of another kind, which fails the
        // comparison.
        QCOMPARE(ui.verticalLayout->itemAt(0)->layout(), ui.GroupByAndSummaryHorizontalLayout);
        QCOMPARE(spacer_text(ui.verticalLayout->itemAt(1)),
                 spacer_text(QSizePolicy::Minimum, QSizePolicy::Expanding, 13, 5));
        QCOMPARE(ui.verticalLayout->itemAt(2)->widget(), ui.buttonBox);

        // From left to right: group-by side, gap, vertical line, gap, summary side. Each gap is 10
        // wide and Fixed, so extra width does not go into them.
        auto* h = ui.GroupByAndSummaryHorizontalLayout;
        QCOMPARE(h->count(), 5);
        QCOMPARE(h->itemAt(0)->layout(), ui.groupByTopVerticalLayout);
        QCOMPARE(spacer_text(h->itemAt(1)), spacer_text(QSizePolicy::Fixed, QSizePolicy::Minimum, 10, 1));
        QCOMPARE(h->itemAt(2)->widget(), ui.line);
        QCOMPARE(spacer_text(h->itemAt(3)), spacer_text(QSizePolicy::Fixed, QSizePolicy::Minimum, 10, 1));
        QCOMPARE(h->itemAt(4)->layout(), ui.summaryTopVerticalLayout);

        QCOMPARE(ui.groupByTopVerticalLayout->count(), 2);
        QCOMPARE(ui.groupByTopVerticalLayout->itemAt(0)->widget(), ui.groupByFrame);
        // The stretching spacer under the frame keeps the frame at the top when the dialog gets
        // taller; form_extra_height_goes_to_spacers() checks the effect.
        QCOMPARE(spacer_text(ui.groupByTopVerticalLayout->itemAt(1)),
                 spacer_text(QSizePolicy::Minimum, QSizePolicy::Expanding, 10, 1));
        QCOMPARE(ui.groupByFrame->layout(), ui.groupByLayout);
        QCOMPARE(ui.groupByLayout->count(), 2);
        // The header is item 0 and the first combo item 1, so the first row added by the dialog
        // lands at index 2, as group_by_rows_grow() expects.
        QCOMPARE(ui.groupByLayout->itemAt(0)->widget(), ui.groupByHeaderLabel);
        QCOMPARE(ui.groupByLayout->itemAt(1)->widget(), ui.groupBy1ComboBox);

        QCOMPARE(ui.summaryTopVerticalLayout->count(), 1);
        QCOMPARE(ui.summaryTopVerticalLayout->itemAt(0)->widget(), ui.summaryFrame);
        QCOMPARE(ui.summaryFrame->layout(), ui.summaryFrameVerticalLayout);
        QCOMPARE(ui.summaryFrameVerticalLayout->count(), 3);
        QCOMPARE(ui.summaryFrameVerticalLayout->itemAt(0)->widget(), ui.summaryHeaderLabel);
        QCOMPARE(ui.summaryFrameVerticalLayout->itemAt(1)->layout(), ui.summaryGridLayout);
        QCOMPARE(spacer_text(ui.summaryFrameVerticalLayout->itemAt(2)),
                 spacer_text(QSizePolicy::Minimum, QSizePolicy::Expanding, 20, 1));
        // The grid starts with one row, column combo left and method combo right. Added pairs go
        // into grid row 1 and below.
        QCOMPARE(ui.summaryGridLayout->rowCount(), 1);
        QCOMPARE(ui.summaryGridLayout->count(), 2);
        QCOMPARE(ui.summaryGridLayout->itemAtPosition(0, 0)->widget(), ui.summary1ComboBox);
        QCOMPARE(ui.summaryGridLayout->itemAtPosition(0, 1)->widget(), ui.summaryMethod1ComboBox);

        // Reading order: the group-by side first, then column and method of the summary side, and
        // the buttons last.
        QCOMPARE(tab_chain(&d), (QStringList{"groupBy1ComboBox", "summary1ComboBox", "summaryMethod1ComboBox",
                                             "buttonBox"}));
    }

    void form_buttons_end_dialog_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        // The dialog here is a plain QDialog, so the buttons end it only if setupUi() itself has
        // connected the button box to accept() and reject().
        QTest::newRow("Ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }

    void form_buttons_end_dialog() {
        QFETCH(int, button);
        QFETCH(int, result);
        QDialog d;
        Ui::ui_group_by_form ui;
        ui.setupUi(&d);
        // exec() blocks until the dialog ends, so the click has to be queued first. The zero timer
        // fires once exec() runs its event loop. Capturing locals by reference works because
        // exec() returns before they go out of scope.
        QTimer::singleShot(0, &d, [&] { ui.buttonBox->button(QDialogButtonBox::StandardButton(button))->click(); });
        QCOMPARE(d.exec(), result);
    }

    void form_extra_height_goes_to_spacers() {
        QDialog d;
        Ui::ui_group_by_form ui;
        ui.setupUi(&d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The position is mapped to the dialog because the combo sits inside a frame. Its own y()
        // would stay the same even if the whole frame moved down.
        const int combo_y = ui.groupBy1ComboBox->mapTo(&d, QPoint()).y();
        const int grid_y = ui.summary1ComboBox->mapTo(&d, QPoint()).y();
        // The button box is a direct child of the dialog, so its geometry is already in dialog
        // coordinates. bottom() is y + height - 1, which makes the gap one larger than the blank
        // pixels; that cancels out because the same formula is used after the resize.
        const int box_gap = d.height() - ui.buttonBox->geometry().bottom();
        d.resize(406, 500);
        // A window system may apply a resize later, so this keeps processing events until the new
        // height has arrived. Reading positions at once could compare the old layout with itself.
        QTRY_COMPARE(d.height(), 500);
        QCOMPARE(ui.groupBy1ComboBox->mapTo(&d, QPoint()).y(), combo_y);
        QCOMPARE(ui.summary1ComboBox->mapTo(&d, QPoint()).y(), grid_y);
        QCOMPARE(d.height() - ui.buttonBox->geometry().bottom(), box_gap);
    }

    // ---- the dialog ----

    void dialog_construction() {
        GroupByDialog d(nullptr, kColumns, kNumeric);
        QCOMPARE(d.objectName(), QStringLiteral("GroupByDialog"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Group By & Summarize"));
        QVERIFY(!d.windowIcon().isNull());
        // The headers must be one point larger than a default label: with a default of 9 they have
        // to be 10.
        const int base = QLabel().font().pointSize();
        QCOMPARE(d.ui->groupByHeaderLabel->font().pointSize(), base + 1);
        QCOMPARE(d.ui->summaryHeaderLabel->font().pointSize(), base + 1);
        // The placeholder stays at index 0 in front of the columns, so "A" is at index 1 and
        // "name" at 4.
        QCOMPARE(items_of(d.ui->groupBy1ComboBox), QStringList{"Select"} + kColumns);
        QCOMPARE(d.ui->groupBy1ComboBox->currentIndex(), 0);
        QCOMPARE(items_of(d.ui->summary1ComboBox), QStringList{"Select"} + kNumeric);
        QCOMPARE(d.ui->summary1ComboBox->currentIndex(), 0);
        // The dialog replaces the form's single "Sum" item by the full list of aggregations, with
        // "Sum" still the current one.
        QCOMPARE(items_of(d.ui->summaryMethod1ComboBox), VNTGenericUtil::get_aggregation_gui_options());
        QCOMPARE(d.ui->summaryMethod1ComboBox->currentText(), QStringLiteral("Sum"));
        // Filling ran no handler.
        QCOMPARE(d.last_group_by_id, 1);
        // Both counters start at 1 because the form's own combo is row 1. The lists hold added
        // rows only, so their length is the counter minus 1, here 0.
        QCOMPARE(d.last_summary_id, 1);
        QVERIFY(d.arr_group_by_combo.isEmpty());
        QVERIFY(d.arr_summary_combo.isEmpty());
        QVERIFY(d.arr_summary_method_combo.isEmpty());
        QCOMPARE(d.arr_all_columns, kColumns);
        QCOMPARE(d.arr_numeric_columns, kNumeric);
        // The output can be read without running the dialog. With placeholders everywhere both
        // parts are empty, even though the method combo already shows "Sum".
        const auto [cols, aggs] = d.get_dialog_output();
        QVERIFY(cols.isEmpty());
        QVERIFY(aggs.empty());
    }

    void group_by_rows_grow() {
        // The flag is set before any row is added, since the added combos are expected to carry
        // the dark style as soon as they exist.
        app_status_glbl().is_dark_mode.store(true);
        GroupByDialog d(nullptr, kColumns, kNumeric);
        d.show();
        QCOMPARE(d.ui->groupBy1ComboBox->styleSheet(), QString());  // the form's combos are left alone

        // "A" is one key press away from the placeholder, so exactly one change is made and one
        // row added. The new combo's object name ends in the new counter value, 2.
        choose(d.ui->groupBy1ComboBox, "A");
        QCOMPARE(d.last_group_by_id, 2);
        QCOMPARE(d.arr_group_by_combo.size(), 1);
        QComboBox* row2 = d.findChild<QComboBox*>("group_by_combo_2");
        QVERIFY(row2);
        QCOMPARE(d.arr_group_by_combo.at(0), row2);
        QCOMPARE(row2->parentWidget(), d.ui->groupByFrame);
        QCOMPARE(d.ui->groupByLayout->indexOf(row2), 2);  // below groupBy1ComboBox
        QCOMPARE(items_of(row2), QStringList{"Select (optional)"} + kColumns);
        QCOMPARE(row2->currentIndex(), 0);
        // The number in the tooltip is the row number minus 1: row 2 says "1 columns", row 3 says
        // "2 columns".
        QCOMPARE(row2->toolTip(), QStringLiteral("Group by this column, after grouping by with the previous 1 columns"));
        QCOMPARE(row2->toolTipDuration(), 5000);
        QCOMPARE(row2->styleSheet(), QStringLiteral("color: white;"));
        QCOMPARE(row2->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(row2->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(!row2->isEditable());
        QTRY_VERIFY(row2->isVisible());  // a child added to a shown frame shows on the next pass of the loop

        // Another first-row choice while row 2 still shows its placeholder: nothing added.
        choose(d.ui->groupBy1ComboBox, "C");
        QCOMPARE(d.arr_group_by_combo.size(), 1);

        // The keys pass "A" before reaching "B", so row 2 changes twice. Only one row may come of
        // it: once row 3 exists, row 2 is no longer the last row.
        choose(row2, "B");
        QComboBox* row3 = d.findChild<QComboBox*>("group_by_combo_3");
        QVERIFY(row3);
        QCOMPARE(d.arr_group_by_combo.size(), 2);
        QCOMPARE(d.ui->groupByLayout->indexOf(row3), 3);
        QCOMPARE(row3->toolTip(), QStringLiteral("Group by this column, after grouping by with the previous 2 columns"));

        // A change in an earlier row, even back to the placeholder, adds and removes nothing.
        choose(row2, "Select (optional)");
        // Row 2 goes from "B" to the placeholder in two steps and on to "name" in four. None of
        // the six changes may add a row, because row 3 is already there and still unfilled.
        choose(row2, "name");
        QCOMPARE(d.arr_group_by_combo.size(), 2);
        QCOMPARE(d.last_group_by_id, 3);
        // The summary side did not move.
        QCOMPARE(d.last_summary_id, 1);
    }

    void summary_rows_grow() {
        app_status_glbl().is_dark_mode.store(true);
        GroupByDialog d(nullptr, kColumns, kNumeric);
        d.show();
        QCOMPARE(d.ui->summary1ComboBox->styleSheet(), QString());
        QCOMPARE(d.ui->summaryMethod1ComboBox->styleSheet(), QString());

        // An aggregation change never adds a row.
        choose(d.ui->summaryMethod1ComboBox, "Max");
        QVERIFY(d.arr_summary_combo.isEmpty());

        // Two changes again, "A" and then "B", with a single new row as the result. A row here is
        // a pair: a column combo and a method combo sharing one number.
        choose(d.ui->summary1ComboBox, "B");
        QCOMPARE(d.last_summary_id, 2);
        QComboBox* col2 = d.findChild<QComboBox*>("summary_combo_2");
        QComboBox* m2 = d.findChild<QComboBox*>("summary_method_combo_2");
        QVERIFY(col2 && m2);
        // Comparing the whole list checks the length and the pointer together, so a second added
        // combo would fail here.
        QCOMPARE(d.arr_summary_combo, QList<QComboBox*>{col2});
        QCOMPARE(d.arr_summary_method_combo, QList<QComboBox*>{m2});
        QCOMPARE(col2->parentWidget(), d.ui->summaryFrame);
        QCOMPARE(m2->parentWidget(), d.ui->summaryFrame);
        int row = -1, col = -1, rs = 0, cs = 0;
        // getItemPosition() takes an item index and writes row, column and spans through the
        // pointers. For an index of -1, a widget missing from the grid, it writes nothing, and the
        // starting values -1, -1, 0, 0 then fail the comparison.
        d.ui->summaryGridLayout->getItemPosition(d.ui->summaryGridLayout->indexOf(col2), &row, &col, &rs, &cs);
        // Grid rows count from 0, so summary row 2 sits in grid row 1 and summary row 3, further
        // down, in grid row 2.
        QCOMPARE(QList<int>({row, col, rs, cs}), QList<int>({1, 0, 1, 1}));
        d.ui->summaryGridLayout->getItemPosition(d.ui->summaryGridLayout->indexOf(m2), &row, &col, &rs, &cs);
        QCOMPARE(QList<int>({row, col, rs, cs}), QList<int>({1, 1, 1, 1}));
        QCOMPARE(items_of(col2), QStringList{"Select (optional)"} + kNumeric);
        QCOMPARE(col2->currentIndex(), 0);
        QCOMPARE(items_of(m2), VNTGenericUtil::get_aggregation_gui_options());
        QCOMPARE(m2->currentText(), QStringLiteral("Sum"));
        QCOMPARE(col2->toolTip(), QStringLiteral("Column to summarize (aggregate) \nOnly showing numeric columns"));
        QCOMPARE(m2->toolTip(), QStringLiteral("Summary (aggregation) method"));
        QCOMPARE(col2->toolTipDuration(), 5000);
        QCOMPARE(m2->toolTipDuration(), 5000);
        for (QComboBox* c : {col2, m2}) {
            QCOMPARE(c->styleSheet(), QStringLiteral("color: white;"));
            QCOMPARE(c->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
            QCOMPARE(c->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
            QVERIFY(!c->isEditable());
        }

        choose(m2, "Median");  // no row
        QCOMPARE(d.arr_summary_combo.size(), 1);
        choose(d.ui->summary1ComboBox, "A");  // row 2 still empty: no row
        QCOMPARE(d.arr_summary_combo.size(), 1);
        // This passes "A" and "B" on the way to "C". Filling the last row adds row 3 once, and the
        // two further changes leave the counter at 3.
        choose(col2, "C");
        QCOMPARE(d.last_summary_id, 3);
        QComboBox* col3 = d.findChild<QComboBox*>("summary_combo_3");
        QVERIFY(col3);
        d.ui->summaryGridLayout->getItemPosition(d.ui->summaryGridLayout->indexOf(col3), &row, &col, &rs, &cs);
        QCOMPARE(row, 2);
        QVERIFY(d.findChild<QComboBox*>("summary_method_combo_3"));
    }

    void light_mode_leaves_added_combos_alone() {
        GroupByDialog d(nullptr, kColumns, kNumeric);
        // The dialog is not shown here: the key events go straight to the combos, and the handlers
        // add rows all the same.
        choose(d.ui->groupBy1ComboBox, "A");
        choose(d.ui->summary1ComboBox, "A");
        QCOMPARE(d.arr_group_by_combo.at(0)->styleSheet(), QString());
        QCOMPARE(d.arr_summary_combo.at(0)->styleSheet(), QString());
        QCOMPARE(d.arr_summary_method_combo.at(0)->styleSheet(), QString());
    }

    // Each step: "<combo object name>=<item text>", applied in order.
    void output_data() {
        // "all" and "numeric" are the dialog's constructor arguments. group_rows and summary_rows
        // are the final counter values, which include the form's own row, so 1 means that no row
        // was added.
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("numeric");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("group_by");
        QTest::addColumn<QString>("aggs");
        QTest::addColumn<int>("group_rows");
        QTest::addColumn<int>("summary_rows");

        QTest::newRow("nothing chosen") << kColumns << kNumeric << QStringList{} << QStringList{} << "" << 1 << 1;
        // The second choice of A joins the existing entry, so A gets "sum,max" and stays ahead of
        // B. Three filled summary rows leave an empty fourth, hence 4; the one group-by choice
        // gives 2.
        QTest::newRow("A sum, B mean, A max; A first")
            << kColumns << kNumeric
            << QStringList{"groupBy1ComboBox=name", "summary1ComboBox=A", "summary_combo_2=B",
                           "summary_method_combo_2=Mean (Average)", "summary_combo_3=A", "summary_method_combo_3=Max"}
            << QStringList{"name"} << "A:sum,max;B:mean" << 2 << 4;
        // C was chosen before A, so a map sorted by key would fail with "A:sum;C:min".
        QTest::newRow("keys keep the chosen order, not sorted")
            << kColumns << kNumeric
            << QStringList{"summary1ComboBox=C", "summaryMethod1ComboBox=Min", "summary_combo_2=A"} << QStringList{}
            << "C:min;A:sum" << 1 << 3;
        // Nothing is merged: grouping by A twice lists it twice, and B summed twice has two sum
        // codes.
        QTest::newRow("repeats kept")
            << kColumns << kNumeric
            << QStringList{"groupBy1ComboBox=A", "group_by_combo_2=A", "summary1ComboBox=B", "summary_combo_2=B"}
            << QStringList{"A", "A"} << "B:sum,sum" << 3 << 3;
        // Filling three rows made a fourth. Clearing row 2 removes no row, so the count stays 4,
        // and the output closes the gap to A, C.
        QTest::newRow("middle row back to placeholder is left out")
            << kColumns << kNumeric
            << QStringList{"groupBy1ComboBox=A", "group_by_combo_2=B", "group_by_combo_3=C",
                           "group_by_combo_2=Select (optional)"}
            << QStringList{"A", "C"} << "" << 4 << 1;
        // Row 2 has a method but no column, so it adds nothing to the result. Changing its method
        // does not add a row either: the count stays at 2.
        QTest::newRow("unchosen summary row skipped with its method")
            << kColumns << kNumeric
            << QStringList{"summary1ComboBox=A", "summaryMethod1ComboBox=Max", "summary_method_combo_2=Min"}
            << QStringList{} << "A:max" << 1 << 2;
        // The rows added by the first choices remain after both combos return to the placeholder,
        // so the counts are 2 while the output is empty.
        QTest::newRow("first row back to Select")
            << kColumns << kNumeric
            << QStringList{"groupBy1ComboBox=B", "groupBy1ComboBox=Select", "summary1ComboBox=A",
                           "summary1ComboBox=Select"}
            << QStringList{} << "" << 2 << 2;
        // The names begin like the placeholder, in different case. In the first row such a choice
        // still adds a row, hence 2 and 2, but it is left out of the output.
        QTest::newRow("columns named like the placeholder count as no choice")
            << QStringList{"Selected", "SELECT me", "x"} << QStringList{"Selected", "selection"}
            << QStringList{"groupBy1ComboBox=Selected", "summary1ComboBox=selection"} << QStringList{} << "" << 2 << 2;
        // Here the name is picked in an added row, where it does not add a further one: the count
        // stays at 2, unlike the first row in the case above.
        QTest::newRow("placeholder-like name in the last added row adds nothing")
            << QStringList{"SELECT me", "x"} << QStringList{}
            << QStringList{"groupBy1ComboBox=x", "group_by_combo_2=SELECT me"} << QStringList{"x"} << "" << 2 << 1;
        QTest::newRow("no numeric columns") << kColumns << QStringList{} << QStringList{"groupBy1ComboBox=B"}
                                            << QStringList{"B"} << "" << 2 << 1;
        QTest::newRow("names with quotes and semicolons pass unchanged")
            << QStringList{"a\"b", "c;d"} << QStringList{"c;d"}
            << QStringList{"groupBy1ComboBox=a\"b", "summary1ComboBox=c;d", "summaryMethod1ComboBox=Count"}
            << QStringList{"a\"b"} << "c;d:count" << 2 << 2;
    }

    void output() {
        QFETCH(QStringList, all);
        QFETCH(QStringList, numeric);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, group_by);
        QFETCH(QString, aggs);
        QFETCH(int, group_rows);
        QFETCH(int, summary_rows);
        GroupByDialog d(nullptr, all, numeric);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Each combo is looked up when its step runs, because "group_by_combo_3" and the like
        // exist only after the earlier steps have filled the row before. Steps are therefore
        // listed in an order that creates a row before using it.
        for (const QString& step : steps) {
            const QString name = step.section(QLatin1Char('='), 0, 0);
            // Takes everything after the first '=', so an item text that itself contains '=' would
            // stay whole.
            choose(d.findChild<QComboBox*>(name), step.section(QLatin1Char('='), 1));
        }
        // Without numeric columns the combo holds the placeholder alone.
        if (numeric.isEmpty()) QCOMPARE(d.ui->summary1ComboBox->count(), 1);
        // Queued before exec() for the same reason as in form_buttons_end_dialog(), but with real
        // mouse events on the OK button.
        QTimer::singleShot(0, &d, [&] { QTest::mouseClick(d.ui->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton); });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        // The dialog lives on the stack, so its combos can still be read after exec() has closed
        // it.
        const auto [cols, map] = d.get_dialog_output();
        QCOMPARE(cols, group_by);
        QCOMPARE(agg_text(map), aggs);
        QCOMPARE(d.last_group_by_id, group_rows);
        QCOMPARE(d.last_summary_id, summary_rows);
        // The lists leave out the form's own combos, so each is one shorter than its counter.
        // Column and method lists must have equal length, since they are paired by position.
        QCOMPARE(d.arr_group_by_combo.size(), group_rows - 1);
        QCOMPARE(d.arr_summary_combo.size(), summary_rows - 1);
        QCOMPARE(d.arr_summary_method_combo.size(), summary_rows - 1);
    }

    void every_code_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("code");
        // The codes stand in the order in which the options are shown and are matched by index,
        // for example "Mean (Average)" with "mean". A new or moved option needs the same change
        // here.
        const QStringList codes{"sum", "mean", "median", "min", "max", "count", "std", "var", "prod", "skew", "mad"};
        const QStringList shown = VNTGenericUtil::get_aggregation_gui_options();
        // On a mismatch this leaves the function before any row is made, so codes.at(i) cannot run
        // past the end of the list.
        QCOMPARE(shown.size(), codes.size());
        for (int i = 0; i < shown.size(); ++i) QTest::newRow(qPrintable(shown.at(i))) << shown.at(i) << codes.at(i);
    }

    void every_code() {
        QFETCH(QString, shown);
        QFETCH(QString, code);
        GroupByDialog d(nullptr, kColumns, kNumeric);
        // This choice has to come first: it adds row 2, and without that row the at(0) calls below
        // would have nothing to return.
        choose(d.ui->summary1ComboBox, "A");
        choose(d.ui->summaryMethod1ComboBox, shown);
        // Filling row 2 adds an empty row 3, which does not show up in the output.
        choose(d.arr_summary_combo.at(0), "B");
        choose(d.arr_summary_method_combo.at(0), shown);
        const auto [cols, map] = d.get_dialog_output();
        // arg() replaces both %1 markers, so "sum" gives "A:sum;B:sum". The first row and an added
        // row must translate the shown text alike.
        QCOMPARE(agg_text(map), QStringLiteral("A:%1;B:%1").arg(code));
    }

    void cancel_rejects() {
        GroupByDialog d(nullptr, kColumns, kNumeric);
        d.show();
        choose(d.ui->groupBy1ComboBox, "A");
        // QDialog itself turns Escape into reject(), so this way out does not use the button box.
        QTimer::singleShot(0, &d, [&] { QTest::keyClick(&d, Qt::Key_Escape); });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
        // The same dialog is run a second time, now ended by the Cancel button, so it must also be
        // usable after an earlier rejection.
        QTimer::singleShot(0, &d, [&] { d.ui->buttonBox->button(QDialogButtonBox::Cancel)->click(); });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
    }
};

// The .moc file included below holds the meta-object code for the Q_OBJECT class above. A class
// declared in a .cpp file needs that include, or its meta-object symbols are missing at link time.
VNT_TEST_MAIN(TestDialogue2GroupBy)
#include "test_dialogs_group_by.moc"
