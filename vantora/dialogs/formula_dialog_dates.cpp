#include "dialogs/formula_dialog_dates.h"

#include <QDate>
#include <QStringList>

#include <cmath>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

// The rules below follow dateutil's parser step by step (its tokenizer, its reading of numbers, names and
// separators, and its year/month/day resolution) so that a value warned about here is one pandas would not
// read either. Only success or failure matters: nothing here builds a date for use.

namespace vnt_formula {
namespace {

struct Fail {};  // the parser gives up: the text is no date

using Groups = std::vector<QStringList>;

std::optional<int> lookup(const QString& word, const Groups& groups) {
    const QString w = word.toLower();
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].contains(w)) return int(i);
    return std::nullopt;
}

bool jump(const QString& w) {
    static const QStringList words = {" ",  ".", ",",  ";",  "-", "/",  "'",  "at", "on",
                                      "and", "ad", "m", "t", "of", "st", "nd", "rd", "th"};
    return words.contains(w.toLower());
}
std::optional<int> weekday(const QString& w) {
    static const Groups g = {{"mon", "monday"}, {"tue", "tuesday"}, {"wed", "wednesday"}, {"thu", "thursday"},
                             {"fri", "friday"}, {"sat", "saturday"}, {"sun", "sunday"}};
    return lookup(w, g);
}
// 1 to 12
std::optional<int> month(const QString& w) {
    static const Groups g = {{"jan", "january"}, {"feb", "february"}, {"mar", "march"},   {"apr", "april"},
                             {"may"},            {"jun", "june"},     {"jul", "july"},    {"aug", "august"},
                             {"sep", "sept", "september"},            {"oct", "october"}, {"nov", "november"},
                             {"dec", "december"}};
    const std::optional<int> i = lookup(w, g);
    return i ? std::optional<int>(*i + 1) : std::nullopt;
}
// 0 hour, 1 minute, 2 second
std::optional<int> hms(const QString& w) {
    static const Groups g = {{"h", "hour", "hours"}, {"m", "minute", "minutes"}, {"s", "second", "seconds"}};
    return lookup(w, g);
}
// 0 am, 1 pm
std::optional<int> ampm(const QString& w) {
    static const Groups g = {{"am", "a"}, {"pm", "p"}};
    return lookup(w, g);
}
bool pertain(const QString& w) { return w.toLower() == QLatin1String("of"); }
bool utczone(const QString& w) {
    const QString l = w.toLower();
    return l == QLatin1String("utc") || l == QLatin1String("gmt") || l == QLatin1String("z");
}

bool is_digits(const QString& s) {
    if (s.isEmpty()) return false;
    for (const QChar c : s)
        if (!c.isDigit()) return false;
    return true;
}

// int() of a text: decimal digits only (the tokens never carry signs or blanks).
qint64 to_int(const QString& s) {
    if (!is_digits(s)) throw Fail{};
    qint64 v = 0;
    for (const QChar c : s) v = std::min<qint64>(v * 10 + c.digitValue(), qint64(1) << 50);
    return v;
}

// A number token: digits with at most one inner point (the only numeric shapes the tokenizer leaves).
std::optional<double> number_of(const QString& s) {
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? s : s.left(dot);
    const QString frac = dot < 0 ? QString() : s.mid(dot + 1);
    if (!is_digits(whole) || (dot >= 0 && !is_digits(frac))) return std::nullopt;
    double v = 0;
    for (const QChar c : whole) v = v * 10 + c.digitValue();
    double scale = 0.1;
    for (const QChar c : frac) {
        v += c.digitValue() * scale;
        scale /= 10;
    }
    return v;
}

// Decimal(): a number, else the parser fails.
double to_decimal(const QString& s) {
    const std::optional<double> v = number_of(s);
    if (!v) throw Fail{};
    return *v;
}

bool is_leap(qint64 y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }
int days_in_month(qint64 y, qint64 m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) throw Fail{};
    return days[m - 1] + (m == 2 && is_leap(y) ? 1 : 0);
}

// ---- tokenizer

QStringList split_tokens(const QString& s) {
    enum class St { None, Word, Num, WordDot, NumDot };
    QStringList out;
    std::deque<QString> pending;
    std::optional<QChar> pushed_back;
    qsizetype pos = 0;
    bool eof = false;
    const auto next_char = [&]() -> std::optional<QChar> {
        if (pushed_back) return std::exchange(pushed_back, std::nullopt);
        while (pos < s.size() && s[pos] == QChar(0)) ++pos;
        if (pos >= s.size()) return std::nullopt;
        return s[pos++];
    };
    for (;;) {
        if (!pending.empty()) {
            out << pending.front();
            pending.pop_front();
            continue;
        }
        if (eof) break;
        bool seen_letters = false;
        bool has_token = false;
        QString token;
        St state = St::None;
        while (!eof) {
            const std::optional<QChar> next = next_char();
            if (!next) {
                eof = true;
                break;
            }
            const QChar c = *next;
            if (state == St::None) {
                token = QString(c);
                has_token = true;
                if (c.isLetter()) {
                    state = St::Word;
                } else if (c.isDigit()) {
                    state = St::Num;
                } else {
                    if (c.isSpace()) token = QStringLiteral(" ");
                    break;
                }
            } else if (state == St::Word) {
                seen_letters = true;
                if (c.isLetter()) {
                    token += c;
                } else if (c == QLatin1Char('.')) {
                    token += c;
                    state = St::WordDot;
                } else {
                    pushed_back = c;
                    break;
                }
            } else if (state == St::Num) {
                if (c.isDigit()) {
                    token += c;
                } else if (c == QLatin1Char('.') || (c == QLatin1Char(',') && token.size() >= 2)) {
                    token += c;
                    state = St::NumDot;
                } else {
                    pushed_back = c;
                    break;
                }
            } else if (state == St::WordDot) {
                seen_letters = true;
                if (c == QLatin1Char('.') || c.isLetter()) {
                    token += c;
                } else if (c.isDigit() && token.back() == QLatin1Char('.')) {
                    token += c;
                    state = St::NumDot;
                } else {
                    pushed_back = c;
                    break;
                }
            } else {
                if (c == QLatin1Char('.') || c.isDigit()) {
                    token += c;
                } else if (c.isLetter() && token.back() == QLatin1Char('.')) {
                    token += c;
                    state = St::WordDot;
                } else {
                    pushed_back = c;
                    break;
                }
            }
        }
        if (!has_token) break;
        if ((state == St::WordDot || state == St::NumDot) &&
            (seen_letters || token.count(QLatin1Char('.')) > 1 || token.back() == QLatin1Char('.') ||
             token.back() == QLatin1Char(','))) {
            // Split at every point and comma, keeping them as tokens of their own.
            QStringList parts;
            QString cur;
            for (const QChar c : token) {
                if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
                    parts << cur << QString(c);
                    cur.clear();
                } else {
                    cur += c;
                }
            }
            parts << cur;
            token = parts[0];
            for (qsizetype k = 1; k < parts.size(); ++k)
                if (!parts[k].isEmpty()) pending.push_back(parts[k]);
        }
        if (state == St::NumDot && !token.contains(QLatin1Char('.'))) token.replace(QLatin1Char(','), QLatin1Char('.'));
        out << token;
    }
    return out;
}

// ---- parse state

struct Result {
    std::optional<qint64> year, month, day, hour, minute, second, microsecond;
    std::optional<int> weekday, ampm, tzoffset;
    std::optional<QString> tzname;
    bool century_specified = false;

    int count() const {
        return int(year.has_value()) + int(month.has_value()) + int(day.has_value()) + int(weekday.has_value()) +
               int(hour.has_value()) + int(minute.has_value()) + int(second.has_value()) +
               int(microsecond.has_value()) + int(tzname.has_value()) + int(tzoffset.has_value()) +
               int(ampm.has_value());
    }
};

struct Ymd {
    std::vector<qint64> v;
    bool century_specified = false;
    std::optional<size_t> y, m, d;

    void append_text(const QString& s, char label = 0) {
        if (is_digits(s) && s.size() > 2) {
            century_specified = true;
            if (label && label != 'Y') throw Fail{};
            label = 'Y';
        }
        push(to_int(s), label);
    }
    void append_number(double value, char label = 0) {
        if (value > 100) {
            century_specified = true;
            if (label && label != 'Y') throw Fail{};
            label = 'Y';
        }
        push(qint64(std::trunc(value)), label);
    }
    void push(qint64 x, char label) {
        v.push_back(x);
        std::optional<size_t>* slot = label == 'M' ? &m : label == 'D' ? &d : label == 'Y' ? &y : nullptr;
        if (!slot) return;
        if (slot->has_value()) throw Fail{};  // the same part twice
        *slot = v.size() - 1;
    }
    bool could_be_day(double value) const {
        if (d) return false;
        if (!m) return 1 <= value && value <= 31;
        if (!y) return 1 <= value && value <= days_in_month(2000, v[*m]);  // permissive: a leap year
        return 1 <= value && value <= days_in_month(v[*y], v[*m]);
    }

    // Month first, year not first: the parser's defaults.
    void resolve(Result& res) const {
        std::optional<qint64> year, month, day;
        const size_t n = v.size();
        const size_t named = size_t(y.has_value()) + size_t(m.has_value()) + size_t(d.has_value());
        if ((n == named && named > 0) || (n == 3 && named == 2)) {
            std::optional<size_t> yi = y, mi = m, di = d;
            if (n == 3 && named == 2) {
                size_t missing = 0;
                while ((yi && *yi == missing) || (mi && *mi == missing) || (di && *di == missing)) ++missing;
                if (!yi)
                    yi = missing;
                else if (!mi)
                    mi = missing;
                else
                    di = missing;
            }
            if (yi) year = v[*yi];
            if (mi) month = v[*mi];
            if (di) day = v[*di];
        } else if (n > 3) {
            throw Fail{};
        } else if (n == 1 || (m && n == 2)) {
            qint64 other = v[0];
            if (m) {
                month = v[*m];
                other = v[*m == 0 ? n - 1 : *m - 1];
            }
            if (n > 1 || !m) {
                if (other > 31)
                    year = other;
                else
                    day = other;
            }
        } else if (n == 2) {
            if (v[0] > 31) {
                year = v[0];
                month = v[1];
            } else if (v[1] > 31) {
                month = v[0];
                year = v[1];
            } else {
                month = v[0];
                day = v[1];
            }
        } else if (n == 3) {
            if (m == size_t(0)) {
                month = v[0];
                if (v[1] > 31) {
                    year = v[1];
                    day = v[2];
                } else {
                    day = v[1];
                    year = v[2];
                }
            } else if (m == size_t(1)) {
                month = v[1];
                if (v[0] > 31) {
                    year = v[0];
                    day = v[2];
                } else {
                    day = v[0];
                    year = v[2];
                }
            } else if (m == size_t(2)) {
                month = v[2];
                if (v[1] > 31) {
                    day = v[0];
                    year = v[1];
                } else {
                    year = v[0];
                    day = v[1];
                }
            } else if (v[0] > 31 || y == size_t(0)) {
                year = v[0];
                month = v[1];
                day = v[2];
            } else if (v[0] > 12) {
                day = v[0];
                month = v[1];
                year = v[2];
            } else {
                month = v[0];
                day = v[1];
                year = v[2];
            }
        }
        res.year = year;
        res.month = month;
        res.day = day;
        res.century_specified = century_specified;
    }
};

const QString& at(const QStringList& t, qsizetype i) {
    if (i < 0 || i >= t.size()) throw Fail{};
    return t[i];
}

qint64 adjust_ampm(qint64 hour, int am_pm) {
    if (hour < 12 && am_pm == 1) return hour + 12;
    if (hour == 12 && am_pm == 0) return 0;
    return hour;
}

bool could_be_tzname(const Result& res, bool with_offset, const QString& token) {
    if (!res.hour || res.tzname || (with_offset && res.tzoffset) || token.size() > 5) return false;
    if (token == QLatin1String("UTC") || token == QLatin1String("GMT") || token == QLatin1String("Z") ||
        token == QLatin1String("z"))
        return true;
    for (const QChar c : token)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return false;
    return true;
}

// seconds and microseconds of "SS" or "SS.ffffff"
void parse_ms(const QString& s, Result& res) {
    const QStringList parts = s.split(QLatin1Char('.'));
    if (parts.size() > 2) throw Fail{};
    res.second = to_int(parts[0]);
    res.microsecond = parts.size() == 1 ? 0 : to_int(parts[1].leftJustified(6, QLatin1Char('0')).left(6));
}

void parse_min_sec(double value, Result& res) {
    res.minute = qint64(std::trunc(value));
    const double rest = std::fmod(value, 1.0);
    res.second = rest != 0 ? std::optional<qint64>(qint64(std::trunc(60 * rest))) : std::nullopt;
}

std::optional<qsizetype> find_hms_idx(qsizetype idx, const QStringList& t) {
    const qsizetype n = t.size();
    if (idx + 1 < n && hms(t[idx + 1])) return idx + 1;
    if (idx + 2 < n && t[idx + 1] == QLatin1String(" ") && hms(t[idx + 2])) return idx + 2;
    if (idx > 0 && hms(t[idx - 1])) return idx - 1;
    if (1 < idx && idx == n - 1 && t[idx - 1] == QLatin1String(" ") && hms(t[idx - 2])) return idx - 2;
    return std::nullopt;
}

void assign_hms(Result& res, const QString& value_repr, int which) {
    const double value = to_decimal(value_repr);
    if (which == 0) {
        res.hour = qint64(std::trunc(value));
        const double rest = std::fmod(value, 1.0);
        if (rest != 0) res.minute = qint64(std::trunc(60 * rest));
    } else if (which == 1) {
        parse_min_sec(value, res);
    } else if (which == 2) {
        parse_ms(value_repr, res);
    }
}

qsizetype parse_number_token(const QStringList& t, qsizetype idx, Ymd& ymd, Result& res) {
    const QString value_repr = t[idx];
    const double value = to_decimal(value_repr);
    const qsizetype len_li = value_repr.size();
    const qsizetype n = t.size();

    if (ymd.v.size() == 3 && (len_li == 2 || len_li == 4) && !res.hour &&
        (idx + 1 >= n || (t[idx + 1] != QLatin1String(":") && !hms(t[idx + 1])))) {
        // 19990101T23[59]
        res.hour = to_int(value_repr.left(2));
        if (len_li == 4) res.minute = to_int(value_repr.mid(2));
    } else if (len_li == 6 || (len_li > 6 && value_repr.indexOf(QLatin1Char('.')) == 6)) {
        // YYMMDD or HHMMSS[.ss]
        if (ymd.v.empty() && !value_repr.contains(QLatin1Char('.'))) {
            ymd.append_text(value_repr.left(2));
            ymd.append_text(value_repr.mid(2, 2));
            ymd.append_text(value_repr.mid(4));
        } else {
            res.hour = to_int(value_repr.left(2));
            res.minute = to_int(value_repr.mid(2, 2));
            parse_ms(value_repr.mid(4), res);
        }
    } else if (len_li == 8 || len_li == 12 || len_li == 14) {
        // YYYYMMDD[hhmm[ss]]
        ymd.append_text(value_repr.left(4), 'Y');
        ymd.append_text(value_repr.mid(4, 2));
        ymd.append_text(value_repr.mid(6, 2));
        if (len_li > 8) {
            res.hour = to_int(value_repr.mid(8, 2));
            res.minute = to_int(value_repr.mid(10, 2));
            if (len_li > 12) res.second = to_int(value_repr.mid(12));
        }
    } else if (const std::optional<qsizetype> hms_idx = find_hms_idx(idx, t)) {
        // 12h, 12 h, 12h04 ...
        if (*hms_idx > idx) {
            assign_hms(res, value_repr, *hms(t[*hms_idx]));
            idx = *hms_idx;
        } else {
            assign_hms(res, value_repr, *hms(t[*hms_idx]) + 1);
        }
    } else if (idx + 2 < n && t[idx + 1] == QLatin1String(":")) {
        // HH:MM[:SS[.ss]]
        res.hour = qint64(std::trunc(value));
        parse_min_sec(to_decimal(t[idx + 2]), res);
        if (idx + 4 < n && t[idx + 3] == QLatin1String(":")) {
            parse_ms(t[idx + 4], res);
            idx += 2;
        }
        idx += 2;
    } else if (idx + 1 < n && (t[idx + 1] == QLatin1String("-") || t[idx + 1] == QLatin1String("/") ||
                               t[idx + 1] == QLatin1String("."))) {
        // 01-01[-01], 01-Jan[-01]
        const QString sep = t[idx + 1];
        ymd.append_text(value_repr);
        if (idx + 2 < n && !jump(t[idx + 2])) {
            if (is_digits(t[idx + 2])) {
                ymd.append_text(t[idx + 2]);
            } else if (const std::optional<int> mo = month(t[idx + 2])) {
                ymd.append_number(*mo, 'M');
            } else {
                throw Fail{};
            }
            if (idx + 3 < n && t[idx + 3] == sep) {
                const QString& third = at(t, idx + 4);
                if (const std::optional<int> mo = month(third))
                    ymd.append_number(*mo, 'M');
                else
                    ymd.append_text(third);
                idx += 2;
            }
            idx += 1;
        }
        idx += 1;
    } else if (idx + 1 >= n || jump(t[idx + 1])) {
        if (idx + 2 < n && ampm(t[idx + 2])) {
            // 12 am
            res.hour = adjust_ampm(qint64(std::trunc(value)), *ampm(t[idx + 2]));
            idx += 1;
        } else {
            ymd.append_number(value);  // year, month or day
        }
        idx += 1;
    } else if (ampm(t[idx + 1]) && 0 <= value && value < 24) {
        // 12am
        res.hour = adjust_ampm(qint64(std::trunc(value)), *ampm(t[idx + 1]));
        idx += 1;
    } else if (ymd.could_be_day(value)) {
        ymd.append_number(value);
    } else {
        throw Fail{};
    }
    return idx;
}

qint64 convert_year(qint64 year, bool century_specified) {
    if (year < 100 && !century_specified) {
        const int this_year = QDate::currentDate().year();
        const int century = this_year / 100 * 100;
        year += century;
        if (year >= this_year + 50)
            year -= 100;
        else if (year < this_year - 50)
            year += 100;
    }
    return year;
}

Result parse_tokens(QStringList l) {
    Result res;
    Ymd ymd;
    const qsizetype n = l.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QString tok = l[i];
        const QString lower = tok.toLower();
        if (lower == QLatin1String("nan") || lower == QLatin1String("inf") || lower == QLatin1String("infinity")) {
            throw Fail{};  // reads as a float, but as no finite number
        } else if (number_of(tok)) {
            i = parse_number_token(l, i, ymd, res);
        } else if (const std::optional<int> wd = weekday(tok)) {
            res.weekday = *wd;
        } else if (const std::optional<int> mo = month(tok)) {
            ymd.append_number(*mo, 'M');
            if (i + 1 < n) {
                if (l[i + 1] == QLatin1String("-") || l[i + 1] == QLatin1String("/")) {
                    // Jan-01[-99]
                    const QString sep = l[i + 1];
                    ymd.append_text(at(l, i + 2));
                    if (i + 3 < n && l[i + 3] == sep) {
                        ymd.append_text(at(l, i + 4));
                        i += 2;
                    }
                    i += 2;
                } else if (i + 4 < n && l[i + 1] == QLatin1String(" ") && l[i + 3] == QLatin1String(" ") &&
                           pertain(l[i + 2])) {
                    // Jan of 01: clearly a year
                    if (is_digits(l[i + 4]))
                        ymd.append_text(QString::number(convert_year(to_int(l[i + 4]), false)), 'Y');
                    i += 4;
                }
            }
        } else if (const std::optional<int> ap = ampm(tok)) {
            if (!res.hour || *res.hour < 0 || *res.hour > 12) throw Fail{};  // no hour, or not a 12-hour clock
            res.hour = adjust_ampm(*res.hour, *ap);
            res.ampm = *ap;
        } else if (could_be_tzname(res, true, tok)) {
            res.tzname = tok;
            res.tzoffset = tok == QLatin1String("z") ? std::optional<int>(0) : std::nullopt;
            if (i + 1 < n && (l[i + 1] == QLatin1String("+") || l[i + 1] == QLatin1String("-"))) {
                // GMT+3 means "my time +3 is GMT": the sign turns round.
                l[i + 1] = l[i + 1] == QLatin1String("+") ? QStringLiteral("-") : QStringLiteral("+");
                res.tzoffset.reset();
                if (utczone(tok)) res.tzname.reset();
            }
        } else if (res.hour && (tok == QLatin1String("+") || tok == QLatin1String("-"))) {
            const QString& next = at(l, i + 1);
            qint64 hours = 0, minutes = 0;
            if (next.size() == 4) {
                hours = to_int(next.left(2));
                minutes = to_int(next.mid(2));
            } else if (i + 2 < n && l[i + 2] == QLatin1String(":")) {
                hours = to_int(next);
                minutes = to_int(at(l, i + 3));
                i += 2;
            } else if (next.size() <= 2) {
                hours = to_int(next.left(2));
            } else {
                throw Fail{};
            }
            res.tzoffset = int((tok == QLatin1String("+") ? 1 : -1) * (hours * 3600 + minutes * 60));
            if (i + 5 < n && jump(l[i + 2]) && l[i + 3] == QLatin1String("(") && l[i + 5] == QLatin1String(")") &&
                l[i + 4].size() >= 3 && could_be_tzname(res, false, l[i + 4])) {
                res.tzname = l[i + 4];  // -0300 (BRST)
                i += 4;
            }
            i += 1;
        } else if (!jump(tok)) {
            throw Fail{};
        }
    }
    ymd.resolve(res);
    if (res.year) res.year = convert_year(*res.year, res.century_specified);
    return res;
}

}  // namespace

bool reads_as_date_time(const QString& text) {
    try {
        const Result res = parse_tokens(split_tokens(text));
        if (res.count() == 0) return false;  // nothing of a date in it
        // The parts must make a real date and time; missing ones come from today at midnight.
        const QDate today = QDate::currentDate();
        const qint64 year = res.year.value_or(today.year());
        const qint64 month = res.month.value_or(today.month());
        if (year < 1 || year > 9999) return false;
        const int last_day = days_in_month(year, month);
        const qint64 day = res.day.value_or(std::min(today.day(), last_day));
        if (day < 1 || day > last_day) return false;
        if (res.hour && (*res.hour < 0 || *res.hour > 23)) return false;
        if (res.minute && (*res.minute < 0 || *res.minute > 59)) return false;
        if (res.second && (*res.second < 0 || *res.second > 59)) return false;
        if (res.microsecond && (*res.microsecond < 0 || *res.microsecond > 999999)) return false;
        return true;
    } catch (const Fail&) {
        return false;
    }
}

}  // namespace vnt_formula
