// The worksheet's Model command (Ctrl+M) driven through the tab's own shortcut and dialogs: the questions
// before a build, the build dialog's refusals, each way a build pass can end, the status dialog while a build
// runs, the result dialog's next steps, and a whole build on a real local worker.
//
// A real local worker builds the model end to end. The pass outcomes a real worker cannot be made to give on
// demand (web-socket failures in a row, a worker that vanishes between two polls, a build that completes with
// errors) come from a worker double that hands out one scripted pass at a time.
#include "sheet_fixture.h"
#include "special_files.h"
#include "test_common.h"
#include "real_worker.h"
#include "worker_double.h"
#include "manual_clock.h"
#include "file_dialog_answer.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "base/status_bar.h"
#include "dialogs/build_model_dialog.h"
#include "dialogs/model_result_dialog.h"
#include "dialogs/model_status_dialog.h"
#include "dialogs/worker_config_dialog.h"
#include "fleet/worker_fleet.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"
#include "ui_ui_build_model_form.h"
#include "ui_ui_model_outcome_form.h"
#include "ui_ui_model_progress_form.h"

#include "vantoracore/api_def_analytics.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/xlsx.h"

#include <QCheckBox>
#include <QUrl>
#include <algorithm>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QWaitCondition>
#include <deque>

using namespace vantoracore;
using vnt_test::BoxSeen;
using vnt_test::ModalWatcher;

// Lets a Response be stored in a QVariant. The macro specialises a Qt template, so it has to stand
// at global scope, before the unnamed namespace opens.
Q_DECLARE_METATYPE(vantoracore::Response)

namespace {

// One pass of the build job as the double plays it: whether the worker is still there, and its answer.
struct Pass {
    // False makes next_pass hand the job a null node, which is how a vanished worker looks to it.
    // Such a pass still counts in passes_taken, so a script's size and the count stay equal.
    bool worker_there = true;
    Response answer;
};

// A successful response with the config as a dictionary under model_config. A build's own errors
// travel inside that config; a failed request is a failed response instead, made by webs_failure
// or other_failure.
Response build_answer(const ModelConfig& config) {
    return vnt_test::ok_response({{QStringLiteral("model_config"), model_config_to_dict(config)}});
}
// A poll answer in mid-build: neither errors nor score are set, and the state is not the completed
// one, so the job is expected to go on polling.
Response building(int percent, const QString& summary = {}) {
    ModelConfig c;
    c.percent_complete = percent;
    c.summary = summary;
    c.state = QStringLiteral("RUNNING");
    return build_answer(c);
}
// Errors and score are independent, and the pair decides what the tab shows. In pass_exits, errors
// with 0.8 give the error box and the result dialog, errors without a score give the box alone, a
// lone score gives the dialog alone, and neither still gives the box.
Response completed(const QString& errors, std::optional<double> score, const QString& excel_errors = {}) {
    ModelConfig c;
    c.model_name = QStringLiteral("Churn");
    c.short_model_name = QStringLiteral("churn");
    c.version_name = QStringLiteral("1");
    c.percent_complete = 100;
    c.state = CoreDef::MODEL_STATE_COMPLETED;
    c.errors = errors;
    c.excel_errors = excel_errors;
    c.score = score;
    return build_answer(c);
}
// The WEBS_ERROR code makes this failure one that the job counts and polls past, up to ten in a
// row. other_failure carries no such code and ends the polling at once.
Response webs_failure() { return vnt_test::fail_response(QStringLiteral("socket lost"), OPResultErrorCode::WEBS_ERROR); }
Response other_failure() { return vnt_test::fail_response(QStringLiteral("the build was refused")); }

// A worker double whose build job waits, at the start of each pass, for the next scripted pass. Everything
// else (heart beat, state) is the double's own.
class PassWorker : public vnt_test::WorkerDouble {
public:
    // The lookup of the worker's node is the gate for a pass: a lookup blocks until the script has
    // a pass for it. Any call of find_node_by_instance_id uses up one scripted pass, whoever makes
    // it.
    class Finder : public vnt_test::CountingCloudManager {
    public:
        // A plain back pointer, set in PassWorker's constructor. The finder is a member of its
        // owner, so it cannot outlive it.
        PassWorker* owner = nullptr;
        CloudNodePtr find_node_by_instance_id(const QString&, const CloudRegionPtr&) override { return owner->next_pass(); }
        // The stand-in worker has no agent to ask: its record is what the test made.
        NodeResult refresh_node(CloudNodePtr node) override {
            ++refresh_calls;
            return {node, OPResult::ok()};
        }
    };
    // The record returned for a pass whose worker is there. use_pass_worker sets it before the
    // double is installed, so no lookup can find it unset.
    CloudNodePtr node;
    Finder finder;
    // Counts passes handed out, not answers handled: it rises before the job has asked for the
    // answer. A wait ended by shut() or by an interruption takes no pass and is not counted. It is
    // atomic because the job's thread writes it while the test reads it.
    std::atomic<int> passes_taken{0};

    PassWorker() { finder.owner = this; }
    CloudManager& cloud_manager() override { return finder; }

    // The passes are queued under one hold of the lock, so a job that wakes finds the whole script
    // and can run through it without another push.
    void push(const QList<Pass>& more) {
        QMutexLocker l(&m_lock);
        for (const Pass& p : more) m_passes.push_back(p);
        m_cv.wakeAll();
    }
    // True while a lookup is blocked for want of a pass. Right after a test has pushed, it may
    // still be true from the earlier wait, so pass_settled checks passes_taken as well.
    bool waiting() const { return m_waiting.load(); }

    // Downloads wait for release_downloads when held, then fail as a lost connection would.
    std::atomic<bool> hold_downloads{false};
    // How many held downloads are blocked right now. A test that waits for 1 knows the download
    // has reached the worker and its folder can be looked at.
    std::atomic<int> downloads_waiting{0};
    void release_downloads() {
        QMutexLocker l(&m_lock);
        m_downloads_released = true;
        m_cv.wakeAll();
    }
    // With hold_downloads off this is the base double's download. When held, the call counts
    // itself, blocks until release_downloads or shut, and then returns a failure in both cases, so
    // a held download never delivers a file. The release is not taken back: a later held download
    // would fail without waiting.
    DownloadResult download_files(const DownloadArgs& args) override {
        if (!hold_downloads) return WorkerDouble::download_files(args);
        ++download_calls;
        QMutexLocker l(&m_lock);
        ++downloads_waiting;
        while (!m_downloads_released && !m_shut) m_cv.wait(&m_lock, 50);
        --downloads_waiting;
        DownloadResult r;
        r.op_result = OPResult::fail(QStringLiteral("socket lost"));
        return r;
    }
    // Ends both kinds of waiting for good. A held download does not look at interruption requests,
    // so without this call or a release it would block its thread for ever.
    void shut() {
        QMutexLocker l(&m_lock);
        m_shut = true;
        m_cv.wakeAll();
    }
    // Answers a model request with the answer of the pass that next_pass handed out last, so
    // lookup and answer belong together. Other request types go to the base double. The request is
    // recorded first, which is what lets a test count CreateModelRequest entries.
    ResponsePtr get_response(const Request& request, WebsClientPtr webs_client) override {
        if (request.type() != QLatin1String("CreateModelRequest")) return WorkerDouble::get_response(request, webs_client);
        ++calls;
        record(request);
        auto r = std::make_shared<Response>();
        {
            QMutexLocker l(&m_lock);
            *r = m_current.answer;
        }
        // The scripted answers are made without knowing the request, so the type is stamped here
        // from the request being answered.
        r->type = request.type();
        return r;
    }

private:
    // Blocks the calling thread until a pass is queued, shut() is called or the job is
    // interrupted. An interruption does not signal the condition variable, so the wait wakes every
    // 50 ms to look for it. A caller that is not a VNThread has no interruption to check and waits
    // for a push or shut().
    CloudNodePtr next_pass() {
        auto* job = qobject_cast<VNThread*>(QThread::currentThread());
        QMutexLocker l(&m_lock);
        m_waiting = true;
        while (m_passes.empty() && !m_shut && !(job && job->isInterruptionRequested())) m_cv.wait(&m_lock, 50);
        m_waiting = false;
        // Still empty here means the wait was ended by shut() or an interruption. The null node
        // looks the same to the job as a worker that is gone.
        if (m_passes.empty()) return nullptr;
        // Kept past this call because the answer is fetched by a separate get_response call later
        // in the same pass.
        m_current = m_passes.front();
        m_passes.pop_front();
        ++passes_taken;
        return m_current.worker_there ? node : nullptr;
    }
    // Guards the queue, the current pass and the two plain flags, which the test's thread and the
    // job threads share.
    QMutex m_lock;
    // One condition serves both the pass wait and the download wait. That is why the wakers use
    // wakeAll and each waiter checks its own condition again.
    QWaitCondition m_cv;
    std::deque<Pass> m_passes;
    Pass m_current;
    std::atomic<bool> m_waiting{false};
    bool m_shut = false;
    bool m_downloads_released = false;
};

// A service page request caught from the hub.
struct PageRequest {
    // The member order matters, as the tests fill this by position: service, tab name, suffix,
    // tool tip.
    QString service, tab_name, suffix, tool_tip;
};

}  // namespace

// A double-based test runs in a fixed order: install the PassWorker, make the tab, send Ctrl+M,
// wait until the job blocks on its first pass, push a script, wait with pass_settled, then check
// the tab and the boxes and dialogs the watcher saw. Tests on a real worker start from
// real_worker_tab instead and have no script, so they wait for the outcome itself.
class TestSheetModel : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::SheetHarness> h;
    // Pages asked for since the last catch_hub, in the order of the requests; several tests
    // compare that order.
    QList<PageRequest> pages;
    QStringList status_texts;
    // The context object of the connections made by catch_hub and of those some tests add.
    // Replacing or resetting it ends Qt connections bound to it, so no lambda writes to these
    // lists after its test.
    std::unique_ptr<QObject> hub_context;

    // Starts a fresh catch of page requests and status bar texts. It needs the harness window to
    // exist, and it must run before the action under test, since earlier messages are not seen.
    void catch_hub() {
        pages.clear();
        status_texts.clear();
        hub_context = std::make_unique<QObject>();
        app_status_glbl().signals->connect_to_on_open_ext_svc_web_page(
            hub_context.get(), [this](const QString& svc, const CloudNodePtr&, const QString& tab_name, const QString& suffix,
                                      const QString& tool_tip) { pages << PageRequest{svc, tab_name, suffix, tool_tip}; });
        QObject::connect(h->fixture->win->statusbar, &QStatusBar::messageChanged, hub_context.get(),
                         [this](const QString& text) {
                             // QStatusBar also reports a message being cleared, as an empty text.
                             // Those are dropped so that counts and searches see real messages.
                             if (!text.isEmpty()) status_texts << text;
                         });
    }

    // Ctrl+M typed on the grid, as the user types it.
    void ctrl_m(WSTab* tab) {
        // The waits come first because a modal dialog blocks input to the window and a widget gets
        // keyboard focus only in an active window. If the grid does not take focus within its
        // time, the key goes to the window.
        QTableView* view = tab->ui->table_view;
        vnt_test::wait_for([] { return !QApplication::activeModalWidget(); }, vnt_test::ms(20000), QStringLiteral("no modal dialog open"));
        h->fixture->win->activateWindow();
        vnt_test::wait_for([this] { return QApplication::activeWindow() == h->fixture->win; }, vnt_test::ms(5000), QStringLiteral("the window active"));
        // A worksheet read in without its load shows no grid yet: the key then goes to the window.
        QWidget* target = h->fixture->win;
        if (view->isVisible()) {
            view->setFocus();
            if (QTest::qWaitFor([view] { return view->hasFocus(); }, vnt_test::ms(5000))) target = view;
        }
        QTest::keyClick(target, Qt::Key_M, Qt::ControlModifier);
    }

    // The build dialog answered: target, rows, spreadsheet model; OK.
    static void fill_build_dialog(QWidget* w, const QString& target, const QString& training_rows = {},
                                  bool excel = false, const QString& excel_rows = {}) {
        // Expects a BuildModelDialog: its callers cast the widget before they call it.
        auto* dialog = qobject_cast<BuildModelDialog*>(w);
        Ui::build_model_dialog& ui = *dialog->ui;
        // An empty target picks the combo's first entry, which the dialog treats as no choice: the
        // "no target" row gets "Please select target column." that way.
        const int at = target.isEmpty() ? 0 : ui.target_combo->findData(target);
        ui.target_combo->setCurrentIndex(at);
        // A null string, the default argument, leaves the dialog's own value in place. An empty
        // but non-null one clears the field, which is how the "training rows empty" row is set up.
        // The Excel rows follow the same rule below.
        if (!training_rows.isNull()) ui.training_samples_edit->setText(training_rows);
        ui.build_excel_check->setChecked(excel);
        if (!excel_rows.isNull()) ui.excel_rows_edit->setText(excel_rows);
        dialog->accept();
    }

    // Looks at the toolbar action first and at the popup action only if there is none. A name that
    // is not found and an action with neither both read as disabled.
    static bool action_enabled(WSTab* tab, const QString& name) {
        TabAction* a = tab->_find_action(name);
        if (!a) return false;
        QAction* q = a->toolbar_action ? a->toolbar_action.data() : a->popup_action.data();
        return q && q->isEnabled();
    }

    static QString cls(QWidget* w) { return QString::fromLatin1(w->metaObject()->className()); }

    // A loaded tab with a worker record bound to the double (the rows are read in here).
    WSTab* double_tab(const CloudNodePtr& node) {
        // Three rows are enough for the double, which never trains on them. The label column is
        // there so that the build dialog has the target that fill_build_dialog looks up.
        WSTab* tab = h->memory_tab(DataFrame::from_csv_text(QStringLiteral("a,b,label\n1,2,x\n3,4,y\n5,6,x\n")),
                                   QStringLiteral("Sheet"), node);
        if (!tab) return nullptr;
        vnt_test::bind_test_worker(*tab->wsm, node);
        return tab;
    }

    // Null in tests on the real worker, so cleanup checks it before calling shut(). The installed
    // ScopedApiManager is given the same shared pointer.
    std::shared_ptr<PassWorker> passes;
    // Neither this list nor replacements is emptied by init or cleanup; the tests that use them
    // clear them first.
    QList<int> bar_values;
    QList<QPair<int, CloudNodePtr>> replacements;
    std::shared_ptr<vnt_test::RecordingWorker> recording;
    // The real worker is started by the first test that needs it and shared by the later ones.
    // cleanup therefore leaves workers and agent alone, and cleanupTestCase stops them.
    vnt_test::WorkerFixture workers;
    CloudNodePtr agent;
    std::unique_ptr<vnt_test::ScopedApiManager> scoped;
    std::unique_ptr<vnt_test::ScopedManualClock> clock;

    // Replaces the API manager with a new PassWorker for the rest of the test. Callers do this
    // before they make the tab, so the tab never works against another manager.
    void use_pass_worker(const CloudNodePtr& node) {
        passes = std::make_shared<PassWorker>();
        passes->node = node;
        scoped = std::make_unique<vnt_test::ScopedApiManager>(passes);
    }

    // A build requested on a double-bound tab; the request's job is then waiting for its first pass.
    WSTab* requested_build(ModalWatcher& watcher, QStringList* dialogs = nullptr) {
        // The name and id are fixed because later checks spell them out, such as the page tab "w
        // one notebook" and the node id "i-m1" in the request.
        const CloudNodePtr node = vnt_test::make_test_node(QStringLiteral("w one"), QStringLiteral("i-m1"));
        use_pass_worker(node);
        WSTab* tab = double_tab(node);
        if (!tab) return nullptr;
        // Called before the key is sent, so the status texts include those of the build's very
        // first steps.
        catch_hub();
        // This handler stays installed after the return: unless a test replaces it, later dialogs
        // are listed and rejected too. The watcher can report the same open dialog more than once,
        // so a property on the widget makes sure it is listed and answered a single time.
        watcher.other = [dialogs](QWidget* w) {
            if (w->property("seen").toBool()) return;
            w->setProperty("seen", true);
            if (dialogs) *dialogs << cls(w);
            if (qobject_cast<BuildModelDialog*>(w)) return fill_build_dialog(w, QStringLiteral("label"));
            static_cast<QDialog*>(w)->reject();
        };
        ctrl_m(tab);
        // A job that exists may not have reached its first lookup yet, so both conditions are
        // needed. On a timeout the null result fails the caller's QVERIFY.
        if (!QTest::qWaitFor([this, tab] { return tab->create_and_check_model_thread && passes->waiting(); }, vnt_test::ms(30000)))
            return nullptr;
        return tab;
    }

    // Waits until the tab's build job is again waiting for a pass (polling goes on) or has ended.
    bool pass_settled(WSTab* tab, int taken) {
        // The 200 ms wait after success keeps the event loop running, so results the job has
        // already sent to the main thread are handled before the caller checks the tab. The comma
        // expression always yields true, so the outcome rests on qWaitFor alone.
        return QTest::qWaitFor(
            [&] {
                CreateAndCheckModelThread* job = tab->create_and_check_model_thread;
                // The count alone is not enough, as it rises when a pass is handed out. With a
                // script of 2, the count reaches 2 while the second answer is still being worked
                // on; only when the job blocks again or has finished is that answer done with.
                return passes->passes_taken.load() >= taken && job &&
                       ((passes->waiting() && job->isRunning()) || job->isFinished());
            },
            vnt_test::ms(30000)) && (QTest::qWait(200), true);
    }

private Q_SLOTS:
    void initTestCase() {
        // Static, so the folder and the log in it last until the process ends and not just until
        // this function returns.
        static QTemporaryDir dir;
        vnt_test::use_test_log(dir);
    }
    void cleanupTestCase() {
        // The agent is set only when a test has launched the real worker; a run limited to the
        // double-based tests has nothing to stop.
        if (agent) workers.stop_all();
    }
    // Runs before every test and every data row, so no row inherits a window, tab or clock from
    // the one before.
    void init() {
        h = std::make_unique<vnt_test::SheetHarness>();
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
        clock = std::make_unique<vnt_test::ScopedManualClock>();
        clock->clock->ignore(nullptr);
    }
    void cleanup() {
        // The order matters. Blocked jobs are let go first, so that they can end when the harness
        // takes its tabs down. The tabs go while the API manager and the clock they were working
        // with are still in place, and the fleet is reset last.
        if (passes) passes->shut();
        h.reset();
        hub_context.reset();
        scoped.reset();
        recording.reset();
        passes.reset();
        clock.reset();
        worker_fleet_glbl().testing_reset();
    }

    // ---- before the build --------------------------------------------------------------------------------

    void questions_before_the_build_data() {
        // The limit is 1 GiB for a container and 4 GiB for a machine image, and memory equal to
        // the limit raises no question. Zero free bytes means nothing was reported and raises none
        // either.
        QTest::addColumn<bool>("has_worker");
        QTest::addColumn<bool>("machine_image");
        QTest::addColumn<qint64>("free_bytes");
        QTest::addColumn<QMessageBox::StandardButton>("reply");
        QTest::addColumn<QString>("question");  // the box's text start, empty for no box
        QTest::addColumn<QStringList>("dialogs");
        const qint64 gib = 1073741824LL;
        QTest::newRow("no worker, No") << false << false << qint64(0) << QMessageBox::No
                                       << "This operation requires a Vantora AI Ruzid Ivedur." << QStringList{};
        QTest::newRow("no worker, Yes: the upload") << false << false << qint64(0) << QMessageBox::Yes
                                                    << "This operation requires a Vantora AI Ruzid Ivedur."
                                                    << QStringList{"CloudWorkerConfigDialog"};
        // The reply is No in the rows that expect no question. If a box did come up, that answer
        // would end the command and the build dialog would be missing, so the row would fail twice
        // over.
        QTest::newRow("container, exactly 1 GiB") << true << false << gib << QMessageBox::No << "" << QStringList{"BuildModelDialog"};
        QTest::newRow("container, one byte less, No") << true << false << gib - 1 << QMessageBox::No
                                                      << "This Ruzid Ivedur has less than 1GB available RAM\n\n" << QStringList{};
        QTest::newRow("container, 512 MiB, Yes") << true << false << gib / 2 << QMessageBox::Yes
                                                 << "This Ruzid Ivedur has less than 1GB available RAM\n\n"
                                                 << QStringList{"BuildModelDialog"};
        // 3.5 GiB is 1073741824 * 7 / 2 = 3758096384 bytes, below the machine image's 4294967296.
        // The same amount would pass the container limit, so this row shows that the kind of
        // worker sets the limit.
        QTest::newRow("machine image, 3.5 GiB, No") << true << true << (gib * 7) / 2 << QMessageBox::No
                                                    << "This Ruzid Ivedur has less than 4GB available RAM\n\n" << QStringList{};
        QTest::newRow("machine image, exactly 4 GiB") << true << true << gib * 4 << QMessageBox::No << ""
                                                      << QStringList{"BuildModelDialog"};
        QTest::newRow("nothing reported") << true << true << qint64(0) << QMessageBox::No << "" << QStringList{"BuildModelDialog"};
    }
    void questions_before_the_build() {
        QFETCH(bool, has_worker);
        QFETCH(bool, machine_image);
        QFETCH(qint64, free_bytes);
        QFETCH(QMessageBox::StandardButton, reply);
        QFETCH(QString, question);
        QFETCH(QStringList, dialogs);
        ModalWatcher watcher;
        QStringList seen;
        watcher.answer = [reply](const BoxSeen&) { return reply; };
        // Every dialog is rejected, so no row gets as far as starting a job. The check for a null
        // thread at the end relies on that.
        watcher.other = [&seen](QWidget* w) {
            seen << cls(w);
            static_cast<QDialog*>(w)->reject();
        };
        WSTab* tab = nullptr;
        if (has_worker) {
            const CloudNodePtr node = vnt_test::make_test_node();
            node->is_aws_ami = machine_image;
            node->free_mem_bytes = free_bytes;
            use_pass_worker(node);
            tab = double_tab(node);
        } else {
            tab = h->memory_tab(vnt_test::small_frame());
        }
        QVERIFY(tab);
        ctrl_m(tab);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 20000);
        // A dialog that follows another opens a moment after the first has closed. The extra wait
        // gives an unexpected one time to show up in the lists.
        QTest::qWait(300);
        if (question.isEmpty()) {
            VNT_VERIFY_NO_BOX(watcher.boxes);
        } else {
            VNT_COMPARE_BOX_COUNT(watcher.boxes, 1);
            // Compared by its start, because the message goes on after the part given in the
            // table.
            QVERIFY2(watcher.boxes[0].text.startsWith(question), qPrintable(watcher.boxes[0].text));
            QCOMPARE(watcher.boxes[0].title, has_worker ? QStringLiteral("Low memory") : QStringLiteral("Ruzid Ivedur required"));
        }
        QCOMPARE(seen, dialogs);
        QVERIFY(!tab->create_and_check_model_thread);
        QVERIFY(tab->ready());
    }

    void build_dialog_refusals_data() {
        // Each row has one field at fault, and the error text names it. In the last row "1_000" is
        // accepted as a training count, since the complaint is about the Excel rows. In the
        // second, the empty Excel field draws no complaint because the Excel box is not ticked.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("training_rows");
        QTest::addColumn<bool>("excel");
        QTest::addColumn<QString>("excel_rows");
        QTest::addColumn<QString>("error");
        QTest::newRow("no target") << "" << "100" << false << "" << "Please select target column.";
        QTest::newRow("training rows with a letter") << "label" << "12a" << false << "" << "Please enter a whole number of training rows.";
        QTest::newRow("training rows empty") << "label" << "" << false << "" << "Please enter a whole number of training rows.";
        QTest::newRow("training rows a fraction") << "label" << "1.5" << true << "20" << "Please enter a whole number of training rows.";
        QTest::newRow("Excel rows a fraction") << "label" << "100" << true << "2.5" << "Please enter a whole number of Excel rows.";
        QTest::newRow("Excel rows empty") << "label" << "1_000" << true << "" << "Please enter a whole number of Excel rows.";
    }
    void build_dialog_refusals() {
        QFETCH(QString, target);
        QFETCH(QString, training_rows);
        QFETCH(bool, excel);
        QFETCH(QString, excel_rows);
        QFETCH(QString, error);
        const CloudNodePtr node = vnt_test::make_test_node();
        // The double is installed although no pass is ever pushed: it records requests, which is
        // what the final check for zero CreateModelRequest entries reads.
        use_pass_worker(node);
        WSTab* tab = double_tab(node);
        QVERIFY(tab);
        ModalWatcher watcher;
        watcher.other = [&](QWidget* w) {
            if (qobject_cast<BuildModelDialog*>(w)) return fill_build_dialog(w, target, training_rows, excel, excel_rows);
            static_cast<QDialog*>(w)->reject();
        };
        ctrl_m(tab);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
        QCOMPARE(watcher.boxes[0].text, error);
        QVERIFY(!tab->create_and_check_model_thread);
        // The refusal has to come before anything is kept, so the workspace must not hold a model
        // step for a build that never started.
        QVERIFY(!tab->wsm->ws()->build_model_step());
        QVERIFY(tab->ready());
        QCOMPARE(passes->request_count(QStringLiteral("CreateModelRequest")), 0);
    }

    // The request: what the worker is sent, the tab's state, the kept step.
    void request_sends_the_dialog_answers() {
        // These are process-wide settings. They are set before the build dialog opens so that its
        // config can pick them up, and the end of the test clears them again for the tests that
        // follow.
        core_conf_glbl().set_mlflow__db_conn_str(QStringLiteral("sqlite:///runs.db"));
        core_conf_glbl().set_mlflow__artifacts_uri(QStringLiteral("file:///art"));
        const CloudNodePtr node = vnt_test::make_test_node(QStringLiteral("w one"), QStringLiteral("i-m1"));
        use_pass_worker(node);
        WSTab* tab = double_tab(node);
        QVERIFY(tab);
        ModalWatcher watcher;
        watcher.other = [](QWidget* w) {
            auto* dialog = qobject_cast<BuildModelDialog*>(w);
            if (!dialog) return static_cast<QDialog*>(w)->reject();
            Ui::build_model_dialog& ui = *dialog->ui;
            ui.target_combo->setCurrentIndex(ui.target_combo->findData(QStringLiteral("label")));
            // Empty fields exercise the defaults. The model name becomes "label prediction" from
            // the target, the experiment name then equals the model name, and an empty model limit
            // is sent as no limit at all.
            ui.model_name_edit->clear();
            ui.model_desc_text_edit->clear();
            // Surrounding blanks and the underscore are both dropped: " 1_500 " is sent as 1500.
            ui.training_samples_edit->setText(QStringLiteral(" 1_500 "));
            ui.build_excel_check->setChecked(true);
            ui.excel_rows_edit->setText(QStringLiteral("40"));
            ui.log_exp_check->setChecked(true);
            ui.log_exp_name_edit->clear();
            ui.limit_models_edit->clear();
            ui.fairness_features_edit->clear();
            dialog->accept();
        };
        ctrl_m(tab);
        QTRY_VERIFY_WITH_TIMEOUT(tab->create_and_check_model_thread && passes->waiting(), 30000);
        // While the job polls, the tab is busy and its heart beat is off. The model action stays
        // enabled nonetheless, because a second Ctrl+M opens the status dialog.
        QVERIFY(!tab->ready());
        QVERIFY(!tab->heart_beat_on);
        QVERIFY(tab->model_build_start_time);
        QVERIFY(action_enabled(tab, QStringLiteral("model")));
        QVERIFY(!action_enabled(tab, QStringLiteral("filter_column")));
        // The job is blocked on its first pass at this point, so the config is read as it was
        // built from the dialog.
        const ModelConfig sent = tab->create_and_check_model_thread->model_config;
        QCOMPARE(sent.model_name, QStringLiteral("label prediction"));
        QCOMPARE(sent.target, QStringLiteral("label"));
        QCOMPARE(sent.re_sample_size, std::optional<double>(1500));
        QCOMPARE(sent.excel_rows_to_export, 40);
        QVERIFY(sent.build_for_excel);
        QVERIFY(sent.log_experiments);
        QCOMPARE(sent.log_exp_name, QStringLiteral("label prediction"));
        QCOMPARE(sent.log_db_conn_str, QStringLiteral("sqlite:///runs.db"));
        QCOMPARE(sent.log_artifacts_url, QStringLiteral("file:///art"));
        QVERIFY(!sent.limit_to_models);
        QCOMPARE(sent.node_name, QStringLiteral("w one"));
        QCOMPARE(sent.node_instance_id, QStringLiteral("i-m1"));
        // The type is worked out from the data and not chosen by this test, so either value will
        // do, but it must not be left empty.
        QVERIFY(sent.problem_type == QLatin1String("CLASSIFICATION") || sent.problem_type == QLatin1String("REGRESSION"));
        const std::optional<Step> kept = tab->wsm->ws()->build_model_step();
        QVERIFY(kept);
        QCOMPARE(kept->step_type, StepType::NODE_MODEL_BUILD);
        // The step kept in the workspace must hold the same config that was sent, compared as a
        // whole and not field by field.
        QCOMPARE(kept->step_params.value(StepParam::MODEL_CONF).value<ModelConfig>(), sent);
        QCOMPARE(tab->wsm->ws()->activity_log_list().back().activity_text, QStringLiteral("Creating model"));
        // Ends the job with a refusal so that the tab is ready again before the test is torn down.
        passes->push({{true, other_failure()}});
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 30000);
        core_conf_glbl().set_mlflow__db_conn_str(std::nullopt);
        core_conf_glbl().set_mlflow__artifacts_uri(std::nullopt);
    }

    // ---- each pass ---------------------------------------------------------------------------------------

    void pass_exits_data() {
        // The columns give the state once the script has run out. In the rows, ready and
        // heart_beat are both the opposite of polling, and building matches bar: the first three
        // say whether the job still polls, the other two whether a build is still taken to be
        // running on the worker.
        QTest::addColumn<QList<Pass>>("script");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("building");
        QTest::addColumn<bool>("bar");
        QTest::addColumn<bool>("heart_beat");
        QTest::addColumn<bool>("polling");
        QTest::addColumn<QStringList>("box_titles");
        QTest::addColumn<QStringList>("dialogs");
        // The answer to the build request itself. It carries no model_config, and it is what turns
        // building_model on; the passes after it are polls.
        const Pass start{true, vnt_test::ok_response()};
        // The limit lies between these two lists: ten failures in a row keep the job polling, the
        // eleventh ends it.
        QList<Pass> ten_webs, eleven_webs;
        for (int i = 0; i < 10; ++i) ten_webs << Pass{true, webs_failure()};
        eleven_webs = ten_webs;
        eleven_webs << Pass{true, webs_failure()};
        // A refusal of the request means no build was begun, so building and the bar stay off. In
        // the next row the same failure comes after a good pass: polling ends, but building and
        // the bar stay on, as the worker may still be at work.
        QTest::newRow("first pass refused") << QList<Pass>{{true, other_failure()}} << true << false << false << true << false
                                            << QStringList{"Error"} << QStringList{};
        QTest::newRow("failed pass after a good one") << QList<Pass>{start, {true, other_failure()}} << true << true << true
                                                      << true << false << QStringList{"Error"} << QStringList{};
        QTest::newRow("10 socket failures go on") << QList<Pass>{start} + ten_webs << false << true << true << false << true
                                                  << QStringList{} << QStringList{};
        QTest::newRow("11 socket failures stop") << QList<Pass>{start} + eleven_webs << true << true << true << true << false
                                                 << QStringList{"Connection error"} << QStringList{};
        QTest::newRow("success after a failure") << QList<Pass>{start, {true, webs_failure()}, {true, building(40)}} << false
                                                 << true << true << false << true << QStringList{} << QStringList{};
        QTest::newRow("still building") << QList<Pass>{start, {true, building(55)}} << false << true << true << false << true
                                        << QStringList{} << QStringList{};
        // Unlike a failed poll, a missing worker ends the build as well: building and the bar are
        // cleared.
        QTest::newRow("worker gone") << QList<Pass>{start, {false, {}}} << true << false << false << true << false
                                     << QStringList{"Error"} << QStringList{};
        QTest::newRow("completed with errors and a score")
            << QList<Pass>{start, {true, completed(QStringLiteral("knn failed"), 0.8)}} << true << false << false << true << false
            << QStringList{"Model error"} << QStringList{"ModelResultDialog"};
        QTest::newRow("completed with errors, no score")
            << QList<Pass>{start, {true, completed(QStringLiteral("all failed"), std::nullopt)}} << true << false << false << true
            << false << QStringList{"Model error"} << QStringList{};
        // Completed without errors or score is still reported as a model error, so a build never
        // ends without telling the user something.
        QTest::newRow("completed with neither") << QList<Pass>{start, {true, completed({}, std::nullopt)}} << true << false
                                                << false << true << false << QStringList{"Model error"} << QStringList{};
        QTest::newRow("completed with a score") << QList<Pass>{start, {true, completed({}, 0.9)}} << true << false << false
                                                << true << false << QStringList{} << QStringList{"ModelResultDialog"};
    }
    void pass_exits() {
        QFETCH(QList<Pass>, script);
        QFETCH(bool, ready);
        QFETCH(bool, building);
        QFETCH(bool, bar);
        QFETCH(bool, heart_beat);
        QFETCH(bool, polling);
        QFETCH(QStringList, box_titles);
        QFETCH(QStringList, dialogs);
        ModalWatcher watcher;
        QStringList seen;
        WSTab* tab = requested_build(watcher, &seen);
        QVERIFY(tab);
        // Drops the BuildModelDialog that requested_build answered, so the list holds just the
        // dialogs the script brings up.
        seen.clear();
        passes->push(script);
        QVERIFY(pass_settled(tab, int(script.size())));
        QTRY_COMPARE_WITH_TIMEOUT(tab->ready(), ready, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 20000);
        QTest::qWait(300);
        QCOMPARE(tab->building_model, building);
        QCOMPARE(!tab->ui->progress_bar->isHidden(), bar);
        QCOMPARE(tab->heart_beat_on, heart_beat);
        CreateAndCheckModelThread* job = tab->create_and_check_model_thread;
        // A running job might be in the middle of a pass. Polling is claimed only if it is also
        // blocked waiting for the next one.
        QCOMPARE(job->isRunning() && passes->waiting(), polling);
        QStringList titles;
        for (const BoxSeen& b : watcher.boxes) titles << b.title;
        QCOMPARE(titles, box_titles);
        QCOMPARE(seen, dialogs);
        if (QTest::currentDataTag() == QLatin1String("worker gone"))
            QCOMPARE(watcher.boxes[0].text, QStringLiteral("The Ruzid Ivedur is no longer active; the model build cannot be followed."));
        if (QTest::currentDataTag() == QLatin1String("11 socket failures stop"))
            QVERIFY2(watcher.boxes[0].text.contains(QStringLiteral("Too many web socket connection errors occurred. Please make sure Ruzid Ivedur is healthy")), qPrintable(watcher.boxes[0].text));
        if (QTest::currentDataTag() == QLatin1String("10 socket failures go on"))
            QCOMPARE(job->subsequent_webs_error_count, 10);
        if (QTest::currentDataTag() == QLatin1String("completed with a score")) {
            QVERIFY(!tab->model_build_start_time);
            QCOMPARE(tab->wsm->ws()->activity_log_list().back().activity_text, QStringLiteral("Completed creating model"));
        }
    }

    // The bar text is the last line of the summary after its first " - ". "10:01 - Training - knn"
    // gives "Training - knn", and "plain" has no separator and is shown whole. A final line break
    // leaves an empty last line, which falls back to the starting text. Zero percent is shown as 3
    // so that the bar is not empty.
    void progress_display_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("bar_value");
        QTest::addColumn<QString>("bar_text");
        QTest::newRow("nothing yet") << 0 << "" << 3 << "Starting to build AI model";
        QTest::newRow("two separators") << 20 << "10:00 - Loading\n10:01 - Training - knn" << 20 << "Training - knn";
        QTest::newRow("no separator") << 70 << "a - b\nplain" << 70 << "plain";
        QTest::newRow("ends with a line break") << 90 << "10:00 - Loading\n" << 90 << "Starting to build AI model";
    }
    void progress_display() {
        QFETCH(int, percent);
        QFETCH(QString, summary);
        QFETCH(int, bar_value);
        QFETCH(QString, bar_text);
        ModalWatcher watcher;
        WSTab* tab = requested_build(watcher);
        QVERIFY(tab);
        passes->push({{true, vnt_test::ok_response()}, {true, building(percent, summary)}});
        QVERIFY(pass_settled(tab, 2));
        QCOMPARE(tab->ui->progress_bar->value(), bar_value);
        QCOMPARE(tab->ui->progress_bar->format(), bar_text);
        // The notice comes once per build however many passes there were.
        const QString notice = QStringLiteral("Building AI model: \tPlease click model button to view the details");
        // requested_build caught the status texts from before the key press, so this count covers
        // the request and both passes.
        QCOMPARE(status_texts.count(notice), 1);
    }

    // ---- while building ----------------------------------------------------------------------------------

    void second_ctrl_m_during_the_first_pass_opens_the_status() {
        // No pass has been pushed, so the job is still blocked on its request and building_model
        // is false. The choice between status and build dialog must therefore rest on the job and
        // not on that flag.
        ModalWatcher watcher;
        QStringList seen;
        WSTab* tab = requested_build(watcher, &seen);
        QVERIFY(tab);
        QVERIFY(!tab->building_model);  // the worker has not answered yet
        // Kept for comparison: a second job started by mistake would show up as a different
        // pointer.
        CreateAndCheckModelThread* first = tab->create_and_check_model_thread;
        QStringList status_texts_seen;
        watcher.other = [&](QWidget* w) {
            if (auto* status = qobject_cast<ModelStatusDialog*>(w)) {
                status_texts_seen << status->ui->summary_text_edit->toPlainText();
                status->reject();
                return;
            }
            seen << cls(w);
            static_cast<QDialog*>(w)->reject();
        };
        ctrl_m(tab);
        QTRY_COMPARE_WITH_TIMEOUT(status_texts_seen.size(), 1, 20000);
        // The one entry is from requested_build. The new handler adds to the same list, so a
        // second build dialog would make it two.
        QCOMPARE(seen, QStringList{"BuildModelDialog"});  // no second build dialog
        QCOMPARE(tab->create_and_check_model_thread.data(), first);
        passes->push({{true, other_failure()}});
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready(), 30000);
        QCOMPARE(passes->passes_taken.load(), 1);
    }

    void status_dialog_requests_data() {
        // An empty button name stands for closing the dialog. In the log path "my model" becomes
        // my%20model and "v#1" becomes v%231; left as it is, the # would cut off the rest of the
        // path as a fragment.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("reconfigured");
        QTest::addColumn<QStringList>("suffixes");
        QTest::newRow("OK") << "ok" << false << QStringList{};
        QTest::newRow("logs in the notebook") << "open_log_folder_button" << false
                                              << QStringList{"/lab/tree/models/my%20model/v%231/experiments/model.log"};
        QTest::newRow("closed") << "" << false << QStringList{};
    }
    void status_dialog_requests() {
        QFETCH(QString, button);
        QFETCH(bool, reconfigured);
        QFETCH(QStringList, suffixes);
        ModalWatcher watcher;
        WSTab* tab = requested_build(watcher);
        QVERIFY(tab);
        ModelConfig c;
        c.short_model_name = QStringLiteral("my model");
        c.version_name = QStringLiteral("v#1");
        c.summary = QStringLiteral("10:00 - Loading data");
        c.percent_complete = 10;
        passes->push({{true, vnt_test::ok_response()}, {true, build_answer(c)}});
        QVERIFY(pass_settled(tab, 2));
        QVERIFY(tab->building_model);
        QString summary_seen;
        watcher.other = [&](QWidget* w) {
            auto* status = qobject_cast<ModelStatusDialog*>(w);
            if (!status) return static_cast<QDialog*>(w)->reject();
            summary_seen = status->ui->summary_text_edit->toPlainText();
            if (button == QLatin1String("ok"))
                status->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            else if (!button.isEmpty())
                status->findChild<QPushButton*>(button)->click();
            else
                status->close();
        };
        ctrl_m(tab);
        // The summary is never empty in this test, so a non-empty copy shows that the dialog has
        // been opened and read.
        QTRY_VERIFY_WITH_TIMEOUT(!summary_seen.isEmpty(), 20000);
        QCOMPARE(summary_seen, c.summary);
        QTRY_COMPARE_WITH_TIMEOUT(pages.size(), int(suffixes.size()), 20000);
        // In the rows that expect no page the comparison above succeeds at once. This wait gives a
        // wrongly requested page time to arrive.
        QTest::qWait(300);
        QStringList got;
        for (const PageRequest& p : pages) {
            got << p.suffix;
            QCOMPARE(p.service, QStringLiteral("jupyter_lab"));
            QCOMPARE(p.tab_name, QStringLiteral("w one notebook"));
            QCOMPARE(p.tool_tip, QStringLiteral("Jupyter notebook on Ruzid Ivedur w one"));
        }
        QCOMPARE(got, suffixes);
        QCOMPARE(bool(tab->reconfigure_worksheet_thread), reconfigured);
        // Leaving the status dialog, by whatever button, must not end the build: the job is still
        // blocked waiting for its next pass.
        QVERIFY(tab->building_model);
        QVERIFY(passes->waiting());
    }

    // ---- the result dialog's next steps ------------------------------------------------------------------

    void experiment_page_data() {
        // The full run's id wins over the spreadsheet run's when both are there. Without an
        // experiment id, or with neither run id, there is no page to open. In "r#1?x" the # and
        // the ? have to be encoded, or the rest of the id would be read as fragment and query.
        QTest::addColumn<QString>("exp_id");
        QTest::addColumn<QString>("full_run");
        QTest::addColumn<QString>("excel_run");
        QTest::addColumn<QString>("suffix");  // empty: no page
        QTest::newRow("full run") << "3" << "abc" << "xyz" << "/#/experiments/3/runs/abc";
        QTest::newRow("spreadsheet run when no full run") << "3" << "" << "xyz" << "/#/experiments/3/runs/xyz";
        QTest::newRow("encoded ids") << "a b" << "r#1?x" << "" << "/#/experiments/a%20b/runs/r%231%3Fx";
        QTest::newRow("no experiment") << "" << "abc" << "" << "";
        QTest::newRow("no run") << "3" << "" << "" << "";
    }
    void experiment_page() {
        QFETCH(QString, exp_id);
        QFETCH(QString, full_run);
        QFETCH(QString, excel_run);
        QFETCH(QString, suffix);
        ModalWatcher watcher;
        WSTab* tab = requested_build(watcher);
        QVERIFY(tab);
        ModelConfig c;
        c.model_name = QStringLiteral("Churn");
        c.short_model_name = QStringLiteral("my model");
        c.version_name = QStringLiteral("1");
        c.state = CoreDef::MODEL_STATE_COMPLETED;
        c.score = 0.75;
        c.log_experiments = true;
        c.log_exp_id = exp_id;
        c.log_exp_full_final_run_id = full_run;
        c.log_exp_excel_final_run_id = excel_run;
        watcher.other = [](QWidget* w) {
            auto* result = qobject_cast<ModelResultDialog*>(w);
            if (!result) return static_cast<QDialog*>(w)->reject();
            result->ui->mlflow_check->setChecked(true);
            result->ui->jupyter_check->setChecked(true);
            result->accept();
        };
        passes->push({{true, vnt_test::ok_response()}, {true, build_answer(c)}});
        QVERIFY(pass_settled(tab, 2));
        // The notebook is ticked in every row and opens even when there is no experiment page, so
        // at least one page always comes.
        QTRY_VERIFY_WITH_TIMEOUT(!pages.isEmpty(), 20000);
        QTest::qWait(300);
        QList<PageRequest> expected;
        // The experiment page is asked for before the notebook, and the comparison below goes by
        // position.
        if (!suffix.isEmpty())
            expected << PageRequest{"mlflow", "w one MLflow", suffix, "MLflow UI on Ruzid Ivedur w one"};
        expected << PageRequest{"jupyter_lab", "w one notebook", "/doc/tree/models/my%20model/1/model.ipynb",
                                "Jupyter notebook on Ruzid Ivedur w one"};
        QCOMPARE(pages.size(), expected.size());
        for (int i = 0; i < pages.size(); ++i) {
            QCOMPARE(pages[i].service, expected[i].service);
            QCOMPARE(pages[i].tab_name, expected[i].tab_name);
            QCOMPARE(pages[i].suffix, expected[i].suffix);
            QCOMPARE(pages[i].tool_tip, expected[i].tool_tip);
        }
        // The message and the page exclude each other: it appears exactly in the rows where no
        // experiment page is expected.
        QCOMPARE(status_texts.contains(QStringLiteral("No experiment run to show")), suffix.isEmpty());
    }

    void model_error_details_data() {
        // An empty part leaves out its heading as well as its text. The spreadsheet part keeps its
        // leading blank lines even when it comes first, as the second row shows.
        QTest::addColumn<QString>("errors");
        QTest::addColumn<QString>("excel_errors");
        QTest::addColumn<QString>("details");
        QTest::newRow("both") << "a failed" << "b failed" << "Model build error:\na failed\n\nExcel Model build error:\nb failed";
        QTest::newRow("spreadsheet only") << "" << "b failed" << "\n\nExcel Model build error:\nb failed";
    }
    void model_error_details() {
        QFETCH(QString, errors);
        QFETCH(QString, excel_errors);
        QFETCH(QString, details);
        ModalWatcher watcher;
        WSTab* tab = requested_build(watcher);
        QVERIFY(tab);
        QString details_seen;
        watcher.answer = [&](const BoxSeen&) {
            // The details are read from the message box itself while it is still on screen, since
            // this handler runs before the box is answered.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) details_seen = box->detailedText();
            return QMessageBox::NoButton;
        };
        passes->push({{true, vnt_test::ok_response()}, {true, completed(errors, std::nullopt, excel_errors)}});
        QVERIFY(pass_settled(tab, 2));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Model error"));
        QVERIFY2(details_seen.contains(details), qPrintable(details_seen));
    }

    // A download still running: only the download is refused, with its box; the notebook still opens.
    void download_while_one_runs() {
        // The first build's download is held open on purpose. A second build then completes and
        // its result dialog asks for another download, so two requests overlap in a known order.
        ModalWatcher watcher;
        WSTab* tab = requested_build(watcher);
        QVERIFY(tab);
        int results = 0;
        watcher.other = [&results](QWidget* w) {
            if (auto* build = qobject_cast<BuildModelDialog*>(w)) return fill_build_dialog(build, QStringLiteral("label"));
            auto* result = qobject_cast<ModelResultDialog*>(w);
            if (!result) return static_cast<QDialog*>(w)->reject();
            ++results;
            result->ui->download_xl_check->setChecked(true);
            result->ui->xl_path_edit->setText(QDir::temp().filePath(QStringLiteral("never_written_model.xlsx")));
            result->ui->jupyter_check->setChecked(true);
            result->accept();
        };
        // Set before the script is pushed; otherwise the download could start and end in the base
        // double before the hold takes effect.
        passes->hold_downloads = true;
        passes->push({{true, vnt_test::ok_response()}, {true, completed({}, 0.9)}});
        QVERIFY(pass_settled(tab, 2));
        QTRY_VERIFY_WITH_TIMEOUT(passes->downloads_waiting.load() == 1, 30000);
        // The notebook page has been asked for while the download is still blocked, so the one
        // does not wait for the other.
        QCOMPARE(pages.size(), 1);
        // A second build, completed while the first download still runs.
        ctrl_m(tab);
        QTRY_VERIFY_WITH_TIMEOUT(passes->waiting() && tab->create_and_check_model_thread->isRunning(), 30000);
        passes->push({{true, vnt_test::ok_response()}, {true, completed({}, 0.9)}});
        QTRY_COMPARE_WITH_TIMEOUT(results, 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 20000);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Still working on downloading files. Please retry in moment"));
        QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 2, 20000);
        QCOMPARE(pages[1].suffix, QStringLiteral("/doc/tree/models/churn/1/model.ipynb"));
        // Still 1 after two result dialogs: the second download was refused in the tab and never
        // reached the worker.
        QCOMPARE(passes->download_calls.load(), 1);
        // The held download fails; its private folder goes with it and the failure is shown.
        const QString private_dir = tab->download_files_thread->client_dir;
        QVERIFY(QDir(private_dir).exists());
        QVERIFY(private_dir.startsWith(CoreDef::TEMP_FOLDER()));
        // The download must have a folder of its own below the temporary folder. If the two were
        // the same, removing it afterwards would take the shared folder's other contents along.
        QVERIFY(QDir(private_dir).absolutePath() != QDir(CoreDef::TEMP_FOLDER()).absolutePath());
        passes->release_downloads();
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 2, 30000);
        QVERIFY2(watcher.boxes[1].text.contains(QStringLiteral("Could not download Excel model /home/ubuntu/models/churn/1/model.xlsx from Ruzid Ivedur")),
                 qPrintable(watcher.boxes[1].text));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(private_dir).exists(), 20000);
        // The path typed in the dialog lies outside the private folder, and a failed download must
        // leave nothing there.
        QVERIFY(!QFileInfo::exists(QDir::temp().filePath(QStringLiteral("never_written_model.xlsx"))));
    }

    // A status dialog saving its log when the build completes stays open; the result dialog still comes.
    void status_dialog_saving_its_log_stays_open() {
        ModalWatcher watcher;
        WSTab* tab = requested_build(watcher);
        QVERIFY(tab);
        ModelConfig c;
        c.summary = QStringLiteral("10:00 - Training");
        c.percent_complete = 30;
        passes->push({{true, vnt_test::ok_response()}, {true, build_answer(c)}});
        QVERIFY(pass_settled(tab, 2));
        QTemporaryDir dir;
        const QString log_path = dir.filePath(QStringLiteral("build.log"));
        bool result_seen = false;
        bool stayed_open = false;
        // Goes null if the dialog is deleted, so the checks below can tell a closed dialog from a
        // destroyed one without touching freed memory.
        QPointer<ModelStatusDialog> status_ptr;
        // Runs in place of the user's file choice, so the save is under way for the whole of this
        // function. Waiting here for the result dialog proves that it can open on top, and
        // stayed_open is taken at the one moment when save and completed build overlap.
        vnt_test::FileDialogAnswerer files([&](const FileDialogRequest&) {
            // The build completes while the user picks the log file.
            passes->push({{true, completed({}, 0.9)}});
            vnt_test::wait_for([&] { return result_seen; }, vnt_test::ms(30000), QStringLiteral("the build's result"));
            stayed_open = status_ptr && status_ptr->isVisible() && tab->model_build_status_dialogue == status_ptr;
            return FileDialogAnswer{{log_path}, {}};
        });
        watcher.other = [&](QWidget* w) {
            if (auto* status = qobject_cast<ModelStatusDialog*>(w)) {
                // The watcher reports the dialog again for as long as it is open. These later
                // calls close it, but not before the result has been seen and the save has ended.
                if (status->property("seen").toBool()) {
                    if (result_seen && !status->saving_logs) status->reject();
                    return;
                }
                status->setProperty("seen", true);
                status_ptr = status;
                status->ui->tab_holder->setCurrentIndex(1);
                // Queued, not clicked directly, so this handler returns before the save starts and
                // waits for its file choice. The watcher is then free to report the result dialog
                // in the meantime.
                QTimer::singleShot(0, status->ui->save_logs_button, &QPushButton::click);
                return;
            }
            if (qobject_cast<ModelResultDialog*>(w)) result_seen = true;
            static_cast<QDialog*>(w)->reject();
        };
        ctrl_m(tab);
        QTRY_VERIFY_WITH_TIMEOUT(result_seen, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!status_ptr || !status_ptr->isVisible(), 30000);
        QVERIFY(stayed_open);
        QCOMPARE(files.requests.size(), 1);
        QVERIFY(QFileInfo::exists(log_path));
        QVERIFY(!tab->building_model);
        QVERIFY(tab->ready());
        QVERIFY(tab->heart_beat_on);
    }

    // A tab closed during the download leaves no private folder behind.
    void closing_the_tab_during_a_download() {
        ModalWatcher watcher;
        WSTab* tab = requested_build(watcher);
        QVERIFY(tab);
        watcher.other = [](QWidget* w) {
            auto* result = qobject_cast<ModelResultDialog*>(w);
            if (!result) return static_cast<QDialog*>(w)->reject();
            result->ui->download_xl_check->setChecked(true);
            result->ui->xl_path_edit->setText(QDir::temp().filePath(QStringLiteral("never_written_model.xlsx")));
            result->accept();
        };
        passes->hold_downloads = true;
        passes->push({{true, vnt_test::ok_response()}, {true, completed({}, 0.9)}});
        QTRY_VERIFY_WITH_TIMEOUT(passes->downloads_waiting.load() == 1, 30000);
        // Read before the tab is taken down, as the download thread is reached through the tab.
        const QString private_dir = tab->download_files_thread->client_dir;
        QVERIFY(QDir(private_dir).exists());
        for (auto it = h->tabs.begin(); it != h->tabs.end(); ++it)
            if (it->get() == tab) {
                // Erasing the harness's entry destroys the tab while the download is blocked. The
                // tab pointer must not be used from here on.
                h->tabs.erase(it);
                break;
            }
        // The download ends only now, with its tab gone. The folder has to be removed all the
        // same, and the failure must not bring up a box.
        passes->release_downloads();
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(private_dir).exists(), 30000);
        VNT_VERIFY_NO_BOX(watcher.boxes);
    }

    // ---- a whole build on a real local worker ------------------------------------------------------------

    // A classification fixture on the real worker, loaded in a tab: two numbers and a label that follows them.
    WSTab* real_worker_tab() {
        // A row is "high" when i % 17 + i % 13 is above 14. For i = 7 that is 7 + 7 = 14, so
        // "low"; for i = 8 it is 16, so "high". Both classes occur, and they follow from a and b.
        QByteArray csv = "a,b,label\n";
        for (int i = 0; i < 200; ++i)
            csv += QByteArray::number(i % 17) + ',' + QByteArray::number(i % 13) + ',' + (i % 17 + i % 13 > 14 ? "high" : "low") + '\n';
        return real_worker_tab(csv);
    }
    WSTab* real_worker_tab(const QByteArray& csv) {
        // The worker is launched once and reused by later calls. A launch that fails leaves agent
        // null, so the next test tries again.
        if (!agent) {
            workers.init(false);
            agent = workers.launch(QStringLiteral("model"));
            if (!agent) return nullptr;
        }
        recording = std::make_shared<vnt_test::RecordingWorker>();
        scoped = std::make_unique<vnt_test::ScopedApiManager>(recording);
        const QString node_path = vnt_test::put_worker_csv(agent, csv);
        if (node_path.isEmpty()) return nullptr;
        WSTab* tab = h->make_tab(std::make_shared<NodeFileConnConf>(node_path), agent, QStringLiteral("Churn data"));
        tab->open();
        if (!vnt_test::SheetHarness::wait_loaded(tab, 60000)) return nullptr;
        // Done after the load, so the texts of loading are not mixed with those of the build. It
        // also creates hub_context, which some tests use for connections of their own as soon as
        // they have the tab.
        catch_hub();
        return tab;
    }

    // The private temporary folder's subfolders; the staged files' journal stays there, and counts only while it
    // holds an entry.
    static QStringList temp_folders() {
        // Tests take this list before and after a download: a private folder left behind shows up
        // as a difference.
        QStringList out = QDir(CoreDef::TEMP_FOLDER()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (QDir(CoreDef::TEMP_FOLDER() + QStringLiteral("/staged")).isEmpty()) out.removeAll(QStringLiteral("staged"));
        return out;
    }

    // The build dialog for the real worker: the label, two quick algorithms, the spreadsheet model on 20 rows.
    static void answer_real_build(QWidget* w) {
        auto* dialog = qobject_cast<BuildModelDialog*>(w);
        Ui::build_model_dialog& ui = *dialog->ui;
        ui.target_combo->setCurrentIndex(ui.target_combo->findData(QStringLiteral("label")));
        ui.limit_models_edit->setText(QStringLiteral("dt,lr"));
        ui.build_excel_check->setChecked(true);
        // The tests that read the finished workbook back expect exactly these 20 rows.
        ui.excel_rows_edit->setText(QStringLiteral("20"));
        dialog->accept();
    }

    void model_road_on_a_real_worker() {
        WSTab* tab = real_worker_tab();
        QVERIFY(tab);
        QTemporaryDir out;
        // The workbook goes into folders that do not exist yet.
        const QString xl_path = out.filePath(QStringLiteral("new/deeper/my model.xlsx"));
        // Taken after the tab has loaded, so a folder that belongs to the worksheet itself is not
        // mistaken for one left by the download.
        const QStringList temp_before = temp_folders();
        bar_values.clear();
        QObject::connect(tab->ui->progress_bar, &QProgressBar::valueChanged, hub_context.get(),
                         [this](int v) { bar_values << v; });
        ModalWatcher watcher;
        watcher.answer = [](const BoxSeen& b) {
            // The export box offers to open the workbook in Excel; No keeps the test from starting
            // another program.
            return b.title == QLatin1String("Export completed") ? QMessageBox::No : QMessageBox::NoButton;
        };
        QStringList seen;
        ModelConfig shown;
        watcher.other = [&](QWidget* w) {
            if (w->property("seen").toBool()) return;
            w->setProperty("seen", true);
            seen << cls(w);
            if (qobject_cast<BuildModelDialog*>(w)) return answer_real_build(w);
            auto* result = qobject_cast<ModelResultDialog*>(w);
            if (!result) return static_cast<QDialog*>(w)->reject();
            // The names, ids and version used in the checks below are the worker's own, so they
            // are copied from the dialog before it closes.
            shown = result->model_config;
            result->ui->mlflow_register_model_check->setChecked(true);
            result->ui->download_xl_check->setChecked(true);
            result->ui->xl_path_edit->setText(xl_path);
            result->ui->mlflow_check->setChecked(true);
            result->ui->jupyter_check->setChecked(true);
            result->accept();
        };
        ctrl_m(tab);
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(QStringLiteral("ModelResultDialog")), 240000);
        QCOMPARE(seen, (QStringList{"BuildModelDialog", "ModelResultDialog"}));
        QVERIFY(!bar_values.isEmpty());
        // The first value shown is never below 3, the same floor that progress_display checks for
        // zero percent.
        QVERIFY(bar_values.first() >= 3);
        QVERIFY(tab->ui->progress_bar->isHidden());
        QVERIFY(tab->ready());
        QVERIFY(!tab->building_model);
        QVERIFY(tab->heart_beat_on);
        QCOMPARE(shown.state, CoreDef::MODEL_STATE_COMPLETED);
        QVERIFY(shown.score);

        // Registration, the workbook, the experiment run page and the notebook page.
        const QString registered = QStringLiteral("Successfully registered model ") + shown.model_name + QStringLiteral(" to MLflow");
        // The message, the export box and the pages come from separate jobs that end in their own
        // time, so each has its own wait.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(status_texts.begin(), status_texts.end(),
                                             [&](const QString& t) { return t.startsWith(registered); }),
                                 60000);
        QVERIFY(QFileInfo::exists(vnt_test::WorkerFixture::home_of(agent) + QStringLiteral("/.vantora/registry/") +
                                  shown.short_model_name + QStringLiteral("/1/model.json")));
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(watcher.boxes.begin(), watcher.boxes.end(),
                                             [](const BoxSeen& b) { return b.title == QLatin1String("Export completed"); }),
                                 60000);
        const BoxSeen done = *std::find_if(watcher.boxes.begin(), watcher.boxes.end(),
                                           [](const BoxSeen& b) { return b.title == QLatin1String("Export completed"); });
        // The message gives the bare file name although the workbook lies two new folders down.
        QCOMPARE(done.text, QStringLiteral("Model export to my model.xlsx is completed.\n\nWould you like to open the file in Excel?"));
        const XlsxTable sheet = read_xlsx(xl_path);
        QCOMPARE(sheet.row_count, qint64(20));
        QTRY_COMPARE_WITH_TIMEOUT(temp_folders(), temp_before, 20000);
        // Checked before the pages: with an empty id there would be no experiment page, and the
        // wait for two pages would fail without saying why.
        QVERIFY(!shown.log_exp_id.isEmpty());
        QVERIFY(!shown.log_exp_full_final_run_id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 2, 20000);
        QCOMPARE(pages[0].service, QStringLiteral("mlflow"));
        QCOMPARE(pages[0].suffix, QStringLiteral("/#/experiments/") + QUrl::toPercentEncoding(shown.log_exp_id) +
                                      QStringLiteral("/runs/") + QUrl::toPercentEncoding(shown.log_exp_full_final_run_id));
        QCOMPARE(pages[0].tab_name, agent->name + QStringLiteral(" MLflow"));
        QCOMPARE(pages[0].tool_tip, QStringLiteral("MLflow UI on Ruzid Ivedur ") + agent->name);
        QCOMPARE(pages[1].service, QStringLiteral("jupyter_lab"));
        QCOMPARE(pages[1].suffix, QStringLiteral("/doc/tree/models/") + QUrl::toPercentEncoding(shown.short_model_name) +
                                      QLatin1Char('/') + QUrl::toPercentEncoding(shown.version_name) + QStringLiteral("/model.ipynb"));
        QCOMPARE(pages[1].tab_name, agent->name + QStringLiteral(" notebook"));
        // The model's notebook is there on the worker, where the page points.
        QVERIFY(QFileInfo::exists(vnt_test::WorkerFixture::home_of(agent) + QStringLiteral("/models/") + shown.short_model_name +
                                  QLatin1Char('/') + shown.version_name + QStringLiteral("/model.ipynb")));
        QCOMPARE(tab->wsm->ws()->activity_log_list().back().activity_text, QStringLiteral("Completed creating model"));
    }

    // What the worker refuses to build reaches the error box in the worker's own words.
    void build_refusals_on_a_real_worker_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("modeling_type");
        QTest::addColumn<QString>("reason");
        // Forty rows, so that the number of rows is not what gets refused. A number divisible by 3
        // gives "high", which makes 14 of them against 26 "low": two proper classes that are wrong
        // only as a regression target.
        QByteArray text_target = "a,label\n", one_class = "a,label\n";
        for (int i = 0; i < 40; ++i) {
            text_target += QByteArray::number(i) + (i % 3 ? ",low\n" : ",high\n");
            one_class += QByteArray::number(i) + ",same\n";
        }
        QTest::newRow("no feature columns") << QByteArray("label\nx\ny\nx\ny\nx\ny\n") << "Classification"
                                            << "The data has no feature columns besides the target";
        // The reason ends with the number of usable rows, here 3.
        QTest::newRow("too few rows") << QByteArray("a,label\n1,x\n2,y\n3,x\n") << "Classification"
                                      << "Too few rows with a target value to build a model: 3";
        QTest::newRow("a text target for a regression") << text_target << "Regression"
                                                        << "A regression target must be numeric: label";
        QTest::newRow("one class") << one_class << "Classification"
                                   << "A classification target needs at least two classes: label";
    }
    void build_refusals_on_a_real_worker() {
        QFETCH(QByteArray, csv);
        QFETCH(QString, modeling_type);
        QFETCH(QString, reason);
        WSTab* tab = real_worker_tab(csv);
        QVERIFY(tab);
        ModalWatcher watcher;
        QString details;
        watcher.answer = [&](const BoxSeen&) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) details = box->detailedText();
            return QMessageBox::NoButton;
        };
        bool result_shown = false;
        watcher.other = [&](QWidget* w) {
            if (w->property("seen").toBool()) return;
            w->setProperty("seen", true);
            if (auto* dialog = qobject_cast<BuildModelDialog*>(w)) {
                Ui::build_model_dialog& ui = *dialog->ui;
                ui.target_combo->setCurrentIndex(ui.target_combo->findData(QStringLiteral("label")));
                // The type is forced because the refusals depend on it: the text target is refused
                // as a regression, the single class as a classification.
                ui.modeling_type_combo->setCurrentText(modeling_type);
                ui.limit_models_edit->setText(QStringLiteral("dt"));
                dialog->accept();
                return;
            }
            if (qobject_cast<ModelResultDialog*>(w)) result_shown = true;
            static_cast<QDialog*>(w)->reject();
        };
        ctrl_m(tab);
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.boxes.isEmpty(), 240000);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Model error"));
        // An exact comparison: the worker's reason follows the heading unchanged, and nothing else
        // is added to it.
        QCOMPARE(details, QStringLiteral("Model build error:\n") + reason);
        QVERIFY(!result_shown);
        QTRY_VERIFY_WITH_TIMEOUT(tab->ready() && !tab->building_model, 60000);
    }

    // Where the downloaded workbook lands: a file already there is replaced; a folder there is refused, and so are
    // a pipe, a socket, a device and a link, left as they were (run as root, a save onto /dev/null replaced the
    // machine's null device).
    void workbook_target_on_a_real_worker_data() {
        // One row per special kind follows the two fixed ones, and the kind's own text is what the
        // test passes on to make and check the file.
        QTest::addColumn<QString>("there");
        QTest::newRow("a file there is replaced") << "a file";
        QTest::newRow("a folder there") << "a folder";
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind + QStringLiteral(" there"))) << kind;
    }
    void workbook_target_on_a_real_worker() {
        QFETCH(QString, there);
        const bool folder_there = there == QLatin1String("a folder");
        const bool special = vnt_test::special_file_kinds().contains(there);
        QTemporaryDir out;
        const QString xl_path = out.filePath(QStringLiteral("model.xlsx"));
        if (special) {
            // A non-empty answer says why this machine cannot make such a file, and the row is
            // skipped. This happens before the worker is launched or a model built.
            const QString why = vnt_test::make_special_file(there, xl_path);
            if (!why.isEmpty()) QSKIP(qPrintable(why));
        }
        WSTab* tab = real_worker_tab();
        QVERIFY(tab);
        if (folder_there) {
            // The inner folder is a marker: if the target were removed and made again, it would be
            // gone.
            QVERIFY(QDir().mkpath(xl_path + QStringLiteral("/inside")));
        } else if (!special) {
            QFile old(xl_path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older workbook");
        }
        const QStringList temp_before = temp_folders();
        ModalWatcher watcher;
        bool result_seen = false;
        watcher.other = [&](QWidget* w) {
            if (w->property("seen").toBool()) return;
            w->setProperty("seen", true);
            if (qobject_cast<BuildModelDialog*>(w)) return answer_real_build(w);
            auto* result = qobject_cast<ModelResultDialog*>(w);
            if (!result) return static_cast<QDialog*>(w)->reject();
            result_seen = true;
            result->ui->download_xl_check->setChecked(true);
            result->ui->xl_path_edit->setText(xl_path);
            result->accept();
        };
        ctrl_m(tab);
        QTRY_VERIFY_WITH_TIMEOUT(result_seen, 240000);
        // Success and refusal both bring exactly one box, so the wait is the same for every row
        // and the branches below tell them apart.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes.size(), 1, 60000);
        if (folder_there) {
            QVERIFY2(watcher.boxes[0].text.endsWith(QStringLiteral("Could not download Excel model.")), qPrintable(watcher.boxes[0].text));
            QVERIFY(QFileInfo(xl_path).isDir());
            QVERIFY(QFileInfo::exists(xl_path + QStringLiteral("/inside")));
        } else if (special) {
            QVERIFY2(watcher.boxes[0].text.endsWith(QStringLiteral("Could not download Excel model.")), qPrintable(watcher.boxes[0].text));
            // The details must name the reason for this kind of file, so a download that failed
            // for some other cause does not pass.
            QVERIFY2(watcher.boxes[0].details.contains(vnt_test::refusal_of_special(there, xl_path)), qPrintable(watcher.boxes[0].details));
            QVERIFY(vnt_test::special_file_unchanged(there, xl_path));
        } else {
            QCOMPARE(watcher.boxes[0].title, QStringLiteral("Export completed"));
            // The old file held plain text, so being able to read 20 rows shows that it was
            // replaced as a whole.
            QCOMPARE(read_xlsx(xl_path).row_count, qint64(20));
        }
        // Refused or not, the private download folder must be gone, so this check stands outside
        // the branches.
        QTRY_COMPARE_WITH_TIMEOUT(temp_folders(), temp_before, 20000);
    }

    // Abort while the worker builds: the worksheet is opened again on the same worker.
    void abort_during_a_real_build() {
        WSTab* tab = real_worker_tab();
        QVERIFY(tab);
        replacements.clear();
        // Takes the place of the receiver of the replacement request: the test notes the tab id
        // and the worker and replaces nothing. The connection uses the hub_context that
        // real_worker_tab made.
        app_status_glbl().signals->connect_on_replace_sheet_pane(
            hub_context.get(), [this](int tab_id, const CloudNodePtr& node, const ConnConfPtr&, const std::shared_ptr<EngConf>&,
                                      const SamplingSettings&, const std::vector<Step>&, bool) {
                replacements << qMakePair(tab_id, node);
            });
        ModalWatcher watcher;
        bool aborted = false;
        watcher.other = [&](QWidget* w) {
            if (auto* build = qobject_cast<BuildModelDialog*>(w)) {
                // The models are not limited as in answer_real_build, so this build has more to do
                // before it can complete.
                Ui::build_model_dialog& ui = *build->ui;
                ui.target_combo->setCurrentIndex(ui.target_combo->findData(QStringLiteral("label")));
                build->accept();
                return;
            }
            if (auto* status = qobject_cast<ModelStatusDialog*>(w)) {
                aborted = true;
                status->ui->abort_button->click();
                return;
            }
            static_cast<QDialog*>(w)->reject();
        };
        ctrl_m(tab);
        // The second Ctrl+M waits until the worker has accepted the build, so the abort meets a
        // build that is really running and not a request still on its way.
        QTRY_VERIFY_WITH_TIMEOUT(tab->building_model, 120000);
        ctrl_m(tab);
        QTRY_VERIFY_WITH_TIMEOUT(aborted, 20000);
        // The worksheet asks the deck for its replacement on the same worker, its tab id and steps carried over.
        QTRY_COMPARE_WITH_TIMEOUT(replacements.size(), 1, 120000);
        QCOMPARE(replacements[0].first, tab->tab_id);
        QCOMPARE(replacements[0].second, agent);
    }
};

// The generated moc file is included below because a class with Q_OBJECT is defined in this .cpp;
// without it the meta-object code would be missing at link time.
VNT_TEST_MAIN(TestSheetModel)
#include "test_sheet_model.moc"
