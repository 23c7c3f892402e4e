#pragma once
// The application's main window: menus, tool bar, the tab holder along the bottom, the status bar and the
// welcome page; the main commands, the start-up stages, the theme watcher and the shutdown clean-up.
#include "base/app_options.h"
#include "base/main_window_parts.h"

#include <QFont>
#include <QList>
#include <QRect>
#include <QSize>
#include <QMainWindow>
#include <QPointer>
#include <QSizePolicy>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>

namespace vantoracore {
class CoreConf;
class Logger;
}  // namespace vantoracore
class AppConf;
class AppStarter;
class AppState;
class CloudAppManager;
class GetAvailableContainerImageVersionsThread;
class IconManager;
class MainWin;
class QAction;
class QHBoxLayout;
class QIcon;
class QMenu;
class QMenuBar;
class QQuickWidget;
class QStackedWidget;
class QTabWidget;
class QToolBar;
class TabManager;
class ThreadManager;
class VNTStatusBar;

// Detects the system theme again, off the GUI thread, and hands the result to the window, which applies
// it on the GUI thread. Not a child of the window: the window owns it and waits for it before it goes.
class DarkModeChangeThread : public QThread {
    Q_OBJECT
public:
    explicit DarkModeChangeThread(MainWin* parent);

    MainWin* main_frame = nullptr;

protected:
    void run() override;
};

class MainWin : public QMainWindow, public MainWindowParts {
    Q_OBJECT
public:
    // app: the start-up object (null in tests: a theme detection then fails and changes nothing). qt_open_file_requests is
    // kept by reference: the launcher's list, which lives longer than the window. All three are required; a caller
    // with no requests passes no_open_file_requests().
    MainWin(AppStarter* app, bool is_dark_mode, const QStringList& qt_open_file_requests);
    MainWin(AppStarter* app, bool is_dark_mode, const QStringList&& qt_open_file_requests) = delete;
    ~MainWin() override;

    static const QStringList& no_open_file_requests();

    // The welcome page's address without "Dark" and ".qml"; tests point it elsewhere.
    static QString& welcome_source_base();
    // The default size and place of the window on a screen of that size.
    static QRect default_geometry(const QSize& screen_size);

    // Where the product's site and getting-started page live.
    static QString product_site_url();
    static QString getting_started_url();

    AppStarter* app = nullptr;
    vantoracore::CoreConf* core_conf = nullptr;
    AppConf* app_options = nullptr;
    const QStringList& qt_open_file_requests;
    std::atomic<bool> is_dark_mode{false};  // read by the theme watcher's thread
    IconManager* icons = nullptr;
    vantoracore::Logger* logger = nullptr;
    ThreadManager* thread_manager = nullptr;
    CloudAppManager* worker_fleet = nullptr;
    AppState* app_status = nullptr;
    TabManager* tab_deck = nullptr;
    QList<QAction*> _toolbar_action_list;
    QPointer<GetAvailableContainerImageVersionsThread> _check_vnt_available_container_image_thread;
    DarkModeChangeThread* dark_mode_change_thread = nullptr;  // owned

    // Widgets.
    QSizePolicy main_size_policy;
    QStackedWidget* central_stacked_widget = nullptr;
    QWidget* central_widget = nullptr;
    QHBoxLayout* central_widget_h_layout = nullptr;
    QTabWidget* tab_holder = nullptr;
    QWidget* central_widget_welcome = nullptr;
    QHBoxLayout* central_widget_welcome_h_layout = nullptr;
    VNTStatusBar* statusbar = nullptr;
    QFont statusbar_font;
    QToolBar* toolbar = nullptr;
    QMenuBar* menubar = nullptr;
    QQuickWidget* qml_view = nullptr;

    // What the rooms below reach of the window.
    QMainWindow* main_window() override { return this; }
    QToolBar* main_toolbar() const override { return toolbar; }
    QMenuBar* main_menubar() const override { return menubar; }
    VNTStatusBar* main_statusbar() const override { return statusbar; }
    QTabWidget* main_tab_holder() const override { return tab_holder; }
    bool main_is_dark_mode() const override { return is_dark_mode.load(); }
    std::vector<std::shared_ptr<vantoracore::WorksheetManager>> active_wsm_list() const override;

    // Menus and actions. A pair's menu copy is action_<name>_menu, its toolbar copy action_<name>.
    QMenu* menu_file = nullptr;
    QMenu* menu_placeholder_for_tabs = nullptr;
    QMenu* menu_help = nullptr;
    QMenu* popup_menu_save = nullptr;
    QMenu* popup_menu_tab_widget = nullptr;
    QAction* action_open_menu = nullptr;
    QAction* action_open = nullptr;
    QAction* action_copy_menu = nullptr;
    QAction* action_paste_menu = nullptr;
    QAction* action_save_menu = nullptr;
    QAction* action_save = nullptr;  // never placed
    QAction* action_save_as_menu = nullptr;
    QAction* action_save_as = nullptr;
    QAction* action_export_data_menu = nullptr;
    QAction* action_export_data = nullptr;
    QAction* action_apply_steps_menu = nullptr;
    QAction* action_apply_steps = nullptr;
    QAction* action_save_toolbar_popup = nullptr;
    QAction* action_rename_menu = nullptr;
    QAction* action_close_menu = nullptr;
    QAction* action_close = nullptr;
    QAction* toolbar_separator_file = nullptr;
    QAction* action_explore2_menu = nullptr;
    QAction* action_explore2 = nullptr;
    QAction* action_cloud_menu = nullptr;
    QAction* action_cloud = nullptr;
    QAction* action_app_log_menu = nullptr;
    QAction* toolbar_separator_cloud = nullptr;
    QAction* action_placeholder_for_tabs = nullptr;
    QAction* toolbar_separator_tabs = nullptr;
    QAction* action_settings_menu = nullptr;
    QAction* action_settings = nullptr;
    QAction* action_help_menu = nullptr;
    QAction* action_help = nullptr;
    QAction* action_tutorial_menu = nullptr;
    QAction* action_about_menu = nullptr;
    QAction* action_about = nullptr;
    QAction* action_welcome_menu = nullptr;

    // The process arguments read by the start-up stage (QCoreApplication::arguments(); tests replace it).
    std::function<QStringList()> process_arguments;

    // Welcome page.
    void prepare_welcome_screen();
    void toggle_welcome(bool show_welcome);
    static void _welcome_title();
    void _welcome_explore();

    // Commands.
    bool _handle_auto_config(const QString& file_path);
    void _on_open();
    void _on_copy();
    void _on_paste();
    void _on_save();
    void _on_save_as();
    void _on_export_data();
    void _on_apply_steps();
    void _on_rename();
    void _on_close();
    void _on_explore2();
    void _on_cloud();
    void _on_app_log();
    void _on_settings();
    void _on_welcome();
    void _on_help();
    void _on_tutorial();
    void _on_about();
    void _dev_open();

    // Actions and tool bar.
    std::pair<QAction*, QAction*> _create_action_duo(const QString& name, const QString& title, const QIcon& icon,
                                                     std::function<void()> on_action,
                                                     const std::optional<QString>& tooltip = std::nullopt,
                                                     const std::optional<QString>& shortcut = std::nullopt);
    void _add_toolbar_action(QAction* action);
    void _create_actions_menus();
    void _register_signals_shortcuts();
    void _create_widgets();
    void _cosmetics();
    void _main_win_default_size();
    void _connect_keyboard_shortcuts();
    void _on_main_frame_toggle_toolbar_action_visibility(bool is_visible = true);
    void _on_main_frame_toggle_actions(const QStringList& actions_to_hide);

    // Tab bar gestures.
    void _on_tab_middle_click(int tab_holder_index);
    void _on_tab_right_click(int tab_holder_index);

    // Start-up stages and prompts.
    void _delayed_start_tasks_async_non_blocking();
    void _delayed_start_tasks_sync_blocking();
    void _open_initial_file(const QString& file_path);
    void _open_initial_files_startup_blocking();
    void _ask_to_show_tutorial_startup_blocking();
    // Start-up with files to open (arguments or the desktop's requests that the filter keeps): leaves the
    // welcome page at once, so the files open without waiting behind it; the tutorial offer waits for a start
    // without files. False, and nothing changes, when there is none.
    bool open_initial_files_at_start();
    bool _skip_tutorial_offer_once = false;
    // The blocking start-up stage has run (its tutorial offer asked or passed over).
    bool start_stage_done = false;
    void _check_for_newer_node_versions_async();
    void _check_vnt_available_container_image_thread_finished();

    // Whole days from `since` to `now`, rounded toward minus infinity (negative for a future `since`).
    static qint64 whole_days_between(AppDateTime since, AppDateTime now);

    // After the event loop: fleet clean-up, tunnels, a 1 s pause, background threads. Each step runs in its
    // own guard; a failed step is logged and the next one still runs. False when a step failed.
    bool run_shutdown_cleanup_tasks();
    // The allocation report; refuses with "Memory trace not enabled" while memory tracing is off.
    static void print_top_memory_trace();

    // Theme: steps after detection, on the GUI thread.
    void _on_dark_mode_detected(bool detected_is_dark);
    // True from the start of a detection until its result is applied (or dropped).
    std::atomic<bool> _dark_mode_change_pending{false};

    // The auto-configuration text read from a file is capped at this size.
    static constexpr qint64 AUTO_CONFIG_MAX_BYTES = 64 * 1024;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* q_resize_event) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* event_object, QEvent* event) override;

private:
    // Connects an action's trigger to a handler behind the uncaught-error guard.
    void connect_guarded(QAction* action, std::function<void()> handler);
    void _connect_welcome_signals(QObject* root);
    void _finish_dark_mode_change();

private Q_SLOTS:
    void _on_welcome_title_signal();
    void _on_welcome_explore_signal();
};
