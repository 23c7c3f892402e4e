// The data engine itself: its thread setting, its locked configuration, the engine's own helper column
// names against users' columns, and interruption of long loads.
#include "frame_dump.h"
#include "test_common.h"
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace vantoracore;

namespace {

using vnt_test::dump;

// Names the engine or its steps once used for helper columns, and rowid (which hides DuckDB's row number).
const QStringList kReserved{"rowid", "__vnt_row_position", "__vnt_rowid_parked", "__VNT_ROW_POSITION_2",
                            "__vnt_split_parts", "__vnt_group_mean_0", "__vnt_key", "__vnt_udf_0"};

// Three rows; every column holds texts that differ from row positions.
QString reserved_csv(QChar sep) {
    // The names are joined without quoting, which works because none of them holds a comma or a
    // tab, so the same builder serves both separators.
    QStringList lines{kReserved.join(sep)};
    for (int r = 0; r < 3; ++r) {
        QStringList cells;
        // Column 1 of row 2 reads v1_c, so a column that was swapped, shifted or replaced by a row
        // number gives a different text.
        for (int c = 0; c < kReserved.size(); ++c) cells << QStringLiteral("v%1_%2").arg(c).arg(QChar(u'a' + r));
        lines << cells.join(sep);
    }
    return lines.join(u'\n') + u'\n';
}

// The QFile is a local, so its buffer is flushed and the file closed before the caller opens the
// path. QVERIFY returns from the enclosing function on failure, which is why this helper returns
// void.
void write_file(const QString& path, const QString& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// The managers in this file are all built with these settings, so the dumps compare complete files
// rather than samples.
SamplingSettings all_rows() {
    SamplingSettings s;
    s.change_with_sampling_technique(QStringLiteral("All"));
    return s;
}

// Runs the query on its own lease and returns the materialized frame. The lease is a local, so
// callers use the frame after it has ended.
DataFrame frame_sql(const QString& sql) {
    ConnLease c = engine_glbl().connect();
    MaterializeOptions o;
    o.detect_widening = true;
    return engine_glbl().materialize(c, SqlQuery{sql, {}}, o);
}

Step step(StepType t, Step::Params p = {}) { return Step(t, std::move(p)); }

// Works only for settings whose value casts to BIGINT, such as threads. The name is bound as a
// parameter, and the single row's single cell is the answer.
qint64 setting_of(DuckEngine& e, const QString& name) {
    ConnLease c = e.connect();
    return c.query_rows(SqlQuery{QStringLiteral("SELECT current_setting(?)::BIGINT"), {Value::from_text(name)}})[0][0].as_int();
}

}  // namespace

// Qt Test runs the slots in declaration order and calls a slot ending in _data first, to fill the
// table for the slot of the same name; the two names must stay paired. The slots share the
// process-wide configuration and the engine behind engine_glbl(), so one that changes a global has
// to put it back for those that follow.
class TestCoreEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void threads_follow_conf_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");  // 0: the hardware thread count
        QTest::newRow("zero (default)") << 0 << 0;
        QTest::newRow("three") << 3 << 3;
        QTest::newRow("one") << 1 << 1;
        // A negative key counts as unset, just like zero: -2 must give the hardware count, not an
        // error or a single thread.
        QTest::newRow("negative") << -2 << 0;
    }
    // Checks the setting twice for each key: as computed by configured_threads(), and as DuckDB
    // reports it from a running engine.
    void threads_follow_conf() {
        QFETCH(int, key);
        QFETCH(int, expected);
        // hardware_concurrency() may return 0 when the count is unknown, so the expectation is
        // held to at least one thread.
        const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        const int want = expected > 0 ? expected : hardware;
        core_conf_glbl().set_engine__threads(key);
        QCOMPARE(DuckEngine::configured_threads(), want);
        // Each row needs a new engine, built after the key is set: a running engine's
        // configuration is locked, so its thread count can't follow a later change.
        DuckEngine e;
        QCOMPARE(setting_of(e, QStringLiteral("threads")), qint64(want));
        // Zero is the default. Without this the last row's -2 would stay in the process-wide
        // configuration.
        core_conf_glbl().set_engine__threads(0);
    }

    // An engine runs at most one thread per 125 MB of its memory limit, whatever the configuration asks: with
    // more, DuckDB's sorts and joins fail to pin blocks instead of spilling.
    void threads_follow_memory_limit_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<qint64>("limit_mib");
        QTest::addColumn<int>("by_memory");  // the threads the limit allows
        // The limits are in MiB but the allowance is per 125 MB (decimal). 128 MiB is 134,217,728
        // bytes, which holds one share of 125,000,000.
        QTest::newRow("a session's floor") << 0 << qint64(128) << 1;
        // 536,870,912 bytes hold 4.29 shares, rounded down to 4. A machine with fewer hardware
        // threads than that still gets only its own count.
        QTest::newRow("a quarter of 2 GiB") << 0 << qint64(512) << 4;
        // 64 MiB is about half a share and would round down to 0; the result is raised to 1, since
        // an engine needs a thread.
        QTest::newRow("below the minimum") << 0 << qint64(64) << 1;
        // Memory overrides the configuration here: 8 threads are asked for, 2.15 shares fit, and
        // the engine runs 2.
        QTest::newRow("configured, small limit") << 8 << qint64(256) << 2;
        // Here the configuration is the smaller side: min(3, 68) is 3, so a large limit never
        // raises a configured count. 8,589,934,592 bytes hold 68.7 decimal shares; counting in MiB
        // would give 65.
        QTest::newRow("configured, large limit") << 3 << qint64(8192) << 68;
    }
    void threads_follow_memory_limit() {
        QFETCH(int, key);
        QFETCH(qint64, limit_mib);
        QFETCH(int, by_memory);
        const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        // The key, or the hardware count when the key is unset, is capped by the memory allowance.
        // The smaller one wins whichever side it comes from.
        const int want = std::min(key > 0 ? key : hardware, by_memory);
        core_conf_glbl().set_engine__threads(key);
        // A failing QCOMPARE returns from the slot at once, so the two globals are restored by a
        // guard rather than by closing statements. It is in place before the first check, and
        // otherwise a small limit would carry over to engines built by later tests.
        const auto restore = qScopeGuard([] {
            core_conf_glbl().set_engine__threads(0);
            DuckEngine::set_process_defaults({}, 0);
        });
        // threads_within() takes the limit as an argument, so the rule is checked on its own
        // before the limit becomes the process default.
        QCOMPARE(DuckEngine::threads_within(limit_mib), want);
        // The default has to be in place before the engine below is constructed, as that is how
        // the engine gets its limit.
        DuckEngine::set_process_defaults({}, limit_mib);
        DuckEngine e;
        // The shift turns MiB into bytes: 128 becomes 134,217,728. limit_mib is 64 bits wide,
        // which the 8192 row needs because its result doesn't fit in 32.
        QCOMPARE(e.memory_limit_bytes(), limit_mib << 20);
        QCOMPARE(setting_of(e, QStringLiteral("threads")), qint64(want));
    }

    // configured_threads() reads the key as it is now, while the shared engine keeps the count it
    // started with. The two agree only if the key is the same at both moments, so the tests above
    // have to restore it.
    void process_engine_uses_configured_threads() {
        QCOMPARE(setting_of(engine_glbl(), QStringLiteral("threads")), qint64(DuckEngine::configured_threads()));
    }

    // After start-up no statement changes an engine setting.
    void configuration_is_locked_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("setting");
        QTest::newRow("set threads") << "SET threads = 1" << "threads";
        QTest::newRow("set global") << "SET GLOBAL threads = 1" << "threads";
        QTest::newRow("pragma") << "PRAGMA threads = 1" << "threads";
        QTest::newRow("reset") << "RESET memory_limit" << "memory_limit";
        QTest::newRow("memory") << "SET memory_limit = '1GB'" << "memory_limit";
        QTest::newRow("extensions") << "SET autoload_known_extensions = true" << "autoload_known_extensions";
        // Tightening a setting is refused as well: the lock doesn't look at the direction of a
        // change.
        QTest::newRow("external access") << "SET enable_external_access = false" << "enable_external_access";
        // The lock covers itself. If this statement ran, the other settings could be changed right
        // after it.
        QTest::newRow("unlock") << "SET lock_configuration = false" << "lock_configuration";
        QTest::newRow("temp folder") << "SET temp_directory = '/tmp'" << "temp_directory";
        QTest::newRow("insertion order") << "SET preserve_insertion_order = false" << "preserve_insertion_order";
    }
    void configuration_is_locked() {
        QFETCH(QString, statement);
        QFETCH(QString, setting);
        ConnLease c = engine_glbl().connect();
        // The cast to VARCHAR lets one query read numeric, boolean and text settings alike.
        const SqlQuery read{QStringLiteral("SELECT current_setting(?)::VARCHAR"), {Value::from_text(setting)}};
        // The value is read before and after on the same connection as the statement, so a change
        // limited to that connection would show too.
        const QString before = c.query_rows(read)[0][0].as_text();
        try {
            c.execute(SqlQuery{statement, {}});
            // QFAIL leaves the slot by returning, not by throwing CoreError, so the handler below
            // doesn't swallow it.
            QFAIL("the statement ran");
        } catch (const CoreError& e) {
            // Looking for the word "locked" tells a refusal by the lock from other errors, such as
            // a misspelled setting or a syntax error, which would also throw.
            QVERIFY2(e.details().contains(QStringLiteral("locked")), qPrintable(e.details()));
        }
        QCOMPARE(c.query_rows(read)[0][0].as_text(), before);
    }

    // Qt Test calls the slot with this name once before the first test function, wherever it is
    // declared.
    void initTestCase() { vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora")); }

    // A user's column keeps its name and values whatever it is called, through every loader, and through
    // save with data, reopen and export.
    void user_names_survive_loaders_data() {
        QTest::addColumn<QString>("kind");
        // Each text is both the row's tag and the kind the test branches on. "csv" has no branch
        // of its own: it keeps the path of the source file.
        for (const char* k : {"csv", "tsv", "json", "parquet", "xlsx", "clipboard", "worksheet file"}) QTest::newRow(k) << k;
    }
    // Loads the CSV once as the baseline, brings the same table in through the row's format, and
    // compares the dumps. File formats also make a round trip through a CSV export; the clipboard
    // row has no manager to export from and gets only the final comparison.
    void user_names_survive_loaders() {
        QFETCH(QString, kind);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString csv = tmp.filePath(QStringLiteral("names.csv"));
        write_file(csv, reserved_csv(u','));
        WorksheetManager src({}, all_rows());
        QVERIFY(src.load({std::make_shared<LocalFileConnConf>(csv), std::nullopt}).success);
        const QString expected = dump(src.ws()->df());
        // The baseline is checked by itself first. If the CSV loader had renamed a column, the
        // later comparisons could agree with a wrong result.
        QCOMPARE(src.ws()->df().columns(), kReserved);
        // The first cell under rowid must be the user's v0_a. DuckDB's own row number would show 0
        // there.
        QVERIFY(expected.contains(QStringLiteral("v0_a | v1_a")));

        DataFrame got;
        if (kind == QLatin1String("clipboard")) {
            got = DataFrame::from_csv_text(reserved_csv(u'\t'), u'\t');
        } else {
            QString path = csv;
            auto lease = engine_glbl().connect();
            // The source path is bound as $1, while the target path and the options are put into
            // the text. Both are passed to a single arg() call, which substitutes in one pass, so
            // a path containing %2 isn't expanded again. all_varchar keeps the cells as text, as
            // in the baseline.
            const QString copy = QStringLiteral("COPY (SELECT * FROM read_csv($1, header = true, all_varchar = true)) TO %1 %2");
            if (kind == QLatin1String("tsv")) {
                path = tmp.filePath(QStringLiteral("names.tsv"));
                write_file(path, reserved_csv(u'\t'));
            } else if (kind == QLatin1String("json")) {
                path = tmp.filePath(QStringLiteral("names.json"));
                // ARRAY true writes one JSON array; DuckDB otherwise writes one object per line.
                lease.execute({copy.arg(sql::literal(path), QStringLiteral("(FORMAT json, ARRAY true)")), {Value::from_text(csv)}});
            } else if (kind == QLatin1String("parquet")) {
                path = tmp.filePath(QStringLiteral("names.parquet"));
                lease.execute({copy.arg(sql::literal(path), QStringLiteral("(FORMAT parquet)")), {Value::from_text(csv)}});
            } else if (kind == QLatin1String("xlsx")) {
                path = tmp.filePath(QStringLiteral("names.xlsx"));
                // This format and the worksheet file are written by the application's own code
                // from the loaded baseline, so the row tests the writer as well as the reader.
                QVERIFY(src.export_to_xl(path).success);
            } else if (kind == QLatin1String("worksheet file")) {
                path = tmp.filePath(QStringLiteral("names") + CoreDef::APP_FILE_TYPE);
                QVERIFY(src.save_ws(std::make_shared<LocalFileConnConf>(path), true).success);
            }
            WorksheetManager m({}, all_rows());
            const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
            QVERIFY2(r.success, qPrintable(r.msg.value_or(QString())));
            got = m.ws()->df();
            // Exported and read back, the columns are still the user's.
            const QString out = tmp.filePath(QStringLiteral("out.csv"));
            QVERIFY(m.export_to_csv(out).success);
            // A fresh manager reads the export, so a name altered only on writing is caught as
            // well.
            WorksheetManager back({}, all_rows());
            QVERIFY(back.load({std::make_shared<LocalFileConnConf>(out), std::nullopt}).success);
            QCOMPARE(dump(back.ws()->df()), expected);
        }
        QCOMPARE(dump(got), expected);
    }

    // Every step that names a column may name it like a helper column; the column then lives on, and later
    // steps use it.
    void user_names_survive_steps_data() {
        QTest::addColumn<QString>("input");
        // The table holds a factory rather than a finished step, so the step is built when its row
        // runs. The join row relies on this to create its right-hand frame at that point.
        QTest::addColumn<std::function<Step()>>("make");
        QTest::addColumn<QString>("expected");
        // The cast on the first value makes the whole column BIGINT, hence k:int64 in the expected
        // dumps; plain integer literals would be 32 bits wide.
        const QString abc = QStringLiteral("SELECT * FROM (VALUES (1::BIGINT, 'x'), (2, 'y'), (3, 'x')) t(k, v)");
        // The inner lambda captures the name by value because it is called from the test slot,
        // after this function has returned.
        auto rename = [](QString to) {
            return [to] { return step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "v"}, {StepParam::TO_COLUMN_NAME, to}}); };
        };
        // DuckDB compares identifiers without regard to case, so ROWID could be taken for its row
        // number just as rowid could. The expected header also requires the user's spelling to be
        // kept.
        for (const char* name : {"__vnt_row_position", "__vnt_rowid_parked", "rowid", "ROWID", "__vnt_key"}) {
            QTest::newRow(qPrintable(QStringLiteral("rename to %1").arg(name)))
                << abc << std::function<Step()>(rename(QString::fromLatin1(name)))
                << QStringLiteral("k:int64 | %1:object\n1 | x\n2 | y\n3 | x").arg(QString::fromLatin1(name));
        }
        QTest::newRow("formula") << abc
                                 << std::function<Step()>([] {
                                        return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "__vnt_row_position"},
                                                                            {StepParam::FORMULA_EXPRESSION, "col[k] * 10"}});
                                    })
                                 << "k:int64 | v:object | __vnt_row_position:int64\n1 | x | 10\n2 | y | 20\n3 | x | 30";
        // The formula must read the user's rowid column: 7 + 1 is 8 and 8 + 1 is 9. DuckDB's row
        // numbers 0 and 1 would give 1 and 2.
        QTest::newRow("formula beside rowid")
            << QStringLiteral("SELECT * FROM (VALUES (7::BIGINT, 'x'), (8, 'y')) t(rowid, v)")
            << std::function<Step()>([] {
                   return step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, "__vnt_rowid_parked"},
                                                       {StepParam::FORMULA_EXPRESSION, "col[rowid] + 1"}});
               })
            << "rowid:int64 | v:object | __vnt_rowid_parked:int64\n7 | x | 8\n8 | y | 9";
        // The reserved name arises only from the data: the prefix __vnt_row, an underscore and the
        // value "position". The new columns replace v and are sorted by value, so "other" comes
        // first although it is in the second row.
        QTest::newRow("one-hot") << QStringLiteral("SELECT * FROM (VALUES (1::BIGINT, 'position'), (2, 'other')) t(k, v)")
                                 << std::function<Step()>([] {
                                        return step(StepType::ONE_HOT, {{StepParam::COLUMN_NAME, "v"}, {StepParam::COLUMN_PREFIX, "__vnt_row"}});
                                    })
                                 << "k:int64 | __vnt_row_other:uint8 | __vnt_row_position:uint8\n1 | 0 | 1\n2 | 1 | 0";
        // Here the source column has the reserved name. "a-b" gives two parts, numbered from 1 and
        // placed after the last column, and the source column stays.
        QTest::newRow("split") << QStringLiteral("SELECT * FROM (VALUES ('a-b', 'keep')) t(__vnt_split_parts, w)")
                               << std::function<Step()>([] {
                                      return step(StepType::SPLIT_COLUMN, {{StepParam::COLUMN_NAME, "__vnt_split_parts"},
                                                                           {StepParam::SPLIT_USING, "-"},
                                                                           {StepParam::NUMBER_OF_SPLITS, -1}});
                                  })
                               << "__vnt_split_parts:object | w:object | __vnt_split_parts_1:object | __vnt_split_parts_2:object\n"
                                  "a-b | keep | a | b";
        // In group a the values 1 and 3 both lie 1 away from their centre 2, so mad is 1.0; the
        // single value in b gives 0.0. If the user's 100 were taken for a group mean, the
        // deviations would be 99 and 97.
        QTest::newRow("group-by mad")
            << QStringLiteral("SELECT * FROM (VALUES ('a', 1.0, 100.0), ('a', 3.0, 100.0), ('b', 5.0, 100.0)) t(g, x, __vnt_group_mean_0)")
            << std::function<Step()>([] {
                   // The entries go in using the order the result columns are expected in: x
                   // first, then the sum.
                   VariantOrderedMap agg;
                   agg.insert(QStringLiteral("x"), QVariant(QStringList{"mad"}));
                   agg.insert(QStringLiteral("__vnt_group_mean_0"), QVariant(QStringList{"sum"}));
                   return step(StepType::GROUP_BY, {{StepParam::COLUMN_LIST, QVariant(QStringList{"g"})},
                                                    {StepParam::GROUP_BY_AGG_DICT, QVariant::fromValue(agg)}});
               })
            << "g:object | x_mad:float64 | __vnt_group_mean_0_sum:float64\na | 1.0 | 200.0\nb | 0.0 | 100.0";
        // The right-hand rows are in reverse key order, yet the result must follow the left frame.
        // Key 3 has no partner and gets NA. rowid and __vnt_row_position exist only on the right,
        // so they take no _right suffix.
        QTest::newRow("join") << abc
                              << std::function<Step()>([] {
                                     const DataFrame right = frame_sql(QStringLiteral(
                                         "SELECT * FROM (VALUES (2::BIGINT, 'r2', 'p2'), (1, 'r1', 'p1')) t(k, rowid, __vnt_row_position)"));
                                     Step s(StepType::JOIN);
                                     s.step_params.insert(StepParam::CONN_CONF,
                                                          QVariant::fromValue(ConnConfPtr(std::make_shared<InMemoryConnConf>(right, "right-uuid"))));
                                     // The same id as the one given to the in-memory connection
                                     // above.
                                     s.step_params.insert(StepParam::RIGHT_WS_UUID, "right-uuid");
                                     s.step_params.insert(StepParam::RIGHT_WS_NAME, "Right");
                                     s.step_params.insert(StepParam::LEFT_KEY_COLUMN_NAME, "k");
                                     s.step_params.insert(StepParam::RIGHT_KEY_COLUMN_NAME, "k");
                                     s.step_params.insert(StepParam::JOIN_TECHNIQUE, "left");
                                     s.step_params.insert(StepParam::JOIN_SUFFIX_FOR_OVERLAP, "_right");
                                     s.step_params.insert(StepParam::JOIN_SUMMARY_COLUMN, false);
                                     return s;
                                 })
                              << "k:int64 | v:object | rowid:object | __vnt_row_position:object\n1 | x | r1 | p1\n2 | y | r2 | p2\n"
                                 "3 | x | NA | NA";
    }
    void user_names_survive_steps() {
        QFETCH(QString, input);
        QFETCH(std::function<Step()>, make);
        QFETCH(QString, expected);
        const StepOutcome o = StepEngine::apply(frame_sql(input), make(), {});
        // Success is checked before the dump, so a failing step reports its own message instead of
        // a mismatch of texts.
        QVERIFY2(o.op_result.success, qPrintable(o.op_result.msg.value_or(QString()) + o.op_result.details.value_or(QString())));
        QCOMPARE(dump(o.df), expected);
        // Later steps see the same columns: a sort on every column, descending, keeps them all.
        const QStringList cols = o.df.columns();
        // Sorting takes one direction per column, so this list must be as long as the column list;
        // false means descending.
        QVariantList desc;
        for (int i = 0; i < cols.size(); ++i) desc << false;
        const StepOutcome sorted =
            StepEngine::apply(o.df, step(StepType::SORT, {{StepParam::COLUMN_LIST, QVariant(cols)}, {StepParam::ASCENDING_LIST, desc}}), {});
        QVERIFY2(sorted.op_result.success, qPrintable(sorted.op_result.details.value_or(QString())));
        QCOMPARE(sorted.df.columns(), cols);
        QCOMPARE(sorted.df.row_count(), o.df.row_count());
        // Dropping the first column must remove that one and no other. In the split row and the
        // row with the user's rowid, the dropped column itself has a reserved name.
        const StepOutcome dropped = StepEngine::apply(
            sorted.df, step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, QVariant(QStringList{cols.first()})}}), {});
        QVERIFY2(dropped.op_result.success, qPrintable(dropped.op_result.details.value_or(QString())));
        QCOMPARE(dropped.df.columns(), cols.mid(1));
    }

    // A frame wider than one fetch statement comes back whole: every column, in order, with its values.
    void wide_frame_fetch() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString path = tmp.filePath(QStringLiteral("wide.csv"));
        constexpr int kCols = 12001, kRows = 4;
        // Three kinds of column alternate: tagged text, a number that is empty in row 1, and a run
        // of x. For example, column 5 in row 3 holds 8 of them. Neighbouring columns are of
        // different kinds, so a shift by one column shows up in the values.
        auto cell = [](int r, int c) -> QString {
            if (c % 3 == 0) return QStringLiteral("t%1_%2").arg(c).arg(r);
            if (c % 3 == 1) return r == 1 ? QString() : QString::number(r * c);
            return QString(r + c % 20, u'x');
        };
        {
            QStringList lines, head;
            for (int c = 0; c < kCols; ++c) head << QStringLiteral("c%1").arg(c);
            lines << head.join(u',');
            for (int r = 0; r < kRows; ++r) {
                QStringList row;
                for (int c = 0; c < kCols; ++c) row << cell(r, c);
                lines << row.join(u',');
            }
            write_file(path, lines.join(u'\n') + u'\n');
        }
        // all_varchar turns off type detection, so the cells come back as the text that was
        // written and can be compared with cell() directly. Empty fields are expected back as
        // empty text.
        const DataFrame df = frame_sql(
            QStringLiteral("SELECT * FROM read_csv(%1, header = true, all_varchar = true)").arg(sql::literal(path)));
        QCOMPARE(df.column_count(), kCols);
        QCOMPARE(df.row_count(), qint64(kRows));
        // The probes take in both ends (12000 is the last index) and the columns around 5000 and
        // near 10000, and they include all three kinds of cell.
        for (int c : {0, 1, 2, 4999, 5000, 5001, 9998, 10000, 12000}) {
            QCOMPARE(df.columns()[c], QStringLiteral("c%1").arg(c));
            for (int r = 0; r < kRows; ++r) QCOMPARE(df.value_text(r, c), cell(r, c));
        }
    }

    // A wide CSV that takes a long time to read stops soon after its job is interrupted.
    void wide_csv_load_is_cancellable() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString path = tmp.filePath(QStringLiteral("wide.csv"));
        {
            // The inner scope closes the file, so all of it is on disk before the load starts.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray head, row;
            // 30,000 columns by 300 rows make nine million cells, enough for the load to be still
            // running when the stop flag is set.
            for (int c = 0; c < 30000; ++c) {
                head += (c ? ",c" : "c") + QByteArray::number(c);
                row += (c ? "," : "") + QByteArray::number(c % 97);
            }
            f.write(head + '\n');
            for (int r = 0; r < 300; ++r) f.write(row + '\n');
        }
        WorksheetManager m({}, all_rows());
        // Atomic because the stopper thread writes the flag while the load reads it through the
        // callback.
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        QElapsedTimer t;
        t.start();
        const OPResult r = m.load({.conn_conf = std::make_shared<LocalFileConnConf>(path), .interrupted = [&] { return stop.load(); }});
        // Taken before the join, so that only the load is timed and not any wait for the stopper.
        const qint64 ms = t.elapsed();
        // The join has to come before the first check: a failing QVERIFY returns from the slot,
        // and destroying a thread that is still joinable ends the process.
        stopper.join();
        QVERIFY(!r.success);
        // The ending of the message separates a cancelled load from one that failed for another
        // reason, such as an unreadable file.
        QVERIFY2(r.msg.value_or(QString()).endsWith(QStringLiteral(": the load was cancelled")), qPrintable(r.msg.value_or(QString())));
        // Read whole, this file takes about 15 s on a quiet machine; interrupted, the load ends once DuckDB's
        // type detection (which does not poll for interruptions) is done, in 2-3 s. The bound only catches a
        // load that ran to its end; a loaded machine stretches both.
        QVERIFY2(ms < 60000, qPrintable(QString::number(ms)));
        // A cancelled load leaves no partial frame in the worksheet.
        QVERIFY(!m.ws()->df().is_valid());
        // The engine's connections serve the next load as usual.
        const QString small = tmp.filePath(QStringLiteral("small.csv"));
        write_file(small, QStringLiteral("a,b\n1,x\n"));
        // The same manager is used again, this time without a callback, so the flag, which is
        // still true, has no effect on this load.
        QVERIFY(m.load({.conn_conf = std::make_shared<LocalFileConnConf>(small)}).success);
        QCOMPARE(dump(m.ws()->df()), QStringLiteral("a:int64 | b:object\n1 | x"));
    }
};

VNT_TEST_MAIN(TestCoreEngine)
#include "test_core_engine.moc"
