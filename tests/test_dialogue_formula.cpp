// The formula builder driven as a user drives it: catalogue, search, parameter grid, type hints, call text,
// OK's checks, row tests, user-defined functions in the python child, and the worksheet's formula command.
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/code_editors.h"
#include "base/uncaught.h"
#include "dialogs/formula_dialog.h"
#include "dialogs/formula_dialog_form.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/data_prep.h"
#include "vantoracore/errors.h"
#include "vantoracore/step.h"
#include "vantoracore/udf_store.h"
#include "vantoracore/worksheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QElapsedTimer>
#include <cmath>

using vantoracore::DataFrame;
using vantoracore::DataPrepC;
using vantoracore::VNTFunction;

namespace {

using Param = std::array<QString, 3>;

// Builds one catalogue record for the tests. A parameter is a triple of marked name, type and
// description; a leading ! makes it required and a leading * repeatable. The help address ends in
// the function's name, so the help tests can tell which function was opened. A call without a
// return type gets Decimal, and an explicit null string is how details_text_lists_parameters
// reaches the None case.
VNTFunction fn(const QString& category, const QString& name, const QString& desc, std::vector<Param> params = {},
               const QString& return_type = QStringLiteral("Decimal")) {
    VNTFunction f;
    f.category = category;
    f.name = name;
    f.description = desc;
    f.return_type = return_type;
    f.arr_param = std::move(params);
    f.help_url = QStringLiteral("https://example.org/help/") + name;
    return f;
}

// Typed dates and times: what dateutil's parser reads (pandas hands single texts to it) gives no warning for
// a DateTime parameter; anything else is Text. The table is checked against python's own parser as well.
struct DateCase {
    // The text serves as typed input, as the data row's name and as the key of python's answer, so
    // it must stay unique in the table.
    const char* text;
    // True means a DateTime parameter takes the text without a warning; false means the warning
    // names it as Text.
    bool date;
};
// One table feeds both the test rows and the python child, so a new case is checked against the
// dialog and against dateutil without further code. A text that reads as a plain number, such as
// 2021, belongs in typed_values_are_checked instead, since it is reported as Integer and not as
// Text.
const std::vector<DateCase>& date_cases() {
    static const std::vector<DateCase> cases = {
        {"2021/03/04", true}, {"4-Mar-2021", true}, {"March 4 2021", true}, {"10am", true}, {"10 pm", true},
        {"10:30", true}, {"12:30:45.5", true}, {"2021-03-04T10:00:00Z", true},
        {"Thu, 04 Mar 2021 10:00:00 +0100", true}, {"3rd of March 2021", true}, {"jan of 2020", true},
        {"12h", true}, {"12h04", true}, {"12 h 30 m", true}, {"Monday", true}, {"Tuesday 10am", true},
        {"2021.03.04", true}, {"4.3.2021", true}, {"31/12/2021", true}, {"20210304T1030", true}, {"99-01-01", true},
        {"Mar 2021", true}, {"Sept 2021", true}, {"March", true}, {"2021-03-04 10:00 GMT+3", true},
        {"5:30 PM EST", true}, {"10:00 +05:30", true}, {"1999-01-01T23:59:59.123456", true},
        {"March 4, 2021 at 5pm", true}, {"29 Feb 2024", true}, {"13pm", true},
        // Refused by the parser.
        {"abc", false}, {"at", false}, {"pm", false}, {"2021-02-30", false}, {"29 Feb 2023", false},
        {"13/13/2021", false}, {"Mar 32 2021", false}, {"25:00", false}, {"10:61", false},
        {"0000-01-01", false}, {"10000-01-01", false}, {"1/2/3/4", false}, {"2021 March 4 extra", false},
        {"2021-03-04 x", false}, {"10:30 foo", false}, {"2021-03-04 10:00:00 (UTC)", false},
        // pandas' own words, which never reach this parser.
        {"NaT", false}, {"now", false}, {"today", false}, {"2021Q1", false}};
    return cases;
}
// Per text: [dateutil reads it, pandas.to_datetime reads it], from /usr/bin/python3; empty when unavailable.
const QJsonObject& python_verdicts() {
    // The static local runs the lambda once per test process. The python child and its pandas
    // import are paid for on the first data row, and the later rows read the stored answer.
    static const QJsonObject verdicts = [] {
        QJsonArray texts;
        for (const DateCase& c : date_cases()) texts.append(QString::fromUtf8(c.text));
        // The texts go in as a JSON array on standard input and come back as one JSON object keyed
        // by text, so neither order nor quoting on the command line matters. Both parsers run
        // inside the same try helper: an exception of any kind counts as not readable.
        const vnt_test::Run py = vnt_test::run_process(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sys, warnings\n"
                                 "warnings.simplefilter('ignore')\n"
                                 "import pandas, dateutil.parser\n"
                                 "def ok(f, t):\n"
                                 "    try:\n"
                                 "        f(t)\n"
                                 "        return True\n"
                                 "    except Exception:\n"
                                 "        return False\n"
                                 "print(json.dumps({t: [ok(dateutil.parser.parse, t), ok(pandas.to_datetime, t)]"
                                 " for t in json.load(sys.stdin)}))\n")},
                 vnt_test::ms(60000), {.input = QJsonDocument(texts).toJson()});
        // A time out is reported before the result is judged, so a slow machine leaves a trace. A
        // run that is not ok gives an empty object, which typed_dates_are_recognised takes as a
        // reason to skip the comparison with python.
        if (py.timed_out) vnt_test::warn_bound(py.words);
        if (!py.ok()) return QJsonObject();
        return QJsonDocument::fromJson(py.out).object();
    }();
    return verdicts;
}

// Installs a catalogue of our own for the dialogs built while it lives.
struct ScopedCatalogue {
    // Sets the dialog's static hook, which overwrites both the built-in list and the user-defined
    // list. The lambda holds its own copies of the vectors, so temporaries may be passed in. The
    // object has to exist before the dialog is constructed, because the tree is filled while the
    // dialog is built.
    explicit ScopedCatalogue(std::vector<VNTFunction> builtin, std::vector<VNTFunction> udfs = {}) {
        FormulaDialog::dpc_prepare_for_tests = [builtin, udfs](DataPrepC& dpc) {
            dpc.arr_f = builtin;
            dpc.arr_udf = udfs;
        };
    }
    // The hook goes back to null and not to an earlier value, so two of these must not be nested:
    // the end of the inner one would also drop the outer catalogue.
    ~ScopedCatalogue() { FormulaDialog::dpc_prepare_for_tests = nullptr; }
};

// The frame behind most expected numbers: the prices are squares, so SQRT gives 2, 3 and 4 for
// rows 0 to 2. Price is a decimal column, Qty an integer one, City and Name are text. Changing a
// value here changes results such as 8, 18 and 32 in the row tests.
DataFrame prices() { return DataFrame::from_csv_text(QStringLiteral("City,Price,Qty,Name\nParis,4.0,1,a\nRome,9.0,2,b\nOslo,16.0,3,c\n")); }

struct BoxRecord {
    QString title, text;
    // Stays NoButton when the box has no default button, so a comparison with Yes or No fails
    // instead of passing by chance.
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

// Answers every message box as it appears, recording its title, text and default button.
class BoxAnswerer {
public:
    // May be left empty or return NoButton; the box is then closed as rejected. It can be replaced
    // in the middle of a test, since poll reads it afresh for each box.
    std::function<QMessageBox::StandardButton(const BoxRecord&)> answer;
    // Grows in the order the boxes appear, so last() is the newest and the size tells how many
    // questions one action asked.
    QList<BoxRecord> boxes;
    BoxAnswerer() {
        // A message box that blocks its caller runs an event loop of its own, and that loop still
        // delivers this timer. This is how a box gets answered while the test is stuck inside a
        // mouse click. The lambda holds this object's address, so the object must not be copied or
        // moved.
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(15);
    }
    // Handles at most one box per tick. A box that opens as a result of the answer is picked up by
    // a later tick, which keeps the records in the order a user would see them.
    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // Closed boxes can still be listed among the top level widgets until they are
            // destroyed; the visibility test keeps them from being recorded twice.
            if (!box || !box->isVisible()) continue;
            BoxRecord rec{box->windowTitle(), box->text(), QMessageBox::NoButton};
            if (box->defaultButton()) rec.default_button = box->standardButton(box->defaultButton());
            // Recorded before it is answered, because the answer can close the box and run the
            // dialog's following code at once.
            boxes.append(rec);
            const auto choice = answer ? answer(rec) : QMessageBox::NoButton;
            // A choice the box does not offer falls to the rejecting branch, so a test that always
            // answers No still gets past a box with only an OK button.
            if (choice != QMessageBox::NoButton && box->button(choice))
                box->button(choice)->click();
            else
                box->done(QDialog::Rejected);
            // Answering may destroy widgets, which would leave stale pointers in the list being
            // walked, so the walk ends here.
            return;
        }
    }
    QTimer timer;
};

// Looks a row up by what the tree shows, not by what the record holds: the category is the
// caption, for instance DATE TIME where the record says DATETIME. The match is exact and case
// matters. Null means there is no such row, which choose turns into a test failure.
QTreeWidgetItem* find_row(QTreeWidget* tree, const QString& category, const QString& name) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* cat = tree->topLevelItem(i);
        if (cat->text(0) != category) continue;
        for (int j = 0; j < cat->childCount(); ++j)
            if (cat->child(j)->text(0) == name) return cat->child(j);
    }
    return nullptr;
}

// A real click on a catalogue row (its category is expanded first so the row is on screen).
void click_row(QTreeWidget* tree, QTreeWidgetItem* item) {
    if (item->parent()) item->parent()->setExpanded(true);
    // The click position below is taken relative to the viewport, so the row has to be scrolled
    // into it before its rectangle is read.
    tree->scrollToItem(item);
    // Item views take mouse input through their viewport; a click sent to the tree itself would
    // not reach the row.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

// Returns the grid row as x and the grid column as y, so QPoint(4, 1) reads as row 4, column 1. A
// widget that is not in the grid gives (-1, -1).
QPoint grid_pos(QGridLayout* grid, QWidget* w) {
    int row = -1, col = -1, rs = 0, cs = 0;
    const int idx = grid->indexOf(w);
    if (idx < 0) return {-1, -1};
    grid->getItemPosition(idx, &row, &col, &rs, &cs);
    return {row, col};
}

// Gives an empty string for no selection and for more than one, so the search tests can use an
// empty expectation for nothing selected.
QString selected_name(QTreeWidget* tree) {
    const auto sel = tree->selectedItems();
    return sel.size() == 1 ? sel.first()->text(0) : QString();
}

}  // namespace

// Each test builds its own dialog on a small frame, drives its widgets with clicks and keys, then
// reads labels, texts and the dialog's own fields. A ScopedCatalogue, where used, is declared
// before the dialog. What outlives a test is the store of user-defined functions, the python time
// limit, the https handler and opened_urls; the first is emptied in cleanup and the others are
// restored or cleared by the tests that touch them.
class TestDialogueFormula : public QObject {
    Q_OBJECT

    std::unique_ptr<FormulaDialog> make(const DataFrame& df = prices()) {
        // There is no parent, so the returned pointer is the sole owner and the dialog goes away
        // at the end of the test.
        auto d = std::make_unique<FormulaDialog>(nullptr, df);
        // Showing the dialog is needed for more than looks: isVisible is false for every child of
        // a hidden window, and real mouse clicks need laid out geometry.
        d->show();
        return d;
    }
    // Selects a function the way a user does, and confirms that the click arrived by checking both
    // the function box and the current function. The category is the tree caption. A failing check
    // here leaves this helper only; the calling test goes on to its next line.
    void choose(FormulaDialog* d, const QString& category, const QString& name) {
        QTreeWidgetItem* row = find_row(d->ui->functionsTreeWidget, category, name);
        QVERIFY2(row, qPrintable(name));
        click_row(d->ui->functionsTreeWidget, row);
        QVERIFY(d->ui->addFunctionGroupBox->isVisible());
        QCOMPARE(d->current_vnt_function->name, name);
    }

private Q_SLOTS:
    void initTestCase() {
        // The baseline limit for the python child. endless_loop_ends_at_the_time_out lowers it to
        // 2 for one run and puts 4 back, so a change here has to be repeated there.
        vantoracore::core_conf_glbl().set_python__udf_timeout_sec(4);
        // Sends opened https addresses to on_url instead of a browser. Qt finds the receiver by
        // the slot's name as a string, so renaming on_url is not caught by the compiler.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "on_url");
    }
    // Qt Test calls this after every test function and data row, failed ones included. Emptying
    // the store keeps a function saved by one test out of the next one's catalogue, and tests that
    // expect an empty store rely on it.
    void cleanup() {
        for (const auto& [name, code] : vantoracore::udf_store::all_udfs()) vantoracore::udf_store::delete_udf(name);
    }

public Q_SLOTS:
    // A public slot on purpose: Qt Test runs private slots as tests, and this one is a handler.
    void on_url(const QUrl& url) { opened_urls << url; }

public:
    // Keeps addresses across tests, so a test that compares it has to clear it first.
    QList<QUrl> opened_urls;

private Q_SLOTS:
    // ---- construction --------------------------------------------------------------------------------

    void opens_in_catalogue_mode_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("widest");
        // The second column is the text whose width the row fields must be limited to. In both
        // cases it is the row count followed by a 0: 0 rows give 00, and 12 rows give 120.
        QTest::newRow("no rows") << QString() << QStringLiteral("00");
        QString twelve = QStringLiteral("a\n");
        // Writes the values 0 to 11 under the header, which makes twelve data rows.
        for (int i = 0; i < 12; ++i) twelve += QString::number(i) + QLatin1Char('\n');
        QTest::newRow("twelve rows") << twelve << QStringLiteral("120");
    }
    void opens_in_catalogue_mode() {
        QFETCH(QString, csv);
        QFETCH(QString, widest);
        // An empty csv cannot describe columns, so the empty case takes a one-row frame and cuts
        // it with head(0): the columns a and b stay and the row count is 0.
        const DataFrame frame = csv.isEmpty() ? DataFrame::from_csv_text(QStringLiteral("a,b\n1,2\n")).head(0)
                                              : DataFrame::from_csv_text(csv);
        auto d = make(frame);
        QCOMPARE(d->row_count, csv.isEmpty() ? 0 : 12);
        Ui_Formula_Form* ui = d->ui.get();
        QCOMPARE(d->windowTitle(), QStringLiteral("Formula Builder"));
        // isVisible asks for the real state on screen, ancestors included, so this also shows that
        // none of the frames around these widgets is hidden.
        for (QWidget* w : QList<QWidget*>{ui->searchFrame, ui->functionsTreeWidget, ui->finalFormulaGroupBox,
                                          ui->testFormulaCheckBox, ui->newColumnNameLineEdit, ui->testFormulaResultLabel,
                                          ui->addUDFPushButton, ui->cancelPushButton, ui->okPushButton})
            QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        // The parts of the function box and of the editor count as not visible because a box
        // around them is hidden, whatever their own flag says.
        for (QWidget* w : QList<QWidget*>{ui->addFunctionGroupBox, ui->paramErrorLabel, ui->testFunctionDetailsFrame,
                                          ui->testFunctionResultLabel, ui->testFormulaFrame, ui->udfGroupBox,
                                          ui->editUDFPushButton, ui->deleteUDFPushButton})
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        // The form's sample parameter row is not used for real parameters: its pointers are null,
        // while the label itself still exists under its object name and is hidden, as the next
        // check finds.
        QVERIFY(!ui->param1Label && !ui->param1ComboBox && !ui->paramTest1LineEdit);
        QCOMPARE(d->findChild<QLabel*>(QStringLiteral("param1Label"))->isVisible(), false);
        // The formula's result label starts with a single blank and the function's with an empty
        // text. Later tests expect the same blank again after a reset, so the two are not
        // interchangeable.
        QCOMPARE(ui->testFormulaResultLabel->text(), QStringLiteral(" "));
        QCOMPARE(ui->testFunctionResultLabel->text(), QString());
        QCOMPARE(ui->udfTestResultLabel->text(), FormulaDialog::UDF_HELP_TEXT);
        // Measured with the field's own font at run time, so the expected width holds on machines
        // with other fonts or scaling.
        const int width = QFontMetrics(ui->testFunctionUsingRowLineEdit->font()).horizontalAdvance(widest);
        QCOMPARE(ui->testFunctionUsingRowLineEdit->maximumWidth(), width);
        QCOMPARE(ui->testFormulaUsingRowLineEdit->maximumWidth(), width);
        // The code editor is created in code and placed inside the form's placeholder frame, so it
        // is reached through the dialog and not through the form.
        QCOMPARE(d->udf_code_text_edit->parentWidget(), ui->codePlaceholderFrame);
        QCOMPARE(d->code_box_layout->objectName(), QStringLiteral("code_box_layout"));
        QCOMPARE(ui->formulaTextEdit->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(ui->paramErrorLabel->font().weight(), QFont::Bold);
        QVERIFY(!d->edit_udf_mode);
        QVERIFY(!d->current_vnt_function);
    }

    void help_text_and_template_are_exact() {
        // The sizes pin the template, which other tests run, store and compare whole. Nine pieces
        // from the split mean eight line breaks. Editing the template requires new numbers here.
        QCOMPARE(FormulaDialog::UDF_TEMPLATE.size(), 248);
        QCOMPARE(FormulaDialog::UDF_TEMPLATE.split(QLatin1Char('\n')).size(), 9);
        QVERIFY(FormulaDialog::UDF_HELP_TEXT.startsWith(QStringLiteral("Although you can code old school Python functions like: \n\n")));
        QVERIFY(FormulaDialog::UDF_HELP_TEXT.contains(QStringLiteral("Supported types are:  int  float  str  bool  datetime\n\n")));
        QVERIFY(FormulaDialog::UDF_HELP_TEXT.endsWith(QStringLiteral("(old school / dynamic)")));
    }

    void column_name_flag_follows_the_user_only() {
        ScopedCatalogue cat({fn("MATH", "PI", "The number pi.")});
        auto d = make();
        choose(d.get(), "MATH", "PI");
        // Here the program fills the name field, and the flag stays false. A typed character sets
        // it, and emptying the field by hand does not take it back. proposed_name_is_cut_at_fifty
        // shows the effect: once the flag is set, Add no longer proposes a name.
        QTest::mouseClick(d->ui->addFunctionPushButton, Qt::LeftButton);
        QCOMPARE(d->ui->newColumnNameLineEdit->text(), QStringLiteral("PI"));
        QVERIFY(!d->new_column_name_edited_by_user);
        QTest::keyClicks(d->ui->newColumnNameLineEdit, QStringLiteral("x"));
        QVERIFY(d->new_column_name_edited_by_user);
        d->ui->newColumnNameLineEdit->selectAll();
        QTest::keyClick(d->ui->newColumnNameLineEdit, Qt::Key_Delete);
        QVERIFY(d->new_column_name_edited_by_user);
    }

    // ---- catalogue -----------------------------------------------------------------------------------

    void catalogue_lists_six_categories() {
        // TEXT and STATISTICS get no function here, yet their captions must still appear. The
        // record marked DELETED stands in the user-defined list and must be left out of the tree
        // without being refused.
        ScopedCatalogue cat({fn("MATH", "SIGN", "Sign of a number.\nZero gives 0."), fn("DATETIME", "YEAR", "Year."),
                             fn("LOGIC", "NOT", "Negation.")},
                            {fn("UDF", "UDF_A", "mine"), fn("DELETED", "UDF_GONE", "gone")});
        auto d = make();
        QTreeWidget* tree = d->ui->functionsTreeWidget;
        QStringList captions;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            captions << tree->topLevelItem(i)->text(0);
            // The tree starts collapsed, so a row is off screen until its category is expanded by
            // a click helper or a search.
            QVERIFY(!tree->topLevelItem(i)->isExpanded());
            QVERIFY(!tree->topLevelItem(i)->icon(0).isNull());
        }
        QCOMPARE(captions, (QStringList{"MATH", "TEXT", "STATISTICS", "DATE TIME", "LOGIC", "USER DEFINED (UDF)"}));
        // The second column holds the description on one line: the line break in the record
        // becomes two blanks.
        QCOMPARE(d->cat_math_tree_item->child(0)->text(1), QStringLiteral("Sign of a number.  Zero gives 0."));
        QCOMPARE(d->cat_datetime_tree_item->child(0)->text(0), QStringLiteral("YEAR"));
        // Two records were given and one is shown, so a count of 1 proves that the deleted one was
        // dropped.
        QCOMPARE(d->cat_udf_tree_item->childCount(), 1);
        QCOMPARE(d->cat_udf_tree_item->child(0)->text(0), QStringLiteral("UDF_A"));
        QVERIFY(tree->selectedItems().isEmpty());
    }

    void real_catalogue_fills_every_category() {
        // No catalogue is installed, so this reads the one the program ships with. The
        // user-defined category is not checked because cleanup leaves the store empty.
        auto d = make();
        for (QTreeWidgetItem* cat : {d->cat_math_tree_item, d->cat_text_tree_item, d->cat_statistics_tree_item,
                                     d->cat_datetime_tree_item, d->cat_logic_tree_item})
            QVERIFY2(cat->childCount() > 0, qPrintable(cat->text(0)));
        QVERIFY(find_row(d->ui->functionsTreeWidget, "MATH", "SQRT"));
    }

    void unknown_category_refuses_the_dialog_data() {
        QTest::addColumn<QString>("builtin_category");
        QTest::addColumn<QString>("udf_category");
        QTest::addColumn<QString>("bad");
        // The allowed categories depend on the list a record comes from. UDF is refused among the
        // built-ins, MATH is refused among the user-defined ones, and case matters, so math is
        // unknown. In each row the other record is valid, which leaves one possible culprit for
        // the message.
        QTest::newRow("built-in UDF") << "UDF" << "UDF" << "UDF";
        QTest::newRow("lower-case math") << "math" << "UDF" << "math";
        QTest::newRow("UDF record as MATH") << "MATH" << "MATH" << "MATH";
    }
    void unknown_category_refuses_the_dialog() {
        QFETCH(QString, builtin_category);
        QFETCH(QString, udf_category);
        QFETCH(QString, bad);
        ScopedCatalogue cat({fn(builtin_category, "F", "f")}, {fn(udf_category, "UDF_B", "b")});
        // The error comes out of the constructor, so there is no half-built dialog to clean up. If
        // construction succeeds, QFAIL ends the test; an exception of another type is not caught
        // here and fails it as well.
        try {
            FormulaDialog d(nullptr, prices());
            QFAIL("the dialog was built");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("Unknown function category %1").arg(bad));
        }
    }

    void details_text_lists_parameters() {
        // A required parameter loses its ! and gets no remark, and one without the mark is
        // described as optional. So !base becomes base and exponent becomes exponent: (optional).
        const VNTFunction power = fn("MATH", "POWER", "Power of a number",
                                     {{"!base", "Decimal", "The base"}, {"exponent", "Integer", "The exponent"}});
        QCOMPARE(FormulaDialog::_get_function_details(power),
                 QStringLiteral("Power of a number  \nReturn Type: Decimal\n\nParameters:\nbase: The base (Decimal)\n"
                                "exponent: (optional) The exponent (Integer)\n"));
        // The marks count only at the front and only in the order * then !. So *!text is a
        // required list shown as text[1..n], while !*text loses the ! and keeps its star as part
        // of the name. In a!b the inner mark is plain text, so the parameter is optional. The null
        // return type is printed as None.
        const VNTFunction markers = fn("MATH", "M", "d",
                                       {{"*values", "Any", "v"}, {"!number", "Any", "n"}, {"*!text", "Text", "t"},
                                        {"!*text", "Text", "t"}, {"a!b", "Any", "x"}}, QString());
        QCOMPARE(FormulaDialog::_get_function_details(markers),
                 QStringLiteral("d  \nReturn Type: None\n\nParameters:\nvalues[1..n]: (optional) v (Any)\nnumber: n (Any)\n"
                                "text[1..n]: t (Text)\n*text: t (Text)\na!b: (optional) x (Any)\n"));
        // Without parameters the list is replaced by the word None, with no line break after it.
        QVERIFY(FormulaDialog::_get_function_details(fn("MATH", "PI", "pi")).endsWith(QStringLiteral("Parameters:\nNone")));
    }

    void clicks_choose_functions_and_udf_buttons() {
        // The second built-in is recorded as lower but shown as LOWER. That difference lets the
        // later click hit a row for which no record is found.
        ScopedCatalogue cat({fn("MATH", "SQRT", "Square root", {{"!number", "Decimal", "n"}}), fn("MATH", "lower", "x")},
                            {fn("UDF", "UDF_A", "mine", {{"!x", "Decimal", "x"}})});
        auto d = make();
        QTreeWidget* tree = d->ui->functionsTreeWidget;
        choose(d.get(), "MATH", "SQRT");
        QCOMPARE(d->ui->addFunctionGroupBox->title(), QStringLiteral("SQRT"));
        // The edit and delete buttons belong to user-defined rows; choosing a built-in must leave
        // them hidden.
        QVERIFY(!d->ui->editUDFPushButton->isVisible());
        choose(d.get(), "USER DEFINED (UDF)", "UDF_A");
        QVERIFY(d->ui->editUDFPushButton->isVisible() && d->ui->deleteUDFPushButton->isVisible());
        // A row whose record keeps a lower-case name matches nothing: the function stays.
        click_row(tree, find_row(tree, "MATH", "LOWER"));
        QCOMPARE(d->current_vnt_function->name, QStringLiteral("UDF_A"));
        // The buttons follow the clicked row and not the current function, which is still the
        // user-defined one at this point.
        QVERIFY(!d->ui->editUDFPushButton->isVisible());
        // A category row hides the box and keeps the function.
        click_row(tree, d->cat_text_tree_item);
        QVERIFY(!d->ui->addFunctionGroupBox->isVisible());
        QCOMPARE(d->current_vnt_function->name, QStringLiteral("UDF_A"));
    }

    void double_click_on_details_opens_help() {
        ScopedCatalogue cat({fn("MATH", "PI", "pi")});
        auto d = make();
        choose(d.get(), "MATH", "PI");
        // Addresses opened by earlier tests would otherwise be part of the comparison.
        opened_urls.clear();
        QTest::mouseDClick(d->ui->functionDescriptionLabel, Qt::LeftButton);
        QCOMPARE(opened_urls, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/help/PI"))}));
    }

    // No browser takes the address (the offscreen desktop has none): the handler catches nothing, so the
    // error reaches the application's handler of uncaught errors; the dialog stays open on the function.
    void help_without_a_browser_reaches_the_uncaught_handler() {
        ScopedCatalogue cat({fn("MATH", "PI", "pi")});
        auto d = make();
        choose(d.get(), "MATH", "PI");
        // Removing the handler makes the address go to the system, where opening it fails. The
        // guard on the next line puts the handler back even when a check returns early, since
        // double_click_on_details_opens_help depends on it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        const auto restore = qScopeGuard([this] { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "on_url"); });
        QStringList uncaught;
        UncaughtExcHook hook;
        // Replacing the box function keeps the hook from showing a real box and gives the test the
        // message text instead.
        hook.styled_box = [&uncaught](QWidget*, const QString& msg, const QString&) { uncaught << msg; };
        vnt_test::ModalWatcher watcher;
        // If the dialog did open a modal box, it would block the click for good; this answer
        // closes it, and the check on watcher.boxes then reports it.
        watcher.answer = [](const vnt_test::BoxSeen&) { return QMessageBox::Ok; };
        QTest::mouseDClick(d->ui->functionDescriptionLabel, Qt::LeftButton);
        QCOMPARE(uncaught.size(), 1);
        // Only the end of the message is fixed, so the error's type in front of the colon can
        // differ.
        QVERIFY2(uncaught[0].endsWith(QStringLiteral(": Could not open the web browser")), qPrintable(uncaught[0]));
        // No box of the builder's own, modal or not.
        VNT_VERIFY_NO_BOX(watcher.boxes);
        // A box shown without blocking need not pass through the watcher, so the visible top level
        // widgets are searched as well.
        for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!(qobject_cast<QMessageBox*>(w) && w->isVisible()));
        QVERIFY(d->isVisible());
        QCOMPARE(d->current_vnt_function->name, QStringLiteral("PI"));
    }

    // ---- search --------------------------------------------------------------------------------------

    void search_selects_closest_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("exact name") << "sum" << "SUM";
        QTest::newRow("upper case") << "SUM" << "SUM";
        QTest::newRow("trailing blank") << "sum " << "SUM";
        // The score is twice the matched characters over the two lengths together. In avg against
        // the word average, a, v and g match: 2*3/(3+7) = 0.6, which is just enough. So the bar of
        // 0.6 is inclusive.
        QTest::newRow("description at exactly 0.6") << "avg" << "MEANX";
        // Both CUMA and CUMB score 2*3/(3+4) = 0.857, weighted by 1.2 to about 1.03. CUMA stands
        // in TEXT, ahead of LOGIC, so the first of two equal scores is kept. CUMSUM comes earlier
        // in the tree, but reaches 0.667 before the weight.
        QTest::newRow("tie goes to tree order") << "cum" << "CUMA";
        QTest::newRow("two characters") << "su" << "";
        // Long enough by count, yet nothing is selected, so blanks alone do not start a search.
        // Together with the row for a trailing blank this pins how blanks around the word are
        // treated.
        QTest::newRow("three blanks") << "   " << "";
    }
    void search_selects_closest() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        // Near names are spread over several categories, with CUMSUM and SUMIF ahead of SUM. A
        // search that took the first name containing the typed text would pick the wrong row.
        ScopedCatalogue cat({fn("MATH", "CUMSUM", "running total"), fn("MATH", "SUMIF", "conditional total"),
                             fn("TEXT", "SUM", "adds numbers"), fn("TEXT", "CUMA", "first"),
                             fn("STATISTICS", "MEANX", "the average of values"), fn("LOGIC", "CUMB", "second")});
        auto d = make();
        // Opened beforehand so that the case of three blanks has something to collapse; without it
        // the check at the end would pass on an untouched tree.
        d->cat_logic_tree_item->setExpanded(true);
        // Sent key by key, so the search also sees the shorter texts on the way: the first two
        // characters change nothing and the third one brings the first selection.
        QTest::keyClicks(d->ui->searchLineEdit, typed);
        QCOMPARE(selected_name(d->ui->functionsTreeWidget), expected);
        // A match acts like a click on the row: it becomes the current function, its box opens,
        // and its category is expanded so the row can be seen.
        if (!expected.isEmpty()) {
            QCOMPARE(d->current_vnt_function->name, expected);
            QVERIFY(d->ui->addFunctionGroupBox->isVisible());
            QVERIFY(d->ui->functionsTreeWidget->selectedItems().first()->parent()->isExpanded());
        }
        if (typed == QLatin1String("   ")) {
            for (int i = 0; i < d->ui->functionsTreeWidget->topLevelItemCount(); ++i)
                QVERIFY(!d->ui->functionsTreeWidget->topLevelItem(i)->isExpanded());
        }
    }

    void search_weighs_names_by_one_point_two() {
        ScopedCatalogue cat({fn("MATH", "SQRT", "Square root"), fn("MATH", "ABS", "Absolute value")});
        auto d = make();
        // Shorter than three characters after a search: nothing changes.
        QTest::keyClicks(d->ui->searchLineEdit, QStringLiteral("sqrt"));
        QCOMPARE(selected_name(d->ui->functionsTreeWidget), QStringLiteral("SQRT"));
        d->ui->searchLineEdit->setText(QStringLiteral("ab"));
        QCOMPARE(selected_name(d->ui->functionsTreeWidget), QStringLiteral("SQRT"));
        // "absolu": name ABS scores 2*3/(3+6) = 0.667 (x1.2 = 0.8), word "absolute" 2*6/14 = 0.857: description wins.
        d->ui->searchLineEdit->setText(QStringLiteral("absolu"));
        QCOMPARE(selected_name(d->ui->functionsTreeWidget), QStringLiteral("ABS"));
        // The pair (-1, -1) is the answer when nothing comes close enough; callers must test for
        // it before using the numbers as positions.
        QCOMPARE(d->_find_closest_match_in_function_tree(QStringLiteral("zzz")), std::make_pair(-1, -1));
    }

    // ---- parameter grid ------------------------------------------------------------------------------

    void markers_shape_rows_data() {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("dynamic");
        // In these rows the placeholder text tells whether a value is required, the label shows
        // the name without its leading marks, and the last column is the recorded name kept for a
        // parameter that can grow. It is empty for a parameter with a single row.
        QTest::newRow("required") << "!text" << FormulaDialog::SELECT_OR_TYPE << "text :" << "";
        QTest::newRow("optional") << "value" << FormulaDialog::SELECT_OR_TYPE_OPTIONAL << "value :" << "";
        QTest::newRow("repeatable") << "*values" << FormulaDialog::SELECT_OR_TYPE_OPTIONAL << "values 1 :" << "*values";
        QTest::newRow("repeatable required") << "*!values" << FormulaDialog::SELECT_OR_TYPE << "values 1 :" << "*!values";
        // The star is recognised only when it comes first. Here the ! is removed, the star stays
        // in the label, and the parameter does not grow, so it gets neither a number nor a stored
        // name.
        QTest::newRow("required first") << "!*values" << FormulaDialog::SELECT_OR_TYPE << "*values :" << "";
        QTest::newRow("inner star") << "a*b" << FormulaDialog::SELECT_OR_TYPE_OPTIONAL << "a*b :" << "";
    }
    void markers_shape_rows() {
        QFETCH(QString, recorded);
        QFETCH(QString, placeholder);
        QFETCH(QString, label);
        QFETCH(QString, dynamic);
        ScopedCatalogue cat({fn("MATH", "F", "f", {{recorded, "Any", "desc"}})});
        auto d = make();
        choose(d.get(), "MATH", "F");
        QCOMPARE(d->arr_param_combo.size(), 1);
        QComboBox* combo = d->arr_param_combo[0];
        QCOMPARE(d->arr_param_label[0]->text(), label);
        QCOMPARE(d->arr_param_label[0]->toolTip(), QStringLiteral("desc (Any)"));
        QCOMPARE(combo->currentText(), placeholder);
        // The placeholder is a real item at index 0 and the frame's columns follow from index 1.
        // Other tests use this: index 1 picks the first column, and index 0 goes back to unset.
        QCOMPARE(combo->itemText(0), placeholder);
        QStringList items;
        for (int i = 1; i < combo->count(); ++i) items << combo->itemText(i);
        QCOMPARE(items, prices().columns());
        // Keeps the marks, because the recorded form is what tells the dialog that another row of
        // the same kind may follow.
        QCOMPARE(combo->property("Dynamic_Param_Name").toString(), dynamic);
        QCOMPARE(combo->property("Param_Type").toString(), QStringLiteral("Any"));
        QCOMPARE(combo->objectName(), QStringLiteral("param_combo_0"));
        // The label of the test value carries the shown name without the closing blank and colon,
        // hence the two characters cut off: values 1 : becomes values 1.
        QCOMPARE(d->arr_param_test_label[0]->property("Param_Name").toString(), label.chopped(2));
    }

    void repeatable_parameter_grows() {
        // The repeatable parameter comes last, after two plain ones, so its first row has index 2
        // and the added ones follow without moving other parameters.
        ScopedCatalogue cat({fn("MATH", "F", "f",
                                {{"!a", "Any", "a"}, {"!b", "Any", "b"}, {"*!more", "Any", "m"}}),
                             fn("MATH", "G", "g", {{"!x", "Any", "x"}})});
        auto d = make();
        choose(d.get(), "MATH", "F");
        QGridLayout* grid = d->ui->addFunctionGridLayout;
        // The grid's layout in numbers: the description is in row 0 and parameter i in row 2 + i,
        // so the third one is in row 4. The buttons are in row 6 and the result in row 7, which
        // leaves row 5 free for the next repeatable row.
        QCOMPARE(grid_pos(grid, d->ui->functionDescriptionLabel), QPoint(0, 0));
        QCOMPARE(d->arr_param_combo[2]->objectName(), QStringLiteral("param_combo_2"));
        QCOMPARE(grid_pos(grid, d->arr_param_combo[2]), QPoint(4, 1));
        QCOMPARE(grid_pos(grid, d->ui->addFunctionButtonFrame), QPoint(6, 1));
        QCOMPARE(grid_pos(grid, d->ui->testFunctionButtonsFrame), QPoint(6, 2));
        QCOMPARE(grid_pos(grid, d->ui->testFunctionResultLabel), QPoint(7, 2));

        // Giving the last repeatable row a value adds a row below it. The new row takes grid row
        // 5, and the button and result rows each move down by one, to 7 and 8, so that the gap is
        // kept.
        d->arr_param_combo[2]->setCurrentIndex(1);  // a column in the only repeatable row
        QCOMPARE(d->arr_param_combo.size(), 4);
        QCOMPARE(d->arr_param_label[3]->text(), QStringLiteral("more 2 :"));
        QCOMPARE(d->arr_param_combo[3]->currentText(), FormulaDialog::SELECT_OR_TYPE);
        QCOMPARE(grid_pos(grid, d->arr_param_combo[3]), QPoint(5, 1));
        QCOMPARE(grid_pos(grid, d->ui->addFunctionButtonFrame), QPoint(7, 1));
        QCOMPARE(grid_pos(grid, d->ui->testFunctionResultLabel), QPoint(8, 2));
        // Typing the first character into the newest row adds the next; changing an older one adds none.
        QTest::keyClicks(d->arr_param_combo[3]->lineEdit(), QStringLiteral("5"));
        QCOMPARE(d->arr_param_combo.size(), 5);
        // Row more 1 already has a successor. If a change there added a row too, correcting an
        // earlier value would lengthen the grid each time.
        d->arr_param_combo[2]->setCurrentIndex(2);
        QCOMPARE(d->arr_param_combo.size(), 5);
        d->arr_param_combo[4]->setCurrentIndex(0);  // the placeholder again: no row
        QCOMPARE(d->arr_param_combo.size(), 5);

        // Another function starts again from grid row 2.
        QPointer<QComboBox> old = d->arr_param_combo[0];
        choose(d.get(), "MATH", "G");
        QCOMPARE(d->arr_param_combo.size(), 1);
        QCOMPARE(grid_pos(grid, d->arr_param_combo[0]), QPoint(2, 1));
        // Choosing a function also blanks both result labels, so a value from the function before
        // does not stay on screen.
        QCOMPARE(d->ui->testFunctionResultLabel->text(), QStringLiteral(" "));
        QCOMPARE(d->ui->testFormulaResultLabel->text(), QStringLiteral(" "));
        // Old rows are hidden and out of the grid, kept as children of the function box.
        QVERIFY(old);
        QVERIFY(old->isHidden());
        QCOMPARE(old->parentWidget(), static_cast<QWidget*>(d->ui->addFunctionGroupBox));
        QCOMPARE(grid->indexOf(old.data()), -1);
    }

    // ---- parameter entry and type checks -------------------------------------------------------------

    void typed_values_are_checked_data() {
        QTest::addColumn<QString>("expected_type");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("provided");  // "" = no warning
        // A number typed for a Text parameter is warned about, while truth words and dates are let
        // through. The check looks for likely mistakes and does not demand an exact type.
        QTest::newRow("int for text") << "Text" << "42" << "Integer";
        QTest::newRow("TRUE for text") << "Text" << "TRUE" << "";
        QTest::newRow("False for text") << "Text" << "False" << "";
        QTest::newRow("date for text") << "Text" << "2021-03-04" << "";
        // The type is read from the spelling and not from the value: 3.0 and 1e3 are Decimal
        // although both are whole. nan and INF count as Decimal in either case, and 1_000 is an
        // Integer, as in Python.
        QTest::newRow("3.0 for int") << "Integer" << "3.0" << "Decimal";
        QTest::newRow("blanks around 7") << "Integer" << " 7 " << "";
        QTest::newRow("underscores") << "Integer" << "1_000" << "";
        QTest::newRow("1e3") << "Integer" << "1e3" << "Decimal";
        QTest::newRow("nan") << "Integer" << "nan" << "Decimal";
        QTest::newRow("INF") << "Integer" << "INF" << "Decimal";
        QTest::newRow("abc for int") << "Integer" << "abc" << "Text";
        // The number test comes before the date test, so a bare year is an Integer and draws a
        // warning for DateTime.
        QTest::newRow("2021 is a number") << "DateTime" << "2021" << "Integer";
        QTest::newRow("long date") << "DateTime" << "4 March 2021" << "";
        QTest::newRow("time") << "DateTime" << "10:30" << "";
        // The value is 2^53 + 1, the first whole number a double cannot hold. It is reported as
        // Decimal although it is written without a point.
        QTest::newRow("beyond 2^53") << "Integer" << "9007199254740993" << "Decimal";
        // The expected type may name two types in one string; matching either is enough.
        QTest::newRow("int for either") << "Integer or Decimal" << "5" << "";
        QTest::newRow("any") << "Any" << "abc" << "";
        QTest::newRow("bool for bool") << "Boolean" << "true" << "";
        QTest::newRow("text for bool") << "Boolean" << "yes" << "Text";
        // Nothing typed means nothing to warn about, even for a parameter with a strict type.
        QTest::newRow("empty") << "Integer" << "" << "";
    }
    void typed_values_are_checked() {
        QFETCH(QString, expected_type);
        QFETCH(QString, typed);
        QFETCH(QString, provided);
        auto d = make();
        // Called directly and without a chosen function: the check depends on its three arguments,
        // so the parameter grid is not needed here.
        const QString warning = d->_check_typed_param_type(QStringLiteral("p"), typed, expected_type);
        if (provided.isEmpty())
            QCOMPARE(warning, QString());
        else
            QCOMPARE(warning, QStringLiteral("Potential parameter type error: \n Parameter [p] expects [%1] data type(s) "
                                             "but was provided [%2] \n Function might fail")
                                  .arg(expected_type, provided));
    }

    void typed_dates_are_recognised_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("date");
        for (const DateCase& c : date_cases()) QTest::newRow(c.text) << QString::fromUtf8(c.text) << c.date;
    }
    void typed_dates_are_recognised() {
        QFETCH(QString, typed);
        QFETCH(bool, date);
        ScopedCatalogue cat({fn("DATETIME", "D", "d", {{"!when", "DateTime", "when"}})});
        auto d = make();
        choose(d.get(), "DATE TIME", "D");
        QLineEdit* edit = d->arr_param_combo[0]->lineEdit();
        QVERIFY(edit);
        // The edit field starts with the placeholder text; without this the keys would be added to
        // it.
        edit->clear();
        QTest::keyClicks(edit, typed);
        // An editable combo box can complete typed text from its items. This check makes sure the
        // warning below is about the text in the table and not about a completed column name.
        QCOMPARE(d->arr_param_combo[0]->currentText(), typed);
        // A warning, never a refusal: the value stays in the call.
        QCOMPARE(d->ui->paramErrorLabel->isVisible(), !date);
        if (!date)
            QVERIFY2(d->ui->paramErrorLabel->text().contains(
                         QStringLiteral("Parameter [when] expects [DateTime] data type(s) but was provided [Text]")),
                     qPrintable(d->ui->paramErrorLabel->text()));
        QVERIFY(d->_build_function().first.contains(typed));

        const QJsonObject& python = python_verdicts();
        // The skip comes after the dialog's own checks, so those still run on a machine without
        // python; only the comparison is left out.
        if (python.isEmpty()) QSKIP("no /usr/bin/python3 with pandas to compare with");
        const QJsonArray verdict = python.value(typed).toArray();
        // A text missing from python's answer gives an empty array, and this stops the test before
        // the two reads below would take false from it.
        QCOMPARE(verdict.size(), 2);
        QCOMPARE(verdict[0].toBool(), date);  // dateutil's parser agrees
        // Whatever pandas reads through that parser is a date here too; pandas' own words are the exception.
        static const QStringList pandas_words = {"NaT", "now", "today", "2021Q1"};
        if (verdict[1].toBool() && !pandas_words.contains(typed)) QVERIFY(date);
    }

    void columns_are_checked_data() {
        QTest::addColumn<QString>("expected_type");
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<QString>("provided");
        // A warning for a column adds the dtype in brackets to the type's name, except for bool.
        // An int64 column is accepted for Decimal, but a float64 column is not accepted for
        // Integer.
        QTest::newRow("float64 for int") << "Integer" << "float64" << "Decimal (float64)";
        QTest::newRow("int64 for decimal") << "Decimal" << "int64" << "";
        QTest::newRow("int64 for text") << "Text" << "int64" << "Integer (int64)";
        QTest::newRow("bool for text") << "Text" << "bool" << "Boolean";
        QTest::newRow("date for text") << "Text" << "datetime64[ns]" << "Date Time (datetime64[ns])";
        // A dtype outside the known set gives no warning: object, category, uint8 and float16 pass
        // without comment, since there is nothing definite to report.
        QTest::newRow("object for text") << "Text" << "object" << "";
        QTest::newRow("category") << "Integer" << "category" << "";
        QTest::newRow("uint8") << "Text" << "uint8" << "";
        QTest::newRow("float16") << "Integer" << "float16" << "";
        QTest::newRow("any") << "Any" << "object" << "";
    }
    void columns_are_checked() {
        QFETCH(QString, expected_type);
        QFETCH(QString, dtype);
        QFETCH(QString, provided);
        auto d = make();
        const QString warning = d->_check_df_param_type(QStringLiteral("p"), dtype, expected_type);
        QCOMPARE(warning.isEmpty(), provided.isEmpty());
        if (!provided.isEmpty()) QVERIFY(warning.contains(QStringLiteral("but was provided [%1]").arg(provided)));
    }

    void entries_show_warnings_and_test_values() {
        ScopedCatalogue cat({fn("MATH", "F", "f", {{"!n", "Integer", "n"}, {"m", "Decimal", "m"}})});
        auto d = make();
        choose(d.get(), "MATH", "F");
        // The test mode has to be on before values are chosen, because the values beside the
        // parameters are read for the row in use.
        QTest::mouseClick(d->ui->testFunctionCheckBox, Qt::LeftButton);
        d->ui->testFunctionUsingRowLineEdit->setText(QStringLiteral("1"));
        d->arr_param_combo[0]->setCurrentText(QStringLiteral("Price"));  // float64 for Integer
        QVERIFY(d->ui->paramErrorLabel->isVisible());
        // The message is three lines long; a count of 3 shows that it holds one warning and not
        // several added together.
        QCOMPARE(d->ui->paramErrorLabel->text().split(QLatin1Char('\n')).size(), 3);
        QVERIFY(d->ui->paramErrorLabel->text().contains(QStringLiteral("Parameter [n] expects [Integer] data type(s) but was provided [Decimal (float64)]")));
        // Row numbers start at 0, so row 1 is the second data row, with Price 9 and Qty 2. The
        // value 9.0 is shown without decimals.
        QCOMPARE(d->arr_param_test_label[0]->text(), QStringLiteral("9"));
        d->arr_param_combo[1]->setCurrentText(QStringLiteral("Qty"));  // int64 for Decimal: fine
        QVERIFY(!d->ui->paramErrorLabel->isVisible());
        QCOMPARE(d->arr_param_test_label[1]->text(), QStringLiteral("2"));
        // Back to the placeholder: the test value goes, the warning label stays as it was.
        d->arr_param_combo[1]->setCurrentIndex(0);
        QCOMPARE(d->arr_param_test_label[1]->text(), QString());
        // A row outside the frame reads nothing; the call test shows the evaluator's IndexError.
        d->ui->testFunctionUsingRowLineEdit->setText(QStringLiteral("7"));
        QCOMPARE(d->arr_param_test_label[0]->text(), QString());
        // A failed call puts the error on a line of its own after the equals sign, while a result
        // stays on the same line. The optional second parameter is unset again and therefore
        // missing from the call.
        QVERIFY2(d->ui->testFunctionResultLabel->text().startsWith(QStringLiteral("F(col[Price]) =\n IndexError: ")),
                 qPrintable(d->ui->testFunctionResultLabel->text()));
        // A negative row does not count back from the end as it would in Python; it reads nothing.
        d->ui->testFunctionUsingRowLineEdit->setText(QStringLiteral("-1"));
        QCOMPARE(d->arr_param_test_label[0]->text(), QString());
        // An unreadable row number turns into row 0 when a column is read.
        d->ui->testFunctionUsingRowLineEdit->setText(QStringLiteral("x"));
        // The field itself is rewritten, so the user sees which row was used. The formula's row
        // field behaves differently: unreadable_formula_row_reaches_the_error_hook expects an
        // error and no rewriting.
        QCOMPARE(d->ui->testFunctionUsingRowLineEdit->text(), QStringLiteral("0"));
        QCOMPARE(d->arr_param_test_label[0]->text(), QStringLiteral("4"));
    }

    // ---- call text -----------------------------------------------------------------------------------

    void call_text_from_the_grid_data() {
        QTest::addColumn<QStringList>("values");  // one per combo: "<req>" = leave required unset
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        const QString req = FormulaDialog::SELECT_OR_TYPE;
        const QString opt = FormulaDialog::SELECT_OR_TYPE_OPTIONAL;
        QTest::newRow("columns, optional dropped") << QStringList{"Price", opt, "Name"} << "F(col[Price], col[Name])" << "F_Price_Name";
        // A required parameter left at its placeholder becomes a mark, the name between three
        // underscores, which a later insertion can fill and OK asks about. Neither marks nor unset
        // optional values go into the proposed name.
        QTest::newRow("all unset") << QStringList{req, opt, req} << "F(___a___, ___c___)" << "F";
        // An emptied field is not the same as the placeholder: the parameter is dropped from the
        // call without leaving a mark.
        QTest::newRow("required cleared") << QStringList{"", opt, "1"} << "F(1)" << "F_1";
        // Minus signs, digits and one point are passed on bare. In the name the points disappear,
        // so -1.5 becomes -15 and .5 becomes 5.
        QTest::newRow("negative decimal") << QStringList{"-1.5", "--3", ".5"} << "F(-1.5, --3, .5)" << "F_-15_--3_5";
        // A second point, an exponent or a plus sign makes the value text, and it is put in
        // quotes, although 1e3 counts as Decimal in the type check.
        QTest::newRow("not plain numbers") << QStringList{"1.2.3", "1e3", "+1"} << "F('1.2.3', '1e3', '+1')" << "F_123_1e3_+1";
        // The name is joined with underscores even when a part becomes empty: the lone point
        // vanishes and leaves two underscores side by side in F_-__1,000.
        QTest::newRow("lone marks") << QStringList{"-", ".", "1,000"} << "F('-', '.', '1,000')" << "F_-__1,000";
        // Truth words are compared without regard to case, points or minus signs and written as
        // True or False. The name keeps the typed letters, so TrUe stays TrUe there.
        QTest::newRow("truth words") << QStringList{"TrUe", "-false", "t.rue"} << "F(True, False, True)" << "F_TrUe_-false_true";
        // A value that already begins with a quote is taken over as typed, so a user can write a
        // literal by hand. The quotes do not go into the name.
        QTest::newRow("quoted as typed") << QStringList{"'abc", "\"x\"", opt} << "F('abc, \"x\")" << "F_abc_x";
        QTest::newRow("quote escaped") << QStringList{"O'Brien", opt, req} << "F('O\\'Brien', ___c___)" << "F_OBrien";
        QTest::newRow("text with colon") << QStringList{"a: b", opt, opt} << "F('a: b')" << "F_ab";
    }
    void call_text_from_the_grid() {
        QFETCH(QStringList, values);
        QFETCH(QString, code);
        QFETCH(QString, name);
        ScopedCatalogue cat({fn("MATH", "F", "f", {{"!a", "Any", "a"}, {"b", "Any", "b"}, {"!c", "Any", "c"}})});
        auto d = make();
        choose(d.get(), "MATH", "F");
        // The values are set from left to right into the combo boxes, whose order is the order of
        // the arguments in the call.
        for (int i = 0; i < values.size(); ++i) d->arr_param_combo[i]->setCurrentText(values[i]);
        const auto [built_code, built_name] = d->_build_function();
        QCOMPARE(built_code, code);
        QCOMPARE(built_name, name);
    }

    void column_names_are_escaped_in_calls() {
        ScopedCatalogue cat({fn("MATH", "F", "f", {{"!a", "Any", "a"}})});
        // The header is quoted in the csv. It holds a closing bracket, which has to be doubled
        // inside col[...] so that it does not end the reference early: a]b becomes col[a]]b]. The
        // second column's name is the digit 3.
        auto d = make(DataFrame::from_csv_text(QStringLiteral("\"a]b\",3\n1,2\n")));
        choose(d.get(), "MATH", "F");
        d->arr_param_combo[0]->setCurrentText(QStringLiteral("a]b"));
        QCOMPARE(d->_build_function().first, QStringLiteral("F(col[a]]b])"));
        // The column list is looked at before the number test, otherwise the call would hold the
        // constant 3 in place of the column.
        d->arr_param_combo[0]->setCurrentText(QStringLiteral("3"));  // a column that looks like a number
        QCOMPARE(d->_build_function().first, QStringLiteral("F(col[3])"));
    }

    void no_function_adds_nothing() {
        auto d = make();
        QCOMPARE(d->_build_function(), std::make_pair(QString(), QString()));
        // Called directly because the Add button sits in the function box, which is hidden until a
        // function is chosen. With no current function neither the formula nor the name may
        // change.
        d->_on_add_function();
        QCOMPARE(d->ui->formulaTextEdit->toPlainText(), QString());
        QCOMPARE(d->ui->newColumnNameLineEdit->text(), QString());
    }

    void insertion_places_the_call_data() {
        QTest::addColumn<QString>("formula");
        // Anchor and position are cursor positions in the formula; when they are equal there is no
        // selection.
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expected");
        const QString two = QStringLiteral("F(___a___, ___b___)");
        QTest::newRow("at the end") << "A()" << 3 << 3 << "A() + \nG()";
        // Positions 6 to 9 cover B(), which is replaced without a joining plus. The plus and line
        // break are added when the call goes after existing text.
        QTest::newRow("over a selection") << "A() + B()" << 6 << 9 << "A() + G()";
        // In this formula the first mark covers positions 2 to 9 and the second 11 to 18. A cursor
        // within a mark replaces that mark as a whole, so 5 fills the first and 15 the second.
        QTest::newRow("inside a mark") << two << 5 << 5 << "F(G(), ___b___)";
        QTest::newRow("inside the second mark") << two << 15 << 15 << "F(___a___, G())";
        // Position 10 lies in the separator between the marks, so no mark is filled. The call is
        // then appended at the end of the formula and not at the cursor, where it would break the
        // argument list.
        QTest::newRow("between two marks") << two << 10 << 10 << two + " + \nG()";
        QTest::newRow("mark at 0") << "___x___ + 1" << 4 << 4 << "G() + 1";
        // Position 2 touches the front edge of the mark but is not inside it, so the mark stays
        // and the call is appended.
        QTest::newRow("before the first mark") << "F(___a___)" << 2 << 2 << "F(___a___) + \nG()";
    }
    void insertion_places_the_call() {
        QFETCH(QString, formula);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(QString, expected);
        ScopedCatalogue cat({fn("MATH", "G", "g")});
        auto d = make();
        // The text is set before the cursor, because setPlainText puts the cursor back to the
        // start.
        d->ui->formulaTextEdit->setPlainText(formula);
        choose(d.get(), "MATH", "G");
        QTextCursor c = d->ui->formulaTextEdit->textCursor();
        c.setPosition(anchor);
        // KeepAnchor leaves the anchor where the line above put it, and so selects the range
        // between the two.
        c.setPosition(position, QTextCursor::KeepAnchor);
        d->ui->formulaTextEdit->setTextCursor(c);
        QTest::mouseClick(d->ui->addFunctionPushButton, Qt::LeftButton);
        QCOMPARE(d->ui->formulaTextEdit->toPlainText(), expected);
        QVERIFY(!d->ui->addFunctionGroupBox->isVisible());
        // Asks the dialog for its focus child, which works even if the window is not the active
        // one. After Add the user can go straight on to the next search.
        QCOMPARE(d->focusWidget(), d->ui->searchLineEdit);
    }

    void proposed_name_is_cut_at_fifty() {
        // The UDF_ prefix is left out of the proposed name, which is why the expected texts start
        // with LONG_.
        ScopedCatalogue cat({fn("MATH", "UDF_LONG", "l", {{"!a", "Any", "a"}})});
        auto d = make();
        choose(d.get(), "MATH", "UDF_LONG");
        d->arr_param_combo[0]->setCurrentText(QString(45, QLatin1Char('x')));  // LONG_ + 45 = 50
        d->_on_add_function();
        QCOMPARE(d->ui->newColumnNameLineEdit->text(), QStringLiteral("LONG_") + QString(45, QLatin1Char('x')));
        choose(d.get(), "MATH", "UDF_LONG");
        d->arr_param_combo[0]->setCurrentText(QStringLiteral("7"));
        // The cursor has to be outside any mark and the text unselected, so that the second call
        // is joined to the first one.
        d->ui->formulaTextEdit->moveCursor(QTextCursor::End);
        d->_on_add_function();  // the field's name, "_", then the new proposal, cut to 50
        // The joined text has 50 + 7 = 57 characters. Its first 50 are the name already in the
        // field, so after the cut the field looks unchanged.
        const QString whole = QStringLiteral("LONG_") + QString(45, QLatin1Char('x')) + QStringLiteral("_LONG_7");
        QCOMPARE(d->ui->newColumnNameLineEdit->text(), whole.left(50));
        // Typed by hand: left alone from then on.
        d->ui->newColumnNameLineEdit->clear();
        QTest::keyClicks(d->ui->newColumnNameLineEdit, QStringLiteral("mine"));
        choose(d.get(), "MATH", "UDF_LONG");
        d->_on_add_function();
        QCOMPARE(d->ui->newColumnNameLineEdit->text(), QStringLiteral("mine"));
    }

    void hand_typed_formula_gets_a_leading_underscore_name() {
        ScopedCatalogue cat({fn("MATH", "PI", "pi")});
        auto d = make();
        d->ui->formulaTextEdit->setPlainText(QStringLiteral("1"));
        d->ui->formulaTextEdit->moveCursor(QTextCursor::End);
        choose(d.get(), "MATH", "PI");
        d->_on_add_function();
        // A formula was already there while the name field was empty. The joining rule still puts
        // the field's text, here nothing, an underscore and the new proposal together, which gives
        // _PI.
        QCOMPARE(d->ui->newColumnNameLineEdit->text(), QStringLiteral("_PI"));
        QCOMPARE(d->ui->formulaTextEdit->toPlainText(), QStringLiteral("1 + \nPI()"));
    }

    // ---- OK, Cancel and the results ------------------------------------------------------------------

    void ok_checks_before_accepting_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("first_text");
        // The message texts are compared character for character, so a change of wording in the
        // dialog has to be repeated here. An empty formula is tested with a name given, to show
        // which check spoke.
        QTest::newRow("nothing") << "" << "n" << int(QMessageBox::Yes) << false << QStringList{"Error"}
                                 << "There is no formula to add.\nPlease add functions to build the formula ortype one "
                                    "inside the final formula text box.";
        QTest::newRow("no name") << "1" << "" << int(QMessageBox::Yes) << false << QStringList{"Error"}
                                 << "Please enter a new column name for the formula.";
        // Yes lets the formula through with its mark still inside; the check is a question and not
        // a refusal. Its answer No, in the next row, keeps the dialog open.
        QTest::newRow("mark, yes") << "___a___ + 1" << "n" << int(QMessageBox::Yes) << true
                                   << QStringList{"Required parameter is missing"}
                                   << "Looks like a required parameter is missing.Your formula will probably fail.\n\n"
                                      "You can do one of the following to replace the missing parameter(s) shown between "
                                      "___\n\n1) Manually type a fixed value\n2) Replace with a column, col[column name]\n"
                                      "3) Click on the missing parameter name and then click to add another function which "
                                      "will automatically replace\n\nWould you like to try running the formula as-is anyways?";
        QTest::newRow("mark, no") << "F(___a___)" << "n" << int(QMessageBox::No) << false
                                  << QStringList{"Required parameter is missing"} << "";
        QTest::newRow("existing column, yes") << "1" << "Price" << int(QMessageBox::Yes) << true
                                              << QStringList{"Overwrite column"}
                                              << "Price column already exists. Overwrite with formula result?";
        QTest::newRow("existing column, no") << "1" << "Price" << int(QMessageBox::No) << false
                                             << QStringList{"Overwrite column"} << "";
        // Column names are compared with case, so price next to Price is new. The prepared answer
        // No would block the dialog if a question did come up.
        QTest::newRow("other case is new") << "1" << "price" << int(QMessageBox::No) << true << QStringList{} << "";
        // The checks look for empty texts, and blanks are not empty, so both fields pass. The
        // formula text handed back is trimmed and therefore empty.
        QTest::newRow("blank name passes") << "  " << " " << int(QMessageBox::No) << true << QStringList{} << "";
    }
    void ok_checks_before_accepting() {
        QFETCH(QString, formula);
        QFETCH(QString, name);
        QFETCH(int, answer);
        QFETCH(bool, accepted);
        QFETCH(QStringList, titles);
        QFETCH(QString, first_text);
        auto d = make();
        d->ui->formulaTextEdit->setPlainText(formula);
        d->ui->newColumnNameLineEdit->setText(name);
        // It has to be running before OK is clicked: the click does not return while a question is
        // open.
        BoxAnswerer boxes;
        boxes.answer = [answer](const BoxRecord&) { return QMessageBox::StandardButton(answer); };
        QSignalSpy acc(d.get(), &QDialog::accepted);
        QTest::mouseClick(d->ui->okPushButton, Qt::LeftButton);
        QCOMPARE(acc.count(), accepted ? 1 : 0);
        QStringList seen;
        for (const BoxRecord& b : boxes.boxes) {
            seen << b.title;
            // The questions have Yes as their default, so Enter goes on. The boxes about deleting
            // or overwriting a user-defined function default to No.
            if (b.title != QLatin1String("Error")) QCOMPARE(b.default_button, QMessageBox::Yes);
        }
        QCOMPARE(seen, titles);
        if (!first_text.isEmpty()) QCOMPARE(boxes.boxes.first().text, first_text);
        if (accepted) QCOMPARE(d->get_formula_text(), formula.trimmed().remove(QLatin1Char('\n')));
    }

    void ok_inserts_the_call_being_built() {
        ScopedCatalogue cat({fn("MATH", "SQRT", "root", {{"!number", "Decimal", "n"}})});
        auto d = make();
        choose(d.get(), "MATH", "SQRT");
        d->arr_param_combo[0]->setCurrentText(QStringLiteral("Price"));
        QSignalSpy acc(d.get(), &QDialog::accepted);
        // The formula field is still empty, but the function box is open. OK first does what Add
        // would do and then runs its checks, so the user need not press both buttons.
        QTest::mouseClick(d->ui->okPushButton, Qt::LeftButton);
        QCOMPARE(acc.count(), 1);
        QCOMPARE(d->get_formula_text(), QStringLiteral("SQRT(col[Price])"));
        QCOMPARE(d->ui->newColumnNameLineEdit->text(), QStringLiteral("SQRT_Price"));
        // SQRT is a built-in, so there is no code that has to travel with the formula.
        QVERIFY(d->arr_used_udf.isEmpty());
    }

    void formula_text_is_trimmed_and_joined() {
        auto d = make();
        d->ui->formulaTextEdit->setPlainText(QStringLiteral("  SUM(col[a],\n col[b]) \n"));
        QCOMPARE(d->get_formula_text(), QStringLiteral("SUM(col[a], col[b])"));
        // A line break is removed and not turned into a blank, so A + and B end up as A +B. In the
        // case above, the blank after the comma was already in the text.
        d->ui->formulaTextEdit->setPlainText(QStringLiteral("A +\nB"));
        QCOMPARE(d->get_formula_text(), QStringLiteral("A +B"));
        QSignalSpy rej(d.get(), &QDialog::rejected);
        QTest::mouseClick(d->ui->cancelPushButton, Qt::LeftButton);
        QCOMPARE(rej.count(), 1);
    }

    void used_udfs_are_collected_per_call() {
        const QString code_a = QStringLiteral("def udf_a(x):\n    return x\n");
        // Saved before the dialog is built, and under the lower-case name; formulas call it in
        // upper case.
        vantoracore::udf_store::save_udf(QStringLiteral("udf_a"), code_a);
        auto d = make();
        d->ui->formulaTextEdit->setPlainText(QStringLiteral("UDF_A(1) + UDF_A(2) + UDF_NONE(3)"));
        d->ui->newColumnNameLineEdit->setText(QStringLiteral("n"));
        QTest::mouseClick(d->ui->okPushButton, Qt::LeftButton);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        // The list follows the calls and not the distinct functions: two calls of UDF_A give its
        // code twice. UDF_NONE has no stored code and is passed over, without keeping the dialog
        // from closing.
        QCOMPARE(d->arr_used_udf, (QStringList{code_a, code_a}));
        // Lower case only: the list is left as it was.
        auto e = make();
        // A marker value shows the difference between a list that was left alone and one that was
        // emptied.
        e->arr_used_udf = QStringList{QStringLiteral("kept")};
        e->ui->formulaTextEdit->setPlainText(QStringLiteral("udf_a(1)"));
        e->ui->newColumnNameLineEdit->setText(QStringLiteral("n"));
        QTest::mouseClick(e->ui->okPushButton, Qt::LeftButton);
        QCOMPARE(e->arr_used_udf, QStringList{QStringLiteral("kept")});
    }

    // ---- row tests -----------------------------------------------------------------------------------

    void formula_test_follows_text_and_rows() {
        auto d = make();
        Ui_Formula_Form* ui = d->ui.get();
        QCOMPARE(ui->testFormulaCheckBox->text(), QStringLiteral("Test"));
        QTest::mouseClick(ui->testFormulaCheckBox, Qt::LeftButton);
        QCOMPARE(ui->testFormulaCheckBox->text(), QStringLiteral("Test using row #"));
        QVERIFY(ui->testFormulaFrame->isVisible());
        QCOMPARE(ui->testFormulaResultLabel->text(), QStringLiteral(" "));
        ui->formulaTextEdit->setPlainText(QStringLiteral("col[Price] * 2"));
        // Row 0 has the price 4, so the result is 8. The step to row 1 gives 18, and the label is
        // updated by the row change alone.
        QCOMPARE(ui->testFormulaResultLabel->text(), QStringLiteral(" = 8"));
        QTest::mouseClick(ui->nextRowTestFormulaToolButton, Qt::LeftButton);
        QCOMPARE(ui->testFormulaUsingRowLineEdit->text(), QStringLiteral("1"));
        QCOMPARE(ui->testFormulaResultLabel->text(), QStringLiteral(" = 18"));
        QTest::mouseClick(ui->nextRowTestFormulaToolButton, Qt::LeftButton);
        // Three rows make 2 the highest number, so the second click has no effect.
        QTest::mouseClick(ui->nextRowTestFormulaToolButton, Qt::LeftButton);  // no row 3
        QCOMPARE(ui->testFormulaUsingRowLineEdit->text(), QStringLiteral("2"));
        QTest::mouseClick(ui->prevRowTestFormulaToolButton, Qt::LeftButton);
        QCOMPARE(ui->testFormulaUsingRowLineEdit->text(), QStringLiteral("1"));
        // A typed 7 is tested as typed; next stays, previous writes 6.
        ui->testFormulaUsingRowLineEdit->setText(QStringLiteral("7"));
        QVERIFY(ui->testFormulaResultLabel->text().startsWith(QStringLiteral("IndexError: ")));
        QTest::mouseClick(ui->nextRowTestFormulaToolButton, Qt::LeftButton);
        QCOMPARE(ui->testFormulaUsingRowLineEdit->text(), QStringLiteral("7"));
        QTest::mouseClick(ui->prevRowTestFormulaToolButton, Qt::LeftButton);
        QCOMPARE(ui->testFormulaUsingRowLineEdit->text(), QStringLiteral("6"));
        // Blanks around the number are ignored: row 2 has the price 16, so the result is 32.
        ui->testFormulaUsingRowLineEdit->setText(QStringLiteral(" 2 "));
        QCOMPARE(ui->testFormulaResultLabel->text(), QStringLiteral(" = 32"));
        ui->testFormulaUsingRowLineEdit->setText(QStringLiteral("-1"));
        // Previous does not go below zero from -1 either, while next adds one and brings the field
        // back to row 0.
        QTest::mouseClick(ui->prevRowTestFormulaToolButton, Qt::LeftButton);
        QCOMPARE(ui->testFormulaUsingRowLineEdit->text(), QStringLiteral("-1"));
        QTest::mouseClick(ui->nextRowTestFormulaToolButton, Qt::LeftButton);
        QCOMPARE(ui->testFormulaUsingRowLineEdit->text(), QStringLiteral("0"));
        // Switching off blanks the label; edits then change nothing.
        QTest::mouseClick(ui->testFormulaCheckBox, Qt::LeftButton);
        QCOMPARE(ui->testFormulaCheckBox->text(), QStringLiteral("Test"));
        QCOMPARE(ui->testFormulaResultLabel->text(), QStringLiteral(" "));
        ui->formulaTextEdit->setPlainText(QStringLiteral("1"));
        QCOMPARE(ui->testFormulaResultLabel->text(), QStringLiteral(" "));
    }

    void formula_test_shows_errors_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("prefix");
        // The label starts with the name of a Python exception. An unknown function is reported as
        // a SyntaxError, the same as a broken formula, and an unknown column as a KeyError.
        QTest::newRow("unknown column") << "col[Nope]" << "KeyError: ";
        QTest::newRow("syntax") << "1 +" << "SyntaxError: ";
        QTest::newRow("unknown function") << "NOPE(1)" << "SyntaxError: ";
        QTest::newRow("wrong argument type") << "UPPER(1, 2)" << "TypeError: ";
    }
    void formula_test_shows_errors() {
        QFETCH(QString, formula);
        QFETCH(QString, prefix);
        auto d = make();
        // The test mode goes on first, so that setting the formula below triggers the evaluation.
        QTest::mouseClick(d->ui->testFormulaCheckBox, Qt::LeftButton);
        d->ui->formulaTextEdit->setPlainText(formula);
        QVERIFY2(d->ui->testFormulaResultLabel->text().startsWith(prefix), qPrintable(d->ui->testFormulaResultLabel->text()));
    }

    void unreadable_formula_row_reaches_the_error_hook() {
        // Created before the dialog, so it is destroyed after it and an error raised by the dialog
        // still finds the hook.
        UncaughtExcHook hook;
        QStringList shown;
        hook.styled_box = [&shown](QWidget*, const QString& msg, const QString&) { shown << msg; };
        auto d = make();
        QTest::mouseClick(d->ui->testFormulaCheckBox, Qt::LeftButton);
        d->ui->formulaTextEdit->setPlainText(QStringLiteral("1 + 1"));
        QCOMPARE(d->ui->testFormulaResultLabel->text(), QStringLiteral(" = 2"));
        // An empty row number cannot be read. The error is not turned into label text as formula
        // errors are; it leaves the handler and reaches the hook once. The label keeps the last
        // good result.
        d->ui->testFormulaUsingRowLineEdit->clear();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.first().startsWith(QStringLiteral("ValueError: ")));
        QCOMPARE(d->ui->testFormulaResultLabel->text(), QStringLiteral(" = 2"));
    }

    void function_test_shows_call_and_value() {
        ScopedCatalogue cat({fn("MATH", "SQRT", "root", {{"!number", "Decimal", "n"}})});
        auto d = make();
        Ui_Formula_Form* ui = d->ui.get();
        // The check box is inside the hidden function box, where a simulated mouse click would not
        // reach it; click() works regardless of visibility.
        ui->testFunctionCheckBox->click();  // no function shown yet
        QCOMPARE(ui->testFunctionCheckBox->text(), QStringLiteral("Test using row #"));
        // isHidden looks at the widget's own flag. isVisible would be false here in any case,
        // since the box around them is not shown yet.
        QVERIFY(!ui->testFunctionResultLabel->isHidden() && !ui->testFunctionDetailsFrame->isHidden());
        QCOMPARE(ui->testFunctionResultLabel->text(), QString());
        choose(d.get(), "MATH", "SQRT");
        // The mode was switched on before the function was chosen, so new parameter rows have to
        // take it over when they are built.
        QVERIFY(d->arr_param_test_label[0]->isVisible());
        d->arr_param_combo[0]->setCurrentText(QStringLiteral("Price"));
        QCOMPARE(ui->testFunctionResultLabel->text(), QStringLiteral("SQRT(col[Price]) = 2"));
        QTest::mouseClick(ui->nextRowTestFuncToolButton, Qt::LeftButton);
        QCOMPARE(ui->testFunctionResultLabel->text(), QStringLiteral("SQRT(col[Price]) = 3"));
        QCOMPARE(d->arr_param_test_label[0]->text(), QStringLiteral("9"));
        d->arr_param_combo[0]->setCurrentText(QStringLiteral("Name"));
        // SQRT of a text fails, and the label shows the call with the error on the next line. The
        // error's wording is left open.
        QVERIFY2(ui->testFunctionResultLabel->text().startsWith(QStringLiteral("SQRT(col[Name]) =\n ")),
                 qPrintable(ui->testFunctionResultLabel->text()));
        QTest::mouseClick(ui->testFunctionCheckBox, Qt::LeftButton);
        QCOMPARE(ui->testFunctionCheckBox->text(), QStringLiteral("Test"));
        QVERIFY(!ui->testFunctionResultLabel->isVisible());
        QVERIFY(!d->arr_param_test_label[0]->isVisible());
    }

    void values_render_for_labels() {
        auto d = make();
        using vantoracore::Value;
        // Null and a NaN double both show as an empty text, so a missing value looks the same
        // whatever its storage.
        QCOMPARE(d->_get_val_formatted(Value::null()), QString());
        QCOMPARE(d->_get_val_formatted(Value::from_double(std::nan(""))), QString());
        QCOMPARE(d->_get_val_formatted(Value::from_bool(true)), QStringLiteral("True"));
        QCOMPARE(d->_get_val_formatted(Value::from_text(QStringLiteral("it's"))), QStringLiteral("it's"));
        // Compared with the dialog's own formatter and not with a fixed text, so the check holds
        // for whatever number format is in force.
        QCOMPARE(d->_get_val_formatted(Value::from_double(2.5)), d->vnt_number_format_util.format_float(2.5));
        QCOMPARE(d->_get_val_formatted(Value::from_int(1234567)), d->vnt_number_format_util.format_int(1234567));
        // Zero is the start of the Unix epoch. It is written with its time, even at midnight.
        QCOMPARE(d->_get_val_formatted(Value::from_timestamp(0)), QStringLiteral("1970-01-01 00:00:00"));
    }

    // ---- user-defined functions ----------------------------------------------------------------------

    void add_and_test_run_the_template() {
        auto d = make();
        Ui_Formula_Form* ui = d->ui.get();
        // Leftover text in the editor; Add must replace it with the template and not append to it.
        d->udf_code_text_edit->setPlainText(QStringLiteral("old"));
        QTest::mouseClick(ui->addUDFPushButton, Qt::LeftButton);
        QCOMPARE(d->udf_code_text_edit->toPlainText(), FormulaDialog::UDF_TEMPLATE);
        QVERIFY(ui->udfGroupBox->isVisible());
        // The editor takes over the dialog: the catalogue, the formula and OK disappear, so a
        // formula cannot be accepted halfway through writing a function. Cancel stays.
        for (QWidget* w : QList<QWidget*>{ui->searchFrame, ui->functionsTreeWidget, ui->addFunctionGroupBox,
                                          ui->finalFormulaGroupBox, ui->addUDFPushButton, ui->okPushButton})
            QVERIFY(!w->isVisible());
        QVERIFY(ui->cancelPushButton->isVisible());
        QTest::mouseClick(ui->runUDFPushButton, Qt::LeftButton);
        // The untouched template and the form's default test call have to work together. The
        // result is compared as text with its full digits, so it must arrive from the python child
        // without rounding.
        QCOMPARE(ui->udfTestResultLabel->text(), QStringLiteral("-0.45990349068959124"));
        ui->testUDFLineEdit->clear();
        QTest::mouseClick(ui->runUDFPushButton, Qt::LeftButton);
        QCOMPARE(ui->udfTestResultLabel->text(),
                 QStringLiteral("Error: Please enter the name of your udf and the parameters to test with. \nSuch as: udf_abc(123)"));
        // The code is fine and the test call is wrong, which the label says in its first line
        // before it gives the python error.
        ui->testUDFLineEdit->setText(QStringLiteral("udf_my_sine('x')"));
        QTest::mouseClick(ui->runUDFPushButton, Qt::LeftButton);
        QVERIFY(ui->udfTestResultLabel->text().startsWith(QStringLiteral("Error in your test code: \nTypeError")));
        QTest::mouseClick(ui->ignoreUDFPushButton, Qt::LeftButton);
        // Leaving the editor brings back the catalogue, the formula and OK, but not the function
        // box or the edit button, because no function is chosen.
        QVERIFY(ui->searchFrame->isVisible() && ui->finalFormulaGroupBox->isVisible() && ui->okPushButton->isVisible());
        QVERIFY(!ui->udfGroupBox->isVisible() && !ui->addFunctionGroupBox->isVisible() && !ui->editUDFPushButton->isVisible());
    }

    void register_lists_the_udf() {
        // No answer is set at first, so the notice of the save is closed as rejected and still
        // recorded.
        BoxAnswerer boxes;
        auto d = make();
        QTest::mouseClick(d->ui->addUDFPushButton, Qt::LeftButton);
        QTest::mouseClick(d->ui->registerUDFPushButton, Qt::LeftButton);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("UDF Saved"));
        // Messages and the tree show the upper-case name, while the store is asked with the
        // lower-case one. The stored code is the editor's text, unchanged.
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("UDF_MY_SINE() has been saved."));
        QVERIFY(!d->ui->udfGroupBox->isVisible());
        QVERIFY(find_row(d->ui->functionsTreeWidget, "USER DEFINED (UDF)", "UDF_MY_SINE"));
        QCOMPARE(vantoracore::udf_store::get_udf_code(QStringLiteral("udf_my_sine")), FormulaDialog::UDF_TEMPLATE);
        // A second dialog reads its list from the store, which shows that the function was saved
        // and not merely added to the first tree.
        auto again = make();
        QVERIFY(find_row(again->ui->functionsTreeWidget, "USER DEFINED (UDF)", "UDF_MY_SINE"));
        // Registering the same name anew asks first; No stores nothing and stays in the editor.
        boxes.answer = [](const BoxRecord&) { return QMessageBox::No; };
        // The editor is entered through Add, so a name that is already stored counts as a clash
        // even though the same user saved it. Entering through Edit is different, as
        // edit_onto_another_stored_udf_asks shows.
        QTest::mouseClick(again->ui->addUDFPushButton, Qt::LeftButton);
        again->udf_code_text_edit->setPlainText(QStringLiteral("def udf_my_sine(x):\n    return 1\n"));
        QTest::mouseClick(again->ui->registerUDFPushButton, Qt::LeftButton);
        QCOMPARE(boxes.boxes.last().title, QStringLiteral("Overwrite UDF?"));
        QCOMPARE(boxes.boxes.last().text, QStringLiteral("UDF_MY_SINE already exists.\nWould you like to overwrite?"));
        QCOMPARE(boxes.boxes.last().default_button, QMessageBox::No);
        QVERIFY(again->ui->udfGroupBox->isVisible());
        QCOMPARE(vantoracore::udf_store::get_udf_code(QStringLiteral("udf_my_sine")), FormulaDialog::UDF_TEMPLATE);
    }

    void register_refuses_bad_code_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label_start");
        // Case in the name is refused with a message of its own, and a name without udf_ with a
        // general error. Both are found before anything is stored, and the editor stays open with
        // the code.
        QTest::newRow("upper-case name") << "def udf_Sine(x):\n    return x\n" << "UDF name must bu all small letters. E.g. udf_sine";
        QTest::newRow("no udf_ name") << "def sine(x):\n    return x\n" << "Error: ";
    }
    void register_refuses_bad_code() {
        QFETCH(QString, code);
        QFETCH(QString, label_start);
        BoxAnswerer boxes;
        auto d = make();
        QTest::mouseClick(d->ui->addUDFPushButton, Qt::LeftButton);
        d->udf_code_text_edit->setPlainText(code);
        QTest::mouseClick(d->ui->registerUDFPushButton, Qt::LeftButton);
        QVERIFY2(d->ui->udfTestResultLabel->text().startsWith(label_start), qPrintable(d->ui->udfTestResultLabel->text()));
        // The refusal is shown in the label alone; a box would have been recorded here.
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(vantoracore::udf_store::all_udfs().empty());
        QVERIFY(d->ui->udfGroupBox->isVisible());
    }

    void syntax_error_selects_its_line() {
        auto d = make();
        QTest::mouseClick(d->ui->addUDFPushButton, Qt::LeftButton);
        // The third line breaks off after the plus. The code has not been run when this is found,
        // so the test call plays no part.
        d->udf_code_text_edit->setPlainText(QStringLiteral("def udf_f(x):\n    y = 1\n    return x +\n"));
        QTest::mouseClick(d->ui->runUDFPushButton, Qt::LeftButton);
        QVERIFY2(d->ui->udfTestResultLabel->text().startsWith(QStringLiteral("SyntaxError: ")),
                 qPrintable(d->ui->udfTestResultLabel->text()));
        // The selection covers the whole third line with its indent but without the line break, so
        // typing replaces just that line.
        QCOMPARE(d->udf_code_text_edit->textCursor().selectedText(), QStringLiteral("    return x +"));
    }

    void error_line_selection_data() {
        // The messages imitate python's form, with the line number in brackets at the end. Lines
        // count from 1, and the number is read after the word line up to the closing bracket,
        // blanks allowed.
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("selected");
        const QString code = QStringLiteral("a\nbb\nccc");
        QTest::newRow("line 2") << "X: e (<string>, line 2)" << "bb";
        QTest::newRow("last line") << "X: e (<string>, line 3)" << "ccc";
        QTest::newRow("line 1") << "X: e (<string>, line 1)" << "a";
        QTest::newRow("line 0") << "X: e (<string>, line 0)" << QString(code).replace(QLatin1Char('\n'), QChar::ParagraphSeparator);
        QTest::newRow("blanks around") << "X: e (line  2 )" << "bb";
        // Without a readable number in brackets nothing is selected, but the message is still
        // shown in the label.
        QTest::newRow("no line") << "X: e" << "";
        QTest::newRow("no bracket") << "X: e line 2" << "";
        QTest::newRow("not a number") << "X: e (line two)" << "";
    }
    void error_line_selection() {
        QFETCH(QString, details);
        QFETCH(QString, selected);
        auto d = make();
        // Must be the same text as in the data function, since the expected selections are cut
        // from it.
        const QString code = QStringLiteral("a\nbb\nccc");
        d->udf_code_text_edit->setPlainText(code);
        d->_highlight_error(code, details);
        QCOMPARE(d->ui->udfTestResultLabel->text(), details);
        QCOMPARE(d->udf_code_text_edit->textCursor().selectedText(), selected);
    }

    void endless_loop_ends_at_the_time_out() {
        // Two seconds keep the test short, and the number appears again in the expected message.
        vantoracore::core_conf_glbl().set_python__udf_timeout_sec(2);
        auto d = make();
        QTest::mouseClick(d->ui->addUDFPushButton, Qt::LeftButton);
        d->udf_code_text_edit->setPlainText(QStringLiteral("def udf_spin(x):\n    while True:\n        pass\n"));
        d->ui->testUDFLineEdit->setText(QStringLiteral("udf_spin(1)"));
        QElapsedTimer t;
        t.start();
        // The click returns only once the child has finished or been stopped, so the time measured
        // covers the whole run.
        QTest::mouseClick(d->ui->runUDFPushButton, Qt::LeftButton);
        // Put back before the first check, because a failing check leaves the function at once and
        // later tests would keep the shorter limit.
        vantoracore::core_conf_glbl().set_python__udf_timeout_sec(4);
        // Far above the limit of 2 seconds, to allow for starting python on a slow machine; it
        // proves an end and not an exact duration.
        QVERIFY(t.elapsed() < vnt_test::ms(15000));
        const QString label = d->ui->udfTestResultLabel->text();
        QVERIFY2(label.contains(QStringLiteral("did not finish in 2 s")), qPrintable(label));
        QVERIFY(label != FormulaDialog::UDF_HELP_TEXT);
    }

    void edit_onto_another_stored_udf_asks() {
        vantoracore::udf_store::save_udf(QStringLiteral("udf_one"), QStringLiteral("def udf_one(x):\n    return 1\n"));
        vantoracore::udf_store::save_udf(QStringLiteral("udf_two"), QStringLiteral("def udf_two(x):\n    return 2\n"));
        BoxAnswerer boxes;
        // The notices of a save must be confirmed while the question about overwriting is
        // declined, so the answer depends on the title.
        boxes.answer = [](const BoxRecord& b) {
            return b.title == QLatin1String("Overwrite UDF?") ? QMessageBox::No : QMessageBox::Ok;
        };
        auto d = make();
        choose(d.get(), "USER DEFINED (UDF)", "UDF_ONE");
        QTest::mouseClick(d->ui->editUDFPushButton, Qt::LeftButton);
        QVERIFY(d->edit_udf_mode);
        QCOMPARE(d->udf_code_text_edit->toPlainText(), QStringLiteral("def udf_one(x):\n    return 1\n"));
        // Saving its own name again asks nothing.
        d->udf_code_text_edit->setPlainText(QStringLiteral("def udf_one(x):\n    return 11\n"));
        QTest::mouseClick(d->ui->registerUDFPushButton, Qt::LeftButton);
        // One box, the notice, and no question: in edit mode the function's own name is not a
        // clash.
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("UDF Saved"));
        QCOMPARE(vantoracore::udf_store::get_udf_code(QStringLiteral("udf_one")), QStringLiteral("def udf_one(x):\n    return 11\n"));
        // Renamed onto udf_two: asked, No keeps udf_two.
        choose(d.get(), "USER DEFINED (UDF)", "UDF_ONE");
        // The save closed the editor, so the function has to be chosen and opened anew before the
        // next change.
        QTest::mouseClick(d->ui->editUDFPushButton, Qt::LeftButton);
        d->udf_code_text_edit->setPlainText(QStringLiteral("def udf_two(x):\n    return 22\n"));
        QTest::mouseClick(d->ui->registerUDFPushButton, Qt::LeftButton);
        QCOMPARE(boxes.boxes.last().title, QStringLiteral("Overwrite UDF?"));
        QCOMPARE(boxes.boxes.last().default_button, QMessageBox::No);
        // No leaves the stored code of the other function as it was, and the editor stays open so
        // the new code is not lost.
        QCOMPARE(vantoracore::udf_store::get_udf_code(QStringLiteral("udf_two")), QStringLiteral("def udf_two(x):\n    return 2\n"));
        QVERIFY(d->ui->udfGroupBox->isVisible());
    }

    void delete_asks_with_default_no() {
        vantoracore::udf_store::save_udf(QStringLiteral("udf_one"), QStringLiteral("def udf_one(x):\n    return 1\n"));
        BoxAnswerer boxes;
        QMessageBox::StandardButton reply = QMessageBox::No;
        // The reply is captured by reference, so changing the variable later changes the answer
        // without a new function.
        boxes.answer = [&reply](const BoxRecord& b) {
            return b.title == QLatin1String("Confirm deleting UDF") ? reply : QMessageBox::Ok;
        };
        auto d = make();
        choose(d.get(), "USER DEFINED (UDF)", "UDF_ONE");
        // With No, the question is the single box: no notice follows and the code is still in the
        // store.
        QTest::mouseClick(d->ui->deleteUDFPushButton, Qt::LeftButton);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("Are you sure that you want to delete the below User Defined Function?\nUDF_ONE."));
        QCOMPARE(boxes.boxes[0].default_button, QMessageBox::No);
        QVERIFY(!vantoracore::udf_store::get_udf_code(QStringLiteral("udf_one")).isEmpty());
        reply = QMessageBox::Yes;
        QTest::mouseClick(d->ui->deleteUDFPushButton, Qt::LeftButton);
        QCOMPARE(boxes.boxes.last().text, QStringLiteral("UDF UDF_ONE() has been deleted"));
        QVERIFY(vantoracore::udf_store::get_udf_code(QStringLiteral("udf_one")).isEmpty());
        QVERIFY(find_row(d->ui->functionsTreeWidget, "USER DEFINED (UDF)", "UDF_ONE"));  // until the next load
        // The row is still selected, so the same button can be pressed again. The store no longer
        // has the function, and the dialog reports that it could not delete it.
        QTest::mouseClick(d->ui->deleteUDFPushButton, Qt::LeftButton);
        QCOMPARE(boxes.boxes.last().text,
                 QStringLiteral("Could not delete UDF UDF_ONE(). \n\nPlease try to close and re-open formula dialog."));
    }

    // ---- the worksheet's formula command -------------------------------------------------------------

    void formula_command_adds_columns_data() {
        QTest::addColumn<bool>("with_udf");
        QTest::newRow("built-in") << false;
        QTest::newRow("user-defined") << true;
    }
    void formula_command_adds_columns() {
        QFETCH(bool, with_udf);
        // Stored before the tab and its dialog exist, so the function is in the catalogue when the
        // dialog reads it.
        if (with_udf)
            vantoracore::udf_store::save_udf(QStringLiteral("udf_my_sine"), FormulaDialog::UDF_TEMPLATE);
        vnt_test::SheetHarness harness;
        WSTab* tab = harness.loaded_tab(QStringLiteral("Prices"), vnt_test::fixture(QStringLiteral("formula_prices.csv")));
        QVERIFY(tab);
        vnt_test::ModalWatcher watcher;
        bool seen = false;
        // Receives the formula dialog while on_formula is still waiting for it. The flag makes it
        // act once, as the watcher may see the same dialog again before it has closed.
        watcher.other = [&](QWidget* w) {
            auto* dlg = qobject_cast<FormulaDialog*>(w);
            if (!dlg || seen) return;
            seen = true;
            dlg->ui->formulaTextEdit->setPlainText(with_udf ? QStringLiteral("UDF_MY_SINE(col[Price])")
                                                            : QStringLiteral("SQRT(col[Price])"));
            // Set from code to a fixed name, so the new column can be found without depending on
            // the proposed name.
            dlg->ui->newColumnNameLineEdit->setText(QStringLiteral("result"));
            dlg->ui->okPushButton->click();
        };
        tab->on_formula();
        QVERIFY(seen);
        // The dialog's end only starts the work. The column appears later, so the test lets events
        // run until the tab is ready and the column is there; either one alone could be true too
        // early.
        QVERIFY(QTest::qWaitFor(
            [tab] { return tab->ready() && tab->wsm->ws()->df().columns().contains(QStringLiteral("result")); }, vnt_test::ms(30000)));
        const DataFrame df = tab->wsm->ws()->df();
        const int col = df.column_index(QStringLiteral("result"));
        QVERIFY2(col >= 0, qPrintable(df.columns().join(',')));
        // The values expected in the fixture's Price column, in row order. Square roots and sines
        // are computed from them here and not read from the sheet, so a misread column fails as
        // well.
        const double prices[] = {4.0, 9.0, 16.0};
        for (int r = 0; r < 3; ++r) {
            const double want = with_udf ? std::sin(prices[r]) : std::sqrt(prices[r]);
            // The results go through python in the user-defined case, so they are compared with a
            // small tolerance and not for equality.
            QVERIFY(std::fabs(df.value(r, col).as_double() - want) < 1e-12);
        }
        const auto steps = tab->wsm->ws()->step_list();
        // The formula must also be recorded as the worksheet's last step; a column without a step
        // would not be part of its history.
        QCOMPARE(steps.back().step_type, vantoracore::StepType::RUN_FORMULA);
    }
};

// Stands outside the class and the unnamed namespace, and is followed by the generated moc source,
// which a class with Q_OBJECT needs when it is defined in a .cpp file.
VNT_TEST_MAIN(TestDialogueFormula)
#include "test_dialogue_formula.moc"
