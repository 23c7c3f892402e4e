// Files that change under their load: cut short, grown, or swapped for a FIFO while they are read, and loads
// cancelled half-way. The process survives, the load ends with one clear message within bounded time, and
// nothing of the file is shown as its data. The changes come from the load's own polls of its cancel, so each
// one lands at a known point inside the load, never before it starts or after it ends.
#include "sources/file_scan.h"
#include "test_common.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sampling.h"
#include "vantoracore/sql.h"
#include "vantoracore/worksheet.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantoracore;

namespace {

// Rows of each generated file: a few hundred MB of text, so every stage of a load takes a while.
constexpr qint64 kTextRows = 4'000'000;
constexpr qint64 kParquetRows = 8'000'000;

// A block of distinct rows, written again and again: the file is made in well under a second.
QByteArray text_rows(const QString& kind, qint64 first, qint64 count) {
    QByteArray out;
    for (qint64 i = first; i < first + count; ++i) {
        const QByteArray n = QByteArray::number(i), half = QByteArray::number(double(i) / 2, 'f', 1);
        if (kind == QLatin1String("json"))
            out += "{\"a\":" + n + ",\"b\":" + half + ",\"c\":\"text value " + n + "\",\"d\":\"2020-01-01\"}\n";
        else {
            const char sep = kind == QLatin1String("tsv") ? '\t' : ',';
            out += n + sep + half + sep + "text value " + n + sep + "2020-01-01\n";
        }
    }
    return out;
}

bool write_text_file(const QString& kind, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (kind != QLatin1String("json")) f.write(kind == QLatin1String("tsv") ? "a\tb\tc\td\n" : "a,b,c,d\n");
    constexpr qint64 kBlockRows = 20'000;
    const QByteArray block = text_rows(kind, 0, kBlockRows);
    for (qint64 r = 0; r < kTextRows; r += kBlockRows)
        if (f.write(block) != block.size()) return false;
    return f.flush();
}

// What a case does to the file when the load polls for the `at`-th time.
enum class Change { None, Cut, Grow, Fifo, Cancel };

struct Poller {
    QString path;
    Change change = Change::None;
    int at = 0;
    qint64 cut_to = 0;
    std::atomic<int> polls{0};
    std::atomic<bool> acted{false};
    std::atomic<qint64> acted_ms{-1};
    QElapsedTimer clock;
    // The change runs on a thread of its own: under a JSON read's lease the writer waits until that read ends,
    // which a wait inside the load's own poll would never let happen.
    std::future<QString> change_done;  // what went wrong with the change, empty when it was made

    bool poll() {
        const int n = ++polls;
        if (change == Change::None || n < at) return false;
        if (n == at) {
            acted_ms = clock.elapsed();
            change_done = std::async(std::launch::async, [this] { return act(); });
            // Where nothing waits, the change is made before the load goes on, as a poll's own change would be.
            change_done.wait_for(std::chrono::milliseconds(200));
            acted = true;
        }
        return change == Change::Cancel && acted;
    }

    // Made: the file's size is what the change leaves, whenever the change could go ahead.
    QString act() const {
        const QByteArray native = QFile::encodeName(path);
        switch (change) {
        case Change::Cut:
            if (::truncate(native.constData(), cut_to) != 0) return QStringLiteral("truncate failed");
            break;
        case Change::Grow: {
            QFile f(path);
            if (!f.open(QIODevice::Append) || f.write(QByteArray(4096, '7') + '\n') != 4097) return QStringLiteral("append failed");
            break;
        }
        case Change::Fifo: {
            const QByteArray fifo = native + ".fifo";
            if (::mkfifo(fifo.constData(), 0600) != 0 || ::rename(fifo.constData(), native.constData()) != 0)
                return QStringLiteral("the FIFO could not take the file's place");
            break;
        }
        case Change::None:
        case Change::Cancel: break;
        }
        return {};
    }
};

// Whether this kernel and file system give read leases at all (a kernel with leases turned off, a file system
// without them): where they do not, JSON loads take the copy's road, which the other cases cover.
bool kernel_gives_leases(const QString& dir) {
    const QByteArray probe = QFile::encodeName(dir + QStringLiteral("/lease-probe"));
    const int fd = ::open(probe.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    ::close(fd);
    ::unlink(probe.constData());
    return ok;
}

// The load on a thread of its own: one that never returns ends the suite with a message instead of waiting for
// the suite's time-out.
OPResult load_bounded(WorksheetManager& m, const QString& path, const std::shared_ptr<Poller>& poller) {
    LoadArgs args{std::make_shared<LocalFileConnConf>(path), std::nullopt, [poller] { return poller->poll(); }};
    poller->clock.start();
    auto f = std::async(std::launch::async, [&m, args] { return m.load(args); });
    if (f.wait_for(std::chrono::milliseconds(vnt_test::ms(120'000))) != std::future_status::ready)
        qFatal("The load of %s did not end", qPrintable(path));
    return f.get();
}

}  // namespace

class TestCoreFileChanges : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    QMap<QString, QString> m_whole;  // kind -> the generated file, never changed; each case loads a copy
    int m_case = 0;

    // A fresh copy of the kind's file (in the kernel: fast).
    QString copy_of(const QString& kind) {
        const QString to = m_tmp.filePath(QStringLiteral("case%1.%2").arg(QString::number(++m_case), kind));
        std::filesystem::copy_file(QFile::encodeName(m_whole.value(kind)).toStdString(), QFile::encodeName(to).toStdString());
        return to;
    }

    static qint64 rows_of(const QString& kind) { return kind == QLatin1String("parquet") ? kParquetRows : kTextRows; }

private Q_SLOTS:
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        QVERIFY(m_tmp.isValid());
        for (const QString& kind : {QStringLiteral("csv"), QStringLiteral("tsv"), QStringLiteral("json")}) {
            const QString path = m_tmp.filePath(QStringLiteral("whole.") + kind);
            QVERIFY(write_text_file(kind, path));
            m_whole[kind] = path;
        }
        const QString parquet = m_tmp.filePath(QStringLiteral("whole.parquet"));
        auto lease = engine_glbl().connect();
        lease.execute({QStringLiteral("COPY (SELECT range AS a, range / 2 AS b, 'text value ' || range AS c, DATE '2020-01-01' AS d "
                                      "FROM range(%1)) TO %2 (FORMAT parquet)")
                           .arg(QString::number(kParquetRows), sql::literal(parquet)),
                       {}});
        m_whole[QStringLiteral("parquet")] = parquet;
    }

    void changed_under_load_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("at");         // the poll of the load's cancel at which the file changes
        QTest::addColumn<double>("cut_to");  // the share of the file left by a cut
        for (const QString& kind : {QStringLiteral("csv"), QStringLiteral("tsv"), QStringLiteral("json"), QStringLiteral("parquet")}) {
            const QByteArray k = kind.toUtf8();
            QTest::newRow(k + " unchanged loads whole") << kind << int(Change::None) << 0 << 1.0;
            // From the first poll (the checks and scans beside the engine's create) to well inside the create (the
            // smallest of these loads polls some 20 times).
            for (int at : {1, 4, 12})
                QTest::newRow(k + " cut to a third at poll " + QByteArray::number(at)) << kind << int(Change::Cut) << at << 0.337;
            QTest::newRow(k + " cut to nothing at poll 3") << kind << int(Change::Cut) << 3 << 0.0;
            QTest::newRow(k + " cut near its end at poll 8") << kind << int(Change::Cut) << 8 << 0.97;
            QTest::newRow(k + " grown at poll 8") << kind << int(Change::Grow) << 8 << 1.0;
            for (int at : {1, 10})
                QTest::newRow(k + " swapped for a FIFO at poll " + QByteArray::number(at)) << kind << int(Change::Fifo) << at << 1.0;
        }
    }

    void changed_under_load() {
        QFETCH(QString, kind);
        QFETCH(int, change);
        QFETCH(int, at);
        QFETCH(double, cut_to);
        const QString path = copy_of(kind);
        auto poller = std::make_shared<Poller>();
        poller->path = path;
        poller->change = Change(change);
        poller->at = at;
        poller->cut_to = qint64(double(QFileInfo(path).size()) * cut_to);
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager m({}, all);
        const OPResult r = load_bounded(m, path, poller);
        if (poller->change == Change::None) {
            QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
            QCOMPARE(m.ws()->df().row_count(), rows_of(kind));
            QCOMPARE(m.ws()->df().columns(), QStringList({"a", "b", "c", "d"}));
            return;
        }
        QVERIFY2(poller->acted, qPrintable(QStringLiteral("the load polled only %1 times").arg(poller->polls.load())));
        // A writer waiting on a JSON read's lease goes on once that read ends, never later than the load.
        QVERIFY(poller->change_done.wait_for(std::chrono::milliseconds(vnt_test::ms(10'000))) == std::future_status::ready);
        QCOMPARE(poller->change_done.get(), QString());
        if (kind == QLatin1String("json") && r.success) {
            // The change waited for the read: the load holds the file as it was, whole.
            QVERIFY(Change(change) != Change::Fifo);
            qInfo("the change waited for the read (%lld ms into the load): loaded whole", poller->acted_ms.load());
            QCOMPARE(m.ws()->df().row_count(), rows_of(kind));
            return;
        }
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()),
                 QStringLiteral("Could not read %1: %2 changed while it was read").arg(path, QFileInfo(path).fileName()));
        QVERIFY(!m.ws()->df().is_valid());
    }

    // The lease a JSON read holds: a writer (truncate, open for appending) waits while it is held and goes on once
    // it goes; no lease where the file is open for writing already or a read could outlast the kernel's break time.
    void a_lease_holds_writers_until_it_goes() {
        if (!kernel_gives_leases(m_tmp.path())) QSKIP("this kernel gives no read leases on this file system");
        const QString path = m_tmp.filePath(QStringLiteral("leased.json"));
        const QByteArray text = text_rows(QStringLiteral("json"), 0, 1000);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(text), text.size());
        }
        detail::HeldFile held(path);
        auto lease = detail::ReadLease::take(held, 1);
        QVERIFY(lease);
        QVERIFY(lease->read_path().startsWith(QLatin1String("/proc/self/fd/")));
        auto cut = std::async(std::launch::async, [&] { return ::truncate(QFile::encodeName(path).constData(), 10); });
        auto grow = std::async(std::launch::async, [&] {
            QFile f(path);
            return f.open(QIODevice::Append) && f.write("{}\n") == 3;
        });
        QVERIFY(cut.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout);
        QVERIFY(grow.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout);
        QFile through(lease->read_path());
        QVERIFY(through.open(QIODevice::ReadOnly));
        QCOMPARE(through.readAll(), text);
        QVERIFY(!held.changed());
        lease.reset();
        QVERIFY(cut.wait_for(std::chrono::milliseconds(vnt_test::ms(10'000))) == std::future_status::ready);
        QVERIFY(grow.wait_for(std::chrono::milliseconds(vnt_test::ms(10'000))) == std::future_status::ready);
        QCOMPARE(cut.get(), 0);
        QVERIFY(grow.get());
        QVERIFY(held.changed());

        // Open for writing elsewhere: no lease (the load copies such a file).
        detail::HeldFile again(path);
        {
            QFile writer(path);
            QVERIFY(writer.open(QIODevice::ReadWrite));
            QVERIFY(!detail::ReadLease::take(again, 16));
        }
        QVERIFY(detail::ReadLease::take(again, 16));

        // A file whose read on one thread could outlast the break time (a sparse one: no bytes written).
        const QString big = m_tmp.filePath(QStringLiteral("sparse.json"));
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(4) << 30));
        }
        detail::HeldFile sparse(big);
        QVERIFY(!detail::ReadLease::take(sparse, 1));
        QVERIFY(detail::ReadLease::take(sparse, 64));
    }

    // The engine's texts about a JSON file name the file, never a descriptor's path or a private copy's: read
    // under a lease, and copied (open for writing elsewhere, so no lease).
    void a_json_read_names_its_file_data() {
        QTest::addColumn<bool>("held_for_writing");
        QTest::newRow("leased") << false;
        QTest::newRow("copied") << true;
    }
    void a_json_read_names_its_file() {
        QFETCH(bool, held_for_writing);
        const QString path = m_tmp.filePath(QStringLiteral("malformed-%1.json").arg(int(held_for_writing)));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text_rows(QStringLiteral("json"), 0, 100) + "{\"a\": ]\n");
        if (!held_for_writing) f.close();
        else QVERIFY(f.flush());
        WorksheetManager m;
        const OPResult r = load_bounded(m, path, std::make_shared<Poller>());
        QVERIFY(!r.success);
        const QString said = r.msg.value_or(QString()) + QLatin1Char('|') + r.details.value_or(QString());
        QVERIFY2(!said.contains(QLatin1String("/proc/self/fd")), qPrintable(said));
        QVERIFY2(r.details.value_or(QString()).contains(path), qPrintable(said));
    }

    // A FIFO where the file was before the load: refused at once, never opened for good.
    void fifo_before_load() {
        const QString path = m_tmp.filePath(QStringLiteral("pipe.csv"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        WorksheetManager m;
        const OPResult r = load_bounded(m, path, std::make_shared<Poller>());
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("Could not read %1: it is not a regular file").arg(path));
    }

    // Cancel ends a JSON-lines load within a second wherever it comes, the engine's reader included.
    void cancel_json_lines_data() {
        QTest::addColumn<int>("at");
        for (int at : {1, 3, 6, 10, 14}) QTest::newRow(QByteArray("cancel at poll ") + QByteArray::number(at)) << at;
    }

    void cancel_json_lines() {
        QFETCH(int, at);
        auto poller = std::make_shared<Poller>();
        poller->path = m_whole.value(QStringLiteral("json"));
        poller->change = Change::Cancel;
        poller->at = at;
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager m({}, all);
        const OPResult r = load_bounded(m, poller->path, poller);
        const qint64 ended = poller->clock.elapsed();
        QVERIFY2(poller->acted, qPrintable(QStringLiteral("the load polled only %1 times").arg(poller->polls.load())));
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("Could not read %1: the load was cancelled").arg(poller->path));
        QVERIFY2(ended - poller->acted_ms < vnt_test::ms(1000), qPrintable(QString::number(ended - poller->acted_ms)));
        QVERIFY(!m.ws()->df().is_valid());
    }

    // Records nested past the typed reader's depth are read as JSON objects, in stages of their own. A cancel ends
    // such a load promptly wherever it comes, on the file's first load in the process and on later ones (the file
    // in the page cache then: the snapshot and the nesting scan are over before the cancel's poll).
    void cancel_deep_json_data() {
        QTest::addColumn<int>("at");
        for (int at : {1, 10, 60, 200, 400, 800, 1100}) QTest::newRow(QByteArray("cancel at poll ") + QByteArray::number(at)) << at;
    }

    void cancel_deep_json() {
        QFETCH(int, at);
        const QString path = m_tmp.filePath(QStringLiteral("deep.json"));
        if (!QFileInfo::exists(path)) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray deep = QByteArray("[").repeated(1100) + "1" + QByteArray("]").repeated(1100);
            QByteArray block;
            for (int i = 0; i < 2000; ++i)
                block += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"row " + QByteArray::number(i) + "\",\"d\":" + deep + "}\n";
            for (int r = 0; r < 40; ++r) QCOMPARE(f.write(block), block.size());
        }
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        for (int load = 1; load <= 2; ++load) {
            auto poller = std::make_shared<Poller>();
            poller->path = path;
            poller->change = Change::Cancel;
            poller->at = at;
            WorksheetManager m({}, all);
            const OPResult r = load_bounded(m, path, poller);
            const qint64 ended = poller->clock.elapsed();
            if (!poller->acted) {
                // The load ended before that poll: it read the file whole.
                QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
                qInfo("load %d: read whole after %d polls in %lld ms", load, poller->polls.load(), ended);
                continue;
            }
            qInfo("load %d: cancelled at poll %d (%lld ms), ended %lld ms later", load, at, poller->acted_ms.load(),
                  ended - poller->acted_ms);
            QVERIFY(!r.success);
            QCOMPARE(r.msg.value_or(QString()), QStringLiteral("Could not read %1: the load was cancelled").arg(path));
            // A bound for hangs and cancels left to the end of a stage (seconds), not a speed target.
            QVERIFY2(ended - poller->acted_ms < vnt_test::ms(1500), qPrintable(QString::number(ended - poller->acted_ms)));
            QVERIFY(!m.ws()->df().is_valid());
        }
    }
};

VNT_TEST_MAIN(TestCoreFileChanges)
#include "test_core_file_changes.moc"
