#include "explorer/exp2_s3.h"

Exp2S3ConnNavWidget::Exp2S3ConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                                         WebsClientManagerPtr webs_client_mgr)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task), std::move(webs_client_mgr)) {}

Exp2S3ConnWidget::Exp2S3ConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                                   WebsClientManagerPtr webs_client_mgr, DefinedConnectionPtr conn)
    : Exp2ConnBaseWidget(parent, std::move(explore2_task), std::move(webs_client_mgr), std::move(conn)) {}

void Exp2S3ConnWidget::create_navigation_widgets(QWidget* parent) {
    navigation_widget = new Exp2S3ConnNavWidget(parent, explore2_task, webs_client_mgr);
}

Exp2S3ConnMgr::Exp2S3ConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> explore2_task,
                             QWidget* conn_holder_widget, vantoracore::CloudNodePtr node)
    : Exp2ConnMgr(std::move(conn), std::move(explore2_task), conn_holder_widget, std::move(node)) {}

void Exp2S3ConnMgr::create_conn_widget() {
    auto* view = new Exp2S3ConnWidget(conn_holder_widget, explore2_task, webs_client_mgr, conn);
    view->init();
    conn_widget = view;
}

void Exp2S3ConnMgr::_on_display() {}
void Exp2S3ConnMgr::refresh() {}
void Exp2S3ConnMgr::_un_register_events() {}
void Exp2S3ConnMgr::on_new_folder() {}
void Exp2S3ConnMgr::on_nav_tree_item_delete_request() {}
