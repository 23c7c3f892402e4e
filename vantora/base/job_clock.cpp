/*
 * Supplies the time jobs wait by: a real clock based on a process-wide timer, and a mutex-guarded
 * slot for a replacement that job_clock() prefers when it is set.
 */
#include "base/job_clock.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <mutex>

namespace vnt {

namespace {
std::mutex g_mutex;
std::shared_ptr<JobClock> g_installed;

JobClock& real_clock() {
    static JobClock clock;
    return clock;
}

// Starts on the first reading, so times count from then and only differences between them mean
// anything.
const QElapsedTimer& process_timer() {
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}
}  // namespace

double JobClock::now_sec() const { return process_timer().nsecsElapsed() / 1e9; }

void JobClock::sleep(double sec, const std::function<bool()>& interrupted) {
    const double end = now_sec() + sec;
    while (true) {
        if (interrupted && interrupted()) return;
        const double left = end - now_sec();
        if (left <= 0) return;
        // Sleeps in slices so that the interruption is noticed soon. With 2 s left it waits 51 ms;
        // with 0.0004 s left the product truncates to 0, and the added 1 keeps the loop from
        // spinning.
        QThread::msleep(static_cast<unsigned long>(std::min(left, 0.05) * 1000.0) + 1);
    }
}

void JobClock::single_shot(QObject* context, int msec, std::function<void()> fn) {
    QTimer::singleShot(msec, context, std::move(fn));
}

JobClock& job_clock() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A test clock stays alive for the whole run once installed; jobs may still hold a reference.
    return g_installed ? *g_installed : real_clock();
}

namespace testing {
void set_job_clock(std::shared_ptr<JobClock> clock) {
    static std::vector<std::shared_ptr<JobClock>> keep_alive;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (clock) keep_alive.push_back(clock);
    g_installed = std::move(clock);
}
}  // namespace testing

}  // namespace vnt
