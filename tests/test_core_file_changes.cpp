// Files that change under their load: cut short, grown, or swapped for a FIFO while they are read, and loads
// cancelled half-way. The process survives, the load ends with one clear message within bounded time, and
// nothing of the file is shown as its data. The changes come from the load's own polls of its cancel, so each
// one lands at a known point inside the load, never before it starts or after it ends.
#include "one_cpu.h"
#include "sources/file_scan.h"
#include "test_common.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sampling.h"
#include "vantoracore/sql.h"
#include "vantoracore/step.h"
#include "vantoracore/text_encoding.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sched.h>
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
// NonBlockingOpen: an open for writing with O_NONBLOCK (GNU truncate's), which a read lease refuses at once.
// AppendRecord: one more whole JSON record at the end (the file stays one a load reads).
enum class Change { None, Cut, Grow, Fifo, Cancel, NonBlockingOpen, AppendRecord };

struct Poller {
    QString path;
    Change change = Change::None;
    int at = 0;
    qint64 at_ms = -1;  // when not negative: the first poll this many ms into the load, in place of `at`
    std::atomic<bool> started{false};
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
        if (change == Change::None || (at_ms < 0 && n < at) || (at_ms >= 0 && clock.elapsed() < at_ms)) return false;
        if (at_ms < 0 ? n == at : !started.exchange(true)) {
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
        case Change::AppendRecord: {
            QFile f(path);
            const QByteArray record = "{\"a\":-1,\"b\":-0.5,\"c\":\"appended\",\"d\":\"2020-01-02\"}\n";
            if (!f.open(QIODevice::Append) || f.write(record) != record.size()) return QStringLiteral("append failed");
            break;
        }
        case Change::Fifo: {
            const QByteArray fifo = native + ".fifo";
            if (::mkfifo(fifo.constData(), 0600) != 0 || ::rename(fifo.constData(), native.constData()) != 0)
                return QStringLiteral("the FIFO could not take the file's place");
            break;
        }
        case Change::NonBlockingOpen: {
            const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                return QStringLiteral("the open for writing was not refused");
            }
            if (errno != EAGAIN) return QStringLiteral("the open for writing failed: ") + QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        case Change::None:
        case Change::Cancel: break;
        }
        return {};
    }
};

// JSON lines of `count` records, record `odd_at` (from 0) replaced by `odd` (none when negative); written in
// blocks, so a file of tens of MB is made in well under a second.
bool write_json_lines(const QString& path, qint64 count, qint64 odd_at, const QByteArray& odd) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    constexpr qint64 kBlock = 10'000;
    QByteArray block;
    for (qint64 i = 0; i < kBlock; ++i) block += "{\"id\":" + QByteArray::number(i) + ",\"city\":\"Bern\",\"v\":1.5}\n";
    const auto write_lines = [&](qint64 n) {
        for (; n >= kBlock; n -= kBlock)
            if (f.write(block) != block.size()) return false;
        qsizetype at = 0;
        for (qint64 k = 0; k < n; ++k) at = block.indexOf('\n', at) + 1;
        return f.write(block.left(at)) == at;
    };
    if (odd_at < 0) return write_lines(count) && f.flush();
    return write_lines(odd_at) && f.write(odd + '\n') == odd.size() + 1 && write_lines(count - odd_at - 1) && f.flush();
}

using vnt_test::OnOneCpu;

int thread_count() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Waits until the process has at most `count` threads; false when it still has more after `ms`.
bool threads_back_to(int count, int ms) {
    QElapsedTimer t;
    t.start();
    while (thread_count() > count) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(20);
    }
    return true;
}

// Where a lease's readers go in these cases: a file in the suite's folder.
detail::CopyPlace copy_place_in(const QString& dir) {
    auto folder = std::make_shared<QTemporaryDir>(dir + QStringLiteral("/moved-XXXXXX"));
    return {folder->filePath(QStringLiteral("copy.json")), folder};
}

std::shared_ptr<LocalFileConnConf> load_conf(const Worksheet& ws) {
    const Step load = ws.step_list().at(0);
    return std::dynamic_pointer_cast<LocalFileConnConf>(load.step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>());
}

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
        // How the load ended tells a load cut short by something else from one that polled less than the case needs.
        QVERIFY2(poller->acted, qPrintable(QStringLiteral("the load polled only %1 times and ended in %2 ms: %3")
                                               .arg(QString::number(poller->polls.load()), QString::number(poller->clock.elapsed()),
                                                    r.success ? QStringLiteral("loaded") : r.msg.value_or(QString()) + QStringLiteral(" | ") + r.details.value_or(QString()))));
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

        // A file whose read on one thread could outlast the break time (a sparse one: no bytes written), and on
        // two it could not: a lease for many threads only where the process may run on as many CPUs (never on
        // one, whatever the engine's count of threads).
        const QString big = m_tmp.filePath(QStringLiteral("sparse.json"));
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(2) << 30));
        }
        detail::HeldFile sparse(big);
        QVERIFY(!detail::ReadLease::take(sparse, 1));
        if (detail::usable_cpus() >= 2) QVERIFY(detail::ReadLease::take(sparse, 64));
        {
            cpu_set_t was, one;
            QCOMPARE(::sched_getaffinity(0, sizeof was, &was), 0);
            CPU_ZERO(&one);
            CPU_SET(std::max(0, ::sched_getcpu()), &one);
            QCOMPARE(::sched_setaffinity(0, sizeof one, &one), 0);
            QCOMPARE(detail::usable_cpus() <= 1.0, true);
            const bool leased = bool(detail::ReadLease::take(sparse, 64));
            QCOMPARE(::sched_setaffinity(0, sizeof was, &was), 0);
            QVERIFY(!leased);
        }
    }

    // A watched lease moves its readers when a writer comes: the file is copied while the writer waits, every
    // descriptor of the process on the file (a reader's, the held file's, the lease's own) then reads the copy at
    // the offset it had, and the writer goes on. A reader never sees the file cut short: it reads on, the same
    // bytes. With no writer nothing moves; an open with O_NONBLOCK is refused at once, and its break moves the
    // readers all the same.
    void a_lease_moves_its_readers_when_a_writer_comes_data() {
        QTest::addColumn<int>("change");
        QTest::newRow("no writer") << int(Change::None);
        QTest::newRow("a truncate, which waits") << int(Change::Cut);
        QTest::newRow("an open with O_NONBLOCK, refused") << int(Change::NonBlockingOpen);
    }
    void a_lease_moves_its_readers_when_a_writer_comes() {
        if (!kernel_gives_leases(m_tmp.path())) QSKIP("this kernel gives no read leases on this file system");
        QFETCH(int, change);
        const QString path = m_tmp.filePath(QStringLiteral("watched-%1.json").arg(++m_case));
        const QByteArray text = text_rows(QStringLiteral("json"), 0, 20'000);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(text), text.size());
        }
        detail::HeldFile held(path);
        // Another load's hold on the same file (a preview beside a worksheet's load), which this lease is not for.
        detail::HeldFile beside(path);
        const QString dir = m_tmp.path();
        auto lease = detail::ReadLease::take(held, 1, [dir] { return copy_place_in(dir); });
        QVERIFY(lease);
        const auto moved = lease->moved();
        // A reader part-way through the file, as the engine's is.
        QFile reader(lease->read_path());
        QVERIFY(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        constexpr qint64 kHalf = 300'000;
        QCOMPARE(reader.read(kHalf), text.left(kHalf));
        Poller writer;
        writer.path = path;
        writer.change = Change(change);
        auto done = std::async(std::launch::async, [&writer] { return writer.act(); });
        QElapsedTimer since;
        since.start();
        while (!moved->load() && since.elapsed() < vnt_test::ms(writer.change == Change::None ? 300 : 5000)) QThread::msleep(10);
        QCOMPARE(moved->load(), writer.change != Change::None);
        QVERIFY(done.wait_for(std::chrono::milliseconds(vnt_test::ms(5000))) == std::future_status::ready);
        QCOMPARE(done.get(), QString());
        QCOMPARE(QFileInfo(path).size(), writer.change == Change::Cut ? qint64(0) : qint64(text.size()));
        // The reader goes on where it was, over the bytes the file had; so does a reader that opens the lease's
        // path now, and the held file's.
        QCOMPARE(reader.readAll(), text.mid(kHalf));
        QFile again(lease->read_path());
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), text);
        QFile through_held(held.read_path());
        QVERIFY(through_held.open(QIODevice::ReadOnly));
        QCOMPARE(through_held.readAll(), text);
        // What the load checks: the user's file itself, once the readers moved; a refused writer changed nothing.
        QCOMPARE(held.moved()->load(), writer.change != Change::None);
        QCOMPARE(held.changed(), writer.change == Change::Cut);
        // The other hold was moved with the rest, unasked: it reads the same bytes, and tells a change by the file too.
        QFile through_beside(beside.read_path());
        QVERIFY(through_beside.open(QIODevice::ReadOnly));
        QCOMPARE(through_beside.readAll(), text);
        QCOMPARE(beside.changed(), writer.change == Change::Cut);
    }

    // A read whose writer comes while it runs never outlasts its lease: the engine's reads at one CPU's pace
    // (seconds for this file), a writer that comes as the read starts or during it. The writer goes on once the
    // file is copied for the read, the load ends soon after with the change, and the read, moved to the copy,
    // goes on to its end and leaves no thread behind (the process can exit); a read a cancel left to finish is
    // moved the same way.
    void a_read_that_would_outlast_its_lease_moves_data() {
        QTest::addColumn<int>("change");
        // The load's first poll, before the engine's read; or the first 300 ms in, inside that read (some 4 s).
        QTest::addColumn<bool>("during_the_read");
        QTest::newRow("truncated as the read starts") << int(Change::Cut) << false;
        QTest::newRow("truncated during the read") << int(Change::Cut) << true;
        QTest::newRow("truncated after a cancel left the read") << int(Change::Cancel) << true;
    }
    void a_read_that_would_outlast_its_lease_moves() {
        if (!kernel_gives_leases(m_tmp.path())) QSKIP("this kernel gives no read leases on this file system");
        QFETCH(int, change);
        QFETCH(bool, during_the_read);
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        {
            // Whatever a first load starts for good (the engine's watch of cancels) is in the count from here.
            WorksheetManager warm({}, all);
            const QString small = m_tmp.filePath(QStringLiteral("warm-%1.json").arg(++m_case));
            QVERIFY(write_json_lines(small, 100, -1, {}));
            QVERIFY(load_bounded(warm, small, std::make_shared<Poller>()).success);
        }
        const int threads_before = thread_count();
        const QString path = copy_of(QStringLiteral("json"));
        const qint64 size = QFileInfo(path).size();
        auto poller = std::make_shared<Poller>();
        poller->path = path;
        poller->change = Change(change);
        poller->at = 1;
        if (during_the_read) poller->at_ms = 300;
        poller->cut_to = size / 2;
        OPResult r;
        int threads_as_the_writer_went_on = 0;
        {
            OnOneCpu slow;
            WorksheetManager m({}, all);
            r = load_bounded(m, path, poller);
            const qint64 ended = poller->clock.elapsed();
            // A cancelled read runs on over its own thread: a quit now must know (it leaves without waiting for it).
            if (poller->change == Change::Cancel && thread_count() > threads_before)
                QVERIFY(vantoracore::reads_left_running());
            QVERIFY(!m.ws()->df().is_valid());
            // How the load ended tells a load cut short by something else from one that polled less than the case needs.
        QVERIFY2(poller->acted, qPrintable(QStringLiteral("the load polled only %1 times and ended in %2 ms: %3")
                                               .arg(QString::number(poller->polls.load()), QString::number(poller->clock.elapsed()),
                                                    r.success ? QStringLiteral("loaded") : r.msg.value_or(QString()) + QStringLiteral(" | ") + r.details.value_or(QString()))));
            if (poller->change == Change::Cancel) {
                QElapsedTimer waited;
                waited.start();
                auto cut = std::async(std::launch::async, [&] { return ::truncate(QFile::encodeName(path).constData(), size / 2); });
                QVERIFY(cut.wait_for(std::chrono::milliseconds(vnt_test::ms(10'000))) == std::future_status::ready);
                QCOMPARE(cut.get(), 0);
                qInfo("the truncate after the cancel waited %lld ms", waited.elapsed());
            } else {
                qInfo("the writer came %lld ms into the load, which ended %lld ms later", poller->acted_ms.load(), ended - poller->acted_ms);
                QVERIFY(poller->change_done.wait_for(std::chrono::milliseconds(vnt_test::ms(10'000))) == std::future_status::ready);
                QCOMPARE(poller->change_done.get(), QString());
            }
            threads_as_the_writer_went_on = thread_count();
        }
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()),
                 poller->change == Change::Cancel
                     ? QStringLiteral("Could not read %1: the load was cancelled").arg(path)
                     : QStringLiteral("Could not read %1: %2 changed while it was read").arg(path, QFileInfo(path).fileName()));
        QCOMPARE(QFileInfo(path).size(), size / 2);
        // The writer went on while the engine's read still ran (over the copy), never after its end (a writer that
        // comes as the read starts may end the load before the engine reads) ...
        // (On a busy machine the copy, on the read's one CPU, may end only after the read did: then the writer went
        // on with the read's end, which this case cannot tell from waiting for it, and says so.)
        if (during_the_read) {
            if (threads_as_the_writer_went_on > threads_before)
                qInfo("the writer went on while the read still ran");
            else
                qInfo("the read had ended when the writer went on (%d threads, %d before): too busy a machine to see the move",
                      threads_as_the_writer_went_on, threads_before);
        }
        // ... and the moved read ends (a read that spins never would), and its thread with it.
        QVERIFY2(threads_back_to(threads_before, vnt_test::ms(20'000)),
                 qPrintable(QStringLiteral("%1 threads, %2 before").arg(thread_count()).arg(threads_before)));
        QVERIFY(!vantoracore::reads_left_running());
        QFile::remove(path);
    }

    // A writer that broke the lease and went away having changed nothing (an open with O_NONBLOCK, refused at
    // once: GNU truncate's) leaves the file as it was, same file, size and time: the load goes on over the copy its
    // readers were moved to, the same bytes, and ends loaded whole, wherever the break came (the nesting scan
    // before the engine's read, or inside that read).
    void a_lease_break_that_changed_nothing_keeps_the_load_data() {
        QTest::addColumn<bool>("during_the_read");
        QTest::newRow("refused as the load starts") << false;
        QTest::newRow("refused during the read") << true;
    }
    void a_lease_break_that_changed_nothing_keeps_the_load() {
        if (!kernel_gives_leases(m_tmp.path())) QSKIP("this kernel gives no read leases on this file system");
        QFETCH(bool, during_the_read);
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        const QString path = copy_of(QStringLiteral("json"));
        const qint64 size = QFileInfo(path).size();
        auto poller = std::make_shared<Poller>();
        poller->path = path;
        poller->change = Change::NonBlockingOpen;
        poller->at = 1;
        if (during_the_read) poller->at_ms = 300;
        OPResult r;
        qint64 rows = -1;
        QStringList cols;
        {
            OnOneCpu slow;
            WorksheetManager m({}, all);
            r = load_bounded(m, path, poller);
            if (r.success) {
                rows = m.ws()->df().row_count();
                cols = m.ws()->df().columns();
            }
        }
        QVERIFY2(poller->acted, qPrintable(QStringLiteral("the load polled only %1 times").arg(poller->polls.load())));
        QVERIFY(poller->change_done.wait_for(std::chrono::milliseconds(vnt_test::ms(10'000))) == std::future_status::ready);
        QCOMPARE(poller->change_done.get(), QString());
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QCOMPARE(rows, kTextRows);
        QCOMPARE(cols, QStringList({"a", "b", "c", "d"}));
        QCOMPARE(QFileInfo(path).size(), size);
        QTRY_VERIFY_WITH_TIMEOUT(!vantoracore::reads_left_running(), 20'000);
        QFile::remove(path);
    }

    // A load of a file whose last load ended as changed (a writer came during its read and changed it: an append, a
    // truncate at a line's end, both waiting for the copy), as cancelled, or loaded after a writer that was refused
    // (O_NONBLOCK, as GNU truncate opens): whatever that load left (its read running on over the copy, that read's
    // connection, lease and copy) holds nothing the next loads need. The next two loads of the same file end loaded,
    // with the rows the file has then, both while that read still runs and after it ended.
    void a_load_after_a_changed_load_of_the_same_file_completes_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("after_the_left_read");
        for (const bool after : {false, true}) {
            const QByteArray when = after ? ", loaded again once its read ended" : ", loaded again at once";
            QTest::newRow("a record appended during the read" + when) << int(Change::AppendRecord) << after;
            QTest::newRow("truncated at a line's end during the read" + when) << int(Change::Cut) << after;
            QTest::newRow("a non-blocking writer refused during the read" + when) << int(Change::NonBlockingOpen) << after;
            QTest::newRow("cancelled during the read" + when) << int(Change::Cancel) << after;
        }
    }
    void a_load_after_a_changed_load_of_the_same_file_completes() {
        if (!kernel_gives_leases(m_tmp.path())) QSKIP("this kernel gives no read leases on this file system");
        QFETCH(int, change);
        QFETCH(bool, after_the_left_read);
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        const QString path = copy_of(QStringLiteral("json"));
        auto poller = std::make_shared<Poller>();
        poller->path = path;
        poller->change = Change(change);
        poller->at = 1;
        poller->at_ms = 300;
        // The file is written in blocks of 20,000 whole records: a cut at a block's end leaves whole records.
        constexpr qint64 kKeptRows = 2'000'000;
        poller->cut_to = qint64(text_rows(QStringLiteral("json"), 0, 20'000).size()) * (kKeptRows / 20'000);
        const qint64 rows_then = poller->change == Change::AppendRecord ? kTextRows + 1
                                 : poller->change == Change::Cut        ? kKeptRows
                                                                        : kTextRows;
        {
            OnOneCpu slow;
            WorksheetManager first({}, all);
            const OPResult r = load_bounded(first, path, poller);
            QVERIFY2(poller->acted, qPrintable(QStringLiteral("the load polled only %1 times").arg(poller->polls.load())));
            if (poller->change == Change::NonBlockingOpen) {
                // A writer refused changed nothing: this load is the file's.
                QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
                QCOMPARE(first.ws()->df().row_count(), kTextRows);
            } else {
                if (r.success) QSKIP("the read ended before the change came: too busy a machine for this case");
                QCOMPARE(r.msg.value_or(QString()),
                         poller->change == Change::Cancel
                             ? QStringLiteral("Could not read %1: the load was cancelled").arg(path)
                             : QStringLiteral("Could not read %1: %2 changed while it was read").arg(path, QFileInfo(path).fileName()));
            }
        }
        if (poller->change != Change::Cancel) {
            QVERIFY(poller->change_done.wait_for(std::chrono::milliseconds(vnt_test::ms(10'000))) == std::future_status::ready);
            QCOMPARE(poller->change_done.get(), QString());
        }
        if (after_the_left_read) QTRY_VERIFY_WITH_TIMEOUT(!vantoracore::reads_left_running(), 30'000);
        for (int again = 1; again <= 2; ++again) {
            WorksheetManager next({}, all);
            const OPResult r = load_bounded(next, path, std::make_shared<Poller>());
            QVERIFY2(r.success, qPrintable(QStringLiteral("load %1 after: ").arg(again) + r.msg.value_or("") + " | " + r.details.value_or("")));
            QCOMPARE(next.ws()->df().row_count(), rows_then);
            QCOMPARE(next.ws()->df().columns(), QStringList({"a", "b", "c", "d"}));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!vantoracore::reads_left_running(), 30'000);
        QFile::remove(path);
    }

    // Two loads of one file at once (a preview beside a worksheet's load), each under its own lease, and a writer
    // during their reads: breaking one lease moves the other load's descriptors too. Each ends as the file says: a
    // writer refused (O_NONBLOCK) leaves both loaded whole; an append ends a load as changed unless that load was
    // over before it came. A load after them reads the file as it is then.
    void two_loads_of_one_file_and_a_writer_then_a_load_data() {
        QTest::addColumn<int>("change");
        QTest::newRow("a record appended during both reads") << int(Change::AppendRecord);
        QTest::newRow("a non-blocking writer refused during both reads") << int(Change::NonBlockingOpen);
    }
    void two_loads_of_one_file_and_a_writer_then_a_load() {
        if (!kernel_gives_leases(m_tmp.path())) QSKIP("this kernel gives no read leases on this file system");
        QFETCH(int, change);
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        const QString path = copy_of(QStringLiteral("json"));
        const QString changed = QStringLiteral("Could not read %1: %2 changed while it was read").arg(path, QFileInfo(path).fileName());
        auto poller = std::make_shared<Poller>();
        poller->path = path;
        poller->change = Change(change);
        poller->at = 1;
        poller->at_ms = 300;
        {
            OnOneCpu slow;
            WorksheetManager beside({}, all), first({}, all);
            auto other = std::async(std::launch::async, [&] { return load_bounded(beside, path, std::make_shared<Poller>()); });
            const OPResult r = load_bounded(first, path, poller);
            QVERIFY(other.wait_for(std::chrono::milliseconds(vnt_test::ms(120'000))) == std::future_status::ready);
            const OPResult o = other.get();
            QVERIFY2(poller->acted, qPrintable(QStringLiteral("the load polled only %1 times").arg(poller->polls.load())));
            if (poller->change == Change::NonBlockingOpen) {
                for (const OPResult* each : {&r, &o})
                    QVERIFY2(each->success, qPrintable(each->msg.value_or("") + " | " + each->details.value_or("")));
                QCOMPARE(first.ws()->df().row_count(), kTextRows);
                QCOMPARE(beside.ws()->df().row_count(), kTextRows);
            } else {
                if (r.success) QSKIP("the read ended before the change came: too busy a machine for this case");
                QCOMPARE(r.msg.value_or(QString()), changed);
                // The load beside it may have ended before the writer came: then it holds the file as it was.
                if (o.success)
                    QCOMPARE(beside.ws()->df().row_count(), kTextRows);
                else
                    QCOMPARE(o.msg.value_or(QString()), changed);
            }
        }
        QVERIFY(poller->change_done.wait_for(std::chrono::milliseconds(vnt_test::ms(10'000))) == std::future_status::ready);
        QCOMPARE(poller->change_done.get(), QString());
        WorksheetManager next({}, all);
        const OPResult r = load_bounded(next, path, std::make_shared<Poller>());
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QCOMPARE(next.ws()->df().row_count(), kTextRows + (poller->change == Change::AppendRecord ? 1 : 0));
        QTRY_VERIFY_WITH_TIMEOUT(!vantoracore::reads_left_running(), 30'000);
        QFile::remove(path);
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

    // A JSON-lines file valid UTF-8 but for one Windows-1252 byte reads as Windows-1252 wherever the byte lies and
    // whatever the engine's reader says of it: past its first buffers (16 MiB into a file of more than 32 MiB) it
    // names another fault in another line. Leased, and copied (open for writing elsewhere, so no lease).
    void a_json_file_not_utf8_throughout_reads_as_windows_1252_data() {
        QTest::addColumn<qint64>("records");
        QTest::addColumn<qint64>("odd_at");
        QTest::addColumn<bool>("held_for_writing");
        for (const bool held : {false, true}) {
            const QByteArray road = held ? " (copied)" : " (leased)";
            QTest::newRow("in the first record" + road) << qint64(5000) << qint64(0) << held;
            QTest::newRow("in the last record of a short file" + road) << qint64(5000) << qint64(4999) << held;
            QTest::newRow("20 MB into a 35 MB file" + road) << qint64(1'050'000) << qint64(600'000) << held;
            QTest::newRow("in the last record of a 35 MB file" + road) << qint64(1'050'000) << qint64(1'049'999) << held;
        }
    }
    void a_json_file_not_utf8_throughout_reads_as_windows_1252() {
        QFETCH(qint64, records);
        QFETCH(qint64, odd_at);
        QFETCH(bool, held_for_writing);
        const QString path = m_tmp.filePath(QStringLiteral("zurich-%1.json").arg(++m_case));
        QVERIFY(write_json_lines(path, records, odd_at, "{\"id\":-1,\"city\":\"Z\xFCrich\",\"v\":2.5}"));
        QFile writer(path);
        if (held_for_writing) QVERIFY(writer.open(QIODevice::ReadWrite));
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        WorksheetManager m({}, all);
        const OPResult r = load_bounded(m, path, std::make_shared<Poller>());
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.row_count(), records);
        QCOMPARE(df.columns(), QStringList({"id", "city", "v"}));
        QCOMPARE(df.value_text(odd_at, 1), QStringLiteral("Z\u00fcrich"));
        QCOMPARE(df.value_text(odd_at, 0), QStringLiteral("-1"));
        QCOMPARE(df.value_text(odd_at == 0 ? 1 : 0, 1), QStringLiteral("Bern"));
        QCOMPARE(load_conf(*m.ws())->encoding, std::optional(TextEncoding::Windows1252));
        QFile::remove(path);
    }

    // A JSON file that is not valid JSON names, in its details, the line that is not: one the file has, blank
    // lines counted, never the line past it that the engine's reader names nor a byte another of its threads
    // met. Leased, and copied.
    void a_json_error_names_a_line_the_file_has_data() {
        QTest::addColumn<qint64>("records");
        QTest::addColumn<qint64>("odd_at");
        QTest::addColumn<QByteArray>("odd");
        QTest::addColumn<qint64>("line");
        QTest::addColumn<bool>("held_for_writing");
        for (const bool held : {false, true}) {
            const QByteArray road = held ? " (copied)" : " (leased)";
            QTest::newRow("the last of ten" + road) << qint64(10) << qint64(9) << QByteArray("{\"id\":]") << qint64(10) << held;
            QTest::newRow("the first" + road) << qint64(10) << qint64(0) << QByteArray("{\"id\":]") << qint64(1) << held;
            QTest::newRow("after blank lines" + road) << qint64(10) << qint64(4) << QByteArray("\n\n  \n{\"id\":]") << qint64(8) << held;
            QTest::newRow("20 MB into a 35 MB file" + road)
                << qint64(1'050'000) << qint64(600'000) << QByteArray("{\"id\":1,\"city\":]") << qint64(600'001) << held;
            QTest::newRow("the last of a 35 MB file" + road)
                << qint64(1'050'000) << qint64(1'049'999) << QByteArray("{\"id\":1,\"city\":]") << qint64(1'050'000) << held;
        }
    }
    void a_json_error_names_a_line_the_file_has() {
        QFETCH(qint64, records);
        QFETCH(qint64, odd_at);
        QFETCH(QByteArray, odd);
        QFETCH(qint64, line);
        QFETCH(bool, held_for_writing);
        const QString path = m_tmp.filePath(QStringLiteral("malformed-line-%1.json").arg(++m_case));
        QVERIFY(write_json_lines(path, records, odd_at, odd));
        QFile writer(path);
        if (held_for_writing) QVERIFY(writer.open(QIODevice::ReadWrite));
        WorksheetManager m;
        const OPResult r = load_bounded(m, path, std::make_shared<Poller>());
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()),
                 QStringLiteral("Could not read %1: it is not valid JSON (an array of records, or one record per line)").arg(path));
        const QString details = r.details.value_or(QString());
        static const QRegularExpression named(QStringLiteral("\\bline (\\d+)"));
        QStringList lines;
        for (auto it = named.globalMatch(details); it.hasNext();) lines << it.next().captured(1);
        QCOMPARE(lines, QStringList({QString::number(line)}));
        QVERIFY2(!details.contains(QLatin1String("at byte")), qPrintable(details));
        QVERIFY2(details.contains(path), qPrintable(details));
        QFile::remove(path);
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
        // How the load ended tells a load cut short by something else from one that polled less than the case needs.
        QVERIFY2(poller->acted, qPrintable(QStringLiteral("the load polled only %1 times and ended in %2 ms: %3")
                                               .arg(QString::number(poller->polls.load()), QString::number(poller->clock.elapsed()),
                                                    r.success ? QStringLiteral("loaded") : r.msg.value_or(QString()) + QStringLiteral(" | ") + r.details.value_or(QString()))));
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
