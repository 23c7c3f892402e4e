// Step running on WorksheetManager: one result per step, the busy flag and the publish rule under real
// threads, code trust (ran here, came back from a worker, came from a file), column statistics while
// runs replace the frame, describe and pivot against stored pandas results, worksheet files reopened
// without their data, and steps that write files never written again by a re-run.
#include "frame_dump.h"
#include "test_common.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/engine.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/step_engine.h"
#include "vantoracore/worksheet.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTemporaryDir>
#include <atomic>
#include <bit>
#include <cmath>
#include <thread>

using namespace vantoracore;

namespace {

using Wsm = std::shared_ptr<WorksheetManager>;

// Gives each caller its own manager, or null when the load fails. The message goes to *error if a
// pointer was passed; on success *error keeps whatever it held before.
Wsm load_file(const QString& path, QString* error = nullptr) {
    auto w = std::make_shared<WorksheetManager>();
    const OPResult r = w->load(LoadArgs{std::make_shared<LocalFileConnConf>(path), std::nullopt});
    if (!r.success) {
        if (error) *error = r.msg.value_or(QStringLiteral("load failed"));
        return nullptr;
    }
    return w;
}

// The file is closed when f goes out of scope, so the bytes are on disk by the time the caller
// loads the path. An existing file of that name is replaced.
QString write_csv(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

using vnt_test::dump;

Step filter(const QString& text) { return Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, text}}); }
// Columns and directions are two lists matched by position, here with one entry each.
Step sort_by(const QString& col, bool asc = true) {
    return Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{col}}, {StepParam::ASCENDING_LIST, QVariantList{asc}}});
}
Step formula(const QString& name, const QString& text) {
    return Step(StepType::RUN_FORMULA, {{StepParam::NEW_COLUMN_NAME, name}, {StepParam::FORMULA_EXPRESSION, text}});
}
// The block is stored encoded, and the flag beside it says so; the two have to be set together.
Step code_step(const QString& code) {
    return Step(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code(code)}, {StepParam::CODE_BLOCK_IS_ENCODED, true}});
}

// Bob has no score, and several tests rest on that gap: four scores count, their mean is 21 / 4 =
// 5.25, and Bob sorts last. The ids 1 to 5 make the row counts after a filter easy to check.
const QByteArray PEOPLE = "id,name,score\n1,Ann,3.5\n2,Bob,\n3,Cid,7.0\n4,Dee,1.0\n5,Eve,9.5\n";

// A re-run starts from the frame the worksheet has already loaded, so its step list is passed
// without the LOAD step. The order of the others is kept.
std::vector<Step> without_load(const std::vector<Step>& steps) {
    std::vector<Step> out;
    for (const Step& s : steps)
        if (!Step::is_load_step(s.step_type)) out.push_back(s);
    return out;
}

// An unreadable file or an unknown key gives an empty object. same_as_pandas then expects no
// columns, so a frame that has some fails the comparison instead of passing unnoticed.
QJsonObject expected(const QString& key) {
    QFile f(vnt_test::fixture("steps_expected.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(key).toObject();
}

// A frame against a stored pandas result: names, rows, each cell (numbers within 1e-9; texts exactly).
bool same_as_pandas(const DataFrame& df, const QJsonObject& exp, QString* why) {
    const QJsonArray cols = exp.value("columns").toArray(), rows = exp.value("rows").toArray();
    QStringList names;
    // The stored results call the label column "index"; the frame has its own name for it, so the
    // expected name is swapped before the comparison.
    for (const QJsonValue& c : cols)
        names << (c.toString() == QLatin1String("index") ? DataFrame::describe_label_column() : c.toString());
    // Names, order and row count are settled first. The cell loop below can then use the expected
    // sizes as indexes into the frame.
    if (df.columns() != names) {
        *why = QStringLiteral("columns %1 vs %2").arg(df.columns().join(','), names.join(','));
        return false;
    }
    if (df.row_count() != rows.size()) {
        *why = QStringLiteral("%1 rows vs %2").arg(df.row_count()).arg(rows.size());
        return false;
    }
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < cols.size(); ++c) {
            const QJsonValue e = rows[r].toArray()[c];
            const QString at = QStringLiteral("row %1 column %2: ").arg(r).arg(names[c]);
            // A null in the stored result must be a missing cell in the frame, not merely a cell
            // with empty text. On a mismatch the comma expression stores the reason and then
            // returns false.
            if (e.isNull()) {
                if (!df.is_null(r, c)) return *why = at + df.value_text(r, c), false;
            } else if (e.isDouble()) {
                const double got = df.value_text(r, c).toDouble();
                // The tolerance is relative above 1 and absolute below it: an expected 5000 allows
                // 5e-6, an expected 0.2 allows 1e-9. Missing is tested apart, because text that is
                // no number converts to 0 and would otherwise match an expected 0.
                if (df.is_null(r, c) || std::fabs(got - e.toDouble()) > 1e-9 * std::max(1.0, std::fabs(e.toDouble())))
                    return *why = at + df.value_text(r, c), false;
            } else if (df.value_text(r, c) != e.toString()) {
                return *why = at + df.value_text(r, c), false;
            }
        }
    return true;
}

// An unreadable file gives a marker text instead of empty bytes, so a file that was deleted cannot
// pass for an unchanged one.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The pointer is wrapped as ConnConfPtr and not as a pointer to the derived class. A QVariant
// remembers the exact type it was given, so a reader that asks for ConnConfPtr would not find the
// other one.
Step save_to(const QString& path) {
    return Step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(std::make_shared<LocalFileConnConf>(path))}});
}

bool has_save(const std::vector<Step>& steps) {
    return std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.step_type == StepType::SAVE; });
}

}  // namespace

// Each slot builds its own managers, and those that need files on disk put them in a temporary
// directory that goes away with the slot. Tests that run Python code are skipped when no suitable
// interpreter is found.
class TestCoreRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void one_result_per_step_after_a_failure() {
        QTemporaryDir dir;
        QString err;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE), &err);
        QVERIFY2(w, qPrintable(err));
        // The second step names a column that does not exist. The two after it could run on their
        // own, which shows that it is the failure that stops them.
        const std::vector<OPResult> res = w->run_step_list(
            RunArgs{{filter("col[id] > 1"), Step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, QStringList{"nope"}}}), sort_by("id"),
                     formula("x", "1")}});
        // Results match the given steps by position, so steps that were not run still get an
        // entry.
        QCOMPARE(res.size(), size_t(4));
        QVERIFY(res[0].success);
        QCOMPARE(res[1].msg.value_or(QString()), QStringLiteral("Column not found: nope"));
        QVERIFY(res[1].user_error);
        // The number in the message counts from 1 within the list passed in, without the LOAD
        // step: the failing step has index 1 and is called step 2.
        QCOMPARE(res[2].msg.value_or(QString()), QStringLiteral("Not run: step 2 failed"));
        QCOMPARE(res[3].msg.value_or(QString()), QStringLiteral("Not run: step 2 failed"));
        QVERIFY(res[2].error && res[3].error);
        // The steps before the failure are published.
        const auto steps = w->ws()->step_list();
        QCOMPARE(steps.size(), size_t(2));
        QCOMPARE(steps[0].step_type, StepType::LOAD);
        QCOMPARE(steps[1].step_type, StepType::RUN_FILTER);
        // id > 1 keeps four of the five rows.
        QCOMPARE(w->ws()->df().row_count(), qint64(4));
        // One entry for each of id, name and score; the x of the last step was not added.
        QCOMPARE(w->ws()->col_view_stat_list().size(), size_t(3));
    }

    void reset_runs_from_loaded_frame() {
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE));
        QVERIFY(w);
        // id > 3 leaves rows 4 and 5. If the next run started from this frame instead of the
        // loaded one, it would end with two rows and not five.
        QVERIFY(w->run_step_list(RunArgs{{filter("col[id] > 3")}})[0].success);
        QCOMPARE(w->ws()->df().row_count(), qint64(2));
        const auto res = w->run_step_list(RunArgs{{sort_by("score", false)}, true, true});
        QCOMPARE(res.size(), size_t(1));
        QVERIFY(res[0].success);
        const auto steps = w->ws()->step_list();
        QCOMPARE(steps.size(), size_t(2));
        QCOMPARE(steps[0].step_type, StepType::LOAD);  // the LOAD step stays first
        QCOMPARE(steps[1].step_type, StepType::SORT);
        const DataFrame df = w->ws()->df();
        QCOMPARE(df.row_count(), qint64(5));
        // By descending score Eve comes first with 9.5. Bob has no score and stays at the end,
        // although the order is descending.
        QCOMPARE(df.value_text(0, 1), QStringLiteral("Eve"));
        QCOMPARE(df.value_text(4, 1), QStringLiteral("Bob"));  // missing last
    }

    // An undo re-runs a join from the loaded data: the right side is the open worksheet of that uuid; once
    // it is closed and the step no longer carries its frame (as after a reopen), the run says so.
    void undo_of_a_join_needs_its_right_worksheet() {
        QTemporaryDir dir;
        const Wsm left = load_file(write_csv(dir, "l.csv", "k,v\n1,a\n2,b\n"));
        // The keys stand in the opposite order from the left file, so the row order after the join
        // shows which side decides it.
        Wsm right = load_file(write_csv(dir, "r.csv", "k,w\n2,y\n1,x\n"));
        QVERIFY(left && right);
        // The step carries an empty frame together with the uuid of the right worksheet. Rows can
        // therefore come into the join only from the worksheet that is open under that uuid.
        Step join(StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(std::make_shared<InMemoryConnConf>(DataFrame(), right->ws()->ws_uuid()))},
                                   {StepParam::RIGHT_WS_UUID, right->ws()->ws_uuid()},
                                   {StepParam::RIGHT_WS_NAME, QStringLiteral("Prices")},
                                   {StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("k")},
                                   {StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("k")},
                                   {StepParam::JOIN_TECHNIQUE, QStringLiteral("inner")}});
        auto res = left->run_step_list(RunArgs{{join, sort_by("w", false)}});
        QVERIFY2(res[0].success && res[1].success, qPrintable(res[0].msg.value_or(QString())));
        // Sorted by w from high to low: y belongs to key 2 and x to key 1, so row 2 comes first.
        QCOMPARE(dump(left->ws()->df()), QStringLiteral("k:int64 | v:object | w:object\n2 | b | y\n1 | a | x"));
        res = left->run_step_list(RunArgs{{join}, true, true});  // undo the sort
        QVERIFY(res[0].success);
        // Without the sort the rows follow the left file again, key 1 and then key 2.
        QCOMPARE(dump(left->ws()->df()), QStringLiteral("k:int64 | v:object | w:object\n1 | a | x\n2 | b | y"));
        // Gives up the test's hold on the right worksheet, after which its uuid no longer leads to
        // an open one.
        right.reset();
        res = left->run_step_list(RunArgs{{join, sort_by("w")}, true, true});
        QCOMPARE(res.size(), size_t(2));
        // The name in the message is the one stored in the step, since the worksheet itself can no
        // longer be asked.
        QCOMPARE(res[0].msg.value_or(QString()), QStringLiteral("Right worksheet Prices is not open"));
        QVERIFY(res[0].user_error);
        QCOMPARE(res[1].msg.value_or(QString()), QStringLiteral("Not run: step 1 failed"));
    }

    void concurrent_runs_are_busy_at_once() {
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE));
        QVERIFY(w);
        // The first run signals entered from inside its callback and then waits on release, so the
        // second call is certain to arrive while the first is still under way.
        QSemaphore entered, release;
        std::atomic<bool> once{false};
        std::vector<OPResult> first;
        std::thread t([&] {
            first = w->run_step_list(RunArgs{{filter("col[id] > 1")}}, [&] {
                // The callback may be called more than once, but release is signalled a single
                // time. Only the first call may wait; a second wait would block for good.
                if (!once.exchange(true)) {
                    entered.release();
                    release.acquire();
                }
                // Returning false lets the run go on.
                return false;
            });
        });
        // Without this wait the second call could start first and take the worksheet for itself.
        entered.acquire();
        QElapsedTimer timer;
        timer.start();
        // The call must return while the first run is still held. If it queued behind that run, it
        // would not come back, because release is signalled only afterwards.
        const auto second = w->run_step_list(RunArgs{{sort_by("id")}});
        const qint64 ms = timer.elapsed();
        // The first run is let go and joined before anything is checked. A failed check returns
        // from the slot, and destroying a thread that is still joinable ends the whole program.
        release.release();
        t.join();
        QCOMPARE(second.size(), size_t(1));
        QCOMPARE(second[0].msg.value_or(QString()), QStringLiteral("Worksheet is busy"));
        QCOMPARE(second[0].error_code, std::optional<OPResultErrorCode>(OPResultErrorCode::BUSY));
        QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
        QCOMPARE(first.size(), size_t(1));
        QVERIFY(first[0].success);
        // Four rows are the first run's filter; the refused sort changed nothing.
        QCOMPARE(w->ws()->df().row_count(), qint64(4));
    }

    void a_publish_during_a_run_wins() {
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE));
        QVERIFY(w);
        // A one-row frame, taken before the run, stands in for what another job would publish.
        const DataFrame other = w->ws()->df().head(1);
        const auto steps_before = w->ws()->step_list();
        std::atomic<bool> once{false};
        const auto res = w->run_step_list(RunArgs{{filter("col[id] > 1"), sort_by("name")}}, [&] {
            // The frame is replaced once, from inside the run, so the run finds on finishing that
            // the worksheet is no longer the one it started from. The busy flag does not keep
            // update_df out.
            if (!once.exchange(true)) w->update_df(other);  // a job thread publishes meanwhile
            return false;
        });
        // Two steps were given but one result comes back: the run is refused as a whole, not step
        // by step.
        QCOMPARE(res.size(), size_t(1));
        QCOMPARE(res[0].msg.value_or(QString()), QStringLiteral("Worksheet changed while the steps ran"));
        QCOMPARE(res[0].error_code, std::optional<OPResultErrorCode>(OPResultErrorCode::BUSY));
        // The table name shows whose frame is in place. The step list keeps its old length, so
        // neither the filter nor the sort was recorded.
        QCOMPARE(w->ws()->df().table_name(), other.table_name());
        QCOMPARE(w->ws()->step_list().size(), steps_before.size());
    }

    void node_only_steps_need_a_worker() {
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE));
        QVERIFY(w);
        Step sql(StepType::NODE_RUN_SQL, {{StepParam::CODE_BLOCK, Step::encode_code("select 1")}, {StepParam::TABLE_NAME, "t"}});
        // One such step anywhere in the list is enough; here it comes second.
        QVERIFY(w->has_node_only_step({filter("col[id] > 1"), sql}));
        QVERIFY(!w->has_node_only_step({filter("col[id] > 1")}));
        const auto res = w->run_step_list(RunArgs{{sql, sort_by("id")}});
        // load_file gives the manager no node, so the step is refused with a result, and the sort
        // after it follows the usual rule for steps behind a failure.
        QCOMPARE(res[0].msg.value_or(QString()), QStringLiteral("Ruzid Ivedur only step"));
        QCOMPARE(res[1].msg.value_or(QString()), QStringLiteral("Not run: step 1 failed"));
    }

    void steps_from_dicts_round_trip() {
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE));
        QVERIFY(w);
        QJsonArray dicts;
        const std::vector<Step> steps = {filter("col[id] > 1"), sort_by("id"), formula("x", "col[id] + 1"),
                                         code_step("def f(df):\n    return df\n")};
        for (const Step& s : steps) dicts.append(s.to_dict());
        const auto back = w->get_steps_from_dict(dicts);
        QCOMPARE(back.size(), steps.size());
        // Steps are compared one by one in order. The code step is among them, so its encoded
        // block and the flag have to survive the trip too.
        for (size_t i = 0; i < steps.size(); ++i) QVERIFY(back[i] == steps[i]);
        // An unknown step type throws; it is not skipped, which would silently shorten the list.
        QVERIFY_THROWS_EXCEPTION(CoreError, w->get_steps_from_dict(QJsonArray{QJsonObject{{"step_type", "NOPE"}}}));
    }

    // A list back from the worker (its state after Export Data or a worker-only step) records the load as the
    // worker's session made it. Reading the same source, the worksheet's own load step stays, whole (its id, the
    // rows it asked for, its secrets and saved connection); a load that reads something else is the list's, with
    // the held secrets only where the same saved connection reads the same place.
    void a_list_from_the_worker_keeps_the_worksheets_own_load_data() {
        // held is the load the worksheet already has, back is the one in the returned list, and
        // kept says whether the worksheet's own must survive.
        QTest::addColumn<ConnConfPtr>("held");
        QTest::addColumn<ConnConfPtr>("back");
        QTest::addColumn<bool>("kept");
        const auto file = [](const QString& path, const QString& ws) {
            auto c = std::make_shared<NodeFileConnConf>(path);
            c->ws_uuid = ws;
            return c;
        };
        const QString mine = QStringLiteral("5b0e8a3c-2f7e-4d1a-9c6b-0a1b2c3d4e5f");
        const QString theirs = QStringLiteral("c1d2e3f4-0000-4000-8000-00000000abcd");
        // Same path as read_there, but with another worksheet id, sampling, separator and
        // encoding. None of these makes it a different source, so the own step is expected to
        // stay.
        auto sampled = file(QStringLiteral("/home/ubuntu/d/sales.csv"), mine);
        sampled->sampling_method = QStringLiteral("Top");
        sampled->sample_size = 1000;
        auto read_there = file(QStringLiteral("/home/ubuntu/d/sales.csv"), theirs);
        read_there->sampling_method = QStringLiteral("All");
        read_there->text_separator = QLatin1Char(';');
        read_there->text_encoding = TextEncoding::Windows1252;
        QTest::newRow("a worker file, under the session's id, every row held, its text reading")
            << ConnConfPtr(sampled) << ConnConfPtr(read_there) << true;
        QTest::newRow("another worker file") << ConnConfPtr(sampled)
                                             << ConnConfPtr(file(QStringLiteral("/home/ubuntu/d/other.csv"), theirs)) << false;
        const QString saved = QStringLiteral("0d4f7a52-7d8e-4b7a-9f53-2f7c3c1e7b10");
        // Host, port, database and user are fixed, so the rows below can differ only in password,
        // query, saved connection and worksheet id.
        const auto db = [&](const QString& password, const QString& query, const QString& conn_id, const QString& ws) {
            auto c = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
            c->host = QStringLiteral("db.example");
            c->port = 5432;
            c->database = QStringLiteral("shop");
            c->user = QStringLiteral("reader");
            c->password = password;
            c->sql_query = query;
            c->defined_conn_uuid = conn_id;
            c->ws_uuid = ws;
            return ConnConfPtr(c);
        };
        const QString query = QStringLiteral("SELECT * FROM orders");
        // The returned load has neither a password nor a saved connection. Both count as left out,
        // not as different, so the source is still the same.
        QTest::newRow("a database, no secret and no connection back") << db("pw-held-1", query, saved, mine)
                                                                      << db({}, query, {}, theirs) << true;
        // The connection is the same but the query reads something else, so the returned load
        // takes over.
        QTest::newRow("a database, another query") << db("pw-held-1", query, saved, mine)
                                                   << db({}, QStringLiteral("SELECT 1"), saved, theirs) << false;
        // A saved connection that is present and different does count, unlike the empty one two
        // rows above, even though server and query are equal.
        QTest::newRow("a database, another saved connection")
            << db("pw-held-1", query, saved, mine)
            << db({}, query, QStringLiteral("9a1c0f6e-0000-4000-8000-000000000001"), theirs) << false;
    }
    void a_list_from_the_worker_keeps_the_worksheets_own_load() {
        QFETCH(ConnConfPtr, held);
        QFETCH(ConnConfPtr, back);
        QFETCH(bool, kept);
        // Nothing is loaded in this test: the lists go straight in through update_steps, so the
        // database rows need no server and the paths need not exist.
        auto w = std::make_shared<WorksheetManager>();
        Step own(StepType::LOAD);
        own.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(held));
        own.step_params.insert(StepParam::NODE_ENG_CONF, QVariant::fromValue(EngConf(VNTEng::AUTO)));
        // The first call puts the own load in place; the call further down is the one under test,
        // since it finds a load already held.
        w->update_steps({own});
        Step theirs(StepType::LOAD);
        theirs.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(back));
        // An ordinary step after the load shows that the rest of the returned list is taken over
        // as it came.
        const Step rename(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "name"}, {StepParam::TO_COLUMN_NAME, "who"}});
        w->update_steps({theirs, rename});
        const std::vector<Step> list = w->ws()->step_list();
        QCOMPARE(list.size(), size_t(2));
        QVERIFY(list[1] == rename);
        if (kept) {
            QVERIFY(list[0] == own);
            // Compared with the secrets included, so a step that was kept but lost its password
            // would fail here.
            QCOMPARE(list[0].conn_conf()->to_dict(SecretPolicy::Include), held->to_dict(SecretPolicy::Include));
            return;
        }
        QVERIFY(!(list[0] == own));
        // The worksheet id tells the two loads apart, since held and back carry different ones.
        QCOMPARE(list[0].conn_conf()->to_dict(SecretPolicy::Omit).value(QStringLiteral("ws_uuid")), QJsonValue(back->ws_uuid));
        // Where neither side has a query, both lookups give an undefined value, and those compare
        // equal.
        QCOMPARE(list[0].conn_conf()->to_dict(SecretPolicy::Omit).value(QStringLiteral("sql_query")),
                 back->to_dict(SecretPolicy::Omit).value(QStringLiteral("sql_query")));
    }

    void code_trust_follows_fingerprints() {
        if (!PyRunner::available()) QSKIP("no python3 with pandas");
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE));
        QVERIFY(w);
        const Step mine = code_step("def add(df):\n    df['c'] = df['id'] * 2\n    return df\n");
        // Running code here is what makes it trusted; no separate approval is asked for.
        QVERIFY(w->run_step_list(RunArgs{{mine}})[0].success);
        QVERIFY(!w->ws()->has_untrusted_code());
        // A worker refresh hands the same steps back: the code this worksheet ran stays trusted.
        const auto ran = w->ws()->step_list();
        w->update_steps(ran);
        // A full re-run from the loaded frame, so the code really has to execute again under the
        // trust it earned above.
        const auto again = w->run_step_list(RunArgs{without_load(ran), true, true});
        QVERIFY2(again[0].success, qPrintable(again[0].msg.value_or(QString())));
        // Code the worksheet never saw is held back until the user approves it.
        auto theirs = w->ws()->step_list();
        const Step foreign = code_step("def other(df):\n    df['d'] = 1\n    return df\n");
        theirs.push_back(foreign);
        w->update_steps(theirs);
        QVERIFY(w->ws()->has_untrusted_code());
        const auto pending = w->pending_code_steps();
        // Only the foreign step is pending; the worksheet's own code step is not asked about
        // again.
        QCOMPARE(pending.size(), size_t(1));
        QVERIFY(pending[0] == foreign);
        const auto refused = w->run_step_list(RunArgs{without_load(theirs), true, true});
        // The trusted step before the foreign one still runs. The refusal falls on the foreign
        // step alone and is reported as a user error.
        QVERIFY(refused[0].success);
        QVERIFY(refused[1].user_error);
        QVERIFY(refused[1].msg->contains(QStringLiteral("runs only after you approve it")));
        QVERIFY(w->trust_code_steps().success);
        QVERIFY(!w->ws()->has_untrusted_code());
        // The same list that was refused above now runs to its end, adding c from the first code
        // step and d from the second.
        const auto accepted = w->run_step_list(RunArgs{without_load(theirs), true, true});
        QVERIFY2(accepted[1].success, qPrintable(accepted[1].msg.value_or(QString())));
        QCOMPARE(w->ws()->df().columns(), (QStringList{"id", "name", "score", "c", "d"}));
    }

    void file_code_waits_for_approval() {
        if (!PyRunner::available()) QSKIP("no python3 with pandas");
        QTemporaryDir dir;
        const QString csv = write_csv(dir, "p.csv", PEOPLE);
        const Wsm w = load_file(csv);
        QVERIFY(w);
        const Step code = code_step("def add(df):\n    df['c'] = df['id'] * 2\n    return df\n");
        // The sort works on c, which the code step creates, so it cannot run before the code has.
        // The reopened files below depend on this order.
        for (const OPResult& r : w->run_step_list(RunArgs{{filter("col[id] > 1"), code, sort_by("c", false)}})) QVERIFY(r.success);
        const QString expected = dump(w->ws()->df());
        const QString nodata = dir.filePath("nodata.vnt"), withdata = dir.filePath("withdata.vnt");
        // The last argument decides whether the frame is stored with the steps. The two files
        // differ in that, and so does what happens when they are opened.
        QVERIFY(w->save_ws(std::make_shared<LocalFileConnConf>(nodata), false).success);
        QVERIFY(w->save_ws(std::make_shared<LocalFileConnConf>(withdata), true).success);

        // Without data: the declarative steps before the code run again; the rest waits.
        QString err;
        const Wsm r = load_file(nodata, &err);
        QVERIFY2(r, qPrintable(err));
        // The LOAD step and the filter: the list stops in front of the code, and the four rows are
        // the filter's result.
        QCOMPARE(r->ws()->step_list().size(), size_t(2));
        QCOMPARE(r->ws()->df().row_count(), qint64(4));
        QVERIFY(r->ws()->has_untrusted_code());
        const auto pending = r->pending_code_steps();
        // The sort waits as well, although it holds no code of its own, because it comes after the
        // code step.
        QCOMPARE(pending.size(), size_t(2));
        QCOMPARE(pending[0].step_type, StepType::RUN_CODE);
        QCOMPARE(pending[1].step_type, StepType::SORT);
        // Approval also runs the waiting steps, so the list grows from two to four and the frame
        // matches the one that was saved.
        const OPResult t = r->trust_code_steps();
        QVERIFY2(t.success, qPrintable(t.msg.value_or(QString())));
        QCOMPARE(r->ws()->step_list().size(), size_t(4));
        QCOMPARE(dump(r->ws()->df()), expected);
        QVERIFY(!r->ws()->has_untrusted_code());
        QVERIFY(r->pending_code_steps().empty());

        // With data: nothing runs at load; the code is untrusted for a re-run until approved.
        const Wsm d = load_file(withdata, &err);
        QVERIFY2(d, qPrintable(err));
        // The stored frame already shows the result of the code, so the full list is in place at
        // once.
        QCOMPARE(d->ws()->step_list().size(), size_t(4));
        QCOMPARE(dump(d->ws()->df()), expected);
        QVERIFY(d->ws()->has_untrusted_code());
        // Here the code step alone is pending. The sort needs no approval and is already part of
        // the stored frame.
        QCOMPARE(d->pending_code_steps().size(), size_t(1));
        const auto steps = without_load(d->ws()->step_list());
        const auto refused = d->run_step_list(RunArgs{steps, true, true});
        // The filter has index 0, the code index 1 and the sort index 2; the message about the
        // sort counts from 1 and so speaks of step 2.
        QVERIFY(refused[1].user_error);
        QCOMPARE(refused[2].msg.value_or(QString()), QStringLiteral("Not run: step 2 failed"));
        // The dump has one header line, so five lines mean four rows. The refused run replaced the
        // stored frame with the filter's result.
        QCOMPARE(dump(d->ws()->df()).split('\n').size(), 5);  // the frame before the refused code: 4 rows
        QVERIFY(d->trust_code_steps().success);
        // The list that was refused just before now gives the saved frame again, this time by
        // running the code.
        for (const OPResult& x : d->run_step_list(RunArgs{steps, true, true})) QVERIFY(x.success);
        QCOMPARE(dump(d->ws()->df()), expected);
    }

    void reopened_file_reruns_declarative_steps() {
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE));
        QVERIFY(w);
        // Each step builds on the ones before it, so the order matters in the re-run. The filter
        // drops Dee with 1.0 and Bob, who has no score, and leaves three rows.
        const std::vector<Step> steps = {filter("col[score] > 2"),
                                         Step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "name"}, {StepParam::TO_COLUMN_NAME, "who"}}),
                                         formula("double", "col[score] * 2"), sort_by("double", false)};
        for (const OPResult& r : w->run_step_list(RunArgs{steps})) QVERIFY(r.success);
        const QString file = dir.filePath("ws.vnt");
        // Saved without data, so the frame compared below can only come from running the steps
        // again.
        QVERIFY(w->save_ws(std::make_shared<LocalFileConnConf>(file), false).success);
        QString err;
        const Wsm r = load_file(file, &err);
        QVERIFY2(r, qPrintable(err));
        QCOMPARE(dump(r->ws()->df()), dump(w->ws()->df()));
        // The LOAD step and the four steps after it; none waits, as none holds code.
        QCOMPARE(r->ws()->step_list().size(), size_t(5));
        QVERIFY(!r->ws()->has_untrusted_code());
        // The original frame stays as loaded, with all five rows, beside the filtered one.
        QCOMPARE(r->ws()->original_df().row_count(), qint64(5));
    }

    void column_stats_and_stale_generations() {
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE));
        QVERIFY(w);
        const auto s1 = w->get_col_stats(QStringLiteral("score"));
        QVERIFY(s1);
        QCOMPARE(s1->generation, w->ws()->generation());
        // The missing score is left out: four values with the sum 21, so the mean is 5.25.
        QCOMPARE(s1->stats.at("count").as_int(), qint64(4));
        QCOMPARE(s1->stats.at("mean").as_double(), 5.25);
        QCOMPARE(s1->hist_values.size(), size_t(10));
        // Ten bars need eleven edges, since each bar lies between two neighbours.
        QCOMPARE(s1->bin_edges.size(), size_t(11));
        QVERIFY(!s1->is_boolean_field);
        const auto t1 = w->get_col_stats(QStringLiteral("name"));
        QVERIFY(t1);
        QCOMPARE(t1->stats.at("unique").as_int(), qint64(5));
        // Text columns get a count of distinct values but no histogram.
        QVERIFY(t1->hist_values.empty());
        // An unknown column gives an empty answer, not an exception.
        QVERIFY(!w->get_col_stats(QStringLiteral("nope")));
        // A new frame makes the cached statistics stale: they are computed again.
        QVERIFY(w->run_step_list(RunArgs{{filter("col[score] > 5")}})[0].success);
        const auto s2 = w->get_col_stats(QStringLiteral("score"));
        QVERIFY(s2);
        // The generation ties statistics to the frame they were computed from, so a reader can
        // tell old ones from current ones. It must grow when a run replaces the frame.
        QVERIFY(s2->generation > s1->generation);
        QCOMPARE(s2->stats.at("count").as_int(), qint64(2));
        // 7.0 and 9.5 remain, with a mean of 8.25.
        QCOMPARE(s2->stats.at("mean").as_double(), 8.25);
    }

    // The status line and Quick Stats show the deviation the grid's COL_STD gives for the same column: exact for
    // integers (a double's loses close values past 2^53) and true/false, DuckDB's own for floats.
    void the_status_lines_std_is_col_stds_data() {
        QTest::addColumn<QByteArray>("values");
        QByteArray ticks;
        // At this size neighbouring doubles are 256 apart, so steps of 997 would be bent to
        // multiples of 256 and the deviation would shift.
        for (qint64 i = 0; i < 40; ++i) ticks += QByteArray::number(Q_INT64_C(1735000000000000000) + i * 997) + '\n';
        QTest::newRow("epoch nanoseconds 997 apart") << ticks;
        // As doubles both values are 2^62, so a computation through double would see a constant
        // column and answer 0.
        QTest::newRow("2^62 and 2^62 - 1") << QByteArray("4611686018427387904\n4611686018427387903\n4611686018427387904\n");
        // These lie above the largest signed 64-bit integer, so the column has to be handled as
        // unsigned.
        QTest::newRow("unsigned near 2^64") << QByteArray("18446744073709551615\n18446744073709550617\n18446744073709551000\n");
        QTest::newRow("small integers") << QByteArray("533\n860\n402\n379\n");
        // The two extremes are 2^63 - 1 apart, so the squares of the differences go far beyond 64
        // bits.
        QTest::newRow("past the shifted road") << QByteArray("-4611686018427387904\n4611686018427387903\n7\n8\n");
        // 1e10 beside 0.1 makes the last bits depend on how the sum is formed, so two different
        // methods would show up in the comparison.
        QTest::newRow("floats") << QByteArray("0.1\n0.7\n1e10\n-3.25\n");
    }
    void the_status_lines_std_is_col_stds() {
        QFETCH(QByteArray, values);
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "v.csv", "v\n" + values));
        QVERIFY(w);
        const auto s = w->get_col_stats(QStringLiteral("v"));
        QVERIFY(s);
        const double bar = s->stats.at("std").as_double();
        // Row 2 of describe() is the deviation, after count and mean; column 0 holds the labels,
        // so the values start in column 1. It is read before the formula adds its own column.
        const double quick = w->ws()->df().describe().value(2, 1).as_double();
        QVERIFY(w->run_step_list(RunArgs{{formula("sd", QStringLiteral("COL_STD(col[v])"))}})[0].success);
        const DataFrame df = w->ws()->df();
        // The formula writes a single value for the whole column, so the first row is enough.
        const double grid = df.value(0, df.column_index(QStringLiteral("sd"))).as_double();
        // Rules out three routes that agree only because each of them gave zero.
        QVERIFY(grid > 0);
        // The bits are compared because QCOMPARE accepts doubles that are merely close, and a
        // difference in the last place is what this test looks for.
        QCOMPARE(qint64(std::bit_cast<quint64>(bar)), qint64(std::bit_cast<quint64>(grid)));
        QCOMPARE(qint64(std::bit_cast<quint64>(quick)), qint64(std::bit_cast<quint64>(grid)));
    }

    void column_stats_while_runs_replace_the_frame() {
        QTemporaryDir dir;
        QByteArray csv = "v\n";
        // Every row holds the same value, so mean, minimum and maximum are equal within one frame.
        // Statistics mixed from two frames would break that equality.
        for (int i = 0; i < 2000; ++i) csv += "0.5\n";
        const Wsm w = load_file(write_csv(dir, "v.csv", csv));
        QVERIFY(w);
        std::atomic<bool> done{false};
        std::thread t([&] {
            // The formula writes over v itself, so the value alternates between 2.0 for even i and
            // 1.0 for odd i. The last round is i = 39, which leaves 1.0.
            for (int i = 0; i < 40; ++i)
                w->run_step_list(RunArgs{{formula("v", i % 2 ? QStringLiteral("1.0") : QStringLiteral("2.0"))}, true, false});
            done = true;
        });
        int seen = 0;
        while (!done) {
            const auto s = w->get_col_stats(QStringLiteral("v"));
            if (!s) continue;  // the frame changed while they were computed: dropped
            ++seen;
            const double mean = s->stats.at("mean").as_double();
            // 0.5 is the loaded column, the other two are what the runs write; another mean would
            // come from no published frame.
            QVERIFY(mean == 0.5 || mean == 1.0 || mean == 2.0);
            QCOMPARE(s->stats.at("min").as_double(), mean);
            QCOMPARE(s->stats.at("max").as_double(), mean);
            QCOMPARE(s->stats.at("count").as_int(), qint64(2000));
        }
        t.join();
        // With the thread joined no run can replace the frame any more, so this time an answer is
        // required and it must belong to the current generation.
        const auto last = w->get_col_stats(QStringLiteral("v"));
        QVERIFY(last);
        QCOMPARE(last->generation, w->ws()->generation());
        QCOMPARE(last->stats.at("mean").as_double(), 1.0);
        // Makes sure the checks in the loop ran at least once; if each answer had been dropped,
        // they would have proved nothing.
        QVERIFY(seen > 0);
    }

    void describe_and_pivot_against_pandas() {
        QString err;
        const Wsm w = load_file(vnt_test::fixture("steps_sales.csv"), &err);
        QVERIFY2(w, qPrintable(err));
        const DataFrame df = w->ws()->df();
        QString why;
        // pandas reads the all-empty column as float64; make it so, as a user would with Change Type.
        QVERIFY(w->run_step_list(RunArgs{{Step(StepType::CHANGE_COLUMN_TYPE, {{StepParam::COLUMN_NAME, "note"}, {StepParam::COLUMN_TYPE, "Decimal"}})}})[0].success);
        const DataFrame sales = w->ws()->df();
        QVERIFY2(same_as_pandas(sales.describe(), expected("describe"), &why), qPrintable(why));
        QCOMPARE(sales.describe().column_count() - 1, 3);  // three numeric columns beside the labels
        // Quick stats: describe() of the one column.
        const DataFrame qs = w->quick_stats(QStringLiteral("amount"));
        QCOMPARE(qs.columns(), (QStringList{DataFrame::describe_label_column(), "amount"}));
        const DataFrame all = sales.describe();
        // describe() has eight rows, from count to maximum. amount is the first numeric column, so
        // it stands in column 1 of both frames.
        for (qint64 r = 0; r < 8; ++r) QCOMPARE(qs.value_text(r, 1), all.value_text(r, 1));
        // Pairs a key in the stored results with the pivot that has to reproduce it.
        struct P {
            const char* key;
            PivotSpec spec;
        };
        // A spec names the row columns, an optional column whose values are spread into columns,
        // the value column and the function. The last one averages the all-empty note column, so
        // it covers groups without a single value.
        const std::vector<P> pivots = {
            {"pivot_region_sum", PivotSpec{{"region"}, std::nullopt, "amount", "sum"}},
            {"pivot_region_city_mean", PivotSpec{{"region", "city"}, std::nullopt, "amount", "mean"}},
            {"pivot_region_by_city_sum", PivotSpec{{"region"}, QStringLiteral("city"), "amount", "sum"}},
            {"pivot_region_city_by_flag_max", PivotSpec{{"region", "city"}, QStringLiteral("flag"), "qty", "max"}},
            {"pivot_note_mean", PivotSpec{{"region"}, std::nullopt, "note", "mean"}},
        };
        for (const P& p : pivots) {
            const DataFrame got = w->quick_pivot(p.spec);
            // The key goes in front of the reason, since the same check serves all the pivots and
            // would not otherwise say which one failed.
            QVERIFY2(same_as_pandas(got, expected(p.key), &why), qPrintable(QString::fromLatin1(p.key) + ": " + why));
        }
        Q_UNUSED(df);
    }

    void describe_without_numeric_columns() {
        QString err;
        const Wsm w = load_file(vnt_test::fixture("steps_sales.csv"), &err);
        QVERIFY2(w, qPrintable(err));
        // Takes away the numeric columns along with flag, so that describe() has to fall back on
        // its summary for the other kinds of column.
        const auto res = w->run_step_list(RunArgs{{Step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, QStringList{"amount", "qty", "flag", "note"}}})}});
        QVERIFY(res[0].success);
        QString why;
        QVERIFY2(same_as_pandas(w->ws()->df().describe(), expected("describe_text"), &why), qPrintable(why));
    }

    // A worksheet file from elsewhere carries a SAVE over a file of the user's (the victim). No re-run of
    // its list writes there: the reopen, a batch not issued by the user, undo, redo, an edited list, code
    // approved later, and the exports that re-read the sampled source. A SAVE the user issues writes.
    void side_effects_never_replay_data() {
        QTest::addColumn<QString>("road");
        // The same text names the row and selects the branch in the test, so a new road needs an
        // entry here and a branch below.
        for (const char* road : {"reopen", "batch not issued", "undo", "redo", "edited list", "edited list flagged as issued",
                                 "approved code", "export csv", "export json", "export xlsx", "user issues a save"})
            QTest::newRow(road) << QString::fromLatin1(road);
    }
    void side_effects_never_replay() {
        QFETCH(QString, road);
        const bool with_code = road == QLatin1String("approved code");
        if (with_code && !PyRunner::available()) QSKIP("no python3 with pandas");
        QTemporaryDir dir;
        QByteArray source = "id,name\n";
        // Forty source rows against a sample of ten: the row count later shows whether an export
        // read the source again or wrote the rows in memory.
        for (int i = 1; i <= 40; ++i) source += QByteArray::number(i) + ",n" + QByteArray::number(i) + '\n';
        const QString csv = write_csv(dir, "src.csv", source);
        const QString victim = write_csv(dir, "victim.csv", "precious,data\n1,2\n");
        // Taken before any worksheet sees the file; every road is measured against these bytes.
        const QByteArray before = file_bytes(victim);

        SamplingSettings top;
        top.change_with_sampling_technique(QStringLiteral("Top"));
        top.sample_size_app = 10;
        auto made = std::make_shared<WorksheetManager>(CloudNodePtr{}, top);
        QVERIFY(made->load(LoadArgs{std::make_shared<LocalFileConnConf>(csv), std::nullopt}).success);
        QCOMPARE(made->ws()->df().row_count(), qint64(10));
        const Step their_save = save_to(victim);
        std::vector<Step> theirs = {filter("col[id] > 0"), their_save,
                                    Step(StepType::RENAME_COLUMN, {{StepParam::FROM_COLUMN_NAME, "name"}, {StepParam::TO_COLUMN_NAME, "who"}})};
        // The code goes first, so the filter, the SAVE and the rename all wait behind it until it
        // is approved.
        if (with_code) theirs.insert(theirs.begin(), code_step("def same(df):\n    return df\n"));
        std::vector<Step> list = made->ws()->step_list();  // the file's list, as written elsewhere
        list.insert(list.end(), theirs.begin(), theirs.end());
        // The steps are recorded here without being run, so building the file does not touch the
        // victim.
        made->update_steps(list);
        const QString file = dir.filePath("theirs.vnt");
        // Saved without data, which forces the reopen to run the steps and so to come upon the
        // SAVE.
        QVERIFY(made->save_ws(std::make_shared<LocalFileConnConf>(file), false).success);

        QString err;
        const Wsm w = load_file(file, &err);
        QVERIFY2(w, qPrintable(err));
        // The reopen has already been through the list at this point, except on the road with
        // code, where the steps wait.
        QCOMPARE(file_bytes(victim), before);
        const std::vector<Step> steps = without_load(w->ws()->step_list());
        std::vector<OPResult> results;
        if (road == QLatin1String("batch not issued")) {
            results = w->run_step_list(RunArgs{{their_save}});
        } else if (road == QLatin1String("undo")) {
            // Undo takes away the last step, the rename, and re-runs the rest, which still
            // contains the SAVE.
            results = w->run_step_list({.step_list = {steps.begin(), steps.end() - 1}, .reset_steps = true, .is_undo_redo = true});
        } else if (road == QLatin1String("redo")) {
            // Redo hands over the SAVE alone, so it would be the one step to execute.
            results = w->run_step_list({.step_list = {their_save}, .is_undo_redo = true});
        } else if (road == QLatin1String("edited list")) {
            results = w->run_step_list({.step_list = steps, .reset_steps = true});
        } else if (road == QLatin1String("edited list flagged as issued")) {
            // The flag alone does not make a replayed list write: with reset_steps set, the SAVE
            // in it must still leave the file alone.
            results = w->run_step_list({.step_list = steps, .reset_steps = true, .user_issued = true});
        } else if (with_code) {
            // The code, the filter, the SAVE and the rename. Approving the code runs them all, and
            // together with the LOAD step they make the five checked below.
            QCOMPARE(w->pending_code_steps().size(), size_t(4));
            const OPResult t = w->trust_code_steps();
            QVERIFY2(t.success, qPrintable(t.msg.value_or(QString())));
            QCOMPARE(w->ws()->step_list().size(), size_t(5));
        } else if (road.startsWith(QLatin1String("export"))) {
            // "export " has seven characters, so mid(7) leaves the file extension.
            const QString out = dir.filePath(QStringLiteral("out.") + road.mid(7));
            const OPResult r = road.endsWith(QLatin1String("csv"))    ? w->export_to_csv(out)
                               : road.endsWith(QLatin1String("json")) ? w->export_to_json(out)
                                                                      : w->export_to_xl(out, QStringLiteral("all"), 50000, false);
            QVERIFY2(r.success && !r.warning, qPrintable(r.msg.value_or(QString())));
            // The source was read again: every row, not the 10 loaded.
            QVERIFY2(r.msg.value_or(QString()).startsWith(QStringLiteral("Exported 40 rows")), qPrintable(r.msg.value_or(QString())));
        } else if (road == QLatin1String("user issues a save")) {
            const QString chosen = dir.filePath("chosen.csv");
            // The counterpart to the other roads: a single SAVE, issued by the user and without a
            // reset, has to write its file.
            results = w->run_step_list({.step_list = {save_to(chosen)}, .user_issued = true});
            // The header says who and not name because the reopen applied the rename.
            QByteArray expected_csv = "id,who\n";  // the frame on screen: the 10 loaded rows
            for (int i = 1; i <= 10; ++i) expected_csv += QByteArray::number(i) + ",n" + QByteArray::number(i) + '\n';
            QCOMPARE(file_bytes(chosen), expected_csv);
        }
        // A SAVE that is passed over in a replay counts as a success, so it does not stop the
        // steps behind it. The approval and export roads leave this list empty and check their own
        // results above.
        for (const OPResult& r : results) QVERIFY2(r.success, qPrintable(r.msg.value_or(QString())));
        QCOMPARE(file_bytes(victim), before);
        // The SAVE stays in the recorded list although it did not write, so the worksheet keeps
        // its full history.
        QVERIFY(has_save(w->ws()->step_list()));
    }

    void delete_is_idempotent() {
        QTemporaryDir dir;
        const Wsm w = load_file(write_csv(dir, "p.csv", PEOPLE));
        QVERIFY(w);
        w->delete_();
        // The second call finds the worksheet already deleted and must do nothing harmful.
        w->delete_();
        const auto res = w->run_step_list(RunArgs{{sort_by("id")}});
        // A run on a deleted worksheet still answers with a result for its step, so callers can
        // read the error in the usual way.
        QCOMPARE(res.size(), size_t(1));
        QVERIFY(res[0].error);
    }
};

VNT_TEST_MAIN(TestCoreRun)
#include "test_core_run.moc"
