/*
 * Creates the view and navigator for a relational connection and adds no behaviour to them: the
 * manager's hooks for display, refresh, new folders and deletion are empty. The manager hands its
 * task, client manager and connection to the view, which passes the same three on to the
 * navigator.
 */
#include "explorer/exp2_relational.h"

Exp2RelationalConnNavWidget::Exp2RelationalConnNavWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                                                         WebsClientManagerPtr webs_client_mgr, DefinedConnectionPtr conn)
    : Exp2ConnNavBaseWidget(parent, std::move(explore2_task), std::move(webs_client_mgr), std::move(conn)) {}

Exp2RelationalConnWidget::Exp2RelationalConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> explore2_task,
                                                   WebsClientManagerPtr webs_client_mgr, DefinedConnectionPtr conn)
    : Exp2ConnBaseWidget(parent, std::move(explore2_task), std::move(webs_client_mgr), std::move(conn)) {}

void Exp2RelationalConnWidget::create_navigation_widgets(QWidget* parent) {
    navigation_widget = new Exp2RelationalConnNavWidget(parent, explore2_task, webs_client_mgr, conn);
}

Exp2RelationalConnMgr::Exp2RelationalConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> explore2_task,
                                             QWidget* conn_holder_widget, vantoracore::CloudNodePtr node)
    : Exp2ConnMgr(std::move(conn), std::move(explore2_task), conn_holder_widget, std::move(node)) {}

void Exp2RelationalConnMgr::create_conn_widget() {
    auto* view = new Exp2RelationalConnWidget(conn_holder_widget, explore2_task, webs_client_mgr, conn);
    view->init();
    // Set once init has returned, so an exception there leaves conn_widget as it was.
    conn_widget = view;
}

void Exp2RelationalConnMgr::_on_display() {}
void Exp2RelationalConnMgr::refresh() {}
// Nothing is connected in this class, so there is nothing to drop. A handler added here later
// needs its disconnect in this method.
void Exp2RelationalConnMgr::_un_register_events() {}
void Exp2RelationalConnMgr::on_new_folder() {}
void Exp2RelationalConnMgr::on_nav_tree_item_delete_request() {}
