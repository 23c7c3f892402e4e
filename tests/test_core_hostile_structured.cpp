// Hostile JSON and spreadsheet files and round-trip workbooks, made here: each one loads with the expected
// data or is refused with the expected words, in bounded time, and the cases that could take the machine's memory run in a child
// process under an address-space limit.
#include "test_common.h"
#include "zip_members.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sampling.h"
#include "vantoracore/worksheet.h"
#include "vantoracore/xl.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

using namespace vantoracore;

namespace {

// Address space a child case may use: far above what a correct read needs, far below what the old
// failures took (9 GB and 22 GB).
constexpr rlim_t kChildAddressSpace = 4ULL << 30;
const char* const kChildEnv = "VNT_HOSTILE_CHILD";

QByteArray nested(int depth, const char* open, const char* close, const QByteArray& inner = {}) {
    return QByteArray(open).repeated(depth) + inner + QByteArray(close).repeated(depth);
}

QByteArray xlsx_bytes(const QStringList& shared, const QByteArray& sheet_rows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("w.xlsx"));
    vnt_test::Zip z;
    z["xl/workbook.xml"] =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets><sheet name="S" sheetId="1"/></sheets></workbook>)";
    QByteArray sst = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    for (const QString& s : shared) sst += "<si><t>" + s.toHtmlEscaped().toUtf8() + "</t></si>";
    z["xl/sharedStrings.xml"] = sst + "</sst>";
    z["xl/worksheets/sheet1.xml"] =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + sheet_rows +
        "</sheetData></worksheet>";
    if (!z.write(path)) return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One shared text of `chars` characters, referenced by `cells` cells under one header.
QByteArray amplified_xlsx(qint64 chars, qint64 cells) {
    QByteArray rows = R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)";
    for (qint64 r = 2; r < cells + 2; ++r) rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) + "\" t=\"s\"><v>1</v></c></row>";
    return xlsx_bytes({QStringLiteral("big"), QString(chars, u'x')}, rows);
}

// The input of a case, made in `dir`; returns its path.
QString make_input(const QString& id, const QString& dir) {
    QByteArray data;
    QString suffix = QStringLiteral(".json");
    if (id == QLatin1String("array100k")) data = nested(100000, "[", "]");
    else if (id == QLatin1String("object100k")) data = nested(100000, "{\"a\":", "}", "1");
    else if (id == QLatin1String("field20k"))
        data = "[{\"x\":1,\"s\":\"a\",\"deep\":" + nested(20000, "[", "]") + "},{\"x\":2,\"s\":3,\"deep\":null}]";
    else if (id == QLatin1String("lines100k")) data = "{\"x\":1}\n{\"x\":2,\"d\":" + nested(100000, "{\"k\":", "}", "null") + "}\n";
    else if (id == QLatin1String("depth1000")) data = "[{\"n\":1,\"v\":" + nested(999, "[", "]") + "}]";
    else if (id == QLatin1String("unclosed100k")) data = QByteArray(100000, '[');
    else if (id == QLatin1String("brackets_in_strings")) data = "[{\"s\":\"" + QByteArray(200000, '[') + "\",\"n\":1}]";
    else if (id == QLatin1String("case_keys_deep")) data = "[{\"Name\":1,\"name\":\"b\",\"d\":" + nested(5000, "[", "]") + "}]";
    else {
        suffix = QStringLiteral(".xlsx");
        if (id == QLatin1String("xlsx_case"))
            data = xlsx_bytes({QStringLiteral("Name"), QStringLiteral("name"), QStringLiteral("NAME"), QStringLiteral("v")},
                              R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)"
                              R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2" t="s"><v>3</v></c><c r="C2"><v>2.5</v></c></row>)");
        else if (id == QLatin1String("xlsx_placeholders"))
            data = xlsx_bytes({QStringLiteral("a%1"), QStringLiteral("x%2"), QStringLiteral("%L1"), QStringLiteral("A%1")},
                              R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c>)"
                              R"(<c r="D1" t="s"><v>1</v></c><c r="E1" t="s"><v>2</v></c><c r="F1" t="s"><v>3</v></c></row>)"
                              R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2"><v>2</v></c><c r="C2"><v>3</v></c><c r="D2"><v>4</v></c>)"
                              R"(<c r="E2"><v>5</v></c><c r="F2"><v>6</v></c></row>)");
        else if (id == QLatin1String("xlsx_amplified")) {
            // Past the budget (a quarter of the engine's memory limit) by a few cells.
            const qint64 chars = 16LL << 20;
            data = amplified_xlsx(chars, engine_glbl().memory_limit_bytes() / 4 / chars + 4);
        } else if (id == QLatin1String("xlsx_repeated_small")) data = amplified_xlsx(1000, 2000);
        else if (id == QLatin1String("xlsx_truncated")) data = amplified_xlsx(10, 3).left(100);
        else if (id == QLatin1String("xlsx_damaged_member")) {
            // The shared texts' compressed data overwritten in the middle: inflating it fails part way.
            data = amplified_xlsx(5000, 3);
            const int header = int(data.indexOf("PK\x03\x04" "\x14"));
            const int name_at = int(data.indexOf("xl/sharedStrings.xml"));
            if (header >= 0 && name_at > 0) {
                const int start = name_at + int(qstrlen("xl/sharedStrings.xml")) + 8;
                for (int i = start; i < start + 16 && i < data.size(); ++i) data[i] = char(0xFF);
            }
        }
    }
    const QString path = dir + QLatin1Char('/') + id + suffix;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
    return path;
}

// A workbook as the round trip writes it, `rows` rows of `kCols` value columns and the key: sheet1 Data,
// sheet2 _vnt_meta, sheet3 _vnt_orig. Cells carry no reference (each follows the one before); values vary so
// the parts compress as real ones do. The value at row 0, column 0 is edited to -1.
QString round_trip_workbook(const QString& dir, int rows, int kCols) {
    auto value = [](int r, int c) { return QByteArray::number((r * 7919 + c * 104729) % 1000003); };
    const QByteArray head = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    const QByteArray tail = "</sheetData></worksheet>";
    auto text = [](const QByteArray& t) { return "<c t=\"inlineStr\"><is><t>" + t + "</t></is></c>"; };
    QByteArray data = head + "<row r=\"1\">" + text("_vnt_row");
    for (int c = 0; c < kCols; ++c) data += text("_vnt_col_" + QByteArray::number(c));
    data += "</row><row r=\"2\">" + text("_vnt_row");
    for (int c = 0; c < kCols; ++c) data += text("c" + QByteArray::number(c));
    data += "</row>";
    QByteArray orig = head + "<row r=\"1\">" + text("_vnt_row");
    for (int c = 0; c < kCols; ++c) orig += text("c" + QByteArray::number(c));
    orig += "</row>";
    for (int r = 0; r < rows; ++r) {
        const QByteArray key = "<c><v>" + QByteArray::number(r) + "</v></c>";
        data += "<row r=\"" + QByteArray::number(r + 3) + "\">" + key;
        orig += "<row r=\"" + QByteArray::number(r + 2) + "\">" + key;
        for (int c = 0; c < kCols; ++c) {
            data += "<c><v>" + (r == 0 && c == 0 ? QByteArray("-1") : value(r, c)) + "</v></c>";
            orig += "<c><v>" + value(r, c) + "</v></c>";
        }
        data += "</row>";
        orig += "</row>";
    }
    QByteArray meta = head + "<row r=\"1\">" + text("ws_uuid") + "</row><row r=\"2\">" + text("col_id") + text("col_name") + text("dtype") + "</row>";
    for (int c = 0; c < kCols; ++c)
        meta += "<row r=\"" + QByteArray::number(c + 3) + "\"><c><v>" + QByteArray::number(c) + "</v></c>" + text("c" + QByteArray::number(c)) +
                text("int64") + "</row>";
    vnt_test::Zip z;
    z["xl/workbook.xml"] = R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheets>)"
                           R"(<sheet name="Data" sheetId="1"/><sheet name="_vnt_meta" sheetId="2"/><sheet name="_vnt_orig" sheetId="3"/>)"
                           "</sheets></workbook>";
    z["xl/worksheets/sheet1.xml"] = data + tail;
    z["xl/worksheets/sheet2.xml"] = meta + tail;
    z["xl/worksheets/sheet3.xml"] = orig + tail;
    const QString path = dir + QStringLiteral("/wide%1.xlsx").arg(kCols);
    return z.write(path) ? path : QString();
}

// How long importing such a workbook takes (-1 when it does not import as made).
qint64 import_ms(int rows, int cols) {
    QTemporaryDir dir;
    const QString path = round_trip_workbook(dir.path(), rows, cols);
    if (path.isEmpty()) return -1;
    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    WorksheetManager m({}, all);
    const QString csv = dir.filePath(QStringLiteral("small.csv"));
    {
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly)) return -1;
        f.write("c0\n1\n");
    }
    if (!m.load({std::make_shared<LocalFileConnConf>(csv), std::nullopt}).success) return -1;
    QElapsedTimer timer;
    timer.start();
    const XlImport im = m.import_from_xl(path);
    const qint64 ms = timer.elapsed();
    if (!im.op_result.success || im.dp_content != QStringLiteral("UPDATE_VALUES \"c0\" 0 TO -1\n")) {
        qWarning() << im.op_result.msg.value_or(QString()) << im.dp_content;
        return -1;
    }
    return ms;
}

// The frame in short: "name:dtype" of each column, the row count, then each cell of the first row as its
// first 12 characters and its length.
QString shape(const DataFrame& df) {
    QStringList head, first;
    for (int c = 0; c < df.column_count(); ++c) {
        head << df.columns()[c] + QLatin1Char(':') + df.dtype_name(c);
        const QString t = df.row_count() == 0 || df.is_null(0, c) ? QStringLiteral("NA") : df.value_text(0, c);
        first << QStringLiteral("%1(%2)").arg(t.left(12)).arg(t.size());
    }
    return QStringLiteral("%1 | rows %2 | %3").arg(head.join(u' '), QString::number(df.row_count()), first.join(u' '));
}

}  // namespace

class TestCoreHostileStructured : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;

    // Runs one test function of this suite again in a child process under the address-space limit.
    static void run_in_child(const QString& function) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildEnv), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {function});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(child, vnt_test::ms(290000)));
        const QString out = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("Totals: 3 passed, 0 failed")), qPrintable(out));
    }

private Q_SLOTS:
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        QVERIFY(m_tmp.isValid());
        if (qEnvironmentVariableIsSet(kChildEnv)) {
            const rlimit lim{kChildAddressSpace, kChildAddressSpace};
            QCOMPARE(::setrlimit(RLIMIT_AS, &lim), 0);
        }
    }

    void hostile_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("loads");
        // The frame's shape (see shape()) or the refusal after "Could not read <path>: ".
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("in_child");
        QTest::newRow("json array nested 100 000 levels")
            << "array100k" << true << "json:object | rows 1 | [[[[[[[[[[[[(199998)" << true;
        QTest::newRow("json object nested 100 000 levels")
            << "object100k" << true << "a:object | rows 1 | {\"a\":{\"a\":{\"(599995)" << true;
        QTest::newRow("json records with a field nested 20 000 levels")
            << "field20k" << true << "x:int64 s:object deep:object | rows 2 | 1(1) a(1) [[[[[[[[[[[[(40000)" << true;
        QTest::newRow("json lines with a record nested 100 000 levels")
            << "lines100k" << true << "x:int64 d:object | rows 2 | 1(1) NA(2)" << true;
        QTest::newRow("json nested 1 000 levels, typed by the engine")
            << "depth1000" << true << "n:int64 v:object | rows 1 | 1(1) [[[[[[[[[[[[(1998)" << true;
        QTest::newRow("json of 100 000 unclosed brackets")
            << "unclosed100k" << false << "it is not valid JSON (an array of records, or one record per line)" << true;
        QTest::newRow("json brackets inside a string")
            << "brackets_in_strings" << true << "s:object n:int64 | rows 1 | [[[[[[[[[[[[(200000) 1(1)" << false;
        QTest::newRow("json deep file with keys equal but for case")
            << "case_keys_deep" << true << "Name:int64 name_1:object d:object | rows 1 | 1(1) b(1) [[[[[[[[[[[[(10000)" << false;
        QTest::newRow("xlsx headers equal but for case")
            << "xlsx_case" << true << "Name:int64 name_1:object NAME_2:float64 | rows 1 | 1(1) v(1) 2.5(3)" << false;
        // Headers holding placeholders of QString::arg keep them through the renaming of duplicates.
        QTest::newRow("xlsx duplicate headers holding %1, %2, %L1")
            << "xlsx_placeholders" << true
            << "a%1:int64 a%1.1:int64 x%2:int64 x%2.1:int64 %L1:int64 A%1_1:int64 | rows 1 | 1(1) 2(1) 3(1) 4(1) 5(1) 6(1)" << false;
        QTest::newRow("xlsx one large shared text in many cells")
            << "xlsx_amplified" << false << "its text is too large to load once unpacked" << true;
        QTest::newRow("xlsx a small shared text in many cells")
            << "xlsx_repeated_small" << true << "big:object | rows 2000 | xxxxxxxxxxxx(1000)" << false;
        // Found by fuzzing: the reader spun forever on the damaged member.
        QTest::newRow("xlsx with a damaged member")
            << "xlsx_damaged_member" << false << "its member xl/sharedStrings.xml is damaged (Premature end of document. at line 1)" << false;
        QTest::newRow("xlsx cut short") << "xlsx_truncated" << false << "it is not a valid .xlsx file (not a zip archive)" << false;
    }

    void hostile() {
        QFETCH(QString, input);
        QFETCH(bool, loads);
        QFETCH(QString, expected);
        QFETCH(bool, in_child);
        if (in_child && !qEnvironmentVariableIsSet(kChildEnv)) {
            run_in_child(QStringLiteral("hostile:") + QString::fromLatin1(QTest::currentDataTag()));
            return;
        }
        const QString path = make_input(input, m_tmp.path());
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager m({}, all);
        QElapsedTimer timer;
        timer.start();
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        // Well under the suite's time-out even on a loaded machine; each takes under a second alone.
        QVERIFY2(timer.elapsed() < vnt_test::ms(60000), qPrintable(QString::number(timer.elapsed())));
        if (loads) {
            QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
            QCOMPARE(shape(m.ws()->df()), expected);
        } else {
            QVERIFY(!r.success);
            QCOMPARE(r.msg.value_or(QString()), QStringLiteral("Could not read %1: %2").arg(path, expected));
            QVERIFY2(!r.details.value_or(QString()).startsWith(u'{'), qPrintable(r.details.value_or("")));
        }
    }

    // The import once looked each cell up along its row, so a row cost O(cells^2) (250 rows of 16 384 cells:
    // 110 s). Now the cost follows the cells: rows four times as wide, with as many cells in all, take about as
    // long (not four times as long), in bounded memory, with the one edit found.
    void wide_workbook_import() {
        if (!qEnvironmentVariableIsSet(kChildEnv)) {
            run_in_child(QStringLiteral("wide_workbook_import"));
            return;
        }
        const qint64 narrow = import_ms(240, 4095);
        const qint64 wide = import_ms(60, 16383);
        QVERIFY(narrow >= 0 && wide >= 0);
        qInfo("4 096 cells a row: %lld ms, 16 384 cells a row: %lld ms", narrow, wide);
        QVERIFY2(wide < 2 * narrow + 2000, qPrintable(QStringLiteral("%1 ms against %2 ms").arg(wide).arg(narrow)));
    }
};

VNT_TEST_MAIN(TestCoreHostileStructured)
#include "test_core_hostile_structured.moc"
