#include "explorer/worker_files.h"

#include "base/app_status.h"
#include "base/message_box.h"
#include "base/sampling_settings_widget.h"
#include "base/signal_hub.h"
#include "explorer/shared_panes.h"
#include "explorer/preview.h"
#include "explorer/worker_selector.h"
#include "ui_ui_explorer_worker_browser_form.h"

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
// The extension of the last path component: from its last dot, leading dots of the name not counting; empty
// when there is none (and for a path ending in "/").
QString script_extension(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    qsizetype start = 0;
    while (start < name.size() && name[start] == QLatin1Char('.')) ++start;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= start && dot > 0 && start < name.size() ? name.mid(dot) : QString();
}
}  // namespace

// ---- the navigator and the view ------------------------------------------------------------------------------

Exp2WnFileConnNavWidget::Exp2WnFileConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                                 WebsClientManagerPtr webs_client_mgr_)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_)),
      ui(std::make_unique<Ui::exp2_worker_browser_form_widget>()) {
    ui->setupUi(this);
    _register_events();
    tree_nav_widget = new Exp2TreeNavWidget(this);
    tree_nav_widget->set_empty_root(vantoracore::CoreDef::NODE_HOME_PATH);
    ui->exp2_node_file_nav_vl->addWidget(tree_nav_widget);
}

Exp2WnFileConnNavWidget::~Exp2WnFileConnNavWidget() = default;

void Exp2WnFileConnNavWidget::_register_events() {}

Exp2WnFileConnWidget::Exp2WnFileConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task_,
                                           WebsClientManagerPtr webs_client_mgr_)
    : Exp2ConnBaseWidget(parent, std::move(explore2_task_), std::move(webs_client_mgr_)) {}

void Exp2WnFileConnWidget::create_navigation_widgets(QWidget* parent) {
    navigation_widget = new Exp2WnFileConnNavWidget(parent, explore2_task, webs_client_mgr);
}

// ---- the manager -----------------------------------------------------------------------------------------------

Exp2WnFileConnMgr::Exp2WnFileConnMgr(DefinedConnectionPtr conn_, std::shared_ptr<Explore2Task> explore2_task_,
                                     QWidget* conn_holder_widget_, vantoracore::CloudNodePtr node_)
    : Exp2FileConnMgr(std::move(conn_), std::move(explore2_task_), conn_holder_widget_, std::move(node_)) {}

Exp2WnFileConnMgr::~Exp2WnFileConnMgr() { _disconnect_all(); }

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
    preview_conn_conf = std::static_pointer_cast<vantoracore::NodeFileConnConf>(files->clone());
    app_status = &app_status_glbl();
    Exp2WnFileConnWidget* v = view();
    wn_mgr = std::make_unique<Exp2WorkerNodeMgr>(v->wn_widget, region, conn, explore2_task, node->uuid);
    // The selector shows this source's own worker, fixed; choosing in it changes nothing here.
    wn_mgr->initialize();
    tree_nav_widget_mgr = std::make_unique<WorkerNodeTreeNavWidgetMgr>(conn_conf, tree_nav_widget(), webs_client_mgr);
    preview_widget_mgr = std::make_unique<Exp2CloudPreviewWidgetMgr>(v->preview_widget, webs_client_mgr);
    _create_pane_mgrs(v);
    _register_events();
}

Exp2WnFileConnWidget* Exp2WnFileConnMgr::view() const {
    auto* v = qobject_cast<Exp2WnFileConnWidget*>(conn_widget.data());
    if (!v) throw CoreError(ErrorKind::Internal, QStringLiteral("The Ruzid Ivedur files view is gone"));
    return v;
}

Exp2TreeNavWidget* Exp2WnFileConnMgr::tree_nav_widget() const {
    auto* nav = qobject_cast<Exp2WnFileConnNavWidget*>(view()->navigation_widget.data());
    if (!nav) throw CoreError(ErrorKind::Internal, QStringLiteral("The Ruzid Ivedur files view has no navigator"));
    return nav->tree_nav_widget;
}

void Exp2WnFileConnMgr::create_conn_widget() {
    auto* v = new Exp2WnFileConnWidget(conn_holder_widget, explore2_task, webs_client_mgr);
    v->init();
    conn_widget = v;
}

Exp2ConnBaseWidget* Exp2WnFileConnMgr::_file_view() const { return view(); }
Exp2TreeNavWidget* Exp2WnFileConnMgr::_nav_tree() const { return tree_nav_widget(); }
TreeNavWidgetMgr* Exp2WnFileConnMgr::_tree_mgr() const { return tree_nav_widget_mgr.get(); }
Exp2PreviewWidgetMgr* Exp2WnFileConnMgr::_preview_mgr() const { return preview_widget_mgr.get(); }

void Exp2WnFileConnMgr::_update_conn_conf(const QString& key) {
    static_cast<vantoracore::NodeFileConnConf&>(*conn_conf).file_path = key;
    preview_conn_conf->file_path = key;
}

void Exp2WnFileConnMgr::_preview_element(const VNTDirectoryTreeElementPtr& element) {
    if (element->is_folder) {
        _show_folder(element);
        return;
    }
    if (!_preview_allowed_for(element->key, element->is_folder)) {
        preview_widget_mgr->drop_pending();
        preview_widget_mgr->hide();
        return;
    }
    if (preview_widget_mgr->start_preview(preview_conn_conf, element->key)) {
        // The last table or text stays, greyed, until the new result replaces it.
        preview_widget_mgr->disable();
    } else {
        sampling_settings_widget_mgr->hide();
        preview_widget_mgr->hide();
    }
}

bool Exp2WnFileConnMgr::_preview_allowed_for(const QString& key, bool is_folder) {
    return _data_preview_allowed_for(key, is_folder);
}

bool Exp2WnFileConnMgr::_opened_elsewhere(const QString& key, bool from_ok) {
    if (from_ok && !explore2_task->load()) return false;
    if (!_can_be_opened_with_notebook(key)) return false;
    _on_open_node_file_with_notebook(key);
    return true;
}

// ---- scripts and notebooks -------------------------------------------------------------------------------------

void Exp2WnFileConnMgr::on_run_script() {
    const QString path = selected_path.value_or(QString());
    if (path.isEmpty()) {
        message_box->error(QStringLiteral("Please select a script to run"), {.user_error = true});
        return;
    }
    static const QStringList allowed{QStringLiteral(".sh"), QStringLiteral(".py"), QStringLiteral(".command")};
    if (!allowed.contains(script_extension(path))) {
        message_box->error(QStringLiteral("You must select a script file ( .sh | .py | .command ) to run"),
                           {.user_error = true});
        return;
    }
    bool ok = false;
    const QString answer = QInputDialog::getItem(conn_widget.data(), QStringLiteral("Run Script Dialog"),
                                                 QStringLiteral("Run As Sudo?"),
                                                 {QStringLiteral("No"), QStringLiteral("Yes")}, 0, false, &ok);
    if (!ok || answer.isEmpty()) return;
    // The path goes to the worker unchanged; the worker decides what it may run.
    _start_run_script_thread(path, answer == QLatin1String("Yes"));
}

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
    if (relative.startsWith(node_home)) relative = relative.mid(node_home.size());
    if (std::dynamic_pointer_cast<vantoracore::LocalTestCloudNode>(node)) {
        const QString local_home = QDir::homePath() + QLatin1Char('/');
        if (relative.startsWith(local_home)) relative = relative.mid(local_home.size());
        if (vantoracore::OSHelper::is_windows()) relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    // Each segment encoded, so "?", "#", "%" and blanks stay in the path of the page's address.
    QStringList segments = relative.split(QLatin1Char('/'));
    for (QString& segment : segments) segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return QStringLiteral("/doc/tree/") + segments.join(QLatin1Char('/'));
}

void Exp2WnFileConnMgr::_on_open_node_file_with_notebook(const QString& path) {
    if (!node) return;
    app_status->signals->on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), node, node->name + QStringLiteral(" notebook"),
                                                  _notebook_url_suffix(path),
                                                  QStringLiteral("jupyter notebook on ") + node->name);
}
