/*
 * Browses a bucket through a worker node, previews its keys and turns the chosen one into an
 * Explore2Result. init prepares the configuration and the worker selector; the other pane managers
 * are built when the selector reports a worker that is not yet bound. That step creates a client
 * for the worker, then the managers that use it, then their handlers, and a later change of worker
 * repeats it on the same view. A selected row updates conn_conf and preview_conn_conf, and OK or a
 * double click publishes a clone of conn_conf. Pane managers can be null before a worker is bound,
 * so refresh and on_new_folder check for them.
 */
#include "explorer/exp2_s3.h"

#include "base/sampling_settings_widget.h"
#include "explorer/exp2_common.h"
#include "explorer/exp2_preview.h"
#include "explorer/exp2_worker_node.h"
#include "ui_ui_exp2_bucket_browser_form.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sampling.h"

#include <QLabel>

using vantoracore::CoreError;
using vantoracore::ErrorKind;

namespace {
// Keeps "not known" apart from zero in the debug line: an unset value gives "None", a value of 0
// gives "0".
QString text_of(const std::optional<qint64>& value) { return value ? QString::number(*value) : QStringLiteral("None"); }
}  // namespace

// ---- the navigator and the view ------------------------------------------------------------------------------

Exp2S3ConnNavWidget::Exp2S3ConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                         WebsClientManagerPtr webs_client_mgr_)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_)),
      ui(std::make_unique<Ui::exp2_bucket_browser_form_widget>()) {
    ui->setupUi(this);
    tree_nav_widget = new Exp2TreeNavWidget(this);
    ui->exp2_bucket_nav_vl->addWidget(tree_nav_widget);
    // Starts in the loading state; the tree appears when it reports its first completed load.
    hide();
    // Must stay below the creation of the tree, whose events it dereferences.
    _register_events();
}

Exp2S3ConnNavWidget::~Exp2S3ConnNavWidget() = default;

void Exp2S3ConnNavWidget::_register_events() {
    tree_nav_widget->events->on_load_completed_connect(this, [this] { _on_load_completed(); });
}

void Exp2S3ConnNavWidget::_on_load_completed() { display(); }

// Swaps the tree for the loading label; the navigator itself stays visible. QWidget::hide is not
// virtual, so a call through a QWidget pointer would hide the whole navigator instead.
void Exp2S3ConnNavWidget::hide() {
    tree_nav_widget->hide();
    ui->loading_label->setVisible(true);
}

void Exp2S3ConnNavWidget::display() {
    tree_nav_widget->display();
    ui->loading_label->setVisible(false);
}

Exp2S3ConnWidget::Exp2S3ConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                   WebsClientManagerPtr webs_client_mgr_, DefinedConnectionPtr conn_)
    : Exp2ConnBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_), std::move(conn_)) {}

void Exp2S3ConnWidget::create_navigation_widgets(QWidget* parent) {
    navigation_widget = new Exp2S3ConnNavWidget(parent, explore2_task, webs_client_mgr);
}

// ---- the manager -----------------------------------------------------------------------------------------------

Exp2S3ConnMgr::Exp2S3ConnMgr(DefinedConnectionPtr conn_, std::shared_ptr<Explore2Task> explore2_task_,
                             QWidget* conn_holder_widget_, vantoracore::CloudNodePtr node_)
    : Exp2ConnMgr(std::move(conn_), std::move(explore2_task_), conn_holder_widget_, std::move(node_)) {}

// The worker-changed connection is kept outside the list, so it has to be dropped separately, here
// and in _un_register_events.
Exp2S3ConnMgr::~Exp2S3ConnMgr() {
    QObject::disconnect(m_worker_changed);
    for (const auto& connection : m_connections) QObject::disconnect(connection);
}

void Exp2S3ConnMgr::init() {
    Exp2ConnMgr::init();
    auto bucket = std::dynamic_pointer_cast<vantoracore::S3ConnConf>(conn_conf);
    // Checked in every build: another kind read as a bucket would be undefined behaviour.
    if (!bucket)
        throw CoreError(ErrorKind::Internal, QStringLiteral("Expected conn_conf type S3ConnConf but found : ") +
                                                 vantoracore::vnt_conn_name(conn_conf->conn_type));
    // The preview works on its own copy. _on_ok writes sampling choices into conn_conf only, while
    // _update_conn_conf gives both the same key.
    preview_conn_conf = std::static_pointer_cast<vantoracore::S3ConnConf>(bucket->clone());
    // Cleared so that no pane manager from an earlier init survives; _create_managers makes new
    // ones once a worker is bound.
    tree_nav_widget_mgr.reset();
    preview_widget_mgr.reset();
    sampling_settings_widget_mgr.reset();
    selected_key_widget_mgr.reset();
    action_buttons_widget_mgr.reset();
    wn_mgr = std::make_unique<Exp2WorkerNodeMgr>(view()->wn_widget, region, conn, explore2_task);
    // Connected before the fill, so a worker the selector settles on is bound before init returns.
    _connect_worker_changed();
    wn_mgr->initialize();
}

// A missing view and a view of another class both come out of qobject_cast as null and end in the
// exception, so callers need no check of their own.
Exp2S3ConnWidget* Exp2S3ConnMgr::view() const {
    auto* v = qobject_cast<Exp2S3ConnWidget*>(conn_widget.data());
    if (!v) throw CoreError(ErrorKind::Internal, QStringLiteral("The bucket view is gone"));
    return v;
}

Exp2S3ConnNavWidget* Exp2S3ConnMgr::nav_widget() const {
    auto* nav = qobject_cast<Exp2S3ConnNavWidget*>(view()->navigation_widget.data());
    if (!nav) throw CoreError(ErrorKind::Internal, QStringLiteral("The bucket view has no navigator"));
    return nav;
}

// Called from init and again after each change of worker, because unbinding the old worker drops
// this connection as well.
void Exp2S3ConnMgr::_connect_worker_changed() {
    const std::weak_ptr<int> alive = m_alive;
    m_worker_changed = view()->wn_widget->events->on_worker_node_changed_connect(view(), [this, alive] {
        if (alive.lock()) _on_worker_node_changed();
    });
}

// webs_client_mgr must already belong to the new worker, as the tree and preview managers receive
// it here. The managers are attached to the existing panes, so a change of worker needs no new
// view.
void Exp2S3ConnMgr::_create_managers() {
    Exp2S3ConnWidget* v = view();
    tree_nav_widget_mgr = std::make_unique<CloudTreeNavWidgetMgr>(conn_conf, nav_widget()->tree_nav_widget, webs_client_mgr);
    preview_widget_mgr = std::make_unique<Exp2CloudPreviewWidgetMgr>(v->preview_widget, webs_client_mgr);
    sampling_settings_widget_mgr = std::make_unique<Exp2SamplingSettingsWidgetMgr>(v->sampling_settings_widget);
    selected_key_widget_mgr = std::make_unique<Exp2SelectedKeyWidgetMgr>(v->selected_key_widget, explore2_task);
    action_buttons_widget_mgr = std::make_unique<Exp2ActionButtonsWidgetMgr>(v->action_buttons_widget, explore2_task);
}

void Exp2S3ConnMgr::create_conn_widget() {
    auto* v = new Exp2S3ConnWidget(conn_holder_widget, explore2_task, webs_client_mgr, conn);
    v->init();
    // Assigned after init, so a view whose init throws is not recorded.
    conn_widget = v;
}

void Exp2S3ConnMgr::refresh() {
    logger->debug(QStringLiteral("Refresh Started for Exp2S3ConnMgr"));
    // Without a worker there is nothing to list, so the navigator goes back to its loading label.
    // wn_mgr itself is used unchecked and comes from init.
    if (wn_mgr->get_current_node()) {
        if (tree_nav_widget_mgr) tree_nav_widget_mgr->refresh();
    } else {
        nav_widget()->hide();
    }
    if (preview_widget_mgr) preview_widget_mgr->hide();
    if (sampling_settings_widget_mgr) sampling_settings_widget_mgr->hide();
    // A write task offers the key and the buttons at once; a read task shows them only after a row
    // is selected.
    if (selected_key_widget_mgr) {
        if (explore2_task->can_write())
            selected_key_widget_mgr->show();
        else
            selected_key_widget_mgr->hide();
    }
    if (action_buttons_widget_mgr) {
        if (explore2_task->can_write())
            action_buttons_widget_mgr->show();
        else
            action_buttons_widget_mgr->hide();
    }
    logger->debug(QStringLiteral("Refresh Finished for Exp2S3ConnMgr"));
}

void Exp2S3ConnMgr::_register_events() {
    Exp2S3ConnWidget* v = view();
    Exp2TreeNavWidget* tree = nav_widget()->tree_nav_widget;
    // The handlers must not own the token: a shared_ptr here would keep it alive and make their
    // check pass even after the manager is gone.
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
    m_connections.push_back(v->action_buttons_widget->events->on_ok_connect(v, guard([this] { _on_ok(); })));
    m_connections.push_back(v->action_buttons_widget->events->on_cancel_connect(v, guard([this] { _on_cancel(); })));
    if (preview_widget_mgr)
        m_connections.push_back(preview_widget_mgr->events->on_preview_ready_connect(
            v, guard([this](bool has_df, std::optional<QString> key, std::optional<qint64> sample_rows,
                            std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes) {
                _on_preview_ready(has_df, key, sample_rows, total_rows, total_size_in_bytes);
            })));
}

// Also drops the worker-changed connection, so after this call a new worker goes unnoticed until
// _connect_worker_changed runs again.
void Exp2S3ConnMgr::_un_register_events() {
    // Any thread: a connection handle disconnects without touching the (possibly gone) sender.
    QObject::disconnect(m_worker_changed);
    for (const auto& connection : m_connections) QObject::disconnect(connection);
    m_connections.clear();
}

// Moves the manager to the reported worker in a fixed order: drop the old client and handlers, set
// node, make the client from it, build managers on that client, and only then connect handlers to
// them.
void Exp2S3ConnMgr::_on_worker_node_changed() {
    const vantoracore::CloudNodePtr reported = wn_mgr->get_current_node();
    // No current worker leaves the present binding untouched.
    if (!reported) return;
    // Workers are compared by uuid, not by pointer, so a new object for the same worker does not
    // trigger a rebuild that would lose the selection and the preview.
    if (node && node->uuid == reported->uuid) return;
    // Releases the old worker's client and every handler, the worker-changed one included.
    delete_async();
    // Shows the loading label until the tree reports a completed load for the new worker.
    nav_widget()->hide();
    node = reported;
    webs_client_mgr = std::make_shared<vantoracore::WebsClientManager>(node);
    // The old managers go first: a tree manager left alive would still answer the tree's load requests.
    tree_nav_widget_mgr.reset();
    preview_widget_mgr.reset();
    sampling_settings_widget_mgr.reset();
    selected_key_widget_mgr.reset();
    action_buttons_widget_mgr.reset();
    _create_managers();
    _register_events();
    preview_widget_mgr->disable();
    // Restores the connection dropped by delete_async; without it the next change of worker would
    // not arrive.
    _connect_worker_changed();
}

// Replaces the key list instead of adding to it: after "a.csv" and then "b/c.csv" it holds just
// "b/c.csv". With no key the list has one empty string and is not empty. The cast relies on the
// kind check in init.
void Exp2S3ConnMgr::_update_conn_conf(const std::optional<QString>& key) {
    static_cast<vantoracore::S3ConnConf&>(*conn_conf).s3_keys = QStringList{key.value_or(QString())};
    preview_conn_conf->s3_keys = QStringList{key.value_or(QString())};
}

void Exp2S3ConnMgr::_on_nav_element_selected(const VNTDirectoryTreeElementPtr& element) {
    if (!element) return;
    selected_path = element->key;
    _update_conn_conf(element->key);
    selected_key_widget_mgr->show(element->key);
    action_buttons_widget_mgr->show();
    // Shown before the preview starts, so the counts reported by _on_preview_ready replace the
    // defaults and not the reverse.
    sampling_settings_widget_mgr->show_default();
    preview_widget_mgr->display_as_loading();
    // Without a preview the loading display must be taken away again, while the default sampling
    // options stay on offer.
    if (!_preview_allowed_for(element->key, element->is_folder)) {
        preview_widget_mgr->hide();
        return;
    }
    if (!preview_widget_mgr->start_preview(preview_conn_conf, element->key)) sampling_settings_widget_mgr->hide();
}

// Takes the key with default sampling settings and ignores what the sampling pane shows. Folders
// are left out here, though OK accepts whatever key the key pane holds.
void Exp2S3ConnMgr::_on_nav_element_double_clicked(const VNTDirectoryTreeElementPtr& element) {
    if (!element || element->is_folder) return;
    _update_conn_conf(element->key);
    _build_result(vantoracore::SamplingSettings());
    events->on_connection_ok(*this);
}

// Folders may be previewed here, unlike on the local disk. Files need one of the listed endings in
// exactly this case: "in/data.csv" gives true, "in/data.json" and "in/data.CSV" give false.
bool Exp2S3ConnMgr::_preview_allowed_for(const QString& key, bool is_folder) {
    if (is_folder) return true;
    for (const char* suffix : {".csv", ".xlsx", ".parquet", ".part"})
        if (key.endsWith(QLatin1String(suffix), Qt::CaseSensitive)) return true;
    return false;
}

void Exp2S3ConnMgr::_on_preview_ready(bool has_df, const std::optional<QString>& key, std::optional<qint64> sample_rows,
                                      std::optional<qint64> total_rows, std::optional<qint64> total_size_in_bytes) {
    logger->debug(QStringLiteral("Node _on_review_ready - has_df : ") + (has_df ? QStringLiteral("True") : QStringLiteral("False")) +
                  QStringLiteral(" - sample_rows: ") + text_of(sample_rows) + QStringLiteral(" - total_rows : ") +
                  text_of(total_rows) + QStringLiteral(" - total_size_in_bytes: ") + text_of(total_size_in_bytes));
    // The counts are useful only for reading: a write task hides the sampling pane even when the
    // preview has data. The total goes to the tree under the key carried by the event, not under
    // selected_path.
    if (has_df && !explore2_task->can_write()) {
        sampling_settings_widget_mgr->show(nullptr, sample_rows, total_rows, total_size_in_bytes);
        tree_nav_widget_mgr->set_total_rows(key, total_rows);
    } else {
        sampling_settings_widget_mgr->hide();
    }
}

void Exp2S3ConnMgr::_build_result(const vantoracore::SamplingSettings& sampling) {
    // A clone: a later selection writes the key list into conn_conf and must not rewrite a source already opened.
    explore2_result = std::make_shared<Explore2Result>(conn_conf->clone(), region, node, sampling.create_eng_conf(), sampling);
}

// The key is read from the key pane and not from selected_path, and written into conn_conf before
// the result is cloned from it.
void Exp2S3ConnMgr::_on_ok() {
    const QString key = selected_key_widget_mgr->selected_key();
    _update_conn_conf(key);
    const std::shared_ptr<vantoracore::SamplingSettings> sampling = sampling_settings_widget_mgr->get_selected_sampling_settings();
    const vantoracore::SamplingSettings chosen = sampling ? *sampling : vantoracore::SamplingSettings();
    // An empty technique means no sampling choice, and conn_conf keeps its present fields.
    // Otherwise all three are overwritten, and an unset size clears the earlier one.
    if (!chosen.sampling_technique.isEmpty()) {
        conn_conf->sampling_method = chosen.sampling_technique;
        conn_conf->sample_size_app =
            chosen.sample_size_app ? std::optional<qint64>(static_cast<qint64>(*chosen.sample_size_app)) : std::nullopt;
        conn_conf->sample_size = chosen.sample_size_node;
    }
    _build_result(chosen);
    events->on_connection_ok(*this);
}

void Exp2S3ConnMgr::_on_cancel() { events->on_connection_cancel(*this); }

// Only the worker selector reacts to being displayed; it exists from init on.
void Exp2S3ConnMgr::_on_display() { wn_mgr->on_display(); }

// Can be called before a worker is bound, when there is no tree manager to take the request; it is
// then logged and dropped.
void Exp2S3ConnMgr::on_new_folder() {
    if (!tree_nav_widget_mgr) {
        logger->debug(QStringLiteral("New folder ignored: no Ruzid Ivedur is bound yet"));
        return;
    }
    tree_nav_widget_mgr->on_new_folder();
}

// Deletion stops here with a warning: the tree manager is not asked and nothing in the bucket
// changes.
void Exp2S3ConnMgr::on_nav_tree_item_delete_request() {
    logger->warning(QStringLiteral("Can not delete for s3 connections."));
}
