// A frame on the wire: Parquet rows in order plus the JSON meta Parquet cannot carry. The reader casts each
// column back to its stored type and restores the widening flags, so dtype names and value texts match.
#include "worker/frame_wire.h"

#include "frame/duck_util.h"
#include "worker/wire.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/sql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

namespace vantoracore::worker {

namespace {

const QString kColumns = QStringLiteral("columns");
const QString kRows = QStringLiteral("row_count");

// The wire's digest (the system's crypto library: a wide frame's file hashed in a tenth of the time Qt's took).
QByteArray sha256_of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read the frame's file"));
    wire::Sha256 h;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buffer.data(), buffer.size());
        if (n < 0) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read the frame's file"));
        if (n == 0) break;
        h.add(buffer.constData(), n);
    }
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
        // A frame's own table is read in its order without a sort: the engine keeps insertion order (a locked
        // setting) and its key rises with it (as a block read relies on). The sort cost 40 % of the copy of a
        // wide frame. A frame still being written is read through its input, in its key's order.
        const QString order = src.through ? QStringLiteral(" ORDER BY ") + src.key : QString();
        // COPY takes no parameters: the path is our own file under the session's tmp.
        conn.execute(SqlQuery{QStringLiteral("COPY (SELECT %1 FROM %2%3) TO %4 (FORMAT parquet)")
                                  .arg(df.column_count() ? df.typed_select_list() : QStringLiteral("*"), src.from,
                                       order, sql::literal(path)),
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
    // The Parquet file's own columns, names and types as the reader gives them (bound, not run), checked against
    // the meta before any cast. A column already of its stored type is read as it is: a cast of each column cost
    // a quarter of a wide frame's read.
    std::vector<std::pair<QString, duckdb_type>> described;
    {
        detail::Prepared p;
        detail::prepare_bound(conn.raw(), SqlQuery{QStringLiteral("SELECT * FROM read_parquet(%1)").arg(sql::literal(blob.path)), {}}, p);
        const idx_t n = duckdb_prepared_statement_column_count(p.s);
        described.reserve(n);
        for (idx_t i = 0; i < n; ++i) {
            const char* name = duckdb_prepared_statement_column_name(p.s, i);
            described.emplace_back(QString::fromUtf8(name ? name : ""), duckdb_prepared_statement_column_type(p.s, i));
            if (name) duckdb_free(const_cast<char*>(name));
        }
    }
    if (static_cast<qsizetype>(described.size()) != cols.size()) protocol(QStringLiteral("The frame's columns do not match its description"));

    static const QHash<QString, duckdb_type> allowed = {
        {QStringLiteral("BOOLEAN"), DUCKDB_TYPE_BOOLEAN},     {QStringLiteral("TINYINT"), DUCKDB_TYPE_TINYINT},
        {QStringLiteral("SMALLINT"), DUCKDB_TYPE_SMALLINT},   {QStringLiteral("INTEGER"), DUCKDB_TYPE_INTEGER},
        {QStringLiteral("BIGINT"), DUCKDB_TYPE_BIGINT},       {QStringLiteral("UTINYINT"), DUCKDB_TYPE_UTINYINT},
        {QStringLiteral("USMALLINT"), DUCKDB_TYPE_USMALLINT}, {QStringLiteral("UINTEGER"), DUCKDB_TYPE_UINTEGER},
        {QStringLiteral("UBIGINT"), DUCKDB_TYPE_UBIGINT},     {QStringLiteral("FLOAT"), DUCKDB_TYPE_FLOAT},
        {QStringLiteral("DOUBLE"), DUCKDB_TYPE_DOUBLE},       {QStringLiteral("TIMESTAMP"), DUCKDB_TYPE_TIMESTAMP},
        {QStringLiteral("TIMESTAMPTZ"), DUCKDB_TYPE_TIMESTAMP_TZ}, {QStringLiteral("INTERVAL"), DUCKDB_TYPE_INTERVAL},
        {QStringLiteral("VARCHAR"), DUCKDB_TYPE_VARCHAR}};
    QStringList sel;
    bool as_stored = true;
    QHash<QString, bool> widened;
    for (qsizetype i = 0; i < cols.size(); ++i) {
        const QJsonObject c = cols[i].toObject();
        const QString name = c.value(QStringLiteral("name")).toString();
        const QString type = c.value(QStringLiteral("sql_type")).toString();
        const auto want = allowed.constFind(type);
        const auto& [got_name, got] = described[static_cast<size_t>(i)];
        // A nested column is no frame's: its leaves would pass for columns of their own.
        const bool nested = got == DUCKDB_TYPE_LIST || got == DUCKDB_TYPE_STRUCT || got == DUCKDB_TYPE_MAP ||
                            got == DUCKDB_TYPE_ARRAY || got == DUCKDB_TYPE_UNION;
        if (name != got_name || want == allowed.constEnd() || nested)
            protocol(QStringLiteral("The frame's columns do not match its description"));
        if (got == want.value()) {
            sel << sql::ident(name);
        } else {
            sel << QStringLiteral("CAST(%1 AS %2) AS %1").arg(sql::ident(name), type);
            as_stored = false;
        }
        widened.insert(name, c.value(QStringLiteral("widened")).toBool());
    }
    MaterializeOptions opts;
    opts.widened = widened;
    DataFrame df = engine_glbl().materialize(
        conn,
        SqlQuery{QStringLiteral("SELECT %1 FROM read_parquet(%2)")
                     .arg(as_stored ? QStringLiteral("*") : sel.join(QStringLiteral(", ")), sql::literal(blob.path)),
                 {}},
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
