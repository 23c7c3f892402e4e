/*
 * Works out how many cores and how much memory this process may use, as the smaller of what the
 * machine has and what its cgroup allows. The cgroup functions read the v2 file first and fall
 * back to v1, and return nothing when no limit is found. usable_cores and usable_memory_bytes
 * combine those answers with the host's own figures.
 */
#include "vantoracore/machine.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <thread>

#include <unistd.h>

namespace vantoracore {

namespace {

// The first line of a cgroup file as text; empty when it is not there.
QByteArray cgroup_line(const char* path) {
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray();
}

// A missing file or the word "max" fails the number parse, so the loop moves on to the v1 path and
// then to no value.
std::optional<double> cgroup_bytes(const char* v2, const char* v1) {
    for (const char* path : {v2, v1}) {
        bool ok = false;
        const double v = cgroup_line(path).toDouble(&ok);
        // v1 writes "unlimited" as a number near 2^63; v2 writes "max".
        if (ok && v > 0 && v < 0x1p60) return v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> cgroup_cpu_limit() {
    // The line holds a quota and a period: "150000 100000" gives 1.5 cores. A missing file gives a
    // list of the wrong size and falls through to v1.
    const QList<QByteArray> max = cgroup_line("/sys/fs/cgroup/cpu.max").split(' ');
    if (max.size() == 2 && max[0] != "max" && max[1].toDouble() > 0) return max[0].toDouble() / max[1].toDouble();
    for (const char* dir : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        // In v1 a quota of -1 means no limit, and a missing file parses as 0; the test for
        // positive values drops both.
        const double quota = cgroup_line(QByteArray(dir).append("/cpu.cfs_quota_us").constData()).toDouble();
        const double period = cgroup_line(QByteArray(dir).append("/cpu.cfs_period_us").constData()).toDouble();
        if (quota > 0 && period > 0) return quota / period;
    }
    return std::nullopt;
}

std::optional<double> cgroup_memory_limit() {
    return cgroup_bytes("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes");
}

std::optional<double> cgroup_memory_used() {
    return cgroup_bytes("/sys/fs/cgroup/memory.current", "/sys/fs/cgroup/memory/memory.usage_in_bytes");
}

int usable_cores() {
    const int host = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::optional<double> cpus = cgroup_cpu_limit();
    // A part of a core counts as a whole one, so 1.5 gives 2. The 1e-9 keeps a rounding error just
    // above 2 from becoming 3.
    return cpus ? std::clamp(static_cast<int>(std::ceil(*cpus - 1e-9)), 1, host) : host;
}

double usable_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    const double physical = pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0;
    const std::optional<double> limit = cgroup_memory_limit();
    // A limit at or above the physical memory changes nothing. The result is 0 when neither figure
    // is known.
    if (limit && (physical <= 0 || *limit < physical)) return *limit;
    return physical;
}

}  // namespace vantoracore
