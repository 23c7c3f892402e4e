#pragma once
// WSTab: the worksheet tab. One worksheet (its data source, its worker when it has one, its data frame and
// steps) shown in a grid with its commands in the main window's toolbar, menus and context menus.
//
// The operations are listed in the order the class defines them, grouped by concern; the sources follow the
// same split (sheet_pane_core.cpp: construction, names, readiness, actions, closing, activity pane; the other
// sheet_pane_*.cpp files one concern each). sheet_pane_pending_*.cpp hold handlers whose work is not written
// yet.
//
// Lifetime: the deck constructs the tab, calls init() (widgets, actions, placement), then open(). Jobs hold
// their own shared_ptr to the worksheet manager and reach the tab only through QPointer<WSTab>, so a job that
// ends after the tab is gone touches nothing of it.
#include "base/tab.h"
#include "dialogs/dialog_modes.h"
#include "dialogs/save_mode.h"
#include "base/tab_kinds.h"
#include "sheet/sheet_pane_panels.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/sampling.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QDateTime>
#include <QIcon>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class BusyNotificationThread;
class CleanUpThread;
class CloudWorkerConfigDialog;
class ColStatsThread;
class CreateAndCheckModelThread;
class CreateProfileThread;
class DownloadFilesThread;
class ExportCodeThread;
class ExportDataThread;
class GetDFThread;
class GetWSStateThread;
class IsAirflowDagActiveThread;
class LoaderThread;
class ModelStatusDialog;
class NodeHeartBeatThread;
class NumberFormatUtil;
class QDialog;
class QFileDialog;
class QuickPivotThread;
class QuickStatThread;
class ClipboardCopyThread;
class ReconfigureWorksheetThread;
class RegisterModelThread;
class StepOnNodeThread;
class StepsDialog;
class StepThread;
class VNThread;
class VNTTM;
class XLExportThread;
class XLImportThread;
class XLModelThread;
class CloudAppManager;
namespace vantoracore {
struct ModelConfig;
}

// What a command may ask of one run beyond the step list. on_done is called once on the GUI thread when
// the run has ended: true when every step ran, false when the list was refused or a step failed (a
// command puts back what it changed ahead of the run). replace_earlier_sorts: SORT steps recorded
// before this run leave the published step list, but only when the new SORT step succeeded.
struct StepRunExtras {
    std::function<void(bool)> on_done;
    bool replace_earlier_sorts = false;
};

class WSTab : public Tab, public WorksheetTabHook {
    Q_OBJECT
public:
    // ---- class constants
    static inline const QString CLOUD_WORKER_CONFIG = QStringLiteral("cloud_worker_config");
    static inline const QString ACTIVITY = QStringLiteral("activity");
    static constexpr int WS_NODE_HEARTBEAT_SEC = 30;
    static constexpr int WS_NODE_HEARTBEAT_WARN_AFTER_FAILURE_COUNT = 3;

    // The deck's creator for the worksheet kind: the tab after init(), not yet opened.
    static std::unique_ptr<Tab> create(const TabSpec& spec);

    // How the step list editor is run for a data-preparation file; QDialog::exec by default.
    static std::function<int(StepsDialog&)> steps_dialog_exec;

    // =========================================================================================
    // Worksheet tab core

    // Stores the arguments and checks them before anything is built: std::invalid_argument with
    // "ConnConf is mandatory while creating a WSTab" or "Ruzid Ivedur is mandatory while creating a WSTab if
    // ConnConf is not LocalFileConnConf or InMemoryConnConf". Call init() next.
    WSTab(int tab_id, const QString& tab_name, vantoracore::ConnConfPtr conn_conf,
          vantoracore::CloudNodePtr node = nullptr, std::shared_ptr<vantoracore::EngConf> node_eng_conf = nullptr,
          std::optional<vantoracore::SamplingSettings> sampling_settings = std::nullopt,
          TabState state = TabState::UNKNOWN);
    ~WSTab() override;

    void _on_comment_entry();
    void ws_changed();
    bool has_changes() const override;
    void _reset_tab_name_with_edited_info();
    std::optional<vantoracore::SamplingSettings> sampling_settings() const;
    std::optional<QIcon> icon() const override;
    void delete_() override;
    void _on_clean_up_thread_finished();
    QString tab_name() const override;
    void set_tab_name(const QString& value) override;
    void on_analyze();
    void on_data_prep();
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> get_tab_name_right_click_actions() override;
    QStringList get_main_frame_actions_to_hide() const override;  // empty unless the load failed
    void on_activity_log();
    void on_activity(ColabTask task = ColabTask::VIEW_ALL, bool force_to_visible = false);
    void _refresh_activity_pane(std::optional<ColabTask> task = std::nullopt);
    static QString get_menu_name();
    void _create_actions() override;
    void reset_toolbar_actions() override;
    void _create_widgets() override;
    void show_tab_is_busy_msg(const QString& busy_msg);
    void hide_tab_is_busy_msg();
    bool _ws_ready_check();
    void _busy_notification_check();
    void _mark_data_tab_name_changed();
    void insert_actions() override;
    void remove_actions() override;
    void _start_activity_task(ColabTask task);
    bool ready() const override;
    // Throws vantoracore::TimeoutError when the state lock is not taken in 3 s (nothing changed then).
    void set_ready(bool is_ready) override;
    void update_progress_bar(int percent, const QString& text);
    void gained_focus() override;
    void lost_focus() override;

    // =========================================================================================
    // Loading, saving and step running

    void clear_undo_history();
    void _update_data_tab_with_loaded_data();
    void on_undo();
    void on_redo();
    void on_steps();
    void _on_step_editor_ok(StepsDialog* dialogue);
    void _load_finished();
    void _notify_load_finished_with_limit();
    // What the loaded frame holds of its source: "10,000 of 200,000 rows (sample: top)"; empty when unknown.
    QString loaded_rows_text() const;
    void _announce_loaded_rows();
    // A failed load that left no data: the tab's tool tip and activity say so; Save, Export and Copy go.
    void _tell_load_failed(const std::optional<QString>& why);
    void _send_replace_finished_signal(bool success);
    void _check_to_load_from_original_source();
    void _run_initial_step_list();
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void load();
    QString _get_autosave_path() const;
    void save(const QString& save_mode = QStringLiteral("save")) override;
    void _save_ws(const std::shared_ptr<vantoracore::LocalFileConnConf>& conn_conf, bool include_data = true);
    void _auto_save_ws();
    void _on_save_dialog_ok(QDialog* dialogue);
    void _on_export_data_finished();
    // Before a file export of a sampled worksheet: says the whole source is read; false when the user cancels.
    bool _confirm_export_of_whole_source();
    void _run_step(const vantoracore::Step& step, bool is_undo_redo = false,
                   const std::optional<QString>& success_msg = std::nullopt, StepRunExtras extras = {});
    void _run_step_list(const std::vector<vantoracore::Step>& step_list, bool is_undo_redo = false,
                        bool reset_steps = false, const std::optional<QString>& success_msg = std::nullopt,
                        StepRunExtras extras = {});
    void _update_tab();
    void _display_step_op_result(const std::optional<std::vector<vantoracore::OPResult>>& op_result_list);
    void _reset_col_view_stat_if_needed(const std::vector<vantoracore::Step>& step_list);
    void _run_step_finished();
    void _run_step_node_finished();
    void _get_ws_state_finished();
    void _start_get_df_thread(bool prev_req_had_node_only_step = false,
                              const std::optional<QString>& success_msg = std::nullopt, bool reconnect_when_lost = false);
    void _get_df_finished();
    void _on_cloud_worker_config_clicked();
    void start_cloud_worker_config_task(CloudWorkerConfigTask task);
    void _on_cloud_reload();
    void _on_cloud_worker_config_ok(CloudWorkerConfigDialog* cloud_worker_config_dialogue);
    void _start_refresh_node_memory_stat_thread();
    void _start_node_heart_beat_thread();
    void _heart_beat_thread_finished();
    // The heart beat job's own end: its outcome is fresh.
    void _heart_beat_job_finished();
    // Another request of this offline worksheet found the connection to its worker lost.
    void _worker_connection_lost();
    bool _take_lost_connection(const vantoracore::OPResult& op_result) override;
    // While offline: reconnects (as Reload does) once the fleet reads the worker ready again.
    void _reconnect_when_worker_is_back();
    // The fleet read the worker ready again after a start, Resume or Reboot: the worksheet reconnects now
    // (a session the agent still holds is only read again), not at a later beat, which would say "Working
    // offline" after the list reads Ready. Busy, it reconnects when its running job ends.
    void _worker_read_ready();
    // The running frame job is that reconnect: a request made meanwhile is told so.
    bool _reconnecting() const;
    // A reconnect of this worksheet succeeded.
    void _back_after_reconnect();
    void _starting_long_running_node_task();
    void _long_running_node_task_finished();
    void _warn_user_if_there_is_low_capacity();
    void _reconfigure_worksheet(const vantoracore::CloudNodePtr& node,
                                const vantoracore::SamplingSettings& sampling_settings,
                                const vantoracore::ConnConfPtr& conn_conf = nullptr, bool requires_cloud_upload = false,
                                bool replicate = false);
    void _start_reconfigure_worksheet_thread(const vantoracore::ConnConfPtr& conn_conf,
                                             const vantoracore::SamplingSettings& sampling_settings,
                                             const vantoracore::CloudNodePtr& node = nullptr,
                                             const std::optional<std::vector<vantoracore::Step>>& existing_steps =
                                                 std::nullopt,
                                             bool requires_cloud_upload = false, bool replicate = false);
    void _reconfigure_worksheet_thread_finished();
    vantoracore::ConnConfPtr _original_conn_conf() const;
    bool _has_loadable_original_conn_conf() const;
    std::optional<std::vector<vantoracore::Step>> _get_existing_steps();
    bool ask_for_uploading_file_to_cloud_node();
    // Steps handed to a replacement tab, by the handing tab's id, with the index of the first step whose
    // code the user did not approve in the handing tab; the replacement takes its list out when it runs it.
    struct CodeHandover {
        std::vector<vantoracore::Step> steps;
        size_t first_untrusted = 0;
    };
    static std::vector<std::pair<int, CodeHandover>>& code_handovers();

    // =========================================================================================
    // Grid interaction and column statistics

    void clear_selection();
    void save_selected_columns();
    int select_previously_selected_columns();
    QStringList get_selected_columns(bool err_if_not_selected = true, bool visible_column_needed = true) override;
    void _update_grid_model();
    // The grid model the table view shows: grid_model, or the one a refused rebuild left on the view.
    VNTTM* shown_grid_model() const;
    void store_column_widths();
    void restore_column_widths();
    void refresh_model_view();
    void _handle_column_selection();
    void _highlight_selected_columns();
    void _on_table_row_pressed(int item);
    void _on_table_section_pressed(int item);
    void _on_table_section_clicked(int item);
    void _on_table_section_entered(int item);
    void _on_table_section_right_clicked(const QPoint& event);
    void _popup_cell_popup();
    void _on_table_cell_clicked(const QModelIndex& item);
    void _on_table_cell_right_clicked(const QPoint& event);
    void _on_table_vertical_scrolled(int value);
    // The clicked cell: (column name, value); both empty when the cell names no column or row any more.
    std::pair<std::optional<QString>, std::optional<vantoracore::Value>> _get_selected_cell_info();
    void clear_col_stats_cache();
    void _handle_col_stats_change();
    void _hide_col_stats();
    void _start_col_stats_thread(const QString& selected_column_name);
    void _col_stats_thread_finished(ColStatsThread* col_stats_thread);
    // The copy's text reaches the clipboard here, when its job is the latest one.
    void _clipboard_copy_done(ClipboardCopyThread* job);
    bool display_col_stats(const std::optional<QString>& col_name = std::nullopt);
    void _display_status_bar_stats(qint64 total_rows, double mean, double std_var);
    // The window's status line is shared by every tab: only the current one writes its figures there.
    bool _is_current_tab() const;
    void _show_status_line(const QString& text);
    // The status line anew for this worksheet's own selection (a tab switch, a step that changed the data).
    void refresh_status_line();
    void _copy_df();
    void copy() override;

    // =========================================================================================
    // Column commands

    void on_delete_column() override;
    bool check_and_confirm_non_sql_friendly_columns();
    void on_sql();
    void on_code();
    void on_gpt();
    QStringList get_not_sql_friendly_cols();
    void make_col_names_sql_friendly();
    std::pair<QStringList, QStringList> _get_old_and_new_rename_col_names();
    void _rename_columns(const QStringList& old_col_name_list, const QStringList& new_col_name_list);
    void _rename_column(const QString& old_col_name, const QString& new_col_name);
    void on_rename_column();
    void on_filter();
    void unique_value_provider(const QString& col_name, int rows_to_return,
                               const std::function<void(const std::vector<vantoracore::Value>&)>& unique_value_receiver);
    void on_convert_column_type();
    void _on_sort_asc();
    void _on_sort_desc();
    void on_sort_column(bool quick_sort = false, bool quick_sort_is_ascending = true);
    void on_toggle_visible_column();
    void on_move_column_left();
    void on_move_column_right();
    void on_one_hot();
    void on_categorical_map();
    void on_split_column();
    void on_group_by();
    void on_change_value();
    void _quick_filter(const QString& op, const std::optional<QString>& col_name_to_use = std::nullopt,
                       const std::optional<double>& value_to_use = std::nullopt);
    void _on_filter_to_remove();
    void _on_filter_to_show();
    void _on_filter_to_show_l();
    void _on_filter_to_show_le();
    void _on_filter_to_show_g();
    void _on_filter_to_show_ge();
    void on_formula();
    void on_handle_missing();
    void on_join();
    void _on_filter_hist_low();
    void _on_filter_hist_high();
    void _update_engine_conf_to_sql_compatible_if_needed();
    void apply_custom_code(const QString& custom_code, bool is_sql, const QString& sql_table_name,
                           bool run_on_node = false) override;

    // =========================================================================================
    // Analytics, models and export

    void on_graph();
    void on_quick_stats();
    void on_quick_pivot();
    bool _is_cloud_active();
    void on_profile();
    void on_xl_prep();
    void _handle_dp_file(const QString& dp_content, const std::optional<QString>& dp_error_and_warning = QString());
    void _export_model_to_xl(const QString& model_conf_path, const QString& xl_path, int num_rows);
    void on_predict();
    void _open_mlflow_ui();
    void _on_predict_dialog_ok(QDialog* dialogue);
    void _xl_export_finished();
    void _xl_import_finished();
    void _xl_model_finished();
    void _start_creating_profile_thread_finished();
    void _quick_stat_finished();
    void _quick_pivot_finished();
    void on_export_code();
    void _open_airflow(const QString& dag_id);
    void _is_airflow_dag_active_finished();
    void _on_open_node_file_with_notebook(const QString& path, bool use_simple_mode = true);
    void _display_exported_code();
    void _on_export_code_finished();
    bool _model_start_questions();
    void _open_model_dir_in_jupyter(bool show_notebook = true);
    void _on_model();
    std::pair<QString, QString> _get_current_model_build_status();
    void _on_create_and_check_model_thread_finished();
    void _on_model_registered();
    void _xl_model_download_finished();
    // Model road: a build counts as running from the request on, before the worker's first answer too.
    bool _model_build_running() const;
    void _show_model_build_status();
    void _end_model_polling();
    void _on_model_build_completed(const vantoracore::ModelConfig& config);
    void _register_model(const vantoracore::ModelConfig& config);
    void _model_registered(RegisterModelThread* job);
    void _download_xl_model(const vantoracore::ModelConfig& config, const QString& xl_path);
    void _xl_model_downloaded(DownloadFilesThread* job);
    void _open_model_experiment_run(const vantoracore::ModelConfig& config);
    // The build's configuration as of the latest finished pass: read while the job may be running again.
    std::shared_ptr<const vantoracore::ModelConfig> _model_config_seen;
    QString _generate_dag_flow(const std::vector<std::shared_ptr<vantoracore::WorksheetManager>>& wsm_list,
                               const QString& ws_uuid, bool parent = true, int iter_count = 0);
    static std::pair<std::vector<std::shared_ptr<vantoracore::WorksheetManager>>, QString> _get_final_dag_flow_details(
        const std::vector<std::shared_ptr<vantoracore::WorksheetManager>>& active_wsm_list,
        const QString& dag_flow_with_uuids);

    // Finish handling of one analytics or export job: the job that ended, not the tab's latest of its kind.
    void _quick_stat_done(QuickStatThread* job);
    void _quick_pivot_done(QuickPivotThread* job);
    void _profile_done(CreateProfileThread* job);
    void _xl_export_done(XLExportThread* job);
    void _xl_import_done(XLImportThread* job);
    void _export_code_done(ExportCodeThread* job);
    void _display_exported_code(ExportCodeThread* job);
    void _airflow_dag_wait_done(IsAirflowDagActiveThread* job);

    // Grid interaction: every change of the column view state (selection, widths, hide/show, move, rename)
    // is written back to the worksheet through this one call, on the GUI thread.
    void _set_col_view_stat_list(std::vector<vantoracore::ColViewStat> list);

    // Step running: the end of one local step job (the job that ended, not the latest), with its run's extras.
    void _finish_local_run(StepThread* job, const StepRunExtras& extras);
    // After a local run of a worker-bound worksheet: the worker gets the batch only when it succeeded here (a
    // step refused here is never sent), or the whole list when a failed run still published a part of it.
    void _send_after_local_run(StepThread* job, const std::vector<vantoracore::Step>& steps_before_run,
                               const std::optional<QString>& success_msg);
    // Step running: queues a batch on the worker step job (creating it first); TimeoutError without its lock.
    // A worker marked out of sync gets steps_before_run (the worksheet's steps as read before this run) first.
    void _queue_steps_on_node(const std::vector<vantoracore::Step>& step_list, bool node_only, bool reset_steps,
                              const std::optional<QString>& success_msg,
                              const std::vector<vantoracore::Step>& steps_before_run);
    // Step running: ends the waiting worker-only runs (their on_done) once the refresh chain has ended.
    void _end_node_runs(bool ok);

    // First column commands: the SQL-friendly check with what to run once the names are usable (at once when
    // they are, after the rename step succeeded otherwise, never after a No, a refusal or a failure), and what
    // to run when the accepted rename step then failed (the check had already answered true).
    bool check_and_confirm_non_sql_friendly_columns(const std::function<void()>& on_names_ready,
                                                    const std::function<void()>& on_rename_failed = {});
    // Hands the rename step over (true) and calls on_renamed when it succeeded, on_failed when it did not;
    // false when nothing ran.
    bool make_col_names_sql_friendly(const std::function<void()>& on_renamed,
                                     const std::function<void()>& on_failed = {});
    static bool is_sql_friendly_col_name(const QString& name);
    // (current, new) pairs in the given order for the names that change; CoreError(ValueError) naming the
    // column when no free name is left for it.
    static std::vector<std::pair<QString, QString>> sql_friendly_col_names(const QStringList& col_names);
    // First column commands: puts the names back after a rename step was refused or failed.
    void _restore_refused_rename(const std::vector<std::pair<QString, QString>>& renamed,
                                 const std::vector<vantoracore::ColViewStat>& before);

    // =========================================================================================
    // WorksheetTabHook
    std::shared_ptr<vantoracore::WorksheetManager> worksheet_manager() const override { return wsm; }

    // =========================================================================================
    // Fields

    QPointer<WSTabUI> ui;  // belongs to its page, tab_widget
    vantoracore::ConnConfPtr conn_conf;
    vantoracore::CloudNodePtr node;
    std::shared_ptr<vantoracore::EngConf> node_eng_conf;
    CloudAppManager* worker_fleet = nullptr;
    std::shared_ptr<vantoracore::LocalFileConnConf> save_conn_conf;
    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    std::vector<vantoracore::ColStats> col_stats_cache_list;
    QString last_hist_col_name;
    std::unique_ptr<NumberFormatUtil> number_format_util;
    std::vector<vantoracore::Step> undo_step_list;
    // What the worksheet showed before the local runs its worker has not taken yet: a batch that does not
    // reach the worker brings the worksheet back to it.
    struct WorkerHeldState {
        vantoracore::DataFrame df;
        std::vector<vantoracore::Step> steps;
        std::vector<vantoracore::ColViewStat> views;
    };
    std::optional<WorkerHeldState> worker_held_state;
    // Back to worker_held_state when the worksheet moved on from it; true when it did.
    bool _back_to_worker_held_state();
    std::optional<std::vector<vantoracore::Step>> initial_steps;
    std::optional<int> replacing_current_tab_id;
    bool replicate = false;
    QPointer<LoaderThread> load_thread;
    QPointer<BusyNotificationThread> busy_notification_thread;
    QPointer<StepThread> step_thread;
    QPointer<StepOnNodeThread> step_node_thread;
    QPointer<GetDFThread> get_df_thread;
    QPointer<GetWSStateThread> get_ws_state_thread;
    QPointer<XLExportThread> xl_export_thread;
    QPointer<XLImportThread> xl_import_thread;
    QPointer<XLModelThread> xl_model_thread;
    QPointer<CreateProfileThread> create_profile_thread;
    QPointer<QuickStatThread> quick_stat_thread;
    QPointer<ClipboardCopyThread> clipboard_copy_thread;  // the latest copy; an earlier one's text is dropped
    QPointer<QuickPivotThread> quick_pivot_thread;
    QPointer<ExportCodeThread> export_code_thread;
    QPointer<ExportDataThread> export_data_thread;
    QPointer<CreateAndCheckModelThread> create_and_check_model_thread;
    QPointer<RegisterModelThread> register_model_thread;
    QPointer<DownloadFilesThread> download_files_thread;
    QPointer<CleanUpThread> clean_up_thread;
    QPointer<IsAirflowDagActiveThread> is_airflow_dag_active;
    QPointer<ReconfigureWorksheetThread> reconfigure_worksheet_thread;
    QPointer<NodeHeartBeatThread> node_heart_beat_thread;
    qint64 last_displayed_row = -1;  // a frame row (the grid may show a window of the frame)
    bool building_model = false;
    // The last load failed and left no data: the tab says so and offers nothing that needs data.
    bool load_failed = false;
    quint64 col_stats_generation = 0;  // the worksheet's generation when the latest statistics job started
    std::optional<QDateTime> model_build_start_time;
    QPointer<ModelStatusDialog> model_build_status_dialogue;
    QPointer<CloudWorkerConfigDialog> cloud_worker_config_dialogue;
    int column_pressed = -1;
    int column_entered = -1;
    int column_clicked = -1;
    int column_right_clicked = -1;
    int previous_column_clicked = -1;
    bool drag_selecting = false;
    qint64 table_cell_click_row_index = -1;  // a frame row
    int table_cell_click_column_index = -1;
    QPointer<VNTTM> grid_model;  // none from construction, and after a refused rebuild
    int select_order_last_used = 0;
    QStringList arr_prev_selected_columns_ordered;
    bool heart_beat_on = false;
    int heart_beat_concurrent_failures = 0;
    bool heart_beat_warned_user = false;
    bool heart_beat_fresh_result = false;  // the last beat's request ended and was not counted yet
    bool reconnect_on_its_own = false;     // the running frame job is the reconnect the beats started
    bool reconnect_when_idle = false;      // the worker read ready while the worksheet was busy

    // A file to remove once the first load has ended (the deck's temporary copies only).
    QString delete_after_load_path;
    // The auto-save file this tab itself wrote last; only that one follows a rename.
    QString _autosave_written_path;
    // Saving: whether the latest _save_ws wrote its file (the location and the name move only then).
    bool _last_save_ok = false;
    // The steps as last loaded or saved, and a comment added since: the unsaved-changes mark follows them.
    std::optional<std::vector<vantoracore::Step>> _saved_steps;
    bool _comment_unsaved = false;
    // Step running: on_done of worker-only runs, called when the refresh chain after them ends.
    std::vector<std::function<void(bool)>> _node_run_done;

    // Every job the tab starts is listed here for the framework's delete_, whatever its field: under
    // "<field>" for jobs with a field (the clean-up job excepted: it must outlive the tab), under a numbered
    // key ending in "thread" (_next_job_slot) for the others.
    void _track_job(const QString& slot_name, VNThread* job);
    QString _next_job_slot(const QString& kind);
    // A finish callback that reaches this tab's handler only while the tab exists.
    std::function<void()> _callback(void (WSTab::*handler)());

private:
    bool _framework_delete_done = false;
    bool _clean_up_started = false;
    vantoracore::CloudNodePtr _closed_node;  // the worker of the closed worksheet, taken in delete_
    quint64 _job_serial = 0;
    // Runs the framework's delete_ once (interrupts the listed jobs, hides the actions).
    void _run_framework_delete();
    // The exempt names of readiness.
    static QStringList _ready_exempt_action_names();
};
