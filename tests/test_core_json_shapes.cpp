// JSON files of every common shape read as pandas.read_json reads them: dtype names and value texts
// compared with /usr/bin/python3's pandas on the same file.
#include "test_common.h"
#include "frame_dump.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/init.h"
#include "vantoracore/sampling.h"
#include "vantoracore/worksheet.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace vantoracore;

using HouseTexts = QMap<QString, QStringList>;

namespace {

// Returns the script's standard output as text. On failure it returns a message instead of
// stopping the test, so the message becomes the expected text, the comparison in same_as_pandas
// fails and the reason shows up in its output.
QString pandas_dump(const QString& path, bool lines) {
    const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"),
                                                  {vnt_test::fixture(QStringLiteral("json_pandas_dump.py")), path, lines ? "1" : "0"}, vnt_test::ms(120000));
    if (!p.ok()) return QStringLiteral("pandas failed: ") + (p.words.isEmpty() ? QString::fromUtf8(p.err) : p.words);
    return QString::fromUtf8(p.out);
}

// Tries the import in a separate interpreter run, so a missing module shows as a failed exit. A
// timeout is reported on its own, to tell a slow machine from an absent pandas.
bool pandas_available() {
    const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pandas")},
                                                  vnt_test::ms(60000));
    if (p.timed_out) vnt_test::warn_bound(p.words);
    return p.ok();
}

}  // namespace

// One data-driven test: each row's bytes are written to a file in m_tmp, pandas and a
// WorksheetManager both read that file, and the two text dumps must match once the house
// exceptions are put into pandas' dump.
class TestCoreJsonShapes : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;

private Q_SLOTS:
    // A failed check here makes Qt Test skip the test rows, so none of them runs without a
    // directory or pandas.
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        QVERIFY(m_tmp.isValid());
        QVERIFY2(pandas_available(), "/usr/bin/python3 with pandas is needed for this suite");
    }

    void same_as_pandas_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("lines");
        // Columns where the house rule differs from pandas: the dtype name and texts the frame shows instead.
        QTest::addColumn<HouseTexts>("house");
        // An empty house map means that pandas' dump is the expected text for every column.
        QTest::newRow("mixed strings and numbers")
            << QByteArray("[{\"id\":1,\"title\":\"Some Title\"},{\"id\":2,\"title\":42},{\"id\":3,\"title\":1.5},"
                          "{\"id\":4,\"title\":\"Say \\\"hi\\\"\"},{\"id\":5,\"title\":1e20}]")
            << false << HouseTexts{};
        // Nested values keep their JSON text (core/src/sources/README.md), where pandas prints Python's repr.
        QTest::newRow("nested object")
            << QByteArray("[{\"k\":\"a\",\"obj\":{\"x\":1,\"y\":\"s\"}},{\"k\":\"b\",\"obj\":{\"x\":2,\"y\":\"t\"}}]") << false
            << HouseTexts{{"obj", {"object", "{\"x\":1,\"y\":\"s\"}", "{\"x\":2,\"y\":\"t\"}"}}};
        QTest::newRow("array field")
            << QByteArray("[{\"k\":\"a\",\"arr\":[1,2]},{\"k\":\"b\",\"arr\":[]},{\"k\":\"c\",\"arr\":[\"x\",null]}]") << false
            << HouseTexts{{"arr", {"object", "[1,2]", "[]", "[\"x\",null]"}}};
        QTest::newRow("nulls")
            << QByteArray("[{\"n\":1,\"s\":\"x\",\"none\":null},{\"n\":null,\"s\":null,\"none\":null},{\"n\":3,\"s\":\"z\",\"none\":null}]")
            << false << HouseTexts{};
        // A bool field with a missing value is "object" with True/False (CORE.md's widening rule), where
        // read_json makes it float64 1.0/0.0.
        QTest::newRow("booleans mixed with strings")
            << QByteArray("[{\"b\":true,\"flag\":true},{\"b\":\"yes\",\"flag\":false},{\"b\":false,\"flag\":null}]") << false
            << HouseTexts{{"flag", {"object", "True", "False", "NA"}}};
        QTest::newRow("field missing from some records")
            << QByteArray("[{\"a\":1,\"b\":\"x\",\"c\":2.5},{\"a\":2},{\"a\":3,\"b\":\"z\"}]") << false << HouseTexts{};
        QTest::newRow("newline-delimited records")
            << QByteArray("{\"a\":1,\"t\":\"one\"}\n{\"a\":2,\"t\":2}\n{\"a\":3,\"t\":\"three\",\"extra\":true}\n") << true
            << HouseTexts{{"extra", {"object", "NA", "NA", "True"}}};
        // A key that first appears past the reader's sample of records (a late record's own key) is a column all
        // the same, in lines and in arrays; keys within the sample are read as they always were.
        for (const int late : {30'001, 5'001}) {
            // With the outer loop this gives four rows. Each file has 30,001 records, so late =
            // 30,001 puts the new key in the very last record and 5,001 puts it well before the
            // end.
            for (const bool as_lines : {true, false}) {
                QByteArray records;
                for (int i = 1; i <= 30'001; ++i) {
                    // Commas go before each array record but the first, and newlines after each
                    // record of lines. Record 2 is `,{"id":2,"name":"n2"}` in an array and the
                    // same without the comma, plus a newline, in lines.
                    records += (i == 1 || as_lines ? "" : ",") + QByteArray("{\"id\":") + QByteArray::number(i) +
                               ",\"name\":\"n" + QByteArray::number(i) + "\"" + (i == late ? ",\"extra\":\"late\"" : "") + "}" +
                               (as_lines ? "\n" : "");
                }
                QTest::newRow(QByteArray("key first in record ") + QByteArray::number(late) + (as_lines ? " of lines" : " of an array"))
                    << (as_lines ? records : "[" + records + "]") << as_lines << HouseTexts{};
            }
        }
        QTest::newRow("numbers mixed with nested")
            << QByteArray("[{\"m\":1},{\"m\":{\"deep\":[1,{\"z\":null}]}},{\"m\":\"text\"}]") << false
            << HouseTexts{{"m", {"object", "1", "{\"deep\":[1,{\"z\":null}]}", "text"}}};
    }

    void same_as_pandas() {
        QFETCH(QByteArray, content);
        QFETCH(bool, lines);
        QFETCH(HouseTexts, house);
        // The row's tag names the file, so tags must stay unique and free of characters a file
        // name can't hold. The load below is not given `lines`; it has only this path and the
        // content to go by.
        const QString path = m_tmp.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') +
                                            (lines ? QStringLiteral(".jsonl") : QStringLiteral(".json")));
        {
            // The inner scope closes the file, which flushes it before either reader opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager m({}, all);
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();

        QStringList expected = pandas_dump(path, lines).split(u'\n');
        QStringList header = expected.value(0).split(QStringLiteral(" | "));
        for (int c = 0; c < header.size(); ++c) {
            const QString name = header[c].section(u':', 0, 0);
            const auto it = house.constFind(name);
            if (it == house.constEnd()) continue;
            // A house list is the dtype followed by one text per record, so its length equals the
            // number of dump lines: two nested objects need three entries. This check also keeps
            // the at() calls below in range.
            QCOMPARE(it->size(), expected.size());
            header[c] = name + QLatin1Char(':') + it->at(0);
            for (int row = 1; row < expected.size(); ++row) {
                // The split relies on no cell containing " | " itself; such a text in a new row
                // would shift the columns and replace the wrong cell.
                QStringList cells = expected[row].split(QStringLiteral(" | "));
                cells[c] = it->at(row);
                expected[row] = cells.join(QStringLiteral(" | "));
            }
        }
        expected[0] = header.join(QStringLiteral(" | "));
        // Comparing the whole text also checks column order and row count, not only dtypes and
        // cells.
        QCOMPARE(vnt_test::dump(df), expected.join(u'\n'));

        // What is shown is what a filter compares: a mixed column's text equals the plain value.
        for (int c = 0; c < df.column_count(); ++c) {
            if (df.dtype_name(c) != QLatin1String("object")) continue;
            for (qint64 row = 0; row < df.row_count(); ++row)
                if (!df.is_null(row, c)) QCOMPARE(df.value(row, c).as_text(), df.value_text(row, c));
        }
    }
};

VNT_TEST_MAIN(TestCoreJsonShapes)
#include "test_core_json_shapes.moc"
