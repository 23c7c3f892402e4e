#include "test_common.h"

#include "base/app_status.h"
#include "base/status_bar.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"

#include "vantoracore/core_def.h"
#include "vantoracore/tunnels.h"
#include "vantoracore/worksheet.h"

#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>

using vantoracore::WorksheetManager;

namespace {

// A worksheet tab as far as the deck's query is concerned.
class FakeWorksheetTab : public Tab, public WorksheetTabHook {
public:
    explicit FakeWorksheetTab(int id, bool tag_as_worksheet = true) : Tab(id, QStringLiteral("ws")) {
        if (tag_as_worksheet) set_tab_kind(this, TabKind::WORKSHEET);
    }
    std::shared_ptr<WorksheetManager> wsm = std::make_shared<WorksheetManager>();
    std::shared_ptr<WorksheetManager> worksheet_manager() const override { return wsm; }
    void on_delete_column() override {}
    void apply_custom_code(const QString&, bool, const QString&, bool) override {}
    QStringList get_selected_columns(bool, bool) override { return {}; }
    void _create_widgets() override {}
    void _create_actions() override {}
    bool open(const std::optional<QVariantMap>&) override { return true; }
};

}  // namespace

class TestAppStatus : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWin> m_win;

private Q_SLOTS:
    // The windows below open the explorer tab, as the application's does.
    void initTestCase() { register_tab_kinds(); }

    // Runs first: nothing has attached to the context yet.
    void detached_context() {
        AppState& ctx = app_status_glbl();
        QVERIFY(ctx.main_frame.isNull());
        QVERIFY(ctx.toolbar.isNull());
        QVERIFY(ctx.menubar.isNull());
        QVERIFY(ctx.statusbar.isNull());
        QVERIFY(ctx.tab_holder.isNull());
        QVERIFY(!ctx.tcp_tunnel_manager);
        QVERIFY(!ctx.is_dark_mode);
        QVERIFY(!ctx.shift_pressed);
        QVERIFY(!ctx.ctl_pressed);
        QCOMPARE(ctx.last_used_folder, vantoracore::CoreDef::WORKING_DIR());
        QVERIFY(ctx.get_active_wsm_list().empty());
        QVERIFY(ctx.signals);
        QCOMPARE(ctx.signals->thread(), qApp->thread());
        QCOMPARE(&app_status_glbl(), &ctx);  // one instance

        // The hub works before any window exists.
        QString renamed;
        QObject receiver;
        ctx.signals->connect_to_on_rename_tab(&receiver, [&](int, const QString& n) { renamed = n; });
        ctx.signals->on_rename_tab(1, QStringLiteral("Early"));
        QCOMPARE(renamed, QStringLiteral("Early"));
    }

    void main_window_attaches() {
        AppState& ctx = app_status_glbl();
        ctx.shift_pressed = true;
        ctx.last_used_folder = QStringLiteral("/data/in");
        SignalRegistry* hub = ctx.signals.get();

        m_win = std::make_unique<MainWin>(nullptr, true, MainWin::no_open_file_requests());
        MainWin& w = *m_win;
        QCOMPARE(ctx.main_frame.data(), &w);
        QCOMPARE(ctx.toolbar.data(), w.toolbar);
        QCOMPARE(ctx.menubar.data(), w.menubar);
        QCOMPARE(ctx.statusbar.data(), w.statusbar);
        QCOMPARE(ctx.tab_holder.data(), w.tab_holder);
        QVERIFY(ctx.is_dark_mode);
        QCOMPARE(w.statusbar->app_status, &ctx);
        QCOMPARE(w.app_status, &ctx);
        QVERIFY(w.tab_deck);
        QCOMPARE(w.tab_deck->main_frame(), &w);

        // The widgets the context hands out are the window's own.
        QCOMPARE(w.toolbar->objectName(), QStringLiteral("main_toolbar"));
        QCOMPARE(w.tab_holder->objectName(), QStringLiteral("tab_holder"));
        QCOMPARE(w.tab_holder->tabPosition(), QTabWidget::South);
        QCOMPARE(w.menuBar(), w.menubar);
        QCOMPARE(w.statusBar(), static_cast<QStatusBar*>(w.statusbar));
        QCOMPARE(w.toolBarArea(w.toolbar), Qt::TopToolBarArea);

        // One tunnel manager, built with the window's flag.
        QVERIFY(ctx.tcp_tunnel_manager);
        vantoracore::TCPTunnelManager* tunnels = ctx.tcp_tunnel_manager.get();
        QVERIFY(tunnels->is_dark_mode());

        // Attaching leaves the rest alone.
        QVERIFY(ctx.shift_pressed);
        QVERIFY(!ctx.ctl_pressed);
        QCOMPARE(ctx.last_used_folder, QStringLiteral("/data/in"));
        QCOMPARE(ctx.signals.get(), hub);

        // A later theme change reaches the context only.
        ctx.is_dark_mode = false;
        QCOMPARE(ctx.tcp_tunnel_manager.get(), tunnels);
        QVERIFY(tunnels->is_dark_mode());
        tunnels->disconnect_all_tcp_tunnels();  // nothing open: closes nothing, fails nothing

        ctx.shift_pressed = false;
        ctx.last_used_folder = vantoracore::CoreDef::WORKING_DIR();
    }

    void tunnel_manager_takes_the_flag_of_the_moment_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light window") << false;
        QTest::newRow("dark window") << true;
    }
    void tunnel_manager_takes_the_flag_of_the_moment() {
        QFETCH(bool, dark);
        QVERIFY(m_win);
        AppState ctx;
        m_win->is_dark_mode = dark;
        ctx.set_main_win(m_win.get());
        QCOMPARE(ctx.is_dark_mode.load(), dark);
        QVERIFY(ctx.tcp_tunnel_manager);
        QCOMPARE(ctx.tcp_tunnel_manager->is_dark_mode(), dark);
        QCOMPARE(m_win->statusbar->app_status, &ctx);
        m_win->statusbar->app_status = &app_status_glbl();
        m_win->is_dark_mode = true;
    }

    void active_worksheet_managers_in_tab_order() {
        QVERIFY(m_win);
        TabManager* deck = m_win->tab_deck;
        QVERIFY(app_status_glbl().get_active_wsm_list().empty());

        const QList<Tab*> own = deck->tab_list;
        FakeWorksheetTab a(10), b(11), c(12);
        FakeWorksheetTab untagged(13, false);  // not of the worksheet kind
        DeletedTab closed(14, QStringLiteral("ws_deleted"));
        deck->tab_list = own;
        deck->tab_list << &a << &closed << &b << &untagged << &c;

        const WSMList first = app_status_glbl().get_active_wsm_list();
        const WSMList second = app_status_glbl().get_active_wsm_list();
        QCOMPARE(first.size(), size_t(3));
        QCOMPARE(first[0], a.wsm);
        QCOMPARE(first[1], b.wsm);
        QCOMPARE(first[2], c.wsm);
        QVERIFY(first == second);
        deck->tab_list = own;
        QVERIFY(app_status_glbl().get_active_wsm_list().empty());
    }

    void status_bar_belongs_to_the_context() {
        VNTStatusBar bar;
        QCOMPARE(bar.app_status, &app_status_glbl());
    }

    // Last: a second window re-attaches the global context too.
    void context_forgets_a_closed_window() {
        AppState ctx;
        {
            MainWin w(nullptr, false, MainWin::no_open_file_requests());
            ctx.set_main_win(&w);
            QCOMPARE(ctx.main_frame.data(), &w);
        }
        QVERIFY(ctx.main_frame.isNull());
        QVERIFY(ctx.toolbar.isNull());
        QVERIFY(ctx.get_active_wsm_list().empty());
    }

    void cleanupTestCase() { m_win.reset(); }
};

VNT_TEST_MAIN(TestAppStatus)
#include "test_app_status.moc"
