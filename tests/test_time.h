#pragma once
// One factor stretches every wait of the suites: a loaded machine (a build beside the tests, a full ctest -j)
// makes process starts, replies and files slower, and a slow start is not a failure. VNT_TEST_TIME_SCALE sets it;
// by default it grows with the load average per core, read once.
#include <QtTest>
#include <algorithm>
#include <cstdlib>
#include <thread>

namespace vnt_test {

inline double time_scale() {
    static const double scale = [] {
        if (const char* s = std::getenv("VNT_TEST_TIME_SCALE"); s && *s) {
            const double v = std::atof(s);
            if (v > 0) return v;
        }
        double load = 0;
        if (::getloadavg(&load, 1) != 1) return 2.0;
        const double cores = std::max(1u, std::thread::hardware_concurrency());
        // At least twice the written limit: a suite starts before the machine's load shows in the average.
        return std::clamp(2.0 + 2.0 * load / cores, 2.0, 8.0);
    }();
    return scale;
}

// A limit in milliseconds, stretched by the factor.
inline int ms(int limit) { return limit <= 0 ? limit : int(std::min<double>(limit * time_scale(), 3'600'000.0)); }

}  // namespace vnt_test

// QTRY_* limits go through the factor (Qt 6.4 gives no hook of its own).
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                                         \
    const int qt_test_timeoutValue = vnt_test::ms(timeout);                                              \
    const int qt_test_step = qt_test_timeoutValue < 350 ? qt_test_timeoutValue / 7 + 1 : 50;             \
    { QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step) }                                         \
    QTRY_TIMEOUT_DEBUG_IMPL(expr, qt_test_timeoutValue, qt_test_step)
