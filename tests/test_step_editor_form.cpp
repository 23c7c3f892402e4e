// The step list form as built: widgets, texts, icons, order, and OK/Cancel acting through the form alone.
#include "test_common.h"

#include "base/asset_bundle.h"
#include "../vantora/sheet/ui_ui_step_editor_form.h"

#include <QtWidgets>

namespace {

// Walks Qt's focus chain, which is a ring, from the widget after `top` until it comes back to
// `top`, and returns the object names in Tab order. A button inside a QDialogButtonBox is reported
// under the fixed name buttonBox, so the order of OK and Cancel within the box does not matter.
QStringList tab_chain(QWidget* top) {
    QStringList names;
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain()) {
        // The dialog is not shown when this runs, so isVisible() would be false for its children;
        // isVisibleTo() asks whether they would appear if `top` did.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(top)) continue;
        if (qobject_cast<QDialogButtonBox*>(w->parentWidget())) names << QStringLiteral("buttonBox");
        else if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) names << w->objectName();
    }
    // OK and Cancel each add buttonBox; only the first entry of a repeated name is kept.
    names.removeDuplicates();
    return names;
}

}  // namespace

// Each case builds its own dialog and form, so widget state does not carry over. The registered
// resources are shared by the whole process, and a case that removes them must put them back.
class TestStepEditorForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qInitResources(); }

    void buttons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("image");  // empty: no icon
        QTest::newRow("removeStep") << "removeStep" << "Remove Step"
                                    << "Removes the selected step from the Worksheet data cleaning steps"
                                    << ":/rc/img/toolbar/terminate.png";
        QTest::newRow("removeAllSteps") << "removeAllSteps" << "Remove all" << "" << "";
        QTest::newRow("viewEditStepPushButton") << "viewEditStepPushButton" << "Edit Step" << ""
                                                << ":/rc/img/mini/pencil.png";
        QTest::newRow("editDPPushButton") << "editDPPushButton" << "Manually edit detected steps" << ""
                                          << ":/rc/img/mini/pencil.png";
        QTest::newRow("showDPErrorsPushButton") << "showDPErrorsPushButton" << "Show Errors / Warnings" << ""
                                                << ":/rc/img/error.png";
    }

    // Runs once per row of buttons_data(). The button is looked up by object name, not through the
    // `ui` member, so a renamed widget fails here.
    void buttons() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        QFETCH(QString, image);
        QDialog d;
        Ui::ui_step_editor_form ui;
        ui.setupUi(&d);
        auto* b = d.findChild<QPushButton*>(name);
        QVERIFY(b);
        QCOMPARE(b->parentWidget(), &d);
        QCOMPARE(b->text(), text);
        QCOMPARE(b->toolTip(), tip);
        // Checks the explicit hide flag, since isVisible() is false in a dialog that was never
        // shown.
        QVERIFY(!b->isHidden());
        QVERIFY(b->isEnabled());
        QVERIFY(!b->isDefault());
        if (image.isEmpty()) {
            QVERIFY(b->icon().isNull());
        } else {
            // Loading the image by itself first tells a picture absent from the resources apart
            // from a button that was given no icon.
            QVERIFY(!QPixmap(image).isNull());
            QVERIFY(!b->icon().isNull());
            // value(0) yields an invalid QSize on an empty list, which fails the comparison
            // instead of indexing out of range. Only sizes are compared, so a different picture of
            // the same size would pass.
            QCOMPARE(b->icon().availableSizes(QIcon::Normal, QIcon::Off).value(0), QPixmap(image).size());
        }
        // A second translation pass must leave the text and tip as they were.
        ui.retranslateUi(&d);
        QCOMPARE(b->text(), text);
        QCOMPARE(b->toolTip(), tip);
    }

    void dialog_and_tree() {
        QDialog d;
        Ui::ui_step_editor_form ui;
        ui.setupUi(&d);
        QCOMPARE(d.objectName(), QStringLiteral("StepsDialog"));
        QCOMPARE(d.windowModality(), Qt::ApplicationModal);
        QVERIFY(d.isModal());
        QCOMPARE(d.size(), QSize(986, 643));
        QCOMPARE(d.windowTitle(), QStringLiteral("Steps"));
        // An owner's own title has to survive retranslation, so retranslateUi() must not set the
        // window title.
        d.setWindowTitle(QStringLiteral("Detected Data Prep steps for t"));
        ui.retranslateUi(&d);
        QCOMPARE(d.windowTitle(), QStringLiteral("Detected Data Prep steps for t"));

        QCOMPARE(ui.verticalLayout->objectName(), QStringLiteral("verticalLayout"));
        QCOMPARE(ui.horizontalLayout->objectName(), QStringLiteral("horizontalLayout"));
        QCOMPARE(d.layout(), ui.verticalLayout);
        QCOMPARE(ui.verticalLayout->count(), 2);
        QCOMPARE(ui.verticalLayout->itemAt(0)->widget(), ui.stepsListWidget);
        QCOMPARE(ui.verticalLayout->itemAt(1)->layout(), ui.horizontalLayout);
        const QList<QWidget*> row{ui.removeStep,       ui.removeAllSteps,         ui.viewEditStepPushButton,
                                  ui.editDPPushButton, ui.showDPErrorsPushButton, ui.buttonBox};
        // The count is checked before the loop, so itemAt(i) is valid for each index and an extra
        // spacer or widget in the row is caught.
        QCOMPARE(ui.horizontalLayout->count(), row.size());
        for (int i = 0; i < row.size(); ++i) QCOMPARE(ui.horizontalLayout->itemAt(i)->widget(), row.at(i));

        QCOMPARE(ui.stepsListWidget->objectName(), QStringLiteral("stepsListWidget"));
        QCOMPARE(ui.stepsListWidget->parentWidget(), &d);
        QCOMPARE(ui.stepsListWidget->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(ui.stepsListWidget->iconSize(), QSize(20, 20));
        QVERIFY(ui.stepsListWidget->wordWrap());
        QCOMPARE(ui.stepsListWidget->count(), 0);
        // -1 means no current row, as expected of an empty list.
        QCOMPARE(ui.stepsListWidget->currentRow(), -1);
        QCOMPARE(ui.buttonBox->objectName(), QStringLiteral("buttonBox"));
        QCOMPARE(ui.buttonBox->orientation(), Qt::Horizontal);
        QCOMPARE(ui.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QVERIFY(!ui.buttonBox->centerButtons());

        // One pencil icon shared by both edit buttons; only removeStep has a tool tip.
        QCOMPARE(ui.viewEditStepPushButton->icon().cacheKey(), ui.editDPPushButton->icon().cacheKey());
        // The search is recursive, so inner widgets of the list, such as its viewport, are covered
        // too; the button box's direct children are skipped.
        for (QWidget* w : d.findChildren<QWidget*>())
            if (w != ui.removeStep && !qobject_cast<QDialogButtonBox*>(w->parentWidget())) QCOMPARE(w->toolTip(), QString());

        QCOMPARE(tab_chain(&d), (QStringList{"stepsListWidget", "removeStep", "removeAllSteps", "viewEditStepPushButton",
                                             "editDPPushButton", "showDPErrorsPushButton", "buttonBox"}));
    }

    // The enum values travel as int, and the case casts the button back to StandardButton before
    // the click.
    void ok_and_cancel_end_the_dialog_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("Ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }

    void ok_and_cancel_end_the_dialog() {
        QFETCH(int, button);
        QFETCH(int, result);
        QDialog d;
        Ui::ui_step_editor_form ui;
        ui.setupUi(&d);
        // An owner's handler on accepted runs after the form's own accept.
        int result_seen_by_owner = -1;
        // Direct connections run in the order they were made, so the form's accept has already set
        // the result when this reads it. If the form's connection came later, the value seen would
        // still be the 0 that exec() starts from.
        QObject::connect(ui.buttonBox, &QDialogButtonBox::accepted, &d, [&] { result_seen_by_owner = d.result(); });
        // exec() blocks in its own event loop, so the click is queued beforehand and fires once
        // that loop runs. A button that did not end the dialog would leave exec() waiting.
        QTimer::singleShot(0, &d, [&] {
            QTest::mouseClick(ui.buttonBox->button(QDialogButtonBox::StandardButton(button)), Qt::LeftButton);
        });
        QCOMPARE(d.exec(), result);
        // For Ok the handler sees Accepted (1); for Cancel the accepted signal never fires and the
        // initial -1 stays.
        QCOMPARE(result_seen_by_owner, result == QDialog::Accepted ? int(QDialog::Accepted) : -1);
    }

    void missing_image_leaves_text_only() {
        qCleanupResources();
        QDialog d;
        Ui::ui_step_editor_form ui;
        ui.setupUi(&d);
        // Restored before the first check, because a failing QVERIFY or QCOMPARE returns at once
        // and would leave later cases without images.
        qInitResources();
        // An empty size list shows that no pixmap was loaded for the icon.
        QVERIFY(ui.removeStep->icon().availableSizes().isEmpty());
        QCOMPARE(ui.removeStep->text(), QStringLiteral("Remove Step"));
        QCOMPARE(ui.showDPErrorsPushButton->text(), QStringLiteral("Show Errors / Warnings"));
    }
};

VNT_TEST_MAIN(TestStepEditorForm)
#include "test_step_editor_form.moc"
