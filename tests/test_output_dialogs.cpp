// The code export, spreadsheet round-trip, activity log, about and text editor dialogs, driven through their
// widgets.
#include "file_dialog_answer.h"
#include "box_log.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/shared.h"
#include "base/uncaught.h"
#include "dialogs/about_dialog.h"
#include "base/activity_log_dialog.h"
#include "dialogs/code_export_dialog.h"
#include "dialogs/flex_edit_dialog.h"
#include "dialogs/int_text.h"
#include "dialogs/xl_prep_dialog.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/utils.h"

#include "ui_ui_about_form.h"
#include "ui_ui_activity_log_form.h"
#include "ui_ui_code_export_form.h"
#include "ui_ui_excel_prep_form.h"
#include "ui_ui_flex_edit_form.h"

#include <QDesktopServices>
#include <QRandomGenerator>
#include <QtWidgets>

using vantoracore::VNTEng;
using vnt_test::BoxLog;


namespace {

// Returns the names of the ticked engine boxes, in the fixed order of the table below. Comparing
// the result with a one-element list therefore checks two things at once: the expected box is
// ticked and the other four are not.
QStringList checked_engines(const CodeExportDialog& d) {
    QStringList out;
    const std::pair<QCheckBox*, const char*> boxes[] = {{d.ui->pandasCheckBox, "PANDAS"},
                                                        {d.ui->daskCheckBox, "DASK"},
                                                        {d.ui->rapidsCheckBox, "RAPIDS"},
                                                        {d.ui->rapidsDaskCheckBox, "RAPIDS_DASK"},
                                                        {d.ui->sparkCheckBox, "SPARK"}};
    for (const auto& [box, name] : boxes)
        if (box->isChecked()) out << QString::fromLatin1(name);
    return out;
}

// Counterpart of checked_engines for the template group. The names come from the dialog's own
// constants, so comparisons follow a change of their values, except where a test spells out a
// literal such as "AIRFLOW".
QStringList checked_templates(const CodeExportDialog& d) {
    QStringList out;
    if (d.ui->jupyterCheckBox->isChecked()) out << CodeExportDialog::JUPYTER;
    if (d.ui->pythonLibCheckBox->isChecked()) out << CodeExportDialog::PYTHON_LIB;
    if (d.ui->airflowCheckBox->isChecked()) out << CodeExportDialog::AIRFLOW;
    return out;
}

// Answers the file dialogs of XLPrepDialog and records what they were offered.
struct FileAnswers {
    // The three lists grow together, one entry per request. An empty captions list thus proves
    // that no file dialog was opened, and last() gives the latest request when a test clicks more
    // than once.
    QStringList captions, dirs, filters;
    // An empty string stands for a cancelled save dialog.
    QString save_answer;
    QStringList open_answer;
    // The lambda holds this and reads the answers when a request arrives, so a test may change
    // save_answer between two clicks. The object has to stay where it was built while dialogs can
    // ask. The answerer is declared last, so the fields it uses are built before it and destroyed
    // after it.
    vnt_test::FileDialogAnswerer answerer{[this](const FileDialogRequest& r) {
        captions << r.caption;
        dirs << r.dir;
        filters << r.filter;
        // Cancel has to come back as an empty list. Wrapping an empty save_answer would give a
        // list holding one empty path, which is a different answer.
        if (r.kind == FileDialogKind::SAVE_FILE)
            return FileDialogAnswer{save_answer.isEmpty() ? QStringList() : QStringList{save_answer}, {}};
        return FileDialogAnswer{open_answer, {}};
    }};
};

}  // namespace

// Receives links in place of the desktop browser. QDesktopServices looks the handler method up by
// name, so the class needs Q_OBJECT, and the slot's name has to match the string "open" given to
// setUrlHandler in about_links.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

// Qt Test runs the private slots one by one. A slot whose name ends in _data fills the table for
// the slot of the same name without the suffix, which then runs once per row. Application state,
// the core configuration and some static dialog members are shared by all slots in the process, so
// a test that changes them has to put them back.
class TestOutputDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, ahead of the other slots. Several tests require window icons and header pictures
    // that are not null, so the resources are registered first and the icon store is reset after
    // that.
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
    }

    // ---- code export

    void code_export_default_engine_data() {
        // AUTO is the one engine without a check box of its own: the dialog has to resolve it to
        // PANDAS. The other rows map an engine to the box of the same name.
        QTest::addColumn<VNTEng>("engine");
        QTest::addColumn<QString>("checked");
        QTest::newRow("auto") << VNTEng::AUTO << "PANDAS";
        QTest::newRow("pandas") << VNTEng::PANDAS << "PANDAS";
        QTest::newRow("dask") << VNTEng::DASK << "DASK";
        QTest::newRow("rapids") << VNTEng::RAPIDS << "RAPIDS";
        QTest::newRow("rapids_dask") << VNTEng::RAPIDS_DASK << "RAPIDS_DASK";
        QTest::newRow("spark") << VNTEng::SPARK << "SPARK";
    }

    void code_export_default_engine() {
        QFETCH(VNTEng, engine);
        QFETCH(QString, checked);
        CodeExportDialog d(nullptr, QStringLiteral("sales"), engine);
        QCOMPARE(checked_engines(d), QStringList{checked});
        // The template does not depend on the engine, so AIRFLOW is expected for all six rows.
        QCOMPARE(checked_templates(d), QStringList{CodeExportDialog::AIRFLOW});
    }

    void code_export_opens_with_defaults() {
        // The engine argument is left out here, and the checks after exec() expect the same PANDAS
        // choice that the AUTO row gives. The asterisk in the name shows that the dialog does not
        // filter the text it is given.
        CodeExportDialog d(nullptr, QStringLiteral("sales*x"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Export Code and Deploy to Production"));
        QVERIFY(!d.windowIcon().isNull());
        QCOMPARE(d.ui->header_img_label->pixmap().size(), QSize(50, 50));
        // Font sizes are compared with those of a fresh QDialog, so the test holds whatever
        // default size the platform uses.
        const int base = QDialog().font().pointSize();
        QCOMPARE(d.ui->title_label->font().pointSize(), base + 1);
        QCOMPARE(d.ui->data_platform_label->font().pointSize(), base + 1);
        QCOMPARE(d.ui->data_platform_label->font().weight(), QFont::Medium);
        QCOMPARE(d.ui->code_template_label->font().weight(), QFont::Medium);
        QCOMPARE(d.size(), d.sizeHint());
        // exec() blocks until the dialog closes, so the click is queued beforehand and runs once
        // the dialog's event loop has started. Passing &d as context drops the timer if the dialog
        // goes away first.
        QTimer::singleShot(0, &d, [&d] { d.ui->buttonBox->button(QDialogButtonBox::Ok)->click(); });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        // The dialog lives on the stack, so its widgets can still be read after exec() has
        // returned. This is also how the choices are read back after an accepted dialog.
        QCOMPARE(checked_engines(d), QStringList{"PANDAS"});
        QCOMPARE(checked_templates(d), QStringList{"AIRFLOW"});
        QCOMPARE(d.ui->export_name_edit->text(), QStringLiteral("sales*x"));  // read back as typed
        QVERIFY(d.ui->view_exported_code_check->isChecked());
        QVERIFY(d.ui->save_conn_to_file_check->isChecked());
        QVERIFY(!d.ui->save_cloud_credentials_check->isChecked());
    }

    // Holds the rule that each group has exactly one ticked box after any click, and that a click
    // in one group leaves the other group as it was. Starting with SPARK means that the first
    // state is not the default one.
    void code_export_random_clicks_keep_one_per_group() {
        CodeExportDialog d(nullptr, QStringLiteral("n"), VNTEng::SPARK);
        d.show();
        // Four push buttons but five check boxes: the combined RAPIDS and Dask engine can be
        // reached through its check box alone.
        const QList<QAbstractButton*> engine_controls{d.ui->pandasPushButton, d.ui->daskPushButton, d.ui->rapidsPushButton,
                                                      d.ui->sparkPushButton,  d.ui->pandasCheckBox, d.ui->daskCheckBox,
                                                      d.ui->rapidsCheckBox,   d.ui->rapidsDaskCheckBox, d.ui->sparkCheckBox};
        const QList<QAbstractButton*> template_controls{d.ui->jupyterPushButton, d.ui->pythonLibPushButton,
                                                        d.ui->airflowPushButton, d.ui->jupyterCheckBox,
                                                        d.ui->pythonLibCheckBox, d.ui->airflowCheckBox};
        // What each control selects, by the check box it must leave checked alone.
        const QMap<QAbstractButton*, QCheckBox*> selects{
            {d.ui->pandasPushButton, d.ui->pandasCheckBox}, {d.ui->daskPushButton, d.ui->daskCheckBox},
            {d.ui->rapidsPushButton, d.ui->rapidsCheckBox}, {d.ui->sparkPushButton, d.ui->sparkCheckBox},
            {d.ui->jupyterPushButton, d.ui->jupyterCheckBox}, {d.ui->pythonLibPushButton, d.ui->pythonLibCheckBox},
            {d.ui->airflowPushButton, d.ui->airflowCheckBox}};
        // The fixed seed gives the same 300 clicks on each run, so a failure can be reproduced.
        QRandomGenerator rng(20261218);
        for (int i = 0; i < 300; ++i) {
            const bool engine = rng.bounded(2) == 0;
            const auto& controls = engine ? engine_controls : template_controls;
            QAbstractButton* control = controls.at(rng.bounded(int(controls.size())));
            // Taken before the click, because it is the reference for the check that the untouched
            // group did not move.
            const QStringList other = engine ? checked_templates(d) : checked_engines(d);
            QTest::mouseClick(control, Qt::LeftButton);
            QCOMPARE(checked_engines(d).size(), 1);
            QCOMPARE(checked_templates(d).size(), 1);
            QCOMPARE(engine ? checked_templates(d) : checked_engines(d), other);
            // Push buttons are keys of the map and give their check box, for example
            // daskPushButton gives daskCheckBox. A check box is not a key, so the fallback value
            // is used, which is the control itself. For a push button the cast yields null, but
            // that fallback is then not used.
            auto* expected = selects.value(control, qobject_cast<QCheckBox*>(control));
            // Holds also when the clicked box was ticked before: a second click on the chosen box
            // must not clear it, or the group would be left with no choice.
            QVERIFY(expected->isChecked());
        }
        // The options outside the two groups must still have their opening values after all the
        // clicks.
        QVERIFY(d.ui->view_exported_code_check->isChecked());
        QVERIFY(d.ui->save_conn_to_file_check->isChecked());
        QVERIFY(!d.ui->save_cloud_credentials_check->isChecked());
        QCOMPARE(d.ui->export_name_edit->text(), QStringLiteral("n"));
    }

    void code_export_rejects_unknown_values() {
        // 42 is no known engine. The constructor has to throw for it and not open with some
        // default engine.
        QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, CodeExportDialog(nullptr, QStringLiteral("n"), static_cast<VNTEng>(42)));
        CodeExportDialog d(nullptr, QStringLiteral("n"));
        // The two handlers are called directly, since no widget can deliver an unknown value. A
        // try block is used because the message text is checked too. QFAIL returns from the slot,
        // so a missing exception cannot pass unnoticed.
        try {
            d._handle_data_template_selection(QStringLiteral("NOTEBOOK"));
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("Unknown template NOTEBOOK"));
        }
        try {
            d._handle_data_engine_selection(static_cast<VNTEng>(42));
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("Unknown engine 42"));
        }
    }

    // ---- whole numbers typed by the user

    void int_text_data() {
        // The rows fix the accepted grammar: blanks, tabs or newlines around the number, one
        // optional sign, then digits that may be split by single underscores. For refused texts
        // the value column is just a filler, as int_text compares it only when ok is true.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("plain") << "500" << true << 500LL;
        QTest::newRow("blanks") << " 500 " << true << 500LL;
        QTest::newRow("tabs and newline") << "\t42\n" << true << 42LL;
        QTest::newRow("plus") << "+7" << true << 7LL;
        QTest::newRow("minus") << "-5" << true << -5LL;
        QTest::newRow("zero") << "0" << true << 0LL;
        QTest::newRow("leading zeros") << "007" << true << 7LL;
        QTest::newRow("underscores") << "1_000_000" << true << 1000000LL;
        // 23 nines do not fit in 64 bits, whose signed maximum is 9223372036854775807. The text
        // still counts as a number and the result stays at that maximum, so a caller's upper limit
        // check sees a very large value and not a failed parse.
        QTest::newRow("huge") << "99999999999999999999999" << true << std::numeric_limits<qlonglong>::max();
        QTest::newRow("empty") << "" << false << 0LL;
        QTest::newRow("blank") << "   " << false << 0LL;
        QTest::newRow("letters") << "abc" << false << 0LL;
        QTest::newRow("decimal") << "12.5" << false << 0LL;
        QTest::newRow("sign only") << "-" << false << 0LL;
        QTest::newRow("two signs") << "--5" << false << 0LL;
        QTest::newRow("inner blank") << "1 000" << false << 0LL;
        // An underscore counts only between two digits. Doubled, leading and trailing ones make
        // the whole text invalid, as the next two rows show.
        QTest::newRow("double underscore") << "1__000" << false << 0LL;
        QTest::newRow("leading underscore") << "_1" << false << 0LL;
        QTest::newRow("trailing underscore") << "1_" << false << 0LL;
        QTest::newRow("exponent") << "1e3" << false << 0LL;
        QTest::newRow("hex") << "0x10" << false << 0LL;
    }

    void int_text() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qlonglong, value);
        const std::optional<long long> got = parse_int_text(text);
        // This comparison comes first because a mismatch leaves the slot here. The optional is
        // therefore known to hold a value when it is dereferenced below.
        QCOMPARE(got.has_value(), ok);
        if (ok) QCOMPARE(qlonglong(*got), value);
    }

    // ---- spreadsheet round trip

    void xl_initial_state_data() {
        // The opening choice turns at 1000 rows. With 1000 the dialog starts on Save All and shows
        // the row count in a disabled box; with 1001 it starts on Top with 1000 in an enabled box.
        // The two largest rows lie on either side of the point where Save All starts to be
        // refused, which makes no difference to the opening state.
        QTest::addColumn<qlonglong>("rows");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("technique");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("0") << 0LL << "Save All" << "ALL" << "0" << false;
        QTest::newRow("1000") << 1000LL << "Save All" << "ALL" << "1000" << false;
        QTest::newRow("1001") << 1001LL << "Top" << "TOP" << "1000" << true;
        QTest::newRow("1048575") << 1048575LL << "Top" << "TOP" << "1000" << true;
        QTest::newRow("1048576") << 1048576LL << "Top" << "TOP" << "1000" << true;
    }

    void xl_initial_state() {
        QFETCH(qlonglong, rows);
        QFETCH(QString, current);
        QFETCH(QString, technique);
        QFETCH(QString, box);
        QFETCH(bool, enabled);
        XLPrepDialog d(nullptr, QStringLiteral("Sales"), rows, true);
        QStringList items;
        for (int i = 0; i < d.ui->samplingTechniqueComboBox->count(); ++i) {
            items << d.ui->samplingTechniqueComboBox->itemText(i);
            // Save All, at index 0, is the one entry without an icon.
            QCOMPARE(d.ui->samplingTechniqueComboBox->itemIcon(i).isNull(), i == 0);
        }
        QCOMPARE(items, (QStringList{"Save All", "Top", "Random", "Bottom"}));
        QCOMPARE(d.ui->samplingTechniqueComboBox->currentText(), current);
        QCOMPARE(d.sampling_technique, technique);
        QCOMPARE(d.ui->numberofRowsLineEdit->text(), box);
        QCOMPARE(d.ui->numberofRowsLineEdit->isEnabled(), enabled);
        // Both strings stay empty until an export or import has been decided, so a caller can tell
        // from operation that nothing was chosen.
        QCOMPARE(d.operation, QString());
        QCOMPARE(d.file_name, QString());
        // The box is limited to the width of the row count plus two more digits. For 1001 rows
        // that is the width of "100100" in the box's own font.
        QCOMPARE(d.ui->numberofRowsLineEdit->maximumWidth(),
                 QFontMetrics(d.ui->numberofRowsLineEdit->font()).horizontalAdvance(QString::number(rows) + "00"));
        QCOMPARE(d.ui->label_10->font().weight(), QFont::Medium);
        QCOMPARE(d.ui->label_9->font().pointSize(), QDialog().font().pointSize() + 1);
        QVERIFY(d.ui->exportPushButton->styleSheet().contains(QStringLiteral("padding-left: 10px")));
        QVERIFY(!d.windowIcon().isNull());
    }

    void xl_choosing_save_all_data() {
        // The turning point for Save All: 1048575 rows are accepted and 1048576 are refused. A
        // number typed for another technique is judged differently at export, where 1048576 still
        // passes (see xl_export_data).
        QTest::addColumn<qlonglong>("rows");
        QTest::addColumn<bool>("refused");
        QTest::newRow("0") << 0LL << false;
        QTest::newRow("1000") << 1000LL << false;
        QTest::newRow("1001") << 1001LL << false;
        QTest::newRow("1048575") << 1048575LL << false;
        QTest::newRow("1048576") << 1048576LL << true;
    }

    void xl_choosing_save_all() {
        QFETCH(qlonglong, rows);
        QFETCH(bool, refused);
        XLPrepDialog d(nullptr, QStringLiteral("Sales"), rows, true);
        d.show();
        // Up to 1000 rows the dialog already opens on Save All, and setting the current entry
        // again would change nothing. Moving to Bottom first makes the later choice a real change
        // for every row of the table.
        d.ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Bottom"));
        QVERIFY(d.ui->numberofRowsLineEdit->isEnabled());
        QCOMPARE(d.sampling_technique, QStringLiteral("BOTTOM"));
        BoxLog boxes;
        // A message box has to be announced before the step that raises it, with one expect() per
        // box.
        if (refused) boxes.expect();
        d.ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Save All"));
        if (refused) {
            QCOMPARE(boxes.texts, QStringList{QStringLiteral("An error occurred:\n\n") + XLPrepDialog::ERR_EXCEL_MAX_ROWS_ERR});
            QVERIFY(XLPrepDialog::ERR_EXCEL_MAX_ROWS_ERR.startsWith(
                QStringLiteral("Excel doesn't support more than 1048576 rows in a single sheet. \n\nPlease select")));
            // A refused Save All does not go back to the earlier choice, Bottom. The dialog moves
            // to Random with 1000 rows, so it is left in a state that can be exported.
            QCOMPARE(d.ui->samplingTechniqueComboBox->currentText(), QStringLiteral("Random"));
            QCOMPARE(d.sampling_technique, QStringLiteral("RANDOM"));
            QCOMPARE(d.ui->numberofRowsLineEdit->text(), QStringLiteral("1000"));
            QVERIFY(d.ui->numberofRowsLineEdit->isEnabled());
        } else {
            QCOMPARE(d.sampling_technique, QStringLiteral("ALL"));
            QCOMPARE(d.ui->numberofRowsLineEdit->text(), QString::number(rows));
            QVERIFY(!d.ui->numberofRowsLineEdit->isEnabled());
            d.ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Bottom"));
            QVERIFY(d.ui->numberofRowsLineEdit->isEnabled());
            // Leaving Save All unlocks the box but keeps the number in it, so the user goes on
            // from the full row count.
            QCOMPARE(d.ui->numberofRowsLineEdit->text(), QString::number(rows));
        }
    }

    void xl_export_data() {
        // Each row says what is typed into the box, which message stops the export, if one does,
        // and what the box and the technique hold afterwards. The test chooses Top before typing,
        // so TOP in the last column means that the technique was left alone.
        QTest::addColumn<qlonglong>("rows");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");  // empty: the save dialog opens
        QTest::addColumn<QString>("box_after");
        QTest::addColumn<QString>("technique_after");
        const QString limit = QStringLiteral("An error occurred:\n\n") + XLPrepDialog::ERR_EXCEL_MAX_ROWS_ERR;
        const QString nan = QStringLiteral("Please enter a number for rows.");
        // Text that is not a whole number stops the export, and the box keeps what was typed so
        // that the user can correct it.
        QTest::newRow("empty") << 5000LL << "" << nan << "" << "TOP";
        QTest::newRow("letters") << 5000LL << "abc" << nan << "abc" << "TOP";
        QTest::newRow("decimal") << 5000LL << "12.5" << nan << "12.5" << "TOP";
        // The surrounding blanks are accepted by the parser and are not removed from the box.
        QTest::newRow("blanks around") << 5000LL << " 500 " << "" << " 500 " << "TOP";
        QTest::newRow("negative") << 5000LL << "-5" << "" << "-5" << "TOP";
        QTest::newRow("zero") << 5000LL << "0" << "" << "0" << "TOP";
        // Asking for 800 of 500 rows means all of them: the dialog switches to Save All, the box
        // shows 500, and the export goes on without a message.
        QTest::newRow("more than the rows") << 500LL << "800" << "" << "500" << "ALL";
        // 1048577 is below the 3000000 rows present, so there is no switch to Save All. It is one
        // above the sheet limit, so the message appears and the dialog falls back to Random with
        // 1000.
        QTest::newRow("more than the limit") << 3000000LL << "1048577" << limit << "1000" << "RANDOM";
        QTest::newRow("exactly the limit") << 3000000LL << "1048576" << "" << "1048576" << "TOP";
        // More than the rows of a sheet above the limit: Save All is refused there, then the limit check.
        QTest::newRow("more than both") << 2000000LL << "9999999" << limit << "1000" << "RANDOM";
    }

    void xl_export() {
        QFETCH(qlonglong, rows);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, box_after);
        QFETCH(QString, technique_after);
        FileAnswers files;
        files.save_answer = QStringLiteral("/tmp/out/Sales.xlsx");
        XLPrepDialog d(nullptr, QStringLiteral("Sales"), rows, true);
        d.show();
        // The row with 500 rows would open on Save All with the box disabled. Choosing Top gives
        // all rows of the table the same start, with a box the user could type in.
        d.ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Top"));
        d.ui->numberofRowsLineEdit->setText(typed);
        BoxLog boxes;
        if (!message.isEmpty()) boxes.expect();
        // For 9999999 typed with 2000000 rows, the switch to Save All raises one box and the limit
        // check that follows raises another with the same text. The second box has to be announced
        // separately.
        if (typed == QLatin1String("9999999")) boxes.expect();  // Save All refused first
        QSignalSpy accepted(&d, &QDialog::accepted);
        QTest::mouseClick(d.ui->exportPushButton, Qt::LeftButton);
        if (!message.isEmpty()) {
            // Waits for the box for a while, so the check does not depend on the box being handled
            // before mouseClick returns.
            QTRY_VERIFY(!boxes.texts.isEmpty());
            QCOMPARE(boxes.texts.last(), message);
            if (typed == QLatin1String("9999999")) QCOMPARE(boxes.texts, (QStringList{message, message}));
            // After a message the export must have stopped before the save dialog: no path was
            // asked for, no operation was recorded and the dialog was not accepted.
            QCOMPARE(files.captions.size(), 0);
            QCOMPARE(d.operation, QString());
            QCOMPARE(accepted.count(), 0);
        } else {
            QCOMPARE(files.captions, QStringList{"Excel for Data Prep"});
            QCOMPARE(d.file_name, files.save_answer);
            QCOMPARE(d.operation, QStringLiteral("export"));
            QCOMPARE(accepted.count(), 1);
            QVERIFY(boxes.texts.isEmpty());
        }
        QCOMPARE(d.ui->numberofRowsLineEdit->text(), box_after);
        QCOMPARE(d.sampling_technique, technique_after);
    }

    void xl_save_path() {
        FileAnswers files;
        AppState& state = app_status_glbl();
        // The folder is shared by the whole application, so the old value is kept here and put
        // back at the end of the slot.
        const QString saved_folder = state.last_used_folder;
        state.last_used_folder = QStringLiteral("/home/user1/data");
        XLPrepDialog d(nullptr, QStringLiteral("Sales"), 10, true);
        d.show();
        // Cancelled: nothing recorded, the dialog stays open.
        files.save_answer = QString();
        // The first click is cancelled and the dialog stays open, which lets the same dialog serve
        // for the second export below.
        QTest::mouseClick(d.ui->exportPushButton, Qt::LeftButton);
        // The suggested path is the last used folder, a separator, the name given to the
        // constructor and ".xlsx".
        QCOMPARE(files.dirs, QStringList{"/home/user1/data/Sales.xlsx"});
        QCOMPARE(files.filters, QStringList{"Excel (*.xlsx)"});
        QVERIFY(d.isVisible());
        QCOMPARE(d.file_name, QString());
        QCOMPARE(d.operation, QString());
        // A folder ending in a separator gets none added; a path without ".xlsx" is kept as chosen.
        state.last_used_folder = QStringLiteral("/home/user1/data/");
        files.save_answer = QStringLiteral("/home/user1/elsewhere/book");
        QTest::mouseClick(d.ui->exportPushButton, Qt::LeftButton);
        // The list now has an entry for each of the two clicks, so last() is the one from the
        // second.
        QCOMPARE(files.dirs.last(), QStringLiteral("/home/user1/data/Sales.xlsx"));
        QCOMPARE(d.file_name, QStringLiteral("/home/user1/elsewhere/book"));
        QCOMPARE(d.operation, QStringLiteral("export"));
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(state.last_used_folder, QStringLiteral("/home/user1/data/"));  // export leaves it alone
        state.last_used_folder = saved_folder;
    }

    void xl_import_without_worker_data() {
        // The buttons travel through the table as int and are cast back where the box is answered.
        // An empty operation stands for an import that was given up.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("operation");
        QTest::newRow("yes") << int(QMessageBox::Yes) << "move_to_cloud";
        QTest::newRow("no") << int(QMessageBox::No) << "";
    }

    void xl_import_without_worker() {
        QFETCH(int, answer);
        QFETCH(QString, operation);
        FileAnswers files;
        // The last argument is false here, so the import button asks a question first and does not
        // go straight to the file dialog.
        XLPrepDialog d(nullptr, QStringLiteral("Sales"), 10, false);
        d.show();
        QString title, text;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
        QMessageBox::StandardButtons buttons;
        bool has_picture = false;
        // Set up before the click, because the box is modal and has to be answered from inside.
        // The values are copied into locals, as the box may be gone by the time they are checked.
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            default_button = box->standardButton(box->defaultButton());
            has_picture = !box->iconPixmap().isNull();
            box->button(QMessageBox::StandardButton(answer))->click();
        });
        QTest::mouseClick(d.ui->importPushButton, Qt::LeftButton);
        // The title is filled by the callback, so a title that is not empty shows that the box
        // appeared and was seen.
        QTRY_VERIFY(!title.isEmpty());
        QCOMPARE(title, QStringLiteral("Ruzid Ivedur required"));
        QCOMPARE(text, QStringLiteral("This operation requires a Ruzid Ivedur.\n\nWould you like to upload your data to a Ruzid Ivedur?"));
        QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(default_button, QMessageBox::Yes);
        QVERIFY(has_picture);
        QCOMPARE(d.operation, operation);
        QCOMPARE(d.file_name, QString());
        // Yes closes the dialog with the operation recorded, and No leaves it open as if nothing
        // had been pressed. In neither case is a file dialog opened.
        QCOMPARE(d.isVisible(), operation.isEmpty());
        QCOMPARE(files.captions.size(), 0);
    }

    void xl_import_with_worker_data() {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<bool>("taken");
        QTest::newRow("one") << QStringList{"/home/user1/in/edits.dp"} << true;
        // Choosing two files has the same effect as cancelling: nothing is recorded and the dialog
        // stays open.
        QTest::newRow("two") << QStringList{"/home/user1/in/a.xlsx", "/home/user1/in/b.xlsx"} << false;
        QTest::newRow("cancel") << QStringList{} << false;
    }

    void xl_import_with_worker() {
        QFETCH(QStringList, chosen);
        QFETCH(bool, taken);
        FileAnswers files;
        files.open_answer = chosen;
        AppState& state = app_status_glbl();
        const QString saved_folder = state.last_used_folder;
        state.last_used_folder = QStringLiteral("/home/user1/start");
        XLPrepDialog d(nullptr, QStringLiteral("Sales"), 10, true);
        d.show();
        QTest::mouseClick(d.ui->importPushButton, Qt::LeftButton);
        QCOMPARE(files.captions, QStringList{"Open Excel or Vantora AI Data Prep File"});
        QCOMPARE(files.dirs, QStringList{"/home/user1/start"});
        QCOMPARE(files.filters, QStringList{"Excel or Vantora AI Data Prep files (*.xlsx *.dp)"});
        if (taken) {
            QCOMPARE(d.file_name, chosen.front());
            QCOMPARE(d.operation, QStringLiteral("import"));
            // A successful import moves the last used folder to the folder of the chosen file,
            // here from /home/user1/start to /home/user1/in. The export in xl_save_path leaves it
            // as it was.
            QCOMPARE(state.last_used_folder, QStringLiteral("/home/user1/in"));
            QVERIFY(!d.isVisible());
        } else {
            QCOMPARE(d.file_name, QString());
            QCOMPARE(d.operation, QString());
            QCOMPARE(state.last_used_folder, QStringLiteral("/home/user1/start"));
            QVERIFY(d.isVisible());
        }
        state.last_used_folder = saved_folder;
    }

    void xl_unknown_sampling_reaches_the_hook() {
        XLPrepDialog d(nullptr, QStringLiteral("Sales"), 10, true);
        // The hook must exist before the bad entry is chosen, because the error is raised inside
        // the handler of the combo box and no caller in this test could catch it. Replacing
        // styled_box collects the message and keeps a real box from blocking the test.
        UncaughtExcHook hook;
        QStringList shown;
        hook.styled_box = [&shown](QWidget*, const QString& msg, const QString&) { shown << msg; };
        d.ui->samplingTechniqueComboBox->addItem(QStringLiteral("Stratified"));
        d.ui->samplingTechniqueComboBox->setCurrentText(QStringLiteral("Stratified"));
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.front().contains(QStringLiteral("Unknown sampling technique STRATIFIED")), qPrintable(shown.front()));
        // With 10 rows the dialog opened on ALL. The failed change must leave that value, so an
        // unknown technique is never stored.
        QCOMPARE(d.sampling_technique, QStringLiteral("ALL"));
    }

    void xl_cancel() {
        XLPrepDialog d(nullptr, QStringLiteral("Sales"), 10, true);
        QTimer::singleShot(0, &d, [&d] { d.ui->buttonBox->button(QDialogButtonBox::Cancel)->click(); });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
        QCOMPARE(d.operation, QString());
        QCOMPARE(d.file_name, QString());
    }

    // ---- activity log

    void activity_log_results_data() {
        // OK and Save both accept the dialog, so the result alone cannot tell them apart;
        // save_clicked does. Escape and closing the window both reject it.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("saved");
        QTest::newRow("ok") << "ok" << int(QDialog::Accepted) << false;
        QTest::newRow("save") << "save" << int(QDialog::Accepted) << true;
        QTest::newRow("escape") << "escape" << int(QDialog::Rejected) << false;
        QTest::newRow("close") << "close" << int(QDialog::Rejected) << false;
    }

    void activity_log_results() {
        QFETCH(QString, action);
        QFETCH(int, result);
        QFETCH(bool, saved);
        ActivityLogDialog d(nullptr, QStringLiteral("one\ntwo"));
        // Queued before exec(), as that call blocks. The action is captured by value and the
        // dialog by reference, which works because the dialog outlives its own event loop.
        QTimer::singleShot(0, &d, [&d, action] {
            if (action == QLatin1String("ok")) d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            else if (action == QLatin1String("save")) d.ui->buttonBox->button(QDialogButtonBox::Save)->click();
            else if (action == QLatin1String("escape")) QTest::keyClick(&d, Qt::Key_Escape);
            else d.close();
        });
        QCOMPARE(d.exec(), result);
        QCOMPARE(d.save_clicked, saved);
    }

    void activity_log_title_font_and_text() {
        ActivityLogDialog plain(nullptr, QString());
        QCOMPARE(plain.windowTitle(), QStringLiteral("Activity Log"));
        QCOMPARE(plain.ui->activityLogsTextEdit->toPlainText(), QString());
        QVERIFY(!plain.windowIcon().isNull());
        // Text that looks like markup has to appear character by character. Log lines may contain
        // angle brackets, and reading them as HTML would lose part of the log.
        ActivityLogDialog titled(nullptr, QStringLiteral("<b>not bold</b>"), QStringLiteral("Ruzid Ivedur Log"));
        QCOMPARE(titled.windowTitle(), QStringLiteral("Ruzid Ivedur Log"));
        QCOMPARE(titled.ui->activityLogsTextEdit->toPlainText(), QStringLiteral("<b>not bold</b>"));
        QCOMPARE(titled.activity_log, QStringLiteral("<b>not bold</b>"));
        // The expected size is taken from a fresh editor, so the check is "one point larger than
        // the default" and not a fixed number.
        QFont base = QPlainTextEdit().font();
        QCOMPARE(titled.ui->activityLogsTextEdit->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(titled.ui->activityLogsTextEdit->font().pointSizeF(), base.pointSizeF() + 1);
        QVERIFY(!titled.ui->activityLogsTextEdit->isReadOnly());
        QCOMPARE(titled.size(), QSize(1370, 668));
    }

    void activity_log_long_text_opens_at_end() {
        QStringList lines;
        lines.reserve(200000);
        for (int i = 0; i < 200000; ++i) lines << QStringLiteral("line %1").arg(i);
        ActivityLogDialog d(nullptr, lines.join(QLatin1Char('\n')));
        d.show();
        // The scroll range depends on the laid-out size of the editor, so the scroll bar is read
        // only after the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QScrollBar* bar = d.ui->activityLogsTextEdit->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // Finds the text line drawn near the bottom left corner of the visible area. The scroll
        // bar check alone would not show that the last lines are really the ones displayed.
        const QTextCursor last = d.ui->activityLogsTextEdit->cursorForPosition(
            QPoint(2, d.ui->activityLogsTextEdit->viewport()->height() - 5));
        QVERIFY(last.block().text().startsWith(QStringLiteral("line 1999")));
    }

    void live_logs_arguments_data() {
        using Os = ActivityLogDialog::LiveLogsOs;
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const QString odd = QStringLiteral("/Users/o'neil/my \"logs\"/vantora.log");
        // On Windows the path becomes part of a PowerShell command, between single quotes and
        // after -LiteralPath, so wildcard characters in a path are not expanded.
        QTest::newRow("windows") << int(Os::Windows) << "C:\\Users\\user1\\logs\\vantora.log" << "powershell.exe"
                                 << QStringList{"-NoProfile", "-NoExit", "-Command",
                                                "Get-Content -LiteralPath 'C:\\Users\\user1\\logs\\vantora.log' -Wait"};
        // Inside single quotes PowerShell reads a doubled quote as one, so It's has to become
        // It''s. Double quotes have no meaning there and pass unchanged.
        QTest::newRow("windows quotes and spaces")
            << int(Os::Windows) << "C:\\It's a \"log\"\\v.log" << "powershell.exe"
            << QStringList{"-NoProfile", "-NoExit", "-Command", "Get-Content -LiteralPath 'C:\\It''s a \"log\"\\v.log' -Wait"};
        // On macOS the path is not pasted into the script. It is passed as the last argument, read
        // as item 1 of argv and quoted for the shell by "quoted form of". That is why the row with
        // quotes and spaces expects the path unaltered.
        const QStringList mac_script{"-e", "on run argv", "-e",
                                     "tell app \"Terminal\" to do script \"tail -f \" & quoted form of (item 1 of argv)",
                                     "-e", "end run"};
        QTest::newRow("mac") << int(Os::Mac) << "/Users/user1/logs/vantora.log" << "osascript"
                             << mac_script + QStringList{"/Users/user1/logs/vantora.log"};
        QTest::newRow("mac quotes and spaces") << int(Os::Mac) << odd << "osascript" << mac_script + QStringList{odd};
        // For other systems the command is empty, and an empty program name means that live logs
        // cannot be opened.
        QTest::newRow("linux") << int(Os::Other) << "/home/u/logs/vantora.log" << "" << QStringList{};
    }

    void live_logs_arguments() {
        QFETCH(int, os);
        QFETCH(QString, path);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        // The system is passed as an argument, so the rows for all systems can be checked on
        // whatever machine runs the tests.
        const auto [got_program, got_arguments] =
            ActivityLogDialog::live_logs_command(path, static_cast<ActivityLogDialog::LiveLogsOs>(os));
        QCOMPARE(got_program, program);
        QCOMPARE(got_arguments, arguments);
    }

    void live_logs_hidden_on_linux_and_raises_if_pressed() {
        ActivityLogDialog d(nullptr, QStringLiteral("x"));
        d.show();
        QVERIFY(d.ui->live_logs_button->isHidden());
        UncaughtExcHook hook;
        QStringList shown;
        hook.styled_box = [&shown](QWidget*, const QString& msg, const QString&) { shown << msg; };
        // click() works on a hidden button, unlike a user's mouse. It reaches the handler's error
        // path, which must report the unknown system and leave the dialog open.
        d.ui->live_logs_button->click();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.front().contains(QStringLiteral("Don't know how to open live logs for your OS")),
                 qPrintable(shown.front()));
        QVERIFY(d.isVisible());
    }

    void live_logs_on_mac_follows_configured_path_data() {
        QTest::addColumn<bool>("starts");
        QTest::newRow("started") << true;
        QTest::newRow("did not start") << false;
    }

    void live_logs_on_mac_follows_configured_path() {
        QFETCH(bool, starts);
        // The override comes before the dialog is built, so the live logs button is shown even
        // when the test runs on another system.
        vantoracore::OSHelper::set_is_mac_for_tests(true);
        auto& conf = vantoracore::core_conf_glbl();
        const QString saved_path = conf.log_path();
        // The quote and the space in the folder name check that the configured path reaches the
        // launcher unaltered.
        const QString configured = QDir::temp().filePath(QStringLiteral("it's here/vantora.log"));
        conf.set_log_path(configured);
        QString program;
        QStringList arguments;
        // Stands in for the real launcher: it records the command, starts no process, and returns
        // success or failure as the table row says. It refers to locals of this slot, so it has to
        // be replaced before the slot returns.
        ActivityLogDialog::start_detached = [&](const QString& p, const QStringList& a) {
            program = p;
            arguments = a;
            return starts;
        };
        ActivityLogDialog d(nullptr, QStringLiteral("x"));
        d.show();
        QVERIFY(d.ui->live_logs_button->isVisible());
        QSignalSpy rejected(&d, &QDialog::rejected);
        BoxLog boxes;
        if (!starts) boxes.expect();
        QTest::mouseClick(d.ui->live_logs_button, Qt::LeftButton);
        // The launcher, the system override and the log path are restored before the checks below.
        // A failing QCOMPARE returns from the slot at once, and the next tests would otherwise run
        // with the fake launcher and a forced system.
        ActivityLogDialog::start_detached = [](const QString& p, const QStringList& a) { return QProcess::startDetached(p, a); };
        vantoracore::OSHelper::set_is_mac_for_tests(std::nullopt);
        conf.set_log_path(saved_path);
        QCOMPARE(program, QStringLiteral("osascript"));
        QCOMPARE(arguments.last(), configured);
        if (starts) {
            // Opening live logs closes the dialog through reject(), so a caller does not take it
            // for OK or Save. When the launcher fails, the dialog stays open behind an error box.
            QCOMPARE(rejected.count(), 1);
            QVERIFY(!d.isVisible());
        } else {
            QTRY_COMPARE(boxes.texts,
                         QStringList{"An error occurred:\n\nCould not open live logs: osascript did not start."});
            QCOMPARE(rejected.count(), 0);
            QVERIFY(d.isVisible());
        }
        QVERIFY(!d.save_clicked);
    }

    // ---- about

    void about_box() {
        AboutDialog d(nullptr);
        QCOMPARE(d.ui->header_label->text(), QStringLiteral("Vantora AI version ") + QString(AppDef::APP_VERSION));
        // The line above follows the constant, while this one pins the version as text. A new
        // version number therefore needs a change here as well.
        QCOMPARE(d.ui->header_label->text(), QStringLiteral("Vantora AI version 23.3.3"));
        QCOMPARE(d.windowTitle(), QStringLiteral("About Vantora AI"));
        QCOMPARE(d.size(), d.sizeHint());
        QVERIFY(d.size() != QSize(454, 264));
        QVERIFY(!d.ui->header_img_label->pixmap().isNull());
    }

    void about_logo_fits_50_by_50() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("logo.png"));
        // Twice as wide as it is high, so the scaling must keep the proportions: fitting 200 by
        // 100 into 50 by 50 gives a factor of 0.25 and a size of 50 by 25. A stretched logo would
        // be 50 by 50.
        QImage image(200, 100, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(path));
        const QString saved = AboutDialog::logo_resource;
        AboutDialog::logo_resource = path;
        AboutDialog d(nullptr);
        // The logo is read while the dialog is being built, so the shared path can be put back
        // before the size is checked and stays right even if that check fails.
        AboutDialog::logo_resource = saved;
        QCOMPARE(d.ui->header_img_label->pixmap().size(), QSize(50, 25));
    }

    void about_links() {
        AboutDialog d(nullptr);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QUrl home(vantoracore::DeploymentUrls::HOME_PAGE);
        // Every link of the form is a page of the home page's site.
        const QString doc = d.ui->summary_label_2->text();
        QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
        int links = 0;
        // The counter goes up in the loop header, once per link found. The comparison with 8
        // afterwards also makes sure that the loop did not pass by finding nothing; adding or
        // removing a link means changing that number.
        for (auto it = href.globalMatch(doc); it.hasNext(); ++links) {
            const QUrl url(it.next().captured(1));
            QCOMPARE(url.scheme(), home.scheme());
            QCOMPARE(url.host(), home.host());
        }
        QCOMPARE(links, 8);

        // A click on a link reaches the desktop; the box stays. The link is found where the label shows the
        // pointing hand.
        UrlSink sink;
        // From here on, addresses with this scheme go to the sink and no browser is started. The
        // handler has to be unset before the sink is destroyed at the end of the slot.
        QDesktopServices::setUrlHandler(home.scheme(), &sink, "open");
        QLabel* label = d.ui->summary_label_2;
        std::optional<QPoint> on_link;
        // Tries points on a grid, 3 pixels apart across and 2 down, which is fine enough to hit a
        // line of text. Both loops stop at the first hit, so the position does not depend on fonts
        // or layout.
        for (int y = 1; y < label->height() && !on_link; y += 2)
            for (int x = 1; x < label->width() && !on_link; x += 3) {
                // A move without a pressed button makes the label update its cursor as it would
                // when hovering. sendEvent delivers it at once, so the cursor shape can be read on
                // the next line.
                QMouseEvent move(QEvent::MouseMove, QPointF(x, y), label->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                                 Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(label, &move);
                if (label->cursor().shape() == Qt::PointingHandCursor) on_link = QPoint(x, y);
            }
        QVERIFY(on_link);
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, *on_link);
        QDesktopServices::unsetUrlHandler(home.scheme());
        QCOMPARE(sink.urls.size(), 1);
        QCOMPARE(sink.urls.front().host(), home.host());
        QVERIFY(d.isVisible());
        // Zero is the result of a dialog that has not been finished, and also the value of
        // Rejected. The visibility check above is what shows that the box is still open.
        QCOMPARE(d.result(), 0);
    }

    // ---- text editor

    void flex_edit_default_state() {
        FlexEditDialog d(nullptr);
        QCOMPARE(d.windowTitle(), QStringLiteral("Dialog"));
        QCOMPARE(d.size(), QSize(678, 384));
        QCOMPARE(d.ui->mainPlainTextEdit->toPlainText(), QString());
        QVERIFY(!d.ui->mainPlainTextEdit->isReadOnly());
        // Three points above the default of a fresh editor, with the family unchanged.
        QCOMPARE(d.ui->mainPlainTextEdit->font().pointSizeF(), QPlainTextEdit().font().pointSizeF() + 3);
        QCOMPARE(d.ui->mainPlainTextEdit->font().family(), QPlainTextEdit().font().family());
        QCOMPARE(d.ui->firstPushButton->text(), QStringLiteral("first"));
        QCOMPARE(d.ui->secondPushButton->text(), QStringLiteral("second"));
        // The dialog is never shown in this slot, so isVisible() would be false for all its
        // children. isHidden() tells whether the button itself was hidden.
        QVERIFY(!d.ui->firstPushButton->isHidden());
        QVERIFY(!d.ui->secondPushButton->isHidden());
        QCOMPARE(d.ui->buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    void flex_edit_results_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("close_only");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << false << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << false << int(QDialog::Rejected);
        // With Close as the single button, pressing it counts as a rejection, the same as Cancel.
        QTest::newRow("close only") << int(QDialogButtonBox::Close) << true << int(QDialog::Rejected);
    }

    void flex_edit_results() {
        QFETCH(int, button);
        QFETCH(bool, close_only);
        QFETCH(int, result);
        FlexEditDialog d(nullptr);
        // Replaces the standard buttons before the dialog runs. The result must still arrive, so
        // the dialog has to react to the button box as a whole and not to its original buttons.
        if (close_only) d.ui->buttonBox->setStandardButtons(QDialogButtonBox::Close);
        QTimer::singleShot(0, &d, [&d, button] {
            QTest::keyClicks(d.ui->mainPlainTextEdit, QStringLiteral("x > 1"));
            d.ui->buttonBox->button(QDialogButtonBox::StandardButton(button))->click();
        });
        QCOMPARE(d.exec(), result);
        // The typed text stays in the editor after a rejection too, so a caller has to look at the
        // result before using it.
        QCOMPARE(d.ui->mainPlainTextEdit->toPlainText(), QStringLiteral("x > 1"));
    }
};

// The classes with Q_OBJECT are defined in a .cpp file, so their moc output is included at the
// end, where the full class definitions are known.
VNT_TEST_MAIN(TestOutputDialogs)
#include "test_output_dialogs.moc"
