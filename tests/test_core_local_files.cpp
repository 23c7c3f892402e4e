// Local folder listings for the explorer and the quick look at a file's head that its preview shows.
#include "test_common.h"

#include "frame_dump.h"
#include "xlsx_fixture.h"

#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/storage_meta.h"
#include "vantoracore/utils.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantoracore;

Q_DECLARE_METATYPE(vantoracore::ErrorKind)

namespace {

void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// One line per entry, indented by depth: name, "/" for folders, "+" where the children were listed, a
// file's size; keys and prefixes are checked against the folder they were listed from on the way.
void dump_tree(const std::vector<ObjectStorageMeta>& list, const QString& folder, int depth, QStringList& out) {
    for (const ObjectStorageMeta& m : list) {
        QCOMPARE(m.prefix, folder);
        QCOMPARE(m.key, folder + QLatin1Char('/') + m.name);
        QString line = QString(depth * 2, QLatin1Char(' ')) + m.name;
        if (m.is_folder) {
            line += QLatin1Char('/');
            QCOMPARE(m.size, 0);
        } else {
            line += QLatin1Char(' ') + QString::number(m.size);
        }
        const bool loaded = m.children_loaded == StorageMetaChildrenLoadStatus::LOADED;
        if (loaded) line += QLatin1Char('+');
        if (!loaded) QVERIFY(m.children.empty());
        out << line;
        dump_tree(m.children, m.key, depth + 1, out);
    }
}

}  // namespace

class TestCoreLocalFiles : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    QString m_root;

    QString tmp(const QString& name) const { return m_tmp.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        QVERIFY(m_tmp.isValid());
        // tree/ with nested folders, mixed-case names, a link back to itself and a link to nothing.
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("tree/B_dir/inner"))));
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("tree/a_dir"))));
        m_root = QDir(tmp(QStringLiteral("tree"))).canonicalPath();
        write_file(m_root + QStringLiteral("/B_dir/inner/deep.txt"), "abc");
        write_file(m_root + QStringLiteral("/B_dir/b1.csv"), "a\n1\n");
        write_file(m_root + QStringLiteral("/z.csv"), "a,b\n1,2\n");
        write_file(m_root + QStringLiteral("/A.txt"), "x");
        QVERIFY(QFile::link(m_root, m_root + QStringLiteral("/loop")));
        QVERIFY(QFile::link(m_root + QStringLiteral("/nowhere"), m_root + QStringLiteral("/dangling")));
    }

    void tree_levels_data() {
        QTest::addColumn<int>("max_level");
        QTest::addColumn<QString>("expected");
        // Folders first, then names without regard to case; the link to a folder is a folder never entered,
        // the dangling link is left out.
        QTest::newRow("one folder") << 0 << QStringLiteral("a_dir/\nB_dir/\nloop/\nA.txt 1\nz.csv 8");
        QTest::newRow("one level down")
            << 1 << QStringLiteral("a_dir/+\nB_dir/+\n  inner/\n  b1.csv 4\nloop/\nA.txt 1\nz.csv 8");
        QTest::newRow("deeper than the tree") << 5
            << QStringLiteral("a_dir/+\nB_dir/+\n  inner/+\n    deep.txt 3\n  b1.csv 4\nloop/\nA.txt 1\nz.csv 8");
    }
    void tree_levels() {
        QFETCH(int, max_level);
        QFETCH(QString, expected);
        QStringList out;
        dump_tree(LocalFileMetaTree(max_level, false).get_tree(m_root), m_root, 0, out);
        QCOMPARE(out.join(QLatin1Char('\n')), expected);
    }

    void tree_prefix_forms() {
        // A trailing "/" (as after creating a folder) names the same folder.
        QStringList plain, slashed;
        dump_tree(LocalFileMetaTree(0, false).get_tree(m_root), m_root, 0, plain);
        dump_tree(LocalFileMetaTree(0, false).get_tree(m_root + QLatin1Char('/')), m_root, 0, slashed);
        QCOMPARE(slashed, plain);
        // A link's key lists its target's entries under the link's own path.
        QStringList via_link;
        dump_tree(LocalFileMetaTree(0, false).get_tree(m_root + QStringLiteral("/loop")), m_root + QStringLiteral("/loop"),
                  0, via_link);
        QCOMPARE(via_link, plain);
        // The empty prefix is the file-system root; its keys are "/<name>".
        const auto top = LocalFileMetaTree(0, false).get_tree(QString());
        const auto tmp_entry = std::find_if(top.begin(), top.end(), [](const ObjectStorageMeta& m) { return m.name == QLatin1String("tmp"); });
        QVERIFY(tmp_entry != top.end());
        QCOMPARE(tmp_entry->key, QStringLiteral("/tmp"));
        QCOMPARE(tmp_entry->prefix, QStringLiteral("/"));
        QVERIFY(tmp_entry->is_folder);
    }

    void tree_dates_data() {
        QTest::addColumn<bool>("utc");
        QTest::addColumn<int>("spec");
        QTest::newRow("local") << false << int(Qt::LocalTime);
        QTest::newRow("utc") << true << int(Qt::UTC);
    }
    void tree_dates() {
        QFETCH(bool, utc);
        QFETCH(int, spec);
        const QString folder = tmp(QStringLiteral("dated"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/f.csv");
        write_file(file, "a\n");
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
        }
        const auto list = LocalFileMetaTree(0, utc).get_tree(QDir(folder).canonicalPath());
        QCOMPARE(list.size(), size_t(1));
        QCOMPARE(int(list.front().last_modified.timeSpec()), spec);
        QCOMPARE(list.front().last_modified.toSecsSinceEpoch(), when.toSecsSinceEpoch());
    }

    void tree_errors_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<ErrorKind>("kind");
        QTest::newRow("missing") << QStringLiteral("/no/such/folder") << ErrorKind::FileNotFoundError;
        QTest::newRow("parent is a file") << QStringLiteral("tree/A.txt/sub") << ErrorKind::FileNotFoundError;
        QTest::newRow("dangling link") << QStringLiteral("tree/dangling") << ErrorKind::FileNotFoundError;
        QTest::newRow("a file") << QStringLiteral("tree/z.csv") << ErrorKind::OSError;
    }
    void tree_errors() {
        QFETCH(QString, prefix);
        QFETCH(ErrorKind, kind);
        const QString path = prefix.startsWith(QLatin1Char('/')) ? prefix : tmp(prefix);
        try {
            LocalFileMetaTree(1, false).get_tree(path);
            QFAIL("listed");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), kind);
            QVERIFY2(e.message().endsWith(path), qPrintable(e.message()));
        }
    }

    void tree_entry_limit() {
        const QString folder = tmp(QStringLiteral("crowded"));
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i <= LocalFileMetaTree::kMaxEntriesPerFolder; ++i)
            QVERIFY(QFile(folder + QStringLiteral("/f%1").arg(i)).open(QIODevice::WriteOnly));
        const auto list = LocalFileMetaTree(0, false).get_tree(folder);
        QCOMPARE(int(list.size()), LocalFileMetaTree::kMaxEntriesPerFolder);
    }

    // A wide folder is looked at by several threads in batches: every entry still comes once, with its own
    // details, and what cannot be listed is left out as in a narrow one.
    void wide_folder_lists_every_entry() {
        const QString folder = tmp(QStringLiteral("wide"));
        QVERIFY(QDir().mkpath(folder));
        QMap<QString, QFileInfo> expected;
        for (int i = 0; i < 9000; ++i) {
            const QString path = folder + QStringLiteral("/f%1.csv").arg(i);
            write_file(path, QByteArray(i % 97, 'x'));
            if (i % 7 == 0) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(1500000000 + i * 3600, Qt::UTC),
                                      QFileDevice::FileModificationTime));
            }
            expected.insert(QStringLiteral("f%1.csv").arg(i), QFileInfo(path));
        }
        for (int i = 0; i < 40; ++i) {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/d%1").arg(i)));
            expected.insert(QStringLiteral("d%1").arg(i), QFileInfo(folder + QStringLiteral("/d%1").arg(i)));
        }
        for (int i = 0; i < 30; ++i)  // dangling: left out
            QVERIFY(QFile::link(folder + QStringLiteral("/gone%1").arg(i), folder + QStringLiteral("/link%1").arg(i)));
        const auto list = LocalFileMetaTree(0, true).get_tree(folder);
        QCOMPARE(int(list.size()), int(expected.size()));
        QSet<QString> seen;
        for (const ObjectStorageMeta& m : list) {
            QVERIFY2(!seen.contains(m.name), qPrintable(m.name));
            seen.insert(m.name);
            const auto it = expected.constFind(m.name);
            QVERIFY2(it != expected.constEnd(), qPrintable(m.name));
            QCOMPARE(m.key, folder + QLatin1Char('/') + m.name);
            QCOMPARE(m.is_folder, it->isDir());
            QCOMPARE(m.size, it->isDir() ? 0 : it->size());
            QCOMPARE(m.last_modified.toMSecsSinceEpoch(), it->lastModified().toMSecsSinceEpoch());
        }
        QVERIFY(list.front().is_folder && !list.back().is_folder);
    }

    void read_stats_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("frame");   // dump of preview_df, "" for none
        QTest::addColumn<QString>("text");    // preview_text, "-" for none
        QTest::addColumn<qint64>("rows");     // estimated_rows, -1 for none
        const QByteArray utf8 = "name,qty\nJos\xc3\xa9,1\nZo\xc3\xab,2\n";
        QTest::newRow("utf-8 csv") << "u.csv" << utf8
            << QStringLiteral("name:object | qty:int64\nJos\u00e9 | 1\nZo\u00eb | 2") << QString::fromUtf8(utf8) << qint64(2);
        QTest::newRow("windows-1252 csv") << "w.csv" << QByteArray("name,price\nCaf\xe9,\x80 5\n")
            << QStringLiteral("name:object | price:object\nCaf\u00e9 | \u20ac 5")
            << QStringLiteral("name,price\nCaf\u00e9,\u20ac 5\n") << qint64(1);
        QTest::newRow("windows-1252, mixed line ends") << "wm.csv" << QByteArray("name,price\r\nCaf\xe9,1\nZo\xeb,2\r\n")
            << QStringLiteral("name:object | price:int64\nCaf\u00e9 | 1\nZo\u00eb | 2")
            << QStringLiteral("name,price\r\nCaf\u00e9,1\nZo\u00eb,2\r\n") << qint64(2);
        QTest::newRow("windows-1252, lone CR ends") << "wr.csv" << QByteArray("name,price\r\nCaf\xe9,1\rZo\xeb,2\r\n")
            << QStringLiteral("name:object | price:int64\nCaf\u00e9 | 1\nZo\u00eb | 2")
            << QStringLiteral("name,price\r\nCaf\u00e9,1\rZo\u00eb,2\r\n") << qint64(2);
        QTest::newRow("tsv") << "t.tsv" << QByteArray("a\tb\n1\tx\n2\ty")
            << QStringLiteral("a:int64 | b:object\n1 | x\n2 | y") << QStringLiteral("a\tb\n1\tx\n2\ty") << qint64(2);
        QTest::newRow("json") << "j.json" << QByteArray("[{\"a\": 1, \"b\": {\"c\": [1, 2]}}]\n")
            << QStringLiteral("a:int64 | b:object\n1 | {\"c\":[1,2]}")
            << QStringLiteral("[{\"a\": 1, \"b\": {\"c\": [1, 2]}}]\n") << qint64(-1);
        // Dates as the load types them: ISO dates, the date-times kept as text.
        QTest::newRow("json dates") << "jd.json" << QByteArray("[{\"d\": \"2020-01-01\", \"t\": \"2020-01-01 10:00:00\"}]\n")
            << QStringLiteral("d:datetime64[ns] | t:object\n2020-01-01 | 2020-01-01 10:00:00")
            << QStringLiteral("[{\"d\": \"2020-01-01\", \"t\": \"2020-01-01 10:00:00\"}]\n") << qint64(-1);
        QTest::newRow("json nested too deep") << "deep.json" << QByteArray(1200, '[') + QByteArray(1200, ']')
            << QString() << QString::fromLatin1(QByteArray(1200, '[') + QByteArray(1200, ']')) << qint64(-1);
        QTest::newRow("json not json") << "n.json" << QByteArray("{\"a\": ") << QString()
            << QStringLiteral("{\"a\": ") << qint64(-1);
        QTest::newRow("empty csv") << "e.csv" << QByteArray() << QString() << QStringLiteral("-") << qint64(0);
        QTest::newRow("binary named csv") << "b.csv" << QByteArray("\x00\x01\x02\x03\xff\xfe", 6).repeated(100)
            << QString() << QStringLiteral("-") << qint64(-1);
        QTest::newRow("workbook") << "x.xlsx" << QByteArray("PK\x03\x04", 4) << QString() << QStringLiteral("-") << qint64(-1);
        QTest::newRow("damaged parquet") << "d.parquet" << QByteArray("not parquet at all") << QString()
            << QStringLiteral("-") << qint64(-1);
    }
    void read_stats() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, frame);
        QFETCH(QString, text);
        QFETCH(qint64, rows);
        const QString path = tmp(QStringLiteral("stats/") + name);
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("stats"))));
        write_file(path, bytes);
        const FileReadStats s = LocalFile::get_file_read_stats(path);
        QCOMPARE(s.file_size, std::optional<qint64>(bytes.size()));
        QCOMPARE(s.preview_df ? vnt_test::dump(*s.preview_df) : QString(), frame);
        QCOMPARE(s.preview_text.value_or(QStringLiteral("-")), text);
        QCOMPARE(s.estimated_rows.value_or(-1), rows);
    }

    void read_stats_parquet() {
        const QString path = tmp(QStringLiteral("rows.parquet"));
        auto lease = engine_glbl().connect();
        lease.execute({QStringLiteral("COPY (SELECT range AS id, 'r' || range AS label FROM range(2500)) TO %1 (FORMAT parquet)")
                           .arg(sql::literal(path)),
                       {}});
        const FileReadStats s = LocalFile::get_file_read_stats(path);
        QCOMPARE(s.estimated_rows, std::optional<qint64>(2500));
        QCOMPARE(s.file_size, std::optional<qint64>(QFileInfo(path).size()));
        QVERIFY(s.preview_df);
        QCOMPARE(s.preview_df->row_count(), LocalFile::kPreviewRows);
        QCOMPARE(s.preview_df->columns(), QStringList({QStringLiteral("id"), QStringLiteral("label")}));
        QVERIFY(!s.preview_text);
    }

    // One record per line: the first 1000 of them, and no total (JSON has no cheap one).
    void read_stats_json_first_rows() {
        const QString path = tmp(QStringLiteral("rows.json"));
        QByteArray bytes;
        for (int i = 0; i < 2500; ++i) bytes += QStringLiteral("{\"id\": %1, \"label\": \"r%1\"}\n").arg(i).toUtf8();
        write_file(path, bytes);
        const FileReadStats s = LocalFile::get_file_read_stats(path);
        QVERIFY(s.preview_df);
        QCOMPARE(s.preview_df->row_count(), LocalFile::kPreviewRows);
        QCOMPARE(s.preview_df->columns(), QStringList({QStringLiteral("id"), QStringLiteral("label")}));
        QCOMPARE(s.preview_df->value_text(999, 1), QStringLiteral("r999"));
        QVERIFY(!s.estimated_rows);
        QCOMPARE(s.file_size, std::optional<qint64>(bytes.size()));
    }

    // 20 MB whose tail would change the outcome if it were read: it holds bytes that are not UTF-8 (the whole
    // file would then decode as Windows-1252) and lines of another shape.
    void read_stats_large_file_reads_head_only() {
        const QString path = tmp(QStringLiteral("large.csv"));
        const qint64 total = 20 * 1000 * 1000;
        const QByteArray line = "0000001,caf\xc3\xa9,12.5\n";  // 21 bytes
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write("id,name,price\n") > 0);
            const QByteArray block = line.repeated(50000);
            while (f.size() + block.size() < total - 4096) QCOMPARE(f.write(block), block.size());
            QByteArray tail = QByteArray("\xff\xfe;;;\n").repeated(4096 / 6);
            QVERIFY(f.write(tail) > 0);
        }
        const qint64 size = QFileInfo(path).size();
        const FileReadStats s = LocalFile::get_file_read_stats(path);
        QCOMPARE(s.file_size, std::optional<qint64>(size));
        QVERIFY(s.preview_df);
        QCOMPARE(s.preview_df->row_count(), LocalFile::kPreviewRows);
        QCOMPARE(s.preview_df->value_text(0, 1), QStringLiteral("caf\u00e9"));
        QVERIFY(s.preview_text && s.preview_text->endsWith(QLatin1Char('\n')));
        QCOMPARE(s.preview_text->count(QLatin1Char('\n')), LocalFile::kPreviewRows + 1);
        // The line length of the head times the file size; within 1 % of the lines the file holds.
        const double expected = double(size) / double(line.size());
        QVERIFY(s.estimated_rows);
        QVERIFY2(std::abs(double(*s.estimated_rows) - expected) < expected / 100, qPrintable(QString::number(*s.estimated_rows)));
    }

    // A workbook's total: its first sheet's used range (an estimate) while the preview stops at its bound, the
    // preview's own rows (a count) when it read the whole sheet; unknown without a range of rows, never an error.
    void read_stats_xlsx_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("ref");  // "" the writer's, "-" none, else this
        QTest::addColumn<bool>("truncate");
        QTest::addColumn<qint64>("total");  // -1: unknown
        QTest::addColumn<bool>("exact");
        QTest::addColumn<qint64>("previewed");  // -1: no preview
        QTest::newRow("dimension A1:B3377") << 3376 << "" << false << qint64(3376) << false << qint64(1000);
        QTest::newRow("dimension with $ and a first row below 1") << 3376 << "$B$3:$C$5003" << false << qint64(5000)
            << false << qint64(1000);
        QTest::newRow("no dimension") << 3376 << "-" << false << qint64(-1) << false << qint64(1000);
        QTest::newRow("dimension A1 only") << 3376 << "A1" << false << qint64(-1) << false << qint64(1000);
        QTest::newRow("dimension not a range") << 3376 << "A1:Z" << false << qint64(-1) << false << qint64(1000);
        QTest::newRow("dimension backwards") << 3376 << "A9:B2" << false << qint64(-1) << false << qint64(1000);
        QTest::newRow("read whole: 3 rows") << 3 << "" << false << qint64(3) << true << qint64(3);
        QTest::newRow("read whole, no dimension") << 3 << "-" << false << qint64(3) << true << qint64(3);
        QTest::newRow("one-cell sheet") << -1 << "" << false << qint64(0) << true << qint64(0);
        QTest::newRow("malformed zip") << 3376 << "" << true << qint64(-1) << false << qint64(-1);
    }
    void read_stats_xlsx() {
        QFETCH(int, rows);
        QFETCH(QString, ref);
        QFETCH(bool, truncate);
        QFETCH(qint64, previewed);
        const QString path = tmp(QStringLiteral("book-%1.xlsx").arg(QString::number(qHash(QTest::currentDataTag()))));
        QVERIFY(vnt_test::write_xlsx_fixture(path, rows, ref, truncate));
        const FileReadStats s = LocalFile::get_file_read_stats(path);
        QCOMPARE(s.file_size, std::optional<qint64>(QFileInfo(path).size()));
        QTEST(s.estimated_rows.value_or(-1), "total");
        QTEST(s.estimated_rows_exact, "exact");
        QCOMPARE(s.preview_df ? s.preview_df->row_count() : -1, previewed);
    }

    void read_stats_errors_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<ErrorKind>("kind");
        QTest::newRow("missing") << QStringLiteral("no-such.csv") << ErrorKind::FileNotFoundError;
        QTest::newRow("a folder") << QStringLiteral("tree") << ErrorKind::OSError;
    }
    void read_stats_errors() {
        QFETCH(QString, path);
        QFETCH(ErrorKind, kind);
        try {
            LocalFile::get_file_read_stats(tmp(path));
            QFAIL("read");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), kind);
            QVERIFY2(e.message().endsWith(tmp(path)), qPrintable(e.message()));
        }
    }

    // A FIFO (or any file that is not a regular one) put in a listed file's place: the preview's read is refused
    // at once rather than waiting in open() for a writer that never comes. Watched from here: a read that hangs
    // ends the suite with a message.
    void read_stats_refuses_a_fifo_swapped_in_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"swap.csv", "swap.tsv", "swap.json", "swap.parquet", "swap.xlsx", "swap.txt"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void read_stats_refuses_a_fifo_swapped_in() {
        QFETCH(QString, name);
        const QString folder = tmp(QStringLiteral("fifo-") + name);
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + name;
        write_file(path, "a,b\n1,2\n");
        const auto listed = LocalFileMetaTree(0, true).get_tree(folder);
        QCOMPARE(int(listed.size()), 1);
        QCOMPARE(listed.front().key, path);
        const QByteArray fifo = QFile::encodeName(path + QStringLiteral(".fifo"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QCOMPARE(::rename(fifo.constData(), QFile::encodeName(path).constData()), 0);
        auto read = std::async(std::launch::async, [path]() -> QString {
            try {
                LocalFile::get_file_read_stats(path);
                return QStringLiteral("read");
            } catch (const CoreError& e) {
                return error_kind_name(e.kind()) + QStringLiteral(": ") + e.message();
            }
        });
        if (read.wait_for(std::chrono::milliseconds(vnt_test::ms(20000))) != std::future_status::ready)
            qFatal("The preview's read of the FIFO %s did not return", qPrintable(path));
        QCOMPARE(read.get(), QStringLiteral("OSError: Not a regular file: ") + path);
    }
};

VNT_TEST_MAIN(TestCoreLocalFiles)
#include "test_core_local_files.moc"
