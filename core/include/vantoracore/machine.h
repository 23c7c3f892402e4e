#pragma once
// What this process may use of its machine. In a container the cgroup's limits are lower than what the
// machine itself reports (std::thread::hardware_concurrency(), sysconf), and a process that goes by the
// machine's figures is throttled past its CPU quota or killed past its memory limit.
#include <QtGlobal>

#include <optional>

namespace vantoracore {

// The processors the process's cgroup may use (a container's --cpus: cgroup v2, then v1); none when unlimited.
std::optional<double> cgroup_cpu_limit();
// The process's cgroup memory limit and its use now, in bytes (v2, then v1); none when unlimited or unknown.
std::optional<double> cgroup_memory_limit();
std::optional<double> cgroup_memory_used();

// Hardware threads, at most the CPU limit rounded up; at least 1.
int usable_cores();
// Physical memory in bytes, at most the cgroup's limit; 0 when unknown.
double usable_memory_bytes();

}  // namespace vantoracore
