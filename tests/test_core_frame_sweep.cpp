// Frame files a crashed process left in the frames folder go when the engine opens; files another process's
// engine holds open, files just made, and anything that is not a frame file stay.
#include "frame/frame_files.h"
#include "test_common.h"
#include "vantoracore/engine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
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
        QVERIFY(child.waitForStarted(vnt_test::ms(30000)));
        QVERIFY2(child.waitForReadyRead(vnt_test::ms(60000)), child.readAllStandardError().constData());
        QCOMPARE(child.readLine().trimmed(), QByteArray("held"));
        QVERIFY(age(file));
        if (QFile::exists(file + QStringLiteral(".wal"))) QVERIFY(age(file + QStringLiteral(".wal")));
        QCOMPARE(detail::sweep_unused_frame_files(folder()), 0);
        QVERIFY(QFile::exists(file));
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(vnt_test::ms(30000)));
        QCOMPARE(child.exitCode(), 0);
        // Closed cleanly, it is a left file like any other.
        QVERIFY(age(file));
        if (QFile::exists(file + QStringLiteral(".wal"))) QVERIFY(age(file + QStringLiteral(".wal")));
        QCOMPARE(detail::sweep_unused_frame_files(folder()), 1);
        QVERIFY(!QFile::exists(file));
        QVERIFY(!QFile::exists(file + QStringLiteral(".wal")));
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
    QCoreApplication app(argc, argv);
    TestCoreFrameSweep t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_core_frame_sweep.moc"
