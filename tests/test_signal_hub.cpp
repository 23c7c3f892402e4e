/*
 * Checks that a request made on a SignalRegistry reaches its subscribers with the right arguments,
 * on the right thread, and without letting a handler's exception out. The table-driven test
 * subscribes a Recorder to the signals, fires one request by its text key and compares what was
 * recorded with the row's expected list. The other tests cover requests sent from a background
 * job, throwing handlers and the lifetime of a subscription. Each test builds its own registry, so
 * subscriptions don't carry over, while the sample objects and the log file are shared by the
 * whole class.
 */
#include "test_common.h"

#include "base/signal_hub.h"
#include "base/vn_thread.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vantoracore;

namespace {

// Turns an address into an integer variant so that it can sit in a QVariantList and be compared
// with ==. Equal values mean the handler got the very same object, not an equal copy.
QVariant ptr(const void* p) { return QVariant::fromValue(quintptr(p)); }

// Every subscriber records what it received: its request name and the arguments, objects by address.
struct Recorder {
    QString which;
    QVariantList args;
    int calls = 0;
    // Keeps just the latest request; an earlier one is overwritten. The counter is what reveals a
    // request that was delivered twice or that also fired a second signal.
    void got(const QString& name, QVariantList values) {
        which = name;
        args = std::move(values);
        ++calls;
    }
};

// Attaches one handler per signal, so a request that fires the wrong signal shows up under that
// signal's name instead of going unnoticed. The lambdas capture the reference parameter r, which
// binds them to the caller's Recorder; they stay valid after this function returns, but that
// Recorder must exist whenever the hub emits.
void subscribe_all(SignalRegistry& hub, QObject* ctx, Recorder& r) {
    using S = const QString&;
    hub.connect_to_on_close_current_tab(ctx, [&] { r.got("close_current_tab", {}); });
    hub.connect_to_on_display_tab(ctx, [&](int id) { r.got("display_tab", {id}); });
    hub.connect_to_on_remove_tab(ctx, [&](int id) { r.got("remove_tab", {id}); });
    hub.connect_to_on_main_frame_toggle_toolbar_action_visibility(ctx, [&](bool v) { r.got("toolbar_visibility", {v}); });
    hub.connect_to_on_main_frame_toggle_actions(ctx, [&](const QStringList& l) { r.got("toggle_actions", {l}); });
    hub.connect_to_on_file_transfer_request(ctx, [&](const FileTransferDefPtr& d) { r.got("file_transfer", {ptr(d.get())}); });
    hub.connect_to_on_create_chart_tab(ctx, [&](QObject* t) { r.got("chart_tab", {ptr(t)}); });
    hub.connect_to_on_create_script_tab(ctx, [&](QObject* t, S mode) { r.got("script_tab", {ptr(t), mode}); });
    hub.connect_to_on_apply_code(ctx, [&](int a, int b, S code, bool is_sql, S table, bool on_node) {
        r.got("apply_code", {a, b, code, is_sql, table, on_node});
    });
    hub.connect_to_on_create_profile_pane(ctx, [&](const CloudNodePtr& n, S name, S uuid) {
        r.got("profile_pane", {ptr(n.get()), name, uuid});
    });
    // Records the address of the frame's underlying data, not of the DataFrame handle, because the
    // handle passed to the handler need not be the one the emitter was given.
    hub.connect_to_on_display_in_memory_conn(ctx, [&](const DataFrame& df, S name, S log) {
        r.got("in_memory_conn", {ptr(df.data().get()), name, log});
    });
    hub.connect_to_on_open_web_page(ctx, [&](S name, S url) { r.got("web_page", {name, url}); });
    hub.connect_to_on_open_help(ctx, [&](bool dev) { r.got("help", {dev}); });
    hub.connect_to_on_open_tutorial(ctx, [&](bool dev) { r.got("tutorial", {dev}); });
    hub.connect_to_on_open_ext_svc_web_page(ctx, [&](S svc, const CloudNodePtr& n, S name, S suffix, S tip) {
        r.got("ext_svc", {svc, ptr(n.get()), name, suffix, tip});
    });
    hub.connect_to_on_quick_load(ctx, [&] { r.got("quick_load", {}); });
    hub.connect_to_on_open_sheet_pane(ctx, [&](S path, S name, bool del) { r.got("sheet_pane", {path, name, del}); });
    hub.connect_to_on_open_worker_tab_requested(ctx, [&](bool launch) { r.got("worker_tab", {launch}); });
    // The settings are reduced to their technique name and the steps to their count, which a
    // variant list can compare directly. A request with a SORT and a RUN_FILTER step is therefore
    // recorded as 2.
    hub.connect_on_replace_sheet_pane(ctx, [&](int id, const CloudNodePtr& n, const ConnConfPtr& c,
                                               const std::shared_ptr<EngConf>& e, const SamplingSettings& s,
                                               const std::vector<Step>& steps, bool replicate) {
        r.got("replace", {id, ptr(n.get()), ptr(c.get()), ptr(e.get()), s.sampling_technique, qsizetype(steps.size()),
                          replicate});
    });
    hub.connect_to_on_replace_sheet_pane_finished(ctx, [&](int a, int b, bool ok, bool rep) {
        r.got("replace_finished", {a, b, ok, rep});
    });
    hub.connect_to_on_show_status_bar(ctx, [&](S msg, int ms) { r.got("status_bar", {msg, ms}); });
    hub.connect_to_on_settings(ctx, [&](S conf, S page, bool k8s) { r.got("settings", {conf, page, k8s}); });
    hub.connect_to_on_rename_tab(ctx, [&](int id, S name) { r.got("rename", {id, name}); });
}

// A background job that runs the given function on its own thread.
class FnJob : public VNThread {
public:
    // Passes no parent, so whoever creates the job owns it: one test deletes it by hand, another
    // keeps it on the stack. Whatever the body captures by reference must outlive the run, which
    // is why both tests wait for the job before going on.
    explicit FnJob(std::function<void()> body) : VNThread(nullptr), m_body(std::move(body)) {}

protected:
    void _run() override { m_body(); }

private:
    std::function<void()> m_body;
};

}  // namespace

// Qt Test runs the private slots as tests, with initTestCase first and a slot ending in _data
// supplying the rows for the test of the same name.
class TestSignalHub : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log_path;
    QObject m_tab;  // stands for a requesting worksheet tab
    // These objects are members because the table stores their addresses when the rows are built,
    // and emit_request sends the same objects later. Locals of the data function would be gone by
    // then.
    CloudNodePtr m_node = std::make_shared<CloudNode>();
    FileTransferDefPtr m_transfer = std::make_shared<FileTransferDef>();
    ConnConfPtr m_conn = std::make_shared<LocalFileConnConf>(QStringLiteral("/data/a.csv"));
    std::shared_ptr<EngConf> m_eng = std::make_shared<EngConf>(VNTEng::DASK);
    SamplingSettings m_sampling;
    DataFrame m_df;

    // Flushes before reading so that entries still held by the log manager reach the file. The
    // file is read afresh on each call, so the function can be polled. If it can't be opened the
    // result is empty, and a check for expected text simply fails.
    QString log_text() {
        log_manager_glbl().flush();
        QFile f(m_log_path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Maps a row's text key to one emitter call. Keys with a suffix, such as "script_tab sql",
    // call the same emitter as the plain key but with more arguments; the plain key leaves them
    // out so that the defaults take effect. An unknown key fails the test here, but QFAIL returns
    // from this helper only, so the caller still goes on to its own checks.
    void emit_request(SignalRegistry& hub, const QString& which) {
        if (which == "close_current_tab") hub.on_close_current_tab();
        else if (which == "display_tab") hub.on_display_tab(7);
        else if (which == "remove_tab") hub.on_remove_tab(8);
        else if (which == "toolbar_visibility") hub.on_main_frame_toggle_toolbar_action_visibility(true);
        else if (which == "toggle_actions") hub.on_main_frame_toggle_actions({"copy", "save_as"});
        else if (which == "file_transfer") hub.on_file_transfer_request(m_transfer);
        else if (which == "chart_tab") hub.on_create_chart_tab(&m_tab);
        else if (which == "script_tab") hub.on_create_script_tab(&m_tab);
        else if (which == "script_tab sql") hub.on_create_script_tab(&m_tab, "sql");
        else if (which == "apply_code") hub.on_apply_code(1, 2, "df = df", true, "tbl", false);
        else if (which == "profile_pane") hub.on_create_profile_pane(m_node, "Profile", "u-1");
        else if (which == "in_memory_conn") hub.on_display_in_memory_conn(m_df, "Stats");
        else if (which == "in_memory_conn with log") hub.on_display_in_memory_conn(m_df, "Stats", "made by pivot");
        else if (which == "web_page") hub.on_open_web_page("Docs", "https://example.invalid/");
        else if (which == "help") hub.on_open_help();
        else if (which == "help dev") hub.on_open_help(true);
        else if (which == "tutorial") hub.on_open_tutorial();
        else if (which == "ext_svc") hub.on_open_ext_svc_web_page("mlflow", m_node, "Tracking");
        else if (which == "quick_load") hub.on_quick_load();
        else if (which == "sheet_pane") hub.on_open_sheet_pane("/data/a.csv");
        else if (which == "worker_tab") hub.on_open_worker_tab_requested();
        else if (which == "replace") hub.on_replace_sheet_pane(3, m_node, m_conn, m_eng, m_sampling, std::nullopt);
        else if (which == "replace with steps")
            hub.on_replace_sheet_pane(3, m_node, m_conn, m_eng, m_sampling,
                                      std::vector<Step>{Step(StepType::SORT), Step(StepType::RUN_FILTER)}, true);
        else if (which == "replace_finished") hub.on_replace_sheet_pane_finished(3, 4, true, false);
        else if (which == "settings") hub.on_settings();
        else if (which == "settings k8s") hub.on_settings("[cloud]", "container_tab", true);
        else if (which == "rename") hub.on_rename_tab(5, "Sales 2");
        else QFAIL(qPrintable("unknown request " + which));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_log_path = m_dir.filePath(QStringLiteral("vantora.log"));
        // Sends the global log to the temporary directory before any handler throws, so that
        // log_text() reads what these tests wrote.
        log_manager_glbl().configure(m_log_path, false);
        m_sampling.change_with_sampling_technique(QStringLiteral("Random"));
        m_df = DataFrame::from_csv_text(QStringLiteral("a,b\n1,x\n2,y"));
        // The frame must hold data: with a null pointer, the expected and the received address
        // would both be 0 and the comparison would prove nothing.
        QVERIFY(m_df.data());
    }

    // Each row gives the key for emit_request, the name the Recorder should see and the arguments
    // it should hold. Key and name differ where several requests share a signal: "help" and "help
    // dev" both arrive as "help", the first with the default false, the second with true.
    void emitters_fill_defaults_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QVariantList>("expected");
        const QVariant tab = ptr(&m_tab), node = ptr(m_node.get()), df = ptr(m_df.data().get());
        QTest::newRow("close current tab") << "close_current_tab" << "close_current_tab" << QVariantList{};
        QTest::newRow("display tab") << "display_tab" << "display_tab" << QVariantList{7};
        QTest::newRow("remove tab") << "remove_tab" << "remove_tab" << QVariantList{8};
        QTest::newRow("toolbar visibility") << "toolbar_visibility" << "toolbar_visibility" << QVariantList{true};
        QTest::newRow("toggle actions") << "toggle_actions" << "toggle_actions"
                                        << QVariantList{QStringList{"copy", "save_as"}};
        QTest::newRow("file transfer") << "file_transfer" << "file_transfer" << QVariantList{ptr(m_transfer.get())};
        QTest::newRow("chart tab: the tab itself") << "chart_tab" << "chart_tab" << QVariantList{tab};
        QTest::newRow("script tab: mode python") << "script_tab" << "script_tab" << QVariantList{tab, "python"};
        QTest::newRow("script tab: sql") << "script_tab sql" << "script_tab" << QVariantList{tab, "sql"};
        QTest::newRow("apply code") << "apply_code" << "apply_code" << QVariantList{1, 2, "df = df", true, "tbl", false};
        QTest::newRow("profile pane") << "profile_pane" << "profile_pane" << QVariantList{node, "Profile", "u-1"};
        QTest::newRow("in-memory frame: empty log") << "in_memory_conn" << "in_memory_conn" << QVariantList{df, "Stats", ""};
        QTest::newRow("in-memory frame: log") << "in_memory_conn with log" << "in_memory_conn"
                                              << QVariantList{df, "Stats", "made by pivot"};
        QTest::newRow("web page") << "web_page" << "web_page" << QVariantList{"Docs", "https://example.invalid/"};
        QTest::newRow("help: false") << "help" << "help" << QVariantList{false};
        QTest::newRow("help: development") << "help dev" << "help" << QVariantList{true};
        QTest::newRow("tutorial: false") << "tutorial" << "tutorial" << QVariantList{false};
        QTest::newRow("service page: empty suffix and tip") << "ext_svc" << "ext_svc"
                                                            << QVariantList{"mlflow", node, "Tracking", "", ""};
        QTest::newRow("quick load") << "quick_load" << "quick_load" << QVariantList{};
        QTest::newRow("open sheet: empty name, keep file") << "sheet_pane" << "sheet_pane"
                                                          << QVariantList{"/data/a.csv", "", false};
        QTest::newRow("worker tab: false") << "worker_tab" << "worker_tab" << QVariantList{false};
        QTest::newRow("replace: absent steps become empty, replicate false")
            << "replace" << "replace"
            << QVariantList{3, node, ptr(m_conn.get()), ptr(m_eng.get()), "Random", qsizetype(0), false};
        // Only the number of steps is compared here; the background-thread test looks at a step's
        // type.
        QTest::newRow("replace: steps and replicate")
            << "replace with steps" << "replace"
            << QVariantList{3, node, ptr(m_conn.get()), ptr(m_eng.get()), "Random", qsizetype(2), true};
        QTest::newRow("replace finished") << "replace_finished" << "replace_finished" << QVariantList{3, 4, true, false};
        QTest::newRow("settings: empty texts, k8s false") << "settings" << "settings" << QVariantList{"", "", false};
        QTest::newRow("settings: given") << "settings k8s" << "settings" << QVariantList{"[cloud]", "container_tab", true};
        QTest::newRow("rename") << "rename" << "rename" << QVariantList{5, "Sales 2"};
    }
    // The count is checked first: 0 means nothing arrived, and more than 1 means an extra delivery
    // that may have overwritten the recorded name and arguments.
    void emitters_fill_defaults() {
        QFETCH(QString, request);
        QFETCH(QString, signal);
        QFETCH(QVariantList, expected);
        SignalRegistry hub;
        QObject ctx;
        Recorder r;
        subscribe_all(hub, &ctx, r);
        emit_request(hub, request);
        // Emitted on the GUI thread: handled before the emitter returned, with no event processing.
        QCOMPARE(r.calls, 1);
        QCOMPARE(r.which, signal);
        QCOMPARE(r.args, expected);
    }

    // The table can't cover this signal, since emit_request has no call that would fire it, so the
    // test emits it directly.
    void status_bar_signal_can_be_subscribed_but_has_no_emitter() {
        SignalRegistry hub;
        QObject ctx;
        Recorder r;
        hub.connect_to_on_show_status_bar(&ctx, [&](const QString& m, int ms) { r.got("status_bar", {m, ms}); });
        // Only the signal itself can fire it; nothing in the application does.
        Q_EMIT hub._on_show_status_bar(QStringLiteral("x"), 10);
        QCOMPARE(r.args, (QVariantList{"x", 10}));
    }

    // The context object lives on the GUI thread and the requests come from the job's thread, so
    // they must be queued and run later by the GUI thread's event loop, in the order they were
    // sent.
    void request_from_background_thread_is_handled_on_gui_thread() {
        SignalRegistry hub;
        QThread* handler_thread = nullptr;
        QVariantList received;
        std::vector<Step> received_steps;
        hub.connect_on_replace_sheet_pane(this, [&](int id, const CloudNodePtr& n, const ConnConfPtr& c,
                                                    const std::shared_ptr<EngConf>& e, const SamplingSettings& s,
                                                    const std::vector<Step>& steps, bool rep) {
            handler_thread = QThread::currentThread();
            received = {id, ptr(n.get()), ptr(c.get()), ptr(e.get()), rep};
            received_steps = steps;
            QCOMPARE(s.sampling_technique, QStringLiteral("Bottom"));
        });
        QStringList order;
        hub.connect_to_on_rename_tab(this, [&](int, const QString& name) { order << name; });

        // Plain addresses, kept only for comparison and not dereferenced. The job's own shared
        // pointers end with its body, so the queued request has to keep the objects alive until
        // the handler runs.
        const void *made_node = nullptr, *made_conn = nullptr, *made_eng = nullptr;
        QThread* job_thread = nullptr;
        auto* job = new FnJob([&] {
            job_thread = QThread::currentThread();
            auto node = std::make_shared<CloudNode>();
            auto conn = std::make_shared<LocalFileConnConf>(QStringLiteral("/data/b.csv"));
            // Uses "Bottom" so that the handler can tell that the job's own settings arrived.
            SamplingSettings sampling;
            sampling.change_with_sampling_technique(QStringLiteral("Bottom"));
            auto eng = sampling.create_eng_conf();
            made_node = node.get();
            made_conn = conn.get();
            made_eng = eng.get();
            hub.on_rename_tab(1, QStringLiteral("first"));
            hub.on_rename_tab(1, QStringLiteral("second"));
            hub.on_replace_sheet_pane(9, node, conn, eng, sampling, std::vector<Step>{Step(StepType::SORT)}, true);
            hub.on_rename_tab(1, QStringLiteral("third"));
        });
        job->start();
        QVERIFY(job->wait(5000));
        delete job;  // the job is gone before the GUI thread handles its requests
        // wait() doesn't process events, so nothing may have been handled yet. Had the handler run
        // directly on the job's thread, the pointer would already be set.
        QVERIFY(handler_thread == nullptr);

        // Runs the event loop until the queued request is delivered.
        QTRY_VERIFY(handler_thread != nullptr);
        QCOMPARE(handler_thread, qApp->thread());
        QVERIFY(handler_thread != job_thread);
        QCOMPARE(received, (QVariantList{9, ptr(made_node), ptr(made_conn), ptr(made_eng), true}));
        QCOMPARE(received_steps.size(), size_t(1));
        QCOMPARE(received_steps.front().step_type, StepType::SORT);
        // "third" was sent last, so once it is here no queued call remains that would write to
        // this function's locals.
        QTRY_COMPARE(order, (QStringList{"first", "second", "third"}));
    }

    // Two handlers share one signal and the first throws. The second must still be called, which
    // shows that the exception is caught around the single handler and doesn't cut the emission
    // short.
    void throwing_handler_does_not_escape() {
        SignalRegistry hub;
        QObject ctx;
        int later_handler = 0;
        hub.connect_to_on_open_help(&ctx, [](bool) { throw std::runtime_error("handler boom"); });
        hub.connect_to_on_open_help(&ctx, [&](bool) { ++later_handler; });
        hub.on_open_help();
        QCOMPARE(later_handler, 1);
        QString log = log_text();
        QVERIFY(log.contains(QStringLiteral("Error occurred.")));
        QVERIFY(log.contains(QStringLiteral("std::runtime_error: handler boom")));

        // The same from a queued request: the event loop carries on.
        hub.connect_to_on_rename_tab(&ctx, [](int, const QString&) {
            throw CoreError(ErrorKind::KeyError, QStringLiteral("queued boom"));
        });
        FnJob job([&] { hub.on_rename_tab(1, QStringLiteral("x")); });
        job.start();
        QVERIFY(job.wait(vnt_test::ms(5000)));
        // Each retry processes events and then reads the log again, so the queued handler gets its
        // chance to run and throw. The logged text starts with the error kind, followed by the
        // message.
        QTRY_VERIFY(log_text().contains(QStringLiteral("KeyError: queued boom")));
    }

    void subscription_ends_with_its_context() {
        SignalRegistry hub;
        int calls = 0;
        // Created on the heap so that it can be destroyed between the two requests. The first
        // raises the count to 1; the second must find no handler and leave it there.
        auto* ctx = new QObject;
        hub.connect_to_on_quick_load(ctx, [&] { ++calls; });
        hub.on_quick_load();
        delete ctx;
        hub.on_quick_load();
        QCOMPARE(calls, 1);
    }
};

// The .moc file included after this holds the meta-object code that Q_OBJECT requires when the
// class is defined in a .cpp file.
VNT_TEST_MAIN(TestSignalHub)
#include "test_signal_hub.moc"
