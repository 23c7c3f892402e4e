#pragma once
// Whole numbers typed by the user, read by the rule of Python's int(): blanks around, an optional sign,
// decimal digits with single underscores between them. Anything else is no number.
#include <QString>
#include <optional>

// A value past the range of long long is held at its bound: callers only compare it with limits.
std::optional<long long> parse_int_text(const QString& text);
