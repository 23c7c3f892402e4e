#pragma once
// Small helpers the benchmarks share.
#include <algorithm>
#include <vector>

namespace vnt_bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace vnt_bench
