// describe(), pivot_table() and the group-by step against pandas run on the same file in a /usr/bin/python3 child:
// every cell, column name, order and dtype; every numeric storage describe() reads (NaN counted as missing); every
// aggregation of the pivot with missing keys, labels and values; the pivot's refusals; skews and mean absolute
// deviations of values with a large offset; keys named like the statements' own names.
#include "frame_dump.h"
#include "test_common.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>

using namespace vantoracore;

namespace {

// pandas' frame for `mode` ("describe" or "pivot" with `spec`) over the CSV at `path`, index reset: column
// names, dtype names and rows (NaN as null, infinities as their texts, other texts as str()).
const char* kPandas = R"PY(
import sys, json, math
import pandas as pd
mode, path, spec = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
df = pd.read_csv(path)
if mode == 'describe':
    out = df.describe().reset_index()
elif mode in ('group_by', 'exact_group_by', 'exact_pivot'):
    import warnings
    from fractions import Fraction
    warnings.simplefilter('ignore', FutureWarning)  # 1.5's word on mad
    # pandas' skew and mad worked out exactly, in fractions rounded once: the skew's moments about the exact mean
    # (where pandas' mean, one double, cannot hold the spread, pandas' own skew is off by tens of percent); mad
    # about pandas' mean, the plain sum over the count (that sum correctly rounded; pandas' own rounds at each value).
    def centred(s, exact_mean=False):
        x = [float(v) for v in s.dropna()]
        if not x: return x, []
        m = sum((Fraction(v) for v in x), Fraction(0)) / len(x) if exact_mean else Fraction(math.fsum(x) / len(x))
        return x, [Fraction(v) - m for v in x]
    def skew(s):
        x, d = centred(s, True)
        n = len(x)
        if n < 3: return math.nan
        m2, m3 = float(sum(t * t for t in d)), float(sum(t ** 3 for t in d))
        m2, m3 = (0.0 if abs(m2) < 1e-14 else m2), (0.0 if abs(m3) < 1e-14 else m3)
        return 0.0 if m2 == 0 else (n * (n - 1) ** 0.5 / (n - 2)) * (m3 / m2 ** 1.5)
    def mad(s):
        x, d = centred(s)
        return float(sum(abs(t) for t in d) / len(d)) if d else math.nan
    exact = {'skew': skew, 'mad': mad}
    if mode == 'exact_pivot':
        out = pd.pivot_table(df, values=spec['values'], index=spec['index'], columns=spec['columns'],
                             aggfunc=exact[spec['aggfunc']]).reset_index()
    else:
        codes = [exact[c] for c in spec['codes']] if mode == 'exact_group_by' else spec['codes']
        out = df.groupby(spec['keys'])[spec['values']].agg(codes)
        out.columns = [spec['values'] + '_' + c for c in spec['codes']]
        out = out.reset_index()
else:
    out = pd.pivot_table(df, values=spec['values'], index=spec['index'], columns=spec['columns'],
                         aggfunc=spec['aggfunc']).reset_index()
def cell(v):
    if isinstance(v, float):
        if math.isnan(v): return None
        if math.isinf(v): return 'inf' if v > 0 else '-inf'
        return v
    if isinstance(v, int) and not isinstance(v, bool): return v
    return str(v)
sys.stdout.write(json.dumps({'columns': [str(c) for c in out.columns], 'dtypes': [str(t) for t in out.dtypes],
    'rows': [[cell(v) for v in row] for row in out.itertuples(index=False)]}))
)PY";

QJsonObject pandas(const QString& mode, const QString& path, const QJsonObject& spec = {}) {
    const vnt_test::Run py = vnt_test::run_process(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPandas), mode, path,
                                                  QString::fromUtf8(QJsonDocument(spec).toJson(QJsonDocument::Compact))}, vnt_test::ms(120000));
    if (!py.ok()) {
        qWarning("pandas failed: %s", qPrintable(py.failure()));
        return {};
    }
    return QJsonDocument::fromJson(py.out).object();
}

// Our frame against pandas': names (pandas' "index" is describe's label column), dtypes, then each cell
// (numbers within 1e-9 relative, texts exactly, null for NaN). Empty when they agree.
QString mismatch(const DataFrame& df, const QJsonObject& exp) {
    if (exp.isEmpty()) return QStringLiteral("no pandas result");
    const QJsonArray cols = exp.value("columns").toArray(), dtypes = exp.value("dtypes").toArray(), rows = exp.value("rows").toArray();
    QStringList names;
    for (const QJsonValue& c : cols) names << (c.toString() == QLatin1String("index") ? DataFrame::describe_label_column() : c.toString());
    if (df.columns() != names) return QStringLiteral("columns [%1] vs [%2]").arg(df.columns().join(','), names.join(','));
    for (int c = 0; c < cols.size(); ++c)
        if (df.dtype_name(c) != dtypes[c].toString())
            return QStringLiteral("dtype of %1: %2 vs %3").arg(names[c], df.dtype_name(c), dtypes[c].toString());
    if (df.row_count() != rows.size()) return QStringLiteral("%1 rows vs %2").arg(df.row_count()).arg(rows.size());
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < cols.size(); ++c) {
            const QJsonValue e = rows[r].toArray()[c];
            const QString at = QStringLiteral("row %1 column '%2': ").arg(r).arg(names[c]);
            if (e.isNull()) {
                if (!df.is_null(r, c)) return at + df.value_text(r, c) + QStringLiteral(" vs missing");
            } else if (e.isDouble()) {
                bool ok = false;
                const double got = df.value_text(r, c).toDouble(&ok);
                const double want = e.toDouble();
                if (!ok || df.is_null(r, c) || std::fabs(got - want) > 1e-9 * std::max(1.0, std::fabs(want)))
                    return at + df.value_text(r, c) + QStringLiteral(" vs ") + QString::number(want, 'g', 17);
            } else if (df.value_text(r, c) != e.toString()) {
                return at + QStringLiteral("'%1' vs '%2'").arg(df.value_text(r, c), e.toString());
            }
        }
    return {};
}

DataFrame load(const QString& path) {
    auto w = std::make_shared<WorksheetManager>();
    const OPResult r = w->load(LoadArgs{std::make_shared<LocalFileConnConf>(path), std::nullopt});
    if (!r.success) {
        qWarning("load failed: %s", qPrintable(r.msg.value_or(QString())));
        return {};
    }
    return w->ws()->df();
}

// The group-by step over `keys` with `codes` of column `values`.
StepOutcome group_by(const DataFrame& df, const QStringList& keys, const QString& values, const QStringList& codes) {
    VariantOrderedMap aggs;
    aggs.insert(values, QVariant(codes));
    return StepEngine::apply(df, Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QVariant(keys)},
                                                           {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(aggs)}}), {});
}

// Rows of a CSV from a generator: `n` rows of `row(i)` under `header`.
QString generated(const QString& header, int n, const std::function<QString(int)>& row) {
    QString text = header + QLatin1Char('\n');
    for (int i = 0; i < n; ++i) text += row(i) + QLatin1Char('\n');
    return text;
}

// The pivot's test data: missing keys, a missing label, a label seen only beside a missing key, a group whose
// values are all missing, an integer value column with gaps and a float one, a text column.
const char* kSales =
    "region,year,store,amount,qty,note\n"
    "north,2020,s1,10.5,3,ab\n"
    "north,2020,s2,4.25,,cd\n"
    "north,2021,s1,-2.5,7,ef\n"
    "north,2021,s1,8,1,gh\n"
    "south,2020,s2,,2,ij\n"
    "south,2020,s3,1.5,9,kl\n"
    "south,2021,s2,,,mn\n"
    "south,2021,s3,6.75,4,op\n"
    "east,2020,s1,3,5,qr\n"
    "east,2021,,12,6,st\n"
    ",2020,s9,100,100,uv\n"
    "west,,s1,50,50,wx\n"
    "west,2022,s3,0.5,8,yz\n"
    "east,2020,s1,2,2,za\n";

}  // namespace

class TestCoreStats : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

    QString write_csv(const QString& text) {
        static int n = 0;
        const QString path = temp.filePath(QStringLiteral("data%1.csv").arg(++n));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(text.toUtf8());
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(temp.isValid()); }

    // ---- describe ---------------------------------------------------------------------------------------

    void describe_equals_pandas_data() {
        QTest::addColumn<QString>("csv");
        QTest::newRow("ints, floats and texts with gaps")
            << "id,price,qty,name\n1,10.5,3,ann\n2,,4,bob\n3,7.25,,cy\n4,1e3,9,\n5,-2.5,1,ed\n6,0.125,12,fay\n";
        QTest::newRow("one row: no std") << "v,w\n5,2.5\n";
        QTest::newRow("two rows") << "a,b\n1,2.5\n3,-1\n";
        QTest::newRow("three rows, ties") << "a,b\n7,1.5\n7,1.5\n-2,8\n";
        QTest::newRow("narrow ints with negatives (counted)")
            << generated("a,b", 101, [](int i) { return QStringLiteral("%1,%2").arg(i % 7 - 3).arg(i % 2 ? QString() : QString::number(i % 5)); });
        QTest::newRow("wide ints (selected)")
            << generated("a", 250, [](int i) { return QString::number((static_cast<qint64>(i) * 1000000007LL) % 99991 - 40000); });
        QTest::newRow("large ints")
            << generated("a", 64, [](int i) { return QString::number(1000000000000LL + i * 3); });
        QTest::newRow("floats close together")
            << generated("a", 200, [](int i) { return QString::number(1e9 + 0.001 * ((i * 37) % 200), 'f', 3); });
        QTest::newRow("infinities") << "v,w\n1,2\ninf,3\n3,-inf\n4,5\n";
        // The statement's own names for the row's place and its table, as columns: the rows stay in describe's order.
        QTest::newRow("columns named k, t and c0") << "k,t,c0\n5,1,-3\n9,2,8\n1,7,0.5\n";
    }
    void describe_equals_pandas() {
        QFETCH(QString, csv);
        const QString path = write_csv(csv);
        const DataFrame df = load(path);
        QVERIFY(df.is_valid());
        const QString why = mismatch(df.describe(), pandas(QStringLiteral("describe"), path));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // Every integer and float storage the frame holds: the same figures pandas gives for the same values, a
    // NaN of a float column counted as missing, a column with no value at all counting 0 and nothing else.
    void describe_reads_every_numeric_store() {
        const QString path = write_csv(QStringLiteral(
            "i8,i16,i32,i64,u8,u16,u32,u64,f32,f64,none\n"
            "-128,-30000,-2000000000,-9000000000000000000,0,0,0,18446744073709551000,0.5,1.25,\n"
            "127,30000,2000000000,9000000000000000000,255,65535,4294967295,18446744073709550000,-3.75,,\n"
            "5,7,9,11,13,17,19,10000000000000000000,2.25,-7.5,\n"
            ",,,,,,,42,,1e150,\n"
            "1,2,3,4,5,6,7,12345678901234567890,1024,-1e-300,\n"));
        const auto reference = pandas(QStringLiteral("describe"), path);
        ConnLease conn = engine_glbl().connect();
        const QString sql = QStringLiteral(
            "SELECT CAST(i8 AS TINYINT) AS i8, CAST(i16 AS SMALLINT) AS i16, CAST(i32 AS INTEGER) AS i32, "
            "CAST(i64 AS BIGINT) AS i64, CAST(u8 AS UTINYINT) AS u8, CAST(u16 AS USMALLINT) AS u16, "
            "CAST(u32 AS UINTEGER) AS u32, CAST(u64 AS UBIGINT) AS u64, CAST(f32 AS FLOAT) AS f32, "
            "coalesce(CAST(f64 AS DOUBLE), 'NaN'::DOUBLE) AS f64, CAST(none AS DOUBLE) AS none FROM read_csv(%1, all_varchar = true)")
                                .arg(sql::literal(path));
        MaterializeOptions opts;
        opts.detect_widening = true;
        const DataFrame df = engine_glbl().materialize(conn, SqlQuery{sql, {}}, opts);
        const QList<DType> stores = {DType::Int8,   DType::Int16,  DType::Int32,  DType::Int64,   DType::UInt8,
                                     DType::UInt16, DType::UInt32, DType::UInt64, DType::Float32, DType::Float64, DType::Float64};
        for (int c = 0; c < stores.size(); ++c) QVERIFY2(df.dtype(c) == stores[c], qPrintable(df.columns()[c]));
        QCOMPARE(df.null_count(9), qint64(0));  // a NaN, not a missing value, in the table
        const QString why = mismatch(df.describe(), reference);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // ---- pivot ------------------------------------------------------------------------------------------

    void pivot_equals_pandas_data() {
        QTest::addColumn<QStringList>("index");
        QTest::addColumn<QString>("columns");  // "" = none
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("aggfunc");
        for (const char* f : {"sum", "mean", "median", "min", "max", "count", "std", "var", "prod", "skew"}) {
            const QString code = QString::fromLatin1(f);
            QTest::addRow("region, year by store: %s of amount", f) << QStringList{"region", "year"} << "store" << "amount" << code;
            QTest::addRow("region by year: %s of qty (ints with gaps)", f) << QStringList{"region"} << "year" << "qty" << code;
            QTest::addRow("region, store: %s of qty", f) << QStringList{"region", "store"} << "" << "qty" << code;
        }
        for (const char* f : {"min", "max", "count"})
            QTest::addRow("store by region: %s of note (texts)", f) << QStringList{"store"} << "region" << "note" << QString::fromLatin1(f);
        QTest::newRow("year by region: sum of amount (number labels)") << QStringList{"year"} << "region" << "amount" << "sum";
        QTest::newRow("store by year: mean of qty (labels of an int column with a gap)") << QStringList{"store"} << "year" << "qty" << "mean";
    }
    void pivot_equals_pandas() {
        QFETCH(QStringList, index);
        QFETCH(QString, columns);
        QFETCH(QString, values);
        QFETCH(QString, aggfunc);
        const QString path = write_csv(QString::fromLatin1(kSales));
        const DataFrame df = load(path);
        QVERIFY(df.is_valid());
        PivotSpec spec;
        for (const QString& c : index) spec.index.push_back(c);
        if (!columns.isEmpty()) spec.columns = columns;
        spec.values = values;
        spec.aggfunc = aggfunc;
        const QJsonObject js{{"index", QJsonArray::fromStringList(index)},
                             {"columns", columns.isEmpty() ? QJsonValue() : QJsonValue(columns)},
                             {"values", values},
                             {"aggfunc", aggfunc}};
        const QString why = mismatch(df.pivot_table(spec), pandas(QStringLiteral("pivot"), path, js));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // Column names the pivot's own query might use for itself, as keys, labels and values.
    void pivot_with_names_of_its_own_kind() {
        const QString path = write_csv(QStringLiteral("k1,k0,label,cell,rowid\n"
                                                      "a,x,cell,1.5,1\n"
                                                      "a,y,label,2,2\n"
                                                      "b,x,k2,4,3\n"
                                                      "b,x,cell,8,4\n"
                                                      "a,x,cell,16,5\n"));
        const DataFrame df = load(path);
        QVERIFY(df.is_valid());
        for (const QStringList& index : {QStringList{"k1", "k0"}, QStringList{"k0", "k1"}, QStringList{"rowid"}}) {
            PivotSpec spec{{}, QStringLiteral("label"), QStringLiteral("cell"), QStringLiteral("sum")};
            for (const QString& c : index) spec.index.push_back(c);
            const QJsonObject js{{"index", QJsonArray::fromStringList(index)}, {"columns", "label"}, {"values", "cell"}, {"aggfunc", "sum"}};
            const QString why = mismatch(df.pivot_table(spec), pandas(QStringLiteral("pivot"), path, js));
            QVERIFY2(why.isEmpty(), qPrintable(index.join(',') + QStringLiteral(": ") + why));
        }
    }

    // Integer sums and products that leave int64's range in some cell are floats (pandas would wrap them).
    void pivot_past_int64_data() {
        QTest::addColumn<QString>("columns");  // "" = none
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("aggfunc");
        QTest::addColumn<QString>("dump");
        QTest::newRow("prod") << "" << "v" << "prod" << "k:object | v:float64\na | 1e+24\nb | 3.0";
        QTest::newRow("prod by label") << "l" << "w" << "prod"
                                       << "k:object | x:float64 | y:float64\na | 2.1267647932558654e+37 | 1.0\nb | 3.0 | NA";
        QTest::newRow("sum") << "" << "w" << "sum" << "k:object | w:float64\na | 9.223372036854776e+18\nb | 3.0";
        QTest::newRow("sum in range") << "" << "v" << "sum" << "k:object | v:int64\na | 300000000\nb | 3";
    }
    void pivot_past_int64() {
        QFETCH(QString, columns);
        QFETCH(QString, values);
        QFETCH(QString, aggfunc);
        QFETCH(QString, dump);
        const DataFrame df = load(write_csv(QStringLiteral("k,l,v,w\na,x,100000000,4611686018427387904\na,x,100000000,4611686018427387904\n"
                                                           "a,y,100000000,1\nb,x,3,3\n")));
        QVERIFY(df.is_valid());
        PivotSpec spec{{QStringLiteral("k")}, std::nullopt, values, aggfunc};
        if (!columns.isEmpty()) spec.columns = columns;
        QCOMPARE(vnt_test::dump(df.pivot_table(spec)), dump);
    }

    // Integer sums and products stay exact while every cell fits int64; past it each cell is its exact total
    // correctly rounded.
    void pivot_exact_integers_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("columns");  // "" = none
        QTest::addColumn<QString>("aggfunc");
        QTest::addColumn<QString>("dump");
        const QString threes = generated("k,l,v", 45, [](int i) { return QStringLiteral("%1,x,3").arg(i < 39 ? "a" : "b"); });
        QTest::newRow("3^39 inside int64") << threes << "" << "prod" << "k:object | v:int64\na | 4052555153018976267\nb | 729";
        QTest::newRow("3^39 by label") << threes << "l" << "prod" << "k:object | x:int64\na | 4052555153018976267\nb | 729";
        const QString past = generated("k,l,v", 45, [](int) { return QStringLiteral("a,x,3"); }) + QStringLiteral("b,x,5\n");
        QTest::newRow("3^45 past int64") << past << "" << "prod" << "k:object | v:float64\na | 2.9543127065508336e+21\nb | 5.0";
        QTest::newRow("sum of exactly 2^63 - 1")
            << "k,l,v\na,x,4611686018427387904\na,x,4611686018427387903\nb,y,-4611686018427387904\nb,y,-4611686018427387904\n"
            << "" << "sum" << "k:object | v:int64\na | 9223372036854775807\nb | -9223372036854775808";
        QTest::newRow("sum past int64, each cell rounded once")
            << "k,l,v\na,x,4611686018427387904\na,x,4611686018427387904\na,x,1025\na,x,1024\nb,x,9007199254740993\nb,x,1\n"
            << "l" << "sum" << "k:object | x:float64\na | 9.223372036854778e+18\nb | 9007199254740994.0";
        // Deviations and variances of integers from their exact value, rounded once: close values past 2^53
        // lose their digits as doubles.
        const QString ns = "k,l,v\na,x,1735000000000000000\na,x,1735000000000000999\nb,x,5\nb,y,7\nb,y,10\n";
        QTest::newRow("std of epoch nanoseconds 999 apart") << ns << "" << "std" << "k:object | v:float64\na | 706.399674405361\nb | 2.516611478423583";
        QTest::newRow("var of epoch nanoseconds 999 apart by label")
            << ns << "l" << "var" << "k:object | x:float64 | y:float64\na | 499000.5 | NA\nb | NA | 4.5";
        const QString pair = "k,l,v\na,x,4611686018427387904\na,x,4611686018427387903\n";
        QTest::newRow("std of 2^62 and 2^62 - 1") << pair << "" << "std" << "k:object | v:float64\na | 0.7071067811865476";
        QTest::newRow("var of 2^62 and 2^62 - 1") << pair << "l" << "var" << "k:object | x:float64\na | 0.5";
        // On either side of the range whose shifted squares fit BIGINT (3037000499), and unsigned values near 2^64.
        QTest::newRow("std of a range of 3037000499") << "k,l,v\na,x,1\na,x,3037000500\na,x,2\n" << "" << "std"
                                                      << "k:object | v:float64\na | 1753413055.3380027";
        QTest::newRow("var of a range of 3037000500") << "k,l,v\na,x,0\na,x,3037000500\na,x,2\n" << "" << "var"
                                                      << "k:object | v:float64\na | 3.074457343642083e+18";
        QTest::newRow("std of unsigned values near 2^64")
            << "k,l,v\na,x,18446744073709551615\na,x,18446744073709551000\na,x,18446744073709551613\n" << "l" << "std"
            << "k:object | x:float64\na | 354.4944757444512";
    }
    void pivot_exact_integers() {
        QFETCH(QString, csv);
        QFETCH(QString, columns);
        QFETCH(QString, aggfunc);
        QFETCH(QString, dump);
        const DataFrame df = load(write_csv(csv));
        QVERIFY(df.is_valid());
        PivotSpec spec{{QStringLiteral("k")}, std::nullopt, QStringLiteral("v"), aggfunc};
        if (!columns.isEmpty()) spec.columns = columns;
        QCOMPARE(vnt_test::dump(df.pivot_table(spec)), dump);
    }

    // A value column named like an index column in any case keeps both: it takes the first free "_<n>".
    void pivot_names_meeting_the_index_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QStringList>("index");
        QTest::addColumn<QString>("columns");  // "" = none
        QTest::addColumn<QString>("dump");
        QTest::newRow("a label named as an index column, other case")
            << "a,b,v\ny,A,1\nx,c,2\n" << QStringList{"a"} << "b" << "a:object | A_1:float64 | c:float64\nx | NA | 2.0\ny | 1.0 | NA";
        QTest::newRow("labels named as two index columns and a first free name")
            << "a,a_1,b,v\ny,p,a,1\nx,q,a_1,2\n" << QStringList{"a", "a_1"} << "b"
            << "a:object | a_1:object | a_2:float64 | a_1_1:float64\nx | q | NA | 2.0\ny | p | 1.0 | NA";
        QTest::newRow("values that are an index column") << "a,v\n2,1\n1,2\n2,3\n" << QStringList{"a"} << ""
                                                         << "a:int64 | a_1:int64\n1 | 1\n2 | 4";
    }
    void pivot_names_meeting_the_index() {
        QFETCH(QString, csv);
        QFETCH(QStringList, index);
        QFETCH(QString, columns);
        QFETCH(QString, dump);
        const DataFrame df = load(write_csv(csv));
        QVERIFY(df.is_valid());
        PivotSpec spec{{}, std::nullopt, columns.isEmpty() ? index.first() : QStringLiteral("v"), QStringLiteral("sum")};
        for (const QString& c : index) spec.index.push_back(c);
        if (!columns.isEmpty()) spec.columns = columns;
        QCOMPARE(vnt_test::dump(df.pivot_table(spec)), dump);
    }

    // 0.0 and -0.0 are one key or label, given as its first row holds it (pandas keeps the first seen).
    void pivot_keys_and_labels_of_signed_zeros_data() {
        QTest::addColumn<QString>("columns");  // "" = none
        QTest::addColumn<QString>("dump");
        QTest::newRow("keys") << "" << "m:float64 | v:int64\n-0.0 | 7\n1.5 | 3";
        QTest::newRow("keys and labels") << "p" << "m:float64 | 0.0:float64 | 1.5:float64\n-0.0 | 7.0 | NA\n1.5 | NA | 3.0";
    }
    void pivot_keys_and_labels_of_signed_zeros() {
        QFETCH(QString, columns);
        QFETCH(QString, dump);
        ConnLease c = engine_glbl().connect();
        const DataFrame df = engine_glbl().materialize(
            c, SqlQuery{QStringLiteral("SELECT * FROM (VALUES (-0.0::DOUBLE, 0.0::DOUBLE, 1::BIGINT), (0.0::DOUBLE, -0.0::DOUBLE, 2), "
                                       "(1.5::DOUBLE, 1.5::DOUBLE, 3), (0.0::DOUBLE, 0.0::DOUBLE, 4)) t(m, p, v)"),
                        {}});
        PivotSpec spec{{QStringLiteral("m")}, std::nullopt, QStringLiteral("v"), QStringLiteral("sum")};
        if (!columns.isEmpty()) spec.columns = columns;
        QCOMPARE(vnt_test::dump(df.pivot_table(spec)), dump);
    }

    // ---- moments of values with an offset -----------------------------------------------------------------

    // Skews (and the group-by's mean absolute deviations) of values with a large offset: epoch seconds a few steps
    // apart, a group shifted far below the others with quarter steps, epoch nanoseconds as doubles, ties (pandas: 0
    // from three rows), groups of two and one rows (no skew), a group without values and a row without a key. The
    // group-by and the pivot, with and without labels, give pandas' values within 1e-9, worked out exactly (DuckDB's
    // skewness() gave NaN for the epoch seconds and 0 for the shifted group, where pandas gives 1.62 and 2.49).
    void moments_with_an_offset_equal_pandas_data() {
        QTest::addColumn<QString>("kind");  // "group_by" or "pivot"
        QTest::addColumn<QString>("columns");  // the pivot's labels, "" = none
        QTest::addColumn<QString>("values");
        QTest::addColumn<QStringList>("codes");  // the group-by's; the pivot takes the first
        // pandas_too: pandas' own sums are exact there, so its values are the same. Not its skews: its mean (one
        // double) misses the exact one by up to half a unit, which moves them in the eighth digit here.
        QTest::addColumn<bool>("pandas_too");
        QTest::newRow("group-by skew and mad of floats") << "group_by" << "" << "v" << QStringList{"skew", "mad"} << false;
        QTest::newRow("group-by mad and skew of epoch seconds") << "group_by" << "" << "s" << QStringList{"mad", "skew"} << false;
        QTest::newRow("group-by mad of floats") << "group_by" << "" << "v" << QStringList{"mad"} << true;
        QTest::newRow("group-by mad of epoch seconds") << "group_by" << "" << "s" << QStringList{"mad"} << true;
        QTest::newRow("group-by skew of epoch nanoseconds") << "group_by" << "" << "w" << QStringList{"skew"} << false;
        QTest::newRow("pivot skew of floats") << "pivot" << "" << "v" << QStringList{"skew"} << false;
        QTest::newRow("pivot skew of epoch seconds by label") << "pivot" << "l" << "s" << QStringList{"skew"} << false;
        QTest::newRow("pivot skew of epoch nanoseconds by label") << "pivot" << "l" << "w" << QStringList{"skew"} << false;
    }
    void moments_with_an_offset_equal_pandas() {
        QFETCH(QString, kind);
        QFETCH(QString, columns);
        QFETCH(QString, values);
        QFETCH(QStringList, codes);
        QFETCH(bool, pandas_too);
        // v: epoch seconds in quarters and a group far below; s: whole epoch seconds, ten to a group
        // (a mean of 1700000008.8 that no double holds); w: epoch nanoseconds, past a double's digits.
        QString csv = QStringLiteral("k,l,v,s,w\n");
        const int steps[] = {0, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55};
        for (int i = 0; i < 10; ++i) {
            const QString label = i % 3 ? QStringLiteral("x") : QStringLiteral("y");
            csv += QStringLiteral("secs,%1,%2,%3,%4\n")
                       .arg(label, QString::number(1700000000 + 0.25 * steps[i], 'f', 2), QString::number(1700000000 + steps[i]),
                            QString::number(Q_INT64_C(1735000000000000000) + qint64(steps[i]) * 997 * 1001));
            csv += QStringLiteral("shifted,%1,%2,%3,%4\n")
                       .arg(label, QString::number(-3500000000.0 + 0.25 * steps[10 - i] * steps[10 - i], 'f', 4),
                            QString::number(-900000 - steps[i] * steps[i]), QString::number(i * i * i));
        }
        for (int i = 0; i < 4; ++i) csv += QStringLiteral("tie,x,1700000000.1,1700000000,1735000000000000999\n");
        csv += QStringLiteral("two,x,1700000000.5,1700000000,7\ntwo,x,1700000003,1700000009,9\none,x,1700000000,5,5\n"
                              "none,x,,,\nnone,y,,,\n,x,12,4,4\n");
        const QString path = write_csv(csv);
        const DataFrame df = load(path);
        QVERIFY(df.is_valid());
        DataFrame got;
        QJsonObject js;
        if (kind == QLatin1String("pivot")) {
            PivotSpec spec{{QStringLiteral("k")}, std::nullopt, values, codes.first()};
            if (!columns.isEmpty()) spec.columns = columns;
            js = QJsonObject{{"index", QJsonArray{"k"}}, {"columns", columns.isEmpty() ? QJsonValue() : QJsonValue(columns)},
                             {"values", values}, {"aggfunc", codes.first()}};
            got = df.pivot_table(spec);
        } else {
            const StepOutcome o = group_by(df, {QStringLiteral("k")}, values, codes);
            QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
            js = QJsonObject{{"keys", QJsonArray{"k"}}, {"values", values}, {"codes", QJsonArray::fromStringList(codes)}};
            got = o.df;
        }
        QString why = mismatch(got, pandas(QStringLiteral("exact_") + kind, path, js));
        QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("exact: ") + why));
        if (pandas_too) {
            why = mismatch(got, pandas(kind, path, js));
            QVERIFY2(why.isEmpty(), qPrintable(QStringLiteral("pandas: ") + why));
        }
    }

    // Keys named like the subqueries' and statements' own names: a float key named g (once refused: the
    // statement's subquery was named so), or like the names the layer takes for itself.
    void keys_named_like_the_statements_own_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("columns");  // the pivot's labels, "" = the group-by and the pivot without labels
        for (const char* key : {"g", "__vnt_sub", "__vnt_pivot_key_0", "__vnt_group_key_0", "v0"}) {
            QTest::addRow("float key %s", key) << QString::fromLatin1(key) << "";
            QTest::addRow("float key %s by label", key) << QString::fromLatin1(key) << "l";
        }
    }
    void keys_named_like_the_statements_own() {
        QFETCH(QString, key);
        QFETCH(QString, columns);
        const QString path = write_csv(key + QStringLiteral(",l,v\n1.5,a,4.5\n-0.0,b,2\n1.5,b,8\n0.0,a,1\n2.5,a,3\n"));
        const DataFrame df = load(path);
        QVERIFY(df.is_valid());
        PivotSpec spec{{key}, std::nullopt, QStringLiteral("v"), QStringLiteral("sum")};
        if (!columns.isEmpty()) spec.columns = columns;
        const QJsonObject js{{"index", QJsonArray{key}}, {"columns", columns.isEmpty() ? QJsonValue() : QJsonValue(columns)},
                             {"values", "v"}, {"aggfunc", "sum"}};
        QString why = mismatch(df.pivot_table(spec), pandas(QStringLiteral("pivot"), path, js));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        if (!columns.isEmpty()) return;
        const QStringList codes{QStringLiteral("sum"), QStringLiteral("mad")};
        const StepOutcome o = group_by(df, {key}, QStringLiteral("v"), codes);
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString())));
        why = mismatch(o.df, pandas(QStringLiteral("group_by"), path,
                                    QJsonObject{{"keys", QJsonArray{key}}, {"values", "v"}, {"codes", QJsonArray::fromStringList(codes)}}));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void pivot_refusals_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QStringList>("index");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("aggfunc");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const QString sales = QString::fromLatin1(kSales);
        const QString many = generated("g,id,v", 1001, [](int i) { return QStringLiteral("a,id%1,%2").arg(i).arg(i); });
        const QString just_enough = generated("g,id,v", 1000, [](int i) { return QStringLiteral("a,id%1,%2").arg(i).arg(i); });
        QTest::newRow("1001 labels") << many << QStringList{"g"} << "id" << "v" << "sum" << int(ErrorKind::ValueError)
                                     << "Column id has more than 1000 distinct values to pivot on";
        QTest::newRow("unknown aggregation") << sales << QStringList{"region"} << "store" << "amount" << "mode"
                                             << int(ErrorKind::ValueError) << "Unknown aggregation 'mode'";
        QTest::newRow("mean of texts") << sales << QStringList{"region"} << "store" << "note" << "mean" << int(ErrorKind::TypeError)
                                       << "Cannot compute mean of column note (object)";
        QTest::newRow("missing label column") << sales << QStringList{"region"} << "shop" << "amount" << "sum"
                                              << int(ErrorKind::KeyError) << "Column not found: shop";
        QTest::newRow("no index") << sales << QStringList{} << "store" << "amount" << "sum" << int(ErrorKind::ValueError)
                                  << "A pivot groups by 1 to 5 columns";
        // The limit itself is allowed.
        QTest::newRow("1000 labels") << just_enough << QStringList{"g"} << "id" << "v" << "sum" << -1 << QString();
    }
    void pivot_refusals() {
        QFETCH(QString, csv);
        QFETCH(QStringList, index);
        QFETCH(QString, columns);
        QFETCH(QString, values);
        QFETCH(QString, aggfunc);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const DataFrame df = load(write_csv(csv));
        QVERIFY(df.is_valid());
        PivotSpec spec{{}, columns, values, aggfunc};
        for (const QString& c : index) spec.index.push_back(c);
        try {
            const DataFrame p = df.pivot_table(spec);
            QCOMPARE(kind, -1);
            QCOMPARE(p.row_count(), qint64(1));
            QCOMPARE(p.column_count(), 1 + 1000);
            QCOMPARE(p.columns().mid(1, 3), (QStringList{"id0", "id1", "id10"}));
            QCOMPARE(p.value_text(0, p.column_index(QStringLiteral("id999"))), QStringLiteral("999"));
        } catch (const CoreError& e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.message(), message);
        }
        // No scratch table is left behind on the connection, whatever the outcome.
        ConnLease conn = engine_glbl().connect();
        const auto left = conn.query_rows(SqlQuery{QStringLiteral("SELECT count(*) FROM duckdb_tables() WHERE temporary"), {}});
        QCOMPARE(left.at(0).at(0).as_int(), qint64(0));
    }
};

VNT_TEST_MAIN(TestCoreStats)
#include "test_core_stats.moc"
