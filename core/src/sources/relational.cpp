/*
 * Runs a user's query on a relational database and stores the rows in a DuckDB table, lists a
 * database's tables and views, and writes a frame out as a table. The three public operations
 * share with_database, which opens a connection under a one-time name, hands it to a callback and
 * takes it down again. A read goes from check_query to a read-only session, then runs the query
 * wrapped in a SELECT with a limit; PostgreSQL kinds are read through libpq on Qt's own handle
 * (read_pg, PgRows), the others through QSqlQuery and append_rows. Helpers report failure as an
 * optional RelError, empty meaning success, and to_result turns it into the logged OPResult.
 */
#include "vantoracore/relational.h"
#include "frame/duck_util.h"

#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sql.h"

#include <QDate>
#include <QRegularExpression>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTime>
#include <QTimeZone>
#include <QUuid>
#include <duckdb.h>
#include <libpq-fe.h>
#include <algorithm>
#include <limits>

namespace vantoracore {

namespace {

// Bounds connecting only, and for SQLite the wait for a lock, where it is passed as 15000
// milliseconds. How long a statement may run comes from the caller's timeout in connect_options.
constexpr int kConnectTimeoutSec = 15;
constexpr int kPgTimestampTz = 1184;  // PostgreSQL's type oid of timestamptz

QString kind_name(VNTConn k) { return VNTConnNames::get_name(k); }

// A failure in our words; the driver's reason, with the password masked, goes to details.
struct RelError {
    QString message, details;
    // The default makes the short form RelError{message, {}} a user error: to_result sets
    // user_error exactly when the code is USER_INPUT.
    OPResultErrorCode code = OPResultErrorCode::USER_INPUT;
    QStringList msgs;
};

// The empty check is needed because QString::replace with an empty search text would insert the
// stars around every character.
QString masked(QString text, const QString& password) {
    if (!password.isEmpty()) text.replace(password, QStringLiteral("***"));
    return log_manager_glbl().redact(text);
}

// Joins the driver's general text and the database's own one, leaving out the first when the
// second already contains it: "Unable to connect" and "timeout" give "Unable to connect: timeout".
// Masking comes last, so a password in either part is covered.
QString driver_reason(const QSqlError& e, const QString& password) {
    QString t = e.databaseText().trimmed();
    const QString d = e.driverText().trimmed();
    if (!d.isEmpty() && !t.contains(d)) t = t.isEmpty() ? d : d + QStringLiteral(": ") + t;
    return masked(t, password);
}

// Skips blanks and comments from `i`; true when the text ends there.
qsizetype skip_blank(const QString& s, qsizetype i) {
    // The result is a position, not a flag: s.size() means that only blanks and comments were
    // left. For "-- a\n SELECT" from 0, the newline at 4 moves i to 5, the blank to 6, and 6 is
    // returned. A comment that is never closed runs to the end of the text.
    while (i < s.size()) {
        if (s.at(i).isSpace()) { ++i; continue; }
        if (s.mid(i, 2) == QLatin1String("--")) {
            const qsizetype nl = s.indexOf(u'\n', i);
            i = nl < 0 ? s.size() : nl + 1;
            continue;
        }
        if (s.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? s.size() : end + 2;
            continue;
        }
        break;
    }
    return i;
}

bool is_word(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// True when a ';' stands outside quotes, dollar quotes and comments. Only for a clear message: what keeps a
// query to one statement is the driver's protocol, never this reading of the text.
bool has_statement_separator(const QString& s) {
    // Each branch jumps over one whole token, so a ';' is met only where it separates statements:
    // 'a;b' gives false, "SELECT 1; SELECT 2" gives true. A quote that is never closed gives false
    // and leaves the complaint to the database. check_query has dropped one trailing ';' before
    // this runs.
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        // The E must be a word of its own to be a prefix, hence the look at the character before
        // it. In E'a\';b' the backslash takes the quote with it, so the ';' stays inside the
        // string.
        if (c == u'\'' && i > 0 && (s.at(i - 1) == u'E' || s.at(i - 1) == u'e') && !(i > 1 && is_word(s.at(i - 2)))) {
            // E'...': a backslash escapes the next character, a quote included.
            qsizetype j = i + 1;
            while (j < s.size() && s.at(j) != u'\'') j += s.at(j) == u'\\' ? 2 : 1;
            // A backslash as the last character moves j one past the end, so the test must be >=
            // and not ==.
            if (j >= s.size()) return false;
            i = j + 1;
        } else if (c == u'\'' || c == u'"' || c == u'`') {
            const qsizetype end = s.indexOf(c, i + 1);  // doubled quotes are two strings back to back
            if (end < 0) return false;
            i = end + 1;
        } else if (is_word(c)) {
            // A word may hold '$' after its first character (a$x$ is one name, not a dollar quote).
            while (i < s.size() && (is_word(s.at(i)) || s.at(i) == u'$')) ++i;
        } else if (s.mid(i, 2) == QLatin1String("--") || s.mid(i, 2) == QLatin1String("/*")) {
            // The two comment marks are skipped at the least, so the loop moves forward.
            i = skip_blank(s, i);
        } else if (c == u'$') {
            // \G ties the match to this very '$'. The tag may be empty, as in $$, but may not
            // begin with a digit, so a parameter such as $1 does not match and only its '$' is
            // stepped over.
            static const QRegularExpression tag(QStringLiteral("\\G\\$(?:[A-Za-z_\\x{80}-\\x{ffff}][A-Za-z0-9_\\x{80}-\\x{ffff}]*)?\\$"));
            const auto m = tag.match(s, i);
            if (!m.hasMatch()) { ++i; continue; }
            // Only the same tag closes the quote, so in $a$ x; $$ y $a$ the inner $$ and the ';'
            // are part of the string.
            const qsizetype end = s.indexOf(m.captured(0), i + m.capturedLength());
            if (end < 0) return false;
            i = end + m.capturedLength();
        } else if (c == u';') {
            return true;
        } else {
            ++i;
        }
    }
    return false;
}

// Used when the text does not start as a query; kWriteRefused is for one that does but was refused
// as a write by the database.
const QString kReadsOnly = QStringLiteral("Only a query that reads data (SELECT or WITH) can be run here; nothing was changed.");
const QString kWriteRefused = QStringLiteral("Only a query that reads data can be run here; nothing was changed.");

// The user's query made ready to wrap: one trailing ';' dropped, one statement. `reads` tells whether it starts
// as a query; one that does not still goes to the database (read-only), whose refusal gives the reason.
std::optional<RelError> check_query(QString& q, bool& reads) {
    // The text is changed in place because the callers put it inside parentheses, where a closing
    // ';' would be a syntax error. Only one is dropped: "SELECT 1;" passes as "SELECT 1", while
    // "SELECT 1;;" still holds a separator and is refused below.
    q = q.trimmed();
    if (q.endsWith(u';')) q = q.left(q.size() - 1).trimmed();
    // A text of comments alone counts as empty, which a plain isEmpty() would miss.
    if (skip_blank(q, 0) >= q.size()) return RelError{QStringLiteral("Please enter a query."), {}};
    if (has_statement_separator(q))
        return RelError{QStringLiteral("Only one statement can be run as a query."), {}};
    qsizetype i = skip_blank(q, 0);
    while (i < q.size() && q.at(i) == u'(') i = skip_blank(q, i + 1);
    qsizetype j = i;
    while (j < q.size() && q.at(j).isLetter()) ++j;
    // The word ends at the first character that is not a letter, so "select*" gives SELECT. An
    // empty word, as for a text starting with a digit, leaves `reads` false without being an
    // error.
    const QString word = q.mid(i, j - i).toUpper();
    reads = word == QLatin1String("SELECT") || word == QLatin1String("WITH") || word == QLatin1String("VALUES") ||
            word == QLatin1String("TABLE");
    return std::nullopt;
}

QString connect_options(const RelationalConnConf& c, const QString& driver, bool read_only, std::chrono::seconds timeout) {
    // At least one second, since a statement_timeout of 0 switches PostgreSQL's limit off. That
    // setting counts in milliseconds, so 30 seconds are sent as 30000 there and as plain 30 to
    // MySQL and ODBC.
    const qint64 secs = std::max<qint64>(timeout.count(), 1);
    QStringList o;
    if (driver == QLatin1String("QPSQL")) {
        o << QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSec);
        // Session settings ride in the start-up packet; times come back in UTC so timestamptz is unambiguous.
        // Values come back as texts in fixed forms: ISO dates, shortest exact floats.
        QString session = QStringLiteral("-c statement_timeout=%1 -c TimeZone=UTC -c DateStyle=ISO -c extra_float_digits=3")
                                      .arg(secs * 1000);
        if (read_only) session += QStringLiteral(" -c default_transaction_read_only=on");
        // The inner quotes keep the list of -c settings, which holds blanks, one single value of
        // libpq's connection string.
        o << QStringLiteral("options='%1'").arg(session);
    } else if (driver == QLatin1String("QMYSQL")) {
        o << QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1").arg(kConnectTimeoutSec)
          << QStringLiteral("MYSQL_OPT_READ_TIMEOUT=%1").arg(secs) << QStringLiteral("MYSQL_OPT_WRITE_TIMEOUT=%1").arg(secs);
    } else if (driver == QLatin1String("QSQLITE")) {
        // This is what makes an SQLite read read-only: read_only_begin has no statement for it.
        if (read_only) o << QStringLiteral("QSQLITE_OPEN_READONLY");
        o << QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kConnectTimeoutSec * 1000);
    } else if (driver == QLatin1String("QODBC")) {
        o << QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(kConnectTimeoutSec)
          << QStringLiteral("SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(secs);
        if (read_only) o << QStringLiteral("SQL_ATTR_ACCESS_MODE=SQL_MODE_READ_ONLY");
    }
    // The connection's own options go last as one entry, which may itself hold several options, as
    // ';' is the separator Qt splits them by.
    if (!c.options.trimmed().isEmpty()) o << c.options.trimmed();
    return o.join(u';');
}

// An empty result means two things to read_relational: no statement is sent before the query, and
// no ROLLBACK after it.
QString read_only_begin(const QString& driver) {
    if (driver == QLatin1String("QPSQL") || driver == QLatin1String("QMYSQL")) return QStringLiteral("START TRANSACTION READ ONLY");
    if (driver == QLatin1String("QOCI")) return QStringLiteral("SET TRANSACTION READ ONLY");
    return {};  // SQLite is opened read-only, ODBC by its access mode
}

// Runs `work` with an open database under a fresh connection name; the database object is gone before
// the name is removed. Returns the error of opening, or of `work`.
template <typename Work>
std::optional<RelError> with_database(const RelationalConnConf& c, bool read_only, std::chrono::seconds timeout, Work&& work) {
    // A kind without a driver name and a driver that Qt does not have are told apart, but both end
    // as NOT_CONFIGURED before any connection is tried. An empty optional means that opening and
    // `work` both succeeded.
    const QString driver = qt_driver_of(c.conn_type);
    if (driver.isEmpty()) {
        const QString m = QStringLiteral("ModuleNotFoundError: connector %1 is not available").arg(kind_name(c.conn_type));
        return RelError{m, {}, OPResultErrorCode::NOT_CONFIGURED, {m}};
    }
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        const QString m = QStringLiteral("ModuleNotFoundError: no driver for %1 on this Ruzid Ivedur").arg(kind_name(c.conn_type));
        return RelError{m, QStringLiteral("Qt SQL driver %1 is not installed").arg(driver), OPResultErrorCode::NOT_CONFIGURED, {m}};
    }
    // A password of fewer than four characters is not handed to the log manager. driver_reason
    // still hides it in the driver's texts, because masked replaces a password of any length above
    // zero.
    if (c.password.size() >= 4) log_manager_glbl().add_secret(c.password);
    // addDatabase replaces a connection that has the same name, so a new name for each call keeps
    // two calls at the same time from cutting each other off.
    const QString name = QStringLiteral("vnt_rel_%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    std::optional<RelError> out;
    {
        // The inner block ends the life of `db` before removeDatabase, which otherwise finds the
        // connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        // Fields that are not set are not passed on, which leaves them to the driver's own
        // defaults; a port of 0 or less counts as not set.
        if (!c.host.isEmpty()) db.setHostName(c.host);
        if (c.port > 0) db.setPort(c.port);
        db.setDatabaseName(c.database);
        if (!c.user.isEmpty()) db.setUserName(c.user);
        if (!c.password.isEmpty()) db.setPassword(c.password);
        // Connect options take effect only when the connection is opened, so they must be set
        // before open().
        db.setConnectOptions(connect_options(c, driver, read_only, timeout));
        if (!db.open()) {
            out = RelError{QStringLiteral("Could not connect to the %1 database: check the server, database, user and password.")
                               .arg(kind_name(c.conn_type)),
                           driver_reason(db.lastError(), c.password), OPResultErrorCode::USER_INPUT, {}};
        } else {
            // `work` must be finished with its queries when it returns, as the connection is
            // closed and its name removed straight after.
            out = work(db, driver);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Also writes the failure to the log as a warning, with the details in parentheses, so callers
// return the result without logging it again.
OPResult to_result(const RelError& e) {
    OPResult r = OPResult::fail(e.message, e.details.isEmpty() ? std::nullopt : std::optional<QString>(e.details), e.code);
    r.user_error = e.code == OPResultErrorCode::USER_INPUT;
    r.msgs = e.msgs;
    log_manager_glbl().get_logger().warning(
        QStringLiteral("%1%2").arg(e.message, e.details.isEmpty() ? QString() : QStringLiteral(" (") + e.details + u')'));
    return r;
}

// The column kinds append_rows can store. duck_sql_type gives the type for CREATE TABLE and
// duck_type the one for the data chunk; both must name the same type for a kind, or the appender
// meets a chunk that does not match its table. A new kind also needs its branch in put_cell.
enum class Col { Bool, Int, UInt, Double, Date, Timestamp, TimestampTz, Text };

// Integers are widened to 64 bits. The unsigned long kinds get their own column type because their
// largest value, 18446744073709551615, does not fit a signed BIGINT, while a 32-bit unsigned one
// does. What has no case here, such as strings and byte arrays, becomes text.
Col col_of(const QSqlField& f, const QString& driver) {
    switch (f.metaType().id()) {
    case QMetaType::Bool: return Col::Bool;
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::LongLong: return Col::Int;
    case QMetaType::ULong: case QMetaType::ULongLong: return Col::UInt;
    case QMetaType::Float: case QMetaType::Double: return Col::Double;
    case QMetaType::QDate: return Col::Date;
    case QMetaType::QDateTime:
        return driver == QLatin1String("QPSQL") && f.typeID() == kPgTimestampTz ? Col::TimestampTz : Col::Timestamp;
    default: return Col::Text;
    }
}

const char* duck_sql_type(Col c) {
    switch (c) {
    case Col::Bool: return "BOOLEAN";
    case Col::Int: return "BIGINT";
    case Col::UInt: return "UBIGINT";
    case Col::Double: return "DOUBLE";
    case Col::Date: return "DATE";
    case Col::Timestamp: return "TIMESTAMP";
    case Col::TimestampTz: return "TIMESTAMPTZ";
    case Col::Text: return "VARCHAR";
    }
    return "VARCHAR";
}

duckdb_type duck_type(Col c) {
    switch (c) {
    case Col::Bool: return DUCKDB_TYPE_BOOLEAN;
    case Col::Int: return DUCKDB_TYPE_BIGINT;
    case Col::UInt: return DUCKDB_TYPE_UBIGINT;
    case Col::Double: return DUCKDB_TYPE_DOUBLE;
    case Col::Date: return DUCKDB_TYPE_DATE;
    case Col::Timestamp: return DUCKDB_TYPE_TIMESTAMP;
    case Col::TimestampTz: return DUCKDB_TYPE_TIMESTAMP_TZ;
    case Col::Text: return DUCKDB_TYPE_VARCHAR;
    }
    return DUCKDB_TYPE_VARCHAR;
}

qint64 micros_of(const QDateTime& dt) {
    // A time without zone is kept as written (the database's wall clock), not moved by this machine's zone.
    const QDateTime t = dt.timeSpec() == Qt::LocalTime ? QDateTime(dt.date(), dt.time(), QTimeZone::utc()) : dt;
    // QDateTime counts in milliseconds, so the last three digits are zero: 1970-01-01 00:00:01.5
    // gives 1500 and then 1500000.
    return t.toMSecsSinceEpoch() * 1000;
}

// Writes one cell; a value that does not convert to the column is stored as missing.
void put_cell(duckdb_vector vec, Col col, idx_t r, const QVariant& v, uint64_t* validity) {
    // `validity` must be writable and r below the vector size; append_rows sees to both.
    if (v.isNull()) {
        duckdb_validity_set_row_invalid(validity, r);
        return;
    }
    // Marked valid first and taken back at the end when the conversion failed; whatever number was
    // written by then is ignored. Text in an integer column that is no number ends up missing this
    // way.
    duckdb_validity_set_row_valid(validity, r);
    void* data = duckdb_vector_get_data(vec);
    bool ok = true;
    switch (col) {
    case Col::Bool: static_cast<bool*>(data)[r] = v.toBool(); break;
    case Col::Int: static_cast<int64_t*>(data)[r] = v.toLongLong(&ok); break;
    case Col::UInt: static_cast<uint64_t*>(data)[r] = v.toULongLong(&ok); break;
    case Col::Double: static_cast<double*>(data)[r] = v.toDouble(&ok); break;
    case Col::Date: {
        const QDate d = v.toDate();
        ok = d.isValid();
        // DuckDB counts dates in days from 1970-01-01, so 1970-01-02 is 1 and 1969-12-31 is -1. An
        // invalid date gives 0 here and is marked missing below.
        static_cast<duckdb_date*>(data)[r] = duckdb_date{static_cast<int32_t>(QDate(1970, 1, 1).daysTo(d))};
        break;
    }
    case Col::Timestamp:
    case Col::TimestampTz: {
        const QDateTime dt = v.toDateTime();
        ok = dt.isValid();
        static_cast<duckdb_timestamp*>(data)[r] = duckdb_timestamp{micros_of(dt)};
        break;
    }
    case Col::Text: {
        // Byte arrays go in as they are, other values as UTF-8. The length is passed along, so a
        // zero byte does not cut the value short, and DuckDB copies the bytes, so `b` may end with
        // this case.
        const QByteArray b = v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
        duckdb_vector_assign_string_element_len(vec, r, b.constData(), static_cast<idx_t>(b.size()));
        break;
    }
    }
    if (!ok) duckdb_validity_set_row_invalid(validity, r);
}

// Rows of an executed query into frames.<table> through the appender, a vector of rows at a time.
std::optional<RelError> append_rows(QSqlQuery& q, const QString& driver, ConnLease& lease, const QString& table, const QString& pw) {
    // `q` must be executed but not yet stepped: the first next() is called below. The table is
    // made before a row is read, so a query without rows still leaves a table with its columns.
    const QSqlRecord rec = q.record();
    const int ncols = rec.count();
    if (ncols == 0) return RelError{QStringLiteral("The query returned no columns."), {}};
    std::vector<Col> cols;
    QStringList defs;
    for (int i = 0; i < ncols; ++i) {
        cols.push_back(col_of(rec.field(i), driver));
        // Names come from the query and may hold blanks or quotes, so they are quoted as
        // identifiers.
        defs << sql::ident(rec.fieldName(i)) + QLatin1Char(' ') + QLatin1String(duck_sql_type(cols.back()));
    }
    try {
        // DuckDB compares column names without regard to case, so `id` next to `ID` fails here as
        // well.
        lease.execute({QStringLiteral("CREATE TABLE frames.%1 (%2)").arg(sql::ident(table), defs.join(QStringLiteral(", "))), {}});
    } catch (const CoreError& e) {
        return RelError{QStringLiteral("The query's columns could not be stored (are two columns named alike?)."), e.details(),
                        OPResultErrorCode::USER_INPUT, {}};
    }
    duckdb_appender app = nullptr;
    const QByteArray tname = table.toUtf8();
    if (duckdb_appender_create(lease.raw(), "frames", tname.constData(), &app) == DuckDBError) {
        // The error text belongs to the appender and must be copied before the appender is
        // destroyed, which is needed even when creating it failed.
        const QString err = QString::fromUtf8(duckdb_appender_error(app));
        duckdb_appender_destroy(&app);
        return RelError{QStringLiteral("The rows could not be stored."), err, OPResultErrorCode::INTERNAL, {}};
    }
    // The appender, the types and the chunk are C handles released by hand near the end. There is
    // no return between here and there; a new one would have to release them too.
    std::vector<duckdb_logical_type> types(ncols);
    for (int i = 0; i < ncols; ++i) types[i] = duckdb_create_logical_type(duck_type(cols[i]));
    duckdb_data_chunk chunk = duckdb_create_data_chunk(types.data(), static_cast<idx_t>(ncols));
    // If a vector holds 2048 rows, 5000 rows go in as chunks of 2048, 2048 and 904, the last one
    // by the flush after the loop.
    const idx_t cap = duckdb_vector_size();
    QString error;
    idx_t n = 0;
    // Does nothing for an empty chunk, nor after an error, so the first error is the one reported;
    // the loop also stops on it. The chunk is emptied and used again.
    auto flush = [&] {
        if (n == 0 || !error.isEmpty()) return;
        duckdb_data_chunk_set_size(chunk, n);
        if (duckdb_append_data_chunk(app, chunk) == DuckDBError) error = QString::fromUtf8(duckdb_appender_error(app));
        detail::note_table_change();
        duckdb_data_chunk_reset(chunk);
        n = 0;
    };
    bool more = q.next();
    while (more && error.isEmpty()) {
        // Until this call a vector may have no validity mask, and asking for it may give null.
        // Resetting the chunk takes the mask away, so it is asked for again before the first row
        // of each chunk.
        if (n == 0) {
            for (int i = 0; i < ncols; ++i) duckdb_vector_ensure_validity_writable(duckdb_data_chunk_get_vector(chunk, i));
        }
        for (int i = 0; i < ncols; ++i) {
            duckdb_vector vec = duckdb_data_chunk_get_vector(chunk, i);
            put_cell(vec, cols[i], n, q.value(i), duckdb_vector_get_validity(vec));
        }
        ++n;
        // Must run as soon as the chunk is full: a row at index `cap` would be written past the
        // end of the vectors.
        if (n == cap) flush();
        more = q.next();
    }
    flush();
    std::optional<RelError> out;
    // next() returns false at the end of the rows as well as on a failure; only lastError tells
    // the two apart.
    if (error.isEmpty() && q.lastError().isValid())
        out = RelError{QStringLiteral("Reading the query's rows failed."), driver_reason(q.lastError(), pw), OPResultErrorCode::USER_INPUT, {}};
    duckdb_destroy_data_chunk(&chunk);
    for (auto& t : types) duckdb_destroy_logical_type(&t);
    // Closing writes out what the appender still buffers, so rows can be refused as late as this
    // and the result must be checked.
    if (error.isEmpty() && duckdb_appender_close(app) == DuckDBError) error = QString::fromUtf8(duckdb_appender_error(app));
    duckdb_appender_destroy(&app);
    // A storing error takes the place of a reading error when both occurred.
    if (!error.isEmpty()) out = RelError{QStringLiteral("The rows could not be stored."), error, OPResultErrorCode::INTERNAL, {}};
    return out;
}

// The database's refusal of a write (its code or its words).
bool is_read_only_refusal(const QString& code, const QString& text) {
    // 25006 is PostgreSQL's SQLSTATE for a write in a read-only transaction and 1792 is MySQL's
    // number for it. The words catch the rest, such as SQLite's "attempt to write a readonly
    // database". "data-modifying" is PostgreSQL's wording for a WITH that holds an INSERT, UPDATE
    // or DELETE below the top level, which is where wrapping puts it.
    return code == QLatin1String("25006") || code == QLatin1String("1792") ||
           text.contains(QLatin1String("read-only"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("readonly"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("data-modifying"), Qt::CaseInsensitive);
}

// ---- PostgreSQL kinds: libpq's extended protocol ---------------------------------------------------------
// A query sent with parameters is parsed as one statement: the server refuses a text holding several
// ("cannot insert multiple commands into a prepared statement"), so nothing in the text can end the read-only
// transaction or reach past it. Rows come back one at a time (single-row mode) as the server's texts, which keep
// every digit and microsecond; they are stored as texts and cast by DuckDB, which reads the same forms.

constexpr Oid kPgBool = 16, kPgBytea = 17, kPgInt8 = 20, kPgInt2 = 21, kPgInt4 = 23, kPgOid = 26, kPgFloat4 = 700,
              kPgFloat8 = 701, kPgDate = 1082, kPgTimestamp = 1114, kPgNumeric = 1700;
// A decimal of at most this many significant digits comes back unchanged through a double.
constexpr int kExactDoubleDigits = 15;

// The handle is borrowed: Qt's driver owns and closes it, so it must not be finished here or used
// once the database is closed. The type name is checked because the cast below reads the variant's
// raw bytes.
PGconn* pg_handle(QSqlDatabase& db) {
    const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
    // The driver registers the handle under the typedef name or the struct name, by Qt version.
    if (!v.isValid() || (qstrcmp(v.typeName(), "PGconn*") != 0 && qstrcmp(v.typeName(), "pg_conn*") != 0)) return nullptr;
    return *static_cast<PGconn* const*>(v.constData());
}

// Owns one PGresult and clears it on every way out of a scope. Copying is forbidden, as two owners
// would clear the same result twice.
struct PgResult {
    PGresult* r = nullptr;
    explicit PgResult(PGresult* p) : r(p) {}
    ~PgResult() { if (r) PQclear(r); }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
};

// Without a result, or when its message is empty, the text comes from the connection, which keeps
// the last error.
QString pg_reason(const PGresult* r, PGconn* conn, const QString& password) {
    const char* m = r ? PQresultErrorMessage(r) : nullptr;
    const QString text = QString::fromUtf8(m && *m ? m : PQerrorMessage(conn)).trimmed();
    return masked(text, password);
}

QString pg_state(const PGresult* r) {
    const char* st = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return st ? QString::fromLatin1(st) : QString();
}

// The DuckDB type a column is cast to from its text; empty: kept as text.
QString pg_cast_of(Oid type) {
    // numeric is left out on purpose: PgRows::finish chooses between DOUBLE and text after seeing
    // the values. An oid is unsigned and goes up to 4294967295, too much for a 32-bit INTEGER.
    switch (type) {
    case kPgBool: return QStringLiteral("BOOLEAN");
    case kPgInt2: case kPgInt4: case kPgInt8: case kPgOid: return QStringLiteral("BIGINT");
    case kPgFloat4: case kPgFloat8: return QStringLiteral("DOUBLE");
    case kPgDate: return QStringLiteral("DATE");
    case kPgTimestamp: return QStringLiteral("TIMESTAMP");
    case Oid(kPgTimestampTz): return QStringLiteral("TIMESTAMPTZ");
    default: return {};
    }
}

// True when a decimal text has a plain form and few enough digits to be held exactly as a number.
bool fits_a_double(const char* v, int len) {
    // Counts significant digits only: `seen` drops leading zeros, and `zeros` holds back zeros
    // until a later digit shows that they are not trailing. 1234567890123456 has 16 digits and is
    // refused.
    int i = 0, digits = 0, zeros = 0;
    bool seen = false, point = false;
    if (i < len && (v[i] == '-' || v[i] == '+')) ++i;
    if (i >= len) return false;
    for (; i < len; ++i) {
        const char c = v[i];
        if (c == '.') {
            if (point) return false;
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (c == '0' && !seen) continue;  // leading zeros
            seen = true;
            if (c == '0') { ++zeros; continue; }
            // For 1200.50 the 1 and 2 give 2, two zeros are held back, the 5 adds 2 + 1 to make 5,
            // and the last zero is never added.
            digits += zeros + 1;  // zeros between digits count; trailing ones do not
            zeros = 0;
        } else {
            return false;  // NaN, Infinity, exponents
        }
    }
    return digits <= kExactDoubleDigits;
}

// Bytes as PostgreSQL writes them in its hex form ("\\x" and two lower-case digits a byte), which the grid shows, an
// export writes and a database reads back as the same bytes.
QByteArray hex_bytes_text(const QByteArray& b) { return QByteArray("\\x") + b.toHex(); }

// A bytea's text as its bytes (hex or escape form: Qt's driver sets the session's bytea_output).
std::optional<QByteArray> bytea_of(const char* v) {
    // PQunescapeBytea allocates its result, so it is copied and then released with PQfreemem. The
    // text \x4142 gives the two bytes "AB", which hex_bytes_text writes as \x4142 again. The
    // length comes from `n`, as the bytes may include zeros.
    size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
    if (!raw) return std::nullopt;
    QByteArray out(reinterpret_cast<const char*>(raw), qsizetype(n));
    PQfreemem(raw);
    return out;
}

struct PgColumn {
    QString name;
    Oid type = 0;
    // Goes from true to false once and never back. A numeric column with no rows, or only nulls,
    // keeps true and becomes DOUBLE.
    bool fits_double = true;  // numeric: every value so far holds exactly as a double
    // Counted from 0, with -1 for none; finish adds 1 for the message.
    qint64 bad_row = -1;      // the first value this reader could not read
};

// Takes the server's answers in two stages: texts first go into a table of VARCHAR columns c0, c1
// and so on, then one INSERT casts them into the named table. The stage is needed because the type
// of a numeric column is known only after its last value. Call columns() once, add() for each
// result, then finish(); the destructor removes the stage however far this got.
class PgRows {
public:
    // The lease is kept by reference and must outlive this object, whose destructor still runs a
    // statement on it.
    PgRows(ConnLease& lease, QString table) : m_lease(lease), m_table(std::move(table)), m_stage(engine_glbl().new_table_name()) {}
    ~PgRows() {
        // The appender is destroyed first because it is open on the table that is dropped below.
        if (m_app) duckdb_appender_destroy(&m_app);
        if (m_chunk) duckdb_destroy_data_chunk(&m_chunk);
        for (auto& t : m_types) duckdb_destroy_logical_type(&t);
        if (m_staged) {
            // Nothing may be thrown out of a destructor, so when the drop fails the table's name
            // is handed to the engine for later.
            try {
                m_lease.execute({QStringLiteral("DROP TABLE IF EXISTS frames.%1").arg(sql::ident(m_stage)), {}});
            } catch (...) {
                engine_glbl().drop_later(m_stage);
            }
        }
    }

    // The result's columns, once, from its first answer.
    std::optional<RelError> columns(const PGresult* r) {
        const int n = PQnfields(r);
        if (n == 0) return RelError{QStringLiteral("The query returned no columns."), {}};
        QStringList defs;
        for (int i = 0; i < n; ++i) {
            // The real name is kept for the final table only. The stage uses numbered names, so
            // two columns named alike get through here and are reported by finish.
            m_cols.push_back({QString::fromUtf8(PQfname(r, i)), PQftype(r, i)});
            defs << QStringLiteral("c%1 VARCHAR").arg(i);
        }
        try {
            m_lease.execute({QStringLiteral("CREATE TABLE frames.%1 (%2)").arg(sql::ident(m_stage), defs.join(QStringLiteral(", "))), {}});
        } catch (const CoreError& e) {
            return RelError{QStringLiteral("The rows could not be stored."), e.details(), OPResultErrorCode::INTERNAL, {}};
        }
        // Set before the appender is made, so the stage is dropped also when that step fails.
        m_staged = true;
        const QByteArray stage = m_stage.toUtf8();
        if (duckdb_appender_create(m_lease.raw(), "frames", stage.constData(), &m_app) == DuckDBError)
            return RelError{QStringLiteral("The rows could not be stored."), QString::fromUtf8(duckdb_appender_error(m_app)),
                            OPResultErrorCode::INTERNAL, {}};
        m_types.resize(size_t(n));
        for (auto& t : m_types) t = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
        m_chunk = duckdb_create_data_chunk(m_types.data(), idx_t(n));
        return std::nullopt;
    }

    bool has_columns() const { return !m_cols.empty(); }

    std::optional<RelError> add(const PGresult* r) {
        // In single-row mode a result holds one row, and the closing one holds none, so the loop
        // simply does nothing for it.
        for (int row = 0; row < PQntuples(r); ++row) {
            if (m_n == 0)
                for (size_t i = 0; i < m_cols.size(); ++i) duckdb_vector_ensure_validity_writable(duckdb_data_chunk_get_vector(m_chunk, idx_t(i)));
            for (size_t i = 0; i < m_cols.size(); ++i) {
                duckdb_vector vec = duckdb_data_chunk_get_vector(m_chunk, idx_t(i));
                uint64_t* validity = duckdb_vector_get_validity(vec);
                // Nulls leave here, before the type checks, so they influence neither fits_double
                // nor bad_row.
                if (PQgetisnull(r, row, int(i))) {
                    duckdb_validity_set_row_invalid(validity, m_n);
                    continue;
                }
                duckdb_validity_set_row_valid(validity, m_n);
                PgColumn& col = m_cols[i];
                const char* v = PQgetvalue(r, row, int(i));
                const int len = PQgetlength(r, row, int(i));
                if (col.type == kPgBytea) {
                    const auto bytes = bytea_of(v);
                    // Reading goes on with an empty text in place of the value, but finish then
                    // refuses the whole result and names this row.
                    if (!bytes && col.bad_row < 0) col.bad_row = m_rows;
                    const QByteArray text = bytes ? hex_bytes_text(*bytes) : QByteArray();
                    duckdb_vector_assign_string_element_len(vec, m_n, text.constData(), idx_t(text.size()));
                    continue;
                }
                // A single value that does not fit makes the whole column text; after that the
                // digits are no longer examined.
                if (col.type == kPgNumeric && col.fits_double) col.fits_double = fits_a_double(v, len);
                // `v` points into the result, which the caller clears afterwards; DuckDB has
                // copied the text by then.
                duckdb_vector_assign_string_element_len(vec, m_n, v, idx_t(len));
            }
            ++m_rows;
            if (++m_n == duckdb_vector_size())
                if (auto e = flush()) return e;
        }
        return std::nullopt;
    }

    // Casts the staged texts into frames.<table>; a column DuckDB cannot read as its type is named.
    std::optional<RelError> finish() {
        // The order matters: the last rows are flushed and the appender closed before the INSERT
        // below, which would otherwise miss rows still held in the chunk or the appender.
        if (auto e = flush()) return e;
        if (duckdb_appender_close(m_app) == DuckDBError)
            return RelError{QStringLiteral("The rows could not be stored."), QString::fromUtf8(duckdb_appender_error(m_app)),
                            OPResultErrorCode::INTERNAL, {}};
        for (const PgColumn& c : m_cols)
            if (c.bad_row >= 0)
                return RelError{QStringLiteral("Column %1 could not be stored: its value in row %2 cannot be read.").arg(c.name, QString::number(c.bad_row + 1)),
                                {}, OPResultErrorCode::USER_INPUT, {}};
        QStringList defs, select;
        for (size_t i = 0; i < m_cols.size(); ++i) {
            const PgColumn& c = m_cols[i];
            QString type = pg_cast_of(c.type);
            // If 12.50 is the longest value, the column becomes DOUBLE and holds 12.5. If another
            // value has 20 significant digits, the column is VARCHAR and this cell stays "12.50".
            if (c.type == kPgNumeric && c.fits_double) type = QStringLiteral("DOUBLE");
            defs << sql::ident(c.name) + u' ' + (type.isEmpty() ? QStringLiteral("VARCHAR") : type);
            select << (type.isEmpty() ? QStringLiteral("c%1").arg(i) : QStringLiteral("CAST(c%1 AS %2)").arg(QString::number(i), type));
        }
        try {
            m_lease.execute({QStringLiteral("CREATE TABLE frames.%1 (%2)").arg(sql::ident(m_table), defs.join(QStringLiteral(", "))), {}});
        } catch (const CoreError& e) {
            return RelError{QStringLiteral("The query's columns could not be stored (are two columns named alike?)."), e.details(),
                            OPResultErrorCode::USER_INPUT, {}};
        }
        try {
            // Ordering by rowid keeps the rows in the order the server sent them. CAST, unlike
            // TRY_CAST, fails the whole statement on a text it cannot read, so no value turns into
            // a null unnoticed.
            m_lease.execute({QStringLiteral("INSERT INTO frames.%1 SELECT %2 FROM frames.%3 ORDER BY rowid")
                                 .arg(sql::ident(m_table), select.join(QStringLiteral(", ")), sql::ident(m_stage)), {}});
        } catch (const CoreError& e) {
            return RelError{unstorable(), e.details(), OPResultErrorCode::USER_INPUT, {}};
        }
        return std::nullopt;
    }

private:
    std::optional<RelError> flush() {
        if (m_n == 0) return std::nullopt;
        duckdb_data_chunk_set_size(m_chunk, m_n);
        // The outcome is kept aside so that the chunk is emptied and the count set back to 0 in
        // both cases.
        const bool failed = duckdb_append_data_chunk(m_app, m_chunk) == DuckDBError;
        detail::note_table_change();
        duckdb_data_chunk_reset(m_chunk);
        m_n = 0;
        if (failed)
            return RelError{QStringLiteral("The rows could not be stored."), QString::fromUtf8(duckdb_appender_error(m_app)),
                            OPResultErrorCode::INTERNAL, {}};
        return std::nullopt;
    }

    // Which column's texts DuckDB does not read as the column's type, in our words.
    QString unstorable() {
        // Runs only after the INSERT has failed, to find a culprit: a text that is not null but
        // that TRY_CAST turns into null. Columns without a fixed cast, numeric among them, are
        // passed over. A search that throws is ignored and the next column tried; when nothing is
        // found, the general sentence is used.
        for (size_t i = 0; i < m_cols.size(); ++i) {
            const QString type = pg_cast_of(m_cols[i].type);
            if (type.isEmpty()) continue;
            try {
                const auto rows = m_lease.query_rows(
                    {QStringLiteral("SELECT c%1 FROM frames.%2 WHERE c%1 IS NOT NULL AND TRY_CAST(c%1 AS %3) IS NULL LIMIT 1")
                         .arg(QString::number(i), sql::ident(m_stage), type), {}});
                if (!rows.empty())
                    return QStringLiteral("Column %1 could not be stored: its value %2 cannot be read as %3.")
                        .arg(m_cols[i].name, rows.front().front().as_text().left(64), type);
            } catch (...) {
            }
        }
        return QStringLiteral("The rows could not be stored.");
    }

    ConnLease& m_lease;
    QString m_table, m_stage;
    bool m_staged = false;
    // Entry i describes column c<i> of the stage; has_columns takes an empty list as a sign that
    // no answer has come yet.
    std::vector<PgColumn> m_cols;
    duckdb_appender m_app = nullptr;
    duckdb_data_chunk m_chunk = nullptr;
    std::vector<duckdb_logical_type> m_types;
    // Rows in the current chunk, set back to 0 by each flush, while m_rows counts on over the
    // whole result and gives bad_row its row number.
    idx_t m_n = 0;
    qint64 m_rows = 0;
};

// For statements that return no rows: anything but PGRES_COMMAND_OK is a failure. `reason` may be
// null when the caller has no use for it, as with the final ROLLBACK.
bool pg_simple(PGconn* pg, const char* statement, QString* reason, const QString& password) {
    PgResult r(PQexec(pg, statement));
    if (PQresultStatus(r.r) == PGRES_COMMAND_OK) return true;
    if (reason) *reason = pg_reason(r.r, pg, password);
    return false;
}

// What a read-only transaction cannot stop this role from doing (PostgreSQL family): a superuser (or a role that
// may SET ROLE to one), the roles that write or read the server's files or signal other sessions, and dblink,
// whose connections are its own; with any of those, also ending the other sessions of its own user
// (pg_terminate_backend allows it to every role it may run for). That alone changes no data and every role has
// it by default, so it warns of nothing by itself. Each is named only when this role can use it: a membership
// that gives the role's rights (from 16, a grant may give neither its rights nor SET ROLE), EXECUTE on the
// function with USAGE on its schema. Empty when there is none, or when the server cannot tell (a kind without
// these catalogs).
QStringList pg_side_doors(PGconn* pg) {
    // Up to 15 every member may SET ROLE to the role it is a member of; from 16 the grant says.
    const bool grant_options = PQserverVersion(pg) >= 160000;
    const QByteArray may_act_as = grant_options ? QByteArrayLiteral("(pg_has_role(r.oid, %1, 'USAGE') OR pg_has_role(r.oid, %1, 'SET'))")
                                                : QByteArrayLiteral("pg_has_role(r.oid, %1, 'MEMBER')");
    // Puts a role expression in every place of the template, so "g.oid" gives pg_has_role(r.oid,
    // g.oid, 'MEMBER') on a server up to 15, and fills both tests from 16 on.
    const auto as = [&](const char* role) { return QByteArray(may_act_as).replace("%1", role); };
    // dblink's functions that may run a statement on a connection of their own: dblink and dblink_exec take a
    // connection string; the others need a connection that dblink_connect made first.
    const QByteArray query =
        "WITH dl AS (SELECT p.proname::text AS name, p.pronargs AS n, p.proargtypes AS args "
        "FROM pg_extension e JOIN pg_depend d ON d.refclassid = 'pg_extension'::regclass AND d.refobjid = e.oid "
        "AND d.classid = 'pg_proc'::regclass AND d.deptype = 'e' JOIN pg_proc p ON p.oid = d.objid "
        "WHERE e.extname = 'dblink' AND has_function_privilege(p.oid, 'EXECUTE') "
        "AND has_schema_privilege(p.pronamespace, 'USAGE')) "
        "SELECT r.rolsuper::text, "
        "COALESCE((SELECT string_agg(g.rolname::text, ',') FROM pg_roles g "
        "WHERE g.rolname IN ('pg_write_server_files', 'pg_read_server_files', 'pg_signal_backend') "
        "AND " + as("g.oid") + "), ''), "
        "(EXISTS (SELECT 1 FROM dl WHERE name IN ('dblink', 'dblink_exec') AND n >= 2 "
        "AND args[0] = 'text'::regtype AND args[1] = 'text'::regtype) "
        "OR (EXISTS (SELECT 1 FROM dl WHERE name IN ('dblink_connect', 'dblink_connect_u')) "
        "AND EXISTS (SELECT 1 FROM dl WHERE name IN ('dblink', 'dblink_exec', 'dblink_open', 'dblink_send_query'))))::text, "
        "EXISTS (SELECT 1 FROM pg_proc p WHERE p.proname = 'pg_terminate_backend' "
        "AND p.pronamespace = 'pg_catalog'::regnamespace AND has_function_privilege(p.oid, 'EXECUTE'))::text, "
        "EXISTS (SELECT 1 FROM pg_roles s WHERE s.rolsuper AND s.oid <> r.oid AND " + as("s.oid") + ")::text "
        "FROM pg_roles r WHERE r.rolname = current_user";
    PgResult r(PQexec(pg, query.constData()));
    // The five columns are, from 0: superuser, the matching roles joined by commas, dblink,
    // pg_terminate_backend, and a way to become a superuser. Their order is tied to the indexes
    // used below. Booleans are cast to text in the query, so they arrive as "true" and not as
    // PostgreSQL's usual "t".
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK || PQntuples(r.r) != 1 || PQnfields(r.r) != 5) return {};
    QStringList doors;
    bool own_sessions_only = false;
    // For a superuser, or a role that can become one, the single roles are not listed, as that
    // right includes them.
    if (qstrcmp(PQgetvalue(r.r, 0, 0), "true") == 0) {
        doors << QStringLiteral("is a superuser");
    } else if (qstrcmp(PQgetvalue(r.r, 0, 4), "true") == 0) {
        doors << QStringLiteral("may become a superuser with SET ROLE");
    } else {
        const QStringList roles = QString::fromUtf8(PQgetvalue(r.r, 0, 1)).split(u',', Qt::SkipEmptyParts);
        if (roles.contains(QLatin1String("pg_write_server_files"))) doors << QStringLiteral("may write files on the database server");
        if (roles.contains(QLatin1String("pg_read_server_files"))) doors << QStringLiteral("may read files on the database server");
        if (roles.contains(QLatin1String("pg_signal_backend")))
            doors << QStringLiteral("may end other sessions");
        else if (qstrcmp(PQgetvalue(r.r, 0, 3), "true") == 0)
            doors << QStringLiteral("may end the other sessions of its own user with pg_terminate_backend");
        // True when ending its own user's sessions is all that was found. The list is then cleared
        // at the end, unless dblink is added below; in that case both entries stay in the warning.
        own_sessions_only = doors.size() == 1 && doors.front().endsWith(QLatin1String("pg_terminate_backend"));
    }
    if (qstrcmp(PQgetvalue(r.r, 0, 2), "true") == 0) {
        doors << QStringLiteral("can use dblink, whose connections are not read-only");
        own_sessions_only = false;
    }
    if (own_sessions_only) doors.clear();
    return doors;
}

// The warning for a role with side doors, given on every connection it applies to: each preview or load is told,
// whatever this process read before.
std::optional<QString> side_door_warning(const RelationalConnConf& c, const QStringList& doors) {
    if (doors.isEmpty()) return std::nullopt;
    QString which = doors.front();
    // Three entries are joined as "a, b and c": for i = 1 the separator is a comma, for i = 2 the
    // sum i + 1 equals the size and gives " and ".
    for (qsizetype i = 1; i < doors.size(); ++i) which += (i + 1 == doors.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) + doors.at(i);
    return QStringLiteral("Read-only cannot be enforced for the database user %1: it %2, so a query could still change data "
                          "or the server. Use a database user that may only read.")
        .arg(c.user.isEmpty() ? QStringLiteral("of this connection") : c.user, which);
}

// The user's query, wrapped, in a read-only transaction of ours, ended by a rollback whatever happens.
std::optional<RelError> read_pg(PGconn* pg, const QString& query, qint64 limit, ConnLease& lease, const QString& table,
                                const QString& password, bool reads, bool& stored) {
    // Expects a connection with no transaction open. `stored` is set just before the target table
    // is made, even if making it then fails, and tells the caller that there may be a table to
    // drop.
    QString why;
    if (!pg_simple(pg, "START TRANSACTION READ ONLY", &why, password))
        return RelError{QStringLiteral("The database refused a read-only transaction."), why, OPResultErrorCode::USER_INPUT, {}};
    const QByteArray text = QStringLiteral("SELECT * FROM (\n%1\n) vnt_q LIMIT $1").arg(query).toUtf8();
    // A negative limit means all rows and is sent as the largest 64-bit number, so the statement
    // has the same form with and without a limit.
    const QByteArray rows = QByteArray::number(limit < 0 ? std::numeric_limits<qint64>::max() : limit);
    const char* values[1] = {rows.constData()};
    const Oid types[1] = {kPgInt8};
    std::optional<RelError> out;
    // No lengths or formats are given, so the parameter travels as text, and the last 0 asks for
    // the results as text, which PgRows relies on.
    if (!PQsendQueryParams(pg, text.constData(), 1, types, values, nullptr, nullptr, 0)) {
        out = RelError{QStringLiteral("The query failed."), masked(QString::fromUtf8(PQerrorMessage(pg)).trimmed(), password),
                       OPResultErrorCode::USER_INPUT, {}};
    } else {
        // Has to come right after sending and before the first PQgetResult; without it libpq would
        // collect the whole result in memory first.
        PQsetSingleRowMode(pg);
        std::optional<PgRows> sink;
        sink.emplace(lease, table);
        bool failed = false;
        // libpq takes no new command until PQgetResult has returned null, so the loop never breaks
        // off early.
        while (PGresult* raw = PQgetResult(pg)) {
            PgResult r(raw);
            if (failed) continue;  // drained to the end, so the connection can roll back
            const ExecStatusType st = PQresultStatus(r.r);
            // Rows arrive one by one as PGRES_SINGLE_TUPLE, followed by a PGRES_TUPLES_OK without
            // rows. A query that finds nothing brings only the latter, and the columns are then
            // taken from it.
            if (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK) {
                if (!sink->has_columns()) out = sink->columns(r.r);
                if (!out) out = sink->add(r.r);
                if (out) {
                    failed = true;
                    // When storing failed on this side the server may still be sending, so the
                    // query is cancelled to keep the draining short. The cancel's own outcome is
                    // ignored, since draining works either way.
                    if (PGcancel* c = PQgetCancel(pg)) {
                        char buf[256];
                        PQcancel(c, buf, sizeof buf);
                        PQfreeCancel(c);
                    }
                }
            } else {
                const QString state = pg_state(r.r);
                const QString reason = pg_reason(r.r, pg, password);
                // The server's own sentence, in the message the user reads; its whole text goes to the details.
                const char* primary = PQresultErrorField(r.r, PG_DIAG_MESSAGE_PRIMARY);
                const QString said = primary && *primary ? masked(QString::fromUtf8(primary).trimmed(), password) : QString();
                QString message = said.isEmpty() ? QStringLiteral("The query failed.") : QStringLiteral("The query failed: ") + said;
                // The first match wins: several statements, then a text that never started as a
                // query, then a refused write, then class 42, PostgreSQL's syntax and access
                // errors. A missing table `nope` has state 42P01 and reads: The query could not be
                // prepared: relation "nope" does not exist.
                if (reason.contains(QLatin1String("cannot insert multiple commands"))) message = QStringLiteral("Only one statement can be run as a query.");
                else if (!reads) message = kReadsOnly;
                else if (is_read_only_refusal(state, reason)) message = kWriteRefused;
                else if (state.startsWith(QLatin1String("42")))
                    message = said.isEmpty() ? QStringLiteral("The query could not be prepared.")
                                             : QStringLiteral("The query could not be prepared: ") + said;
                out = RelError{message, reason, OPResultErrorCode::USER_INPUT, {}};
                failed = true;
            }
        }
        if (!out && sink->has_columns()) {
            stored = true;
            out = sink->finish();
        }
        // Releases the appender and drops the stage before the transaction is ended, whether
        // finish ran or not.
        sink.reset();
    }
    // The transaction only read, so there is nothing to keep, and a failure here changes nothing
    // about the rows already stored.
    pg_simple(pg, "ROLLBACK", nullptr, password);
    return out;
}

// Qt's drivers may put the telling words in either text, so both are searched.
bool is_read_only_refusal(const QSqlError& e) { return is_read_only_refusal(e.nativeErrorCode(), e.databaseText() + e.driverText()); }

// SQLite has no boolean or date type of its own, so booleans are declared INTEGER and times TEXT
// there. Integers of every width share one type per database, and what is not listed becomes TEXT.
QString sql_type_for(DType d, const QString& driver) {
    const bool pg = driver == QLatin1String("QPSQL");
    const bool sqlite = driver == QLatin1String("QSQLITE");
    if (dtype_is_integer(d)) return sqlite ? QStringLiteral("INTEGER") : QStringLiteral("BIGINT");
    switch (d) {
    case DType::Bool: return sqlite ? QStringLiteral("INTEGER") : QStringLiteral("BOOLEAN");
    case DType::Float32: case DType::Float64: return pg ? QStringLiteral("DOUBLE PRECISION") : sqlite ? QStringLiteral("REAL") : QStringLiteral("DOUBLE");
    case DType::DateTime: return pg ? QStringLiteral("TIMESTAMP") : sqlite ? QStringLiteral("TEXT") : QStringLiteral("DATETIME");
    case DType::DateTimeTZ: return pg ? QStringLiteral("TIMESTAMPTZ") : sqlite ? QStringLiteral("TEXT") : QStringLiteral("DATETIME");
    default: return QStringLiteral("TEXT");
    }
}

// An invalid QVariant is bound as NULL. Times are bound as texts in UTC, cut to milliseconds:
// 1500000 microseconds give "1970-01-01 00:00:01.500" without a zone and
// "1970-01-01T00:00:01.500Z" with one. Other kinds use the frame's own text for the cell.
QVariant bound_value(const DataFrame& df, qint64 row, int col) {
    const Value v = df.value(row, col);
    switch (v.kind()) {
    case Value::Kind::Null: return QVariant();
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return static_cast<qlonglong>(v.as_int());
    case Value::Kind::UInt: return static_cast<qulonglong>(v.as_uint());
    case Value::Kind::Double: return v.as_double();
    case Value::Kind::Timestamp: return QDateTime::fromMSecsSinceEpoch(v.micros() / 1000, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case Value::Kind::TimestampTZ: return QDateTime::fromMSecsSinceEpoch(v.micros() / 1000, QTimeZone::utc()).toString(Qt::ISODateWithMs);
    default: return df.value_text(row, col);
    }
}

}  // namespace

// An empty name makes with_database report that the connector is not available. The kinds mapped
// to QPSQL also take the libpq path in read_relational.
QString qt_driver_of(VNTConn kind) {
    switch (kind) {
    case VNTConn::POSTGRESQL: case VNTConn::COCKROACHDB: case VNTConn::REDSHIFT: return QStringLiteral("QPSQL");
    case VNTConn::MYSQL: return QStringLiteral("QMYSQL");
    case VNTConn::SQLITE: return QStringLiteral("QSQLITE");
    case VNTConn::MSSQL: case VNTConn::CUSTOM_DB: return QStringLiteral("QODBC");
    case VNTConn::ORACLE: return QStringLiteral("QOCI");
    default: return {};
    }
}

// Lets no exception out: whatever is thrown becomes op_result through the catch at the end.
RelationalRead read_relational(const RelationalConnConf& conn, const RelationalReadOptions& opts) {
    RelationalRead out;
    try {
        if (!VNTConnInfo::of(conn.conn_type).is_relational)
            return {{}, to_result({QStringLiteral("%1 is not a relational database.").arg(kind_name(conn.conn_type)), {}})};
        QString query = conn.sql_query;
        bool reads = true;
        if (auto bad = check_query(query, reads)) return {{}, to_result(*bad)};
        // Chooses the message for the drivers read through Qt. With "The query failed." and a
        // first line "no such table: t" it gives "The query failed: no such table: t"; without a
        // database text the given sentence stands alone.
        auto refusal = [&](const QSqlError& e, const QString& otherwise) {
            if (!reads) return kReadsOnly;
            if (is_read_only_refusal(e)) return kWriteRefused;
            // The database's own first line, when it gave one, says what went wrong.
            const QString said = masked(e.databaseText().section(QLatin1Char('\n'), 0, 0).trimmed(), conn.password);
            if (said.isEmpty()) return otherwise;
            QString head = otherwise;
            if (head.endsWith(QLatin1Char('.'))) head.chop(1);
            return head + QStringLiteral(": ") + said;
        };
        DuckEngine& engine = engine_glbl();
        // The name is settled before connecting, so the error path below knows which table to
        // drop.
        const QString table = engine.new_table_name();
        bool stored = false;
        std::optional<QString> warning;
        auto err = with_database(conn, true, opts.statement_timeout, [&](QSqlDatabase& db, const QString& driver) -> std::optional<RelError> {
            if (driver == QLatin1String("QPSQL")) {
                PGconn* pg = pg_handle(db);
                if (!pg)
                    return RelError{QStringLiteral("The PostgreSQL driver gave no connection to read with."),
                                    QStringLiteral("driver handle %1").arg(QString::fromLatin1(db.driver()->handle().typeName())),
                                    OPResultErrorCode::INTERNAL, {}};
                // Also set in the session itself: the connection's own options come after ours at start-up.
                QString why;
                if (!pg_simple(pg, "SET default_transaction_read_only = on", &why, conn.password))
                    return RelError{QStringLiteral("The database refused a read-only session."), why, OPResultErrorCode::USER_INPUT, {}};
                // Found out before the query runs and kept outside the callback; it is added to
                // the result only when the read succeeds.
                if (auto w = side_door_warning(conn, pg_side_doors(pg))) warning = *w;
                ConnLease lease = engine.connect();
                return read_pg(pg, query, opts.limit, lease, table, conn.password, reads, stored);
            }
            const QString begin = read_only_begin(driver);
            if (!begin.isEmpty()) {
                QSqlQuery b(db);
                if (!b.exec(begin))
                    return RelError{QStringLiteral("The database refused a read-only transaction."), driver_reason(b.lastError(), conn.password),
                                    OPResultErrorCode::USER_INPUT, {}};
            }
            // Kept outside the inner block so that the error survives the query object and the
            // ROLLBACK.
            std::optional<RelError> result;
            {
                QSqlQuery q(db);
                // append_rows only steps forward, so the driver need not keep rows that were
                // already read.
                q.setForwardOnly(true);
                q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);  // NUMERIC as numbers, not texts
                // The newlines keep a trailing line comment in the query from hiding the wrapper's end.
                if (!q.prepare(QStringLiteral("SELECT * FROM (\n%1\n) vnt_q LIMIT ?").arg(query))) {
                    const QSqlError e = q.lastError();
                    result = RelError{refusal(e, QStringLiteral("The query could not be prepared.")),
                                      driver_reason(e, conn.password), OPResultErrorCode::USER_INPUT, {}};
                } else {
                    q.addBindValue(static_cast<qlonglong>(opts.limit < 0 ? std::numeric_limits<qint64>::max() : opts.limit));
                    if (!q.exec()) {
                        const QSqlError e = q.lastError();
                        result = RelError{refusal(e, QStringLiteral("The query failed.")),
                                          driver_reason(e, conn.password), OPResultErrorCode::USER_INPUT, {}};
                    } else {
                        ConnLease lease = engine.connect();
                        result = append_rows(q, driver, lease, table, conn.password);
                        // Set whatever append_rows returned, as the table may exist even when
                        // filling it failed.
                        stored = true;
                    }
                }
                // Ended while the prepared statement still exists, so freeing it runs outside a failed transaction.
                if (!begin.isEmpty()) QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            }
            return result;
        });
        if (err) {
            if (stored) engine.drop_later(table);
            return {{}, to_result(*err)};
        }
        // The lease used while reading ended inside the callback, so adopting the table takes a
        // new one, after the database connection is closed.
        ConnLease lease = engine.connect();
        MaterializeOptions mo;
        mo.detect_widening = true;
        mo.nan_to_null = true;
        out.df = engine.adopt_table(lease, table, mo);
        // Must come before the warning is added, as the assignment replaces the whole result.
        out.op_result = OPResult::ok();
        if (warning) out.op_result.add_warning(*warning);
    } catch (...) {
        out.df = {};
        out.op_result = OPResult::from_exception(QStringLiteral("Reading the database failed"));
    }
    return out;
}

RelationalTables list_tables(const RelationalConnConf& conn) {
    RelationalTables out;
    try {
        if (!VNTConnInfo::of(conn.conn_type).is_relational)
            return {{}, to_result({QStringLiteral("%1 is not a relational database.").arg(kind_name(conn.conn_type)), {}})};
        auto err = with_database(conn, true, RelationalReadOptions{}.statement_timeout,
                                 [&](QSqlDatabase& db, const QString&) -> std::optional<RelError> {
                                     // Tables come first, then views, each group sorted on its
                                     // own.
                                     for (const QSql::TableType type : {QSql::Tables, QSql::Views}) {
                                         QStringList names = db.tables(type);
                                         std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
                                             // Names that differ only in case are ordered by their
                                             // exact characters, so the order does not depend on
                                             // the driver: b, a, A becomes A, a, b.
                                             const int c = a.compare(b, Qt::CaseInsensitive);
                                             return c != 0 ? c < 0 : a < b;
                                         });
                                         out.names += names;
                                     }
                                     // An empty list from tables() can mean no tables or a
                                     // failure, so the driver's last error decides. Names gathered
                                     // before a failure are not returned.
                                     if (db.lastError().isValid())
                                         return RelError{QStringLiteral("The database's tables could not be listed."),
                                                         driver_reason(db.lastError(), conn.password), OPResultErrorCode::USER_INPUT, {}};
                                     return std::nullopt;
                                 });
        if (err) return {{}, to_result(*err)};
        out.op_result = OPResult::ok();
    } catch (...) {
        out = {{}, OPResult::from_exception(QStringLiteral("Listing the database's tables failed"))};
    }
    return out;
}

OPResult save_frame_to_table(const RelationalConnConf& conn, const DataFrame& df, const RelationalWriteOptions& opts) {
    try {
        // Checked first, so a connection that may not be written to is not even opened. The name
        // and data checks below also run before connecting.
        if (!opts.can_write)
            return to_result({QStringLiteral("This connection is read-only; tables cannot be saved to it."), {}});
        if (!VNTConnInfo::of(conn.conn_type).is_relational)
            return to_result({QStringLiteral("%1 is not a relational database.").arg(kind_name(conn.conn_type)), {}});
        const QString table = opts.table_name.isEmpty() ? conn.target_table_name : opts.table_name;
        // An empty text means the name is accepted; otherwise it is the reason, to which the full
        // stop is added here.
        if (const QString why = RelationalConnConf::check_table_name(table); !why.isEmpty()) return to_result({why + u'.', {}});
        if (!df.is_valid() || df.column_count() == 0) return to_result({QStringLiteral("There is no data to save."), {}});
        auto err = with_database(conn, false, opts.statement_timeout, [&](QSqlDatabase& db, const QString& driver) -> std::optional<RelError> {
            QSqlDriver* drv = db.driver();
            auto quote = [&](const QString& name, QSqlDriver::IdentifierType type) -> std::optional<QString> {
                // A name the driver takes as already quoted would reach SQL as written.
                if (name.isEmpty() || drv->isIdentifierEscaped(name, type)) return std::nullopt;
                return drv->escapeIdentifier(name, type);
            };
            auto t = quote(table, QSqlDriver::TableName);
            if (!t) return RelError{QStringLiteral("The table name cannot be used."), {}};
            QString ref = *t;
            if (!conn.schema.isEmpty()) {
                auto s = quote(conn.schema, QSqlDriver::TableName);
                // Schema and table are quoted separately and joined by one dot, as in "s"."t", so
                // the schema must be a single name.
                if (!s || conn.schema.contains(u'.')) return RelError{QStringLiteral("The schema name cannot be used."), {}};
                ref = *s + u'.' + ref;
            }
            QStringList defs, names, marks;
            for (int c = 0; c < df.column_count(); ++c) {
                auto n = quote(df.columns().at(c), QSqlDriver::FieldName);
                // Names the column by its position, counted from 1, since an empty name is one of
                // the refused cases.
                if (!n) return RelError{QStringLiteral("Column %1 cannot be saved under its name.").arg(c + 1), {}};
                names << *n;
                defs << *n + u' ' + sql_type_for(df.dtype(c), driver);
                marks << QStringLiteral("?");
            }
            // All names and types are settled by now, so the refusals above need no rollback.
            if (!db.transaction())
                return RelError{QStringLiteral("The database refused a transaction."), driver_reason(db.lastError(), conn.password),
                                OPResultErrorCode::USER_INPUT, {}};
            // The reason is put together before the rollback, which may set an error of its own on
            // the connection.
            auto fail = [&](const QString& message, const QSqlError& e) {
                const RelError r{message, driver_reason(e, conn.password), OPResultErrorCode::USER_INPUT, {}};
                db.rollback();
                return r;
            };
            {
                QSqlQuery create(db);
                // Append leaves an existing table as it is, whatever its columns; otherwise an
                // existing table makes CREATE TABLE fail, so its rows are not touched.
                const QString exists = opts.if_exists == IfTableExists::Append ? QStringLiteral("IF NOT EXISTS ") : QString();
                if (!create.exec(QStringLiteral("CREATE TABLE %1%2 (%3)").arg(exists, ref, defs.join(QStringLiteral(", ")))))
                    return fail(QStringLiteral("Table %1 could not be created (does it exist already?).").arg(table), create.lastError());
                QSqlQuery ins(db);
                // Columns are listed by name, so an existing table may have them in another order.
                // There is one mark for each column, filled by position below.
                if (!ins.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(ref, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))))
                    return fail(QStringLiteral("The rows could not be prepared for table %1.").arg(table), ins.lastError());
                // One prepared statement runs once for each row, each binding replacing the value
                // of the row before. A frame without rows still creates the table.
                for (qint64 r = 0; r < df.row_count(); ++r) {
                    for (int c = 0; c < df.column_count(); ++c) ins.bindValue(c, bound_value(df, r, c));
                    if (!ins.exec()) return fail(QStringLiteral("Row %1 could not be saved to table %2.").arg(QString::number(r + 1), table), ins.lastError());
                }
            }
            // `create` and `ins` ended with the block above, so no statement is open on the
            // connection when it commits.
            if (!db.commit()) return fail(QStringLiteral("The rows could not be committed to table %1.").arg(table), db.lastError());
            return std::nullopt;
        });
        if (err) return to_result(*err);
        return OPResult::ok(QStringLiteral("%1 rows saved to table %2").arg(QString::number(df.row_count()), table));
    } catch (...) {
        return OPResult::from_exception(QStringLiteral("Saving to the database failed"));
    }
}

}  // namespace vantoracore
