#pragma once
// An object-storage bucket, read by a worker.
// Built here as the framework needs it: the manager, its view on Exp2ConnBaseWidget and a bare navigation pane;
// the kind's panes, commands and navigation come with the source itself.
#include "explorer/exp2_source_base.h"
#include "explorer/exp2_source_view.h"

class Exp2S3ConnNavWidget : public Exp2ConnNavBaseWidget {
    Q_OBJECT
public:
    Exp2S3ConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task, WebsClientManagerPtr webs_client_mgr);
};

class Exp2S3ConnWidget : public Exp2ConnBaseWidget {
    Q_OBJECT
public:
    Exp2S3ConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task, WebsClientManagerPtr webs_client_mgr,
                    DefinedConnectionPtr conn);

    void create_navigation_widgets(QWidget* parent) override;
};

class Exp2S3ConnMgr : public Exp2ConnMgr {
public:
    Exp2S3ConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> explore2_task, QWidget* conn_holder_widget,
              vantoracore::CloudNodePtr node = nullptr);

    void create_conn_widget() override;
    void _on_display() override;
    void refresh() override;
    void _un_register_events() override;
    void on_new_folder() override;
    void on_nav_tree_item_delete_request() override;
};
