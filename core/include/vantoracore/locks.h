#pragma once
// The layer's one way to take a lock: three seconds, then TimeoutError; callers log it and skip.
#include "vantoracore/errors.h"

#include <QMutex>

namespace vantoracore {

class TimedLocker {
public:
    explicit TimedLocker(QMutex& m, const QString& busy_message = {}) : m_m(m) {
        if (!m_m.tryLock(kLockTimeoutMs)) throw TimeoutError(busy_message);
    }
    ~TimedLocker() { m_m.unlock(); }
    TimedLocker(const TimedLocker&) = delete;
    TimedLocker& operator=(const TimedLocker&) = delete;

    static constexpr int kLockTimeoutMs = 3000;

private:
    QMutex& m_m;
};

}  // namespace vantoracore
