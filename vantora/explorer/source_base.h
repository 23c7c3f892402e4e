#pragma once
// The controller behind one opened defined connection of the explorer (Exp2ConnMgr), the signals through which
// a connection kind reports OK and Cancel (Exp2ConnMgrEvents), and the job that runs a script on the
// connection's worker (RunScriptThread).
//
// A manager is built in two steps: the constructor stores the fields, init() builds the kind's hidden view
// and then the events object (a virtual call from a constructor would not reach the kind). A kind that
// overrides init() calls the base first and does its own set-up after. Exp2ConnMgrFactory::create does both.
#include "base/vn_thread.h"
#include "explorer/source_view.h"
#include "explorer/explore_task.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/defined_connections.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class MsgBox;
class Notifier;
class ThreadManager;
class Exp2ConnMgr;
namespace vantoracore {
class Logger;
}

class Exp2ConnMgrEvents : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(Exp2ConnMgr& conn_mgr)>;

    // Each connects handler for as long as context lives, with Qt's default connection type; whatever the
    // handler throws goes to the uncaught-error hook, never into Qt.
    QMetaObject::Connection on_connection_ok_connect(const QObject* context, Handler handler);
    void on_connection_ok(Exp2ConnMgr& conn_mgr);
    QMetaObject::Connection on_connection_cancel_connect(const QObject* context, Handler handler);
    void on_connection_cancel(Exp2ConnMgr& conn_mgr);

Q_SIGNALS:
    void _on_connection_ok(Exp2ConnMgr* conn_mgr);
    void _on_connection_cancel(Exp2ConnMgr* conn_mgr);
};

class Exp2ConnMgr {
public:
    // On the GUI thread (builds a MsgBox). Throws ValueError for a connection without a configuration.
    Exp2ConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> explore2_task, QWidget* conn_holder_widget,
                vantoracore::CloudNodePtr node = nullptr);
    virtual ~Exp2ConnMgr();
    Exp2ConnMgr(const Exp2ConnMgr&) = delete;
    Exp2ConnMgr& operator=(const Exp2ConnMgr&) = delete;

    // The connection's configuration; ValueError for a connection without one.
    static const vantoracore::ConnConf& conf_of(const DefinedConnectionPtr& conn);

    // Builds the view through the kind's create_conn_widget (it ends hidden), then events. Errors reach the
    // caller.
    virtual void init();

    vantoracore::Logger* logger = nullptr;
    DefinedConnectionPtr conn;
    QString uuid;
    // The manager's own copy of the connection's configuration: the kinds write the chosen key or query into
    // it, and a result gets a copy taken at OK, so a later choice never rewrites an opened source.
    vantoracore::ConnConfPtr conn_conf;
    vantoracore::CloudRegionPtr region;
    vantoracore::APIManager* api_manager = nullptr;
    Notifier* notifier = nullptr;
    ThreadManager* thread_manager = nullptr;
    QPointer<QWidget> conn_holder_widget;
    std::unique_ptr<MsgBox> message_box;
    std::shared_ptr<Explore2Task> explore2_task;
    std::shared_ptr<Explore2Result> explore2_result;
    std::optional<QString> selected_path;
    // Whether selected_path is a folder (an upload goes into the folder of a selected file).
    bool selected_is_folder = true;
    // The folder the view shows when nothing is selected (a worker's home, a bucket's top); none for kinds
    // without folders.
    virtual std::optional<QString> shown_folder() const { return std::nullopt; }
    // Makes selected_path the row the view has selected now (none when no row is): a reload, the keyboard or
    // a click that cleared the selection leave no earlier row as the target of a command.
    virtual void sync_selection() {}
    // Lists the folder again when the view shows it (after an upload into it); false when it does not.
    virtual bool relist_folder(const QString&) { return false; }
    vantoracore::CloudNodePtr node;
    WebsClientManagerPtr webs_client_mgr;  // owned here; a running script job shares it until it ends
    // A Qt child of conn_holder_widget, which may destroy it before the manager goes.
    QPointer<Exp2ConnBaseWidget> conn_widget;
    std::unique_ptr<Exp2ConnMgrEvents> events;

    void create_widgets();
    // The kind builds its view under conn_holder_widget, calls the view's init() and stores it in
    // conn_widget. The base throws.
    virtual void create_conn_widget();
    // Shows the view, then runs _on_display (on every call).
    void display();
    virtual void _on_display() = 0;
    void hide();
    virtual void refresh() = 0;
    // Teardown on a job thread: the kind disconnects its handlers (no widget is touched) and the worker
    // client is released, blocking until it is.
    void delete_();
    // The same on the GUI thread, with a release that does not wait.
    void delete_async();
    virtual void _un_register_events() = 0;
    virtual void on_new_folder() = 0;
    virtual void on_nav_tree_item_delete_request() = 0;
    bool is_editable() const;
    virtual bool can_install_driver() const;
    virtual void on_install_driver();

    // Runs the script at file_path on the worker in a job, then tells the user how it went. GUI thread.
    void _start_run_script_thread(const std::optional<QString>& file_path, bool run_as_sudo);
    void _run_script_finished(VNThread* run_script_thread);

private:
    void _tear_down(bool wait);
    // Finish callbacks of jobs check it: the manager may go before its job ends.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
using Exp2ConnMgrPtr = std::shared_ptr<Exp2ConnMgr>;

// Sends one run-script request over the connection's worker client and keeps what came back.
class RunScriptThread : public VNThread {
    Q_OBJECT
public:
    RunScriptThread(QObject* parent, WebsClientManagerPtr webs_client_mgr, std::optional<QString> script_path,
                    bool run_as_sudo, OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                    std::optional<QString> error_msg = {});

    vantoracore::APIManager* api_manager = nullptr;
    WebsClientManagerPtr webs_client_mgr;
    std::optional<QString> script_path;
    bool run_as_sudo = false;
    // Written on the job thread, read after it finished; none until a run-script answer arrived.
    std::optional<QString> script_std_out;
    std::optional<QString> script_std_err;

protected:
    void _run() override;
};
