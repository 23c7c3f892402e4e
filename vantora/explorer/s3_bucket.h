#pragma once
// An object-storage bucket, read through a worker the user picks in the view's selector: the manager
// (Exp2S3ConnMgr), its view on Exp2ConnBaseWidget and the navigator, which shows "Loading..." until the tree
// binds a listing.
//
// The manager has two phases. Unbound: only the view and the selector exist. Bound: a client for the chosen
// worker and one manager per pane; choosing another worker releases them and builds them all again. Everything
// runs on the GUI thread except the jobs' work and _un_register_events, which the panel's delete job runs.
#include "explorer/file_source_base.h"
#include "explorer/source_view.h"
#include "explorer/folder_tree.h"

#include "vantoracore/conn_conf_kinds.h"

#include <QMetaObject>
#include <memory>
#include <optional>
#include <vector>

class Exp2CloudPreviewWidgetMgr;
class Exp2WorkerNodeMgr;
namespace Ui {
class exp2_bucket_browser_form_widget;
}

class Exp2S3ConnNavWidget : public Exp2ConnNavBaseWidget {
    Q_OBJECT
public:
    // Starts with the tree hidden and "Loading..." shown.
    Exp2S3ConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                        WebsClientManagerPtr webs_client_mgr = nullptr);
    ~Exp2S3ConnNavWidget() override;

    std::unique_ptr<Ui::exp2_bucket_browser_form_widget> ui;
    Exp2TreeNavWidget* tree_nav_widget = nullptr;  // created once; every tree manager of the source drives it

    void _register_events();
    void _on_load_completed();
    // Tree hidden, "Loading..." shown; the navigator's own visibility does not change.
    void hide() override;
    // Tree shown, "Loading..." hidden; the navigator's own visibility does not change.
    void display() override;
};

class Exp2S3ConnWidget : public Exp2ConnBaseWidget {
    Q_OBJECT
public:
    Exp2S3ConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task, WebsClientManagerPtr webs_client_mgr,
                    DefinedConnectionPtr conn);

    void create_navigation_widgets(QWidget* parent) override;
};

class Exp2S3ConnMgr : public Exp2FileConnMgr {
public:
    Exp2S3ConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> explore2_task, QWidget* conn_holder_widget,
              vantoracore::CloudNodePtr node = nullptr);
    ~Exp2S3ConnMgr() override;

    // After the base: checks the configuration's kind (CoreError "Expected conn_conf type S3ConnConf but found :
    // <kind>"), builds the selector, follows its worker-changed reports and fills it; a worker it settles on is
    // bound before init returns.
    void init() override;

    // What previews read: a copy of conn_conf that gets the same key list and never the sampling fields.
    std::shared_ptr<vantoracore::S3ConnConf> preview_conn_conf;
    std::unique_ptr<Exp2WorkerNodeMgr> wn_mgr;
    // None until a worker is bound; new ones for every worker bound.
    std::unique_ptr<CloudTreeNavWidgetMgr> tree_nav_widget_mgr;
    std::unique_ptr<Exp2CloudPreviewWidgetMgr> preview_widget_mgr;

    void _create_managers();
    void create_conn_widget() override;
    // Logs around the base's refresh; with no worker bound the navigator shows "Loading..." instead.
    void refresh() override;
    void _un_register_events() override;
    void _on_worker_node_changed();
    void _update_conn_conf(const QString& key) override;
    // Folders, and keys ending in ".csv", ".xlsx", ".parquet" or ".part" (case-sensitive).
    static bool _preview_allowed_for(const QString& key, bool is_folder);
    void _on_display() override;
    void on_new_folder() override;
    void on_nav_tree_item_delete_request() override;

    Exp2S3ConnWidget* view() const;
    Exp2S3ConnNavWidget* nav_widget() const;

protected:
    Exp2ConnBaseWidget* _file_view() const override;
    Exp2TreeNavWidget* _nav_tree() const override;
    TreeNavWidgetMgr* _tree_mgr() const override;
    Exp2PreviewWidgetMgr* _preview_mgr() const override;
    void _preview_element(const VNTDirectoryTreeElementPtr& element) override;

private:
    void _connect_worker_changed();
    QMetaObject::Connection m_worker_changed;
    // The worker-changed handler checks it: the view may outlive the manager.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
