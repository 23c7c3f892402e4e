// DataPrepC: catalogue with user-defined functions, one-row evaluation, samples, one step, UDF store calls.
#include "vantoracore/data_prep.h"

#include "sources/local_reader.h"
#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/formula_lang.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"

namespace vantoracore {

// Needs at least one word character after the prefix and the bracket directly behind the name, in
// any letter case: udf_tax(5) matches, while UDF_( and UDF_TAX (5) do not. It is not anchored, so
// a match may begin in the middle of a longer word.
const QRegularExpression DataPrepC::UDF_FORMULA_REGEX(QStringLiteral("UDF_[A-Za-z0-9_]+\\("),
                                                      QRegularExpression::CaseInsensitiveOption);

namespace {

// The comparison is exact and case-sensitive once blanks are trimmed. The endsWith test lets both
// datetime and datetime.datetime through; an annotation outside this list, such as list, falls to
// Any.
QString type_text_of_annotation(const QString& a) {
    const QString t = a.trimmed();
    if (t == QLatin1String("int")) return QStringLiteral("Integer");
    if (t == QLatin1String("float")) return QStringLiteral("Decimal");
    if (t == QLatin1String("str")) return QStringLiteral("Text");
    if (t == QLatin1String("bool")) return QStringLiteral("Boolean");
    if (t.endsWith(QLatin1String("datetime"))) return QStringLiteral("DateTime");
    return QStringLiteral("Any");
}

// The catalogue record of a stored UDF: its signature read from the top-level def.
VNTFunction udf_record(const QString& name, const QString& code) {
    // The defaults set here are what the record keeps when no top-level def carries the name:
    // return type Any and no parameters.
    VNTFunction f;
    f.name = name.toUpper();
    f.category = QStringLiteral("UDF");
    f.return_type = QStringLiteral("Any");
    f.description = QStringLiteral("User-defined function %1").arg(name.toLower());
    // With the multiline option ^ stands at each line start, so an indented def is not seen. The
    // parameter list runs to the first closing bracket and may span lines. For "def udf_tax(x:
    // float, rate=0.2) -> float:" the captures are udf_tax, "x: float, rate=0.2" and float.
    static const QRegularExpression def(QStringLiteral("^def[ \\t]+([A-Za-z0-9_]+)[ \\t]*\\(([^)]*)\\)[ \\t]*(?:->[ \\t]*([A-Za-z_.]+))?"),
                                        QRegularExpression::MultilineOption);
    auto it = def.globalMatch(code);
    while (it.hasNext()) {
        const auto m = it.next();
        // A code text may define helpers beside the function itself; they are passed over, and the
        // first def of the right name ends the search.
        if (m.captured(1).compare(name, Qt::CaseInsensitive) != 0) continue;
        if (!m.captured(3).isEmpty()) f.return_type = type_text_of_annotation(m.captured(3));
        for (QString p : m.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            p = p.trimmed();
            if (p.isEmpty()) continue;
            QString pname = p, ptype = QStringLiteral("Any");
            // The default is cut off before the colon is looked for, so a colon inside a default
            // such as sep=':' is not taken for the start of an annotation.
            const int eq = pname.indexOf(QLatin1Char('='));
            const bool optional = eq >= 0;
            if (optional) pname = pname.left(eq).trimmed();
            const int colon = pname.indexOf(QLatin1Char(':'));
            if (colon >= 0) {
                ptype = type_text_of_annotation(pname.mid(colon + 1));
                pname = pname.left(colon).trimmed();
            }
            // The name carries the parameter's kind as its last character: x without a default
            // becomes x!, *args becomes args*, **kw becomes kw*, and a parameter with a default
            // stays bare. Starred parameters get no ! because they may receive nothing.
            if (pname.startsWith(QLatin1Char('*'))) pname = pname.mid(pname.startsWith(QLatin1String("**")) ? 2 : 1) + QLatin1Char('*');
            else if (!optional) pname += QLatin1Char('!');
            f.arr_param.push_back({pname, ptype, QString()});
        }
        break;
    }
    return f;
}

// Never returns, so callers carry on below the call as if the row were valid. With 5 rows the text
// says 0 to 4; an empty frame has its own text, since the range would otherwise read 0 to -1.
[[noreturn]] void index_error(qint64 row, qint64 rows) {
    throw CoreError(ErrorKind::IndexError,
                    rows > 0 ? QStringLiteral("Row %1 is out of range (0 to %2)").arg(QString::number(row), QString::number(rows - 1))
                             : QStringLiteral("Row %1 is out of range: the data has no rows").arg(row));
}

}  // namespace

DataPrepC::DataPrepC() : arr_f(builtin_functions()) { populate_arr_udf_related(); }

// Reads the store afresh. save_udf and delete_udf below change only the store, so arr_udf shows
// their effect after this has been called again.
void DataPrepC::populate_arr_udf_related() {
    std::vector<VNTFunction> next;
    QStringList names;
    for (const auto& [name, code] : udf_store::all_udfs()) {
        next.push_back(udf_record(name, code));
        names << name.toUpper();
    }
    // Functions deleted since the last population stay known, marked as such.
    for (const VNTFunction& old : arr_udf)
        if (!names.contains(old.name.toUpper())) {
            // The copy keeps the signature last known. A record already marked is carried on by
            // later calls, until its name is back in the store and the fresh record takes its
            // place.
            VNTFunction d = old;
            d.category = QStringLiteral("DELETED");
            next.push_back(d);
        }
    // Assigned last because the loop above still reads the old list; an exception before this
    // point leaves arr_udf as it was.
    arr_udf = std::move(next);
}

Value DataPrepC::instant_eval(const QString& text, const DataFrame& df, qint64 row_no, const QStringList& arr_used_udf,
                              bool strict_numeric) {
    if (!strict_numeric) return eval_row(text, df, row_no, arr_used_udf, false);
    try {
        return eval_row(text, df, row_no, arr_used_udf, true);
    } catch (const CoreError& e) {
        // The details are tried before the message. An error that strict_numeric_error recognises
        // in neither goes on unchanged.
        if (std::optional<CoreError> numeric = strict_numeric_error(e.details())) throw *numeric;
        if (std::optional<CoreError> numeric = strict_numeric_error(e.message())) throw *numeric;
        throw;
    }
}

Value DataPrepC::eval_row(const QString& text, const DataFrame& df, qint64 row_no, const QStringList& arr_used_udf,
                          bool strict_numeric) {
    if (!df.is_valid()) throw CoreError(ErrorKind::ValueError, QStringLiteral("The worksheet has no data"));
    if (row_no < 0 || row_no >= df.row_count()) index_error(row_no, df.row_count());
    FormulaOptions opts;
    opts.table_ref = df.table_ref();  // column-wide functions see every row
    QStringList udf_names;
    // Only functions whose names start with udf_ at the start of a line are collected, and in
    // lower case; a helper without the prefix in the same code stays unknown to the formula.
    static const QRegularExpression def(QStringLiteral("^def[ \\t]+(udf_[A-Za-z0-9_]*)[ \\t]*\\("),
                                        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    for (const QString& code : arr_used_udf) {
        auto it = def.globalMatch(code);
        while (it.hasNext()) udf_names << it.next().captured(1).toLower();
    }
    if (!arr_used_udf.isEmpty()) opts.udf_names = udf_names;
    opts.strict_numeric = strict_numeric;
    const CompiledFormula f = compile_formula(text, lang_schema(df), opts);
    ConnLease conn = engine_glbl().connect();
    // The row number is compared with the order key, so row_no is a key value and not an offset
    // into some other ordering.
    const Value row = Value::from_int(row_no);
    if (f.lifted_udf_calls.empty()) {
        SqlQuery q{QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(f.sql, df.table_ref(), df.order_key()), f.params};
        // Bound last because its placeholder stands in the WHERE clause, after those of the
        // formula in the select list.
        q.params.push_back(row);
        const auto rows = conn.query_rows(q, 1);
        if (rows.empty()) index_error(row_no, df.row_count());
        return rows[0][0];
    }
    // Reached when the formula calls a user function but no code was passed along; the first such
    // call is named as unknown.
    if (arr_used_udf.isEmpty())
        throw CoreError(ErrorKind::SyntaxError,
                        QStringLiteral("Unknown function '%1'").arg(f.lifted_udf_calls.front().name.toUpper()));
    // The one row, then each function's result for it (inner calls first) as a column beside it.
    MaterializeOptions mo;
    mo.widened = df.widening();
    // Arguments are computed over this one-row frame, so each python function handles a single
    // row. Column-wide functions still see the whole table through opts.table_ref.
    DataFrame w = engine_glbl().materialize(
        conn, SqlQuery{QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(df.select_list(), df.table_ref(), df.order_key()), {row}}, mo);
    // The limit holds for each call on its own: a formula with two user functions may take up to
    // twice as long.
    const auto timeout = std::chrono::seconds(core_conf_glbl().python__udf_timeout_sec());
    // The order matters. For UDF_A(UDF_B(col[x])) the first round adds the result of UDF_B to w
    // under its placeholder name, and the second round reads that column as the argument of UDF_A.
    for (const LiftedUdfCall& call : f.lifted_udf_calls) {
        if (call.args.empty())
            throw CoreError(ErrorKind::TypeError, QStringLiteral("%1 needs at least one argument in a formula").arg(call.name));
        QStringList exprs;
        std::vector<Value> params;
        for (size_t i = 0; i < call.args.size(); ++i) {
            exprs << QStringLiteral("%1 AS %2").arg(call.args[i].sql, sql::ident(QStringLiteral("a%1").arg(i)));
            // Appended in the order of the arguments, matching the order of their placeholders in
            // the joined select list.
            params.insert(params.end(), call.args[i].params.begin(), call.args[i].params.end());
        }
        const DataFrame args = engine_glbl().materialize(
            conn, SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(exprs.join(QStringLiteral(", ")), w.table_ref()), params});
        const DataFrame res = apply_udf_column(args, arr_used_udf, call.name, call.placeholder, {}, timeout);
        MaterializeOptions jo;
        jo.widened = w.widening();
        jo.detect_widening = true;
        // POSITIONAL JOIN pairs rows by their place and needs no key, which suits two frames that
        // each stand for the one row.
        w = engine_glbl().materialize(conn,
                                      SqlQuery{QStringLiteral("SELECT %1, u.%2 FROM %3 AS b POSITIONAL JOIN %4 AS u")
                                                   .arg(w.select_list(QStringLiteral("b")), sql::ident(call.placeholder), w.table_ref(),
                                                        res.table_ref()),
                                               {}},
                                      jo);
    }
    // By now f.sql finds the placeholder of each lifted call as a column of w; the original table
    // has no such columns.
    const auto rows = conn.query_rows(SqlQuery{QStringLiteral("SELECT %1 FROM %2").arg(f.sql, w.table_ref()), f.params}, 1);
    if (rows.empty()) index_error(row_no, df.row_count());
    return rows[0][0];
}

DataFrame DataPrepC::sample(const DataFrame& df, const QString& sampling_method, std::optional<qint64> sample_size) {
    if (!df.is_valid()) throw CoreError(ErrorKind::ValueError, QStringLiteral("The worksheet has no data"));
    const QString method = sampling_method.trimmed().toUpper();
    static const QStringList methods = {"ALL", "TOP", "BOTTOM", "RANDOM"};
    if (!methods.contains(method))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Unknown sampling method: %1").arg(sampling_method));
    // ALL needs no size. For the other three methods a missing size, 0 or a negative number is
    // refused before any sampling starts.
    if (method != QLatin1String("ALL") && (!sample_size || *sample_size < 1))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The sample size must be at least 1"));
    InMemoryConnConf conf(df);
    conf.sampling_method = method;
    if (sample_size) conf.sample_size = *sample_size;
    SamplingSettings settings;
    settings.change_with_sampling_technique(method == QLatin1String("ALL") ? QStringLiteral("All") : sampling_method);
    try {
        return detail::sample_frame(df, &conf, settings, QString()).df;
    } catch (const detail::SourceError& e) {
        // Turned into the error type and kind that the checks above throw, with message and
        // details kept.
        throw CoreError(ErrorKind::ValueError, e.message(), e.details());
    }
}


QString DataPrepC::get_udf_code(const QString& name) { return udf_store::get_udf_code(name); }
// The namespace is spelled out here and in test_udf because the bare name would find the member
// itself and call it without end.
QString DataPrepC::validate_udf(const QString& code) { return vantoracore::validate_udf(code); }
void DataPrepC::save_udf(const QString& name, const QString& code) { udf_store::save_udf(name, code); }
bool DataPrepC::delete_udf(const QString& name) { return udf_store::delete_udf(name); }
UdfTestResult DataPrepC::test_udf(const QString& code, const QString& test_expression) {
    return vantoracore::test_udf(code, test_expression);
}

}  // namespace vantoracore
