#pragma once
// The tab framework: every page of the main window's tab holder is a Tab. The base gives a tab its id,
// name and state, its page, the Back action of toolbar sub-menus and its commands (TabAction) in the main
// window's tool bar, menu bar, drop-downs and context menus.
//
// Construction is two-phase, because a base constructor cannot reach a kind's overrides: the constructor
// stores the fields, and init() (called by whoever creates the tab, right after constructing it) builds
// the page and the Back action, runs the kind's _create_widgets and _create_actions, wires the commands
// into their parents' menus and places them in the main window.
#include "base/font_helper.h"
#include "base/notifier.h"

#include <QIcon>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantoracore {
class CoreConf;
class Logger;
}  // namespace vantoracore
class AppConf;
class AppState;
class IconManager;
class QAction;
class QMenu;
class QMenuBar;
class QTabWidget;
class QToolBar;
class QWidget;
class SignalRegistry;
class ThreadManager;
class VNThread;
class VNTStatusBar;
class WidgetAnimator;

enum class TabState : int { UNKNOWN = 0, LOADING = 1, READY = 2, PROCESSING = 3, ERROR = 4, DELETED = 5 };

// A broken promise of a tab kind's declarations (bad location, missing handler, child without entry).
class TabAssertionError : public std::logic_error {
public:
    explicit TabAssertionError(const QString& message = {}) : std::logic_error(message.toStdString()) {}
};

// One command of a tab and the Qt objects that present it. The objects belong to their Qt parents (main
// tool bar, menu bar, main window); the record only refers to them.
class TabAction {
public:
    using Handler = std::function<void()>;

    // Throws TabAssertionError (no message) for a location other than "both", "toolbar", "main_menu", "popup".
    TabAction(int tab_id, const QString& name, const std::optional<QString>& text, const std::optional<QIcon>& icon,
              Handler on_action, const QString& location, const std::optional<QString>& tooltip = {},
              const std::optional<QString>& shortcut = {}, const std::optional<QString>& menu_parent_name = {},
              const std::optional<QString>& toolbar_parent_name = {},
              const std::optional<QString>& popup_parent_name = {}, bool add_drop_down_menu_to_toolbar = false,
              bool add_seperator_after = false);
    TabAction(const TabAction&) = delete;
    TabAction& operator=(const TabAction&) = delete;

    AppState* app_status = nullptr;
    int tab_id = 0;
    QString name;
    std::optional<QString> text;
    std::optional<QIcon> icon;  // replaced only by Tab::change_action_icon
    Handler on_action;
    QString location;
    std::optional<QString> tooltip;
    std::optional<QString> shortcut;
    std::optional<QString> menu_parent_name;
    std::optional<QString> toolbar_parent_name;
    std::optional<QString> popup_parent_name;
    bool add_seperator_after = false;
    QPointer<QAction> popup_action;   // entry in parents' menus; only with a menu or popup parent
    QPointer<QMenu> popup_menu;       // own drop-down or context menu; always
    QPointer<QAction> toolbar_action; // "toolbar" and "both" only
    QPointer<QMenu> main_menu;        // own top-level menu: "main_menu" and "both" without a menu parent
};

// Named arguments of the tab's notification pass-throughs; the notifier's further options keep their
// defaults when a tab reports.
struct TabPopupOpts {
    std::optional<QString> details = {};
    std::optional<QString> title = {};
    std::optional<QString> intro_msg = {};
};

struct TabNotifyOpts {
    bool force_popup = false;
    bool force_status_bar = false;
    std::optional<QString> intro_msg = {};
    bool user_error = false;
};

// Named arguments of Tab::create_action.
struct ActionOpts {
    std::optional<QString> text = {};
    std::optional<QIcon> icon = {};
    TabAction::Handler on_action = {};
    QString location = QStringLiteral("both");
    std::optional<QString> tooltip = {};
    std::optional<QString> shortcut = {};
    std::optional<QString> menu_parent_name = {};
    std::optional<QString> toolbar_parent_name = {};
    std::optional<QString> popup_parent_name = {};
    bool add_drop_down_menu_to_toolbar = false;
    bool add_seperator_after = false;
};

class Tab : public QObject {
    Q_OBJECT
public:
    // Stores the fields only; call init() right after.
    Tab(int tab_id, const QString& tab_name, const QString& tool_tip = QString(), TabState state = TabState::READY);
    ~Tab() override;

    // Page and Back action, the kind's widgets and commands, wiring, placing. Errors reach the caller;
    // what was created stays with its Qt parent.
    void init();

    vantoracore::Logger* logger = nullptr;
    Notifier* notifier = nullptr;
    IconManager* icons = nullptr;
    AppState* app_status = nullptr;
    int tab_id = 0;
    std::vector<std::unique_ptr<TabAction>> tab_action_list;  // creation order; only create_action appends
    QString _tab_name;
    QString tool_tip;
    std::atomic<TabState> _state{TabState::READY};  // read without the lock from any thread
    QMutex _state_lock;
    bool is_hidden_tab = true;
    std::optional<bool> _has_focus;
    std::unique_ptr<WidgetAnimator> widget_animator;
    vantoracore::CoreConf* core_conf = nullptr;
    AppConf* app_options = nullptr;
    ThreadManager* thread_manager = nullptr;
    QPointer<QWidget> tab_widget;
    QPointer<QAction> back_toolbar_action;
    std::unique_ptr<MsgBox> message_box;

    // Background jobs of the kind, by slot name. delete_() interrupts every live job whose slot name ends
    // with "thread", in ascending order of the names.
    std::map<QString, QPointer<VNThread>> thread_slots;

    // Read at each call from the application context.
    QMainWindow* main_frame() const;
    QToolBar* toolbar() const;
    QMenuBar* menubar() const;
    VNTStatusBar* statusbar() const;
    SignalRegistry* signals() const;

    TabState state() const { return _state.load(); }
    // Waits at most 3 s for the lock; throws vantoracore::TimeoutError (state unchanged) when not taken.
    void set_state(TabState state);
    virtual bool ready() const;
    virtual void set_ready(bool ready);  // true: READY, false: PROCESSING
    std::optional<bool> has_focus() const { return _has_focus; }
    void set_has_focus(bool has_focus) { _has_focus = has_focus; }
    virtual QString tab_name() const;
    virtual void set_tab_name(const QString& tab_name);  // stores the cleaned name

    // Hooks a kind must provide. The base versions throw.
    virtual void _create_widgets() = 0;
    virtual void _create_actions() = 0;
    virtual bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) = 0;

    virtual void save(const QString& mode = QStringLiteral("save"));
    virtual void copy();
    virtual void paste();
    // (main-window command names, own actions); absent parts add nothing.
    virtual std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> get_tab_name_right_click_actions();
    virtual void delete_();
    // What the tab holds beyond its widgets (data, caches, toolbars it placed), for the deck's
    // _free_tab_resources. Nothing by default; kinds that hold such things release them here.
    virtual void release_resources() {}
    virtual void lost_focus();
    virtual void gained_focus();
    virtual std::optional<QIcon> icon() const;
    virtual bool has_changes() const;
    virtual QStringList get_main_frame_actions_to_hide() const;
    void update_tab_name(const QString& tab_name);
    virtual void _update_tab_text(const QString& new_text);

    // Commands. Throws TabAssertionError when a handler is missing where one is required.
    TabAction* create_action(const QString& name, ActionOpts opts = {});
    TabAction* _find_action(const QString& name) const;
    void _setup_actions();
    virtual void insert_actions();
    virtual void remove_actions();

    // Toolbar levels, visibility, enabling.
    virtual void reset_toolbar_actions();
    void show_toolbar_sub_menu(const std::optional<QString>& parent_name);
    virtual void set_main_frame_toolbar_action_visibility(bool is_visible);
    void set_actions_enabled(bool is_enabled, const std::optional<QStringList>& ignore_action_names = std::nullopt);
    void set_action_enabled(const QString& action_name, bool is_enabled = true);
    void change_action_icon(const QString& name, const QIcon& icon);
    void change_actions_visibility(bool is_visible);
    static void _change_action_visibility(TabAction* tab_action, bool is_visible);

    // Pass-throughs to the notifier; they catch nothing.
    void popup_result(bool success, const std::optional<QString>& msg = {}, PopupOpts opts = {});
    void popup_success(const std::optional<QString>& msg, TabPopupOpts opts = {});
    void popup_error(const std::optional<QString>& msg, PopupOpts opts = {});
    void popup_op_result(const std::optional<vantoracore::OPResult>& op_result,
                         const std::optional<QString>& intro_msg = {}, bool user_error = false);
    void show_status_bar(const std::optional<QString>& msg, std::optional<int> timeout_msec = {});
    void show_status_bar2(const std::optional<QString>& msg, std::optional<int> timeout_msec = {});
    void show_status_bar_op_result(const std::optional<vantoracore::OPResult>& op_result,
                                   std::optional<int> timeout_msec = {},
                                   const std::optional<QString>& intro_msg = {});
    void show_status_bar_warning(const std::optional<QString>& msg, const std::optional<QString>& details = {},
                                 bool log = true);
    void notify_op_result(const std::optional<vantoracore::OPResult>& op_result, TabNotifyOpts opts = {});
    void notify_op_result_list(const std::optional<std::vector<vantoracore::OPResult>>& op_result_list,
                               NotifyListOpts opts = {});
    void notify_thread_result(VNThread* thread, NotifyListOpts opts = {});
    // A failure that only says the connection to the tab's worker is lost; a tab that watches its worker takes
    // it over (one notice for the lost connection) and returns true, and nothing else is shown for it.
    virtual bool _take_lost_connection(const vantoracore::OPResult& op_result) {
        (void)op_result;
        return false;
    }

    // Highlights a widget of this tab for a while.
    void highlight_widget(QWidget* widget, int highlight_for_msec = 3000);

    // Font changes of any widget; needs no tab.
    static void change_font_size(QWidget* widget, const FontChange& change = {});

    // A file of the local disk: the application's own kinds open as a worksheet tab, others go to the
    // desktop. Files that would run as programs are not handed over: their folder opens instead.
    void open_local_file(const QString& file_path, bool ask_to_open = true);

protected:
    // One job of delete_(); kinds and tests may watch it.
    virtual void _interrupt_job(const QString& slot_name, VNThread* job);

private:
    void _create_base_widgets();
    void _add_action_to_parent_main_menu(const QString& parent_name, TabAction* tab_action);
    void _add_action_to_parent_popup(const QString& location, const QString& parent_name, TabAction* tab_action);
    QAction* toolbar_anchor() const;
    QAction* menubar_anchor() const;
};

// What a closed tab leaves in the deck's list: same id, never shown, no commands, state DELETED.
class DeletedTab : public Tab {
    Q_OBJECT
public:
    DeletedTab(int tab_id, const QString& tab_name);

    void _create_widgets() override;
    void _create_actions() override;
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
};
