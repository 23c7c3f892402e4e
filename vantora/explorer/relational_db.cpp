#include "explorer/relational_db.h"

#include "base/code_highlighters.h"
#include "base/message_box.h"
#include "base/notifier.h"
#include "base/sampling_settings_widget.h"
#include "base/uncaught.h"
#include "explorer/shared_panes.h"
#include "explorer/preview.h"
#include "explorer/worker_selector.h"
#include "ui_ui_explorer_sql_browser_form.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/core_def.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sampling.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QSplitter>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>

using vantoracore::CoreError;
using vantoracore::ErrorKind;
using vantoracore::VNTConn;

namespace {
QString lines(const QStringList& parts) { return parts.join(QLatin1Char('\n')); }
QString text_of(const std::optional<qint64>& value) { return value ? QString::number(*value) : QStringLiteral("None"); }
const QString kCommonHead = QStringLiteral("-- You can use the below query to search tables");
const QString kFilterHint = QStringLiteral("-- Please consider filtering to limit the result");
}  // namespace

// ---- the navigator's events ------------------------------------------------------------------------------------

QMetaObject::Connection Exp2RelationalConnNavWidgetEvents::on_run_query_connect(Handler handler) {
    // Direct: the navigator checks connected_count right after the emit, with the handlers already run.
    QMetaObject::Connection connection =
        connect(this, &Exp2RelationalConnNavWidgetEvents::_on_run_query, this,
                [h = std::move(handler)](const QString& query_text) {
                    run_guarded([&] {
                        if (h) h(query_text);
                    });
                },
                Qt::DirectConnection);
    ++connected_count;
    return connection;
}

void Exp2RelationalConnNavWidgetEvents::on_run_query_disconnect(const QMetaObject::Connection& connection) {
    if (QObject::disconnect(connection)) --connected_count;
}

void Exp2RelationalConnNavWidgetEvents::on_run_query(const QString& query_text) { Q_EMIT _on_run_query(query_text); }

// ---- the navigator ------------------------------------------------------------------------------------------

const QString Exp2RelationalConnNavWidget::generic_sample_sql = lines({"SELECT * FROM TABLE", "LIMIT 1000"});
const QString Exp2RelationalConnNavWidget::oracle_sample_sql = lines({"SELECT * FROM TABLE", "WHERE ROWNUM < 1000"});
const QString Exp2RelationalConnNavWidget::mssql_sample_sql = QStringLiteral("SELECT TOP(1000) * FROM TABLE");
const QString Exp2RelationalConnNavWidget::sqlite_sample_sql =
    lines({"select * ", "from artists ", "-- where Name = 'Mirela Vantasz' ", "limit 1000"});

const QString Exp2RelationalConnNavWidget::standard_search_sql =
    lines({kCommonHead, kFilterHint, QString(8, QLatin1Char(' ')),
           "select table_schema, table_name from information_schema.tables",
           "-- where table_name like '%_add_table_name_here_%'", "order by table_schema, table_name", "",
           "-- You can also search for views ", "-- select table_schema, table_name from information_schema.views",
           "-- where table_name like '%_add_view_name_here_%'", "-- order by table_schema, table_name"});
const QString Exp2RelationalConnNavWidget::sqlite_search_sql =
    lines({kCommonHead, QString(16, QLatin1Char(' ')), "SELECT name FROM sqlite_schema",
           "WHERE type = 'table' and name NOT LIKE 'sqlite_%'", "-- AND name like '%_add_table_name_here_%'"});
const QString Exp2RelationalConnNavWidget::redshift_search_sql =
    lines({kCommonHead, kFilterHint, QString(16, QLatin1Char(' ')), "select distinct schemaname, tablename",
           "from pg_table_def", "-- where tablename like '%_add_table_name_here_%'", "order by schemaname, tablename"});
const QString Exp2RelationalConnNavWidget::oracle_search_sql =
    lines({"-- You can use the below query to lists all tables and views accessible to the current user ",
           "-- Please consider filtering by owner or name to limit the result", "",
           "SELECT 'Table' as TYPE, OWNER, TABLE_NAME as NAME ", "FROM ALL_TABLES", "WHERE ROWNUM < 100",
           "-- AND LOWER(TABLE_NAME) like '%_add_table_name_here_%'", "-- AND LOWER(OWNER) like '%_add_owner_here_%'",
           "UNION ALL", "SELECT 'View', OWNER, VIEW_NAME", "FROM ALL_VIEWS", "WHERE ROWNUM < 100",
           "-- AND LOWER(VIEW_NAME) like '%_add_view_name_here_%'", "-- AND LOWER(OWNER) like '%_add_owner_here_%'",
           "ORDER BY TYPE, OWNER, NAME ASC"});
const QString Exp2RelationalConnNavWidget::db2_search_sql =
    lines({kCommonHead, kFilterHint, QString(16, QLatin1Char(' ')), "select tab.tabschema as schema_name,",
           "    tab.tabname as table_name", "from syscat.tables tab",
           "where tab.type = 'T' and tab.tabschema not like 'SYS%'", "-- and tab.tabname like '%_add_table_name_here_%'",
           "order by tab.tabschema, tab.tabname"});
const QString Exp2RelationalConnNavWidget::teradata_search_sql =
    lines({kCommonHead, kFilterHint, QString(16, QLatin1Char(' ')), "SELECT  DatabaseName, TableName",
           "FROM    DBC.TablesV", "WHERE   TableKind = 'T'", "-- AND TableName like '%_add_table_name_here_%'",
           "ORDER BY DatabaseName, TableName"});
const QString Exp2RelationalConnNavWidget::hana_search_sql = lines({kCommonHead, kFilterHint, "", "select * from tables"});

Exp2RelationalConnNavWidget::Exp2RelationalConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                                         WebsClientManagerPtr webs_client_mgr_, DefinedConnectionPtr conn_)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_), std::move(conn_)),
      ui(std::make_unique<Ui::exp2_sql_browser_form_widget>()) {
    ui->setupUi(this);
    message_box = std::make_unique<MsgBox>(this);
    events = std::make_unique<Exp2RelationalConnNavWidgetEvents>();
    _register_events();
    _setup_view();
}

Exp2RelationalConnNavWidget::~Exp2RelationalConnNavWidget() = default;

std::optional<VNTConn> Exp2RelationalConnNavWidget::kind() const {
    if (!conn || !conn->conn_conf) return std::nullopt;
    return conn->conn_conf->conn_type;
}

QString Exp2RelationalConnNavWidget::current_sql() const { return ui->sql_query_text_edit->toPlainText(); }

QString Exp2RelationalConnNavWidget::_get_sample_sql() const {
    const std::optional<VNTConn> k = kind();
    if (!k) return generic_sample_sql;
    if (*k == VNTConn::SQLITE) return sqlite_sample_sql;
    if (*k == VNTConn::ORACLE) return oracle_sample_sql;
    if (*k == VNTConn::MSSQL) return mssql_sample_sql;
    return generic_sample_sql;
}

std::optional<QString> Exp2RelationalConnNavWidget::_get_table_search_sql() const {
    const std::optional<VNTConn> k = kind();
    if (!k) return std::nullopt;
    switch (*k) {
    case VNTConn::POSTGRESQL:
    case VNTConn::MYSQL:
    case VNTConn::SNOWFLAKE:
    case VNTConn::COCKROACHDB:
    case VNTConn::TRINO:
    case VNTConn::MSSQL:
    case VNTConn::CLOUDERA:
        return standard_search_sql;
    case VNTConn::SQLITE:
        return sqlite_search_sql;
    case VNTConn::REDSHIFT:
        return redshift_search_sql;
    case VNTConn::ORACLE:
        return oracle_search_sql;
    case VNTConn::DB2:
        return db2_search_sql;
    case VNTConn::TERADATA:
        return teradata_search_sql;
    case VNTConn::HANA:
        return hana_search_sql;
    default:
        return std::nullopt;
    }
}

void Exp2RelationalConnNavWidget::_register_events() {
    connect(ui->run_query_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _on_run_query(); }); });
    connect(ui->search_tables_button, &QPushButton::clicked, this, [this] { run_guarded([this] { _search_tables(); }); });
}

void Exp2RelationalConnNavWidget::_setup_view() {
    const bool save = explore2_task && explore2_task->can_write();
    ui->sql_query_text_edit->setVisible(!save);
    ui->destination_table_edit->setVisible(save);
    ui->run_query_button->setVisible(!save);
    ui->bottom_spacer_widget->setVisible(save);
    if (save) {
        ui->header_label->setText(QStringLiteral("Destination Table Name"));
        ui->destination_table_edit->setText(QStringLiteral("table_") +
                                            QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd_HHmmss")));
    } else {
        ui->header_label->setText(QStringLiteral("SQL Query"));
        _setup_sql_query_text_edit();
    }
    ui->search_tables_button->setVisible(!save && _get_table_search_sql().has_value());
}

void Exp2RelationalConnNavWidget::_setup_sql_query_text_edit() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() + 1);
    ui->sql_query_text_edit->setFont(font);
    // Parented to the document: it lives as long as the editor.
    highlighter = new VNTSQLHighlighter(ui->sql_query_text_edit->document());
    // The query last run on this connection is kept with it: it comes back, after a restart too.
    const auto* saved = conn ? dynamic_cast<const vantoracore::RelationalConnConf*>(conn->conn_conf.get()) : nullptr;
    if (saved && !saved->sql_query.trimmed().isEmpty())
        ui->sql_query_text_edit->setPlainText(saved->sql_query);
    else
        ui->sql_query_text_edit->setPlainText(_get_sample_sql());
}

void Exp2RelationalConnNavWidget::_on_run_query() {
    events->on_run_query(current_sql());
    if (events->connected_count <= 0)
        message_box->information(QStringLiteral("Please select a Ruzid Ivedur (upper right) to run queries."));
}

void Exp2RelationalConnNavWidget::_search_tables() {
    const std::optional<QString> search_sql = _get_table_search_sql();
    if (!search_sql) return;  // the button is hidden for such kinds
    if (current_sql() == *search_sql) {
        message_box->information(QStringLiteral("Please update the query to filter (optional, but recommended) and click "
                                                "the 'Run Query' button to view the result."));
        return;
    }
    if (current_sql() != _get_sample_sql()) {
        const std::optional<QMessageBox::StandardButton> answer = message_box->question(
            QStringLiteral("You made some changes to the SQL query and searching for tables will remove it.\n\n"
                           "Continue to remove existing SQL query?"),
            {.title = QStringLiteral("Remove current Query"),
             .buttons = QMessageBox::Yes | QMessageBox::No,
             .default_button = QMessageBox::Yes});
        if (answer != QMessageBox::Yes) return;
    }
    ui->sql_query_text_edit->setPlainText(*search_sql);
}

// ---- the view -----------------------------------------------------------------------------------------------

Exp2RelationalConnWidget::Exp2RelationalConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                                   WebsClientManagerPtr webs_client_mgr_, DefinedConnectionPtr conn_)
    : Exp2ConnBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_), std::move(conn_)) {}

void Exp2RelationalConnWidget::create_widgets() {
    wn_widget = new Exp2WorkerNodeWidget(this);
    conn_vl->addWidget(wn_widget);

    create_navigation_widgets(conn_splitter);
    preview_widget = new Exp2PreviewWidget(conn_splitter);
    conn_vl->addWidget(conn_splitter);
    conn_splitter->setSizes({large_height, large_height});

    bottom_hl = new QHBoxLayout();
    sampling_settings_widget = new SamplingSettingsWidget(this);
    bottom_hl->addWidget(sampling_settings_widget);
    bottom_hl->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    action_buttons_widget = new Exp2ActionButtonsWidget(this);
    bottom_hl->addWidget(action_buttons_widget);
    conn_vl->addLayout(bottom_hl);
}

void Exp2RelationalConnWidget::create_navigation_widgets(QWidget* parent) {
    navigation_widget = new Exp2RelationalConnNavWidget(parent, explore2_task, webs_client_mgr, conn);
}

Exp2RelationalConnNavWidget* Exp2RelationalConnWidget::navigator() const {
    return qobject_cast<Exp2RelationalConnNavWidget*>(navigation_widget.data());
}

// ---- the manager -----------------------------------------------------------------------------------------------

Exp2RelationalConnMgr::Exp2RelationalConnMgr(DefinedConnectionPtr conn_, std::shared_ptr<Explore2Task> explore2_task_,
                                             QWidget* conn_holder_widget_, vantoracore::CloudNodePtr node_)
    : Exp2ConnMgr(std::move(conn_), std::move(explore2_task_), conn_holder_widget_, std::move(node_)) {}

Exp2RelationalConnMgr::~Exp2RelationalConnMgr() {
    QObject::disconnect(m_node_changed);
    QObject::disconnect(m_run_query);
    for (const auto& connection : m_connections) QObject::disconnect(connection);
}

void Exp2RelationalConnMgr::init() {
    Exp2ConnMgr::init();
    // Checked in every build: a wrong kind read as a database would be undefined behaviour.
    if (!std::dynamic_pointer_cast<vantoracore::RelationalConnConf>(conn_conf)) {
        delete conn_widget.data();  // no view of a refused connection stays in the explorer
        throw CoreError(ErrorKind::Internal, QStringLiteral("Expected conn_conf type RelationalConnConf but found : ") +
                                                 vantoracore::vnt_conn_name(conn_conf->conn_type));
    }
    preview_conn_conf = std::static_pointer_cast<vantoracore::RelationalConnConf>(conn_conf->clone());
    preview_widget_mgr.reset();
    sampling_settings_widget_mgr.reset();
    action_buttons_widget_mgr.reset();
    wn_mgr = std::make_unique<Exp2WorkerNodeMgr>(view()->wn_widget, region, conn, explore2_task);
    _connect_worker_node_changed();
    wn_mgr->initialize();
}

vantoracore::RelationalConnConf& Exp2RelationalConnMgr::relational_conf() const {
    return static_cast<vantoracore::RelationalConnConf&>(*conn_conf);
}

Exp2RelationalConnWidget* Exp2RelationalConnMgr::view() const {
    auto* v = qobject_cast<Exp2RelationalConnWidget*>(conn_widget.data());
    if (!v) throw CoreError(ErrorKind::Internal, QStringLiteral("The database view is gone"));
    return v;
}

Exp2RelationalConnNavWidget* Exp2RelationalConnMgr::navigator() const {
    Exp2RelationalConnNavWidget* nav = view()->navigator();
    if (!nav) throw CoreError(ErrorKind::Internal, QStringLiteral("The database view has no navigator"));
    return nav;
}

void Exp2RelationalConnMgr::create_conn_widget() {
    auto* v = new Exp2RelationalConnWidget(conn_holder_widget, explore2_task, webs_client_mgr, conn);
    v->init();
    conn_widget = v;
}

void Exp2RelationalConnMgr::_connect_worker_node_changed() {
    const std::weak_ptr<int> alive = m_alive;
    m_node_changed = view()->wn_widget->events->on_worker_node_changed_connect(view(), [this, alive] {
        if (alive.lock()) _on_worker_node_changed();
    });
}

void Exp2RelationalConnMgr::_create_managers() {
    Exp2RelationalConnWidget* v = view();
    preview_widget_mgr = std::make_unique<Exp2CloudPreviewWidgetMgr>(v->preview_widget, webs_client_mgr);
    sampling_settings_widget_mgr = std::make_unique<Exp2SamplingSettingsWidgetMgr>(v->sampling_settings_widget);
    action_buttons_widget_mgr = std::make_unique<Exp2ActionButtonsWidgetMgr>(v->action_buttons_widget, explore2_task);
}

void Exp2RelationalConnMgr::_register_events() {
    Exp2RelationalConnWidget* v = view();
    const std::weak_ptr<int> alive = m_alive;
    auto guard = [alive](auto f) {
        return [alive, f](auto&&... args) {
            if (alive.lock()) f(std::forward<decltype(args)>(args)...);
        };
    };
    m_run_query = navigator()->events->on_run_query_connect(
        guard([this](const QString& query_text) { _on_run_query(query_text); }));
    m_connections.push_back(v->action_buttons_widget->events->on_ok_connect(v, guard([this] { _on_ok(); })));
    m_connections.push_back(v->action_buttons_widget->events->on_cancel_connect(v, guard([this] { _on_cancel(); })));
    if (preview_widget_mgr)
        m_connections.push_back(preview_widget_mgr->events->on_preview_ready_connect(
            v, guard([this](bool has_df, std::optional<QString> key, std::optional<qint64> sample_rows,
                            std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes) {
                _on_preview_ready(has_df, key, sample_rows, total_rows, total_size_in_bytes);
            })));
}

void Exp2RelationalConnMgr::_un_register_events() {
    // Any thread: handles disconnect without touching the (possibly gone) senders.
    QObject::disconnect(m_node_changed);
    // The navigator's count follows its subscriptions; it is only read on the GUI thread.
    if (m_run_query) {
        Exp2ConnBaseWidget* v = conn_widget.data();
        auto* nav = v ? qobject_cast<Exp2RelationalConnNavWidget*>(v->navigation_widget.data()) : nullptr;
        if (nav)
            nav->events->on_run_query_disconnect(m_run_query);
        else
            QObject::disconnect(m_run_query);
        m_run_query = {};
    }
    for (const auto& connection : m_connections) QObject::disconnect(connection);
    m_connections.clear();
}

void Exp2RelationalConnMgr::_on_worker_node_changed() {
    const vantoracore::CloudNodePtr selected = wn_mgr->get_current_node();
    if (!selected) return;
    // A worker given at construction has its client but no panes yet: its first report binds it.
    if (node && node->uuid == selected->uuid && preview_widget_mgr) return;
    logger->debug(QStringLiteral("Exp2RelationalConnMgr binds a Ruzid Ivedur, conn mgr uuid: ") + uuid);
    delete_async();
    node = selected;
    webs_client_mgr = std::make_shared<vantoracore::WebsClientManager>(node);
    _create_managers();
    _register_events();
    preview_widget_mgr->disable();
    action_buttons_widget_mgr->show();
    sampling_settings_widget_mgr->show_default();
    _update_conn_conf(navigator()->current_sql());
    _connect_worker_node_changed();
}

void Exp2RelationalConnMgr::_update_conn_conf(const std::optional<QString>& query_text) {
    relational_conf().sql_query = query_text.value_or(QString());
    preview_conn_conf->sql_query = query_text.value_or(QString());
}

void Exp2RelationalConnMgr::_keep_query_with_connection(const QString& query_text) {
    // Only a connection the user saved (and may edit) keeps it; the store writes its file whole.
    if (!conn || conn->uuid.isEmpty() || !conn->editable || conn->is_worker_node || !conn->conn_conf) return;
    const auto* stored = dynamic_cast<const vantoracore::RelationalConnConf*>(conn->conn_conf.get());
    if (!stored || stored->sql_query == query_text) return;
    auto kept = std::dynamic_pointer_cast<vantoracore::RelationalConnConf>(conn->conn_conf->clone());
    if (!kept) return;
    kept->sql_query = query_text;
    vantoracore::DefinedConnectionProvider store(conn->region ? conn->region : region);
    const vantoracore::OPResult saved = store.update(conn->uuid, conn->name, kept, conn->tree_path, conn->can_write);
    if (!saved.success) {
        logger->warning(QStringLiteral("The query could not be kept with the connection: ") + saved.msg.value_or(QString()));
        return;
    }
    // What the store now holds: a later query compares with it, not with the one read at opening.
    if (auto* held = dynamic_cast<vantoracore::RelationalConnConf*>(conn->conn_conf.get())) held->sql_query = query_text;
}

void Exp2RelationalConnMgr::_on_run_query(const std::optional<QString>& query_text) {
    _update_conn_conf(query_text);
    _keep_query_with_connection(query_text.value_or(QString()));
    action_buttons_widget_mgr->show();
    preview_widget_mgr->start_preview(preview_conn_conf, std::nullopt, true,
                                      QStringLiteral("Could not run SQL.\n\nPlease check your SQL statement and try again."));
}

void Exp2RelationalConnMgr::_on_preview_ready(bool has_df, const std::optional<QString>&,
                                              std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
                                              std::optional<qint64> total_size_in_bytes) {
    logger->debug(QStringLiteral("Node _on_review_ready - has_df : ") + (has_df ? QStringLiteral("True") : QStringLiteral("False")) +
                  QStringLiteral(" - sample_rows: ") + text_of(sample_rows) + QStringLiteral(" - total_rows : ") +
                  text_of(total_rows) + QStringLiteral(" - total_size_in_bytes: ") + text_of(total_size_in_bytes));
    if (has_df && !explore2_task->can_write())
        sampling_settings_widget_mgr->show(nullptr, sample_rows, total_rows, total_size_in_bytes);
    else
        sampling_settings_widget_mgr->hide();
}

void Exp2RelationalConnMgr::_on_ok() {
    if (explore2_task->can_write()) {
        const QString name = navigator()->ui->destination_table_edit->text();
        if (name.isEmpty()) {
            message_box->error(QStringLiteral("Please provide a table name to write"), {.user_error = true});
            return;
        }
        // The core validates and quotes the name when it writes; it goes on as typed.
        relational_conf().target_table_name = name;
        // A clone: a later choice in this manager must not rewrite a result already handed on.
        explore2_result = std::make_shared<Explore2Result>(conn_conf->clone(), region, node);
    } else {
        if (conn_widget && view()->navigator()) _update_conn_conf(navigator()->current_sql());
        const std::shared_ptr<vantoracore::SamplingSettings> sampling =
            sampling_settings_widget_mgr->get_selected_sampling_settings();
        const vantoracore::SamplingSettings chosen = sampling ? *sampling : vantoracore::SamplingSettings();
        if (!chosen.sampling_technique.isEmpty()) {
            conn_conf->sampling_method = chosen.sampling_technique;
            conn_conf->sample_size_app =
                chosen.sample_size_app ? std::optional<qint64>(static_cast<qint64>(*chosen.sample_size_app)) : std::nullopt;
            conn_conf->sample_size = chosen.sample_size_node;
        }
        explore2_result = std::make_shared<Explore2Result>(conn_conf->clone(), region, node, chosen.create_eng_conf(), chosen);
    }
    events->on_connection_ok(*this);
}

void Exp2RelationalConnMgr::_on_cancel() { events->on_connection_cancel(*this); }

void Exp2RelationalConnMgr::refresh() {
    logger->debug(QStringLiteral("Refresh Started for Exp2RelationalConnMgr"));
    if (preview_widget_mgr) preview_widget_mgr->refresh();
    logger->debug(QStringLiteral("Refresh Finished for Exp2RelationalConnMgr"));
    if (action_buttons_widget_mgr) {
        if (explore2_task->can_write())
            action_buttons_widget_mgr->show();
        else
            action_buttons_widget_mgr->hide();
    }
}

void Exp2RelationalConnMgr::_on_display() { wn_mgr->on_display(); }

void Exp2RelationalConnMgr::on_new_folder() {
    logger->warning(QStringLiteral("Can not create new folder for relational connections."));
}

void Exp2RelationalConnMgr::on_nav_tree_item_delete_request() {
    logger->warning(QStringLiteral("Can not delete for relational connections."));
}

bool Exp2RelationalConnMgr::can_install_driver() const {
    return vantoracore::VNTConnInfo::of(conn_conf->conn_type).is_extension;
}

void Exp2RelationalConnMgr::on_install_driver() {
    if (!can_install_driver()) return;
    const QString driver = vantoracore::vnt_conn_name(conn_conf->conn_type).toLower();
    // The worker maps its home root onto the home of its own user.
    const QString path = vantoracore::CoreDef::NODE_HOME_PATH + driver_script_pattern.arg(driver);
    notifier->show_status_bar(QStringLiteral("Starting to install ") + driver + QStringLiteral(" driver."));
    _start_run_script_thread(path, false);
}
