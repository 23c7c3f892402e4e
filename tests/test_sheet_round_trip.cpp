// Excel Prep on a worksheet bound to a real local worker: the workbook written through the round-trip dialog,
// edited as a spreadsheet program would save it, read back into the step list editor and applied as steps;
// command files, letter case of the endings, unchanged workbooks, a cancelled editor, and the upload offer
// of a worksheet without a worker.
#include "sheet_fixture.h"
#include "sheet_worker_fixture.h"
#include "test_common.h"
#include "file_dialog_answer.h"
#include "real_worker.h"
#include "xlsx_edit.h"
#include "zip_members.h"

#include "base/app_status.h"
#include "dialogs/xl_prep_dialog.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"
#include "sheet/steps_dialog.h"
#include "ui_ui_excel_prep_form.h"
#include "ui_ui_step_editor_form.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QListWidget>
#include <QRegularExpression>

using vantoracore::CloudNodePtr;
using vantoracore::StepType;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;

namespace {

// Oslo occurs twice while every price and id occurs once. The tests lean on this: an edit of one
// price has a single old value, whereas an edit of one Oslo cell leaves another cell with the same
// old value behind.
const QByteArray CSV = "id,city,price\n1,Oslo,10\n2,Rome,20\n3,Oslo,30\n";

}  // namespace

// One agent is launched for the whole class. Every test, and every data row of a test, gets its
// own init() and cleanup() around it, so recorded dialogs, editor calls and the typed row count
// never carry over. The temp folder is shared by all of them.
class TestSheetRoundTrip : public QObject, vnt_test::SheetWorkerCase {
    Q_OBJECT


    struct Editor {
        // Waited on by the tests; the other fields mean something only once this is 1, since their
        // defaults look like valid results.
        int calls = 0;
        QString title;
        QStringList items;
        bool was_busy = false;
    };
    // Filled by the hook from install_editor() and reset in init().
    Editor editor;

    // The default name comes back in the editor title that the round-trip test compares.
    WSTab* worker_tab(const QString& name = QStringLiteral("Cities")) {
        return load_worker_csv(CSV, name);
    }

    // Replaces the static hook that runs the step editor, so no modal loop starts and the test
    // decides the answer. The hook keeps `tab` and `this`, and stays in place until cleanup() puts
    // d.exec() back. Install it before triggering an import.
    void install_editor(WSTab* tab, int answer) {
        WSTab::steps_dialog_exec = [this, tab, answer](StepsDialog& d) {
            ++editor.calls;
            editor.title = d.windowTitle();
            editor.was_busy = !tab->ready();
            // Texts are appended, so the list matches one editor only as long as the hook ran
            // once.
            for (int i = 0; i < d.ui->stepsListWidget->count(); ++i) editor.items << d.ui->stepsListWidget->item(i)->text();
            // The dialog is really accepted or rejected, so its own handling of the result runs;
            // the returned value stands in for what exec() would have given.
            if (answer == QDialog::Accepted) d.accept(); else d.reject();
            return answer;
        };
    }

    // Answers the round-trip dialog with its export or import button; the button is clicked outside the
    // watcher's own poll so that boxes it opens are answered too. Other dialogs are recorded and closed.
    QStringList other_dialogs;
    // Cleared before each test; when empty, the export keeps whatever row count the dialog
    // proposes.
    QString export_rows;  // typed into the rows field before an export, when set
    void answer_xl_prep(const char* button) {
        const QString name = QString::fromLatin1(button);
        watcher->other = [this, name](QWidget* w) {
            if (auto* dialog = qobject_cast<XLPrepDialog*>(w)) {
                QPushButton* b = dialog->findChild<QPushButton*>(name);
                // The watcher can meet the same open dialog on several polls. The property marks
                // the button as handled, so only one click is queued.
                if (b && !b->property("vnt_clicked").toBool()) {
                    if (!export_rows.isEmpty() && dialog->ui->numberofRowsLineEdit->isEnabled()) {
                        // Selecting the old text first makes the typed digits replace it instead
                        // of being added to it.
                        dialog->ui->numberofRowsLineEdit->selectAll();
                        QTest::keyClicks(dialog->ui->numberofRowsLineEdit, export_rows);
                    }
                    b->setProperty("vnt_clicked", true);
                    // The button is the timer's context object: if the dialog is destroyed before
                    // the timer fires, the click is dropped rather than sent to a dead widget.
                    QTimer::singleShot(0, b, [b] { b->click(); });
                }
                // The dialog stays open here, because the queued click still has to reach it.
                return;
            }
            other_dialogs << QString::fromLatin1(w->metaObject()->className());
            // The cast is unchecked, so whatever else the watcher hands over must be a QDialog.
            // Rejecting it lets its modal loop end and the test go on.
            static_cast<QDialog*>(w)->reject();
        };
    }

    // A failed QVERIFY returns from this helper only: the test is marked as failed, but the caller
    // still continues into its own waits.
    static void trigger(WSTab* tab) {
        TabAction* action = tab->_find_action(QStringLiteral("xl_prep"));
        QVERIFY(action && action->popup_action);
        action->popup_action->trigger();
    }

    // Exports the tab's worksheet to `path` through the dialog, answering the open question with No.
    bool export_workbook(WSTab* tab, const QString& path) {
        vnt_test::FileDialogAnswerer files(QStringList{path});
        answer_xl_prep("exportPushButton");
        // This answer stays set after the export, so boxes of a later import in the same test go
        // through it too and get NoButton unless they carry this title.
        watcher->answer = [](const BoxSeen& b) {
            return b.title == QLatin1String("Export completed") ? QMessageBox::No : QMessageBox::NoButton;
        };
        trigger(tab);
        // The pointer is tested first because there may be no thread yet when the wait begins. The
        // box is awaited separately below, since the end of the thread does not mean that its
        // result has been shown.
        if (!QTest::qWaitFor([tab] { return tab->xl_export_thread && tab->xl_export_thread->isFinished(); }, vnt_test::ms(60000))) return false;
        // Works as a wait only while no box has been recorded before. The tests keep to this by
        // exporting right after loading the tab; with an older box in the list it would pass at
        // once.
        if (!QTest::qWaitFor([this] { return !watcher->boxes.isEmpty(); }, vnt_test::ms(20000))) return false;
        return tab->ready() && QFileInfo::exists(path);
    }

    // Imports `path` through the dialog.
    void import_file(WSTab* tab, const QString& path) {
        vnt_test::FileDialogAnswerer files(QStringList{path});
        answer_xl_prep("importPushButton");
        trigger(tab);
        // A short grace period whose result is ignored. An unchanged workbook, for example, meets
        // neither condition and uses the full 300 ms, so callers must do their own longer wait for
        // the outcome they expect.
        QTest::qWaitFor([this] { return !other_dialogs.isEmpty() || editor.calls > 0; }, 300);
    }

    // Writes `bytes` to `name` in temp and imports that file through the dialog with the step editor accepting;
    // the file's path, empty when it could not be written.
    QString import_bytes(WSTab* tab, const QString& name, const QByteArray& bytes) {
        const QString path = temp.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(bytes);
        // Closing flushes the bytes to disk before the dialog reads the file.
        f.close();
        // Must come before the import: a command file starts no job, so its editor can open as
        // soon as the file is chosen.
        install_editor(tab, QDialog::Accepted);
        import_file(tab, path);
        return path;
    }

    // Makes three separate edits, which the tests expect back as three steps: column 2 (B, id) is
    // hidden, the price header becomes cost, and both Oslo cells become Bergen. The exported file
    // is left as it was; an empty result means that an edit or the writing failed.
    QString edited_copy(const QString& exported, const QString& name) {
        vnt_test::Zip z = vnt_test::Zip::read(exported);
        if (!z.has(vnt_test::kDataSheet)) return {};
        // A reference into the archive, so the edits below are part of what z.write() saves. A
        // copy would lose them.
        QByteArray& s = z[vnt_test::kDataSheet];
        // Sheet layout: A key, B id, C city, D price; row 1 ids, row 2 headers, data from row 3.
        if (!vnt_test::hide_column(s, 2)) return {};
        if (!vnt_test::replace_cell(s, QStringLiteral("D2"), vnt_test::istr(QStringLiteral("D2"), QStringLiteral("cost")))) return {};
        // Sheet row is data row plus 2, so C3 and C5 are data rows 1 and 3, the two Oslo cells.
        // Both have to change the same way to be accepted as a step.
        for (const char* ref : {"C3", "C5"})
            if (!vnt_test::replace_cell(s, QString::fromLatin1(ref), vnt_test::istr(QString::fromLatin1(ref), QStringLiteral("Bergen"))))
                return {};
        const QString out = temp.filePath(name);
        return z.write(out) ? out : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        QVERIFY(launch_agent(QStringLiteral("round-trip")));
    }
    void cleanupTestCase() { workers.stop_all(); }
    void init() {
        open_case();
        other_dialogs.clear();
        export_rows.clear();
        editor = {};
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
    }
    void cleanup() {
        // The hook is static and still holds this test's tab, so the real exec() is put back
        // before the case is closed.
        WSTab::steps_dialog_exec = [](StepsDialog& d) { return d.exec(); };
        close_case();
    }

    // Both rows make the same edits; the second shows that a workbook is recognised whatever the
    // letter case of its ending.
    void edited_workbook_comes_back_as_steps_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("lower-case ending") << "edited.xlsx";
        QTest::newRow("upper-case ending") << "DATA.XLSX";
    }
    // Traced through: hiding id leaves city and price, the header edit turns price into cost, and
    // Oslo, Rome, Oslo becomes Bergen, Rome, Bergen.
    void edited_workbook_comes_back_as_steps() {
        QFETCH(QString, name);
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        const QString exported = temp.filePath(QStringLiteral("cities.xlsx"));
        QVERIFY(export_workbook(tab, exported));
        QCOMPARE(watcher->boxes.last().text,
                 QStringLiteral("Export to cities.xlsx is completed.\n\nWould you like to open the file in Excel?"));
        const QString edited = edited_copy(exported, name);
        QVERIFY(!edited.isEmpty());

        // Both counts are taken after the export, so the load step and the export's own box are
        // not mistaken for results of the import.
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        const int boxes_before = watcher->boxes.size();
        install_editor(tab, QDialog::Accepted);
        import_file(tab, edited);
        QTRY_COMPARE_WITH_TIMEOUT(editor.calls, 1, 60000);
        QCOMPARE(editor.title, QStringLiteral("Detected Data Prep steps for Cities"));
        QCOMPARE(editor.items.size(), 3);
        QVERIFY(!editor.was_busy);  // the tab is ready again before the editor opens
        // Accepted steps still have to run after the editor closes; reading the columns before the
        // tab settles could show the old data.
        QVERIFY(vnt_test::settled(tab, 60000));
        VNT_COMPARE_BOX_COUNT(watcher->boxes, boxes_before);  // no success message: the editor is the answer
        const std::vector<StepType> kinds = vnt_test::step_types(tab);
        QCOMPARE(kinds.size(), steps_before + 3);
        // The load step stays in front, with the detected steps added to the list rather than
        // replacing it.
        QVERIFY(vantoracore::Step::is_load_step(kinds.front()));
        QCOMPARE(vnt_test::columns(tab), (QStringList{"city", "cost"}));
        QCOMPARE(vnt_test::column_texts(vnt_test::df(tab), QStringLiteral("city")), (QStringList{"Bergen", "Rome", "Bergen"}));
        QCOMPARE(app_status_glbl().last_used_folder, temp.path());
    }

    void unchanged_workbook_says_so() {
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        const QString exported = temp.filePath(QStringLiteral("same.xlsx"));
        QVERIFY(export_workbook(tab, exported));
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        // No editor is expected, yet the hook is needed: a wrongly opened editor is then counted
        // instead of blocking the test in a modal loop.
        install_editor(tab, QDialog::Accepted);
        import_file(tab, exported);
        QTRY_VERIFY_WITH_TIMEOUT(tab->xl_import_thread && tab->xl_import_thread->isFinished(), 60000);
        // The message is awaited before the editor count is checked, because a count of 0 would
        // also hold while the import is still under way.
        QTRY_COMPARE_WITH_TIMEOUT(h->fixture->win->statusbar->currentMessage(), QStringLiteral("No changes detected in same.xlsx"),
                                  20000);
        QCOMPARE(editor.calls, 0);
        QVERIFY(tab->ready());
        QCOMPARE(tab->wsm->ws()->step_list().size(), steps_before);
    }

    // One edited cell: applied when it can be a step, otherwise a box says why (never silence).
    void one_changed_cell_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<int>("steps");  // shown in the editor; 0: no editor, a box instead
        QTest::addColumn<QString>("column");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("box");
        // D4 is data row 2, whose price 20 occurs nowhere else, so the change from 20 to 25 is
        // unambiguous and gives one step.
        QTest::newRow("unique price") << "D4" << "<c r=\"D4\"><v>25</v></c>" << 1 << "price"
                                      << QStringList{"10", "25", "30"} << "";
        // C3 is the first Oslo while C5 keeps the second, so the same old value has two outcomes.
        // The edit is refused and the column must keep all its old values.
        QTest::newRow("one of two Oslo") << "C3" << "<c r=\"C3\" t=\"inlineStr\"><is><t>Bergen</t></is></c>" << 0 << "city"
                                         << QStringList{"Oslo", "Rome", "Oslo"}
                                         << "No change in one.xlsx could be turned into a step:\n\nIn column \"city\", 1 of "
                                            "the 2 cells holding 'Oslo' were changed, not all of them the same way; such "
                                            "edits are not turned into commands";
    }
    void one_changed_cell() {
        QFETCH(QString, cell);
        QFETCH(QString, xml);
        QFETCH(int, steps);
        QFETCH(QString, column);
        QFETCH(QStringList, after);
        QFETCH(QString, box);
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        const QString exported = temp.filePath(QStringLiteral("one-export.xlsx"));
        QVERIFY(export_workbook(tab, exported));
        vnt_test::Zip z = vnt_test::Zip::read(exported);
        QVERIFY(z.has(vnt_test::kDataSheet));
        QVERIFY(vnt_test::replace_cell(z[vnt_test::kDataSheet], cell, xml));
        const QString edited = temp.filePath(QStringLiteral("one.xlsx"));
        QVERIFY(z.write(edited));
        // The export has already left a box, so the refusal is recognised as one box more than
        // this.
        const int boxes_before = watcher->boxes.size();
        install_editor(tab, QDialog::Accepted);
        import_file(tab, edited);
        QTRY_VERIFY_WITH_TIMEOUT(tab->xl_import_thread && tab->xl_import_thread->isFinished(), 60000);
        if (steps > 0) {
            QTRY_COMPARE_WITH_TIMEOUT(editor.calls, 1, 60000);
            QCOMPARE(editor.items.size(), steps);
            QVERIFY(vnt_test::settled(tab, 60000));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), boxes_before + 1, 20000);
            QCOMPARE(watcher->boxes.last().title, QStringLiteral("Excel Prep"));
            QCOMPARE(watcher->boxes.last().text, box);
            QCOMPARE(editor.calls, 0);
            QVERIFY(tab->ready());
        }
        // Checked in both cases: the accepted edit must have reached the data, and the refused one
        // must have left it alone.
        QCOMPARE(vnt_test::column_texts(vnt_test::df(tab), column), after);
    }

    // Thousands of edited cells of one column come back as one step and are all applied.
    void thousands_of_edited_cells() {
        // 499 rows stay unedited, so the test can also see that the step stops at the right row.
        const int rows = 2500, edited_rows = 2001;
        QByteArray csv = "id,v\n";
        // v is twice the id, so all old values are even and distinct. An edited value is the old
        // one plus 1, hence odd, and can never equal a value still held by another row.
        for (int i = 0; i < rows; ++i) csv += QByteArray::number(i) + ',' + QByteArray::number(i * 2) + '\n';
        WSTab* tab = load_worker_csv(csv, QStringLiteral("Many"));
        QVERIFY(tab);
        export_rows = QStringLiteral("999999");  // more than the worksheet has: all of it
        const QString exported = temp.filePath(QStringLiteral("many-export.xlsx"));
        QVERIFY(export_workbook(tab, exported));
        vnt_test::Zip z = vnt_test::Zip::read(exported);
        QVERIFY(z.has(vnt_test::kDataSheet));
        // Column C holds v, data from sheet row 3: the first 2 001 values become odd numbers no row held.
        QString sheet = QString::fromUtf8(z[vnt_test::kDataSheet]);
        // Matches one whole cell of column C, either self-closed or with content, and captures its
        // row number. The lazy parts stop at the first closing tag, so a match cannot run on into
        // the next cell; the digits right after C keep out columns such as CA.
        static const QRegularExpression cell_re(QStringLiteral("<c r=\"C(\\d+)\"[^>]*?(?:/>|>.*?</c>)"));
        QString out;
        // End of the part of `sheet` already copied. The result is built in a second string, so
        // match positions in `sheet` stay valid although the new cells differ in length.
        qsizetype last = 0;
        int changed = 0;
        for (auto it = cell_re.globalMatch(sheet); it.hasNext();) {
            const auto m = it.next();
            const int row1 = m.captured(1).toInt();
            // Keeps sheet rows 3 to 2003. A skipped cell does not move `last`, so its text is
            // copied unchanged with the next piece or with the tail.
            if (row1 < 3 || row1 >= 3 + edited_rows) continue;
            // Copies the text since the last match, then the new cell: row 3 gets 1 and row 2003
            // gets 2000 * 2 + 1 = 4001.
            out += sheet.mid(last, m.capturedStart() - last) + vnt_test::num(QStringLiteral("C%1").arg(row1), (row1 - 3) * 2 + 1);
            last = m.capturedEnd();
            ++changed;
        }
        out += sheet.mid(last);
        // Guards the test itself: if the pattern missed cells, the later checks would be judging a
        // workbook with fewer edits than intended.
        QCOMPARE(changed, edited_rows);
        z[vnt_test::kDataSheet] = out.toUtf8();
        const QString edited = temp.filePath(QStringLiteral("many.xlsx"));
        QVERIFY(z.write(edited));

        install_editor(tab, QDialog::Accepted);
        import_file(tab, edited);
        QTRY_COMPARE_WITH_TIMEOUT(editor.calls, 1, 120000);
        QCOMPARE(editor.items.size(), 1);
        QVERIFY(vnt_test::settled(tab, 120000));
        const QStringList v = vnt_test::column_texts(vnt_test::df(tab), QStringLiteral("v"));
        QCOMPARE(v.size(), rows);
        QCOMPARE(v.value(0), QStringLiteral("1"));
        // Index 2000 is the last edited row and holds 4001; index 2001 below must still hold 4002,
        // and the final row 4998.
        QCOMPARE(v.value(edited_rows - 1), QString::number((edited_rows - 1) * 2 + 1));
        QCOMPARE(v.value(edited_rows), QString::number(edited_rows * 2));  // the first row left as it was
        QCOMPARE(v.value(rows - 1), QString::number((rows - 1) * 2));
    }

    // Uses the same three edits as the successful import, so the editor does open and only the
    // rejected answer makes the difference.
    void cancelled_editor_changes_nothing() {
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        const QString exported = temp.filePath(QStringLiteral("cancel.xlsx"));
        QVERIFY(export_workbook(tab, exported));
        const QString edited = edited_copy(exported, QStringLiteral("cancel-edited.xlsx"));
        QVERIFY(!edited.isEmpty());
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        const QStringList columns_before = vnt_test::columns(tab);
        install_editor(tab, QDialog::Rejected);
        import_file(tab, edited);
        QTRY_COMPARE_WITH_TIMEOUT(editor.calls, 1, 60000);
        // Lets any work started after the rejection finish, so that a late change would show up in
        // the comparisons below.
        QVERIFY(vnt_test::settled(tab, 20000));
        QCOMPARE(tab->wsm->ws()->step_list().size(), steps_before);
        QCOMPARE(vnt_test::columns(tab), columns_before);
    }

    void command_file_opens_the_editor_at_once_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("steps");  // -1: nothing opens
        QTest::addColumn<QString>("folder");  // the last-used folder after it, under the test folder
        QTest::newRow("commands, CRLF line ends")
            << "prep.dp" << QByteArray("DELETE_COLUMNS \"id\"\r\nRENAME_COLUMN \"price\" TO \"cost\"\r\n") << 2 << "";
        QTest::newRow("upper-case ending") << "PREP.DP" << QByteArray("DELETE_COLUMNS \"id\"\n") << 1 << "";
        QTest::newRow("empty file") << "empty.dp" << QByteArray() << -1 << "";
        // A backslash separates too, whatever the platform: the name below is one file here.
        QTest::newRow("backslash in the name") << "sub\\prep.dp" << QByteArray("DELETE_COLUMNS \"id\"\n") << 1 << "/sub";
    }
    // Each file is read straight into the editor without a worker job. An empty file opens neither
    // an editor nor a box, but still updates the last-used folder.
    void command_file_opens_the_editor_at_once() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, steps);
        QFETCH(QString, folder);
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        const QString path = import_bytes(tab, name, bytes);
        QVERIFY(!path.isEmpty());
        if (steps < 0) {
            // Nothing signals that an editor will not open, so a fixed wait gives a wrong one time
            // to appear.
            QTest::qWait(500);
            QCOMPARE(editor.calls, 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(editor.calls, 1, 20000);
            QCOMPARE(editor.items.size(), steps);
            QVERIFY(!editor.was_busy);
            QVERIFY(vnt_test::settled(tab, 60000));
        }
        QVERIFY(!tab->xl_import_thread);  // a command file runs no job
        // The expected -1 for an empty file counts as no added steps here.
        QCOMPARE(tab->wsm->ws()->step_list().size(), steps_before + std::max(steps, 0));
        VNT_VERIFY_NO_BOX(watcher->boxes);
        // For the backslash name the expected folder is temp plus /sub: the part before the
        // backslash counts as a folder even where the whole name is a single file.
        QCOMPARE(app_status_glbl().last_used_folder, temp.path() + folder);
    }

    void unreadable_or_unknown_files_are_refused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // Byte E4 starts a multi-byte sequence in UTF-8 and must be followed by continuation
        // bytes. Here another E4 and a plain t follow, so decoding has to fail.
        QTest::newRow("not UTF-8") << "latin.dp" << QByteArray("RENAME_COLUMN \"city\" TO \"st\xe4\xe4t\"\n")
                                   << "Could not read latin.dp: the file is not UTF-8 text";
        // 4 * 1024 * 1024 + 1 is 4194305 bytes, one more than the limit.
        QTest::newRow("larger than 4 MiB") << "big.dp" << QByteArray(4 * 1024 * 1024 + 1, 'x') << "Could not read big.dp: the file is larger than 4 MiB";
        QTest::newRow("other ending") << "notes.txt" << QByteArray("x") << "Please choose an .xlsx or .dp file.";
    }
    // Every refusal must give exactly one box, start no job and leave the steps alone. The
    // accepting editor hook is installed by import_bytes(), so a wrongly opened editor would be
    // counted.
    void unreadable_or_unknown_files_are_refused() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        WSTab* tab = worker_tab();
        QVERIFY(tab);
        const size_t steps_before = tab->wsm->ws()->step_list().size();
        const QString path = import_bytes(tab, name, bytes);
        QVERIFY(!path.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 20000);
        QVERIFY2(watcher->boxes[0].text.contains(message), qPrintable(watcher->boxes[0].text));
        QCOMPARE(editor.calls, 0);
        QVERIFY(!tab->xl_import_thread);
        QVERIFY(tab->ready());
        QCOMPARE(tab->wsm->ws()->step_list().size(), steps_before);
    }

    // Answering Yes leads on to a further dialog, which the watcher records and rejects, so the
    // test ends with the offer and the tab is ready again.
    void worksheet_without_worker_offers_the_upload() {
        WSTab* tab = h->memory_tab(vantoracore::DataFrame::from_csv_text(QString::fromUtf8(CSV)), QStringLiteral("Local"));
        QVERIFY(tab);
        watcher->answer = [](const BoxSeen& b) {
            return b.title == QLatin1String("Ruzid Ivedur required") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        // The path serves only as a trap: a file dialog opened by mistake would be recorded in
        // `requests`, which must stay empty.
        vnt_test::FileDialogAnswerer files(QStringList{temp.filePath(QStringLiteral("never.xlsx"))});
        answer_xl_prep("importPushButton");
        trigger(tab);
        QTRY_VERIFY_WITH_TIMEOUT(!other_dialogs.isEmpty(), 20000);
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("Ruzid Ivedur required"));
        QVERIFY(files.requests.isEmpty());  // no file was asked for
        QVERIFY(!tab->xl_import_thread);
        QVERIFY(tab->ready());
    }

    // Unlike the import, the export needs no worker; it passes through the same helper and the
    // same export thread as on a worker tab.
    void export_without_worker_works() {
        WSTab* tab = h->memory_tab(vantoracore::DataFrame::from_csv_text(QString::fromUtf8(CSV)), QStringLiteral("Local"));
        QVERIFY(tab);
        const QString path = temp.filePath(QStringLiteral("local.xlsx"));
        QVERIFY(export_workbook(tab, path));
        QCOMPARE(watcher->boxes.last().title, QStringLiteral("Export completed"));
        // Reads the file back, since its mere existence would not show that it is an archive with
        // the data sheet inside.
        QVERIFY(vnt_test::Zip::read(path).has(vnt_test::kDataSheet));
    }
};

// The moc file is included after this because the Q_OBJECT class is defined in a .cpp; without it
// the class's meta-object code would be missing at link time.
VNT_TEST_MAIN(TestSheetRoundTrip)
#include "test_sheet_round_trip.moc"
