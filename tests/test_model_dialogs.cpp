// The model build status and result dialogs, driven through their widgets.
#include "box_log.h"
#include "file_dialog_answer.h"
#include "special_files.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/uncaught.h"
#include "dialogs/model_result_dialog.h"
#include "dialogs/model_status_dialog.h"

#include "vantoracore/core_def.h"

#include "ui_ui_model_outcome_form.h"
#include "ui_ui_model_progress_form.h"

#include <QDesktopServices>
#include <QTemporaryDir>
#include <QtWidgets>

using vnt_test::BoxLog;
using vnt_test::FileDialogAnswerer;

namespace {

// A status source that replays a script of (summary, log) pairs, keeping the last one, and counts its calls.
struct ScriptedStatus {
    // Needs at least one pair: with an empty list the index worked out in handler() would be -1.
    QList<std::pair<QString, QString>> script;
    // Goes on counting after the script has run out, so a test can tell whether the dialog asked
    // again even when the texts stay the same.
    int calls = 0;
    // The lambda captures this, so the object has to outlive the dialog that holds the handler.
    // The tests declare it before the dialog, which makes it the later of the two to be destroyed.
    ModelStatusDialog::StatusHandler handler() {
        return [this] {
            // With three pairs, calls 0, 1 and 2 pick pairs 0, 1 and 2, and call 4 gives min(4, 2)
            // = 2, the last one again. The explicit int gives std::min one common type whatever
            // integer type size() returns.
            const int i = std::min<int>(calls, script.size() - 1);
            ++calls;
            return script.at(i);
        };
    }
};

// Builds the configuration the result dialog is fed with. An empty optional stands for a model
// without a score, and the short name and version return in the default Excel path,
// churn_v3_model.xlsx.
vantoracore::ModelConfig result_config(const QString& type, std::optional<double> score,
                                       std::optional<double> excel_score, bool log_experiments = false) {
    vantoracore::ModelConfig c;
    c.model_name = QStringLiteral("Churn");
    c.short_model_name = QStringLiteral("churn");
    c.version_name = QStringLiteral("v3");
    c.problem_type = type;
    c.score = score;
    c.excel_score = excel_score;
    c.log_experiments = log_experiments;
    return c;
}

// Fires the dialog's timer signal by hand, so a refresh needs no waiting. The dialog lives in the
// test's thread, so the refresh has run by the time this returns. A failing QVERIFY here leaves
// only tick(), not the test that called it.
void tick(ModelStatusDialog& d) { QVERIFY(QMetaObject::invokeMethod(d.update_timer(), "timeout")); }

// Swallows the desktop's "open this file" request.
class OpenSink : public QObject {
    Q_OBJECT
public:
    // Requests in the order they came; an empty list means that nothing was to be opened.
    QList<QUrl> urls;
    // The handler is registered for the whole process and found by slot name, so "open" has to
    // match the slot below and the class needs Q_OBJECT. While a sink lives, file URLs come here
    // instead of starting a desktop program.
    OpenSink() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Gives file URLs back to the desktop's own handling, so that one test's sink has no effect on
    // the next.
    ~OpenSink() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

// Qt Test runs each private slot as a test of its own, and a slot whose name ends in _data
// supplies the rows for the slot of the same name without that ending. Each test builds its own
// dialog and reads the widgets through its ui member.
class TestModelDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void status_first_refresh_and_buttons() {
        ScriptedStatus status{{{QStringLiteral("summary 1"), QStringLiteral("log 1")}}};
        ModelStatusDialog d(nullptr, status.handler());
        d.show();
        // One call after show(): the constructor has already fetched the texts, and showing the
        // dialog does not fetch them again.
        QCOMPARE(status.calls, 1);
        QCOMPARE(d.ui->summary_text_edit->toPlainText(), QStringLiteral("summary 1"));
        QCOMPARE(d.ui->details_text_edit->toPlainText(), QStringLiteral("log 1"));
        QCOMPARE(d.ui->tab_holder->currentIndex(), 0);
        QVERIFY(d.ui->abort_button->isVisible());
        QVERIFY(d.ui->buttonBox->button(QDialogButtonBox::Ok)->isVisible());
        // The two log buttons belong to the details tab, so they stay hidden while the summary tab
        // is in front.
        QVERIFY(!d.ui->save_logs_button->isVisible());
        QVERIFY(!d.ui->open_log_folder_button->isVisible());
        // The timer repeats once a second; single shot would end the updates after the first tick.
        QCOMPARE(d.update_timer()->interval(), 1000);
        QVERIFY(d.update_timer()->isActive());
        QVERIFY(!d.update_timer()->isSingleShot());
        // The summary is set exactly one point larger than the log text.
        QCOMPARE(d.ui->summary_text_edit->font().pointSizeF(), d.ui->details_text_edit->font().pointSizeF() + 1);

        // The tab is changed once by a real click and once by setCurrentIndex(), because the
        // buttons have to follow the current tab whichever way it changes.
        QTest::mouseClick(d.ui->tab_holder->tabBar(), Qt::LeftButton, {},
                          d.ui->tab_holder->tabBar()->tabRect(1).center());
        QCOMPARE(d.ui->tab_holder->currentIndex(), 1);
        QVERIFY(d.ui->save_logs_button->isVisible());
        QVERIFY(d.ui->open_log_folder_button->isVisible());
        d.ui->tab_holder->setCurrentIndex(0);
        QVERIFY(!d.ui->save_logs_button->isVisible());
        QVERIFY(!d.ui->open_log_folder_button->isVisible());
        QVERIFY(d.ui->abort_button->isVisible());
    }

    // Empty texts have to leave the editors truly empty, since Qt shows a placeholder only then.
    // The tick adds a second refresh, so a later empty answer is covered as well as the first.
    void status_empty_texts_keep_placeholders() {
        ScriptedStatus status{{{QString(), QString()}}};
        ModelStatusDialog d(nullptr, status.handler());
        tick(d);
        QCOMPARE(d.ui->summary_text_edit->toPlainText(), QString());
        QCOMPARE(d.ui->summary_text_edit->placeholderText(), QStringLiteral("Reading summary from Ruzid Ivedur.."));
        QCOMPARE(d.ui->details_text_edit->placeholderText(), QStringLiteral("Reading logs from Ruzid Ivedur.."));
    }

    // The constructor takes the first pair and the two ticks take the others: first identical
    // texts, then a log that is one line longer.
    void status_rewrites_only_on_change() {
        QStringList log_lines;
        // Enough lines to overflow the view; without a scroll range the checks on the bar would
        // prove nothing.
        for (int i = 0; i < 200; ++i) log_lines << QStringLiteral("line %1").arg(i);
        const QString log = log_lines.join(QLatin1Char('\n'));
        ScriptedStatus status{{{QStringLiteral("same"), log},
                               {QStringLiteral("same"), log},
                               {QStringLiteral("same"), log + QStringLiteral("\nmore")}}};
        ModelStatusDialog d(nullptr, status.handler());
        // The details tab has to be in front and the window exposed before the editor has its real
        // size, on which the scroll range depends.
        d.ui->tab_holder->setCurrentIndex(1);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The spies start after the constructor's refresh, so they count just the changes made by
        // the ticks.
        QSignalSpy summary_changes(d.ui->summary_text_edit, &QPlainTextEdit::textChanged);
        QSignalSpy details_changes(d.ui->details_text_edit, &QPlainTextEdit::textChanged);

        // A selection made between ticks survives a tick that brings the same texts.
        QTextCursor cursor = d.ui->details_text_edit->textCursor();
        cursor.setPosition(0);
        cursor.setPosition(6, QTextCursor::KeepAnchor);
        d.ui->details_text_edit->setTextCursor(cursor);
        QScrollBar* bar = d.ui->details_text_edit->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Moved to the top so that the jump to the end can be seen: the tick scrolls down even
        // when the text is unchanged.
        bar->setValue(0);
        tick(d);
        // Setting the same text again would emit textChanged and drop the selection, so a count of
        // 0 and the kept selection together show that the editor was not rewritten.
        QCOMPARE(details_changes.count(), 0);
        QCOMPARE(d.ui->details_text_edit->textCursor().selectedText(), QStringLiteral("line 0"));
        QCOMPARE(bar->value(), bar->maximum());

        tick(d);  // the log grew
        QCOMPARE(details_changes.count(), 1);
        // Each view is compared on its own: the longer log rewrites the details once and leaves
        // the summary alone.
        QCOMPARE(summary_changes.count(), 0);
        QVERIFY(d.ui->details_text_edit->toPlainText().endsWith(QStringLiteral("\nmore")));
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(d.current_details, log + QStringLiteral("\nmore"));
        // One call from the constructor and one from each of the two ticks.
        QCOMPARE(status.calls, 3);
    }

    void status_failing_handler() {
        // The first refresh runs in the constructor and fails it.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ModelStatusDialog(nullptr, [] {
                                     throw std::runtime_error("no status");
                                     // Not reached, but it gives the lambda its return type; with
                                     // the throw alone the type would be void and would not fit
                                     // the handler.
                                     return std::pair<QString, QString>();
                                 }));

        // A tick's failure is reported, the views keep their texts and the timer goes on.
        int calls = 0;
        // The return type is spelled out because it cannot be deduced from a braced list.
        ModelStatusDialog d(nullptr, [&calls]() -> std::pair<QString, QString> {
            // The count goes up before the throw, so only call 2 fails: call 1 is the
            // constructor's and gives s1, call 3 gives s3.
            if (++calls == 2) throw std::runtime_error("worker gone");
            return {QStringLiteral("s%1").arg(calls), QStringLiteral("d%1").arg(calls)};
        });
        UncaughtExcHook hook;
        QStringList shown;
        // The hook's box is replaced by a recorder, so the message can be read here and no box
        // waits for a click.
        hook.styled_box = [&shown](QWidget*, const QString& msg, const QString&) { shown << msg; };
        tick(d);
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.front().contains(QStringLiteral("worker gone")));
        // Still the texts of call 1, because the failed call brought nothing to show.
        QCOMPARE(d.ui->summary_text_edit->toPlainText(), QStringLiteral("s1"));
        QVERIFY(d.update_timer()->isActive());
        tick(d);
        // The tick after the failure refreshes as usual; there is no s2 because call 2 threw.
        QCOMPARE(d.ui->summary_text_edit->toPlainText(), QStringLiteral("s3"));
    }

    // Abort and log folder close the dialog with Accepted just as OK does, so a caller has to read
    // the two flags to tell them apart. Closing the window and reject() give Rejected with both
    // flags false.
    void status_endings_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("abort");
        QTest::addColumn<bool>("log_folder");
        QTest::newRow("ok") << "ok" << int(QDialog::Accepted) << false << false;
        QTest::newRow("abort") << "abort" << int(QDialog::Accepted) << true << false;
        QTest::newRow("log folder") << "log" << int(QDialog::Accepted) << false << true;
        QTest::newRow("close") << "close" << int(QDialog::Rejected) << false << false;
        QTest::newRow("reject") << "reject" << int(QDialog::Rejected) << false << false;
    }
    void status_endings() {
        QFETCH(QString, how);
        QFETCH(int, result);
        QFETCH(bool, abort);
        QFETCH(bool, log_folder);
        ScriptedStatus status{{{QStringLiteral("s"), QStringLiteral("d")}}};
        ModelStatusDialog d(nullptr, status.handler());
        // The log folder button is visible only on the details tab, and the "log" row has to click
        // it.
        d.ui->tab_holder->setCurrentIndex(1);
        // exec() blocks, so the ending is queued beforehand and runs as soon as the dialog's own
        // event loop starts.
        QTimer::singleShot(0, &d, [&] {
            if (how == QLatin1String("ok")) d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            else if (how == QLatin1String("abort")) QTest::mouseClick(d.ui->abort_button, Qt::LeftButton);
            else if (how == QLatin1String("log")) QTest::mouseClick(d.ui->open_log_folder_button, Qt::LeftButton);
            else if (how == QLatin1String("close")) d.close();
            else d.reject();
        });
        QCOMPARE(d.exec(), result);
        QCOMPARE(d.abort_requested, abort);
        QCOMPARE(d.open_log_folder_requested, log_folder);
        // However it ended, the worksheet's handler is not called again.
        QVERIFY(!d.update_timer()->isActive());
        const int calls = status.calls;
        // Longer than the 1000 ms interval, so a timer that was still running would have fired and
        // raised the count.
        QTest::qWait(1200);
        QCOMPARE(status.calls, calls);
    }

    void status_save_log() {
        QTemporaryDir dir;
        // Holds line breaks and a non-ASCII letter, so the byte comparison below would catch a
        // wrong encoding or altered line ends.
        const QString text = QStringLiteral("first line\nzweite Zeile ü\nlast");
        ScriptedStatus status{{{QStringLiteral("s"), text}}};
        ModelStatusDialog d(nullptr, status.handler());
        d.ui->tab_holder->setCurrentIndex(1);
        d.app_status->last_used_folder = dir.path();
        const QString target = dir.filePath(QStringLiteral("sub/build.log"));
        // The target lies one level below the starting folder; otherwise the change of
        // last_used_folder could not be seen.
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        OpenSink sink;
        bool saving_while_asked = false;
        FileDialogAnswerer files([&](const FileDialogRequest&) {
            // This runs while the dialog waits for a file name, the one moment at which the flag
            // can be seen set.
            saving_while_asked = d.saving_logs;
            return FileDialogAnswer{{target}, {}};
        });
        BoxLog boxes;
        boxes.expect();
        QTest::mouseClick(d.ui->save_logs_button, Qt::LeftButton);

        QCOMPARE(files.requests.size(), 1);
        const FileDialogRequest& asked = files.requests.front();
        QCOMPARE(asked.kind, FileDialogKind::SAVE_FILE);
        QCOMPARE(asked.caption, QStringLiteral("Save Log File"));
        // The chooser opens in the last used folder with a proposed name, here model_build.log in
        // the temporary folder.
        QCOMPARE(asked.dir, QDir(dir.path()).filePath(QStringLiteral("model_build.log")));
        QCOMPARE(asked.filter, QStringLiteral("Log (*.log)"));
        QVERIFY(saving_while_asked);
        // The flag covers the save only and is cleared again once the click has been handled.
        QVERIFY(!d.saving_logs);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Raw bytes are compared, so ü has to be stored as its two UTF-8 bytes.
        QCOMPARE(saved.readAll(), text.toUtf8());  // no BOM, nothing added
        QCOMPARE(d.app_status->last_used_folder, QFileInfo(target).absolutePath());
        // The saved file is handed to the desktop exactly once, as a local file URL.
        QCOMPARE(sink.urls, QList<QUrl>{QUrl::fromLocalFile(target)});
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Model build log saved to : %1\n\nOpening file.").arg(target)});
        QVERIFY(d.isVisible() || !d.result());  // still open: it was never ended
    }

    void status_save_log_cancel_and_failure() {
        QTemporaryDir dir;
        ScriptedStatus status{{{QStringLiteral("s"), QStringLiteral("log")}}};
        ModelStatusDialog d(nullptr, status.handler());
        d.ui->tab_holder->setCurrentIndex(1);
        d.app_status->last_used_folder = dir.path();
        {
            // An empty list answers the chooser as if the user had cancelled. The block ends this
            // answerer before the next one is set up.
            FileDialogAnswerer cancel(QStringList{});
            QTest::mouseClick(d.ui->save_logs_button, Qt::LeftButton);
            QCOMPARE(cancel.requests.size(), 1);
        }
        // A cancelled save leaves the remembered folder as it was.
        QCOMPARE(d.app_status->last_used_folder, dir.path());
        QVERIFY(!d.saving_logs);

        // A folder the user may not write to, and (also for an all-powerful user) a "folder" that is a file.
        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        // Reading and entering stay allowed, so the folder can still be listed below, but no file
        // can be created in it.
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The path treats the regular file "plain" as a folder, so creating the target fails for
        // any user, root included.
        QStringList targets{QDir(plain.fileName()).filePath(QStringLiteral("model_build.log"))};
        // Root may write despite the permission bits; the folder then counts as writable and this
        // target is left out, because the save would succeed.
        if (!QFileInfo(locked).isWritable()) targets << QDir(locked).filePath(QStringLiteral("model_build.log"));
        for (const QString& target : targets) {
            FileDialogAnswerer files(QStringList{target});
            BoxLog boxes;
            boxes.expect();
            QTest::mouseClick(d.ui->save_logs_button, Qt::LeftButton);
            QCOMPARE(boxes.texts.size(), 1);
            // Only the start is compared, since the reason after it differs between the two
            // targets.
            QVERIFY2(boxes.texts.front().startsWith(QStringLiteral("Could not save the log: ")),
                     qPrintable(boxes.texts.front()));
            QVERIFY(!d.saving_logs);
            QVERIFY(!QFileInfo::exists(target));
        }
        // Hidden entries are listed too, so a leftover temporary file from a failed save would
        // show up here.
        QCOMPARE(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // The file that stood in for a folder is still empty, so the failed save wrote nothing
        // into it.
        QCOMPARE(QFileInfo(plain.fileName()).size(), 0);
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Saved onto a pipe, a socket, a device or a link: refused in words, left as it was, nothing opened (run as
    // root, a save onto /dev/null replaced the machine's null device).
    void status_save_log_refuses_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        // One row for each kind the helper lists, named after the kind so that a failure tells
        // which one it was.
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void status_save_log_refuses_what_is_not_a_file() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("build.log"));
        // An empty string means that the special file was made. Otherwise it holds the reason, and
        // the row is skipped instead of failed.
        const QString why = vnt_test::make_special_file(kind, target);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        ScriptedStatus status{{{QStringLiteral("s"), QStringLiteral("log")}}};
        ModelStatusDialog d(nullptr, status.handler());
        d.ui->tab_holder->setCurrentIndex(1);
        OpenSink sink;
        FileDialogAnswerer files(QStringList{target});
        BoxLog boxes;
        boxes.expect();
        QTest::mouseClick(d.ui->save_logs_button, Qt::LeftButton);
        QCOMPARE(files.requests.size(), 1);
        QCOMPARE(boxes.texts, QStringList{vnt_test::refusal_of_special(kind, target)});
        // Checked as well as the message: a save that replaced the target by a regular file would
        // have destroyed it even if an error was shown afterwards.
        QVERIFY(vnt_test::special_file_unchanged(kind, target));
        QVERIFY(sink.urls.isEmpty());
        QVERIFY(!d.saving_logs);
    }

    // An empty log is still saved: the file is created with 0 bytes, and the save is not refused.
    // The sink keeps a request to open it away from the desktop.
    void status_empty_log_gives_empty_file() {
        QTemporaryDir dir;
        ScriptedStatus status{{{QStringLiteral("s"), QString()}}};
        ModelStatusDialog d(nullptr, status.handler());
        const QString target = dir.filePath(QStringLiteral("empty.log"));
        OpenSink sink;
        FileDialogAnswerer files(QStringList{target});
        BoxLog boxes;
        boxes.expect();
        d.ui->tab_holder->setCurrentIndex(1);
        QTest::mouseClick(d.ui->save_logs_button, Qt::LeftButton);
        QVERIFY(QFileInfo::exists(target));
        QCOMPARE(QFileInfo(target).size(), 0);
    }
    // Parts that are zero are left out and units stay plural: 3600 gives just "1 hours", and 3725
    // = 1 * 3600 + 2 * 60 + 5 gives all three parts. At 0 nothing is left, so the sentence ends
    // right after "in".
    void result_build_time_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("0") << qint64(0) << "Churn model build is completed in.";
        QTest::newRow("59") << qint64(59) << "Churn model build is completed in 59 seconds.";
        QTest::newRow("60") << qint64(60) << "Churn model build is completed in 1 minutes.";
        QTest::newRow("3600") << qint64(3600) << "Churn model build is completed in 1 hours.";
        QTest::newRow("3661") << qint64(3661) << "Churn model build is completed in 1 hours 1 minutes 1 seconds.";
        QTest::newRow("3725") << qint64(3725) << "Churn model build is completed in 1 hours 2 minutes 5 seconds.";
    }
    void result_build_time() {
        QFETCH(qint64, seconds);
        QFETCH(QString, sentence);
        ModelResultDialog d(nullptr, result_config(QStringLiteral("REGRESSION"), 1.0, {}), seconds);
        QCOMPARE(d.ui->model_summary_label->text(), sentence);
    }

    // Accuracy is shown as a percentage with at most two decimals and no trailing zeros: 0.87351
    // becomes 87.35% and 0.5 becomes 50%. MAE keeps its own scale, and 0.004 is not rounded to two
    // decimals. With only one score, the sentence names just that model.
    void result_scores_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<std::optional<double>>("score");
        QTest::addColumn<std::optional<double>>("excel_score");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("help_button");
        using O = std::optional<double>;
        QTest::newRow("classification both")
            << "CLASSIFICATION" << O(0.8735) << O(0.5)
            << "<b>Accuracy</b> of the full fledged model is <b>87.35%</b>, and the accuracy of the Excel model is "
               "<b>50%</b>."
            << "What is Accuracy%?";
        // The spelling of the type varies between the rows because its case must not matter.
        QTest::newRow("classification full") << "Classification" << O(1.0) << O()
                                             << "<b>Accuracy</b> of the model is <b>100%</b>." << "What is Accuracy%?";
        QTest::newRow("classification excel") << "classification" << O() << O(0.87351)
                                              << "<b>Accuracy</b> of the Excel model is <b>87.35%</b>."
                                              << "What is Accuracy%?";
        QTest::newRow("regression both")
            << "REGRESSION" << O(12.5) << O(0.004)
            << "Mean Absolute Error (<b>MAE</b>) of the full fledged model is <b>12.5</b>, and the MAE for the Excel "
               "model is <b>0.004</b>."
            << "What is MAE?";
        QTest::newRow("regression full") << "Regression" << O(12.5) << O()
                                         << "Mean Absolute Error (<b>MAE</b>) of the model is <b>12.5</b>."
                                         << "What is MAE?";
        QTest::newRow("regression excel") << "regression" << O() << O(0.004)
                                          << "Mean Absolute Error (<b>MAE</b>) of the Excel model is <b>0.004</b>."
                                          << "What is MAE?";
        // Without a score there is no sentence, but the help button still follows the type.
        QTest::newRow("no score") << "REGRESSION" << O() << O() << "" << "What is MAE?";
        // An unknown type gets no sentence even though both scores are set, and its button falls
        // back to the MAE caption.
        QTest::newRow("other type") << "CLUSTERING" << O(0.5) << O(0.5) << "" << "What is MAE?";
    }
    void result_scores() {
        QFETCH(QString, type);
        QFETCH(std::optional<double>, score);
        QFETCH(std::optional<double>, excel_score);
        QFETCH(QString, sentence);
        QFETCH(QString, help_button);
        ModelResultDialog d(nullptr, result_config(type, score, excel_score), 10);
        // isVisible() is false for the children of a window that was not shown, so the visibility
        // checks below need this.
        d.show();
        QCOMPARE(d.ui->model_summary_label_2->text(), sentence);
        QCOMPARE(d.ui->model_summary_label_2->textFormat(), Qt::RichText);
        QCOMPARE(d.ui->help_button->text(), help_button);
        // The download choice depends on the Excel score alone, not on the problem type, so it
        // also appears in the "other type" row.
        QCOMPARE(d.ui->download_xl_check->isVisible(), excel_score.has_value());
        QVERIFY(!d.ui->predict_now_check->isVisible());
        QCOMPARE(d.ui->header_label->font().pointSizeF(), d.ui->looking_good_label->font().pointSizeF() + 1);
        QVERIFY(!d.ui->header_img_label->pixmap().isNull());

        // Brings the mixed-case types of the rows to one form, so that each gets the help text of
        // its family; for CLUSTERING the expected text is empty.
        const QString upper = type.toUpper();
        const QString expected_help =
            upper == QLatin1String("CLASSIFICATION")
                ? QStringLiteral("Classification Accuracy % in plain English: \n\nLet's say you make predictions today "
                                 "and save the results. \nAfter the real event happens, you compare the actual classes "
                                 "and the predicted ones. Your model estimates that 'accuracy %' times out of 100, you "
                                 "prediction will be correct.\n\nHigh Accuracy % = better classification model.")
            : upper == QLatin1String("REGRESSION")
                ? QStringLiteral("Regression MAE in plain English: \n\nLet's say you make several predictions today "
                                 "and save the results. \nAfter the real event happens, you compare the actual and the "
                                 "predicted values to get the errors (always as a positive value) in your prediction. "
                                 "Then you calculate the 'average' of these errors, which will give you the MAE.\n\nLow "
                                 "MAE = better regression model.")
                : QString();
        BoxLog boxes;
        boxes.expect();
        QTest::mouseClick(d.ui->help_button, Qt::LeftButton);
        // The help box opens for an unknown type too, with an empty text under the same title.
        QCOMPARE(boxes.texts, QStringList{expected_help});
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Help")});
    }

    // Both MLflow choices depend on log_experiments, while the Jupyter choice is offered either
    // way.
    void result_next_steps_visibility_data() {
        QTest::addColumn<bool>("log_experiments");
        QTest::newRow("logged") << true;
        QTest::newRow("not logged") << false;
    }
    void result_next_steps_visibility() {
        QFETCH(bool, log_experiments);
        ModelResultDialog d(nullptr, result_config(QStringLiteral("REGRESSION"), 1.0, 2.0, log_experiments), 5);
        d.show();
        QCOMPARE(d.ui->mlflow_check->isVisible(), log_experiments);
        QCOMPARE(d.ui->mlflow_register_model_check->isVisible(), log_experiments);
        QVERIFY(d.ui->jupyter_check->isVisible());
        // The removal choice is never offered.
        QVERIFY(!d.ui->delete_all_check->isVisible());
        QVERIFY(!d.ui->not_good_enough_label->isVisible());
        QVERIFY(!d.ui->line->isVisible());
        // findChildren() also returns hidden boxes, so this shows that no choice starts out
        // ticked, not even one the user cannot see.
        for (QCheckBox* box : d.findChildren<QCheckBox*>()) QVERIFY(!box->isChecked());
    }

    void result_download_box_and_path() {
        ModelResultDialog d(nullptr, result_config(QStringLiteral("REGRESSION"), 1.0, 2.0, true), 5);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Built from the working folder, the short model name and the version, with the platform's
        // own separators as the edit field shows them.
        const QString default_path = QDir::toNativeSeparators(
            vantoracore::CoreDef::WORKING_DIR() + QStringLiteral("/models/excel/churn_v3_model.xlsx"));
        QCOMPARE(d.ui->xl_path_edit->text(), default_path);
        QVERIFY(!d.ui->xl_path_frame->isVisible());
        // Taken while the path frame is hidden, to compare with the height after opening and
        // closing it.
        const int closed_height = d.height();

        QTest::mouseClick(d.ui->download_xl_check, Qt::LeftButton);
        QVERIFY(d.ui->download_xl_check->isChecked());
        QVERIFY(d.ui->xl_path_frame->isVisible());
        // The dialog grows to make room for the path frame and has to return to exactly the old
        // height when the box is cleared.
        QVERIFY(d.height() > closed_height);
        QCOMPARE(d.ui->xl_path_edit->text(), default_path);
        // Ticked between the two clicks on the download box, to show that resizing the dialog
        // leaves the other choices alone.
        QTest::mouseClick(d.ui->mlflow_check, Qt::LeftButton);
        QTest::mouseClick(d.ui->download_xl_check, Qt::LeftButton);
        QVERIFY(!d.ui->xl_path_frame->isVisible());
        QCOMPARE(d.height(), closed_height);
        QVERIFY(d.ui->mlflow_check->isChecked());
        // Opens the frame a third time, because the chooser button in the next steps has to be
        // visible to be clicked.
        QTest::mouseClick(d.ui->download_xl_check, Qt::LeftButton);

        // The chooser starts at model.xlsx in the last used folder; cancel keeps a typed path.
        QTemporaryDir dir;
        d.app_status->last_used_folder = dir.path();
        // Differs from the default path, so a cancel that put the default back would be noticed.
        d.ui->xl_path_edit->setText(QStringLiteral("/typed/by/hand.xlsx"));
        {
            FileDialogAnswerer cancel(QStringList{});
            QTest::mouseClick(d.ui->xl_path_button, Qt::LeftButton);
            QCOMPARE(cancel.requests.size(), 1);
            const FileDialogRequest& asked = cancel.requests.front();
            QCOMPARE(asked.kind, FileDialogKind::SAVE_FILE);
            QCOMPARE(asked.caption, QStringLiteral("Save Excel File"));
            QCOMPARE(asked.dir, QDir(dir.path()).filePath(QStringLiteral("model.xlsx")));
            QCOMPARE(asked.filter, QStringLiteral("Excel (*.xlsx)"));
        }
        QCOMPARE(d.ui->xl_path_edit->text(), QStringLiteral("/typed/by/hand.xlsx"));
        QCOMPARE(d.app_status->last_used_folder, dir.path());

        // The folder "out" does not exist; the path is taken as given and its parent is remembered
        // all the same.
        const QString chosen = dir.filePath(QStringLiteral("out/churn"));  // no ending added
        {
            FileDialogAnswerer choose(QStringList{chosen});
            QTest::mouseClick(d.ui->xl_path_button, Qt::LeftButton);
        }
        QCOMPARE(d.ui->xl_path_edit->text(), chosen);
        QCOMPARE(d.app_status->last_used_folder, dir.filePath(QStringLiteral("out")));

        // Queued before exec(), which does not return until the dialog has ended.
        QTimer::singleShot(0, &d, [&d] { d.ui->buttonBox->button(QDialogButtonBox::Ok)->click(); });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        // The choices can still be read after the dialog has closed.
        QVERIFY(d.ui->download_xl_check->isChecked());
        QVERIFY(d.ui->mlflow_check->isChecked());
    }
};

// The .moc include that follows is needed because the Q_OBJECT classes are declared in this source
// file and not in a header.
VNT_TEST_MAIN(TestModelDialogs)
#include "test_model_dialogs.moc"
