// Folders under a worker's home as the worker lists, previews, creates and deletes them: worker paths in and
// out, the home as the only root.
#include "core_error_of.h"
#include "test_common.h"

#include "sources/file_scan.h"
#include "sources/local_reader.h"
#include "sources/worker_sources.h"
#include "vantoracore/core_def.h"
#include "vantoracore/files.h"
#include "vantoracore/init.h"
#include "vantoracore/paths.h"

#include <QDir>
#include <QDirIterator>
#include <sys/stat.h>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using namespace vantoracore;

namespace {

using vnt_test::error_of;

const QString kHome = CoreDef::NODE_HOME_PATH;

bool write_bytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QStringList keys_of(const worker_sources::Listing& l) {
    QStringList out;
    for (const ObjectStorageMeta& m : l.meta_list) out << m.key + (m.is_folder ? QStringLiteral("/") : QString());
    return out;
}

}  // namespace

class TestCoreWorkerFolders : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;  // holds the worker's home and a folder beside it
    QString m_home;

    QString local(const QString& rel) const { return m_home + u'/' + rel; }

private Q_SLOTS:
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        QVERIFY(m_root.isValid());
        m_home = m_root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home + QStringLiteral("/data/deeper")));
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("beside"))));
        NodeHome::set(m_home);
        m_home = NodeHome::local_home();
        for (const QString& f : {QStringLiteral("src_basic.csv"), QStringLiteral("src_basic.tsv"), QStringLiteral("src_records.json"),
                                 QStringLiteral("src_handmade.xlsx"), QStringLiteral("src_semicolon.txt")})
            QVERIFY(QFile::copy(vnt_test::fixture(f), local(QStringLiteral("data/") + f)));
        QVERIFY(write_bytes(local(QStringLiteral("data/header_only.csv")), "a,\"b,c\",d\n"));
        QVERIFY(write_bytes(local(QStringLiteral("data/empty.csv")), ""));
    }

    // Entries come back as worker paths, folders first, paged by the token.
    void listing_uses_worker_paths() {
        const NodeFileConnConf conn;
        const worker_sources::Listing all = worker_sources::list(&conn, kHome + QStringLiteral("/data/"), 1000, std::nullopt);
        const QStringList expected = {kHome + QStringLiteral("/data/deeper/"), kHome + QStringLiteral("/data/empty.csv"),
                                      kHome + QStringLiteral("/data/header_only.csv"), kHome + QStringLiteral("/data/src_basic.csv"),
                                      kHome + QStringLiteral("/data/src_basic.tsv"), kHome + QStringLiteral("/data/src_handmade.xlsx"),
                                      kHome + QStringLiteral("/data/src_records.json"), kHome + QStringLiteral("/data/src_semicolon.txt")};
        QCOMPARE(keys_of(all), expected);
        QVERIFY(!all.next_token);
        for (const ObjectStorageMeta& m : all.meta_list) QCOMPARE(m.prefix, kHome + QStringLiteral("/data"));

        QStringList paged;
        std::optional<QString> token;
        int pages = 0;
        do {
            const worker_sources::Listing page = worker_sources::list(nullptr, kHome + QStringLiteral("/data"), 3, token);
            QVERIFY(page.meta_list.size() <= 3);
            paged += keys_of(page);
            token = page.next_token;
        } while (token && ++pages < 10);
        QCOMPARE(paged, expected);

        // An empty prefix is the home itself.
        QCOMPARE(keys_of(worker_sources::list(nullptr, QString(), 1000, std::nullopt)), QStringList{kHome + QStringLiteral("/data/")});
    }

    // The agent's own files at the home's top are never listed: its logs (rotated too), sessions, private folder
    // and port file. The same names deeper down are the user's.
    void agent_files_are_not_listed() {
        QVERIFY(QDir().mkpath(local(QStringLiteral("sessions"))));
        QVERIFY(QDir().mkpath(local(QStringLiteral(".vantora"))));
        QVERIFY(QDir().mkpath(local(QStringLiteral("mine"))));
        for (const QString& f : {QStringLiteral("audit.log"), QStringLiteral("audit.log.1"), QStringLiteral("agent.log"),
                                 QStringLiteral("agent.log.2"), QStringLiteral(".agent-port"), QStringLiteral("sessions/1.log"),
                                 QStringLiteral("mine/audit.log"), QStringLiteral("auditor.csv")})
            QVERIFY(write_bytes(local(f), "x\n"));
        const auto gone = qScopeGuard([this] {
            for (const QString& d : {QStringLiteral("sessions"), QStringLiteral(".vantora"), QStringLiteral("mine")})
                QDir(local(d)).removeRecursively();
            for (const QString& f : {QStringLiteral("audit.log"), QStringLiteral("audit.log.1"), QStringLiteral("agent.log"),
                                     QStringLiteral("agent.log.2"), QStringLiteral(".agent-port"), QStringLiteral("auditor.csv")})
                QFile::remove(local(f));
        });
        QCOMPARE(keys_of(worker_sources::list(nullptr, QString(), 1000, std::nullopt)),
                 (QStringList{kHome + QStringLiteral("/data/"), kHome + QStringLiteral("/mine/"), kHome + QStringLiteral("/auditor.csv")}));
        QCOMPARE(keys_of(worker_sources::list(nullptr, kHome + QStringLiteral("/mine"), 1000, std::nullopt)),
                 QStringList{kHome + QStringLiteral("/mine/audit.log")});
    }

    void paths_outside_the_home_refused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::newRow("parent") << "../x" << int(ErrorKind::ValueError);
        QTest::newRow("parent below the home") << kHome + "/../beside" << int(ErrorKind::ValueError);
        QTest::newRow("another root") << "/etc" << int(ErrorKind::ValueError);
        QTest::newRow("missing") << kHome + "/nothing" << int(ErrorKind::FileNotFoundError);
    }

    // Listing, creating and previewing outside the home are refused; messages never show the local home.
    void paths_outside_the_home_refused() {
        QFETCH(QString, path);
        QFETCH(int, kind);
        const auto listed = error_of([&] { worker_sources::list(nullptr, path, 1000, std::nullopt); });
        QVERIFY(listed);
        QCOMPARE(int(listed->kind()), kind);
        QVERIFY(!listed->message().contains(m_home));
        if (kind == int(ErrorKind::ValueError)) {
            const auto made = error_of([&] { worker_sources::create_folder(nullptr, path + QStringLiteral("/made")); });
            QVERIFY(made);
            QCOMPARE(made->kind(), ErrorKind::ValueError);
            const auto previewed = error_of([&] { worker_sources::preview(NodeFileConnConf(path + QStringLiteral("/a.csv"))); });
            QVERIFY(previewed);
            QCOMPARE(previewed->kind(), ErrorKind::ValueError);
        }
        QVERIFY(QDir(m_root.filePath(QStringLiteral("beside"))).isEmpty());
        QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("made"))));
    }

    // A path that leads outside the home through a link, names something that is not a file, or a file the reader
    // or the engine refuses (their details name the file they opened) is refused by every road in words that name
    // the worker path: never where the home lies on the host.
    void refusals_name_worker_paths_data() {
        QTest::addColumn<QString>("rel");  // below the home
        QTest::newRow("link to a file outside") << "out/file.csv";
        QTest::newRow("link to a folder outside") << "out/folder/a.csv";
        QTest::newRow("folder link itself") << "out/folder";
        QTest::newRow("a folder as a file") << "data/deeper";
        QTest::newRow("missing under a link") << "out/folder/none/x.csv";
        QTest::newRow("a named pipe") << "odd/pipe.csv";
        QTest::newRow("damaged parquet") << "odd/bad.parquet";
        QTest::newRow("damaged workbook") << "odd/bad.xlsx";
        QTest::newRow("damaged json") << "odd/bad.json";
        QTest::newRow("binary csv") << "odd/bin.csv";
        QTest::newRow("link in the home") << "odd/inner.csv";
        QTest::newRow("unknown kind") << "odd/x.weird";
    }
    void refusals_name_worker_paths() {
        QFETCH(QString, rel);
        const QString beside = m_root.filePath(QStringLiteral("beside"));
        QVERIFY(write_bytes(beside + QStringLiteral("/a.csv"), "a,b\n1,2\n"));
        QVERIFY(QDir().mkpath(local(QStringLiteral("out"))));
        QFile::link(beside + QStringLiteral("/a.csv"), local(QStringLiteral("out/file.csv")));
        QFile::link(beside, local(QStringLiteral("out/folder")));
        QVERIFY(QDir().mkpath(local(QStringLiteral("odd"))));
        ::mkfifo(QFile::encodeName(local(QStringLiteral("odd/pipe.csv"))).constData(), 0600);
        QVERIFY(write_bytes(local(QStringLiteral("odd/bad.parquet")), "PAR1 not really"));
        QVERIFY(write_bytes(local(QStringLiteral("odd/bad.xlsx")), "PK not a workbook"));
        QVERIFY(write_bytes(local(QStringLiteral("odd/bad.json")), "{\"a\": [1, 2"));
        QVERIFY(write_bytes(local(QStringLiteral("odd/bin.csv")), QByteArray("\x00\x01\xff\xfe\x00a,b\n", 10)));
        QVERIFY(write_bytes(local(QStringLiteral("odd/x.weird")), "x"));
        QFile::link(local(QStringLiteral("data/src_basic.csv")), local(QStringLiteral("odd/inner.csv")));
        const QString path = kHome + u'/' + rel;
        SamplingSettings all;
        all.sampling_technique = QStringLiteral("All");
        const QList<std::pair<const char*, std::function<void()>>> roads = {
            {"list", [&] { worker_sources::list(nullptr, path, 1000, std::nullopt); }},
            {"preview", [&] { worker_sources::preview(NodeFileConnConf(path)); }},
            {"read", [&] { worker_sources::read(NodeFileConnConf(path), all, QString()); }},
            {"create", [&] { worker_sources::create_folder(nullptr, path + QStringLiteral("/made")); }},
            {"delete", [&] { worker_sources::delete_keys(nullptr, {path + QStringLiteral("/a.csv")}, true); }},
        };
        for (const auto& [road, run] : roads) {
            const auto e = error_of(run);
            if (!e) continue;  // a road that has nothing to refuse here (a folder is listed)
            const QString said = e->message() + u'\n' + e->details();
            QVERIFY2(!said.contains(m_root.path()), qPrintable(QString::fromLatin1(road) + QStringLiteral(": ") + said));
        }
        QVERIFY(QFileInfo::exists(beside + QStringLiteral("/a.csv")));
        QVERIFY(!QFileInfo::exists(beside + QStringLiteral("/made")));
    }

    void preview_of_files_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("csv") << "src_basic.csv";
        QTest::newRow("tsv") << "src_basic.tsv";
        QTest::newRow("semicolons") << "src_semicolon.txt";
        QTest::newRow("json") << "src_records.json";
        QTest::newRow("workbook") << "src_handmade.xlsx";
    }

    // The same table as the file read in full, as CSV with its header line, and the counts.
    void preview_of_files() {
        QFETCH(QString, file);
        const worker_sources::Preview p = worker_sources::preview(NodeFileConnConf(kHome + QStringLiteral("/data/") + file));
        SamplingSettings all;
        all.sampling_technique = QStringLiteral("All");
        const detail::SourceRead r = detail::read_local_file(local(QStringLiteral("data/") + file), nullptr, all, QString());
        QCOMPARE(p.csv_str, r.df.to_csv());
        QVERIFY(p.csv_str.count(u'\n') >= 3);
        QCOMPARE(p.selection_stats.value(QStringLiteral("rows")).toInteger(), r.df.row_count());
        QCOMPARE(p.selection_stats.value(QStringLiteral("columns")).toInt(), r.df.column_count());
        QCOMPARE(p.selection_stats.value(QStringLiteral("total_rows")).toInteger(), r.total_rows);
    }

    // A header alone keeps its header line, as the reader names the columns; an empty file is an error.
    void header_only_and_empty_files() {
        const worker_sources::Preview p = worker_sources::preview(NodeFileConnConf(kHome + QStringLiteral("/data/header_only.csv")));
        QCOMPARE(p.csv_str, QStringLiteral("a,\"b,c\",d\n"));
        QCOMPARE(p.selection_stats.value(QStringLiteral("rows")).toInt(), 0);
        QCOMPARE(p.selection_stats.value(QStringLiteral("columns")).toInt(), 3);
        QCOMPARE(p.selection_stats.value(QStringLiteral("total_rows")).toInt(), 0);

        const auto e = error_of([&] { worker_sources::preview(NodeFileConnConf(kHome + QStringLiteral("/data/empty.csv"))); });
        QVERIFY(e);
        QCOMPARE(e->message(), kHome + QStringLiteral("/data/empty.csv could not be previewed: the file is empty"));
    }

    void create_and_delete() {
        worker_sources::create_folder(nullptr, kHome + QStringLiteral("/made/inner"));
        QVERIFY(QFileInfo(local(QStringLiteral("made/inner"))).isDir());
        QVERIFY(write_bytes(local(QStringLiteral("made/inner/f.txt")), "x"));

        // A folder with contents goes only with its sub keys.
        const auto full = error_of([&] { worker_sources::delete_keys(nullptr, {kHome + QStringLiteral("/made")}, false); });
        QVERIFY(full);
        QVERIFY(QFileInfo::exists(local(QStringLiteral("made/inner/f.txt"))));
        worker_sources::delete_keys(nullptr, {kHome + QStringLiteral("/made")}, true);
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("made"))));

        for (const QString& home : {kHome, kHome + QStringLiteral("/")}) {
            const auto e = error_of([&] { worker_sources::delete_keys(nullptr, {home}, true); });
            QVERIFY(e);
            QCOMPARE(e->kind(), ErrorKind::PermissionError);
        }
        QVERIFY(QFileInfo::exists(local(QStringLiteral("data/src_basic.csv"))));
        const auto outside = error_of([&] { worker_sources::delete_keys(nullptr, {QStringLiteral("../beside")}, true); });
        QVERIFY(outside);
        QCOMPARE(outside->kind(), ErrorKind::ValueError);
        QVERIFY(QFileInfo(m_root.filePath(QStringLiteral("beside"))).isDir());
    }

    // A staged file of the home is written through descriptors of its own: its folder made from the home down,
    // the writer's path and scratch folder those of the descriptors, the rename done in the folder held. Nothing
    // of it stays, committed or not.
    void staged_files_of_the_home_go_by_descriptor() {
        const QString folder = local(QStringLiteral("staged/new"));
        {
            AtomicFile::Staged staged(folder + QStringLiteral("/out.txt"));
            QVERIFY(QFileInfo(folder).isDir());
            QVERIFY2(staged.temp_path().startsWith(QStringLiteral("/proc/self/fd/")), qPrintable(staged.temp_path()));
            QVERIFY(write_bytes(staged.temp_path(), "written"));
            QVERIFY(write_bytes(staged.folder_path() + QStringLiteral("/scratch"), "s"));
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/scratch")));
            staged.commit();
        }
        QFile out(folder + QStringLiteral("/out.txt"));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("written"));
        {
            AtomicFile::Staged dropped(folder + QStringLiteral("/out.txt"));
            QVERIFY(write_bytes(dropped.temp_path(), "never"));
        }
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden), QStringList());
        out.seek(0);
        QCOMPARE(out.readAll(), QByteArray("written"));
    }

    // A link on the way of any road into the home, or at the path itself, is refused below the name gate too (what
    // a swap between the gate and the open meets), in the words of every road: the link named, in worker words
    // (never where the home lies), links not followed. Nothing is read, made or left where it leads.
    void a_link_on_the_way_is_refused_on_every_road_data() {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("on_the_way");  // else the path itself is the link
        for (const auto& [road, name] : {std::pair{"staged", "a staged write"}, std::pair{"held", "a held read"},
                                         std::pair{"open", "an open for a child"}, std::pair{"load", "a load"}}) {
            QTest::addRow("%s: a folder on the way is a link", name) << QString::fromLatin1(road) << true;
            QTest::addRow("%s: the path is a link", name) << QString::fromLatin1(road) << false;
        }
    }
    void a_link_on_the_way_is_refused_on_every_road() {
        QFETCH(QString, road);
        QFETCH(bool, on_the_way);
        const QString beside = m_root.filePath(QStringLiteral("beside"));
        QVERIFY(write_bytes(beside + QStringLiteral("/f.csv"), "outside,b\n1,2\n"));
        // What earlier cases left beside the home stays; nothing is added.
        const QStringList there = QDir(beside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const auto cleanup = qScopeGuard([&] {
            QFile::remove(local(QStringLiteral("linked")));
            QFile::remove(local(QStringLiteral("linked.csv")));
            QFile::remove(beside + QStringLiteral("/f.csv"));
        });
        // The folder beside the home, or its file.
        if (on_the_way) QVERIFY(QFile::link(beside, local(QStringLiteral("linked"))));
        else QVERIFY(QFile::link(beside + QStringLiteral("/f.csv"), local(QStringLiteral("linked.csv"))));
        const QString rel = on_the_way ? (road == QLatin1String("staged") ? QStringLiteral("linked/out.csv") : QStringLiteral("linked/f.csv"))
                                       : QStringLiteral("linked.csv");
        const QString file = local(rel);
        const QString shown = kHome + u'/' + rel;
        const auto refused = error_of([&] {
            if (road == QLatin1String("staged")) {
                AtomicFile::Staged staged(file);
            } else if (road == QLatin1String("held")) {
                detail::HeldFile held(file);
            } else if (road == QLatin1String("open")) {
                const int fd = HomeEntry::open_file(file, file, O_RDONLY);
                if (fd >= 0) ::close(fd);
            } else {
                detail::read_local_file(file, nullptr, SamplingSettings(), QString(), {});
            }
        });
        QVERIFY(refused);
        const QString words = refused->message() + u' ' + refused->details();
        // A load tells its failures as the reader's own errors; the words are the gate's.
        if (road != QLatin1String("load")) QVERIFY2(refused->kind() == ErrorKind::PermissionError, qPrintable(words));
        const QString refusal = on_the_way ? QStringLiteral("Refused path %1: %2/linked is a symbolic link, and links are not followed").arg(shown, kHome)
                                           : QStringLiteral("Refused path %1: it is a symbolic link, and links are not followed").arg(shown);
        QVERIFY2(words.contains(refusal), qPrintable(QStringLiteral("wanted: %1\ngot:    %2").arg(refusal, words)));
        QVERIFY2(!words.contains(m_home), qPrintable(words));
        QCOMPARE(QDir(beside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), there);
    }
};

VNT_TEST_MAIN(TestCoreWorkerFolders)
#include "test_core_worker_folders.moc"
