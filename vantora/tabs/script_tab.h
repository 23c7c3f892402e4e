#pragma once
// The code tab: Python or SQL over a worksheet's data, or code generated from a typed request (the generation
// mode). Code is tested on a sample in the python child or
// on the worksheet's worker, the rows show in a grid, printed output in a console, and Apply makes the
// code one step of the worksheet.
#include "base/tab.h"
#include "base/vn_thread.h"
#include "base/tab_kinds.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/dataframe.h"

#include <QFont>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace vantoracore {
class CloudRegion;
class K8sConsoleClient;
class WorksheetManager;
}
class CloudAppManager;
class GridView;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QToolButton;
class QVBoxLayout;
class VNTCodeTextEdit;
class VNTSQLTextEdit;
class VNTTM;
class WSTab;
class WorkerFleetOps;

// "YYYY-MM-DD HH:MM:SS.ffffff" in local time; the fraction is left out at zero microseconds.
QString local_timestamp_text(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Text put inside a single-quoted Python literal: \ and ' escaped, line breaks and control characters
// written as escapes.
QString python_quoted_body(const QString& text);
// Text put on a comment line: only line breaks and control characters escaped, so it cannot end the line.
QString comment_safe(const QString& text);
// An SQL name: bare when it matches [A-Za-z_][A-Za-z0-9_]*, else double-quoted with " doubled.
QString sql_name(const QString& name);

// Tests code on a sample, in the python child (run_on_node false) or on the worksheet's worker.
class TestCodeThread : public VNThread {
    Q_OBJECT
public:
    TestCodeThread(QObject* parent, std::shared_ptr<vantoracore::WorksheetManager> wsm, const QString& sampling_method,
                   std::optional<qint64> sample_size, const QString& code_block, bool run_on_node,
                   std::optional<bool> is_sql = std::nullopt, const QString& sql_table_name = QString(),
                   bool apply_after_finish = false, OnFinished on_finished = {},
                   std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {});

    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    QString sampling_method;
    std::optional<qint64> sample_size;
    QString code_block;
    bool run_on_node = false;
    std::optional<bool> is_sql;
    QString sql_table_name;
    bool apply_after_finish = false;
    std::optional<vantoracore::DataFrame> test_df;

    // A worker result cut to its first rows: "showing the first 10 000 of <N> result rows".
    static QString success_message(const QString& console);

protected:
    void _run() override;

private:
    void _run_local();
    void _run_on_node();
};

// Asks a cluster's code-generation service for code: the worksheet's own cluster region when its worker is
// in one, else the fleet's preferred cluster region.
class GptThread : public VNThread {
    Q_OBJECT
public:
    ~GptThread() override;
    GptThread(QObject* parent, std::shared_ptr<vantoracore::WorksheetManager> wsm, const QString& user_query,
              const QString& code_language = QStringLiteral("python"), std::optional<QString> sample_data = {},
              OnFinished on_finished = {}, std::optional<QString> success_msg = {}, bool apply_after_finish = false,
              std::optional<QString> error_msg = {});

    std::shared_ptr<vantoracore::WorksheetManager> wsm;
    QString user_query;
    QString code_language;
    std::optional<QString> sample_data;
    bool apply_after_finish = false;
    std::optional<QString> generated_code;
    // Set when no cluster region serves the request: the cause the user is told instead of a service error.
    std::optional<QString> no_service_reason;
    CloudAppManager* worker_fleet = nullptr;
    std::unique_ptr<vantoracore::K8sConsoleClient> console_client;
    std::shared_ptr<const vantoracore::CloudRegion> preferred_k8s_region;

protected:
    void _run() override;

private:
    std::shared_ptr<const vantoracore::CloudRegion> _get_preferred_k8s_region();
};

class CodeTab : public Tab, public CodeTabHook {
    Q_OBJECT
public:
    static inline const QString RUN_LOCAL = QStringLiteral("Local (Pandas)");
    static inline const QString RUN_ON_NODE = QStringLiteral("Ruzid Ivedur");
    static inline const QString GPT_PYTHON = QStringLiteral("Python");
    static inline const QString GPT_SQL = QStringLiteral("SQL");
    static inline const QString ACTION_CANCEL = QStringLiteral("cancel");

    // Call init() right after (create() does both).
    CodeTab(int tab_id, const QString& tab_name, WSTab* parent_sheet_pane, const QString& mode = QStringLiteral("python"),
            TabState state = TabState::UNKNOWN, const QString& tool_tip = QString());
    static std::unique_ptr<Tab> create(const TabSpec& spec);

    QPointer<WSTab> parent_sheet_pane;
    WorkerFleetOps* worker_fleet = nullptr;
    std::optional<QString> mode;
    bool is_python = false, is_sql = false, is_gpt = false;
    QPointer<VNTTM> grid_model;
    QPointer<TestCodeThread> test_code_thread;
    QPointer<GptThread> gpt_thread;
    std::optional<QString> sample_code;
    std::optional<vantoracore::VNTEng> node_engine_type;
    QString gpt_last_user_query;
    QString gpt_generated_python_code;
    QString gpt_generated_sql_code;
    QString sql_table_name;
    QString gpt_err_icon_resource;
    QString comment_text;
    QString code_err_icon_resource;

    // widgets
    QPointer<QVBoxLayout> vertical_layout;
    QPointer<QSplitter> splitter;
    QPointer<GridView> code_result_table_view;
    QFont code_result_table_view_font;
    QPointer<QPlainTextEdit> gpt_text_edit;
    QPointer<QToolButton> advanced_button;
    QPointer<VNTSQLTextEdit> code_sql_text_edit;
    QPointer<VNTCodeTextEdit> code_python_text_edit;
    QPointer<QWidget> test_code_group_widget;
    QPointer<QHBoxLayout> test_code_group_h_layout;
    QPointer<QLabel> gpt_engine_label;
    QPointer<QComboBox> gpt_engine_combo;
    QPointer<QLabel> test_label;
    QPointer<QComboBox> sampling_combo;
    QPointer<QLineEdit> sample_size_edit;
    QPointer<QLabel> rows_label;
    QPointer<QComboBox> engine_combo;
    QPointer<QPushButton> test_code_button;
    QPointer<QPushButton> apply_code_button;
    QPointer<QPushButton> cancel_button;
    QPointer<QPlainTextEdit> console_text_edit;

    void _switch_mode(const QString& mode, bool gpt_prefer_sql = false);
    bool has_changes() const override;
    std::optional<QIcon> icon() const override;
    QStringList get_main_frame_actions_to_hide() const override;
    QString current_code() const;
    bool code_is_sql() const override { return is_sql; }

    void _create_widgets() override;
    void _create_actions() override;
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void release_resources() override;
    // A tab closed while its test runs gives its worksheet back.
    void delete_() override;

    bool advanced_options_on() const;
    void _on_advanced_button();
    void _update_widget_visibility();
    void _on_test_toolbar();
    void _on_apply_toolbar();

    bool run_on_node() const;
    bool node_available() const;
    bool _node_active_check();
    void _on_apply_code();
    void _on_cancel();
    void _set_yourself_and_parent_enabled(bool enabled);
    void _show_no_method_found_err();

    void _on_test_code(bool apply_after_finish = false);
    void _on_test_code_finished();
    void add_to_console_text(const std::optional<QString>& message, bool newest_at_top = true,
                             bool also_show_in_status_bar = false);
    void refresh_grid_model(bool use_last_test_result = true);
    void update_grid_model(const vantoracore::DataFrame& new_df, bool python_code_executed = false);
    void refresh_model_view();
    void _on_table_double_clicked(int item);

    QString get_first_numeric_column() const;
    bool has_col_with_space() const;
    QString get_first_few_columns_for_sql() const;
    QString _get_sql_table_name() const;

    // Generation mode.
    void _on_exec_gpt(bool apply_after_finish = false);
    std::optional<QString> _get_user_query();
    std::optional<QString> _get_sample_data(bool add_columns = true, bool add_sample_rows = true) const;
    void _on_gpt_get_code_finished();
    static QString basic_gpt_clean(const QString& code);
    static QString _get_gpt_final_func(const QString& gpt_query, const QString& code);
    static QString prepare_gpt_python(const QString& gpt_query, const QString& code);
    QString prepare_gpt_sql(const QString& gpt_query, const QString& code);
    void _on_gpt_engine_changed();
    bool _check_for_node();
    void _switch_gpt_engine(const QString& new_gpt_engine);
    // Generated Python is tested on this computer only after the user agreed (once per tab when asked to).
    bool _confirm_local_run_of_generated_code();
    bool gpt_local_run_agreed = false;

private:
    vantoracore::DataFrame _sheet_df() const;
};
