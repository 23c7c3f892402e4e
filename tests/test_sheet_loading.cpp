// Opening and loading a worksheet tab: what the deck hands over, the replacement report, the steps a
// replaced tab passes on, the fresh-data question and the approval of code from a worksheet file.
#include "codepage_words.h"
#include "manual_clock.h"
#include "one_cpu.h"
#include "sheet_fixture.h"
#include "test_common.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "dialogs/worker_config_dialog.h"
#include "fleet/worker_fleet.h"
#include "grid/grid_model.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"

#include "frame/main_frame.h"

#include "vantoracore/conf.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/worksheet.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>

using vantoracore::ConnConfPtr;
using vantoracore::DataFrame;
using vantoracore::InMemoryConnConf;
using vantoracore::LocalFileConnConf;
using vantoracore::NodeFileConnConf;
using vantoracore::OPResult;
using vantoracore::Step;
using vantoracore::StepParam;
using vantoracore::StepType;
using vnt_test::columns;
using vnt_test::ModalWatcher;
using vnt_test::rename_step;

namespace {

// One replacement report as the signal hub sent it. init() fills it by position, so the field
// order must stay that of the signal's arguments: two neighbouring ints and two neighbouring bools
// would swap without a compile error.
struct ReplaceFinished {
    int current_id;
    int new_id;
    bool success;
    bool replicate;
};

// The code goes in encoded and the flag beside it says so. The two parameters belong together,
// because a reader of the step can tell only from the flag whether to decode the block.
Step code_step(const QString& code) {
    return Step(StepType::RUN_CODE,
                {{StepParam::CODE_BLOCK, Step::encode_code(code)}, {StepParam::CODE_BLOCK_IS_ENCODED, true}});
}

// Needs an `id` column, which the fixture CSV behind make_worksheet_file has. The new column `c`
// is what code_approval looks for as proof that the code ran.
const QString ADD_C = QStringLiteral("def add(df):\n    df['c'] = df['id'] * 2\n    return df\n");

using vnt_test::step_types;

// The id and the replicate flag are always put in, the steps only when given. Without them the key
// is absent, which open() treats differently from a key with a value: it leaves the tab's own
// initial_steps alone.
QVariantMap replacement_dict(int current_id, bool replica, std::optional<std::vector<Step>> steps = std::nullopt) {
    QVariantMap d;
    if (steps) d.insert(QStringLiteral("initial_steps"), QVariant::fromValue(*steps));
    d.insert(QStringLiteral("replacing_current_tab_id"), current_id);
    d.insert(QStringLiteral("replicate"), replica);
    return d;
}

// JSON lines of `rows` records, written in blocks: a few hundred MB in well under a second.
bool write_json_records(const QString& path, qint64 rows) {
    // Writes whole blocks only, so `rows` should be a multiple of 20,000: 4,000,000 gives 200
    // blocks, while 30,000 would give two blocks and thus 40,000 records. Ids start again at 0 in
    // each block. The result is false when the file can't be opened or a write comes up short.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    constexpr qint64 kBlock = 20'000;
    QByteArray block;
    for (qint64 i = 0; i < kBlock; ++i)
        block += "{\"id\":" + QByteArray::number(i) + ",\"city\":\"Bern\",\"v\":" + QByteArray::number(double(i) / 4, 'f', 2) + "}\n";
    for (qint64 r = 0; r < rows; r += kBlock)
        if (f.write(block) != block.size()) return false;
    // QFile buffers its writes, so a full disk may show only here. Returning the flush result
    // keeps the caller from testing with a truncated file.
    return f.flush();
}

// Whether this process holds a read lease on the file (as /proc/locks lists it: "LEASE ... <pid> <dev>:<inode>").
bool leased_here(const QString& path) {
    // The file is recognised by its inode number, so it must exist; a failed stat counts as no
    // lease. Only leases listed under this process's own pid count, which keeps out those of other
    // programs.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return false;
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    // The colon in front makes the match cover the whole inode number: inode 123 gives ":123",
    // which fits a field ending in ":123" but not one ending in ":9123".
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // The columns of /proc/locks are padded with runs of spaces. simplified() reduces each run
        // to one space, so the split yields no empty fields.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (line.contains("LEASE") && f.contains(pid))
            for (const QByteArray& w : f)
                if (w.endsWith(inode)) return true;
    }
    return false;
}

}  // namespace

static bool SheetHarness_wait(WSTab* tab) { return vnt_test::SheetHarness::wait_loaded(tab, 30000) != nullptr; }

// Every test function, and every data row of one, gets its own harness, hub connection and empty
// report list from init(), and cleanup() takes them down again. The temporary directory is the
// exception: it lasts for the whole run, so a file written by one row is still there for the next
// and names must differ unless sharing is meant.
class TestSheetLoading : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    // Receiver object for the connection to the application-wide signal hub. The hub outlives each
    // test, so the connection is tied to this object and ends with it; otherwise reports would
    // pile up from the connections of earlier tests.
    std::unique_ptr<QObject> hub_context;
    // Reports received since init(), in order of arrival. Tests check its size as well as its
    // contents, since a report sent twice would be an error too.
    QList<ReplaceFinished> finished_calls;
    QTemporaryDir temp;

    // Opens and waits until the load and whatever job it handed the tab to have ended.
    static bool settle(WSTab* tab, int timeout_ms = 20000) {
        // Both conditions are needed. The load job is released while handed-over steps may still
        // run, so a null load_thread alone comes too early. The wait runs the event loop, and
        // false means the timeout passed first.
        return QTest::qWaitFor([tab] { return tab->ready() && !tab->load_thread; }, timeout_ms);
    }

    // A worksheet file made from the fixture CSV, with `steps` run on it, saved with or without its data.
    QString make_worksheet_file(const QString& name, const std::vector<Step>& steps, bool include_data,
                                const ConnConfPtr& recorded_source = nullptr) {
        // Builds the file without any tab: a manager loads the CSV, runs the steps and saves. An
        // empty path stands for a failure in any of these, so callers check it before opening the
        // file.
        auto wsm = std::make_shared<vantoracore::WorksheetManager>();
        const OPResult loaded = wsm->load({.conn_conf = std::make_shared<LocalFileConnConf>(
                                               vnt_test::fixture(QStringLiteral("src_basic.csv")))});
        if (!loaded.success) return {};
        if (!steps.empty())
            for (const OPResult& r : wsm->run_step_list({.step_list = steps}))
                if (!r.success) return {};
        // Changes only what the load step says about its origin, after the data was read from the
        // CSV. The saved worksheet then names a source that need not exist or be reachable. The
        // load step is the first in the list, hence front(); the list is a copy, so update_steps
        // must hand it back.
        if (recorded_source) {
            std::vector<Step> list = wsm->ws()->step_list();
            list.front().step_params.insert(StepParam::CONN_CONF, QVariant::fromValue(recorded_source));
            wsm->update_steps(list);
        }
        const QString path = temp.filePath(name);
        if (!wsm->save_ws(std::make_shared<LocalFileConnConf>(path), include_data).success) return {};
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        // The log goes into the temporary directory, so that directory is checked first.
        QVERIFY(temp.isValid());
        vnt_test::use_test_log(temp);
    }

    void init() {
        h = std::make_unique<vnt_test::SheetHarness>();
        finished_calls.clear();
        hub_context = std::make_unique<QObject>();
        app_status_glbl().signals->connect_to_on_replace_sheet_pane_finished(
            hub_context.get(), [this](int current_id, int new_id, bool success, bool replica) {
                finished_calls.append({current_id, new_id, success, replica});
            });
    }

    void cleanup() {
        // The hub connection goes first, so that nothing sent while the harness and its tabs are
        // taken down reaches finished_calls. The fleet is global and fresh_data_question gives it
        // a region; without the reset the tests that follow would start with it.
        hub_context.reset();
        h.reset();
        worker_fleet_glbl().testing_reset();
    }

    // ---- what open takes over

    void open_dict_variants_data() {
        // The test plants 5 steps, id 9 and replicate true before it opens the tab. A row that
        // expects one of these values therefore says that its dict lacks the key and the member
        // stayed as it was.
        QTest::addColumn<bool>("with_dict");
        QTest::addColumn<QVariantMap>("dict");
        QTest::addColumn<int>("steps");        // -1: none
        QTest::addColumn<int>("replacing_id");  // -1: none
        QTest::addColumn<bool>("replica");

        QTest::newRow("no dict") << false << QVariantMap() << 5 << 9 << true;
        QTest::newRow("empty dict") << true << QVariantMap() << 5 << 9 << true;
        QTest::newRow("only replicate") << true << QVariantMap{{QStringLiteral("replicate"), false}} << 5 << 9 << false;
        QTest::newRow("only id") << true << QVariantMap{{QStringLiteral("replacing_current_tab_id"), 12}} << 5 << 12
                                 << true;
        // Each value differs from the planted one (2 steps instead of 5, id 33 instead of 9, false
        // instead of true), so a key that was ignored shows up.
        QVariantMap all = replacement_dict(33, false, std::vector<Step>{rename_step("a", "z"), rename_step("b", "y")});
        QTest::newRow("all three") << true << all << 2 << 33 << false;
    }

    void open_dict_variants() {
        QFETCH(bool, with_dict);
        QFETCH(QVariantMap, dict);
        QFETCH(int, steps);
        QFETCH(int, replacing_id);
        QFETCH(bool, replica);

        WSTab* tab = h->make_tab(std::make_shared<InMemoryConnConf>(vnt_test::small_frame()));
        // What an earlier open left: absent keys must not touch it.
        tab->initial_steps = std::vector<Step>(5, rename_step("a", "z"));
        tab->replacing_current_tab_id = 9;
        tab->replicate = true;
        // Calling open() with no argument must act like an empty dict, so the first two rows
        // expect the same values.
        const bool opened = with_dict ? tab->open(dict) : tab->open();
        QVERIFY(opened);
        // Read before the load ends: a successful load consumes these.
        QCOMPARE(tab->initial_steps ? int(tab->initial_steps->size()) : -1, steps);
        QCOMPARE(tab->replacing_current_tab_id.value_or(-1), replacing_id);
        QCOMPARE(tab->replicate, replica);
        // Shows that the checks above were made in time: the load had not ended yet. No event loop
        // may run between open() and this point, or the load could finish and clear the members.
        QVERIFY(tab->load_thread);
        QCOMPARE(tab->state(), TabState::PROCESSING);
        // Drop what was staged so the load does not run it on this frame.
        tab->initial_steps.reset();
        QVERIFY(settle(tab));
    }

    void plain_open_has_defaults() {
        // A fresh tab rather than one with leftovers: nothing is pending, so the load ends with
        // its load step alone and sends no replacement report.
        WSTab* tab = h->make_tab(std::make_shared<InMemoryConnConf>(vnt_test::small_frame()));
        QVERIFY(tab->open());
        QVERIFY(!tab->initial_steps);
        QVERIFY(!tab->replacing_current_tab_id);
        QVERIFY(!tab->replicate);
        QVERIFY(settle(tab));
        QCOMPARE(tab->grid_model->rowCount(), 2);
        QVERIFY(finished_calls.isEmpty());
        QCOMPARE(step_types(tab), std::vector<StepType>{StepType::LOAD});
    }

    // ---- replacement

    void replacement_reports_once_data() {
        QTest::addColumn<bool>("replica");
        QTest::newRow("moved") << false;
        QTest::newRow("replica") << true;
    }

    void replacement_reports_once() {
        QFETCH(bool, replica);
        WSTab* tab = h->make_tab(std::make_shared<InMemoryConnConf>(vnt_test::small_frame()));
        // The id 42 must come back as current_id in the report, while new_id is the id of the tab
        // opened here.
        QVERIFY(tab->open(replacement_dict(42, replica, std::vector<Step>{rename_step("a", "z")})));
        QVERIFY(settle(tab));
        // The report is polled for, so the test does not depend on its arriving before settle()
        // returns.
        QTRY_COMPARE(finished_calls.size(), 1);
        QCOMPARE(finished_calls[0].current_id, 42);
        QCOMPARE(finished_calls[0].new_id, tab->tab_id);
        QVERIFY(finished_calls[0].success);
        QCOMPARE(finished_calls[0].replicate, replica);
        // A successful load uses up all three members. If they stayed, a later load of the same
        // tab would report the replacement again or run the steps a second time.
        QVERIFY(!tab->replacing_current_tab_id);
        QVERIFY(!tab->replicate);
        QVERIFY(!tab->initial_steps);
        // The handed-over step ran on the new data, after its load step.
        QCOMPARE(step_types(tab), (std::vector<StepType>{StepType::LOAD, StepType::RENAME_COLUMN}));
        QCOMPARE(columns(tab), (QStringList{"z", "b", "c"}));
        QCOMPARE(tab->grid_model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("z"));
        // The handed-over steps leave nothing in undo_step_list, although the undo action is
        // enabled after such a load, as initial_steps_keep_the_tab_busy checks.
        QVERIFY(tab->undo_step_list.empty());
        // Runs the event loop a little longer, so that a second report still on its way would be
        // counted.
        QTest::qWait(50);
        QCOMPARE(finished_calls.size(), 1);
    }

    void empty_replacement_frame_keeps_the_steps() {
        // A source without rows: the user's steps must still reach the new worksheet before the old tab goes.
        ModalWatcher watcher;
        // head(0) drops the rows but keeps the columns, so the rename of `a` still has a column to
        // work on. The two checks below make sure that this is a valid frame with no rows and not
        // an invalid one, which would test another path.
        const DataFrame empty = vnt_test::small_frame().head(0);
        QVERIFY(empty.is_valid());
        QCOMPARE(empty.row_count(), qint64(0));
        WSTab* tab = h->make_tab(std::make_shared<InMemoryConnConf>(empty));
        QVERIFY(tab->open(replacement_dict(42, false, std::vector<Step>{rename_step("a", "z")})));
        QVERIFY(settle(tab));
        QTRY_COMPARE(finished_calls.size(), 1);
        QVERIFY(finished_calls[0].success);
        QCOMPARE(step_types(tab), (std::vector<StepType>{StepType::LOAD, StepType::RENAME_COLUMN}));
        QCOMPARE(columns(tab), (QStringList{"z", "b", "c"}));
        QVERIFY(!tab->initial_steps);
        // The rename must not bring in rows: the worksheet ends with the new column name and still
        // no data.
        QCOMPARE(tab->wsm->ws()->df().row_count(), qint64(0));
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    void text_encoding_in_activity_log_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");       // the name column's text
        QTest::addColumn<QString>("encoding");   // the encoding the activity line names
        QTest::addColumn<int>("lines");          // activity lines naming it
        const QString jose = QStringLiteral("Jos\u00e9");
        QTest::newRow("windows-1252") << QByteArray("name,temp\nJos\xE9,20\xB0\n") << jose << "Windows-1252" << 1;
        // A valid UTF-8 file gets no such line. The row names Windows-1252 with a count of 0,
        // since that is the line a wrong reading of these bytes would leave.
        QTest::newRow("utf-8") << QByteArray("name,temp\nJos\xC3\xA9,20\xC2\xB0\n") << jose << "Windows-1252" << 0;
        // The length must be given because the text holds zero bytes, at the first of which
        // QByteArray would otherwise stop. It counts 2 bytes for the byte order mark, 10 for the
        // header line and 10 for the one row, 22 in all.
        QTest::newRow("utf-16") << QByteArray("\xFF\xFEn\0a\0m\0e\0\n\0J\0o\0s\0\xE9\0\n\0", 22) << jose << "UTF-16" << 1;
        // The literal is split after \x8E because a hex escape takes in every hex digit that
        // follows it, and the next character, D, is one.
        QTest::newRow("shift_jis") << QByteArray("name,temp\n\x93\x8C\x8B\x9E,15\n\x91\xE5\x8D\xE3,17\n\x8E" "D\x96y,8\n")
                                   << QStringLiteral("\u6771\u4eac") << "Shift_JIS" << 1;
        // Single-byte code pages of other scripts: named as such, not as Windows-1252.
        const QString russian = vnt_test::codepage_rows("ru", 40);
        // Picks the second field of the first data row, which the test compares with the first
        // value of the name column. For the text "p,q\nx,y\n" the split by lines gives "x,y" at
        // index 1, and the split by commas then gives "y".
        const QString first = russian.section(QLatin1Char('\n'), 1, 1).section(QLatin1Char(','), 1, 1);
        QTest::newRow("windows-1251") << vnt_test::python_encoded(russian, QStringLiteral("cp1251")) << first << "Windows-1251" << 1;
        QTest::newRow("koi8-r") << vnt_test::python_encoded(russian, QStringLiteral("koi8_r")) << first << "KOI8-R" << 1;
        const QString greek = vnt_test::codepage_rows("el", 40);
        QTest::newRow("iso-8859-7") << vnt_test::python_encoded(greek, QStringLiteral("iso8859_7"))
                                    << greek.section(QLatin1Char('\n'), 1, 1).section(QLatin1Char(','), 1, 1) << "ISO-8859-7" << 1;
    }

    // Where another reading fits the bytes about as well, the activity pane says which was chosen and what the
    // other reads: a Turkish table long enough is read as ISO-8859-9 (Windows-1252 reads Western letters there,
    // `Ýstanbul`), a short one stays Windows-1252 and names ISO-8859-9.
    void code_page_choice_in_activity_log_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("other");
        QTest::newRow("60 rows") << 60 << "ISO-8859-9" << "Windows-1252";
        QTest::newRow("3 rows") << 3 << "Windows-1252" << "ISO-8859-9";
    }

    // Finds the two log lines about the encoding, takes the two quoted readings out of the second
    // one and holds them against the grid and the original text. The order of the pair flips
    // between the rows, so both directions are covered.
    void code_page_choice_in_activity_log() {
        QFETCH(int, rows);
        QFETCH(QString, encoding);
        QFETCH(QString, other);
        const QString text = vnt_test::codepage_rows("tr", rows);
        const QString path = temp.filePath(QStringLiteral("turkish %1.csv").arg(rows));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(vnt_test::python_encoded(text, QStringLiteral("iso8859_9")));
        f.close();
        WSTab* tab = h->loaded_tab(QStringLiteral("Sheet"), path);
        QVERIFY(tab);
        QStringList lines;
        for (const auto& a : tab->wsm->ws()->activity_log_list()) lines << a.activity_text;
        QVERIFY2(lines.contains(QStringLiteral("Read as %1: the file is not valid UTF-8.").arg(encoding)), qPrintable(lines.join(u'\n')));
        // Ends with the opening quote mark, so whatever follows this prefix in the line starts
        // with the first quoted reading.
        const QString head = QStringLiteral("%1 was chosen, though %2 fits the file's bytes about as well (\"").arg(encoding, other);
        const auto note = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(head); });
        QVERIFY2(note != lines.end(), qPrintable(lines.join(u'\n')));
        // The one arg() call fills both places marked %1, so the advice must name the encoding
        // that was not chosen in both.
        QVERIFY2(note->endsWith(QStringLiteral(" in %1). To have the text read as %1, save the file as UTF-8 and load it again.").arg(other)),
                 qPrintable(*note));
        // The field it quotes reads so in the grid, and the other way in the other encoding; the file's own text
        // is the Turkish one.
        const QString as_chosen = note->mid(head.size()).section(QLatin1Char('"'), 0, 0);
        const QString as_other = note->mid(head.size()).section(QLatin1Char('"'), 2, 2);
        QVERIFY(!as_chosen.isEmpty() && !as_other.isEmpty() && as_chosen != as_other);
        const QStringList names = vnt_test::column_texts(vnt_test::df(tab), QStringLiteral("name"));
        const QStringList cities = vnt_test::column_texts(vnt_test::df(tab), QStringLiteral("city"));
        QVERIFY2(names.contains(as_chosen) || cities.contains(as_chosen), qPrintable(as_chosen));
        // The file was written as ISO-8859-9, so only that reading matches the source text. With
        // 60 rows it is the chosen one; with 3 rows it is the other, and the grid shows letters
        // the text does not contain.
        const bool turkish = encoding == QLatin1String("ISO-8859-9");
        QCOMPARE(text.contains(as_chosen), turkish);
        QCOMPARE(text.contains(as_other), !turkish);
    }

    void text_encoding_in_activity_log() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, encoding);
        QFETCH(int, lines);
        const QString path = temp.filePath(QStringLiteral("enc %1.csv").arg(QTest::currentDataTag()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        WSTab* tab = h->loaded_tab(QStringLiteral("Sheet"), path);
        QVERIFY(tab);
        // value(0) yields an empty string when the column has no rows, so a failed read ends in a
        // readable comparison instead of an out-of-range access.
        QCOMPARE(vnt_test::column_texts(vnt_test::df(tab), QStringLiteral("name")).value(0), name);
        // Counts exact matches, so the line must appear as often as the row says: a repeated
        // notice fails just as a missing one does.
        int seen = 0;
        for (const auto& a : tab->wsm->ws()->activity_log_list())
            if (a.activity_text == QStringLiteral("Read as ") + encoding + QStringLiteral(": the file is not valid UTF-8.")) ++seen;
        QCOMPARE(seen, lines);
    }

    // ---- what the worksheet says it holds

    void loaded_rows_notice_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        // The text is expected in two places, the tab's tip and, with "Loaded " before it and a
        // full stop after it, the activity log.
        QTest::newRow("top") << QStringLiteral("TOP") << 10 << QStringLiteral("10 of 50 rows (sample: top)");
        QTest::newRow("random") << QStringLiteral("RANDOM") << 7 << QStringLiteral("7 of 50 rows (sample: random)");
        QTest::newRow("bottom") << QStringLiteral("BOTTOM") << 20 << QStringLiteral("20 of 50 rows (sample: bottom)");
        QTest::newRow("all") << QStringLiteral("ALL") << 0 << QStringLiteral("50 of 50 rows (all rows)");
        // Asking for 80 of 50 rows leaves nothing out, so the text must say all rows although the
        // method is TOP.
        QTest::newRow("top above the total") << QStringLiteral("TOP") << 80 << QStringLiteral("50 of 50 rows (all rows)");
    }

    void loaded_rows_notice() {
        QFETCH(QString, method);
        QFETCH(int, size);
        QFETCH(QString, text);
        const QString path = temp.filePath(QStringLiteral("fifty.csv"));
        // The first row of the table writes the file and the others reuse it, as the directory
        // outlives them. It holds ids 0 to 49, with lines such as "7,n7".
        if (!QFile::exists(path)) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("id,name\n");
            for (int i = 0; i < 50; ++i) f.write(QStringLiteral("%1,n%1\n").arg(i).toUtf8());
            f.close();
        }
        std::optional<qint64> rows;
        // Size 0 stands for no limit, so the optional stays empty and is not passed on as a
        // request for zero rows.
        if (size > 0) rows = size;
        WSTab* tab = h->make_tab(std::make_shared<LocalFileConnConf>(path, method, rows));
        tab->open();
        QVERIFY(SheetHarness_wait(tab));
        // Size 10 expects 10 rows, size 80 is cut to 50 and size 0 means all 50.
        QCOMPARE(vnt_test::df(tab).row_count(), qint64(size > 0 ? std::min(size, 50) : 50));
        QTabWidget* holder = h->fixture->win->tab_holder;
        QCOMPARE(holder->tabToolTip(holder->indexOf(tab->tab_widget)), text);
        int seen = 0;
        for (const auto& a : tab->wsm->ws()->activity_log_list())
            if (a.activity_text == QStringLiteral("Loaded ") + text + QStringLiteral(".")) ++seen;
        QCOMPARE(seen, 1);

        // Saved with its data and opened again: the same figures in the tip, the history's one line.
        const QString saved = temp.filePath(QStringLiteral("fifty %1.vnt").arg(QTest::currentDataTag()));
        // The saved frame holds only the sampled rows, 7 for the random case, yet the reopened tab
        // must still say "7 of 50". The total therefore has to come out of the worksheet file, as
        // counting the loaded rows can't give it.
        QVERIFY(tab->wsm->save_ws(std::make_shared<LocalFileConnConf>(saved), true).success);
        WSTab* reopened = h->make_tab(std::make_shared<LocalFileConnConf>(saved));
        QVERIFY(reopened->open());
        QVERIFY(SheetHarness_wait(reopened));
        QCOMPARE(vnt_test::df(reopened).row_count(), vnt_test::df(tab).row_count());
        QCOMPARE(holder->tabToolTip(holder->indexOf(reopened->tab_widget)), text);
        // One line, not two: opening the saved worksheet must bring back its history without
        // logging the load a second time.
        seen = 0;
        for (const auto& a : reopened->wsm->ws()->activity_log_list())
            if (a.activity_text == QStringLiteral("Loaded ") + text + QStringLiteral(".")) ++seen;
        QCOMPARE(seen, 1);
    }

    // A replacement whose source can't be read must not be reported, not even as a failure,
    // because the tab to be replaced is still the user's only copy of the work. The watcher and
    // the log capture are set up before open() so that they see the whole load.
    void failed_load_sends_nothing() {
        ModalWatcher watcher;
        vnt_test::LogCapture log;
        log.start(temp.filePath(QStringLiteral("test.log")));
        WSTab* tab = h->make_tab(std::make_shared<LocalFileConnConf>(temp.filePath(QStringLiteral("missing.csv"))));
        QVERIFY(tab->open(replacement_dict(42, true, std::vector<Step>{rename_step("a", "z")})));
        QVERIFY(settle(tab));
        QTRY_COMPARE(watcher.boxes.size(), 1);
        QVERIFY(watcher.boxes[0].text.contains(QStringLiteral("Load failed")));
        // The failure is logged with the texts it has; its absent details print nothing.
        const QString logged = log.since_mark();
        QVERIFY2(logged.contains(QStringLiteral("missing.csv")), qPrintable(logged));
        for (const QString& line : logged.split(u'\n'))
            QVERIFY2(!line.endsWith(QStringLiteral("None")), qPrintable(logged));
        // Gives a late report time to arrive before the list is checked for being empty.
        QTest::qWait(50);
        QVERIFY(finished_calls.isEmpty());
        // The replacement stays pending and its steps unrun; the tab is usable and empty.
        QCOMPARE(tab->replacing_current_tab_id.value_or(-1), 42);
        QVERIFY(tab->replicate);
        QVERIFY(tab->initial_steps && tab->initial_steps->size() == 1);
        // Neither steps nor a grid may come from a failed load, and the busy label and heartbeat
        // must have stopped, or the tab would look as if it were still loading.
        QVERIFY(!tab->step_thread);
        QVERIFY(!tab->grid_model);
        QVERIFY(!tab->ui->tab_is_busy_label->isVisible());
        QVERIFY(!tab->heart_beat_on);
    }

    // A tab whose load another program's write ended ("changed while it was read": an append that waits for
    // the read's copy), then closed, and a new tab of the same file: while each load runs its tab shows its
    // busy notice over no grid, with the window's Close (which ends the load) on offer, and the new tab loads
    // the file's rows as they are now. The reads go at one CPU's pace, so the writer comes while the first one runs.
    void a_tab_after_a_changed_load_of_its_file_shows_its_load_and_loads() {
        {
            // Tries a lease on a throwaway file in the same directory, since support depends on
            // the file system as well as the kernel. A read lease needs a descriptor opened
            // read-only, hence O_RDONLY with O_CREAT. Closing the descriptor gives the lease up.
            const QString probe = temp.filePath(QStringLiteral("lease-probe"));
            const int fd = ::open(QFile::encodeName(probe).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            const bool leases = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
            if (fd >= 0) ::close(fd);
            QFile::remove(probe);
            if (!leases) QSKIP("this kernel gives no read leases on this file system");
        }
        // A multiple of the block size in write_json_records, so the file holds exactly this many
        // records and the row count at the end can be exact.
        constexpr qint64 kRows = 4'000'000;
        const QString path = temp.filePath(QStringLiteral("records.json"));
        QVERIFY(write_json_records(path, kRows));
        vantoracore::SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        // Sets up the tab by hand in order to pass its own sampling settings. The harness takes
        // ownership through h->tabs as soon as the tab exists. The tab is made the current one
        // because widgets on a page in the background are not visible, and the checks below ask
        // for visibility.
        const auto local_tab = [&] {
            auto conf = std::make_shared<LocalFileConnConf>(path);
            TabSpec spec;
            spec.tab_id = h->next_id++;
            spec.tab_name = QStringLiteral("records");
            spec.conn_conf = conf;
            spec.sampling_settings = all;
            auto* tab = static_cast<WSTab*>(WSTab::create(spec).release());
            h->tabs.emplace_back(tab);
            h->fixture->win->tab_holder->addTab(tab->tab_widget, tab->tab_name());
            h->fixture->win->tab_holder->setCurrentWidget(tab->tab_widget);
            return tab;
        };
        // The busy wait ends at once: the notice shows while the slow read still runs.
        const auto shows_its_load = [&](WSTab* tab) {
            QLabel* label = tab->ui->tab_is_busy_label;
            // Stops waiting also when the load is over, so a load that was too quick fails at once
            // with the message below and does not use up the whole timeout.
            QVERIFY(QTest::qWaitFor([&] { return label->isVisible() || !tab->load_thread; }, vnt_test::ms(20'000)));
            QVERIFY2(tab->load_thread, "the load ended before its notice showed");
            QCOMPARE(label->text(), QStringLiteral("Loading records.json"));
            QVERIFY(!tab->ui->table_view->isVisible());
            QVERIFY(h->fixture->win->action_close->isEnabled());
        };
        ModalWatcher watcher;
        // Declared outside the block because the destructor of a future from std::async waits for
        // its task. The append may still be held up by the lease when the block ends, and its
        // result is read after that.
        std::future<bool> appended;
        {
            vnt_test::OnOneCpu slow;
            vnt_test::ScopedManualClock busy_at_once;
            WSTab* first = local_tab();
            QVERIFY(first->open());
            shows_its_load(first);
            // The writer may start only once the read holds its lease. An append before that would
            // simply become part of the file, and the load would have nothing to notice.
            QVERIFY(QTest::qWaitFor([&] { return leased_here(path) || !first->load_thread; }, vnt_test::ms(30'000)));
            // Runs on its own thread because opening a leased file for writing blocks until the
            // lease is given up. On the test's thread that would stop the event loop the load
            // depends on. The text is one complete record, so the file stays valid and grows by
            // exactly one row.
            appended = std::async(std::launch::async, [path] {
                QFile f(path);
                const QByteArray record = "{\"id\":-1,\"city\":\"Oslo\",\"v\":-0.5}\n";
                return f.open(QIODevice::Append) && f.write(record) == record.size();
            });
            QVERIFY(vnt_test::SheetHarness::wait_loaded(first, vnt_test::ms(60'000)));
            if (!first->load_failed) QSKIP("the read ended before the writer came: too busy a machine for this case");
            QTRY_COMPARE(watcher.boxes.size(), 1);
            QVERIFY2(watcher.boxes[0].text.contains(QStringLiteral("records.json changed while it was read")),
                     qPrintable(watcher.boxes[0].text));
            QVERIFY(!first->ui->tab_is_busy_label->isVisible());
            // The tab is closed through its own delete_() first and only then removed from the
            // harness, whose entry owns it. The pointer is dead after the erase.
            first->delete_();
            auto it = std::find_if(h->tabs.begin(), h->tabs.end(), [first](const auto& p) { return p.get() == first; });
            h->tabs.erase(it);
        }
        // The append must be complete before the file is read again, or the next load could be
        // disturbed too and its row count would be uncertain.
        QVERIFY(appended.wait_for(std::chrono::milliseconds(vnt_test::ms(30'000))) == std::future_status::ready);
        QVERIFY(appended.get());
        for (int again = 1; again <= 2; ++again) {
            WSTab* next = nullptr;
            {
                vnt_test::OnOneCpu slow;
                vnt_test::ScopedManualClock busy_at_once;
                // Opened and watched under the slow conditions, then waited for outside the block,
                // where the rest of the read may go at full speed. That is why the pointer is
                // declared before the block.
                next = local_tab();
                QVERIFY(next->open());
                shows_its_load(next);
            }
            QVERIFY(vnt_test::SheetHarness::wait_loaded(next, vnt_test::ms(120'000)));
            QVERIFY2(!next->load_failed, qPrintable(next->tool_tip));
            QVERIFY(!next->ui->tab_is_busy_label->isVisible());
            QVERIFY(next->ui->table_view->isVisible());
            // The 4,000,000 records written at first plus the appended one: 4,000,001.
            QCOMPARE(vnt_test::df(next).row_count(), kRows + 1);
            QCOMPARE(columns(next), (QStringList{"id", "city", "v"}));
            // Still the single box from the failed first load; neither round may add one.
            VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
            next->delete_();
            auto it = std::find_if(h->tabs.begin(), h->tabs.end(), [next](const auto& p) { return p.get() == next; });
            h->tabs.erase(it);
        }
        // The file is removed only after all background reads have ended, so none is left working
        // on it when the next test starts.
        QTRY_VERIFY_WITH_TIMEOUT(!vantoracore::reads_left_running(), 60'000);
        QFile::remove(path);
    }

    void initial_steps_keep_the_tab_busy() {
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        WSTab* tab = h->make_tab(std::make_shared<InMemoryConnConf>(vnt_test::small_frame()));
        // The sleep of one second leaves a span in which the load job is gone but the steps still
        // run. The checks right after the wait fall into that span.
        const Step slow = code_step(QStringLiteral("def slow(df):\n    import time\n    time.sleep(1.0)\n    return df\n"));
        QVERIFY(tab->open(replacement_dict(7, false, std::vector<Step>{slow, rename_step("a", "z")})));
        // The load has ended (its job released) while the handed-over steps still run: not ready yet.
        QVERIFY(QTest::qWaitFor([tab] { return !tab->load_thread; }, vnt_test::ms(10000)));
        QVERIFY(tab->step_thread);
        QVERIFY(!tab->step_thread->isFinished());
        QCOMPARE(tab->state(), TabState::PROCESSING);
        QVERIFY(!tab->_find_action(QStringLiteral("undo"))->popup_action->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 20000);
        QCOMPARE(columns(tab), (QStringList{"z", "b", "c"}));
        // Compared without polling: by the time the tab is ready, the report must already have
        // been sent, and only once.
        QCOMPARE(finished_calls.size(), 1);
        QVERIFY(tab->_find_action(QStringLiteral("undo"))->popup_action->isEnabled());
    }

    // ---- the fresh-data question

    void fresh_data_question_data() {
        QTest::addColumn<int>("recorded");  // 0: the file's own CSV, 1: a worker file, 2: another local file
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::newRow("worker source, No") << 1 << int(QMessageBox::No) << true;
        QTest::newRow("worker source, Yes") << 1 << int(QMessageBox::Yes) << true;
        // The question should not come up in this row or the next. Their answer is Yes so that, if
        // it did, the dialog would open as well and the test would notice twice.
        QTest::newRow("local source") << 0 << int(QMessageBox::Yes) << false;
        QTest::newRow("other local file") << 2 << int(QMessageBox::Yes) << false;
    }

    void fresh_data_question() {
        QFETCH(int, recorded);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        // Stays null for the row with the file's own CSV, and make_worksheet_file then leaves the
        // load step as it is. The description is asked of it only where the question is expected,
        // which is the worker row with a source set.
        ConnConfPtr source;
        if (recorded == 1) source = std::make_shared<NodeFileConnConf>(QStringLiteral("/home/ubuntu/data/sales.csv"));
        if (recorded == 2) source = std::make_shared<LocalFileConnConf>(temp.filePath(QStringLiteral("elsewhere.csv")));
        const QString file = make_worksheet_file(QStringLiteral("fresh_%1_%2.vnt").arg(recorded).arg(answer),
                                                 {rename_step("name", "who")}, true, source);
        QVERIFY(!file.isEmpty());
        // An active fleet, so that Yes reaches the worker configuration dialog.
        worker_fleet_glbl().set_region_list(
            {std::make_shared<vantoracore::LocalContainerRegion>(QStringLiteral("local"), QStringLiteral("This machine"))});

        ModalWatcher watcher;
        watcher.answer = [answer](const vnt_test::BoxSeen&) { return QMessageBox::StandardButton(answer); };
        QList<CloudWorkerConfigTask> dialog_tasks;
        // Receives modal windows other than message boxes. It notes the task first and then
        // rejects the dialog, since the modal call would otherwise not return and the test would
        // hang.
        watcher.other = [&dialog_tasks](QWidget* w) {
            if (auto* d = qobject_cast<CloudWorkerConfigDialog*>(w)) dialog_tasks.append(d->task);
            static_cast<QDialog*>(w)->reject();
        };
        WSTab* tab = h->make_tab(std::make_shared<LocalFileConnConf>(file));
        QVERIFY(tab->open());
        QVERIFY(settle(tab));
        // The question may come after the tab is ready, so the event loop gets a little more time
        // before the boxes are counted.
        QTest::qWait(100);
        const auto questions = std::count_if(watcher.boxes.begin(), watcher.boxes.end(), [](const vnt_test::BoxSeen& b) {
            return b.title == QStringLiteral("Load data from its original source?");
        });
        QCOMPARE(int(questions), asked ? 1 : 0);
        if (asked) {
            const auto it = std::find_if(watcher.boxes.begin(), watcher.boxes.end(), [](const vnt_test::BoxSeen& b) {
                return b.title == QStringLiteral("Load data from its original source?");
            });
            QCOMPARE(it->text, QStringLiteral("Displaying cached data inside the saved worksheet file.\n\nWould you like "
                                              "to load fresh data from the below data source and re-apply steps?\n\n") +
                                   source->friendly_long_desc());
        }
        // The dialog follows only from a question that was asked and answered with Yes; No and the
        // rows without a question must open none.
        const bool dialog_expected = asked && answer == int(QMessageBox::Yes);
        QCOMPARE(dialog_tasks.size(), dialog_expected ? 1 : 0);
        if (dialog_expected) QCOMPARE(dialog_tasks[0], CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE);
        // The cached data stays on screen whatever the answer.
        QVERIFY(columns(tab).contains(QStringLiteral("who")));
        QCOMPARE(tab->grid_model->rowCount(), 3);
    }

    // ---- code from a worksheet file

    void code_approval_data() {
        QTest::addColumn<bool>("with_data");
        QTest::addColumn<bool>("allow");
        QTest::newRow("without data, allowed") << false << true;
        QTest::newRow("without data, refused") << false << false;
        QTest::newRow("with data, allowed") << true << true;
        QTest::newRow("with data, refused") << true << false;
    }

    // Opens a file with a code step followed by a rename and answers the approval question either
    // way. Without data the answer decides whether the steps run at load time; with data it shows
    // only later, when an undo makes the steps run again.
    void code_approval() {
        QFETCH(bool, with_data);
        QFETCH(bool, allow);
        if (!vantoracore::PyRunner::available()) QSKIP("no python3 with pandas");
        const QString file = make_worksheet_file(QStringLiteral("code_%1_%2.vnt").arg(with_data).arg(allow),
                                                 {code_step(ADD_C), rename_step("name", "who")}, with_data);
        QVERIFY(!file.isEmpty());

        ModalWatcher watcher;
        // Only the approval box gets the answer under test. Any other box is closed with Ok and
        // still recorded, so the count below would reveal it.
        watcher.answer = [allow](const vnt_test::BoxSeen& b) {
            if (b.title == QStringLiteral("Custom code")) return allow ? QMessageBox::Yes : QMessageBox::No;
            return QMessageBox::Ok;
        };
        WSTab* tab = h->make_tab(std::make_shared<LocalFileConnConf>(file));
        QVERIFY(tab->open());
        QVERIFY(settle(tab));
        QTest::qWait(100);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Custom code"));
        QVERIFY(watcher.boxes[0].text.startsWith(QStringLiteral("This worksheet file contains custom code:\n\n")));
        QVERIFY(watcher.boxes[0].text.endsWith(QStringLiteral("\n\nAllow it to run?")));
        QVERIFY(watcher.boxes[0].text.contains(code_step(ADD_C).get_friendly_name()));

        if (!with_data) {
            // The code step and the one after it waited; allowed, they ran and the grid shows their work.
            QCOMPARE(columns(tab).contains(QStringLiteral("c")), allow);
            QCOMPARE(columns(tab).contains(QStringLiteral("who")), allow);
            // Refused steps are not dropped but stay pending; allowed ones leave the list empty.
            QCOMPARE(tab->wsm->pending_code_steps().empty(), allow);
            QCOMPARE(tab->grid_model->columnCount(), int(columns(tab).size()));
            return;
        }
        // With data the frame is there already; the code's trust decides whether a re-run may run it.
        QVERIFY(columns(tab).contains(QStringLiteral("c")));
        // Empties the record of the load's approval box, so the counts below concern the undo
        // alone.
        watcher.boxes.clear();
        // Undo takes off the last step, the rename, and runs the rest again, including the code
        // step. With approval, `c` is back and `who` is `name` again, without a new question.
        // After a refusal the code must not run: one box says so and `c` is gone.
        tab->on_undo();
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 20000);
        QTest::qWait(100);
        if (allow) {
            VNT_VERIFY_NO_BOX(watcher.boxes);
            QVERIFY(columns(tab).contains(QStringLiteral("c")));
            QVERIFY(columns(tab).contains(QStringLiteral("name")));
        } else {
            VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
            QVERIFY2(watcher.boxes[0].text.contains(QStringLiteral("runs only after you approve it")),
                     qPrintable(watcher.boxes[0].text));
            QVERIFY(!columns(tab).contains(QStringLiteral("c")));
        }
    }
};

// The test class with its Q_OBJECT is declared in a .cpp, so its moc code has to be included here,
// after the class.
VNT_TEST_MAIN(TestSheetLoading)
#include "test_sheet_loading.moc"
