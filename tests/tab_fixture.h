#pragma once
// A main window with exactly what tabs rely on: the tool bar entries with the hidden tab anchor, the menu
// bar "File", the tab menu anchor and "Help", the tab holder, and the handler that shows or hides the
// window's own tool bar entries on the hub's request. Binds the notifier to it, as the window does.
#include "base/app_status.h"
#include "base/notifier.h"
#include "base/signal_hub.h"
#include "base/tab.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <memory>
#include <optional>
#include <vector>

// The test double the fixture's deck builds for a kind the suite registered no creator for: an empty page
// that always opens. The suites on this window test one tab alone and catch the hub requests it sends;
// the deck answers those requests too, and must not start a real worksheet, page or transfer behind them.
class InertTab : public Tab {
public:
    explicit InertTab(const TabSpec& spec)
        : Tab(spec.tab_id, spec.tab_name, spec.tool_tip, spec.state.value_or(TabState::READY)) {}
    void _create_widgets() override {}
    void _create_actions() override {}
    bool open(const std::optional<QVariantMap>&) override { return true; }
};

inline std::unique_ptr<Tab> create_inert_tab(const TabSpec& spec) {
    auto tab = std::make_unique<InertTab>(spec);
    tab->init();
    return tab;
}

// Closes tabs a suite made itself: their actions off the window, then each tab before its page.
inline void close_tabs(std::vector<std::unique_ptr<Tab>>& tabs) {
    for (auto& tab : tabs) {
        tab->remove_actions();
        const QPointer<QWidget> page = tab->tab_widget;
        tab.reset();
        delete page.data();
    }
    tabs.clear();
}

// Kinds the suite registered keep their creators (register_tab_kinds() before the fixture: the real ones).
inline void give_unregistered_kinds_inert_tabs() {
    TabKindRegistry& registry = tab_kinds_glbl();
    for (int raw = int(TabKind::EXPLORE); raw <= int(TabKind::FILE_TRANSFER); ++raw)
        if (!registry.has_creator(TabKind(raw))) registry.set_creator(TabKind(raw), &create_inert_tab);
}

class TabFixtureWindow {
public:
    TabFixtureWindow() {
        // The window opens the explorer tab while it is built.
        give_unregistered_kinds_inert_tabs();
        win = new MainWin(nullptr, false, MainWin::no_open_file_requests());
        win->resize(1200, 700);
        // The tabs are tested against the fixture's own entries below, on the tab page: take the window's
        // entries and menus out (they stay alive) and leave the welcome page without the start-up stage.
        win->toolbar->clear();
        win->menubar->clear();
        win->central_stacked_widget->setCurrentWidget(win->central_widget);
        win->tab_holder->setVisible(true);
        win->toolbar->setVisible(true);
        win->menubar->setVisible(true);
        QToolBar* bar = win->toolbar;
        bar->setMovable(false);

        const auto add_action = [&](const QString& text, const QString& object_name) {
            auto* action = new QAction(text, win);
            action->setObjectName(object_name);
            _add_toolbar_action(action);
            return action;
        };
        const auto add_separator = [&] { toolbar_entries.append(bar->addSeparator()); };

        add_action(QStringLiteral("Open"), QStringLiteral("open"));
        save_menu = new QMenu(QStringLiteral("Save"), win);
        save_menu->setObjectName(QStringLiteral("PopupMenuSave"));
        for (const QString& text : {QStringLiteral("Save"), QStringLiteral("Save As"), QStringLiteral("Export Data"),
                                    QStringLiteral("Apply Steps to Other Data")})
            save_menu->addAction(new QAction(text, win));
        save_menu->menuAction()->setObjectName(QStringLiteral("save_toolbar"));
        _add_toolbar_action(save_menu->menuAction());
        add_action(QStringLiteral("Close"), QStringLiteral("close"));
        add_separator();
        add_action(QStringLiteral("Explore"), QStringLiteral("explore"));
        add_action(QStringLiteral("Cloud"), QStringLiteral("cloud"));
        add_separator();
        action_placeholder_for_tabs = new QAction(win);
        action_placeholder_for_tabs->setObjectName(QStringLiteral("action_placeholder_for_tabs"));
        action_placeholder_for_tabs->setVisible(false);
        _add_toolbar_action(action_placeholder_for_tabs);
        add_separator();
        add_action(QStringLiteral("Settings"), QStringLiteral("settings"));
        add_action(QStringLiteral("Help"), QStringLiteral("help"));
        add_action(QStringLiteral("About"), QStringLiteral("about"));

        QMenuBar* menubar = win->menubar;
        menubar->setObjectName(QStringLiteral("menubar"));
        file_menu = new QMenu(QStringLiteral("File"), menubar);
        menubar->addMenu(file_menu);
        menu_placeholder_for_tabs = new QMenu(menubar);
        menu_placeholder_for_tabs->setObjectName(QStringLiteral("menu_placeholder_for_tabs"));
        menu_placeholder_for_tabs->setTitle(QString());
        menu_placeholder_for_tabs->setVisible(false);
        menubar->addMenu(menu_placeholder_for_tabs);
        help_menu = new QMenu(QStringLiteral("Help"), menubar);
        menubar->addMenu(help_menu);

        win->tab_holder->setDocumentMode(true);

        app_status_glbl().signals->connect_to_on_main_frame_toggle_toolbar_action_visibility(
            win, [this](bool is_visible) { _on_main_frame_toggle_toolbar_action_visibility(is_visible); });
        notifier_glbl().set_main_win(win);
    }

    ~TabFixtureWindow() { delete win; }
    TabFixtureWindow(const TabFixtureWindow&) = delete;
    TabFixtureWindow& operator=(const TabFixtureWindow&) = delete;

    MainWin* win = nullptr;
    QList<QAction*> toolbar_entries;  // the window's own entries and separators, in order
    QMenu* save_menu = nullptr;
    QAction* action_placeholder_for_tabs = nullptr;
    QMenu* file_menu = nullptr;
    QMenu* menu_placeholder_for_tabs = nullptr;
    QMenu* help_menu = nullptr;

    void _add_toolbar_action(QAction* action) {
        toolbar_entries.append(action);
        win->toolbar->addAction(action);
    }

    void _on_main_frame_toggle_toolbar_action_visibility(bool is_visible) {
        for (QAction* action : toolbar_entries)
            if (!action->objectName().contains(QLatin1String("placeholder"))) action->setVisible(is_visible);
    }
};
