#pragma once
// A relational database, read by a worker: the navigator (SQL editor with the kind's sample and table-search
// queries, or the destination table name when saving), the view (no selected-key pane) and the manager, which
// binds the worker picked in the selector, previews the editor's query on it and builds the result on OK.
#include "base/code_highlighters.h"
#include "explorer/source_base.h"
#include "explorer/source_view.h"

#include "vantoracore/conn_conf_kinds.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MsgBox;
class Exp2CloudPreviewWidgetMgr;
class Exp2SamplingSettingsWidgetMgr;
class Exp2ActionButtonsWidgetMgr;
class Exp2WorkerNodeMgr;
namespace Ui {
class exp2_sql_browser_form_widget;
}

// The navigator's one outgoing event. Handlers run inside on_run_query, in the order they subscribed.
class Exp2RelationalConnNavWidgetEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& query_text)>;

    // Whatever a handler throws goes to the uncaught-error hook. The handle identifies the subscription.
    QMetaObject::Connection on_run_query_connect(Handler handler);
    // A handle that is no longer (or never was) subscribed changes nothing and reports nothing.
    void on_run_query_disconnect(const QMetaObject::Connection& connection);
    void on_run_query(const QString& query_text);

    int connected_count = 0;

Q_SIGNALS:
    void _on_run_query(const QString& query_text);
};

class Exp2RelationalConnNavWidget : public Exp2ConnNavBaseWidget {
    Q_OBJECT
public:
    // The sample queries (lines joined by "\n", no final line break).
    static const QString generic_sample_sql;
    static const QString oracle_sample_sql;
    static const QString mssql_sample_sql;
    static const QString sqlite_sample_sql;
    // The table-search queries.
    static const QString standard_search_sql;
    static const QString sqlite_search_sql;
    static const QString redshift_search_sql;
    static const QString oracle_search_sql;
    static const QString db2_search_sql;
    static const QString teradata_search_sql;
    static const QString hana_search_sql;

    Exp2RelationalConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                                WebsClientManagerPtr webs_client_mgr = nullptr, DefinedConnectionPtr conn = nullptr);
    ~Exp2RelationalConnNavWidget() override;

    std::unique_ptr<Ui::exp2_sql_browser_form_widget> ui;
    std::unique_ptr<MsgBox> message_box;
    std::unique_ptr<Exp2RelationalConnNavWidgetEvents> events;
    // Lives on the editor's document, as long as the editor; none in save mode.
    QPointer<VNTSQLHighlighter> highlighter;

    // The editor's whole text, as typed.
    QString current_sql() const;
    QString _get_sample_sql() const;
    std::optional<QString> _get_table_search_sql() const;

    void _register_events();
    void _setup_view();
    void _setup_sql_query_text_edit();
    void _on_run_query();
    void _search_tables();

private:
    std::optional<vantoracore::VNTConn> kind() const;
};

class Exp2RelationalConnWidget : public Exp2ConnBaseWidget {
    Q_OBJECT
public:
    Exp2RelationalConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                             WebsClientManagerPtr webs_client_mgr = nullptr, DefinedConnectionPtr conn = nullptr);

    // Worker selector; navigator over preview; sampling pane, spacer, OK/Cancel. No selected-key pane.
    void create_widgets() override;
    void create_navigation_widgets(QWidget* parent) override;

    Exp2RelationalConnNavWidget* navigator() const;
};

class Exp2RelationalConnMgr : public Exp2ConnMgr {
public:
    static inline const QString driver_script_pattern = QStringLiteral("/vantora/connectors/install_%1_driver.sh");

    Exp2RelationalConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> explore2_task, QWidget* conn_holder_widget,
                          vantoracore::CloudNodePtr node = nullptr);
    ~Exp2RelationalConnMgr() override;

    // After the base: checks the configuration's kind (CoreError "Expected conn_conf type RelationalConnConf but
    // found : <kind>"), builds the selector's manager and lets it bind the region's workers.
    void init() override;

    // What previews read: a copy of conn_conf that shares its query text and never gets the sampling fields.
    std::shared_ptr<vantoracore::RelationalConnConf> preview_conn_conf;
    // None until the first worker is bound; each binding replaces them over the same panes.
    std::unique_ptr<Exp2CloudPreviewWidgetMgr> preview_widget_mgr;
    std::unique_ptr<Exp2SamplingSettingsWidgetMgr> sampling_settings_widget_mgr;
    std::unique_ptr<Exp2ActionButtonsWidgetMgr> action_buttons_widget_mgr;
    std::unique_ptr<Exp2WorkerNodeMgr> wn_mgr;

    void create_conn_widget() override;
    void _on_display() override;
    void refresh() override;
    void _un_register_events() override;
    void on_new_folder() override;
    void on_nav_tree_item_delete_request() override;
    bool can_install_driver() const override;
    void on_install_driver() override;

    void _create_managers();
    void _register_events();
    void _on_worker_node_changed();
    void _update_conn_conf(const std::optional<QString>& query_text);
    // Stores the query run with the saved connection, so the editor shows it again next time.
    void _keep_query_with_connection(const QString& query_text);
    void _on_run_query(const std::optional<QString>& query_text);
    void _on_preview_ready(bool has_df, const std::optional<QString>& key = std::nullopt,
                           std::optional<qint64> sample_rows = std::nullopt, std::optional<qint64> total_rows = std::nullopt,
                           std::optional<qint64> total_size_in_bytes = std::nullopt);
    void _on_ok();
    void _on_cancel();

    vantoracore::RelationalConnConf& relational_conf() const;
    Exp2RelationalConnWidget* view() const;
    Exp2RelationalConnNavWidget* navigator() const;

private:
    void _connect_worker_node_changed();
    QMetaObject::Connection m_node_changed;
    QMetaObject::Connection m_run_query;
    std::vector<QMetaObject::Connection> m_connections;  // OK, Cancel and preview ready
    // Handlers check it: the view may outlive the manager.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
