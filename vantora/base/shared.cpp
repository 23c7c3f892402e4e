/*
 * Turns table cells, byte and row counts, tab names and aggregation labels into display text, and
 * scores how alike two strings are for searching. A cell first becomes a DisplayValue chosen by
 * its column type; format_number then sends plain numbers through the rounding and grouping rules
 * and the rest to a fixed default text. The rules and marks are set once in the NumberFormatUtil
 * constructors, and the formatting methods read them without changing them. Searching works on
 * code points: the strings are widened, common runs are summed by Matcher, and the sum is scaled
 * to a ratio from 0 to 1.
 */
#include "base/shared.h"

#include "vantoracore/core_def.h"
#include "vantoracore/value.h"

#include <QChar>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Comparing and cutting text needs one element per character; in a QString a character outside the
// basic plane takes two units, and indexing by unit could split it.
std::u32string to_code_points(const QString& s) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(s.size()));
    for (char32_t c : s.toUcs4()) out.push_back(c);
    return out;
}

QString from_code_points(const char32_t* data, std::size_t len) {
    return QString::fromUcs4(data, static_cast<qsizetype>(len));
}

// A high surrogate directly followed by its low half is skipped and the low half is counted, so a
// pair adds 1. An unpaired surrogate also adds 1.
qsizetype code_point_count(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!(s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())) ++n;
    }
    return n;
}

// The longest 64-bit value takes 20 characters with its sign, so the buffer cannot run short and
// the result's error code needs no test. The digits are never grouped and do not depend on the
// locale.
QString int_text(std::int64_t v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// The 32-bit float text of the data frame library: shortest round-trip digits, positional between 1e-4
// and 1e16 (with ".0" on whole values), scientific with a two-digit exponent otherwise.
QString float32_text(float f) {
    if (std::isnan(f)) return QStringLiteral("nan");
    if (std::isinf(f)) return f > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    const double absval = std::fabs(static_cast<double>(f));
    // Zero is named separately because it lies below 1e-4 yet has to be written as "0.0" and not
    // in scientific form.
    if (absval == 0.0 || (absval >= 1e-4 && absval < 1e16)) {
        // Shortest digits first, then spelled out positionally.
        auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
        std::string sci(buf, r.ptr);
        const auto epos = sci.find('e');
        std::string mant = sci.substr(0, epos);
        // The exponent text carries a sign and at least two digits, such as "+03" or "-05", which
        // stoi reads as it stands.
        const int exp = std::stoi(sci.substr(epos + 1));
        const bool neg = !mant.empty() && mant[0] == '-';
        if (neg) mant.erase(0, 1);
        std::string digits;
        for (char c : mant)
            if (c != '.') digits.push_back(c);
        std::string out;
        // The digits are kept without their point, and the exponent says where it goes back:
        // 1234.5 gives "1.2345e+03", digits "12345" and int_len 4, hence "1234.5".
        const int int_len = exp + 1;  // digits before the point
        if (int_len <= 0) {
            // Values below 1 need zeros between the point and the first digit: 0.00125 has digits
            // "125" and exponent -3, so int_len is -2 and two zeros are put in front.
            out = "0." + std::string(static_cast<std::size_t>(-int_len), '0') + digits;
        } else if (static_cast<std::size_t>(int_len) >= digits.size()) {
            // Fewer digits than places means a whole number: 1000000 has the single digit "1" and
            // int_len 7, so six zeros are added and then ".0". Zero itself comes through here as
            // "0.0".
            out = digits + std::string(static_cast<std::size_t>(int_len) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<std::size_t>(int_len)) + "." +
                  digits.substr(static_cast<std::size_t>(int_len));
        }
        if (neg) out.insert(0, 1, '-');
        return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
    }
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    return QString::fromLatin1(buf, r.ptr - buf);
}

// Python's str.split() white space.
bool is_py_space(char32_t c) {
    // This set decides where fuzzy_search_multi_word splits. It includes the separators 0x1C to
    // 0x1F and the no-break space, so two words joined by a no-break space are scored apart.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Whole-number rounding of the double, ties to even.
std::int64_t round_half_even(double q) { return static_cast<std::int64_t>(std::nearbyint(q)); }

// One decimal, correctly rounded from the double; no decimals when the rounded value is whole.
QString one_decimal_text(double q) {
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.1f", q);
    QString s = QString::fromLatin1(buf, n);
    if (s.endsWith(QLatin1String(".0"))) s.chop(2);
    if (s == QLatin1String("-0")) s = QStringLiteral("0");
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Display values

QString display_default_text(const DisplayValue& value) {
    // Holds one overload for each kind of value that std::visit can pass, so a new alternative in
    // DisplayValue needs an overload here before the code compiles. A value that is absent gives
    // empty text.
    struct Visitor {
        QString operator()(std::monostate) const { return QString(); }
        QString operator()(double d) const {
            // Only reached when formatting failed: plain shortest text.
            if (std::isnan(d)) return QStringLiteral("nan");
            if (std::isinf(d)) return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return QString::fromLatin1(buf, r.ptr - buf);
        }
        QString operator()(std::int64_t v) const { return int_text(v); }
        QString operator()(bool b) const { return b ? QStringLiteral("True") : QStringLiteral("False"); }
        QString operator()(const QString& s) const { return s; }
        QString operator()(display::FrameInt v) const { return int_text(v.value); }
        QString operator()(display::FrameUInt v) const {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, v.value);
            return QString::fromLatin1(buf, r.ptr - buf);
        }
        QString operator()(display::FrameFloat32 v) const { return float32_text(v.value); }
        QString operator()(display::FrameBool v) const {
            return v.value ? QStringLiteral("True") : QStringLiteral("False");
        }
    };
    return std::visit(Visitor{}, value);
}

// The column type decides first and the cell's own kind only where the type does not settle it.
// The Frame wrappers matter later: format_number groups and rounds plain numbers but writes
// wrapped ones by their default text, so the same integer can look different in an integer column
// and in an object column.
DisplayValue display_value_of(const vantoracore::Value& cell, const QString& dtype_name) {
    using Kind = vantoracore::Value::Kind;
    const bool null = cell.is_null();
    // Both float types are handled before the general null test, because a null in such a column
    // has to stay a number and show as "nan" rather than become an empty value.
    if (dtype_name == QLatin1String("float64"))
        return null ? std::numeric_limits<double>::quiet_NaN() : cell.as_double();
    if (dtype_name == QLatin1String("float32"))
        return display::FrameFloat32{null ? std::numeric_limits<float>::quiet_NaN()
                                          : static_cast<float>(cell.as_double())};
    if (null) {
        // Nulls in date and duration columns show as "NaT"; in the remaining types they turn into
        // the empty alternative. Past this block the cell is known to hold a value, so the
        // conversions below need no null test.
        if (dtype_name.startsWith(QLatin1String("datetime")) || dtype_name.startsWith(QLatin1String("timedelta")))
            return QStringLiteral("NaT");
        return std::monostate{};
    }
    if (dtype_name.startsWith(QLatin1String("uint"))) return display::FrameUInt{cell.as_uint()};
    if (dtype_name.startsWith(QLatin1String("int"))) {
        // A signed column name can still come with a cell held as unsigned. Keeping it unsigned
        // preserves values above the signed 64-bit maximum.
        if (cell.kind() == Kind::UInt) return display::FrameUInt{cell.as_uint()};
        return display::FrameInt{cell.as_int()};
    }
    if (dtype_name == QLatin1String("bool")) return display::FrameBool{cell.as_bool()};
    // Reached by object columns and other types not named above, dates included. Numbers found
    // here stay plain and so get the number rules, while the default branch takes the cell's own
    // text.
    switch (cell.kind()) {
    case Kind::Bool: return cell.as_bool();  // object column
    case Kind::Int: return std::int64_t(cell.as_int());
    case Kind::Double: return cell.as_double();
    default: return cell.text();
    }
}

// ---------------------------------------------------------------------------------------------------------
// NumberFormatUtil

NumberFormatUtil::NumberFormatUtil(bool use_less_space, bool use_thousand_separator) {
    QString dp, ts;
    try {
        // Read only, never set. Qt's application object has already applied the environment's locale.
        if (const std::lconv* lc = std::localeconv()) {
            // The strings behind lconv belong to the C library and may be overwritten by a later
            // locale call, so they are copied into QStrings at once.
            if (lc->decimal_point) dp = QString::fromLocal8Bit(lc->decimal_point);
            if (lc->thousands_sep) ts = QString::fromLocal8Bit(lc->thousands_sep);
        }
    } catch (...) {
        // Defaults stay.
    }
    init_marks(dp, ts, use_thousand_separator);
    build_rules(use_less_space);
}

// Takes the marks from the caller and never reads the process locale; they pass the same checks as
// marks read from it.
NumberFormatUtil::NumberFormatUtil(const QString& locale_decimal_point, const QString& locale_thousands_sep,
                                   bool use_less_space, bool use_thousand_separator) {
    init_marks(locale_decimal_point, locale_thousands_sep, use_thousand_separator);
    build_rules(use_less_space);
}

// Leaves the decimal mark at exactly one character in every case, falling back to a point. The
// grouping mark may end up empty, which append_grouped takes as "do not group", so switching the
// separator off here overrides the grouped flag of all rules.
void NumberFormatUtil::init_marks(const QString& locale_decimal_point, const QString& locale_thousands_sep,
                                  bool use_thousand_separator) {
    m_decimal_point = QStringLiteral(".");
    m_thousands_sep.clear();
    // A mark counts when it is one character, however many bytes it took in the locale's encoding.
    if (code_point_count(locale_decimal_point) == 1) m_decimal_point = locale_decimal_point;
    if (code_point_count(locale_thousands_sep) == 1) m_thousands_sep = locale_thousands_sep;
    if (!use_thousand_separator) m_thousands_sep.clear();
}

// Each rule is a number of decimals and a grouping flag. The decimals are an upper limit for
// format_float, which strips trailing zeros afterwards. Its stripping relies on each float rule
// having at least one decimal, so keep that when changing the tables.
void NumberFormatUtil::build_rules(bool use_less_space) {
    int_formatter = {0, true};
    m_use_less_space = use_less_space;
    if (!use_less_space) {
        float_formatter_up_to_001 = {5, false};
        float_formatter_up_to_1 = {4, false};
        float_formatter_up_to_1k = {3, false};
        float_formatter_up_to_10k = {4, true};
        float_formatter_up_to_100k = {3, true};
        float_formatter_up_to_10m = {2, true};
        float_formatter_above_10m = {1, true};
    } else {
        float_formatter_up_to_001 = {4, false};
        float_formatter_up_to_1 = {3, false};
        float_formatter_up_to_1k = {2, false};
        float_formatter_up_to_10k = {1, true};
        float_formatter_up_to_100k = {1, true};
        float_formatter_up_to_10m = {1, true};
        float_formatter_above_10m = {1, true};
    }
}

// Expects bare digits without sign or point, since the length alone decides where the marks go.
void NumberFormatUtil::append_grouped(QString& out, const char* digits, std::size_t len, bool grouped) const {
    if (!grouped || m_thousands_sep.isEmpty() || len <= 3) {
        out.append(QLatin1StringView(digits, static_cast<qsizetype>(len)));
        return;
    }
    // The first group takes what is left over from threes: "1234567" has 7 digits, so 1 comes
    // first and gives "1,234,567". With 6 digits the remainder is 0 and is raised to 3; otherwise
    // the text would begin with a mark.
    std::size_t first = len % 3;
    if (first == 0) first = 3;
    out.append(QLatin1StringView(digits, static_cast<qsizetype>(first)));
    for (std::size_t i = first; i < len; i += 3) {
        out.append(m_thousands_sep);
        out.append(QLatin1StringView(digits + i, 3));
    }
}

QString NumberFormatUtil::render(double x, const FormatRule& rule) const {
    // The non-finite values leave here, so the code below can count on digits, an optional sign
    // and an optional point.
    if (std::isnan(x)) return QStringLiteral("nan");
    if (std::isinf(x)) return x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Largest double in fixed notation: 309 digits, sign, point and the decimals.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, rule.decimals);
    const char* p = buf;
    const char* end = res.ptr;
    QString out;
    out.reserve(static_cast<qsizetype>(end - buf) + 8);
    // The sign is written apart and left out of the digit count; counted in, -123456 would have
    // length 7 and come out as "-,123,456".
    if (*p == '-') {
        out.append(QLatin1Char('-'));
        ++p;
    }
    // to_chars writes a point whatever the locale, so the search is for '.' and the chosen decimal
    // mark is put in its place. A rule with 0 decimals yields no point, and the whole text is then
    // the integer part.
    const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<std::size_t>(end - p)));
    const char* int_end = dot ? dot : end;
    append_grouped(out, p, static_cast<std::size_t>(int_end - p), rule.grouped);
    if (dot) {
        out.append(m_decimal_point);
        out.append(QLatin1StringView(dot + 1, end - dot - 1));
    }
    return out;
}

// Works from the integer's own digits and does not go through double, which would lose exactness
// beyond 2^53.
QString NumberFormatUtil::render_int(std::int64_t value, const FormatRule& rule) const {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    const char* p = buf;
    QString out;
    if (*p == '-') {
        out.append(QLatin1Char('-'));
        ++p;
    }
    append_grouped(out, p, static_cast<std::size_t>(r.ptr - p), rule.grouped);
    return out;
}

// Picks a rule by the size of the value, renders it and then drops zeros that carry nothing:
// 1234.5 takes the rule below 10000, becomes "1,234.5000" with a comma as mark and ends as
// "1,234.5". NaN fails every comparison, lands in the last rule and is returned by render as
// "nan".
QString NumberFormatUtil::format_float(double value) const {
    const FormatRule* rule;
    if (value < 0.01)
        rule = &float_formatter_up_to_001;
    else if (value < 1)
        rule = &float_formatter_up_to_1;
    else if (value < 1000)
        rule = &float_formatter_up_to_1k;
    else if (value < 10000)
        rule = &float_formatter_up_to_10k;
    else if (value < 100000)
        rule = &float_formatter_up_to_100k;
    else if (value < 9999999)
        rule = &float_formatter_up_to_10m;
    else
        rule = &float_formatter_above_10m;

    QString s = render(value, *rule);
    // Zeros are removed from the end until another character stops the loop. The decimal mark is
    // what protects the integer part: "100.000" shrinks to "100." and no further, whereas a text
    // without a mark would shrink to "1".
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char('0')) --n;
    s.truncate(n);
    // A mark left at the end goes too, so "100." becomes "100". The length test matters because
    // every string ends with an empty one, and chopping nothing would then loop forever.
    const qsizetype dp = m_decimal_point.size();
    while (dp > 0 && s.endsWith(m_decimal_point)) s.chop(dp);
    return s;
}

// Only plain double, 64-bit integer and bool alternatives are formatted as numbers. Text, empty
// values and the Frame wrappers fall through to their default text, so a FrameBool reads "True"
// while a plain bool goes to the integer formatter.
QString NumberFormatUtil::format_number(const DisplayValue& value) const {
    try {
        if (const double* d = std::get_if<double>(&value)) return format_float(*d);
        if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return format_int(*i);
        if (const bool* b = std::get_if<bool>(&value)) return format_int(*b);
        return display_default_text(value);
    } catch (...) {
        // With debugging on, a formatting failure reaches the caller; otherwise the cell still
        // gets its unformatted text.
        if (vantoracore::CoreDef::DEBUG()) throw;
        return display_default_text(value);
    }
}

// ---------------------------------------------------------------------------------------------------------
// TextUtil

QString TextUtil::bytes_to_text(std::optional<std::int64_t> byte_num, bool estimated) {
    // An unknown size and a size of zero both give empty text, so a caller cannot tell them apart
    // from the result.
    if (!byte_num || *byte_num == 0) return QString();
    const std::int64_t n = *byte_num;
    const QString prefix = estimated ? QStringLiteral("~") : QString();
    // Below 1024 the count is written in full and carries no "~", even when it is an estimate.
    if (n < 1024) return int_text(n) + QStringLiteral(" bytes");
    const double x = static_cast<double>(n);
    // Ties go to the even number: 1536 bytes is 1.5 and shows as "2 KB", and 2560 bytes is 2.5 and
    // also shows as "2 KB". The unit is chosen before rounding, so 1048575 bytes shows as "1024
    // KB".
    if (n < 1048576) return prefix + int_text(round_half_even(x / 1024.0)) + QStringLiteral(" KB");
    if (n < 1073741824) return prefix + int_text(round_half_even(x / 1048576.0)) + QStringLiteral(" MB");
    return prefix + one_decimal_text(x / 1073741824.0) + QStringLiteral(" GB");
}

// Uses steps of 1000, and like the byte text leaves out "~" for counts below the first step. An
// estimated 3500 becomes "~4K", or "~4 thousand" in the long form; 999999 stays in the thousands
// and shows as "1000K".
QString TextUtil::rows_to_text(std::int64_t row_count, bool estimated, bool long_text) {
    const QString prefix = estimated ? QStringLiteral("~") : QString();
    if (row_count < 1000) return int_text(row_count);
    const double x = static_cast<double>(row_count);
    if (row_count < 1000000)
        return prefix + int_text(round_half_even(x / 1000.0)) +
               (long_text ? QStringLiteral(" thousand") : QStringLiteral("K"));
    if (row_count < 1000000000)
        return prefix + one_decimal_text(x / 1000000.0) +
               (long_text ? QStringLiteral(" million") : QStringLiteral("M"));
    return prefix + one_decimal_text(x / 1000000000.0) +
           (long_text ? QStringLiteral(" billion") : QStringLiteral("B"));
}

namespace {

// Longest common run of a[alo..ahi) and b[blo..bhi), earliest in a then in b, searched among the
// characters of b that are not popular, then grown over equal neighbours of any kind.
struct Match {
    // Start in a, start in b and length. A size of 0 means the two ranges share nothing that was
    // found, and matched_count then drops the range.
    std::size_t i, j, size;
};

// Keeps references to both strings, so they must outlive the object. The index over b is built
// once and serves all the range searches that follow.
class Matcher {
public:
    Matcher(const std::u32string& a, const std::u32string& b) : a(a), b(b) {
        const std::size_t n = b.size();
        // Positions are added in rising order, and find_longest_match depends on it when it stops
        // at the first position past its range.
        for (std::size_t j = 0; j < n; ++j) b2j[b[j]].push_back(j);
        // In a long b, frequent characters would make the search slow, so they leave the index. At
        // 200 characters ntest is 3, and a character seen 4 times or more is dropped.
        if (n >= 200) {
            const std::size_t ntest = n / 100 + 1;
            for (auto it = b2j.begin(); it != b2j.end();) {
                if (it->second.size() > ntest)
                    it = b2j.erase(it);
                else
                    ++it;
            }
        }
        // One slot more than b has characters, because lengths are stored shifted by one. Both
        // rows must be all zero whenever a search begins.
        j2len.assign(n + 1, 0);
        newj2len.assign(n + 1, 0);
    }

    Match find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
        std::size_t besti = alo, bestj = blo, bestsize = 0;
        // Lengths are kept at index j+1 so that j-1 needs no special case.
        std::vector<std::size_t> touched, newtouched;
        for (std::size_t i = alo; i < ahi; ++i) {
            newtouched.clear();
            auto it = b2j.find(a[i]);
            if (it != b2j.end()) {
                for (std::size_t j : it->second) {
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    // A run ending at a[i] and b[j] is one longer than the run ending at a[i-1]
                    // and b[j-1]. With a "xab" and b "ab", the match at i 2 and j 1 has k 2, which
                    // puts the start at 1 in a and 0 in b.
                    const std::size_t k = j2len[j] + 1;  // length ending at j-1 in the previous row
                    newj2len[j + 1] = k;
                    newtouched.push_back(j + 1);
                    // The strict comparison keeps the first of several equally long runs.
                    if (k > bestsize) {
                        besti = i + 1 - k;
                        bestj = j + 1 - k;
                        bestsize = k;
                    }
                }
            }
            // Only slots that were written are reset, so a row costs as much as its matches and
            // not the length of b. The old row has to be cleared before the new one is copied in,
            // since a slot can be in both lists.
            for (std::size_t t : touched) j2len[t] = 0;
            for (std::size_t t : newtouched) {
                j2len[t] = newj2len[t];
                newj2len[t] = 0;
            }
            touched.swap(newtouched);
        }
        // Clears the last row, as the next search reuses the same array and would otherwise extend
        // runs that are not there.
        for (std::size_t t : touched) j2len[t] = 0;

        // Characters dropped from the index can join a match only through these two loops. If
        // nothing indexed matched, the size is still 0 and the second loop compares from the start
        // of both ranges, so two equal strings of one repeated character still match in full.
        while (besti > alo && bestj > blo && a[besti - 1] == b[bestj - 1]) {
            --besti;
            --bestj;
            ++bestsize;
        }
        while (besti + bestsize < ahi && bestj + bestsize < bhi && a[besti + bestsize] == b[bestj + bestsize])
            ++bestsize;
        return {besti, bestj, bestsize};
    }

    // Adds up the longest match and then the matches to its left and right, so matched runs keep
    // the same order in both strings. Pending ranges sit in a vector rather than in recursive
    // calls; the order they are taken in does not affect the sum.
    std::size_t matched_count() {
        std::size_t total = 0;
        struct Range {
            std::size_t alo, ahi, blo, bhi;
        };
        std::vector<Range> queue{{0, a.size(), 0, b.size()}};
        while (!queue.empty()) {
            const Range r = queue.back();
            queue.pop_back();
            const Match m = find_longest_match(r.alo, r.ahi, r.blo, r.bhi);
            if (m.size == 0) continue;
            total += m.size;
            // A side is searched further only if both strings have characters left there.
            if (r.alo < m.i && r.blo < m.j) queue.push_back({r.alo, m.i, r.blo, m.j});
            if (m.i + m.size < r.ahi && m.j + m.size < r.bhi)
                queue.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
        }
        return total;
    }

private:
    const std::u32string& a;
    const std::u32string& b;
    std::unordered_map<char32_t, std::vector<std::size_t>> b2j;
    std::vector<std::size_t> j2len, newj2len;
};

// Twice the matched characters over the combined length: "abxcd" and "abcd" share "ab" and "cd",
// giving 2 * 4 / 9, about 0.89. Two empty strings count as equal, which also avoids dividing by
// zero.
double ratio_of(const std::u32string& a, const std::u32string& b) {
    const std::size_t total = a.size() + b.size();
    if (total == 0) return 1.0;
    Matcher m(a, b);
    return 2.0 * static_cast<double>(m.matched_count()) / static_cast<double>(total);
}

}  // namespace

double TextUtil::similarity_ratio(const QString& a, const QString& b) {
    return ratio_of(to_code_points(a), to_code_points(b));
}

// The text goes first and the key second, so the index and its dropping of frequent characters
// apply to the key. Swapping the two can change the score, because ties are settled by position.
double TextUtil::fuzzy_search(const QString& search_key, const QString& text) {
    return similarity_ratio(text, search_key);
}

// Scores each word of the text against the whole key and returns the best, so the key "sales"
// scores 1.0 on "total sales". The comparison is case-sensitive, and a text without words gives 0.
double TextUtil::fuzzy_search_multi_word(const QString& search_key, const QString& text) {
    const std::u32string key = to_code_points(search_key);
    const std::u32string t = to_code_points(text);
    double best = 0.0;
    std::size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && is_py_space(t[i])) ++i;
        // Trailing white space leaves no word to score.
        if (i >= t.size()) break;
        std::size_t j = i;
        while (j < t.size() && !is_py_space(t[j])) ++j;
        const double r = ratio_of(t.substr(i, j - i), key);
        if (r > best) best = r;
        i = j;
    }
    return best;
}

QString TextUtil::clean_tab_name(const QString& tab_name) {
    QString s;
    s.reserve(tab_name.size());
    for (char32_t c : tab_name.toUcs4()) {
        // Letters are limited to the ASCII ones, but isDigit accepts decimal digits of any script.
        // Each character not kept becomes an underscore.
        const bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U' ' || c == U'.' ||
                          c == U'-' || QChar::isDigit(c);
        if (keep)
            s.append(QString::fromUcs4(&c, 1));
        else
            s.append(QLatin1Char('_'));
    }
    // One pass only halves a run, as four underscores become two, so the replacing repeats until
    // no doubled underscore or space is left.
    while (s.contains(QLatin1String("__")) || s.contains(QLatin1String("  "))) {
        s.replace(QLatin1String("__"), QLatin1String("_"));
        s.replace(QLatin1String("  "), QLatin1String(" "));
    }
    const std::u32string cps = to_code_points(s);
    // Longer names keep 10 characters from the front and 8 from the end, which with the two points
    // makes exactly 20. Cutting by code point keeps surrogate pairs whole.
    if (cps.size() > 20)
        return from_code_points(cps.data(), 10) + QStringLiteral("..") +
               from_code_points(cps.data() + cps.size() - 8, 8);
    return s;
}

// ---------------------------------------------------------------------------------------------------------
// VNTGenericUtil

QStringList VNTGenericUtil::get_aggregation_gui_options() {
    // These labels are what aggregation_gui_to_code_text translates. A new label needs a case
    // there unless its lower-case form is already the wanted code.
    return {QStringLiteral("Sum"),     QStringLiteral("Mean (Average)"), QStringLiteral("Median"),
            QStringLiteral("Min"),     QStringLiteral("Max"),            QStringLiteral("Count"),
            QStringLiteral("Std. Dev"), QStringLiteral("Variance"),      QStringLiteral("Product"),
            QStringLiteral("Skew"),    QStringLiteral("Mean Abs. Dev.")};
}

// Matches on lower-case prefixes, so the case of the label does not matter. Labels without a case
// of their own come back in lower case, "Skew" as "skew" for example, and unknown text is passed
// on in the same way rather than refused.
QString VNTGenericUtil::aggregation_gui_to_code_text(const QString& aggregation_gui_text) {
    const QString t = aggregation_gui_text.toLower();
    if (t.startsWith(QLatin1String("mean (average)")) || t.startsWith(QLatin1String("average")))
        return QStringLiteral("mean");
    if (t.startsWith(QLatin1String("std"))) return QStringLiteral("std");
    if (t.startsWith(QLatin1String("var"))) return QStringLiteral("var");
    if (t.startsWith(QLatin1String("product"))) return QStringLiteral("prod");
    // Two labels begin with "mean", so both tests use a longer prefix; testing for "mean" alone
    // above would turn "Mean Abs. Dev." into the plain average.
    if (t.startsWith(QLatin1String("mean abs"))) return QStringLiteral("mad");
    return t;
}
