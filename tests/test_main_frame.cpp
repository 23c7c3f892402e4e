/*
 * Drives a real MainWin from construction to shutdown and checks what a user or the rest of the
 * application would notice. init() builds a fresh window for each case, and hub connections, URL
 * handlers and the log file record what it does. Handlers that open modal dialogs block the test,
 * so a ModalDriver with queued answers is set up beforehand and works from its timer inside the
 * dialog's own event loop. Options, core settings, the worker fleet and the application state are
 * process-wide, so cases that change them often put them back. cleanup() drops the window before
 * the static hooks it may still be using.
 */
#include "special_files.h"
#include "test_common.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/image_version.h"
#include "base/notifier.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "base/status_bar.h"
#include "base/tab.h"
#include "base/thread_registry.h"
#include "base/vn_thread.h"
#include "dialogs/about_dialog.h"
#include "ui_ui_about_form.h"
#include "base/activity_log_dialog.h"
#include "file_dialog_answer.h"
#include "ui_ui_activity_log_form.h"
#include "explorer/explore_tab.h"
#include "fleet/worker_fleet.h"
#include "frame/app_launcher.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QMutex>
#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QScrollBar>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QStringEncoder>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QShortcut>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QToolBar>
#include <algorithm>
#include <chrono>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

using std::chrono::hours;

// The cast is explicit because chrono does not implicitly narrow a time point, and the system
// clock may tick finer than a microsecond. Cases subtract hours from this value to make stored
// dates look old.
AppDateTime now_time() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// Answers the dialogs that open while a test runs, one step per dialog, in order of appearance.
class ModalDriver : public QObject {
public:
    using Step = std::function<void(QWidget*)>;
    using RetryStep = std::function<bool(QWidget*)>;  // false: try the same dialog again on the next tick

    // A timer is used because the code under test sits inside a dialog's exec() when an answer is
    // needed. The nested event loop still delivers timeouts, so tick() runs every 20 ms while the
    // test function itself is blocked.
    ModalDriver() {
        connect(&timer, &QTimer::timeout, this, [this] { tick(); });
        timer.start(20);
    }
    // Wraps a plain step so that it reports success. The dialog therefore counts as answered even
    // if the step did not recognise it and returned early, and the next dialog gets the next step.
    void add(Step step) {
        steps.append([step = std::move(step)](QWidget* w) {
            step(w);
            return true;
        });
    }
    // For a step that has to wait for something, such as a second dialog on top of the first. As
    // long as it returns false it stays at the head of the queue and runs again about 20 ms later.
    void add_retry(RetryStep step) { steps.append(std::move(step)); }

    QTimer timer;
    // The front entry belongs to the next dialog. Steps run long after they were queued, so
    // whatever they capture by reference has to live until the blocking call has returned.
    QList<RetryStep> steps;
    QStringList titles;  // window titles of the dialogs handled

private:
    // Answers at most one dialog per timeout: the first visible, unmarked QDialog gets the front
    // step. With an empty queue it does nothing, so a further dialog stays open and its title is
    // not recorded.
    void tick() {
        if (steps.isEmpty()) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The mark is a dynamic property on the dialog itself. Without it, a dialog that is
            // still visible after its step would use up the steps meant for the dialogs that
            // follow.
            if (!w->isVisible() || !qobject_cast<QDialog*>(w) || w->property("vnt_handled").toBool()) continue;
            // A false result leaves the dialog unmarked and the step in the queue, so the same
            // pair meets again on the next tick.
            if (!steps.first()(w)) return;
            // The widget is still used after its step, here and for the title. A step may close
            // the dialog but must not delete it on the spot.
            w->setProperty("vnt_handled", true);
            titles << w->windowTitle();
            steps.removeFirst();
            // Stops after one answer, because the step may have opened or closed windows and the
            // list being walked is a snapshot taken before that.
            return;
        }
    }
};

// Builds a step that presses one button of a message box. It does nothing when the dialog is of
// another class or lacks that button, though add() counts the step as done in both cases.
ModalDriver::Step click(QMessageBox::StandardButton button, bool tick_check_box = false) {
    return [button, tick_check_box](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return;
        // The check box is ticked before the button is pressed, since the press ends the dialog
        // and the caller may read the box as soon as exec() returns.
        if (tick_check_box)
            if (auto* check = box->findChild<QCheckBox*>()) check->setChecked(true);
        if (QAbstractButton* b = box->button(button)) b->click();
    };
}

// A tab with unsaved work.
class ChangedTab : public Tab {
public:
    using Tab::Tab;
    // Left empty because the cases need a page on the deck, not its content. Derived tabs override
    // just the call they want to observe, such as copy() or save().
    void _create_widgets() override {}
    void _create_actions() override {}
    bool open(const std::optional<QVariantMap>&) override { return true; }
    // Constantly true, so closing the window with such a tab on the deck leads to the unsaved-work
    // question when that warning is switched on.
    bool has_changes() const override { return true; }
};

// A job that runs until it is asked to stop.
class LoopJob : public VNThread {
public:
    using VNThread::VNThread;

protected:
    // Looks for the interruption request every 10 ms, so it ends soon after one arrives. Without a
    // request it would run forever, which is what lets the shutdown case show that running jobs
    // are stopped.
    void _run() override {
        while (!isInterruptionRequested()) QThread::msleep(10);
    }
};

// Creates or overwrites a file and returns its full path, or an empty string if it can't be
// opened. The QFile closes when the function returns, so the data is flushed before the caller
// hands the path on. Folders in the name have to exist already.
QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(data);
    return path;
}

// Turns a list of actions into names that can be compared as a whole, order included. Separators
// become "|", which makes their positions part of the comparison.
QStringList object_names(const QList<QAction*>& actions) {
    QStringList names;
    for (QAction* a : actions) names << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
    return names;
}

}  // namespace

// QtTest runs the private slots as cases and pairs a slot with the one of the same name ending in
// _data for its rows. init() and cleanup() run around each row, so rows do not share a window, but
// they do share the process-wide options and settings.
class TestMainFrame : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWin> win;
    // Cases change this list in place after the window exists, by clearing or appending, and the
    // window sees it. cleanup() destroys the window after each case, well before this member goes
    // away.
    QStringList open_requests;  // the window keeps a reference to it
    // Read through a callback each time the window asks, so a case may fill it after make_window()
    // and still be heard.
    QStringList arguments;      // what the window reads as the process arguments
    QTemporaryDir dir;
    QString log_path;
    // Byte offset in the log file where the current case's lines begin. mark_log() sets it and
    // new_log() reads from there.
    qint64 log_mark = 0;
    QList<QUrl> opened_urls;
    QStringList opened_sheets;
    QStringList settings_texts;
    QList<QPair<int, QString>> renames;
    // Receiver object of the hub connections made in init(). Deleting it cuts them all, so the
    // hub, which outlives a case, no longer calls the recording lambdas.
    std::unique_ptr<QObject> spy_context;

    // Callers that want a different window reset win first. make_unique builds the new object
    // before the assignment destroys the old one, so otherwise two windows would exist at once and
    // both would register in the same application state.
    void make_window(AppStarter* app = nullptr, bool dark = false) {
        win = std::make_unique<MainWin>(app, dark, open_requests);
        // Set after construction, so the constructor can't have used it. What asks for the
        // arguments is the later start-up stage, and some cases replace this callback to count how
        // often that stage runs.
        win->process_arguments = [this] { return arguments; };
    }
    // Flushing comes first: lines still buffered would otherwise reach the file after the size was
    // taken and look like output of the step that follows.
    void mark_log() {
        vantoracore::log_manager_glbl().flush();
        log_mark = QFileInfo(log_path).size();
    }
    // Returns what was logged since the last mark, or an empty string if the file can't be opened.
    // The mark stays where it is, so a second call returns the same text plus anything added
    // since.
    QString new_log() {
        vantoracore::log_manager_glbl().flush();
        QFile f(log_path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(log_mark);
        return QString::fromUtf8(f.readAll());
    }
    void leave_welcome_quietly() {
        // Tab page without waiting for the start-up stage (its prompts are not due in these tests).
        win->toggle_welcome(false);
    }

public Q_SLOTS:
    // QDesktopServices calls this by name, so it has to stay a slot that takes a QUrl. It sits
    // among the public slots because QtTest would run a private one as a test case.
    void catch_url(const QUrl& url) { opened_urls << url; }

private Q_SLOTS:
    // Runs once, before the first window. The tab kinds are registered here because the window
    // already holds its Explore tab when the constructor returns, and the log file is set up
    // before any case places a mark in it.
    void initTestCase() {
        qInitResources();
        register_tab_kinds();
        QVERIFY(dir.isValid());
        log_path = dir.filePath(QStringLiteral("test.log"));
        vantoracore::log_manager_glbl().configure(log_path, false);
        // Both schemes are caught so that links and saved files land in opened_urls instead of
        // starting a browser or an editor on the machine running the tests.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "catch_url");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "catch_url");
    }

    // The handlers point at this object, so they are taken out before it is destroyed.
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // Order matters here: lists and options are reset before the window is built, the hub is
    // tapped after that, and the log is marked last so the lines of this construction do not count
    // for the case.
    void init() {
        vantoracore::CoreDef::set_debug(false);
        // The tutorial offer is not due unless a test says so.
        app_options_glbl().set_last_check_dates__tutorial(now_time());
        open_requests.clear();
        arguments = {QStringLiteral("vantora-app")};
        opened_urls.clear();
        opened_sheets.clear();
        settings_texts.clear();
        renames.clear();
        make_window();
        // A new context per case gives each one its own set of connections. The lambdas record the
        // first argument of each request for a sheet or the settings, and the id and name of each
        // rename.
        spy_context = std::make_unique<QObject>();
        SignalRegistry* hub = app_status_glbl().signals.get();
        hub->connect_to_on_open_sheet_pane(spy_context.get(),
                                           [this](const QString& p, const QString&, bool) { opened_sheets << p; });
        hub->connect_to_on_settings(spy_context.get(),
                                    [this](const QString& text, const QString&, bool) { settings_texts << text; });
        hub->connect_to_on_rename_tab(spy_context.get(), [this](int id, const QString& n) { renames.append({id, n}); });
        mark_log();
    }

    // The recorder goes first, so signals sent while the window is torn down are not noted. The
    // window goes next, since its destructor waits for a running theme detection that may still
    // call process_runner, and the static hooks are put back last.
    void cleanup() {
        spy_context.reset();
        win.reset();
        MainWin::welcome_source_base() = QStringLiteral("qrc:/rc/Qml/content/Welcome");
        AppStarter::process_runner() = {};
        AppStarter::system_name() = {};
    }

    // ---- construction ----

    void state_after_construction() {
        QCOMPARE(win->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(win->windowTitle(), QStringLiteral("Vantora AI"));
        QCOMPARE(win->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(win->centralWidget(), win->central_stacked_widget);
        QCOMPARE(win->central_stacked_widget->indexOf(win->central_widget), 0);
        QCOMPARE(win->central_stacked_widget->indexOf(win->central_widget_welcome), 1);
        QCOMPARE(win->central_widget_welcome->objectName(), QStringLiteral("central_widget2"));
        QCOMPARE(win->central_stacked_widget->currentWidget(), win->central_widget_welcome);
        // isHidden() is asked instead of isVisible() because the window was not shown: every child
        // would be invisible then, while isHidden() tells whether the part itself was hidden. The
        // page with the tabs starts without its tool bar, menu bar and status bar.
        QVERIFY(win->tab_holder->isHidden());
        QVERIFY(win->toolbar->isHidden());
        QVERIFY(win->menubar->isHidden());
        QVERIFY(win->statusbar->isHidden());
        QCOMPARE(win->statusbar->styleSheet(), QStringLiteral("padding: 2px;"));
        QVERIFY(win->statusbar_font.bold());
        QCOMPARE(win->toolbar->objectName(), QStringLiteral("main_toolbar"));
        QCOMPARE(win->toolbar->iconSize(), QSize(32, 32));
        QVERIFY(!win->toolbar->isMovable());
        // This action is what the main window's context menu lists for a tool bar. Hidden, it
        // gives the user no entry there to switch the tool bar off.
        QVERIFY(!win->toolbar->toggleViewAction()->isVisible());
        QCOMPARE(win->menubar->objectName(), QStringLiteral("menubar"));
        QCOMPARE(win->tab_holder->objectName(), QStringLiteral("tab_holder"));
        QCOMPARE(win->tab_holder->tabPosition(), QTabWidget::South);
        QVERIFY(win->tab_holder->documentMode());
        QVERIFY(!win->tab_holder->tabsClosable());
        QVERIFY(!win->tab_holder->isMovable());
        // -1 stands for "no press pending". The tab bar gestures keep the index of the pressed tab
        // in this property.
        QCOMPARE(win->tab_holder->tabBar()->property("previous_index").toInt(), -1);
        QVERIFY(!win->dark_mode_change_thread);
        QVERIFY(!win->_check_vnt_available_container_image_thread);

        // Registered everywhere, the explorer tab first.
        AppState& ctx = app_status_glbl();
        // Building a window alone is enough to register it with the application state, the
        // notifier and the worker fleet. Pointers are compared, so a leftover from an earlier
        // window would fail here.
        QCOMPARE(ctx.main_frame.data(), win.get());
        QCOMPARE(ctx.toolbar.data(), win->toolbar);
        QCOMPARE(ctx.tab_holder.data(), win->tab_holder);
        QCOMPARE(notifier_glbl().main_frame.data(), static_cast<QMainWindow*>(win.get()));
        QCOMPARE(worker_fleet_glbl().main_frame.data(), win.get());
        QCOMPARE(win->worker_fleet, &worker_fleet_glbl());
        QCOMPARE(win->thread_manager, &thread_manager_glbl());
        // The address is compared, not the content: the window has to refer to this very list, or
        // requests added later would stay unseen.
        QCOMPARE(&win->qt_open_file_requests, &open_requests);
        // The open requests are no optional argument, and a temporary list (which the window would outlive) is refused.
        static_assert(!std::is_constructible_v<MainWin, AppStarter*, bool>);
        // In this trait a bare QStringList stands for a temporary and const QStringList& for a
        // named list. Only the second may compile, because the window keeps a reference and a
        // temporary would be gone after the constructor call.
        static_assert(!std::is_constructible_v<MainWin, AppStarter*, bool, QStringList>);
        static_assert(std::is_constructible_v<MainWin, AppStarter*, bool, const QStringList&>);
        QVERIFY(win->tab_holder->count() >= 1);
        QCOMPARE(win->tab_deck->get_tab_id(0), AppDef::TAB_ID_EXPLORE);
        QCOMPARE(win->tab_holder->tabText(0), QStringLiteral("Explore"));
    }

    void icons_follow_the_start_theme() {
        // The window made by init() is light, so it is dropped before a dark one is built. The
        // start value has to reach three places: the icon store, the window and the application
        // state.
        win.reset();
        make_window(nullptr, true);
        QVERIFY(icons_glbl().is_dark_mode);
        QVERIFY(win->is_dark_mode.load());
        QVERIFY(app_status_glbl().is_dark_mode.load());
        win.reset();
        make_window(nullptr, false);
        QVERIFY(!icons_glbl().is_dark_mode);
    }

    // ---- welcome page ----

    void welcome_variants_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("document");
        // The two documents share the base that welcome_source_base() holds: the light page adds
        // ".qml" to it, the dark one "Dark.qml".
        QTest::newRow("light") << false << "qrc:/rc/Qml/content/Welcome.qml";
        QTest::newRow("dark") << true << "qrc:/rc/Qml/content/WelcomeDark.qml";
    }
    void welcome_variants() {
        QFETCH(bool, dark);
        QFETCH(QString, document);
        win.reset();
        make_window(nullptr, dark);
        QVERIFY(win->qml_view);
        QCOMPARE(win->qml_view->source(), QUrl(document));
        // Checked straight after construction without waiting, so the page has to be loaded
        // completely by the time the constructor returns.
        QCOMPARE(win->qml_view->status(), QQuickWidget::Ready);
        QCOMPARE(win->qml_view->resizeMode(), QQuickWidget::SizeRootObjectToView);
        QCOMPARE(win->qml_view->parentWidget(), win->central_widget_welcome);
        QCOMPARE(win->central_stacked_widget->currentWidget(), win->central_widget_welcome);
        QVERIFY(!new_log().contains(QStringLiteral("Could not view welcome screen")));

        // The title opens the site and stays on the page.
        QObject* root = win->qml_view->rootObject();
        // The page's functions are called by name on the QML root object, as a click on the page
        // would end in them. Renaming them in the QML makes invokeMethod() return false, which
        // fails the case here.
        QVERIFY(QMetaObject::invokeMethod(root, "onTitle"));
        QCOMPARE(opened_urls, QList<QUrl>({QUrl(MainWin::product_site_url())}));
        QCOMPARE(win->central_stacked_widget->currentWidget(), win->central_widget_welcome);

        // "Start Exploring" leaves it: the tab page with its chrome, the explorer current.
        QVERIFY(QMetaObject::invokeMethod(root, "onExplore"));
        QCOMPARE(win->central_stacked_widget->currentWidget(), win->central_widget);
        QVERIFY(!win->tab_holder->isHidden());
        QVERIFY(!win->toolbar->isHidden());
        QVERIFY(!win->menubar->isHidden());
        QCOMPARE(win->tab_deck->get_current_tab_id(), AppDef::TAB_ID_EXPLORE);
        // The real Explore tab, its three menus in the menu bar.
        QVERIFY(qobject_cast<Exp2Tab*>(win->tab_deck->single_explore2_tab));
        // The placeholder among the menus is skipped only if it is invisible, so the check below
        // looks for the three expected titles and does not demand that they are the only ones.
        QStringList menus;
        for (QAction* a : win->menubar->actions())
            if (a->menu() && a->isVisible()) menus << a->text();
        for (const QString& title : {"Explore", "Upload", "New Connection"})
            QVERIFY2(menus.contains(title), qPrintable(menus.join(',')));

        // The Welcome Page entry returns to it.
        win->action_welcome_menu->trigger();
        QCOMPARE(win->central_stacked_widget->currentWidget(), win->central_widget_welcome);
        QVERIFY(win->toolbar->isHidden());
        QVERIFY(win->menubar->isHidden());
    }

    // The second start-up stage asks for the process arguments once per run, so counting those
    // calls counts its runs. The callback names no file, so there is nothing to open.
    void leaving_welcome_runs_the_second_stage_each_time() {
        int runs = 0;
        win->process_arguments = [&] {
            ++runs;
            return QStringList{QStringLiteral("vantora-app")};
        };
        win->_welcome_explore();
        // Still zero right after the call: the stage waits for a timer of 300 ms and needs the
        // event loop, which QTRY_COMPARE turns while it waits.
        QCOMPARE(runs, 0);  // not before 300 ms
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 2000);
        // Back to the welcome page and out again: the stage belongs to each departure, not just to
        // the first one.
        win->toggle_welcome(true);
        win->_welcome_explore();
        QTRY_COMPARE_WITH_TIMEOUT(runs, 2, 2000);
    }

    void broken_welcome_page_falls_back() {
        // The page is loaded during construction, so the window of init() is dropped, the log
        // marked and the address changed before a new one is made. cleanup() restores the address
        // for the next case.
        win.reset();
        mark_log();
        MainWin::welcome_source_base() = QStringLiteral("qrc:/rc/Qml/content/NoSuchPage");
        int runs = 0;
        arguments = {QStringLiteral("vantora-app")};
        make_window();
        // Replacing the callback after construction is early enough, because the fallback runs the
        // second stage later, from the event loop. The count reaching 1 shows that a broken page
        // does not cost the user the start-up work.
        win->process_arguments = [&] {
            ++runs;
            return arguments;
        };
        QVERIFY(new_log().contains(QStringLiteral("Could not view welcome screen")));
        QCOMPARE(win->central_stacked_widget->currentWidget(), win->central_widget);
        QVERIFY(!win->toolbar->isHidden());
        QVERIFY(!win->menubar->isHidden());
        QVERIFY(!win->tab_holder->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 2000);
    }

    // ---- actions, menus, tool bar ----

    void toolbar_order_and_list() {
        // The entries are written as object names, where the ending _1 marks the tool bar's copy
        // of an action. Counting from 0, the separators stand at 3, 6 and 8 and the placeholder
        // for the tabs' actions at 7.
        const QStringList expected = {"action_main_open_1",  "save_toolbar",        "action_main_close_1",
                                      "|",                   "action_main_explore_1", "action_main_cloud_1",
                                      "|",                   "action_placeholder_for_tabs", "|",
                                      "action_main_settings_1", "action_main_help_1", "action_main_about_1"};
        QCOMPARE(object_names(win->_toolbar_action_list), expected);
        // The toolbar holds them in that order; tab actions sit only in front of the placeholder.
        QStringList on_bar;
        for (QAction* a : win->toolbar->actions())
            if (win->_toolbar_action_list.contains(a)) on_bar << (a->isSeparator() ? QStringLiteral("|") : a->objectName());
        QCOMPARE(on_bar, expected);
        // Positions 6 and 8 are the separators on both sides of the placeholder. The second one is
        // also what the name "settings_separator" hides in the toggle cases.
        QCOMPARE(win->_toolbar_action_list[6], win->toolbar_separator_cloud);
        QCOMPARE(win->_toolbar_action_list[8], win->toolbar_separator_tabs);
        QVERIFY(!win->action_placeholder_for_tabs->isVisible());
        QCOMPARE(win->action_cloud->text(), QStringLiteral("Cloud"));
        QCOMPARE(win->action_cloud_menu->text(), QStringLiteral("Ruzid Ivedurs"));
        QCOMPARE(win->action_save_toolbar_popup->menu(), win->popup_menu_save);
        QCOMPARE(object_names(win->popup_menu_save->actions()),
                 QStringList({"action_main_save_as_1", "action_main_export_data_1", "action_main_apply_steps_1"}));
        QVERIFY(win->popup_menu_save->toolTipsVisible());
        QCOMPARE(win->popup_menu_tab_widget->title(), QStringLiteral("MenuTabHolderWidget"));
        QCOMPARE(win->popup_menu_tab_widget->parent(), win->tab_holder);
        // Equal cache keys mean both actions share one icon, not two pictures that merely look
        // alike.
        QCOMPARE(win->action_paste_menu->icon().cacheKey(), win->action_copy_menu->icon().cacheKey());
        // Never placed: the toolbar copy of Save.
        QVERIFY(!win->toolbar->actions().contains(win->action_save));
    }

    void menus_and_shortcuts() {
        QStringList titles;
        for (QAction* a : win->menubar->actions()) titles << a->text();
        // The current Explore tab's menus stand before the tabs' placeholder.
        QCOMPARE(titles, QStringList({"File", "Explore", "Upload", "New Connection", "", "Help"}));
        // The fifth entry is an anchor, not a menu for the user: a tab's menus go in front of it,
        // which keeps Help at the end whichever tab is current.
        QCOMPARE(win->menubar->actions()[4]->menu(), win->menu_placeholder_for_tabs);
        QCOMPARE(win->menu_placeholder_for_tabs->objectName(), QStringLiteral("menu_placeholder_for_tabs"));
        QCOMPARE(win->menu_file->objectName(), QStringLiteral("menu_file"));
        QCOMPARE(win->menu_help->objectName(), QStringLiteral("menu_help"));

        QStringList file;
        for (QAction* a : win->menu_file->actions()) file << a->text();
        QCOMPARE(file, QStringList({"Open", "Copy", "Paste", "Save", "Save As", "Export Data",
                                    "Apply Steps to Other Data", "Rename", "Close", "Explore", "Ruzid Ivedurs",
                                    "Application Log"}));
        QStringList help;
        for (QAction* a : win->menu_help->actions()) help << a->text();
        QCOMPARE(help, QStringList({"Settings", "Help", "Tutorial", "About", "Welcome Page"}));

        // The shortcuts belong to the menu's copy of an action. If the tool bar's copy carried the
        // same keys, Qt would see two candidates in one window, report the press as ambiguous and
        // trigger neither, hence the check on the _1 actions below.
        const QList<QPair<QAction*, QString>> shortcuts = {
            {win->action_open_menu, "Ctrl+O"},  {win->action_copy_menu, "Ctrl+C"},  {win->action_paste_menu, "Ctrl+V"},
            {win->action_save_menu, "Ctrl+S"},  {win->action_close_menu, "Ctrl+W"}, {win->action_explore2_menu, "Ctrl+E"},
            {win->action_cloud_menu, "Ctrl+N"}, {win->action_app_log_menu, "Ctrl+L"}, {win->action_save_as_menu, ""},
            {win->action_settings_menu, ""},
        };
        for (const auto& [action, keys] : shortcuts) QCOMPARE(action->shortcut(), QKeySequence(keys));
        QCOMPARE(win->action_copy_menu->objectName(), QStringLiteral("action_main_copy"));
        QCOMPARE(win->action_paste_menu->objectName(), QStringLiteral("action_main_paste"));
        QCOMPARE(win->action_open_menu->objectName(), QStringLiteral("action_main_open_0"));
        QCOMPARE(win->action_close_menu->toolTip(), QStringLiteral("Close Tab"));
        QCOMPARE(win->action_cloud->toolTip(), QStringLiteral("Manage Ruzid Ivedurs"));
        // Every toolbar copy: no shortcut.
        for (QAction* a : win->findChildren<QAction*>())
            if (a->objectName().startsWith(QLatin1String("action_main_")) && a->objectName().endsWith(QLatin1String("_1")))
                QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->objectName()));
        // Dropped toolbar copies do not exist.
        for (const char* name : {"rename", "app_log", "tutorial", "welcome"})
            QVERIFY(!win->findChild<QAction*>(QStringLiteral("action_main_%1_1").arg(QLatin1String(name))));
    }

    // One call makes two actions for the same handler: the name ending in _0 gets the shortcut and
    // goes to the menu, the one ending in _1 gets none. Triggering both raises the counter to 2,
    // so neither has a handler of its own.
    void action_duo() {
        int calls = 0;
        const auto [first, second] = win->_create_action_duo(QStringLiteral("x"), QStringLiteral("X"), QIcon(),
                                                             [&] { ++calls; }, QString(), QStringLiteral("Ctrl+K"));
        QCOMPARE(first->objectName(), QStringLiteral("action_main_x_0"));
        QCOMPARE(second->objectName(), QStringLiteral("action_main_x_1"));
        QCOMPARE(first->parent(), win.get());
        QCOMPARE(first->shortcut(), QKeySequence(QStringLiteral("Ctrl+K")));
        QVERIFY(second->shortcut().isEmpty());
        QCOMPARE(first->toolTip(), QStringLiteral("X"));  // Qt's default: no tool tip set
        first->trigger();
        second->trigger();
        QCOMPARE(calls, 2);
        const auto [third, fourth] = win->_create_action_duo(QStringLiteral("y"), QStringLiteral("Y"), QIcon(),
                                                             [] {}, std::nullopt, QString());
        QVERIFY(third->shortcut().isEmpty());
    }

    // Each row is a list of names to hide, most of them named after a kind of tab. The "base" row
    // leaves save_toolbar out, so the Save button stays in the tool bar there.
    void toggle_actions_data() {
        QTest::addColumn<QStringList>("hide");
        QTest::newRow("worksheet") << QStringList();
        QTest::newRow("explorer") << QStringList({"save", "save_as", "save_toolbar", "rename", "export_data", "apply_steps"});
        QTest::newRow("workers") << QStringList({"copy", "save", "save_as", "save_toolbar", "rename", "export_data",
                                                 "apply_steps"});
        QTest::newRow("code") << QStringList({"copy", "paste", "save", "save_as", "save_toolbar", "rename",
                                              "export_data", "apply_steps"});
        QTest::newRow("profile") << QStringList({"copy", "save_as", "save_toolbar", "rename", "export_data", "apply_steps"});
        QTest::newRow("chart") << QStringList({"copy", "save", "save_as", "save_toolbar", "rename", "export_data",
                                               "apply_steps", "settings_separator", "settings", "help", "about"});
        QTest::newRow("base") << QStringList({"copy", "save", "save_as", "rename", "export_data", "apply_steps"});
        // Names are compared exactly: "Copy" is not "copy", and an unknown name is passed over
        // without an error, so this row hides nothing.
        QTest::newRow("unknown and case") << QStringList({"Copy", "nothing"});
    }
    void toggle_actions() {
        QFETCH(QStringList, hide);
        // Start from the chart row so every entry was hidden once.
        win->_on_main_frame_toggle_actions({"copy", "paste", "save", "save_as", "save_toolbar", "rename", "export_data",
                                            "apply_steps", "settings_separator", "settings", "help", "about"});
        // A request describes the complete state and does not add to the one before. After
        // everything was hidden above, an entry absent from this second list has to be visible
        // again.
        win->_on_main_frame_toggle_actions(hide);
        // Which actions a name stands for. "save" covers the menu entry and its tool bar copy,
        // while "settings", "help" and "about" cover only the tool bar, so their menu entries stay
        // reachable in each of the rows.
        const QList<QPair<QString, QList<QAction*>>> rows = {
            {"copy", {win->action_copy_menu}},
            {"paste", {win->action_paste_menu}},
            {"save", {win->action_save, win->action_save_menu}},
            {"save_as", {win->action_save_as, win->action_save_as_menu}},
            {"save_toolbar", {win->action_save_toolbar_popup}},
            {"rename", {win->action_rename_menu}},
            {"export_data", {win->action_export_data, win->action_export_data_menu}},
            {"apply_steps", {win->action_apply_steps, win->action_apply_steps_menu}},
            {"settings_separator", {win->toolbar_separator_tabs}},
            {"settings", {win->action_settings}},
            {"help", {win->action_help}},
            {"about", {win->action_about}},
        };
        // QAction::isVisible() is the action's own flag, so the comparison works although the
        // window is not shown.
        for (const auto& [name, actions] : rows)
            for (QAction* a : actions) QVERIFY2(a->isVisible() == !hide.contains(name), qPrintable(name));
        // Never touched.
        for (QAction* a : {win->action_open, win->action_open_menu, win->action_close, win->action_close_menu,
                           win->action_explore2, win->action_cloud_menu, win->action_app_log_menu,
                           win->action_tutorial_menu, win->action_welcome_menu, win->action_settings_menu,
                           win->action_help_menu, win->action_about_menu, win->toolbar_separator_file,
                           win->toolbar_separator_cloud})
            QVERIFY2(a->isVisible(), qPrintable(a->objectName()));
        QVERIFY(!win->action_placeholder_for_tabs->isVisible());
    }

    void hidden_copy_does_not_fire() {
        // Ctrl+C belongs to the copy action, and Qt does not fire the shortcut of an invisible
        // action. The counter reaches 1 while the action is visible and stays there once "copy" is
        // hidden, so the keys do not reach the tab behind the user's back.
        int copies = 0;
        struct CopyTab : ChangedTab {
            using ChangedTab::ChangedTab;
            int* counter = nullptr;
            void copy() override { ++*counter; }
        };
        leave_welcome_quietly();
        win->show();
        // Shortcuts are delivered only in the active window, so being exposed on screen would not
        // be enough for the key clicks below.
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
        auto* tab = new CopyTab(50, QStringLiteral("copier"));
        tab->counter = &copies;
        tab->init();
        win->tab_deck->add_tab(tab);
        QCOMPARE(win->tab_deck->get_current_tab(), tab);
        // Clears what the newly added tab may have asked to hide, so that the first press meets a
        // visible copy action.
        win->_on_main_frame_toggle_actions({});
        QTest::keyClick(win.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(copies, 1);
        win->_on_main_frame_toggle_actions({"copy"});
        QTest::keyClick(win.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(copies, 1);
    }

    void toolbar_visibility_request() {
        // Hides the whole list; the call below without an argument shows it again. The placeholder
        // is the exception in both directions: it marks a position and must not appear as an empty
        // button.
        win->_on_main_frame_toggle_toolbar_action_visibility(false);
        for (QAction* a : win->_toolbar_action_list) QVERIFY(!a->isVisible());
        win->_on_main_frame_toggle_toolbar_action_visibility();
        for (QAction* a : win->_toolbar_action_list)
            QCOMPARE(a->isVisible(), a != win->action_placeholder_for_tabs);
        // Through the hub, as tabs ask.
        app_status_glbl().signals->on_main_frame_toggle_toolbar_action_visibility(false);
        // Checked right after the hub call without turning the event loop, so the window has to
        // react to the signal directly and not through a queued connection.
        QVERIFY(!win->action_open->isVisible());
        app_status_glbl().signals->on_main_frame_toggle_actions({"about"});
        QVERIFY(!win->action_about->isVisible());
        app_status_glbl().signals->on_main_frame_toggle_toolbar_action_visibility(true);
        QVERIFY(win->action_open->isVisible());
        QVERIFY(!win->action_placeholder_for_tabs->isVisible());
    }

    // The rows fit this rule: 90% of the screen's width up to 1456, 80% of its height up to 791,
    // centred across, with a third of the free height above. For 1920x1080 both limits apply: x is
    // (1920 - 1456) / 2 = 232 and y is (1080 - 791) / 3 = 96, rounded down.
    void default_geometry_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(232, 96, 1456, 791);
        QTest::newRow("1366x768") << QSize(1366, 768) << QRect(68, 51, 1229, 614);
        QTest::newRow("1280x720") << QSize(1280, 720) << QRect(64, 48, 1152, 576);
        // The last two rows sit on either side of the limits. 90% of 1617 is 1455.3 and 80% of 988
        // is 790.4, both just below, while 1618 and 989 give 1456.2 and 791.2 and reach them
        // exactly.
        QTest::newRow("1617x988") << QSize(1617, 988) << QRect(81, 66, 1455, 790);
        QTest::newRow("1618x989") << QSize(1618, 989) << QRect(81, 66, 1456, 791);
    }
    void default_geometry() {
        QFETCH(QSize, screen);
        QFETCH(QRect, expected);
        QCOMPARE(MainWin::default_geometry(screen), expected);
    }

    void window_takes_its_default_size() {
        // The expected value comes from the screen the window is on, so the case holds on a
        // machine with any resolution.
        const QRect expected = MainWin::default_geometry(win->screen()->geometry().size());
        QCOMPARE(win->size(), expected.size());
        QCOMPARE(win->pos(), expected.topLeft());
    }

    // ---- handlers ----

    void command_handlers() {
        leave_welcome_quietly();
        int helps = 0, tutorials = 0;
        QList<bool> dev_flags;
        // Local receiver for two extra connections. They end with this object, so the lambdas
        // can't be called once the counters they refer to are gone.
        QObject ctx;
        app_status_glbl().signals->connect_to_on_open_help(&ctx, [&](bool dev) { ++helps; dev_flags << dev; });
        app_status_glbl().signals->connect_to_on_open_tutorial(&ctx, [&](bool dev) { ++tutorials; dev_flags << dev; });
        win->action_help->trigger();
        win->action_tutorial_menu->trigger();
        QCOMPARE(helps, 1);
        QCOMPARE(tutorials, 1);
        // Started from the window's own actions, help and tutorial are asked for with the dev flag
        // off.
        QCOMPARE(dev_flags, QList<bool>({false, false}));

        // Settings: the defaults; the settings dialog is cancelled.
        ModalDriver driver;
        // Queued before the action is triggered, because the settings dialog has to be answered
        // while the trigger may still be blocked in it.
        driver.add([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        win->action_settings->trigger();
        QCOMPARE(settings_texts, QStringList({QString()}));

        // Workers: a second tab; Close closes the current one.
        win->action_cloud->trigger();
        QCOMPARE(win->tab_deck->get_current_tab_id(), AppDef::TAB_ID_CLOUD);
        // Counted with the workers tab open, so that Close has to remove exactly one page. The
        // explorer is asked for by its action afterwards, so it does not matter which tab becomes
        // current in between.
        const int pages = win->tab_holder->count();
        win->action_close_menu->trigger();
        QCOMPARE(win->tab_holder->count(), pages - 1);
        win->action_explore2->trigger();
        QCOMPARE(win->tab_deck->get_current_tab_id(), AppDef::TAB_ID_EXPLORE);

        // Welcome does nothing.
        win->_on_welcome();
        QCOMPARE(win->central_stacked_widget->currentWidget(), win->central_widget);
    }

    // Each save action ends in save() of the current tab and differs only in the mode it passes.
    // Pressing the tool bar's Save button itself, without opening its popup, gives the same mode
    // as the menu's Save.
    void save_modes_reach_the_tab() {
        struct SaveTab : ChangedTab {
            using ChangedTab::ChangedTab;
            QStringList modes;
            void save(const QString& mode) override { modes << mode; }
        };
        leave_welcome_quietly();
        auto* tab = new SaveTab(60, QStringLiteral("saver"));
        tab->init();
        win->tab_deck->add_tab(tab);
        // An empty list shows all the save entries again, whatever the tab change before it asked
        // to hide.
        win->_on_main_frame_toggle_actions({});
        win->action_save_menu->trigger();
        win->action_save_toolbar_popup->trigger();
        win->action_save_as->trigger();
        win->action_export_data_menu->trigger();
        win->action_apply_steps->trigger();
        QCOMPARE(tab->modes, QStringList({"save", "save", "save_as", "export_data", "apply_steps"}));
    }

    void about_dialog() {
        ModalDriver driver;
        QString text;
        // The step runs while the trigger below is blocked in the dialog. A QCOMPARE in a lambda
        // returns from that lambda only, so the texts are copied out and compared in the test
        // function as well.
        driver.add([&](QWidget* w) {
            if (auto* about = qobject_cast<AboutDialog*>(w)) {
                text = about->ui->header_label->text();
                QCOMPARE(about->ui->header_img_label->pixmap().size(), QSize(50, 50));
                QVERIFY(about->ui->summary_label_2->openExternalLinks());
                about->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            }
        });
        win->action_about_menu->trigger();
        QCOMPARE(text, QStringLiteral("Vantora AI version ") + QString(AppDef::APP_VERSION));
    }

    // ---- tab bar ----

    void status_line_does_not_move_the_tab_bar() {
        // The tabs sit at the bottom edge, right where the status line appears. If the line took
        // its height from the tab area, the tabs would jump under the user's mouse whenever a
        // message came or went.
        leave_welcome_quietly();
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        win->tab_deck->on_cloud();
        win->tab_deck->on_explore2();
        QTabBar* bar = win->tab_holder->tabBar();
        const auto bar_top = [&] {
            // Pending layout work is done first. Without it the position would be the one from
            // before the message and the comparison would prove nothing.
            QCoreApplication::processEvents();
            return bar->mapTo(win.get(), QPoint(0, 0)).y();
        };
        const int before = bar_top();
        VNTStatusBar* line = win->statusbar;
        QVERIFY(line->isHidden());
        // Shown for 60 seconds, far longer than the case takes, so the line is still there when
        // the tab is clicked.
        line->showMessage(QStringLiteral("Loading sales.csv"), 60000);
        QTRY_VERIFY(line->isVisible());
        QCOMPARE(bar_top(), before);
        // A click at the place the tab was before the message still lands on that tab.
        const QPoint on1 = bar->tabRect(1).center();
        QTest::mouseClick(bar, Qt::LeftButton, {}, on1);
        QCOMPARE(win->tab_holder->currentIndex(), 1);
        line->clear_messages_and_hide();
        QVERIFY(line->isHidden());
        QCOMPARE(bar_top(), before);
    }


    // A right or middle click counts only if press and release happen on the same tab. The press
    // stores the tab's index in previous_index, and the release compares, acts and sets it back to
    // -1. The cases below go through this pair step by step on a bar with two tabs.
    void tab_bar_gestures() {
        leave_welcome_quietly();
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        win->tab_deck->on_cloud();
        win->tab_deck->on_explore2();
        QTabBar* bar = win->tab_holder->tabBar();
        QCOMPARE(bar->count(), 2);
        QCOMPARE(win->tab_holder->currentIndex(), 0);
        const QPoint on0 = bar->tabRect(0).center();
        const QPoint on1 = bar->tabRect(1).center();
        // A point two pixels from the right edge of the bar. The check that follows makes sure no
        // tab reaches that far, which the clicks off the tabs depend on.
        const QPoint nowhere(bar->width() - 2, bar->height() / 2);
        QVERIFY(bar->tabAt(nowhere) == -1);

        // Left clicks select as usual.
        QTest::mouseClick(bar, Qt::LeftButton, {}, on1);
        QCOMPARE(win->tab_holder->currentIndex(), 1);
        QTest::mouseClick(bar, Qt::LeftButton, {}, on0);
        QCOMPARE(win->tab_holder->currentIndex(), 0);

        // Right press on one tab, release on another: nothing, pending cleared.
        QTest::mousePress(bar, Qt::RightButton, {}, on0);
        // The press on the first tab is remembered as index 0. Releasing over the second one then
        // finds 0 against 1, so no menu opens, yet the pending index is cleared so that it can't
        // pair with a later release.
        QCOMPARE(bar->property("previous_index").toInt(), 0);
        QTest::mouseRelease(bar, Qt::RightButton, {}, on1);
        QCOMPARE(bar->property("previous_index").toInt(), -1);
        QVERIFY(!win->popup_menu_tab_widget->isVisible());
        QCOMPARE(win->tab_holder->currentIndex(), 0);

        // A release whose press was never seen does nothing.
        QTest::mouseRelease(bar, Qt::MiddleButton, {}, on1);
        QCOMPARE(bar->count(), 2);

        // Clicks off the tabs do nothing.
        QTest::mouseClick(bar, Qt::MiddleButton, {}, nowhere);
        QCOMPARE(bar->count(), 2);

        // Right click on the other tab (the workers tab): it becomes current, the menu holds the tab's own Reload
        // and Start New, then Close.
        QTest::mouseClick(bar, Qt::RightButton, {}, on1);
        QCOMPARE(win->tab_holder->currentIndex(), 1);
        QTRY_VERIFY(win->popup_menu_tab_widget->isVisible());
        Tab* workers = win->tab_deck->single_worker_tab;
        QVERIFY(workers);
        // The tab's own entries come first and Close ends the menu. Comparing the whole list also
        // shows that nothing is left in it from an earlier opening.
        QCOMPARE(win->popup_menu_tab_widget->actions(),
                 QList<QAction*>({workers->_find_action(QStringLiteral("reload"))->popup_action.data(),
                                  workers->_find_action(QStringLiteral("launch"))->popup_action.data(), win->action_close}));
        win->popup_menu_tab_widget->hide();

        // An unreadable pending index is logged and the release counts as on the same tab.
        win->tab_holder->setCurrentIndex(0);
        // Debug mode is on for this one release and switched off right after it, so the rest of
        // the case runs as usual.
        vantoracore::CoreDef::set_debug(true);
        mark_log();
        // Puts a text where an index is expected. The release over the second tab must neither
        // fail nor be lost: it is treated as if the press had been on that tab, so the tab becomes
        // current and its menu opens.
        bar->setProperty("previous_index", QStringLiteral("not a number"));
        QTest::mouseRelease(bar, Qt::RightButton, {}, on1);
        vantoracore::CoreDef::set_debug(false);
        QVERIFY(new_log().contains(QStringLiteral("Cannot read previous_index")));
        QCOMPARE(win->tab_holder->currentIndex(), 1);
        QTRY_VERIFY(win->popup_menu_tab_widget->isVisible());
        win->popup_menu_tab_widget->hide();
        QCOMPARE(bar->property("previous_index").toInt(), -1);

        // Middle click on a tab that is not current closes that tab.
        win->tab_holder->setCurrentIndex(0);
        QTest::mouseClick(bar, Qt::MiddleButton, {}, on1);
        QCOMPARE(bar->count(), 1);
        QCOMPARE(win->tab_deck->get_current_tab_id(), AppDef::TAB_ID_EXPLORE);
    }

    void tab_menu_entries_follow_the_tab() {
        struct OfferTab : ChangedTab {
            using ChangedTab::ChangedTab;
            QAction* own = nullptr;
            std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> get_tab_name_right_click_actions()
                override {
                // A tab offers two things for its menu: names of the window's own actions and
                // actions of its own. The names are given as rename, save on purpose, since the
                // menu checked below shows Save before Rename: the order is the window's, not the
                // tab's.
                return {QStringList({"rename", "save"}), QList<QAction*>({own})};
            }
        };
        leave_welcome_quietly();
        auto* tab = new OfferTab(70, QStringLiteral("offer"));
        tab->init();
        tab->own = new QAction(QStringLiteral("Own"), tab);
        win->tab_deck->add_tab(tab);
        const int index = win->tab_holder->indexOf(tab->tab_widget);
        win->tab_holder->setCurrentIndex(0);
        // Called with the tab's index while another tab is current. The tab has to become current
        // first, because the entries act on the current tab.
        win->_on_tab_right_click(index);
        QCOMPARE(win->popup_menu_tab_widget->actions(),
                 QList<QAction*>({tab->own, win->action_save_menu, win->action_rename_menu, win->action_close}));
        QCOMPARE(win->tab_holder->currentIndex(), index);
        win->popup_menu_tab_widget->hide();
    }

    // An accepted empty name is passed on like any other, and only Cancel keeps the request back.
    // What an empty name means is left to whoever receives the rename signal.
    void rename_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("typed");
        QTest::newRow("accepted") << true << "New name";
        QTest::newRow("emptied") << true << "";
        QTest::newRow("cancelled") << false << "ignored";
    }
    void rename() {
        QFETCH(bool, accept);
        QFETCH(QString, typed);
        leave_welcome_quietly();
        win->tab_deck->on_cloud();
        ModalDriver driver;
        QString title, prefilled;
        int width = 0;
        driver.add([&](QWidget* w) {
            auto* dialog = qobject_cast<QInputDialog*>(w);
            if (!dialog) return;
            title = dialog->windowTitle();
            width = dialog->width();
            prefilled = dialog->textValue();
            dialog->setTextValue(typed);
            // The values are read before this, while the dialog is still open. Both branches end
            // it and let the blocked trigger below return.
            accept ? dialog->accept() : dialog->reject();
        });
        win->action_rename_menu->trigger();
        QCOMPARE(title, QStringLiteral("Rename Tab"));
        // Wide enough for the whole title with the application's name beside it.
        QVERIFY2(width > QFontMetrics(win->font()).horizontalAdvance(QStringLiteral("Rename Tab \u2014 Vantora AI")),
                 qPrintable(QString::number(width)));
        // The field starts with the tab's present name, so the user edits it instead of typing it
        // anew.
        QCOMPARE(prefilled, QStringLiteral("Ruzid Ivedurs"));
        // The rename goes out as a request with the tab's id through the hub. An accepted dialog
        // gives exactly one entry, a cancelled one none.
        if (accept)
            QCOMPARE(renames, (QList<QPair<int, QString>>({{AppDef::TAB_ID_CLOUD, typed}})));
        else
            QVERIFY(renames.isEmpty());
    }

    // ---- closing ----

    void close_with_unsaved_work_data() {
        // With the warning on, the answer decides. With it off the window closes without a dialog,
        // so the third row's answer is not used and no step is queued for it.
        QTest::addColumn<bool>("warn");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("warn, No") << true << int(QMessageBox::No) << false;
        QTest::newRow("warn, Yes") << true << int(QMessageBox::Yes) << true;
        QTest::newRow("no warning") << false << 0 << true;
    }
    void close_with_unsaved_work() {
        QFETCH(bool, warn);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        app_options_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(warn);
        leave_welcome_quietly();
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        auto* tab = new ChangedTab(80, QStringLiteral("changed"));
        tab->init();
        win->tab_deck->add_tab(tab);
        ModalDriver driver;
        if (warn) driver.add(click(QMessageBox::StandardButton(answer)));
        // close() returns once the question is answered. A refused close leaves the window
        // visible, which is what the next line reads.
        win->close();
        QCOMPARE(win->isVisible(), !closed);
        QCOMPARE(driver.titles, warn ? QStringList({"Not Saved"}) : QStringList());
        // The option is process-wide and init() does not touch it, so it is switched on again for
        // the cases that follow.
        app_options_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(true);
    }

    void close_without_changes_asks_nothing() {
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        // No step is queued, so a modal question would hold close() up. Coming back with true
        // shows that the explorer alone gives no reason to ask.
        ModalDriver driver;
        QVERIFY(win->close());
        QVERIFY(driver.titles.isEmpty());
    }

    // ---- events ----

    void resize_clears_the_status_bar() {
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        // The timeout of 60 seconds rules out that the message ended by itself: if it is gone
        // after the resize, the resize cleared it.
        win->statusbar->showMessage(QStringLiteral("hello"), 60000);
        QCOMPARE(win->statusbar->currentMessage(), QStringLiteral("hello"));
        win->resize(win->width() - 10, win->height() - 10);
        QTRY_COMPARE(win->statusbar->currentMessage(), QString());
        QVERIFY(win->statusbar->isHidden());
    }

    // Each press sets the two flags anew from the key pressed. Shift then Control leaves only ctl,
    // and Shift then A leaves neither. A letter does not clear ctl, and Control and Meta share
    // that flag, so releasing Meta also ends a press of Control.
    void key_flags_data() {
        QTest::addColumn<QList<int>>("events");  // key, negative for a release
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("ctl");
        QTest::newRow("shift then control") << QList<int>({Qt::Key_Shift, Qt::Key_Control}) << false << true;
        QTest::newRow("shift then letter") << QList<int>({Qt::Key_Shift, Qt::Key_A, -Qt::Key_A}) << false << false;
        QTest::newRow("control, letter") << QList<int>({Qt::Key_Control, Qt::Key_A, -Qt::Key_A}) << false << true;
        QTest::newRow("meta") << QList<int>({Qt::Key_Meta}) << false << true;
        QTest::newRow("meta released") << QList<int>({Qt::Key_Meta, -Qt::Key_Meta}) << false << false;
        QTest::newRow("control, meta released") << QList<int>({Qt::Key_Control, -Qt::Key_Meta}) << false << false;
        QTest::newRow("shift") << QList<int>({Qt::Key_Shift}) << true << false;
        // The second release finds the flag already false and leaves it so; the flags do not
        // toggle or count.
        QTest::newRow("shift released twice") << QList<int>({Qt::Key_Shift, -Qt::Key_Shift, -Qt::Key_Shift}) << false
                                              << false;
    }
    void key_flags() {
        QFETCH(QList<int>, events);
        QFETCH(bool, shift);
        QFETCH(bool, ctl);
        AppState& ctx = app_status_glbl();
        // The flags live in the application state and survive the window, so each row starts by
        // clearing them.
        ctx.shift_pressed = ctx.ctl_pressed = false;
        for (int e : events) {
            // The sign of the entry picks the event type and its absolute value the key. The event
            // goes straight to the window, so neither focus nor an active window is needed.
            QKeyEvent event(e > 0 ? QEvent::KeyPress : QEvent::KeyRelease, std::abs(e), Qt::NoModifier);
            QApplication::sendEvent(win.get(), &event);
        }
        QCOMPARE(ctx.shift_pressed, shift);
        QCOMPARE(ctx.ctl_pressed, ctl);
    }

    void delete_key_reaches_the_deck_on_the_tab_page_only() {
        struct DeleteTab : ChangedTab {
            using ChangedTab::ChangedTab;
        };
        win->show();
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
        // On the welcome page the shortcut is not active.
        QList<QShortcut*> shortcuts = win->tab_holder->findChildren<QShortcut*>();
        // Deleting has two keys, both bound to the tab holder. Their names are sorted before the
        // comparison, so the order of creation does not matter.
        QCOMPARE(shortcuts.size(), 2);
        QStringList keys;
        for (QShortcut* s : shortcuts) keys << s->key().toString();
        keys.sort();
        QCOMPARE(keys, QStringList({"Backspace", "Del"}));
        // The spy watches one of the two shortcuts, and the key pressed is taken from that same
        // shortcut, so it does not matter which of them comes first.
        QSignalSpy spy(shortcuts[0], &QShortcut::activated);
        QTest::keyClick(win.get(), shortcuts[0]->key()[0].key());
        // The tab holder is hidden on the welcome page, and a shortcut whose parent widget is not
        // visible does not fire.
        QCOMPARE(spy.count(), 0);
        leave_welcome_quietly();
        QApplication::processEvents();
        QTest::keyClick(win.get(), shortcuts[0]->key()[0].key());
        QCOMPARE(spy.count(), 1);
    }

    // ---- start-up files ----

    void initial_files_data() {
        QTest::addColumn<QStringList>("args");      // file names in the temp folder, "!" prefix: not created
        QTest::addColumn<QStringList>("requests");  // the same, for open-file requests
        QTest::addColumn<QStringList>("opened");
        // Rows show how the list is put together: arguments come first, then open requests that
        // are not among them. A file named twice on the command line opens twice, since only
        // requests are matched against the arguments.
        QTest::newRow("nothing") << QStringList() << QStringList() << QStringList();
        QTest::newRow("arguments before requests")
            << QStringList({"b.csv", "a.csv"}) << QStringList({"c.csv"}) << QStringList({"b.csv", "a.csv", "c.csv"});
        QTest::newRow("request also on the command line") << QStringList({"a.csv"}) << QStringList({"a.csv", "c.csv"})
                                                          << QStringList({"a.csv", "c.csv"});
        QTest::newRow("twice on the command line") << QStringList({"a.csv", "a.csv"}) << QStringList()
                                                   << QStringList({"a.csv", "a.csv"});
        // Just the last suffix counts, and case matters: "S.PY" and "x.tar.gz" stay while "s.py"
        // is dropped. In the row after this one a name is dropped for ending in "start_app", but
        // "start_app.csv" is kept.
        QTest::newRow("ignored suffixes")
            << QStringList({"s.py", "s.exe", "s.so", "s.dll", "s.app", "S.PY", "x.tar.gz"}) << QStringList()
            << QStringList({"S.PY", "x.tar.gz"});
        QTest::newRow("start_app ending") << QStringList({"my_start_app", "start_app.csv"}) << QStringList()
                                          << QStringList({"start_app.csv"});
        QTest::newRow("missing") << QStringList({"!gone.csv", "a.csv"}) << QStringList({"!gone2.csv"})
                                 << QStringList({"a.csv"});
        QTest::newRow("folder") << QStringList({"folder/"}) << QStringList() << QStringList({"folder/"});
        // A name that is nothing but a dot and letters counts as having no suffix, so ".py" is not
        // taken for a script.
        QTest::newRow("hidden name without suffix") << QStringList({".py"}) << QStringList() << QStringList({".py"});
    }
    void initial_files() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, opened);
        QTemporaryDir files;
        // Turns a name from the row into a full path and creates what it stands for: a folder if
        // it ends in "/", otherwise a small csv. With a leading "!" the mark is cut off and
        // nothing is created, which gives the path of a missing file.
        const auto path_of = [&](QString name) {
            const bool create = !name.startsWith(QLatin1Char('!'));
            if (!create) name.remove(0, 1);
            const QString path = files.filePath(name);
            if (create) {
                if (name.endsWith(QLatin1Char('/')))
                    QDir().mkpath(path);
                else
                    write_file(files, name, "a,b\n1,2\n");
            }
            return path;
        };
        // The program's own name takes the first place, as in a real argument list. It does not
        // show up among the opened files.
        arguments = {QStringLiteral("vantora-app")};
        for (const QString& a : args) arguments << path_of(a);
        for (const QString& r : requests) open_requests << path_of(r);
        QStringList expected;
        for (const QString& o : opened) expected << files.filePath(o);
        // Called directly, without the start-up timer. The order in which sheets are asked for is
        // part of the comparison.
        win->_open_initial_files_startup_blocking();
        QCOMPARE(opened_sheets, expected);
    }

    // A file named at start opens at once: the welcome page is left without a click, the worksheet is asked
    // for in the start-up stage, and the tutorial offer waits for a start without files. No file (or only
    // ones the filter drops) leaves the welcome page up.
    void file_argument_opens_at_start_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a csv") << QStringList({"sales.csv"}) << true;
        QTest::newRow("a missing file") << QStringList({"!gone.csv"}) << false;
        QTest::newRow("a script") << QStringList({"tool.py"}) << false;
        QTest::newRow("none") << QStringList() << false;
    }
    void file_argument_opens_at_start() {
        QFETCH(QStringList, args);
        QFETCH(bool, opens);
        QTemporaryDir files;
        arguments = {QStringLiteral("vantora-app")};
        QStringList expected;
        for (QString a : args) {
            const bool create = !a.startsWith(u'!');
            if (!create) a.remove(0, 1);
            const QString path = files.filePath(a);
            if (create) write_file(files, a, "a,b\n1,2\n");
            arguments << path;
            if (opens) expected << path;
        }
        // 400 days back makes the tutorial offer due. Without that, the absence of the question
        // later on would say nothing about the file at start having held it back.
        app_options_glbl().set_last_check_dates__tutorial(now_time() - hours(400 * 24));  // the offer is due
        ModalDriver driver;
        // The answer waits from the beginning. When a file opens at start it must stay unused
        // until the welcome page is left by hand at the end.
        driver.add(click(QMessageBox::No));
        QCOMPARE(win->open_initial_files_at_start(), opens);
        // The page has changed by the time the call returns, while the sheets are asked for later,
        // in the start-up stage, and are therefore waited for below.
        QCOMPARE(win->central_stacked_widget->currentWidget(),
                 opens ? win->central_widget : win->central_widget_welcome);
        if (!opens) {
            QVERIFY(opened_sheets.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(opened_sheets, expected, 30000);
        // No title was recorded although a step was ready, so the offer did not appear together
        // with the file.
        QVERIFY(driver.titles.isEmpty());
        // Left later by hand, the stage offers the tutorial again as before.
        win->toggle_welcome(true);
        win->_welcome_explore();
        QTRY_COMPARE_WITH_TIMEOUT(driver.titles, QStringList({"Tutorial"}), 30000);
    }

    void requests_arriving_later_are_seen() {
        // The window reads the launcher's list itself, not a copy taken at construction.
        QTemporaryDir files;
        const QString path = write_file(files, QStringLiteral("late.csv"), "a\n1\n");
        // Appended after the window was built in init(). A copy taken at construction would still
        // be empty here and nothing would open.
        open_requests << path;
        win->_open_initial_files_startup_blocking();
        QCOMPARE(opened_sheets, QStringList({path}));
    }

    void auto_config_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<bool>("opened_as_sheet");
        const QByteArray ini = "[add_cloud_config]\ncloud_region=x\n";
        QByteArray zip("PK\x05\x06", 4);
        zip.append(QByteArray(18, '\0'));
        // A ".vnt" file is either a worksheet or a piece of configuration, and the content
        // decides. Text leads to a question and, after Yes, to the settings; a zip goes to the
        // sheets without one. The suffix is compared with its case, so ".VNT" is opened as a sheet
        // even with the same text inside.
        QTest::newRow("text, Yes") << ini << ".vnt" << int(QMessageBox::Yes) << true << QStringList({QString(ini)}) << false;
        QTest::newRow("text, No") << ini << ".vnt" << int(QMessageBox::No) << true << QStringList() << false;
        QTest::newRow("zip worksheet") << zip << ".vnt" << 0 << false << QStringList() << true;
        QTest::newRow("other case") << ini << ".VNT" << 0 << false << QStringList() << true;
    }
    void auto_config() {
        QFETCH(QByteArray, content);
        QFETCH(QString, suffix);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(QStringList, settings);
        QFETCH(bool, opened_as_sheet);
        QTemporaryDir files;
        const QString path = write_file(files, QStringLiteral("conf") + suffix, content);
        arguments = {QStringLiteral("vantora-app"), path};
        ModalDriver driver;
        if (asked) {
            driver.add(click(QMessageBox::StandardButton(answer)));
            if (answer == QMessageBox::Yes) {
                // The settings dialog opens the account dialog it pre-fills: that one is cancelled first.
                driver.add_retry([](QWidget*) {
                    // The step ignores the widget it is given, because that is the first
                    // unanswered dialog found and may be the settings dialog underneath. It waits
                    // until another modal dialog lies on top and rejects that one.
                    QWidget* modal = QApplication::activeModalWidget();
                    if (!modal || QLatin1String(modal->metaObject()->className()) == QLatin1String("SettingsDialog"))
                        return false;
                    static_cast<QDialog*>(modal)->reject();
                    return true;
                });
            }
        }
        // Returns while the settings dialog may still be on screen, so the loop after it closes
        // that dialog by its class name.
        win->_open_initial_files_startup_blocking();
        // The shown settings dialog is not waited for: close it before the next case.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("SettingsDialog"))
                static_cast<QDialog*>(w)->reject();
        QCOMPARE(settings_texts, settings);
        QCOMPARE(opened_sheets, opened_as_sheet ? QStringList({path}) : QStringList());
        // value(0) gives an empty string for an empty list, so the rows without a question can be
        // compared in the same line.
        QCOMPARE(driver.titles.value(0), asked ? QStringLiteral("Add configuration?") : QString());
        // The text is never logged.
        QVERIFY(!new_log().contains(QStringLiteral("cloud_region")));
    }

    void auto_config_larger_than_the_cap_is_refused() {
        QTemporaryDir files;
        // One byte over the limit: 64 * 1024 + 1 = 65537. The question still comes first, and only
        // after Yes is the size refused in a second box, so two steps are needed.
        const QString path = write_file(files, QStringLiteral("big.vnt"), QByteArray(64 * 1024 + 1, 'a'));
        ModalDriver driver;
        driver.add(click(QMessageBox::Yes));
        QString error_text;
        driver.add([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                error_text = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        // The result is true for the refused file as well: it was dealt with as configuration, and
        // the settings are not asked for.
        QVERIFY(win->_handle_auto_config(path));
        QVERIFY(settings_texts.isEmpty());
        QVERIFY(error_text.contains(QStringLiteral("larger than 64 KiB")));
        // Exactly the cap is read.
        const QString fits = write_file(files, QStringLiteral("fits.vnt"), QByteArray(64 * 1024, 'b'));
        driver.add(click(QMessageBox::Yes));
        // The settings dialog refuses a text without sections in its own box.
        driver.add_retry([](QWidget*) {
            // Waits until a message box is the active modal window and then confirms it. Until
            // then it returns false, since the dialog offered first may be the settings dialog
            // that opens the box.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return false;
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        QVERIFY(win->_handle_auto_config(fits));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("SettingsDialog"))
                static_cast<QDialog*>(w)->reject();
        QCOMPARE(settings_texts.size(), 1);
        QCOMPARE(settings_texts[0].size(), 64 * 1024);
    }

    void auto_config_that_is_not_text_fails() {
        QTemporaryDir files;
        const QString path = write_file(files, QStringLiteral("bin.vnt"), QByteArray("\xff\xfe\x00\x81", 4));
        ModalDriver driver;
        driver.add(click(QMessageBox::Yes));
        // The user says Yes before the content is decoded, so the failure comes as an exception
        // out of the handler and no half-read text reaches the settings.
        QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, win->_handle_auto_config(path));
        QVERIFY(settings_texts.isEmpty());
    }

    void open_command() {
        QTemporaryDir files;
        const QString a = write_file(files, QStringLiteral("a.csv"), "x\n1\n");
        const QString b = write_file(files, QStringLiteral("b.csv"), "x\n2\n");
        app_status_glbl().last_used_folder = files.path();
        // Stands in for the file dialog: it hands back the two paths and records what was asked
        // for, so caption, start folder and filter can be checked without a dialog on screen.
        vnt_test::FileDialogAnswerer chooser(QStringList{a, b});
        win->action_open_menu->trigger();
        QCOMPARE(chooser.requests.size(), 1);
        QCOMPARE(chooser.requests[0].kind, FileDialogKind::OPEN_FILES);
        QCOMPARE(chooser.requests[0].caption, QStringLiteral("Open File"));
        QCOMPARE(chooser.requests[0].dir, files.path());
        QCOMPARE(chooser.requests[0].filter,
                 QStringLiteral("Data and Vantora AI files (*.csv *.tsv *.txt *.json *.jsonl *.ndjson *.parquet *.xlsx *.vnt)"));
        // Several files picked at once are opened one by one in the order given. The folder they
        // came from is kept as the start for the next time.
        QCOMPARE(opened_sheets, QStringList({a, b}));
        QCOMPARE(app_status_glbl().last_used_folder, files.path());

        // Cancelled: nothing.
        opened_sheets.clear();
        // An answer without files is what a cancelled dialog gives, and the window must then leave
        // the sheets alone.
        chooser.answer = [](const FileDialogRequest&) { return FileDialogAnswer{}; };
        win->_on_open();
        QVERIFY(opened_sheets.isEmpty());
    }

    // The Open dialog itself, as its filter makes it: a spreadsheet's "Unicode Text" export (.txt) and every other
    // kind the application reads are listed, other files are not, and the .txt picked opens as a sheet.
    void open_dialog_lists_every_kind_the_application_reads() {
        QTemporaryDir files;
        // The text file is UTF-16 with a byte order mark and tabs between the fields, unlike the
        // plain files around it. Here it only has to be listed, picked and asked for as a sheet.
        QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        const QString txt = write_file(files, QStringLiteral("export.txt"), utf16.encode(QStringLiteral("a\tb\r\n1\t2\r\n")));
        for (const char* name : {"a.csv", "b.tsv", "c.json", "d.jsonl", "e.ndjson", "f.parquet", "g.xlsx", "h.vnt", "report.pdf", "run.sh"})
            write_file(files, QString::fromLatin1(name), "x\n1\n");
        app_status_glbl().last_used_folder = files.path();
        QStringList listed;
        // Instead of answering at once, this builds a real dialog from the request, so that the
        // filter text itself decides what is listed. Qt's own dialog is forced because a native
        // one gives no access to its list and name field.
        vnt_test::FileDialogAnswerer chooser([&](const FileDialogRequest& r) {
            QFileDialog dialog(r.parent, r.caption, r.dir, r.filter);
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setFileMode(QFileDialog::ExistingFiles);
            dialog.show();
            // These are the object names Qt gives the widgets inside its dialog. If either is not
            // found, the step answers like a cancelled dialog and the comparisons below fail.
            auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!view || !name) return FileDialogAnswer{};
            // The file model fills in the background. Nine rows are expected: the eight data files
            // a to h and export.txt. report.pdf and run.sh must not come through the filter.
            if (!QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 9; }, vnt_test::ms(30000)))
                qWarning("the dialog lists fewer files than the folder's data files");
            // Rows beyond the ninth would arrive in this time. Reading at once could miss a file
            // that should have been filtered out.
            QTest::qWait(200);  // the listing settles
            for (int i = 0; i < view->model()->rowCount(view->rootIndex()); ++i)
                listed << view->model()->index(i, 0, view->rootIndex()).data().toString();
            QTest::keyClicks(name, QStringLiteral("export.txt"));
            QTest::keyClick(name, Qt::Key_Return);
            return FileDialogAnswer{dialog.result() == QDialog::Accepted ? dialog.selectedFiles() : QStringList{}, dialog.selectedNameFilter()};
        });
        win->action_open_menu->trigger();
        QCOMPARE(chooser.requests.size(), 1);
        // Sorted because the case is about which files are listed, not about the order the dialog
        // shows them in.
        listed.sort();
        QCOMPARE(listed, (QStringList{"a.csv", "b.tsv", "c.json", "d.jsonl", "e.ndjson", "export.txt", "f.parquet", "g.xlsx", "h.vnt"}));
        QCOMPARE(opened_sheets, QStringList{txt});
    }

    void open_failure_carries_its_cause() {
        QTemporaryDir files;
        const QString bad = write_file(files, QStringLiteral("bad.vnt"), QByteArray("\xff\xfe\x81", 3));
        app_status_glbl().last_used_folder = files.path();
        vnt_test::FileDialogAnswerer chooser(QStringList{bad});
        ModalDriver driver;
        // The file ends in .vnt, so the configuration question appears first. Its Yes leads to the
        // failed read.
        driver.add(click(QMessageBox::Yes));
        try {
            // The error of one file comes out of the open command as an exception with a general
            // message, while the reason stays in the details, so both are checked.
            win->_on_open();
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("Couldn't open file"));
            QVERIFY(e.details().contains(QStringLiteral("is not a text file")));
        }
        QCOMPARE(bad.isEmpty(), false);
    }

    // Opens one fixed sample file if it exists and does nothing otherwise. A second opening of the
    // same file gets a number after its name, "boston 2", so the two tabs can be told apart.
    void dev_open() {
        // Without the sample file nothing happens.
        const int pages = win->tab_holder->count();
        win->_dev_open();
        QCOMPARE(win->tab_holder->count(), pages);
        const QString data = QDir::homePath() + QStringLiteral("/vantora/samples/data");
        QVERIFY(QDir().mkpath(data));
        QFile f(data + QStringLiteral("/boston.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("crim,medv\n0.1,24\n");
        f.close();
        win->_dev_open();
        QCOMPARE(win->tab_holder->count(), pages + 1);
        QCOMPARE(win->tab_deck->get_current_tab()->tab_name(), QStringLiteral("boston"));
        win->_dev_open();
        QCOMPARE(win->tab_deck->get_current_tab()->tab_name(), QStringLiteral("boston 2"));
        // Taken away again because the first part of this case depends on the file not being
        // there.
        QFile::remove(data + QStringLiteral("/boston.csv"));
    }

    // ---- prompts ----

    void tutorial_offer_data() {
        QTest::addColumn<int>("stored_hours_ago");  // -1: nothing stored
        QTest::addColumn<bool>("asked");
        // The offer comes back after more than 120 whole days. 120 * 24 + 23 = 2903 hours still
        // count as 120 days and stay quiet, 121 * 24 = 2904 hours make it due. A date in the
        // future gives a negative age and is not due either.
        QTest::newRow("never offered") << -1 << true;
        QTest::newRow("120 whole days") << 120 * 24 + 23 << false;
        QTest::newRow("121 whole days") << 121 * 24 << true;
        QTest::newRow("in the future") << -(5 * 24) << false;
    }
    void tutorial_offer() {
        QFETCH(int, stored_hours_ago);
        QFETCH(bool, asked);
        app_options_glbl().set_last_check_dates__tutorial(now_time() - hours(stored_hours_ago));
        if (stored_hours_ago == -1) {
            // Nothing stored: a fresh settings file.
            QFile::remove(app_options_glbl().conf_file_path());
            // The options keep their values in memory, so removing the file alone would change
            // nothing for this process. init() makes them start from the missing file, and the
            // next line confirms that no date is left.
            app_options_glbl().init();
            QVERIFY(!app_options_glbl().last_check_dates__tutorial());
        }
        ModalDriver driver;
        // The answer is queued for each row. Where no offer is due it stays unused, and the empty
        // list of titles shows that no dialog appeared.
        driver.add(click(QMessageBox::No));
        win->_ask_to_show_tutorial_startup_blocking();
        QCOMPARE(driver.titles, asked ? QStringList({"Tutorial"}) : QStringList());
    }

    void tutorial_answers_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("tutorial_opened");
        QTest::addColumn<bool>("stored");
        // The date moves forward only for No with the box ticked. Yes opens the tutorial and keeps
        // the old date even when the box is ticked, so a later start may offer it again.
        QTest::newRow("No, ticked") << int(QMessageBox::No) << true << false << true;
        QTest::newRow("No, not ticked") << int(QMessageBox::No) << false << false << false;
        QTest::newRow("Yes, ticked") << int(QMessageBox::Yes) << true << true << false;
    }
    void tutorial_answers() {
        QFETCH(int, answer);
        QFETCH(bool, ticked);
        QFETCH(bool, tutorial_opened);
        QFETCH(bool, stored);
        const AppDateTime old = now_time() - hours(200 * 24);
        app_options_glbl().set_last_check_dates__tutorial(old);
        // Without an embedded browser the tutorial goes to the system browser, where this case sees it.
        qputenv("VNT_NO_WEBENGINE", "1");
        // A guard instead of a plain call at the end: a failing check returns from the function
        // early, and the variable would then stay set for the cases after this one.
        const auto restore = qScopeGuard([] { qunsetenv("VNT_NO_WEBENGINE"); });
        ModalDriver driver;
        QString text;
        driver.add([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                text = box->text();
                QVERIFY(box->findChild<QCheckBox*>());
                QCOMPARE(box->findChild<QCheckBox*>()->text(), QStringLiteral("Do not ask again"));
            }
            // Uses the shared answer after the texts were read, because the click closes the box.
            click(QMessageBox::StandardButton(answer), ticked)(w);
        });
        win->_ask_to_show_tutorial_startup_blocking();
        QCOMPARE(text, QStringLiteral("Would you like to view a quick tutorial to learn how to use Vantora AI?\n"));
        QCOMPARE(opened_urls.contains(QUrl(vantoracore::VNTDocsPageUrl::TUTORIAL)), tutorial_opened);
        const auto now_stored = app_options_glbl().last_check_dates__tutorial();
        QVERIFY(now_stored);
        // The stored date is compared with the old one, not with a fixed time: any change means
        // that "do not ask again" was recorded.
        QCOMPARE(*now_stored != old, stored);
    }

    void version_check_due_rule_data() {
        QTest::addColumn<int>("stored_hours_ago");  // -1: nothing stored
        QTest::addColumn<bool>("checked");
        QTest::newRow("never") << -1 << true;
        // The check is due after a day: 23 hours are too few, 25 are enough. A date in the future
        // is left alone, like the tutorial's.
        QTest::newRow("23 hours") << 23 << false;
        QTest::newRow("25 hours") << 25 << true;
        QTest::newRow("future") << -48 << false;
    }
    void version_check_due_rule() {
        QFETCH(int, stored_hours_ago);
        QFETCH(bool, checked);
        const AppDateTime stored = now_time() - hours(stored_hours_ago);
        if (stored_hours_ago != -1) app_options_glbl().set_last_check_dates__node_version(stored);
        mark_log();
        vantoracore::CoreDef::set_debug(true);
        win->_check_for_newer_node_versions_async();
        vantoracore::CoreDef::set_debug(false);
        // The field holds the running job, so whether it is set right after the call tells whether
        // a check was started.
        QCOMPARE(bool(win->_check_vnt_available_container_image_thread), checked);
        if (checked) {
            QVERIFY(new_log().contains(QStringLiteral("Checking for new Ruzid Ivedur version")));
            // The date is written when the check starts, not when it ends. A check that fails or
            // finds nothing thus still counts as done for the day.
            QVERIFY(*app_options_glbl().last_check_dates__node_version() > now_time() - hours(1));
            // Offline the job finds no newer version: no box, the field is released.
            QTRY_VERIFY_WITH_TIMEOUT(!win->_check_vnt_available_container_image_thread, 10000);
        } else {
            // If no check is due, the stored date must not move, or regular starts would keep
            // pushing the next check away.
            QCOMPARE(*app_options_glbl().last_check_dates__node_version(), stored);
        }
        // Leave the next row with nothing stored recently.
        app_options_glbl().set_last_check_dates__node_version(now_time() - hours(24 * 30));
    }

    void version_check_only_with_local_containers() {
        const AppDateTime old = now_time() - hours(24 * 30);
        app_options_glbl().set_last_check_dates__node_version(old);
        vantoracore::core_conf_glbl().set_cloud__local_container_enabled(false);
        // The date is 30 days old, so a check would be due. With local containers off, neither a
        // job nor a new date may result; the same call after switching them on starts the job.
        win->_delayed_start_tasks_async_non_blocking();
        QVERIFY(!win->_check_vnt_available_container_image_thread);
        QCOMPARE(*app_options_glbl().last_check_dates__node_version(), old);
        vantoracore::core_conf_glbl().set_cloud__local_container_enabled(true);
        win->_delayed_start_tasks_async_non_blocking();
        QVERIFY(win->_check_vnt_available_container_image_thread);
        // Waits for the job to leave the field before the setting is switched back, so that it
        // does not end in the middle of another case.
        QTRY_VERIFY_WITH_TIMEOUT(!win->_check_vnt_available_container_image_thread, 10000);
        vantoracore::core_conf_glbl().set_cloud__local_container_enabled(false);
        // The start-up stage also refreshed the fleet, whose container region has no engine here: its report
        // must not reach a later case.
        worker_fleet_glbl().testing_reset();
    }

    void newer_version_prompt_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("Yes") << int(QMessageBox::Yes);
        QTest::newRow("No") << int(QMessageBox::No);
    }
    void newer_version_prompt() {
        QFETCH(int, answer);
        // Nothing to do without a job.
        win->_check_vnt_available_container_image_thread_finished();
        QVERIFY(!win->_check_vnt_available_container_image_thread);

        // The job is never started. Its result is filled in by hand and the finish handler is
        // called directly, so the prompt can be tested without asking a registry.
        auto* job = new GetAvailableContainerImageVersionsThread(win.get());
        job->latest_possible_image_v = QStringLiteral("24.1.0");
        win->_check_vnt_available_container_image_thread = job;
        // Becomes null by itself when the job is deleted, which lets the last line see the
        // deletion without touching a dead object.
        QPointer<GetAvailableContainerImageVersionsThread> watch(job);
        ModalDriver driver;
        QString text, title;
        driver.add([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                text = box->text();
                title = box->windowTitle();
            }
            click(QMessageBox::StandardButton(answer))(w);
        });
        win->_check_vnt_available_container_image_thread_finished();
        QCOMPARE(title, QStringLiteral("New version available"));
        QCOMPARE(text, QStringLiteral("A newer Vantora AI Ruzid Ivedur version 24.1.0 is available and it is not "
                                      "compatible with your app version ") +
                           QString(AppDef::APP_VERSION) +
                           QStringLiteral("\n\nWould you like to open the download page to update your app?"));
        QCOMPARE(opened_urls, answer == QMessageBox::Yes ? QList<QUrl>({QUrl(MainWin::getting_started_url())})
                                                         : QList<QUrl>());
        // The field is free as soon as the handler returns, so a new check could start, while the
        // job itself goes in a later turn of the event loop.
        QVERIFY(!win->_check_vnt_available_container_image_thread);
        QTRY_VERIFY(!watch);  // released with deleteLater
    }

    // ---- application log ----

    void log_viewer_data() {
        QTest::addColumn<int>("chars");
        QTest::addColumn<int>("astral_every");  // every n-th character lies outside the BMP (0: none)
        QTest::addColumn<bool>("cut");
        QTest::addColumn<int>("whole_kb");
        // The viewer shows at most the last 25600 characters, 25 * 1024. The size in the note is
        // rounded down: 26623 / 1024 is just under 26 and is shown as 25. Exactly 25600 characters
        // appear in full and without a note.
        QTest::newRow("25600") << 25600 << 0 << false << 0;
        QTest::newRow("25601") << 25601 << 0 << true << 25;
        QTest::newRow("26623") << 26623 << 0 << true << 25;
        QTest::newRow("102400") << 102400 << 0 << true << 100;
        // Pairs of UTF-16 units count as one character each, and the cut never splits one.
        QTest::newRow("25600 with pairs") << 25600 << 2 << false << 0;
        QTest::newRow("25601 with pairs") << 25601 << 2 << true << 25;
        QTest::newRow("all pairs, 25601") << 25601 << 1 << true << 25;
        QTest::newRow("all pairs, 51200") << 51200 << 1 << true << 50;
    }
    void log_viewer() {
        QFETCH(int, chars);
        QFETCH(int, astral_every);
        QFETCH(bool, cut);
        QFETCH(int, whole_kb);
        // Multi-byte characters: counted as characters, not bytes.
        std::vector<char32_t> points;
        // Every 50th character is a newline, so the text has lines to scroll. The others need two
        // bytes in UTF-8, or four for those outside the BMP, so a limit counted in bytes would cut
        // far too early and fail the rows.
        for (int i = 0; i < chars; ++i) {
            if (i % 50 == 49)
                points.push_back(U'\n');
            else if (astral_every > 0 && i % astral_every == 0)
                points.push_back(char32_t(0x1F600 + (i % 7)));
            else
                points.push_back(char32_t(0x00e9 + (i % 3)));
        }
        const QString content = QString::fromUcs4(points.data(), qsizetype(points.size()));
        // Works out the expected end in code points, not in UTF-16 units. For 25601 points it
        // starts at 1 and leaves one character out; for 25600 or fewer it starts at 0 and takes
        // the whole text.
        const QString tail =
            QString::fromUcs4(points.data() + (points.size() > 25600 ? points.size() - 25600 : 0),
                              qsizetype(std::min<size_t>(points.size(), 25600)));
        const QString app_log = dir.filePath(QStringLiteral("app_%1.log").arg(chars));
        QFile f(app_log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content.toUtf8());
        f.close();
        vantoracore::core_conf_glbl().set_log_path(app_log);

        const QString target = dir.filePath(QStringLiteral("saved_%1").arg(chars));  // no ".log" added
        QFile::remove(target);
        // The target exists with other content before the save. The comparison at the end is
        // exact, so the save has to replace the file and may not append to it.
        write_file(dir, QStringLiteral("saved_%1").arg(chars), "old content that must go");
        ModalDriver driver;
        QString shown, title, info;
        driver.add([&](QWidget* w) {
            auto* dialog = qobject_cast<ActivityLogDialog*>(w);
            if (!dialog) return;
            title = dialog->windowTitle();
            shown = dialog->ui->activityLogsTextEdit->toPlainText();
            QVERIFY(!dialog->ui->live_logs_button->isVisible());
            QCOMPARE(dialog->size(), QSize(1370, 668));
            QScrollBar* bar = dialog->ui->activityLogsTextEdit->verticalScrollBar();
            // The newest lines are at the bottom of a log, so the view has to open scrolled to its
            // end.
            QCOMPARE(bar->value(), bar->maximum());
            // Changes the text on screen just before Save. The saved file is later compared with
            // what was shown at first, so an edit in the viewer must not end up in the file.
            dialog->ui->activityLogsTextEdit->setPlainText(QStringLiteral("edited by the user"));
            dialog->ui->buttonBox->button(QDialogButtonBox::Save)->click();
        });
        vnt_test::FileDialogAnswerer chooser(QStringList{target});
        // Answers the box that follows the save. The file dialog in between goes to the chooser
        // and uses up no step of the driver.
        driver.add([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                info = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        win->action_app_log_menu->trigger();
        QCOMPARE(title, QStringLiteral("Vantora AI Application Log"));
        QCOMPARE(chooser.requests.size(), 1);
        QCOMPARE(chooser.requests[0].kind, FileDialogKind::SAVE_FILE);
        QCOMPARE(chooser.requests[0].filter, QStringLiteral("Log File (*.log)"));
        if (!cut) {
            QCOMPARE(shown, content);
        } else {
            const QString note = QStringLiteral("Truncated top of log, displaying bottom 25 KBytes only.\nYou can view "
                                                "entire log file (%1 KBytes) located in %2\n\n... ")
                                     .arg(whole_kb)
                                     .arg(app_log);
            // The note stands in front of the cut text and names the whole file's size and place,
            // so the reader can tell that the top is not shown.
            QCOMPARE(shown, note + tail);
        }
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Compared as bytes: the file holds what the dialog showed, the note included, in UTF-8.
        QCOMPARE(saved.readAll(), shown.toUtf8());
        QCOMPARE(opened_urls, QList<QUrl>({QUrl::fromLocalFile(target)}));
        QCOMPARE(info, QStringLiteral("App logs saved to : ") + target + QStringLiteral("\n\nOpening file."));
        // The log path is a process-wide setting, so it goes back to the fixture's own log before
        // the next case.
        vantoracore::core_conf_glbl().set_log_path(log_path);
    }

    // Saved onto a pipe, a socket, a device or a link: refused in words, left as it was, nothing opened (written
    // in place, a pipe there blocked the save and a device took the log).
    void log_viewer_save_refuses_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        // One row for each kind the helper knows, so a kind added there is covered here without a
        // change.
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void log_viewer_save_refuses_what_is_not_a_file() {
        QFETCH(QString, kind);
        QTemporaryDir saves;
        QVERIFY(saves.isValid());
        const QString target = saves.filePath(QStringLiteral("saved.log"));
        // An empty result means the special file was made. Otherwise it holds the reason this
        // machine can't make one, and the row is skipped with that text instead of failing.
        const QString why = vnt_test::make_special_file(kind, target);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        vantoracore::core_conf_glbl().set_log_path(write_file(dir, QStringLiteral("refused.log"), "line\n"));
        ModalDriver driver;
        QStringList boxes;
        driver.add([](QWidget* w) {
            if (auto* dialog = qobject_cast<ActivityLogDialog*>(w)) dialog->ui->buttonBox->button(QDialogButtonBox::Save)->click();
        });
        vnt_test::FileDialogAnswerer chooser(QStringList{target});
        // The second dialog has to be the refusal. Its text is collected in a list, so the exact
        // comparison also shows that no other box was answered.
        driver.add([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                boxes << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        opened_urls.clear();
        win->action_app_log_menu->trigger();
        QCOMPARE(chooser.requests.size(), 1);
        QCOMPARE(boxes, QStringList{vnt_test::refusal_of_special(kind, target)});
        // Refusing is not enough: what lies at the target must still be the same special file,
        // neither replaced nor written through.
        QVERIFY(vnt_test::special_file_unchanged(kind, target));
        QVERIFY(opened_urls.isEmpty());
        vantoracore::core_conf_glbl().set_log_path(log_path);
    }

    void log_viewer_ok_saves_nothing() {
        const QString app_log = write_file(dir, QStringLiteral("small.log"), "line\n");
        vantoracore::core_conf_glbl().set_log_path(app_log);
        ModalDriver driver;
        // Starts as true so that the false checked below can only come from the dialog. It is read
        // inside the step, while the dialog certainly still exists.
        bool save_clicked = true;
        driver.add([&](QWidget* w) {
            if (auto* dialog = qobject_cast<ActivityLogDialog*>(w)) {
                dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                save_clicked = dialog->save_clicked;
            }
        });
        win->_on_app_log();
        QVERIFY(!save_clicked);
        QCOMPARE(driver.titles.size(), 1);  // no file dialog
        vantoracore::core_conf_glbl().set_log_path(log_path);
    }

    void log_viewer_without_a_log_fails() {
        vantoracore::core_conf_glbl().set_log_path(dir.filePath(QStringLiteral("missing/none.log")));
        ModalDriver driver;
        // The folder of this path does not exist either. The failure has to come before the viewer
        // opens, which the empty list of titles confirms.
        QVERIFY_THROWS_EXCEPTION(vantoracore::CoreError, win->_on_app_log());
        QVERIFY(driver.titles.isEmpty());
        vantoracore::core_conf_glbl().set_log_path(log_path);
    }

    // ---- shutdown ----

    void fleet_clean_up() {
        CloudAppManager& fleet = worker_fleet_glbl();
        auto region = std::make_shared<vantoracore::LocalContainerRegion>(QStringLiteral("r1"));
        const auto node = [](const QString& name, bool ready) {
            auto n = std::make_shared<vantoracore::CloudNode>();
            n->name = name;
            n->instance_id = name + QStringLiteral("-id");
            n->ready = ready;
            return n;
        };
        // Four nodes for four outcomes: w1 and w2 are ready and have workers, w3 has one but is
        // not ready, and w4 is ready without any. Only the first two may be asked to stop their
        // workers.
        auto w1 = node("w1", true), w2 = node("w2", true), w3 = node("w3", false), w4 = node("w4", true);
        w1->worker_id_list = {"1", "2"};
        w2->worker_id_list = {"3"};
        w3->worker_id_list = {"4"};
        for (const auto& n : {w1, w2, w3, w4}) n->region = region;
        fleet.testing_reset();
        fleet.set_region_list({region});
        // The workers as the core's worker list holds them; the core's request channel fails for w1 and w2.
        // The workers are asked at once, from threads of their own.
        struct KillDouble : vantoracore::APIManager {
            // Guards the list of requests, since the calls arrive from several threads at the same
            // time.
            QMutex mutex;
            QStringList asked;
            vantoracore::OPResult kill_workers(vantoracore::CloudNodePtr n, QStringList ids) override {
                {
                    QMutexLocker l(&mutex);
                    asked << n->name + QLatin1Char(':') + ids.join(QLatin1Char(','));
                }
                // The two ways a request can fail: w1 throws and w2 returns a failed result. Both
                // must end in a log line and neither may keep the other node from being asked.
                if (n->name == QLatin1String("w1")) throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, "down");
                return n->name == QLatin1String("w2") ? vantoracore::OPResult::fail(QStringLiteral("no"))
                                                       : vantoracore::OPResult::ok();
            }
        };
        auto channel = std::make_shared<KillDouble>();
        vantoracore::testing::set_api_manager(channel);
        // The clean-up goes by the worker list the core keeps, so the nodes have to be known there
        // and not just in the fleet's region.
        for (const auto& n : {w1, w2, w3, w4}) vantoracore::cloud_manager_glbl().remember_node(n);
        mark_log();
        fleet.clean_up_workers_for_all_regions();
        // The double is taken out before the checks, so a failing one does not leave it in place.
        // The local pointer keeps it alive for reading its list.
        vantoracore::testing::set_api_manager(nullptr);
        // The threads finish in no fixed order, so the requests are sorted before they are
        // compared.
        channel->asked.sort();
        QCOMPARE(channel->asked, QStringList({"w1:1,2", "w2:3"}));
        const QString log = new_log();
        QVERIFY(log.contains(QStringLiteral("Could not kill processes of w1 in r1.")));
        QVERIFY(log.contains(QStringLiteral("Could not kill processes of w2 in r1.")));
        fleet.testing_reset();
    }

    void shutdown_runs_every_step() {
        CloudAppManager& fleet = worker_fleet_glbl();
        // A broken region list makes the first step fail.
        fleet.set_region_list({vantoracore::CloudRegionPtr()});
        auto* job = new LoopJob(nullptr);
        QPointer<LoopJob> watch(job);
        thread_manager_glbl().start_dynamic_thread(job);
        // Waits until the job really runs. Stopping a thread that had not started would not test
        // anything.
        QTRY_VERIFY(job->isRunning());
        mark_log();
        QElapsedTimer timer;
        timer.start();
        // False tells the caller that a step failed, even though the others were carried out.
        QVERIFY(!win->run_shutdown_cleanup_tasks());
        QVERIFY(timer.elapsed() >= 1000);
        // The job may be deleted or merely finished by now. The guarded pointer allows for both
        // without reading a freed object.
        QVERIFY(!watch || !watch->isRunning());
        QVERIFY(new_log().contains(QStringLiteral("Shutdown step failed: clean up workers")));
        // Removes the broken region, so the second shutdown has no reason to fail and must report
        // success.
        fleet.testing_reset();
        // All steps fine.
        QVERIFY(win->run_shutdown_cleanup_tasks());
    }

    void memory_trace_refuses() {
        try {
            // Asks for the trace without having switched it on. The call has to throw and not
            // print an empty result, so reaching the next line fails the case.
            MainWin::print_top_memory_trace();
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("Memory trace not enabled"));
        }
    }

    // ---- theme ----

    void theme_change_end_to_end() {
        auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
        AppStarter starter(application);
        // Set by hand so that the detection goes through the process runner on every platform the
        // tests run on.
        starter.is_linux = true;
        QString theme = QStringLiteral("'Adwaita'");
        std::atomic<int> probes{0};
        QSemaphore gate(0);
        std::atomic<bool> hold{false};
        // Stands in for the external command that reports the desktop theme. It counts the
        // detections and can be held at the gate, which keeps one of them running for as long as
        // the case needs. The theme text is changed only while no detection runs.
        AppStarter::process_runner() = [&](const QString&, const QStringList&) {
            ++probes;
            if (hold) gate.acquire();
            return theme.toUtf8();
        };
        const QPalette start_palette = QApplication::palette();
        // The window needs the starter that detects and applies themes, while the one made in
        // init() has none.
        win.reset();
        make_window(&starter, false);

        // Light to dark.
        theme = QStringLiteral("'Adwaita-dark'");
        QEvent change(QEvent::PaletteChange);
        // Sent by hand, as Qt does when the desktop changes its colours. The handler only starts a
        // detection in a thread, so the result has to be waited for.
        QApplication::sendEvent(win.get(), &change);
        QVERIFY(win->dark_mode_change_thread);
        QVERIFY(!win->dark_mode_change_thread->parent());
        QCOMPARE(win->dark_mode_change_thread->main_frame, win.get());
        // The flag falls when the change is complete, so the values below can be read without
        // further waiting.
        QTRY_VERIFY(!win->_dark_mode_change_pending.load());
        QVERIFY(win->is_dark_mode.load());
        QVERIFY(app_status_glbl().is_dark_mode.load());
        QVERIFY(icons_glbl().is_dark_mode);
        QVERIFY(starter.dark_palette.has_value());
        QCOMPARE(QApplication::palette().color(QPalette::Window), starter.dark_palette->color(QPalette::Window));
        QVERIFY(application->styleSheet().contains(QStringLiteral("QToolTip")));
        // Applying a palette raises a palette change itself. The wait gives such an event time to
        // arrive, and the count of 1 shows that it did not lead to another detection and so to an
        // endless loop.
        QTest::qWait(100);
        QCOMPARE(probes.load(), 1);  // applying the palette started no second detection
        QVERIFY(!win->_dark_mode_change_pending.load());

        // Same mode: a detection, no change.
        QApplication::sendEvent(win.get(), &change);
        QTRY_VERIFY(!win->_dark_mode_change_pending.load());
        QCOMPARE(probes.load(), 2);
        QVERIFY(win->is_dark_mode.load());

        // Changes while one runs are dropped.
        hold = true;
        theme = QStringLiteral("'Adwaita'");
        QApplication::sendEvent(win.get(), &change);
        QTRY_COMPARE(probes.load(), 3);
        QApplication::sendEvent(win.get(), &change);
        QApplication::sendEvent(win.get(), &change);
        gate.release();
        // Cleared after the one permit was handed out, so later probes pass without waiting for a
        // gate that nobody opens again.
        hold = false;
        QTRY_VERIFY(!win->_dark_mode_change_pending.load());
        QTest::qWait(100);
        QCOMPARE(probes.load(), 3);
        QVERIFY(!win->is_dark_mode.load());
        QVERIFY(!app_status_glbl().is_dark_mode.load());
        QVERIFY(!icons_glbl().is_dark_mode);
        QVERIFY(application->styleSheet().isEmpty());

        // A failing probe counts as light; nothing to do when already light.
        AppStarter::process_runner() = [&](const QString&, const QStringList&) -> QByteArray {
            ++probes;
            throw std::runtime_error("no gsettings");
        };
        QApplication::sendEvent(win.get(), &change);
        QTRY_VERIFY(!win->_dark_mode_change_pending.load());
        QVERIFY(!win->is_dark_mode.load());
        // Done here and not left to cleanup(), because the starter and the variables the runner
        // refers to are local and gone by then.
        win.reset();  // waits for the thread
        // The palette belongs to the application and not to the window, so the later cases would
        // otherwise start with changed colours.
        QApplication::setPalette(start_palette);
    }

    void theme_change_without_start_up_object_changes_nothing() {
        // The window of init() has no starter, so there is nothing to ask for the theme. The event
        // must still be finished, with the pending flag down and the mode as it was.
        QEvent change(QEvent::PaletteChange);
        QApplication::sendEvent(win.get(), &change);
        QTRY_VERIFY(!win->_dark_mode_change_pending.load());
        QVERIFY(!win->is_dark_mode.load());
    }
};

VNT_TEST_MAIN(TestMainFrame)
#include "test_main_frame.moc"
