#include "base/uncaught.h"

#include "vantoracore/log.h"

#include <QString>
#include <cstdio>

void report_uncaught_exception(std::exception_ptr ex) noexcept {
    try {
        vantoracore::log_manager_glbl().get_logger().log(vantoracore::Logger::Level::Error,
                                                         QStringLiteral("Error occurred."), ex);
    } catch (...) {
        std::fputs("Error occurred.\n", stderr);
    }
}
