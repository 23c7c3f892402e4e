#pragma once
// Time as jobs and tabs see it: elapsed seconds, interruptible pauses and single-shot timers. Everything that
// waits (heart beats, the pauses between worker polls, poll caps) goes through the current clock, so tests
// install a manual one and advance time instead of waiting it out.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace vnt {

class JobClock {
public:
    virtual ~JobClock() = default;
    // Monotonic seconds since some fixed point.
    virtual double now_sec() const;
    // Pauses the calling thread for `sec`, returning early once `interrupted` answers true (asked every 50 ms).
    virtual void sleep(double sec, const std::function<bool()>& interrupted = {});
    // Calls `fn` once on `context`'s thread after `msec`, unless `context` is gone by then.
    virtual void single_shot(QObject* context, int msec, std::function<void()> fn);
};

// The process's clock, or the one a test installed.
JobClock& job_clock();

namespace testing {
// Replaces what job_clock() answers; null restores the real clock.
void set_job_clock(std::shared_ptr<JobClock> clock);
}  // namespace testing

}  // namespace vnt
