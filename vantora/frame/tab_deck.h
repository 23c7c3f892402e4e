#pragma once
// The tab deck: every tab of the main window's tab holder, in the order each joined. It numbers, names,
// shows, switches, closes, hides and replaces tabs, and answers the signal hub's tab requests.
//
// The deck is not a Qt object and owns no widget. It reads the main window, the tab holder and the status
// bar from the application context on every use. Its hub and tab-holder connections hang on a private
// context object that lives on the GUI thread, so a request emitted on a job's thread is queued there.
//
// Tabs are built through the creators of tab_kinds.h; register_tab_kinds() gives every kind one, so a kind
// without a creator is a programming fault. The deck owns the tabs of tab_list; a destroyed tab and its page
// are released with deleteLater.
#include "base/tab.h"
#include "dialogs/save_mode.h"
#include "explorer/explore_task.h"
#include "frame/tab_kinds.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantoracore {
class Logger;
class WorksheetManager;
}  // namespace vantoracore
class AppConf;
class AppState;
class CloudAppManager;
class IconManager;
class MainWin;
class MsgBox;
class QTabWidget;
class VNTStatusBar;

// An operation this build does not have (an unknown code-tab mode).
class NotImplementedError : public std::logic_error {
public:
    explicit NotImplementedError(const QString& message) : std::logic_error(message.toStdString()) {}
};

class TabManager {
public:
    static constexpr int MAX_NAME_TRIES = 10000;

    // Needs the main window registered with the application context (main_frame and tab_holder set);
    // throws std::logic_error otherwise, leaving no deck.
    TabManager();
    ~TabManager();
    TabManager(const TabManager&) = delete;
    TabManager& operator=(const TabManager&) = delete;

    vantoracore::Logger* logger = nullptr;
    AppState* app_status = nullptr;
    AppConf* app_options = nullptr;
    CloudAppManager* worker_fleet = nullptr;
    IconManager* icons = nullptr;
    std::unique_ptr<MsgBox> message_box;
    // Every tab ever added, in joining order; a destroyed tab's slot holds its DeletedTab. Never shrinks.
    QList<Tab*> tab_list;
    int last_tab_id = 1;
    int active_tab_id = -1;
    int previous_tab_id = -1;
    Tab* single_explore2_tab = nullptr;
    Tab* single_worker_tab = nullptr;
    // Where the tutorial goes; the core's switch by default. A seam for tests.
    bool display_tutorial_in_browser;

    // Read from the application context at each use.
    MainWin* main_frame() const;
    QTabWidget* tab_holder() const;
    VNTStatusBar* statusbar() const;

    // ---- registry and lookups
    void add_tab(Tab* tab, std::optional<int> tab_index = std::nullopt, bool display_immediately = true);
    Tab* get_tab(int tab_id) const;
    Tab* get_tab_by_name(const QString& tab_name) const;
    int get_tab_id(int tab_holder_index) const;  // -1: no page there
    std::optional<int> _get_tab_index_of(const Tab* tab) const;
    int get_current_tab_id() const;
    Tab* get_current_tab() const;
    Tab* get_current_sheet_pane() const;  // only a real worksheet tab
    QStringList get_all_sheet_pane_names() const;
    QList<QStringList> get_all_sheet_panes_column_names() const;
    std::vector<std::shared_ptr<vantoracore::WorksheetManager>> get_active_wsm_list() const;
    void _display_tab(Tab* tab);
    void _on_display_tab(int tab_id);
    void show_status_bar(const QString& msg, std::optional<int> timeout_msec = std::nullopt);

    // ---- switching
    void _on_tab_holder_changed();
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> get_get_tab_name_right_click_actions(
        int tab_holder_index);

    // ---- naming
    static QString _increment_tab_name(const QString& tab_name);
    bool _tab_name_exists(const QString& tab_name) const;
    int _tab_name_count(const QString& tab_name) const;
    QString _get_session_unique_tab_name(const QString& tab_name) const;
    void _update_tab_name_to_be_session_unique(Tab* tab);
    QString generate_tab_name_from_file_path(const QString& file_path) const;
    QString _generate_script_tab_name(const QString& parent_tab_name, const QString& mode) const;
    void _on_rename_tab(int tab_id, const QString& new_name);

    // ---- closing
    void close_tab(Tab* tab = nullptr, int tab_id = -1, int tab_holder_index = -1, bool ask_close_confirmation = true);
    bool can_safely_close_tabs();
    void delete_tab(Tab* tab);
    void remove_tab(Tab* tab = nullptr);
    void _replace_with_deleted_tab(Tab* tab);
    void _on_remove_tab(int tab_id);
    // Releases what the tab (default: the current tab; none: nothing happens) holds beyond its widgets
    // through its release_resources(), then puts a DeletedTab ("<name>_deleted") in every slot of tab_list
    // with the tab's id. Widgets and the tab holder are left as they are. What release_resources() throws
    // reaches the caller, with the list unchanged. The given tab is no longer listed: the deck keeps it
    // alive until the deck goes (it may still show its page); other replaced entries are released.
    void _free_tab_resources(Tab* tab = nullptr);

    // ---- singletons
    void on_explore2();
    void on_cloud();
    void _on_open_worker_tab_requested(bool also_start_launch = false);
    void _prepare_explore2_tab();
    void _prepare_worker_tab(bool show_immediately = true);
    void _display_singleton_tab(Tab* tab);
    // The explorer's confirmed source: a new worksheet tab named after the file or the source's description,
    // opened and made current. Refused at the limit (message shown); deleted when it does not open.
    void _on_explore_2_ok(const Explore2Result& explore2_result);

    // ---- worksheet, code and chart tabs
    // The new worksheet tab, not opened nor added; null when refused at the limit. delete_after_load_path
    // goes to the worksheet, which removes that file once its load has ended.
    std::unique_ptr<Tab> create_sheet_pane(const vantoracore::ConnConfPtr& conn_conf = nullptr,
                                           const QString& tab_name = QStringLiteral("Sheet"),
                                           const vantoracore::CloudNodePtr& node = nullptr,
                                           const std::shared_ptr<vantoracore::EngConf>& eng_conf = nullptr,
                                           const std::optional<vantoracore::SamplingSettings>& sampling_settings =
                                               std::nullopt,
                                           const QString& delete_after_load_path = QString());
    void create_script_tab(Tab* parent_sheet_pane, const QString& mode = QStringLiteral("python"));
    void create_chart_tab(Tab* parent_sheet_pane);
    void _display_in_memory_conn(const vantoracore::DataFrame& df, const QString& tab_name, const QString& activity_log);
    void _on_open_sheet_pane(const QString& file_path, const QString& tab_name, bool delete_after_open);
    void _on_apply_code(int sheet_pane_id, int script_tab_id, const QString& custom_code, bool is_sql,
                        const QString& sql_table_name, bool run_on_node);

    // ---- web page, service page, help and profile tabs
    void _on_open_help(bool use_development_server = false);
    void _on_open_web_page(const QString& tab_name, const QString& web_url);
    void _on_open_ext_svc_web_page(const QString& ext_svc_name, const vantoracore::CloudNodePtr& node,
                                   const QString& tab_name, const QString& url_suffix = QString(),
                                   const QString& tool_tip = QString());
    void create_profile_pane(const vantoracore::CloudNodePtr& cloud_node, const QString& tab_name,
                             const QString& profile_uuid);

    // ---- replacement
    void _on_replace_sheet_pane(int current_tab_id, const vantoracore::CloudNodePtr& node,
                                const vantoracore::ConnConfPtr& conn_conf,
                                const std::shared_ptr<vantoracore::EngConf>& eng_conf,
                                const vantoracore::SamplingSettings& sampling_settings,
                                const std::vector<vantoracore::Step>& initial_steps, bool replicate = false);
    void _on_replace_sheet_pane_finished(int replacing_current_tab_id, int replacing_new_tab_id, bool success,
                                         bool replicate);

    // ---- commands
    void on_save(SaveMode save_mode = SaveMode::SAVE);
    void on_copy();
    void on_paste();
    static std::optional<vantoracore::DataFrame> _create_df_from_clipboard();
    void on_delete_key_pressed();

    // ---- settings, tutorial, file transfer
    void on_settings(const QString& auto_config = QString(), const QString& view_tab_name = QString(),
                     bool k8s_required = true);
    void _on_open_tutorial(bool use_development_server = false);
    void _on_file_transfer_request(const vantoracore::FileTransferDefPtr& file_transfer_def);

    // The text a tab's save takes for a mode: "save", "save_as", "export_data", "apply_steps".
    static QString save_mode_name(SaveMode save_mode);

private:
    void _connect_actions();
    void _connect_to_events();

    // The tab of `kind` from its creator, tagged with its kind. Throws std::logic_error when the kind has no
    // creator (logged) or its creator returns no tab.
    std::unique_ptr<Tab> _build_tab(TabKind kind, TabSpec spec) const;
    // True (message shown) when tab_list holds the limit or more.
    bool _refuse_at_limit();
    // open(); on success add_tab (and make current once more when asked), else delete_ and release.
    // Returns the added tab or null.
    Tab* _open_and_add(std::unique_ptr<Tab> tab, bool make_current_again);
    static void _release(Tab* tab);
    void _clear_key_flags();

    std::unique_ptr<QObject> _context;  // receiver of the hub and tab-holder connections
};
