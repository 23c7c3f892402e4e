#include "vantoracore/work_shares.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

namespace vantoracore {

bool run_pieces(std::size_t count, std::size_t max_threads, const std::function<bool(std::size_t, std::size_t)>& work,
                const std::function<bool()>& interrupted, const StartThread& start) {
    if (count == 0) return true;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto take = [&](std::size_t worker, bool polls) {
        try {
            for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
                if (polls && interrupted && interrupted()) {
                    stop = true;
                    return;
                }
                if (!work(i, worker)) stop = true;
            }
        } catch (...) {
            stop = true;
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };

    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min({std::max<std::size_t>(1, max_threads), cores, count}) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t h = 1; h <= helpers; ++h) {
        // A thread made but not yet in the vector would end the process if push_back threw: reserved above.
        try {
            std::function<void()> body = [&take, h] { take(h, false); };
            threads.push_back(start ? start(std::move(body)) : std::thread(std::move(body)));
        } catch (...) {
            break;  // at a thread limit: the pieces go to the threads already running
        }
    }
    take(0, true);
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    if (failure) std::rethrow_exception(failure);
    return !stop.load();
}

}  // namespace vantoracore
