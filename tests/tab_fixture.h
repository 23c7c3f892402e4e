#pragma once
// A main window with exactly what tabs rely on: the tool bar entries with the hidden tab anchor, the menu
// bar "File", the tab menu anchor and "Help", the tab holder, and the handler that shows or hides the
// window's own tool bar entries on the hub's request. Binds the notifier to it, as the window does.
#include "base/app_status.h"
#include "base/notifier.h"
#include "base/signal_hub.h"
#include "frame/main_frame.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>

class TabFixtureWindow {
public:
    TabFixtureWindow() {
        win = new MainWin(nullptr, false);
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
