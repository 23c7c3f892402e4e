// A frame on the wire: Parquet rows in order plus the JSON meta Parquet cannot carry. The reader casts each
// column back to its stored type and restores the widening flags, so dtype names and value texts match.
#include "worker/frame_wire.h"

#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

namespace vantoracore::worker {

namespace {

const QString kColumns = QStringLiteral("columns");
const QString kRows = QStringLiteral("row_count");

QByteArray sha256_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read the frame's file"));
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read the frame's file"));
    return h.result();
}

// The blob's file goes when the last copy of the blob does.
std::shared_ptr<const void> remove_when_done(const QString& path) {
    return std::shared_ptr<const void>(nullptr, [path](const void*) { QFile::remove(path); });
}

[[noreturn]] void protocol(const QString& what) { throw CoreError(ErrorKind::Protocol, what); }

}  // namespace

Blob frame_to_blob(const DataFrame& df, const QString& tmp_dir, QJsonObject* meta) {
    if (!df.is_valid()) throw CoreError(ErrorKind::ValueError, QStringLiteral("The worksheet has no data"));
    if (!QDir().mkpath(tmp_dir))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not make the folder for the frame's file"));
    const QString path =
        QDir(tmp_dir).filePath(QStringLiteral("frame_%1.parquet").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    Blob blob;
    blob.name = QStringLiteral("df");
    blob.path = path;
    blob.keep = remove_when_done(path);
    {
        ConnLease conn = engine_glbl().connect();
        const DataFrame::Reading src = df.reading();
        // COPY takes no parameters: the path is our own file under the session's tmp.
        conn.execute(SqlQuery{QStringLiteral("COPY (SELECT %1 FROM %2 ORDER BY %3) TO %4 (FORMAT parquet)")
                                  .arg(df.column_count() ? df.typed_select_list() : QStringLiteral("*"), src.from,
                                       src.key, sql::literal(path)),
                              {}});
    }
    blob.size = QFileInfo(path).size();
    blob.sha256 = sha256_of(path);
    if (meta) {
        QJsonArray cols;
        for (int i = 0; i < df.column_count(); ++i)
            cols.append(QJsonObject{{QStringLiteral("name"), df.columns()[i]},
                                    {QStringLiteral("sql_type"), dtype_sql_type(df.dtype(i))},
                                    {QStringLiteral("dtype_name"), df.dtype_name(i)},
                                    {QStringLiteral("widened"), df.is_widened(i)}});
        *meta = QJsonObject{{kColumns, cols}, {kRows, static_cast<double>(df.row_count())}};
    }
    return blob;
}

DataFrame frame_from_blob(const Blob& blob, const QJsonObject& meta) {
    const QJsonArray cols = meta.value(kColumns).toArray();
    if (!meta.value(kColumns).isArray() || cols.isEmpty()) protocol(QStringLiteral("The frame's description is missing"));
    if (!QFileInfo(blob.path).isFile() || QFileInfo(blob.path).size() != blob.size)
        protocol(QStringLiteral("The frame's data is incomplete"));
    if (!blob.sha256.isEmpty() && sha256_of(blob.path) != blob.sha256) protocol(QStringLiteral("The frame's data is damaged"));

    ConnLease conn = engine_glbl().connect();
    // The Parquet file's own column names, checked against the meta before any cast.
    const auto described = conn.query_rows(
        SqlQuery{QStringLiteral("SELECT name FROM parquet_schema(%1) WHERE num_children IS NULL OR num_children = 0")
                     .arg(sql::literal(blob.path)),
                 {}});
    if (static_cast<qsizetype>(described.size()) != cols.size()) protocol(QStringLiteral("The frame's columns do not match its description"));

    static const QStringList allowed = {"BOOLEAN", "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "UTINYINT", "USMALLINT",
                                        "UINTEGER", "UBIGINT", "FLOAT", "DOUBLE", "TIMESTAMP", "TIMESTAMPTZ",
                                        "INTERVAL", "VARCHAR"};
    QStringList sel;
    QHash<QString, bool> widened;
    for (qsizetype i = 0; i < cols.size(); ++i) {
        const QJsonObject c = cols[i].toObject();
        const QString name = c.value(QStringLiteral("name")).toString();
        const QString type = c.value(QStringLiteral("sql_type")).toString();
        if (name != described[static_cast<size_t>(i)][0].text() || !allowed.contains(type))
            protocol(QStringLiteral("The frame's columns do not match its description"));
        sel << QStringLiteral("CAST(%1 AS %2) AS %1").arg(sql::ident(name), type);
        widened.insert(name, c.value(QStringLiteral("widened")).toBool());
    }
    MaterializeOptions opts;
    opts.widened = widened;
    DataFrame df = engine_glbl().materialize(
        conn, SqlQuery{QStringLiteral("SELECT %1 FROM read_parquet(%2)").arg(sel.join(QStringLiteral(", ")), sql::literal(blob.path)), {}},
        opts);
    if (meta.contains(kRows) && df.row_count() != static_cast<qint64>(meta.value(kRows).toDouble()))
        protocol(QStringLiteral("The frame's data is incomplete"));
    for (qsizetype i = 0; i < cols.size(); ++i) {
        const QString want = cols[i].toObject().value(QStringLiteral("dtype_name")).toString();
        const QString got = df.dtype_name(static_cast<int>(i));
        // A category column travels as its texts.
        if (got != want && !(want == QLatin1String("category") && got == QLatin1String("object")))
            protocol(QStringLiteral("The frame's columns do not match its description"));
    }
    return df;
}

}  // namespace vantoracore::worker
