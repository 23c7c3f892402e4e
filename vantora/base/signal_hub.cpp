/*
 * Application events pass through one QObject: a caller invokes an on_ method, which emits the
 * matching signal, and handlers attached through the connect_ methods receive it. Arguments go out
 * unchanged, except that on_replace_sheet_pane turns absent steps into an empty list. The connect_
 * methods all go through subscribe, which ties a handler to a context object and runs it inside
 * run_guarded. The context decides both the thread a handler runs in and how long the subscription
 * lasts. A signal is not stored for later subscribers, so a handler must be connected before the
 * event it needs is emitted.
 */
#include "base/signal_hub.h"

#include "base/uncaught.h"

using vantoracore::CloudNodePtr;
using vantoracore::ConnConfPtr;
using vantoracore::EngConf;
using vantoracore::SamplingSettings;
using vantoracore::Step;
using vantoracore::DataFrame;
using vantoracore::FileTransferDefPtr;

// There is no QObject parent, so Qt's parent-child cleanup never deletes this object; its lifetime
// is up to whoever creates it.
SignalRegistry::SignalRegistry() : QObject(nullptr) {
    // Arguments that may cross threads through a queued connection.
    qRegisterMetaType<CloudNodePtr>();
    qRegisterMetaType<FileTransferDefPtr>();
    // A queued delivery copies its arguments into the event, so the frame must stay copyable; a
    // direct delivery passes a reference.
    qRegisterMetaType<DataFrame>();
    qRegisterMetaType<ConnConfPtr>();
    // Registered as the shared pointer, not as EngConf: a queued event then holds a reference
    // count, which keeps the configuration alive until the handler has run. Emitter and handlers
    // still see the same object, so a change made after emitting is visible to them.
    qRegisterMetaType<std::shared_ptr<EngConf>>();
    qRegisterMetaType<SamplingSettings>();
    // The signal carries a plain vector; the std::optional accepted by on_replace_sheet_pane is
    // resolved before emitting and needs no registration.
    qRegisterMetaType<std::vector<Step>>();
}

// Args is deduced from the handler's signature, so a parameter change has to be made in the
// signal, its on_ method and its connect_ method together. The connection handle is not returned:
// a subscription ends when context or this object is destroyed. Subscribing twice makes the
// handler run twice per emission.
template <typename Signal, typename... Args>
void SignalRegistry::subscribe(Signal signal, QObject* context, std::function<void(Args...)> handler) {
    // With context as receiver, Qt calls the lambda directly when the emitting thread is the
    // context's own, and otherwise queues it to the context's thread, which needs a running event
    // loop. The lambda owns the handler for as long as the connection lives, so whatever the
    // handler captures by pointer or reference must live at least as long as context.
    connect(this, signal, context, [h = std::move(handler)](Args... args) {
        // Qt does not support exceptions leaving a slot; a connect made without this function
        // would bypass run_guarded.
        run_guarded([&] {
            // Calling an empty std::function throws std::bad_function_call, so an empty handler is
            // accepted and does nothing.
            if (h) h(args...);
        });
    });
}

// ---- emitters

void SignalRegistry::on_close_current_tab() { Q_EMIT _on_close_current_tab(); }
// The id is not checked here; an id with no matching tab still reaches the handlers.
void SignalRegistry::on_display_tab(int tab_id) { Q_EMIT _on_display_tab(tab_id); }
void SignalRegistry::on_remove_tab(int tab_id) { Q_EMIT _on_remove_tab(tab_id); }
void SignalRegistry::on_main_frame_toggle_toolbar_action_visibility(bool is_visible) {
    Q_EMIT _on_main_frame_toggle_toolbar_action_visibility(is_visible);
}
void SignalRegistry::on_main_frame_toggle_actions(const QStringList& actions_to_hide) {
    Q_EMIT _on_main_frame_toggle_actions(actions_to_hide);
}
// Returns once the directly connected handlers have run; queued ones may still be pending, so a
// return does not mean the request was handled.
void SignalRegistry::on_file_transfer_request(const FileTransferDefPtr& file_transfer_def) {
    Q_EMIT _on_file_transfer_request(file_transfer_def);
}
void SignalRegistry::on_file_transfer_finished(const FileTransferDefPtr& file_transfer_def) {
    Q_EMIT _on_file_transfer_finished(file_transfer_def);
}
// A raw pointer is passed on. A queued delivery does not keep the pane alive, so it must outlive
// the handlers' run.
void SignalRegistry::on_create_chart_tab(QObject* parent_sheet_pane) { Q_EMIT _on_create_chart_tab(parent_sheet_pane); }
void SignalRegistry::on_create_script_tab(QObject* parent_sheet_pane, const QString& mode) {
    Q_EMIT _on_create_script_tab(parent_sheet_pane, mode);
}
// Both ids are plain ints, pane first and script tab second; swapped arguments would still
// compile.
void SignalRegistry::on_apply_code(int sheet_pane_id, int script_tab_id, const QString& custom_code, bool is_sql,
                                   const QString& sql_table_name, bool run_on_node) {
    Q_EMIT _on_apply_code(sheet_pane_id, script_tab_id, custom_code, is_sql, sql_table_name, run_on_node);
}
void SignalRegistry::on_create_profile_pane(const CloudNodePtr& cloud_node, const QString& profile_name,
                                            const QString& profile_uuid) {
    Q_EMIT _on_create_profile_pane(cloud_node, profile_name, profile_uuid);
}
void SignalRegistry::on_display_in_memory_conn(const DataFrame& df, const QString& tab_name,
                                               const QString& activity_log) {
    Q_EMIT _on_display_in_memory_conn(df, tab_name, activity_log);
}
void SignalRegistry::on_open_web_page(const QString& tab_name, const QString& web_url) {
    Q_EMIT _on_open_web_page(tab_name, web_url);
}
void SignalRegistry::on_open_help(bool use_development_server) { Q_EMIT _on_open_help(use_development_server); }
void SignalRegistry::on_open_tutorial(bool use_development_server) { Q_EMIT _on_open_tutorial(use_development_server); }
void SignalRegistry::on_open_ext_svc_web_page(const QString& ext_svc_name, const CloudNodePtr& node,
                                              const QString& tab_name, const QString& url_suffix,
                                              const QString& tool_tip) {
    Q_EMIT _on_open_ext_svc_web_page(ext_svc_name, node, tab_name, url_suffix, tool_tip);
}
void SignalRegistry::on_quick_load() { Q_EMIT _on_quick_load(); }
// delete_after_open is only passed on, nothing is deleted here. With several subscribers each one
// gets the same flag and path.
void SignalRegistry::on_open_sheet_pane(const QString& file_path, const QString& tab_name, bool delete_after_open) {
    Q_EMIT _on_open_sheet_pane(file_path, tab_name, delete_after_open);
}
void SignalRegistry::on_open_worker_tab_requested(bool also_start_launch) {
    Q_EMIT _on_open_worker_tab_requested(also_start_launch);
}
// initial_steps is taken by value so that it can be filled in locally without touching the
// caller's object.
void SignalRegistry::on_replace_sheet_pane(int current_tab_id, const CloudNodePtr& node, const ConnConfPtr& conn_conf,
                                           const std::shared_ptr<EngConf>& eng_conf,
                                           const SamplingSettings& sampling_settings,
                                           std::optional<std::vector<Step>> initial_steps, bool replicate) {
    // Makes the dereference below valid. Handlers cannot tell "no steps given" from "an empty
    // list": std::nullopt and a vector of size 0 both arrive as size 0, while three steps arrive
    // as three.
    if (!initial_steps) initial_steps.emplace();
    Q_EMIT _on_replace_sheet_pane(current_tab_id, node, conn_conf, eng_conf, sampling_settings, *initial_steps,
                                  replicate);
}
// The id of the tab being replaced comes first, the new one second; then success before replicate.
// Each pair shares a type, so the compiler does not catch a swap.
void SignalRegistry::on_replace_sheet_pane_finished(int replacing_current_tab_id, int replacing_new_tab_id,
                                                    bool success, bool replicate) {
    Q_EMIT _on_replace_sheet_pane_finished(replacing_current_tab_id, replacing_new_tab_id, success, replicate);
}
void SignalRegistry::on_settings(const QString& auto_config, const QString& view_tab_name, bool k8s_required) {
    Q_EMIT _on_settings(auto_config, view_tab_name, k8s_required);
}
void SignalRegistry::on_rename_tab(int tab_id, const QString& new_name) { Q_EMIT _on_rename_tab(tab_id, new_name); }

// ---- subscribers

void SignalRegistry::connect_to_on_close_current_tab(QObject* context, std::function<void()> handler) {
    subscribe(&SignalRegistry::_on_close_current_tab, context, std::move(handler));
}
void SignalRegistry::connect_to_on_display_tab(QObject* context, std::function<void(int)> handler) {
    subscribe(&SignalRegistry::_on_display_tab, context, std::move(handler));
}
void SignalRegistry::connect_to_on_remove_tab(QObject* context, std::function<void(int)> handler) {
    subscribe(&SignalRegistry::_on_remove_tab, context, std::move(handler));
}
void SignalRegistry::connect_to_on_main_frame_toggle_toolbar_action_visibility(QObject* context,
                                                                              std::function<void(bool)> handler) {
    subscribe(&SignalRegistry::_on_main_frame_toggle_toolbar_action_visibility, context, std::move(handler));
}
void SignalRegistry::connect_to_on_main_frame_toggle_actions(QObject* context,
                                                             std::function<void(const QStringList&)> handler) {
    subscribe(&SignalRegistry::_on_main_frame_toggle_actions, context, std::move(handler));
}
void SignalRegistry::connect_to_on_file_transfer_request(QObject* context,
                                                         std::function<void(const FileTransferDefPtr&)> handler) {
    subscribe(&SignalRegistry::_on_file_transfer_request, context, std::move(handler));
}
void SignalRegistry::connect_to_on_file_transfer_finished(QObject* context,
                                                          std::function<void(const FileTransferDefPtr&)> handler) {
    subscribe(&SignalRegistry::_on_file_transfer_finished, context, std::move(handler));
}
void SignalRegistry::connect_to_on_create_chart_tab(QObject* context, std::function<void(QObject*)> handler) {
    subscribe(&SignalRegistry::_on_create_chart_tab, context, std::move(handler));
}
void SignalRegistry::connect_to_on_create_script_tab(QObject* context,
                                                     std::function<void(QObject*, const QString&)> handler) {
    subscribe(&SignalRegistry::_on_create_script_tab, context, std::move(handler));
}
// The unnamed parameters follow on_apply_code: pane id, script tab id, code, is_sql, SQL table
// name, run_on_node.
void SignalRegistry::connect_to_on_apply_code(
    QObject* context, std::function<void(int, int, const QString&, bool, const QString&, bool)> handler) {
    subscribe(&SignalRegistry::_on_apply_code, context, std::move(handler));
}
void SignalRegistry::connect_to_on_create_profile_pane(
    QObject* context, std::function<void(const CloudNodePtr&, const QString&, const QString&)> handler) {
    subscribe(&SignalRegistry::_on_create_profile_pane, context, std::move(handler));
}
void SignalRegistry::connect_to_on_display_in_memory_conn(
    QObject* context, std::function<void(const DataFrame&, const QString&, const QString&)> handler) {
    subscribe(&SignalRegistry::_on_display_in_memory_conn, context, std::move(handler));
}
void SignalRegistry::connect_to_on_open_web_page(QObject* context,
                                                 std::function<void(const QString&, const QString&)> handler) {
    subscribe(&SignalRegistry::_on_open_web_page, context, std::move(handler));
}
void SignalRegistry::connect_to_on_open_help(QObject* context, std::function<void(bool)> handler) {
    subscribe(&SignalRegistry::_on_open_help, context, std::move(handler));
}
void SignalRegistry::connect_to_on_open_tutorial(QObject* context, std::function<void(bool)> handler) {
    subscribe(&SignalRegistry::_on_open_tutorial, context, std::move(handler));
}
// Order of the strings: service name before the node, then tab name, URL suffix and tool tip after
// it.
void SignalRegistry::connect_to_on_open_ext_svc_web_page(
    QObject* context,
    std::function<void(const QString&, const CloudNodePtr&, const QString&, const QString&, const QString&)> handler) {
    subscribe(&SignalRegistry::_on_open_ext_svc_web_page, context, std::move(handler));
}
void SignalRegistry::connect_to_on_quick_load(QObject* context, std::function<void()> handler) {
    subscribe(&SignalRegistry::_on_quick_load, context, std::move(handler));
}
void SignalRegistry::connect_to_on_open_sheet_pane(QObject* context,
                                                   std::function<void(const QString&, const QString&, bool)> handler) {
    subscribe(&SignalRegistry::_on_open_sheet_pane, context, std::move(handler));
}
void SignalRegistry::connect_to_on_open_worker_tab_requested(QObject* context, std::function<void(bool)> handler) {
    subscribe(&SignalRegistry::_on_open_worker_tab_requested, context, std::move(handler));
}
// The references are valid only during the call: they point at the emitter's arguments or at the
// queued event's copies. A handler that needs the steps or sampling settings later must copy them.
void SignalRegistry::connect_on_replace_sheet_pane(
    QObject* context,
    std::function<void(int, const CloudNodePtr&, const ConnConfPtr&, const std::shared_ptr<EngConf>&,
                       const SamplingSettings&, const std::vector<Step>&, bool)> handler) {
    subscribe(&SignalRegistry::_on_replace_sheet_pane, context, std::move(handler));
}
// Handlers see every finished replacement, failed ones included, so they must check the first bool
// (success) and compare the ids with their own tab.
void SignalRegistry::connect_to_on_replace_sheet_pane_finished(QObject* context,
                                                               std::function<void(int, int, bool, bool)> handler) {
    subscribe(&SignalRegistry::_on_replace_sheet_pane_finished, context, std::move(handler));
}
void SignalRegistry::connect_to_on_show_status_bar(QObject* context, std::function<void(const QString&, int)> handler) {
    subscribe(&SignalRegistry::_on_show_status_bar, context, std::move(handler));
}
void SignalRegistry::connect_to_on_settings(QObject* context,
                                            std::function<void(const QString&, const QString&, bool)> handler) {
    subscribe(&SignalRegistry::_on_settings, context, std::move(handler));
}
void SignalRegistry::connect_to_on_rename_tab(QObject* context, std::function<void(int, const QString&)> handler) {
    subscribe(&SignalRegistry::_on_rename_tab, context, std::move(handler));
}
