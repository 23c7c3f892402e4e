// The generated forms of the filter, sort, join, quick-pivot and pick-values dialogs: one check over every
// form (members under their object names, OK/Cancel, texts that hold with a translator installed and after
// retranslateUi), then each form's state right after setupUi, its layout and its focus chain.
#include "everything_translator.h"
#include "test_common.h"

#include "../vantora/dialogs/ui_ui_filter_form.h"
#include "../vantora/dialogs/ui_ui_join_form.h"
#include "../vantora/base/ui_ui_pick_values_form.h"
#include "../vantora/dialogs/ui_ui_pivot_form.h"
#include "../vantora/dialogs/ui_ui_sort_form.h"

#include <QClipboard>
#include <QMimeData>
#include <QTranslator>
#include <QtWidgets>
#include <functional>
#include <memory>

namespace {

using Members = std::vector<std::pair<QString, QObject*>>;
// Pairs a member's spelling, turned into a string, with its pointer converted to QObject*. Widgets
// and layouts fit in the same list because both derive from QObject. It expects a pointer-like
// variable named ui in the calling scope, which is why every branch of make_form uses that name.
#define M(x) Members::value_type{QStringLiteral(#x), ui->x}

// One form set up on a fresh dialog: its members and a way to run retranslateUi again.
struct FormUnderTest {
    // Kept on the heap so its address survives moving the struct: the retranslate lambda holds
    // this dialog as a raw pointer, which has to stay valid after make_form returns. The setupUi
    // call makes the form's widgets its children, so they live exactly as long as the dialog.
    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    QString top_name;
    Members members;
    std::function<void()> retranslate;
    // Each form has its own unrelated class, so the pointer is stored without its type. A
    // shared_ptr<void> made from a typed shared_ptr still destroys the object through the right
    // type.
    std::shared_ptr<void> ui;
};

// Builds the form called which, running setupUi once. The four branches differ in form class,
// expected top-level name and member list. The closing else takes any other string, so
// "pick_values" lands there without being compared, and a new form needs its own branch before it.
FormUnderTest make_form(const QString& which) {
    FormUnderTest f;
    QDialog* d = f.dialog.get();
    if (which == QLatin1String("join")) {
        auto ui = std::make_shared<Ui::join_dialog>();
        ui->setupUi(d);
        f.top_name = QStringLiteral("join_dialog");
        f.members = {M(verticalLayout_2), M(gridLayout), M(left_ws_img_label), M(right_col_title_label),
                     M(join_technique_label), M(left_col_combo), M(join_technique_combo), M(right_col_combo),
                     M(right_ws_combo), M(right_ws_img_label), M(left_col_title_label), M(left_ws_label),
                     M(join_technique_img_label), M(advanced_button), M(advanced_options_widget), M(verticalLayout),
                     M(horizontalLayout), M(suffix_label), M(suffix_edit), M(add_summary_check), M(notes_widget),
                     M(notes_widget_v_layout), M(notes_label), M(button_box_h_layout), M(help_button), M(buttonBox)};
        // Captures ui by value, sharing ownership, and the dialog as a bare pointer. The lambda
        // may therefore be called only while the FormUnderTest that owns the dialog is alive.
        f.retranslate = [ui, d] { ui->retranslateUi(d); };
        f.ui = ui;
    } else if (which == QLatin1String("filter")) {
        auto ui = std::make_shared<Ui::ui_filter_form>();
        ui->setupUi(d);
        f.top_name = QStringLiteral("FilterDialog");
        f.members = {M(verticalLayout), M(horizontalLayout), M(columnNameComboBox), M(filterConditionComboBox),
                     M(filterValueLineEdit), M(filterValueDateTimeEdit), M(pickValueToolButton), M(addPushButton),
                     M(labelFilter), M(filterTextEdit), M(horizontalLayout_2), M(tipPushButton), M(buttonBox)};
        f.retranslate = [ui, d] { ui->retranslateUi(d); };
        f.ui = ui;
    } else if (which == QLatin1String("sort")) {
        auto ui = std::make_shared<Ui::ui_sort_form>();
        ui->setupUi(d);
        f.top_name = QStringLiteral("SortDialog");
        f.members = {M(verticalLayout), M(horizontalLayout_1), M(label), M(columnComboBox_1), M(sortOrderComboBox_1),
                     M(horizontalLayout_2), M(label_2), M(columnComboBox_2), M(sortOrderComboBox_2),
                     M(horizontalLayout_3), M(label_3), M(columnComboBox_3), M(sortOrderComboBox_3),
                     M(horizontalLayout_4), M(label_4), M(columnComboBox_4), M(sortOrderComboBox_4),
                     M(horizontalLayout_5), M(label_5), M(columnComboBox_5), M(sortOrderComboBox_5), M(buttonBox)};
        f.retranslate = [ui, d] { ui->retranslateUi(d); };
        f.ui = ui;
    } else if (which == QLatin1String("pivot")) {
        auto ui = std::make_shared<Ui::ui_pivot_form>();
        ui->setupUi(d);
        f.top_name = QStringLiteral("QuickPivotDialog");
        f.members = {M(verticalLayout), M(gridLayout), M(groupByL3ComboBox), M(label_3), M(line_6),
                     M(summaryColumnComboBox), M(groupByL2ComboBox), M(groupByL4ComboBox), M(groupByL5ComboBox),
                     M(label_2), M(label), M(columnLabelComboBox), M(line_5), M(summaryMethodComboBox), M(line),
                     M(line_2), M(groupByL1ComboBox), M(line_4), M(line_3), M(label_4), M(line_7), M(line_8),
                     M(buttonBox)};
        f.retranslate = [ui, d] { ui->retranslateUi(d); };
        f.ui = ui;
    } else {
        auto ui = std::make_shared<Ui::ui_pick_values_form>();
        ui->setupUi(d);
        f.top_name = QStringLiteral("PickValuesDialog");
        f.members = {M(verticalLayout), M(listWidget), M(buttonBox)};
        f.retranslate = [ui, d] { ui->retranslateUi(d); };
        f.ui = ui;
    }
    return f;
}
#undef M

// Every text the form itself sets, in tree order (the button box's standard texts are Qt's own).
QStringList texts_of(QDialog* d) {
    // The result is a flat snapshot meant to be compared with another snapshot of the same form.
    // Position matters: a widget added, lost or moved in the tree shifts the entries after it and
    // makes the comparison fail.
    QStringList out{d->windowTitle()};
    for (QWidget* w : d->findChildren<QWidget*>()) {
        // Skips the box and its direct children, the buttons. Their captions don't come from the
        // form, so an installed translator may change them without the form being at fault.
        if (qobject_cast<QDialogButtonBox*>(w) || qobject_cast<QDialogButtonBox*>(w->parentWidget())) continue;
        // Every widget adds this entry even when its tip is empty. The object name in front shows
        // which widget a mismatch belongs to.
        out << w->objectName() + QStringLiteral(" tip:") + w->toolTip();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        // The line edit inside an editable combo is a child of that combo, whose texts are
        // gathered below, so only free-standing line edits count here.
        if (auto* e = qobject_cast<QLineEdit*>(w); e && !qobject_cast<QComboBox*>(e->parentWidget())) out << e->text();
        // HTML rather than plain text, so a change in formatting or an extra paragraph shows up
        // too.
        if (auto* t = qobject_cast<QTextEdit*>(w)) out << t->toHtml();
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
            // The selected index is part of the snapshot, so a retranslateUi that refilled a combo
            // and lost the selection would be noticed. An empty combo contributes -1.
            out << QString::number(c->currentIndex());
        }
        // The check state is glued to the text as a digit: an item "a" gives "a0" when unchecked
        // or without a check box, "a1" when partially checked and "a2" when checked.
        if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i)
                out << list->item(i)->text() + QString::number(int(list->item(i)->checkState()));
    }
    // Both sides of a comparison must come from this function, since the entries carry no type
    // information of their own.
    return out;
}

// The widgets that take keyboard focus by Tab, in the dialog's focus chain from its first one.
QStringList tab_chain(QWidget* top) {
    QStringList names;
    // The focus chain is a ring, so following it from top leads back to top, which ends the loop.
    // The dialog itself is never listed.
    QWidget* w = top->nextInFocusChain();
    while (w != top) {
        // Uses isVisibleTo because the dialog is usually not shown when this runs, and isVisible
        // would then be false for every child. isVisibleTo asks whether the widget would appear if
        // top were shown, so only explicitly hidden widgets or those inside hidden panels drop
        // out.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(top) && w->isEnabled()) {
            // The buttons in a box are reported under one shared name, because their order depends
            // on the platform's style.
            const bool in_box = qobject_cast<QDialogButtonBox*>(w->parentWidget()) != nullptr;
            // Inner parts of a widget (a spin box's line edit, a scroll area's viewport) are not form members.
            if (in_box)
                names << QStringLiteral("buttonBox");
            else if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
                names << w->objectName();
        }
        w = w->nextInFocusChain();
    }
    // OK and Cancel both added "buttonBox"; this leaves the first occurrence of each name and
    // keeps the order.
    names.removeDuplicates();
    return names;
}

// Describes a grid cell as a string so a whole row can be compared with a literal table: "-" for
// an empty cell, the object name for a widget, "spacer 40x5" for a spacer with that size hint, and
// "?" for anything else, such as a nested layout.
QString spacer_at(QGridLayout* grid, int row, int col) {
    QLayoutItem* item = grid->itemAtPosition(row, col);
    if (!item) return QStringLiteral("-");
    if (item->widget()) return item->widget()->objectName();
    if (QSpacerItem* s = item->spacerItem())
        return QStringLiteral("spacer %1x%2").arg(s->sizeHint().width()).arg(s->sizeHint().height());
    return QStringLiteral("?");
}

// Gives the size policy as "horizontal,vertical", so "Preferred,Fixed" may change in width but not
// in height. A failing comparison then prints names instead of enum numbers.
QString policy(QWidget* w) {
    const QSizePolicy p = w->sizePolicy();
    auto name = [](QSizePolicy::Policy x) {
        switch (x) {
        case QSizePolicy::Fixed: return QStringLiteral("Fixed");
        case QSizePolicy::Minimum: return QStringLiteral("Minimum");
        case QSizePolicy::Maximum: return QStringLiteral("Maximum");
        case QSizePolicy::Preferred: return QStringLiteral("Preferred");
        case QSizePolicy::Expanding: return QStringLiteral("Expanding");
        // MinimumExpanding and Ignored both end up here. A form that starts to use one of them
        // needs its own case before a test can tell them apart.
        default: return QStringLiteral("other");
        }
    };
    return name(p.horizontalPolicy()) + QLatin1Char(',') + name(p.verticalPolicy());
}

// Keeps empty items, which matters for the sort form, where the first order entry is an empty
// string.
QStringList combo_items(QComboBox* c) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return items;
}

}  // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without the suffix. Every test builds its own dialog, so widget state
// never carries over; only the application's translators and the clipboard are shared between
// tests.
class TestDialogueForms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void form_check_data() {
        QTest::addColumn<QString>("which");
        // The row name and the value are the same string, so a failure report names the form. Each
        // name must be one that make_form maps to the intended form.
        for (const char* w : {"join", "filter", "sort", "pivot", "pick_values"}) QTest::newRow(w) << QString::fromLatin1(w);
    }

    // Runs once per form. The first half ties the C++ members to the object tree; the second takes
    // a text snapshot without a translator and demands the same snapshot after each way of setting
    // the texts.
    void form_check() {
        QFETCH(QString, which);
        FormUnderTest f = make_form(which);
        QCOMPARE(f.dialog->objectName(), f.top_name);
        QVERIFY(!f.members.empty());
        for (const auto& [name, obj] : f.members) {
            // Must come before the next check, which dereferences obj. The member's name is the
            // message, since a null pointer alone wouldn't tell which member was not set.
            QVERIFY2(obj, qPrintable(name));
            QCOMPARE(obj->objectName(), name);
            // The search by name has to return this very object. That fails if the member was
            // never attached to the dialog's tree, or if another object of the same name is found
            // first.
            QCOMPARE(f.dialog->findChild<QObject*>(name), obj);
        }
        // Texts hold with a translator installed, and again after retranslateUi.
        const QStringList plain = texts_of(f.dialog.get());
        vnt_test::EverythingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        // Proves that the translator is really in effect. Without this, the comparisons below
        // could pass simply because nothing was being translated.
        QCOMPARE(QCoreApplication::translate("join_dialog", "Join"), QStringLiteral("XX"));
        // A second form is needed because setupUi sets texts too: this one is built with the
        // translator active, then has retranslateUi run on it, so both paths are covered.
        FormUnderTest translated = make_form(which);
        QCOMPARE(texts_of(translated.dialog.get()), plain);
        translated.retranslate();
        QCOMPARE(texts_of(translated.dialog.get()), plain);
        // Taken out before f is retranslated, so the last comparison covers a plain retranslateUi
        // on a form that was built without any translator. Left installed, it would also be in
        // effect for that step.
        QCoreApplication::removeTranslator(&translator);
        f.retranslate();
        QCOMPARE(texts_of(f.dialog.get()), plain);
    }

    void ok_and_cancel_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("ok");
        // Gives ten rows, two for each of the five forms, named like "join ok" and "join cancel".
        for (const char* w : {"join", "filter", "sort", "pivot", "pick_values"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 ok").arg(QLatin1String(w)))) << QString::fromLatin1(w) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1 cancel").arg(QLatin1String(w)))) << QString::fromLatin1(w) << false;
        }
    }

    // Clicks a real button inside a running modal dialog, so it covers the whole path from the
    // button through the box's signals to the dialog's result. If a form didn't connect the box to
    // accept and reject, exec would not return after the click.
    void ok_and_cancel() {
        QFETCH(QString, which);
        QFETCH(bool, ok);
        FormUnderTest f = make_form(which);
        auto* box = f.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(box);
        // An exact match of the flags, so a third standard button fails here as well as a missing
        // one. It also means that button() below finds the one asked for.
        QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(box->orientation(), Qt::Horizontal);
        QPushButton* button = box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        // Has to be queued before exec, which blocks until the dialog closes. The zero timer fires
        // once exec's own event loop runs. Passing button as context drops the click if the button
        // is gone by then.
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        QCOMPARE(f.dialog->exec(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
    }

    // Looks at the form before it is ever shown, so these are the values setupUi leaves behind and
    // not the result of a layout pass.
    void join_form_after_setup() {
        QDialog d;
        Ui::join_dialog ui;
        ui.setupUi(&d);
        QCOMPARE(d.size(), QSize(350, 426));
        QCOMPARE(d.minimumSize(), QSize(350, 0));
        QCOMPARE(policy(&d), QStringLiteral("Preferred,Minimum"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Join"));
        for (QLabel* img : {ui.left_ws_img_label, ui.right_ws_img_label, ui.join_technique_img_label}) {
            QCOMPARE(img->minimumSize(), QSize(32, 32));
            QCOMPARE(img->maximumSize(), QSize(32, 32));
            QCOMPARE(img->text(), QStringLiteral("img"));
        }
        QCOMPARE(policy(ui.right_ws_img_label), QStringLiteral("Minimum,Fixed"));
        QCOMPARE(policy(ui.left_ws_img_label), QStringLiteral("Fixed,Fixed"));
        QCOMPARE(policy(ui.left_col_title_label), QStringLiteral("Preferred,Fixed"));
        QCOMPARE(policy(ui.right_col_title_label), QStringLiteral("Fixed,Fixed"));
        QCOMPARE(policy(ui.join_technique_combo), QStringLiteral("Preferred,Fixed"));
        QVERIFY(ui.left_ws_label->font().bold());
        QCOMPARE(ui.left_ws_label->text(), QStringLiteral("Left Worksheet"));
        QCOMPARE(combo_items(ui.join_technique_combo),
                 QStringList({"Left (Default)", "Right", "Inner (Intersection)", "Outer (Union)", "Cross (Cartesian)"}));
        QCOMPARE(ui.join_technique_combo->currentIndex(), 0);
        // These combos start empty, and a QComboBox without items has the current index -1.
        for (QComboBox* c : {ui.left_col_combo, ui.right_col_combo, ui.right_ws_combo}) {
            QCOMPARE(c->count(), 0);
            QCOMPARE(c->currentIndex(), -1);
            QVERIFY(!c->isEditable());
        }
        // The join command's reading of the style text.
        QStringList techniques;
        // Cuts each entry at its first parenthesis and trims it. "Left (Default)" becomes "left
        // (default)", the parenthesis is at index 5, the left part is "left " and trimming gives
        // "left". "Right" has no parenthesis and is only lowered. A reworded entry must still
        // reduce to one of the five words below.
        for (const QString& t : combo_items(ui.join_technique_combo)) {
            QString s = t.toLower();
            if (s.contains(QLatin1Char('('))) s = s.left(s.indexOf(QLatin1Char('('))).trimmed();
            techniques << s;
        }
        QCOMPARE(techniques, QStringList({"left", "right", "inner", "outer", "cross"}));

        QCOMPARE(ui.suffix_edit->text(), QStringLiteral("_right"));
        QVERIFY(!ui.add_summary_check->isChecked());
        QCOMPARE(ui.add_summary_check->text(), QStringLiteral("Add summary column"));
        QCOMPARE(ui.suffix_label->text(), QStringLiteral("Suffix for column name overlaps:"));
        QCOMPARE(ui.advanced_button->text(), QStringLiteral("Advanced Options"));
        QCOMPARE(ui.advanced_button->arrowType(), Qt::RightArrow);
        QCOMPARE(ui.advanced_button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QVERIFY(ui.advanced_button->isCheckable());
        QVERIFY(!ui.advanced_button->isChecked());
        QCOMPARE(ui.advanced_button->styleSheet(), QStringLiteral("border: none;"));
        QCOMPARE(ui.notes_label->text(), QStringLiteral("[notes]"));
        QVERIFY(ui.notes_label->wordWrap());
        // isHidden is true only after an explicit hide, so it gives a useful answer on a dialog
        // that was never shown, where isVisible would be false for everything. Both panels start
        // unhidden, even though the button above starts unchecked with a right arrow.
        QVERIFY(!ui.advanced_options_widget->isHidden());
        QVERIFY(!ui.notes_widget->isHidden());
        QCOMPARE(ui.help_button->text(), QStringLiteral("?"));
        const QString tip = ui.help_button->toolTip();
        // Checked before the text itself, so a lost space or line break is reported as a short
        // number before the long strings are compared.
        QCOMPARE(tip.size(), 355);
        QCOMPARE(tip,
                 QStringLiteral("You can join any data that you load from two very different sources. \n \nChanges to the "
                                "right worksheet:\nWhen you join from cloud data sources, either the original data or the "
                                "last saved location is used for the right worksheet to offer a consistent and scalable "
                                "join operation.\nYou can read more about this topic in the modern data pipelines help "
                                "section."));

        // Margins: the options panel 25 in from the left and none below; the button row 5 from above.
        const QMargins m = ui.verticalLayout->contentsMargins();
        QCOMPARE(m.left(), 25);
        QCOMPARE(m.bottom(), 0);
        // The sides the form leaves alone follow the style, so the expected value is read from the
        // widget's style. A fixed number would hold only for one style.
        QCOMPARE(m.top(), ui.advanced_options_widget->style()->pixelMetric(QStyle::PM_LayoutTopMargin));
        QCOMPARE(ui.button_box_h_layout->contentsMargins().top(), 5);
        QCOMPARE(ui.notes_widget_v_layout->contentsMargins().left(),
                 ui.notes_widget->style()->pixelMetric(QStyle::PM_LayoutLeftMargin));
        QCOMPARE(ui.button_box_h_layout->itemAt(0)->widget(), ui.help_button);
        QCOMPARE(ui.button_box_h_layout->itemAt(1)->widget(), ui.buttonBox);
    }

    void join_form_grid_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("cells");
        // Each row lists the cells of columns 0 to 4 in the notation of spacer_at. The "-" entries
        // are checked too, so a widget placed in a cell meant to be empty fails.
        QTest::newRow("0") << 0 << QStringList{"left_ws_img_label", "-", "-", "-", "right_ws_img_label"};
        QTest::newRow("1") << 1 << QStringList{"-", "-", "spacer 5x5", "-", "-"};
        QTest::newRow("2") << 2 << QStringList{"left_ws_label", "-", "join_technique_img_label", "-", "right_ws_combo"};
        QTest::newRow("3") << 3 << QStringList{"-", "-", "spacer 7x7", "-", "-"};
        QTest::newRow("4") << 4 << QStringList{"left_col_title_label", "-", "join_technique_label", "-", "right_col_title_label"};
        QTest::newRow("5") << 5 << QStringList{"left_col_combo", "spacer 40x5", "join_technique_combo", "spacer 40x5", "right_col_combo"};
    }

    void join_form_grid() {
        QFETCH(int, row);
        QFETCH(QStringList, cells);
        QDialog d;
        Ui::join_dialog ui;
        ui.setupUi(&d);
        // Together with the column count this closes the table: the six data rows cover the entire
        // grid, and an added row or column fails here instead of going unnoticed.
        QCOMPARE(ui.gridLayout->rowCount(), 6);
        QCOMPARE(ui.gridLayout->columnCount(), 5);
        for (int col = 0; col < 5; ++col) {
            QCOMPARE(spacer_at(ui.gridLayout, row, col), cells.at(col));
            if (QLayoutItem* item = ui.gridLayout->itemAtPosition(row, col)) {
                int r, c, rs, cs;
                // itemAtPosition returns the same item for every cell it spans, so the names alone
                // can't reveal an item that covers more than its cell. Reading the spans back
                // does.
                ui.gridLayout->getItemPosition(ui.gridLayout->indexOf(item), &r, &c, &rs, &cs);
                QCOMPARE(rs, 1);
                QCOMPARE(cs, 1);
                if (QSpacerItem* s = item->spacerItem()) {
                    // The width tells the two kinds apart: the 40x5 spacers hold columns apart and
                    // are fixed in width, while the 5x5 and 7x7 ones hold rows apart and are fixed
                    // in height.
                    const bool horizontal = s->sizeHint().width() == 40;
                    QCOMPARE(s->sizePolicy().horizontalPolicy(), horizontal ? QSizePolicy::Fixed : QSizePolicy::Minimum);
                    QCOMPARE(s->sizePolicy().verticalPolicy(), horizontal ? QSizePolicy::Minimum : QSizePolicy::Fixed);
                }
            }
        }
        // The top layout: grid, 12x12 gap, button, two panels, the growing gap, the button row.
        QCOMPARE(ui.verticalLayout_2->count(), 7);
        QCOMPARE(ui.verticalLayout_2->itemAt(0)->layout(), ui.gridLayout);
        QCOMPARE(ui.verticalLayout_2->itemAt(1)->spacerItem()->sizeHint(), QSize(12, 12));
        QCOMPARE(ui.verticalLayout_2->itemAt(1)->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(ui.verticalLayout_2->itemAt(2)->widget(), ui.advanced_button);
        QCOMPARE(ui.verticalLayout_2->itemAt(3)->widget(), ui.advanced_options_widget);
        QCOMPARE(ui.verticalLayout_2->itemAt(4)->widget(), ui.notes_widget);
        QCOMPARE(ui.verticalLayout_2->itemAt(5)->spacerItem()->sizeHint(), QSize(1, 1));
        QCOMPARE(ui.verticalLayout_2->itemAt(5)->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(ui.verticalLayout_2->itemAt(6)->layout(), ui.button_box_h_layout);
    }

    void join_form_sizes_when_resized() {
        QDialog d;
        Ui::join_dialog ui;
        ui.setupUi(&d);
        // Hidden widgets take no room in a layout, so with both panels gone the spare height goes
        // to the expanding spacer, which is what the checks below measure.
        ui.advanced_options_widget->hide();
        ui.notes_widget->hide();
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.resize(100, 900);  // narrower than allowed, much taller than needed
        QCoreApplication::processEvents();
        // The window system may apply a resize later, so the height is polled. Once it has
        // arrived, the width must have been held at the minimum of 350 instead of the requested
        // 100.
        QTRY_COMPARE(d.height(), 900);
        QCOMPARE(d.width(), 350);
        const int bottom_margin = d.layout()->contentsMargins().bottom();
        // The button row sits on the bottom edge, right under the growing gap.
        QCOMPARE(ui.button_box_h_layout->geometry().bottom(), d.height() - 1 - bottom_margin);
        // This bound and the one on the growing gap are loose on purpose: exact heights depend on
        // the style and font, while the fixed gaps between them can be compared exactly.
        QVERIFY(ui.buttonBox->geometry().top() > 700);
        QCOMPARE(ui.verticalLayout_2->itemAt(1)->geometry().height(), 12);
        // The fixed gaps of the grid do not grow either.
        QCOMPARE(ui.gridLayout->itemAtPosition(1, 2)->geometry().height(), 5);
        QCOMPARE(ui.gridLayout->itemAtPosition(3, 2)->geometry().height(), 7);
        QCOMPARE(ui.gridLayout->itemAtPosition(5, 1)->geometry().width(), 40);
        QCOMPARE(ui.left_ws_img_label->size(), QSize(32, 32));
        QVERIFY(ui.verticalLayout_2->itemAt(5)->geometry().height() > 400);
    }

    void join_form_focus_chain() {
        QDialog d;
        Ui::join_dialog ui;
        ui.setupUi(&d);
        // The expected order doesn't follow the screen: right_ws_combo is in grid row 2 but comes
        // after the three combos of row 5. The fields of the advanced panel are listed because
        // that panel isn't hidden after setupUi.
        QCOMPARE(tab_chain(&d), QStringList({"left_col_combo", "join_technique_combo", "right_col_combo", "right_ws_combo",
                                             "advanced_button", "suffix_edit", "add_summary_check", "help_button",
                                             "buttonBox"}));
    }

    void filter_form_after_setup() {
        QDialog d;
        Ui::ui_filter_form ui;
        ui.setupUi(&d);
        QCOMPARE(d.size(), QSize(647, 256));
        QCOMPARE(d.windowTitle(), QStringLiteral("Filter Data"));
        QCOMPARE(ui.columnNameComboBox->maximumWidth(), 300);
        QCOMPARE(ui.filterConditionComboBox->maximumWidth(), 200);
        QCOMPARE(ui.filterValueLineEdit->maximumWidth(), 300);
        QCOMPARE(ui.filterValueDateTimeEdit->maximumWidth(), 300);
        // 16777215 is Qt's QWIDGETSIZE_MAX, meaning no limit: the form caps the widths of these
        // fields and leaves the height free.
        QCOMPARE(ui.columnNameComboBox->maximumHeight(), 16777215);
        QCOMPARE(policy(ui.columnNameComboBox), QStringLiteral("Preferred,Fixed"));
        QCOMPARE(policy(ui.filterConditionComboBox), QStringLiteral("Fixed,Fixed"));
        QCOMPARE(policy(ui.filterValueLineEdit), QStringLiteral("Expanding,Fixed"));
        QCOMPARE(policy(ui.filterValueDateTimeEdit), QStringLiteral("Fixed,Fixed"));
        QCOMPARE(policy(ui.addPushButton), QStringLiteral("Fixed,Fixed"));
        QCOMPARE(ui.columnNameComboBox->count(), 0);
        QCOMPARE(ui.filterConditionComboBox->count(), 0);
        QCOMPARE(ui.filterValueLineEdit->text(), QString());
        QCOMPARE(ui.filterValueDateTimeEdit->displayFormat(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QVERIFY(ui.filterValueDateTimeEdit->calendarPopup());
        // In UTC the editor shows and returns a time without shifting it by the local zone or by
        // daylight saving.
        QCOMPARE(ui.filterValueDateTimeEdit->timeSpec(), Qt::UTC);
        // Both value editors are present and unhidden after setupUi; the form itself doesn't
        // choose between them.
        QVERIFY(!ui.filterValueLineEdit->isHidden());
        QVERIFY(!ui.filterValueDateTimeEdit->isHidden());
        QCOMPARE(ui.pickValueToolButton->text(), QStringLiteral("..."));
        QCOMPARE(ui.pickValueToolButton->toolTip(), QStringLiteral("Pick values from list"));
        QCOMPARE(ui.addPushButton->text(), QStringLiteral("Add"));
        QCOMPARE(ui.labelFilter->text(), QStringLiteral("Filter to show:"));
        QCOMPARE(ui.tipPushButton->text(), QStringLiteral("Tip"));
        QCOMPARE(ui.filterTextEdit->toPlainText(), QString());
        QVERIFY(!ui.filterTextEdit->acceptRichText());
        // An empty document still has one block. Initial HTML with an additional empty paragraph
        // would look the same to the eye but count two.
        QCOMPARE(ui.filterTextEdit->document()->blockCount(), 1);
        QCOMPARE(ui.horizontalLayout_2->itemAt(0)->widget(), ui.tipPushButton);
        QCOMPARE(ui.horizontalLayout_2->itemAt(1)->widget(), ui.buttonBox);
        QCOMPARE(tab_chain(&d), QStringList({"columnNameComboBox", "filterConditionComboBox", "filterValueLineEdit",
                                             "filterValueDateTimeEdit", "pickValueToolButton", "addPushButton",
                                             "filterTextEdit", "tipPushButton", "buttonBox"}));
        // Rich text pasted in arrives as plain text.
        auto* mime = new QMimeData;
        // Offers the same content both as HTML and as text, so the editor has a choice and
        // acceptRichText decides which one it takes.
        mime->setHtml(QStringLiteral("<b>bold</b>"));
        mime->setText(QStringLiteral("bold"));
        // The clipboard takes ownership of mime, so it must not be deleted here. The call replaces
        // whatever the clipboard held before.
        QApplication::clipboard()->setMimeData(mime);
        ui.filterTextEdit->paste();
        QCOMPARE(ui.filterTextEdit->toPlainText(), QStringLiteral("bold"));
        QVERIFY(!ui.filterTextEdit->toHtml().contains(QLatin1String("font-weight:700")));
    }

    void sort_form_after_setup() {
        QDialog d;
        Ui::ui_sort_form ui;
        ui.setupUi(&d);
        QCOMPARE(d.size(), QSize(466, 279));
        QCOMPARE(d.windowTitle(), QStringLiteral("Sort"));
        QCOMPARE(d.windowModality(), Qt::ApplicationModal);
        QVERIFY(d.isModal());
        QCOMPARE(ui.label->text(), QStringLiteral("Sort by: "));
        // The first row's label is plain "label" although its combos end in _1, so code that
        // builds the names from a row number has to treat row 1 separately.
        QVERIFY(!d.findChild<QLabel*>(QStringLiteral("label_1")));
        // The three arrays run in parallel: index i stands for row i + 1 of the form, so index 0
        // holds ui.label, columnComboBox_1 and sortOrderComboBox_1.
        QComboBox* columns[] = {ui.columnComboBox_1, ui.columnComboBox_2, ui.columnComboBox_3, ui.columnComboBox_4,
                                ui.columnComboBox_5};
        QComboBox* orders[] = {ui.sortOrderComboBox_1, ui.sortOrderComboBox_2, ui.sortOrderComboBox_3,
                               ui.sortOrderComboBox_4, ui.sortOrderComboBox_5};
        QLabel* labels[] = {ui.label, ui.label_2, ui.label_3, ui.label_4, ui.label_5};
        for (int i = 0; i < 5; ++i) {
            if (i > 0) QCOMPARE(labels[i]->text(), QStringLiteral("Then by:"));
            QCOMPARE(policy(labels[i]), QStringLiteral("Fixed,Preferred"));
            QCOMPARE(columns[i]->count(), 0);
            QCOMPARE(columns[i]->currentIndex(), -1);
            QCOMPARE(columns[i]->maximumWidth(), 300);
            QCOMPARE(policy(columns[i]), QStringLiteral("Minimum,Fixed"));
            // The first entry is empty and selected, so a fresh row has no sort order chosen.
            // Inserting an item before it would change what index 0 means.
            QCOMPARE(combo_items(orders[i]), QStringList({"", "Sort A to Z", "Sort Z to A"}));
            QCOMPARE(orders[i]->currentIndex(), 0);
            QCOMPARE(policy(orders[i]), QStringLiteral("Maximum,Fixed"));
            QVERIFY(!columns[i]->isEditable() && !orders[i]->isEditable());
        }
        QVERIFY(!ui.buttonBox->centerButtons());
        QCOMPARE(policy(ui.buttonBox), QStringLiteral("Expanding,Fixed"));

        // A long column name does not widen its combo past 300.
        ui.columnComboBox_1->addItem(QString(200, QLatin1Char('w')));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.resize(1400, 300);
        QTRY_COMPARE(d.width(), 1400);
        QVERIFY(ui.columnComboBox_1->width() <= 300);
    }

    // Sends real Tab presses through the shown window instead of reading the focus chain, so it
    // also covers how the widgets handle the key.
    void sort_form_tab_row_by_row() {
        QDialog d;
        Ui::ui_sort_form ui;
        ui.setupUi(&d);
        d.show();
        // Waits for an active window and not merely a visible one, because the application has no
        // focus widget until one of its windows is active.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        ui.columnComboBox_1->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), ui.columnComboBox_1);
        const QStringList expected = {"sortOrderComboBox_1", "columnComboBox_2", "sortOrderComboBox_2",
                                      "columnComboBox_3",    "sortOrderComboBox_3", "columnComboBox_4",
                                      "sortOrderComboBox_4", "columnComboBox_5", "sortOrderComboBox_5"};
        for (const QString& name : expected) {
            // The key goes to whichever widget has the focus now, so every step builds on the one
            // before and the test stops at the first wrong stop.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), name);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Only the parent is compared, as the platform decides which button comes first. The cast
        // gives both sides the same type, which QCOMPARE needs.
        QCOMPARE(QApplication::focusWidget()->parentWidget(), static_cast<QWidget*>(ui.buttonBox));
    }

    void pivot_form_after_setup() {
        QDialog d;
        Ui::ui_pivot_form ui;
        ui.setupUi(&d);
        QCOMPARE(d.size(), QSize(480, 326));
        QCOMPARE(d.windowTitle(), QStringLiteral("Quick Pivot"));
        // The five optional choices carry "(optional)" in their placeholder; groupByL1ComboBox and
        // summaryColumnComboBox, checked next, show a plain "Select".
        for (QComboBox* c : {ui.groupByL2ComboBox, ui.groupByL3ComboBox, ui.groupByL4ComboBox, ui.groupByL5ComboBox,
                             ui.columnLabelComboBox}) {
            QCOMPARE(combo_items(c), QStringList{"Select (optional)"});
            QVERIFY(!c->isEditable());
        }
        QCOMPARE(combo_items(ui.groupByL1ComboBox), QStringList{"Select"});
        QCOMPARE(combo_items(ui.summaryColumnComboBox), QStringList{"Select"});
        const QStringList methods = combo_items(ui.summaryMethodComboBox);
        QCOMPARE(methods, QStringList({"Average", "Sum", "Median", "Min", "Max", "Std. Dev.", "Variance", "Product"}));
        QCOMPARE(ui.summaryMethodComboBox->currentText(), QStringLiteral("Average"));
        const QStringList prefixes = {"average", "sum", "median", "min", "max", "std", "var", "prod"};
        // Pairs each method with the prefix at the same index: "Std. Dev." is lowered to "std.
        // dev." and starts with "std", "Product" with "prod". A new method needs an entry in both
        // lists, in the same place.
        for (int i = 0; i < methods.size(); ++i) QVERIFY(methods[i].toLower().startsWith(prefixes[i]));
        QVERIFY(ui.summaryColumnComboBox->font().bold());
        QVERIFY(ui.groupByL1ComboBox->font().bold());
        QVERIFY(ui.summaryMethodComboBox->font().bold());
        QVERIFY(!ui.label_2->font().bold());
        QCOMPARE(policy(ui.summaryMethodComboBox), QStringLiteral("Fixed,Fixed"));
        QCOMPARE(policy(ui.groupByL1ComboBox), QStringLiteral("Preferred,Fixed"));
        QCOMPARE(policy(ui.label_2), QStringLiteral("Fixed,Fixed"));
        QCOMPARE(ui.line_6->frameShape(), QFrame::HLine);
        QCOMPARE(ui.line_8->frameShape(), QFrame::VLine);
        QCOMPARE(ui.line_8->frameShadow(), QFrame::Sunken);

        // Written as the grid looks, one line per row. The line numbers don't run in order (line_5
        // is in row 7, line_4 in row 8), and row 5 is empty on purpose, so its "-" cells are
        // checked as well.
        const QStringList grid[] = {
            {"-", "-", "label"},
            {"label_2", "line_8", "columnLabelComboBox"},
            {"line_7", "-", "line_6"},
            {"groupByL1ComboBox", "line", "label_3"},
            {"groupByL2ComboBox", "line_2", "summaryColumnComboBox"},
            {"-", "-", "-"},
            {"groupByL3ComboBox", "line_3", "label_4"},
            {"groupByL4ComboBox", "line_5", "summaryMethodComboBox"},
            {"groupByL5ComboBox", "line_4", "-"},
        };
        for (int row = 0; row < 9; ++row)
            for (int col = 0; col < 3; ++col) QCOMPARE(spacer_at(ui.gridLayout, row, col), grid[row][col]);
        // The loop above has already shown that these cells are filled, so the items can be used
        // directly. An empty alignment, as in the last check, lets the item take up its cell as
        // far as its size policy allows.
        QCOMPARE(ui.gridLayout->itemAtPosition(7, 2)->alignment(), Qt::AlignHCenter);
        QCOMPARE(ui.gridLayout->itemAtPosition(1, 0)->alignment(), Qt::AlignHCenter);
        QCOMPARE(ui.gridLayout->itemAtPosition(4, 2)->alignment(), Qt::Alignment());

        // The chain begins at groupByL3ComboBox and reaches groupByL1ComboBox last of the combos,
        // the same order in which make_form lists them, not the order on screen.
        QCOMPARE(tab_chain(&d), QStringList({"groupByL3ComboBox", "summaryColumnComboBox", "groupByL2ComboBox",
                                             "groupByL4ComboBox", "groupByL5ComboBox", "columnLabelComboBox",
                                             "summaryMethodComboBox", "groupByL1ComboBox", "buttonBox"}));
    }

    void pick_values_form_sorting_flag_data() {
        QTest::addColumn<bool>("sorting");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }

    // Setting item texts in a sorted list can move the items while they are being addressed by
    // index. This checks, with sorting off and on, that retranslateUi leaves the flag as it found
    // it and every text and check state in place.
    void pick_values_form_sorting_flag() {
        QFETCH(bool, sorting);
        QDialog d;
        Ui::ui_pick_values_form ui;
        ui.setupUi(&d);
        QVERIFY(!ui.listWidget->isSortingEnabled());
        ui.listWidget->setSortingEnabled(sorting);
        // Taken after the flag is set, since turning sorting on may reorder the items at once; an
        // earlier snapshot could differ for that reason alone.
        const QStringList before = texts_of(&d);
        ui.retranslateUi(&d);
        QCOMPARE(ui.listWidget->isSortingEnabled(), sorting);
        QCOMPARE(texts_of(&d), before);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so moc's output is included right after this line;
// without it the class would lack its meta-object code and the program would not link.
VNT_TEST_MAIN(TestDialogueForms)
#include "test_dialogue_forms.moc"
