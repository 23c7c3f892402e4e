// The file- and text-reader fuzz harnesses' entry point over their seed corpora (tests/fuzz/corpus_json,
// _xlsx, _vnt, _conf, _autoconf, _dp), so a regression in a reader shows in the normal run.
#include "test_common.h"
#include "corpus_files.h"
#include "fuzz/fuzz_readers.h"

#include "vantoracore/init.h"

#include <QDir>
#include <QFile>

using vnt_test::corpus_files;

class TestCoreFuzzReaders : public QObject {
    Q_OBJECT
    static QStringList kinds() {
        return {QStringLiteral("json"), QStringLiteral("xlsx"), QStringLiteral("vnt"),
                QStringLiteral("conf"), QStringLiteral("autoconf"), QStringLiteral("dp")};
    }

private Q_SLOTS:
    void initTestCase() { vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora")); }

    void corpus_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        for (const QString& kind : kinds())
            for (const QString& p : corpus_files(kind)) QTest::newRow(qPrintable(kind + u'/' + QFileInfo(p).fileName())) << kind << p;
    }
    void corpus() {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        const vnt_fuzz::ReadResult r = vnt_fuzz::check_reader(kind, vnt_test::read_bytes(path));
        QVERIFY2(r.problem.isEmpty(), qPrintable(r.problem));
    }

    // The seeds reach past the first checks: most of each kind open as worksheets.
    void corpus_mostly_loads() {
        for (const QString& kind : kinds()) {
            const QStringList files = corpus_files(kind);
            QVERIFY(files.size() >= 3);
            int loaded = 0;
            for (const QString& p : files) loaded += vnt_fuzz::check_reader(kind, vnt_test::read_bytes(p)).loaded ? 1 : 0;
            QVERIFY2(loaded * 2 >= files.size(), qPrintable(QStringLiteral("%1: %2 of %3 loaded").arg(kind).arg(loaded).arg(files.size())));
        }
    }
};

VNT_TEST_MAIN(TestCoreFuzzReaders)
#include "test_core_fuzz_readers.moc"
