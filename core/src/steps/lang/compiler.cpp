// Compiles parsed filter and formula texts to SQL. Column names go through sql::ident; every literal of
// the text becomes a bound parameter; everything else in the SQL is this file's or the catalogue's own.
#include "vantoracore/dataframe.h"
#include "vantoracore/errors.h"
#include "vantoracore/filter_lang.h"
#include "vantoracore/formula_lang.h"
#include "vantoracore/function_catalogue.h"
#include "vantoracore/sql.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <cmath>
#include <optional>

namespace vantoracore {

// Turns the parse tree of a filter or formula into one DuckDB expression with bound parameters.
// compile_filter and compile_formula parse the text, hand the tree to a Compiler and finish what
// it returns. The Compiler walks the tree bottom up: a node yields a CExpr with SQL, parameters
// and a type, which its parent checks and joins through a Buf. Parameters match their `?` marks by
// position, so pieces must be appended in the order they stand in the SQL. User-defined calls,
// integer sums and column-wide values are gathered on the way and returned beside the formula's
// SQL.
LangSchema lang_schema(const DataFrame& df) {
    LangSchema schema;
    const QStringList& cols = df.columns();
    schema.reserve(size_t(cols.size()));
    for (int i = 0; i < cols.size(); ++i) schema.push_back(LangColumn{cols[i], df.dtype_name(i), df.dtype(i)});
    return schema;
}

namespace {

// Written by strict_numeric_error_text and searched for by strict_numeric_error. It goes into that
// search pattern unescaped, so a new value must hold no character that a regular expression treats
// as special, and no single quote either, as the text also stands inside an SQL literal.
constexpr char STRICT_NUMERIC_MARK[] = "VNT_STRICT_NUMERIC#";

// The text of the engine error a strict-mode check raises: mark, error kind, message.
QString strict_numeric_error_text(ErrorKind kind, const QString& message) {
    // The kind is written as the enum's integer value and read back as such. The message is placed
    // between single quotes in the SQL without escaping, and the reader stops at a quote or a line
    // break, so it must contain neither.
    return QLatin1String(STRICT_NUMERIC_MARK) + QString::number(int(kind)) + QLatin1Char('#') + message;
}

// A domain-guarded function ("CASE WHEN <inside domain> THEN <value> END") raises in strict mode for
// an argument outside its domain; a missing argument still gives a missing value.
QString strict_domain_template(const QString& tmpl) {
    static const QRegularExpression guarded(QStringLiteral("^CASE WHEN (.+) THEN (.+) END$"));
    // Only a template with a single CASE and no ELSE has the plain guard shape. With a second CASE
    // the greedy pattern could split at the wrong THEN, and an ELSE already answers for arguments
    // outside the domain, so both kinds come back unchanged.
    if (tmpl.count(QLatin1String("CASE")) != 1 || tmpl.contains(QLatin1String(" ELSE "))) return tmpl;
    const QRegularExpressionMatch m = guarded.match(tmpl);
    if (!m.hasMatch()) return tmpl;
    // For CASE WHEN {0} >= 0 THEN sqrt({0}) END, an argument of -4 fails the first test, makes the
    // NOT test true and raises. A NULL makes both tests NULL, so no branch fits and the result is
    // NULL. The condition now stands twice with its {0} marks still open, so this has to run
    // before fill(), which adds parameters for each mark it meets.
    return QStringLiteral("CASE WHEN %1 THEN %2 WHEN NOT (%1) THEN error('%3') END")
        .arg(m.captured(1), m.captured(2), strict_numeric_error_text(ErrorKind::ValueError, QStringLiteral("math domain error")));
}

using lang::Node;
using lang::NodeKind;

// The types that decide which operations are allowed. Null is BLANK or a value made from blanks,
// and takes on the type of the other side. Any is a value whose type is unknown at compile time,
// such as a user-defined function's result; the checks on operands let it pass.
enum class LType { Int, Float, Bool, Text, DateTime, DateTimeTZ, TimeDelta, Null, Any };

// Bool is left out, which shows in unify() and type_fits(): a boolean does not count as a number
// there. Arithmetic asks numeric_like() instead, which takes booleans in.
bool is_num(LType t) { return t == LType::Int || t == LType::Float; }
bool is_date(LType t) { return t == LType::DateTime || t == LType::DateTimeTZ; }

QString type_word(LType t) {
    switch (t) {
    case LType::Int:
    case LType::Float: return QStringLiteral("number");
    case LType::Bool: return QStringLiteral("boolean");
    case LType::Text: return QStringLiteral("text");
    case LType::DateTime:
    case LType::DateTimeTZ: return QStringLiteral("date-time");
    case LType::TimeDelta: return QStringLiteral("time span");
    case LType::Null: return QStringLiteral("BLANK");
    case LType::Any: return QStringLiteral("value");
    }
    return {};
}

// Names the dtype a formula's result should get. A result of blanks alone is given as object, and
// Any yields a null string, since the text of the formula does not settle its type.
QString dtype_hint_of(LType t) {
    switch (t) {
    case LType::Int: return QStringLiteral("int64");
    case LType::Float: return QStringLiteral("float64");
    case LType::Bool: return QStringLiteral("bool");
    case LType::Text:
    case LType::Null: return QStringLiteral("object");
    case LType::DateTime: return QStringLiteral("datetime64[ns]");
    case LType::DateTimeTZ: return QStringLiteral("datetime64[ns, UTC]");
    case LType::TimeDelta: return QStringLiteral("timedelta64[ns]");
    case LType::Any: return {};
    }
    return {};
}

// Integer widths and signs fall away because as_number() computes in BIGINT anyway. Category can
// count as Text only because column() casts it to its labels, so the two have to stay in step. A
// dtype not listed here becomes Any and so passes the operand checks.
LType ltype_of(DType d) {
    switch (d) {
    case DType::Bool: return LType::Bool;
    case DType::Int8:
    case DType::Int16:
    case DType::Int32:
    case DType::Int64:
    case DType::UInt8:
    case DType::UInt16:
    case DType::UInt32:
    case DType::UInt64: return LType::Int;
    case DType::Float32:
    case DType::Float64: return LType::Float;
    case DType::Object:
    case DType::Category: return LType::Text;
    case DType::DateTime: return LType::DateTime;
    case DType::DateTimeTZ: return LType::DateTimeTZ;
    case DType::TimeDelta: return LType::TimeDelta;
    }
    return LType::Any;
}

[[noreturn]] void type_error(const QString& m) { throw CoreError(ErrorKind::TypeError, m); }
[[noreturn]] void syntax_error(const QString& m) { throw CoreError(ErrorKind::SyntaxError, m); }

// A compiled piece: SQL, its parameters in `?` order, its type, and what the messages call it.
struct CExpr {
    // Each `?` in this text needs its own entry in params at the same position. Code that repeats
    // the SQL has to repeat the parameters too, which Buf does by itself.
    QString sql;
    std::vector<Value> params;
    LType type = LType::Any;
    bool never_null = false;  // comparisons and literals: no COALESCE needed
    QString desc;             // "column Price (float64)", "text 'abc'", "number 12"
    // Set together with literal_text for a text written in quotes. Some rules need the characters
    // at compile time: reading a date, choosing a unit, or insisting on a fixed format. A text
    // computed in SQL has type Text as well but cannot serve for these.
    bool is_text_literal = false;
    QString literal_text;
    // Marks the literal BLANK itself, unlike type Null, which also covers values derived from it,
    // such as a negated blank. compare() uses it to write IS NULL, because a comparison with =
    // NULL is true for no row.
    bool is_blank = false;
    // The same condition for the top of a WHERE, where a missing value keeps its row out just as false does;
    // empty when it is `sql`. Same parameters in the same order.
    QString where_sql;
    // Holds int64 arithmetic that DuckDB refuses past the range on the rows it works out (see logic()).
    bool int_arith = false;
};

// Checked whenever a Buf is finished, so growth stops at the first piece past the limit and not at
// the end. Outside strict mode an integer a % b writes b six times; five such levels nested in the
// divisor already hold 7776 copies of the innermost one.
constexpr qsizetype MAX_SQL_CHARS = 20000;

// Appends SQL text and pieces while keeping the parameters in the order of their marks.
struct Buf {
    QString sql;
    std::vector<Value> params;
    bool int_arith = false;
    Buf& operator<<(const QString& s) {
        sql += s;
        return *this;
    }
    Buf& operator<<(const char* s) {
        sql += QLatin1String(s);
        return *this;
    }
    // Text and parameters are added together, so an operand written twice brings its values twice.
    // int_arith is sticky: one piece that has it marks everything built around it.
    Buf& operator<<(const CExpr& e) {
        sql += e.sql;
        params.insert(params.end(), e.params.begin(), e.params.end());
        int_arith = int_arith || e.int_arith;
        return *this;
    }
    Buf& operator<<(const Buf& b) {
        sql += b.sql;
        params.insert(params.end(), b.params.begin(), b.params.end());
        int_arith = int_arith || b.int_arith;
        return *this;
    }
    // Moves the text and parameters out, so a buffer is finished once and not used again.
    // never_null is the caller's promise that the SQL cannot yield NULL; cond() relies on it and
    // leaves its guard out. The literal and blank flags start cleared, so a literal wrapped in
    // anything no longer counts as a literal.
    CExpr done(LType type, bool never_null = false) {
        // Python's % and the domain guards repeat their operands, so nesting grows the SQL
        // geometrically; stop long before DuckDB would have to parse it.
        if (sql.size() > MAX_SQL_CHARS) syntax_error(QStringLiteral("The expression is too long"));
        CExpr e;
        e.sql = std::move(sql);
        e.params = std::move(params);
        e.type = type;
        e.never_null = never_null;
        e.desc = type_word(type) + QStringLiteral(" value");
        e.int_arith = int_arith;
        return e;
    }
};

CExpr wrap(const char* before, const CExpr& x, const char* after, LType type, bool never_null = false) {
    Buf b;
    b << before << x << after;
    return b.done(type, never_null);
}

// 'YYYY-MM-DD[ HH:MM[:SS[.ffffff]]][offset]' -> canonical text for CAST(? AS TIMESTAMP[TZ]); nullopt when
// the text is no date, or carries an offset that a naive column cannot take.
std::optional<QString> date_text(const QString& text, bool tz) {
    // The time part is optional, but hour and minute come together, and a fraction needs seconds
    // before it. Each field has a fixed number of digits, so '2024-03-01 9:05' does not match and
    // is no date.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    const int h = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int mi = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int s = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // The pattern checks digit counts alone, so 2024-02-30 gets this far. Refusing it here lets
    // the caller name the text in its own message instead of having the cast fail in the engine.
    if (!QDate::isValid(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
    // TIMESTAMP holds microseconds, so digits past the sixth are cut, not rounded: .1234567
    // becomes .123456. A shorter fraction stays as written.
    QString frac = m.captured(7).left(6);
    QString out = QStringLiteral("%1-%2-%3 %4:%5:%6")
                      .arg(QString::number(y).rightJustified(4, QLatin1Char('0')), QString::number(mo).rightJustified(2, QLatin1Char('0')),
                           QString::number(d).rightJustified(2, QLatin1Char('0')), QString::number(h).rightJustified(2, QLatin1Char('0')),
                           QString::number(mi).rightJustified(2, QLatin1Char('0')), QString::number(s).rightJustified(2, QLatin1Char('0')));
    if (!frac.isEmpty()) out += QLatin1Char('.') + frac;
    QString off = m.captured(8);
    if (!off.isEmpty() && !tz) return std::nullopt;
    if (tz) {
        // A text without an offset is read as UTC when the column has a time zone. For +0530 the
        // colon goes in at index 3, giving +05:30, the shape the fixed positions below take hours
        // and minutes from.
        if (off.isEmpty() || off == QLatin1String("Z")) off = QStringLiteral("+00:00");
        else if (!off.contains(QLatin1Char(':'))) off.insert(3, QLatin1Char(':'));
        const int oh = off.mid(1, 2).toInt(), om = off.mid(4, 2).toInt();
        if (oh > 23 || om > 59) return std::nullopt;
        out += off;
    }
    return out;
}

struct ParamSpec {
    QString name;  // markers removed
    QString type_text;
    bool required = false;
    bool repeatable = false;
};

// Reads the catalogue's markers off the parameter names: a leading * means repeatable, a leading !
// required. The star is looked for first, so a parameter that is both has to be written with *
// before !.
std::vector<ParamSpec> param_specs(const VNTFunction& f) {
    std::vector<ParamSpec> out;
    for (const auto& p : f.arr_param) {
        ParamSpec s;
        QString n = p[0];
        if (n.startsWith(QLatin1Char('*'))) {
            s.repeatable = true;
            n.remove(QLatin1Char('*'));
        }
        if (n.startsWith(QLatin1Char('!'))) {
            s.required = true;
            n.remove(QLatin1Char('!'));
        }
        s.name = n;
        s.type_text = p[1];
        out.push_back(s);
    }
    return out;
}

// Holds the state of one compilation. The schema is copied, but options is kept as a bare pointer
// and has to outlive the object. A null pointer is allowed and means no strict mode, no table
// reference, no values set apart and no check of user-defined names. The three lists keep growing
// with every compile() call, so an instance serves one text.
class Compiler {
public:
    Compiler(const LangSchema& schema, bool formula, const FormulaOptions* options)
        : m_formula(formula), m_options(options) {
        for (const LangColumn& c : schema) {
            // When two columns share a name, the first one is the one the text refers to.
            if (!m_columns.contains(c.name)) m_columns.insert(c.name, c);
        }
    }

    // A nested call stands before the call that uses it: for UDF_A(UDF_B(x)) the list holds UDF_B,
    // then UDF_A, because udf_call() compiles its arguments before adding itself. Working through
    // the list in order therefore finds each argument ready.
    std::vector<LiftedUdfCall> lifted;
    std::vector<WholeSum> whole_sums;
    std::vector<ColumnValue> column_values;

    // Recursive, with one SQL piece per node; the first rule broken throws a CoreError, so no
    // half-built result gets out. Comparisons come back guarded, TRUE or FALSE even for missing
    // values, and can be used as values or under NOT. where() is the variant for the top of a
    // filter.
    CExpr compile(const Node& n) {
        switch (n.kind) {
        case NodeKind::Column: return column(n);
        case NodeKind::Text: return text_literal(n.text);
        case NodeKind::Number: return number(n);
        case NodeKind::Bool: {
            CExpr e;
            e.sql = QStringLiteral("CAST(? AS BOOLEAN)");
            e.params.push_back(Value::from_bool(n.bool_value));
            e.type = LType::Bool;
            e.never_null = true;
            e.desc = QStringLiteral("boolean ") + n.text;
            return e;
        }
        case NodeKind::Blank:
            // In a filter, a BLANK beside == or != is taken from the tree by compare_nodes() and
            // does not get here; one that does stands in some other place. In a formula a blank is
            // a value like any other.
            if (!m_formula) type_error(QStringLiteral("BLANK can only be compared with == or !="));
            return blank();
        // A list has no SQL of its own. compare_nodes() reads its items before its sides are
        // compiled, so a list that arrives here is used elsewhere, for instance as an operand of
        // +.
        case NodeKind::List: type_error(QStringLiteral("A list can only be compared with == or !="));
        case NodeKind::Neg: return negate(compile(*n.children[0]));
        case NodeKind::Arith: {
            // Left before right, so lifted calls are numbered in text order.
            CExpr a = compile(*n.children[0]);
            CExpr b = compile(*n.children[1]);
            return arith(n.text, std::move(a), std::move(b));
        }
        case NodeKind::Compare: return compare_nodes(n);
        case NodeKind::And:
        case NodeKind::Or: {
            const CExpr a = compile(*n.children[0]);
            const CExpr b = compile(*n.children[1]);
            return logic(n.kind == NodeKind::And ? QStringLiteral("and") : QStringLiteral("or"), a, b);
        }
        case NodeKind::Not: return logic_not(compile(*n.children[0]));
        case NodeKind::Method: return method(n);
        case NodeKind::Call: return call(n);
        }
        type_error(QStringLiteral("Unsupported expression"));
    }

    // The condition at the top of a WHERE: under AND and OR there a missing value keeps its row out as false
    // does, so comparisons go without their COALESCE, which would keep DuckDB from pushing them into the scan.
    CExpr where(const Node& n) {
        if (n.kind == NodeKind::And || n.kind == NodeKind::Or)
            return logic(n.kind == NodeKind::And ? QStringLiteral("and") : QStringLiteral("or"), where(*n.children[0]),
                         where(*n.children[1]));
        // NOT leaves the unguarded walk here, and has to. With a missing Price, Price > 5 is NULL
        // and NOT NULL would drop the row, whereas the guarded form gives NOT FALSE and keeps it.
        CExpr e = compile(n);
        // never_null stays true although the bare SQL can now yield NULL. That keeps cond(), which
        // logic() and compile_filter() call, from putting the COALESCE back. It also means the
        // piece fits nowhere but the top of a WHERE.
        if (!e.where_sql.isEmpty()) {
            e.sql = e.where_sql;
            e.where_sql.clear();
        }
        return e;
    }

    // A condition usable under AND/OR/NOT and WHERE: a missing value counts as false.
    static CExpr cond(const CExpr& e) {
        if (e.never_null) return e;
        return wrap("COALESCE(", e, ", FALSE)", LType::Bool, true);
    }

private:
    CExpr blank() {
        CExpr e;
        e.sql = QStringLiteral("NULL");
        e.type = LType::Null;
        e.is_blank = true;
        e.desc = QStringLiteral("BLANK");
        return e;
    }

    CExpr column(const Node& n) {
        const auto it = m_columns.constFind(n.text);
        if (it == m_columns.constEnd()) throw CoreError(ErrorKind::KeyError, QStringLiteral("Column not found: ") + n.text);
        CExpr e;
        e.sql = sql::ident(it->name);
        // Category columns are ENUMs: compare and concatenate their labels as text.
        if (it->dtype == DType::Category) e.sql = QStringLiteral("CAST(") + e.sql + QStringLiteral(" AS VARCHAR)");
        // A frame may hold a datetime column as DATE: it computes as the timestamps it stands for (a no-op
        // on a TIMESTAMP column).
        if (it->dtype == DType::DateTime) e.sql = QStringLiteral("CAST(") + e.sql + QStringLiteral(" AS TIMESTAMP)");
        e.type = ltype_of(it->dtype);
        e.desc = QStringLiteral("column %1 (%2)").arg(it->name, it->dtype_name);
        return e;
    }

    static CExpr text_literal(const QString& text) {
        CExpr e;
        e.sql = QStringLiteral("CAST(? AS VARCHAR)");
        e.params.push_back(Value::from_text(text));
        e.type = LType::Text;
        e.never_null = true;
        e.desc = QStringLiteral("text '%1'").arg(text);
        e.is_text_literal = true;
        e.literal_text = text;
        return e;
    }

    static CExpr number(const Node& n) {
        CExpr e;
        e.never_null = true;
        e.desc = QStringLiteral("number ") + n.text;
        // Neither inf nor a whole number too long for int64 holds one of these characters. Both
        // try the integer path, fail toLongLong and go on as DOUBLE: 9223372036854775807 is Int,
        // 9223372036854775808 is Float.
        const bool is_float = n.text.contains(QLatin1Char('.')) || n.text.contains(QLatin1Char('e')) ||
                              n.text.contains(QLatin1Char('E'));
        bool ok = false;
        if (!is_float) {
            const qint64 v = n.text.toLongLong(&ok);
            if (ok) {
                e.sql = QStringLiteral("CAST(? AS BIGINT)");
                e.params.push_back(Value::from_int(v));
                e.type = LType::Int;
                return e;
            }
        }
        const bool infinite = n.text == QLatin1String("inf") || n.text == QLatin1String("-inf");
        const double d = infinite ? (n.text.startsWith(QLatin1Char('-')) ? -HUGE_VAL : HUGE_VAL) : n.text.toDouble(&ok);
        if (!infinite && !ok && !std::isinf(d)) syntax_error(QStringLiteral("Invalid number '%1' at %2").arg(n.text, QString::number(n.pos)));
        e.sql = QStringLiteral("CAST(? AS DOUBLE)");
        e.params.push_back(Value::from_double(d));
        e.type = LType::Float;
        return e;
    }

    // Integer arithmetic in BIGINT, so small int columns do not overflow their own width.
    static CExpr as_number(const CExpr& e) {
        // Booleans become 0 and 1. The description is carried over, so that a later message still
        // names the user's operand, say a column, and not just a number value.
        if (e.type == LType::Int || e.type == LType::Bool) {
            CExpr r = wrap("CAST(", e, " AS BIGINT)", LType::Int, e.never_null);
            r.desc = e.desc;
            return r;
        }
        return e;
    }
    static CExpr as_double(const CExpr& e) {
        if (e.type == LType::Float) return e;
        return wrap("CAST(", e, " AS DOUBLE)", LType::Float, e.never_null);
    }

    CExpr negate(const CExpr& x) {
        if (x.type == LType::Null || x.type == LType::Any) return wrap("(- ", x, ")", x.type);
        // Negation of an integer counts as int64 arithmetic because it can leave the range: the
        // opposite of -2^63 does not fit. A boolean is cast first, so the negative of TRUE is -1.
        if (is_num(x.type) || x.type == LType::Bool) {
            CExpr r = wrap("(- ", as_number(x), ")", x.type == LType::Float ? LType::Float : LType::Int);
            r.int_arith = r.int_arith || r.type == LType::Int;
            return r;
        }
        if (x.type == LType::TimeDelta) return wrap("(- ", x, ")", LType::TimeDelta);
        type_error(QStringLiteral("Cannot negate %1").arg(x.desc));
    }

    static bool numeric_like(LType t) { return is_num(t) || t == LType::Bool; }

    bool strict_numeric() const { return m_options && m_options->strict_numeric; }

    // The divisor of /, // and %: a zero divisor gives a missing value, or raises in strict mode.
    Buf divisor(const CExpr& b) const {
        Buf buf;
        // In strict mode the divisor is written twice, as the test and as the value, and its
        // parameters with it. A missing divisor makes the test NULL and goes to ELSE, so the
        // quotient is missing and no error is raised.
        if (strict_numeric())
            buf << "(CASE WHEN " << b << " = 0 THEN error('" << strict_numeric_error_text(ErrorKind::ZeroDivisionError, QStringLiteral("division by zero"))
                << "') ELSE " << b << " END)";
        else
            buf << "nullif(" << b << ", 0)";
        return buf;
    }

    // Settles the two types first; after that each operator names the pairs it accepts, and fail()
    // refuses the rest in terms of the user's own operands. The operands are taken by value
    // because their types may be overwritten on the way.
    CExpr arith(const QString& op, CExpr a, CExpr b) {
        const auto fail = [&]() -> CExpr {
            type_error(QStringLiteral("Cannot use %1 on %2 and %3").arg(op, a.desc, b.desc));
        };
        if (a.type == LType::Null && !m_formula) fail();
        // A blank operand takes the other side's type.
        if (a.type == LType::Null && b.type == LType::Null) a.type = b.type = LType::Any;
        if (a.type == LType::Null) a.type = b.type;
        if (b.type == LType::Null) b.type = a.type;
        if (a.type == LType::Any || b.type == LType::Any) {
            // A user-defined function's result: its type is known only when it has run.
            if (op == QLatin1String("+") || op == QLatin1String("-") || op == QLatin1String("*")) {
                Buf buf;
                buf << "(" << a << " " << op << " " << b << ")";
                return buf.done(LType::Any);
            }
            // The remaining operators give numbers, so an unknown operand is treated as Float from
            // here on. as_double() and as_number() leave a Float as it stands, so no cast is
            // written for it.
            a.type = LType::Float;
            b.type = LType::Float;
        }
        const bool both_num = numeric_like(a.type) && numeric_like(b.type);
        // Booleans count as whole numbers here: TRUE + TRUE is 2 and stays Int. One Float on
        // either side makes the result Float.
        const bool ints = both_num && a.type != LType::Float && b.type != LType::Float;
        if (op == QLatin1String("+")) {
            if (a.type == LType::Text && b.type == LType::Text) {
                Buf buf;
                buf << "(" << a << " || " << b << ")";
                return buf.done(LType::Text);
            }
            if (is_date(a.type) && b.type == LType::TimeDelta) return simple(a, "+", b, a.type);
            if (a.type == LType::TimeDelta && is_date(b.type)) return simple(a, "+", b, b.type);
            if (a.type == LType::TimeDelta && b.type == LType::TimeDelta) return simple(a, "+", b, LType::TimeDelta);
            if (!both_num) fail();
            return simple(as_number(a), "+", as_number(b), ints ? LType::Int : LType::Float);
        }
        if (op == QLatin1String("-")) {
            // Both date-times must be of the same kind. One with a time zone and one without match
            // neither this line nor the next two, and so end in fail().
            if (is_date(a.type) && a.type == b.type) return simple(a, "-", b, LType::TimeDelta);
            if (is_date(a.type) && b.type == LType::TimeDelta) return simple(a, "-", b, a.type);
            if (a.type == LType::TimeDelta && b.type == LType::TimeDelta) return simple(a, "-", b, LType::TimeDelta);
            if (!both_num) fail();
            return simple(as_number(a), "-", as_number(b), ints ? LType::Int : LType::Float);
        }
        if (!both_num) fail();
        if (op == QLatin1String("*")) return simple(as_number(a), "*", as_number(b), ints ? LType::Int : LType::Float);
        if (op == QLatin1String("/")) {
            Buf buf;
            // The dividend is cast to DOUBLE, so 7 / 2 is 3.5 and the result is Float even for two
            // integers.
            buf << "(" << as_double(a) << " / " << divisor(as_number(b)) << ")";
            return buf.done(LType::Float);
        }
        if (op == QLatin1String("//")) {
            Buf buf;
            // floor goes towards minus infinity, as Python does: -7 // 2 is floor(-3.5) = -4,
            // where cutting off the fraction would give -3.
            buf << "floor(" << as_double(a) << " / " << divisor(as_number(b)) << ")";
            if (ints) {
                CExpr r = wrap("CAST(", buf.done(LType::Float), " AS BIGINT)", LType::Int);
                r.int_arith = true;
                return r;
            }
            return buf.done(LType::Float);
        }
        if (op == QLatin1String("%")) {
            // Python's modulo: the result takes the divisor's sign (-7 % 3 == 2).
            Buf buf;
            if (ints) {
                // Exact in BIGINT: DuckDB's truncated remainder, moved onto the divisor's sign (in range, the two
                // having opposite signs); a remainder by -1 is 0 (-2^63 % -1 would overflow).
                const CExpr x = as_number(a), y = as_number(b);
                // Traced for -7 % 3: the remainder is -1, its sign differs from the divisor's, so
                // 3 is added and 2 comes out. For 7 % -3 the remainder 1 becomes -2. A remainder
                // of 0 must be left alone, or 6 % -3 would turn into -3.
                Buf r;
                r << "(" << x << " % " << divisor(y) << ")";
                const CExpr rem = r.done(LType::Int);
                buf << "(CASE WHEN " << y << " = -1 THEN 0 ELSE " << rem << " + CASE WHEN (" << rem << " < 0) <> (" << y
                    << " < 0) AND " << rem << " <> 0 THEN " << y << " ELSE 0 END END)";
                return buf.done(LType::Int);
            }
            // Computes a - b * floor(a / b): for -7.5 % 2 that is -7.5 - 2 * (-4) = 0.5. The zero
            // check sits on the copy of b that divides, which is enough: a NULL quotient makes the
            // whole expression NULL, and in strict mode the error is raised there.
            buf << "(" << as_number(a) << " - " << as_number(b) << " * floor(" << as_double(a) << " / "
                << divisor(as_number(b)) << "))";
            return buf.done(LType::Float);
        }
        if (op == QLatin1String("**")) {
            Buf buf;
            buf << "pow(" << as_double(a) << ", " << as_double(b) << ")";
            return buf.done(LType::Float);
        }
        return fail();
    }

    static CExpr simple(const CExpr& a, const char* op, const CExpr& b, LType type) {
        Buf buf;
        if (type == LType::Int) {
            // Whole numbers by DuckDB's named forms of + - *: its optimizer moves a number across a comparison
            // written with the operator (w * 2 < 0 becomes w < 0), so a result past int64 would go unrefused.
            const QLatin1String name(op[0] == '+' ? "add" : op[0] == '-' ? "subtract" : "multiply");
            // The function name is picked from the first character of op, with everything but +
            // and - read as multiply. A caller may therefore ask for type Int with these three
            // operators alone.
            buf << name << "(" << a << ", " << b << ")";
            buf.int_arith = true;
            return buf.done(type);
        }
        buf << "(" << a << " " << op << " " << b << ")";
        return buf.done(type);
    }

    // Makes two sides comparable or throws the TypeError the user sees.
    void coerce_pair(CExpr& a, CExpr& b) {
        const auto fail = [&] { type_error(QStringLiteral("Cannot compare %1 with %2").arg(a.desc, b.desc)); };
        // Nothing is cast or refused for these: an unknown type is left to the engine, and a blank
        // compares as NULL.
        if (a.type == LType::Any || b.type == LType::Any || a.type == LType::Null || b.type == LType::Null) return;
        if (is_num(a.type) && is_num(b.type)) return;
        if (a.type == b.type && !is_date(a.type)) return;
        // A boolean is turned into 0 or 1 only when it meets a number. Against text or a date it
        // reaches fail() at the end.
        if (a.type == LType::Bool && is_num(b.type)) {
            a = wrap("CAST(", a, " AS INTEGER)", LType::Int, a.never_null);
            return;
        }
        if (b.type == LType::Bool && is_num(a.type)) {
            b = wrap("CAST(", b, " AS INTEGER)", LType::Int, b.never_null);
            return;
        }
        if (is_date(a.type) && a.type == b.type) return;
        // Only a text written in quotes is read as a date; a text column beside a date column is
        // refused. The date side decides the form: with a time zone '2024-03-01' becomes
        // '2024-03-01 00:00:00+00:00', without one a text that carries an offset fails.
        if (is_date(a.type) && b.is_text_literal) {
            if (!to_date_literal(b, a.type == LType::DateTimeTZ)) fail();
            return;
        }
        if (is_date(b.type) && a.is_text_literal) {
            if (!to_date_literal(a, b.type == LType::DateTimeTZ)) fail();
            return;
        }
        fail();
    }

    static bool to_date_literal(CExpr& e, bool tz) {
        // On failure e is left untouched, so the caller's message can still quote the text the
        // user wrote. On success the SQL and its single parameter are replaced together.
        const auto text = date_text(e.literal_text, tz);
        if (!text) return false;
        const QString desc = e.desc;
        e.sql = tz ? QStringLiteral("CAST(? AS TIMESTAMPTZ)") : QStringLiteral("CAST(? AS TIMESTAMP)");
        e.params = {Value::from_text(*text)};
        e.type = tz ? LType::DateTimeTZ : LType::DateTime;
        e.desc = desc;
        return true;
    }

    CExpr compare_nodes(const Node& n) {
        const Node* l = n.children[0].get();
        const Node* r = n.children[1].get();
        // == and != mean the same in both directions, so a list on the left can simply change
        // places. The other operators are refused below, before the swap could alter their
        // meaning.
        if (l->kind == NodeKind::List && r->kind != NodeKind::List) std::swap(l, r);
        if (r->kind == NodeKind::List) {
            if (l->kind == NodeKind::List) type_error(QStringLiteral("Cannot compare two lists"));
            if (n.text != QLatin1String("==") && n.text != QLatin1String("!="))
                type_error(QStringLiteral("A list can only be compared with == or !="));
            return in_list(n.text == QLatin1String("=="), compile(*l), *r);
        }
        // BLANK is handled on the tree because compile() refuses it in a filter. compare() has a
        // similar test on compiled pieces, for operands that reach it through operator_call().
        if (l->kind == NodeKind::Blank && r->kind != NodeKind::Blank) std::swap(l, r);
        if (r->kind == NodeKind::Blank) {
            if (n.text != QLatin1String("==") && n.text != QLatin1String("!="))
                type_error(QStringLiteral("BLANK can only be compared with == or !="));
            if (l->kind == NodeKind::Blank) {
                CExpr e;
                e.sql = n.text == QLatin1String("==") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                e.type = LType::Bool;
                e.never_null = true;
                return e;
            }
            return wrap("(", compile(*l), n.text == QLatin1String("==") ? " IS NULL)" : " IS NOT NULL)", LType::Bool, true);
        }
        CExpr a = compile(*l);
        CExpr b = compile(*r);
        return compare(n.text, std::move(a), std::move(b));
    }

    CExpr compare(const QString& op, CExpr a, CExpr b) {
        if (a.is_blank || b.is_blank) {
            if (a.is_blank && b.is_blank) {
                CExpr e;
                e.sql = op == QLatin1String("==") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                e.type = LType::Bool;
                e.never_null = true;
                return e;
            }
            if (op != QLatin1String("==") && op != QLatin1String("!="))
                type_error(QStringLiteral("BLANK can only be compared with == or !="));
            const CExpr& x = a.is_blank ? b : a;
            return wrap("(", x, op == QLatin1String("==") ? " IS NULL)" : " IS NOT NULL)", LType::Bool, true);
        }
        coerce_pair(a, b);
        static const QHash<QString, QString> sql_op = {{QStringLiteral("=="), QStringLiteral("=")},
                                                       {QStringLiteral("!="), QStringLiteral("<>")},
                                                       {QStringLiteral("<"), QStringLiteral("<")},
                                                       {QStringLiteral("<="), QStringLiteral("<=")},
                                                       {QStringLiteral(">"), QStringLiteral(">")},
                                                       {QStringLiteral(">="), QStringLiteral(">=")}};
        Buf inner;
        // With a missing Price, Price == 5 is NULL in SQL and ends as FALSE, while Price != 5 ends
        // as TRUE. Two missing values also count as unequal to each other.
        inner << "(" << a << " " << sql_op.value(op) << " " << b << ")";
        // pandas: a missing value is unequal to everything and compares false otherwise.
        return null_guarded(std::move(inner), op == QLatin1String("!="));
    }

    // A condition under its null guard: a missing value counts as true or as false. Where it counts as false,
    // the bare condition serves the top of a WHERE (see where()).
    static CExpr null_guarded(Buf inner, bool missing_is_true) {
        Buf buf;
        buf << "COALESCE(" << inner << (missing_is_true ? ", TRUE)" : ", FALSE)");
        CExpr e = buf.done(LType::Bool, true);
        // The COALESCE adds no parameters, so those in e serve the bare SQL as well. Where a
        // missing value counts as true no bare form is offered, since its NULL would drop a row
        // that has to stay.
        if (!missing_is_true) e.where_sql = std::move(inner.sql);
        return e;
    }

    CExpr in_list(bool equal, CExpr x, const Node& list) {
        bool has_blank = false;
        std::vector<CExpr> items;
        for (const auto& child : list.children) {
            // A BLANK must stay out of the SQL list. x IN (1, NULL) is not true for a missing x,
            // and x NOT IN (1, NULL) is true for no row at all.
            if (child->kind == NodeKind::Blank) {
                has_blank = true;
                continue;
            }
            CExpr item = compile(*child);
            // The copy lets coerce_pair() cast the tested side while x changes only if its SQL
            // did. For a boolean column against [1, 0], the first item turns x into an INTEGER
            // cast and the second already finds a number.
            CExpr probe = x;
            coerce_pair(probe, item);
            if (probe.sql != x.sql) x = probe;  // a bool column against numbers is cast once
            items.push_back(std::move(item));
        }
        CExpr guarded;
        if (!items.empty()) {
            Buf inner;
            inner << "(" << x << (equal ? " IN (" : " NOT IN (");
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) inner << ", ";
                inner << items[i];
            }
            inner << "))";
            guarded = null_guarded(std::move(inner), !equal);
        }
        if (has_blank) {
            Buf out;
            if (items.empty()) {
                out << "(" << x << (equal ? " IS NULL)" : " IS NOT NULL)");
            } else {
                // For x != [1, BLANK] the guarded part counts a missing x as TRUE and IS NOT NULL
                // then takes it out; for == the guard says FALSE and IS NULL lets it in. x stands
                // twice, and its parameters with it. The result has no where_sql, so where() uses
                // it whole.
                out << "(" << guarded << (equal ? " OR " : " AND ") << x << (equal ? " IS NULL)" : " IS NOT NULL)");
            }
            return out.done(LType::Bool, true);
        }
        return items.empty() ? Buf{}.done(LType::Bool, true) : guarded;
    }

    CExpr logic(const QString& op, const CExpr& a, const CExpr& b) {
        // An unknown type is accepted because a user-defined function may return a condition. A
        // blank passes in formulas only, where it then counts as false.
        for (const CExpr* e : {&a, &b}) {
            if (e->type != LType::Bool && e->type != LType::Any && !(m_formula && e->type == LType::Null))
                type_error(QStringLiteral("%1 needs conditions on both sides, not %2").arg(op, e->desc));
        }
        Buf buf;
        if (a.int_arith || b.int_arith) {
            // DuckDB works a side of AND / OR out only on the rows the other side left open (and pushes a plain
            // side into the scan first), so an int64 result past the range on another row would pass unseen; the
            // exported code works out every row and stops. A CASE works its first condition out on every row: the
            // side with the arithmetic goes there, and where both hold some, the second is asked on the other
            // rows too, by a branch of the same result. Each side is false where missing.
            const bool both = a.int_arith && b.int_arith;
            // The sides may change places because each is reduced to TRUE or FALSE, and AND and OR
            // do not depend on order. With arithmetic in b alone, a AND b becomes CASE WHEN b THEN
            // a ELSE FALSE, each side under its COALESCE. With arithmetic in both, a OR b asks b
            // even where a is true and answers TRUE either way.
            const CExpr& first = a.int_arith ? a : b;
            const CExpr& second = a.int_arith ? b : a;
            const bool is_and = op == QLatin1String("and");
            buf << "(CASE WHEN COALESCE(" << first << ", FALSE) THEN ";
            if (is_and) buf << "COALESCE(" << second << ", FALSE) ELSE ";
            else if (both) buf << "CASE WHEN COALESCE(" << second << ", FALSE) THEN TRUE ELSE TRUE END ELSE ";
            else buf << "TRUE ELSE ";
            if (!is_and) buf << "COALESCE(" << second << ", FALSE) END)";
            else if (both) buf << "CASE WHEN COALESCE(" << second << ", FALSE) THEN FALSE ELSE FALSE END END)";
            else buf << "FALSE END)";
            return buf.done(LType::Bool, true);
        }
        // Pieces from where() say they are never NULL, so cond() adds nothing and the bare
        // comparisons stay bare under AND and OR.
        buf << "(" << cond(a) << (op == QLatin1String("and") ? " AND " : " OR ") << cond(b) << ")";
        return buf.done(LType::Bool, true);
    }

    CExpr logic_not(const CExpr& a) {
        if (a.type != LType::Bool && a.type != LType::Any && !(m_formula && a.type == LType::Null))
            type_error(QStringLiteral("not needs a condition, not %1").arg(a.desc));
        return wrap("(NOT ", cond(a), ")", LType::Bool, true);
    }

    CExpr method(const Node& n) {
        const CExpr col = compile(*n.children[0]);
        if (col.type != LType::Text && col.type != LType::Any)
            type_error(QStringLiteral("Cannot use %1 on %2").arg(n.text, col.desc));
        const Node& arg = *n.children[1];
        if (arg.kind != NodeKind::Text) type_error(QStringLiteral("%1 needs a text in quotes").arg(n.text));
        // Any name other than startswith and endswith is compiled as contains. These functions
        // take the searched text literally, so % and _ in it are ordinary characters, which they
        // would not be in a LIKE pattern. A missing text gives false.
        const char* fn = n.text == QLatin1String("startswith") ? "starts_with("
                         : n.text == QLatin1String("endswith") ? "ends_with("
                                                                : "contains(";
        Buf inner;
        inner << fn << col << ", " << text_literal(arg.text) << ")";
        return null_guarded(std::move(inner), false);
    }

    // ---- formula calls ----

    static bool type_fits(const QString& type_text, const CExpr& e) {
        // Searches for words within the catalogue's type text, so one parameter can accept several
        // types. An integer fits where Decimal is asked, a Float does not fit Integer, and a
        // boolean fits neither. Blanks and values of unknown type fit everywhere.
        if (type_text.contains(QLatin1String("Any"))) return true;
        if (e.type == LType::Null || e.type == LType::Any) return true;
        if (type_text.contains(QLatin1String("Decimal")) && is_num(e.type)) return true;
        if (type_text.contains(QLatin1String("Integer")) && e.type == LType::Int) return true;
        if (type_text.contains(QLatin1String("Text")) && e.type == LType::Text) return true;
        if (type_text.contains(QLatin1String("Boolean")) && e.type == LType::Bool) return true;
        if (type_text.contains(QLatin1String("DateTime")) && is_date(e.type)) return true;
        return false;
    }

    // pandas' text of a value (booleans read True/False; a NaN is a blank, as the grid holds it everywhere
    // else, not DuckDB's text "nan" or "-nan").
    static CExpr as_text(const CExpr& e) {
        switch (e.type) {
        case LType::Text: return e;
        case LType::Null: return wrap("CAST(", e, " AS VARCHAR)", LType::Text);
        case LType::Float: {
            Buf buf;
            buf << "CASE WHEN NOT isnan(CAST(" << e << " AS DOUBLE)) THEN CAST(" << e << " AS VARCHAR) END";
            return buf.done(LType::Text);
        }
        case LType::Bool: {
            Buf buf;
            // Two tests instead of an ELSE: a missing boolean satisfies neither and stays missing,
            // where an ELSE would turn it into the text False.
            buf << "CASE WHEN " << e << " THEN 'True' WHEN NOT " << e << " THEN 'False' END";
            return buf.done(LType::Text);
        }
        case LType::DateTime:
        case LType::DateTimeTZ: {
            CExpr out = e;
            out.sql = sql::time_text(e.sql, e.type == LType::DateTimeTZ);
            out.type = LType::Text;
            out.is_text_literal = false;
            return out;
        }
        default: return wrap("CAST(", e, " AS VARCHAR)", LType::Text);
        }
    }

    static LType unify(LType a, LType b) {
        // 1 and 2.5 give Float, 1 and 'x' give Text, and a blank gives way to the other side. An
        // unknown type makes the result unknown. TRUE and 1 give Text, as a boolean is not a
        // number to is_num().
        if (a == LType::Null) return b;
        if (b == LType::Null) return a;
        if (a == LType::Any || b == LType::Any) return LType::Any;
        if (a == b) return a;
        if (is_num(a) && is_num(b)) return LType::Float;
        return LType::Text;
    }
    static CExpr cast_to(const CExpr& e, LType t) {
        // Float and Text are the only targets that need work. With a target found by unify(), any
        // other one means that the values already have that type or are blank.
        if (e.type == t || e.type == LType::Null || t == LType::Any) return e;
        if (t == LType::Float) return as_double(e);
        if (t == LType::Text) return as_text(e);
        return e;
    }

    CExpr call(const Node& n) {
        // The steps depend on each other: count the arguments, compile and check them, settle the
        // result type, choose the template, fill it, then cast. The catalogue is asked first, so a
        // name beginning with UDF_ is treated as user-defined only if the catalogue does not have
        // it.
        const VNTFunction* f = find_builtin_function(n.text);
        if (!f) {
            if (n.text.startsWith(QLatin1String("UDF_"), Qt::CaseInsensitive)) return udf_call(n);
            syntax_error(QStringLiteral("Unknown function '%1' at %2").arg(n.text, QString::number(n.pos)));
        }
        const std::vector<ParamSpec> specs = param_specs(*f);
        int min_args = 0;
        bool repeatable = false;
        for (const ParamSpec& s : specs) {
            if (s.required) ++min_args;
            if (s.repeatable) repeatable = true;
        }
        const int max_args = repeatable ? -1 : int(specs.size());
        const int given = int(n.children.size());
        if (given < min_args || (max_args >= 0 && given > max_args)) {
            QString takes;
            if (max_args < 0) takes = QStringLiteral("at least %1").arg(min_args);
            else if (min_args == max_args) takes = QString::number(min_args);
            else takes = QStringLiteral("%1 to %2").arg(QString::number(min_args), QString::number(max_args));
            const int shown = max_args < 0 ? min_args : max_args;
            type_error(QStringLiteral("%1 takes %2 argument%3 (%4 given)")
                           .arg(f->name, takes, shown == 1 ? QString() : QStringLiteral("s"), QString::number(given)));
        }
        const bool column_wide = f->sql_template.contains(QLatin1String("[["));
        const size_t lifted_before = lifted.size();
        std::vector<CExpr> args;
        for (int i = 0; i < given; ++i) {
            // Arguments past the last parameter are checked against that last one, so a repeatable
            // parameter has to stand at the end. The index cannot fall below 0: a function without
            // parameters has max_args 0 and refused its arguments above.
            const ParamSpec& spec = specs[size_t(std::min(i, int(specs.size()) - 1))];
            CExpr a = compile(*n.children[size_t(i)]);
            // A quoted date is read here as one without a time zone, so '2024-03-01+02:00' is
            // refused.
            if (spec.type_text.contains(QLatin1String("DateTime")) && a.is_text_literal) {
                if (!to_date_literal(a, false))
                    type_error(QStringLiteral("Parameter %1 of %2 must be a date and time, not %3").arg(spec.name, f->name, a.desc));
            }
            if (!type_fits(spec.type_text, a))
                type_error(QStringLiteral("Parameter %1 of %2 must be %3, not %4").arg(spec.name, f->name, spec.type_text, a.desc));
            args.push_back(std::move(a));
        }
        // Compiling an argument adds its user-defined calls to lifted, so a longer list reveals
        // such a call at any depth, not just as a direct argument.
        if (column_wide && lifted.size() != lifted_before)
            type_error(QStringLiteral("%1 cannot take the result of a user-defined function").arg(f->name));

        const QString& tmpl = f->sql_template;
        // A template starting with @ names an operator instead of holding SQL. It goes through the
        // same code as the written operator, so both spellings treat types and blanks alike.
        if (tmpl.startsWith(QLatin1Char('@'))) return operator_call(*f, tmpl.mid(1), args);

        // Result type, and the argument types that decide it.
        LType ret = LType::Any;
        const QString& rt = f->return_type;
        if (rt == QLatin1String("Integer")) ret = LType::Int;
        else if (rt == QLatin1String("Decimal")) ret = LType::Float;
        else if (rt == QLatin1String("Text")) ret = LType::Text;
        else if (rt == QLatin1String("Boolean")) ret = LType::Bool;
        else if (rt == QLatin1String("DateTime")) ret = LType::DateTime;
        else if (rt.contains(QLatin1String("Integer")) && rt.contains(QLatin1String("Decimal"))) {
            // The result stays whole unless an argument is a Float or of unknown type, either of
            // which may bring a fraction. Blank arguments do not change it.
            ret = LType::Int;
            for (const CExpr& a : args) {
                if (a.type == LType::Float || a.type == LType::Any) ret = LType::Float;
            }
        } else {
            // Any: the value arguments decide (IF's two values, IFBLANK's value and replacement).
            const int first = f->name == QLatin1String("IF") ? 1 : 0;
            // Starting from Null lets the first value set the type, since unify() returns the
            // other side for a Null. For IF(c, 1, 2.5) the type becomes Float and the 1 is cast to
            // DOUBLE, so both branches agree; the condition c is skipped by starting at 1.
            ret = LType::Null;
            for (int i = first; i < int(args.size()); ++i) ret = unify(ret, args[size_t(i)].type);
            for (int i = first; i < int(args.size()); ++i) args[size_t(i)] = cast_to(args[size_t(i)], ret);
        }
        QString shape = strict_numeric() ? strict_domain_template(tmpl) : tmpl;
        // MID from a start of 0 or more for a count of 0 or more, both written as numbers: every way of DuckDB's
        // substring counts them by the catalogue's rule, at a fraction of its cost.
        if (f->name == QLatin1String("MID") && given == 3 && n.children[1]->kind == NodeKind::Number && n.children[2]->kind == NodeKind::Number)
            shape = QStringLiteral("substring({0}, CAST({1} AS BIGINT), CAST({2} AS BIGINT))");
        // A deviation of integers exact, rounded once (stddev_samp loses close values past 2^53), as the exported
        // code gives it, and a z-score rounded once from the same exact sums. Over the frame's table the sums are
        // one aggregate; as a window (OVER ()), where DuckDB cannot run an aggregate of the C API, they are plain
        // sums with x = hi * 2^32 + lo.
        if ((f->name == QLatin1String("COL_STD") || f->name == QLatin1String("ZSCORE")) && !args.empty() && args[0].type == LType::Int) {
            const bool over_table = m_options && !m_options->table_ref.isEmpty();
            // The z-score's table form leaves a place for the shift. If values are made apart, a
            // placeholder fills it until the mark of its sums is known; otherwise the shift is
            // zero.
            if (over_table && f->name == QLatin1String("COL_STD"))
                shape = exact_int_std_over_table_template();
            else if (over_table)
                shape = exact_int_zscore_over_table_template().arg(m_options->column_values_apart ? shift_placeholder()
                                                                                                   : QStringLiteral("CAST(0 AS HUGEINT)"));
            else
                shape.replace(QLatin1String("[[stddev_samp({0})]]"), exact_int_spread_template());
        }
        // A float column holding an infinite value has no deviation (pandas' NaN, where DuckDB refuses a result
        // that is not finite): a blank, and the infinite values kept out of the sums so that none is refused.
        if ((f->name == QLatin1String("COL_STD") || f->name == QLatin1String("ZSCORE")) && !args.empty() && args[0].type == LType::Float)
            shape.replace(QLatin1String("[[stddev_samp({0})]]"),
                          QLatin1String("[[CASE WHEN bool_and(isfinite({0})) THEN stddev_samp(CASE WHEN isfinite({0}) THEN {0} END) END]]"));
        // fill() may register column-wide values. Comparing the size afterwards tells a new value
        // from one already named earlier in the formula and reused.
        const size_t values_before = column_values.size();
        CExpr body = fill(*f, shape, args);
        if (m_options && m_options->column_values_apart && shape.contains(shift_placeholder())) {
            QString shift = QStringLiteral("CAST(0 AS HUGEINT)");
            if (column_values.size() > values_before) {
                ColumnValue& v = column_values.back();
                v.spread = QStringLiteral("state");
                v.spread_of = SqlExpr{args[0].sql, args[0].params};
                // Dropping the two closing underscores turns a mark ending in 3__ into one ending
                // in 3_shift__. The longer mark does not contain the shorter one, so searching for
                // either cannot hit the other.
                v.shift_mark = v.mark.chopped(2) + QStringLiteral("_shift__");
                shift = v.shift_mark;
            } else {
                // the same sums named before: their shift
                for (const ColumnValue& v : column_values)
                    if (!v.shift_mark.isEmpty() && body.sql.contains(v.mark)) shift = v.shift_mark;
            }
            // Done after fill() because the number in the mark exists only once column_value() has
            // run. If the formula named the same sums before, the loop above has found their shift
            // by the mark in the SQL.
            body.sql.replace(shift_placeholder(), shift);
        } else if (column_values.size() > values_before && (f->name == QLatin1String("COL_STD")) && !args.empty() &&
                   args[0].type == LType::Int) {
            // This branch is for a deviation whose template held no shift placeholder, so only the
            // kind of spread and the argument it is taken from are recorded.
            ColumnValue& v = column_values.back();
            v.spread = QStringLiteral("std");
            v.spread_of = SqlExpr{args[0].sql, args[0].params};
        }
        switch (ret) {
        case LType::Int:
            // An integer sum is exact (HUGEINT) until this cast, which fails past BIGINT; the step then says so.
            if (f->name == QLatin1String("COL_SUM") || f->name == QLatin1String("SUM")) {
                const Node& arg = *n.children.front();
                const QString subject = f->name == QLatin1String("SUM") ? QStringLiteral("SUM of a row")
                                        : arg.kind == NodeKind::Column ? QStringLiteral("COL_SUM of %1").arg(arg.text)
                                                                       : QStringLiteral("COL_SUM");
                // Keeps the sum's SQL as it stands before the cast, with a message naming the
                // column where there is one. is_whole_sum_cast_failure() recognises the engine
                // error that such a cast raises.
                whole_sums.push_back(WholeSum{SqlExpr{body.sql, body.params},
                                              QStringLiteral("%1 is past the range of whole numbers (about \u00b19.22e18)").arg(subject)});
            }
            {
                // ABS, ROUND, SUM, ... of whole numbers can pass the range as + - * can.
                CExpr r = wrap("CAST(", body, " AS BIGINT)", LType::Int);
                // Adds to the flag that the filled template may already carry from its arguments.
                // An integer or boolean argument is enough to set it, which makes logic() evaluate
                // this side on every row.
                for (const CExpr& a : args) r.int_arith = r.int_arith || a.type == LType::Int || a.type == LType::Bool;
                return r;
            }
        case LType::Float: return wrap("CAST(", body, " AS DOUBLE)", LType::Float);
        case LType::DateTime: return wrap("CAST(", body, " AS TIMESTAMP)", LType::DateTime);
        default: body.type = ret; return body;
        }
    }

    CExpr operator_call(const VNTFunction& f, const QString& op, std::vector<CExpr>& args) {
        if (op == QLatin1String("and") || op == QLatin1String("or")) {
            if (args.size() == 1) {
                const CExpr& a = args[0];
                if (a.type != LType::Bool && a.type != LType::Any && a.type != LType::Null)
                    type_error(QStringLiteral("%1 needs conditions, not %2").arg(op, a.desc));
                // A single argument needs no operator; it is only guarded, so that a missing value
                // counts as false as it does with several.
                return cond(a);
            }
            CExpr acc = logic(op, args[0], args[1]);
            // Folds from the left: three conditions become ((a and b) and c). Each step checks its
            // types anew and passes on whether integer arithmetic is inside.
            for (size_t i = 2; i < args.size(); ++i) acc = logic(op, acc, args[i]);
            return acc;
        }
        if (op == QLatin1String("not")) return logic_not(args[0]);
        if (op == QLatin1String("==") || op == QLatin1String(">") || op == QLatin1String("<"))
            return compare(op, args[0], args[1]);
        Q_UNUSED(f);
        // Any other operator is taken as arithmetic, and arith() ends in a type error for one it
        // does not know.
        return arith(op, args[0], args[1]);
    }

    static QString unit_of(const VNTFunction& f, const CExpr* arg) {
        // An omitted unit means day. A given one is trimmed and lower-cased, then has to be a
        // literal found in date_units(). fill() pastes the returned word straight into the SQL, so
        // no word from outside that list may be returned.
        if (!arg) return QStringLiteral("day");
        const QString u = arg->literal_text.trimmed().toLower();
        if (!arg->is_text_literal || !date_units().contains(u))
            type_error(QStringLiteral("The unit of %1 must be one of %2").arg(f.name, date_units().join(QStringLiteral(", "))));
        return u;
    }

    // Where a z-score's shift goes until its sums' mark is known (a formula holding the marks' text is compiled
    // without them).
    static QString shift_placeholder() { return QLatin1String(kColumnValueMark) + QStringLiteral("shift__"); }

    // The mark of a column-wide value made apart; one aggregate named twice is made once.
    QString column_value(const CExpr& inner) {
        // Two aggregates are shared only if neither has parameters. With `?` marks in them, equal
        // SQL could stand for different values.
        for (const ColumnValue& v : column_values)
            if (v.value.params.empty() && inner.params.empty() && v.value.sql == inner.sql) return v.mark;
        const QString mark = QLatin1String(kColumnValueMark) + QString::number(column_values.size()) + QStringLiteral("__");
        column_values.push_back(ColumnValue{mark, SqlExpr{inner.sql, inner.params}});
        return mark;
    }

    // Fills the catalogue's template; see function_catalogue.h for its marks.
    CExpr fill(const VNTFunction& f, const QString& tmpl, const std::vector<CExpr>& args) {
        // The template is read from left to right and appended as it goes. Parameters therefore
        // follow the finished SQL even where a template uses {1} before {0}, or {0} several times.
        Buf out;
        int first_rep = 0;
        {
            const auto specs = param_specs(f);
            for (int i = 0; i < int(specs.size()); ++i) {
                if (specs[size_t(i)].repeatable) first_rep = i;
            }
        }
        const auto arg_at = [&](int i) -> const CExpr* { return i < int(args.size()) ? &args[size_t(i)] : nullptr; };
        int i = 0;
        const int n = int(tmpl.size());
        while (i < n) {
            if (tmpl.mid(i, 2) == QLatin1String("[[")) {
                // The first ]] closes the section, so sections cannot be nested. The inside is
                // filled as a piece of its own and then set apart under a mark, run as a subquery
                // over the table, or run as a window over all rows.
                const int close = tmpl.indexOf(QLatin1String("]]"), i + 2);
                const CExpr inner = fill(f, tmpl.mid(i + 2, close - i - 2), args);
                if (m_options && m_options->column_values_apart) {
                    // Only the mark enters the SQL. The aggregate's parameters stay with its entry
                    // in column_values; adding them here as well would shift every later parameter
                    // by as many places.
                    out << column_value(inner);
                } else if (m_options && !m_options->table_ref.isEmpty())
                    out << "(SELECT " << inner << " FROM " << m_options->table_ref << ")";
                else
                    out << "(" << inner << " OVER ())";
                i = close + 2;
                continue;
            }
            const QChar c = tmpl[i];
            if (c != QLatin1Char('{')) {
                out << QString(c);
                ++i;
                continue;
            }
            const int close = tmpl.indexOf(QLatin1Char('}'), i);
            const QString tok = tmpl.mid(i + 1, close - i - 1);
            i = close + 1;
            if (tok.startsWith(QLatin1Char('*'))) {
                QString pattern = QStringLiteral("$"), sep = QStringLiteral(", ");
                // A plain {*} lists the arguments from the repeatable parameter on, separated by
                // commas. The long form gives a pattern and a separator: {*:($): + } with
                // arguments a and b yields (a) + (b). Writing $t in place of $ turns each argument
                // into text first.
                if (tok.size() > 1) {
                    const QStringList parts = tok.mid(2).split(QLatin1Char(':'));
                    pattern = parts.value(0);
                    sep = parts.value(1);
                }
                for (int k = first_rep; k < int(args.size()); ++k) {
                    if (k > first_rep) out << sep;
                    const int at = int(pattern.indexOf(QLatin1Char('$')));
                    const bool text = pattern.mid(at, 2) == QLatin1String("$t");
                    out << pattern.left(at) << (text ? as_text(args[size_t(k)]) : args[size_t(k)])
                        << pattern.mid(at + (text ? 2 : 1));
                }
                continue;
            }
            // Tested before the one-letter flags, or the i of iv would be read as a flag. {iv1,2}
            // takes the amount from argument 1 and the unit from argument 2. The amount is fetched
            // without a bounds check, so it has to be a required parameter.
            if (tok.startsWith(QLatin1String("iv"))) {
                const QStringList parts = tok.mid(2).split(QLatin1Char(','));
                const CExpr& num = args[size_t(parts[0].toInt())];
                const QString unit = unit_of(f, arg_at(parts[1].toInt()));
                // Two quarters become to_months(2 * 3), six months. Seconds are cast to DOUBLE and
                // keep a fraction, while the other units go through INTEGER. Their function names
                // are built from the unit: day gives to_days.
                if (unit == QLatin1String("quarter")) out << "to_months(CAST(" << num << " AS INTEGER) * 3)";
                else if (unit == QLatin1String("second")) out << "to_seconds(CAST(" << num << " AS DOUBLE))";
                else out << "to_" << unit << "s(CAST(" << num << " AS INTEGER))";
                continue;
            }
            QChar flag;
            QString body = tok;
            if (!body.isEmpty() && body[0].isLetter()) {
                flag = body[0];
                body = body.mid(1);
            }
            // What is left is an index with an optional fallback after a bar: {2|0} means argument
            // 2, or the text 0 if that argument was omitted. The fallback enters the SQL exactly
            // as the catalogue has it, and without one an omitted argument becomes NULL.
            const int bar = int(body.indexOf(QLatin1Char('|')));
            const int index = (bar < 0 ? body : body.left(bar)).toInt();
            const QString fallback = bar < 0 ? QString() : body.mid(bar + 1);
            const CExpr* arg = arg_at(index);
            if (flag == QLatin1Char('u')) {
                const QString unit = arg ? unit_of(f, arg) : fallback;
                out << QLatin1Char('\'') + unit + QLatin1Char('\'');  // from the whitelist
                continue;
            }
            if (!arg) {
                out << (bar < 0 ? QStringLiteral("NULL") : fallback);
                continue;
            }
            if (flag == QLatin1Char('f') && !arg->is_text_literal)
                type_error(QStringLiteral("The format of %1 must be a text in quotes").arg(f.name));
            if (flag == QLatin1Char('t')) out << as_text(*arg);
            else out << *arg;
        }
        return out.done(LType::Any);
    }

    CExpr udf_call(const Node& n) {
        // Lower-casing makes UDF_Rate and udf_rate one function, and it requires udf_names to hold
        // lower-case names. Without such a set, any name is accepted at this point.
        const QString name = n.text.toLower();
        if (m_options && m_options->udf_names && !m_options->udf_names->contains(name))
            syntax_error(QStringLiteral("Unknown function '%1' at %2").arg(n.text, QString::number(n.pos)));
        LiftedUdfCall call;
        call.name = name;
        for (const auto& child : n.children) {
            const CExpr a = compile(*child);
            call.args.push_back(SqlExpr{a.sql, a.params});
        }
        // Never a column's name nor another lifted call's placeholder, in any letter case.
        QStringList taken = m_columns.keys();
        for (const LiftedUdfCall& l : lifted) taken << l.placeholder;
        // Counting starts at the number of calls already lifted and moves on past names in use. If
        // the frame has a column __VNT_UDF_0, the first call becomes __vnt_udf_1.
        int k = int(lifted.size());
        QString placeholder;
        do {
            placeholder = QStringLiteral("__vnt_udf_%1").arg(k++);
        } while (taken.contains(placeholder, Qt::CaseInsensitive));
        call.placeholder = placeholder;
        lifted.push_back(call);
        CExpr e;
        // To the surrounding SQL the call is a column with the placeholder's name. The parameters
        // of its arguments stay in the lifted call and are not added to this piece.
        e.sql = sql::ident(placeholder);
        e.type = LType::Any;
        e.desc = QStringLiteral("result of %1").arg(n.text);
        return e;
    }

    bool m_formula;
    const FormulaOptions* m_options;
    QHash<QString, LangColumn> m_columns;
};

}  // namespace

// Without formula mode BLANK is accepted only beside == and !=, or in a list there. The result may
// yield NULL where a value is missing, which a WHERE treats as false, so it is meant for the top
// of a WHERE and not for use as a value or under NOT.
SqlExpr compile_filter(const QString& text, const LangSchema& schema) {
    const lang::NodePtr root = lang::parse_filter(text);
    Compiler c(schema, false, nullptr);
    const CExpr e = c.where(*root);
    if (e.type != LType::Bool) type_error(QStringLiteral("The filter is not a condition, e.g. col[A] > 1"));
    const CExpr w = Compiler::cond(e);
    return SqlExpr{w.sql, w.params};
}

// Undoes strict_numeric_error_text: finds the mark anywhere in the engine's message, then reads
// the kind and the text up to a quote or line break, which cuts off anything the engine adds after
// it. A kind other than ZeroDivisionError comes back as ValueError. A message without the mark
// gives nullopt, so the caller can treat it as an ordinary engine error.
std::optional<CoreError> strict_numeric_error(const QString& engine_message) {
    static const QRegularExpression re(QLatin1String(STRICT_NUMERIC_MARK) + QStringLiteral("(\\d+)#([^\\n\"']*)"));
    const QRegularExpressionMatch m = re.match(engine_message);
    if (!m.hasMatch()) return std::nullopt;
    const int kind = m.captured(1).toInt();
    const ErrorKind k = kind == int(ErrorKind::ZeroDivisionError) ? ErrorKind::ZeroDivisionError : ErrorKind::ValueError;
    return CoreError(k, m.captured(2).trimmed());
}

// Depends on the wording of DuckDB's cast error, for signed and unsigned 128-bit sums alike. If
// that wording changes, this returns false and the overflow is no longer recognised as one of a
// whole-number sum.
bool is_whole_sum_cast_failure(const QString& engine_message) {
    static const QRegularExpression cast(
        QStringLiteral("Type U?INT128 with value -?\\d+ can't be cast because the value is out of range for the destination type INT64"));
    return cast.match(engine_message).hasMatch();
}

CompiledFormula compile_formula(const QString& text, const LangSchema& schema, const FormulaOptions& options) {
    const lang::NodePtr root = lang::parse_formula(text);
    // A copy, since the flag below may be switched off. The Compiler keeps a pointer to it, so it
    // has to be declared first and live longer than c.
    FormulaOptions opts = options;
    // Values can be set apart only if there is a table to compute them from. Their marks are later
    // found by searching the SQL, so a formula that itself contains the mark's text, for instance
    // in a column name, is compiled without them.
    if (opts.table_ref.isEmpty() || text.contains(QLatin1String(kColumnValueMark), Qt::CaseInsensitive)) opts.column_values_apart = false;
    Compiler c(schema, true, &opts);
    CExpr e = c.compile(*root);
    CompiledFormula out;
    if (e.type == LType::Float && options.strict_numeric) {
        // Strict mode: a NaN result (e.g. inf - inf) is an invalid numeric operation.
        out.sql = QStringLiteral("(CASE WHEN isnan(%1) THEN error('%2') ELSE %1 END)")
                      .arg(e.sql, strict_numeric_error_text(ErrorKind::ValueError, QStringLiteral("invalid value encountered")));
        // The SQL above names the expression twice, so parameters [a, b] must become [a, b, a, b].
        // A missing result makes the isnan test NULL and goes to ELSE, so it stays missing and
        // raises nothing.
        std::vector<Value> twice = e.params;
        twice.insert(twice.end(), e.params.begin(), e.params.end());
        e.params = std::move(twice);
    } else if (e.type == LType::Float) {
        // NaN results (e.g. inf - inf) become missing values.
        out.sql = QStringLiteral("nullif(") + e.sql + QStringLiteral(", CAST('NaN' AS DOUBLE))");
    } else {
        out.sql = e.sql;
    }
    out.params = std::move(e.params);
    out.lifted_udf_calls = std::move(c.lifted);
    out.whole_sums = std::move(c.whole_sums);
    out.column_values = std::move(c.column_values);
    out.dtype_hint = dtype_hint_of(e.type);
    return out;
}

}  // namespace vantoracore
