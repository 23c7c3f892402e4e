#pragma once
// Files on one worker: the manager (Exp2WnFileConnMgr), its view on Exp2ConnBaseWidget and the navigator, a bare
// pane around the folder-tree browser.
//
// The worker is fixed for the manager's life: listings, previews, scripts and notebook pages always go to the
// node given at construction, and the selector only shows it. Everything runs on the GUI thread except the
// jobs' work and _un_register_events, which the panel's delete job runs.
#include "explorer/file_source_base.h"
#include "explorer/source_view.h"
#include "explorer/folder_tree.h"

#include "vantoracore/conn_conf.h"

#include <QMetaObject>
#include <memory>
#include <optional>
#include <vector>

class AppState;
class Exp2CloudPreviewWidgetMgr;
class Exp2WorkerNodeMgr;
namespace Ui {
class exp2_worker_browser_form_widget;
}

class Exp2WnFileConnNavWidget : public Exp2ConnNavBaseWidget {
    Q_OBJECT
public:
    Exp2WnFileConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task, WebsClientManagerPtr webs_client_mgr);
    ~Exp2WnFileConnNavWidget() override;

    std::unique_ptr<Ui::exp2_worker_browser_form_widget> ui;
    Exp2TreeNavWidget* tree_nav_widget = nullptr;  // the only item of the layout; no loading text

    void _register_events();
};

class Exp2WnFileConnWidget : public Exp2ConnBaseWidget {
    Q_OBJECT
public:
    Exp2WnFileConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task, WebsClientManagerPtr webs_client_mgr);

    void create_navigation_widgets(QWidget* parent) override;
};

class Exp2WnFileConnMgr : public Exp2FileConnMgr {
public:
    Exp2WnFileConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> explore2_task, QWidget* conn_holder_widget,
              vantoracore::CloudNodePtr node = nullptr);
    ~Exp2WnFileConnMgr() override;

    // After the base: a null node throws CoreError "WorkerNodeFile Connection requires node." (nothing is
    // listed), another kind of configuration CoreError "Expected conn_conf type NodeFileConnConf but found :
    // <kind>". Then builds the selector (fixed on the node), the tree (which lists the worker's root at once), the
    // preview and pane managers, and connects the handlers.
    void init() override;

    // What previews read: a copy of conn_conf that gets the same file_path and never the sampling fields.
    std::shared_ptr<vantoracore::NodeFileConnConf> preview_conn_conf;
    AppState* app_status = nullptr;
    std::unique_ptr<Exp2WorkerNodeMgr> wn_mgr;
    std::unique_ptr<WorkerNodeTreeNavWidgetMgr> tree_nav_widget_mgr;
    std::unique_ptr<Exp2CloudPreviewWidgetMgr> preview_widget_mgr;

    void create_conn_widget() override;
    void _update_conn_conf(const QString& key) override;
    // Folders, and keys ending in ".csv", ".xlsx", ".parquet" or ".part" (case-sensitive).
    static bool _preview_allowed_for(const QString& key, bool is_folder);
    // Runs the selected ".sh", ".py" or ".command" file on the worker, asking first whether as superuser.
    void on_run_script();
    // Files with an extension that are not data (".csv", "parquet", ".xlsx") open in the notebook service.
    static bool _can_be_opened_with_notebook(const std::optional<QString>& path);
    void _on_open_node_file_with_notebook(const QString& path);
    // The notebook service's address suffix for a worker path: "/doc/tree/" and the path below the worker
    // user's home, each segment percent-encoded.
    QString _notebook_url_suffix(const QString& path) const;

    Exp2WnFileConnWidget* view() const;
    Exp2TreeNavWidget* tree_nav_widget() const;

protected:
    Exp2ConnBaseWidget* _file_view() const override;
    Exp2TreeNavWidget* _nav_tree() const override;
    TreeNavWidgetMgr* _tree_mgr() const override;
    Exp2PreviewWidgetMgr* _preview_mgr() const override;
    void _preview_element(const VNTDirectoryTreeElementPtr& element) override;
    // Files for the notebook open there: on a double-click always, on OK only for a loading task.
    bool _opened_elsewhere(const QString& key, bool from_ok) override;
};
