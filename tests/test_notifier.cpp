// Notifier: status-bar durations, the intro/message rule, warnings, popups, the routing of one result,
// of a finished job and of a list of results (with the failure that the list rule must not hide), and
// the unbound notifier. Boxes are answered from single-shot timers; the status bar records its calls.
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/notifier.h"
#include "base/status_bar.h"
#include "base/vn_thread.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"
#include "test_common.h"
#include "vantoracore/log.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <stdexcept>

using vantoracore::OPResult;

namespace {

struct BarCall {
    QString kind;  // "bar" (showMessage) or "floating" (showMessage2)
    QString message;
    int msecs = 0;
};

// The real bar, noting what it is given.
class RecordingBar : public VNTStatusBar {
public:
    using VNTStatusBar::VNTStatusBar;
    std::vector<BarCall> calls;
    void showMessage(const QString& message, int msecs) override {
        calls.push_back({QStringLiteral("bar"), message, msecs});
        VNTStatusBar::showMessage(message, msecs);
    }
    void showMessage2(const QString& message, int msecs, bool use_floating_label = true) override {
        calls.push_back({QStringLiteral("floating"), message, msecs});
        VNTStatusBar::showMessage2(message, msecs, use_floating_label);
    }
};

struct ShownBox {
    QString title, text, details;
};

// Closes every message box that shows while it is armed, noting what each showed. Each look is a
// single-shot timer that schedules the next.
class BoxWatcher {
public:
    std::vector<ShownBox> boxes;
    void arm() {
        m_armed = std::make_shared<bool>(true);
        schedule(m_armed);
    }
    void disarm() {
        if (m_armed) *m_armed = false;
    }
    ~BoxWatcher() { disarm(); }

private:
    void schedule(std::shared_ptr<bool> armed) {
        QTimer::singleShot(5, qApp, [this, armed] {
            if (!*armed) return;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                boxes.push_back({box->windowTitle(), box->text(), box->detailedText()});
                QTest::keyClick(box, Qt::Key_Escape);
            }
            schedule(armed);
        });
    }
    std::shared_ptr<bool> m_armed;
};

// A job whose work is given as a function.
class FnJob : public VNThread {
public:
    FnJob(std::function<void(FnJob*)> work, std::optional<QString> success_msg, std::optional<QString> error_msg)
        : VNThread(nullptr, {}, std::move(success_msg), std::move(error_msg)), m_work(std::move(work)) {}

protected:
    void _run() override {
        if (m_work) m_work(this);
    }

private:
    std::function<void(FnJob*)> m_work;
};

OPResult ok_result(std::optional<QString> msg, std::optional<QString> details = {}) {
    OPResult r = OPResult::ok(std::move(msg));
    r.details = std::move(details);
    return r;
}

OPResult err_result(std::optional<QString> msg, std::optional<QString> details = {}) {
    return OPResult::with_status(std::move(msg), std::move(details), QStringLiteral("error"));
}

using Opt = std::optional<QString>;

}  // namespace

Q_DECLARE_METATYPE(Opt)

class TestNotifier : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWin> m_win;
    RecordingBar* m_bar = nullptr;
    std::unique_ptr<Notifier> m_notifier;
    BoxWatcher m_watcher;
    vnt_test::LogCapture m_log;

    QString new_log() { return m_log.since_mark(); }
    void mark_log() { m_log.mark(); }
    Notifier& n() { return *m_notifier; }
    const std::vector<ShownBox>& boxes() { return m_watcher.boxes; }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        m_log.start(QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/notifier.log"), false);
        register_tab_kinds();
        m_win = std::make_unique<MainWin>(nullptr, false, MainWin::no_open_file_requests());
        m_bar = new RecordingBar(m_win.get());
        m_win->statusbar = m_bar;
        m_win->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_win.get()));
    }
    void cleanupTestCase() { m_win.reset(); }
    void init() {
        m_notifier = std::make_unique<Notifier>();
        m_notifier->set_main_win(m_win.get());
        m_bar->calls.clear();
        m_watcher.boxes.clear();
        m_watcher.arm();
        mark_log();
    }
    void cleanup() {
        m_watcher.disarm();
        m_bar->clear_messages_and_hide();
        m_notifier.reset();
    }

    void the_global_is_bound_by_the_window() {
        Notifier& g = notifier_glbl();
        QCOMPARE(&g, &notifier_glbl());
        QVERIFY(g.logger);
        QCOMPARE(g.main_frame.data(), static_cast<QMainWindow*>(m_win.get()));
        QVERIFY(g.message_box);
    }

    void binding_makes_a_box_over_the_window() {
        QCOMPARE(n().main_frame.data(), m_win.get());
        QVERIFY(n().message_box);
        QCOMPARE(n().message_box->parent.data(), static_cast<QWidget*>(m_win.get()));
        QCOMPARE(n().statusbar(), m_bar);
    }

    void durations_data() {
        QTest::addColumn<bool>("floating");
        QTest::addColumn<QString>("msg");
        QTest::addColumn<std::optional<int>>("timeout");
        QTest::addColumn<int>("msecs");
        const QString hundred(100, QLatin1Char('x'));
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
        for (bool floating : {false, true}) {
            const char* k = floating ? "floating " : "bar ";
            QTest::addRow("%sfive characters", k) << floating << "hello" << std::optional<int>() << 450;
            QTest::addRow("%shundred characters", k) << floating << hundred << std::optional<int>() << 9000;
            QTest::addRow("%szero is replaced", k) << floating << "hello" << std::optional<int>(0) << 450;
            QTest::addRow("%snegative is replaced", k) << floating << "hello" << std::optional<int>(-7) << 450;
            QTest::addRow("%spositive is kept", k) << floating << "hello" << std::optional<int>(100) << 100;
            QTest::addRow("%semoji counts once", k) << floating << QString(emoji + "ab") << std::optional<int>() << 270;
            QTest::addRow("%sempty text", k) << floating << "" << std::optional<int>() << 0;
        }
    }
    void durations() {
        QFETCH(bool, floating);
        QFETCH(QString, msg);
        QFETCH(std::optional<int>, timeout);
        QFETCH(int, msecs);
        if (floating)
            n().show_status_bar2(msg, timeout);
        else
            n().show_status_bar(msg, timeout);
        QCOMPARE(m_bar->calls.size(), size_t(1));
        QCOMPARE(m_bar->calls[0].kind, floating ? QStringLiteral("floating") : QStringLiteral("bar"));
        QCOMPARE(m_bar->calls[0].message, msg);
        QCOMPARE(m_bar->calls[0].msecs, msecs);
        if (!msg.isEmpty() && !floating) {
            QVERIFY(m_bar->isVisible());
            QCOMPARE(m_bar->currentMessage(), msg);
        }
        if (!msg.isEmpty() && floating) QCOMPARE(m_bar->floating_status_label->text(), msg);
    }

    void an_absent_text_needs_a_time() {
        QVERIFY_THROWS_EXCEPTION(std::exception, n().show_status_bar(std::nullopt));
        QVERIFY_THROWS_EXCEPTION(std::exception, n().show_status_bar2(std::nullopt, 0));
        QVERIFY(m_bar->calls.empty());
        n().show_status_bar(std::nullopt, 200);
        QCOMPARE(m_bar->calls.size(), size_t(1));
        QCOMPARE(m_bar->calls[0].message, QString());
        QCOMPARE(m_bar->calls[0].msecs, 200);
    }

    void op_result_on_the_bar_data() {
        QTest::addColumn<Opt>("intro");
        QTest::addColumn<Opt>("msg");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<Opt>("shown");  // none: nothing reaches the bar
        QTest::newRow("intro and message") << Opt("Saved") << Opt("3 rows") << false << Opt("Saved - 3 rows");
        QTest::newRow("empty intro") << Opt("") << Opt("3 rows") << false << Opt("3 rows");
        QTest::newRow("absent intro") << Opt() << Opt("3 rows") << false << Opt("3 rows");
        QTest::newRow("empty message") << Opt("Saved") << Opt("") << false << Opt("Saved");
        QTest::newRow("absent message") << Opt("Saved") << Opt() << false << Opt("Saved");
        QTest::newRow("neither") << Opt("") << Opt() << false << Opt();
        QTest::newRow("failed result, no prefix") << Opt() << Opt("disk full") << true << Opt("disk full");
    }
    void op_result_on_the_bar() {
        QFETCH(Opt, intro);
        QFETCH(Opt, msg);
        QFETCH(bool, failed);
        QFETCH(Opt, shown);
        n().show_status_bar_op_result(failed ? err_result(msg) : ok_result(msg), std::nullopt, intro);
        if (!shown) {
            QVERIFY(m_bar->calls.empty());
        } else {
            QCOMPARE(m_bar->calls.size(), size_t(1));
            QCOMPARE(m_bar->calls[0].message, *shown);
            QCOMPARE(m_bar->calls[0].msecs, int(shown->size()) * 90);
        }
        QCOMPARE(new_log(), QString());  // nothing logged, even for a failure
    }

    void warning_on_the_bar() {
        n().show_status_bar_warning(QStringLiteral("0123456789"));
        QCOMPARE(m_bar->calls.size(), size_t(1));
        QCOMPARE(m_bar->calls[0].message, QStringLiteral("Warning: 0123456789"));
        QCOMPARE(m_bar->calls[0].msecs, 1710);
        const QString alone = new_log();
        QVERIFY2(alone.contains(QStringLiteral("0123456789 None")), qPrintable(alone));

        mark_log();
        n().show_status_bar_warning(QStringLiteral("careful"), QStringLiteral("why"));
        QVERIFY(new_log().contains(QStringLiteral("careful why")));
        QCOMPARE(m_bar->calls.back().message, QStringLiteral("Warning: careful"));

        mark_log();
        n().show_status_bar_warning(QStringLiteral("quiet"), QStringLiteral("why"), false);
        QCOMPARE(new_log(), QString());
    }

    void unbound_notifier() {
        Notifier u;
        QVERIFY_THROWS_EXCEPTION(std::exception, u.show_status_bar(QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(std::exception, u.show_status_bar2(QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(std::exception, u.show_status_bar_warning(QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(std::exception, u.popup_success(QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(std::exception, u.notify_op_result(err_result(QStringLiteral("x"))));
        u.show_status_bar_op_result(std::nullopt);
        u.show_status_bar_op_result(ok_result(std::nullopt));
        u.notify_op_result(std::nullopt);
        QVERIFY(m_bar->calls.empty());
        QVERIFY(boxes().empty());
        QVERIFY(!new_log().contains(QStringLiteral("x None")));  // the warning's display failed first
        // A job's result cannot be routed while unbound: logged, nothing raised.
        FnJob job([](FnJob* j) { j->op_result = OPResult::ok(QStringLiteral("done")); }, {}, {});
        job.start();
        QVERIFY(job.wait(vnt_test::ms(5000)));
        mark_log();
        u.notify_thread_result(&job);
        QVERIFY(new_log().contains(QStringLiteral("Could not generate intro_msg")));
    }

    void popup_texts_data() {
        QTest::addColumn<bool>("success");
        QTest::addColumn<Opt>("intro");
        QTest::addColumn<Opt>("msg");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("intro and message") << true << Opt("A") << Opt("B") << "Success" << "A\n\nB";
        QTest::newRow("message equal to intro") << true << Opt("A") << Opt("A") << "Success" << "A";
        QTest::newRow("neither") << true << Opt() << Opt() << "Success" << "";
        QTest::newRow("error") << false << Opt("A") << Opt("B") << "Error" << "An error occurred:\n\nA\n\nB";
    }
    void popup_texts() {
        QFETCH(bool, success);
        QFETCH(Opt, intro);
        QFETCH(Opt, msg);
        QFETCH(QString, title);
        QFETCH(QString, text);
        n().popup_result(success, msg, {.details = QStringLiteral("D"), .intro_msg = intro});
        QCOMPARE(boxes().size(), size_t(1));
        QCOMPARE(boxes()[0].title, title);
        QCOMPARE(boxes()[0].text, text);
        QCOMPARE(boxes()[0].details, QStringLiteral("D"));
    }

    void popup_title_and_user_error() {
        n().popup_error(QStringLiteral("Worded for you"), {.title = QStringLiteral("Oops"), .user_error = true});
        n().popup_success(QStringLiteral("Yay"), {.title = QStringLiteral("Done")});
        QCOMPARE(boxes().size(), size_t(2));
        QCOMPARE(boxes()[0].title, QStringLiteral("Oops"));
        QCOMPARE(boxes()[0].text, QStringLiteral("Worded for you"));
        QCOMPARE(boxes()[1].title, QStringLiteral("Done"));
    }

    void popup_of_a_result_data() {
        QTest::addColumn<Opt>("intro");
        QTest::addColumn<Opt>("msg");
        QTest::addColumn<Opt>("details");
        QTest::addColumn<bool>("msg_in_details");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("box_details");
        QTest::newRow("nothing at all") << Opt() << Opt("") << Opt() << false << false << "" << "";
        QTest::newRow("only details") << Opt() << Opt() << Opt("T") << false << true << "" << "T";
        QTest::newRow("message in details") << Opt("I") << Opt("M") << Opt("T") << true << true << "I" << "M\nT";
        QTest::newRow("message in details, absent details")
            << Opt("I") << Opt("M") << Opt() << true << true << "I" << "M";
        QTest::newRow("message in details, absent message")
            << Opt("I") << Opt() << Opt("T") << true << true << "I" << "T";
        QTest::newRow("no intro: no effect") << Opt() << Opt("M") << Opt("T") << true << true << "M" << "T";
        QTest::newRow("plain") << Opt("I") << Opt("M") << Opt("T") << false << true << "I\n\nM" << "T";
    }
    void popup_of_a_result() {
        QFETCH(Opt, intro);
        QFETCH(Opt, msg);
        QFETCH(Opt, details);
        QFETCH(bool, msg_in_details);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        QFETCH(QString, box_details);
        n().popup_op_result(ok_result(msg, details), intro, false, msg_in_details);
        n().popup_op_result(std::nullopt, intro);
        QCOMPARE(boxes().size(), size_t(shown ? 1 : 0));
        if (!shown) return;
        QCOMPARE(boxes()[0].title, QStringLiteral("Success"));
        QCOMPARE(boxes()[0].text, text);
        QCOMPARE(boxes()[0].details, box_details);
    }

    void routing_one_result_data() {
        QTest::addColumn<QString>("kind");  // success, error, unknown
        QTest::addColumn<bool>("force_popup");
        QTest::addColumn<bool>("force_status_bar");
        QTest::addColumn<QString>("route");  // bar, Success box, Error box
        QTest::newRow("success to the bar") << "success" << false << false << "bar";
        QTest::newRow("success forced into a box") << "success" << true << false << "Success";
        QTest::newRow("error into a box") << "error" << false << false << "Error";
        QTest::newRow("error forced to the bar") << "error" << false << true << "bar";
        QTest::newRow("both forced: box") << "error" << true << true << "Error";
        QTest::newRow("unknown: a success box") << "unknown" << false << false << "Success";
    }
    void routing_one_result() {
        QFETCH(QString, kind);
        QFETCH(bool, force_popup);
        QFETCH(bool, force_status_bar);
        QFETCH(QString, route);
        OPResult r = kind == QLatin1String("success") ? ok_result(QStringLiteral("M"), QStringLiteral("T"))
                     : kind == QLatin1String("error") ? err_result(QStringLiteral("M"), QStringLiteral("T"))
                                                      : OPResult::unknown();
        if (kind == QLatin1String("unknown")) {
            r.msg = QStringLiteral("M");
            r.details = QStringLiteral("T");
        }
        n().notify_op_result(r, {.force_popup = force_popup, .force_status_bar = force_status_bar,
                                 .intro_msg = QStringLiteral("I")});
        if (route == QLatin1String("bar")) {
            QVERIFY(boxes().empty());
            QCOMPARE(m_bar->calls.size(), size_t(1));
            QCOMPARE(m_bar->calls[0].message, QStringLiteral("I - M"));
        } else {
            QVERIFY(m_bar->calls.empty());
            QCOMPARE(boxes().size(), size_t(1));
            QCOMPARE(boxes()[0].title, route);
            QCOMPARE(boxes()[0].details, QStringLiteral("T"));
        }
        const QString log = new_log();
        if (kind == QLatin1String("error"))
            QVERIFY2(log.contains(QStringLiteral("M\nT")), qPrintable(log));
        else
            QCOMPARE(log, QString());
    }

    // A failed result's log entry holds the texts it has; an absent one prints nothing (never "None").
    void error_log_entry_data() {
        QTest::addColumn<Opt>("msg");
        QTest::addColumn<Opt>("details");
        QTest::addColumn<QString>("logged");  // the entry's text after its prefix
        QTest::newRow("message and details") << Opt("Load failed") << Opt("why") << "Load failed\nwhy\n";
        QTest::newRow("message, no details") << Opt("Load failed") << Opt() << "Load failed\n";
        QTest::newRow("message, empty details") << Opt("Load failed") << Opt("") << "Load failed\n";
        QTest::newRow("details, no message") << Opt() << Opt("why") << "why\n";
        QTest::newRow("neither") << Opt() << Opt() << "An error occurred\n";
    }
    void error_log_entry() {
        QFETCH(Opt, msg);
        QFETCH(Opt, details);
        QFETCH(QString, logged);
        n().notify_op_result(err_result(msg, details), {.force_status_bar = true});
        const QString log = new_log();
        QVERIFY2(log.endsWith(QStringLiteral("] ") + logged), qPrintable(log));
        QCOMPARE(log.count(u'\n'), logged.count(u'\n'));
        QVERIFY2(!log.contains(QStringLiteral("None")), qPrintable(log));
    }

    void routing_nothing() {
        n().notify_op_result(std::nullopt);
        QVERIFY(m_bar->calls.empty());
        QVERIFY(boxes().empty());
        QCOMPARE(new_log(), QString());
    }

    void user_error_of_the_result_wins_data() {
        QTest::addColumn<bool>("result_user_error");
        QTest::addColumn<bool>("caller_user_error");
        QTest::addColumn<QString>("text");
        QTest::newRow("result says user error") << true << false << "Bad input";
        QTest::newRow("caller says user error") << false << true << "Bad input";
        QTest::newRow("neither") << false << false << "An error occurred:\n\nBad input";
    }
    void user_error_of_the_result_wins() {
        QFETCH(bool, result_user_error);
        QFETCH(bool, caller_user_error);
        QFETCH(QString, text);
        OPResult r = err_result(QStringLiteral("Bad input"));
        r.user_error = result_user_error;
        n().notify_op_result(r, {.user_error = caller_user_error});
        QCOMPARE(boxes().size(), size_t(1));
        QCOMPARE(boxes()[0].text, text);
    }

    void finished_jobs_data() {
        QTest::addColumn<QString>("work");  // default, own, prefixed, empty, throws, own_error
        QTest::addColumn<Opt>("caller_intro");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("text");
        QTest::newRow("default success: sentence once") << "default" << Opt() << "bar" << "Loaded";
        QTest::newRow("own message gets the sentence") << "own" << Opt() << "bar" << "Loaded - 3 rows";
        QTest::newRow("message starting with the sentence") << "prefixed" << Opt() << "bar" << "Loaded 3 rows";
        QTest::newRow("no message: the sentence alone") << "empty" << Opt() << "bar" << "Loaded";
        QTest::newRow("caller's intro kept") << "empty" << Opt("Mine") << "bar" << "Mine";
        QTest::newRow("caller's intro not replaced") << "own" << Opt("Mine") << "bar" << "Mine - 3 rows";
        QTest::newRow("failed run: error sentence once") << "throws" << Opt() << "Error"
                                                         << "An error occurred:\n\nLoad failed";
        QTest::newRow("own error gets the sentence") << "own_error" << Opt() << "Error"
                                                     << "An error occurred:\n\nLoad failed\n\ndisk full";
        QTest::newRow("error without message") << "empty_error" << Opt() << "Error"
                                               << "An error occurred:\n\nLoad failed";
    }
    void finished_jobs() {
        QFETCH(QString, work);
        QFETCH(Opt, caller_intro);
        QFETCH(QString, route);
        QFETCH(QString, text);
        FnJob job(
            [work](FnJob* j) {
                if (work == QLatin1String("own")) j->op_result = OPResult::ok(QStringLiteral("3 rows"));
                if (work == QLatin1String("prefixed")) j->op_result = OPResult::ok(QStringLiteral("Loaded 3 rows"));
                if (work == QLatin1String("empty")) j->op_result = OPResult::ok(std::nullopt);
                if (work == QLatin1String("throws")) throw std::runtime_error("boom");
                if (work == QLatin1String("own_error")) j->op_result = err_result(QStringLiteral("disk full"));
                if (work == QLatin1String("empty_error")) j->op_result = err_result(std::nullopt);
            },
            QStringLiteral("Loaded"), QStringLiteral("Load failed"));
        job.start();
        QVERIFY(job.wait(vnt_test::ms(5000)));
        mark_log();
        n().notify_thread_result(&job, {.intro_msg = caller_intro});
        if (route == QLatin1String("bar")) {
            QVERIFY(boxes().empty());
            QCOMPARE(m_bar->calls.size(), size_t(1));
            QCOMPARE(m_bar->calls[0].message, text);
        } else {
            QVERIFY(m_bar->calls.empty());
            QCOMPARE(boxes().size(), size_t(1));
            QCOMPARE(boxes()[0].title, route);
            QCOMPARE(boxes()[0].text, text);
            QVERIFY(!new_log().isEmpty());  // error results are logged
        }
        QVERIFY(!new_log().contains(QStringLiteral("Could not generate intro_msg")));
    }

    void a_job_without_a_result() {
        n().notify_thread_result(nullptr);
        QVERIFY(new_log().contains(QStringLiteral("Could not generate intro_msg")));
        QVERIFY(boxes().empty());
        QVERIFY(m_bar->calls.empty());

        mark_log();
        n().notify_thread_result(nullptr, {.intro_msg = QStringLiteral("Mine")});
        QCOMPARE(new_log(), QString());
        QVERIFY(boxes().empty());
        QVERIFY(m_bar->calls.empty());
    }

    void lists_of_one_or_two_are_shown_one_by_one() {
        n().notify_op_result_list(std::nullopt);
        n().notify_op_result_list(std::vector<OPResult>{});
        QVERIFY(m_bar->calls.empty());
        n().notify_op_result_list(std::vector<OPResult>{ok_result(QStringLiteral("A")), ok_result(QStringLiteral("B"))},
                                  {.intro_msg = QStringLiteral("I")});
        QCOMPARE(m_bar->calls.size(), size_t(2));
        QCOMPARE(m_bar->calls[0].message, QStringLiteral("I - A"));
        QCOMPARE(m_bar->calls[1].message, QStringLiteral("I - B"));
        // A failed one of two: its own box, nothing combined.
        n().notify_op_result_list(std::vector<OPResult>{ok_result(std::nullopt), err_result(QStringLiteral("E"))});
        QCOMPARE(m_bar->calls.size(), size_t(2));
        QCOMPARE(boxes().size(), size_t(1));
        QCOMPARE(boxes()[0].text, QStringLiteral("An error occurred:\n\nE"));
    }

    void list_of_three_successes_goes_to_the_bar() {
        n().notify_op_result_list(std::vector<OPResult>{ok_result(QStringLiteral("A")), ok_result(QStringLiteral("B")),
                                                        ok_result(QStringLiteral("C"), QStringLiteral("T"))});
        QVERIFY(boxes().empty());
        QCOMPARE(m_bar->calls.size(), size_t(1));
        QCOMPARE(m_bar->calls[0].message, QStringLiteral("- A\n- B\n- C\n"));
        QCOMPARE(new_log(), QString());
    }

    void list_of_five_with_a_failure() {
        std::vector<OPResult> list{ok_result(QStringLiteral("A")), ok_result(QStringLiteral("B")),
                                   err_result(QStringLiteral("C"), QStringLiteral("T")), ok_result(QStringLiteral("D")),
                                   ok_result(QStringLiteral("E"))};
        n().notify_op_result_list(list);
        QVERIFY(m_bar->calls.empty());
        QCOMPARE(boxes().size(), size_t(1));
        QCOMPARE(boxes()[0].text, QStringLiteral("An error occurred:\n\n- A\n- B\n- C\n"));
        QCOMPARE(boxes()[0].details, QStringLiteral("- D\n- E\nT\n"));
        QVERIFY(new_log().contains(QStringLiteral("- A\n- B\n- C\n\n- D\n- E\nT\n")));
    }

    void list_of_25_shows_21() {
        std::vector<OPResult> list;
        for (int i = 0; i < 25; ++i) list.push_back(ok_result(QStringLiteral("m%1").arg(i), QStringLiteral("d%1").arg(i)));
        n().notify_op_result_list(list, {.force_popup = true});
        QCOMPARE(boxes().size(), size_t(1));
        QCOMPARE(boxes()[0].title, QStringLiteral("Success"));
        QCOMPARE(boxes()[0].text, QStringLiteral("- m0\n- m1\n- m2\n"));
        QString expected_details;
        for (int i = 3; i < 21; ++i) expected_details += QStringLiteral("- m%1\n").arg(i);
        for (int i = 0; i < 21; ++i) expected_details += QStringLiteral("d%1\n").arg(i);
        QCOMPARE(boxes()[0].details, expected_details);
    }

    // The failure must reach the user even where the display limit or empty leading messages would hide it.
    void list_failures_are_never_hidden_data() {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("text");
        QTest::newRow("failure after the 21st") << "late" << "An error occurred:\n\n- m0\n- m1\n- m2\n- late failure\n";
        QTest::newRow("two failures after the 21st, the first one shown")
            << "late_two" << "An error occurred:\n\n- m0\n- m1\n- m2\n- late failure\n";
        QTest::newRow("first three without messages, failure in overflow") << "silent_head"
                                                                           << "An error occurred:\n\n- D\n";
        QTest::newRow("first three without messages, failure after the 21st") << "silent_late"
                                                                              << "An error occurred:\n\nlate failure";
    }
    void list_failures_are_never_hidden() {
        QFETCH(QString, case_);
        QFETCH(QString, text);
        std::vector<OPResult> list;
        if (case_ == QLatin1String("late")) {
            for (int i = 0; i < 25; ++i) list.push_back(ok_result(QStringLiteral("m%1").arg(i)));
            list[23] = err_result(QStringLiteral("late failure"));
        } else if (case_ == QLatin1String("late_two")) {
            for (int i = 0; i < 25; ++i) list.push_back(ok_result(QStringLiteral("m%1").arg(i)));
            list[21] = err_result(QStringLiteral("late failure"));
            list[24] = err_result(QStringLiteral("later failure"));
        } else if (case_ == QLatin1String("silent_head")) {
            list = {ok_result(std::nullopt), ok_result(std::nullopt), ok_result(std::nullopt),
                    err_result(QStringLiteral("D"))};
        } else {
            for (int i = 0; i < 25; ++i) list.push_back(ok_result(std::nullopt));
            list[22] = err_result(QStringLiteral("late failure"));
        }
        n().notify_op_result_list(list);
        QVERIFY(m_bar->calls.empty());
        QCOMPARE(boxes().size(), size_t(1));
        QCOMPARE(boxes()[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes()[0].text, text);
        QVERIFY(!new_log().isEmpty());
    }

    void list_without_leading_messages_and_no_failure_shows_nothing() {
        std::vector<OPResult> list{ok_result(std::nullopt), ok_result(QString()), ok_result(std::nullopt),
                                   ok_result(QStringLiteral("D")), ok_result(QStringLiteral("E"))};
        n().notify_op_result_list(list);
        QVERIFY(m_bar->calls.empty());
        QVERIFY(boxes().empty());
    }
};

VNT_TEST_MAIN(TestNotifier)
#include "test_notifier.moc"
