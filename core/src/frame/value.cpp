/*
 * Converts a single cell between its tagged form, text, plain numbers and QVariant, and maps
 * column kinds to pandas dtype names and SQL types. The factories store a kind beside its payload,
 * and the readers switch on that kind to pick the field to read. Floats become text in two steps,
 * shortest digits first and Python's layout second. Times are microseconds, counted from
 * 1970-01-01 for timestamps; their text comes from floored division into whole days and a
 * remainder that is never negative. An interval keeps months, days and microseconds apart and is
 * folded into one number only when a reader needs one.
 */
#include "vantoracore/value.h"

#include <QDateTime>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <limits>

namespace vantoracore {

namespace {

constexpr qint64 kMicrosPerDay = 86400LL * 1000000LL;

// Python's repr layout over shortest round-trip digits produced by to_chars in scientific form.
QString python_float_layout(const char* first, const char* last) {
    // Works on the digits and the exponent separately: 1234.5 arrives as "1.2345e+03", giving
    // digits "12345" and exp 3, and the branches below only decide where the point goes.
    std::string_view s(first, static_cast<size_t>(last - first));
    bool neg = false;
    if (!s.empty() && s.front() == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    const size_t e_pos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    if (e_pos != std::string_view::npos) {
        std::string_view es = s.substr(e_pos + 1);
        // from_chars takes a leading minus but not a plus; with the plus left in, the parse would
        // fail and exp would stay 0.
        if (!es.empty() && es.front() == '+') es.remove_prefix(1);
        std::from_chars(es.data(), es.data() + es.size(), exp);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out;
    if (neg) out += '-';
    // Python's switch to exponent form: 0.0001 (exp -4) stays positional while 0.00001 prints as
    // "1e-05", and 1e15 stays positional while 1e16 prints as "1e+16". The exponent has at least
    // two digits.
    if (exp < -4 || exp >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        const int a = std::abs(exp);
        if (a < 10) out += '0';
        out += std::to_string(a);
    } else if (exp >= 0) {
        // With exp 3 four digits stand before the point, so "12345" becomes "1234.5". When the
        // digits run out first, zeros fill the gap and ".0" marks a float: digits "12" with exp 3
        // give "1200.0".
        const size_t int_len = static_cast<size_t>(exp) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out += '.';
            out.append(digits, int_len, std::string::npos);
        }
    } else {
        // For 0.00123 the digits are "123" and exp is -3, so two zeros go between the point and
        // the digits.
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    }
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

// Kept generic so that to_chars sees the value in its own type: a float 0.1 gives "0.1", where the
// same number widened to double would give "0.10000000149011612". NaN and infinities must return
// before the layout step, which would treat their letters as digits.
template <typename F>
QString format_floating(F v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    if (v == 0) return std::signbit(v) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // The shortest scientific form of a double needs at most 24 characters, so the conversion fits
    // the buffer.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    return python_float_layout(buf, r.ptr);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(qint64 z, qint64& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so month
    // lengths follow one formula. Day 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306, mp
    // 10, which gives 1 January, and the last line turns 1969 into 1970.
    z += 719468;
    // An era is 400 years, 146097 days. The shift for negative z makes the truncating division
    // round down, which keeps doe within 0 to 146096.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<qint64>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    if (m <= 2) ++y;
}

// C++ division truncates toward zero, which would put a moment just before 1970 on day 0. Rounding
// down puts -1 microsecond on day -1, and the remainder is then 0 or more for the positive
// divisors used here.
qint64 floor_div(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

// A widened column is named as pandas names it once it has missing values: integers become float64
// and booleans object. Floats, times, texts and categories can hold a missing value as they are,
// so the flag changes nothing for them.
QString dtype_name_of(DType dtype, bool widened) {
    switch (dtype) {
    case DType::Bool: return widened ? QStringLiteral("object") : QStringLiteral("bool");
    case DType::Int8: return widened ? QStringLiteral("float64") : QStringLiteral("int8");
    case DType::Int16: return widened ? QStringLiteral("float64") : QStringLiteral("int16");
    case DType::Int32: return widened ? QStringLiteral("float64") : QStringLiteral("int32");
    case DType::Int64: return widened ? QStringLiteral("float64") : QStringLiteral("int64");
    case DType::UInt8: return widened ? QStringLiteral("float64") : QStringLiteral("uint8");
    case DType::UInt16: return widened ? QStringLiteral("float64") : QStringLiteral("uint16");
    case DType::UInt32: return widened ? QStringLiteral("float64") : QStringLiteral("uint32");
    case DType::UInt64: return widened ? QStringLiteral("float64") : QStringLiteral("uint64");
    case DType::Float32: return QStringLiteral("float32");
    case DType::Float64: return QStringLiteral("float64");
    case DType::Object: return QStringLiteral("object");
    case DType::DateTime: return QStringLiteral("datetime64[ns]");
    case DType::DateTimeTZ: return QStringLiteral("datetime64[ns, UTC]");
    case DType::TimeDelta: return QStringLiteral("timedelta64[ns]");
    case DType::Category: return QStringLiteral("category");
    }
    return QStringLiteral("object");
}

// Bool does not count as an integer, nor as numeric below; code that treats booleans and integers
// alike has to test for Bool as well.
bool dtype_is_integer(DType t) {
    switch (t) {
    case DType::Int8: case DType::Int16: case DType::Int32: case DType::Int64:
    case DType::UInt8: case DType::UInt16: case DType::UInt32: case DType::UInt64: return true;
    default: return false;
    }
}

bool dtype_is_numeric(DType t) { return dtype_is_integer(t) || t == DType::Float32 || t == DType::Float64; }

QString format_float(double v) { return format_floating(v); }
QString format_float32(float v) { return format_floating(v); }

// -1 gives day -1 and a remainder of 86399999999, hence "1969-12-31 23:59:59.999999". The fraction
// is printed only when it is not zero, and always with six digits.
QString format_timestamp(qint64 micros) {
    const qint64 days = floor_div(micros, kMicrosPerDay);
    qint64 rem = micros - days * kMicrosPerDay;
    qint64 y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    // Taken before rem is cut down to whole seconds, which loses the fraction.
    const qint64 us = rem % 1000000;
    rem /= 1000000;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                          static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                          static_cast<long long>(rem % 60));
    if (us != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(us));
    return QString::fromLatin1(buf, n);
}

QString format_date(qint64 micros) {
    qint64 y;
    unsigned m, d;
    civil_from_days(floor_div(micros, kMicrosPerDay), y, m, d);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return QString::fromLatin1(buf, n);
}

// Follows pandas' layout, where only the day count carries the sign and the time is added to it:
// minus one second is day -1 plus 86399 seconds, printed as "-1 days +23:59:59".
QString format_timedelta(qint64 micros) {
    const qint64 days = floor_div(micros, kMicrosPerDay);
    qint64 rem = micros - days * kMicrosPerDay;
    const qint64 us = rem % 1000000;
    rem /= 1000000;
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%lld days%s%02lld:%02lld:%02lld", static_cast<long long>(days),
                          micros < 0 ? " +" : " ", static_cast<long long>(rem / 3600),
                          static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
    if (us != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(us));
    return QString::fromLatin1(buf, n);
}

Value Value::from_bool(bool v) { Value x; x.m_kind = Kind::Bool; x.m_num.b = v; return x; }
Value Value::from_int(qint64 v) { Value x; x.m_kind = Kind::Int; x.m_num.i = v; return x; }
Value Value::from_uint(quint64 v) { Value x; x.m_kind = Kind::UInt; x.m_num.u = v; return x; }
Value Value::from_double(double v) { Value x; x.m_kind = Kind::Double; x.m_num.d = v; return x; }
// Widening to double is exact, so the flag is the only trace of the narrower type. It makes text()
// print the shortest digits of a float; equality ignores it.
Value Value::from_float32(float v) {
    Value x;
    x.m_kind = Kind::Double;
    x.m_num.d = v;
    x.m_float32 = true;
    return x;
}
Value Value::from_text(const QString& v) { Value x; x.m_kind = Kind::Text; x.m_text = v; return x; }
Value Value::from_timestamp(qint64 us) { Value x; x.m_kind = Kind::Timestamp; x.m_num.i = us; return x; }
Value Value::from_timestamp_tz(qint64 us) { Value x; x.m_kind = Kind::TimestampTZ; x.m_num.i = us; return x; }
// Only a Timestamp takes the flag; other kinds are returned as plain copies. It changes the text
// alone: the time of day stays stored and still counts in comparisons.
Value Value::as_date_only() const {
    Value x = *this;
    if (m_kind == Kind::Timestamp) x.m_date_only = true;
    return x;
}

Value Value::from_interval(qint32 months, qint32 days, qint64 micros) {
    Value x;
    x.m_kind = Kind::Interval;
    x.m_months = months;
    x.m_days = days;
    x.m_num.i = micros;
    return x;
}

// Text is tested for being non-empty, not parsed, so "False" and "0" are true. NaN is true as
// well, and a timestamp is false only at exactly 1970-01-01 00:00.
bool Value::as_bool() const {
    switch (m_kind) {
    case Kind::Bool: return m_num.b;
    case Kind::Int: case Kind::UInt: return m_num.i != 0;
    case Kind::Double: return m_num.d != 0;
    case Kind::Text: return !m_text.isEmpty();
    case Kind::Null: return false;
    default: return micros() != 0;
    }
}

qint64 Value::as_int() const {
    switch (m_kind) {
    case Kind::Bool: return m_num.b ? 1 : 0;
    case Kind::Int: return m_num.i;
    case Kind::UInt: return static_cast<qint64>(m_num.u);
    case Kind::Double: {
        const double d = m_num.d;
        if (std::isnan(d)) return 0;
        // Casting a double outside the target's range is undefined, so such values are clamped
        // first. The bound is 2^63, because a double cannot hold 2^63 - 1; what passes is
        // truncated toward zero.
        if (d >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
        if (d <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    // Text that is not a whole number, such as "12.5", gives 0, the same as a null.
    case Kind::Text: return m_text.toLongLong();
    case Kind::Null: return 0;
    default: return micros();
    }
}

quint64 Value::as_uint() const {
    switch (m_kind) {
    case Kind::UInt: return m_num.u;
    case Kind::Double: return m_num.d <= 0 || std::isnan(m_num.d) ? 0 : static_cast<quint64>(m_num.d);
    case Kind::Text: return m_text.toULongLong();
    default: return static_cast<quint64>(as_int());
    }
}

// Unlike as_int, this does not parse text: "12" gives NaN, as do nulls and the time kinds.
double Value::as_double() const {
    switch (m_kind) {
    case Kind::Bool: return m_num.b ? 1.0 : 0.0;
    case Kind::Int: return static_cast<double>(m_num.i);
    case Kind::UInt: return static_cast<double>(m_num.u);
    case Kind::Double: return m_num.d;
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

QString Value::as_text() const { return m_kind == Kind::Text ? m_text : text(); }

qint64 Value::micros() const {
    switch (m_kind) {
    case Kind::Timestamp: case Kind::TimestampTZ: return m_num.i;
    // A month counts as 30 days, so 1 month and 2 days make 32 days, or 2764800000000
    // microseconds.
    case Kind::Interval: return (static_cast<qint64>(m_months) * 30 + m_days) * kMicrosPerDay + m_num.i;
    default: return 0;
    }
}

QString Value::text() const {
    switch (m_kind) {
    // A null and an empty text both print as an empty string; only the kind tells them apart.
    case Kind::Null: return {};
    case Kind::Bool: return m_num.b ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Int: return QString::number(m_num.i);
    case Kind::UInt: return QString::number(m_num.u);
    case Kind::Double: return m_float32 ? format_float32(static_cast<float>(m_num.d)) : format_float(m_num.d);
    case Kind::Text: return m_text;
    case Kind::Timestamp: return m_date_only ? format_date(m_num.i) : format_timestamp(m_num.i);
    // The stored microseconds are already in UTC, so the offset is a fixed suffix.
    case Kind::TimestampTZ: return format_timestamp(m_num.i) + QStringLiteral("+00:00");
    case Kind::Interval: return format_timedelta(micros());
    }
    return {};
}

// For integer cells shown as float64: 5 prints as "5.0". Integers beyond 2^53 are rounded to the
// nearest double first, so 9007199254740993 prints as "9007199254740992.0".
QString Value::text_as_float() const {
    switch (m_kind) {
    case Kind::Int: return format_float(static_cast<double>(m_num.i));
    case Kind::UInt: return format_float(static_cast<double>(m_num.u));
    default: return text();
    }
}

QVariant Value::to_qvariant() const {
    switch (m_kind) {
    case Kind::Null: return {};
    case Kind::Bool: return QVariant(m_num.b);
    case Kind::Int: return QVariant(static_cast<qlonglong>(m_num.i));
    case Kind::UInt: return QVariant(static_cast<qulonglong>(m_num.u));
    case Kind::Double: return QVariant(m_num.d);
    case Kind::Text: return QVariant(m_text);
    case Kind::Timestamp:
        // QDateTime holds milliseconds, so finer digits are dropped, rounding toward the earlier
        // moment. Giving a naive timestamp in UTC keeps its wall-clock fields from shifting with
        // the machine's zone.
        return QVariant(QDateTime::fromMSecsSinceEpoch(floor_div(m_num.i, 1000), QTimeZone::utc()));
    case Kind::TimestampTZ:
        return QVariant(QDateTime::fromMSecsSinceEpoch(floor_div(m_num.i, 1000), QTimeZone::utc()));
    case Kind::Interval: return QVariant(text());
    }
    return {};
}

Value Value::from_qvariant(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    switch (v.typeId()) {
    case QMetaType::Bool: return from_bool(v.toBool());
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::Long:
    case QMetaType::SChar: return from_int(v.toLongLong());
    // Unsigned types keep a kind of their own, since values above 2^63 - 1 do not fit a signed
    // integer.
    case QMetaType::UInt: case QMetaType::ULongLong: case QMetaType::UShort: case QMetaType::ULong:
    case QMetaType::UChar: return from_uint(v.toULongLong());
    case QMetaType::Double: return from_double(v.toDouble());
    case QMetaType::Float: return from_float32(v.toFloat());
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (dt.timeSpec() == Qt::LocalTime) {
            // Naive: keep the wall-clock fields as they are.
            QDateTime naive(dt.date(), dt.time(), QTimeZone::utc());
            return from_timestamp(naive.toMSecsSinceEpoch() * 1000);
        }
        // A date-time with UTC, an offset or a zone is a fixed instant: 10:00+02:00 is stored as
        // 08:00 UTC.
        return from_timestamp_tz(dt.toMSecsSinceEpoch() * 1000);
    }
    case QMetaType::QDate: {
        // A date becomes midnight of that day without the date-only flag, so its text includes
        // "00:00:00" unless as_date_only is applied.
        QDateTime naive(v.toDate(), QTime(0, 0), QTimeZone::utc());
        return from_timestamp(naive.toMSecsSinceEpoch() * 1000);
    }
    default: return from_text(v.toString());
    }
}

// Kinds must match before values are compared, so the integer 1 differs from the double 1.0 and
// from the unsigned 1.
bool Value::operator==(const Value& o) const {
    if (m_kind != o.m_kind) return false;
    switch (m_kind) {
    case Kind::Null: return true;
    case Kind::Bool: return m_num.b == o.m_num.b;
    case Kind::Int: case Kind::Timestamp: case Kind::TimestampTZ: return m_num.i == o.m_num.i;
    case Kind::UInt: return m_num.u == o.m_num.u;
    // Two NaNs count as equal, against the usual floating-point rule, so a value holding NaN
    // equals its own copy. 0.0 and -0.0 are equal too, though their texts differ.
    case Kind::Double: return m_num.d == o.m_num.d || (std::isnan(m_num.d) && std::isnan(o.m_num.d));
    case Kind::Text: return m_text == o.m_text;
    // Compared part by part: 1 month and 30 days differ here although micros() gives the same
    // number for both.
    case Kind::Interval: return m_months == o.m_months && m_days == o.m_days && m_num.i == o.m_num.i;
    }
    return false;
}

// Not an exact inverse of column_kind: a DATE column has the DateTime kind and comes back as
// TIMESTAMP, and an ENUM column comes back as VARCHAR.
QString dtype_sql_type(DType t) {
    switch (t) {
    case DType::Bool: return QStringLiteral("BOOLEAN");
    case DType::Int8: return QStringLiteral("TINYINT");
    case DType::Int16: return QStringLiteral("SMALLINT");
    case DType::Int32: return QStringLiteral("INTEGER");
    case DType::Int64: return QStringLiteral("BIGINT");
    case DType::UInt8: return QStringLiteral("UTINYINT");
    case DType::UInt16: return QStringLiteral("USMALLINT");
    case DType::UInt32: return QStringLiteral("UINTEGER");
    case DType::UInt64: return QStringLiteral("UBIGINT");
    case DType::Float32: return QStringLiteral("FLOAT");
    case DType::Float64: return QStringLiteral("DOUBLE");
    case DType::DateTime: return QStringLiteral("TIMESTAMP");
    case DType::DateTimeTZ: return QStringLiteral("TIMESTAMPTZ");
    case DType::TimeDelta: return QStringLiteral("INTERVAL");
    case DType::Object:
    case DType::Category: return QStringLiteral("VARCHAR");
    }
    return QStringLiteral("VARCHAR");
}

}  // namespace vantoracore
