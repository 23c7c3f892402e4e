// The two launch forms as setupUi leaves them, read back with a translator installed that would change every
// translatable text.
#include "test_common.h"

#include "everything_translator.h"
#include "form_probe.h"
#include "ui_ui_cluster_launch_form.h"
#include "ui_ui_worker_launch_form.h"

#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Packs four numbers into one string, so one comparison covers both policies and both stretch
// factors. The order is horizontal policy, vertical policy, horizontal stretch, vertical stretch;
// Fixed by Preferred with no stretch gives "0,5,0,0". The pol lambda in sizes_and_policies_data
// builds the same format, so change the two together.
QString policy(QWidget* w) {
    const QSizePolicy p = w->sizePolicy();
    return QStringLiteral("%1,%2,%3,%4")
        .arg(int(p.horizontalPolicy()))
        .arg(int(p.verticalPolicy()))
        .arg(p.horizontalStretch())
        .arg(p.verticalStretch());
}

// Gives left, top, right and bottom separated by single spaces. Callers pick one side with
// section(' ', i, i), where 0 is left, 1 top, 2 right and 3 bottom, so the separator and the order
// both matter.
QString margins(QLayout* l) {
    int a = 0, b = 0, c = 0, d = 0;
    l->getContentsMargins(&a, &b, &c, &d);
    return QStringLiteral("%1 %2 %3 %4").arg(a).arg(b).arg(c).arg(d);
}

// index counts every item of the layout, widgets and nested layouts included, and must name an
// existing one. An item that is not a spacer yields "none", which makes a shifted index show up as
// a readable mismatch. A spacer yields its size hint and its two policies.
QString spacer(QLayout* l, int index) {
    QSpacerItem* s = l->itemAt(index)->spacerItem();
    if (!s) return QStringLiteral("none");
    return QStringLiteral("%1x%2 %3,%4")
        .arg(s->sizeHint().width())
        .arg(s->sizeHint().height())
        .arg(int(s->sizePolicy().horizontalPolicy()))
        .arg(int(s->sizePolicy().verticalPolicy()));
}

}  // namespace

// Both dialogs are built once and shared by the tests that read them, so a test must leave them as
// setupUi made them. The one test that clicks buttons builds its own dialogs for that reason.
class TestWorkerLaunchForms : public QObject {
    Q_OBJECT

    vnt_test::EverythingTranslator translator;
    // The dialogs own every widget. The Ui structs hold plain pointers to those widgets, so their
    // members are usable only between initTestCase and cleanupTestCase.
    std::unique_ptr<QDialog> cloud_dialog, k8s_dialog;
    Ui_CloudLaunchDialog cloud;
    Ui_K8sLaunchDialog k8s;

private Q_SLOTS:
    // Qt Test runs this once before the first test. The translator goes in before either setupUi
    // call, so that a translated lookup made while the forms are built would already go through
    // it.
    void initTestCase() {
        QCoreApplication::installTranslator(&translator);
        cloud_dialog = std::make_unique<QDialog>();
        cloud.setupUi(cloud_dialog.get());
        k8s_dialog = std::make_unique<QDialog>();
        k8s.setupUi(k8s_dialog.get());
    }
    // The dialogs go first, so no window of this class is left when the translator is taken out.
    // After the resets the pointers in cloud and k8s dangle.
    void cleanupTestCase() {
        cloud_dialog.reset();
        k8s_dialog.reset();
        QCoreApplication::removeTranslator(&translator);
    }

    void cloud_window_and_layouts() {
        QCOMPARE(cloud_dialog->objectName(), QStringLiteral("CloudLaunchDialog"));
        // The dialog is never shown, so size() is still the size set by the form and not one
        // chosen by a window manager.
        QCOMPARE(cloud_dialog->size(), QSize(426, 549));
        QCOMPARE(cloud_dialog->windowTitle(), QStringLiteral("Start new AWS Ruzid Ivedur"));
        QCOMPARE(cloud_dialog->layout(), cloud.verticalLayout);
        // Items are compared in layout order, top to bottom here, with spacers written as their
        // size hint. Moving, adding or dropping a single item fails the comparison.
        QCOMPARE(vnt_test::layout_items(cloud.verticalLayout),
                 (QStringList{"launch_core_hl", "spacer 12x12", "node_features_label", "instance_details_label",
                              "spacer 12x12", "advanced_button", "advanced_options_widget", "button_box"}));
        QCOMPARE(vnt_test::layout_items(cloud.launch_core_hl),
                 (QStringList{"header_img_label", "spacer 13x13", "gridLayout"}));
        // Entries read name@row,column. The list is not sorted by cell: the combo at 1,1 stands
        // before the label at 1,0, so the order of the items in the grid is checked along with
        // their positions.
        QCOMPARE(vnt_test::grid_cells(cloud.gridLayout),
                 (QStringList{"instance_family_label@0,0", "instance_family_combo@0,1", "instance_type_combo@1,1",
                              "instance_type_label@1,0", "instance_type_warning_label@2,1"}));
        QCOMPARE(vnt_test::grid_cells(cloud.advanced_options_gl),
                 (QStringList{"instance_template_label@0,0", "instance_template_combobox@0,1",
                              "instance_template_warning_label@1,1", "name_label@2,0", "name_edit@2,1",
                              "disk_size_label@3,0", "disk_size_edit@3,1", "auto_shutdown_label@4,0",
                              "horizontalLayout_2@4,1"}));
        // The advanced grid belongs to its container widget, which is why the outer layout above
        // lists advanced_options_widget and not the grid.
        QCOMPARE(cloud.advanced_options_widget->layout(), cloud.advanced_options_gl);
        // Section 0 is the left margin, the indent of the advanced options. The other three sides
        // are not compared here.
        QCOMPARE(margins(cloud.advanced_options_gl).section(' ', 0, 0), QStringLiteral("22"));
        QCOMPARE(vnt_test::layout_items(cloud.horizontalLayout_2),
                 (QStringList{"auto_shutdown_check", "auto_shutdown_1_label", "auto_shutdown_line_edit",
                              "auto_shutdown_2_label", "spacer 1x1"}));
        // The indexes follow the lists above: 1 is the second entry of launch_core_hl and 4 the
        // last of horizontalLayout_2. The policy that matters lies along the layout's direction,
        // so Fixed comes first in a row ("13x13 0,1") and second in a column ("12x12 1,0").
        QCOMPARE(spacer(cloud.launch_core_hl, 1), QStringLiteral("13x13 %1,%2").arg(int(QSizePolicy::Fixed)).arg(int(QSizePolicy::Minimum)));
        QCOMPARE(spacer(cloud.verticalLayout, 1), QStringLiteral("12x12 %1,%2").arg(int(QSizePolicy::Minimum)).arg(int(QSizePolicy::Fixed)));
        // Expanding across the row lets this 1x1 spacer take up spare width after the last label.
        QCOMPARE(spacer(cloud.horizontalLayout_2, 4),
                 QStringLiteral("1x1 %1,%2").arg(int(QSizePolicy::Expanding)).arg(int(QSizePolicy::Minimum)));
    }

    void k8s_window_and_layouts() {
        QCOMPARE(k8s_dialog->objectName(), QStringLiteral("K8sLaunchDialog"));
        QCOMPARE(k8s_dialog->size(), QSize(403, 513));
        QCOMPARE(k8s_dialog->windowTitle(), QStringLiteral("Start new Ruzid Ivedur"));
        QCOMPARE(margins(k8s.verticalLayout), QStringLiteral("14 14 14 14"));
        QCOMPARE(vnt_test::layout_items(k8s.verticalLayout),
                 (QStringList{"subtitle_label", "launch_core_hl", "gridLayout", "advanced_button",
                              "advanced_options_widget", "button_box"}));
        // Alignment is stored on the layout item, not on the widget, so it has to be read through
        // itemAt with the position from the list above.
        QCOMPARE(k8s.verticalLayout->itemAt(0)->alignment(), Qt::AlignHCenter | Qt::AlignTop);
        QCOMPARE(vnt_test::layout_items(k8s.launch_core_hl),
                 (QStringList{"header_img_label", "spacer 5x5", "title_label", "spacer 1x1"}));
        QCOMPARE(k8s.launch_core_hl->itemAt(0)->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(k8s.launch_core_hl->itemAt(2)->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
        // Sections 1 and 3 are the top and bottom margins; left and right are left out of the
        // comparison.
        QCOMPARE(margins(k8s.launch_core_hl).section(' ', 1, 1), QStringLiteral("10"));
        QCOMPARE(margins(k8s.launch_core_hl).section(' ', 3, 3), QStringLiteral("10"));
        QCOMPARE(margins(k8s.gridLayout).section(' ', 1, 1), QStringLiteral("10"));
        QCOMPARE(margins(k8s.gridLayout).section(' ', 3, 3), QStringLiteral("16"));
        QCOMPARE(k8s.gridLayout->horizontalSpacing(), 10);
        QCOMPARE(k8s.gridLayout->verticalSpacing(), 16);
        // Equal stretch on rows 0 to 3 makes them share spare height evenly.
        for (int row = 0; row < 4; ++row) QCOMPARE(k8s.gridLayout->rowStretch(row), 5);
        // A cell with an alignment carries it as a number after a slash. Left is 1 and top is 32,
        // so the suffix is 33 and the first entry reads "node_features_label@2,0/33". Cells
        // without a suffix have no alignment of their own.
        const int top_left = int(Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(vnt_test::grid_cells(k8s.gridLayout),
                 (QStringList{QStringLiteral("node_features_label@2,0/%1").arg(top_left),
                              QStringLiteral("instance_details_label@2,1/%1").arg(top_left), "instance_type_label@0,0",
                              "instance_type_combo@0,1", QStringLiteral("instance_type_warning_label@1,1/%1").arg(top_left),
                              QStringLiteral("feature_summary_label@3,1/%1").arg(top_left),
                              QStringLiteral("feature_title_label@3,0/%1").arg(top_left)}));
        // Again in item order, not cell order: name_label at row 2 comes first and the template
        // combo at 0,1 last.
        QCOMPARE(vnt_test::grid_cells(k8s.advanced_options_gl),
                 (QStringList{"name_label@2,0", "auto_shutdown_label@3,0", "horizontalLayout_2@3,1", "name_edit@2,1",
                              "instance_template_warning_label@1,1", "instance_template_label@0,0",
                              "instance_template_combobox@0,1"}));
        QCOMPARE(margins(k8s.advanced_options_gl).section(' ', 0, 0), QStringLiteral("22"));
        QCOMPARE(vnt_test::layout_items(k8s.horizontalLayout_2),
                 (QStringList{"auto_shutdown_check", "auto_shutdown_1_label", "auto_shutdown_line_edit",
                              "auto_shutdown_2_label", "spacer 1x1"}));
    }

    // Creation order decides the focus chain: the name field comes before the features combo.
    void k8s_focus_order() {
        // Collects seven stops, starting with the type combo itself: six widgets of the form and
        // then the first one past them.
        QList<QWidget*> chain;
        QWidget* w = k8s.instance_type_combo;
        for (int i = 0; i < 7; ++i) {
            chain << w;
            // The chain also holds labels and containers that cannot take focus, so after each
            // step the loop below skips them. The chain is circular; stopping at the starting
            // combo keeps that loop from running forever.
            w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus && w != k8s.instance_type_combo) w = w->nextInFocusChain();
        }
        // name_edit precedes the template combo although it sits lower in the grid (row 2 against
        // row 0), so adding the widgets in visual order would break this.
        QCOMPARE(chain.mid(0, 6), (QList<QWidget*>{k8s.instance_type_combo, k8s.advanced_button, k8s.auto_shutdown_check,
                                                   k8s.auto_shutdown_line_edit, k8s.name_edit,
                                                   k8s.instance_template_combobox}));
        // Only the parent is checked for the seventh stop, which leaves open which of the box's
        // buttons comes first.
        QCOMPARE(chain[6]->parentWidget(), static_cast<QWidget*>(k8s.button_box));
    }

    // Each row names a form, a widget in it and the expected values. The column names and types
    // must match the QFETCH and QTEST calls in sizes_and_policies.
    void sizes_and_policies_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        // Produces the format of policy() with both stretch factors fixed at 0, so a widget that
        // gains a stretch fails its row.
        const auto pol = [](QSizePolicy::Policy h, QSizePolicy::Policy v) { return QStringLiteral("%1,%2,0,0").arg(int(h)).arg(int(v)); };
        // These are Qt's defaults for a widget with no explicit limit. Rows often limit one
        // dimension only: QSize(200, 0) sets a minimum width, and QSize(50, 16777215) caps the
        // width and leaves the height free.
        const QSize none(0, 0), unlimited(16777215, 16777215);
        using P = QSizePolicy;
        QTest::newRow("cloud header") << "cloud" << "header_img_label" << pol(P::Fixed, P::Preferred) << none << QSize(50, 50);
        QTest::newRow("cloud family label") << "cloud" << "instance_family_label" << pol(P::Fixed, P::Fixed) << none << unlimited;
        QTest::newRow("cloud type combo") << "cloud" << "instance_type_combo" << pol(P::Preferred, P::Fixed) << QSize(200, 0) << unlimited;
        QTest::newRow("cloud name label") << "cloud" << "name_label" << pol(P::Fixed, P::Fixed) << QSize(0, 30) << unlimited;
        QTest::newRow("cloud disk label") << "cloud" << "disk_size_label" << pol(P::Fixed, P::Fixed) << QSize(0, 30) << unlimited;
        QTest::newRow("cloud disk") << "cloud" << "disk_size_edit" << pol(P::Fixed, P::Fixed) << none << QSize(50, 16777215);
        QTest::newRow("cloud minutes") << "cloud" << "auto_shutdown_line_edit" << pol(P::Minimum, P::Fixed) << none << QSize(40, 16777215);
        QTest::newRow("k8s header") << "k8s" << "header_img_label" << pol(P::Fixed, P::Preferred) << none << QSize(50, 50);
        QTest::newRow("k8s title") << "k8s" << "title_label" << pol(P::Preferred, P::Maximum) << none << unlimited;
        QTest::newRow("k8s type combo") << "k8s" << "instance_type_combo" << pol(P::Expanding, P::Fixed) << QSize(200, 0) << unlimited;
        QTest::newRow("k8s name label") << "k8s" << "name_label" << pol(P::Fixed, P::Fixed) << QSize(0, 30) << unlimited;
        QTest::newRow("k8s minutes") << "k8s" << "auto_shutdown_line_edit" << pol(P::Minimum, P::Fixed) << none << QSize(40, 16777215);
        QTest::newRow("k8s summary") << "k8s" << "feature_summary_label" << pol(P::Preferred, P::Fixed) << none << unlimited;
    }
    void sizes_and_policies() {
        QFETCH(QString, form);
        QFETCH(QString, object);
        // Any form value other than "cloud" selects the k8s dialog. The choice matters because
        // both forms use object names such as name_label.
        QDialog* top = form == QLatin1String("cloud") ? cloud_dialog.get() : k8s_dialog.get();
        auto* w = top->findChild<QWidget*>(object);
        // A failed QVERIFY returns from the test, so a misspelled object name ends the row here
        // before w is used.
        QVERIFY(w);
        // policy is the helper function here, while the quoted name is the data column. Fetching
        // that column into a local variable of the same name would hide the function.
        QTEST(policy(w), "policy");
        QTEST(w->minimumSize(), "minimum");
        QTEST(w->maximumSize(), "maximum");
    }

    // Every text as the form gives it; a translator that would change each one changes none.
    void texts_stay_with_a_translator_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("text");
        QTest::newRow("cloud family") << "cloud" << "instance_family_label" << "Family:";
        QTest::newRow("cloud type") << "cloud" << "instance_type_label" << "Ruzid Ivedur Type:";
        QTest::newRow("cloud type warning") << "cloud" << "instance_type_warning_label" << "_warning";
        QTest::newRow("cloud features") << "cloud" << "node_features_label" << "Ruzid Ivedur Features:";
        QTest::newRow("cloud details") << "cloud" << "instance_details_label" << "_instance_details";
        QTest::newRow("cloud advanced") << "cloud" << "advanced_button" << "Advanced Options";
        QTest::newRow("cloud version") << "cloud" << "instance_template_label" << "Ruzid Ivedur Version:";
        QTest::newRow("cloud version warning") << "cloud" << "instance_template_warning_label" << "_warning";
        QTest::newRow("cloud name") << "cloud" << "name_label" << "Name (Optional):";
        // The empty text means that the name field starts out blank.
        QTest::newRow("cloud name edit") << "cloud" << "name_edit" << "";
        QTest::newRow("cloud disk label") << "cloud" << "disk_size_label" << "EBS disk size (GB):";
        QTest::newRow("cloud disk") << "cloud" << "disk_size_edit" << "20";
        QTest::newRow("cloud shutdown") << "cloud" << "auto_shutdown_label" << "Auto shutdown:";
        QTest::newRow("cloud after") << "cloud" << "auto_shutdown_1_label" << "after";
        QTest::newRow("cloud minutes") << "cloud" << "auto_shutdown_line_edit" << "90";
        QTest::newRow("cloud inactivity") << "cloud" << "auto_shutdown_2_label" << "minutes of inactivity";
        QTest::newRow("k8s subtitle") << "k8s" << "subtitle_label" << "You need to be online to use the selected feature";
        // The whole string is compared, line break included, so a change to the form's text needs
        // the same change here.
        QTest::newRow("k8s title") << "k8s" << "title_label" << "Start a new Ruzid Ivedur to go online\nand use advanced functioanlity.";
        QTest::newRow("k8s capacity") << "k8s" << "node_features_label" << "Capacity:";
        QTest::newRow("k8s details") << "k8s" << "instance_details_label" << "_instance_details";
        QTest::newRow("k8s size") << "k8s" << "instance_type_label" << "Ruzid Ivedur Size:";
        QTest::newRow("k8s type warning") << "k8s" << "instance_type_warning_label" << "_warning";
        QTest::newRow("k8s summary") << "k8s" << "feature_summary_label" << "_feature_summary";
        QTest::newRow("k8s extra") << "k8s" << "feature_title_label" << "Extra Features:";
        QTest::newRow("k8s advanced") << "k8s" << "advanced_button" << "Advanced";
        QTest::newRow("k8s name") << "k8s" << "name_label" << "Name:";
        QTest::newRow("k8s shutdown") << "k8s" << "auto_shutdown_label" << "Auto shutdown:";
        QTest::newRow("k8s minutes") << "k8s" << "auto_shutdown_line_edit" << "90";
        QTest::newRow("k8s version warning") << "k8s" << "instance_template_warning_label" << "_warning";
        QTest::newRow("k8s features") << "k8s" << "instance_template_label" << "Features:";
    }
    void texts_stay_with_a_translator() {
        QFETCH(QString, form);
        QFETCH(QString, object);
        QDialog* top = form == QLatin1String("cloud") ? cloud_dialog.get() : k8s_dialog.get();
        // setupUi has already run with the translator installed; this sets the texts once more, as
        // a form does on a language change. It repeats for each row and leaves the shared dialog
        // with the same texts.
        if (form == QLatin1String("cloud")) cloud.retranslateUi(top);
        else k8s.retranslateUi(top);
        auto* w = top->findChild<QWidget*>(object);
        QVERIFY(w);
        // Reading the text property works for labels, line edits and tool buttons alike, without a
        // cast per type.
        QTEST(w->property("text").toString(), "text");
        // The button box's own buttons are Qt's, translated by Qt; every named widget is the form's.
        const QStringList texts = vnt_test::all_texts(top).filter(QRegularExpression(QStringLiteral("^[a-z_0-9]+\\.")));
        // The next check would also pass on an empty list, so this makes sure the name filter has
        // kept a reasonable number of entries.
        QVERIFY(texts.size() > 10);
        // Looks through every kept entry, so it also covers texts that have no row above. On
        // failure the full list is printed.
        QVERIFY2(!texts.join('\n').contains(QStringLiteral("XX")), qPrintable(texts.join('\n')));
    }

    void widget_states() {
        // The lists are spelled out as QList<QComboBox*> so that both pairs have the same type,
        // which the braced list in the loop needs.
        for (auto [button, combos] : {std::pair{cloud.advanced_button, QList<QComboBox*>{cloud.instance_family_combo,
                                                                                          cloud.instance_type_combo,
                                                                                          cloud.instance_template_combobox}},
                                      std::pair{k8s.advanced_button,
                                                QList<QComboBox*>{k8s.instance_type_combo, k8s.instance_template_combobox}}}) {
            // The button can be toggled and starts off, with the arrow pointing right to match
            // that state.
            QVERIFY(button->isCheckable());
            QVERIFY(!button->isChecked());
            QCOMPARE(button->arrowType(), Qt::RightArrow);
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
            QCOMPARE(button->styleSheet(), QStringLiteral("border: none;"));
            for (QComboBox* c : combos) {
                // The forms supply no entries, so a combo holds nothing after setupUi alone.
                QCOMPARE(c->count(), 0);
                QVERIFY(!c->isEditable());
            }
        }
        QVERIFY(cloud.auto_shutdown_check->isChecked());
        QVERIFY(k8s.auto_shutdown_check->isChecked());
        // A QPixmap whose image cannot be loaded is null, so this also fails when the header
        // picture is not available to the test program.
        QVERIFY(!cloud.header_img_label->pixmap().isNull());
        QVERIFY(!k8s.header_img_label->pixmap().isNull());
        QCOMPARE(k8s.instance_details_label->textFormat(), Qt::RichText);
        QCOMPARE(k8s.feature_summary_label->textFormat(), Qt::RichText);
        // Both labels render rich text, but only the details label opens a clicked link by itself.
        QVERIFY(k8s.instance_details_label->openExternalLinks());
        QVERIFY(!k8s.feature_summary_label->openExternalLinks());
        QVERIFY(!k8s.title_label->font().bold());
        QCOMPARE(cloud.button_box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    // With no handler of its own, OK accepts and Cancel rejects the window.
    void buttons_accept_and_reject() {
        for (int form = 0; form < 2; ++form) {
            // A fresh dialog for each pass keeps the clicks away from the shared ones and starts
            // the signal counts at zero. Only the Ui struct for the current form is set up; the
            // other stays unused.
            QDialog d;
            Ui_CloudLaunchDialog c;
            Ui_K8sLaunchDialog k;
            QDialogButtonBox* box = nullptr;
            if (form == 0) {
                c.setupUi(&d);
                box = c.button_box;
            } else {
                k.setupUi(&d);
                box = k.button_box;
            }
            QSignalSpy accepted(&d, &QDialog::accepted), rejected(&d, &QDialog::rejected);
            // Both clicks go to the same dialog. accept() only hides it and sets the result, so
            // Cancel can still be clicked afterwards and reject() still emits its signal.
            box->button(QDialogButtonBox::Ok)->click();
            box->button(QDialogButtonBox::Cancel)->click();
            // The count must be exactly one: 0 means the button box is not connected, 2 would mean
            // it is connected twice.
            QCOMPARE(accepted.count(), 1);
            QCOMPARE(rejected.count(), 1);
        }
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc has to be included after the
// class definition, as below.
VNT_TEST_MAIN(TestWorkerLaunchForms)
#include "test_worker_launch_forms.moc"
