/*
 * Brings up a private database server while the object is constructed, gives tests three ways to
 * query it, and tears it down with the object. start() returns its failure as text instead of
 * throwing, so a suite must see an empty error() before it relies on the other calls. Each exec()
 * or scalar() opens its own named Qt connection and removes it again, while psql_text() goes
 * through the psql program. Server programs run through command(), which decides once per fixture,
 * from m_as_postgres, whether they need another user.
 */
#pragma once
#include "test_bounds.h"
// A throw-away PostgreSQL server on 127.0.0.1 for one suite: initdb into a fresh /tmp folder, a free port,
// password sign-in (scram-sha-256). Stopped and removed in the destructor; no process outlives it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTcpServer>
#include <QThread>
#include <QUuid>
#include <QElapsedTimer>

#include <csignal>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vnt_test {

class PgFixture {
public:
    // initdb creates this role as the cluster's superuser, and open() and psql_text() sign in as
    // it.
    static constexpr const char* kUser = "vnt_test";

    // Because a failed start() does not throw, the destructor still runs and clears whatever had
    // been set up by then.
    PgFixture() { m_error = start(); }
    ~PgFixture() { stop(); }
    // A copy would stop the same server and delete the same folder a second time.
    PgFixture(const PgFixture&) = delete;
    PgFixture& operator=(const PgFixture&) = delete;

    // Empty when the server runs; else why it does not.
    const QString& error() const { return m_error; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString user() const { return QString::fromLatin1(kUser); }
    QString password() const { return m_password; }
    QString database() const { return QStringLiteral("postgres"); }

    // Runs statements as the server's owner; the first failure's text, empty on success.
    QString exec(const QStringList& statements) const {
        // A fresh name for each call, since addDatabase() replaces an existing connection of the
        // same name.
        const QString name = QStringLiteral("pg_fixture_%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QString failure;
        {
            // The handle and the query live in this inner block because removeDatabase() needs
            // every user of the connection gone first; otherwise Qt warns that it is still in use.
            QSqlDatabase db = open(name);
            if (!db.isOpen()) failure = db.lastError().text();
            for (const QString& s : statements) {
                // Also stops before the first statement when the connection failed. There is no
                // surrounding transaction: if the second of three plain statements fails, the
                // first stays applied and the third is never sent.
                if (!failure.isEmpty()) break;
                QSqlQuery q(db);
                if (!q.exec(s)) failure = q.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return failure;
    }

    // The single value of a query run as the owner (e.g. a row count); invalid on failure.
    QVariant scalar(const QString& query) const {
        const QString name = QStringLiteral("pg_fixture_%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVariant out;
        {
            QSqlDatabase db = open(name);
            QSqlQuery q(db);
            // A query that returns no row also leaves `out` invalid, so the caller cannot tell
            // that from a failure.
            if (db.isOpen() && q.exec(query) && q.next()) out = q.value(0);
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    }

    // What psql prints for a query (unaligned, no headers, times in UTC): the server's own text of each value,
    // one row a line. Empty with the reason in `error` when psql could not run it.
    QString psql_text(const QString& query, QString* error = nullptr) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Passed in the environment so that psql neither prompts for it nor shows it among its
        // arguments.
        env.insert(QStringLiteral("PGPASSWORD"), m_password);
        env.insert(QStringLiteral("PGTZ"), QStringLiteral("UTC"));
        QString psql = find_bin(QStringLiteral("psql"));
        if (psql.isEmpty()) psql = QStringLiteral("/usr/bin/psql");
        // -X skips any psqlrc file, which could otherwise change the output format on some
        // machines.
        const vnt_test::Run p = vnt_test::run_process(psql, {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                       QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), host(),
                       QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"), user(),
                       QStringLiteral("-d"), database(), QStringLiteral("-c"), query}, vnt_test::ms(30000), {.env = env});
        if (!p.ok()) {
            if (error) *error = p.failure();
            return {};
        }
        QString out = QString::fromUtf8(p.out);
        // Drops just the newline that ends the last row. Rows "1" and "" print as "1\n\n" and come
        // back as "1\n", so the empty last row is still visible.
        if (out.endsWith(u'\n')) out.chop(1);
        return out;
    }

private:
    // Returns the handle even when the connection failed, so callers check isOpen() and must
    // remove the name in either case.
    QSqlDatabase open(const QString& name) const {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(host());
        db.setPort(m_port);
        db.setDatabaseName(database());
        db.setUserName(user());
        db.setPassword(m_password);
        db.setConnectOptions(QStringLiteral("connect_timeout=2"));
        db.open();
        return db;
    }

    static QString find_bin(const QString& name) {
        QDir root(QStringLiteral("/usr/lib/postgresql"));
        // Reverse name order tries 16 before 14; a version folder that lacks the wanted program is
        // passed over.
        const QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        for (const QString& v : versions) {
            const QString p = root.filePath(v + QStringLiteral("/bin/") + name);
            if (QFileInfo(p).isExecutable()) return p;
        }
        return {};
    }

    // As root the server runs as the postgres user (it refuses root); otherwise as ourselves.
    void command(const QString& program, const QStringList& args, QString& program_out, QStringList& args_out) const {
        if (m_as_postgres) {
            program_out = QStringLiteral("/usr/sbin/runuser");
            // The "--" ends runuser's own options, so flags such as -D reach the program.
            args_out = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args;
        } else {
            program_out = program;
            args_out = args;
        }
    }

    // `timeout_ms` is stretched by the load factor.
    QString run(const QString& program, const QStringList& args, int timeout_ms = 60000) const {
        QString p;
        QStringList a;
        command(program, args, p, a);
        // With the channels merged, what the program wrote to stderr is part of the failure text
        // below.
        const vnt_test::Run proc = vnt_test::run_process(p, a, vnt_test::ms(timeout_ms), {.channels = QProcess::MergedChannels});
        if (!proc.words.isEmpty()) return proc.words;
        if (proc.exit_code != 0)
            return QStringLiteral("%1 failed: %2").arg(QFileInfo(program).fileName(), QString::fromLocal8Bit(proc.out).trimmed());
        return {};
    }

    // Returns an empty string once a sign-in has worked, otherwise the reason. m_dir and m_server
    // are set as soon as they exist, so stop() can clean up after a return at any step.
    QString start() {
        const QString initdb = find_bin(QStringLiteral("initdb"));
        const QString postgres = find_bin(QStringLiteral("postgres"));
        m_pg_ctl = find_bin(QStringLiteral("pg_ctl"));
        if (initdb.isEmpty() || postgres.isEmpty() || m_pg_ctl.isEmpty())
            return QStringLiteral("PostgreSQL server binaries not found under /usr/lib/postgresql (package postgresql)");
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return QStringLiteral("Qt's PostgreSQL driver is missing (package libqt6sql6-psql)");

        // mkdtemp() writes the real name over the X's, so `tmpl` is the folder's path from then
        // on. The folder is open to its owner alone.
        char tmpl[] = "/tmp/vnt-pg-XXXXXX";
        if (!::mkdtemp(tmpl)) return QStringLiteral("mkdtemp failed");
        m_dir = QString::fromLocal8Bit(tmpl);
        m_password = QUuid::createUuid().toString(QUuid::Id128);
        const QString pwfile = m_dir + QStringLiteral("/pw");
        {
            QFile f(pwfile);
            if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write the password file");
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            f.write(m_password.toUtf8() + '\n');
        }
        m_as_postgres = ::geteuid() == 0;
        if (m_as_postgres) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw) return QStringLiteral("running as root, but there is no postgres user to run the server");
            // Both need the new owner: without the folder postgres could not enter it, and without
            // the file initdb could not read the password.
            if (::chown(tmpl, pw->pw_uid, pw->pw_gid) != 0 || ::chown(pwfile.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0)
                return QStringLiteral("cannot hand the folder to the postgres user");
        }
        const QString data = m_dir + QStringLiteral("/data");
        if (QString e = run(initdb, {QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(kUser),
                                     QStringLiteral("--pwfile=") + pwfile, QStringLiteral("-A"), QStringLiteral("scram-sha-256"),
                                     QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                                     QStringLiteral("--no-sync")});
            !e.isEmpty())
            return e;
        {
            // Port 0 lets the system pick a free one. The block closes the probe so that postgres
            // can bind that port.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) return QStringLiteral("no free port");
            m_port = probe.serverPort();
        }
        QString p;
        QStringList a;
        // The socket goes into the fixture's own folder, so the system's default socket folder is
        // not needed. Running without fsync is acceptable because the data never outlives the
        // fixture.
        command(postgres,
                {QStringLiteral("-D"), data, QStringLiteral("-c"), QStringLiteral("listen_addresses=127.0.0.1"),
                 QStringLiteral("-c"), QStringLiteral("port=%1").arg(m_port), QStringLiteral("-c"),
                 QStringLiteral("unix_socket_directories=") + m_dir, QStringLiteral("-c"), QStringLiteral("fsync=off")},
                p, a);
        m_server = new QProcess;
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        m_server->start(p, a);
        if (const QString e = vnt_test::wait_started(*m_server, vnt_test::ms(5000)); !e.isEmpty()) return e;
        QElapsedTimer t;
        t.start();
        const int bound = vnt_test::within_watchdog(vnt_test::ms(10000));
        while (t.elapsed() < bound) {
            // Ends the wait early when the server exits, and hands on its own output as the
            // reason.
            if (m_server->state() == QProcess::NotRunning)
                return QStringLiteral("postgres stopped: %1").arg(QString::fromLocal8Bit(m_server->readAll()).trimmed());
            const QString name = QStringLiteral("pg_fixture_probe");
            bool up = false;
            {
                // A full sign-in rather than a port check, so success also proves that the
                // password and database work.
                QSqlDatabase db = open(name);
                up = db.isOpen();
            }
            QSqlDatabase::removeDatabase(name);
            if (up) return {};
            QThread::msleep(100);
        }
        return vnt_test::process_words(*m_server, QStringLiteral("no connection accepted"), t.elapsed(), bound);
    }

    void stop() {
        if (m_server) {
            // Fast mode makes the server drop open connections instead of waiting for clients to
            // leave.
            if (m_server->state() != QProcess::NotRunning) {
                // The runuser child is not the server: pg_ctl stops the server itself.
                run(m_pg_ctl, {QStringLiteral("stop"), QStringLiteral("-D"), m_dir + QStringLiteral("/data"), QStringLiteral("-m"),
                               QStringLiteral("fast"), QStringLiteral("-w")},
                    20000);
                // Still there (pg_ctl failed): the postmaster's pid from its lock file.
                QFile pid_file(m_dir + QStringLiteral("/data/postmaster.pid"));
                // A clean shutdown removes this file, so the open fails and nothing is killed.
                if (pid_file.open(QIODevice::ReadOnly)) {
                    const qint64 pid = pid_file.readLine().trimmed().toLongLong();
                    // Unreadable text parses as 0, and kill() with 0 would signal the test's own
                    // process group; negative numbers also name groups, and 1 is init.
                    if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGKILL);
                }
                if (!m_server->waitForFinished(vnt_test::ms(10000))) {
                    m_server->kill();
                    m_server->waitForFinished(vnt_test::ms(3000));
                }
            }
            delete m_server;
            m_server = nullptr;
        }
        // m_dir is empty when start() failed before making the folder. The check matters because
        // QDir of an empty path is the current directory, which would then be deleted.
        if (!m_dir.isEmpty()) QDir(m_dir).removeRecursively();
    }

    QString m_error, m_dir, m_password, m_pg_ctl;
    int m_port = 0;
    // Set in start() before the first command(), and reused by stop() so that pg_ctl runs as the
    // server's user.
    bool m_as_postgres = false;
    QProcess* m_server = nullptr;
};

}  // namespace vnt_test
