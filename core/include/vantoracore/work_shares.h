#pragma once
// Splitting a wide piece of work that the calling thread waits for (a folder's stats, its rows, a file's pieces)
// over a few threads.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <thread>

namespace vantoracore {

// Starts one helper thread running `body`. Tests swap it to see a start that fails as it does at a thread limit.
using StartThread = std::function<std::thread(std::function<void()> body)>;

// Runs work(piece, worker) once for every piece of [0, count), taken in turn from one queue by the calling thread
// and at most `max_threads - 1` started threads (fewer when the machine has fewer cores or there are fewer
// pieces). `worker` is below `max_threads` and names the thread, for state a thread keeps across its pieces.
// The calling thread polls `interrupted` before each piece it takes. A thread that cannot be started only means
// fewer threads. When work returns false, throws, or `interrupted` says so, no further piece is taken; every
// started thread is joined before this returns, and the first exception of a piece is thrown then. Returns true
// when every piece ran and each returned true.
bool run_pieces(std::size_t count, std::size_t max_threads, const std::function<bool(std::size_t piece, std::size_t worker)>& work,
                const std::function<bool()>& interrupted = {}, const StartThread& start = {});

// Runs work(from, to) over [0, n) in equal shares: at most `max_helpers` started threads and the calling thread,
// one share per `per_share` items at least. A share no thread could be started for runs on the calling thread.
// Returns when every share is done; the first failure of a share is thrown then.
template <class Work>
void run_in_shares(std::size_t n, std::size_t per_share, std::size_t max_helpers, const Work& work) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min({n / std::max<std::size_t>(1, per_share), max_helpers, cores - 1});
    const std::size_t share = (n + helpers) / (helpers + 1);
    run_pieces(helpers + 1, helpers + 1, [&](std::size_t piece, std::size_t) {
        const std::size_t from = std::min(n, piece * share);
        work(from, std::min(n, from + share));
        return true;
    });
}

}  // namespace vantoracore
