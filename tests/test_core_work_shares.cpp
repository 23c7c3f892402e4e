// Work split over a few threads: every piece runs once whatever the number of threads, a thread that cannot be
// started only means fewer threads, a piece's failure reaches the caller after every thread has ended, and a
// stop or an interruption leaves the rest of the queue untaken.
#include "test_common.h"

#include "vantoracore/work_shares.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

using namespace vantoracore;

namespace {

// Starts threads as the default does until `allowed` have started, then fails as a thread limit does. A thread
// limit is not something a suite can reach safely on a shared machine, hence this seam. `alive` counts the
// started threads still running.
struct CountedStart {
    int allowed = -1;  // -1: every start succeeds
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);

    StartThread fn() const {
        return [allowed = allowed, started = started, alive = alive](std::function<void()> body) {
            if (allowed >= 0 && started->load() >= allowed)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++*started;
            ++*alive;
            return std::thread([alive, body = std::move(body)] {
                body();
                --*alive;
            });
        };
    }
};

// Waits, without a fixed sleep, until `ready` holds; false after a minute (a hang the case reports).
template <class Ready>
bool wait_until(const Ready& ready) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

class TestCoreWorkShares : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void every_piece_runs_once_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("starts");  // helper threads that can be started, -1 for all

        QTest::newRow("no pieces") << 0 << 4 << -1;
        QTest::newRow("one piece, one thread") << 1 << 1 << -1;
        QTest::newRow("one piece, many threads") << 1 << 8 << -1;
        QTest::newRow("fewer pieces than threads") << 3 << 16 << -1;
        QTest::newRow("many pieces, one thread") << 2000 << 1 << -1;
        QTest::newRow("many pieces, four threads") << 2000 << 4 << -1;
        QTest::newRow("many pieces, sixteen threads") << 2000 << 16 << -1;
        QTest::newRow("a thread limit at once") << 2000 << 8 << 0;
        QTest::newRow("a thread limit after two") << 2000 << 8 << 2;
    }
    void every_piece_runs_once() {
        QFETCH(int, count);
        QFETCH(int, threads);
        QFETCH(int, starts);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        std::vector<std::thread::id> owner(static_cast<size_t>(threads));
        std::mutex owner_lock;
        std::atomic<int> bad_worker{0}, shared_worker{0};
        CountedStart start;
        start.allowed = starts;
        const bool all = run_pieces(static_cast<size_t>(count), static_cast<size_t>(threads), [&](std::size_t i, std::size_t worker) {
            if (worker >= static_cast<size_t>(threads)) {
                ++bad_worker;
                return true;
            }
            // A worker's state is its own: one thread for each worker number.
            {
                const std::lock_guard<std::mutex> hold(owner_lock);
                if (owner[worker] == std::thread::id()) owner[worker] = std::this_thread::get_id();
                if (owner[worker] != std::this_thread::get_id()) ++shared_worker;
            }
            ++runs[i];
            return true;
        }, {}, start.fn());
        QVERIFY(all);
        QCOMPARE(bad_worker.load(), 0);
        QCOMPARE(shared_worker.load(), 0);
        for (int i = 0; i < count; ++i) QCOMPARE(runs[static_cast<size_t>(i)].load(), 1);
        QVERIFY(start.started->load() <= std::max(0, std::min(count, threads) - 1));
        if (starts >= 0) QVERIFY(start.started->load() <= starts);
        QCOMPARE(start.alive->load(), 0);
    }

    void shares_cover_the_range_once_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("per_share");
        QTest::addColumn<int>("helpers");

        QTest::newRow("empty") << 0 << 16 << 3;
        QTest::newRow("below one share") << 10 << 16 << 3;
        QTest::newRow("uneven shares") << 1001 << 100 << 3;
        QTest::newRow("no helpers") << 500 << 1 << 0;
    }
    void shares_cover_the_range_once() {
        QFETCH(int, n);
        QFETCH(int, per_share);
        QFETCH(int, helpers);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(n));
        run_in_shares(static_cast<size_t>(n), static_cast<size_t>(per_share), static_cast<size_t>(helpers), [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) ++runs[i];
        });
        for (int i = 0; i < n; ++i) QCOMPARE(runs[static_cast<size_t>(i)].load(), 1);
    }

    // The failure of a piece on a started thread or on the calling one reaches the caller, and only once every
    // thread has ended (a thread still joinable when the exception leaves would end the process).
    void failure_reaches_the_caller_data() {
        QTest::addColumn<bool>("on_helper");
        QTest::newRow("on a started thread") << true;
        QTest::newRow("on the calling thread") << false;
    }
    void failure_reaches_the_caller() {
        QFETCH(bool, on_helper);
        if (std::thread::hardware_concurrency() < 4) QSKIP("needs four cores for three started threads");
        constexpr std::size_t kCount = 400;
        CountedStart start;
        std::atomic<bool> thrown{false};
        std::atomic<int> done{0};
        bool caught = false;
        try {
            run_pieces(kCount, 4, [&](std::size_t, std::size_t worker) {
                const bool thrower = on_helper ? worker == 1 : worker == 0;
                if (thrower && !thrown.exchange(true)) throw std::runtime_error("piece failed");
                // The other threads are busy on their pieces when the failure leaves. Their pieces take a
                // while after it, so the thrower's unwinding (slow on a loaded machine) ends before the queue.
                if (!thrower && !wait_until([&] { return thrown.load(); })) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ++done;
                return true;
            }, {}, start.fn());
        } catch (const std::runtime_error& e) {
            caught = QByteArray(e.what()) == "piece failed";
            QCOMPARE(start.alive->load(), 0);
        }
        QVERIFY(caught);
        QCOMPARE(start.started->load(), 3);
        QVERIFY(done.load() < int(kCount) - 1);  // the queue stopped
    }

    // The calling thread polls before each piece it takes; an interruption, or a piece that says stop, leaves
    // the rest of the queue untaken and is reported as not done.
    void stops_early_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("polls_before");  // polls that say go on; -1: never interrupted
        QTest::addColumn<int>("stop_at");       // the piece that says stop, -1 for none

        QTest::newRow("interrupted at once, one thread") << 1 << 0 << -1;
        QTest::newRow("interrupted after three, one thread") << 1 << 3 << -1;
        QTest::newRow("interrupted at once, four threads") << 4 << 0 << -1;
        QTest::newRow("a piece says stop, one thread") << 1 << -1 << 5;
        QTest::newRow("a piece says stop, four threads") << 4 << -1 << 5;
    }
    void stops_early() {
        QFETCH(int, threads);
        QFETCH(int, polls_before);
        QFETCH(int, stop_at);
        constexpr std::size_t kCount = 1000;
        std::vector<std::atomic<int>> runs(kCount);
        std::atomic<int> polls{0};
        std::atomic<bool> stopped{false};
        CountedStart start;
        const std::function<bool()> interrupted = [&] {
            const bool stop = polls_before >= 0 && polls.fetch_add(1) >= polls_before;
            if (stop) stopped = true;
            return stop;
        };
        const bool all = run_pieces(kCount, static_cast<size_t>(threads), [&](std::size_t i, std::size_t worker) {
            ++runs[i];
            if (int(i) == stop_at) {
                stopped = true;
                return false;
            }
            // Started threads hold their first piece until the stop, so what they take after it shows.
            return worker == 0 || wait_until([&] { return stopped.load(); });
        }, interrupted, start.fn());
        QVERIFY(!all);
        QCOMPARE(start.alive->load(), 0);
        int done = 0;
        for (const std::atomic<int>& r : runs) {
            QVERIFY(r.load() <= 1);
            done += r.load();
        }
        if (threads == 1 && polls_before >= 0) QCOMPARE(done, polls_before);
        if (threads == 1 && stop_at >= 0) QCOMPARE(done, stop_at + 1);
        // Each started thread finishes the piece it holds, then takes no other.
        QVERIFY(done <= (polls_before >= 0 ? polls_before : stop_at + 1) + start.started->load());
    }
};

VNT_TEST_MAIN(TestCoreWorkShares)
#include "test_core_work_shares.moc"
