/*
 * Runs one SQL query given as text in a private in-memory DuckDB database whose configuration is
 * locked, and returns its result as a frame of the main engine. Data crosses by copying:
 * register_frame reads a frame through an engine connection and writes it into the private
 * database, and run_query writes the result back into a new engine table that adopt_table turns
 * into a frame. Both directions go through copy_result, which creates the table and appends the
 * chunks. Frames must be registered before a query that names them. The DuckEngine is held by
 * plain pointer and has to outlive the sandbox.
 */
#include "vantoracore/sandbox.h"

#include "frame/duck_util.h"
#include "vantoracore/log.h"
#include "vantoracore/sql.h"

#include <QCryptographicHash>
#include <atomic>
#include <QRegularExpression>
#include <QStringList>

namespace vantoracore {

namespace {

// These three holders free their DuckDB handle when the scope ends, so the throws further down
// need no cleanup of their own. A handle still null is left alone.
struct Config {
    duckdb_config c = nullptr;
    ~Config() {
        if (c) duckdb_destroy_config(&c);
    }
};

struct Extracted {
    duckdb_extracted_statements s = nullptr;
    ~Extracted() {
        if (s) duckdb_destroy_extracted(&s);
    }
};

// The destructor has no way to report a failed flush, so copy_result closes the appender itself on
// the normal path and leaves to this only the release.
struct Appender {
    duckdb_appender a = nullptr;
    ~Appender() {
        if (a) duckdb_appender_destroy(&a);
    }
};

// DuckDB reports refused file, network and extension access as "Permission Error: ...".
bool is_permission_message(const QString& m) { return m.contains(QLatin1String("Permission Error"), Qt::CaseInsensitive); }

// Chooses the error kind from DuckDB's own text: a refused file read becomes a PermissionError
// with a fixed sentence and `message` is dropped, anything else a ValueError with `message`.
// DuckDB's text is kept as the details in both cases.
[[noreturn]] void fail_sql(const QString& message, const QString& duck_message) {
    if (is_permission_message(duck_message))
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("The query may not read or write files, use the network or load extensions."),
                        duck_message);
    throw CoreError(ErrorKind::ValueError, message, duck_message);
}

// SQL type of a result column, for the table it is copied into. Nested and enum types have no stable
// text form here and are refused.
QString column_type_text(duckdb_logical_type t) {
    // An empty string means the type is refused: a LIST, STRUCT or ENUM column ends in the default
    // branch, and copy_result turns that into a TypeError naming the column.
    switch (duckdb_get_type_id(t)) {
    case DUCKDB_TYPE_BOOLEAN: return QStringLiteral("BOOLEAN");
    case DUCKDB_TYPE_TINYINT: return QStringLiteral("TINYINT");
    case DUCKDB_TYPE_SMALLINT: return QStringLiteral("SMALLINT");
    case DUCKDB_TYPE_INTEGER: return QStringLiteral("INTEGER");
    case DUCKDB_TYPE_BIGINT: return QStringLiteral("BIGINT");
    case DUCKDB_TYPE_UTINYINT: return QStringLiteral("UTINYINT");
    case DUCKDB_TYPE_USMALLINT: return QStringLiteral("USMALLINT");
    case DUCKDB_TYPE_UINTEGER: return QStringLiteral("UINTEGER");
    case DUCKDB_TYPE_UBIGINT: return QStringLiteral("UBIGINT");
    case DUCKDB_TYPE_HUGEINT: return QStringLiteral("HUGEINT");
    case DUCKDB_TYPE_UHUGEINT: return QStringLiteral("UHUGEINT");
    case DUCKDB_TYPE_FLOAT: return QStringLiteral("FLOAT");
    case DUCKDB_TYPE_DOUBLE: return QStringLiteral("DOUBLE");
    case DUCKDB_TYPE_VARCHAR: return QStringLiteral("VARCHAR");
    case DUCKDB_TYPE_BLOB: return QStringLiteral("BLOB");
    case DUCKDB_TYPE_DATE: return QStringLiteral("DATE");
    case DUCKDB_TYPE_TIME: return QStringLiteral("TIME");
    case DUCKDB_TYPE_TIMESTAMP: return QStringLiteral("TIMESTAMP");
    case DUCKDB_TYPE_TIMESTAMP_S: return QStringLiteral("TIMESTAMP_S");
    case DUCKDB_TYPE_TIMESTAMP_MS: return QStringLiteral("TIMESTAMP_MS");
    case DUCKDB_TYPE_TIMESTAMP_NS: return QStringLiteral("TIMESTAMP_NS");
    case DUCKDB_TYPE_TIMESTAMP_TZ: return QStringLiteral("TIMESTAMPTZ");
    case DUCKDB_TYPE_INTERVAL: return QStringLiteral("INTERVAL");
    case DUCKDB_TYPE_UUID: return QStringLiteral("UUID");
    // The type id alone lacks width and scale. A bare DECIMAL would mean DECIMAL(18,3) to DuckDB,
    // and 1.2345 from a DECIMAL(10,4) column would lose its last digit.
    case DUCKDB_TYPE_DECIMAL:
        return QStringLiteral("DECIMAL(%1,%2)").arg(QString::number(duckdb_decimal_width(t)), QString::number(duckdb_decimal_scale(t)));
    default: return {};
    }
}

// Creates `schema`.`table` on `target` with the result's names and types and appends every chunk of it.
void copy_result(duckdb_result& res, duckdb_connection target, const char* schema, const QString& table) {
    // All column types are checked before the table is created, so a refused type leaves the
    // target as it was.
    const idx_t ncols = duckdb_column_count(&res);
    QStringList defs;
    for (idx_t i = 0; i < ncols; ++i) {
        duckdb_logical_type t = duckdb_column_logical_type(&res, i);
        const QString type = column_type_text(t);
        // Released before the check below, which may throw.
        duckdb_destroy_logical_type(&t);
        const QString name = QString::fromUtf8(duckdb_column_name(&res, i));
        if (type.isEmpty())
            throw CoreError(ErrorKind::TypeError,
                            QStringLiteral("Column %1 has a type that cannot be shown; cast it to a text or a number.").arg(name));
        defs << sql::ident(name) + QLatin1Char(' ') + type;
    }
    // An existing table of that name is replaced, so registering a frame again under the same name
    // swaps its data. Two result columns of one name (SELECT 1 AS a, 2 AS a) make this statement
    // fail, since a table cannot hold both.
    const QString create = QStringLiteral("CREATE OR REPLACE TABLE %1.%2 (%3)")
                               .arg(sql::ident(QString::fromLatin1(schema)), sql::ident(table), defs.join(QStringLiteral(", ")));
    detail::Result created;
    detail::note_table_change();
    const detail::TableChangeNote created_note;  // the appends' too
    if (duckdb_query(target, create.toUtf8().constData(), &created.r) == DuckDBError) {
        created.has = true;
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The result could not be stored."),
                        QString::fromUtf8(duckdb_result_error(&created.r)));
    }
    created.has = true;
    Appender app;
    const QByteArray tname = table.toUtf8();
    if (duckdb_appender_create(target, schema, tname.constData(), &app.a) == DuckDBError)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The result could not be stored."),
                        QString::fromUtf8(duckdb_appender_error(app.a)));
    for (;;) {
        duckdb_data_chunk chunk = duckdb_fetch_chunk(res);
        if (!chunk) break;
        const duckdb_state st = duckdb_append_data_chunk(app.a, chunk);
        // The chunk is freed before the state is looked at, so a failed append does not leak it.
        duckdb_destroy_data_chunk(&chunk);
        if (st == DuckDBError)
            throw CoreError(ErrorKind::ValueError, QStringLiteral("The result could not be stored."),
                            QString::fromUtf8(duckdb_appender_error(app.a)));
    }
    // The appender buffers rows, so an error may show only at this last flush. Without the check a
    // table lacking rows would pass for complete.
    if (duckdb_appender_close(app.a) == DuckDBError)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The result could not be stored."),
                        QString::fromUtf8(duckdb_appender_error(app.a)));
}

}  // namespace

SandboxDb::SandboxDb(DuckEngine& engine, const SandboxLimits& limits) : m_engine(&engine), m_limits(limits) {
    Config cfg;
    if (duckdb_create_config(&cfg.c) == DuckDBError)
        throw CoreError(ErrorKind::Internal, QStringLiteral("The SQL sandbox could not be configured."));
    // Whole MiB, rounded down and at least 16: 50,000,000 bytes give 47MiB, 10,000,000 bytes would
    // give 9 and are raised to 16MiB.
    const qint64 mib = std::max<qint64>(limits.memory_bytes / (1024 * 1024), 16);
    const QByteArray memory = QByteArray::number(mib) + "MiB";
    const QByteArray threads = QByteArray::number(std::max(limits.threads, 1));
    const std::pair<const char*, QByteArray> settings[] = {
        {"enable_external_access", "false"},  // no files, no network, no ATTACH, no extension loading
        {"autoinstall_known_extensions", "false"},
        {"autoload_known_extensions", "false"},
        {"allow_community_extensions", "false"},
        {"allow_unsigned_extensions", "false"},
        {"memory_limit", memory},
        {"threads", threads},
        {"lock_configuration", "true"},  // last: after it no SET reaches the settings above
    };
    for (const auto& [name, value] : settings) {
        if (duckdb_set_config(cfg.c, name, value.constData()) == DuckDBError)
            throw CoreError(ErrorKind::Internal, QStringLiteral("The SQL sandbox could not be configured."),
                            QString::fromLatin1(name));
    }
    char* err = nullptr;
    // A null path opens a new in-memory database. The error text belongs to DuckDB: it is copied
    // into a QString first, then released with duckdb_free.
    if (duckdb_open_ext(nullptr, &m_db, cfg.c, &err) == DuckDBError) {
        const QString why = err ? QString::fromUtf8(err) : QString();
        if (err) duckdb_free(err);
        throw CoreError(ErrorKind::Internal, QStringLiteral("The SQL sandbox could not be opened."), why);
    }
    if (duckdb_connect(m_db, &m_conn) == DuckDBError) {
        // The destructor does not run for an object whose constructor throws, so the database is
        // closed by hand here.
        duckdb_close(&m_db);
        throw CoreError(ErrorKind::Internal, QStringLiteral("The SQL sandbox could not be opened."));
    }
}

// The handles change owner: the source's are nulled so that its destructor does not close them a
// second time. The atomic flag cannot be moved, so its value is read and copied.
SandboxDb::SandboxDb(SandboxDb&& o) noexcept
    : m_engine(o.m_engine), m_limits(o.m_limits), m_db(o.m_db), m_conn(o.m_conn), m_interrupt(o.m_interrupt.load()) {
    o.m_db = nullptr;
    o.m_conn = nullptr;
}

SandboxDb::~SandboxDb() {
    if (m_conn) duckdb_disconnect(&m_conn);
    if (m_db) duckdb_close(&m_db);
}

// The sandbox gets a copy of the rows, not a view of the frame. duckdb_query holds the whole
// result in memory before copy_result starts, so a large frame exists twice for a while, and the
// sandbox's copy counts against its own memory limit.
void SandboxDb::register_frame(const QString& table_name, const DataFrame& df) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    if (!plain.match(table_name).hasMatch())
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("A table name has 1 to 63 letters, digits or _, and does not start with a digit."));
    if (!df.is_valid() || df.column_count() == 0)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The data to query is not available."));
    QStringList cols;
    // The alias keeps the column's name, which would otherwise be the text of the cast. Both
    // values go in with one arg() call: chained calls would take a column named "%2" for a
    // placeholder.
    for (int c = 0; c < df.column_count(); ++c)
        cols << QStringLiteral("CAST(%1 AS %2) AS %1").arg(sql::ident(df.columns().at(c)), dtype_sql_type(df.dtype(c)));
    // The order key is used for sorting but not selected, so the copy has the frame's row order
    // and only its visible columns.
    const QString select = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(cols.join(QStringLiteral(", ")), df.table_ref(), df.order_key());
    ConnLease lease = m_engine->connect();
    detail::Result res;
    const duckdb_state st = duckdb_query(lease.raw(), select.toUtf8().constData(), &res.r);
    res.has = true;
    if (st == DuckDBError)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The data could not be read."), QString::fromUtf8(duckdb_result_error(&res.r)));
    copy_result(res.r, m_conn, "main", table_name);
}

DataFrame SandboxDb::run_query(const QString& sql, const std::function<bool()>& interrupted) {
    const QByteArray text = sql.toUtf8();
    // Never the SQL itself: it may hold literals the user did not mean for a log.
    log_manager_glbl().get_logger().info(
        QStringLiteral("Sandbox query: %1 bytes, sha256 %2")
            .arg(QString::number(text.size()), QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16))));

    Extracted ex;
    // This only parses. A count of 0 means either a syntax error, which has an error text, or text
    // without a statement, such as a lone comment, which has none.
    const idx_t count = duckdb_extract_statements(m_conn, text.constData(), &ex.s);
    if (count == 0) {
        const char* e = duckdb_extract_statements_error(ex.s);
        if (!e) throw CoreError(ErrorKind::ValueError, QStringLiteral("There is no statement to run."));
        fail_sql(QStringLiteral("The SQL could not be read."), QString::fromUtf8(e));
    }
    if (count > 1) throw CoreError(ErrorKind::ValueError, QStringLiteral("Only one statement can be run at a time."));

    detail::Prepared prep;
    if (duckdb_prepare_extracted_statement(m_conn, ex.s, 0, &prep.s) == DuckDBError)
        fail_sql(QStringLiteral("The query could not be prepared."), QString::fromUtf8(duckdb_prepare_error(prep.s)));
    // DuckDB's own classification decides, not the first word: a WITH that leads into an INSERT is
    // refused. Preparing has not run anything yet.
    if (duckdb_prepared_statement_type(prep.s) != DUCKDB_STATEMENT_TYPE_SELECT)
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("Only a query (SELECT or WITH) can be run here."));
    if (duckdb_nparams(prep.s) != 0)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The query has parameters; write the values into it."));

    // Clears a request left from an earlier query, which would stop this one at its first poll.
    // The clock starts here, so parsing and preparing do not count towards the timeout.
    m_interrupt.store(false);
    const auto deadline = std::chrono::steady_clock::now() + m_limits.timeout;
    std::atomic<bool> timed_out{false};  // the watcher thread asks too
    const auto stop = [&] {
        // Interruption is asked first: if a cancel and the deadline are both found in one poll,
        // the caller sees an interruption, not a timeout.
        if (m_interrupt.load() || (interrupted && interrupted())) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out.store(true);
            return true;
        }
        return false;
    };
    detail::Result res;
    try {
        detail::run_pending(m_conn, prep.s, stop, false, res);
    } catch (const InterruptedError&) {
        // InterruptedError looks the same for both causes; the flag set in stop tells them apart.
        if (timed_out.load())
            throw CoreError(ErrorKind::TimeoutError,
                            QStringLiteral("The query ran longer than %1 s and was stopped.").arg(m_limits.timeout.count()));
        throw;
    } catch (const CoreError& e) {
        fail_sql(QStringLiteral("The query failed."), e.details());
    }

    // The engine connection is taken only now, so a long query does not hold one while it runs.
    ConnLease lease = m_engine->connect();
    const QString table = m_engine->new_table_name();
    try {
        copy_result(res.r, lease.raw(), "frames", table);
    } catch (...) {
        // A failed append can leave a partly filled table behind, which is queued for dropping.
        // adopt_table stays outside this block because finish_table drops the table itself when it
        // fails.
        m_engine->drop_later(table);
        throw;
    }
    MaterializeOptions opts;
    // An integer or boolean column with nulls is marked as widened: 1, NULL, 3 is, 1, 2, 3 is not.
    opts.detect_widening = true;
    opts.nan_to_null = true;
    return m_engine->adopt_table(lease, table, opts);
}

// Each call opens a database of its own, so frames registered in one sandbox are unknown to the
// next.
SandboxDb DuckEngine::sandbox(const SandboxLimits& limits) { return SandboxDb(*this, limits); }

}  // namespace vantoracore
