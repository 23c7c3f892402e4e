// The forms of the output dialogs as built: widgets, texts, sizes, layouts, focus, and nothing translated.
#include "everything_translator.h"
#include "form_probe.h"
#include "test_common.h"

#include "base/asset_bundle.h"

#include "ui_ui_about_form.h"
#include "ui_ui_activity_log_form.h"
#include "ui_ui_code_export_form.h"
#include "ui_ui_excel_prep_form.h"
#include "ui_ui_flex_edit_form.h"
#include "ui_ui_test_run_form.h"

#include <QtWidgets>
#include <functional>
#include <memory>

namespace {

// A dialog with one of the forms set up on it.
struct Built {
    // Owns the whole widget tree: setupUi parents the form's widgets to this dialog, so they die
    // with it. Members are destroyed in reverse order, so the form object and the callback go
    // first and the dialog last.
    std::unique_ptr<QDialog> dialog;
    // Holds the dialog as a raw pointer, so it may be called only while the dialog above is alive.
    // Moving a Built is fine, because the dialog stays at the same address on the heap.
    std::function<void()> retranslate;
    // The form object with its type erased. The shared_ptr<void> still remembers how to delete the
    // real class, but reading it back takes a static_cast that nothing checks: the class in the
    // cast must be the one build() picks for that name.
    std::shared_ptr<void> form;
};

// A template because the generated Ui classes have no common base class. It needs only a default
// constructor, setupUi(QDialog*) and retranslateUi(QDialog*) from Form.
template <typename Form>
Built build_form() {
    Built b{std::make_unique<QDialog>(), {}, nullptr};
    auto form = std::make_shared<Form>();
    form->setupUi(b.dialog.get());
    // The lambda captures this raw pointer because std::function needs a copyable callable, and a
    // unique_ptr cannot be copied. The form is captured as a shared_ptr, which keeps it alive as
    // long as the callback.
    QDialog* d = b.dialog.get();
    b.retranslate = [form, d] { form->retranslateUi(d); };
    b.form = form;
    return b;
}

// Turns the "form" column of the data tables into a dialog. The names are matched exactly, and
// whatever matches none of the first five gets the test_run form, so a misspelt name in a row
// shows up as mismatches against that form rather than as an error here.
Built build(const QString& form) {
    if (form == QLatin1String("code_export")) return build_form<Ui::ui_code_export_form>();
    if (form == QLatin1String("excel_prep")) return build_form<Ui::ui_excel_prep_form>();
    if (form == QLatin1String("about")) return build_form<Ui::about_dialog>();
    if (form == QLatin1String("activity_log")) return build_form<Ui::ui_activity_log_form>();
    if (form == QLatin1String("flex_edit")) return build_form<Ui::ui_flex_edit_form>();
    return build_form<Ui::ui_test_run_form>();
}

// Writes a size policy the way the tables spell it, horizontal first: a label that is Fixed across
// and Preferred down becomes "Fixed/Preferred". Using the enum's key names makes a failed
// comparison readable, where the raw values would be plain numbers.
QString policy_text(const QSizePolicy& p) {
    const QMetaEnum e = QMetaEnum::fromType<QSizePolicy::Policy>();
    return QString::fromLatin1(e.valueToKey(p.horizontalPolicy())) + QLatin1Char('/') +
           QString::fromLatin1(e.valueToKey(p.verticalPolicy()));
}

const QString TIP = QStringLiteral("One self-sufficient Python Library will be created for each data platform");
// The maximum size Qt gives a widget on which no maximum was set, so rows using it check that the
// form imposes no upper limit.
const QSize NONE(16777215, 16777215);

// The chain of focusable widgets from the first one after top, by object name.
QStringList tab_chain(QWidget* top) {
    QStringList names;
    // The focus chain is a ring, so the walk ends when it comes back to top. The dialog itself is
    // never listed, and a dialog with no children ends the loop at once.
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain()) {
        // Tests the TabFocus bit, which StrongFocus and WheelFocus contain too. Labels and plain
        // frames sit in the chain as well but have NoFocus by default, so they drop out here.
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        // The individual buttons of a button box are created by Qt and not named by the form, so
        // each one is listed under the name of its box.
        if (qobject_cast<QDialogButtonBox*>(w->parentWidget())) names << QStringLiteral("buttonBox");
        else if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) names << w->objectName();
    }
    // Keeps the first occurrence of each name. With Ok and Cancel in the box, the two "buttonBox"
    // entries collapse into one, at the place of the first.
    names.removeDuplicates();
    return names;
}

}  // namespace

// Most checks are data driven: QTest calls a slot such as widgets() once for each row that
// widgets_data() adds, and QFETCH reads the columns by name and type. Each call builds its own
// dialog, so rows cannot affect each other through widgets. What the tests do share is the
// registered resource tree.
class TestOutputForms : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before the other test functions. The icon rows of widgets_data() load images from
    // ":/rc/..." paths, which resolve only while the resource tree is registered.
    void initTestCase() { qInitResources(); }

    // One row per form, checked by dialogs(). The values in a row must follow the order and types
    // of the columns, since QTest matches them by position.
    void dialogs_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("top_layout");
        QTest::addColumn<QMargins>("margins");  // (-1 ...) where the style decides
        QTest::addColumn<int>("spacing");       // -1 where the style decides
        QTest::addColumn<int>("buttons");
        // A negative left margin is the signal for dialogs() to skip the margin check. Margins
        // left to the style differ between platforms, so a fixed number would fail on some of
        // them.
        const QMargins style(-1, -1, -1, -1);
        QTest::newRow("code_export") << "code_export" << "CodeExportDialog" << "Code Export" << QSize(490, 574)
                                     << "verticalLayout_3" << QMargins(15, 15, 15, 15) << -1
                                     << int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // The only row that fixes the spacing as well as the margins, both at 24. It has Cancel
        // alone, so an Ok button added to this form would fail the comparison of button sets.
        QTest::newRow("excel_prep") << "excel_prep" << "XLPrepDialog" << "Prepare data with Excel or Google Sheets"
                                    << QSize(611, 649) << "verticalLayout_7" << QMargins(24, 24, 24, 24) << 24
                                    << int(QDialogButtonBox::Cancel);
        // The margins are given as left, top, right, bottom, so it is the right side that has 15
        // here while the other three have 20.
        QTest::newRow("about") << "about" << "about_dialog" << "About Vantora AI" << QSize(454, 264) << "verticalLayout"
                               << QMargins(20, 20, 15, 20) << -1 << int(QDialogButtonBox::Ok);
        QTest::newRow("activity_log") << "activity_log" << "ActivityLogDialog" << "Activity Log" << QSize(1370, 668)
                                      << "verticalLayout" << style << -1
                                      << int(QDialogButtonBox::Ok | QDialogButtonBox::Save);
        QTest::newRow("flex_edit") << "flex_edit" << "FlexEditDialog" << "Dialog" << QSize(678, 384) << "verticalLayout"
                                   << style << -1 << int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QTest::newRow("test_run") << "test_run" << "TestDialog" << "Dialog" << QSize(752, 448) << "verticalLayout_2" << style
                                  << -1 << int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    void dialogs() {
        QFETCH(QString, form);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(QString, top_layout);
        QFETCH(QMargins, margins);
        QFETCH(int, spacing);
        QFETCH(int, buttons);
        Built b = build(form);
        QDialog* d = b.dialog.get();
        QCOMPARE(d->objectName(), name);
        QCOMPARE(d->windowTitle(), title);
        // The dialog is not shown in this function, so this is the size setupUi gave it, before a
        // window system could adjust it.
        QCOMPARE(d->size(), size);
        // QVERIFY returns from the function on failure, so the layout pointer is known to be
        // non-null in the lines that follow.
        QVERIFY(d->layout());
        QCOMPARE(d->layout()->objectName(), top_layout);
        // For "about" all four margins are compared with 20, 20, 15, 20. For "flex_edit" left is
        // -1 and the comparison is skipped.
        if (margins.left() >= 0) QCOMPARE(d->layout()->contentsMargins(), margins);
        if (spacing >= 0) QCOMPARE(d->layout()->spacing(), spacing);
        auto* box = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(box);
        // Compares the full set of flags, so an extra standard button fails just as a missing one
        // does.
        QCOMPARE(int(box->standardButtons()), buttons);
        QCOMPARE(box->orientation(), Qt::Horizontal);
        // The form hides and disables nothing (a tab page other than the current one is the tab widget's).
        for (QWidget* w : d->findChildren<QWidget*>()) {
            // Skips the helper widgets Qt creates inside its own controls, which either have no
            // name or one starting with "qt_". Their state is not set by the form.
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
            if (qobject_cast<QTabBar*>(w->parentWidget())) continue;  // the tab bar's own scroll buttons
            // Uses isHidden() and not isVisible(), because in a dialog that has not been shown no
            // child is visible yet. Pages of a stacked widget are exempt, since the stack hides
            // all but the current page.
            if (!qobject_cast<QStackedWidget*>(w->parentWidget())) QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        }

        // A title set after setupUi survives a later retranslateUi with a translator installed.
        const QStringList before = vnt_test::all_texts(d);
        // Stands for a caller that sets its own title after building the form. If retranslateUi
        // set the title again, this text would be lost and the comparison after it would fail.
        d->setWindowTitle(QStringLiteral("Set by the dialog"));
        // Created after the form was built and installed only around the retranslate() call, so
        // what it can influence is the text set by that call, not the texts from setupUi.
        vnt_test::EverythingTranslator tr(QStringLiteral("X"));
        QVERIFY(QCoreApplication::installTranslator(&tr));
        b.retranslate();
        QCoreApplication::removeTranslator(&tr);
        QCOMPARE(d->windowTitle(), QStringLiteral("Set by the dialog"));
        // Puts the row's title back so that the comparison with the earlier list is about what
        // retranslate() did and not about the title changed above.
        d->setWindowTitle(title);
        QCOMPARE(vnt_test::all_texts(d), before);
    }

    // Pairs each button that a form offers with the dialog result it must give. The buttons listed
    // per form agree with the "buttons" column of dialogs_data(), which matters because
    // ok_and_cancel() looks the button up and uses it without a null check.
    void ok_and_cancel_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        // Stored as int because the "button" column is declared as int; ok_and_cancel() casts it
        // back to the enum.
        const int ok = QDialogButtonBox::Ok, cancel = QDialogButtonBox::Cancel, save = QDialogButtonBox::Save;
        // These three forms have both Ok and Cancel, so the loop gives six rows, with names such
        // as "flex_edit cancel".
        for (const char* f : {"code_export", "flex_edit", "test_run"}) {
            QTest::addRow("%s ok", f) << f << ok << int(QDialog::Accepted);
            QTest::addRow("%s cancel", f) << f << cancel << int(QDialog::Rejected);
        }
        QTest::newRow("excel_prep cancel") << "excel_prep" << cancel << int(QDialog::Rejected);
        QTest::newRow("about ok") << "about" << ok << int(QDialog::Accepted);
        QTest::newRow("activity_log ok") << "activity_log" << ok << int(QDialog::Accepted);
        // Save closes the dialog with Accepted just as Ok does, so result() alone does not tell a
        // caller which of the two was pressed.
        QTest::newRow("activity_log save") << "activity_log" << save << int(QDialog::Accepted);
    }

    void ok_and_cancel() {
        QFETCH(QString, form);
        QFETCH(int, button);
        QFETCH(int, result);
        Built b = build(form);
        // Showing the dialog lays out its children, so that the simulated click further down,
        // which aims at the centre of the button, meets a button with its real position and size.
        b.dialog->show();
        // Connected before any click, so it records an unwanted close by one of the form's own
        // buttons as well as the expected one.
        QSignalSpy finished(b.dialog.get(), &QDialog::finished);
        // The form's other push buttons are wired to nothing.
        for (QPushButton* p : b.dialog->findChildren<QPushButton*>())
            if (!qobject_cast<QDialogButtonBox*>(p->parentWidget())) p->click();
        // Had one of those buttons been connected to accept() or reject(), the dialog would
        // already have finished and the count would be 1.
        QCOMPARE(finished.count(), 0);
        auto* box = b.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // A real mouse click covers the full path: button, the box's accepted or rejected signal,
        // the connection to the dialog, and then finished.
        QTest::mouseClick(box->button(QDialogButtonBox::StandardButton(button)), Qt::LeftButton);
        // Needed beside the result check: a new QDialog already has result 0, which equals
        // Rejected, so in the Cancel rows only this count proves that the button did something.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(b.dialog->result(), result);
    }

    // One row per named widget, checked by widgets(). Names such as "frame" occur in several
    // forms, so a widget is identified by form and name together, and the row label is made from
    // both.
    void widgets_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("policy");  // empty: the class's default
        QTest::addColumn<QSize>("min");
        QTest::addColumn<QSize>("max");
        QTest::addColumn<QString>("image");  // icon resource; empty: no icon
        QTest::addColumn<QSize>("icon");
        QTest::addColumn<int>("checked");  // -1: not a check box
        // Fills in the columns that most rows leave at their default: no minimum, no maximum, no
        // icon, not a check box. The values are streamed in the order of the addColumn calls
        // above, so a new column must be added in both places at the same position.
        auto row = [](const char* form, const char* name, const char* cls, const char* parent, const QString& text,
                      const QString& tip, const char* policy, QSize mn = QSize(0, 0), QSize mx = NONE, const char* image = "",
                      QSize icon = QSize(), int checked = -1) {
            QTest::addRow("%s %s", form, name) << form << name << cls << parent << text << tip << policy << mn << mx << image
                                               << icon << checked;
        };
        // ---- code export
        const char* ce = "code_export";
        row(ce, "header_img_label", "QLabel", "CodeExportDialog", "header_img", "", "Fixed/Fixed", QSize(0, 0), QSize(50, 50));
        row(ce, "title_label", "QLabel", "CodeExportDialog",
            "Export code to quickly deploy to production, \nor to experiment further using another platform.", "", "");
        row(ce, "frame_3", "QFrame", "CodeExportDialog", "", "", "");
        row(ce, "frame", "QFrame", "frame_3", "", "", "");
        row(ce, "frame_2", "QFrame", "frame_3", "", "", "");
        // The braces for the minimum give a default QSize, which is (-1, -1) and invalid;
        // widgets() reads that as no minimum. The final 1 means ticked at the start, which in this
        // group of platforms holds for pandas alone.
        row(ce, "pandasCheckBox", "QCheckBox", "frame", "", "", "Fixed/Fixed", {}, NONE, "", QSize(), 1);
        row(ce, "pandasPushButton", "QPushButton", "frame", "", "", "Minimum/Fixed", {}, NONE,
            ":/rc/img/logos/pandas_logo.png", QSize(130, 40));
        row(ce, "rapidsCheckBox", "QCheckBox", "frame", "", "", "Fixed/Fixed", {}, NONE, "", QSize(), 0);
        row(ce, "rapidsPushButton", "QPushButton", "frame", "", "", "Minimum/Fixed", {}, NONE,
            ":/rc/img/logos/rapids_logo.png", QSize(90, 40));
        row(ce, "sparkCheckBox", "QCheckBox", "frame", "", "", "Fixed/Fixed", {}, NONE, "", QSize(), 0);
        row(ce, "daskPushButton", "QPushButton", "frame", "", "", "Minimum/Fixed", {}, NONE, ":/rc/img/logos/dask_logo.png",
            QSize(100, 40));
        row(ce, "data_platform_label", "QLabel", "frame", "Data Platform", "", "Preferred/Fixed");
        row(ce, "sparkPushButton", "QPushButton", "frame", "", "", "Minimum/Fixed", {}, NONE,
            ":/rc/img/logos/spark_logo.png", QSize(76, 35));
        row(ce, "daskCheckBox", "QCheckBox", "frame", "", "", "Fixed/Fixed", {}, NONE, "", QSize(), 0);
        // Unlike the other platform boxes, this one carries its own text and has no logo button
        // beside it. The empty policy means its size policy is not checked.
        row(ce, "rapidsDaskCheckBox", "QCheckBox", "frame", "RAPIDS+DASK (multi-GPU)", "", "", {}, NONE, "",
            QSize(), 0);
        row(ce, "jupyterCheckBox", "QCheckBox", "frame_2", "", "", "Fixed/Fixed", {}, NONE, "", QSize(), 0);
        row(ce, "code_template_label", "QLabel", "frame_2", "Code Template", "", "Preferred/Fixed");
        row(ce, "pythonLibCheckBox", "QCheckBox", "frame_2", "", "", "Fixed/Fixed", {}, NONE, "", QSize(), 0);
        // The spaces around the caption are part of the expected text. The minimum of 0 by 56
        // fixes the least height and leaves the width free.
        row(ce, "airflowPushButton", "QPushButton", "frame_2", "  Airflow ", TIP, "Minimum/Fixed", QSize(0, 56), NONE,
            ":/rc/img/logos/airflow_logo.png", QSize(32, 32));
        row(ce, "jupyterPushButton", "QPushButton", "frame_2", "Jupyter Notebook", "", "Minimum/Fixed", QSize(0, 56), NONE,
            ":/rc/img/logos/jupyter_logo.png", QSize(40, 39));
        row(ce, "airflowCheckBox", "QCheckBox", "frame_2", "", "", "Fixed/Fixed", {}, NONE, "", QSize(), 1);
        row(ce, "pythonLibPushButton", "QPushButton", "frame_2", "  Python Library ", TIP, "Minimum/Fixed", QSize(0, 56), NONE,
            ":/rc/img/toolbar/python.png", QSize(40, 32));
        // The parent is the dialog although the box sits in a nested grid layout: layouts are not
        // widgets, so a widget's parent is the one whose layout tree holds it.
        row(ce, "save_conn_to_file_check", "QCheckBox", "CodeExportDialog", "Save data connections in separate file(s)", "",
            "", {}, NONE, "", QSize(), 1);
        row(ce, "export_name_label", "QLabel", "CodeExportDialog", "Export name:", "", "");
        row(ce, "export_name_edit", "QLineEdit", "CodeExportDialog", "", "", "Expanding/Fixed");
        row(ce, "save_cloud_credentials_check", "QCheckBox", "CodeExportDialog",
            "Include cloud credentials in exported code", "", "", {}, NONE, "", QSize(), 0);
        row(ce, "view_exported_code_check", "QCheckBox", "CodeExportDialog", "View code after export is completed", "", "", {},
            NONE, "", QSize(), 1);
        // ---- spreadsheet round trip
        const char* xl = "excel_prep";
        row(xl, "frame", "QFrame", "XLPrepDialog", "", "", "");
        row(xl, "label_10", "QLabel", "frame", "Step 1) Export to Excel", "", "Preferred/Fixed");
        row(xl, "frame_7", "QFrame", "frame", "", "", "Preferred/Fixed");
        row(xl, "label_11", "QLabel", "frame_7", "Sampling: ", "", "Fixed/Preferred");
        // A combo box has no "text" property, so the empty text in this row is not compared. Its
        // single entry is checked in excel_prep_details().
        row(xl, "samplingTechniqueComboBox", "QComboBox", "frame_7", "", "", "Fixed/Fixed");
        row(xl, "numberofRowsLineEdit", "QLineEdit", "frame_7", "", "", "Fixed/Fixed");
        row(xl, "label_12", "QLabel", "frame_7", "rows", "", "Fixed/Fixed");
        row(xl, "exportPushButton", "QPushButton", "frame_7", "Export to Excel",
            "Export to Excel with the necessary metadata \nto be able to detect changes later", "Fixed/Fixed", {}, NONE,
            ":/rc/img/xl_prep/excel_export.png", QSize(32, 32));
        row(xl, "frame_2", "QFrame", "XLPrepDialog", "", "", "");
        row(xl, "label_5", "QLabel", "frame_2", "Step 2) Edit in Excel", "", "Preferred/Fixed");
        row(xl, "step2_definition_label", "QLabel", "frame_2",
            "Analyze your data and make changes as usual. You can:\n - Delete, hide, rename columns\n - Filter values and "
            "sort\n - Manually update cells to fix data quality issues\n - Apply 200+ Excel formulas to create new columns\n"
            " - You can also use Google Sheets or other Excel compatible app",
            "", "Fixed/Fixed");
        row(xl, "frame_3", "QFrame", "XLPrepDialog", "", "", "");
        row(xl, "label_9", "QLabel", "frame_3", "Step 3) Import changes", "", "Preferred/Fixed");
        row(xl, "frame_6", "QFrame", "frame_3", "", "", "");
        row(xl, "step3_definition_label", "QLabel", "frame_6",
            "Once done with Excel, you can import here and \nVantora AI will detect the changes you made.\n\nYou can then "
            "review and apply the detected \nchanges to your worksheet..",
            "", "Fixed/Fixed");
        row(xl, "importPushButton", "QPushButton", "frame_6", "Import from Excel",
            "Import an Excel file to detect changes, \nor import a previously detected changes file (*.dp)", "Fixed/Fixed", {},
            NONE, ":/rc/img/xl_prep/excel_import.png", QSize(32, 32));
        // ---- about
        row("about", "header_img_label", "QLabel", "about_dialog", "header_img", "", "Fixed/Fixed");
        row("about", "header_label", "QLabel", "about_dialog", "About vantora", "", "Expanding/Fixed");
        // ---- activity log
        row("activity_log", "activityLogsTextEdit", "QPlainTextEdit", "ActivityLogDialog", "", "", "");
        row("activity_log", "live_logs_button", "QPushButton", "ActivityLogDialog", "Live logs", "", "");
        // ---- text editor
        row("flex_edit", "mainPlainTextEdit", "QPlainTextEdit", "FlexEditDialog", "", "", "");
        row("flex_edit", "firstPushButton", "QPushButton", "FlexEditDialog", "first", "", "");
        row("flex_edit", "secondPushButton", "QPushButton", "FlexEditDialog", "second", "", "");
        // ---- test form
        row("test_run", "tabWidget", "QTabWidget", "TestDialog", "", "", "");
        // The parent is the page "tab" and not tabWidget, because the tree lies in the layout of
        // that page.
        row("test_run", "test1TreeView", "QTreeView", "tab", "", "", "");
        row("test_run", "frame", "QFrame", "tab", "", "", "");
        row("test_run", "test1LineEdit", "QLineEdit", "frame", "", "", "");
        row("test_run", "test1PushButton", "QPushButton", "frame", "Test 1", "", "");
        row("test_run", "test2PushButton", "QPushButton", "frame", "Test 2", "", "");
        row("test_run", "test1Label", "QLabel", "frame", "TextLabel", "", "");
    }

    void widgets() {
        QFETCH(QString, form);
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, parent);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        QFETCH(QString, policy);
        QFETCH(QSize, min);
        QFETCH(QSize, max);
        QFETCH(QString, image);
        QFETCH(QSize, icon);
        QFETCH(int, checked);
        // A row may pass {} for the minimum, which is the invalid size (-1, -1), while a widget
        // without a minimum reports (0, 0). Without this step such rows would fail at the
        // minimumSize() check.
        if (!min.isValid()) min = QSize(0, 0);
        Built b = build(form);
        // Searches all levels below the dialog, so nested widgets are found by name alone and
        // their place in the tree is checked separately by the parent comparison.
        auto* w = b.dialog->findChild<QWidget*>(name);
        QVERIFY(w);
        // Compares the exact class name, so a widget replaced by a subclass with its own Q_OBJECT
        // fails, even though it would behave like the base class.
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), cls);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        // Reading "text" as a property lets one line serve labels, check boxes and push buttons.
        // Line edits go through their own accessor in the next branch, and widgets without the
        // property, such as frames and tree views, are not compared.
        if (w->property("text").isValid() && !qobject_cast<QLineEdit*>(w)) QCOMPARE(w->property("text").toString(), text);
        else if (auto* e = qobject_cast<QLineEdit*>(w)) QCOMPARE(e->text(), text);
        QCOMPARE(w->toolTip(), tip);
        // Rows that name a policy also require both stretch factors to be 0. With an empty policy
        // neither is looked at.
        if (!policy.isEmpty()) {
            QCOMPARE(policy_text(w->sizePolicy()), policy);
            QCOMPARE(w->sizePolicy().horizontalStretch(), 0);
            QCOMPARE(w->sizePolicy().verticalStretch(), 0);
        }
        QCOMPARE(w->minimumSize(), min);
        QCOMPARE(w->maximumSize(), max);
        // Covers push buttons and check boxes alike, so a check box that gained an icon would fail
        // on the empty image column.
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            QVERIFY(!button->isDown());
            if (auto* push = qobject_cast<QPushButton*>(w)) QVERIFY(!push->isFlat());
            if (image.isEmpty()) {
                QVERIFY(button->icon().isNull());
            } else {
                // Loads the image by its path first. This is what proves that the resource exists,
                // because an icon made from a file name counts as non-null even when the file
                // cannot be found.
                QVERIFY(!QPixmap(image).isNull());
                QVERIFY(!button->icon().isNull());
                QCOMPARE(button->iconSize(), icon);
            }
            // 0 and 1 are the expected states of check boxes; push buttons carry -1 and are
            // skipped.
            if (checked >= 0) QCOMPARE(button->isChecked(), checked == 1);
        }
    }

    // One row per layout, checked by layouts(). The expected strings are in the format of the
    // vnt_test helpers: a box layout lists widgets, nested layouts and spacers by name, with a
    // spacer's width and height, and a grid lists "name@row,column".
    void layouts_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("items");  // box layouts: names in order; grids: cells in order
        QTest::addColumn<QMargins>("margins");   // (-1, ...): not checked
        // "any" skips the margin check, while "zero" demands margins of exactly 0 on all four
        // sides.
        const QMargins any(-1, -1, -1, -1), zero(0, 0, 0, 0);
        // A cell with an alignment carries its numeric value after a slash. AlignHCenter is 4, so
        // the first cell of gridLayout_2 is expected as "pandasCheckBox@2,0/4".
        const QString hc = QString::number(int(Qt::AlignHCenter));
        QTest::newRow("code_export verticalLayout_3")
            << "code_export" << "verticalLayout_3"
            << QStringList{"horizontalLayout_2", "frame_3", "gridLayout", "buttonBox"} << QMargins(15, 15, 15, 15);
        QTest::newRow("code_export horizontalLayout_2") << "code_export" << "horizontalLayout_2"
                                                        << QStringList{"header_img_label", "spacer 10x10", "title_label"} << any;
        QTest::newRow("code_export horizontalLayout") << "code_export" << "horizontalLayout"
                                                      << QStringList{"frame", "spacer 5x5", "frame_2"} << QMargins(5, 10, 5, 15);
        QTest::newRow("code_export verticalLayout") << "code_export" << "verticalLayout" << QStringList{"gridLayout_2"} << zero;
        QTest::newRow("code_export verticalLayout_2") << "code_export" << "verticalLayout_2" << QStringList{"gridLayout_3"}
                                                      << zero;
        // The cells are not sorted by position: data_platform_label is in row 0 yet comes tenth.
        // Changing the order in which the form adds items therefore fails this row even if the
        // dialog looks the same.
        QTest::newRow("code_export gridLayout_2")
            << "code_export" << "gridLayout_2"
            << QStringList{"pandasCheckBox@2,0/" + hc, "spacer@7,1", "pandasPushButton@2,1", "rapidsCheckBox@4,0",
                           "rapidsPushButton@4,1", "sparkCheckBox@8,0/" + hc, "spacer@1,1", "daskPushButton@3,1",
                           "spacer@5,1", "data_platform_label@0,1/" + hc, "sparkPushButton@8,1", "daskCheckBox@3,0",
                           "rapidsDaskCheckBox@6,1"}
            << any;
        // The spacer at row 5, column 1 is the one whose vertical policy code_export_details()
        // checks.
        QTest::newRow("code_export gridLayout_3")
            << "code_export" << "gridLayout_3"
            << QStringList{"jupyterCheckBox@4,0",   "spacer@1,1",          "code_template_label@0,1/" + hc,
                           "spacer@5,1",            "pythonLibCheckBox@3,0", "airflowPushButton@2,1",
                           "jupyterPushButton@4,1", "airflowCheckBox@2,0", "pythonLibPushButton@3,1"}
            << any;
        QTest::newRow("code_export gridLayout")
            << "code_export" << "gridLayout"
            << QStringList{"save_conn_to_file_check@2,1", "export_name_label@0,0", "export_name_edit@0,1",
                           "save_cloud_credentials_check@3,1", "view_exported_code_check@1,1"}
            << QMargins(5, 0, 5, 10);
        QTest::newRow("excel_prep verticalLayout_7")
            << "excel_prep" << "verticalLayout_7" << QStringList{"frame", "frame_2", "frame_3", "spacer 1x1", "buttonBox"}
            << QMargins(24, 24, 24, 24);
        QTest::newRow("excel_prep verticalLayout_6") << "excel_prep" << "verticalLayout_6"
                                                     << QStringList{"label_10", "spacer 20x10", "frame_7"}
                                                     << QMargins(15, 15, 15, 15);
        QTest::newRow("excel_prep horizontalLayout_4")
            << "excel_prep" << "horizontalLayout_4"
            << QStringList{"label_11", "samplingTechniqueComboBox", "numberofRowsLineEdit", "label_12", "spacer 10x1",
                           "exportPushButton"}
            << zero;
        QTest::newRow("excel_prep verticalLayout_4") << "excel_prep" << "verticalLayout_4"
                                                     << QStringList{"label_5", "spacer 20x10", "step2_definition_label"}
                                                     << QMargins(15, 15, 15, 15);
        QTest::newRow("excel_prep verticalLayout_5") << "excel_prep" << "verticalLayout_5"
                                                     << QStringList{"label_9", "spacer 20x10", "frame_6"}
                                                     << QMargins(15, 15, 15, 15);
        // Two spacers in a row stand between the text and the button. excel_prep_details() checks
        // the effect, that the button stays at the right edge when the dialog grows.
        QTest::newRow("excel_prep horizontalLayout_3")
            << "excel_prep" << "horizontalLayout_3"
            << QStringList{"step3_definition_label", "spacer 30x1", "spacer 1x0", "importPushButton"} << zero;
        QTest::newRow("about verticalLayout")
            << "about" << "verticalLayout"
            << QStringList{"top_horizontal_layout", "spacer 5x5", "summary_label_2", "spacer 20x20", "buttonBox"}
            << QMargins(20, 20, 15, 20);
        QTest::newRow("about top_horizontal_layout") << "about" << "top_horizontal_layout"
                                                     << QStringList{"head_img_vertica_layout", "summary_vertical_layout"} << any;
        // Its margins are not compared here; about_details() checks the right and bottom ones.
        QTest::newRow("about head_img_vertica_layout") << "about" << "head_img_vertica_layout"
                                                       << QStringList{"header_img_label"} << any;
        QTest::newRow("about summary_vertical_layout") << "about" << "summary_vertical_layout"
                                                       << QStringList{"header_label"} << any;
        QTest::newRow("activity_log verticalLayout") << "activity_log" << "verticalLayout"
                                                     << QStringList{"activityLogsTextEdit", "horizontalLayout"} << any;
        QTest::newRow("activity_log horizontalLayout") << "activity_log" << "horizontalLayout"
                                                       << QStringList{"live_logs_button", "buttonBox"} << any;
        QTest::newRow("flex_edit verticalLayout") << "flex_edit" << "verticalLayout"
                                                  << QStringList{"mainPlainTextEdit", "horizontalLayout"} << any;
        QTest::newRow("flex_edit horizontalLayout") << "flex_edit" << "horizontalLayout"
                                                    << QStringList{"firstPushButton", "secondPushButton", "buttonBox"} << any;
        QTest::newRow("test_run verticalLayout_2") << "test_run" << "verticalLayout_2" << QStringList{"tabWidget", "buttonBox"}
                                                   << any;
        QTest::newRow("test_run verticalLayout") << "test_run" << "verticalLayout" << QStringList{"test1TreeView", "frame"}
                                                 << any;
        QTest::newRow("test_run horizontalLayout")
            << "test_run" << "horizontalLayout"
            << QStringList{"test1LineEdit", "test1PushButton", "test2PushButton", "test1Label"} << any;
        // The one layout expected to hold nothing, so an item added to it would fail this row.
        QTest::newRow("test_run verticalLayout_3") << "test_run" << "verticalLayout_3" << QStringList{} << any;
    }

    void layouts() {
        QFETCH(QString, form);
        QFETCH(QString, layout);
        QFETCH(QStringList, items);
        QFETCH(QMargins, margins);
        Built b = build(form);
        // Nested layouts are QObject children of the layout around them, so a search from the
        // dialog reaches them at any depth.
        auto* l = b.dialog->findChild<QLayout*>(layout);
        QVERIFY(l);
        // A grid needs the position of each item as well as its name, so it has its own helper.
        // Other layouts are fully described by the order of their items.
        if (auto* grid = qobject_cast<QGridLayout*>(l)) QCOMPARE(vnt_test::grid_cells(grid), items);
        else QCOMPARE(vnt_test::layout_items(l), items);
        if (margins.left() >= 0) QCOMPARE(l->contentsMargins(), margins);
    }

    // Checks what the tables have no column for: size constraints, item alignment, stacking order
    // and the tab order.
    void code_export_details() {
        Built b = build(QStringLiteral("code_export"));
        // Valid because build() makes this class for "code_export". The name and the type in the
        // cast must be changed together.
        auto* ui = static_cast<Ui::ui_code_export_form*>(b.form.get());
        QCOMPARE(ui->gridLayout_2->sizeConstraint(), QLayout::SetFixedSize);
        QCOMPARE(ui->gridLayout_3->sizeConstraint(), QLayout::SetFixedSize);
        // Item 1 of verticalLayout_3 is frame_3, the second name in its row of layouts_data().
        // Inserting an item before it would shift this index.
        QCOMPARE(ui->verticalLayout_3->itemAt(1)->alignment(), Qt::AlignHCenter | Qt::AlignTop);
        QVERIFY(ui->title_label->wordWrap());
        QCOMPARE(ui->frame_3->frameShape(), QFrame::NoFrame);
        QCOMPARE(ui->frame_3->frameShadow(), QFrame::Raised);
        // The cell must hold a spacer: itemAtPosition() returns null for an empty cell, and
        // spacerItem() returns null for a widget or a layout.
        auto* spacer = ui->gridLayout_3->itemAtPosition(5, 1)->spacerItem();
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        // Raised last: frame_3 is in front of buttonBox.
        const QObjectList kids = b.dialog->children();
        // raise() moves a widget to the end of its parent's child list, and later siblings are
        // painted over earlier ones, so a higher index means further in front.
        QVERIFY(kids.indexOf(ui->frame_3) > kids.indexOf(ui->buttonBox));
        // The tab order differs from the order on screen: sparkCheckBox is in grid row 8 but comes
        // before daskPushButton in row 3. The single "buttonBox" at the end stands for both Ok and
        // Cancel.
        QCOMPARE(tab_chain(b.dialog.get()),
                 (QStringList{"pandasCheckBox", "pandasPushButton", "rapidsCheckBox", "rapidsPushButton", "sparkCheckBox",
                              "daskPushButton", "sparkPushButton", "daskCheckBox", "rapidsDaskCheckBox", "jupyterCheckBox",
                              "pythonLibCheckBox", "airflowPushButton", "jupyterPushButton", "airflowCheckBox",
                              "pythonLibPushButton", "save_conn_to_file_check", "export_name_edit",
                              "save_cloud_credentials_check", "view_exported_code_check", "buttonBox"}));
    }

    void excel_prep_details() {
        Built b = build(QStringLiteral("excel_prep"));
        auto* ui = static_cast<Ui::ui_excel_prep_form*>(b.form.get());
        QCOMPARE(ui->samplingTechniqueComboBox->count(), 1);
        QCOMPARE(ui->samplingTechniqueComboBox->currentIndex(), 0);
        QCOMPARE(ui->samplingTechniqueComboBox->currentText(), QStringLiteral("Save All"));
        QVERIFY(ui->samplingTechniqueComboBox->itemIcon(0).isNull());
        QCOMPARE(ui->numberofRowsLineEdit->maxLength(), 7);
        // No validator is set by the form, so the limit of 7 characters is the only restriction on
        // input, and letters would be accepted too.
        QVERIFY(!ui->numberofRowsLineEdit->validator());
        // setText() obeys maxLength and cuts the nine digits to the first seven, which gives
        // 1234567.
        ui->numberofRowsLineEdit->setText(QStringLiteral("123456789"));
        QCOMPARE(ui->numberofRowsLineEdit->text(), QStringLiteral("1234567"));
        for (QFrame* f : {ui->frame, ui->frame_2, ui->frame_3}) {
            QCOMPARE(f->frameShape(), QFrame::StyledPanel);
            QCOMPARE(f->frameShadow(), QFrame::Raised);
        }
        QCOMPARE(ui->frame_6->frameShadow(), QFrame::Plain);
        QCOMPARE(ui->frame_6->lineWidth(), 0);
        QCOMPARE(ui->frame_7->frameShape(), QFrame::NoFrame);
        QVERIFY(!ui->step2_definition_label->wordWrap());
        // Growing wider: the export button keeps to the right edge of its row.
        b.dialog->show();
        // Well above the built size of 611 by 649, so there is spare room in both directions for
        // the layouts to hand out.
        b.dialog->resize(1000, 900);
        // Lets pending resize and layout events run; the geometries below are read only after
        // that.
        QApplication::processEvents();
        // horizontalLayout_4 has zero margins, so the button must touch the edge exactly. Both
        // sides use QRect::right(), which is left + width - 1, so that offset cancels out.
        QCOMPARE(ui->exportPushButton->geometry().right(), ui->frame_7->contentsRect().right());
        QCOMPARE(ui->importPushButton->geometry().right(), ui->frame_6->contentsRect().right());
        // 24 is the bottom margin of verticalLayout_7. With a height of 900 the contents end at
        // 899, so the button box must end at 875.
        QCOMPARE(ui->buttonBox->geometry().bottom(), b.dialog->contentsRect().bottom() - 24);
    }

    void about_details() {
        Built b = build(QStringLiteral("about"));
        auto* ui = static_cast<Ui::about_dialog*>(b.form.get());
        QCOMPARE(ui->header_label->font().pointSize(), 14);
        // These two margins are read one by one, since the row for this layout in layouts_data()
        // leaves margins unchecked.
        QCOMPARE(ui->head_img_vertica_layout->contentsMargins().right(), 5);
        QCOMPARE(ui->head_img_vertica_layout->contentsMargins().bottom(), 10);
        QVERIFY(!ui->summary_label_2->wordWrap());
        QVERIFY(ui->summary_label_2->openExternalLinks());
        // With AutoText the label decides from the text itself whether it is rich text, so the
        // links depend on the text starting with HTML tags, as checked below.
        QCOMPARE(ui->summary_label_2->textFormat(), Qt::AutoText);
        // Item 2 is summary_label_2, after top_horizontal_layout and a spacer.
        QCOMPARE(ui->verticalLayout->itemAt(2)->alignment(), Qt::AlignHCenter | Qt::AlignTop);
        QCOMPARE(policy_text(ui->summary_label_2->sizePolicy()), QStringLiteral("Fixed/Fixed"));
        // text() returns the HTML source and not the rendered words, so tags and line breaks can
        // be compared too.
        const QString doc = ui->summary_label_2->text();
        QVERIFY(doc.startsWith(QStringLiteral("<html><head/><body>\n")));
        QVERIFY(doc.endsWith(QStringLiteral("</body></html>")));
        for (const char* label : {"Manage SaaS (Cloud) Subscription", "Report Issue", "Request Feature", "Feedback",
                                  "Other Questions", "Support", "View Vantora AI and other open source licenses"})
            QVERIFY2(doc.contains(QLatin1String(label)), label);
        // The list above has seven labels, so this count also notices a link that is added or
        // removed without touching any of them.
        QCOMPARE(doc.count(QStringLiteral("<a href=")), 8);
        QCOMPARE(doc.count(QStringLiteral(" | ")), 4);
    }

    void activity_log_details() {
        Built b = build(QStringLiteral("activity_log"));
        auto* ui = static_cast<Ui::ui_activity_log_form*>(b.form.get());
        QCOMPARE(ui->activityLogsTextEdit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // As built, the log view can be edited; a dialog that wants it read-only has to set that
        // itself.
        QVERIFY(!ui->activityLogsTextEdit->isReadOnly());
        QCOMPARE(ui->activityLogsTextEdit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(ui->buttonBox->buttonRole(ui->buttonBox->button(QDialogButtonBox::Ok)), QDialogButtonBox::AcceptRole);
        // Both buttons have the accept role, which is why ok_and_cancel_data() expects Accepted
        // for Save as well as for Ok.
        QCOMPARE(ui->buttonBox->buttonRole(ui->buttonBox->button(QDialogButtonBox::Save)), QDialogButtonBox::AcceptRole);
    }

    void test_run_details() {
        Built b = build(QStringLiteral("test_run"));
        auto* ui = static_cast<Ui::ui_test_run_form*>(b.form.get());
        QCOMPARE(ui->tabWidget->count(), 2);
        QCOMPARE(ui->tabWidget->tabText(0), QStringLiteral("Tab 1"));
        QCOMPARE(ui->tabWidget->tabText(1), QStringLiteral("Tab 2"));
        // The first page is current as built, and it is the one that holds the tree and its row of
        // controls.
        QCOMPARE(ui->tabWidget->currentIndex(), 0);
        QCOMPARE(ui->frame->frameShape(), QFrame::StyledPanel);
        // The form attaches no model, so the tree shows nothing until code using the form sets
        // one.
        QVERIFY(!ui->test1TreeView->model());
    }

    void missing_image_leaves_empty_icon() {
        // Without the resource tree the forms still build; their icons are empty.
        qCleanupResources();
        Built b = build(QStringLiteral("code_export"));
        auto* ui = static_cast<Ui::ui_code_export_form*>(b.form.get());
        // Asks for actual pixels and not icon().isNull(), because an icon that was given a file
        // name is not null even when the file is missing.
        QVERIFY(ui->pandasPushButton->icon().pixmap(QSize(130, 40)).isNull());
        // Texts do not come from the resource tree, so they must be unchanged.
        QCOMPARE(ui->airflowPushButton->text(), QStringLiteral("  Airflow "));
        Built x = build(QStringLiteral("excel_prep"));
        QVERIFY(static_cast<Ui::ui_excel_prep_form*>(x.form.get())->exportPushButton->icon().pixmap(QSize(32, 32)).isNull());
        // Restores what initTestCase() set up, so that whatever runs later in this process finds
        // the images again.
        qInitResources();
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// its generated meta-object code has to be compiled here, where the class is visible.
VNT_TEST_MAIN(TestOutputForms)
#include "test_output_forms.moc"
