// The spreadsheet round trip (export for preparation, edit, import as commands), the data-preparation
// command text, and the CSV, JSON and workbook exports.
#include "test_common.h"
#include "xlsx_edit.h"
#include "zip_members.h"

#include "vantoracore/engine.h"
#include "vantoracore/filter_lang.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/storage_meta.h"
#include "vantoracore/utils.h"
#include "vantoracore/worksheet.h"
#include "vantoracore/xl.h"
#include "vantoracore/xlsx.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <thread>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <sys/resource.h>

using namespace vantoracore;

namespace {

using vnt_test::Zip;

using vnt_test::add_cell;
using vnt_test::formula;
using vnt_test::hide_column;
using vnt_test::istr;
using vnt_test::kDataSheet;
using vnt_test::num;
using vnt_test::remove_row;
using vnt_test::replace_cell;
using vnt_test::set_autofilter_content;
using vnt_test::xml_escape;

// ---- Worksheets --------------------------------------------------------------------------------------

SamplingSettings sampling(const QString& technique, double rows = 10000) {
    // With "All" the rows argument is ignored and the size stays as change_with_sampling_technique
    // left it. For other techniques the row count is set after the technique, so it replaces
    // whatever that call chose: sampling("Top", 10) loads ten rows.
    SamplingSettings s;
    s.change_with_sampling_technique(technique);
    if (technique != QLatin1String("All")) s.sample_size_app = rows;
    return s;
}

// Loads a local CSV as the first step of a new worksheet that has no cloud node. A failed load
// logs its message and gives null, so a caller checks the pointer before using it. The default
// sampling takes the whole file, which makes the worksheet's rows and the source's rows the same;
// the sampling tests pass their own settings instead.
std::shared_ptr<WorksheetManager> load_csv(const QString& path, const SamplingSettings& s = sampling(QStringLiteral("All"))) {
    auto wsm = std::make_shared<WorksheetManager>(CloudNodePtr{}, s);
    const OPResult r = wsm->load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
    if (!r.success) qWarning() << "load failed:" << r.msg.value_or(QString()) << r.details.value_or(QString());
    return r.success ? wsm : nullptr;
}

// Runs the SQL on a connection leased from the global engine and returns the rows as a frame. With
// update_df this gives a worksheet data that has no source file behind it.
DataFrame frame(const QString& sql) {
    auto lease = engine_glbl().connect();
    return engine_glbl().materialize(lease, {sql, {}});
}

// A file that cannot be opened and an empty file both give an empty array, so a test that must
// tell them apart checks QFile::exists as well.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Any earlier content is replaced. QVERIFY returns from the function it stands in, which must
// therefore be void: a failed open marks the running test as failed and leaves this helper before
// the write.
void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The line break that ends the last row would leave one empty text behind, and that one is
// dropped: "v\n0\n" splits into "v", "0" and "", and comes back as two lines. The count is thus
// the header plus the rows, as long as no quoted value holds a line break of its own. A missing
// file gives an empty list.
QStringList csv_lines(const QString& path) {
    QStringList lines = QString::fromUtf8(read_file(path)).split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

// Runs steps on the worksheet as the step runner would publish them.
bool apply_steps(WorksheetManager& wsm, const std::vector<Step>& extra) {
    // The current list is copied first, and only the extra steps run, on the frame the worksheet
    // shows now; the earlier steps are already in that frame and are not repeated. Frame and list
    // are replaced together after success, so a failing step leaves both as they were and the list
    // still describes the frame.
    std::vector<Step> steps = wsm.ws()->step_list();
    const StepOutcome out = StepEngine::apply_all(wsm.ws()->df(), extra, StepContext{});
    if (!out.op_result.success) {
        qWarning() << "steps failed:" << out.op_result.msg.value_or(QString());
        return false;
    }
    steps.insert(steps.end(), extra.begin(), extra.end());
    wsm.update_df(out.df);
    wsm.update_steps(steps);
    return true;
}

// What pandas 1.5 makes of a CSV file whose `dates` columns it parses as dates: each such column's dtype
// and display texts (DataFrame display, "NaT" for a missing value), and to_csv with "," and with tabs.
struct PandasView {
    // Both objects are keyed by column name. A display entry is an array with one stripped text
    // per data row, in file order, so its index is the row number used by DataFrame::value_text.
    QJsonObject dtypes, display;
    QString csv, tsv;
    // Stays false until pandas has run and its output has been parsed, so a view that was never
    // filled cannot pass for a match.
    bool ok = false;
};

// Runs pandas in a process of its own and reads one JSON object from its output. With "-c" the
// script's own arguments start at sys.argv[1], so the CSV path comes first and the date columns
// are the rest. VNT_PYTHON names another interpreter when the default one has no pandas.
PandasView pandas_view(const QString& csv_path, const QStringList& dates) {
    static const char* code =
        "import sys, json, pandas as pd\n"
        "cols = sys.argv[2:]\n"
        "df = pd.read_csv(sys.argv[1], parse_dates=cols)\n"
        "shown = {c: [l.strip() for l in df[[c]].to_string(index=False, header=False).splitlines()] for c in cols}\n"
        "print(json.dumps({'dtypes': {c: str(df[c].dtype) for c in cols}, 'display': shown,\n"
        "                  'csv': df.to_csv(index=False), 'tsv': df.to_csv(index=False, sep='\\t')}))\n";
    const vnt_test::Run p = vnt_test::run_process(qEnvironmentVariable("VNT_PYTHON", QStringLiteral("/usr/bin/python3")),
            QStringList{QStringLiteral("-c"), QString::fromLatin1(code), csv_path} + dates, vnt_test::ms(60000));
    PandasView v;
    if (!p.ok()) {
        qWarning("pandas failed: %s", qPrintable(p.failure()));
        return v;
    }
    const QJsonObject o = QJsonDocument::fromJson(p.out).object();
    v.dtypes = o.value("dtypes").toObject();
    v.display = o.value("display").toObject();
    v.csv = o.value("csv").toString();
    v.tsv = o.value("tsv").toString();
    // Output that is not the expected JSON parses to an empty object, which leaves csv empty. A
    // frame written by to_csv has at least its header line, so an empty text means that nothing
    // usable came back.
    v.ok = !v.csv.isEmpty();
    return v;
}

// The number format a workbook cell is shown with, read from the sheet's style index and styles.xml.
QString cell_number_format(Zip& zip, const QString& ref) {
    // Follows the chain a workbook uses for styles: the cell's s attribute is an index counted
    // from 0 into cellXfs, the entry there carries a numFmtId, and a numFmt element gives that id
    // its format code. A cell with s="2" thus takes the third xf entry.
    const QString sheet = QString::fromUtf8(zip[kDataSheet]);
    const auto cell = QRegularExpression(QStringLiteral("<c r=\"%1\"[^>]*? s=\"(\\d+)\"").arg(ref)).match(sheet);
    // A cell that is absent and a cell without a style both end here with an empty text.
    if (!cell.hasMatch()) return {};
    const QString styles = QString::fromUtf8(zip[QStringLiteral("xl/styles.xml")]);
    // Only the xf entries inside cellXfs may be counted. The styles part can hold xf entries in
    // cellStyleXfs too, and taking those in would shift the index and pick the wrong format.
    const auto xfs = QRegularExpression(QStringLiteral("<cellXfs[^>]*>(.*?)</cellXfs>"),
                                        QRegularExpression::DotMatchesEverythingOption).match(styles);
    QStringList ids;
    auto it = QRegularExpression(QStringLiteral("<xf [^>]*?numFmtId=\"(\\d+)\"")).globalMatch(xfs.captured(1));
    while (it.hasNext()) ids << it.next().captured(1);
    // QStringList::value gives an empty text for an index past the end, so a bad style index leads
    // to no format match instead of a read out of range.
    const QString id = ids.value(cell.captured(1).toInt());
    const auto fmt = QRegularExpression(QStringLiteral("<numFmt numFmtId=\"%1\" formatCode=\"([^\"]*)\"").arg(id)).match(styles);
    // Built-in formats have an id but no numFmt element, so the id itself is returned after a
    // fixed word. That word has no "y" and no "d", so the date test, which looks for both, does
    // not accept a built-in format.
    return fmt.hasMatch() ? fmt.captured(1) : QStringLiteral("builtin ") + id;
}

// The peak of the process's resident memory, which Linux gives in KiB. It never goes down, so the
// difference between two calls says how far the peak rose in between, not how much memory is in
// use at the end.
long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase, and feeds
// each test the rows of the slot with the same name and "_data". The tests share the temporary
// folder and the global engine; a test that needs a worksheet makes its own, so edits and steps do
// not carry over from one test to the next.
class TestCoreXl : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Only joins the name to the temporary folder and creates nothing, so a test that wants a
    // subfolder makes it first with mkpath. The folder and its files go away with the test object.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // xl_basic.csv exported for the round trip, cells of its data sheet replaced ("C3=<xml>"), its shared texts
    // replaced when given, and read back; a failed result when any of it could not be done.
    XlImport edit_and_import(std::shared_ptr<WorksheetManager>& wsm, const QString& name, const QStringList& cells,
                             const QByteArray& shared = {}) {
        // The failure is prepared up front and returned for each step that cannot be done, so a
        // caller that checks op_result.success also learns of a broken setup. The worksheet goes
        // out through wsm because the commands found must then run on the very worksheet that was
        // exported; it is null when the load failed.
        XlImport failed;
        failed.op_result = OPResult::fail(QStringLiteral("the edited workbook could not be made"));
        wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        const QString out = path(name + QStringLiteral(".xlsx"));
        if (!wsm || !wsm->export_to_xl(out, QStringLiteral("all"), 50000, true).success) return failed;
        Zip z = Zip::read(out);
        // The text is cut at the first "=" only: section 0 is the cell reference and everything
        // from section 1 on is the XML, so the equals signs in the XML's attributes survive.
        // "F4=<c r="F4" t="b">" gives F4 and the whole element.
        for (const QString& c : cells)
            if (!replace_cell(z[kDataSheet], c.section(u'=', 0, 0), c.section(u'=', 1))) return failed;
        // The export for preparation writes its texts inside the cells and has no such part, so
        // this adds one. A cell with t="s" then holds an index into it in place of its text.
        if (!shared.isEmpty()) z[QStringLiteral("xl/sharedStrings.xml")] = shared;
        const QString edited = path(name + QStringLiteral("2.xlsx"));
        // The edited workbook gets a name of its own, "typed2.xlsx" beside "typed.xlsx", so the
        // exported file stays as it was written.
        return z.write(edited) ? wsm->import_from_xl(edited) : failed;
    }

private Q_SLOTS:
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        // A failure in initTestCase makes Qt Test skip all the tests, which is right here because
        // they write their files into this folder.
        QVERIFY(m_dir.isValid());
    }

    // ---- DP command text ------------------------------------------------------------------------

    // The explorer's preview of a workbook reads the first data rows and stops: the sheet's XML after them is
    // never parsed (damaged here, so reading on would fail), and no total is claimed.
    void workbook_preview_reads_first_rows_only() {
        const QString csv = path("preview_rows.csv");
        {
            QFile f(csv);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("id,name\n");
            // The rows are numbered from 0 and the name repeats the number, so the text found at a
            // row proves which row was read: row 999 must show n999.
            for (int i = 0; i < 2500; ++i) f.write(QStringLiteral("%1,n%1\n").arg(i).toUtf8());
        }
        auto wsm = load_csv(csv);
        QVERIFY(wsm);
        const QString out = path("preview_rows.xlsx");
        QVERIFY(wsm->export_to_xl(out).success);
        Zip z = Zip::read(out);
        QByteArray& sheet = z[kDataSheet];
        // Sheet row 1 is the header and id 0 is on row 2, so row 1502 holds id 1500. That lies
        // well past row 1001, which holds id 999, the last row the preview is asked for below.
        const qsizetype at = sheet.indexOf("<row r=\"1502\"");
        QVERIFY(at > 0);
        // The damage goes in between two rows, so all the XML before it is still well formed and a
        // reader that stops in time meets no error.
        sheet.insert(at, "<<not xml");
        const QString damaged = path("preview_rows_damaged.xlsx");
        QVERIFY(z.write(damaged));
        // The control for this test: a full read must fail on the same file. Without it a preview
        // that succeeds would not show that reading stopped early.
        QVERIFY_THROWS_EXCEPTION(CoreError, read_xlsx(damaged));

        const FileReadStats s = LocalFile::get_file_read_stats(damaged);
        QVERIFY(s.preview_df);
        QCOMPARE(s.preview_df->row_count(), LocalFile::kPreviewRows);
        QCOMPARE(s.preview_df->columns(), QStringList({"id", "name"}));
        QCOMPARE(s.preview_df->value_text(999, 1), QStringLiteral("n999"));
        // The total is the sheet's recorded used range, read from its head: the damage further on is not met.
        QCOMPARE(s.estimated_rows, std::optional<qint64>(2500));
        // The number comes from the range recorded in the sheet, 2501 rows less the header, and
        // not from counting rows, so it must be marked as an estimate.
        QVERIFY(!s.estimated_rows_exact);
        QCOMPARE(s.file_size, std::optional<qint64>(QFileInfo(damaged).size()));
    }

    void dp_round_trip() {
        // The text is already in the form the writer gives: upper-case words, each sort direction
        // spelled out, one command per line. Only then can parsing and writing it back be compared
        // character by character.
        const QString text = QStringLiteral(
            "DELETE_COLUMNS \"a\", \"say \"\"hi\"\"\", \"x]y\"\n"
            "RENAME_COLUMN \"old\" TO \"new name\"\n"
            "UPDATE_VALUES \"city\" 'O\\'Hare \\\\ North' TO 'Oslo'\n"
            "UPDATE_VALUES \"qty\" BLANK TO -3\n"
            "UPDATE_VALUES \"price\" 1e-05 TO 2.5\n"
            "UPDATE_VALUES \"flag\" True TO False\n"
            "UPDATE_VALUES \"code\" '007' TO BLANK\n"
            "FILTER col[price] > 10 and col[city] == ['Oslo', 'Rome']\n"
            "SORT \"a\" ASC, \"b\" DESC\n"
            "FORMULA \"total\" = ROUND(col[price] * col[qty], 2)\n"
            "CHANGE_TYPE \"when\" TO Date Time\n"
            "CHANGE_TYPE \"n\" TO Integer\n");
        const DpParse p = WorksheetManager::process_dp_commands(text);
        QCOMPARE(p.errors, QString());
        QCOMPARE(p.steps.size(), size_t(12));
        QCOMPARE(xl::dp_text_from_steps(p.steps), text);

        // The parameters are the shapes the column commands build.
        QCOMPARE(p.steps[0].step_type, StepType::DELETE_COLUMNS);
        QCOMPARE(p.steps[0].step_params.value(StepParam::COLUMN_LIST).toStringList(),
                 (QStringList{"a", "say \"hi\"", "x]y"}));
        QCOMPARE(p.steps[2].step_params.value(StepParam::OLD_VALUE).toString(), QStringLiteral("O'Hare \\ North"));
        // BLANK is kept as a null value, not as the text BLANK or an empty text, which is what
        // lets an update look for missing cells.
        QVERIFY(p.steps[3].step_params.value(StepParam::OLD_VALUE).isNull());
        QCOMPARE(p.steps[3].step_params.value(StepParam::NEW_VALUE).toLongLong(), -3LL);
        // The stored type is checked as well as the number, because toLongLong would also turn a
        // double or a text into -3. A number without a point or exponent must stay an integer; the
        // boolean below is checked for the same reason.
        QCOMPARE(p.steps[3].step_params.value(StepParam::NEW_VALUE).metaType().id(), int(QMetaType::LongLong));
        QCOMPARE(p.steps[4].step_params.value(StepParam::OLD_VALUE).toDouble(), 1e-05);
        QCOMPARE(p.steps[5].step_params.value(StepParam::OLD_VALUE).metaType().id(), int(QMetaType::Bool));
        // The quotes decide the type: '007' stays a text with its zeros and does not become the
        // number 7.
        QCOMPARE(p.steps[6].step_params.value(StepParam::OLD_VALUE).toString(), QStringLiteral("007"));
        QCOMPARE(p.steps[7].step_type, StepType::RUN_FILTER);
        QCOMPARE(p.steps[7].step_params.value(StepParam::FILTER_EXPRESSION).toString(),
                 QStringLiteral("col[price] > 10 and col[city] == ['Oslo', 'Rome']"));
        QCOMPARE(p.steps[8].step_params.value(StepParam::ASCENDING_LIST).toList(), (QVariantList{true, false}));
        QCOMPARE(p.steps[9].step_type, StepType::RUN_FORMULA);
        // A plain formula carries no entry for function code at all, not even an empty one, so the
        // step compares equal to the one a column command builds.
        QVERIFY(!p.steps[9].step_params.contains(StepParam::UDF_DEF_CODE_LIST));
        QCOMPARE(p.steps[10].step_params.value(StepParam::COLUMN_TYPE).toString(), QStringLiteral("Date Time"));

        // Steps survive their dict form too (worksheet files).
        for (const Step& s : p.steps) QCOMPARE(Step::from_dict(s.to_dict()), s);
    }

    void dp_lenient_forms() {
        // Comments, blank lines, CRLF, lower-case words and a default direction.
        const DpParse p = WorksheetManager::process_dp_commands(QStringLiteral(
            "# from the spreadsheet\r\n\r\n  sort \"a\", \"b\" desc\r\nchange_type \"c\" to  date   time\r\n"));
        QCOMPARE(p.errors, QString());
        // Writing the steps back shows what the loose input was taken for: "a" had no direction
        // and gets ASC, the run of blanks inside the type shrinks to Date Time, and the comment
        // and blank lines leave no step.
        QCOMPARE(xl::dp_text_from_steps(p.steps),
                 QStringLiteral("SORT \"a\" ASC, \"b\" DESC\nCHANGE_TYPE \"c\" TO Date Time\n"));
        // No text and text made only of white space are valid input: they give no steps and no
        // errors.
        QVERIFY(WorksheetManager::process_dp_commands(QString()).steps.empty());
        QVERIFY(WorksheetManager::process_dp_commands(QStringLiteral(" \n\t\n")).errors.isEmpty());
    }

    void dp_errors_data() {
        QTest::addColumn<QString>("text");
        // How many steps come from the lines that could be read. A bad line is reported and left
        // out, and the good lines around it are still kept, so errors and steps can both be
        // present in one result.
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("errors");
        QTest::newRow("unknown command") << "DELETE_COLUMNS \"a\"\nDROP_TABLE \"x\"\n" << 1 << "Line 2: unknown command DROP_TABLE";
        QTest::newRow("unquoted name") << "RENAME_COLUMN a TO \"b\"" << 0 << "Line 1: expected a column name in double quotes";
        QTest::newRow("open name") << "DELETE_COLUMNS \"a" << 0 << "Line 1: a column name is not closed with \"";
        QTest::newRow("missing TO") << "RENAME_COLUMN \"a\" \"b\"" << 0 << "Line 1: expected TO";
        QTest::newRow("bad value") << "UPDATE_VALUES \"a\" Oslo TO 'x'" << 0
                                   << "Line 1: expected a value ('text', a number, True, False or BLANK)";
        // The quote before the y closes the text, so the value read is "x TO " and the parser then
        // finds y where TO has to stand. That is why the message speaks of TO and not of an open
        // quote.
        QTest::newRow("open text") << "UPDATE_VALUES \"a\" 'x TO 'y" << 0 << "Line 1: expected TO";
        QTest::newRow("trailing text") << "RENAME_COLUMN \"a\" TO \"b\" now" << 0 << "Line 1: unexpected text after the command";
        QTest::newRow("bad direction") << "SORT \"a\" UP" << 0 << "Line 1: expected ASC or DESC";
        QTest::newRow("bad type") << "CHANGE_TYPE \"a\" TO Float" << 0
                                  << "Line 1: the type must be one of Text, Integer, Decimal, Date Time, Boolean";
        QTest::newRow("filter syntax") << "# c\nFILTER col[a] > abc" << 0 << "Line 2: Unknown name 'abc' at 9";
        QTest::newRow("empty filter") << "FILTER   " << 0 << "Line 1: the filter is empty";
        QTest::newRow("formula without =") << "FORMULA \"t\" col[a] + 1" << 0 << "Line 1: expected =";
        QTest::newRow("good lines kept") << "SORT \"a\"\nSORT\nDELETE_COLUMNS \"b\"" << 2
                                         << "Line 2: expected a column name in double quotes";
    }
    void dp_errors() {
        QFETCH(QString, text);
        QFETCH(int, steps);
        QFETCH(QString, errors);
        const DpParse p = WorksheetManager::process_dp_commands(text);
        QCOMPARE(p.errors, errors);
        QCOMPARE(int(p.steps.size()), steps);
    }

    void dp_code_refused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("errors");
        const QString code = QStringLiteral("code, SQL and user-defined function steps cannot come from data-preparation commands");
        // These lines are refused for their first word, whatever follows it, and the word is
        // matched without regard to case, as the row with "sql" shows. The message differs from
        // the one for an unknown command.
        QTest::newRow("RUN_CODE") << "RUN_CODE ZGVmIGYoZGYpOiByZXR1cm4gZGY=" << "Line 1: " + code;
        QTest::newRow("sql") << "sql SELECT * FROM t" << "Line 1: " + code;
        QTest::newRow("NODE_RUN_SQL") << "NODE_RUN_SQL \"t\" DROP TABLE x" << "Line 1: " + code;
        QTest::newRow("python") << "PYTHON import os" << "Line 1: " + code;
        QTest::newRow("udf") << "UDF def udf_x(a): return a" << "Line 1: " + code;
        // FORMULA itself is allowed, so here the expression has to be looked at. The next row
        // shows that neither upper case nor a blank before the bracket keeps a call from being
        // found.
        QTest::newRow("formula with a UDF") << "FORMULA \"x\" = udf_my_sine(col[a])"
                                            << "Line 1: user-defined functions cannot come from data-preparation commands";
        QTest::newRow("spaced UDF call") << "FORMULA \"x\" = 1 + UDF_A (col[a])"
                                         << "Line 1: user-defined functions cannot come from data-preparation commands";
    }
    void dp_code_refused() {
        QFETCH(QString, text);
        QFETCH(QString, errors);
        const DpParse p = WorksheetManager::process_dp_commands(text);
        QCOMPARE(p.errors, errors);
        // In these rows the refused line is the only one, so the result must hold no step at all
        // beside its message.
        QVERIFY(p.steps.empty());
    }

    void dp_udf_name_inside_text_is_plain() {
        // The counterpart to the refused calls: the same kind of name inside a quoted text is
        // data, not a call, so the formula is read and gives an ordinary step.
        const DpParse p = WorksheetManager::process_dp_commands(QStringLiteral("FORMULA \"x\" = APPEND(col[a], 'UDF_X(')"));
        QCOMPARE(p.errors, QString());
        QCOMPARE(p.steps.size(), size_t(1));
        QVERIFY(!p.steps[0].is_code_step());
    }

    void dp_writer_skips_what_no_command_holds() {
        std::vector<Step> steps;
        // The first three steps have no command form: one is code, one has a line break in a name
        // while a command takes a single line, and one calls a user-defined function. The writer
        // leaves them out and goes on with the step after them.
        steps.emplace_back(StepType::RUN_CODE, Step::Params{{StepParam::CODE_BLOCK, Step::encode_code("def f(df): return df")}});
        steps.emplace_back(StepType::RENAME_COLUMN, Step::Params{{StepParam::FROM_COLUMN_NAME, QVariant("a")},
                                                                 {StepParam::TO_COLUMN_NAME, QVariant("two\nlines")}});
        steps.emplace_back(StepType::RUN_FORMULA, Step::Params{{StepParam::NEW_COLUMN_NAME, QVariant("s")},
                                                               {StepParam::FORMULA_EXPRESSION, QVariant("UDF_F(col[a])")},
                                                               {StepParam::UDF_DEF_CODE_LIST, QVariant(QStringList{"def udf_f(a): return a"})}});
        // Two columns but only one direction. The lists do not match, so the one false is not
        // applied to "a", and both columns are written with ASC.
        steps.emplace_back(StepType::SORT, Step::Params{{StepParam::COLUMN_LIST, QVariant(QStringList{"a", "b"})},
                                                        {StepParam::ASCENDING_LIST, QVariant(QVariantList{false})}});
        std::vector<int> skipped;
        QCOMPARE(xl::dp_text_from_steps(steps, &skipped), QStringLiteral("SORT \"a\" ASC, \"b\" ASC\n"));
        // The positions count from 0 in the list handed in. The caller can pass no vector, as
        // dp_round_trip does; the skipped steps are then left out without being named.
        QCOMPARE(skipped, (std::vector<int>{0, 1, 2}));
    }

    // ---- The round trip ------------------------------------------------------------------------

    void prep_export_layout() {
        auto wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        QVERIFY(wsm);
        const QString out = path("layout.xlsx");
        // The last argument selects the export for preparation, with its hidden sheets, ids and
        // key column. The method "top" and the size 4 decide which rows of the worksheet go into
        // it.
        const OPResult r = wsm->export_to_xl(out, QStringLiteral("top"), 4, true);
        QVERIFY2(r.success, qPrintable(r.msg.value_or(QString()) + u' ' + r.details.value_or(QString())));

        Zip z = Zip::read(out);
        const QString wb = QString::fromUtf8(z["xl/workbook.xml"]);
        QVERIFY(wb.contains(QRegularExpression(QStringLiteral("<sheet name=\"_vnt_meta\"[^>]*state=\"hidden\""))));
        QVERIFY(wb.contains(QRegularExpression(QStringLiteral("<sheet name=\"_vnt_orig\"[^>]*state=\"hidden\""))));
        const QString data = QString::fromUtf8(z[kDataSheet]);
        QVERIFY(data.contains(QRegularExpression(QStringLiteral("<row r=\"1\"[^>]*hidden=\"1\""))));
        QVERIFY(data.contains(QRegularExpression(QStringLiteral("<col min=\"1\" max=\"1\"[^>]*hidden=\"1\""))));
        // The range follows from the layout: the key column and the file's six columns make A to
        // G, row 2 holds the headers, and the four sampled rows fill rows 3 to 6. Row 1 stays
        // outside because it holds the ids.
        QVERIFY(data.contains(QStringLiteral("<autoFilter ref=\"A2:G6\"/>")));
        QVERIFY(data.contains(QRegularExpression(QStringLiteral("<row r=\"6\"")))); // 2 + 4 sampled rows
        QVERIFY(!data.contains(QRegularExpression(QStringLiteral("<row r=\"7\""))));
        QVERIFY(!z.has(QStringLiteral("xl/sharedStrings.xml")));  // constant memory writes inline texts

        // The first visible sheet reads as a table: ids, then headers and the sampled rows.
        const XlsxTable t = read_xlsx(out);
        QCOMPARE(t.columns.size(), size_t(7));
        // The reader takes its column names from the sheet's first row, which holds the ids here.
        // Column C follows the key and id, and its id ends in 1 because city is at index 1 in the
        // frame. The header text city thus appears as the first data value.
        QCOMPARE(t.columns[2].name, QStringLiteral("_vnt_col_1"));
        QCOMPARE(t.columns[2].texts.value(0), QStringLiteral("city"));
        // The header row counts as data for this reader, so the four sampled rows make five.
        QCOMPARE(t.row_count, qint64(5));

        // Unknown sampling methods and sizes are the user's to fix; nothing is written.
        const QString bad = path("bad.xlsx");
        OPResult e = wsm->export_to_xl(bad, QStringLiteral("middle"), 4, true);
        // The error is marked as the user's, and the target file must not appear, not even empty:
        // the arguments are checked before anything is left under that name.
        QVERIFY(e.user_error);
        QVERIFY(!QFile::exists(bad));
        e = wsm->export_to_xl(bad, QStringLiteral("random"), 0, true);
        QCOMPARE(e.msg.value_or(QString()), QStringLiteral("The sample size must be at least 1"));
        QVERIFY(!QFile::exists(bad));
    }

    void import_unedited_gives_nothing() {
        auto wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        QVERIFY(wsm);
        const QString out = path("unedited.xlsx");
        QVERIFY(wsm->export_to_xl(out, QStringLiteral("all"), 50000, true).success);
        const XlImport im = wsm->import_from_xl(out);
        QVERIFY2(im.op_result.success, qPrintable(im.op_result.msg.value_or(QString())));
        // Both texts must be empty. A value that changed between writing and reading, such as 20.0
        // coming back as 20, would otherwise show up here as an edit that nobody made.
        QCOMPARE(im.dp_content, QString());
        QCOMPARE(im.dp_err_warning, QString());

        // The same after a spreadsheet program's rewrite with shared strings: re-zipping alone changes nothing.
        Zip z = Zip::read(out);
        QVERIFY(z.write(path("rezipped.xlsx")));
        const XlImport again = wsm->import_from_xl(path("rezipped.xlsx"));
        QCOMPARE(again.dp_content, QString());
        QCOMPARE(again.dp_err_warning, QString());
    }

    void import_edits_as_commands_and_warnings() {
        auto wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        QVERIFY(wsm);
        // One qty is missing, and a column of integers with a gap is held as doubles. This is why
        // the 9 typed in below comes back as 9.0 in the command.
        QCOMPARE(wsm->ws()->df().dtype_name(QStringLiteral("qty")), QStringLiteral("float64"));  // widened int
        const QString out = path("edited.xlsx");
        QVERIFY(wsm->export_to_xl(out, QStringLiteral("all"), 50000, true).success);

        // Sheet layout: A key, B id, C city, D price, E qty, F active, G when; row 1 ids, row 2 headers.
        Zip z = Zip::read(out);
        QByteArray& s = z[kDataSheet];
        // Column 2 is B. Hiding a column in the spreadsheet is read as deleting it from the
        // worksheet.
        QVERIFY(hide_column(s, 2));                                    // 1. id hidden
        // Row 2 holds the header, while the hidden row 1 still has the column's id. The id ties
        // the new header to the old column, so this is a rename and not one column removed and
        // another added.
        QVERIFY(replace_cell(s, "C2", istr("C2", "town")));           // 2. city renamed
        // colId counts from 0 at the start of the filter range, so 3 is column D, price. The sort
        // state becomes a command, while the filter on the same column only gives a warning.
        QVERIFY(set_autofilter_content(s,                             // 3. + 4. a filter and a sort on price
                                       "<filterColumn colId=\"3\"><filters><filter val=\"20\"/></filters></filterColumn>"
                                       "<sortState ref=\"A3:G8\"><sortCondition descending=\"1\" ref=\"D3:D8\"/></sortState>"));
        // An id sits on sheet row id + 2, so C3 and C5 are ids 1 and 3, the only two holding Oslo.
        // An update changes every cell with the old value, so a command can stand for the edit
        // only when all of those cells got the same new value.
        QVERIFY(replace_cell(s, "C3", istr("C3", "Bergen")));         // 5. every Oslo -> Bergen
        QVERIFY(replace_cell(s, "C5", istr("C5", "Bergen")));
        // C4 is id 2, and the other Rome, id 5 on row 7, is left as it was. A command from Rome to
        // Milan would change both cells, so the edit is only reported.
        QVERIFY(replace_cell(s, "C4", istr("C4", "Milan")));          //    one Rome of two: a warning
        QVERIFY(replace_cell(s, "D3", num("D3", 11)));                //    every 10.5 -> 11
        QVERIFY(replace_cell(s, "D5", num("D5", 11)));
        // The export leaves no cell at E6 because the value is missing, so the cell has to be
        // added to row 6 and not replaced.
        QVERIFY(add_cell(s, 6, num("E6", 9)));                        //    the one missing qty -> 9
        // H is the first column after the exported ones and has no id in row 1, which marks it as
        // new.
        QVERIFY(add_cell(s, 2, istr("H2", "total")));                 // 6. a formula column
        // The number is the result stored with the formula, and it agrees with the edited cells:
        // 11 * 3 = 33.
        QVERIFY(add_cell(s, 3, formula("H3", "D3*E3", 33)));
        QVERIFY(remove_row(s, 8));                                    // 7. the row of id 6 deleted
        const QString edited = path("edited2.xlsx");
        QVERIFY(z.write(edited));

        const XlImport im = wsm->import_from_xl(edited);
        QVERIFY2(im.op_result.success, qPrintable(im.op_result.msg.value_or(QString())));
        // The order matters when the commands run: the rename comes before the updates, so they
        // name the column "town" and not "city". The updates still use the exported values on
        // their left side, so the sort placed before them does not affect which cells they change.
        QCOMPARE(im.dp_content, QStringLiteral("DELETE_COLUMNS \"id\"\n"
                                               "RENAME_COLUMN \"city\" TO \"town\"\n"
                                               "SORT \"price\" DESC\n"
                                               "UPDATE_VALUES \"town\" 'Oslo' TO 'Bergen'\n"
                                               "UPDATE_VALUES \"price\" 10.5 TO 11.0\n"
                                               "UPDATE_VALUES \"qty\" BLANK TO 9.0\n"));
        QCOMPARE(im.dp_err_warning.split(u'\n'),
                 (QStringList{
                     "The spreadsheet filter on column \"price\" was not turned into a command; add a FILTER command to make it repeatable",
                     "In column \"town\", 1 of the 2 cells holding 'Rome' were changed, not all of them the same way; such edits are not turned into commands",
                     "Column \"total\" holds spreadsheet formulas; add it with a FORMULA command instead",
                     "1 rows were deleted; use a filter to make this repeatable"}));

        // The commands become steps that run on the worksheet.
        const DpParse p = WorksheetManager::process_dp_commands(im.dp_content);
        // Reading the commands and writing them again must give the same text, which shows that
        // the importer writes the same form as dp_text_from_steps.
        QCOMPARE(p.errors, QString());
        QCOMPARE(xl::dp_text_from_steps(p.steps), im.dp_content);
        QVERIFY(apply_steps(*wsm, p.steps));
        const DataFrame df = wsm->ws()->df();
        QCOMPARE(df.columns(), (QStringList{"town", "price", "qty", "active", "when"}));
        QStringList towns;
        QList<double> prices, qtys;
        for (qint64 r = 0; r < df.row_count(); ++r) {
            towns << df.value_text(r, 0);
            prices << df.value(r, 1).as_double();
            qtys << df.value(r, 2).as_double();
        }
        // Edits that gave only warnings are not in the worksheet: both Rome cells are still there
        // and so is the last row, which was deleted in the sheet. The price order 20, 20, 10.5,
        // 10.5, 7.25, 3 puts the ids at 2, 5, 1, 3, 4, 6, with equal prices left in file order.
        QCOMPARE(towns, (QStringList{"Rome", "Rome", "Bergen", "Bergen", "Paris", "Lima, \"Peru\""}));
        QCOMPARE(prices, (QList<double>{20.0, 20.0, 11.0, 11.0, 7.25, 3.0}));
        QCOMPARE(qtys, (QList<double>{1, 5, 3, 2, 9, 4}));
    }

    void import_typed_edits_data() {
        // Sheet rows 3..8 hold ids 1..6; every cell holding the old value is edited.
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("new_xml");  // %1 = the cell reference
        QTest::addColumn<QString>("command");
        QTest::newRow("bool column") << QStringList{"F4", "F6", "F8"} << "<c r=\"%1\" t=\"b\"><v>1</v></c>"
                                     << "UPDATE_VALUES \"active\" False TO True\n";
        // The type of the column decides how the new value is written: a 7 typed as a number into
        // a text column becomes the text '7'.
        QTest::newRow("number typed into a text column") << QStringList{"C4", "C7"} << "<c r=\"%1\"><v>7</v></c>"
                                                         << "UPDATE_VALUES \"city\" 'Rome' TO '7'\n";
        QTest::newRow("cleared cells") << QStringList{"C4", "C7"} << "<c r=\"%1\"/>" << "UPDATE_VALUES \"city\" 'Rome' TO BLANK\n";
        // A date typed in a spreadsheet is stored as a count of days. Day 45000 is 15 March 2023
        // and the half is noon, which gives the text in the command.
        QTest::newRow("date as a serial") << QStringList{"G3"} << "<c r=\"%1\" s=\"1\"><v>45000.5</v></c>"
                                          << "UPDATE_VALUES \"when\" '2023-04-05 13:45:00' TO '2023-03-15 12:00:00'\n";
        QTest::newRow("text in a number column") << QStringList{"D4", "D7"} << "<c r=\"%1\" t=\"inlineStr\"><is><t>n/a</t></is></c>"
                                                 << "UPDATE_VALUES \"price\" 20.0 TO 'n/a'\n";
        // An integer column gives 1 and 100 without a point, unlike the price column, whose values
        // are doubles and are written as 20.0.
        QTest::newRow("int column") << QStringList{"B3"} << "<c r=\"%1\"><v>100</v></c>" << "UPDATE_VALUES \"id\" 1 TO 100\n";
        // The 0 here is an index into the shared table and not the new value. The entry it points
        // to is made of two runs, "Ber" and "gen", which must be joined into one text.
        QTest::newRow("shared string") << QStringList{"C3", "C5"} << "<c r=\"%1\" t=\"s\"><v>0</v></c>"
                                       << "UPDATE_VALUES \"city\" 'Oslo' TO 'Bergen'\n";
    }
    void import_typed_edits() {
        QFETCH(QStringList, cells);
        QFETCH(QString, new_xml);
        QFETCH(QString, command);
        QStringList edits;
        // Puts the reference into the XML as well, so that for F4 the entry reads F4, an equals
        // sign, and a cell element whose r attribute is F4 too.
        for (const QString& cell : cells) edits << cell + u'=' + new_xml.arg(cell);
        // A spreadsheet program keeps texts in a shared table.
        std::shared_ptr<WorksheetManager> wsm;
        // The shared table is added for each row of this test, though only the "shared string" row
        // points into it; for the others it must make no difference that the part is there.
        const XlImport im = edit_and_import(
            wsm, QStringLiteral("typed"), edits,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "count=\"1\" uniqueCount=\"1\"><si><r><t>Ber</t></r><r><t>gen</t></r></si></sst>");
        QVERIFY2(im.op_result.success, qPrintable(im.op_result.msg.value_or(QString())));
        QCOMPARE(im.dp_content, command);
        QCOMPARE(im.dp_err_warning, QString());
    }

    // Edits that meet each other's values come back as one change from the exported values, so the worksheet
    // ends as the edited workbook shows it.
    void import_simultaneous_edits_data() {
        QTest::addColumn<QStringList>("cells");  // "C3=<xml with %1>"
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("after");  // the column's texts once the commands ran
        const QString text = QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>");
        // Builds one entry per reference in the form edit_and_import takes. The two arguments are
        // filled in by one arg call, so a value that itself held %1 would not be filled in a
        // second time.
        auto cells = [&](const QStringList& refs, const QString& value) {
            QStringList out;
            for (const QString& r : refs) out << r + u'=' + text.arg(r, value);
            return out;
        };
        // As two updates run one after the other, Oslo to Rome would give four Rome cells and Rome
        // to Oslo would then turn all of them into Oslo. Held in one command, both pairs look at
        // the exported values, and the two cities change places.
        QTest::newRow("swap") << cells({"C3", "C5"}, "Rome") + cells({"C4", "C7"}, "Oslo")
                              << "UPDATE_VALUES \"city\" 'Oslo' TO 'Rome', 'Rome' TO 'Oslo'\n" << 1
                              << QStringList{"Rome", "Oslo", "Rome", "Paris", "Oslo", "Lima, \"Peru\""};
        QTest::newRow("three-cycle") << cells({"C3", "C5"}, "Rome") + cells({"C4", "C7"}, "Paris") + cells({"C6"}, "Oslo")
                                     << "UPDATE_VALUES \"city\" 'Oslo' TO 'Rome', 'Rome' TO 'Paris', 'Paris' TO 'Oslo'\n" << 1
                                     << QStringList{"Rome", "Paris", "Rome", "Oslo", "Paris", "Lima, \"Peru\""};
        // No cycle here, but the order would still matter: run one by one, ids 1 and 3 would go
        // from Oslo to Rome and on to Paris. They have to stop at Rome, while ids 2 and 5 go to
        // Paris.
        QTest::newRow("value chain") << cells({"C3", "C5"}, "Rome") + cells({"C4", "C7"}, "Paris")
                                     << "UPDATE_VALUES \"city\" 'Oslo' TO 'Rome', 'Rome' TO 'Paris'\n" << 1
                                     << QStringList{"Rome", "Paris", "Rome", "Paris", "Paris", "Lima, \"Peru\""};
        QTest::newRow("swapped numbers") << QStringList{"B3=<c r=\"B3\"><v>2</v></c>", "B4=<c r=\"B4\"><v>1</v></c>"}
                                         << "UPDATE_VALUES \"id\" 1 TO 2, 2 TO 1\n" << 0
                                         << QStringList{"2", "1", "3", "4", "5", "6"};
        // Each flag in the column is flipped: rows 3, 5 and 7 were True and rows 4, 6 and 8 were
        // False.
        QStringList flags;
        for (const char* r : {"F3", "F5", "F7"}) flags << QString::fromLatin1(r) + QStringLiteral("=<c r=\"%1\" t=\"b\"><v>0</v></c>").arg(QLatin1String(r));
        for (const char* r : {"F4", "F6", "F8"}) flags << QString::fromLatin1(r) + QStringLiteral("=<c r=\"%1\" t=\"b\"><v>1</v></c>").arg(QLatin1String(r));
        QTest::newRow("swapped booleans") << flags << "UPDATE_VALUES \"active\" True TO False, False TO True\n" << 4
                                          << QStringList{"False", "True", "False", "True", "False", "True"};
        // Edits that do not touch each other's values are still gathered into one command for the
        // column, with the pairs separated by commas.
        QTest::newRow("independent edits, one step") << cells({"C3", "C5"}, "Bergen") + cells({"C6"}, "Lyon")
                                                     << "UPDATE_VALUES \"city\" 'Oslo' TO 'Bergen', 'Paris' TO 'Lyon'\n" << 1
                                                      << QStringList{"Bergen", "Rome", "Bergen", "Lyon", "Rome", "Lima, \"Peru\""};
    }
    void import_simultaneous_edits() {
        QFETCH(QStringList, cells);
        QFETCH(QString, command);
        QFETCH(int, column);
        QFETCH(QStringList, after);
        std::shared_ptr<WorksheetManager> wsm;
        const XlImport im = edit_and_import(wsm, QStringLiteral("simultaneous"), cells);
        QVERIFY2(im.op_result.success, qPrintable(im.op_result.msg.value_or(QString())));
        QCOMPARE(im.dp_content, command);
        QCOMPARE(im.dp_err_warning, QString());
        const DpParse p = WorksheetManager::process_dp_commands(im.dp_content);
        QCOMPARE(p.errors, QString());
        // These updates hold lists of old and new values instead of single ones, so the dict form
        // is checked for them too.
        for (const Step& s : p.steps) QCOMPARE(Step::from_dict(s.to_dict()), s);  // as a worksheet file keeps it
        QVERIFY(apply_steps(*wsm, p.steps));
        const DataFrame df = wsm->ws()->df();
        QStringList texts;
        for (qint64 r = 0; r < df.row_count(); ++r) texts << df.value_text(r, column);
        QCOMPARE(texts, after);
    }

    void import_can_be_cancelled() {
        auto wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        QVERIFY(wsm);
        const QString out = path("cancelled.xlsx");
        QVERIFY(wsm->export_to_xl(out, QStringLiteral("all"), 50000, true).success);
        int asked = 0;
        // The callback says no the first time and yes from the second on, so the import has
        // already begun when it is stopped. The count below proves that it is asked more than once
        // and not just before the start.
        const XlImport im = wsm->import_from_xl(out, [&asked] { return ++asked > 1; });
        QVERIFY(asked >= 2);
        QVERIFY(!im.op_result.success);
        // Being cancelled is reported as a failure with its own message, which names the file
        // without its folder, and no partly built commands are handed out.
        QCOMPARE(im.op_result.msg.value_or(QString()), QStringLiteral("Reading cancelled.xlsx was cancelled"));
        QCOMPARE(im.dp_content, QString());
        // Never asked to stop, the same workbook reads.
        QVERIFY(wsm->import_from_xl(out, [] { return false; }).op_result.success);
    }

    void dp_change_count_is_capped() {
        // As many steps as a worksheet file holds read; one more and nothing of the text is applied.
        const int cap = WorksheetManager::WS_FILE_MAX_STEPS;
        // The two pairs on this line make one step, so with cap - 1 sorts after it the text
        // reaches exactly the cap. If pairs were counted one by one it would be one over.
        QString text = QStringLiteral("UPDATE_VALUES \"a\" 1 TO 2, 2 TO 1\n");
        for (int i = 1; i < cap; ++i) text += QStringLiteral("SORT \"a\"\n");
        const DpParse full = WorksheetManager::process_dp_commands(text);
        QCOMPARE(full.errors, QString());
        QCOMPARE(full.steps.size(), size_t(cap));
        // The comment is line cap + 1 and the extra sort is line cap + 2, the line the message has
        // to name. Unlike an ordinary bad line, going over the cap drops the steps already read as
        // well.
        const DpParse over = WorksheetManager::process_dp_commands(text + QStringLiteral("# note\nSORT \"b\"\n"));
        QVERIFY(over.steps.empty());
        QCOMPARE(over.errors, QStringLiteral("Line %1: the commands make more than %2 changes, more than a worksheet holds; "
                                             "split them into several files")
                                  .arg(QString::number(cap + 2), QString::number(cap)));
        // One old value may have only one new value within an update, since the pairs apply
        // together and no order would settle which one wins. In the first line of this test 2
        // appears on both sides, which is allowed.
        QCOMPARE(WorksheetManager::process_dp_commands(QStringLiteral("UPDATE_VALUES \"a\" 1 TO 2, 1 TO 3")).errors,
                 QStringLiteral("Line 1: the value 1 is changed twice"));
    }

    // The pairs of one update are one step: thousands read; past the cap on values changed at once, nothing does.
    void dp_update_pairs_are_capped_data() {
        QTest::addColumn<int>("pairs");
        QTest::addColumn<bool>("read");
        QTest::newRow("2 001 pairs") << 2001 << true;
        QTest::newRow("50 000 pairs") << 50000 << true;
        QTest::newRow("50 001 pairs") << 50001 << false;
    }
    void dp_update_pairs_are_capped() {
        QFETCH(int, pairs);
        QFETCH(bool, read);
        QStringList list;
        // Even numbers turn into the odd numbers after them, 0 TO 1, 2 TO 3 and so on, so no old
        // value appears twice and the number of pairs is the only thing that can be refused.
        for (int i = 0; i < pairs; ++i) list << QStringLiteral("%1 TO %2").arg(2 * i).arg(2 * i + 1);
        const QString line = QStringLiteral("UPDATE_VALUES \"a\" ") + list.join(QStringLiteral(", "));
        const DpParse p = WorksheetManager::process_dp_commands(QStringLiteral("SORT \"a\"\n") + line + QLatin1Char('\n'));
        if (read) {
            QCOMPARE(p.errors, QString());
            QCOMPARE(p.steps.size(), size_t(2));
            // With several pairs OLD_VALUE holds a list, while a single pair keeps the plain
            // value, as dp_round_trip checks.
            QCOMPARE(p.steps[1].step_params.value(StepParam::OLD_VALUE).toList().size(), pairs);
        } else {
            QVERIFY(p.steps.empty());
            QCOMPARE(p.errors, QStringLiteral("Line 2: the commands change more than 50000 values at once; split them into several files"));
        }
    }

    void import_refusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("plain export") << "plain" << "This workbook was not exported for spreadsheet data preparation (it has no _vnt_meta sheet)";
        QTest::newRow("not a zip") << "notzip" << "Could not read in.xlsx: it is not a spreadsheet workbook (.xlsx)";
        // No branch below makes a file for this kind, so the import meets a path where nothing
        // exists.
        QTest::newRow("missing") << "missing" << "Could not read in.xlsx: the file does not exist";
        QTest::newRow("id row removed") << "noids" << "The hidden first row of the sheet was removed; export the worksheet again";
        QTest::newRow("inflating member") << "bomb" << "Could not read in.xlsx: its part xl/worksheets/sheet1.xml is too large";
    }
    void import_refusals() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        auto wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        QVERIFY(wsm);
        // The folder is emptied before each row, since all rows use the name in.xlsx. Otherwise
        // the "missing" row would find the workbook that an earlier row left there.
        QDir(path("refuse")).removeRecursively();
        QVERIFY(QDir().mkpath(path("refuse")));
        const QString in = path("refuse/in.xlsx");
        if (kind == QLatin1String("plain")) {
            QVERIFY(wsm->export_to_xl(in, QStringLiteral("all"), 50000, false).success);
        } else if (kind == QLatin1String("notzip")) {
            // CSV text under a workbook's name: the content decides, not the ending of the name.
            write_file(in, "id,city\n1,Oslo\n");
        } else if (kind == QLatin1String("noids")) {
            QVERIFY(wsm->export_to_xl(path("refuse/src.xlsx"), QStringLiteral("all"), 50000, true).success);
            Zip z = Zip::read(path("refuse/src.xlsx"));
            // Without row 1 the sheet has no ids left to tie its columns to the worksheet's, so
            // the import asks for a new export and does not match columns by their header.
            QVERIFY(remove_row(z[kDataSheet], 1));
            QVERIFY(z.write(in));
        } else if (kind == QLatin1String("bomb")) {
            QVERIFY(wsm->export_to_xl(path("refuse/src.xlsx"), QStringLiteral("all"), 50000, true).success);
            Zip z = Zip::read(path("refuse/src.xlsx"));
            QByteArray& s = z[kDataSheet];
            // Blanks between two elements leave the XML well formed, so the unpacked size is the
            // only reason left to refuse the part.
            s.insert(s.indexOf("<sheetData>"), QByteArray(40 << 20, ' '));  // 40 MiB of blanks, a few KiB zipped
            QVERIFY(z.write(in));
            // Confirms that the file on disk is below 1 MiB: its own size does not show how large
            // the part becomes, so the limit has to apply to the unpacked data.
            QVERIFY(QFileInfo(in).size() < (1 << 20));
        }
        const XlImport im = wsm->import_from_xl(in);
        QVERIFY(!im.op_result.success);
        QVERIFY(im.op_result.user_error);
        QCOMPARE(im.op_result.msg.value_or(QString()), message);
        QCOMPARE(im.dp_content, QString());
    }

    // A member whose compressed data breaks off part way: the reader stops with an error instead of spinning.
    void import_damaged_member_refused() {
        auto wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        QVERIFY(wsm);
        QDir(path("damaged")).removeRecursively();
        QVERIFY(QDir().mkpath(path("damaged")));
        const QString src = path("damaged/src.xlsx"), in = path("damaged/in.xlsx");
        QVERIFY(wsm->export_to_xl(src, QStringLiteral("all"), 50000, true).success);
        QFile f(src);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray data = f.readAll();
        f.close();
        const QByteArray member = kDataSheet.toUtf8();
        const int name_at = int(data.indexOf(member));
        QVERIFY(name_at > 0);
        // In a zip file a member's name stands in its local header, shortly before the compressed
        // data. The bytes are overwritten starting 8 bytes after the name, and none are added or
        // removed, so the offsets in the archive's directory still hold and the error comes only
        // when the part is read.
        const int start = name_at + int(member.size()) + 8;
        for (int i = start; i < start + 16 && i < data.size(); ++i) data[i] = char(0xFF);
        write_file(in, data);
        const XlImport im = wsm->import_from_xl(in);
        QVERIFY(!im.op_result.success);
        // Only the start of the message is compared: it must name the file and say that one of its
        // parts could not be read, while the rest is left open.
        QVERIFY2(im.op_result.msg.value_or(QString()).startsWith(QStringLiteral("Could not read in.xlsx: its part ")),
                 qPrintable(im.op_result.msg.value_or(QString())));
        QCOMPARE(im.dp_content, QString());
    }

    // Jobs export from threads of their own, each new: every one of them writes a whole workbook.
    void exports_from_several_threads() {
        auto wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        QVERIFY(wsm);
        for (int i = 0; i < 3; ++i) {
            const QString out = path(QStringLiteral("thread_%1.xlsx").arg(i));
            // Starts as a failure, so the check after the join passes only if the thread really
            // stored a result.
            OPResult r = OPResult::fail(QStringLiteral("not run"));
            // Each thread is joined before the next one starts, so the exports do not overlap;
            // what is tested is that an export works from a thread that has never exported before.
            // The second run, with i at 1, writes the preparation kind.
            std::thread t([&] { r = wsm->export_to_xl(out, QStringLiteral("all"), 50000, i == 1); });
            t.join();
            QVERIFY2(r.success, qPrintable(r.msg.value_or(QString())));
            QVERIFY(Zip::read(out).has(kDataSheet));
        }
    }

    void large_export_in_constant_memory() {
        auto wsm = std::make_shared<WorksheetManager>();
        // The frame is set directly, so the worksheet has no source to read, and the rows exist
        // before the first memory reading. The growth measured is then the export's and not that
        // of making the data.
        wsm->update_df(frame(QStringLiteral(
            "SELECT range AS n, 'row ' || range AS label FROM range(200000)")));
        const long before = max_rss_kib();
        const QString out = path("large.xlsx");
        const OPResult r = wsm->export_to_xl(out, QStringLiteral("all"), 200000, true);
        QVERIFY2(r.success, qPrintable(r.msg.value_or(QString()) + u' ' + r.details.value_or(QString())));
        const long grown_mib = (max_rss_kib() - before) / 1024;
        // The workbook streams rows to disk: the process grows far less than the ~200 MiB a
        // cell table in memory would take.
        QVERIFY2(grown_mib < 64, qPrintable(QStringLiteral("grew %1 MiB").arg(grown_mib)));

        Zip z = Zip::read(out);
        // A shared table would need the distinct texts, here one per row, to be kept until the
        // end, so the texts must be written inside their cells.
        QVERIFY(!z.has(QStringLiteral("xl/sharedStrings.xml")));
        const QByteArray& data = z[kDataSheet];
        // The id row and the header row stand above the 200000 data rows. The row with n = 0 is
        // therefore sheet row 3 and the one with n = 199999 is row 200002; its label is in column
        // C, after the key and n.
        QCOMPARE(data.count("<row "), qsizetype(200002));
        QVERIFY(data.contains("<c r=\"C200002\" t=\"inlineStr\"><is><t>row 199999</t></is></c>"));
        // This sheet has one row above the data where the data sheet has two, hence 200001.
        QCOMPARE(z[QStringLiteral("xl/worksheets/sheet3.xml")].count("<row "), qsizetype(200001));
    }

    void too_many_rows_for_a_sheet() {
        auto wsm = std::make_shared<WorksheetManager>();
        // A sheet has 1,048,576 rows and the header takes one of them, so this frame is exactly
        // one row too long.
        wsm->update_df(frame(QStringLiteral("SELECT range AS n FROM range(1048576)")));
        const QString out = path("huge.xlsx");
        // The target already has content, to show that a refused export neither empties nor
        // replaces it.
        write_file(out, "previous");
        const OPResult r = wsm->export_to_xl(out, QStringLiteral("all"), 0, false);
        QVERIFY(!r.success);
        QVERIFY(r.user_error);
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("The data has 1,048,576 rows, more than the 1,048,575 a spreadsheet sheet holds"));
        QCOMPARE(read_file(out), QByteArray("previous"));  // the old file stays whole
        // Looks for leftovers whose name is the target's with a dot in front. Such files are
        // hidden, so they are listed only with QDir::Hidden.
        const QStringList left = QDir(m_dir.path()).entryList({QStringLiteral(".huge.xlsx*")}, QDir::Hidden | QDir::Files);
        QVERIFY(left.isEmpty());
    }

    // ---- CSV, JSON and workbook exports -----------------------------------------------------

    void csv_json_xlsx_values() {
        auto wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        QVERIFY(wsm);
        const QString csv = path("values.csv"), json = path("values.json"), xlsx = path("values.xlsx");
        OPResult r = wsm->export_to_csv(csv);
        QVERIFY2(r.success, qPrintable(r.msg.value_or(QString()) + u' ' + r.details.value_or(QString())));
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("Exported 6 rows to values.csv"));
        // The lines fix several rules at once: qty is written as a double, 3.0, and its missing
        // value as nothing between two commas; a midnight time is written in full because other
        // rows have a time of day; a value with a comma or quotes is quoted and its quotes are
        // doubled.
        QCOMPARE(csv_lines(csv), (QStringList{
                                     "id,city,price,qty,active,when",
                                     "1,Oslo,10.5,3.0,True,2023-04-05 13:45:00",
                                     "2,Rome,20.0,1.0,False,2023-04-06 00:00:00",
                                     "3,Oslo,10.5,2.0,True,2023-04-07 08:00:00",
                                     "4,Paris,7.25,,False,2023-04-08 09:30:00",
                                     "5,Rome,20.0,5.0,True,2023-04-09 10:00:00",
                                     "6,\"Lima, \"\"Peru\"\"\",3.0,4.0,False,2023-04-10 11:00:00"}));

        QVERIFY(wsm->export_to_json(json).success);
        const QJsonArray rows = QJsonDocument::fromJson(read_file(json)).array();
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows[0].toObject().value("city").toString(), QStringLiteral("Oslo"));
        QCOMPARE(rows[0].toObject().value("active").toBool(), true);
        QCOMPARE(rows[0].toObject().value("qty").toDouble(), 3.0);
        QVERIFY(rows[3].toObject().value("qty").isNull());
        QCOMPARE(rows[5].toObject().value("city").toString(), QStringLiteral("Lima, \"Peru\""));

        QVERIFY(wsm->export_to_xl(xlsx, QStringLiteral("all"), 50000, false).success);
        const XlsxTable t = read_xlsx(xlsx);
        QCOMPARE(t.row_count, qint64(6));
        QCOMPARE(t.columns[1].texts.value(5), QStringLiteral("Lima, \"Peru\""));
        QCOMPARE(t.columns[4].type, XlsxColumn::Type::Bool);
        QCOMPARE(t.columns[5].type, XlsxColumn::Type::Timestamp);
        // The reader gives times as microseconds since 1970 in UTC, so the milliseconds from Qt
        // are multiplied by 1000.
        QCOMPARE(t.columns[5].ints[0], QDateTime(QDate(2023, 4, 5), QTime(13, 45), QTimeZone::utc()).toMSecsSinceEpoch() * 1000);
        QVERIFY(!t.columns[3].valid[3]);
    }

    // A datetime column whose values all fall at midnight shows and is written as dates only, as pandas shows
    // and writes it; one time of day keeps the full texts. Compared with pandas on the same file.
    void date_only_columns_match_pandas_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("dates");      // the datetime columns
        QTest::addColumn<QList<bool>>("date_only");  // per datetime column
        QTest::newRow("dates") << QByteArray("day,city\n2012-01-01,Oslo\n2012-01-02,Rome\n2012-02-29,Lima\n")
                               << QStringList{"day"} << QList<bool>{true};
        // A missing value has no time of day and must not count against the column: the other two
        // are at midnight, so it is still date-only.
        QTest::newRow("dates with a blank") << QByteArray("day,n\n2012-01-01,1\n,2\n2013-12-31,3\n")
                                            << QStringList{"day"} << QList<bool>{true};
        QTest::newRow("midnight times") << QByteArray("when,n\n2012-01-01 00:00:00,1\n2012-01-02 00:00:00,2\n")
                                        << QStringList{"when"} << QList<bool>{true};
        QTest::newRow("one time of day") << QByteArray("when,n\n2012-01-01 00:00:00,1\n,2\n2012-01-02 10:30:00,3\n")
                                         << QStringList{"when"} << QList<bool>{false};
        // A single second in a single row is enough to bring the full texts back for the whole
        // column.
        QTest::newRow("one second past midnight")
            << QByteArray("when,n\n2012-01-01 00:00:00,1\n2012-01-02 00:00:01,2\n") << QStringList{"when"} << QList<bool>{false};
        // Times before 1970 are negative counts, so finding midnight must also work below zero.
        QTest::newRow("before 1970") << QByteArray("day,n\n1969-12-31,1\n1950-06-15,2\n") << QStringList{"day"}
                                     << QList<bool>{true};
        // The choice is made for each column on its own: day drops its times while when, in the
        // same frame, keeps them.
        QTest::newRow("two columns, one of each")
            << QByteArray("day,when\n2012-01-01,2012-01-01 00:00:00\n2012-01-02,2012-01-02 08:00:00\n")
            << QStringList{"day", "when"} << QList<bool>{true, false};
    }
    void date_only_columns_match_pandas() {
        QFETCH(QByteArray, csv);
        QFETCH(QStringList, dates);
        QFETCH(QList<bool>, date_only);
        const QString src = path(QStringLiteral("dates_%1.csv").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        write_file(src, csv);
        const PandasView pd = pandas_view(src, dates);
        QVERIFY(pd.ok);
        auto wsm = load_csv(src);
        QVERIFY(wsm);
        const DataFrame df = wsm->ws()->df();

        // The grid's texts: pandas' display, the dtype kept.
        for (int k = 0; k < dates.size(); ++k) {
            const int c = df.column_index(dates[k]);
            QCOMPARE(df.dtype_name(c), pd.dtypes.value(dates[k]).toString());
            QCOMPARE(df.is_date_only(c), date_only[k]);
            const QJsonArray shown = pd.display.value(dates[k]).toArray();
            QCOMPARE(qint64(shown.size()), df.row_count());
            for (qint64 r = 0; r < df.row_count(); ++r) {
                const QString want = shown[int(r)].toString();
                // The same missing value has two texts: pandas displays NaT, the grid shows
                // nothing. Only that one text is mapped; the others must match exactly.
                QCOMPARE(df.value_text(r, c), want == QLatin1String("NaT") ? QString() : want);
            }
        }
        // The statistics' most frequent value (ties: the first seen, here row 0) prints as the column does.
        for (const QString& col : dates) {
            const int c = df.column_index(col);
            const auto stats = wsm->get_col_stats(col);
            QVERIFY(stats);
            QCOMPARE(stats->stats.at(QStringLiteral("top")).text(), df.value_text(0, c));
            const DataFrame described = df.describe();  // lists the dates only when no column is numeric
            // column_index is negative for a column that is not in the described frame, and the
            // check is then left out. Row 2 is the most frequent value, the same one the column
            // statistics call top.
            if (described.column_index(col) >= 0) QCOMPARE(described.value_text(2, described.column_index(col)), df.value_text(0, c));
        }
        // Clipboard copy and every text export: pandas' to_csv.
        QCOMPARE(df.to_csv(), pd.csv);
        QCOMPARE(df.to_csv({.sep = QLatin1Char('\t')}), pd.tsv);
        const QString csv_out = path(QStringLiteral("dates_out.csv"));
        QVERIFY(wsm->export_to_csv(csv_out).success);
        QCOMPARE(QString::fromUtf8(read_file(csv_out)), pd.csv);
        // Runs a save step on the frame through the step engine, without adding it to the
        // worksheet. The calls differ only in the file name, so its ending is what selects tabs,
        // commas, JSON or Parquet.
        auto save = [&](const QString& name) {
            Step s(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<LocalFileConnConf>(path(name))))}});
            const StepOutcome out = StepEngine::apply(df, s, StepContext{});
            if (!out.op_result.success) qWarning() << out.op_result.msg.value_or(QString());
            return out.op_result.success;
        };
        QVERIFY(save(QStringLiteral("dates_out.tsv")));
        QCOMPARE(QString::fromUtf8(read_file(path(QStringLiteral("dates_out.tsv")))), pd.tsv);
        QVERIFY(save(QStringLiteral("dates_saved.csv")));
        QCOMPARE(QString::fromUtf8(read_file(path(QStringLiteral("dates_saved.csv")))), pd.csv);

        // JSON (export and saved step): the same texts as the grid, nulls kept.
        QVERIFY(wsm->export_to_json(path(QStringLiteral("dates_out.json"))).success);
        QVERIFY(save(QStringLiteral("dates_saved.json")));
        for (const QString& name : {QStringLiteral("dates_out.json"), QStringLiteral("dates_saved.json")}) {
            const QJsonArray rows = QJsonDocument::fromJson(read_file(path(name))).array();
            QCOMPARE(qint64(rows.size()), df.row_count());
            for (const QString& col : dates)
                for (qint64 r = 0; r < df.row_count(); ++r) {
                    const QJsonValue v = rows[int(r)].toObject().value(col);
                    // A null must be a JSON null. Comparing texts would not show it, because
                    // toString gives an empty text for a null and the grid's text for a missing
                    // value is empty too.
                    if (df.is_null(r, df.column_index(col))) QVERIFY(v.isNull());
                    else QCOMPARE(v.toString(), df.value_text(r, df.column_index(col)));
                }
        }

        // Parquet keeps the timestamp type.
        QVERIFY(save(QStringLiteral("dates_out.parquet")));
        for (const QString& col : dates) {
            // The file is read back by the engine itself, and typeof tells whether the column kept
            // its type instead of being stored as the shortened text the grid shows.
            auto lease = engine_glbl().connect();
            const auto t = lease.query_rows({QStringLiteral("SELECT typeof(%1) FROM read_parquet(%2) LIMIT 1")
                                                 .arg(sql::ident(col), sql::literal(path(QStringLiteral("dates_out.parquet")))), {}});
            QCOMPARE(t[0][0].text(), QStringLiteral("TIMESTAMP"));
        }

        // Workbook: typed dates, shown without a time of day only when the column is date-only.
        const QString xlsx = path(QStringLiteral("dates_out.xlsx"));
        QVERIFY(wsm->export_to_xl(xlsx, QStringLiteral("all"), 50000, false).success);
        Zip zip = Zip::read(xlsx);
        for (int k = 0; k < dates.size(); ++k) {
            // Builds the cell reference from the column number: index 0 gives A2, index 1 gives
            // B2. Row 2 is the first data row, and in each test row the dates in it are present,
            // so there is a styled cell to look at.
            const QString ref = QString(QChar(u'A' + df.column_index(dates[k]))) + QStringLiteral("2");
            const QString format = cell_number_format(zip, ref);
            QVERIFY2(format.contains(u'y') && format.contains(u'd'), qPrintable(format));
            // An hour in the format is what separates the two kinds: a date-only column must not
            // have one and a column with times must.
            QCOMPARE(format.contains(u'h'), !date_only[k]);
        }
        const XlsxTable t = read_xlsx(xlsx);
        for (const QString& col : dates) {
            const int c = df.column_index(col);
            QCOMPARE(t.columns[c].type, XlsxColumn::Type::Timestamp);
            QCOMPARE(t.columns[c].ints[0], df.value(0, c).micros());
        }
        // The round-trip sheet keeps date texts as the originals: an unedited sheet gives no command.
        QVERIFY(wsm->export_to_xl(path(QStringLiteral("dates_prep.xlsx")), QStringLiteral("all"), 50000, true).success);
        const XlImport im = wsm->import_from_xl(path(QStringLiteral("dates_prep.xlsx")));
        QVERIFY2(im.op_result.success, qPrintable(im.op_result.msg.value_or(QString())));
        QCOMPARE(im.dp_content, QString());
        QCOMPARE(im.dp_err_warning, QString());
    }

    void sampled_worksheet_exports_every_row_the_steps_keep() {
        // 1000 source rows, 10 of them loaded; the steps keep the even ones, last first.
        QString text = QStringLiteral("v,label\n");
        for (int i = 0; i < 1000; ++i) text += QStringLiteral("%1,r%1\n").arg(i);
        const QString src = path("sampled.csv");
        write_file(src, text.toUtf8());
        auto wsm = load_csv(src, sampling(QStringLiteral("Top"), 10));
        QVERIFY(wsm);
        QCOMPARE(wsm->ws()->df().row_count(), qint64(10));
        const DpParse p = WorksheetManager::process_dp_commands(QStringLiteral(
            "FILTER col[v] % 2 == 0\nSORT \"v\" DESC\nRENAME_COLUMN \"label\" TO \"name\""));
        QCOMPARE(p.errors, QString());
        QVERIFY(apply_steps(*wsm, p.steps));
        // The ten loaded rows are 0 to 9, and the even ones are 0, 2, 4, 6 and 8. The exports
        // below must not stop at these five.
        QCOMPARE(wsm->ws()->df().row_count(), qint64(5));

        // The export reads the source again and runs the worksheet's steps on all 1000 rows. Half
        // of them are even, so 500 rows follow the header, from 998 down to 0, under the new name
        // of the second column.
        const OPResult rc = wsm->export_to_csv(path("sampled_out.csv"));
        QVERIFY2(rc.success, qPrintable(rc.msg.value_or(QString())));
        QVERIFY(!rc.warning);
        QCOMPARE(rc.msg.value_or(QString()), QStringLiteral("Exported 500 rows to sampled_out.csv"));
        const QStringList lines = csv_lines(path("sampled_out.csv"));
        QCOMPARE(lines.size(), 501);
        QCOMPARE(lines[0], QStringLiteral("v,name"));
        QCOMPARE(lines[1], QStringLiteral("998,r998"));
        QCOMPARE(lines[500], QStringLiteral("0,r0"));

        QVERIFY(wsm->export_to_json(path("sampled_out.json")).success);
        const QJsonArray rows = QJsonDocument::fromJson(read_file(path("sampled_out.json"))).array();
        QCOMPARE(rows.size(), 500);
        QCOMPARE(rows[0].toObject().value("v").toInt(), 998);
        QCOMPARE(rows[499].toObject().value("name").toString(), QStringLiteral("r0"));

        QVERIFY(wsm->export_to_xl(path("sampled_out.xlsx"), QStringLiteral("all"), 50000, false).success);
        const XlsxTable t = read_xlsx(path("sampled_out.xlsx"));
        QCOMPARE(t.row_count, qint64(500));
        QCOMPARE(t.columns[0].ints.front(), qint64(998));
        QCOMPARE(t.columns[0].ints.back(), qint64(0));

        // The preparation workbook keeps the worksheet's own sample.
        QVERIFY(wsm->export_to_xl(path("sampled_prep.xlsx"), QStringLiteral("all"), 50000, true).success);
        // One header row and the five rows the worksheet shows. Edits are compared with what was
        // exported, so this workbook is made from the sample and not from the whole source.
        QCOMPARE(read_xlsx(path("sampled_prep.xlsx")).row_count, qint64(1 + 5));

        // A step that fails on the whole data fails the export; nothing is written.
        const DpParse bad = WorksheetManager::process_dp_commands(QStringLiteral("DELETE_COLUMNS \"name\""));
        std::vector<Step> steps = wsm->ws()->step_list();
        // The same deletion twice: the first removes "name" and the second no longer finds it. The
        // load is step 1 and the filter, sort and rename are 2 to 4, so the second deletion is
        // step 6, the number in the message.
        steps.push_back(bad.steps[0]);
        steps.push_back(bad.steps[0]);
        // update_steps only replaces the list and runs nothing, so the failure first shows when
        // the export applies the steps to the whole data.
        wsm->update_steps(steps);
        const OPResult rf = wsm->export_to_csv(path("failed.csv"));
        QVERIFY(!rf.success);
        QVERIFY(rf.msg.value_or(QString()).startsWith(QStringLiteral("Step 6 failed on the whole data: ")));
        QVERIFY(!QFile::exists(path("failed.csv")));
    }

    void unreadable_source_writes_the_worksheet_frame() {
        QString text = QStringLiteral("v\n");
        for (int i = 0; i < 50; ++i) text += QString::number(i) + u'\n';
        const QString src = path("gone.csv");
        write_file(src, text.toUtf8());
        auto wsm = load_csv(src, sampling(QStringLiteral("Top"), 10));
        QVERIFY(wsm);
        // The source goes away after the load, so the ten sampled rows in the worksheet are all
        // that is left to write.
        QVERIFY(QFile::remove(src));

        const OPResult r = wsm->export_to_csv(path("gone_out.csv"));
        QVERIFY2(r.success, qPrintable(r.msg.value_or(QString()) + u' ' + r.details.value_or(QString())));
        // Success with a warning: a file is written, but it holds only the sample, and the message
        // has to say so and give the reason. The JSON and workbook exports below fall back in the
        // same way.
        QVERIFY(r.warning);
        QCOMPARE(r.msg.value_or(QString()),
                 QStringLiteral("Exported only the worksheet's 10 rows to gone_out.csv: the data source could not be read again: the file does not exist"));
        QCOMPARE(csv_lines(path("gone_out.csv")).size(), 11);

        const OPResult rj = wsm->export_to_json(path("gone_out.json"));
        QVERIFY(rj.warning);
        QCOMPARE(QJsonDocument::fromJson(read_file(path("gone_out.json"))).array().size(), 10);
        const OPResult rx = wsm->export_to_xl(path("gone_out.xlsx"), QStringLiteral("all"), 50000, false);
        QVERIFY(rx.warning);
        QCOMPARE(read_xlsx(path("gone_out.xlsx")).row_count, qint64(10));
    }

    void untrusted_code_is_not_run_by_an_export() {
        QString text = QStringLiteral("v\n");
        for (int i = 0; i < 50; ++i) text += QString::number(i) + u'\n';
        const QString src = path("code_src.csv");
        write_file(src, text.toUtf8());
        auto wsm = load_csv(src, sampling(QStringLiteral("Top"), 10));
        QVERIFY(wsm);
        // Code this worksheet never ran (as from a file or a worker) would run on the re-read data.
        const QString marker = path("code_ran");
        std::vector<Step> steps = wsm->ws()->step_list();
        // Running this code leaves a file behind, so the marker shows whether it ran. The path
        // goes through FilterText::quote so that it becomes a quoted text in the Python source.
        steps.emplace_back(StepType::RUN_CODE,
                           Step::Params{{StepParam::CODE_BLOCK, Step::encode_code(QStringLiteral(
                                             "def f(df):\n    open(%1, 'w').write('x')\n    return df\n").arg(FilterText::quote(marker)))}});
        // The code enters the list without having been run by this worksheet, which is what
        // has_untrusted_code reports on the next line. An export of the whole data would have to
        // run it on the source's rows.
        wsm->update_steps(steps);
        QVERIFY(wsm->ws()->has_untrusted_code());
        const OPResult r = wsm->export_to_csv(path("code_out.csv"));
        QVERIFY(r.warning);
        QCOMPARE(r.msg.value_or(QString()),
                 QStringLiteral("Exported only the worksheet's 10 rows to code_out.csv: the worksheet's code steps are not trusted yet"));
        QCOMPARE(csv_lines(path("code_out.csv")).size(), 11);
        // The warning alone would not prove it; only the missing marker file shows that the code
        // did not run, neither on the source nor on the sample.
        QVERIFY(!QFile::exists(marker));
    }

    // A Python step's doubles come out of each text export as the shortest text that reads back as the same
    // double (3.3499999999999996, never 3.35), whatever the grid shows.
    void exports_write_each_double_exactly_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("csv") << "doubles.csv";
        QTest::newRow("json") << "doubles.json";
    }
    void exports_write_each_double_exactly() {
        QFETCH(QString, file);
        QString text = QStringLiteral("n\n");
        for (int i = 0; i < 1461; ++i) text += QString::number(i) + u'\n';
        const QString src = path("doubles_src.csv");
        write_file(src, text.toUtf8());
        auto wsm = load_csv(src);
        QVERIFY(wsm);
        // The products and sums of these decimals are mostly not exact in binary, so many results
        // need all their digits. Python computes the same expression again below, which gives the
        // same doubles to compare with.
        const QString code = QStringLiteral("def f(df):\n    df['x'] = df['n'] * 0.67 + 0.35\n    return df\n");
        RunArgs run{{Step(StepType::RUN_CODE, Step::Params{{StepParam::CODE_BLOCK, Step::encode_code(code)}})}};
        run.user_issued = true;
        const auto results = wsm->run_step_list(run);
        QVERIFY(!results.empty() && results.back().success);
        const QString out = path(file);
        // The CSV export runs for both rows. For doubles.json its result is not checked, and the
        // JSON export on the next line then writes the file again in its own format.
        QVERIFY2(wsm->export_to_csv(out).success || file.endsWith(QLatin1String(".json")), "csv export failed");
        if (file.endsWith(QLatin1String(".json"))) QVERIFY(wsm->export_to_json(out).success);
        // Python's repr of the very values, against the file's texts read back without any conversion.
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, json, csv\n"
                                "want = [repr(n * 0.67 + 0.35) for n in range(1461)]\n"
                                "path = sys.argv[1]\n"
                                "if path.endswith('.json'):\n"
                                "    got = [repr(r['x']) for r in json.load(open(path))]\n"
                                "else:\n"
                                "    got = [r['x'] for r in csv.DictReader(open(path))]\n"
                                "bad = [(w, g) for w, g in zip(want, got) if w != g]\n"
                                "print(len(got), len(bad), bad[:3])\n"),
                 out});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(p, vnt_test::ms(60000)));
        // The script prints the number of values read, the number of differences and the first
        // three of them. The count is needed because zip stops at the shorter list, so missing
        // rows would not show as differences. CSV texts are compared as they stand; JSON numbers
        // are parsed first and compared by their repr.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("1461 0 []"));
    }

    void export_refuses_a_symlinked_target() {
        auto wsm = load_csv(vnt_test::fixture("xl_basic.csv"));
        QVERIFY(wsm);
        const QString real = path("real.csv"), link = path("link.csv");
        write_file(real, "keep");
        QVERIFY(QFile::link(real, link));
        const OPResult r = wsm->export_to_csv(link);
        QVERIFY(!r.success);
        // Looks at the file behind the link and not at the link itself: an export that followed
        // the link would have replaced this content.
        QCOMPARE(read_file(real), QByteArray("keep"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it must be
// included here, after the class is complete. Without it the slots have no meta-object and the
// program does not link.
VNT_TEST_MAIN(TestCoreXl)
#include "test_core_xl.moc"
