// Main actions, menus and tool bar of the main window, their handlers, and the tab bar's pop-up menu.
#include "frame/main_frame.h"

#include "base/vnt_dialog.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/icon_store.h"
#include "base/tab.h"
#include "base/uncaught.h"
#include "dialogs/about_dialog.h"
#include "dialogs/save_mode.h"
#include "frame/tab_deck.h"

#include "vantoracore/errors.h"

#include <QAction>
#include <QCursor>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>

// Routes a click through run_guarded instead of calling the handler straight from the signal,
// because Qt does not support an exception leaving a slot. The handler is moved into the lambda,
// so it lives as long as the connection. With this as the context object, the connection also ends
// when the window is destroyed.
void MainWin::connect_guarded(QAction* action, std::function<void()> handler) {
    // The checked flag of triggered() is dropped.
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { run_guarded(handler); });
}

// Builds two separate actions with the same text, icon and handler: the first meant for a menu,
// the second for the tool bar or a pop-up. Keeping them apart lets a caller retitle, hide or
// delete one without touching the other. The window is the parent of both, so callers need not
// free them.
std::pair<QAction*, QAction*> MainWin::_create_action_duo(const QString& name, const QString& title,
                                                          const QIcon& icon, std::function<void()> on_action,
                                                          const std::optional<QString>& tooltip,
                                                          const std::optional<QString>& shortcut) {
    QAction* pair[2] = {nullptr, nullptr};
    for (int index = 0; index < 2; ++index) {
        auto* action = new QAction(this);
        // The index keeps the object names distinct: "open" gives action_main_open_0 for the menu
        // and action_main_open_1 for its twin.
        action->setObjectName(QStringLiteral("action_main_") + name + QLatin1Char('_') + QString::number(index));
        action->setIcon(icon);
        action->setText(title);
        if (tooltip && !tooltip->isEmpty()) action->setToolTip(*tooltip);
        // Only the first action gets the shortcut. Qt treats one key sequence on two active
        // actions as ambiguous and would trigger neither.
        if (index == 0 && shortcut && !shortcut->isEmpty()) action->setShortcut(QKeySequence(*shortcut));
        connect_guarded(action, on_action);
        pair[index] = action;
    }
    return {pair[0], pair[1]};
}

// Puts an action in the bar and in the list that _on_main_frame_toggle_toolbar_action_visibility
// walks. An action added to the bar alone would stay visible when the others are hidden.
void MainWin::_add_toolbar_action(QAction* action) {
    _toolbar_action_list.append(action);
    toolbar->addAction(action);
}

// Entries are appended, so the order of the calls here is the order on screen. The menu bar, tool
// bar, icons and tab holder are all used directly and must exist before this runs.
void MainWin::_create_actions_menus() {
    menu_file = new QMenu(menubar);
    menu_file->setObjectName(QStringLiteral("menu_file"));
    menu_file->setTitle(QStringLiteral("File"));
    menubar->addAction(menu_file->menuAction());

    // Holds a position between File and Help, which comes only from being appended after the one
    // and before the other.
    menu_placeholder_for_tabs = new QMenu(menubar);
    menu_placeholder_for_tabs->setObjectName(QStringLiteral("menu_placeholder_for_tabs"));
    menu_placeholder_for_tabs->setTitle(QString());
    menu_placeholder_for_tabs->setVisible(false);
    menubar->addAction(menu_placeholder_for_tabs->menuAction());

    menu_help = new QMenu(menubar);
    menu_help->setObjectName(QStringLiteral("menu_help"));
    menu_help->setTitle(QStringLiteral("Help"));
    menubar->addAction(menu_help->menuAction());

    // The first element of the pair carries the shortcut and goes to the menu, the second goes to
    // the tool bar. Swapping the two in std::tie would move Ctrl+O to the tool bar's action.
    std::tie(action_open_menu, action_open) =
        _create_action_duo(QStringLiteral("open"), QStringLiteral("Open"), icons->open_icon, [this] { _on_open(); },
                           std::nullopt, QStringLiteral("Ctrl+O"));
    menu_file->addAction(action_open_menu);
    _add_toolbar_action(action_open);

    // Copy and Paste exist only in the menu, so each is built as a single action, and its object
    // name has no index at the end.
    action_copy_menu = new QAction(this);
    action_copy_menu->setObjectName(QStringLiteral("action_main_copy"));
    action_copy_menu->setIcon(icons->copy_icon());
    action_copy_menu->setText(QStringLiteral("Copy"));
    action_copy_menu->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    connect_guarded(action_copy_menu, [this] { _on_copy(); });
    menu_file->addAction(action_copy_menu);

    action_paste_menu = new QAction(this);
    action_paste_menu->setObjectName(QStringLiteral("action_main_paste"));
    action_paste_menu->setIcon(icons->copy_icon());
    action_paste_menu->setText(QStringLiteral("Paste"));
    action_paste_menu->setShortcut(QKeySequence(QStringLiteral("Ctrl+V")));
    connect_guarded(action_paste_menu, [this] { _on_paste(); });
    menu_file->addAction(action_paste_menu);

    std::tie(action_save_menu, action_save) =
        _create_action_duo(QStringLiteral("save"), QStringLiteral("Save"), icons->save_icon, [this] { _on_save(); },
                           std::nullopt, QStringLiteral("Ctrl+S"));
    menu_file->addAction(action_save_menu);
    std::tie(action_save_as_menu, action_save_as) = _create_action_duo(
        QStringLiteral("save_as"), QStringLiteral("Save As"), icons->save_icon, [this] { _on_save_as(); });
    menu_file->addAction(action_save_as_menu);
    std::tie(action_export_data_menu, action_export_data) =
        _create_action_duo(QStringLiteral("export_data"), QStringLiteral("Export Data"), icons->export_data_icon,
                           [this] { _on_export_data(); });
    menu_file->addAction(action_export_data_menu);
    std::tie(action_apply_steps_menu, action_apply_steps) =
        _create_action_duo(QStringLiteral("apply_steps"), QStringLiteral("Apply Steps to Other Data"),
                           icons->export_data_icon, [this] { _on_apply_steps(); });
    menu_file->addAction(action_apply_steps_menu);

    // The tool bar's Save is a split button: Qt gives a menu's action in a tool bar a main part
    // that triggers it and an arrow that opens the menu. The click therefore saves at once, while
    // the less frequent variants sit behind the arrow.
    popup_menu_save = new QMenu(QStringLiteral("PopupMenuSave"), toolbar);
    popup_menu_save->setToolTipsVisible(true);
    popup_menu_save->addAction(action_save_as);
    popup_menu_save->addAction(action_export_data);
    popup_menu_save->addAction(action_apply_steps);
    action_save_toolbar_popup = popup_menu_save->menuAction();
    action_save_toolbar_popup->setObjectName(QStringLiteral("save_toolbar"));
    // Replaces the menu's internal title, which its action would otherwise show as the button
    // text.
    action_save_toolbar_popup->setText(QStringLiteral("Save"));
    action_save_toolbar_popup->setIcon(icons->save_icon);
    connect_guarded(action_save_toolbar_popup, [this] { _on_save(); });
    _add_toolbar_action(action_save_toolbar_popup);

    QAction* dropped = nullptr;
    std::tie(action_rename_menu, dropped) = _create_action_duo(
        QStringLiteral("rename"), QStringLiteral("Rename"), icons->rename_icon(), [this] { _on_rename(); });
    // Rename has no tool bar button, so the second action is deleted straight away. That also
    // removes its connection and its place among the window's children; the shortcut rule is
    // unaffected, as only the first action can hold one.
    delete dropped;
    menu_file->addAction(action_rename_menu);

    std::tie(action_close_menu, action_close) =
        _create_action_duo(QStringLiteral("close"), QStringLiteral("Close"), icons->close_icon, [this] { _on_close(); },
                           QStringLiteral("Close Tab"), QStringLiteral("Ctrl+W"));
    menu_file->addAction(action_close_menu);
    _add_toolbar_action(action_close);

    toolbar_separator_file = toolbar->addSeparator();
    // addSeparator has already placed the separator in the bar, so it is only recorded in the list
    // here and does not go through _add_toolbar_action.
    _toolbar_action_list.append(toolbar_separator_file);

    std::tie(action_explore2_menu, action_explore2) = _create_action_duo(
        QStringLiteral("explore"), QStringLiteral("Explore"), icons->explore_icon, [this] { _on_explore2(); },
        QStringLiteral("Explore files, databases, data warehouses and data lakes"), QStringLiteral("Ctrl+E"));
    menu_file->addAction(action_explore2_menu);
    _add_toolbar_action(action_explore2);

    std::tie(action_cloud_menu, action_cloud) =
        _create_action_duo(QStringLiteral("cloud"), QStringLiteral("Cloud"), icons->cloud_details_icon,
                           [this] { _on_cloud(); }, QStringLiteral("Manage Ruzid Ivedurs"), QStringLiteral("Ctrl+N"));
    // Changes the menu entry only; the tool bar's twin keeps the shorter "Cloud".
    action_cloud_menu->setText(QStringLiteral("Ruzid Ivedurs"));
    menu_file->addAction(action_cloud_menu);
    _add_toolbar_action(action_cloud);

    std::tie(action_app_log_menu, dropped) =
        _create_action_duo(QStringLiteral("app_log"), QStringLiteral("Application Log"), icons->activity_log_icon(),
                           [this] { _on_app_log(); }, QStringLiteral("Display Application log"), QStringLiteral("Ctrl+L"));
    delete dropped;
    menu_file->addAction(action_app_log_menu);

    toolbar_separator_cloud = toolbar->addSeparator();
    _toolbar_action_list.append(toolbar_separator_cloud);

    action_placeholder_for_tabs = new QAction(this);
    // The word "placeholder" in this name matters: the visibility toggle looks for it and leaves
    // such actions alone.
    action_placeholder_for_tabs->setObjectName(QStringLiteral("action_placeholder_for_tabs"));
    action_placeholder_for_tabs->setVisible(false);
    _add_toolbar_action(action_placeholder_for_tabs);

    toolbar_separator_tabs = toolbar->addSeparator();
    _toolbar_action_list.append(toolbar_separator_tabs);

    std::tie(action_settings_menu, action_settings) = _create_action_duo(
        QStringLiteral("settings"), QStringLiteral("Settings"), icons->settings_icon, [this] { _on_settings(); });
    menu_help->addAction(action_settings_menu);
    _add_toolbar_action(action_settings);
    std::tie(action_help_menu, action_help) =
        _create_action_duo(QStringLiteral("help"), QStringLiteral("Help"), icons->help_icon, [this] { _on_help(); });
    menu_help->addAction(action_help_menu);
    _add_toolbar_action(action_help);

    std::tie(action_tutorial_menu, dropped) = _create_action_duo(
        QStringLiteral("tutorial"), QStringLiteral("Tutorial"), icons->tutorial_icon(), [this] { _on_tutorial(); });
    delete dropped;
    menu_help->addAction(action_tutorial_menu);

    std::tie(action_about_menu, action_about) =
        _create_action_duo(QStringLiteral("about"), QStringLiteral("About"), icons->vantora_icon, [this] { _on_about(); });
    menu_help->addAction(action_about_menu);
    _add_toolbar_action(action_about);

    // The handler calls toggle_welcome directly, with true to show the page.
    std::tie(action_welcome_menu, dropped) =
        _create_action_duo(QStringLiteral("welcome"), QStringLiteral("Welcome Page"), icons->vantora_mini_icon,
                           [this] { toggle_welcome(true); });
    delete dropped;
    menu_help->addAction(action_welcome_menu);

    // Stays empty until a tab is right-clicked; _on_tab_right_click refills it each time.
    popup_menu_tab_widget = new QMenu(QStringLiteral("MenuTabHolderWidget"), tab_holder);
    popup_menu_tab_widget->setToolTipsVisible(true);
}

// Shows or hides the recorded tool bar actions, separators included. Placeholders are skipped,
// otherwise showing the bar would reveal them. It shares several actions with
// _on_main_frame_toggle_actions, such as Settings and Help, so the later of the two calls decides
// whether those are visible.
void MainWin::_on_main_frame_toggle_toolbar_action_visibility(bool is_visible) {
    for (QAction* action : std::as_const(_toolbar_action_list))
        if (!action->objectName().contains(QLatin1String("placeholder"))) action->setVisible(is_visible);
}

// Sets every listed action one way or the other, so each call replaces the result of the one
// before: a name left out of the list makes its actions visible again. Passing only "save" hides
// action_save and action_save_menu but leaves the split button, which answers to "save_toolbar".
// For settings, help and about only the tool bar action is listed, so their Help menu entries stay
// reachable. Qt also disables a hidden action, so hiding action_save_menu turns off Ctrl+S.
void MainWin::_on_main_frame_toggle_actions(const QStringList& actions_to_hide) {
    const std::pair<const char*, QList<QAction*>> rows[] = {
        {"copy", {action_copy_menu}},
        {"paste", {action_paste_menu}},
        {"save", {action_save, action_save_menu}},
        {"save_as", {action_save_as, action_save_as_menu}},
        {"save_toolbar", {action_save_toolbar_popup}},
        {"rename", {action_rename_menu}},
        {"export_data", {action_export_data, action_export_data_menu}},
        {"apply_steps", {action_apply_steps, action_apply_steps_menu}},
        {"settings_separator", {toolbar_separator_tabs}},
        {"settings", {action_settings}},
        {"help", {action_help}},
        {"about", {action_about}},
    };
    for (const auto& [name, actions] : rows) {
        // A name in the argument that matches no row has no effect and raises no error.
        const bool visible = !actions_to_hide.contains(QLatin1String(name));
        for (QAction* action : actions)
            if (action) action->setVisible(visible);
    }
}

// ---- command handlers: one call each ----

void MainWin::_on_copy() { tab_deck->on_copy(); }
void MainWin::_on_paste() { tab_deck->on_paste(); }
// Save, Save As, Export Data and Apply Steps all enter the deck through on_save; the SaveMode
// value is all that tells them apart.
void MainWin::_on_save() { tab_deck->on_save(SaveMode::SAVE); }
void MainWin::_on_save_as() { tab_deck->on_save(SaveMode::SAVE_AS); }
void MainWin::_on_export_data() { tab_deck->on_save(SaveMode::EXPORT_DATA); }
void MainWin::_on_apply_steps() { tab_deck->on_save(SaveMode::APPLY_STEPS); }
void MainWin::_on_close() { tab_deck->close_tab(); }
void MainWin::_on_explore2() { tab_deck->on_explore2(); }
void MainWin::_on_cloud() { tab_deck->on_cloud(); }
void MainWin::_on_settings() { app_status->signals->on_settings(); }
void MainWin::_on_welcome() {}
void MainWin::_on_help() { app_status->signals->on_open_help(app_options->help__development_mode()); }
void MainWin::_on_tutorial() { app_status->signals->on_open_tutorial(app_options->help__development_mode()); }

void MainWin::_on_about() {
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWin::_on_tab_middle_click(int tab_holder_index) {
    // Names the tab by its position in the tab holder; the first two arguments are filled with a
    // null pointer and -1.
    tab_deck->close_tab(nullptr, -1, tab_holder_index);
}

// Rebuilds the shared pop-up for the clicked tab: the tab's own actions first, then those main
// actions it asks for, then Close.
void MainWin::_on_tab_right_click(int tab_holder_index) {
    const auto [main_action_names, tab_actions] = tab_deck->get_get_tab_name_right_click_actions(tab_holder_index);
    // QMenu::clear deletes only actions the menu itself owns. The window's Save, Save As, Rename
    // and Close belong to the window and survive for the next use.
    popup_menu_tab_widget->clear();
    if (tab_actions && !tab_actions->isEmpty())
        for (QAction* action : *tab_actions) popup_menu_tab_widget->addAction(action);
    if (main_action_names) {
        // These are the same objects as in the File menu, so one hidden by
        // _on_main_frame_toggle_actions does not appear here either. Other names than these three
        // are ignored.
        if (main_action_names->contains(QStringLiteral("save"))) popup_menu_tab_widget->addAction(action_save_menu);
        if (main_action_names->contains(QStringLiteral("save_as"))) popup_menu_tab_widget->addAction(action_save_as_menu);
        if (main_action_names->contains(QStringLiteral("rename"))) popup_menu_tab_widget->addAction(action_rename_menu);
    }
    popup_menu_tab_widget->addAction(action_close);
    // Makes the clicked tab current before the menu opens, because _on_rename works on the current
    // tab and knows nothing of the clicked index.
    tab_holder->setCurrentIndex(tab_holder_index);
    // popup() returns at once and the chosen action fires later. The offset of 7 pixels keeps the
    // first entry from lying right under the cursor.
    popup_menu_tab_widget->popup(QCursor::pos() + QPoint(7, 7));
}

void MainWin::_on_rename() {
    Tab* tab = tab_deck->get_current_tab();
    if (!tab) return;  // nothing to rename
    // The id is taken before the dialog because exec() runs its own event loop, in which the tab
    // could go away. After it returns only the id is used, not the pointer.
    const int tab_id = tab->tab_id;
    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Rename Tab"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(QString());
    dialog.setTextValue(tab->tab_name());
    // Wide enough for its whole title ("Rename Tab" and the application's name), not cut to "Renam…ora AI".
    VNTDialog::open_with_whole_title(&dialog);
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (ok) app_status->signals->on_rename_tab(tab_id, dialog.textValue());
}
