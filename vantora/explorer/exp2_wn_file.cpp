#include "explorer/exp2_wn_file.h"

Exp2WnFileConnNavWidget::Exp2WnFileConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                                                 WebsClientManagerPtr webs_client_mgr)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task), std::move(webs_client_mgr)) {}

Exp2WnFileConnWidget::Exp2WnFileConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                                           WebsClientManagerPtr webs_client_mgr)
    : Exp2ConnBaseWidget(parent, std::move(explore2_task), std::move(webs_client_mgr)) {}

void Exp2WnFileConnWidget::create_navigation_widgets(QWidget* parent) {
    navigation_widget = new Exp2WnFileConnNavWidget(parent, explore2_task, webs_client_mgr);
}

Exp2WnFileConnMgr::Exp2WnFileConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> explore2_task,
                                     QWidget* conn_holder_widget, vantoracore::CloudNodePtr node)
    : Exp2ConnMgr(std::move(conn), std::move(explore2_task), conn_holder_widget, std::move(node)) {}

void Exp2WnFileConnMgr::create_conn_widget() {
    auto* view = new Exp2WnFileConnWidget(conn_holder_widget, explore2_task, webs_client_mgr);
    view->init();
    conn_widget = view;
}

void Exp2WnFileConnMgr::_on_display() {}
void Exp2WnFileConnMgr::refresh() {}
void Exp2WnFileConnMgr::_un_register_events() {}
void Exp2WnFileConnMgr::on_new_folder() {}
void Exp2WnFileConnMgr::on_nav_tree_item_delete_request() {}
