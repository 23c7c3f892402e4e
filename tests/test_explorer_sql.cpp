// The database source of the explorer: the query texts per kind, the navigator in both modes, the view's panes,
// and the manager bound to real local workers running queries on a real PostgreSQL server and on SQLite files;
// the driver installation on a worker without the script.
#include "test_common.h"

#include "answer_next.h"
#include "box_log.h"
#include "pg_fixture.h"
#include "worker_fixture.h"

#include "base/asset_bundle.h"
#include "base/notifier.h"
#include "base/sampling_settings_widget.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "explorer/shared_panes.h"
#include "explorer/preview.h"
#include "explorer/relational_db.h"
#include "explorer/worker_selector.h"
#include "fleet/worker_fleet.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"
#include "grid/grid_model.h"
#include "ui_ui_explorer_actions_form.h"
#include "ui_ui_explorer_preview_form.h"
#include "ui_ui_explorer_sql_browser_form.h"
#include "ui_ui_explorer_worker_selector_form.h"
#include "ui_ui_sampling_panel_form.h"

#include "vantoracore/defined_connections.h"
#include "vantoracore/secret_store.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/conn_types.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/regions.h"
#include "vantoracore/sampling.h"
#include "vantoracore/worksheet.h"

#include <QApplication>
#include <QMessageBox>
#include <QUuid>
#include <QScopeGuard>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <numeric>

using namespace vantoracore;

// The kind column of texts_by_kind is a std::optional, and Qt Test carries column values as
// metatypes, so the type is declared to Qt here. The macro specialises a Qt template and therefore
// has to stay at global scope, ahead of the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<vantoracore::VNTConn>)

namespace {

// The region's worker list is whatever the test puts in; the workers themselves are real agents.
class FleetDouble : public WorkerFleetOps {
public:
    // Tests change this list directly. The order counts, because the selector binds the first
    // entry while a manager is being built. unbound() empties the list before it builds its
    // manager and restores it straight afterwards.
    QList<CloudNodePtr> nodes;
    // Handed out by reference from events(), so anything that subscribes depends on this object
    // staying alive. The double is a member of the suite and is unregistered in cleanupTestCase().
    CloudAppManagerEvents own_events;
    QList<CloudRegionPtr> get_region_list(bool) override { return {local_region()}; }
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr&) const override { return nodes; }
    CloudRegionPtr get_preferred_region() override { return local_region(); }
    // Starting a worker from the interface does nothing here: no dialog opens and the list stays
    // as the test set it.
    void launch_with_dialog(const CloudRegionPtr&, std::optional<QString>, std::optional<QString>) override {}
    CloudAppManagerEvents& events() override { return own_events; }
};

// Builds a connection in memory without writing it to a store. Two calls give separate objects
// that share the uuid "conn-shop", so a test that needs a stored connection has to create its own.
// The parameter is the base type so that wrong_kind_is_refused() can pass in an S3 configuration.
std::shared_ptr<DefinedConnection> connection(std::shared_ptr<ConnConf> conf) {
    auto conn = std::make_shared<DefinedConnection>();
    conn->name = QStringLiteral("Shop");
    conn->uuid = QStringLiteral("conn-shop");
    conn->region = local_region();
    conn->conn_conf = std::move(conf);
    return conn;
}

// Shortcut for tests in which just the kind matters: host, user, database and password stay as the
// configuration's constructor leaves them.
std::shared_ptr<DefinedConnection> connection(VNTConn kind) {
    return connection(std::make_shared<RelationalConnConf>(kind));
}

// Finds the button by its standard role and not by its label, because the label follows the task:
// in save mode the same button reads "Save".
QPushButton* ok_button(Exp2ConnBaseWidget* view) {
    return view->action_buttons_widget->ui->button_box->button(QDialogButtonBox::Ok);
}

// Every preview and script job of the registry has ended and had its finish handled.
bool jobs_done() {
    // Pending events run before the registry is read, since a job's finish may still be queued for
    // this thread. Callers mostly poll this under QTRY_VERIFY, so every poll also moves the event
    // loop forward.
    QCoreApplication::processEvents();
    return thread_manager_glbl().dynamic_threads().isEmpty();
}

}  // namespace

// The workers, the PostgreSQL server, the databases and the main window are built once and shared
// by all cases, while the holder widget is new for each data row. Cases therefore must leave the
// shared tables people and artists with their three rows, as later cases count them. Cases that
// need other data create tables of their own.
class TestExp2Sql : public QObject {
    Q_OBJECT

    vnt_test::LogCapture log;
    vnt_test::WorkerFixture workers;
    std::unique_ptr<vnt_test::PgFixture> pg;
    // The suite reads as a role that is no superuser: a superuser's first preview warns (the last case).
    const QString reader = QStringLiteral("vnt_sql_reader");
    // Random for each run, so finding it in a log or a pane can hardly be a coincidence;
    // password_shown_nowhere() searches for it. A uuid without braces holds just hexadecimal
    // digits and hyphens, so it can stand in the quoted literal of CREATE ROLE without escaping.
    const QString reader_password = QStringLiteral("pw-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The order is the order in fleet.nodes, so a manager built without further choice ends up on
    // first. The SQLite files also live in the home directory of first.
    CloudNodePtr first, second;  // two real agents of the local region
    // Registered by address in initTestCase(), so the registration has to be cleared before this
    // object goes.
    FleetDouble fleet;
    // The notifier writes its status messages to this window, and the cases read them back from
    // win->statusbar. It outlives the single case, so a case that checks the status text clears
    // the old message first.
    std::unique_ptr<MainWin> win;
    // Parent of the views under test. init() makes a new one and cleanup() destroys it together
    // with the widgets still in it.
    std::unique_ptr<QWidget> holder;

    // The path is usable from the test and from the worker alike because both run on this machine.
    // It needs first to be launched already, which is why initTestCase() starts the workers before
    // it creates the database.
    QString sqlite_path(const QString& name) const {
        return vnt_test::WorkerFixture::home_of(first) + QLatin1Char('/') + name;
    }
    // Creates or extends a SQLite file by running the statements in order and stops at the first
    // that fails, with that statement as the failure message. The function returns void because
    // QVERIFY leaves it with a plain return.
    static void make_sqlite(const QString& path, const QStringList& statements) {
        {
            // The inner block ends the lifetime of the query and the database handle before
            // removeDatabase() is called. Qt warns that the connection is still in use, and its
            // queries stop working, if a handle is alive at that point.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const QString& s : statements) QVERIFY2(q.exec(s), qPrintable(s));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("make"));
    }
    // Returns -1 if the file cannot be opened or the query fails, a value no real count can take,
    // so the comparison with 3 in failures() cannot pass by accident. The table name is joined
    // into the SQL as it is, so callers pass a fixed name.
    static qint64 sqlite_count(const QString& path, const QString& table) {
        qint64 n = -1;
        {
            // A connection name different from the one in make_sqlite() keeps the two helpers from
            // replacing each other's entry in Qt's list of connections.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
            db.setDatabaseName(path);
            QSqlQuery q(db);
            if (db.open() && q.exec(QStringLiteral("SELECT count(*) FROM ") + table) && q.next()) n = q.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("count"));
        return n;
    }
    // Gives a new object on each call, so a case may change the user or the password on its copy
    // without touching another case. The password is the plain value here; conf_of() swaps it for
    // a reference where that is what the row tests.
    std::shared_ptr<RelationalConnConf> pg_conf() const {
        auto c = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        c->host = pg->host();
        c->port = pg->port();
        c->database = pg->database();
        c->user = reader;
        c->password = reader_password;
        return c;
    }
    // For SQLite the database field is the path of the file; no host, user or password is set.
    std::shared_ptr<RelationalConnConf> sqlite_conf(const QString& file = QStringLiteral("music.db")) const {
        auto c = std::make_shared<RelationalConnConf>(VNTConn::SQLITE);
        c->database = sqlite_path(file);
        return c;
    }
    // Maps the db column of the data tables to a configuration. Any name other than the two
    // PostgreSQL ones gives the SQLite file, so a misspelt name in a row would run its query on
    // SQLite.
    std::shared_ptr<RelationalConnConf> conf_of(const QString& db) const {
        if (db == QLatin1String("postgresql, password by reference")) {
            // A connection whose configuration still holds the secret store's reference, not the value: the source
            // resolves it as every reader of a saved connection does.
            auto c = pg_conf();
            c->password = vantoracore::secret_store_glbl().put(QStringLiteral("connections"), reader_password);
            return c;
        }
        return db == QLatin1String("postgresql") ? pg_conf() : sqlite_conf();
    }
    // A manager as the factory builds it, its view shown in the holder.
    std::unique_ptr<Exp2RelationalConnMgr> manager(std::shared_ptr<ConnConf> conf, Explore2Mode mode = Explore2Mode::LOAD,
                                                   CloudNodePtr node = nullptr) {
        // The second argument is the text of the OK button; ok_save() checks that "Save" arrives
        // there.
        auto task = std::make_shared<Explore2Task>(mode, mode == Explore2Mode::SAVE ? QStringLiteral("Save")
                                                                                   : QStringLiteral("Load"));
        auto mgr = std::make_unique<Exp2RelationalConnMgr>(connection(std::move(conf)), task, holder.get(), node);
        // init() creates the view, so conn_widget can go into the holder's layout only after it.
        // The layout then makes the view a child of the shown holder, without which the
        // isVisible() checks would fail, and display() follows once the view has its place.
        mgr->init();
        holder->layout()->addWidget(mgr->conn_widget);
        mgr->display();
        return mgr;
    }
    static QComboBox* combo(Exp2RelationalConnMgr& mgr) { return mgr.view()->wn_widget->ui->worker_node_combo; }
    // Picks a worker as a user would, through the combo box. Index 0 is the "Please select" entry
    // and findText() gives -1 for no match, so a valid choice is above 0. Matching on the start of
    // the text allows an entry to hold more than the name. If the entry is already current, Qt
    // reports no change and the binding stays as it was.
    static void choose(Exp2RelationalConnMgr& mgr, const CloudNodePtr& node) {
        const int index = combo(mgr)->findText(node->name, Qt::MatchStartsWith);
        QVERIFY(index > 0);
        combo(mgr)->setCurrentIndex(index);
    }
    static QTextEdit* editor(Exp2RelationalConnMgr& mgr) { return mgr.navigator()->ui->sql_query_text_edit; }
    // Types the query into the editor and clicks Run Query; waits for the preview's announcement.
    void run(Exp2RelationalConnMgr& mgr, const QString& query, int* heard) {
        // Whatever the editor held is replaced, so callers that want the sample query pass the
        // editor's own text back in, as queries() does.
        editor(mgr)->setPlainText(query);
        QTest::mouseClick(mgr.navigator()->ui->run_query_button, Qt::LeftButton);
        // Waits for exactly 1, so the counter has to be 0 before the call. A case that runs twice
        // with one counter sets it back to 0 in between; left at 1, this wait would succeed at
        // once and the checks would look at the previous result.
        QTRY_COMPARE_WITH_TIMEOUT(*heard, 1, 60000);
        // The announcement can come while the job is still in the registry, so the end of the jobs
        // is waited for separately. After this the pane, the status line and the log have settled.
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 60000);
    }
    // The returned counter belongs to the view and is deleted with it, so it must not be read
    // after the manager's widget is gone. It subscribes to the present preview manager, which is
    // null while no worker is bound; call it after the worker has been chosen. The handler ignores
    // its arguments, so a failed preview counts just like a successful one.
    static int* count_previews(Exp2RelationalConnMgr& mgr) {
        auto* heard = new int(0);
        QObject::connect(mgr.conn_widget, &QObject::destroyed, [heard] { delete heard; });
        mgr.preview_widget_mgr->events->on_preview_ready_connect(mgr.conn_widget.data(),
                                                                 [heard](bool, auto, auto, auto, auto) { ++*heard; });
        return heard;
    }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        workers.init();
        log.start(QDir::homePath() + QStringLiteral("/vantora-sql.log"), true);
        // The workers have to run before anything below asks for sqlite_path(), which is built on
        // the home directory of first.
        first = workers.launch(QStringLiteral("Alpha agent"));
        second = workers.launch(QStringLiteral("Beta agent"));
        QVERIFY(first && second);
        fleet.nodes = {first, second};
        set_worker_fleet_ops(&fleet);
        pg = std::make_unique<vnt_test::PgFixture>();
        QVERIFY2(pg->error().isEmpty(), qPrintable(pg->error()));
        // exec() gives an empty text on success, so on failure the comparison prints the error.
        // Every column of people has one null, which is what turns the int column id into float64
        // in the previews. The reader gets all rights on the table, so when a DELETE is turned
        // down in failures() the cause is the read-only rule and not a missing privilege.
        QCOMPARE(pg->exec({QStringLiteral("CREATE TABLE people (id int, name text, score double precision, joined date)"),
                           QStringLiteral("INSERT INTO people VALUES (1, 'Ana', 2.5, '2024-03-05'), "
                                          "(2, NULL, NULL, NULL), (NULL, 'Bo', 4.0, '2023-12-31')"),
                           QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(reader, reader_password),
                           QStringLiteral("GRANT ALL ON people TO %1").arg(reader)}),
                 QString());
        // In artists the id column has no null and stays int64, while Name has one. people repeats
        // the PostgreSQL table without the date, so the same expectations for nulls and types can
        // be checked on both databases.
        make_sqlite(sqlite_path(QStringLiteral("music.db")),
                    {QStringLiteral("CREATE TABLE artists (ArtistId INTEGER, Name TEXT)"),
                     QStringLiteral("INSERT INTO artists VALUES (1, 'North Quay'), (2, 'Lantern Field'), (3, NULL)"),
                     QStringLiteral("CREATE TABLE people (id INTEGER, name TEXT, score REAL)"),
                     QStringLiteral("INSERT INTO people VALUES (1, 'Ana', 2.5), (2, NULL, NULL), (NULL, 'Bo', 4.0)")});
        register_tab_kinds();
        win = std::make_unique<MainWin>(nullptr, false, MainWin::no_open_file_requests());
        // Without this the messages of the previews and the driver installation would not arrive
        // in the status bar that the cases read.
        notifier_glbl().set_main_win(win.get());
    }
    // Qt Test calls this before every data row as well, so no widget is carried from one row to
    // the next. The holder is shown because isVisible() is true for a child only if its parents
    // are visible too.
    void init() {
        holder = std::make_unique<QWidget>();
        holder->setLayout(new QVBoxLayout);
        holder->resize(900, 700);
        holder->show();
    }
    // Jobs end before the widgets go, so that no finish is delivered while the holder is being
    // taken down. The managers are locals of the cases and are already destroyed by now.
    void cleanup() {
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 60000);
        holder.reset();
    }
    // Users go before what they use: first the jobs, then the registered pointer to the fleet
    // double, the window and the server, and the worker processes at the end.
    void cleanupTestCase() {
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 60000);
        set_worker_fleet_ops(nullptr);
        win.reset();
        pg.reset();
        workers.stop_all();
    }

    // ---- the texts ------------------------------------------------------------------------------------------

    // Each kind's sample and table-search query, as the navigator picks them and puts them in its editor.
    void texts_by_kind_data() {
        QTest::addColumn<std::optional<VNTConn>>("kind");
        QTest::addColumn<QString>("sample");
        QTest::addColumn<QString>("search");  // "" = none
        using N = Exp2RelationalConnNavWidget;
        // The row's stream operator takes the type from the value it is given and requires the
        // column's type. A bare VNTConn would not match the std::optional column, so it is wrapped
        // first.
        const auto k = [](VNTConn c) { return std::optional<VNTConn>(c); };
        // The rows fall into groups. SQL Server, Oracle and SQLite have a sample of their own;
        // Redshift, Db2, Teradata and HANA share the generic sample but have their own search
        // query; the others up to Trino and Cloudera use both common texts. Without a connection
        // there is a sample but nothing to search.
        QTest::newRow("no connection") << std::optional<VNTConn>() << N::generic_sample_sql << QString();
        QTest::newRow("POSTGRESQL") << k(VNTConn::POSTGRESQL) << N::generic_sample_sql << N::standard_search_sql;
        QTest::newRow("MYSQL") << k(VNTConn::MYSQL) << N::generic_sample_sql << N::standard_search_sql;
        QTest::newRow("SNOWFLAKE") << k(VNTConn::SNOWFLAKE) << N::generic_sample_sql << N::standard_search_sql;
        QTest::newRow("COCKROACHDB") << k(VNTConn::COCKROACHDB) << N::generic_sample_sql << N::standard_search_sql;
        QTest::newRow("TRINO") << k(VNTConn::TRINO) << N::generic_sample_sql << N::standard_search_sql;
        QTest::newRow("CLOUDERA") << k(VNTConn::CLOUDERA) << N::generic_sample_sql << N::standard_search_sql;
        QTest::newRow("MSSQL") << k(VNTConn::MSSQL) << N::mssql_sample_sql << N::standard_search_sql;
        QTest::newRow("ORACLE") << k(VNTConn::ORACLE) << N::oracle_sample_sql << N::oracle_search_sql;
        QTest::newRow("SQLITE") << k(VNTConn::SQLITE) << N::sqlite_sample_sql << N::sqlite_search_sql;
        QTest::newRow("REDSHIFT") << k(VNTConn::REDSHIFT) << N::generic_sample_sql << N::redshift_search_sql;
        QTest::newRow("DB2") << k(VNTConn::DB2) << N::generic_sample_sql << N::db2_search_sql;
        QTest::newRow("TERADATA") << k(VNTConn::TERADATA) << N::generic_sample_sql << N::teradata_search_sql;
        QTest::newRow("HANA") << k(VNTConn::HANA) << N::generic_sample_sql << N::hana_search_sql;
        // Kinds with no table search: the generic sample is still offered, and the empty search
        // text stands for a hidden Search Tables button.
        for (VNTConn c : {VNTConn::DYNAMODB, VNTConn::ELASTICSEARCH, VNTConn::OPENSEARCH, VNTConn::ATHENA, VNTConn::HIVE,
                          VNTConn::CUSTOM_DB, VNTConn::S3})
            QTest::newRow(qPrintable(vnt_conn_name(c))) << k(c) << N::generic_sample_sql << QString();
    }
    void texts_by_kind() {
        QFETCH(std::optional<VNTConn>, kind);
        QFETCH(QString, sample);
        QFETCH(QString, search);
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD);
        DefinedConnectionPtr conn = kind ? connection(*kind) : nullptr;
        // The navigator is built alone, without a worker client, because choosing the texts
        // depends on just the mode and the connection's kind.
        Exp2RelationalConnNavWidget nav(holder.get(), task, nullptr, conn);
        nav.show();
        QCOMPARE(nav._get_sample_sql(), sample);
        QCOMPARE(nav.current_sql(), sample);
        // A kind without a search query yields an empty optional, which value_or() turns into the
        // empty string used in the data rows. The next check ties the button to the same fact:
        // visible exactly when there is a query to insert.
        QCOMPARE(nav._get_table_search_sql().value_or(QString()), search);
        QCOMPARE(nav.ui->search_tables_button->isVisible(), !search.isEmpty());
        QVERIFY(nav.ui->run_query_button->isVisible());
    }

    // The texts themselves: sizes, lines, and the characters change detection depends on.
    void text_shapes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("lines");
        using N = Exp2RelationalConnNavWidget;
        // Lengths count characters including line breaks, and the line count is one more than the
        // number of breaks, so 11 lines mean 10 breaks. The SQLite sample has -1 for its length
        // because it contains a name that text_details() checks by pattern instead.
        QTest::newRow("generic sample") << N::generic_sample_sql << 30 << 2;
        QTest::newRow("oracle sample") << N::oracle_sample_sql << 39 << 2;
        QTest::newRow("sql server sample") << N::mssql_sample_sql << 29 << 1;
        QTest::newRow("sqlite sample") << N::sqlite_sample_sql << -1 << 4;
        QTest::newRow("standard search") << N::standard_search_sql << 440 << 11;
        QTest::newRow("sqlite search") << N::sqlite_search_sql << 188 << 5;
        QTest::newRow("redshift search") << N::redshift_search_sql << 250 << 7;
        QTest::newRow("oracle search") << N::oracle_search_sql << 554 << 15;
        QTest::newRow("db2 search") << N::db2_search_sql << 344 << 9;
        QTest::newRow("teradata search") << N::teradata_search_sql << 270 << 8;
        QTest::newRow("hana search") << N::hana_search_sql << 118 << 4;
    }
    void text_shapes() {
        QFETCH(QString, text);
        QFETCH(int, length);
        QFETCH(int, lines);
        // A negative length means that the row makes no claim about the size; the other checks
        // still apply to it.
        if (length >= 0) QCOMPARE(text.size(), length);
        QCOMPARE(text.split(QLatin1Char('\n')).size(), lines);
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
        // QTextEdit hands its text back with plain line feeds. A carriage return in a constant
        // would be lost on the way through the editor, the text read back would differ from the
        // constant, and an untouched sample would look edited to Search Tables.
        QVERIFY(!text.contains(QLatin1Char('\r')));
    }

    // Pins down the spaces that are easy to lose when a text is reformatted: blanks at the end of
    // a line and lines made of blanks alone. A difference there would not show on screen, yet it
    // changes the constants that the editor's content is compared with.
    void text_details() {
        using N = Exp2RelationalConnNavWidget;
        const QStringList sqlite = N::sqlite_sample_sql.split(QLatin1Char('\n'));
        QCOMPARE(sqlite.at(0), QStringLiteral("select * "));
        QCOMPARE(sqlite.at(1), QStringLiteral("from artists "));
        // Any non-empty name between single quotes will do, but the line has to remain a comment
        // and keep its trailing blank.
        QVERIFY(QRegularExpression(QStringLiteral("^-- where Name = '[^']+' $")).match(sqlite.at(2)).hasMatch());
        QCOMPARE(sqlite.at(3), QStringLiteral("limit 1000"));
        QCOMPARE(N::standard_search_sql.split(QLatin1Char('\n')).at(2), QString(8, QLatin1Char(' ')));
        QCOMPARE(N::standard_search_sql.split(QLatin1Char('\n')).at(7), QStringLiteral("-- You can also search for views "));
        // The line of 16 blanks is the second one in the SQLite query and the third in the other
        // three, hence the choice between index 1 and 2.
        for (const QString& t : {N::sqlite_search_sql, N::redshift_search_sql, N::db2_search_sql, N::teradata_search_sql})
            QCOMPARE(t.split(QLatin1Char('\n')).at(t == N::sqlite_search_sql ? 1 : 2), QString(16, QLatin1Char(' ')));
        QCOMPARE(N::db2_search_sql.split(QLatin1Char('\n')).at(4), QStringLiteral("    tab.tabname as table_name"));
        QCOMPARE(N::teradata_search_sql.split(QLatin1Char('\n')).at(3), QStringLiteral("SELECT  DatabaseName, TableName"));
        QCOMPARE(N::oracle_search_sql.split(QLatin1Char('\n')).at(3),
                 QStringLiteral("SELECT 'Table' as TYPE, OWNER, TABLE_NAME as NAME "));
        // Here the third line is really empty, unlike the lines of blanks in the other search
        // queries.
        QCOMPARE(N::hana_search_sql.split(QLatin1Char('\n')).at(2), QString());
    }

    // ---- the navigator --------------------------------------------------------------------------------------

    void navigator_modes_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("load") << false;
        QTest::newRow("save") << true;
    }
    void navigator_modes() {
        QFETCH(bool, save);
        auto task = std::make_shared<Explore2Task>(save ? Explore2Mode::SAVE : Explore2Mode::LOAD);
        // The default table name carries the time to the second. The clock is read on both sides
        // of the constructor because a second may turn over in between: with 120000 before and
        // 120001 after, either name is accepted.
        const QDateTime before = QDateTime::currentDateTime();
        Exp2RelationalConnNavWidget nav(holder.get(), task, nullptr, connection(VNTConn::POSTGRESQL));
        const QDateTime after = QDateTime::currentDateTime();
        nav.show();
        QCOMPARE(nav.ui->sql_query_text_edit->isVisible(), !save);
        QCOMPARE(nav.ui->run_query_button->isVisible(), !save);
        QCOMPARE(nav.ui->search_tables_button->isVisible(), !save);
        QCOMPARE(nav.ui->destination_table_edit->isVisible(), save);
        QCOMPARE(nav.ui->bottom_spacer_widget->isVisible(), save);
        QCOMPARE(nav.ui->header_label->text(), save ? QStringLiteral("Destination Table Name") : QStringLiteral("SQL Query"));
        // In save mode the SQL editor is hidden and reports an empty query, and no highlighter is
        // created for it. The manager depends on this: ok_save() expects an empty sql_query in its
        // result.
        if (save) {
            QCOMPARE(nav.current_sql(), QString());
            QVERIFY(!nav.highlighter);
            const QString name = nav.ui->destination_table_edit->text();
            const QStringList allowed{QStringLiteral("table_") + before.toString(QStringLiteral("yyMMdd_HHmmss")),
                                      QStringLiteral("table_") + after.toString(QStringLiteral("yyMMdd_HHmmss"))};
            QVERIFY2(allowed.contains(name), qPrintable(name));
        } else {
            QCOMPARE(nav.current_sql(), Exp2RelationalConnNavWidget::generic_sample_sql);
            QVERIFY(nav.highlighter);
            // The editor keeps the application's font family and is one point larger, so the
            // expected size follows the font of the machine instead of being a fixed number.
            QCOMPARE(nav.ui->sql_query_text_edit->font().pointSizeF(), QApplication::font().pointSizeF() + 1);
            QCOMPARE(nav.ui->sql_query_text_edit->font().family(), QApplication::font().family());
        }
    }

    // Run Query without a listener: the text still goes out, then the hint box. With one: the exact text, no box.
    // The query run on a saved connection is kept with it: a new view of the connection (as after a restart,
    // which reads the store again) shows it instead of the sample.
    void query_is_kept_with_the_connection() {
        vantoracore::DefinedConnectionProvider store(local_region());
        const vantoracore::IdResult made = store.create(QStringLiteral("Kept query"), pg_conf(), QString(), true);
        QVERIFY2(made.op_result.success, qPrintable(made.op_result.msg.value_or(QString())));
        const QString uuid = made.id;
        // Removes the stored connection on every way out, including the early return of a failed
        // check, so later cases find the store as it was.
        const auto cleanup = qScopeGuard([&] { store.delete_conn(uuid); });
        // Reads the store anew on each call and wraps the result in a new object. What it shows
        // therefore comes from the store, never from a configuration that a manager changed in
        // memory. A connection that is not found gives null.
        const auto stored = [&] {
            const vantoracore::ItemResult<DefinedConnection> got = store.get_conn(uuid);
            return got.item ? std::make_shared<DefinedConnection>(*got.item) : nullptr;
        };
        QVERIFY(stored());
        const QString query = QStringLiteral("select name, score from people where score > 3");
        {
            // Built by hand instead of through manager(), because that helper wraps a
            // configuration in an unsaved connection. The query can be kept only if the manager
            // works on a connection whose uuid the store knows.
            auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD, QStringLiteral("Load"));
            Exp2RelationalConnMgr mgr(stored(), task, holder.get(), first);
            mgr.init();
            holder->layout()->addWidget(mgr.conn_widget);
            mgr.display();
            // Before the first run nothing is kept, so the sample stands in the editor. This shows
            // that the text found after the run was written by the run.
            QCOMPARE(editor(mgr)->toPlainText(), Exp2RelationalConnNavWidget::generic_sample_sql);
            int* heard = count_previews(mgr);
            run(mgr, query, heard);
            mgr.delete_();
        }
        // Read after the manager is gone, so the comparison is with what was saved and not with an
        // object the manager still holds.
        const auto reread = stored();
        QVERIFY(reread);
        QCOMPARE(static_cast<const RelationalConnConf&>(*reread->conn_conf).sql_query, query);
        // Writing the query must leave the rest of the saved configuration intact; the password is
        // the field that would hurt most, as the next run could not log in.
        QCOMPARE(static_cast<const RelationalConnConf&>(*reread->conn_conf).password, reader_password);
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD, QStringLiteral("Load"));
        // A new navigator on the connection read back prefers the kept query to the sample of its
        // kind.
        Exp2RelationalConnNavWidget nav(holder.get(), task, nullptr, reread);
        nav.show();
        QCOMPARE(nav.current_sql(), query);
    }

    void run_query_listeners() {
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD);
        Exp2RelationalConnNavWidget nav(holder.get(), task, nullptr, connection(VNTConn::SQLITE));
        nav.show();
        // The spy is attached to the signal itself and not through on_run_query_connect(), so it
        // does not raise connected_count. That is why the hint still appears below although
        // something is listening.
        QSignalSpy emitted(nav.events.get(), &Exp2RelationalConnNavWidgetEvents::_on_run_query);
        vnt_test::BoxLog boxes;
        // The answer is arranged before the click, because a modal box that nobody closes would
        // hold up the test.
        boxes.expect();
        QTest::mouseClick(nav.ui->run_query_button, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Please select a Ruzid Ivedur (upper right) to run queries.")});
        QCOMPARE(emitted.size(), 1);
        QCOMPARE(emitted.at(0).at(0).toString(), Exp2RelationalConnNavWidget::sqlite_sample_sql);

        QStringList heard;
        // Subscribing through this method is what counts as a listener, and it is what stops the
        // hint from appearing.
        const auto c = nav.events->on_run_query_connect([&heard](const QString& q) { heard << q; });
        QCOMPARE(nav.events->connected_count, 1);
        // The comment line, the blanks after the statement and the empty lines at the end show
        // that the text goes out as typed, neither trimmed nor split.
        const QString typed = QStringLiteral("-- note\nselect 1   \n\n");
        nav.ui->sql_query_text_edit->setPlainText(typed);
        QTest::mouseClick(nav.ui->run_query_button, Qt::LeftButton);
        QCOMPARE(heard, QStringList{typed});
        // An empty editor is sent on as an empty string; the navigator does not filter it out.
        nav.ui->sql_query_text_edit->clear();
        QTest::mouseClick(nav.ui->run_query_button, Qt::LeftButton);
        QCOMPARE(heard, (QStringList{typed, QString()}));
        QCOMPARE(boxes.texts.size(), 1);  // no further box
        nav.events->on_run_query_disconnect(c);
        QCOMPARE(nav.events->connected_count, 0);
    }

    // The count follows subscriptions: twice in, once out leaves one; removing what is not there changes nothing.
    void connected_count() {
        Exp2RelationalConnNavWidgetEvents events;
        int calls = 0;
        const auto handler = [&calls](const QString&) { ++calls; };
        const auto a = events.on_run_query_connect(handler);
        // The same handler subscribed twice gives two separate handles and two calls per signal,
        // so each handle has to be removed by itself.
        const auto b = events.on_run_query_connect(handler);
        QCOMPARE(events.connected_count, 2);
        events.on_run_query_disconnect(a);
        QCOMPARE(events.connected_count, 1);
        // The count must fall only when a subscription was really removed. If a repeated or an
        // empty handle lowered it, the remaining listener b would be there with a count of 0, and
        // Run Query would show the hint although somebody is listening.
        events.on_run_query_disconnect(a);  // already removed
        events.on_run_query_disconnect(QMetaObject::Connection());
        QCOMPARE(events.connected_count, 1);
        events.on_run_query(QStringLiteral("x"));
        QCOMPARE(calls, 1);
        events.on_run_query_disconnect(b);
        QCOMPARE(events.connected_count, 0);
        // A handler that throws does not stop the others.
        events.on_run_query_connect([](const QString&) { throw CoreError(ErrorKind::ValueError, QStringLiteral("boom")); });
        events.on_run_query_connect(handler);
        // The throwing handler was connected before the counting one and Qt calls them in that
        // order. calls still goes from 1 to 2, so the exception is caught around the single
        // handler and does not leave the emit.
        events.on_run_query(QStringLiteral("y"));
        QCOMPARE(calls, 2);
    }

    // Search Tables: the untouched sample is replaced at once; the search query again gives the hint; any edit asks.
    void search_tables_data() {
        QTest::addColumn<QString>("edit");   // "" none, "space" one added space, "search" the search query edited
        QTest::addColumn<int>("answer");     // button pressed on the question; -1: no question expected
        QTest::addColumn<bool>("replaced");
        // The sample as it was inserted may be replaced without asking, since nothing typed by the
        // user would be lost.
        QTest::newRow("untouched sample") << "" << -1 << true;
        QTest::newRow("one space added, Yes") << "space" << int(QMessageBox::Yes) << true;
        QTest::newRow("one space added, No") << "space" << int(QMessageBox::No) << false;
        QTest::newRow("emptied, Yes") << "empty" << int(QMessageBox::Yes) << true;
        QTest::newRow("search query edited, Yes") << "search" << int(QMessageBox::Yes) << true;
        QTest::newRow("search query edited, No") << "search" << int(QMessageBox::No) << false;
    }
    void search_tables() {
        QFETCH(QString, edit);
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD);
        Exp2RelationalConnNavWidget nav(holder.get(), task, nullptr, connection(VNTConn::POSTGRESQL));
        nav.show();
        const QString search = Exp2RelationalConnNavWidget::standard_search_sql;
        // Starts from the search query instead of the sample. The sample is untouched at this
        // point, so this first click replaces it without a question.
        if (edit == QLatin1String("search")) {
            QTest::mouseClick(nav.ui->search_tables_button, Qt::LeftButton);
            QCOMPARE(nav.current_sql(), search);
        }
        if (edit == QLatin1String("space") || edit == QLatin1String("search")) {
            // The space is typed with a key event at the end of the text, as a user would do it.
            // One added blank is the smallest edit, and it is enough to make the button ask first.
            QTextCursor cursor = nav.ui->sql_query_text_edit->textCursor();
            cursor.movePosition(QTextCursor::End);
            nav.ui->sql_query_text_edit->setTextCursor(cursor);
            QTest::keyClick(nav.ui->sql_query_text_edit, Qt::Key_Space);
        }
        if (edit == QLatin1String("empty")) nav.ui->sql_query_text_edit->clear();
        const QString before = nav.current_sql();
        vnt_test::BoxLog boxes;
        // The answer travels as an int in the data table and becomes a button again here. Rows
        // with -1 arrange no answer, as the branch below checks that no box came up.
        if (answer >= 0) boxes.expect(QMessageBox::StandardButton(answer));
        QTest::mouseClick(nav.ui->search_tables_button, Qt::LeftButton);
        if (answer >= 0) {
            QCOMPARE(boxes.texts, QStringList{QStringLiteral("You made some changes to the SQL query and searching for tables "
                                                             "will remove it.\n\nContinue to remove existing SQL query?")});
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Remove current Query")});
        } else {
            QVERIFY(boxes.texts.isEmpty());
        }
        QCOMPARE(nav.current_sql(), replaced ? search : before);
        // After "No" the editor holds the user's text and not the search query, so the check of a
        // second click does not apply to these rows.
        if (!replaced) return;
        // Pressed again without edits: the hint, and nothing changes.
        boxes.texts.clear();
        boxes.expect();
        QTest::mouseClick(nav.ui->search_tables_button, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Please update the query to filter (optional, but recommended) and "
                                                         "click the 'Run Query' button to view the result.")});
        QCOMPARE(nav.current_sql(), search);
    }

    // ---- the view ----------------------------------------------------------------------------------------------

    void view_layout_data() {
        QTest::addColumn<bool>("with_conn");
        QTest::newRow("with a connection") << true;
        QTest::newRow("without a connection") << false;
    }
    void view_layout() {
        QFETCH(bool, with_conn);
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD);
        DefinedConnectionPtr conn = with_conn ? connection(VNTConn::MYSQL) : nullptr;
        // The view is created with new because the holder's layout takes it over; cleanup()
        // deletes it together with the holder.
        auto* view = new Exp2RelationalConnWidget(holder.get(), task, nullptr, conn);
        view->init();
        holder->layout()->addWidget(view);
        view->resize(1200, 700);
        // Positions and sizes mean something only once the window is on screen and its layout has
        // run.
        QVERIFY(QTest::qWaitForWindowExposed(holder.get()));
        QCOMPARE(view->conn_vl->count(), 3);
        QCOMPARE(view->conn_vl->itemAt(0)->widget(), view->wn_widget.data());
        QCOMPARE(view->conn_vl->itemAt(1)->widget(), view->conn_splitter);
        QCOMPARE(view->conn_splitter->count(), 2);
        QCOMPARE(view->conn_splitter->widget(0), view->navigation_widget.data());
        QCOMPARE(view->conn_splitter->widget(1), view->preview_widget.data());
        // The preview pane hides itself until it has something to show; shown, it gets half the height.
        QVERIFY(view->preview_widget->isHidden());
        view->preview_widget->show();
        QApplication::processEvents();
        // The events are processed first so that the splitter has laid out the pane just shown.
        // The tolerance of one pixel covers a height that cannot be halved: 501 pixels become 251
        // and 250.
        const QList<int> sizes = view->conn_splitter->sizes();
        QVERIFY2(qAbs(sizes.at(0) - sizes.at(1)) <= 1, qPrintable(QStringLiteral("%1 %2").arg(sizes.at(0)).arg(sizes.at(1))));
        QVERIFY(!view->selected_key_widget);
        // The third entry of the column is a layout and not a widget, so it is fetched with
        // layout(). It holds the sampling pane, a stretching spacer and the buttons.
        auto* row = qobject_cast<QHBoxLayout*>(view->conn_vl->itemAt(2)->layout());
        QVERIFY(row);
        QCOMPARE(row->count(), 3);
        QCOMPARE(row->itemAt(0)->widget(), view->sampling_settings_widget.data());
        QSpacerItem* spacer = row->itemAt(1)->spacerItem();
        QVERIFY(spacer);
        QCOMPARE(spacer->sizeHint(), QSize(40, 20));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(row->itemAt(2)->widget(), view->action_buttons_widget.data());
        // Both panes stay hidden until a worker is bound, since there is nothing to sample or
        // confirm before that.
        QVERIFY(view->sampling_settings_widget->isHidden());
        QVERIFY(view->action_buttons_widget->isHidden());
        QVERIFY(view->wn_widget->isVisible());
        QVERIFY(view->navigation_widget->isVisible());
        auto* nav = view->navigator();
        QVERIFY(nav);
        QCOMPARE(nav->explore2_task.get(), task.get());
        QCOMPARE(nav->conn.get(), conn.get());
        QVERIFY(!nav->webs_client_mgr);
        // OK/Cancel at the right edge once shown.
        view->action_buttons_widget->show();
        // Showing the buttons only schedules a new layout, so the position is polled. The spacer
        // takes up the free width and pushes the buttons to the right edge.
        QTRY_COMPARE_WITH_TIMEOUT(view->action_buttons_widget->geometry().right(), view->contentsRect().right(), 20000);
    }

    // ---- the manager ------------------------------------------------------------------------------------------

    void wrong_kind_is_refused() {
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD);
        // The constructor accepts the wrong configuration; the kind is checked in init(), which is
        // why the try block starts after this line.
        Exp2RelationalConnMgr mgr(connection(std::make_shared<S3ConnConf>()), task, holder.get());
        try {
            mgr.init();
            QFAIL("no error");
        } catch (const CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("Expected conn_conf type RelationalConnConf but found : S3"));
        }
        // The refusal comes before a view is left in the holder, so a caller that catches the
        // error has nothing to clean up there.
        QVERIFY(holder->findChildren<Exp2ConnBaseWidget*>().isEmpty());
    }

    // Unbound: no pane managers, Run Query reaches nobody, refresh only logs, a deletion completes.
    void unbound() {
        // The list has to be empty while the manager is built, because that is when the selector
        // would bind the first worker. It is filled again right away so that the following cases
        // find their workers.
        fleet.nodes = {};
        auto mgr = manager(sqlite_conf());
        fleet.nodes = {first, second};
        QVERIFY(!mgr->node);
        // The pane managers are created by binding to a worker. Code that touches them has to
        // allow for null until then, and the calls to refresh and delete below check that path.
        QVERIFY(!mgr->preview_widget_mgr && !mgr->sampling_settings_widget_mgr && !mgr->action_buttons_widget_mgr);
        QCOMPARE(combo(*mgr)->currentIndex(), 0);  // "Please select"
        QVERIFY(mgr->view()->action_buttons_widget->isHidden());
        vnt_test::BoxLog boxes;
        boxes.expect();
        QTest::mouseClick(mgr->navigator()->ui->run_query_button, Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Please select a Ruzid Ivedur (upper right) to run queries.")});
        // Marked after the click on Run Query, so the log lines checked below come from the three
        // calls that follow.
        log.mark();
        mgr->refresh();
        mgr->on_new_folder();
        mgr->on_nav_tree_item_delete_request();
        const QString logged = log.since_mark();
        QVERIFY(logged.contains(QStringLiteral("Refresh Started for Exp2RelationalConnMgr")));
        QVERIFY(logged.contains(QStringLiteral("Refresh Finished for Exp2RelationalConnMgr")));
        QVERIFY(logged.contains(QStringLiteral("Can not create new folder for relational connections.")));
        QVERIFY(logged.contains(QStringLiteral("Can not delete for relational connections.")));
        mgr->delete_();
        QCOMPARE(mgr->navigator()->events->connected_count, 0);
    }

    // The selector binds the first listed worker while the manager is built; "Please select" and the bound worker
    // change nothing; another worker rebinds, the editor's text going into both configurations each time.
    void worker_binding() {
        auto mgr = manager(sqlite_conf());
        QCOMPARE(mgr->node->uuid, first->uuid);
        QVERIFY(mgr->webs_client_mgr && mgr->preview_widget_mgr && mgr->sampling_settings_widget_mgr &&
                mgr->action_buttons_widget_mgr);
        QVERIFY(!mgr->view()->action_buttons_widget->isHidden());
        QVERIFY(!mgr->view()->sampling_settings_widget->isHidden());
        QVERIFY(!mgr->view()->preview_widget->ui->table_view->isEnabled());
        // Binding copies the editor's text into the manager's configuration and into the separate
        // one for the preview. The preview can then carry its own sampling defaults without
        // changing what OK will hand out.
        QCOMPARE(mgr->relational_conf().sql_query, Exp2RelationalConnNavWidget::sqlite_sample_sql);
        QCOMPARE(mgr->preview_conn_conf->sql_query, Exp2RelationalConnNavWidget::sqlite_sample_sql);
        QVERIFY(mgr->preview_conn_conf.get() != mgr->conn_conf.get());
        QCOMPARE(mgr->navigator()->events->connected_count, 1);
        // The defined connection's own configuration is never written.
        QVERIFY(static_cast<const RelationalConnConf&>(*mgr->conn->conn_conf).sql_query.isEmpty());

        // Kept to compare identities later: the same address after the next three steps shows that
        // the panes were not built again.
        auto* preview_mgr = mgr->preview_widget_mgr.get();
        const auto client = mgr->webs_client_mgr;
        combo(*mgr)->setCurrentIndex(0);  // "Please select"
        mgr->view()->wn_widget->events->on_worker_node_changed();  // a repeated report of the same worker
        choose(*mgr, first);
        QCOMPARE(mgr->preview_widget_mgr.get(), preview_mgr);
        QCOMPARE(mgr->webs_client_mgr, client);

        editor(*mgr)->setPlainText(QStringLiteral("select 42"));
        choose(*mgr, second);
        QCOMPARE(mgr->node->uuid, second->uuid);
        QCOMPARE(mgr->relational_conf().sql_query, QStringLiteral("select 42"));
        QCOMPARE(mgr->preview_conn_conf->sql_query, QStringLiteral("select 42"));
        QVERIFY(mgr->webs_client_mgr != client);
        QCOMPARE(mgr->preview_widget_mgr->webs_client_mgr, mgr->webs_client_mgr);
        // The count must still be 1 after a change of worker. If the old subscription stayed next
        // to the new one, a single click on Run Query would start two previews.
        QCOMPARE(mgr->navigator()->events->connected_count, 1);
        choose(*mgr, first);  // and back: rebinds again
        QCOMPARE(mgr->node->uuid, first->uuid);
        QCOMPARE(mgr->navigator()->events->connected_count, 1);

        // One run after all that: one preview, one announcement.
        int* heard = count_previews(*mgr);
        run(*mgr, QStringLiteral("select * from artists"), heard);
        // run() returns at the first announcement. The short wait gives a second one, from a
        // subscription left over after rebinding, the time to arrive before the counter is
        // checked.
        QTest::qWait(200);
        QCOMPARE(*heard, 1);
        mgr->delete_();
        QCOMPARE(mgr->navigator()->events->connected_count, 0);
    }

    // A worker given at construction gets its client at once and is bound at the selector's first report,
    // although its uuid matches; a worker the selector picks instead replaces it.
    void worker_given_at_construction_data() {
        QTest::addColumn<bool>("given_first");
        QTest::newRow("the selector's choice") << true;
        QTest::newRow("another worker") << false;
    }
    void worker_given_at_construction() {
        QFETCH(bool, given_first);
        // Both rows end on first, because the selector reports the first listed worker. In one row
        // that is the worker already given, in the other it replaces second; client and panes have
        // to agree with the final choice in either case.
        const CloudNodePtr given = given_first ? first : second;
        auto mgr = manager(sqlite_conf(), Explore2Mode::LOAD, given);
        QVERIFY(mgr->preview_widget_mgr);
        QCOMPARE(mgr->node->uuid, first->uuid);
        QCOMPARE(mgr->webs_client_mgr->node()->uuid, first->uuid);
        QCOMPARE(mgr->preview_widget_mgr->webs_client_mgr, mgr->webs_client_mgr);
        QCOMPARE(mgr->navigator()->events->connected_count, 1);
    }

    // The queries on the real databases: rows shown, the sampling pane filled, typed columns with nulls.
    void queries_data() {
        // The expected row is the second one. In people the row with the null id comes first:
        // SQLite sorts nulls first by itself, while PostgreSQL sorts them last in ascending order
        // and needs NULLS FIRST. Ana's id then reads "1.0" and not "1", because the null makes the
        // column float64.
        QTest::addColumn<QString>("db");
        QTest::addColumn<QString>("query");  // "" = the sample query as the editor holds it
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("dtypes");
        QTest::addColumn<QStringList>("second_row");  // "NA" for a null
        QTest::newRow("sqlite sample") << "sqlite" << "" << 3 << QStringList{"int64", "object"}
                                       << QStringList{"2", "Lantern Field"};
        QTest::newRow("sqlite typed with nulls") << "sqlite" << "select * from people order by id" << 3
                                                 << QStringList{"float64", "object", "float64"} << QStringList{"1.0", "Ana", "2.5"};
        QTest::newRow("postgresql typed with nulls")
            << "postgresql" << "SELECT * FROM people ORDER BY id NULLS FIRST" << 3
            << QStringList{"float64", "object", "float64", "datetime64[ns]"} << QStringList{"1.0", "Ana", "2.5", "2024-03-05"};
        QTest::newRow("postgresql, password by reference")
            << "postgresql, password by reference" << "SELECT * FROM people ORDER BY id NULLS FIRST" << 3
            << QStringList{"float64", "object", "float64", "datetime64[ns]"} << QStringList{"1.0", "Ana", "2.5", "2024-03-05"};
    }
    void queries() {
        QFETCH(QString, db);
        QFETCH(QString, query);
        QFETCH(int, rows);
        QFETCH(QStringList, dtypes);
        QFETCH(QStringList, second_row);
        // The first manager a row builds is already bound to first; the choose() below states the
        // worker openly and changes nothing if it is current.
        auto mgr = manager(conf_of(db));
        choose(*mgr, first);
        int* heard = count_previews(*mgr);
        run(*mgr, query.isEmpty() ? editor(*mgr)->toPlainText() : query, heard);
        Exp2PreviewWidget* pane = mgr->view()->preview_widget;
        // On failure the pane's text is printed, which holds the worker's message and so tells why
        // there is no data.
        QVERIFY2(pane->df.has_value(), qPrintable(pane->ui->text_edit->toPlainText()));
        QCOMPARE(pane->grid_model->rowCount(), rows);
        QStringList got_types, got_row;
        for (int c = 0; c < pane->df->column_count(); ++c) {
            got_types << pane->df->dtype_name(c);
            got_row << (pane->df->is_null(1, c) ? QStringLiteral("NA") : pane->df->value_text(1, c));
        }
        QCOMPARE(got_types, dtypes);
        QCOMPARE(got_row, second_row);
        // Looks through the whole frame because the null is outside the row compared above. It
        // makes sure that nulls arrive as nulls and not as zeros or empty texts.
        bool some_null = false;
        for (qint64 r = 0; r < pane->df->row_count(); ++r)
            for (int c = 0; c < pane->df->column_count(); ++c) some_null = some_null || pane->df->is_null(r, c);
        QVERIFY(some_null);
        QVERIFY(!mgr->view()->sampling_settings_widget->isHidden());
        const auto sampling = mgr->sampling_settings_widget_mgr->get_selected_sampling_settings();
        QVERIFY(sampling);
        // The suggested sample size for the node follows the number of rows in the preview, 3 for
        // each of these queries.
        QCOMPARE(sampling->sample_size_node, std::optional<qint64>(rows));
        QVERIFY(!mgr->view()->action_buttons_widget->isHidden());
        // The preview's own defaults stay in its copy.
        QVERIFY(mgr->conn_conf->sample_size != mgr->preview_conn_conf->sample_size ||
                mgr->conn_conf->sampling_method != mgr->preview_conn_conf->sampling_method);
    }

    // Failures come back as the worker's message in the pane, with the status text; the sampling pane hides.
    // A DELETE is refused by the read-only run and the table keeps its rows.
    void failures_data() {
        QTest::addColumn<QString>("db");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("said");  // part of the worker's message, any case
        // Rows with this text check just the common beginning, since the rest is the wording of
        // the SQLite library.
        const QString unprepared = QStringLiteral("The query could not be prepared: ");
        const QString refused = QStringLiteral("Only a query that reads data (SELECT or WITH) can be run here");
        QTest::newRow("sqlite bad sql") << "sqlite" << "select * frm artists" << unprepared;
        QTest::newRow("sqlite unknown table") << "sqlite" << "select * from nowhere_table" << unprepared;
        QTest::newRow("postgresql bad sql") << "postgresql" << "SELECT * FROM nowhere_table"
                                            << "The query could not be prepared: relation \"nowhere_table\" does not exist";
        QTest::newRow("sqlite delete") << "sqlite" << "DELETE FROM artists" << refused;
        QTest::newRow("postgresql delete") << "postgresql" << "DELETE FROM people" << refused;
        // An empty text here makes no claim about the message. The row still demands a failure and
        // the three rows in people, so the DELETE behind the semicolon must not have run.
        QTest::newRow("postgresql delete after select") << "postgresql" << "SELECT 1; DELETE FROM people" << "";
        // The server's reason, not only that it failed.
        QTest::newRow("postgresql division by zero") << "postgresql" << "SELECT 1 / (count(*) - 3) FROM people"
                                                     << "The query failed: division by zero";
        QTest::newRow("postgresql bad cast") << "postgresql" << "SELECT 'abc'::integer AS n"
                                             << "invalid input syntax for type integer";
    }
    void failures() {
        QFETCH(QString, db);
        QFETCH(QString, query);
        QFETCH(QString, said);
        auto mgr = manager(conf_of(db));
        choose(*mgr, first);
        int* heard = count_previews(*mgr);
        // A new view has its sampling pane in its starting state, so a successful run shows it
        // first. Only then does finding it hidden after the failing query prove that the failure
        // hid it.
        run(*mgr, QStringLiteral("select 1 as n"), heard);  // a success first: the sampling pane shows
        QVERIFY(!mgr->view()->sampling_settings_widget->isHidden());
        *heard = 0;
        // A message from an earlier row would pass the check of the prefix below, so the line is
        // emptied before the failing run.
        win->statusbar->clearMessage();
        // The division row parses without error and fails while it runs: people has three rows, so
        // the divisor is 3 - 3 = 0. It covers errors that appear after the query was prepared.
        run(*mgr, query, heard);
        Exp2PreviewWidget* pane = mgr->view()->preview_widget;
        const QString text = pane->ui->text_edit->toPlainText();
        QVERIFY(!text.isEmpty());
        // The data of the successful run has to be dropped as well, otherwise old rows would stand
        // beside the new error.
        QVERIFY(!pane->df);
        if (!said.isEmpty()) QVERIFY2(text.contains(said), qPrintable(text));
        // The status line says why, in the first line of what the pane shows.
        const QString status = win->statusbar->currentMessage();
        QVERIFY2(status.startsWith(QLatin1String("Could not preview data: ")), qPrintable(status));
        // With the fixed prefix cut off, what remains of the status line has to occur in the
        // pane's text, so the two places cannot give different reasons.
        QVERIFY2(text.contains(status.mid(QStringLiteral("Could not preview data: ").size())), qPrintable(status + " | " + text));
        if (!said.isEmpty()) QVERIFY2(status.contains(said.left(20), Qt::CaseInsensitive) || text.contains(said), qPrintable(status));
        QVERIFY(mgr->view()->sampling_settings_widget->isHidden());
        QVERIFY(!mgr->view()->action_buttons_widget->isHidden());
        // The failing query is still taken into the configuration; a failure does not bring back
        // the one that worked.
        QCOMPARE(mgr->relational_conf().sql_query, query);
        // Counts the rows past the worker, directly in the file or through the fixture's own
        // connection, so the result does not rest on the code under test.
        if (db == QLatin1String("sqlite"))
            QCOMPARE(sqlite_count(sqlite_path(QStringLiteral("music.db")), QStringLiteral("artists")), qint64(3));
        else
            QCOMPARE(pg->scalar(QStringLiteral("SELECT count(*) FROM people")).toLongLong(), qint64(3));
    }

    // OK in load mode: the editor's text, run or not, with the chosen sampling; the result is a copy.
    void ok_load() {
        auto mgr = manager(sqlite_conf());
        choose(*mgr, first);
        int* heard = count_previews(*mgr);
        run(*mgr, QStringLiteral("select * from artists"), heard);
        QComboBox* technique = mgr->view()->sampling_settings_widget->ui->sampling_technique_combobox;
        technique->setCurrentIndex(technique->findText(QStringLiteral("Bottom")));
        // The text is changed after the run and not run again. OK therefore has to read the editor
        // at the moment of the click, not the query that the preview used.
        editor(*mgr)->setPlainText(QStringLiteral("select Name from artists -- edited, never run"));
        QSignalSpy ok(mgr->events.get(), &Exp2ConnMgrEvents::_on_connection_ok);
        QTest::mouseClick(ok_button(mgr->view()), Qt::LeftButton);
        QCOMPARE(ok.size(), 1);
        QVERIFY(mgr->explore2_result);
        // This copy keeps the first result's configuration alive after the second OK has put
        // another in its place; conf points into it and is read again at the end.
        const auto result = mgr->explore2_result;
        auto* conf = dynamic_cast<RelationalConnConf*>(result->conn_conf.get());
        QVERIFY(conf);
        QVERIFY(result->conn_conf.get() != mgr->conn_conf.get());
        QCOMPARE(conf->sql_query, QStringLiteral("select Name from artists -- edited, never run"));
        QCOMPARE(mgr->preview_conn_conf->sql_query, conf->sql_query);
        QVERIFY(result->sampling_settings);
        // Compared in lower case because the spelling of the technique differs between the label
        // in the list and the stored value. The next checks ask that the configuration and the
        // sampling settings agree with each other.
        QCOMPARE(result->sampling_settings->sampling_technique.toLower(), QStringLiteral("bottom"));
        QCOMPARE(conf->sampling_method, result->sampling_settings->sampling_technique);
        QCOMPARE(conf->sample_size, result->sampling_settings->sample_size_node);
        QVERIFY(result->eng_conf);
        QCOMPARE(result->node->uuid, first->uuid);
        QCOMPARE(result->region, local_region());
        // A later edit and OK leave the first result alone.
        editor(*mgr)->setPlainText(QStringLiteral("select 2"));
        QTest::mouseClick(ok_button(mgr->view()), Qt::LeftButton);
        QCOMPARE(ok.size(), 2);
        QCOMPARE(conf->sql_query, QStringLiteral("select Name from artists -- edited, never run"));
        // Cancel only announces.
        QSignalSpy cancel(mgr->events.get(), &Exp2ConnMgrEvents::_on_connection_cancel);
        QTest::mouseClick(mgr->view()->action_buttons_widget->ui->button_box->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        QCOMPARE(cancel.size(), 1);
    }

    // Save mode: an empty name is refused as the user's error; any other text goes on as typed.
    void ok_save_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << "" << false;
        // Only the empty text is refused. Blanks and SQL characters are taken over unchanged,
        // since OK merely records the name in the result; the row count at the end confirms that
        // nothing was executed.
        QTest::newRow("blanks") << "   " << true;
        QTest::newRow("quote and semicolon") << "sales\"; DROP TABLE people; --" << true;
        QTest::newRow("plain") << "sales_2024" << true;
    }
    void ok_save() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        auto mgr = manager(pg_conf(), Explore2Mode::SAVE);
        choose(*mgr, first);
        QVERIFY(!mgr->view()->action_buttons_widget->isHidden());
        QCOMPARE(ok_button(mgr->view())->text(), QStringLiteral("Save"));
        QLineEdit* edit = mgr->navigator()->ui->destination_table_edit;
        QVERIFY(edit->isVisible());
        edit->clear();
        QTest::keyClicks(edit, name);
        QSignalSpy ok(mgr->events.get(), &Exp2ConnMgrEvents::_on_connection_ok);
        vnt_test::BoxLog boxes;
        // A box is expected for the refused name alone.
        if (!accepted) boxes.expect();
        QTest::mouseClick(ok_button(mgr->view()), Qt::LeftButton);
        if (!accepted) {
            QCOMPARE(boxes.texts, QStringList{QStringLiteral("Please provide a table name to write")});
            // The refusal stops before the signal and before a result exists, so the surrounding
            // dialog stays open for another try with nothing to pick up.
            QCOMPARE(ok.size(), 0);
            QVERIFY(!mgr->explore2_result);
            return;
        }
        QCOMPARE(ok.size(), 1);
        auto* conf = dynamic_cast<RelationalConnConf*>(mgr->explore2_result->conn_conf.get());
        QVERIFY(conf);
        QCOMPARE(conf->target_table_name, name);
        // A save has no sampling and no engine settings, the counterpart of the load case, where
        // both are set.
        QVERIFY(!mgr->explore2_result->eng_conf);
        QVERIFY(!mgr->explore2_result->sampling_settings);
        QCOMPARE(mgr->explore2_result->node->uuid, first->uuid);
        QVERIFY(conf->sql_query.isEmpty());  // the editor is not used in save mode
        QCOMPARE(pg->scalar(QStringLiteral("SELECT count(*) FROM people")).toLongLong(), qint64(3));
    }

    // The known password reaches the database, and no log line, pane text, status text or box.
    void password_shown_nowhere() {
        // Marked before the manager exists, so that what is logged while the worker is bound is
        // searched as well.
        log.mark();
        auto mgr = manager(pg_conf());
        choose(*mgr, first);
        int* heard = count_previews(*mgr);
        run(*mgr, QStringLiteral("SELECT current_user AS who"), heard);
        Exp2PreviewWidget* pane = mgr->view()->preview_widget;
        QVERIFY2(pane->df.has_value(), qPrintable(pane->ui->text_edit->toPlainText()));
        // The server reports the reader as the current user, so the login with the real password
        // took place. Without this the search below could succeed merely because the password was
        // never used.
        QCOMPARE(pane->df->value_text(0, 0), reader);
        // A failing query and a wrong password: messages everywhere, the secret in none.
        *heard = 0;
        run(*mgr, QStringLiteral("SELECT * FROM people WHERE"), heard);
        const QString failed_text = pane->ui->text_edit->toPlainText();
        auto wrong = pg_conf();
        // The wrong password begins with the right one, so a message that quoted it would be
        // caught by either check.
        wrong->password = reader_password + QStringLiteral("-nope");
        auto other = manager(wrong);
        choose(*other, first);
        int* other_heard = count_previews(*other);
        run(*other, QStringLiteral("SELECT 1"), other_heard);
        const QString refused_text = other->view()->preview_widget->ui->text_edit->toPlainText();
        QVERIFY(!refused_text.isEmpty());
        // Waits for the jobs of both managers, so that log lines written at their end are part of
        // the text that is searched.
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 60000);
        const QString all = log.since_mark() + failed_text + refused_text + win->statusbar->currentMessage();
        QVERIFY(!all.contains(reader_password));
        QVERIFY(!all.contains(wrong->password));
    }

    // A kind whose driver the worker lacks: the worker's "ModuleNotFoundError" becomes the driver hint.
    void missing_driver_hint() {
        // Db2 serves as the kind without a driver on the worker. The address hardly matters, as
        // the run ends at the import of the driver module and no server is needed.
        auto conf = std::make_shared<RelationalConnConf>(VNTConn::DB2);
        conf->host = QStringLiteral("127.0.0.1");
        conf->database = QStringLiteral("shop");
        conf->user = QStringLiteral("db2inst1");
        auto mgr = manager(conf);
        QVERIFY(mgr->node);
        int* heard = count_previews(*mgr);
        QStringList texts;
        // Set up before the click because the hint arrives while the case is still waiting for the
        // preview. The box is accepted there, and its text is kept for the check.
        vnt_test::answer_next<QMessageBox>(
            [&texts](QMessageBox* box) {
                texts << box->text();
                box->accept();
            },
            nullptr, 6000);
        QTest::mouseClick(mgr->navigator()->ui->run_query_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(*heard, 1, 60000);
        // The announcement and the hint box are waited for separately, as neither is taken to come
        // before the other.
        QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 60000);
        QVERIFY2(texts.front().startsWith(QStringLiteral("The Ruzid Ivedur you are using does not have the necessary driver "
                                                          "installed for IBM Db2 database.")),
                 qPrintable(texts.front()));
        QVERIFY(mgr->view()->preview_widget->ui->text_edit->toPlainText().contains(QStringLiteral("ModuleNotFoundError")));
        QVERIFY(mgr->view()->sampling_settings_widget->isHidden());
        QVERIFY(mgr->can_install_driver());
    }

    // ---- the driver -----------------------------------------------------------------------------------------

    void driver_offer_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("offered");
        // Kinds for which the worker needs nothing further, so no installation is offered. The
        // list in the next loop holds kinds that do need a separate driver.
        for (VNTConn c : {VNTConn::POSTGRESQL, VNTConn::SQLITE, VNTConn::MYSQL, VNTConn::REDSHIFT, VNTConn::COCKROACHDB})
            QTest::newRow(qPrintable(vnt_conn_name(c))) << int(c) << false;
        for (VNTConn c : {VNTConn::MSSQL, VNTConn::ORACLE, VNTConn::DB2, VNTConn::SNOWFLAKE, VNTConn::CUSTOM_DB})
            QTest::newRow(qPrintable(vnt_conn_name(c))) << int(c) << true;
    }
    void driver_offer() {
        QFETCH(int, kind);
        QFETCH(bool, offered);
        // The offer depends on the kind alone: it is the same in both modes and the same before
        // and after a worker is chosen by hand.
        for (const Explore2Mode mode : {Explore2Mode::LOAD, Explore2Mode::SAVE}) {
            auto mgr = manager(std::make_shared<RelationalConnConf>(VNTConn(kind)), mode);
            QCOMPARE(mgr->can_install_driver(), offered);
            choose(*mgr, first);
            QCOMPARE(mgr->can_install_driver(), offered);
        }
    }

    // The kind's script on the worker, as its ordinary user; our worker has none and refuses: the warning box.
    void driver_install_data() {
        // The second column is the name as it appears in the status message and in the script's
        // file name, in lower case and with the underscore of custom_db.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("driver");
        QTest::newRow("MSSQL") << int(VNTConn::MSSQL) << "mssql";
        QTest::newRow("CUSTOM_DB") << int(VNTConn::CUSTOM_DB) << "custom_db";
        QTest::newRow("ORACLE") << int(VNTConn::ORACLE) << "oracle";
    }
    void driver_install() {
        QFETCH(int, kind);
        QFETCH(QString, driver);
        auto mgr = manager(std::make_shared<RelationalConnConf>(VNTConn(kind)));
        choose(*mgr, first);
        win->statusbar->clearMessage();
        log.mark();
        // The start notice and the finish box may overlap: every box is answered as it shows.
        QStringList texts, details;
        // Polls for a box every 20 milliseconds and accepts it. The text and the details are
        // appended together, so one index fits both lists.
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&] {
            if (auto* box = vnt_test::visible_top<QMessageBox>()) {
                texts << box->text();
                details << box->detailedText();
                box->accept();
            }
        });
        answerer.start(20);
        mgr->on_install_driver();
        // Checked directly after the call, before the event loop runs again, because a later
        // message would replace this one.
        QCOMPARE(win->statusbar->currentMessage(), QStringLiteral("Starting to install ") + driver + QStringLiteral(" driver."));
        QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 60000);
        answerer.stop();
        QVERIFY(texts.contains(QStringLiteral("Starting running script")));
        const QString path = CoreDef::NODE_HOME_PATH + QStringLiteral("/vantora/connectors/install_") + driver +
                             QStringLiteral("_driver.sh");
        // The two boxes may be answered in either order. If the start notice is at index 0 the
        // finish box is at 1, otherwise it is at 0.
        const int finish = texts.indexOf(QStringLiteral("Starting running script")) == 0 ? 1 : 0;
        QVERIFY2(texts.at(finish).startsWith(QStringLiteral("Your script completed running with some potential errors")),
                 qPrintable(texts.at(finish)));
        // No driver script ships with the worker: its refusal names the script.
        QCOMPARE(details.at(finish),
                 QStringLiteral("std err: Script ") + path + QStringLiteral(" not found on this Ruzid Ivedur\n\nstd out: "));
        // The path is checked in the log too, so the script the worker refused is the one that the
        // manager meant to run.
        QVERIFY(log.since_mark().contains(QStringLiteral("Will run : ") + path));
    }

    // Kinds without a driver of their own: nothing at all.
    void driver_install_not_offered() {
        auto mgr = manager(std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL));
        choose(*mgr, first);
        win->statusbar->clearMessage();
        log.mark();
        mgr->on_install_driver();
        QVERIFY(win->statusbar->currentMessage().isEmpty());
        // A single call and no polling: a job started by mistake would still be in the registry
        // now.
        QVERIFY(jobs_done());
        QVERIFY(!log.since_mark().contains(QStringLiteral("Will run")));
    }

    // Numbers a double cannot hold (long decimals) and doubles at the type's ends: the preview holds the values the
    // worksheet holds after a load of the same query on the same worker, every digit kept, and its grid shows them
    // as the worksheet's grid does.
    void numbers_as_the_worksheet_shows_them_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("values");  // SQL literals, one a row
        QTest::addColumn<QString>("dtype");
        QTest::addColumn<QStringList>("held");    // the frame's texts, row by row ("" missing)
        QTest::newRow("long decimals") << "numeric(30,10)"
                                       << QStringList{"12345678901234567890.1234567890", "-0.0000000001", "1.5", "NULL"} << "object"
                                       << QStringList{"12345678901234567890.1234567890", "-0.0000000001", "1.5000000000", ""};
        // The same SQL type as in the row above, but these values fit into a double, so the column
        // becomes float64. The choice follows the values and not the declared type. In the row
        // above, 1.5 in an object column keeps its full scale and reads 1.5000000000.
        QTest::newRow("short decimals") << "numeric(30,10)" << QStringList{"1.5", "-2.25", "NULL"} << "float64"
                                        << QStringList{"1.5", "-2.25", ""};
        // One number with 30 digits is enough to keep the whole column as object, and 0.1 beside
        // it stays exactly as written.
        QTest::newRow("decimals without scale") << "numeric" << QStringList{"0.1", "123456789012345678901234567890"} << "object"
                                                << QStringList{"0.1", "123456789012345678901234567890"};
        QTest::newRow("doubles at the ends")
            << "double precision" << QStringList{"1e-300", "5e-324", "1.7e308", "0.0", "-1.7e308"} << "float64"
            << QStringList{"1e-300", "5e-324", "1.7e+308", "0.0", "-1.7e+308"};
        // The zero is quoted because an unquoted -0 is read as the integer 0 with its sign turned,
        // which loses the sign. As text converted to the column's type it arrives as a true
        // negative zero.
        QTest::newRow("negative zero") << "double precision" << QStringList{"'-0'", "0", "-1.5", "NULL"} << "float64"
                                       << QStringList{"-0.0", "0.0", "-1.5", ""};
        QTest::newRow("real negative zero") << "real" << QStringList{"'-0'", "2.5"} << "float64" << QStringList{"-0.0", "2.5"};
        QTest::newRow("tiny doubles only") << "double precision" << QStringList{"1e-300", "5e-324"} << "float64"
                                           << QStringList{"1e-300", "5e-324"};
        // Text columns must stay text: turned into numbers, 007 would lose its zeros and 1e5 would
        // become 100000.
        QTest::newRow("texts that read as numbers") << "text" << QStringList{"'007'", "'1e5'", "'12'"} << "object"
                                                    << QStringList{"007", "1e5", "12"};
    }
    void numbers_as_the_worksheet_shows_them() {
        QFETCH(QString, type);
        QFETCH(QStringList, values);
        QFETCH(QString, dtype);
        QFETCH(QStringList, held);
        // The data row's name makes the table name, with underscores for its blanks, so "long
        // decimals" gives nums_long_decimals. Row names therefore have to differ and may hold just
        // letters and blanks.
        const QString table = QStringLiteral("nums_%1").arg(QTest::currentDataTag()).replace(u' ', u'_');
        QStringList rows;
        // k numbers the rows from 0 so that ORDER BY k returns them in the order of the list. Both
        // parts go into one arg() call, which replaces them in a single pass and does not look for
        // markers inside the values.
        for (qsizetype i = 0; i < values.size(); ++i) rows << QStringLiteral("(%1, %2)").arg(QString::number(i), values[i]);
        QCOMPARE(pg->exec({QStringLiteral("CREATE TABLE %1 (k int, v %2)").arg(table, type),
                           QStringLiteral("INSERT INTO %1 VALUES %2").arg(table, rows.join(QStringLiteral(", "))),
                           QStringLiteral("GRANT SELECT ON %1 TO %2").arg(table, reader)}),
                 QString());
        const QString query = QStringLiteral("SELECT v FROM %1 ORDER BY k").arg(table);
        // Collects what the grid displays in its first column, so the comparison below covers the
        // formatting and not just the values held.
        const auto texts = [](const QAbstractItemModel& m) {
            QStringList out;
            for (int r = 0; r < m.rowCount(); ++r) out << m.data(m.index(r, 0), Qt::DisplayRole).toString();
            return out;
        };

        auto mgr = manager(pg_conf());
        choose(*mgr, first);
        int* heard = count_previews(*mgr);
        run(*mgr, query, heard);
        Exp2PreviewWidget* pane = mgr->view()->preview_widget;
        QVERIFY2(pane->df.has_value(), qPrintable(pane->ui->text_edit->toPlainText()));
        QVERIFY(pane->ui->table_view->model() == pane->grid_model);

        auto conf = pg_conf();
        conf->sql_query = query;
        SamplingSettings all;
        // Takes all rows, so the worksheet cannot differ from the preview because of sampling.
        all.change_with_sampling_technique(QStringLiteral("All"));
        auto wsm = std::make_shared<WorksheetManager>(first, all);
        // The worksheet lives on the worker and is removed on every way out, a failed check
        // included.
        const auto gone = qScopeGuard([&] { wsm->delete_(); });
        const OPResult loaded = wsm->load({conf, std::nullopt});
        QVERIFY2(loaded.success, qPrintable(loaded.msg.value_or(QString())));
        const VNTTM sheet(nullptr, wsm->ws()->df(), false);

        const auto frame_texts = [](const DataFrame& df) {
            QStringList out;
            for (qint64 r = 0; r < df.row_count(); ++r) out << df.value_text(r, 0);
            return out;
        };
        // Preview and worksheet are both compared with the expected texts and not just with each
        // other; otherwise the same loss of digits on both sides would go unnoticed.
        QCOMPARE(frame_texts(*pane->df), held);
        QCOMPARE(pane->df->dtype_name(0), dtype);
        QCOMPARE(frame_texts(wsm->ws()->df()), held);
        QCOMPARE(wsm->ws()->df().dtype_name(0), dtype);
        QCOMPARE(texts(*pane->grid_model), texts(sheet));
        // Numbers read from the database show as the same numbers read from a CSV file do (a zero keeps its sign).
        if (dtype == QLatin1String("float64")) {
            // Writes the expected texts as a one-column CSV and reads them back. A null becomes an
            // empty line, which has to be read as a missing value for the two grids to match.
            const DataFrame from_csv = DataFrame::from_csv_text(QStringLiteral("v\n") + held.join(u'\n') + u'\n', QLatin1Char(','), true, true);
            QCOMPARE(from_csv.dtype_name(0), dtype);
            const VNTTM csv_sheet(nullptr, from_csv, false);
            QCOMPARE(texts(sheet), texts(csv_sheet));
        }
    }

    // A double column holding values near the type's limit, loaded from the database: its statistics are given,
    // a mean and deviation past the limit as inf (shown as such), the histogram spanning every value.
    void near_limit_statistics_data() {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("std");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        const double inf = std::numeric_limits<double>::infinity();
        // The three values add up to 5.0e308, more than a double can hold (about 1.797e308), yet
        // their mean of 1.667e308 fits. A mean taken from a plain sum would come out as inf. The
        // deviation divides by n - 1 = 2.
        QTest::newRow("near the limit") << QStringList{"1.7e308", "1.7e308", "1.6e308"} << 1.6666666666666667e308
                                        << 5.773502691896258e306 << 1.6e308 << 1.7e308;
        // The two tiny values and the zero vanish beside 1.7e308, so the mean is 1.7e308 / 4 =
        // 4.25e307, and the deviation over n - 1 = 3 is twice that.
        QTest::newRow("with the smallest") << QStringList{"1e-300", "5e-324", "1.7e308", "-0.0"} << 4.25e307 << 8.5e307
                                           << -0.0 << 1.7e308;
        // The mean is 0, but the deviation would be 1.7e308 times the square root of 2, about
        // 2.4e308. That is past the limit, so inf is the expected answer and not an error.
        QTest::newRow("both signs") << QStringList{"1.7e308", "-1.7e308"} << 0.0 << inf << -1.7e308 << 1.7e308;
    }
    void near_limit_statistics() {
        QFETCH(QStringList, values);
        QFETCH(double, mean);
        QFETCH(double, std);
        QFETCH(double, min);
        QFETCH(double, max);
        const QString table = QStringLiteral("limits_%1").arg(QTest::currentDataTag()).replace(u' ', u'_');
        QStringList rows;
        for (qsizetype i = 0; i < values.size(); ++i) rows << QStringLiteral("(%1, %2)").arg(QString::number(i), values[i]);
        QCOMPARE(pg->exec({QStringLiteral("CREATE TABLE %1 (k int, v double precision)").arg(table),
                           QStringLiteral("INSERT INTO %1 VALUES %2").arg(table, rows.join(QStringLiteral(", "))),
                           QStringLiteral("GRANT SELECT ON %1 TO %2").arg(table, reader)}),
                 QString());
        auto conf = pg_conf();
        conf->sql_query = QStringLiteral("SELECT v FROM %1 ORDER BY k").arg(table);
        SamplingSettings all;
        all.change_with_sampling_technique(QStringLiteral("All"));
        auto wsm = std::make_shared<WorksheetManager>(first, all);
        const auto gone = qScopeGuard([&] { wsm->delete_(); });
        const OPResult loaded = wsm->load({conf, std::nullopt});
        QVERIFY2(loaded.success, qPrintable(loaded.msg.value_or(QString())));
        const std::optional<ColStats> stats = wsm->get_col_stats(QStringLiteral("v"));
        QVERIFY(stats);
        // Looks up one statistic by name; a name that is not there makes the case fail instead of
        // comparing with a default.
        const auto at = [&](const char* key) { return stats->stats.at(QString::fromLatin1(key)); };
        QCOMPARE(at("count").as_int(), qint64(values.size()));
        QCOMPARE(at("mean").as_double(), mean);
        QCOMPARE(at("std").as_double(), std);
        QCOMPARE(at("min").as_double(), min);
        QCOMPARE(at("max").as_double(), max);
        QCOMPARE(stats->hist_values.size(), size_t(10));
        // The ten bins together hold every row, so the largest value, which lies on the last edge,
        // is counted too.
        QCOMPARE(std::accumulate(stats->hist_values.begin(), stats->hist_values.end(), qint64(0)), qint64(values.size()));
        QCOMPARE(stats->bin_edges.front(), min);
        QCOMPARE(stats->bin_edges.back(), max);
        // With both signs the range is 3.4e308 wide, itself more than a double can hold. Edges
        // computed from that width would be inf or NaN, so they have to be found without forming
        // it.
        for (double e : stats->bin_edges) QVERIFY(std::isfinite(e));
    }

    // Run Query as a database user that read-only cannot hold (a superuser): every run shows the warning beside
    // its preview, the next run of that connection as well as the first. Last of the suite: its box answerer
    // may still be looking when the suite ends.
    void a_role_read_only_cannot_hold_is_warned_about_on_every_run() {
        const QString password = QStringLiteral("pw-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The superuser is created here and not in initTestCase(), so the other cases run with a
        // server that knows just the plain reader.
        QCOMPARE(pg->exec({QStringLiteral("CREATE ROLE vnt_sql_super LOGIN SUPERUSER PASSWORD '%1'").arg(password)}), QString());
        auto conf = pg_conf();
        conf->user = QStringLiteral("vnt_sql_super");
        conf->password = password;
        auto mgr = manager(conf);
        choose(*mgr, first);
        // Shared ownership, because the answering callback may still be waiting when this function
        // has returned; a reference to a local list would dangle then.
        auto boxes = std::make_shared<QStringList>();
        const auto answer_boxes = [boxes] {
            vnt_test::answer_next<QMessageBox>([boxes](QMessageBox* b) { *boxes << b->text(); b->accept(); }, nullptr, 6000);
        };
        const QString warning = QStringLiteral(
            "Read-only cannot be enforced for the database user vnt_sql_super: it is a superuser, so a query could still "
            "change data or the server. Use a database user that may only read.");
        // The second round uses the same manager and connection, so it shows that the warning is
        // not given just once. Each round takes a new counter starting at 0, as run() waits for
        // exactly 1.
        for (int round = 0; round < 2; ++round) {
            boxes->clear();
            answer_boxes();
            int* heard = count_previews(*mgr);
            run(*mgr, QStringLiteral("SELECT * FROM people ORDER BY id"), heard);
            QTRY_COMPARE_WITH_TIMEOUT(boxes->size(), 1, 60000);
            QCOMPARE(boxes->front(), warning);
            // The warning does not block the query: the rows are shown beside it.
            QVERIFY(mgr->view()->preview_widget->df.has_value());
        }
    }
};

// The test class carries Q_OBJECT and is defined in a source file, so its moc code has to be
// included after it; without that the slots would not be found or the link would fail.
VNT_TEST_MAIN(TestExp2Sql)
#include "test_explorer_sql.moc"
