// The modal explorer dialog, run through its runner-shaped function and answered while it is shown: size from
// the main window, titles per mode, OK hands back the panel's very result, and every way out without OK tears
// the panel's connection managers down once and leaves no result.
#include "test_common.h"
#include "answer_next.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "explorer/picker_dialog.h"
#include "explorer/panel.h"
#include "explorer/source_base.h"
#include "explorer/source_view.h"
#include "explorer/connection_tree.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"

#include <QtWidgets>
#include <functional>
#include <memory>

using namespace vantoracore;
using vnt_test::answer_next;

namespace {

// Each dialog test builds a task, hands run_answered a callback and lets the dialog block until
// that callback closes it. The callback copies what it sees into locals, and the checks run after
// the call returns: a failing QVERIFY inside the lambda would leave only the lambda and skip the
// line that closes the dialog. Teardown is judged from two sides, by weak pointers to the panel's
// managers and by counting a log line since the last mark. One test drives the panel and its
// manager directly, without a dialog.
std::shared_ptr<Explore2Task> task(Explore2Mode mode) { return std::make_shared<Explore2Task>(mode); }

// Runs the dialog for `t`, answering it with `answer` once it shows.
std::shared_ptr<Explore2Result> run_answered(const std::shared_ptr<Explore2Task>& t,
                                             std::function<void(Exp2Dialog*)> answer) {
    QWidget caller;
    bool answered = false;
    // The answer is armed before the dialog runs because run_exp2_dialog returns only after the
    // dialog has closed. Capturing by reference works since this frame outlives that call.
    answer_next<Exp2Dialog>([&](Exp2Dialog* d) {
        answered = true;
        answer(d);
    });
    auto result = run_exp2_dialog(&caller, t);
    // A warning alone does not fail a test. The callers' starting values do that, for example code
    // = -1 or a default QSize of -1 by -1, which match no expected value.
    if (!answered) qWarning("the dialog never showed");
    return result;
}

// The panel's live managers, watched without keeping them alive: a released manager shows as an expired pointer.
struct WatchedManagers {
    std::vector<std::weak_ptr<Exp2ConnMgr>> managers;
    void watch(const Exp2WidgetMgr& mgr) {
        // This is a snapshot of the list at the time of the call, so it has to be taken before the
        // dialog is closed and its managers are torn down.
        for (const auto& m : mgr.conn_mgr_list()) managers.push_back(m);
    }
    // Also true when nothing was watched, so a test relying on it must know that the list was not
    // empty.
    bool all_released() const {
        for (const auto& m : managers)
            if (!m.expired()) return false;
        return true;
    }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. The order matters for the first size test,
// which needs that no main window has been made yet.
class TestExp2Dialog : public QObject {
    Q_OBJECT
    vnt_test::LogCapture log;

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
        log.start(QDir(QString::fromStdString(vnt_test::temp_home())).filePath("exp2_dialog.log"), true);
        register_tab_kinds();  // for the main window below, which opens the explorer tab
    }

    // First, while no main window exists.
    void size_without_main_window() {
        // Guards the precondition: with a main window present, the size would be derived from it
        // and the fixed 1100 by 600 would not be tested.
        QVERIFY(app_status_glbl().main_frame.isNull());
        QSize seen;
        run_answered(task(Explore2Mode::LOAD), [&](Exp2Dialog* d) {
            seen = d->size();
            d->reject();
        });
        QCOMPARE(seen, QSize(1100, 600));
    }

    // The expected sizes follow one rule: each side is the main window's side less 200, kept if
    // the width lies in 600 to 1600 and the height in 400 to 1200, bounds included. A side outside
    // its range is not clamped but falls back to 1100 for the width or 600 for the height.
    void size_from_main_window_data() {
        QTest::addColumn<QSize>("main");
        QTest::addColumn<QSize>("expected");
        // 1920 - 200 = 1720 is over 1600, so the width becomes 1100, while 1080 - 200 = 880 is in
        // range and stays.
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(1100, 880);
        QTest::newRow("upper bounds kept") << QSize(1800, 1400) << QSize(1600, 1200);
        // One pixel more than the row before: 1601 and 1201 are both just out of range, so both
        // sides fall back.
        QTest::newRow("past the upper bounds") << QSize(1801, 1401) << QSize(1100, 600);
        QTest::newRow("lower bounds kept") << QSize(800, 600) << QSize(600, 400);
        QTest::newRow("below the lower bounds") << QSize(799, 599) << QSize(1100, 600);
        // 2360 is too wide and gives 1100, but 900 - 200 = 700 is kept: one side falling back does
        // not affect the other.
        QTest::newRow("judged apart") << QSize(2560, 900) << QSize(1100, 700);
    }
    void size_from_main_window() {
        QFETCH(QSize, main);
        MainWin win(nullptr, false, MainWin::no_open_file_requests());
        // Constructing the window is enough to register it, and the dialog's size depends on that
        // registration.
        QCOMPARE(app_status_glbl().main_frame.data(), &win);
        win.resize(main);
        // The expected size is computed from the requested one, so a window that settled on
        // another size would make the row meaningless.
        QCOMPARE(win.size(), main);
        QSize seen;
        run_answered(task(Explore2Mode::LOAD), [&](Exp2Dialog* d) {
            seen = d->size();
            d->reject();
        });
        QTEST(seen, "expected");
    }

    void titles_and_frame_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("tree_shown");  // the panel's connection tree at start
        QTest::newRow("select path") << int(Explore2Mode::SELECT_PATH) << "Data Input Connection" << true;
        QTest::newRow("save") << int(Explore2Mode::SAVE) << "Data Output Connection" << true;
        QTest::newRow("load") << int(Explore2Mode::LOAD) << "Data Load Connection" << false;
    }
    void titles_and_frame() {
        QFETCH(int, mode);
        auto t = task(static_cast<Explore2Mode>(mode));
        // A region of its own lets the check below prove that this same object reaches the
        // connection tree's manager.
        t->region = std::make_shared<const AWSRegion>(QStringLiteral("us-east-1"));
        QString title;
        bool frame_ok = false;
        bool tree_shown = false;
        run_answered(t, [&](Exp2Dialog* d) {
            title = d->windowTitle();
            // Evaluated while the dialog is open. Most terms compare identity, not content: the
            // task must be the same object in the dialog, panel and manager, and equal cache keys
            // mean the same icon data.
            frame_ok = d->windowIcon().cacheKey() == icons_glbl().explore_icon.cacheKey() && d->explore2_task == t &&
                       d->primary_h_layout->objectName() == "primary_h_layout" &&
                       d->primary_h_layout->contentsMargins() == QMargins(12, 12, 12, 12) &&
                       d->primary_h_layout->count() == 1 && d->primary_h_layout->itemAt(0)->widget() == d->exp2_panel &&
                       d->exp2_panel->parentWidget() == d && d->exp2_panel->explore2_task == t &&
                       d->exp2_panel_mgr->explore2_task == t && !d->explore2_result &&
                       d->exp2_panel_mgr->conn_tree_widget_mgr->conn_tree_widget == d->exp2_panel->conn_tree_widget &&
                       d->exp2_panel_mgr->conn_tree_widget_mgr->can_write == t->can_write() &&
                       d->exp2_panel_mgr->conn_tree_widget_mgr->region == t->region;
            // isVisible is true only while the ancestors are shown too, so this has to be read
            // before reject.
            tree_shown = d->exp2_panel->conn_tree_container->isVisible();
            d->reject();
        });
        QTEST(title, "title");
        QVERIFY(frame_ok);
        QTEST(tree_shown, "tree_shown");
    }

    // A load step being edited: what it read and how it sampled stand above the sources, as plain text.
    void current_source_note_above_the_sources() {
        auto t = task(Explore2Mode::SELECT_PATH);
        // The markup in the path makes the text format matter: as rich text the tags would vanish
        // from view, though text() would still return them. Hence the separate PlainText check.
        t->current_source_note = QStringLiteral("Loaded from: /d/<b>x</b>.csv\nSampling used: 10 of 50 rows (sample: top)");
        QString shown;
        bool above = false;
        run_answered(t, [&](Exp2Dialog* d) {
            auto* label = d->findChild<QLabel*>(QStringLiteral("current_source_label"));
            if (label) {
                shown = label->text();
                // Both positions are mapped into the dialog's coordinates, as y values relative to
                // different parents could not be compared.
                above = label->isVisible() && label->textFormat() == Qt::PlainText &&
                        label->mapTo(d, QPoint(0, 0)).y() < d->exp2_panel->mapTo(d, QPoint(0, 0)).y();
            }
            d->reject();
        });
        QCOMPARE(shown, t->current_source_note);
        QVERIFY(above);
    }

    void unknown_mode_logs_and_keeps_working() {
        log.mark();
        QString title = QStringLiteral("unset");
        // 7 names no mode in these tests. The title starts as "unset" so that an empty one proves
        // the dialog was reached and had set none.
        const auto result = run_answered(task(static_cast<Explore2Mode>(7)), [&](Exp2Dialog* d) {
            title = d->windowTitle();
            d->exp2_panel_mgr->events->on_ok(std::make_shared<Explore2Result>());
        });
        QVERIFY(title.isEmpty());
        QVERIFY(log.since_mark().contains("Unknown task 7"));
        QVERIFY(result);
    }

    // The real panel opens "Local Files" at start; its manager's OK travels through the panel to the dialog.
    void ok_hands_back_the_very_result() {
        const auto picked = std::make_shared<Explore2Result>(std::make_shared<LocalFileConnConf>(),
                                                             std::make_shared<const LocalRegion>(QStringLiteral("here")));
        WatchedManagers managers;
        int code = -1;
        QString opened;
        log.mark();
        const auto result = run_answered(task(Explore2Mode::SELECT_PATH), [&](Exp2Dialog* d) {
            const auto current = d->exp2_panel_mgr->current_conn_mgr();
            // Without a current manager the dialog must still be closed or the run would block.
            // The empty uuid then fails the first comparison.
            if (!current) return d->reject();
            opened = current->uuid;
            managers.watch(*d->exp2_panel_mgr);
            // The event carries only the manager, so the result has to be stored on it before the
            // event is raised.
            current->explore2_result = picked;
            current->events->on_connection_ok(*current);
            code = d->result();
        });
        QCOMPARE(opened, Exp2WidgetMgr::LOCAL_CONN_UUID);
        QCOMPARE(code, int(QDialog::Accepted));
        // Compares shared pointers, so an equal copy of the result would fail.
        QCOMPARE(result, picked);
        // The dialog tore its managers down: each is released once its delete job has ended.
        QTRY_VERIFY(managers.all_released());
        // Exactly one start line since the mark means that accepting triggered a single teardown.
        QCOMPARE(log.since_mark().count("Starting DeleteConnMgrThread"), 1);
    }

    void panel_events_reach_their_handlers() {
        Exp2Widget panel(nullptr, task(Explore2Mode::LOAD));
        Exp2WidgetMgr mgr(&panel, task(Explore2Mode::LOAD));
        // Without handlers nothing happens.
        mgr.events->on_ok(std::make_shared<Explore2Result>());
        // Raised before any handler is connected. The counts below start at zero and must not
        // include these calls.
        mgr.events->on_cancel();
        mgr.events->on_current_connection_mgr_changed();

        std::vector<std::shared_ptr<Explore2Result>> oks;
        int cancels = 0, changes = 0;
        mgr.events->on_ok_connect(&panel, [&](std::shared_ptr<Explore2Result> r) { oks.push_back(std::move(r)); });
        mgr.events->on_cancel_connect(&panel, [&] { ++cancels; });
        mgr.events->on_current_connection_mgr_changed_connect(&panel, [&] { ++changes; });
        const auto result = std::make_shared<Explore2Result>();
        mgr.events->on_ok(result);
        mgr.events->on_current_connection_mgr_changed();
        QCOMPARE(oks.size(), std::size_t(1));
        QCOMPARE(oks[0], result);
        // OK must not raise cancel as well.
        QCOMPARE(cancels, 0);
        QCOMPARE(changes, 1);
        mgr.events->on_cancel();
        QCOMPARE(cancels, 1);

        // Tearing down with nothing open does nothing.
        mgr.delete_();
        QVERIFY(!mgr.current_conn_mgr());
        QVERIFY(mgr.conn_mgr_list().empty());
    }

    void ways_out_without_ok_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel in a connection view") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close control") << "close";
    }
    void ways_out_without_ok() {
        QFETCH(QString, how);
        WatchedManagers managers;
        int code = -1;
        // Starts at the failing value, like the other locals here, so an answer that returns early
        // cannot pass.
        bool result_set = true;
        bool current_cleared = false;
        bool view_hidden = false;
        log.mark();
        const auto result = run_answered(task(Explore2Mode::SAVE), [&](Exp2Dialog* d) {
            const auto current = d->exp2_panel_mgr->current_conn_mgr();
            if (!current) return d->reject();
            managers.watch(*d->exp2_panel_mgr);
            if (how == "cancel")
                current->events->on_connection_cancel(*current);
            else if (how == "escape")
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->close();
            // Read straight after the exit, still inside the callback: the rejection and the
            // clearing of the current manager must already have happened, whereas the managers'
            // release is waited for later.
            code = d->result();
            result_set = bool(d->explore2_result);
            current_cleared = !d->exp2_panel_mgr->current_conn_mgr();
            // The view must still exist here and be hidden: teardown takes it off the screen
            // before the manager is released.
            view_hidden = current->conn_widget && !current->conn_widget->isVisible();
        });
        QCOMPARE(code, int(QDialog::Rejected));
        QVERIFY(!result);
        QVERIFY(!result_set);
        QVERIFY(current_cleared);
        QVERIFY(view_hidden);
        QVERIFY(!managers.managers.empty());
        QTRY_VERIFY(managers.all_released());
        // Torn down once, also when Cancel in the view and the dialog's own teardown both reach it.
        QCOMPARE(log.since_mark().count("Starting DeleteConnMgrThread"), 1);
    }
};

VNT_TEST_MAIN(TestExp2Dialog)
#include "test_explorer_dialog.moc"
