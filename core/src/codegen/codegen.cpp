// Code export. Every engine shares one module shape: the loader, one function per step over a pandas frame
// (the helpers of the vnt_export package), and a small adapter that says how an engine's frame reaches those
// functions (row-wise steps per partition, whole-frame steps on the gathered frame). User text reaches the code
// only as literals: names, values, code blocks and the formula language's constants.
#include "vantoracore/codegen.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/filter_lang.h"
#include "vantoracore/formula_lang.h"
#include "vantoracore/function_catalogue.h"
#include "vantoracore/models.h"
#include "vantoracore/paths.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/text_encoding.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace vantoracore::codegen {

namespace {

[[noreturn]] void refuse(const QString& msg) { throw CoreError(ErrorKind::ValueError, msg); }

QString hex(uint v, int width) { return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0')); }

}  // namespace

QString py_literal(const QString& text) {
    QString out = QStringLiteral("'");
    const QList<uint> points = text.toUcs4();
    for (uint c : points) {
        if (c == '\\') out += QStringLiteral("\\\\");
        else if (c == '\'') out += QStringLiteral("\\'");
        else if (c >= 0x20 && c < 0x7f) out += QChar(c);
        else if (c < 0x100) out += QStringLiteral("\\x") + hex(c, 2);
        else if (c < 0x10000) out += QStringLiteral("\\u") + hex(c, 4);
        else out += QStringLiteral("\\U") + hex(c, 8);
    }
    return out + QLatin1Char('\'');
}

QString py_literal(const QStringList& texts) {
    QStringList parts;
    for (const QString& t : texts) parts << py_literal(t);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString py_literal(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null: return QStringLiteral("None");
    case Value::Kind::Bool: return v.as_bool() ? QStringLiteral("True") : QStringLiteral("False");
    case Value::Kind::Int: return QString::number(v.as_int());
    case Value::Kind::UInt: return QString::number(v.as_uint());
    case Value::Kind::Double: {
        const double d = v.as_double();
        if (std::isnan(d)) return QStringLiteral("float('nan')");
        if (std::isinf(d)) return d > 0 ? QStringLiteral("float('inf')") : QStringLiteral("float('-inf')");
        // A float literal always (7.0, not 7): the grid takes a double as a double, a text column "7.0".
        const QString text = QString::number(d, 'g', 17);
        return text.contains(QLatin1Char('.')) || text.contains(QLatin1Char('e')) ? text : text + QStringLiteral(".0");
    }
    case Value::Kind::Timestamp:
    case Value::Kind::TimestampTZ: return QStringLiteral("pd.Timestamp(") + py_literal(v.text()) + QLatin1Char(')');
    case Value::Kind::Interval: return QStringLiteral("pd.Timedelta(") + py_literal(v.text()) + QLatin1Char(')');
    case Value::Kind::Text: return py_literal(v.as_text());
    }
    return QStringLiteral("None");
}

QString py_literal(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("None");
    if (value.metaType() == QMetaType::fromType<QStringList>()) return py_literal(value.toStringList());
    if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        QStringList parts;
        for (const QVariant& x : value.toList()) parts << py_literal(x);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return py_literal(Value::from_qvariant(value));
}

QString sql_ident(const QString& name, SqlDialect dialect) {
    if (dialect == SqlDialect::Spark) return QLatin1Char('`') + QString(name).replace(QLatin1Char('`'), QStringLiteral("``")) + QLatin1Char('`');
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

QString worksheet_module_name(const QString& ws_name) { return QStringLiteral("vnt_ws_") + code_friendly_name(ws_name); }

void WorksheetSource::take_loaded_columns(const DataFrame& loaded) {
    loaded_columns.clear();
    widened_int_columns.clear();
    widened_bool_columns.clear();
    for (int i = 0; i < loaded.column_count(); ++i) {
        const QString& name = loaded.columns().at(i);
        loaded_columns.emplace_back(name, loaded.dtype_name(i));
        if (!loaded.is_widened(i)) continue;
        if (dtype_is_integer(loaded.dtype(i))) widened_int_columns << name;
        else if (loaded.dtype(i) == DType::Bool) widened_bool_columns << name;
    }
}

const QStringList& engine_names() {
    static const QStringList names{QStringLiteral("PANDAS"), QStringLiteral("AUTO"), QStringLiteral("DASK"),
                                   QStringLiteral("SPARK"), QStringLiteral("RAPIDS"), QStringLiteral("RAPIDS_DASK")};
    return names;
}

namespace {

// ---- the language's back end: a parsed filter or formula as a Python expression over `df`

struct ExprWriter {
    QStringList widened_ints;  // int columns shown as float64 (see WorksheetSource)
    QStringList widened_bools;  // true/false columns shown as object (True, False, None)
    bool filter = false;       // a filter's text, not a formula's
    bool uses_udf = false;
    // Column-wide values lifted out as aggregates computed before the rows (AGG[i]); each entry is
    // "(kind, lambda df: argument)". A column-wide value inside another one's argument cannot be lifted.
    bool lift = false;
    QStringList lifted;
    bool nested = false;

    // about: a Python dict the aggregate also takes (vx.with_aggregates), else empty.
    QString lift_one(const QString& kind, const QString& arg, const QString& about = {}) {
        if (arg.contains(QLatin1String("AGG["))) nested = true;
        lifted << QStringLiteral("(%1, lambda df: %2%3)").arg(py_literal(kind), arg, about.isEmpty() ? QString() : QStringLiteral(", ") + about);
        return QStringLiteral("AGG[%1]").arg(lifted.size() - 1);
    }

    static QString number(const QString& written) {
        // The parser took it as a number (signed in a list); only its own characters pass. Written as the grid
        // reads it: a whole number that fits 64 bits is an int, any other a float (so `007` and past 2^63 are
        // Python literals too).
        static const QRegularExpression ok(QStringLiteral("^-?[0-9]*\\.?[0-9]*([eE][+-]?[0-9]+)?$"));
        static const QRegularExpression digit(QStringLiteral("[0-9]"));
        if (written == QLatin1String("inf") || written == QLatin1String("-inf")) return QStringLiteral("float('%1')").arg(written);
        if (!ok.match(written).hasMatch() || !written.contains(digit)) refuse(QStringLiteral("Not a number: ") + written);
        bool fits = false;
        if (!written.contains(QLatin1Char('.')) && !written.contains(QLatin1Char('e')) && !written.contains(QLatin1Char('E'))) {
            const qint64 v = written.toLongLong(&fits);
            if (fits) return QString::number(v);
        }
        const double d = written.toDouble();
        if (std::isinf(d)) return d > 0 ? QStringLiteral("float('inf')") : QStringLiteral("float('-inf')");
        const QString text = QString::number(d, 'g', 17);
        return text.contains(QLatin1Char('.')) || text.contains(QLatin1Char('e')) ? text : text + QStringLiteral(".0");
    }

    // `==` or `!=` with BLANK on one side or a list on one: the grid's IS NULL, IS NOT NULL and IN, with its
    // refusals of anything else in its words. Empty when the comparison is a plain one.
    // A true/false column shown as object against a text: the grid refuses it; the code cannot tell such a
    // column from a text one where it holds no value left (no rows, or blanks alone), so it refuses here.
    void refuse_bools_against_text(const lang::Node& n) const {
        using K = lang::NodeKind;
        for (int side = 0; side < 2; ++side) {
            const lang::Node& c = *n.children.at(size_t(side));
            const lang::Node& o = *n.children.at(size_t(1 - side));
            if (c.kind != K::Column || !widened_bools.contains(c.text)) continue;
            std::vector<const lang::Node*> items{&o};
            if (o.kind == K::List) {
                items.clear();
                for (const auto& item : o.children) items.push_back(item.get());
            }
            for (const lang::Node* t : items)
                if (t->kind == K::Text) refuse(QStringLiteral("Cannot compare column %1 (object) with text '%2'").arg(c.text, t->text));
        }
    }

    // A formula of int columns shown as float64 and whole numbers (+ - * // %): the grid's result is an
    // integer, int64 where no blank is left. Other columns' kinds are not known here.
    bool whole_result(const lang::Node& n, bool* widened_seen) const {
        using K = lang::NodeKind;
        switch (n.kind) {
        case K::Column:
            *widened_seen = *widened_seen || widened_ints.contains(n.text);
            return widened_ints.contains(n.text);
        case K::Number: return !n.text.contains(QLatin1Char('.')) && !n.text.contains(QLatin1Char('e')) && !n.text.contains(QLatin1Char('E'));
        case K::Neg: return whole_result(*n.children.at(0), widened_seen);
        case K::Arith:
            if (n.text == QLatin1String("/") || n.text == QLatin1String("**")) return false;
            return whole_result(*n.children.at(0), widened_seen) && whole_result(*n.children.at(1), widened_seen);
        default: return false;
        }
    }
    bool whole_result(const lang::Node& n) const {
        bool seen = false;
        return whole_result(n, &seen) && seen;
    }

    QString compare_special(const lang::Node& n) {
        using K = lang::NodeKind;
        refuse_bools_against_text(n);
        const lang::Node* l = n.children.at(0).get();
        const lang::Node* r = n.children.at(1).get();
        const bool equal_or_not = n.text == QLatin1String("==") || n.text == QLatin1String("!=");
        if (l->kind == K::List && r->kind != K::List) std::swap(l, r);
        if (r->kind == K::List) {
            if (l->kind == K::List) refuse(QStringLiteral("Cannot compare two lists"));
            if (!equal_or_not) refuse(QStringLiteral("A list can only be compared with == or !="));
            QStringList items;
            for (const auto& c : r->children) items << (c->kind == K::Blank ? QStringLiteral("None") : emit(*c));
            return QStringLiteral("vx.%1(%2, [%3])").arg(n.text == QLatin1String("==") ? QStringLiteral("eq") : QStringLiteral("ne"), emit(*l),
                                                          items.join(QStringLiteral(", ")));
        }
        if (l->kind == K::Blank && r->kind != K::Blank) std::swap(l, r);
        if (r->kind != K::Blank) return {};
        if (!equal_or_not) refuse(QStringLiteral("BLANK can only be compared with == or !="));
        if (l->kind == K::Blank) return n.text == QLatin1String("==") ? QStringLiteral("True") : QStringLiteral("False");
        return QStringLiteral("vx.%1(%2)").arg(n.text == QLatin1String("==") ? QStringLiteral("is_blank") : QStringLiteral("not_blank"), emit(*l));
    }

    QString emit(const lang::Node& n) {
        using K = lang::NodeKind;
        const auto kid = [&](int i) { return emit(*n.children.at(static_cast<size_t>(i))); };
        switch (n.kind) {
        case K::Column: return QStringLiteral("df[") + py_literal(n.text) + QLatin1Char(']');
        case K::Text: return py_literal(n.text);
        case K::Number: return number(n.text);
        case K::Bool: return n.bool_value ? QStringLiteral("True") : QStringLiteral("False");
        case K::Blank:
            // A formula's blank value; a filter takes BLANK only beside == or != (compare_special).
            if (filter) refuse(QStringLiteral("BLANK can only be compared with == or !="));
            return QStringLiteral("None");
        case K::List: refuse(QStringLiteral("A list can only be compared with == or !="));
        case K::Neg:
            if (n.children.at(0)->kind == K::Blank) return kid(0);
            if (n.children.at(0)->kind == K::Number) return QStringLiteral("(-") + kid(0) + QLatin1Char(')');
            return QStringLiteral("vx.neg(") + kid(0) + QLatin1Char(')');
        case K::Arith: {
            // A blank operand makes a blank of the other side's kind, as the grid's arithmetic does.
            const bool blank_a = n.children.at(0)->kind == K::Blank, blank_b = n.children.at(1)->kind == K::Blank;
            if (blank_a || blank_b) {
                const QString a = kid(0), b = kid(1);
                if (blank_a && blank_b) return QStringLiteral("None");
                return QStringLiteral("vx.blank_like(%1)").arg(blank_a ? b : a);
            }
            const QString a = kid(0), b = kid(1);
            if (n.text == QLatin1String("/")) return QStringLiteral("vx.div(%1, %2)").arg(a, b);
            if (n.text == QLatin1String("//")) return QStringLiteral("vx.floordiv(%1, %2)").arg(a, b);
            if (n.text == QLatin1String("%")) return QStringLiteral("vx.mod(%1, %2)").arg(a, b);
            if (n.text == QLatin1String("**")) return QStringLiteral("vx.power(%1, %2)").arg(a, b);
            // int64 results checked against the range (NumPy wraps; the grid refuses), others as they are.
            if (n.text == QLatin1String("+")) return QStringLiteral("vx.add(%1, %2)").arg(a, b);
            if (n.text == QLatin1String("-")) return QStringLiteral("vx.sub(%1, %2)").arg(a, b);
            if (n.text == QLatin1String("*")) return QStringLiteral("vx.mul(%1, %2)").arg(a, b);
            refuse(QStringLiteral("Unknown operator ") + n.text);
        }
        case K::Compare: {
            static const QHash<QString, QString> fn{{"==", "eq"}, {"!=", "ne"}, {"<", "lt"},
                                                    {"<=", "le"}, {">", "gt"},  {">=", "ge"}};
            if (!fn.contains(n.text)) refuse(QStringLiteral("Unknown comparison ") + n.text);
            if (const QString special = compare_special(n); !special.isEmpty()) return special;
            return QStringLiteral("vx.%1(%2, %3)").arg(fn.value(n.text), kid(0), kid(1));
        }
        case K::And: return QStringLiteral("vx.and_(%1, %2)").arg(kid(0), kid(1));
        case K::Or: return QStringLiteral("vx.or_(%1, %2)").arg(kid(0), kid(1));
        case K::Not: return QStringLiteral("vx.not_(%1)").arg(kid(0));
        case K::Method:
            if (n.children.at(1)->kind != K::Text) refuse(QStringLiteral("%1 needs a text in quotes").arg(n.text));
            // A widened column's kind is known here, where its values may not tell it (no rows, blanks alone).
            if (const lang::Node& c = *n.children.at(0); c.kind == K::Column && (widened_bools.contains(c.text) || widened_ints.contains(c.text)))
                refuse(QStringLiteral("Cannot use %1 on column %2 (%3)")
                           .arg(n.text, c.text, widened_bools.contains(c.text) ? QStringLiteral("object") : QStringLiteral("float64")));
            return QStringLiteral("vx.str_method(%1, %2, %3)").arg(kid(0), py_literal(n.text), kid(1));
        case K::Call: {
            QStringList args;
            for (const auto& c : n.children) args << emit(*c);
            const QString upper = n.text.toUpper();
            if (upper.startsWith(QLatin1String("UDF_"))) {
                uses_udf = true;
                return QStringLiteral("vx.udf_call(udf, %1, df%2)")
                    .arg(py_literal(n.text.toLower()), args.isEmpty() ? QString() : QStringLiteral(", ") + args.join(QStringLiteral(", ")));
            }
            const VNTFunction* builtin = find_builtin_function(n.text);
            if (!builtin) refuse(QStringLiteral("Unknown function '%1'").arg(n.text));
            // Each value of a kind the catalogue names is checked when it runs (the kinds are the frame's), as
            // the grid refuses another kind; a user-defined function's values are of any kind.
            for (qsizetype i = 0; i < args.size() && !builtin->arr_param.empty(); ++i) {
                const auto& spec = builtin->arr_param[std::min(size_t(i), builtin->arr_param.size() - 1)];
                const lang::Node& c = *n.children[size_t(i)];
                if (spec[1].contains(QLatin1String("Any")) || c.kind == K::Blank ||
                    (c.kind == K::Call && c.text.startsWith(QLatin1String("UDF_"), Qt::CaseInsensitive)))
                    continue;
                QString pname = spec[0];
                pname.remove(QLatin1Char('*')).remove(QLatin1Char('!'));
                // A widened column's kind is known here, even where it holds no value left.
                const bool widened_bool = c.kind == K::Column && widened_bools.contains(c.text);
                const bool widened_int = c.kind == K::Column && widened_ints.contains(c.text);
                if ((widened_bool && !spec[1].contains(QLatin1String("Boolean"))) ||
                    (widened_int && !spec[1].contains(QLatin1String("Integer")) && !spec[1].contains(QLatin1String("Decimal"))))
                    refuse(QStringLiteral("Parameter %1 of %2 must be %3, not column %4 (%5)")
                               .arg(pname, builtin->name, spec[1], c.text, widened_bool ? QStringLiteral("object") : QStringLiteral("float64")));
                // A text written out stands for a date; another text (a function's) does not.
                args[i] = QStringLiteral("vx.param(%1, %2, %3, %4%5)")
                              .arg(args[i], py_literal(spec[1]), py_literal(pname), py_literal(builtin->name),
                                   c.kind == K::Text ? QStringLiteral(", written=True") : QString());
            }
            static const QHash<QString, QString> column_wide{{"COL_SUM", "sum"}, {"COL_MEAN", "mean"}, {"COL_MEDIAN", "median"},
                                                             {"COL_STD", "std"}, {"COL_MIN", "min"}, {"COL_MAX", "max"}};
            // A COL_SUM's words name its column when its argument is one (vx.col_sum_subject).
            const bool sum_of_column = upper == QLatin1String("COL_SUM") && n.children.size() == 1 && n.children[0]->kind == K::Column;
            if (lift && args.size() == 1 && column_wide.contains(upper)) {
                const bool whole = upper != QLatin1String("COL_MEAN") && upper != QLatin1String("COL_MEDIAN") && upper != QLatin1String("COL_STD") &&
                                   n.children[0]->kind == K::Column && widened_ints.contains(n.children[0]->text);
                QString about;
                if (sum_of_column)
                    about = QStringLiteral("{'column': %1%2}").arg(py_literal(n.children[0]->text), whole ? QStringLiteral(", 'whole': True") : QString());
                // A widened int column's mean and deviation exact from its whole numbers, as the grid's.
                else if ((upper == QLatin1String("COL_MEAN") || upper == QLatin1String("COL_STD")) && n.children[0]->kind == K::Column &&
                         widened_ints.contains(n.children[0]->text))
                    about = QStringLiteral("{'whole': True}");
                const QString agg = lift_one(column_wide.value(upper), args[0], about);
                return whole ? QStringLiteral("vx._whole(%1, True)").arg(agg) : agg;
            }
            if (lift && args.size() == 1 && upper == QLatin1String("ZSCORE")) {
                const QString mean = lift_one(QStringLiteral("mean"), args[0]);
                const QString sd = lift_one(QStringLiteral("std"), args[0]);
                // An integer column's exact sums, for z-scores rounded once as the grid's
                const QString sums = lift_one(QStringLiteral("zsums"), args[0]);
                return QStringLiteral("vx.zscore_with(%1, %2, %3, %4)").arg(args[0], mean, sd, sums);
            }
            if ((upper == QLatin1String("COL_SUM") || upper == QLatin1String("COL_MIN") || upper == QLatin1String("COL_MAX") ||
                 upper == QLatin1String("COL_MEAN") || upper == QLatin1String("COL_STD")) &&
                n.children.size() == 1 && n.children[0]->kind == K::Column && widened_ints.contains(n.children[0]->text))
                args << QStringLiteral("whole=True");
            if (sum_of_column) args << QStringLiteral("column=") + py_literal(n.children[0]->text);
            // A widened int column, and a function of whole numbers (FIND, LEN: float64 once a row is blank), is
            // written by APPEND and TO_TEXT as whole numbers ("8x", not "8.0x"), as the grid writes them.
            const auto whole_numbers = [&](const lang::Node& c) {
                if (c.kind == K::Column) return widened_ints.contains(c.text);
                const VNTFunction* fn = c.kind == K::Call ? find_builtin_function(c.text) : nullptr;
                return fn && fn->return_type == QLatin1String("Integer");
            };
            if (upper == QLatin1String("APPEND"))
                for (size_t i = 0; i < n.children.size(); ++i)
                    if (whole_numbers(*n.children[i])) args[qsizetype(i)] = QStringLiteral("vx.f_to_text(%1, True)").arg(args[qsizetype(i)]);
            if (upper == QLatin1String("IF") || upper == QLatin1String("SUM") || upper == QLatin1String("MIN") || upper == QLatin1String("MAX")) {
                QStringList whole;
                for (size_t i = upper == QLatin1String("IF") ? 1 : 0; i < n.children.size(); ++i)
                    if (whole_result(*n.children[i])) whole << QString::number(i);
                if (!whole.isEmpty()) args << QStringLiteral("whole=(%1,)").arg(whole.join(QStringLiteral(", ")));
            }
            // A function the catalogue gives fractions is a fraction to IF's and IFBLANK's one kind, whatever its
            // values (a LOG whose every value is blank, a TRUNC of whole numbers).
            if (upper == QLatin1String("IF") || upper == QLatin1String("IFBLANK")) {
                QStringList fraction;
                for (size_t i = upper == QLatin1String("IF") ? 1 : 0; i < n.children.size(); ++i) {
                    const VNTFunction* fn = n.children[i]->kind == K::Call ? find_builtin_function(n.children[i]->text) : nullptr;
                    if (fn && fn->return_type == QLatin1String("Decimal")) fraction << QString::number(i);
                }
                if (!fraction.isEmpty()) args << QStringLiteral("fraction=(%1,)").arg(fraction.join(QStringLiteral(", ")));
            }
            if (upper == QLatin1String("TO_TEXT") && !n.children.empty() && whole_numbers(*n.children[0])) args << QStringLiteral("whole=True");
            if (upper == QLatin1String("IFBLANK") && !n.children.empty() && n.children[0]->kind == K::Column &&
                widened_ints.contains(n.children[0]->text))
                args << QStringLiteral("whole=True");
            // IF's and IFBLANK's branches are worked out for the rows they are taken for only, as the grid's CASE.
            if (upper == QLatin1String("IF") || upper == QLatin1String("IFBLANK"))
                for (size_t i = 1; i < n.children.size(); ++i)
                    if (n.children[i]->kind != K::Blank) args[qsizetype(i)] = QStringLiteral("lambda: ") + args[qsizetype(i)];
            return QStringLiteral("vx.f_%1(%2)").arg(n.text.toLower(), args.join(QStringLiteral(", ")));
        }
        }
        refuse(QStringLiteral("Unknown expression"));
    }
};

// ---- steps

QString indent(const QString& code, int spaces) {
    const QString pad(spaces, QLatin1Char(' '));
    QStringList out;
    for (const QString& line : code.split(QLatin1Char('\n'))) out << (line.isEmpty() ? line : pad + line);
    return out.join(QLatin1Char('\n'));
}

QStringList text_list(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QStringList>()) return v.toStringList();
    QStringList out;
    for (const QVariant& x : v.toList()) out << x.toString();
    return out;
}

QString text_param(const Step& s, StepParam p) { return s.step_params.value(p).toString(); }

// How a step runs on an engine's frame.
enum class Reach { Rows, Whole };

struct StepCode {
    QString body;  // the function body over `df` (pandas), returning the new frame
    Reach reach = Reach::Rows;
    // Dask: the step over the whole distributed frame (`df` a Dask frame), when it is not row by row; or why
    // this step gathers every row into one pandas frame.
    QString dask_body, dask_prelude, dask_gathers;
    QString prelude;  // module-level code the step needs (user code, each in its own function)
    QString join_right;  // the right worksheet's module name of a JOIN
    ModuleNeeds needs;
};


bool has_column_wide_call(const lang::Node& n) {
    if (n.kind == lang::NodeKind::Call) {
        const QString u = n.text.toUpper();
        if (u.startsWith(QLatin1String("COL_")) || u == QLatin1String("ZSCORE")) return true;
    }
    for (const auto& c : n.children)
        if (has_column_wide_call(*c)) return true;
    return false;
}

// The model a prediction names, read here as the worker reads it: the step's model.conf, else its model
// settings, else a registered model's URI. A folder is fixed at export time (a worker path and its features); a
// URI is resolved by the exported code when it runs, in the store it is given, after the same check here.
struct PredictedModel {
    QString model_dir;
    QStringList features;
    QString model_uri, short_name;  // a registered model
};

PredictedModel predicted_model_of(const Step& s, const QString& local_home) {
    const auto local_of = [&](const QString& node_path) {
        try {
            return RemotePath::join_under(local_home, node_path, CoreDef::NODE_HOME_PATH);
        } catch (const CoreError&) {
            return QString();
        }
    };
    const QString conf_path = s.step_params.value(StepParam::NODE_MODEL_CONF_PATH).toString().trimmed();
    QString name = QFileInfo(conf_path).fileName(), model_dir, model_uri;
    if (!conf_path.isEmpty()) {
        const QString local = local_of(conf_path);
        if (!local.isEmpty() && QFileInfo(local).isFile()) {
            const ModelConfParser conf(local);
            if (!conf.name.isEmpty()) name = conf.name;
            model_dir = conf.model_dir;
            model_uri = conf.model_uri;
        }
    }
    if (model_dir.isEmpty() && model_uri.isEmpty() && s.step_params.contains(StepParam::MODEL_CONF) &&
        s.step_params.value(StepParam::MODEL_CONF).canConvert<ModelConfig>()) {
        const ModelConfig c = s.step_params.value(StepParam::MODEL_CONF).value<ModelConfig>();
        if (!c.model_name.isEmpty()) name = c.model_name;
        model_dir = c.model_dir;
    }
    if (model_dir.isEmpty() && model_uri.isEmpty()) {
        model_uri = s.step_params.value(StepParam::NODE_MODEL_MLFLOW_MODEL_URI).toString().trimmed();
        if (name.isEmpty()) name = model_uri;
    }
    const auto missing = [&] { refuse(QStringLiteral("Model %1 is not on this Ruzid Ivedur").arg(name)); };
    PredictedModel out;
    if (model_dir.isEmpty() && !model_uri.isEmpty()) {
        const QString tracking = s.step_params.value(StepParam::NODE_MODEL_MLFLOW_TRACKING_URI).toString().trimmed();
        const TrackingStore store = resolve_tracking_store(tracking.isEmpty() ? std::nullopt : std::optional<QString>(tracking), local_home);
        if (!store.op_result.success) refuse(store.op_result.msg.value_or(QString()));
        if (!registered_model_meta(store.path, model_uri).op_result.success) missing();
        out.model_uri = model_uri;
        if (model_uri.startsWith(QLatin1String("models:/"))) {
            const QString rest = model_uri.mid(8);
            out.short_name = model_short_name(rest.left(rest.lastIndexOf(u'/')));
        }
        return out;
    }
    const QString dir_local = model_dir.isEmpty() ? QString() : local_of(model_dir);
    if (dir_local.isEmpty() || !read_finished_model(dir_local)) missing();
    out.model_dir = model_dir;
    out.features = ModelConfParser(dir_local + QStringLiteral("/model.conf")).features_list;
    return out;
}

// The file a right worksheet's export step wrote, as (worker or local path, kind), when it wrote one the code can
// read; empty otherwise.
std::pair<QString, QString> saved_right_file(const Step& join, const QJsonObject& join_exports) {
    const QString uuid = join.step_params.value(StepParam::RIGHT_WS_UUID).toString();
    if (uuid.isEmpty() || !join_exports.value(uuid).isObject()) return {};
    Step save;
    try {
        save = Step::from_dict(join_exports.value(uuid).toObject());
    } catch (const CoreError&) {
        return {};
    }
    if (save.step_type != StepType::SAVE) return {};
    const ConnConfPtr conf = save.conn_conf();
    QString path;
    if (const auto* node = dynamic_cast<const NodeFileConnConf*>(conf.get())) path = node->file_path;
    else if (const auto* local = dynamic_cast<const LocalFileConnConf*>(conf.get())) path = local->file_path;
    path = path.trimmed();
    const QString kind = QFileInfo(path).suffix().toLower();
    static const QStringList kinds{QStringLiteral("csv"), QStringLiteral("tsv"), QStringLiteral("json"), QStringLiteral("parquet")};
    if (path.isEmpty() || !kinds.contains(kind)) return {};
    return {path, kind};
}

// The columns known to hold a blank that pandas shows in another kind than the grid: int columns as float64,
// true/false ones as object. Carried from the load through the steps that rename, drop or change them; a column a
// step makes is told apart when the code runs (vx.grid_kind).
struct Widened {
    QStringList ints, bools;

    void drop(const QString& name) {
        const auto same = [&](const QString& c) { return c.compare(name, Qt::CaseInsensitive) == 0; };
        ints.removeIf(same);
        bools.removeIf(same);
    }
    // Python keyword arguments naming them, for the helpers that take them (empty when none is known).
    QString arguments(bool with_ints = true) const {
        QString out;
        if (!bools.isEmpty()) out += QStringLiteral(", bools=") + py_literal(bools);
        if (with_ints && !ints.isEmpty()) out += QStringLiteral(", ints=") + py_literal(ints);
        return out;
    }
};

// The columns a group-by's result holds widened as the grid's: its keys as they were, and the minimum, maximum,
// sum and product of a widened column (their names by the group-by's rule, vx._group_names).
Widened grouped_widened(const Widened& in, const QStringList& keys, const QVariant& agg_dict) {
    std::vector<std::pair<QString, QStringList>> aggs;
    const auto add = [&](const QString& col, const QVariant& codes) {
        aggs.emplace_back(col, codes.metaType() == QMetaType::fromType<QString>() ? QStringList{codes.toString()} : text_list(codes));
    };
    if (agg_dict.metaType() == QMetaType::fromType<VariantOrderedMap>()) {
        for (const auto& [k, val] : agg_dict.value<VariantOrderedMap>()) add(k, val);
    } else {
        const QVariantMap m = agg_dict.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) add(it.key(), it.value());
    }
    Widened out;
    for (const QString& k : keys) {
        if (in.ints.contains(k)) out.ints << k;
        if (in.bools.contains(k)) out.bools << k;
    }
    QSet<QString> taken, seen;
    for (const QString& k : keys) taken.insert(k.toLower());
    for (const auto& [col, codes] : aggs) {
        for (const QString& raw : codes) {
            const QString code = raw.trimmed().toLower();
            if (seen.contains(col + QChar(0) + code)) continue;
            seen.insert(col + QChar(0) + code);
            const QString base = col + QLatin1Char('_') + code;
            QString name = base;
            for (int k = 1; taken.contains(name.toLower()); ++k) name = base + QLatin1Char('_') + QString::number(k);
            taken.insert(name.toLower());
            const bool extreme = code == QLatin1String("min") || code == QLatin1String("max");
            if (in.ints.contains(col) && (extreme || code == QLatin1String("sum") || code == QLatin1String("prod"))) out.ints << name;
            if (in.bools.contains(col) && extreme) out.bools << name;
        }
    }
    return out;
}

StepCode step_code(const Step& s, int number, Widened& widened, const QString& local_home,
                   const QJsonObject& join_exports) {
    StepCode out;
    QStringList& widened_ints = widened.ints;
    const QString fn = QStringLiteral("step_%1").arg(number);
    switch (s.step_type) {
    case StepType::SORT: {
        const QStringList by = text_list(s.step_params.value(StepParam::COLUMN_LIST));
        QVariantList asc = s.step_params.value(StepParam::ASCENDING_LIST).toList();
        if (asc.size() != by.size()) asc = QVariantList(by.size(), true);
        QStringList a;
        for (const QVariant& x : asc) a << (x.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        out.reach = Reach::Whole;
        out.body = QStringLiteral("return df.sort_values(%1, ascending=[%2], kind='mergesort', na_position='last')")
                       .arg(py_literal(by), a.join(QStringLiteral(", ")));
        out.dask_body = QStringLiteral("return vx.dask_sort(df, %1, [%2])").arg(py_literal(by), a.join(QStringLiteral(", ")));
        return out;
    }
    case StepType::RUN_FILTER: {
        const lang::NodePtr tree = lang::parse_filter(text_param(s, StepParam::FILTER_EXPRESSION));
        ExprWriter w;
        w.filter = true;
        w.widened_ints = widened_ints;
        w.widened_bools = widened.bools;
        out.body = QStringLiteral("return vx.rows_where(df, %1)").arg(w.emit(*tree));
        return out;
    }
    case StepType::RUN_FORMULA: {
        const lang::NodePtr tree = lang::parse_formula(text_param(s, StepParam::FORMULA_EXPRESSION));
        ExprWriter w;
        w.widened_ints = widened_ints;
        w.widened_bools = widened.bools;
        const QString expr = w.emit(*tree);
        ExprWriter lifted;
        lifted.widened_ints = widened_ints;
        lifted.widened_bools = widened.bools;
        lifted.lift = true;
        const QString lifted_expr = lifted.emit(*tree);
        const QString name = text_param(s, StepParam::NEW_COLUMN_NAME);
        const QString of_rows_kinds = widened.arguments();  // the input's widened columns, made up as their own kinds
        widened.drop(name);
        const QStringList codes = text_list(s.step_params.value(StepParam::UDF_DEF_CODE_LIST));
        QString body;
        if (w.uses_udf) {
            out.prelude = QStringLiteral("STEP_%1_UDF_CODE = %2\n").arg(QString::number(number), py_literal(codes));
            body += QStringLiteral("udf = vx.udf_namespace(STEP_%1_UDF_CODE)\n").arg(number);
        }
        body += QStringLiteral("df = df.copy()\n");
        const QString whole = w.whole_result(*tree) ? QStringLiteral(", whole=True") : QString();
        // Over no rows the result takes the kind the formula gives rows (a user's function is not run on made-up ones).
        const auto result_line = [&](const QString& e) {
            return w.uses_udf ? QStringLiteral("value = vx.formula_result(df, %1%2)\n").arg(e, whole)
                              : QStringLiteral("value = vx.formula_result(df, %1%2, of_rows=lambda df: %1%3)\n").arg(e, whole, of_rows_kinds);
        };
        body += result_line(expr);
        // An existing column of that name (in any case) is replaced where it stands.
        body += QStringLiteral("same = [c for c in df.columns if c.lower() == %1.lower()]\n").arg(py_literal(name));
        body += QStringLiteral("if same:\n    df[same[0]] = value\n    return df.rename(columns={same[0]: %1})\n").arg(py_literal(name));
        body += QStringLiteral("df[%1] = value\nreturn df").arg(py_literal(name));
        out.body = body;
        out.reach = has_column_wide_call(*tree) ? Reach::Whole : Reach::Rows;
        // On Dask the new column is of one kind over the whole frame, as the grid's (vx.dask_rows' made=).
        if (out.reach == Reach::Rows) {
            out.dask_prelude = QStringLiteral("def step_%1_rows(df):\n%2\n").arg(QString::number(number), indent(body, 4));
            out.dask_body = QStringLiteral("return vx.dask_rows(df, step_%1_rows, made=%2)").arg(QString::number(number), py_literal(name));
        } else {
            if (lifted.nested) {
                out.dask_gathers = QStringLiteral("a column-wide value is taken over another one's results");
            } else {
                // The column-wide values first, as small aggregates over the partitions; then the rows.
                QString rows_body = body;
                rows_body.replace(result_line(expr), result_line(lifted_expr));
                out.dask_prelude = QStringLiteral("STEP_%1_AGGREGATES = [\n    %2,\n]\n\n\ndef step_%1_rows(df, AGG):\n%3\n")
                                       .arg(QString::number(number), lifted.lifted.join(QStringLiteral(",\n    ")), indent(rows_body, 4));
                out.dask_body = QStringLiteral("return vx.with_aggregates(df, STEP_%1_AGGREGATES, step_%1_rows, made=%2)").arg(QString::number(number), py_literal(name));
            }
        }
        return out;
    }
    case StepType::RENAME_COLUMN:
    case StepType::RENAME_COLUMNS: {
        QStringList pairs;
        if (s.step_type == StepType::RENAME_COLUMN) {
            pairs << QStringLiteral("(%1, %2)").arg(py_literal(text_param(s, StepParam::FROM_COLUMN_NAME)),
                                                    py_literal(text_param(s, StepParam::TO_COLUMN_NAME)));
        } else {
            const QVariant v = s.step_params.value(StepParam::COLUMNS_DICT);
            if (v.metaType() == QMetaType::fromType<VariantOrderedMap>()) {
                for (const auto& [k, val] : v.value<VariantOrderedMap>()) pairs << QStringLiteral("(%1, %2)").arg(py_literal(k), py_literal(val.toString()));
            } else {
                const QVariantMap m = v.toMap();
                for (auto it = m.begin(); it != m.end(); ++it) pairs << QStringLiteral("(%1, %2)").arg(py_literal(it.key()), py_literal(it.value().toString()));
            }
        }
        // The grid's refusals (a missing column, a name taken) go with it.
        out.body = QStringLiteral("return vx.rename_columns(df, [%1])").arg(pairs.join(QStringLiteral(", ")));
        QHash<QString, QString> to;
        if (s.step_type == StepType::RENAME_COLUMN) {
            to.insert(text_param(s, StepParam::FROM_COLUMN_NAME), text_param(s, StepParam::TO_COLUMN_NAME));
        } else if (const QVariant v = s.step_params.value(StepParam::COLUMNS_DICT); v.metaType() == QMetaType::fromType<VariantOrderedMap>()) {
            for (const auto& [k, val] : v.value<VariantOrderedMap>()) to.insert(k, val.toString());
        } else {
            const QVariantMap m = v.toMap();
            for (auto it = m.begin(); it != m.end(); ++it) to.insert(it.key(), it.value().toString());
        }
        for (QStringList* list : {&widened.ints, &widened.bools})
            for (QString& c : *list) c = to.value(c, c);
        return out;
    }
    case StepType::DELETE_COLUMNS:
        for (const QString& c : text_list(s.step_params.value(StepParam::COLUMN_LIST))) widened.drop(c);
        out.body = QStringLiteral("return vx.delete_columns(df, %1)").arg(py_literal(text_list(s.step_params.value(StepParam::COLUMN_LIST))));
        return out;
    case StepType::ONE_HOT: {
        const QString col = text_param(s, StepParam::COLUMN_NAME);
        QString prefix = text_param(s, StepParam::COLUMN_PREFIX);
        if (prefix.isEmpty()) prefix = col;
        out.reach = Reach::Whole;
        out.body = QStringLiteral("return vx.one_hot(df, %1, %2)").arg(py_literal(col), py_literal(prefix));
        out.dask_body = QStringLiteral("return vx.dask_one_hot(df, %1, %2)").arg(py_literal(col), py_literal(prefix));
        return out;
    }
    case StepType::GROUP_BY: {
        QStringList aggs;
        const QVariant v = s.step_params.value(StepParam::GROUP_BY_AGG_DICT);
        const auto add = [&](const QString& col, const QVariant& codes) {
            const QStringList list = codes.metaType() == QMetaType::fromType<QString>() ? QStringList{codes.toString()} : text_list(codes);
            aggs << QStringLiteral("(%1, %2)").arg(py_literal(col), py_literal(list));
        };
        if (v.metaType() == QMetaType::fromType<VariantOrderedMap>()) {
            for (const auto& [k, val] : v.value<VariantOrderedMap>()) add(k, val);
        } else {
            const QVariantMap m = v.toMap();
            for (auto it = m.begin(); it != m.end(); ++it) add(it.key(), it.value());
        }
        widened = grouped_widened(widened, text_list(s.step_params.value(StepParam::COLUMN_LIST)), v);
        out.reach = Reach::Whole;
        out.body = QStringLiteral("return vx.group_by(df, %1, [%2])")
                       .arg(py_literal(text_list(s.step_params.value(StepParam::COLUMN_LIST))), aggs.join(QStringLiteral(", ")));
        out.dask_body = QString(out.body).replace(QStringLiteral("vx.group_by("), QStringLiteral("vx.dask_group_by("));
        return out;
    }
    case StepType::RUN_CODE: {
        const QString code = s.code_text();
        const std::optional<QString> method = Step::get_method_name_in_code(code);
        if (!method || !Step::is_valid_method_name(*method)) refuse(QStringLiteral("Step %1 defines no function to run").arg(number));
        // The text exactly as written (line ends, form feeds, string literals and all), compiled and run in a
        // namespace of its own when the step runs, as the worker runs it.
        out.prelude = QStringLiteral("STEP_%1_CODE = %2\n").arg(QString::number(number), py_literal(code));
        out.reach = Reach::Whole;
        out.body = QStringLiteral("return vx.run_code(df, STEP_%1_CODE, %2%3)").arg(QString::number(number), py_literal(*method), widened.arguments(false));
        out.dask_gathers = QStringLiteral("the code is written for one pandas frame holding every row");
        // The grid reads the frame the code returns by what it holds: a float64 column is a float one there.
        widened.ints.clear();
        return out;
    }
    case StepType::NODE_RUN_SQL: {
        out.reach = Reach::Whole;
        QString table = text_param(s, StepParam::TABLE_NAME).trimmed();
        if (table.isEmpty()) table = QStringLiteral("df");
        out.body = QStringLiteral("return vx.run_sql(df, %1, %2)").arg(py_literal(s.code_text()), py_literal(table));
        out.dask_gathers = QStringLiteral("the statement runs in DuckDB over one frame holding every row");
        return out;
    }
    case StepType::CHANGE_COLUMN_TYPE: {
        const QString col = text_param(s, StepParam::COLUMN_NAME);
        out.body = QStringLiteral("return vx.change_column_type(df, %1, %2%3)")
                       .arg(py_literal(col), py_literal(text_param(s, StepParam::COLUMN_TYPE)),
                            widened.bools.contains(col) ? QStringLiteral(", boolean=True") : QString());
        widened.ints.removeAll(col);
        widened.bools.removeAll(col);
        // A text column with a blank becomes a true/false one with a blank.
        if (text_param(s, StepParam::COLUMN_TYPE).trimmed().compare(QLatin1String("Boolean"), Qt::CaseInsensitive) == 0) widened.bools << col;
        out.reach = Reach::Whole;  // a value that does not convert stops the whole step
        // On Dask a partition holding such a value fails the run just the same; a column with a blank in any
        // partition is of the widened kind in every one.
        out.dask_body = QStringLiteral("return vx.dask_type_change(df, step_%1_rows, %2, %3)")
                            .arg(QString::number(number), py_literal(col), py_literal(text_param(s, StepParam::COLUMN_TYPE)));
        out.dask_prelude = QStringLiteral("def step_%1_rows(df):\n%2\n").arg(QString::number(number), indent(out.body, 4));
        return out;
    }
    case StepType::UPDATE_VALUES:
    {
        const QString col = text_param(s, StepParam::COLUMN_NAME);
        const QVariant old_value = s.step_params.value(StepParam::OLD_VALUE);
        out.body = QStringLiteral("return vx.update_values(df, %1, %2, %3, whole=%4%5)")
                       .arg(py_literal(col), py_literal(old_value), py_literal(s.step_params.value(StepParam::NEW_VALUE)),
                            widened_ints.contains(col) ? QStringLiteral("True") : QStringLiteral("False"),
                            widened.bools.contains(col) ? QStringLiteral(", boolean=True") : QString());
        // On Dask the column is int64 or bool in every partition, or float64 or object in every one, as blanks
        // are left anywhere.
        out.reach = Reach::Whole;
        out.dask_prelude = QStringLiteral("def step_%1_rows(df):\n%2\n").arg(QString::number(number), indent(out.body, 4));
        out.dask_body = QStringLiteral("return vx.dask_widened(df, step_%1_rows, %2, %3)")
                            .arg(QString::number(number), py_literal(col),
                                 widened_ints.contains(col) || widened.bools.contains(col) ? QStringLiteral("True") : QStringLiteral("False"));
        // Its blanks filled, the column is of its own kind again; blanks kept, it stays as it was.
        const QVariantList olds = old_value.metaType() == QMetaType::fromType<QVariantList>() ? old_value.toList() : QVariantList{old_value};
        if (std::any_of(olds.begin(), olds.end(), [](const QVariant& v) { return !v.isValid() || v.isNull(); })) {
            widened.ints.removeAll(col);
            widened.bools.removeAll(col);
        }
        return out;
    }
    case StepType::CATEGORICAL_MAP:
        out.reach = Reach::Whole;
        out.body = QStringLiteral("return vx.categorical_map(df, %1, %2)")
                       .arg(py_literal(text_param(s, StepParam::COLUMN_NAME)), py_literal(text_param(s, StepParam::COLUMN_SUFFIX)));
        out.dask_body = QString(out.body).replace(QStringLiteral("vx.categorical_map("), QStringLiteral("vx.dask_categorical_map("));
        return out;
    case StepType::SPLIT_COLUMN:
        out.reach = Reach::Whole;  // the number of parts is decided over every row
        // An int column widened for a blank is split by the text of its whole numbers (7, not 7.0).
        out.body = QStringLiteral("return vx.split_column(df, %1, %2, %3%4)")
                       .arg(py_literal(text_param(s, StepParam::COLUMN_NAME)), py_literal(text_param(s, StepParam::SPLIT_USING)),
                            py_literal(s.step_params.value(StepParam::NUMBER_OF_SPLITS)),
                            widened_ints.contains(text_param(s, StepParam::COLUMN_NAME)) ? QStringLiteral(", whole=True") : QString());
        out.dask_body = QString(out.body).replace(QStringLiteral("vx.split_column("), QStringLiteral("vx.dask_split_column("));
        return out;
    case StepType::JOIN: {
        const QString right = code_friendly_name(text_param(s, StepParam::RIGHT_WS_NAME));
        const QString right_module = worksheet_module_name(right);
        const QString suffix = s.step_params.contains(StepParam::JOIN_SUFFIX_FOR_OVERLAP) ? text_param(s, StepParam::JOIN_SUFFIX_FOR_OVERLAP)
                                                                                         : QStringLiteral("_right");
        out.reach = Reach::Whole;
        out.join_right = right;
        const auto [saved_path, saved_kind] = saved_right_file(s, join_exports);
        const QString saved = saved_path.isEmpty() ? QString()
                                                   : QStringLiteral(", saved=(%1, %2)").arg(py_literal(saved_path), py_literal(saved_kind));
        out.body = QStringLiteral("right = vx.right_frame(INPUTS, %1, %8, __file__%7)\n"
                                  "return vx.join(df, right, %2, %3, %4, %5, %6)")
                       .arg(py_literal(right), py_literal(text_param(s, StepParam::JOIN_TECHNIQUE)),
                            py_literal(text_param(s, StepParam::LEFT_KEY_COLUMN_NAME)), py_literal(text_param(s, StepParam::RIGHT_KEY_COLUMN_NAME)),
                            py_literal(suffix), s.step_params.value(StepParam::JOIN_SUMMARY_COLUMN).toBool() ? QStringLiteral("True") : QStringLiteral("False"),
                            saved, py_literal(right_module));
        out.dask_body = QString(out.body)
                            .replace(QStringLiteral("vx.right_frame("), QStringLiteral("vx.dask_right_frame("))
                            .replace(QStringLiteral("vx.join("), QStringLiteral("vx.dask_join("));
        return out;
    }
    case StepType::HANDLE_MISSING: {
        const QString tech = text_param(s, StepParam::HANDLE_MISSING_TECHNIQUE).trimmed().toLower();
        out.reach = Reach::Whole;
        // The worker fills these in its python child; the helper module carries the same code.
        if (tech == QLatin1String("polynomial")) {
            out.body = QStringLiteral("return vx.fill_polynomial(df, %1)").arg(py_literal(text_list(s.step_params.value(StepParam::COLUMN_LIST))));
            out.dask_gathers = QStringLiteral("the fill fits one curve over every row's position");
            return out;
        }
        out.body = QStringLiteral("return vx.handle_missing(df, %1, %2, %3%4)")
                       .arg(py_literal(text_list(s.step_params.value(StepParam::COLUMN_LIST))), py_literal(tech),
                            py_literal(s.step_params.value(StepParam::HANDLE_MISSING_CUSTOM_VALUE)),
                            tech == QLatin1String("custom") ? widened.arguments() : QString());
        out.dask_body = QString(out.body).replace(QStringLiteral("vx.handle_missing("), QStringLiteral("vx.dask_handle_missing("));
        // The grid fills an int column's blanks with their average as a float column: no longer a widened int.
        if (tech == QLatin1String("average")) {
            const QStringList listed = text_list(s.step_params.value(StepParam::COLUMN_LIST));
            if (listed.isEmpty()) widened.ints.clear();
            for (const QString& c : listed) widened.ints.removeAll(c);
        }
        return out;
    }
    case StepType::NODE_PREDICT: {
        const QString new_column = text_param(s, StepParam::NEW_COLUMN_NAME);
        if (new_column.trimmed().isEmpty()) refuse(QStringLiteral("Please name the prediction column"));
        const PredictedModel model = predicted_model_of(s, local_home);
        const QString columns = py_literal(text_list(s.step_params.value(StepParam::COLUMN_LIST)));
        out.reach = Reach::Whole;
        out.needs.models = true;
        out.needs.registered_models = !model.model_uri.isEmpty();
        // The worker's store address comes from a secret setting and is never written out: the code is told.
        out.needs.named_store = out.needs.registered_models &&
                                !s.step_params.value(StepParam::NODE_MODEL_MLFLOW_TRACKING_URI).toString().trimmed().isEmpty();
        // The helper loads a fitted model only from a finished folder (under the home, or a version of the
        // store), after the SHA-256 check.
        if (!model.model_uri.isEmpty())
            out.body = QStringLiteral("return vx.predict_registered(df, %1, %2, %3, %4, __file__)")
                           .arg(py_literal(model.model_uri), py_literal(model.short_name), columns, py_literal(new_column));
        else
            out.body = QStringLiteral("return vx.predict(df, %1, %2, %3, %4, __file__)")
                           .arg(py_literal(model.model_dir), py_literal(model.features), columns, py_literal(new_column));
        out.dask_gathers = QStringLiteral("the prediction column's type is known only once the model has predicted");
        return out;
    }
    case StepType::NODE_MODEL_BUILD: {
        if (!s.step_params.contains(StepParam::MODEL_CONF) || !s.step_params.value(StepParam::MODEL_CONF).canConvert<ModelConfig>())
            refuse(QStringLiteral("The model step has no model settings"));
        ModelConfig c = s.step_params.value(StepParam::MODEL_CONF).value<ModelConfig>();
        if (c.model_name.trimmed().isEmpty() || model_short_name(c.model_name).isEmpty()) refuse(QStringLiteral("Please name the model"));
        c.clear_results();  // what an earlier build filled in is this build's to write
        const QString settings = QString::fromUtf8(QJsonDocument(model_config_to_dict(c, SecretPolicy::Omit)).toJson(QJsonDocument::Compact));
        out.reach = Reach::Whole;
        out.needs.models = true;
        out.body = QStringLiteral("return vx.build_model(df, %1, %2, __file__)").arg(py_literal(settings), py_literal(model_short_name(c.model_name)));
        out.dask_gathers = QStringLiteral("scikit-learn fits the model on one frame holding every row");
        return out;
    }
    case StepType::NODE_HANDLE_MISSING_INFER:
        out.reach = Reach::Whole;
        out.body = QStringLiteral("return vx.fill_infer(df, %1)").arg(py_literal(text_list(s.step_params.value(StepParam::COLUMN_LIST))));
        out.dask_gathers = QStringLiteral("each missing value is filled from its nearest rows among every row");
        return out;
    default: break;
    }
    // Every kind a worksheet records after its load has a form above; a second load step has none.
    refuse(QStringLiteral("Code export does not cover %1 steps here").arg(step_type_name(s.step_type)));
}

// ---- the load step

QChar delimiter_of(const QByteArray& head) {
    const QByteArray line = head.left(head.indexOf('\n') < 0 ? head.size() : head.indexOf('\n'));
    QChar best = QLatin1Char(',');
    qsizetype most = 0;
    for (char c : {',', ';', '\t', '|'}) {
        const qsizetype n = line.count(c);
        if (n > most) {
            most = n;
            best = QLatin1Char(c);
        }
    }
    return best;
}

// The encoding the load recorded, else the readers' own rule on the file's bytes. UTF-8 is read as "utf-8-sig":
// the readers drop a byte order mark, and plain UTF-8 reads the same.
QString encoding_of(const QString& local_path, const ConnConfPtr& conf) {
    const auto python_name = [](TextEncoding e) {
        return e == TextEncoding::Utf8 ? QStringLiteral("utf-8-sig") : text_encoding_name(e);
    };
    if (conf && conf->text_encoding) return python_name(*conf->text_encoding);
    if (const auto* local = dynamic_cast<const LocalFileConnConf*>(conf.get()); local && local->encoding)
        return python_name(*local->encoding);
    if (local_path.isEmpty()) return QStringLiteral("utf-8-sig");
    try {
        return python_name(check_text_file(local_path).encoding);
    } catch (const CoreError&) {
        return QStringLiteral("utf-8-sig");
    }
}

// The separator the load split the text by; a worksheet saved before it was recorded: the header line's rule.
QChar separator_of(const ConnConfPtr& conf, const QString& path, const QString& local_path) {
    if (conf && conf->text_separator) return *conf->text_separator;
    if (QFileInfo(path).suffix().toLower() == QLatin1String("tsv")) return QLatin1Char('\t');
    QByteArray head;
    QFile f(local_path);
    if (!local_path.isEmpty() && f.open(QIODevice::ReadOnly)) head = f.read(1 << 20);
    return delimiter_of(head);
}

struct LoadCode {
    QString module_level;
};

QString columns_literal(const WorksheetSource& ws) {
    QStringList cols;
    for (const auto& [name, dtype] : ws.loaded_columns) cols << QStringLiteral("(%1, %2)").arg(py_literal(name), py_literal(dtype));
    return QStringLiteral("SOURCE_COLUMNS = [\n    %1,\n]\nSOURCE_BOOLEANS = %2\n")
        .arg(cols.join(QStringLiteral(",\n    ")), py_literal(ws.widened_bool_columns));
}

// The environment variable that holds a source's password: never the password itself.
QString password_env(const QString& ws_name) { return QStringLiteral("VANTORA_%1_PASSWORD").arg(ws_name.toUpper()); }

QString sqlalchemy_driver(VNTConn kind) {
    switch (kind) {
    case VNTConn::POSTGRESQL:
    case VNTConn::COCKROACHDB:
    case VNTConn::REDSHIFT: return QStringLiteral("postgresql");
    case VNTConn::MYSQL: return QStringLiteral("mysql+pymysql");
    case VNTConn::SQLITE: return QStringLiteral("sqlite");
    case VNTConn::MSSQL: return QStringLiteral("mssql+pyodbc");
    case VNTConn::ORACLE: return QStringLiteral("oracle");
    default: return {};
    }
}

LoadCode load_code(const WorksheetSource& ws) {
    if (ws.steps.empty() || !Step::is_load_step(ws.steps.front().step_type)) refuse(QStringLiteral("The worksheet has no load step"));
    const ConnConfPtr conf = ws.steps.front().conn_conf();
    if (const auto* db = dynamic_cast<const RelationalConnConf*>(conf.get())) {
        const QString driver = sqlalchemy_driver(db->conn_type);
        if (driver.isEmpty()) refuse(QStringLiteral("Code export does not read %1 sources").arg(vnt_conn_name(db->conn_type)));
        // The source's own query as the worker runs it (one trailing ";" dropped); a table alone is quoted by the
        // dialect when the code runs.
        QString query = db->sql_query.trimmed();
        if (query.endsWith(u';')) query = query.chopped(1).trimmed();
        LoadCode out;
        out.module_level = QStringLiteral("SOURCE_KIND = 'relational'\nSOURCE_PATH = ''\nSOURCE_DRIVER = %1\nSOURCE_HOST = %2\n"
                                          "SOURCE_PORT = %3\nSOURCE_DATABASE = %4\nSOURCE_USER = %5\n"
                                          "SOURCE_PASSWORD_ENV = %6\nSOURCE_QUERY = %7\nSOURCE_SCHEMA = %8\nSOURCE_TABLE = %9\n"
                                          "SOURCE_SEPARATOR = ','\nSOURCE_ENCODING = 'utf-8'\n")
                               .arg(py_literal(driver), py_literal(db->host), db->port > 0 ? QString::number(db->port) : QStringLiteral("None"),
                                    py_literal(db->database), py_literal(db->user), py_literal(password_env(ws.name)),
                                    py_literal(query), py_literal(db->schema), py_literal(db->target_table_name)) +
                           columns_literal(ws);
        return out;
    }
    if (const auto* s3 = dynamic_cast<const S3ConnConf*>(conf.get())) {
        LoadCode out;
        // Keys come from the standard AWS environment variables (or the .env file when the user asked for it).
        // Each object is read by its suffix, as the worker reads it.
        out.module_level = QStringLiteral("SOURCE_KIND = 's3'\nSOURCE_PATH = ''\nSOURCE_BUCKET = %1\nSOURCE_KEYS = %2\n"
                                          "SOURCE_REGION = %3\nSOURCE_ENDPOINT = %4\nSOURCE_PATH_STYLE = %7\nSOURCE_SEPARATOR = %5\n"
                                          "SOURCE_ENCODING = %6\n")
                               .arg(py_literal(s3->s3_bucket), py_literal(s3->s3_keys), py_literal(s3->aws_region), py_literal(s3->endpoint_url),
                                    py_literal(QString(s3->text_separator.value_or(QLatin1Char(',')))), py_literal(encoding_of({}, conf)),
                                    s3->path_style ? QStringLiteral("True") : QStringLiteral("False")) +
                           columns_literal(ws);
        return out;
    }
    QString path;
    if (const auto* node = dynamic_cast<const NodeFileConnConf*>(conf.get())) path = node->file_path;
    else if (const auto* local = dynamic_cast<const LocalFileConnConf*>(conf.get())) path = local->file_path;
    else refuse(QStringLiteral("Code export does not read %1 sources").arg(conf ? vnt_conn_name(conf->conn_type) : QStringLiteral("these")));
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("csv") && suffix != QLatin1String("txt") && suffix != QLatin1String("tsv"))
        refuse(QStringLiteral("Code export reads CSV and text files only"));
    LoadCode out;
    out.module_level = QStringLiteral("SOURCE_KIND = 'file'\nSOURCE_PATH = %1\nSOURCE_SEPARATOR = %2\nSOURCE_ENCODING = %3\n")
                           .arg(py_literal(path), py_literal(QString(separator_of(conf, path, ws.local_source_path))),
                                py_literal(encoding_of(ws.local_source_path, conf))) +
                       columns_literal(ws);
    return out;
}

// ---- engines

QString engine_key(const QString& engine) {
    const QString e = engine.trimmed().toUpper();
    if (e == QLatin1String("AUTO") || e.isEmpty()) return QStringLiteral("PANDAS");
    return e;
}

// How an engine's frame meets the step functions. The step functions work on pandas frames.
QString engine_adapter(const QString& engine) {
    if (engine == QLatin1String("PANDAS"))
        return QStringLiteral(
            "def load_frame(path):\n"
            "    return vx.load_source(globals(), path)\n\n\n"
            "def rows(df, fn):\n    return fn(df)\n\n\n"
            "def whole(df, fn):\n    return fn(df)\n\n\n"
            "def finish(df):\n    return df.reset_index(drop=True)\n");
    // Dask and dask_cudf share the cluster's forms: the steps run on the workers' pandas partitions.
    const QString dask_steps = QStringLiteral(
        "def load_frame(path):\n"
        "    # Read in partitions, each row numbered by its place in the source.\n"
        "    if SOURCE_KIND != 'file':\n"
        "        return vx.dask_source(globals(), path, PARTITION_ROWS)\n"
        "    return vx.dask_read_csv(path, SOURCE_COLUMNS, SOURCE_SEPARATOR, SOURCE_ENCODING, PARTITION_BYTES, SOURCE_BOOLEANS)\n\n\n"
        "def rows(df, fn):\n"
        "    # Row by row: each partition on its own worker.\n"
        "    return vx.dask_rows(df, fn)\n\n\n"
        "def whole(df, fn):\n"
        "    # Only for the steps marked as gathering: every row in this process as one pandas frame.\n"
        "    return vx.dask_gather(df, fn)\n\n\n");
    if (engine == QLatin1String("DASK")) return dask_steps + QStringLiteral("def finish(df):\n    return vx.dask_finish(df)\n");
    if (engine == QLatin1String("SPARK"))
        return QStringLiteral(
            "import pyspark.pandas as ps\n\n\n"
            "def load_frame(path):\n"
            "    return ps.from_pandas(vx.load_source(globals(), path))\n\n\n"
            "def rows(df, fn):\n"
            "    return df.pandas_on_spark.apply_batch(fn)\n\n\n"
            "def whole(df, fn):\n"
            "    return ps.from_pandas(fn(df.to_pandas()))\n\n\n"
            "def finish(df):\n    return df\n");
    if (engine == QLatin1String("RAPIDS"))
        return QStringLiteral(
            "import cudf\n\n\n"
            "def load_frame(path):\n"
            "    return cudf.from_pandas(vx.load_source(globals(), path))\n\n\n"
            "def rows(df, fn):\n"
            "    return cudf.from_pandas(fn(df.to_pandas()))\n\n\n"
            "def whole(df, fn):\n"
            "    return cudf.from_pandas(fn(df.to_pandas()))\n\n\n"
            "def finish(df):\n    return df\n");
    if (engine == QLatin1String("RAPIDS_DASK"))
        return QStringLiteral("import dask_cudf\n\n\n") + dask_steps +
               QStringLiteral("def finish(df):\n"
                              "    # Handed on as cuDF partitions on the same workers.\n"
                              "    return dask_cudf.from_dask_dataframe(vx.dask_finish(df))\n");
    refuse(QStringLiteral("Unknown engine: %1").arg(engine));
}

}  // namespace

QString worksheet_module(const WorksheetSource& ws, const QString& engine_in, ModuleNeeds* needs) {
    const QString engine = engine_key(engine_in);
    const LoadCode load = load_code(ws);
    const bool on_cluster = engine == QLatin1String("DASK") || engine == QLatin1String("RAPIDS_DASK");
    QString steps_code, run_body, prelude;
    Widened widened{ws.widened_int_columns, ws.widened_bool_columns};
    for (size_t i = 1; i < ws.steps.size(); ++i) {
        const Step& s = ws.steps[i];
        const int number = static_cast<int>(i) + 1;
        if (Step::writes_outside_worksheet(s.step_type)) continue;
        const StepCode code = step_code(s, number, widened, ws.local_home, ws.join_export_steps);
        if (needs) {
            needs->models = needs->models || code.needs.models;
            needs->registered_models = needs->registered_models || code.needs.registered_models;
            needs->named_store = needs->named_store || code.needs.named_store;
        }
        steps_code += QStringLiteral("\n\nSTEP_%1 = \"%2\"\n").arg(QString::number(number), step_type_name(s.step_type));
        if (!code.prelude.isEmpty()) steps_code += QStringLiteral("\n\n") + code.prelude;
        if (on_cluster && code.dask_gathers.isEmpty() && !code.dask_body.isEmpty()) {
            // The step over the distributed frame itself.
            if (!code.dask_prelude.isEmpty()) steps_code += QStringLiteral("\n\n") + code.dask_prelude;
            steps_code += QStringLiteral("\n\ndef step_%1(df):\n%2\n").arg(QString::number(number), indent(code.dask_body, 4));
            run_body += QStringLiteral("    df = step_%1(df)\n").arg(number);
            continue;
        }
        const bool gathers = code.reach == Reach::Whole && on_cluster;
        const QString note = gathers ? QStringLiteral("# This step gathers every row into this process: %1.\n").arg(code.dask_gathers) : QString();
        steps_code += QStringLiteral("\n\n%3def step_%1(df):\n%2\n").arg(QString::number(number), indent(code.body, 4), note);
        run_body += QStringLiteral("    df = %1(df, step_%2)%3\n")
                        .arg(code.reach == Reach::Rows ? QStringLiteral("rows") : QStringLiteral("whole"), QString::number(number),
                             gathers ? QStringLiteral("  # gathers") : QString());
    }
    QString m;
    m += QStringLiteral("# Worksheet code exported by Vantora AI; engine %1.\n").arg(engine);
    m += QStringLiteral("import os\nimport sys\n\n");
    // Only what the steps use: an unused import is a fault to the checkers the code goes through.
    if (steps_code.contains(QLatin1String("np."))) m += QStringLiteral("import numpy as np\n");
    if (steps_code.contains(QLatin1String("pd."))) m += QStringLiteral("import pandas as pd\n");
    m += QStringLiteral("sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))\n");
    m += QStringLiteral("import vnt_export as vx  # noqa: E402\n");
    // The tasks name the helpers they call by module, and a cluster's workers may hold other versions of them at
    // the same time: the package under a name of its own contents.
    if (on_cluster) m += QStringLiteral("vx = vx.dask_package()  # named by its contents: a cluster may hold other versions\n");
    m += QStringLiteral("\n");
    m += QStringLiteral("INPUTS = {}\nWORKSHEET_NAME = %1\nPARTITION_BYTES = 64 * 1024 * 1024\nPARTITION_ROWS = 1000000\n").arg(py_literal(ws.name));
    m += load.module_level;
    m += QStringLiteral("\nSTEP_1 = \"%1\"\n\n\n").arg(step_type_name(ws.steps.front().step_type));
    m += engine_adapter(engine);
    m += steps_code;
    m += QStringLiteral("\n\ndef run(inputs=None):\n"
                        "    # inputs: frames by worksheet name, or a path for this worksheet's file.\n"
                        "    global INPUTS\n"
                        "    inputs = inputs or {}\n"
                        "    INPUTS = inputs\n");
    if (on_cluster)
        // The workers may hold other pipelines' runs, or other versions of the helpers, at the same time: on a
        // distributed cluster the run goes on in a copy of this module whose helpers go there under a name of
        // their contents (vx.dask_module).
        m += QStringLiteral("    # On a distributed cluster the run goes on in a copy of this module (vx.dask_module).\n"
                            "    on_cluster = vx.dask_module(globals())\n"
                            "    if on_cluster is not None:\n"
                            "        return on_cluster.run(inputs)\n");
    m += QStringLiteral("    vx.load_env_file(__file__)\n"
                        "    given = inputs.get(WORKSHEET_NAME)\n"
                        "    if given is None or isinstance(given, str):\n"
                        "        df = load_frame(given or vx.node_path(SOURCE_PATH, __file__))\n"
                        "    else:\n"
                        "        df = given\n");
    if (on_cluster) m += QStringLiteral("    df = vx.dask_start(df)\n");
    m += run_body;
    m += QStringLiteral("    return finish(df)\n");
    return m;
}

namespace {

// ---- files

// `shown` names the file in the worker's words.
void write_file(const QString& dir, const QString& path, const QByteArray& bytes, const QString& shown, bool private_file = false) {
    // Inside the export folder only.
    const QString canonical_dir = QFileInfo(dir).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (canonical_dir.isEmpty() || !(parent == canonical_dir || parent.startsWith(canonical_dir + QLatin1Char('/'))))
        refuse(QStringLiteral("The export folder could not be written"));
    // A link, a device, a pipe or a socket there is refused, never replaced.
    try {
        AtomicFile::check_target(path);
    } catch (const CoreError&) {
        refuse(QStringLiteral("Could not write %1: it is not a regular file").arg(shown));
    }
    try {
        AtomicFile::write(path, bytes, private_file ? 0600 : AtomicFile::KEEP_MODE);
    } catch (const CoreError&) {
        refuse(QStringLiteral("The export folder could not be written"));
    }
}

QByteArray resource(const QString& name) {
    const QByteArray script = core_py_script(name);
    if (script.isEmpty()) refuse(QStringLiteral("The code export helpers are missing"));
    return script;
}

// Worksheet module names in run order: the flow's names ("a >> b", commas or lines), this worksheet last
// when the flow leaves it out.
QStringList flow_names(const std::optional<QString>& dag_flow, const QString& ws_name) {
    QStringList names;
    if (dag_flow) {
        static const QRegularExpression split(QStringLiteral("\\s*(>>|<<|,|;|\\n|\\[|\\]|\\(|\\))\\s*"));
        for (const QString& part : dag_flow->split(split, Qt::SkipEmptyParts)) {
            const QString n = worksheet_module_name(part.trimmed());
            if (!part.trimmed().isEmpty() && !names.contains(n)) names << n;
        }
    }
    if (!names.contains(worksheet_module_name(ws_name))) names << worksheet_module_name(ws_name);
    return names;
}

QString pipeline_text(const QStringList& flow, const QString& engine) {
    QString p = QStringLiteral("# Runs the exported worksheets in order and writes the last frame as CSV.\n"
                               "import argparse\nimport importlib\nimport os\nimport sys\n\n"
                               "sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))\n\n"
                               "FLOW_NAMES = %1\n"
                               "FLOW = [importlib.import_module(name) for name in FLOW_NAMES]\n\n\n"
                               "def run(inputs=None):\n"
                               "    frames = dict(inputs or {})\n"
                               "    df = None\n"
                               "    for module in FLOW:\n"
                               "        df = module.run(frames)\n"
                               "        frames[module.WORKSHEET_NAME] = df\n"
                               "    return df\n\n\n"
                               "def main(argv=None):\n"
                               "    parser = argparse.ArgumentParser()\n"
                               "    parser.add_argument('--output', help='CSV file for the result')\n"
                               "    args = parser.parse_args(argv)\n"
                               "    df = run()\n")
                    .arg(py_literal(flow));
    if (engine == QLatin1String("DASK") || engine == QLatin1String("RAPIDS_DASK")) p += QStringLiteral("    df = df.compute()\n");
    // CR-LF rows: every text holding a line break or a lone CR is quoted, so the file reads back as written.
    p += QStringLiteral("    if args.output:\n        df.to_csv(args.output, index=False, lineterminator='\\r\\n')\n"
                        "    else:\n        print(df)\n\n\n"
                        "if __name__ == '__main__':\n    main()\n");
    return p;
}

QJsonObject code_cell(const QString& source) {
    QJsonArray lines;
    const QStringList parts = source.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < parts.size(); ++i) lines.append(parts[i] + (i + 1 < parts.size() ? QStringLiteral("\n") : QString()));
    return QJsonObject{{QStringLiteral("cell_type"), QStringLiteral("code")}, {QStringLiteral("execution_count"), QJsonValue()},
                       {QStringLiteral("metadata"), QJsonObject()}, {QStringLiteral("outputs"), QJsonArray()},
                       {QStringLiteral("source"), lines}};
}

QByteArray notebook_json(const QString& module_text, const QString& module_name) {
    QJsonArray cells;
    cells.append(QJsonObject{{QStringLiteral("cell_type"), QStringLiteral("markdown")}, {QStringLiteral("metadata"), QJsonObject()},
                             {QStringLiteral("source"), QJsonArray{QStringLiteral("Exported worksheet code: run the cells in order.")}}});
    // The notebook runs next to the module's helpers; __file__ stands for the notebook's folder.
    cells.append(code_cell(QStringLiteral("import os\n__file__ = os.path.join(os.getcwd(), %1)").arg(py_literal(module_name + QStringLiteral(".py")))));
    cells.append(code_cell(module_text.trimmed()));
    cells.append(code_cell(QStringLiteral("df = run()\ndf = df.compute() if hasattr(df, 'compute') else df\ndf")));
    const QJsonObject nb{{QStringLiteral("cells"), cells},
                         {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("kernelspec"), QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Python 3")},
                                                                                                           {QStringLiteral("language"), QStringLiteral("python")},
                                                                                                           {QStringLiteral("name"), QStringLiteral("python3")}}},
                                                                  {QStringLiteral("language_info"), QJsonObject{{QStringLiteral("name"), QStringLiteral("python")}}}}},
                         {QStringLiteral("nbformat"), 4},
                         {QStringLiteral("nbformat_minor"), 5}};
    return QJsonDocument(nb).toJson(QJsonDocument::Indented);
}

QString dag_text(const QString& dag_id, const QString& engine_dir) {
    return QStringLiteral("# Workflow of an exported worksheet: runs its pipeline once a day.\n"
                          "import os\nimport subprocess\nimport sys\nfrom datetime import datetime\n\n"
                          "from airflow import DAG\nfrom airflow.operators.python import PythonOperator\n\n"
                          "DAG_ID = %1\n"
                          "PIPELINE_DIR = os.path.join(os.path.expanduser('~'), %2)\n\n\n"
                          "def run_pipeline():\n"
                          "    subprocess.run([sys.executable, os.path.join(PIPELINE_DIR, 'pipeline.py')], check=True)\n\n\n"
                          "with DAG(dag_id=DAG_ID, start_date=datetime(2024, 1, 1), schedule_interval='@daily', catchup=False) as dag:\n"
                          "    PythonOperator(task_id='run_pipeline', python_callable=run_pipeline)\n")
        .arg(py_literal(dag_id), py_literal(engine_dir));
}

QString readme_text(const QString& module_name, const QString& engine, bool models, bool registered) {
    QString text = QStringLiteral("# Exported worksheet code\n\nEngine: %1.\n\n"
                                  "- `%2.py`: `run(inputs)` returns the worksheet's frame; `inputs` may give a frame or a file path by worksheet name.\n"
                                  "- `pipeline.py`: runs the worksheets in order; `python3 pipeline.py --output result.csv`.\n"
                                  "- `vnt_export/`: helpers the steps call (readers, step kinds, formulas, Dask forms).\n")
                       .arg(engine, module_name);
    if (models)
        text += QStringLiteral("- `vnt_models.py`: builds and applies the models (scikit-learn). A model build writes a new version folder "
                               "under the home's `models/`; a prediction loads only finished model folders whose files match their "
                               "recorded SHA-256 sums.\n");
    if (registered)
        text += QStringLiteral("- Registered models are read from the tracking store `VANTORA_TRACKING_URI` names (`file:<folder>`), "
                               "else from the home's `.vantora/registry`.\n");
    return text + QStringLiteral("\nConnection secrets are read from environment variables, never from these files.\n");
}

QString node_path_of(const QString& home, const QString& local) {
    return CoreDef::NODE_HOME_PATH + local.mid(home.size());
}

}  // namespace

CodegenResult generate_code(const CodegenRequest& r) {
    CodegenResult out;
    try {
        const OPResult name_ok = check_export_name(r.export_name);
        if (!name_ok.success) {
            out.op_result = name_ok;
            return out;
        }
        const QString engine = engine_key(r.engine);
        if (!engine_names().contains(engine)) refuse(QStringLiteral("Unknown engine: %1").arg(r.engine));
        static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        if (!ident.match(r.worksheet.name).hasMatch()) refuse(QStringLiteral("The worksheet name is not a code-friendly name"));
        WorksheetSource source_ws = r.worksheet;
        if (source_ws.local_home.isEmpty()) source_ws.local_home = r.local_home;
        ModuleNeeds needs;
        const QString module = worksheet_module(source_ws, engine, &needs);

        const QString home = QDir(r.local_home).absolutePath();
        const QString dir = RemotePath::join_under(home, QStringLiteral("exports/%1/%2").arg(r.export_name, engine.toLower()));
        if (!QDir().mkpath(dir)) refuse(QStringLiteral("The export folder could not be written"));
        QStringList written;
        const auto put = [&](const QString& rel, const QByteArray& bytes, bool priv = false) {
            const QString path = dir + QLatin1Char('/') + rel;
            QDir().mkpath(QFileInfo(path).absolutePath());
            write_file(dir, path, bytes, node_path_of(home, path), priv);
            written << path;
        };
        const QString ws = r.worksheet.name;
        put(worksheet_module_name(ws) + QStringLiteral(".py"), module.toUtf8());
        const QStringList helpers = core_py_package(QStringLiteral("vnt_export"));
        if (!helpers.contains(QStringLiteral("vnt_export/__init__.py"))) refuse(QStringLiteral("The code export helpers are missing"));
        const qsizetype before = written.size();
        for (const QString& file : helpers) put(file, resource(file));
        // The answer names the package once, by its folder: the application lists and opens the export by folder.
        written.erase(written.begin() + before, written.end());
        written << dir + QStringLiteral("/vnt_export");
        if (needs.models) put(QStringLiteral("vnt_models.py"), resource(QStringLiteral("vnt_models.py")));
        put(QStringLiteral("pipeline.py"), pipeline_text(flow_names(r.dag_flow, ws), engine).toUtf8());
        put(QStringLiteral("__init__.py"), QByteArray("# Exported worksheet code.\n"));
        put(QStringLiteral("README.md"), readme_text(worksheet_module_name(ws), engine, needs.models, needs.registered_models).toUtf8());
        if (r.template_list.contains(QStringLiteral("JUPYTER"))) put(ws + QStringLiteral(".ipynb"), notebook_json(module, worksheet_module_name(ws)));
        if (r.template_list.contains(QStringLiteral("AIRFLOW"))) {
            // The export's name is the workflow's id: the application opens the workflow page under that name.
            const QString dag_id = r.export_name;
            const QString rel_dir = QStringLiteral("exports/%1/%2").arg(r.export_name, engine.toLower());
            const QByteArray dag = dag_text(dag_id, rel_dir).toUtf8();
            put(QStringLiteral("dags/") + dag_id + QStringLiteral(".py"), dag);
            const QString dags = RemotePath::join_under(home, QStringLiteral("dags"));
            QDir().mkpath(dags);
            const QString copy = dags + QLatin1Char('/') + dag_id + QStringLiteral(".py");
            write_file(dags, copy, dag, node_path_of(home, copy));
            written << copy;
        }
        QStringList msgs;
        if (needs.named_store)
            msgs << QStringLiteral("The exported code reads registered models from the tracking store %1 names (file:<folder>); "
                                   "set it before running the code").arg(QStringLiteral("VANTORA_TRACKING_URI"));
        const ConnConfPtr source = r.worksheet.steps.empty() ? nullptr : r.worksheet.steps.front().conn_conf();
        if (r.save_conn_in_files && source && !source->is_local() && source->conn_type != VNTConn::NODE_FILE) {
            // The connection without its secrets; the code names where they come from instead.
            QJsonObject c = source->to_dict(SecretPolicy::Omit);
            if (dynamic_cast<const RelationalConnConf*>(source.get())) c.insert(QStringLiteral("password_env"), password_env(ws));
            if (dynamic_cast<const S3ConnConf*>(source.get()))
                c.insert(QStringLiteral("credentials_env"), QJsonArray{QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("AWS_SECRET_ACCESS_KEY"),
                                                                       QStringLiteral("AWS_SESSION_TOKEN")});
            put(QStringLiteral("connections.json"), QJsonDocument(QJsonObject{{ws, c}}).toJson(QJsonDocument::Indented));
        }
        if (r.save_cloud_credentials) {
            const QString key_id = r.params.value(QStringLiteral("access_key_id")).toString();
            const QString secret = r.params.value(QStringLiteral("secret_access_key")).toString();
            if (!key_id.isEmpty() && !secret.isEmpty()) {
                const auto line = [](const QString& name, const QString& value) {
                    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
                        refuse(QStringLiteral("The account keys hold a line break and cannot be written"));
                    QString v = value;
                    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
                    return name + QStringLiteral("=\"") + v + QStringLiteral("\"\n");
                };
                const QByteArray env = (line(QStringLiteral("AWS_ACCESS_KEY_ID"), key_id) + line(QStringLiteral("AWS_SECRET_ACCESS_KEY"), secret)).toUtf8();
                put(QStringLiteral(".env"), env, true);
                msgs << QStringLiteral("Cloud credentials were written to %1").arg(node_path_of(home, written.last()));
            }
        }
        for (const QString& p : written) out.generated_file_paths << node_path_of(home, p);
        out.op_result = OPResult::ok();
        out.op_result.msgs = msgs;
    } catch (const CoreError& e) {
        out.op_result = OPResult::user_fail(e.message());
    }
    return out;
}

}  // namespace vantoracore::codegen
