// The tab deck with fake tab kinds: ids and the limit, naming, switching, closing, singletons, worksheet,
// code and chart tabs, the explorer's answer, documentation and page tabs, replacement, commands, settings,
// tutorial, file transfers, tabs without their kind's hooks, a kind without a creator and the release of a
// tab's resources.
#include "answer_next.h"
#include "test_common.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "base/status_bar.h"
#include "base/tab.h"
#include "base/uncaught.h"
#include "explorer/explore_task.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"

#include "vantoracore/core_def.h"
#include "vantoracore/log.h"
#include "vantoracore/worksheet.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <set>
#include <thread>
#include <type_traits>

using vantoracore::DataFrame;

namespace {

// Shared by the fake tabs and filled as "hook:id", for example "lost:3". An entry is written
// before the hook does its work, so a hook that throws still leaves its trace. make_window()
// empties the list after the explorer tab is built, and tests clear it again just before the step
// whose order they compare.
QStringList g_events;             // hooks of fake tabs, in call order
// Read once, in the FakeTab constructor. A kind must be inserted before its tab is requested, and
// a tab that already exists keeps the answer it was built with even if the set changes later.
std::set<TabKind> g_fail_open;    // kinds whose open reports failure
// Looked up on each creator call rather than at registration, so a test can insert a kind halfway
// through and only later requests for it fail.
std::set<TabKind> g_throw_create; // kinds whose creator throws
// Separates two error routes: an error that escapes a hub request ends up here, while a message
// the deck shows itself is seen by BoxAnswerer. Tests check this list for emptiness to prove that
// the deck handled a failure on its own.
QStringList g_hook_boxes;         // messages the uncaught-error hook showed
// Read when open() runs, not when the tab is built. init() puts it back to false before each test.
bool g_no_browser = false;        // web page and documentation tabs find no embedded browser
bool g_throw_release = false;     // release_resources of fake tabs throws

QString id_text(const Tab* tab) { return QString::number(tab->tab_id); }

// Records what the deck does to a tab and lets a test choose the tab's answers through plain
// public fields. It serves directly for the kinds that need no extra interface; the subclasses
// below add the hook interface of worksheet, code, workers and explorer tabs. The whole TabSpec is
// kept, so a test can check what a request passed on to the creator.
class FakeTab : public Tab {
public:
    // A spec without a state gives a READY tab. Tests look at spec.state separately, because the
    // tab's own state no longer tells whether the deck asked for READY or left the choice open.
    FakeTab(TabKind kind_, const TabSpec& spec_)
        : Tab(spec_.tab_id, spec_.tab_name, spec_.tool_tip, spec_.state.value_or(TabState::READY)),
          kind(kind_),
          spec(spec_) {
        // Taken in the constructor so that it names the thread that built the tab, whichever
        // thread looks at the field afterwards.
        created_on = QThread::currentThread();
        open_result = !g_fail_open.count(kind);
    }
    TabKind kind;
    TabSpec spec;
    QThread* created_on = nullptr;
    bool open_result = true;
    bool changes = false;
    bool fail_gained_focus = false;
    // While unset, the base class answers. An empty list set here is a different thing: it means
    // that the tab asks for nothing to be hidden.
    std::optional<QStringList> hide_list;
    // Empty in two cases: open() was never called, or it was called without a dictionary. A test
    // that needs to tell them apart looks at open_calls as well.
    std::optional<QVariantMap> opened_with;
    int open_calls = 0, copy_calls = 0, paste_calls = 0, save_calls = 0;
    QString last_save_mode;
    bool deleted = false;

    void _create_widgets() override {}
    void _create_actions() override {}
    // Counts the call and keeps the dictionary before deciding anything, so failed opens are
    // recorded too. The browser cases come before open_result: a web page with an empty address
    // succeeds even when its kind is in g_fail_open.
    bool open(const std::optional<QVariantMap>& open_dict) override {
        ++open_calls;
        opened_with = open_dict;
        // As the web page kinds do: no address opens at once; without an embedded browser the address goes
        // to the system browser and the tab is not kept.
        if (kind == TabKind::WEB_PAGE && spec.web_url.isEmpty()) return true;
        // Returning false tells the deck to drop the tab, although the address was handed to the
        // desktop. Tests see that address because they install a URL handler for https before they
        // make the request.
        if ((kind == TabKind::WEB_PAGE || kind == TabKind::HELP) && g_no_browser) {
            QDesktopServices::openUrl(QUrl(kind == TabKind::HELP ? QStringLiteral("https://docs.vantora.invalid/")
                                                                 : spec.web_url));
            return false;
        }
        return open_result;
    }
    // The entry is written before the throw, so the call can be seen even when the release fails.
    // The exception goes straight to the caller.
    void release_resources() override {
        g_events << QStringLiteral("release:") + id_text(this);
        if (g_throw_release) throw std::runtime_error("cannot release");
    }
    void save(const QString& mode) override {
        ++save_calls;
        last_save_mode = mode;
    }
    void copy() override { ++copy_calls; }
    void paste() override { ++paste_calls; }
    // The event matters more than the flag: a closed tab may be destroyed soon after, while its
    // "delete:id" entry in g_events can still be read.
    void delete_() override {
        deleted = true;
        g_events << QStringLiteral("delete:") + id_text(this);
        Tab::delete_();
    }
    void lost_focus() override { g_events << QStringLiteral("lost:") + id_text(this); }
    // With fail_gained_focus set, the throw comes before Tab::gained_focus(), so the base class
    // part of gaining the focus is skipped. The event is already recorded by then.
    void gained_focus() override {
        g_events << QStringLiteral("gained:") + id_text(this);
        if (fail_gained_focus) throw std::runtime_error("focus broke");
        Tab::gained_focus();
    }
    void insert_actions() override {
        g_events << QStringLiteral("insert:") + id_text(this);
        Tab::insert_actions();
    }
    void remove_actions() override {
        g_events << QStringLiteral("remove:") + id_text(this);
        Tab::remove_actions();
    }
    bool has_changes() const override { return changes; }
    QStringList get_main_frame_actions_to_hide() const override {
        return hide_list ? *hide_list : Tab::get_main_frame_actions_to_hide();
    }
};

// Adds the worksheet interface with a real WorksheetManager behind it. The deck finds that
// interface by its type, so a plain FakeTab of kind WORKSHEET is treated differently, which a
// later test relies on.
class FakeWorksheet : public FakeTab, public WorksheetTabHook {
public:
    // Only an in-memory source puts data into the worksheet, and it does so at construction
    // instead of at open(). Files and other sources are never read, which is why tests can use
    // paths that do not exist.
    explicit FakeWorksheet(const TabSpec& s) : FakeTab(TabKind::WORKSHEET, s) {
        wsm = std::make_shared<vantoracore::WorksheetManager>();
        if (const auto* mem = dynamic_cast<const vantoracore::InMemoryConnConf*>(s.conn_conf.get()))
            wsm->ws()->set_df(mem->df);
    }
    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    QStringList selected;
    int delete_column_calls = 0;
    QStringList applied;  // "code|is_sql|table|run_on_node"

    std::shared_ptr<vantoracore::WorksheetManager> worksheet_manager() const override { return wsm; }
    void on_delete_column() override { ++delete_column_calls; }
    // QString::arg writes a bool as 1 or 0. Applying "select 1" as SQL on table t, not on the
    // node, is recorded as "select 1|1|t|0". An empty table leaves nothing between its two bars.
    void apply_custom_code(const QString& code, bool is_sql, const QString& table, bool run_on_node) override {
        applied << QStringLiteral("%1|%2|%3|%4").arg(code).arg(is_sql).arg(table).arg(run_on_node);
    }
    // Both flags are ignored; the test sets the selection in the field directly.
    QStringList get_selected_columns(bool, bool) override { return selected; }
};

class FakeCode : public FakeTab, public CodeTabHook {
public:
    explicit FakeCode(const TabSpec& s) : FakeTab(TabKind::CODE, s) {}
    // An exact comparison with the mode in the spec: "sql" is SQL, and other modes count as code.
    // The deck's question on closing differs between the two.
    bool code_is_sql() const override { return spec.mode == QLatin1String("sql"); }
};

class FakeWorker : public FakeTab, public WorkerTabHook {
public:
    explicit FakeWorker(const TabSpec& s) : FakeTab(TabKind::CLOUD, s) {}
    int launch_calls = 0;
    void on_launch() override { ++launch_calls; }
};

// QObject::receivers() is protected, so a subclass is needed to make the number of connections
// readable from a test.
class CountingEvents : public Exp2TabEvents {
public:
    int receivers_of_ok() const { return receivers(SIGNAL(_on_explore2_ok(Explore2Result))); }
};

class FakeExplorer : public FakeTab, public ExploreTabHook {
public:
    explicit FakeExplorer(const TabSpec& s) : FakeTab(TabKind::EXPLORE, s) {}
    CountingEvents events;
    // Stays at -1 until open() runs, so "never opened" cannot be mistaken for "opened with no
    // subscriber", which gives 0.
    int subscribers_at_open = -1;
    Exp2TabEvents* exp2_tab_events() override { return &events; }
    // The count is taken before anything else in open(). It therefore shows whether the deck had
    // connected to the explorer's signal by then, not whether it did so afterwards.
    bool open(const std::optional<QVariantMap>& open_dict) override {
        subscribers_at_open = events.receivers_of_ok();
        return FakeTab::open(open_dict);
    }
};

// A source that is neither a local file nor any kind the core knows, with a chosen description.
class DescConnConf : public vantoracore::ConnConf {
public:
    explicit DescConnConf(QString desc_) : ConnConf(vantoracore::VNTConn::S3), desc(std::move(desc_)) {}
    QString desc;
    QString friendly_desc() const override { return desc; }
    QString friendly_long_desc() const override { return desc; }
    // Makes a separate object with the same text. Tests compare sources by pointer, so they notice
    // if a copy is handed on in place of the source they confirmed.
    vantoracore::ConnConfPtr clone() const override { return std::make_shared<DescConnConf>(desc); }
};

// A kind derived from the local file: still named after its file.
class DerivedLocalConnConf : public vantoracore::LocalFileConnConf {
public:
    using LocalFileConnConf::LocalFileConnConf;
    // None of the expected names contains this text. If the deck took the description for a
    // derived local file, the row that expects "orders" would fail.
    QString friendly_desc() const override { return QStringLiteral("not the file name"); }
};

// Builds a creator for one kind. The kind is captured by value, so the returned function stays
// valid after this call. T picks the fake class: FakeTab must be told its kind, while the other
// fakes set their own in their constructors and take only the spec.
template <typename T>
TabCreator creator_of(TabKind kind) {
    return [kind](const TabSpec& spec) -> std::unique_ptr<Tab> {
        if (g_throw_create.count(kind)) throw std::runtime_error("cannot build this tab");
        std::unique_ptr<Tab> tab;
        // Has to be decided at compile time: the two branches need different constructor
        // arguments, and the unused one would not compile for the given T.
        if constexpr (std::is_same_v<T, FakeTab>)
            tab = std::make_unique<FakeTab>(kind, spec);
        else
            tab = std::make_unique<T>(spec);
        // Runs after construction is complete, when virtual calls reach the overrides of the fake
        // class. If it throws, the unique_ptr destroys the half-prepared tab.
        tab->init();
        return tab;
    };
}

// Registers the real kinds first and then puts fakes over their creators. init() calls it before
// each test, which also repairs a registry where an earlier test removed a creator or the settings
// dialog.
void register_fakes() {
    register_tab_kinds();
    TabKindRegistry& r = tab_kinds_glbl();
    for (TabKind kind : {TabKind::CHART, TabKind::WEB_PAGE, TabKind::EXT_SVC_PAGE, TabKind::HELP,
                         TabKind::TUTORIAL, TabKind::PROFILE, TabKind::FILE_TRANSFER})
        r.set_creator(kind, creator_of<FakeTab>(kind));
    r.set_creator(TabKind::WORKSHEET, creator_of<FakeWorksheet>(TabKind::WORKSHEET));
    r.set_creator(TabKind::CODE, creator_of<FakeCode>(TabKind::CODE));
    r.set_creator(TabKind::CLOUD, creator_of<FakeWorker>(TabKind::CLOUD));
    r.set_creator(TabKind::EXPLORE, creator_of<FakeExplorer>(TabKind::EXPLORE));
}

template <typename T>
void drop_deck(T& field) {
    // Lets one helper serve both a raw pointer field and an owning type with reset(). The branch
    // that does not fit T is dropped at compile time, since a raw pointer has no reset().
    if constexpr (std::is_pointer_v<T>) {
        delete field;
        // Leaves null behind, so a later delete of the same field does nothing instead of freeing
        // the deck twice.
        field = nullptr;
    } else {
        field.reset();
    }
}

// Answers the next visible message box with `button`, remembering what it showed.
class BoxAnswerer : public QObject {
public:
    // Must exist before the code that shows the box, because a modal box blocks its caller. The
    // box runs its own event loop, the timer fires inside that loop and clicks the button, and the
    // blocked call returns. Boxes are answered one per tick, so several in a row are counted
    // separately.
    explicit BoxAnswerer(QMessageBox::StandardButton button_ = QMessageBox::Ok) : button(button_) {
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // An answered box can still exist as a hidden widget. Without the visibility check
                // it would be counted and clicked again on the next tick.
                if (!box || !box->isVisible()) continue;
                texts << box->text();
                titles << box->windowTitle();
                details << box->detailedText();
                // Read before the click, while the box is still open. A box without a default
                // button gives NoButton; otherwise the value left from the previous box would
                // remain.
                default_button = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
                QAbstractButton* b = box->button(button);
                // When the box lacks the requested button, its first button is pressed instead, so
                // a plain OK box still closes for an answerer set to No and the test does not
                // hang.
                if (!b) b = box->buttons().value(0);
                b->click();
                // Stops after one box. The click can close or destroy widgets, and the rest of the
                // list was collected before it.
                return;
            }
        });
        timer.start(15);
    }
    QMessageBox::StandardButton button;
    QTimer timer;
    QStringList texts, titles, details;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    int shown() const { return int(texts.size()); }
};

// Keeps the arguments the deck passed and has no widgets of its own. Tests accept or reject it
// from outside, since nothing in it can be clicked.
class FakeSettingsDialog : public QDialog {
public:
    FakeSettingsDialog(QWidget* parent, QString a, QString v, bool k)
        : QDialog(parent), auto_config(std::move(a)), view_tab_name(std::move(v)), k8s_required(k) {}
    QString auto_config, view_tab_name;
    bool k8s_required;
};

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // QDesktopServices calls the handler by its name as text, so this has to be a slot known to
    // the meta-object system. As a plain method it would not be found at run time.
    void handle(const QUrl& url) { urls << url; }
};

}  // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it; where a
// matching _data slot exists, this happens once per row. Each run thus starts with a new window, a
// new deck holding only the explorer tab, fake creators and the unsaved-work warning switched on.
// Requests mostly go through the hub as in the application; direct deck calls are used for what
// the hub does not offer.
class TestTabDeck : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Started once for the whole run. init() sets a mark before each test, and the log checks read
    // only what came after the latest mark.
    vnt_test::LogCapture m_log;
    QStringList m_open_requests;
    MainWin* win = nullptr;
    // Borrowed from the window and usable only while the window lives. drop_window() sets it to
    // null, so a test that drops the window must call make_window() before it uses the deck again.
    TabManager* deck = nullptr;
    UncaughtExcHook* hook = nullptr;

    // Fetched anew on each call instead of being stored, so it follows whatever the application
    // status holds at that moment.
    SignalRegistry* hub() { return app_status_glbl().signals.get(); }

    // Needs the fake creators in place, since the explorer tab is built here. Tests that change
    // creators for the explorer call drop_window() first and this method afterwards.
    void make_window() {
        win = new MainWin(nullptr, false, m_open_requests);
        win->resize(1000, 600);
        win->show();
        // Dereferencing and taking the address gives a plain pointer whether the window holds its
        // deck raw or in a smart pointer, just as drop_deck() accepts both.
        deck = &*win->tab_deck;
        deck->on_explore2();  // the real window does this while it is built
        g_events.clear();
    }

    // Can be called repeatedly: the second call returns at once. cleanup() depends on that,
    // because some tests drop the window themselves. The deck goes first, while the window whose
    // pages it manages still exists.
    void drop_window() {
        if (!win) return;
        drop_deck(win->tab_deck);
        delete win;
        win = nullptr;
        deck = nullptr;
    }

    QString log_since_mark() { return m_log.since_mark(); }
    void mark_log() { m_log.mark(); }

    // Shows what the user sees: labels of the pages in page order. list_names() below reads the
    // deck's list instead, which also holds hidden tabs and placeholders and keeps the order of
    // creation, so the two can differ in both length and order.
    QStringList page_texts() {
        QStringList texts;
        for (int i = 0; i < win->tab_holder->count(); ++i) texts << win->tab_holder->tabText(i);
        return texts;
    }
    QStringList list_names() {
        QStringList names;
        for (Tab* tab : deck->tab_list) names << tab->tab_name();
        return names;
    }
    template <typename T = FakeTab>
    T* fake(Tab* tab) {
        // Gives null when the tab has another type, which is also how tests check that a tab is
        // not of a certain fake class.
        return dynamic_cast<T*>(tab);
    }
    // The explorer tab sends a confirmed source, as the real one does.
    void confirm(const Explore2Result& result) {
        auto* explorer = fake<FakeExplorer>(deck->single_explore2_tab);
        // On failure QVERIFY returns from this helper only. The test is marked as failed, but its
        // own body carries on after the call.
        QVERIFY(explorer);
        explorer->events.on_explore2_ok(result);
    }
    // Placeholders of tabs closed earlier, up to the limit.
    void fill_to_limit() {
        // The ids start far above those the deck hands out in a test, so they cannot clash. The
        // placeholders go straight into the list, which leaves last_tab_id untouched, and tests
        // can count ids from there.
        for (int id = 10000; deck->tab_list.size() < AppDef::MAX_OPEN_WS; ++id) {
            auto* placeholder = new DeletedTab(id, QStringLiteral("old_deleted"));
            placeholder->init();
            deck->tab_list.append(placeholder);
        }
    }
    // Goes through the hub as a user action would. The result is whatever tab is current
    // afterwards: if the open is refused or fails, that is the tab that was current before. The
    // name may also come back changed when it is taken, for example "Sheet" as "Sheet 2".
    Tab* open_sheet(const QString& name) {
        hub()->on_open_sheet_pane(QStringLiteral("/data/") + name + QStringLiteral(".csv"), name);
        return deck->get_current_tab();
    }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        QVERIFY(m_dir.isValid());
        m_log.start(m_dir.filePath(QStringLiteral("vantora.log")), true);
        hook = new UncaughtExcHook();
        // The hook's box is replaced by a recorder. Otherwise an error that reaches the hook would
        // open a dialog and the run would wait for somebody to close it.
        hook->styled_box = [](QWidget*, const QString& err_msg, const QString&) { g_hook_boxes << err_msg; };
    }

    // Registering the real kinds again puts their creators back over the fakes.
    void cleanupTestCase() {
        delete hook;
        register_tab_kinds();
    }

    // The switches are cleared and the fakes registered before make_window(), because building the
    // window already creates the explorer tab through them. The log mark comes last, so lines
    // written while the window starts are not counted for the test.
    void init() {
        g_no_browser = false;
        g_throw_release = false;
        g_fail_open.clear();
        g_throw_create.clear();
        g_hook_boxes.clear();
        app_options_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(true);
        register_fakes();
        make_window();
        mark_log();
    }

    void cleanup() { drop_window(); }

    // ---- construction and hub

    void construction_and_refusal_without_window() {
        // The window's deck after the explorer tab: id 0, and the counter raised once.
        QCOMPARE(deck->tab_list.size(), 1);
        QCOMPARE(deck->tab_list[0]->tab_id, 0);
        // A new deck starts its counter at 1, as checked below. Opening the explorer raises it to
        // 2 even though the explorer has the fixed id 0, and so the next ordinary tab gets id 3.
        QCOMPARE(deck->last_tab_id, 2);
        QCOMPARE(deck->single_explore2_tab, deck->tab_list[0]);
        {
            // A second deck beside the window's own. The inner scope ends its life before the
            // window is dropped.
            TabManager fresh;
            QVERIFY(fresh.tab_list.isEmpty());
            QCOMPARE(fresh.last_tab_id, 1);
            QCOMPARE(fresh.active_tab_id, -1);
            QCOMPARE(fresh.previous_tab_id, -1);
            QVERIFY(!fresh.single_explore2_tab && !fresh.single_worker_tab);
            // The deck received no window as an argument, so it must have found the main window
            // through the application status.
            QCOMPARE(fresh.message_box->parent.data(), static_cast<QWidget*>(win));
        }
        // With the window gone, the application status no longer points to a main frame, and a
        // deck refuses to be built without one.
        drop_window();
        QVERIFY(!app_status_glbl().main_frame);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, TabManager());
    }

    // A background job may ask for a replacement, but widgets may only be created on the GUI
    // thread. The request therefore has to travel through the event queue and is carried out
    // later, not inside the call.
    void replacement_request_from_job_thread_runs_on_gui_thread() {
        Tab* sales = open_sheet(QStringLiteral("Sales"));
        std::thread job([&] {
            hub()->on_replace_sheet_pane(sales->tab_id, nullptr, std::make_shared<vantoracore::LocalFileConnConf>(),
                                         nullptr, vantoracore::SamplingSettings(), std::nullopt, false);
        });
        job.join();
        // The job thread has already ended here, but the queued request runs only when this thread
        // processes events, which QTRY_COMPARE does while it waits. Three entries are expected:
        // the explorer, Sales and the replacement.
        QTRY_COMPARE(deck->tab_list.size(), 3);
        auto* added = fake(deck->tab_list.last());
        QVERIFY(added);
        // The test body runs on the GUI thread, so this compares the thread the fake noted in its
        // constructor with the GUI thread.
        QCOMPARE(added->created_on, QThread::currentThread());
        QCOMPARE(added->created_on, qApp->thread());
    }

    // These hub signals are meant for other listeners. The unchanged counter is the stricter
    // check, since a tab that was made and dropped again would still have used up an id.
    void quick_load_and_toggles_reach_no_deck_operation() {
        const QStringList before = list_names();
        const int last = deck->last_tab_id;
        hub()->on_quick_load();
        hub()->on_main_frame_toggle_actions({QStringLiteral("copy")});
        hub()->on_main_frame_toggle_toolbar_action_visibility(false);
        QCOMPARE(list_names(), before);
        QCOMPARE(deck->last_tab_id, last);
    }

    // ---- ids and the limit

    void ids_and_limit_count_placeholders() {
        Tab* a = open_sheet(QStringLiteral("a"));
        QCOMPARE(a->tab_id, 3);  // the explorer tab used up id 2
        QCOMPARE(a->tab_name(), QStringLiteral("a"));
        hub()->on_create_script_tab(a, QStringLiteral("python"));
        Tab* code = deck->get_current_tab();
        QCOMPARE(code->tab_id, 4);
        QCOMPARE(code->tab_name(), QStringLiteral("a code"));
        // Closing exchanges the tab for a placeholder in the same slot. The list keeps its length
        // of three, and a lookup by the old id still finds an entry.
        deck->close_tab(code);
        QCOMPARE(deck->tab_list.size(), 3);
        QVERIFY(dynamic_cast<DeletedTab*>(deck->get_tab(4)));
        QCOMPARE(deck->get_tab(4)->tab_name(), QStringLiteral("a code_deleted"));
        QCOMPARE(deck->get_tab(4)->state(), TabState::DELETED);

        // Fill the list with worksheets that are closed again: the placeholders keep counting.
        while (deck->tab_list.size() < AppDef::MAX_OPEN_WS) {
            hub()->on_open_sheet_pane(QStringLiteral("/x/s.csv"));
            deck->close_tab();
        }
        const int last = deck->last_tab_id;
        {
            BoxAnswerer answer;
            hub()->on_open_sheet_pane(QStringLiteral("/x/refused.csv"));
            QCOMPARE(answer.shown(), 1);
            QVERIFY(answer.texts[0].contains(QStringLiteral("You can have a maximum of 100 number of worksheets.")));
        }
        QCOMPARE(deck->tab_list.size(), AppDef::MAX_OPEN_WS);
        // The id is taken before the limit is checked, so a refused request leaves a gap in the
        // numbering.
        QCOMPARE(deck->last_tab_id, last + 1);
        {
            // A single answerer handles the three refusals: each hub call blocks on its own box
            // until the timer closes it, and only then does the next call start.
            BoxAnswerer answer;
            hub()->on_create_chart_tab(a);
            hub()->on_open_web_page(QStringLiteral("Page"), QStringLiteral("https://x.invalid"));
            hub()->on_create_profile_pane(nullptr, QStringLiteral("Profile"), QStringLiteral("uuid"));
            QCOMPARE(answer.shown(), 3);
        }
        QCOMPARE(deck->tab_list.size(), AppDef::MAX_OPEN_WS);
        // Code, help and transfer tabs are exempt.
        hub()->on_create_script_tab(a, QStringLiteral("sql"));
        hub()->on_open_help(false);
        hub()->on_file_transfer_request(std::make_shared<vantoracore::FileTransferDef>());
        QCOMPARE(deck->tab_list.size(), AppDef::MAX_OPEN_WS + 3);
        // One refused worksheet and three refused pages used up last + 1 to last + 4. The three
        // exempt tabs then got last + 5, last + 6 and last + 7.
        QCOMPARE(deck->tab_list.last()->tab_id, last + 7);
    }

    // An id is never given out twice, not even when its tab did not survive opening. With the
    // counter at n, the failed tab uses n + 1 and the next good one gets n + 2.
    void failed_open_uses_an_id_and_registers_nothing() {
        g_fail_open.insert(TabKind::WORKSHEET);
        const int last = deck->last_tab_id;
        hub()->on_open_sheet_pane(QStringLiteral("/x/bad.csv"));
        QCOMPARE(deck->tab_list.size(), 1);
        QCOMPARE(deck->last_tab_id, last + 1);
        g_fail_open.clear();
        Tab* next = open_sheet(QStringLiteral("good"));
        QCOMPARE(next->tab_id, last + 2);
    }

    // ---- naming

    void increment_tab_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Sheet" << "Sheet 2";
        QTest::newRow("2") << "Sheet 2" << "Sheet 3";
        QTest::newRow("9") << "Sheet 9" << "Sheet 10";
        // The digits are taken as a number, so leading zeros are lost: 09 becomes 9, plus one
        // gives 10.
        QTest::newRow("09") << "Sheet 09" << "Sheet 10";
        // Zero counts as a number as well: 000 plus one is 1, and no digits are kept for padding.
        QTest::newRow("000") << "Sheet 000" << "Sheet 1";
        QTest::newRow("year") << "Q1 2023" << "Q1 2024";
        // Only digits set off by a space are counted up. After an underscore they belong to the
        // name, and " 2" is appended.
        QTest::newRow("underscore") << "Sheet_2" << "Sheet_2 2";
        QTest::newRow("extension") << "my data.csv" << "my data.csv 2";
        // The part after the last space has to consist of digits alone. In "2.5" the dot spoils
        // it, and in the next row the minus sign does, so both names get " 2" added.
        QTest::newRow("decimal") << "Sheet 2.5" << "Sheet 2.5 2";
        QTest::newRow("negative") << "Sheet -3" << "Sheet -3 2";
        // A name that is nothing but digits has no space in front of them, so the number is
        // treated as the name itself and not as a counter.
        QTest::newRow("no space") << "2023" << "2023 2";
        // Nothing follows the space, so there is no number to raise. The usual " 2" is added after
        // it, which is why two spaces appear.
        QTest::newRow("trailing space") << "Sheet " << "Sheet  2";
        // U+0663 is the Arabic-Indic digit three. Digits of other scripts are understood, but the
        // successor is written in ASCII, here 4.
        QTest::newRow("arabic-indic") << QString::fromUtf8("Sheet \u0663") << "Sheet 4";
        QTest::newRow("devanagari 09") << QString::fromUtf8("Sheet \u0966\u096F") << "Sheet 10";
        // The number is too long for a 64-bit integer, so a plain integer conversion would
        // overflow or fail. The carry must run through the whole row of nines and add one digit.
        QTest::newRow("long run") << "Sheet 99999999999999999999999999" << "Sheet 100000000000000000000000000";
    }
    // Pure text work through a static method: no deck state is involved, and whether the result is
    // free is not looked at here.
    void increment_tab_name() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(TabManager::_increment_tab_name(name), expected);
    }

    void worked_examples_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("expected");
        // An empty request falls back to the default name "Sheet". That and "Sheet 2" are taken in
        // the prepared deck, so the search stops at "Sheet 3".
        QTest::newRow("new, no name") << "new" << "" << "Sheet 3";
        QTest::newRow("new Sheet") << "new" << "Sheet" << "Sheet 3";
        // Names are compared with case, so "sheet" is free although "Sheet" is open.
        QTest::newRow("new sheet") << "new" << "sheet" << "sheet";
        // Backslashes separate folders whatever platform the test runs on. The folder and the
        // extension go, leaving "my data", which is already taken.
        QTest::newRow("windows path") << "file" << "C:\\Users\\me\\Data\\my data.csv" << "my data 2";
        QTest::newRow("xlsx") << "file" << "/home/me/sales_2023-Q1.xlsx" << "sales_2023-Q1";
        // Just the last extension is removed, so the .tar part stays in the name.
        QTest::newRow("tar.gz") << "file" << "/data/archive.tar.gz" << "archive.tar";
        // The only dot stands at the front. Cutting there would leave an empty name, so the file
        // name is kept whole.
        QTest::newRow("hidden") << "file" << "/data/.hidden" << ".hidden";
        // After the final slash no file name is left, so this ends up with the default name and
        // its next free number.
        QTest::newRow("folder") << "file" << "/data/folder/" << "Sheet 3";
        // Too long for a tab: the first ten characters, two dots and the last eight are kept.
        // "customer_t", ".." and "l_export" add up to twenty characters.
        QTest::newRow("long file") << "file" << "/data/customer_transactions_2023_full_export.csv"
                                   << "customer_t..l_export";
        // A drive letter without a slash still counts as a path prefix; the colon ends it.
        QTest::newRow("drive only") << "file" << "C:report.csv" << "report";
        QTest::newRow("code python") << "code" << "python" << "Sheet code";
        QTest::newRow("code sql") << "code" << "sql" << "Sheet sql";
        QTest::newRow("code gpt") << "code" << "gpt" << "Sheet gpt";
        // The tab's own current name counts as taken. "Sheet" belongs to another tab and "Sheet 2"
        // to this one, so it moves on to "Sheet 3".
        QTest::newRow("rename Sheet 2 to Sheet") << "rename:Sheet 2" << "Sheet" << "Sheet 3";
        // The same rule shows up when the name does not change at all: the tab finds its own name
        // taken and gets a number.
        QTest::newRow("rename my data to itself") << "rename:my data" << "my data" << "my data 2";
        QTest::newRow("rename to empty") << "rename:my data" << "" << "Sheet 3";
        // The non-ASCII letter and both brackets become underscores one by one, while the space is
        // kept.
        QTest::newRow("cleaned") << "new" << QString::fromUtf8("\u00dcbersicht (final)") << "_bersicht _final_";
        QTest::newRow("explore taken") << "new" << "Explore" << "Explore 2";
    }
    // Builds the same deck for each row and then picks the operation by the request word. The rows
    // expect numbers that depend on this starting list, so changing the opened names means working
    // out the rows again.
    void worked_examples() {
        QFETCH(QString, request);
        QFETCH(QString, arg);
        QFETCH(QString, expected);
        deck->on_cloud();
        for (const QString& name : {QStringLiteral("Sheet"), QStringLiteral("Sheet"), QStringLiteral("my data")})
            hub()->on_open_sheet_pane(QStringLiteral("/x/f.csv"), name);
        // Confirms the starting point: the second "Sheet" was numbered on opening. Both singleton
        // tabs hold names of their own.
        QCOMPARE(list_names(), QStringList({"Explore", "Ruzid Ivedurs", "Sheet", "Sheet 2", "my data"}));
        deck->close_tab(deck->single_explore2_tab);  // a hidden tab keeps its name taken
        if (request == QLatin1String("new")) {
            QCOMPARE(deck->_get_session_unique_tab_name(arg), expected);
        } else if (request == QLatin1String("file")) {
            QCOMPARE(deck->generate_tab_name_from_file_path(arg), expected);
        } else if (request == QLatin1String("code")) {
            QCOMPARE(deck->_generate_script_tab_name(QStringLiteral("Sheet"), arg), expected);
        } else {
            // "rename:" has seven characters; the rest is the present name of the tab to be
            // renamed.
            Tab* tab = deck->get_tab_by_name(request.mid(7));
            QVERIFY(tab);
            hub()->on_rename_tab(tab->tab_id, arg);
            QCOMPARE(tab->tab_name(), expected);
            // The label on the page and the stored name are set separately, so both are checked.
            QCOMPARE(win->tab_holder->tabText(win->tab_holder->indexOf(tab->tab_widget)), expected);
        }
    }

    void naming_edges() {
        // An unknown script kind is rejected instead of getting a name with some default ending.
        QVERIFY_THROWS_EXCEPTION(NotImplementedError, deck->_generate_script_tab_name(QStringLiteral("S"), "r"));
        // A closed tab frees its name.
        Tab* sheet = open_sheet(QStringLiteral("Sheet"));
        QCOMPARE(deck->_get_session_unique_tab_name(QStringLiteral("Sheet")), QStringLiteral("Sheet 2"));
        deck->close_tab(sheet);
        QCOMPARE(deck->_get_session_unique_tab_name(QStringLiteral("Sheet")), QStringLiteral("Sheet"));
        // A long name: the page shows the free name, the tab stores its cleaned form.
        open_sheet(QStringLiteral("abcdefghijklmnopqrst"));
        Tab* other = open_sheet(QStringLiteral("other"));
        hub()->on_rename_tab(other->tab_id, QStringLiteral("abcdefghijklmnopqrst"));
        QCOMPARE(win->tab_holder->tabText(win->tab_holder->indexOf(other->tab_widget)),
                 QStringLiteral("abcdefghijklmnopqrst 2"));
        // The name given has exactly twenty letters and is not shortened. With " 2" it has 22
        // characters, so the stored form becomes "abcdefghij" plus ".." plus the last eight,
        // "opqrst 2".
        QCOMPARE(other->tab_name(), QStringLiteral("abcdefghij..opqrst 2"));
        // Adding a tab whose name is taken renames only the added tab; its shortened successor is taken too.
        Tab* first = deck->get_tab_by_name(QStringLiteral("abcdefghijklmnopqrst"));
        QVERIFY(first);
        // Built directly with a chosen id, past the creators and the counter, because add_tab() is
        // to be tested alone. The name repeats that of the first worksheet.
        auto dup = std::make_unique<FakeTab>(TabKind::WEB_PAGE,
                                             TabSpec{.tab_id = 77, .tab_name = "abcdefghijklmnopqrst"});
        dup->init();
        // The deck takes the tab over as a raw pointer, so the unique_ptr must let go of it first.
        Tab* raw = dup.release();
        deck->add_tab(raw);
        // The steps are: the name is taken, its successor is shortened to "abcdefghij..opqrst 2",
        // the other worksheet already stores exactly that, and counting on gives 3.
        QCOMPARE(raw->tab_name(), QStringLiteral("abcdefghij..opqrst 3"));
        QCOMPARE(win->tab_holder->tabText(win->tab_holder->indexOf(raw->tab_widget)),
                 QStringLiteral("abcdefghij..opqrst 3"));
        QCOMPARE(first->tab_name(), QStringLiteral("abcdefghijklmnopqrst"));
        // Rename of an id no tab has: nothing changes.
        const QStringList before = list_names();
        hub()->on_rename_tab(999, QStringLiteral("x"));
        QCOMPARE(list_names(), before);
    }

    // The search for a free name is bounded so that it must come to an end. The placeholders are
    // enough here, since taken names are looked up in the deck's list.
    void name_search_gives_up_after_the_try_limit() {
        // "X" and its first 10000 successors taken: the search fails with the deck's message.
        deck->tab_list.append(new DeletedTab(900000, QStringLiteral("X")));
        // Fills "X 2" up to "X " followed by MAX_NAME_TRIES + 1, which is MAX_NAME_TRIES
        // successors. One fewer and the search would still succeed, as the end of the test shows.
        for (int n = 2; n <= TabManager::MAX_NAME_TRIES + 1; ++n)
            deck->tab_list.append(new DeletedTab(900000 + n, QStringLiteral("X ") + QString::number(n)));
        // A hand-written try block is used because both the error kind and the message are
        // checked, not just the exception type.
        try {
            deck->_get_session_unique_tab_name(QStringLiteral("X"));
            QFAIL("no failure");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.kind(), vantoracore::ErrorKind::IndexError);
            QCOMPARE(e.message(),
                     QStringLiteral("Worksheet name exist and could not create a new name. Please close other worksheets"));
        }
        deck->tab_list.removeLast();  // "X 10001" free: the last name tested
        QCOMPARE(deck->_get_session_unique_tab_name(QStringLiteral("X")), QStringLiteral("X 10001"));
    }

    // ---- lookups and the status bar

    void lookups() {
        Tab* sheet = open_sheet(QStringLiteral("Sheet"));
        QVERIFY(!deck->get_tab(-1));
        QVERIFY(!deck->get_tab(12345));
        // Lookup by name respects case, in line with the check for taken names.
        QVERIFY(!deck->get_tab_by_name(QStringLiteral("sheet")));
        // Turns a page position into a tab id. A position outside the shown pages gives -1, which
        // stands for "no tab" in the ids the deck returns.
        QCOMPARE(deck->get_tab_id(0), 0);
        QCOMPARE(deck->get_tab_id(5), -1);
        QCOMPARE(deck->get_tab_id(-1), -1);
        QCOMPARE(deck->_get_tab_index_of(deck->single_explore2_tab), std::optional<int>(0));
        QCOMPARE(deck->get_current_sheet_pane(), sheet);
        QCOMPARE(deck->get_all_sheet_pane_names(), QStringList({"Sheet"}));
        QCOMPARE(deck->get_active_wsm_list().size(), size_t(1));
        // The application status gives the same answer as the deck, so code that does not know the
        // deck can ask there.
        QCOMPARE(app_status_glbl().get_active_wsm_list().size(), size_t(1));
        // The argument is a tab id; 0 is the explorer.
        deck->_on_display_tab(0);
        QCOMPARE(deck->get_current_tab(), deck->single_explore2_tab);
        QVERIFY(!deck->get_current_sheet_pane());
        // The id is stored before closing, because the tab object may be gone afterwards. The
        // following checks go through the placeholder found under that id.
        const int id = sheet->tab_id;
        deck->close_tab(sheet);
        QCOMPARE(deck->get_tab(id)->state(), TabState::DELETED);
        QVERIFY(!deck->get_tab_by_name(QStringLiteral("Sheet")));
        // The placeholder is in the list but has no page, hence no page index. This is what
        // distinguishes "known to the deck" from "shown".
        QVERIFY(!deck->_get_tab_index_of(deck->get_tab(id)));
        QVERIFY(deck->get_all_sheet_pane_names().isEmpty());
        QVERIFY(deck->get_all_sheet_panes_column_names().isEmpty());
        QVERIFY(deck->get_active_wsm_list().empty());
        deck->close_tab(deck->single_explore2_tab);
        // The explorer was the last page. With no page left, the current id is -1 and the current
        // tab is null.
        QCOMPARE(deck->get_current_tab_id(), -1);
        QVERIFY(!deck->get_current_tab());
        // Hidden tabs: display request shows nothing new, remove request hides, unknown ids are ignored.
        hub()->on_display_tab(4242);
        hub()->on_remove_tab(4242);
        QCOMPARE(win->tab_holder->count(), 0);
    }

    void status_bar_times_data() {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<qint64>("expected");
        // -999 stands for "no timeout given", since the column holds a plain int and cannot be
        // empty. It is turned into nullopt at the call.
        QTest::newRow("none") << -999 << qint64(270);
        // Zero and negative values are not taken literally: they give the same 270 milliseconds as
        // a missing timeout, while a positive value is used as it is.
        QTest::newRow("zero") << 0 << qint64(270);
        QTest::newRow("negative") << -5 << qint64(270);
        QTest::newRow("given") << 5000 << qint64(5000);
    }
    void status_bar_times() {
        QFETCH(int, timeout);
        QFETCH(qint64, expected);
        VNTStatusBar* bar = win->statusbar;
        const QDateTime now = QDateTime(QDate(2024, 1, 1), QTime(12, 0));
        // A fixed clock makes the hide time exact. With the real one, the time spent between the
        // call and the check would enter the comparison.
        bar->clock = [now] { return now; };
        deck->show_status_bar(QStringLiteral("abc"), timeout == -999 ? std::nullopt : std::optional<int>(timeout));
        QCOMPARE(bar->currentMessage(), QStringLiteral("abc"));
        QVERIFY(bar->time_to_hide.has_value());
        QCOMPARE(now.msecsTo(*bar->time_to_hide), expected);
    }

    // ---- switching

    void switch_order_focus_and_toggle_request() {
        auto* explore = fake(deck->single_explore2_tab);
        // The explorer gets a list of its own so that the signal checked below can only have come
        // from this tab's answer.
        explore->hide_list = QStringList({"copy", "save"});
        Tab* sheet = open_sheet(QStringLiteral("A"));
        QCOMPARE(deck->active_tab_id, sheet->tab_id);
        QCOMPARE(deck->previous_tab_id, 0);
        // Watches the signal through which the deck tells the window which actions to hide. It
        // should be sent once per completed switch.
        QSignalSpy toggles(hub(), &SignalRegistry::_on_main_frame_toggle_actions);
        win->statusbar->showMessage(QStringLiteral("old"), 10000);
        g_events.clear();
        win->tab_holder->setCurrentIndex(0);
        // The deck walks the tabs in list order and removes their actions; the tab losing the
        // focus is told right after its own removal. Only then does the new tab insert its actions
        // and gain the focus, so actions of two tabs are never in place together.
        QCOMPARE(g_events, QStringList({"remove:0", "remove:3", "lost:3", "insert:0", "gained:0"}));
        QCOMPARE(deck->previous_tab_id, 3);
        QCOMPARE(deck->active_tab_id, 0);
        QCOMPARE(explore->has_focus(), std::optional<bool>(true));
        QCOMPARE(sheet->has_focus(), std::optional<bool>(false));
        QCOMPARE(toggles.size(), 1);
        QCOMPARE(toggles[0][0].toStringList(), QStringList({"copy", "save"}));
        // The message was set for ten seconds, so its absence shows that the switch cleared it.
        QCOMPARE(win->statusbar->currentMessage(), QString());

        // A failing hook: logged, boxed, and no toggle request for this switch.
        fake(sheet)->fail_gained_focus = true;
        toggles.clear();
        g_events.clear();
        {
            BoxAnswerer answer;
            win->tab_holder->setCurrentWidget(sheet->tab_widget);
            QCOMPARE(answer.shown(), 1);
            QVERIFY(answer.texts[0].contains(QStringLiteral("Could not handle tab change")));
            QVERIFY(answer.details[0].contains(QStringLiteral("focus broke")));
        }
        // The events run up to "gained:3" because the fake notes the hook before it throws.
        // Actions are inserted by then; what is missing is the toggle signal that would have
        // followed.
        QCOMPARE(g_events, QStringList({"remove:0", "lost:0", "remove:3", "insert:3", "gained:3"}));
        QCOMPARE(toggles.size(), 0);
        QVERIFY(log_since_mark().contains(QStringLiteral("Could not handle tab change")));
        fake(sheet)->fail_gained_focus = false;

        // The only page removed: nobody gains the focus and nothing is sent.
        deck->close_tab(deck->single_explore2_tab);
        toggles.clear();
        g_events.clear();
        deck->remove_tab(sheet);
        QCOMPARE(deck->active_tab_id, -1);
        // The removed tab becomes the previous one although no other tab takes its place. Code
        // that goes back to the previous id has to expect a tab without a page.
        QCOMPARE(deck->previous_tab_id, sheet->tab_id);
        QVERIFY(g_events.contains(QStringLiteral("lost:3")));
        QVERIFY(!g_events.contains(QStringLiteral("gained:3")));
        QCOMPARE(toggles.size(), 0);
    }

    // The deck offers no actions here, neither for the existing explorer page at 0 nor for
    // position 7, which has no page.
    void right_click_offer() {
        auto pair = deck->get_get_tab_name_right_click_actions(0);
        QVERIFY(!pair.first && !pair.second);
        pair = deck->get_get_tab_name_right_click_actions(7);
        QVERIFY(!pair.first && !pair.second);
    }

    // ---- closing

    void close_questions_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("setting");
        QTest::addColumn<bool>("changes");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("title");
        // Holds the button that Return would press. Rows that expect no question use 0, and the
        // value is not looked at there.
        QTest::addColumn<int>("default_button");
        QTest::addColumn<bool>("closed");
        const QString ws_q = QStringLiteral("Worksheet is not saved.\n\nDo you still want to close it?");
        const QString sql_q = QStringLiteral("Your SQL is not applied to the worksheet.\nAre you sure you want to close it?");
        const QString code_q = QStringLiteral("Your code is not applied to the worksheet.\nAre you sure you want to close it?");
        const int yes = QMessageBox::Yes, no = QMessageBox::No;
        // For a worksheet the default is No, so a hasty Return keeps the tab and its data.
        QTest::newRow("ws no") << "ws" << true << true << true << no << ws_q << "Not Saved" << no << false;
        QTest::newRow("ws yes") << "ws" << true << true << true << yes << ws_q << "Not Saved" << no << true;
        // The caller can turn the question off. The answerer is still set to No: if a box came up
        // after all, the tab would stay and the row would fail.
        QTest::newRow("ws no ask") << "ws" << true << true << false << no << "" << "" << 0 << true;
        QTest::newRow("ws setting off") << "ws" << false << true << true << no << "" << "" << 0 << true;
        QTest::newRow("ws unchanged") << "ws" << true << false << true << no << "" << "" << 0 << true;
        // For SQL and code the default is Yes, the opposite of a worksheet. The texts differ as
        // well, chosen by whether the code tab reports SQL.
        QTest::newRow("sql no") << "sql" << true << true << true << no << sql_q << "Code not Applied" << yes << false;
        QTest::newRow("python yes") << "python" << true << true << true << yes << code_q << "Code not Applied" << yes
                                    << true;
        // A chart is closed without a question even when it reports changes; the question belongs
        // to worksheets and code tabs.
        QTest::newRow("chart changed") << "chart" << true << true << true << no << "" << "" << 0 << true;
    }
    void close_questions() {
        QFETCH(QString, kind);
        QFETCH(bool, setting);
        QFETCH(bool, changes);
        QFETCH(bool, ask);
        QFETCH(int, answer);
        QFETCH(QString, question);
        QFETCH(QString, title);
        QFETCH(int, default_button);
        QFETCH(bool, closed);
        app_options_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(setting);
        Tab* sheet = open_sheet(QStringLiteral("S"));
        Tab* tab = sheet;
        if (kind == QLatin1String("sql") || kind == QLatin1String("python")) {
            hub()->on_create_script_tab(sheet, kind);
            tab = deck->get_current_tab();
        } else if (kind == QLatin1String("chart")) {
            hub()->on_create_chart_tab(sheet);
            tab = deck->get_current_tab();
        }
        fake(tab)->changes = changes;
        // Needed after closing, when the tab pointer can no longer be relied on.
        const int id = tab->tab_id;
        BoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer));
        // No tab, no id and no page index are given, so the current tab is meant.
        deck->close_tab(nullptr, -1, -1, ask);
        if (question.isEmpty()) {
            QCOMPARE(answerer.shown(), 0);
        } else {
            QCOMPARE(answerer.shown(), 1);
            QVERIFY2(answerer.texts[0].contains(question), qPrintable(answerer.texts[0]));
            QCOMPARE(answerer.titles[0], title);
            QCOMPARE(int(answerer.default_button), default_button);
        }
        QCOMPARE(bool(dynamic_cast<DeletedTab*>(deck->get_tab(id))), closed);
        // The page must agree with the list: a tab that stayed open still has its page, and a
        // closed one has none.
        QCOMPARE(deck->_get_tab_index_of(deck->get_tab(id)).has_value(), !closed);
    }

    void close_by_index_hides_singletons_and_shows_toolbar() {
        Tab* a = open_sheet(QStringLiteral("A"));
        Tab* b = open_sheet(QStringLiteral("B"));
        const int a_id = a->tab_id;
        // A middle click closes that page's tab, not the current one.
        deck->close_tab(nullptr, -1, win->tab_holder->indexOf(a->tab_widget));
        QVERIFY(dynamic_cast<DeletedTab*>(deck->get_tab(a_id)));
        QCOMPARE(deck->get_current_tab(), b);
        QVERIFY(g_events.contains(QStringLiteral("delete:") + QString::number(a_id)));
        // The explorer only hides: slot, id and name stay.
        Tab* explore = deck->single_explore2_tab;
        // The second argument is a tab id, here the explorer's 0. It is not the current tab, so
        // the id alone decides which one is closed.
        deck->close_tab(nullptr, 0);
        QVERIFY(explore->is_hidden_tab);
        QCOMPARE(deck->tab_list[0], explore);
        QCOMPARE(deck->tab_list.size(), 3);
        // The toolbar is hidden and both key flags are set beforehand, so the checks after closing
        // the last page can tell that the deck restored them. isHidden() is used because it
        // reports the toolbar's own setting even if the window itself is not visible.
        win->toolbar->setVisible(false);
        app_status_glbl().shift_pressed = app_status_glbl().ctl_pressed = true;
        hub()->on_close_current_tab();
        QCOMPARE(win->tab_holder->count(), 0);
        QVERIFY(!win->toolbar->isHidden());
        QVERIFY(!app_status_glbl().shift_pressed && !app_status_glbl().ctl_pressed);
        // Nothing current: nothing happens.
        deck->close_tab();
        // The explorer and the placeholders of A and B. A close request without a current tab adds
        // nothing to them.
        QCOMPARE(deck->tab_list.size(), 3);
    }

    // Leaving the application checks the tabs together: two changed worksheets produce one
    // question, not two. Without changes, or with the warning setting off, the answer is yes
    // without a box.
    void quitting_asks_once() {
        Tab* a = open_sheet(QStringLiteral("A"));
        Tab* b = open_sheet(QStringLiteral("B"));
        {
            BoxAnswerer answer(QMessageBox::No);
            QVERIFY(deck->can_safely_close_tabs());
            QCOMPARE(answer.shown(), 0);
        }
        fake(a)->changes = true;
        fake(b)->changes = true;
        {
            BoxAnswerer answer(QMessageBox::No);
            QVERIFY(!deck->can_safely_close_tabs());
            QCOMPARE(answer.shown(), 1);
            QVERIFY(answer.texts[0].contains(QStringLiteral("You have unsaved work.\n\nDo you still want to close the app?")));
            QCOMPARE(answer.titles[0], QStringLiteral("Not Saved"));
            QCOMPARE(answer.default_button, QMessageBox::No);
        }
        {
            BoxAnswerer answer(QMessageBox::Yes);
            QVERIFY(deck->can_safely_close_tabs());
            QCOMPARE(answer.shown(), 1);
        }
        app_options_glbl().set_confirmation_settings__warn_for_unsaved_while_closing(false);
        BoxAnswerer answer(QMessageBox::No);
        QVERIFY(deck->can_safely_close_tabs());
        QCOMPARE(answer.shown(), 0);
    }

    // Removing is weaker than closing: the page disappears, but the tab keeps its slot, state and
    // name. A new "A" therefore becomes "A 2", whereas after closing the name would be free again.
    void hub_remove_request_only_hides() {
        Tab* a = open_sheet(QStringLiteral("A"));
        hub()->on_remove_tab(a->tab_id);
        QVERIFY(a->is_hidden_tab);
        QCOMPARE(deck->get_tab(a->tab_id), a);
        QCOMPARE(a->state(), TabState::READY);
        QVERIFY(!fake(a)->deleted);
        QCOMPARE(deck->_get_session_unique_tab_name(QStringLiteral("A")), QStringLiteral("A 2"));
    }

    // ---- singletons

    void singleton_placement() {
        Tab* explore = deck->single_explore2_tab;
        const int last = deck->last_tab_id;
        // The explorer exists and is shown already, so this only brings it up; neither an id nor a
        // list entry is used.
        deck->on_explore2();
        QCOMPARE(deck->last_tab_id, last);
        QCOMPARE(deck->tab_list.size(), 1);
        open_sheet(QStringLiteral("A"));
        // The workers tab goes second while the explorer is shown.
        deck->on_cloud();
        Tab* cloud = deck->single_worker_tab;
        // The workers tab has the fixed id 1, yet making it raises the counter like any other tab.
        // Together with worksheet A this gives last + 2.
        QCOMPARE(cloud->tab_id, 1);
        QCOMPARE(deck->last_tab_id, last + 2);
        QCOMPARE(page_texts(), QStringList({"Explore", "Ruzid Ivedurs", "A"}));
        QCOMPARE(deck->get_current_tab(), cloud);
        // Hidden explorer: workers first; the explorer comes back at the end, same instance.
        deck->close_tab(cloud);
        deck->close_tab(explore);
        deck->on_cloud();
        QCOMPARE(page_texts(), QStringList({"Ruzid Ivedurs", "A"}));
        deck->on_explore2();
        QCOMPARE(page_texts(), QStringList({"Ruzid Ivedurs", "A", "Explore"}));
        QCOMPARE(deck->single_explore2_tab, explore);
        QCOMPARE(deck->get_current_tab(), explore);
        QCOMPARE(win->tab_holder->tabToolTip(2), QString());
        // The explorer, A and the workers tab. Hiding and showing again adds no entries, since the
        // same objects are reused.
        QCOMPARE(deck->tab_list.size(), 3);
        // The explorer at the end still puts the workers tab at index 1.
        deck->close_tab(cloud);
        deck->on_cloud();
        QCOMPARE(page_texts(), QStringList({"A", "Ruzid Ivedurs", "Explore"}));
        // Launch on request.
        hub()->on_open_worker_tab_requested(true);
        // True also starts the launch; the second call, with false, only shows the tab and leaves
        // the count at 1.
        QCOMPARE(fake<FakeWorker>(cloud)->launch_calls, 1);
        hub()->on_open_worker_tab_requested(false);
        QCOMPARE(fake<FakeWorker>(cloud)->launch_calls, 1);
        // Another kind is no singleton.
        auto other = std::make_unique<FakeTab>(TabKind::WEB_PAGE, TabSpec{.tab_id = 50, .tab_name = "W"});
        other->init();
        // The singleton method places pages by kind and refuses a tab that is neither the explorer
        // nor the workers tab, instead of guessing a position.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, deck->_display_singleton_tab(other.get()));
    }

    // A failed open must not leave a half-made tab in single_worker_tab, or later requests would
    // reuse it instead of trying again. Preparing the tab without showing it is the other path:
    // the tab is listed and kept, and the next request shows that same object.
    void workers_tab_prepared_hidden_and_failed_open() {
        g_fail_open.insert(TabKind::CLOUD);
        const int last = deck->last_tab_id;
        const QWidget* current = win->tab_holder->currentWidget();
        deck->on_cloud();
        QVERIFY(!deck->single_worker_tab);
        QCOMPARE(deck->last_tab_id, last + 1);
        QCOMPARE(win->tab_holder->currentWidget(), current);
        hub()->on_open_worker_tab_requested(true);  // no tab, no launch
        g_fail_open.clear();
        deck->_prepare_worker_tab(false);
        Tab* cloud = deck->single_worker_tab;
        QVERIFY(cloud && cloud->is_hidden_tab);
        QVERIFY(deck->tab_list.contains(cloud));
        // Listed but without a page: this is the hidden state that on_cloud() ends by adding the
        // page.
        QCOMPARE(win->tab_holder->indexOf(cloud->tab_widget), -1);
        deck->on_cloud();
        QCOMPARE(deck->single_worker_tab, cloud);
        QCOMPARE(deck->get_current_tab(), cloud);
    }

    // ---- worksheets, code and charts

    void open_sheet_pane_names_and_delete_after_open() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sales.csv"));
        QFile f(path);
        // A real file is written, since the test has to show that the deck itself does not delete
        // it.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a\n1\n");
        f.close();
        hub()->on_open_sheet_pane(path, QString(), true);
        auto* tab = fake<FakeWorksheet>(deck->get_current_tab());
        QCOMPARE(tab->tab_name(), QStringLiteral("sales"));
        QCOMPARE(tab->spec.delete_after_load_path, path);
        QVERIFY(QFile::exists(path));  // the worksheet removes it once its load has ended
        // The deck leaves the state open and lets the worksheet choose. The fake then takes READY.
        QVERIFY(!tab->spec.state.has_value());
        hub()->on_open_sheet_pane(path, QStringLiteral("given"));
        QCOMPARE(deck->get_current_tab()->tab_name(), QStringLiteral("given"));
        QVERIFY(fake(deck->get_current_tab())->spec.delete_after_load_path.isEmpty());
        hub()->on_open_sheet_pane(path, QStringLiteral("given"));
        QCOMPARE(deck->get_current_tab()->tab_name(), QStringLiteral("given 2"));
        // Builds a worksheet without adding it: the caller owns it, it has no source, and it is
        // destroyed at the end of the test. Its name is free because the earlier tabs are called
        // "sales", "given" and "given 2".
        auto plain = deck->create_sheet_pane();
        QCOMPARE(plain->tab_name(), QStringLiteral("Sheet"));
        QVERIFY(!fake(plain.get())->spec.conn_conf);
        QVERIFY(!deck->tab_list.contains(plain.get()));
    }

    void in_memory_worksheet_and_activity_log() {
        const DataFrame df = DataFrame::from_csv_text(QStringLiteral("a,b\n1,x\n2,y\n"));
        hub()->on_display_in_memory_conn(df, QStringLiteral("Stats"), QStringLiteral("Quick stats"));
        auto* tab = fake<FakeWorksheet>(deck->get_current_tab());
        QCOMPARE(tab->tab_name(), QStringLiteral("Stats"));
        QCOMPARE(tab->wsm->ws()->df().row_count(), 2);
        const auto log = tab->wsm->ws()->activity_log_list();
        // The text of the request appears as a system entry in the worksheet's activity log. It
        // need not be the only entry, so the list is searched.
        QVERIFY(std::any_of(log.begin(), log.end(), [](const vantoracore::ActivityLog& e) {
            return e.activity_text == QLatin1String("Quick stats") && e.is_sys_log;
        }));
        // Without a text no system entry is written at all, not even an empty one.
        hub()->on_display_in_memory_conn(df, QStringLiteral("Stats"), QString());
        auto* second = fake<FakeWorksheet>(deck->get_current_tab());
        QCOMPARE(second->tab_name(), QStringLiteral("Stats 2"));
        const auto log2 = second->wsm->ws()->activity_log_list();
        QVERIFY(std::none_of(log2.begin(), log2.end(), [](const vantoracore::ActivityLog& e) { return e.is_sys_log; }));
        QCOMPARE(deck->get_all_sheet_panes_column_names(),
                 QList<QStringList>({QStringList{"a", "b"}, QStringList{"a", "b"}}));
    }

    void chart_tab_from_worksheet() {
        hub()->on_display_in_memory_conn(DataFrame::from_csv_text(QStringLiteral("n,t\n1,x\n")), QStringLiteral("S"),
                                         QString());
        auto* sheet = fake<FakeWorksheet>(deck->get_current_tab());
        // The selection set on the fake is what the deck reads when it prepares the chart.
        sheet->selected = QStringList({"t"});
        hub()->on_create_chart_tab(sheet);
        auto* chart = fake(deck->get_current_tab());
        QCOMPARE(chart->tab_name(), QStringLiteral("S graph"));
        QCOMPARE(chart->spec.parent_tab_name, QStringLiteral("S"));
        QCOMPARE(chart->spec.column_list, QStringList({"n", "t"}));
        // The types come from the worksheet's data in the order of the columns: whole numbers in n
        // give int64, text in t gives object. The two lists belong together by position.
        QCOMPARE(chart->spec.type_list, QStringList({"int64", "object"}));
        QCOMPARE(chart->spec.selected_col_list, QStringList({"t"}));
        // A cancelled chart dialog: no tab, the worksheet stays current.
        g_fail_open.insert(TabKind::CHART);
        deck->_display_tab(sheet);
        const qsizetype count = deck->tab_list.size();
        hub()->on_create_chart_tab(sheet);
        QCOMPARE(deck->tab_list.size(), count);
        QCOMPARE(deck->get_current_tab(), static_cast<Tab*>(sheet));
    }

    void apply_code_cases() {
        Tab* sheet = open_sheet(QStringLiteral("S"));
        const int sheet_id = sheet->tab_id;
        hub()->on_create_script_tab(sheet, QStringLiteral("sql"));
        Tab* code = deck->get_current_tab();
        const int code_id = code->tab_id;
        fake(code)->changes = true;  // deleted without the question all the same
        // Set to No on purpose: if the deck asked about the unapplied code, the tab would stay and
        // the checks below would fail.
        BoxAnswerer no_box(QMessageBox::No);
        hub()->on_apply_code(sheet->tab_id, code->tab_id, QStringLiteral("select 1"), true, QStringLiteral("t"), false);
        QCOMPARE(fake<FakeWorksheet>(sheet)->applied, QStringList({"select 1|1|t|0"}));
        QCOMPARE(deck->get_current_tab(), sheet);
        // Once its code is applied, the code tab has done its work and is closed; the worksheet
        // comes to the front.
        QVERIFY(dynamic_cast<DeletedTab*>(deck->get_tab(code_id)));
        QCOMPARE(no_box.shown(), 0);

        // The code tab already gone: applied, one debug line.
        hub()->on_apply_code(sheet->tab_id, 4444, QStringLiteral("x = 1"), false, QString(), true);
        QCOMPARE(fake<FakeWorksheet>(sheet)->applied.size(), 2);
        QVERIFY(log_since_mark().contains(QStringLiteral("Could not find script_tab_id: 4444")));

        // Another kind under the id counts as not found.
        hub()->on_apply_code(0, 4444, QStringLiteral("x"), false, QString(), false);
        // Id 0 exists but is the explorer. The deck looks for a worksheet under the id, so a tab
        // of another kind is logged in the same way as an id that nobody has.
        QVERIFY(log_since_mark().contains(QStringLiteral("Could not find sheet_pane_id: 0")));
        hub()->on_apply_code(777, 4444, QStringLiteral("x"), false, QString(), false);
        QVERIFY(log_since_mark().contains(QStringLiteral("Could not find sheet_pane_id: 777")));
        QCOMPARE(fake<FakeWorksheet>(sheet)->applied.size(), 2);

        // A closed worksheet: the error reaches the hook, the code tab stays.
        hub()->on_create_script_tab(sheet, QStringLiteral("python"));
        Tab* code2 = deck->get_current_tab();
        deck->close_tab(sheet);
        hub()->on_apply_code(sheet_id, code2->tab_id, QStringLiteral("x"), false, QString(), false);
        // A closed worksheet is treated differently from an unknown id: the user gets a message
        // instead of a log line, because the code would otherwise seem to vanish. The code tab
        // stays so that the work in it is not lost.
        QCOMPARE(g_hook_boxes.size(), 1);
        QVERIFY(g_hook_boxes[0].contains(
            QStringLiteral("Cannot apply code to removed worksheet tab. Please load data into a new worksheet and try again.")));
        QCOMPARE(deck->get_tab(code2->tab_id), code2);
    }

    // ---- replacement

    void replacement_rows_data() {
        QTest::addColumn<bool>("replicate");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("loading");
        QTest::addColumn<QStringList>("after");
        // While loading, the new tab stands directly before the old one under a numbered name,
        // because the old one still holds "Sales". After success the old tab is closed and the new
        // one takes over its name and place.
        QTest::newRow("replace") << false << true << QStringList({"A", "Sales 2", "Sales", "C"})
                                 << QStringList({"A", "Sales", "C"});
        // A copy stands after its original, and both keep their names when it has finished.
        QTest::newRow("copy") << true << true << QStringList({"A", "Sales", "Sales 2", "C"})
                              << QStringList({"A", "Sales", "Sales 2", "C"});
        // The same start as a replacement, but the new tab is dropped at the end, and the old one
        // has kept its name and data throughout.
        QTest::newRow("failed") << false << false << QStringList({"A", "Sales 2", "Sales", "C"})
                                << QStringList({"A", "Sales", "C"});
    }
    void replacement_rows() {
        QFETCH(bool, replicate);
        QFETCH(bool, success);
        QFETCH(QStringList, loading);
        QFETCH(QStringList, after);
        // Hides the explorer so that the page lists in the rows contain worksheets only.
        deck->close_tab(deck->single_explore2_tab);
        open_sheet(QStringLiteral("A"));
        Tab* sales = open_sheet(QStringLiteral("Sales"));
        open_sheet(QStringLiteral("C"));
        hub()->on_replace_sheet_pane(sales->tab_id, nullptr, std::make_shared<vantoracore::LocalFileConnConf>(), nullptr,
                                     vantoracore::SamplingSettings(), std::nullopt, replicate);
        Tab* fresh = deck->get_current_tab();
        QVERIFY(fresh != sales);
        QCOMPARE(page_texts(), loading);
        // value() throws when open() got no dictionary, so a missing one ends the test instead of
        // passing as empty.
        const QVariantMap open_dict = fake(fresh)->opened_with.value();
        QCOMPARE(open_dict.value(QStringLiteral("replacing_current_tab_id")).toInt(), sales->tab_id);
        QCOMPARE(open_dict.value(QStringLiteral("replicate")).toBool(), replicate);
        QVERIFY(!open_dict.contains(QStringLiteral("initial_steps")));
        // The fake loads nothing, so the test reports the end of loading itself. The flag for
        // success and the one for copying choose between the three outcomes.
        hub()->on_replace_sheet_pane_finished(sales->tab_id, fresh->tab_id, success, replicate);
        QCOMPARE(page_texts(), after);
        if (success && !replicate) {
            QCOMPARE(deck->get_tab_by_name(QStringLiteral("Sales")), fresh);
            QVERIFY(dynamic_cast<DeletedTab*>(deck->get_tab(sales->tab_id)));
        }
        if (!success) QCOMPARE(deck->get_tab_by_name(QStringLiteral("Sales")), sales);
        QVERIFY(log_since_mark().contains(success ? (replicate ? "Replicating tab finished. Will not delete the old one"
                                                               : "Deleting old one after replace finished.")
                                                  : "Replacing tab is not success. Deleting new tab."));
    }

    void replacement_edges() {
        Tab* sales = open_sheet(QStringLiteral("Sales"));
        const int sales_id = sales->tab_id;
        // Steps travel unchanged.
        std::vector<vantoracore::Step> steps(2);
        // No source, node or engine is given. The steps are the only thing to be carried over, and
        // copying keeps the original open for the checks that follow.
        hub()->on_replace_sheet_pane(sales->tab_id, nullptr, nullptr, nullptr, vantoracore::SamplingSettings(), steps,
                                     true);
        const QVariantMap open_dict = fake(deck->get_current_tab())->opened_with.value();
        // QVariant returns an empty vector when the stored type is another one, so a size of 2
        // proves the type as well as the contents.
        QCOMPARE(open_dict.value(QStringLiteral("initial_steps")).value<std::vector<vantoracore::Step>>().size(),
                 size_t(2));
        // Unknown or missing ids change nothing.
        const QStringList before = list_names();
        hub()->on_replace_sheet_pane_finished(sales->tab_id, 999, true, false);
        hub()->on_replace_sheet_pane_finished(-1, sales->tab_id, true, false);
        QCOMPARE(list_names(), before);
        // The old tab closed before the request: the new tab goes to the end under the old name.
        deck->close_tab(sales);
        // The id now leads to a placeholder. It has no page to stand beside, and the name "Sales"
        // is free again, so the new tab needs no number.
        hub()->on_replace_sheet_pane(sales_id, nullptr, nullptr, nullptr, vantoracore::SamplingSettings(),
                                     std::nullopt, false);
        Tab* fresh = deck->get_current_tab();
        QCOMPARE(fresh->tab_name(), QStringLiteral("Sales"));
        QCOMPARE(win->tab_holder->indexOf(fresh->tab_widget), win->tab_holder->count() - 1);
        // There is no old tab left to delete. The new tab keeps its name and the placeholder stays
        // as it is.
        hub()->on_replace_sheet_pane_finished(sales_id, fresh->tab_id, true, false);
        QCOMPARE(fresh->tab_name(), QStringLiteral("Sales"));
        QCOMPARE(deck->get_tab(sales_id)->tab_name(), QStringLiteral("Sales_deleted"));
        // A full list: one refusal, the old tab untouched.
        while (deck->tab_list.size() < AppDef::MAX_OPEN_WS) deck->tab_list.append(new DeletedTab(5000 + int(deck->tab_list.size()), "z"));
        BoxAnswerer answer;
        hub()->on_replace_sheet_pane(fresh->tab_id, nullptr, nullptr, nullptr, vantoracore::SamplingSettings(),
                                     std::nullopt, false);
        QCOMPARE(answer.shown(), 1);
        QCOMPARE(deck->get_current_tab(), fresh);
    }

    // A failure at the end of a replacement is caught by the deck and logged with both ids. It
    // does not reach the uncaught-error hook, and the old tab stays in the list.
    void replacement_finished_failure_is_logged() {
        Tab* old_tab = open_sheet(QStringLiteral("Old"));
        hub()->on_replace_sheet_pane(old_tab->tab_id, nullptr, nullptr, nullptr, vantoracore::SamplingSettings(),
                                     std::nullopt, false);
        Tab* fresh = deck->get_current_tab();
        // The old tab's state lock is held elsewhere: deleting it times out.
        std::thread holder([&] {
            // Locked from another thread, so the deck's attempt on this thread has to wait. The
            // lock is held for 3.5 seconds, which must be longer than the deck is prepared to
            // wait.
            old_tab->_state_lock.lock();
            QThread::msleep(3500);
            old_tab->_state_lock.unlock();
        });
        // Gives the other thread time to take the lock first; otherwise the deletion could win and
        // succeed.
        QThread::msleep(100);
        hub()->on_replace_sheet_pane_finished(old_tab->tab_id, fresh->tab_id, true, false);
        // Joined before the checks, so the lock is free again and no early return leaves a running
        // thread behind, which would end the program.
        holder.join();
        QVERIFY(log_since_mark().contains(QStringLiteral("Couldn't replace tab id : %1 with the new : %2")
                                              .arg(old_tab->tab_id)
                                              .arg(fresh->tab_id)));
        QVERIFY(g_hook_boxes.isEmpty());
        QCOMPARE(deck->get_tab(old_tab->tab_id), old_tab);
    }

    // ---- commands

    void save_copy_delete_follow_the_current_tab() {
        deck->on_save(SaveMode::SAVE_AS);  // explorer: its save does nothing of its own
        QCOMPARE(fake(deck->single_explore2_tab)->last_save_mode, QStringLiteral("save_as"));
        Tab* sheet = open_sheet(QStringLiteral("S"));
        // Called without a mode and then with one: the count shows that both reached the tab, and
        // the text shows which mode the second one carried.
        deck->on_save();
        deck->on_save(SaveMode::EXPORT_DATA);
        deck->on_copy();
        QCOMPARE(fake(sheet)->save_calls, 2);
        QCOMPARE(fake(sheet)->last_save_mode, QStringLiteral("export_data"));
        QCOMPARE(fake(sheet)->copy_calls, 1);
        deck->on_delete_key_pressed();
        QCOMPARE(fake<FakeWorksheet>(sheet)->delete_column_calls, 1);
        hub()->on_create_script_tab(sheet, QStringLiteral("python"));
        // The code tab is current now. The key press must not reach the worksheet behind it, so
        // its count stays at 1.
        deck->on_delete_key_pressed();
        QCOMPARE(fake<FakeWorksheet>(sheet)->delete_column_calls, 1);
        // No tab shown: nothing.
        deck->close_tab(deck->single_explore2_tab);
        while (win->tab_holder->count() > 0) deck->close_tab();
        // With no current tab the three commands have nothing to act on; the test passes if they
        // return without an exception or a crash.
        QVERIFY(!deck->get_current_tab());
        deck->on_save();
        deck->on_copy();
        deck->on_delete_key_pressed();
    }

    void paste_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("2 x 3") << "a\tb\n1\tx\n2\ty\n3\tz\n" << 3 << QStringList({"a", "b"});
        // Column b has no value in any row and is dropped, as is the row of tabs alone. Of three
        // rows two remain, with columns a and c.
        QTest::newRow("empty column and row") << "a\tb\tc\n1\t\tx\n\t\t\n2\t\ty\n" << 2 << QStringList({"a", "c"});
        // The tabs make these real but empty rows. They are dropped, giving a worksheet with zero
        // rows, yet both columns survive because no filled row could show one of them to be
        // unused.
        QTest::newRow("header and empty rows") << "a\tb\n\t\n\t\n" << 0 << QStringList({"a", "b"});
        // -1 marks text that gives no table at all, which is different from a table with 0 rows.
        QTest::newRow("header only") << "a\tb\n" << -1 << QStringList();
        // Blank lines without tabs are no rows, so this counts as a header alone, unlike the row
        // "header and empty rows".
        QTest::newRow("header and blank lines") << "a\tb\n\n\n" << -1 << QStringList();
        QTest::newRow("single line") << "just text" << -1 << QStringList();
        QTest::newRow("empty") << "" << -1 << QStringList();
    }
    void paste() {
        QFETCH(QString, text);
        QFETCH(int, rows);
        QFETCH(QStringList, columns);
        Tab* sheet = open_sheet(QStringLiteral("Sheet"));
        QApplication::clipboard()->setText(text);
        const qsizetype before = deck->tab_list.size();
        // Ready before pasting, because the refusal shows a box that blocks on_paste() until it is
        // answered.
        BoxAnswerer answer;
        deck->on_paste();
        if (rows < 0) {
            QCOMPARE(answer.shown(), 1);
            QCOMPARE(answer.texts[0], QStringLiteral("Nothing to paste"));
            QCOMPARE(deck->tab_list.size(), before);
            return;
        }
        QCOMPARE(answer.shown(), 0);
        auto* pasted = fake<FakeWorksheet>(deck->get_current_tab());
        // Pasting over a worksheet opens a new one; the current worksheet is not changed. Its name
        // is taken, which gives "Sheet 2".
        QVERIFY(pasted && pasted != sheet);
        QCOMPARE(pasted->tab_name(), QStringLiteral("Sheet 2"));
        const DataFrame df = pasted->wsm->ws()->df();
        QCOMPARE(df.row_count(), qint64(rows));
        QCOMPARE(df.columns(), columns);
        const auto log = pasted->wsm->ws()->activity_log_list();
        QVERIFY(std::any_of(log.begin(), log.end(), [](const vantoracore::ActivityLog& e) {
            return e.activity_text == QLatin1String("Pasted from clipboard");
        }));
    }

    // The current tab decides what pasting means. Over the explorer the command goes to that tab's
    // own paste(), even though the clipboard holds a valid table.
    void paste_over_explorer_never_makes_a_worksheet() {
        QApplication::clipboard()->setText(QStringLiteral("a\tb\n1\t2\n"));
        deck->on_explore2();
        deck->on_paste();
        QCOMPARE(fake(deck->single_explore2_tab)->paste_calls, 1);
        QCOMPARE(deck->tab_list.size(), 1);
    }

    // ---- settings, tutorial, transfers

    void settings_with_and_without_dialog() {
        // Taking the creator away stands for an application without a settings dialog. The request
        // is then logged and dropped without a box.
        tab_kinds_glbl().set_settings_dialog_creator(nullptr);
        {
            BoxAnswerer answer;
            hub()->on_settings(QStringLiteral("[add_cloud_config]\nsecret_key=s3cr3t"));
            QCOMPARE(answer.shown(), 0);
        }
        QVERIFY(log_since_mark().contains(QStringLiteral("No settings dialog is registered")));
        // The configuration text can hold credentials, so the log line about the missing dialog
        // must not repeat it.
        QVERIFY(!log_since_mark().contains(QStringLiteral("s3cr3t")));

        // The arguments are copied, while the dialog is only watched through a QPointer: the deck
        // may delete it after use, and the pointer then turns null instead of dangling.
        struct Made {
            QString auto_config, view_tab_name;
            bool k8s_required;
            QPointer<FakeSettingsDialog> dialog;
        };
        QList<Made> made;
        tab_kinds_glbl().set_settings_dialog_creator(
            [&](QWidget* parent, const QString& a, const QString& v, bool k) -> QDialog* {
                auto* d = new FakeSettingsDialog(parent, a, v, k);
                made << Made{a, v, k, d};
                return d;
            });
        // Has to be called before the request. The dialog blocks its caller, and the single shot
        // fires inside the dialog's own event loop. If no modal dialog is open by then, nothing
        // happens.
        const auto answer_dialog = [](bool accept) {
            QTimer::singleShot(50, [accept] {
                if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) accept ? d->accept() : d->reject();
            });
        };
        win->statusbar->clearMessage();
        answer_dialog(false);
        hub()->on_settings(QString(), QStringLiteral("container_tab"), true);
        QCOMPARE(made.size(), 1);
        // Rejecting the dialog leaves the status bar empty; the success message belongs to an
        // accepted dialog only.
        QCOMPARE(win->statusbar->currentMessage(), QString());
        answer_dialog(true);
        deck->on_settings();
        QCOMPARE(made.size(), 2);
        QCOMPARE(win->statusbar->currentMessage(), QStringLiteral("Successfully saved settings"));
        QVERIFY(made[1].k8s_required);  // direct call: the deck's own default
        QVERIFY(made[0].k8s_required);
        QCOMPARE(made[0].view_tab_name, QStringLiteral("container_tab"));
        // With configuration text: shown without waiting, not kept, owned by the window.
        win->statusbar->clearMessage();
        hub()->on_settings(QStringLiteral("[x]\ny=1"));
        QCOMPARE(made.size(), 3);
        QVERIFY(made[2].dialog && made[2].dialog->isVisible());
        QCOMPARE(made[2].auto_config, QStringLiteral("[x]\ny=1"));
        // The hub's default for this flag is false, whereas the direct deck call above used true.
        // The two defaults are separate, so changing one leaves the other as it is.
        QVERIFY(!made[2].k8s_required);
        QCOMPARE(made[2].dialog->parent(), static_cast<QObject*>(win));
        QCOMPARE(win->statusbar->currentMessage(), QString());
        made[2].dialog->close();
    }

    void tutorial_reuse_and_browser_switch() {
        // Without an embedded browser the switch sends the tutorial to the system browser.
        qputenv("VNT_NO_WEBENGINE", "1");
        // Runs at every exit from the test, including the early return of a failed check, so the
        // variable cannot affect later tests.
        const auto restore = qScopeGuard([] { qunsetenv("VNT_NO_WEBENGINE"); });
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "handle");
        const qsizetype count = deck->tab_list.size();
        hub()->on_open_tutorial(false);
        hub()->on_open_tutorial(true);
        // The handler is removed before the checks, because the catcher lives on the stack and an
        // early return would leave a dangling registration. The next part also needs https
        // addresses to have no taker.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls, QList<QUrl>({QUrl(vantoracore::VNTDocsPageUrl::TUTORIAL),
                                            QUrl(vantoracore::VNTDocsPageUrl::TUTORIAL_DEV)}));
        QCOMPARE(deck->tab_list.size(), count);
        // No browser takes it either (the offscreen desktop has none): a plain box says so, no trace.
        QStringList texts, details;
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            texts << box->text();
            details << box->detailedText();
            box->accept();
        });
        hub()->on_open_tutorial(false);
        // Waits with a running event loop, since the box may appear only after the request has
        // returned. Comparing the count first makes the index below valid.
        QTRY_COMPARE(texts.size(), 1);
        QCOMPARE(texts[0], QStringLiteral("Could not open the tutorial in the browser: Could not open the web browser"));
        QCOMPARE(details[0], QString());
        QCOMPARE(deck->tab_list.size(), count);

        // Switches the deck from the browser to a tutorial tab. The environment variable alone
        // chose the browser before.
        deck->display_tutorial_in_browser = false;
        hub()->on_open_tutorial(true);
        Tab* tutorial = deck->get_current_tab();
        QCOMPARE(tutorial->tab_name(), QStringLiteral("Tutorial"));
        QCOMPARE(tutorial->tool_tip, QStringLiteral("Vantora AI tutorial"));
        QVERIFY(fake(tutorial)->spec.use_development_server);
        deck->_display_tab(deck->single_explore2_tab);
        // Asks for the other server but gets the open tab: an existing tutorial is shown again
        // without looking at that flag.
        hub()->on_open_tutorial(false);
        QCOMPARE(deck->get_current_tab(), tutorial);
        QCOMPARE(deck->tab_list.size(), count + 1);
        const int old_id = tutorial->tab_id;
        deck->close_tab(tutorial);
        hub()->on_open_tutorial(false);
        QVERIFY(deck->get_current_tab()->tab_id > old_id);
        // Two more than at the start: the placeholder of the closed tutorial and the new tab.
        // Closed tabs are not reused.
        QCOMPARE(deck->tab_list.size(), count + 2);
        // The embedded browser missing: the tab is deleted at once.
        deck->close_tab();
        g_fail_open.insert(TabKind::TUTORIAL);
        hub()->on_open_tutorial(false);
        // The second tutorial was turned into a placeholder in its own slot, and the failed one
        // was never listed, so the number is unchanged.
        QCOMPARE(deck->tab_list.size(), count + 2);
    }

    void help_tab_is_reused() {
        hub()->on_open_help(true);
        Tab* help = deck->get_current_tab();
        QCOMPARE(help->tab_name(), QStringLiteral("Docs"));
        QCOMPARE(help->tool_tip, QStringLiteral("Vantora AI documentation"));
        QCOMPARE(win->tab_holder->tabToolTip(win->tab_holder->indexOf(help->tab_widget)),
                 QStringLiteral("Vantora AI documentation"));
        deck->_display_tab(deck->single_explore2_tab);
        // The flag differs from the first request, yet the open tab is shown again as it is.
        hub()->on_open_help(false);
        QCOMPARE(deck->get_current_tab(), help);
        hub()->on_open_ext_svc_web_page(QStringLiteral("svc"), nullptr, QStringLiteral("Notebook"), QStringLiteral("/x"),
                                        QStringLiteral("tip"));
        auto* svc = fake(deck->get_current_tab());
        QCOMPARE(svc->spec.svc_name, QStringLiteral("svc"));
        QCOMPARE(svc->spec.url_suffix, QStringLiteral("/x"));
        QCOMPARE(svc->tool_tip, QStringLiteral("tip"));
    }

    void two_file_transfers_and_a_failure() {
        auto def = std::make_shared<vantoracore::FileTransferDef>();
        hub()->on_file_transfer_request(def);
        hub()->on_file_transfer_request(def);
        Tab* second = deck->get_current_tab();
        QCOMPARE(second->tab_name(), QStringLiteral("File Transfer 2"));
        // Both requests used one id each, so the first tab has the id just below the second one's.
        QCOMPARE(deck->get_tab_by_name(QStringLiteral("File Transfer"))->tab_id, second->tab_id - 1);
        QVERIFY(fake(second)->spec.file_transfer_def == def);
        QCOMPARE(second->state(), TabState::READY);
        QCOMPARE(deck->tab_list.count(second), 1);
        // The fake now throws while the tab is built, earlier than a failed open. The deck catches
        // this itself, shows its own box with the cause in the details and logs it; the hook stays
        // unused.
        g_throw_create.insert(TabKind::FILE_TRANSFER);
        BoxAnswerer answer;
        hub()->on_file_transfer_request(def);
        QCOMPARE(answer.shown(), 1);
        QVERIFY(answer.texts[0].contains(QStringLiteral("Could not start file transfer request")));
        QVERIFY(answer.details[0].contains(QStringLiteral("cannot build this tab")));
        QVERIFY(log_since_mark().contains(QStringLiteral("Could not start file transfer request")));
        QVERIFY(g_hook_boxes.isEmpty());
    }

    // ---- the explorer's answer

    void explore_result_names_data() {
        QTest::addColumn<QString>("source");  // "local:<path>", "derived:<path>", "desc:<text>" or "memory"
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("local file") << "local:/d/sales.csv" << "sales" << "sales 2";
        QTest::newRow("windows path, two dots") << "local:C:\\data\\q3.report.xlsx" << "q3.report" << "q3.report 2";
        QTest::newRow("derived local kind") << "derived:/d/orders.parquet" << "orders" << "orders 2";
        // The slash is replaced to make a clean tab name. The source is no local file, so ".csv"
        // is not treated as an extension and stays.
        QTest::newRow("bucket object") << "desc:bkt/t.csv" << "bkt_t.csv" << "bkt_t.csv 2";
        QTest::newRow("database table") << "desc:public.customers" << "public.customers" << "public.customers 2";
        // A source that describes itself with nothing leads to the default worksheet name.
        QTest::newRow("empty description") << "desc:" << "Sheet" << "Sheet 2";
        QTest::newRow("in memory") << "memory" << "Worksheet data" << "Worksheet data 2";
    }

    // Each row confirms the same kind of source twice. The first answer shows how the name is
    // derived, the second that an equal source still gets a tab of its own with a numbered name.
    void explore_result_names() {
        QFETCH(QString, source);
        QFETCH(QString, first);
        QFETCH(QString, second);
        const auto make_conf = [&]() -> vantoracore::ConnConfPtr {
            // Cuts at the first colon only, so a drive letter in the path survives:
            // "local:C:\data" gives "C:\data". Without a colon indexOf() returns -1 and the whole
            // text is kept, which the in-memory case ignores.
            const QString arg = source.mid(source.indexOf(QLatin1Char(':')) + 1);
            if (source.startsWith(QLatin1String("local:"))) return std::make_shared<vantoracore::LocalFileConnConf>(arg);
            if (source.startsWith(QLatin1String("derived:"))) return std::make_shared<DerivedLocalConnConf>(arg);
            if (source.startsWith(QLatin1String("desc:"))) return std::make_shared<DescConnConf>(arg);
            return std::make_shared<vantoracore::InMemoryConnConf>();
        };
        const int last = deck->last_tab_id;
        const qsizetype size = deck->tab_list.size();
        const vantoracore::ConnConfPtr conf1 = make_conf();
        confirm(Explore2Result(conf1, nullptr));
        Tab* tab1 = deck->get_current_tab();
        QCOMPARE(tab1->tab_name(), first);
        QCOMPARE(tab_kind(tab1), TabKind::WORKSHEET);
        QCOMPARE(tab1->tab_id, last + 1);
        // Compared by pointer: the worksheet must receive the very object the explorer sent, not a
        // copy of it.
        QVERIFY(fake(tab1)->spec.conn_conf == conf1);
        QCOMPARE(fake(tab1)->open_calls, 1);
        // Opened without a dictionary, because that argument carries replacement details and
        // nothing is replaced here.
        QVERIFY(!fake(tab1)->opened_with.has_value());
        // A second tab on the same source gets another name.
        confirm(Explore2Result(make_conf(), nullptr));
        Tab* tab2 = deck->get_current_tab();
        QCOMPARE(tab2->tab_name(), second);
        QCOMPARE(tab2->tab_id, last + 2);
        QCOMPARE(deck->tab_list.size(), size + 2);
        QCOMPARE(deck->tab_list.last(), tab2);
        QCOMPARE(win->tab_holder->currentWidget(), tab2->tab_widget.data());
        QCOMPARE(win->tab_holder->tabText(win->tab_holder->currentIndex()), second);
        QVERIFY(g_hook_boxes.isEmpty());
    }

    void explore_result_hands_its_fields_on() {
        auto* explorer = fake<FakeExplorer>(deck->single_explore2_tab);
        QVERIFY(explorer);
        // An answer sent while the tab is opening would be lost if the deck connected later.
        // Exactly one also rules out a double connection, which would open two worksheets per
        // answer.
        QCOMPARE(explorer->subscribers_at_open, 1);  // subscribed before the tab opened
        auto node = std::make_shared<vantoracore::CloudNode>();
        node->name = QStringLiteral("worker-1");
        auto eng = std::make_shared<vantoracore::EngConf>(vantoracore::VNTEng::AUTO);
        vantoracore::SamplingSettings sampling;
        sampling.change_with_sampling_technique(QStringLiteral("Random"));
        // Region, filter and the cancellation marker are not read: the source still opens.
        confirm(Explore2Result(std::make_shared<vantoracore::LocalFileConnConf>(QStringLiteral("/d/a.csv")),
                               std::make_shared<vantoracore::LocalRegion>(QStringLiteral("local")), node, eng, sampling,
                               QStringLiteral("x > 1"), true));
        auto* with_all = fake(deck->get_current_tab());
        QCOMPARE(with_all->tab_name(), QStringLiteral("a"));
        // Node and engine are shared objects and are passed on as such, so identity is checked;
        // the sampling settings are held by value and are compared by their content.
        QVERIFY(with_all->spec.node == node);
        QVERIFY(with_all->spec.eng_conf == eng);
        QVERIFY(with_all->spec.sampling_settings.has_value());
        QCOMPARE(with_all->spec.sampling_settings->sampling_technique, QStringLiteral("Random"));
        QVERIFY(!with_all->spec.state.has_value());
        // Without a worker, engine or sampling, the worksheet gets none of them.
        confirm(Explore2Result(std::make_shared<DescConnConf>(QStringLiteral("table t")), nullptr));
        auto* bare = fake(deck->get_current_tab());
        QCOMPARE(bare->tab_name(), QStringLiteral("table t"));
        QVERIFY(!bare->spec.node);
        QVERIFY(!bare->spec.eng_conf);
        QVERIFY(!bare->spec.sampling_settings.has_value());
    }

    // The explorer's answer passes the same limit as a direct request: one box, one id used up,
    // and the page that was current stays current.
    void explore_result_refused_at_limit() {
        fill_to_limit();
        const int last = deck->last_tab_id;
        QWidget* current = win->tab_holder->currentWidget();
        {
            BoxAnswerer answer;
            confirm(Explore2Result(std::make_shared<vantoracore::LocalFileConnConf>(QStringLiteral("/d/a.csv")),
                                   nullptr));
            QCOMPARE(answer.shown(), 1);
            // Only the end is compared, as other text stands in front of the limit message.
            QVERIFY(answer.texts[0].endsWith(QStringLiteral("\n\nYou can have a maximum of 100 number of worksheets.")));
        }
        QCOMPARE(deck->tab_list.size(), AppDef::MAX_OPEN_WS);
        QCOMPARE(deck->last_tab_id, last + 1);
        QCOMPARE(win->tab_holder->currentWidget(), current);
        QVERIFY(g_hook_boxes.isEmpty());
    }

    void explore_result_failed_open_is_deleted() {
        g_fail_open.insert(TabKind::WORKSHEET);
        const int last = deck->last_tab_id;
        const QList<Tab*> before = deck->tab_list;
        const int pages = win->tab_holder->count();
        QWidget* current = win->tab_holder->currentWidget();
        confirm(Explore2Result(std::make_shared<vantoracore::LocalFileConnConf>(QStringLiteral("/d/a.csv")), nullptr));
        // Exactly one tab was deleted, the one with the id just handed out. It never entered the
        // list, so the deck has to dispose of it here or nobody would.
        QCOMPARE(g_events.filter(QStringLiteral("delete:")), QStringList{QStringLiteral("delete:%1").arg(last + 1)});
        QCOMPARE(deck->tab_list, before);
        QCOMPARE(win->tab_holder->count(), pages);
        QCOMPARE(win->tab_holder->currentWidget(), current);
        QCOMPARE(deck->last_tab_id, last + 1);
        QVERIFY(g_hook_boxes.isEmpty());
    }

    void explore_result_without_source_reaches_the_hook() {
        const int last = deck->last_tab_id;
        const QList<Tab*> before = deck->tab_list;
        confirm(Explore2Result());
        QCOMPARE(g_hook_boxes.size(), 1);
        QVERIFY(g_hook_boxes[0].contains(QStringLiteral("The explorer's answer holds no data source")));
        QCOMPARE(deck->tab_list, before);
        // The missing source is noticed before an id is taken, unlike a refusal at the limit,
        // which uses one up.
        QCOMPARE(deck->last_tab_id, last);
    }

    // ---- documentation, web page, service and profile tabs

    void docs_found_by_name_whatever_its_kind() {
        Tab* sheet = open_sheet(QStringLiteral("Docs"));
        QCOMPARE(sheet->tab_name(), QStringLiteral("Docs"));
        deck->_display_tab(deck->single_explore2_tab);
        const int last = deck->last_tab_id;
        const qsizetype size = deck->tab_list.size();
        hub()->on_open_help(true);
        QCOMPARE(deck->get_current_tab(), sheet);
        QCOMPARE(deck->last_tab_id, last);
        QCOMPARE(deck->tab_list.size(), size);
        QVERIFY(std::none_of(deck->tab_list.begin(), deck->tab_list.end(),
                             [](Tab* t) { return tab_kind(t) == TabKind::HELP; }));
        // Closed, it leaves "Docs_deleted": the next request builds the documentation tab, exactly "Docs".
        deck->close_tab(sheet);
        hub()->on_open_help(true);
        Tab* help = deck->get_current_tab();
        QCOMPARE(tab_kind(help), TabKind::HELP);
        QCOMPARE(help->tab_name(), QStringLiteral("Docs"));
        QCOMPARE(help->tab_id, last + 1);
        QVERIFY(fake(help)->spec.use_development_server);
        QVERIFY(!fake(help)->spec.state.has_value());
    }

    void page_requests_use_ids_before_the_limit_and_docs_goes_past_it() {
        fill_to_limit();
        const int last = deck->last_tab_id;
        {
            BoxAnswerer answer;
            hub()->on_open_web_page(QStringLiteral("Page"), QStringLiteral("https://x.invalid"));
            hub()->on_open_ext_svc_web_page(QStringLiteral("notebook"), nullptr, QStringLiteral("Notebook"));
            hub()->on_create_profile_pane(nullptr, QStringLiteral("Profile"), QStringLiteral("uuid-1"));
            QCOMPARE(answer.shown(), 3);
            for (const QString& text : answer.texts)
                QVERIFY(text.endsWith(QStringLiteral("\n\nYou can have a maximum of 100 number of worksheets.")));
        }
        // Each refused request took its id before it met the limit, so the counter has moved by
        // three while the list is unchanged.
        QCOMPARE(deck->last_tab_id, last + 3);
        QCOMPARE(deck->tab_list.size(), AppDef::MAX_OPEN_WS);
        // No limit for the documentation tab; its id lies above all the used-up ones.
        hub()->on_open_help(false);
        Tab* help = deck->get_current_tab();
        QCOMPARE(tab_kind(help), TabKind::HELP);
        QCOMPARE(help->tab_id, last + 4);
        QCOMPARE(deck->tab_list.size(), AppDef::MAX_OPEN_WS + 1);
        QVERIFY(!fake(help)->spec.use_development_server);
        QVERIFY(g_hook_boxes.isEmpty());
    }

    void page_requests_data() {
        // The kind travels as an int, which a test column accepts without registering the enum
        // with the meta-type system.
        QTest::addColumn<int>("kind_value");
        QTest::newRow("web page") << int(TabKind::WEB_PAGE);
        QTest::newRow("service page") << int(TabKind::EXT_SVC_PAGE);
        QTest::newRow("profile") << int(TabKind::PROFILE);
    }

    void page_requests() {
        QFETCH(int, kind_value);
        const auto kind = static_cast<TabKind>(kind_value);
        auto node = std::make_shared<vantoracore::CloudNode>();
        // Sends the same page name for each kind, so the naming checks below hold for all three.
        // Called twice, it must produce two tabs: these kinds are not reused.
        const auto request = [&] {
            if (kind == TabKind::WEB_PAGE)
                hub()->on_open_web_page(QStringLiteral("Page"), QStringLiteral("https://x.invalid/p"));
            else if (kind == TabKind::EXT_SVC_PAGE)
                hub()->on_open_ext_svc_web_page(QStringLiteral("mlflow"), node, QStringLiteral("Page"),
                                                QStringLiteral("/runs"), QStringLiteral("Tracking"));
            else
                hub()->on_create_profile_pane(node, QStringLiteral("Page"), QStringLiteral("uuid-7"));
        };
        const int last = deck->last_tab_id;
        request();
        request();
        // Fetched by id, not by name, so the name checks below do not depend on the lookup having
        // worked by name.
        Tab* first = deck->get_tab(last + 1);
        Tab* second = deck->get_tab(last + 2);
        QVERIFY(first && second);
        QCOMPARE(tab_kind(first), kind);
        QCOMPARE(first->tab_name(), QStringLiteral("Page"));
        QCOMPARE(second->tab_name(), QStringLiteral("Page 2"));
        QCOMPARE(deck->get_current_tab(), second);
        QCOMPARE(win->tab_holder->currentWidget(), second->tab_widget.data());
        const FakeTab* f = fake(second);
        QVERIFY(!f->spec.state.has_value());
        QVERIFY(!f->opened_with.has_value());
        if (kind == TabKind::WEB_PAGE) {
            QCOMPARE(f->spec.web_url, QStringLiteral("https://x.invalid/p"));
            QVERIFY(f->tool_tip.isEmpty());
        } else if (kind == TabKind::EXT_SVC_PAGE) {
            QCOMPARE(f->spec.svc_name, QStringLiteral("mlflow"));
            QVERIFY(f->spec.node == node);
            QCOMPARE(f->spec.url_suffix, QStringLiteral("/runs"));
            QCOMPARE(f->tool_tip, QStringLiteral("Tracking"));
            // The tip also has to arrive at the page; the tab's own field alone would not show it
            // to the user.
            QCOMPARE(win->tab_holder->tabToolTip(win->tab_holder->currentIndex()), QStringLiteral("Tracking"));
        } else {
            QVERIFY(f->spec.node == node);
            QCOMPARE(f->spec.profile_uuid, QStringLiteral("uuid-7"));
            QVERIFY(f->tool_tip.isEmpty());
        }
    }

    // When the fake hands an address to the system browser it reports a failed open, so the deck
    // has to treat this like any failed tab: deleted, never listed and with the current page
    // untouched.
    void pages_without_an_embedded_browser() {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "handle");
        g_no_browser = true;
        const int last = deck->last_tab_id;
        const QList<Tab*> before = deck->tab_list;
        const int pages = win->tab_holder->count();
        QWidget* current = win->tab_holder->currentWidget();
        hub()->on_open_web_page(QStringLiteral("News"), QStringLiteral("https://news.invalid/a"));
        hub()->on_open_help(true);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls, (QList<QUrl>{QUrl(QStringLiteral("https://news.invalid/a")),
                                            QUrl(QStringLiteral("https://docs.vantora.invalid/"))}));
        // Both tabs were deleted, in the order of the requests. Their ids stay used, which is why
        // the blank page below gets last + 3.
        QCOMPARE(g_events.filter(QStringLiteral("delete:")), (QStringList{QStringLiteral("delete:%1").arg(last + 1),
                                        QStringLiteral("delete:%1").arg(last + 2)}));
        QCOMPARE(deck->tab_list, before);
        QCOMPARE(win->tab_holder->count(), pages);
        QCOMPARE(win->tab_holder->currentWidget(), current);
        QCOMPARE(deck->last_tab_id, last + 2);
        // An empty address needs no browser: the tab is added at once.
        hub()->on_open_web_page(QStringLiteral("Blank"), QString());
        Tab* blank = deck->get_current_tab();
        QCOMPARE(blank->tab_name(), QStringLiteral("Blank"));
        QCOMPARE(blank->tab_id, last + 3);
        QVERIFY(g_hook_boxes.isEmpty());
    }

    // ---- releasing a tab's resources

    void free_tab_resources_replaces_every_slot() {
        Tab* a = open_sheet(QStringLiteral("A"));
        hub()->on_open_web_page(QStringLiteral("P"), QStringLiteral("https://p.invalid"));
        // A second slot with the same id, as a stale entry would be.
        auto* dup = new DeletedTab(a->tab_id, QStringLiteral("A old"));
        dup->init();
        deck->tab_list.append(dup);
        // QPointer turns null when the object is destroyed, so the test can tell which of the two
        // tabs is gone without touching freed memory.
        const QPointer<Tab> a_guard(a), dup_guard(dup);
        const QList<Tab*> before = deck->tab_list;
        const qsizetype a_pos = before.indexOf(a);
        const qsizetype dup_pos = before.indexOf(dup);
        g_events.clear();
        deck->_free_tab_resources(a);
        QCOMPARE(g_events, QStringList{QStringLiteral("release:") + id_text(a)});  // the hook, not delete_
        QCOMPARE(deck->tab_list.size(), before.size());
        // Position and length of the list must not change. Slots with the given id are exchanged
        // in place, and the others still hold the same pointers.
        for (qsizetype i = 0; i < before.size(); ++i) {
            Tab* entry = deck->tab_list[i];
            if (i != a_pos && i != dup_pos) {
                QCOMPARE(entry, before[i]);
                continue;
            }
            QVERIFY(dynamic_cast<DeletedTab*>(entry));
            QCOMPARE(entry->tab_id, a->tab_id);
            // Both placeholders are named after the tab that was passed in. The stale entry's own
            // name, "A old", is not used.
            QCOMPARE(entry->tab_name(), QStringLiteral("A_deleted"));
            QCOMPARE(entry->state(), TabState::DELETED);
            // A placeholder remembers the kind of the tab it stands for, although its class is
            // DeletedTab.
            QCOMPARE(tab_kind(entry), TabKind::WORKSHEET);
        }
        // One placeholder per slot: sharing a single object would let it be deleted twice when the
        // list is cleared.
        QVERIFY(deck->tab_list[a_pos] != deck->tab_list[dup_pos]);
        QCOMPARE(deck->get_tab(a->tab_id), deck->tab_list[a_pos]);
        // Widgets stay; the stale entry goes, the tab itself lives on with the deck.
        QVERIFY(win->tab_holder->indexOf(a->tab_widget) >= 0);
        // Waited for with a running event loop, since the stale entry may be destroyed only after
        // the current call has returned.
        QTRY_VERIFY(dup_guard.isNull());
        QVERIFY(!a_guard.isNull());
        drop_window();
        QVERIFY(a_guard.isNull());
    }

    void free_tab_resources_of_the_current_tab_or_none() {
        // No tab given and none current: nothing happens.
        deck->close_tab(deck->single_explore2_tab);
        QCOMPARE(win->tab_holder->count(), 0);
        const QList<Tab*> before = deck->tab_list;
        deck->_free_tab_resources();
        QCOMPARE(deck->tab_list, before);
        QVERIFY(g_events.filter(QStringLiteral("release:")).isEmpty());
        // No tab given: the current one.
        hub()->on_open_web_page(QStringLiteral("P"), QStringLiteral("https://p.invalid"));
        Tab* page = deck->get_current_tab();
        const qsizetype pos = deck->tab_list.indexOf(page);
        g_events.clear();
        // Called without a tab again, but now a page is current. Its slot was noted before,
        // because afterwards the tab is no longer in the list.
        deck->_free_tab_resources();
        QCOMPARE(g_events, QStringList{QStringLiteral("release:") + id_text(page)});
        QVERIFY(dynamic_cast<DeletedTab*>(deck->tab_list[pos]));
        QCOMPARE(deck->tab_list[pos]->tab_name(), QStringLiteral("P_deleted"));
        QCOMPARE(tab_kind(deck->tab_list[pos]), TabKind::WEB_PAGE);
    }

    void free_tab_resources_of_an_unlisted_tab() {
        open_sheet(QStringLiteral("A"));
        TabSpec spec;
        spec.tab_id = 5000;
        spec.tab_name = QStringLiteral("Stray");
        // Calls the creator directly, past the deck, so the tab is in no list and belongs to this
        // test.
        std::unique_ptr<Tab> stray = creator_of<FakeTab>(TabKind::CHART)(spec);
        const QList<Tab*> before = deck->tab_list;
        g_events.clear();
        deck->_free_tab_resources(stray.get());
        QCOMPARE(g_events, QStringList{QStringLiteral("release:5000")});
        // No slot has the id 5000, so the tab's resources are released and the list is left alone.
        QCOMPARE(deck->tab_list, before);
        QVERIFY(!stray->parent());  // still the caller's
    }

    // The release hook runs before any slot is exchanged. When it throws, the error reaches the
    // caller and the tab can still be found under its id, so the list never shows a placeholder
    // for a tab that was not released.
    void free_tab_resources_failure_leaves_the_list() {
        Tab* a = open_sheet(QStringLiteral("A"));
        const QList<Tab*> before = deck->tab_list;
        g_throw_release = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, deck->_free_tab_resources(a));
        QCOMPARE(deck->tab_list, before);
        QCOMPARE(deck->get_tab(a->tab_id), a);
    }

    // ---- kinds whose tabs lack the kind's hooks, and kinds without a creator

    void tabs_without_their_kinds_hooks_follow_their_kind() {
        // The present window was built with the full fakes. It has to go first, because the
        // explorer tab is made while a window starts and the new creators only take effect then.
        drop_window();
        // Plain tabs: no explorer events, no launch, no worksheet face. The deck still treats them by their kind.
        for (TabKind kind : {TabKind::WORKSHEET, TabKind::EXPLORE, TabKind::HELP, TabKind::CLOUD})
            tab_kinds_glbl().set_creator(kind, creator_of<FakeTab>(kind));
        make_window();
        Tab* explore = deck->single_explore2_tab;
        QVERIFY(explore && !dynamic_cast<ExploreTabHook*>(explore));
        QCOMPARE(explore->tab_id, 0);
        QCOMPARE(tab_kind(explore), TabKind::EXPLORE);
        deck->on_cloud();
        Tab* cloud = deck->single_worker_tab;
        QVERIFY(cloud && !dynamic_cast<WorkerTabHook*>(cloud));
        QCOMPARE(page_texts(), QStringList({"Explore", "Ruzid Ivedurs"}));
        hub()->on_open_worker_tab_requested(true);  // no launch to start, no failure
        QCOMPARE(deck->get_current_tab(), cloud);
        QVERIFY(g_hook_boxes.isEmpty());

        hub()->on_open_sheet_pane(QStringLiteral("/home/me/data.csv"));
        auto* sheet = fake(deck->get_current_tab());
        QVERIFY(sheet && !dynamic_cast<WorksheetTabHook*>(sheet));
        QCOMPARE(sheet->tab_id, 4);  // explorer and workers tabs used up 2 and 3
        QCOMPARE(sheet->tab_name(), QStringLiteral("data"));
        const auto* local = dynamic_cast<const vantoracore::LocalFileConnConf*>(sheet->spec.conn_conf.get());
        QVERIFY(local);
        QCOMPARE(local->file_path, QStringLiteral("/home/me/data.csv"));
        QCOMPARE(tab_kind(sheet), TabKind::WORKSHEET);
        // The list of worksheet names goes by the worksheet interface, so this tab is left out
        // even though its kind is WORKSHEET. The same holds for the current sheet below.
        QVERIFY(deck->get_all_sheet_pane_names().isEmpty());
        QVERIFY(!deck->get_current_sheet_pane());
        // The log text has no worksheet to go to, as the plain tab lacks one. The tab must open
        // all the same.
        hub()->on_display_in_memory_conn(DataFrame(), QStringLiteral("Q"), QStringLiteral("log"));
        auto* memory = fake(deck->get_current_tab());
        QVERIFY(memory && memory != sheet);
        QCOMPARE(memory->tab_name(), QStringLiteral("Q"));
        QVERIFY(dynamic_cast<const vantoracore::InMemoryConnConf*>(memory->spec.conn_conf.get()));

        deck->close_tab(sheet);
        QCOMPARE(deck->get_tab(4)->tab_name(), QStringLiteral("data_deleted"));
        QVERIFY(dynamic_cast<DeletedTab*>(deck->get_tab(4)));
        // Explore hides and comes back last.
        deck->close_tab(explore);
        // Closing hid the explorer but kept its slot at the front; only its page moves to the end
        // when it is shown again.
        QCOMPARE(deck->tab_list[0]->tab_id, 0);
        deck->on_explore2();
        QCOMPARE(deck->single_explore2_tab, explore);
        QCOMPARE(win->tab_holder->tabText(win->tab_holder->count() - 1), QStringLiteral("Explore"));
        hub()->on_open_help(false);
        QCOMPARE(deck->get_current_tab()->tab_name(), QStringLiteral("Docs"));
        QCOMPARE(tab_kind(deck->get_current_tab()), TabKind::HELP);
        // A registry without a settings dialog shows nothing.
        tab_kinds_glbl().set_settings_dialog_creator(nullptr);
        BoxAnswerer answer;
        hub()->on_settings();
        QCOMPARE(answer.shown(), 0);
        QVERIFY(g_hook_boxes.isEmpty());
    }

    void kind_without_a_creator_is_refused() {
        const QList<Tab*> before = deck->tab_list;
        const QStringList pages = page_texts();
        const QString fault = QStringLiteral("No tab creator is registered for the tab kind HELP");
        // A request: logged, the error reaches the uncaught-error hook, no tab is made.
        tab_kinds_glbl().remove_creator(TabKind::HELP);
        hub()->on_open_help(false);
        QCOMPARE(g_hook_boxes.size(), 1);
        QVERIFY2(g_hook_boxes[0].contains(fault), qPrintable(g_hook_boxes[0]));
        QCOMPARE(deck->tab_list, before);
        QCOMPARE(page_texts(), pages);
        // A direct call throws, and the deck logs it itself; the workers tab stays unmade, and comes once its
        // kind has a creator.
        tab_kinds_glbl().remove_creator(TabKind::CLOUD);
        // A new mark, so that the log lines of the failed documentation request do not count for
        // the check below.
        mark_log();
        QVERIFY_THROWS_EXCEPTION(std::logic_error, deck->on_cloud());
        const QString logged = log_since_mark();
        QVERIFY2(logged.contains(QStringLiteral(" error ")) &&
                     logged.contains(QStringLiteral("No tab creator is registered for the tab kind CLOUD")),
                 qPrintable(logged));
        QVERIFY(!deck->single_worker_tab);
        QCOMPARE(deck->tab_list, before);
        tab_kinds_glbl().set_creator(TabKind::CLOUD, creator_of<FakeWorker>(TabKind::CLOUD));
        deck->on_cloud();
        QVERIFY(fake<FakeWorker>(deck->single_worker_tab));

        // A window cannot start without the explorer kind, and leaves no deck behind on the hub.
        drop_window();
        tab_kinds_glbl().remove_creator(TabKind::EXPLORE);
        // The explorer is needed while the window is built, so the exception leaves the MainWin
        // constructor and no window object comes into being.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, std::make_unique<MainWin>(nullptr, false, m_open_requests));
        QVERIFY(app_status_glbl().main_frame.isNull());
        register_fakes();
        make_window();
        open_sheet(QStringLiteral("A"));
        QCOMPARE(page_texts(), QStringList({"Explore", "A"}));
        // One explorer and one worksheet. A deck left connected to the hub by the failed window
        // would have answered the request as well.
        QCOMPARE(deck->tab_list.size(), 2);
        // Still the single box from the documentation request; nothing after it reached the hook.
        QCOMPARE(g_hook_boxes.size(), 1);
    }

    void registry_basics() {
        // Puts the real creators in place of the fakes, since this test is about the application's
        // own registration.
        register_tab_kinds();
        // Every kind the deck builds has its creator: the deck refuses a kind without one.
        for (int raw = int(TabKind::EXPLORE); raw <= int(TabKind::FILE_TRANSFER); ++raw)
            QVERIFY2(tab_kinds_glbl().has_creator(TabKind(raw)), qPrintable(tab_kind_name(TabKind(raw))));
        QVERIFY(tab_kinds_glbl().settings_dialog_creator());
        QCOMPARE(tab_kind(nullptr), TabKind::UNKNOWN);
        QObject plain;
        // An object that was never given a kind reports UNKNOWN, like null. The kind is attached
        // from outside and works on any QObject, as the next lines show, so placeholders can carry
        // one too.
        QCOMPARE(tab_kind(&plain), TabKind::UNKNOWN);
        set_tab_kind(&plain, TabKind::CHART);
        QCOMPARE(tab_kind(&plain), TabKind::CHART);
        QCOMPARE(tab_kind_name(TabKind::FILE_TRANSFER), QStringLiteral("FILE_TRANSFER"));
    }

    // A path handed over for deletion is only honoured for a file that really lies in the
    // temporary folder. The cases try a plain outside path, a path that climbs out, a link and the
    // folder itself.
    void temp_file_removal_is_confined() {
        const QString temp = vantoracore::CoreDef::TEMP_FOLDER();
        QVERIFY(QDir().mkpath(temp));
        // True only if the file could be opened and its one byte was written. The file is closed
        // when the function returns, before anything tries to remove it.
        const auto write = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
        };
        const QString inside = temp + QStringLiteral("/pasted.csv");
        QVERIFY(write(inside));
        QVERIFY(remove_temp_file_after_load(inside));
        QVERIFY(!QFile::exists(inside));
        QTemporaryDir outside_dir;
        const QString outside = outside_dir.filePath(QStringLiteral("keep.csv"));
        QVERIFY(write(outside));
        QVERIFY(!remove_temp_file_after_load(outside));
        // The text of this path begins with the temporary folder but leaves it through "..", so
        // comparing the beginning of the raw text would not be enough.
        QVERIFY(!remove_temp_file_after_load(temp + QStringLiteral("/../") + QFileInfo(outside).fileName()));
        const QString link = temp + QStringLiteral("/link.csv");
        // QFile::link() fails if the name exists, so a link left by an interrupted run is removed
        // first.
        QFile::remove(link);
        QVERIFY(QFile::link(outside, link));
        // The link lies inside the folder, but its target does not. The target decides, and the
        // check after it makes sure that the outside file is still there.
        QVERIFY(!remove_temp_file_after_load(link));
        QVERIFY(QFile::exists(outside));
        QFile::remove(link);
        QVERIFY(!remove_temp_file_after_load(temp));
        QVERIFY(!remove_temp_file_after_load(QString()));
    }
};

// Supplies the program's entry point for this test class. The .moc file is included after it
// because this source file itself declares classes with Q_OBJECT, and their generated code needs
// the full class definitions.
VNT_TEST_MAIN(TestTabDeck)
#include "test_tab_deck.moc"
