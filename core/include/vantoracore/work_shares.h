#pragma once
// Splitting a wide, even piece of work that the calling thread waits for (a folder's stats, its rows) over a few
// threads.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vantoracore {

// Runs work(from, to) over [0, n) in equal shares at once: the calling thread takes the first, at most
// `max_helpers` started threads the others, one share per `per_share` items at least. A share no thread could
// be started for runs on the calling thread. Returns when every share is done; the first failure of a share is
// thrown then.
template <class Work>
void run_in_shares(std::size_t n, std::size_t per_share, std::size_t max_helpers, const Work& work) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min({n / std::max<std::size_t>(1, per_share), max_helpers, cores - 1});
    const std::size_t share = (n + helpers) / (helpers + 1);
    const auto run = [&](std::size_t from) { work(from, std::min(n, from + share)); };
    std::vector<std::thread> threads;
    std::vector<std::exception_ptr> failed(helpers);
    std::vector<std::size_t> here{0};
    for (std::size_t h = 1; h <= helpers; ++h) {
        try {
            threads.emplace_back([&, h] {
                try {
                    run(h * share);
                } catch (...) {
                    failed[h - 1] = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            here.push_back(h * share);
        }
    }
    try {
        for (std::size_t from : here) run(from);
    } catch (...) {
        for (std::thread& t : threads) t.join();
        throw;
    }
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace vantoracore
