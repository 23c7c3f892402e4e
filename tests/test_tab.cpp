/*
 * Qt Test suite that builds small tabs inside a fixture main window and checks what they put into
 * its tool bar, menu bar and status bar. A test passes a callback that declares commands; init()
 * on the tab runs it, wires children to their parents and places the result, after which the test
 * reads the action table and the window back. Three process-wide things are shared between tests:
 * the log file, the debug flag and the desktop's URL handler. They are put back around each test,
 * and the log is read from a byte mark so that a test sees just its own lines. The fixture window
 * has to exist before a tab is built, because the tab parents its page and its entries to it.
 */
#include "tab_fixture.h"
#include "test_common.h"

#include "base/asset_bundle.h"
#include "base/status_bar.h"
#include "base/tab.h"
#include "base/thread_registry.h"
#include "base/vn_thread.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <thread>

// Qt Test keeps the cells of a data table as QVariant, so addColumn<TabState> and QFETCH(TabState,
// ...) compile only with this declaration in place.
Q_DECLARE_METATYPE(TabState)

namespace {

// A tab kind whose commands are declared by the test.
class TestTab : public Tab {
public:
    using Declare = std::function<void(TestTab&)>;

    // The constructor just stores the callback. It cannot run here, since a virtual call made
    // while the base class is being constructed does not reach the overrides of this class;
    // commands therefore appear only once init() has been called.
    TestTab(int id, const QString& name, Declare declare_ = {}, const QString& tool_tip = QString(),
            TabState state = TabState::READY)
        : Tab(id, name, tool_tip, state), declare(std::move(declare_)) {}

    // Declares the commands through create_action(). Lambdas given here often capture locals of
    // the test by reference, so those locals have to be alive when init() runs it.
    Declare declare;
    QStringList interrupted;  // slot names, in the order delete_() handed their jobs on

    void _create_widgets() override {}
    // An empty std::function throws std::bad_function_call when called, so a tab made without a
    // callback skips it and ends up with an empty action table.
    void _create_actions() override {
        if (declare) declare(*this);
    }
    // Accepts any arguments and does nothing, because opening content plays no part in these
    // tests.
    bool open(const std::optional<QVariantMap>&) override { return true; }

protected:
    // Notes the slot first and then forwards to the base class, so the job is still treated as
    // usual. A test can thus check both which slots were handed on, in which order, and whether
    // the job was really asked to stop.
    void _interrupt_job(const QString& slot_name, VNThread* job) override {
        interrupted << slot_name;
        Tab::_interrupt_job(slot_name, job);
    }
};

// Returns a tab whose commands are already wired and placed. If init() throws, the unique_ptr
// destroys the half-built tab and the exception goes on to the caller, so a test that wants to
// inspect the tab after a failure has to construct TestTab itself.
std::unique_ptr<TestTab> make_tab(int id, TestTab::Declare declare = {}, const QString& name = QStringLiteral("tab")) {
    auto tab = std::make_unique<TestTab>(id, name, std::move(declare));
    tab->init();
    return tab;
}

// Stands in for a handler wherever create_action() would refuse a command without one and the test
// does not care what it does.
const auto noop = [] {};

// The tool bar as names: object names, the text of unnamed drop-down entries, "|" for separators.
QStringList toolbar_layout(QToolBar* bar) {
    QStringList names;
    for (QAction* action : bar->actions()) {
        // Checked before the names, since a separator without an object name would otherwise be
        // listed as a "text:" entry.
        if (action->isSeparator())
            names << QStringLiteral("|");
        else if (!action->objectName().isEmpty())
            names << action->objectName();
        else
            names << QStringLiteral("text:") + action->text();
    }
    return names;
}

// Entries without text stay in the list as empty strings, so a list such as {"File", "", "Help"}
// also pins down the place of the nameless entry between the two menus.
QStringList menubar_titles(QMenuBar* bar) {
    QStringList titles;
    for (QAction* action : bar->actions()) titles << action->text();
    return titles;
}

// QAction::isVisible() reads the flag of the action itself, so this works while the window is not
// shown. Unlike toolbar_layout(), an unnamed drop-down entry comes out here as an empty string.
QStringList visible_toolbar_entries(QToolBar* bar) {
    QStringList names;
    for (QAction* action : bar->actions())
        if (action->isVisible()) names << (action->isSeparator() ? QStringLiteral("|") : action->objectName());
    return names;
}

// Clicks a button of the next visible message box, polling until one appears.
class BoxAnswerer : public QObject {
public:
    // Has to be created before the call that opens the box. That call does not return until the
    // box is answered, and the timer fires inside the event loop the box runs meanwhile.
    explicit BoxAnswerer(QMessageBox::StandardButton button_) : button(button_) {
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // Other windows, and boxes that exist but are not on screen, are passed over; the
                // timer keeps running and looks again at the next tick.
                if (!box || !box->isVisible()) continue;
                // Everything the test wants to know is copied out before the click, as the box
                // closes with it and may be gone when the test looks.
                box_text = box->text();
                box_title = box->windowTitle();
                // defaultButton() is null for a box without a default, which is recorded as
                // NoButton.
                default_button = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
                buttons = box->standardButtons();
                ++shown;
                // Nothing restarts the timer, so one instance answers a single box and shown ends
                // as 0 or 1. A second box would need a second answerer.
                timer.stop();
                // The box has to offer this button, because QMessageBox::button() returns null for
                // one it does not have.
                box->button(button)->click();
                return;
            }
        });
        // Polls every 20 ms, so a wait of 100 ms after a call leaves room for several looks at the
        // screen.
        timer.start(20);
    }
    // The button to press, fixed for the lifetime of the answerer.
    QMessageBox::StandardButton button;
    QTimer timer;
    // Number of boxes answered; 0 after the call under test means that no question was asked.
    int shown = 0;
    QString box_text;
    QString box_title;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QMessageBox::StandardButtons buttons;
};

// A job that stays busy until it is asked to stop, used to tell slots that get an interruption
// request from slots that are left alone.
class WaitingJob : public VNThread {
public:
    WaitingJob() : VNThread(nullptr) {}

protected:
    // Looks at the interruption flag about every 5 ms, so it ends soon after a request. The time
    // limit ends the thread even if no request comes, which keeps a failed test from leaving it
    // running for good.
    void _run() override {
        QElapsedTimer t;
        t.start();
        while (!isInterruptionRequested() && t.elapsed() < vnt_test::ms(10000)) QThread::msleep(5);
    }
};

// A job that ends as soon as it starts. After wait() it gives a slot that holds a thread object
// which is no longer running.
class QuickJob : public VNThread {
public:
    QuickJob() : VNThread(nullptr) {}

protected:
    void _run() override {}
};

}  // namespace

// Receives what the desktop would have opened, for as long as it lives.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The registration is global to the process and replaces the real opening of file URLs. Qt
    // calls the receiver by the method name "handle" through the meta-object, so that method has
    // to remain a slot with this exact name and a QUrl argument.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "handle"); }
    // Without this, QDesktopServices would keep pointing at a destroyed receiver when a later test
    // opens a file.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public Q_SLOTS:
    void handle(const QUrl& url) { urls << url; }
};

// Qt Test calls the private slots as tests, with init() before and cleanup() after each one, and
// again for each row of a table. A slot ending in _data fills the table for the slot of the same
// name. A failing QVERIFY or QCOMPARE returns from the test function at once, so anything global
// is restored in cleanup() and not at the end of a test.
class TestTabFramework : public QObject {
    Q_OBJECT

    std::unique_ptr<TabFixtureWindow> fx;
    // Holds the log and the files that tests write, and is removed together with this object. It
    // outlives single tests, so files written by earlier rows are still there in later ones.
    QTemporaryDir m_dir;
    QString m_log_path;
    // Byte offset in the log file where the current test begins.
    qint64 m_log_mark = 0;

    // The flush comes first. Lines still held in a buffer would otherwise reach the file after its
    // size was taken and be counted as output of the current test. With 1200 bytes on disk,
    // log_since_mark() starts reading at byte 1200.
    void mark_log() {
        vantoracore::log_manager_glbl().flush();
        m_log_mark = QFileInfo(m_log_path).size();
    }
    // Does not move the mark, so a second call returns the same lines again plus whatever was
    // added since. A log that cannot be opened reads as empty.
    QString log_since_mark() {
        vantoracore::log_manager_glbl().flush();
        QFile f(m_log_path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(m_log_mark);
        return QString::fromUtf8(f.readAll());
    }
    // Writes into the shared temporary folder and returns the full path, or an empty string if the
    // file cannot be opened, which the caller can check. An existing file of that name is
    // replaced, as happens with "data.csv", which several rows use.
    QString write_file(const QString& name, const QByteArray& data = "x", bool executable = false) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(data);
        f.close();
        // Adds the owner's execute bit to the permissions the file already has, so that it stays
        // readable and writable.
        if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner);
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        // Icon paths such as ":/rc/img/toolbar/filter.png" resolve only after the resources have
        // been registered, and several tests check that icons are not null.
        qInitResources();
        QVERIFY(m_dir.isValid());
        m_log_path = m_dir.filePath(QStringLiteral("vantora.log"));
        // Sends the log to a file, which mark_log() and log_since_mark() depend on. The temporary
        // folder has to be valid before this, hence the check above.
        vantoracore::log_manager_glbl().configure(m_log_path, false);
    }

    // The debug flag is reset before the window is built, and the log is marked last, so that
    // lines written while the fixture starts up do not count against tests that expect an empty
    // log.
    void init() {
        vantoracore::CoreDef::set_debug(false);
        fx = std::make_unique<TabFixtureWindow>();
        mark_log();
    }

    // Also runs after a failed test, which may have returned with debug on or with a URL handler
    // still set. The tabs are locals of the test functions and so are already destroyed when the
    // window goes.
    void cleanup() {
        vantoracore::CoreDef::set_debug(false);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        fx.reset();
    }

    // ---- identity, state, lifecycle ----

    void defaults_after_construction() {
        // Taken before the tab exists. The later comparison shows that building a tab parents its
        // widget to the holder without adding a page to it.
        const int pages = fx->win->tab_holder->count();
        auto tab = make_tab(12, [](TestTab& t) {
            t.create_action(QStringLiteral("run"), {.text = QStringLiteral("Run"), .on_action = noop});
            t.create_action(QStringLiteral("cell_popup"), {.location = QStringLiteral("popup")});
        });
        QCOMPARE(tab->state(), TabState::READY);
        QVERIFY(tab->ready());
        QCOMPARE(tab->tool_tip, QString());
        // The answer is an optional: a new tab has no value at all, which is different from false.
        QVERIFY(!tab->has_focus().has_value());
        QVERIFY(tab->is_hidden_tab);
        QCOMPARE(tab->tab_name(), QStringLiteral("tab"));
        QCOMPARE(tab->tab_widget->objectName(), QStringLiteral("tabwidget_12"));
        QCOMPARE(tab->tab_widget->parent(), fx->win->tab_holder);
        QCOMPARE(tab->tab_widget->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(fx->win->tab_holder->count(), pages);

        QAction* back = tab->back_toolbar_action;
        QCOMPARE(back->objectName(), QStringLiteral("action_tab_12__back"));
        QCOMPARE(back->text(), QStringLiteral("Back"));
        QCOMPARE(back->toolTip(), QStringLiteral("Return to main menu (Cmd + B)"));
        // In a Qt key sequence Ctrl means the Command key on macOS, which is the key the tool tip
        // names.
        QCOMPARE(back->shortcut(), QKeySequence(QStringLiteral("Ctrl+B")));
        QCOMPARE(back->parent(), fx->win->toolbar);
        // Back is placed in the tool bar from the start but stays hidden until
        // show_toolbar_sub_menu() is called.
        QVERIFY(!back->isVisible());
        QVERIFY(!back->icon().isNull());

        QCOMPARE(int(tab->tab_action_list.size()), 2);
        QCOMPARE(tab->tab_action_list[0]->name, QStringLiteral("run"));
        QCOMPARE(tab->tab_action_list[1]->name, QStringLiteral("cell_popup"));
        // The lookup returns a pointer to the record owned by tab_action_list, not a copy, so
        // changes made through it are changes to the table. An unknown name gives null.
        QCOMPARE(tab->_find_action(QStringLiteral("cell_popup")), tab->tab_action_list[1].get());
        QCOMPARE(tab->_find_action(QStringLiteral("nothing")), nullptr);

        QCOMPARE(tab->get_main_frame_actions_to_hide(),
                 QStringList({"copy", "save", "save_as", "rename", "export_data", "apply_steps"}));
        const auto [names, actions] = tab->get_tab_name_right_click_actions();
        // Both parts are unset optionals, which is not the same as two empty lists.
        QVERIFY(!names.has_value());
        QVERIFY(!actions.has_value());
        QVERIFY(!tab->icon().has_value());
        QVERIFY(!tab->has_changes());
    }

    void ready_writes_state_data() {
        QTest::addColumn<TabState>("from");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<TabState>("expected");
        // set_ready() does not look at the state it replaces: true gives READY even from DELETED,
        // and false gives PROCESSING even from ERROR. The rows start from different states to show
        // this.
        QTest::newRow("ready false") << TabState::READY << false << TabState::PROCESSING;
        QTest::newRow("ready true from DELETED") << TabState::DELETED << true << TabState::READY;
        QTest::newRow("ready true from LOADING") << TabState::LOADING << true << TabState::READY;
        QTest::newRow("ready false from ERROR") << TabState::ERROR << false << TabState::PROCESSING;
    }
    void ready_writes_state() {
        QFETCH(TabState, from);
        QFETCH(bool, ready);
        QFETCH(TabState, expected);
        auto tab = make_tab(3);
        tab->set_state(from);
        QCOMPARE(tab->state(), from);
        tab->set_ready(ready);
        QCOMPARE(tab->state(), expected);
        // Reading is narrower than writing, as ready() is true for READY alone; PROCESSING, which
        // set_ready(false) leaves behind, reads as not ready.
        QCOMPARE(tab->ready(), expected == TabState::READY);
    }

    void state_values_are_fixed() {
        // The numbers are part of the contract. A new enumerator put between READY and PROCESSING,
        // for example, would move PROCESSING from 3 to 4 and fail here, so new ones belong at the
        // end.
        QCOMPARE(int(TabState::UNKNOWN), 0);
        QCOMPARE(int(TabState::LOADING), 1);
        QCOMPARE(int(TabState::READY), 2);
        QCOMPARE(int(TabState::PROCESSING), 3);
        QCOMPARE(int(TabState::ERROR), 4);
        QCOMPARE(int(TabState::DELETED), 5);
    }

    void state_write_times_out_while_another_writer_holds_the_lock() {
        auto tab = make_tab(4);
        tab->set_state(TabState::LOADING);
        // Both flags cross threads and so are atomic. One tells the test that the lock is held,
        // the other tells the holder to let go.
        std::atomic<bool> locked{false};
        std::atomic<bool> release{false};
        std::thread holder([&] {
            tab->_state_lock.lock();
            // Set only after lock() has returned. The test waits for it, so set_ready() cannot
            // slip in before the lock is taken and succeed by accident.
            locked = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            tab->_state_lock.unlock();
        });
        while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QElapsedTimer t;
        t.start();
        bool timed_out = false;
        try {
            // Runs on the test thread while the other thread holds the lock, so the write has to
            // give up by itself with a TimeoutError.
            tab->set_ready(true);
        } catch (const vantoracore::TimeoutError& e) {
            timed_out = true;
            QCOMPARE(e.message(), QString());
        }
        // Release and join come before the check of timed_out: a failing QVERIFY returns at once,
        // and destroying a std::thread that can still be joined ends the whole process.
        release = true;
        holder.join();
        QVERIFY(timed_out);
        // A lower bound only. It shows that the write waited for the lock instead of failing at
        // once, while a slow machine may take longer without failing the test.
        QVERIFY(t.elapsed() >= 2900);
        QCOMPARE(tab->state(), TabState::LOADING);  // unchanged, and readable while locked
        // The timeout is reported by the exception alone and leaves nothing in the log.
        QCOMPARE(log_since_mark(), QString());
        tab->set_state(TabState::READY);  // free again
        QCOMPARE(tab->state(), TabState::READY);
    }

    void names_are_cleaned_only_through_the_accessor() {
        const QString raw = QStringLiteral("quarterly_sales_report_2023.csv");
        auto tab = std::make_unique<TestTab>(8, raw);
        tab->init();
        // The constructor stores the name as given, even a long one; shortening happens only when
        // the name is set later.
        QCOMPARE(tab->tab_name(), raw);
        tab->set_tab_name(raw);
        // The 31 characters become 20: the first 10 ("quarterly_"), two dots, and the last 8
        // ("2023.csv"), so the start and the file ending both remain readable.
        QCOMPARE(tab->tab_name(), QStringLiteral("quarterly_..2023.csv"));

        // Not a page of the holder: only the stored name changes.
        tab->update_tab_name(QStringLiteral("a/b"));
        // The slash is replaced in the stored name. The next check confirms that the widget is not
        // a page, so there was no title to change.
        QCOMPARE(tab->tab_name(), QStringLiteral("a_b"));
        QCOMPARE(fx->win->tab_holder->indexOf(tab->tab_widget), -1);

        // A page of the holder: the title gets the text as given, the stored name the cleaned one.
        fx->win->tab_holder->addTab(tab->tab_widget, QStringLiteral("old"));
        // One call with two different results: the page title keeps the slash, while tab_name()
        // returns the cleaned form.
        tab->update_tab_name(QStringLiteral("new/name"));
        QCOMPARE(fx->win->tab_holder->tabText(fx->win->tab_holder->indexOf(tab->tab_widget)), QStringLiteral("new/name"));
        QCOMPARE(tab->tab_name(), QStringLiteral("new_name"));
    }

    void gained_focus_shows_a_hidden_toolbar() {
        // QWidget::isVisible() is false as long as a parent window is hidden, so the window has to
        // be on screen before the tool bar can report that it is visible.
        fx->win->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx->win));
        auto tab = make_tab(2);
        fx->win->toolbar->hide();
        tab->gained_focus();
        QVERIFY(fx->win->toolbar->isVisible());
        // Called again with the tool bar already visible, to show that gaining focus makes it
        // visible and does not toggle it.
        tab->gained_focus();
        QVERIFY(fx->win->toolbar->isVisible());
    }

    // ---- the action table ----

    void object_names_data() {
        // Names are built in a chain. A popup entry, made when the command has a menu or popup
        // parent, is "popup_" + "action_tab_7_both__filter_column". The popup menu is the
        // location, "_", that name and "_popup". The tool bar entry puts the location and "_" in
        // front once more, which explains the repeated "both_both_". An empty cell means that the
        // object is not created.
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("menu_parent");
        QTest::addColumn<QString>("popup_parent");
        QTest::addColumn<bool>("handler");
        QTest::addColumn<QString>("popup_action");
        QTest::addColumn<QString>("popup_menu");
        QTest::addColumn<QString>("toolbar_action");
        QTest::addColumn<QString>("main_menu");
        // Parents are declared by the test around each row; the names only matter here.
        QTest::newRow("both with menu parent")
            << "both" << "menu" << "" << true << "popup_action_tab_7_both__filter_column"
            << "both_popup_action_tab_7_both__filter_column_popup"
            << "both_both_popup_action_tab_7_both__filter_column_popup" << "";
        // Without a parent there is no popup entry, so the menu name is built on
        // "action_tab_7_both__filter_column" directly and lacks the inner "popup_". In return the
        // command gets a top-level menu of its own in the menu bar.
        QTest::newRow("both without parents")
            << "both" << "" << "" << true << "" << "both_action_tab_7_both__filter_column_popup"
            << "both_both_action_tab_7_both__filter_column_popup" << "main_menu_tab_7__filter_column";
        // The location appears three times in the tool bar name: twice as a prefix and once inside
        // the action name. This location gives no menu in the menu bar.
        QTest::newRow("toolbar") << "toolbar" << "" << "" << true << "" << "toolbar_action_tab_7_toolbar__filter_column_popup"
                                 << "toolbar_toolbar_action_tab_7_toolbar__filter_column_popup" << "";
        QTest::newRow("main_menu without handler")
            << "main_menu" << "" << "" << false << "" << "main_menu_action_tab_7_main_menu__filter_column_popup" << ""
            << "main_menu_tab_7__filter_column";
        // With a menu parent the command becomes an entry of that menu, so its own top-level menu
        // disappears and a popup entry takes its place.
        QTest::newRow("main_menu with menu parent")
            << "main_menu" << "menu" << "" << true << "popup_action_tab_7_main_menu__filter_column"
            << "main_menu_popup_action_tab_7_main_menu__filter_column_popup" << "" << "";
        QTest::newRow("popup without parents") << "popup" << "" << "" << false << ""
                                               << "popup_action_tab_7_popup__filter_column_popup" << "" << "";
        // A popup parent produces a popup entry just as a menu parent does.
        QTest::newRow("popup with popup parent")
            << "popup" << "" << "cell_popup" << true << "popup_action_tab_7_popup__filter_column"
            << "popup_popup_action_tab_7_popup__filter_column_popup" << "" << "";
    }
    void object_names() {
        QFETCH(QString, location);
        QFETCH(QString, menu_parent);
        QFETCH(QString, popup_parent);
        QFETCH(bool, handler);
        QFETCH(QString, popup_action);
        QFETCH(QString, popup_menu);
        QFETCH(QString, toolbar_action);
        QFETCH(QString, main_menu);
        const QIcon icon(QStringLiteral(":/rc/img/toolbar/filter.png"));
        // Both possible parents are declared in every row, so whichever name the row uses can be
        // resolved. The columns only decide which options filter_column itself gets.
        auto tab = make_tab(7, [&](TestTab& t) {
            t.create_action(QStringLiteral("menu"), {.text = QStringLiteral("Menu"), .location = QStringLiteral("main_menu")});
            t.create_action(QStringLiteral("cell_popup"), {.location = QStringLiteral("popup")});
            ActionOpts opts{.text = QStringLiteral("Filter"), .icon = icon, .location = location,
                            .tooltip = QStringLiteral("Filter rows"), .shortcut = QStringLiteral("Ctrl+F")};
            // An empty cell leaves the option unset. An empty parent name would be a different
            // case from having no parent.
            if (handler) opts.on_action = noop;
            if (!menu_parent.isEmpty()) opts.menu_parent_name = menu_parent;
            if (!popup_parent.isEmpty()) opts.popup_parent_name = popup_parent;
            t.create_action(QStringLiteral("filter_column"), opts);
        });
        TabAction* a = tab->_find_action(QStringLiteral("filter_column"));
        QVERIFY(a);
        // An object that was not created compares as an empty string, so one comparison covers
        // both its absence and its name.
        QCOMPARE(a->popup_action ? a->popup_action->objectName() : QString(), popup_action);
        // Every location yields a popup menu, even for commands that put nothing into it.
        QVERIFY(a->popup_menu);
        QCOMPARE(a->popup_menu->objectName(), popup_menu);
        // A QMenu's title is the text of its menuAction(). Where that action also serves as the
        // tool bar entry, the title has to be the command's text; otherwise the menu carries its
        // object name as title.
        QCOMPARE(a->popup_menu->title(), a->toolbar_action && a->toolbar_action == a->popup_menu->menuAction()
                                             ? QStringLiteral("Filter") : popup_menu);
        QVERIFY(a->popup_menu->toolTipsVisible());
        QCOMPARE(a->toolbar_action ? a->toolbar_action->objectName() : QString(), toolbar_action);
        QCOMPARE(a->main_menu ? a->main_menu->objectName() : QString(), main_menu);
        if (a->main_menu) {
            QCOMPARE(a->main_menu->title(), QStringLiteral("Filter"));
            // The icon goes to the entries; the top-level menu is created without one although the
            // command has it.
            QVERIFY(a->main_menu->icon().isNull());
            QCOMPARE(a->main_menu->parent(), fx->win->menubar);
        }
        // Every name carries "__" and the command name.
        for (const QString& n : {popup_action, popup_menu, toolbar_action, main_menu})
            if (!n.isEmpty()) QVERIFY(n.contains(QStringLiteral("__filter_column")));

        // Shortcuts only on the popup entry; icon and tool tip on both entries.
        if (a->toolbar_action) {
            // Qt treats a key that two active actions share as ambiguous and triggers neither, so
            // putting it on both entries of a command would stop it from working.
            QVERIFY(a->toolbar_action->shortcut().isEmpty());
            QCOMPARE(a->toolbar_action->toolTip(), QStringLiteral("Filter rows"));
            QCOMPARE(a->toolbar_action->text(), QStringLiteral("Filter"));
            QVERIFY(!a->toolbar_action->icon().isNull());
        }
        if (a->popup_action) {
            QCOMPARE(a->popup_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
            QCOMPARE(a->popup_action->text(), QStringLiteral("Filter"));
            QVERIFY(!a->popup_action->icon().isNull());
        }

        // Qt parents by location.
        QObject* expected_parent = location == "toolbar"     ? static_cast<QObject*>(fx->win->toolbar)
                                   : location == "main_menu" ? static_cast<QObject*>(fx->win->menubar)
                                                             : static_cast<QObject*>(fx->win);
        // Both entries share one parent chosen by location, and "both" and "popup" fall through to
        // the window. The popup menu is the exception, as it belongs to the window whatever the
        // location.
        if (a->popup_action) QCOMPARE(a->popup_action->parent(), expected_parent);
        if (a->toolbar_action) QCOMPARE(a->toolbar_action->parent(), expected_parent);
        QCOMPARE(a->popup_menu->parent(), fx->win);
    }

    void handlers_run_from_every_entry() {
        int runs = 0;
        auto tab = make_tab(9, [&](TestTab& t) {
            t.create_action(QStringLiteral("menu"), {.text = QStringLiteral("Menu"), .location = QStringLiteral("main_menu")});
            // With the default location and a menu parent this command has two entries, one in the
            // tool bar and one in Menu. Triggering both has to count 2 runs of the one handler.
            t.create_action(QStringLiteral("go"), {.text = QStringLiteral("Go"), .on_action = [&] { ++runs; },
                                                   .menu_parent_name = QStringLiteral("menu")});
            t.create_action(QStringLiteral("boom"), {.text = QStringLiteral("Boom"), .on_action = [] {
                                                         throw std::runtime_error("handler failed");
                                                     }});
        });
        TabAction* go = tab->_find_action(QStringLiteral("go"));
        go->toolbar_action->trigger();
        go->popup_action->trigger();
        QCOMPARE(runs, 2);
        // A failing handler is reported, never passed into Qt.
        tab->_find_action(QStringLiteral("boom"))->toolbar_action->trigger();
        // The text of the exception has to reach the log, as that is the only trace a failing
        // handler leaves here.
        QVERIFY(log_since_mark().contains(QStringLiteral("handler failed")));
    }

    void create_action_refusals_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("menu_parent");
        QTest::addColumn<QString>("popup_parent");
        QTest::addColumn<bool>("refused");
        // A command may go without a handler only if it is a mere container: a main_menu command
        // with no menu parent, or a popup command with no popup parent. Any command a user could
        // click needs one.
        QTest::newRow("both") << "both" << "" << "" << true;
        QTest::newRow("toolbar") << "toolbar" << "" << "" << true;
        // The parents "m" and "p" do not exist in the tab. The refusal still comes, since
        // create_action() looks at whether a parent was named and not at whether it can be found.
        QTest::newRow("main_menu with parent") << "main_menu" << "m" << "" << true;
        QTest::newRow("popup with parent") << "popup" << "" << "p" << true;
        QTest::newRow("main_menu") << "main_menu" << "" << "" << false;
        QTest::newRow("popup") << "popup" << "" << "" << false;
    }
    void create_action_refusals() {
        QFETCH(QString, location);
        QFETCH(QString, menu_parent);
        QFETCH(QString, popup_parent);
        QFETCH(bool, refused);
        // Built without commands, so the single create_action() below is responsible for whatever
        // ends up in the table.
        auto tab = make_tab(10);
        ActionOpts opts{.location = location};
        if (!menu_parent.isEmpty()) opts.menu_parent_name = menu_parent;
        if (!popup_parent.isEmpty()) opts.popup_parent_name = popup_parent;
        QString message;
        try {
            tab->create_action(QStringLiteral("x"), opts);
        } catch (const TabAssertionError& e) {
            message = QString::fromStdString(e.what());
        }
        if (refused) {
            QCOMPARE(message, QStringLiteral("No event handler provided for action. Only main menu and parent popup "
                                             "actions with no parents can have no event handler"));
            // The check comes before the record is stored, so a refused command leaves nothing
            // half made behind.
            QVERIFY(tab->tab_action_list.empty());
        } else {
            QCOMPARE(message, QString());
            QCOMPARE(int(tab->tab_action_list.size()), 1);
        }
        // A popup command without parents has only its own menu.
        if (!refused && location == "popup") {
            TabAction* a = tab->tab_action_list[0].get();
            QVERIFY(!a->popup_action && !a->toolbar_action && !a->main_menu && a->popup_menu);
        }
    }

    void unknown_location_is_refused() {
        auto tab = make_tab(11);
        bool thrown = false;
        try {
            // A handler is passed so that the refusal can only come from the location.
            tab->create_action(QStringLiteral("x"), {.on_action = noop, .location = QStringLiteral("sidebar")});
        } catch (const TabAssertionError& e) {
            thrown = true;
            // This refusal carries no text, unlike the one for a handler that was not given.
            QCOMPARE(QString::fromStdString(e.what()), QString());
        }
        QVERIFY(thrown);
        QVERIFY(tab->tab_action_list.empty());
    }

    // ---- placing in the main window ----

    void insert_and_remove_keep_the_order() {
        // Taken before the tab exists; remove_actions() has to bring both bars back to exactly
        // these lists.
        const QStringList before = toolbar_layout(fx->win->toolbar);
        const QStringList menus_before = menubar_titles(fx->win->menubar);
        QCOMPARE(menus_before, QStringList({"File", "", "Help"}));

        // The mix is chosen to separate the two bars: A, B and C belong in the tool bar, M, B and
        // N in the menu bar, and P in neither. C also names a tool bar parent and a menu parent,
        // of which only the first should have an effect.
        auto tab = make_tab(21, [](TestTab& t) {
            t.create_action(QStringLiteral("A"), {.text = QStringLiteral("A"), .on_action = noop,
                                                  .location = QStringLiteral("toolbar")});
            t.create_action(QStringLiteral("M"), {.text = QStringLiteral("M"), .location = QStringLiteral("main_menu")});
            t.create_action(QStringLiteral("B"), {.text = QStringLiteral("B"), .on_action = noop});  // both
            t.create_action(QStringLiteral("N"), {.text = QStringLiteral("N"), .location = QStringLiteral("main_menu")});
            t.create_action(QStringLiteral("C"), {.text = QStringLiteral("C"), .on_action = noop,
                                                  .location = QStringLiteral("toolbar"),
                                                  .menu_parent_name = QStringLiteral("M"),
                                                  .toolbar_parent_name = QStringLiteral("B")});
            t.create_action(QStringLiteral("P"), {.location = QStringLiteral("popup")});
        });
        // The tab's entries form one block just before action_placeholder_for_tabs: Back first,
        // then the commands in the order they were declared. C's name has an inner "popup_"
        // because its menu parent gives it a popup entry, while A and B have none.
        const QStringList expected_toolbar = {"open", "save_toolbar", "close", "|", "explore", "cloud", "|",
                                              "action_tab_21__back",
                                              "toolbar_toolbar_action_tab_21_toolbar__A_popup",
                                              "both_both_action_tab_21_both__B_popup",
                                              "toolbar_toolbar_popup_action_tab_21_toolbar__C_popup",
                                              "action_placeholder_for_tabs", "|", "settings", "help", "about"};
        // The tab's menus go in after File and before the nameless entry, again in declaration
        // order. B has one too, as a "both" command without a menu parent.
        const QStringList expected_menus = {"File", "M", "B", "N", "", "Help"};
        QCOMPARE(toolbar_layout(fx->win->toolbar), expected_toolbar);
        QCOMPARE(menubar_titles(fx->win->menubar), expected_menus);

        // The toolbar child is hidden and sits in its parent's drop-down; the toolbar parent is not a menu
        // parent of a "toolbar" command, so the main-menu parent receives nothing from it.
        TabAction* c = tab->_find_action(QStringLiteral("C"));
        // The entry is part of the tool bar's action list but hidden, which is why the layout
        // above lists it although a user reaches C through B's drop-down.
        QVERIFY(!c->toolbar_action->isVisible());
        QVERIFY(tab->_find_action(QStringLiteral("B"))->popup_menu->actions().contains(c->popup_action.data()));
        QVERIFY(!tab->_find_action(QStringLiteral("M"))->main_menu->actions().contains(c->popup_action.data()));

        // Disable and hide before a switch: kept across remove and insert.
        tab->set_action_enabled(QStringLiteral("A"), false);
        Tab::_change_action_visibility(tab->_find_action(QStringLiteral("B")), false);

        tab->remove_actions();
        QCOMPARE(toolbar_layout(fx->win->toolbar), before);
        QCOMPARE(menubar_titles(fx->win->menubar), menus_before);
        tab->remove_actions();  // nothing placed: nothing changes
        QCOMPARE(toolbar_layout(fx->win->toolbar), before);

        // Placing the entries again must use the same position and order and must not reset flags:
        // A stays disabled and B stays hidden, as they were set before the removal.
        tab->insert_actions();
        QCOMPARE(toolbar_layout(fx->win->toolbar), expected_toolbar);
        QCOMPARE(menubar_titles(fx->win->menubar), expected_menus);
        QVERIFY(!tab->_find_action(QStringLiteral("A"))->toolbar_action->isEnabled());
        QVERIFY(!tab->_find_action(QStringLiteral("B"))->toolbar_action->isVisible());
    }

    void tab_without_actions_places_only_back() {
        const QStringList before = toolbar_layout(fx->win->toolbar);
        const QStringList menus_before = menubar_titles(fx->win->menubar);
        auto tab = make_tab(22);
        QStringList expected = before;
        // Inserting at the index of the placeholder pushes it one place back, so Back is expected
        // directly in front of it. No menu is added.
        expected.insert(expected.indexOf(QStringLiteral("action_placeholder_for_tabs")), "action_tab_22__back");
        QCOMPARE(toolbar_layout(fx->win->toolbar), expected);
        QCOMPARE(menubar_titles(fx->win->menubar), menus_before);
        tab->remove_actions();
        QCOMPARE(toolbar_layout(fx->win->toolbar), before);
    }

    void separators_only_in_popup_menus() {
        // Two commands ask for a separator after them, copy in a popup menu and item in a main
        // menu. Only the first request has an effect.
        auto tab = make_tab(23, [](TestTab& t) {
            t.create_action(QStringLiteral("menu"), {.text = QStringLiteral("Menu"), .location = QStringLiteral("main_menu")});
            t.create_action(QStringLiteral("cell_popup"), {.location = QStringLiteral("popup")});
            t.create_action(QStringLiteral("copy"), {.text = QStringLiteral("Copy"), .on_action = noop,
                                                     .location = QStringLiteral("popup"),
                                                     .popup_parent_name = QStringLiteral("cell_popup"),
                                                     .add_seperator_after = true});
            t.create_action(QStringLiteral("paste"), {.text = QStringLiteral("Paste"), .on_action = noop,
                                                      .location = QStringLiteral("popup"),
                                                      .popup_parent_name = QStringLiteral("cell_popup")});
            t.create_action(QStringLiteral("item"), {.text = QStringLiteral("Item"), .on_action = noop,
                                                     .location = QStringLiteral("main_menu"),
                                                     .menu_parent_name = QStringLiteral("menu"),
                                                     .add_seperator_after = true});
        });
        const QList<QAction*> popup = tab->_find_action(QStringLiteral("cell_popup"))->popup_menu->actions();
        // Copy, the separator and paste make 3 entries.
        QCOMPARE(popup.size(), 3);
        QCOMPARE(popup[0], tab->_find_action(QStringLiteral("copy"))->popup_action.data());
        QVERIFY(popup[1]->isSeparator());
        QCOMPARE(popup[2], tab->_find_action(QStringLiteral("paste"))->popup_action.data());
        const QList<QAction*> menu = tab->_find_action(QStringLiteral("menu"))->main_menu->actions();
        // One entry only: the request made by item is ignored in a main menu.
        QCOMPARE(menu.size(), 1);
        QCOMPARE(menu[0], tab->_find_action(QStringLiteral("item"))->popup_action.data());
    }

    void first_qualifying_parent_receives_the_child() {
        // Names in the table need not be unique. With two records called "p", the search for a
        // parent stops at the first suitable one, so the child is attached once and not to both.
        auto tab = make_tab(24, [](TestTab& t) {
            t.create_action(QStringLiteral("p"), {.location = QStringLiteral("popup")});
            t.create_action(QStringLiteral("p"), {.location = QStringLiteral("popup")});
            t.create_action(QStringLiteral("kid"), {.text = QStringLiteral("Kid"), .on_action = noop,
                                                    .location = QStringLiteral("popup"),
                                                    .popup_parent_name = QStringLiteral("p")});
        });
        QCOMPARE(tab->tab_action_list[0]->popup_menu->actions().size(), 1);
        QCOMPARE(tab->tab_action_list[1]->popup_menu->actions().size(), 0);
    }

    void missing_parents_are_logged_data() {
        QTest::addColumn<QString>("parent_location");
        QTest::addColumn<QString>("child_location");
        QTest::addColumn<QString>("which_parent");
        QTest::addColumn<QString>("expected");
        // Having the right name is not enough: a menu parent has to own a menu in the menu bar,
        // and a command for the tool bar alone does not.
        QTest::newRow("menu child of a toolbar command")
            << "toolbar" << "main_menu" << "menu"
            << "Could not find parent main menu. parent_name: par. tab_action.name: kid";
        // A "both" command does have a popup menu, yet it is not accepted as a popup parent, so it
        // is the location that decides and not the presence of the menu.
        QTest::newRow("popup child of a both command")
            << "both" << "popup" << "popup" << "Could not find popup for parent popup menu. Parent: par";
        QTest::newRow("toolbar child of a popup command")
            << "popup" << "toolbar" << "toolbar" << "Could not find popup for parent toolbar menu. Parent: par";
        QTest::newRow("toolbar child of a main_menu command")
            << "main_menu" << "toolbar" << "toolbar" << "Could not find popup for parent toolbar menu. Parent: par";
        QTest::newRow("menu parent that does not exist")
            << "main_menu" << "main_menu" << "nowhere"
            << "Could not find parent main menu. parent_name: nowhere. tab_action.name: kid";
    }
    void missing_parents_are_logged() {
        QFETCH(QString, parent_location);
        QFETCH(QString, child_location);
        QFETCH(QString, which_parent);
        QFETCH(QString, expected);
        auto tab = make_tab(25, [&](TestTab& t) {
            ActionOpts parent{.text = QStringLiteral("Par"), .location = parent_location};
            // create_action() refuses these two locations without a handler, which would end the
            // test before the wiring is reached. The other locations may stand without one.
            if (parent_location == "toolbar" || parent_location == "both") parent.on_action = noop;
            t.create_action(QStringLiteral("par"), parent);
            ActionOpts kid{.text = QStringLiteral("Kid"), .on_action = noop, .location = child_location};
            if (which_parent == "menu") kid.menu_parent_name = QStringLiteral("par");
            if (which_parent == "nowhere") kid.menu_parent_name = QStringLiteral("nowhere");
            if (which_parent == "popup") kid.popup_parent_name = QStringLiteral("par");
            if (which_parent == "toolbar") {
                kid.toolbar_parent_name = QStringLiteral("par");
                // Gives the child its popup entry; a toolbar command places nothing by its menu parent.
                kid.menu_parent_name = QStringLiteral("elsewhere");
            }
            t.create_action(QStringLiteral("kid"), kid);
        });
        const QString log = log_since_mark();
        QVERIFY2(log.contains(expected), qPrintable(log));
        // Exactly one complaint per row. In the rows for a tool bar parent this also shows that
        // the unknown menu parent "elsewhere" is not reported, since a "toolbar" command is not
        // wired by it.
        QCOMPARE(log.count(QStringLiteral("Could not find")), 1);
        TabAction* par = tab->_find_action(QStringLiteral("par"));
        TabAction* kid = tab->_find_action(QStringLiteral("kid"));
        QVERIFY(!par->popup_menu->actions().contains(kid->popup_action.data()));
        if (par->main_menu) QVERIFY(!par->main_menu->actions().contains(kid->popup_action.data()));
        // A toolbar child whose parent is missing still gets its hidden entry placed.
        if (kid->toolbar_action) {
            QVERIFY(!kid->toolbar_action->isVisible());
            QVERIFY(fx->win->toolbar->actions().contains(kid->toolbar_action.data()));
        }
    }

    void toolbar_child_without_popup_entry_throws() {
        // Constructed directly and not through make_tab(), because the tab is inspected after
        // init() has thrown and make_tab() would already have destroyed it.
        auto tab = std::make_unique<TestTab>(26, QStringLiteral("t"), [](TestTab& t) {
            t.create_action(QStringLiteral("analyze"), {.text = QStringLiteral("Analyze"), .on_action = noop,
                                                        .add_drop_down_menu_to_toolbar = true});
            // The drop-down of a tool bar parent is filled with the popup entries of its children.
            // This command names neither a menu nor a popup parent, so it has no such entry to
            // offer.
            t.create_action(QStringLiteral("stats"), {.text = QStringLiteral("Stats"), .on_action = noop,
                                                      .toolbar_parent_name = QStringLiteral("analyze")});
        });
        QString message;
        try {
            tab->init();
        } catch (const TabAssertionError& e) {
            message = QString::fromStdString(e.what());
        }
        QCOMPARE(message, QStringLiteral("stats doesn't have popup_action"));
        // Nothing was placed: construction stopped in the wiring pass.
        QVERIFY(!fx->win->toolbar->actions().contains(tab->back_toolbar_action.data()));
    }

    void duplicate_shortcuts_logged_in_debug_only_data() {
        QTest::addColumn<bool>("debug");
        QTest::newRow("debug") << true;
        QTest::newRow("no debug") << false;
    }
    void duplicate_shortcuts_logged_in_debug_only() {
        QFETCH(bool, debug);
        // Has to be set before the tab is built, as the check for shared keys runs during its
        // construction.
        vantoracore::CoreDef::set_debug(debug);
        auto tab = make_tab(27, [](TestTab& t) {
            t.create_action(QStringLiteral("reload"), {.text = QStringLiteral("Reload"), .on_action = noop,
                                                       .shortcut = QStringLiteral("Ctrl+R")});
            t.create_action(QStringLiteral("run"), {.text = QStringLiteral("Run"), .on_action = noop,
                                                    .location = QStringLiteral("popup"),
                                                    .shortcut = QStringLiteral("Ctrl+R")});
            // These two share a key and also a name, and such a pair is not reported. The last
            // command has no key and takes no part.
            t.create_action(QStringLiteral("same"), {.text = QStringLiteral("S1"), .on_action = noop,
                                                     .shortcut = QStringLiteral("Ctrl+W")});
            t.create_action(QStringLiteral("same"), {.text = QStringLiteral("S2"), .on_action = noop,
                                                     .shortcut = QStringLiteral("Ctrl+W")});
            t.create_action(QStringLiteral("plain"), {.text = QStringLiteral("Plain"), .on_action = noop});
        });
        const QString log = log_since_mark();
        if (!debug) {
            QCOMPARE(log.count(QStringLiteral("share the same shortcut")), 0);
            return;
        }
        // Each command reports the other, so the one pair on Ctrl+R gives 2 lines, one in each
        // direction. The Ctrl+W pair adds none, otherwise the count would be higher.
        QCOMPARE(log.count(QStringLiteral("share the same shortcut")), 2);
        QVERIFY(log.contains(QStringLiteral("reload and run actions share the same shortcut Ctrl+R")));
        QVERIFY(log.contains(QStringLiteral("run and reload actions share the same shortcut Ctrl+R")));
        // Without a popup entry nothing gets the key, though it took part in the check.
        QVERIFY(tab->_find_action(QStringLiteral("reload"))->toolbar_action->shortcut().isEmpty());
    }

    // ---- sub-menus, visibility, enabling ----

    void sub_menu_and_back() {
        // The clicks and key presses below need a window that is really on screen.
        fx->win->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx->win));
        auto tab = make_tab(30, [](TestTab& t) {
            t.create_action(QStringLiteral("open_file"), {.text = QStringLiteral("Open file"), .on_action = noop});
            // Asking for a drop-down makes the tool bar entry the popup menu's own action. That
            // action has no object name, so it is listed as "text:Data Prep" below.
            t.create_action(QStringLiteral("data_prep"), {.text = QStringLiteral("Data Prep"), .on_action = noop,
                                                          .add_drop_down_menu_to_toolbar = true});
            for (const QString& n : {QStringLiteral("rename"), QStringLiteral("split"), QStringLiteral("merge")})
                t.create_action(n, {.text = n, .on_action = noop, .menu_parent_name = QStringLiteral("data_prep"),
                                    .toolbar_parent_name = QStringLiteral("data_prep")});
        });
        // The window's own entries as a user sees them. The placeholder is hidden and so left out,
        // which puts two separators side by side at indexes 6 and 7. The tab's entries belong
        // between them, which is why the expected lists below insert from index 7 on.
        const QStringList own = {"open", "save_toolbar", "close", "|", "explore", "cloud", "|", "|",
                                 "settings", "help", "about"};
        const QString top_a = QStringLiteral("both_both_action_tab_30_both__open_file_popup");
        const QString kid = QStringLiteral("both_both_popup_action_tab_30_both__%1_popup");
        TabAction* prep = tab->_find_action(QStringLiteral("data_prep"));
        QVERIFY(prep->toolbar_action == prep->popup_menu->menuAction());

        // The children sit in the drop-down and in the top-level menu as one entry each.
        QCOMPARE(prep->popup_menu->actions().size(), 3);
        // A QAction can sit in several widgets at once. Equal lists of pointers show that both
        // menus share the same three actions, so disabling or hiding one affects both places.
        QCOMPARE(prep->main_menu->actions(), prep->popup_menu->actions());

        // Top level after construction.
        QStringList top = own;
        top.insert(7, top_a);
        top.insert(8, QStringLiteral("text:Data Prep"));
        // Read anew at each call, so the same lambda serves for every step. Unlike
        // visible_toolbar_entries() it also gives unnamed entries a readable name.
        auto visible = [&] {
            QStringList v;
            for (QAction* a : fx->win->toolbar->actions()) {
                if (!a->isVisible()) continue;
                v << (a->isSeparator() ? QStringLiteral("|") : a->objectName().isEmpty() ? "text:" + a->text() : a->objectName());
            }
            return v;
        };
        QCOMPARE(visible(), top);

        // The sub-menu alone keeps the window's own entries.
        tab->show_toolbar_sub_menu(QStringLiteral("data_prep"));
        QStringList sub = own;
        // Back takes index 7 and the children 8 to 10 in declaration order; open_file and the Data
        // Prep entry itself are hidden.
        sub.insert(7, QStringLiteral("action_tab_30__back"));
        sub.insert(8, kid.arg("rename"));
        sub.insert(9, kid.arg("split"));
        sub.insert(10, kid.arg("merge"));
        QCOMPARE(visible(), sub);

        // Hiding the window's entries first leaves Back and the sub-commands alone in the whole tool bar.
        tab->set_main_frame_toolbar_action_visibility(false);
        tab->show_toolbar_sub_menu(QStringLiteral("data_prep"));
        QCOMPARE(visible(), QStringList({"action_tab_30__back", kid.arg("rename"), kid.arg("split"), kid.arg("merge")}));
        QVERIFY(!fx->action_placeholder_for_tabs->isVisible());

        // Back, clicked on its tool bar button, returns to the top level and the window's entries.
        QApplication::processEvents();
        QWidget* back_button = fx->win->toolbar->widgetForAction(tab->back_toolbar_action);
        QVERIFY(back_button);
        QTest::mouseClick(back_button, Qt::LeftButton);
        QCOMPARE(visible(), top);
        // Bringing back the window's entries must not reveal the placeholder, which only marks a
        // position and was hidden before.
        QVERIFY(!fx->action_placeholder_for_tabs->isVisible());

        // So does its key.
        tab->show_toolbar_sub_menu(QStringLiteral("data_prep"));
        QCOMPARE(visible(), sub);
        // Qt delivers window shortcuts only in an active window, so the test waits for activation
        // before sending the key.
        fx->win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fx->win));
        QTest::keyClick(fx->win, Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(visible(), top);

        // None shows every top-level entry with Back.
        tab->show_toolbar_sub_menu(std::nullopt);
        QStringList none_level = top;
        none_level.insert(7, QStringLiteral("action_tab_30__back"));
        QCOMPARE(visible(), none_level);

        // An unknown parent leaves only Back among the tab's entries.
        tab->show_toolbar_sub_menu(QStringLiteral("nothing"));
        QStringList only_back = own;
        only_back.insert(7, QStringLiteral("action_tab_30__back"));
        QCOMPARE(visible(), only_back);
        tab->back_toolbar_action->trigger();
        QCOMPARE(visible(), top);
    }

    void failing_reset_on_back_is_reported() {
        // Makes the step behind the Back action fail, to show that an exception from an override
        // is caught around the call and written to the log.
        struct BrokenReset : TestTab {
            using TestTab::TestTab;
            void reset_toolbar_actions() override { throw std::runtime_error("reset broke"); }
        };
        BrokenReset tab(31, QStringLiteral("t"));
        tab.init();
        tab.back_toolbar_action->trigger();  // must not reach Qt
        QVERIFY(log_since_mark().contains(QStringLiteral("reset broke")));
    }

    void enabling_with_ignore_list() {
        // The table is addressed by index below: 0 is the menu, 1 is A and 2 is B, both with a
        // tool bar and a popup entry, and 3 is a second B with a tool bar entry alone.
        auto tab = make_tab(32, [](TestTab& t) {
            t.create_action(QStringLiteral("menu"), {.text = QStringLiteral("Menu"), .location = QStringLiteral("main_menu")});
            t.create_action(QStringLiteral("A"), {.text = QStringLiteral("A"), .on_action = noop,
                                                  .menu_parent_name = QStringLiteral("menu")});
            t.create_action(QStringLiteral("B"), {.text = QStringLiteral("B"), .on_action = noop,
                                                  .menu_parent_name = QStringLiteral("menu")});
            t.create_action(QStringLiteral("B"), {.text = QStringLiteral("B2"), .on_action = noop,
                                                  .location = QStringLiteral("toolbar")});
        });
        // Lists the tool bar entry first and the popup entry second, leaving out those that do not
        // exist. A gives two values, the second B gives one.
        auto entries_enabled = [&](const TabAction& a) {
            QList<bool> states;
            if (a.toolbar_action) states << a.toolbar_action->isEnabled();
            if (a.popup_action) states << a.popup_action->isEnabled();
            return states;
        };
        tab->back_toolbar_action->setVisible(true);  // a hidden action always reads as disabled
        // The list names the commands to leave alone, so A keeps both entries enabled while both
        // records called B are switched off. Back is not in the action table and menus are not
        // entries, so neither is touched.
        tab->set_actions_enabled(false, QStringList{QStringLiteral("A")});
        QCOMPARE(entries_enabled(*tab->tab_action_list[1]), QList<bool>({true, true}));
        QCOMPARE(entries_enabled(*tab->tab_action_list[2]), QList<bool>({false, false}));
        QCOMPARE(entries_enabled(*tab->tab_action_list[3]), QList<bool>({false}));
        QVERIFY(tab->back_toolbar_action->isEnabled());
        QVERIFY(tab->tab_action_list[0]->main_menu->menuAction()->isEnabled());
        QVERIFY(tab->tab_action_list[0]->main_menu->isEnabled());

        // An empty ignore list and none at all, as in the later call, have the same effect: all
        // commands are switched.
        tab->set_actions_enabled(true, QStringList());
        for (const auto& a : tab->tab_action_list)
            for (bool on : entries_enabled(*a)) QVERIFY(on);
        tab->set_actions_enabled(false);
        QCOMPARE(entries_enabled(*tab->tab_action_list[1]), QList<bool>({false, false}));

        // Every record of the name, not only the first.
        tab->set_action_enabled(QStringLiteral("B"));
        QCOMPARE(entries_enabled(*tab->tab_action_list[2]), QList<bool>({true, true}));
        QCOMPARE(entries_enabled(*tab->tab_action_list[3]), QList<bool>({true}));
        tab->set_action_enabled(QStringLiteral("nothing"), false);  // silently nothing
        QCOMPARE(log_since_mark(), QString());
    }

    void change_action_icon_on_the_first_of_two() {
        const QIcon first(QStringLiteral(":/rc/img/toolbar/filter.png"));
        const QIcon second(QStringLiteral(":/rc/img/toolbar/sort.png"));
        const QIcon replacement(QStringLiteral(":/rc/img/toolbar/join.png"));
        // Null icons would make the comparisons below meaningless, so the resources are checked
        // first.
        QVERIFY(!first.isNull() && !second.isNull() && !replacement.isNull());
        auto tab = make_tab(33, [&](TestTab& t) {
            t.create_action(QStringLiteral("menu"), {.text = QStringLiteral("Menu"), .location = QStringLiteral("main_menu")});
            t.create_action(QStringLiteral("B"), {.text = QStringLiteral("B1"), .icon = first, .on_action = noop,
                                                  .menu_parent_name = QStringLiteral("menu")});
            t.create_action(QStringLiteral("B"), {.text = QStringLiteral("B2"), .icon = second, .on_action = noop});
            t.create_action(QStringLiteral("plain"), {.text = QStringLiteral("Plain"), .on_action = noop,
                                                      .menu_parent_name = QStringLiteral("menu")});
        });
        // Only the first record of the name is changed, in contrast to set_action_enabled(), which
        // reaches all of them.
        tab->change_action_icon(QStringLiteral("B"), replacement);
        TabAction* b1 = tab->tab_action_list[1].get();
        TabAction* b2 = tab->tab_action_list[2].get();
        // QIcon has no equality operator. Copies that share their data return the same cacheKey(),
        // so equal keys show that this very icon was handed on.
        QCOMPARE(b1->icon->cacheKey(), replacement.cacheKey());
        QCOMPARE(b1->toolbar_action->icon().cacheKey(), replacement.cacheKey());
        QCOMPARE(b1->popup_action->icon().cacheKey(), replacement.cacheKey());
        QCOMPARE(b2->icon->cacheKey(), second.cacheKey());
        QCOMPARE(b2->toolbar_action->icon().cacheKey(), second.cacheKey());

        // Created without an icon: the entries get it, the record keeps none.
        tab->change_action_icon(QStringLiteral("plain"), replacement);
        TabAction* plain = tab->_find_action(QStringLiteral("plain"));
        QVERIFY(!plain->icon.has_value());
        QCOMPARE(plain->toolbar_action->icon().cacheKey(), replacement.cacheKey());
        QCOMPARE(plain->popup_action->icon().cacheKey(), replacement.cacheKey());
    }

    void visibility_of_all_commands() {
        auto tab = make_tab(34, [](TestTab& t) {
            t.create_action(QStringLiteral("menu"), {.text = QStringLiteral("Menu"), .location = QStringLiteral("main_menu")});
            t.create_action(QStringLiteral("A"), {.text = QStringLiteral("A"), .on_action = noop,
                                                  .menu_parent_name = QStringLiteral("menu")});
        });
        TabAction* a = tab->_find_action(QStringLiteral("A"));
        // Reaches both entries of a command, in the tool bar and in the menu.
        tab->change_actions_visibility(false);
        QVERIFY(!a->toolbar_action->isVisible());
        QVERIFY(!a->popup_action->isVisible());
        QVERIFY(!tab->back_toolbar_action->isVisible());
        tab->change_actions_visibility(true);
        QVERIFY(a->toolbar_action->isVisible() && a->popup_action->isVisible());
        QVERIFY(!tab->back_toolbar_action->isVisible());  // never touched
        // A null record has to be tolerated, as _find_action() returns null for a name it does not
        // know and its result may be passed straight on.
        Tab::_change_action_visibility(nullptr, false);
    }

    // ---- deleting ----

    void delete_interrupts_in_name_order() {
        auto tab = make_tab(40, [](TestTab& t) {
            t.create_action(QStringLiteral("menu"), {.text = QStringLiteral("Menu"), .location = QStringLiteral("main_menu")});
            t.create_action(QStringLiteral("A"), {.text = QStringLiteral("A"), .on_action = noop,
                                                  .menu_parent_name = QStringLiteral("menu")});
            t.create_action(QStringLiteral("P"), {.location = QStringLiteral("popup")});
        });
        // Waiting for the end gives a slot with a valid but finished thread, a third case beside a
        // running job and an empty slot.
        auto finished = std::make_unique<QuickJob>();
        finished->start();
        QVERIFY(finished->wait(5000));
        auto running = std::make_unique<WaitingJob>();
        auto other = std::make_unique<WaitingJob>();
        running->start();
        other->start();
        QVERIFY(running->isRunning() && other->isRunning());

        // Filled out of order; "z_job" does not end with "thread" and is left alone.
        tab->thread_slots[QStringLiteral("c_thread")] = running.get();
        tab->thread_slots[QStringLiteral("z_job")] = other.get();
        tab->thread_slots[QStringLiteral("a_thread")] = nullptr;
        tab->thread_slots[QStringLiteral("b_thread")] = finished.get();

        // Works through the slots by name and not by the order they were filled in. The null
        // a_thread is skipped, b_thread and c_thread are handed on, and z_job is passed over
        // because of its name.
        tab->delete_();
        QCOMPARE(tab->interrupted, QStringList({"b_thread", "c_thread"}));
        QVERIFY(running->isInterruptionRequested());
        // A finished job is handed to _interrupt_job() like a running one, but no request is left
        // pending on it.
        QVERIFY(!finished->isInterruptionRequested());
        QVERIFY(!other->isInterruptionRequested());
        // A QThread must not be destroyed while it runs, as Qt then ends the process. The wait
        // also shows that the request really stops the job.
        QVERIFY(running->wait(5000));

        for (const auto& a : tab->tab_action_list) {
            if (a->toolbar_action) QVERIFY(!a->toolbar_action->isVisible());
            if (a->popup_action) QVERIFY(!a->popup_action->isVisible());
            if (a->main_menu) QVERIFY(!a->main_menu->isVisible());
            // No null check as above, since a popup menu exists for every record.
            QVERIFY(!a->popup_menu->isVisible());
        }
        // The Back action and the page stay as they were.
        QVERIFY(tab->back_toolbar_action);
        QVERIFY(tab->tab_widget);

        // delete_() left this job running, so the test has to stop it before its unique_ptr
        // destroys the thread.
        other->requestInterruption();
        QVERIFY(other->wait(5000));
    }

    void deleted_tab_placeholder() {
        fx->win->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx->win));
        auto live = make_tab(5, {}, QStringLiteral("Sales"));
        const int pages = fx->win->tab_holder->count();
        // Taken with the live tab still in place. The placeholder has the same id and must not
        // change what the user sees next to it.
        const QStringList visible_before = visible_toolbar_entries(fx->win->toolbar);

        // The name is put together by the caller; the placeholder stores it as it is.
        DeletedTab placeholder(5, live->tab_name() + QStringLiteral("_deleted"));
        placeholder.init();
        QCOMPARE(placeholder.tab_id, 5);
        QCOMPARE(placeholder.tab_name(), QStringLiteral("Sales_deleted"));
        QCOMPARE(placeholder.state(), TabState::DELETED);
        QVERIFY(!placeholder.ready());
        QVERIFY(placeholder.is_hidden_tab);
        QCOMPARE(placeholder.tool_tip, QString());
        QVERIFY(placeholder.tab_action_list.empty());
        QCOMPARE(fx->win->tab_holder->count(), pages);
        QCOMPARE(placeholder.tab_widget->objectName(), QStringLiteral("tabwidget_5"));
        QCOMPARE(placeholder.tab_widget->parent(), fx->win->tab_holder);
        // Even without commands the placeholder places its Back entry, hidden. That is why the
        // list of actions grows while the visible entries stay the same, and why remove_actions()
        // still has something to take out.
        QVERIFY(fx->win->toolbar->actions().contains(placeholder.back_toolbar_action.data()));
        QVERIFY(!placeholder.back_toolbar_action->isVisible());
        QCOMPARE(visible_toolbar_entries(fx->win->toolbar), visible_before);

        // Opening succeeds with and without arguments and has no visible effect.
        QVERIFY(placeholder.open());
        QVERIFY(placeholder.open(QVariantMap{{QStringLiteral("file_path"), QStringLiteral("x.csv")}}));
        placeholder.delete_();
        QCOMPARE(visible_toolbar_entries(fx->win->toolbar), visible_before);
        placeholder.remove_actions();
        QVERIFY(!fx->win->toolbar->actions().contains(placeholder.back_toolbar_action.data()));

        // The name is not cleaned: 20 characters become 28.
        DeletedTab long_name(6, QStringLiteral("abcdefghij..12345678") + QStringLiteral("_deleted"));
        long_name.init();
        QCOMPARE(long_name.tab_name().size(), 28);
    }

    // ---- notifications ----

    void notifications_pass_through() {
        auto tab = make_tab(50);
        tab->show_status_bar(QStringLiteral("Loaded"), 5000);
        QCOMPARE(fx->win->statusbar->currentMessage(), QStringLiteral("Loaded"));
        // A result without a message of its own: the text given as last argument is then shown
        // alone.
        vantoracore::OPResult empty_msg = vantoracore::OPResult::ok(QString());
        tab->show_status_bar_op_result(empty_msg, std::nullopt, QStringLiteral("Intro"));
        QCOMPARE(fx->win->statusbar->currentMessage(), QStringLiteral("Intro"));
        // An unset result is ignored, so the message already on the status bar stays.
        tab->notify_op_result(std::nullopt);  // nothing, no error
        QCOMPARE(fx->win->statusbar->currentMessage(), QStringLiteral("Intro"));
        tab->notify_op_result(vantoracore::OPResult::ok(QStringLiteral("Done")));
        QCOMPARE(fx->win->statusbar->currentMessage(), QStringLiteral("Done"));
    }

    // ---- opening local files ----

    void open_local_file_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("ask");
        // The button to press, as an int for the table. It is 0 and unused in rows where no
        // question is asked.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("expected");  // "hub", "handler", "folder", "nothing"
        // Files the application can read itself go to its own signal and not to the desktop.
        QTest::newRow("application file, no question") << "data.csv" << false << false << 0 << "hub";
        QTest::newRow("application file, yes") << "data.csv" << false << true << int(QMessageBox::Yes) << "hub";
        // With No as the answer the file goes nowhere, neither to the signal nor to the desktop.
        QTest::newRow("application file, no") << "data.csv" << false << true << int(QMessageBox::No) << "nothing";
        QTest::newRow("worksheet file") << "book.vnt" << false << false << 0 << "hub";
        // A document of a foreign type is passed to the desktop, which chooses the program for it.
        QTest::newRow("other file") << "notes.pdf" << false << false << 0 << "handler";
        QTest::newRow("other file, yes") << "notes.pdf" << false << true << int(QMessageBox::Yes) << "handler";
        // A file the system might run when opened is not handed over. Its folder is opened
        // instead, and the status bar says so.
        QTest::newRow("script by name") << "setup.sh" << false << false << 0 << "folder";
        // The ending is compared without regard to case, as upper-case names have to be caught as
        // well.
        QTest::newRow("installer by name") << "setup.MSI" << false << false << 0 << "folder";
        QTest::newRow("launcher by name") << "app.desktop" << false << false << 0 << "folder";
        QTest::newRow("Windows script") << "deploy.PS1" << false << false << 0 << "folder";
        QTest::newRow("Windows shortcut") << "report.lnk" << false << false << 0 << "folder";
        QTest::newRow("Windows click-once") << "tool.appref-ms" << false << false << 0 << "folder";
        QTest::newRow("macOS script") << "start.command" << false << false << 0 << "folder";
        QTest::newRow("macOS installer") << "Setup.pkg" << false << false << 0 << "folder";
        // An ending that merely resembles that of a program does not count, so this one is treated
        // as a document.
        QTest::newRow("look-alike name") << "notes.apps" << false << false << 0 << "handler";
        // The name has no ending, so here the execute permission alone decides.
        QTest::newRow("executable bit") << "tool" << true << false << 0 << "folder";
    }
    void open_local_file() {
        QFETCH(QString, name);
        QFETCH(bool, executable);
        QFETCH(bool, ask);
        QFETCH(int, answer);
        QFETCH(QString, expected);
        fx->win->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx->win));
        // The file has to exist on disk, because open_local_file() ignores paths that are not
        // there.
        const QString path = write_file(name, "a,b\n1,2\n", executable);
        QVERIFY(!path.isEmpty());

        UrlCatcher catcher;
        QObject context;
        QStringList opened;
        // The callback writes to locals of this test, so it is connected with a local context
        // object and not left attached to the global signals.
        app_status_glbl().signals->connect_to_on_open_sheet_pane(
            &context, [&](const QString& p, const QString& tab_name, bool del) {
                opened << p;
                // The application's own route passes no tab name, and false as the last argument.
                QCOMPARE(tab_name, QString());
                QVERIFY(!del);
            });

        auto tab = make_tab(60);
        std::unique_ptr<BoxAnswerer> answerer;
        // Created before the call and only in rows with a question, since the call blocks until
        // the box has been answered.
        if (ask) answerer = std::make_unique<BoxAnswerer>(QMessageBox::StandardButton(answer));
        tab->open_local_file(path, ask);

        if (ask) {
            QCOMPARE(answerer->shown, 1);
            QCOMPARE(answerer->box_title, QStringLiteral("Open File?"));
            QCOMPARE(answerer->box_text, QStringLiteral("Would you like to open the below file?\n\n") + path);
            QCOMPARE(answerer->buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
            QCOMPARE(answerer->default_button, QMessageBox::Yes);
        }
        // In each branch the other routes are checked to be empty as well, so a file that went two
        // ways would fail.
        if (expected == "hub") {
            QCOMPARE(opened, QStringList({path}));
            QVERIFY(catcher.urls.isEmpty());
        } else if (expected == "handler") {
            QVERIFY(opened.isEmpty());
            QCOMPARE(catcher.urls.size(), 1);
            QCOMPARE(catcher.urls[0].toLocalFile(), QFileInfo(path).absoluteFilePath());
        } else if (expected == "folder") {
            QVERIFY(opened.isEmpty());
            QCOMPARE(catcher.urls.size(), 1);
            // absolutePath() is the folder containing the file: for a setup.sh in the temporary
            // folder the URL has to name that folder and not the script.
            QCOMPARE(catcher.urls[0].toLocalFile(), QFileInfo(path).absolutePath());
            QVERIFY(fx->win->statusbar->currentMessage().startsWith(name + QStringLiteral(" was not opened")));
        } else {
            QVERIFY(opened.isEmpty());
            QVERIFY(catcher.urls.isEmpty());
        }
        // None of the routes, including a refusal and the answer No, is treated as a problem worth
        // a log line.
        QCOMPARE(log_since_mark(), QString());
    }

    void open_local_file_ignores_folders_and_missing_paths() {
        UrlCatcher catcher;
        QObject context;
        int opened = 0;
        app_status_glbl().signals->connect_to_on_open_sheet_pane(&context,
                                                                 [&](const QString&, const QString&, bool) { ++opened; });
        auto tab = make_tab(61);
        // A folder whose name ends like a data file shows that the ending alone is not enough to
        // have a path opened.
        QDir(m_dir.path()).mkpath(QStringLiteral("folder.csv"));
        // Would press Yes if a question came up, so that a wrongly accepted path would go on to be
        // opened and be noticed below.
        BoxAnswerer answerer(QMessageBox::Yes);
        tab->open_local_file(m_dir.filePath(QStringLiteral("folder.csv")), true);
        tab->open_local_file(m_dir.filePath(QStringLiteral("missing.pdf")), true);
        // Gives a box that appears late time to be found: the answerer looks every 20 ms, so 100
        // ms allows for several looks.
        QTest::qWait(100);
        QCOMPARE(answerer.shown, 0);
        QCOMPARE(opened, 0);
        QVERIFY(catcher.urls.isEmpty());
        QCOMPARE(log_since_mark(), QString());
    }

    void failed_hand_over_logs_one_warning() {
        // No handler: the offscreen platform refuses to open anything.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        const QString path = write_file(QStringLiteral("report.pdf"));
        auto tab = make_tab(62);
        tab->open_local_file(path, false);
        const QString log = log_since_mark();
        // One failure has to give one line, even though that line carries both the path and the
        // details of the failure.
        QCOMPARE(log.count(QStringLiteral("Issue opening ")), 1);
        QVERIFY2(log.contains(QStringLiteral("Issue opening ") + path + QStringLiteral(" with OS")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("warn")));
        QVERIFY(log.contains(QStringLiteral("Could not open")));  // the failure's details
    }
};

// Two classes in this .cpp file use Q_OBJECT, so the code that moc generates for them has to be
// included below their definitions; without it the test does not link.
VNT_TEST_MAIN(TestTabFramework)
#include "test_tab.moc"
