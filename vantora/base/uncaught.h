#pragma once
// The one place an exception that reached a slot, timer or handler ends up: Qt must never see it.
#include <exception>
#include <utility>

// Logs "Error occurred." with the trace. Never throws.
void report_uncaught_exception(std::exception_ptr ex) noexcept;

// Runs f; anything it throws goes to report_uncaught_exception instead of into Qt.
template <typename F>
void run_guarded(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (...) {
        report_uncaught_exception(std::current_exception());
    }
}
