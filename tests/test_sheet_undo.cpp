// Undo, redo and the step list editor of a worksheet tab, on real data: steps are re-run, never restored,
// and a re-run never writes the files that steps of the list once wrote.
#include "sheet_fixture.h"
#include "test_common.h"
#include "worker_double.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"
#include "sheet/steps_dialog.h"
#include "explorer/explore_task.h"
#include "dialogs/flex_edit_dialog.h"
#include "../vantora/dialogs/ui_ui_flex_edit_form.h"
#include "../vantora/sheet/ui_ui_step_editor_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/log.h"
#include "vantoracore/worksheet.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

using vantoracore::ActivityLog;
using vantoracore::CloudNodePtr;
using vantoracore::ConnConfPtr;
using vantoracore::LocalFileConnConf;
using vantoracore::SamplingSettings;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vnt_test::columns;
using vnt_test::ModalWatcher;
using vnt_test::rename_step;

namespace {

// The parameter is a list even for one column, so the single name is wrapped in a QStringList.
Step delete_step(const QString& col) {
    return Step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, QStringList{col}}});
}

// Reduces a step list to its types, so one QCOMPARE covers both length and order. Parameters are
// lost on the way: two renames with different names compare equal, so tests that care about
// parameters look at the steps themselves.
std::vector<StepType> types_of(const std::vector<Step>& steps) {
    std::vector<StepType> out;
    for (const Step& s : steps) out.push_back(s.step_type);
    return out;
}

// Counts the activity log entries whose text matches exactly. The tests use the number to tell
// whether a re-run was requested, and how often, even where the resulting data would look the
// same.
int count_entries(WSTab* tab, const QString& text) {
    int n = 0;
    for (const ActivityLog& a : tab->wsm->ws()->activity_log_list())
        if (a.activity_text == text) ++n;
    return n;
}

// Holds one replace request by value, so that its arguments can be checked after the signal
// handler has returned.
struct ReplaceRequest {
    int current_id = -1;
    CloudNodePtr node;
    ConnConfPtr conn_conf;
    SamplingSettings sampling;
    std::vector<Step> steps;
    bool replicate = false;
};

}  // namespace

// Each test function, and each row of a data-driven one, gets its own harness and so its own tab.
// The temporary directory is shared by the whole run. Most tests follow one pattern: bring a tab
// to a known step list, trigger undo, redo or the editor, wait with settle(), then compare the
// step list, redo stack, columns and log.
class TestSheetUndo : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    // Outlives the single tests, so files made here stay until the end of the run and need
    // distinct names.
    QTemporaryDir temp;

    // Spins the event loop until the tab is ready and returns false on timeout. The condition is
    // checked at once, so this only waits for a job if the triggering call has already made the
    // tab not ready by the time it returns.
    static bool settle(WSTab* tab) { return QTest::qWaitFor([tab] { return tab->ready(); }, vnt_test::ms(20000)); }

    // Reads the headers the grid model reports for display. Comparing them with columns(tab) shows
    // that the grid follows the data after a re-run.
    static QStringList grid_columns(WSTab* tab) {
        QStringList out;
        for (int c = 0; c < tab->grid_model->columnCount(); ++c)
            out << tab->grid_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return out;
    }

    // A tab over the fixture CSV with steps A (rename name -> who) and B (delete qty) run through the tab.
    WSTab* tab_with_two_steps() {
        // QVERIFY cannot be used in a function that returns a value, so each failure here is
        // passed on as a null pointer that the calling test must verify.
        WSTab* tab = h->loaded_tab();
        if (!tab) return nullptr;
        tab->_run_step(rename_step(QStringLiteral("name"), QStringLiteral("who")));
        // Step B has to start from the finished result of A, so the tab must be ready again before
        // the next step is handed over.
        if (!settle(tab)) return nullptr;
        tab->_run_step(delete_step(QStringLiteral("qty")));
        if (!settle(tab)) return nullptr;
        return tab;
    }

private Q_SLOTS:
    // The log is directed into the temporary directory, so that directory is checked first.
    void initTestCase() {
        QVERIFY(temp.isValid());
        vnt_test::use_test_log(temp);
    }
    // Qt Test calls this before every test function and every data row, so no step list or redo
    // stack carries over.
    void init() { h = std::make_unique<vnt_test::SheetHarness>(); }
    // Runs after failed tests too, so the harness is gone before the next one is built.
    void cleanup() { h.reset(); }

    // ---- undo and redo

    void undo_redo_walk() {
        // Set up before the first step, so a message box raised by any later step is recorded and
        // fails the check further down.
        ModalWatcher watcher;
        WSTab* tab = tab_with_two_steps();
        QVERIFY(tab);
        const QStringList base = {"id", "price", "name", "flag", "when", "qty"};
        const QStringList after_a = {"id", "price", "who", "flag", "when", "qty"};
        const QStringList after_b = {"id", "price", "who", "flag", "when"};
        QCOMPARE(columns(tab), after_b);
        QTableView* view = tab->ui->table_view;
        // The keys are sent to the table view as a user would press them, so the test waits for it
        // to hold the focus before the first shortcut.
        view->setFocus();
        QVERIFY(QTest::qWaitFor([view] { return view->hasFocus(); }));

        // Ctrl+Z: A re-runs from the loaded data; B waits on the redo stack.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(settle(tab));
        QCOMPARE(types_of(tab->wsm->ws()->step_list()), (std::vector<StepType>{StepType::LOAD, StepType::RENAME_COLUMN}));
        // An undone step moves from the end of the worksheet's list to the end of undo_step_list,
        // so the last entry there is the next to be redone.
        QCOMPARE(types_of(tab->undo_step_list), std::vector<StepType>{StepType::DELETE_COLUMNS});
        QCOMPARE(columns(tab), after_a);
        QCOMPARE(grid_columns(tab), after_a);
        // Neither the rename nor the column delete touches rows, so the three loaded rows must
        // still be there.
        QCOMPARE(tab->grid_model->rowCount(), 3);

        // Again: nothing is left to re-run; the stack holds B then A.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(settle(tab));
        QCOMPARE(types_of(tab->wsm->ws()->step_list()), std::vector<StepType>{StepType::LOAD});
        QCOMPARE(types_of(tab->undo_step_list),
                 (std::vector<StepType>{StepType::DELETE_COLUMNS, StepType::RENAME_COLUMN}));
        QCOMPARE(columns(tab), base);
        // The second undo is logged with the same text although only the load step remained, hence
        // two entries for two key presses.
        QCOMPARE(count_entries(tab, QStringLiteral("Undo step requested, applying all steps from start")), 2);

        // Ctrl+Y twice: A, then B, each on the current data.
        QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
        QVERIFY(settle(tab));
        QCOMPARE(columns(tab), after_a);
        // Redo takes from the end: of DELETE, RENAME it ran RENAME, which leaves DELETE for the
        // next key press.
        QCOMPARE(types_of(tab->undo_step_list), std::vector<StepType>{StepType::DELETE_COLUMNS});
        QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
        QVERIFY(settle(tab));
        QCOMPARE(columns(tab), after_b);
        QCOMPARE(grid_columns(tab), after_b);
        QVERIFY(tab->undo_step_list.empty());
        QCOMPARE(types_of(tab->wsm->ws()->step_list()),
                 (std::vector<StepType>{StepType::LOAD, StepType::RENAME_COLUMN, StepType::DELETE_COLUMNS}));
        QCOMPARE(count_entries(tab, QStringLiteral("Redo step requested")), 2);
        // Checked before the next key press, which raises a box on purpose. The count of exactly
        // one below depends on no earlier box.
        VNT_VERIFY_NO_BOX(watcher.boxes);

        // Nothing left to redo.
        QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("No Steps found to redo."));
    }

    // Each row is a refusal with its own text. The empty step list is reported as an error with a
    // prefix, the other two as plain messages.
    void refusals_data() {
        QTest::addColumn<int>("kind");  // 0: no step at all, 1: only the load step, 2: nothing undone
        QTest::addColumn<QString>("text");
        QTest::newRow("undo without steps") << 0 << QStringLiteral("An error occurred:\n\nNo Steps found to undo.");
        QTest::newRow("undo of the load step") << 1 << QStringLiteral("Cannot undo first data loading step.");
        QTest::newRow("redo with nothing undone") << 2 << QStringLiteral("No Steps found to redo.");
    }

    void refusals() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        ModalWatcher watcher;
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        const Step kept = rename_step(QStringLiteral("a"), QStringLiteral("b"));
        // A made-up step is put on the redo stack so that a refused undo which cleared or extended
        // the stack would be noticed.
        tab->undo_step_list = {kept};
        // Kind 0 removes even the load step. Kind 1 needs no setup, as a freshly loaded tab holds
        // the load step only.
        if (kind == 0) tab->wsm->update_steps({});
        if (kind == 2) tab->undo_step_list.clear();
        // Both snapshots are copies taken after the setup, so the final comparison is against the
        // prepared state and not the state after loading.
        const auto before = tab->wsm->ws()->step_list();
        const auto redo_before = tab->undo_step_list;
        if (kind == 2)
            tab->on_redo();
        else
            tab->on_undo();
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, text);
        QVERIFY(tab->ready());
        // A refusal must come before any job is created, not merely end with the tab ready again.
        QVERIFY(!tab->step_thread);
        QCOMPARE(types_of(tab->wsm->ws()->step_list()), types_of(before));
        QCOMPARE(types_of(tab->undo_step_list), types_of(redo_before));
    }

    void busy_tab_refuses_undo_and_redo() {
        ModalWatcher watcher;
        WSTab* tab = tab_with_two_steps();
        QVERIFY(tab);
        // Gives redo something to do, so that its refusal can only come from the busy state and
        // not from an empty stack.
        tab->undo_step_list = {rename_step(QStringLiteral("a"), QStringLiteral("b"))};
        // Marks the tab busy without a running job, so nothing in the background can change the
        // lists while they are checked.
        tab->set_ready(false);
        tab->on_undo();
        tab->on_redo();
        // One box for each refused call, undo and redo.
        QTRY_COMPARE(watcher.boxes.size(), 2);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Worksheet is busy.."));
        QCOMPARE(tab->undo_step_list.size(), size_t(1));
        // Load, rename and delete are all still there: the refused undo took nothing off.
        QCOMPARE(tab->wsm->ws()->step_list().size(), size_t(3));
    }

    void command_after_undo_empties_redo() {
        ModalWatcher watcher;
        WSTab* tab = tab_with_two_steps();
        QVERIFY(tab);
        tab->on_undo();
        QVERIFY(settle(tab));
        QCOMPARE(tab->undo_step_list.size(), size_t(1));
        // After the undo the list is LOAD, RENAME and the stack holds the delete of qty. A new
        // command makes that undone step stale, so the stack must be emptied rather than replayed
        // on top of the delete of flag.
        tab->_run_step(delete_step(QStringLiteral("flag")));
        QVERIFY(settle(tab));
        QVERIFY(tab->undo_step_list.empty());
        tab->on_redo();
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("No Steps found to redo."));
    }

    // ---- the step list editor

    // A worksheet file from elsewhere saves over the victim in its steps: neither undo, redo nor an edited
    // step list writes there again; the SAVE stays recorded in the list.
    void side_effects_never_replay_data() {
        // The road is the way a list containing the SAVE gets re-run. It also becomes part of the
        // victim's file name.
        QTest::addColumn<QString>("road");
        QTest::newRow("undo") << "undo";
        QTest::newRow("redo") << "redo";
        QTest::newRow("step list edit") << "edit";
    }
    void side_effects_never_replay() {
        QFETCH(QString, road);
        ModalWatcher watcher;
        // The directory is shared between rows, so each road gets its own file, such as
        // victim_undo.csv.
        const QString victim = temp.filePath(QStringLiteral("victim_%1.csv").arg(road));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious,data\n1,2\n");
        }
        const QByteArray before = vnt_test::file_bytes(victim);
        const QString file = vnt_test::worksheet_saving_over(temp.path(), victim);
        QVERIFY(!file.isEmpty());
        // Building the worksheet file must leave the victim alone as well. Checking it here keeps
        // such a failure apart from one caused by opening the tab.
        QCOMPARE(vnt_test::file_bytes(victim), before);
        WSTab* tab = h->make_tab(std::make_shared<LocalFileConnConf>(file));
        QVERIFY(tab->open());
        QVERIFY(settle(tab));
        using T = StepType;
        // Opening keeps all four steps in the list, the SAVE included, while the columns below
        // show that the rename and the delete took effect and the victim's bytes show that the
        // SAVE did not write.
        QCOMPARE(types_of(tab->wsm->ws()->step_list()), (std::vector<T>{T::LOAD, T::RENAME_COLUMN, T::SAVE, T::DELETE_COLUMNS}));
        QCOMPARE(columns(tab), (QStringList{"id", "who"}));
        QCOMPARE(vnt_test::file_bytes(victim), before);

        QTableView* view = tab->ui->table_view;
        view->setFocus();
        QVERIFY(QTest::qWaitFor([view] { return view->hasFocus(); }));
        // One undo takes off the delete, so the re-run list now ends with the SAVE itself.
        if (road == QLatin1String("undo")) {
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(settle(tab));
            QCOMPARE(types_of(tab->wsm->ws()->step_list()), (std::vector<T>{T::LOAD, T::RENAME_COLUMN, T::SAVE}));
        } else if (road == QLatin1String("redo")) {
            // Two undos are needed to get the SAVE onto the redo stack: the first takes off the
            // delete, the second the SAVE. The following Ctrl+Y then redoes the SAVE directly,
            // which must record it without writing.
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(settle(tab));
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(settle(tab));
            QCOMPARE(types_of(tab->wsm->ws()->step_list()), (std::vector<T>{T::LOAD, T::RENAME_COLUMN}));
            QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
            QVERIFY(settle(tab));
            QCOMPARE(types_of(tab->wsm->ws()->step_list()), (std::vector<T>{T::LOAD, T::RENAME_COLUMN, T::SAVE}));
        } else {
            // The real editor: strike out step 4 (the delete), OK.
            bool seen = false;
            // Must be set before on_steps(), since the dialog is handled while that call is still
            // running. Any other dialog is rejected so that it cannot keep the test waiting.
            watcher.other = [&seen](QWidget* w) {
                auto* d = qobject_cast<StepsDialog*>(w);
                if (!d) return static_cast<QDialog*>(w)->reject();
                seen = true;
                // Rows count from zero, so row 3 is the fourth step, the delete.
                d->ui->stepsListWidget->setCurrentRow(3);
                QTest::mouseClick(d->ui->removeStep, Qt::LeftButton);
                d->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            };
            tab->on_steps();
            QVERIFY(seen);
            QVERIFY(settle(tab));
            QCOMPARE(types_of(tab->wsm->ws()->step_list()), (std::vector<T>{T::LOAD, T::RENAME_COLUMN, T::SAVE}));
        }
        // All three roads end with LOAD, RENAME, SAVE, so the deleted qty column is back in each
        // case and the renamed one keeps its new name.
        QCOMPARE(columns(tab), (QStringList{"id", "who", "qty"}));
        QCOMPARE(vnt_test::file_bytes(victim), before);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // The dialog is never shown. It is built from the current steps and handed straight to the OK
    // handler, which must recognise that nothing changed and start no re-run.
    void editor_ok_without_change() {
        WSTab* tab = tab_with_two_steps();
        QVERIFY(tab);
        tab->undo_step_list = {rename_step(QStringLiteral("a"), QStringLiteral("b"))};
        // A QPointer turns null when its object is destroyed, so the comparison below holds if the
        // old job is still there or has since been deleted, and fails if a new job was started.
        const QPointer<StepThread> last_job = tab->step_thread;
        StepsDialog dialog(nullptr, tab->wsm->ws()->step_list());
        tab->_on_step_editor_ok(&dialog);
        QVERIFY(tab->ready());
        QCOMPARE(tab->step_thread, last_job);
        QCOMPARE(count_entries(tab, QStringLiteral("Steps changed, applying new steps again")), 0);
        // Only a real change invalidates the redo stack, so the made-up step must survive an OK
        // without edits.
        QCOMPARE(tab->undo_step_list.size(), size_t(1));
        QCOMPARE(tab->wsm->ws()->step_list().size(), size_t(3));
    }

    void editor_removed_step_reruns() {
        ModalWatcher watcher;
        WSTab* tab = tab_with_two_steps();
        QVERIFY(tab);
        // The stack is filled by hand so that its clearing by the edited list can be seen at the
        // end.
        tab->undo_step_list = {rename_step(QStringLiteral("a"), QStringLiteral("b"))};
        // The real editor: strike out step 2 (the rename), OK.
        bool seen = false;
        watcher.other = [&seen](QWidget* w) {
            auto* d = qobject_cast<StepsDialog*>(w);
            if (!d) return static_cast<QDialog*>(w)->reject();
            seen = true;
            QCOMPARE(d->ui->stepsListWidget->count(), 3);
            // The item text is the step's position counted from one plus its friendly name, so the
            // row at index 1 starts with "2) ".
            QCOMPARE(d->ui->stepsListWidget->item(1)->text(),
                     QStringLiteral("2) ") + rename_step(QStringLiteral("name"), QStringLiteral("who")).get_friendly_name());
            d->ui->stepsListWidget->setCurrentRow(1);
            QTest::mouseClick(d->ui->removeStep, Qt::LeftButton);
            // A removed step stays in its row and is only struck out; the worksheet's list loses
            // it after OK.
            QVERIFY(d->ui->stepsListWidget->item(1)->font().strikeOut());
            d->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        };
        tab->on_steps();
        QVERIFY(seen);
        QVERIFY(settle(tab));
        QCOMPARE(types_of(tab->wsm->ws()->step_list()),
                 (std::vector<StepType>{StepType::LOAD, StepType::DELETE_COLUMNS}));
        // Without the rename, the delete of qty runs on the loaded columns, so the column is
        // called name again and not who.
        QCOMPARE(columns(tab), (QStringList{"id", "price", "name", "flag", "when"}));
        QCOMPARE(grid_columns(tab), columns(tab));
        QCOMPARE(count_entries(tab, QStringLiteral("Steps changed, applying new steps again")), 1);
        // An edited step list empties the redo stack just as a new command does.
        QVERIFY(tab->undo_step_list.empty());
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    void editor_refuses_to_remove_the_load_step() {
        ModalWatcher watcher;
        WSTab* tab = tab_with_two_steps();
        QVERIFY(tab);
        StepsDialog dialog(nullptr, tab->wsm->ws()->step_list());
        // Shown without its own modal loop, so the test can click its buttons and read its fields
        // directly between the clicks.
        dialog.show();
        dialog.ui->stepsListWidget->setCurrentRow(0);
        QTest::mouseClick(dialog.ui->removeStep, Qt::LeftButton);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Cannot remove data loading step."));
        // A refused removal must not count as a change, or OK would re-run the list for nothing.
        QVERIFY(!dialog.change_made);
        // Remove all keeps the load step only; Cancel drops it all.
        QTest::mouseClick(dialog.ui->removeAllSteps, Qt::LeftButton);
        QVERIFY(dialog.change_made);
        // Ids are positions counted from zero: the load step is 0 and stays, the rename is 1 and
        // the delete is 2.
        QCOMPARE(dialog.removed_step_id_list, (std::vector<int>{1, 2}));
        dialog.reject();
        QCOMPARE(dialog.updated_step_list.size(), size_t(3));
        QCOMPARE(tab->wsm->ws()->step_list().size(), size_t(3));
    }

    void editor_edited_filter_changes_the_rows() {
        ModalWatcher watcher;
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        // Two of the three loaded rows pass this bound. With the bound raised to 2 just one
        // passes, so the row count alone tells which filter ran.
        tab->_run_step(Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("col[id] > 1")}}));
        QVERIFY(settle(tab));
        QCOMPARE(tab->grid_model->rowCount(), 2);
        // The real editor: Edit Step on the filter, type the new bound into the text editor, OK twice.
        bool seen = false;
        // Called for both dialogs: first for the step list, then for the text editor that opens on
        // top of it. The text editor is tested for first and ends the call.
        watcher.other = [&seen](QWidget* w) {
            if (auto* editor = qobject_cast<FlexEditDialog*>(w)) {
                QPlainTextEdit* text = editor->ui->mainPlainTextEdit;
                QCOMPARE(text->toPlainText(), QStringLiteral("col[id] > 1"));
                text->setFocus();
                // The cursor goes to the end of the text, Backspace removes the 1 and typing adds
                // a 2, which turns "col[id] > 1" into "col[id] > 2".
                QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
                QTest::keyClick(text, Qt::Key_Backspace);
                QTest::keyClicks(text, QStringLiteral("2"));
                editor->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                return;
            }
            auto* d = qobject_cast<StepsDialog*>(w);
            if (!d) return static_cast<QDialog*>(w)->reject();
            // The watcher may report the step list dialog more than once. Without this guard each
            // report would queue another click on Edit Step.
            if (seen) return;
            seen = true;
            // The dialog opens with the filter, the last step, already selected, so no row is
            // chosen here.
            QCOMPARE(d->selected_step_id, 1);
            QVERIFY(d->ui->viewEditStepPushButton->isEnabled());
            // From the dialog's own loop, so the watcher can answer the editor it opens.
            QTimer::singleShot(0, d, [d] {
                // The click returns once the text editor has been closed, so the change flag can
                // be checked right after it.
                QTest::mouseClick(d->ui->viewEditStepPushButton, Qt::LeftButton);
                QVERIFY(d->change_made);
                d->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            });
        };
        tab->on_steps();
        QVERIFY(seen);
        QVERIFY(settle(tab));
        const std::vector<Step> steps = tab->wsm->ws()->step_list();
        // The edited filter takes the place of the old one and is not appended as a third step.
        QCOMPARE(types_of(steps), (std::vector<StepType>{StepType::LOAD, StepType::RUN_FILTER}));
        QCOMPARE(steps.back().step_params.value(StepParam::FILTER_EXPRESSION).toString(), QStringLiteral("col[id] > 2"));
        QCOMPARE(tab->grid_model->rowCount(), 1);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // The two rows cover both ends: everything as before except the file, and a new sampling
    // together with a worker node.
    void editor_changed_load_step_replaces_the_tab_data() {
        QTest::addColumn<bool>("other_sampling");
        QTest::addColumn<bool>("with_worker");
        QTest::newRow("same sampling, no worker") << false << false;
        QTest::newRow("other sampling, worker") << true << true;
    }

    void editor_changed_load_step_replaces_the_tab() {
        QFETCH(bool, other_sampling);
        QFETCH(bool, with_worker);
        WSTab* tab = tab_with_two_steps();
        QVERIFY(tab);
        // Stays on the stack to the end, as proof that this tab was not re-run.
        tab->undo_step_list = {rename_step(QStringLiteral("a"), QStringLiteral("b"))};
        QList<ReplaceRequest> requests;
        QObject context;
        // The signals belong to a global object that outlives this test. The context is declared
        // after the request list, so it is destroyed first, while the list the handler writes to
        // still exists.
        app_status_glbl().signals->connect_on_replace_sheet_pane(
            &context, [&requests](int current_id, const CloudNodePtr& node, const ConnConfPtr& conn,
                                  const std::shared_ptr<vantoracore::EngConf>&, const SamplingSettings& sampling,
                                  const std::vector<Step>& steps, bool replica) {
                // The arguments arrive as references, so they are copied into the list for the
                // checks after the call.
                requests.append({current_id, node, conn, sampling, steps, replica});
            });

        const SamplingSettings current = tab->sampling_settings().value();
        SamplingSettings chosen = current;
        if (other_sampling) {
            chosen.sampling_technique = QStringLiteral("Random");
            chosen.sample_size_app = 2.0;
        }
        const QString new_source = vnt_test::fixture(QStringLiteral("src_basic.tsv"));
        // Null in the row without a worker, so the node comparison further down also proves that
        // none was made up.
        const CloudNodePtr worker = with_worker ? vnt_test::make_test_node() : nullptr;
        const auto steps_before = tab->wsm->ws()->step_list();
        // The real editor: Edit Step on the load step, the explorer (a double) picks the new file, OK.
        QList<std::shared_ptr<Explore2Task>> tasks;
        // Replaces the global explorer runner with one that answers at once. It keeps each task,
        // so the test can check how the explorer was asked, and returns the new file, the worker
        // and the chosen sampling.
        explore2_runner() = [&](QWidget*, const std::shared_ptr<Explore2Task>& task) {
            tasks.append(task);
            return std::make_shared<Explore2Result>(std::make_shared<LocalFileConnConf>(new_source), nullptr, worker,
                                                    nullptr, chosen);
        };
        ModalWatcher watcher;
        bool seen = false;
        watcher.other = [&seen](QWidget* w) {
            auto* d = qobject_cast<StepsDialog*>(w);
            if (!d) return static_cast<QDialog*>(w)->reject();
            seen = true;
            d->ui->stepsListWidget->setCurrentRow(0);
            QTest::mouseClick(d->ui->viewEditStepPushButton, Qt::LeftButton);
            // An edit of the load step has a flag of its own, because it leads to a replaced tab
            // and not to a re-run in this one.
            QVERIFY(d->load_step_changed);
            d->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        };
        tab->on_steps();
        // Reset before the next check, because the lambda refers to locals of this test. A failed
        // check returns at once and would otherwise leave the global runner pointing at dead
        // variables.
        explore2_runner() = nullptr;
        QVERIFY(seen);
        // The explorer is opened once, as a path picker whose OK button reads "Select".
        QCOMPARE(tasks.size(), 1);
        QVERIFY(tasks[0]->select_path());
        QCOMPARE(tasks[0]->ok_button_text, QStringLiteral("Select"));
        VNT_VERIFY_NO_BOX(watcher.boxes);

        // The request may arrive after on_steps() has returned, so the test waits for it with the
        // event loop running.
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 10000);
        const ReplaceRequest& r = requests[0];
        // The request names this tab as the one to be replaced.
        QCOMPARE(r.current_id, tab->tab_id);
        QCOMPARE(r.node, worker);
        auto local = std::dynamic_pointer_cast<LocalFileConnConf>(r.conn_conf);
        QVERIFY(local);
        QCOMPARE(local->file_path, new_source);
        QVERIFY(r.sampling == (other_sampling ? chosen : current));
        // The sampling technique has to be in the connection settings too, not only in the
        // separate sampling argument.
        QCOMPARE(local->sampling_method.value_or(QString()), (other_sampling ? chosen : current).sampling_technique);
        // The load step is left out, since the new source travels as the connection settings. Only
        // the steps after it are passed on, in their old order.
        QCOMPARE(types_of(r.steps), (std::vector<StepType>{StepType::RENAME_COLUMN, StepType::DELETE_COLUMNS}));
        QVERIFY(!r.replicate);
        // Nothing ran here: same steps, same redo stack, no entry.
        QCOMPARE(types_of(tab->wsm->ws()->step_list()), types_of(steps_before));
        QCOMPARE(tab->undo_step_list.size(), size_t(1));
        QCOMPARE(count_entries(tab, QStringLiteral("Steps changed, applying new steps again")), 0);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// at the end of the same file, or the program would not link.
VNT_TEST_MAIN(TestSheetUndo)
#include "test_sheet_undo.moc"
