#pragma once
// One cell of a frame, and the column types reported in pandas' vocabulary.
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <cmath>

namespace vantoracore {

// A frame column's kind. The stored DuckDB type is normalised at load (see DuckEngine::materialize).
enum class DType { Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, Float64, Object, DateTime, DateTimeTZ, TimeDelta, Category };

// pandas' name for a column of this kind; `widened` = an int column with a missing value ("float64")
// or a bool column with a missing value ("object").
QString dtype_name_of(DType dtype, bool widened = false);
bool dtype_is_integer(DType dtype);  // Int8..UInt64
bool dtype_is_numeric(DType dtype);  // ints and floats (bool is not numeric)
QString dtype_sql_type(DType dtype);  // the SQL type a column of this kind is stored as ("BIGINT", "VARCHAR", ...)

// Python repr of a double: shortest round-trip digits, scientific when the exponent is < -4 or >= 16
// ("1e-05", "1e+16"), fixed with ".0" on integral values otherwise; "nan", "inf", "-inf".
QString format_float(double v);
// The same rule on a float32 (numpy's repr of a float32 scalar).
QString format_float32(float v);
// "YYYY-MM-DD HH:MM:SS" + ".ffffff" when the microseconds are non-zero.
QString format_timestamp(qint64 micros_since_epoch);
// "YYYY-MM-DD": the date part only.
QString format_date(qint64 micros_since_epoch);
// pandas Timedelta text: "D days HH:MM:SS[.ffffff]" ("-1 days +23:59:59" for negatives).
QString format_timedelta(qint64 micros);

class Value {  // one cell; immutable
public:
    enum class Kind { Null, Bool, Int, UInt, Double, Text, Timestamp, TimestampTZ, Interval };

    Value() = default;  // null
    static Value null() { return {}; }
    static Value from_bool(bool v);
    static Value from_int(qint64 v);
    static Value from_uint(quint64 v);
    static Value from_double(double v);
    static Value from_float32(float v);  // a Double that prints with float32's shortest digits
    static Value from_text(const QString& v);
    static Value from_timestamp(qint64 micros_since_epoch);    // naive, microseconds
    static Value from_timestamp_tz(qint64 micros_since_epoch); // UTC, microseconds
    // DuckDB's interval parts; pandas counts a month as 30 days.
    static Value from_interval(qint32 months, qint32 days, qint64 micros);

    Kind kind() const { return m_kind; }
    bool is_null() const { return m_kind == Kind::Null; }
    // pandas' missing test: null, or NaN in a float (infinities are not missing).
    bool is_missing() const { return m_kind == Kind::Null || (m_kind == Kind::Double && std::isnan(m_num.d)); }
    bool as_bool() const;     // Bool; numbers != 0
    qint64 as_int() const;    // Int, UInt (wraps above 2^63), Bool, Double (truncated), Timestamp(TZ) micros, Interval total micros
    quint64 as_uint() const;
    double as_double() const; // numbers and Bool; NaN for other kinds
    QString as_text() const;  // Text as is; other kinds: text()
    qint64 micros() const;    // Timestamp(TZ): since epoch; Interval: total (months as 30 days)
    bool is_float32() const { return m_float32; }
    // The same naive timestamp, printed as its date only ("2012-01-01"): a cell of a column whose values
    // all fall at midnight. Other kinds come back unchanged.
    Value as_date_only() const;
    bool is_date_only() const { return m_date_only; }
    qint32 interval_months() const { return m_months; }  // Interval parts as DuckDB holds them
    qint32 interval_days() const { return m_days; }
    qint64 interval_micros() const { return m_kind == Kind::Interval ? m_num.i : 0; }

    // pandas' text of the value: "True", "3", "3.0", "1e-05", "2023-04-05 13:45:00", "... +00:00",
    // "1 days 02:00:00", "2023-04-05" when date-only; "" for null.
    QString text() const;
    // The text a widened int column shows ("3.0" for 3): the float rule on the integer.
    QString text_as_float() const;

    QVariant to_qvariant() const;  // null -> invalid QVariant; timestamps -> QDateTime (ms precision)
    static Value from_qvariant(const QVariant& v);

    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }

private:
    Kind m_kind = Kind::Null;
    bool m_float32 = false;
    bool m_date_only = false;  // Timestamp only
    union {
        bool b;
        qint64 i;
        quint64 u;
        double d;
    } m_num{.i = 0};
    qint32 m_months = 0;  // Interval only
    qint32 m_days = 0;    // Interval only
    QString m_text;
};

}  // namespace vantoracore
