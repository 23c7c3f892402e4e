// The data preview: the pane's states, the result step and its announcement, local files of each kind read in the
// preview's job (and clicked in the local source: loading, overlaps, closing while one runs), and worker previews
// through a real local worker (defaults, figures, failures, the driver hint, overlaps).
#include "test_common.h"

#include "answer_next.h"
#include "codepage_words.h"
#include "explorer_disk_fixture.h"
#include "worker_fixture.h"

#include "base/asset_bundle.h"
#include "base/notifier.h"
#include "base/status_bar.h"
#include "base/thread_registry.h"
#include "explorer/picker_dialog.h"
#include "explorer/preview.h"
#include "explorer/source_factory.h"
#include "fleet/worker_fleet.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"
#include "grid/grid_model.h"
#include "ui_ui_explorer_preview_form.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/sql.h"
#include "vantoracore/utils.h"
#include "vantoracore/worksheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QSemaphore>
#include <QJsonObject>
#include <QJsonValue>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <thread>

using namespace vantoracore;

namespace {

// One announcement as a handler hears it.
struct Heard {
    // The one value present in each announcement. The rest are optionals, so an absent figure
    // stays distinct from a figure of 0; the data tables write absent as -1 and compare through
    // value_or(-1).
    bool has_df = false;
    std::optional<QString> key;
    std::optional<qint64> sample_rows, total_rows, total_size_in_bytes;
};

// Splits at commas and takes the first line as column names: "a,b\n1,x\n2,y\n" becomes two rows
// under a and b, which pane_models checks.
DataFrame frame(const QString& csv) { return DataFrame::from_csv_text(csv, QLatin1Char(','), true); }

// Bytes read by this process so far (the kernel's count of read calls).
qint64 bytes_read_by_self() {
    // The counter covers the whole process, every thread included, so a difference of two calls
    // also holds whatever else was read in between. A caller should compare it with a generous
    // bound, not an exact size. Returns -1 where the kernel offers no such file or no such line.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    // mid(6) cuts the six characters of "rchar:", and trimmed() drops the blank before the number
    // and the line end.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// The real manager, except that chosen preview requests wait at a gate, or get a chosen answer, before the
// real worker is asked: a slow worker and a worker without a driver on demand.
class PreviewGate : public APIManager {
public:
    // Starts without permits, so the first acquire() blocks the job's thread until the test
    // releases one. A test that holds a preview has to release it before it waits for jobs_done(),
    // or that wait runs into its timeout.
    QSemaphore gate;
    // The tests fill in these fields before they hand the gate to set_api_manager(). The job
    // threads then read them without a lock, so they should not change while a preview is running.
    std::optional<QString> held_path;  // a preview of this worker file waits for the gate
    std::optional<OPResult> refusal;   // every preview is answered with this failure
    std::optional<QJsonObject> body;   // every preview succeeds with this body
    ResponsePtr get_response(const Request& request, WebsClientPtr webs_client) override {
        // Requests of other types fall through to the real manager, so connecting to the worker
        // and reading its statistics go on as usual while previews are held or answered here.
        if (const auto* p = dynamic_cast<const PreviewRequest*>(&request)) {
            // A chosen answer returns before the held path is looked at, so such a preview does
            // not wait. With both fields set the response carries the refusal as its result and
            // the body beside it.
            if (refusal || body) {
                auto r = std::make_shared<Response>();
                r->type = request.type();
                r->op_result = refusal ? *refusal : OPResult::ok();
                r->body = body.value_or(QJsonObject());
                return r;
            }
            // The cast gives null for other kinds of configuration, such as a database query, and
            // those pass straight through. The path must equal the held one exactly, in the
            // worker's own spelling as worker_file() returns it.
            const auto* node_file = dynamic_cast<const NodeFileConnConf*>(p->conn_conf.get());
            if (held_path && node_file && node_file->file_path == *held_path) gate.acquire();
        }
        return APIManager::get_response(request, webs_client);
    }
};

// Holds the local preview's read of one file until released, then reads the real file: a slow disk on demand.
class HeldRead {
public:
    // Installs a hook that the whole process shares, so there can be one HeldRead at a time; a
    // second would replace the first one's hook. Create it before the click that should be held.
    explicit HeldRead(const QString& path) {
        m_state->path = path;
        // The hook captures the shared state and not this object: a job still inside the read when
        // the HeldRead is destroyed keeps the semaphore and the path alive until it is through.
        local_preview_reader() = [state = m_state](const QString& p) {
            // Other files are read without waiting, which lets a test finish a second preview
            // while the first is still stuck here.
            if (p == state->path) {
                // Stored before the waiting flag is raised, so a test that has seen waiting()
                // return true also gets the reader's thread from thread().
                state->thread = QThread::currentThread();
                state->waiting = true;
                state->gate.acquire();
            }
            // Runs after the gate opens, so the content is what the file holds at release time,
            // and a read error surfaces then.
            return LocalFile::get_file_read_stats(p);
        };
    }
    // Wakes a waiting reader first, so that a test which fails early does not leave its job
    // blocked for the rest of the run; then empties the hook for the tests that follow.
    ~HeldRead() {
        release();
        local_preview_reader() = {};
    }
    bool waiting() const { return m_state->waiting; }
    QThread* thread() const { return m_state->thread; }
    // Leaves permits to spare: the waiting read takes one of the 100, and 99 later reads of the
    // same file go through without a new release. The destructor calling it again after the test
    // has done so merely adds more.
    void release() { m_state->gate.release(100); }

private:
    struct State {
        QSemaphore gate;
        QString path;
        std::atomic<bool> waiting{false};
        std::atomic<QThread*> thread{nullptr};
    };
    // Shared between this object and the installed hook; whichever goes last frees it.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Carries the provider's own uuid and name for local files, because LocalSource needs the factory
// to turn this connection into an Exp2LocalFileConnMgr.
std::shared_ptr<const DefinedConnection> local_connection() {
    auto conn = std::make_shared<DefinedConnection>();
    conn->uuid = DefinedConnectionProvider::LOCAL_FILES_UUID;
    conn->name = DefinedConnectionProvider::LOCAL_FILES_NAME;
    conn->region = std::make_shared<const LocalRegion>(QStringLiteral("here"));
    conn->conn_conf = std::make_shared<LocalFileConnConf>();
    return conn;
}

// The explorer's local-file source in a window of its own, as the panel holds it; its tree lists the home's
// sample data folder at the start.
struct LocalSource {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owns the manager. The source pointer below is a borrowed view of the same object, valid
    // until close() resets the owner.
    Exp2ConnMgrPtr owner;
    Exp2LocalFileConnMgr* source = nullptr;

    LocalSource() {
        auto* layout = new QVBoxLayout(window.get());
        owner = Exp2ConnMgrFactory::create(local_connection(), window.get(),
                                           std::make_shared<Explore2Task>(Explore2Mode::LOAD), nullptr);
        // Gives null if the factory made another kind of manager, and the next line uses the
        // pointer unchecked, so the connection above and this cast have to stay in step.
        source = dynamic_cast<Exp2LocalFileConnMgr*>(owner.get());
        layout->addWidget(source->conn_widget);
        window->resize(900, 900);
        // The tree is filled from the disk by this point, so files a test wants to click have to
        // be written before the LocalSource is constructed.
        source->display();
        window->show();
        // Only a warning, so that a slow window system does not end the test here; the test's own
        // waits decide.
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
    }
    // Harmless after an explicit close(): the owner is null by then, and resetting empty pointers
    // does nothing.
    ~LocalSource() { close(); }
    // As the panel closes a source: its handlers go, then the manager, then its window and panes.
    void close() {
        // delete_async() needs the manager alive, so it comes before the owner is reset, and the
        // window comes last because the manager works on widgets that live in it. A default
        // destruction of the members would leave out the first step.
        if (owner) source->delete_async();
        owner.reset();
        source = nullptr;
        window.reset();
    }
    Exp2PreviewWidget* pane() const { return source->view()->preview_widget; }
    bool click(const QString& path) const { return vnt_test::click_disk_row(source->tree_nav_widget(), path); }
    // Empty both when the path has no row in the tree and when its row has no count yet. The
    // static cast does not check the node's type; it relies on the rows of this tree holding
    // directory elements.
    std::optional<qint64> tree_total(const QString& path) const {
        const QModelIndex row = vnt_test::disk_row(source->tree_nav_widget(), path);
        if (!row.isValid()) return std::nullopt;
        return std::static_pointer_cast<VNTDirectoryTreeElement>(TreeModel::get_node(row)->ref)->total_rows;
    }
};

// Lies in the home folder, which the tests share, so a test that adds files here takes them away
// again with a scope guard.
QString data_dir() { return QDir::homePath() + QStringLiteral("/vantora/samples/data"); }

// The pane's table as "header|header;cell|cell;..." ; empty when no table shows.
QString table_of(Exp2PreviewWidget* pane) {
    // The hidden flag of the table has to be tested as well as its model, because the view keeps
    // its old model after a text display; without that test a stale table would be reported while
    // a text shows.
    if (pane->isHidden() || pane->ui->table_view->isHidden() || !pane->ui->table_view->model()) return {};
    const QAbstractItemModel* m = pane->ui->table_view->model();
    QStringList rows, header;
    // For a file "city,n" with the rows Oslo,1 and Rome,2 the result is "city|n;Oslo|1;Rome|2":
    // the header comes first, bars part the cells and semicolons the rows.
    for (int c = 0; c < m->columnCount(); ++c) header << m->headerData(c, Qt::Horizontal).toString();
    rows << header.join(u'|');
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
        rows << cells.join(u'|');
    }
    return rows.join(u';');
}

}  // namespace

class TestExp2Preview : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // init() sets a mark before each test function and data row, so since_mark() returns just what
    // was logged from then on.
    vnt_test::LogCapture log;
    vnt_test::WorkerFixture workers;
    // Filled by the launch_worker slot. Qt Test runs the slots in their declared order, so the
    // worker tests stand after it; to run one of them alone, launch_worker must be named on the
    // command line too.
    CloudNodePtr node;
    // Parent of the panes made by new_pane(); a fresh one for each test or data row.
    std::unique_ptr<QWidget> holder;
    std::unique_ptr<MainWin> win;

    QString tmp(const QString& name) const { return m_dir.filePath(name); }
    // A failed QVERIFY or QCOMPARE here marks the test as failed but returns from this helper
    // alone, so the caller runs on to its next statement.
    static void write_file(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    // The file has two names. "d.csv" is written into the worker's home on this machine's disk,
    // while the returned path starts with NODE_HOME_PATH, the form the worker is asked with. Needs
    // a launched node.
    QString worker_file(const QString& name, const QByteArray& bytes) const {
        write_file(vnt_test::WorkerFixture::home_of(node) + QLatin1Char('/') + name, bytes);
        return CoreDef::NODE_HOME_PATH + QLatin1Char('/') + name;
    }
    Exp2PreviewWidget* new_pane() {
        // Owned by the holder, so it lives until cleanup(). A manager on the test's stack is gone
        // by then, and thus does not outlast its pane.
        auto* pane = new Exp2PreviewWidget(holder.get());
        holder->layout()->addWidget(pane);
        return pane;
    }
    static std::vector<Heard>* listen(Exp2PreviewWidgetMgr& mgr, QObject* context) {
        // The list belongs to the context object and is deleted along with it, so the returned
        // pointer must not be used after the context ends. The handler hangs on the same context,
        // which keeps it from writing into a deleted list.
        auto* heard = new std::vector<Heard>;
        QObject::connect(context, &QObject::destroyed, [heard] { delete heard; });
        mgr.events->on_preview_ready_connect(context, [heard](bool has_df, std::optional<QString> key,
                                                             std::optional<qint64> sample_rows,
                                                             std::optional<qint64> total_rows,
                                                             std::optional<qint64> total_size_in_bytes) {
            heard->push_back({has_df, key, sample_rows, total_rows, total_size_in_bytes});
        });
        return heard;
    }
    // Every preview job of the registry has ended and had its finish handled.
    static bool jobs_done() {
        // A job's end reaches this thread as an event, so pending events are run before looking at
        // the registry. That makes the function fit for polling in the QTRY macros, where a bare
        // look could stay false.
        QCoreApplication::processEvents();
        return thread_manager_glbl().dynamic_threads().isEmpty();
    }

    // The pane's table against the load of `path` in a worksheet's grid, cell by cell and header by header; its
    // first column's cells and dtype as given.
    static void cells_are_the_loads(Exp2PreviewWidget* pane, const QString& path, const QString& first_column,
                                    const QString& dtype) {
        // Checks the frame and the model before they are used below. When it fails, it leaves just
        // this helper, as in write_file.
        QVERIFY(!pane->isHidden() && !pane->ui->table_view->isHidden() && pane->df && pane->grid_model);
        QCOMPARE(pane->df->dtype_name(0), dtype);
        // What Load gives, in the grid a worksheet shows it in.
        WorksheetManager wsm;
        // Reads the path from this machine's disk. The test of worker previews therefore writes a
        // local copy with the same bytes as the worker's file.
        QVERIFY(wsm.load({.conn_conf = std::make_shared<LocalFileConnConf>(path)}).success);
        VNTTM loaded_grid(wsm.ws());
        QAbstractItemModel* shown = pane->ui->table_view->model();
        QVERIFY(shown);
        // Preview and load must have the same number of rows, so this comparison suits small files
        // that the preview shows whole; a file longer than the preview's limit would fail here.
        QCOMPARE(shown->rowCount(), loaded_grid.rowCount());
        QCOMPARE(shown->columnCount(), loaded_grid.columnCount());
        QStringList first;
        for (int r = 0; r < shown->rowCount(); ++r) {
            first << shown->index(r, 0).data(Qt::DisplayRole).toString();
            for (int c = 0; c < shown->columnCount(); ++c)
                QCOMPARE(shown->index(r, c).data(Qt::DisplayRole), loaded_grid.index(r, c).data(Qt::DisplayRole));
        }
        for (int c = 0; c < shown->columnCount(); ++c)
            QCOMPARE(shown->headerData(c, Qt::Horizontal, Qt::DisplayRole), loaded_grid.headerData(c, Qt::Horizontal, Qt::DisplayRole));
        // Compared with literal text too: a change that altered the preview and the load in the
        // same way would pass the cell by cell comparison above, but not this one.
        QCOMPARE(first.join(u'|'), first_column);
    }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        QVERIFY(m_dir.isValid());
        workers.init();
        log.start(m_dir.filePath(QStringLiteral("vantora.log")), true);
        // Done before the main window is built, so the window finds the kinds registered.
        register_tab_kinds();
        win = std::make_unique<MainWin>(nullptr, false, MainWin::no_open_file_requests());
        // Sends the notifier's status texts to this window, whose status bar the worker failure
        // and warning tests read.
        notifier_glbl().set_main_win(win.get());
    }
    void cleanupTestCase() {
        // Jobs still running may deliver their finish to the objects torn down below, so the
        // registry has to run empty first.
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        win.reset();
    }
    void init() {
        holder = std::make_unique<QWidget>();
        holder->resize(600, 800);
        // The layout becomes the holder's own through its parent; new_pane() fetches it with
        // layout().
        new QVBoxLayout(holder.get());
        holder->show();
        // Last step, so nothing logged while the holder is set up counts towards the test.
        log.mark();
    }
    // Deletes the test's panes along with the holder, after the test function and its local
    // managers have ended.
    void cleanup() { holder.reset(); }

    // ---- the pane -------------------------------------------------------------------------------------------

    // Operations: loading, table, table0 (a frame without rows), both (text and frame), text, empty_text,
    // neither, disable, hide, show, refresh. Expected: visibility of pane, loading label, table, text edit
    // ("1" shown, "0" hidden), enabled state of table and text edit, a frame held, the text edit's text.
    void pane_states_data() {
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<bool>("has_df");
        QTest::addColumn<QString>("text");
        // Digits tell each widget's own hidden flag, not what is on the screen: a new pane is
        // hidden, while its loading label is not hidden itself, hence "0100". Showing the pane
        // without a display call thus reveals the label.
        QTest::newRow("new") << QStringList() << "0100" << "11" << false << "";
        QTest::newRow("shown without display") << QStringList{"show"} << "1100" << "11" << false << "";
        QTest::newRow("loading") << QStringList{"loading"} << "1100" << "11" << false << "";
        QTest::newRow("loading twice") << QStringList{"loading", "loading"} << "1100" << "11" << false << "";
        // A table does not bring up a hidden pane: the table replaces the label inside it, and the
        // pane's own digit stays 0.
        QTest::newRow("table on a hidden pane") << QStringList{"table"} << "0010" << "10" << true << "";
        QTest::newRow("table") << QStringList{"show", "table"} << "1010" << "10" << true << "";
        // A frame with columns but no rows still counts as a table and is held like any other; it
        // does not fall back to the text or to the neither case.
        QTest::newRow("frame without rows") << QStringList{"show", "table0"} << "1010" << "10" << true << "";
        // With both given the frame wins and the text edit is not written at all, so it still
        // holds the earlier text and not "ignored".
        QTest::newRow("text then both: the table, old text kept")
            << QStringList{"show", "text", "both"} << "1010" << "10" << true << "<b>not bold</b>";
        QTest::newRow("text, plain") << QStringList{"show", "text"} << "1001" << "01" << false << "<b>not bold</b>";
        QTest::newRow("empty text") << QStringList{"show", "empty_text"} << "1001" << "01" << false << "";
        // Nothing to display leaves the visible widgets where they were ("1010"), but disables
        // table and text edit ("00") and lets the frame go.
        QTest::newRow("neither after a table") << QStringList{"show", "table", "neither"} << "1010" << "00" << false << "";
        QTest::newRow("neither while loading") << QStringList{"loading", "neither"} << "1100" << "00" << false << "";
        QTest::newRow("disable while loading") << QStringList{"loading", "disable"} << "1100" << "00" << false << "";
        // Unlike a display without data, disable() touches the enabled flags alone; the frame and
        // its model remain.
        QTest::newRow("disable keeps the table") << QStringList{"show", "table", "disable"} << "1010" << "00" << true << "";
        // A new table or text enables its own widget again, so a disabled pane needs no separate
        // enable call.
        QTest::newRow("table after disable") << QStringList{"show", "disable", "table"} << "1010" << "10" << true << "";
        QTest::newRow("text after disable") << QStringList{"show", "disable", "text"} << "1001" << "01" << false
                                            << "<b>not bold</b>";
        // The loading state shows the pane by itself and hides the table, yet keeps the frame and
        // the enabled flags ("10") from the table before it. Code that asks for the frame while
        // loading would get the previous file's.
        QTest::newRow("loading after a table") << QStringList{"table", "loading"} << "1100" << "10" << true << "";
        // refresh() hides the pane and all three widgets in it, the loading label included,
        // releases the frame and empties the text, but leaves the enabled flags as the last
        // display set them.
        QTest::newRow("refresh after a table") << QStringList{"show", "table", "refresh"} << "0000" << "10" << false << "";
        QTest::newRow("refresh after text") << QStringList{"show", "text", "refresh"} << "0000" << "01" << false << "";
        QTest::newRow("hide and show again") << QStringList{"show", "table", "hide", "show"} << "1010" << "10" << true << "";
    }
    void pane_states() {
        QFETCH(QStringList, ops);
        QFETCH(QString, shown);
        QFETCH(QString, enabled);
        QFETCH(bool, has_df);
        QFETCH(QString, text);
        Exp2PreviewWidget* pane = new_pane();
        const DataFrame rows = frame(QStringLiteral("a,b\n1,x\n2,y\n"));
        // Operations run in the listed order on one pane; an unknown word fails the row, so a
        // typing error in the data cannot pass as doing nothing.
        for (const QString& op : ops) {
            if (op == "loading") pane->display_as_loading();
            else if (op == "table") pane->display_data(std::nullopt, rows);
            else if (op == "table0") pane->display_data(std::nullopt, rows.head(0));
            else if (op == "both") pane->display_data(QStringLiteral("ignored"), rows);
            else if (op == "text") pane->display_data(QStringLiteral("<b>not bold</b>"));
            else if (op == "empty_text") pane->display_data(QString());
            else if (op == "neither") pane->display_data();
            else if (op == "disable") pane->disable();
            else if (op == "hide") pane->hide();
            else if (op == "show") pane->setVisible(true);
            else if (op == "refresh") pane->refresh();
            else QFAIL(qPrintable(op));
        }
        const auto flag = [](bool b) { return b ? QLatin1Char('1') : QLatin1Char('0'); };
        // isHidden() gives a widget's own flag, where isVisible() would be false for everything
        // inside a hidden pane and states such as "0010" could not be told apart.
        const QString got_shown = QString() + flag(!pane->isHidden()) + flag(!pane->ui->loading_label->isHidden()) +
                                  flag(!pane->ui->table_view->isHidden()) + flag(!pane->ui->text_edit->isHidden());
        QCOMPARE(got_shown, shown);
        QCOMPARE(QString() + flag(pane->ui->table_view->isEnabled()) + flag(pane->ui->text_edit->isEnabled()), enabled);
        QCOMPARE(pane->df.has_value(), has_df);
        // Frame and model come and go together; other code may test either one.
        QCOMPARE(pane->grid_model != nullptr, has_df);
        QCOMPARE(pane->ui->text_edit->toPlainText(), text);
        // Never shown, whatever happened.
        QVERIFY(pane->ui->read_all_columns_check->isHidden());
        QVERIFY(pane->ui->selected_columns_label->isHidden());
    }

    // Each table gets its own model without type icons; the one it replaces is deleted; a text display drops
    // the model while the view keeps it.
    void pane_models() {
        Exp2PreviewWidget* pane = new_pane();
        pane->display_data(std::nullopt, frame(QStringLiteral("a,b\n1,x\n2,y\n")));
        // A QPointer turns null when its object is deleted, which is how the test learns that the
        // replaced model is gone.
        QPointer<VNTTM> first = pane->grid_model;
        QVERIFY(first);
        QCOMPARE(pane->ui->table_view->model(), static_cast<QAbstractItemModel*>(first.data()));
        QCOMPARE(first->rowCount(), 2);
        QCOMPARE(first->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("a"));
        QVERIFY(first->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
        pane->display_data(QStringLiteral("text"));
        // The pane lets go of its model here while the view goes on using the same object. So
        // pane->grid_model being null does not mean the view has no model; table_of() has to allow
        // for that.
        QVERIFY(!pane->grid_model);
        QCOMPARE(pane->ui->table_view->model(), static_cast<QAbstractItemModel*>(first.data()));
        pane->display_data(std::nullopt, frame(QStringLiteral("c\n3\n")));
        QVERIFY(pane->grid_model && pane->grid_model != first.data());
        // Already null without a wait: the old model is gone by the time display_data() returns,
        // so a plain pointer to a model must not be kept across displays.
        QVERIFY(!first);  // deleted
        QCOMPARE(pane->grid_model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("c"));
    }

    // ---- the result step --------------------------------------------------------------------------------------

    void result_step_data() {
        QTest::addColumn<bool>("with_text");
        QTest::addColumn<bool>("with_df");
        QTest::addColumn<bool>("loading_first");
        QTest::addColumn<bool>("figures");
        QTest::addColumn<QString>("shown");  // pane, loading, table, text
        // With neither text nor frame the step does not change what is visible: a hidden pane
        // stays hidden here, and in the next row a loading pane keeps its label.
        QTest::newRow("neither leaves a hidden pane") << false << false << false << true << "0100";
        QTest::newRow("neither leaves the loading label") << false << false << true << false << "1100";
        QTest::newRow("text") << true << false << false << false << "1001";
        QTest::newRow("frame") << false << true << false << true << "1010";
        // All inputs at once, after a loading state: the frame is displayed, the text is not, and
        // the label goes.
        QTest::newRow("frame and text") << true << true << true << true << "1010";
    }
    void result_step() {
        QFETCH(bool, with_text);
        QFETCH(bool, with_df);
        QFETCH(bool, loading_first);
        QFETCH(bool, figures);
        QFETCH(QString, shown);
        Exp2PreviewWidget* pane = new_pane();
        // Shown first, because a new pane is hidden anyway and the check after the manager's
        // construction would prove nothing.
        pane->setVisible(true);
        Exp2LocalFilePreviewWidgetMgr mgr(pane);
        QVERIFY(pane->isHidden());  // a manager hides its pane at once
        if (loading_first) mgr.display_as_loading();
        // Listens to the signal beneath the handler interface, where each figure travels as a
        // QVariant.
        QSignalSpy spy(mgr.events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        const std::optional<qint64> none;
        // Called directly, without a job, so display and announcement are complete on return and
        // no event loop is needed. The figures are 0, 7 and 0: two zeros to show they are not
        // mistaken for absent, and a 7 between them to reveal swapped arguments.
        mgr._on_preview_result(figures ? std::optional<QString>(QStringLiteral("k")) : std::nullopt,
                               with_text ? std::optional<QString>(QStringLiteral("t")) : std::nullopt,
                               with_df ? std::optional<DataFrame>(frame(QStringLiteral("a\n1\n"))) : std::nullopt,
                               figures ? std::optional<qint64>(0) : none, figures ? std::optional<qint64>(7) : none,
                               figures ? std::optional<qint64>(0) : none);
        const auto flag = [](bool b) { return b ? QLatin1Char('1') : QLatin1Char('0'); };
        QCOMPARE(QString() + flag(!pane->isHidden()) + flag(!pane->ui->loading_label->isHidden()) +
                     flag(!pane->ui->table_view->isHidden()) + flag(!pane->ui->text_edit->isHidden()),
                 shown);
        // Announced once in each row, also when there was nothing to display.
        QCOMPARE(spy.count(), 1);
        const QList<QVariant> args = spy.takeFirst();
        QCOMPARE(args.at(0).toBool(), with_df);
        if (figures) {
            QCOMPARE(args.at(1), QVariant(QStringLiteral("k")));
            // 0 travels as 0, distinct from absent.
            QVERIFY(!args.at(2).isNull() && args.at(2).toLongLong() == 0);
            QCOMPARE(args.at(3).toLongLong(), 7);
            QVERIFY(!args.at(4).isNull() && args.at(4).toLongLong() == 0);
        } else {
            // An absent key or figure arrives as a null QVariant, not as an empty string or 0.
            for (int i = 1; i < 5; ++i) QVERIFY2(args.at(i).isNull(), qPrintable(QString::number(i)));
        }
    }

    void handlers_connect_and_disconnect() {
        Exp2PreviewWidget* pane = new_pane();
        Exp2LocalFilePreviewWidgetMgr mgr(pane);
        // Handlers are bound to this object; they end with it even if nobody disconnects them.
        QObject context;
        std::vector<Heard> heard;
        const auto handler = [&](bool has_df, std::optional<QString> key, std::optional<qint64> s,
                                 std::optional<qint64> t, std::optional<qint64> b) { heard.push_back({has_df, key, s, t, b}); };
        const auto first = mgr.events->on_preview_ready_connect(&context, handler);
        mgr.events->on_preview_ready_connect(&context, handler);  // twice: runs twice
        // Sent by hand with every optional empty, to see them reach the handler empty. Two
        // connections make two calls.
        mgr.events->on_preview_ready(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        QCOMPARE(heard.size(), size_t(2));
        QVERIFY(!heard[0].key && !heard[0].sample_rows && !heard[0].total_rows && !heard[0].total_size_in_bytes);
        // Removes one connection and not the handler as such, so the second connection of the same
        // handler stays: the next announcement adds one entry, from 2 to 3.
        mgr.events->on_preview_ready_disconnect(first);
        mgr.events->on_preview_ready_disconnect(first);                       // gone already: ignored
        mgr.events->on_preview_ready_disconnect(QMetaObject::Connection());  // never connected: ignored
        mgr.events->on_preview_ready(true, QStringLiteral("x"), 1, 2, 3);
        QCOMPARE(heard.size(), size_t(3));
        QCOMPARE(heard[2].key, std::optional<QString>(QStringLiteral("x")));
        QCOMPARE(heard[2].total_size_in_bytes, std::optional<qint64>(3));
        // display before any preview shows the pane as built; refresh hides it again.
        mgr.display();
        QVERIFY(!pane->isHidden() && pane->isEnabled());
        QVERIFY(pane->ui->table_view->isHidden() && pane->ui->text_edit->isHidden());
        mgr.refresh();
        QVERIFY(pane->isHidden());
    }

    // ---- local files ------------------------------------------------------------------------------------------

    // Expected: "table"/"text"/"hidden" (nothing to show) and the announced figures (-1 absent).
    void local_files_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shows");
        QTest::addColumn<qint64>("sample_rows");
        QTest::addColumn<qint64>("total_rows");
        QTest::addColumn<QString>("content");
        // Columns: file name, its bytes, what the pane shows, sample rows, total rows, then the
        // joined column names for a table or the text itself.
        QTest::newRow("csv") << "people.csv" << QByteArray("name,age\nann,3\nbo,4\n") << "table" << qint64(2) << qint64(2)
                             << "name,age";
        QTest::newRow("all-null column kept") << "gaps.csv" << QByteArray("a,b\n1,\n2,\n") << "table" << qint64(2)
                                              << qint64(2) << "a,b";
        // A header without rows is a table of 0 rows: both figures are announced as 0, not left
        // out.
        QTest::newRow("header only") << "head.csv" << QByteArray("a,b\n") << "table" << qint64(0) << qint64(0) << "a,b";
        QTest::newRow("txt is a table") << "t.txt" << QByteArray("x\n1\n") << "table" << qint64(1) << qint64(1) << "x";
        // A spreadsheet's "Unicode Text" export: UTF-16 with its mark, tab separated; its columns as the load reads them.
        QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        QTest::newRow("unicode text export") << "export.txt"
                                             << QByteArray(utf16.encode(QStringLiteral("id\tname\tprice\r\n1\tJos\u00e9\t2.5\r\n2\tZo\u00eb\t3\r\n")))
                                             << "table" << qint64(2) << qint64(2) << "id,name,price";
        // The separator comes from the content: "a;b" gives two columns, a and b, although the
        // name ends in csv.
        QTest::newRow("semicolons") << "semi.csv" << QByteArray("a;b\n1;2\n") << "table" << qint64(1) << qint64(1) << "a,b";
        // For tsv the tab is kept whatever else the header contains, so "x\ty;z" gives the two
        // columns x and "y;z".
        QTest::newRow("tsv keeps its tabs") << "t.tsv" << QByteArray("x\ty;z\n1\t2\n") << "table" << qint64(1) << qint64(1) << "x,y;z";
        // A Russian spreadsheet's CSV (Windows-1251): its names as the load reads them.
        QTest::newRow("windows-1251") << "ru.csv"
                                      << vnt_test::python_encoded(vnt_test::codepage_rows("ru", 40, 1, QStringLiteral("id,\u0438\u043c\u044f,"
                                                                                                                        "\u0433\u043e\u0440\u043e\u0434,"
                                                                                                                        "\u0441\u0443\u043c\u043c\u0430")),
                                                                  QStringLiteral("cp1251"))
                                      << "table" << qint64(40) << qint64(40)
                                      << QStringLiteral("id,\u0438\u043c\u044f,\u0433\u043e\u0440\u043e\u0434,\u0441\u0443\u043c\u043c\u0430");
        // Three line ends follow the header, but one lies inside quotes, so there are two rows.
        // Counting bare lines would announce 3.
        QTest::newRow("quoted line break") << "q.csv" << QByteArray("a,b\n\"one\ntwo\",1\nz,2\n") << "table" << qint64(2)
                                           << qint64(2) << "a,b";
        // A head the load refuses (more fields than the header names) shows as its text.
        QTest::newRow("refused by the reader") << "long.csv" << QByteArray("a,b\n1,2,3,4\n") << "text" << qint64(-1) << qint64(1)
                                               << "a,b\n1,2,3,4\n";
        // A file that is not of a table kind gets neither figure. The tags must come back from the
        // text edit as typed, which shows the text was not taken for markup.
        QTest::newRow("other text, plain") << "notes.md" << QByteArray("# title\n<b>x</b>\n") << "text" << qint64(-1)
                                           << qint64(-1) << "# title\n<b>x</b>\n";
        // No bytes means nothing to display, but the total is known to be 0, while the sample
        // stays absent.
        QTest::newRow("empty") << "empty.csv" << QByteArray() << "hidden" << qint64(-1) << qint64(0) << "";
        // The length 6 is passed explicitly because the data begins with a zero byte, at which a
        // plain C string would end. Repeated 50 times this makes 300 bytes.
        QTest::newRow("binary") << "blob.bin" << QByteArray("\x00\x01\x02PK\xff", 6).repeated(50) << "hidden"
                                << qint64(-1) << qint64(-1) << "";
        // The byte 0xE9 opens a multi-byte sequence in UTF-8, and a line feed cannot continue it,
        // so this is no valid UTF-8. For a plain text file that hides the pane, whereas the
        // Windows-1251 table above is decoded.
        QTest::newRow("latin-1 bytes are no text") << "latin.md" << QByteArray("caf\xe9\n") << "hidden" << qint64(-1)
                                                   << qint64(-1) << "";
    }
    void local_files() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shows);
        QFETCH(qint64, sample_rows);
        QFETCH(qint64, total_rows);
        QFETCH(QString, content);
        const QString path = tmp(name);
        write_file(path, bytes);
        Exp2PreviewWidget* pane = new_pane();
        Exp2LocalFilePreviewWidgetMgr mgr(pane);
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        // Makes the hidden rows mean something: the pane is visible at first and the result has to
        // hide it.
        mgr.display_as_loading();  // as the source shows it
        QVERIFY(mgr.start_preview(std::make_shared<LocalFileConnConf>(path), name));
        QVERIFY(heard->empty());  // comes later, from the job
        QTRY_COMPARE_WITH_TIMEOUT(heard->size(), size_t(1), 30000);
        // Once the job has ended the count is checked again, so a second, late announcement would
        // be noticed.
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        QCOMPARE(heard->size(), size_t(1));
        const Heard& h = heard->front();
        QCOMPARE(h.key, std::optional<QString>(name));
        QCOMPARE(h.has_df, shows == "table");
        QCOMPARE(h.sample_rows.value_or(-1), sample_rows);
        QCOMPARE(h.total_rows.value_or(-1), total_rows);
        // The size is announced for every row, also where no table or text could be made from the
        // bytes.
        QCOMPARE(h.total_size_in_bytes, std::optional<qint64>(bytes.size()));
        if (shows != "hidden") QVERIFY(pane->ui->loading_label->isHidden());
        if (shows == "table") {
            QVERIFY(!pane->isHidden() && !pane->ui->table_view->isHidden());
            QCOMPARE(pane->df->columns().join(QLatin1Char(',')), content);
            // The announced sample and the rows in the grid have to agree.
            QCOMPARE(pane->grid_model->rowCount(), int(sample_rows));
            QCOMPARE(pane->grid_model->columnCount(), pane->df->column_count());
        } else if (shows == "text") {
            QVERIFY(!pane->isHidden() && !pane->ui->text_edit->isHidden());
            QCOMPARE(pane->ui->text_edit->toPlainText(), content);
        } else {
            QVERIFY(pane->isHidden());
        }
    }

    // The preview's cells are the cells Load gives for those rows: the load's own rules for codes, times of day
    // and short rows, in UTF-8 and UTF-16 alike. Expected: the first column's cells shown and its pandas dtype.
    void local_preview_cells_are_the_loads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("first_column");
        QTest::addColumn<QString>("dtype");
        const QString hex = QStringLiteral("code,n\n0x9F767C,1\n0x00FF,2\n0x1A,3\n");
        QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        // Codes beginning with 0x stay text, letter for letter; read as numbers 0x00FF would lose
        // its zeros and its spelling.
        QTest::newRow("hex codes") << "hex.csv" << hex.toUtf8() << "0x9F767C|0x00FF|0x1A" << "object";
        QTest::newRow("hex codes, utf-16") << "hex16.csv" << QByteArray(utf16.encode(hex)) << "0x9F767C|0x00FF|0x1A" << "object";
        QTest::newRow("hex codes, unicode text export")
            << "hex.txt" << QByteArray(utf16.encode(QString(hex).replace(u',', u'\t'))) << "0x9F767C|0x00FF|0x1A" << "object";
        // Zeros in front make the whole column text: 1234 has none, but follows 007 and 0420. As
        // numbers the first two would show as 7 and 420.
        QTest::newRow("leading-zero codes") << "zip.csv" << QByteArray("zip,n\n007,1\n0420,2\n1234,3\n") << "007|0420|1234" << "object";
        // Times keep their written form, so 9:05 gains no leading zero and all seven decimals of
        // the last one survive.
        QTest::newRow("times of day") << "t.csv" << QByteArray("t,n\n9:05,1\n23:59,2\n10:00:00.1234567,3\n")
                                      << "9:05|23:59|10:00:00.1234567" << "object";
        // An underscore between digits does not make a number here: 1_000 stays as written and
        // does not become 1000.
        QTest::newRow("digit groups") << "groups.tsv" << QByteArray("amount\tn\n1_000\t1\n2_500\t2\n") << "1_000|2_500" << "object";
        // One decimal makes the column float64, and the grid still shows the whole number in it as
        // 10, not 10.0.
        QTest::newRow("plain numbers stay numbers") << "num.csv" << QByteArray("x,y\n1.5,2\n-3.25,4\n10,5\n") << "1.5|-3.25|10"
                                                    << "float64";
        // Three spellings become real booleans, and the grid shows them in one form, so "TRUE"
        // comes back as "True".
        QTest::newRow("true and false words") << "tf2.csv" << QByteArray("flag,n\nTrue,1\nfalse,2\nTRUE,3\n") << "True|False|True" << "bool";
        // Both words become missing values and the column stays numeric. Missing cells show as
        // empty text, so the three cells 1.5, empty and empty join to "1.5||".
        QTest::newRow("na words") << "na.csv" << QByteArray("x,n\n1.5,1\nn/a,2\n#N/A,3\n") << "1.5||" << "float64";
        // The row "4,5" lacks its third cell and is padded at the end, so the first column keeps 4
        // in place and remains int64.
        QTest::newRow("short row padded") << "short.csv" << QByteArray("a,b,c\n1,2,3\n4,5\n") << "1|4" << "int64";
    }
    void local_preview_cells_are_the_loads() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, first_column);
        QFETCH(QString, dtype);
        const QString path = tmp(name);
        write_file(path, bytes);
        Exp2PreviewWidget* pane = new_pane();
        Exp2LocalFilePreviewWidgetMgr mgr(pane);
        QVERIFY(mgr.start_preview(std::make_shared<LocalFileConnConf>(path), name));
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        // Called once the registry is empty, when the pane holds its final state.
        cells_are_the_loads(pane, path, first_column, dtype);
    }

    // A file that cannot be read: the reader's reason, in its words and as plain text, replaces the earlier preview
    // in the pane; announced without a table (the sampling pane goes), logged.
    void local_failures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("make");  // "none", "folder", "fifo"
        QTest::addColumn<QString>("reason");
        // The tags in the name would vanish if the pane read them as markup. Their slash also
        // makes this a path into a folder that is not there; the reason given is the same as for
        // any missing file.
        QTest::newRow("missing file") << "<b>no-such</b>.csv" << "none" << "File not found: ";
        QTest::newRow("a folder") << "dir.csv" << "folder" << "Not a file: ";
        // Opening a fifo for reading blocks until somebody writes to it. The refusal has to come
        // from the kind of file, before any read, or the job would not end.
        QTest::newRow("a fifo") << "piped.csv" << "fifo" << "Not a regular file: ";
    }
    void local_failures() {
        QFETCH(QString, name);
        QFETCH(QString, make);
        QFETCH(QString, reason);
        const QString path = tmp(name);
        if (make == "folder") QVERIFY(QDir().mkpath(path));
        if (make == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // For "none" there is nothing to remove, and QFile::remove() just returns false.
        const auto remove = qScopeGuard([&] {
            if (make == "folder") QDir().rmdir(path);
            else QFile::remove(path);
        });
        Exp2PreviewWidget* pane = new_pane();
        Exp2LocalFilePreviewWidgetMgr mgr(pane);
        // A good file is previewed first, so the failure has a table, a frame and a model to clear
        // away.
        const QString ok = tmp(QStringLiteral("shown.csv"));
        write_file(ok, "a\n1\n");
        QVERIFY(mgr.start_preview(std::make_shared<LocalFileConnConf>(ok)));
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done() && pane->grid_model, 30000);
        QObject context;
        // Connected after the good preview has been handled, so the list starts empty and holds
        // the failure alone.
        std::vector<Heard>* heard = listen(mgr, &context);
        mgr.display_as_loading();
        QVERIFY(mgr.start_preview(std::make_shared<LocalFileConnConf>(path), QStringLiteral("k")));
        QTRY_COMPARE_WITH_TIMEOUT(heard->size(), size_t(1), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        const Heard& h = heard->front();
        QVERIFY(!h.has_df);
        QCOMPARE(h.key, std::optional<QString>(QStringLiteral("k")));
        // The size is absent as well, unlike a file that was read but gave nothing to display.
        QVERIFY(!h.sample_rows && !h.total_rows && !h.total_size_in_bytes);
        QVERIFY(!pane->isHidden() && !pane->ui->text_edit->isHidden());
        QVERIFY(pane->ui->table_view->isHidden() && pane->ui->loading_label->isHidden());
        QVERIFY(!pane->df && !pane->grid_model);
        // Compared as a whole, so the path with its tags must appear unchanged right after the
        // reason.
        QCOMPARE(pane->ui->text_edit->toPlainText(), reason + path);
        QVERIFY(log.since_mark().contains(QStringLiteral("Could not preview ") + path));
        // Another kind of configuration is refused as such, not read.
        QVERIFY_THROWS_EXCEPTION(CoreError, mgr.start_preview(std::make_shared<NodeFileConnConf>(ok)));
        // True at once, without waiting: the refusal is thrown to the caller and no job was
        // started for it.
        QVERIFY(jobs_done());
    }

    // The first 2,000 lines are fine; what follows would fail to read (ragged rows, bytes that are not UTF-8),
    // and is never read: the preview shows the first rows with an estimate of the whole.
    void local_csv_broken_after_its_head() {
        const QString path = tmp(QStringLiteral("broken.csv"));
        QByteArray good = "id,name,price\n";
        // For instance "100000,item,12.5" and a line feed: 6 + 1 + 4 + 1 + 4 + 1 = 17 bytes. The
        // header has 14, so the good part is 14 + 2000 * 17 = 34,014 bytes.
        for (int i = 0; i < 2000; ++i) good += QByteArray::number(100000 + i) + ",item,12.5\n";  // 17 bytes a line
        // Equal line lengths keep the estimate predictable: 300,000 * 17 = 5,100,000 bytes, which
        // makes a file of 5,134,014 bytes. If you change either line, keep both at the same
        // length.
        const QByteArray bad = QByteArray("1,\xff\xfe,2,3,4,5,677\n").repeated(300000);      // 17 bytes, 7 fields
        write_file(path, good + bad);
        const qint64 size = QFileInfo(path).size();
        Exp2PreviewWidget* pane = new_pane();
        Exp2LocalFilePreviewWidgetMgr mgr(pane);
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        // Taken after the file is written and right before the start, so the difference covers the
        // preview and little else.
        const qint64 before = bytes_read_by_self();
        QVERIFY(mgr.start_preview(std::make_shared<LocalFileConnConf>(path)));
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        const qint64 read = bytes_read_by_self() - before;
        // A quarter of the file is about 1.28 million bytes. That leaves room for other reads of
        // the process, while reading the file through would far exceed it.
        QVERIFY2(read < size / 4, qPrintable(QStringLiteral("%1 of %2 bytes read").arg(read).arg(size)));
        QCOMPARE(heard->size(), size_t(1));
        QVERIFY(heard->front().has_df);
        QCOMPARE(heard->front().sample_rows, std::optional<qint64>(LocalFile::kPreviewRows));
        QCOMPARE(pane->grid_model->rowCount(), int(LocalFile::kPreviewRows));
        QCOMPARE(pane->df->value_text(0, 0), QStringLiteral("100000"));
        // Estimated from the head's lines: the file's size over 17 bytes a line, not a count.
        const double expected = double(size) / 17.0;
        QVERIFY(heard->front().total_rows);
        QVERIFY2(std::abs(double(*heard->front().total_rows) - expected) < expected / 10,
                 qPrintable(QString::number(*heard->front().total_rows)));
    }

    void local_parquet_total_is_its_footer() {
        const QString path = tmp(QStringLiteral("rows.parquet"));
        auto lease = engine_glbl().connect();
        // range(4321) yields the ids 0 to 4320, so 4,321 rows. sql::literal() quotes the path for
        // the statement.
        lease.execute({QStringLiteral("COPY (SELECT range AS id, 'r' || range AS label FROM range(4321)) TO %1 (FORMAT parquet)")
                           .arg(sql::literal(path)),
                       {}});
        Exp2PreviewWidget* pane = new_pane();
        Exp2LocalFilePreviewWidgetMgr mgr(pane);
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        // Handed to the preview manager directly, a parquet file gives a table. Clicked in the
        // local source it shows NO_PREVIEW_TEXT instead, as the test of a second click expects, so
        // that choice is made by the source and not here.
        QVERIFY(mgr.start_preview(std::make_shared<LocalFileConnConf>(path), QStringLiteral("p")));
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        QCOMPARE(heard->size(), size_t(1));
        QVERIFY(heard->front().has_df);
        // An exact number, though the sample stops at kPreviewRows; no tolerance as for the CSV
        // estimate.
        QCOMPARE(heard->front().total_rows, std::optional<qint64>(4321));
        QCOMPARE(heard->front().sample_rows, std::optional<qint64>(LocalFile::kPreviewRows));
        QCOMPARE(heard->front().total_size_in_bytes, std::optional<qint64>(QFileInfo(path).size()));
    }

    // ---- local files, clicked in the local source ------------------------------------------------------------

    // A click returns at once: the pane says it is loading while the head is read on another thread, and the table,
    // the tree's row count and the sampling pane's total follow once the read is done.
    void local_click_reads_off_the_gui_thread() {
        const QString file = data_dir() + QStringLiteral("/slow.csv");
        QVERIFY(vnt_test::write_text(file, "city,n\nOslo,1\nRome,2\n"));
        // Declared before the held read and the source, so it runs after both are gone and the
        // file stays in place as long as they can use it.
        const auto remove = qScopeGuard([&] { QFile::remove(file); });
        HeldRead held(file);
        LocalSource s;
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        QVERIFY(s.click(file));
        // From here on the job is known to be inside the read, so the checks below cannot pass
        // merely because it had not begun or had already finished.
        QTRY_VERIFY_WITH_TIMEOUT(held.waiting(), 30000);
        QVERIFY(held.thread() && held.thread() != QCoreApplication::instance()->thread());
        // The window keeps working meanwhile: its events run, and the pane shows its loading state.
        QTest::qWait(50);
        QVERIFY(!s.pane()->isHidden() && !s.pane()->ui->loading_label->isHidden());
        QVERIFY(s.pane()->ui->table_view->isHidden() && s.pane()->ui->text_edit->isHidden());
        // Neither the announcement nor the tree's count may come before the read is done.
        QCOMPARE(ready.size(), 0);
        QVERIFY(!s.tree_total(file));
        // The job goes on to read the real file; its result is delivered through this thread's
        // events, which the next wait runs.
        held.release();
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 30000);
        QVERIFY(s.pane()->ui->loading_label->isHidden());
        QCOMPARE(table_of(s.pane()), QStringLiteral("city|n;Oslo|1;Rome|2"));
        QCOMPARE(s.tree_total(file), std::optional<qint64>(2));
        // The sampling pane gets its total from the same announcement as the tree: two rows, Oslo
        // and Rome.
        QCOMPARE(s.source->sampling_settings_widget_mgr->get_selected_sampling_settings()->total_rows, qint64(2));
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
    }

    // A second click before the first file's head is read: the pane shows the second only, before and after the
    // first read ends, and neither the tree nor the sampling pane hear of the first.
    void local_second_click_supersedes_the_first_data() {
        QTest::addColumn<QString>("second");  // a name in the data folder
        QTest::addColumn<QString>("shows");   // the pane's table, "text:" and its text, or "hidden"
        QTest::addColumn<int>("announced");   // announcements, each of the second
        QTest::newRow("another csv") << "quick.csv" << "quick;2" << 1;
        // A folder hides the pane and is not announced, so the data says 0 and there is no
        // announcement to wait for.
        QTest::newRow("a folder") << "inner" << "hidden" << 0;
        // A text in place of a preview is announced too, with the clicked path as its key.
        QTest::newRow("a parquet file") << "rows.parquet"
                                        << QStringLiteral("text:") + Exp2LocalFileConnMgr::NO_PREVIEW_TEXT << 1;
    }
    void local_second_click_supersedes_the_first() {
        QFETCH(QString, second);
        QFETCH(QString, shows);
        QFETCH(int, announced);
        const QString first = data_dir() + QStringLiteral("/first.csv");
        const QString other = data_dir() + u'/' + second;
        QVERIFY(vnt_test::write_text(first, "first\n1\n"));
        QVERIFY(vnt_test::write_text(data_dir() + QStringLiteral("/quick.csv"), "quick\n2\n"));
        QVERIFY(QDir().mkpath(data_dir() + QStringLiteral("/inner")));
        {
            // The lease ends with this block, so the connection is handed back before the source
            // is opened.
            auto lease = engine_glbl().connect();
            lease.execute({QStringLiteral("COPY (SELECT range AS id FROM range(7)) TO %1 (FORMAT parquet)")
                               .arg(sql::literal(data_dir() + QStringLiteral("/rows.parquet"))),
                           {}});
        }
        const auto remove = qScopeGuard([&] {
            for (const char* name : {"/first.csv", "/quick.csv", "/rows.parquet"}) QFile::remove(data_dir() + QLatin1String(name));
            QDir().rmdir(data_dir() + QStringLiteral("/inner"));
        });
        auto held = std::make_unique<HeldRead>(first);
        LocalSource s;
        QVERIFY(s.click(first));
        QTRY_VERIFY_WITH_TIMEOUT(held->waiting(), 30000);
        // Created after the first click. That preview is still held, so what the spy records from
        // here should come from the second click alone.
        QSignalSpy ready(s.source->preview_widget_mgr->events.get(), &Exp2PreviewWidgetMgrEvents::_on_preview_ready);
        log.mark();
        QVERIFY(s.click(other));
        // Run once while the first read is held and once after it has ended, so a late result that
        // overwrote the pane or announced itself would show in the second run. A failure inside
        // leaves just the lambda.
        const auto check = [&] {
            if (shows == "hidden") {
                QVERIFY(s.pane()->isHidden());
            } else if (shows.startsWith("text:")) {
                QVERIFY(!s.pane()->isHidden() && !s.pane()->ui->text_edit->isHidden());
                // mid(5) cuts the "text:" marker from the expected value.
                QCOMPARE(s.pane()->ui->text_edit->toPlainText(), shows.mid(5));
            } else {
                QCOMPARE(table_of(s.pane()), shows);
            }
            QCOMPARE(ready.size(), announced);
            // Argument 1 is the key, which the local source fills with the clicked file's full
            // path.
            for (const QList<QVariant>& heard : ready) QCOMPARE(heard.at(1).toString(), other);
        };
        if (announced) QTRY_COMPARE_WITH_TIMEOUT(ready.size(), announced, 30000);
        check();
        held->release();
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        check();
        QVERIFY(!s.tree_total(first));
        // Proves that the first result did arrive and was turned away, and that the checks above
        // did not pass because it was merely late.
        QVERIFY2(log.since_mark().contains(QStringLiteral(" dropped: preview ")), qPrintable(log.since_mark()));
    }

    // OK pressed while the clicked file's head is still being read: with the sampling pane untouched OK waits for
    // the read, so the result has the file's figures and the pane shows the file; a choice made in the pane
    // meanwhile is what OK takes, without waiting.
    void local_ok_while_a_preview_is_read_data() {
        QTest::addColumn<QString>("technique");  // chosen in the sampling pane while loading; empty: untouched
        QTest::newRow("sampling untouched: OK waits for the figures") << "";
        QTest::newRow("a technique chosen meanwhile: OK keeps it") << "Bottom";
    }
    void local_ok_while_a_preview_is_read() {
        QFETCH(QString, technique);
        const QString file = data_dir() + QStringLiteral("/ok.csv");
        QVERIFY(vnt_test::write_text(file, "n\n1\n2\n3\n"));
        const auto remove = qScopeGuard([&] { QFile::remove(file); });
        HeldRead held(file);
        LocalSource s;
        std::vector<std::shared_ptr<Explore2Result>> oks;
        // Keeps the result as it stands at the moment OK is announced, so figures that come in
        // later cannot make up for missing ones.
        s.source->events->on_connection_ok_connect(s.window.get(),
                                                   [&](Exp2ConnMgr& m) { oks.push_back(m.explore2_result); });
        QVERIFY(s.click(file));
        QTRY_VERIFY_WITH_TIMEOUT(held.waiting(), 30000);
        if (!technique.isEmpty()) vnt_test::choose_sampling(s.source, technique);
        // The read ends a moment after OK is pressed.
        std::thread releaser([&held] {
            QThread::msleep(200);
            held.release();
        });
        vnt_test::press_source_button(s.source, QDialogButtonBox::Ok);
        // Joined before the first check: a failing check returns from the function, and destroying
        // a thread that was not joined ends the program.
        releaser.join();
        QCOMPARE(oks.size(), size_t(1));
        QVERIFY(oks[0]->sampling_settings);
        const SamplingSettings& sampling = *oks[0]->sampling_settings;
        if (technique.isEmpty()) {
            // The file has the rows 1, 2 and 3, so the total of 3 can only be there if OK waited
            // for the read.
            QCOMPARE(sampling.total_rows, std::optional<qint64>(3));
            QCOMPARE(table_of(s.pane()), QStringLiteral("n;1;2;3"));
        } else {
            QCOMPARE(sampling.sampling_technique, technique);
            // The total is absent because OK took the choice as it stood, before the read had
            // given any figures.
            QVERIFY(!sampling.total_rows);
        }
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
    }

    // The source's window, the explorer dialog or the pane alone closed while a preview is read: the job ends, is
    // released, and its answer reaches nobody.
    void local_closing_while_a_preview_runs_data() {
        QTest::addColumn<QString>("close");
        QTest::newRow("the source's window") << "window";
        QTest::newRow("the explorer dialog") << "dialog";
        QTest::newRow("the pane alone") << "pane";
    }
    void local_closing_while_a_preview_runs() {
        QFETCH(QString, close);
        const QString file = data_dir() + QStringLiteral("/closing.csv");
        QVERIFY(vnt_test::write_text(file, "a\n1\n"));
        const auto remove = qScopeGuard([&] { QFile::remove(file); });
        HeldRead held(file);
        // Outlives the source, the dialog and the pane, so a handler bound to it could still be
        // called after they close, and a stray announcement would be counted.
        QObject context;
        int heard = 0;
        // Returns true once the click was delivered and the job sits in the held read, the state
        // in which the closing has to happen.
        const auto start = [&](Exp2LocalFileConnMgr* source) {
            source->preview_widget_mgr->events->on_preview_ready_connect(&context, [&](auto&&...) { ++heard; });
            return vnt_test::click_disk_row(source->tree_nav_widget(), file) &&
                   QTest::qWaitFor([&] { return held.waiting(); }, 30000);
        };
        QPointer<VNThread> job;
        // Expects the preview to be the one dynamic thread; with none or several it returns a null
        // pointer, and the check after the closing fails.
        const auto the_job = [&] {
            const ThreadManager::ThreadList jobs = thread_manager_glbl().dynamic_threads();
            return jobs.size() == 1 ? jobs.front() : QPointer<VNThread>();
        };
        std::optional<LocalSource> s;
        if (close == "dialog") {
            bool started = false;
            // Registered before the dialog runs, because run_exp2_dialog() does not return until
            // the dialog is closed; the steps inside happen while it is open.
            vnt_test::answer_next<Exp2Dialog>([&](Exp2Dialog* dialog) {
                Exp2LocalFileConnMgr* source = nullptr;
                // Waits for two things: the dialog's local source must exist, and its tree must
                // list the file, else there is no row to click.
                QTest::qWaitFor([&] { return (source = vnt_test::local_source_of(dialog)) &&
                                             vnt_test::disk_row(source->tree_nav_widget(), file).isValid(); }, 30000);
                started = source && start(source);
                // Taken before Escape, while the job is surely in the registry.
                job = the_job();
                QTest::keyClick(dialog, Qt::Key_Escape);
            });
            QWidget caller;
            // Closed with Escape, the dialog gives no result.
            QVERIFY(!run_exp2_dialog(&caller, std::make_shared<Explore2Task>(Explore2Mode::LOAD)));
            QVERIFY(started);
        } else {
            s.emplace();
            QVERIFY(start(s->source));
            job = the_job();
            // Resetting runs the full close() of LocalSource. The other branch deletes the pane
            // alone and leaves the manager alive with a job whose pane is gone.
            if (close == "window") s.reset();
            else delete s->pane();
        }
        // Still running after the closing: whoever closes the window does not wait for the read,
        // and the thread outlives the widgets that started it.
        QVERIFY(job && job->isRunning());
        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!job, 30000);  // deleted once ended: no thread left behind
        // Gives an answer still queued for this thread time to arrive before the count is read.
        QTest::qWait(50);
        QCOMPARE(heard, 0);
        if (s) {
            // The source without its pane still takes the next click.
            local_preview_reader() = {};
            QVERIFY(s->click(file));
            QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
            // Without a pane the further preview runs to its end but is not announced either.
            QCOMPARE(heard, 0);
        }
    }

    // ---- worker previews ------------------------------------------------------------------------------------

    void launch_worker() {
        // A slot of its own, so that one worker serves the tests after it. If it fails they stop
        // at their QVERIFY(node) and do not use a null node.
        node = workers.launch();
        QVERIFY(node);
    }

    // A worker file's preview, read there and sent as CSV, shows what Load gives too.
    void worker_preview_cells_are_the_loads_data() { local_preview_cells_are_the_loads_data(); }
    void worker_preview_cells_are_the_loads() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, first_column);
        QFETCH(QString, dtype);
        QVERIFY(node);
        // The same bytes are written twice: for the worker, which reads the preview from its own
        // home, and under tmp() for the load it is compared with.
        const QString remote = worker_file(name, bytes);
        const QString path = tmp(name);
        write_file(path, bytes);
        Exp2PreviewWidget* pane = new_pane();
        Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(node));
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        QVERIFY(mgr.start_preview(std::make_shared<NodeFileConnConf>(remote), remote));
        QTRY_COMPARE_WITH_TIMEOUT(heard->size(), size_t(1), 30000);
        QVERIFY(heard->front().has_df);
        // Display and announcement belong to one step, so the pane can be examined as soon as the
        // announcement is heard.
        cells_are_the_loads(pane, path, first_column, dtype);
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
    }

    void worker_defaults_written_back_data() {
        QTest::addColumn<bool>("preset");
        QTest::newRow("unset") << false;
        QTest::newRow("set") << true;
    }
    void worker_defaults_written_back() {
        QFETCH(bool, preset);
        QVERIFY(node);
        auto conf = std::make_shared<NodeFileConnConf>(worker_file(QStringLiteral("d.csv"), "a\n1\n"));
        if (preset) {
            conf->sample_size = 50;
            conf->sampling_method = QStringLiteral("BOTTOM");
        }
        Exp2PreviewWidget* pane = new_pane();
        Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(node));
        QVERIFY(mgr.start_preview(conf, QStringLiteral("d")));
        // Checked without waiting: start_preview() fills in unset values (1000 rows, TOP) on the
        // caller's own configuration before it returns. Values already set, here 50 and BOTTOM,
        // stay.
        QCOMPARE(conf->sample_size, std::optional<qint64>(preset ? 50 : 1000));
        QCOMPARE(conf->sampling_method, std::optional<QString>(preset ? "BOTTOM" : "TOP"));
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
    }

    // A worker file: the table, the worker's figures, the worker's statistics read again afterwards.
    void worker_success() {
        QVERIFY(node);
        const QByteArray bytes = "name,empty,n\nann,,1\nbo,,2\n";
        const QString path = worker_file(QStringLiteral("people.csv"), bytes);
        // The worker's statistics are read again: the fleet then checks the region's list for changes.
        const QString checked = QStringLiteral(" Ruzid Ivedurs changed event for region ") + node->region->name;
        Exp2PreviewWidget* pane = new_pane();
        Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(node));
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        QVERIFY(mgr.start_preview(std::make_shared<NodeFileConnConf>(path), path));
        QVERIFY(heard->empty());  // comes later, from the job
        QTRY_COMPARE_WITH_TIMEOUT(heard->size(), size_t(1), 30000);
        const Heard& h = heard->front();
        QVERIFY(h.has_df);
        QCOMPARE(h.key, std::optional<QString>(path));
        QCOMPARE(h.sample_rows, std::optional<qint64>(2));
        QCOMPARE(h.total_rows, std::optional<qint64>(2));
        // The size is that of the file on the worker's disk, not of the CSV text sent back.
        QCOMPARE(h.total_size_in_bytes, std::optional<qint64>(bytes.size()));
        QVERIFY(!pane->isHidden() && !pane->ui->table_view->isHidden());
        // The all-null column survives the parse of the worker's CSV.
        QCOMPARE(pane->df->columns(), QStringList({"name", "empty", "n"}));
        QCOMPARE(pane->df->row_count(), 2);
        // Waited for separately, because the statistics may be read after the preview has been
        // announced.
        QTRY_VERIFY_WITH_TIMEOUT(log.since_mark().contains(checked), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
    }

    // Figures the worker does not give stay absent: a table of a database has no total.
    void worker_success_without_figures() {
        QVERIFY(node);
        const QString db = vnt_test::WorkerFixture::home_of(node) + QStringLiteral("/shop.db");
        {
            // Drops a connection of this name in case one is left over, since the name has to be
            // free. The block ends before the second removal so that d and q are destroyed first;
            // Qt warns about a connection that is removed while still in use.
            QSqlDatabase::removeDatabase(QStringLiteral("preview-make"));
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("preview-make"));
            d.setDatabaseName(db);
            QVERIFY(d.open());
            QSqlQuery q(d);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE items (id INTEGER, label TEXT)")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, NULL)")));
            d.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("preview-make"));
        auto conf = std::make_shared<RelationalConnConf>(VNTConn::SQLITE);
        conf->database = db;  // the local worker reads its own disk
        // The three rows come back as the sample, but a query result has neither a row total nor a
        // size, and both must stay absent instead of becoming 0 or 3.
        conf->sql_query = QStringLiteral("SELECT * FROM items");
        Exp2PreviewWidget* pane = new_pane();
        Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(node));
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        QVERIFY(mgr.start_preview(conf, std::nullopt, true, QStringLiteral("Could not run the query")));
        QTRY_COMPARE_WITH_TIMEOUT(heard->size(), size_t(1), 30000);
        const Heard& h = heard->front();
        // On failure the pane's text is printed, since that is where the worker's reason ends up.
        QVERIFY2(h.has_df, qPrintable(pane->ui->text_edit->toPlainText()));
        QVERIFY(!h.key);
        QCOMPARE(h.sample_rows, std::optional<qint64>(3));
        QVERIFY(!h.total_rows);
        QVERIFY(!h.total_size_in_bytes);
        QCOMPARE(pane->grid_model->rowCount(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
    }

    // The worker refuses: its message as plain text in the pane, the status text, no frame announced. A worker
    // that cannot be reached fails the same way before any request.
    void worker_failures_data() {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("missing file") << true;
        QTest::newRow("unreachable worker") << false;
    }
    void worker_failures() {
        QFETCH(bool, reachable);
        QVERIFY(node);
        CloudNodePtr target = node;
        if (!reachable) {
            // A copy, so the shared node stays usable for later tests. Its uuid and instance id
            // belong to no running worker, and the lookup has to fail.
            auto gone = std::make_shared<CloudNode>(*node);
            gone->uuid = QStringLiteral("00000000-0000-4000-8000-000000000000");
            gone->instance_id = gone->uuid;
            target = gone;
        }
        // Cleared first, so that a message from an earlier test is not taken for this one's.
        win->statusbar->clearMessage();
        Exp2PreviewWidget* pane = new_pane();
        // Gives the failure an older table to replace; the hidden table checked below would
        // otherwise prove little.
        pane->display_data(std::nullopt, frame(QStringLiteral("old\n1\n")));
        Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(target));
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        const QString path = CoreDef::NODE_HOME_PATH + QStringLiteral("/<b>missing</b>.csv");
        QVERIFY(mgr.start_preview(std::make_shared<NodeFileConnConf>(path), path));
        QTRY_COMPARE_WITH_TIMEOUT(heard->size(), size_t(1), 30000);
        const Heard& h = heard->front();
        QVERIFY(!h.has_df);
        QCOMPARE(h.key, std::optional<QString>(path));
        QVERIFY(!h.sample_rows && !h.total_rows && !h.total_size_in_bytes);
        QVERIFY(!pane->isHidden() && !pane->ui->text_edit->isHidden() && pane->ui->table_view->isHidden());
        const QString shown = pane->ui->text_edit->toPlainText();
        QVERIFY2(!shown.isEmpty(), "the worker's message");
        // For the unreachable worker the text need not name the file, as the failure comes before
        // the file is asked for.
        if (reachable) QVERIFY2(shown.contains(QStringLiteral("<b>missing</b>.csv")), qPrintable(shown));
        // The status line (plain text: the name shows as it is) says why.
        QCOMPARE(win->statusbar->currentMessage(), reachable ? QStringLiteral("Could not preview data: File not found: ") + path
                                                             : QStringLiteral("Could not preview data: Ruzid Ivedur not found"));
        QVERIFY(log.since_mark().contains(QStringLiteral("Explore preview error: ")));
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
    }

    // Answers that carry no table: nothing shown, nothing announced, the worker's statistics still read again.
    void worker_answers_without_a_table_data() {
        QTest::addColumn<QJsonValue>("csv");
        QTest::addColumn<bool>("hidden");  // the pane hidden after a text the reader refuses
        // A null value leaves "csv_str" out of the body altogether, while the next row sends it as
        // an empty string.
        QTest::newRow("no text") << QJsonValue() << false;
        QTest::newRow("empty") << QJsonValue(QString()) << false;
        // Too short to be taken for a table, though it has a header and a value. It is treated
        // like no text and does not go to the reader as an error.
        QTest::newRow("three characters") << QJsonValue(QStringLiteral("a\n1")) << false;
        QTest::newRow("refused by the reader") << QJsonValue(QStringLiteral("\x01\x02\x03\x04\x05\x06\n\x07\x08")) << true;
    }
    void worker_answers_without_a_table() {
        QFETCH(QJsonValue, csv);
        QFETCH(bool, hidden);
        QVERIFY(node);
        auto gate = std::make_shared<PreviewGate>();
        // Contains statistics without a table, so an announcement made from the statistics alone
        // would be noticed.
        QJsonObject body{{QStringLiteral("selection_stats"), QJsonObject{{QStringLiteral("rows"), 1}}}};
        if (!csv.isNull()) body.insert(QStringLiteral("csv_str"), csv);
        gate->body = body;
        // Replaces the manager for the whole process until set_api_manager(nullptr) further down.
        // The restore comes after the jobs have ended, so no preview of this test reaches the real
        // worker.
        testing::set_api_manager(gate);
        // The worker's statistics are read again: the fleet then checks the region's list for changes.
        const QString checked = QStringLiteral(" Ruzid Ivedurs changed event for region ") + node->region->name;
        Exp2PreviewWidget* pane = new_pane();
        {
            Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(node));
            // Gives the two outcomes different looks: a missing table leaves the loading label up,
            // a refused text hides the pane.
            mgr.display_as_loading();
            QObject context;
            std::vector<Heard>* heard = listen(mgr, &context);
            QVERIFY(mgr.start_preview(std::make_shared<NodeFileConnConf>(QStringLiteral("/x.csv"))));
            QTRY_VERIFY_WITH_TIMEOUT(log.since_mark().contains(checked), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
            QVERIFY(heard->empty());
            QCOMPARE(pane->isHidden(), hidden);
            if (!hidden) QVERIFY(!pane->ui->loading_label->isHidden());
            QVERIFY(!pane->df);
        }
        testing::set_api_manager(nullptr);
        // Tells the cases apart in the log as well: the reader's refusal is an error, an answer
        // without a table is not.
        QCOMPARE(log.since_mark().contains(QStringLiteral("Preview error")), hidden);
    }

    // A warning result logs and sets no status text.
    void worker_warning_sets_no_status_text() {
        QVERIFY(node);
        auto gate = std::make_shared<PreviewGate>();
        // Starts from a failure and then turns the flags over, so that it counts as a warning and
        // not as an error.
        OPResult warning = OPResult::fail(QStringLiteral("partial answer"));
        warning.error = false;
        warning.warning = true;
        warning.msgs = QStringList{QStringLiteral("partial answer")};
        gate->refusal = warning;
        testing::set_api_manager(gate);
        win->statusbar->clearMessage();
        Exp2PreviewWidget* pane = new_pane();
        {
            Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(node));
            QObject context;
            std::vector<Heard>* heard = listen(mgr, &context);
            QVERIFY(mgr.start_preview(std::make_shared<NodeFileConnConf>(QStringLiteral("/x.csv"))));
            QTRY_COMPARE_WITH_TIMEOUT(heard->size(), size_t(1), 30000);
            QVERIFY(!heard->front().has_df);
            // For the pane a warning is like a failure: its message is displayed and announced
            // without a frame. The difference lies in the log wording and the untouched status
            // bar.
            QCOMPARE(pane->ui->text_edit->toPlainText(), QStringLiteral("partial answer"));
            QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        }
        testing::set_api_manager(nullptr);
        QVERIFY(win->statusbar->currentMessage().isEmpty());
        const QString logged = log.since_mark();
        QVERIFY(logged.contains(QStringLiteral("Explore preview warning: partial answer")));
        QVERIFY(!logged.contains(QStringLiteral("Explore preview error")));
    }

    // A kind whose driver the worker lacks: the hint box with the kind's name, " database" for databases only;
    // no hint for a kind that needs no driver, whatever the message says.
    void missing_driver_hint_data() {
        QTest::addColumn<VNTConn>("kind");
        QTest::addColumn<bool>("real_worker");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("hint");
        // The message column stays empty because the real worker supplies its own.
        QTest::newRow("database, real worker") << VNTConn::SNOWFLAKE << true << ""
            << "The Ruzid Ivedur you are using does not have the necessary driver installed for Snowflake "
               "database.\n\nPlease install the driver by clicking 'Install Driver' at the top, or use a cloud option "
               "with the required driver already installed.";
        QTest::newRow("search service") << VNTConn::ELASTICSEARCH << false
            << "NoSuchModuleError: Can't load plugin: elasticsearch"
            << "The Ruzid Ivedur you are using does not have the necessary driver installed for Elasticsearch.\n\n"
               "Please install the driver by clicking 'Install Driver' at the top, or use a cloud option with the "
               "required driver already installed.";
        // The message names a missing module just as a lacking driver would, so the kind has to be
        // considered and not the text alone.
        QTest::newRow("no driver needed") << VNTConn::POSTGRESQL << false << "ModuleNotFoundError: No module named x" << "";
    }
    void missing_driver_hint() {
        QFETCH(VNTConn, kind);
        QFETCH(bool, real_worker);
        QFETCH(QString, message);
        QFETCH(QString, hint);
        QVERIFY(node);
        // With the real worker no gate is installed, and the request fails there for want of the
        // driver.
        if (!real_worker) {
            auto gate = std::make_shared<PreviewGate>();
            OPResult refusal = OPResult::fail(message);
            refusal.msgs = QStringList{message};
            gate->refusal = refusal;
            testing::set_api_manager(gate);
        }
        auto conf = std::make_shared<RelationalConnConf>(kind);
        conf->host = QStringLiteral("127.0.0.1");
        conf->database = QStringLiteral("sales");
        conf->sql_query = QStringLiteral("SELECT 1");
        Exp2PreviewWidget* pane = new_pane();
        Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(node));
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        // Filled in while the box is open, to establish the order: the pane's text and the
        // announcement must already be there at that moment.
        QString box_text, pane_text_at_box;
        size_t heard_at_box = 0;
        bool box_seen = false;
        // Registered just for rows that expect a box; the others check at the end that none is
        // open.
        if (!hint.isEmpty())
            vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
                box_seen = true;
                box_text = box->text();
                pane_text_at_box = pane->ui->text_edit->toPlainText();
                heard_at_box = heard->size();
                // Closes the box; left open, it would hold up the test.
                box->accept();
            });
        QVERIFY(mgr.start_preview(conf, std::nullopt, true, QStringLiteral("Could not run the query")));
        QTRY_COMPARE_WITH_TIMEOUT(heard->size(), size_t(1), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        testing::set_api_manager(nullptr);
        if (hint.isEmpty()) {
            // Gives a box that comes late the chance to appear before its absence is checked.
            QTest::qWait(100);
            QVERIFY(!vnt_test::visible_top<QMessageBox>());
            return;
        }
        QVERIFY(box_seen);
        QCOMPARE(box_text, hint);
        // The box came after the failure was in the pane and announced.
        QCOMPARE(heard_at_box, size_t(1));
        // Either name will do, since the real worker and the gate's message word the missing
        // module differently.
        QVERIFY2(pane_text_at_box.contains(QStringLiteral("ModuleNotFoundError")) ||
                     pane_text_at_box.contains(QStringLiteral("NoSuchModuleError")),
                 qPrintable(pane_text_at_box));
    }

    // Two previews in a row, the first one slow: only the second is shown and announced, also once the first
    // has finished after it.
    void overlapping_previews_show_the_latest() {
        QVERIFY(node);
        const QString slow = worker_file(QStringLiteral("slow.csv"), "slow\n1\n");
        const QString quick = worker_file(QStringLiteral("quick.csv"), "quick\n2\n");
        auto gate = std::make_shared<PreviewGate>();
        // Holds the slow file alone, so the second request passes the gate and finishes first.
        gate->held_path = slow;
        testing::set_api_manager(gate);
        Exp2PreviewWidget* pane = new_pane();
        Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(node));
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        auto conf = std::make_shared<NodeFileConnConf>(slow);
        QVERIFY(mgr.start_preview(conf, slow));
        // The source writes the next selection into the same configuration: the first job keeps its own copy.
        conf->file_path = quick;
        QVERIFY(mgr.start_preview(conf, quick));
        QTRY_COMPARE_WITH_TIMEOUT(heard->size(), size_t(1), 30000);
        // The quick file's key arrives while the first request is still held, so a later preview
        // does not queue behind an earlier one.
        QCOMPARE(heard->front().key, std::optional<QString>(quick));
        // One permit is enough, as a single request waits. Its answer now arrives after the newer
        // one and has to be dropped.
        gate->gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        testing::set_api_manager(nullptr);
        QCOMPARE(heard->size(), size_t(1));
        QCOMPARE(pane->df->columns(), QStringList{"quick"});
        // The manager numbers its previews from 1, so this names the slow one.
        QVERIFY(log.since_mark().contains(QStringLiteral("Preview 1 dropped")));
    }

    // A worker file's preview still asked for when the pane moves on (a folder or a file without a preview clicked):
    // its answer is dropped, and the pane keeps what it shows now.
    void worker_preview_dropped_when_the_pane_moves_on() {
        QVERIFY(node);
        const QString slow = worker_file(QStringLiteral("moved.csv"), "moved\n1\n");
        auto gate = std::make_shared<PreviewGate>();
        gate->held_path = slow;
        testing::set_api_manager(gate);
        Exp2PreviewWidget* pane = new_pane();
        Exp2CloudPreviewWidgetMgr mgr(pane, std::make_shared<WebsClientManager>(node));
        QObject context;
        std::vector<Heard>* heard = listen(mgr, &context);
        QVERIFY(mgr.start_preview(std::make_shared<NodeFileConnConf>(slow), slow));
        // Comes before the new content is put in the pane: from here the running preview counts as
        // outdated, although no newer preview was started to replace it.
        mgr.drop_pending();
        mgr.display();
        // Stands in for what a source displays after a click on a folder. This is the single
        // announcement expected below; the held file must not add another.
        mgr._on_preview_result(QStringLiteral("/data"), QStringLiteral("/data is a folder"));
        gate->gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        testing::set_api_manager(nullptr);
        QCOMPARE(heard->size(), size_t(1));
        QCOMPARE(heard->front().key, std::optional<QString>(QStringLiteral("/data")));
        QVERIFY(!pane->df);
        QCOMPARE(pane->ui->text_edit->toPlainText(), QStringLiteral("/data is a folder"));
        QVERIFY(log.since_mark().contains(QStringLiteral("Preview 1 dropped")));
    }

    // A source view that goes while its preview runs: the job's answer reaches nobody.
    void manager_gone_before_the_answer() {
        QVERIFY(node);
        const QString path = worker_file(QStringLiteral("late.csv"), "late\n1\n");
        auto gate = std::make_shared<PreviewGate>();
        gate->held_path = path;
        testing::set_api_manager(gate);
        {
            Exp2PreviewWidget* pane = new_pane();
            // On the heap, so it can be destroyed while its job is still held at the gate.
            auto mgr = std::make_unique<Exp2CloudPreviewWidgetMgr>(pane, std::make_shared<WebsClientManager>(node));
            QObject context;
            std::vector<Heard>* heard = listen(*mgr, &context);
            QVERIFY(mgr->start_preview(std::make_shared<NodeFileConnConf>(path), path));
            // The manager goes before its pane, the same order as in LocalSource::close().
            mgr.reset();
            // Deleting the pane by hand also takes it out of the holder, so cleanup() does not
            // delete it again.
            delete pane;
            QVERIFY(heard->empty());
        }
        // The answer now comes back with manager, pane and listener gone. The test passes if the
        // job still ends and leaves the registry, without touching what was destroyed.
        gate->gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(jobs_done(), 30000);
        testing::set_api_manager(nullptr);
    }
};

VNT_TEST_MAIN(TestExp2Preview)
#include "test_explorer_preview.moc"
