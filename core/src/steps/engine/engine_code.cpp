// Formula columns (with user-defined functions lifted to the python runner), custom code, LOAD and SAVE.
#include "steps/engine/engine_common.h"

#include "frame/int_aggregates.h"

#include "sources/frame_writer.h"
#include "sources/local_reader.h"
#include "sources/worker_sources.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/files.h"
#include "util/disk_full.h"
#include "vantoracore/formula_lang.h"
#include "vantoracore/python_runner.h"
#include "vantoracore/udf_store.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace vantoracore::step_engine_detail {

namespace {

// Lower-case names of the user-defined functions the codes define.
QStringList defined_udf_names(const QStringList& codes) {
    // The name must start with udf_ and the def must stand at the start of a line, so nested
    // functions and helpers under other names are left out. Letter case is ignored and the result
    // is lower case: "def UDF_Tax(x):" gives udf_tax.
    static const QRegularExpression def(QStringLiteral("^def[ \\t]+(udf_[A-Za-z0-9_]*)[ \\t]*\\("),
                                        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (const QString& code : codes) {
        auto it = def.globalMatch(code);
        while (it.hasNext()) out << it.next().captured(1).toLower();
    }
    return out;
}

// Adds the result of each lifted call as a column of the frame, inner calls first.
DataFrame add_udf_results(const Run& r, const CompiledFormula& f, const QStringList& codes) {
    DataFrame base = r.in;
    // Each round replaces base with a copy that is one column wider. An outer call's argument SQL
    // names the placeholder column of the inner call, so it can be computed only after the inner
    // round.
    for (const LiftedUdfCall& call : f.lifted_udf_calls) {
        Sql aq;
        aq.add(QStringLiteral("SELECT "));
        for (size_t i = 0; i < call.args.size(); ++i) {
            if (i) aq.add(QStringLiteral(", "));
            aq.add(call.args[i].sql, call.args[i].params);
            aq.add(QStringLiteral(" AS ") + sql::ident(QStringLiteral("a%1").arg(i)));
        }
        // Checked before the query runs, as the select list would be empty and there would be no
        // rows to pass to the function.
        if (call.args.empty()) user_error(QStringLiteral("%1 needs at least one argument in a formula").arg(call.name));
        aq.add(QStringLiteral(" FROM ") + base.table_ref());
        ConnLease conn = engine_glbl().connect();
        MaterializeOptions ao;
        // The results are matched to base by order key below, so the arguments must be stored in
        // base's row order: the third argument row has to belong to the third base row.
        ao.order_by = base.order_key();
        ao.interrupted = r.ctx.interrupted;
        ao.detect_widening = true;
        DataFrame args = engine_glbl().materialize(conn, aq.query(), ao);
        const DataFrame res = apply_udf_column(args, codes, call.name, call.placeholder, r.ctx.interrupted);
        Sql jq;
        // This is an inner join, so a base row without a result row would vanish from the frame;
        // the function has to give one result for each argument row.
        jq.add(QStringLiteral("SELECT %1, u.%2 FROM %3 AS b JOIN %4 AS u ON u.%5 = b.%6")
                   .arg(base.select_list(QStringLiteral("b")), sql::ident(call.placeholder), base.table_ref(), res.table_ref(),
                        res.order_key(), base.order_key()));
        MaterializeOptions jo;
        // A join promises no row order, so base's order is asked for explicitly.
        jo.order_by = QStringLiteral("b.") + base.order_key();
        jo.interrupted = r.ctx.interrupted;
        // The flags known for base's columns are carried over; detection is on for the sake of the
        // new result column.
        jo.widened = base.widening();
        jo.detect_widening = true;
        base = engine_glbl().materialize(conn, jq.query(), jo);
    }
    return base;
}

// The words of the formula's integer sum whose total left BIGINT, when that is why the query failed (the
// failure names no sum): each sum checked on its own, inner first, only after such a failure.
std::optional<QString> sum_past_bigint(const Run& r, const DataFrame& base, const CompiledFormula& f, const CoreError& e) {
    // Leaves at once for other failures and for formulas without integer sums, so the extra
    // queries run only when they can explain something.
    if (f.whole_sums.empty() || !is_whole_sum_cast_failure(e.details())) return std::nullopt;
    for (const WholeSum& s : f.whole_sums) {
        Sql q;
        q.add(QStringLiteral("SELECT 1 FROM (SELECT (")).add(s.total.sql, s.total.params);
        // TRY_CAST gives NULL where a plain cast would fail, so a total that is not null but casts
        // to NULL has left the range. A total of 9223372036854775808, one past the largest BIGINT,
        // is found this way; a sum over nothing but nulls is not.
        q.add(QStringLiteral(") AS t FROM %1) AS s WHERE s.t IS NOT NULL AND TRY_CAST(s.t AS BIGINT) IS NULL").arg(base.table_ref()));
        try {
            if (!query(r, q, 1).empty()) return s.words;
        } catch (const InterruptedError&) {
            // Passed on by itself so that the handler below does not swallow the user's stop and
            // go on with the next sum.
            throw;
        } catch (const CoreError&) {
            // A sum over another that fails: that one comes first.
        }
    }
    // No sum was found guilty; the caller then rethrows the original error.
    return std::nullopt;
}

// The exact spreads' roads (int_aggregates.h) from their values' ranges, in one scan of min and max: the sums of
// values that fit become DuckDB's own, and a z-score's shift is written in.
void take_spread_roads(const Run& r, CompiledFormula& f) {
    // Pointers into f.column_values: that vector must not grow or shrink while they are in use.
    std::vector<ColumnValue*> spreads;
    QStringList ranges;
    // Only spreads whose SQL has no bound parameters qualify, because that SQL is pasted as plain
    // text into the range query and the new value, both of which are built without parameters.
    for (ColumnValue& v : f.column_values)
        if (!v.spread.isEmpty() && v.spread_of.params.empty()) {
            spreads.push_back(&v);
            ranges << detail::int_spread_range_sql(QStringLiteral("(%1)").arg(v.spread_of.sql));
        }
    std::vector<detail::IntSpreadRoad> roads(spreads.size());
    if (!spreads.empty()) {
        Sql q;
        q.add(QStringLiteral("SELECT %1 FROM %2").arg(ranges.join(QStringLiteral(", ")), r.ref()));
        const auto rows = query(r, q, 1);
        for (size_t i = 0; i < spreads.size(); ++i) {
            // Each spread takes three neighbouring columns of the single result row: the first
            // starts at 0, the second at 3, the third at 6. roads and spreads share their index.
            roads[i] = detail::int_spread_road_at(rows.at(0), 3 * i);
            // When the range does not allow it, the value compiled earlier stays in place.
            if (roads[i].native) {
                const QString x = QStringLiteral("(%1)").arg(spreads[i]->spread_of.sql);
                spreads[i]->value = SqlExpr{detail::int_spread_value(spreads[i]->spread, x, roads[i]), {}};
            }
        }
    }
    for (ColumnValue& v : f.column_values) {
        if (v.shift_mark.isEmpty()) continue;
        // The zero is for a mark whose column value is not among the spreads looked at. Each mark
        // has to be replaced by something, since the mark itself is no valid part of the query.
        QString shift = QStringLiteral("CAST(0 AS HUGEINT)");
        for (size_t i = 0; i < spreads.size(); ++i)
            if (spreads[i] == &v) shift = roads[i].shift_hugeint;
        f.sql.replace(v.shift_mark, shift);
        // The sums hold their own copies of the SQL, which sum_past_bigint runs separately, so the
        // marks in them are replaced as well.
        for (WholeSum& w : f.whole_sums) w.total.sql.replace(v.shift_mark, shift);
    }
}

// The formula's column-wide values, made in one scan of the table and written into its SQL as constants: the
// first view and the written table then read them instead of making them again each. A value goes through its
// text, which DuckDB reads back to the same value of the same type (doubles in their shortest exact digits).
void write_in_column_values(const Run& r, CompiledFormula& f) {
    if (f.column_values.empty()) return;
    // Must come first: it may put a different SQL into a column value, and the loop below reads
    // those values.
    take_spread_roads(r, f);
    Sql inner, outer;
    inner.add(QStringLiteral("SELECT "));
    outer.add(QStringLiteral("SELECT "));
    for (size_t i = 0; i < f.column_values.size(); ++i) {
        const QString v = sql::ident(QStringLiteral("v%1").arg(i));
        if (i) {
            inner.add(QStringLiteral(", "));
            outer.add(QStringLiteral(", "));
        }
        inner.add(QStringLiteral("(")).add(f.column_values[i].value.sql, f.column_values[i].value.params).add(QStringLiteral(") AS ") + v);
        // Two result columns for each value, its text and its type name, which is why they are
        // read back at 2 * i and 2 * i + 1. The inner query computes the value once under a name,
        // so neither column repeats the work.
        outer.add(QStringLiteral("CAST(%1 AS VARCHAR), typeof(%1)").arg(v));
    }
    inner.add(QStringLiteral(" FROM ") + r.ref());
    outer.add(QStringLiteral(" FROM (")).add(inner.text, inner.params).add(QStringLiteral(")"));
    const auto rows = query(r, outer, 1);
    for (size_t i = 0; i < f.column_values.size(); ++i) {
        const Value& text = rows.at(0).at(2 * i);
        const QString type = rows.at(0).at(2 * i + 1).as_text();
        // The type is written out so the constant keeps it: a DOUBLE 12.5 becomes CAST('12.5' AS
        // DOUBLE), and a null of type BIGINT becomes CAST(NULL AS BIGINT). A null without a type
        // of its own is reported by typeof as NULL and written bare.
        const QString constant = type == QLatin1String("NULL") ? QStringLiteral("NULL")
                                 : QStringLiteral("CAST(%1 AS %2)").arg(text.is_null() ? QStringLiteral("NULL") : sql::literal(text.as_text()), type);
        // Replaces each occurrence of the mark, so a value used several times in the formula is
        // still computed once.
        f.sql.replace(f.column_values[i].mark, constant);
        for (WholeSum& w : f.whole_sums) w.total.sql.replace(f.column_values[i].mark, constant);
    }
}

}  // namespace

// Compiles the formula, writes in the column-wide values, adds the results of user functions if
// there are any, then selects the input's columns with the formula beside them or in place of one.
DataFrame run_formula(const Run& r) {
    const QString name = r.text(StepParam::NEW_COLUMN_NAME);
    if (name.trimmed().isEmpty()) user_error(QStringLiteral("The new column name is blank"));
    const QString text = r.text(StepParam::FORMULA_EXPRESSION);
    // The code recorded in the step runs, never the store's current code.
    const QStringList codes = to_text_list(r.param(StepParam::UDF_DEF_CODE_LIST));
    FormulaOptions opts;
    opts.table_ref = r.ref();
    // Makes the compiler leave marks in the SQL and list the values separately; f.sql cannot run
    // until write_in_column_values has replaced those marks.
    opts.column_values_apart = true;
    if (!codes.isEmpty()) opts.udf_names = defined_udf_names(codes);
    CompiledFormula f = compile_formula(text, lang_schema(r.in), opts);
    write_in_column_values(r, f);
    DataFrame base = r.in;
    if (!f.lifted_udf_calls.empty()) {
        if (codes.isEmpty())
            user_error(QStringLiteral("The formula calls %1, whose code is not in the step").arg(f.lifted_udf_calls.front().name));
        base = add_udf_results(r, f, codes);
    }
    Sql sel;
    bool first = true, replaced = false;
    for (const QString& c : r.columns()) {
        if (!first) sel.add(QStringLiteral(", "));
        first = false;
        // A column of the same name, in any letter case, is replaced at its position and takes the
        // spelling given in the step; otherwise the new column goes to the end.
        if (same_name(c, name)) {
            sel.add(QStringLiteral("(")).add(f.sql, f.params).add(QStringLiteral(") AS ") + sql::ident(name));
            replaced = true;
        } else {
            sel.add(sql::ident(c));
        }
    }
    if (!replaced) sel.add(QStringLiteral(", (")).add(f.sql, f.params).add(QStringLiteral(") AS ") + sql::ident(name));
    // The old flag of a replaced column says nothing about its new values, so it is removed and
    // left to detection.
    QHash<QString, bool> w = r.in.widening();
    for (const QString& c : r.columns())
        if (same_name(c, name)) w.remove(c);
    try {
        // Without user functions the column follows from the input table alone and the rows are
        // unchanged, hence true and the one changed name. With them, the SQL reads placeholder
        // columns that exist only in base, so a frame is built from there.
        if (f.lifted_udf_calls.empty()) return make_frame_behind(r, sel, Sql{}, w, true, {name});
        Sql q;
        q.add(QStringLiteral("SELECT ")).add(sel.text, sel.params).add(QStringLiteral(" FROM ") + base.table_ref());
        return make_frame(r, q, base.order_key(), w);
    } catch (const CoreError& e) {
        // Checked against base, not the input, because a sum may read a user function's result
        // column.
        if (const std::optional<QString> words = sum_past_bigint(r, base, f, e)) user_error(*words);
        throw;
    }
}

DataFrame run_code(const Run& r, QString* console) {
    QString code;
    try {
        code = r.step.code_text();
    } catch (const CoreError& e) {
        user_error(e.message());
    }
    const auto method = Step::get_method_name_in_code(code);
    if (!method) user_error(QStringLiteral("The code defines no function to run, e.g. def transform(df):"));
    PyJob job;
    job.kind = PyJob::RUN_CODE;
    job.code = code;
    job.method_name = *method;
    job.input = r.in;
    const PyResult pr = PyRunner().run(job, r.ctx.interrupted);
    if (console) *console = pr.console;
    // Tested before success, so a stopped run is reported as interrupted and not as a failure of
    // the user's code.
    if (pr.interrupted) throw InterruptedError();
    // The runner's result travels inside the exception, and apply returns it as it is, without
    // adding the step's name.
    if (!pr.op_result.success) throw ResultError(pr.op_result);
    return pr.df;
}

DataFrame run_load(const Run& r) {
    const ConnConfPtr conf = r.step.conn_conf();
    if (!conf) user_error(QStringLiteral("The load step names no data source"));
    SamplingSettings sampling = r.ctx.sampling.value_or(SamplingSettings());
    // Without sampling settings in the context the whole source is read.
    if (!r.ctx.sampling) sampling.change_with_sampling_technique(QStringLiteral("All"));
    QString name = conf->friendly_long_desc();
    try {
        // The kind of source is told by its type: a file is read here, a frame in memory is only
        // sampled, and other sources are read only on a node. Anything that gets past the three
        // tests ends at the error after the try.
        if (const auto* file = dynamic_cast<const LocalFileConnConf*>(conf.get())) {
            name = file->file_path;
            if (detail::local_file_kind(file->file_path) == QLatin1String("ws"))
                user_error(QStringLiteral("A worksheet file is opened, not loaded as a step"));
            return detail::read_local_file(file->file_path, file, sampling, r.ctx.ws_uuid, r.ctx.interrupted).df;
        }
        if (const auto* mem = dynamic_cast<const InMemoryConnConf*>(conf.get())) {
            // The step can outlive the frame it refers to, so the frame is checked before it is
            // sampled.
            if (!mem->df.is_valid()) user_error(QStringLiteral("The worksheet data is not available"));
            return detail::sample_frame(mem->df, mem, sampling, r.ctx.ws_uuid, r.ctx.interrupted).df;
        }
        if (r.ctx.on_node) return worker_sources::read(*conf, sampling, r.ctx.ws_uuid, r.ctx.interrupted).df;
    } catch (const detail::SourceError& e) {
        // name is the file's path for a local file and the connection's long description
        // otherwise, so the message says which source failed.
        user_error(QStringLiteral("Could not read %1: %2").arg(name, e.message()));
    }
    user_error(QStringLiteral("This data source needs a Ruzid Ivedur"));
}

void run_save(const Run& r) {
    const ConnConfPtr conf = r.step.conn_conf();
    if (!conf) user_error(QStringLiteral("The save step names no target"));
    const auto* file = dynamic_cast<const LocalFileConnConf*>(conf.get());
    if (r.ctx.on_node) {
        // A worker writes to its own files, buckets and databases; a file on the user's computer is the app's.
        if (file || conf->conn_type == VNTConn::IN_MEMORY)
            user_error(QStringLiteral("A Ruzid Ivedur saves to its own files, buckets or databases"));
        // The first two handlers rethrow so that a stop or a timeout reaches apply, which has its
        // own results for them; the last would turn them into a plain failure to save.
        try {
            worker_sources::save(r.in, *conf, r.ctx.interrupted);
        } catch (const InterruptedError&) {
            throw;
        } catch (const TimeoutError&) {
            throw;
        } catch (const CoreError& e) {
            // Details and message are searched together because either may hold the words that
            // tell of a full disk.
            const QString why = tells_disk_full(e.details() + e.message()) ? with_disk_full(e.message()) : e.message();
            OPResult res = OPResult::user_fail(QStringLiteral("Could not save to %1: %2").arg(conf->friendly_desc(), why));
            if (!e.details().isEmpty()) res.details = e.details();
            throw ResultError(res);
        }
        return;
    }
    if (!file) user_error(QStringLiteral("Saving to this target needs a Ruzid Ivedur"));
    // A blank path is refused along with paths that are not plain local ones, before the writer is
    // called.
    if (!LocalFileConnConf::is_plain_local_path(file->file_path) || file->file_path.trimmed().isEmpty())
        user_error(QStringLiteral("Data is saved to a file on this computer"));
    write_frame_file(r.in, file->file_path, r.ctx.interrupted);
}

void write_frame_file(const DataFrame& df, const QString& path, const std::function<bool()>& interrupted) {
    // Refused by the path alone, before anything is written; the message repeats the suffix as the
    // user gave it, so out.xlsx would be reported as xlsx.
    if (!detail::frame_file_kind_written(path))
        user_error(QStringLiteral("Saving as %1 is not available; use .csv, .tsv, .json or .parquet")
                       .arg(QFileInfo(path).suffix()));
    // The detail:: prefix matters: the bare name would call this function again with the same
    // arguments.
    detail::write_frame_file(df, path, interrupted);
}

}  // namespace vantoracore::step_engine_detail
