// Worksheet files (real zips), the worksheet's own state, and steps as records.
#include "frame_dump.h"
#include "test_common.h"
#include "sampling_fixture.h"

#include "vantoracore/conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

using namespace vantoracore;

namespace {

using vnt_test::all_rows;

// Builds a new connection object per call, so two steps made from the same path don't share one.
// The text isn't checked here: save_to_bad_places also passes a URL through it.
ConnConfPtr file_conf(const QString& path) { return std::make_shared<LocalFileConnConf>(path); }

// A file that can't be opened gives the same empty array as an empty file, so a caller that
// compares two reads has to check first that one of them holds something.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Rewrites or adds one member of a zip with Debian's python (the test has no zip writer of its own).
bool put_zip_member(const QString& zip, const QString& member, const QByteArray& content) {
    // The zip module can't replace a member in place, so the script copies the other members to a
    // second archive, adds the new content last and moves the result over the source. A name not
    // yet in the archive matches nothing in the loop and is simply added. The content goes through
    // stdin, which keeps its bytes unchanged. The move sits outside the with block because the new
    // archive's directory is written on closing.
    const char* code =
        "import sys, zipfile, shutil\n"
        "src, name, data = sys.argv[1], sys.argv[2], sys.stdin.buffer.read()\n"
        "tmp = src + '.tmp'\n"
        "with zipfile.ZipFile(src) as zin, zipfile.ZipFile(tmp, 'w') as zout:\n"
        "    for item in zin.infolist():\n"
        "        if item.filename != name: zout.writestr(item, zin.read(item.filename))\n"
        "    zout.writestr(name, data)\n"
        "shutil.move(tmp, src)\n";
    // VNT_PYTHON overrides the interpreter path. A run that fails or exceeds 30 seconds gives
    // false, and the warning carries the cause, since the callers see no more than the bool.
    const vnt_test::Run p = vnt_test::run_process(qEnvironmentVariable("VNT_PYTHON", QStringLiteral("/usr/bin/python3")),
                                                  {QStringLiteral("-c"), QString::fromLatin1(code), zip, member}, vnt_test::ms(30000), {.input = content});
    if (!p.ok()) qWarning("the member was not replaced: %s", qPrintable(p.failure()));
    return p.ok();
}

// The member names of a zip, sorted, read with Debian's python.
QStringList zip_names(const QString& zip) {
    // Failures come back as a list beginning with "<unreadable>", so a QCOMPARE against the
    // expected names fails and prints that marker. A time-out adds the runner's words as a second
    // entry.
    const vnt_test::Run p = vnt_test::run_process(qEnvironmentVariable("VNT_PYTHON", QStringLiteral("/usr/bin/python3")),
            {QStringLiteral("-c"), QStringLiteral("import sys, zipfile\nprint('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))"), zip},
                                                  vnt_test::ms(30000));
    if (p.timed_out) return {QStringLiteral("<unreadable>"), p.words};
    if (!p.ok()) return {QStringLiteral("<unreadable>")};
    // print ends its output with a newline; without trimmed() the split would add an empty last
    // name.
    return QString::fromUtf8(p.out).trimmed().split('\n');
}

// Returns the path so the call can sit inside file_conf(...). The QFile closes when the function
// returns, so the bytes are on disk before the caller loads the file. A failed open gives a null
// string instead of the path.
QString write_text(const QString& path, const QByteArray& text) {
    QFile::remove(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(text);
    return path;
}

// All rows and columns with their dtypes, one line per row.
using vnt_test::dump;

// A left join on k with the right worksheet's frame carried in the step, as the join dialog builds it.
Step join_with(const WorksheetManager& right, const QString& right_uuid) {
    // right_uuid is a separate argument, not read from the right worksheet, so that
    // join_member_only_for_uuids can put any text into the step while the frame stays real.
    Step s(StepType::JOIN);
    s.step_params.insert(StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(std::make_shared<InMemoryConnConf>(right.ws()->df(), right_uuid)));
    s.step_params.insert(StepParam::RIGHT_WS_UUID, right_uuid);
    s.step_params.insert(StepParam::RIGHT_WS_NAME, QStringLiteral("Prices"));
    s.step_params.insert(StepParam::LEFT_KEY_COLUMN_NAME, QStringLiteral("k"));
    s.step_params.insert(StepParam::RIGHT_KEY_COLUMN_NAME, QStringLiteral("k"));
    s.step_params.insert(StepParam::JOIN_TECHNIQUE, QStringLiteral("left"));
    // The test frames share no column but the key k, so this suffix doesn't show in the expected
    // results: the joined columns are k, v and w.
    s.step_params.insert(StepParam::JOIN_SUFFIX_FOR_OVERLAP, QStringLiteral("_right"));
    s.step_params.insert(StepParam::JOIN_SUMMARY_COLUMN, false);
    return s;
}

// Keeps the order of the remaining steps. The load step is left out because a re-run begins with
// the rows already loaded, and the source file may be gone by then.
std::vector<Step> without_load(const std::vector<Step>& steps) {
    std::vector<Step> out;
    for (const Step& s : steps)
        if (!Step::is_load_step(s.step_type)) out.push_back(s);
    return out;
}

// The keys cover the cases of a left join: 1 matches once, 2 matches twice (y, then z) and 3 has
// no match. Three left rows therefore become four, with a missing w for key 3.
const QByteArray LEFT_CSV = "k,v\n1,a\n2,b\n3,c\n";
const QByteArray RIGHT_CSV = "k,w\n2,y\n1,x\n2,z\n";

// A missing value gives an empty text here, while dump prints it as NA.
QStringList texts(const DataFrame& df, int col) {
    QStringList out;
    for (qint64 r = 0; r < df.row_count(); ++r) out << df.value_text(r, col);
    return out;
}

}  // namespace

// The slots share the folder m_tmp and the process-wide engine and configuration. Qt Test runs
// them in declaration order and takes the rows of a test from the slot of the same name ending in
// _data. A new test needs its own file names in the folder, and has to put back any global setting
// it changes.
class TestCoreWorksheetFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Joins the name to the folder's path and creates nothing on disk.
    QString tmp(const QString& name) const { return m_tmp.filePath(name); }

    // A worksheet on a private copy of the basic CSV, with a comment, a tab name and view changes.
    std::unique_ptr<WorksheetManager> prepared(const QString& source) {
        // QFile::copy doesn't overwrite, and bad_files calls this with the same source name for
        // several rows, so an earlier copy has to go first. Any failure gives a null pointer,
        // which callers check before use.
        QFile::remove(source);
        if (!QFile::copy(vnt_test::fixture("src_basic.csv"), source)) return {};
        auto m = std::make_unique<WorksheetManager>(CloudNodePtr(), all_rows());
        // The engine is named explicitly so that save_without_data_and_reopen can check that this
        // choice comes back from the file.
        if (!m->load({file_conf(source), EngConf(VNTEng::PANDAS)}).success) return {};
        m->set_tab_name(QStringLiteral("Sales 2023"));
        m->add_comment(QStringLiteral("checked the prices"));
        // This is a copy of the list, so the changes take effect through set_col_view_stat_list.
        // The tests later look for the width at index 1 and the hidden flag at index 2.
        auto views = m->ws()->col_view_stat_list();
        views[1].width = 120;
        views[2].is_hidden = true;
        m->ws()->set_col_view_stat_list(views);
        return m;
    }

private Q_SLOTS:
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        // When initTestCase fails, Qt Test runs none of the test functions, so they can rely on
        // the folder being there.
        QVERIFY(m_tmp.isValid());
    }

    void save_without_data_and_reopen() {
        const QString source = tmp("plain.csv");
        auto m = prepared(source);
        QVERIFY(m);
        std::vector<Step> steps = m->ws()->step_list();
        // The list now holds a load and a SAVE step. A SAVE step doesn't stop a file without data
        // from reopening, in contrast to the RUN_FILTER step in
        // reopen_without_data_keeps_unrun_steps_out.
        steps.push_back(Step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(file_conf(tmp("out.csv")))}}));
        m->update_steps(steps);
        const QString file = tmp("plain.vnt");
        // The second argument says whether the frames go into the file. With false the archive
        // holds just manifest.json and worksheet.json, so reopening has to go back to the source.
        const OPResult r = m->save_ws(file_conf(file), false);
        QVERIFY2(r.success, qPrintable(r.msg.value_or("")));
        QVERIFY(QFileInfo(file).isFile());

        // The source changes on disk: a file without data reads it again.
        QFile::remove(source);
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Same columns, but a single row with id 7, where the fixture has three rows. Finding "7"
        // as the whole first column after reopening can therefore come only from reading the
        // source again.
        f.write("id,price,name,flag,when,qty\n7,1,x,True,2023-01-01 00:00:00,1\n");
        f.close();

        WorksheetManager back;
        const OPResult o = back.load({file_conf(file), std::nullopt});
        QVERIFY2(o.success, qPrintable(o.msg.value_or("") + " | " + o.details.value_or("")));
        const auto ws = back.ws();
        QCOMPARE(ws->ws_uuid(), m->ws()->ws_uuid());
        QCOMPARE(back.tab_name(), QStringLiteral("Sales 2023"));
        QCOMPARE(ws->step_list().size(), size_t(2));
        // Steps are compared through their dictionaries, the form that also goes through
        // from_dict. The next check reads the engine as a typed EngConf, which equal JSON alone
        // would not show.
        for (size_t i = 0; i < 2; ++i) QCOMPARE(ws->step_list()[i].to_dict(), m->ws()->step_list()[i].to_dict());
        QCOMPARE(ws->step_list()[0].step_params.value(StepParam::NODE_ENG_CONF).value<EngConf>().eng_type, VNTEng::PANDAS);
        QVERIFY(ws->col_view_stat_list() == m->ws()->col_view_stat_list());
        QVERIFY(ws->activity_log_list() == m->ws()->activity_log_list());
        QCOMPARE(ws->sampling_settings().sampling_technique, QStringLiteral("All"));
        QCOMPARE(texts(ws->df(), 0), QStringList{"7"});
        QCOMPARE(ws->original_df().row_count(), qint64(1));
    }

    void save_with_data_and_reopen() {
        const QString source = tmp("data.csv");
        auto m = prepared(source);
        QVERIFY(m);
        // A later step's result: the first two rows, and a step list that says so.
        m->update_df(m->ws()->df().head(2));
        std::vector<Step> steps = m->ws()->step_list();
        steps.push_back(Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"name"}},
                                              {StepParam::ASCENDING_LIST, QVariantList{false}}}));
        m->update_steps(steps);
        const QString file = tmp("with data.vnt");
        QVERIFY(m->save_ws(file_conf(file), true).success);

        QFile::remove(source);  // the frames come from the file alone
        WorksheetManager back;
        const OPResult o = back.load({file_conf(file), std::nullopt});
        QVERIFY2(o.success, qPrintable(o.msg.value_or("") + " | " + o.details.value_or("")));
        const auto ws = back.ws();
        QCOMPARE(ws->df().columns(), m->ws()->df().columns());
        QCOMPARE(ws->df().row_count(), qint64(2));
        // update_df replaced the current frame and left the original alone. Two rows against three
        // shows that both frames were stored, and that neither was rebuilt from the other on
        // reopening.
        QCOMPARE(ws->original_df().row_count(), qint64(3));
        for (int c = 0; c < ws->df().column_count(); ++c) {
            QCOMPARE(ws->df().dtype_name(c), m->ws()->df().dtype_name(c));
            QCOMPARE(texts(ws->df(), c), texts(m->ws()->df(), c));
            QCOMPARE(texts(ws->original_df(), c), texts(m->ws()->original_df(), c));
        }
        // The comparisons above would also hold if both worksheets were wrong in the same way, so
        // this column is checked against fixed values. A missing value among whole numbers makes
        // the column float64, hence "3.0" and an empty text.
        QCOMPARE(ws->df().dtype_name(QStringLiteral("qty")), QStringLiteral("float64"));
        QCOMPARE(texts(ws->df(), 5), (QStringList{"3.0", ""}));
        QCOMPARE(ws->step_list().size(), size_t(2));
        // The added SORT step is no obstacle here: with the frames in the file, the worksheet
        // opens with its step list as saved.
        QCOMPARE(ws->step_list()[1].to_dict(), steps[1].to_dict());
        QCOMPARE(back.tab_name(), QStringLiteral("Sales 2023"));
    }

    // Without data the frame has to be rebuilt from the steps. A filter step makes the load fail
    // as a whole, so the unfiltered source rows are not shown under a step list that says they
    // were filtered.
    void reopen_without_data_keeps_unrun_steps_out() {
        const QString source = tmp("steps.csv");
        auto m = prepared(source);
        QVERIFY(m);
        std::vector<Step> steps = m->ws()->step_list();
        steps.push_back(Step(StepType::RUN_FILTER, {{StepParam::FILTER_EXPRESSION, QStringLiteral("[id] > 1")}}));
        m->update_steps(steps);
        const QString file = tmp("steps.vnt");
        QVERIFY(m->save_ws(file_conf(file), false).success);
        WorksheetManager back;
        // Taken before the load, because a failed load must leave the worksheet untouched: same
        // generation, and still no valid frame.
        const quint64 gen = back.ws()->generation();
        const OPResult o = back.load({file_conf(file), std::nullopt});
        QVERIFY(!o.success);
        QVERIFY2(o.msg.value_or("").contains("save the worksheet with its data"), qPrintable(o.msg.value_or("")));
        QCOMPARE(back.ws()->generation(), gen);
        QVERIFY(!back.ws()->df().is_valid());
    }

    // A JOIN's right frame goes into a file saved with data; the reopened worksheet re-runs its steps
    // (as undo does, from the loaded data) with the right worksheet closed, and saves it again.
    void join_right_frame_saved_and_replayed() {
        // Held by pointer so that the worksheets can be closed in the middle of the test.
        auto right = std::make_unique<WorksheetManager>(CloudNodePtr(), all_rows());
        QVERIFY(right->load({file_conf(write_text(tmp("jr.csv"), RIGHT_CSV)), std::nullopt}).success);
        const QString right_uuid = right->ws()->ws_uuid();
        auto left = std::make_unique<WorksheetManager>(CloudNodePtr(), all_rows());
        QVERIFY(left->load({file_conf(write_text(tmp("jl.csv"), LEFT_CSV)), std::nullopt}).success);
        // Both steps go in one run, which returns a result per step. The loop below checks them
        // one by one, so a failed join is reported by its own message.
        const auto ran = left->run_step_list(RunArgs{{join_with(*right, right_uuid), Step(StepType::SORT, {{StepParam::COLUMN_LIST, QStringList{"w"}}, {StepParam::ASCENDING_LIST, QVariantList{false}}})}});
        for (const OPResult& r : ran) QVERIFY2(r.success, qPrintable(r.msg.value_or("")));
        // Kept as text because the left worksheet is destroyed before the comparisons with the
        // reopened one.
        const QString joined = dump(left->ws()->df());
        // The join gives w as x, y, z and missing for keys 1, 2, 2 and 3. Sorting w in descending
        // order gives z, y, x, with the missing value last and not first.
        QCOMPARE(joined, QStringLiteral("k:int64 | v:object | w:object\n2 | b | z\n2 | b | y\n1 | a | x\n3 | c | NA"));
        const QString file = tmp("joined.vnt");
        QVERIFY(left->save_ws(file_conf(file), true).success);
        const QString member = QStringLiteral("data/join_%1.parquet").arg(right_uuid);
        // zip_names sorts, so the expected list is in alphabetical order: df, join, original, then
        // the two JSON parts.
        QCOMPARE(zip_names(file), (QStringList{"data/df.parquet", member, "data/original.parquet", "manifest.json", "worksheet.json"}));

        // The right worksheet is closed, its file and the left source gone.
        right.reset();
        left.reset();
        QFile::remove(tmp("jr.csv"));
        QFile::remove(tmp("jl.csv"));
        WorksheetManager back;
        const OPResult o = back.load({file_conf(file), std::nullopt});
        QVERIFY2(o.success, qPrintable(o.msg.value_or("") + " | " + o.details.value_or("")));
        QCOMPARE(dump(back.ws()->df()), joined);
        QCOMPARE(back.ws()->retained_join_frames().keys(), QStringList{right_uuid});
        // The kept frame is the whole right side in its source order, with key 2 twice, and not
        // the joined rows. That is what makes it possible to run the join again.
        QCOMPARE(dump(back.ws()->retained_join_frames().value(right_uuid)), QStringLiteral("k:int64 | w:object\n2 | y\n1 | x\n2 | z"));
        const std::vector<Step> steps = without_load(back.ws()->step_list());
        QCOMPARE(steps.size(), size_t(2));
        // The current frame already contains w, so joining onto it would give other columns.
        // Getting the same dump again shows that the run started from the loaded rows.
        auto rerun = back.run_step_list(RunArgs{steps, true, true});
        for (const OPResult& r : rerun) QVERIFY2(r.success, qPrintable(r.msg.value_or("")));
        QCOMPARE(dump(back.ws()->df()), joined);

        // Saved again from the kept frame alone, and reopened once more.
        const QString again = tmp("joined again.vnt");
        QVERIFY(back.save_ws(file_conf(again), true).success);
        QVERIFY(zip_names(again).contains(member));
        WorksheetManager third;
        QVERIFY(third.load({file_conf(again), std::nullopt}).success);
        // Runs just the JOIN, without the SORT after it. The rows then follow the left keys 1, 2,
        // 2, 3, and the two matches for key 2 come in the right frame's order, y before z.
        rerun = third.run_step_list(RunArgs{{steps.front()}, true, true});
        QVERIFY2(rerun[0].success, qPrintable(rerun[0].msg.value_or("")));
        QCOMPARE(dump(third.ws()->df()), QStringLiteral("k:int64 | v:object | w:object\n1 | a | x\n2 | b | y\n2 | b | z\n3 | c | NA"));
        // Closing the worksheet releases the kept frames too.
        third.delete_();
        QVERIFY(third.ws()->retained_join_frames().isEmpty());
    }

    // Without data no right frame is written: reopening re-runs the join, which needs the right worksheet open.
    void join_without_data_needs_the_right_worksheet() {
        auto right = std::make_unique<WorksheetManager>(CloudNodePtr(), all_rows());
        QVERIFY(right->load({file_conf(write_text(tmp("nr.csv"), RIGHT_CSV)), std::nullopt}).success);
        const QString right_uuid = right->ws()->ws_uuid();
        auto left = std::make_unique<WorksheetManager>(CloudNodePtr(), all_rows());
        QVERIFY(left->load({file_conf(write_text(tmp("nl.csv"), LEFT_CSV)), std::nullopt}).success);
        QVERIFY(left->run_step_list(RunArgs{{join_with(*right, right_uuid)}})[0].success);
        const QString joined = dump(left->ws()->df());
        const QString file = tmp("joined plain.vnt");
        QVERIFY(left->save_ws(file_conf(file), false).success);
        QCOMPARE(zip_names(file), (QStringList{"manifest.json", "worksheet.json"}));
        {
            // Still open: the join runs again on reopening.
            WorksheetManager back;
            // The right frame comes from the worksheet that is still open, which is why the joined
            // rows match while no frame is retained.
            const OPResult o = back.load({file_conf(file), std::nullopt});
            QVERIFY2(o.success, qPrintable(o.msg.value_or("")));
            QCOMPARE(dump(back.ws()->df()), joined);
            QVERIFY(back.ws()->retained_join_frames().isEmpty());
        }
        // Both CSV files are still on disk and the left worksheet is open, so the closed right
        // worksheet is the one thing that changed since the successful load above.
        right.reset();
        WorksheetManager back;
        const OPResult o = back.load({file_conf(file), std::nullopt});
        QVERIFY(!o.success);
        // "Prices" is the RIGHT_WS_NAME that join_with puts into the step; the message uses that
        // name and not the uuid, so a reader can tell which worksheet to open.
        QVERIFY2(o.msg.value_or("").contains(QStringLiteral("Right worksheet Prices is not open")), qPrintable(o.msg.value_or("")));
        QVERIFY(!back.ws()->df().is_valid());
    }

    // Member names come only from well-formed uuids; any other RIGHT_WS_UUID text names no member.
    void join_member_only_for_uuids_data() {
        QTest::addColumn<QString>("right_uuid");
        QTest::addColumn<bool>("kept");
        // The other uuid rows are built from this same value, so they differ in form alone. The
        // accepted form is lower case without braces.
        const QString u = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QTest::newRow("uuid") << u << true;
        QTest::newRow("braces") << QStringLiteral("{%1}").arg(u) << false;
        QTest::newRow("upper case") << u.toUpper() << false;
        QTest::newRow("free text") << "right-uuid" << false;
        QTest::newRow("path") << "../../df" << false;
        // Begins with a well-formed uuid, so a check of the start of the text would let it
        // through; the whole text has to match.
        QTest::newRow("uuid and path") << u + "/../../x" << false;
    }

    void join_member_only_for_uuids() {
        QFETCH(QString, right_uuid);
        QFETCH(bool, kept);
        WorksheetManager right({}, all_rows());
        QVERIFY(right.load({file_conf(write_text(tmp("ur.csv"), RIGHT_CSV)), std::nullopt}).success);
        WorksheetManager left({}, all_rows());
        QVERIFY(left.load({file_conf(write_text(tmp("ul.csv"), LEFT_CSV)), std::nullopt}).success);
        // The join itself works with any text, because the frame travels in the step. The uuid
        // matters when a member name is made from it on saving.
        QVERIFY(left.run_step_list(RunArgs{{join_with(right, right_uuid)}})[0].success);
        const QString file = tmp("uuid.vnt");
        QVERIFY(left.save_ws(file_conf(file), true).success);
        QStringList expected{"data/df.parquet", "data/original.parquet", "manifest.json", "worksheet.json"};
        // Index 1 puts the name between data/df.parquet and data/original.parquet, where sorting
        // places it.
        if (kept) expected.insert(1, QStringLiteral("data/join_%1.parquet").arg(right_uuid));
        QCOMPARE(zip_names(file), expected);
        WorksheetManager back;
        QVERIFY(back.load({file_conf(file), std::nullopt}).success);
        // A right frame that got no member doesn't stop the file from opening; the worksheet
        // simply retains no frame for the join.
        QCOMPARE(back.ws()->retained_join_frames().size(), kept ? 1 : 0);
    }

    void bad_files_data() {
        QTest::addColumn<QString>("member");   // member to put into a good file; empty = other case below
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("newer version") << "manifest.json"
                                       << QByteArray(R"({"format":"vantora-worksheet","version":2,"include_data":false})")
                                       << "saved by a newer version";
        // The version stays at 1 so that the format name alone causes the refusal.
        QTest::newRow("other format") << "manifest.json" << QByteArray(R"({"format":"other","version":1})")
                                      << "is not a worksheet file";
        QTest::newRow("damaged worksheet part") << "worksheet.json" << QByteArray("{not json") << "is damaged";
        // This is valid JSON, so it passes the parser and fails on the step name. Step::from_dict
        // throws for such a name, and the load has to turn that into a failed result with a
        // message.
        QTest::newRow("unknown step") << "worksheet.json" << QByteArray(R"({"steps":[{"step_type":"EXPLODE"}]})")
                                      << "its steps are damaged";
        // With no member name, the content is written as the whole file instead of into an
        // archive.
        QTest::newRow("not a zip") << "" << QByteArray("[general]\nkey = value\n") << "not a zip archive";
    }

    void bad_files() {
        QFETCH(QString, member);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        // The row name goes into the file name with its spaces replaced: "newer version" gives
        // bad_newer_version.vnt. The rows thus don't overwrite each other's files.
        const QString file = tmp(QStringLiteral("bad_%1.vnt").arg(QTest::currentDataTag()).replace(' ', '_'));
        if (member.isEmpty()) {
            // The file object lives in this block, so it is closed and its bytes are written
            // before the load below.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        } else {
            auto m = prepared(tmp("bad_source.csv"));
            QVERIFY(m);
            QVERIFY(m->save_ws(file_conf(file), false).success);
            // One member of a properly saved file is replaced, so the rest of the archive is valid
            // and the reason can be traced to that member.
            QVERIFY(put_zip_member(file, member, content));
        }
        WorksheetManager back;
        const OPResult o = back.load({file_conf(file), std::nullopt});
        QVERIFY(!o.success);
        const QString msg = o.msg.value_or("");
        // The message names the file first and then the reason. Both are checked, since the reason
        // alone wouldn't tell the user which file failed.
        QVERIFY2(msg.startsWith(QStringLiteral("Could not read %1: ").arg(file)), qPrintable(msg));
        QVERIFY2(msg.contains(reason), qPrintable(msg));
        QVERIFY(!back.ws()->df().is_valid());
    }

    void archive_names_never_become_paths() {
        auto m = prepared(tmp("names.csv"));
        QVERIFY(m);
        const QString file = tmp("names.vnt");
        QVERIFY(m->save_ws(file_conf(file), true).success);
        // One name climbs out of the folder and the other is absolute. They are added to a file
        // that otherwise loads, so the load must succeed and leave both members alone.
        QVERIFY(put_zip_member(file, QStringLiteral("../escaped.txt"), "x"));
        QVERIFY(put_zip_member(file, QStringLiteral("/tmp/escaped_abs.txt"), "x"));
        WorksheetManager back;
        QVERIFY(back.load({file_conf(file), std::nullopt}).success);
        // The archive lies directly in m_tmp, so "../" from there leads to the folder that
        // contains m_tmp.
        QVERIFY(!QFileInfo::exists(QFileInfo(m_tmp.path()).absolutePath() + "/escaped.txt"));
        QVERIFY(!QFileInfo::exists("/tmp/escaped_abs.txt"));
        QCOMPARE(back.ws()->df().row_count(), qint64(3));
    }

    void failed_save_keeps_previous_file() {
        auto m = prepared(tmp("keep.csv"));
        QVERIFY(m);
        // A folder of its own, so that the listing after the failed save shows exactly what that
        // save left behind.
        QTemporaryDir dir;
        const QString file = dir.filePath("keep.vnt");
        QVERIFY(m->save_ws(file_conf(file), true).success);
        const QByteArray before = read_all(file);
        // read_all gives an empty array on failure, so without this check two failed reads would
        // compare equal and the test would prove nothing.
        QVERIFY(!before.isEmpty());

        // The frame's table disappears: writing its data fails after the first members are in the archive.
        m->update_steps(m->ws()->step_list());
        m->add_comment(QStringLiteral("a change that must not land half-way"));
        {
            // The block ends the lease before the save, so this connection isn't held while
            // save_ws does its own work.
            auto lease = engine_glbl().connect();
            lease.execute({QStringLiteral("DROP TABLE ") + m->ws()->df().table_ref(), {}});
        }
        const OPResult r = m->save_ws(file_conf(file), true);
        QVERIFY(!r.success);
        QVERIFY2(r.msg.value_or("").startsWith(QStringLiteral("Could not write ")), qPrintable(r.msg.value_or("")));
        QCOMPARE(read_all(file), before);
        // Hidden files are included, so a temporary file with a leading dot would be found as
        // well.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.vnt"});
        // save_ws reports a failure in its result, while save_ws_simple throws a CoreError. Both
        // ways must leave the earlier file as it was.
        QVERIFY_THROWS_EXCEPTION(CoreError, m->save_ws_simple(file_conf(file), true));
        QCOMPARE(read_all(file), before);
    }

    void save_to_bad_places() {
        auto m = prepared(tmp("places.csv"));
        QVERIFY(m);
        // /dev/null is a device and not a folder, so nothing can be created below it, whatever
        // rights the user has.
        QVERIFY(!m->save_ws(file_conf("/dev/null/x.vnt"), false).success);
        QVERIFY(!m->save_ws(file_conf("https://example.invalid/x.vnt"), false).success);
        QVERIFY(!m->save_ws(std::make_shared<NodeFileConnConf>("/home/ubuntu/x.vnt"), false).success);
        // A symbolic link target is refused, and what it points to stays as it was.
        const QString real = tmp("real.txt");
        QFile f(real);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
        // Closed before the save, so the text is on disk and the later comparison can tell whether
        // the link's target was touched.
        f.close();
        QVERIFY(QFile::link(real, tmp("link.vnt")));
        QVERIFY(!m->save_ws(file_conf(tmp("link.vnt")), false).success);
        QCOMPARE(read_all(real), QByteArray("keep"));
        // The folder is made when missing.
        m->save_ws_simple(file_conf(tmp("new/folder/ws.vnt")));
        QVERIFY(QFileInfo(tmp("new/folder/ws.vnt")).isFile());
    }

    void worksheet_state() {
        auto m = prepared(tmp("state.csv"));
        QVERIFY(m);
        const auto ws = m->ws();
        // Views: survivors keep their flags, new columns are appended, indexes follow the frame.
        auto views = ws->col_view_stat_list();
        // Removes the view at index 0, the one for id, so that the refresh has a missing column to
        // put back.
        views.erase(views.begin());
        ws->set_col_view_stat_list(views);
        m->refresh_col_view_stat();
        views = ws->col_view_stat_list();
        QCOMPARE(int(views.size()), 6);
        // The erased view returns at index 0, its column's place in the frame, and not at the end.
        // The other views move back to 1 and 2 with their width and hidden flag intact.
        QCOMPARE(views[0].col_name, QStringLiteral("id"));
        QCOMPARE(views[1].width, 120);
        QVERIFY(views[2].is_hidden);
        for (int i = 0; i < 6; ++i) QCOMPARE(views[size_t(i)].view_index, i);
        m->reset_col_view_stat_list();
        // A reset drops the user's settings, unlike the refresh above: the width goes from 120
        // back to the default 0.
        QCOMPARE(ws->col_view_stat_list()[1].width, 0);

        const auto uniq = m->get_unique_values(QStringLiteral("flag"), 10);
        QCOMPARE(int(uniq.size()), 2);
        QCOMPARE(uniq[0].text(), QStringLiteral("True"));
        QCOMPARE(m->get_unique_values_count(QStringLiteral("qty")), qint64(2));
        // An unknown column name is an error and not an empty list, which could be mistaken for a
        // column without values.
        QVERIFY_THROWS_EXCEPTION(CoreError, m->get_unique_values(QStringLiteral("nope"), 10));

        const quint64 gen = ws->generation();
        m->update_df(ws->df().head(1));
        // Tests for an increase and not for a fixed step, so update_df may raise the number by
        // more than one.
        QVERIFY(ws->generation() > gen);
        QCOMPARE(ws->row_count(), qint64(1));

        QVERIFY(!m->has_others_comment_in_activities());
        m->add_sys_log_success(QStringLiteral("saved"));
        m->add_sys_log_err(QStringLiteral("failed"));
        const auto log = ws->activity_log_list();
        // The comment from prepared() plus the two system entries, in the order they were added.
        // Loading and the view changes leave no entries of their own.
        QCOMPARE(int(log.size()), 3);
        QVERIFY(log[0].is_comment && !log[0].is_sys_log);
        QCOMPARE(log[1].activity_state, std::optional<ActivityState>(ActivityState::SUCCESS));
        QCOMPARE(log[2].activity_state, std::optional<ActivityState>(ActivityState::ERROR));
        QVERIFY(log[0].belongs_to(core_conf_glbl().current_username()));
        const QString text = ws->get_activity_text(false);
        QCOMPARE(text.split('\n').size(), 3);
        // Just the end of the line is compared, after two spaces, so the test doesn't depend on
        // what precedes the comment's text.
        QVERIFY(text.split('\n')[0].endsWith(QStringLiteral("  checked the prices")));
        const QString me = core_conf_glbl().current_username();
        // Entries keep their author, and ownership is judged against the current name. After the
        // change, the same comment counts as somebody else's.
        core_conf_glbl().set_current_username(QStringLiteral("someone else"));
        QVERIFY(m->has_others_comment_in_activities());
        // The configuration is shared by the whole process, so the name is put back for the tests
        // that follow.
        core_conf_glbl().set_current_username(me);

        const auto conn = std::dynamic_pointer_cast<LocalFileConnConf>(ws->load_step_conn_conf());
        // The cast gives null for any other kind of connection, so this has to hold before
        // file_path is read.
        QVERIFY(conn);
        QCOMPARE(conn->file_path, tmp("state.csv"));

        m->delete_();
        // A second delete_ must do no harm. A deleted manager also stays closed: the load below
        // fails although its file still exists.
        m->delete_();
        QVERIFY(!ws->df().is_valid());
        QVERIFY(!m->load({file_conf(tmp("state.csv")), std::nullopt}).success);
    }

    void code_friendly_name_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "ws";
        QTest::newRow("plain") << "sales" << "sales";
        // One underscore per replaced character: the space before 2023 gives one, the space and
        // bracket before v2 give two, and the closing bracket gives the last.
        QTest::newRow("spaces and signs") << "Sales 2023 (v2)" << "Sales_2023__v2_";
        // A name in code can't start with a digit, so an underscore goes in front and the digits
        // are kept.
        QTest::newRow("leading digit") << "2023 data" << "_2023_data";
        // The accented letter gives a single underscore, so replacement works on characters and
        // not on UTF-8 bytes, of which it has two.
        QTest::newRow("unicode") << QStringLiteral("Café") << "Caf_";
    }

    void code_friendly_name() {
        QFETCH(QString, tab);
        QFETCH(QString, expected);
        WorksheetManager m;
        m.set_tab_name(tab);
        QCOMPARE(m.get_code_friendly_ws_name(), expected);
    }

    void step_dict_round_trip() {
        VariantOrderedMap renames;
        // "z" goes in before "a" on purpose: a container that sorts its keys would swap them.
        // QJsonObject sorts too, so the dictionary has to carry the order in some other way.
        renames.insert(QStringLiteral("z"), QStringLiteral("last"));
        renames.insert(QStringLiteral("a"), QStringLiteral("first"));
        Step s(StepType::RENAME_COLUMNS, {{StepParam::COLUMNS_DICT, QVariant::fromValue(renames)},
                                          {StepParam::COLUMN_LIST, QStringList{"a", "b"}},
                                          {StepParam::NEW_VALUE, QVariant()},
                                          {StepParam::OLD_VALUE, QString("")},
                                          {StepParam::NUMBER_OF_SPLITS, 3},
                                          {StepParam::HANDLE_MISSING_CUSTOM_VALUE, 2.5},
                                          {StepParam::CODE_BLOCK_IS_ENCODED, true}});
        s.run_on_node = true;
        const QJsonObject d = s.to_dict();
        QCOMPARE(d.value("step_type").toString(), QStringLiteral("RENAME_COLUMNS"));
        QVERIFY(d.value("run_on_node").toBool());
        const Step back = Step::from_dict(d);
        QCOMPARE(back.to_dict(), d);
        // Equal dictionaries could hide a type lost on reading, so the values are also taken out
        // one by one in their own types.
        const auto map = back.step_params.value(StepParam::COLUMNS_DICT).value<VariantOrderedMap>();
        QCOMPARE(map.keys(), (std::vector<QString>{"z", "a"}));
        // Absent differs from present-and-empty, and null from empty text.
        QVERIFY(back.step_params.contains(StepParam::NEW_VALUE));
        QVERIFY(!back.step_params.value(StepParam::NEW_VALUE).isValid());
        QCOMPARE(back.step_params.value(StepParam::OLD_VALUE).toString(), QString(""));
        QVERIFY(back.step_params.value(StepParam::OLD_VALUE).isValid());
        QVERIFY(!back.step_params.contains(StepParam::FILTER_EXPRESSION));
        QCOMPARE(back.step_params.value(StepParam::NUMBER_OF_SPLITS).toLongLong(), 3);
        QCOMPARE(back.step_params.value(StepParam::HANDLE_MISSING_CUSTOM_VALUE).toDouble(), 2.5);
    }

    void step_conn_conf_forms() {
        WorksheetManager src({}, all_rows());
        QVERIFY(src.load({file_conf(vnt_test::fixture("src_basic.csv")), std::nullopt}).success);
        Step mem(StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(
                                                            std::make_shared<InMemoryConnConf>(src.ws()->df(), "w-1"))},
                                  {StepParam::RIGHT_WS_UUID, QStringLiteral("w-1")}});
        const QJsonObject d = mem.to_dict();
        // The dictionary names the worksheet and leaves the frame out. A join step read back from
        // it has just the uuid, and needs its right rows from an open worksheet or a retained
        // frame.
        QCOMPARE(d.value("step_params").toObject().value("CONN_CONF").toObject(),
                 (QJsonObject{{"conn_type", "IN_MEMORY"}, {"ws_uuid", "w-1"}}));
        const Step back = Step::from_dict(d);
        QCOMPARE(back.conn_conf()->conn_type, VNTConn::IN_MEMORY);
        QCOMPARE(back.conn_conf()->ws_uuid, QStringLiteral("w-1"));

        // Copies own their connection.
        Step a(StepType::LOAD, {{StepParam::CONN_CONF, QVariant::fromValue(file_conf("/a.csv"))}});
        Step b = a;
        // The connection sits behind a shared pointer, so a plain member-wise copy would let this
        // change reach a as well. Copying a Step therefore has to clone it.
        std::dynamic_pointer_cast<LocalFileConnConf>(b.conn_conf())->file_path = "/b.csv";
        QCOMPARE(std::dynamic_pointer_cast<LocalFileConnConf>(a.conn_conf())->file_path, QStringLiteral("/a.csv"));
    }

    void step_code_and_kinds() {
        // Tests which function is picked: _helper is not a valid method name, inner is indented
        // and so not at top level, and later comes too late. That leaves clean_data.
        const QString code = QStringLiteral("import x\n\ndef _helper(a):\n    return a\n\n  def inner(b):\n    pass\ndef clean_data(df):\n    return df\ndef later(df): pass\n");
        QCOMPARE(Step::get_method_name_in_code(code), std::optional<QString>("clean_data"));
        QCOMPARE(Step::get_method_name_in_code(QStringLiteral("x = 1")), std::nullopt);
        QVERIFY(Step::is_valid_method_name("clean_data"));
        QVERIFY(!Step::is_valid_method_name("_private"));
        QVERIFY(!Step::is_valid_method_name("lambda"));
        QVERIFY(!Step::is_valid_method_name("1abc"));
        QVERIFY(!Step::is_valid_method_name("a-b"));

        Step run(StepType::RUN_CODE, {{StepParam::CODE_BLOCK, Step::encode_code(code)}});
        QVERIFY(run.is_code_step());
        QCOMPARE(Step::from_dict(run.to_dict()).code_text(), code);
        QJsonObject bad = run.to_dict();
        // value() returns a copy, so the changed parameters have to be inserted into bad again,
        // both here and for the next case.
        QJsonObject params = bad.value("step_params").toObject();
        params.insert("CODE_BLOCK", "not base64 !!");
        bad.insert("step_params", params);
        QVERIFY_THROWS_EXCEPTION(CoreError, Step::from_dict(bad));
        // Without this flag the text counts as encoded, so it was refused above. With false the
        // same text is taken as it stands.
        params.insert("CODE_BLOCK_IS_ENCODED", false);
        bad.insert("step_params", params);
        QCOMPARE(Step::from_dict(bad).code_text(), QStringLiteral("not base64 !!"));
        QVERIFY_THROWS_EXCEPTION(CoreError, Step::from_dict(QJsonObject{{"step_type", "EXPLODE"}}));
        // The step type is valid here and the parameter name isn't. Unknown names throw instead of
        // being dropped, so no part of a step is lost unnoticed.
        QVERIFY_THROWS_EXCEPTION(CoreError, Step::from_dict(QJsonObject{{"step_type", "SORT"}, {"step_params", QJsonObject{{"NOPE", 1}}}}));

        QVERIFY(Step::is_load_step(StepType::LOAD));
        QVERIFY(!Step::is_load_step(StepType::SAVE));
        QVERIFY(Step(StepType::NODE_PREDICT).is_node_only());
        QVERIFY(!Step(StepType::SORT).is_node_only());
        // For some types the answer depends on the parameters: "polynomial" needs the node and
        // "mean" doesn't, and a join needs it when its right side is a file there.
        QVERIFY(Step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "polynomial"}}).is_node_only());
        QVERIFY(!Step(StepType::HANDLE_MISSING, {{StepParam::HANDLE_MISSING_TECHNIQUE, "mean"}}).is_node_only());
        QVERIFY(Step(StepType::JOIN, {{StepParam::CONN_CONF, QVariant::fromValue<ConnConfPtr>(std::make_shared<NodeFileConnConf>("/x"))}}).is_node_only());
        QVERIFY(!Step(StepType::RUN_FORMULA, {{StepParam::FORMULA_EXPRESSION, "[a]+1"}}).is_code_step());
        // The type alone doesn't decide this either: a formula becomes a code step once it brings
        // function definitions with it.
        QVERIFY(Step(StepType::RUN_FORMULA, {{StepParam::UDF_DEF_CODE_LIST, QStringList{"def f(x): return x"}}}).is_code_step());
        QSet<QString> names;
        for (StepType t : all_step_types()) {
            QVERIFY(!Step(t).get_friendly_name().isEmpty());
            names.insert(Step(t).get_friendly_name());
            QCOMPARE(step_type_from_name(step_type_name(t)), t);
        }
        // A set drops duplicates, so equal sizes mean that no two step types share a friendly
        // name.
        QCOMPARE(names.size(), int(all_step_types().size()));
        // A fixed number, so adding or removing a step parameter makes this line fail until it is
        // updated.
        QCOMPARE(int(all_step_params().size()), 36);
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this .cpp and not in a
// header, and it has to come after the class.
VNT_TEST_MAIN(TestCoreWorksheetFile)
#include "test_core_worksheet_file.moc"
