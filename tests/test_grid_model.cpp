// VNTTM over real DuckDB frames: the item-model contract, cell texts and alignment by column type, the
// worksheet's column mapping and hidden columns, the formatting failure, headers (sort arrows, type icons,
// row labels), release with delete_() under a live table view.
#include "base/icon_store.h"
#include "grid/grid_model.h"
#include "test_common.h"
#include "vantoracore/core_def.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <clocale>
#include <stdexcept>

using namespace vantoracore;

namespace {

// Runs the query on a connection leased from the global engine. With widen set, the result is
// checked for missing values: a BIGINT column holding a NULL comes back as float64 and a BOOLEAN
// one as object, as the two "widened" rows of cell_by_type_data() show.
DataFrame frame(const QString& sql, bool widen = false) {
    MaterializeOptions o;
    o.detect_widening = widen;
    ConnLease c = engine_glbl().connect();
    return engine_glbl().materialize(c, SqlQuery{sql, {}}, o);
}

// Entries in frame-column order: view indexes as "1,2,0,3", hidden flags as "0100".
std::vector<ColViewStat> entries(const QString& views, const QString& hidden) {
    // The position in the string is the frame column and the number is where it is shown.
    // "1,2,0,3" therefore puts frame column 2 at view 0, frame column 0 at view 1 and frame column
    // 1 at view 2.
    std::vector<ColViewStat> out;
    const QStringList v = views.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < v.size(); ++i) {
        ColViewStat s;
        s.col_name = QStringLiteral("c%1").arg(i);
        s.view_index = v[i].toInt();
        // The size test comes first so that hidden may be shorter than views or empty: a column
        // without a flag is visible.
        s.is_hidden = i < hidden.size() && hidden[i] == QLatin1Char('1');
        out.push_back(s);
    }
    return out;
}

// With the default list the worksheet has no column entries at all, and the model then shows the
// frame's own column order. The default step list likewise means no sort arrows.
std::shared_ptr<Worksheet> worksheet(const DataFrame& df, std::vector<ColViewStat> list = {},
                                     std::vector<Step> steps = {}) {
    auto ws = std::make_shared<Worksheet>();
    ws->set_df(df);
    ws->set_col_view_stat_list(std::move(list));
    ws->set_step_list(std::move(steps));
    return ws;
}

// Reaches any cell position, in range or not.
class ProbeModel : public VNTTM {
public:
    using VNTTM::VNTTM;
    // createIndex() does no range check, so negative and too large positions really reach data().
    // Going through index() would hand over an invalid index instead and leave the model's own
    // check untested.
    QVariant at(int row, int col, int role = Qt::DisplayRole) const { return data(createIndex(row, col), role); }
};

// A formatter that fails, and counts how often it is asked.
class FailingModel : public ProbeModel {
public:
    using ProbeModel::ProbeModel;
    // Mutable because _format_float() is const and still has to count its calls.
    mutable int calls = 0;

protected:
    QString _format_float(double) const override {
        ++calls;
        throw std::runtime_error("formatter broken");
    }
};

// A formatter with grouping, recording what it is asked to format.
class RecordingModel : public ProbeModel {
public:
    using ProbeModel::ProbeModel;
    mutable QList<double> asked;
    // Grouping makes the path of a number visible: 1234567.25 becomes "1,234,567.25" here, while a
    // value that skips the formatter keeps its plain digits.
    NumberFormatUtil grouped{QStringLiteral("."), QStringLiteral(","), false, true};

protected:
    QString _format_float(double value) const override {
        asked << value;
        return grouped.format_float(value);
    }
};

// The flags are cast to int because the tests read the alignment role back with toInt().
constexpr int kRight = int(Qt::AlignVCenter | Qt::AlignRight);
constexpr int kLeft = int(Qt::AlignVCenter | Qt::AlignLeft);

// QIcon has no equality operator, but copies of one icon share a cache key, so keys are compared
// instead. The store is read on each call because the keys change when reset_icons() runs for
// another theme.
qint64 icon_key(const QString& which) {
    IconManager& i = icons_glbl();
    if (which == QLatin1String("txt")) return i.txt_icon.cacheKey();
    if (which == QLatin1String("int")) return i.int_icon.cacheKey();
    if (which == QLatin1String("float")) return i.float_icon.cacheKey();
    if (which == QLatin1String("date")) return i.date_icon.cacheKey();
    if (which == QLatin1String("bool")) return i.bool_icon.cacheKey();
    return -1;
}

// "none" for no data, else the icon's name among the five type icons ("?" for another icon).
QString icon_name(const QVariant& v) {
    // The order matters: an invalid variant would also convert to a null icon, and "no data" could
    // then not be told from "an icon nobody knows". The loop below returns the first name whose
    // key matches, so the five icons need distinct, non-null keys for the answer to mean anything.
    if (!v.isValid()) return QStringLiteral("none");
    const qint64 key = v.value<QIcon>().cacheKey();
    for (const char* n : {"txt", "int", "float", "date", "bool"})
        if (icon_key(QLatin1String(n)) == key) return QLatin1String(n);
    return QStringLiteral("?");
}

// The mapping frame: a text, a float64, an int64 and a bool column.
DataFrame abcd() { return frame(QStringLiteral("SELECT 'A' AS a, 2.5::DOUBLE AS b, 7::BIGINT AS c, TRUE AS d")); }

// Step list written as maps: {"type": "SORT"|"RUN_FILTER", "cols": ..., "asc": ...}.
std::vector<Step> steps_of(const QVariantList& spec) {
    // The list begins with a LOAD step, so a sort step is never the first one the model meets. Any
    // map whose type is not SORT turns into the same fixed filter step, whatever else it holds.
    std::vector<Step> out{Step(StepType::LOAD)};
    for (const QVariant& item : spec) {
        const QVariantMap m = item.toMap();
        if (m.value(QStringLiteral("type")) == QLatin1String("SORT")) {
            Step::Params p;
            // A missing key leaves the parameter out instead of inserting an empty value, so the
            // model is also tried with a sort step that has no column list or no flags at all.
            if (m.contains(QStringLiteral("cols"))) p.insert(StepParam::COLUMN_LIST, m.value(QStringLiteral("cols")));
            if (m.contains(QStringLiteral("asc"))) p.insert(StepParam::ASCENDING_LIST, m.value(QStringLiteral("asc")));
            out.emplace_back(StepType::SORT, p);
        } else {
            out.emplace_back(StepType::RUN_FILTER,
                             Step::Params{{StepParam::FILTER_EXPRESSION, QStringLiteral("a > 0")}});
        }
    }
    return out;
}

// The optional separates "no flags given" from "an empty list of flags". Both are cases of
// sort_arrows_data(), and a plain default QVariant would put the key into the map either way.
QVariantMap sort_step(const QVariant& cols, std::optional<QVariant> asc = std::nullopt) {
    QVariantMap m{{QStringLiteral("type"), QStringLiteral("SORT")}, {QStringLiteral("cols"), cols}};
    if (asc) m.insert(QStringLiteral("asc"), *asc);
    return m;
}

}  // namespace

// The tests share one log file, the global icon store and the global debug flag. Qt Test runs
// initTestCase() once, and init() and cleanup() around each test function and each of its data
// rows, so the log mark and the debug flag start afresh every time.
class TestGridModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log_path;
    // Size of the log file in bytes when the current test began; everything from this offset on
    // was written during the test.
    qint64 m_log_mark = 0;

    // Flushes first, since entries still buffered would be missing from the file. The mark is not
    // moved, so a second call in the same test returns the earlier entries again together with the
    // new ones. A file that cannot be opened reads as an empty log.
    QString log_since_mark() {
        log_manager_glbl().flush();
        QFile f(m_log_path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(m_log_mark);
        return QString::fromUtf8(f.readAll());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_log_path = m_dir.filePath(QStringLiteral("vantora.log"));
        log_manager_glbl().configure(m_log_path, false);
        // Known number marks: "." and no grouping.
        std::setlocale(LC_NUMERIC, "C");
        // The theme flag goes before reset_icons(), because the icons change only with the reset.
        // All tests expect to start from the light theme.
        icons_glbl().is_dark_mode = false;
        icons_glbl().reset_icons();
    }
    void init() {
        CoreDef::set_debug(false);
        // Without this flush, late entries of the previous test could land behind the mark and be
        // counted for the next one.
        log_manager_glbl().flush();
        m_log_mark = QFileInfo(m_log_path).size();
    }
    // A failing QCOMPARE returns from the test function at once, so debug mode has to be switched
    // off here and not at the end of the test that turns it on.
    void cleanup() { CoreDef::set_debug(false); }

    // ---- construction and the item-model contract

    void model_tester_bare_and_bound() {
        const DataFrame df = frame(QStringLiteral(
            "SELECT i AS id, i * 1.5 AS x, 'r' || i AS name, i % 2 = 0 AS even FROM range(12) t(i)"));
        VNTTM bare(nullptr, df);
        // The tester walks the model when it is constructed and again on its signals, and reports
        // a broken contract as a failure of the running test. It must not outlive the model, hence
        // the declaration after it.
        QAbstractItemModelTester t1(&bare, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(bare.rowCount(), 12);
        QCOMPARE(bare.columnCount(), 4);

        // Reversed order with frame column 1 hidden. That column sits at view 2, and it still
        // counts: hiding blanks a column but does not remove it from the model.
        VNTTM bound(worksheet(df, entries(QStringLiteral("3,2,1,0"), QStringLiteral("0100"))));
        QAbstractItemModelTester t2(&bound, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(bound.rowCount(), 12);
        QCOMPARE(bound.columnCount(), 4);  // hidden columns stay
        // A valid parent has no children in a table.
        QCOMPARE(bound.rowCount(bound.index(0, 0)), 0);
        QCOMPARE(bound.columnCount(bound.index(0, 0)), 0);

        // The spies are attached before delete_() and count one begin and one end of a reset.
        // Views rely on this pair to drop what they remember about rows and columns.
        QSignalSpy about(&bound, &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy reset(&bound, &QAbstractItemModel::modelReset);
        bound.delete_();
        QCOMPARE(about.count(), 1);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(bound.rowCount(), 0);
        QCOMPARE(bound.columnCount(), 0);
        // delete_() keeps the worksheet pointer but empties the frame inside that worksheet, so
        // others who hold the same worksheet lose the data too.
        QVERIFY(bound.ws() != nullptr);
        QVERIFY(!bound.ws()->df().is_valid());
        QVERIFY(!bound.headerData(0, Qt::Horizontal).isValid());
        bound.delete_();  // twice is harmless
        QCOMPARE(bound.rowCount(), 0);
    }

    void construction() {
        // A model needs a source: neither having no arguments nor a worksheet whose frame was
        // never set is accepted. Compare the empty frame passed directly further down, which is
        // allowed.
        QVERIFY_THROWS_EXCEPTION(CoreError, VNTTM());
        QVERIFY_THROWS_EXCEPTION(CoreError, VNTTM(std::make_shared<Worksheet>()));
        // With both, the worksheet's frame wins.
        const DataFrame mine = frame(QStringLiteral("SELECT 1 AS a, 2 AS b"));
        const DataFrame other = frame(QStringLiteral("SELECT 9 AS z"));
        // The two frames differ in width, so two columns and the value 2 at column 1 can only come
        // from the worksheet's frame and not from the one-column frame passed beside it.
        VNTTM m(worksheet(mine), other);
        QCOMPARE(m.columnCount(), 2);
        QCOMPARE(m.data(m.index(0, 1)).toString(), QStringLiteral("2"));
        QVERIFY(m.format_numbers());
        QVERIFY(m.display_column_types());
        // An empty frame given outright is a frame: an empty table.
        VNTTM empty(nullptr, DataFrame());
        QCOMPARE(empty.rowCount(), 0);
        QCOMPARE(empty.columnCount(), 0);
        // The third argument switches off the column type display; the models built above without
        // it have the display on.
        VNTTM preview(nullptr, mine, false);
        QVERIFY(!preview.display_column_types());
    }

    // ---- cells by column type

    void cell_by_type_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("widen");
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("align");
        // Wraps one SQL expression into a one-column, one-row query. The cast inside the
        // expression decides the column type, and so which way the cell takes through the model.
        const auto one = [](const char* expr) { return QStringLiteral("SELECT %1 AS c").arg(QLatin1String(expr)); };
        QTest::newRow("bigint") << one("1234567::BIGINT") << false << "int64" << "1234567" << kRight;
        QTest::newRow("bigint negative") << one("(-42)::BIGINT") << false << "int64" << "-42" << kRight;
        QTest::newRow("integer") << one("70000::INTEGER") << false << "int32" << "70000" << kRight;
        QTest::newRow("utinyint") << one("200::UTINYINT") << false << "uint8" << "200" << kRight;
        // This is 2^64 - 1, which fits neither a signed 64-bit integer nor a double exactly; a
        // detour through a double would end in ...616. The full digits show that the integer is
        // turned into text directly.
        QTest::newRow("ubigint") << one("18446744073709551615::UBIGINT") << false << "uint64"
                                 << "18446744073709551615" << kRight;
        QTest::newRow("double") << one("1234.5678::DOUBLE") << false << "float64" << "1234.5678" << kRight;
        QTest::newRow("double whole") << one("3::DOUBLE") << false << "float64" << "3" << kRight;
        // The sum is 0.30000000000000004 as a double. The expected "0.3" shows that float64 cells
        // get the formatter's rounding and not the shortest exact text.
        QTest::newRow("double band") << one("(0.1::DOUBLE + 0.2::DOUBLE)") << false << "float64" << "0.3" << kRight;
        // The fraction .96 is rounded away and carries into the last digit, 12345678 becoming
        // 12345679, and no trailing ".0" is left behind.
        QTest::newRow("double big") << one("12345678.96::DOUBLE") << false << "float64" << "12345679" << kRight;
        QTest::newRow("double nan") << one("'NaN'::DOUBLE") << false << "float64" << "" << kRight;
        QTest::newRow("double null") << one("NULL::DOUBLE") << false << "float64" << "" << kRight;
        QTest::newRow("double inf") << one("'inf'::DOUBLE") << false << "float64" << "inf" << kRight;
        QTest::newRow("double -inf") << one("'-inf'::DOUBLE") << false << "float64" << "-inf" << kRight;
        // A float32 column is not formatted and stays on the left. Its text is that of the 32-bit
        // value: widened to a double first, 1.1 would show as 1.10000002384 or similar.
        QTest::newRow("float") << one("1.1::FLOAT") << false << "float32" << "1.1" << kLeft;
        // The whole number tells the two paths apart: float32 keeps its plain text "3.0", while
        // the same value as float64 is formatted to "3".
        QTest::newRow("float whole") << one("3::FLOAT") << false << "float32" << "3.0" << kLeft;
        QTest::newRow("float nan") << one("'NaN'::FLOAT") << false << "float32" << "" << kLeft;
        QTest::newRow("varchar") << one("'abc'") << false << "object" << "abc" << kLeft;
        QTest::newRow("varchar null") << one("NULL::VARCHAR") << false << "object" << "" << kLeft;
        // The word nan in a text column is ordinary text and stays visible; only a missing value
        // gives an empty cell.
        QTest::newRow("varchar nan text") << one("'nan'") << false << "object" << "nan" << kLeft;
        QTest::newRow("boolean true") << one("TRUE") << false << "bool" << "True" << kLeft;
        QTest::newRow("boolean false") << one("FALSE") << false << "bool" << "False" << kLeft;
        QTest::newRow("timestamp") << one("TIMESTAMP '2023-04-05 13:45:00'") << false << "datetime64[ns]"
                                   << "2023-04-05 13:45:00" << kLeft;
        QTest::newRow("timestamp null") << one("NULL::TIMESTAMP") << false << "datetime64[ns]" << "" << kLeft;
        // 26 hours are split into one whole day and a rest of two hours, hence "1 days 02:00:00".
        QTest::newRow("interval") << one("INTERVAL 26 HOUR") << false << "timedelta64[ns]" << "1 days 02:00:00"
                                  << kLeft;
        QTest::newRow("list") << one("[1, 2]") << false << "object" << "[1, 2]" << kLeft;
        // An int column with a missing value is float64: formatted and right-aligned.
        QTest::newRow("widened int") << QStringLiteral("SELECT * FROM (VALUES (3::BIGINT), (NULL)) t(c)") << true
                                     << "float64" << "3" << kRight;
        // A bool column with a missing value is object: still "True", left-aligned.
        QTest::newRow("widened bool") << QStringLiteral("SELECT * FROM (VALUES (TRUE), (NULL)) t(c)") << true
                                      << "object" << "True" << kLeft;
    }
    void cell_by_type() {
        QFETCH(QString, sql);
        QFETCH(bool, widen);
        QFETCH(QString, dtype);
        QFETCH(QString, text);
        QFETCH(int, align);
        const DataFrame df = frame(sql, widen);
        // Checked first, so that a change in the type mapping shows up as such and not as a
        // puzzling wrong text or alignment.
        QCOMPARE(df.dtype_name(0), dtype);
        VNTTM m(nullptr, df);
        const QVariant shown = m.data(m.index(0, 0), Qt::DisplayRole);
        // toString() on an invalid variant is also an empty string, so the type is compared as
        // well: a missing value in range has to answer with an empty QString and not with "no
        // data".
        QCOMPARE(shown.metaType(), QMetaType::fromType<QString>());
        QCOMPARE(shown.toString(), text);
        QCOMPARE(m.data(m.index(0, 0), Qt::TextAlignmentRole).toInt(), align);
        // Cross-check against the model's own formatter, so the literal in the table and the
        // formatter cannot drift apart unnoticed. Missing values and NaN have empty text and never
        // go through it, so they are left out.
        if (df.dtype(0) == DType::Float64 && !text.isEmpty())
            QCOMPARE(shown.toString(), m.vnt_number_format_util().format_float(df.value(0, 0).as_double()));
    }

    // Only float64 cells (widened ints included) go through the formatter; typed ints and float32 do not.
    void only_float64_is_formatted() {
        // The NULL in the second row turns the last column into float64 through widening. The
        // first column has no gap and stays int64, so 1234567 must appear without grouping
        // although the model's formatter would add it.
        const DataFrame df = frame(QStringLiteral("SELECT * FROM (VALUES (1234567::BIGINT, 1234567.25::DOUBLE, "
                                                  "1.5::FLOAT, 5000::INTEGER), (1, 2, 3, NULL)) t(i, d, f, w)"),
                                   true);
        RecordingModel m(nullptr, df);
        QCOMPARE(m.at(0, 0).toString(), QStringLiteral("1234567"));
        QCOMPARE(m.at(0, 1).toString(), QStringLiteral("1,234,567.25"));
        QCOMPARE(m.at(0, 2).toString(), QStringLiteral("1.5"));
        QCOMPARE(m.at(0, 3).toString(), QStringLiteral("5,000"));  // widened int: a float64 cell
        QCOMPARE(m.at(1, 3).toString(), QString());                // missing: never formatted
        // Exact list in the order the cells were read. It would be longer if a cell were formatted
        // twice, or if the integer, the float32 or the missing cell were passed to the formatter.
        QCOMPARE(m.asked, (QList<double>{1234567.25, 5000.0}));
    }

    // ---- column mapping and hidden columns

    void mapping_data() {
        QTest::addColumn<QString>("views");   // empty: no worksheet; "-": a worksheet with an empty list
        QTest::addColumn<QString>("hidden");
        QTest::addColumn<QStringList>("texts");
        // One letter for each view position, R or L. Alignment follows the type of the frame
        // column shown there, so the pattern moves together with the texts.
        QTest::addColumn<QString>("aligns");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QStringList>("icons");
        QTest::newRow("bare frame") << "" << "" << QStringList{"A", "2.5", "7", "True"} << "LRRL"
                                    << QStringList{"a", "b", "c", "d"} << QStringList{"txt", "float", "int", "bool"};
        QTest::newRow("empty list") << "-" << "" << QStringList{"A", "2.5", "7", "True"} << "LRRL"
                                    << QStringList{"a", "b", "c", "d"} << QStringList{"txt", "float", "int", "bool"};
        // Entry 0 says view 1, entry 1 says view 2, entry 2 says view 0. From left to right the
        // frame columns are therefore c, a, b, d, and text, alignment, caption and icon all have
        // to follow the same lookup.
        QTest::newRow("entry 2 at view 0") << "1,2,0,3" << "0000" << QStringList{"7", "A", "2.5", "True"} << "RLRL"
                                           << QStringList{"c", "a", "b", "d"}
                                           << QStringList{"int", "txt", "float", "bool"};
        // No entry names view 0, so it falls back to the frame column at the same position, a,
        // which is then shown twice. Column c is assigned to view 5 and never appears, because the
        // model still has only four columns.
        QTest::newRow("view named by nobody") << "1,2,5,3" << "0000" << QStringList{"A", "A", "2.5", "True"}
                                              << "LLRL" << QStringList{"a", "a", "b", "d"}
                                              << QStringList{"txt", "txt", "float", "bool"};
        // Entries 0 and 1 both name view 0: entry 0 gives the column, entry 1 hides it.
        QTest::newRow("duplicate view index") << "0,0,2,3" << "0100" << QStringList{"", "2.5", "7", "True"} << "LRRL"
                                              << QStringList{"", "b", "c", "d"}
                                              << QStringList{"txt", "float", "int", "bool"};
        // Frame column 1 is hidden at view 2: text, caption and icon go, but the right alignment
        // of its float64 type stays. In the duplicate case above the icon stays too, since entry
        // 0, which supplies the column, is not hidden itself.
        QTest::newRow("swapped, one hidden") << "0,2,1,3" << "0100" << QStringList{"A", "7", "", "True"} << "LRRL"
                                             << QStringList{"a", "c", "", "d"}
                                             << QStringList{"txt", "int", "none", "bool"};
        // Even with every column hidden the model reports four columns and still answers the
        // alignment from the column types.
        QTest::newRow("all hidden") << "0,1,2,3" << "1111" << QStringList{"", "", "", ""} << "LRRL"
                                    << QStringList{"", "", "", ""} << QStringList{"none", "none", "none", "none"};
    }
    void mapping() {
        QFETCH(QString, views);
        QFETCH(QString, hidden);
        QFETCH(QStringList, texts);
        QFETCH(QString, aligns);
        QFETCH(QStringList, captions);
        QFETCH(QStringList, icons);
        const DataFrame df = abcd();
        std::unique_ptr<VNTTM> m;
        // Picks the source by the test data: a frame alone, a worksheet without entries, or a
        // worksheet with the given mapping. The first two must behave the same.
        if (views.isEmpty()) m = std::make_unique<VNTTM>(nullptr, df);
        else if (views == QLatin1String("-")) m = std::make_unique<VNTTM>(worksheet(df));
        else m = std::make_unique<VNTTM>(worksheet(df, entries(views, hidden)));
        QCOMPARE(m->columnCount(), 4);
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(m->data(m->index(0, c)).toString(), texts[c]);
            QCOMPARE(m->data(m->index(0, c), Qt::TextAlignmentRole).toInt(),
                     aligns[c] == QLatin1Char('R') ? kRight : kLeft);
            QCOMPARE(m->headerData(c, Qt::Horizontal).toString(), captions[c]);
            QCOMPARE(icon_name(m->headerData(c, Qt::Horizontal, Qt::DecorationRole)), icons[c]);
            // Captions are left-aligned for every column, also above right-aligned numbers and
            // hidden columns.
            QCOMPARE(m->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
        }
    }

    // Positions outside the frame, and a list entry that points past the frame, answer no data.
    void outside_the_frame() {
        // The frame has one row and four columns, so row 1 and column 4 are the first positions
        // past the end, and -1 is the one before the start.
        const DataFrame df = abcd();
        ProbeModel bare(nullptr, df);
        for (int role : {int(Qt::DisplayRole), int(Qt::TextAlignmentRole)}) {
            QVERIFY(!bare.at(1, 0, role).isValid());
            QVERIFY(!bare.at(0, 4, role).isValid());
            QVERIFY(!bare.at(-1, 0, role).isValid());
            QVERIFY(!bare.at(0, -1, role).isValid());
        }
        // Only the text is compared here, so an invalid variant and an empty string both pass; for
        // the icon below the answer has to be invalid.
        QCOMPARE(bare.headerData(4, Qt::Horizontal).toString(), QString());
        QCOMPARE(bare.headerData(-1, Qt::Horizontal).toString(), QString());
        QVERIFY(!bare.headerData(4, Qt::Horizontal, Qt::DecorationRole).isValid());
        // Six entries for four columns: the one naming view 0 sits past the frame.
        ProbeModel bound(worksheet(df, entries(QStringLiteral("1,2,3,4,5,0"), {})));
        // Entry 5 names view 0, but the frame ends at column 3. A position that an entry claims
        // does not fall back to frame column 0 the way an unclaimed one does, so there is no data,
        // while view 1 still finds entry 0 and shows "A".
        QVERIFY(!bound.at(0, 0).isValid());
        QVERIFY(!bound.at(0, 0, Qt::TextAlignmentRole).isValid());
        QCOMPARE(bound.headerData(0, Qt::Horizontal).toString(), QString());
        QVERIFY(!bound.headerData(0, Qt::Horizontal, Qt::DecorationRole).isValid());
        QCOMPARE(bound.at(0, 1).toString(), QStringLiteral("A"));
    }

    // A change of the lists shows without a new model.
    void lists_read_live() {
        const DataFrame df = abcd();
        auto ws = worksheet(df);
        VNTTM m(ws);
        QCOMPARE(m.data(m.index(0, 0)).toString(), QStringLiteral("A"));
        // Swaps the outer columns and hides frame column 3: d lands at view 0 and is blank there,
        // and a moves to view 3.
        ws->set_col_view_stat_list(entries(QStringLiteral("3,1,2,0"), QStringLiteral("0001")));
        QCOMPARE(m.data(m.index(0, 0)).toString(), QString());
        QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QString());
        QCOMPARE(m.data(m.index(0, 3)).toString(), QStringLiteral("A"));
        // Column a is second in the sort list and descending, so its caption gets two up arrows.
        // The model built before this call sees it at once, because the steps are read at each
        // header request.
        ws->set_step_list(steps_of({sort_step(QStringList{"d", "a"}, QVariantList{true, false})}));
        QCOMPARE(m.headerData(3, Qt::Horizontal).toString(), QStringLiteral("↑↑a"));
        // The frame is bound once: a new frame in the worksheet is not shown.
        ws->set_df(frame(QStringLiteral("SELECT 'Z' AS a, 1 AS b, 2 AS c, 3 AS d")));
        QCOMPARE(m.data(m.index(0, 3)).toString(), QStringLiteral("A"));
    }

    // ---- formatting failure

    void formatting_failure_logged_once() {
        const DataFrame df = frame(QStringLiteral(
            "SELECT * FROM (VALUES (3.0::DOUBLE, 0.5::DOUBLE), (1234.5678, 2.0), ('NaN', 'inf')) t(x, y)"));
        FailingModel m(nullptr, df);
        QCOMPARE(m.at(0, 0).toString(), QStringLiteral("3.0"));  // the value's text form
        // One failed call is enough to turn formatting off for the whole model. The cell that hit
        // the failure is still answered, with the plain text "3.0".
        QCOMPARE(m.calls, 1);
        QVERIFY(!m.format_numbers());
        QCOMPARE(m.at(1, 0).toString(), QStringLiteral("1234.5678"));
        QCOMPARE(m.at(0, 1).toString(), QStringLiteral("0.5"));
        QCOMPARE(m.at(1, 1).toString(), QStringLiteral("2.0"));
        QCOMPARE(m.at(2, 0).toString(), QString());
        QCOMPARE(m.at(2, 1).toString(), QStringLiteral("inf"));
        // Still one call after five more cells: the flag is tested before the formatter is asked,
        // so a broken formatter costs one exception and one log entry and not one for each
        // repaint.
        QCOMPARE(m.calls, 1);
        QString log = log_since_mark();
        QCOMPARE(log.count(QStringLiteral("Could not format number ")), 1);
        QVERIFY2(log.contains(QStringLiteral("Could not format number 3.0  Will skip formatting all numbers")),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("formatter broken")), qPrintable(log));  // the trace

        // Once per model, debug mode or not.
        CoreDef::set_debug(true);
        // The switched-off state belongs to the model, so a second model tries again, fails again
        // and logs once more. It reads the 1234.5678 cell first, and that is the number its
        // message names.
        FailingModel second(nullptr, df);
        QCOMPARE(second.at(1, 0).toString(), QStringLiteral("1234.5678"));
        QCOMPARE(second.at(0, 0).toString(), QStringLiteral("3.0"));
        QCOMPARE(second.calls, 1);
        log = log_since_mark();
        // Two, because the log is read from the same mark again and so still contains the entry of
        // the first model.
        QCOMPARE(log.count(QStringLiteral("Could not format number ")), 2);
        QVERIFY(log.contains(QStringLiteral("Could not format number 1234.5678  Will skip formatting all numbers")));

        // A model built afterwards formats again.
        VNTTM fresh(nullptr, df);
        // "3" and not "3.0" proves that the value went through the formatter again.
        QCOMPARE(fresh.data(fresh.index(0, 0)).toString(), QStringLiteral("3"));
        QVERIFY(fresh.format_numbers());
    }

    // ---- roles and empty frames

    void other_roles_data() {
        QTest::addColumn<int>("role");
        // Every role here must go unanswered for cells. DisplayRole and TextAlignmentRole are
        // absent because cells do answer them.
        for (int r : {int(Qt::DecorationRole), int(Qt::EditRole), int(Qt::ToolTipRole), int(Qt::StatusTipRole),
                      int(Qt::WhatsThisRole), int(Qt::SizeHintRole), int(Qt::FontRole), int(Qt::BackgroundRole),
                      int(Qt::ForegroundRole), int(Qt::CheckStateRole), int(Qt::AccessibleTextRole),
                      int(Qt::UserRole), int(Qt::UserRole + 7)})
            QTest::newRow(qPrintable(QString::number(r))) << r;
    }
    void other_roles() {
        QFETCH(int, role);
        const DataFrame df = abcd();
        VNTTM m(worksheet(df));
        for (int c = 0; c < 4; ++c) QVERIFY(!m.data(m.index(0, c), role).isValid());
        // DecorationRole is left out of the header check because a horizontal header answers it
        // with the type icon.
        if (role != Qt::DecorationRole) {
            QVERIFY(!m.headerData(0, Qt::Horizontal, role).isValid());
            QVERIFY(!m.headerData(0, Qt::Vertical, role).isValid());
        }
    }

    void zero_rows() {
        // The false condition gives a result with three typed columns and no rows, so the column
        // count and the row count can be checked apart from each other.
        const DataFrame df = frame(QStringLiteral("SELECT 1::BIGINT AS a, 'x' AS b, 2.5 AS c WHERE false"));
        QCOMPARE(df.row_count(), 0);
        for (const bool bound : {false, true}) {
            std::unique_ptr<ProbeModel> m = bound ? std::make_unique<ProbeModel>(worksheet(df))
                                                  : std::make_unique<ProbeModel>(nullptr, df);
            QAbstractItemModelTester t(m.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
            QCOMPARE(m->rowCount(), 0);
            QCOMPARE(m->columnCount(), 3);
            QVERIFY(!m->at(0, 0, Qt::TextAlignmentRole).isValid());
            QVERIFY(!m->at(0, 0).isValid());
            // Without rows the headers are silent as well: no caption, icon or alignment, although
            // the model still reports three columns.
            for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::TextAlignmentRole)})
                for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical})
                    for (int s : {0, 1, 2}) QVERIFY(!m->headerData(s, o, role).isValid());
            // The column exists in the frame, but with no rows the lookup still gives -1. A caller
            // cannot take -1 as proof that the name is unknown.
            QCOMPARE(m->get_column_index(QStringLiteral("a")), -1);
        }
    }

    void get_column_index() {
        const DataFrame df = frame(QStringLiteral("SELECT 1 AS a, 2 AS b, 3 AS c, 4 AS d, 5 AS e, 6 AS f"));
        // View order reversed: lookups stay on frame positions.
        VNTTM m(worksheet(df, entries(QStringLiteral("5,4,3,2,1,0"), {})));
        // Column e is shown at view 1 here, yet the answer is 4, its place in the frame. The
        // result must not be used as a view column without mapping it first.
        QCOMPARE(m.get_column_index(QStringLiteral("e")), 4);
        QCOMPARE(m.get_column_index(QStringLiteral("f")), 5);
        QCOMPARE(m.get_column_index(QStringLiteral("E")), -1);  // exact label
        QCOMPARE(m.get_column_index(QStringLiteral("a")), 0);
        QCOMPARE(m.get_column_index(QStringLiteral("zz")), -1);
        QCOMPARE(m.get_column_index(QString()), -1);
        m.delete_();
        QCOMPARE(m.get_column_index(QStringLiteral("a")), -1);
    }

    // ---- headers

    void sort_arrows_data() {
        QTest::addColumn<QVariantList>("steps");
        QTest::addColumn<QStringList>("captions");  // of a, b, c, d, 5
        const QStringList abc{"a", "b", "c"};
        // The number of arrows is the column's rank in the sort and the direction is its flag:
        // down for ascending, up for descending. So b, second and descending, reads "↑↑b", and the
        // unsorted d and 5 stay bare.
        QTest::newRow("flags true false true") << QVariantList{sort_step(abc, QVariantList{true, false, true})}
                                               << QStringList{"↓a", "↑↑b", "↓↓↓c", "d", "5"};
        QTest::newRow("flags as bool list")
            << QVariantList{sort_step(abc, QVariant::fromValue(QList<bool>{true, false, true}))}
            << QStringList{"↓a", "↑↑b", "↓↓↓c", "d", "5"};
        QTest::newRow("no flags") << QVariantList{sort_step(abc)} << QStringList{"↓a", "↓↓b", "↓↓↓c", "d", "5"};
        // Two flags for three columns: the flags are dropped as a whole and not filled up, so a
        // and b also show ascending although both flags say false.
        QTest::newRow("short flags") << QVariantList{sort_step(abc, QVariantList{false, false})}
                                     << QStringList{"↓a", "↓↓b", "↓↓↓c", "d", "5"};
        QTest::newRow("empty flags") << QVariantList{sort_step(abc, QVariantList{})}
                                     << QStringList{"↓a", "↓↓b", "↓↓↓c", "d", "5"};
        // Only the first sort step is drawn. Columns d and b of the second step get no arrows, and
        // a keeps its single one.
        QTest::newRow("two sort steps")
            << QVariantList{sort_step(QStringList{"a"}, QVariantList{false}),
                            sort_step(QStringList{"d", "b"}, QVariantList{true, true})}
            << QStringList{"↑a", "b", "c", "d", "5"};
        QTest::newRow("other step first") << QVariantList{QVariantMap{{"type", "RUN_FILTER"}},
                                                          sort_step(QStringList{"c"}, QVariantList{false})}
                                          << QStringList{"a", "b", "↑c", "d", "5"};
        // The sort list holds the number 5 and the frame has a column labelled "5"; they match as
        // text. The number comes first and is descending, so it gets one up arrow, and a gets two
        // down arrows.
        QTest::newRow("numeric label") << QVariantList{sort_step(QVariantList{5, QStringLiteral("a")},
                                                                 QVariantList{false, true})}
                                       << QStringList{"↓↓a", "b", "c", "d", "↑5"};
        // For a repeated column the first mention counts: b is first and descending, giving "↑b".
        // The later ascending mention is ignored, and a keeps rank two.
        QTest::newRow("listed twice") << QVariantList{sort_step(QStringList{"b", "a", "b"},
                                                                QVariantList{false, true, true})}
                                      << QStringList{"↓↓a", "↑b", "c", "d", "5"};
        QTest::newRow("no sort step") << QVariantList{QVariantMap{{"type", "RUN_FILTER"}}}
                                      << QStringList{"a", "b", "c", "d", "5"};
        QTest::newRow("sort step without columns") << QVariantList{QVariantMap{{"type", "SORT"}}}
                                                   << QStringList{"a", "b", "c", "d", "5"};
    }
    void sort_arrows() {
        QFETCH(QVariantList, steps);
        QFETCH(QStringList, captions);
        const DataFrame df = frame(QStringLiteral("SELECT 1 AS a, 2 AS b, 3 AS c, 4 AS d, 5 AS \"5\""));
        VNTTM m(worksheet(df, {}, steps_of(steps)));
        for (int c = 0; c < 5; ++c) QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), captions[c]);
        // Arrows follow the column into its view position.
        VNTTM moved(worksheet(df, entries(QStringLiteral("4,1,2,3,0"), {}), steps_of(steps)));
        QCOMPARE(moved.headerData(4, Qt::Horizontal).toString(), captions[0]);
        QCOMPARE(moved.headerData(0, Qt::Horizontal).toString(), captions[4]);
        // No worksheet, no arrows.
        VNTTM bare(nullptr, df);
        QCOMPARE(bare.headerData(0, Qt::Horizontal).toString(), QStringLiteral("a"));
    }

    void icon_prefixes_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        // The rows probe type names as case-sensitive prefixes: "objectify" still counts as
        // object, "objec" is too short, and "Int64" with a capital has no icon.
        QTest::newRow("object") << "object" << "txt";
        QTest::newRow("object longer") << "objectify" << "txt";
        QTest::newRow("object short") << "objec" << "none";
        QTest::newRow("int64") << "int64" << "int";
        QTest::newRow("int8") << "int8" << "int";
        QTest::newRow("uint8") << "uint8" << "int";
        QTest::newRow("uint64") << "uint64" << "int";
        QTest::newRow("Int64 capital") << "Int64" << "none";
        QTest::newRow("UInt8 capital") << "UInt8" << "none";
        QTest::newRow("interval") << "interval" << "int";  // begins with "int"
        QTest::newRow("float64") << "float64" << "float";
        QTest::newRow("float16") << "float16" << "float";
        QTest::newRow("Float64 capital") << "Float64" << "none";
        QTest::newRow("datetime") << "datetime64[ns]" << "date";
        QTest::newRow("datetime tz") << "datetime64[ns, UTC]" << "date";
        // The prefix for dates is longer than "date", so a plain date type gets no icon while both
        // datetime64 forms do.
        QTest::newRow("date only") << "date" << "none";
        QTest::newRow("bool") << "bool" << "bool";
        QTest::newRow("boolean") << "boolean" << "bool";
        QTest::newRow("timedelta") << "timedelta64[ns]" << "none";
        QTest::newRow("category") << "category" << "none";
        QTest::newRow("string") << "string" << "none";
        QTest::newRow("empty") << "" << "none";
    }
    void icon_prefixes() {
        QFETCH(QString, type);
        QFETCH(QString, icon);
        // A type without an icon comes back as a null QIcon. It is turned into an invalid variant
        // below so that icon_name() reports "none" and not "?".
        const QIcon i = VNTTM::type_icon(type);
        QCOMPARE(icon_name(i.isNull() ? QVariant() : QVariant(i)), icon);
    }

    void icons_by_column_type() {
        const DataFrame df = frame(QStringLiteral(
            "SELECT 1::BIGINT AS i, 1::UTINYINT AS u, 1.5::DOUBLE AS d, 1.5::FLOAT AS f, 'x' AS s, TRUE AS b, "
            "TIMESTAMP '2023-01-01' AS t, TIMESTAMPTZ '2023-01-01 00:00:00+00' AS tz, INTERVAL 1 DAY AS iv, "
            "[1, 2] AS l"));
        // In the order of the SELECT list. The interval column has no icon, because its type name
        // starts with "timedelta64", and the list column counts as object and gets the text icon.
        const QStringList expected{"int", "int", "float", "float", "txt", "bool", "date", "date", "none", "txt"};
        VNTTM m(nullptr, df);
        for (int c = 0; c < df.column_count(); ++c)
            QCOMPARE(icon_name(m.headerData(c, Qt::Horizontal, Qt::DecorationRole)), expected[c]);
        // Read at every request: a theme change shows at once.
        const qint64 light = icons_glbl().int_icon.cacheKey();
        icons_glbl().is_dark_mode = true;
        icons_glbl().reset_icons();
        const QVariant dark = m.headerData(0, Qt::Horizontal, Qt::DecorationRole);
        QCOMPARE(dark.value<QIcon>().cacheKey(), icons_glbl().int_icon.cacheKey());
        QVERIFY(dark.value<QIcon>().cacheKey() != light);
        // The icon store is global, so the light theme is put back for the tests that run later.
        icons_glbl().is_dark_mode = false;
        icons_glbl().reset_icons();
        // Vertical headers have no icon.
        QVERIFY(!m.headerData(0, Qt::Vertical, Qt::DecorationRole).isValid());
    }

    void hidden_column_header() {
        const DataFrame df = abcd();
        // The sort covers c and d, and c is hidden. Column d must keep its two arrows: ranks come
        // from the sort step, and hiding a column does not renumber the rest.
        VNTTM m(worksheet(df, entries(QStringLiteral("0,1,2,3"), QStringLiteral("0010")),
                          steps_of({sort_step(QStringList{"c", "d"})})));
        QCOMPARE(m.headerData(2, Qt::Horizontal).toString(), QString());
        QVERIFY(!m.headerData(2, Qt::Horizontal, Qt::DecorationRole).isValid());
        QCOMPARE(m.headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
        QCOMPARE(m.headerData(3, Qt::Horizontal).toString(), QStringLiteral("↓↓d"));
        QCOMPARE(m.data(m.index(0, 2)).toString(), QString());
        QCOMPARE(m.data(m.index(0, 2), Qt::TextAlignmentRole).toInt(), kRight);
    }

    // Preview: no type icons; captions and arrows as usual.
    void preview_flag() {
        const DataFrame df = abcd();
        VNTTM preview(nullptr, df, false);
        // The frame argument is left empty, since the worksheet supplies it; only the last
        // argument differs from an ordinary bound model.
        VNTTM bound(worksheet(df, {}, steps_of({sort_step(QStringList{"b"}, QVariantList{false})})), std::nullopt,
                    false);
        for (int c = 0; c < 4; ++c) {
            QVERIFY(!preview.headerData(c, Qt::Horizontal, Qt::DecorationRole).isValid());
            QVERIFY(!bound.headerData(c, Qt::Horizontal, Qt::DecorationRole).isValid());
        }
        QCOMPARE(preview.headerData(1, Qt::Horizontal).toString(), QStringLiteral("b"));
        QCOMPARE(bound.headerData(1, Qt::Horizontal).toString(), QStringLiteral("↑b"));
        QCOMPARE(preview.data(preview.index(0, 1)).toString(), QStringLiteral("2.5"));
    }

    void row_labels() {
        const DataFrame df = frame(QStringLiteral("SELECT i AS v FROM range(3) t(i)"));
        // The only column is hidden, which must not affect the row labels.
        VNTTM m(worksheet(df, entries(QStringLiteral("0"), QStringLiteral("1"))));
        QCOMPARE(m.headerData(0, Qt::Vertical).toString(), QStringLiteral("0"));
        QCOMPARE(m.headerData(2, Qt::Vertical).toString(), QStringLiteral("2"));
        QCOMPARE(m.headerData(3, Qt::Vertical).toString(), QString());
        QCOMPARE(m.headerData(-1, Qt::Vertical).toString(), QString());
        QVERIFY(!m.headerData(0, Qt::Vertical, Qt::TextAlignmentRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Vertical, Qt::DecorationRole).isValid());
        // A sorted frame keeps positions as labels, as the worksheet's frames do.
        const DataFrame sorted = df.sort_values({QStringLiteral("v")}, {false});
        VNTTM s(nullptr, sorted);
        // The largest value, 2, is now in the first row, but the label there is "0": labels count
        // rows as shown and do not travel with the data.
        QCOMPARE(s.headerData(0, Qt::Vertical).toString(), QStringLiteral("0"));
        QCOMPARE(s.data(s.index(0, 0)).toString(), QStringLiteral("2"));
    }

    // ---- a real view across delete_()

    void table_view_after_delete() {
        const DataFrame df = frame(QStringLiteral(
            "SELECT i AS id, i / 3 AS x, 'row ' || i AS name, TIMESTAMP '2020-01-01' + to_seconds(i) AS t "
            "FROM range(5000) t(i)"));
        VNTTM model(worksheet(df, entries(QStringLiteral("0,2,1,3"), QStringLiteral("0001")),
                              steps_of({sort_step(QStringList{"id"}, QVariantList{true})})));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Declared after the model and the tester, so the view is destroyed first and never
        // outlives the model it shows.
        QTableView view;
        view.resize(600, 400);
        view.setModel(&model);
        view.show();
        // Only an exposed window has laid out its headers and viewport; the calls below depend on
        // real geometry and painting.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.horizontalHeader()->count(), 4);
        QCOMPARE(view.verticalHeader()->count(), 5000);
        view.scrollToBottom();
        // The current cell, the selection and the scroll position all lie near the last of 5000
        // rows, so the view remembers places that no longer exist once the model is released.
        view.setCurrentIndex(model.index(4999, 2));
        view.selectionModel()->select(model.index(4998, 1), QItemSelectionModel::Select);
        QVERIFY(!view.grab().isNull());
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("↓id"));

        model.delete_();
        // A repaint request and scroll changes right after the release make the view ask the model
        // again. Any path that still used the released frame would show up here or in the grab
        // below.
        view.viewport()->update();
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        QVERIFY(!view.grab().isNull());
        // Lets queued layout and paint events run before the state is checked.
        QTest::qWait(20);
        QCOMPARE(view.horizontalHeader()->count(), 0);
        QCOMPARE(view.verticalHeader()->count(), 0);
        // The selection model drops its current cell and its selection on a model reset. If the
        // reset signals were missing, both would still point into the old 5000 rows.
        QVERIFY(!view.currentIndex().isValid());
        QVERIFY(!view.selectionModel()->hasSelection());
        view.scrollToTop();
        QVERIFY(!view.grab().isNull());
        QCOMPARE(model.rowCount(), 0);
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the moc output has
// to be included below; without it the meta-object code would be missing at link time.
VNT_TEST_MAIN(TestGridModel)
#include "test_grid_model.moc"
