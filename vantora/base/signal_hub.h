/*
 * Relays typed requests between parts of the GUI that hold no pointer to one another. A request is
 * normally a public emitter, a signal with a leading underscore and a connect method taking a
 * context object and a handler, and the argument lists of these have to stay in step. Control runs
 * from the emitter through the signal to the handlers connected by then; a request emitted before
 * anyone subscribes is not kept for later. The emitters return nothing, so an outcome comes back
 * as a request of its own, as after a sheet pane is replaced.
 */
#pragma once
// The signal hub: tabs and windows ask each other for work through typed requests. Emitters fill the
// defaults; subscribers pass a context object that lives on the GUI thread, so a request emitted on
// another thread is queued there, and every handler runs behind a guard (see uncaught.h).
#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A queued call outlives the emitter's arguments, so Qt copies them into the event and needs
// meta-type information to do it. These declarations supply it for library types carried by the
// signals below. They must stay at global scope, outside any namespace, and need complete types,
// so forward declarations in place of the includes would not do.
Q_DECLARE_METATYPE(vantoracore::CloudNodePtr)
Q_DECLARE_METATYPE(vantoracore::FileTransferDefPtr)
Q_DECLARE_METATYPE(vantoracore::DataFrame)
Q_DECLARE_METATYPE(std::shared_ptr<vantoracore::EngConf>)
Q_DECLARE_METATYPE(vantoracore::SamplingSettings)
Q_DECLARE_METATYPE(std::vector<vantoracore::Step>)

class SignalRegistry : public QObject {
    Q_OBJECT
public:
    // Takes no parent, so no Qt object tree owns the hub; tabs reach it through the application
    // context in Tab::signals().
    SignalRegistry();

    // Emitters. Requests emitted on the GUI thread are handled before the emitter returns.
    void on_close_current_tab();
    // Tabs are addressed by id, not by their position in the tab holder. The position has to be
    // looked up from the page, as Tab::_update_tab_text does.
    void on_display_tab(int tab_id);
    void on_remove_tab(int tab_id);
    void on_main_frame_toggle_toolbar_action_visibility(bool is_visible);
    void on_main_frame_toggle_actions(const QStringList& actions_to_hide);
    void on_file_transfer_request(const vantoracore::FileTransferDefPtr& file_transfer_def);
    // A transfer tab finished its transfer successfully: views that show the target folder list it again.
    void on_file_transfer_finished(const vantoracore::FileTransferDefPtr& file_transfer_def);
    // The pane travels as a bare pointer and the request does not keep it alive, so emit this
    // where the pane is sure to outlast the handling.
    void on_create_chart_tab(QObject* parent_sheet_pane);
    // The mode is free text and the default is filled in here: a call with only a pane reaches the
    // handler as (pane, "python").
    void on_create_script_tab(QObject* parent_sheet_pane, const QString& mode = QStringLiteral("python"));
    // The two ids are both plain ints, so the compiler accepts them in either order: the sheet
    // pane comes first, the script tab second.
    void on_apply_code(int sheet_pane_id, int script_tab_id, const QString& custom_code, bool is_sql,
                       const QString& sql_table_name, bool run_on_node);
    void on_create_profile_pane(const vantoracore::CloudNodePtr& cloud_node, const QString& profile_name,
                                const QString& profile_uuid);
    // On the GUI thread handlers read the emitter's own frame through the reference; across
    // threads Qt copies the frame into the queued call. Either way the reference ends with the
    // handler, so one that needs the data later has to keep its own copy.
    void on_display_in_memory_conn(const vantoracore::DataFrame& df, const QString& tab_name,
                                   const QString& activity_log = QString());
    void on_open_web_page(const QString& tab_name, const QString& web_url);
    void on_open_help(bool use_development_server = false);
    void on_open_tutorial(bool use_development_server = false);
    void on_open_ext_svc_web_page(const QString& ext_svc_name, const vantoracore::CloudNodePtr& node,
                                  const QString& tab_name, const QString& url_suffix = QString(),
                                  const QString& tool_tip = QString());
    void on_quick_load();
    // Tab::open_local_file passes only the path and relies on both defaults: the handler then gets
    // an empty tab name and false for delete_after_open, so changing either default changes what
    // happens to a user's local file.
    void on_open_sheet_pane(const QString& file_path, const QString& tab_name = QString(),
                            bool delete_after_open = false);
    void on_open_worker_tab_requested(bool also_start_launch = false);
    // Sent from a job's thread: shared pointers and values, so nothing refers into the job once it is gone.
    // An absent step list is sent as an empty one.
    void on_replace_sheet_pane(int current_tab_id, const vantoracore::CloudNodePtr& node,
                               const vantoracore::ConnConfPtr& conn_conf,
                               const std::shared_ptr<vantoracore::EngConf>& eng_conf,
                               const vantoracore::SamplingSettings& sampling_settings,
                               std::optional<std::vector<vantoracore::Step>> initial_steps, bool replicate = false);
    // Answers on_replace_sheet_pane with both ids, the replaced tab first and the new one second,
    // then success before replicate. Neighbouring arguments share a type here, so a swapped pair
    // still compiles.
    void on_replace_sheet_pane_finished(int replacing_current_tab_id, int replacing_new_tab_id, bool success,
                                        bool replicate);
    void on_settings(const QString& auto_config = QString(), const QString& view_tab_name = QString(),
                     bool k8s_required = false);
    void on_rename_tab(int tab_id, const QString& new_name);

    // Subscribers. `context` must live on the GUI thread; the connection lasts as long as it does.
    void connect_to_on_close_current_tab(QObject* context, std::function<void()> handler);
    // The connect methods return no connection handle, so through this interface a subscription
    // ends only when its context is destroyed. Pass an object that lives no longer than whatever
    // the handler captures.
    void connect_to_on_display_tab(QObject* context, std::function<void(int)> handler);
    void connect_to_on_remove_tab(QObject* context, std::function<void(int)> handler);
    void connect_to_on_main_frame_toggle_toolbar_action_visibility(QObject* context, std::function<void(bool)> handler);
    void connect_to_on_main_frame_toggle_actions(QObject* context, std::function<void(const QStringList&)> handler);
    void connect_to_on_file_transfer_request(QObject* context,
                                             std::function<void(const vantoracore::FileTransferDefPtr&)> handler);
    void connect_to_on_file_transfer_finished(QObject* context,
                                              std::function<void(const vantoracore::FileTransferDefPtr&)> handler);
    void connect_to_on_create_chart_tab(QObject* context, std::function<void(QObject*)> handler);
    void connect_to_on_create_script_tab(QObject* context, std::function<void(QObject*, const QString&)> handler);
    void connect_to_on_apply_code(
        QObject* context, std::function<void(int, int, const QString&, bool, const QString&, bool)> handler);
    void connect_to_on_create_profile_pane(
        QObject* context, std::function<void(const vantoracore::CloudNodePtr&, const QString&, const QString&)> handler);
    void connect_to_on_display_in_memory_conn(
        QObject* context, std::function<void(const vantoracore::DataFrame&, const QString&, const QString&)> handler);
    void connect_to_on_open_web_page(QObject* context, std::function<void(const QString&, const QString&)> handler);
    void connect_to_on_open_help(QObject* context, std::function<void(bool)> handler);
    void connect_to_on_open_tutorial(QObject* context, std::function<void(bool)> handler);
    void connect_to_on_open_ext_svc_web_page(
        QObject* context, std::function<void(const QString&, const vantoracore::CloudNodePtr&, const QString&,
                                             const QString&, const QString&)> handler);
    void connect_to_on_quick_load(QObject* context, std::function<void()> handler);
    void connect_to_on_open_sheet_pane(QObject* context,
                                       std::function<void(const QString&, const QString&, bool)> handler);
    void connect_to_on_open_worker_tab_requested(QObject* context, std::function<void(bool)> handler);
    // The steps arrive as a plain vector although the emitter takes an optional one, so a handler
    // cannot tell "no steps given" from "an empty list given".
    void connect_on_replace_sheet_pane(
        QObject* context,
        std::function<void(int, const vantoracore::CloudNodePtr&, const vantoracore::ConnConfPtr&,
                           const std::shared_ptr<vantoracore::EngConf>&, const vantoracore::SamplingSettings&,
                           const std::vector<vantoracore::Step>&, bool)> handler);
    void connect_to_on_replace_sheet_pane_finished(QObject* context, std::function<void(int, int, bool, bool)> handler);
    void connect_to_on_show_status_bar(QObject* context, std::function<void(const QString&, int)> handler);
    void connect_to_on_settings(QObject* context, std::function<void(const QString&, const QString&, bool)> handler);
    void connect_to_on_rename_tab(QObject* context, std::function<void(int, const QString&)> handler);

Q_SIGNALS:
    // The signals declare no default arguments, so handlers receive complete lists, including the
    // values the emitters filled in. Qt makes signals public; going through the emitters keeps the
    // defaults and the conversion of the optional step list in one place.
    void _on_close_current_tab();
    void _on_display_tab(int tab_id);
    void _on_remove_tab(int tab_id);
    void _on_main_frame_toggle_toolbar_action_visibility(bool is_visible);
    void _on_main_frame_toggle_actions(const QStringList& actions_to_hide);
    void _on_file_transfer_request(const vantoracore::FileTransferDefPtr& file_transfer_def);
    void _on_file_transfer_finished(const vantoracore::FileTransferDefPtr& file_transfer_def);
    void _on_create_chart_tab(QObject* parent_sheet_pane);
    void _on_create_script_tab(QObject* parent_sheet_pane, const QString& mode);
    void _on_apply_code(int sheet_pane_id, int script_tab_id, const QString& custom_code, bool is_sql,
                        const QString& sql_table_name, bool run_on_node);
    void _on_create_profile_pane(const vantoracore::CloudNodePtr& cloud_node, const QString& profile_name,
                                 const QString& profile_uuid);
    void _on_display_in_memory_conn(const vantoracore::DataFrame& df, const QString& tab_name,
                                    const QString& activity_log);
    void _on_open_web_page(const QString& tab_name, const QString& web_url);
    void _on_open_help(bool use_development_server);
    void _on_open_tutorial(bool use_development_server);
    void _on_open_ext_svc_web_page(const QString& ext_svc_name, const vantoracore::CloudNodePtr& node,
                                   const QString& tab_name, const QString& url_suffix, const QString& tool_tip);
    void _on_quick_load();
    void _on_open_sheet_pane(const QString& file_path, const QString& tab_name, bool delete_after_open);
    void _on_open_worker_tab_requested(bool also_start_launch);
    void _on_replace_sheet_pane(int current_tab_id, const vantoracore::CloudNodePtr& node,
                                const vantoracore::ConnConfPtr& conn_conf,
                                const std::shared_ptr<vantoracore::EngConf>& eng_conf,
                                const vantoracore::SamplingSettings& sampling_settings,
                                const std::vector<vantoracore::Step>& initial_steps, bool replicate);
    void _on_replace_sheet_pane_finished(int replacing_current_tab_id, int replacing_new_tab_id, bool success,
                                         bool replicate);
    void _on_show_status_bar(const QString& message, int msecs);
    void _on_settings(const QString& auto_config, const QString& view_tab_name, bool k8s_required);
    void _on_rename_tab(int tab_id, const QString& new_name);

private:
    // Args is deduced from the handler alone, which works only for a real std::function: a bare
    // lambda passed here would not match. For on_open_sheet_pane it becomes (const QString&, const
    // QString&, bool). Signal is a separate parameter, so this declaration does not itself tie the
    // signal's arguments to the handler's.
    template <typename Signal, typename... Args>
    void subscribe(Signal signal, QObject* context, std::function<void(Args...)> handler);
};
