/*
 * Feeds command texts to a worksheet tab and checks which steps come out of them. The tab parses
 * the text and opens the step list editor through the replaceable hook WSTab::steps_dialog_exec;
 * the tests put a function there that notes what the dialog shows in a Seen and then accepts or
 * rejects it. After an accepted dialog the steps run on a thread, so a test waits with settle()
 * before it reads the columns or the step list. The hook is static and shared by all tabs, so
 * cleanup() puts the real dialog back. The last test drives a StepsDialog directly, without a tab.
 */
#include "test_time.h"
// Data-preparation commands from a spreadsheet round trip or a .dp file: the step list editor lists the steps
// they describe, and accepting it runs them after the worksheet's own steps.
#include "sheet_fixture.h"

#include "sheet/sheet_pane.h"
#include "sheet/steps_dialog.h"
#include "ui_ui_step_editor_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"

#include <QInputDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

using vantoracore::Step;
using vantoracore::StepType;

class TestSheetDpFile : public QObject {
    Q_OBJECT
    std::unique_ptr<vnt_test::SheetHarness> h;
    QTemporaryDir temp;

    // Runs the editor as the user would see it and answers it with `answer`.
    struct Seen {
        QString title;
        QStringList items;
        // This flag and remove_all_button start with the opposite of what the tests expect, so a
        // hook that never ran cannot pass for a correct dialog.
        bool errors_button = false;
        QString errors;
        bool remove_all_button = true;
        int calls = 0;
    };
    // The hook keeps a reference to `seen`, which therefore has to live until cleanup() replaces
    // the hook.
    static void install_editor(Seen& seen, int answer) {
        WSTab::steps_dialog_exec = [&seen, answer](StepsDialog& d) {
            ++seen.calls;
            seen.title = d.windowTitle();
            for (int i = 0; i < d.ui->stepsListWidget->count(); ++i) seen.items << d.ui->stepsListWidget->item(i)->text();
            // isHidden() reports an explicit hide() even though this dialog is never shown;
            // isVisible() would be false for every button here.
            seen.errors_button = !d.ui->showDPErrorsPushButton->isHidden();
            seen.errors = d.dp_errors;
            seen.remove_all_button = !d.ui->removeAllSteps->isHidden();
            if (answer == QDialog::Accepted) d.accept(); else d.reject();
            return answer;
        };
    }
    // A null step_thread counts as finished, since a cancelled dialog starts none.
    static bool settle(WSTab* tab) {
        return QTest::qWaitFor([tab] { return tab->ready() && (!tab->step_thread || tab->step_thread->isFinished()); },
                               vnt_test::ms(20000));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        vantoracore::log_manager_glbl().configure(temp.filePath(QStringLiteral("test.log")), false);
    }
    void init() { h = std::make_unique<vnt_test::SheetHarness>(); }
    void cleanup() {
        // The test's Seen is gone by now, so the hook that refers to it must not outlive the test.
        WSTab::steps_dialog_exec = [](StepsDialog& d) { return d.exec(); };
        h.reset();
    }

    void accepted_commands_run_after_the_steps() {
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        const QStringList before = tab->wsm->ws()->df().columns();
        QVERIFY(before.size() >= 2);
        const QString first = before.at(0), second = before.at(1);
        Seen seen;
        install_editor(seen, QDialog::Accepted);
        // Two valid commands and an unknown one. The bad line does not stop the others: both steps
        // are offered, and with the load step the list ends up with at least three.
        tab->_handle_dp_file(QStringLiteral("DELETE_COLUMNS \"%1\"\nRENAME_COLUMN \"%2\" TO \"renamed\"\nNOPE \"x\"\n")
                                 .arg(first, second),
                             QStringLiteral("one warning"));
        QCOMPARE(seen.calls, 1);
        QCOMPARE(seen.title, QStringLiteral("Detected Data Prep steps for Sheet"));
        QCOMPARE(seen.items.size(), 2);  // the refused third line is listed among the errors, not as a step
        QVERIFY(seen.errors_button);
        QVERIFY(!seen.remove_all_button);
        QVERIFY(settle(tab));
        const QStringList after = tab->wsm->ws()->df().columns();
        QVERIFY(!after.contains(first));
        QVERIFY(after.contains(QStringLiteral("renamed")));
        const std::vector<Step> steps = tab->wsm->ws()->step_list();
        QVERIFY(steps.size() >= 3);
        QVERIFY(Step::is_load_step(steps.front().step_type));  // appended, not replacing the load
        QCOMPARE(steps.back().step_type, StepType::RENAME_COLUMN);
    }

    void code_command_is_an_error_never_a_step() {
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        const QString first = tab->wsm->ws()->df().columns().at(0);
        Seen seen;
        install_editor(seen, QDialog::Accepted);
        tab->_handle_dp_file(QStringLiteral("RUN_CODE \"import os\"\nDELETE_COLUMNS \"%1\"\n").arg(first));
        QCOMPARE(seen.calls, 1);
        QCOMPARE(seen.items.size(), 1);
        QVERIFY(seen.items[0].startsWith(QStringLiteral("1) ")));
        QVERIFY(seen.errors_button);
        QVERIFY(seen.errors.startsWith(QStringLiteral("Line 1: ")));
        QVERIFY(settle(tab));
        const std::vector<Step> steps = tab->wsm->ws()->step_list();
        for (const Step& s : steps) QVERIFY(s.step_type != StepType::RUN_CODE);
        QCOMPARE(steps.back().step_type, StepType::DELETE_COLUMNS);
        QVERIFY(!tab->wsm->ws()->df().columns().contains(first));
    }

    void cancelled_or_empty_changes_nothing() {
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        Seen seen;
        install_editor(seen, QDialog::Rejected);
        tab->_handle_dp_file(QStringLiteral("DELETE_COLUMNS \"%1\"\n").arg(tab->wsm->ws()->df().columns().at(0)));
        QCOMPARE(seen.calls, 1);
        tab->_handle_dp_file(QString());  // an empty command file opens nothing
        QCOMPARE(seen.calls, 1);
        QVERIFY(settle(tab));
        QCOMPARE(tab->wsm->ws()->step_list().size(), steps_before);
    }

    void edited_commands_are_processed_again() {
        StepsDialog dialog(nullptr, {}, {}, QStringLiteral("T"), std::nullopt, QStringLiteral("NOPE \"a\"\n"));
        QCOMPARE(dialog.ui->stepsListWidget->count(), 0);
        QVERIFY(!dialog.dp_errors.isEmpty());
        // Set from the start, although the only command was refused and no step is listed.
        QVERIFY(dialog.change_made);
        // The command editor is a multi-line input dialog: type new commands into it.
        QTimer::singleShot(0, [&dialog] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* input = qobject_cast<QInputDialog*>(w); input && input->isVisible()) {
                    QCOMPARE(input->windowTitle(), QStringLiteral("Excel Data Prep"));
                    input->setTextValue(QStringLiteral("DELETE_COLUMNS \"a\"\n"));
                    input->accept();
                    return;
                }
        });
        // The click does not return until the modal input dialog closes. The zero timer was queued
        // first so that its handler runs inside that dialog's event loop; queued afterwards it
        // would come too late.
        QTest::mouseClick(dialog.ui->editDPPushButton, Qt::LeftButton);
        QCOMPARE(dialog.ui->stepsListWidget->count(), 1);
        QVERIFY(dialog.dp_errors.isEmpty());
        QVERIFY(dialog.ui->showDPErrorsPushButton->isHidden());
    }
};

VNT_TEST_MAIN(TestSheetDpFile)
#include "test_sheet_dp_file.moc"
