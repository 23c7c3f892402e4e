// Frame files a crashed process left in the frames folder go when the engine opens; files another process's
// engine holds open, files just made, and anything that is not a frame file stay. The private copies of a load
// killed mid-way go at the next start; those of a load still running in another process stay. Every folder of the
// core's tmp folder that no live process holds goes at a start, whatever its name.
#include "frame/frame_files.h"
#include "test_common.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/files.h"
#include "vantoracore/init.h"
#include "vantoracore/sampling.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <tuple>
#include <cstdio>
#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>

using namespace vantoracore;

namespace {

bool write(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Moves a file's modification time an hour back (lutimes: a link itself, not its target).
bool age(const QString& path) {
    struct timeval tv[2];
    ::gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= 3600;
    tv[1] = tv[0];
    return ::lutimes(QFile::encodeName(path).constData(), tv) == 0;
}

QStringList names(const QString& folder) {
    QStringList out = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    out.sort();
    return out;
}

// The child: its own engine attaches the file as a frame file is attached, says so, and holds it until its
// input closes.
int hold(const QString& file, const QString& temp) {
    DuckEngine::set_process_defaults(temp, 64);
    ConnLease c = engine_glbl().connect();
    c.execute(SqlQuery{QStringLiteral("ATTACH '%1' AS held").arg(file), {}});
    c.execute(SqlQuery{QStringLiteral("CREATE TABLE held.t AS SELECT * FROM range(1000)"), {}});
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

// The load's private copies in the core's tmp folder: its staging folders (and folders named as earlier
// versions named them).
QStringList load_copies(const QString& home) {
    QStringList out = QDir(home + QStringLiteral("/tmp")).entryList({QStringLiteral("staging-text-*"), QStringLiteral("text-*")}, QDir::Dirs);
    out.sort();
    return out;
}

// A file the load reads through a private copy: JSON (always a snapshot) or Windows-1252 text with bytes Latin-1
// lacks (the euro sign, curly quotes), which the engine cannot decode (a UTF-8 copy).
bool write_load_file(const QString& kind, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray block;
    if (kind == QLatin1String("json")) {
        for (int i = 0; i < 20000; ++i) block += "{\"a\":" + QByteArray::number(i) + ",\"b\":\"text value " + QByteArray::number(i) + "\"}\n";
    } else {
        f.write("city,n\n");
        for (int i = 0; i < 20000; ++i) block += "Caf\xe9 \x80 5 \x93M\xfcnchen\x94 " + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
    }
    for (int r = 0; r < 30; ++r)
        if (f.write(block) != block.size()) return false;
    return f.flush();
}

// The child: loads the file; at the load's first poll of its cancel that finds its private copy made, it says
// so and waits (a load still running) until it is killed or its input closes.
int load_and_wait(const QString& path, const QString& home) {
    vantoracore::testing::reset(home);
    // A JSON file open for writing elsewhere gets no lease: the load reads a copy of it.
    QFile writer(path);
    if (path.endsWith(QLatin1String(".json")) && !writer.open(QIODevice::ReadWrite)) return 2;
    SamplingSettings all;
    all.change_with_sampling_technique(QStringLiteral("All"));
    WorksheetManager m({}, all);
    // Polled from more than one thread: the first that finds the copy waits; once its wait ends, every poll
    // cancels.
    std::atomic<bool> told{false}, cancelled{false};
    const auto poll = [&] {
        if (cancelled) return true;
        if (told || load_copies(home).isEmpty() || told.exchange(true)) return false;
        std::puts("copying");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        cancelled = true;
        return true;
    };
    const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt, poll});
    std::printf("%s\n", r.success ? "loaded" : cancelled ? "cancelled" : "failed");
    return 0;
}

}  // namespace

class TestCoreFrameSweep : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.filePath(QStringLiteral("duckdb-frames")); }

private Q_SLOTS:
    void left_files_go_when_the_engine_opens() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(folder()));
        const QString outside = m_dir.filePath(QStringLiteral("outside.duckdb"));
        QVERIFY(write(outside));
        QVERIFY(age(outside));
        for (const char* name : {"f_crashed.duckdb", "f_crashed.duckdb.wal", "f_orphan.duckdb.wal", "notes.txt"}) {
            QVERIFY(write(folder() + QLatin1Char('/') + QLatin1String(name)));
            QVERIFY(age(folder() + QLatin1Char('/') + QLatin1String(name)));
        }
        QVERIFY(write(folder() + QStringLiteral("/f_fresh.duckdb")));
        QVERIFY(QFile::link(outside, folder() + QStringLiteral("/f_link.duckdb")));
        QVERIFY(age(folder() + QStringLiteral("/f_link.duckdb")));
        // The engine opens here.
        DuckEngine::set_process_defaults(m_dir.filePath(QStringLiteral("duckdb")), 128);
        QCOMPARE(engine_glbl().memory_limit_bytes(), qint64(128) << 20);
        QCOMPARE(names(folder()), QStringList({"f_fresh.duckdb", "f_link.duckdb", "notes.txt"}));
        QVERIFY(QFile::exists(outside));
        // Old now, and no one holds it: a later sweep takes it.
        QVERIFY(age(folder() + QStringLiteral("/f_fresh.duckdb")));
        QCOMPARE(detail::sweep_unused_frame_files(folder()), 1);
        QCOMPARE(names(folder()), QStringList({"f_link.duckdb", "notes.txt"}));
    }

    // Another running application (or worker session) with the same home keeps its frames.
    void a_file_another_engine_holds_is_kept() {
        const QString file = folder() + QStringLiteral("/f_live.duckdb");
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), file, m_dir.filePath(QStringLiteral("child-duckdb"))});
        VNT_VERIFY_WAIT(vnt_test::wait_started(child, vnt_test::ms(30000)));
        VNT_VERIFY_WAIT(vnt_test::wait_output(child, vnt_test::ms(60000)));
        QCOMPARE(child.readLine().trimmed(), QByteArray("held"));
        QVERIFY(age(file));
        if (QFile::exists(file + QStringLiteral(".wal"))) QVERIFY(age(file + QStringLiteral(".wal")));
        QCOMPARE(detail::sweep_unused_frame_files(folder()), 0);
        QVERIFY(QFile::exists(file));
        child.closeWriteChannel();
        VNT_VERIFY_WAIT(vnt_test::wait_finished(child, vnt_test::ms(30000)));
        QCOMPARE(child.exitCode(), 0);
        // Closed cleanly, it is a left file like any other.
        QVERIFY(age(file));
        if (QFile::exists(file + QStringLiteral(".wal"))) QVERIFY(age(file + QStringLiteral(".wal")));
        QCOMPARE(detail::sweep_unused_frame_files(folder()), 1);
        QVERIFY(!QFile::exists(file));
        QVERIFY(!QFile::exists(file + QStringLiteral(".wal")));
    }

    void a_killed_load_leaves_no_copy_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("json snapshot (open for writing elsewhere)") << QStringLiteral("json");
        QTest::newRow("windows-1252 csv re-encoded") << QStringLiteral("csv");
    }

    // Two processes share one home: the sweep of a start leaves the copy of a load running in the other, and
    // takes it once that process is killed (SIGKILL: nothing of the load's own clean-up runs).
    void a_killed_load_leaves_no_copy() {
        QFETCH(QString, kind);
        const QString home = m_dir.filePath(QStringLiteral("home-") + kind);
        const QString file = m_dir.filePath(QStringLiteral("big.") + kind);
        QVERIFY(write_load_file(kind, file));
        vantoracore::testing::reset(home);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load"), file, home});
        VNT_VERIFY_WAIT(vnt_test::wait_started(child, vnt_test::ms(30000)));
        VNT_VERIFY_WAIT(vnt_test::wait_output(child, vnt_test::ms(60000)));
        QCOMPARE(child.readLine().trimmed(), QByteArray("copying"));
        const QStringList copies = load_copies(home);
        QCOMPARE(copies.size(), 1);
        QVERIFY2(copies[0].startsWith(QLatin1String("staging-text-")), qPrintable(copies[0]));
        AtomicFile::sweep_stale();  // what every start runs: the other process's load still holds its copy
        QCOMPARE(load_copies(home), copies);
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        VNT_VERIFY_WAIT(vnt_test::wait_finished(child, vnt_test::ms(30000)));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(load_copies(home), copies);  // left behind by the kill
        AtomicFile::sweep_stale();
        QCOMPARE(load_copies(home), QStringList());
    }

    // A load that ends, cancelled or read, leaves no copy behind in its own process.
    void a_cancelled_load_removes_its_copy_data() { a_killed_load_leaves_no_copy_data(); }
    void a_cancelled_load_removes_its_copy() {
        QFETCH(QString, kind);
        const QString home = m_dir.filePath(QStringLiteral("home-ended-") + kind);
        const QString file = m_dir.filePath(QStringLiteral("ended.") + kind);
        QVERIFY(write_load_file(kind, file));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load"), file, home});
        VNT_VERIFY_WAIT(vnt_test::wait_started(child, vnt_test::ms(30000)));
        VNT_VERIFY_WAIT(vnt_test::wait_output(child, vnt_test::ms(60000)));
        QCOMPARE(child.readLine().trimmed(), QByteArray("copying"));
        child.closeWriteChannel();  // the poll returns: the load is cancelled
        VNT_VERIFY_WAIT(vnt_test::wait_finished(child, vnt_test::ms(60000)));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("cancelled"));
        QCOMPARE(load_copies(home), QStringList());
    }

    // A load that fails after its copy was made (a malformed JSON file open for writing elsewhere; a
    // Windows-1252 file whose rows are uneven) leaves no copy behind either.
    void a_failed_load_removes_its_copy_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("malformed json") << QStringLiteral("json") << QByteArray("[{\"a\": 1}, {\"a\": ]\n");
        QTest::newRow("uneven windows-1252 csv") << QStringLiteral("csv") << QByteArray("a,b\n\x93x\x94,1\n2\n3,4,5\n");
    }
    void a_failed_load_removes_its_copy() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, text);
        const QString home = m_dir.filePath(QStringLiteral("home-failed-") + kind);
        vantoracore::testing::reset(home);
        const QString file = m_dir.filePath(QStringLiteral("bad.") + kind);
        QVERIFY(write(file, text));
        QFile writer(file);
        if (kind == QLatin1String("json")) QVERIFY(writer.open(QIODevice::ReadWrite));
        WorksheetManager m;
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(file), std::nullopt, {}});
        QVERIFY2(!r.success, qPrintable(r.msg.value_or(QString())));
        QVERIFY(QDir(home + QStringLiteral("/tmp")).exists());  // the copy's folder was made there
        QCOMPARE(load_copies(home), QStringList());
    }

    // Copies earlier versions made held no lock (of loads, and of exports to another worker): a day old, a start
    // removes them; fresh ones stay.
    void copies_of_earlier_versions_go_when_old_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a load's copy") << "text";
        QTest::newRow("an export's copy") << "export";
    }
    void copies_of_earlier_versions_go_when_old() {
        QFETCH(QString, kind);
        const QString tmp = CoreDef::TEMP_FOLDER() + QLatin1Char('/') + kind;
        QVERIFY(QDir().mkpath(tmp + QStringLiteral("-Ab12Cd")));
        QVERIFY(QDir().mkpath(tmp + QStringLiteral("-Fresh1")));
        QVERIFY(QDir().mkpath(tmp + QStringLiteral("-notours")));
        QVERIFY(write(tmp + QStringLiteral("-Ab12Cd/source.json")));
        struct timeval tv[2];
        ::gettimeofday(&tv[0], nullptr);
        tv[0].tv_sec -= 2 * 24 * 3600;
        tv[1] = tv[0];
        QCOMPARE(::utimes(QFile::encodeName(tmp + QStringLiteral("-Ab12Cd")).constData(), tv), 0);
        QCOMPARE(::utimes(QFile::encodeName(tmp + QStringLiteral("-notours")).constData(), tv), 0);
        AtomicFile::sweep_stale();
        QVERIFY(!QFileInfo::exists(tmp + QStringLiteral("-Ab12Cd")));
        QVERIFY(QFileInfo::exists(tmp + QStringLiteral("-Fresh1")));
        // Not named as those versions named theirs, and held by no one: nobody's.
        QVERIFY(!QFileInfo::exists(tmp + QStringLiteral("-notours")));
        QVERIFY(QDir(tmp + QStringLiteral("-Fresh1")).removeRecursively());
    }

    // A start removes every folder of this version's in the tmp folder that no live process holds, whatever its name, without
    // following a link inside it or stopping at what a program made unwritable; a folder another process holds
    // (alone, or shared as the engine's spill folders are) stays until that process ends.
    void folders_nobody_holds_go_whatever_their_name() {
        const QString tmp = CoreDef::TEMP_FOLDER();
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(write(outside + QStringLiteral("/keep.txt")));
        const QStringList left = {QStringLiteral("session-7"), QStringLiteral("staging-py-0123456789ab"), QStringLiteral("duckdb"),
                                  QStringLiteral(".hidden"), QStringLiteral("anything at all")};
        for (const QString& name : left) {
            const QString d = tmp + QLatin1Char('/') + name;
            // Made and held as this version makes its folders, then let go as a kill lets them go.
            { const HeldFolder made(d, false, true); }
            QVERIFY(QDir().mkpath(d + QStringLiteral("/deep/er")));
            QVERIFY(write(d + QStringLiteral("/deep/er/f")));
            QVERIFY(QFile::link(outside, d + QStringLiteral("/out")));
            QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), d + QStringLiteral("/deep/keep.txt")));
            QCOMPARE(::chmod(QFile::encodeName(d + QStringLiteral("/deep/er")).constData(), 0500), 0);
            QCOMPARE(::chmod(QFile::encodeName(d + QStringLiteral("/deep")).constData(), 0), 0);
        }
        QProcess alone, shared;
        for (auto [child, name, mode] : {std::tuple{&alone, "held-alone", "alone"}, std::tuple{&shared, "held-shared", "shared"}}) {
            child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-folder"), tmp + QLatin1Char('/') + QLatin1String(name), QLatin1String(mode)});
            VNT_VERIFY_WAIT(vnt_test::wait_started(*child, vnt_test::ms(30000)));
            VNT_VERIFY_WAIT(vnt_test::wait_output(*child, vnt_test::ms(60000)));
            QCOMPARE(child->readLine().trimmed(), QByteArray("held"));
            QVERIFY(write(tmp + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/f")));
        }
        AtomicFile::sweep_stale();
        for (const QString& name : left) QVERIFY2(!QFileInfo::exists(tmp + QLatin1Char('/') + name), qPrintable(name));
        QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));
        QVERIFY(QFile::exists(tmp + QStringLiteral("/held-alone/f")));
        QVERIFY(QFile::exists(tmp + QStringLiteral("/held-shared/f")));
        // This process shares the shared one too: it stays while either holds it.
        HeldFolder::hold_for_process(tmp + QStringLiteral("/held-shared"));
        for (QProcess* child : {&alone, &shared}) {
            child->kill();
            VNT_VERIFY_WAIT(vnt_test::wait_finished(*child, vnt_test::ms(30000)));
        }
        AtomicFile::sweep_stale();
        QVERIFY(!QFileInfo::exists(tmp + QStringLiteral("/held-alone")));
        QVERIFY(QFile::exists(tmp + QStringLiteral("/held-shared/f")));
    }

    // The standing folders earlier versions used held no lock and carry no mark: one may be in use by such a
    // version still running, so it goes only once a day old. One this version made carries its mark and goes as
    // soon as nobody holds it (a kill leaves nothing past the next start).
    void standing_folders_of_earlier_versions_go_when_old_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("made_here");
        QTest::addColumn<bool>("day_old");
        QTest::addColumn<bool>("kept");
        for (const char* name : {"duckdb", "duckdb-frames", "blobs-agent"}) {
            QTest::addRow("%s of this version, left by a kill", name) << QString::fromLatin1(name) << true << false << false;
            QTest::addRow("%s of an earlier version, fresh", name) << QString::fromLatin1(name) << false << false << true;
            QTest::addRow("%s of an earlier version, a day old", name) << QString::fromLatin1(name) << false << true << false;
        }
    }
    void standing_folders_of_earlier_versions_go_when_old() {
        QFETCH(QString, name);
        QFETCH(bool, made_here);
        QFETCH(bool, day_old);
        QFETCH(bool, kept);
        const QString d = CoreDef::TEMP_FOLDER() + QLatin1Char('/') + name;
        QVERIFY(!QFileInfo::exists(d));
        if (made_here) {
            const HeldFolder made(d, true, true);
        } else {
            QVERIFY(QDir().mkpath(d));
        }
        QVERIFY(write(d + QStringLiteral("/f_0123.duckdb")));
        if (day_old) {
            struct timeval tv[2];
            ::gettimeofday(&tv[0], nullptr);
            tv[0].tv_sec -= 2 * 24 * 3600;
            tv[1] = tv[0];
            QCOMPARE(::utimes(QFile::encodeName(d).constData(), tv), 0);
        }
        AtomicFile::sweep_stale();
        QCOMPARE(QFile::exists(d + QStringLiteral("/f_0123.duckdb")), kept);
        QCOMPARE(QFileInfo::exists(d), kept);
        QVERIFY(!QFileInfo::exists(d) || QDir(d).removeRecursively());
    }

    // Staging folders go with their owner on every way out, what a program made unwritable inside too; a link
    // inside goes, not what it names.
    void a_staging_folder_goes_with_its_owner() {
        const QString outside = m_dir.filePath(QStringLiteral("outside-staging"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(write(outside + QStringLiteral("/keep.txt")));
        QString path;
        {
            const StagingDir dir(QStringLiteral("py"));
            path = dir.path();
            QVERIFY(QDir().mkpath(dir.file_path(QStringLiteral("home/x"))));
            QVERIFY(write(dir.file_path(QStringLiteral("home/x/f"))));
            QVERIFY(QFile::link(outside, dir.file_path(QStringLiteral("home/out"))));
            QCOMPARE(::chmod(QFile::encodeName(dir.file_path(QStringLiteral("home"))).constData(), 0), 0);
            AtomicFile::sweep_stale();  // held: another start's sweep leaves it
            QVERIFY(QFile::exists(dir.file_path(QStringLiteral("home/x/f"))));
        }
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));
    }
};

int main(int argc, char** argv) {
    vnt_test::prepare_env();
    if (argc == 4 && QByteArray(argv[1]) == "--hold") {
        QCoreApplication app(argc, argv);
        try {
            return hold(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    }
    if (argc == 4 && QByteArray(argv[1]) == "--load") {
        QCoreApplication app(argc, argv);
        try {
            return load_and_wait(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    }
    if (argc == 4 && QByteArray(argv[1]) == "--hold-folder") {
        QCoreApplication app(argc, argv);
        try {
            const HeldFolder held(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]) == "shared", true);
            std::puts("held");
            std::fflush(stdout);
            while (std::getchar() != EOF) {
            }
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    TestCoreFrameSweep t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_core_frame_sweep.moc"
