/*
 * Carries data frames to and from a python child as CSV files, each described by a JSON schema
 * beside it. On the way out every column becomes an SQL expression chosen by its dtype, and the
 * engine copies the rows in key order; on the way back the child's schema is checked, turned into
 * a typed CSV query and materialized as a new frame. Columns travel under positional names, so the
 * real names stand only in the schema. Times travel as whole microseconds, and the text escaping
 * on one side must mirror the other.
 */
#include "py/py_exchange.h"

#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace vantoracore::py_exchange {

namespace {

// A text that is exactly \N (or \N behind more backslashes) gets one more backslash on the way out and
// loses it on the way back, so it never reads as null.
QString escape_expr(const QString& c) {
    // ltrim strips all leading backslashes, so \N becomes \\N and \\N becomes \\\N, while a plain
    // N is too short and stays as it is.
    return QStringLiteral("CASE WHEN length(%1) >= 2 AND ltrim(%1, '\\') = 'N' THEN '\\' || %1 ELSE %1 END").arg(c);
}

QString unescape_expr(const QString& c) {
    // The shortest escaped text is \\N, hence the length of 3. substr counts from 1, so starting
    // at 2 drops exactly one backslash: \\N becomes \N again.
    return QStringLiteral("CASE WHEN length(%1) >= 3 AND ltrim(%1, '\\') = 'N' THEN substr(%1, 2) ELSE %1 END").arg(c);
}

void write_bytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
}

}  // namespace

void write_input(const DataFrame& df, const QString& dir, const std::function<bool()>& interrupted) {
    QJsonArray cols;
    QStringList select;
    for (int i = 0; i < df.column_count(); ++i) {
        const QString name = df.columns().at(i);
        const QString c = sql::ident(name);
        // The quoted column itself is the default expression; the cases below replace it where the
        // CSV needs another form.
        QString kind, expr = c;
        switch (df.dtype(i)) {
        case DType::Bool: kind = QStringLiteral("bool"); break;
        case DType::Int8: case DType::Int16: case DType::Int32: case DType::Int64:
        case DType::UInt8: case DType::UInt16: case DType::UInt32: case DType::UInt64:
            // An int column with a missing value is float64 in pandas.
            kind = df.is_widened(i) ? QStringLiteral("float") : QStringLiteral("int");
            break;
        case DType::Float32: case DType::Float64: kind = QStringLiteral("float"); break;
        case DType::DateTime: kind = QStringLiteral("datetime"); expr = QStringLiteral("epoch_us(%1)").arg(df.column_expr(i)); break;
        case DType::DateTimeTZ: kind = QStringLiteral("datetime_tz"); expr = QStringLiteral("epoch_us(%1)").arg(c); break;
        case DType::TimeDelta:
            kind = QStringLiteral("timedelta");
            // epoch() gives seconds as a double, so the product is rounded to a whole microsecond:
            // 1.5 s becomes 1500000.
            expr = QStringLiteral("CAST(round(epoch(%1) * 1000000) AS BIGINT)").arg(c);
            break;
        case DType::Category:
            kind = QStringLiteral("category");
            expr = escape_expr(QStringLiteral("CAST(%1 AS VARCHAR)").arg(c));
            break;
        case DType::Object:
        // A dtype without a case of its own travels as text.
        default:
            kind = QStringLiteral("text");
            expr = escape_expr(QStringLiteral("CAST(%1 AS VARCHAR)").arg(c));
            break;
        }
        QJsonObject col;
        col.insert(QStringLiteral("name"), name);
        col.insert(QStringLiteral("dtype"), df.dtype_name(i));
        col.insert(QStringLiteral("kind"), kind);
        cols.append(col);
        // The alias is the position, so a third column named "price, net" has the plain header c2.
        // The child finds the real name at the same index of the schema.
        select << QStringLiteral("%1 AS %2").arg(expr, sql::ident(QStringLiteral("c%1").arg(i)));
    }
    QJsonObject schema;
    schema.insert(QStringLiteral("columns"), cols);
    // JSON numbers are doubles here, which hold row counts exactly up to 2^53.
    schema.insert(QStringLiteral("rows"), static_cast<double>(df.row_count()));
    write_bytes(dir + QStringLiteral("/in.schema.json"), QJsonDocument(schema).toJson(QJsonDocument::Compact));

    const QString csv_path = dir + QStringLiteral("/in.csv");
    // Without columns the SELECT list would be empty and the COPY invalid SQL, so the child gets
    // an empty file next to the schema already written.
    if (select.isEmpty()) {
        write_bytes(csv_path, QByteArray());
        return;
    }
    ConnLease conn = engine_glbl().connect();
    const DataFrame::Reading src = df.reading();
    // SQL promises no row order without ORDER BY. All values go into one arg() call because
    // chained calls would also expand a "%2" that happens to be part of a column name. NULLSTR
    // keeps a null apart from an empty text.
    conn.execute({QStringLiteral("COPY (SELECT %1 FROM %2 ORDER BY %3) TO %4 "
                                 "(FORMAT csv, HEADER true, DELIMITER ',', QUOTE '\"', ESCAPE '\"', NULLSTR '\\N')")
                      .arg(select.join(QStringLiteral(", ")), src.from, src.key, sql::literal(csv_path)),
                  {}},
                 interrupted);
}

DataFrame read_output(const QString& dir, const std::function<bool()>& interrupted) {
    // Types the child may ask for; its schema comes from user code and is never spliced unchecked.
    static const QSet<QString> kTypes = {QStringLiteral("BOOLEAN"), QStringLiteral("TINYINT"), QStringLiteral("SMALLINT"),
                                         QStringLiteral("INTEGER"), QStringLiteral("BIGINT"), QStringLiteral("UTINYINT"),
                                         QStringLiteral("USMALLINT"), QStringLiteral("UINTEGER"), QStringLiteral("UBIGINT"),
                                         QStringLiteral("FLOAT"), QStringLiteral("DOUBLE"), QStringLiteral("VARCHAR")};
    const auto bad = [](const QString& why) {
        return CoreError(ErrorKind::ValueError, QStringLiteral("The result of the custom code is malformed: %1").arg(why));
    };

    QFile f(dir + QStringLiteral("/out.schema.json"));
    if (!f.open(QIODevice::ReadOnly)) throw bad(QStringLiteral("no schema"));
    // At most 64 MiB are read; a schema cut off there no longer parses and ends in the error for a
    // frame without columns.
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(64ll << 20));
    const QJsonArray cols = doc.object().value(QStringLiteral("columns")).toArray();
    // A missing or non-numeric "rows" reads as -1, which turns off the count check at the end.
    const qint64 rows = static_cast<qint64>(doc.object().value(QStringLiteral("rows")).toDouble(-1));
    if (cols.isEmpty())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The returned DataFrame has no columns"));

    QStringList struct_items, select;
    for (int i = 0; i < cols.size(); ++i) {
        const QJsonObject col = cols.at(i).toObject();
        const QString name = col.value(QStringLiteral("name")).toString();
        const QString type = col.value(QStringLiteral("type")).toString();
        const QString kind = col.value(QStringLiteral("kind")).toString();
        // The type is spliced into the query as it stands, so it must match the list exactly, case
        // included.
        if (!kTypes.contains(type)) throw bad(QStringLiteral("type of column %1").arg(i));
        const QString key = QStringLiteral("c%1").arg(i);
        const QString c = sql::ident(key);
        QString expr;
        if (kind == QStringLiteral("text")) {
            expr = unescape_expr(c);
        } else if (kind == QStringLiteral("datetime")) {
            // make_timestamp counts microseconds from 1970: 1000000 is one second past midnight on
            // the first of January.
            expr = QStringLiteral("make_timestamp(%1)").arg(c);
        } else if (kind == QStringLiteral("datetime_tz")) {
            expr = QStringLiteral("CAST(make_timestamp(%1) AS TIMESTAMPTZ)").arg(c);
        } else if (kind == QStringLiteral("timedelta")) {
            expr = QStringLiteral("to_microseconds(%1)").arg(c);
        } else if (kind == QStringLiteral("bool") || kind == QStringLiteral("int") || kind == QStringLiteral("float")) {
            expr = c;
        } else {
            throw bad(QStringLiteral("kind of column %1").arg(i));
        }
        // These kinds are converted from whole microseconds, so another type, though on the list,
        // is refused.
        if ((kind == QStringLiteral("datetime") || kind == QStringLiteral("datetime_tz") ||
             kind == QStringLiteral("timedelta")) && type != QStringLiteral("BIGINT"))
            throw bad(QStringLiteral("type of column %1").arg(i));
        // Both parts are free of quotes: the key is built from the index and the type has passed
        // the list. The child's column name enters the query only through sql::ident.
        struct_items << QStringLiteral("'%1': '%2'").arg(key, type);
        select << QStringLiteral("%1 AS %2").arg(expr, sql::ident(name));
    }
    const QString path = dir + QStringLiteral("/out.csv");
    // With detection off the declared types decide, so a VARCHAR "007" stays text. One line may
    // take 16 MiB, and the 32 MiB buffer holds two of that size.
    const QString query =
        QStringLiteral("SELECT %1 FROM read_csv(%2, header = true, auto_detect = false, delim = ',', quote = '\"', "
                       "escape = '\"', nullstr = '\\N', max_line_size = 16777216, buffer_size = 33554432, columns = {%3})")
            .arg(select.join(QStringLiteral(", ")), sql::literal(path), struct_items.join(QStringLiteral(", ")));
    ConnLease conn = engine_glbl().connect();
    MaterializeOptions opts;
    opts.interrupted = interrupted;
    opts.detect_widening = true;
    DataFrame df = engine_glbl().materialize(conn, {query, {}}, opts);
    // Catches a CSV that parses but is incomplete: with 1000 rows announced and 999 read, the new
    // frame is dropped and the call throws.
    if (rows >= 0 && df.row_count() != rows)
        throw bad(QStringLiteral("%1 rows were written, %2 read").arg(QString::number(rows), QString::number(df.row_count())));
    return df;
}

}  // namespace vantoracore::py_exchange
