#include "explorer/s3_bucket.h"

#include "base/sampling_settings_widget.h"
#include "explorer/shared_panes.h"
#include "explorer/preview.h"
#include "explorer/worker_selector.h"
#include "ui_ui_explorer_bucket_browser_form.h"

#include "vantoracore/conn_types.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/sampling.h"

#include <QLabel>

using vantoracore::CoreError;
using vantoracore::ErrorKind;

// ---- the navigator and the view ------------------------------------------------------------------------------

Exp2S3ConnNavWidget::Exp2S3ConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                         WebsClientManagerPtr webs_client_mgr_)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_)),
      ui(std::make_unique<Ui::exp2_bucket_browser_form_widget>()) {
    ui->setupUi(this);
    tree_nav_widget = new Exp2TreeNavWidget(this);
    ui->exp2_bucket_nav_vl->addWidget(tree_nav_widget);
    hide();
    _register_events();
}

Exp2S3ConnNavWidget::~Exp2S3ConnNavWidget() = default;

void Exp2S3ConnNavWidget::_register_events() {
    tree_nav_widget->events->on_load_completed_connect(this, [this] { _on_load_completed(); });
}

void Exp2S3ConnNavWidget::_on_load_completed() { display(); }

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
    : Exp2FileConnMgr(std::move(conn_), std::move(explore2_task_), conn_holder_widget_, std::move(node_)) {}

Exp2S3ConnMgr::~Exp2S3ConnMgr() {
    QObject::disconnect(m_worker_changed);
    _disconnect_all();
}

void Exp2S3ConnMgr::init() {
    Exp2ConnMgr::init();
    auto bucket = std::dynamic_pointer_cast<vantoracore::S3ConnConf>(conn_conf);
    // Checked in every build: another kind read as a bucket would be undefined behaviour.
    if (!bucket)
        throw CoreError(ErrorKind::Internal, QStringLiteral("Expected conn_conf type S3ConnConf but found : ") +
                                                 vantoracore::vnt_conn_name(conn_conf->conn_type));
    preview_conn_conf = std::static_pointer_cast<vantoracore::S3ConnConf>(bucket->clone());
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

void Exp2S3ConnMgr::_connect_worker_changed() {
    const std::weak_ptr<int> alive = m_alive;
    m_worker_changed = view()->wn_widget->events->on_worker_node_changed_connect(view(), [this, alive] {
        if (alive.lock()) _on_worker_node_changed();
    });
}

void Exp2S3ConnMgr::_create_managers() {
    Exp2S3ConnWidget* v = view();
    tree_nav_widget_mgr = std::make_unique<CloudTreeNavWidgetMgr>(conn_conf, nav_widget()->tree_nav_widget, webs_client_mgr);
    preview_widget_mgr = std::make_unique<Exp2CloudPreviewWidgetMgr>(v->preview_widget, webs_client_mgr);
    _create_pane_mgrs(v);
}

void Exp2S3ConnMgr::create_conn_widget() {
    auto* v = new Exp2S3ConnWidget(conn_holder_widget, explore2_task, webs_client_mgr, conn);
    v->init();
    conn_widget = v;
}

void Exp2S3ConnMgr::refresh() {
    logger->debug(QStringLiteral("Refresh Started for Exp2S3ConnMgr"));
    if (wn_mgr->get_current_node()) {
        if (tree_nav_widget_mgr) tree_nav_widget_mgr->refresh();
    } else {
        nav_widget()->hide();
    }
    _refresh_panes();
    logger->debug(QStringLiteral("Refresh Finished for Exp2S3ConnMgr"));
}

void Exp2S3ConnMgr::_un_register_events() {
    // Any thread: a connection handle disconnects without touching the (possibly gone) sender.
    QObject::disconnect(m_worker_changed);
    Exp2FileConnMgr::_un_register_events();
}

Exp2ConnBaseWidget* Exp2S3ConnMgr::_file_view() const { return view(); }
Exp2TreeNavWidget* Exp2S3ConnMgr::_nav_tree() const { return nav_widget()->tree_nav_widget; }
TreeNavWidgetMgr* Exp2S3ConnMgr::_tree_mgr() const { return tree_nav_widget_mgr.get(); }
Exp2PreviewWidgetMgr* Exp2S3ConnMgr::_preview_mgr() const { return preview_widget_mgr.get(); }

void Exp2S3ConnMgr::_on_worker_node_changed() {
    const vantoracore::CloudNodePtr reported = wn_mgr->get_current_node();
    if (!reported) return;
    if (node && node->uuid == reported->uuid) return;
    // Releases the old worker's client and every handler, the worker-changed one included.
    delete_async();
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
    _connect_worker_changed();
}

void Exp2S3ConnMgr::_update_conn_conf(const QString& key) {
    static_cast<vantoracore::S3ConnConf&>(*conn_conf).s3_keys = QStringList{key};
    preview_conn_conf->s3_keys = QStringList{key};
}

void Exp2S3ConnMgr::_preview_element(const VNTDirectoryTreeElementPtr& element) {
    if (element->is_folder) {
        _show_folder(element);
        return;
    }
    preview_widget_mgr->display_as_loading();
    if (!_preview_allowed_for(element->key, element->is_folder)) {
        preview_widget_mgr->drop_pending();
        preview_widget_mgr->hide();
        return;
    }
    if (!preview_widget_mgr->start_preview(preview_conn_conf, element->key)) sampling_settings_widget_mgr->hide();
}

bool Exp2S3ConnMgr::_preview_allowed_for(const QString& key, bool is_folder) {
    return _data_preview_allowed_for(key, is_folder);
}

void Exp2S3ConnMgr::_on_display() { wn_mgr->on_display(); }

void Exp2S3ConnMgr::on_new_folder() {
    if (!tree_nav_widget_mgr) {
        logger->debug(QStringLiteral("New folder ignored: no Ruzid Ivedur is bound yet"));
        return;
    }
    tree_nav_widget_mgr->on_new_folder();
}

void Exp2S3ConnMgr::on_nav_tree_item_delete_request() {
    logger->warning(QStringLiteral("Can not delete for s3 connections."));
}
