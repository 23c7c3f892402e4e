// Numbers and dates on the local road, checked against pandas itself: every float that a formula, a Python
// step or an export carries keeps its bits, and Date Time conversion reads the texts pandas' to_datetime reads.
#include "test_common.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>

using namespace vantoracore;

namespace {

using Wsm = std::shared_ptr<WorksheetManager>;

QString write_text(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
    return path;
}

Wsm load(const QString& path) {
    auto w = std::make_shared<WorksheetManager>();
    if (!w->load(LoadArgs{std::make_shared<LocalFileConnConf>(path), std::nullopt}).success) return nullptr;
    return w;
}

// What /usr/bin/python3 prints for a script (its standard output), or an empty array after a failure.
QJsonArray python_json(const QString& script, const QStringList& args) {
    const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args, vnt_test::ms(120000));
    if (!p.ok()) {
        qWarning("%s", qPrintable(p.failure()));
        return {};
    }
    return QJsonDocument::fromJson(p.out).array();
}

quint64 bits_of(double v) {
    quint64 b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The doubles of one column of a CSV file the application wrote, cell by cell as text.
QStringList csv_column(const QString& path, int column) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty()) out << QString::fromUtf8(lines[i].split(',').value(column));
    return out;
}

// Pairs where binary arithmetic and a rounded exchange differ in the last bit, and the edges of doubles.
const QByteArray kPairs =
    "a,b\n"
    "7.2,6.1\n"
    "12.8,8.9\n"
    "0.1,0.2\n"
    "0.3,0.1\n"
    "1.1,2.2\n"
    "3.3,1.1\n"
    "100.01,99.99\n"
    "123456.789,0.001\n"
    "2.675,1.005\n"
    "1e-300,3e-300\n"
    "5e-324,1\n"
    "1.7976931348623157e308,1e308\n"
    "-4.35,2.05\n"
    "9007199254740993,0.5\n";

}  // namespace

class TestLocalNumbers : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        log_manager_glbl().configure(dir.filePath(QStringLiteral("numbers.log")), false);
    }

    // A formula, a Python step and the CSV export against pandas reading the same file: the same bits.
    void floats_travel_bit_for_bit_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("formula");  // empty: the Python step's column
        QTest::addColumn<QString>("pandas");   // the expression over df
        QTest::newRow("difference") << "d" << "col[a] - col[b]" << "df['a'] - df['b']";
        QTest::newRow("sum") << "s" << "col[a] + col[b]" << "df['a'] + df['b']";
        QTest::newRow("product") << "p" << "col[a] * col[b]" << "df['a'] * df['b']";
        QTest::newRow("quotient") << "q" << "col[a] / col[b]" << "df['a'] / df['b']";
        QTest::newRow("python mean of two") << "h" << "" << "(df['a'] + df['b']) / 2";
        QTest::newRow("python mixed") << "m" << "" << "df['a'] * 3 - df['b'] / 7";
        QTest::newRow("column as read") << "a" << "" << "df['a']";
    }
    void floats_travel_bit_for_bit() {
        QFETCH(QString, column);
        QFETCH(QString, formula);
        QFETCH(QString, pandas);
        const QString csv = write_text(dir, QStringLiteral("pairs.csv"), kPairs);
        const Wsm w = load(csv);
        QVERIFY(w);
        Step step = formula.isEmpty()
                        ? Step(StepType::RUN_CODE,
                               {{StepParam::CODE_BLOCK,
                                 Step::encode_code(column == QLatin1String("a")
                                                       ? QStringLiteral("def transform(df):\n    return df\n")
                                                       : QStringLiteral("def transform(df):\n    df['%1'] = %2\n    return df\n")
                                                             .arg(column, pandas))},
                                {StepParam::CODE_BLOCK_IS_ENCODED, true}})
                        : Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, column}, {StepParam::FORMULA_EXPRESSION, formula}});
        const std::vector<OPResult> results = w->run_step_list(RunArgs{{step}});
        QVERIFY2(results.size() == 1 && results[0].success, qPrintable(results.empty() ? QString() : results[0].msg.value_or(QString())));
        const QString exported = dir.filePath(QStringLiteral("out_%1.csv").arg(column));
        QVERIFY(w->export_to_csv(exported).success);

        // pandas' own reading (round trip: what the file's digits say) and arithmetic, written as repr.
        const QJsonArray expected = python_json(
            QStringLiteral("import sys, json, pandas as pd\n"
                           "df = pd.read_csv(sys.argv[1], float_precision='round_trip')\n"
                           "print(json.dumps([repr(float(v)) for v in (%1)]))\n")
                .arg(pandas),
            {csv});
        QCOMPARE(expected.size(), 14);

        const DataFrame df = w->ws()->df();
        const int ci = df.columns().indexOf(column);
        QVERIFY(ci >= 0);
        const int exported_col = df.columns().indexOf(column);
        const QStringList cells = csv_column(exported, exported_col);
        QCOMPARE(cells.size(), expected.size());
        for (int r = 0; r < expected.size(); ++r) {
            const double want = expected[r].toString().toDouble();
            const double held = df.value(r, ci).as_double();
            QVERIFY2(bits_of(held) == bits_of(want),
                     qPrintable(QStringLiteral("row %1: held %2, pandas %3").arg(r).arg(held, 0, 'g', 17).arg(expected[r].toString())));
            QVERIFY2(bits_of(cells[r].toDouble()) == bits_of(want),
                     qPrintable(QStringLiteral("row %1: exported %2, pandas %3").arg(r).arg(cells[r], expected[r].toString())));
        }
    }

    // Date Time conversion of texts that pandas' to_datetime reads without a format, each row alone.
    void dates_as_pandas_reads_them_data() {
        QTest::addColumn<QString>("text");
        for (const char* t : {"Jun 12 1998", "12 Jun 1998", "June 12, 1998", "June 12 1998", "Jun 12, 1998 10:30",
                              "1998 Jun 12", "12-Jun-1998", "Jun-12-1998", "Fri, 12 Jun 1998 10:30:00", "Friday, June 12, 1998",
                              "12th June 1998", "June 1st 1998", "Jun 1998", "December 31 1999 11:59:59 PM",
                              "Jun 12 1998 3pm", "jun 12 1998", "1998-06-12", "1998-06-12 08:15:00"})
            QTest::newRow(t) << QString::fromUtf8(t);
    }
    void dates_as_pandas_reads_them() {
        QFETCH(QString, text);
        const QJsonArray expected = python_json(
            QStringLiteral("import sys, json, pandas as pd\n"
                           "print(json.dumps([str(pd.to_datetime(pd.Series([sys.argv[1]])).iloc[0])]))\n"),
            {text});
        QCOMPARE(expected.size(), 1);
        QString quoted = text;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        const QString csv = write_text(dir, QStringLiteral("dates.csv"), ("when,n\n\"" + quoted + "\",1\n").toUtf8());
        const Wsm w = load(csv);
        QVERIFY(w);
        const std::vector<OPResult> results = w->run_step_list(RunArgs{
            {Step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "when"}, {StepParam::COLUMN_TYPE, "Date Time"}})}});
        QVERIFY2(results.size() == 1 && results[0].success, qPrintable(results.empty() ? QString() : results[0].msg.value_or(QString())));
        const DataFrame df = w->ws()->df();
        QCOMPARE(df.dtype(0), DType::DateTime);
        // pandas' text of a timestamp: the date alone at midnight of a whole column, as str() of one value is not.
        QString got = df.value(0, 0).text();
        if (got.size() == 10) got += QStringLiteral(" 00:00:00");
        QCOMPARE(got, expected[0].toString());
    }

    // A text pandas refuses too stays refused, with the application's message.
    void a_date_no_one_reads_is_refused() {
        const QString csv = write_text(dir, QStringLiteral("bad_dates.csv"), "when\nJun 12 1998\nnot a date\n");
        const Wsm w = load(csv);
        QVERIFY(w);
        const std::vector<OPResult> results = w->run_step_list(RunArgs{
            {Step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "when"}, {StepParam::COLUMN_TYPE, "Date Time"}})}});
        QCOMPARE(results.size(), std::size_t(1));
        QVERIFY(!results[0].success);
        QCOMPARE(results[0].msg.value_or(QString()),
                 QStringLiteral("Cannot convert 1 values of column when to Date Time, e.g. 'not a date'"));
    }
};

VNT_TEST_MAIN(TestLocalNumbers)
#include "test_local_numbers.moc"
