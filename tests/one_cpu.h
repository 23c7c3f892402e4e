#pragma once
// Every thread of the process on the CPU the calling thread runs on, for the life of the object (threads started
// meanwhile take the creating thread's): the engine's reads go at one CPU's pace, as on a busy or CPU-limited
// machine, so a case can act while a read still runs.
#include <QDir>
#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/types.h>

namespace vnt_test {

class OnOneCpu {
public:
    OnOneCpu() {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(0, ::sched_getcpu()), &one);
        for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            cpu_set_t was;
            const pid_t id = tid.toInt();
            if (::sched_getaffinity(id, sizeof was, &was) == 0 && ::sched_setaffinity(id, sizeof one, &one) == 0)
                m_was.emplace_back(id, was);
        }
    }
    ~OnOneCpu() {
        for (const auto& [id, was] : m_was) ::sched_setaffinity(id, sizeof was, &was);
    }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;

private:
    std::vector<std::pair<pid_t, cpu_set_t>> m_was;
};

}  // namespace vnt_test
