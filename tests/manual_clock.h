#pragma once
// A clock that tests drive: sleeps return at once and move time forward by what they asked; single-shot
// timers wait in a list until the test fires them. Install with ScopedManualClock.
#include "base/job_clock.h"

#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <vector>

namespace vnt_test {

class ManualClock : public vnt::JobClock {
public:
    struct Timer {
        QPointer<QObject> context;
        int msec = 0;
        std::function<void()> fn;
    };

    double now_sec() const override {
        QMutexLocker l(&m_mutex);
        return m_now;
    }
    void sleep(double sec, const std::function<bool()>& interrupted = {}) override {
        QMutexLocker l(&m_mutex);
        m_now += sec;
        sleeps.push_back(sec);
    }
    void single_shot(QObject* context, int msec, std::function<void()> fn) override {
        QMutexLocker l(&m_mutex);
        for (const QObject* ignored : m_ignored)
            if (ignored == context) return;
        m_timers.push_back({context, msec, std::move(fn)});
    }
    // Timers set on `context` from now on are dropped: for a suite that drives other timers only.
    void ignore(const QObject* context) {
        QMutexLocker l(&m_mutex);
        m_ignored.push_back(context);
    }
    void advance(double sec) {
        QMutexLocker l(&m_mutex);
        m_now += sec;
    }
    // The armed timers, oldest first.
    std::vector<int> pending_msecs() const {
        QMutexLocker l(&m_mutex);
        std::vector<int> out;
        for (const Timer& t : m_timers) out.push_back(t.msec);
        return out;
    }
    // Fires the oldest armed timer whose context still exists; false when none was armed.
    bool fire_next() {
        Timer t;
        {
            QMutexLocker l(&m_mutex);
            if (m_timers.empty()) return false;
            t = m_timers.front();
            m_timers.erase(m_timers.begin());
            m_now += t.msec / 1000.0;
        }
        if (t.context) t.fn();
        return true;
    }
    std::vector<double> sleeps;

private:
    mutable QMutex m_mutex;
    double m_now = 1000.0;
    std::vector<Timer> m_timers;
    std::vector<const QObject*> m_ignored;
};

class ScopedManualClock {
public:
    ScopedManualClock() : clock(std::make_shared<ManualClock>()) { vnt::testing::set_job_clock(clock); }
    ~ScopedManualClock() { vnt::testing::set_job_clock(nullptr); }
    std::shared_ptr<ManualClock> clock;
};

}  // namespace vnt_test
