// Generated files (tests/differential/gen.py, Hypothesis) loaded through every road - the grid's load, the
// worker's, the exported pandas and Dask code - and compared cell by cell and kind by kind with pandas' own
// reading; grouped tables aggregated by the group-by step and the pivot against exact arithmetic; pipelines of
// steps over small tables (tests/differential/pipes.py) run by the grid's step engine and by the exported pandas
// and Dask code, compared with each other. The shapes of faults still open are the generators' OPEN_FAULTS: their
// differences are counted apart, not failed.
//
// `make test` runs a small seeded run. `make difftest` runs a long one through the same slots, knobs in the
// environment: VNT_DIFFTEST_SEED (first seed), VNT_DIFFTEST_LOADS / VNT_DIFFTEST_AGGS (files), VNT_DIFFTEST_BATCH
// (files per generated batch), VNT_DIFFTEST_BIG_EVERY (every n-th load file of a batch has rows past the sample, 0 none),
// VNT_DIFFTEST_PIPES / VNT_DIFFTEST_PIPE_BATCH (pipelines, and a batch of them), VNT_DIFFTEST_PIPE_CLUSTER (0: the
// pipelines' Dask code on Dask's own scheduler, not a local cluster), VNT_DIFFTEST_PIPE_DIR (run the pipeline kept in
// that folder), VNT_DIFFTEST_KEEP (a folder the files of new differences are copied to), VNT_DIFFTEST_SUMMARY (a JSON
// file of the counts and differences), VNT_DIFFTEST_GEN (another copy of the generators).
#include "codegen_cases.h"
#include "codepage_words.h"
#include "real_worker.h"
#include "sampling_fixture.h"
#include "test_common.h"
#include "test_shard.h"

#include "vantoracore/codegen.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/init.h"
#include "vantoracore/step.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <csignal>
#include <limits>
#include <map>
#include <unistd.h>

using namespace vantoracore;

namespace {

using vnt_test::grid_json;

// The generator; VNT_DIFFTEST_GEN names another copy (a long run keeps its own while the tree changes).
QString generator() {
    // An unset variable and an empty one both come back as empty text, and both give the tree's
    // own gen.py. Two other helpers lean on this path: pipes_generator looks for pipes.py in the
    // same folder, and write_workbook puts that folder on Python's import path to import gen. A
    // copy named by the variable therefore needs both scripts side by side.
    const QString other = qEnvironmentVariable("VNT_DIFFTEST_GEN");
    return other.isEmpty() ? QString::fromUtf8(VNT_SOURCE_DIR "/tests/differential/gen.py") : other;
}
const QStringList kRoads{"grid", "worker", "pandas", "dask"};
// run_agg_file walks this list in order and keeps the codes the manifest has exact results for, so
// the list also fixes the order of the codes in its GROUP_BY step. Each code is at once the name
// handed to the engine and the end of the result column's name: `mean` over column v is looked up
// as v_mean.
const QStringList kCodes{"sum", "mean", "median", "min", "max", "count", "std", "var", "prod", "skew", "mad"};

// An unset variable, or one that is no whole number, gives `fallback`. A value that parses is
// returned as it stands, 0 included: VNT_DIFFTEST_PIPE_CLUSTER=0 has to come back as 0 and not as
// its fallback 1, or the cluster could not be switched off.
int knob(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

using PyRun = vnt_test::Run;

// /usr/bin/python3 with `args`, in its own process group: a run past its bound is ended with every child it
// started, and its words say so (tests/test_bounds.h).
PyRun run_python(const QStringList& args, int timeout_ms) {
    // The full path keeps PATH out of the choice of interpreter, so the generators, the reference
    // reading and the exported code share one Python and one set of installed packages. Callers
    // look at `exit_code` first, then read `out` line by line and quote the end of `err`.
    return vnt_test::run_process(QStringLiteral("/usr/bin/python3"), args, timeout_ms);
}

// The exported pipelines of several engine folders in one process, as the code export suite runs them, but Dask
// on its synchronous scheduler: one process however long the run, and the partitions still read apart.
QString harness(int block_bytes) {
    // The text up to the suite's own `if mode == 'dask':` block is kept, a shorter block is put in
    // its place and run_all() is called after it. QString::section returns the whole text when the
    // separator is not found, so the separator must stay letter for letter what batch_harness
    // writes; otherwise the original start-up code would stay in front of the new one.
    return vnt_test::batch_harness(block_bytes).section(QStringLiteral("\nif mode == 'dask':\n"), 0, 0) +
           QStringLiteral("\nif mode == 'dask':\n    import dask\n    dask.config.set(scheduler='synchronous')\nrun_all()\n");
}

// Arrays are shown whole, since a difference in column names can sit anywhere in the list, while a
// single value is cut to 80 characters to keep a report line readable. A missing value shows as
// NA, which keeps it apart from an empty text. The result is for messages; no comparison is made
// on it.
QString compact(const QJsonValue& v) {
    if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    if (v.isNull() || v.isUndefined()) return QStringLiteral("NA");
    return v.toString().left(80);
}

// Two value texts the same: equal, or numbers of the same double (1e+27 and 1e27).
bool same_text(const QJsonValue& a, const QJsonValue& b) {
    // A missing value equals only another missing value. The check has to come before toString(),
    // which turns a JSON null into an empty text: without it a blank on one side and an empty
    // string on the other would pass as the same cell.
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    const QString x = a.toString(), y = b.toString();
    if (x == y) return true;
    bool okx = false, oky = false;
    // Texts that differ get a second chance as doubles, so 1.0 and 1 are the same here, and so are
    // 10 and 10.0 in the expected frames written by hand further down. Telling an int column from
    // a float one is left to the dtype checks of the callers. If either text is no number, the
    // differing texts stay different.
    const double dx = x.toDouble(&okx), dy = y.toDouble(&oky);
    return okx && oky && dx == dy;
}

// compare fills only `kind` and `detail`; its caller sets `road`, and record adds `file` and
// `shape` from the manifest entry. record_pipe builds all five at once, with the pipeline's id in
// `file`. When differences are kept, `file` is changed to the path of the kept copy. The pair of
// `road` and `kind` is the key under which differences are counted.
struct Difference {
    QString road, kind, file, shape, detail;
};

// Every difference between pandas' reading `want` and a road's frame `got`, at most one per column; the cells
// compared added to `cells`.
std::vector<Difference> compare(const QJsonObject& want, const QJsonObject& got, qint64* cells) {
    // The checks run from coarse to fine: refusal, column names, row count, then kind and cells
    // for each column. The first two end the comparison, because nothing after them could be
    // paired; the row count does not, because the kinds can still be told apart. One broken column
    // gives one entry, so a file's list stays as short as the number of its faults.
    std::vector<Difference> out;
    const auto add = [&](const QString& kind, const QString& detail) { out.push_back({{}, kind, {}, {}, detail}); };
    const bool want_error = want.contains("error"), got_error = got.contains("error");
    if (want_error || got_error) {
        if (want_error != got_error)
            add(QStringLiteral("refusal"), want_error ? QStringLiteral("pandas refuses (%1), the road loads").arg(want.value("error").toString().left(200))
                                                      : QStringLiteral("the road refuses: %1").arg(got.value("error").toString().left(1200)));
        return out;
    }
    const QJsonArray wc = want.value("columns").toArray(), gc = got.value("columns").toArray();
    // The arrays are compared with their order, so the same names in another order are a
    // difference too. It ends the comparison because kinds and cells are matched by position:
    // after a swapped pair of columns each cell would be held against the wrong one.
    if (wc != gc) {
        add(QStringLiteral("columns"), compact(wc) + QStringLiteral(" != ") + compact(gc));
        return out;
    }
    const QJsonArray wt = want.value("dtypes").toArray(), gt = got.value("dtypes").toArray();
    const QJsonArray wr = want.value("rows").toArray(), gr = got.value("rows").toArray();
    // The mismatch is noted and the loop below still runs, so a frame of 3 rows against one of 2
    // whose first column also changed kind gives two entries, `rows` and `kind`.
    if (wr.size() != gr.size()) add(QStringLiteral("rows"), QStringLiteral("%1 rows != %2").arg(wr.size()).arg(gr.size()));
    for (qsizetype c = 0; c < wc.size(); ++c) {
        const QString name = wc[c].toString();
        if (wt[c] != gt[c]) {
            add(QStringLiteral("kind"), QStringLiteral("%1: %2 != %3").arg(name, wt[c].toString(), gt[c].toString()));
            // The difference in kind stands as this column's single entry. Its cells are not
            // compared and not counted, so the totals in `cells` cover columns whose kinds agree.
            continue;
        }
        // Rows are paired by position, and with unequal counts a row dropped near the top would
        // make each later pair look wrong. This sits after the kind check on purpose of order:
        // moved above it, kinds would no longer be compared for frames of different length.
        if (wr.size() != gr.size()) continue;
        for (qsizetype r = 0; r < wr.size(); ++r) {
            const QJsonValue a = wr[r].toArray().at(c), b = gr[r].toArray().at(c);
            // Counted before the comparison, so the cell that differs is in the total and those
            // below it are not: a column of 100 cells that first differs at row 3, counted from 0,
            // adds 4.
            ++*cells;
            if (!same_text(a, b)) {
                add(QStringLiteral("cell"), QStringLiteral("%1 row %2: %3 != %4").arg(name).arg(r).arg(compact(a), compact(b)));
                break;
            }
        }
    }
    return out;
}

// The presence of the key marks a refusal for compare and the pipeline code, so it is set even
// when the result carries no message at all. Message and details are joined by a space, which lets
// the report show the engine's own words behind the application's sentence.
QJsonObject error_json(const OPResult& r) {
    return QJsonObject{{"error", r.msg.value_or(QString()) + QLatin1Char(' ') + r.details.value_or(QString())}};
}

// worker_frame needs this folder to reach a worker's file from this process: it swaps the
// NODE_HOME_PATH prefix of the worker's path for it and deletes the file there. Without a provider
// for the node's region the result is an empty path.
QString local_home_of(const CloudNodePtr& node) {
    NodeProvider* provider = provider_for(node->region);
    return provider ? provider->local_home(*node) : QString();
}

// A file that cannot be opened gives empty bytes, just like an empty file. For a manifest that is
// enough: empty bytes parse to an empty JSON array, and the tests fail on an empty manifest with a
// message of their own.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- pipelines (tests/differential/pipes.py)

QString pipes_generator() {
    // Derived from the path of gen.py rather than named apart, so VNT_DIFFTEST_GEN moves both
    // generators together and a long run cannot mix two versions of them.
    const QString gen = generator();
    return QFileInfo(gen).absolutePath() + QStringLiteral("/pipes.py");
}

// A loaded table as the pipeline generator draws over it: each column's kinds and its distinct values, each as
// its value's text and as the grid shows it.
QJsonObject schema_json(const DataFrame& df) {
    // Indexed by the number of the column's DataType value, so the names have to stand in the
    // order of that enum. A kind added to the enum needs its name at the same place here, or the
    // generator is told the wrong kind for each kind after it.
    static const char* const kDuck[] = {"Bool", "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64", "Float32",
                                        "Float64", "Object", "DateTime", "DateTimeTZ", "TimeDelta", "Category"};
    QJsonArray columns;
    for (int c = 0; c < df.column_count(); ++c) {
        QJsonArray values;
        QSet<QString> seen;
        bool blank = false;
        // The scan goes through the whole column even once twelve values are collected, because a
        // blank may first appear in a later row. For the cells 1, 1, 2, blank the result is two
        // values and `blank` true.
        for (qint64 r = 0; r < df.row_count(); ++r) {
            if (df.is_null(r, c)) {
                blank = true;
                continue;
            }
            const QString raw = df.value(r, c).text();
            // Distinct by the value's own text, not by what the grid shows, and capped at twelve
            // so that schemas.json stays small. The cap is tested before the insert, which is why
            // `seen` and `values` stay the same length.
            if (seen.contains(raw) || seen.size() >= 12) continue;
            seen.insert(raw);
            values.append(QJsonArray{raw, df.value_text(r, c)});
        }
        // Three views of the kind travel together because one is not enough: `dtype` is the name
        // the grid shows, `duck` the kind it is stored as, and `widened` tells that the two part.
        // An int column with a blank is shown as a float one, yet a step that writes a fraction
        // into it has to be judged by the int.
        columns.append(QJsonObject{{"name", df.columns().at(c)}, {"dtype", df.dtype_name(c)}, {"duck", kDuck[int(df.dtype(c))]},
                                   {"widened", df.is_widened(c)}, {"blank", blank}, {"values", values}});
    }
    return QJsonObject{{"columns", columns}, {"rows", df.row_count()}};
}

// A typed value of the generator ({"$int": "5"}, ...) as the column commands hold it in a step.
QVariant typed_value(const QJsonValue& v) {
    // Each element is converted by itself, so a list may mix tagged values, plain texts and nulls,
    // as the value updates that replace several values at once do.
    if (v.isArray()) {
        QVariantList out;
        for (const QJsonValue& x : v.toArray()) out << typed_value(x);
        return out;
    }
    // Only an object of exactly one key is looked at as a tagged value, and the tag's content is
    // read as text. The tags keep what plain JSON cannot say: a whole number apart from a float,
    // an infinity, a date-time.
    if (v.isObject() && v.toObject().size() == 1) {
        const QString key = v.toObject().begin().key(), text = v.toObject().begin().value().toString();
        if (key == QLatin1String("$int")) {
            bool ok = false;
            // Signed first, unsigned only when that fails: 9223372036854775807 becomes a
            // qlonglong, while 9223372036854775808 does not fit one and comes out as a qulonglong
            // with all its digits. Going through a double instead would round both to the same
            // number.
            const qlonglong i = text.toLongLong(&ok);
            return ok ? QVariant(i) : QVariant(text.toULongLong());
        }
        if (key == QLatin1String("$double")) {
            // JSON has no literal for an infinity or a NaN, so they arrive as words and are
            // matched here after trimming and lower-casing. Anything else is parsed as a number.
            const QString t = text.trimmed().toLower();
            if (t == QLatin1String("inf")) return std::numeric_limits<double>::infinity();
            if (t == QLatin1String("-inf")) return -std::numeric_limits<double>::infinity();
            if (t == QLatin1String("nan")) return std::numeric_limits<double>::quiet_NaN();
            return text.toDouble();
        }
        // The text is Python's own spelling of a boolean. The match is exact, so any other text,
        // `true` in lower case included, reads as false.
        if (key == QLatin1String("$bool")) return text == QLatin1String("True");
        if (key == QLatin1String("$datetime")) {
            // Value::to_qvariant: the wall-clock fields in UTC, to the millisecond.
            QDateTime dt = QDateTime::fromString(text.length() == 10 ? text + QStringLiteral("T00:00:00") : QString(text).replace(u' ', u'T'), Qt::ISODateWithMs);
            // setTimeZone keeps the clock fields and changes only the zone they are read in;
            // converting to UTC instead would shift them by the offset of the machine the test
            // runs on. The text 2020-01-01 08:00:00 thus stays eight o'clock, now in UTC.
            dt.setTimeZone(QTimeZone::utc());
            return dt;
        }
    }
    // A null gives an invalid QVariant, the missing value of a step. Plain booleans, numbers and
    // texts follow by their JSON type, and what is left, an object with an unknown tag among it,
    // ends as the empty text that toString gives for it.
    if (v.isNull() || v.isUndefined()) return {};
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) return v.toDouble();
    return v.toString();
}

// A generated step dict as the worksheet records it: name lists as text lists, typed values where the commands
// keep them typed.
Step recorded_step(const QJsonObject& dict) {
    QJsonObject d = dict;
    QJsonObject params = d.value("step_params").toObject();
    // Both values are taken out before Step::from_dict sees the dict and are put back below
    // through typed_value, so from_dict never meets the tagged objects. The rest of the parameters
    // goes through from_dict as any saved step does.
    const QJsonValue old_value = params.take("OLD_VALUE"), new_value = params.take("NEW_VALUE");
    // QJsonObject::value returns a copy, so taking the two keys out of `params` has not touched
    // `d`. Without this line from_dict would still read them.
    d.insert("step_params", params);
    Step s = Step::from_dict(d);
    // Presence is tested on the untouched `dict`, because a null value and an absent key mean
    // different things: a null OLD_VALUE says that missing cells are to be replaced and must be in
    // the step, while a step without the key must not gain one. What take() returned could be null
    // in the first case and undefined in the second.
    if (dict.value("step_params").toObject().contains("OLD_VALUE")) s.step_params.insert(StepParam::OLD_VALUE, typed_value(old_value));
    if (dict.value("step_params").toObject().contains("NEW_VALUE")) s.step_params.insert(StepParam::NEW_VALUE, typed_value(new_value));
    // Qt keeps a QVariantList and a QStringList apart as types, and JSON gives the former. The
    // name lists are turned into the latter here, the same type the test's own GROUP_BY steps
    // carry.
    const auto texts = [](const QVariant& v) {
        QStringList out;
        for (const QVariant& x : v.toList()) out << x.toString();
        return out;
    };
    if (s.step_params.contains(StepParam::COLUMN_LIST)) s.step_params.insert(StepParam::COLUMN_LIST, texts(s.step_params.value(StepParam::COLUMN_LIST)));
    if (s.step_params.contains(StepParam::GROUP_BY_AGG_DICT)) {
        // The map is built anew in the order it is walked, since that order decides the order of
        // the aggregate columns in the result. Only the lists of codes change type; the column
        // names stay as they are.
        VariantOrderedMap aggs;
        for (const auto& [k, v] : s.step_params.value(StepParam::GROUP_BY_AGG_DICT).value<VariantOrderedMap>()) aggs.insert(k, texts(v));
        s.step_params.insert(StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(aggs));
    }
    return s;
}

// A refusal in the engine's own words rather than the application's.
bool engine_words(const QString& msg) {
    // Words DuckDB, Python or the C++ library put in their messages. The pattern may match
    // anywhere in the text, so an engine message wrapped in a sentence of the application is
    // caught as well: `Could not run: Binder Error: ...` counts as the engine's words.
    static const QRegularExpression raw(QStringLiteral(
        "(Binder|Catalog|Conversion|Parser|Invalid Input|Out of Range|INTERNAL|Not implemented|Constraint|Serialization|Dependency|"
        "TransactionContext|Invalid Configuration|Syntax|Type Mismatch|Mismatch Type) Error|duckdb|Traceback|std::"));
    // An empty message counts as well. A refusal that says nothing would leave the user as lost as
    // one in the engine's words, so run_pipe_batch reports both.
    return msg.trimmed().isEmpty() || raw.match(msg).hasMatch();
}

// Rows as one text each, sorted: two frames alike but for their order have the same.
QStringList sorted_rows(const QJsonArray& rows) {
    // Each row becomes its compact JSON, and duplicates stay in the list, so two frames match only
    // if each row occurs equally often in both. Here the texts must agree exactly: a number
    // written in two ways, which same_text would accept, makes two different rows.
    QStringList out;
    for (const QJsonValue& r : rows) out << QString::fromUtf8(QJsonDocument(r.toArray()).toJson(QJsonDocument::Compact));
    out.sort();
    return out;
}

// Tolerance of an aggregate against its exact value: the float arithmetic's own error over inputs of magnitude
// `scale`, never a fault's size.
double tolerance(const QString& code, double want, double scale) {
    // A share of the exact value, which covers large results. It shrinks to nothing as the result
    // nears 0, as with the mean of 1000000 and -999999.99, so most codes add a share of the
    // inputs' size: with `scale` 1e6 and an exact mean of 0.005 the allowance is about 1e-6.
    const double rel = 1e-9 * std::fabs(want);
    // The variance is made of squared deviations, so its rounding error grows with the square of
    // the inputs: at `scale` 1000 the added part is 1e-12 times 1e6, or 1e-6.
    if (code == QLatin1String("var")) return rel + 1e-12 * scale * scale;
    // The skew has no unit and does not grow with the inputs, so its allowance is a fixed 1e-8
    // whatever `scale` is.
    if (code == QLatin1String("skew")) return rel + 1e-8;
    // A product's size says nothing about that of its factors, so only the relative part applies,
    // and a tighter one. An exact product of 0 allows no error at all.
    if (code == QLatin1String("prod")) return 1e-12 * std::fabs(want);
    return rel + 1e-12 * scale;
}

// Texts the engine reads as kinds of its own (times of day, UUIDs, spans, hex) come back as the file writes
// them, as pandas keeps them; numbers past the double's range keep the column's texts, as pandas' parse does.
void text_kinds_rows() {
    // A column `t` of these texts beside a column of numbers, as CSV and as JSON strings.
    const auto kept = [](const char* tag, const QStringList& texts, bool csv, bool json) {
        // One loop builds three things from the same texts: the CSV, the JSON lines and the rows
        // both have to give. Column n is just the row number; it keeps a column of plain numbers
        // beside the texts and ties each row to its place.
        QByteArray bytes("t,n\n"), lines;
        QJsonArray rows;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The text goes into the CSV without quotes, so a text passed to `kept` must hold no
            // comma, quote or line break.
            bytes += texts[i].toUtf8() + ',' + QByteArray::number(i) + '\n';
            // QJsonDocument writes arrays and objects, not a bare string, so the text is wrapped
            // in an array of one and the brackets are cut off again: `["\\x41"]` leaves `"\\x41"`,
            // with its backslash escaped as JSON needs it.
            const QByteArray quoted = QJsonDocument(QJsonArray{texts[i]}).toJson(QJsonDocument::Compact);  // ["..."]
            lines += "{\"t\": " + quoted.mid(1, quoted.size() - 2) + ", \"n\": " + QByteArray::number(i) + "}\n";
            rows.append(QJsonArray{texts[i], QString::number(i)});
        }
        // The wanted dtype of t is `object` for each list of texts: whatever kind the engine sees
        // in the values, the column must come back as text, letter for letter.
        const QByteArray want = QJsonDocument(QJsonObject{{"columns", QJsonArray{"t", "n"}}, {"dtypes", QJsonArray{"object", "int64"}}, {"rows", rows}})
                                    .toJson(QJsonDocument::Compact);
        if (csv) QTest::newRow(qPrintable(QStringLiteral("%1 csv").arg(QLatin1String(tag)))) << QStringLiteral("case.csv") << bytes << want << QString();
        if (json) QTest::newRow(qPrintable(QStringLiteral("%1 json").arg(QLatin1String(tag)))) << QStringLiteral("case.json") << lines << want << QString();
    };
    kept("times of day", {"9:05", "23:59", "10:00:00.1234567", "00:00:01", "7:00:00.123456789", "12:30:45.5"}, true, true);
    kept("times of day with zones", {"10:00:00+02:00", "9:05:00Z", "23:59:59.123-05", "11:00:00+0530"}, true, true);
    kept("upper-case UUIDs", {"550E8400-E29B-41D4-A716-446655440000", "550e8400-e29b-41d4-a716-446655440001", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"},
         true, true);
    kept("UUIDs in braces and without hyphens", {"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", "6BA7B8109DAD11D180B400C04FD430C8"}, true, true);
    kept("spans and hex", {"1 day", "2 days 03:00:00", "\\x41", "\\xFF"}, true, true);
    // The lowest double is about -1.798e308, so -1.8e308 lies past the range just as 1e400 does.
    // 2.5 and inf would load as floats by themselves; beside a number out of range they have to
    // stay the texts they were.
    kept("numbers past the double's range among floats", {"1e400", "2.5", "-1.8e308", "inf"}, true, false);
    kept("a number past the double's range among texts", {"1e400", "abc"}, true, false);
    // Read again for its times, a JSON file keeps the ISO dates the load types.
    QTest::newRow("JSON dates beside times of day")
        << QStringLiteral("case.json") << QByteArray("{\"d\": \"2020-01-01\", \"t\": \"9:05\"}\n{\"d\": null, \"t\": \"23:59:59.1234567\"}\n")
        << QByteArray(R"({"columns":["d","t"],"dtypes":["datetime64[ns]","object"],"rows":[["2020-01-01","9:05"],[null,"23:59:59.1234567"]]})")
        << QString();
    // pandas reads a number past the range as its text in JSON too, when it is a string.
    kept("a number past the double's range as a JSON string", {"1e400", "2.5"}, false, true);
    // Past the sniffer's sample (its first 20 480 rows): a time of day after times, a number past the
    // double's range in a float column and in one typed whole from those rows.
    const struct {
        const char* tag;
        const char* first;  // %1: the row
        QByteArray late;
    } late[] = {{"a word after times of day past the sample", "%1:05", "noon"},
                {"a number past the double's range past the sample in floats", "%1.5", "1e400"},
                {"a number past the double's range past the sample in integers", "%1", "-2e308"}};
    // The 20600 regular rows are more than the sample holds, so the late value is the first thing
    // to contradict the kind the sample suggested. `r % 24` keeps the hours of the times valid:
    // row 30 gives 6:05. As `first` is also used for floats and integers, the same numbers fill
    // those columns.
    for (const auto& l : late) {
        QStringList texts;
        for (int r = 0; r < 20600; ++r) texts << QString::fromLatin1(l.first).arg(r % 24);
        texts << QString::fromLatin1(l.late);
        kept(l.tag, texts, true, false);
    }
}

}  // namespace

// The tests share one worker, one scratch folder and the counters below. Each takes the size of
// `fresh` before it starts and fails at its end if the list has grown, so a difference never stops
// a run halfway. record and record_pipe are the two ways into that list; both first ask whether a
// fault already listed as open covers the difference. write_summary may be called at any time,
// since the counters only grow, and cleanupTestCase prints the totals of the whole program.
class TestCoreDifferential : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    // Launched once in initTestCase and used by worker_frame for each file, so the worker's road
    // runs against a real worker and not a stand-alone worksheet.
    CloudNodePtr node;
    QTemporaryDir scratch;

    // What the run tried and found, printed at the end.
    qint64 load_files = 0, big_files = 0, wide_files = 0, agg_files = 0, workbook_files = 0;
    // Beside the four load roads the keys are `groupby`, `pivot`, `pipelines pandas` and
    // `pipelines dask`. A key appears as soon as a comparison is begun for it, so a road that was
    // tried but reached no cell shows with 0.
    std::map<QString, qint64> cells;                  // by road
    std::map<QString, qint64> found, known;           // by "road kind": new differences, those of open faults
    // It only grows while the program runs. The tests rely on that: the entries from an earlier
    // size on are the ones the current test added.
    std::vector<Difference> fresh;                    // the new differences themselves

    // The difference is taken by value, since the file, the shape and perhaps the path of a kept
    // copy are written into it before it is stored.
    void record(Difference d, const QJsonObject& entry, const QString& dir) {
        // The entry's `open` object maps a road to a list of open faults. Any entry for this road
        // covers every difference of the road in this file, whatever its kind; record_pipe, by
        // contrast, matches kinds and words too.
        const QJsonArray open = entry.value("open").toObject().value(d.road).toArray();
        const QString key = d.road + QLatin1Char(' ') + d.kind;
        if (!open.isEmpty()) {
            ++known[key];
            return;
        }
        ++found[key];
        d.file = entry.value("file").toString();
        d.shape = entry.value("shape").toString();
        const QString keep = qEnvironmentVariable("VNT_DIFFTEST_KEEP");
        if (!keep.isEmpty() && !d.file.isEmpty()) {
            QDir().mkpath(keep);
            // The name of the batch's folder goes in front because that folder is deleted after
            // the batch and the file names inside may recur in the next one. A file f.csv of the
            // folder load3 is kept as load3_f.csv.
            const QString to = keep + QLatin1Char('/') + QFileInfo(dir).fileName() + QLatin1Char('_') + d.file;
            // QFile::copy does not overwrite, so a copy left by an earlier run has to go first or
            // the old bytes would stay.
            QFile::remove(to);
            QFile::copy(dir + QLatin1Char('/') + d.file, to);
            d.file = to;
        }
        // A long run's log shows each as it is found.
        if (!keep.isEmpty()) qInfo("new difference: %s %s %s [%s]: %s", qPrintable(d.road), qPrintable(d.kind), qPrintable(d.file), qPrintable(d.shape), qPrintable(d.detail));
        // Stored last, so that the list and the JSON summary name the kept copy, which outlives
        // the batch's folder, and not the file inside it.
        fresh.push_back(d);
    }

    // The generator's batch in `dir`: its manifest, or empty after a failed check.
    QJsonArray generate(const QString& mode, const QString& dir, int seed, int count, int big_every) {
        // The four numbers fix the batch: the same mode, seed, count and big-every ask the
        // generator for the same files again. The generator writes them and a manifest.json into
        // `dir`, and each manifest entry names a file, its shape, its open faults and what is
        // expected of it.
        const PyRun r = run_python({generator(), mode, dir, QStringLiteral("--seed"), QString::number(seed), QStringLiteral("--count"),
                                    QString::number(count), QStringLiteral("--big-every"), QString::number(big_every)},
                                   vnt_test::ms(1800000));
        if (r.exit_code != 0) {
            // The end of the error output is kept because a Python traceback names the error in
            // its last lines. The empty array returned next makes the calling test fail at its own
            // check.
            qWarning("gen.py failed: %s", r.err.right(2000).constData());
            return {};
        }
        return QJsonDocument::fromJson(file_bytes(dir + QStringLiteral("/manifest.json"))).array();
    }

    // The file loaded on the worker as a user's load of a worker file: every row the session holds.
    QJsonObject worker_frame(const QString& dir, const QString& file) {
        // The batch folder's name is part of the worker's path, so files of the same name from
        // different batches do not meet on the worker.
        const QString node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/difftest/") + QFileInfo(dir).fileName() + QLatin1Char('/') + file;
        if (!vnt_test::put_worker_file(node, node_path, file_bytes(dir + QLatin1Char('/') + file)))
            return QJsonObject{{"error", QStringLiteral("cannot write the worker file")}};
        WorksheetManager wsm(node, vnt_test::all_rows());
        LoadArgs args;
        args.conn_conf = std::make_shared<NodeFileConnConf>(node_path);
        const OPResult loaded = wsm.load(args);
        // Deleted right after the load and before its result is looked at, so a refused file goes
        // as well. The rows are fetched below from the session, which no longer needs the file by
        // then.
        QFile::remove(local_home_of(node) + node_path.mid(CoreDef::NODE_HOME_PATH.size()));
        if (!loaded.success) return error_json(loaded);
        GetDFRequest all;
        // With the sampling method `All` the client is given the whole frame rather than a sample,
        // which the comparison row by row needs. If the reply holds no frame, an empty one is
        // compared, and that shows as a difference in the columns.
        all.sampling_method = QStringLiteral("All");
        return grid_json(wsm.api_manager().get_df(all, wsm.webs_client()).df.value_or(DataFrame()));
    }

    // Workbooks as the exported code reads a bucket's workbook (vnt_export's read_object_file, each column pinned to
    // the grid's dtype, then in a Dask partition): local workbooks are not exported, objects are read so.
    std::map<QString, std::vector<QJsonObject>> workbook_code_frames(const QString& dir, const QJsonArray& manifest,
                                                                      const std::vector<qsizetype>& which, const std::vector<QJsonObject>& grid) {
        // `which` holds places in the manifest and `grid` runs parallel to it: grid[n] is the
        // frame the grid loaded from entry which[n]. Its column names and dtypes go into the job,
        // since the reader pins its columns to them.
        QJsonArray jobs;
        for (size_t n = 0; n < which.size(); ++n) {
            QJsonArray columns;
            const QJsonArray names = grid[n].value("columns").toArray(), dtypes = grid[n].value("dtypes").toArray();
            for (qsizetype c = 0; c < names.size(); ++c) columns.append(QJsonArray{names[c], dtypes[c]});
            jobs.append(QJsonObject{{"path", dir + QLatin1Char('/') + manifest[which[n]].toObject().value("file").toString()}, {"columns", columns}});
        }
        const QString job_file = dir + QStringLiteral("/workbook_jobs.json");
        QFile f(job_file);
        if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(jobs).toJson(QJsonDocument::Compact));
        // Closing flushes the jobs to disk. The Python process opens the file by its path, so it
        // has to be complete before run_python starts.
        f.close();
        const QString script = QStringLiteral(
            "import json, math, sys, warnings\nimport pandas as pd\nsys.path.insert(0, sys.argv[1])\nimport vnt_export as vx\n"
            "from vnt_export.dask_forms import _empty_source\nimport dask, dask.dataframe as dd\n"
            "dask.config.set(scheduler='synchronous')\nwarnings.simplefilter('ignore')\n") +
            vnt_test::harness_helpers() + QStringLiteral(
            "jobs = json.load(open(sys.argv[2]))\n"
            "for mode in ('pandas', 'dask'):\n"
            "    for job in jobs:\n"
            "        path, columns = job['path'], [tuple(c) for c in job['columns']]\n"
            "        read = lambda: vx.booleans_back(vx.pin_types(vx.read_object_file(path, columns, ',', None), columns), ())\n"
            "        try:\n"
            "            df = read() if mode == 'pandas' else dd.from_delayed([dask.delayed(read)()], meta=_empty_source(columns), verify_meta=False).compute()\n"
            "        except Exception as exc:\n"
            "            print(json.dumps({'error': '%s: %s' % (type(exc).__name__, exc)}))\n"
            "            continue\n"
            "        dump(df)\n");
        // One process reads all workbooks in both modes, which pays for the import of pandas and
        // Dask once. Each job prints exactly one line, an error line if the read throws, so the
        // lines can be matched to the jobs by counting.
        const PyRun r = run_python({QStringLiteral("-c"), script, QString::fromUtf8(VNT_SOURCE_DIR "/core/py"), job_file}, vnt_test::ms(1800000));
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        std::map<QString, std::vector<QJsonObject>> out;
        for (const QString& mode : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
            const qsizetype first = mode == QLatin1String("pandas") ? 0 : qsizetype(which.size());
            for (size_t n = 0; n < which.size(); ++n)
                out[mode].push_back(r.exit_code == 0 && first + qsizetype(n) < lines.size()
                                        ? QJsonDocument::fromJson(lines[first + qsizetype(n)]).object()
                                        : QJsonObject{{"error", QStringLiteral("the workbook reader failed: ") + QString::fromUtf8(r.err.right(600))}});
        }
        return out;
    }

    // A workbook written by the generator's writer from rows of cells (JSON, gen.py write_xlsx), and pandas'
    // read_excel of it as the generator compares it.
    bool write_workbook(const QString& path, const QByteArray& rows, bool date1904, QJsonObject* read_excel) {
        // The rows travel on the command line as JSON. Python turns each cell back into a tuple, a
        // null into an empty cell, writes the workbook, then reads it with read_excel and prints
        // the frame as JSON. One process does both, so the file and pandas' reading of it cannot
        // drift apart.
        const PyRun r = run_python({QStringLiteral("-c"), QStringLiteral(
                                        "import json, sys, warnings\n"
                                        "sys.path.insert(0, sys.argv[1])\n"
                                        "import gen\nimport pandas as pd\n"
                                        "rows = [[tuple(c) if c else None for c in row] for row in json.loads(sys.argv[3])]\n"
                                        "gen.write_xlsx(sys.argv[2], rows, sys.argv[4] == '1')\n"
                                        "warnings.simplefilter('ignore')\n"
                                        "df = pd.read_excel(sys.argv[2], engine='openpyxl', keep_default_na=False, na_values=gen.NA_STRINGS)\n"
                                        "print(json.dumps(gen.frame_json(gen.workbook_deliberate(df))))\n"),
                                    QFileInfo(generator()).absolutePath(), path, QString::fromUtf8(rows), date1904 ? QStringLiteral("1") : QStringLiteral("0")},
                                   vnt_test::ms(120000));
        // On failure `read_excel` is left as it was, so a caller may use it only after a true
        // result; found_workbooks and the notes test check that first.
        if (r.exit_code != 0) {
            qWarning("the workbook was not written: %s", r.err.right(2000).constData());
            return false;
        }
        *read_excel = QJsonDocument::fromJson(r.out).object();
        return true;
    }

    // One batch of load files through the four roads.
    void run_load_batch(const QString& dir, const QJsonArray& manifest) {
        // The exports of the batch go under a home of its own inside the batch's folder. The names
        // e0, e1 and so on can then be used again in each batch, and deleting the folder clears
        // the exported code with the files.
        const QString home = dir + QStringLiteral("/home");
        // These vectors have one slot for each manifest entry, in manifest order. The roads run at
        // different times and skip different files, and the shared index is what brings the
        // results of one file together in the last loop.
        std::vector<QJsonObject> got_grid(manifest.size()), got_worker(manifest.size());
        std::vector<QString> exported(manifest.size());  // export name, empty when the grid refused the file
        std::vector<qsizetype> workbooks;                  // workbooks the grid loaded: read by the exported code's reader
        for (qsizetype i = 0; i < manifest.size(); ++i) {
            const QJsonObject e = manifest[i].toObject();
            const QString file = e.value("file").toString(), path = dir + QLatin1Char('/') + file;
            WorksheetManager wsm({}, vnt_test::all_rows());
            LoadArgs args;
            args.conn_conf = std::make_shared<LocalFileConnConf>(path);
            const OPResult loaded = wsm.load(args);
            got_grid[i] = loaded.success ? grid_json(wsm.ws()->df()) : error_json(loaded);
            // The mark in `exported` only keeps the last loop from passing over the workbook's
            // pandas and Dask roads. Their frames come from workbook_code_frames, which are
            // written over whatever the loop for exported code left in those slots.
            if (loaded.success && e.value("format").toString() == QLatin1String("xlsx")) {
                workbooks.push_back(i);
                exported[i] = QStringLiteral("workbook");
            }
            // Code export reads CSV and text files only: a JSON file's roads end at the two loads.
            if (loaded.success && e.value("format").toString() == QLatin1String("csv")) {
                // The place in the manifest makes the name unique within the batch. Both engines
                // export under the same name and are told apart by the folder below it:
                // exports/e4/pandas and exports/e4/dask.
                const QString name = QStringLiteral("e%1").arg(i);
                bool ok = true;
                // Both engines have to export for the file's code to be run. If one refuses, the
                // refusal is recorded here, `exported` stays empty and the other engine's code is
                // not run either.
                for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
                    codegen::CodegenRequest request;
                    request.engine = engine;
                    request.template_list = {QStringLiteral("PYTHON_LIB")};
                    request.export_name = name;
                    request.worksheet.name = QStringLiteral("data");
                    // The generated code is given the worksheet's steps, here the load alone, and
                    // the columns as loaded, from which it knows the kinds to read the file with.
                    // original_df is the frame before any step, the right one even if steps had
                    // been run.
                    request.worksheet.steps = wsm.ws()->step_list();
                    request.worksheet.take_loaded_columns(wsm.ws()->original_df());
                    request.worksheet.local_source_path = path;
                    request.local_home = home;
                    const codegen::CodegenResult out = codegen::generate_code(request);
                    if (!out.op_result.success) {
                        ok = false;
                        // The engine's name in lower case is the road's name, the form in which
                        // the manifest lists open faults.
                        record({engine.toLower(), QStringLiteral("export"), {}, {}, out.op_result.msg.value_or(QString())}, e, dir);
                    }
                }
                if (ok) exported[i] = name;
            }
            // The worker loads each file, those the grid refused included: a file refused on one
            // road and loaded on another is just what the comparison is after.
            got_worker[i] = worker_frame(dir, file);
        }
        std::map<QString, std::vector<QJsonObject>> got_code;
        for (const QString& mode : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
            // All exported folders of one engine go to a single process as arguments. Blocks of
            // 2048 bytes make Dask split even small CSV files into several partitions, so that
            // code which is right for the first block alone does not pass.
            QStringList run{QStringLiteral("-c"), harness(2048), mode};
            std::vector<qsizetype> which;
            for (qsizetype i = 0; i < manifest.size(); ++i)
                if (!exported[i].isEmpty()) {
                    run << home + QStringLiteral("/exports/") + exported[i] + QLatin1Char('/') + mode;
                    which.push_back(i);
                }
            std::vector<QJsonObject>& got = got_code[mode];
            // Each slot starts as an error so that a file without code can never be mistaken for
            // an empty frame. In the last loop the slots of files with no export name are passed
            // over.
            got.assign(manifest.size(), QJsonObject{{"error", QStringLiteral("not exported")}});
            if (which.empty()) continue;
            const PyRun r = run_python(run, vnt_test::ms(3600000));
            // The harness prints one line for each folder in the order of the arguments. A
            // non-zero exit makes all lines of the run count for nothing, since it cannot be told
            // which of them are whole; each file of the run then reports the harness's failure.
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            for (size_t n = 0; n < which.size(); ++n)
                got[which[n]] = r.exit_code == 0 && qsizetype(n) < lines.size()
                                    ? QJsonDocument::fromJson(lines[qsizetype(n)]).object()
                                    : QJsonObject{{"error", QStringLiteral("the harness failed: ") + QString::fromUtf8(r.err.right(600))}};
        }
        // Runs after the loop above so that its frames replace what stands in the workbooks'
        // slots. `grid` is cut down to the workbooks in the order of `workbooks`, the pairing
        // workbook_code_frames expects.
        if (!workbooks.empty()) {
            std::vector<QJsonObject> grid;
            for (const qsizetype i : workbooks) grid.push_back(got_grid[i]);
            const std::map<QString, std::vector<QJsonObject>> read = workbook_code_frames(dir, manifest, workbooks, grid);
            for (const auto& [mode, frames] : read)
                for (size_t n = 0; n < workbooks.size(); ++n) got_code[mode][workbooks[n]] = frames[n];
        }
        for (qsizetype i = 0; i < manifest.size(); ++i) {
            const QJsonObject e = manifest[i].toObject();
            const QJsonObject want = e.value("expect").toObject();
            ++load_files;
            if (e.value("format").toString() == QLatin1String("xlsx")) ++workbook_files;
            // Only for the totals. The shape text tells the size: ` rows=20600 ` matches, five
            // digits beginning with 2, and so counts as a file with rows past the sample, while `
            // rows=300 ` does not.
            if (e.value("shape").toString().contains(QRegularExpression(QStringLiteral(" rows=2\\d{4} ")))) ++big_files;
            if (e.value("shape").toString().contains(QStringLiteral(" columns in all]"))) ++wide_files;
            // A std::map is walked in the order of its keys, so differences of one file are
            // recorded for dask, grid, pandas and worker in that order. Each road is held against
            // the same expected frame and not against another road, so one broken road does not
            // colour the rest.
            const std::map<QString, QJsonObject> roads{{"grid", got_grid[i]}, {"worker", got_worker[i]},
                                                       {"pandas", got_code["pandas"][i]}, {"dask", got_code["dask"][i]}};
            for (const auto& [road, got] : roads) {
                // No code was made (a JSON file, or the grid refused the file: that refusal is the difference).
                if (road != QLatin1String("grid") && road != QLatin1String("worker") && exported[i].isEmpty()) continue;
                for (Difference d : compare(want, got, &cells[road])) {
                    d.road = road;
                    record(d, e, dir);
                }
            }
        }
    }

    // One grouped table: every code over each value column by the group-by step and by the pivot.
    void run_agg_file(const QString& dir, const QJsonObject& e) {
        // The group-by and the pivot are both checked against the manifest's exact results. For
        // each value column and code, `values` runs parallel to `keys`: the value at place k
        // belongs to the group of keys[k], and the keys are in sorted order.
        ++agg_files;
        const QString path = dir + QLatin1Char('/') + e.value("file").toString();
        WorksheetManager wsm({}, vnt_test::all_rows());
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        const OPResult loaded = wsm.load(args);
        if (!loaded.success) {
            // There is no road for loading here, so a table the grid refuses is counted once under
            // `groupby`, with the kind `load`. None of its aggregates is tried.
            record({QStringLiteral("groupby"), QStringLiteral("load"), {}, {}, loaded.msg.value_or(QString())}, e, dir);
            return;
        }
        const DataFrame df = wsm.ws()->df();
        const QString key = e.value("key").toString();
        const QJsonArray keys = e.value("keys").toArray();
        const QJsonObject results = e.value("results").toObject();
        for (const QString& col : results.keys()) {
            const QJsonObject per_code = results.value(col).toObject();
            // The inputs' magnitude, for the float arithmetic's tolerance.
            double scale = 0;
            const int ci = df.column_index(col);
            // The largest absolute value of the column, blanks left out: for -250, 3 and a blank
            // it is 250. agg_apart hands it on to tolerance, because the rounding error of a sum
            // or a mean follows the size of the inputs and not of the result.
            for (qint64 r = 0; r < df.row_count(); ++r)
                if (!df.is_null(r, ci)) scale = std::max(scale, std::fabs(df.value_text(r, ci).toDouble()));
            QStringList codes;
            for (const QString& code : kCodes)
                if (per_code.contains(code)) codes << code;
            // All codes of a column go into one step, so the engine works out the aggregates side
            // by side, as a user's group-by with several of them does. Each code is then checked
            // in its own result column.
            VariantOrderedMap dict;
            dict.insert(col, codes);
            const Step step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{key}}, {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(dict)}});
            const StepOutcome grouped = StepEngine::apply(df, step, {});
            for (const QString& code : codes) {
                const QJsonObject want = per_code.value(code).toObject();
                QJsonObject entry = e;
                // record reads open faults from the entry's `open` by road, but in the aggregation
                // manifests they are noted for each code. The copy of the entry therefore gets
                // this code's list, and a fault of `skew` cannot excuse a wrong `sum`.
                entry.insert("open", want.value("open"));
                const QJsonArray values = want.value("values").toArray();
                const QString label = col + QLatin1Char('_') + code;
                // group-by: one row per group, sorted by the key, the aggregate in <col>_<code>.
                if (!grouped.op_result.success) {
                    // The step covers all codes, so its refusal is recorded under each of them. A
                    // code whose fault is open is then counted apart while the others still show
                    // as new.
                    record({QStringLiteral("groupby"), QStringLiteral("refusal"), {}, {}, label + QStringLiteral(": ") + grouped.op_result.msg.value_or(QString())},
                           entry, dir);
                } else {
                    const DataFrame& g = grouped.df;
                    const int vc = g.column_index(label);
                    // Three things the walk below needs: as many rows as keys, the aggregate's
                    // column present (column_index gives a negative number for a missing one) and
                    // the key in the first column.
                    if (g.row_count() != keys.size() || vc < 0 || g.column_index(key) != 0) {
                        record({QStringLiteral("groupby"), QStringLiteral("shape"), {}, {}, QStringLiteral("%1: %2 rows, columns %3").arg(label).arg(g.row_count()).arg(g.columns().join(u','))},
                               entry, dir);
                    } else {
                        for (qint64 r = 0; r < g.row_count(); ++r) {
                            ++cells["groupby"];
                            const QJsonValue got = g.is_null(r, vc) ? QJsonValue() : QJsonValue(g.value_text(r, vc));
                            // The row number picks both the key and the value, so this walk checks
                            // the order of the groups as well: two right groups in the wrong order
                            // fail on the key. A missing aggregate is passed on as a JSON null,
                            // the form the manifest has it in.
                            const QString why = agg_apart(code, values[r], got, scale);
                            const QString got_key = g.is_null(r, 0) ? QStringLiteral("NA") : g.value_text(r, 0);
                            if (!same_text(keys[r], QJsonValue(got_key)) || !why.isEmpty()) {
                                record({QStringLiteral("groupby"), QStringLiteral("value"), {}, {},
                                        QStringLiteral("%1 key %2 (want %3): %4").arg(label, got_key, keys[r].toString(), why.isEmpty() ? QStringLiteral("key") : why)},
                                       entry, dir);
                                // One entry for each code is enough. A wrong formula tends to miss
                                // in many groups, and the first key shown is enough to find it.
                                break;
                            }
                        }
                    }
                }
                // pivot: the groups whose aggregate is not missing, sorted by the key. The quick pivot offers no mean
                // absolute deviation.
                if (code == QLatin1String("mad")) continue;
                // pivot_table reports a refusal by throwing, unlike StepEngine::apply, which
                // returns it in the outcome. The catch turns the exception into a `refusal` and
                // lets the remaining codes go on.
                try {
                    PivotSpec spec;
                    spec.index = {key};
                    spec.values = col;
                    spec.aggfunc = code;
                    const DataFrame p = df.pivot_table(spec);
                    // With an index and no column field the aggregate is the last column. The key
                    // stands in column 0, from where `at` takes the row of each key's text.
                    const int vc = p.column_count() - 1;
                    std::map<QString, qint64> at;
                    for (qint64 r = 0; r < p.row_count(); ++r) at[p.value_text(r, 0)] = r;
                    // The walk goes by the expected keys and not by the pivot's rows, because the
                    // pivot leaves out a group whose aggregate is missing. Such a group finds no
                    // row, gives a null and agrees with an expected null; a group left out
                    // although it has a value gives a null against a number and is reported.
                    for (qsizetype k = 0; k < keys.size(); ++k) {
                        ++cells["pivot"];
                        QString got_key;
                        // Compared with same_text and not looked up directly, since a float key
                        // may be written 1.0 on one side and 1 on the other.
                        for (const auto& [text, r] : at)
                            if (same_text(QJsonValue(text), keys[k])) got_key = text;
                        const QJsonValue got = got_key.isNull() || p.is_null(at[got_key], vc) ? QJsonValue() : QJsonValue(p.value_text(at[got_key], vc));
                        const QString why = agg_apart(code, values[k], got, scale);
                        if (!why.isEmpty()) {
                            record({QStringLiteral("pivot"), QStringLiteral("value"), {}, {}, QStringLiteral("%1 key %2: %3").arg(label, keys[k].toString(), why)}, entry, dir);
                            break;
                        }
                    }
                } catch (const std::exception& ex) {
                    record({QStringLiteral("pivot"), QStringLiteral("refusal"), {}, {}, label + QStringLiteral(": ") + QString::fromUtf8(ex.what())}, entry, dir);
                }
            }
        }
    }

    // Empty when the aggregate `got` is the exact `want` within the float arithmetic's error.
    static QString agg_apart(const QString& code, const QJsonValue& want, const QJsonValue& got, double scale) {
        // A missing aggregate matches only a missing one; no tolerance can bridge a blank and a
        // number. Returning an empty text means the two agree.
        if (want.isNull() || got.isNull())
            return want.isNull() == got.isNull() ? QString() : QStringLiteral("%1 != %2").arg(compact(want), compact(got));
        if (same_text(want, got)) return {};
        bool okw = false, okg = false;
        const double w = want.toString().toDouble(&okw), g = got.toString().toDouble(&okg);
        // The test for equality is needed beside the tolerance because of infinities: inf minus
        // inf is NaN, and NaN compared with anything by `<=` is false, so two equal infinities
        // would otherwise come out as different.
        if (okw && okg && (w == g || std::fabs(w - g) <= tolerance(code, w, scale))) return {};
        return QStringLiteral("%1 != %2").arg(want.toString(), got.toString());
    }

    // Called from cleanupTestCase, so it prints after the last test whether or not the tests
    // passed. It ends by writing the JSON summary once more, with the final counts.
    void summary() {
        QStringList lines;
        lines << QStringLiteral("differential run: %1 load files (%2 with rows past the sample, %3 of 1 000 columns or more, %4 workbooks), "
                                "%5 grouped tables")
                     .arg(load_files).arg(big_files).arg(wide_files).arg(workbook_files).arg(agg_files);
        // A run or shard without pipelines prints none of their lines, which keeps a row of zeros
        // from looking like a result.
        if (pipelines) {
            lines << QStringLiteral("pipelines: %1 of %2 steps in all (and each table's load alone), %3 refused alike by the grid and the code, "
                                    "%4 cells within 1e-9")
                         .arg(pipelines).arg(pipe_steps).arg(pipe_refused).arg(pipe_close);
            QStringList words;
            for (const auto& [msg, k] : pipe_refusals) words << QStringLiteral("%1x %2").arg(k).arg(msg);
            QStringList open;
            for (const auto& [name, k] : pipe_open) open << QStringLiteral("%1 %2").arg(name).arg(k);
            lines << QStringLiteral("pipeline differences of open faults: ") + (open.isEmpty() ? QStringLiteral("none") : open.join(QStringLiteral(", ")));
            lines << QStringLiteral("the grid's refusals of steps drawn valid: ") + (words.isEmpty() ? QStringLiteral("none") : words.join(QStringLiteral("; ")));
        }
        QStringList c;
        for (const auto& [road, n] : cells) c << QStringLiteral("%1 %2").arg(road).arg(n);
        lines << QStringLiteral("cells compared: ") + c.join(QStringLiteral(", "));
        QStringList f, k;
        for (const auto& [what, n] : found) f << QStringLiteral("%1: %2").arg(what).arg(n);
        for (const auto& [what, n] : known) k << QStringLiteral("%1: %2").arg(what).arg(n);
        lines << QStringLiteral("new differences by road and kind: ") + (f.isEmpty() ? QStringLiteral("none") : f.join(QStringLiteral(", ")));
        lines << QStringLiteral("differences of open faults: ") + (k.isEmpty() ? QStringLiteral("none") : k.join(QStringLiteral(", ")));
        for (const QString& l : lines) qInfo("%s", qPrintable(l));
        write_summary();
    }

    // The long run's shards each leave theirs for one summary of the run (scripts/difftest.sh), after every batch
    // so that a run cut short still tells what it did.
    void write_summary() const {
        // Without the variable nothing is written, so the many calls after each batch cost nothing
        // in the ordinary run.
        const QString to = qEnvironmentVariable("VNT_DIFFTEST_SUMMARY");
        if (to.isEmpty()) return;
        const auto object = [](const std::map<QString, qint64>& m) {
            QJsonObject o;
            for (const auto& [k, n] : m) o.insert(k, n);
            return o;
        };
        QJsonObject refusals;
        for (const auto& [msg, k] : pipe_refusals) refusals.insert(msg, k);
        QJsonArray news;
        for (const Difference& d : fresh)
            news.append(QJsonObject{{"road", d.road}, {"kind", d.kind}, {"file", d.file}, {"shape", d.shape}, {"detail", d.detail}});
        QFile file(to);
        // Each call replaces the whole file with the totals so far. The counters are cumulative,
        // so the last file written is complete up to that batch and nobody has to add up earlier
        // ones.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(QJsonObject{{"load_files", load_files}, {"big_files", big_files}, {"wide_files", wide_files}, {"agg_files", agg_files}, {"workbook_files", workbook_files},
                                              {"cells", object(cells)}, {"found", object(found)}, {"known", object(known)}, {"fresh", news},
                                              {"pipelines", pipelines}, {"pipe_steps", pipe_steps}, {"pipe_refused", pipe_refused},
                                              {"pipe_close", pipe_close}, {"pipe_refusals", refusals}, {"pipe_open", object(pipe_open)}})
                        .toJson());
    }

    // ---- pipelines: each table loaded in the grid, its steps run there (the worksheet's step engine) and in the
    // exported pandas and Dask code.

    qint64 pipelines = 0, pipe_steps = 0, pipe_refused = 0, pipe_close = 0;
    std::map<QString, qint64> pipe_refusals;  // the grid's words for steps drawn valid (how the generator aims)
    std::map<QString, qint64> pipe_open;      // differences counted apart, by the open fault (pipes.py OPEN_FAULTS)

    // The generator's tables in `dir`, loaded in the grid for it to draw over, then its pipelines: the manifest, or
    // empty after a failed check.
    QJsonArray generate_pipes(const QString& dir, int seed, int count) {
        // Both runs of pipes.py get the same seed and count. The second draws steps for the tables
        // the first one wrote, so the two have to speak of the same batch.
        const QStringList common{QStringLiteral("--seed"), QString::number(seed), QStringLiteral("--count"), QString::number(count)};
        PyRun r = run_python(QStringList{pipes_generator(), QStringLiteral("tables"), dir} + common, vnt_test::ms(600000));
        if (r.exit_code != 0) {
            qWarning("pipes.py tables failed: %s", r.err.right(2000).constData());
            return {};
        }
        // The grid's own loads are put between the two runs, so that the steps are drawn over the
        // kinds and values the grid really shows. Drawn from the CSV text alone, a comparison with
        // a value of a date or a widened column could miss what the grid holds.
        QJsonObject schemas;
        for (const QJsonValue& t : QJsonDocument::fromJson(file_bytes(dir + QStringLiteral("/tables.json"))).array()) {
            QStringList files{t.toObject().value("file").toString()};
            // A join's second table hangs inside its partner's entry and is loaded as a table of
            // its own, under its own file name in schemas.json.
            if (t.toObject().value("right").isObject()) files << t.toObject().value("right").toObject().value("file").toString();
            for (const QString& file : files) {
                WorksheetManager wsm({}, vnt_test::all_rows());
                LoadArgs args;
                args.conn_conf = std::make_shared<LocalFileConnConf>(dir + QLatin1Char('/') + file);
                const OPResult loaded = wsm.load(args);
                // A table that fails to load still gets an entry, with `error` in place of
                // columns, so the generator can see that the table is there but cannot be drawn
                // over.
                schemas.insert(file, loaded.success ? schema_json(wsm.ws()->df()) : error_json(loaded));
            }
        }
        QFile out(dir + QStringLiteral("/schemas.json"));
        if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(schemas).toJson()) < 0) return {};
        // The file has to be closed, and so flushed, before the next process reads it. A failed
        // write returns an empty manifest, which the test reports.
        out.close();
        r = run_python(QStringList{pipes_generator(), QStringLiteral("steps"), dir} + common, vnt_test::ms(600000));
        if (r.exit_code != 0) {
            qWarning("pipes.py steps failed: %s", r.err.right(2000).constData());
            return {};
        }
        return QJsonDocument::fromJson(file_bytes(dir + QStringLiteral("/manifest.json"))).array();
    }

    // A difference of a pipeline: counted apart when an open fault has its shape (or its table's load differs on
    // that road already), else new, its files kept for shrinking: the tables and a manifest of this one entry,
    // which VNT_DIFFTEST_PIPE_DIR runs again.
    void record_pipe(const QString& road, const QString& kind, const QString& detail, const QJsonObject& entry, const QString& dir,
                     bool after_load = false) {
        const QString key = QStringLiteral("pipelines ") + road + QLatin1Char(' ') + kind;
        // An open fault covers the difference when the pipeline has its shape and the difference its kind and words.
        QString open = after_load ? QStringLiteral("after a difference of the load") : QString();
        for (const QJsonValue& f : entry.value("open").toObject().value(road).toArray()) {
            const QString kinds = f.toObject().value("kinds").toString(), words = f.toObject().value("words").toString();
            // The first fault that matches wins. Both patterns may match anywhere in the text and
            // an empty one accepts everything: a `kinds` of `cell` also covers `load cell`. When
            // the difference follows from the table's load, `open` is already set and no fault of
            // the list can take its place.
            if (open.isEmpty() && (kinds.isEmpty() || QRegularExpression(kinds).match(kind).hasMatch()) &&
                (words.isEmpty() || QRegularExpression(words).match(detail).hasMatch()))
                open = f.toObject().value("name").toString();
        }
        if (!open.isEmpty()) {
            ++known[key];
            // Counted twice on purpose: by road and kind in `known`, for the totals, and by the
            // fault's name here, which shows whether a fault listed as open is still met at all.
            ++pipe_open[open];
            return;
        }
        ++found[key];
        Difference d{QStringLiteral("pipelines ") + road, kind, entry.value("id").toString(), entry.value("shape").toString().left(600), detail};
        const QString keep = qEnvironmentVariable("VNT_DIFFTEST_KEEP");
        if (!keep.isEmpty()) {
            // Each kept pipeline gets a folder of its own, since it consists of several files.
            // Pipeline 12 of the batch folder pipes3 goes to pipes3_12.
            const QString to = keep + QLatin1Char('/') + QFileInfo(dir).fileName() + QLatin1Char('_') + d.file;
            QDir().mkpath(to);
            // The file names stay as they are, because the manifest saved beside them refers to
            // the tables by name. A pipeline without a join has no `right` and copies one file.
            for (const char* side : {"table", "right"}) {
                const QString file = entry.value(side).toString();
                if (!file.isEmpty()) {
                    QFile::remove(to + QLatin1Char('/') + file);
                    QFile::copy(dir + QLatin1Char('/') + file, to + QLatin1Char('/') + file);
                }
            }
            QFile m(to + QStringLiteral("/manifest.json"));
            if (m.open(QIODevice::WriteOnly | QIODevice::Truncate)) m.write(QJsonDocument(QJsonArray{entry}).toJson());
            // From here on the difference points at the folder, the very value
            // VNT_DIFFTEST_PIPE_DIR takes.
            d.file = to;
            qInfo("new difference: %s %s %s [%s]: %s", qPrintable(d.road), qPrintable(d.kind), qPrintable(d.file), qPrintable(d.shape),
                  qPrintable(d.detail));
        }
        fresh.push_back(d);
    }

    // The exported code of one pipeline (worksheet "data", the right table of a join as worksheet "rt" of the same
    // export, run first by the flow) for both engines: empty when made, else the export's words.
    static QString export_pipeline(const QString& name, const QString& home, const QString& path, const Step& load, const DataFrame& loaded,
                                   const std::vector<Step>& steps, const WorksheetManager* right, const QString& right_path) {
        // The first refusal ends the export, with the engine's name in front of its words. An
        // empty return means that both engines wrote their code, and the caller takes it for
        // success, so a failure must never return an empty text.
        for (const QString& engine : {QStringLiteral("PANDAS"), QStringLiteral("DASK")}) {
            const auto request = [&](const QString& ws, const std::vector<Step>& list, const DataFrame& df, const QString& source) {
                codegen::CodegenRequest r;
                r.engine = engine;
                r.template_list = {QStringLiteral("PYTHON_LIB")};
                r.export_name = name;
                r.worksheet.name = ws;
                r.worksheet.steps = list;
                r.worksheet.take_loaded_columns(df);
                r.worksheet.local_source_path = source;
                r.local_home = home;
                // Every request of a join names the flow, that of the right table as well as that
                // of the main one, so that whichever is written last leaves an export in which
                // `rt` runs before `data`.
                if (right) r.dag_flow = QStringLiteral("rt >> data");
                return codegen::generate_code(r);
            };
            if (right) {
                // The right table comes first and under the same export name, which makes the two
                // worksheets parts of one export. Its steps are its load alone.
                const codegen::CodegenResult out = request(QStringLiteral("rt"), right->ws()->step_list(), right->ws()->original_df(), right_path);
                if (!out.op_result.success) return engine + QStringLiteral(" (right): ") + out.op_result.msg.value_or(QString());
            }
            // `steps` holds only what the generator drew. The load step goes in front, since the
            // code has to read the file itself before it can run them.
            std::vector<Step> list{load};
            list.insert(list.end(), steps.begin(), steps.end());
            const codegen::CodegenResult out = request(QStringLiteral("data"), list, loaded, path);
            if (!out.op_result.success) return engine + QStringLiteral(": ") + out.op_result.msg.value_or(QString());
        }
        return {};
    }

    // Every difference between the grid's frame and a road's: columns, kinds, rows, cells (numbers alike within
    // 1e-9, as the code export suite takes them), and the order where the rows are the same but for it.
    std::vector<std::pair<QString, QString>> compare_pipe(const QJsonObject& want, const QJsonObject& got, qint64* cells) {
        // Unlike compare, this takes the grid's frame as the reference and allows close numbers.
        // Differences in kind are listed for all columns before the row counts are looked at, so a
        // frame of the wrong length still tells its kinds.
        std::vector<std::pair<QString, QString>> out;
        const QJsonArray wc = want.value("columns").toArray(), gc = got.value("columns").toArray();
        if (wc != gc) return {{QStringLiteral("columns"), compact(wc) + QStringLiteral(" != ") + compact(gc)}};
        const QJsonArray wt = want.value("dtypes").toArray(), gt = got.value("dtypes").toArray();
        const QJsonArray wr = want.value("rows").toArray(), gr = got.value("rows").toArray();
        // The kinds of a frame of no rows come from how each side makes an empty column: said, for the open faults' shapes.
        const QString empty = wr.isEmpty() ? QStringLiteral(" (the grid's frame has no rows)") : QString();
        for (qsizetype c = 0; c < wc.size(); ++c)
            if (wt[c] != gt[c])
                out.emplace_back(QStringLiteral("kind"), QStringLiteral("%1: %2 != %3%4").arg(wc[c].toString(), wt[c].toString(), gt[c].toString(), empty));
        if (wr.size() != gr.size()) {
            out.emplace_back(QStringLiteral("rows"), QStringLiteral("%1 rows != %2").arg(wr.size()).arg(gr.size()));
            return out;
        }
        std::vector<std::pair<QString, QString>> apart;
        for (qsizetype c = 0; c < wc.size(); ++c) {
            // The kind of this column has been reported above. Its cells would mostly repeat that,
            // so they are neither compared nor counted.
            if (wt[c] != gt[c]) continue;
            for (qsizetype r = 0; r < wr.size(); ++r) {
                const QJsonValue a = wr[r].toArray().at(c), b = gr[r].toArray().at(c);
                ++*cells;
                if (same_text(a, b)) continue;
                bool oka = false, okb = false;
                const double x = a.toString().toDouble(&oka), y = b.toString().toDouble(&okb);
                // Relative to the larger of the two: 100 and 100.00000005 differ by 5e-8, within
                // 1e-7, and pass. Both must be finite, because with an infinity on one side the
                // bound itself is infinite and any number would pass for it. Each number let
                // through is counted in `pipe_close`, so a growing drift shows in the summary.
                if (oka && okb && std::isfinite(x) && std::isfinite(y) && std::fabs(x - y) <= 1e-9 * std::max(std::fabs(x), std::fabs(y))) {
                    ++pipe_close;
                    continue;
                }
                apart.emplace_back(QStringLiteral("cell"), QStringLiteral("%1 row %2: %3 != %4").arg(wc[c].toString()).arg(r).arg(compact(a), compact(b)));
                // At most one difference for a column, as in compare. The rest of the column would
                // tell the same fault again.
                break;
            }
        }
        // Rows that only changed places would otherwise be reported as a wrong cell in almost each
        // column. If the sorted rows agree, these entries are replaced by a single one of the kind
        // `order`, which keeps the first mismatch as a hint. Rows 1, 2 against 2, 1 give `order`;
        // 1, 2 against 2, 3 keep their `cell`.
        if (!apart.empty() && sorted_rows(wr) == sorted_rows(gr))
            apart = {{QStringLiteral("order"), QStringLiteral("the same rows in another order; first: %1").arg(apart.front().second)}};
        out.insert(out.end(), apart.begin(), apart.end());
        return out;
    }

    // One batch of pipelines through the grid and the exported pandas and Dask code (each engine's folders in one
    // process; Dask on a local cluster of two workers, as the code export suite runs it, or else on its own
    // scheduler, every CSV in blocks of 64 bytes, so that even a table of two rows is read in several partitions).
    void run_pipe_batch(const QString& dir, const QJsonArray& manifest, bool cluster) {
        const QString home = dir + QStringLiteral("/home");
        const qsizetype n = manifest.size();
        // A slot of `grid` holds either the frame or an object with `error`. The mark `load` says
        // that no step was reached; otherwise `step` and `user` say which step was refused and
        // whether the application counts it as the user's error. The later loops tell the cases
        // apart by these keys.
        std::vector<QJsonObject> grid(n);
        std::vector<QString> exported(n), refused(n);
        for (qsizetype i = 0; i < n; ++i) {
            const QJsonObject e = manifest[i].toObject();
            const QString path = dir + QLatin1Char('/') + e.value("table").toString();
            WorksheetManager wsm({}, vnt_test::all_rows());
            LoadArgs args;
            args.conn_conf = std::make_shared<LocalFileConnConf>(path);
            const OPResult loaded = wsm.load(args);
            if (!loaded.success) {
                grid[i] = error_json(loaded);
                grid[i].insert("load", true);
                // `exported` stays empty for this entry, so no code is run for it, and the
                // evaluation below reports the failed load once, for the grid.
                continue;
            }
            // Both are taken before the steps run. The export needs the load step apart from the
            // drawn ones, and the columns as the file gave them, not as the steps leave them.
            const Step load = wsm.ws()->step_list().front();
            const DataFrame loaded_df = wsm.ws()->original_df();
            std::unique_ptr<WorksheetManager> right;
            const QString right_path = e.value("right").toString().isEmpty() ? QString() : dir + QLatin1Char('/') + e.value("right").toString();
            if (!right_path.isEmpty()) {
                // The second worksheet has to live until the end of this round: the join step
                // takes its frame and id, and export_pipeline reads its steps and columns.
                right = std::make_unique<WorksheetManager>(CloudNodePtr(), vnt_test::all_rows());
                LoadArgs r;
                r.conn_conf = std::make_shared<LocalFileConnConf>(right_path);
                const OPResult right_loaded = right->load(r);
                if (!right_loaded.success) {
                    grid[i] = error_json(right_loaded);
                    grid[i].insert("load", true);
                    continue;
                }
            }
            std::vector<Step> steps;
            try {
                for (const QJsonValue& s : e.value("steps").toArray()) {
                    // The generator knows the right table only by file name, so the frame is put
                    // into the step after it has been read. Steps of other types stay as
                    // recorded_step built them.
                    steps.push_back(recorded_step(s.toObject()));
                    // As the join command records it: the right worksheet's own frame.
                    if (steps.back().step_type == StepType::JOIN && right)
                        steps.back().step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(ConnConfPtr(std::make_shared<InMemoryConnConf>(
                                                                                   right->ws()->original_df(), right->ws()->ws_uuid()))));
                }
            } catch (const CoreError& ex) {
                // Marked like a failed load because it says nothing about the grid: no step ran,
                // and comparing the exported code would have no counterpart.
                grid[i] = QJsonObject{{"error", QStringLiteral("the generator wrote a step the worksheet cannot read: ") + ex.message()}, {"load", true}};
                continue;
            }
            // The steps are the user's own, issued in this worksheet (code and formulas alike).
            wsm.trust_user_steps(steps);
            // An empty object stands for `no refusal yet`. The loop below fills it with the first
            // failed step, and the frame is taken only if it is still empty.
            grid[i] = QJsonObject();
            if (!steps.empty()) {
                RunArgs run;
                run.step_list = steps;
                const std::vector<OPResult> results = wsm.run_step_list(run);
                for (size_t k = 0; k < results.size(); ++k)
                    if (!results[k].success) {
                        // `step` counts from 0, as does `step` in the manifest's `invalid`; the
                        // messages add 1. Only the first failure matters, as the frame it left is
                        // no longer the one the pipeline describes.
                        grid[i] = QJsonObject{{"error", results[k].msg.value_or(QString())}, {"step", qint64(k)}, {"user", results[k].user_error}};
                        break;
                    }
            }
            // Also reached by a pipeline without steps, whose frame is the load itself. grid_json
            // never gives an empty object here in place of a frame for a refused step, since a
            // refusal has filled the slot already.
            if (grid[i].isEmpty()) grid[i] = grid_json(wsm.ws()->df());
            const QString name = QStringLiteral("e%1").arg(i);
            // Exported even when the grid refused a step, because the code has to refuse then too.
            // An export that refuses leaves its words in `refused`, and `exported` stays empty.
            refused[i] = export_pipeline(name, home, path, load, loaded_df, steps, right.get(), right_path);

            if (refused[i].isEmpty()) exported[i] = name;
        }
        std::map<QString, std::vector<QJsonObject>> got_code;
        for (const QString& mode : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
            // Both harnesses are given blocks of 64 bytes, less than many a table's first three
            // rows, so that faults at the edges of partitions show in tables small enough to read.
            // Which scheduler runs them is the only difference between the two.
            QStringList run{QStringLiteral("-c"), cluster ? vnt_test::batch_harness(64) : harness(64), mode};
            std::vector<qsizetype> which;
            for (qsizetype i = 0; i < n; ++i)
                if (!exported[i].isEmpty()) {
                    run << home + QStringLiteral("/exports/") + exported[i] + QLatin1Char('/') + mode;
                    which.push_back(i);
                }
            std::vector<QJsonObject>& got = got_code[mode];
            got.assign(n, QJsonObject{{"error", QStringLiteral("not exported")}});
            if (which.empty()) continue;
            const PyRun r = run_python(run, vnt_test::ms(3600000));
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            for (size_t k = 0; k < which.size(); ++k)
                got[which[k]] = r.exit_code == 0 && qsizetype(k) < lines.size()
                                    ? QJsonDocument::fromJson(lines[qsizetype(k)]).object()
                                    : QJsonObject{{"error", QStringLiteral("the harness failed: ") + QString::fromUtf8(r.err.right(600))}, {"harness", true}};
        }
        // A table whose load alone differs on a road: its pipelines' differences there are the load's.
        QSet<QString> load_apart;
        // The manifest's order matters: an entry that only loads a table has to come before the
        // pipelines over that table, since it fills `load_apart`, which they consult.
        for (qsizetype i = 0; i < n; ++i) {
            const QJsonObject e = manifest[i].toObject();
            const qsizetype count = e.value("steps").toArray().size();
            // An entry of the load alone has no steps and a null `load_of`. A key that is absent
            // is undefined to Qt and not null, so such an entry must write the null out. It is
            // left out of the pipeline counts.
            const bool load_only = e.value("load_of").isNull() && count == 0;
            if (!load_only) {
                ++pipelines;
                pipe_steps += count;
            }
            const QJsonObject& g = grid[i];
            const bool grid_refused = g.contains("error"), invalid = e.value("invalid").isObject();
            if (grid_refused && !g.value("load").toBool()) {
                const QString msg = g.value("error").toString();
                // A refusal the application does not own up to as the user's error, or one in the
                // engine's words, is a difference of the grid by itself, even if the code refuses
                // as well.
                if (!g.value("user").toBool() || engine_words(msg))
                    record_pipe(QStringLiteral("grid"), QStringLiteral("words"), QStringLiteral("step %1: %2").arg(g.value("step").toInt() + 1).arg(msg.left(600)), e, dir);
                // Steps drawn invalid are meant to be refused and would drown the count. What
                // remains shows how often the generator misses when it aims for valid steps. The
                // message is cut to 80 characters so that like refusals fall together.
                if (!invalid) ++pipe_refusals[msg.left(80)];
                // A step the application itself writes (its filter dialog, its quick filters): the grid must run it.
                if (e.value("runs").toBool())
                    record_pipe(QStringLiteral("grid"), QStringLiteral("refused"), QStringLiteral("step %1: %2").arg(g.value("step").toInt() + 1).arg(msg.left(600)), e, dir);
            } else if (grid_refused) {
                record_pipe(QStringLiteral("grid"), QStringLiteral("load"), g.value("error").toString().left(600), e, dir);
                // There is no frame to hold the two code roads against, so they are passed over.
                // In the branch below, where an invalid step was accepted, there is one, and the
                // comparison goes on.
                continue;
            } else if (invalid) {
                record_pipe(QStringLiteral("grid"), QStringLiteral("accepted"), QStringLiteral("the grid ran step %1, %2")
                                                                                    .arg(e.value("invalid").toObject().value("step").toInt() + 1)
                                                                                    .arg(e.value("invalid").toObject().value("why").toString()),
                            e, dir);
            }
            // Starts true only for a refusal of the grid and is cleared as soon as one road gives
            // a frame. What is left true at the end is a pipeline refused on all three sides,
            // counted in `pipe_refused`.
            bool alike = grid_refused;
            for (const QString& road : {QStringLiteral("pandas"), QStringLiteral("dask")}) {
                // The table or its join partner already differed on this road when it was merely
                // loaded, so anything the steps show is a consequence. Table and road are joined
                // into one key: a load that differs on Dask leaves the pandas road to be judged as
                // usual.
                const bool after_load = !load_only && (load_apart.contains(e.value("table").toString() + road) ||
                                                       load_apart.contains(e.value("right").toString() + road));
                const QString prefix = load_only ? QStringLiteral("load ") : QString();
                const QJsonObject got = got_code[road][i];
                if (exported[i].isEmpty() || got.contains("error")) {
                    const QString why = exported[i].isEmpty() ? refused[i] : got.value("error").toString();
                    // The code refused as well, at export or when it ran: if the grid did too, the
                    // three agree and nothing is recorded. If the grid has a frame, the kind tells
                    // where the code stopped, `export` or `refusal`.
                    if (!grid_refused) {
                        record_pipe(road, prefix + (exported[i].isEmpty() ? QStringLiteral("export") : QStringLiteral("refusal")), why.left(1200), e, dir, after_load);
                        if (load_only) load_apart.insert(e.value("table").toString() + road);
                    }
                    continue;
                }
                alike = false;
                if (grid_refused) {
                    // The grid refused and the code gave a frame, which is a fault whatever the
                    // rows are. The count of rows is only there to make the message easier to
                    // judge.
                    record_pipe(road, QStringLiteral("unrefused"),
                                QStringLiteral("the grid refused step %1 (%2); the code gave %3 rows")
                                    .arg(g.value("step").toInt() + 1)
                                    .arg(g.value("error").toString().left(300))
                                    .arg(got.value("rows").toArray().size()),
                                e, dir, after_load);
                    continue;
                }
                for (const auto& [kind, detail] : compare_pipe(g, got, &cells[QStringLiteral("pipelines ") + road])) {
                    record_pipe(road, prefix + kind, detail, e, dir, after_load);
                    // Only an entry of the load alone may mark the table. If pipelines did so too,
                    // a fault in one pipeline's step would excuse all later ones over the same
                    // table.
                    if (load_only) load_apart.insert(e.value("table").toString() + road);
                }
            }
            if (alike) ++pipe_refused;
        }
    }

    // Lists the differences from `from` on, at most 40 of them, while the heading counts them all.
    // The JSON summary has the complete list.
    QString fresh_text(size_t from) const {
        QStringList out;
        for (size_t i = from; i < fresh.size() && out.size() < 40; ++i)
            out << QStringLiteral("%1 %2 %3 [%4]: %5").arg(fresh[i].road, fresh[i].kind, fresh[i].file, fresh[i].shape, fresh[i].detail);
        return QStringLiteral("%1 new differences:\n").arg(fresh.size() - from) + out.join(QLatin1Char('\n'));
    }

private Q_SLOTS:
    // If a check fails here, Qt Test runs none of the tests, which is right because each road of
    // the load tests needs the scratch folder and the worker. The fixture is set up before the
    // worker is launched from it.
    void initTestCase() {
        workers.init();
        QVERIFY(scratch.isValid());
        node = workers.launch();
        QVERIFY(node);
    }

    void cleanupTestCase() { summary(); }
    // Qt calls this before each test function and for each of its data rows, so the cases of the
    // data-driven tests are shared out among the shards one by one.
    void init() { VNT_SKIP_OTHER_SHARDS(); }

    // Load files across encodings, separators, line ends, quoting, blank lines and value shapes, the odd value at
    // the first row, inside the sample, just past it and at the last row.
    void generated_loads() {
        const int seed = knob("VNT_DIFFTEST_SEED", 1), total = knob("VNT_DIFFTEST_LOADS", 40);
        const int batch = knob("VNT_DIFFTEST_BATCH", 40), big_every = knob("VNT_DIFFTEST_BIG_EVERY", 13);
        // Taken before the first batch, so differences that earlier tests found, those of cases
        // expected to fail among them, do not count against this one.
        const size_t before = fresh.size();
        // Each batch has a seed of its own: with 100 files, batches of 40 and a seed of 1, the
        // seeds 1, 2 and 3 make 40, 40 and 20 files. A batch that shows a fault can be made again
        // alone from its seed and size.
        for (int done = 0, b = 0; done < total; done += batch, ++b) {
            const QString dir = scratch.filePath(QStringLiteral("load%1").arg(seed + b));
            const QJsonArray manifest = generate(QStringLiteral("load"), dir, seed + b, std::min(batch, total - done), big_every);
            QVERIFY2(!manifest.isEmpty(), "the generator wrote no files");
            run_load_batch(dir, manifest);
            // Deleted at once, so a long run needs the disk space of one batch. Files worth
            // keeping have been copied by record before this.
            QDir(dir).removeRecursively();
            write_summary();
            if (total > batch) qInfo("loads: %d of %d files, %zu new differences", done + int(manifest.size()), total, fresh.size() - before);
        }
        // Checked once after all batches. Failing at the first difference would hide whatever the
        // remaining files show.
        QVERIFY2(fresh.size() == before, qPrintable(fresh_text(before)));
    }

    // Workbooks with cells of every kind (tests/differential/gen.py xlsx) against pandas' read_excel, through the
    // grid's load, the worker's and the exported code's reader of a bucket's workbook.
    void generated_workbooks() {
        // The number of workbooks has a knob of its own, VNT_DIFFTEST_WORKBOOKS, while seed and
        // batch size are shared with the CSV and JSON files.
        const int seed = knob("VNT_DIFFTEST_SEED", 1), total = knob("VNT_DIFFTEST_WORKBOOKS", 40);
        const int batch = knob("VNT_DIFFTEST_BATCH", 40);
        const size_t before = fresh.size();
        for (int done = 0, b = 0; done < total; done += batch, ++b) {
            const QString dir = scratch.filePath(QStringLiteral("xlsx%1").arg(seed + b));
            const QJsonArray manifest = generate(QStringLiteral("xlsx"), dir, seed + b, std::min(batch, total - done), 0);
            QVERIFY2(!manifest.isEmpty(), "the generator wrote no workbooks");
            // The batch routine is the same as for CSV files. The manifest's format `xlsx` makes
            // it read the workbooks with the exported code's reader instead of exporting them.
            run_load_batch(dir, manifest);
            QDir(dir).removeRecursively();
            write_summary();
            if (total > batch) qInfo("workbooks: %d of %d files, %zu new differences", done + int(manifest.size()), total, fresh.size() - before);
        }
        QVERIFY2(fresh.size() == before, qPrintable(fresh_text(before)));
    }

    // Differences the generator found, shrunk: each file through the four roads against pandas' reading of it
    // (made the grid's where a difference is deliberate, tests/differential/gen.py).
    void found_loads_data() {
        // The file's name is more than a label: found_loads derives the format from it, `json` for
        // case.json and `csv` for anything else, .tsv and .txt included. The names in these data
        // rows must match the order of the columns added here.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("want");  // the frame as the harness prints it
        QTest::addColumn<QString>("open");     // why it still differs, for a fault not yet mended

        // Found by the long run (a UTF-16BE file of five columns, shrunk): a radix-prefixed code, then an exponent.
        QTest::newRow("a hex code then an exponent in one column")
            << QStringLiteral("case.csv") << QByteArray("c\n\"0X10\"\n\"3e+13\"\n")
            << QByteArray(R"({"columns":["c"],"dtypes":["object"],"rows":[["0X10"],["3e+13"]]})")
            << QString();
        // The same past the sniffer's sample, in a column it typed DOUBLE from fractions.
        {
            // 20500 rows of fractions settle the type before the last row brings a code. The
            // wanted values are the texts as written, 0.5 and not a float's rendering, because one
            // code makes the whole column text.
            QByteArray rows("c,n\n"), want(R"({"columns":["c","n"],"dtypes":["object","int64"],"rows":[)");
            for (int i = 0; i < 20500; ++i) {
                rows += QByteArray::number(i) + ".5," + QByteArray::number(i) + "\n";
                want += "[\"" + QByteArray::number(i) + ".5\",\"" + QByteArray::number(i) + "\"],";
            }
            rows += "0b101,20500\n";
            want += R"(["0b101","20500"]]})";
            QTest::newRow("a binary code past the sample in a float column") << QStringLiteral("case.csv") << rows << want << QString();
        }
        // A column of codes is read as text from the first read on, where the check's first pieces find one: at the
        // top, among words, as digit groups in a float column, in a date column; the other columns as before.
        QTest::newRow("codes at the top beside numbers and words")
            << QStringLiteral("case.csv") << QByteArray("id,code,name,v,d\n1,0x1F,alpha,1.5,2020-01-02\n2,0X2a,0x10,1_000.5,0b101\n3,-0b11,box,2,2020-01-03\n")
            << QByteArray(R"({"columns":["id","code","name","v","d"],"dtypes":["int64","object","object","object","object"],"rows":[)"
                          R"(["1","0x1F","alpha","1.5","2020-01-02"],["2","0X2a","0x10","1_000.5","0b101"],["3","-0b11","box","2","2020-01-03"]]})")
            << QString();
        // pandas' missing-value words among codes, and one as long as its column's longest value and the only word
        // between the column's bounds ("None" in "None".."Nonz"): still missing.
        QTest::newRow("missing-value words as long as a text column's longest value")
            << QStringLiteral("case.csv") << QByteArray("c,e\n0x1F,Nonz\nNULL,None\n7,Nonz\n")
            << QByteArray(R"({"columns":["c","e"],"dtypes":["object","object"],"rows":[["0x1F","Nonz"],[null,null],["7","Nonz"]]})") << QString();
        // The header shows more semicolons than commas, read_csv splits at the commas: the column given as text by
        // the semicolons' name is none of read_csv's, and the file is read as without it.
        QTest::newRow("a code under a name of another separator")
            << QStringLiteral("case.csv") << QByteArray("p;q;r,s\n0x1F;x,y\n0x20;z,w\n")
            << QByteArray(R"({"columns":["p;q;r","s"],"dtypes":["object","object"],"rows":[["0x1F;x","y"],["0x20;z","w"]]})") << QString();
        // A piece that begins inside a quoted field reads the quoted text as fields ("5,0x1F") until the check's
        // end finds it quoted: the column given as text on that word is read again as what it is.
        {
            QByteArray rows("a,b\n"), want(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[)");
            int i = 0;
            // Plain rows up to just short of 262144 bytes, the start of the next piece. Stopping
            // 16 bytes before leaves room for a quoted field to open on this side of the edge.
            for (; rows.size() < 262144 - 16; ++i) {
                rows += "w" + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
                want += "[\"w" + QByteArray::number(i) + "\",\"" + QByteArray::number(i) + "\"],";
            }
            // The number of x's is worked out from the bytes already there, so that the line
            // inside the quotes lands at a fixed place: the field's first line ends, and `5,0x1F`
            // begins, 15 bytes past 262144, whatever the rows before took up. A changed prefix
            // would move it off the edge.
            rows += "\"start" + QByteArray(262144 + 8 - rows.size(), 'x') + "\n5,0x1F\nend\"," + QByteArray::number(i) + "\n";
            // Cuts the field's content back out of the file, from behind the opening quote through
            // the word `end`, so that the expected cell cannot differ from what was written. Its
            // line breaks are then escaped for the JSON.
            const QByteArray quoted = rows.mid(rows.lastIndexOf("\"start") + 1, rows.lastIndexOf("end\"") + 3 - rows.lastIndexOf("\"start") - 1);
            want += "[\"" + QByteArray(quoted).replace("\n", "\\n") + "\",\"" + QByteArray::number(i) + "\"],";
            rows += "w,7\n";
            want += R"(["w","7"]]})";
            QTest::newRow("a code inside quotes across a piece's start") << QStringLiteral("case.csv") << rows << want << QString();
        }
        // A parser that scales digits by a power of ten can land one double beside the nearest for
        // numbers such as 3e23. 9223372036854775817 is past int64 and, in this column of fractions
        // and exponents, has to come out as 9.223372036854776e+18.
        QTest::newRow("floats the double nearest their text")
            << QStringLiteral("case.csv") << QByteArray("x,y\n3e23,1\n2e-26,2\n9223372036854775817,3\n6e26,4\n")
            << QByteArray(R"({"columns":["x","y"],"dtypes":["float64","int64"],"rows":[["3e+23","1"],["2e-26","2"],["9.223372036854776e+18","3"],["6e+26","4"]]})")
            << QString();
        // pandas 1.5 reads the first missing (its int64 missing marker), the roads the float.
        QTest::newRow("a whole number rounding to -2^63 among floats")
            << QStringLiteral("case.csv") << QByteArray("a,b\n-9223372036854775637,1\nNA,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["float64","int64"],"rows":[["-9.223372036854776e+18","1"],[null,"2"]]})")
            << QString();
        // pandas 1.5 keeps the blank as '' in a column it tried as integers past int64.
        QTest::newRow("a blank among integers past int64")
            << QStringLiteral("case.csv") << QByteArray("a,b\n9223372036854775817,1\n,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[["9223372036854775817","1"],[null,"2"]]})")
            << QString();
        // DuckDB's true/false words pandas keeps as text (t/f, yes/no in any case) are booleans on every road, on
        // purpose and told; y and n beside them in the sniffer's rows make the column text, as pandas reads it.
        QTest::newRow("t and f letters in either case with a blank")
            << QStringLiteral("case.csv") << QByteArray("b,n\nt,1\nF,2\n,3\nT,4\nf,5\n")
            << QByteArray(R"({"columns":["b","n"],"dtypes":["object","int64"],"rows":[["True","1"],["False","2"],[null,"3"],["True","4"],["False","5"]]})")
            << QString();
        // Three spellings of DuckDB's boolean words in one column, YES, no and t, still make one
        // bool column: a capital or the short form does not matter.
        QTest::newRow("yes and no words with a t")
            << QStringLiteral("case.csv") << QByteArray("b,n\nYES,1\nno,2\nt,3\n")
            << QByteArray(R"({"columns":["b","n"],"dtypes":["bool","int64"],"rows":[["True","1"],["False","2"],["True","3"]]})") << QString();
        QTest::newRow("y and n letters")
            << QStringLiteral("case.csv") << QByteArray("b,n\ny,1\nN,2\nt,3\n")
            << QByteArray(R"({"columns":["b","n"],"dtypes":["object","int64"],"rows":[["y","1"],["N","2"],["t","3"]]})") << QString();
        // The dtype is `object` and not `bool` because a NumPy bool column has no place for a
        // missing value. The two booleans stay booleans in it.
        QTest::newRow("booleans with a missing word")
            << QStringLiteral("case.csv") << QByteArray("b,n\nTRUE,1\nfalse,2\nNA,3\n")
            << QByteArray(R"({"columns":["b","n"],"dtypes":["object","int64"],"rows":[["True","1"],["False","2"],[null,"3"]]})")
            << QString();
        // pandas keeps such a column as its texts; DuckDB's casts read an infinite date.
        QTest::newRow("a date-time column holding an infinity word")
            << QStringLiteral("case.csv") << QByteArray("a,b\n2010-05-16 20:46:14,1\nInfinity,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[["2010-05-16 20:46:14","1"],["Infinity","2"]]})")
            << QString();
        // The short spelling and a column of plain dates: the case above has the long word beside
        // a date-time. In both the column has to stay the texts of the file.
        QTest::newRow("a date column holding an infinity word")
            << QStringLiteral("case.csv") << QByteArray("a,b\n2010-05-16,1\ninf,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[["2010-05-16","1"],["inf","2"]]})")
            << QString();
        QTest::newRow("dates mixed with date-times")
            << QStringLiteral("case.csv") << QByteArray("a,b\n1991-03-15,1\n2014-10-20 07:00:36,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[["1991-03-15","1"],["2014-10-20 07:00:36","2"]]})")
            << QString();
        // The mirror of the case before. With the date-time first the sniffer settles on another
        // type than with the date first, so each order is tried.
        QTest::newRow("date-times then a date")
            << QStringLiteral("case.csv") << QByteArray("a,b\n2014-10-20 07:00:36,1\n1991-03-15,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[["2014-10-20 07:00:36","1"],["1991-03-15","2"]]})")
            << QString();
        // Other values DuckDB's date casts take and pandas keeps as text: a column holding one is text, at any row.
        const struct {
            const char* tag;
            QByteArray value;
            bool times;  // among date-times, else among dates
        } others[] = {{"epoch among dates", "epoch", false}, {"-infinity among date-times", "-infinity", true},
                      {"a one-digit month among dates", "2020-1-5", false}, {"a year past 9999 among dates", "12020-01-01", false},
                      {"a BC date among dates", "2020-01-01 (BC)", false}, {"a day-first date among dates", "13/04/2023", false}};
        // The first value is a plain date or date-time, chosen by `times`, so that without the
        // second the column would have that type. The second alone then has to turn the column
        // into text, itself unchanged.
        for (const auto& o : others) {
            const QByteArray first = o.times ? "2010-05-16 20:46:14" : "2010-05-16";
            QTest::newRow(o.tag) << QStringLiteral("case.csv") << QByteArray("a,b\n" + first + ",1\n" + o.value + ",2\n")
                                 << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[[")" + first + R"(","1"],[")" + o.value +
                                               R"(","2"]]})")
                                 << QString();
        }
        // Zoned date-times alone (any zone's form, T or a blank, a fraction, a missing value) are DuckDB's zoned
        // column, held in UTC, as the exported code reads them; beside unzoned ones, either first, or a date, text.
        QTest::newRow("zoned date-times")
            << QStringLiteral("case.csv")
            << QByteArray("a,b\n2020-01-01 10:00:00+02:00,1\n2020-01-02T11:30:00Z,2\n2020-01-03 12:00:00+0200,3\n2020-01-04T13:00:00-02,4\n,5\n"
                          "2020-01-05 14:00:00.25-05:00,6\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["datetime64[ns, UTC]","int64"],"rows":[["2020-01-01 08:00:00+00:00","1"],)"
                          R"(["2020-01-02 11:30:00+00:00","2"],["2020-01-03 10:00:00+00:00","3"],["2020-01-04 15:00:00+00:00","4"],)"
                          R"([null,"5"],["2020-01-05 19:00:00.250000+00:00","6"]]})")
            << QString();
        // Pairs of values where one names a zone and the other does not, in either order and with
        // different ways to write a zone. No common type keeps both as they are, so both stay as
        // written.
        const struct {
            const char* tag;
            QByteArray a, b;
        } mixed_zones[] = {{"a zone after date-times", "2010-05-16 20:46:14", "2020-01-02 10:00:00+02"},
                           {"Z after date-times", "2010-05-16 20:46:14", "2020-01-02T10:00:00Z"},
                           {"date-times after a zone", "2020-01-02 10:00:00+02:00", "2010-05-16 20:46:14"},
                           {"a date after a zone", "2020-01-02 10:00:00+02:00", "2010-05-16"},
                           {"a zone after HH:MM", "2020-01-02 10:00:00+02:00", "2020-01-06 15:45+01:00"}};
        for (const auto& m : mixed_zones)
            QTest::newRow(m.tag) << QStringLiteral("case.csv") << QByteArray("a,b\n" + m.a + ",1\n" + m.b + ",2\n")
                                 << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[[")" + m.a + R"(","1"],[")" + m.b +
                                               R"(","2"]]})")
                                 << QString();
        // Past the sample: an unzoned date-time among zoned ones, a zoned one among unzoned.
        for (const bool zoned : {true, false}) {
            QByteArray bytes("d,n\n"), rows;
            for (int r = 0; r < 20600; ++r) {
                // Row 7 gives 2017-03-17 10:00:07. The remainders keep year, day and second valid
                // for each row number, and the zone is added only in the first of the two rounds.
                const QByteArray d = "20" + QByteArray::number(10 + r % 20) + "-03-1" + QByteArray::number(r % 10) + " 10:00:0" +
                                     QByteArray::number(r % 10) + (zoned ? "+02:00" : "");
                bytes += d + ',' + QByteArray::number(r) + '\n';
                rows += "[\"" + d + "\",\"" + QByteArray::number(r) + "\"],";
            }
            // The value is of the kind its column does not have: without a zone among the zoned,
            // with one among the unzoned. It stands at row 20600, past the sample, so the type has
            // been chosen before it is seen.
            const QByteArray late = zoned ? "2020-03-04 05:06:07" : "2020-03-04T05:06:07Z";
            bytes += late + ",20600\n";
            rows += "[\"" + late + "\",\"20600\"]";
            QTest::newRow(zoned ? "zoned date-times with an unzoned one past the sample" : "date-times with a zoned one past the sample")
                << QStringLiteral("case.csv") << bytes
                << QByteArray(R"({"columns":["d","n"],"dtypes":["object","int64"],"rows":[)" + rows + "]}") << QString();
        }
        // Past DuckDB's sample (its first 20 480 rows): the byte scan finds the late value.
        for (const QByteArray& late : {QByteArray("inf"), QByteArray("2020-03-04 05:06:07"), QByteArray("epoch")}) {
            QByteArray bytes("d,n\n"), rows;
            for (int r = 0; r < 20600; ++r) {
                // Row 25 gives 2005-08-15. Months run from 01 to 09 and days from 10 to 19, so
                // each date exists and has two digits throughout, and only the late value can turn
                // the column into text.
                const QByteArray d = QByteArray::number(2000 + r % 20) + "-0" + QByteArray::number(1 + r % 9) + "-1" + QByteArray::number(r % 10);
                bytes += d + ',' + QByteArray::number(r) + '\n';
                rows += "[\"" + d + "\",\"" + QByteArray::number(r) + "\"],";
            }
            bytes += late + ",20600\n";
            rows += "[\"" + late + "\",\"20600\"]";
            QTest::newRow(qPrintable(QStringLiteral("dates with %1 past the sample").arg(QString::fromUtf8(late))))
                << QStringLiteral("case.csv") << bytes
                << QByteArray(R"({"columns":["d","n"],"dtypes":["object","int64"],"rows":[)" + rows + "]}") << QString();
        }
        // JSON: dates typed, date-times kept as text as pandas' read_json keeps them (whatever their fraction digits),
        // and any other value DuckDB's JSON reader takes for a date kept as written (it reads `infinity` and `epoch`
        // as 1900-01-01).
        const struct {
            const char* tag;
            QByteArray a, b;
            bool dates;
        } json[] = {{"JSON dates", "2020-01-01", "2021-02-03", true},
                    {"JSON date-times", "2020-01-01 10:00:00", "2021-02-03 04:05:06", false},
                    {"JSON date-times with and without fraction digits", "2020-01-01 10:00:00.5", "2021-02-03 04:05:06", false},
                    {"JSON date-times with T", "2020-01-01T10:00:00", "2021-02-03T04:05:06", false},
                    {"JSON infinity beside a date", "2020-01-01", "infinity", false},
                    {"JSON infinity and epoch alone", "infinity", "epoch", false},
                    {"JSON a one-digit month among dates", "2020-1-5", "2021-02-03", false},
                    {"JSON a blank before a date", " 2020-01-05", "2021-02-03", false}};
        // The expected cells repeat the values exactly as written in each case; `dates` changes
        // the dtype alone. A value the reader quietly turned into another date would therefore
        // show even where the dtype is right.
        for (const auto& j : json)
            QTest::newRow(j.tag) << QStringLiteral("case.json") << QByteArray(R"([{"a": ")" + j.a + R"(", "n": 1}, {"a": ")" + j.b + R"(", "n": 2}])")
                                 << QByteArray(R"({"columns":["a","n"],"dtypes":[")" + QByteArray(j.dates ? "datetime64[ns]" : "object") +
                                               R"(","int64"],"rows":[[")" + j.a + R"(","1"],[")" + j.b + R"(","2"]]})")
                                 << QString();
        // JSON dates in the first records (the ones typed as the file is read), then a value that is not an ISO
        // date past them (inside the sample and past it): text, every value as written; a key first seen past the
        // sample (a second read of the whole file) keeps the dates typed.
        const struct {
            const char* tag;
            QByteArray late;
            int at;
        } late_json[] = {{"JSON dates then a one-digit month", "2020-1-5", 3000},
                         {"JSON dates then a date-time", "2020-03-04 05:06:07", 3000},
                         {"JSON dates then infinity past the sample", "infinity", 20600},
                         {"JSON dates then a new key past the sample", {}, 20600}};
        for (const auto& j : late_json) {
            QByteArray bytes, rows;
            // An empty `late` stands for the other kind of surprise, a key that no earlier record
            // has. The expected rows then need a third cell, null for each row before it.
            const bool key = j.late.isEmpty();
            for (int r = 0; r < j.at; ++r) {
                const QByteArray d = QByteArray::number(2000 + r % 20) + "-0" + QByteArray::number(1 + r % 9) + "-1" + QByteArray::number(r % 10);
                // Every seventh record has a null, beginning with the record 3. The dates must be
                // recognised with gaps among them, and the gaps must not turn the column into
                // text.
                const QByteArray v = r % 7 == 3 ? QByteArray("null") : '"' + d + '"';
                bytes += "{\"d\": " + v + ", \"n\": " + QByteArray::number(r) + "}\n";
                rows += "[" + v + ",\"" + QByteArray::number(r) + "\"" + (key ? ",null" : "") + "],";
            }
            if (key) {
                bytes += "{\"d\": \"2020-03-04\", \"n\": " + QByteArray::number(j.at) + ", \"z\": 1}\n";
                // The one value of the new key is written as the whole number 1 and expected as
                // 1.0: the records without the key make the column one with missing values, which
                // is float64.
                rows += "[\"2020-03-04\",\"" + QByteArray::number(j.at) + "\",\"1.0\"]";
            } else {
                bytes += "{\"d\": \"" + j.late + "\", \"n\": " + QByteArray::number(j.at) + "}\n";
                rows += "[\"" + j.late + "\",\"" + QByteArray::number(j.at) + "\"]";
            }
            QTest::newRow(j.tag) << QStringLiteral("case.json") << bytes
                                 << (key ? QByteArray(R"({"columns":["d","n","z"],"dtypes":["datetime64[ns]","int64","float64"],"rows":[)")
                                         : QByteArray(R"({"columns":["d","n"],"dtypes":["object","int64"],"rows":[)")) + rows + "]}"
                                 << QString();
        }
        // Dask's blocks past the long line start no row: each partition parses its own dates.
        const QByteArray line(5000, 'a');
        // 5000 characters in the last line against blocks of 2048 bytes: there are blocks that lie
        // wholly inside this line and have no row of their own. The dates have to come out typed
        // all the same.
        QTest::newRow("dates and a last line longer than a Dask block")
            << QStringLiteral("case.csv") << QByteArray("d,t\n2020-01-01,b\n2020-01-02," + line + "\n")
            << QByteArray("{\"columns\":[\"d\",\"t\"],\"dtypes\":[\"datetime64[ns]\",\"object\"],"
                          "\"rows\":[[\"2020-01-01\",\"b\"],[\"2020-01-02\",\"" + line + "\"]]}")
            << QString();
        // A blank, two missing-value words and -nan leave no value to tell a type from, and the
        // columns are float64. Column n keeps the rows from being blank lines.
        QTest::newRow("columns of missing values alone")
            << QStringLiteral("case.csv") << QByteArray("a,b,c,n\n,NA,None,1\n,-nan,None,2\n")
            << QByteArray(R"({"columns":["a","b","c","n"],"dtypes":["float64","float64","float64","int64"],"rows":[[null,null,null,"1"],[null,null,null,"2"]]})")
            << QString();
        // pandas keeps each integer exactly (object); a column fitting neither int64 nor uint64.
        QTest::newRow("JSON whole numbers past 2^63 beside negative ones")
            << QStringLiteral("case.json") << QByteArray("[{\"a\": 9223372036854775811}, {\"a\": -5}]")
            << QByteArray(R"({"columns":["a"],"dtypes":["object"],"rows":[["9223372036854775811"],["-5"]]})")
            << QString();
        // pandas stops looking at a column's integers at its first missing value: floats (rounded) past it.
        QTest::newRow("JSON whole numbers past 2^63 and a negative one after a null")
            << QStringLiteral("case.json") << QByteArray("{\"a\": 9223372036854775811}\n{\"a\": null}\n{\"a\": -5}\n")
            << QByteArray(R"({"columns":["a"],"dtypes":["float64"],"rows":[["9.223372036854776e+18"],[null],["-5.0"]]})")
            << QString();
        // The wanted frame is pandas' own, and the last entry says why the grid's differs.
        // found_loads then expects the check to fail; should the roads come to agree, Qt Test
        // reports an unexpected pass, which is the signal to empty that entry.
        QTest::newRow("JSON whole numbers past 2^63 beside a negative one and a fraction")
            << QStringLiteral("case.json") << QByteArray("[{\"a\": 9223372036854775811}, {\"a\": -5}, {\"a\": 1.5}]")
            << QByteArray(R"({"columns":["a"],"dtypes":["object"],"rows":[["9223372036854775811"],["-5"],["1.5"]]})")
            << QStringLiteral("the grid loads JSON whole numbers past 2^63 beside a negative one and a fraction as floats (DuckDB types the field DOUBLE)");
        // DuckDB's sniffer took a '#' starting a line for a comment and dropped the row.
        QTest::newRow("a row whose first field starts with #")
            << QStringLiteral("case.csv") << QByteArray("a,b\n\x23N/A,1\n2,x\n\x23\x33,y\n")
            << QByteArray("{\"columns\":[\"a\",\"b\"],\"dtypes\":[\"object\",\"object\"],\"rows\":[[null,\"1\"],[\"2\",\"x\"],[\"\x23\x33\",\"y\"]]}")
            << QString();
        // 18446744073709551614 is two short of 2^64 and fits an unsigned 64-bit integer, but an
        // unsigned column cannot hold the negative fraction beside it. The column stays text,
        // -7E-22 in its own spelling included.
        QTest::newRow("a whole number past 2^63 beside a negative fraction")
            << QStringLiteral("case.csv") << QByteArray("a,b\n18446744073709551614,1\n-7E-22,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[["18446744073709551614","1"],["-7E-22","2"]]})")
            << QString();
        // pandas reads int64 until a field is not one: a fraction first makes the column float64.
        QTest::newRow("a negative fraction before a whole number past 2^63")
            << QStringLiteral("case.csv") << QByteArray("a,b\n-7E-22,1\n18446744073709551614,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["float64","int64"],"rows":[["-7e-22","1"],["1.8446744073709552e+19","2"]]})")
            << QString();
        // 2^64 itself, one more than the largest unsigned 64-bit integer. Compare the positive
        // fraction beside 18446744073709551614 below, which does fit and gives floats: two units
        // in the number decide between text and float64.
        QTest::newRow("a whole number past 2^64 beside a positive fraction")
            << QStringLiteral("case.csv") << QByteArray("a,b\n18446744073709551616,1\n1.5,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[["18446744073709551616","1"],["1.5","2"]]})")
            << QString();
        // One below the lowest signed 64-bit integer. No integer type of 64 bits holds it, so the
        // column stays text whatever sign the fraction beside it has.
        QTest::newRow("a whole number below -2^63 beside a negative fraction")
            << QStringLiteral("case.csv") << QByteArray("a,b\n-9223372036854775809,1\n-1.5,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[["-9223372036854775809","1"],["-1.5","2"]]})")
            << QString();
        QTest::newRow("a whole number past 2^63 beside a positive fraction")
            << QStringLiteral("case.csv") << QByteArray("a,b\n18446744073709551614,1\n1.5,2\n")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["float64","int64"],"rows":[["1.8446744073709552e+19","1"],["1.5","2"]]})")
            << QString();
        // Found by the long run: whole numbers past int64 after the sample, in a field with a missing value first
        // (float64 then, as pandas reads it): -9223372036854775296, halfway between two doubles, is the even one.
        {
            QByteArray json("{\"a\": null, \"n\": 0}\n"), rows("[null,\"0\"],");
            for (int r = 1; r < 20600; ++r) {
                // Row 7 alone carries the tie. Just below 2^63 doubles lie 1024 apart, so the
                // neighbours of -9223372036854775296 are -9223372036854775808 and
                // -9223372036854774784, each 512 away. The expected value is the former, written
                // -9.223372036854776e+18.
                const QByteArray v = r == 7 ? "-9223372036854775296" : QByteArray::number(r);
                json += "{\"a\": " + v + ", \"n\": " + QByteArray::number(r) + "}\n";
                rows += "[\"" + (r == 7 ? QByteArray("-9.223372036854776e+18") : QByteArray::number(r) + ".0") + "\",\"" + QByteArray::number(r) + "\"],";
            }
            json += "{\"a\": 9223372036854775811, \"n\": 20600}\n";
            rows += R"(["9.223372036854776e+18","20600"])";
            QTest::newRow("JSON whole numbers past int64 after the sample, a tie between two doubles")
                << QStringLiteral("case.json") << json
                << QByteArray(R"({"columns":["a","n"],"dtypes":["float64","int64"],"rows":[)" + rows + "]}") << QString();
        }
        // Columns empty through the sniffers' sample (its first 20 480 rows) and filled after it: each kind read as
        // pandas reads it (numbers float64 for the blanks above them, booleans object, ISO dates as dates), several
        // in one file; CSV, TSV, UTF-16 and JSON lines alike.
        {
            // 20600 empty rows are more than the sample, so nothing in it hints at a type. The
            // eight filled rows then have to settle seven columns at once.
            const int empty = 20600, filled = 8;
            QByteArray csv("id,refund,fl,neg,b,d,dt,t\n"), json, rows;
            for (int r = 0; r < empty; ++r) {
                csv += QByteArray::number(r) + ",,,,,,,\n";
                json += "{\"id\": " + QByteArray::number(r) + ", \"pad\": \"x\", \"refund\": null, \"fl\": null, \"neg\": null, \"b\": null, "
                        "\"d\": null, \"dt\": null, \"t\": null}\n";
                rows += "[\"" + QByteArray::number(r) + "\"" + QByteArray(",null").repeated(7) + "],";
            }
            QByteArray json_rows = rows;
            // The JSON records have a column `pad` that the CSV lacks, so its cell is put into the
            // expected rows behind the id. The pattern needs a closing quote before the null,
            // which only the first of the seven nulls has: `["5",null,null` becomes
            // `["5","x",null,null`.
            json_rows.replace("[\"", "[\"").replace("\",null", "\",\"x\",null");
            for (int r = empty; r < empty + filled; ++r) {
                const QByteArray n = QByteArray::number(r), k = QByteArray::number(r - empty);
                // The second filled row has 105, 1.25 and -5. Whole numbers are used for two of
                // the columns so that the switch to float64 for the blanks above them is visible:
                // they are expected back as 105.0 and -5.0.
                const QByteArray refund = QByteArray::number(100 * (r - empty) + 5), fl = k + ".25", neg = "-" + QByteArray::number(3 * (r - empty) + 2);
                // The CSV spells the booleans `True` and `false` by turns, while the expected rows
                // have pandas' True and False. A column that was kept as text would show the
                // lower-case word.
                const QByteArray b = r % 2 ? "True" : "false", d = "2021-03-0" + QByteArray::number(1 + r % 9);
                const QByteArray dt = d + " 10:0" + k + ":30", t = "word" + k;
                csv += n + ',' + refund + ',' + fl + ',' + neg + ',' + b + ',' + d + ',' + dt + ',' + t + '\n';
                json += "{\"id\": " + n + ", \"pad\": \"x\", \"refund\": " + refund + ", \"fl\": " + fl + ", \"neg\": " + neg + ", \"b\": " +
                        (r % 2 ? "true" : "false") + ", \"d\": \"" + d + "\", \"dt\": \"" + dt + "\", \"t\": \"" + t + "\"}\n";
                // The part of a row that CSV and JSON share, up to the date; the date-time and the
                // word are added below. Building it once keeps the two expectations from drifting
                // apart.
                const QByteArray tail = "\"" + refund + ".0\",\"" + fl + "\",\"" + neg + ".0\",\"" + (r % 2 ? "True" : "False") + "\",\"" + d + "\",\"";
                rows += "[\"" + n + "\"," + tail + dt + "\",\"" + t + "\"]" + (r + 1 < empty + filled ? "," : "");
                json_rows += "[\"" + n + "\",\"x\"," + tail + dt + "\",\"" + t + "\"]" + (r + 1 < empty + filled ? "," : "");
            }
            const QByteArray dtypes = R"("int64","float64","float64","float64","object","datetime64[ns]","datetime64[ns]","object")";
            const QByteArray want = R"({"columns":["id","refund","fl","neg","b","d","dt","t"],"dtypes":[)" + dtypes + R"(],"rows":[)" + rows + "]}";
            QTest::newRow("columns empty through the sample then filled") << QStringLiteral("case.csv") << csv << want << QString();
            QByteArray tsv = csv;
            // Turning each comma into a tab is enough, since none of these values holds a comma.
            // The expected frame is the CSV's own.
            tsv.replace(',', '\t');
            QTest::newRow("TSV columns empty through the sample then filled") << QStringLiteral("case.tsv") << tsv << want << QString();
            QStringEncoder to16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
            QTest::newRow("UTF-16 columns empty through the sample then filled")
                << QStringLiteral("case.csv") << QByteArray(to16(QString::fromUtf8(csv))) << want << QString();
            // read_json keeps its date-times as text, as pandas' read_json does.
            QTest::newRow("JSON fields null through the sample then filled")
                << QStringLiteral("case.json") << json
                << QByteArray(R"({"columns":["id","pad","refund","fl","neg","b","d","dt","t"],"dtypes":["int64","object","float64","float64","float64","object","datetime64[ns]","object","object"],"rows":[)" +
                              json_rows + "]}")
                << QString();
        }
        // Found by the long run: zoned date-times first seen after the blanks of a column, in a file read with the
        // whole of it as the sample (a text past the sample in a date column), which the sniffer then took for
        // date-times without a zone.
        {
            QByteArray csv("d,z\n"), rows;
            // The dates fill exactly the 20480 rows of the sample, all with a blank in z. The
            // value 5 in the next row turns d into text and has the file read again as a whole,
            // and the zoned date-times come only after it.
            for (int r = 0; r < 20480; ++r) {
                csv += "2020-01-01,\n";
                rows += R"(["2020-01-01",null],)";
            }
            csv += "5,\n2020-01-02,2007-08-11 22:13:15+02:00\n2020-01-03,1971-03-25 02:35:41Z\n";
            // The zoned column is expected in UTC: 22:13:15+02:00 becomes 20:13:15. The column d
            // has its texts unchanged, 5 among the dates.
            rows += R"(["5",null],["2020-01-02","2007-08-11 20:13:15+00:00"],["2020-01-03","1971-03-25 02:35:41+00:00"])";
            QTest::newRow("zoned date-times after blanks in a file read whole as the sample")
                << QStringLiteral("case.csv") << csv
                << QByteArray(R"({"columns":["d","z"],"dtypes":["object","datetime64[ns, UTC]"],"rows":[)" + rows + "]}") << QString();
        }
        // A whole number written with leading zeros first seen past the sample keeps its column's texts, as one near
        // the top does (told in the activity log): in an integer column, in a float column, in a column empty until
        // then; a sign before the zero near the top, which the sniffer takes for a number, too.
        {
            QByteArray csv("code,x,late,n\n"), rows;
            // The codes run from 10 to 99 and have no leading zero, so up to the sample's end the
            // column is a plain integer one. `late` is empty in all of these rows.
            for (int r = 0; r < 20600; ++r) {
                const QByteArray c = QByteArray::number(10 + r % 90), x = QByteArray::number(r % 7) + ".5";
                csv += c + ',' + x + ",," + QByteArray::number(r) + '\n';
                rows += "[\"" + c + "\",\"" + x + "\",null,\"" + QByteArray::number(r) + "\"],";
            }
            // The last row has ordinary numbers again, 12, 1.5 and 77. They have to be texts too,
            // since one code with a leading zero decides for the whole column and not for its own
            // row.
            csv += "007,00.5,0123,20600\n12,1.5,77,20601\n";
            rows += R"(["007","00.5","0123","20600"],["12","1.5","77","20601"])";
            QTest::newRow("codes with leading zeros past the sample")
                << QStringLiteral("case.csv") << csv
                << QByteArray(R"({"columns":["code","x","late","n"],"dtypes":["object","object","object","int64"],"rows":[)" + rows + "]}") << QString();
            QTest::newRow("a signed number with a leading zero near the top")
                << QStringLiteral("case.csv") << QByteArray("a,b\n-01,1\n5,2\n")
                << QByteArray(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[["-01","1"],["5","2"]]})") << QString();
        }
        // Rows with fewer fields than the header read with the missing ones empty, as pandas reads them: past the
        // sample, near the top, a row of one field, a short last line without a line end, quoted fields (a break
        // inside quotes: DuckDB pads such a file on one thread only), TSV and UTF-16. A longer row is refused as
        // pandas refuses it, also after a short one; a longer first row too (pandas takes its first fields for an
        // index and reads the rest shifted: the grid names that line instead, on purpose).
        {
            QByteArray csv("a,b,c\n"), rows;
            for (int r = 0; r < 25000; ++r) {
                const QByteArray n = QByteArray::number(r);
                // Only the last of 25000 rows lacks its third field. The rows before it are
                // complete, so neither the sample nor most of the file gives a reason to expect a
                // short one.
                csv += r == 24999 ? n + ',' + n + '\n' : n + ',' + n + ",x" + n + '\n';
                rows += "[\"" + n + "\",\"" + n + "\"," + (r == 24999 ? QByteArray("null") : "\"x" + n + "\"") + "]" + (r == 24999 ? "" : ",");
            }
            QTest::newRow("a short row past the sample")
                << QStringLiteral("case.csv") << csv
                << QByteArray(R"({"columns":["a","b","c"],"dtypes":["int64","int64","object"],"rows":[)" + rows + "]}") << QString();
            // Shared by the cases in CSV, TSV and UTF-16, so the three files must stay the same
            // table. Column b is float64 because the row with the single field 5 leaves it blank,
            // while a has a value in each row and stays int64.
            const QByteArray short_want =
                R"({"columns":["a","b","c"],"dtypes":["int64","float64","object"],"rows":[["1","2.0",null],["3","4.0","x"],["5",null,null],["6","7.0",null]]})";
            QTest::newRow("short rows near the top, a row of one field, a short last line")
                << QStringLiteral("case.csv") << QByteArray("a,b,c\n1,2\n3,4,x\n5\n6,7") << short_want << QString();
            QTest::newRow("short rows in TSV") << QStringLiteral("case.tsv") << QByteArray("a\tb\tc\n1\t2\n3\t4\tx\n5\n6\t7\n") << short_want
                                               << QString();
            QStringEncoder to16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
            QTest::newRow("short rows in UTF-16")
                << QStringLiteral("case.csv") << QByteArray(to16(QStringLiteral("a,b,c\r\n1,2\r\n3,4,x\r\n5\r\n6,7\r\n"))) << short_want << QString();
            // Found by the long run: the sniffer could not type a header and one short quoted row.
            QTest::newRow("a header and one short quoted row without a line end")
                << QStringLiteral("case.csv") << QByteArray("\"v 0\"|\"v 1\"|\"w\"\r\n\"semi;colon\"")
                << QByteArray(R"({"columns":["v 0","v 1","w"],"dtypes":["object","float64","float64"],"rows":[["semi;colon",null,null]]})")
                << QString();
            // Row 1 has a quoted comma, row 2 a quoted line break and row 3 only one field.
            // Counting separators or lines without minding the quotes would misjudge which rows
            // are short.
            QTest::newRow("short rows with quoted fields and a break inside quotes")
                << QStringLiteral("case.csv") << QByteArray("a,b,c\n\"x,y\",2\n3,\"4\n5\",6\n\"7\"\n")
                << QByteArray(R"({"columns":["a","b","c"],"dtypes":["object","object","float64"],"rows":[["x,y","2",null],["3","4\n5","6.0"],["7",null,null]]})")
                << QString();
            // Found by the long run: the exported Dask code read a UTF-16 file's later blocks without their header
            // line, and pandas refused the last one, a short line alone ("Too many columns specified"). Rows of 16
            // units put the break before that line just past the harness's first block of 2 048 bytes.
            {
                QString text = QStringLiteral("a|b|c|d\r\n");
                QByteArray want = R"({"columns":["a","b","c","d"],"dtypes":["object","float64","float64","float64"],"rows":[)";
                for (int r = 0; r < 64; ++r) {
                    // Fixed widths are the point: two digits behind w, two for b and three for c
                    // make each row 16 characters, 32 bytes in UTF-16. 64 rows are 2048 bytes, and
                    // the mark and the header add 20, so the lone last line begins at byte 2068.
                    const QString a = QStringLiteral("w%1").arg(r, 2, 10, QLatin1Char('0')), b = QString::number(r + 10), c = QString::number(r + 100);
                    text += QStringLiteral("%1|%2|%3|%3\r\n").arg(a, b, c);
                    // The numbers are written without .0 although the columns are float64.
                    // same_text takes 10 and 10.0 as one number, and the dtype is checked apart.
                    want += QStringLiteral("[\"%1\",\"%2\",\"%3\",\"%3\"],").arg(a, b, c).toUtf8();
                }
                text += QStringLiteral("x");
                want += R"(["x",null,null,null]]})";
                QStringEncoder be(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
                QTest::newRow("a UTF-16 file's short last line alone in a block") << QStringLiteral("case.csv") << QByteArray(be(text)) << want
                                                                                  << QString();
            }
            // UTF-16 without a mark holding characters past U+FFFF: halves of their pairs hold a NUL byte (U+1F600
            // is D83D DE00, U+10000 D800 DC00), once taken for binary bytes; either order.
            {
                const QString text = QStringLiteral("e,n\r\n\U0001F600,1\r\n\U00010000 x,2\r\nok \U0001F680,3\r\n");
                // The expected frame goes through toUtf8, so the characters stand in it in UTF-8,
                // while the files hold the pairs of UTF-16. Both byte orders have to give this one
                // frame.
                const QByteArray want = QStringLiteral("{\"columns\":[\"e\",\"n\"],\"dtypes\":[\"object\",\"int64\"],\"rows\":[[\"\U0001F600\",\"1\"],"
                                                        "[\"\U00010000 x\",\"2\"],[\"ok \U0001F680\",\"3\"]]}").toUtf8();
                QStringEncoder le(QStringConverter::Utf16LE), be(QStringConverter::Utf16BE);
                QTest::newRow("characters past U+FFFF in UTF-16LE without a mark") << QStringLiteral("case.csv") << QByteArray(le(text)) << want << QString();
                QTest::newRow("characters past U+FFFF in UTF-16BE without a mark") << QStringLiteral("case.csv") << QByteArray(be(text)) << want << QString();
            }
            // Only the presence of `error` is compared, so the words serve the reader of this
            // table. A road that names another line still passes, and one that loads the file does
            // not.
            const QByteArray refused = R"({"error":"Expected 3 fields in line 4, saw 4"})";
            QTest::newRow("a long row after a short one") << QStringLiteral("case.csv") << QByteArray("a,b,c\n1,2\n3,4,5\n6,7,8,9\n") << refused
                                                          << QString();
            QTest::newRow("a long first row") << QStringLiteral("case.csv") << QByteArray("a,b,c\n1,2,3,4\n5,6,7\n")
                                              << QByteArray(R"({"error":"Expected 3 fields in line 2, saw 4"})") << QString();
        }
        QTest::newRow("a JSON array after a byte order mark")
            << QStringLiteral("case.json") << QByteArray("\xEF\xBB\xBF[{\"a\": 1, \"b\": \"x\"}, {\"a\": 2, \"b\": null}]")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["int64","object"],"rows":[["1","x"],["2",null]]})")
            << QString();
        // Found by the long run (shrunk): the check of floats reaching 2^63 for whole numbers read the marked array
        // as one value and refused the file.
        QTest::newRow("a JSON array after a byte order mark with floats past 2^63")
            << QStringLiteral("case.json") << QByteArray("\xEF\xBB\xBF[{\"a\": -6e+27, \"b\": 1e+22}, {\"a\": 1.5, \"b\": 7}]")
            << QByteArray(R"({"columns":["a","b"],"dtypes":["float64","float64"],"rows":[["-6e+27","1e+22"],["1.5","7.0"]]})")
            << QString();
        // Found by the long run in a file of 4 482 columns: Dask reads its first rows from the head cut at a line
        // break past 256 000 bytes, here one inside a quoted field.
        {
            QByteArray rows("a,b\n"), want(R"({"columns":["a","b"],"dtypes":["object","int64"],"rows":[)");
            // Eight rows of 30003 bytes and the header make 240028 bytes, and the quoted field
            // puts its line break 20001 bytes further, at 260029. That is the first line break
            // past 256000, and it is inside quotes. Shorter fillers would bring a real row end
            // there instead.
            const QByteArray x(30000, 'x'), y(20000, 'y'), z(20000, 'z');
            for (int i = 0; i < 8; ++i) {
                rows += x + ',' + QByteArray::number(i) + '\n';
                want += "[\"" + x + "\",\"" + QByteArray::number(i) + "\"],";
            }
            rows += "\"" + y + "\n" + z + "\",8\n";
            want += "[\"" + y + "\\n" + z + "\",\"8\"]]}";
            QTest::newRow("a quoted line break where Dask's sample of a long head ends") << QStringLiteral("case.csv") << rows << want << QString();
        }
        // Adds its cases to the table of this same function, so it relies on the four columns
        // having been added at the top.
        text_kinds_rows();
    }

    void found_loads() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, want);
        QFETCH(QString, open);
        // The case's name may hold blanks, slashes or quotes, so the folder is named by a hash of
        // it. Each case needs a folder of its own, because these are not removed until the scratch
        // folder goes.
        const QString dir = scratch.filePath(QStringLiteral("found_") + QString::number(qHash(QString::fromUtf8(QTest::currentDataTag()))));
        QDir().mkpath(dir);
        QFile f(dir + QLatin1Char('/') + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // An entry as gen.py would write it, so the found case takes the same way as a generated
        // file. `open` stays empty here: an open fault of a found case is handled by the expected
        // failure below, not counted apart by record.
        const QJsonObject entry{{"file", file}, {"format", file.endsWith(QLatin1String(".json")) ? QStringLiteral("json") : QStringLiteral("csv")},
                                {"shape", QString::fromUtf8(QTest::currentDataTag())}, {"open", QJsonObject()},
                                {"expect", QJsonDocument::fromJson(want).object()}};
        // A slip in the hand-written JSON parses to an empty object, which would be compared as a
        // frame without columns. Stopping here names the mistake as what it is.
        QVERIFY(!entry.value("expect").toObject().isEmpty());
        const size_t before = fresh.size();
        run_load_batch(dir, QJsonArray{entry});
        // The expectation has to be set before the check it belongs to. The differences themselves
        // have gone into `fresh` by then and also show in the run's summary; later tests are not
        // affected, as each counts from its own start.
        if (!open.isEmpty()) QEXPECT_FAIL("", qPrintable(open), Continue);
        QVERIFY2(fresh.size() == before, qPrintable(fresh_text(before)));
    }

    // Workbook cells of each kind, written by the generator's own writer (tests/differential/gen.py write_xlsx)
    // and read by pandas' read_excel: the reading stated here is pandas' (unless `pandas` is false: the grid's
    // on purpose, which the exported code follows), and every road gives it.
    void found_workbooks_data() {
        // As in the tables above, the first column is the input and `want` the frame. The cells
        // carry their type and format because what a workbook shows depends on both: 0.5 is a
        // number under one format and noon under another.
        QTest::addColumn<QByteArray>("rows");  // JSON: rows of cells [t, value, format] or null (gen.py write_xlsx)
        QTest::addColumn<bool>("date1904");
        QTest::addColumn<QByteArray>("want");  // the frame as the harness prints it
        QTest::addColumn<bool>("pandas");      // whether read_excel reads it so
        // One column v under a key k = 1, 2, ...: `cells` its values.
        const auto column = [](const QList<QByteArray>& cells) {
            // For one cell X it gives `[[["s","k",null],["s","v",null]],[["n","1",null],X]]`. The
            // key column makes sure that a row whose cell is blank is still a row of the table.
            QByteArray rows = R"([[["s","k",null],["s","v",null]])";
            for (qsizetype i = 0; i < cells.size(); ++i) rows += ",[[\"n\",\"" + QByteArray::number(i + 1) + "\",null]," + cells[i] + "]";
            return rows + "]";
        };
        // Belongs to `column`: the same number of values, each a finished piece of JSON, quotes
        // included, so that null can be told from the text "null".
        const auto frame = [](const QByteArray& dtype, const QList<QByteArray>& values) {
            QByteArray rows;
            for (qsizetype i = 0; i < values.size(); ++i) rows += QByteArray(i ? "," : "") + "[\"" + QByteArray::number(i + 1) + "\"," + values[i] + "]";
            return QByteArray("{\"columns\":[\"k\",\"v\"],\"dtypes\":[\"int64\",\"") + dtype + "\"],\"rows\":[" + rows + "]}";
        };
        // A time is a fraction of a day: 0.3854166666666667 times 24 hours is 9.25, so 09:15, and
        // 0.0001 times 86400 seconds is 8.64. The formats are a mix of built-in numbers and
        // written-out ones that all show a time.
        QTest::newRow("times of day under time formats")
            << column({R"(["n","0.3854166666666667",20])", R"(["n","0.0625","[h]:mm"])", R"(["n","0.0001","mm:ss.0"])",
                       R"(["n","0.5",21])", R"(["n","0.75",18])", R"(["n","0.25","[$-409]h:mm AM/PM"])"})
            << false << frame("object", {R"("09:15:00")", R"("01:30:00")", R"("00:00:08.640000")", R"("12:00:00")", R"("18:00:00")", R"("06:00:00")"})
            << true;
        // 1.0625 days is more than a time of day can say, so it is read as a date-time, 1900-01-01
        // 01:30, while 0.0625 stays 01:30. The two kinds in one column give `object`; the next
        // case, with both past a day, gives a date-time column.
        QTest::newRow("durations past a day beside a shorter one")
            << column({R"(["n","1.0625","[h]:mm:ss"])", R"(["n","0.0625","[h]:mm:ss"])"}) << false
            << frame("object", {R"("1900-01-01 01:30:00")", R"("01:30:00")"}) << true;
        QTest::newRow("durations all past a day")
            << column({R"(["n","1.25","[h]:mm"])", R"(["n","2.5","[h]:mm"])"}) << false
            << frame("datetime64[ns]", {R"("1900-01-01 06:00:00")", R"("1900-01-02 12:00:00")"}) << true;
        // The hash sign is written as an escape and the literal is cut after it. A hex escape
        // takes in all hex digits that follow, so in one piece the D of DIV or the E-less start of
        // another error could be swallowed into the number.
        for (const char* e : {"\x23" "DIV/0!", "\x23" "N/A", "\x23" "VALUE!", "\x23" "REF!", "\x23" "NAME?", "\x23" "NUM!", "\x23" "NULL!"})
            QTest::newRow(qPrintable(QStringLiteral("numbers with the error %1").arg(QLatin1String(e))))
                << column({R"(["n","1",null])", R"(["n","2.5",null])", "[\"e\",\"" + QByteArray(e) + "\",null]", "[\"fe\",\"" + QByteArray(e) + "\",null]"})
                << false << frame("float64", {R"("1.0")", R"("2.5")", "null", "null"}) << true;
        // Blanks around a number and zeros before it do not matter: ` 7 ` is 7 and 00012 is 12. A
        // workbook differs here from a CSV file, where the leading zeros would keep the column as
        // text.
        QTest::newRow("numbers stored as text")
            << column({R"(["n","1",null])", R"(["s","12",null])", R"(["s"," 7 ",null])", R"(["s","00012",null])"}) << false
            << frame("int64", {R"("1")", R"("12")", R"("7")", R"("12")"}) << true;
        QTest::newRow("a fraction stored as text among whole numbers")
            << column({R"(["n","1",null])", R"(["s","1.5",null])", R"(["s","1e3",null])"}) << false
            << frame("float64", {R"("1.0")", R"("1.5")", R"("1000.0")"}) << true;
        // `1,234` with its comma is no number, which turns the column into `object`. The real
        // numbers in it then appear as their values: 1E+16 as 10000000000000000, not in the
        // spelling of the cell.
        QTest::newRow("texts that are no numbers among numbers")
            << column({R"(["n","1",null])", R"(["s","1,234",null])", R"(["n","1E+16",null])", R"(["n","0.1",null])"}) << false
            << frame("object", {R"("1")", R"("1,234")", R"("10000000000000000")", R"("0.1")"}) << true;
        // A workbook's boolean cells beside a blank give 1.0, blank and 0.0, whereas the words
        // TRUE and false beside a blank, two cases below, give booleans in an `object` column.
        QTest::newRow("booleans with a blank")
            << column({R"(["b","1",null])", "null", R"(["b","0",null])"}) << false << frame("float64", {R"("1.0")", "null", R"("0.0")"}) << true;
        QTest::newRow("true/false words and a boolean")
            << column({R"(["s","TRUE",null])", R"(["b","0",null])", R"(["s","false",null])"}) << false
            << frame("bool", {R"("True")", R"("False")", R"("False")"}) << true;
        QTest::newRow("true/false words with a blank")
            << column({R"(["s","TRUE",null])", "null", R"(["b","0",null])"}) << false << frame("object", {R"("True")", "null", R"("False")"})
            << true;
        // The same serial 45000 is 2023-03-15 in the 1900 system, as further down, and 2027-03-16
        // here: the two count from starts 1462 days apart. A serial below 1 is a time of day in
        // either.
        QTest::newRow("dates in the 1904 system")
            << column({R"(["n","45000",14])", R"(["n","1",14])", R"(["n","0.5",22])"}) << true
            << frame("object", {R"("2027-03-16 00:00:00")", R"("1904-01-02 00:00:00")", R"("12:00:00")"}) << true;
        // The 1900 system counts a 29 February 1900 that never was, as serial 60. Serial 59.5 is
        // noon on the 28th and 61 is 1 March, so the days before the gap are counted from another
        // start than those after it; 60 itself is read as the 28th.
        QTest::newRow("serials about the 1900 leap-year quirk")
            << column({R"(["n","-1",14])", R"(["n","1",14])", R"(["n","59.5",22])", R"(["n","60",14])", R"(["n","61",14])"}) << false
            << frame("datetime64[ns]", {R"("1899-12-29 00:00:00")", R"("1900-01-01 00:00:00")", R"("1900-02-28 12:00:00")",
                                        R"("1900-02-28 00:00:00")", R"("1900-03-01 00:00:00")"})
            << true;
        QTest::newRow("a date serial of 0 is a time of day")
            << column({R"(["n","0",14])", R"(["n","45000","yyyy-mm-dd"])"}) << false
            << frame("object", {R"("00:00:00")", R"("2023-03-15 00:00:00")"}) << true;
        // Nanosecond timestamps reach back to 1677 and no further, so the date in 1352 makes the
        // column `object`. The last serial lies less than a tenth of a millisecond before midnight
        // and rounds up to the next day.
        QTest::newRow("a date past the year 9999 and one before 1677")
            << column({R"(["n","3000000",14])", R"(["n","-200000",14])", R"(["n","45000.999999999",22])"}) << false
            << frame("object", {"null", R"("1352-05-31 00:00:00")", R"("2023-03-16 00:00:00")"}) << true;
        // 0.123456789 of a day is 10666.66657 seconds, which is 02:57:46.66657. Rounded to the
        // millisecond the fraction is .667; a reading that cut it off would give .666.
        QTest::newRow("date-times rounded to the millisecond")
            << column({R"(["n","45000.123456789",22])", R"(["n","45000.5","yyyy-mm-dd hh:mm:ss"])", "null"}) << false
            << frame("datetime64[ns]", {R"("2023-03-15 02:57:46.667000")", R"("2023-03-15 12:00:00")", "null"}) << true;
        QTest::newRow("formulas with and without their cached value")
            << column({R"(["f","2",null])", R"(["fnone",null,null])", R"(["f","3.5",null])", R"(["f","0.5",20])"}) << false
            << frame("object", {R"("2")", "null", R"("3.5")", R"("12:00:00")"}) << true;
        // `_x005F_` is the escape for an underscore in a workbook's text, so `a_x005F_b` is the
        // text a_b. The rich texts consist of several runs, which have to be joined without a gap.
        QTest::newRow("text formulas, rich and inline texts")
            << column({R"(["str","abc",null])", R"(["rich",["bold ","plain"],null])", R"(["isrich",["a","b"],null])", R"(["is","x",null])",
                       R"(["s","a_x005F_b",null])"})
            << false << frame("object", {R"("abc")", R"("bold plain")", R"("ab")", R"("x")", R"("a_b")"}) << true;
        QTest::newRow("ISO date cells")
            << column({R"(["d","2020-01-02T03:04:05",null])", R"(["d","2020-01-03",null])"}) << false
            << frame("datetime64[ns]", {R"("2020-01-02 03:04:05")", R"("2020-01-03 00:00:00")"}) << true;
        QTest::newRow("ISO date and time cells")
            << column({R"(["d","2020-01-03",null])", R"(["d","03:04:05.250",null])"}) << false << frame("object", {R"("2020-01-03")", R"("03:04:05.250000")"})
            << true;
        // 1E+19 is past the largest int64, about 9.22e18, and below the largest uint64, about
        // 1.84e19. With nothing negative or missing in the column uint64 holds all three values
        // exactly; the next case adds missing ones and gets `object`.
        QTest::newRow("whole numbers past int64")
            << column({R"(["n","1E+19",null])", R"(["n","1",null])", R"(["s","9223372036854775808",null])"}) << false
            << frame("uint64", {R"("10000000000000000000")", R"("1")", R"("9223372036854775808")"}) << true;
        QTest::newRow("whole numbers past int64 beside a missing value")
            << column({R"(["n","1E+19",null])", R"(["s","NA",null])", "null"}) << false
            << frame("object", {R"("10000000000000000000")", R"("NA")", "null"}) << true;
        // Letters d, y and s stand in the quoted word `days` and R, e and d in the colour [Red]. A
        // test for date formats that looked for letters alone would turn these numbers into dates.
        QTest::newRow("formats whose letters are no date")
            << column({"[\"n\",\"3\",\"\x23,\x23\x23" "0 \\\"days\\\"\"]", R"(["n","0.5","0.00%"])", R"(["n","2","[Red]0.00"])", R"(["n","4","d"])", R"(["n","5",27])"})
            << false << frame("float64", {R"("3.0")", R"("0.5")", R"("2.0")", R"("4.0")", R"("5.0")"}) << true;
        QTest::newRow("the word None among texts")
            << column({R"(["s","x",null])", R"(["s","None",null])", R"(["s","NA",null])"}) << false << frame("object", {R"("x")", "null", "null"})
            << true;
        // The two rows in the middle that hold nothing stay as rows, which is why k is float64.
        // The rows after the last value, one of them with a formatted but empty cell, are not part
        // of the table.
        QTest::newRow("a blank row inside the data, blank rows after it")
            << QByteArray(R"([[["s","k",null],["s","v",null]],[["n","1",null],["s","a",null]],[],[null,["s","",null]],)"
                          R"([["n","4",null],["s","b",null]],[],[["blank",null,14]]])")
            << false << QByteArray(R"({"columns":["k","v"],"dtypes":["float64","object"],"rows":[["1.0","a"],[null,null],[null,null],["4.0","b"]]})")
            << true;
        // read_excel takes A1's row as the header and every column from A: the grid the table's own.
        QTest::newRow("a table below a blank row, right of a blank column")
            << QByteArray(R"([[],[null,["s","k",null],null,["s","v",null]],[null,["n","1",null],null,["n","0.5",20]],[null,["n","2",null]]])") << false
            << QByteArray(R"({"columns":["k","Unnamed: 1","v"],"dtypes":["int64","float64","object"],"rows":[["1",null,"12:00:00"],["2",null,null]]})")
            << false;
    }

    void found_workbooks() {
        QFETCH(QByteArray, rows);
        QFETCH(bool, date1904);
        QFETCH(QByteArray, want);
        QFETCH(bool, pandas);
        const QString dir = scratch.filePath(QStringLiteral("book_") + QString::number(qHash(QString::fromUtf8(QTest::currentDataTag()))));
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/case.xlsx");
        QJsonObject read_excel;
        QVERIFY(write_workbook(path, rows, date1904, &read_excel));
        const QJsonObject expect = QJsonDocument::fromJson(want).object();
        QVERIFY(!expect.isEmpty());
        // A counter of its own, so that checking the stated frame against pandas does not add to
        // any road's total.
        qint64 cells_seen = 0;
        const std::vector<Difference> apart = compare(expect, read_excel, &cells_seen);
        QStringList told;
        for (const Difference& d : apart) told << d.kind + QStringLiteral(": ") + d.detail;
        // The statement in the table is itself put to the test. Marked as pandas' reading it must
        // match read_excel; marked as the grid's own it must differ, so a case kept for a
        // difference that is gone fails here instead of staying unnoticed.
        if (pandas) QVERIFY2(apart.empty(), qPrintable(QStringLiteral("read_excel reads it otherwise: ") + told.join(u'\n')));
        else QVERIFY2(!apart.empty(), "read_excel reads it so: no difference to keep");
        const QJsonObject entry{{"file", QStringLiteral("case.xlsx")}, {"format", QStringLiteral("xlsx")},
                                {"shape", QString::fromUtf8(QTest::currentDataTag())}, {"open", QJsonObject()}, {"expect", expect}};
        const size_t before = fresh.size();
        run_load_batch(dir, QJsonArray{entry});
        QVERIFY2(fresh.size() == before, qPrintable(fresh_text(before)));
    }

    // A column of numbers holding an error cell is float64 with a missing value: its group-by mean is the mean of
    // its numbers. The readings the grid keeps on purpose are told in the activity log: the word None read as a
    // missing value, a table that starts below or right of A1.
    void workbook_errors_group_and_notes() {
        const QString path = scratch.filePath(QStringLiteral("errors_notes.xlsx"));
        QJsonObject read_excel;
        QVERIFY(write_workbook(path, R"([[],[null,["s","k",null],["s","v",null],["s","t",null]],[null,["s","a",null],["n","1",null],["s","None",null]],)"
                                     R"([null,["s","a",null],["e","\u0023DIV/0!",null],["s","x",null]],[null,["s","b",null],["n","3",null],["s","None",null]],)"
                                     R"([null,["s","b",null],["n","5",null],["s","y",null]]])",
                                false, &read_excel));
        WorksheetManager wsm({}, vnt_test::all_rows());
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        const OPResult loaded = wsm.load(args);
        QVERIFY2(loaded.success, qPrintable(loaded.msg.value_or(QString())));
        const DataFrame df = wsm.ws()->df();
        // The sheet has an empty first row and an empty first column, and neither may show up
        // among the columns.
        QCOMPARE(df.columns(), (QStringList{"k", "v", "t"}));
        VariantOrderedMap dict;
        dict.insert(QStringLiteral("v"), QStringList{QStringLiteral("mean")});
        const StepOutcome g = StepEngine::apply(
            df, Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("k")}}, {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(dict)}}), {});
        QVERIFY2(g.op_result.success, qPrintable(g.op_result.msg.value_or(QString())));
        QCOMPARE(g.df.row_count(), qint64(2));
        // Group a holds 1 and the error cell, so its mean is 1.0: the error counts neither as a
        // value nor as a zero, which would give 0.5. Group b has 3 and 5, hence 4.0.
        QCOMPARE(g.df.value_text(0, g.df.column_index(QStringLiteral("v_mean"))), QStringLiteral("1.0"));
        QCOMPARE(g.df.value_text(1, g.df.column_index(QStringLiteral("v_mean"))), QStringLiteral("4.0"));
        QStringList log;
        for (const ActivityLog& a : wsm.ws()->activity_log_list()) log << a.activity_text;
        const QString all = log.join(u'\n');
        QVERIFY2(all.contains(QStringLiteral("Column t: the word None was read as a missing value (2 cells)")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("The sheet's table starts at B2")), qPrintable(all));
        // The error in v is read as pandas reads it, so nothing is said about that column. Notes
        // are for readings that are the grid's own.
        QVERIFY2(!all.contains(QStringLiteral("Column v:")), qPrintable(all));
    }

    // Tables in single-byte code pages of other scripts, and a spreadsheet's "Unicode Text" export, through the
    // four roads as the found cases go: each read in the page it was written in, but where the sample cannot tell.
    void code_pages_data() {
        // The same four columns as in found_loads_data, because code_pages() hands each case to
        // found_loads, which fetches them by these names.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("want");
        QTest::addColumn<QString>("open");
        // pandas' frame of a table "id,name,city,amount" as `read` gives its text.
        const auto want_of = [](const QString& read) {
            // Splits plain text at line ends and commas, without any notion of quotes, so the
            // words used here must contain neither. The loop starts at 1 to leave out the header
            // line.
            QJsonArray rows;
            const QStringList lines = read.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                QJsonArray row;
                for (const QString& v : lines[i].split(QLatin1Char(','))) row.append(v);
                rows.append(row);
            }
            return QJsonDocument(QJsonObject{{"columns", QJsonArray{"id", "name", "city", "amount"}},
                                             {"dtypes", QJsonArray{"int64", "object", "object", "float64"}},
                                             {"rows", rows}})
                .toJson(QJsonDocument::Compact);
        };
        const struct {
            const char *tag, *language, *codec;
            int rows;
        } pages[] = {{"windows-1251", "ru", "cp1251", 5000}, {"koi8-r", "ru", "koi8_r", 40},      {"iso-8859-5", "ru", "iso8859_5", 40},
                     {"windows-1250", "pl", "cp1250", 60},   {"iso-8859-2", "pl", "iso8859_2", 60}, {"windows-1253", "el", "cp1253", 40},
                     {"iso-8859-7", "el", "iso8859_7", 40},  {"windows-1254", "tr", "cp1254", 60},  {"iso-8859-9", "tr", "iso8859_9", 60},
                     {"windows-1255", "he", "cp1255", 40},   {"iso-8859-8", "he", "iso8859_8", 40}, {"windows-1256", "ar", "cp1256", 40},
                     {"iso-8859-6", "ar", "iso8859_6", 40},  {"windows-1257", "lt", "cp1257", 60},  {"iso-8859-13", "lt", "iso8859_13", 60},
                     {"windows-1252", "fr", "cp1252", 300}};
        // Text and expectation come from one string: Python's codec encodes it for the file, and
        // the frame is made from the text before encoding. A page that was guessed wrong therefore
        // shows as different letters in the cells.
        for (const auto& p : pages) {
            const QString text = vnt_test::codepage_rows(p.language, p.rows);
            QTest::addRow("%s, %d rows", p.tag, p.rows) << QStringLiteral("case.csv") << vnt_test::python_encoded(text, QString::fromLatin1(p.codec))
                                                        << want_of(text) << QString();
        }
        // Deliberate: three rows of Turkish read as Western letters in Windows-1252 too, and the grid keeps
        // Windows-1252 (saying ISO-8859-9 fits); the exported code reads as the grid recorded.
        const QByteArray turkish = vnt_test::python_encoded(vnt_test::codepage_rows("tr", 3), QStringLiteral("cp1254"));
        // The expected frame is made by decoding the very bytes of the file as cp1252. That states
        // the reading, with its Western letters in place of the Turkish ones, without copying them
        // out by hand.
        QTest::newRow("a short turkish table read as windows-1252")
            << QStringLiteral("case.csv") << turkish << want_of(vnt_test::python_decoded(turkish, QStringLiteral("cp1252"))) << QString();
        // A spreadsheet's "Unicode Text" export: UTF-16LE with its mark, tab separated, CR LF, named .txt.
        QString unicode_text = QStringLiteral("id\tname\tamount\r\n");
        QJsonArray rows;
        for (int i = 0; i < 50; ++i) {
            // The names are taken from the German list in turn, so letters outside ASCII occur
            // from the first rows on and the file cannot pass for one of plain letters.
            const QString name = vnt_test::codepage_words("de").last[i % 40];
            // Row 2 has the amount 6.25. The three fields are separated by tabs in a file named
            // .txt, so the separator has to be found from the content.
            unicode_text += QStringLiteral("%1\t%2\t%3.25\r\n").arg(i).arg(name).arg(i * 3);
            rows.append(QJsonArray{QString::number(i), name, QStringLiteral("%1.25").arg(i * 3)});
        }
        QStringEncoder to_utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        QTest::newRow("a unicode text export") << QStringLiteral("case.txt") << QByteArray(to_utf16.encode(unicode_text))
                                               << QJsonDocument(QJsonObject{{"columns", QJsonArray{"id", "name", "amount"}},
                                                                            {"dtypes", QJsonArray{"int64", "object", "float64"}},
                                                                            {"rows", rows}})
                                                      .toJson(QJsonDocument::Compact)
                                               << QString();
    }
    // Qt gives found_loads the data row of the function that is running, so calling it from here
    // works on the cases of code_pages_data.
    void code_pages() { found_loads(); }

    // The skew of a group of equal values is 0.0 in pandas (its spread is zeroed below rounding), beside a group
    // whose skew is plain; by the group-by step and by the pivot. Likewise a group whose sum of cubed deviations
    // is below rounding though its spread is not (found by the long run: values near 10^6 a few thousandths
    // apart, whose exact skew is 5e-8).
    void found_aggregations() {
        const QString path = scratch.filePath(QStringLiteral("skew.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Group a has equal values in both columns and b has 1, 2, 4, the one with a plain skew.
        // Group c follows below, with its eight values near 10^6 in both columns.
        f.write("k,v,w\na,0.003,5\na,0.003,5\na,0.003,5\nb,1,1\nb,2,2\nb,4,4\n");
        for (const char* x : {"999999.996", "1000000.002", "1000000.002", "999999.999", "999999.996", "999999.999", "999999.999", "999999.999"})
            f.write(QByteArray("c,") + x + ',' + x + '\n');
        f.close();
        WorksheetManager wsm({}, vnt_test::all_rows());
        LoadArgs args;
        args.conn_conf = std::make_shared<LocalFileConnConf>(path);
        QVERIFY(wsm.load(args).success);
        const DataFrame df = wsm.ws()->df();
        VariantOrderedMap dict;
        dict.insert(QStringLiteral("v"), QStringList{QStringLiteral("skew")});
        dict.insert(QStringLiteral("w"), QStringList{QStringLiteral("skew")});
        const StepOutcome g = StepEngine::apply(
            df, Step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("k")}}, {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(dict)}}), {});
        QVERIFY2(g.op_result.success, qPrintable(g.op_result.msg.value_or(QString())));
        QCOMPARE(g.df.row_count(), qint64(3));
        const double plain = 0.9352195295828237;  // pandas' skew of 1, 2, 4
        // The groups come back sorted by key, so b is row 1. v and w hold the same numbers in that
        // group, and both have to give the skew to twelve places.
        for (const QString& col : {QStringLiteral("v_skew"), QStringLiteral("w_skew")})
            QVERIFY2(std::fabs(g.df.value_text(1, g.df.column_index(col)).toDouble() - plain) < 1e-12, qPrintable(g.df.value_text(1, g.df.column_index(col))));
        PivotSpec spec;
        spec.index = {QStringLiteral("k")};
        spec.values = QStringLiteral("w");
        spec.aggfunc = QStringLiteral("skew");
        const DataFrame p = df.pivot_table(spec);
        QCOMPARE(p.row_count(), qint64(3));
        // Rows 0 and 2 are the groups a and c. The group-by has k in column 0 and the skews of v
        // and w in 1 and 2, and the pivot has its aggregate last.
        for (const qint64 row : {qint64(0), qint64(2)}) {
            const QStringList got{g.df.is_null(row, 1) ? QStringLiteral("NA") : g.df.value_text(row, 1),
                                  g.df.is_null(row, 2) ? QStringLiteral("NA") : g.df.value_text(row, 2),
                                  p.is_null(row, p.column_count() - 1) ? QStringLiteral("NA") : p.value_text(row, p.column_count() - 1)};
            // Compared as text: 0.0 and not merely something close to it, and neither NA nor a
            // tiny number left over from rounding.
            QCOMPARE(got, (QStringList{"0.0", "0.0", "0.0"}));
        }
    }

    // Pipelines of 1 to 5 steps over small tables with blanks, duplicates and edge values in every column kind
    // (tests/differential/pipes.py), in the grid and in the exported pandas and Dask code: every column, kind,
    // cell and the row order (the grid keeps the file's order through every step and sorts stably, and the
    // exported code promises the grid's order on both engines). A step the grid refuses must be refused in the
    // application's words, and the exported code must then refuse too (at export or when it runs), never give a
    // frame. Three parts of the seeds, one for each shard of `make test`; VNT_DIFFTEST_PIPES pipelines in all,
    // VNT_DIFFTEST_PIPE_BATCH a batch; VNT_DIFFTEST_PIPE_DIR runs the manifest kept in that folder instead (a
    // difference kept for shrinking).
    void generated_pipelines_data() {
        QTest::addColumn<int>("part");
        // Three data rows, so that init() can give each shard one of them. The number each row
        // carries counts from 0 and its name from 1.
        for (int k = 1; k <= 3; ++k) QTest::newRow(qPrintable(QStringLiteral("seeds %1").arg(k))) << k - 1;
    }
    void generated_pipelines() {
        QFETCH(int, part);
        const size_t before = fresh.size();
        const QString given = qEnvironmentVariable("VNT_DIFFTEST_PIPE_DIR");
        if (!given.isEmpty()) {
            // A kept folder holds a single manifest, so one part runs it and the others step
            // aside. Otherwise the same pipeline would be run three times.
            if (part > 0) QSKIP("one kept folder");
            const QJsonArray manifest = QJsonDocument::fromJson(file_bytes(given + QStringLiteral("/manifest.json"))).array();
            QVERIFY2(!manifest.isEmpty(), "no manifest.json there");
            // The folder is the user's and is not deleted afterwards, unlike the generated ones
            // below; only `home` with the exported code is added to it.
            run_pipe_batch(given, manifest, knob("VNT_DIFFTEST_PIPE_CLUSTER", 1) != 0);
            write_summary();
            QVERIFY2(fresh.size() == before, qPrintable(fresh_text(before)));
            return;
        }
        // At least 1, since the loop below moves on by the size of a batch and would not end with
        // 0.
        const int total = knob("VNT_DIFFTEST_PIPES", 90), batch = std::max(1, knob("VNT_DIFFTEST_PIPE_BATCH", 60));
        // The remainder goes to the first parts: 100 pipelines are split into 34, 33 and 33, so
        // the three always add up to the total asked for.
        const int mine = total / 3 + (part < total % 3 ? 1 : 0);
        // The parts are 30000 seeds apart while each batch uses one, so the parts draw different
        // pipelines as long as none of them needs 30000 batches or more.
        const int seed = knob("VNT_DIFFTEST_SEED", 1) + part * 30000;
        for (int done = 0, b = 0; done < mine; done += batch, ++b) {
            const QString dir = scratch.filePath(QStringLiteral("pipes%1").arg(seed + b));
            const QJsonArray manifest = generate_pipes(dir, seed + b, std::min(batch, mine - done));
            QVERIFY2(!manifest.isEmpty(), "the generator wrote no pipelines");
            run_pipe_batch(dir, manifest, knob("VNT_DIFFTEST_PIPE_CLUSTER", 1) != 0);
            QDir(dir).removeRecursively();
            write_summary();
            if (mine > batch) qInfo("pipelines: %d of %d, %zu new differences", std::min(mine, done + batch), mine, fresh.size() - before);
        }
        QVERIFY2(fresh.size() == before, qPrintable(fresh_text(before)));
    }

    // Differences the pipeline generator found, shrunk (pipes.py shrink, then by hand): the table (and the right table
    // of a join), the steps as the worksheet records them, through the grid and the exported pandas and Dask code as
    // generated_pipelines runs them. Each is open: the next mend of its fault removes the mark.
    void found_pipelines_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QByteArray>("right");    // the table joined, else empty
        QTest::addColumn<QByteArray>("steps");    // step dicts, typed values as pipes.py writes them
        // Counted from 0. -1 does not promise that the grid runs the steps: it may refuse them in
        // its own words if the code refuses too. Where a number is given, a grid that accepts the
        // pipeline is itself a difference.
        QTest::addColumn<int>("invalid");         // the step the grid must refuse, else -1
        // Stricter than -1 in the column before: with true, a refusal by the grid is reported even
        // if the exported code refuses as well.
        QTest::addColumn<bool>("runs");           // the grid must run every step (the application writes them)
        QTest::addColumn<QString>("open");        // why it still differs, for a fault not yet mended
        // The expression is pasted into the JSON as it is, so one with a double quote or a
        // backslash would have to be written escaped. The raw literals are marked with J because
        // many expressions contain a closing bracket followed by a quote, which would end an
        // unmarked one.
        const auto filter = [](const char* text) {
            return QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":")J") + text + "\"}}]";
        };
        const auto formula = [](const char* text) {
            return QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":")J") + text + "\"}}]";
        };
        // The old and new value are pieces of JSON and not plain text: `null`, a quoted text with
        // its quotes, or a tagged value such as {"$int":"1"}, which typed_value turns into its
        // type.
        const auto update = [](const char* column, const char* old_value, const char* new_value) {
            return QByteArray(R"J([{"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":")J") + column + "\",\"OLD_VALUE\":" + old_value +
                   ",\"NEW_VALUE\":" + new_value + "}}]";
        };
        // Small tables used by many of the cases. In `texts` the letter b occurs in abc while q
        // does not occur in xyz, so a search of one column in the other both finds and misses.
        // `dates` has a blank in the date only.
        const QByteArray texts("t,u\nabc,b\nxyz,q\n"), dates("d,n\n2020-01-01,1\n,2\n2021-06-30,3\n");
        // Column b has a blank and n does not, so the same table gives a true/false column that
        // pandas cannot hold as bool and a plain int one.
        const QByteArray bools("b,n\ntrue,1\n,2\nfalse,3\n");

        // The code runs what the grid refuses.
        QTest::newRow("a quoted text against a true/false column with a blank (the filter dialog's pick list)")
            << bools << QByteArray() << filter("col[b] == ['True', 'False']") << -1 << false << QString();
        // No value of n could equal a text, yet the question is whether the comparison is allowed
        // at all. pandas raises for `>=` between numbers and text, but the grid and the code have
        // to refuse in agreement, not by accident of the library.
        QTest::newRow("a number column against a text") << bools << QByteArray() << filter("col[n] >= 'abc'") << -1 << false << QString();
        // For `!=` pandas would answer true on each row instead of failing, so the code has to
        // check the kinds by itself.
        QTest::newRow("a text column against a list of numbers") << texts << QByteArray() << filter("col[t] != [1, -2]") << -1 << false << QString();
        QTest::newRow("a date column against a number") << dates << QByteArray() << filter("col[d] < 3") << -1 << false << QString();
        QTest::newRow("a date column against a text column") << QByteArray("d,t\n2020-01-01,2020-01-01\n,x\n") << QByteArray() << filter("col[d] == col[t]")
                                                             << -1 << false << QString();
        // `1` would be a prefix if the number were turned into text first. The method belongs to
        // text columns, and the cast must not happen silently on one side.
        QTest::newRow("startswith on a number column") << dates << QByteArray() << filter("col[n].startswith('1')") << -1 << false << QString();
        QTest::newRow("a true/false column with a blank against numbers") << bools << QByteArray() << filter("col[b] == [1, 7] or col[b] > 0")
                                                                          << -1 << false << QString();
        // The first filter leaves nothing, so the second has no value to trip over. The kinds of
        // the columns alone have to decide, which is where code that looks at the values would go
        // on.
        QTest::newRow("a true/false column with a blank against a text, over no rows")
            << bools << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] > 100"}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[b] != ['False', BLANK]"}}])J")
            << -1 << false << QString();
        QTest::newRow("a text column against a text, over no rows")
            << texts << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[t] == 'none'"}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[u] < 'zzz'"}}])J")
            << -1 << false << QString();
        QTest::newRow("EQUAL of a text and a true/false value") << bools << QByteArray() << formula("EQUAL(col[b], 'x')") << -1 << false << QString();
        QTest::newRow("a word against a date column") << dates << QByteArray() << filter("col[d] == ['2020-01-01', 'zzz']") << -1 << false << QString();
        // For its blank this column is float64 in pandas, which would take 2.5 without complaint.
        // To the grid it is a column of whole numbers, and the code has to know that from the
        // load.
        QTest::newRow("a fraction into an int column with a blank")
            << QByteArray("n,t\n1,a\n,b\n3,c\n") << QByteArray() << update("n", R"({"$int":"1"})", R"({"$double":"2.5"})") << -1 << false
            << QString();
        QTest::newRow("1 into a true/false column") << QByteArray("b\ntrue\nfalse\n") << QByteArray() << update("b", R"({"$bool":"True"})", R"({"$int":"1"})")
                                                    << -1 << false << QString();
        // The double 9.223372036854776e+18 is exactly 2^63, one more than the largest int64. It
        // has no fraction, so a test for whole numbers alone would let it through.
        QTest::newRow("2^63 typed into an int column") << QByteArray("n\n1\n2\n") << QByteArray() << update("n", R"({"$int":"1"})", R"({"$double":"9.223372036854776e+18"})")
                                                       << -1 << false << QString();
        // The minimum of group a is 1, so no cell of s_min is blank and the update from blank to
        // 2^63 touches no row. The refusal has to come from the kind of the column and the value,
        // not from a failed write.
        QTest::newRow("2^63 into a group-by's minimum of an int column with a blank")
            << QByteArray("s,k\n,a\n1,a\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"s":["min"]}}},)J"
                          R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"s_min","OLD_VALUE":null,"NEW_VALUE":{"$double":"9.223372036854776e+18"}}}])J")
            << -1 << false << QString();
        // The invalid step is number 0, the rename itself. Python's rename ignores a name it does
        // not find, so the code needs a check of its own to refuse.
        QTest::newRow("a missing column renamed")
            << texts << QByteArray() << QByteArray(R"J([{"step_type":"RENAME_COLUMN","step_params":{"FROM_COLUMN_NAME":"gone","TO_COLUMN_NAME":"x"}}])J") << 0
            << false << QString();
        // `U` and `u` are one name to the grid, as DuckDB's column names do not mind case. pandas
        // would hold both side by side.
        QTest::newRow("a rename onto a column there in another case")
            << texts << QByteArray() << QByteArray(R"J([{"step_type":"RENAME_COLUMN","step_params":{"FROM_COLUMN_NAME":"t","TO_COLUMN_NAME":"U"}}])J") << 0
            << false << QString();
        // A table without columns cannot exist in the engine, though pandas allows one.
        QTest::newRow("every column deleted")
            << texts << QByteArray() << QByteArray(R"J([{"step_type":"DELETE_COLUMNS","step_params":{"COLUMN_LIST":["t","u"]}}])J") << 0 << false
            << QString();
        // Their neighbours: the grid's other refusals of names, and the same steps where they are valid.
        const auto rename = [](const char* dict) {
            // Takes the whole dictionary as JSON, since these cases are about several renames that
            // happen at once and must be judged together.
            return QByteArray(R"J([{"step_type":"RENAME_COLUMNS","step_params":{"COLUMNS_DICT":)J") + dict + "}}]";
        };
        // Both tables are joined by their key k, and only the suffix varies: what matters in these
        // cases is the name given to the right table's column a.
        const auto joined = [](const char* suffix) {
            return QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"k","RIGHT_KEY_COLUMN_NAME":"k",)J"
                              "\"JOIN_TECHNIQUE\":\"left\",\"JOIN_SUFFIX_FOR_OVERLAP\":\"") +
                   suffix + "\",\"JOIN_SUMMARY_COLUMN\":false}}]";
        };
        // The new names x and X differ in case only, so the two columns would become one name.
        QTest::newRow("two columns renamed to one name") << texts << QByteArray() << rename(R"({"t":"x","u":"X"})") << 0 << false << QString();
        QTest::newRow("a column renamed to a blank name") << texts << QByteArray() << rename(R"({"t":" "})") << 0 << false << QString();
        // After either rename alone both columns would have the same name. Done as one step the
        // result is valid, so the check has to look at the names after all renames and not along
        // the way.
        QTest::newRow("two columns swapped by one rename") << texts << QByteArray() << rename(R"({"t":"u","u":"t"})") << -1 << false << QString();
        QTest::newRow("a column renamed to its own name in another case")
            << texts << QByteArray() << QByteArray(R"J([{"step_type":"RENAME_COLUMN","step_params":{"FROM_COLUMN_NAME":"t","TO_COLUMN_NAME":"T"}}])J") << -1
            << false << QString();
        QTest::newRow("a missing column deleted")
            << texts << QByteArray() << QByteArray(R"J([{"step_type":"DELETE_COLUMNS","step_params":{"COLUMN_LIST":["t","gone"]}}])J") << 0 << false << QString();
        // The prefix t and the value abc make the new column t_abc, which meets T_abc if case is
        // left aside.
        QTest::newRow("a one-hot whose new name a column has")
            << QByteArray("t,T_abc\nabc,1\nxyz,2\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"t","COLUMN_PREFIX":"t"}}])J") << 0 << false << QString();
        QTest::newRow("a one-hot of the only column, which holds a value")
            << QByteArray("t\nabc\n\"\"\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"t","COLUMN_PREFIX":"t"}}])J") << -1 << false << QString();
        // The right table's column a becomes a_right, and the left table has A_right already. The
        // clash is visible only once the suffix has been applied.
        QTest::newRow("a join whose suffixed name a left column has")
            << QByteArray("k,a,A_right\n1,x,y\n2,x,y\n") << QByteArray("k,a\n1,z\n") << joined("_right") << 0 << false << QString();
        QTest::newRow("a join of a name both sides hold, with no suffix")
            << QByteArray("k,a\n1,x\n2,x\n") << QByteArray("k,a\n1,z\n") << joined("") << 0 << false << QString();
        QTest::newRow("COL_STD of a true/false column") << bools << QByteArray() << formula("COL_STD(col[n]) + COL_STD(col[b])") << -1 << false
                                                        << QString();
        QTest::newRow("UPPER of a number column") << dates << QByteArray() << formula("UPPER(col[n])") << -1 << false << QString();
        QTest::newRow("LEFT by a fraction written out") << texts << QByteArray() << formula("LEFT(col[t], 1.5)") << -1 << false << QString();
        QTest::newRow("YEAR of a text column") << texts << QByteArray() << formula("YEAR(col[t])") << -1 << false << QString();
        QTest::newRow("ABS of a true/false column with a blank") << bools << QByteArray() << formula("ABS(col[b])") << -1 << false << QString();
        // pandas holds n as float64 because of the blank. 4 / 3 rounded to one place is 1.3, and
        // the blank has to stay one through the division and the rounding.
        QTest::newRow("ROUND of an int column with a blank, by a whole number") << QByteArray("n\n4\n\"\"\n") << QByteArray() << formula("ROUND(col[n] / 3, 1)")
                                                                                << -1 << false << QString();
        // The code refuses what the grid runs.
        QTest::newRow("REPLACE of a column's values") << texts << QByteArray() << formula("REPLACE(col[t], col[u], 'x')") << -1 << false
                                                      << QString();
        // In row one b is at the second place of abc, in row two q is not in xyz. The text to look
        // for changes from row to row, where pandas' own text methods take one pattern for the
        // whole column.
        QTest::newRow("FIND of a column's values") << texts << QByteArray() << formula("FIND(col[t], col[u])") << -1 << false << QString();
        QTest::newRow("SPLIT_PART by a column's values") << texts << QByteArray() << formula("SPLIT_PART(col[t], col[u], 1)") << -1 << false
                                                         << QString();
        QTest::newRow("ENDSWITH a column's values") << texts << QByteArray() << formula("ENDSWITH(col[t], col[u])") << -1 << false
                                                    << QString();
        QTest::newRow("CONTAINS a column's values") << texts << QByteArray() << formula("CONTAINS(col[t], col[u])") << -1 << false
                                                    << QString();
        QTest::newRow("SECOND of a date written as text") << texts << QByteArray() << formula("SECOND('2023-06-15 12:00:07')") << -1 << false
                                                          << QString();
        QTest::newRow("FORMAT_DATE of a blank") << dates << QByteArray() << formula("FORMAT_DATE(col[d], '%Y')") << -1 << false
                                                << QString();
        QTest::newRow("DATE_DIFF of a blank") << dates << QByteArray() << formula("DATE_DIFF(col[d], '2022-01-01')") << -1 << false
                                              << QString();
        // The code gives other values or kinds.
        QTest::newRow("an infinite value divided") << QByteArray("x\n-inf\n1.5\n") << QByteArray() << formula("col[x] / 1") << -1 << false << QString();
        // inf plus 1 is inf, an ordinary float value that neither side may take for an overflow or
        // a blank.
        QTest::newRow("an infinite value summed") << QByteArray("x\ninf\n1.5\n") << QByteArray() << formula("SUM(col[x], 1)") << -1 << false << QString();
        // 0 / 0 has no value, and the C library's power gives 1 for NaN to the power 0. Whether
        // row one is 1 or a blank therefore depends on what is done before the power is taken, and
        // all sides have to do the same. The next case has the blank in the exponent, where 1 to
        // the power NaN is also 1.
        QTest::newRow("a blank to the power 0") << QByteArray("x\n0\n1\n") << QByteArray() << formula("(col[x] / col[x]) ** 0") << -1 << false
                                                << QString();
        QTest::newRow("1 to the power of a blank") << QByteArray("x\n0\n1\n") << QByteArray() << formula("POWER(1, col[x] / col[x])") << -1 << false << QString();
        // 1e300 squared passes the largest double, about 1.8e308. Both rows with a value come to
        // the same infinity, the sign of x being lost in the square, and the factor -1 then turns
        // it.
        QTest::newRow("a product past the float range") << QByteArray("x\n1e300\n-1e300\n\"\"\n") << QByteArray() << formula("col[x] * col[x] * -1") << -1 << false
                                                        << QString();
        // The exponential of a double leaves its range a little above 709, so 1000 is well past it
        // while 1 gives an ordinary number beside it.
        QTest::newRow("EXP past the float range") << QByteArray("x\n1000\n1\n\"\"\n") << QByteArray() << formula("EXP(col[x]) * 0.5") << -1 << false
                                                            << QString();
        // Once the filter has dropped the blank, the column holds only whole numbers, yet it was
        // loaded as one with a missing value. The copy shows which of the two the kind of a new
        // column follows.
        QTest::newRow("an int column copied once its blank is filtered out")
            << QByteArray("n,t\n1,a\n,b\n3,c\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] > 0"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"col[n]"}}])J")
            << -1 << false << QString();
        // For n = 1 Python's floor division gives -2 // 3 = -1, plus 1 % 2 = 1, so 0; for n = 3 it
        // is -2 + 1 = -1. Division towards zero would give 1 in the first row, so the sign in
        // front matters.
        QTest::newRow("an int column with a blank, filtered, then arithmetic of it")
            << QByteArray("n,t\n1,a\n,b\n3,c\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[t] != 'b'"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"-(col[n] * 2) // 3 + col[n] % 2"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"g","FORMULA_EXPRESSION":"IF(col[n] > 2, col[n], 0)"}}])J")
            << -1 << false << QString();
        // The whole number stands on either side of the column's values: 4 is below 10 and 12
        // above it, and the blank comes between them.
        QTest::newRow("MIN of a whole number and an int column with a blank") << QByteArray("n\n4\n\"\"\n12\n") << QByteArray()
                                                                             << formula("MIN(10, col[n])") << -1 << false << QString();
        QTest::newRow("DATE_ADD of IFBLANK of two texts") << texts << QByteArray() << formula("DATE_ADD(IFBLANK('2020-01-01', 'x'), 3, 'second')")
                                                          << -1 << false << QString();
        QTest::newRow("IFBLANK of a whole number and a DATE_DIFF with a blank") << dates << QByteArray() << formula("IFBLANK(7, DATE_DIFF(col[d], col[d], 'year'))")
                                                                               << -1 << false << QString();
        // A constant has no column to take its kind from, and after the filter no row either.
        // Sorting by it makes Dask use the kind it has been told, so a wrong one cannot stay
        // hidden.
        QTest::newRow("a whole number as a column over no rows, on Dask")
            << bools << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] > 2"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"0"}},)J"
                          R"J({"step_type":"SORT","step_params":{"COLUMN_LIST":["f","n"],"ASCENDING_LIST":[false,true]}}])J")
            << -1 << false << QString();
        QTest::newRow("a row SUM of a remainder of an int column with a blank") << QByteArray("k\n4\n\"\"\n7\n") << QByteArray()
                                                                                << formula("SUM(col[k] % col[k], COUNT(col[k] != 7.0))") << -1 << false << QString();
        QTest::newRow("an int column with a blank, plus one") << QByteArray("n\n1\n\"\"\n") << QByteArray() << formula("col[n] + 1") << -1 << false << QString();
        QTest::newRow("a zoned date-time changed to a date text")
            << QByteArray("z\n2020-01-01 10:00:00+02:00\n2021-06-30 23:59:59Z\n") << QByteArray()
            << update("z", R"({"$datetime":"2020-01-01 08:00:00"})", "\"2021-05-05 10:00:00\"") << -1 << false
            << QString();
        QTest::newRow("DATE_ADD of a zoned date-time") << QByteArray("z\n2021-06-30 23:59:59Z\n") << QByteArray() << formula("DATE_ADD(col[z], 2, 'year')") << -1 << false
                                                       << QString();
        QTest::newRow("SPLIT_PART from the end") << QByteArray("t\na-b\n") << QByteArray() << formula("SPLIT_PART(col[t], '-', -1)") << -1 << false
                                                 << QString();
        QTest::newRow("TO_DATE of a text that is no date") << texts << QByteArray() << formula("ISBLANK(TO_DATE('b-c', '%Y-%m-%d'))") << -1 << false
                                                           << QString();
        // Over no rows there is no text from which a kind could be told, so the code must give the
        // column its kind from the formula.
        QTest::newRow("a text formula over no rows")
            << texts << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[t] == 'none'"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"'x'"}}])J")
            << -1 << false << QString();
        QTest::newRow("SIGN of a number written out") << texts << QByteArray() << formula("SIGN(2.5)") << -1 << false
                                          << QString();
        QTest::newRow("SIGN of a float column with a blank") << QByteArray("x\n-2.5\n\"\"\n0.0\n") << QByteArray() << formula("SIGN(col[x])") << -1 << false
                                                             << QString();
        QTest::newRow("IFBLANK of an int column with a fraction") << QByteArray("n\n1\n2\n") << QByteArray() << formula("IFBLANK(col[n], 0.5)") << -1 << false
                                                                  << QString();
        QTest::newRow("IFBLANK of a text column with a number") << QByteArray("t\nabc\n\"\"\n") << QByteArray() << formula("IFBLANK(col[t], 2.5)") << -1 << false
                                                                << QString();
        // The blank makes the loaded column float64 in pandas, and the fill takes the last blank
        // away. What remains is whole numbers without a gap, so the kind has to be settled again
        // after the fill.
        QTest::newRow("IFBLANK of an int column with a blank and a whole number") << QByteArray("n\n4\n\"\"\n") << QByteArray() << formula("IFBLANK(col[n], -1)")
                                                                                  << -1 << false << QString();
        QTest::newRow("COUNT of values written out") << texts << QByteArray() << formula("COUNT(1.5, 'x')") << -1 << false
                                                     << QString();
        QTest::newRow("SUM, MAX and AVERAGE of values written out") << texts << QByteArray() << formula("SUM(1, 2) + MAX(1.5, BLANK) + AVERAGE(3, 4)") << -1
                                                                    << false << QString();
        QTest::newRow("MID by a count of each row") << texts << QByteArray() << formula("MID(col[t], 1, LEN(col[u]))") << -1 << false
                                                    << QString();
        QTest::newRow("TODAY against a date written as text") << texts << QByteArray() << formula("TODAY() > '2000-01-01'") << -1 << false
                                                              << QString();
        // 4611686018427387904 is 2^62, so its double is exactly 2^63, the first whole number int64
        // cannot hold. The row with 1 would pass the filter without trouble, but one row past the
        // range refuses the step.
        QTest::newRow("an int sum past 2^63 in a filter") << QByteArray("x\n4611686018427387904\n1\n") << QByteArray() << filter("col[x] + col[x] > 3")
                                                          << 0 << false << QString();
        // int64 arithmetic past its range: the grid refuses the step, the code stops (NumPy would wrap).
        QTest::newRow("an int difference past -2^63 in a formula") << QByteArray("x,y\n-9223372036854775807,2\n1,1\n") << QByteArray()
                                                                   << formula("col[x] - col[y]") << 0 << false << QString();
        // 3037000500 squared is 9223372037000250000, just above 9223372036854775807. Its neighbour
        // 3037000499, used further down, stays just below.
        QTest::newRow("an int product past 2^63 in a filter") << QByteArray("x\n3037000500\n2\n") << QByteArray() << filter("col[x] * col[x] > 0") << 0
                                                              << false << QString();
        // Twice -4611686018427387905 is -9223372036854775810, two below the lowest int64. The
        // lower end of the range has to be watched as well as the upper.
        QTest::newRow("an int column times a whole number past 2^63") << QByteArray("x\n-4611686018427387905\n2\n") << QByteArray()
                                                                      << formula("MULTIPLY(col[x], 2)") << 0 << false << QString();
        // The range is not symmetric: -9223372036854775808 exists in int64 and its opposite does
        // not. The next case reaches the same value through ABS.
        QTest::newRow("-2^63 negated") << QByteArray("x\n-9223372036854775808\n2\n") << QByteArray() << formula("-col[x]") << 0 << false << QString();
        QTest::newRow("ABS of -2^63") << QByteArray("x\n-9223372036854775808\n2\n") << QByteArray() << formula("ABS(col[x])") << 0 << false << QString();
        const QByteArray near_top("x,y,z\n4611686018427387903,4611686018427387904,3037000499\n-3037000499,3037000499,-3037000499\n");
        // No date is before 1999-12-31, so the second condition is false throughout, and an engine
        // that tried it first would never multiply. Twice 9223372036854775807 is still an
        // overflow, and the step's fate must not hang on the order of evaluation.
        QTest::newRow("an int product past 2^63 beside a condition false on its rows")
            << QByteArray("t,k\n2020-01-01,9223372036854775807\n2024-02-29,-1\n") << QByteArray() << filter("2 * col[k] < col[k] / 3 and col[t] < '1999-12-31'")
            << 0 << false << QString();
        // Past int64 on a row the other side of OR decides, or beside a number DuckDB would move across the comparison.
        QTest::newRow("an int sum past 2^63 beside a condition true on its rows")
            << QByteArray("t,k\n2020-01-01,9223372036854775807\n2024-02-29,-1\n") << QByteArray()
            << filter("col[t] < '2021-01-01' or col[k] + col[k] > 0") << 0 << false << QString();
        // An optimiser may turn `k * 2 < 0` into `k < 0` and so avoid the product. 2^62 times 2 is
        // 2^63, and the step has to be refused as the formula is written.
        QTest::newRow("an int product by a number past 2^63 against a number") << QByteArray("k\n4611686018427387904\n-1\n") << QByteArray()
                                                                            << filter("col[k] * 2 < 0") << 0 << false << QString();
        // 1 + 9223372036854775807 passes the range, -1 + the same does not. Moved across the
        // comparison, the number would leave nothing to overflow.
        QTest::newRow("an int sum with a number past 2^63 in a formula")
            << QByteArray("k\n1\n-1\n") << QByteArray() << formula("col[k] + 9223372036854775807 > 0") << 0 << false << QString();
        // Row one goes right up to the limit: x + y is 9223372036854775807, minus x
        // 4611686018427387904, plus x - 1 gives 9223372036854775806, then -1 - y takes it down to
        // 4611686018427387901 and the last y up to 9223372036854775805. Each step fits, so nothing
        // may be refused, and a detour through doubles would lose the last digits.
        QTest::newRow("int sums up to 2^63 - 1") << near_top << QByteArray()
                                                 << formula("(col[x] + col[y]) - col[x] + ADD(col[x], -1) + SUBTRACT(-1, col[y]) - (-col[y])") << -1 << false
                                                 << QString();
        // 3037000499 squared is 9223372030926249001. Taking z off leaves it in range, and for the
        // row with -3037000499 adding 3037000499 gives 9223372033963249500, still below the limit.
        QTest::newRow("an int product up to 2^63 - 1") << near_top << QByteArray() << formula("col[z] * col[z] + MULTIPLY(col[z], -1)") << -1 << false
                                                       << QString();
        // 9.2e18 plus twice itself is 2.76e19, past int64 but nothing unusual for a float. The
        // check for overflow has to look at the kind of the column and not at the size of the
        // values.
        QTest::newRow("floats past 2^63 stay floats") << QByteArray("x\n9.2e18\n1.5\n") << QByteArray() << formula("col[x] + col[x] * 2") << -1 << false
                                                      << QString();
        // The custom code returns its frame unchanged, so whatever changes comes from the way into
        // Python and back. The filter before it has just taken out the blank.
        QTest::newRow("custom code over a true/false column") << bools << QByteArray()
                                                              << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] != 2"}},)J"
                                                                            R"J({"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df\n"}}])J")
                                                              << -1 << false
                                                              << QString();
        QTest::newRow("ROUND of an infinite value") << QByteArray("x\n-inf\n1.5\n") << QByteArray() << formula("ROUND(col[x], 0)") << -1 << false
                                                    << QString();
        // One-hot columns are named after the values, so a difference in the last digit of a float
        // becomes a difference in a column's name. compare_pipe allows 1e-9 between cells but
        // compares names exactly, which is why this shows here and not in the formula's own
        // column.
        QTest::newRow("a one-hot of a float remainder")
            << QByteArray("x\n42\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"col[x] % SIN(-42)"}},)J"
                          R"J({"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"f","COLUMN_PREFIX":"f"}}])J")
            << -1 << false
            << QStringLiteral("kept on purpose: NumPy's SIN is a unit in the last place apart from the C library's (DuckDB's), which "
                              "the one-hot names show");
        QTest::newRow("a one-hot of the deviation of an int column with a blank")
            << QByteArray("x\n42\n\"\"\n7\n-3\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"COL_STD(col[x]) + COL_MEAN(col[x]) / 7"}},)J"
                          R"J({"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"f","COLUMN_PREFIX":"f"}}])J")
            << -1 << false << QString();
        QTest::newRow("the join's _merge changed to Text")
            << QByteArray("k,v\na,1\nb,2\n") << QByteArray("k,w\na,x\n")
            << QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"k","RIGHT_KEY_COLUMN_NAME":"k",)J"
                          R"J("JOIN_TECHNIQUE":"left","JOIN_SUFFIX_FOR_OVERLAP":"_right","JOIN_SUMMARY_COLUMN":true}},)J"
                          R"J({"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"_merge","COLUMN_TYPE":"Text"}}])J")
            << -1 << false << QString();
        // The condition n > 100 holds for no row. The join then has a left side that still has its
        // columns and kinds but nothing to match.
        QTest::newRow("an inner join of a side with no rows")
            << QByteArray("k,v,n\na,1,5\nb,2,6\n") << QByteArray("k,w\na,x\n")
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] > 100"}},)J"
                          R"J({"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"k","RIGHT_KEY_COLUMN_NAME":"k",)J"
                          R"J("JOIN_TECHNIQUE":"inner","JOIN_SUFFIX_FOR_OVERLAP":"_right","JOIN_SUMMARY_COLUMN":false}}])J")
            << -1 << false << QString();
        // -1 and -3 do not match and the key columns have different names, so the result has two
        // rows, each with a blank in the other side's key. Both keys therefore gain a missing
        // value that neither file had.
        QTest::newRow("an outer join of keys of other names")
            << QByteArray("k\n-1\n") << QByteArray("j\n-3\n")
            << QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"k","RIGHT_KEY_COLUMN_NAME":"j",)J"
                          R"J("JOIN_TECHNIQUE":"outer","JOIN_SUFFIX_FOR_OVERLAP":"_right","JOIN_SUMMARY_COLUMN":false}}])J")
            << -1 << false << QString();
        // Over no rows there is no value to name a column after, and the source column is
        // replaced. Nothing would be left of the table, as with deleting each column.
        QTest::newRow("a one-hot that leaves no column")
            << QByteArray("t\nabc\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[t] == 'none'"}},)J"
                          R"J({"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"t","COLUMN_PREFIX":"t"}}])J")
            << -1 << false << QString();
        QTest::newRow("a split of an int column with a blank")
            << QByteArray("n,t\n-100,a\n,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"n","SPLIT_USING":".","NUMBER_OF_SPLITS":-1}}])J") << -1 << false
            << QString();
        // The text has five characters but six bytes in UTF-8, as the first letter takes two. A
        // cut counted in bytes would go wrong at exactly this kind of text.
        QTest::newRow("LEFT by a negative count") << QByteArray("t\nÇa va\n") << QByteArray() << formula("LEFT(col[t], -1)") << -1 << false
                                                  << QString();
        QTest::newRow("MID from a negative start") << QByteArray("t\nAna\n") << QByteArray() << formula("MID(col[t], -1, 2)") << -1 << false
                                                   << QString();
        QTest::newRow("SPLIT_PART by an empty delimiter") << texts << QByteArray() << formula("SPLIT_PART(col[t], '', 2)") << -1 << false
                                                          << QString();
        QTest::newRow("TO_DATE of a year alone") << QByteArray("d\n2020-05-05\n") << QByteArray() << formula("TO_DATE(FORMAT_DATE(col[d], '%Y'))") << -1 << false
                                                 << QString();
        // The text x sorts before zzz, so the filter drops the only row. The formula's column then
        // reaches the end of the pipeline as an empty one on Dask.
        QTest::newRow("a text formula filtered on Dask") << QByteArray("t\nabc\n") << QByteArray()
                                                         << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"'x'"}},)J"
                                                                       R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[f] >= 'zzz'"}}])J")
                                                         << -1 << false
                                                         << QString();
        // In row one 9223372036854775806 and 4611686018427387904 add up to more than int64 holds;
        // in row two v is blank. The blank makes v float64 in pandas, so the exact sum has to be
        // rebuilt from a column that is no longer one of integers.
        QTest::newRow("a row SUM past 2^63 with a blank") << QByteArray("q,v\n9223372036854775806,4611686018427387904\n9223372036854775806,\n") << QByteArray()
                                                          << formula("SUM(col[q], 0, col[v])") << -1 << false
                                                          << QString();
        QTest::newRow("a row SUM of an int column with a blank") << QByteArray("q,v\n5,-7\n6,\n") << QByteArray() << formula("SUM(col[v], 2)") << -1 << false
                                                                 << QString();
        QTest::newRow("a group-by by a categorical map's codes")
            << QByteArray("c,x\na,1.5\nb,2.5\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"CATEGORICAL_MAP","step_params":{"COLUMN_NAME":"c","COLUMN_SUFFIX":"_code"}},)J"
                          R"J({"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["c_code"],"GROUP_BY_AGG_DICT":{"x":["prod"]}}}])J")
            << -1 << false << QString();
        QTest::newRow("a group-by's sum and product of a categorical map's codes")
            << QByteArray("c,k\na,x\nb,x\nc,y\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"CATEGORICAL_MAP","step_params":{"COLUMN_NAME":"c","COLUMN_SUFFIX":"_code"}},)J"
                          R"J({"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"c_code":["prod","sum","max"]}}}])J")
            << -1 << false << QString();
        QTest::newRow("custom code, then updates on Dask")
            << QByteArray("a\n\"\"\n-3\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df\n"}},)J"
                          R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"a","OLD_VALUE":null,"NEW_VALUE":null}},)J"
                          R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"a","OLD_VALUE":{"$int":"12"},"NEW_VALUE":{"$double":"2.5"}}}])J")
            << -1 << false
            << QString();
        QTest::newRow("a group-by of the join's _merge")
            << QByteArray("k,v\na,1\n") << QByteArray("k,w\na,x\n")
            << QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"k","RIGHT_KEY_COLUMN_NAME":"k",)J"
                          R"J("JOIN_TECHNIQUE":"left","JOIN_SUFFIX_FOR_OVERLAP":"_right","JOIN_SUMMARY_COLUMN":true}},)J"
                          R"J({"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["_merge"],"GROUP_BY_AGG_DICT":{"v":["max"]}}}])J")
            << -1 << false << QString();
        // More characters are asked for than the text has. Both arguments are constants, so the
        // expression has to be spread over the rows as well.
        QTest::newRow("RIGHT by more than the length") << texts << QByteArray() << formula("RIGHT('ab', 3)") << -1 << false
                                                      << QString();
        // Their neighbours: every text function by a column's values where a value goes, with a blank in either; positions
        // of every sign; dates written as text in each place a date goes; zoned times; no rows.
        const QByteArray words("t,u,n\nKrak\xc3\xb3w,k,2\n\"\",,-1\nabc,x,\na-b-c,-,0\n");
        // Column n supplies 2, -1, a blank and 0 as counts, and t has a blank and a letter of two
        // bytes. APPEND joins the parts with bars, so one cell shows which of the functions went
        // wrong.
        QTest::newRow("LEFT, RIGHT and MID by counts of each row, with blanks")
            << words << QByteArray() << formula("APPEND(LEFT(col[t], col[n]), '|', RIGHT(col[t], col[n]), '|', MID(col[t], col[n], col[n]), '|', MID('abcdef', col[n], -2))")
            << -1 << false << QString();
        // Each call has a fixed position that is awkward in its own way: 0, negative, past the end
        // or more than the length. The delimiter occurs in one of the texts only, so SPLIT_PART is
        // also asked for parts that are not there.
        QTest::newRow("positions of every sign") << words << QByteArray()
                                                 << formula("APPEND(RIGHT(col[t], -2), '|', RIGHT(col[t], 0), '|', LEFT(col[t], -9), '|', MID(col[t], 0, 3), '|', "
                                                            "MID(col[t], 7, -2), '|', MID(col[t], -9, 2), '|', SPLIT_PART(col[t], '-', 0), '|', SPLIT_PART(col[t], '-', -4))")
                                                 << -1 << false << QString();
        QTest::newRow("SPLIT_PART, REPLACE and FIND by delimiters of each row, one empty")
            << words << QByteArray() << formula("APPEND(SPLIT_PART(col[t], col[u], col[n]), '|', REPLACE(col[t], col[u], '+'), '|', FIND(col[t], col[u]), '|', SPLIT_PART(col[t], '', -1))")
            << -1 << false << QString();
        QTest::newRow("MID of MID of MID") << words << QByteArray() << formula("MID(MID(MID(col[t], 2, -1), col[n], 3), -1, col[n])") << -1 << false << QString();
        QTest::newRow("REPLACE of an empty text") << words << QByteArray() << formula("REPLACE(col[t], '', 'x')") << -1 << false << QString();
        QTest::newRow("STARTSWITH a column with a blank") << words << QByteArray() << formula("STARTSWITH(col[t], col[u])") << -1 << false << QString();
        // Three functions that take their second argument from a column, with no row to take it
        // from. Each adds a column whose kind differs: a number, a true/false value and a text.
        QTest::newRow("FIND, ENDSWITH and MID of columns over no rows")
            << words << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[t] == 'none'"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"FIND(col[t], col[u])"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"g","FORMULA_EXPRESSION":"ENDSWITH(col[t], col[u])"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"h","FORMULA_EXPRESSION":"MID(col[t], col[n], 2)"}}])J")
            << -1 << false << QString();
        // n gives 1, 2 and 3, so the shift is -1, 0 and 1 months. One month after 31 January 2020
        // there is no 31 February, so the end of the month has to be handled alike on all sides.
        QTest::newRow("DATE_ADD of a date written as text by a column with a blank") << dates << QByteArray()
                                                                                     << formula("DATE_ADD('2020-01-31', col[n] - 2, 'month')") << -1 << false << QString();
        QTest::newRow("DATE_ADD of a zoned date-time by a column, and its blank")
            << QByteArray("z,n\n2021-06-30 23:59:59Z,1\n,2\n2020-01-01 10:00:00+02:00,\n") << QByteArray() << formula("DATE_ADD(col[z], col[n], 'hour')") << -1 << false
            << QString();
        QTest::newRow("a date written as text in each date function")
            << texts << QByteArray()
            << formula("APPEND(FORMAT_DATE('2024-02-29 12:30:45', '%d.%m.%Y'), YEAR('2020-01-01'), WEEKDAY('2023-06-15'), DATE_DIFF('2020-01-01', '2021-03-01', 'month'))")
            << -1 << false << QString();
        // 2021-07-01 01:59:59+02:00 is the same instant as 2021-06-30 23:59:59Z in row one. The
        // last row is 08:00 in UTC, before 09:00, though its written clock shows 10:00: comparing
        // the clock fields would keep it.
        QTest::newRow("a zoned column against dates written as text")
            << QByteArray("z,n\n2021-06-30 23:59:59Z,1\n,2\n2020-01-01 10:00:00+02:00,3\n") << QByteArray()
            << filter("col[z] > '2020-01-01 09:00:00' or col[z] == '2021-07-01 01:59:59+02:00'") << -1 << false << QString();
        // 01:00 at +02:00 on 1 January 2020 is 23:00 UTC of the day before, one hour earlier than
        // the naive midnight beside it. Without the conversion the sign of the difference would be
        // the other way round.
        QTest::newRow("DATE_DIFF of a zoned date-time and a naive one")
            << QByteArray("z,d\n2021-06-30 23:59:59Z,2021-06-29\n2020-01-01 01:00:00+02:00,2020-01-01\n,2020-01-01\n") << QByteArray()
            << formula("DATE_DIFF(col[d], col[z], 'hour')") << -1 << false << QString();
        // The first pair runs backwards over many years, the second forwards by less than a week
        // and the third starts before 1970. Together they show whether weeks are counted towards
        // zero, downwards or from some fixed day.
        QTest::newRow("DATE_DIFF in weeks, forward and back") << QByteArray("a,b\n2038-01-19 03:14:07,2024-02-29 12:30:45.5\n2020-01-01 10:00:00,2020-01-06 00:00:00\n"
                                                                         "1969-12-25 00:00:00,2020-01-08 09:00:00\n")
                                                              << QByteArray() << formula("DATE_DIFF(col[a], col[b], 'week')") << -1 << false << QString();
        // Neither 2.345 nor the halfway case it looks like exists exactly in binary, and the
        // number of places changes with the row, a blank among them. `col[n] * 0` gives the
        // constant 2 a number of places that is blank where n is.
        QTest::newRow("ROUND by decimals of each row") << QByteArray("x,n\n2.345,2\n-1.25,\n7.5,0\n") << QByteArray()
                                                       << formula("ROUND(col[x], col[n]) + ROUND(2, col[n] * 0)") << -1 << false << QString();
        QTest::newRow("a date column against a date written as text")
            << dates << QByteArray() << filter("col[d] <= '2020-06-01' or GREATER('2021-01-01', col[d])") << -1 << false << QString();
        // Each text is tried with four formats, and few of the pairs fit. 2021-02-29 has the right
        // form but is no date, and a year alone or days with one digit show how strict each reader
        // is.
        QTest::newRow("TO_DATE of texts with blanks around, short parts and days that are not")
            << QByteArray("t\n\" 2020-01-05 \"\n2020-1-5\n2021-02-29\n29/02/2024\n2020\n\"\"\n1.2.2020 1:3\n") << QByteArray()
            << formula("APPEND(TO_DATE(col[t]), '|', TO_DATE(col[t], '%d/%m/%Y'), '|', TO_DATE(col[t], '%d.%m.%Y %H:%M'), '|', TO_DATE(col[t], '%Y'))")
            << -1 << false << QString();
        QTest::newRow("a filter of an infinite value squared") << QByteArray("x\ninf\n1.5\n") << QByteArray() << filter("col[x] ** 2 > 4") << -1 << false
                                                               << QString();
        // 1.5 matches nothing on the left, so the one row that comes out has blanks in all of the
        // left table's own columns. The filter then drops it, and the kinds must survive both.
        QTest::newRow("a right join with no match, on Dask")
            << QByteArray("n,b\n0.1,0\n") << QByteArray("n\n1.5\n")
            << QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"n","RIGHT_KEY_COLUMN_NAME":"n",)J"
                          R"J("JOIN_TECHNIQUE":"right","JOIN_SUFFIX_FOR_OVERLAP":"_r","JOIN_SUMMARY_COLUMN":false}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[b] <= -0.5"}}])J")
            << -1 << false << QString();
        // The key `flag` is blank in the only row and blank keys form no group, so the aggregates
        // are taken over nothing. Their kinds still have to be right.
        QTest::newRow("a group-by with no group, on Dask")
            << QByteArray("x,day,flag\nNO,NA,\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"day","FORMULA_EXPRESSION":"ROUND(IF(col[day] != 3.0, 2, 10), 3)"}},)J"
                          R"J({"step_type":"CATEGORICAL_MAP","step_params":{"COLUMN_NAME":"x","COLUMN_SUFFIX":"_code"}},)J"
                          R"J({"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["day","flag"],"GROUP_BY_AGG_DICT":{"x_code":["median","mad"]}}}])J")
            << -1 << false << QString();
        // 0.0 and -0.0 are equal but differ in their bits. If rows are sent to partitions by a
        // hash of the bits, one group can end up in two places. The name of the case ends in `on a
        // Dask cluster`, which makes found_pipelines run it on a real cluster.
        QTest::newRow("a group-by of float keys 0.0 and -0.0, on a Dask cluster")
            << QByteArray("\"say \"\"hi\"\"\",day,score\n-0.0,Kraków,-9223372036854775808\n-2.25,Kraków,-9223372036854775808\n2.5,a-b-c,-9223372036854775808\n,Kraków,1\n"
                          "-0.0,\"a,b\",0\n0.0,a-b-c,0\n2.5,a-b-c,-1\n-0.0,Kraków,-1\n,b,1\n0.0,Ça va,1\n0.0,Kraków,0\n,Kraków,1\n"
                          "-0.0,Kraków,-9223372036854775808\n0.0,a-b-c,-9223372036854775808\n,Ça va,-1\n2.5,Ça va,1\n")
            << QByteArray()
            << QByteArray("[{\"step_type\":\"GROUP_BY\",\"step_params\":{\"COLUMN_LIST\":[\"day\",\"say \\\"hi\\\"\"],"
                          "\"GROUP_BY_AGG_DICT\":{\"score\":[\"count\",\"var\"]}}}]")
            << -1 << false << QString();
        // The sum is taken over the single row left, and that one is blank. A sum of nothing can
        // be 0 or a blank, and the kind of the result can be int or float, so both have to be
        // agreed on.
        QTest::newRow("COL_SUM of an int column whose rows left are blank")
            << QByteArray("n,k\n,a\n-100,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[k] == 'a'"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"COL_SUM(col[n])"}}])J")
            << -1 << false << QString();
        QTest::newRow("COL_SUM of a float column of blanks") << QByteArray("x,k\n,a\n1.5,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[k] == 'a'"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"COL_SUM(col[x]) + 1"}}])J")
            << -1 << false << QString();
        QTest::newRow("a custom fill of a date into a zoned column")
            << QByteArray("z\n\"\"\n2021-06-30 23:59:59Z\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"HANDLE_MISSING_TECHNIQUE":"custom","COLUMN_LIST":[],"HANDLE_MISSING_CUSTOM_VALUE":"2021-05-05"}}])J")
            << -1 << false << QString();
        QTest::newRow("a column times a blank DATE_DIFF of literals") << QByteArray("n\n5\n") << QByteArray()
                                                                       << formula("col[n] * DATE_DIFF('2020-01-01', TO_DATE('x', '%d/%m/%Y'), 'minute')")
                                                                       << -1 << false
                                                                       << QString();
        QTest::newRow("a column plus the YEAR of a blank date of literals") << QByteArray("n\n5\n") << QByteArray()
                                                                            << formula("col[n] + YEAR(TO_DATE('x', '%d/%m/%Y'))") << -1 << false << QString();
        QTest::newRow("a right join of a key the left side repeats, on Dask")
            << QByteArray("flag,s,note,a,k\n-2.25,-100,1999-12-31,1,n/a\n-2.25,123456789,1999-12-31,1,n/a\n3.0,2,2024-02-29,,n/a\n"
                          "-2.25,-100,2024-02-29,1,na\xc3\xafve\n")
            << QByteArray("a\n1\n")
            << QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"a","RIGHT_KEY_COLUMN_NAME":"a",)J"
                          R"J("JOIN_TECHNIQUE":"right","JOIN_SUFFIX_FOR_OVERLAP":"_right","JOIN_SUMMARY_COLUMN":false}}])J")
            << -1 << false << QString();
        QTest::newRow("a true/false column once its missing rows are deleted, on Dask")
            // The rows as found: the partitions' edges (blocks of 64 bytes) fall where the kinds part.
            << QByteArray("note,k,name\n0,2020-01-01 10:00:00+02:00,\"say \"\"hi\"\"\"\n-100,2020-01-01 10:00:00+02:00,\"say \"\"hi\"\"\"\n"
                          "-100,2020-01-01 10:00:00+02:00,\"say \"\"hi\"\"\"\n0,2021-06-30 23:59:59Z,\"say \"\"hi\"\"\"\n"
                          ",2020-01-01 08:00:00+00:00,\"say \"\"hi\"\"\"\n")
            << QByteArray()
            << QByteArray(R"J([{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"note","COLUMN_TYPE":"Boolean"}},)J"
                          R"J({"step_type":"HANDLE_MISSING","step_params":{"HANDLE_MISSING_TECHNIQUE":"delete","COLUMN_LIST":["note","k"],"HANDLE_MISSING_CUSTOM_VALUE":null}}])J")
            << -1 << false << QString();
        // One value has a zone and the other has none, and the fill 007 is not even a date. The
        // result needs one kind for the column although no row uses the fill.
        QTest::newRow("IFBLANK of a zoned date-time and a naive one")
            << QByteArray("z,t\n2020-01-01 10:00:00+02:00,007\n") << QByteArray() << formula("IFBLANK(col[z], TO_DATE(col[t]))") << -1 << false
            << QString();
        QTest::newRow("a date-time with a fraction split") << QByteArray("t,k\n2024-02-29 12:30:45.5,a\n") << QByteArray()
                                                           << QByteArray(R"J([{"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"t","SPLIT_USING":".","NUMBER_OF_SPLITS":-1}}])J")
                                                           << -1 << false
                                                           << QString();
        QTest::newRow("a blank DATE_DIFF of literals as a column") << texts << QByteArray() << formula("DATE_DIFF(TO_DATE('x'), '2020-01-01')") << -1 << false
                                                                   << QString();
        // The condition holds, so the value is the whole number 7, while the branch not taken is a
        // float column. The column's kind comes from both branches, not from the values that
        // happen to be picked.
        QTest::newRow("IF of an int and a float column") << QByteArray("x,b\n2.5,0.0\n") << QByteArray() << formula("IF(col[b] >= -1, 7, col[x])") << -1 << false
                                                         << QString();
        // In row one the branch gives a true/false value and in row two the number 3. Python would
        // hold the two side by side in one column; a typed engine has to bring them to a common
        // kind.
        QTest::newRow("IF of a true/false value and a number") << QByteArray("x,b\n2.5,0.0\n-1,1\n") << QByteArray() << formula("IF(col[x] > 0, col[b] > 0, 3)")
                                                               << -1 << false << QString();
        QTest::newRow("IF of a blank and an int column") << QByteArray("x,n\n2.5,3\n-1,4\n") << QByteArray() << formula("IF(col[x] > 0, BLANK, col[n])")
                                                         << -1 << false << QString();
        QTest::newRow("IF of a date and a date written as text") << QByteArray("k\n007\n") << QByteArray()
                                                                 << formula("IF(EQUAL(col[k], col[k]), TO_DATE(col[k], '%d.%m.%Y'), '2023-06-15 12:00:00')")
                                                                 << -1 << false
                                                                 << QString();
        QTest::newRow("an inner join of true/false keys, one with a blank")
            << QByteArray("day\nFALSE\n") << QByteArray("qty\n\"\"\nfalse\n")
            << QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"day","RIGHT_KEY_COLUMN_NAME":"qty",)J"
                          R"J("JOIN_TECHNIQUE":"inner","JOIN_SUFFIX_FOR_OVERLAP":"_p","JOIN_SUMMARY_COLUMN":true}}])J")
            << -1 << false << QString();
        // 1 and 1.0 have to match although the keys' types and names differ. The right side keeps
        // its blank key, which finds no partner, and the int key becomes a column with a missing
        // value.
        QTest::newRow("a right join of an int key with a float key of another name, on Dask")
            << QByteArray("k,v\n1,a\n2,b\n3,c\n") << QByteArray("j,w\n1.0,x\n,y\n3.0,z\n")
            << QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"k","RIGHT_KEY_COLUMN_NAME":"j",)J"
                          R"J("JOIN_TECHNIQUE":"right","JOIN_SUFFIX_FOR_OVERLAP":"_r","JOIN_SUMMARY_COLUMN":true}}])J")
            << -1 << false << QString();
        QTest::newRow("an outer join of true/false keys of other names, one with a blank, on Dask")
            << QByteArray("day,n\ntrue,1\nfalse,2\n") << QByteArray("qty\n\"\"\nfalse\ntrue\n")
            << QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"day","RIGHT_KEY_COLUMN_NAME":"qty",)J"
                          R"J("JOIN_TECHNIQUE":"outer","JOIN_SUFFIX_FOR_OVERLAP":"_p","JOIN_SUMMARY_COLUMN":false}}])J")
            << -1 << false << QString();
        // Keys of two families and text methods on another kind: the grid refuses them before a row is read, the
        // code too (the export where it knows a widened column, else as it runs, from the values it holds).
        const auto join_on = [](const char* tech, const char* lk, const char* rk) {
            // A plain join with the summary column off, for the cases about the kinds of keys:
            // `lk` and `rk` are the key columns' names in the left and the right table.
            return QByteArray("[{\"step_type\":\"JOIN\",\"step_params\":{\"RIGHT_WS_NAME\":\"rt\",\"RIGHT_WS_UUID\":\"rt-uuid\",\"LEFT_KEY_COLUMN_NAME\":\"") + lk +
                   "\",\"RIGHT_KEY_COLUMN_NAME\":\"" + rk + "\",\"JOIN_TECHNIQUE\":\"" + tech + "\",\"JOIN_SUFFIX_FOR_OVERLAP\":\"_r\",\"JOIN_SUMMARY_COLUMN\":false}}]";
        };
        // The right key holds the word true beside a name, so it is a text column. Matching it
        // with the boolean true by its spelling is what must not happen.
        QTest::newRow("a left join of a true/false key with a text key") << QByteArray("v,n\ntrue,1\nfalse,2\n") << QByteArray("v,w\nAna,x\ntrue,y\n")
                                                                        << join_on("left", "v", "v") << 0 << false << QString();
        QTest::newRow("an outer join of a true/false key with a blank and a text key")
            << QByteArray("b,n\ntrue,1\n,2\n") << QByteArray("k,w\nAna,x\n\"\",y\n") << join_on("outer", "b", "k") << 0 << false << QString();
        QTest::newRow("a right join of a date key with a text key") << QByteArray("d,n\n2020-01-01,1\n,2\n") << QByteArray("k\nx\n2020-01-01\n")
                                                                   << join_on("right", "d", "k") << 0 << false << QString();
        // Both keys show the same clock time, but one of them names a zone. They are instants of
        // different kinds and not equal values.
        QTest::newRow("an inner join of a zoned key with a naive one")
            << QByteArray("z,n\n2021-06-30 23:59:59Z,1\n") << QByteArray("t\n2021-06-30 23:59:59\n") << join_on("inner", "z", "t") << 0 << false
            << QString();
        QTest::newRow("an inner join of an int key with a number written as text")
            << QByteArray("k,n\n1,a\n2,b\n") << QByteArray("k,w\n1,x\nb,y\n") << join_on("inner", "k", "k") << 0 << false << QString();
        // Valid: both keys are text and one has a blank. A check that took the kind of a key from
        // its first value would find a blank here and might refuse.
        QTest::newRow("a left join of a text key with a text key that holds a blank")
            << QByteArray("k,n\nAna,1\nBo,2\n") << QByteArray("k,w\n\"\",x\nAna,y\n") << join_on("left", "k", "k") << -1 << false << QString();
        // Valid as well: true/false keys count as the numbers 1 and 0, so 1 finds true. The blank
        // on the right matches neither of the left keys.
        QTest::newRow("an outer join of an int key with a true/false one")
            << QByteArray("k,n\n1,a\n0,b\n") << QByteArray("b,w\ntrue,x\n\"\",y\n") << join_on("outer", "k", "b") << -1 << false << QString();
        QTest::newRow("a left join of a float key with a true/false one with a blank")
            << QByteArray("k,n\n1.0,a\n2.5,b\n,c\n") << QByteArray("b,w\nfalse,x\ntrue,y\n\"\",z\n") << join_on("left", "k", "b") << -1 << false << QString();
        QTest::newRow("a right join of an int key with a true/false one of the same name, with a blank")
            << QByteArray("k,n\n1,a\n0,b\n") << QByteArray("k,w\ntrue,x\n\"\",y\n") << join_on("right", "k", "k") << -1 << false << QString();
        // A category given a value it does not hold: the grid writes it (pandas' Categorical refused it).
        const QByteArray merged_then(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"k","RIGHT_KEY_COLUMN_NAME":"k",)J"
                                     R"J("JOIN_TECHNIQUE":"left","JOIN_SUFFIX_FOR_OVERLAP":"_right","JOIN_SUMMARY_COLUMN":true}},)J");
        // `merged_then` opens the list of steps and ends in a comma, so each case has to add its
        // own step and the closing bracket. Key a is in both tables, so its row is the one that
        // changes.
        QTest::newRow("the join's _merge given a new value")
            << QByteArray("k,v\na,1\nb,2\n") << QByteArray("k,w\na,x\n")
            << merged_then + R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"_merge","OLD_VALUE":"both","NEW_VALUE":"x y"}}])J" << -1 << false
            << QString();
        // Old and new values pair up by position: `both` becomes right_only, a category of the
        // column that no row has yet, and `left_only` becomes blank.
        QTest::newRow("the join's _merge given one of its own values and a blank")
            << QByteArray("k,v\na,1\nb,2\n") << QByteArray("k,w\na,x\n")
            << merged_then + R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"_merge","OLD_VALUE":["both","left_only"],"NEW_VALUE":["right_only",null]}}])J"
            << -1 << false << QString();
        // After the update the one-hot has to offer the new value zz and no longer left_only.
        // Columns named after all categories of the column instead of the values present would
        // give others.
        QTest::newRow("the join's _merge given a new value, then one-hot")
            << QByteArray("k,v\na,1\nb,2\n") << QByteArray("k,w\na,x\n")
            << merged_then + R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"_merge","OLD_VALUE":"left_only","NEW_VALUE":"zz"}},)J"
                             R"J({"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"_merge","COLUMN_PREFIX":"m"}}])J"
            << -1 << false << QString();
        // The aggregates are written as a list of pairs under `__ordered__`, because a JSON object
        // in Qt keeps its keys sorted and not as written. The list carries the order of the
        // result's columns through the conversion.
        QTest::newRow("a group-by's mean and median of a product with a blank, on Dask")
            << QByteArray("k,day,city\na,9223372036854775806,Ana\na,0,\nb,7,NA\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"m","FORMULA_EXPRESSION":"(IF(col[day] != 1e3, col[day], col[day]) * FIND(col[city], ''))"}},)J"
                          R"J({"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"__ordered__":[["day",["median"]],["m",["max","min","mean"]]]}}}])J")
            << -1 << false << QString();
        QTest::newRow("a group-by's mean of a product with a blank, on a Dask cluster")
            << QByteArray("city,qty,day,g\n,2024-02-29 12:30:45.500000,9223372036854775806,-1e-300\nAna,1999-12-31 23:59:59,9223372036854775806,-1e-300\n"
                          "Krak\xc3\xb3w,2038-01-19 03:14:07,0,-1e-300\nNA,2020-01-01 10:00:00,0,-1e-300\n")
            << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"m","FORMULA_EXPRESSION":"(IF(col[day] != 1e3, col[day], col[day]) * FIND(col[city], ''))"}},)J"
                          R"J({"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["g","qty"],"GROUP_BY_AGG_DICT":{"__ordered__":[["day",["median"]],["m",["max","min","mean"]]]}}}])J")
            << -1 << false << QString();
        // 9223372036854775807 cannot be held by a double, the nearest one is 2^63. The sum with a
        // blank is the number itself, which the grid gives exactly, while the code only has the
        // rounded value, past int64 by one.
        QTest::newRow("a row SUM of an int column with a blank at 2^63 - 1")
            << QByteArray("n,v\n9223372036854775807,\n,2\n") << QByteArray() << formula("SUM(col[n], col[v])") << -1 << false
            << QStringLiteral("kept on purpose: the float64 column the code holds has lost the digits that keep the grid's exact sum within int64");
        // Two filters one after the other. Where the second is the wrong one, the case names step
        // 1 as invalid, which also checks that the first one ran.
        const auto filters = [](const char* first, const char* second) {
            return QByteArray("[{\"step_type\":\"RUN_FILTER\",\"step_params\":{\"FILTER_EXPRESSION\":\"") + first +
                   "\"}},{\"step_type\":\"RUN_FILTER\",\"step_params\":{\"FILTER_EXPRESSION\":\"" + second + "\"}}]";
        };
        QTest::newRow("startswith on a true/false column with a blank, over no rows")
            << bools << QByteArray() << filters("col[n] > 100", "col[b].startswith('t')") << 1 << false << QString();
        // n != 2 takes out exactly the row with the blank, so what is left of b is plain
        // true/false values. The column is still no text column, with or without the blank.
        QTest::newRow("endswith on a true/false column whose blank a filter took out")
            << bools << QByteArray() << filters("col[n] != 2", "col[b].endswith('e')") << 1 << false << QString();
        QTest::newRow("contains on an int column with a blank, over no rows")
            << QByteArray("n,t\n1,a\n,b\n") << QByteArray() << filters("col[t] == 'zzz'", "col[n].contains('1')") << 1 << false << QString();
        // The custom code hands the frame back from Python, where a true/false column with a blank
        // is `object`, the same dtype as text. The kind must not be lost there, so the third step,
        // number 2, has to be refused.
        QTest::newRow("startswith on a true/false column with a blank after custom code, over no rows")
            << bools << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df\n"}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] > 100"}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[b].startswith('t')"}}])J")
            << 2 << false << QString();
        // The valid twin of the cases above: a text column with a blank and no rows left accepts
        // the text method. Together they show that the refusal follows the kind and not the
        // emptiness.
        QTest::newRow("startswith on a text column with a blank, over no rows")
            << QByteArray("t,u\nabc,b\n,q\n") << QByteArray() << filters("col[u] == 'zzz'", "col[t].startswith('a')") << -1 << false << QString();
        QTest::newRow("a change to Integer whose blank a filter leaves out, on Dask")
            // The rows of b fall in partitions of their own (blocks of 64 bytes), the blank among them.
            << QByteArray("n,pad\n007,a\n012,a\n"
                          "013,bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
                          ",bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n")
            << QByteArray()
            << QByteArray(R"J([{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"n","COLUMN_TYPE":"Integer"}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[pad] == 'a'"}}])J")
            << -1 << false << QString();
        QTest::newRow("a value update of a true/false column whose blanks are then deleted, on Dask")
            // The blanks fall in partitions of their own (blocks of 64 bytes), which the deletion empties.
            << QByteArray("k,pad\ntrue,a\nfalse,a\n"
                          ",bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
                          ",bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n")
            << QByteArray()
            << QByteArray(R"J([{"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"k","OLD_VALUE":{"$bool":"False"},"NEW_VALUE":{"$bool":"True"}}},)J"
                          R"J({"step_type":"HANDLE_MISSING","step_params":{"HANDLE_MISSING_TECHNIQUE":"delete","COLUMN_LIST":["k"],"HANDLE_MISSING_CUSTOM_VALUE":null}}])J")
            << -1 << false << QString();
        QTest::newRow("a blank written into an int column, then filtered out, on Dask")
            << QByteArray("n,pad\n1,a\n2,a\n"
                          "3,bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
                          "4,bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n")
            << QByteArray()
            << QByteArray(R"J([{"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"n","OLD_VALUE":{"$int":"4"},"NEW_VALUE":null}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[pad] == 'a'"}}])J")
            << -1 << false << QString();
        // The argument is one number worked out over the whole column, not a column. On Dask it
        // exists only as a promise until it is computed, and ROUND has to cope with that.
        QTest::newRow("ROUND of a column's maximum, on Dask") << QByteArray("n\n5\n-3\n") << QByteArray() << formula("ROUND(COL_MAX(col[n]))") << -1 << false
                                                             << QString();
        QTest::newRow("a group-by of a true/false key with no group, on Dask")
            << QByteArray("b,x,k\ntrue,1.5,\nfalse,2.5,\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["b","k"],"GROUP_BY_AGG_DICT":{"x":["median"]}}}])J")
            << -1 << false << QString();
        // One kind per column over the whole frame, as the grid's: a column a step makes is widened where it holds a
        // blank anywhere (Dask's partitions each decided their own, and a frame of no rows took the first one's), and
        // over no rows it is of the kind the step gives rows. The rows of 66 b's fall in partitions of their own
        // (blocks of 64 bytes).
        {
            const QByteArray pad(66, 'b');
            // The blank in n is in the fourth row, behind two rows padded to more than a block.
            // The first partition has whole numbers without a gap, and the filter at the end
            // removes all rows that could still show the difference.
            QTest::newRow("a formula of an int column with a blank in a later partition, over no rows")
                << QByteArray("n,t,pad\n1,x,a\n2,x,a\n3,,") + pad + QByteArray("\n,y,") + pad + QByteArray("\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "col[n]"}}, {"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[pad] == 'none'"}}])J") << -1 << false << QString();
            QTest::newRow("a text test with a blank in a later partition, over no rows")
                << QByteArray("n,t,pad\n1,x,a\n2,x,a\n3,,") + pad + QByteArray("\n,y,") + pad + QByteArray("\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "CONTAINS(col[t], 'x')"}}, {"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[pad] == 'none'"}}])J") << -1 << false << QString();
            QTest::newRow("LEN of a MID over a partition of blanks alone")
                << QByteArray("day,name,x,note,city\n2,false,2020-01-01,B,true\n2,false,,B,\n2,false,2038-01-19,Bo,false\n,True,2020-01-01,,\n,,2020-01-01,NA,false\n1,false,2020-01-01,,false\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "LEN(MID(col[note], 2, -1))"}}])J") << -1 << false << QString();
            QTest::newRow("a true/false value updated to a blank in a later partition, over no rows")
                << QByteArray("b,pad\ntrue,a\nfalse,a\ntrue,") + pad + QByteArray("\nfalse,") + pad + QByteArray("\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "UPDATE_VALUES", "step_params": {"COLUMN_NAME": "b", "OLD_VALUE": {"$bool": "False"}, "NEW_VALUE": null}}, {"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[pad] == 'none'"}}])J") << -1 << false << QString();
            QTest::newRow("a value update of an int column with a blank in a later partition, grouped by it")
                << QByteArray("n,k,pad\n1,a,a\n2,a,a\n3,b,") + pad + QByteArray("\n,b,") + pad + QByteArray("\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "UPDATE_VALUES", "step_params": {"COLUMN_NAME": "n", "OLD_VALUE": {"$int": "1"}, "NEW_VALUE": {"$int": "7"}}}, {"step_type": "GROUP_BY", "step_params": {"COLUMN_LIST": ["n", "k"], "GROUP_BY_AGG_DICT": {"pad": ["max"]}}}])J") << -1 << false << QString();
            QTest::newRow("a group-by sum of a formula's int column with a blank in a later partition")
                << QByteArray("n,k,pad\n1,a,a\n2,a,a\n3,b,") + pad + QByteArray("\n,b,") + pad + QByteArray("\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "col[n] + 1"}}, {"step_type": "GROUP_BY", "step_params": {"COLUMN_LIST": ["k"], "GROUP_BY_AGG_DICT": {"f": ["sum"]}}}])J") << -1 << false << QString();
            // The IF blanks the values above 6, so m is blank, -9223372036854775807, 5, blank. The
            // sums by group are -9223372036854775807 for a and 5 for b, which a double would round
            // to -2^63 in the first case. The column f checks that ROUND keeps these digits too.
            QTest::newRow("a formula's int column with blanks in some partitions, rounded near 2^63 and summed by group")
                << QByteArray("n,k,pad\n9223372036854775806,a,a\n-9223372036854775807,a,a\n5,b,") + pad + QByteArray("\n7,b,") + pad + QByteArray("\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "m", "FORMULA_EXPRESSION": "IF(col[n] > 6, BLANK, col[n])"}}, {"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "ROUND(col[m], 0)"}}, {"step_type": "GROUP_BY", "step_params": {"COLUMN_LIST": ["k"], "GROUP_BY_AGG_DICT": {"m": ["sum"]}}}])J") << -1 << false << QString();
            // Group c adds 9223372036854775807 to itself, past int64, while a and b have small
            // sums. If the groups end in different partitions only one of them needs a wider type,
            // and the filter then leaves no row from which to tell.
            QTest::newRow("a group-by sum past int64 in one result partition, over no rows")
                << QByteArray("n,k,pad\n1,a,a\n2,b,a\n9223372036854775807,c,") + pad + QByteArray("\n9223372036854775807,c,") + pad + QByteArray("\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "GROUP_BY", "step_params": {"COLUMN_LIST": ["k"], "GROUP_BY_AGG_DICT": {"n": ["sum"]}}}, {"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[k] == 'none'"}}])J") << -1 << false << QString();
            // The keys 1 to 3 find a partner and 4 does not, and it stands in the last partition.
            // The right table's int column gets its blank there alone.
            QTest::newRow("a left join missing the right int column in a later partition, over no rows")
                << QByteArray("k,pad\n1,a\n2,a\n3,") + pad + QByteArray("\n4,") + pad + QByteArray("\n") << QByteArray("k,v\n1,10\n2,20\n3,30\n")
                << QByteArray(R"J([{"step_type": "JOIN", "step_params": {"RIGHT_WS_NAME": "rt", "RIGHT_WS_UUID": "rt-uuid", "LEFT_KEY_COLUMN_NAME": "k", "RIGHT_KEY_COLUMN_NAME": "k", "JOIN_TECHNIQUE": "left", "JOIN_SUFFIX_FOR_OVERLAP": "_r", "JOIN_SUMMARY_COLUMN": false}}, {"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[pad] == 'none'"}}])J") << -1 << false << QString();
            QTest::newRow("MAX of int columns with a blank, over no rows")
                << QByteArray("v,flag,pad\n,-1,a\n-100,,a\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[pad] == 'none'"}}, {"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "v", "FORMULA_EXPRESSION": "col[v] + MAX(col[v], col[flag])"}}, {"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "g", "FORMULA_EXPRESSION": "col[v]"}}])J") << -1 << false << QString();
            QTest::newRow("COL_MIN of an int column with a blank, over no rows")
                << QByteArray("n,pad\n1,a\n,a\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[pad] == 'none'"}}, {"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "COL_MIN(col[n])"}}])J") << -1 << false << QString();
            QTest::newRow("ABS of a row SUM of an int column with a blank, over no rows")
                << QByteArray("n,pad\n1,a\n,a\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[pad] == 'none'"}}, {"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "ABS(SUM(col[n], 7))"}}])J") << -1 << false << QString();
            QTest::newRow("LEN of an APPEND of a true/false value and an int column with a blank, over no rows")
                << QByteArray("n,t,pad\n1,x,a\n,y,a\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[pad] == 'none'"}}, {"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "LEN(APPEND(CONTAINS('x', 'x'), APPEND(col[n], 1e3)))"}}])J") << -1 << false << QString();
            QTest::newRow("IFBLANK of an int column and a TRUNC of whole numbers")
                << QByteArray("k,score\n-3,10\n42,\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "IFBLANK(col[k], TRUNC(col[score]))"}}])J") << -1 << false << QString();
            // The sum is 14 + 25 - 35 = 4, which rounds to 0 tens; the maximum plus a half is 25.5
            // and rounds to 30. In the column itself 25 and -35 lie halfway between two tens, so
            // the rule for ties shows.
            QTest::newRow("ROUND of whole numbers to tens")
                << QByteArray("n,t\n14,a\n25,b\n-35,c\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "ROUND(COL_SUM(col[n]), -1)"}}, {"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "g", "FORMULA_EXPRESSION": "ROUND(col[n], -1)"}}, {"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "h", "FORMULA_EXPRESSION": "ROUND(COL_MAX(col[n]) + 0.5, -1)"}}])J") << -1 << false << QString();
            QTest::newRow("a left join of a true/false key with a blank, over no rows")
                << QByteArray("b,t\ntrue,a\n,b\nfalse,c\n") << QByteArray("b,s\nfalse,1\ntrue,2\n")
                << QByteArray(R"J([{"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[t] == 'none'"}}, {"step_type": "JOIN", "step_params": {"RIGHT_WS_NAME": "rt", "RIGHT_WS_UUID": "rt-uuid", "LEFT_KEY_COLUMN_NAME": "b", "RIGHT_KEY_COLUMN_NAME": "b", "JOIN_TECHNIQUE": "left", "JOIN_SUFFIX_FOR_OVERLAP": "_r", "JOIN_SUMMARY_COLUMN": false}}])J") << -1 << false << QString();
            QTest::newRow("an inner join of a true/false key with a blank, over no rows")
                << QByteArray("b,t\ntrue,a\n,b\nfalse,c\n") << QByteArray("b,s\nfalse,1\ntrue,2\n")
                << QByteArray(R"J([{"step_type": "RUN_FILTER", "step_params": {"FILTER_EXPRESSION": "col[t] == 'none'"}}, {"step_type": "JOIN", "step_params": {"RIGHT_WS_NAME": "rt", "RIGHT_WS_UUID": "rt-uuid", "LEFT_KEY_COLUMN_NAME": "b", "RIGHT_KEY_COLUMN_NAME": "b", "JOIN_TECHNIQUE": "inner", "JOIN_SUFFIX_FOR_OVERLAP": "_r", "JOIN_SUMMARY_COLUMN": false}}])J") << -1 << false << QString();
            // A logarithm to the base -1 has no value, so the fill is blank in each row but is a
            // float by its kind. SQRT of 12 times 12 is 12.0, a float as well, beside the whole
            // number in the other branch: in both formulas the kind has to follow from the
            // functions.
            QTest::newRow("IFBLANK of an int column and a LOG whose every value is blank, IF of an int column and a SQRT")
                << QByteArray("v,d\n12,2020-01-01\n-3,2021-06-30\n") << QByteArray()
                << QByteArray(R"J([{"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "f", "FORMULA_EXPRESSION": "IFBLANK(col[v], LOG(WEEKDAY(col[d]), -1))"}}, {"step_type": "RUN_FORMULA", "step_params": {"NEW_COLUMN_NAME": "g", "FORMULA_EXPRESSION": "IF(col[v] > 0, SQRT(col[v] * col[v]), col[v])"}}])J") << -1 << false << QString();
        }
        // An IF's or IFBLANK's branch is worked out only for the rows it is taken for: past the range elsewhere is no refusal.
        {
            const QByteArray big("k,n\n1,4611686018427387904\n4611686018427387904,1\n-9223372036854775808,\n");
            // The first argument is the constant 2 and never blank, so the fill is not needed in
            // any row, though 4611686018427387904 doubled would pass the range.
            QTest::newRow("IFBLANK of a whole number and a sum past the range")
                << big << QByteArray() << formula("IFBLANK(2, CEIL(col[k] + col[k]))") << -1 << false << QString();
            // In row one the doubling of 1 is taken, and n + n, past the range there, is not. In
            // row two it is the other way round: k * 2 would overflow and n + n is 2. Working out
            // both branches for all rows would refuse a formula that has a result in each of them.
            QTest::newRow("IF whose branches are past the range on the rows not taken")
                << big << QByteArray() << formula("IF(col[k] == 1, col[k] * 2, col[n] + col[n])") << -1 << false << QString();
            // The three rows take three different branches: 1 is doubled, 2^62 is lowered by one,
            // and -2^63 gives the constant 0. The ABS that has no result for -2^63 lies in the
            // branch beside that constant.
            QTest::newRow("nested IFs past the range on the rows not taken")
                << big << QByteArray()
                << formula("IF(col[k] > 0, IF(col[k] < 10, col[k] * 2, col[k] - 1), IF(col[k] < -10, 0, ABS(col[k])))") << -1 << false << QString();
            // The first row has a value, so its fill of twice 2^62 is never asked for. The second
            // is blank and gets 3 + 3 = 6.
            QTest::newRow("IFBLANK of a column, its fill past the range where the column holds a value")
                << QByteArray("k,n\n1,4611686018427387904\n,3\n") << QByteArray() << formula("IFBLANK(col[k], col[n] + col[n])") << -1 << false << QString();
            // The counterpart: 4611686018427387904 is above 10, so the doubling that passes the
            // range is really taken. Sparing the branches not taken must not hide an overflow in
            // one that is.
            QTest::newRow("IF past the range on a row taken")
                << big << QByteArray() << formula("IF(col[k] > 10, col[k] + col[k], 0)") << -1 << false << QString();
        }
        QTest::newRow("a zoned date-time changed to a date text, then sorted")
            << QByteArray("z,n\n2021-06-30 23:59:59Z,B\n2020-01-01 10:00:00+02:00,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"z","OLD_VALUE":{"$datetime":"2021-06-30 23:59:59"},"NEW_VALUE":"2021-05-05 10:00:00"}},)J"
                          R"J({"step_type":"SORT","step_params":{"COLUMN_LIST":["z","n"],"ASCENDING_LIST":[true,false]}}])J")
            << -1 << false << QString();
        QTest::newRow("custom code, then a fraction into its float column")
            << QByteArray("k,t\n,a\n3,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df\n"}},)J"
                          R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"k","OLD_VALUE":null,"NEW_VALUE":{"$double":"2.5"}}}])J")
            << -1 << false
            << QString();
        QTest::newRow("// of whole numbers near 2^63") << QByteArray("b\n-9223372036854775808\n9223372036854775807\n") << QByteArray()
                                                       << formula("ROUND(col[b]) // (col[b] / col[b])") << -1 << false
                                                       << QString();
        // Half of the two limits, rounded down, is -4611686018427387904 and 4611686018427387903.
        // Through a double the larger limit would become 2^63 and its half 4611686018427387904,
        // one too many.
        QTest::newRow("ROUND of whole numbers near 2^63") << QByteArray("b\n-9223372036854775808\n9223372036854775807\n") << QByteArray()
                                                          << formula("ROUND(col[b], 2) // 2") << -1 << false << QString();
        // The grid's own.
        QTest::newRow("custom code over a column of blanks")
            << QByteArray("k\nAna\nnull\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[k] == BLANK"}},)J"
                          R"J({"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df\n"}}])J")
            << -1 << false << QString();
        // A column of blanks that custom code gives back, compared with a text: the grid reads it back as it was.
        QTest::newRow("custom code over a text column's blanks, then a text against them")
            << QByteArray("k,t\nAna,a\nnull,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[k] == BLANK"}},)J"
                          R"J({"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df\n"}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[k] != 'x'"}}])J")
            << -1 << false << QString();
        // This code is no mere copy, but drop_duplicates finds no two equal rows and all stay.
        // Column k has been blank since the load, so it has never shown a value that would tell
        // its kind.
        QTest::newRow("custom code over a column blank at its load, then a text against it")
            << QByteArray("k,t\n,a\n,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df.drop_duplicates(keep='last')\n"}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[k] == 'a'"}}])J")
            << -1 << false << QString();
        QTest::newRow("custom code over a float column's blanks, then a text against them")
            << QByteArray("x,t\n1.5,a\n,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[t] == 'b'"}},)J"
                          R"J({"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df\n"}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[x] == 'a'"}}])J")
            << -1 << false << QString();
        // Their neighbours: custom code's other kinds, zoned values of other forms, widened columns through a
        // group-by and a split, constants over no rows.
        const QByteArray same_code(R"J({"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def same(df):\n    return df\n"}})J");
        QTest::newRow("custom code over a true/false column with a blank") << bools << QByteArray() << "[" + same_code + "]" << -1 << false << QString();
        QTest::newRow("custom code over the join's _merge")
            << QByteArray("k,v\na,1\nb,2\n") << QByteArray("k,w\na,x\n")
            << QByteArray(R"J([{"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"k","RIGHT_KEY_COLUMN_NAME":"k",)J"
                          R"J("JOIN_TECHNIQUE":"left","JOIN_SUFFIX_FOR_OVERLAP":"_right","JOIN_SUMMARY_COLUMN":true}},)J") + same_code + "]"
            << -1 << false << QString();
        // The conversion to Tokyo time changes the clock shown but not the instant. The grid keeps
        // zoned columns in UTC, so the frame has to come back as it went in.
        QTest::newRow("custom code returning a date-time of another zone")
            << QByteArray("z\n2021-06-30 23:59:59Z\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_CODE","step_params":{"CODE_BLOCK_IS_ENCODED":false,"CODE_BLOCK":"def other(df):\n    df['z'] = df['z'].dt.tz_convert('Asia/Tokyo')\n    return df\n"}}])J")
            << -1 << false << QString();
        QTest::newRow("custom code, then an int column with a blank split")
            << QByteArray("n,t\n-100,a\n,b\n") << QByteArray()
            << "[" + same_code + R"J(,{"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"n","SPLIT_USING":".","NUMBER_OF_SPLITS":-1}}])J"
            << -1 << false << QString();
        // With one split at most, 1201 is cut at its only 0 into 12 and 1. -3 has no 0 and the
        // blank has no text, so both lack the second part. A text made from the float 1201.0 would
        // bring in another 0.
        QTest::newRow("a split of an int column with a blank into two")
            << QByteArray("n\n1201\n\"\"\n-3\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"n","SPLIT_USING":"0","NUMBER_OF_SPLITS":1}}])J") << -1 << false << QString();
        // 10:00 at +02:00 has to be stored as 08:00 in UTC. The next case writes 10:00 without an
        // offset as a date-time value, which is UTC already and stays 10:00.
        QTest::newRow("a text with an offset into a zoned column")
            << QByteArray("z,n\n\"\",1\n2021-06-30 23:59:59Z,2\n") << QByteArray()
            << update("z", "null", "\"2021-05-05 10:00:00+02:00\"") << -1 << false << QString();
        QTest::newRow("a date-time value into a zoned column")  // as the column commands hold it: in UTC
            << QByteArray("z,n\n\"\",1\n2021-06-30 23:59:59Z,2\n") << QByteArray()
            << update("z", "null", R"({"$datetime":"2021-05-05 10:00:00"})") << -1 << false << QString();
        // The same text meets a zoned column, a text column and a column without a zone. With the
        // offset of -03:30 it is 13:30 in UTC, so each kind of column has to decide what to do
        // with the offset.
        QTest::newRow("a custom fill of every column by a text with an offset")
            << QByteArray("z,t,d\n\"\",\"\",\"\"\n2021-06-30 23:59:59Z,a,2020-01-01 10:00:00\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"HANDLE_MISSING_TECHNIQUE":"custom","COLUMN_LIST":[],"HANDLE_MISSING_CUSTOM_VALUE":"2021-05-05 10:00:00-03:30"}}])J")
            << -1 << false << QString();
        // The first step is valid; the update, number 1, is the one to refuse. s_max holds whole
        // numbers and stays an int column through the group-by even though s was widened for its
        // blank. The next case writes the same 2.5 into the mean, which is a float, and that is
        // allowed.
        QTest::newRow("a fraction into a group-by's maximum of an int column with a blank")
            << QByteArray("s,k\n,a\n1,a\n4,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"s":["max","sum","mean"]}}},)J"
                          R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"s_max","OLD_VALUE":{"$int":"4"},"NEW_VALUE":{"$double":"2.5"}}}])J")
            << 1 << false << QString();
        QTest::newRow("a fraction into a group-by's mean of an int column with a blank")
            << QByteArray("s,k\n,a\n1,a\n4,b\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"s":["max","mean"]}}},)J"
                          R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"s_mean","OLD_VALUE":{"$double":"4.0"},"NEW_VALUE":{"$double":"2.5"}}}])J")
            << -1 << false << QString();
        // One constant of each kind, a whole number, a fraction and a comparison. Without rows
        // their kinds can come only from how they are written.
        QTest::newRow("constants over no rows")
            << texts << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[t] == 'none'"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"i","FORMULA_EXPRESSION":"7"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"x","FORMULA_EXPRESSION":"1.5"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"b","FORMULA_EXPRESSION":"1 > 0"}}])J")
            << -1 << false << QString();
        QTest::newRow("type changes over no rows")
            << QByteArray("n,t,u\n1,a,x\n,b,y\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[t] == 'none'"}},)J"
                          R"J({"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"u","COLUMN_TYPE":"Decimal"}},)J"
                          R"J({"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"n","COLUMN_TYPE":"Text"}}])J")
            << -1 << false << QString();
        QTest::newRow("custom code over no rows of a true/false column with a blank")
            << bools << QByteArray() << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] > 5"}},)J") + same_code + "]"
            << -1 << false << QString();
        // The average of 1 and 4 is 2.5 and that of 1 and 3 is 2. A fill by the average makes both
        // columns float, the second one too although its average is whole, so the later change of
        // 3 into 2.5 is allowed there.
        QTest::newRow("an int column with a blank filled by its average, then a value changed")
            << QByteArray("n,m\n1,1\n,\n4,3\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"HANDLE_MISSING_TECHNIQUE":"average","COLUMN_LIST":[],"HANDLE_MISSING_CUSTOM_VALUE":null}},)J"
                          R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"n","OLD_VALUE":{"$int":"4"},"NEW_VALUE":{"$int":"5"}}},)J"
                          R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"m","OLD_VALUE":{"$int":"3"},"NEW_VALUE":{"$double":"2.5"}}}])J")
            << -1 << false << QString();
        QTest::newRow("a fill by the average of an int column whose blank is gone, then a fraction into it")
            << QByteArray("n,t\n1,a\n,b\n3,c\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] > 0"}},)J"
                          R"J({"step_type":"HANDLE_MISSING","step_params":{"HANDLE_MISSING_TECHNIQUE":"average","COLUMN_LIST":["n"],"HANDLE_MISSING_CUSTOM_VALUE":null}},)J"
                          R"J({"step_type":"UPDATE_VALUES","step_params":{"COLUMN_NAME":"n","OLD_VALUE":{"$int":"3"},"NEW_VALUE":{"$double":"2.5"}}}])J")
            << 2 << false
            << QStringLiteral("the grid keeps an int column whose blank is gone an int one through a fill by the average; the export takes it "
                              "for the float column such a fill makes of one with a blank, and writes 2.5");
        // Column-wide values of a float column holding inf and -inf in partitions apart (blocks of 64 bytes): the
        // average and the total are NaN, so a fill leaves the blanks and a formula gives blanks.
        const QByteArray opposite_infinities("x,t\n,padding the first block past its sixty-four bytes alone\n-1e-300,a\n-1e-300,\n"
                                             "-1e-300,b\ninf,\ninf,b\n-inf,b\ninf,c\n");
        // The three ways to fill part here: the average of a column with both infinities is no
        // number and leaves the blank, while minimum and maximum are -inf and inf and fill it.
        // Each is worked out over partitions in which only one of the infinities may be present.
        for (const char* technique : {"average", "minimum", "maximum"})
            QTest::newRow(qPrintable(QStringLiteral("a fill by the %1 of a float column holding inf and -inf").arg(QLatin1String(technique))))
                << opposite_infinities << QByteArray()
                << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"HANDLE_MISSING_TECHNIQUE":")J") + technique +
                       "\",\"COLUMN_LIST\":[\"x\"],\"HANDLE_MISSING_CUSTOM_VALUE\":null}}]"
                << -1 << false << QString();
        QTest::newRow("a fill by the average of every column, inf and -inf in one")
            << opposite_infinities << QByteArray()
            << QByteArray(R"J([{"step_type":"HANDLE_MISSING","step_params":{"HANDLE_MISSING_TECHNIQUE":"average","COLUMN_LIST":[],"HANDLE_MISSING_CUSTOM_VALUE":null}}])J")
            << -1 << false << QString();
        QTest::newRow("COL_MEAN of a float column holding inf and -inf") << opposite_infinities << QByteArray() << formula("COL_MEAN(col[x])") << -1
                                                                         << false << QString();
        QTest::newRow("COL_SUM of a float column holding inf and -inf") << opposite_infinities << QByteArray() << formula("COL_SUM(col[x]) + 1")
                                                                        << -1 << false << QString();
        // The deviation of a float column holding an infinite value is a blank (pandas' NaN), not a refusal.
        const QByteArray with_infinity("x,v\ninf,2\n-inf,-1\n1.5,2\n,2\n");
        // The deviation is one blank for the whole column, and the product with v has to be blank
        // in each row, including those where x itself is an ordinary number.
        QTest::newRow("COL_STD of a float column holding an infinity") << with_infinity << QByteArray() << formula("COL_STD(col[x]) * col[v]") << -1
                                                                       << false << QString();
        QTest::newRow("ZSCORE of a float column holding an infinity") << with_infinity << QByteArray() << formula("ZSCORE(col[x])") << -1 << false
                                                                      << QString();
        // The filter leaves the row with 1.5 alone, so both functions work on a single value,
        // which has no spread. The infinities that are gone must not leave a trace in the result.
        QTest::newRow("COL_STD of the finite rows of a float column")
            << with_infinity << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[x] < inf and col[x] > -inf"}},)J"
                          R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":"COL_STD(col[x]) + ZSCORE(col[v])"}}])J")
            << -1 << false << QString();
        // A skew needs cubes of the deviations, and those of 1e300 are far past the range of a
        // double. The result is no number, so the one-hot has no value after which to name a
        // column.
        QTest::newRow("a one-hot of a skew that is NaN")
            << QByteArray("k,x\nB,1e300\nB,1.5\nB,2.5\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"x":["skew"]}}},)J"
                          R"J({"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"x_skew","COLUMN_PREFIX":"s"}}])J")
            << -1 << false << QString();
        QTest::newRow("the mean absolute deviation of an infinite value")
            << QByteArray("k,x\na,0.1\na,inf\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"x":["mad"]}}}])J") << -1 << false
            << QString();
        QTest::newRow("a group-by's mean of an infinite value")
            << QByteArray("k,x\na,-inf\na,1.5\nb,0.02\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"x":["mean"]}}}])J") << -1 << false
            << QString();
        // Float aggregates that are NaN are blanks, as the load reads NaN and pandas holds it.
        const auto group_then = [](const char* codes, const char* then) {
            // `codes` is a list of quoted names, and `then` is either empty or starts with a comma
            // and holds further steps, as it is put before the bracket that closes the list.
            return QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"x":[)J") + codes + "]}}}" + then + "]";
        };
        const QByteArray infinities("k,x\na,inf\na,-inf\nb,12\nb,0\nc,2.5\nc,0\n");
        // The sum of group a is inf + -inf and so a blank; the others are 12 and 2.5. The fill by
        // the maximum gives 12, 12 and 2.5, which makes two categories. A NaN taken for the
        // largest value would fill the gap with itself.
        QTest::newRow("a sum of inf and -inf filled by the maximum, then mapped")
            << QByteArray("k,x\na,inf\nb,12\nb,0\nc,2.5\nc,0\na,-inf\n") << QByteArray()
            << group_then(R"("sum")", R"J(,{"step_type":"HANDLE_MISSING","step_params":{"HANDLE_MISSING_TECHNIQUE":"maximum","COLUMN_LIST":["x_sum"],"HANDLE_MISSING_CUSTOM_VALUE":null}},)J"
                                      R"J({"step_type":"CATEGORICAL_MAP","step_params":{"COLUMN_NAME":"x_sum","COLUMN_SUFFIX":"category"}})J")
            << -1 << false << QString();
        QTest::newRow("a sum of inf and -inf") << infinities << QByteArray() << group_then(R"("sum")", "") << -1 << false << QString();
        QTest::newRow("aggregates of infinities, one-hot") << infinities << QByteArray()
                                                          << group_then(R"("sum", "mean", "prod", "median")",
                                                                        R"J(,{"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"x_prod","COLUMN_PREFIX":"p"}})J")
                                                          << -1 << false << QString();
        QTest::newRow("a group's mad of infinities") << infinities << QByteArray() << group_then(R"("mad", "skew")", "") << -1 << false << QString();
        // A float product that is NaN in a part of the rows (an infinity times zero) stays NaN across the parts; a
        // group of blanks alone is the empty product.
        QTest::newRow("a group's product of an infinity and a zero")
            << QByteArray("k,x\na,-inf\na,-0.0\nb,inf\nb,\nc,\nc,0\nd,\na,2\n") << QByteArray() << group_then(R"("prod", "sum")", "") << -1 << false
            << QString();
        // A NaN a formula makes (inf - inf) is a blank wherever it meets text, as the load and the aggregates hold it.
        const QByteArray nans("x,t\ninf,a\n1.5,b\n-inf,\n");
        // The counterpart of group_then for formulas: the new column is always f, and `then` again
        // brings its own leading comma.
        const auto formula_then = [](const char* text, const char* then) {
            return QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":")J") + text + "\"}}" + then + "]";
        };
        // For inf the formula is inf minus inf and for -inf likewise, so both are no number; for
        // 1.5 it gives 1.5 - 3 = -1.5. The one good row shows that only the other two become
        // blank.
        QTest::newRow("a NaN a formula makes") << nans << QByteArray() << formula("SUBTRACT(col[x], SUM(col[x], col[x]))") << -1 << false << QString();
        QTest::newRow("APPEND of a NaN a formula makes") << nans << QByteArray()
                                                        << formula("APPEND(SUBTRACT(col[x], SUM(col[x], col[x])), col[x] == -inf)") << -1 << false << QString();
        QTest::newRow("TO_TEXT of a NaN a formula makes") << nans << QByteArray() << formula("TO_TEXT(col[x] - col[x])") << -1 << false << QString();
        QTest::newRow("a NaN a formula makes changed to Text")
            << nans << QByteArray()
            << formula_then("col[x] - col[x]", R"J(,{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"f","COLUMN_TYPE":"Text"}})J") << -1 << false << QString();
        QTest::newRow("a NaN a formula makes split")
            << nans << QByteArray()
            << formula_then("col[x] - col[x]", R"J(,{"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"f","SPLIT_USING":".","NUMBER_OF_SPLITS":-1}})J") << -1 << false << QString();
        QTest::newRow("a NaN a formula makes, one-hot")
            << nans << QByteArray()
            << formula_then("col[x] - col[x]", R"J(,{"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"f","COLUMN_PREFIX":"f"}})J") << -1 << false << QString();
        // The blank is joined with an empty text and then compared with one. Had the value become
        // the word nan along the way, the answer would be 0 for the infinities.
        QTest::newRow("a NaN a formula makes, compared with a text") << nans << QByteArray()
                                                        << formula("IF(APPEND(col[x] - col[x], '') == '', 1, 0)") << -1 << false << QString();
        // One-hot names of every column kind with a blank, loaded or made by a formula.
        const QByteArray kinds("n,x,b,t,d,s,z\n-100,1.5,true,a,2020-01-01,2020-01-01 10:00:00,2020-01-01 10:00:00+02:00\n"
                               ",,,,,,\n7,-0.0,false,b,1999-12-31,2024-02-29 12:30:45.5,2021-06-30 23:59:59Z\n");
        // `then` goes before the one-hot here and, if not empty, has to end in a comma. The prefix
        // o is the same throughout, so the names of the new columns differ only in the text of the
        // values.
        const auto one_hot_of = [](const char* column, const QByteArray& then) {
            return QByteArray("[") + then + QByteArray(R"J({"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":")J") + column +
                   "\",\"COLUMN_PREFIX\":\"o\"}}]";
        };
        // One case for each kind of column, all over the same three rows with a blank in the
        // middle. The values are chosen for their text: a negative number, -0.0, a date-time with
        // a fraction and one with an offset.
        for (const char* c : {"n", "x", "b", "t", "d", "s", "z"})
            QTest::newRow(qPrintable(QStringLiteral("a one-hot of column %1 with a blank").arg(QLatin1String(c)))) << kinds << QByteArray() << one_hot_of(c, QByteArray()) << -1 << false << QString();
        const std::pair<const char*, const char*> made[] = {
            {"an int column with a blank through IF", "IF(EQUAL(col[n], col[n]), col[n], col[n])"},
            {"an int column with a blank plus one", "col[n] + 1"},
            {"a date of TO_DATE", "TO_DATE(FORMAT_DATE('2020-01-01', '%Y'))"},
            {"a date or a date's text", "IF(col[x] > 0, TO_DATE('2020-01-01'), '2020-01-01')"},
            {"a date column through IF", "IF(col[x] > 0, col[d], col[d])"},
            {"a date-time through IF", "IF(col[x] > 0, col[s], col[s])"},
        };
        // The expression is put into a formula step for the column f, which the one-hot then takes
        // apart. The text of a value made by a formula has to be the same as that of a loaded
        // value of its kind.
        for (const auto& [name, expr] : made)
            QTest::newRow(qPrintable(QStringLiteral("a one-hot of %1").arg(QLatin1String(name))))
                << kinds << QByteArray()
                << one_hot_of("f", QByteArray(R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":")J") + expr + "\"}},")
                << -1 << false << QString();
        // A date function's blank (TO_DATE of a text it cannot read) is a date to the grid: beside a text, IF and
        // IFBLANK give text, as the grid does, not date-times that pandas reads from the text.
        const QByteArray signs("s,ts\n,\n0,-3\n");
        // ts is blank in row one and exactly -3 in row two, so the condition holds in neither and
        // the text is taken both times. The date branch is never used and still has a say in the
        // kind of the column.
        QTest::newRow("a one-hot of IF of a blank date and a date's text")
            << signs << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"calc","FORMULA_EXPRESSION":"IF(col[ts] > -3.0, TO_DATE(FORMAT_DATE('2020-01-01', '%Y')), '2020-01-01')"}},)J"
                          R"J({"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"calc","COLUMN_PREFIX":"oh"}}])J")
            << -1 << false << QString();
        QTest::newRow("IF of a date's text and a blank date") << signs << QByteArray() << formula("IF(col[ts] > -3.0, '2020-01-01', TO_DATE('2020'))")
                                                              << -1 << false << QString();
        QTest::newRow("IFBLANK of a blank date and a date's text") << signs << QByteArray() << formula("IFBLANK(TO_DATE('2020'), '1999-12-31')")
                                                                   << -1 << false << QString();
        // A formula's whole numbers with a blank in some Dask partitions only: one-hot names of floats in every
        // partition (-100.0), as the grid's and pandas' over the whole column.
        QTest::newRow("a one-hot of a formula's int column with a blank in one partition")
            << QByteArray("v,x,pad\n-100,,a long text that fills a block\n-100,2020-01-01,a long text that fills a block\n"
                          ",2020-01-01,a long text that fills a block\n42,,a long text that fills a block\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"note","FORMULA_EXPRESSION":"IF(EQUAL(col[v], col[v]), col[v], col[v])"}},)J"
                          R"J({"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[x] == '2020-01-01 00:00:00'"}},)J"
                          R"J({"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"note","COLUMN_PREFIX":"note"}}])J")
            << -1 << false << QString();
        // The twin of the case above without any blank: the names must then be those of whole
        // numbers, -100 and not -100.0, in each partition.
        QTest::newRow("a one-hot of a formula's int column with no blank over partitions")
            << QByteArray("v,x,pad\n-100,,a long text that fills a block\n-100,2020-01-01,a long text that fills a block\n"
                          "7,2020-01-01,a long text that fills a block\n42,,a long text that fills a block\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"note","FORMULA_EXPRESSION":"IF(EQUAL(col[v], col[v]), col[v], col[v])"}},)J"
                          R"J({"step_type":"ONE_HOT","step_params":{"COLUMN_NAME":"note","COLUMN_PREFIX":"note"}}])J")
            << -1 << false << QString();
        // Every aggregate of groups holding an infinity beside a number, both infinities, a NaN, equal values, and of
        // values symmetric about their mean far from zero (an exact skew of 0).
        const QByteArray edges("k,x\na,-inf\na,1.5\na,2\nb,inf\nb,-inf\nb,1\nc,nan\nc,2\nc,3.5\nc,1\nd,4.25\nd,4.25\nd,4.25\n"
                               "e,inf\ne,inf\ne,1\nf,-9.2e18\nf,4.6e18\nf,-9.2e18\nf,4.6e18\nf,-9.2e18\nf,4.6e18\n");
        // One aggregate at a time, so that a refusal or a wrong kind in one code does not hide the
        // others. The case after this loop asks for several together, where the engine may share
        // work between them.
        for (const char* code : {"sum", "mean", "median", "min", "max", "count", "std", "var", "prod", "skew", "mad"})
            QTest::newRow(qPrintable(QStringLiteral("the %1 of groups of edge values").arg(QLatin1String(code))))
                << edges << QByteArray() << group_then(qPrintable(QStringLiteral("\"%1\"").arg(QLatin1String(code))), "") << -1 << false << QString();
        QTest::newRow("every aggregate of groups of edge values")
            << edges << QByteArray() << group_then(R"("max", "sum", "std", "mean", "min", "var", "skew", "count")", "") << -1 << false << QString();
        // The square of 1e300 passes the range of a double while the deviation itself, about
        // 7.1e299, does not. A result reached by way of the squares would be an infinity.
        QTest::newRow("the standard deviation of 1e300") << QByteArray("k,x\na,1e300\na,-0.0\n") << QByteArray()
                                                         << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"x":["std"]}}}])J")
                                                         << -1 << false << QString();
        // Groups of very different sizes in one step: squares that are too large, squares of
        // 1e-200 that vanish to 0, an infinity, and -1e300 beside 1e300. Scaling that is right for
        // one group must not spoil the next.
        QTest::newRow("deviations of a group near 1e300 beside groups of small and infinite values")
            << QByteArray("k,x\na,1e300\na,-0.0\nb,1e-200\nb,3e-200\nc,inf\nc,1e300\nd,-1e300\nd,1e300\nd,\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"x":["std","var","count"]}}}])J") << -1 << false
            << QString();
        // Here the variance is asked for together with the deviation: of the first group the one
        // is past the range and the other is not, so the deviation cannot be the root of the
        // variance that is shown.
        QTest::newRow("the variance of 1e300") << QByteArray("k,x\na,1e300\na,-0.0\nb,1.5\nb,2\n") << QByteArray()
                                               << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"x":["var","std"]}}}])J")
                                               << -1 << false << QString();
        // The sign of a remainder is a matter of convention. In Python -7 % 3 is 2 and 7 % -3 is
        // -2; where it follows the dividend they are -1 and 1, and the filter `< 0` would keep
        // other rows. -2^63 % -1 adds the division whose quotient does not fit int64.
        QTest::newRow("% of whole numbers near 2^63 in a filter")
            << QByteArray("n,m\n9223372036854775807,-2\n-9223372036854775808,-1\n-7,3\n7,-3\n") << QByteArray() << filter("col[n] % col[m] < 0")
            << -1 << false << QString();
        // With the sign of the divisor the result is 9223372036854775805, a number a double cannot
        // hold, so neither the convention nor a detour through floats can go wrong unnoticed.
        QTest::newRow("MOD near 2^63") << QByteArray("n\n9223372036854775806\n") << QByteArray() << formula("MOD(-1, col[n])") << -1 << false
                                       << QString();
        QTest::newRow("a zoned date-time changed to Text")
            << QByteArray("z\n2021-06-30 23:59:59Z\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"z","COLUMN_TYPE":"Text"}}])J") << -1 << false
            << QString();
        QTest::newRow("SIN of an infinite value") << QByteArray("x\n-inf\n1\n") << QByteArray() << formula("SIN(col[x])") << -1 << false
                                                  << QString();
        // One value has a fraction of a second and the other has none. Formatting a whole column
        // at once tends to give all values the same number of digits, while the text has to be the
        // one shown for each value.
        QTest::newRow("a date-time with a fraction changed to Text")
            << QByteArray("t\n2024-02-29 12:30:45.5\n2020-01-01 10:00:00\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"t","COLUMN_TYPE":"Text"}}])J") << -1 << false
            << QString();
        QTest::newRow("a true/false column split")
            << QByteArray("b\nTrue\nFalse\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":"b","SPLIT_USING":"x","NUMBER_OF_SPLITS":-1}}])J") << -1 << false
            << QString();
        // The quick filter is written by the application from the cell the user clicked, so `inf`
        // has to be understood as a number and not as a name. The grid must run it, which is what
        // true in the column `runs` asks for.
        QTest::newRow("the quick filter of an infinite cell") << QByteArray("x\ninf\n1.5\n") << QByteArray() << filter("col[x] == inf") << -1 << true
                                                              << QString();
        QTest::newRow("the filter dialog's Is False on a true/false column with a blank")
            << bools << QByteArray() << filter("col[b] == False") << -1 << true << QString();
        QTest::newRow("the quick filter of a true/false cell beside a blank") << bools << QByteArray() << filter("col[b] != True") << -1 << true
                                                                            << QString();
        // The file ends in an empty line, so the column also has a row or a line without a value.
        // The condition keeps -inf and 1.5 and drops inf; nothing missing may slip through either
        // half of the OR.
        QTest::newRow("the quick filter below inf") << QByteArray("x\n-inf\n1.5\ninf\n\n") << QByteArray() << filter("col[x] < inf or col[x] == -inf")
                                                    << -1 << true << QString();
        // The text the grid shows of a date-time and a true/false value, wherever a step makes text of it.
        const auto split = [](const char* column, const char* by) {
            // No limit on the number of parts, so a value gives as many columns as its text has
            // pieces and the table as many as the longest needs.
            return QByteArray(R"J([{"step_type":"SPLIT_COLUMN","step_params":{"COLUMN_NAME":")J") + column + "\",\"SPLIT_USING\":\"" + by +
                   "\",\"NUMBER_OF_SPLITS\":-1}}]";
        };
        const QByteArray times("t,z,d\n2024-02-29 12:30:45.5,2021-06-30 23:59:59Z,2020-01-01\n,,\n2020-01-01 10:00:00,2020-01-01 10:00:00+02:00,1999-12-31\n");
        // The text is cut at each colon, those of a zone's offset included, so the case shows
        // whether the offset is part of the text and how it is written.
        QTest::newRow("a zoned date-time with a blank split") << times << QByteArray() << split("z", ":") << -1 << false << QString();
        QTest::newRow("a date-time with a blank split") << times << QByteArray() << split("t", " ") << -1 << false << QString();
        QTest::newRow("a date column split") << times << QByteArray() << split("d", "-") << -1 << false << QString();
        // True is cut at its u into Tr and e, while False has none. Were the texts written in
        // lower case, the first piece would be tr.
        QTest::newRow("a true/false column with a blank split") << bools << QByteArray() << split("b", "u") << -1 << false << QString();
        QTest::newRow("APPEND of date-times") << times << QByteArray() << formula("APPEND(col[t], '|', col[z])") << -1 << false << QString();
        QTest::newRow("TO_TEXT of a zoned date-time") << times << QByteArray() << formula("TO_TEXT(col[z])") << -1 << false << QString();
        QTest::newRow("a date-time with a blank changed to Text")
            << times << QByteArray() << QByteArray(R"J([{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"t","COLUMN_TYPE":"Text"}}])J")
            << -1 << false << QString();
        QTest::newRow("a date column changed to Text")
            << times << QByteArray() << QByteArray(R"J([{"step_type":"CHANGE_COLUMN_TYPE","step_params":{"COLUMN_NAME":"d","COLUMN_TYPE":"Text"}}])J")
            << -1 << false << QString();
        // A float column is a number key whatever it holds (blanks alone too): joined with a key of another family
        // it is refused, in pandas and Dask alike; with a number or true/false key it runs.
        // The tables span several Dask partitions (blocks of 64 bytes), one of the text key's holding its blanks alone.
        const QByteArray blank_keys("x,n\n,1\nNA,2\nn/a,3\n,4\nNA,5\n,6\n");
        // Names, a missing-value word and a blank, each with a second column long enough to spread
        // the rows over several blocks. The second value column has zoned and unzoned times and is
        // therefore text.
        const QByteArray text_key("x,w\nAna,2021-06-30 23:59:59Z\nBo,2020-01-01 08:00:00+00:00\nNA,2021-06-30 23:59:59Z\n,2020-01-01 10:00:00\n");
        QTest::newRow("an inner join of a float key of blanks alone with a text key")
            << blank_keys << text_key << join_on("inner", "x", "x") << 0 << false << QString();
        // The tables as they were found, with more columns and rows than the case above needs. The
        // repeated dates set the lengths of the lines, and so the places where the blocks end.
        QTest::newRow("an inner join of a float key of blanks alone with a text key, as the long run found it")
            << QByteArray("v,n,note,x\n2024-02-29,2038-01-19 03:14:07,1999-12-31,NA\n2024-02-29,2020-01-01 00:00:00,1900-03-01,NA\n2038-01-19,2038-01-19 03:14:07,1900-03-01,n/a\n2038-01-19,2020-01-01 00:00:00,1999-12-31,NA\n2038-01-19,2020-01-01 00:00:00,1900-03-01,NA\n2038-01-19,2024-02-29 12:30:45.500000,,n/a\n2024-02-29,2038-01-19 03:14:07,1999-12-31,NA\n")
            << QByteArray("x,note\nAna,2021-06-30 23:59:59Z\nBo,2020-01-01 08:00:00+00:00\nNA,2021-06-30 23:59:59Z\nBo,2021-06-30 23:59:59Z\n,2020-01-01 10:00:00+02:00\n") << join_on("inner", "x", "x") << 0 << false << QString();
        QTest::newRow("a right join of a float key of blanks alone with a text key")
            << blank_keys << text_key << join_on("right", "x", "x") << 0 << false << QString();
        QTest::newRow("an inner join of a text key with a float key of blanks alone")
            << text_key << blank_keys << join_on("inner", "x", "x") << 0 << false << QString();
        QTest::newRow("a left join of a text key with a float key of blanks alone")
            << QByteArray("k,n\nAna,1\nBo,2\n") << blank_keys << join_on("left", "k", "x") << 0 << false << QString();
        QTest::newRow("a right join of a float key of blanks alone with a date key")
            << blank_keys << QByteArray("d,w\n2020-01-01,a\n,b\n") << join_on("right", "x", "d") << 0 << false << QString();
        // Step 0 leaves only the blank of a float column, and the join, step 1, has to be refused.
        // The column is known to be a number column from its load, although no number is left in
        // it.
        QTest::newRow("an inner join of the blanks a filter kept of a float key with a text key")
            << QByteArray("x,n\n1.5,1\n,2\n") << text_key
            << QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[x] == BLANK"}},)J"
                          R"J({"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"x","RIGHT_KEY_COLUMN_NAME":"x",)J"
                          R"J("JOIN_TECHNIQUE":"inner","JOIN_SUFFIX_FOR_OVERLAP":"_r","JOIN_SUMMARY_COLUMN":false}}])J")
            << 1 << false << QString();
        // Number keys and true/false keys are of one family, so this join is allowed and merely
        // finds no match for the blanks, unlike those with text and date keys above.
        QTest::newRow("an inner join of a float key of blanks alone with a true/false key")
            << blank_keys << QByteArray("b,w\ntrue,a\n,b\n") << join_on("inner", "x", "b") << -1 << false << QString();
        QTest::newRow("a left join of a float key of blanks alone with an int key")
            << blank_keys << QByteArray("x,w\n1,a\n2,b\n") << join_on("left", "x", "x") << -1 << false << QString();
        // Variances and deviations of float groups across Dask partitions as pandas' of the whole group: values near
        // 1e300, whose squares pass the float range, beside small ones, a blank and an infinity.
        QTest::newRow("the variance of a group holding 1e300 beside 3")
            << QByteArray("x,n\n0.1,12\n3.0,0\n1e300,0\n3.0,12\n") << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["n"],"GROUP_BY_AGG_DICT":{"x":["prod","std","var"]}}}])J") << -1
            << false << QString();
        // The rows of each group are scattered through the file, so their partial results come
        // from different partitions and have to be combined. Group d has a blank and one value, e
        // an infinity, and f an ordinary spread as a control.
        QTest::newRow("deviations of groups spread over Dask partitions")
            << QByteArray("k,x\na,1e300\nb,1.5\na,-0.0\nb,2.25\na,3\nc,1e-200\nb,-7.5\nc,3e-200\nd,\nd,2\na,-1e300\ne,inf\ne,1\nf,0.1\nf,0.2\nf,0.3\n")
            << QByteArray()
            << QByteArray(R"J([{"step_type":"GROUP_BY","step_params":{"COLUMN_LIST":["k"],"GROUP_BY_AGG_DICT":{"x":["std","var","mean","count"]}}}])J") << -1
            << false << QString();
        // A formula of an int kind that the made-up rows leave blank alone (DATE_DIFF of a TO_DATE that reads nothing):
        // over no rows of the grid's kind on Dask too, over rows widened for its blanks.
        const QByteArray stamps("d,x\n2020-01-01 10:00:00,1\n2038-01-19 03:14:07,2\n");
        // x is 1 and 2, so the filter leaves no row, and the formula is then judged by its kind
        // alone.
        const auto no_rows_then = [](const char* text) {
            return QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[x] > 5"}},)J"
                              R"J({"step_type":"RUN_FORMULA","step_params":{"NEW_COLUMN_NAME":"f","FORMULA_EXPRESSION":")J") + text + "\"}}]";
        };
        QTest::newRow("DATE_DIFF of a blank TO_DATE over no rows") << stamps << QByteArray() << no_rows_then("DATE_DIFF(TO_DATE('', '%Y'), col[d])")
                                                                   << -1 << false << QString();
        QTest::newRow("DATE_DIFF of a blank TO_DATE") << stamps << QByteArray() << formula("DATE_DIFF(TO_DATE('', '%Y'), col[d])") << -1 << false
                                                      << QString();
        // The remainder takes its kind from a DATE_DIFF that is blank for each row it could be
        // tried on. Whole number % whole number has to stay a whole number even so.
        QTest::newRow("a remainder of DATE_DIFF of a blank TO_DATE over no rows")
            << stamps << QByteArray() << no_rows_then("10 % DATE_DIFF(TO_DATE('', '%Y'), col[d])") << -1 << false << QString();
        // A number key merged from both sides is of both sides' kind, whichever side is kept (an int column widened for
        // a blank, which the filter took out, is a float one to the grid).
        const auto filtered_join = [](const char* tech) {
            return QByteArray(R"J([{"step_type":"RUN_FILTER","step_params":{"FILTER_EXPRESSION":"col[n] != BLANK"}},)J"
                              R"J({"step_type":"JOIN","step_params":{"RIGHT_WS_NAME":"rt","RIGHT_WS_UUID":"rt-uuid","LEFT_KEY_COLUMN_NAME":"n","RIGHT_KEY_COLUMN_NAME":"n",)J"
                              "\"JOIN_TECHNIQUE\":\"") + tech + "\",\"JOIN_SUFFIX_FOR_OVERLAP\":\"_r\",\"JOIN_SUMMARY_COLUMN\":false}}]";
        };
        // The two keys share -3 and 12, while 5 is in the second table only. The blank in the
        // first makes its column a widened one from the load on.
        const QByteArray widened_key("n,a\n-3,x\n,y\n12,z\n"), int_key("n,w\n-3,a\n12,b\n5,c\n");
        // Four ways to join, each with the widened key on the left and then on the right, eight
        // cases in all. In a left or right join the key that is shown comes from one side, and it
        // is the kind of both that has to count.
        for (const char* tech : {"right", "left", "inner", "outer"}) {
            QTest::newRow(qPrintable(QStringLiteral("the %1 join of an int key widened for a blank a filter took out, with an int key").arg(QLatin1String(tech))))
                << widened_key << int_key << filtered_join(tech) << -1 << false << QString();
            QTest::newRow(qPrintable(QStringLiteral("the %1 join of an int key with an int key widened for a blank a filter took out").arg(QLatin1String(tech))))
                << int_key << widened_key << filtered_join(tech) << -1 << false << QString();
        }
        // The key of a right join comes from the int table, and 1.5 on the left finds no partner.
        // The values shown are whole numbers throughout, so only the kinds of the columns can
        // decide between -3 and -3.0.
        QTest::newRow("a right join of a float key with an int key of the same name")
            << QByteArray("n,a\n1.5,x\n2.0,y\n") << int_key << join_on("right", "n", "n") << -1 << false << QString();
        QTest::newRow("an inner join of a float key with an int key of the same name")
            << QByteArray("n,a\n12.0,x\n1.5,y\n") << int_key << join_on("inner", "n", "n") << -1 << false << QString();
        QTest::newRow("an outer join of a float key with an int key of the same name")
            << QByteArray("n,a\n12.0,x\n1.5,y\n") << int_key << join_on("outer", "n", "n") << -1 << false << QString();
        // As two cases above, but the float key also has a blank. It matches nothing and does not
        // appear in the result, and must not change the kind of the key there.
        QTest::newRow("a right join of a float key with a blank and an int key of the same name")
            << QByteArray("n,a\n12.0,x\n,y\n") << int_key << join_on("right", "n", "n") << -1 << false << QString();
        QTest::newRow("a right join of an int key with a float key of the same name")
            << int_key << QByteArray("n,a\n12.0,x\n1.5,y\n") << join_on("right", "n", "n") << -1 << false << QString();
        QTest::newRow("a left join of an int key with a float key of the same name")
            << int_key << QByteArray("n,a\n1.5,x\n-3.0,y\n") << join_on("left", "n", "n") << -1 << false << QString();
    }
    void found_pipelines() {
        QFETCH(QByteArray, csv);
        QFETCH(QByteArray, right);
        QFETCH(QByteArray, steps);
        QFETCH(int, invalid);
        QFETCH(bool, runs);
        QFETCH(QString, open);
        // A folder named by the hash of the case's name, as in found_loads. The tables, the
        // exported code and its home all go into it.
        const QString dir = scratch.filePath(QStringLiteral("found_pipe_") + QString::number(qHash(QString::fromUtf8(QTest::currentDataTag()))));
        QDir().mkpath(dir);
        // A write that falls short counts as a failure, so a full disk stops the case here and
        // does not turn into a puzzling difference between the roads.
        const auto put = [&](const QString& name, const QByteArray& bytes) {
            QFile f(dir + QLatin1Char('/') + name);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        QVERIFY(put(QStringLiteral("t.csv"), csv));
        if (!right.isEmpty()) QVERIFY(put(QStringLiteral("r.csv"), right));
        const QJsonArray list = QJsonDocument::fromJson(steps).array();
        // A misplaced quote in the pieced-together JSON gives an empty list, and the pipeline
        // would then be a load without steps that passes. The check keeps such a case from proving
        // nothing.
        QVERIFY2(!list.isEmpty(), "the steps are not a JSON list");
        QJsonArray tags;
        for (qsizetype i = 0; i < list.size(); ++i) tags.append(QJsonArray());
        // An entry as pipes.py writes it. `load_of` is set, so run_pipe_batch counts it as a
        // pipeline and not as a check of the load, and `invalid` and `right` are null when unused,
        // since the readers test for an object or a text there.
        const QJsonObject entry{{"id", QStringLiteral("found")}, {"table", QStringLiteral("t.csv")},
                                {"right", right.isEmpty() ? QJsonValue() : QJsonValue(QStringLiteral("r.csv"))}, {"steps", list}, {"tags", tags},
                                {"invalid", invalid < 0 ? QJsonValue() : QJsonValue(QJsonObject{{"step", invalid}, {"why", QStringLiteral("drawn invalid")}})},
                                {"shape", QString::fromUtf8(QTest::currentDataTag())}, {"open", QJsonObject()}, {"load_of", QStringLiteral("t.csv")},
                                {"runs", runs}};
        const size_t before = fresh.size();
        // Dask on its own scheduler (a cluster's start for each case would be most of the suite's time), but for the
        // cases named "on a Dask cluster".
        run_pipe_batch(dir, QJsonArray{entry}, QByteArray(QTest::currentDataTag()).endsWith("on a Dask cluster"));
        // Set just before the check that is expected to fail; with `Continue` the test goes on
        // after it. A case whose differences are gone is reported as an unexpected pass, so a mark
        // cannot outlive its fault.
        if (!open.isEmpty()) QEXPECT_FAIL("", qPrintable(open), Continue);
        QVERIFY2(fresh.size() == before, qPrintable(fresh_text(before)));
    }

    // Grouped tables (offsets, ties, single rows, blank keys, float keys) by every code, against exact arithmetic.
    void generated_aggregations() {
        // The defaults give a single batch of 30 tables. Seed and batch size are shared with the
        // load files, but the mode `agg` makes the generator write tables together with their
        // exact results.
        const int seed = knob("VNT_DIFFTEST_SEED", 1), total = knob("VNT_DIFFTEST_AGGS", 30);
        const int batch = knob("VNT_DIFFTEST_BATCH", 40);
        const size_t before = fresh.size();
        for (int done = 0, b = 0; done < total; done += batch, ++b) {
            const QString dir = scratch.filePath(QStringLiteral("agg%1").arg(seed + b));
            const QJsonArray manifest = generate(QStringLiteral("agg"), dir, seed + b, std::min(batch, total - done), 0);
            QVERIFY2(!manifest.isEmpty(), "the generator wrote no tables");
            // The tables go through one by one, since no exported code and thus no Python process
            // is involved after the generator.
            for (const QJsonValue& e : manifest) run_agg_file(dir, e.toObject());
            QDir(dir).removeRecursively();
            write_summary();
        }
        QVERIFY2(fresh.size() == before, qPrintable(fresh_text(before)));
    }
};

VNT_TEST_MAIN(TestCoreDifferential)
#include "test_core_differential.moc"
