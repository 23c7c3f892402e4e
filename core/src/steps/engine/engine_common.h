#pragma once
// Shared pieces of the step engine's kinds: user errors, parameter reading, SQL building with `?`
// parameters in text order, and the making of the result frame.
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/filter_lang.h"
#include "vantoracore/sql.h"
#include "vantoracore/step_engine.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace vantoracore::step_engine_detail {

// An error in the user's input: shown to the user exactly as written.
class UserError : public CoreError {
public:
    explicit UserError(QString message) : CoreError(ErrorKind::ValueError, std::move(message)) {}
};

// A failure already phrased as a result (custom code, the python runner).
class ResultError : public CoreError {
public:
    explicit ResultError(OPResult r) : CoreError(ErrorKind::ValueError, r.msg.value_or(QString())), result(std::move(r)) {}
    OPResult result;
};

[[noreturn]] inline void user_error(const QString& message) { throw UserError(message); }
[[noreturn]] inline void column_not_found(const QString& name) {
    user_error(QStringLiteral("Column not found: %1").arg(name));
}

// SQL text with `?` parameters, appended in the order they appear in the text.
struct Sql {
    QString text;
    std::vector<Value> params;
    Sql& add(const QString& t) {
        text += t;
        return *this;
    }
    Sql& add(const QString& t, const std::vector<Value>& p) {
        text += t;
        params.insert(params.end(), p.begin(), p.end());
        return *this;
    }
    Sql& bind(const Value& v) {
        text += QLatin1Char('?');
        params.push_back(v);
        return *this;
    }
    SqlQuery query() const { return SqlQuery{text, params}; }
};

// Everything a kind needs about its input and run.
struct Run {
    const DataFrame& in;
    const Step& step;
    const StepContext& ctx;
    // Read once, so the relation and its key agree for the whole step (and the relation stays alive).
    const DataFrame::Reading src = in.reading();

    // The input as a relation, and a key that orders its rows (not a row position: see DataFrame::reading).
    QString ref() const { return src.from; }
    QString key() const { return src.key; }
    QStringList columns() const { return in.columns(); }
    // Index of the column or "Column not found: <name>".
    int col(const QString& name) const {
        const int i = in.column_index(name);
        if (i < 0) column_not_found(name);
        return i;
    }
    QVariant param(StepParam p) const { return step.step_params.value(p); }
    bool has(StepParam p) const { return step.step_params.contains(p); }
    QString text(StepParam p) const { return step.step_params.value(p).toString(); }
};

// A list parameter as texts (QStringList, QVariantList or one text); null -> empty.
QStringList to_text_list(const QVariant& v);

// Numeric columns and bool (for aggregations that treat bool as 0/1).
bool is_number_like(DType t);
// Case-insensitive name comparison (DuckDB's identifiers are case-insensitive).
bool same_name(const QString& a, const QString& b);
int index_ci(const QStringList& names, const QString& name);

// Makes the result frame: CREATE TABLE ... AS <q> [ORDER BY order_by] through the pending loop.
// `widened` holds the flags of the columns kept as they are; the columns not in it are checked for
// missing values (created or changed columns).
// `same_facts`: a frame whose rows the result holds in another order (MaterializeOptions::same_facts).
DataFrame make_frame(const Run& r, const Sql& q, const QString& order_by, const QHash<QString, bool>& widened,
                     const DataFrame& same_facts = DataFrame());

// make_frame for `SELECT <select> FROM <input> [WHERE <where>]`, a query that reads the input alone, row by row
// (a filter, a formula, a fill): the frame may be published before its table is written, its blocks read from
// the input meanwhile (MaterializeOptions::behind_input). `same_rows`: every input row in its order (no `where`);
// `changed`: the columns the query computes anew.
DataFrame make_frame_behind(const Run& r, const Sql& select, const Sql& where, const QHash<QString, bool>& widened, bool same_rows,
                            const QStringList& changed = {});

// One value query (for checks before the step's statement).
std::vector<std::vector<Value>> query(const Run& r, const Sql& q, qint64 max_rows = -1);

// Value text of a cell as pandas shows it in the column (widened ints as floats).
QString value_text_in(const DataFrame& df, const Value& v, int col);

// The kinds.
DataFrame run_delete_columns(const Run& r);
DataFrame run_rename(const Run& r);
DataFrame run_filter(const Run& r);
DataFrame run_sort(const Run& r, bool* nothing_to_sort);
DataFrame run_one_hot(const Run& r);
DataFrame run_categorical_map(const Run& r);
DataFrame run_split_column(const Run& r);
DataFrame run_update_values(const Run& r);
DataFrame run_handle_missing(const Run& r);
DataFrame run_change_column_type(const Run& r);
DataFrame run_group_by(const Run& r);
DataFrame run_join(const Run& r);
DataFrame run_formula(const Run& r);
DataFrame run_code(const Run& r, QString* console);
DataFrame run_load(const Run& r);
void run_save(const Run& r);
// Worker-only kinds (engine_node.cpp).
DataFrame run_polynomial(const Run& r);
DataFrame run_infer_missing(const Run& r);
DataFrame run_node_sql(const Run& r);
DataFrame run_predict(const Run& r);
DataFrame run_model_build(const Run& r);

// Writes the frame to a file by its suffix (.csv, .tsv, .json, .parquet) through a staged atomic write:
// SAVE to a file here, and a worker's SAVE to a file under its home.
void write_frame_file(const DataFrame& df, const QString& path, const std::function<bool()>& interrupted);

}  // namespace vantoracore::step_engine_detail
