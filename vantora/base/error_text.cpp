/*
 * Turns an exception and the causes nested in it into the text of an error box. A recursive helper
 * collects the lines from the outermost exception inwards, and the public function removes repeats
 * and joins them.
 */
#include "base/error_text.h"

#include "vantoracore/errors.h"

#include <QStringList>

namespace {

// Rethrowing is the way to learn the type behind an exception_ptr. The depth limit bounds the
// recursion at 17 levels, 0 to 16. An exception of a foreign type adds no line.
void add_messages(std::exception_ptr ex, QStringList& lines, int depth) {
    if (!ex || depth > 16) return;
    try {
        std::rethrow_exception(ex);
    } catch (const vantoracore::CoreError& e) {
        if (!e.message().isEmpty()) lines << e.message();
        if (!e.details().isEmpty()) lines << e.details();
        if (e.message().isEmpty() && e.details().isEmpty()) lines << e.type_name();  // a timeout without words
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            add_messages(std::current_exception(), lines, depth + 1);
        }
    } catch (const std::exception& e) {
        if (*e.what()) lines << QString::fromUtf8(e.what());
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            add_messages(std::current_exception(), lines, depth + 1);
        }
    } catch (...) {
    }
}

}  // namespace

QString error_text_for_box(std::exception_ptr ex) {
    QStringList lines;
    add_messages(ex, lines, 0);
    // Wrappers often repeat their cause's text; the first occurrence stays, so A, B, A gives A, B.
    lines.removeDuplicates();
    return lines.join(QLatin1Char('\n'));
}
