#include "sources/json_reader.h"

#include "frame/duck_util.h"
#include "sources/column_names.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"

#include <QFile>

namespace vantoracore::detail {

TableGuard::~TableGuard() {
    if (table.isEmpty()) return;
    try {
        lease.execute({QStringLiteral("DROP TABLE IF EXISTS frames.%1").arg(sql::ident(table)), {}});
    } catch (...) {
    }
}

namespace {

// One JSON value's plain text: a string as itself, a float in Python's repr (DuckDB's DOUBLE text is the
// same shortest round trip), an integer's digits, true/false as pandas prints them; objects and arrays as
// compact JSON text. JSON null is missing.
QString plain_text_expr(const QString& e) {
    return QStringLiteral(
               "CASE json_type(%1) WHEN 'VARCHAR' THEN json_extract_string(%1, '$') "
               "WHEN 'DOUBLE' THEN CAST(TRY_CAST(%1 AS DOUBLE) AS VARCHAR) "
               "WHEN 'BOOLEAN' THEN CASE WHEN CAST(%1 AS BOOLEAN) THEN 'True' ELSE 'False' END "
               "WHEN 'NULL' THEN NULL ELSE json_extract_string(%1, '$') END")
        .arg(e);
}

bool is_nested_type(const QString& t) {
    return t.startsWith(QLatin1String("STRUCT(")) || t.startsWith(QLatin1String("MAP(")) ||
           t.startsWith(QLatin1String("UNION(")) || t.endsWith(QLatin1Char(']'));
}


void alter_column(ConnLease& lease, const QString& ref, const QString& col, const QString& type, const QString& expr,
                  const std::function<bool()>& interrupted) {
    lease.execute({QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DATA TYPE %3 USING %4").arg(ref, col, type, expr), {}},
                  interrupted);
}

// RFC 6901 pointer to one key of an object (DuckDB's path parser has no escape for quotes in "$.key").
QString pointer_to(QString key) {
    key.replace(QLatin1Char('~'), QLatin1String("~0"));
    key.replace(QLatin1Char('/'), QLatin1String("~1"));
    return QLatin1Char('/') + key;
}

// Files nested beyond what the typed reader survives: every record as JSON, fields picked by key, and each
// field typed from the kinds of JSON values it holds (all integers, all numbers, all booleans, all strings),
// else plain text.
void create_from_objects(ConnLease& lease, const QString& table, const QString& path, const std::function<bool()>& interrupted,
                         const QString& scratch) {
    TableGuard guard{lease, scratch};
    const QString raw = QStringLiteral("frames.") + sql::ident(scratch);
    lease.execute({QStringLiteral("CREATE TABLE %1 AS SELECT json AS j FROM read_json_objects($1, format='auto')").arg(raw),
                   {Value::from_text(path)}},
                  interrupted);
    const auto shape = lease.query_rows(
        {QStringLiteral("SELECT count(*) FILTER (WHERE json_type(j) IS DISTINCT FROM 'OBJECT') FROM %1").arg(raw), {}});
    QStringList keys;
    if (!shape.empty() && shape[0][0].as_int() == 0) {
        // Keys in the order they first appear.
        const auto rows = lease.query_rows(
            {QStringLiteral("SELECT k FROM (SELECT rowid AS r, unnest(json_keys(j)) AS k, unnest(range(len(json_keys(j)))) AS p "
                            "FROM %1) GROUP BY k ORDER BY min(r::HUGEINT * 4294967296 + p)")
                 .arg(raw),
             {}});
        for (const auto& r : rows) keys << r[0].as_text();
    }
    const QString ref = QStringLiteral("frames.") + sql::ident(table);
    QStringList cols;
    if (keys.isEmpty()) {
        cols << QStringLiteral("json");
        lease.execute({QStringLiteral("CREATE TABLE %1 AS SELECT j AS json FROM %2").arg(ref, raw), {}}, interrupted);
    } else {
        cols = engine_unique_names(keys);
        QStringList select;
        SqlQuery q;
        for (int i = 0; i < keys.size(); ++i) {
            select << QStringLiteral("json_extract(j, $%1) AS %2").arg(i + 1).arg(sql::ident(cols[i]));
            q.params.push_back(Value::from_text(pointer_to(keys[i])));
        }
        q.text = QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3").arg(ref, select.join(QStringLiteral(", ")), raw);
        lease.execute(q, interrupted);
    }
    QStringList kinds_sel;
    for (const QString& c : cols) kinds_sel << QStringLiteral("string_agg(DISTINCT json_type(%1), ',')").arg(sql::ident(c));
    const auto kinds = lease.query_rows({QStringLiteral("SELECT %1 FROM %2").arg(kinds_sel.join(QStringLiteral(", ")), ref), {}});
    for (int i = 0; i < cols.size(); ++i) {
        const QString id = sql::ident(cols[i]);
        QSet<QString> k;
        if (!kinds.empty())
            for (const QString& s : kinds[0][static_cast<size_t>(i)].as_text().split(QLatin1Char(','), Qt::SkipEmptyParts)) k.insert(s);
        k.remove(QStringLiteral("NULL"));
        auto only = [&](std::initializer_list<const char*> allowed) {
            if (k.isEmpty()) return false;
            for (const QString& s : k) {
                bool ok = false;
                for (const char* a : allowed) ok = ok || s == QLatin1String(a);
                if (!ok) return false;
            }
            return true;
        };
        if (only({"BIGINT", "UBIGINT"})) {
            try {
                alter_column(lease, ref, id, QStringLiteral("BIGINT"), QStringLiteral("CAST(%1 AS BIGINT)").arg(id), interrupted);
                continue;
            } catch (const InterruptedError&) {
                throw;
            } catch (const CoreError&) {
                // beyond 64 bits: read as numbers below
            }
        }
        if (only({"BIGINT", "UBIGINT", "DOUBLE"}))
            alter_column(lease, ref, id, QStringLiteral("DOUBLE"), QStringLiteral("CAST(%1 AS DOUBLE)").arg(id), interrupted);
        else if (k.isEmpty())
            alter_column(lease, ref, id, QStringLiteral("DOUBLE"), QStringLiteral("CAST(NULL AS DOUBLE)"), interrupted);
        else if (only({"BOOLEAN"}))
            alter_column(lease, ref, id, QStringLiteral("BOOLEAN"), QStringLiteral("CAST(%1 AS BOOLEAN)").arg(id), interrupted);
        else
            alter_column(lease, ref, id, QStringLiteral("VARCHAR"), plain_text_expr(id), interrupted);
    }
}

}  // namespace

bool JsonNestingScan::feed(const QByteArray& bytes, int stop_above) {
    for (const char c : bytes) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stop_above) return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

int json_nesting_depth(const QString& path, int stop_above) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    JsonNestingScan scan;
    QByteArray buf;
    while (!(buf = f.read(1 << 20)).isEmpty())
        if (!scan.feed(buf, stop_above)) break;
    return scan.deepest;
}

void plain_json_columns(ConnLease& lease, const QString& table, bool nested_too, const std::function<bool()>& interrupted) {
    // Name and type text of each column; without `nested_too` only the JSON type matters, and the frame's
    // own description (no catalog query) tells it.
    std::vector<std::vector<Value>> rows;
    if (nested_too) {
        rows = lease.query_rows(
            {QStringLiteral("SELECT column_name, data_type FROM duckdb_columns() WHERE schema_name = 'frames' AND table_name = $1 "
                            "ORDER BY column_index"),
             {Value::from_text(table)}});
    } else {
        for (const TableColumn& c : describe_frame_table(lease, table))
            rows.push_back({Value::from_text(c.name), Value::from_text(c.json ? QStringLiteral("JSON") : QString())});
    }
    const QString ref = QStringLiteral("frames.") + sql::ident(table);
    // A JSON column without any value is float64, as pandas makes a field that is null in every record.
    QStringList counts;
    for (const auto& r : rows)
        if (r[1].as_text() == QLatin1String("JSON")) counts << QStringLiteral("count(%1)").arg(sql::ident(r[0].as_text()));
    std::vector<Value> filled;
    if (!counts.isEmpty()) {
        const auto c = lease.query_rows({QStringLiteral("SELECT %1 FROM %2").arg(counts.join(QStringLiteral(", ")), ref), {}});
        if (!c.empty()) filled = c[0];
    }
    size_t json_index = 0;
    for (const auto& r : rows) {
        const QString type = r[1].as_text();
        const QString id = sql::ident(r[0].as_text());
        if (type == QLatin1String("JSON") && json_index < filled.size() && filled[json_index++].as_int() == 0)
            alter_column(lease, ref, id, QStringLiteral("DOUBLE"), QStringLiteral("CAST(NULL AS DOUBLE)"), interrupted);
        else if (type == QLatin1String("JSON"))
            alter_column(lease, ref, id, QStringLiteral("VARCHAR"), plain_text_expr(id), interrupted);
        else if (nested_too && is_nested_type(type))
            alter_column(lease, ref, id, QStringLiteral("VARCHAR"), QStringLiteral("CAST(to_json(%1) AS VARCHAR)").arg(id),
                         interrupted);
    }
}

void create_from_json(ConnLease& lease, const QString& table, const QString& path, const std::function<bool()>& interrupted) {
    if (json_nesting_depth(path, kJsonMaxTypedDepth) > kJsonMaxTypedDepth) {
        create_from_objects(lease, table, path, interrupted, table + QStringLiteral("_objects"));
        return;
    }
    lease.execute({QStringLiteral("CREATE TABLE frames.%1 AS SELECT * FROM read_json($1, maximum_depth=%2)")
                       .arg(sql::ident(table))
                       .arg(kJsonTypeDepth),
                   {Value::from_text(path)}},
                  interrupted);
    plain_json_columns(lease, table, true, interrupted);
}

}  // namespace vantoracore::detail
