#pragma once
// The CoreError a call throws, or none (any other exception goes on).
#include "vantoracore/errors.h"

#include <functional>
#include <optional>

namespace vnt_test {

inline std::optional<vantoracore::CoreError> error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const vantoracore::CoreError& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace vnt_test
