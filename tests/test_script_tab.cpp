// The code tab over a real worksheet in the deck of a real main window: its layout and texts by mode, the
// starter code and console notes, double-click insertion, the checks before a test, local tests in the
// python child (result grid, console, errors, Cancel), and Apply making a step of the worksheet.
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/code_editors.h"
#include "frame/tab_deck.h"
#include "grid/grid_model.h"
#include "grid/grid_view.h"
#include "sheet/sheet_pane.h"
#include "dialogs/int_text.h"
#include "tabs/script_tab.h"

#include "vantoracore/python_runner.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QToolButton>
#include <csignal>

using vantoracore::StepType;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;

namespace {

// Pids of this process's python children running the code runner.
QList<int> runner_children() {
    // Walks /proc by hand, so the result is a snapshot: a child that starts or ends during the
    // loop may or may not be listed. Callers therefore poll this function until the list fills or
    // empties.
    QList<int> out;
    const QString me = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // Folders of /proc that are not processes have no stat file, and a process may have ended
        // since the listing; both are skipped here.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromLatin1(stat.readAll());
        // The command name stands in brackets and may itself hold spaces or brackets, so the split
        // starts behind the last one. From "812 (python3) S 77 ..." it leaves "S", "77", ...,
        // which makes fields[1] the parent pid.
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        const QStringList fields = text.mid(close + 2).split(QLatin1Char(' '));
        if (fields.size() < 2 || fields[1] != me) continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // The command line is one byte array with NUL between its arguments, which a plain search
        // passes over. For a child that has ended but is not yet reaped it reads empty, so such a
        // child no longer counts as running.
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().contains("python")) out << pid.toInt();
    }
    return out;
}

// A numeric column whose label would end a quoted name and start a statement.
const QString kHostileLabel = QString::fromUtf8("a'] ; import os #");
// The assignment the starter code must hold for that label: the quote is written as \' and so
// stays inside the string literal, in the new column's name as well as in the source column's.
const QString kHostileAssignment = QString::fromUtf8("df['a\\'] ; import os # x 2'] = df['a\\'] ; import os #'] * 2");

}  // namespace

// Each data row runs against a new main window made by init() and dropped by cleanup(). The tests
// go through the widgets and public members of the tab, so most of them start with open_sheet()
// and then open_code(), and check both results for null before going on.
class TestScriptTab : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Rebuilt for each test, while the folder above lives for the whole run. Pointers to tabs and
    // worksheets are good only until cleanup() resets it.
    std::unique_ptr<TabFixtureWindow> fixture;

    // Valid between init() and cleanup() only, since it reads through the fixture.
    TabManager* deck() const { return fixture->win->tab_deck; }

    // A worksheet over the CSV text, opened by the deck and loaded.
    WSTab* open_sheet(const QString& csv, const QString& name = QStringLiteral("Sheet")) {
        const QString path = dir.filePath(name.isEmpty() ? QStringLiteral("unnamed.csv") : name + QStringLiteral(".csv"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return nullptr;
        f.write(csv.toUtf8());
        f.close();
        deck()->_on_open_sheet_pane(path, name, false);
        // The deck makes a newly opened worksheet its current tab, which is how the new tab is
        // found. Null comes back if the file can't be written, the current tab is no worksheet, or
        // loading does not finish in time.
        auto* sheet = dynamic_cast<WSTab*>(deck()->get_current_tab());
        if (!sheet || !vnt_test::SheetHarness::wait_loaded(sheet)) return nullptr;
        return sheet;
    }

    // Relies on the deck making the new code tab current. If no tab was made, the worksheet is
    // still current and the cast gives null.
    CodeTab* open_code(WSTab* sheet, const QString& mode) {
        deck()->create_script_tab(sheet, mode);
        return dynamic_cast<CodeTab*>(deck()->get_current_tab());
    }

    // Waits in two stages: first for the thread to end, then for the Test button to come back. The
    // thread's end alone is not enough, because the window takes in the result afterwards; the
    // grid, console and message boxes are checked once the button is enabled again. It is false if
    // no job was ever started.
    static bool job_done(CodeTab* tab, int timeout_ms = 60000) {
        return QTest::qWaitFor([tab] { return tab->test_code_thread && tab->test_code_thread->isFinished(); }, timeout_ms) &&
               QTest::qWaitFor([tab] { return tab->test_code_button->isEnabled(); }, vnt_test::ms(5000));
    }

    // A view without a model gives an empty list.
    static QStringList header_texts(QTableView* view) {
        QStringList out;
        for (int c = 0; view->model() && c < view->model()->columnCount(); ++c)
            out << view->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return out;
    }

    // Aims at the middle of the section, away from the edges where a header takes the mouse for
    // resizing. The position is relative to the viewport and follows horizontal scrolling, so the
    // event goes to the viewport and not to the header itself.
    static void double_click_header(QTableView* view, int section) {
        QHeaderView* header = view->horizontalHeader();
        const QPoint pos(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
        QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, pos);
    }

private Q_SLOTS:
    // Runs once, before the first window exists. The advanced option is switched off here because
    // a generation tab takes its opening state from it, and layout_by_mode() expects the collapsed
    // form.
    void initTestCase() {
        QVERIFY(dir.isValid());
        qInitResources();
        register_tab_kinds();
        vnt_test::use_test_log(dir);
        app_options_glbl().set_gpt__advanced_on(false);
    }
    // The window has to be really on screen: the tests ask isVisible() and send mouse clicks, and
    // a widget in an unshown window is not visible.
    void init() {
        fixture = std::make_unique<TabFixtureWindow>();
        fixture->win->show();
        QVERIFY(QTest::qWaitForWindowExposed(fixture->win));
    }
    // The order matters. Worksheets finish their work while the window still exists, then the
    // window goes, then the event loop gets a moment for what is left, and the autosave folder is
    // removed last so that nothing in it reaches the next test.
    void cleanup() {
        for (Tab* t : deck()->tab_list)
            if (auto* sheet = dynamic_cast<WSTab*>(t)) vnt_test::settled(sheet);
        fixture.reset();
        QTest::qWait(50);
        QDir(vantoracore::CoreDef::AUTOSAVE_PATH()).removeRecursively();
    }

    // ---- layout, texts and actions by mode

    void layout_by_mode_data() {
        // An empty shown_editor means that neither code editor is visible. The three action texts
        // are those of the toolbar actions, which differ from the button in the tab: in the gpt
        // mode the action says "Test GPT" and the button "Test Code".
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("shown_editor");
        QTest::addColumn<QString>("test_text");
        QTest::addColumn<QString>("apply_text");
        QTest::addColumn<QString>("menu_text");
        QTest::addColumn<QString>("rows_text");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("engine_shown");
        QTest::newRow("python") << "python" << "code_python_text_edit" << "Test Code" << "Appy Code" << "Python Code"
                                << "rows.   Data engine:" << "Local (Pandas)" << true;
        QTest::newRow("sql") << "sql" << "code_sql_text_edit" << "Test SQL" << "Appy SQL" << "SQL" << "rows. "
                             << "Ruzid Ivedur" << false;
        QTest::newRow("gpt") << "gpt" << "" << "Test GPT" << "Appy GPT" << "GPT" << "rows.   Data engine:"
                             << "Local (Pandas)" << true;
    }
    // Looks at a tab just after opening, before any click. Each row checks both editors, so
    // showing the wrong one fails as surely as hiding the right one.
    void layout_by_mode() {
        QFETCH(QString, mode);
        QFETCH(QString, shown_editor);
        QFETCH(QString, test_text);
        QFETCH(QString, apply_text);
        QFETCH(QString, menu_text);
        QFETCH(QString, rows_text);
        QFETCH(QString, engine);
        QFETCH(bool, engine_shown);
        WSTab* sheet = open_sheet(QStringLiteral("name,price\na,1.5\nb,2.5\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, mode);
        QVERIFY(tab);
        QCOMPARE(tab->tab_widget->objectName(), QStringLiteral("tabwidget_%1").arg(tab->tab_id));
        QCOMPARE(tab->state(), TabState::UNKNOWN);
        QCOMPARE(tab->code_python_text_edit->isVisible(), shown_editor == QLatin1String("code_python_text_edit"));
        QCOMPARE(tab->code_sql_text_edit->isVisible(), shown_editor == QLatin1String("code_sql_text_edit"));
        // The generation mode opens collapsed: only the grid, the request editor and the toggle.
        QCOMPARE(tab->gpt_text_edit->isVisible(), mode == QLatin1String("gpt"));
        QCOMPARE(tab->advanced_button->isVisible(), mode == QLatin1String("gpt"));
        QCOMPARE(tab->console_text_edit->isVisible(), mode != QLatin1String("gpt"));
        QVERIFY(tab->console_text_edit->isReadOnly());
        QCOMPARE(tab->test_code_button->text(), mode == QLatin1String("sql") ? QStringLiteral("Test SQL") : QStringLiteral("Test Code"));
        QCOMPARE(tab->rows_label->text(), rows_text);
        QCOMPARE(tab->engine_combo->currentText(), engine);
        // Asks whether the combo would show if its group did. In the collapsed generation mode
        // plain isVisible() would be false whatever the combo's own state.
        QCOMPARE(tab->engine_combo->isVisibleTo(tab->test_code_group_widget), engine_shown);
        QCOMPARE(tab->sampling_combo->count(), 4);
        QCOMPARE(tab->sampling_combo->currentText(), QStringLiteral("Top"));
        QCOMPARE(tab->sample_size_edit->text(), QStringLiteral("10000"));
        QCOMPARE(tab->sample_size_edit->maximumWidth(), 55);
        QCOMPARE(tab->_find_action(QStringLiteral("test"))->text.value_or(QString()), test_text);
        QCOMPARE(tab->_find_action(QStringLiteral("apply"))->text.value_or(QString()), apply_text);
        QCOMPARE(tab->_find_action(QStringLiteral("code_menu"))->text.value_or(QString()), menu_text);
        QCOMPARE(tab->_find_action(QStringLiteral("test"))->shortcut.value_or(QString()), QStringLiteral("Shift+F10"));
        QCOMPARE(tab->_find_action(QStringLiteral("apply"))->tooltip.value_or(QString()),
                 QStringLiteral("Clos the tab and apply changes to the worksheet"));
        // Compared as a list, so the order of the names counts as well.
        QCOMPARE(tab->get_main_frame_actions_to_hide(),
                 (QStringList{"copy", "paste", "save", "save_as", "save_toolbar", "rename", "export_data", "apply_steps"}));
        QCOMPARE(tab->gpt_engine_combo->count(), 2);
        QCOMPARE(tab->gpt_engine_combo->currentText(), QStringLiteral("Python"));
        // The grid starts with the worksheet's own rows.
        QCOMPARE(tab->code_result_table_view->model()->rowCount(), 2);
        // Opening with starter code must not count as a change, or closing an untouched tab would
        // ask about unapplied code. The generation mode is left out of this check.
        QVERIFY(!tab->has_changes() || mode == QLatin1String("gpt"));
    }

    // The click writes the choice to the application options, and a tab reads it when it opens.
    // Tabs already open keep their own state. The second click also leaves the option off again,
    // as initTestCase() set it, so later generation tabs open collapsed.
    void advanced_toggle_is_remembered() {
        WSTab* sheet = open_sheet(QStringLiteral("a\n1\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("gpt"));
        QVERIFY(tab);
        QVERIFY(!tab->advanced_options_on());
        QTest::mouseClick(tab->advanced_button, Qt::LeftButton);
        QVERIFY(tab->advanced_options_on());
        QVERIFY(tab->code_python_text_edit->isVisible());
        QVERIFY(tab->console_text_edit->isVisible());
        QVERIFY(tab->gpt_engine_combo->isVisible());
        QVERIFY(app_options_glbl().gpt__advanced_on());
        // A second generation tab opens expanded; pressing its toggle leaves the first as it is.
        CodeTab* second = open_code(sheet, QStringLiteral("gpt"));
        QVERIFY(second && second != tab);
        QVERIFY(second->advanced_options_on());
        QTest::mouseClick(second->advanced_button, Qt::LeftButton);
        QVERIFY(!second->advanced_options_on());
        QVERIFY(!app_options_glbl().gpt__advanced_on());
        QVERIFY(tab->advanced_options_on());
    }

    // ---- opening: starter code and console notes

    void starter_code_data() {
        // The starter code uses the first numeric column in worksheet order: in "name,price,qty"
        // both price and qty are numeric and price wins. Without a numeric column it falls back to
        // the name some_column.
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("column");
        QTest::newRow("first numeric after text") << "name,price,qty\na,1.5,2\n" << "price";
        QTest::newRow("all text") << "name,city\na,b\n" << "some_column";
        QTest::newRow("integer first") << "qty,price\n1,2.5\n" << "qty";
    }
    void starter_code() {
        QFETCH(QString, csv);
        QFETCH(QString, column);
        WSTab* sheet = open_sheet(csv);
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        // Blanks at line ends are part of the expected text: the line holding four blanks and the
        // one after "new column". An editor that strips them makes this test fail.
        const QString expected = QStringLiteral("def some_operation(df):\n    print('hello')\n    \n    # Multiply ") + column +
                                 QStringLiteral(" column by 2 and add as a new column \n    df['") + column +
                                 QStringLiteral(" x 2'] = df['") + column + QStringLiteral("'] * 2\n\n    return df\n");
        QCOMPARE(tab->current_code(), expected);
        // The cursor stands behind the last character, not at the start.
        QCOMPARE(tab->code_python_text_edit->textCursor().position(), expected.size());
        QVERIFY(tab->console_text_edit->toPlainText().startsWith(QStringLiteral("Test results will appear here..\nTips: \n")));
        QVERIFY(!tab->console_text_edit->toPlainText().contains(QStringLiteral("SQL")));
    }

    void sql_notes_data() {
        QTest::addColumn<int>("engine");  // -1: no engine configuration
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("space_note");
        // The common end of the three conversion notes. The rows differ in the engine named and in
        // what it is converted to.
        const QString tail = QStringLiteral(
            ".\n   You can load your data with a SQL compatible engine at first place to save on the conversion time.");
        QTest::newRow("none") << -1 << "a\n1\n"
                              << "- Since Pandas cannot run SQL,  your Ruzid Ivedur engine will be converted to DASK" + tail << false;
        // The blank in "unit price" is what brings the second note; the other rows use a label
        // without one.
        QTest::newRow("auto, space") << int(vantoracore::VNTEng::AUTO) << "unit price\n1\n"
                                     << "- Since Auto (Pandas) cannot run SQL,  your Ruzid Ivedur engine will be converted to DASK" + tail
                                     << true;
        QTest::newRow("rapids") << int(vantoracore::VNTEng::RAPIDS) << "a\n1\n"
                                << "- Since RAPIDS cannot run SQL,  your Ruzid Ivedur engine will be converted to RAPIDS+DASK" + tail
                                << false;
        // This engine runs SQL itself, so there is nothing to convert and the console ends with
        // the tips.
        QTest::newRow("dask") << int(vantoracore::VNTEng::DASK) << "a\n1\n" << "" << false;
    }
    void sql_notes() {
        QFETCH(int, engine);
        QFETCH(QString, csv);
        QFETCH(QString, note);
        QFETCH(bool, space_note);
        WSTab* sheet = open_sheet(csv, QStringLiteral("Sales Q1 (EU)"));
        QVERIFY(sheet);
        // Has to come before the code tab is opened, because the notes are written at that moment.
        // With -1 the worksheet keeps what loading gave it.
        if (engine >= 0) sheet->node_eng_conf = std::make_shared<vantoracore::EngConf>(static_cast<vantoracore::VNTEng>(engine));
        CodeTab* tab = open_code(sheet, QStringLiteral("sql"));
        QVERIFY(tab);
        // Lower case, with each run of other characters turned into one underscore: the blank and
        // the bracket in "Q1 (EU" give one, and the closing bracket gives the last.
        QCOMPARE(tab->sql_table_name, QStringLiteral("sales_q1_eu_"));
        QCOMPARE(tab->current_code(), QStringLiteral("SELECT * \nFROM \"sales_q1_eu_\""));
        const QString space = QStringLiteral(
            "\n- Worksheet has column(s) with space in it e.g. \"my column\"\n   Some of our SQL engines have problems with "
            "this and we are working on it. \n   If you get SQL errors, please consider renaming first e.g. to \"my_column\"");
        const QString tips = QStringLiteral(
            "Test results will appear here..\nTips: \n- You can double click on a column to append its name to the text "
            "editor, or select some some text first to replace. \n");
        // The whole console is compared, so a note too many fails just like a missing one. The
        // engine note comes before the one about spaces.
        QCOMPARE(tab->console_text_edit->toPlainText(), tips + note + (space_note ? space : QString()));
    }

    // A table name can't begin with a digit, so "9 Lives" gets an underscore in front, and a name
    // that leaves nothing gives "ws".
    void sql_table_names_data() {
        QTest::addColumn<QString>("sheet_name");
        QTest::addColumn<QString>("table");
        QTest::newRow("plain") << "Orders" << "orders";
        QTest::newRow("digit first") << "9 Lives" << "_9_lives";
        QTest::newRow("punctuation") << "Q1-Report.final" << "q1_report_final";
        QTest::newRow("nothing usable") << "" << "ws";
    }
    void sql_table_names() {
        QFETCH(QString, sheet_name);
        QFETCH(QString, table);
        // Opened under an ordinary name and renamed below, so that the file and the deck never
        // meet the odd names. The table name is asked for again after the change, which shows that
        // it follows the worksheet's present name.
        WSTab* sheet = open_sheet(QStringLiteral("a\n1\n"), QStringLiteral("names"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("sql"));
        QVERIFY(tab);
        sheet->_tab_name = sheet_name;  // as stored, without the deck's naming rules
        // Makes sure the empty name really arrives as empty; otherwise "ws" might come from some
        // other default.
        if (sheet_name.isEmpty()) QCOMPARE(sheet->tab_name(), QString());
        QCOMPARE(tab->_get_sql_table_name(), table);
    }

    void sql_column_list_data() {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("expected");
        // Two of the eight labels are left out, "my col" for its blank and "1st" for its leading
        // digit, and that brings the note. The six that remain break after the fifth, so "zip"
        // starts a new line.
        QTest::newRow("mixed") << QStringList{"id", "name", "my col", "price", "qty", "city", "zip", "1st"}
                               << "\"id\", \"name\", \"price\", \"qty\", \"city\", \n\"zip\"\n-- Dataset has column names with "
                                  "special characters (space - > < ! ...) please rename them before querying";
        // Twelve plain names make lines of five, five and two. The comma and blank stay at the end
        // of a line before the break, nothing follows the last name, and no note is added.
        QStringList twelve;
        for (char c = 'a'; c <= 'l'; ++c) twelve << QString(QLatin1Char(c));
        QTest::newRow("twelve") << twelve
                                << "\"a\", \"b\", \"c\", \"d\", \"e\", \n\"f\", \"g\", \"h\", \"i\", \"j\", \n\"k\", \"l\"";
        // An underscore is enough to keep a name out of the list, so "my_column" is dropped and
        // the note appears.
        QTest::newRow("underscore is special") << QStringList{"my_column", "x"}
                                               << "\"x\"\n-- Dataset has column names with special characters (space - > "
                                                  "< ! ...) please rename them before querying";
    }
    void sql_column_list() {
        QFETCH(QStringList, labels);
        QFETCH(QString, expected);
        QStringList values;
        // One data row with a value for each label, so that the file has as many fields below the
        // header as in it.
        for (qsizetype i = 0; i < labels.size(); ++i) values << QStringLiteral("1");
        QStringList quoted;
        for (const QString& l : labels) quoted << QLatin1Char('"') + l + QLatin1Char('"');
        WSTab* sheet = open_sheet(quoted.join(',') + '\n' + values.join(',') + '\n');
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("sql"));
        QVERIFY(tab);
        QCOMPARE(tab->get_first_few_columns_for_sql(), expected);
    }

    // With 60 columns, c0 to c49 are listed and c50 is the first one left out, which pins the
    // limit from both sides.
    void sql_column_list_caps_at_fifty() {
        QStringList labels, values;
        for (int i = 0; i < 60; ++i) {
            labels << QStringLiteral("c%1").arg(i);
            values << QStringLiteral("1");
        }
        WSTab* sheet = open_sheet(labels.join(',') + '\n' + values.join(',') + '\n');
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("sql"));
        QVERIFY(tab);
        const QString list = tab->get_first_few_columns_for_sql();
        QVERIFY(list.endsWith(QStringLiteral("\n-- Added first 50 columns. You can double-click column names to add more")));
        QVERIFY(list.contains(QStringLiteral("\"c49\"")));
        QVERIFY(!list.contains(QStringLiteral("\"c50\"")));
        // Fifty names in lines of five have nine breaks between the ten lines, and the note brings
        // the tenth.
        QCOMPARE(list.count(QLatin1Char('\n')), 10);  // ten lines of five, then the note
    }

    // ---- double-click insertion

    void double_click_insertion_data() {
        // The selection columns are character offsets into the text. Without a selection the label
        // goes into a comment on the last line, wherever the cursor stands; with one, it replaces
        // the selected text.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("sel_start");
        QTest::addColumn<int>("sel_end");  // equal: no selection
        QTest::addColumn<QString>("expected");
        QTest::newRow("sql new comment") << "sql" << "c1" << "SELECT *\nFROM t" << 0 << 0 << "SELECT *\nFROM t\n-- c1";
        // The cursor is in the first line, yet the name is added to the comment that ends the
        // text, after a comma.
        QTest::newRow("sql comment line grows") << "sql" << "c2" << "FROM t\n-- c1" << 3 << 3 << "FROM t\n-- c1, c2";
        // A line break is added even though the text already ends with one, which leaves an empty
        // line before the comment.
        QTest::newRow("python after line break") << "python" << "c1" << "x = 1\n" << 0 << 0 << "x = 1\n\n# 'c1'";
        QTest::newRow("python empty") << "python" << "c1" << "" << 0 << 0 << "\n# 'c1'";
        QTest::newRow("python comment grows") << "python" << "b" << "# 'a'" << 0 << 0 << "# 'a', 'b'";
        // In df[x] the offsets 3 and 4 enclose the x. There are no quotes around it, so the label
        // brings its own.
        QTest::newRow("python selection") << "python" << "c1" << "df[x]" << 3 << 4 << "df['c1']";
        // Quotes already around the selection are kept and none are added; they may be of either
        // kind.
        QTest::newRow("python between double quotes") << "python" << "c1" << "df[\"x\"]" << 4 << 5 << "df[\"c1\"]";
        // Only the opening quote is there, so just the closing one is added.
        QTest::newRow("python opening quote there") << "python" << "c1" << "df['x]" << 4 << 5 << "df['c1']";
        // The selection is the whole text, with no character on either side to look at, and the
        // label goes in bare.
        QTest::newRow("python at both ends") << "python" << "c1" << "x" << 0 << 1 << "c1";
        QTest::newRow("sql selection bare") << "sql" << "c1" << "SELECT x FROM t" << 7 << 8 << "SELECT c1 FROM t";
        // Python quotes a label made of digits like any other. In SQL a bare 3 would be the
        // number, so there it needs double quotes, while a plain name such as c1 needs none.
        QTest::newRow("number label python") << "python" << "3" << "df[x]" << 3 << 4 << "df['3']";
        QTest::newRow("number label sql") << "sql" << "3" << "SELECT x" << 7 << 8 << "SELECT \"3\"";
        // The quote in the label gets a backslash, so the editor holds df['it\'s']. In the next
        // row the single backslash is doubled for the same reason: the literal must read back as
        // exactly the label.
        QTest::newRow("python quote escaped") << "python" << "it's" << "df[x]" << 3 << 4 << "df['it\\'s']";
        QTest::newRow("python backslash escaped") << "python" << "a\\b" << "df[x]" << 3 << 4 << "df['a\\\\b']";
        // A double quote inside a quoted SQL name is written twice, so my "col" becomes "my
        // ""col""".
        QTest::newRow("sql spaced name quoted") << "sql" << "my \"col\"" << "SELECT x" << 7 << 8 << "SELECT \"my \"\"col\"\"\"";
    }
    void double_click_insertion() {
        QFETCH(QString, mode);
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(int, sel_start);
        QFETCH(int, sel_end);
        QFETCH(QString, expected);
        // CSV too writes an inner double quote twice. Without this the header would not load as
        // the label that the row names.
        QString header = label;
        header.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        WSTab* sheet = open_sheet(QStringLiteral("\"%1\",other\n1,2\n").arg(header));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, mode);
        QVERIFY(tab);
        QPlainTextEdit* editor = mode == QLatin1String("sql") ? static_cast<QPlainTextEdit*>(tab->code_sql_text_edit.data())
                                                               : static_cast<QPlainTextEdit*>(tab->code_python_text_edit.data());
        editor->setPlainText(text);
        QTextCursor cursor = editor->textCursor();
        // The first call moves cursor and anchor together, the second moves the cursor alone,
        // which selects the text between. Equal offsets leave no selection.
        cursor.setPosition(sel_start);
        cursor.setPosition(sel_end, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        // Checks the loaded label first, so that a header read differently is not taken for a
        // failure of the insertion.
        QCOMPARE(tab->grid_model->df().columns().value(0), label);
        double_click_header(tab->code_result_table_view, 0);
        QCOMPARE(editor->toPlainText(), expected);
    }

    // ---- starting a test: the checks in their order

    void test_start_checks_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("sampling");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("popup");  // empty: the test starts
        const QString no_function = QStringLiteral(
            "Please have at least one data processing function defined which doesn't start with underscore (_). Such "
            "as:\n\ndef some_function(df):\n    # some operation on your DataFrame\n    return df");
        const QString good = QStringLiteral("def f(df):\n    return df\n");
        // The size is wrong here as well, but the message is about the function: the code is
        // checked before the sample size, and one box is shown, not two.
        QTest::newRow("no function") << "x = 1" << "Top" << "abc" << no_function;
        // A function whose name starts with an underscore counts as a helper and does not satisfy
        // the check.
        QTest::newRow("underscore only") << "def _f(df):\n    return df\n" << "Top" << "10" << no_function;
        QTest::newRow("empty size") << good << "Top" << "" << "Please enter an integer for sample size";
        QTest::newRow("decimal size") << good << "Random" << "10.5" << "Please enter an integer for sample size";
        QTest::newRow("letters") << good << "Bottom" << "abc" << "Please enter an integer for sample size";
        // With All no size is needed, so the text in the field is not even read.
        QTest::newRow("all ignores size") << good << "All" << "abc" << "";
        // Blanks around the number and underscores between digits are accepted, and " 1_000 "
        // gives 1000.
        QTest::newRow("blanks and underscores") << good << "Top" << " 1_000 " << "";
    }
    void test_start_checks() {
        QFETCH(QString, code);
        QFETCH(QString, sampling);
        QFETCH(QString, size);
        QFETCH(QString, popup);
        // The refused rows need no interpreter, since no job is started for them, so they run on
        // machines without python too.
        if (popup.isEmpty() && !vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        WSTab* sheet = open_sheet(QStringLiteral("a\n1\n2\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        tab->code_python_text_edit->setPlainText(code);
        tab->sampling_combo->setCurrentText(sampling);
        tab->sample_size_edit->setText(size);
        const QString console_before = tab->console_text_edit->toPlainText();
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        if (!popup.isEmpty()) {
            // A refused test must leave no trace: one box, no job, the console text as before, the
            // button enabled and the worksheet not locked.
            QTRY_COMPARE(watcher.boxes.size(), 1);
            QVERIFY2(watcher.boxes[0].text.contains(popup), qPrintable(watcher.boxes[0].text));
            QVERIFY(!tab->test_code_thread);
            QCOMPARE(tab->console_text_edit->toPlainText(), console_before);
            QVERIFY(tab->test_code_button->isEnabled());
            QVERIFY(sheet->ready());
            return;
        }
        QVERIFY(tab->test_code_thread);
        // The job takes the method in upper case, "Top" as "TOP". An absent size means no limit;
        // 1000 is right for the other starting row, whose text is " 1_000 ".
        QCOMPARE(tab->test_code_thread->sampling_method, sampling.toUpper());
        QCOMPARE(tab->test_code_thread->sample_size, sampling == QLatin1String("All") ? std::optional<qint64>()
                                                                                     : std::optional<qint64>(1000));
        QVERIFY(tab->console_text_edit->toPlainText().startsWith(QStringLiteral("Started testing code in the app at ")));
        // Waits for the end even though the result is not looked at, so that cleanup() does not
        // take the window away from a running job.
        QVERIFY(job_done(tab));
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    void removed_worksheet_refuses_a_test() {
        ModalWatcher watcher;
        WSTab* sheet = open_sheet(QStringLiteral("a\n1\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        // Sets the flag directly and leaves the worksheet in the deck, which keeps the pointer
        // valid. It is put back at the end, so cleanup() meets an ordinary worksheet.
        sheet->is_hidden_tab = true;
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Cannot test code since the parent worksheet tab is removed. Please "
                                                       "load data into a new worksheet and try again"));
        QVERIFY(!tab->test_code_thread);
        sheet->is_hidden_tab = false;
    }

    // ---- local tests in the python child

    void local_test_shows_rows_and_console() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        WSTab* sheet = open_sheet(QStringLiteral("name,price\na,1.5\nb,2.5\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        // The checks for the lock must follow the click without a wait between them, or a quick
        // job could already have finished and unlocked everything.
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        // Locked while the job runs: the worksheet, the grid, Test and Apply; Cancel stays usable.
        QVERIFY(!sheet->ready());
        QVERIFY(!tab->apply_code_button->isEnabled());
        QVERIFY(!tab->code_result_table_view->isEnabled());
        QVERIFY(tab->cancel_button->isEnabled());
        QVERIFY(tab->_find_action(QStringLiteral("cancel"))->toolbar_action->isEnabled());
        QVERIFY(!tab->_find_action(QStringLiteral("test"))->toolbar_action->isEnabled());
        QVERIFY(job_done(tab));
        QVERIFY(sheet->ready());
        VNT_VERIFY_NO_BOX(watcher.boxes);
        const QString console = tab->console_text_edit->toPlainText();
        // The word hello comes from the print in the starter code. The newest message stands
        // first, so the start message has moved below the separator.
        QVERIFY2(console.startsWith(QStringLiteral(
                     "Completed running code, displaying new data in table..\nConsole Output:\nhello\n")),
                 qPrintable(console));
        QVERIFY(console.contains(QStringLiteral("\n\n--- Previous message ---\nStarted testing code in the app at ")));
        QTableView* view = tab->code_result_table_view;
        QCOMPARE(view->model()->columnCount(), 3);
        // Compares just the beginning, because the header text may hold more than the label.
        QVERIFY(header_texts(view).last().startsWith(QStringLiteral("price x 2")));
        // The second row's price is 2.5, doubled to 5 and shown without decimals.
        QCOMPARE(view->model()->index(1, 2).data().toString(), QStringLiteral("5"));
        // The grid goes to the new last column by making it current, without selecting anything.
        QCOMPARE(view->currentIndex().column(), 2);
        QVERIFY(view->selectionModel()->selectedIndexes().isEmpty());
        // The worksheet's own frame is untouched by a test.
        QCOMPARE(sheet->wsm->ws()->df().columns(), (QStringList{"name", "price"}));
    }

    // A result longer than the grid's row window scrolls to its last row: the result table windows its rows as
    // the worksheet's grid does (a plain table view stops short past about 100M rows).
    void long_result_scrolls_to_its_end() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        constexpr int kRows = 5000;
        // The limit is shared by all grid models of the process. The guard puts it back on every
        // way out, including the early return of a failed check, so later tests don't run with the
        // small window.
        const qint64 limit_before = VNTTM::window_limit();
        VNTTM::set_window_limit(1000);
        const auto restore = qScopeGuard([limit_before] { VNTTM::set_window_limit(limit_before); });
        ModalWatcher watcher;
        QString csv = QStringLiteral("n\n");
        // Row i holds the value i, so the number expected in a cell follows from its row.
        for (int i = 0; i < kRows; ++i) csv += QString::number(i) + QLatin1Char('\n');
        WSTab* sheet = open_sheet(csv, QStringLiteral("Long"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        tab->code_python_text_edit->setPlainText(QStringLiteral("def twice(df):\n    df['twice'] = df['n'] * 2\n    return df\n"));
        // No sampling, so the result keeps all 5000 rows whatever the size field says.
        tab->sampling_combo->setCurrentText(QStringLiteral("All"));
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        QVERIFY2(job_done(tab), qPrintable(watcher.boxes.value(0).text + tab->console_text_edit->toPlainText()));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        GridView* view = tab->code_result_table_view;
        // The model offers the table 1000 rows at a time out of the 5000. The table's own scroll
        // bar covers just that window, so reaching the end takes the bar that spans the whole
        // frame.
        QCOMPARE(view->model()->rowCount(), 1000);
        QTRY_VERIFY(view->frame_scroll_bar()->isVisible());
        view->frame_scroll_bar()->triggerAction(QAbstractSlider::SliderToMaximum);
        // The row under the lowest pixel of the view. It is negative if the rows end above that
        // point, which would mean scrolling went past the data.
        const int bottom = view->rowAt(view->viewport()->height() - 1);
        QVERIFY(bottom >= 0);
        // The row header counts from 0 over the whole frame, so the last row is 4999. Its cell
        // holds 2 * 4999 = 9998 and is polled, as the number may be painted a little later.
        QCOMPARE(view->model()->headerData(bottom, Qt::Vertical).toString(), QString::number(kRows - 1));
        QTRY_COMPARE(view->model()->index(bottom, 1).data().toString(), QString::number(2 * (kRows - 1)));
    }

    void local_test_error_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // Prints before it raises, to show that the box carries the error alone and not the
        // console output.
        QTest::newRow("raises") << "def f(df):\n    print('before')\n    raise ValueError('bad rows')\n" << "python"
                                << "Code error" << "bad rows";
        // The local engine has no SQL, so even a valid statement ends in an error, under the title
        // for SQL.
        QTest::newRow("sql locally") << "SELECT 1" << "sql" << "SQL error" << "Could not test SQL";
    }
    void local_test_error() {
        QFETCH(QString, code);
        QFETCH(QString, mode);
        QFETCH(QString, title);
        QFETCH(QString, message);
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        WSTab* sheet = open_sheet(QStringLiteral("a\n1\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, mode);
        QVERIFY(tab);
        static_cast<QPlainTextEdit*>(mode == QLatin1String("sql") ? static_cast<QPlainTextEdit*>(tab->code_sql_text_edit)
                                                                 : tab->code_python_text_edit)
            ->setPlainText(code);
        // The SQL mode opens with another engine chosen, so the local one is set explicitly for
        // both rows.
        tab->engine_combo->setCurrentText(CodeTab::RUN_LOCAL);
        // Kept to show that a failed test does not touch the grid: afterwards it must hold the
        // very same model.
        QAbstractItemModel* before = tab->code_result_table_view->model();
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        QVERIFY(job_done(tab));
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, title);
        QVERIFY2(watcher.boxes[0].text.contains(message), qPrintable(watcher.boxes[0].text));
        QVERIFY(!watcher.boxes[0].text.contains(QStringLiteral("before")));
        QVERIFY(sheet->ready());
        QCOMPARE(tab->code_result_table_view->model(), before);
        QCOMPARE(tab->statusbar()->currentMessage(), QStringLiteral("Completed running request"));
    }

    void zero_sample_size_fails_in_the_job() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        WSTab* sheet = open_sheet(QStringLiteral("a\n1\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        // A negative number is still an integer and passes the checks before the start. The
        // refusal comes from the job, so the box has the title of a code error.
        tab->sample_size_edit->setText(QStringLiteral("-5"));
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        QVERIFY(tab->test_code_thread);
        QCOMPARE(tab->test_code_thread->sample_size, std::optional<qint64>(-5));
        QVERIFY(job_done(tab));
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Code error"));
        QVERIFY2(watcher.boxes[0].text.contains(QStringLiteral("Could not test code")), qPrintable(watcher.boxes[0].text));
    }

    void cancel_kills_the_child_and_drops_the_result() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        watcher.answer = [](const BoxSeen&) { return QMessageBox::Yes; };
        WSTab* sheet = open_sheet(QStringLiteral("a\n1\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        // Turns null when the tab is deleted, which is how the test sees that it closed; the plain
        // pointer must not be used after that.
        const QPointer<CodeTab> alive(tab);
        tab->code_python_text_edit->setPlainText(QStringLiteral("def f(df):\n    while True:\n        pass\n"));
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        const QPointer<TestCodeThread> job = tab->test_code_thread.data();
        QVERIFY(job);
        // Cancel has to meet a child that is already running, otherwise the test would pass
        // without anything being killed.
        QVERIFY(QTest::qWaitFor([] { return !runner_children().isEmpty(); }, vnt_test::ms(20000)));
        // Read now, because the tab and its console are gone by the time this is checked at the
        // end.
        const QString console_before = tab->console_text_edit->toPlainText();
        QTest::mouseClick(tab->cancel_button, Qt::LeftButton);
        // Unlocked at once; the changed code brings the close question, answered Yes.
        QVERIFY(sheet->ready());
        // The child loops for ever: its end can only come from the cancel.
        QVERIFY(QTest::qWaitFor([] { return runner_children().isEmpty(); }, vnt_test::ms(60000)));
        QTRY_VERIFY(!alive);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Code not Applied"));
        // The thread object may already be deleted, and that counts as finished too.
        QTRY_VERIFY(!job || job->isFinished());
        // Leaves time for a late result to arrive. The worksheet must still be unlocked and
        // current after it.
        QTest::qWait(200);
        QVERIFY(sheet->ready());
        QCOMPARE(deck()->get_current_tab(), static_cast<Tab*>(sheet));
        QVERIFY(!console_before.contains(QStringLiteral("Completed running")));
    }

    void closing_a_running_tab_interrupts_its_job() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        watcher.answer = [](const BoxSeen&) { return QMessageBox::Yes; };
        WSTab* sheet = open_sheet(QStringLiteral("a\n1\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        // The sleep is far longer than the wait for the child's end below, so the child can't have
        // ended by itself within it.
        tab->code_python_text_edit->setPlainText(QStringLiteral("def f(df):\n    import time\n    time.sleep(60)\n    return df\n"));
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        const QPointer<TestCodeThread> job = tab->test_code_thread.data();
        QVERIFY(QTest::qWaitFor([] { return !runner_children().isEmpty(); }, vnt_test::ms(20000)));
        QVERIFY(!sheet->ready());
        // Closes through the deck, not through Cancel. The worksheet must be unlocked as soon as
        // the call returns, before the child is known to be gone.
        deck()->close_tab(tab);
        QVERIFY(sheet->ready());
        QVERIFY(QTest::qWaitFor([] { return runner_children().isEmpty(); }, vnt_test::ms(5000)));
        QTRY_VERIFY(!job || job->isFinished());
    }

    // ---- Apply

    void apply_makes_a_step() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        WSTab* sheet = open_sheet(QStringLiteral("name,price\na,1.5\nb,2.5\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        const QPointer<CodeTab> alive(tab);
        // Copied before the click, since Apply closes and deletes the tab.
        const QString code = tab->current_code();
        QTest::mouseClick(tab->apply_code_button, Qt::LeftButton);
        QTRY_VERIFY(!alive);
        QCOMPARE(deck()->get_current_tab(), static_cast<Tab*>(sheet));
        // The step runs on the worksheet after the tab is gone, so the step list and columns are
        // read once the worksheet has settled.
        QVERIFY(vnt_test::settled(sheet, 60000));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        const auto steps = sheet->wsm->ws()->step_list();
        QCOMPARE(steps.back().step_type, StepType::RUN_CODE);
        QCOMPARE(steps.back().code_text(), code);
        // The default engine of the python mode is the local one, and the step records that.
        QVERIFY(!steps.back().run_on_node);
        QCOMPARE(sheet->wsm->ws()->df().columns(), (QStringList{"name", "price", "price x 2"}));
    }

    void hostile_label_stays_literal() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        ModalWatcher watcher;
        const QString label = kHostileLabel;
        // The label holds no double quote, so enclosing it in them is enough for the CSV header.
        WSTab* sheet = open_sheet(QStringLiteral("\"%1\"\n1\n2\n").arg(label));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        // Looks at the generated text first, then runs it: the text shows the escaping, the run
        // shows that python reads the label back unchanged.
        QVERIFY2(tab->current_code().contains(kHostileAssignment), qPrintable(tab->current_code()));
        QTest::mouseClick(tab->test_code_button, Qt::LeftButton);
        QVERIFY(job_done(tab));
        VNT_VERIFY_NO_BOX(watcher.boxes);
        // Exactly two columns, the label and its doubled copy. If the quote had ended the name,
        // the rest of the label would have been parsed as code.
        QCOMPARE(tab->grid_model->df().columns(), (QStringList{label, label + QStringLiteral(" x 2")}));
    }

    // ---- console and helpers

    void console_prepends_newest() {
        WSTab* sheet = open_sheet(QStringLiteral("a\n1\n"));
        QVERIFY(sheet);
        CodeTab* tab = open_code(sheet, QStringLiteral("python"));
        QVERIFY(tab);
        // Starts from an empty console so that the texts below are exact; opening the tab had
        // filled it with tips.
        tab->console_text_edit->setPlainText(QString());
        tab->add_to_console_text(QStringLiteral("a"));
        // The separator is written even when there was no earlier message.
        QCOMPARE(tab->console_text_edit->toPlainText(), QStringLiteral("a\n\n--- Previous message ---\n"));
        // With false as the second argument the text goes to the end, after a line break, and no
        // separator is added.
        tab->add_to_console_text(QStringLiteral("x"), false);
        QCOMPARE(tab->console_text_edit->toPlainText(), QStringLiteral("a\n\n--- Previous message ---\n\nx"));
        // The empty message with the third argument set leaves no mark: after the next call there
        // is one separator between "b" and the earlier text, not two.
        tab->add_to_console_text(QString(), true, true);
        tab->add_to_console_text(QStringLiteral("b"));
        QCOMPARE(tab->console_text_edit->toPlainText(), QStringLiteral("b\n\n--- Previous message ---\na\n\n--- Previous message ---\n\nx"));
    }

    void timestamps() {
        using namespace std::chrono;
        // Builds the time point from local calendar fields: years count from 1900 and months from
        // 0, and -1 leaves daylight saving to mktime. The expected texts thus hold in any time
        // zone.
        const auto at = [](int y, int mo, int d, int h, int mi, int s, int us) {
            std::tm t{};
            t.tm_year = y - 1900;
            t.tm_mon = mo - 1;
            t.tm_mday = d;
            t.tm_hour = h;
            t.tm_min = mi;
            t.tm_sec = s;
            t.tm_isdst = -1;
            return system_clock::from_time_t(std::mktime(&t)) + microseconds(us);
        };
        // A whole second has no fraction at all. Otherwise there are six digits, filled with zeros
        // from the left: 42 microseconds read .000042.
        QCOMPARE(local_timestamp_text(at(2026, 3, 4, 5, 6, 7, 0)), QStringLiteral("2026-03-04 05:06:07"));
        QCOMPARE(local_timestamp_text(at(2026, 3, 4, 5, 6, 7, 42)), QStringLiteral("2026-03-04 05:06:07.000042"));
        // The last microsecond of a year must not be rounded up into the next one.
        QCOMPARE(local_timestamp_text(at(1999, 12, 31, 23, 59, 59, 999999)), QStringLiteral("1999-12-31 23:59:59.999999"));
    }

    void row_counts_data() {
        // Signs, outer blanks and single underscores between digits are accepted. Two underscores
        // in a row, one at the end, a decimal point, letters and an empty text are refused.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");  // -999: refused
        QTest::newRow("plain") << "10000" << qint64(10000);
        QTest::newRow("blanks") << " 500 " << qint64(500);
        QTest::newRow("negative") << "-5" << qint64(-5);
        QTest::newRow("plus") << "+7" << qint64(7);
        QTest::newRow("underscores") << "1_000_000" << qint64(1000000);
        QTest::newRow("double underscore") << "1__0" << qint64(-999);
        QTest::newRow("trailing underscore") << "10_" << qint64(-999);
        QTest::newRow("decimal") << "10.5" << qint64(-999);
        QTest::newRow("empty") << "" << qint64(-999);
        QTest::newRow("letters") << "abc" << qint64(-999);
    }
    void row_counts() {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        const auto got = parse_int_text(text);
        // Folds a refusal into -999, a number that none of the accepted rows uses, so one
        // comparison covers both outcomes.
        QCOMPARE(got.value_or(-999), value);
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output is included below,
// after the full definition.
VNT_TEST_MAIN(TestScriptTab)
#include "test_script_tab.moc"
