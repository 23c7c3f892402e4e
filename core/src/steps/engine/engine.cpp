// StepEngine::apply: dispatch by kind, error mapping, and the helpers the kinds share.
#include "steps/engine/engine_common.h"

#include "vantoracore/log.h"
#include "vantoracore/python_runner.h"
#include <QRegularExpression>

namespace vantoracore {

namespace step_engine_detail {

// Takes a step parameter in any of the shapes it may have: a missing or null value gives an empty
// list, either list type gives its items as text, and a single value such as "age" gives a list of
// one.
QStringList to_text_list(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    if (v.metaType() == QMetaType::fromType<QStringList>()) return v.toStringList();
    if (v.metaType() == QMetaType::fromType<QVariantList>()) {
        QStringList out;
        for (const QVariant& x : v.toList()) out << x.toString();
        return out;
    }
    return {v.toString()};
}


bool is_number_like(DType t) { return dtype_is_numeric(t) || t == DType::Bool; }

// DuckDB does not tell column names apart by letter case, so Age and age cannot stand side by side
// in one table; the checks for clashing names rely on this comparison.
bool same_name(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Gives the first match, or -1 when the name is absent, so callers test for >= 0.
int index_ci(const QStringList& names, const QString& name) {
    for (int i = 0; i < names.size(); ++i)
        if (same_name(names[i], name)) return i;
    return -1;
}

// Runs the query and stores its rows as a new frame. order_by fixes the row order of the result.
// same_facts names a frame with the same rows in another order, as run_sort passes its input; a
// step that adds, drops or changes values must not pass one.
DataFrame make_frame(const Run& r, const Sql& q, const QString& order_by, const QHash<QString, bool>& widened,
                     const DataFrame& same_facts) {
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.same_facts = same_facts;
    opts.order_by = order_by;
    opts.interrupted = r.ctx.interrupted;
    opts.widened = widened;
    opts.detect_widening = true;
    // A group-by's few rows would be no guess from its input's count.
    if (r.step.step_type != StepType::GROUP_BY) opts.rows_hint = r.in.row_count();
    return engine_glbl().materialize(conn, q.query(), opts);
}

// For results whose rows are the input's own, or some of them in the same order. Besides the whole
// query it hands over the input and the select and where parts. The caller answers for the flags:
// same_rows may be true only without a condition, and changed must name each column whose values
// differ from the input's.
DataFrame make_frame_behind(const Run& r, const Sql& select, const Sql& where, const QHash<QString, bool>& widened, bool same_rows,
                            const QStringList& changed) {
    Sql q;
    // The parameters are added along with their text, so those of the select list come before
    // those of the condition, as their placeholders do.
    q.add(QStringLiteral("SELECT ")).add(select.text, select.params).add(QStringLiteral(" FROM ") + r.ref());
    if (!where.text.isEmpty()) q.add(QStringLiteral(" WHERE ")).add(where.text, where.params);
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.interrupted = r.ctx.interrupted;
    opts.widened = widened;
    opts.detect_widening = true;
    opts.behind_input = r.in;
    opts.behind_same_rows = same_rows;
    opts.behind_changed = changed;
    opts.behind_select = select.query();
    opts.behind_where = where.query();
    // Exact when all rows stay; for a filter it is only an upper bound.
    opts.rows_hint = r.in.row_count();
    return engine_glbl().materialize(conn, q.query(), opts);
}

std::vector<std::vector<Value>> query(const Run& r, const Sql& q, qint64 max_rows) {
    // The callback may be empty, and calling an empty one would throw, hence the first test. It is
    // asked once, before the query starts.
    if (r.ctx.interrupted && r.ctx.interrupted()) throw InterruptedError();
    ConnLease conn = engine_glbl().connect();
    return conn.query_rows(q.query(), max_rows);
}

// Null gives an empty text. An integer from a widened column is written in its float form, so that
// it reads like the rest of that column; a negative col means the value belongs to no column and
// is written as it is.
QString value_text_in(const DataFrame& df, const Value& v, int col) {
    if (v.is_null()) return {};
    if (col >= 0 && df.is_widened(col) && (v.kind() == Value::Kind::Int || v.kind() == Value::Kind::UInt))
        return v.text_as_float();
    return v.text();
}

// ---- the simple kinds

DataFrame run_delete_columns(const Run& r) {
    const QStringList drop = to_text_list(r.param(StepParam::COLUMN_LIST));
    // The returned index is dropped: the call is there to look the name up before any SQL is
    // built.
    for (const QString& c : drop) r.col(c);
    QStringList keep;
    // Walking the input's columns, not the list to drop, keeps the remaining ones in their order
    // and makes duplicates in the list harmless.
    for (const QString& c : r.columns())
        if (!drop.contains(c)) keep << sql::ident(c);
    // A SELECT needs at least one expression, so the case is caught before the query is put
    // together.
    if (keep.isEmpty()) user_error(QStringLiteral("A worksheet needs at least one column; not every column can be deleted"));
    Sql q;
    q.add(QStringLiteral("SELECT %1 FROM %2").arg(keep.join(QStringLiteral(", ")), r.ref()));
    return make_frame(r, q, {}, r.in.widening());
}

DataFrame run_rename(const Run& r) {
    // (from, to) pairs in the step's order.
    std::vector<std::pair<QString, QString>> pairs;
    if (r.step.step_type == StepType::RENAME_COLUMN) {
        pairs.emplace_back(r.text(StepParam::FROM_COLUMN_NAME), r.text(StepParam::TO_COLUMN_NAME));
    } else {
        const QVariant v = r.param(StepParam::COLUMNS_DICT);
        if (v.metaType() == QMetaType::fromType<VariantOrderedMap>()) {
            for (const auto& [k, val] : v.value<VariantOrderedMap>()) pairs.emplace_back(k, val.toString());
        } else if (v.metaType() == QMetaType::fromType<QVariantMap>()) {
            // This map iterates by sorted key, not in the step's order. That changes only which
            // bad pair is reported first, as the output follows the input's column order.
            const QVariantMap m = v.toMap();
            for (auto it = m.begin(); it != m.end(); ++it) pairs.emplace_back(it.key(), it.value().toString());
        }
    }
    if (pairs.empty()) user_error(QStringLiteral("No column to rename"));
    const QStringList cols = r.columns();
    // Looks up the new name by the exact old one. targets holds the same new names for the checks
    // that ignore case, so renaming two columns to Total and total is refused.
    QHash<QString, QString> to_of;
    QStringList targets;
    for (const auto& [from, to] : pairs) {
        r.col(from);
        if (to.trimmed().isEmpty()) user_error(QStringLiteral("The new name of column %1 is blank").arg(from));
        if (index_ci(targets, to) >= 0) user_error(QStringLiteral("Two columns cannot both be renamed to %1").arg(to));
        targets << to;
        to_of.insert(from, to);
    }
    // A target may not equal a column that keeps its name.
    for (const QString& c : cols) {
        // Columns that are renamed themselves cannot clash with a target, which allows a swap (a
        // to b and b to a in one step) and a change of case alone, such as Age to age.
        if (to_of.contains(c)) continue;
        if (index_ci(targets, c) >= 0) user_error(QStringLiteral("Column %1 already exists").arg(c));
    }
    QStringList sel;
    QHash<QString, bool> widened;
    const auto w = r.in.widening();
    for (const QString& c : cols) {
        const QString out = to_of.value(c, c);
        sel << (out == c ? sql::ident(c) : QStringLiteral("%1 AS %2").arg(sql::ident(c), sql::ident(out)));
        // The widened flag moves with the column and is stored under its new name; under the old
        // name it would be lost to the result.
        widened.insert(out, w.value(c));
    }
    Sql q;
    q.add(QStringLiteral("SELECT %1 FROM %2").arg(sel.join(QStringLiteral(", ")), r.ref()));
    return make_frame(r, q, {}, widened);
}

// A bare word in a filter is nearly always a column written without col[...]: the compiler's text alone does not say
// how to write it, and the dialog has closed with the typed text by the time this is read.
SqlExpr compile_filter_step(const QString& text, const DataFrame& in) {
    try {
        return compile_filter(text, lang_schema(in));
    } catch (const CoreError& e) {
        // Relies on the compiler's exact wording. For a filter that uses age without brackets, the
        // captured name completes the hint as col[age]; another wording, or another kind of error,
        // is passed on untouched.
        static const QRegularExpression unknown(QStringLiteral("^Unknown name '([^']*)' at \\d+$"));
        const QRegularExpressionMatch m = unknown.match(e.message());
        if (e.kind() != ErrorKind::SyntaxError || !m.hasMatch()) throw;
        throw CoreError(ErrorKind::SyntaxError,
                        e.message() + QStringLiteral(". Columns are written col[<column>], for example col[") +
                            m.captured(1) + QStringLiteral("]."),
                        QStringLiteral("The filter was: ") + text);
    }
}

DataFrame run_filter(const Run& r) {
    const QString text = r.text(StepParam::FILTER_EXPRESSION);
    const SqlExpr where = compile_filter_step(text, r.in);
    Sql cond;
    cond.add(where.sql, where.params);
    // The condition is handed over apart from the select list because make_frame_behind builds the
    // WHERE itself and also passes both parts on. The last argument is false since a filter may
    // drop rows.
    return make_frame_behind(r, Sql{r.in.select_list(), {}}, cond, r.in.widening(), false);
}

DataFrame run_sort(const Run& r, bool* nothing_to_sort) {
    const QStringList by = to_text_list(r.param(StepParam::COLUMN_LIST));
    // Without sort columns the input goes back unchanged, and the flag lets dispatch report
    // success with its own message.
    if (by.isEmpty()) {
        *nothing_to_sort = true;
        return r.in;
    }
    QList<bool> asc;
    const QVariant a = r.param(StepParam::ASCENDING_LIST);
    if (a.metaType() == QMetaType::fromType<QVariantList>()) {
        for (const QVariant& x : a.toList()) asc << x.toBool();
    } else if (a.metaType() == QMetaType::fromType<QList<bool>>()) {
        asc = a.value<QList<bool>>();
    }
    // Flags that do not match the columns one to one are discarded as a whole: 3 columns with 2
    // flags, or none, sort ascending throughout. The loop below indexes asc by column, so the
    // lengths must agree.
    if (asc.size() != by.size()) asc = QList<bool>(by.size(), true);
    QStringList keys;
    for (qsizetype i = 0; i < by.size(); ++i) {
        const DType t = r.in.dtype(r.col(by[i]));
        // Ordered by a float column as it stands, DuckDB's CREATE TABLE ... ORDER BY stores -0.0 as 0.0.
        const QString key = t == DType::Float32 || t == DType::Float64 ? QStringLiteral("(%1 + 0.0)").arg(sql::ident(by[i])) : sql::ident(by[i]);
        // Missing values go to the end in both directions; with DESC they would otherwise depend
        // on the database's default null order.
        keys << key + (asc[i] ? QStringLiteral(" ASC NULLS LAST") : QStringLiteral(" DESC NULLS LAST"));
    }
    // The order key comes last as a tie-breaker: rows equal in all the sort columns keep the order
    // they had before.
    keys << r.key();
    Sql q;
    q.add(QStringLiteral("SELECT %1 FROM %2").arg(r.in.select_list(), r.ref()));
    return make_frame(r, q, keys.join(QStringLiteral(", ")), r.in.widening(), r.in);
}

}  // namespace step_engine_detail

using namespace step_engine_detail;

namespace {

OPResult user_result(const QString& msg) { return OPResult::user_fail(msg); }

// Checks what the step needs, then runs the function for its kind. Failures found here come back
// in op_result with no frame; those inside the run functions are thrown and left to apply.
StepOutcome dispatch(const DataFrame& in, const Step& step, const StepContext& ctx) {
    StepOutcome out;
    if (step.is_node_only() && !ctx.on_node) {
        out.op_result = user_result(StepEngine::NODE_ONLY_MSG);
        return out;
    }
    // LOAD is the one kind that may start from nothing, because it makes the frame the other steps
    // work on.
    if (step.step_type != StepType::LOAD && !in.is_valid()) {
        out.op_result = user_result(QStringLiteral("The worksheet has no data"));
        return out;
    }
    const Run r{in, step, ctx};
    switch (step.step_type) {
    case StepType::LOAD: out.df = run_load(r); break;
    case StepType::SAVE:
        run_save(r);
        // The input is passed on, so steps after a save go on with the same data; when run_save
        // throws, this line is not reached.
        out.df = in;
        break;
    case StepType::SORT: {
        bool nothing = false;
        out.df = run_sort(r, &nothing);
        if (nothing) {
            out.op_result = OPResult::ok(QStringLiteral("Nothing to sort"));
            // Returns here because the end of the function would replace the message with a plain
            // ok.
            return out;
        }
        break;
    }
    case StepType::JOIN: out.df = run_join(r); break;
    case StepType::GROUP_BY: out.df = run_group_by(r); break;
    case StepType::RUN_FILTER: out.df = run_filter(r); break;
    case StepType::RUN_FORMULA: out.df = run_formula(r); break;
    case StepType::RUN_CODE: out.df = run_code(r, &out.console); break;
    case StepType::RENAME_COLUMN:
    case StepType::RENAME_COLUMNS: out.df = run_rename(r); break;
    case StepType::DELETE_COLUMNS: out.df = run_delete_columns(r); break;
    case StepType::CHANGE_COLUMN_TYPE: out.df = run_change_column_type(r); break;
    case StepType::UPDATE_VALUES: out.df = run_update_values(r); break;
    case StepType::ONE_HOT: out.df = run_one_hot(r); break;
    case StepType::CATEGORICAL_MAP: out.df = run_categorical_map(r); break;
    case StepType::SPLIT_COLUMN: out.df = run_split_column(r); break;
    case StepType::HANDLE_MISSING: out.df = run_handle_missing(r); break;
    case StepType::NODE_RUN_SQL: out.df = run_node_sql(r); break;
    case StepType::NODE_HANDLE_MISSING_INFER: out.df = run_infer_missing(r); break;
    case StepType::NODE_MODEL_BUILD: out.df = run_model_build(r); break;
    case StepType::NODE_PREDICT: out.df = run_predict(r); break;
    }
    out.op_result = OPResult::ok();
    return out;
}

}  // namespace

// No exception raised by a step leaves this function: each becomes a failed outcome with an empty
// frame. Handlers are tried from top to bottom, so one for a type derived from CoreError has to
// stand above the CoreError handler to be reached.
StepOutcome StepEngine::apply(const DataFrame& in, const Step& step, const StepContext& ctx) {
    QString what;
    try {
        // Declared outside the try so that the handlers can name the step; it stays empty if
        // making the name is itself what failed.
        what = step.get_friendly_name();
        return dispatch(in, step, ctx);
    } catch (const UserError& e) {
        return StepOutcome{{}, user_result(e.message()), {}};
    } catch (const ResultError& e) {
        return StepOutcome{{}, e.result, {}};
    } catch (const InterruptedError& e) {
        return StepOutcome{{}, OPResult::fail(e.message(), std::nullopt, OPResultErrorCode::USER_INPUT), {}};
    } catch (const TimeoutError& e) {
        return StepOutcome{{}, OPResult::fail(QStringLiteral("%1 did not finish in time").arg(what), e.message(),
                                              OPResultErrorCode::TIMEOUT),
                           {}};
    } catch (const PythonError& e) {
        OPResult res = OPResult::user_fail(QString::fromUtf8(e.what()));
        if (!e.details().isEmpty()) res.details = e.details();
        return StepOutcome{{}, res, {}};
    } catch (const CoreError& e) {
        switch (e.kind()) {
        // These kinds point at what the user wrote, so the message goes back without the step's
        // name in front and nothing is logged.
        case ErrorKind::SyntaxError:
        case ErrorKind::KeyError:
        case ErrorKind::TypeError:
        case ErrorKind::IndexError:
        case ErrorKind::ZeroDivisionError:
            // The language compilers' own texts ("Unknown name 'abc' at 5").
        {
            OPResult res = user_result(e.message());
            if (!e.details().isEmpty()) res.details = e.details();
            return StepOutcome{{}, res, {}};
        }
        default: break;
        }
        // DuckDB names the class of its error at the start of the text, which is what tells an
        // overflow from other failures here.
        if (e.details().startsWith(QLatin1String("Out of Range Error:"))) {
            // DuckDB's overflow of a result's kind (an int64 sum past 2^63): the step's own, said in its words.
            OPResult res = user_result(QStringLiteral("%1 failed: a result is past the range its kind can hold").arg(what));
            res.details = e.details();
            return StepOutcome{{}, res, {}};
        }
        // What is left has no known cause in the user's input, so it is logged and reported as a
        // failure of the step.
        log_manager_glbl().get_logger().warning(QStringLiteral("Step %1 failed").arg(what), true);
        OPResult res = OPResult::fail(QStringLiteral("%1 failed: %2").arg(what, e.message()),
                                      e.details().isEmpty() ? std::nullopt : std::optional<QString>(e.details()));
        return StepOutcome{{}, res, {}};
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Step %1 failed").arg(what), true);
        return StepOutcome{{}, OPResult::from_exception(QStringLiteral("%1 failed").arg(what)), {}};
    }
}

// Feeds each step the frame of the one before. On failure it stops and returns the last good frame
// together with the failing step's result, so the caller can still show the data up to there.
StepOutcome StepEngine::apply_all(const DataFrame& in, const std::vector<Step>& steps, const StepContext& ctx,
                                  int* failed_index) {
    StepOutcome cur{in, OPResult::ok(), {}};
    if (failed_index) *failed_index = -1;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (Step::skipped_on_replay(s.step_type)) continue;
        StepOutcome o = apply(cur.df, s, ctx);
        // Added before the success check, so console text that comes with a failed outcome is kept
        // too.
        if (!o.console.isEmpty()) cur.console += o.console;
        if (!o.op_result.success) {
            // The index counts skipped steps as well: if step 1 is skipped and step 2 fails, this
            // is 2, a position in the caller's own list. It stays -1 when nothing fails.
            if (failed_index) *failed_index = static_cast<int>(i);
            cur.op_result = o.op_result;
            return cur;
        }
        cur.df = o.df;
    }
    return cur;
}

}  // namespace vantoracore
