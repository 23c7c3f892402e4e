// Relational sources: a real PostgreSQL server started by the suite, and SQLite files.
#include "core_error_of.h"
#include "test_common.h"

#include "frame_dump.h"
#include "pg_fixture.h"

#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/init.h"
#include "vantoracore/relational.h"
#include "sources/worker_sources.h"
#include "steps/engine/engine_common.h"
#include "vantoracore/sampling.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <QScopeGuard>
#include <functional>
#include <memory>

using namespace vantoracore;

namespace {

using vnt_test::error_of;

// Every text a failure shows or logs, for checks that a secret appears in none of them.
QString all_texts(const OPResult& r) {
    // Joins the message, the details, the separate messages and the result's JSON form, so a
    // secret that got into just one of them is still found. The optional fields fall back to an
    // empty string, which lets the function take any result, successful or not. Tests also pass it
    // as the text of a failed check.
    return r.msg.value_or(QString()) + u'\n' + r.details.value_or(QString()) + u'\n' + r.msgs.join(u'\n') + u'\n' +
           QString::fromUtf8(QJsonDocument(r.to_json()).toJson());
}

// Gives one string for each row of the column. A null cell becomes NA, so expected lists can tell
// a null from an empty string, but not from a text cell that really holds NA.
QStringList column_texts(const DataFrame& df, int col) {
    QStringList out;
    for (qint64 r = 0; r < df.row_count(); ++r) out << (df.is_null(r, col) ? QStringLiteral("NA") : df.value_text(r, col));
    return out;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first and
// cleanupTestCase last, and calls a slot once for each row its _data twin adds. The tests share
// one PostgreSQL server and one SQLite file, each with a three-row items table that several tests
// count again after a refused write. Order matters too: list_tables expects exactly items and
// big_items on the server, and save_to_table_with_a_quote leaves a table behind, so it has to stay
// after it.
class TestCoreRelational : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::PgFixture> m_pg;
    // Started once in initTestCase. A test calls mark() just before the step it watches and reads
    // since_mark() after it, so that lines logged by earlier tests don't count.
    vnt_test::LogCapture m_log;
    // Holds shop.sqlite for the whole run and the CSV written by the export test. QTemporaryDir
    // removes the directory with its contents when the test object is destroyed.
    QTemporaryDir m_tmp;

    // Builds a new configuration on each call from what the fixture reports, so a test may change
    // user, password or options on its copy without touching later tests. It dereferences m_pg, so
    // it can be called only between initTestCase and cleanupTestCase.
    RelationalConnConf pg(const QString& query = {}) const {
        RelationalConnConf c(VNTConn::POSTGRESQL);
        c.host = m_pg->host();
        c.port = m_pg->port();
        c.database = m_pg->database();
        c.user = m_pg->user();
        c.password = m_pg->password();
        c.sql_query = query;
        return c;
    }

    QString sqlite_file() const { return m_tmp.filePath(QStringLiteral("shop.sqlite")); }

    // For SQLite the database field carries the file's path; host, port and user stay unset.
    RelationalConnConf sqlite(const QString& query = {}) const {
        RelationalConnConf c(VNTConn::SQLITE);
        c.database = sqlite_file();
        c.sql_query = query;
        return c;
    }

    // Counts through a connection of its own instead of read_relational, so the check does not
    // rest on the code under test. If opening, running or fetching fails, the result stays -1,
    // which can't match an expected count.
    qint64 sqlite_count() const {
        qint64 n = -1;
        {
            // The connection handle and the query live in this inner block because Qt wants no
            // QSqlDatabase or QSqlQuery still using a connection when removeDatabase is called for
            // it. The other blocks around addDatabase in this class are there for the same reason.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
            db.setDatabaseName(sqlite_file());
            QSqlQuery q(db);
            if (db.open() && q.exec(QStringLiteral("SELECT count(*) FROM items")) && q.next()) n = q.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("count"));
        return n;
    }

private Q_SLOTS:
    // A failed check returns from this slot at once, and Qt Test then runs none of the test slots,
    // so they can count on the server, the log and both items tables being there.
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        m_log.start(QDir::homePath() + QStringLiteral("/relational.log"));
        m_pg = std::make_unique<vnt_test::PgFixture>();
        // The constructor can't return a failure, so the fixture keeps it as text; an empty error
        // means the server can be used.
        QVERIFY2(m_pg->error().isEmpty(), qPrintable(m_pg->error()));
        // exec gives back an error text, empty when all went well. The sequence s is there for the
        // setval row of the refused writes, and big_items, which holds rows 2 and 3, for the
        // listing and preview of a view.
        QCOMPARE(m_pg->exec({QStringLiteral("CREATE TABLE items (n int, label text)"),
                             QStringLiteral("INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'c')"),
                             QStringLiteral("CREATE SEQUENCE s"),
                             QStringLiteral("CREATE VIEW big_items AS SELECT * FROM items WHERE n > 1")}),
                 QString());
        QVERIFY(m_tmp.isValid());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
            db.setDatabaseName(sqlite_file());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE items (n INTEGER, price REAL, label TEXT, ok BOOLEAN)")));
            // The nulls are placed on purpose for the expected results: one in n makes that
            // integer column read as float64, one in price and one in label must come back as NA,
            // and ok has none and stays bool.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO items VALUES (1, 2.5, 'x', 1), (2, NULL, 'y', 0), (NULL, 4.0, NULL, 1)")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("make"));
    }

    // Destroys the fixture while the rest of the test object is still alive. Nothing after this
    // point may call pg().
    void cleanupTestCase() { m_pg.reset(); }

    void pg_types_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("int") << "SELECT 42::int AS v" << "int64" << QStringList{"42"};
        // 9007199254740993 is 2 to the power 53 plus 1, the first whole number a double can't
        // hold. A reader that went through a double would give 9007199254740992 here.
        QTest::newRow("bigint") << "SELECT 9007199254740993::bigint AS v" << "int64" << QStringList{"9007199254740993"};
        // The server writes this value as 12.50, with the two decimals of its type. As float64 it
        // has no scale, so the frame's text is 12.5.
        QTest::newRow("numeric") << "SELECT 12.5::numeric(6,2) AS v" << "float64" << QStringList{"12.5"};
        QTest::newRow("real") << "SELECT 1.5::real AS v" << "float64" << QStringList{"1.5"};
        QTest::newRow("double") << "SELECT 2.25::double precision AS v" << "float64" << QStringList{"2.25"};
        QTest::newRow("text") << "SELECT 'héllo'::text AS v" << "object" << QStringList{"héllo"};
        QTest::newRow("varchar") << "SELECT 'abc'::varchar(10) AS v" << "object" << QStringList{"abc"};
        QTest::newRow("bool") << "SELECT v FROM (VALUES (true), (false)) t(v)" << "bool" << QStringList{"True", "False"};
        QTest::newRow("date") << "SELECT '2023-04-05'::date AS v" << "datetime64[ns]" << QStringList{"2023-04-05"};  // dates only: all at midnight
        // The fraction .25 comes back as .250000: when a column has a time of day, a fraction is
        // shown with six digits.
        QTest::newRow("timestamp") << "SELECT '2023-04-05 13:45:00.25'::timestamp AS v" << "datetime64[ns]"
                                   << QStringList{"2023-04-05 13:45:00.250000"};
        // The offset is applied and then dropped: 13:45 at +02 is 11:45 in UTC, and the column
        // type names UTC. The row before it, without a time zone, keeps its clock time unchanged.
        QTest::newRow("timestamptz") << "SELECT '2023-04-05 13:45:00+02'::timestamptz AS v" << "datetime64[ns, UTC]"
                                     << QStringList{"2023-04-05 11:45:00+00:00"};
        // One null turns the whole integer column into float64, so the 1 reads back as 1.0.
        QTest::newRow("int with null") << "SELECT v FROM (VALUES (1), (NULL)) t(v)" << "float64" << QStringList{"1.0", "NA"};
        QTest::newRow("text null") << "SELECT NULL::text AS v" << "object" << QStringList{"NA"};
    }

    // Each query names its single column v, so the column list can be compared with one fixed
    // value before the type and the texts are checked.
    void pg_types() {
        QFETCH(QString, query);
        QFETCH(QString, dtype);
        QFETCH(QStringList, texts);
        const RelationalRead r = read_relational(pg(query));
        QVERIFY2(r.op_result.success, qPrintable(all_texts(r.op_result)));
        QCOMPARE(r.df.columns(), QStringList{"v"});
        QCOMPARE(r.df.dtype_name(0), dtype);
        QCOMPARE(column_texts(r.df, 0), texts);
    }

    // Every value as the server gives it: psql's text of the value, and the frame's text of what was read.
    void pg_values_as_the_server_gives_them_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("psql");   // the server's text (psql, UTC)
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<QStringList>("texts");
        // This number has 20 significant digits, while a double keeps about 15 to 17. It therefore
        // has to arrive as object, with its digits untouched, and not as a rounded float64.
        QTest::newRow("numeric(20,5)") << "SELECT 123456789012345.12345::numeric(20,5) AS v" << "123456789012345.12345"
                                       << "object" << QStringList{"123456789012345.12345"};
        QTest::newRow("numeric(38,10), negative") << "SELECT -1234567890123456789012345678.0123456789::numeric(38,10) AS v"
                                                  << "-1234567890123456789012345678.0123456789" << "object"
                                                  << QStringList{"-1234567890123456789012345678.0123456789"};
        // The three values fit a double exactly (.125 is one eighth), so the column may be
        // float64. In the psql text the empty line between the two numbers is the null.
        QTest::newRow("numeric that a double holds") << "SELECT v::numeric(12,3) AS v FROM (VALUES (1.5), (NULL), (-987654321.125)) t(v)"
                                                     << "1.500\n\n-987654321.125" << "float64"
                                                     << QStringList{"1.5", "NA", "-987654321.125"};
        // The average of 1 to 4 is 10 / 4 = 2.5, which the server writes with sixteen decimals.
        // The trailing zeros must not make the reader believe the value needs more digits than a
        // double has.
        QTest::newRow("numeric of an aggregate") << "SELECT avg(g)::numeric AS v FROM generate_series(1, 4) g" << "2.5000000000000000"
                                                 << "float64" << QStringList{"2.5"};
        // A numeric NaN is a value and not a null: the expected text is NaN, where a null would
        // give NA, and the column is object instead of float64.
        QTest::newRow("numeric NaN") << "SELECT 'NaN'::numeric AS v" << "NaN" << "object" << QStringList{"NaN"};
        // The fraction is one microsecond short of a full second, so any rounding to milliseconds
        // would show as 18:30:00.
        QTest::newRow("timestamptz microseconds") << "SELECT '1999-12-31 18:29:59.999999+00'::timestamptz AS v"
                                                  << "1999-12-31 18:29:59.999999+00" << "datetime64[ns, UTC]"
                                                  << QStringList{"1999-12-31 18:29:59.999999+00:00"};
        QTest::newRow("timestamp microseconds") << "SELECT '2023-04-05 13:45:00.000001'::timestamp AS v"
                                                << "2023-04-05 13:45:00.000001" << "datetime64[ns]"
                                                << QStringList{"2023-04-05 13:45:00.000001"};
        QTest::newRow("time microseconds") << "SELECT '13:45:00.123456'::time AS v" << "13:45:00.123456" << "object"
                                           << QStringList{"13:45:00.123456"};
        // The sum of 0.1 and 0.2 as doubles is not the double nearest to 0.3. Seventeen digits are
        // needed to tell them apart; a text cut to fifteen would read 0.3.
        QTest::newRow("double, shortest exact") << "SELECT 0.1::float8 + 0.2::float8 AS v" << "0.30000000000000004" << "float64"
                                                << QStringList{"0.30000000000000004"};
        // The sign of a zero as the server keeps it: a numeric literal has no negative zero, so (-0.0)::float8 is 0
        // on the server itself, while -0.0::float8 negates a double.
        QTest::newRow("double, negative zero") << "SELECT v FROM (VALUES ('-0'::float8), (-0.0::float8), ((-0.0)::float8), (-1.5::float8)) t(v)"
                                               << "-0\n-0\n0\n-1.5" << "float64" << QStringList{"-0.0", "-0.0", "0.0", "-1.5"};
        // The psql text is -0, a line break and then nothing: the empty second line is the null.
        // The sign has to survive although the null shares the column with it.
        QTest::newRow("real, negative zero") << "SELECT v FROM (VALUES ('-0'::real), (NULL)) t(v)" << "-0\n" << "float64"
                                             << QStringList{"-0.0", "NA"};
        QTest::newRow("bytea") << "SELECT '\\x00ff41270a5c'::bytea AS v" << "\\x00ff41270a5c" << "object"
                               << QStringList{"\\x00ff41270a5c"};
        // The SQL text a''"b stands for a'"b, whose four bytes are 61 27 22 62 in hex. The two
        // adjacent C++ literals in the psql column join into that same text.
        QTest::newRow("bytea with both quotes") << "SELECT convert_to('a''\"b', 'UTF8') AS v" << "\\x612722" "62" << "object"
                                                << QStringList{"\\x61272262"};
        // An empty bytea and a null must stay different: the first is the bare \x prefix, the
        // second is NA.
        QTest::newRow("bytea empty and null") << "SELECT v FROM (VALUES (''::bytea), (NULL)) t(v)" << "\\x\n" << "object"
                                              << QStringList{"\\x", "NA"};
        QTest::newRow("uuid and json as text") << "SELECT '{\"a\": [1, 2]}'::jsonb AS v" << "{\"a\": [1, 2]}" << "object"
                                               << QStringList{"{\"a\": [1, 2]}"};
    }

    // The query is first run through psql and compared with the row's own server text. This shows
    // that the expected value is what the server really says before the frame is held against it,
    // so a wrong expectation in the table can't pass for a fault of the reader.
    void pg_values_as_the_server_gives_them() {
        QFETCH(QString, query);
        QFETCH(QString, psql);
        QFETCH(QString, dtype);
        QFETCH(QStringList, texts);
        QString why;
        QCOMPARE(m_pg->psql_text(query, &why), psql);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const RelationalRead r = read_relational(pg(query));
        QVERIFY2(r.op_result.success, qPrintable(all_texts(r.op_result)));
        QCOMPARE(r.df.dtype_name(0), dtype);
        QCOMPARE(column_texts(r.df, 0), texts);
    }

    // What the worker writes of a database's rows (SAVE, Export Data): bytes in PostgreSQL's hex form, also after
    // the rows were sampled.
    void pg_rows_export_as_read() {
        // The second row has nulls in b and p and the third an empty bytea, so the export has to
        // write an empty field for the one and \x for the other. The value -2.50 is written as
        // -2.5 because p is read as float64.
        RelationalConnConf source = pg(QStringLiteral(
            "SELECT id::int, b::bytea, p::numeric(8,2) FROM (VALUES (1, '\\x01ff', 1.25), (2, NULL, NULL), (3, '', -2.50)) "
            "t(id, b, p) ORDER BY id"));
        // Two settings are tried: the technique All, which keeps the three rows, and the default
        // technique with a sample size of 2, which is expected to keep the first two.
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        SamplingSettings top;
        top.sample_size_app = 2;
        for (const SamplingSettings& s : {all, top}) {
            const detail::SourceRead read = worker_sources::read(source, s, QStringLiteral("ws-export"));
            const QString path = m_tmp.filePath(QStringLiteral("exported.csv"));
            // Both passes write to the same path. The second result is shorter than the first, so
            // the comparison also shows that the file is replaced and no old rows are left at its
            // end.
            step_engine_detail::write_frame_file(read.df, path, {});
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString expected = s == all ? QStringLiteral("id,b,p\n1,\\x01ff,1.25\n2,,\n3,\\x,-2.5\n")
                                              : QStringLiteral("id,b,p\n1,\\x01ff,1.25\n2,,\n");
            QCOMPARE(QString::fromUtf8(f.readAll()), expected);
        }
    }

    // A column whose texts this reader cannot store as its type is named, and nothing is kept.
    void pg_a_column_that_cannot_be_stored_is_named() {
        // PostgreSQL's timestamp reaches past the year 294000, while a count of nanoseconds in 64
        // bits ends in the year 2262. The server therefore accepts the value and the reader can't
        // store it. The first column is a plain integer, yet the whole frame must be invalid and
        // the message must name the second column.
        const RelationalRead r = read_relational(pg(QStringLiteral("SELECT 1 AS fine, '294270-01-01 00:00:00'::timestamp AS ides")));
        QVERIFY(r.op_result.error);
        QVERIFY(!r.df.is_valid());
        QVERIFY2(r.op_result.msg.value_or(QString()).startsWith(QStringLiteral("Column ides could not be stored")),
                 qPrintable(all_texts(r.op_result)));
    }

    // A limit of -1 means no limit here: the same query over 100 numbers gives 7 rows with 7 and
    // all 100 with -1.
    void limit_and_trailing_semicolon_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("rows");
        QTest::newRow("limit 7") << "SELECT g FROM generate_series(1, 100) g ORDER BY g" << qint64(7) << qint64(7);
        QTest::newRow("all rows") << "SELECT g FROM generate_series(1, 100) g ORDER BY g" << qint64(-1) << qint64(100);
        QTest::newRow("trailing semicolon") << "SELECT g FROM generate_series(1, 100) g ORDER BY g ;  " << qint64(3) << qint64(3);
        // A query may end in a line comment. Anything put after it on the same line, such as a
        // limit or a closing bracket, would become part of the comment.
        QTest::newRow("trailing comment") << "SELECT g FROM generate_series(1, 100) g ORDER BY g -- first ones" << qint64(2)
                                          << qint64(2);
        // The semicolon stands inside a string, so it ends no statement and the query must not be
        // refused as several.
        QTest::newRow("semicolon in a string") << "SELECT ';' AS g" << qint64(-1) << qint64(1);
        // In an E string a backslash before a quote keeps the string open, so the semicolon is
        // still inside it. In a$x$ the dollar signs belong to the name and open no dollar-quoted
        // string. A scanner that misses either would split or misread a valid single statement.
        QTest::newRow("escape string and a dollar in a name") << "SELECT E'\\';' AS g, 1 AS a$x$" << qint64(-1) << qint64(1);
    }

    void limit_and_trailing_semicolon() {
        QFETCH(QString, query);
        QFETCH(qint64, limit);
        QFETCH(qint64, rows);
        RelationalReadOptions o;
        o.limit = limit;
        const RelationalRead r = read_relational(pg(query), o);
        QVERIFY2(r.op_result.success, qPrintable(all_texts(r.op_result)));
        QCOMPARE(r.df.row_count(), rows);
        // With int64 the column holds the numbers counted from 1, so row i must be i + 1: this
        // shows that the limit kept the first rows in their order. The rows that select a string
        // have an object column and skip it.
        if (r.df.dtype_name(0) == QLatin1String("int64"))
            for (qint64 i = 0; i < rows; ++i) QCOMPARE(r.df.value(i, 0).as_int(), i + 1);
    }

    // There are two messages for writes. Statements that don't begin with SELECT or WITH get the
    // one that names both words. A WITH that deletes, or a SELECT that calls setval, begins with
    // an allowed word, so it gets the shorter message.
    void writes_and_several_statements_refused_data() {
        QTest::addColumn<bool>("on_sqlite");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");
        const QString reads = QStringLiteral("Only a query that reads data (SELECT or WITH) can be run here; nothing was changed.");
        const QString one = QStringLiteral("Only one statement can be run as a query.");
        QTest::newRow("pg delete") << false << "DELETE FROM items" << reads;
        QTest::newRow("pg insert") << false << "insert into items values (9, 'z')" << reads;
        QTest::newRow("pg update") << false << "  UPDATE items SET n = 0;" << reads;
        QTest::newRow("pg data-modifying with") << false << "WITH d AS (DELETE FROM items RETURNING *) SELECT * FROM d"
                                                << "Only a query that reads data can be run here; nothing was changed.";
        // By its text this is a plain SELECT; the change happens inside the function. Reading the
        // first word of the query is therefore not enough to refuse it.
        QTest::newRow("pg write in a function") << false << "SELECT setval('s', 5)"
                                                << "Only a query that reads data can be run here; nothing was changed.";
        QTest::newRow("pg two statements") << false << "SELECT 1; DELETE FROM items" << one;
        QTest::newRow("pg two selects") << false << "select n from items; select 1;" << one;
        QTest::newRow("sqlite delete") << true << "DELETE FROM items" << reads;
        QTest::newRow("sqlite two statements") << true << "SELECT 1; DELETE FROM items;" << one;
        // SQLite does not allow a DELETE inside a WITH clause, so this row expects SQLite's own
        // syntax error from preparing the query instead of one of the two messages about reading.
        QTest::newRow("sqlite data-modifying with") << true << "WITH d AS (DELETE FROM items RETURNING *) SELECT * FROM d"
                                                    << "The query could not be prepared: near \"DELETE\": syntax error";
        QTest::newRow("sqlite pragma") << true << "PRAGMA journal_mode=DELETE" << reads;
    }

    // Each row must give an error, an invalid frame and the exact message, and must leave three
    // rows in the table of the database it was aimed at.
    void writes_and_several_statements_refused() {
        QFETCH(bool, on_sqlite);
        QFETCH(QString, query);
        QFETCH(QString, message);
        const RelationalRead r = read_relational(on_sqlite ? sqlite(query) : pg(query));
        QVERIFY(r.op_result.error);
        QVERIFY(!r.df.is_valid());
        QCOMPARE(r.op_result.msg.value_or(QString()), message);
        // What the database itself said goes with every refusal it made (several statements are ours to refuse).
        if (!message.startsWith(QLatin1String("Only one statement")))
            QVERIFY2(!r.op_result.details.value_or(QString()).trimmed().isEmpty(), qPrintable(all_texts(r.op_result)));
        // Picks the two plain DELETE rows, one for each database. The rows with a semicolon are
        // refused for having several statements, and the row starting with WITH fails in its own
        // way, so neither is held to this text.
        if (query.contains(QLatin1String("DELETE FROM items")) && !query.startsWith(QLatin1String("WITH")) && !query.contains(u';'))
            QVERIFY2(r.op_result.details->contains(QLatin1String("syntax error")), qPrintable(all_texts(r.op_result)));
        if (on_sqlite) QCOMPARE(sqlite_count(), qint64(3));
        else QCOMPARE(m_pg->scalar(QStringLiteral("SELECT count(*) FROM items")).toLongLong(), qint64(3));
    }

    void sqlite_reads_a_file_read_only() {
        // SQLite has no boolean storage: ok holds 1, 0 and 1, and it reads as bool in a column
        // declared BOOLEAN. The query ends in a semicolon, which must be accepted here as it is
        // for PostgreSQL.
        const RelationalRead r = read_relational(sqlite(QStringLiteral("SELECT n, price, label, ok FROM items;")));
        QVERIFY2(r.op_result.success, qPrintable(all_texts(r.op_result)));
        QCOMPARE(vnt_test::dump(r.df), QStringLiteral("n:float64 | price:float64 | label:object | ok:bool\n"
                                                      "1.0 | 2.5 | x | True\n"
                                                      "2.0 | NA | y | False\n"
                                                      "NA | 4.0 | NA | True"));
        // Opened read-only: a missing file is an error, not a new empty database.
        RelationalConnConf missing = sqlite(QStringLiteral("SELECT 1"));
        missing.database = m_tmp.filePath(QStringLiteral("nothing.sqlite"));
        const RelationalRead m = read_relational(missing);
        QVERIFY(m.op_result.error);
        QVERIFY(m.op_result.msg->startsWith(QStringLiteral("Could not connect to the SQLite database")));
        QVERIFY(!QFile::exists(missing.database));
    }

    void missing_driver_data() {
        QTest::addColumn<VNTConn>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("driver not installed") << VNTConn::ORACLE << "ModuleNotFoundError: no driver for Oracle on this Ruzid Ivedur";
        QTest::newRow("no connector") << VNTConn::TRINO << "ModuleNotFoundError: connector Trino is not available";
    }

    // read_relational reports the missing driver in its result, as one message with the code
    // NOT_CONFIGURED, while the worker's functions throw. The test holds both ways to the same
    // text, so changing the wording in one place only makes it fail.
    void missing_driver() {
        QFETCH(VNTConn, kind);
        QFETCH(QString, text);
        // The Oracle row depends on Qt having no QOCI driver; with one installed the read would
        // get past the point tested here.
        QVERIFY2(!QSqlDatabase::isDriverAvailable(QStringLiteral("QOCI")), "this test needs a machine without Qt's Oracle driver");
        RelationalConnConf c(kind);
        c.host = QStringLiteral("db.example");
        c.database = QStringLiteral("sales");
        c.sql_query = QStringLiteral("SELECT 1");
        const RelationalRead r = read_relational(c);
        QVERIFY(r.op_result.error);
        QCOMPARE(r.op_result.msgs, QStringList{text});
        QCOMPARE(r.op_result.error_code, std::optional(OPResultErrorCode::NOT_CONFIGURED));
        // Listing and previewing on a worker say the same.
        for (const auto& call : std::vector<std::function<void()>>{[&] { worker_sources::list(&c, QString(), 100, std::nullopt); },
                                                                   [&] { worker_sources::preview(c); }}) {
            // error_of runs the call and hands back what it threw, or nothing, so a call that
            // wrongly succeeds fails at the next check.
            const auto e = error_of(call);
            QVERIFY(e);
            QCOMPARE(e->kind(), ErrorKind::ModuleNotFoundError);
            QCOMPARE(QString::fromUtf8(e->what()), text);
        }
    }

    // The server's own statement time-out stops a long query.
    void statement_timeout_of_the_server() {
        RelationalReadOptions o;
        // One second against a sleep of five: the query can only end with this message if the
        // server cancels it, since left alone it would succeed.
        o.statement_timeout = std::chrono::seconds(1);
        const RelationalRead r = read_relational(pg(QStringLiteral("SELECT pg_sleep(5) AS slept")), o);
        QVERIFY(r.op_result.error);
        QCOMPARE(r.op_result.msg.value_or(QString()), QStringLiteral("The query failed: canceling statement due to statement timeout"));
        QVERIFY2(r.op_result.details->contains(QLatin1String("statement timeout")), qPrintable(all_texts(r.op_result)));
    }

    // A role that can get round a read-only transaction: every read succeeds with a warning naming each way
    // round, the second read in this process as well as the first; a role with none reads without one. The
    // session is read-only even when the connection's own options ask otherwise. Ending the other sessions of
    // one's own user is open to every role pg_terminate_backend runs for: the rows take that right from the
    // public and give it where the row says; alone it changes no data and warns of nothing, beside another way
    // round it is named too. A way round is named only when the role can take it: where the row has a probe,
    // the role runs it (%1: a connection string of its own) and it runs exactly when the warning names it.
    void pg_roles_that_read_only_cannot_hold_data() {
        // Each row needs a role name of its own, also for helper roles such as vnt_admin. The
        // clean-up after a row removes the dblink extension and the vnt_ext schema but no roles,
        // so a repeated name would make CREATE ROLE fail.
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("grants");
        QTest::addColumn<QString>("risk");  // what the warning says the role can do; empty: no warning
        QTest::addColumn<QStringList>("probe");
        // PostgreSQL tells functions apart by their argument types, so GRANT and REVOKE have to
        // name the full signature. The %1 is filled in with the role by the rows that use it.
        const QString own = QStringLiteral("GRANT EXECUTE ON FUNCTION pg_terminate_backend(integer, bigint) TO %1");
        const QString dblink = QStringLiteral("can use dblink, whose connections are not read-only");
        // This reaches only functions that exist when it runs. In a row's grants it must come
        // after CREATE EXTENSION and before any single function is given back.
        const QString revoke = QStringLiteral("REVOKE EXECUTE ON ALL FUNCTIONS IN SCHEMA public FROM PUBLIC");
        const QStringList select = {QStringLiteral("SELECT * FROM dblink('%1', 'SELECT 1') AS t(x int)")};
        QTest::newRow("plain role") << "vnt_plain" << QStringList{} << "" << QStringList{};
        QTest::newRow("plain role that may end its own user's sessions") << "vnt_own" << QStringList{own.arg("vnt_own")} << ""
                                                                         << QStringList{};
        QTest::newRow("superuser") << "vnt_super" << QStringList{"ALTER ROLE vnt_super SUPERUSER"} << "is a superuser" << QStringList{};
        // vnt_admin can't log in itself, but a member may switch to it. Reloading the server's
        // configuration is normally kept for superusers, so the second statement of the probe
        // succeeds only if SET ROLE really gave that power.
        QTest::newRow("member of a superuser")
            << "vnt_to_super" << QStringList{"CREATE ROLE vnt_admin SUPERUSER NOLOGIN", "GRANT vnt_admin TO vnt_to_super"}
            << "may become a superuser with SET ROLE" << QStringList{"SET ROLE vnt_admin", "SELECT pg_reload_conf()"};
        QTest::newRow("signals other sessions") << "vnt_signal" << QStringList{"GRANT pg_signal_backend TO vnt_signal"}
                                                << "may end other sessions" << QStringList{};
        QTest::newRow("server files") << "vnt_files"
                                      << QStringList{"GRANT pg_write_server_files TO vnt_files", "GRANT pg_read_server_files TO vnt_files"}
                                      << "may write files on the database server and may read files on the database server" << QStringList{};
        // The right sits two steps away: the tested role belongs to vnt_files_holder, which
        // belongs to pg_read_server_files but does not inherit from it. The role has no such right
        // until it runs SET ROLE, so a check of inherited rights alone would miss this row.
        QTest::newRow("server files through a role that does not inherit")
            << "vnt_files_set" << QStringList{"CREATE ROLE vnt_files_holder NOINHERIT", "GRANT pg_read_server_files TO vnt_files_holder",
                                              "GRANT vnt_files_holder TO vnt_files_set"}
            << "may read files on the database server"
            << QStringList{"SET ROLE pg_read_server_files", "CREATE TEMP TABLE vnt_probe (line text)", "COPY vnt_probe FROM '/etc/hostname'"};
        QTest::newRow("dblink installed") << "vnt_dblink" << QStringList{"CREATE EXTENSION dblink"} << dblink << select;
        QTest::newRow("dblink refused to the public")
            << "vnt_dblink_refused" << QStringList{"CREATE EXTENSION dblink", revoke} << "" << select;
        QTest::newRow("dblink_exec alone given back")
            << "vnt_dblink_exec" << QStringList{"CREATE EXTENSION dblink", revoke, "GRANT EXECUTE ON FUNCTION dblink_exec(text, text) TO vnt_dblink_exec"}
            << dblink << QStringList{"SELECT dblink_exec('%1', 'SET application_name = vnt_probe')"};
        // Neither function is enough alone: the first opens a connection named vnt and the second
        // sends a query over it. With both given back the role can get out, so the warning is due.
        QTest::newRow("dblink_connect and dblink_send_query given back")
            << "vnt_dblink_send"
            << QStringList{"CREATE EXTENSION dblink", revoke, "GRANT EXECUTE ON FUNCTION dblink_connect(text, text) TO vnt_dblink_send",
                           "GRANT EXECUTE ON FUNCTION dblink_send_query(text, text) TO vnt_dblink_send"}
            << dblink << QStringList{"SELECT dblink_connect('vnt', '%1')", "SELECT dblink_send_query('vnt', 'SELECT 1')"};
        // The counterpart of the row before: a role that may send but not connect has nothing to
        // send over. No warning is expected, and the probe has to be refused at the connecting
        // step.
        QTest::newRow("dblink_send_query without a way to connect")
            << "vnt_dblink_noconn" << QStringList{"CREATE EXTENSION dblink", revoke, "GRANT EXECUTE ON FUNCTION dblink_send_query(text, text) TO vnt_dblink_noconn"}
            << "" << QStringList{"SELECT dblink_connect('vnt', '%1')"};
        // The role may execute the functions, since that is open to the public by default, but it
        // has no USAGE on the schema that holds them. Both rights are needed, so there must be no
        // warning; the next row adds USAGE and expects one.
        QTest::newRow("dblink in a schema the role may not use")
            << "vnt_dblink_schema" << QStringList{"CREATE SCHEMA vnt_ext", "CREATE EXTENSION dblink SCHEMA vnt_ext"} << ""
            << QStringList{"SELECT * FROM vnt_ext.dblink('%1', 'SELECT 1') AS t(x int)"};
        QTest::newRow("dblink in a schema the role may use")
            << "vnt_dblink_usage"
            << QStringList{"CREATE SCHEMA vnt_ext", "CREATE EXTENSION dblink SCHEMA vnt_ext", "GRANT USAGE ON SCHEMA vnt_ext TO vnt_dblink_usage"}
            << dblink << QStringList{"SELECT * FROM vnt_ext.dblink('%1', 'SELECT 1') AS t(x int)"};
        QTest::newRow("dblink, and its own sessions as every role by default")
            << "vnt_dblink_own" << QStringList{"CREATE EXTENSION dblink", "GRANT EXECUTE ON FUNCTION pg_terminate_backend(integer, bigint) TO PUBLIC"}
            << "may end the other sessions of its own user with pg_terminate_backend and " + dblink << QStringList{};
        // Ending one's own sessions is left as the only way, now through PUBLIC instead of a grant
        // to the role. It must stay silent, and the probe shows that dblink really is refused.
        QTest::newRow("dblink refused, and its own sessions as every role by default")
            << "vnt_dblink_refused_own"
            << QStringList{"CREATE EXTENSION dblink", revoke, "GRANT EXECUTE ON FUNCTION pg_terminate_backend(integer, bigint) TO PUBLIC"} << ""
            << select;
        // Three ways at once check how the sentence is put together: a comma between the first two
        // and the word and before the last.
        QTest::newRow("every door named")
            << "vnt_doors" << QStringList{"GRANT pg_read_server_files TO vnt_doors", "CREATE EXTENSION dblink", own.arg("vnt_doors")}
            << "may read files on the database server, may end the other sessions of its own user with pg_terminate_backend and " + dblink
            << QStringList{};
    }
    void pg_roles_that_read_only_cannot_hold() {
        QFETCH(QString, role);
        QFETCH(QStringList, grants);
        QFETCH(QString, risk);
        QFETCH(QStringList, probe);
        // Without braces a UUID has only hex digits and hyphens, so the password can stand in the
        // SQL literal and in the unquoted connection string below without any escaping.
        const QString password = QStringLiteral("pw-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QCOMPARE(m_pg->exec({QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password),
                             QStringLiteral("GRANT SELECT ON items TO %1").arg(role),
                             QStringLiteral("REVOKE EXECUTE ON FUNCTION pg_terminate_backend(integer, bigint) FROM PUBLIC")}),
                 QString());
        // Runs on every way out from here on, also when a failed check returns early. It is set up
        // before the row's grants so that a half-applied list is cleaned as well; otherwise the
        // next CREATE EXTENSION dblink would fail and later rows would start with the wrong
        // rights.
        const auto drop = qScopeGuard([&] {
            m_pg->exec({QStringLiteral("DROP EXTENSION IF EXISTS dblink"), QStringLiteral("DROP SCHEMA IF EXISTS vnt_ext CASCADE"),
                        QStringLiteral("GRANT EXECUTE ON FUNCTION pg_terminate_backend(integer, bigint) TO PUBLIC")});
        });
        QCOMPARE(m_pg->exec(grants), QString());
        // One query answers two questions: whether the session's default is read-only, and whether
        // the role could really read the table.
        RelationalConnConf c = pg(QStringLiteral("SELECT current_setting('default_transaction_read_only') AS ro, count(*) AS n FROM items"));
        c.user = role;
        c.password = password;
        // Asks the server for the opposite of what the reader must enforce. The first column still
        // has to say on, so the reader's setting must win over the user's options.
        c.options = QStringLiteral("options='-c default_transaction_read_only=off'");
        for (int read = 0; read < 2; ++read) {
            const RelationalRead r = read_relational(c);
            QVERIFY2(r.op_result.success, qPrintable(all_texts(r.op_result)));
            QCOMPARE(column_texts(r.df, 0), QStringList{"on"});
            QCOMPARE(column_texts(r.df, 1), QStringList{"3"});
            if (risk.isEmpty()) {
                QVERIFY(!r.op_result.warning);
                QCOMPARE(r.op_result.msgs, QStringList());
            } else {
                QVERIFY(r.op_result.warning);
                // Compares the whole list, so the warning must be there exactly once and with the
                // ways round in this wording and order, on the second read too.
                QCOMPARE(r.op_result.msgs,
                         QStringList{QStringLiteral("Read-only cannot be enforced for the database user %1: it %2, so a query could still "
                                                    "change data or the server. Use a database user that may only read.")
                                         .arg(role, risk)});
            }
        }
        if (probe.isEmpty()) return;
        // The role's own session, outside any read-only transaction of ours.
        const QString conninfo = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5")
                                     .arg(m_pg->host(), QString::number(m_pg->port()), m_pg->database(), role, password);
        QString failure;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("probe"));
            db.setHostName(m_pg->host());
            db.setPort(m_pg->port());
            db.setDatabaseName(m_pg->database());
            db.setUserName(role);
            db.setPassword(password);
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            // The statements share one session because later ones build on earlier ones: a SET
            // ROLE, a temporary table and a named dblink connection all last only as long as it
            // does. The first failure ends the loop and is kept as the result.
            for (const QString& statement : probe) {
                QSqlQuery q(db);
                // Only statements with a place for it get the connection string; QString::arg logs
                // a warning when there is no marker to replace.
                if (!q.exec(statement.contains(QLatin1String("%1")) ? statement.arg(conninfo) : statement)) {
                    failure = q.lastError().databaseText();
                    break;
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
        // Ties the warning to what the role can do. Where none was expected the probe must fail
        // for lack of permission, not for some other error such as a misspelt function; where one
        // was expected each statement must succeed.
        if (risk.isEmpty())
            QVERIFY2(failure.contains(QLatin1String("permission denied")), qPrintable(failure));
        else
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void list_tables_data() {
        QTest::addColumn<bool>("on_sqlite");
        QTest::addColumn<QStringList>("names");
        // Tables come before views, so items is listed ahead of big_items although the alphabet
        // would turn them round. The sequence s must not appear at all.
        QTest::newRow("postgresql") << false << QStringList{"items", "big_items"};
        QTest::newRow("sqlite") << true << QStringList{"items"};
    }

    // Tables then views, as records, paged.
    void list_tables() {
        QFETCH(bool, on_sqlite);
        QFETCH(QStringList, names);
        const RelationalConnConf c = on_sqlite ? sqlite() : pg();
        QStringList listed;
        std::optional<QString> token;
        int pages = 0;
        // A page size of 1 forces paging: for PostgreSQL the first call gives items and a token,
        // and the second, with that token, gives big_items. The loop ends when no token comes
        // back, or after ten pages, so a token that never runs out makes the comparison fail
        // instead of hanging the suite.
        do {
            const worker_sources::Listing page = worker_sources::list(&c, QString(), 1, token);
            QVERIFY(page.meta_list.size() <= 1);
            for (const ObjectStorageMeta& m : page.meta_list) {
                QVERIFY(!m.is_folder);
                QCOMPARE(m.key, m.name);
                listed << m.name;
            }
            token = page.next_token;
        } while (token && ++pages < 10);
        QCOMPARE(listed, names);
        // The namespace has to be written out because this slot has the same name and would hide
        // the function.
        QCOMPARE(vantoracore::list_tables(c).names, names);
    }

    void preview_of_a_query_data() {
        QTest::addColumn<bool>("on_sqlite");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("csv");
        QTest::addColumn<int>("rows");
        QTest::newRow("pg rows") << false << "SELECT n, label FROM items ORDER BY n;" << "n,label\n1,a\n2,b\n3,c\n" << 3;
        QTest::newRow("pg header only") << false << "SELECT n, label FROM items WHERE n > 10" << "n,label\n" << 0;
        // The second row's plain zeros take the types of the first, so each column has a negative
        // and a positive zero, and the CSV must keep them apart.
        QTest::newRow("pg negative zero") << false << "SELECT v, r FROM (VALUES ('-0'::float8, '-0'::real), (0, 0)) t(v, r)"
                                          << "v,r\n-0.0,-0.0\n0.0,0.0\n" << 2;
        QTest::newRow("pg view") << false << "SELECT label FROM big_items ORDER BY label" << "label\nb\nc\n" << 2;
        QTest::newRow("sqlite rows") << true << "SELECT n, label FROM items WHERE n IS NOT NULL ORDER BY n" << "n,label\n1,x\n2,y\n" << 2;
        // In SQLite a condition of 0 is false, so the query has columns but no rows. The header
        // must still be written.
        QTest::newRow("sqlite header only") << true << "SELECT n, label FROM items WHERE 0" << "n,label\n" << 0;
    }

    // CSV with its header line always, and the counts.
    void preview_of_a_query() {
        QFETCH(bool, on_sqlite);
        QFETCH(QString, query);
        QFETCH(QString, csv);
        QFETCH(int, rows);
        const worker_sources::Preview p = worker_sources::preview(on_sqlite ? sqlite(query) : pg(query));
        QCOMPARE(p.csv_str, csv);
        QCOMPARE(p.selection_stats.value(QStringLiteral("rows")).toInt(), rows);
        // The number of columns is worked out from the CSV's first line as commas plus one:
        // n,label has one comma and so two columns. This holds as long as no column name in the
        // rows above contains a comma.
        QCOMPARE(p.selection_stats.value(QStringLiteral("columns")).toInt(), int(csv.section(u'\n', 0, 0).count(u',') + 1));
    }

    // At most 1000 rows of a larger result.
    void preview_keeps_the_first_thousand_rows() {
        const worker_sources::Preview p = worker_sources::preview(pg(QStringLiteral("SELECT g FROM generate_series(1, 1500) g ORDER BY g")));
        QCOMPARE(p.selection_stats.value(QStringLiteral("rows")).toInt(), 1000);
        const QStringList lines = p.csv_str.split(u'\n', Qt::SkipEmptyParts);
        // One header line and 1000 rows. SkipEmptyParts drops the empty piece after the last line
        // break, which would otherwise make it 1002. The last line being 1000, out of 1500, shows
        // that the first rows were kept.
        QCOMPARE(lines.size(), 1001);
        QCOMPARE(lines.first(), QStringLiteral("g"));
        QCOMPARE(lines.last(), QStringLiteral("1000"));
    }

    // Databases have no folders and no keys to delete.
    void folders_and_deletes_refused() {
        const RelationalConnConf c = pg();
        const auto folder = error_of([&] { worker_sources::create_folder(&c, QStringLiteral("x")); });
        QVERIFY(folder);
        QCOMPARE(folder->kind(), ErrorKind::ValueError);
        // The key names a table that exists, so the error can't come from a missing name, and the
        // count at the end shows that items was not touched.
        const auto deleted = error_of([&] { worker_sources::delete_keys(&c, {QStringLiteral("items")}, true); });
        QVERIFY(deleted);
        QCOMPARE(deleted->kind(), ErrorKind::ValueError);
        QCOMPARE(m_pg->scalar(QStringLiteral("SELECT count(*) FROM items")).toLongLong(), qint64(3));
    }

    void bad_password_in_our_words() {
        const QString wrong = QStringLiteral("Wr0ng-Secret-7781");
        RelationalConnConf c = pg(QStringLiteral("SELECT 1"));
        c.password = wrong;
        // Marks the log right before the failing read, so the searches below see only what this
        // attempt wrote.
        m_log.mark();
        const RelationalRead r = read_relational(c);
        QVERIFY(r.op_result.error);
        QCOMPARE(r.op_result.msg.value_or(QString()),
                 QStringLiteral("Could not connect to the PostgreSQL database: check the server, database, user and password."));
        QVERIFY(r.op_result.details->contains(QStringLiteral("password authentication failed")));
        QVERIFY(!all_texts(r.op_result).contains(wrong));
        const QString logged = m_log.since_mark();
        // Has to hold before the two checks after it mean anything: an empty log would contain no
        // password either.
        QVERIFY(logged.contains(QStringLiteral("Could not connect")));
        QVERIFY(!logged.contains(wrong));
        QVERIFY(!logged.contains(m_pg->password()));
    }

    void save_to_table_with_a_quote() {
        // The column c"d needs the same quoting as the table name, and its empty second value has
        // to travel as a null. The when column checks that times survive the way to the server and
        // back.
        const DataFrame df = DataFrame::from_csv_text(QStringLiteral("id,c\"d,when\n1,x,2023-01-02 03:04:05\n2,,2024-05-06 07:08:09\n"));
        QCOMPARE(df.row_count(), qint64(2));
        RelationalWriteOptions o;
        o.table_name = QStringLiteral("a\"b");

        // The fixture's own user would be able to create the table, so the refusal can only come
        // from this flag.
        o.can_write = false;
        OPResult refused = save_frame_to_table(pg(), df, o);
        QVERIFY(refused.error);
        QVERIFY(!m_pg->scalar(QStringLiteral("SELECT to_regclass('\"a\"\"b\"') IS NULL")).isNull());
        // to_regclass gives NULL instead of an error for a table that does not exist. The name is
        // written as an SQL identifier, where the quote inside a"b is doubled, so true here means
        // that the refused save created nothing.
        QCOMPARE(m_pg->scalar(QStringLiteral("SELECT to_regclass('\"a\"\"b\"') IS NULL")).toBool(), true);

        o.can_write = true;
        const OPResult saved = save_frame_to_table(pg(), df, o);
        QVERIFY2(saved.success, qPrintable(all_texts(saved)));
        // Without ORDER BY a table promises no row order. The two dumps hold column names, types
        // and values, so being equal means that the round trip changed none of them.
        const RelationalRead back = read_relational(pg(QStringLiteral("SELECT * FROM \"a\"\"b\" ORDER BY id")));
        QVERIFY2(back.op_result.success, qPrintable(all_texts(back.op_result)));
        QCOMPARE(vnt_test::dump(back.df), vnt_test::dump(df));

        // Saving again to the same name fails and leaves the table as it was; appending adds the rows.
        const OPResult again = save_frame_to_table(pg(), df, o);
        // The options are the same as for the first save, so without a choice for if_exists an
        // existing table is an error. The count stays at 2, and after the append it is 2 + 2 = 4.
        QVERIFY(again.error);
        QCOMPARE(m_pg->scalar(QStringLiteral("SELECT count(*) FROM \"a\"\"b\"")).toLongLong(), qint64(2));
        o.if_exists = IfTableExists::Append;
        QVERIFY(save_frame_to_table(pg(), df, o).success);
        QCOMPARE(m_pg->scalar(QStringLiteral("SELECT count(*) FROM \"a\"\"b\"")).toLongLong(), qint64(4));
    }

    void save_refuses_names_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << "Please enter a table name.";
        // This name starts with a quote, as if the user had quoted it already. It is refused for
        // that first character, and the items count in the test shows that the DROP inside it
        // never ran.
        QTest::newRow("quoted already") << "\"x\"; DROP TABLE items; --\"" << "A table name cannot start with a quote or a bracket.";
        QTest::newRow("dot") << "public.items" << "A table name cannot contain a dot; the schema has its own field.";
        QTest::newRow("control") << "a\nb" << "A table name cannot contain control characters.";
    }

    void save_refuses_names() {
        QFETCH(QString, table);
        QFETCH(QString, message);
        RelationalWriteOptions o;
        o.table_name = table;
        // Writing is allowed and the frame is valid, so the table name is the only thing left to
        // refuse.
        o.can_write = true;
        const OPResult r = save_frame_to_table(pg(), DataFrame::from_csv_text(QStringLiteral("n\n1\n")), o);
        QVERIFY(r.error);
        QCOMPARE(r.msg.value_or(QString()), message);
        QCOMPARE(m_pg->scalar(QStringLiteral("SELECT count(*) FROM items")).toLongLong(), qint64(3));
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so its .moc file has to be included after
// the class, or the program would not link.
VNT_TEST_MAIN(TestCoreRelational)
#include "test_core_relational.moc"
