// The worker's profile report on frames built here with exact types: edge cases of the figures, warnings,
// histograms, frequent values, correlations and the comparison with the original data.
#include "test_common.h"

#include "worker/session_impl.h"

#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <bit>

using namespace vantoracore;

namespace {

// Runs the select on the global engine and keeps the result as a frame. Column types are those of
// the SQL expression, which is why the rows below cast where the type matters.
DataFrame frame(const QString& select) {
    ConnLease conn = engine_glbl().connect();
    return engine_glbl().materialize(conn, SqlQuery{select, {}});
}

// Reads one column's figures out of the report, keyed by data-stat. The name is matched against
// the raw attribute, so the caller passes it HTML-escaped. A column that is not found gives an
// empty hash, and its figures then read as empty strings.
QHash<QString, QString> figures(const QString& html, const QString& escaped_name) {
    QHash<QString, QString> out;
    const qsizetype a = html.indexOf(QStringLiteral("<section class=\"column\" data-column=\"%1\">").arg(escaped_name));
    if (a < 0) return out;
    const QString part = html.mid(a, html.indexOf(QStringLiteral("</section>"), a) - a);
    static const QRegularExpression row(QStringLiteral("<tr data-stat=\"([^\"]+)\"><th>[^<]*</th><td>([^<]*)</td></tr>"));
    for (auto it = row.globalMatch(part); it.hasNext();) {
        const auto m = it.next();
        out.insert(m.captured(1), m.captured(2));
    }
    return out;
}

QString overview(const QString& html, const QString& key) {
    // The key goes into the pattern as it is, so it must hold no regular expression characters.
    // The first match in the whole report wins; without a match the result is empty.
    const QRegularExpression row(QStringLiteral("<tr data-stat=\"%1\"><th>[^<]*</th><td>([^<]*)</td></tr>").arg(key));
    return row.match(html).captured(1);
}

// The counts of the column's histogram table, in bin order; empty when the column has none.
QList<qint64> bin_counts(const QString& html, const QString& name) {
    QList<qint64> out;
    const qsizetype a = html.indexOf(QStringLiteral("<section class=\"column\" data-column=\"%1\">").arg(name));
    const qsizetype end = html.indexOf(QStringLiteral("</section>"), a);
    const qsizetype t = html.indexOf(QStringLiteral("<table class=\"bins\">"), a);
    // The search for the table runs on past this section, so a table found beyond its end belongs
    // to a later column and must not be taken for this one's.
    if (a < 0 || t < 0 || t > end) return out;
    const QString part = html.mid(t, html.indexOf(QStringLiteral("</table>"), t) - t);
    static const QRegularExpression row(QStringLiteral("<tr><td>([^<]*)</td><td>([^<]*)</td><td>(\\d+)</td></tr>"));
    for (auto it = row.globalMatch(part); it.hasNext();) out << it.next().captured(3).toLongLong();
    return out;
}

// Collects the warnings of all columns in report order as "column: text". Names and texts stay
// HTML-escaped, as they stand in the report.
QStringList warnings(const QString& html) {
    QStringList out;
    static const QRegularExpression li(QStringLiteral("<li data-column=\"[^\"]*\"><strong>([^<]*)</strong>: ([^<]*)</li>"));
    for (auto it = li.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out << m.captured(1) + QStringLiteral(": ") + m.captured(2);
    }
    return out;
}

}  // namespace

class TestCoreProfile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The folder is a member of the test class, so it stays on disk until the last test has
        // finished.
        vantoracore::testing::reset(m_dir.filePath(QStringLiteral(".vantora")));
    }

    void column_figures_data() {
        QTest::addColumn<QString>("select");
        QTest::addColumn<QStringList>("expected");  // "key=value" figures of column x
        QTest::addColumn<QStringList>("expected_warnings");
        QTest::addColumn<QList<qint64>>("bins");
        // With no value present there is nothing to average or to bin: the mean is a dash and the
        // histogram is left out.
        QTest::newRow("all missing") << "SELECT CAST(NULL AS DOUBLE) AS x FROM range(4) t(i)"
                                     << QStringList{"count=0", "count_pct=0.00%", "missing=4", "missing_pct=100.00%", "distinct=0", "mean=-"}
                                     << QStringList{"x: all values are missing"} << QList<qint64>{};
        // The values left are 3.0 and 4.5, so the mean is 3.75 and a bin is 0.15 wide. The maximum
        // sits on the upper edge of the range and counts in the last bin.
        QTest::newRow("half missing") << "SELECT CASE WHEN i < 2 THEN NULL ELSE i * 1.5 END::DOUBLE AS x FROM range(4) t(i)"
                                      << QStringList{"count=2", "missing=2", "mean=3.75", "min=3.0", "max=4.5", "50%=3.75"}
                                      << QStringList{"x: 50.00% of the values are missing"}
                                      << QList<qint64>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // Minimum and maximum are equal, so their range alone would give bins of no width. The
        // three values are expected in the sixth bin, which is where 5 falls in a range widened to
        // 4.5 to 5.5.
        QTest::newRow("constant") << "SELECT 5 AS x FROM range(3) t(i)"
                                  << QStringList{"count=3", "distinct=1", "mean=5.0", "std=0.0", "min=5.0", "max=5.0", "zeros=0"}
                                  << QStringList{"x: constant: one distinct value"}
                                  << QList<qint64>{0, 0, 0, 0, 0, 3, 0, 0, 0, 0};
        // NaN counts as missing and leaves 1 and 2, hence the mean of 1.5. One missing value in
        // three brings no warning here, while two in four did above.
        QTest::newRow("NaN is missing") << "SELECT CASE WHEN i = 0 THEN 'NaN'::DOUBLE ELSE i END AS x FROM range(3) t(i)"
                                        << QStringList{"count=2", "missing=1", "mean=1.5", "distinct=2"} << QStringList{}
                                        << QList<qint64>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // Unlike NaN, infinity is a present value: the count stays 3 and the mean becomes
        // infinite. The deviation would need infinity minus infinity, so it is a dash, and an
        // infinite range cannot be cut into bins.
        QTest::newRow("infinite: no bins") << "SELECT CASE WHEN i = 0 THEN 'inf'::DOUBLE ELSE i END AS x FROM range(3) t(i)"
                                           << QStringList{"count=3", "max=inf", "min=1.0", "mean=inf", "std=-"}
                                           << QStringList{"x: all values are distinct"} << QList<qint64>{};
        // The values are -2 to 2 and a bin is 0.4 wide: -1 lies 2.5 widths from the minimum and
        // goes to index 2, 1 lies 7.5 widths away and goes to index 7. The squared deviations sum
        // to 10, and divided by n - 1 = 4 they give the root of 2.5.
        QTest::newRow("zeros and negatives") << "SELECT (i - 2) AS x FROM range(5) t(i)"
                                             << QStringList{"zeros=1", "negatives=2", "25%=-1.0", "75%=1.0", "std=1.5811388300841898"}
                                             << QStringList{"x: all values are distinct"}
                                             << QList<qint64>{1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
        // Booleans are measured as 0 and 1: i = 0 and i = 4 are true, two of eight, so the mean is
        // 0.25.
        QTest::newRow("booleans") << "SELECT i % 4 = 0 AS x FROM range(8) t(i)"
                                  << QStringList{"dtype=bool", "mean=0.25", "distinct=2", "min=0.0", "max=1.0"} << QStringList{}
                                  << QList<qint64>{6, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        // List positions start at 1, hence i + 1. "a" and "bb" both occur twice and the smaller
        // value is the top one. The lengths 2, 1, 2, 3 and 1 add up to 9, over five values 1.8.
        QTest::newRow("text") << "SELECT ['bb', 'a', 'bb', 'ccc', 'a', NULL][i + 1] AS x FROM range(6) t(i)"
                              << QStringList{"dtype=object", "count=5", "distinct=3", "top=a", "freq=2", "len_min=1.0",
                                             "len_max=3.0", "len_mean=1.8"}
                              << QStringList{} << QList<qint64>{};
        // Ten days span nine, so a bin is 0.9 days wide and each day gets its own. Times at
        // midnight are shown as plain dates.
        QTest::newRow("dates") << "SELECT TIMESTAMP '2023-01-01' + INTERVAL (i) DAY AS x FROM range(10) t(i)"
                               << QStringList{"dtype=datetime64[ns]", "min=2023-01-01", "max=2023-01-10", "distinct=10"}
                               << QStringList{"x: all values are distinct"}
                               << QList<qint64>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    }

    void column_figures() {
        QFETCH(QString, select);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, expected_warnings);
        QFETCH(QList<qint64>, bins);
        QString html;
        try {
            // The error is caught here so that a failing row reports the message and details.
            html = worker::profile_html(QStringLiteral("t"), frame(select), nullptr);
        } catch (const CoreError& e) {
            QFAIL(qPrintable(e.message() + QStringLiteral(" ") + e.details()));
        }
        const QHash<QString, QString> got = figures(html, QStringLiteral("x"));
        for (const QString& pair : expected) {
            // The value is everything after the first equals sign. Only the listed figures are
            // checked, and one absent from the report compares as an empty string.
            const QString key = pair.section(QLatin1Char('='), 0, 0), value = pair.section(QLatin1Char('='), 1);
            QVERIFY2(got.value(key) == value, qPrintable(key + QStringLiteral(": ") + got.value(key) + QStringLiteral(" != ") + value));
        }
        QCOMPARE(warnings(html), expected_warnings);
        QCOMPARE(bin_counts(html, QStringLiteral("x")), bins);
    }

    // The profile's deviation is the grid's COL_STD of the same column, bit for bit: close large integers (each
    // road: plain, shifted by the minimum, the 128-bit sums for a range past a square's bound), floats.
    void the_profiles_std_is_col_stds_data() {
        QTest::addColumn<QString>("select");
        // Doubles of this size are 256 apart, so converting the integers first would round away
        // part of their 997 steps.
        QTest::newRow("epoch nanoseconds 997 apart") << "SELECT 1735000000000000000 + i * 997 AS x FROM range(40) t(i)";
        // As doubles both values are 2^62, and a deviation taken after that conversion would be 0
        // instead of about 0.577.
        QTest::newRow("2^62 and 2^62 - 1") << "SELECT 4611686018427387904 - i % 2 AS x FROM range(4) t(i)";
        // These values do not fit a signed 64-bit integer, and as doubles all three round to 2^64.
        QTest::newRow("unsigned near 2^64") << "SELECT CAST(18446744073709551615 - i * 499 AS UBIGINT) AS x FROM range(3) t(i)";
        QTest::newRow("small integers with a missing one") << "SELECT [533, 860, NULL, 402, 379][i + 1] AS x FROM range(5) t(i)";
        // The range is 2^63 - 1, so the square of a value shifted by the minimum can come close to
        // 2^126.
        QTest::newRow("past the shifted road") << "SELECT [-4611686018427387904, 4611686018427387903, 7, 8][i + 1] AS x FROM range(4) t(i)";
        QTest::newRow("floats") << "SELECT [0.1, 0.7, 1e10, -3.25][i + 1]::DOUBLE AS x FROM range(4) t(i)";
    }
    void the_profiles_std_is_col_stds() {
        QFETCH(QString, select);
        const DataFrame df = frame(select);
        const StepOutcome o = StepEngine::apply(
            df, Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, QStringLiteral("sd")}, {StepParam::FORMULA_EXPRESSION, QStringLiteral("COL_STD(col[x])")}}),
            {});
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        // Column 0 is x and column 1 the added sd. The formula covers the whole column, so the
        // first row is enough.
        const double grid = o.df.value(0, 1).as_double();
        // Zero or NaN on both sides would agree without proving anything.
        QVERIFY(grid > 0);
        const QString std_text = figures(worker::profile_html(QStringLiteral("t"), df, nullptr), QStringLiteral("x")).value(QStringLiteral("std"));
        bool ok = false;
        const double shown = std_text.toDouble(&ok);
        QVERIFY2(ok, qPrintable(std_text));
        // QCOMPARE on doubles allows a small relative difference, so the bit patterns are compared
        // as integers. This also demands that the report prints enough digits to read the same
        // double back.
        QCOMPARE(qint64(std::bit_cast<quint64>(shown)), qint64(std::bit_cast<quint64>(grid)));
    }

    // Names holding placeholders of QString::arg are names like any other: the report's SQL keeps them whole.
    void names_with_placeholders_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("%1") << "share%1";
        QTest::newRow("%2") << "x%2";
        QTest::newRow("%L1") << "%L1 rate";
        QTest::newRow("%1%2%3") << "%1%2%3";
    }
    void names_with_placeholders() {
        QFETCH(QString, name);
        // Both names go into one arg call, which replaces the markers in a single pass. With two
        // chained calls the name "x%2", once inserted, would have its own %2 replaced by the
        // second.
        const DataFrame df = frame(QStringLiteral("SELECT ['a', 'b', 'a', NULL][i + 1] AS %1, i AS %2 FROM range(4) t(i)")
                                       .arg(sql::ident(name), sql::ident(name + QStringLiteral(" n"))));
        QString html;
        try {
            html = worker::profile_html(QStringLiteral("t"), df, nullptr);
        } catch (const CoreError& e) {
            QFAIL(qPrintable(e.message() + QStringLiteral(" ") + e.details()));
        }
        // The missing value is not counted as distinct, which leaves "a" and "b". The report holds
        // escaped names, so the lookup escapes them too.
        QCOMPARE(figures(html, name.toHtmlEscaped()).value(QStringLiteral("distinct")), QStringLiteral("2"));
        QCOMPARE(figures(html, (name + QStringLiteral(" n")).toHtmlEscaped()).value(QStringLiteral("distinct")), QStringLiteral("4"));
    }

    void frequent_values_tie_by_value() {
        // Four values twice each, then ten more once: the ten listed are the four by value, then six by value.
        QString values = QStringLiteral("'d','c','b','a','d','c','b','a'");
        // The input runs backwards, d to a and z9 to z0, so a list in order of appearance would
        // not pass.
        for (int i = 0; i < 10; ++i) values += QStringLiteral(",'z%1'").arg(9 - i);
        const DataFrame df = frame(QStringLiteral("SELECT unnest([%1]) AS x").arg(values));
        const QString html = worker::profile_html(QStringLiteral("t"), df, nullptr);
        const qsizetype top = html.indexOf(QStringLiteral("<table class=\"top\">"));
        QVERIFY(top > 0);
        const QString part = html.mid(top, html.indexOf(QStringLiteral("</table>"), top) - top);
        QStringList listed;
        static const QRegularExpression row(QStringLiteral("<tr><td>([^<]*)</td><td>(\\d+)</td>"));
        for (auto it = row.globalMatch(part); it.hasNext();) listed << it.next().captured(1);
        QCOMPARE(listed, QStringList({"a", "b", "c", "d", "z0", "z1", "z2", "z3", "z4", "z5"}));
        // The distinct count covers all 4 + 10 values, not just the ten listed.
        QCOMPARE(figures(html, QStringLiteral("x")).value(QStringLiteral("distinct")), QStringLiteral("14"));
    }

    void overview_and_empty_frames_data() {
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("missing_cells");
        QTest::addColumn<QString>("duplicates");
        // A frame without rows still has its two columns, and its counts are 0 rather than dashes.
        QTest::newRow("no rows") << "SELECT 1 AS a, 'x' AS b WHERE false" << "0" << "0" << "0";
        // Nine rows hold four different ones: (0, NULL), (0, k), (1, k) and (2, k). The other five
        // are duplicates, so the first appearance of a row is not counted as one.
        QTest::newRow("duplicates and gaps") << "SELECT i % 3 AS a, CASE WHEN i = 0 THEN NULL ELSE 'k' END AS b FROM range(9) t(i)"
                                             << "9" << "1" << "5";
    }

    void overview_and_empty_frames() {
        QFETCH(QString, select);
        QFETCH(QString, rows);
        QFETCH(QString, missing_cells);
        QFETCH(QString, duplicates);
        // An empty name leaves the title as the plain "Data profile".
        const QString html = worker::profile_html(QString(), frame(select), nullptr);
        QVERIFY(html.contains(QStringLiteral("<title>Data profile</title>")));
        QCOMPARE(overview(html, QStringLiteral("rows")), rows);
        QCOMPARE(overview(html, QStringLiteral("columns")), QStringLiteral("2"));
        QCOMPARE(overview(html, QStringLiteral("missing_cells")), missing_cells);
        QCOMPARE(overview(html, QStringLiteral("duplicate_rows")), duplicates);
    }

    void correlations_of_numeric_columns() {
        // b rises exactly with a and c falls exactly with it, so each coefficient is 1 or -1
        // whatever the scale or offset.
        const QString html = worker::profile_html(
            QStringLiteral("t"), frame(QStringLiteral("SELECT i AS a, 2 * i + 1 AS b, -i AS c, 'x' || i AS d FROM range(10) t(i)")), nullptr);
        const qsizetype at = html.indexOf(QStringLiteral("<h2>Correlations (Pearson)</h2>"));
        QVERIFY(at > 0);
        const QString part = html.mid(at, html.indexOf(QStringLiteral("</table>"), at) - at);
        // Text columns take no part; each pair once per direction.
        QVERIFY(!part.contains(QStringLiteral("<th>d</th>")));
        // The ">" before the number keeps -1.000 from matching. Five and four cells make up the
        // full three by three table.
        QCOMPARE(part.count(QStringLiteral(">1.000</td>")), 5);   // a-a, b-b, c-c, a-b, b-a
        QCOMPARE(part.count(QStringLiteral(">-1.000</td>")), 4);  // a-c, c-a, b-c, c-b
    }

    void comparison_with_the_original() {
        // Only a is in both frames; b is gone and "<c>" is new, a name that must reach the report
        // escaped.
        const DataFrame original = frame(QStringLiteral("SELECT i AS a, i * 2 AS b FROM range(10) t(i)"));
        const DataFrame now = frame(QStringLiteral("SELECT i AS a, 'x' AS \"<c>\" FROM range(4) t(i)"));
        const QString html = worker::profile_html(QStringLiteral("t"), now, &original);
        QCOMPARE(overview(html, QStringLiteral("rows_before")), QStringLiteral("10"));
        QCOMPARE(overview(html, QStringLiteral("rows_after")), QStringLiteral("4"));
        QCOMPARE(overview(html, QStringLiteral("columns_added")), QStringLiteral("&lt;c&gt;"));
        QCOMPARE(overview(html, QStringLiteral("columns_removed")), QStringLiteral("b"));
        // The last pair is the mean: 4.5 over 0 to 9 before, 1.5 over 0 to 3 now.
        QVERIFY(html.contains(QStringLiteral("<tr data-column=\"a\"><td>a</td><td>10 &rarr; 4</td><td>0 &rarr; 0</td>"
                                             "<td>10 &rarr; 4</td><td>4.5 &rarr; 1.5</td></tr>")));
        // Without an original there is no comparison.
        QVERIFY(!worker::profile_html(QStringLiteral("t"), now, nullptr).contains(QStringLiteral("rows_before")));
    }
};

// The test class is defined in this source file, so its moc output has to be included below it.
VNT_TEST_MAIN(TestCoreProfile)
#include "test_core_profile.moc"
