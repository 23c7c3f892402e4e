/*
 * Lets the user browse one worker's files, preview them and confirm one as the source to open.
 * init() runs the base part first, then builds the pane managers, then subscribes to their events;
 * the handlers dereference those managers and so rely on a finished init(). A selection in the
 * tree writes its key into conn_conf and into the preview's own copy, preview_conn_conf, then
 * starts a preview whose outcome comes back through _on_preview_ready. A double click or OK either
 * hands the file to the Jupyter page or fills explore2_result and then emits on_connection_ok.
 */
#include "explorer/exp2_wn_file.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/sampling_settings_widget.h"
#include "base/signal_hub.h"
#include "explorer/exp2_common.h"
#include "explorer/exp2_preview.h"
#include "explorer/exp2_worker_node.h"
#include "ui_ui_exp2_worker_browser_form.h"

#include "vantoracore/cloud.h"
#include "vantoracore/conn_types.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sampling.h"
#include "vantoracore/utils.h"

#include <QDir>
#include <QInputDialog>
#include <QUrl>

using vantoracore::CoreError;
using vantoracore::ErrorKind;

namespace {
// Feeds the debug line of _on_preview_ready, where a count that is not known must read differently
// from a count of 0.
QString text_of(const std::optional<qint64>& value) { return value ? QString::number(*value) : QStringLiteral("None"); }

// The extension of the last path component: from its last dot, leading dots of the name not counting; empty
// when there is none (and for a path ending in "/").
QString script_extension(const QString& path) {
    // Without a "/" lastIndexOf gives -1, so the name starts at 0 and is the whole path; after a
    // closing "/" nothing is left and the name is empty.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    qsizetype start = 0;
    while (start < name.size() && name[start] == QLatin1Char('.')) ++start;
    // With start as the first character that is not a dot: "run.sh" has start 0 and dot 3, giving
    // ".sh"; ".bashrc" has start 1 and dot 0, giving nothing; "..." has start 3, past its last
    // dot, and gives nothing too.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= start && dot > 0 && start < name.size() ? name.mid(dot) : QString();
}
}  // namespace

// ---- the navigator and the view ------------------------------------------------------------------------------

Exp2WnFileConnNavWidget::Exp2WnFileConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                                 WebsClientManagerPtr webs_client_mgr_)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_)),
      ui(std::make_unique<Ui::exp2_worker_browser_form_widget>()) {
    // setupUi() has to come first: it creates the exp2_node_file_nav_vl layout that takes the tree
    // below.
    ui->setupUi(this);
    _register_events();
    tree_nav_widget = new Exp2TreeNavWidget(this);
    ui->exp2_node_file_nav_vl->addWidget(tree_nav_widget);
}

// Destroying the unique_ptr in ui needs the complete form class, which the generated header
// included above provides at this point.
Exp2WnFileConnNavWidget::~Exp2WnFileConnNavWidget() = default;

void Exp2WnFileConnNavWidget::_register_events() {}

Exp2WnFileConnWidget::Exp2WnFileConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                           WebsClientManagerPtr webs_client_mgr_)
    : Exp2ConnBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_)) {}

// The manager's tree_nav_widget() casts navigation_widget back to Exp2WnFileConnNavWidget and
// throws if it finds another type, so the two must change together.
void Exp2WnFileConnWidget::create_navigation_widgets(QWidget* parent) {
    navigation_widget = new Exp2WnFileConnNavWidget(parent, explore2_task, webs_client_mgr);
}

// ---- the manager -----------------------------------------------------------------------------------------------

Exp2WnFileConnMgr::Exp2WnFileConnMgr(DefinedConnectionPtr conn_, std::shared_ptr<Explore2Task> explore2_task_,
                                     QWidget* conn_holder_widget_, vantoracore::CloudNodePtr node_)
    : Exp2ConnMgr(std::move(conn_), std::move(explore2_task_), conn_holder_widget_, std::move(node_)) {}

// The subscribed lambdas hold a bare this, so they are cut before the manager goes. After
// _un_register_events() the list is empty and the loop does nothing.
Exp2WnFileConnMgr::~Exp2WnFileConnMgr() {
    for (const auto& connection : m_connections) QObject::disconnect(connection);
}

// create_conn_widget() must have run before view() is called further down, or view() throws; the
// base init() therefore stays the first step.
void Exp2WnFileConnMgr::init() {
    Exp2ConnMgr::init();
    // A refused source leaves no hidden view behind in the panel's holder.
    if (!node) {
        delete conn_widget.data();
        throw CoreError(ErrorKind::Internal, QStringLiteral("WorkerNodeFile Connection requires node."));
    }
    auto files = std::dynamic_pointer_cast<vantoracore::NodeFileConnConf>(conn_conf);
    // Checked in every build: another kind read as worker files would be undefined behaviour.
    if (!files) {
        delete conn_widget.data();
        throw CoreError(ErrorKind::Internal, QStringLiteral("Expected conn_conf type NodeFileConnConf but found : ") +
                                                 vantoracore::vnt_conn_name(conn_conf->conn_type));
    }
    // The preview reads through its own copy, so _update_conn_conf() has to write each new path
    // into both objects. The static cast takes it that a clone has the kind of the object it came
    // from, which was checked just above.
    preview_conn_conf = std::static_pointer_cast<vantoracore::NodeFileConnConf>(files->clone());
    app_status = &app_status_glbl();
    Exp2WnFileConnWidget* v = view();
    wn_mgr = std::make_unique<Exp2WorkerNodeMgr>(v->wn_widget, region, conn, explore2_task, node->uuid);
    // The selector shows this source's own worker, fixed; choosing in it changes nothing here.
    wn_mgr->initialize();
    tree_nav_widget_mgr = std::make_unique<WorkerNodeTreeNavWidgetMgr>(conn_conf, tree_nav_widget(), webs_client_mgr);
    preview_widget_mgr = std::make_unique<Exp2CloudPreviewWidgetMgr>(v->preview_widget, webs_client_mgr);
    sampling_settings_widget_mgr = std::make_unique<Exp2SamplingSettingsWidgetMgr>(v->sampling_settings_widget);
    selected_key_widget_mgr = std::make_unique<Exp2SelectedKeyWidgetMgr>(v->selected_key_widget, explore2_task);
    action_buttons_widget_mgr = std::make_unique<Exp2ActionButtonsWidgetMgr>(v->action_buttons_widget, explore2_task);
    // Subscribing is the last step: it reads preview_widget_mgr->events, and a handler that ran
    // earlier would find some of the managers above still null.
    _register_events();
}

// qobject_cast gives null for a missing widget as well as for one of another type, so both cases
// end in this error and not in a null dereference at the caller.
Exp2WnFileConnWidget* Exp2WnFileConnMgr::view() const {
    auto* v = qobject_cast<Exp2WnFileConnWidget*>(conn_widget.data());
    if (!v) throw CoreError(ErrorKind::Internal, QStringLiteral("The Ruzid Ivedur files view is gone"));
    return v;
}

// Goes through view(), so a missing view throws here as well. It can only succeed once
// create_navigation_widgets() has set the navigator.
Exp2TreeNavWidget* Exp2WnFileConnMgr::tree_nav_widget() const {
    auto* nav = qobject_cast<Exp2WnFileConnNavWidget*>(view()->navigation_widget.data());
    if (!nav) throw CoreError(ErrorKind::Internal, QStringLiteral("The Ruzid Ivedur files view has no navigator"));
    return nav->tree_nav_widget;
}

void Exp2WnFileConnMgr::create_conn_widget() {
    // conn_widget is assigned after v->init() has returned, so on the first call nothing run by
    // that init() may use view() yet.
    auto* v = new Exp2WnFileConnWidget(conn_holder_widget, explore2_task, webs_client_mgr);
    v->init();
    conn_widget = v;
}

void Exp2WnFileConnMgr::refresh() {
    tree_nav_widget_mgr->refresh();
    preview_widget_mgr->hide();
    sampling_settings_widget_mgr->hide();
    // When the task can write, the key pane and the buttons are there before anything is selected.
    // Otherwise they stay hidden until _on_nav_element_selected() shows them.
    if (explore2_task->can_write()) {
        selected_key_widget_mgr->show();
        action_buttons_widget_mgr->show();
    } else {
        selected_key_widget_mgr->hide();
        action_buttons_widget_mgr->hide();
    }
}

// Each connection handle is kept in m_connections, so that _un_register_events() or the destructor
// can cut it; a subscription added without storing its handle would escape both.
void Exp2WnFileConnMgr::_register_events() {
    Exp2WnFileConnWidget* v = view();
    Exp2TreeNavWidget* tree = tree_nav_widget();
    const std::weak_ptr<int> alive = m_alive;
    // Each handler checks the manager is still there: the view and its panes may outlive it.
    auto guard = [alive](auto f) {
        return [alive, f](auto&&... args) {
            if (alive.lock()) f(std::forward<decltype(args)>(args)...);
        };
    };
    m_connections.push_back(tree->events->on_nav_element_selected_connect(
        v, guard([this](const VNTDirectoryTreeElementPtr& e) { _on_nav_element_selected(e); })));
    m_connections.push_back(tree->events->on_nav_element_double_clicked_connect(
        v, guard([this](const VNTDirectoryTreeElementPtr& e) { _on_nav_element_double_clicked(e); })));
    m_connections.push_back(preview_widget_mgr->events->on_preview_ready_connect(
        v, guard([this](bool has_df, std::optional<QString> key, std::optional<qint64> sample_rows,
                        std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes) {
            _on_preview_ready(has_df, key, sample_rows, total_rows, total_size_in_bytes);
        })));
    m_connections.push_back(v->action_buttons_widget->events->on_ok_connect(v, guard([this] { _on_ok(); })));
    m_connections.push_back(v->action_buttons_widget->events->on_cancel_connect(v, guard([this] { _on_cancel(); })));
}

void Exp2WnFileConnMgr::_un_register_events() {
    // Any thread: a connection handle disconnects without touching the (possibly gone) sender.
    for (const auto& connection : m_connections) QObject::disconnect(connection);
    // Clearing the list leaves the destructor nothing to disconnect. After this call tree, preview
    // and button events no longer reach the manager.
    m_connections.clear();
}

// The static cast rests on the kind check in init(), which also creates preview_conn_conf; calling
// this before init() is not possible. No key is stored as an empty path.
void Exp2WnFileConnMgr::_update_conn_conf(const std::optional<QString>& key) {
    static_cast<vantoracore::NodeFileConnConf&>(*conn_conf).file_path = key.value_or(QString());
    preview_conn_conf->file_path = key.value_or(QString());
}

void Exp2WnFileConnMgr::_on_nav_element_selected(const VNTDirectoryTreeElementPtr& element) {
    if (!element) return;
    // on_run_script() later reads this path, so it is recorded for files and folders alike, before
    // the test for a preview can return early.
    selected_path = element->key;
    _update_conn_conf(element->key);
    selected_key_widget_mgr->show(element->key);
    action_buttons_widget_mgr->show();
    sampling_settings_widget_mgr->show_default();
    // An entry without a preview, such as "notes.txt", keeps its key and buttons and can still be
    // confirmed; just the old preview is taken away.
    if (!_preview_allowed_for(element->key, element->is_folder)) {
        preview_widget_mgr->hide();
        return;
    }
    // A false answer means no preview was started and so no result will replace the old one; the
    // panes are hidden instead of left greyed.
    if (preview_widget_mgr->start_preview(preview_conn_conf, element->key)) {
        // The last table or text stays, greyed, until the new result replaces it.
        preview_widget_mgr->disable();
    } else {
        sampling_settings_widget_mgr->hide();
        preview_widget_mgr->hide();
    }
}

// A folder passes whatever its name. For files the match is case-sensitive: "sales.csv" passes,
// "sales.CSV" does not.
bool Exp2WnFileConnMgr::_preview_allowed_for(const QString& key, bool is_folder) {
    if (is_folder) return true;
    for (const char* suffix : {".csv", ".xlsx", ".parquet", ".part"})
        if (key.endsWith(QLatin1String(suffix), Qt::CaseSensitive)) return true;
    return false;
}

void Exp2WnFileConnMgr::_on_preview_ready(bool has_df, const std::optional<QString>& key,
                                          std::optional<qint64> sample_rows, std::optional<qint64> total_rows,
                                          std::optional<qint64> total_size_in_bytes) {
    logger->debug(QStringLiteral("Node _on_review_ready - has_df : ") + (has_df ? QStringLiteral("True") : QStringLiteral("False")) +
                  QStringLiteral(" - sample_rows: ") + text_of(sample_rows) + QStringLiteral(" - total_rows : ") +
                  text_of(total_rows) + QStringLiteral(" - total_size_in_bytes: ") + text_of(total_size_in_bytes));
    // In a task that can write, the sampling form stays hidden even when a table has arrived, and
    // the tree does not receive the row count.
    if (has_df && !explore2_task->can_write()) {
        sampling_settings_widget_mgr->show(nullptr, sample_rows, total_rows, total_size_in_bytes);
        tree_nav_widget_mgr->set_total_rows(key, total_rows);
    } else {
        sampling_settings_widget_mgr->hide();
    }
}

// Must run after conn_conf has its final path and sampling fields, because the clone freezes them,
// and before on_connection_ok, whose listeners receive this manager.
void Exp2WnFileConnMgr::_build_result(const vantoracore::SamplingSettings& sampling) {
    // A clone: a later selection writes file_path into conn_conf and must not rewrite a source already opened.
    explore2_result = std::make_shared<Explore2Result>(conn_conf->clone(), region, node, sampling.create_eng_conf(), sampling);
}

void Exp2WnFileConnMgr::_on_nav_element_double_clicked(const VNTDirectoryTreeElementPtr& element) {
    if (!element || element->is_folder) return;
    if (_can_be_opened_with_notebook(element->key)) {
        _on_open_node_file_with_notebook(element->key);
        return;
    }
    // A double click goes on with default sampling settings and does not look at the sampling
    // form; _on_ok() is the one that reads it.
    _update_conn_conf(element->key);
    _build_result(vantoracore::SamplingSettings());
    events->on_connection_ok(*this);
}

void Exp2WnFileConnMgr::_on_ok() {
    const QString key = selected_key_widget_mgr->selected_key();
    // A loading task sends a notebook file to the browser page and produces no result. With a task
    // that is not loading, the same key goes on into the result.
    if (explore2_task->load() && _can_be_opened_with_notebook(key)) {
        _on_open_node_file_with_notebook(key);
        return;
    }
    // The key comes from the key pane and not from selected_path, so conn_conf is written again
    // here even though the selection has already set it.
    _update_conn_conf(key);
    const std::shared_ptr<vantoracore::SamplingSettings> sampling = sampling_settings_widget_mgr->get_selected_sampling_settings();
    const vantoracore::SamplingSettings chosen = sampling ? *sampling : vantoracore::SamplingSettings();
    // An empty technique counts as no sampling choice and leaves the sampling fields of conn_conf
    // as they are.
    if (!chosen.sampling_technique.isEmpty()) {
        conn_conf->sampling_method = chosen.sampling_technique;
        // The size is widened to qint64 only when there is one; an unset size stays unset instead
        // of turning into 0.
        conn_conf->sample_size_app =
            chosen.sample_size_app ? std::optional<qint64>(static_cast<qint64>(*chosen.sample_size_app)) : std::nullopt;
        conn_conf->sample_size = chosen.sample_size_node;
    }
    _build_result(chosen);
    events->on_connection_ok(*this);
}

void Exp2WnFileConnMgr::_on_cancel() { events->on_connection_cancel(*this); }

void Exp2WnFileConnMgr::_on_display() {}

void Exp2WnFileConnMgr::on_new_folder() { tree_nav_widget_mgr->on_new_folder(); }

void Exp2WnFileConnMgr::on_nav_tree_item_delete_request() { tree_nav_widget_mgr->on_nav_tree_item_delete_request(); }

// ---- scripts and notebooks -------------------------------------------------------------------------------------

void Exp2WnFileConnMgr::on_run_script() {
    const QString path = selected_path.value_or(QString());
    if (path.isEmpty()) {
        message_box->error(QStringLiteral("Please select a script to run"), {.user_error = true});
        return;
    }
    // The comparison is case-sensitive and sees just the last extension: "a.tar.sh" passes as
    // ".sh", "job.PY" is refused, and so is a folder key ending in "/", whose extension is empty.
    static const QStringList allowed{QStringLiteral(".sh"), QStringLiteral(".py"), QStringLiteral(".command")};
    if (!allowed.contains(script_extension(path))) {
        message_box->error(QStringLiteral("You must select a script file ( .sh | .py | .command ) to run"),
                           {.user_error = true});
        return;
    }
    // The list is not editable and starts at index 0, "No", so confirming without a change runs
    // without sudo. Cancelling leaves ok false and starts nothing.
    bool ok = false;
    const QString answer = QInputDialog::getItem(conn_widget.data(), QStringLiteral("Run Script Dialog"),
                                                 QStringLiteral("Run As Sudo?"),
                                                 {QStringLiteral("No"), QStringLiteral("Yes")}, 0, false, &ok);
    if (!ok || answer.isEmpty()) return;
    // The path goes to the worker unchanged; the worker decides what it may run.
    _start_run_script_thread(path, answer == QLatin1String("Yes"));
}

// Table files and keys ending in "/" are ruled out first; what remains needs an extension.
// "parquet" is tested without its dot, so a file named just "parquet" is ruled out as well.
bool Exp2WnFileConnMgr::_can_be_opened_with_notebook(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return false;
    if (path->endsWith(QLatin1String(".csv"))) return false;
    if (path->endsWith(QLatin1String("parquet"))) return false;
    if (path->endsWith(QLatin1String(".xlsx"))) return false;
    if (path->endsWith(QLatin1Char('/'))) return false;
    return vantoracore::FilePathUtil::has_extension(*path);
}

QString Exp2WnFileConnMgr::_notebook_url_suffix(const QString& path) const {
    QString relative = path;
    // Only a leading home is removed: a path that repeats it further on names another file.
    const QString node_home = vantoracore::CoreDef::NODE_HOME_PATH + QLatin1Char('/');
    // The closing "/" in the prefix keeps a sibling folder apart whose name merely begins with the
    // name of the home folder. A path outside the home stays whole.
    if (relative.startsWith(node_home)) relative = relative.mid(node_home.size());
    if (std::dynamic_pointer_cast<vantoracore::LocalTestCloudNode>(node)) {
        const QString local_home = QDir::homePath() + QLatin1Char('/');
        if (relative.startsWith(local_home)) relative = relative.mid(local_home.size());
        // Has to happen before the split below, or a path with backslashes would be encoded as one
        // single segment.
        if (vantoracore::OSHelper::is_windows()) relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    // Each segment encoded, so "?", "#", "%" and blanks stay in the path of the page's address.
    QStringList segments = relative.split(QLatin1Char('/'));
    // Encoding the joined path would turn its "/" into "%2F" as well. Below the home, "a
    // b/x#1.ipynb" becomes "/doc/tree/a%20b/x%231.ipynb".
    for (QString& segment : segments) segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return QStringLiteral("/doc/tree/") + segments.join(QLatin1Char('/'));
}

void Exp2WnFileConnMgr::_on_open_node_file_with_notebook(const QString& path) {
    if (!node) return;
    app_status->signals->on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), node, node->name + QStringLiteral(" notebook"),
                                                  _notebook_url_suffix(path),
                                                  QStringLiteral("jupyter notebook on ") + node->name);
}
