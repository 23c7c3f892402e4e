// A DATE column stays DATE in the frame's table, and every road out of the frame gives what the same values
// held as TIMESTAMP give: cells, statistics, clipboard text, SAVE to each file kind, the steps that compute
// with dates and the python hand-over.
#include "frame_dump.h"
#include "frame_sql.h"
#include "test_common.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>

using namespace vantoracore;

namespace {

using vnt_test::frame_sql;

// The same values with the date column as DATE or as TIMESTAMP.
DataFrame dates_frame(const QString& type) {
    // The rows hold a plain date, a null, a day before 1970 and a leap day. The literals start as
    // DATE, so the cast to TIMESTAMP puts each at midnight and both variants describe the same
    // moments.
    return frame_sql(QStringLiteral("SELECT n, CAST(d AS %1) AS d, s FROM (VALUES (1, DATE '2012-01-01', 'a'), (2, NULL, 'b'), "
                                    "(3, DATE '1969-12-31', 'a'), (4, DATE '2012-02-29', 'c')) t(n, d, s)")
                         .arg(type));
}

// Asks DuckDB's catalogue, because the frame itself reports datetime64[ns] for a DATE column and
// cannot show how it is stored. A column that is not found gives an empty string, which fails the
// comparison instead of indexing an empty result.
QString stored_type(const DataFrame& df, const QString& col) {
    ConnLease c = engine_glbl().connect();
    const auto rows = c.query_rows(SqlQuery{QStringLiteral("SELECT data_type FROM duckdb_columns() WHERE schema_name = 'frames' "
                                                           "AND table_name = ? AND column_name = ?"),
                                            {Value::from_text(df.table_name()), Value::from_text(col)}});
    return rows.empty() ? QString() : rows[0][0].as_text();
}

// Turns a step's outcome into one comparable text. A failure keeps its message behind the "failed:
// " prefix, which roads_match_timestamps looks for, so keep the two spellings the same.
QString step_result(const DataFrame& in, StepType t, Step::Params p) {
    const StepOutcome o = StepEngine::apply(in, Step(t, std::move(p)), {});
    if (!o.op_result.success) return QStringLiteral("failed: ") + o.op_result.msg.value_or(QString());
    return vnt_test::dump(o.df);
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no file)");
}

QString saved(const DataFrame& df, const QString& suffix) {
    // The folder and the counter are shared by all calls, so each save gets a new name (out1.csv,
    // then out2.csv) and the DATE run never reads what the TIMESTAMP run wrote.
    static QTemporaryDir dir;
    static int n = 0;
    const QString path = dir.filePath(QStringLiteral("out%1.%2").arg(++n).arg(suffix));
    const StepOutcome o = StepEngine::apply(
        df, Step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<LocalFileConnConf>(path)))}}), {});
    if (!o.op_result.success) return QStringLiteral("failed: ") + o.op_result.msg.value_or(QString());
    // Text formats are compared by their whole content. Parquet is binary, so it is queried back,
    // with typeof(d) beside the values so that a column saved with another type shows up too.
    if (suffix != QLatin1String("parquet")) return QString::fromUtf8(read_all(path));
    // The file's own types and values, as another reader of the file sees them.
    ConnLease c = engine_glbl().connect();
    QStringList out;
    for (const auto& row : c.query_rows(SqlQuery{QStringLiteral("SELECT typeof(d), CAST(d AS VARCHAR), n, s FROM read_parquet(%1)")
                                                     .arg(sql::literal(path)),
                                                 {}})) {
        QStringList cells;
        for (const Value& v : row) cells << (v.is_null() ? QStringLiteral("NA") : v.text());
        out << cells.join(QStringLiteral(" | "));
    }
    return out.join(QLatin1Char('\n'));
}

using Road = std::function<QString(const DataFrame&)>;

}  // namespace

// Lets QTest keep a Road in a data column and QFETCH take it out again. The macro has to stand at
// global scope, hence after the namespace closes.
Q_DECLARE_METATYPE(Road)

class TestCoreFrameDates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void date_column_is_held_as_date() {
        QCOMPARE(stored_type(dates_frame(QStringLiteral("DATE")), QStringLiteral("d")), QStringLiteral("DATE"));
        const DataFrame df = dates_frame(QStringLiteral("DATE"));
        QCOMPARE(df.dtype_name(1), QStringLiteral("datetime64[ns]"));
        QVERIFY(df.is_date_only(1));
        QCOMPARE(df.value(0, 1).kind(), Value::Kind::Timestamp);
        QCOMPARE(df.value_text(2, 1), QStringLiteral("1969-12-31"));
    }

    // Each row is a function from a frame to text. It runs on two separate frames, so the text
    // must not contain anything that differs between them by nature, such as a table name or a
    // file path.
    void roads_match_timestamps_data() {
        QTest::addColumn<Road>("road");
        using P = Step::Params;
        QTest::newRow("cells") << Road([](const DataFrame& df) { return vnt_test::dump(df) + (df.is_date_only(1) ? " date-only" : ""); });
        QTest::newRow("unique") << Road([](const DataFrame& df) {
            QStringList t;
            for (const Value& v : df.unique(QStringLiteral("d"))) t << v.text();
            return t.join(QLatin1Char(','));
        });
        QTest::newRow("describe") << Road([](const DataFrame& df) { return vnt_test::dump(df.describe()); });
        QTest::newRow("clipboard") << Road([](const DataFrame& df) { return df.to_csv(); });
        QTest::newRow("sort") << Road([](const DataFrame& df) { return vnt_test::dump(df.sort_values({QStringLiteral("d")}, {false})); });
        for (const char* suffix : {"csv", "tsv", "json", "parquet"})
            QTest::newRow(qPrintable(QStringLiteral("save ") + suffix)) << Road([s = QString::fromLatin1(suffix)](const DataFrame& df) { return saved(df, s); });
        QTest::newRow("filter with a text") << Road([](const DataFrame& df) {
            return step_result(df, StepType::RUN_FILTER, P{{StepParam::FILTER_EXPRESSION, "col[d] > '2012-01-01 12:00'"}});
        });
        // The time is spelled out on purpose: compared as text, "2012-01-01" would not equal
        // "2012-01-01 00:00:00", while as moments they are equal and the row n = 1 matches.
        QTest::newRow("filter equal to midnight") << Road([](const DataFrame& df) {
            return step_result(df, StepType::RUN_FILTER, P{{StepParam::FILTER_EXPRESSION, "col[d] == '2012-01-01 00:00:00'"}});
        });
        // DuckDB's own arithmetic differs by type: DATE + 1 is the next day but TIMESTAMP + 1 is
        // an error, and DATE - DATE is a number of days where two timestamps give an interval.
        for (const char* f : {"col[d]", "DATE_ADD(col[d], 1, 'month')", "DATE_DIFF(col[d], '2012-03-01', 'day')",
                              "FORMAT_DATE(col[d], '%Y-%m-%d %H:%M:%S')", "col[d] + 1", "col[d] - col[d]"}) {
            QTest::newRow(qPrintable(QStringLiteral("formula ") + f)) << Road([f = QString::fromLatin1(f)](const DataFrame& df) {
                return step_result(df, StepType::RUN_FORMULA, P{{StepParam::NEW_COLUMN_NAME, "x"}, {StepParam::FORMULA_EXPRESSION, f}});
            });
        }
        // A plain cast in DuckDB would give "2012-01-01" for a DATE and "2012-01-01 00:00:00" for
        // a TIMESTAMP.
        QTest::newRow("change type to text") << Road([](const DataFrame& df) {
            return step_result(df, StepType::CHANGE_COLUMN_TYPE, P{{StepParam::COLUMN_NAME, "d"}, {StepParam::COLUMN_TYPE, "Text"}});
        });
        QTest::newRow("one-hot names") << Road([](const DataFrame& df) {
            return step_result(df, StepType::ONE_HOT, P{{StepParam::COLUMN_NAME, "d"}, {StepParam::COLUMN_PREFIX, ""}});
        });
        // A DATE cannot hold 10:00:00, so the results agree only if the column stops being DATE
        // once the new value goes in.
        QTest::newRow("update to a time of day") << Road([](const DataFrame& df) {
            return step_result(df, StepType::UPDATE_VALUES,
                               P{{StepParam::COLUMN_NAME, "d"}, {StepParam::OLD_VALUE, "2012-01-01"}, {StepParam::NEW_VALUE, "2013-05-06 10:00:00"}});
        });
        QTest::newRow("split") << Road([](const DataFrame& df) {
            return step_result(df, StepType::SPLIT_COLUMN,
                               P{{StepParam::COLUMN_NAME, "d"}, {StepParam::SPLIT_USING, " "}, {StepParam::NUMBER_OF_SPLITS, -1}});
        });
        QTest::newRow("fill missing") << Road([](const DataFrame& df) {
            return step_result(df, StepType::HANDLE_MISSING,
                               P{{StepParam::COLUMN_LIST, QStringList{"d"}}, {StepParam::HANDLE_MISSING_TECHNIQUE, "custom"},
                                 {StepParam::HANDLE_MISSING_CUSTOM_VALUE, "2000-01-01 08:00:00"}});
        });
        // The script writes the dtype into t, so a column handed over as plain objects would
        // differ, and .dt.year works only on datetime values. Without Python both runs return the
        // same text and nothing is compared.
        QTest::newRow("python hand-over") << Road([](const DataFrame& df) -> QString {
            if (!PyRunner::available()) return QStringLiteral("no python");
            return step_result(df, StepType::RUN_CODE,
                               P{{StepParam::CODE_BLOCK, "def transform(df):\n    df['t'] = df['d'].astype(str) + ' ' + str(df['d'].dtype)\n"
                                                         "    df['y'] = df['d'].dt.year\n    return df\n"},
                                 {StepParam::CODE_BLOCK_IS_ENCODED, false}});
        });
    }

    void roads_match_timestamps() {
        QFETCH(Road, road);
        const QString expected = road(dates_frame(QStringLiteral("TIMESTAMP")));
        // Two equal failures would also compare equal, so the reference run must succeed. The one
        // exception is matched by its row name, which is built from the formula text: change that
        // formula and this tag must follow.
        QVERIFY(!expected.startsWith(QLatin1String("failed: ")) || QTest::currentDataTag() == QLatin1String("formula col[d] + 1"));
        QCOMPARE(road(dates_frame(QStringLiteral("DATE"))), expected);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output is included at the end, after
// the full definition.
VNT_TEST_MAIN(TestCoreFrameDates)
#include "test_core_frame_dates.moc"
