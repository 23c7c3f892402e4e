// Moving a worksheet to another worker, source or sampling: the file transfer runner, the reconfiguration
// job with its upload, and the tab's worker configuration commands driven through the real dialog.
#include "export_data.h"
#include "sheet_fixture.h"
#include "test_common.h"
#include "real_worker.h"
#include "frame_dump.h"
#include "pg_fixture.h"

#include "base/app_status.h"
#include "base/sampling_settings_widget.h"
#include "base/signal_hub.h"
#include "dialogs/worker_config_dialog.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane_jobs.h"
#include "worker_config_form_uic.h"

#include "vantoracore/cloud_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/errors.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/secret_store.h"
#include "vantoracore/worksheet.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <atomic>

using vantoracore::CloudNodePtr;
using vantoracore::ConnConfPtr;
using vantoracore::CoreDef;
using vantoracore::FileStatus;
using vantoracore::FileTransferManager;
using vantoracore::InMemoryConnConf;
using vantoracore::LocalFileConnConf;
using vantoracore::NodeFileConnConf;
using vantoracore::SamplingSettings;
using vantoracore::Step;
using vantoracore::StepType;

namespace {

// The application's request manager over a real local worker, noting each file the worker stored. `fail`
// refuses every chunk before it leaves (a worker cannot be made to refuse them on demand).
class UploadWorker : public vnt_test::RecordingWorker {
public:
    explicit UploadWorker(CloudNodePtr agent) : m_agent(std::move(agent)) {}
    // Atomic because the test sets it on its own thread while the job reads it on another.
    std::atomic<bool> fail{false};

    // Works in two stages: a chunk is refused here when `fail` is set, and anything else goes to
    // the real worker through the base class. What the worker answered then decides whether the
    // file is noted.
    vantoracore::ResponsePtr get_response(const vantoracore::Request& request, vantoracore::WebsClientPtr client) override {
        const bool chunk = request.type() == QLatin1String("PutFileChunkRequest");
        if (chunk && fail) {
            // The refusal does not go through the base class call below, so the request is put in
            // the log by hand and still counts as one the application made.
            record(request);
            auto r = std::make_shared<vantoracore::Response>();
            r->type = request.type();
            r->op_result = vantoracore::OPResult::fail(QStringLiteral("worker refused the file"));
            return r;
        }
        vantoracore::ResponsePtr r = RecordingWorker::get_response(request, client);
        // Noted only at the last chunk and only if the worker took it. A file of three chunks is
        // therefore listed once, and one that broke off at the second is not listed.
        if (chunk && r->op_result.success && request.body().value(QStringLiteral("is_last")).toBool()) {
            // Uploads run on job threads while the test reads the list through uploaded(), so both
            // hold the same lock.
            QMutexLocker l(&m_mutex);
            m_uploaded << request.body().value(QStringLiteral("node_path")).toString();
        }
        return r;
    }
    QStringList uploaded() {
        QMutexLocker l(&m_mutex);
        // Returns a copy made under the lock, which the caller can go through while uploads go on.
        return m_uploaded;
    }
    QByteArray content(const QString& node_path) const {
        // A path on the node starts with NODE_HOME_PATH; that part is cut off by its length and
        // the agent's real folder put in front. The prefix is not checked here, so callers pass
        // paths the worker gave out. Reading the file directly works because the agent runs on
        // this machine.
        QFile f(vnt_test::WorkerFixture::home_of(m_agent) + node_path.mid(CoreDef::NODE_HOME_PATH.size()));
        // A file that cannot be opened reads as empty, so a test that expects text fails on a
        // missing file too.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    CloudNodePtr m_agent;
    // Guards m_uploaded.
    QMutex m_mutex;
    QStringList m_uploaded;
};

// The arguments of one request to replace a tab, kept so the test can look at them after the
// signal. The order of the fields matters: the listener in init() fills them by position in
// braces, so a field moved here has to move there as well.
struct Replacement {
    int current_tab_id = 0;
    CloudNodePtr node;
    ConnConfPtr conn_conf;
    std::shared_ptr<vantoracore::EngConf> eng_conf;
    SamplingSettings sampling;
    std::vector<Step> steps;
    bool replicate = false;
};

// Every file in the core's temporary folder.
QStringList temp_files() {
    QStringList out;
    // Goes into sub folders but lists files alone, so an emptied folder left behind does not count
    // as a leftover.
    QDirIterator it(CoreDef::TEMP_FOLDER(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

// The smallest step that can be told from another by its column. The tests use "a" and "b" to see
// that steps arrive complete and in order.
Step sort_step(const QString& col) {
    Step s(StepType::SORT);
    s.step_params.insert(vantoracore::StepParam::COLUMN_LIST, QStringList{col});
    return s;
}

}  // namespace

// Tests the move of a worksheet in three layers: the transfer runner, the reconfiguration job, and
// the tab with its dialog. A job does not replace the tab itself; it asks for that with a signal,
// which init() collects in `replacements`. Most cases look at that request, and the database cases
// also carry it out with open_replacement. Two real agents are started once and shared, while the
// harness, the recording worker and the listener are new for each case.
class TestSheetReconfigure : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    // Context of the listener in init() and first argument of the jobs built by job(). Destroying
    // it cuts the listener off.
    std::unique_ptr<QObject> ctx;
    // Requests in the order they arrived, emptied in init(). Nothing opens the new tab unless the
    // case does so itself.
    QList<Replacement> replacements;
    std::shared_ptr<UploadWorker> worker;
    vnt_test::WorkerFixture agents;
    // The first is the usual worker of a tab and the target of uploads; the second exists so that
    // a tab can move to another one.
    CloudNodePtr agent, second_agent;
    std::unique_ptr<vnt_test::ScopedApiManager> scoped_api;
    vantoracore::CloudRegionPtr region;
    // Set to `agent` in init(); the cases name it where they mean the worker the fleet lists.
    CloudNodePtr fleet_node;

    // Runs a job to its end and lets its queued hub request arrive.
    static void run(VNThread& job) {
        // wait() blocks the test's thread, so a signal queued for it cannot arrive in the
        // meantime. processEvents() afterwards delivers it, and without it `replacements` would
        // still be empty.
        job.start();
        QVERIFY(job.wait(vnt_test::ms(15000)));
        QCoreApplication::processEvents();
    }

    // Fills in what the cases do not vary. The tab id 42 and the name "My Tab" come back in the
    // checks, in the replacement request and in the name of the uploaded file. on_finished stays
    // empty, as the cases read op_result directly. The caller owns the returned job and wraps it
    // in a unique_ptr.
    ReconfigureWorksheetThread* job(ConnConfPtr conn, bool upload, CloudNodePtr node = nullptr,
                                    std::optional<std::vector<Step>> steps = std::nullopt, bool replicate = false,
                                    const QString& tab_name = QStringLiteral("My Tab")) {
        return new ReconfigureWorksheetThread(ctx.get(), {.conn_conf = std::move(conn),
                                                          .sampling_settings = SamplingSettings::create_default_instance(),
                                                          .current_tab_id = 42,
                                                          .current_tab_name = tab_name,
                                                          .requires_cloud_upload = upload,
                                                          .node = std::move(node),
                                                          .existing_steps = std::move(steps),
                                                          .replicate = replicate,
                                                          .on_finished = {},
                                                          .success_msg = QStringLiteral("done"),
                                                          .error_msg = QStringLiteral("failed")});
    }

    // A throw-away PostgreSQL server, started by the first case that needs it, with one table.
    std::unique_ptr<vnt_test::PgFixture> pg;
    // The first call starts the server and fills `orders` with three rows; later calls use the
    // same server. The error text is the result, and empty means there was none.
    QString pg_error() {
        if (!pg) {
            pg = std::make_unique<vnt_test::PgFixture>();
            if (pg->error().isEmpty())
                if (const QString e = pg->exec({QStringLiteral("CREATE TABLE orders (id int, city text)"),
                                                QStringLiteral("INSERT INTO orders VALUES (1, 'Oslo'), (2, 'Lima'), (3, 'Pune')")});
                    !e.isEmpty())
                    return e;
        }
        return pg->error();
    }
    // The database as the explorer hands it on: a saved connection of `region` (its name and id given back), its
    // password in the secret store (memory only: the suites have no keyring), read back as the connection tree
    // reads it.
    ConnConfPtr saved_pg_connection(const vantoracore::CloudRegionPtr& for_region, vantoracore::DefinedConnection& saved,
                                    const QString& password = {}) {
        // Saves the connection and then returns the one read back from the store, not this object.
        // The tests therefore work with a configuration that names its saved connection and whose
        // password came out of the secret store. Null means one of the steps failed.
        auto db = std::make_shared<vantoracore::RelationalConnConf>(vantoracore::VNTConn::POSTGRESQL);
        db->host = pg->host();
        db->port = pg->port();
        db->user = pg->user();
        // Without an argument the server's real password is used. The look-alike cases pass a
        // wrong one to save a connection that cannot log in.
        db->password = password.isEmpty() ? pg->password() : password;
        db->database = pg->database();
        // The fixed order makes the rows comparable, and makes "the first two" always Oslo and
        // Lima.
        db->sql_query = QStringLiteral("SELECT * FROM orders ORDER BY id");
        vantoracore::DefinedConnectionProvider store(for_region);
        const vantoracore::IdResult made =
            store.create(QStringLiteral("Orders db %1").arg(QUuid::createUuid().toString(QUuid::Id128)), db, QString(), true);
        if (!made.op_result.success) return nullptr;
        // Creating gives back an id alone, so the full entry is looked up by it in the list.
        for (const vantoracore::DefinedConnection& c : store.get_conn_list().items)
            if (c.uuid == made.id) {
                // Filled for the caller, who needs its region and uuid to delete the connection at
                // the end of the case.
                saved = c;
                const vantoracore::ConnConfResult opened = vantoracore::resolve_secrets(c);
                if (!opened.op_result.success) return nullptr;
                ConnConfPtr read = opened.conn_conf;
                // Loads the whole table; the sampling cases change this later through the dialog.
                read->sampling_method = QStringLiteral("All");
                return read;
            }
        return nullptr;
    }
    // The stored value of the saved connection's password is gone, as after a restart with secrets kept in memory.
    static bool forget_stored_password(const vantoracore::DefinedConnection& saved) {
        // Works on the store's own file, because that is where the password field holds a
        // reference and not the value itself. The result is false when the file, the connection or
        // the reference is not found, so a case cannot go on with the password still there.
        vantoracore::DefinedConnectionProvider store(saved.region);
        QFile f(store.store_path());
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QJsonArray list = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("connections")).toArray();
        for (const QJsonValue& v : list) {
            if (v.toObject().value(QStringLiteral("uuid")).toString() != saved.uuid) continue;
            const QString ref = v.toObject().value(QStringLiteral("conn_conf")).toObject().value(QStringLiteral("password")).toString();
            // A field that is no reference has no entry in the secret store to remove.
            if (!vantoracore::SecretStore::is_ref(ref)) return false;
            // Only the secret goes. The saved connection stays in the list with a reference that
            // leads nowhere.
            vantoracore::secret_store_glbl().remove(ref);
            return true;
        }
        return false;
    }

    // The tab a reconfiguration asked for, built and opened as the deck builds and opens it, its load ended.
    WSTab* open_replacement(const Replacement& r, const QString& name) {
        // Takes over the fields of the request unchanged, so what the new tab loads shows what the
        // reconfiguration really handed on.
        TabSpec spec;
        spec.tab_id = h->next_id++;
        spec.tab_name = name;
        spec.conn_conf = r.conn_conf;
        spec.node = r.node;
        spec.eng_conf = r.eng_conf;
        spec.sampling_settings = r.sampling;
        // release() gives up the ownership and the next line hands it to the harness, which frees
        // the tab with the others.
        auto* tab = static_cast<WSTab*>(WSTab::create(spec).release());
        h->tabs.emplace_back(tab);
        h->fixture->win->tab_holder->addTab(tab->tab_widget, name);
        h->fixture->win->tab_holder->setCurrentWidget(tab->tab_widget);
        QVariantMap open;
        // Tells the new tab which one it stands in for. The steps follow only if there are any, so
        // a request without steps opens with the load alone.
        open.insert(QStringLiteral("replacing_current_tab_id"), r.current_tab_id);
        open.insert(QStringLiteral("replicate"), r.replicate);
        if (!r.steps.empty()) open.insert(QStringLiteral("initial_steps"), QVariant::fromValue(r.steps));
        // Null means the tab did not open, did not end its load or did not settle. A load that
        // ended with an error still gives the tab back: the cases with a lost password rely on
        // that and look at its empty data.
        if (!tab->open(open) || !vnt_test::SheetHarness::wait_loaded(tab, vnt_test::ms(30000))) return nullptr;
        return vnt_test::settled(tab, vnt_test::ms(60000)) ? tab : nullptr;
    }

    // The rows of a frame, one "a | b" line each, without its header.
    static QStringList rows_of(const vantoracore::DataFrame& df) { return vnt_test::dump(df).split(QLatin1Char('\n')).mid(1); }

    // Opens the worker dialog for `task` and lets `act` work it as a user would.
    void with_dialog(WSTab* tab, CloudWorkerConfigTask task, const std::function<void(CloudWorkerConfigDialog&)>& act,
                     vnt_test::ModalWatcher& watcher) {
        // The command returns when the dialog has closed, so `act` has to do its work from inside
        // the watcher's poll. `seen` shows afterwards that a dialog came at all; without it a
        // command that did nothing would pass.
        bool seen = false;
        watcher.other = [&](QWidget* w) {
            auto* dialog = qobject_cast<CloudWorkerConfigDialog*>(w);
            if (!dialog) return;
            seen = true;
            act(*dialog);
            // An `act` that only looks leaves the dialog open. It is closed here, or the command
            // above would not return.
            if (dialog->isVisible()) dialog->reject();
        };
        tab->start_cloud_worker_config_task(task);
        QVERIFY(seen);
        // The tab has to let go of its dialog once it is closed.
        QVERIFY(!tab->cloud_worker_config_dialogue);
        // The function refers to `seen` and `act`, which end with this call, so it must not stay
        // in the caller's watcher.
        watcher.other = nullptr;
    }

    static void select_node(CloudWorkerConfigDialog& dialog, const CloudNodePtr& node) {
        QComboBox* combo = dialog.ui->cloud_nodes_combo;
        for (int i = 0; i < combo->count(); ++i) {
            const QVariant data = combo->itemData(i);
            // The combo may hold entries that are not workers, so the type is checked before the
            // value is read. Workers are matched by instance id because the dialog lists records
            // of its own, not the pointers the test holds.
            if (data.metaType() == QMetaType::fromType<CloudNodePtr>() && data.value<CloudNodePtr>()->instance_id == node->instance_id) {
                combo->setCurrentIndex(i);
                return;
            }
        }
        // Reached only when no entry matched, since a match returns from the loop.
        QFAIL("the worker is not listed");
    }

private Q_SLOTS:
    void initTestCase() {
        agents.init(false);
        agent = agents.launch(QStringLiteral("upload target"));
        QVERIFY(agent);
        second_agent = agents.launch(QStringLiteral("worker two"));
        QVERIFY(second_agent);
    }
    void cleanupTestCase() { agents.stop_all(); }
    void init() {
        h = std::make_unique<vnt_test::SheetHarness>();
        ctx = std::make_unique<QObject>();
        replacements.clear();
        // Connected before a case can start a job, so no request is missed. The lambda keeps the
        // arguments in the order of Replacement's fields.
        app_status_glbl().signals->connect_on_replace_sheet_pane(
            ctx.get(), [this](int id, const CloudNodePtr& node, const ConnConfPtr& conn,
                              const std::shared_ptr<vantoracore::EngConf>& eng, const SamplingSettings& sampling,
                              const std::vector<Step>& steps, bool replicate) {
                replacements.append({id, node, conn, eng, sampling, steps, replicate});
            });
        worker = std::make_shared<UploadWorker>(agent);
        // Comes after the harness here but before the case makes a tab, so the requests of its
        // tabs go through the recording worker.
        scoped_api = std::make_unique<vnt_test::ScopedApiManager>(worker);
        // The fleet lists a region of local workers with the running one, so worker commands are allowed.
        region = agent->region;
        fleet_node = agent;
        worker_fleet_glbl().set_region_list({region});
        // Makes the agent known to the cloud manager. The cases that move a tab do the same for
        // the second agent before they select it.
        vantoracore::cloud_manager_glbl().remember_node(fleet_node);
        // No cloud account by default. upload_from_the_worker_button sets one of its own, and
        // cleanup() takes it away again.
        vantoracore::testing::set_default_cloud_conf(nullptr);
    }
    void cleanup() {
        worker_fleet_glbl().testing_reset();
        vantoracore::testing::set_default_cloud_conf(nullptr);
        // The listener goes before the tabs do, so nothing they send while closing is added to
        // `replacements`.
        ctx.reset();
        h.reset();
        scoped_api.reset();
    }

    // ---- the transfer runner

    void target_paths_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QString>("target_dir");
        QTest::addColumn<QString>("expected");  // empty: refused
        // The cut "/data/in" is taken off "/data/in/a.csv" and the rest is put behind the target
        // folder.
        QTest::newRow("file under the cut") << "/data/in/a.csv" << "/data/in" << "/home/vantora/uploads/u1"
                                            << "/home/vantora/uploads/u1/a.csv";
        // Both the cut and the target end in a slash here; the result must still have single
        // slashes, and the folder x between them is kept.
        QTest::newRow("sub folder kept") << "/data/in/x/a.csv" << "/data/in/" << "/home/vantora/up/"
                                         << "/home/vantora/up/x/a.csv";
        // Without the cut as its beginning there is no telling which part of the path to keep, so
        // the path is refused.
        QTest::newRow("not under the cut") << "/data/other/a.csv" << "/data/in" << "/home/vantora/up" << "";
        QTest::newRow("nothing left") << "/data/in" << "/data/in" << "/home/vantora/up" << "";
        // A back slash is a legal character in a Linux file name, but the rule refuses it all the
        // same.
        QTest::newRow("back slash") << "/data/in/a\\b.csv" << "/data/in" << "/home/vantora/up" << "";
        QTest::newRow("relative target") << "/data/in/a.csv" << "/data/in" << "home/up" << "";
        // Refused because of the dot-dot, which would lead out of the folder the path seems to
        // name.
        QTest::newRow("target with dot-dot") << "/data/in/a.csv" << "/data/in" << "/home/vantora/../etc" << "";
    }
    void target_paths() {
        QFETCH(QString, source);
        QFETCH(QString, cut);
        QFETCH(QString, target_dir);
        QFETCH(QString, expected);
        // The empty expectation stands for an exception. A path that is refused must throw and not
        // come back empty.
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, FileTransferManager::target_path_for(source, cut, target_dir));
        } else {
            QCOMPARE(FileTransferManager::target_path_for(source, cut, target_dir), expected);
        }
    }

    void transfer_runner_checks_before_sending() {
        QTemporaryDir dir;
        vantoracore::FileTransferDef def;
        def.source_conn_conf = std::make_shared<LocalFileConnConf>();
        def.target_conn_conf = std::make_shared<NodeFileConnConf>();
        def.target_node = fleet_node;
        // The only source file does not exist, so the runner has to notice it while getting ready,
        // before there is anything to send.
        def.source_path_list = {dir.filePath(QStringLiteral("missing.csv"))};
        def.source_path_to_cut = dir.path();
        def.target_dir_path = QStringLiteral("/home/vantora/uploads/x");
        FileTransferManager missing(def);
        const vantoracore::OPResult ready = missing.get_ready();
        QVERIFY(!ready.success);
        QVERIFY(ready.msg->contains(QStringLiteral("No such file")));
        // The missing file still has its entry in the status list, so a caller can show which one
        // was at fault.
        QCOMPARE(missing.handler.source_file_status_list.size(), size_t(1));
        // Transferring after a failed get_ready() throws; the failure cannot be passed over.
        QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, missing.transfer());
        QVERIFY(worker->uploaded().isEmpty());
        // uploaded() lists finished files alone. Counting the chunk requests shows that not even a
        // first piece was sent.
        QCOMPARE(worker->request_count(QStringLiteral("PutFileChunkRequest")), 0);
    }

    // ---- the reconfiguration job

    // In-memory data goes through a temporary CSV with a unique name in the core's private folder, into its
    // own folder on the worker; the temporary file is gone afterwards.
    void upload_of_an_in_memory_frame() {
        QStringList uploaded;
        // The same frame under the same tab name is sent twice, to show that the second upload
        // does not land on the first.
        for (int round = 0; round < 2; ++round) {
            std::unique_ptr<ReconfigureWorksheetThread> j(
                job(std::make_shared<InMemoryConnConf>(vnt_test::small_frame()), true, fleet_node));
            run(*j);
            QVERIFY2(j->op_result.success, qPrintable(j->op_result.msg.value_or(QString())));
            // Set when a file was really uploaded; job_outcomes checks that it stays empty
            // otherwise.
            QVERIFY(j->upload_node_file_path);
            uploaded << *j->upload_node_file_path;
            QVERIFY(temp_files().isEmpty());
            QVERIFY(!QFileInfo::exists(j->temp_file_path));
            // Neither the group nor others may read the folder, since worksheet data lies in it
            // for the time of the upload.
            QCOMPARE(QFileInfo(CoreDef::TEMP_FOLDER()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                     QFileDevice::Permissions());
        }
        // The worker's own list must equal the paths the jobs reported, in the same order.
        QCOMPARE(worker->uploaded(), uploaded);
        QVERIFY(uploaded[0] != uploaded[1]);
        // The upload folder, then a folder of 36 characters in uuid form, then the tab's name with
        // a hexadecimal ending. For example ".../<36 characters>/My Tab_1f.csv"; the blank in the
        // name is kept.
        const QRegularExpression shape(QStringLiteral("^") + CoreDef::UPLOAD_FOLDER_IN_NODE +
                                       QStringLiteral("/[0-9a-f-]{36}/My Tab_[0-9a-f]+\\.csv$"));
        for (const QString& p : uploaded) QVERIFY2(shape.match(p).hasMatch(), qPrintable(p));
        // The exact bytes show the format: a header line, commas, line feeds and no index column.
        QCOMPARE(worker->content(uploaded[0]), QByteArray("a,b,c\n1,2,x\n3,4,y\n"));
        QTRY_COMPARE(replacements.size(), 2);
        auto conn = std::dynamic_pointer_cast<NodeFileConnConf>(replacements[0].conn_conf);
        QVERIFY(conn);
        QCOMPARE(conn->file_path, uploaded[0]);
        QCOMPARE(replacements[0].node, fleet_node);
        // The id given in job(), which tells the deck which tab to replace.
        QCOMPARE(replacements[0].current_tab_id, 42);
    }

    // A local file is sent as it is, from its own folder, and stays on disk.
    void upload_of_a_local_file() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("data.csv"));
        // Works on a copy, so the shared fixture file would survive even if the job removed its
        // source.
        QVERIFY(QFile::copy(vnt_test::fixture(QStringLiteral("src_basic.csv")), file));
        std::unique_ptr<ReconfigureWorksheetThread> j(job(std::make_shared<LocalFileConnConf>(file), true, fleet_node));
        run(*j);
        QVERIFY(j->op_result.success);
        QVERIFY(QFileInfo(file).isFile());
        QCOMPARE(worker->uploaded().size(), 1);
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Compared byte by byte with the file on disk: a local file is not parsed and written anew
        // on its way.
        QCOMPARE(worker->content(worker->uploaded()[0]), original.readAll());
        QVERIFY(j->upload_node_file_path->startsWith(CoreDef::UPLOAD_FOLDER_IN_NODE + QLatin1Char('/')));
        // The name stays "data.csv", without the ending that data from memory gets. The folder of
        // its own is what keeps two uploads apart.
        QVERIFY(j->upload_node_file_path->endsWith(QStringLiteral("/data.csv")));
        QTRY_COMPARE(replacements.size(), 1);
        QCOMPARE(std::dynamic_pointer_cast<NodeFileConnConf>(replacements[0].conn_conf)->file_path, *j->upload_node_file_path);
    }

    // What the job does with other inputs: no upload, a refused path, a failing transfer, replicate and steps.
    void job_outcomes_data() {
        QTest::addColumn<QString>("source");  // node | empty_local | in_memory
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("worker_fails");
        QTest::addColumn<bool>("replicate");
        QTest::addColumn<bool>("with_steps");
        QTest::addColumn<QString>("error");   // empty: success and a replacement request
        // An upload is asked for, but the source lies on the worker already, so nothing is sent
        // and the request goes out with the same source.
        QTest::newRow("worker file not uploaded") << "node" << true << false << false << true << "";
        // The reverse: data that could be uploaded, but nobody asked for it. It also carries the
        // replicate flag through.
        QTest::newRow("no upload asked") << "in_memory" << false << false << true << false << "";
        QTest::newRow("local file without path") << "empty_local" << true << false << false << false
                                                 << "file_path must not be None. file_path: ";
        QTest::newRow("transfer fails") << "in_memory" << true << true << false << false << "worker refused the file";
    }
    void job_outcomes() {
        QFETCH(QString, source);
        QFETCH(bool, upload);
        QFETCH(bool, worker_fails);
        QFETCH(bool, replicate);
        QFETCH(bool, with_steps);
        QFETCH(QString, error);
        // Has to be set before the job starts, since the job reads it with its first chunk.
        worker->fail = worker_fails;
        ConnConfPtr conn;
        if (source == QLatin1String("node")) conn = std::make_shared<NodeFileConnConf>(QStringLiteral("/home/vantora/a.csv"));
        if (source == QLatin1String("empty_local")) conn = std::make_shared<LocalFileConnConf>();
        if (source == QLatin1String("in_memory")) conn = std::make_shared<InMemoryConnConf>(vnt_test::small_frame());
        std::optional<std::vector<Step>> steps;
        if (with_steps) steps = std::vector<Step>{sort_step(QStringLiteral("a")), sort_step(QStringLiteral("b"))};
        std::unique_ptr<ReconfigureWorksheetThread> j(job(conn, upload, fleet_node, steps, replicate));
        run(*j);
        QCOMPARE(j->op_result.success, error.isEmpty());
        QVERIFY(temp_files().isEmpty());
        // Empty in all the rows: either nothing had to be uploaded, or the upload failed.
        QVERIFY(!j->upload_node_file_path);
        // Gives a request that should not exist the time to arrive before the test says there is
        // none.
        QTest::qWait(20);
        if (!error.isEmpty()) {
            QVERIFY(replacements.isEmpty());
            // The cause may stand in the message or in the details, so both are searched. The
            // message itself is the caller's error text, which the check after the next one pins
            // down.
            const QString all = j->op_result.msg.value_or(QString()) + j->op_result.details.value_or(QString());
            QVERIFY2(all.contains(error), qPrintable(all));
            QCOMPARE(*j->op_result.msg, QStringLiteral("failed"));
            return;
        }
        QTRY_COMPARE(replacements.size(), 1);
        // Compares the pointers: the very same source object is handed on, not a new one made from
        // it.
        QCOMPARE(replacements[0].conn_conf, conn);  // unchanged source
        QCOMPARE(replacements[0].replicate, replicate);
        // Steps that were not given arrive as an empty list, not as something the receiver has to
        // test for.
        QCOMPARE(replacements[0].steps.size(), size_t(with_steps ? 2 : 0));
        // job() does not pass an engine configuration, so the job has to supply one itself.
        QVERIFY(replacements[0].eng_conf);
        if (source == QLatin1String("node")) QVERIFY(worker->uploaded().isEmpty());
    }

    // ---- the tab's side

    void existing_steps_data() {
        // The names are turned into steps by the test below: "LOAD" becomes the real load step of
        // the tab, anything else a sort by that column.
        QTest::addColumn<QStringList>("types");  // "LOAD" or a column to sort by
        QTest::addColumn<int>("expected");       // -1: none
        QTest::newRow("load only") << QStringList{"LOAD"} << -1;
        // Three steps give two: the load is left out, because the new tab makes its own load from
        // the new source.
        QTest::newRow("load, A, B") << QStringList{"LOAD", "a", "b"} << 2;
        // Without a load in front the list cannot be split into a source and the steps over it, so
        // there is nothing to carry over.
        QTest::newRow("first not a load") << QStringList{"a", "b"} << -1;
        QTest::newRow("no steps") << QStringList{} << -1;
    }
    void existing_steps() {
        QFETCH(QStringList, types);
        QFETCH(int, expected);
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        // The load step is taken from a tab that was really loaded, so its parameters are the true
        // ones.
        const std::vector<Step> loaded = tab->wsm->ws()->step_list();
        std::vector<Step> steps;
        for (const QString& t : types) steps.push_back(t == QLatin1String("LOAD") ? loaded.front() : sort_step(t));
        tab->wsm->update_steps(steps);
        const auto got = tab->_get_existing_steps();
        // "Nothing to carry over" is an empty optional and not an empty list, and the two must not
        // be mixed up.
        QCOMPARE(got.has_value(), expected >= 0);
        if (expected >= 0) {
            QCOMPARE(int(got->size()), expected);
            // steps[0] is the load, so the result starts at steps[1].
            QCOMPARE(got->at(0), steps[1]);
            QCOMPARE(got->at(1), steps[2]);
        }
    }

    // What OK, Reload and Replicate in the worker dialog lead to.
    void dialog_outcomes_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("replaced");
        // OK without a change must not replace the tab. Rebuilding it would cost a new session for
        // nothing.
        QTest::newRow("nothing changed") << "ok" << false;
        QTest::newRow("cancel") << "cancel" << false;
        // Reload reads the data again in the same tab, so it sends a request to the worker but
        // asks for no replacement.
        QTest::newRow("reload only") << "reload" << false;
        QTest::newRow("replicate") << "replicate" << true;
        QTest::newRow("other worker") << "worker" << true;
        QTest::newRow("other sampling") << "sampling" << true;
        QTest::newRow("other source") << "source" << true;
    }
    void dialog_outcomes() {
        QFETCH(QString, action);
        QFETCH(bool, replaced);
        // A worksheet on a worker, with two steps after its load.
        WSTab* tab = h->make_tab(std::make_shared<LocalFileConnConf>(vnt_test::fixture(QStringLiteral("src_basic.csv"))),
                                 std::make_shared<vantoracore::CloudNode>(*fleet_node));
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab));
        std::vector<Step> steps = tab->wsm->ws()->step_list();
        // The load alone; the two sorts added below are what has to travel to the new tab.
        QCOMPARE(steps.size(), size_t(1));
        steps.push_back(sort_step(QStringLiteral("a")));
        steps.push_back(sort_step(QStringLiteral("b")));
        tab->wsm->update_steps(steps);
        // Kept as a dictionary and not as a pointer, so that a change made inside the shared
        // object would show up.
        const auto conn_before = tab->conn_conf->to_dict();
        const CloudNodePtr other_node = second_agent;
        // Made known first, so that select_node finds it in the dialog's list.
        vantoracore::cloud_manager_glbl().remember_node(other_node);
        const QString other_file = QFileInfo(vnt_test::fixture(QStringLiteral("src_basic.csv"))).absolutePath() +
                                   QStringLiteral("/other.csv");

        vnt_test::ModalWatcher watcher;
        with_dialog(tab, CloudWorkerConfigTask::DEFAULT, [&](CloudWorkerConfigDialog& d) {
            // The dialog lists a fresh record of the same worker: not a change.
            select_node(d, fleet_node);
            if (action == QLatin1String("ok")) d._on_ok();
            if (action == QLatin1String("cancel")) d._on_cancel();
            if (action == QLatin1String("reload")) {
                // The dialog's source is changed as well before Reload. The checks below then show
                // that the tab keeps its own source all the same.
                d.conn_conf = std::make_shared<LocalFileConnConf>(other_file);
                d._on_reload();
            }
            if (action == QLatin1String("replicate")) d._on_replicate();
            if (action == QLatin1String("worker")) {
                select_node(d, other_node);
                d._on_ok();
            }
            if (action == QLatin1String("sampling")) {
                // The settings are copied before they are changed; the object the dialog hands out
                // may be in use by the tab.
                auto changed = std::make_shared<SamplingSettings>(*d.get_selected_sampling_settings());
                changed->change_with_sampling_technique(QStringLiteral("Random"));
                // A number unlike the default, so it can be recognised in the request at the end.
                changed->sample_size_node = 1234;
                d.sampling_settings_widget->initialize(changed);
                d._on_ok();
            }
            if (action == QLatin1String("source")) {
                d.conn_conf = std::make_shared<LocalFileConnConf>(other_file);
                d._on_ok();
            }
        }, watcher);
        // The job has ended and the tab takes commands again; the counts would come too early
        // otherwise.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->reconfigure_worksheet_thread && tab->ready(), 10000);
        // For the rows that expect no replacement, a little time for one that should not come.
        QTest::qWait(50);
        QCOMPARE(replacements.size(), replaced ? 1 : 0);
        QCOMPARE(tab->conn_conf->to_dict(), conn_before);  // the live worksheet's source is never changed
        if (action == QLatin1String("reload"))
            QVERIFY(worker->request_types().contains(QStringLiteral("GetDFRequest")));
        if (!replaced) return;
        const Replacement& r = replacements[0];
        QCOMPARE(r.current_tab_id, tab->tab_id);
        QCOMPARE(r.replicate, action == QLatin1String("replicate"));
        QCOMPARE(r.steps.size(), size_t(2));
        // The carried steps start after the load, so the first of them is the worksheet's second.
        QCOMPARE(r.steps[0], steps[1]);
        QVERIFY(r.node);
        QCOMPARE(r.node->instance_id, action == QLatin1String("worker") ? second_agent->instance_id : agent->instance_id);
        auto local = std::dynamic_pointer_cast<LocalFileConnConf>(r.conn_conf);
        QVERIFY(local);
        // For a local file the long description is its path, so it serves as the expected value
        // when the source was not changed.
        QCOMPARE(local->file_path, action == QLatin1String("source") ? other_file : tab->conn_conf->friendly_long_desc());
        // The sampling travels in the configuration sent, the worker-side size as its sample size.
        QCOMPARE(local->sampling_method, std::optional<QString>(r.sampling.sampling_technique));
        // It is the size for the worker that goes into the source, not the one for the
        // application.
        QCOMPARE(local->sample_size, r.sampling.sample_size_node);
        if (action == QLatin1String("sampling")) {
            QCOMPARE(r.sampling.sampling_technique, QStringLiteral("Random"));
            QCOMPARE(local->sample_size, std::optional<qint64>(1234));
        }
    }

    // A PostgreSQL worksheet with a password (its connection saved where there is no keyring), its step list
    // brought back by a step on the worker without the password, read again on another road: another worker,
    // other sampling, a replica, fresh data for a worksheet file saved from it. The source is read with the saved
    // connection's password: the data comes back, its steps run again, and an export on the new worker reads the
    // source there again (the rows its sampling holds). A connection whose stored password is gone leaves the
    // worksheet to read with the one it holds; a worksheet file holds none, and that says so in the application's
    // words before anything reaches the worker, and the worksheet stays as it was.
    void database_source_read_again_data() {
        // The columns give the road to the new tab, whether the stored password is removed first,
        // and what the new tab and its export must hold. Empty rows stand for a load that has to
        // fail.
        QTest::addColumn<QString>("road");  // worker | sampling | replicate | file
        QTest::addColumn<bool>("password_gone");
        QTest::addColumn<QStringList>("rows");      // the replacement's rows; none: it failed
        QTest::addColumn<QByteArray>("exported");  // what an export on its worker writes: the rows it holds
        // The step run on the worker sorts by id downwards, so this order also shows that the step
        // ran again over the new data.
        const QStringList descending = {QStringLiteral("3 | Pune"), QStringLiteral("2 | Lima"), QStringLiteral("1 | Oslo")};
        const QByteArray all_descending("id,city\n3,Pune\n2,Lima\n1,Oslo\n");
        QTest::newRow("another worker") << "worker" << false << descending << all_descending;
        // The sampling takes the first two rows of the source, ids 1 and 2, and only then does the
        // step turn them round: 2, 1. Had the step come first, the rows would be 3 and 2.
        QTest::newRow("other sampling: the first two rows")
            << "sampling" << false << QStringList{QStringLiteral("2 | Lima"), QStringLiteral("1 | Oslo")}
            << QByteArray("id,city\n2,Lima\n1,Oslo\n");
        QTest::newRow("replicate") << "replicate" << false << descending << all_descending;
        // On this road no step is added, so the rows keep the source's order.
        QTest::newRow("fresh data for a worksheet file")
            << "file" << false << QStringList{QStringLiteral("1 | Oslo"), QStringLiteral("2 | Lima"), QStringLiteral("3 | Pune")}
            << QByteArray("id,city\n1,Oslo\n2,Lima\n3,Pune\n");
        // The stored value gone: a worksheet that holds the password reads with it; its file holds none.
        QTest::newRow("another worker, the stored password gone") << "worker" << true << descending << all_descending;
        // A worksheet file holds no password and the stored one is gone, so there is nothing to
        // read the source with.
        QTest::newRow("fresh data for a worksheet file, the stored password gone") << "file" << true << QStringList{} << QByteArray();
    }
    void database_source_read_again() {
        QFETCH(QString, road);
        QFETCH(bool, password_gone);
        QFETCH(QStringList, rows);
        QFETCH(QByteArray, exported);
        QVERIFY2(pg_error().isEmpty(), qPrintable(pg_error()));
        vantoracore::DefinedConnection saved;
        const ConnConfPtr conn = saved_pg_connection(region, saved);
        QVERIFY(conn);
        // Another saved connection of the same source would lend its password: each case has its own alone.
        const auto drop_saved = qScopeGuard([&saved] { vantoracore::DefinedConnectionProvider(saved.region).delete_conn(saved.uuid); });
        // The rows with a lost password stand for a restart, which makes sense only where the
        // secrets end with the process.
        QVERIFY(vantoracore::secret_store_glbl().values_end_with_process());
        vantoracore::cloud_manager_glbl().remember_node(second_agent);
        vnt_test::ModalWatcher watcher;
        watcher.answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Load data from its original source?") ? QMessageBox::Yes : QMessageBox::NoButton;
        };

        WSTab* tab = h->make_tab(conn, agent, QStringLiteral("Orders"));
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab, vnt_test::ms(30000)));
        QVERIFY(tab->wsm->ws()->df().is_valid());
        // The file road keeps the worksheet at its load step; the three others add a step run on
        // the worker.
        const bool worker_step = road != QLatin1String("file");
        if (worker_step) {
            // The answer to this step brings the step list back from the worker without the
            // password, which is the situation the case is about.
            tab->apply_custom_code(QStringLiteral("SELECT * FROM orders ORDER BY id DESC"), true, QStringLiteral("orders"));
            QVERIFY(vnt_test::settled(tab, vnt_test::ms(60000)));
            QCOMPARE(tab->wsm->ws()->step_list().back().step_type, StepType::NODE_RUN_SQL);
            // What the worker sent back holds no password: the worksheet keeps the one it held, and its connection.
            const auto held = std::dynamic_pointer_cast<vantoracore::RelationalConnConf>(tab->wsm->ws()->load_step_conn_conf());
            QVERIFY(held);
            // Had the worksheet simply taken the list it got back, the password would be empty
            // here and a later read would fail.
            QCOMPARE(held->password, pg->password());
            QCOMPARE(held->defined_conn_uuid, saved.uuid);
        }
        // What the first tab shows before the move, to compare with after a refusal.
        const QStringList before = rows_of(tab->wsm->ws()->df());
        // Removed only after the tab has loaded: the worksheet holds the password by now and does
        // not need the store again.
        if (password_gone) QVERIFY(forget_stored_password(saved));
        // Only the worker road changes the worker. The others stay on the first agent, so a
        // difference in their result cannot come from the move.
        const CloudNodePtr target = road == QLatin1String("worker") ? second_agent : agent;
        // A load refused for want of a password must not raise this number; a good one must.
        const int loads = worker->request_count(QStringLiteral("LoadWSRequest"));

        if (road == QLatin1String("file")) {
            // Saved with its data, opened here without a worker: Yes to fresh data, and a worker picked for it.
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("orders.vnt"));
            QVERIFY(tab->wsm->save_ws(std::make_shared<LocalFileConnConf>(file), true).success);
            {
                QFile f(file);
                QVERIFY(f.open(QIODevice::ReadOnly));
                // Searches the raw bytes of the saved file, which would find a password in any
                // part that is stored as plain text.
                QVERIFY(!f.readAll().contains(pg->password().toUtf8()));
            }
            bool picked = false;
            watcher.other = [&](QWidget* w) {
                auto* d = qobject_cast<CloudWorkerConfigDialog*>(w);
                if (!d) return;
                // The question answered with Yes has to lead to the dialog for loading from the
                // source, not to the one for an upload.
                QCOMPARE(d->task, CloudWorkerConfigTask::LOAD_FROM_ORIGINAL_SOURCE);
                select_node(*d, target);
                picked = true;
                d->_on_ok();
            };
            // Opened without a node: the data comes from the file, and a worker is needed only for
            // reading the source again.
            WSTab* cached = h->make_tab(std::make_shared<LocalFileConnConf>(file), nullptr, QStringLiteral("Orders"));
            QVERIFY(cached->open());
            QTRY_VERIFY_WITH_TIMEOUT(picked, vnt_test::ms(15000));
            // The function refers to `picked`, which ends with this block.
            watcher.other = nullptr;
            // From here on the tab opened from the file is the one being replaced, so the later
            // check that it keeps its data looks at that tab.
            tab = cached;
        } else {
            with_dialog(tab, CloudWorkerConfigTask::DEFAULT, [&](CloudWorkerConfigDialog& d) {
                // Replicate leaves before a worker is selected, as the copy is made on the worker
                // the dialog already shows.
                if (road == QLatin1String("replicate")) {
                    d._on_replicate();
                    return;
                }
                if (road == QLatin1String("sampling")) {
                    auto changed = std::make_shared<SamplingSettings>(*d.get_selected_sampling_settings());
                    changed->change_with_sampling_technique(QStringLiteral("Top"));
                    // Both sizes are set, the worker's and the application's, so that neither side
                    // lets a third row through.
                    changed->sample_size_node = 2;
                    changed->sample_size_app = 2;
                    d.sampling_settings_widget->initialize(changed);
                }
                select_node(d, target);
                d._on_ok();
            }, watcher);
        }
        QTRY_COMPARE_WITH_TIMEOUT(replacements.size(), 1, vnt_test::ms(15000));
        // Compared by instance id, because the request may carry another record of the same
        // worker.
        QCOMPARE(replacements[0].node->instance_id, target->instance_id);
        // The deck is told once the replacement has loaded; after a failed load it is told nothing and keeps both.
        QObject finished_context;
        // Left empty, it means the deck was told nothing, which differs from being told false. The
        // check below needs that difference.
        std::optional<bool> replaced;
        app_status_glbl().signals->connect_to_on_replace_sheet_pane_finished(
            &finished_context, [&replaced](int, int, bool success, bool) { replaced = success; });
        WSTab* fresh = open_replacement(replacements[0], QStringLiteral("Orders"));
        QVERIFY(fresh);
        QCOMPARE(replaced, rows.isEmpty() ? std::optional<bool>() : std::optional<bool>(true));

        if (rows.isEmpty()) {
            // Refused before the new session was asked to read anything; the worksheet keeps its data.
            QCOMPARE(worker->request_count(QStringLiteral("LoadWSRequest")), loads);
            QVERIFY(!fresh->wsm->ws()->df().is_valid());
            // The message names the saved connection, so the user knows which one to edit.
            const QString words = QStringLiteral("Credentials for %1 are not stored; edit the connection").arg(saved.name);
            QVERIFY(std::any_of(watcher.boxes.begin(), watcher.boxes.end(),
                                [&](const vnt_test::BoxSeen& b) { return b.text.contains(words); }));
            // The refusal must not cost the user the data that was already on the screen.
            QCOMPARE(rows_of(tab->wsm->ws()->df()), before);
            return;
        }
        for (const vnt_test::BoxSeen& b : watcher.boxes)
            QVERIFY2(!b.text.contains(QLatin1String("password")) && !b.text.contains(QLatin1String("Could not")),
                     qPrintable(b.title + ": " + b.text));
        // More loads than before show that the source was read again and the rows do not come from
        // the data already held.
        QVERIFY(worker->request_count(QStringLiteral("LoadWSRequest")) > loads);
        QCOMPARE(rows_of(fresh->wsm->ws()->df()), rows);
        if (worker_step) QCOMPARE(fresh->wsm->ws()->step_list().back().step_type, StepType::NODE_RUN_SQL);

        // An export on the new worker reads the source there again and runs the steps over it.
        const QString out = CoreDef::NODE_HOME_PATH + QStringLiteral("/exports/") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".csv");
        // The job shares the new tab's worksheet and so runs in its session. on_finished is empty
        // and the result is read from the job itself after the wait.
        ExportDataThread job(nullptr, {.wsm = fresh->wsm,
                                       .output_conn_conf = std::make_shared<NodeFileConnConf>(out),
                                       .on_finished = {},
                                       .success_msg = QStringLiteral("ok"),
                                       .error_msg = QStringLiteral("failed")});
        job.start();
        QVERIFY(job.wait(vnt_test::ms(60000)));
        QVERIFY2(job.op_result.success, qPrintable(job.op_result.msg.value_or(QString())));
        // From the path on the node to the real file: the node's home is cut off and the target
        // agent's folder put in front.
        const QString written = vnt_test::WorkerFixture::home_of(target) + out.mid(CoreDef::NODE_HOME_PATH.size());
        // Opens the file anew with each call, so the repeated check below sees it grow. A file
        // that is not there yet reads as empty.
        const auto text = [&written] {
            QFile f(written);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(text(), exported, vnt_test::ms(30000));
    }

    // Two saved connections to the database as one user, the first saved with a stale password: a worksheet
    // opened through the second loads on its worker with the second's password, not the first's.
    void database_look_alike_lends_no_password() {
        QVERIFY2(pg_error().isEmpty(), qPrintable(pg_error()));
        // Both point to the same server, database and user and differ in the password alone, so a
        // search by those would find the wrong one first.
        vantoracore::DefinedConnection stale, good;
        // Saved first on purpose: a lookup that takes the first match would come upon this one.
        QVERIFY(saved_pg_connection(region, stale, QStringLiteral("not-the-password-7031")));
        const auto drop_stale = qScopeGuard([&stale] { vantoracore::DefinedConnectionProvider(stale.region).delete_conn(stale.uuid); });
        const ConnConfPtr conn = saved_pg_connection(region, good);
        QVERIFY(conn);
        // Both connections are deleted at the end even if a check fails, because one left behind
        // would be a look-alike for the cases that follow.
        const auto drop_good = qScopeGuard([&good] { vantoracore::DefinedConnectionProvider(good.region).delete_conn(good.uuid); });
        vnt_test::ModalWatcher watcher;
        WSTab* tab = h->make_tab(conn, agent, QStringLiteral("Orders"));
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab, vnt_test::ms(30000)));
        QStringList boxes;
        // Collected so that a failure prints what the application said, which tells a wrong
        // password from other trouble.
        for (const vnt_test::BoxSeen& b : watcher.boxes) boxes << b.title + QStringLiteral(": ") + b.text;
        QVERIFY2(tab->wsm->ws()->df().is_valid(), qPrintable(boxes.join(u'\n')));
        QCOMPARE(rows_of(tab->wsm->ws()->df()),
                 (QStringList{QStringLiteral("1 | Oslo"), QStringLiteral("2 | Lima"), QStringLiteral("3 | Pune")}));
    }

    // Two saved connections to the database as one user, the stale one saved first; a worksheet opened through the
    // second, then exported (the worker's step list comes back without the password), is moved, sampled again or
    // reopened from its file with the second's password, never the first's. With the second deleted since, the
    // password the worksheet holds stays; a worksheet file, which holds none, then names what to fix.
    void database_look_alike_after_an_export_data() {
        QTest::addColumn<QString>("road");  // worker | sampling | file
        QTest::addColumn<bool>("own_deleted");
        QTest::addColumn<QStringList>("rows");  // none: it failed
        const QStringList all = {QStringLiteral("1 | Oslo"), QStringLiteral("2 | Lima"), QStringLiteral("3 | Pune")};
        QTest::newRow("another worker") << "worker" << false << all;
        // No step sorts the rows downwards in this test, so the first two stay in the source's
        // order: Oslo, Lima.
        QTest::newRow("other sampling: the first two rows") << "sampling" << false << all.mid(0, 2);
        QTest::newRow("reopened from its file") << "file" << false << all;
        // The tab still holds the password it was opened with, so the move works although its
        // connection is gone.
        QTest::newRow("another worker, its connection deleted since") << "worker" << true << all;
        // The file holds no password and the connection it names is gone. The stale look-alike is
        // the only one left, and must not be used.
        QTest::newRow("reopened from its file, its connection deleted since") << "file" << true << QStringList{};
    }
    void database_look_alike_after_an_export() {
        QFETCH(QString, road);
        QFETCH(bool, own_deleted);
        QFETCH(QStringList, rows);
        QVERIFY2(pg_error().isEmpty(), qPrintable(pg_error()));
        vantoracore::DefinedConnection stale, good;
        QVERIFY(saved_pg_connection(region, stale, QStringLiteral("not-the-password-7031")));
        const auto drop_stale = qScopeGuard([&stale] { vantoracore::DefinedConnectionProvider(stale.region).delete_conn(stale.uuid); });
        const ConnConfPtr conn = saved_pg_connection(region, good);
        QVERIFY(conn);
        const auto drop_good = qScopeGuard([&good] { vantoracore::DefinedConnectionProvider(good.region).delete_conn(good.uuid); });
        vantoracore::cloud_manager_glbl().remember_node(second_agent);
        vnt_test::ModalWatcher watcher;
        watcher.answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Load data from its original source?") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        WSTab* tab = h->make_tab(conn, agent, QStringLiteral("Orders"));
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab, vnt_test::ms(30000)));
        QVERIFY(tab->wsm->ws()->df().is_valid());

        // Exporting makes the worker send its step list back without the password. It prepares the
        // case; what the export writes is not looked at here.
        QVERIFY(vnt_test::export_data_on_its_worker(tab, watcher));
        // The worksheet still names its connection and holds its password.
        const auto held = std::dynamic_pointer_cast<vantoracore::RelationalConnConf>(tab->wsm->ws()->load_step_conn_conf());
        QVERIFY(held);
        QCOMPARE(held->defined_conn_uuid, good.uuid);
        QCOMPARE(held->password, pg->password());
        // Deleted after the tab has loaded and exported, so only the reading that follows has to
        // do without it. The guard above then finds nothing to delete, and its result is not
        // checked.
        if (own_deleted) QVERIFY(vantoracore::DefinedConnectionProvider(good.region).delete_conn(good.uuid).success);
        const CloudNodePtr target = road == QLatin1String("worker") ? second_agent : agent;
        // Boxes shown up to here belong to the preparation. The messages judged at the end start
        // from this index.
        const qsizetype boxes_before = watcher.boxes.size();

        if (road == QLatin1String("file")) {
            // Saved with its data, opened here without a worker: Yes to fresh data, and a worker picked for it.
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("orders.vnt"));
            QVERIFY(tab->wsm->save_ws(std::make_shared<LocalFileConnConf>(file), true).success);
            {
                QFile f(file);
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QByteArray bytes = f.readAll();
                // The file may name the connection by its id, but the password must not be among
                // its bytes.
                QVERIFY(!bytes.contains(pg->password().toUtf8()));
            }
            bool picked = false;
            watcher.other = [&](QWidget* w) {
                auto* d = qobject_cast<CloudWorkerConfigDialog*>(w);
                if (!d) return;
                select_node(*d, target);
                // Set before OK, so the flag stands even while OK is still at work.
                picked = true;
                d->_on_ok();
            };
            WSTab* cached = h->make_tab(std::make_shared<LocalFileConnConf>(file), nullptr, QStringLiteral("Orders"));
            QVERIFY(cached->open());
            QTRY_VERIFY_WITH_TIMEOUT(picked, vnt_test::ms(15000));
            watcher.other = nullptr;
            // The file named the connection: the source read from it does too.
            const ConnConfPtr from_file = cached->wsm->ws()->load_step_conn_conf();
            QVERIFY(from_file);
            // Holds for the deleted connection too: the file keeps its id, which is how the
            // message can say that it no longer exists.
            QCOMPARE(from_file->defined_conn_uuid, good.uuid);
        } else {
            with_dialog(tab, CloudWorkerConfigTask::DEFAULT, [&](CloudWorkerConfigDialog& d) {
                if (road == QLatin1String("sampling")) {
                    auto changed = std::make_shared<SamplingSettings>(*d.get_selected_sampling_settings());
                    changed->change_with_sampling_technique(QStringLiteral("Top"));
                    changed->sample_size_node = 2;
                    // The application's size goes along with the worker's, so two rows are the
                    // limit on either side.
                    changed->sample_size_app = 2;
                    d.sampling_settings_widget->initialize(changed);
                }
                // Also for the sampling road, where the target is the worker the tab already has
                // and the selection changes nothing.
                select_node(d, target);
                d._on_ok();
            }, watcher);
        }
        QTRY_COMPARE_WITH_TIMEOUT(replacements.size(), 1, vnt_test::ms(15000));
        WSTab* fresh = open_replacement(replacements[0], QStringLiteral("Orders"));
        QVERIFY(fresh);
        QStringList seen;
        for (qsizetype i = boxes_before; i < watcher.boxes.size(); ++i) seen << watcher.boxes[i].title + QStringLiteral(": ") + watcher.boxes[i].text;
        if (rows.isEmpty()) {
            // Nothing to read with: the words say which connection to mend, and no look-alike lent its password.
            QVERIFY(!fresh->wsm->ws()->df().is_valid());
            const QString words = QStringLiteral("The saved connection the worksheet was opened through (%1) no longer exists")
                                      .arg(conn->friendly_desc());
            QVERIFY2(seen.join(u'\n').contains(words), qPrintable(seen.join(u'\n')));
            // This text would come from the server. Seeing it would mean that a password was tried
            // after all, and the only one left is the look-alike's.
            QVERIFY(!seen.join(u'\n').contains(QLatin1String("password authentication failed")));
            return;
        }
        QVERIFY2(fresh->wsm->ws()->df().is_valid(), qPrintable(seen.join(u'\n')));
        QCOMPARE(rows_of(fresh->wsm->ws()->df()), rows);
        for (const QString& b : seen) QVERIFY2(!b.contains(QLatin1String("Could not")) && !b.contains(QLatin1String("credentials")), qPrintable(b));
        const ConnConfPtr now = fresh->wsm->ws()->load_step_conn_conf();
        QVERIFY(now);
        // The new tab still names the right connection, so it can be moved again by the same rule.
        QCOMPARE(now->defined_conn_uuid, good.uuid);
    }

    // The details show the worksheet's own process on its worker as the worker reports it: its OS pid and the
    // memory it uses, with the worker's figures; the worksheet's record of the worker never had them.
    void details_show_the_worksheets_process() {
        const QString node_path = vnt_test::put_worker_csv(fleet_node, QByteArrayLiteral("a,b\n1,2\n3,4\n"));
        // The tab gets a copy of the worker's record, so figures written to one are not seen in
        // the other.
        WSTab* tab = h->make_tab(std::make_shared<NodeFileConnConf>(node_path), std::make_shared<vantoracore::CloudNode>(*fleet_node));
        tab->open();
        QVERIFY(vnt_test::SheetHarness::wait_loaded(tab));
        // The session's id on its worker, which the dialog has to show; without a client there is
        // none, and the check below fails.
        const std::optional<QString> id = tab->wsm->webs_client() ? tab->wsm->webs_client()->worker_id() : std::nullopt;
        QVERIFY(id && !id->isEmpty());
        vnt_test::ModalWatcher watcher;
        QString pid, memory, workers, shown_id;
        with_dialog(tab, CloudWorkerConfigTask::VIEW_NODE_DETAILS, [&](CloudWorkerConfigDialog& d) {
            // The figures arrive from the worker after the dialog has opened, so the labels are
            // read only once the process id is filled in. The other labels are read right after
            // it.
            vnt_test::wait_for([&] { return !d.ui->process_id_value_label->text().isEmpty(); }, vnt_test::ms(15000), QStringLiteral("the worker's process id in its details"));
            // The texts are copied out here because the dialog is closed before the checks run.
            pid = d.ui->process_id_value_label->text();
            memory = d.ui->worker_memory_value_label->text();
            workers = d.ui->workers_value_label->text();
            shown_id = d.ui->worker_id_value_label->text();
        }, watcher);
        QCOMPARE(shown_id, *id);
        bool number = false;
        // toLongLong() sets `number` first, and && then reads it. A text that is no number gives 0
        // and fails on the left side already.
        QVERIFY2(pid.toLongLong(&number) > 1 && number, qPrintable(pid));
        // The process is the session's, alive on this computer.
        QVERIFY(QFile::exists(QStringLiteral("/proc/") + pid));
        QVERIFY2(memory.endsWith(QStringLiteral("B")), qPrintable(memory));
        // At least one, since the worksheet's own process is running.
        QVERIFY2(workers.toInt() >= 1, qPrintable(workers));
    }

    // The worker button on a local worksheet offers the upload; OK with a worker uploads the file into a
    // replacement tab, reports where it went, and no credential lands in the auto-save file.
    void upload_from_the_worker_button() {
        // Made-up credentials that are easy to find again. They are set so that the checks at the
        // end have something to look for in the file and in the request.
        auto auth = std::make_shared<vantoracore::AWSCloudAuth>();
        auth->aws_access_key_id = QStringLiteral("AKIATESTKEY0000001");
        auth->aws_secret_access_key = QStringLiteral("secret-test-value-42");
        auto conf = std::make_shared<vantoracore::CloudConf>();
        conf->user_name = QStringLiteral("ann");
        conf->cloud_auth = auth;
        vantoracore::testing::set_default_cloud_conf(conf);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("mine.csv"));
        // A copy in a folder of its own; the test checks later that the upload leaves it in place.
        QVERIFY(QFile::copy(vnt_test::fixture(QStringLiteral("src_basic.csv")), file));
        WSTab* tab = h->loaded_tab(QStringLiteral("Mine"), file);
        QVERIFY(tab);
        std::optional<CloudWorkerConfigTask> task;
        vnt_test::ModalWatcher watcher;
        bool seen = false;
        watcher.other = [&](QWidget* w) {
            auto* d = qobject_cast<CloudWorkerConfigDialog*>(w);
            if (!d) return;
            seen = true;
            task = d->task;
            select_node(*d, fleet_node);
            d->_on_ok();
        };
        // Blocks until the dialog has closed, so `seen` and `task` can be checked right after it.
        tab->_on_cloud_worker_config_clicked();
        QVERIFY(seen);
        // The same button serves different tasks. A worksheet without a worker must get the one
        // for an upload.
        QCOMPARE(task, std::optional<CloudWorkerConfigTask>(CloudWorkerConfigTask::UPLOAD_TO_CLOUD));
        // The tab clears this pointer when the job has ended. The box and the request may still be
        // on their way then, so each of them is waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->reconfigure_worksheet_thread, 10000);
        QTRY_VERIFY(std::any_of(watcher.boxes.begin(), watcher.boxes.end(),
                                [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("Upload completed"); }));
        QTRY_COMPARE(replacements.size(), 1);
        const auto uploaded = std::dynamic_pointer_cast<NodeFileConnConf>(replacements[0].conn_conf);
        QVERIFY(uploaded);
        const auto box = std::find_if(watcher.boxes.begin(), watcher.boxes.end(),
                                      [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("Upload completed"); });
        // The path told to the user has to be the one the new tab will read from.
        QVERIFY(box->text.endsWith(QStringLiteral("New file location on Ruzid Ivedur: ") + uploaded->file_path));
        QVERIFY(QFileInfo(file).isFile());
        QCOMPARE(replacements[0].node->instance_id, agent->instance_id);

        // Called to have an auto-save file written with the cloud account in place.
        tab->ws_changed();
        QFile autosave(tab->_get_autosave_path());
        QVERIFY(autosave.open(QIODevice::ReadOnly));
        const QByteArray bytes = autosave.readAll();
        // Without this an empty file would pass the two checks that follow.
        QVERIFY(!bytes.isEmpty());
        QVERIFY(!bytes.contains("AKIATESTKEY0000001"));
        QVERIFY(!bytes.contains("secret-test-value-42"));
        // The source handed to the new tab, both as it is stored and as it is shown to the user,
        // must not hold the secret either.
        const QString sent = QString::fromUtf8(QJsonDocument(uploaded->to_dict()).toJson()) + uploaded->friendly_long_desc();
        QVERIFY(!sent.contains(QStringLiteral("secret-test-value-42")));
    }

    // A failed reconfiguration is reported with the job's text and leaves the tab as it was.
    void failed_reconfiguration_is_reported() {
        worker->fail = true;
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        vnt_test::ModalWatcher watcher;
        // Started directly, without the dialog, with an upload asked for and no steps to carry
        // over.
        tab->_start_reconfigure_worksheet_thread(tab->conn_conf, *tab->sampling_settings(), fleet_node, std::nullopt,
                                                 /*requires_cloud_upload=*/true);
        QTRY_VERIFY_WITH_TIMEOUT(!tab->reconfigure_worksheet_thread, 10000);
        QTRY_VERIFY(!watcher.boxes.isEmpty());
        QVERIFY(watcher.boxes.last().text.contains(QStringLiteral("Could not reconfigure worker. Is your Ruzid Ivedur ready?")));
        // The success message must not appear next to the error.
        QVERIFY(std::none_of(watcher.boxes.begin(), watcher.boxes.end(),
                             [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("Upload completed"); }));
        QVERIFY(replacements.isEmpty());
        // The tab must take commands again after the failure, or the user could not try once more.
        QVERIFY(tab->ready());
    }

    // Two reconfigurations at once: each job's end reports that job.
    void overlapping_reconfigurations_each_report() {
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        // Both calls are made before the event loop runs again, so the first job cannot have
        // reported its end when the second starts.
        tab->_start_reconfigure_worksheet_thread(tab->conn_conf, *tab->sampling_settings(), fleet_node);
        tab->_start_reconfigure_worksheet_thread(tab->conn_conf, *tab->sampling_settings(), fleet_node, std::nullopt,
                                                 false, /*replicate=*/true);
        QTRY_VERIFY_WITH_TIMEOUT(!tab->reconfigure_worksheet_thread, 10000);
        QTRY_COMPARE(replacements.size(), 2);
        // The two jobs differ in the replicate flag. If both ends reported the same job, the count
        // would be 0 or 2, so exactly 1 shows that each one spoke for itself.
        QCOMPARE(int(std::count_if(replacements.begin(), replacements.end(), [](const Replacement& r) { return r.replicate; })), 1);
    }

    void ask_for_upload_data() {
        // The button travels through the test table as an int and is turned back into a button
        // where the box is answered.
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("expected");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("no") << int(QMessageBox::No) << false;
    }
    void ask_for_upload() {
        QFETCH(int, button);
        QFETCH(bool, expected);
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        vnt_test::ModalWatcher watcher;
        watcher.answer = [&](const vnt_test::BoxSeen&) { return QMessageBox::StandardButton(button); };
        // The call waits for the box and returns the answer: true for Yes, false for No. Nothing
        // is uploaded by asking.
        QCOMPARE(tab->ask_for_uploading_file_to_cloud_node(), expected);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Ruzid Ivedur required"));
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("This operation requires a Vantora AI Ruzid Ivedur.\n\n"
                                                       "Would you like to upload your data to a Ruzid Ivedur?"));
    }

    // Without a region the fleet asks to go online and no dialog opens.
    void offline_opens_no_dialog() {
        // Takes back the region that init() listed, which is what offline means to the fleet.
        worker_fleet_glbl().testing_reset();
        WSTab* tab = h->loaded_tab();
        QVERIFY(tab);
        vnt_test::ModalWatcher watcher;
        int dialogs = 0;
        // Counts a dialog that should not come and closes it at once, so the test fails on the
        // count and does not hang.
        watcher.other = [&](QWidget* w) { ++dialogs; static_cast<QDialog*>(w)->reject(); };
        tab->start_cloud_worker_config_task(CloudWorkerConfigTask::CHANGE_NODE);
        QCOMPARE(dialogs, 0);
        VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
        // Compares the first sentence alone, which leaves the advice behind it free to change.
        QVERIFY(watcher.boxes[0].text.startsWith(QStringLiteral("You need to be online for this operation.")));
    }
};

VNT_TEST_MAIN(TestSheetReconfigure)
#include "test_sheet_reconfigure.moc"
