#pragma once
// Sampling settings the core suites read their sources with.
#include "vantoracore/sampling.h"

namespace vnt_test {

// Every row of the source.
inline vantoracore::SamplingSettings all_rows() {
    vantoracore::SamplingSettings s;
    s.change_with_sampling_technique(QStringLiteral("All"));
    return s;
}

}  // namespace vnt_test
