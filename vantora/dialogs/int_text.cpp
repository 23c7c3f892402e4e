#include "dialogs/int_text.h"

#include <limits>

std::optional<long long> parse_int_text(const QString& text) {
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) negative = s.at(i++) == QLatin1Char('-');
    if (i >= s.size()) return std::nullopt;
    // Room for the most negative value too; saturates instead of overflowing.
    constexpr unsigned long long cap = static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1;
    unsigned long long value = 0;
    bool after_digit = false;
    for (; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('_')) {
            if (!after_digit) return std::nullopt;
            after_digit = false;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c.unicode() - u'0');
        value = value > (cap - digit) / 10 ? cap : value * 10 + digit;
        after_digit = true;
    }
    if (!after_digit) return std::nullopt;  // trailing underscore
    if (negative) return value >= cap ? std::numeric_limits<long long>::min() : -static_cast<long long>(value);
    return value >= cap ? std::numeric_limits<long long>::max() : static_cast<long long>(value);
}
