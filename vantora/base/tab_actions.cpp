// A tab's commands: the records and their Qt objects, wiring children into their parents' menus, placing
// the top-level entries at the main window's tab anchors, and the toolbar levels, visibility and enabling.
#include "base/tab.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "base/uncaught.h"

#include "vantoracore/core_def.h"
#include "vantoracore/log.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace {

// A name counts as given when it is present and not empty.
bool given(const std::optional<QString>& value) { return value.has_value() && !value->isEmpty(); }

// "both" satisfies this test and in_main_menu alike, while "popup" satisfies neither, so one
// record can be wired and placed in two bars.
bool on_toolbar(const QString& location) {
    return location == QLatin1String("toolbar") || location == QLatin1String("both");
}

bool in_main_menu(const QString& location) {
    return location == QLatin1String("main_menu") || location == QLatin1String("both");
}

}  // namespace

TabAction::TabAction(int tab_id_, const QString& name_, const std::optional<QString>& text_,
                     const std::optional<QIcon>& icon_, Handler on_action_, const QString& location_,
                     const std::optional<QString>& tooltip_, const std::optional<QString>& shortcut_,
                     const std::optional<QString>& menu_parent_name_, const std::optional<QString>& toolbar_parent_name_,
                     const std::optional<QString>& popup_parent_name_, bool add_drop_down_menu_to_toolbar,
                     bool add_seperator_after_) {
    // The check is exact and case-sensitive, and it runs before any Qt object is made, so a
    // rejected location leaves nothing behind to delete.
    if (location_ != QLatin1String("both") && location_ != QLatin1String("toolbar") &&
        location_ != QLatin1String("main_menu") && location_ != QLatin1String("popup"))
        throw TabAssertionError();

    app_status = &app_status_glbl();
    tab_id = tab_id_;
    name = name_;
    text = text_;
    icon = icon_;
    on_action = std::move(on_action_);
    location = location_;
    tooltip = tooltip_;
    shortcut = shortcut_;
    menu_parent_name = menu_parent_name_;
    toolbar_parent_name = toolbar_parent_name_;
    popup_parent_name = popup_parent_name_;
    add_seperator_after = add_seperator_after_;

    // The Qt parent follows the location: "toolbar" and "main_menu" actions belong to their bar,
    // while "both" and "popup" actions belong to the main frame because no single bar holds them.
    QObject* action_parent = nullptr;
    if (location == QLatin1String("toolbar"))
        action_parent = app_status->toolbar;
    else if (location == QLatin1String("main_menu"))
        action_parent = app_status->menubar;
    else
        action_parent = app_status->main_frame;

    // The multi-string arg() fills all three places in one pass, so a percent sign in the name is
    // not substituted again. Tab 3, location "both", name "save" gives "action_tab_3_both__save".
    QString base_name = QStringLiteral("action_tab_%1_%2__%3").arg(QString::number(tab_id), location, name);

    // popup_action is the entry shown inside a parent's menu, so it exists only for a child with a
    // menu or popup parent. A toolbar parent name alone does not create it, yet
    // _add_action_to_parent_popup throws without it: a toolbar child must also name a menu or
    // popup parent.
    if (given(menu_parent_name) || given(popup_parent_name)) {
        popup_action = new QAction(text.value_or(QString()), action_parent);
        base_name = QStringLiteral("popup_") + base_name;
        popup_action->setObjectName(base_name);
    }

    // The prefix added above carries on into this name. The child "save" of tab 3 at "both" gets
    // "both_popup_action_tab_3_both__save_popup"; without a menu or popup parent it would be
    // "both_action_tab_3_both__save_popup".
    const QString popup_menu_name = location + QLatin1Char('_') + base_name + QStringLiteral("_popup");
    // The menu is made for each record, even one that never gets children, so
    // _add_action_to_parent_popup can add to a parent's popup_menu without a null test.
    popup_menu = new QMenu(popup_menu_name, app_status->main_frame);
    popup_menu->setObjectName(popup_menu_name);
    popup_menu->setToolTipsVisible(true);

    if (on_toolbar(location)) {
        if (!add_drop_down_menu_to_toolbar) {
            toolbar_action = new QAction(action_parent);
            toolbar_action->setObjectName(location + QLatin1Char('_') + popup_menu->objectName());
        } else {
            // With a drop-down the button is the menu's own action, so pressing it can open the
            // children that _setup_actions adds to popup_menu. It belongs to that menu and gets no
            // object name here.
            toolbar_action = popup_menu->menuAction();
        }
        // For a drop-down this also replaces the menu's title, since a QMenu takes its title from
        // its menuAction.
        toolbar_action->setText(text.value_or(QString()));
    }

    if (icon) {
        if (toolbar_action) toolbar_action->setIcon(*icon);
        if (popup_action) popup_action->setIcon(*icon);
    }
    if (given(tooltip)) {
        if (toolbar_action) toolbar_action->setToolTip(*tooltip);
        if (popup_action) popup_action->setToolTip(*tooltip);
    }
    // Key bindings live on menu entries only; a toolbar button with the same key would make it ambiguous.
    if (given(shortcut) && popup_action) popup_action->setShortcut(QKeySequence(*shortcut));

    if (on_action) {
        // Handlers run as slots: nothing they throw may reach Qt.
        const auto guarded = [handler = on_action] { run_guarded(handler); };
        if (toolbar_action) QObject::connect(toolbar_action.data(), &QAction::triggered, toolbar_action.data(), guarded);
        if (popup_action) QObject::connect(popup_action.data(), &QAction::triggered, popup_action.data(), guarded);
    }

    // Only a main menu entry without a parent becomes a menu of its own. A child has a null
    // main_menu, and the lookups in _add_action_to_parent_main_menu, insert_actions and
    // remove_actions rely on that.
    if (in_main_menu(location) && !given(menu_parent_name)) {
        main_menu = new QMenu(app_status->menubar);
        main_menu->setObjectName(QStringLiteral("main_menu_tab_%1__%2").arg(QString::number(tab_id), name));
        main_menu->setToolTipsVisible(true);
        main_menu->setTitle(text.value_or(QString()));
        main_menu->setVisible(false);
    }
}

// ---- the action table ----

TabAction* Tab::create_action(const QString& name, ActionOpts opts) {
    // A handler may be missing only on a "main_menu" or "popup" entry that has neither a menu nor
    // a popup parent, as such an entry can serve just to hold children. For example, "main_menu"
    // with no parents passes, but "both" with no parents throws, because its toolbar button could
    // be pressed.
    if (!opts.on_action) {
        const bool may_lack_handler = (opts.location == QLatin1String("main_menu") ||
                                       opts.location == QLatin1String("popup")) &&
                                      !given(opts.menu_parent_name) && !given(opts.popup_parent_name);
        if (!may_lack_handler)
            throw TabAssertionError(QStringLiteral(
                "No event handler provided for action. Only main menu and parent popup actions with no parents "
                "can have no event handler"));
    }
    auto tab_action = std::make_unique<TabAction>(
        tab_id, name, opts.text, opts.icon, std::move(opts.on_action), opts.location, opts.tooltip, opts.shortcut,
        opts.menu_parent_name, opts.toolbar_parent_name, opts.popup_parent_name, opts.add_drop_down_menu_to_toolbar,
        opts.add_seperator_after);
    tab_action_list.push_back(std::move(tab_action));
    // The list owns the record and the caller gets a plain pointer. Growth of the list moves only
    // the owning pointers, so the returned address stays valid until the record itself is removed.
    return tab_action_list.back().get();
}

// Names are not checked for duplicates when actions are created; the first record created under a
// name is the one found here.
TabAction* Tab::_find_action(const QString& name) const {
    for (const auto& tab_action : tab_action_list)
        if (tab_action->name == name) return tab_action.get();
    return nullptr;
}

// ---- wiring and placing ----

void Tab::_setup_actions() {
    // Parents are looked up by name in the finished list, so all actions must be created before
    // this runs; the order in which parent and child were created does not matter. An action at
    // "both" can be wired twice, into a toolbar parent's popup and into a main menu, with the same
    // popup_action shown in both.
    const bool debug = vantoracore::CoreDef::DEBUG();
    for (const auto& owned : tab_action_list) {
        TabAction* tab_action = owned.get();
        if (on_toolbar(tab_action->location) && given(tab_action->toolbar_parent_name)) {
            _add_action_to_parent_popup(QStringLiteral("toolbar"), *tab_action->toolbar_parent_name, tab_action);
            // The child is now reached through its parent's popup, so its own button starts
            // hidden. show_toolbar_sub_menu reveals it when the parent's level is opened.
            tab_action->toolbar_action->setVisible(false);
        }
        if (in_main_menu(tab_action->location) && given(tab_action->menu_parent_name))
            _add_action_to_parent_main_menu(*tab_action->menu_parent_name, tab_action);
        if (tab_action->location == QLatin1String("popup") && given(tab_action->popup_parent_name))
            _add_action_to_parent_popup(QStringLiteral("popup"), *tab_action->popup_parent_name, tab_action);

        // The scan compares each action with all the others, so it runs in debug mode only. It
        // compares the shortcut text, not the parsed keys, and reports a clashing pair twice, once
        // from each side.
        if (debug && given(tab_action->shortcut)) {
            for (const auto& other : tab_action_list) {
                if (other->name == tab_action->name) continue;
                if (other->shortcut == tab_action->shortcut)
                    logger->error(tab_action->name + QStringLiteral(" and ") + other->name +
                                  QStringLiteral(" actions share the same shortcut ") + *tab_action->shortcut);
            }
        }
    }
}

void Tab::_add_action_to_parent_main_menu(const QString& parent_name, TabAction* tab_action) {
    // The child must have been built with a menu or popup parent name, otherwise there is no entry
    // to add.
    if (!tab_action->popup_action) throw TabAssertionError();
    for (const auto& parent : tab_action_list) {
        // The parent must own a main_menu, which only parentless entries do, so a child cannot act
        // as a parent here and main menus nest one level deep. If none matches, the child is left
        // out and the error is logged without stopping the wiring of the rest.
        if (parent->name == parent_name && parent->main_menu) {
            // Main menus never get separators.
            parent->main_menu->addAction(tab_action->popup_action);
            return;
        }
    }
    logger->error(QStringLiteral("Could not find parent main menu. parent_name: ") + parent_name +
                  QStringLiteral(". tab_action.name: ") + tab_action->name);
}

void Tab::_add_action_to_parent_popup(const QString& location, const QString& parent_name, TabAction* tab_action) {
    if (!tab_action->popup_action)
        throw TabAssertionError(tab_action->name + QStringLiteral(" doesn't have popup_action"));
    for (const auto& parent : tab_action_list) {
        // The location argument says which kind of parent is wanted, not where the child sits.
        // "popup" accepts only "popup" parents; "toolbar" accepts parents at "toolbar" or "both".
        // The filter keeps apart two parents that share a name but live in different places.
        const bool qualifies = location == QLatin1String("popup") ? parent->location == QLatin1String("popup")
                                                                   : on_toolbar(parent->location);
        if (!qualifies || parent->name != parent_name) continue;
        parent->popup_menu->addAction(tab_action->popup_action);
        // The separator goes in straight after the child, so the order of the action list decides
        // which entries it divides.
        if (tab_action->add_seperator_after) parent->popup_menu->addSeparator();
        return;
    }
    logger->error(QStringLiteral("Could not find popup for parent ") + location + QStringLiteral(" menu. Parent: ") +
                  parent_name);
}

// The main window's anchors are found by object name, so any window that offers them will do.
QAction* Tab::toolbar_anchor() const {
    for (QAction* action : toolbar()->actions())
        if (action->objectName() == QLatin1String("action_placeholder_for_tabs")) return action;
    return nullptr;
}

QAction* Tab::menubar_anchor() const {
    // Here the placeholder name belongs to the menu and not to its action, so plain actions
    // without a menu must be passed over first.
    for (QAction* action : menubar()->actions())
        if (action->menu() && action->menu()->objectName() == QLatin1String("menu_placeholder_for_tabs"))
            return action;
    return nullptr;
}

void Tab::insert_actions() {
    QToolBar* bar = toolbar();
    QAction* anchor = toolbar_anchor();
    // The back action goes in first and the others are then inserted before the same anchor, so it
    // ends up to their left in a left-to-right layout. With a null anchor Qt appends instead,
    // which keeps the same order at the end of the bar.
    bar->insertAction(anchor, back_toolbar_action);

    QList<QAction*> toolbar_list;
    QList<QAction*> menu_list;
    for (const auto& tab_action : tab_action_list) {
        // Buttons of the sub-levels are inserted too, although hidden; changing the level then
        // only switches visibility and leaves the bar's contents alone.
        if (on_toolbar(tab_action->location) && tab_action->toolbar_action)
            toolbar_list.append(tab_action->toolbar_action);
        if (in_main_menu(tab_action->location) && !given(tab_action->menu_parent_name) && tab_action->main_menu)
            menu_list.append(tab_action->main_menu->menuAction());
    }
    bar->insertActions(anchor, toolbar_list);
    menubar()->insertActions(menubar_anchor(), menu_list);
}

// Undoes insert_actions. Removing an action from a bar only detaches it and does not delete it, so
// the same actions can be inserted again later.
void Tab::remove_actions() {
    QToolBar* bar = toolbar();
    bar->removeAction(back_toolbar_action);
    for (const auto& tab_action : tab_action_list) {
        if (on_toolbar(tab_action->location) && tab_action->toolbar_action)
            bar->removeAction(tab_action->toolbar_action);
        if (in_main_menu(tab_action->location) && tab_action->main_menu)
            menubar()->removeAction(tab_action->main_menu->menuAction());
    }
}

// ---- toolbar levels, visibility, enabling ----

void Tab::reset_toolbar_actions() {
    // Returns the toolbar to its top level: the main window's own actions show, the back action
    // hides, and only buttons without a toolbar parent remain visible.
    set_main_frame_toolbar_action_visibility(true);
    back_toolbar_action->setVisible(false);
    for (const auto& tab_action : tab_action_list) {
        if (!tab_action->toolbar_action) continue;
        tab_action->toolbar_action->setVisible(!given(tab_action->toolbar_parent_name));
    }
}

void Tab::show_toolbar_sub_menu(const std::optional<QString>& parent_name) {
    for (const auto& tab_action : tab_action_list) {
        if (!tab_action->toolbar_action) continue;
        // Exactly one level is visible at a time. With the parent "export", a button whose toolbar
        // parent is "export" shows and all others hide, including the "export" button itself. The
        // main window's own actions are not touched here; set_main_frame_toolbar_action_visibility
        // handles them.
        tab_action->toolbar_action->setVisible(tab_action->toolbar_parent_name == parent_name);
    }
    back_toolbar_action->setVisible(true);
}

void Tab::set_main_frame_toolbar_action_visibility(bool is_visible) {
    // The tab only sends the request through the signal hub and does not reach into the main
    // window's actions itself.
    signals()->on_main_frame_toggle_toolbar_action_visibility(is_visible);
}

void Tab::set_actions_enabled(bool is_enabled, const std::optional<QStringList>& ignore_action_names) {
    for (const auto& tab_action : tab_action_list) {
        // A null list and an empty one both mean no exceptions. An ignored action keeps its
        // present state; it is not forced to the opposite one.
        if (ignore_action_names && !ignore_action_names->isEmpty() && ignore_action_names->contains(tab_action->name))
            continue;
        if (tab_action->toolbar_action) tab_action->toolbar_action->setEnabled(is_enabled);
        if (tab_action->popup_action) tab_action->popup_action->setEnabled(is_enabled);
    }
}

void Tab::set_action_enabled(const QString& action_name, bool is_enabled) {
    for (const auto& tab_action : tab_action_list) {
        // Unlike _find_action, the loop does not stop at the first match, so records sharing a
        // name switch together. An unknown name changes nothing.
        if (tab_action->name != action_name) continue;
        if (tab_action->toolbar_action) tab_action->toolbar_action->setEnabled(is_enabled);
        if (tab_action->popup_action) tab_action->popup_action->setEnabled(is_enabled);
    }
}

void Tab::change_action_icon(const QString& name, const QIcon& icon_) {
    TabAction* tab_action = _find_action(name);
    if (!tab_action) return;
    if (tab_action->icon) tab_action->icon = icon_;
    if (tab_action->toolbar_action) tab_action->toolbar_action->setIcon(icon_);
    if (tab_action->popup_action) tab_action->popup_action->setIcon(icon_);
}

void Tab::change_actions_visibility(bool is_visible) {
    // This disregards toolbar levels: showing all also reveals the buttons of sub-levels.
    // reset_toolbar_actions brings back the top level alone.
    for (const auto& tab_action : tab_action_list) _change_action_visibility(tab_action.get(), is_visible);
}

void Tab::_change_action_visibility(TabAction* tab_action, bool is_visible) {
    if (!tab_action) return;
    if (tab_action->toolbar_action) tab_action->toolbar_action->setVisible(is_visible);
    if (tab_action->popup_action) tab_action->popup_action->setVisible(is_visible);
}
